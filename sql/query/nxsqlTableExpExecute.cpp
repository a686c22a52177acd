// Execution of a query block: the SELECT's statement execution and its
// BuildResult, and the executor's shared steps and plain family: the result
// table, the row builder that fills it inside one transaction in batch-post
// mode, the static-WHERE shortcut, SYSTEM_ROW# numbering and SELECT ...
// INTO; a live cursor on the base table instead of the copy when the caller
// asks and the query allows.
#include <span>
#include <utility>

#include "nxsdServerBaseCursor.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpExecute.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpPlan.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpRuns.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

namespace {

// A result type widened by "$SQL$RESULTSET_ALWAYS_WIDE".
TnxFieldType exWide(TnxFieldType aType) {
  switch (aType) {
    case nxtChar: return nxtWideChar;
    case nxtBlobMemo: return nxtBlobWideMemo;
    case nxtShortString:
    case nxtNullString: return nxtWideString;
    default: return aType;
  }
}

bool exAlwaysWide(TnxSqlDatabaseProxy* aDatabase) {
  if (!aDatabase || !aDatabase->ServerDatabase()) return false;
  nxString value;
  if (aDatabase->ServerDatabase()->OptionGetEffective(u"$SQL$RESULTSET_ALWAYS_WIDE", value) != 0) return false;
  return sameText(value, u"true");
}

// The one function factor over SYSTEM_ROW# of an expression, directly or as
// the first operand of the one comparison of a condition factor.
bool exIsSystemRow(TnxSqlSimpleExpression* aExp) {
  if (!aExp || aExp->TermCount() != 1 || aExp->Term(0)->FactorCount() != 1) return false;
  TnxSqlFac* fac = aExp->Term(0)->Factor(0);
  if (auto* f = platform::objectAs<TnxSqlFacFunc>(fac)) return platform::objectAs<TnxSqlsfSystemRow>(f->ScalarFunc());
  auto* c = platform::objectAs<TnxSqlFacCond>(fac);
  TnxSqlCondExp* cond = c ? c->CondExp() : nullptr;
  if (!cond || cond->CondTermCount() != 1 || cond->GetCondTerm(0)->CondFactorCount() != 1) return false;
  auto* simple = platform::objectAs<TnxSqlCPSimple>(cond->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  TnxSqlSimpleExpression* first = simple ? simple->SimpleExp1() : nullptr;
  if (!first || first->TermCount() != 1 || first->Term(0)->FactorCount() != 1) return false;
  auto* f = platform::objectAs<TnxSqlFacFunc>(first->Term(0)->Factor(0));
  return f && platform::objectAs<TnxSqlsfSystemRow>(f->ScalarFunc());
}

// Whether a previous result table can take this build's rows: a temporary
// table with one field per column, each of the column's type, size and
// decimals (a parameter's text may be longer in this run).
bool exSameShape(TnxSqlTableProxy* aTable, TnxColumnList* aColumns, TnxSqlContext* Context) {
  if (!aTable->IsTemp() || aTable->FieldCount() != aColumns->Count()) return false;
  for (std::int32_t i = 0; i < aColumns->Count(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(aColumns->Column(i)->Info());
    if (!e) return false;
    TnxSqlFieldProxy* f = aTable->FieldNC(i);
    TnxFieldType type{};
    std::int32_t size = 0;
    e->ResultColumnType(Context, type, size);
    if (f->GetType() != type || f->GetSize() != size || f->GetDecimals() != e->GetDecimals(Context)) return false;
  }
  return true;
}

// Whether two temporary result tables have the same fields, so that the
// field proxies of one can read the other's cursor.
bool exSameLayout(TnxSqlTableProxy* aHeld, TnxSqlTableProxy* aFresh) {
  if (!aHeld->IsTemp() || !aFresh->IsTemp() || aHeld->FieldCount() != aFresh->FieldCount()) return false;
  for (std::int32_t i = 0; i < aHeld->FieldCount(); ++i) {
    TnxSqlFieldProxy* held = aHeld->FieldNC(i);
    TnxSqlFieldProxy* fresh = aFresh->FieldNC(i);
    if (held->GetType() != fresh->GetType() || held->GetSize() != fresh->GetSize() ||
        held->GetDecimals() != fresh->GetDecimals())
      return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the SELECT's entries

bool TnxSqlSELECT::KeepSourcesOpen() {
  // SELECT < primary < term < non-join expression < table expression < block.
  TnxSqlNode* n = Parent();
  const char* chain[] = {"TnxSqlNonJoinTablePrimary", "TnxSqlNonJoinTableTerm", "TnxSqlNonJoinTableExp",
                         "TnxSqlTableExp"};
  TnxSqlNode* tableExp = nullptr;
  for (const char* name : chain) {
    if (!n || n->className() != name) return true;
    tableExp = n;
    n = n->Parent();
  }
  auto* block = platform::objectAs<TnxSqlBlock>(n);
  if (!block) return true;
  bool after = false;
  for (TnxSqlRootNode* s : block->StatementList()) {
    if (after && s->className() == "TnxSqlTableExp") return false;
    if (s == tableExp) after = true;
  }
  return true;
}

TnxSqlTableProxy* TnxSqlSELECT::BuildResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly,
                                            TnxOwned<TnxSqlTableProxy> aReuseTable, std::int32_t& RecordsRead) {
  TnxSqlSelectRun& run = RunState();
  TnxSqlNodeUse use(*this);
  const bool shaped = std::exchange(run.ReuseShaped, false) && aReuseTable;
  // A run again reads TOP's values afresh: a parameter's may have changed.
  if (FBound <= 0)
    Bind(false, Context);
  else
    TopValues(Context);
  // The FROM entries' rows this build makes, its inputs until it ends.
  std::vector<std::unique_ptr<TnxSqlTableInput>> inputs;
  struct CloseInputs {
    std::vector<std::unique_ptr<TnxSqlTableInput>>& list;
    ~CloseInputs() {
      for (std::size_t k = list.size(); k-- > 0;) list[k]->Close();
    }
  } closeInputs{inputs};
  if (aNeedData) {
    MakeSourceRows(Context, inputs);
    // After the derived tables': a binding they asked for loads views anew.
    MakeViewRows(Context);
  }
  TnxSqlSelectExecutor executor(*this, Context, aNeedData, aFirstRowsOnly, std::move(aReuseTable), RecordsRead);
  executor.SetReuseShaped(shaped);
  TnxOwned<TnxSqlTableProxy> result = executor.BuildResult();
  // The caller's live request stands only where the build gave a live result.
  run.LiveRequested = executor.RunAccount().Family == sfLive;
  // The hand-over: the built table is the SELECT's held result from here.
  run.ResultTable = std::move(result);
  // The inputs go before the binding may: they read its FROM entries.
  for (std::size_t k = inputs.size(); k-- > 0;) inputs[k]->Close();
  inputs.clear();
  if (!KeepSourcesOpen()) {
    // The base tables close before the block's next query runs; the result
    // stays, and the next use binds again.
    TnxOwned<TnxSqlTableProxy> keep = std::move(run.ResultTable);
    Unbind();
    run.ResultTable = std::move(keep);
  }
  return run.ResultTable.get();
}

nxString TnxSqlSELECT::PlanText(TnxSqlContext* Context, bool aLive) {
  TnxSqlNodeUse use(*this);
  // Planned as that run asks; the request of the runs stays as it was.
  struct Request {
    bool& live;
    bool before;
    ~Request() { live = before; }
  } request{RunState().LiveRequested, RunState().LiveRequested};
  request.live = aLive;
  if (FBound <= 0) Bind(false, Context);
  std::int32_t read = 0;
  TnxSqlSelectExecutor executor(*this, Context, true, false, nullptr, read);
  return executor.PlanText();
}

const TnxSqlSelectPlan& TnxSqlSELECT::LastPlan() const {
  static const TnxSqlSelectPlan kNone;
  const TnxSqlNode* root = this;
  while (root->Parent()) root = root->Parent();
  const auto* block = platform::objectAs<TnxSqlBlock>(root);
  const TnxSqlRunStore* runs = block ? block->LastRuns().get() : nullptr;
  const TnxSqlSelectPlan* account = runs ? runs->FindAccount(this) : nullptr;
  return account ? *account : kNone;
}

nxString TnxSqlSELECT::AccountText() const {
  const TnxSqlSelectPlan& plan = LastPlan();
  const bool rows = FRowBuilder && FRowBuilder->Plan().Strategy != jsNone && plan.Family != sfNone &&
                    plan.Family != sfLive && !plan.StaticFalse && plan.Distinct != sdIndexWalk && !plan.FromRecordCount &&
                    plan.MinMaxIndex.empty();
  if (!rows) return nxSqlPlanText(plan, nullptr, nullptr);
  return nxSqlPlanText(plan, &FRowBuilder->Plan(), FRowBuilder->Sources());
}

TnxFieldType TnxSqlSELECT::GetType(TnxSqlContext* Context) {
  if (FBound <= 0) Bind(false, Context);
  if (!FSelectionList || FSelectionList->Count() == 0) StatementError(u"Query has no result columns.");
  return FSelectionList->GetItem(0)->GetType(Context);
}

TnxResult TnxSqlSELECT::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                std::int32_t& RecordsRead, std::int32_t&) {
  TnxSqlNodeUse use(*this);
  RunState().LiveRequested = aLiveResult;
  CheckRebind(Context);
  // A run again over sources still bound: their rows are this run's.
  if (FBound > 0) RefreshSources(Context);
  BuildResult(Context, true, false, TakeSpareTable(Context), RecordsRead);
  // The caller takes the cursor; the proxy goes with this scope.
  TnxOwned<TnxSqlTableProxy> proxy = std::move(RunState().ResultTable);
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
  aLiveResult = LiveRequested();
  if (KeepSpareTable(Context, proxy, aCursor)) return 0;
  aCursor = proxy->MappingCursor() ? proxy->MappingCursor() : proxy->Cursor();
  proxy->SetLeaveCursorOpen(true);
  if (!TargetTablestr().empty()) proxy->CloneTable(TargetDatabasestr(), TargetTablestr(), true, nullptr, true);
  return 0;
}

TnxOwned<TnxSqlTableProxy> TnxSqlSELECT::TakeSpareTable(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  TnxOwned<TnxSqlTableProxy> spare = std::move(run.SpareTable);
  const TnxIntfPtr<InxLifetimeMonitorRef> watch = std::move(run.SpareWatch);
  const bool mapped = std::exchange(run.SpareMapped, false);
  run.SpareReadOnly = false;
  run.ReuseMapped = false;
  run.ReuseShaped = false;
  const std::int64_t shapedUnder = std::exchange(run.SpareShapedBindings, -1);
  run.CheckedTable = nullptr;
  // While the caller still reads the last run's rows, they stay as they are.
  if (!spare || !watch || watch->IsAlive() || !spare->AloneOnTable()) return nullptr;
  // The fields of a new table would be these: the same types, sizes and
  // decimals in the same places.
  TnxColumnList* columns = Columns();
  if (spare->FieldCount() != columns->Count()) return nullptr;
  const bool wide = exAlwaysWide(FDatabase);
  // Checked under this binding and rule already: its columns are the same.
  const bool shaped = FBound > 0 && shapedUnder == FBindings && run.SpareShapedWide == wide;
  for (std::int32_t i = 0; !shaped && i < columns->Count(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
    if (!e) return nullptr;
    TnxSqlFieldProxy* f = spare->FieldNC(i);
    TnxFieldType type{};
    std::int32_t size = 0;
    e->ResultColumnType(Context, type, size);
    if (wide) type = exWide(type);
    if (f->GetType() != type || f->GetSize() != size || f->GetDecimals() != e->GetDecimals(Context)) return nullptr;
  }
  run.ReuseMapped = mapped;
  // Bound already, the build binds no more: its own check would ask the
  // same of the same columns (it compares unwidened types).
  run.ReuseShaped = FBound > 0 && !wide;
  run.CheckedTable = spare.get();
  run.CheckedBindings = FBound > 0 ? FBindings : -1;
  run.CheckedWide = wide;
  return spare;
}

bool TnxSqlSELECT::KeepSpareTable(TnxSqlContext* Context, TnxOwned<TnxSqlTableProxy>& aResult,
                                  TnxAbstractCursor*& aCursor) {
  TnxSqlSelectRun& run = RunState();
  // A live result, an INTO copy and the families whose rows a filled-again
  // table could give in another order go to the caller as they are. A
  // statement run once (execute-direct) keeps its table too: its database
  // proxy keeps it for the next result of its shape once unbound.
  if (!aResult || aResult->MappingCursor() || !aResult->IsTemp() || !TargetTablestr().empty() || FDistinct ||
      InKeyValues())
    return false;
  // The family this execution's build ran.
  const TnxSqlSelectPlan* ran = Context ? nxSqlRunsOf(*Context).FindAccount(this) : nullptr;
  if (!ran || ran->Family != sfPlain) return false;
  TnxSqlAbstractCursor* own = aResult->Cursor();
  TnxAbstractCursor* handed = nullptr;
  if (!own || own->sbcDuplicate(own->sacGetOpenMode(), handed, true) != 0 || !handed) return false;
  aCursor = handed;
  run.SpareWatch = handed->GetLifetimeMonitor();
  run.SpareReadOnly = Context->ResultReadOnly;
  run.SpareMapped =
      run.MappedTable == aResult.get() && FRowBuilder && FRowBuilder->ColumnListGeneration() == run.MappedGeneration;
  const bool checked = run.CheckedTable == aResult.get() && run.CheckedBindings == FBindings && FBound > 0;
  run.SpareShapedBindings = checked ? FBindings : -1;
  run.SpareShapedWide = run.CheckedWide;
  run.CheckedTable = nullptr;
  run.SpareTable = std::move(aResult);
  return true;
}

// ---------------------------------------------------------------- the executor's shared steps

TnxSqlSelectExecutor::TnxSqlSelectExecutor(TnxSqlSELECT& aSelect, TnxSqlContext* aContext, bool aNeedData,
                                           bool aFirstRowsOnly, TnxOwned<TnxSqlTableProxy> aReuseTable,
                                           std::int32_t& aRecordsRead)
    : S(aSelect),
      Context(aContext),
      NeedData(aNeedData),
      FirstRowsOnly(aFirstRowsOnly),
      Reuse(std::move(aReuseTable)),
      RecordsRead(aRecordsRead),
      Block(aSelect.ParentBlock()),
      Run(aSelect.RunState()),
      Account(aContext ? nxSqlRunsOf(*aContext).Account(&aSelect) : OwnAccount) {}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::BuildResult() {
  Account = TnxSqlSelectPlan();
  TOwnedTable result;
  if (S.CondExpHaving() || S.HaveAggregates() || S.GroupColumnList()) {
    const bool grouped = S.GroupColumnList() && S.GroupColumnList()->Count() > 0;
    result = grouped ? BuildGroupedResult() : BuildAggregateResult();
    // The table held from before goes now.
    Run.ResultTable.reset();
  } else {
    result = BuildPlainResult();
  }
  if (S.VerboseLogging()) {
    S.LogVerbose(u"Query plan:");
    for (const nxString& line : Account.Lines()) S.LogVerbose(u"  " + line);
  }
  return KeepReuseTable(std::move(result));
}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::KeepReuseTable(TOwnedTable aResult) {
  // A build that made its table anew: the previous table stays the result,
  // since an enclosing query's bound fields and row sources point into it,
  // and takes the new rows' cursor.
  if (!Reuse || !aResult || Reuse.get() == aResult.get() || !exSameLayout(Reuse.get(), aResult.get()))
    return aResult;
  Reuse->TransplantCursorFrom(aResult.release());
  return std::move(Reuse);
}

void TnxSqlSelectExecutor::ResultColumnType(TnxSqlSimpleExpression* aExp, TnxFieldType& aType, std::int32_t& aSize) {
  aExp->ResultColumnType(Context, aType, aSize);
  if (exAlwaysWide(S.Database())) aType = exWide(aType);
}

void TnxSqlSelectExecutor::BuildResultFieldDefs(TnxSqlFieldDefList& aDefs) {
  S.OrderByScope()->Clear();
  TnxColumnList* columns = S.Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    TnxColumn* column = columns->Column(i);
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(column->Info());
    if (!e) TnxSqlNode::StatementError(u"Assertion failed in nxsqlTableExp: result column without an expression");
    if (e->IsNullLiteral()) TnxSqlNode::StatementError(u"NULL must be cast to a specific type in this context");
    TnxFieldType type{};
    std::int32_t size = 0;
    ResultColumnType(e, type, size);
    aDefs.AddField(column->Name(), nxString(), type, size, e->GetDecimals(Context), 1, 1, false, dtNull,
                   platform::Variant(), column->Hidden(), e->GetLocaleDesc(Context), e->IsAggregate(true), e);
    S.OrderByScope()->AddColumn(column->Name());
  }
}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::NewResultTable(
    const std::function<void(TnxSqlFieldDefList&)>& aAdjust) {
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  BuildResultFieldDefs(*defs);
  if (aAdjust) aAdjust(*defs);
  return TOwnedTable(S.Database()->CreateTemporaryTableWithoutIndex(*defs));
}

bool TnxSqlSelectExecutor::StaticFalse() const {
  TnxSqlCondExp* where = S.CondExpWhere();
  return where && where->HasStaticValue(Context) == hsvYes && where->AsBoolean(Context) != tsbTrue;
}

TnxSqlSelectPlanInputs TnxSqlSelectExecutor::PlanInputs(bool aReused, bool aFirstRowsOnly, bool aStaticFalse,
                                                        bool aLive) const {
  TnxSqlSelectPlanInputs in;
  in.Live = aLive;
  in.NeedData = NeedData;
  in.FirstRowsOnly = aFirstRowsOnly;
  in.Reused = aReused;
  in.UseIndexes = S.UseIndexes();
  in.StaticFalse = aStaticFalse;
  in.Top = S.LimitInt() >= 0;
  const TnxSqlSwitches switches = Context ? Context->Switches() : TnxSqlSwitches{};
  in.GroupByHashing = switches.GroupByHashing;
  in.GroupByAccumulating = switches.GroupByAccumulating;
  in.GroupByHashMemoryLimit = switches.GroupByHashMemoryLimit;
  TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    std::vector<nxString>& names = in.Indexes.emplace_back();
    if (TnxSqlTableProxy* t = list.GetItem(i)->Table())
      for (std::int32_t k = 0; k < t->GetIndexCount(); ++k) names.push_back(t->IndexName(k));
  }
  return in;
}

void TnxSqlSelectExecutor::TakePlan(TnxSqlSelectPlanInputs aInputs,
                                    const std::function<void(TnxSqlSelectPlan&)>& aPlan) {
  // The account: the plan, with this run's TOP values.
  Account = S.FBlockPlan.Take(std::move(aInputs), aPlan);
  if (Account.Top != stNone) {
    Account.TopCount = S.LimitInt();
    Account.TopStart = S.LimitStart();
  }
}

TnxSqlRowBuilder& TnxSqlSelectExecutor::RowBuilder() {
  if (!S.FRowBuilder) {
    S.FRowBuilder.reset(platform::create<TnxSqlRowBuilder>(Context, &S, nullptr, S.Database(), Block,
                                                           S.CondExpWhere(), S.CopyBlobs(), S.IsSelection()));
    TnxInternalTableRefList& list = *S.TablesReferencedByOrder();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
      TnxSqlTableProxy* t = list.GetItem(i)->Table();
      if (!t) TnxSqlNode::ErrorNotImplemented(u"TnxSqlSELECT: rows of a nested table expression");
      S.FRowBuilder->Sources()->Add(platform::create<TnxSqlRowRange>(t));
    }
  }
  return *S.FRowBuilder;
}

void TnxSqlSelectExecutor::Fill(TnxSqlTableProxy* aTarget, const std::function<void()>& aFill,
                                const std::function<void()>& aPrepare, const std::function<void()>& aOnFailure) {
  TnxSqlDatabaseProxy* database = S.Database();
  database->StartTransaction(std::span<TnxSqlTableProxy* const>{}, false, true, false, false, false);
  // A statement's result is written in transactions of its own context: the
  // fill is one of them, as it is one level of the caller's for other tables.
  TnxServerBaseCursor* own = nullptr;
  if (aTarget)
    if (auto* cursor = platform::objectAs<TnxServerBaseCursor>(aTarget->Cursor()))
      if (cursor->sbcTransContext() != database->ServerDatabase()->TransContext() && !cursor->GetActiveTrans() &&
          cursor->sbcTransactionStart(false, false, false, false, false, true) == 0)
        own = cursor;
  try {
    if (aPrepare) aPrepare();
    if (aTarget) aTarget->BeginBatchPostMode();
    try {
      aFill();
      if (aTarget) aTarget->EndBatchPostMode(false);
    } catch (...) {
      if (aTarget) aTarget->EndBatchPostMode(true);
      // Before the failure's own clean-up, which may free the target.
      if (own) std::exchange(own, nullptr)->sbcTransactionRollback();
      if (aOnFailure) {
        try {
          aOnFailure();
        } catch (...) {
          // The first failure is the one to report.
        }
      }
      throw;
    }
  } catch (...) {
    if (own) own->sbcTransactionRollback();
    try {
      database->AbortTransaction();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  if (own) {
    if (const TnxResult committed = own->sbcTransactionCommit()) {
      own->sbcTransactionRollback();
      database->AbortQuietly();
      throw EnxSqlDatabaseProxyException(committed);
    }
  }
  database->Commit();
}

void TnxSqlSelectExecutor::NumberSystemRows(TnxSqlTableProxy* aResult) {
  TnxSqlSelectionList* items = S.SelectionList();
  if (!aResult || !items || items->Count() == 0) return;
  if (!exIsSystemRow(items->GetItem(0)->SimpleExpression())) return;
  if (aResult->FieldCount() == 0 || !aResult->First() || aResult->Eof()) return;
  std::int32_t n = 0;
  for (bool ok = true; ok && !aResult->Eof(); ok = aResult->Next()) {
    aResult->FieldNC(0)->SetValue(platform::Variant(++n), false, false);
    const TnxResult r = aResult->Update();
    if (r != 0) throw EnxSqlException(r, u"Unable to number the result rows", {});
  }
  aResult->First();
}

// ---------------------------------------------------------------- the plain family

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::TakeReuseTable() {
  // A volatile query's previous table of the same shape is emptied and
  // filled again: its table and cursor objects survive. The caller empties
  // it, in the fill's own transaction where there is a fill.
  if (!Reuse) return nullptr;
  if (ReuseShaped || exSameShape(Reuse.get(), S.Columns(), Context)) return std::move(Reuse);
  // Kept for KeepReuseTable: the new table's cursor may still move into it.
  Run.HaveData = false;
  return nullptr;
}

void TnxSqlSelectExecutor::MapColumns(TnxSqlTableProxy* aResult) {
  TnxSqlRowBuilder& builder = *S.FRowBuilder;
  builder.ClearColumnList();
  TnxColumnList* columns = S.Columns();
  for (std::int32_t i = 0; i < columns->Count(); ++i) {
    auto* e = platform::objectAs<TnxSqlSimpleExpression>(columns->Column(i)->Info());
    TnxSqlFieldProxy* source = nullptr;
    if (e && e->IsField(Context, source) && source)
      builder.AddColumnField(source, aResult->FieldNC(i));
    else
      builder.AddColumnExpression(e, aResult->FieldNC(i));
  }
  Run.MappedTable = aResult;
  Run.MappedGeneration = builder.ColumnListGeneration();
}

void TnxSqlSelectExecutor::SetFillLimits(TnxSqlTableProxy* aResult, bool aFirstRowsOnly, bool aDistinct) {
  TnxSqlRowBuilder& builder = *S.FRowBuilder;
  const TnxSqlSelectPlan& plan = Plan();
  // The run's TOP values are its account's.
  const TnxSqlSelectPlan& run = Account;
  const bool ordered = plan.Ordered;
  builder.LimitDependsOnMatchingSort = S.OrderList() != nullptr;
  if (aFirstRowsOnly) {
    builder.Limit = 2;
  } else if (plan.Top == stRowBuilder) {
    builder.Limit = run.TopCount;
    builder.LimitStart = run.TopStart >= 1 ? run.TopStart - 1 : 0;
  } else {
    builder.Limit = -1;
    builder.LimitStart = 0;
  }
  if (ordered && !aDistinct) {
    builder.OrderByScope = S.OrderByScope();
    builder.SetOrderByDescriptor(S.BuildOrderByIndexDescriptor(Context, aResult->Cursor()->GetTableDescriptor()));
  } else {
    builder.SetOrderByDescriptor(nullptr);
  }
  TnxSqlCondExp* where = S.CondExpWhere();
  builder.ContainsSearch = where ? where->GetContainsPrimary() : nullptr;
  if (builder.ContainsSearch && builder.Sources()->Count() > 1)
    TnxSqlNode::StatementError(u"CONTAINS search on multi-table queries is not currently supported");
}

void TnxSqlSelectExecutor::FillPlainResult(TOwnedTable& aResult, bool aFirstRowsOnly, bool aDistinct,
                                           bool aEmptyFirst) {
  TnxSqlRowBuilder& builder = *S.FRowBuilder;
  builder.SetTargetTable(aResult.get());
  std::unique_ptr<TnxSqlTopKeeper> keeper;
  // A failed fill leaves no partial result: the table goes before the
  // transaction is aborted.
  Fill(
      aResult.get(), [&] { builder.Execute(Context, S.UseIndexes(), {}, jmNone, nullptr, RecordsRead); },
      [&] {
        if (aEmptyFirst) aResult->Empty();
        SetFillLimits(aResult.get(), aFirstRowsOnly, aDistinct);
        keeper = MakeTopKeeper(aResult.get(), aFirstRowsOnly, aDistinct);
        builder.TopKeeper = keeper.get();
      },
      [&] {
        builder.TopKeeper = nullptr;
        builder.SetTargetTable(nullptr);
        aResult.reset();
      });
  builder.TopKeeper = nullptr;
  builder.SetTargetTable(nullptr);
}

TnxOwned<TnxSqlTableProxy> TnxSqlSelectExecutor::BuildPlainResult() {
  bool firstRowsOnly = FirstRowsOnly;
  if (S.Parent() && S.Parent()->className() == "TnxSqlCPExists") firstRowsOnly = true;
  const bool firstRowsAsked = firstRowsOnly;
  const bool distinct = S.Distinct() || S.InKeyValues();
  // DISTINCT needs every row: two rows may be one after duplicate removal.
  if (distinct) firstRowsOnly = false;
  TOwnedTable result = TakeReuseTable();
  bool reused = result.get() != nullptr;
  const bool staticFalse = StaticFalse();
  // The live road when asked for and the plan takes it; else the copy.
  bool live = LiveWanted();
  // Only a DISTINCT's road depends on the table filled again.
  const auto planPlain = [&](TnxSqlSelectPlan& aPlan) {
    if (live && PlanLive(aPlan)) return;
    aPlan.Family = sfPlain;
    PlanPlain(aPlan, distinct, reused, staticFalse, firstRowsOnly);
  };
  if (live) {
    TakePlan(PlanInputs(distinct && reused, firstRowsOnly, staticFalse, true), planPlain);
    if (Plan().Family == sfLive) {
      TOwnedTable cursor;
      if (RunLive(cursor)) {
        if (Block) Block->LogNormal(u"Result is live");
        Run.ResultTable.reset();
        return cursor;
      }
      // Refused now what it took when planned: the copy is planned instead.
      live = false;
    }
  }
  Account.Family = sfPlain;
  if (!S.SelectionList() || S.SelectionList()->Count() == 0) TnxSqlNode::StatementError(u"Query has no result columns.");
  if (!S.Database()) TnxSqlNode::StatementError(u"Assertion failed in nxsqlTableExp: query without a database");
  if (!result) {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    BuildResultFieldDefs(*defs);
    // A spare table of this shape, left by an earlier result the caller has
    // let go of, is emptied and filled as this SELECT's own would be. Not for
    // DISTINCT, whose road depends on the table filled again.
    if (!distinct) result = TOwnedTable(S.Database()->TakeSpareResult(*defs));
    if (result) {
      reused = true;
      Run.ReuseMapped = false;
    } else {
      result = TOwnedTable(S.Database()->CreateTemporaryTableWithoutIndex(*defs));
    }
  }
  // The table held from before goes now.
  Run.ResultTable.reset();
  TakePlan(PlanInputs(distinct && reused, firstRowsOnly, staticFalse, live), planPlain);
  // A kept plan's walk index can be gone from a source made anew (a derived
  // table built again without it): such a plan is made again.
  if (Plan().Distinct == sdIndexWalk &&
      !WalkKey(S.TablesReferencedByOrder()->GetItem(0)->Table(), Plan().WalkIndex)) {
    S.FBlockPlan.Forget();
    TakePlan(PlanInputs(distinct && reused, firstRowsOnly, staticFalse, live), planPlain);
  }
  const TnxSqlSelectPlan& plan = Plan();
  const bool distinctDone = plan.Distinct == sdIndexWalk;
  const bool fills = !plan.StaticFalse && !distinctDone && NeedData;
  if (reused && !fills) result->Empty();
  if (distinctDone) DistinctByIndexWalk(result.get(), firstRowsAsked);
  // The walk's rows are not in the order an earlier row builder matched.
  if (distinctDone && S.FRowBuilder) S.FRowBuilder->SetOrderByDescriptor(nullptr);
  if (!plan.StaticFalse && !distinctDone) {
    RowBuilder();
    // The spare table refilled under the row builder that last filled it:
    // the columns map to its fields as they did.
    const bool mapped = reused && Run.ReuseMapped && result.get() == Run.MappedTable &&
                        S.FRowBuilder->ColumnListGeneration() == Run.MappedGeneration;
    Run.ReuseMapped = false;
    if (!mapped) MapColumns(result.get());
    if (NeedData) FillPlainResult(result, firstRowsOnly, distinct, reused);
    TopAfterDroppedLimit();
  }
  const bool builderLimited = !distinctDone && S.FRowBuilder && !S.LimitPercent() && S.LimitInt() >= 0 &&
                              S.FRowBuilder->Limit == S.LimitInt();
  FinishResult(result.get(), distinctDone || plan.Distinct == sdUniqueKey, !builderLimited);
  NumberSystemRows(result.get());
  return result;
}

void TnxSqlSelectExecutor::PlanPlain(TnxSqlSelectPlan& plan, bool aDistinct, bool aReused, bool aStaticFalse,
                                     bool aFirstRowsOnly) {
  plan.StaticFalse = aStaticFalse;
  // A unique key on the selection leaves the rows to the row builder; else
  // an index leading with the selected fields yields them distinct; else
  // the rows are copied without duplicates.
  if (aDistinct) {
    plan.Distinct = DistinctByUniqueKey() ? sdUniqueKey : sdCopy;
    if (plan.Distinct == sdCopy && !aStaticFalse && NeedData && !aReused) {
      plan.WalkIndex = PlanDistinctWalk();
      if (!plan.WalkIndex.empty()) plan.Distinct = sdIndexWalk;
    }
  }
  plan.Ordered = S.OrderList() && S.OrderList()->Count() > 0;
  if (S.LimitInt() >= 0) {
    plan.TopCount = S.LimitInt();
    plan.TopStart = S.LimitStart();
    plan.TopPercent = S.LimitPercent();
    const bool byBuilder = !aFirstRowsOnly && !S.LimitPercent() && !aDistinct && plan.Distinct != sdIndexWalk;
    plan.Top = byBuilder ? stRowBuilder : stAfter;
  }
}

nxString TnxSqlSelectExecutor::PlanText() {
  Account = TnxSqlSelectPlan();
  TnxSqlRowBuilder* rows = nullptr;
  // The plain family's result table: the row builder's columns point into
  // it until the plan is made.
  TOwnedTable result;
  const bool staticFalse = StaticFalse();
  if (S.CondExpHaving() || S.HaveAggregates() || S.GroupColumnList()) {
    const bool grouped = S.GroupColumnList() && S.GroupColumnList()->Count() > 0;
    TakePlan(PlanInputs(false, FirstRowsOnly, staticFalse), [&](TnxSqlSelectPlan& aPlan) {
      aPlan.Family = grouped ? sfGrouped : sfAggregate;
      aPlan.StaticFalse = staticFalse;
      if (grouped) PlanGroupedFamily(aPlan, staticFalse);
      if (!grouped) aPlan.FromRecordCount = CountAllFactor() != nullptr;
      if (!grouped && !aPlan.FromRecordCount) PlanMinMaxByIndex(aPlan, CollectAggregates().get());
    });
    if (!staticFalse && NeedData && !Plan().FromRecordCount && Plan().MinMaxIndex.empty()) {
      rows = &RowBuilder();
      rows->ClearColumnList();
      rows->Limit = -1;
      rows->LimitStart = 0;
      rows->LimitDependsOnMatchingSort = false;
      rows->SetOrderByDescriptor(nullptr);
    }
  } else {
    const bool distinct = S.Distinct() || S.InKeyValues();
    const bool firstRowsOnly = FirstRowsOnly && !distinct;
    const bool live = LiveWanted();
    result = NewResultTable();
    TakePlan(PlanInputs(false, firstRowsOnly, staticFalse, live), [&](TnxSqlSelectPlan& aPlan) {
      if (live && PlanLive(aPlan)) return;
      aPlan.Family = sfPlain;
      PlanPlain(aPlan, distinct, false, staticFalse, firstRowsOnly);
    });
    if (!staticFalse && Plan().Family != sfLive && Plan().Distinct != sdIndexWalk) {
      rows = &RowBuilder();
      MapColumns(result.get());
      SetFillLimits(result.get(), firstRowsOnly, distinct);
    }
  }
  if (!rows) return nxSqlPlanText(Account, nullptr, nullptr);
  // The result table of the plan goes with this scope: the row builder
  // keeps no column of it.
  struct Detach {
    TnxSqlRowBuilder* b;
    ~Detach() { b->ClearColumnList(); }
  } detach{rows};
  // Planning reads no record, so it runs outside a transaction: an
  // automatic join index the nested loop plans is filled by a run's first
  // read through it.
  rows->MakePlan(Context, S.UseIndexes(), {}, jmNone, nullptr);
  TopAfterDroppedLimit();
  return nxSqlPlanText(Account, &rows->Plan(), rows->Sources());
}

void TnxSqlSelectExecutor::TopAfterDroppedLimit() {
  TnxSqlSelectPlan& plan = Account;
  if (plan.Top == stRowBuilder && S.FRowBuilder && S.FRowBuilder->Plan().LimitDropped) plan.Top = stAfter;
}
