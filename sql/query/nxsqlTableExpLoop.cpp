// The nested-loop join of the row builder (planned and unplanned), the row
// handler with its OR-term duplicate check and outer-join marks, the row
// writer, and the result order: whether the only source read along an
// index gives the ORDER BY's order (no sort, and TOP ends the walk).
#include <algorithm>
#include <limits>

#include "nxllList.h"
#include "nxsdDataDictionaryFields.h"
#include "nxsdDataDictionaryIndices.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"
#include "nxsrTimeoutHandling.h"

namespace {

// Frees the global filters of an OR term's sources on every exit.
struct TermFilters {
  TnxSqlRowRangeList* list;
  ~TermFilters() {
    for (std::int32_t i = 0; i < list->Count(); ++i) list->GetItem(i)->SetGlobalFilters(nullptr);
  }
};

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

TnxSqlRowBuilder::DropOuterHashes::~DropOuterHashes() {
  b->FRun->RecListL.reset();
  b->FRun->RecListR.reset();
}

bool TnxSqlRowBuilder::HandleRowThunk(void* aSelf, void* aCookie) {
  return static_cast<TnxSqlRowBuilder*>(aSelf)->HandleRow(aCookie);
}

bool TnxSqlRowBuilder::WriteRowThunk(void* aSelf, void* aCookie) {
  return static_cast<TnxSqlRowBuilder*>(aSelf)->WriteRow(aCookie);
}

void TnxSqlRowBuilder::PlannedLoop(void* UserData) {
  // Out of the ORDER BY's order the limit is the owner's, after its sort
  // (the plan dropped it).
  const TnxSqlSortedState order = RunningPlan().Order;
  if (order == ssReversed) ReadReversed = true;
  const std::int32_t terms = FJoinCondition ? FJoinCondition->CondTermCount() : 0;
  if (terms >= 2) {
    FRun->DupList = std::make_unique<TnxNRecordHash>();
    for (std::int32_t i = 0; i < FSources->Count(); ++i) FRun->DupList->AddTable(FSources->GetItem(i)->Table());
  }
  struct DropHash {
    std::unique_ptr<TnxNRecordHash>& h;
    ~DropHash() { h.reset(); }
  } dropHash{FRun->DupList};
  // An outer join over several OR terms: a record that one term matches
  // must get no NULL-extended row from another, so the terms join as inner
  // joins and the unmatched records are completed after the last one.
  const bool completeOuter = FRun->OuterJoinMode != jmNone && terms >= 2 && FSources->Count() >= 2;
  DropOuterHashes dropOuter{this};
  if (completeOuter) MakeOuterHashes();
  FRun->FirstCondTerm = true;
  for (std::int32_t t = 0; t < terms && !LimitReached; ++t) {
    FRun->LastCondTerm = t == terms - 1;
    TnxSqlRowRangeList* ordered = OrderedSources(t);
    if (!ordered) continue;
    ordered->FOuterJoin = FRun->OuterJoinMode != jmNone && !completeOuter;
    TermFilters filters{ordered};
    AttachGlobalFilters(*ordered);
    ordered->FRecordsRead = 0;
    ordered->Join(FContext, FJoinCondition->GetCondTerm(t), ReadReversed, UserData, FRun->RowHandler);
    FRun->RecordRead += ordered->FRecordsRead;
    FContext->RecordsRead = FRun->RecordRead;
    FRun->FirstCondTerm = false;
  }
  if (completeOuter && !LimitReached) CompleteOuterJoin();
  // One range read once along the index is in its order.
  SortedState = ssUnordered;
  if (order != ssUnordered) {
    TnxSqlRowRangeList* ordered = OrderedSources(0);
    if (ordered && ordered->Count() == 1 && ordered->GetItem(0)->IterateCalled <= 1) SortedState = ssOrdered;
  }
  if (SortedState == ssUnordered && LimitDependsOnMatchingSort) Limit = -1;
}

void TnxSqlRowBuilder::AttachGlobalFilters(TnxSqlRowRangeList& aOrdered) {
  for (std::int32_t i = 0; i < aOrdered.Count(); ++i) {
    TnxSqlRowRange* source = aOrdered.GetItem(i);
    TnxOwned<TnxList> list(platform::create<TnxList>());
    TransferWhereFilters(source->Table(), nullptr, list.get(), nullptr);
    if (LogsVerbose()) {
      LogVerbose(nxsqlte::cat({u"Global join filters on table \"", TableLogName(source->Table()), u"\""}));
      if (list->Count() == 0) LogVerbose(u"  (none)");
      for (std::int32_t k = 0; k < list->Count(); ++k)
        LogVerbose(static_cast<TnxSqlCondFactor*>(list->Items(k))->ToString());
    }
    source->SetGlobalFilters(list.release());
  }
}

void TnxSqlRowBuilder::UnplannedLoop(void* UserData) {
  // Without an ORDER BY the rows are in the order wanted: any.
  const TnxSqlSortedState match = RunningPlan().Order;
  SortedState = match == ssUnordered ? ssUnordered : ssOrdered;
  if (match == ssReversed) ReadReversed = true;
  const std::int32_t count = FSources->Count();
  if (count == 0) return;
  DropOuterHashes dropOuter{this};
  if (count >= 2) MakeOuterHashes();
  struct DropLevels {
    TnxSqlRowBuilder* b;
    ~DropLevels() { b->FRun->LevelTerm = nullptr; }
  } dropLevels{this};
  // An outer join descends without tests and an OR term's factors do not
  // hold alone: the whole condition is tested at every level then (the
  // plan's level order is made for the same one AND term).
  if (FJoinCondition && FJoinCondition->CondTermCount() == 1 && FRun->OuterJoinMode == jmNone)
    FRun->LevelTerm = FJoinCondition->GetCondTerm(0);
  // The sources by level, inner (0) to outer.
  struct Levels final : InxSqlRowRangeList {
    const TnxSqlRowBuilder* b;
    explicit Levels(const TnxSqlRowBuilder* aBuilder) : b(aBuilder) {}
    std::int32_t RangeCount() const override { return b->FSources->Count(); }
    TnxSqlTableProxy* RangeTable(std::int32_t aIndex) const override { return b->LevelSource(aIndex)->Table(); }
  };
  if (FJoinCondition) FJoinCondition->SetLevelDep(FContext, Levels(this));
  FRun->Level = count - 1;
  IterateLevel(UserData);
  if (count >= 2) CompleteOuterJoin();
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

TnxSqlRowRange* TnxSqlRowBuilder::LevelSource(std::int32_t aLevel) const {
  const std::vector<std::int32_t>& levels = RunningPlan().LevelSource;
  return FSources->GetItem(levels.empty() ? aLevel : levels[std::size_t(aLevel)]);
}

TnxSqlTriStateBool TnxSqlRowBuilder::LevelCondition() {
  const std::int32_t level = FRun->Level;
  if (FRun->LevelTerm) return FRun->LevelTerm->AsBooleanAt(level, level == FSources->Count() - 1, FContext);
  return level <= 0 ? FJoinCondition->AsBoolean(FContext) : FJoinCondition->AsBooleanLevel(level, FContext);
}

void TnxSqlRowBuilder::MakeOuterHashes() {
  if (FRun->OuterJoinMode == jmLeft || FRun->OuterJoinMode == jmFull) {
    FRun->RecListL = std::make_unique<TnxNRecordHash>();
    FRun->RecListL->AddTable(FSources->GetItem(0)->Table());
  }
  if (FRun->OuterJoinMode == jmRight || FRun->OuterJoinMode == jmFull) {
    FRun->RecListR = std::make_unique<TnxNRecordHash>();
    FRun->RecListR->AddTable(FSources->GetItem(1)->Table());
  }
}

void TnxSqlRowBuilder::CompleteOuterJoin() {
  // The preserved side's unmatched records with the other side empty, the
  // left side first.
  const auto complete = [&](TnxNRecordHash* aHash, TnxSqlTableProxy* aPreserved, TnxSqlTableProxy* aEmptied) {
    if (!aHash || NoProcessingCount > 0) return;
    aEmptied->NullRecord();
    aPreserved->SetIndex(u"");
    aPreserved->Iterate(
        [&](void*) {
          // The writer, or the owner's loop procedure when it has one.
          if (!aHash->Exists()) FRun->InnerRowHandler(this);
          return true;
        },
        this, false, true);
  };
  complete(FRun->RecListL.get(), FSources->GetItem(0)->Table(), FSources->GetItem(1)->Table());
  complete(FRun->RecListR.get(), FSources->GetItem(1)->Table(), FSources->GetItem(0)->Table());
}

void TnxSqlRowBuilder::IterateLevel(void* Cookie) {
  if (NoProcessingCount > 0) return;
  if (!Cookie) Cookie = this;
  TnxSqlRowRange* source = LevelSource(FRun->Level);
  if (ContainsSearch) {
    IterateContains(FContext, source->Table(), Cookie);
    return;
  }
  source->Iterate(Cookie, ReadReversed, [this](void* aCookie) { return ProcessLevel(aCookie); });
}

bool TnxSqlRowBuilder::ProcessLevel(void* Cookie) {
  if (LimitReached) return false;
  TnxSqlRowBuildRun& run = *FRun;
  ++run.RecordRead;
  FContext->RecordsRead = run.RecordRead;
  if ((run.RecordRead & 0x3FF) == 0) nxCheckTimeout();
  if (run.Level <= 0) {
    if (!FJoinCondition || LevelCondition() == tsbTrue) {
      // A loop procedure that answers False ends the production.
      if (!run.RowHandler(Cookie) && !LimitReached && run.InnerRowHandler.Code != &WriteRowThunk) LimitReached = true;
    }
  } else if (run.OuterJoinMode != jmNone || !FJoinCondition || LevelCondition() == tsbTrue) {
    --run.Level;
    struct Up {
      std::int32_t& l;
      ~Up() { ++l; }
    } up{run.Level};
    IterateLevel(Cookie);
  }
  // The flag, not the counts: with TOP 0 the first qualifying row, not the
  // first record read, ends the loop.
  return !LimitReached;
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
  TnxSqlRowRangeList* ordered = OrderedSources(0);
  if (!ordered || ordered->Count() != 1) return ssUnordered;
  TnxSqlRowRange* source = ordered->GetItem(0);
  TnxSqlKeyRelation* relation = source->KeyRelation();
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
