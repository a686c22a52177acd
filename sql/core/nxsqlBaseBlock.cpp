/*
 * Runs lists of SQL statements, either as a BEGIN ... END block nested in another run or as a
 * whole script, and keeps the script's log, feature switches, #OPT switches and parameters.
 * TnxSqlStatementBlock owns its statements and copies, compares, streams and binds them. It runs
 * them under an execution scope pushed on the context, wrapped in an AtomicTransaction when
 * ATOMIC. TnxSqlBlock builds on it: its Execute applies the switches, sets the deadline and reads
 * two owner options, then RunScript executes each statement. In both, a non-zero statement code is
 * raised to stop the run, and nxsqlAnswerCode turns it back into the return value.
 */
#include "nxsqlBaseBlock.h"

#include <cmath>

#include "nxllException.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxies.h"
#include "nxsrTimeoutHandling.h"
#include "plFormat.h"
#include "plOs.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlStatementBlock, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlBlock, TnxSqlStatementBlock)
PL_CLASS_INFO_IMPL(TnxSqlCustomSwitch, TnxObject, "TnxSqlCustomSwitch", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlLogList, platform::TStringList, "TnxSqlLogList", nullptr)

thread_local std::int32_t NoProcessingCount = 0;

namespace {

// Ends the proxy's explicit transaction when a script fails in it.
void scriptAbortExplicitTransaction(TnxSqlDatabaseProxy* aProxy) noexcept {
  // A null proxy, or one with no explicit transaction open, makes this a no-op, so it can be
  // called after any failure.
  if (!aProxy || !aProxy->ExplicitTransInProgress()) return;
  aProxy->SetExplicitTransInProgress(false);
  aProxy->AbortQuietly();  // the statement's own failure is the one to report
}

// Pops the scope it pushed on every exit.
class ScopeGuard {
 public:
  // The push in the constructor and the pop in the destructor pair each PushExecScope with exactly
  // one PopExecScope, also when the statements throw.
  ScopeGuard(TnxSqlContext& aContext, TnxSqlExecScope& aScope) : sgContext(aContext) {
    sgContext.PushExecScope(aScope);
  }
  ~ScopeGuard() { sgContext.PopExecScope(false); }
  // Copying is forbidden so that no copy can pop the same scope a second time.
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  TnxSqlContext& sgContext;
};

// The block's own ATOMIC transaction: started on demand, committed on
// success, rolled back on a failed result or an exception.
class AtomicTransaction {
 public:
  // The proxy may be null. Start asserts it, and Commit and the destructor touch it only after a
  // successful Start.
  explicit AtomicTransaction(TnxSqlDatabaseProxy* aProxy) : atProxy(aProxy) {}
  // Reached with atStarted still set only when the block leaves without Commit, that is by an
  // exception or a raised result code.
  ~AtomicTransaction() {
    if (!atStarted) return;
    // Errors from the rollback are swallowed because this destructor runs during unwinding and
    // must not throw.
    try {
      Rollback();
    } catch (...) {  // the exception in flight is the one to report
    }
  }
  AtomicTransaction(const AtomicTransaction&) = delete;
  AtomicTransaction& operator=(const AtomicTransaction&) = delete;

  // Returns the proxy's code, where 0 means started. The flags are set only then, so a failed
  // start leaves nothing for the destructor to roll back.
  TnxResult Start() {
    nxAssert(atProxy != nullptr, "ATOMIC block without a database");
    if (atProxy->ExplicitTransInProgress())
      throw EnxInternalSQLException(
          u"Error on ATOMIC request. Explicit transaction already in progress - nested transactions are not "
          u"supported");
    const TnxResult result = atProxy->StartTransaction(false, true, false, false);
    if (result == 0) {
      atProxy->SetExplicitTransInProgress(true);
      atStarted = true;
    }
    return result;
  }
  // Commits the block's work; a block that failed leaves by the
  // destructor, which rolls it back.
  void Commit() {
    // Without a prior Start, as in a block that is not ATOMIC, this does nothing, so Execute can
    // call it unconditionally.
    if (!atStarted) return;
    // Cleared before the commit, so if Commit throws, the destructor does not also try a rollback.
    atStarted = false;
    atProxy->SetExplicitTransInProgress(false);
    atProxy->Commit();
  }

 private:
  void Rollback() {
    atStarted = false;
    atProxy->SetExplicitTransInProgress(false);
    atProxy->AbortTransaction();
  }

  TnxSqlDatabaseProxy* atProxy;
  bool atStarted = false;
};

// Left-pads with zeros to six characters and never truncates. For example, 42 becomes "000042" and
// 1234567 stays "1234567".
nxString sixDigits(std::uint32_t aValue) {
  nxString digits = platform::format(u"%u", {aValue});
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), u'0');
  return digits;
}

// Case-insensitive ASCII comparison, so an #OPT group written "Session" matches "session".
bool sameText(const nxString& a, const char16_t* b) { return platform::sameTextAscii(a, b); }

}  // namespace

// ------------------------------------------------------- statement blocks

TnxSqlStatementBlock::~TnxSqlStatementBlock() { Clear(); }

// The block takes ownership through TnxOwned. A null pointer adds nothing.
void TnxSqlStatementBlock::AddStatement(TnxSqlRootNode* Statement) {
  if (Statement) FStatementList.emplace_back(Statement);
}

// The statements are swapped into a local vector and destroyed when it goes out of scope, so
// FStatementList is already empty while each statement's destructor runs.
void TnxSqlStatementBlock::Clear() {
  // Taken out first: a statement being freed sees an empty block.
  std::vector<TnxOwned<TnxSqlRootNode>> statements;
  statements.swap(FStatementList);
}

// Existing statements are dropped first. Each source statement is then cloned with this block as
// its parent, in the same order.
void TnxSqlStatementBlock::AssignStatements(const TnxSqlStatementBlock& Source) {
  Clear();
  for (const TnxSqlRootNode* s : nxOwnedItems(Source.FStatementList)) {
    // The cast relies on a root node's Clone returning a root node.
    TnxSqlNode* copy = s->Clone(this);
    AddStatement(static_cast<TnxSqlRootNode*>(copy));
  }
}

// Statements are compared pairwise by position, so the same statements in another order are not
// equal. A differing count returns false before any comparison.
bool TnxSqlStatementBlock::SameStatements(const TnxSqlStatementBlock& Other) const {
  if (Other.FStatementList.size() != FStatementList.size()) return false;
  for (std::size_t i = 0; i < FStatementList.size(); ++i)
    if (!FStatementList[i]->Equals(Other.FStatementList[i].get())) return false;
  return true;
}

void TnxSqlStatementBlock::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlStatementBlock>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  AssignStatements(*source);
}

// The new node is created under AParent. If Assign throws, the half-built node is freed before the
// rethrow so it does not leak.
TnxSqlNode* TnxSqlStatementBlock::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlStatementBlock>(AParent);
  try {
    n->Assign(*this);
  } catch (...) {
    platform::TObject::free(n);
    throw;
  }
  return n;
}

bool TnxSqlStatementBlock::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlStatementBlock>(ANode);
  return other && SameStatements(*other);
}

// Must stay in step with LoadFromStream: the count, then each node, then the Atomic flag last.
void TnxSqlStatementBlock::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(std::int32_t(FStatementList.size()));
  for (const TnxSqlRootNode* s : nxOwnedItems(FStatementList)) Stream.WriteNode(s);
  Stream.WriteBool(FAtomic);
}

void TnxSqlStatementBlock::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  // Any statements present are discarded first. ReadCount is told the smallest size of one node.
  const std::int32_t count = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < count; ++i) {
    TnxSqlNode* node = Stream.ReadNode(this);
    // A node that is not a root node is freed before the stream is marked corrupt, so it is not
    // leaked.
    if (!node->is<TnxSqlRootNode>()) {
      platform::TObject::free(node);
      Stream.Corrupt(u"a statement of a block is not a statement node");
    }
    AddStatement(static_cast<TnxSqlRootNode*>(node));
  }
  FAtomic = Stream.ReadBool();
}

// Every statement is followed by "; ", the last one included. Two statements A and B give "A; B;
// ".
nxString TnxSqlStatementBlock::ToString() const {
  nxString result;
  for (const TnxSqlRootNode* s : nxOwnedItems(FStatementList)) result += s->ToString() + u"; ";
  return result;
}

// Pre-order: the block itself is visited before its statements, each of which traverses its own
// subtree.
void TnxSqlStatementBlock::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                    bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList)) s->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlStatementBlock::Bind(bool Prebinding, TnxSqlContext* Context) {
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList)) s->Bind(Prebinding, Context);
}

bool TnxSqlStatementBlock::RefersTo(const nxString& aTableName) {
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList))
    if (s->RefersTo(aTableName)) return true;
  return false;
}

bool TnxSqlStatementBlock::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList))
    if (s->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

// Stops at the first statement whose step changes something. Callers repeat the call until it
// returns false, as BindDatabase does.
bool TnxSqlStatementBlock::Simplify(TnxSqlContext* Context) {
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList))
    if (s->Simplify(Context)) return true;
  return false;
}

void TnxSqlStatementBlock::Unbind() {
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList)) s->Unbind();
}

void TnxSqlStatementBlock::RunStatements(TnxSqlContext* Context, bool aNested, bool& aLiveResult,
                                         TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead,
                                         std::int32_t& RowsAffected) {
  // The context's program counter drives the loop: the end is set to the statement count, Next
  // advances it, and PC selects the statement to run.
  Context->SetEndPC(std::int32_t(FStatementList.size()));
  Context->SetRowsAffected(0);
  Context->SetRowsRead(0);
  while (Context->Next()) {
    // The deadline is checked before each statement, not only at the start.
    nxCheckTimeout();
    // Reset per statement, so the counts each statement reports are only its own.
    RecordsRead = 0;
    RowsAffected = 0;
    // A nested block refreshes the context's time before each of its statements.
    if (aNested) Context->UpdateTime();
    const TnxResult result = FStatementList[std::size_t(Context->PC())]->Execute(Context, aLiveResult, aCursor,
                                                                                 RecordsRead, RowsAffected);
    // In a nested block, a failed statement's counts are not stored, so the context keeps the last
    // successful counts. The main block always stores them.
    if (!aNested || result == 0) {
      Context->SetRowsAffected(RowsAffected);
      Context->SetRowsRead(RecordsRead);
    }
    // Raises a non-zero code, which ends the loop at the first failure.
    nxsqlCheckResult(result);
  }
}

TnxResult TnxSqlStatementBlock::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                        std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  nxAssert(Context != nullptr, "statement block executed without a context");
  TnxSqlNodeUse use(*this);
  // The block's own database proxy takes precedence over the context's.
  TnxSqlDatabaseProxy* proxy = FDatabase ? FDatabase : Context->DatabaseProxy();
  // An existing execution scope means this block runs inside another one.
  const bool nested = Context->ExecScopesTail() != nullptr;
  // Remembered so that, after the run, a transaction opened by a statement inside this block can
  // be told apart from one that was already open.
  const bool wasInTransaction = proxy && proxy->ExplicitTransInProgress();
  // The block's boundary: the code of a statement that failed with one is
  // the block's result, and nothing after it runs (the ATOMIC transaction
  // rolls back, no check replaces the failure).
  return nxsqlAnswerCode([&] {
    // Declared outside the scope braces, so the execution scope is popped before the commit or the
    // rollback.
    AtomicTransaction atomic(proxy);
    {
      // The outermost block gets the main scope and nested blocks get estBlock.
      TnxSqlExecScope scope(nested ? estBlock : estMainBlock);
      ScopeGuard scoped(*Context, scope);
      // A block that cannot get its transaction runs nothing.
      if (FAtomic) nxsqlCheckResult(atomic.Start());
      RunStatements(Context, nested, aLiveResult, aCursor, RecordsRead, RowsAffected);
    }
    // Runs only when no statement raised. It is a no-op for a block that is not ATOMIC.
    atomic.Commit();
    // Checked only for nested blocks. A BEGIN TRANSACTION inside BEGIN ... END that was neither
    // committed nor rolled back raises here.
    if (nested && proxy && proxy->ExplicitTransInProgress() && !wasInTransaction)
      throw EnxInternalSQLException(
          u"A transaction started with BEGIN TRANSACTION must be explicitly committed or rolled back");
  });
}

// ---------------------------------------------------------------- the log

std::int32_t TnxSqlLogList::Add(const nxString& S) {
  // The tick count is cut to 32 bits. Unsigned subtraction still yields the right difference
  // across a wrap of the counter.
  const std::uint32_t now = std::uint32_t(platform::engineTickCount64());
  // The first line shows 0. Ticks 1500 followed by 1512 give "[000012] " before the second line.
  const std::uint32_t elapsed = FHasLine ? now - LastLog : 0;
  FHasLine = true;
  LastLog = now;
  nxString line(1, u'[');
  line.append(sixDigits(elapsed)).append(u"] ").append(S);
  return add(std::move(line));
}

// ------------------------------------------------------------ script block

TnxSqlBlock::TnxSqlBlock(TnxSqlNode*) : TnxSqlStatementBlock(nullptr) {}

TnxSqlBlock::~TnxSqlBlock() = default;

// Setting the value it already has does nothing. Switching logging off drops the list and its
// lines, and switching it on starts a fresh list headed by the version line.
void TnxSqlBlock::SetLogging(bool aValue) {
  if (aValue == FLogging) return;
  FLogging = aValue;
  if (!aValue) {
    FLogList.reset();
    return;
  }
  FLogList = std::make_unique<TnxSqlLogList>();
  FLogList->Add(platform::format(u"Engine version: %5.4f %s", {nxSqlEngineVersion, u"DazavAV SQL (C++)"}));
}

// Switching verbose on also switches logging on, while switching it off leaves normal logging as
// it is.
void TnxSqlBlock::SetVerboseLogging(bool aValue) {
  if (aValue == FVerboseLogging) return;
  FVerboseLogging = aValue;
  if (!aValue) return;
  SetLogging(true);
  LogNormal(u"Verbose=ON");
}

void TnxSqlBlock::LogNormal(const nxString& S) {
  if (!FLogging || !FLogList) return;
  // An empty message is logged as a single space, without indentation.
  if (S.empty()) {
    FLogList->Add(u" ");
    return;
  }
  // Each indentation level adds two spaces, so level 3 prefixes six spaces.
  FLogList->Add(nxString(std::size_t(FIndentation) * 2, u' ') + S);
}

void TnxSqlBlock::LogVerbose(const nxString& S) {
  if (FVerboseLogging) LogNormal(S);
}

// A null list leaves the current switches unchanged. The copy ignores case, so lookups in
// FeatureEnabled do too.
void TnxSqlBlock::SetFeatureSwitches(const platform::TStringList* aSwitches) {
  if (!aSwitches) return;
  auto copy = std::make_unique<platform::TStringList>();
  copy->setCaseSensitive(false);
  for (int i = 0; i < aSwitches->count(); ++i) copy->addObject(aSwitches->strings(i), aSwitches->objects(i));
  FFeatureSwitches = std::move(copy);
}

// A switch counts as on when its object pointer is non-null. With no list or no matching name,
// DefaultValue is returned. A verbose line is logged only when the result differs from the
// default.
bool TnxSqlBlock::FeatureEnabled(const nxString& FeatureName, bool DefaultValue) {
  if (!FFeatureSwitches) return DefaultValue;
  const int i = FFeatureSwitches->indexOf(FeatureName);
  if (i < 0) return DefaultValue;
  const bool enabled = FFeatureSwitches->objects(i) != nullptr;
  if (enabled != DefaultValue)
    LogVerbose(u"Optional setting \"" + FeatureName + u"\" explicitly changed to " +
               (enabled ? u"True" : u"False"));
  return enabled;
}

void TnxSqlBlock::AddSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue) {
  Switches.push_back(nxCreateOwned<TnxSqlCustomSwitch>(aGroup, aItem, aValue));
}

TnxSqlRootNode* TnxSqlBlock::GetLastStatement() const {
  return FStatementList.empty() ? nullptr : FStatementList.back().get();
}

// Each switch's group is matched case-insensitively against four owner kinds. An unknown group
// raises even when the script has no owner statement.
void TnxSqlBlock::ApplySwitches() {
  for (const TnxOwned<TnxSqlCustomSwitch>& sw : Switches) {
    const nxString group = TokenRecToStr(sw->FSwitchGroup);
    // Without an owner statement the database is null, so every owner resolves to null and the
    // switch is skipped below.
    TnxAbstractDatabase* database = FOwnerStatement ? FOwnerStatement->Database() : nullptr;
    TnxExtendableServerObject* owner = nullptr;
    if (sameText(group, u"statement"))
      owner = FOwnerStatement;
    else if (sameText(group, u"database"))
      owner = database;
    else if (sameText(group, u"transcontext"))
      owner = database ? database->TransContext() : nullptr;
    else if (sameText(group, u"session"))
      owner = database ? database->Session() : nullptr;
    else
      throw EnxSqlException(nxErrObjectNotFound, u"\"%s\" is not a valid option owner", {group});
    if (!owner) continue;  // a script run without a statement has no option owners
    const nxString option = TokenRecToStr(sw->FSwitchName);
    // With a value token the option is set to the value's unquoted text. Without one, the option
    // is cleared.
    if (sw->FSwitchValue)
      owner->esoOptionSet(option, TokenRecToUnquoted(sw->FSwitchValue));
    else
      owner->esoOptionClear(option);
  }
}

// The limit is ParmCount, lowered to the list's count when that is smaller. The message still
// quotes ParmCount - 1 as the highest index.
void TnxSqlBlock::CheckParameterIndex(std::int32_t Index, const char16_t* aWhat) const {
  std::int32_t count = ParmCount;
  if (ParmList && ParmList->GetCount() < count) count = ParmList->GetCount();
  if (Index < 0 || Index >= count)
    throw EnxInternalSQLException(u"Error: Attempt to %s parameter %d; the query has parameters 0 to %d",
                                  {aWhat, Index, ParmCount - 1});
}

void TnxSqlBlock::SetParameter(std::int32_t Index, const platform::Variant& Value, TnxParamType,
                               TnxLocaleDescriptor* aLocale, TnxFieldType aFieldType) {
  // A query without parameters gets its own message before the index check.
  if (ParmCount == 0) throw EnxInternalSQLException(u"Error: Attempt to set parameter on non-parameterized query");
  CheckParameterIndex(Index, u"set");
  // The value list is created lazily with ParmCount slots on the first set.
  if (!ParmList) nxNewTypedVariantList(ParmCount, ParmList);
  ParmList->SetValue(Index, Value, aLocale, aFieldType, 0);
}

platform::Variant TnxSqlBlock::GetParameter(std::int32_t Index, TnxParamType) {
  // Reading before any parameter was set raises, because the list does not exist yet.
  if (ParmCount == 0 || !ParmList)
    throw EnxInternalSQLException(u"Error: Attempt to get parameter on non-parameterized query");
  CheckParameterIndex(Index, u"get");
  // The locale returned with the value is discarded.
  TnxLocaleDescriptor* locale = nullptr;
  platform::Variant value;
  ParmList->GetValue(Index, locale, value);
  return value;
}

// Copies only the root node part and the statements. Logging, switches and parameters on this
// block stay as they are.
void TnxSqlBlock::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlBlock>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  AssignStatements(*source);
}

// Frees the new block if Assign throws, as the base Clone does.
TnxSqlNode* TnxSqlBlock::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlBlock>(AParent);
  try {
    n->Assign(*this);
  } catch (...) {
    platform::TObject::free(n);
    throw;
  }
  return n;
}

bool TnxSqlBlock::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlBlock>(ANode);
  return other && SameStatements(*other);
}

// Unlike the base class, no space follows each ";", so A and B give "A;B;".
nxString TnxSqlBlock::ToString() const {
  nxString result;
  for (const TnxSqlRootNode* s : nxOwnedItems(FStatementList)) result += s->ToString() + u";";
  return result;
}

// loop counts simplification passes over all statements, numbering them in the verbose log.
bool TnxSqlBlock::Simplify(TnxSqlContext* Context) {
  bool changed = false;
  std::int32_t loop = 0;
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList)) {
    if (!s->AllowSimplification()) continue;
    // The statement's text is made only for a verbose log.
    const bool verbose = VerboseLogging();
    if (verbose) {
      LogVerbose(u"");
      LogVerbose(u"Simplifying: " + s->ToString() + u";");
    }
    bool statementChanged = false;
    // Repeats until this statement reports no change, then moves on to the next.
    while (s->Simplify(Context)) {
      statementChanged = true;
      ++loop;
      if (!verbose) continue;
      LogVerbose(platform::format(u"Simplification Loop %d", {loop}));
      LogVerbose(u"New form:" + s->ToString() + u";");
      LogVerbose(u"");
    }
    if (!statementChanged && verbose) {
      LogVerbose(u"  no change");
      LogVerbose(u"");
    }
    changed = changed || statementChanged;
  }
  return changed;
}

// Exactly one statement is required; zero or several raise.
TnxSqlTriStateBool TnxSqlBlock::EvaluateWhere(TnxSqlContext* Context) {
  if (FStatementList.size() != 1) throw EnxInternalSQLException(u"Stand-alone SQL statement expected");
  return FStatementList.front()->EvaluateWhere(Context);
}

platform::Variant TnxSqlBlock::EvaluateFirst(TnxSqlContext* Context) {
  if (FStatementList.size() != 1) throw EnxInternalSQLException(u"Stand-alone SQL statement expected");
  return FStatementList.front()->EvaluateFirst(Context);
}

// Zero or several statements give false here instead of raising.
bool TnxSqlBlock::WhereIsValidFilterStatement() {
  return FStatementList.size() == 1 && FStatementList.front()->WhereIsValidFilterStatement();
}

// An empty block binds nothing.
void TnxSqlBlock::BindWhere(TnxSqlContext* aContext) {
  if (!FStatementList.empty()) FStatementList.front()->BindWhere(aContext);
}

void TnxSqlBlock::BindDatabase(TnxSqlDatabaseProxy* aDatabase, TnxLocaleDescriptor* DefaultStringLiteralLocale) {
  // A temporary context stamped with the current time, freed when this method returns.
  TnxOwned<TnxSqlContext> context =
      nxCreateOwned<TnxSqlContext>(aDatabase, platform::now(), DefaultStringLiteralLocale);
  // Reset so that only views bound by these statements trigger the simplification loop.
  AnyViewsBound = false;
  SetDatabase(aDatabase);
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList)) s->Bind(true, context.get());
  if (AnyViewsBound)
    while (Simplify(context.get())) {
    }
}

// Simulates the run's transaction depth. It starts at 1 when the server database has a transaction
// open, else at 0, and adds each statement's depth change. For example, BEGIN TRANSACTION (+1)
// followed by CREATE TABLE raises before anything runs.
void TnxSqlBlock::CheckDDLInTransaction(TnxSqlContext* Context) {
  TnxSqlDatabaseProxy* proxy = FDatabase ? FDatabase : Context->DatabaseProxy();
  std::int32_t depth = 0;
  if (TnxSqlAbstractDatabase* database = proxy ? proxy->ServerDatabase() : nullptr) {
    std::int32_t level = 0;
    // Only whether a transaction exists matters; the level itself is not used.
    depth = database->TransactionGetLevel(level) == nxErrNoTransaction ? 0 : 1;
  }
  for (TnxSqlRootNode* s : nxOwnedItems(FStatementList)) {
    if (const std::int32_t change = s->TransactionDepthChange())
      depth += change;
    else if (s->IsDDLStatement() && depth > 0)
      throw EnxInternalSQLException(u"DDL statements cannot execute while a transaction is active");
  }
}

void TnxSqlBlock::RunScript(TnxSqlContext* Context, bool aAutoCommit, bool& aLiveResult,
                            TnxAbstractCursor*& aCursor, std::int32_t& RowsAffected, std::int32_t& aRecordsRead) {
  TnxSqlDatabaseProxy* proxy = FDatabase ? FDatabase : Context->DatabaseProxy();
  // Without AUTOCOMMITONDDL, DDL inside a transaction is refused before the first statement runs.
  if (!aAutoCommit) CheckDDLInTransaction(Context);
  std::int32_t depth = 0;
  // With AUTOCOMMITONDDL, the depth is tracked during the run instead.
  if (aAutoCommit && proxy && proxy->ServerDatabase()) {
    std::int32_t level = 0;
    depth = proxy->ServerDatabase()->TransactionGetLevel(level) == nxErrNoTransaction ? 0 : 1;
  }
  // A failing code ends the script like an exception: the transaction it
  // leaves open could be ended by no later statement (the flag goes with
  // the statement), and later scripts would only nest inside it, keeping
  // their changes and locks from every other session.
  try {
    for (std::size_t i = 0; i < FStatementList.size(); ++i) {
      TnxSqlRootNode* statement = FStatementList[i].get();
      nxCheckTimeout();
      bool committedForDDL = false;
      if (aAutoCommit) {
        // A statement that changes the depth is never treated as DDL here.
        if (const std::int32_t change = statement->TransactionDepthChange()) {
          depth += change;
        } else if (statement->IsDDLStatement() && depth > 0) {
          // DDL runs outside the user's transaction.
          proxy->Commit();
          committedForDDL = true;
        }
      }
      // Every statement before this one is unbound, from i - 1 down to 0.
      if (statement->NeedsUnbinding())
        for (std::size_t j = i; j-- > 0;) FStatementList[j]->Unbind();
      aRecordsRead = 0;
      RowsAffected = 0;
      std::uint32_t started = 0;
      // started is read only when logging, so it stays 0 otherwise.
      if (FLogging) {
        LogNormal(nxString(62, u'='));
        LogNormal(u"Executing " + statement->ToString() + u";");
        started = std::uint32_t(platform::engineTickCount64());
      }
      Context->UpdateTime();
      const TnxResult result = statement->Execute(Context, aLiveResult, aCursor, aRecordsRead, RowsAffected);
      // Stored before the result check, so the failing statement's counts also reach the context
      // and the log.
      Context->SetRowsAffected(RowsAffected);
      Context->SetRowsRead(aRecordsRead);
      if (FLogging) {
        LogNormal(platform::format(u"Rows read:%d Affected:%d", {aRecordsRead, RowsAffected}));
        LogNormal(platform::format(u"Elapsed time (ms):%d", {std::int32_t(std::uint32_t(platform::engineTickCount64()) - started)}));
      }
      // Raised after logging, so the log shows the failing statement and its counts.
      nxsqlCheckResult(result);
      // The user's transaction goes on after the DDL statement; a failed
      // restart must not pass for success.
      if (committedForDDL) nxsqlCheckResult(proxy->StartTransaction(false, false, false, false));
    }
  } catch (...) {
    // Any exception, including a raised statement code, aborts an open explicit transaction before
    // it is rethrown.
    scriptAbortExplicitTransaction(proxy);
    throw;
  }
}

TnxResult TnxSqlBlock::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                               std::int32_t& RowsAffected, std::int32_t& aRecordsRead) {
  nxAssert(Context != nullptr, "script executed without a context");
  TnxSqlNodeUse use(*this);
  RowsAffected = 0;
  // Switches are applied again on each execution, before the deadline and options are read.
  ApplySwitches();
  if (FTimeoutStr) {
    const std::int32_t timeout = TokenRecAsInt(FTimeoutStr);
    // -1 leaves the current deadline alone.
    if (timeout != -1) nxSetTimeout(TnxWord32(timeout), true);
  }
  FStartDateTime = platform::now();
  // floor gives the date part and the remainder the time of day. For example, 10.75 splits into 10
  // and 0.75.
  FStartDate = std::floor(FStartDateTime);
  FStartTime = FStartDateTime - FStartDate;
  Context->SetRowsAffected(0);
  Context->SetRowsRead(0);

  bool autoCommit = false;
  bool noProcessing = false;
  if (FOwnerStatement) {
    nxString value;
    // On when the value is non-empty and does not start with '0'. For example, "1" or "Y" switch
    // it on, while "0" and "" leave it off.
    if (FOwnerStatement->esoOptionGetEffective(u"AUTOCOMMITONDDL", value) == 0)
      autoCommit = !value.empty() && value[0] != u'0';
    value.clear();
    // Only the exact value "1" enables NO_PROCESSING.
    if (FOwnerStatement->esoOptionGetEffective(u"NO_PROCESSING", value) == 0) noProcessing = value == u"1";
  }
  // The script's boundary: the code of a statement that failed with one is
  // the script's result.
  return nxsqlAnswerCode([&] {
    // The normal path runs the script directly, without counting or unbinding.
    if (!noProcessing) return RunScript(Context, autoCommit, aLiveResult, aCursor, RowsAffected, aRecordsRead);
    // Raised for the run on this thread, so data statements refuse to execute while it is above 0.
    ++NoProcessingCount;
    try {
      RunScript(Context, autoCommit, aLiveResult, aCursor, RowsAffected, aRecordsRead);
    } catch (...) {
      // The failure path unbinds and swallows unbind errors, then decrements the count and
      // rethrows the script's error.
      try {
        Unbind();
      } catch (...) {  // the script's failure is the one to report
      }
      --NoProcessingCount;
      throw;
    }
    // On success an unbind failure propagates, but only after the count is restored.
    try {
      Unbind();
    } catch (...) {
      --NoProcessingCount;
      throw;
    }
    --NoProcessingCount;
  });
}
