// The nested-loop join of the row builder (planned and unplanned), the row
// handler with its OR-term duplicate check and outer-join marks, and the
// row writer.
#include <limits>

#include "nxllList.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsrTimeoutHandling.h"

namespace {

// Frees the global filters of an OR term's sources on every exit.
struct TermFilters {
  TnxSqlRowRangeList* list;
  ~TermFilters() {
    for (std::int32_t i = 0; i < list->Count(); ++i) list->GetItem(i)->SetGlobalFilters(nullptr);
  }
};

}  // namespace

TnxSqlRowBuilder::DropOuterHashes::~DropOuterHashes() {
  b->RecListL.reset();
  b->RecListR.reset();
}

bool TnxSqlRowBuilder::HandleRowThunk(void* aSelf, void* aCookie) {
  return static_cast<TnxSqlRowBuilder*>(aSelf)->HandleRow(aCookie);
}

bool TnxSqlRowBuilder::WriteRowThunk(void* aSelf, void* aCookie) {
  return static_cast<TnxSqlRowBuilder*>(aSelf)->WriteRow(aCookie);
}

void TnxSqlRowBuilder::PlannedLoop(void* UserData) {
  LogVerbose(u"Was optimized");
  // Sorted output needs the ORDER BY machinery; until then the limit is
  // left to the owner whenever it depends on the order.
  if (LimitDependsOnMatchingSort) Limit = -1;
  const std::int32_t terms = FJoinCondition ? FJoinCondition->CondTermCount() : 0;
  if (terms >= 2) {
    DupList = std::make_unique<TnxNRecordHash>();
    for (std::int32_t i = 0; i < FSources->Count(); ++i) DupList->AddTable(FSources->GetItem(i)->Table());
  }
  struct DropHash {
    std::unique_ptr<TnxNRecordHash>& h;
    ~DropHash() { h.reset(); }
  } dropHash{DupList};
  // An outer join over several OR terms: a record that one term matches
  // must get no NULL-extended row from another, so the terms join as inner
  // joins and the unmatched records are completed after the last one.
  const bool completeOuter = FOuterJoinMode != jmNone && terms >= 2 && FSources->Count() >= 2;
  DropOuterHashes dropOuter{this};
  if (completeOuter) MakeOuterHashes();
  FirstCondTerm = true;
  for (std::int32_t t = 0; t < terms && !LimitReached; ++t) {
    LastCondTerm = t == terms - 1;
    TnxSqlRowRangeList* ordered = OrderedSources(t);
    if (!ordered) continue;
    ordered->FOuterJoin = FOuterJoinMode != jmNone && !completeOuter;
    TermFilters filters{ordered};
    AttachGlobalFilters(*ordered);
    ordered->FRecordsRead = 0;
    ordered->Join(FContext, FJoinCondition->GetCondTerm(t), ReadReversed, UserData, RowHandler);
    FRecordRead += ordered->FRecordsRead;
    FContext->RecordsRead = FRecordRead;
    FirstCondTerm = false;
  }
  if (completeOuter && !LimitReached) CompleteOuterJoin();
  SortedState = ssUnordered;
  if (LimitDependsOnMatchingSort) Limit = -1;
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
  LogVerbose(u"Was not optimized");
  // Rows come in ORDER BY order only through the index matching of the
  // ORDER BY machinery, which is not here yet.
  SortedState = fOrderByDescriptor ? ssUnordered : ssOrdered;
  if (SortedState == ssUnordered && LimitDependsOnMatchingSort) Limit = -1;
  const std::int32_t count = FSources->Count();
  if (count == 0) return;
  DropOuterHashes dropOuter{this};
  if (count >= 2) MakeOuterHashes();
  if (FJoinCondition) FJoinCondition->SetLevelDep(FContext, *FSources);
  Level = count - 1;
  IterateLevel(UserData);
  if (count >= 2) CompleteOuterJoin();
}

void TnxSqlRowBuilder::MakeOuterHashes() {
  if (FOuterJoinMode == jmLeft || FOuterJoinMode == jmFull) {
    RecListL = std::make_unique<TnxNRecordHash>();
    RecListL->AddTable(FSources->GetItem(0)->Table());
  }
  if (FOuterJoinMode == jmRight || FOuterJoinMode == jmFull) {
    RecListR = std::make_unique<TnxNRecordHash>();
    RecListR->AddTable(FSources->GetItem(1)->Table());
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
          if (!aHash->Exists()) InnerRowHandler(this);
          return true;
        },
        this, false, true);
  };
  complete(RecListL.get(), FSources->GetItem(0)->Table(), FSources->GetItem(1)->Table());
  complete(RecListR.get(), FSources->GetItem(1)->Table(), FSources->GetItem(0)->Table());
}

void TnxSqlRowBuilder::IterateLevel(void* Cookie) {
  if (NoProcessingCount > 0) return;
  if (!Cookie) Cookie = this;
  TnxSqlRowRange* source = FSources->GetItem(Level);
  if (ContainsSearch) {
    IterateContains(FContext, source->Table(), Cookie);
    return;
  }
  source->Iterate(Cookie, ReadReversed, [this](void* aCookie) { return ProcessLevel(aCookie); });
}

bool TnxSqlRowBuilder::ProcessLevel(void* Cookie) {
  if (LimitReached) return false;
  ++FRecordRead;
  FContext->RecordsRead = FRecordRead;
  if ((FRecordRead & 0x3FF) == 0) nxCheckTimeout();
  if (Level <= 0) {
    if (!FJoinCondition || FJoinCondition->AsBoolean(FContext) == tsbTrue) {
      // A loop procedure that answers False ends the production.
      if (!RowHandler(Cookie) && !LimitReached && InnerRowHandler.Code != &WriteRowThunk) LimitReached = true;
    }
  } else if (FOuterJoinMode != jmNone || !FJoinCondition ||
             FJoinCondition->AsBooleanLevel(Level, FContext) == tsbTrue) {
    --Level;
    struct Up {
      std::int32_t& l;
      ~Up() { ++l; }
    } up{Level};
    IterateLevel(Cookie);
  }
  // The flag, not the counts: with TOP 0 the first qualifying row, not the
  // first record read, ends the loop.
  return !LimitReached;
}

bool TnxSqlRowBuilder::HandleRow(void* Cookie) {
  if (DupList && !FirstCondTerm && DupList->Exists()) return true;
  bool result = false;
  if (!LimitReached) {
    result = InnerRowHandler(Cookie);
    if (result && LimitHit()) {
      LimitReached = true;
      result = false;
    }
  }
  if (DupList && !LastCondTerm) DupList->Add();
  if (RecListL && !RecListL->Exists()) RecListL->Add();
  if (RecListR && !RecListR->Exists()) RecListR->Add();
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
      platform::Variant v;
      e->GetValue(FContext, v);
      if (v.isNullOrEmpty())
        target->SetFieldToNull();
      else
        target->SetValue(v, false, false);
    } else {
      target->SetValue(platform::Variant(1), false, false);
    }
  }
  FieldCopier->Execute();
  const TnxResult r = FTargetTable->Post();
  if (r != 0) throw EnxSqlException(r, u"Unable to write a result row", {});
  ++RecordsWritten;
  return true;
}
