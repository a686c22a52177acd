// The hash join's page pools and its sizing decisions: bucket counts by
// driver size, the memory estimate with its floor, the size refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

#include "nxsqlTableExpHash.h"
#include "plObject.h"

namespace {

struct PoolDeleter {
  void operator()(TnxSqlPoolManager* p) const { platform::TObject::free(p); }
};
using PoolPtr = std::unique_ptr<TnxSqlPoolManager, PoolDeleter>;

PoolPtr makePool(std::uint32_t aItemSize, std::uint32_t aMaxItems) {
  return PoolPtr(platform::create<TnxSqlPoolManager>(aItemSize, aMaxItems));
}

TEST(HashJoinPool, ItemAndPageSizes) {
  struct Case {
    std::uint32_t item, internal, page;
  };
  // Items grow to the smallest divisor of the page so none straddles it.
  const Case cases[] = {{12, 16, 4096}, {5000, 8192, 8192}, {4096, 4096, 4096}, {1, 1, 4096},
                        {100, 128, 4096}, {4097, 4096 * 2, 8192}, {3000, 4096, 4096}};
  for (const Case& c : cases) {
    PoolPtr pool = makePool(c.item, 10);
    ASSERT_TRUE(pool->Reserved()) << c.item;
    EXPECT_EQ(pool->InternalItemSize(), c.internal) << c.item;
    EXPECT_EQ(pool->PageSize(), c.page) << c.item;
  }
}

TEST(HashJoinPool, GivesDistinctWritableItemsUpToTheReservedCountThenNil) {
  // 1000 items of 16 bytes: 4 pages; the last page has room to spare, which
  // the pool may hand out, but never beyond the reservation's end.
  PoolPtr pool = makePool(12, 1000);
  std::set<std::uintptr_t> seen;
  std::uint8_t* first = nullptr;
  for (int i = 0; i < 1000; ++i) {
    auto* p = static_cast<std::uint8_t*>(pool->Alloc());
    ASSERT_NE(p, nullptr) << i;
    if (!first) first = p;
    EXPECT_EQ((p - first) % 16, 0);
    std::memset(p, 0xAB, 16);  // writable: committed
    EXPECT_TRUE(seen.insert(reinterpret_cast<std::uintptr_t>(p)).second);
  }
  int extra = 0;
  while (pool->Alloc()) ++extra;
  EXPECT_EQ(1000 + extra, 4 * 4096 / 16);
  EXPECT_EQ(pool->Alloc(), nullptr);  // stays exhausted
}

TEST(HashJoinPool, EmptyPoolReservesNothing) {
  PoolPtr pool = makePool(64, 0);
  EXPECT_FALSE(pool->Reserved());
  EXPECT_EQ(pool->Alloc(), nullptr);
}

TEST(HashJoinPool, LargeReservationNeedsA64BitProduct) {
  // 2^20 items of 8192 bytes: 8 GiB of address space, which a 32-bit
  // product would wrap to zero. Only two pages are committed.
  PoolPtr pool = makePool(5000, 1u << 20);
  ASSERT_TRUE(pool->Reserved());
  auto* a = static_cast<std::uint8_t*>(pool->Alloc());
  auto* b = static_cast<std::uint8_t*>(pool->Alloc());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b - a, 8192);
  a[8191] = 1;
  b[0] = 2;
}

TEST(HashJoinSizing, BucketCountByDriverRows) {
  struct Case {
    std::uint64_t rows;
    std::uint32_t buckets;
  };
  const Case cases[] = {{0, 1021},         {4092, 1021},  {4093, 4093},   {16380, 4093},
                        {16381, 16381},    {65478, 16381}, {65479, 65479}, {1000000, 65479}};
  for (const Case& c : cases) EXPECT_EQ(nxSqlHashJoinBucketCount(c.rows), c.buckets) << c.rows;
}

TEST(HashJoinSizing, MemoryEstimateAndFloor) {
  // 1000 rows, 2 join columns, records of 100 bytes.
  const TnxSqlHashJoinMemory m = nxSqlHashJoinMemoryNeed(1000, 1021, 2, 100, 1000);
  EXPECT_EQ(m.HashTable, 4 * 1021);
  EXPECT_EQ(m.HashPool, 12 * 1000);
  EXPECT_EQ(m.KeyPool, (16 * 2 + 100 + 16) * 1000);
  EXPECT_EQ(m.DupPool, (100 + 8) * 1000);
  EXPECT_EQ(m.Total, m.HashTable + m.HashPool + m.KeyPool + m.DupPool);
  // A tiny reported amount is raised to 64 MiB, which this join fits.
  EXPECT_TRUE(m.RaisedToFloor);
  EXPECT_EQ(m.Available, 67108864);
  EXPECT_TRUE(m.Enough());

  struct Case {
    std::uint64_t rows;
    std::int32_t recLen;
    std::int64_t available;
    bool raised, enough;
  };
  const Case cases[] = {
      // a million rows of 100 bytes need about 268 MB: over the floor
      {1000000, 100, 0, true, false},
      {1000000, 100, 300000000, false, true},
      {1000000, 100, 67108864, false, false},
      // just under the floor counts as the floor, which 53 MB fit
      {50000, 500, 67108863, true, true},
  };
  for (const Case& c : cases) {
    const TnxSqlHashJoinMemory r =
        nxSqlHashJoinMemoryNeed(c.rows, nxSqlHashJoinBucketCount(c.rows), 1, c.recLen, c.available);
    EXPECT_EQ(r.RaisedToFloor, c.raised) << c.rows << " " << c.available;
    EXPECT_EQ(r.Enough(), c.enough) << c.rows << " " << c.available << " total " << r.Total;
  }
}

TEST(HashJoinSizing, SizeRefusals) {
  struct Case {
    std::uint64_t driver, secondary;
    const char16_t* refusal;
  };
  const Case cases[] = {
      {1000, 1500000, u"Driver/secondary table ratio too high for hash join"},
      {1000, 1000999, nullptr},  // 1000 times, integer division
      {1000, 1001000, u"Driver/secondary table ratio too high for hash join"},
      {0, 10, u"Driver/secondary table ratio too high for hash join"},
      {1000001, 10, nullptr},
      {1000002, 10, u"Driver table too small or too large for hash join"},
      {10000, 2000001, nullptr},
      {10000, 2000002, u"Secondary table too small or too large for hash join"},
      {10000, 100000, nullptr},
  };
  for (const Case& c : cases) {
    const char16_t* got = nxSqlHashJoinSizeRefusal(c.driver, c.secondary);
    if (!c.refusal)
      EXPECT_EQ(got, nullptr) << c.driver << " " << c.secondary;
    else
      EXPECT_EQ(std::u16string(got ? got : u""), std::u16string(c.refusal)) << c.driver << " " << c.secondary;
  }
}

}  // namespace
