#include "nxsqlTableExpRowBuilder.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "nxllList.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpPlan.h"
#include "nxsqlTableExpSelect.h"
#include "plOs.h"

namespace {

[[noreturn]] void rbAssert(const char16_t* aWhat) {
  throw EnxInternalSQLException(nxString(u"Assertion failed in nxsqlTableExp: ") + aWhat);
}

std::int32_t rbSaturatedAdd(std::int32_t aBase, std::int64_t aAdd) {
  const std::int64_t sum = std::int64_t(aBase) + aAdd;
  return std::int32_t(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

PL_CLASS_INFO_IMPL(TnxSqlRowBuilder, TnxObject, "TnxSqlRowBuilder", nullptr)

TnxSqlRowBuilder::TnxSqlRowBuilder(TnxSqlContext* Context, TnxSqlNode* aOwnerSelect, TnxSqlJoinTableExp* aOwnerJoin,
                                   TnxSqlDatabaseProxy* aDatabase, TnxSqlBlock* aOwnerStatement,
                                   TnxSqlCondExp* aCondExp, bool aCopyBlobs, bool aLogFirstPassOnly)
    : FSources(platform::create<TnxSqlRowRangeList>(this)),
      FOwnerStatement(aOwnerStatement),
      FDatabase(aDatabase),
      FJoinCondition(aCondExp),
      FCopyBlobs(aCopyBlobs),
      FContext(Context),
      FLogFirstPassOnly(aLogFirstPassOnly),
      FOwnerSelect(aOwnerSelect),
      FOwnerJoin(aOwnerJoin) {
  if (!platform::objectAs<TnxSqlContext>(Context)) rbAssert(u"row builder without a context");
  if (auto* select = platform::objectAs<TnxSqlSELECT>(aOwnerSelect)) FIsView = select->IsView();
  FieldCopier.reset(platform::create<TnxSqlRecordCopier>(FCopyBlobs, FIsView));
}

TnxSqlRowBuilder::~TnxSqlRowBuilder() = default;

void TnxSqlRowBuilder::SetOrderByDescriptor(TnxIndexDescriptor* aDescriptor) {
  if (aDescriptor != fOrderByDescriptor.get()) fOrderByDescriptor.reset(aDescriptor);
}

void TnxSqlRowBuilder::NextColumnListGeneration() {
  static std::atomic<std::uint64_t> generations{0};
  FColumnListGeneration = ++generations;
}

void TnxSqlRowBuilder::AddColumnField(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField) {
  if (!SourceField || !TargetField) rbAssert(u"column pair without a field");
  NextColumnListGeneration();
  FieldCopier->Add(SourceField, TargetField);
  FColumnFields.emplace_back(SourceField, TargetField);
}

void TnxSqlRowBuilder::AddColumnExpression(TnxSqlSimpleExpression* SourceExpression, TnxSqlFieldProxy* TargetField) {
  if (!TargetField) rbAssert(u"column pair without a field");
  NextColumnListGeneration();
  SourceFieldExpressions.push_back(SourceExpression);
  TargetFields.push_back(TargetField);
}

void TnxSqlRowBuilder::ClearColumnList() {
  NextColumnListGeneration();
  SourceFieldExpressions.clear();
  TargetFields.clear();
  FColumnFields.clear();
  FieldCopier.reset(platform::create<TnxSqlRecordCopier>(FCopyBlobs, FIsView));
}

nxString TnxSqlRowBuilder::TableLogName(TnxSqlTableProxy* aTable) {
  if (!aTable) return nxString();
  return nxsqlte::cat({aTable->Name(), nxSqlAliasSuffix(aTable->Alias())});
}

bool TnxSqlRowBuilder::LogsNormal() const {
  return FOwnerStatement && !FPlanningAlternative && FOwnerStatement->GetLogging() &&
         !(FLogFirstPassOnly && NotFirstPass);
}

bool TnxSqlRowBuilder::LogsVerbose() const {
  return FOwnerStatement && !FPlanningAlternative && FOwnerStatement->GetVerboseLogging() &&
         !(FLogFirstPassOnly && NotFirstPass);
}

std::function<void(const nxString&)> TnxSqlRowBuilder::FilterRangeLog() {
  if (!LogsVerbose()) return {};
  return [this](const nxString& S) { LogVerbose(S); };
}

void TnxSqlRowBuilder::LogNormal(const nxString& S) {
  if (LogsNormal()) FOwnerStatement->LogNormal(S);
}

void TnxSqlRowBuilder::LogVerbose(const nxString& S) {
  if (LogsVerbose()) FOwnerStatement->LogVerbose(S);
}

void TnxSqlRowBuilder::Execute(TnxSqlContext* aContext, bool UseIndex, TnxSqlRowBuilderCallback LoopProc,
                               TnxSqlOuterJoinMode OuterJoinMode, void* UserData, std::int32_t& RecordsRead) {
  // 1. the context's counters come back on every exit
  if (!platform::objectAs<TnxSqlContext>(aContext)) rbAssert(u"row builder without a context");
  struct RestoreCounters {
    TnxSqlContext* c;
    std::int64_t generation, read;
    ~RestoreCounters() {
      c->Generation = generation;
      c->RecordsRead = read;
    }
  } restore{aContext, aContext->Generation, aContext->RecordsRead};
  aContext->IncGeneration();
  FContext = aContext;
  // What this execution makes goes with it.
  TnxSqlRowBuildRun run;
  const RunScope scope(this, &run);
  if (PlanServes(Inputs(UseIndex, bool(LoopProc), OuterJoinMode, UserData)))
    StartRun(aContext, LoopProc, OuterJoinMode);
  else
    PlanRun(aContext, UseIndex, LoopProc, OuterJoinMode, UserData);
  RunPlan(UseIndex, bool(LoopProc), UserData, RecordsRead);
}

TnxSqlRowBuilder::PlanInputs TnxSqlRowBuilder::Inputs(bool UseIndex, bool aLoopProc, TnxSqlOuterJoinMode Mode,
                                                      void* UserData) {
  PlanInputs in;
  in.UseIndex = UseIndex;
  in.Mode = Mode;
  in.LoopProc = aLoopProc;
  in.UserData = UserData != nullptr;
  in.Limited = Limit >= 0;
  in.LimitDependsOnSort = LimitDependsOnMatchingSort;
  in.Ordered = fOrderByDescriptor.get() != nullptr;
  in.Contains = ContainsSearch;
  // Only the strategies of a two-source join read the switches.
  if (FJoinCondition && FSources->Count() == 2) {
    in.NoHash = SwitchIsOn(u"$SQL$NO_HASH_JOIN");
    in.NoMerge = FOwnerJoin && SwitchIsOn(u"$SQL$NO_MERGE_JOIN");
  }
  return in;
}

namespace {

bool rbIndexGone(TnxSqlTableProxy* aTable, const nxString& aIndex) {
  return !aIndex.empty() && !aTable->IndexExists(aIndex);
}

// Whether an index aPlan names on aSources' tables is gone (a derived
// table's rows came in a new table, an index was dropped).
bool rbPlanIndexGone(const TnxSqlJoinPlan& aPlan, TnxSqlRowRangeList& aSources) {
  for (std::int32_t t = 0; t < aPlan.TermCount(); ++t) {
    const TnxSqlRowRangeList* ordered = aPlan.Term(t);
    for (std::int32_t i = 0; i < ordered->Count(); ++i) {
      const TnxSqlRowRange* r = ordered->GetItem(i);
      if (r->KeyRelation() && rbIndexGone(r->Table(), r->KeyRelation()->FIndexName)) return true;
    }
  }
  if (aSources.Count() == 0) return false;
  if (aPlan.Strategy == jsNestedLoop && !aPlan.Keyed && rbIndexGone(aSources.GetItem(0)->Table(), aPlan.OrderIndex))
    return true;
  if (aSources.Count() == 2) {
    for (std::int32_t side = 0; side < 2; ++side)
      if (rbIndexGone(aSources.GetItem(side)->Table(), aPlan.SideIndex[std::size_t(side)])) return true;
    if (aPlan.Driver >= 0 && rbIndexGone(aSources.GetItem(1 - aPlan.Driver)->Table(), aPlan.SecondaryRangeIndex))
      return true;
  }
  return aPlan.AlternativePlan && rbPlanIndexGone(*aPlan.AlternativePlan, aSources);
}

}  // namespace

bool TnxSqlRowBuilder::PlanServes(const PlanInputs& aInputs) {
  if (!FPlanInputs || !(*FPlanInputs == aInputs) || FPlan.Strategy == jsNone) return false;
  if (FPlanCursors.size() != std::size_t(FSources->Count())) return false;
  for (std::int32_t i = 0; i < FSources->Count(); ++i)
    if (FSources->GetItem(i)->Table()->CursorGeneration() != FPlanCursors[std::size_t(i)]) return false;
  return !rbPlanIndexGone(FPlan, *FSources);
}

void TnxSqlRowBuilder::StartRun(TnxSqlContext* aContext, TnxSqlRowBuilderCallback LoopProc,
                                TnxSqlOuterJoinMode Mode) {
  FRun->OuterJoinMode = Mode;
  FContext = aContext;
  FRun->InnerRowHandler = LoopProc ? LoopProc : TnxSqlRowBuilderCallback{&WriteRowThunk, this};
  LogParticipants();
  ResetCounters();
}

const TnxSqlJoinPlan& TnxSqlRowBuilder::MakePlan(TnxSqlContext* aContext, bool UseIndex,
                                                 TnxSqlRowBuilderCallback LoopProc, TnxSqlOuterJoinMode OuterJoinMode,
                                                 void* UserData) {
  // A plan made outside an execution (to be printed) plans with a run
  // state of its own, gone with what the planning made for a run.
  TnxSqlRowBuildRun run;
  const RunScope scope(this, &run);
  return PlanRun(aContext, UseIndex, LoopProc, OuterJoinMode, UserData);
}

const TnxSqlJoinPlan& TnxSqlRowBuilder::PlanRun(TnxSqlContext* aContext, bool UseIndex,
                                                TnxSqlRowBuilderCallback LoopProc, TnxSqlOuterJoinMode OuterJoinMode,
                                                void* UserData) {
  if (!platform::objectAs<TnxSqlContext>(aContext)) rbAssert(u"row builder without a context");
  // 2., 3., 5. the execution's state (before the strategies: the hash and
  // merge joins write rows too), and a fresh plan
  FPlanInputs.reset();
  std::vector<TnxSqlPlannedJoinIndex> earlier = std::move(FPlan.JoinIndexes);
  FPlan = TnxSqlJoinPlan();
  FShape.reset();
  StartRun(aContext, LoopProc, OuterJoinMode);
  const PlanInputs inputs = Inputs(UseIndex, bool(LoopProc), OuterJoinMode, UserData);
  PlanStrategy(UseIndex, OuterJoinMode, bool(LoopProc), UserData, true);
  // The automatic indices an earlier plan of this builder named stay on
  // their tables, and this plan finds them there instead of naming them
  // again: they are still the plan's (a plan printed before the run made a
  // derived table's rows is made again by the run, as it was printed).
  const auto ours = [this](TnxSqlTableProxy* aTable) {
    for (std::int32_t i = 0; i < FSources->Count(); ++i)
      if (FSources->GetItem(i)->Table() == aTable) return true;
    return false;
  };
  std::erase_if(earlier, [&](const TnxSqlPlannedJoinIndex& e) {
    return !ours(e.Table) || !e.Table->IndexExists(e.Name) ||
           std::any_of(FPlan.JoinIndexes.begin(), FPlan.JoinIndexes.end(),
                       [&](const TnxSqlPlannedJoinIndex& n) { return n.Table == e.Table && n.Name == e.Name; });
  });
  FPlan.JoinIndexes.insert(FPlan.JoinIndexes.begin(), std::make_move_iterator(earlier.begin()),
                           std::make_move_iterator(earlier.end()));
  MarkInKeySubqueries();
  ++FPlansMade;
  FPlanInputs = inputs;
  FPlanCursors.clear();
  for (std::int32_t i = 0; i < FSources->Count(); ++i)
    FPlanCursors.push_back(FSources->GetItem(i)->Table()->CursorGeneration());
  LogPlan();
  return FPlan;
}

void TnxSqlRowBuilder::MarkInKeySubqueries() {
  if (FPlan.Strategy != jsNestedLoop || !FPlan.Keyed) return;
  for (std::int32_t t = 0; t < FPlan.TermCount(); ++t)
    for (std::int32_t i = 0; i < FPlan.Term(t)->Count(); ++i) {
      const TnxSqlKeyRelation* rel = FPlan.Term(t)->GetItem(i)->KeyRelation();
      if (!rel || rel->RelationFieldCount() < 1 || rel->Segment(0).RelationOperator != roInList) continue;
      if (auto* select = platform::objectAs<TnxSqlSelectBase>(rel->Segment(0).ArgExpression))
        select->SetSpecialInSubquery(true);
    }
}

void TnxSqlRowBuilder::LogPlan() {
  if (!LogsVerbose()) return;
  LogVerbose(u"Row build plan:");
  for (const nxString& line : RunningPlan().Lines(FSources.get())) LogVerbose(u"  " + line);
}

void TnxSqlRowBuilder::PlanStrategy(bool UseIndex, TnxSqlOuterJoinMode Mode, bool aLoopProc, void* UserData,
                                    bool aHash) {
  // 4. the hash join, then the merge join; the nested loop when both decline
  if (FJoinCondition) {
    const bool binary = FSources->Count() == 2 && !FLogFirstPassOnly;
    // An empty source that the other side does not preserve ends a two
    // source join: the run checks it before it reads a row.
    const auto emptyEnds = [&] {
      if (FShape && FShape->MetaTable) return;
      FPlan.EmptyEnds = {Mode != jmRight && Mode != jmFull, Mode != jmLeft && Mode != jmFull};
    };
    if (aHash && binary && PlanHashJoin(UseIndex, Mode)) {
      emptyEnds();
      PlanAlternative(UseIndex, Mode, aLoopProc, UserData);
      return;
    }
    LogNormal(u"Hash join deemed unsuitable");
    if (binary && PlanMergeJoin(UseIndex, Mode, UserData, aLoopProc)) {
      emptyEnds();
      return;
    }
    LogNormal(u"Merge join deemed unsuitable");
    LogNormal(u"Using standard join");
  }
  MarkOuterSources(Mode);
  PlanNestedLoop(UseIndex, Mode);
}

void TnxSqlRowBuilder::PlanAlternative(bool UseIndex, TnxSqlOuterJoinMode Mode, bool aLoopProc, void* UserData) {
  TnxSqlJoinPlan hash = std::move(FPlan);
  // The hash join's filters, planned for the run that follows.
  TnxSqlJoinRun hashRun = std::move(FRun->Join);
  FRun->Join = TnxSqlJoinRun();
  FPlan = TnxSqlJoinPlan();
  FPlan.Declined = hash.Declined;
  FPlan.Declined.push_back(u"hash join: its memory could not be had");
  FPlan.LimitDropped = hash.LimitDropped;
  // The hash join's run reads its sources in their current index's order:
  // planning the alternative leaves it as the hash join's planning did.
  // A table no index was made current on (a derived table's result) goes
  // back to its natural order.
  std::vector<nxString> current;
  for (std::int32_t i = 0; i < FSources->Count(); ++i) {
    TnxSqlTableProxy* t = FSources->GetItem(i)->Table();
    current.push_back(t->CurrentIndexKnown() ? t->CurrentIndexName() : nxString());
  }
  {
    FPlanningAlternative = true;
    struct Loud {
      bool& b;
      ~Loud() { b = false; }
    } loud{FPlanningAlternative};
    PlanStrategy(UseIndex, Mode, aLoopProc, UserData, false);
  }
  ReleaseFilterClones();
  for (std::int32_t i = 0; i < FSources->Count(); ++i) {
    TnxSqlTableProxy* t = FSources->GetItem(i)->Table();
    t->ClearRange();
    if (t->CurrentIndexName() != current[std::size_t(i)] && (t->CurrentIndexKnown() || !current[std::size_t(i)].empty()))
      t->SetIndex(current[std::size_t(i)]);
  }
  hash.Alternative = FPlan.Strategy;
  hash.AlternativePlan = std::make_unique<TnxSqlJoinPlan>(std::move(FPlan));
  FPlan = std::move(hash);
  FRun->Join = std::move(hashRun);
}

bool TnxSqlRowBuilder::Decline(const char16_t* aStrategy, const char16_t* aWhy, bool aNormal) {
  if (aNormal)
    LogNormal(aWhy);
  else
    LogVerbose(aWhy);
  FPlan.Declined.push_back(nxsqlte::cat({aStrategy, u": ", aWhy}));
  return false;
}

void TnxSqlRowBuilder::ReleaseFilterClones() { FRun->Join.Release(); }

void TnxSqlRowBuilder::KeepFilterLines() {
  for (std::int32_t side = 0; side < 2; ++side) {
    std::vector<nxString>& lines = FPlan.FilterLines[std::size_t(side)];
    lines.clear();
    TnxList* filters = FRun->Join.SideFilters(side);
    if (!filters) continue;
    for (std::int32_t i = 0; i < filters->Count(); ++i)
      lines.push_back(static_cast<TnxSqlCondFactor*>(filters->Items(i))->ToString());
  }
}

void TnxSqlRowBuilder::RunPlan(bool UseIndex, bool aLoopProc, void* UserData, std::int32_t& RecordsRead) {
  const TnxSqlJoinPlan& plan = RunningPlan();
  if (plan.LimitDropped) Limit = -1;
  // The side filters are bound to the sources: they go with the run.
  struct Release {
    TnxSqlRowBuilder* b;
    ~Release() { b->ReleaseFilterClones(); }
  } release{this};
  switch (plan.Strategy) {
    case jsHashJoin:
      if (EmptySideEnds()) return;
      CloneSideFilters();
      if (RunHashJoin(UserData, RecordsRead)) return;
      LogVerbose(u"Binary hash join execution failed or was deemed sub-optimal");
      RunAlternative(UseIndex, aLoopProc, UserData, RecordsRead);
      return;
    case jsMergeJoin:
      if (EmptySideEnds()) return;
      CloneSideFilters();
      RunMergeJoin(RecordsRead);
      return;
    default:
      break;
  }
  // 10. the planned loop when a source is reached by key, else FROM order
  // (the only source read along the plan's order index when it has one)
  FRun->LoopStarted = platform::engineTickCount64();
  if (!plan.Keyed && !plan.OrderIndex.empty()) FSources->GetItem(0)->Table()->SetIndex(plan.OrderIndex);
  RunNestedLoop(plan, UserData);
  AddSaturated(RecordsRead);
  LogFinished(FRun->LoopStarted);
}

void TnxSqlRowBuilder::RunAlternative(bool UseIndex, bool aLoopProc, void* UserData, std::int32_t& RecordsRead) {
  if (!FPlan.AlternativePlan) rbAssert(u"hash join plan without its alternative");
  // The hash join's filters are not the alternative's.
  ReleaseFilterClones();
  // The run state names the alternative as the plan it runs; the plans
  // stay as they are.
  struct Running {
    const TnxSqlJoinPlan*& plan;
    const TnxSqlJoinPlan* before;
    ~Running() { plan = before; }
  } running{FRun->Join.Plan, FRun->Join.Plan};
  FRun->Join.Plan = FPlan.AlternativePlan.get();
  LogPlan();
  RunPlan(UseIndex, aLoopProc, UserData, RecordsRead);
}

bool TnxSqlRowBuilder::EmptySideEnds() {
  for (std::int32_t side = 0; side < 2; ++side) {
    if (!RunningPlan().EmptyEnds[std::size_t(side)]) continue;
    TnxSqlTableProxy* t = FSources->GetItem(side)->Table();
    t->ClearRange();
    if (t->GetRecordCount() != 0) continue;
    LogNormal(FOwnerJoin && FRun->OuterJoinMode == jmNone
                  ? u"INNER JOIN with at least one source table empty - shortcircuiting"
                  : u"non-OUTER table is empty - JOIN can't ever produce output - shortcircuting");
    SortedState = ssUnordered;
    return true;
  }
  return false;
}

void TnxSqlRowBuilder::CloneSideFilters() {
  if (FRun->Join.Filters[0] && FRun->Join.Filters[1]) return;
  FRun->Join.Release();
  FRun->Join.MakeFilters();
  const TnxSqlBinaryJoinShape& shape = *FShape;
  CloneFilters(shape.Filters1, FRun->Join.SideFilters(0));
  CloneFilters(shape.Filters2, FRun->Join.SideFilters(1));
  // The hash join leaves a preserved side's WHERE filters off the other
  // side, as its planning did; the merge join serves inner joins only.
  const bool hash = RunningPlan().Strategy == jsHashJoin;
  const bool preserved1 = FRun->OuterJoinMode == jmLeft || FRun->OuterJoinMode == jmFull;
  const bool preserved2 = FRun->OuterJoinMode == jmRight || FRun->OuterJoinMode == jmFull;
  TransferJoinWhereFilters(shape.Table1, shape.Table2, shape.Relations, hash && preserved2, hash && preserved1,
                           FRun->Join.SideFilters(0), FRun->Join.SideFilters(1), false);
}

// 3. who takes part
void TnxSqlRowBuilder::LogParticipants() {
  if (!LogsNormal()) return;
  LogNormal(u"Processing row build on behalf of");
  if (FOwnerJoin)
    LogNormal(FOwnerJoin->ToString());
  else if (FOwnerSelect)
    LogNormal(FOwnerSelect->ToString());
  LogNormal(u"Participating tables:");
  nxString line;
  for (std::int32_t i = 0; i < FSources->Count(); ++i)
    line = nxsqlte::cat({line, TableLogName(FSources->GetItem(i)->Table()), u", "});
  LogNormal(line);
  if (LogsVerbose())
    for (std::int32_t i = 0; i < FSources->Count(); ++i) {
      TnxSqlTableProxy* t = FSources->GetItem(i)->Table();
      LogVerbose(nxsqlte::cat({TableLogName(t), u" - Rows in table:", nxsqlte::countText(t->GetRecordCount())}));
    }
}

void TnxSqlRowBuilder::ResetCounters() {
  ReadReversed = false;
  LimitReached = false;
  FRun->RecordRead = 0;
  FContext->RecordsRead = 0;
  RecordsWritten = 0;
  FRun->RowHandler = {&HandleRowThunk, this};
}

// 6. outer-join marks
void TnxSqlRowBuilder::MarkOuterSources(TnxSqlOuterJoinMode Mode) {
  for (std::int32_t i = 0; i < FSources->Count(); ++i) {
    FSources->GetItem(i)->FOuter = false;
    FSources->GetItem(i)->FOpposite = nullptr;
  }
  if (FSources->Count() < 2 || Mode == jmNone) return;
  TnxSqlRowRange* first = FSources->GetItem(0);
  TnxSqlRowRange* second = FSources->GetItem(1);
  if (Mode == jmLeft || Mode == jmFull) {
    first->FOuter = true;
    first->FOpposite = second->Table();
  } else {
    second->FOuter = true;
    second->FOpposite = first->Table();
  }
}

void TnxSqlRowBuilder::PlanNestedLoop(bool UseIndex, TnxSqlOuterJoinMode Mode) {
  // 7. the sources ordered, each with its best key relation
  OptimizeCalled = false;
  Optimize(UseIndex);
  if (UseIndex) CopyBackKeyRelations();
  // 8. automatic join indexes on the first pass
  if (!NotFirstPass && UseIndex && (!FPlan.Keyed || !IsFullyOptimized()) && AddJoinIndexes()) {
    OptimizeCalled = false;
    Optimize(UseIndex);
    CopyBackKeyRelations();
  }
  // 9. a full outer join always takes the unplanned loop
  if (Mode == jmFull) FPlan.Keyed = false;
  FPlan.Strategy = jsNestedLoop;
  // The output order: along the key relation's index, or any index of the
  // only source; without an ORDER BY any order is the one wanted.
  if (FPlan.Keyed) {
    LogVerbose(u"Was optimized");
    FPlan.Order = fOrderByDescriptor ? KeyRelationSortedState() : ssUnordered;
  } else {
    LogVerbose(u"Was not optimized");
    FPlan.Order = fOrderByDescriptor ? MatchOrderIndex() : ssOrdered;
    // The unplanned loop's level order, for the one AND term it tests
    // factor by factor.
    if (FJoinCondition && FJoinCondition->CondTermCount() == 1 && Mode == jmNone && FSources->Count() >= 2 &&
        !ContainsSearch)
      OrderUnplannedLevels(FJoinCondition->GetCondTerm(0));
  }
  if (FPlan.Order == ssUnordered && LimitDependsOnMatchingSort) FPlan.LimitDropped = true;
}

void TnxSqlRowBuilder::AddSaturated(std::int32_t& RecordsRead) const {
  RecordsRead = rbSaturatedAdd(RecordsRead, FRun->RecordRead);
}

void TnxSqlRowBuilder::LogFinished(std::uint64_t aStarted) {
  if (LogsNormal()) {
    LogNormal(nxsqlte::cat({u"Rows written: ", nxsqlte::countText(RecordsWritten)}));
    // Elapsed milliseconds as 32-bit ticks.
    const std::uint32_t elapsed = std::uint32_t(platform::engineTickCount64() - aStarted);
    LogNormal(nxsqlte::cat({u"Elapsed in rowbuilder:", nxsqlte::countText(elapsed)}));
  }
  if (FLogFirstPassOnly) {
    LogVerbose(u"Rowset used as column sub-query - only this first pass is logged");
    NotFirstPass = true;
  }
}
