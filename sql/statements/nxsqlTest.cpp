// TRY with its CATCH parts, SIGNAL, and the module's start-up.
#include "nxsqlTest.h"

#include <exception>
#include <iterator>

#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExp.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"

NX_IMPLEMENT_EXCEPTION(EnxSqlSignalException, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxSqlTestException, EnxBaseException)
NX_SQL_NODE_CLASS_IMPL(TnxSqlAssertion, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCatchBlock, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTRY, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTHROW, TnxSqlRootNode)

namespace {

template <class T>
T* tstClone(const T* aNode, TnxSqlNode* aParent) {
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

template <class T>
T* tstRead(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner, bool aOptional) {
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aOwner) : Stream.ReadNode(aOwner);
  if (!n) return nullptr;
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  Stream.Corrupt(u"unexpected node");
}

class TstScopeGuard {
 public:
  TstScopeGuard(TnxSqlContext& aContext, TnxSqlExecScope& aScope) : tgContext(aContext) {
    tgContext.PushExecScope(aScope);
  }
  ~TstScopeGuard() { tgContext.PopExecScope(false); }
  TstScopeGuard(const TstScopeGuard&) = delete;
  TstScopeGuard& operator=(const TstScopeGuard&) = delete;

 private:
  TnxSqlContext& tgContext;
};

// Allows the NULL literal while it lives.
struct TstAllowNull {
  explicit TstAllowNull(TnxSqlContext* aContext) : c(aContext), was(aContext->AllowNull) { c->AllowNull = true; }
  ~TstAllowNull() { c->AllowNull = was; }
  TstAllowNull(const TstAllowNull&) = delete;
  TstAllowNull& operator=(const TstAllowNull&) = delete;
  TnxSqlContext* c;
  bool was;
};

// A bare NULL is a valid CATCH condition (it never matches).
TnxSqlTriStateBool tstCondition(TnxSqlCondExp* aCond, TnxSqlContext* Context) {
  TstAllowNull allowNull(Context);
  return aCond ? aCond->AsBoolean(Context) : tsbFalse;
}

TnxFieldType tstConditionType(TnxSqlCondExp* aCond, TnxSqlContext* Context) {
  TstAllowNull allowNull(Context);
  return aCond->GetType(Context);
}

}  // namespace

// ---------------------------------------------------------------- CATCH

TnxSqlCatchBlock::~TnxSqlCatchBlock() = default;

// Takes ownership of aValue and frees any catch phrase held before; SetHandler below does the same
// for the handler block.
void TnxSqlCatchBlock::SetCatchPhrase(TnxSqlCondExp* aValue) { FCatchPhrase.reset(aValue); }
void TnxSqlCatchBlock::SetHandler(TnxSqlStatementBlock* aValue) { FHandler.reset(aValue); }

// Replaces both children with clones parented to this block; a source of another class goes to
// ErrorNotCompatible.
void TnxSqlCatchBlock::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlCatchBlock>(&Source);
  if (!source) ErrorNotCompatible(Source);
  // Assigning a block to itself returns early, because resetting a child would free the very node
  // about to be cloned.
  if (source == this) return;
  FCatchPhrase.reset(tstClone(source->FCatchPhrase.get(), this));
  FHandler.reset(tstClone(source->FHandler.get(), this));
}

TnxSqlNode* TnxSqlCatchBlock::Clone(TnxSqlNode* AParent) const { return nxSqlNewCopy(*this, AParent); }

// Two catch blocks are equal only when both the phrase and the handler match by NodesIdentical.
bool TnxSqlCatchBlock::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlCatchBlock>(ANode);
  return other && NodesIdentical(FCatchPhrase.get(), other->FCatchPhrase.get()) &&
         NodesIdentical(FHandler.get(), other->FHandler.get());
}

// The phrase is written as a required node and the handler as an optional one; LoadFromStream must
// read them in the same order with the same optional flags.
void TnxSqlCatchBlock::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FCatchPhrase.get());
  Stream.WriteNodeOpt(FHandler.get());
}

// A node of an unexpected class makes tstRead free it and report the stream as corrupt, so a block
// never holds a child of the wrong type.
void TnxSqlCatchBlock::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCatchPhrase.reset(tstRead<TnxSqlCondExp>(Stream, this, false));
  FHandler.reset(tstRead<TnxSqlStatementBlock>(Stream, this, true));
}

nxString TnxSqlCatchBlock::ToString() const {
  nxString s = u"CATCH " + (FCatchPhrase ? FCatchPhrase->ToString() : nxString()) + u" ";
  if (FHandler) s += FHandler->ToString();
  return s;
}

// Visits this block first, then the phrase, then the handler; a missing child is skipped.
void TnxSqlCatchBlock::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCatchPhrase) FCatchPhrase->Traverse(Callback, UserData, IncludeNested);
  if (FHandler) FHandler->Traverse(Callback, UserData, IncludeNested);
}

bool TnxSqlCatchBlock::RefersTo(const nxString& aTableName) {
  return (FCatchPhrase && FCatchPhrase->RefersTo(aTableName)) || (FHandler && FHandler->RefersTo(aTableName));
}

bool TnxSqlCatchBlock::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return (FCatchPhrase && FCatchPhrase->RefersTo(aTableName, aColumnName)) ||
         (FHandler && FHandler->RefersTo2(aTableName, aColumnName));
}

// Stops at the first child that reports a change, handler before phrase, so a child after it is
// left for a later call.
bool TnxSqlCatchBlock::Simplify(TnxSqlContext* Context) {
  return (FHandler && FHandler->Simplify(Context)) || (FCatchPhrase && FCatchPhrase->Simplify(Context));
}

void TnxSqlCatchBlock::Unbind() {
  if (FHandler) FHandler->Unbind();
  if (FCatchPhrase) FCatchPhrase->Unbind();
}

// ---------------------------------------------------------------- TRY

TnxSqlTRY::~TnxSqlTRY() = default;

void TnxSqlTRY::SetProtectedBlock(TnxSqlStatementBlock* aBlock) { FProtectedBlock.reset(aBlock); }

// Both arguments are owned at once, so they are freed if creating the catch block throws; each is
// then re-parented to the new block before being handed over.
TnxSqlCatchBlock* TnxSqlTRY::AddCatchBlock(TnxSqlCondExp* aPhrase, TnxSqlStatementBlock* aHandler) {
  TnxOwned<TnxSqlCondExp> phrase(aPhrase);
  TnxOwned<TnxSqlStatementBlock> handler(aHandler);
  TnxOwned<TnxSqlCatchBlock> c(platform::create<TnxSqlCatchBlock>(this));
  if (phrase) phrase->Reparent(c.get());
  if (handler) handler->Reparent(c.get());
  c->SetCatchPhrase(phrase.release());
  c->SetHandler(handler.release());
  FCatchBlocks.push_back(std::move(c));
  return FCatchBlocks.back().get();
}

// The protected block and every catch block are cloned with this TRY as parent; the old catch list
// is cleared first, so the result holds only the source's blocks in the source's order.
void TnxSqlTRY::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlTRY>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FProtectedBlock.reset(tstClone(source->FProtectedBlock.get(), this));
  FCatchBlocks.clear();
  for (const auto& c : source->FCatchBlocks) FCatchBlocks.emplace_back(tstClone(c.get(), this));
}

TnxSqlNode* TnxSqlTRY::Clone(TnxSqlNode* AParent) const { return nxSqlNewCopy(*this, AParent); }

// Catch blocks are compared pairwise by position, so the same handlers in a different order make
// two TRY statements unequal.
bool TnxSqlTRY::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlTRY>(ANode);
  if (!other || !NodesIdentical(FProtectedBlock.get(), other->FProtectedBlock.get()) ||
      FCatchBlocks.size() != other->FCatchBlocks.size())
    return false;
  for (std::size_t i = 0; i < FCatchBlocks.size(); ++i)
    if (!FCatchBlocks[i]->Equals(other->FCatchBlocks[i].get())) return false;
  return true;
}

// Stream layout: the protected block, an int32 count, then one node per catch block.
void TnxSqlTRY::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FProtectedBlock.get());
  Stream.WriteInt(std::int32_t(FCatchBlocks.size()));
  for (const auto& c : FCatchBlocks) Stream.WriteNode(c.get());
}

void TnxSqlTRY::LoadFromStream(TnxSqlPSMReader& Stream) {
  FProtectedBlock.reset(tstRead<TnxSqlStatementBlock>(Stream, this, false));
  FCatchBlocks.clear();
  // The count is read with the minimum size of one node, and each catch block is then read as a
  // required node.
  const std::int32_t count = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < count; ++i) FCatchBlocks.emplace_back(tstRead<TnxSqlCatchBlock>(Stream, this, false));
}

nxString TnxSqlTRY::ToString() const {
  nxString s = u"TRY " + (FProtectedBlock ? FProtectedBlock->ToString() : nxString());
  for (const auto& c : FCatchBlocks) s += c->ToString();
  return s + u"END";
}

void TnxSqlTRY::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FProtectedBlock) FProtectedBlock->Traverse(Callback, UserData, IncludeNested);
  for (const auto& c : FCatchBlocks) c->Traverse(Callback, UserData, IncludeNested);
}

// Checks only the type of each CATCH phrase; a block without a phrase is skipped.
void TnxSqlTRY::Bind(bool, TnxSqlContext* Context) {
  for (const auto& c : FCatchBlocks) {
    if (!c->CatchPhrase()) continue;
    TnxFieldType type = nxtBoolean;
    // A phrase whose type cannot be found yet is let through here and is only evaluated when the
    // TRY runs.
    try {
      type = tstConditionType(c->CatchPhrase(), Context);
    } catch (const EnxBaseException&) {
      // A condition on locals is typed only when it runs.
      continue;
    }
    // Any phrase that is typed but not Boolean, for example an integer expression, rejects the
    // whole statement at bind time.
    if (type != nxtBoolean) throw EnxSqlTestException(u"CATCH phrases must be Boolean expressions");
  }
}

// Every block, the protected block and each handler alike, runs inside its own main-block exec
// scope, and the guard pops that scope even when the block throws.
TnxResult TnxSqlTRY::RunBlock(TnxSqlStatementBlock* aBlock, TnxSqlContext* Context, bool& aLiveResult,
                              TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlExecScope scope(estMainBlock);
  TstScopeGuard guard(*Context, scope);
  // A missing block still pushes and pops the scope and counts as success with result 0.
  if (!aBlock) return 0;
  // The block is given this node's database when one is bound, so it resolves tables against the
  // same database as the TRY.
  if (Database()) aBlock->SetDatabase(Database());
  return aBlock->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
}

TnxResult TnxSqlTRY::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                             std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  std::exception_ptr failure;
  try {
    // A nonzero result from the protected block is turned into an exception, so the CATCH parts
    // see it just as they would a thrown error.
    const TnxResult result =
        RunBlock(FProtectedBlock.get(), Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    if (result == 0) return 0;
    throw EnxSqlTestException(result);
  } catch (const EnxBaseException& e) {
    // The exception is kept so it can be rethrown unchanged when no CATCH part matches.
    failure = std::current_exception();
    const TnxResult code = e.ErrorCode();
    // Records the error code and text in the context for the CATCH conditions to test; a SIGNAL
    // (nxErrSignal) records its processed error string, any other error its message.
    Context->SetException(std::uint32_t(code), code == nxErrSignal ? e.ProcessedErrorString() : e.Message());
  } catch (const std::exception& e) {
    failure = std::current_exception();
    // A standard library exception has no code of its own, so it is recorded with code 0 and the
    // text of what().
    Context->SetException(0, platform::fromUtf8(e.what()));
  }
  // CATCH parts are tried in order and only the first whose condition is true runs; an unknown or
  // false result moves on, and a part with no condition is never chosen.
  for (const auto& c : FCatchBlocks) {
    if (tstCondition(c->CatchPhrase(), Context) != tsbTrue) continue;
    // The handler's result becomes the TRY's result and the caught error is not rethrown.
    return RunBlock(c->Handler(), Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
  }
  // With no matching CATCH part the original exception leaves the TRY, including the one made from
  // a nonzero result.
  std::rethrow_exception(failure);
}

bool TnxSqlTRY::RefersTo(const nxString& aTableName) {
  if (FProtectedBlock && FProtectedBlock->RefersTo(aTableName)) return true;
  for (const auto& c : FCatchBlocks)
    if (c->RefersTo(aTableName)) return true;
  return false;
}

bool TnxSqlTRY::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if (FProtectedBlock && FProtectedBlock->RefersTo2(aTableName, aColumnName)) return true;
  for (const auto& c : FCatchBlocks)
    if (c->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

// Stops at the first part that reports a change, protected block first, then the catch blocks in
// order.
bool TnxSqlTRY::Simplify(TnxSqlContext* Context) {
  if (FProtectedBlock && FProtectedBlock->Simplify(Context)) return true;
  for (const auto& c : FCatchBlocks)
    if (c->Simplify(Context)) return true;
  return false;
}

void TnxSqlTRY::Unbind() {
  if (FProtectedBlock) FProtectedBlock->Unbind();
  for (const auto& c : FCatchBlocks) c->Unbind();
}

// ---------------------------------------------------------------- SIGNAL

TnxSqlTHROW::~TnxSqlTHROW() = default;

// Takes ownership of the expression and frees the one held before.
void TnxSqlTHROW::SetExceptionTextExp(TnxSqlSimpleExpression* aValue) { FExceptionTextExp.reset(aValue); }

// Cloning the text expression with this node as parent; a self-assign returns early so the
// expression is not freed while it is being cloned.
void TnxSqlTHROW::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlTHROW>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FExceptionTextExp.reset(tstClone(source->FExceptionTextExp.get(), this));
}

TnxSqlNode* TnxSqlTHROW::Clone(TnxSqlNode* AParent) const { return nxSqlNewCopy(*this, AParent); }

bool TnxSqlTHROW::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlTHROW>(ANode);
  return other && NodesIdentical(FExceptionTextExp.get(), other->FExceptionTextExp.get());
}

void TnxSqlTHROW::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FExceptionTextExp.get()); }

// The text expression is read as a required node of the simple expression class.
void TnxSqlTHROW::LoadFromStream(TnxSqlPSMReader& Stream) {
  FExceptionTextExp.reset(tstRead<TnxSqlSimpleExpression>(Stream, this, false));
}

nxString TnxSqlTHROW::ToString() const {
  return u"SIGNAL " + (FExceptionTextExp ? FExceptionTextExp->ToString() : nxString());
}

void TnxSqlTHROW::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FExceptionTextExp) FExceptionTextExp->Traverse(Callback, UserData, IncludeNested);
}

// Always throws: the statement never returns a result, and the error carries nxErrSignal so that
// TRY records its processed error string.
TnxResult TnxSqlTHROW::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  platform::Variant value;
  // With no expression the value stays unset; a null or empty value gives an empty message instead
  // of a conversion.
  if (FExceptionTextExp) FExceptionTextExp->GetValue(Context, value);
  throw EnxSqlSignalException(nxErrSignal, value.isNullOrEmpty() ? nxString() : value.toString());
}

bool TnxSqlTHROW::Simplify(TnxSqlContext* Context) {
  return FExceptionTextExp && FExceptionTextExp->Simplify(Context);
}

void TnxSqlTHROW::Unbind() {
  if (FExceptionTextExp) FExceptionTextExp->Unbind();
}

// ---------------------------------------------------------------- ASSERT TABLE

namespace {

// Gives the text used in row-mismatch messages: a null value shows as "<null>", and a value that
// cannot become a string shows a fixed placeholder instead of letting that error replace the test
// error.
nxString tstValueText(const platform::Variant& aValue) {
  if (aValue.isNullOrEmpty()) return u"<null>";
  try {
    return aValue.toString();
  } catch (const std::exception&) {
    return u"<cannot convert to string>";
  }
}

// Frees the table proxy it holds on every exit.
struct TstTable {
  // Holds at most one table proxy; the destructor frees it, so every error thrown from Execute
  // still releases both opened tables.
  TnxSqlTableProxy* t = nullptr;
  ~TstTable() { platform::TObject::free(t); }
  // Frees the current proxy before taking the new one, so a sorted copy can replace the table it
  // was made from.
  void Replace(TnxSqlTableProxy* aTable) {
    platform::TObject::free(std::exchange(t, nullptr));
    t = aTable;
  }
};

}  // namespace

nxString TnxSqlAssertion::TableName1Str() const { return FTableName1.Get(); }
void TnxSqlAssertion::SetTableName1Str(const nxString& aValue) { FTableName1.Set(aValue); }
nxString TnxSqlAssertion::TableName2Str() const { return FTableName2.Get(); }

// Copies only the names as strings, without their tokens, together with the IGNORE ORDER flag.
void TnxSqlAssertion::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlAssertion>(&Source);
  if (!source) ErrorNotCompatible(Source);
  FTableName1 = TnxSqlNameRef{nullptr, source->TableName1Str()};
  FTableName2 = TnxSqlNameRef{nullptr, source->TableName2Str()};
  FIgnoreOrder = source->FIgnoreOrder;
}

TnxSqlNode* TnxSqlAssertion::Clone(TnxSqlNode* AParent) const { return nxSqlNewCopy(*this, AParent); }

// Table names are compared ignoring ASCII case, so "a" and "A" count as the same table.
bool TnxSqlAssertion::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlAssertion>(ANode);
  return other && platform::sameTextAscii(TableName1Str(), other->TableName1Str()) &&
         platform::sameTextAscii(TableName2Str(), other->TableName2Str()) && FIgnoreOrder == other->FIgnoreOrder;
}

// Stream layout: first name, second name, then the IGNORE ORDER flag; LoadFromStream reads them
// back in that order.
void TnxSqlAssertion::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(TableName1Str());
  Stream.WriteLString(TableName2Str());
  Stream.WriteBool(FIgnoreOrder);
}

void TnxSqlAssertion::LoadFromStream(TnxSqlPSMReader& Stream) {
  FTableName1 = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FTableName2 = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FIgnoreOrder = Stream.ReadBool();
}

nxString TnxSqlAssertion::ToString() const {
  nxString s = u"ASSERT TABLE " + TableName1Str() + u" = " + TableName2Str();
  if (FIgnoreOrder) s += u" IGNORE ORDER";
  return s;
}

// True when either compared table has the given name, ignoring ASCII case.
bool TnxSqlAssertion::RefersTo(const nxString& aTableName) {
  return platform::sameTextAscii(aTableName, TableName1Str()) || platform::sameTextAscii(aTableName, TableName2Str());
}

TnxResult TnxSqlAssertion::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                   std::int32_t&) {
  TnxSqlNodeUse use(*this);
  // Uses this node's database when bound and falls back to the context's database proxy otherwise.
  TnxSqlDatabaseProxy* proxy = Database() ? Database() : Context->DatabaseProxy();
  if (!proxy) throw EnxInternalSQLException(u"Statement is not bound to a database");
  const nxString name1 = TableName1Str();
  const nxString name2 = TableName2Str();
  TstTable t1;
  TstTable t2;
  // Both tables are opened read-only, and a name that does not open stops the assertion before any
  // column is compared.
  t1.t = proxy->TableByName(nxString(), name1, nxString(), somReadOnly, false, nxString());
  if (!t1.t) ErrorUnableToOpenTable(name1, nxString());
  t2.t = proxy->TableByName(nxString(), name2, nxString(), somReadOnly, false, nxString());
  if (!t2.t) ErrorUnableToOpenTable(name2, nxString());
  // Columns are matched by position: the counts must be equal, and each pair must agree in name,
  // type and size, the names compared with != rather than the ASCII-insensitive match used for
  // table names.
  const std::int32_t columns = t1.t->FieldCount();
  if (columns != t2.t->FieldCount()) throw EnxSqlTestException(u"Column counts differ");
  for (std::int32_t i = 0; i < columns; ++i) {
    TnxSqlFieldProxy* f1 = t1.t->FieldNC(i);
    TnxSqlFieldProxy* f2 = t2.t->FieldNC(i);
    if (f1->Name() != f2->Name())
      throw EnxSqlTestException(u"The names of column #%d differs (%s <> %s)", {i, f1->Name(), f2->Name()});
    if (f1->GetType() != f2->GetType())
      throw EnxSqlTestException(u"The type of column #%d (%s) differs", {i, f1->Name()});
    if (f1->GetSize() != f2->GetSize())
      throw EnxSqlTestException(u"The size of column #%d (%s) differs", {i, f1->Name()});
  }
  // With IGNORE ORDER both tables are replaced by copies sorted on all fields, so rows holding the
  // same values line up whatever order they were stored in.
  if (FIgnoreOrder) {
    t1.Replace(t1.t->CopySortedOnAllFields());
    t2.Replace(t2.t->CopySortedOnAllFields());
  }
  std::int64_t rows1 = 0;
  std::int64_t rows2 = 0;
  bool on1 = t1.t->First();
  bool on2 = t2.t->First();
  // Walks both tables in step until both are exhausted; rows are only compared while both still
  // have one, and the surplus rows of the longer table are only counted.
  while (on1 || on2) {
    if (on1) ++rows1;
    if (on2) ++rows2;
    // Example: with 3 rows against 2, rows 1 and 2 are compared, the third pass counts rows1 to 3
    // while rows2 stays 2, and the count check after the loop then fails.
    if (on1 && on2)
      for (std::int32_t i = 0; i < columns; ++i) {
        TnxSqlFieldProxy* f1 = t1.t->FieldNC(i);
        TnxSqlFieldProxy* f2 = t2.t->FieldNC(i);
        const bool null1 = f1->IsNull();
        const bool null2 = f2->IsNull();
        // Two NULLs count as equal, while a NULL against a non-NULL value always fails.
        if (null1 && null2) continue;
        const platform::Variant v1 = null1 ? platform::Variant::null() : f1->GetValue();
        const platform::Variant v2 = null2 ? platform::Variant::null() : f2->GetValue();
        // Values are compared with an equality test that gets each field's locale and whether that
        // field has decimals.
        if (!null1 && !null2 &&
            nxSqlCompareByRelOp(roEQ, v1, v2, f1->GetLocaleDesc(), f2->GetLocaleDesc(), f1->GetDecimals() != 0,
                                f2->GetDecimals() != 0, false))
          continue;
        // The row number is the 1-based position in the first table, which is also the current row
        // in the second while both still have rows.
        throw EnxSqlTestException(u"Value of field %d (%s) differs in row %d (%s vs %s)",
                                  {i, f1->Name(), rows1, tstValueText(v1), tstValueText(v2)});
      }
    if (on1) on1 = t1.t->Next();
    if (on2) on2 = t2.t->Next();
  }
  // Reached only when every shared row matched, so a value difference is always reported before a
  // row-count difference.
  if (rows1 != rows2)
    throw EnxSqlTestException(u"Number of rows differ. Table %s has %d rows whereas table %s has %d rows",
                              {name1, rows1, name2, rows2});
  return 0;
}

// ---------------------------------------------------------------- start-up

namespace {

// Use count for start-up and shut-down, driven by nxsqlTestInitialize and nxsqlTestFinalize.
TnxUseCount gTestUseCount{0};

// Pairs the initializer and finalizer of the base module; it is passed to the use-count helpers
// together with the register or unregister function.
constexpr TnxModuleDependency kTestDependencies[] = {
    {nxsqlBaseInitialize, nxsqlBaseFinalize},
};

// Registration order.
const platform::ClassInfo* const kTestClasses[] = {
    &TnxSqlAssertion::staticClassInfo(),
    &TnxSqlCatchBlock::staticClassInfo(),
    &TnxSqlTHROW::staticClassInfo(),
    &TnxSqlTRY::staticClassInfo(),
};

void tstRegister() {
  for (const platform::ClassInfo* c : kTestClasses) RegisterSqlNodeClass(*c);
}

// Unregisters in the reverse of the registration order in kTestClasses.
void tstUnregister() {
  for (auto it = std::rbegin(kTestClasses); it != std::rend(kTestClasses); ++it) UnregisterSqlNodeClass(**it);
}

}  // namespace

// Each call goes through the use count, together with the dependency list and tstRegister;
// nxsqlTestFinalize is the matching call and passes tstUnregister instead.
void nxsqlTestInitialize() { nxUseCountStart(gTestUseCount, kTestDependencies, tstRegister); }

void nxsqlTestFinalize() { nxUseCountFinish(gTestUseCount, kTestDependencies, tstUnregister); }
