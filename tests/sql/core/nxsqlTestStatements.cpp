/*
 * Implements the test statement nodes. Each one appends its bind, unbind and exec calls to one
 * static journal. The base statement returns its chosen Result or throws on demand, and it can
 * insert one row through the context's database proxy. The begin, commit and rollback statements
 * drive that proxy's transaction and its explicit-transaction flag. registerTestStatements starts
 * the base and table-expression modules and then registers the six test classes;
 * unregisterTestStatements undoes this in reverse. TTestCheck parses a "column op number" text
 * once in its constructor and evaluates it for each record.
 */
#include "nxsqlTestStatements.h"

#include <sstream>

#include "nxsqlProxies.h"
#include "nxsqlTableExp.h"

namespace sqlstmt {

NX_SQL_NODE_CLASS_IMPL(TTestStatement, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TTestBegin, TTestStatement)
NX_SQL_NODE_CLASS_IMPL(TTestCommit, TTestStatement)
NX_SQL_NODE_CLASS_IMPL(TTestRollback, TTestStatement)
NX_SQL_NODE_CLASS_IMPL(TTestLockPart, TnxSqlLockNode)
NX_SQL_NODE_CLASS_IMPL(TTestColumn, TTestLockPart)

std::vector<std::string>& journal() {
  // A function-local static, shared by every statement and kept across tests, so entries build up
  // until a test clears them.
  static std::vector<std::string> entries;
  return entries;
}

TTestStatement::~TTestStatement() {
  for (TnxSqlNode* k : Kids) platform::TObject::free(k);
}

void TTestStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TTestStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  // The base part is assigned first. After it, only Name, Result and DDL are copied; Raise, the
  // counts, Changes and the insert settings keep their defaults in a copy.
  TnxSqlRootNode::Assign(Source);
  Name = source->Name;
  Result = source->Result;
  DDL = source->DDL;
}

TnxSqlNode* TTestStatement::Clone(TnxSqlNode* AParent) const {
  // CreateOfClass with this node's own class info keeps the concrete type, so a clone of a
  // TTestBegin is again a TTestBegin.
  TnxSqlNode* n = CreateOfClass(classInfo(), AParent);
  n->Assign(*this);
  return n;
}

bool TTestStatement::Equals(const TnxSqlNode* ANode) const {
  // Matches by class name and Name only; Result, DDL and the kids are not compared.
  return ANode && ANode->classInfo().classNameIs(className()) &&
         static_cast<const TTestStatement*>(ANode)->Name == Name;
}

void TTestStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  const nxString name = Stream.ReadLString();
  // The stream holds the name as text, while Name is kept as UTF-8 in a std::string.
  Name = platform::toUtf8(name);
}

void TTestStatement::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(platform::fromUtf8(Name)); }

nxString TTestStatement::ToString() const { return platform::fromUtf8(Name); }

void TTestStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlNode* k : Kids) k->Traverse(Callback, UserData, IncludeNested);
}

void TTestStatement::Bind(bool, TnxSqlContext*) { journal().push_back("bind " + Name); }

void TTestStatement::Unbind() { journal().push_back("unbind " + Name); }

bool TTestStatement::Simplify(TnxSqlContext*) {
  // Each call uses up one change and appends a quote. For example, with Changes = 2 and name "a",
  // the calls return true ("a'"), true ("a''"), then false.
  if (Changes <= 0) return false;
  --Changes;
  Name += "'";
  return true;
}

TnxResult TTestStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t& RecordsRead,
                                  std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  journal().push_back("exec " + Name);
  // Records NoProcessingCount as it stands during execution, so a test can see what the caller had
  // set.
  SeenNoProcessing = NoProcessingCount;
  RecordsRead = ReadCount;
  RowsAffected = AffectedCount;
  // The journal entry and both out-counts are already set when this throws, so a failing statement
  // still shows up as executed.
  if (Raise) throw EnxInternalSQLException(u"statement %s failed", {platform::fromUtf8(Name)});
  if (!InsertTable.empty()) {
    TnxSqlDatabaseProxy* proxy = Context->DatabaseProxy();
    TnxSqlTableProxy* table = proxy->TableByName(u"", InsertTable, u"", somWriteShared, true, u"");
    // The table proxy is freed on both the error path and the normal path; the catch frees it and
    // rethrows.
    try {
      table->Insert();
      table->FieldByName(u"ID")->SetValue(platform::Variant(InsertKey), false, false);
      table->Post();
    } catch (...) {
      platform::TObject::free(table);
      throw;
    }
    platform::TObject::free(table);
  }
  return Result;
}

TnxResult TTestBegin::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  journal().push_back("exec " + Name);
  TnxSqlDatabaseProxy* proxy = Context->DatabaseProxy();
  const TnxResult result = proxy->StartTransaction(false, false, false, false);
  // The explicit-transaction flag is set only when the proxy reports that the transaction started.
  if (result == 0) proxy->SetExplicitTransInProgress(true);
  return result;
}

TnxResult TTestCommit::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  journal().push_back("exec " + Name);
  TnxSqlDatabaseProxy* proxy = Context->DatabaseProxy();
  proxy->Commit();
  // The flag is cleared after the commit, so the proxy no longer reports an explicit transaction.
  proxy->SetExplicitTransInProgress(false);
  return 0;
}

TnxResult TTestRollback::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                 std::int32_t&) {
  journal().push_back("exec " + Name);
  TnxSqlDatabaseProxy* proxy = Context->DatabaseProxy();
  proxy->AbortTransaction();
  // As with commit, the flag is cleared after the abort.
  proxy->SetExplicitTransInProgress(false);
  return 0;
}

TnxSqlNode* TTestLockPart::Clone(TnxSqlNode* AParent) const {
  // Builds the clone with this node's own class, so a TTestColumn clones as a TTestColumn.
  TnxSqlNode* n = CreateOfClass(classInfo(), AParent);
  n->Assign(*this);
  return n;
}

namespace {

const platform::ClassInfo* const kClasses[] = {
    &TTestStatement::staticClassInfo(), &TTestBegin::staticClassInfo(),     &TTestCommit::staticClassInfo(),
    &TTestRollback::staticClassInfo(),
    &TTestLockPart::staticClassInfo(),  &TTestColumn::staticClassInfo()};

}  // namespace

void registerTestStatements() {
  nxsqlBaseInitialize();
  nxsqlTableExpInitialize();  // the real SELECT and table expression
  // Classes are registered only after both modules are initialized. Unregistering reverses this
  // order.
  for (const platform::ClassInfo* c : kClasses) RegisterSqlNodeClass(*c);
}

void unregisterTestStatements() {
  for (const platform::ClassInfo* c : kClasses) UnregisterSqlNodeClass(*c);
  nxsqlTableExpFinalize();
  nxsqlBaseFinalize();
}

TTestCheck::TTestCheck(TnxFieldsDescriptor* aFieldsDescriptor, TnxFieldDescriptor* aFieldDescriptor,
                       TnxAbstractCursor* aCursor, const nxString& aSqlText)
    : TnxBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText) {
  // For the text "ID > 5", column gets "ID", op_ gets ">" and limit_ gets 5. The resolved handle
  // is kept for EvaluateCheck.
  std::istringstream in(platform::toUtf8(aSqlText));
  std::string column;
  in >> column >> op_ >> limit_;
  TnxFieldType type;
  TnxLocaleDescriptor* locale;
  std::int32_t decPl, units;
  handle_ = ResolveCheckColumn(platform::fromUtf8(column), type, locale, decPl, units);
}

bool TTestCheck::EvaluateCheck() {
  platform::Variant value;
  GetCheckColumnValue(handle_, value);
  // A NULL or empty column value passes the check.
  if (value.isNullOrEmpty()) return true;
  // Any operator other than "<" is treated as ">". For example, value 7 with "ID < 5" fails, and
  // with "ID > 5" it passes.
  return op_ == "<" ? value.toInt64() < limit_ : value.toInt64() > limit_;
}

// Binds the check-statement function table of TTestCheck into its class information.
PL_CLASS_INFO_IMPL_TABLE(TTestCheck, TnxBaseSqlCheckStatement, "TTestCheck", nullptr,
                         platform::bindClassTable(nxSqlCheckStatementFuncs<TTestCheck>))

}  // namespace sqlstmt
