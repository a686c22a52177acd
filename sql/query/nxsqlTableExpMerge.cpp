#include "nxsqlTableExpMerge.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "nxllList.h"
#include "nxllMemoryManager.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsrTimeoutHandling.h"
#include "plOs.h"

PL_CLASS_INFO_IMPL(TnxSqlRecPosList, TnxObject, "TnxSqlRecPosList", nullptr)

namespace {
constexpr std::int32_t rplGrowBy = 512;
}  // namespace

TnxSqlRecPosList::~TnxSqlRecPosList() {
  if (FBuffer) nxFreeMem(FBuffer);
}

void TnxSqlRecPosList::Add(std::int64_t aRefNr) {
  if (FCount == FBufferCount) {
    // A group larger than the 32-bit count cannot be held by reference.
    if (FBufferCount > std::numeric_limits<std::int32_t>::max() - rplGrowBy)
      throw EnxInternalSQLException(u"Merge join key group too large");
    const std::int32_t grown = FBufferCount + rplGrowBy;
    if (FBuffer)
      nxReallocMem(FBuffer, std::size_t(grown) * sizeof(std::int64_t));
    else
      nxGetMem(FBuffer, std::size_t(grown) * sizeof(std::int64_t));
    FBufferCount = grown;
  }
  FBuffer[FCount++] = aRefNr;
}

// ---------------------------------------------------------------- the join

namespace {

nxString mjCount(std::int64_t aValue) {
  std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (aValue < 0) out.insert(out.begin(), '-');
  return nxString(out.begin(), out.end());
}

void mjFreeFilters(TnxList* aList) {
  if (!aList) return;
  for (std::int32_t i = 0; i < aList->Count(); ++i) platform::TObject::free(static_cast<TnxSqlNode*>(aList->Items(i)));
  aList->Clear();
}

bool mjFiltersTrue(TnxSqlContext* aContext, TnxList* aFilters) {
  for (std::int32_t i = 0; i < aFilters->Count(); ++i)
    if (static_cast<TnxSqlCondFactor*>(aFilters->Items(i))->AsBoolean(aContext) != tsbTrue) return false;
  return true;
}

// Types the walk cannot order as the comparison does: equality with a
// tolerance (floating values, dates and times), BLOBs, and padded or
// collated text, whose key order is the index's.
bool mjUnorderable(TnxSqlFieldProxy* aColumn) {
  const TnxFieldType t = aColumn->GetType();
  if (t == nxtSingle || t == nxtDouble || t == nxtExtended || t == nxtDate || t == nxtTime || t == nxtDateTime ||
      nxFieldTypeIn(t, nxBlobFieldTypes))
    return true;
  if (nxFieldTypeIn(t, nxStringFieldTypes) || t == nxtChar || t == nxtWideChar)
    return aColumn->GetDecimals() != 0 || aColumn->GetLocaleDesc() != nullptr;
  return false;
}

// One side of the merge: walked in join-key order, either the source table
// through its own index or the indirection table (join values and "recno")
// through its sort index. The group holds the source record references of
// the current key; the look-ahead is the first record after it.
struct TMjSide {
  TnxSqlTableProxy* Source = nullptr;
  TnxSqlTableProxy* Walk = nullptr;
  TnxSqlTableProxy* Indirection = nullptr;  // owned here; nil for the own-index walk
  std::vector<TnxSqlFieldProxy*> Columns;   // join columns on the source
  std::vector<TnxSqlFieldProxy*> WalkFields;
  TnxSqlFieldProxy* RecNo = nullptr;
  std::vector<TnxLocaleDescriptor*> Locales;
  TnxOwned<TnxSqlRecPosList> Group{platform::create<TnxSqlRecPosList>()};
  std::vector<platform::Variant> Key, Next;
  bool KeyHasNull = false;
  bool More = false;  // the look-ahead holds a record
  std::int64_t NextRef = 0;

  TMjSide() = default;
  TMjSide(const TMjSide&) = delete;
  TMjSide& operator=(const TMjSide&) = delete;
  ~TMjSide() {
    if (Indirection) {
      Indirection->SetOwner(nullptr);
      platform::TObject::free(Indirection);
    }
  }

  void ReadAhead(TnxSqlContext* aContext) {
    for (std::size_t k = 0; k < WalkFields.size(); ++k) Next[k] = WalkFields[k]->GetValue(aContext);
    NextRef = RecNo ? RecNo->GetValue(aContext).toInt64() : Walk->GetCurrentRecordID();
  }
  void Start(TnxSqlContext* aContext) {
    Key.resize(WalkFields.size());
    Next.resize(WalkFields.size());
    More = Walk->First();
    if (More) ReadAhead(aContext);
  }
  // Step on from the look-ahead (an own-index walk may have been moved by
  // the row loads: put it back first).
  void Step(TnxSqlContext* aContext) {
    if (!Indirection) {
      Walk->ClearNoRecordFlag();
      if (Walk->GetRecordByID(NextRef, nxltNoLock) != 0) {
        More = false;
        return;
      }
    }
    More = Walk->Next();
    if (More) ReadAhead(aContext);
  }
};

// -1, 0 or 1: the first column whose values are less or greater decides;
// NULL is never less or greater.
std::int32_t mjCompare(const std::vector<platform::Variant>& a, const TMjSide& aSide,
                       const std::vector<platform::Variant>& b, const TMjSide& bSide) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (nxSqlCompareByRelOp(roL, a[k], b[k], aSide.Locales[k], bSide.Locales[k], false, false, true)) return -1;
    if (nxSqlCompareByRelOp(roG, a[k], b[k], aSide.Locales[k], bSide.Locales[k], false, false, true)) return 1;
  }
  return 0;
}

bool mjSameKey(const std::vector<platform::Variant>& a, const std::vector<platform::Variant>& b,
               const TMjSide& aSide) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::uint32_t locale = aSide.Locales[k] ? aSide.Locales[k]->Locale() : 0;
    const std::uint32_t flags = aSide.Locales[k] ? aSide.Locales[k]->Flags() : 0;
    if (nxSqlCompareVariantsNullEqual(a[k], b[k], locale, flags) != 1) return false;
  }
  return true;
}

// The next key group of a side (empty at its end). With aAtLeast, groups
// below that key are passed over first.
void mjCollect(TnxSqlContext* aContext, TMjSide& aSide, const TMjSide* aOther, std::int64_t& aSteps) {
  aSide.Group->Clear();
  if (aOther) {
    while (aSide.More && mjCompare(aSide.Next, aSide, aOther->Key, *aOther) < 0) {
      if ((++aSteps & 0x3FF) == 0) nxCheckTimeout();
      aSide.Step(aContext);
    }
  }
  if (!aSide.More) return;
  aSide.Key = aSide.Next;
  aSide.KeyHasNull = std::any_of(aSide.Key.begin(), aSide.Key.end(),
                                 [](const platform::Variant& v) { return v.isNullOrEmpty(); });
  aSide.Group->Add(aSide.NextRef);
  for (;;) {
    if ((++aSteps & 0x3FF) == 0) nxCheckTimeout();
    aSide.Step(aContext);
    if (!aSide.More || !mjSameKey(aSide.Next, aSide.Key, aSide)) break;
    aSide.Group->Add(aSide.NextRef);
  }
}

}  // namespace

bool TnxSqlRowBuilder::TryMergeJoin(bool UseIndex, TnxSqlOuterJoinMode OuterJoinMode, std::int32_t& RecordsRead,
                                    void* UserData, TnxSqlRowBuilderCallback LoopProc) {
  if (!FOwnerJoin) return false;
  LogVerbose(u"");
  LogVerbose(u"Considering merge join");
  if (SwitchIsOn(u"$SQL$NO_MERGE_JOIN")) {
    LogNormal(u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true");
    return false;
  }
  if (OuterJoinMode != jmNone) {
    LogNormal(u"Mergejoin not possible with outer join.");
    return false;
  }
  const auto decline = [&](const char16_t* aWhy) {
    LogVerbose(aWhy);
    return false;
  };
  if (FOwnerJoin->Natural() || FOwnerJoin->UsingList()) return decline(u"Join is natural or using -> Can't use merge join.");
  if (!UseIndex) return decline(u"optimization disabled");
  if (UserData) return decline(u"UserData is <> nil");
  if (!FJoinCondition) return decline(u"No join condition");
  if (FSources->Count() != 2) return decline(u"Not a binary join");
  TnxSqlTableProxy* t1 = FSources->GetItem(0)->Table();
  TnxSqlTableProxy* t2 = FSources->GetItem(1)->Table();
  if (t1->IsMetaTable() || t2->IsMetaTable()) return decline(u"One more table is a meta-table, cannot merge-join those");
  if (FOwnerJoin->JoinType() == jtInner && (t1->GetRecordCount() == 0 || t2->GetRecordCount() == 0)) {
    LogNormal(u"INNER JOIN with at least one source table empty - shortcircuiting");
    SortedState = ssUnordered;
    return true;
  }
  if (FJoinCondition->CondTermCount() != 1) return decline(u"More than one logical term in join condition");
  if (LoopProc) return decline(u"Loop proc assigned (not a row-producing expression)");
  TnxSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  std::vector<TnxSqlCondFactor*> relations;
  TnxOwned<TnxList> filters1(platform::create<TnxList>()), filters2(platform::create<TnxList>());
  struct FreeLists {
    TnxList* a;
    TnxList* b;
    ~FreeLists() {
      mjFreeFilters(a);
      mjFreeFilters(b);
    }
  } freeLists{filters1.get(), filters2.get()};
  std::int32_t failed = -1;
  if (!SplitJoinTerm(term, t1, t2, OuterJoinMode, relations, filters1.get(), filters2.get(), failed)) {
    if (LogsVerbose())
      LogVerbose(nxsqlte::cat({failed >= 0 ? term->GetCondFactor(failed)->ToString() : term->ToString(),
                               u" is not a simple relation between ", TableLogName(t1), u" and ", TableLogName(t2)}));
    return false;
  }
  if (MergeJoin(OuterJoinMode, relations, RecordsRead, filters2.get(), filters1.get())) return true;
  LogVerbose(u"Simple merge join execution failed or was deemed sub-optimal");
  return false;
}

bool TnxSqlRowBuilder::MergeJoin(TnxSqlOuterJoinMode /*OuterJoinMode*/,
                                 const std::vector<TnxSqlCondFactor*>& JoinRelations, std::int32_t& RecordsRead,
                                 TnxList* Filters2, TnxList* Filters1) {
  TnxSqlRowRange* source1 = FSources->GetItem(0);
  TnxSqlRowRange* source2 = FSources->GetItem(1);
  TnxSqlTableProxy* t1 = source1->Table();
  TnxSqlTableProxy* t2 = source2->Table();
  // 1., 2.
  LogVerbose(u"Preparing for possible merge join");
  if (LogsVerbose()) {
    auto* select = platform::objectAs<TnxSqlSelectBase>(FOwnerSelect);
    if (select && select->WhereCondition())
      LogVerbose(nxsqlte::cat({u"Outer filter expression: ", select->WhereCondition()->ToString()}));
  }
  const auto codePage = [](TnxSqlTableProxy* t) -> std::int32_t {
    TnxSqlAbstractCursor* c = t->GetCursor();
    TnxDataDictionary* d = c ? c->Get_Dictionary() : nullptr;
    return d ? d->UsedStorageCodePage() : -1;
  };
  if (codePage(t1) != codePage(t2)) {
    LogVerbose(u"Codepages of tables don't match. Can't merge join.");
    return false;
  }
  // 3.
  if (LogsVerbose()) {
    LogVerbose(nxsqlte::cat({u"Simple outer join between ", TableLogName(t1), u" and ", TableLogName(t2)}));
    for (TnxSqlTableProxy* t : {t1, t2})
      LogVerbose(nxsqlte::cat({TableLogName(t), u" - Rows in table:", mjCount(t->GetRecordCount())}));
  }
  // 4. join columns
  TMjSide side1, side2;
  side1.Source = t1;
  side2.Source = t2;
  for (TnxSqlCondFactor* relation : JoinRelations) {
    TnxSqlFieldProxy* c1 = nullptr;
    TnxSqlFieldProxy* c2 = nullptr;
    if (!relation->IsSimpleRelationBetween(FContext, t1, t2, c1, c2) || !c1 || !c2) return false;
    if (c1->GetType() != c2->GetType() || c1->GetSize() != c2->GetSize()) {
      LogVerbose(u"Join field types are no exact match. Can't use merge join");
      return false;
    }
    if (mjUnorderable(c1) || mjUnorderable(c2)) {
      LogVerbose(u"Join field type has no exact order. Can't use merge join");
      return false;
    }
    side1.Columns.push_back(c1);
    side2.Columns.push_back(c2);
  }
  if (LogsVerbose()) {
    LogVerbose(u"Join attributes:");
    for (std::size_t k = 0; k < side1.Columns.size(); ++k)
      LogVerbose(nxsqlte::cat({u" ", side1.Columns[k]->Name(), u" and ", side2.Columns[k]->Name()}));
    LogVerbose(u"");
  }
  // 5., 6.
  const std::uint64_t started = platform::engineTickCount64();
  TransferJoinWhereFilters(t1, t2, JoinRelations, false, false, Filters1, Filters2, false);
  const std::int64_t full1 = t1->GetRecordCount(), full2 = t2->GetRecordCount();
  struct ClearRanges {
    TnxSqlTableProxy* a;
    TnxSqlTableProxy* b;
    ~ClearRanges() {
      a->ClearRange();
      b->ClearRange();
    }
  } clearRanges{t1, t2};
  // 7. prepare the sides
  std::int64_t prepRead = 0;
  const auto prepare = [&](TMjSide& aSide, TnxSqlRowRange* aSource, TnxList* aFilters) {
    TnxSqlTableProxy* t = aSide.Source;
    LogVerbose(nxsqlte::cat({u"Preparing ", TableLogName(t)}));
    for (TnxSqlFieldProxy* c : aSide.Columns) aSide.Locales.push_back(c->GetLocaleDesc());
    bool unique = false;
    if (aFilters->Count() == 0) {
      LogVerbose(u"No filters");
      if (FindJoinIndex(t, aSide.Columns, true, true, unique)) {
        LogVerbose(u"Table seems to have a join index");
        aSide.Walk = t;
        aSide.WalkFields = aSide.Columns;
        return;
      }
    } else if (LogsVerbose()) {
      LogVerbose(u"Filters:");
      for (std::int32_t i = 0; i < aFilters->Count(); ++i)
        LogVerbose(static_cast<TnxSqlCondFactor*>(aFilters->Items(i))->ToString());
    }
    LogVerbose(u"Table has no join index - building indirection table");
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    std::vector<nxString> names;
    for (std::size_t k = 0; k < aSide.Columns.size(); ++k) {
      TnxSqlFieldProxy* c = aSide.Columns[k];
      nxString name = c->Name();
      // A column joined twice gets a second name of its own.
      if (std::any_of(names.begin(), names.end(), [&](const nxString& n) { return nxsqlte::sameText(n, name); }))
        name = nxsqlte::cat({name, u"_", nxIntToStr(std::int32_t(k))});
      names.push_back(name);
      const TnxFieldType type = c->GetType() == nxtAutoInc ? nxtInt32 : c->GetType();
      defs->AddField(name, nxString(), type, c->GetSize(), c->GetDecimals(), 1, 1, false, dtNull, platform::Variant(),
                     false, c->GetLocaleDesc(), false, nullptr);
    }
    defs->AddField(u"recno", nxString(), nxtInt64, 8, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr,
                   false, nullptr);
    aSide.Indirection = FDatabase->CreateTemporaryTableWithoutIndex(FOwnerJoin, *defs);
    TnxSqlTableProxy* ind = aSide.Indirection;
    for (std::size_t k = 0; k < aSide.Columns.size(); ++k) aSide.WalkFields.push_back(ind->FieldNC(std::int32_t(k)));
    aSide.RecNo = ind->FieldNC(std::int32_t(aSide.Columns.size()));
    if (aFilters->Count() > 0) aSource->ApplyFilterRange(FContext, t, aFilters, FilterRangeLog());
    std::int32_t copied = 0, read = 0;
    for (bool ok = t->First(); ok; ok = t->Next()) {
      if ((++read & 0x3FF) == 0) nxCheckTimeout();
      if (aFilters->Count() > 0 && !mjFiltersTrue(FContext, aFilters)) continue;
      ind->Insert();
      for (std::size_t k = 0; k < aSide.Columns.size(); ++k) {
        const platform::Variant v = aSide.Columns[k]->GetValue(FContext);
        if (v.isNullOrEmpty())
          aSide.WalkFields[k]->SetFieldToNull();
        else
          aSide.WalkFields[k]->SetValue(v, false, false);
      }
      aSide.RecNo->SetValue(platform::Variant(t->GetCurrentRecordID()), false, false);
      const TnxResult r = ind->Post();
      if (r != 0) throw EnxSqlException(r, u"Unable to write an indirection row", {});
      ++copied;
    }
    t->ClearRange();
    LogVerbose(nxsqlte::cat({u"Rows copied: ", nxIntToStr(copied)}));
    prepRead += read;
    ind->AddIndex(u"SortIndex", nxString(), names, idAll, false, false);
    if (!ind->IndexExists(u"SortIndex"))
      throw EnxSqlException(1, u"Unable to sort an indirection table", {});
    ind->SetIndex(u"SortIndex");
    aSide.Walk = ind;
  };
  prepare(side1, source1, Filters1);
  prepare(side2, source2, Filters2);
  // 8. an index lookup per row is likely cheaper than a scan of a table ten
  // times larger
  const std::int64_t now1 = t1->GetRecordCount(), now2 = t2->GetRecordCount();
  const bool uncut = now1 >= full1 / 10 && now2 >= full2 / 10;
  if (uncut && ((!side2.Indirection && now2 > 10 * now1) || (!side1.Indirection && now1 > 10 * now2))) return false;
  // 9.
  RecordsRead = std::int32_t(std::min<std::int64_t>(std::int64_t(RecordsRead) + prepRead,
                                                    std::numeric_limits<std::int32_t>::max()));
  if (LogsNormal()) {
    LogNormal(u"");
    LogNormal(u"Merge join");
    LogNormal(u"");
    LogNormal(nxsqlte::cat({u"Prep-time:", mjCount(std::int64_t(platform::engineTickCount64() - started))}));
    LogNormal(nxsqlte::cat({u"Records read:", mjCount(prepRead)}));
  }
  // 10., 11.
  side1.Start(FContext);
  side2.Start(FContext);
  if (LimitDependsOnMatchingSort && Limit >= 0) {
    LogNormal(u"About to perform a merge join, limit depending on sort order active and sort order doesn't match - "
              u"disable limit optimization (limit must be applied after sorting result)");
    Limit = -1;
  }
  // 12. merge
  RecordsWritten = 0;
  LimitReached = false;
  std::int64_t steps = 0;
  mjCollect(FContext, side1, nullptr, steps);
  mjCollect(FContext, side2, nullptr, steps);
  while (side1.Group->Count() > 0 && side2.Group->Count() > 0 && !LimitReached) {
    if (side1.KeyHasNull || side2.KeyHasNull) {
      if (side1.KeyHasNull) mjCollect(FContext, side1, nullptr, steps);
      if (side2.KeyHasNull) mjCollect(FContext, side2, nullptr, steps);
      continue;
    }
    const std::int32_t c = mjCompare(side1.Key, side1, side2.Key, side2);
    if (c < 0) {
      mjCollect(FContext, side1, &side2, steps);
      continue;
    }
    if (c > 0) {
      mjCollect(FContext, side2, &side1, steps);
      continue;
    }
    for (std::int32_t i = 0; i < side1.Group->Count() && !LimitReached; ++i) {
      if (t1->GetRecordByIDDirect(side1.Group->Buffer()[i]) != 0) continue;
      for (std::int32_t j = 0; j < side2.Group->Count() && !LimitReached; ++j) {
        if (t2->GetRecordByIDDirect(side2.Group->Buffer()[j]) != 0) continue;
        if (!WriteRow(this)) LimitReached = true;
      }
    }
    mjCollect(FContext, side1, nullptr, steps);
    mjCollect(FContext, side2, nullptr, steps);
  }
  RecordsRead = std::int32_t(std::min<std::int64_t>(std::int64_t(RecordsRead) + steps,
                                                    std::numeric_limits<std::int32_t>::max()));
  SortedState = ssUnordered;
  if (LogsNormal()) {
    LogNormal(nxsqlte::cat({u"Elapsed:", mjCount(std::int64_t(platform::engineTickCount64() - started))}));
    LogNormal(nxsqlte::cat({u"Records written:", mjCount(RecordsWritten)}));
    LogNormal(u"");
  }
  return true;
}
