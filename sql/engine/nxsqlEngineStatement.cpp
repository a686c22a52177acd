// The statement life cycle: prepare, execute, parameters, and the result
// streams they write.
#include <algorithm>
#include <string>
#include <vector>

#include "nxSQLBuild.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllComponent.h"
#include "nxllConvertException.h"
#include "nxllException.h"
#include "nxsdDataDictionaryTables.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlDataManip.h"
#include "nxsqlEngine.h"
#include "nxsqlEngineFilter.h"
#include "nxsqlEngineInt.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlPSMBlock.h"
#include "nxsqlPSMRoutine.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsrTimeoutHandling.h"
#include "plCodePage.h"
#include "plDateTime.h"
#include "plErrors.h"

PL_CLASS_INFO_IMPL(TnxSqlStatement, TnxServerStatement, "TnxSqlStatement", nullptr)

void sqeWriteInt32(TStream& aStream, std::int32_t aValue) {
  std::uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = std::uint8_t(std::uint32_t(aValue) >> (8 * i));
  aStream.WriteBuffer(bytes, 4);
}

void sqeWriteAnsi(TStream& aStream, const nxString& aText) {
  const std::string bytes = platform::encodeText(aText, 0);
  sqeWriteInt32(aStream, std::int32_t(bytes.size()));
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
}

namespace {

bool sqeIsDataStatement(TnxSqlRootNode* aStatement) {
  return platform::objectAs<TnxSqlTableExp>(aStatement) || platform::objectAs<TnxSqlEXPLAIN>(aStatement) ||
         platform::objectAs<TnxSqlINSERT>(aStatement) ||
         platform::objectAs<TnxSqlSearchedChange>(aStatement);
}

// Only queries, data changes and transaction statements: the script changes
// no schema, routine, view, trigger or password.
bool sqeSchemaNeutralTree(TnxSqlBlock& aRoot) {
  if (aRoot.HasSwitches()) return false;
  for (TnxSqlRootNode* s : aRoot.StatementList())
    if (!sqeIsDataStatement(s) && !platform::objectAs<TnxSqlBeginTransaction>(s) &&
        !platform::objectAs<TnxSqlEndTransaction>(s))
      return false;
  return true;
}

// One SELECT, INSERT, UPDATE or DELETE, without pragmas, logging or a time-out.
bool sqePlainTree(TnxSqlBlock& aRoot) {
  if (aRoot.HasSwitches() || aRoot.Logging() || aRoot.TimeoutStr()) return false;
  TnxSqlRootNode* only = nullptr;
  std::int32_t count = 0;
  for (TnxSqlRootNode* s : aRoot.StatementList()) {
    only = s;
    ++count;
  }
  return count == 1 && sqeIsDataStatement(only);
}

// ehiQuery of the thread's hook information for the scope of a call.
class TsqsHookQuery {
 public:
  explicit TsqsHookQuery(const nxString& aText) : FInfo(nxGetThreadExceptionHookInfo()) {
    if (FInfo) FInfo->ehiQuery = aText;
  }
  ~TsqsHookQuery() {
    if (FInfo) FInfo->ehiQuery.clear();
  }
  TsqsHookQuery(const TsqsHookQuery&) = delete;
  TsqsHookQuery& operator=(const TsqsHookQuery&) = delete;

 private:
  PnxExceptionHookInfo FInfo;
};

class TsqsTimeoutNesting {
 public:
  TsqsTimeoutNesting() { nxEnterTimeoutNesting(); }
  ~TsqsTimeoutNesting() { nxLeaveTimeoutNesting(); }
  TsqsTimeoutNesting(const TsqsTimeoutNesting&) = delete;
  TsqsTimeoutNesting& operator=(const TsqsTimeoutNesting&) = delete;
};

class TsqsPriorityReduction {
 public:
  explicit TsqsPriorityReduction(std::uint32_t aMilliseconds) { nxBeginPriorityReduction(aMilliseconds); }
  ~TsqsPriorityReduction() { nxEndPriorityReduction(); }
  TsqsPriorityReduction(const TsqsPriorityReduction&) = delete;
  TsqsPriorityReduction& operator=(const TsqsPriorityReduction&) = delete;
};

bool returnsValue(TnxParamType aType) {
  return aType == nxptOutput || aType == nxptInputOutput || aType == nxptResult;
}

std::int32_t optionMilliseconds(const nxString& aText) {
  if (aText.empty() || aText.size() > 10) return 0;
  std::int64_t value = 0;
  for (char16_t c : aText) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value > INT32_MAX ? 0 : std::int32_t(value);
}

}  // namespace

// ---------------------------------------------------------------- life

TnxSqlStatement::TnxSqlStatement(TnxSqlEngine* aSqlEngine, std::uint32_t aTimeout, TnxSqlAbstractDatabase* aDatabase)
    : TnxServerStatement(aDatabase, aTimeout), sqsSqlEngine(aSqlEngine) {
  if (sqsSqlEngine) sqsSqlEngine->sqeLink(*this);
}

TnxSqlStatement::~TnxSqlStatement() {
  if (sqsSqlEngine) sqsSqlEngine->sqeUnlink(*this);
  if (!KeepBoundTree()) FreeTree();
  if (sqsDatabaseProxy) {
    bool clean = false;
    try {
      sqsDatabaseProxy->CleanUp();
      clean = true;
    } catch (...) {
      // A failing clean-up must not keep the proxy.
    }
    // Handed on only when nothing about the schema moved since it was
    // acquired and the routine dictionary is not in use.
    auto* database = platform::objectAs<TnxSqlAbstractDatabase>(asDatabase);
    TnxSqlPSMDictionary* dictionary = nullptr;
    bool parkable = clean && sqsSqlEngine && database && !database->Destroying() &&
                    sqsProxyGeneration == nxSchemaGeneration() && sqsDatabaseProxy->ServerDatabase() == database &&
                    !database->MasterDatabase();
    if (parkable) {
      dictionary = sqsDatabaseProxy->CreatedPsmDictionary();
      parkable = !dictionary || dictionary->LockCount() == 0;
    }
    if (parkable)
      sqsSqlEngine->ParkProxy(database, sqsProxyGeneration, sqsDatabaseProxy);
    else if (sqsSqlEngine)
      sqsSqlEngine->ReleaseProxy(sqsDatabaseProxy);
    else
      nxReleaseDatabaseProxy(sqsDatabaseProxy);
  }
}

void TnxSqlStatement::PrepareDestroy() {
  TnxServerStatement::PrepareDestroy();
  if (sqsRootNode) sqsRootNode->PrepareDestroy();
}

void TnxSqlStatement::FreeTree() {
  sqsPlanTree.reset();
  sqsBoundSelect = nullptr;
  sqsBoundMarkers.clear();
  if (std::exchange(sqsReusable, false) && KeepTree()) return;
  sqsRootNode.reset();
  sqsTokens.reset();
  sqsStoredProc.reset();
  sqsStoredProcParms = nullptr;
}

namespace {

// The token pages of aTokens records, as far as their records reach (a
// page is written from its start, in the system's 4 KB pages).
std::int64_t sqeTokenPageBytes(std::int32_t aTokens) {
  constexpr std::int64_t kSystemPage = 4096;
  const std::int64_t fullPages = std::max<std::int64_t>(0, std::int64_t{aTokens} - 1) / kTokenPageCapacity;
  const std::int64_t lastRecords = std::int64_t{aTokens} - fullPages * kTokenPageCapacity;
  const std::int64_t lastBytes =
      (std::int64_t(kTokenPageHeaderSize) + lastRecords * std::int64_t(sizeof(TTokenRecord)) + kSystemPage - 1) /
      kSystemPage * kSystemPage;
  return fullPages * std::int64_t(kTokenPageSize) + lastBytes;
}

// What a kept tree takes: its nodes by their classes' sizes (counted as
// they are made and freed, whether or not a walk reaches them) and what each
// holds besides (the allocator's rounding, small names and lists), what every
// SELECT, UPDATE and DELETE holds besides its nodes' classes (lists and state
// it keeps past Unbind), the kept record (token list, texts' headers), the
// token pages, and the text twice (the source and the tokens' copy).
// The node and row-builder figures are measured as the bytes the engine's
// allocator and the system heap give back when kept trees of many shapes go.
std::int64_t sqeKeptTreeBytes(std::int64_t aNodeBytes, std::int64_t aNodes, std::int64_t aRowBuilders,
                              std::int32_t aTokens, std::size_t aTextLength) {
  constexpr std::int64_t kNodeExtraBytes = 32;
  constexpr std::int64_t kRowBuilderBytes = 2560;
  constexpr std::int64_t kRecordBytes = 1024;
  return aNodeBytes + aNodes * kNodeExtraBytes + aRowBuilders * kRowBuilderBytes + kRecordBytes +
         sqeTokenPageBytes(aTokens) + 4 * std::int64_t(aTextLength);
}

}  // namespace

bool TnxSqlStatement::KeepTree() {
  if (!sqsSqlEngine || !sqsRootNode || !sqsTokens || !sqsWideQuery || sqsStoredProc) return false;
  auto* database = platform::objectAs<TnxSqlAbstractDatabase>(asDatabase);
  if (!database || database->Destroying() || sqsSchemaGeneration != nxSchemaGeneration()) return false;
  TnxSqlKeptTree kept;
  std::int64_t byteLimit = 0;
  try {
    // A view or a table function brings a stored definition into the tree:
    // such a tree is not kept.
    bool stored = false;
    std::int64_t rowBuilders = 0;
    // A query inside a data change keeps its tables past Unbind: such a tree
    // is not kept either.
    TnxSqlRootNode* top = sqsRootNode->GetLastStatement();
    const bool dataChange = !platform::objectAs<TnxSqlTableExp>(top);
    sqsRootNode->Traverse(
        [&](TnxSqlNode* aNode, platform::TObject*) {
          if (platform::objectAs<TnxSqlSELECT>(aNode) || platform::objectAs<TnxSqlSearchedChange>(aNode))
            ++rowBuilders;
          if (auto* ref = platform::objectAs<TnxSqlTableRef>(aNode))
            if (ref->HoldsView() || !ref->FuncNameStr().empty()) stored = true;
          if (dataChange && platform::objectAs<TnxSqlTableExp>(aNode)) stored = true;
        },
        nullptr, true);
    if (stored) return false;
    // The markers point into this statement's parameter list and know the
    // types it was given: the next user brings its own list. (A marker copied
    // by simplification counts again, so not every index need be found.)
    const std::int32_t markers = sqsRootNode->ParmCount;
    bool strayMarker = false;
    sqsRootNode->Traverse(
        [&](TnxSqlNode* aNode, platform::TObject*) {
          auto* parm = platform::objectAs<TnxSqlFacParm>(aNode);
          if (!parm) return;
          parm->ForgetValue();
          if (parm->ParmIndex() < 0 || parm->ParmIndex() >= markers) strayMarker = true;
        },
        nullptr, true);
    if (strayMarker) return false;
    kept.Locale = ClientLocale();
    // Unbound while this statement's proxy still lives: the kept tree holds
    // no table, cursor or result of it.
    sqsRootNode->Unbind();
    sqsRootNode->KeepLastRuns(nullptr);
    sqsRootNode->SetDatabase(nullptr);
    sqsRootNode->SetOwnerStatement(nullptr, nullptr);
    sqsRootNode->ParmList = nullptr;
    kept.Database = database;
    kept.DatabaseMonitor = database->GetLifetimeMonitor();
    kept.Bytes = sqeKeptTreeBytes(sqsRootNode->TreeNodeBytes(), sqsRootNode->TreeNodeCount(), rowBuilders,
                                  sqsTokens->TokenCount(), sqsSource.size());
    kept.TokenPageBytes = sqeTokenPageBytes(sqsTokens->TokenCount());
    TnxBaseServerEngine* server = database->GetServerEngine();
    byteLimit = TnxSqlEngine::KeptTreeByteLimit(server ? server->GetMemoryBudget() : 0);
  } catch (...) {
    return false;
  }
  kept.Text = sqsSource;
  kept.SchemaGeneration = sqsSchemaGeneration;
  kept.Uses = sqsTreeUses;
  kept.WideQuery = std::move(sqsWideQuery);
  kept.Tokens = std::move(sqsTokens);
  kept.Root = std::move(sqsRootNode);
  sqsSqlEngine->KeepTree(std::move(kept), byteLimit);
  return true;
}

bool TnxSqlStatement::KeepBoundTree() {
  // Kept bound: a single query block sent directly, run without a failure
  // and for a result that is not live, under the binding it ran with.
  if (!asExecDirect || !sqsReusable || !sqsPlain || !sqsSchemaNeutral || sqsStoredProc || !sqsSqlEngine ||
      !sqsRootNode || !sqsTokens || !sqsWideQuery || !sqsDatabaseProxy)
    return false;
  const std::uint64_t generation = nxSchemaGeneration();
  // The proxy is parked after (see the destructor) only when nothing about
  // the schema moved since it was acquired.
  if (sqsBindGeneration == 0 || sqsBindGeneration != generation || sqsSchemaGeneration != generation ||
      sqsProxyGeneration != generation)
    return false;
  auto* database = platform::objectAs<TnxSqlAbstractDatabase>(asDatabase);
  if (!database || database->Destroying() || database->MasterDatabase() ||
      sqsDatabaseProxy->ServerDatabase() != database)
    return false;
  TnxSqlKeptTree kept;
  std::int64_t byteLimit = 0;
  try {
    // The walk runs once per binding while the tree's nodes stay as they were.
    if (!sqsBoundSelect || sqsBoundNodes != sqsRootNode->TreeNodeCount() ||
        sqsBoundNodeBytes != sqsRootNode->TreeNodeBytes()) {
      sqsBoundSelect = nullptr;
      sqsBoundMarkers.clear();
      const auto statements = sqsRootNode->StatementList();
      if (statements.size() != 1 || !platform::objectAs<TnxSqlTableExp>(statements[0])) return false;
      // One query block: a block within it (a sub-query, a derived table, a
      // set's term) holds tables of its runs between them.
      std::int32_t selects = 0, tables = 0;
      TnxSqlSELECT* select = nullptr;
      std::vector<TnxSqlFacParm*> markers;
      bool stored = false;
      bool strayMarker = false;
      const std::int32_t parms = sqsRootNode->ParmCount;
      sqsRootNode->Traverse(
          [&](TnxSqlNode* aNode, platform::TObject*) {
            if (auto* block = platform::objectAs<TnxSqlSELECT>(aNode)) {
              select = block;
              ++selects;
            }
            if (auto* ref = platform::objectAs<TnxSqlTableRef>(aNode)) {
              ++tables;
              if (ref->HoldsView() || !ref->FuncNameStr().empty()) stored = true;
            }
            if (auto* parm = platform::objectAs<TnxSqlFacParm>(aNode)) {
              markers.push_back(parm);
              if (parm->ParmIndex() < 0 || parm->ParmIndex() >= parms) strayMarker = true;
            }
          },
          nullptr, true);
      // One base table: a join holds the rows it made between runs.
      if (selects != 1 || tables != 1 || stored || strayMarker) return false;
      sqsBoundSelect = select;
      sqsBoundMarkers = std::move(markers);
      sqsBoundNodes = sqsRootNode->TreeNodeCount();
      sqsBoundNodeBytes = sqsRootNode->TreeNodeBytes();
    }
    TnxSqlPSMDictionary* dictionary = sqsDatabaseProxy->CreatedPsmDictionary();
    if (dictionary && dictionary->LockCount() != 0) return false;
    kept.Locale = ClientLocale();
    sqsDatabaseProxy->CleanUp();
    // The markers read the next sender's values, set in a list of its own.
    for (TnxSqlFacParm* parm : sqsBoundMarkers) parm->ForgetValue();
    // Its spare result goes to the proxy, for the next result of its shape
    // (this text's or another's).
    sqsBoundSelect->PassSpareTable(true);
    sqsRootNode->KeepLastRuns(nullptr);
    sqsRootNode->SetOwnerStatement(nullptr, sqsDatabaseProxy);
    sqsRootNode->ParmList = nullptr;
    kept.Database = database;
    kept.DatabaseMonitor = database->GetLifetimeMonitor();
    // Bound, it holds besides its base table's cursor, the row builder's
    // plan and what each node's binding keeps (measured as for the rest).
    constexpr std::int64_t kBoundBytes = 6000, kBoundNodeBytes = 32;
    kept.Bytes = sqeKeptTreeBytes(sqsRootNode->TreeNodeBytes(), sqsRootNode->TreeNodeCount(), 1,
                                  sqsTokens->TokenCount(), sqsSource.size()) +
                 kBoundBytes + kBoundNodeBytes * sqsRootNode->TreeNodeCount();
    kept.TokenPageBytes = sqeTokenPageBytes(sqsTokens->TokenCount());
    TnxBaseServerEngine* server = database->GetServerEngine();
    byteLimit = TnxSqlEngine::KeptTreeByteLimit(server ? server->GetMemoryBudget() : 0);
    kept.BindParms = sqsBindParms;
  } catch (...) {
    return false;
  }
  sqsReusable = false;
  kept.Text = sqsSource;
  kept.SchemaGeneration = sqsSchemaGeneration;
  kept.Uses = sqsTreeUses;
  kept.BindGeneration = sqsBindGeneration;
  kept.BindParmsTaken = sqsBindParmsTaken;
  kept.WideQuery = std::move(sqsWideQuery);
  kept.Tokens = std::move(sqsTokens);
  kept.Proxy = sqsDatabaseProxy;
  kept.BoundSelect = std::exchange(sqsBoundSelect, nullptr);
  kept.BoundMarkers = std::move(sqsBoundMarkers);
  kept.BoundNodes = sqsBoundNodes;
  kept.BoundNodeBytes = sqsBoundNodeBytes;
  kept.Root = std::move(sqsRootNode);
  sqsPlanTree.reset();
  sqsSqlEngine->KeepTree(std::move(kept), byteLimit);
  return true;
}

void TnxSqlStatement::PrepareStoredProc(const nxString& aName) {
  FreeTree();
  sqsPlain = false;
  sqsSchemaNeutral = false;
  TnxSqlPSMDictionary* dictionary = sqsDatabaseProxy ? sqsDatabaseProxy->PsmDictionary() : nullptr;
  TnxStoredProcsResolver* resolver = dictionary ? dictionary->StoredProcsResolver() : nullptr;
  if (!resolver) throw EnxInternalSQLException(u"No stored procedure resolver for this database");
  TnxSqlCREATE* node = resolver->LoadProcedure(sqsDatabaseProxy, aName, false, nullptr);
  auto* proc = platform::objectAs<TnxSqlCREATEPROC>(node);
  if (!proc) {
    platform::TObject::free(node);
    throw EnxInternalSQLException(u"Invalid class typecast");
  }
  sqsStoredProc.reset(proc);
  nxNewTypedVariantList(proc->ProcParmCount(), sqsStoredProcParms);
  for (std::int32_t i = 0; i < proc->ProcParmCount(); ++i)
    sqsStoredProcParms->SetValue(i, platform::Variant::null(), nullptr);
}

void TnxSqlStatement::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer, bool aIncludeChildren) {
  TnxServerStatement::AddDebugInfo(aContainer, aIncludeChildren);
  if (!aContainer) return;
  aContainer->AddString(u"Source", sqsSource);
  if (!sqsRootNode || sqsRootNode->ParmCount <= 0) return;
  TnxIntfPtr<InxExceptionDataContainer> params = aContainer->AddContainer(u"Params");
  for (std::int32_t i = 0; params && i < sqsRootNode->ParmCount; ++i) {
    platform::Variant value;
    try {
      value = sqsRootNode->GetParameter(i, nxptInput);
    } catch (...) {
      value = platform::Variant::null();
    }
    const nxString name = u"Param[" + platform::fromUtf8(std::to_string(i)) + u"]";
    if (value.isNullOrEmpty())
      params->AddString(name, nxString());
    else
      params->AddVariant(name, value);
  }
}

void TnxSqlStatement::AcquireProxy() {
  if (sqsDatabaseProxy) return;
  auto* database = platform::objectAs<TnxSqlAbstractDatabase>(asDatabase);
  if (!database || !sqsSqlEngine)
    throw EnxInternalSQLException(u"Assertion failed: no database for the statement (nxsqlEngine)");
  sqsProxyGeneration = nxSchemaGeneration();
  // A fresh proxy inside a snapshot reads its routine dictionary only: a
  // parked one must have been made the same way.
  bool snapshot = false;
  if (TnxAbstractTransContext* context = database->TransContext()) snapshot = context->atcSnapshotRunning();
  sqsDatabaseProxy = sqsSqlEngine->TakeParkedProxy(database, sqsSqlEngine->LCID(), sqsSqlEngine->DictionaryMode(),
                                                   snapshot, sqsProxyGeneration);
  if (sqsDatabaseProxy) {
    // What one statement leaves in its proxy is not the next one's.
    sqsDatabaseProxy->SetLastAutoInc(0);
    sqsDatabaseProxy->SetDefaultDatabaseStr(nxString());
    sqsDatabaseProxy->SetExplicitTransInProgress(false);
    return;
  }
  sqsDatabaseProxy = nxAcquireDatabaseProxy(database, sqsSqlEngine->LCID(), sqsSqlEngine->DictionaryMode(),
                                            sqsSqlEngine->SharedHooks());
}

TnxLocaleDescriptor* TnxSqlStatement::ClientLocale() {
  TnxAbstractSession* session = asDatabase ? asDatabase->Session() : nullptr;
  if (!session) throw EnxInternalSQLException(u"Assertion failed: no session for the statement (nxsqlEngine)");
  return session->GetClientDefaultLocale();
}

// ---------------------------------------------------------------- prepare

void TnxSqlStatement::PrepareSqlText(const nxString& aText) {
  FreeTree();
  sqsPlain = false;
  sqsSchemaNeutral = false;
  // Read before compiling: a schema change while compiling makes the tree
  // stale at once.
  sqsSchemaGeneration = nxSchemaGeneration();
  sqsTreeUses = 0;
  sqsKeptBinding = false;
  TnxSqlKeptTree kept;
  if (sqsSqlEngine && sqsSqlEngine->TakeKeptTree(platform::objectAs<TnxSqlAbstractDatabase>(asDatabase),
                                                 ClientLocale(), aText, kept, sqsDatabaseProxy)) {
    if (kept.Proxy) {
      // Bound to this statement's proxy: the binding record comes with it.
      sqsBindGeneration = kept.BindGeneration;
      sqsBindParmsTaken = kept.BindParmsTaken;
      sqsBindParms = std::move(kept.BindParms);
      sqsReusable = true;
      sqsKeptBinding = true;
      sqsBoundSelect = kept.BoundSelect;
      sqsBoundMarkers = std::move(kept.BoundMarkers);
      sqsBoundNodes = kept.BoundNodes;
      sqsBoundNodeBytes = kept.BoundNodeBytes;
      // Its last result's table, unless another result would take it first.
      if (sqsBoundSelect) sqsBoundSelect->ReclaimSpareTable(sqsDatabaseProxy);
    }
    sqsSchemaGeneration = kept.SchemaGeneration;
    sqsTreeUses = kept.Uses == INT32_MAX ? kept.Uses : kept.Uses + 1;
    sqsWideQuery = std::move(kept.WideQuery);
    sqsTokens = std::move(kept.Tokens);
    sqsRootNode = std::move(kept.Root);
    sqsSource = aText;
    sqsRootNode->SetOwnerStatement(this, sqsDatabaseProxy);
    sqsPlain = true;
    sqsSchemaNeutral = true;
    return;
  }
  sqsWideQuery = std::make_unique<std::u16string>(aText);
  // The tree keeps token records: the list lives as long as the tree.
  sqsRootNode = nxSqlCompileWrapped(*sqsWideQuery, sqsTokens);
  sqsSource = aText;
  sqsRootNode->SetOwnerStatement(this, sqsDatabaseProxy);
  // Two different definitions of one local are refused here.
  nxsqlPSMCollectLocals(sqsRootNode.get());
  TnxOwned<TnxSqlContext> context(
      platform::create<TnxSqlContext>(sqsDatabaseProxy, platform::now(), ClientLocale()));
  while (sqsRootNode->Simplify(context.get())) {
  }
  sqsPlain = sqePlainTree(*sqsRootNode) && aText.find(u'#') == nxString::npos;
  sqsSchemaNeutral = sqeSchemaNeutralTree(*sqsRootNode);
}

TnxResult TnxSqlStatement::ssPrepare(TnxStatementType aStatementType, const nxString& aQueryText, TStream* aStream) {
  TsqsHookQuery hook(aQueryText);
  {
    const platform::FormatArg args[] = {platform::FormatArg(std::int32_t(aStatementType)),
                                        platform::FormatArg(aQueryText),
                                        platform::FormatArg(static_cast<const void*>(aStream))};
    if (const TnxResult r = NotifyExtenders(eaStatementPrepare, true, args)) return r;
  }
  TnxResult result = 0;
  try {
    TsqsTimeoutNesting nesting;
    AcquireProxy();
    try {
      if (aStatementType == stQuery) {
        PrepareSqlText(aQueryText);
      } else if (aStatementType == stStoredProcedure) {
        PrepareStoredProc(aQueryText);
      }
      if (!sqsRootNode && sqsStoredProc) sqsStoredProc->SetDatabaseProxy(sqsDatabaseProxy);
      // A tree kept bound to this proxy comes bound: the run's check of the
      // binding decides whether it is made again.
      if (sqsRootNode && !sqsKeptBinding) BindTree();
    } catch (...) {
      nxSqlRaiseAsEngineError(nxString());
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
    if (result == 0) result = nxErrNotApplicable;
    TnxResult code = 0;
    nxString message;
    EnxBaseException::GetLastConvertedException(code, message);
    if (!aStream) throw;
    if (!message.empty()) sqeWriteAnsi(*aStream, message);
    return result;
  }
  const platform::FormatArg args[] = {platform::FormatArg(std::int32_t(aStatementType)),
                                      platform::FormatArg(aQueryText),
                                      platform::FormatArg(static_cast<const void*>(aStream))};
  NotifyExtenders(eaStatementPrepare, false, args);
  return result;
}

// ---------------------------------------------------------------- binding

void TnxSqlStatement::BindTree() {
  sqsPlanTree.reset();
  sqsKeptBinding = false;
  sqsBoundSelect = nullptr;
  sqsBoundMarkers.clear();
  sqsBindGeneration = 0;
  sqsBindParmsTaken = false;
  sqsBindParms.clear();
  ++sqsBindings;
  auto* database = platform::objectAs<TnxSqlAbstractDatabase>(asDatabase);
  for (TnxSqlRootNode* s : sqsRootNode->StatementList()) {
    auto* passwords = platform::objectAs<TnxSqlSetPasswords>(s);
    if (!passwords) break;
    passwords->ExecuteDirect(database);
  }
  sqsRootNode->BindDatabase(sqsDatabaseProxy, ClientLocale());
  sqsRootNode->KeepLastRuns(nullptr);
  sqsReusable = sqsPlain;
  // The generation the tree was compiled in, read before the compile: a
  // change while compiling or binding makes the binding stale at once.
  sqsBindGeneration = sqsSchemaGeneration;
}

std::vector<TnxSqlStatement::TsqsParmShape> TnxSqlStatement::ParmShapes() const {
  std::vector<TsqsParmShape> shapes;
  InxTypedVariantList* list = sqsRootNode ? sqsRootNode->ParmList.get() : nullptr;
  if (!list) return shapes;
  // The values the client set; a marker copied while the tree ran counts
  // again in ParmCount but reads one of them.
  for (std::int32_t i = 0; i < sqsRootNode->ParmCount; ++i) {
    const platform::Variant* value = list->GetValuePtr(i);
    if (!value) continue;
    std::int32_t size = 0;
    if (value->isByteArray())
      size = std::int32_t(value->bytes().size());
    else if (value->isString())
      size = std::int32_t(value->toString().size());
    shapes.push_back({i, list->GetType(i), size});
  }
  return shapes;
}

void TnxSqlStatement::NoteParametersChanged() {
  // Every root registers with its owner root, so the registry reaches
  // each statement and sub-query without a walk over every node.
  std::vector<TnxSqlRootNode*> roots{sqsRootNode.get()};
  while (!roots.empty()) {
    TnxSqlRootNode* root = roots.back();
    roots.pop_back();
    if (root->GetParameters() > 0) root->ParametersChanged();
    if (const std::vector<TnxSqlRootNode*>* nested = root->RootList())
      roots.insert(roots.end(), nested->begin(), nested->end());
  }
}

// One rule for every kept binding, its plans and result tables: a run
// whose inputs are those the binding was made under takes the kept road;
// any other run gets the tree a fresh statement of the same text would.
void TnxSqlStatement::CheckBinding(bool aLive) {
  if (!sqsRootNode) return;
  std::vector<TsqsParmShape> shapes = ParmShapes();
  const bool current = sqsBindGeneration != 0 && sqsBindGeneration == nxSchemaGeneration() &&
                       (!sqsBindParmsTaken || shapes == sqsBindParms) && !(aLive && sqsKeptBinding);
  if (!current) {
    const nxString text = sqsSource;
    TnxIntfPtr<InxTypedVariantList> values = sqsRootNode->ParmList;
    // The old tree goes (not to the engine: it was bound to what changed).
    sqsReusable = false;
    sqsBindGeneration = 0;
    FreeTree();
    PrepareSqlText(text);
    BindTree();
    // The values set before stay, as a client sets them on a fresh statement.
    if (values && sqsRootNode->ParmCount > 0) {
      sqsRootNode->ParmList = values;
      NoteParametersChanged();
    }
  }
  if (!sqsBindParmsTaken) {
    sqsBindParms = std::move(shapes);
    sqsBindParmsTaken = true;
  }
}

const TnxSqlPlanNode* TnxSqlStatement::PlanTree() {
  if (!sqsRootNode) return nullptr;
  AcquireProxy();
  CheckBinding();
  if (sqsPlanTree && sqsPlanGeneration == sqsBindGeneration && sqsPlanParms == ParmShapes())
    return sqsPlanTree.get();
  sqsPlanTree.reset();
  TnxSqlNode* query = nullptr;
  for (TnxSqlRootNode* s : sqsRootNode->StatementList()) {
    auto* explain = platform::objectAs<TnxSqlEXPLAIN>(s);
    query = explain ? explain->Query() : static_cast<TnxSqlNode*>(s);
    break;
  }
  TnxOwned<TnxSqlContext> context(
      platform::create<TnxSqlContext>(sqsDatabaseProxy, platform::now(), ClientLocale()));
  context->DefineLocals(nxsqlPSMCollectLocals(sqsRootNode.get()));
  sqsPlanTree = nxSqlPlan(query, context.get());
  sqsPlanGeneration = sqsBindGeneration;
  sqsPlanParms = ParmShapes();
  return sqsPlanTree.get();
}

// ---------------------------------------------------------------- execute

void TnxSqlStatement::WriteSuccess(TStream& aStream, TnxAbstractCursor* aCursor, bool aLive,
                                   std::int32_t aRowsAffected, std::int32_t aRecordsRead) {
  std::int64_t start;
  if (aCursor) {
    aCursor->IsResultSet = true;
    auto* sqlCursor = platform::objectAs<TnxSqlAbstractCursor>(aCursor);
    if (sqlCursor) sqlCursor->sbcSetToBegin();
    sqeWriteInt32(aStream, std::int32_t(aCursor->RemoteID()));
    const std::int32_t version = asDatabase->Session()->GetClientVersion();
    aCursor->Get_Dictionary()->WriteToStream(aStream, version);
    start = aStream.Position();
    if (!aLive && sqlCursor) sqlCursor->sbcMarkReadonly();
    const std::uint8_t live = aLive ? 1 : 0;
    aStream.WriteBuffer(&live, 1);
    if (version >= 20000) {
      std::int32_t indexID = -1;
      if (!sqlCursor || sqlCursor->sbcGetIndexID(indexID) != 0) indexID = -1;
      sqeWriteInt32(aStream, indexID);
    }
  } else {
    sqeWriteInt32(aStream, 0);
    start = aStream.Position();
    sqeWriteInt32(aStream, aRowsAffected);
  }
  sqeWriteInt32(aStream, aRecordsRead);
  TnxSqlLogList* log = sqsRootNode ? sqsRootNode->LogList() : nullptr;
  const std::int32_t lines = log ? log->count() : 0;
  sqeWriteInt32(aStream, lines);
  for (std::int32_t i = 0; i < lines; ++i) sqeWriteAnsi(aStream, log->strings(i));
  if (log) log->clear();
  aStream.SetPosition(start);
}

TnxResult TnxSqlStatement::ssExec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) {
  NoProcessingCount = 0;
  TsqsHookQuery hook(sqsSource);
  std::vector<std::uint8_t> logRow;
  bool logStarted = false;
  TnxSqlEngine* engine = sqsSqlEngine;
  if (engine && engine->StmtLogging()) logRow = engine->StmtLogStart(*this, logStarted);
  const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(&aCursor)),
                                      platform::FormatArg(std::int32_t(aOpenMode)),
                                      platform::FormatArg(static_cast<const void*>(aStream))};
  if (const TnxResult r = NotifyExtenders(eaStatementExec, true, args)) return r;

  TnxResult result = 0;
  nxString failure;
  try {
    TsqsTimeoutNesting nesting;
    nxString option;
    if (OptionGetEffective(u"PRIORITY_REDUCTION_TIMEOUT", option) != 0) option = u"0";
    TsqsPriorityReduction reduction(std::uint32_t(optionMilliseconds(option)));
    if (!sqsRootNode && !sqsStoredProc) {
      result = nxErrNotApplicable;
    } else {
      // A live result stays tied to the tables of its tree.
      if (aOpenMode == omReadWrite) sqsReusable = false;
      aCursor = nullptr;
      AcquireProxy();
      sqsDatabaseProxy->ForgetLevelFailure();
      CheckBinding(aOpenMode == omReadWrite);
      TnxOwned<TnxSqlContext> context(
          platform::create<TnxSqlContext>(sqsDatabaseProxy, platform::now(), ClientLocale()));
      context->ExecDirect = asExecDirect;
      context->ResultReadOnly = aStream != nullptr;
      // Locals are fixed per execution: every DECLARE of the tree, set to its
      // default. A plain statement declares none.
      if (sqsRootNode && !sqsPlain) context->DefineLocals(nxsqlPSMCollectLocals(sqsRootNode.get()));
      bool live = aOpenMode == omReadWrite;
      std::int32_t rowsAffected = 0;
      std::int32_t recordsRead = 0;
      // What the statement changes itself leaves its own binding as it is
      // (a script that makes a table is not bound again for that); declared
      // first, so that it sees the generation after the note below.
      struct TsqsOwnChanges {
        TnxSqlStatement& Statement;
        std::uint64_t Before;
        ~TsqsOwnChanges() {
          if (Before != 0 && Statement.sqsBindGeneration == Before) Statement.sqsBindGeneration = nxSchemaGeneration();
        }
      } ownChanges{*this, sqsSchemaNeutral ? 0 : sqsBindGeneration};
      // Anything but a plain statement may change what texts mean (DDL,
      // routines, views, triggers, passwords): kept trees are dropped after it.
      struct TsqsSchemaNote {
        bool Note;
        ~TsqsSchemaNote() {
          if (Note) nxSchemaChanged();
        }
      } schemaNote{!sqsSchemaNeutral || !sqsRootNode};
      // What the execution's query runs left stays with the tree, failed
      // or not, until the next execution (the tree may be made anew on the
      // way: the root is read at the end).
      struct TsqsKeepRuns {
        TnxSqlStatement& Statement;
        TnxSqlContext& Context;
        ~TsqsKeepRuns() {
          if (Statement.sqsRootNode) Statement.sqsRootNode->KeepLastRuns(Context.Runs());
        }
      } keepRuns{*this, *context};
      try {
        try {
          if (sqsRootNode) {
            result = sqsRootNode->Execute(context.get(), live, aCursor, rowsAffected, recordsRead);
          } else {
            sqsStoredProc->Unbind();
            result = sqsStoredProc->ExecuteBody(context.get(), sqsStoredProcParms.get(), live, aCursor,
                                                recordsRead, rowsAffected);
          }
        } catch (...) {
          // A value that does not convert or fit is the statement's failure,
          // not an unexpected one of the runtime.
          nxSqlRaiseAsEngineError(nxString());
        }
      } catch (...) {
        const TnxResult code = nxConvertException(std::current_exception(), nullptr, nullptr, 0);
        if (engine) {
          const nxString text = sqsRootNode ? u"Query that failed:\r\n" + sqsSource
                                            : u"Store procedure that failed:\r\n" + sqsStoredProc->ProcNameStr();
          engine->lcLogs(std::span<const nxString>(&text, 1), TnxWord32(code), lpError, u"default", 0, 0x0FFFFFFF);
        }
        throw;
      }
      if (aOpenMode == omNone && aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
      if (result == 0 && aStream) WriteSuccess(*aStream, aCursor, live, rowsAffected, recordsRead);
    }
  } catch (...) {
    sqsReusable = false;
    result = asoConvertException(std::current_exception());
    TnxResult code = 0;
    EnxBaseException::GetLastConvertedException(code, failure);
    if (failure.empty()) {
      try {
        throw;
      } catch (const EnxBaseException& e) {
        failure = e.Message();
      } catch (const std::exception& e) {
        failure = platform::fromUtf8(e.what());
      } catch (...) {
      }
    }
    if (TnxSqlLogList* log = sqsRootNode ? sqsRootNode->LogList() : nullptr) {
      failure += nxEncodeCustomInfo(u"SqlLog", log->commaText());
      log->clear();
    }
    if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
    if (!aStream) throw;
    aStream->SetPosition(0);
    aStream->SetSize(0);
    sqeWriteAnsi(*aStream, failure);
    if (result == 0) result = nxErrNotApplicable;
  }
  if (result == 0) NotifyExtenders(eaStatementExec, false, args);
  if (logStarted && engine) engine->StmtLogFinish(logRow, failure, result);
  return result;
}

// ---------------------------------------------------------------- parameters

TnxResult TnxSqlStatement::ssSetParams(TnxSqlParamList& aParams, TStream* aStream) {
  const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(&aParams)),
                                      platform::FormatArg(static_cast<const void*>(aStream))};
  if (const TnxResult r = NotifyExtenders(eaStatementSetParams, true, args)) return r;
  try {
    for (std::size_t i = 0; i < aParams.size(); ++i) {
      TnxSqlParamDesc& p = aParams[i];
      platform::Variant value = platform::Variant::null();
      if ((p.piParamType == nxptUnknown || p.piParamType == nxptInput || p.piParamType == nxptInputOutput) &&
          !p.piData.empty())
        nxFieldBufferToVariant(p.piDataType, 65001, 0, 0, p.piData.data(), p.piData.size(), value);
      if (sqsStoredProc) {
        if (std::int32_t(i) < sqsStoredProc->ProcParmCount())
          sqsStoredProcParms->SetValue(std::int32_t(i), value, nullptr, p.piDataType, 0);
        continue;
      }
      if (!sqsRootNode) continue;
      if (p.piParamName.empty()) {
        p.piParamName = platform::fromUtf8(std::to_string(i + 1));
        p.piParamName.insert(p.piParamName.begin(), u':');
      }
      sqsRootNode->SetParameter(std::int32_t(i), value, p.piParamType, nullptr, p.piDataType);
    }
    // A parameter of another type or size than at the binding is seen by
    // the next run's check of its binding.
    if (sqsRootNode) NoteParametersChanged();
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  NotifyExtenders(eaStatementSetParams, false, args);
  return 0;
}

TnxResult TnxSqlStatement::ssGetParams(TnxSqlParamList& aParams, TStream* aStream) {
  const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(&aParams)),
                                      platform::FormatArg(static_cast<const void*>(aStream))};
  if (const TnxResult r = NotifyExtenders(eaStatementGetParams, true, args)) return r;
  try {
    for (std::size_t i = 0; i < aParams.size(); ++i) {
      TnxSqlParamDesc& p = aParams[i];
      if (!returnsValue(p.piParamType)) continue;
      platform::Variant value;
      if (sqsStoredProc) {
        if (std::int32_t(i) >= sqsStoredProc->ProcParmCount()) continue;
        sqsStoredProcParms->GetValue(std::int32_t(i), value);
      } else if (sqsRootNode) {
        value = sqsRootNode->GetParameter(std::int32_t(i), p.piParamType);
      } else {
        continue;
      }
      const platform::FormatSettings& settings =
          sqsDatabaseProxy ? sqsDatabaseProxy->FormatSettings() : platform::defaultFormatSettings();
      nxVariantToBytesEx(settings, p.piDataType, 65001, 0, 0, value, p.piData);
    }
    if (aStream) {
      TnxWriter writer(*aStream);
      writer.WriteInteger(std::int32_t(aParams.size()));
      for (const TnxSqlParamDesc& p : aParams) {
        writer.WriteInteger(std::int32_t(p.piDataType));
        if (!returnsValue(p.piParamType)) {
          writer.WriteInteger(std::int32_t(0));
          continue;
        }
        writer.WriteInteger(std::int32_t(p.piData.size()));
        if (!p.piData.empty()) {
          writer.WriteListBegin();
          writer.Write(p.piData.data(), std::int32_t(p.piData.size()));
          writer.WriteListEnd();
        }
      }
    }
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
  NotifyExtenders(eaStatementGetParams, false, args);
  return 0;
}
