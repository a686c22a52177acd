// GROUP BY by hashing against grouping by a sort of the grouping table: the
// same grouped queries run both ways give the same rows in the same order,
// with the same column names and types.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExp.h"

namespace {

using platform::Variant;
using sqlharness::TSqlOutcome;

Variant hgText(const char16_t *s) { return Variant(nxString(s)); }

// Sets an engine's hashing memory limit for a scope.
struct HashLimit {
  TnxSqlEngine *sql;
  std::uint64_t before;
  HashLimit(TnxSqlEngine *aSql, std::uint64_t aBytes)
      : sql(aSql), before(std::exchange(aSql->Switches().GroupByHashMemoryLimit, aBytes)) {}
  ~HashLimit() { sql->Switches().GroupByHashMemoryLimit = before; }
};

class HashGroupTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // NULLs, duplicates and text that differs only in case, in every group
    // column; rows in an order that is no group order.
    const char16_t *texts[] = {u"a", u"A", u"b", u"B", u"ab", nullptr, u"", u"a"};
    const char16_t *wides[] = {u"x", u"X", u"y"};
    std::vector<std::vector<Variant>> g;
    for (std::int32_t i = 1; i <= 300; ++i) {
      const std::int32_t m = (i * 37) % 300;
      const char16_t *t = texts[m % 8];
      g.push_back({Variant(i), m % 11 == 0 ? Variant::null() : Variant(m % 7), t ? hgText(t) : Variant::null(),
                   hgText(wides[m % 3]), m % 9 == 0 ? Variant::null() : Variant(double(m % 5) * 0.5),
                   Variant(std::int64_t(m) * 1000000007LL)});
    }
    MakeTable(u"g",
              {{u"id", nxtInt32},
               {u"k", nxtInt32},
               {u"t", nxtNullString, 10},
               {u"w", nxtWideString, 10},
               {u"d", nxtDouble},
               {u"big", nxtInt64}},
              g);
    MakeTable(u"h", {{u"hk", nxtInt32}, {u"hv", nxtNullString, 10}},
              {{Variant(1), hgText(u"one")},
               {Variant(2), hgText(u"two")},
               {Variant(2), hgText(u"deux")},
               {Variant::null(), hgText(u"none")}},
              {{u"ByHk", {0}, idAll}});
    // The drill program's answer history: every question answered a few
    // times, some wrongly.
    std::vector<std::vector<Variant>> r;
    for (std::int32_t i = 0; i < 400; ++i) {
      const std::int32_t q = (i * 53) % 97 + 1;
      r.push_back({Variant(q), hgText(q % 2 ? u"2024A" : u"2023B"), Variant(q), hgText(q % 4 ? u"cat" : u"Cat"),
                   hgText(u"kw"), Variant((i * 7) % 3 == 0 ? 1 : 0), Variant(i % 5 + 1), Variant(q % 3 + 1),
                   hgText(u"main")});
    }
    MakeTable(u"qzrecord",
              {{u"id", nxtInt32},
               {u"exam_name", nxtNullString, 20},
               {u"number", nxtInt32},
               {u"category", nxtNullString, 20},
               {u"keyword", nxtNullString, 20},
               {u"mis", nxtInt32},
               {u"study_date", nxtInt32},
               {u"category_number", nxtInt32},
               {u"category_main", nxtNullString, 20}},
              r);
  }

  // The engine's switches; each test has an engine of its own.
  TSqlOutcome RunWith(bool aHashing, const std::u16string &aSql) {
    sql_->Switches().GroupByHashing = aHashing;
    const TSqlOutcome out = Run(u"#L+ #V+ " + aSql);
    sql_->Switches().GroupByHashing = true;
    return out;
  }

  // Grouped by hash keeping every row (aAccumulating false) or one
  // accumulator per group.
  TSqlOutcome RunAccumulating(bool aAccumulating, const std::u16string &aSql) {
    sql_->Switches().GroupByAccumulating = aAccumulating;
    const TSqlOutcome out = RunWith(true, aSql);
    sql_->Switches().GroupByAccumulating = true;
    return out;
  }

  static void ExpectSameOutcome(const TSqlOutcome &aGot, const TSqlOutcome &aWanted) {
    EXPECT_EQ(aGot.Code, aWanted.Code);
    EXPECT_EQ(aGot.Message, aWanted.Message);
    EXPECT_EQ(aGot.Columns, aWanted.Columns);
    EXPECT_EQ(aGot.Types, aWanted.Types);
    EXPECT_EQ(aGot.Rows, aWanted.Rows);
  }
};

TEST_F(HashGroupTest, HashingGivesTheRowsOfTheSort) {
  struct Case {
    const char16_t *sql;
    bool hashes;  // the hashing run groups by hash
  };
  const Case cases[] = {
      {u"SELECT k, COUNT(*), COUNT(d), SUM(id), AVG(d), MIN(t), MAX(t), "
       u"SUM(big) FROM g GROUP BY k",
       true},
      {u"SELECT t, COUNT(*), SUM(d), MIN(id), MAX(id), AVG(k) FROM g GROUP BY "
       u"t",
       true},
      {u"SELECT t, k, COUNT(*), MIN(w) FROM g GROUP BY t, k", true},
      {u"SELECT w, t, SUM(k), AVG(k) FROM g GROUP BY w, t HAVING COUNT(*) > 3", true},
      {u"SELECT d, COUNT(*) AS n FROM g GROUP BY d ORDER BY 2 DESC, 1", true},
      {u"SELECT big, COUNT(*) FROM g GROUP BY big HAVING COUNT(*) > 1", true},
      {u"SELECT k, COUNT(DISTINCT t), SUM(DISTINCT k) FROM g GROUP BY k", true},
      {u"SELECT t, (COUNT(id) - SUM(k)) * 2 AS x, MAX(d) - MIN(d) FROM g WHERE "
       u"k IS NOT NULL GROUP BY t",
       true},
      {u"SELECT id, COUNT(*), SUM(d) FROM g GROUP BY id", true},
      {u"SELECT k, hv, COUNT(*) FROM g, h WHERE k = hk GROUP BY k, hv", true},
      {u"SELECT k, COUNT(*), SUM(d) FROM g WHERE id > 1000 GROUP BY k", true},
      // Nothing to read.
      {u"SELECT k, COUNT(*) FROM g WHERE 1 = 0 GROUP BY k", false},
      // An index on the group column gives the groups as runs: no hashing.
      {u"SELECT hk, COUNT(*), MAX(hv) FROM h GROUP BY hk", false},
      {u"SELECT id,exam_name,number,category,keyword,count(id) as "
       u"ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
       u"misa,(1-sum(mis)/count(id))*100 as corate FROM qzrecord group by "
       u"id,exam_name,number,category,keyword",
       true},
      {u"SELECT id,exam_name,number,category,keyword,count(id) as "
       u"ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
       u"misa,(1-sum(mis)/count(id))*100 as corate FROM qzrecord group by "
       u"id,exam_name,number,category,keyword "
       u"order by corate,coa,category,keyword,id",
       true},
      {u"SELECT category_number,category_main,category,count(id) as "
       u"ansa,(count(id)-sum(mis)) as coa,"
       u"sum(mis) as misa,round((1-sum(mis)/count(id))*100) as corate FROM "
       u"qzrecord group by "
       u"category_number,category_main,category",
       true},
      {u"SELECT id FROM qzrecord WHERE id < 50 group by "
       u"id,exam_name,number,category,keyword HAVING sum(mis)>=1",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome sorted = RunWith(false, c.sql);
    const TSqlOutcome hashed = RunWith(true, c.sql);
    ASSERT_EQ(sorted.Code, 0) << sorted.Message;
    ASSERT_EQ(hashed.Code, 0) << hashed.Message;
    EXPECT_EQ(sorted.Log.find("Grouping by hash"), std::string::npos);
    EXPECT_EQ(hashed.Log.find("Grouping by hash") != std::string::npos, c.hashes) << hashed.Log;
    ASSERT_FALSE(sorted.Selects.empty());
    ASSERT_FALSE(hashed.Selects.empty());
    EXPECT_EQ(sorted.Selects[0].Family, sfGrouped);
    EXPECT_NE(sorted.Selects[0].Grouping, sgHash);
    EXPECT_EQ(hashed.Selects[0].Grouping == sgHash, c.hashes);
    EXPECT_EQ(hashed.Columns, sorted.Columns);
    EXPECT_EQ(hashed.Types, sorted.Types);
    EXPECT_EQ(hashed.Rows, sorted.Rows);
  }
}

TEST_F(HashGroupTest, SourcesTooLargeForMemoryKeepTheGroupingTable) {
  const std::u16string sql = u"SELECT k, hv, COUNT(*), SUM(d) FROM g, h WHERE k = hk GROUP BY k, hv";
  const TSqlOutcome sorted = RunWith(false, sql);
  ASSERT_EQ(sorted.Code, 0) << sorted.Message;
  // 300 x 4 source rows, each kept, cannot fit in 4 KB; 1 MB holds them.
  for (const std::uint64_t limit : {std::uint64_t(4096), std::uint64_t(1) << 20}) {
    SCOPED_TRACE(limit);
    const HashLimit scoped(sql_, limit);
    const TSqlOutcome out = RunAccumulating(false, sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Log.find("Grouping by hash") != std::string::npos, limit > 4096) << out.Log;
    ASSERT_FALSE(out.Selects.empty());
    EXPECT_EQ(out.Selects[0].Grouping, limit > 4096 ? sgHash : sgSort);
    EXPECT_EQ(out.Rows, sorted.Rows);
  }
}

// The grouping switches a statement sets: a value overrides its engine's
// switch for that statement, in either direction, and gives the rows the
// engine's road gives; the next statement has the engine's switch again.
TEST_F(HashGroupTest, StatementSwitchesOverrideTheEngines) {
  // 300 x 4 source rows (too many for 4 KB when kept) in 3 groups (few
  // enough when accumulated).
  const std::u16string joined = u"SELECT k, hv, COUNT(*), SUM(d) FROM g, h WHERE k = hk GROUP BY k, hv";
  struct Case {
    const char16_t *set;         // the statement's own switches
    bool engineHashing;          // the engine's
    std::uint64_t engineLimit;   // the engine's
    TnxSqlGrouping grouping;     // the road the statement takes
  };
  const std::uint64_t big = std::uint64_t(1) << 20;
  const Case cases[] = {
      {u"", true, big, sgHash},
      {u"SET $SQL$NO_HASH_GROUP_BY = 1; ", true, big, sgSort},
      {u"SET $SQL$NO_HASH_GROUP_BY = 0; ", false, big, sgHash},
      {u"SET $SQL$NO_HASH_GROUP_BY = NULL; ", false, big, sgSort},
      {u"", true, 4096, sgHash},
      {u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; ", true, 4096, sgSort},
      {u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; ", true, big, sgHash},
      {u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; SET $SQL$HASH_GROUP_BY_MEMORY_LIMIT = 4096; ", true, big, sgSort},
      {u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; SET $SQL$HASH_GROUP_BY_MEMORY_LIMIT = 1048576; ", true, 4096,
       sgHash},
      {u"SET $SQL$HASH_GROUP_BY_MEMORY_LIMIT = 0; ", true, big, sgSort},
  };
  const TSqlOutcome sorted = RunWith(false, joined);
  ASSERT_EQ(sorted.Code, 0) << sorted.Message;
  for (const Case &c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.set) + " engine hashing " + std::to_string(c.engineHashing) + " limit " +
                 std::to_string(c.engineLimit));
    sql_->Switches().GroupByHashing = c.engineHashing;
    const HashLimit scoped(sql_, c.engineLimit);
    const TSqlOutcome out = Run(c.set + joined);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_EQ(out.Selects.size(), 1u);
    EXPECT_EQ(out.Selects[0].Grouping, c.grouping);
    EXPECT_EQ(out.Rows, sorted.Rows);
    // The statement's switches ended with it.
    const TSqlOutcome next = Run(joined);
    ASSERT_EQ(next.Selects.size(), 1u);
    EXPECT_EQ(next.Selects[0].Grouping, c.engineHashing ? sgHash : sgSort);
    sql_->Switches().GroupByHashing = true;
  }
}

// Two SQL engines in one process keep their own switches: a statement takes
// the road its own engine's switch allows, whatever the other engine says.
TEST_F(HashGroupTest, TwoEnginesKeepTheirOwnSwitches) {
  TnxSqlEngine *other = platform::create<TnxSqlEngine>(nullptr);
  TnxServerEngine *server = fixture_.Engine();
  server->SetSqlEngine(other);
  server->SetMaxRAM(16);
  server->SetTempStoreSize(0);
  server->SetActive(true);
  if (other->State() != nxsStarted) other->SetActive(true);
  fixture_.Fs().makeDirectory("/data/other");
  TnxAbstractSession *session = nullptr;
  ASSERT_EQ(server->SessionOpenEx(session, u"user", u"pw", u"other", 0, 47502), 0);
  TnxAbstractDatabase *db = nullptr;
  ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/other", nullptr, omReadWrite, smShared, 0), 0);
  auto *otherDb = static_cast<TnxServerDatabase *>(db);
  const char16_t *script = u"CREATE TABLE o (k INTEGER, v INTEGER); INSERT INTO o VALUES (1, 10), (2, 20), (1, 30)";
  ASSERT_EQ(RunOn(otherDb, script).Code, 0);
  ASSERT_EQ(Run(script).Code, 0);
  const char16_t *query = u"SELECT k, SUM(v) FROM o GROUP BY k";

  sql_->Switches().GroupByHashing = false;
  const TSqlOutcome here = Run(query);
  const TSqlOutcome there = RunOn(otherDb, query);
  EXPECT_TRUE(other->Switches().GroupByHashing);
  ASSERT_EQ(here.Selects.size(), 1u);
  ASSERT_EQ(there.Selects.size(), 1u);
  EXPECT_EQ(here.Selects[0].Grouping, sgSort);
  EXPECT_EQ(there.Selects[0].Grouping, sgHash);
  EXPECT_EQ(here.Rows, (std::vector<std::string>{"1|40", "2|20"}));
  EXPECT_EQ(there.Rows, here.Rows);

  // And the other way round.
  sql_->Switches().GroupByHashing = true;
  other->Switches().GroupByHashing = false;
  EXPECT_EQ(Run(query).Selects.at(0).Grouping, sgHash);
  EXPECT_EQ(RunOn(otherDb, query).Selects.at(0).Grouping, sgSort);

  TnxAbstractServerObject::Free(session);
  server->SetActive(false);
  server->SetSqlEngine(nullptr);
  platform::TObject::free(other);
}

// One accumulator per group and aggregate gives what keeping every row
// gives: the same rows in the same order, types, NULLs of empty groups,
// decimal and floating sums in reading order.
TEST_F(HashGroupTest, AccumulatorsGiveTheRowsOfKeptRows) {
  ASSERT_EQ(Run(u"CREATE TABLE acc (k INTEGER, n INTEGER, m NUMERIC(12, 2), f DOUBLE PRECISION, "
                u"s VARCHAR(10), z DOUBLE PRECISION, b BIGINT)")
                .Code,
            0);
  std::u16string insert = u"INSERT INTO acc VALUES ";
  const char16_t *texts[] = {u"'a'", u"'A'", u"NULL", u"'bb'", u"''"};
  for (std::int32_t i = 0; i < 240; ++i) {
    const std::int32_t k = (i * 29) % 13;
    // Group 12: every n, m and f NULL; group 3: an integer sum past 64 bits.
    const bool empty = k == 12;
    const std::string n = empty || i % 7 == 0 ? "NULL" : std::to_string((i * 31) % 17 - 5);
    const std::string m = empty || i % 5 == 0 ? "NULL" : std::to_string((i * 13) % 1000 - 300) + ".25";
    const std::string f = empty || i % 6 == 0 ? "NULL" : std::to_string(0.1 * ((i * 7) % 23)) + "e0";
    const std::string z = i % 3 == 0 ? "0.0" : i % 3 == 1 ? "-0.0" : "1.5";
    const std::string b = k == 3 ? "4611686018427387904" : std::to_string(i);
    if (i > 0) insert += u", ";
    insert += u"(" + platform::fromUtf8(std::to_string(k) + ", " + n + ", " + m + ", " + f + ", ") +
              texts[(i * 11) % 5] + platform::fromUtf8(", " + z + ", " + b + ")");
  }
  ASSERT_EQ(Run(insert).Code, 0);
  const char16_t *cases[] = {
      u"SELECT k, COUNT(*), COUNT(n), COUNT(DISTINCT n), SUM(n), AVG(n), MIN(n), MAX(n) FROM acc GROUP BY k",
      u"SELECT k, SUM(m), AVG(m), MIN(m), MAX(m), SUM(DISTINCT m), AVG(DISTINCT m), COUNT(m) FROM acc GROUP BY k",
      u"SELECT k, SUM(f), AVG(f), MIN(f), MAX(f), COUNT(DISTINCT f), SUM(DISTINCT f) FROM acc GROUP BY k",
      u"SELECT s, k, COUNT(*), MIN(s), MAX(s), COUNT(DISTINCT s), MIN(DISTINCT n) FROM acc GROUP BY s, k",
      // HAVING on aggregates the select list does not show.
      u"SELECT k, COUNT(*) FROM acc GROUP BY k HAVING SUM(n) > 10 AND MAX(f) < 2.0",
      u"SELECT s FROM acc GROUP BY s HAVING COUNT(DISTINCT k) > 10",
      // Expressions of aggregates and of the group column.
      u"SELECT k * 2, (SUM(n) + COUNT(*)) * 2, MAX(m) - MIN(m), SUM(f) / COUNT(f), k + MIN(n) FROM acc GROUP BY k",
      // 0.0 and -0.0 make one group.
      u"SELECT z, COUNT(*), SUM(n), SUM(f) FROM acc GROUP BY z",
      u"SELECT k, s, SUM(f) AS x FROM acc GROUP BY k, s ORDER BY x DESC, s, k",
      // No row: no group.
      u"SELECT k, COUNT(*), SUM(m) FROM acc WHERE n > 1000 GROUP BY k",
      // Group 3's sum leaves 64 bits and goes on as a double.
      u"SELECT k, COUNT(*), SUM(b) FROM acc GROUP BY k",
      u"SELECT k, SUM(b) FROM acc WHERE k <> 3 GROUP BY k",
      // A subquery in the select list keeps the rows' road.
      u"SELECT k, COUNT(*), (SELECT COUNT(*) FROM g WHERE g.k = acc.k) FROM acc GROUP BY k",
      // Equal aggregates written more than once accumulate once; those that
      // differ in DISTINCT, function or argument keep their own.
      u"SELECT k, COUNT(n), SUM(n), COUNT(n) - SUM(n), COUNT(DISTINCT n), COUNT(n), SUM(DISTINCT n), "
      u"(1 - SUM(n) / COUNT(n)) * 100, AVG(m), AVG(m), COUNT(*), COUNT(*), SUM(n + 1), SUM(n + 1) "
      u"FROM acc GROUP BY k HAVING COUNT(n) >= 0 AND SUM(n) = SUM(n)",
      u"SELECT s, MIN(s), MIN(s), MAX(f), MAX(f) * 2, MIN(f), COUNT(s) FROM acc GROUP BY s",
  };
  for (const char16_t *sql : cases) {
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome rows = RunAccumulating(false, sql);
    const TSqlOutcome accumulated = RunAccumulating(true, sql);
    ExpectSameOutcome(accumulated, rows);
    if (rows.Code == 0) {
      ASSERT_FALSE(accumulated.Selects.empty());
      EXPECT_EQ(accumulated.Selects[0].Grouping, sgHash);
    }
  }
  // Keys known by their bytes: 0.0 and -0.0 differ in their bytes and are
  // one group, as the sort makes them.
  const char16_t *zero = u"SELECT z, k, COUNT(*), SUM(n) FROM acc GROUP BY z, k";
  const TSqlOutcome sorted = RunWith(false, zero);
  ASSERT_EQ(sorted.Code, 0) << sorted.Message;
  ExpectSameOutcome(RunAccumulating(true, zero), sorted);
  EXPECT_EQ(sorted.Rows.size(), std::size_t(26));
}

// Read along an index on the group columns, the groups accumulate as they
// come and stay in the index's order: the rows, order and types of the
// grouping table filled along the index.
TEST_F(HashGroupTest, AccumulatorsAlongAnIndexKeepItsOrder) {
  ASSERT_EQ(Run(u"CREATE TABLE ai (k INTEGER, j INTEGER, d DATE, n INTEGER, f DOUBLE PRECISION)").Code, 0);
  std::u16string insert = u"INSERT INTO ai VALUES ";
  for (std::int32_t i = 0; i < 200; ++i) {
    const std::int32_t k = (i * 17) % 23;
    const std::string ks = k == 5 ? "NULL" : std::to_string(k - 11);
    const std::string js = i % 9 == 0 ? "NULL" : std::to_string(i % 4);
    const std::string ds = "DATE '2024-0" + std::to_string(i % 3 + 1) + "-2" + std::to_string(i % 9) + "'";
    const std::string ns = i % 7 == 0 ? "NULL" : std::to_string((i * 31) % 17 - 5);
    if (i > 0) insert += u", ";
    insert += platform::fromUtf8("(" + ks + ", " + js + ", " + ds + ", " + ns + ", " + std::to_string(i % 5) +
                                 ".5e0)");
  }
  ASSERT_EQ(Run(insert).Code, 0);
  ASSERT_EQ(Run(u"CREATE INDEX ai_k ON ai (k)").Code, 0);
  ASSERT_EQ(Run(u"CREATE INDEX ai_dj ON ai (d, j)").Code, 0);
  const char16_t *cases[] = {
      u"SELECT k, COUNT(*), COUNT(n), SUM(n), AVG(f), MIN(n), MAX(f), COUNT(n) - SUM(n) FROM ai GROUP BY k",
      u"SELECT d, j, COUNT(*), SUM(DISTINCT n), COUNT(j), COUNT(j) FROM ai GROUP BY d, j",
      u"SELECT j, d, SUM(f) FROM ai GROUP BY j, d HAVING COUNT(*) > 2",
      u"SELECT d, COUNT(*) FROM ai GROUP BY d",
      u"SELECT k, COUNT(*), SUM(n) FROM ai WHERE k > 0 GROUP BY k",
      u"SELECT k, SUM(n) FROM ai WHERE n > 3 GROUP BY k ORDER BY 2 DESC, 1",
  };
  for (const char16_t *sql : cases) {
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome runs = RunAccumulating(false, sql);
    const TSqlOutcome accumulated = RunAccumulating(true, sql);
    ASSERT_EQ(runs.Code, 0) << runs.Message;
    ExpectSameOutcome(accumulated, runs);
    ASSERT_FALSE(runs.Selects.empty());
    ASSERT_FALSE(accumulated.Selects.empty());
    // A key range reads the index but not as it stands: then both sort.
    EXPECT_NE(runs.Selects[0].Grouping, sgHash);
    EXPECT_EQ(accumulated.Selects[0].Grouping == sgIndexRuns, runs.Selects[0].Grouping == sgIndexRuns);
    EXPECT_NE(accumulated.Selects[0].Grouping, sgSort);
  }
  // Without the indices, dates group by hash as the sort groups them.
  ASSERT_EQ(Run(u"CREATE TABLE an (k INTEGER, j INTEGER, d DATE, n INTEGER, f DOUBLE PRECISION)").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO an SELECT * FROM ai").Code, 0);
  for (const char16_t *sql : {u"SELECT d, COUNT(*), SUM(n), MIN(f) FROM an GROUP BY d",
                              u"SELECT j, d, COUNT(j), MAX(n) FROM an GROUP BY j, d HAVING COUNT(*) > 1"}) {
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome sorted = RunWith(false, sql);
    const TSqlOutcome hashed = RunWith(true, sql);
    ASSERT_EQ(sorted.Code, 0) << sorted.Message;
    ExpectSameOutcome(hashed, sorted);
    ASSERT_FALSE(hashed.Selects.empty());
    EXPECT_EQ(hashed.Selects[0].Grouping, sgHash);
  }
}

// Accumulating, the memory limit counts the groups, not the source rows:
// few groups over many rows stay hashed, groups (or their DISTINCT values)
// past the limit fall back to the grouping table with the same answer.
TEST_F(HashGroupTest, AccumulatedGroupsPastTheMemoryLimitKeepTheGroupingTable) {
  struct Case {
    const char16_t *sql;
    std::uint64_t limit;
    bool hashes;
  };
  const Case cases[] = {
      // 300 x 4 source rows do not fit in 4 KB; their 3 groups do.
      {u"SELECT k, hv, COUNT(*), SUM(d) FROM g, h WHERE k = hk GROUP BY k, hv", 4096, true},
      // 300 groups do not fit in 4 KB.
      {u"SELECT id, COUNT(*), SUM(d), MIN(t) FROM g GROUP BY id", 4096, false},
      {u"SELECT id, COUNT(*), SUM(d), MIN(t) FROM g GROUP BY id", std::uint64_t(1) << 20, true},
      // Equal aggregates that accumulate once, then fall back.
      {u"SELECT id, SUM(d), COUNT(*), SUM(d) * 2, COUNT(*) FROM g GROUP BY id", 4096, false},
      // The groups fit until their DISTINCT values grow past 64 KB.
      {u"SELECT k, COUNT(DISTINCT id), SUM(DISTINCT big) FROM g GROUP BY k", 64 << 10, false},
      {u"SELECT k, COUNT(DISTINCT id), SUM(DISTINCT big) FROM g GROUP BY k", std::uint64_t(1) << 20, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql) + " limit " + std::to_string(c.limit));
    const TSqlOutcome rows = RunAccumulating(false, c.sql);
    ASSERT_EQ(rows.Code, 0) << rows.Message;
    const HashLimit scoped(sql_, c.limit);
    const TSqlOutcome out = RunAccumulating(true, c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_FALSE(out.Selects.empty());
    EXPECT_EQ(out.Selects[0].Grouping, c.hashes ? sgHash : sgSort);
    EXPECT_EQ(out.Log.find("Grouping by hash") != std::string::npos, c.hashes) << out.Log;
    EXPECT_EQ(out.Rows, rows.Rows);
    EXPECT_EQ(out.Types, rows.Types);
  }
}

// Counters along an index that outgrow memory hand over to the grouping
// table, read along the same index: its runs need no sort.
TEST_F(HashGroupTest, AccumulatedRunsPastTheMemoryLimitReadTheIndexAgain) {
  ASSERT_EQ(Run(u"CREATE INDEX g_id ON g (id)").Code, 0);
  const char16_t *sql = u"SELECT id, COUNT(*), SUM(d), MIN(t) FROM g GROUP BY id";
  const TSqlOutcome runs = RunAccumulating(false, sql);
  ASSERT_EQ(runs.Code, 0) << runs.Message;
  ASSERT_FALSE(runs.Selects.empty());
  ASSERT_EQ(runs.Selects[0].Grouping, sgIndexRuns);
  for (const std::uint64_t limit : {std::uint64_t(4096), std::uint64_t(1) << 20}) {
    SCOPED_TRACE(limit);
    const HashLimit scoped(sql_, limit);
    const TSqlOutcome out = RunAccumulating(true, sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_FALSE(out.Selects.empty());
    EXPECT_EQ(out.Selects[0].Grouping, sgIndexRuns);
    EXPECT_EQ(out.Selects[0].Accumulate, true);
    EXPECT_EQ(out.Log.find("Grouping by hash"), std::string::npos) << out.Log;
    EXPECT_EQ(out.Rows, runs.Rows);
    EXPECT_EQ(out.Types, runs.Types);
    EXPECT_EQ(out.RecordsRead, runs.RecordsRead);
  }
}

TEST_F(HashGroupTest, NullKeysAndCaseFormTheirOwnGroups) {
  // Exact values of the key: NULL one group, "a" and "A" two, "" its own.
  const TSqlOutcome out = RunWith(true, u"SELECT t, COUNT(*) FROM g WHERE id <= 16 GROUP BY t ORDER BY t");
  ASSERT_EQ(out.Code, 0) << out.Message;
  std::vector<std::string> keys;
  std::int64_t total = 0;
  for (const std::string &row : out.Rows) {
    keys.push_back(row.substr(0, row.find('|')));
    total += std::stoll(row.substr(row.find('|') + 1));
  }
  EXPECT_EQ(total, 16);
  std::vector<std::string> unique = keys;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << ::testing::PrintToString(keys);
  for (const char *k : {"NULL", "a", "A", "b", "B", "ab", ""})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
}

}  // namespace

namespace {

// The hashed roads put their groups in order in a table of the group
// columns and a group number of their own: a group column of any name,
// one like that number's too, keeps its rows and their order.
TEST_F(HashGroupTest, GroupColumnsOfAnyNameKeepTheirOrder) {
  MakeTable(u"n", {{u"$GROUP", nxtInt32}, {u"$GROUP NUMBER", nxtInt32}, {u"v", nxtInt32}},
            {{Variant(3), Variant(1), Variant(10)},
             {Variant(1), Variant(2), Variant(20)},
             {Variant(3), Variant(1), Variant(30)},
             {Variant(2), Variant(2), Variant(40)}});
  for (const char16_t *sql : {u"SELECT \"$GROUP\", SUM(v) FROM n GROUP BY \"$GROUP\"",
                              u"SELECT \"$GROUP NUMBER\", \"$GROUP\", COUNT(*) FROM n GROUP BY \"$GROUP NUMBER\", \"$GROUP\""}) {
    SCOPED_TRACE(platform::toUtf8(nxString(sql)));
    for (bool accumulating : {true, false}) ExpectSameOutcome(RunAccumulating(accumulating, sql), RunWith(false, sql));
  }
  EXPECT_EQ(RunWith(true, u"SELECT \"$GROUP\", SUM(v) FROM n GROUP BY \"$GROUP\"").Rows,
            (std::vector<std::string>{"1|20", "2|40", "3|40"}));
}

}  // namespace
