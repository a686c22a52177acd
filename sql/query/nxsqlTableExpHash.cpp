#include "nxsqlTableExpHash.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "nxllList.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpHash.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpPlan.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsrTimeoutHandling.h"
#include "plOs.h"
#include "plVirtualMemory.h"

PL_CLASS_INFO_IMPL(TnxSqlPoolManager, TnxObject, "TnxSqlPoolManager", nullptr)

TnxSqlPoolManager::TnxSqlPoolManager(std::uint32_t ItemSize, std::uint32_t MaxItemCount) {
  if (MaxItemCount == 0 || ItemSize == 0) return;
  const std::uint64_t page = platform::vmPageSize;
  const std::uint64_t pageSize = (std::uint64_t(ItemSize) + page - 1) / page * page;
  if (pageSize > std::numeric_limits<std::uint32_t>::max()) return;
  FPageSize = std::uint32_t(pageSize);
  std::uint32_t item = ItemSize;
  while (FPageSize % item != 0) ++item;
  FInternalItemSize = item;
  // 64-bit product: MaxItemCount x item size overflows 32 bits for large
  // drivers with wide records.
  std::uint64_t bytes = std::uint64_t(MaxItemCount) * FInternalItemSize;
  bytes = (bytes + pageSize - 1) / pageSize * pageSize;
  if (bytes > std::numeric_limits<std::size_t>::max() / 2) return;
  void* root = platform::vmReserve(std::size_t(bytes));
  if (!root) return;
  FReservedSize = std::size_t(bytes);
  FRoot = static_cast<std::uint8_t*>(root);
  FNextPage = FRoot;
  FNext = FRoot;
  FTop = FRoot + FReservedSize;
}

TnxSqlPoolManager::~TnxSqlPoolManager() {
  if (FRoot) platform::vmRelease(FRoot, FReservedSize);
}

void* TnxSqlPoolManager::Alloc() {
  if (!FRoot) return nullptr;
  for (;;) {
    if (FNext < FNextPage) {
      void* item = FNext;
      FNext += FInternalItemSize;
      return item;
    }
    if (FNextPage >= FTop || !platform::vmCommit(FNextPage, FPageSize)) return nullptr;
    FNextPage += FPageSize;
  }
}

std::uint32_t nxSqlHashJoinBucketCount(std::uint64_t aDriverRows) {
  if (aDriverRows >= 65479) return 65479;
  if (aDriverRows >= 16381) return 16381;
  if (aDriverRows >= 4093) return 4093;
  return 1021;
}

TnxSqlHashJoinMemory nxSqlHashJoinMemoryNeed(std::uint64_t aDriverRows, std::uint32_t aHashSize,
                                             std::int32_t aJoinColumns, std::int32_t aRecordLength,
                                             std::int64_t aAvailableRAM) {
  TnxSqlHashJoinMemory m;
  // Driver counts are bounded by the size limits (about a million), so the
  // products stay far inside 64 bits.
  const auto n = std::int64_t(std::min<std::uint64_t>(aDriverRows, std::uint64_t(1) << 40));
  m.HashTable = 4 * std::int64_t(aHashSize);
  m.HashPool = std::int64_t(nxSqlHashEntrySize) * n;
  m.KeyPool = std::int64_t(nxSqlHashKeyEntrySize(aJoinColumns, aRecordLength)) * n;
  m.DupPool = std::int64_t(nxSqlHashDupEntrySize(aRecordLength)) * n;
  m.Total = m.HashTable + m.HashPool + m.KeyPool + m.DupPool;
  m.Available = aAvailableRAM;
  if (m.Available < nxSqlHashJoinMemoryFloor) {
    m.Available = nxSqlHashJoinMemoryFloor;
    m.RaisedToFloor = true;
  }
  return m;
}

const char16_t* nxSqlHashJoinSizeRefusal(std::uint64_t aDriverCount, std::uint64_t aSecondaryCount) {
  if (aDriverCount > 1000001) return u"Driver table too small or too large for hash join";
  if (aSecondaryCount > 2000001) return u"Secondary table too small or too large for hash join";
  if (aDriverCount == 0 || aSecondaryCount / aDriverCount > 1000)
    return u"Driver/secondary table ratio too high for hash join";
  return nullptr;
}

// ---------------------------------------------------------------- the join

namespace {

nxString hjQuoted(const nxString& s) { return nxsqlte::cat({u"\"", s, u"\""}); }

// Locales that collate alike: both absent, or the same locale and flags.
bool hjSameLocale(const TnxLocaleDescriptor* a, const TnxLocaleDescriptor* b) {
  if (!a || !b) return a == b;
  return a->Locale() == b->Locale() && a->Flags() == b->Flags();
}

// Types whose equality has a tolerance (floating values, dates and times):
// equal values may hash apart, so they are never hashed.
bool hjTolerantType(TnxFieldType t) {
  return t == nxtSingle || t == nxtDouble || t == nxtExtended || t == nxtDate || t == nxtTime || t == nxtDateTime ||
         nxFieldTypeIn(t, nxBlobFieldTypes);
}

std::int64_t hjAvailableRAM(TnxSqlTableProxy* aTable) {
  TnxSqlDatabaseProxy* db = aTable->Database();
  TnxSqlAbstractDatabase* server = db ? db->ServerDatabase() : nullptr;
  TnxBaseServerEngine* engine = server ? server->GetServerEngine() : nullptr;
  return engine ? engine->GetAvailableRAM() : 0;
}

}  // namespace

// The two sides of a hash join as its planner and its operator see them:
// each side's source, join columns and filters (the plan's), the driver
// (hashed) and the secondary (probing), and the sizes of the hashed side.
struct TnxSqlRowBuilder::HashJoinSides {
  // One side's join columns as the equality of the nested loop sees them.
  struct Side {
    TnxSqlRowRange* Source = nullptr;
    TnxSqlTableProxy* Table = nullptr;
    TnxList* Filters = nullptr;
    bool Preserved = false;
    std::vector<TnxSqlFieldProxy*> Columns;
    std::vector<TnxLocaleDescriptor*> Locales;
    std::vector<bool> Padded;
    std::vector<char> Scratch;

    void Prepare() {
      std::int32_t scratch = 0;
      for (TnxSqlFieldProxy* c : Columns) {
        Locales.push_back(c->GetLocaleDesc());
        Padded.push_back(c->GetDecimals() != 0);
        scratch = std::max(scratch, c->GetHashBufferSize());
      }
      Scratch.resize(std::size_t(std::max(scratch, 1)));
    }
    // The values of the current record (NULL for an empty one); False when
    // any is NULL. Padded text loses its trailing blanks, as the comparison
    // does.
    bool Read(TnxSqlContext* aContext, platform::Variant* aValues, std::uint32_t& aHash) {
      bool anyNull = false;
      aHash = 0;
      for (std::size_t k = 0; k < Columns.size(); ++k) {
        platform::Variant v;
        Columns[k]->GetValue(aContext, false, Columns[k]->GetType(), false, v);
        if (v.isNullOrEmpty()) {
          anyNull = true;
          aValues[k] = platform::Variant::null();
          continue;
        }
        if (Padded[k] && v.isString()) v = platform::Variant(nxSqlTrimTrailingBlanks(nxSqlVariantText(v)));
        aHash ^= nxSqlHashVariant(v, Locales[k], Scratch.data(), Scratch.size());
        aValues[k] = std::move(v);
      }
      return !anyNull;
    }
  };

  TnxSqlRowBuilder& B;
  const TnxSqlBinaryJoinShape& Shape;
  // The plan is read only; what a run makes is in the builder's run state.
  const TnxSqlJoinPlan& Plan;
  TnxSqlOuterJoinMode Mode;
  Side Side1, Side2;
  // By the driver choice: the hashed side and the probing side.
  Side* D = &Side1;
  Side* S = &Side2;
  std::uint64_t DriverRows = 0;
  std::uint32_t HashSize = 0;
  std::int32_t RecordLength = 0;
  // The secondary's join range: the hashed keys' lowest and highest value on
  // the join column an index of the secondary leads with.
  nxString RangeIndex;
  std::int32_t RangeColumn = -1;

  // aRun: the run state whose side filters the sides read.
  HashJoinSides(TnxSqlRowBuilder& aBuilder, const TnxSqlBinaryJoinShape& aShape, const TnxSqlJoinPlan& aPlan,
                TnxSqlJoinRun& aRun, TnxSqlOuterJoinMode aMode)
      : B(aBuilder), Shape(aShape), Plan(aPlan), Mode(aMode) {
    Side1.Source = B.FSources->GetItem(0);
    Side2.Source = B.FSources->GetItem(1);
    Side1.Table = Shape.Table1;
    Side2.Table = Shape.Table2;
    Side1.Preserved = Mode == jmLeft || Mode == jmFull;
    Side2.Preserved = Mode == jmRight || Mode == jmFull;
    aRun.MakeFilters();
    Side1.Filters = aRun.SideFilters(0);
    Side2.Filters = aRun.SideFilters(1);
  }

  // The bucket count and the record length of the driver: planned, by the
  // count a plan counts with; run, by the rows there are.
  void Size(bool aPlanned = false) {
    DriverRows = std::uint64_t(aPlanned ? D->Table->PlanRecordCount() : D->Table->GetRecordCount());
    HashSize = nxSqlHashJoinBucketCount(DriverRows);
    RecordLength = D->Table->RecordLen();
  }
};

// The hash join's planning steps, each named as the algorithm numbers it:
// what they decide goes into the plan.
struct TnxSqlRowBuilder::HashJoinPlanner : HashJoinSides {
  using HashJoinSides::HashJoinSides;

  // 3. the tables, their ranges cleared
  void LogTables() {
    TnxSqlTableProxy* t1 = Side1.Table;
    TnxSqlTableProxy* t2 = Side2.Table;
    if (B.LogsVerbose()) {
      auto* select = platform::objectAs<TnxSqlSelectBase>(B.FOwnerSelect);
      if (select && select->WhereCondition())
        B.LogVerbose(nxsqlte::cat({u"Outer filter expression: ", select->WhereCondition()->ToString()}));
    }
    t1->ClearRange();
    t2->ClearRange();
    if (B.LogsVerbose()) {
      B.LogVerbose(nxsqlte::cat({u"Simple join between tables ", hjQuoted(TableLogName(t1)), u" and ",
                                 hjQuoted(TableLogName(t2))}));
      for (TnxSqlTableProxy* t : {t1, t2})
        B.LogVerbose(nxsqlte::cat(
            {u"Table ", hjQuoted(TableLogName(t)), u" - Rows in table:", nxsqlte::countText(t->GetRecordCount())}));
    }
  }

  // 4. the join columns: the same type, an exact equality and one collation
  bool JoinColumns() {
    for (const auto& [c1, c2] : Shape.Columns) {
      if (c1->GetType() != c2->GetType()) {
        B.LogVerbose(u"Join attribute types don't match - can't use hash join");
        return false;
      }
      // Equal values must meet in one bucket and compare equal as the
      // nested loop's equality says.
      if (hjTolerantType(c1->GetType())) {
        B.LogVerbose(u"Join attribute type has no exact equality - can't use hash join");
        return false;
      }
      if (!hjSameLocale(c1->GetLocaleDesc(), c2->GetLocaleDesc())) {
        B.LogVerbose(u"Join attribute locales don't match - can't use hash join");
        return false;
      }
      Side1.Columns.push_back(c1);
      Side2.Columns.push_back(c2);
    }
    if (!Shape.ColumnsOk) return false;
    if (B.LogsVerbose()) {
      B.LogVerbose(u"Join attributes:");
      for (std::size_t k = 0; k < Side1.Columns.size(); ++k)
        B.LogVerbose(nxsqlte::cat({hjQuoted(Side1.Columns[k]->Name()), u" and ", hjQuoted(Side2.Columns[k]->Name())}));
    }
    return true;
  }

  // 5. each side's constant filters: the term's own and the WHERE's
  void TransferFilters() {
    B.CloneFilters(Shape.Filters1, Side1.Filters);
    B.CloneFilters(Shape.Filters2, Side2.Filters);
    B.TransferJoinWhereFilters(Side1.Table, Side2.Table, Shape.Relations, Side2.Preserved, Side1.Preserved,
                               Side1.Filters, Side2.Filters, true);
  }

  // 6. the driver is hashed, the secondary probes
  void ChooseDriver() {
    const bool secondDrives = B.ChooseDriver(Side1.Source, Side2.Source, Side1.Filters, Side2.Filters);
    D = secondDrives ? &Side2 : &Side1;
    S = secondDrives ? &Side1 : &Side2;
  }

  // 8., 9. an index-driven nested loop is likely better
  bool IndexLoopIsBetter() {
    const auto dRecords = std::uint64_t(D->Table->PlanRecordCount());
    const auto sRecords = std::uint64_t(S->Table->PlanRecordCount());
    bool unique = false;
    if (!D->Preserved && S->Filters->Count() == 0 && B.FindJoinIndex(D->Table, D->Columns, false, false, unique) &&
        unique && dRecords > 2 * sRecords) {
      B.LogVerbose(u"Inner table has a unique join index and is more than twice the size of outer table");
      return true;
    }
    if (!S->Preserved && D->Filters->Count() == 0 && B.FindJoinIndex(S->Table, S->Columns, false, false, unique) &&
        sRecords > 4 * dRecords) {
      B.LogVerbose(u"Inner table has a unique join index and is more than twice the size of outer table");
      return true;
    }
    return false;
  }

  // 10. the size limits on the estimated range counts
  bool SizeRefused() {
    const char16_t* refusal =
        nxSqlHashJoinSizeRefusal(std::uint64_t(std::max<std::int64_t>(0, D->Source->fEstimatedRangeCount)),
                                 std::uint64_t(std::max<std::int64_t>(0, S->Source->fEstimatedRangeCount)));
    if (refusal) B.LogNormal(refusal);
    return refusal != nullptr;
  }

  // 11., 12. the driver, and a limit left to the owner's sort
  void LogDriver() {
    if (B.LogsNormal()) {
      B.LogNormal(u"");
      B.LogNormal(nxsqlte::cat({u"Hash join. Driving (outer) table: ", hjQuoted(TableLogName(D->Table))}));
    }
    if (B.LimitDependsOnMatchingSort && B.Limit >= 0) {
      B.LogNormal(u"About to perform a hash join, limit depending on sort order active - disable limit optimization "
                  u"(limit must be applied after sorting result)");
      B.FPlan.LimitDropped = true;
    }
  }

  // Running the join, 1. and 2.: the bucket count and the memory it needs.
  bool EnoughMemory() {
    Size(true);
    const TnxSqlHashJoinMemory memory = nxSqlHashJoinMemoryNeed(DriverRows, HashSize, std::int32_t(D->Columns.size()),
                                                                RecordLength, hjAvailableRAM(D->Table));
    if (B.LogsVerbose()) {
      using nxsqlte::countText;
      B.LogVerbose(u"Calculating if enough memory is available for hash join");
      B.LogVerbose(nxsqlte::cat({u"  Hash table memory requirement:", countText(memory.HashTable)}));
      B.LogVerbose(nxsqlte::cat({u"  Hash table pool memory requirement:", countText(memory.HashPool)}));
      B.LogVerbose(nxsqlte::cat({u"  Key entry pool memory requirement:", countText(memory.KeyPool)}));
      B.LogVerbose(nxsqlte::cat({u"  Duplicate entry pool memory requirement:", countText(memory.DupPool)}));
      B.LogVerbose(u"  ----------------------");
      B.LogVerbose(nxsqlte::cat({u"  Total memory requirement:", countText(memory.Total)}));
      B.LogVerbose(nxsqlte::cat({u"  Available scratch memory:", countText(memory.Available)}));
      if (memory.RaisedToFloor) B.LogVerbose(u"Always allow Hash joins with less than 64 megs ram use");
    }
    if (!memory.Enough()) {
      B.LogVerbose(u"Not enough memory is available to perform hash join");
      return false;
    }
    B.LogVerbose(u"Enough memory is available to perform hash join");
    B.LogVerbose(u"");
    return true;
  }

  // 3., 4. the secondary narrowed by its filters (its range tried and
  // cleared: the run applies it with the values of its moment), else the
  // join range index the run narrows it by
  void PlanSecondaryRange() {
    const bool sRanged =
        S->Filters->Count() > 0 && S->Source->ApplyFilterRange(B.FContext, S->Table, S->Filters, B.FilterRangeLog());
    if (sRanged) {
      S->Table->ClearRange();
      S->Table->SetIndex(u"");
    }
    if (S->Preserved || sRanged) return;
    RangeColumn = B.FindJoinRangeIndex(S->Table, S->Columns, D->Columns, RangeIndex);
    if (RangeColumn >= 0) B.LogVerbose(u"Building range for second table");
    if (B.LogsNormal())
      B.LogNormal(RangeColumn >= 0 ? nxsqlte::cat({u"Slave (inner) table index: ", RangeIndex})
                                   : nxString(u"No slave (inner) table index available"));
    if (RangeColumn < 0) return;
    B.FPlan.SecondaryRangeIndex = RangeIndex;
    B.FPlan.SecondaryRangeColumn = RangeColumn;
  }

};

// The hash join operator, made from the plan: Open hashes the driver's
// qualifying records (False when the pools cannot be had), Fill probes
// them with the secondary's and hands every combination on, Close gives
// back the pools' and the sources' ranges.
struct TnxSqlRowBuilder::HashJoinOperator final : HashJoinSides, TnxSqlRowOperator {
  struct KeyEntry;
  // One full hash value of a bucket's chain.
  struct HashEntry {
    HashEntry* Next;
    std::uint32_t Hash;
    KeyEntry* FirstRec;
  };
  // A further driver record with the same key; the record follows.
  struct DupRec {
    DupRec* Next;
  };
  // One distinct key; its values (Variants) and the first driver record follow.
  struct KeyEntry {
    KeyEntry* Next;
    DupRec* Dup;
    bool Matched;
  };
  static constexpr std::size_t kKeyHeader = (sizeof(KeyEntry) + alignof(platform::Variant) - 1) /
                                            alignof(platform::Variant) * alignof(platform::Variant);
  static platform::Variant* Values(KeyEntry* e) {
    return reinterpret_cast<platform::Variant*>(reinterpret_cast<std::uint8_t*>(e) + kKeyHeader);
  }
  static std::uint8_t* DupRecord(DupRec* d) { return reinterpret_cast<std::uint8_t*>(d) + sizeof(DupRec); }

  // The buckets and pools; the key values stored in them are destroyed here.
  struct Table {
    std::vector<HashEntry*> Buckets;
    TnxOwned<TnxSqlPoolManager> HashPool, KeyPool, DupPool;
    std::size_t ColumnCount = 0;

    ~Table() {
      for (HashEntry* h : Buckets)
        for (; h; h = h->Next)
          for (KeyEntry* e = h->FirstRec; e; e = e->Next) {
            platform::Variant* values = Values(e);
            for (std::size_t k = 0; k < ColumnCount; ++k) values[k].~Variant();
          }
    }
  };

  // The operator's input per side: Open narrows the side's table to the
  // range its filters give with this run's values (Ranged: they gave one)
  // and answers it; Close lets the range go. The driver's is open while it
  // is hashed, the secondary's while it is probed.
  struct SideInput final : TnxSqlTableInput {
    TnxSqlRowBuilder& B;
    const Side& Of;
    bool Ranged = false;
    SideInput(TnxSqlRowBuilder& aBuilder, const Side& aSide) : B(aBuilder), Of(aSide) {}
    TnxSqlTableProxy* Open(TnxSqlContext* aContext) override {
      Of.Table->ClearRange();
      Ranged =
          Of.Filters->Count() > 0 && Of.Source->ApplyFilterRange(aContext, Of.Table, Of.Filters, B.FilterRangeLog());
      return Of.Table;
    }
    void Close() override { Of.Table->ClearRange(); }
  };

  void* UserData;
  std::int32_t& RecordsRead;
  std::unique_ptr<SideInput> DriverInput, ProbeInput;
  std::uint64_t Started = 0;
  Table Hashed;
  std::size_t KeyRecordOffset = 0;
  platform::Variant Low, High;
  bool LowHighSeen = false;
  std::int64_t BuildRead = 0, ProbeRead = 0, WriteCount = 0;

  HashJoinOperator(TnxSqlRowBuilder& aBuilder, const TnxSqlBinaryJoinShape& aShape, const TnxSqlJoinPlan& aPlan,
                   TnxSqlJoinRun& aRun, TnxSqlOuterJoinMode aMode, void* aUserData, std::int32_t& aRecordsRead)
      : HashJoinSides(aBuilder, aShape, aPlan, aRun, aMode), UserData(aUserData), RecordsRead(aRecordsRead) {
    Started = platform::engineTickCount64();
    for (const auto& [c1, c2] : Shape.Columns) {
      Side1.Columns.push_back(c1);
      Side2.Columns.push_back(c2);
    }
    D = Plan.Driver == 1 ? &Side2 : &Side1;
    S = Plan.Driver == 1 ? &Side1 : &Side2;
    RangeIndex = Plan.SecondaryRangeIndex;
    RangeColumn = Plan.SecondaryRangeColumn;
    DriverInput = std::make_unique<SideInput>(B, *D);
    ProbeInput = std::make_unique<SideInput>(B, *S);
  }

  bool Open() override {
    D->Prepare();
    S->Prepare();
    B.RecordsWritten = 0;
    B.LimitReached = false;
    DriverInput->Close();
    // The secondary's filter range with this run's values; without one, the
    // plan's join range once the hashed keys are known.
    ProbeInput->Open(B.FContext);
    Size();
    Hashed.ColumnCount = D->Columns.size();
    Hashed.Buckets.assign(HashSize, nullptr);
    if (!Build()) {
      B.LogNormal(u"!!! Hash join failed - most likely due to a low-memory condition");
      ProbeInput->Close();
      return false;
    }
    if (!ProbeInput->Ranged && RangeColumn >= 0 && LowHighSeen) B.ApplyJoinRange(S->Table, RangeIndex, Low, High);
    return true;
  }

  void Fill() override {
    if (DriverRows > 0 || S->Preserved) {
      Probe();
      CompleteDriver();
    }
    RecordsRead = std::int32_t(std::min<std::int64_t>(std::int64_t(RecordsRead) + BuildRead + ProbeRead,
                                                      std::numeric_limits<std::int32_t>::max()));
    B.SortedState = ssUnordered;
    if (B.LogsNormal()) {
      B.LogNormal(nxsqlte::cat({u"Elapsed:", nxsqlte::countText(std::int64_t(platform::engineTickCount64() - Started))}));
      B.LogNormal(nxsqlte::cat({u"Records written:", nxsqlte::countText(WriteCount)}));
      B.LogNormal(u"");
    }
  }

  void Close() override {
    DriverInput->Close();
    ProbeInput->Close();
  }

  // The range column's lowest and highest non-NULL value of the hashed rows.
  void NoteRange(const platform::Variant* aValues) {
    if (RangeColumn < 0) return;
    const platform::Variant& v = aValues[std::size_t(RangeColumn)];
    TnxLocaleDescriptor* locale = D->Locales[std::size_t(RangeColumn)];
    if (v.isNullOrEmpty()) return;
    if (!LowHighSeen) {
      Low = High = v;
      LowHighSeen = true;
    } else if (nxSqlCompareByRelOp(roG, v, High, locale, locale, false, false, true)) {
      High = v;
    } else if (nxSqlCompareByRelOp(roL, v, Low, locale, locale, false, false, true)) {
      Low = v;
    }
  }

  // Insert of one driver record; False when a pool is used up.
  bool Insert(std::vector<platform::Variant>& aValues, std::uint32_t aHash) {
    TnxSqlTableProxy* driver = D->Table;
    HashEntry*& bucket = Hashed.Buckets[aHash % HashSize];
    HashEntry* h = bucket;
    while (h && h->Hash != aHash) h = h->Next;
    if (h) {
      for (KeyEntry* e = h->FirstRec; e; e = e->Next) {
        const platform::Variant* stored = Values(e);
        bool equal = true;
        for (std::size_t k = 0; k < Hashed.ColumnCount && equal; ++k)
          equal = nxSqlCompareByRelOp(roEQ, stored[k], aValues[k], D->Locales[k], D->Locales[k], false, false, true);
        if (!equal) continue;
        auto* dup = static_cast<DupRec*>(Hashed.DupPool->Alloc());
        if (!dup) return false;
        std::memcpy(DupRecord(dup), driver->RecordBuffer(), std::size_t(RecordLength));
        dup->Next = e->Dup;
        e->Dup = dup;
        return true;
      }
    } else {
      h = static_cast<HashEntry*>(Hashed.HashPool->Alloc());
      if (!h) return false;
      h->Hash = aHash;
      h->FirstRec = nullptr;
      h->Next = bucket;
      bucket = h;
    }
    auto* e = static_cast<KeyEntry*>(Hashed.KeyPool->Alloc());
    if (!e) return false;
    e->Dup = nullptr;
    e->Matched = false;
    platform::Variant* stored = Values(e);
    for (std::size_t k = 0; k < Hashed.ColumnCount; ++k) new (&stored[k]) platform::Variant(std::move(aValues[k]));
    std::memcpy(reinterpret_cast<std::uint8_t*>(e) + KeyRecordOffset, driver->RecordBuffer(),
                std::size_t(RecordLength));
    e->Next = h->FirstRec;
    h->FirstRec = e;
    return true;
  }

  // 5. Build: the driver's qualifying records into the hash table.
  bool Build() {
    TnxSqlContext* context = B.FContext;
    std::int64_t loopCounter = 0;
    std::int32_t filterMatches = 0;
    DriverInput->Open(context);
    const std::uint32_t keyItemSize =
        std::uint32_t(kKeyHeader + Hashed.ColumnCount * sizeof(platform::Variant)) + std::uint32_t(RecordLength);
    KeyRecordOffset = kKeyHeader + Hashed.ColumnCount * sizeof(platform::Variant);
    if (DriverRows > 0) {
      const auto maxItems = std::uint32_t(std::min<std::uint64_t>(DriverRows, std::numeric_limits<std::uint32_t>::max()));
      Hashed.HashPool.reset(platform::create<TnxSqlPoolManager>(std::uint32_t(sizeof(HashEntry)), maxItems));
      Hashed.KeyPool.reset(platform::create<TnxSqlPoolManager>(keyItemSize, maxItems));
      Hashed.DupPool.reset(platform::create<TnxSqlPoolManager>(nxSqlHashDupEntrySize(RecordLength), maxItems));
      if (!Hashed.HashPool->Reserved() || !Hashed.KeyPool->Reserved() || !Hashed.DupPool->Reserved() ||
          nxSqlHooksOf(context).Seams.RefuseHashJoinPools)
        return false;
      std::vector<platform::Variant> values(Hashed.ColumnCount);
      bool success = true;
      D->Table->IterateLent(
          [&](void*) {
            ++loopCounter;
            ++context->RecordsRead;
            if ((loopCounter & 0xFFF) == 0) nxCheckTimeout();
            if (D->Filters->Count() > 0 && !nxsqlte::allTrue(context, D->Filters)) return true;
            ++filterMatches;
            std::uint32_t hash = 0;
            D->Read(context, values.data(), hash);
            NoteRange(values.data());
            return success = Insert(values, hash);
          },
          nullptr, false);
      if (!success) return false;
    }
    BuildRead = loopCounter;
    if (B.LogsNormal())
      B.LogNormal(nxsqlte::cat({u"Rows that are matching applied filter expression on (first) table ",
                                hjQuoted(TableLogName(D->Table)), u": ", nxsqlte::countText(filterMatches)}));
    DriverInput->Close();
    return true;
  }

  // One combination handed on, the driver's buffer swapped to aDriverRecord
  // (nil: the driver's emptied record stays).
  void HandOn(std::uint8_t* aDriverRecord) {
    // Each row handed on is a new combination of records: values cached
    // for the previous one (correlated sub-queries too) must not be taken.
    ++B.FContext->RecordsRead;
    TnxSqlTableProxy* driver = D->Table;
    std::uint8_t* const own = driver->RecordBuffer();
    if (aDriverRecord) driver->SwapRecordBuffer(aDriverRecord);
    bool goOn = false;
    try {
      goOn = B.FRun->InnerRowHandler(UserData ? UserData : &B);
    } catch (...) {
      driver->SwapRecordBuffer(own);
      throw;
    }
    if (aDriverRecord) driver->SwapRecordBuffer(own);
    ++WriteCount;
    if (!goOn) B.LimitReached = true;
  }

  void HandOnEntry(KeyEntry* e) {
    HandOn(reinterpret_cast<std::uint8_t*>(e) + KeyRecordOffset);
    for (DupRec* d = e->Dup; d && !B.LimitReached; d = d->Next) HandOn(DupRecord(d));
  }

  // The hashed entry whose key equals the secondary's current values.
  KeyEntry* Lookup(std::vector<platform::Variant>& aValues) {
    std::uint32_t hash = 0;
    if (!S->Read(B.FContext, aValues.data(), hash)) return nullptr;
    HashEntry* h = Hashed.Buckets.empty() ? nullptr : Hashed.Buckets[hash % HashSize];
    while (h && h->Hash != hash) h = h->Next;
    for (KeyEntry* e = h ? h->FirstRec : nullptr; e; e = e->Next) {
      const platform::Variant* stored = Values(e);
      bool equal = true;
      for (std::size_t k = 0; k < Hashed.ColumnCount && equal; ++k)
        equal = nxSqlCompareByRelOp(roEQ, stored[k], aValues[k], D->Locales[k], S->Locales[k], false, false, true);
      if (equal) return e;
    }
    return nullptr;
  }

  // 7. Probe: the secondary read once, each record looked up; a preserved
  // secondary's unmatched record with the driver emptied.
  void Probe() {
    TnxSqlContext* context = B.FContext;
    std::int64_t loopCounter = 0;
    std::int32_t filterMatches = 0;
    if (B.LogsVerbose() && S->Filters->Count() > 0) {
      B.LogVerbose(u"Second join filter(s):");
      for (std::int32_t i = 0; i < S->Filters->Count(); ++i)
        B.LogVerbose(static_cast<TnxSqlCondFactor*>(S->Filters->Items(i))->ToString());
      B.LogVerbose(u"======================");
    }
    std::vector<platform::Variant> values(S->Columns.size());
    S->Table->IterateLent(
        [&](void*) {
          ++loopCounter;
          ++context->RecordsRead;
          if ((loopCounter & 0xFFF) == 0) nxCheckTimeout();
          if (S->Filters->Count() > 0 && !nxsqlte::allTrue(context, S->Filters)) return !B.LimitReached;
          if (KeyEntry* match = Lookup(values)) {
            HandOnEntry(match);
            match->Matched = true;
          } else if (S->Preserved) {
            D->Table->NullRecord();
            HandOn(nullptr);
          }
          ++filterMatches;
          return !B.LimitReached;
        },
        nullptr, false);
    ProbeRead = loopCounter;
    if (B.LogsNormal())
      B.LogNormal(nxsqlte::cat({u"Rows that are matching applied filter expression on (second) table ",
                                hjQuoted(TableLogName(S->Table)), u": ", nxsqlte::countText(filterMatches)}));
  }

  // A preserved driver's unmatched rows, with the secondary emptied.
  void CompleteDriver() {
    if (!D->Preserved || B.LimitReached) return;
    S->Table->NullRecord();
    for (HashEntry* h : Hashed.Buckets)
      for (; h && !B.LimitReached; h = h->Next)
        for (KeyEntry* e = h->FirstRec; e && !B.LimitReached; e = e->Next)
          if (!e->Matched) HandOnEntry(e);
  }

};

bool TnxSqlRowBuilder::PlanHashJoin(bool UseIndex, TnxSqlOuterJoinMode OuterJoinMode) {
  LogVerbose(u"");
  LogVerbose(u"");
  LogVerbose(u"Considering hash join");
  if (SwitchIsOn(u"$SQL$NO_HASH_JOIN")) return Decline(u"hash join", u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true", true);
  const auto decline = [&](const char16_t* aWhy) { return Decline(u"hash join", aWhy, false); };
  if (!UseIndex) return decline(u"optimization disabled");
  if (!FJoinCondition) return decline(u"No join condition");
  if (auto* join = platform::objectAs<TnxSqlJoinTableExp>(FJoinCondition->Parent()); join && join->Natural())
    return decline(u"Natural join selected, can't use hash join");
  if (FSources->Count() != 2) return decline(u"Not a binary join");
  const TnxSqlBinaryJoinShape& shape = BinaryJoinShape(OuterJoinMode);
  if (shape.MetaTable) return decline(u"One more table is a meta-table, cannot hash-join those");
  if (!shape.OneTerm) return decline(u"More than one logical term in join condition");
  if (!shape.Split) {
    LogSplitFailure(shape);
    FPlan.Declined.push_back(u"hash join: not a simple relation between the tables");
    return false;
  }
  if (PlanHashJoinRun(shape, OuterJoinMode)) return true;
  FRun->Join.Release();
  return decline(u"Binary hash join execution failed or was deemed sub-optimal");
}

bool TnxSqlRowBuilder::PlanHashJoinRun(const TnxSqlBinaryJoinShape& Shape, TnxSqlOuterJoinMode OuterJoinMode) {
  // 1., 2.
  if (FOwnerJoin && FOwnerJoin->UsingList()) {
    LogVerbose(u"UsingList is not empty -> hash join not possible!");
    return false;
  }
  if (!FOwnerSelect) throw EnxInternalSQLException(u"Illegal join syntax. (Bracketed SELECT?)");
  HashJoinPlanner run(*this, Shape, FPlan, FRun->Join, OuterJoinMode);
  run.LogTables();
  if (!run.JoinColumns()) return false;
  run.TransferFilters();
  run.ChooseDriver();
  if (run.IndexLoopIsBetter() || run.SizeRefused()) return false;
  run.LogDriver();
  if (!run.EnoughMemory()) {
    LogNormal(u"!!! Hash join failed - most likely due to a low-memory condition");
    return false;
  }
  run.PlanSecondaryRange();
  FPlan.Strategy = jsHashJoin;
  FPlan.Driver = run.D == &run.Side1 ? 0 : 1;
  KeepFilterLines();
  return true;
}

bool TnxSqlRowBuilder::RunHashJoin(void* UserData, std::int32_t& RecordsRead) {
  HashJoinOperator join(*this, *FShape, RunningPlan(), FRun->Join, FRun->OuterJoinMode, UserData, RecordsRead);
  return join.Run();
}

std::int32_t TnxSqlRowBuilder::FindJoinRangeIndex(TnxSqlTableProxy* S, const std::vector<TnxSqlFieldProxy*>& SColumns,
                                                  const std::vector<TnxSqlFieldProxy*>& DColumns, nxString& aIndex) {
  LogVerbose(nxsqlte::cat({u"Looking for join range index on ", TableLogName(S)}));
  std::int32_t found = -1;
  for (std::int32_t i = 0; i < S->GetIndexCount(); ++i) {
    const nxString name = S->IndexName(i);
    TnxIndexDups dups{};
    bool filtered = false;
    std::int32_t fieldCount = 0;
    TnxSqlIndexSegmentInfoArray info;
    nxString constraint;
    S->GetIndexProperties(name, dups, filtered, fieldCount, info, constraint, nullptr);
    if (filtered || info.empty()) continue;
    if (LogsVerbose()) LogVerbose(nxsqlte::cat({u"  possible candidate key:", name}));
    const TnxSqlIndexSegmentInfo& seg = info[0];
    for (std::size_t k = 0; k < SColumns.size(); ++k) {
      TnxSqlFieldProxy* column = SColumns[k];
      // 8-bit text keys sort by their code page bytes, not in the order the
      // range's lowest and highest values are chosen in.
      const TnxFieldType type = column->GetType();
      const bool byteOrdered = type == nxtShortString || type == nxtNullString || type == nxtChar;
      const bool suits =
          !byteOrdered && seg.FieldNo == column->Index() &&
          (seg.NullBehaviour == nbTop || seg.NullBehaviour == nbBottom || seg.NullBehaviour == nbAsAscend) &&
          !seg.IgnoreCase && seg.Ascending && (column->GetType() != nxtGuid || seg.IsTextKey) &&
          hjSameLocale(seg.siLocale, DColumns[k]->GetLocaleDesc());
      if (!suits) continue;
      LogVerbose(nxsqlte::cat({u"Found suitable join range index: ", name}));
      LogVerbose(nxsqlte::cat({u"Join field:", column->Name()}));
      aIndex = name;
      found = std::int32_t(k);
      if (dups != idAll && info.size() == 1) {
        LogVerbose(u"Join index is unique");
        return found;
      }
      break;
    }
  }
  if (found < 0) LogVerbose(u"No suitable join range index found");
  return found;
}

bool TnxSqlRowBuilder::ApplyJoinRange(TnxSqlTableProxy* aTable, const nxString& aIndex, const platform::Variant& aLow,
                                      const platform::Variant& aHigh) {
  const std::int64_t before = aTable->GetRecordCount();
  aTable->SetIndex(aIndex);
  aTable->SetRange({aLow}, {aHigh}, 1, 1, true, true, 0);
  const std::int64_t after = aTable->GetRecordCount();
  if (before >= 2 * after) return true;
  if (LogsVerbose()) {
    LogVerbose(u"Not applying join range (suboptimal)");
    LogVerbose(nxsqlte::cat({u"- Estimated range count without range: ", nxsqlte::countText(before)}));
    LogVerbose(nxsqlte::cat({u"- Estimated range count with range: ", nxsqlte::countText(after)}));
  }
  aTable->ClearRange();
  aTable->SetIndex(u"");
  return false;
}
