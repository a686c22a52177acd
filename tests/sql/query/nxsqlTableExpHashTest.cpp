// The hash join's page pools and its sizing decisions: bucket counts by
// driver size, the memory estimate with its floor, the size refusals; and
// two-table equi-joins from SQL text through the row builder's strategies:
// the hash join, the merge join and the nested loop give the same rows, and
// each declines where it must (logged).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExpHash.h"
#include "plMemoryStatus.h"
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

// ---- the join strategies from SQL text

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

// The switch prefixes a query runs under: both strategies allowed, each
// switched off, both switched off.
const char16_t* const kSwitches[] = {u"", u"SET $SQL$NO_HASH_JOIN = 1; ", u"SET $SQL$NO_MERGE_JOIN = 1; ",
                                     u"SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; "};

class JoinStrategyTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    const Variant null = Variant::null();
    // a and b: duplicate keys on both sides, NULL keys on both sides, a key
    // only on one side; b has an index on its key.
    MakeTable(u"a", {{u"ak", nxtInt32}, {u"av", nxtInt32}, {u"at", nxtNullString, 10}},
              {{Variant(1), Variant(10), Variant(nxString(u"x"))},
               {Variant(2), Variant(20), Variant(nxString(u"y"))},
               {Variant(2), Variant(21), Variant(nxString(u"y"))},
               {Variant(2), Variant(22), Variant(nxString(u"z"))},
               {null, Variant(30), Variant(nxString(u"x"))},
               {Variant(4), Variant(40), null}});
    MakeTable(u"b", {{u"bk", nxtInt32}, {u"bv", nxtInt32}, {u"bs", nxtNullString, 10}},
              {{Variant(2), Variant(200), Variant(nxString(u"y"))},
               {Variant(2), Variant(201), Variant(nxString(u"z"))},
               {Variant(1), Variant(100), Variant(nxString(u"q"))},
               {null, Variant(300), Variant(nxString(u"x"))},
               {Variant(5), Variant(500), null},
               {Variant(1), Variant(101), Variant(nxString(u"x"))}},
              {{u"ByK", {0}, idAll}});
  }
  // Runs aQuery under every switch prefix and answers the first outcome;
  // every prefix must give the same multiset of rows.
  TSqlOutcome Everywhere(const std::u16string& aQuery, bool aVerbose = false) {
    TSqlOutcome first;
    for (const char16_t* s : kSwitches) {
      TSqlOutcome out = Run((aVerbose ? u"#L+ #V+ " : u"#L+ ") + std::u16string(s) + aQuery);
      EXPECT_EQ(out.Code, 0) << out.Message;
      if (s[0] == 0) {
        first = out;
        continue;
      }
      EXPECT_EQ(sorted(out.Rows), sorted(first.Rows)) << platform::toUtf8(s) << platform::toUtf8(aQuery);
    }
    return first;
  }
};

TEST_F(JoinStrategyTest, EveryStrategyGivesTheSameRows) {
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;
    bool hashed;  // the hash join produced the rows when allowed
  };
  const Case cases[] = {
      // Groups of 3 and 2 equal keys give 6 rows; NULL keys match nothing.
      {u"SELECT av, bv FROM a, b WHERE ak = bk",
       {"10|100", "10|101", "20|200", "20|201", "21|200", "21|201", "22|200", "22|201"},
       true},
      // Two join columns, the second a string.
      {u"SELECT av, bv FROM a, b WHERE ak = bk AND at = bs", {"10|101", "20|200", "21|200", "22|201"}, true},
      // Constant filters on either table.
      {u"SELECT av, bv FROM a, b WHERE ak = bk AND av > 20 AND bv < 201", {"21|200", "22|200"}, true},
      {u"SELECT av, bv FROM a, b WHERE bk = ak AND bs = 'x'", {"10|101"}, true},
      // The tables the other way round.
      {u"SELECT av, bv FROM b, a WHERE bk = ak AND bv = 100", {"10|100"}, true},
      // A factor that relates the tables otherwise: the hash join declines.
      {u"SELECT av, bv FROM a, b WHERE ak = bk AND av + bv = 221", {"20|201", "21|200"}, false},
      // Not a join at all.
      {u"SELECT av, bv FROM a, b WHERE ak = 4 AND bk = 5", {"40|500"}, false},
      // The joined rows feed grouping, DISTINCT and a limit.
      {u"SELECT ak, COUNT(*), SUM(bv) FROM a, b WHERE ak = bk GROUP BY ak", {"1|2|201", "2|6|1203"}, true},
      {u"SELECT DISTINCT ak, bs FROM a, b WHERE ak = bk", {"1|q", "1|x", "2|y", "2|z"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Everywhere(c.query);
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    EXPECT_EQ(out.Log.find("Hash join. Driving (outer) table") != std::string::npos, c.hashed) << out.Log;
    EXPECT_EQ(out.PlanOf(jsHashJoin) != nullptr, c.hashed);
  }
  // A limit without order: any three of the joined rows.
  for (const char16_t* sw : kSwitches) {
    const TSqlOutcome top = Run(std::u16string(sw) + u"SELECT TOP 3 av, bv FROM a, b WHERE ak = bk");
    ASSERT_EQ(top.Code, 0) << top.Message;
    EXPECT_EQ(top.Rows.size(), 3u) << platform::toUtf8(sw);
  }
  // ORDER BY over the joined rows: the join's order is not the index's.
  const TSqlOutcome ordered = Everywhere(u"SELECT TOP 3 av, bv FROM a, b WHERE ak = bk ORDER BY bv DESC, av");
  EXPECT_EQ(ordered.Rows, (std::vector<std::string>{"20|201", "21|201", "22|201"}));
  const TSqlOutcome off = Run(u"#L+ SET $SQL$NO_HASH_JOIN = 1; SELECT av, bv FROM a, b WHERE ak = bk");
  EXPECT_NE(off.Log.find("Hashjoin disabled: $SQL$NO_HASH_JOIN = true"), std::string::npos) << off.Log;
  EXPECT_NE(off.Log.find("Hash join deemed unsuitable"), std::string::npos) << off.Log;
  EXPECT_EQ(off.PlanOf(jsHashJoin), nullptr);
  EXPECT_NE(off.PlanOf(jsNestedLoop), nullptr);
}

TEST_F(JoinStrategyTest, ColumnsOfDifferentTypesLocalesOrInexactEqualityAreNotHashed) {
  // c: an Int64 key and a text column with a locale of its own.
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"ck", nxtInt64}, {u"cs", nxtNullString, 10}}));
  dict->FieldsDescriptor()->Fields(1)->AddLocaleDescriptor()->SetLocale(1041);
  ASSERT_EQ(db_->TableBuild(false, u"c", u"", dict.get(), tsPersistent, false), 0);
  for (const char16_t* row : {u"(1, 'x')", u"(2, 'y')", u"(2, 'z')"})
    ASSERT_EQ(Run(u"INSERT INTO c VALUES " + std::u16string(row)).Code, 0);
  // g and h: floating values equal within the comparison's tolerance.
  MakeTable(u"g", {{u"gd", nxtDouble}, {u"gv", nxtInt32}}, {{Variant(1.5), Variant(1)}, {Variant(2.5), Variant(2)}});
  MakeTable(u"h", {{u"hd", nxtDouble}, {u"hv", nxtInt32}}, {{Variant(1.5 + 1e-12), Variant(7)}});
  struct Case {
    const char16_t* query;
    const char* declined;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT gv, hv FROM g, h WHERE gd = hd", "Join attribute type has no exact equality - can't use hash join",
       {"1|7"}},
      {u"SELECT av, ck FROM a, c WHERE ak = ck", "Join attribute types don't match - can't use hash join",
       {"10|1", "20|2", "20|2", "21|2", "21|2", "22|2", "22|2"}},
      // Equal texts hash apart under two locales: the nested loop's equality
      // decides instead.
      {u"SELECT av, cs FROM a, c WHERE at = cs", "Join attribute locales don't match - can't use hash join",
       {"10|x", "20|y", "21|y", "22|z", "30|x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Everywhere(c.query, true);
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    EXPECT_NE(out.Log.find(c.declined), std::string::npos) << out.Log;
    EXPECT_EQ(out.Log.find("Hash join. Driving"), std::string::npos) << out.Log;
    EXPECT_EQ(out.PlanOf(jsHashJoin), nullptr);
  }
}

TEST_F(JoinStrategyTest, FixedLengthTextMatchesAsTheNestedLoopSays) {
  // f: a fixed-length text column, its values with trailing blanks, joined
  // to b's plain text: the equality ignores them, so the hashed keys must
  // too.
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"fs", nxtNullString, 10, 10}, {u"fv", nxtInt32}}));
  ASSERT_EQ(db_->TableBuild(false, u"f", u"", dict.get(), tsPersistent, false), 0);
  for (const char16_t* row : {u"('y   ', 1)", u"('x ', 2)", u"('w', 3)"})
    ASSERT_EQ(Run(u"INSERT INTO f VALUES " + std::u16string(row)).Code, 0);
  const TSqlOutcome out = Everywhere(u"SELECT fv, bv FROM f, b WHERE fs = bs");
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"1|200", "2|101", "2|300"}));
  EXPECT_NE(out.Log.find("Hash join. Driving"), std::string::npos) << out.Log;
  EXPECT_NE(out.PlanOf(jsHashJoin), nullptr);
}

TEST_F(JoinStrategyTest, IndexedTextOutsideAsciiJoinsItself) {
  // Texts stored in code page 932 whose index order differs from the order
  // of their characters: every strategy finds each row's own match.
  for (const char16_t* sql : {u"CREATE TABLE j (ji INTEGER NOT NULL, js VARCHAR(24) NOT NULL)",
                              u"INSERT INTO j VALUES (7, '\u6F22\u5B57'), (-1, '\u65E5\u672C\u8A9E')",
                              u"CREATE INDEX jx ON j (js)"})
    ASSERT_EQ(Run(sql).Code, 0) << platform::toUtf8(sql);
  const TSqlOutcome out = Everywhere(u"SELECT j1.ji, j2.ji FROM j j1, j j2 WHERE j1.js = j2.js", true);
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"-1|-1", "7|7"})) << out.Log;
}

TEST_F(JoinStrategyTest, MergedTextOutsideAsciiMeetsAsItCompares) {
  // Full-width letters sort before katakana by code page 932 bytes and after
  // them by code units; kanji order by reading in one, by radical in the
  // other. The merge must meet every pair the comparison calls equal, with
  // or without an index on either side, and in wide text as in byte text.
  for (const char16_t* sql :
       {u"CREATE TABLE m0 (i INTEGER, s VARCHAR(20))", u"CREATE TABLE m1 (s VARCHAR(20), k INTEGER)",
        u"CREATE TABLE m2 (s VARCHAR(20), m INTEGER)", u"CREATE TABLE m3 (s VARCHAR(20), k INTEGER)",
        u"CREATE TABLE w0 (i INTEGER, s NVARCHAR(20))", u"CREATE TABLE w1 (s NVARCHAR(20), k INTEGER)",
        u"CREATE INDEX m3s ON m3 (s)", u"CREATE INDEX w1s ON w1 (s)"})
    ASSERT_EQ(Run(sql).Code, 0) << platform::toUtf8(sql);
  // m0: the one row; m1, m3 and w1 hold it among texts on both
  // sides of it in either order.
  const char16_t* const texts[] = {u"Ａ", u"カナ", u"abc", u"漢字", u"亜", u"ｱ",
                                   u"日本", u"Ｚ", u"あ"};
  ASSERT_EQ(Run(u"INSERT INTO m0 VALUES (5, 'カナ')").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO w0 VALUES (5, 'カナ'), (7, 'Ｚ'), (8, '亜')").Code, 0);
  std::int32_t k = 0;
  for (const char16_t* t : texts) {
    const std::u16string v = u"('" + std::u16string(t) + u"', " + nxIntToStr(++k) + u")";
    for (const char16_t* table : {u"m1", u"m3", u"w1"})
      ASSERT_EQ(Run(u"INSERT INTO " + std::u16string(table) + u" VALUES " + v).Code, 0);
  }
  ASSERT_EQ(Run(u"INSERT INTO m2 VALUES ('Ｚ', 70), ('亜', 80)").Code, 0);
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT a.i, b.k, c.m FROM m0 a JOIN m1 b ON a.s = b.s LEFT JOIN m2 c ON b.s = c.s", {"5|2|NULL"}},
      {u"SELECT a.i, b.k, c.m FROM m0 a JOIN m1 b ON a.s = b.s FULL JOIN m2 c ON b.s = c.s",
       {"5|2|NULL", "NULL|NULL|70", "NULL|NULL|80"}},
      // m3 has an index on its text.
      {u"SELECT a.k, b.k, c.m FROM m1 a JOIN m3 b ON a.s = b.s LEFT JOIN m2 c ON b.s = c.s",
       {"1|1|NULL", "2|2|NULL", "3|3|NULL", "4|4|NULL", "5|5|80", "6|6|NULL", "7|7|NULL", "8|8|70", "9|9|NULL"}},
      {u"SELECT a.i, b.k, c.m FROM w0 a JOIN w1 b ON a.s = b.s LEFT JOIN m2 c ON b.k = c.m",
       {"5|2|NULL", "7|8|NULL", "8|5|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Everywhere(c.query);
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    // The inner join still merges.
    const TSqlOutcome merged = Run(u"SET $SQL$NO_HASH_JOIN = 1; " + std::u16string(c.query));
    EXPECT_NE(merged.PlanOf(jsMergeJoin), nullptr);
  }
}

TEST_F(JoinStrategyTest, BucketCountFollowsTheDriverSize) {
  // The bucket array is 4 bytes a bucket: 1021 buckets for 4092 driver
  // rows, 4093 from 4093 on.
  for (const auto& [rows, figure] : {std::pair{4092, "Hash table memory requirement:4,084"},
                                     std::pair{4093, "Hash table memory requirement:16,372"}}) {
    SCOPED_TRACE(rows);
    std::vector<std::vector<Variant>> data;
    for (std::int32_t i = 0; i < rows; ++i) data.push_back({Variant(i)});
    const nxString d = u"d" + nxIntToStr(rows), s = u"s" + nxIntToStr(rows);
    MakeTable(d, {{u"dk", nxtInt32}}, data);
    data.push_back({Variant(-1)});
    MakeTable(s, {{u"sk", nxtInt32}}, data);
    const TSqlOutcome out = Run(u"#L+ #V+ SELECT COUNT(*) FROM " + d + u", " + s + u" WHERE dk = sk");
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{std::to_string(rows)}));
    EXPECT_NE(out.Log.find("Hash join. Driving (outer) table: \"" + platform::toUtf8(d) + "\""), std::string::npos)
        << out.Log;
    ASSERT_NE(out.PlanOf(jsHashJoin), nullptr);
    EXPECT_EQ(out.PlanOf(jsHashJoin)->Driver, platform::toUtf8(d));
    EXPECT_NE(out.Log.find(figure), std::string::npos) << out.Log;
  }
}

TEST_F(JoinStrategyTest, RatioTooHighLeavesTheJoinToTheNestedLoop) {
  // One driver row against 1,001 secondary rows (ratio 1001 > 1000).
  std::vector<std::vector<Variant>> many;
  for (std::int32_t i = 0; i < 1001; ++i) many.push_back({Variant(i % 7)});
  MakeTable(u"one", {{u"ok", nxtInt32}}, {{Variant(3)}});
  MakeTable(u"many", {{u"mk", nxtInt32}}, many);
  const TSqlOutcome out = Run(u"#L+ SELECT COUNT(*) FROM one, many WHERE ok = mk");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"143"}));
  EXPECT_NE(out.Log.find("Driver/secondary table ratio too high for hash join"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Using standard join"), std::string::npos) << out.Log;
  EXPECT_EQ(out.PlanOf(jsHashJoin), nullptr);
  EXPECT_NE(out.PlanOf(jsNestedLoop), nullptr);
}

TEST_F(JoinStrategyTest, SecondaryIsReadOnlyInTheRangeOfTheHashedKeys) {
  // The driver's keys are 41..70; the secondary's index on its key narrows
  // it from 100 records to those 30.
  std::vector<std::vector<Variant>> d, s;
  for (std::int32_t i = 41; i <= 70; ++i) d.push_back({Variant(i)});
  for (std::int32_t i = 1; i <= 100; ++i) s.push_back({Variant(i)});
  MakeTable(u"dr", {{u"dk", nxtInt32}}, d);
  MakeTable(u"se", {{u"sk", nxtInt32}}, s, {{u"BySk", {0}, idAll}});
  const TSqlOutcome out = Run(u"#L+ SELECT COUNT(*) FROM dr, se WHERE dk = sk");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"30"}));
  EXPECT_NE(out.Log.find("Slave (inner) table index: BySk"), std::string::npos) << out.Log;
  ASSERT_NE(out.PlanOf(jsHashJoin), nullptr);
  EXPECT_EQ(out.PlanOf(jsHashJoin)->Driver, "dr");
  EXPECT_EQ(out.PlanOf(jsHashJoin)->SecondaryRange, "BySk");
  EXPECT_NE(out.Log.find("(second) table \"se\": 30"), std::string::npos) << out.Log;
  EXPECT_EQ(out.RecordsRead, 30 + 30);
}

// The buffer manager sees no free memory at all.
bool noFreeMemory(platform::MemoryFigures& aFigures) {
  aFigures = {};
  aFigures.totalPhysical = std::uint64_t(1) << 30;
  return true;
}

TEST_F(JoinStrategyTest, SixtyFourMegabytesAreAlwaysAllowed) {
  platform::setMemoryFiguresSource(&noFreeMemory);
  struct Restore {
    ~Restore() { platform::setMemoryFiguresSource(nullptr); }
  } restore;
  const TSqlOutcome small = Run(u"#L+ #V+ SELECT av, bv FROM a, b WHERE ak = bk AND bv = 100");
  ASSERT_EQ(small.Code, 0) << small.Message;
  EXPECT_EQ(small.Rows, (std::vector<std::string>{"10|100"}));
  EXPECT_NE(small.Log.find("Available scratch memory:67,108,864"), std::string::npos) << small.Log;
  EXPECT_NE(small.Log.find("Always allow Hash joins with less than 64 megs ram use"), std::string::npos) << small.Log;
  EXPECT_NE(small.Log.find("Hash join. Driving"), std::string::npos) << small.Log;
  EXPECT_NE(small.PlanOf(jsHashJoin), nullptr);
}

TEST_F(JoinStrategyTest, OuterJoinsGiveTheSameRowsUnderEverySwitch) {
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;
    bool hashed;
  };
  const std::vector<std::string> matched{"10|100", "10|101", "20|200", "20|201",
                                         "21|200", "21|201", "22|200", "22|201"};
  const auto with = [&](std::vector<std::string> aMore) {
    aMore.insert(aMore.end(), matched.begin(), matched.end());
    return aMore;
  };
  const Case cases[] = {
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk", with({"30|NULL", "40|NULL"}), true},
      {u"SELECT av, bv FROM a RIGHT JOIN b ON ak = bk", with({"NULL|300", "NULL|500"}), true},
      {u"SELECT av, bv FROM a FULL JOIN b ON ak = bk", with({"30|NULL", "40|NULL", "NULL|300", "NULL|500"}), true},
      // The anti-join: the WHERE filter on the NULL-supplying side must not
      // narrow that side before the join.
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk WHERE bk IS NULL", {"30|NULL", "40|NULL"}, true},
      {u"SELECT av, bv FROM a LEFT JOIN b ON a.ak = b.bk WHERE b.bk IS NULL", {"30|NULL", "40|NULL"}, true},
      {u"SELECT av, bv FROM a RIGHT JOIN b ON a.ak = b.bk WHERE a.ak IS NULL", {"NULL|300", "NULL|500"}, true},
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk WHERE av > 20",
       {"21|200", "21|201", "22|200", "22|201", "30|NULL", "40|NULL"}, true},
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk WHERE bv = 200", {"20|200", "21|200", "22|200"}, true},
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk WHERE ak = 2",
       {"20|200", "20|201", "21|200", "21|201", "22|200", "22|201"}, true},
      // A filter in ON on the NULL-supplying side narrows it; on the
      // preserved side it only decides the matches: the nested loop's.
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk AND bv > 100",
       {"10|101", "20|200", "20|201", "21|200", "21|201", "22|200", "22|201", "30|NULL", "40|NULL"}, true},
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk AND av = 10",
       {"10|100", "10|101", "20|NULL", "21|NULL", "22|NULL", "30|NULL", "40|NULL"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Everywhere(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    EXPECT_EQ(out.Log.find("Hash join. Driving (outer) table") != std::string::npos, c.hashed) << out.Log;
    EXPECT_EQ(out.PlanOf(jsHashJoin) != nullptr, c.hashed);
  }
}

// A sub-query in the select list that reads a joined table again: the
// joined row it stands beside keeps its values.
TEST_F(JoinStrategyTest, SubqueriesInTheSelectListLeaveTheJoinedRowAlone) {
  ASSERT_EQ(Run(u"CREATE TABLE t0 (i INTEGER, k INTEGER); CREATE TABLE t1 (i INTEGER, k INTEGER); "
                u"INSERT INTO t0 VALUES (9, 5); INSERT INTO t1 VALUES (5, 2), (7, 3); "
                u"CREATE TABLE h0 (i INTEGER, k INTEGER); INSERT INTO h0 VALUES (1, 2), (6, 2), (8, 2); "
                u"CREATE TABLE h1 (i INTEGER, k INTEGER); "
                u"INSERT INTO h1 VALUES (5, 2), (7, 3), (9, 4), (11, 5), (13, 6), (15, 7)")
                .Code,
            0);
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;
    bool hashed;
  };
  const Case cases[] = {
      {u"SELECT (SELECT MAX(q.k) FROM t1 q), t1.k FROM t0 JOIN t1 ON t0.k = t1.i", {"3|2"}, true},
      {u"SELECT EXISTS (SELECT 1 FROM t1 q WHERE q.k > t1.k), t1.k FROM t0 JOIN t1 ON t0.k = t1.i", {"TRUE|2"},
       true},
      {u"SELECT (SELECT MAX(q.k) FROM t1 q), t1.k FROM t0, t1 WHERE t0.k = t1.i", {"3|2"}, true},
      {u"SELECT (SELECT MIN(q.k) FROM t1 q WHERE q.i > t0.k), t1.k, t0.i FROM t0 JOIN t1 ON t0.k = t1.i",
       {"3|2|9"}, true},
      {u"SELECT (SELECT COUNT(*) FROM t0 q), t0.i, t1.k FROM t0 JOIN t1 ON t0.k = t1.i", {"1|9|2"}, true},
      // Rows of the hashed table with equal keys meet one row of the other
      // table: each is a row of its own for what its columns compute.
      {u"SELECT (SELECT COUNT(*) FROM h1 q WHERE q.i < h0.i), h0.i, h1.i FROM h0 JOIN h1 ON h0.k = h1.k",
       {"0|1|5", "1|6|5", "2|8|5"}, true},
      {u"SELECT h0.i * 2, h0.i, h1.i FROM h0 JOIN h1 ON h0.k = h1.k", {"2|1|5", "12|6|5", "16|8|5"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Everywhere(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    EXPECT_EQ(out.Log.find("Hash join. Driving (outer) table") != std::string::npos, c.hashed) << out.Log;
    EXPECT_EQ(out.PlanOf(jsHashJoin) != nullptr, c.hashed);
  }
}

TEST_F(JoinStrategyTest, DriverBlobColumnsAreReadFromTheHashedRecords) {
  // m (two rows) is hashed; its BLOB values come out of the stored copies.
  MakeTable(u"m", {{u"mk", nxtInt32}, {u"mtext", nxtBlobMemo}},
            {{Variant(1), Variant(nxString(u"one"))}, {Variant(2), Variant(nxString(u"two"))}});
  const TSqlOutcome out = Everywhere(u"SELECT mtext, bv FROM m, b WHERE mk = bk");
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"one|100", "one|101", "two|200", "two|201"})) << out.Log;
  EXPECT_NE(out.Log.find("Hash join. Driving (outer) table: \"m\""), std::string::npos) << out.Log;
  ASSERT_NE(out.PlanOf(jsHashJoin), nullptr);
  EXPECT_EQ(out.PlanOf(jsHashJoin)->Driver, "m");
}

}  // namespace
