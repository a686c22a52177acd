#include "nxsqlTableExpMerge.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nxllList.h"
#include "nxllMemoryManager.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpPlan.h"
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

// Text whose key order is its code page's bytes: the comparison orders the
// UTF-16 code units, and the two orders may disagree (a full-width letter
// sorts before a katakana by code page 932 bytes, after it by code units).
bool mjByteCodedText(TnxFieldType aType) {
  return aType == nxtChar || aType == nxtShortString || aType == nxtNullString;
}

// Whether the keys of aTable's indices order wide text by its code units,
// as the comparison does.
bool mjWideByCodeUnits(TnxSqlTableProxy* aTable) {
  TnxSqlAbstractCursor* c = aTable->GetCursor();
  TnxDataDictionary* d = c ? c->Get_Dictionary() : nullptr;
  return d && d->DictionaryUsesByteOrderForWideString();
}

// Whether a column's key order is the comparison's: plain wide text keyed
// by code units, every other orderable type.
bool mjKeyOrderIsComparison(TnxSqlTableProxy* aTable, TnxSqlFieldProxy* aColumn) {
  const TnxFieldType t = aColumn->GetType();
  if (mjByteCodedText(t)) return false;
  if (t == nxtWideString || t == nxtWideChar) return mjWideByCodeUnits(aTable);
  return true;
}

// The type an indirection table holds a join column in: byte-coded and
// fixed wide text as wide text, so that its sort orders it as the merge
// compares it (its decoded length is at most its bytes).
TnxFieldType mjIndirectionType(TnxFieldType aType) {
  if (aType == nxtAutoInc) return nxtInt32;
  if (mjByteCodedText(aType) || aType == nxtWideChar) return nxtWideString;
  return aType;
}

}  // namespace

// The two sides of a merge join as its planner and its operator see them,
// and the planning steps, each named as the algorithm numbers it: what they
// decide goes into the plan.
struct TnxSqlRowBuilder::MergeJoinSides {
  // One side of the merge: walked in join-key order, either the source table
  // through its own index or the indirection table (join values and "recno")
  // through its sort index. The group holds the source record references of
  // the current key; the look-ahead is the first record after it.
  struct Side {
    TnxSqlRowRange* Range = nullptr;
    TnxSqlTableProxy* Source = nullptr;
    TnxSqlTableProxy* Walk = nullptr;
    TnxOwned<TnxSqlTableProxy> Indirection;  // nil for the own-index walk
    nxString OwnIndex;                        // the join index of the own-index walk
    std::vector<TnxSqlFieldProxy*> Columns;   // join columns on the source
    std::vector<TnxSqlFieldProxy*> WalkFields;
    TnxSqlFieldProxy* RecNo = nullptr;
    std::vector<TnxLocaleDescriptor*> Locales;
    TnxOwned<TnxSqlRecPosList> Group{platform::create<TnxSqlRecPosList>()};
    std::vector<platform::Variant> Key, Next;
    bool KeyHasNull = false;
    bool More = false;  // the look-ahead holds a record
    std::int64_t NextRef = 0;
    TnxList* Filters = nullptr;  // the plan's

    Side() = default;
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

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
  static std::int32_t Compare(const std::vector<platform::Variant>& a, const Side& aSide,
                              const std::vector<platform::Variant>& b, const Side& bSide) {
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (nxSqlCompareByRelOp(roL, a[k], b[k], aSide.Locales[k], bSide.Locales[k], false, false, true)) return -1;
      if (nxSqlCompareByRelOp(roG, a[k], b[k], aSide.Locales[k], bSide.Locales[k], false, false, true)) return 1;
    }
    return 0;
  }

  static bool SameKey(const std::vector<platform::Variant>& a, const std::vector<platform::Variant>& b,
                      const Side& aSide) {
    for (std::size_t k = 0; k < a.size(); ++k) {
      const std::uint32_t locale = aSide.Locales[k] ? aSide.Locales[k]->Locale() : 0;
      const std::uint32_t flags = aSide.Locales[k] ? aSide.Locales[k]->Flags() : 0;
      if (nxSqlCompareVariantsNullEqual(a[k], b[k], locale, flags) != 1) return false;
    }
    return true;
  }

  TnxSqlRowBuilder& B;
  const TnxSqlBinaryJoinShape& Shape;
  // The plan is read only; what a run makes is in the builder's run state.
  const TnxSqlJoinPlan& Plan;
  Side Side1, Side2;
  std::int64_t Full1 = 0, Full2 = 0;

  // aRun: the run state whose side filters the sides read.
  MergeJoinSides(TnxSqlRowBuilder& aBuilder, const TnxSqlBinaryJoinShape& aShape, const TnxSqlJoinPlan& aPlan,
                 TnxSqlJoinRun& aRun)
      : B(aBuilder), Shape(aShape), Plan(aPlan) {
    Side1.Range = B.FSources->GetItem(0);
    Side2.Range = B.FSources->GetItem(1);
    Side1.Source = Shape.Table1;
    Side2.Source = Shape.Table2;
    aRun.MakeFilters();
    Side1.Filters = aRun.SideFilters(0);
    Side2.Filters = aRun.SideFilters(1);
  }

  // 2. both tables store text in one code page
  bool SameCodePage() {
    const auto codePage = [](TnxSqlTableProxy* t) -> std::int32_t {
      TnxSqlAbstractCursor* c = t->GetCursor();
      TnxDataDictionary* d = c ? c->Get_Dictionary() : nullptr;
      return d ? d->UsedStorageCodePage() : -1;
    };
    if (codePage(Side1.Source) == codePage(Side2.Source)) return true;
    B.LogVerbose(u"Codepages of tables don't match. Can't merge join.");
    return false;
  }

  void LogTables() {
    if (!B.LogsVerbose()) return;
    TnxSqlTableProxy* t1 = Side1.Source;
    TnxSqlTableProxy* t2 = Side2.Source;
    B.LogVerbose(nxsqlte::cat({u"Simple outer join between ", TableLogName(t1), u" and ", TableLogName(t2)}));
    for (TnxSqlTableProxy* t : {t1, t2})
      B.LogVerbose(nxsqlte::cat({TableLogName(t), u" - Rows in table:", nxsqlte::countText(t->GetRecordCount())}));
  }

  // 4. the join columns: the same type and size, and an exact order
  bool JoinColumns() {
    for (const auto& [c1, c2] : Shape.Columns) {
      if (c1->GetType() != c2->GetType() || c1->GetSize() != c2->GetSize()) {
        B.LogVerbose(u"Join field types are no exact match. Can't use merge join");
        return false;
      }
      if (mjUnorderable(c1) || mjUnorderable(c2)) {
        B.LogVerbose(u"Join field type has no exact order. Can't use merge join");
        return false;
      }
      Side1.Columns.push_back(c1);
      Side2.Columns.push_back(c2);
    }
    if (!Shape.ColumnsOk) return false;
    if (B.LogsVerbose()) {
      B.LogVerbose(u"Join attributes:");
      for (std::size_t k = 0; k < Side1.Columns.size(); ++k)
        B.LogVerbose(nxsqlte::cat({u" ", Side1.Columns[k]->Name(), u" and ", Side2.Columns[k]->Name()}));
      B.LogVerbose(u"");
    }
    return true;
  }

  // 5., 6. each side's constant filters; the tables' full counts
  void TransferFilters() {
    B.CloneFilters(Shape.Filters1, Side1.Filters);
    B.CloneFilters(Shape.Filters2, Side2.Filters);
    B.TransferJoinWhereFilters(Side1.Source, Side2.Source, Shape.Relations, false, false, Side1.Filters,
                               Side2.Filters, false);
    Full1 = Side1.Source->PlanRecordCount();
    Full2 = Side2.Source->PlanRecordCount();
  }

  // 7. a side without filters is read through its own join index when it
  // has one and its key orders as the comparison does; any other through an
  // indirection table (built when the join runs; its source is then read
  // whole or through its filter range).
  void PlanSide(Side& aSide) {
    TnxSqlTableProxy* t = aSide.Source;
    TnxList* filters = aSide.Filters;
    B.LogVerbose(nxsqlte::cat({u"Preparing ", TableLogName(t)}));
    bool unique = false;
    // An index whose key orders text otherwise than the comparison cannot
    // be walked: rows equal by the comparison would not meet.
    const bool ordered = std::all_of(aSide.Columns.begin(), aSide.Columns.end(),
                                     [t](TnxSqlFieldProxy* c) { return mjKeyOrderIsComparison(t, c); });
    if (filters->Count() == 0) {
      B.LogVerbose(u"No filters");
      if (ordered && B.FindJoinIndex(t, aSide.Columns, true, true, unique, &aSide.OwnIndex)) {
        B.LogVerbose(u"Table seems to have a join index");
        return;
      }
    } else if (B.LogsVerbose()) {
      B.LogVerbose(u"Filters:");
      for (std::int32_t i = 0; i < filters->Count(); ++i)
        B.LogVerbose(static_cast<TnxSqlCondFactor*>(filters->Items(i))->ToString());
    }
    B.LogVerbose(u"Table has no join index - building indirection table");
    t->ClearRange();
  }

  // Whether the walk of a side orders as the merge compares: an own index
  // is planned only then; an indirection table holds text as wide text,
  // whose order the result tables' dictionaries give.
  bool WalkOrdersAsCompared(const Side& aSide) const {
    if (!aSide.OwnIndex.empty() || TnxSqlDatabaseProxy::ResultTablesOrderWideTextByCodeUnits()) return true;
    return std::none_of(aSide.Columns.begin(), aSide.Columns.end(), [](TnxSqlFieldProxy* c) {
      return mjIndirectionType(c->GetType()) == nxtWideString;
    });
  }

  // 8. an index lookup per row is likely cheaper than a scan of a table ten
  // times larger
  bool NestedLoopIsCheaper() const {
    const std::int64_t now1 = Side1.Source->PlanRecordCount(), now2 = Side2.Source->PlanRecordCount();
    const bool uncut = now1 >= Full1 / 10 && now2 >= Full2 / 10;
    return uncut && ((!Side2.OwnIndex.empty() && now2 > 10 * now1) || (!Side1.OwnIndex.empty() && now1 > 10 * now2));
  }

};

// The merge join operator, made from the plan: Open readies each side's
// walk (its join index, or an indirection table built and sorted), Fill
// walks both sides together and writes every pair of equal key groups,
// Close clears the sources' ranges (the indirection tables go with it).
struct TnxSqlRowBuilder::MergeJoinOperator final : MergeJoinSides, TnxSqlRowOperator {
  // The operator's input per side: Open readies the side's walk (its join
  // index, or its indirection table made and sorted) and answers the table
  // walked; Close lets the source's range go.
  struct SideInput final : TnxSqlTableInput {
    MergeJoinOperator& Op;
    Side& Of;
    SideInput(MergeJoinOperator& aOperator, Side& aSide) : Op(aOperator), Of(aSide) {}
    TnxSqlTableProxy* Open(TnxSqlContext*) override {
      Op.PrepareSide(Of);
      return Of.Walk;
    }
    void Close() override { Of.Source->ClearRange(); }
  };

  SideInput Input1{*this, Side1}, Input2{*this, Side2};
  std::int32_t& RecordsRead;
  std::uint64_t Started = 0;
  std::int64_t PrepRead = 0;
  std::int64_t Steps = 0;

  MergeJoinOperator(TnxSqlRowBuilder& aBuilder, const TnxSqlBinaryJoinShape& aShape, const TnxSqlJoinPlan& aPlan,
                    TnxSqlJoinRun& aRun, std::int32_t& aRecordsRead)
      : MergeJoinSides(aBuilder, aShape, aPlan, aRun), RecordsRead(aRecordsRead) {
    Started = platform::engineTickCount64();
    for (const auto& [c1, c2] : Shape.Columns) {
      Side1.Columns.push_back(c1);
      Side2.Columns.push_back(c2);
    }
    Side1.OwnIndex = Plan.SideIndex[0];
    Side2.OwnIndex = Plan.SideIndex[1];
  }

  bool Open() override {
    Input1.Open(B.FContext);
    Input2.Open(B.FContext);
    LogPreparation();
    return true;
  }

  void Fill() override {
    Merge();
    LogFinished();
  }

  void Close() override {
    Input1.Close();
    Input2.Close();
  }

  // The indirection table of a side: its join values and record reference
  // per qualifying record, sorted on the join values.
  void BuildIndirection(Side& aSide) {
    TnxSqlTableProxy* t = aSide.Source;
    TnxList* filters = aSide.Filters;
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    std::vector<nxString> names;
    for (std::size_t k = 0; k < aSide.Columns.size(); ++k) {
      TnxSqlFieldProxy* c = aSide.Columns[k];
      nxString name = c->Name();
      // A column joined twice gets a second name of its own.
      if (std::any_of(names.begin(), names.end(), [&](const nxString& n) { return nxsqlte::sameText(n, name); }))
        name = nxsqlte::cat({name, u"_", nxIntToStr(std::int32_t(k))});
      names.push_back(name);
      defs->AddField(name, nxString(), mjIndirectionType(c->GetType()), c->GetSize(), c->GetDecimals(), 1, 1, false,
                     dtNull, platform::Variant(), false, c->GetLocaleDesc(), false, nullptr);
    }
    defs->AddField(u"recno", nxString(), nxtInt64, 8, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr,
                   false, nullptr);
    aSide.Indirection.reset(B.FDatabase->CreateTemporaryTableWithoutIndex(*defs));
    TnxSqlTableProxy* ind = aSide.Indirection.get();
    for (std::size_t k = 0; k < aSide.Columns.size(); ++k) aSide.WalkFields.push_back(ind->FieldNC(std::int32_t(k)));
    aSide.RecNo = ind->FieldNC(std::int32_t(aSide.Columns.size()));
    if (filters->Count() > 0) aSide.Range->ApplyFilterRange(B.FContext, t, filters, B.FilterRangeLog());
    std::int32_t copied = 0, read = 0;
    for (bool ok = t->First(); ok; ok = t->Next()) {
      if ((++read & 0x3FF) == 0) nxCheckTimeout();
      if (filters->Count() > 0 && !nxsqlte::allTrue(B.FContext, filters)) continue;
      ind->Insert();
      for (std::size_t k = 0; k < aSide.Columns.size(); ++k) {
        const platform::Variant v = aSide.Columns[k]->GetValue(B.FContext);
        if (v.isNullOrEmpty())
          aSide.WalkFields[k]->SetFieldToNull();
        else if (v.isString())
          aSide.WalkFields[k]->SetValue(platform::Variant(nxSqlVariantText(v)), false, false);
        else
          aSide.WalkFields[k]->SetValue(v, false, false);
      }
      aSide.RecNo->SetValue(platform::Variant(t->GetCurrentRecordID()), false, false);
      const TnxResult r = ind->Post();
      if (r != 0) throw EnxSqlException(r, u"Unable to write an indirection row", {});
      ++copied;
    }
    t->ClearRange();
    B.LogVerbose(nxsqlte::cat({u"Rows copied: ", nxIntToStr(copied)}));
    PrepRead += read;
    ind->AddIndex(u"SortIndex", nxString(), names, idAll, false, false);
    if (!ind->IndexExists(u"SortIndex")) throw EnxSqlException(1, u"Unable to sort an indirection table", {});
    ind->SetIndex(u"SortIndex");
    aSide.Walk = ind;
  }

  // Each side's walk as planned: its join index, else its indirection table.
  void PrepareSide(Side& aSide) {
    TnxSqlTableProxy* t = aSide.Source;
    for (TnxSqlFieldProxy* c : aSide.Columns) aSide.Locales.push_back(c->GetLocaleDesc());
    if (!aSide.OwnIndex.empty()) {
      t->SetIndex(aSide.OwnIndex);
      aSide.Walk = t;
      aSide.WalkFields = aSide.Columns;
      return;
    }
    BuildIndirection(aSide);
  }

  void LogPreparation() {
    RecordsRead = std::int32_t(
        std::min<std::int64_t>(std::int64_t(RecordsRead) + PrepRead, std::numeric_limits<std::int32_t>::max()));
    if (!B.LogsNormal()) return;
    B.LogNormal(u"");
    B.LogNormal(u"Merge join");
    B.LogNormal(u"");
    B.LogNormal(nxsqlte::cat({u"Prep-time:", nxsqlte::countText(std::int64_t(platform::engineTickCount64() - Started))}));
    B.LogNormal(nxsqlte::cat({u"Records read:", nxsqlte::countText(PrepRead)}));
  }

  // The next key group of a side (empty at its end). With aOther, groups
  // below that side's key are passed over first.
  void Collect(Side& aSide, const Side* aOther) {
    TnxSqlContext* context = B.FContext;
    aSide.Group->Clear();
    if (aOther) {
      while (aSide.More && Compare(aSide.Next, aSide, aOther->Key, *aOther) < 0) {
        if ((++Steps & 0x3FF) == 0) nxCheckTimeout();
        aSide.Step(context);
      }
    }
    if (!aSide.More) return;
    aSide.Key = aSide.Next;
    aSide.KeyHasNull = std::any_of(aSide.Key.begin(), aSide.Key.end(),
                                   [](const platform::Variant& v) { return v.isNullOrEmpty(); });
    aSide.Group->Add(aSide.NextRef);
    for (;;) {
      if ((++Steps & 0x3FF) == 0) nxCheckTimeout();
      aSide.Step(context);
      if (!aSide.More || !SameKey(aSide.Next, aSide.Key, aSide)) break;
      aSide.Group->Add(aSide.NextRef);
    }
  }

  // Every pair of the two equal groups' records becomes a row.
  void WriteGroupPairs() {
    TnxSqlTableProxy* t1 = Side1.Source;
    TnxSqlTableProxy* t2 = Side2.Source;
    for (std::int32_t i = 0; i < Side1.Group->Count() && !B.LimitReached; ++i) {
      if (t1->GetRecordByIDDirect(Side1.Group->Buffer()[i]) != 0) continue;
      for (std::int32_t j = 0; j < Side2.Group->Count() && !B.LimitReached; ++j) {
        if (t2->GetRecordByIDDirect(Side2.Group->Buffer()[j]) != 0) continue;
        if (!B.WriteRow(&B)) B.LimitReached = true;
      }
    }
  }

  // 10. to 12. both sides walked together, group against group
  void Merge() {
    Side1.Start(B.FContext);
    Side2.Start(B.FContext);
    B.RecordsWritten = 0;
    B.LimitReached = false;
    Collect(Side1, nullptr);
    Collect(Side2, nullptr);
    while (Side1.Group->Count() > 0 && Side2.Group->Count() > 0 && !B.LimitReached) {
      if (Side1.KeyHasNull || Side2.KeyHasNull) {
        if (Side1.KeyHasNull) Collect(Side1, nullptr);
        if (Side2.KeyHasNull) Collect(Side2, nullptr);
        continue;
      }
      const std::int32_t c = Compare(Side1.Key, Side1, Side2.Key, Side2);
      if (c < 0) {
        Collect(Side1, &Side2);
        continue;
      }
      if (c > 0) {
        Collect(Side2, &Side1);
        continue;
      }
      WriteGroupPairs();
      Collect(Side1, nullptr);
      Collect(Side2, nullptr);
    }
  }

  void LogFinished() {
    RecordsRead = std::int32_t(
        std::min<std::int64_t>(std::int64_t(RecordsRead) + Steps, std::numeric_limits<std::int32_t>::max()));
    B.SortedState = ssUnordered;
    if (!B.LogsNormal()) return;
    B.LogNormal(nxsqlte::cat({u"Elapsed:", nxsqlte::countText(std::int64_t(platform::engineTickCount64() - Started))}));
    B.LogNormal(nxsqlte::cat({u"Records written:", nxsqlte::countText(B.RecordsWritten)}));
    B.LogNormal(u"");
  }
};

bool TnxSqlRowBuilder::PlanMergeJoin(bool UseIndex, TnxSqlOuterJoinMode OuterJoinMode, void* UserData,
                                     bool aLoopProc) {
  if (!FOwnerJoin) return false;
  LogVerbose(u"");
  LogVerbose(u"Considering merge join");
  if (SwitchIsOn(u"$SQL$NO_MERGE_JOIN"))
    return Decline(u"merge join", u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true", true);
  if (OuterJoinMode != jmNone) return Decline(u"merge join", u"Mergejoin not possible with outer join.", true);
  const auto decline = [&](const char16_t* aWhy) { return Decline(u"merge join", aWhy, false); };
  if (FOwnerJoin->Natural() || FOwnerJoin->UsingList()) return decline(u"Join is natural or using -> Can't use merge join.");
  if (!UseIndex) return decline(u"optimization disabled");
  if (UserData) return decline(u"UserData is <> nil");
  if (!FJoinCondition) return decline(u"No join condition");
  if (FSources->Count() != 2) return decline(u"Not a binary join");
  const TnxSqlBinaryJoinShape& shape = BinaryJoinShape(OuterJoinMode);
  if (shape.MetaTable) return decline(u"One more table is a meta-table, cannot merge-join those");
  if (!shape.OneTerm) return decline(u"More than one logical term in join condition");
  if (aLoopProc) return decline(u"Loop proc assigned (not a row-producing expression)");
  if (!shape.Split) {
    LogSplitFailure(shape);
    FPlan.Declined.push_back(u"merge join: not a simple relation between the tables");
    return false;
  }
  const std::size_t declined = FPlan.Declined.size();
  if (PlanMergeJoinRun(shape)) return true;
  FRun->Join.Release();
  // A planning step that named its reason leaves it as the decline's.
  if (FPlan.Declined.size() > declined) {
    LogVerbose(u"Simple merge join execution failed or was deemed sub-optimal");
    return false;
  }
  return decline(u"Simple merge join execution failed or was deemed sub-optimal");
}

bool TnxSqlRowBuilder::PlanMergeJoinRun(const TnxSqlBinaryJoinShape& Shape) {
  MergeJoinSides run(*this, Shape, FPlan, FRun->Join);
  // 1., 2.
  LogVerbose(u"Preparing for possible merge join");
  if (LogsVerbose()) {
    auto* select = platform::objectAs<TnxSqlSelectBase>(FOwnerSelect);
    if (select && select->WhereCondition())
      LogVerbose(nxsqlte::cat({u"Outer filter expression: ", select->WhereCondition()->ToString()}));
  }
  if (!run.SameCodePage()) return false;
  run.LogTables();
  if (!run.JoinColumns()) return false;
  run.TransferFilters();
  run.PlanSide(run.Side1);
  run.PlanSide(run.Side2);
  const bool asCompared = run.WalkOrdersAsCompared(run.Side1) && run.WalkOrdersAsCompared(run.Side2);
  const bool cheaper = asCompared && run.NestedLoopIsCheaper();
  if (!asCompared || cheaper) {
    Shape.Table1->ClearRange();
    Shape.Table2->ClearRange();
    if (!asCompared)
      Decline(u"merge join", u"Join text keys sort otherwise than they compare. Can't use merge join", false);
    return false;
  }
  FPlan.Strategy = jsMergeJoin;
  FPlan.SideIndex = {run.Side1.OwnIndex, run.Side2.OwnIndex};
  KeepFilterLines();
  if (LimitDependsOnMatchingSort && Limit >= 0) {
    LogNormal(u"About to perform a merge join, limit depending on sort order active and sort order doesn't match - "
              u"disable limit optimization (limit must be applied after sorting result)");
    FPlan.LimitDropped = true;
  }
  return true;
}

void TnxSqlRowBuilder::RunMergeJoin(std::int32_t& RecordsRead) {
  MergeJoinOperator join(*this, *FShape, RunningPlan(), FRun->Join, RecordsRead);
  join.Run();
}
