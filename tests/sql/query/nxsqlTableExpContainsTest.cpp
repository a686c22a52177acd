// Record reference sets: membership, union, positive and negative
// intersection, and growth across pool pages with long bucket chains.
#include "nxsqlTableExpContains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Refs = std::vector<std::int64_t>;

TnxOwned<TnxSqlRefNrSet> setOf(const Refs& aRefs) {
  TnxOwned<TnxSqlRefNrSet> set(platform::create<TnxSqlRefNrSet>());
  for (std::int64_t r : aRefs) set->Add(r);
  return set;
}

Refs contents(const TnxSqlRefNrSet& aSet) {
  Refs out;
  aSet.Iterate([&](std::int64_t aRef) { out.push_back(aRef); });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SqlRefNrSet, IntersectKeepsOrRemovesWhatTheSourceHolds) {
  // 16381 and 32762 share bucket 0 with 0; 16382 shares bucket 1 with 1.
  struct Case {
    Refs set, source;
    bool negative;
    Refs expected;
  };
  const Case cases[] = {
      {{1, 2, 3}, {}, false, {}},
      {{1, 2, 3}, {}, true, {1, 2, 3}},
      {{1, 2, 3}, {2, 3, 4}, false, {2, 3}},
      {{1, 2, 3}, {2, 3, 4}, true, {1}},
      {{0, 16381, 32762, 1, 16382}, {16381, 1}, false, {1, 16381}},
      {{0, 16381, 32762, 1, 16382}, {16381, 1}, true, {0, 16382, 32762}},
      {{}, {5}, true, {}},
  };
  for (const Case& c : cases) {
    auto set = setOf(c.set);
    auto source = setOf(c.source);
    set->Intersect(*source, c.negative);
    EXPECT_EQ(contents(*set), c.expected);
    for (std::int64_t r : c.set) EXPECT_EQ(set->Exists(r), std::count(c.expected.begin(), c.expected.end(), r) == 1);
  }
}

TEST(SqlRefNrSet, DuplicatesUnionAndReAddingAfterRemoval) {
  auto set = setOf({7, 7, 16388, 7});
  EXPECT_EQ(contents(*set), (Refs{7, 16388}));
  auto other = setOf({7, 9});
  set->Add(*other);
  EXPECT_EQ(contents(*set), (Refs{7, 9, 16388}));

  auto removeSeven = setOf({7});
  set->Intersect(*removeSeven, true);
  EXPECT_FALSE(set->Exists(7));
  EXPECT_TRUE(set->Exists(16388));  // same bucket, chain intact
  set->Add(7);
  EXPECT_TRUE(set->Exists(7));
  EXPECT_EQ(contents(*set), (Refs{7, 9, 16388}));

  set->Clear();
  EXPECT_EQ(contents(*set), Refs{});
  set->Add(3);
  EXPECT_EQ(contents(*set), Refs{3});
}

TEST(SqlRefNrSet, TenThousandReferencesAcrossPages) {
  TnxOwned<TnxSqlRefNrSet> set(platform::create<TnxSqlRefNrSet>());
  Refs expected;
  // Multiples of the bucket count make chains; large values check the full
  // 64-bit comparison.
  for (std::int64_t i = 0; i < 5000; ++i) expected.push_back(i * 16381);
  for (std::int64_t i = 0; i < 5000; ++i) expected.push_back((std::int64_t(1) << 40) + i);
  for (std::int64_t r : expected) set->Add(r);
  for (std::int64_t r : expected) set->Add(r);  // no duplicates
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents(*set), expected);
  EXPECT_FALSE(set->Exists(5000 * std::int64_t(16381)));
  EXPECT_FALSE(set->Exists((std::int64_t(1) << 41) + 1));
}

}  // namespace
