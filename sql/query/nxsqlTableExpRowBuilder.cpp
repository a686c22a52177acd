#include "nxsqlTableExpRowBuilder.h"

#include <algorithm>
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

void TnxSqlRowBuilder::AddColumnField(TnxSqlFieldProxy* SourceField, TnxSqlFieldProxy* TargetField) {
  if (!SourceField || !TargetField) rbAssert(u"column pair without a field");
  FieldCopier->Add(SourceField, TargetField);
  FColumnFields.emplace_back(SourceField, TargetField);
}

void TnxSqlRowBuilder::AddColumnExpression(TnxSqlSimpleExpression* SourceExpression, TnxSqlFieldProxy* TargetField) {
  if (!TargetField) rbAssert(u"column pair without a field");
  SourceFieldExpressions.push_back(SourceExpression);
  TargetFields.push_back(TargetField);
}

void TnxSqlRowBuilder::ClearColumnList() {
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
  return FOwnerStatement && FOwnerStatement->GetLogging() && !(FLogFirstPassOnly && NotFirstPass);
}

bool TnxSqlRowBuilder::LogsVerbose() const {
  return FOwnerStatement && FOwnerStatement->GetVerboseLogging() && !(FLogFirstPassOnly && NotFirstPass);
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
  MakePlan(aContext, UseIndex, LoopProc, OuterJoinMode, UserData);
  RunPlan(UseIndex, bool(LoopProc), UserData, RecordsRead);
}

const TnxSqlJoinPlan& TnxSqlRowBuilder::MakePlan(TnxSqlContext* aContext, bool UseIndex,
                                                 TnxSqlRowBuilderCallback LoopProc, TnxSqlOuterJoinMode OuterJoinMode,
                                                 void* UserData) {
  if (!platform::objectAs<TnxSqlContext>(aContext)) rbAssert(u"row builder without a context");
  // 2. the execution's state: mode, context, row handler, a fresh plan
  FOuterJoinMode = OuterJoinMode;
  FContext = aContext;
  InnerRowHandler = LoopProc ? LoopProc : TnxSqlRowBuilderCallback{&WriteRowThunk, this};
  FPlan = TnxSqlJoinPlan();
  FShape.reset();
  LogParticipants();
  // 5. (before the strategies: the hash and merge joins write rows too)
  ResetCounters();
  PlanStrategy(UseIndex, OuterJoinMode, bool(LoopProc), UserData, true);
  LogPlan();
  return FPlan;
}

void TnxSqlRowBuilder::LogPlan() {
  if (!LogsVerbose()) return;
  LogVerbose(u"Row build plan:");
  for (const nxString& line : FPlan.Lines(FSources.get())) LogVerbose(u"  " + line);
}

void TnxSqlRowBuilder::PlanStrategy(bool UseIndex, TnxSqlOuterJoinMode Mode, bool aLoopProc, void* UserData,
                                    bool aHash) {
  // 4. the hash join, then the merge join; the nested loop when both decline
  if (FJoinCondition) {
    const bool binary = FSources->Count() == 2 && !FLogFirstPassOnly;
    if (aHash && binary && PlanHashJoin(UseIndex, Mode)) return;
    LogNormal(u"Hash join deemed unsuitable");
    if (binary && PlanMergeJoin(UseIndex, Mode, UserData, aLoopProc)) return;
    LogNormal(u"Merge join deemed unsuitable");
    LogNormal(u"Using standard join");
  }
  MarkOuterSources(Mode);
  FLoopStarted = platform::engineTickCount64();
  PlanNestedLoop(UseIndex, Mode);
}

bool TnxSqlRowBuilder::Decline(const char16_t* aStrategy, const char16_t* aWhy, bool aNormal) {
  if (aNormal)
    LogNormal(aWhy);
  else
    LogVerbose(aWhy);
  FPlan.Declined.push_back(nxsqlte::cat({aStrategy, u": ", aWhy}));
  return false;
}

void TnxSqlRowBuilder::ReleaseFilterClones() {
  for (auto& f : FPlan.Filters) f.reset();
}

void TnxSqlRowBuilder::RunPlan(bool UseIndex, bool aLoopProc, void* UserData, std::int32_t& RecordsRead) {
  if (FPlan.LimitDropped) Limit = -1;
  // The side filters are bound to the sources: they go with the run.
  struct Release {
    TnxSqlRowBuilder* b;
    ~Release() { b->ReleaseFilterClones(); }
  } release{this};
  switch (FPlan.Strategy) {
    case jsNoRows:
      return;
    case jsHashJoin: {
      if (RunHashJoin(UserData, RecordsRead)) return;
      // The plan's alternative: what the planner takes without the hash join.
      LogVerbose(u"Binary hash join execution failed or was deemed sub-optimal");
      TnxSqlJoinPlan refused = std::move(FPlan);
      FPlan = TnxSqlJoinPlan();
      FPlan.Declined = std::move(refused.Declined);
      FPlan.Declined.push_back(u"hash join: its memory could not be had");
      FPlan.LimitDropped = refused.LimitDropped;
      PlanStrategy(UseIndex, FOuterJoinMode, aLoopProc, UserData, false);
      LogPlan();
      RunPlan(UseIndex, aLoopProc, UserData, RecordsRead);
      return;
    }
    case jsMergeJoin:
      RunMergeJoin(RecordsRead);
      return;
    default:
      break;
  }
  // 10. the planned loop when a source is reached by key, else FROM order
  // (the only source read along the plan's order index when it has one)
  if (FPlan.Keyed) {
    PlannedLoop(UserData);
  } else {
    if (!FPlan.OrderIndex.empty()) FSources->GetItem(0)->Table()->SetIndex(FPlan.OrderIndex);
    UnplannedLoop(UserData);
  }
  AddSaturated(RecordsRead);
  LogFinished(FLoopStarted);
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
  FRecordRead = 0;
  FContext->RecordsRead = 0;
  RecordsWritten = 0;
  FSources->FRecordsRead = 0;
  RowHandler = {&HandleRowThunk, this};
}

// 6. outer-join marks
void TnxSqlRowBuilder::MarkOuterSources(TnxSqlOuterJoinMode Mode) {
  for (std::int32_t i = 0; i < FSources->Count(); ++i) {
    FSources->GetItem(i)->FOuter = false;
    FSources->GetItem(i)->FOpposite = nullptr;
  }
  FSources->FOuterJoin = false;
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
  FSources->FOuterJoin = true;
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
  RecordsRead = rbSaturatedAdd(RecordsRead, FRecordRead);
  if (RecordsRead < std::numeric_limits<std::int32_t>::max())
    RecordsRead = rbSaturatedAdd(RecordsRead, FSources->FRecordsRead);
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
