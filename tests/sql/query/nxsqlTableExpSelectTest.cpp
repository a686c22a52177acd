// SELECT from SQL text on the real server: binding failures, the rows,
// records read and plan log of single-table and comma-join queries, TOP,
// INTO, SYSTEM_ROW# and the wide result option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class SelectTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // t: id 1..100, a = id, b = id * 10, s = "s<id>"; an index on a.
    std::vector<std::vector<Variant>> rows;
    for (std::int32_t i = 1; i <= 100; ++i)
      rows.push_back({Variant(i), Variant(i), Variant(i * 10), Variant(nxString(u"s") + nxIntToStr(i))});
    MakeTable(u"t", {{u"id", nxtInt32}, {u"a", nxtInt32}, {u"b", nxtInt32}, {u"s", nxtNullString, 10}}, rows,
              {{u"ByA", {1}, idAll}});
    // u: four rows joined to t by ua = a; 999 matches nothing.
    MakeTable(u"u", {{u"uid", nxtInt32}, {u"ua", nxtInt32}},
              {{Variant(1), Variant(3)}, {Variant(2), Variant(6)}, {Variant(3), Variant(6)}, {Variant(4), Variant(999)}});
    // v and w: no index at all; joined on two columns.
    std::vector<std::vector<Variant>> vRows;
    for (std::int32_t i = 1; i <= 30; ++i) vRows.push_back({Variant(i), Variant(i * 2), Variant(i % 3)});
    MakeTable(u"v", {{u"id", nxtInt32}, {u"vx", nxtInt32}, {u"vy", nxtInt32}}, vRows);
    MakeTable(u"w", {{u"wid", nxtInt32}, {u"wx", nxtInt32}, {u"wy", nxtInt32}},
              {{Variant(1), Variant(4), Variant(2)}, {Variant(2), Variant(5), Variant(0)},
               {Variant(3), Variant(60), Variant(0)}, {Variant(4), Variant(4), Variant(2)}});
    MakeTable(u"c", {{u"name", nxtNullString, 10}, {u"ch", nxtChar, 1}},
              {{Variant(nxString(u"abc")), Variant(nxString(u"x"))}});
  }
};

TEST_F(SelectTest, RowsRecordsReadAndRefusals) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;  // as a multiset unless ordered
    bool ordered;
    std::int32_t recordsRead;       // -1: not checked
    std::string failure;            // a part of the failure text
  };
  const Case cases[] = {
      {u"SELECT id FROM t WHERE a BETWEEN 2 AND 5", {"2", "3", "4", "5"}, false, 4, ""},
      {u"SELECT id, s FROM t WHERE b >= 990", {"99|s99", "100|s100"}, false, 100, ""},
      // The statically false WHERE reads nothing.
      {u"SELECT a FROM t WHERE 1=0", {}, false, 0, ""},
      {u"SELECT a FROM t WHERE 1=1 AND a = 7", {"7"}, false, 1, ""},
      // TOP n, start: rows 2 to 4 of the qualifying rows, in table order.
      {u"SELECT TOP 3, 2 id FROM t", {"2", "3", "4"}, true, 4, ""},
      {u"SELECT TOP 0 id FROM t", {}, false, 1, ""},
      // Two OR terms matching the same row give it once.
      {u"SELECT id FROM t WHERE a = 5 OR b = 50", {"5"}, false, -1, ""},
      // A comma join reads the inner table by key.
      {u"SELECT uid, id FROM u, t WHERE ua = a", {"1|3", "2|6", "3|6"}, false, 4 + 3, ""},
      {u"SELECT u.* FROM t, u WHERE a = ua AND uid = 1", {"1|3"}, false, -1, ""},
      {u"SELECT * FROM u WHERE uid < 3", {"1|3", "2|6"}, false, 4, ""},
      // A view's columns under its name, alone, beside others and in a join.
      {u"CREATE VIEW uv AS SELECT uid, ua FROM u; SELECT uv.* FROM uv WHERE uid = 1", {"1|3"}, false, -1, ""},
      {u"SELECT uv.*, 5 AS p FROM uv WHERE uid = 2", {"2|6|5"}, false, -1, ""},
      {u"SELECT uv.* FROM uv, t WHERE ua = a AND uid = 1", {"1|3"}, false, -1, ""},
      {u"SELECT x.* FROM uv x WHERE uid = 1", {"1|3"}, false, -1, ""},
      // A script answers its last query; the first closes its tables first.
      {u"SELECT uid FROM u WHERE uid = 1; SELECT uid FROM u WHERE uid = 2", {"2"}, false, -1, ""},
      {u"SELECT NULL FROM t", {}, false, -1, "NULL must be cast to a specific type in this context"},
      {u"SELECT id FROM t, v", {}, false, -1, "Error in statement: Ambiguous column reference:\"id\" - member of v and t"},
      {u"SELECT * FROM t, t", {}, false, -1, "Ambiguous table reference: t"},
      {u"SELECT nothere FROM t", {}, false, -1, "Unable to resolve the identifier \"nothere\""},
      {u"SELECT TOP -2 id FROM t", {}, false, -1, "TOP must specify a value >= 0"},
      {u"SELECT TOP 3, 0 id FROM t", {}, false, -1, "The optional start value on TOP must be 1 or greater"},
      {u"SELECT id FROM nosuch", {}, false, -1, "Unable to open table: \"nosuch\""},
      // IN names the place of the value it tests, not the AND before it.
      {u"SELECT id FROM t WHERE a = 1 AND 'x' IN (1, 2)", {}, false, -1,
       "Type mismatch (nxtInt32 <> nxtNullString) when comparing  at line 1, pos 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    if (!c.failure.empty()) {
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find(c.failure), std::string::npos) << out.Message;
      continue;
    }
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_TRUE(out.IsResultSet);
    EXPECT_EQ(c.ordered ? out.Rows : sorted(out.Rows), c.ordered ? c.rows : sorted(c.rows));
    if (c.recordsRead >= 0) {
      EXPECT_EQ(out.RecordsRead, c.recordsRead);
    }
  }
}

TEST_F(SelectTest, StaticFalseWhereKeepsItsColumns) {
  const TSqlOutcome out = Run(u"SELECT a, s FROM t WHERE 1=0");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Columns, (std::vector<std::string>{"a", "s"}));
  EXPECT_TRUE(out.Rows.empty());
  EXPECT_EQ(out.RecordsRead, 0);
}

TEST_F(SelectTest, PlanLogOfJoins) {
  // The nested loop's plan: the hash join is switched off.
  TSqlOutcome out = Run(u"#L+ SET $SQL$NO_HASH_JOIN = 1; SELECT uid, id FROM u, t WHERE ua = a");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_NE(out.Log.find("Using access path:"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Index name:ByA"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Rows written: 3"), std::string::npos) << out.Log;
  const sqlharness::TPlanSeen* plan = out.PlanOf(jsNestedLoop);
  ASSERT_NE(plan, nullptr);
  EXPECT_TRUE(plan->Keyed);
  using Path = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(plan->Paths, (std::vector<Path>{{{"u", ""}, {"t", "ByA"}}}));
  EXPECT_TRUE(plan->JoinIndexes.empty());
  // Without a usable index the join adds one and plans again.
  out = Run(u"#L+ SET $SQL$NO_HASH_JOIN = 1; SELECT id, wid FROM v, w WHERE vx = wx AND vy = wy");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"2|1", "2|4", "30|3"}));
  EXPECT_NE(out.Log.find(" Adding index to table v (vy, vx)"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Index name:$AUTO_JOIN_INDEX#"), std::string::npos) << out.Log;
  plan = out.PlanOf(jsNestedLoop);
  ASSERT_NE(plan, nullptr);
  EXPECT_TRUE(plan->Keyed);
  EXPECT_EQ(plan->JoinIndexes, (std::vector<std::string>{"v(vy,vx)", "v(vx,vy)", "w(wy,wx)", "w(wx,wy)"}));
  ASSERT_EQ(plan->Paths.size(), 1u);
  ASSERT_EQ(plan->Paths[0].size(), 2u);
  EXPECT_EQ(plan->Paths[0][0], (std::pair<std::string, std::string>{"w", ""}));
  EXPECT_EQ(plan->Paths[0][1].first, "v");
  EXPECT_EQ(plan->Paths[0][1].second.rfind("$AUTO_JOIN_INDEX#", 0), 0u);
}

// Numeric comparisons over tables a test makes with SQL on an empty
// database, asked with and without indices and under every join switch.
class NumericBoundTest : public sqlharness::SqlHarness {};

// A fractional bound on an indexed integer column reads the rows the
// comparison accepts, as it does without the index.
TEST_F(NumericBoundTest, FractionalBoundsOnIndexedIntegers) {
  Script(u"CREATE TABLE t0 (i INTEGER); CREATE INDEX x0 ON t0 (i); INSERT INTO t0 VALUES (9)");
  ExpectRowsUnderEverySwitch(u"SELECT i FROM t0 WHERE i > 1.25", {"9"});
  ExpectRowsUnderEverySwitch(u"SELECT i FROM t0 WHERE i BETWEEN 8.5 AND 9.5", {"9"});
  ExpectRowsUnderEverySwitch(u"SELECT i FROM t0 WHERE 1.25 < i", {"9"});
  Script(u"INSERT INTO t0 VALUES (1)");
  ExpectRowsUnderEverySwitch(u"SELECT i FROM t0 WHERE i < 3.75", {"1"});
  ExpectRowsUnderEverySwitch(u"SELECT i FROM t0 WHERE NOT (1.25 < i)", {"1"});
  // Negative bounds, a DOUBLE column as a join's inner bound, sub-queries,
  // and descending indices of both integer sizes.
  Script(u"INSERT INTO t0 VALUES (-1), (-2), (2); CREATE TABLE d (f DOUBLE PRECISION); "
         u"INSERT INTO d VALUES (1.5), (-1.25); CREATE TABLE t1 (i INTEGER); CREATE INDEX x1 ON t1 (i DESC); "
         u"CREATE TABLE t2 (i BIGINT); CREATE INDEX x2 ON t2 (i DESC); "
         u"INSERT INTO t1 SELECT i FROM t0; INSERT INTO t2 SELECT i FROM t0");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT i FROM t0 WHERE i > -1.5 AND i < 1.5", {"-1", "1"}},
      {u"SELECT d.f, t0.i FROM d, t0 WHERE t0.i > d.f",
       {"1.5|9", "1.5|2", "-1.25|9", "-1.25|2", "-1.25|1", "-1.25|-1"}},
      {u"SELECT d.f, t0.i FROM d JOIN t0 ON t0.i <= d.f", {"1.5|1", "1.5|-1", "1.5|-2", "-1.25|-2"}},
      {u"SELECT i FROM t0 WHERE i NOT IN (SELECT i FROM t0 WHERE i > 1.25)", {"1", "-1", "-2"}},
      {u"SELECT i FROM t0 WHERE i IN (SELECT t1.i FROM t1 WHERE t1.i < -1.5)", {"-2"}},
      {u"SELECT i FROM t1 WHERE i > -1.25", {"9", "2", "1", "-1"}},
      {u"SELECT i FROM t1 WHERE i BETWEEN -2.5 AND 1.5", {"1", "-1", "-2"}},
      {u"SELECT i FROM t2 WHERE i < -1.25", {"-2"}},
      {u"SELECT i FROM t2 WHERE i >= -1.5 AND i < 2.5", {"2", "1", "-1"}},
      {u"SELECT d.f, t2.i FROM d, t2 WHERE t2.i < d.f AND t2.i > d.f - 1", {"1.5|1", "-1.25|-2"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// A bound a key cannot hold reads the rows the comparison accepts: a
// fractional value equals no BIGINT, and a value beyond a decimal key's
// range is beyond every key, not an overflow.
TEST_F(NumericBoundTest, BoundsTheKeyCannotHold) {
  Script(u"CREATE TABLE t0 (b BIGINT, f DOUBLE PRECISION, n NUMERIC(10,2), c MONEY, m NUMERIC(18,6)); "
         u"INSERT INTO t0 VALUES (1, 1.25, 1.5, 1.5, 1.5), (2, 2.0, 3, 3, 3), "
         u"(9223372036854775807, 9.3e18, 4, 4, 4), (-9223372036854775807, -1e15, 5, 5, 5); "
         u"CREATE INDEX xb ON t0 (b, f); CREATE INDEX xn ON t0 (n); CREATE INDEX xc ON t0 (c); "
         u"CREATE INDEX xm ON t0 (m)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT a1.b, a3.f FROM t0 a1, t0 a3 WHERE a3.f = a1.b", {"2|2"}},
      {u"SELECT a1.b, a3.f FROM t0 a1, t0 a3 WHERE a1.b = a3.f", {"2|2"}},
      {u"SELECT b FROM t0 WHERE b IN (1.25, 2.0)", {"2"}},
      {u"SELECT b FROM t0 WHERE b = 9223372036854775807", {"9223372036854775807"}},
      {u"SELECT a.n FROM t0 a, t0 o WHERE a.n = o.b", {}},
      {u"SELECT a.n FROM t0 a, t0 o WHERE a.n < o.b AND o.b > 2", {"1.5", "3", "4", "5"}},
      {u"SELECT a.n FROM t0 a, t0 o WHERE a.n > o.b AND o.b < 0", {"1.5", "3", "4", "5"}},
      {u"SELECT a.n FROM t0 a, t0 o WHERE a.n IN (o.b, 3) AND o.b > 2", {"3"}},
      {u"SELECT a.c FROM t0 a, t0 o WHERE a.c = o.b", {}},
      {u"SELECT a.c FROM t0 a, t0 o WHERE a.c < o.b AND o.b > 2", {"1.5", "3", "4", "5"}},
      {u"SELECT a.m FROM t0 a, t0 o WHERE a.m = o.f", {}},
      {u"SELECT a.m FROM t0 a, t0 o WHERE a.m > o.f AND o.f < 0", {"1.5", "3", "4", "5"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// IN finds a decimal as "=" does: against a list of literals, a list of
// floats and a sub-query's decimals, with and without an index.
TEST_F(NumericBoundTest, InFindsDecimalsAsEqualityDoes) {
  Script(u"CREATE TABLE t0 (m NUMERIC(18,6), n NUMERIC(10,2), f DOUBLE PRECISION, i INTEGER); "
         u"INSERT INTO t0 VALUES (123456.789012, 1.5, 0.000001, 1), (0.000001, 2.25, 123456.789012, 2), "
         u"(0.5, 3, 0.1, 3); CREATE TABLE t1 (m NUMERIC(18,6), i INTEGER); CREATE INDEX x1 ON t1 (m); "
         u"INSERT INTO t1 SELECT m, i FROM t0");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT i FROM t0 WHERE m IN (0.000001)", {"2"}},
      {u"SELECT i FROM t0 WHERE m IN (0.000001, 123456.789012, 7)", {"1", "2"}},
      {u"SELECT i FROM t0 WHERE m NOT IN (0.000001)", {"1", "3"}},
      {u"SELECT i FROM t0 WHERE m IN (SELECT m FROM t0)", {"1", "2", "3"}},
      {u"SELECT i FROM t0 WHERE m IN (SELECT f FROM t0)", {"1", "2"}},
      {u"SELECT i FROM t0 WHERE f IN (SELECT m FROM t0)", {"1", "2"}},
      {u"SELECT i FROM t0 WHERE n IN (1.5, 2.25)", {"1", "2"}},
      {u"SELECT i FROM t0 WHERE n NOT IN (SELECT n FROM t0 WHERE i > 1)", {"1"}},
      {u"SELECT i FROM t1 WHERE m IN (0.000001, 123456.789012)", {"1", "2"}},
      {u"SELECT i FROM t1 WHERE m IN (SELECT f FROM t0)", {"1", "2"}},
      // A column's decimal and an equal float literal: one key, read once.
      {u"SELECT t1.i FROM t0, t1 WHERE t1.m IN (t0.m, 123456.789012)", {"1", "2", "1", "3", "1"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// A sub-query of the outer row gives the keys of an index: every one is
// read, though each row read tests the IN again.
TEST_F(NumericBoundTest, AnInSubQueryOfTheOuterRowReadsEveryKey) {
  Script(u"CREATE TABLE t2 (s VARCHAR(10), f DOUBLE PRECISION); INSERT INTO t2 VALUES (NULL, -2.0), ('x', 2.5); "
         u"CREATE TABLE t3 (f DOUBLE PRECISION); INSERT INTO t3 VALUES (-2.0), (2.5), (7)");
  for (const char16_t* index : {u"CREATE INDEX x3 ON t3 (f)", u"CREATE INDEX x4 ON t3 (f DESC)"}) {
    Script(index);
    ExpectRowsUnderEverySwitch(u"SELECT a.s, t3.f FROM t2 a, t3 WHERE t3.f IN (SELECT b.f FROM t2 b WHERE a.s IS NOT NULL)",
                               {"x|-2", "x|2.5"});
  }
}

// A decimal meets a float as its nearest double, in = and in order alike;
// index ranges and joins by hash and merge agree with the comparison.
TEST_F(NumericBoundTest, DecimalsMeetFloatsAsTheirNearestDouble) {
  Script(u"CREATE TABLE t0 (n NUMERIC(10,2), f DOUBLE PRECISION); INSERT INTO t0 VALUES (0.1, 0.1)");
  ExpectRowsUnderEverySwitch(u"SELECT n FROM t0 WHERE n = 0.1", {"0.1"});
  ExpectRowsUnderEverySwitch(u"SELECT n FROM t0 WHERE n = f", {"0.1"});
  ExpectRowsUnderEverySwitch(u"SELECT a.n FROM t0 a JOIN t0 b ON a.f = b.n", {"0.1"});
  // Decimals of two sizes beside doubles; 0.105 fits one of them only.
  Script(u"CREATE TABLE d0 (n NUMERIC(10,2), f DOUBLE PRECISION, m NUMERIC(20,6), i INTEGER); "
         u"CREATE TABLE d1 (n NUMERIC(10,2), f DOUBLE PRECISION, m NUMERIC(20,6), i INTEGER); "
         u"INSERT INTO d0 VALUES (0.1, 0.1, 0.1, 1), (0.3, 0.3, 0.3, 2), (0.11, 0.105, 0.105, 3), "
         u"(2.5, 2.5, 2.5, 4), (-0.1, -0.1, -0.1, 5), (NULL, NULL, NULL, 6), (0.12, 0.12, 0.12, 7); "
         u"INSERT INTO d1 VALUES (0.1, 0.1, 0.1, 1), (0.3, 0.30000000000000004, 0.3, 2), (0.1, 0.11, 0.11, 3), "
         u"(2.5, 2.5, 2.5, 4), (7, 7.0, 7, 5)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT i FROM d0 WHERE n = f", {"1", "2", "4", "5", "7"}},
      {u"SELECT i FROM d0 WHERE m = f", {"1", "2", "3", "4", "5", "7"}},
      {u"SELECT i FROM d0 WHERE n < f", {}},
      {u"SELECT i FROM d0 WHERE n = 0.105", {}},
      {u"SELECT i FROM d0 WHERE n > 0.105", {"2", "3", "4", "7"}},
      {u"SELECT i FROM d0 WHERE n < 0.105", {"1", "5"}},
      {u"SELECT i FROM d0 WHERE n BETWEEN 0.095 AND 0.115", {"1", "3"}},
      {u"SELECT i FROM d0 WHERE m = 0.105", {"3"}},
      {u"SELECT i FROM d0 WHERE m > 0.1049999 AND m < 0.105000001", {"3"}},
      {u"SELECT i FROM d0 WHERE n IN (0.1, 0.105, 0.11, 0.3)", {"1", "2", "3"}},
      {u"SELECT d0.i, d1.i FROM d0 JOIN d1 ON d0.n = d1.f", {"1|1", "3|3", "4|4"}},
      {u"SELECT d0.i, d1.i FROM d0 JOIN d1 ON d0.f = d1.n", {"1|1", "1|3", "2|2", "4|4"}},
      {u"SELECT d0.i, d1.i FROM d0 JOIN d1 ON d0.m = d1.f", {"1|1", "4|4"}},
      {u"SELECT d0.i, d1.i FROM d0, d1 WHERE d1.f = d0.n", {"1|1", "3|3", "4|4"}},
      {u"SELECT d0.i, d1.i FROM d0 LEFT JOIN d1 ON d0.f = d1.n",
       {"1|1", "1|3", "2|2", "3|NULL", "4|4", "5|NULL", "6|NULL", "7|NULL"}},
      {u"SELECT d0.i, d1.i FROM d0, d1 WHERE d0.n < d1.f AND d1.f < 0.2", {"1|3", "5|1", "5|3"}},
      {u"SELECT d0.i FROM d0 WHERE NOT EXISTS (SELECT 1 FROM d1 WHERE d1.f = d0.n)", {"2", "5", "6", "7"}},
      {u"SELECT d0.i FROM d0 WHERE d0.n IN (SELECT d1.f FROM d1)", {"1", "3", "4"}},
  };
  for (const bool indexed : {false, true}) {
    if (indexed)
      Script(u"CREATE INDEX x0n ON d0 (n DESC); CREATE INDEX x0m ON d0 (m); CREATE INDEX x0f ON d0 (f DESC); "
             u"CREATE INDEX x1n ON d1 (n); CREATE INDEX x1f ON d1 (f); CREATE INDEX x1m ON d1 (m DESC)");
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
  }
}

// Texts compare by their UTF-16 code units; an index on an 8-bit VARCHAR
// sorts them by their code page 932 bytes, which put 'Ａ' (82 60) before
// 'に' (82 C9) though U+FF21 follows U+306B. Every answer, with and
// without indices, plain and live, is the comparison's.
class TextBoundTest : public sqlharness::SqlHarness {};

TEST_F(TextBoundTest, RangesOverTextIndicesFollowTheComparison) {
  Script(u"CREATE TABLE t0 (k INTEGER, s VARCHAR(10), u VARCHAR(10)); "
         u"INSERT INTO t0 VALUES (1, 'a', 'Ａ'), (2, 'abc', 'abd'), (3, 'Ａ', 'に'), (4, 'にほん', '日本'), "
         u"(5, '日本', 'にほん'), (6, 'ｱｲｳ', 'a'), (7, NULL, 'x'), (8, 'B', 'b')");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
    bool Live;  // also asked for a live result
  };
  const Case cases[] = {
      {u"SELECT k FROM t0 WHERE s > 'にほん'", {"3", "5", "6"}, true},
      {u"SELECT k FROM t0 WHERE s < '日本'", {"1", "2", "4", "8"}, true},
      {u"SELECT k FROM t0 WHERE s BETWEEN 'に' AND 'Ａ'", {"3", "4", "5"}, true},
      {u"SELECT k FROM t0 WHERE s >= 'a' AND s < 'ｱ'", {"1", "2", "3", "4", "5"}, true},
      {u"SELECT k FROM t0 WHERE s <= 'abc'", {"1", "2", "8"}, true},
      {u"SELECT k FROM t0 WHERE k = 3 AND s > 'に'", {"3"}, true},
      {u"SELECT k FROM t0 WHERE s LIKE 'に%'", {"4"}, true},
      {u"SELECT k FROM t0 WHERE s % 'Ａ'", {"3"}, true},
      {u"SELECT k FROM t0 WHERE s = 'Ａ'", {"3"}, true},
      {u"SELECT a.k, b.k FROM t0 a, t0 b WHERE b.s > a.u AND a.k = 3", {"3|3", "3|4", "3|5", "3|6"}, false},
      {u"SELECT a2.k FROM t0 a1, t0 a2 WHERE a2.s = a1.u AND a2.s BETWEEN a2.u AND a2.s", {"3", "5"}, false},
      {u"SELECT a.k, b.k FROM t0 a JOIN t0 b ON b.s < a.s WHERE a.k = 3", {"3|1", "3|2", "3|4", "3|5", "3|8"}, false},
      {u"SELECT a.k, b.k FROM t0 a, t0 b WHERE b.k = a.k AND b.s < a.u", {"1|1", "2|2", "4|4", "8|8"}, false},
  };
  const char16_t* indices[] = {u"", u"CREATE INDEX x1 ON t0 (s); CREATE INDEX x2 ON t0 (k, s)",
                               u"CREATE INDEX x3 ON t0 (u); CREATE INDEX x4 ON t0 (s DESC)"};
  for (const char16_t* index : indices) {
    if (*index) Script(index);
    for (const Case& c : cases) {
      ExpectRowsUnderEverySwitch(c.Text, c.Rows);
      if (!c.Live) continue;
      const TSqlOutcome out = Run(c.Text, omReadWrite);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(sorted(out.Rows), sorted(c.Rows)) << "live: " << platform::toUtf8(nxString(c.Text));
    }
  }
}

// The verbose plan log says each step of the planner: the candidates, the
// key relations compared and why one wins, the ordered sources, the filter
// ranges, the join index search and the columns an automatic index may use.
TEST_F(SelectTest, VerbosePlanLogSaysEachStepOfThePlanner) {
  // p: indexes on (a) and on (a, b); x: an index on (f, k), y on k.
  MakeTable(u"p", {{u"pid", nxtInt32}, {u"a", nxtInt32}, {u"b", nxtInt32}},
            {{Variant(1), Variant(3), Variant(30)}, {Variant(2), Variant(3), Variant(31)}},
            {{u"PA", {1}, idAll}, {u"PAB", {1, 2}, idAll}});
  MakeTable(u"x", {{u"k", nxtInt32}, {u"f", nxtInt32}},
            {{Variant(1), Variant(5)}, {Variant(2), Variant(5)}, {Variant(3), Variant(6)}, {Variant(4), Variant(5)}},
            {{u"XF", {1, 0}, idAll}});
  MakeTable(u"y", {{u"k", nxtInt32}, {u"g", nxtInt32}},
            {{Variant(1), Variant(10)},
             {Variant(2), Variant(20)},
             {Variant(3), Variant(30)},
             {Variant(5), Variant(50)}},
            {{u"YK", {0}, idAll}});
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
    std::vector<const char*> texts;  // each a run of whole log lines
  };
  const Case cases[] = {
      {u"SET $SQL$NO_HASH_JOIN = 1; SELECT uid, id FROM u, t WHERE ua = a",
       {"1|3", "2|6", "3|6"},
       {"Looking for relations on t\nNo deeper dependency found on t\n1 found\n"
        "Index#1: Dups?:Allow Dups Segments:1(a)\nInitial key relation\n---------------\n"
        "Conditional factor: ua = a\nIndex name:ByA\nColumns in the key:1\nColumns in the relation:1\n"
        "Primary relation:a =  ua\n===============\n",
        "Ordered list so far(inner to outer):\nt\nNumber of columns in relation: 1\n"
        "( Column name:a Primary argument expression: ua Operator:=)\nIndex name:ByA\n",
        "Ordered list (inner to outer) after single-solution relations:\nt\n",
        "Ordered list (inner to outer) after multiple-solution relations:\nt\n"}},
      // The second index goes deeper: it wins, for more equal segments.
      {u"SELECT pid FROM p WHERE a = 3 AND b = 31",
       {"2"},
       {"Comparing key relations\n---------------\nConditional factor: a = 3\nIndex name:PAB\n"
        "Columns in the key:2\nColumns in the relation:2\nPrimary relation:a =  3\nPrimary relation:b =  31\n"
        "===============\n---------------\nConditional factor: a = 3\nIndex name:PA\n",
        "new is deeper\nNew best key relation\nNew key has more equal segments TRUE\n"}},
      // A second bound on the same column.
      {u"SELECT pid FROM p WHERE a > 1 AND a < 5",
       {"1", "2"},
       {"Primary relation:a >  1\nSecondary relation:a <  5\n",
        "( Column name:a Primary argument expression: 1 Operator:> Secondary argument expression: 5 Operator:<)\n"}},
      // The driver choice turns the filters into index ranges; the hash
      // join looks for a join index.
      {u"SELECT x.k, g FROM x, y WHERE x.k = y.k AND x.f = 5",
       {"1|10", "2|20"},
       {"Applying join filter range for x\n  possible candidate key:XF ( f [nulls at top], k [nulls at top])\n"
        "  Found equal expression for field f :  5\nBest key:XF depth:1\n"
        "Applying filter index range using index XF range - low depth:1 high depth:1 ilo:Yes ihi:Yes\n",
        "Looking for existing join index\n"
        "  possible candidate key:XF ( f [nulls at top, no expl. locale], k [nulls at top, no expl. locale])\n"}},
      {u"SELECT x.k, g FROM x, y WHERE x.k = y.k AND x.f > 5",
       {"3|30"},
       {"  Found non-equal expression for field f :  5\nBest key:XF depth:1\n"
        "Applying filter index range using index XF range - low depth:1 high depth:0 ilo:No ihi:Yes\n"}},
      // No index to use: the factors that may feed an automatic one.
      {u"SET $SQL$NO_HASH_JOIN = 1; SELECT id, wid FROM v, w WHERE vx = wx AND vy = wy",
       {"2|1", "2|4", "30|3"},
       {"Table:v\nTerm 1 :  vx = wx AND  vy = wy\nFactor:1 :  vx = wx\nRelation:\n"
        "Column name, operator, arg expression, same case\nvx, =,  wx, TRUE\nFactor:2 :  vy = wy\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(u"#L+ #V+ " + std::u16string(c.sql));
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    // The lines as written, without the statement's line prefix.
    std::string log;
    for (std::size_t at = 0; at < out.Log.size();) {
      std::size_t end = out.Log.find('\n', at);
      if (end == std::string::npos) end = out.Log.size();
      std::string line = out.Log.substr(at, end - at);
      if (line.size() >= 9 && line[0] == '[' && line[7] == ']') line.erase(0, 9);
      log += line + "\n";
      at = end + 1;
    }
    for (const char* text : c.texts) EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    // Without the verbose log none of it is made.
    const TSqlOutcome quiet = Run(u"#L+ " + std::u16string(c.sql));
    EXPECT_EQ(quiet.Log.find("Conditional factor:"), std::string::npos);
    EXPECT_EQ(quiet.Log.find("Applying join filter range"), std::string::npos);
  }
}

TEST_F(SelectTest, IntoCopiesTheResultAndStillReturnsIt) {
  TSqlOutcome out = Run(u"SELECT id, s INTO x FROM t WHERE a < 3");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"1|s1", "2|s2"}));
  out = Run(u"SELECT * FROM x");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"1|s1", "2|s2"}));
}

platform::DateTime selectFixedNow() { return platform::encodeDateTime(2024, 1, 15, 10, 0, 0, 0); }

TEST_F(SelectTest, HiddenOrderColumnsHoldWhatTheSelectedColumnWould) {
  // The clock is held still: the two forms must see the same moment.
  platform::setNowSource(selectFixedNow);
  struct Restore {
    ~Restore() { platform::setNowSource(nullptr); }
  } restore;
  struct Case {
    const char16_t* ordered;  // the ORDER BY name travels hidden
    const char16_t* shown;    // the same name selected
  };
  const Case cases[] = {
      // A name that is a niladic function, not a column.
      {u"SELECT uid FROM u ORDER BY PI", u"SELECT uid, PI FROM u"},
      {u"SELECT uid FROM u ORDER BY CURRENT_USER", u"SELECT uid, CURRENT_USER FROM u"},
      {u"SELECT uid FROM u ORDER BY CURRENT_DATE", u"SELECT uid, CURRENT_DATE FROM u"},
      {u"SELECT uid FROM u ORDER BY CURRENT_TIMESTAMP", u"SELECT uid, CURRENT_TIMESTAMP FROM u"},
      {u"SELECT uid FROM u ORDER BY CURRENT_TIME, ua", u"SELECT uid, CURRENT_TIME, ua FROM u"},
      {u"SELECT uid FROM u WHERE uid > 1 ORDER BY CURRENT_DATE", u"SELECT uid, CURRENT_DATE FROM u WHERE uid > 1"},
      {u"SELECT uid FROM u, w WHERE uid = wid ORDER BY PI", u"SELECT uid, PI FROM u, w WHERE uid = wid"},
      // A column, as before.
      {u"SELECT uid FROM u ORDER BY ua", u"SELECT uid, ua FROM u"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.ordered));
    const TSqlOutcome ordered = Run(c.ordered), shown = Run(c.shown);
    ASSERT_EQ(ordered.Code, 0) << ordered.Message;
    ASSERT_EQ(shown.Code, 0) << shown.Message;
    ASSERT_FALSE(shown.Rows.empty());
    EXPECT_EQ(sorted(ordered.AllRows), sorted(shown.Rows));
  }
}

TEST_F(SelectTest, SystemRowNumbersTheResultRows) {
  const TSqlOutcome out = Run(u"SELECT SYSTEM_ROW#, id FROM t WHERE a > 97");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"1|98", "2|99", "3|100"}));
}

TEST_F(SelectTest, PreparedOnceRunsWithEachParameterValue) {
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  ASSERT_EQ(s->Prepare(stQuery, u"SELECT id, s FROM t WHERE a = ?", nullptr), 0);
  for (const std::int32_t key : {7, 42, 1000, 7}) {
    SCOPED_TRACE(key);
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    params[0].piData = {std::uint8_t(key), std::uint8_t(key >> 8), 0, 0};
    ASSERT_EQ(s->SetParams(params, nullptr), 0);
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(s->Exec(cursor, omReadOnly, nullptr), 0);
    ASSERT_NE(cursor, nullptr);
    auto* proxy = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    std::vector<std::string> rows;
    {
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          proxy, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"r", nxString(), somReadOnly, false));
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next())
        rows.push_back(sqlharness::valueText(t->FieldNC(0)->GetValue()) + "|" +
                       sqlharness::valueText(t->FieldNC(1)->GetValue()));
    }
    nxReleaseDatabaseProxy(proxy);
    if (key <= 100)
      EXPECT_EQ(rows, (std::vector<std::string>{std::to_string(key) + "|s" + std::to_string(key)}));
    else
      EXPECT_TRUE(rows.empty());
  }
}

// A text literal's size counts characters; beyond ASCII its result column is
// wide, so a character of two bytes in the 8-bit code page still fits.
TEST_F(SelectTest, LiteralTextBeyondAsciiKeepsItsText) {
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
    TnxFieldType Type;
  };
  const Case cases[] = {
      {u"SELECT '漢字' FROM c", {"漢字"}, nxtWideString},
      {u"SELECT 'ab' FROM c", {"ab"}, nxtNullString},
      {u"SELECT 'é' FROM c", {"é"}, nxtWideString},
      {u"SELECT CASE WHEN name = 'abc' THEN '漢字' ELSE 'a' END FROM c", {"漢字"}, nxtWideString},
      {u"SELECT COALESCE(name, '漢字') FROM c", {"abc"}, nxtWideString},
      {u"SELECT '漢字' || name FROM c", {"漢字abc"}, nxtWideString},
      {u"SELECT x FROM (SELECT '日本語' AS x FROM c) AS d", {"日本語"}, nxtWideString},
      {u"SELECT '漢字', COUNT(*) FROM c GROUP BY name", {"漢字|1"}, nxtWideString},
      {u"SELECT MIN('漢字') FROM c", {"漢字"}, nxtWideString},
      {u"SELECT DISTINCT '漢字' AS k FROM c ORDER BY k", {"漢字"}, nxtWideString},
      {u"SELECT 'ab' FROM c UNION SELECT '漢字' FROM c", {"ab", "漢字"}, nxtWideString},
      {u"SELECT '漢字' FROM c UNION ALL SELECT name FROM c", {"漢字", "abc"}, nxtWideString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.Text));
    const TSqlOutcome out = Run(c.Text);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(c.Rows));
    ASSERT_FALSE(out.Types.empty());
    EXPECT_EQ(out.Types[0], c.Type);
  }
  // Compared with an 8-bit column, the literal matches as before, and an
  // index on the column still reads only the matching rows.
  Script(u"CREATE TABLE j (s VARCHAR(8)); CREATE INDEX js ON j (s); "
         u"INSERT INTO j VALUES ('漢字'), ('かな'), ('a'), ('b'), ('漢'), ('字')");
  TSqlOutcome out = Run(u"SELECT s FROM j WHERE s = '漢字' OR s LIKE 'か%'");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), sorted({"漢字", "かな"}));
  out = Run(u"SELECT s FROM j WHERE s = '漢字'");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"漢字"});
  EXPECT_EQ(out.RecordsRead, 1);
}

// TOP's markers come first in the text, so they are the first parameters,
// whatever markers the selection list, WHERE, a derived table or a join hold.
TEST_F(SelectTest, TopMarkersAreNumberedInTextOrder) {
  Script(u"CREATE TABLE t1 (i INTEGER)");
  Script(u"INSERT INTO t1 VALUES (-1), (1), (2), (3), (4)");
  struct Case {
    const char16_t* sql;
    std::vector<std::int32_t> values;
    std::vector<std::string> rows;  // in order
  };
  const Case cases[] = {
      {u"SELECT TOP ? i FROM t1 WHERE i > ? ORDER BY 1", {2, 0}, {"1", "2"}},
      {u"SELECT TOP ?, ? i FROM t1 WHERE i <> ? ORDER BY 1", {2, 2, 3}, {"1", "2"}},
      {u"SELECT TOP ? i + ? FROM t1 WHERE i > ? ORDER BY 1", {1, 10, 2}, {"13"}},
      {u"SELECT d.i FROM (SELECT TOP ? i FROM t1 WHERE i > ? ORDER BY 1) d WHERE d.i < ? ORDER BY 1", {3, -5, 2},
       {"-1", "1"}},
      {u"SELECT TOP ? a.i FROM t1 a JOIN t1 b ON a.i = b.i + ? WHERE b.i > ? ORDER BY 1", {1, 1, 1}, {"3"}},
      // TOP takes a named marker too; in a factor that form is refused.
      {u"SELECT TOP :n i FROM t1 ORDER BY i", {2}, {"-1", "1"}},
      {u"SELECT TOP :n i FROM t1 WHERE i > ? ORDER BY 1", {2, 0}, {"1", "2"}},
      {u"SELECT TOP :s, :n i FROM t1 WHERE i <> ? ORDER BY 1", {2, 2, 3}, {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.sql)));
    TnxAbstractStatement* s = nullptr;
    ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
    struct FreeStatement {
      TnxAbstractStatement* s;
      ~FreeStatement() { TnxAbstractServerObject::Free(s); }
    } freeStatement{s};
    auto* statement = platform::objectAs<TnxSqlStatement>(s);
    ASSERT_NE(statement, nullptr);
    ASSERT_EQ(statement->ssPrepare(stQuery, c.sql, nullptr), 0);
    TnxSqlParamList params(c.values.size());
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      params[i].piParamType = nxptInput;
      params[i].piDataType = nxtInt32;
      const auto v = std::uint32_t(c.values[i]);
      params[i].piData = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    ASSERT_EQ(statement->ssSetParams(params, nullptr), 0);
    const TSqlOutcome out = RunPrepared(db_, statement);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, c.rows);
  }
}

// A DISTINCT over a derived table run again with another TOP: the derived
// table is built anew, and a kept plan must not walk an index it had only
// before (the run crashed).
TEST_F(SelectTest, ADistinctRunAgainWalksNoIndexItsDerivedTableLost) {
  Script(u"CREATE TABLE t0 (i0 INTEGER)");
  Script(u"INSERT INTO t0 VALUES (2147483647), (2), (NULL)");
  Script(u"CREATE INDEX t0x0 ON t0 (i0)");
  Script(u"CREATE TABLE t2 (i0 INTEGER)");
  Script(u"CREATE INDEX t2x0 ON t2 (i0 DESC)");
  Script(u"INSERT INTO t2 VALUES (NULL), (-1), (7)");
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  auto* statement = platform::objectAs<TnxSqlStatement>(s);
  ASSERT_NE(statement, nullptr);
  ASSERT_EQ(statement->ssPrepare(
                stQuery, u"SELECT DISTINCT TOP ? a3.c1 FROM (SELECT MAX(a2.i0) AS c1 FROM t2 a1, t0 a2) AS a3",
                nullptr),
            0);
  for (const std::int32_t top : {0, 2, 0, 1, 2, 0}) {
    SCOPED_TRACE(top);
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    const auto v = std::uint32_t(top);
    params[0].piData = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    ASSERT_EQ(statement->ssSetParams(params, nullptr), 0);
    const TSqlOutcome out = RunPrepared(db_, statement);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, top == 0 ? std::vector<std::string>{} : std::vector<std::string>{"2147483647"});
  }
}

TEST_F(SelectTest, AlwaysWideResultOption) {
  TSqlOutcome out = Run(u"SELECT name, ch FROM c");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Types, (std::vector<TnxFieldType>{nxtNullString, nxtChar}));
  ASSERT_EQ(db_->OptionSet(u"$SQL$RESULTSET_ALWAYS_WIDE", u"TRUE"), 0);
  out = Run(u"SELECT name, ch FROM c");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Types, (std::vector<TnxFieldType>{nxtWideString, nxtWideChar}));
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"abc|x"}));
}

}  // namespace

// A tested text literal counts as fixed-length: it meets an IN's values as a
// trimmed text, and a sub-query's values are trimmed alike, so a text with
// blanks at its ends is found among values that hold it, as in a list; on
// an engine of 1 MB too.
class PaddedInTest : public sqlharness::SqlHarness, public ::testing::WithParamInterface<std::int32_t> {
 public:
  PaddedInTest() { cacheMB_ = GetParam(); }
};

TEST_P(PaddedInTest, ATrimmedTextIsFoundAmongTheTextsThatHoldIt) {
  Script(u"CREATE TABLE v (k INTEGER, s VARCHAR(8)); CREATE TABLE c (k INTEGER, s CHAR(8)); "
         u"INSERT INTO v VALUES (1, ' abc'), (2, 'abc '), (3, ' abc '), (4, 'abc'), (5, 'x'), (6, NULL); "
         u"INSERT INTO c SELECT k, s FROM v");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT COUNT(*) FROM v WHERE ' abc' IN (SELECT a.s FROM v a, v b WHERE a.k = 1)", {"6"}},
      {u"SELECT k FROM v WHERE ' abc' IN (SELECT x.s FROM v x WHERE x.k = v.k)", {"1", "2", "3", "4"}},
      {u"SELECT k FROM v WHERE 'abc ' IN (SELECT x.s FROM v x WHERE x.k = v.k)", {"1", "2", "3", "4"}},
      {u"SELECT k FROM v WHERE ' abc ' IN (SELECT x.s FROM c x WHERE x.k = v.k)", {"1", "2", "3", "4"}},
      {u"SELECT k FROM v WHERE ' abc' NOT IN (SELECT x.s FROM v x WHERE x.k = v.k)", {"5"}},
      {u"SELECT k FROM v WHERE (' abc' IN (SELECT x.s FROM v x WHERE x.k = v.k)) IS UNKNOWN", {"6"}},
      {u"SELECT k FROM v WHERE ' abc' IN (' abc', 'x')", {"1", "2", "3", "4", "5", "6"}},
      {u"SELECT k FROM v WHERE 'x ' NOT IN (' abc')", {"1", "2", "3", "4", "5", "6"}},
      {u"SELECT k FROM v WHERE ' abc' = ANY (SELECT x.s FROM v x WHERE x.k = v.k)", {"1"}},
      // A CHAR column is a fixed-length text: it is found in a sub-query
      // over itself.
      {u"SELECT k FROM c WHERE c.s IN (SELECT x.s FROM c x WHERE x.k = c.k)", {"1", "2", "3", "4", "5"}},
      {u"SELECT k FROM c WHERE c.s IN (SELECT x.s FROM v x WHERE x.k = c.k)", {"1", "2", "3", "4", "5"}},
      {u"SELECT k FROM c WHERE c.s NOT IN (SELECT x.s FROM v x WHERE x.k < 5)", {"5"}},
      // A VARCHAR column is compared as it is.
      {u"SELECT k FROM v WHERE v.s IN (SELECT x.s FROM v x WHERE x.k = 1)", {"1"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

INSTANTIATE_TEST_SUITE_P(Memory, PaddedInTest, ::testing::Values(16, 1));

// A quantified comparison meets each value of its sub-query as the plain
// comparison of the same operands does: a fixed-length side (CHAR, or a
// literal beside one) without its trailing blanks, a text of varying length
// as it is. The EXISTS form of each case and the live cursor agree.
class PaddedQuantifiedTest : public sqlharness::SqlHarness {};

TEST_F(PaddedQuantifiedTest, QuantifiedComparisonsPadAsThePlainComparison) {
  Script(u"CREATE TABLE v (k INTEGER, s VARCHAR(8)); CREATE TABLE c (k INTEGER, s CHAR(8)); "
         u"CREATE TABLE d (k INTEGER, s CHAR(5)); "
         u"INSERT INTO v VALUES (1, ' abc'), (2, 'abc '), (3, ' abc '), (4, 'abc'), (5, 'x'), (6, NULL); "
         u"INSERT INTO c SELECT k, s FROM v; INSERT INTO d SELECT k, s FROM v");
  struct Case {
    const char16_t* quantified;  // a condition with ANY or ALL
    const char16_t* plain;       // the same with EXISTS
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT k FROM c WHERE c.s = ANY (SELECT x.s FROM d x WHERE x.k = 3)",
       u"SELECT k FROM c WHERE EXISTS (SELECT 1 FROM d x WHERE x.k = 3 AND c.s = x.s)", {"1", "3"}},
      {u"SELECT k FROM c WHERE c.s = SOME (SELECT x.s FROM d x WHERE x.k IN (2, 5))",
       u"SELECT k FROM c WHERE EXISTS (SELECT 1 FROM d x WHERE x.k IN (2, 5) AND c.s = x.s)", {"2", "4", "5"}},
      {u"SELECT k FROM c WHERE ' abc ' = ANY (SELECT x.s FROM d x WHERE x.k = c.k)",
       u"SELECT k FROM c WHERE EXISTS (SELECT 1 FROM d x WHERE x.k = c.k AND ' abc ' = x.s)", {"1", "3"}},
      {u"SELECT k FROM c WHERE c.s <> ANY (SELECT x.s FROM d x WHERE x.k = 2)",
       u"SELECT k FROM c WHERE EXISTS (SELECT 1 FROM d x WHERE x.k = 2 AND c.s <> x.s)", {"1", "3", "5"}},
      {u"SELECT k FROM c WHERE c.s = ALL (SELECT x.s FROM d x WHERE x.k IN (2, 4))",
       u"SELECT k FROM c WHERE c.s IS NOT NULL AND NOT EXISTS (SELECT 1 FROM d x WHERE x.k IN (2, 4) AND "
       u"NOT (c.s = x.s))",
       {"2", "4"}},
      {u"SELECT k FROM c WHERE c.s <> ALL (SELECT x.s FROM d x WHERE x.k IN (1, 2))",
       u"SELECT k FROM c WHERE c.s IS NOT NULL AND NOT EXISTS (SELECT 1 FROM d x WHERE x.k IN (1, 2) AND "
       u"NOT (c.s <> x.s))",
       {"5"}},
      // a text of varying length keeps its blanks; only the CHAR side drops them
      {u"SELECT k FROM v WHERE v.s = ANY (SELECT x.s FROM d x WHERE x.k = 1)",
       u"SELECT k FROM v WHERE EXISTS (SELECT 1 FROM d x WHERE x.k = 1 AND v.s = x.s)", {"1"}},
      {u"SELECT k FROM v WHERE v.s = ANY (SELECT x.s FROM v x WHERE x.k = 2)",
       u"SELECT k FROM v WHERE EXISTS (SELECT 1 FROM v x WHERE x.k = 2 AND v.s = x.s)", {"2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(platform::toUtf8(k.quantified));
    ExpectRowsUnderEverySwitch(k.quantified, k.rows);
    ExpectRowsUnderEverySwitch(k.plain, k.rows);
    const TSqlOutcome live = Run(k.quantified, omReadWrite);
    ASSERT_EQ(live.Code, 0) << live.Message;
    EXPECT_EQ(sorted(live.Rows), sorted(k.rows));
  }
}
