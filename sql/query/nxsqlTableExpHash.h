// The hash join's memory: page pools and the sizing decisions taken before
// a single row is hashed. Family of the module nxsqlTableExp.
//
// A pool reserves address space for its worst case up front and commits it
// one page at a time as items are taken; items are never freed one by one,
// so taking an item is a pointer bump. Running out (reservation, commit or
// the reserved maximum) is not an error: Alloc returns nil and the hash join
// declines in favour of another strategy.
//
// Life: pools are made with platform::create<TnxSqlPoolManager> and freed
// with platform::TObject::free, which gives the whole reservation back.
//
// Thread safety: a pool serves one join on one thread.
#pragma once

#include <cstdint>

#include "nxllBase.h"

class TnxSqlPoolManager : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // With MaxItemCount 0 nothing is reserved. Pages are the smallest multiple
  // of 4096 that holds one item; items grow to the smallest size that
  // divides the page, so none straddles a page. A refused reservation
  // leaves the pool without one (Reserved() false).
  TnxSqlPoolManager(std::uint32_t ItemSize, std::uint32_t MaxItemCount);
  ~TnxSqlPoolManager() override;
  TnxSqlPoolManager(const TnxSqlPoolManager&) = delete;
  TnxSqlPoolManager& operator=(const TnxSqlPoolManager&) = delete;

  // An item of InternalItemSize() bytes (zero when its page is new), or nil
  // when there is no reservation, it is used up or a commit fails.
  void* Alloc();

  std::uint32_t InternalItemSize() const { return FInternalItemSize; }
  std::uint32_t PageSize() const { return FPageSize; }
  bool Reserved() const { return FRoot != nullptr; }

 private:
  std::uint32_t FInternalItemSize = 0;
  std::uint32_t FPageSize = 0;
  std::uint8_t* FRoot = nullptr;      // start of the reservation
  std::uint8_t* FNextPage = nullptr;  // first uncommitted address
  std::uint8_t* FNext = nullptr;      // next free item
  std::uint8_t* FTop = nullptr;       // end of the reservation
  std::size_t FReservedSize = 0;
};

// The bucket count for a driver of aDriverRows rows: one of four primes, so
// chains stay short without rehashing.
std::uint32_t nxSqlHashJoinBucketCount(std::uint64_t aDriverRows);

// The memory a hash join over aDriverRows driver rows needs, against what
// the buffer manager says is available (never taken as less than 64 MiB).
struct TnxSqlHashJoinMemory {
  std::int64_t HashTable = 0;  // bucket array: 4 bytes per bucket
  std::int64_t HashPool = 0;   // 12 bytes per row
  std::int64_t KeyPool = 0;    // (16 x join columns + record length + 16) per row
  std::int64_t DupPool = 0;    // (record length + 8) per row
  std::int64_t Total = 0;
  std::int64_t Available = 0;
  bool RaisedToFloor = false;
  bool Enough() const { return Total <= Available; }
};
inline constexpr std::int64_t nxSqlHashJoinMemoryFloor = 67108864;
TnxSqlHashJoinMemory nxSqlHashJoinMemoryNeed(std::uint64_t aDriverRows, std::uint32_t aHashSize,
                                             std::int32_t aJoinColumns, std::int32_t aRecordLength,
                                             std::int64_t aAvailableRAM);

// Item sizes of the three pools.
inline std::uint32_t nxSqlHashKeyEntrySize(std::int32_t aJoinColumns, std::int32_t aRecordLength) {
  return std::uint32_t(16 * aJoinColumns + aRecordLength + 16);
}
inline std::uint32_t nxSqlHashDupEntrySize(std::int32_t aRecordLength) { return std::uint32_t(aRecordLength + 8); }
inline constexpr std::uint32_t nxSqlHashEntrySize = 12;

// The size limits on the estimated range counts of driver and secondary:
// the normal-log text of the refusal, or nil when the sizes suit.
const char16_t* nxSqlHashJoinSizeRefusal(std::uint64_t aDriverCount, std::uint64_t aSecondaryCount);
