// The nested-loop join of the row builder (planned and unplanned), the row
// handler with its OR-term duplicate check and outer-join marks, the row
// writer, and the result order: whether the only source read along an
// index gives the ORDER BY's order (no sort, and TOP ends the walk).
#include <algorithm>
#include <limits>
#include <memory>

#include "nxllList.h"
#include "nxsdDataDictionaryFields.h"
#include "nxsdDataDictionaryIndices.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpRuns.h"
#include "nxsqlTableExpSelect.h"
#include "nxsrTimeoutHandling.h"

namespace {

// Types whose index order is the order the result's sort gives them: both
// compare the stored value by the same key routine of the type, with no
// collation. Text is left to the sort: its keys may carry a collation,
// case or byte order of their own.
bool omPlainOrderType(TnxFieldType aType) {
  switch (aType) {
    case nxtBoolean: case nxtByte: case nxtWord16: case nxtWord32: case nxtInt8: case nxtInt16: case nxtInt32:
    case nxtInt64: case nxtAutoInc: case nxtSingle: case nxtDouble: case nxtCurrency: case nxtDate: case nxtTime:
    case nxtDateTime: case nxtRecRev: case nxtRefNr:
      return true;
    default:
      return false;
  }
}

// Types whose key range of an equality holds one value only (no tolerance).
bool omExactType(TnxFieldType aType) {
  switch (aType) {
    case nxtBoolean: case nxtByte: case nxtWord16: case nxtWord32: case nxtInt8: case nxtInt16: case nxtInt32:
    case nxtInt64: case nxtAutoInc: case nxtRecRev: case nxtRefNr:
      return true;
    default:
      return false;
  }
}

bool omKeepsEveryRecord(TnxNullBehaviour aNulls) {
  return aNulls == nbTop || aNulls == nbBottom || aNulls == nbAsAscend;
}

// Where a key puts NULLs: nbTop first in either direction, nbAsAscend first
// only ascending.
bool omNullsFirst(TnxNullBehaviour aNulls, bool aAscending) {
  return aNulls == nbTop || (aNulls == nbAsAscend && aAscending);
}

// A plain key field: the type's own routine over the whole value.
bool omPlainKeyField(TnxKeyFieldDescriptor* aField) {
  return aField->className() == "TnxKeyFieldDescriptor" && aField->KeyFieldEngine().empty() &&
         aField->OverrideLengthBytes() == 0 && aField->OverrideLengthChars() == 0;
}

// The composite key of aTable's own index aIndex that keeps every record
// (no key filter, no segment that leaves NULL or non-NULL records out).
TnxCompKeyDescriptor* omWholeIndexKey(TnxSqlTableProxy* aTable, const nxString& aIndex) {
  if (!aTable || aTable->className() != "TnxSqlTableProxy" || !aTable->GetCursor()) return nullptr;
  TnxBaseTableDescriptor* descriptor = aTable->GetCursor()->GetTableDescriptor();
  TnxMainIndicesDescriptor* indices = descriptor ? descriptor->IndicesDescriptor() : nullptr;
  if (!indices) return nullptr;
  const std::int32_t number = indices->GetIndexFromName(aIndex);
  if (number < 0) return nullptr;
  TnxIndexDescriptor* index = indices->Indices(number);
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  if (!key || key->Filter()) return nullptr;
  for (std::int32_t k = 0; k < key->KeyFieldCount(); ++k)
    if (!omKeepsEveryRecord(key->KeyFields(k)->NullBehaviour())) return nullptr;
  return key;
}

}  // namespace

bool TnxSqlRowBuilder::HandleRowThunk(void* aSelf, void* aCookie) {
  return static_cast<TnxSqlRowBuilder*>(aSelf)->HandleRow(aCookie);
}

bool TnxSqlRowBuilder::WriteRowThunk(void* aSelf, void* aCookie) {
  return static_cast<TnxSqlRowBuilder*>(aSelf)->WriteRow(aCookie);
}

// ---------------------------------------------------------------- the nested loop

// The nested loop of one run, made from the plan the run runs (read only)
// and the run's state: planned (each OR term's ordered sources joined by
// key) or unplanned (one level per source, inner 0, each testing what it
// can). It owns one input per level of the unplanned loop, the source the
// plan's level order reads there. Open readies the run's marks and record
// hashes, Fill produces the rows, Close drops what Open made.
struct TnxSqlRowBuilder::NestedLoopOperator final : TnxSqlRowOperator {
  // One level of the unplanned loop: its source, read for each row of the
  // levels outside it.
  struct LevelInput final : TnxSqlTableInput {
    TnxSqlRowRange& Source;
    explicit LevelInput(TnxSqlRowRange& aSource) : Source(aSource) {}
    TnxSqlTableProxy* Open(TnxSqlContext*) override { return Source.Table(); }
  };

  TnxSqlRowBuilder& B;
  const TnxSqlJoinPlan& Plan;
  TnxSqlRowBuildRun& State;
  void* UserData;
  std::vector<std::unique_ptr<LevelInput>> Levels;  // inner (0) to outer
  std::int32_t Terms = 0;
  // An outer join over several OR terms: a record that one term matches
  // must get no NULL-extended row from another, so the terms join as inner
  // joins and the unmatched records are completed after the last one.
  bool CompleteOuter = false;
  // The reads the first OR term's innermost source started (one per IN
  // value): one read along the index is in its order.
  std::int32_t FirstTermReads = 0;

  NestedLoopOperator(TnxSqlRowBuilder& aBuilder, const TnxSqlJoinPlan& aPlan, TnxSqlRowBuildRun& aRun,
                     void* aUserData)
      : B(aBuilder), Plan(aPlan), State(aRun), UserData(aUserData) {}

  bool Open() override {
    if (Plan.Keyed) return OpenPlanned();
    // Without an ORDER BY the rows are in the order wanted: any.
    B.SortedState = Plan.Order == ssUnordered ? ssUnordered : ssOrdered;
    if (Plan.Order == ssReversed) B.ReadReversed = true;
    const std::int32_t count = B.FSources->Count();
    for (std::int32_t l = 0; l < count; ++l)
      Levels.push_back(std::make_unique<LevelInput>(
          *B.FSources->GetItem(Plan.LevelSource.empty() ? l : Plan.LevelSource[std::size_t(l)])));
    if (count == 0) return true;
    if (count >= 2) MakeOuterHashes();
    // An outer join descends without tests and an OR term's factors do not
    // hold alone: the whole condition is tested at every level then (the
    // plan's level order is made for the same one AND term).
    if (B.FJoinCondition && B.FJoinCondition->CondTermCount() == 1 && State.OuterJoinMode == jmNone)
      State.LevelTerm = B.FJoinCondition->GetCondTerm(0);
    struct LevelTables final : InxSqlRowRangeList {
      const std::vector<std::unique_ptr<LevelInput>>& levels;
      explicit LevelTables(const std::vector<std::unique_ptr<LevelInput>>& aLevels) : levels(aLevels) {}
      std::int32_t RangeCount() const override { return std::int32_t(levels.size()); }
      TnxSqlTableProxy* RangeTable(std::int32_t aIndex) const override {
        return levels[std::size_t(aIndex)]->Source.Table();
      }
    };
    if (B.FJoinCondition) B.FJoinCondition->SetLevelDep(B.FContext, LevelTables(Levels));
    return true;
  }

  bool OpenPlanned() {
    if (Plan.Order == ssReversed) B.ReadReversed = true;
    Terms = B.FJoinCondition ? B.FJoinCondition->CondTermCount() : 0;
    if (Terms >= 2) {
      State.DupList = std::make_unique<TnxNRecordHash>();
      for (std::int32_t i = 0; i < B.FSources->Count(); ++i) State.DupList->AddTable(B.FSources->GetItem(i)->Table());
    }
    CompleteOuter = State.OuterJoinMode != jmNone && Terms >= 2 && B.FSources->Count() >= 2;
    if (CompleteOuter) MakeOuterHashes();
    return true;
  }

  void Fill() override {
    if (Plan.Keyed) {
      FillPlanned();
      return;
    }
    if (Levels.empty()) return;
    State.Level = std::int32_t(Levels.size()) - 1;
    IterateLevel(UserData);
    if (Levels.size() >= 2) CompleteOuterJoin();
  }

  void FillPlanned() {
    // The terms' walk states the owner keeps, lent to this run (a loop run
    // within this one finds none and makes its own); this run's filters
    // go before they are given back.
    TnxSqlRowRangeWalks walks;
    if (TnxSqlRowRangeWalks* kept = B.KeptWalks()) walks = std::move(*kept);
    struct GiveBack {
      TnxSqlRowBuilder& b;
      TnxSqlRowRangeWalks& w;
      ~GiveBack() {
        for (std::vector<TnxSqlRowRangeRun>& term : w)
          for (TnxSqlRowRangeRun& r : term) r.ClearGlobalFilters();
        if (TnxSqlRowRangeWalks* kept = b.KeptWalks(); kept && kept->empty()) *kept = std::move(w);
      }
    } giveBack{B, walks};
    if (walks.size() < std::size_t(Terms)) walks.resize(std::size_t(Terms));
    State.FirstCondTerm = true;
    for (std::int32_t t = 0; t < Terms && !B.LimitReached; ++t) {
      State.LastCondTerm = t == Terms - 1;
      const TnxSqlRowRangeList* ordered = Plan.Term(t);
      if (!ordered) continue;
      // The term's walk, its marks, counters and filters are this run's:
      // the plan's list is only read.
      TnxSqlRowRangeJoin join(*ordered, walks[std::size_t(t)]);
      join.FOuterJoin = State.OuterJoinMode != jmNone && !CompleteOuter;
      B.AttachGlobalFilters(join);
      join.Join(B.FContext, B.FJoinCondition->GetCondTerm(t), B.ReadReversed, UserData, State.RowHandler);
      if (t == 0 && ordered->Count() > 0) FirstTermReads = join.Source(0).IterateCalled;
      State.RecordRead += join.FRecordsRead;
      B.FContext->RecordsRead = State.RecordRead;
      State.FirstCondTerm = false;
    }
    if (CompleteOuter && !B.LimitReached) CompleteOuterJoin();
    // One range read once along the index is in its order; out of the
    // ORDER BY's order the limit is the owner's, after its sort (the plan
    // dropped it).
    B.SortedState = ssUnordered;
    if (Plan.Order != ssUnordered) {
      const TnxSqlRowRangeList* ordered = Plan.Term(0);
      if (ordered && ordered->Count() == 1 && FirstTermReads <= 1) B.SortedState = ssOrdered;
    }
    if (B.SortedState == ssUnordered && B.LimitDependsOnMatchingSort) B.Limit = -1;
  }

  void Close() override {
    State.DupList.reset();
    State.RecListL.reset();
    State.RecListR.reset();
    State.LevelTerm = nullptr;
    Levels.clear();
  }

  // The record hashes of an outer join's preserved sides.
  void MakeOuterHashes() {
    if (State.OuterJoinMode == jmLeft || State.OuterJoinMode == jmFull) {
      State.RecListL = std::make_unique<TnxNRecordHash>();
      State.RecListL->AddTable(B.FSources->GetItem(0)->Table());
    }
    if (State.OuterJoinMode == jmRight || State.OuterJoinMode == jmFull) {
      State.RecListR = std::make_unique<TnxNRecordHash>();
      State.RecListR->AddTable(B.FSources->GetItem(1)->Table());
    }
  }

  // The rows of the preserved sides' unmatched records once the join has
  // run, with the other side empty, the left side first.
  void CompleteOuterJoin() {
    const auto complete = [&](TnxNRecordHash* aHash, TnxSqlTableProxy* aPreserved, TnxSqlTableProxy* aEmptied) {
      if (!aHash || NoProcessingCount > 0) return;
      aEmptied->NullRecord();
      aPreserved->SetIndex(u"");
      aPreserved->Iterate(
          [&](void*) {
            // The writer, or the owner's loop procedure when it has one.
            if (!aHash->Exists()) State.InnerRowHandler(&B);
            return true;
          },
          &B, false, true);
    };
    complete(State.RecListL.get(), B.FSources->GetItem(0)->Table(), B.FSources->GetItem(1)->Table());
    complete(State.RecListR.get(), B.FSources->GetItem(1)->Table(), B.FSources->GetItem(0)->Table());
  }

  // The condition's part that the unplanned loop tests at the current level.
  TnxSqlTriStateBool LevelCondition() const {
    const std::int32_t level = State.Level;
    if (State.LevelTerm)
      return State.LevelTerm->AsBooleanAt(level, level == std::int32_t(Levels.size()) - 1, B.FContext);
    return level <= 0 ? B.FJoinCondition->AsBoolean(B.FContext) : B.FJoinCondition->AsBooleanLevel(level, B.FContext);
  }

  void IterateLevel(void* Cookie) {
    if (NoProcessingCount > 0) return;
    if (!Cookie) Cookie = &B;
    TnxSqlRowRange& source = Levels[std::size_t(State.Level)]->Source;
    if (B.ContainsSearch) {
      B.IterateContains(B.FContext, source.Table(), [this, Cookie] { ProcessLevel(Cookie); });
      return;
    }
    source.Iterate(Cookie, B.ReadReversed, [this](void* aCookie) { return ProcessLevel(aCookie); });
  }

  bool ProcessLevel(void* Cookie) {
    if (B.LimitReached) return false;
    ++State.RecordRead;
    B.FContext->RecordsRead = State.RecordRead;
    if ((State.RecordRead & 0x3FF) == 0) nxCheckTimeout();
    if (State.Level <= 0) {
      if (!B.FJoinCondition || LevelCondition() == tsbTrue) {
        // A loop procedure that answers False ends the production.
        if (!State.RowHandler(Cookie) && !B.LimitReached && State.InnerRowHandler.Code != &WriteRowThunk)
          B.LimitReached = true;
      }
    } else if (State.OuterJoinMode != jmNone || !B.FJoinCondition || LevelCondition() == tsbTrue) {
      --State.Level;
      struct Up {
        std::int32_t& l;
        ~Up() { ++l; }
      } up{State.Level};
      IterateLevel(Cookie);
    }
    // The flag, not the counts: with TOP 0 the first qualifying row, not the
    // first record read, ends the loop.
    return !B.LimitReached;
  }
};

void TnxSqlRowBuilder::RunNestedLoop(const TnxSqlJoinPlan& aPlan, void* UserData) {
  NestedLoopOperator loop(*this, aPlan, *FRun, UserData);
  loop.Run();
}

void TnxSqlRowBuilder::AttachGlobalFilters(TnxSqlRowRangeJoin& aJoin) {
  for (std::int32_t i = 0; i < aJoin.Sources().Count(); ++i) {
    const TnxSqlRowRange* source = aJoin.Sources().GetItem(i);
    TnxSqlRowRangeRun& run = aJoin.Source(i);
    TnxList* list = run.GlobalFilters();
    // A kept walk's list serves again, emptied.
    if (list) run.ClearGlobalFilters();
    const bool verbose = LogsVerbose();
    // A key range walk never reads them: a one-key read cloned the WHERE's
    // factors and freed them unread every run.
    if (!verbose && source->WalksKeyRange()) continue;
    if (!list) run.SetGlobalFilters(list = platform::create<TnxList>());
    TransferWhereFilters(source->Table(), nullptr, list, nullptr);
    if (verbose) {
      LogVerbose(nxsqlte::cat({u"Global join filters on table \"", TableLogName(source->Table()), u"\""}));
      if (list->Count() == 0) LogVerbose(u"  (none)");
      for (std::int32_t k = 0; k < list->Count(); ++k)
        LogVerbose(static_cast<TnxSqlCondFactor*>(list->Items(k))->ToString());
    }
  }
}

TnxSqlRowRangeWalks* TnxSqlRowBuilder::KeptWalks() {
  if (FOwnerJoin) {
    TnxSqlRootNode* owner = FOwnerJoin->Owner();
    return owner ? &nxSqlTableRunOf(owner, *FOwnerJoin).Walks : nullptr;
  }
  auto* select = platform::objectAs<TnxSqlSELECT>(FOwnerSelect);
  return select ? &nxSqlRunStatesOf(*select).State(select).Walks : nullptr;
}

void TnxSqlRowBuilder::OrderUnplannedLevels(TnxSqlCondTerm* aTerm) {
  const std::int32_t count = FSources->Count();
  std::vector<bool> outer(std::size_t(count), false);
  bool any = false;
  for (std::int32_t f = 0; f < aTerm->CondFactorCount(); ++f) {
    TnxSqlCondFactor* factor = aTerm->GetCondFactor(f);
    bool subQuery = false;
    factor->Traverse(
        [&subQuery](TnxSqlNode* aNode, platform::TObject*) { subQuery = subQuery || aNode->is<TnxSqlSELECT>(); },
        nullptr, true);
    if (!subQuery) continue;
    std::int32_t reads = -1, sources = 0;
    for (std::int32_t i = 0; i < count && sources < 2; ++i)
      if (factor->DependsOn(FContext, FSources->GetItem(i)->Table())) {
        reads = i;
        ++sources;
      }
    if (sources != 1) continue;
    outer[std::size_t(reads)] = true;
    any = true;
  }
  if (!any) return;
  // Inner to outer: the other sources in FROM order, then the ones to test
  // first in FROM order.
  std::vector<std::int32_t>& levels = FPlan.LevelSource;
  for (const bool first : {false, true})
    for (std::int32_t i = 0; i < count; ++i)
      if (outer[std::size_t(i)] == first) levels.push_back(i);
  bool fromOrder = true;
  for (std::int32_t i = 0; i < count; ++i) fromOrder = fromOrder && levels[std::size_t(i)] == i;
  if (fromOrder) levels.clear();
}

bool TnxSqlRowBuilder::HandleRow(void* Cookie) {
  TnxSqlRowBuildRun& run = *FRun;
  if (run.DupList && !run.FirstCondTerm && run.DupList->Exists()) return true;
  bool result = false;
  if (!LimitReached) {
    result = run.InnerRowHandler(Cookie);
    if (result && LimitHit()) {
      LimitReached = true;
      result = false;
    }
  }
  if (run.DupList && !run.LastCondTerm) run.DupList->Add();
  if (run.RecListL && !run.RecListL->Exists()) run.RecListL->Add();
  if (run.RecListR && !run.RecListR->Exists()) run.RecListR->Add();
  return result;
}

bool TnxSqlRowBuilder::WriteRow(void*) {
  if (LimitReached) return false;
  if (Limit == 0 || (Limit > 0 && RecordsWritten < LimitStart)) {
    ++RecordsWritten;
    return true;
  }
  if (LimitHit()) {
    LimitReached = true;
    return false;
  }
  if (!FTargetTable) throw EnxInternalSQLException(u"Assertion failed in nxsqlTableExp: row builder without a target table");
  FTargetTable->Insert();
  for (std::size_t i = 0; i < TargetFields.size(); ++i) {
    TnxSqlFieldProxy* target = TargetFields[i];
    if (TnxSqlSimpleExpression* e = SourceFieldExpressions[i]) {
      e->StoreValue(FContext, target);
    } else {
      target->SetValue(platform::Variant(1), false, false);
    }
  }
  // TOP out of the ORDER BY's order: a row the sort would cut is not written.
  if (TopKeeper && Limit < 0 && !TopKeeper->Admits()) return true;
  FieldCopier->Execute();
  const TnxResult r = FTargetTable->Post();
  if (r != 0) throw EnxSqlException(r, u"Unable to write a result row", {});
  ++RecordsWritten;
  return true;
}

// ---------------------------------------------------------------- result order

TnxSqlSortedState TnxSqlRowBuilder::IndexOrder(TnxSqlTableProxy* aTable, const nxString& aIndex,
                                               std::int32_t aFixedSegments,
                                               const std::vector<std::int32_t>& aFixedFields) {
  auto* orderKey = platform::objectAs<TnxCompKeyDescriptor>(fOrderByDescriptor->KeyDescriptor());
  if (!orderKey || orderKey->KeyFieldCount() == 0) return ssUnordered;
  // The ORDER BY keys as the source fields their result columns copy.
  struct Key {
    std::int32_t field;
    bool ascending;
    TnxNullBehaviour nulls;
  };
  std::vector<Key> keys;
  for (std::int32_t i = 0; i < orderKey->KeyFieldCount(); ++i) {
    TnxKeyFieldDescriptor* kf = orderKey->KeyFields(i);
    if (!omPlainKeyField(kf) || !omKeepsEveryRecord(kf->NullBehaviour())) return ssUnordered;
    const auto pair = std::find_if(FColumnFields.begin(), FColumnFields.end(),
                                   [&](const auto& p) { return p.second->Index() == kf->FieldNumber(); });
    if (pair == FColumnFields.end()) return ssUnordered;
    TnxSqlFieldProxy* source = pair->first;
    if (source->OwnerTable() != aTable || source->CalculatedField() || source->GetType() != pair->second->GetType() ||
        !omPlainOrderType(source->GetType()))
      return ssUnordered;
    if (std::find(aFixedFields.begin(), aFixedFields.end(), source->Index()) != aFixedFields.end()) continue;
    keys.push_back({source->Index(), kf->Ascend(), kf->NullBehaviour()});
  }
  if (keys.empty()) return ssOrdered;
  TnxCompKeyDescriptor* key = omWholeIndexKey(aTable, aIndex);
  if (!key || key->KeyFieldCount() - aFixedSegments < std::int32_t(keys.size())) return ssUnordered;
  // Read backwards an index turns its direction and where its NULLs are; a
  // field that holds no NULL only needs the direction.
  for (const bool reversed : {false, true}) {
    bool fits = true;
    for (std::size_t k = 0; k < keys.size() && fits; ++k) {
      TnxKeyFieldDescriptor* seg = key->KeyFields(aFixedSegments + std::int32_t(k));
      TnxFieldDescriptor* field = seg->Field();
      fits = omPlainKeyField(seg) && field && seg->FieldNumber() == keys[k].field &&
             (seg->Ascend() != reversed) == keys[k].ascending &&
             (field->fdRequired || (omNullsFirst(seg->NullBehaviour(), seg->Ascend()) != reversed) ==
                                       omNullsFirst(keys[k].nulls, keys[k].ascending));
    }
    if (fits) return reversed ? ssReversed : ssOrdered;
  }
  return ssUnordered;
}

TnxSqlSortedState TnxSqlRowBuilder::MatchOrderIndex() {
  if (FSources->Count() != 1 || !fOrderByDescriptor || ContainsSearch) return ssUnordered;
  TnxSqlTableProxy* table = FSources->GetItem(0)->Table();
  if (!table || table->className() != "TnxSqlTableProxy" || !table->GetCursor()) return ssUnordered;
  LogNormal(u"Looking for index that matches requested output order");
  TnxSqlSortedState best = ssUnordered;
  nxString bestName;
  std::int32_t bestNumber = -1;
  for (std::int32_t i = 0; i < table->GetIndexCount() && best != ssOrdered; ++i) {
    const nxString name = table->IndexName(i);
    const TnxSqlSortedState s = IndexOrder(table, name, 0, {});
    if (s == ssUnordered || (s == ssReversed && best == ssReversed)) continue;
    best = s;
    bestName = name;
    bestNumber = i;
  }
  if (best == ssUnordered) return best;
  if (best == ssReversed)
    LogNormal(u"Reverse match! :" + bestName);
  else
    LogNormal(nxsqlte::cat({u"Match! :", nxsqlte::numText(bestNumber), u": ", bestName}));
  FPlan.OrderIndex = bestName;
  FPlan.OrderReversed = best == ssReversed;
  return best;
}

TnxSqlSortedState TnxSqlRowBuilder::KeyRelationSortedState() {
  if (FSources->Count() != 1 || !fOrderByDescriptor || ContainsSearch || !FJoinCondition ||
      FJoinCondition->CondTermCount() != 1)
    return ssUnordered;
  const TnxSqlRowRangeList* ordered = OrderedSources(0);
  if (!ordered || ordered->Count() != 1) return ssUnordered;
  const TnxSqlRowRange* source = ordered->GetItem(0);
  const TnxSqlKeyRelation* relation = source->KeyRelation();
  // An IN list reads one range per value, in the list's order.
  if (!relation || !relation->FCondF || relation->RelationFieldCount() == 0 ||
      relation->Segment(0).RelationOperator == roInList)
    return ssUnordered;
  // Leading exact equalities fix their columns: the ORDER BY keys on them
  // and those segments drop out.
  std::int32_t fixed = 0;
  std::vector<std::int32_t> fixedFields;
  for (; fixed < relation->RelationFieldCount(); ++fixed) {
    const TnxSqlKeyRelationSegmentData& seg = relation->Segment(fixed);
    if (seg.RelationOperator != roEQ || seg.RelationOperatorB != roNone || !seg.RelationField ||
        seg.RelationKeyFieldIsAlpha || !omExactType(seg.RelationField->GetType()))
      break;
    fixedFields.push_back(seg.RelationField->Index());
  }
  const TnxSqlSortedState s = IndexOrder(source->Table(), relation->FIndexName, fixed, fixedFields);
  if (s == ssUnordered) return s;
  LogVerbose(s == ssReversed ? u"Output will already be sorted correctly, but reversed"
                             : u"Output will already be sorted correctly");
  FPlan.OrderIndex = relation->FIndexName;
  FPlan.OrderReversed = s == ssReversed;
  return s;
}
