#include "nxsqlTableExpHash.h"

#include <algorithm>
#include <limits>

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
