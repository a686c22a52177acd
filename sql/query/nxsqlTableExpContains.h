// Sets of 64-bit record references for full-text CONTAINS searches: a
// fixed table of 16381 chained buckets whose entries come from a page pool.
// Entries unlinked by Intersect keep their slot until Clear or destruction.
//
// Thread safety: none; a set lives inside one search on one thread.
#pragma once

#include <cstdint>
#include <functional>

#include <vector>

#include "nxllBase.h"
#include "nxllOwners.h"

struct TRefPoolEntry {
  std::int64_t Ref;
  TRefPoolEntry* Next;
};

struct TRefPoolPage {
  static constexpr std::int32_t kEntries = 1024;
  TRefPoolPage* Next;
  TRefPoolEntry Entries[kEntries];
};

// A page allocator of entries; pages are freed only with the pool.
class TnxSqlRefNrPool : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlRefNrPool() = default;
  ~TnxSqlRefNrPool() override;
  TnxSqlRefNrPool(const TnxSqlRefNrPool&) = delete;
  TnxSqlRefNrPool& operator=(const TnxSqlRefNrPool&) = delete;
  TRefPoolEntry* Alloc();

 private:
  TRefPoolPage* FirstPage = nullptr;
  TRefPoolPage* CurPage = nullptr;
  std::int32_t SlotPtr = TRefPoolPage::kEntries;
};

using TnxSqlRefNrSetIterator = std::function<void(std::int64_t RefNr)>;

class TnxSqlRefNrSet : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  static constexpr std::int32_t kBuckets = 16381;
  TnxSqlRefNrSet();
  ~TnxSqlRefNrSet() override;
  TnxSqlRefNrSet(const TnxSqlRefNrSet&) = delete;
  TnxSqlRefNrSet& operator=(const TnxSqlRefNrSet&) = delete;

  void Clear();
  // REQUIRES: aRefNr >= 0. Adds it unless present.
  void Add(std::int64_t aRefNr);
  void Add(const TnxSqlRefNrSet& aSource);
  bool Exists(std::int64_t aRefNr) const;
  // aNegative False keeps only what aSource holds; True removes it.
  void Intersect(const TnxSqlRefNrSet& aSource, bool aNegative);
  // Bucket order, not insertion order.
  void Iterate(const TnxSqlRefNrSetIterator& aIterator) const;

 private:
  std::vector<TRefPoolEntry*> EntryHash;  // kBuckets heads
  TnxOwned<TnxSqlRefNrPool> EntryPool;
};
