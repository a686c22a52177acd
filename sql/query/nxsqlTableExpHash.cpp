#include "nxsqlTableExpHash.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "nxllList.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpHash.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsrServerEngine.h"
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

struct THjKeyEntry;
// One full hash value of a bucket's chain.
struct THjHashEntry {
  THjHashEntry* Next;
  std::uint32_t Hash;
  THjKeyEntry* FirstRec;
};
// A further driver record with the same key; the record follows.
struct THjDupRec {
  THjDupRec* Next;
};
// One distinct key; its values (Variants) and the first driver record follow.
struct THjKeyEntry {
  THjKeyEntry* Next;
  THjDupRec* Dup;
  bool Matched;
};
constexpr std::size_t kHjKeyHeader = (sizeof(THjKeyEntry) + alignof(platform::Variant) - 1) /
                                     alignof(platform::Variant) * alignof(platform::Variant);

platform::Variant* hjValues(THjKeyEntry* e) {
  return reinterpret_cast<platform::Variant*>(reinterpret_cast<std::uint8_t*>(e) + kHjKeyHeader);
}

std::uint8_t* hjDupRecord(THjDupRec* d) { return reinterpret_cast<std::uint8_t*>(d) + sizeof(THjDupRec); }

nxString hjCount(std::int64_t aValue) {
  std::string digits = std::to_string(aValue < 0 ? -aValue : aValue);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  if (aValue < 0) out.insert(out.begin(), '-');
  return nxString(out.begin(), out.end());
}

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
  auto* engine = platform::objectAs<TnxServerEngine>(server ? server->GetServerEngine() : nullptr);
  return engine && engine->BufferManager() ? engine->BufferManager()->AvailableRAM() : 0;
}

bool hjFiltersTrue(TnxSqlContext* aContext, TnxList* aFilters) {
  for (std::int32_t i = 0; i < aFilters->Count(); ++i)
    if (static_cast<TnxSqlCondFactor*>(aFilters->Items(i))->AsBoolean(aContext) != tsbTrue) return false;
  return true;
}

void hjFreeFilters(TnxList* aList) {
  if (!aList) return;
  for (std::int32_t i = 0; i < aList->Count(); ++i) platform::TObject::free(static_cast<TnxSqlNode*>(aList->Items(i)));
  aList->Clear();
}

// One side's join columns as the equality of the nested loop sees them.
struct THjSide {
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
  // The values of the current record (NULL for an empty one); False when any
  // is NULL. Padded text loses its trailing blanks, as the comparison does.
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

// Everything one hash join holds; released on every way out.
struct THjState {
  std::vector<THjHashEntry*> Buckets;
  TnxOwned<TnxSqlPoolManager> HashPool, KeyPool, DupPool;
  std::size_t ColumnCount = 0;

  ~THjState() {
    for (THjHashEntry* h : Buckets)
      for (; h; h = h->Next)
        for (THjKeyEntry* e = h->FirstRec; e; e = e->Next) {
          platform::Variant* values = hjValues(e);
          for (std::size_t k = 0; k < ColumnCount; ++k) values[k].~Variant();
        }
  }
};

}  // namespace

bool TnxSqlRowBuilder::TryHashJoin(bool UseIndex, TnxSqlOuterJoinMode OuterJoinMode, std::int32_t& RecordsRead,
                                   void* UserData, TnxSqlRowBuilderCallback /*LoopProc*/) {
  LogVerbose(u"");
  LogVerbose(u"");
  LogVerbose(u"Considering hash join");
  if (SwitchIsOn(u"$SQL$NO_HASH_JOIN")) {
    LogNormal(u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true");
    return false;
  }
  const auto decline = [&](const char16_t* aWhy) {
    LogVerbose(aWhy);
    return false;
  };
  if (!UseIndex) return decline(u"optimization disabled");
  if (!FJoinCondition) return decline(u"No join condition");
  if (auto* join = platform::objectAs<TnxSqlJoinTableExp>(FJoinCondition->Parent()); join && join->Natural())
    return decline(u"Natural join selected, can't use hash join");
  if (FSources->Count() != 2) return decline(u"Not a binary join");
  TnxSqlTableProxy* t1 = FSources->GetItem(0)->Table();
  TnxSqlTableProxy* t2 = FSources->GetItem(1)->Table();
  if (t1->IsMetaTable() || t2->IsMetaTable()) return decline(u"One more table is a meta-table, cannot hash-join those");
  if (FOwnerJoin && FOwnerJoin->JoinType() == jtInner && (t1->GetRecordCount() == 0 || t2->GetRecordCount() == 0)) {
    LogNormal(u"INNER JOIN with at least one source table empty - shortcircuiting");
    return true;
  }
  if (FJoinCondition->CondTermCount() != 1) return decline(u"More than one logical term in join condition");
  TnxSqlCondTerm* term = FJoinCondition->GetCondTerm(0);
  std::vector<TnxSqlCondFactor*> relations;
  TnxOwned<TnxList> filters1(platform::create<TnxList>()), filters2(platform::create<TnxList>());
  struct FreeLists {
    TnxList* a;
    TnxList* b;
    ~FreeLists() {
      hjFreeFilters(a);
      hjFreeFilters(b);
    }
  } freeLists{filters1.get(), filters2.get()};
  std::int32_t failed = -1;
  if (!SplitJoinTerm(term, t1, t2, OuterJoinMode, relations, filters1.get(), filters2.get(), failed)) {
    if (LogsVerbose())
      LogVerbose(nxsqlte::cat({failed >= 0 ? term->GetCondFactor(failed)->ToString() : term->ToString(),
                               u" is not a simple relation between ", TableLogName(t1), u" and ", TableLogName(t2)}));
    return false;
  }
  if (HashJoin(OuterJoinMode, relations, UserData, RecordsRead, filters2.get(), filters1.get())) return true;
  LogVerbose(u"Binary hash join execution failed or was deemed sub-optimal");
  return false;
}

bool TnxSqlRowBuilder::HashJoin(TnxSqlOuterJoinMode OuterJoinMode, const std::vector<TnxSqlCondFactor*>& JoinRelations,
                                void* UserData, std::int32_t& RecordsRead, TnxList* Filters2, TnxList* Filters1) {
  // 1., 2.
  if (FOwnerJoin && FOwnerJoin->UsingList()) {
    LogVerbose(u"UsingList is not empty -> hash join not possible!");
    return false;
  }
  if (!FOwnerSelect) throw EnxInternalSQLException(u"Illegal join syntax. (Bracketed SELECT?)");
  TnxSqlRowRange* source1 = FSources->GetItem(0);
  TnxSqlRowRange* source2 = FSources->GetItem(1);
  TnxSqlTableProxy* t1 = source1->Table();
  TnxSqlTableProxy* t2 = source2->Table();
  // 3.
  const std::uint64_t started = platform::engineTickCount64();
  if (LogsVerbose()) {
    auto* select = platform::objectAs<TnxSqlSelectBase>(FOwnerSelect);
    if (select && select->WhereCondition())
      LogVerbose(nxsqlte::cat({u"Outer filter expression: ", select->WhereCondition()->ToString()}));
  }
  t1->ClearRange();
  t2->ClearRange();
  if (LogsVerbose()) {
    LogVerbose(nxsqlte::cat({u"Simple join between tables ", hjQuoted(TableLogName(t1)), u" and ",
                             hjQuoted(TableLogName(t2))}));
    for (TnxSqlTableProxy* t : {t1, t2})
      LogVerbose(nxsqlte::cat({u"Table ", hjQuoted(TableLogName(t)), u" - Rows in table:", hjCount(t->GetRecordCount())}));
  }
  // 4. join columns
  THjSide side1, side2;
  for (TnxSqlCondFactor* relation : JoinRelations) {
    TnxSqlFieldProxy* c1 = nullptr;
    TnxSqlFieldProxy* c2 = nullptr;
    if (!relation->IsSimpleRelationBetween(FContext, t1, t2, c1, c2) || !c1 || !c2) return false;
    if (c1->GetType() != c2->GetType()) {
      LogVerbose(u"Join attribute types don't match - can't use hash join");
      return false;
    }
    // Equal values must meet in one bucket and compare equal as the nested
    // loop's equality says.
    if (hjTolerantType(c1->GetType())) {
      LogVerbose(u"Join attribute type has no exact equality - can't use hash join");
      return false;
    }
    if (!hjSameLocale(c1->GetLocaleDesc(), c2->GetLocaleDesc())) {
      LogVerbose(u"Join attribute locales don't match - can't use hash join");
      return false;
    }
    side1.Columns.push_back(c1);
    side2.Columns.push_back(c2);
  }
  if (LogsVerbose()) {
    LogVerbose(u"Join attributes:");
    for (std::size_t k = 0; k < side1.Columns.size(); ++k)
      LogVerbose(nxsqlte::cat({hjQuoted(side1.Columns[k]->Name()), u" and ", hjQuoted(side2.Columns[k]->Name())}));
  }
  const bool preserved1 = OuterJoinMode == jmLeft || OuterJoinMode == jmFull;
  const bool preserved2 = OuterJoinMode == jmRight || OuterJoinMode == jmFull;
  // 5.
  TransferJoinWhereFilters(t1, t2, JoinRelations, preserved2, preserved1, Filters1, Filters2, true);
  // 6. the driver is hashed, the secondary probes
  const bool secondDrives = ChooseDriver(source1, source2, Filters1, Filters2);
  TnxSqlRowRange* dSource = secondDrives ? source2 : source1;
  TnxSqlRowRange* sSource = secondDrives ? source1 : source2;
  TnxSqlTableProxy* D = dSource->Table();
  TnxSqlTableProxy* S = sSource->Table();
  TnxList* dFilters = secondDrives ? Filters2 : Filters1;
  TnxList* sFilters = secondDrives ? Filters1 : Filters2;
  THjSide& dSide = secondDrives ? side2 : side1;
  THjSide& sSide = secondDrives ? side1 : side2;
  const bool dPreserved = secondDrives ? preserved2 : preserved1;
  const bool sPreserved = secondDrives ? preserved1 : preserved2;
  // 7.
  if ((!sPreserved && dSource->fEstimatedRangeCount == 0 && D->GetRecordCount() == 0) ||
      (!dPreserved && sSource->fEstimatedRangeCount == 0 && S->GetRecordCount() == 0)) {
    LogNormal(u"non-OUTER table is empty - JOIN can't ever produce output - shortcircuting");
    SortedState = ssUnordered;
    return true;
  }
  // 8., 9. an index-driven nested loop is likely better
  const std::uint64_t dRecords = D->GetRecordCount(), sRecords = S->GetRecordCount();
  bool unique = false;
  if (!dPreserved && sFilters->Count() == 0 && FindJoinIndex(D, dSide.Columns, false, false, unique) && unique &&
      dRecords > 2 * sRecords) {
    LogVerbose(u"Inner table has a unique join index and is more than twice the size of outer table");
    return false;
  }
  if (!sPreserved && dFilters->Count() == 0 && FindJoinIndex(S, sSide.Columns, false, false, unique) &&
      sRecords > 4 * dRecords) {
    LogVerbose(u"Inner table has a unique join index and is more than twice the size of outer table");
    return false;
  }
  // 10.
  if (const char16_t* refusal = nxSqlHashJoinSizeRefusal(std::uint64_t(std::max<std::int64_t>(0, dSource->fEstimatedRangeCount)),
                                                         std::uint64_t(std::max<std::int64_t>(0, sSource->fEstimatedRangeCount)))) {
    LogNormal(refusal);
    return false;
  }
  // 11., 12.
  if (LogsNormal()) {
    LogNormal(u"");
    LogNormal(nxsqlte::cat({u"Hash join. Driving (outer) table: ", hjQuoted(TableLogName(D))}));
  }
  if (LimitDependsOnMatchingSort && Limit >= 0) {
    LogNormal(u"About to perform a hash join, limit depending on sort order active - disable limit optimization "
              u"(limit must be applied after sorting result)");
    Limit = -1;
  }
  // 13. run
  dSide.Prepare();
  sSide.Prepare();
  RecordsWritten = 0;
  LimitReached = false;
  void* cookie = UserData ? UserData : this;
  const std::uint64_t n = D->GetRecordCount();
  THjState state;
  state.ColumnCount = dSide.Columns.size();
  const std::uint32_t hashSize = nxSqlHashJoinBucketCount(n);
  const std::int32_t recordLength = D->RecordLen();
  const TnxSqlHashJoinMemory memory =
      nxSqlHashJoinMemoryNeed(n, hashSize, std::int32_t(state.ColumnCount), recordLength, hjAvailableRAM(D));
  if (LogsVerbose()) {
    LogVerbose(u"Calculating if enough memory is available for hash join");
    LogVerbose(nxsqlte::cat({u"  Hash table memory requirement:", hjCount(memory.HashTable)}));
    LogVerbose(nxsqlte::cat({u"  Hash table pool memory requirement:", hjCount(memory.HashPool)}));
    LogVerbose(nxsqlte::cat({u"  Key entry pool memory requirement:", hjCount(memory.KeyPool)}));
    LogVerbose(nxsqlte::cat({u"  Duplicate entry pool memory requirement:", hjCount(memory.DupPool)}));
    LogVerbose(u"  ----------------------");
    LogVerbose(nxsqlte::cat({u"  Total memory requirement:", hjCount(memory.Total)}));
    LogVerbose(nxsqlte::cat({u"  Available scratch memory:", hjCount(memory.Available)}));
    if (memory.RaisedToFloor) LogVerbose(u"Always allow Hash joins with less than 64 megs ram use");
  }
  const auto failed = [&]() {
    LogNormal(u"!!! Hash join failed - most likely due to a low-memory condition");
    return false;
  };
  if (!memory.Enough()) {
    LogVerbose(u"Not enough memory is available to perform hash join");
    return failed();
  }
  LogVerbose(u"Enough memory is available to perform hash join");
  LogVerbose(u"");
  state.Buckets.assign(hashSize, nullptr);
  struct ClearRanges {
    TnxSqlTableProxy* d;
    TnxSqlTableProxy* s;
    ~ClearRanges() {
      d->ClearRange();
      s->ClearRange();
    }
  } clearRanges{D, S};
  const bool sRanged = sFilters->Count() > 0 && sSource->ApplyFilterRange(FContext, S, sFilters, FilterRangeLog());
  // The secondary's join range: the hashed keys' lowest and highest value
  // on the first column an index of the secondary leads with.
  nxString rangeIndex;
  std::int32_t rangeColumn = -1;
  if (!sPreserved && !sRanged) {
    rangeColumn = FindJoinRangeIndex(S, sSide.Columns, dSide.Columns, rangeIndex);
    if (rangeColumn >= 0) LogVerbose(u"Building range for second table");
    if (LogsNormal())
      LogNormal(rangeColumn >= 0 ? nxsqlte::cat({u"Slave (inner) table index: ", rangeIndex})
                                 : nxString(u"No slave (inner) table index available"));
  }
  platform::Variant low, high;
  bool lowHighSeen = false;

  // Build.
  std::int64_t loopCounter = 0, buildRead = 0;
  std::int32_t filterMatches = 0;
  if (dFilters->Count() > 0) dSource->ApplyFilterRange(FContext, D, dFilters, FilterRangeLog());
  const std::uint32_t keyItemSize = std::uint32_t(kHjKeyHeader + state.ColumnCount * sizeof(platform::Variant)) +
                                    std::uint32_t(recordLength);
  const std::size_t keyRecordOffset = kHjKeyHeader + state.ColumnCount * sizeof(platform::Variant);
  if (n > 0) {
    const auto maxItems = std::uint32_t(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
    state.HashPool.reset(platform::create<TnxSqlPoolManager>(std::uint32_t(sizeof(THjHashEntry)), maxItems));
    state.KeyPool.reset(platform::create<TnxSqlPoolManager>(keyItemSize, maxItems));
    state.DupPool.reset(platform::create<TnxSqlPoolManager>(nxSqlHashDupEntrySize(recordLength), maxItems));
    if (!state.HashPool->Reserved() || !state.KeyPool->Reserved() || !state.DupPool->Reserved()) return failed();
    std::vector<platform::Variant> values(state.ColumnCount);
    bool success = true;
    D->Iterate(
        [&](void*) {
          ++loopCounter;
          ++FContext->RecordsRead;
          if ((loopCounter & 0xFFF) == 0) nxCheckTimeout();
          if (dFilters->Count() > 0 && !hjFiltersTrue(FContext, dFilters)) return true;
          ++filterMatches;
          std::uint32_t hash = 0;
          dSide.Read(FContext, values.data(), hash);
          if (rangeColumn >= 0) {
            const platform::Variant& v = values[std::size_t(rangeColumn)];
            TnxLocaleDescriptor* locale = dSide.Locales[std::size_t(rangeColumn)];
            if (v.isNullOrEmpty()) {
            } else if (!lowHighSeen) {
              low = high = v;
              lowHighSeen = true;
            } else if (nxSqlCompareByRelOp(roG, v, high, locale, locale, false, false, true)) {
              high = v;
            } else if (nxSqlCompareByRelOp(roL, v, low, locale, locale, false, false, true)) {
              low = v;
            }
          }
          THjHashEntry*& bucket = state.Buckets[hash % hashSize];
          THjHashEntry* h = bucket;
          while (h && h->Hash != hash) h = h->Next;
          if (h) {
            for (THjKeyEntry* e = h->FirstRec; e; e = e->Next) {
              const platform::Variant* stored = hjValues(e);
              bool equal = true;
              for (std::size_t k = 0; k < state.ColumnCount && equal; ++k)
                equal = nxSqlCompareByRelOp(roEQ, stored[k], values[k], dSide.Locales[k], dSide.Locales[k], false,
                                            false, true);
              if (!equal) continue;
              auto* dup = static_cast<THjDupRec*>(state.DupPool->Alloc());
              if (!dup) return success = false;
              std::memcpy(hjDupRecord(dup), D->RecordBuffer(), std::size_t(recordLength));
              dup->Next = e->Dup;
              e->Dup = dup;
              return true;
            }
          } else {
            h = static_cast<THjHashEntry*>(state.HashPool->Alloc());
            if (!h) return success = false;
            h->Hash = hash;
            h->FirstRec = nullptr;
            h->Next = bucket;
            bucket = h;
          }
          auto* e = static_cast<THjKeyEntry*>(state.KeyPool->Alloc());
          if (!e) return success = false;
          e->Dup = nullptr;
          e->Matched = false;
          platform::Variant* stored = hjValues(e);
          for (std::size_t k = 0; k < state.ColumnCount; ++k) new (&stored[k]) platform::Variant(std::move(values[k]));
          std::memcpy(reinterpret_cast<std::uint8_t*>(e) + keyRecordOffset, D->RecordBuffer(),
                      std::size_t(recordLength));
          e->Next = h->FirstRec;
          h->FirstRec = e;
          return true;
        },
        nullptr, false, false);
    if (!success) return failed();
  }
  buildRead = loopCounter;
  if (LogsNormal())
    LogNormal(nxsqlte::cat({u"Rows that are matching applied filter expression on (first) table ",
                            hjQuoted(TableLogName(D)), u": ", hjCount(filterMatches)}));
  D->ClearRange();

  if (rangeColumn >= 0 && lowHighSeen) ApplyJoinRange(S, rangeIndex, low, high);

  // Probe.
  std::int64_t writeCount = 0;
  std::uint8_t* const dOwnBuffer = D->RecordBuffer();
  const auto handOn = [&](std::uint8_t* aDriverRecord) {
    // Each row handed on is a new combination of records: values cached
    // for the previous one (correlated sub-queries too) must not be taken.
    ++FContext->RecordsRead;
    if (aDriverRecord) D->SwapRecordBuffer(aDriverRecord);
    bool goOn = false;
    try {
      goOn = InnerRowHandler(cookie);
    } catch (...) {
      D->SwapRecordBuffer(dOwnBuffer);
      throw;
    }
    if (aDriverRecord) D->SwapRecordBuffer(dOwnBuffer);
    ++writeCount;
    if (!goOn) LimitReached = true;
  };
  const auto handOnEntry = [&](THjKeyEntry* e) {
    handOn(reinterpret_cast<std::uint8_t*>(e) + keyRecordOffset);
    for (THjDupRec* d = e->Dup; d && !LimitReached; d = d->Next) handOn(hjDupRecord(d));
  };
  loopCounter = 0;
  filterMatches = 0;
  if (n > 0 || sPreserved) {
    if (LogsVerbose() && sFilters->Count() > 0) {
      LogVerbose(u"Second join filter(s):");
      for (std::int32_t i = 0; i < sFilters->Count(); ++i)
        LogVerbose(static_cast<TnxSqlCondFactor*>(sFilters->Items(i))->ToString());
      LogVerbose(u"======================");
    }
    std::vector<platform::Variant> values(sSide.Columns.size());
    S->Iterate(
        [&](void*) {
          ++loopCounter;
          ++FContext->RecordsRead;
          if ((loopCounter & 0xFFF) == 0) nxCheckTimeout();
          if (sFilters->Count() > 0 && !hjFiltersTrue(FContext, sFilters)) return !LimitReached;
          std::uint32_t hash = 0;
          THjKeyEntry* match = nullptr;
          if (sSide.Read(FContext, values.data(), hash)) {
            THjHashEntry* h = state.Buckets.empty() ? nullptr : state.Buckets[hash % hashSize];
            while (h && h->Hash != hash) h = h->Next;
            for (THjKeyEntry* e = h ? h->FirstRec : nullptr; e && !match; e = e->Next) {
              const platform::Variant* stored = hjValues(e);
              bool equal = true;
              for (std::size_t k = 0; k < state.ColumnCount && equal; ++k)
                equal = nxSqlCompareByRelOp(roEQ, stored[k], values[k], dSide.Locales[k], sSide.Locales[k], false,
                                            false, true);
              if (equal) match = e;
            }
          }
          if (match) {
            handOnEntry(match);
            match->Matched = true;
          } else if (sPreserved) {
            D->NullRecord();
            handOn(nullptr);
          }
          ++filterMatches;
          return !LimitReached;
        },
        nullptr, false, true);
    if (LogsNormal())
      LogNormal(nxsqlte::cat({u"Rows that are matching applied filter expression on (second) table ",
                              hjQuoted(TableLogName(S)), u": ", hjCount(filterMatches)}));
    if (dPreserved && !LimitReached) {
      S->NullRecord();
      for (THjHashEntry* h : state.Buckets)
        for (; h && !LimitReached; h = h->Next)
          for (THjKeyEntry* e = h->FirstRec; e && !LimitReached; e = e->Next)
            if (!e->Matched) handOnEntry(e);
    }
  }
  const std::int64_t read = buildRead + loopCounter;
  RecordsRead = std::int32_t(std::min<std::int64_t>(std::int64_t(RecordsRead) + read, std::numeric_limits<std::int32_t>::max()));
  SortedState = ssUnordered;
  if (LogsNormal()) {
    LogNormal(nxsqlte::cat({u"Elapsed:", hjCount(std::int64_t(platform::engineTickCount64() - started))}));
    LogNormal(nxsqlte::cat({u"Records written:", hjCount(writeCount)}));
    LogNormal(u"");
  }
  return true;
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
      const bool suits =
          seg.FieldNo == column->Index() &&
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

void TnxSqlRowBuilder::ApplyJoinRange(TnxSqlTableProxy* aTable, const nxString& aIndex, const platform::Variant& aLow,
                                      const platform::Variant& aHigh) {
  const std::int64_t before = aTable->GetRecordCount();
  aTable->SetIndex(aIndex);
  aTable->SetRange({aLow}, {aHigh}, 1, 1, true, true, 0);
  const std::int64_t after = aTable->GetRecordCount();
  if (before >= 2 * after) return;
  if (LogsVerbose()) {
    LogVerbose(u"Not applying join range (suboptimal)");
    LogVerbose(nxsqlte::cat({u"- Estimated range count without range: ", hjCount(before)}));
    LogVerbose(nxsqlte::cat({u"- Estimated range count with range: ", hjCount(after)}));
  }
  aTable->ClearRange();
  aTable->SetIndex(u"");
}
