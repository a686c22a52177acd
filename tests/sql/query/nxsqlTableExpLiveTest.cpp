// Live results on the real server: which SELECTs answer a cursor on the
// base table (with the range, filter and columns they get) and which are
// refused, with the reasons the plan log gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class LiveTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    const Variant null;
    // Indexes: 0 the sequential one, then (a, b), x, name.
    MakeTable(u"t", {{u"a", nxtInt32}, {u"b", nxtInt32}, {u"x", nxtInt32}, {u"name", nxtNullString, 10}},
              {{Variant(5), Variant(1), Variant(1), Variant(nxString(u"abc"))},
               {Variant(5), Variant(3), Variant(5), Variant(nxString(u"abd"))},
               {Variant(5), Variant(4), Variant(10), Variant(nxString(u"O'Brien"))},
               {Variant(6), Variant(3), Variant(9), Variant(nxString(u"xab"))},
               {Variant(4), Variant(9), Variant(7), Variant(nxString(u"ab"))},
               {null, Variant(1), Variant(20), null}},
              {{u"ByAB", {0, 1}, idAll}, {u"ByX", {2}, idAll}, {u"ByName", {3}, idAll}});
    MakeTable(u"u", {{u"k", nxtInt32}}, {{Variant(1)}});
  }
  static bool Has(const TSqlOutcome& aOut, const std::string& aText) {
    return aOut.Log.find(aText) != std::string::npos;
  }
  // The query asked live answers the rows of its copied result (and, when
  // asked, its column types), by a live cursor or not as expected.
  void ExpectLiveAnswersAsCopied(const nxString& aSql, bool aLive, bool aSameTypes) {
    SCOPED_TRACE(platform::toUtf8(aSql));
    const TSqlOutcome copied = Run(aSql);
    ASSERT_EQ(copied.Code, 0) << copied.Message;
    const TSqlOutcome live = Run(u"#L+ " + aSql, omReadWrite);
    ASSERT_EQ(live.Code, 0) << live.Message;
    EXPECT_EQ(live.Live, aLive) << live.Log;
    if (aSameTypes) {
      EXPECT_EQ(live.Types, copied.Types);
    }
    EXPECT_EQ(sorted(live.Rows), sorted(copied.Rows)) << live.Log;
  }
};

TEST_F(LiveTest, LiveCursorsGiveTheQualifyingRowsOverTheirRange) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;  // a multiset
    std::vector<std::string> log;   // parts of the plan log
  };
  const Case cases[] = {
      {u"SELECT * FROM t",
       {"5|1|1|abc", "5|3|5|abd", "5|4|10|O'Brien", "6|3|9|xab", "4|9|7|ab", "NULL|1|20|NULL"},
       {"Result is live"}},
      {u"SELECT a, b FROM t WHERE a = 5",
       {"5|1", "5|3", "5|4"},
       {"Trying to build range using index ByAB", "  equal range found", "Found range. Depth:1", "Best so far"}},
      // The end stops at the unassigned second value: (5, 3) up to (5).
      {u"SELECT a, b FROM t WHERE a = 5 AND b >= 3", {"5|3", "5|4"}, {"  >= sub-range found", "Found range. Depth:2"}},
      // "<" cannot close a ">=" range: it runs from 1 up, the filter drops 10.
      {u"SELECT x FROM t WHERE x >= 1 AND x < 10",
       {"1", "5", "9", "7"},
       {"  Looking for closure expression", "  not the right operator", "  none found", "Found range. Depth:1"}},
      {u"SELECT x FROM t WHERE x > 1 AND x < 10", {"5", "9", "7"}, {"  > sub-range found", "  Range closed!"}},
      {u"SELECT name FROM t WHERE name LIKE 'ab%'", {"abc", "abd", "ab"}, {"  partial key equal range found"}},
      {u"SELECT name FROM t WHERE name = 'O''Brien'", {"O'Brien"}, {"Found range. Depth:1"}},
      // A NULL argument gives no range, the filter still applies.
      {u"SELECT a FROM t WHERE a = CAST(NULL AS INTEGER)", {}, {"  NULL value argument", "Result is live"}},
      // Two OR terms: no range, only the filter.
      {u"SELECT a, x FROM t WHERE a = 6 OR x = 7", {"6|9", "4|7"}, {"Result is live"}},
      {u"SELECT a AS y, a + b AS s FROM t WHERE b = 9", {"4|13"}, {"Result is live"}},
      {u"SELECT a, x FROM t ORDER BY x",
       {"5|1", "5|5", "5|10", "6|9", "4|7", "NULL|20"},
       {"Found matching index:ByX", "Result is live"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(nxString(u"#L+ #V+ ") + c.sql, omReadWrite);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_TRUE(out.Live);
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
    for (const std::string& line : c.log) EXPECT_TRUE(Has(out, line)) << line << "\n" << out.Log;
    ASSERT_FALSE(out.Selects.empty());
    EXPECT_EQ(out.Selects[0].Family, sfLive);
  }
}

TEST_F(LiveTest, ColumnsAndOrderOfALiveResult) {
  // SELECT * is the duplicate itself, on index 0.
  TSqlOutcome out = Run(u"SELECT * FROM t", omReadWrite);
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_TRUE(out.Live);
  EXPECT_EQ(out.IndexID, 0);
  out = Run(u"SELECT a AS y, name FROM t WHERE a = 5", omReadWrite);
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_TRUE(out.Live);
  EXPECT_EQ(out.Columns, (std::vector<std::string>{"y", "name"}));
  // The ordered live result walks the matched index.
  out = Run(u"SELECT x FROM t ORDER BY x", omReadWrite);
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_TRUE(out.Live);
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"1", "5", "7", "9", "10", "20"}));
  // A range on a partial key of two segments: a = 5 and the prefix "ab".
  out = Run(u"#L+ #V+ SELECT a, name FROM t WHERE a = 5 AND name LIKE 'ab%'", omReadWrite);
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"5|abc", "5|abd"}));
  // Without the request the rows are copied.
  out = Run(u"SELECT a FROM t WHERE a = 4");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_FALSE(out.Live);
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"4"}));
}

TEST_F(LiveTest, RefusedRequestsCopyTheRowsAndSayWhy) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
    std::string reason;
  };
  const Case cases[] = {
      {u"SELECT UPPER(name) FROM t WHERE a = 4", {"AB"},
       "UPPER(name)\" is a function expression, live request cannot be satisfied"},
      {u"SELECT TOP 1 * FROM t WHERE a = 4", {"4|9|7|ab"}, "Request is limited, live request cannot be satisfied"},
      {u"SELECT a FROM t WHERE a = 4 ORDER BY b", {"4"},
       "Query is ordered in a way that does not match an existing index, live request cannot be satisfied"},
      // A grouped query is copied before a live cursor is considered.
      {u"SELECT a FROM t WHERE a = 6 GROUP BY a", {"6"}, ""},
      {u"SELECT DISTINCT a FROM t WHERE a = 6", {"6"},
       "Request is for distinct values, live request cannot be satisfied"},
      {u"SELECT a, k FROM t, u WHERE a = 4", {"4|1"},
       "Request is for multi-table query, live request cannot be satisfied"},
      {u"SELECT a FROM t WHERE a IN (SELECT k + 3 FROM u)", {"4"},
       "Query has sub query, live request cannot be satisfied"},
      {u"SELECT (SELECT k FROM u), a FROM t WHERE a = 4", {"1|4"},
       "Query has sub query, live request cannot be satisfied"},
      // The IN inside parentheses or NOT would reach the live filter.
      {u"SELECT a FROM t WHERE (a = 99 OR a IN (SELECT k + 3 FROM u))", {"4"},
       "Query has sub query, live request cannot be satisfied"},
      {u"SELECT a FROM t WHERE NOT (a <> 4 OR a IN (SELECT k FROM u))", {"4"},
       "Query has sub query, live request cannot be satisfied"},
      // A sub-query the filter would meet only for some rows: under NOT or an
      // IS test, a row it dropped would be a wrong row.
      {u"SELECT a FROM t WHERE NOT (a = b AND EXISTS (SELECT k FROM u WHERE k = 99))",
       {"4", "5", "5", "5", "6", "NULL"},
       "Query has sub query, live request cannot be satisfied"},
      {u"SELECT a FROM t WHERE (b = 1 AND EXISTS (SELECT k FROM u WHERE k = 1)) IS TRUE", {"5", "NULL"},
       "Query has sub query, live request cannot be satisfied"},
      {u"SELECT a FROM t WHERE NOT (a = b AND b > ALL (SELECT k FROM u WHERE k = 99))", {"4", "5", "5", "5", "6"},
       "Query has sub query, live request cannot be satisfied"},
      {u"SELECT a FROM t WHERE NOT (a = b AND (SELECT MAX(k) FROM u) = 99)", {"4", "5", "5", "5", "6", "NULL"},
       "Query has sub query, live request cannot be satisfied"},
      // A correlated sub-query among COALESCE's arguments is computed per
      // row, never once for every row.
      {u"SELECT a - COALESCE((SELECT COUNT(*) FROM u WHERE u.k < t.b), 0) FROM t WHERE a = 5", {"4", "4", "5"},
       "contains a correlated subquery, live request cannot be satisfied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(nxString(u"#L+ ") + c.sql, omReadWrite);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_FALSE(out.Live);
    EXPECT_EQ(sorted(out.Rows), c.rows);
    if (!c.reason.empty()) {
      EXPECT_TRUE(Has(out, c.reason)) << out.Log;
    }
    EXPECT_FALSE(Has(out, "Result is live")) << out.Log;
    ASSERT_FALSE(out.Selects.empty());
    EXPECT_NE(out.Selects[0].Family, sfLive);
  }
}

// EXISTS in the WHERE: a live result keeps exactly the rows the copied one
// has; a correlated EXISTS cannot be a filter, so its rows are copied.
TEST_F(LiveTest, ExistsInTheWhereKeepsTheRightRows) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
    bool copied;  // refused as live
  };
  const Case cases[] = {
      {u"SELECT a FROM t WHERE EXISTS (SELECT * FROM u)", {"5", "5", "5", "6", "4", "NULL"}, false},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT * FROM u)", {}, false},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE k = 2)", {"5", "5", "5", "6", "4", "NULL"}, false},
      {u"SELECT a FROM t WHERE a = 6 AND EXISTS (SELECT * FROM u WHERE k = 1)", {"6"}, false},
      {u"SELECT a FROM t WHERE EXISTS (SELECT * FROM u WHERE k = t.b)", {"NULL", "5"}, true},
      {u"SELECT a FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE k = t.b)", {"4", "5", "5", "6"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome copied = Run(c.sql);
    ASSERT_EQ(copied.Code, 0) << copied.Message;
    EXPECT_EQ(sorted(copied.Rows), sorted(c.rows));
    const TSqlOutcome out = Run(nxString(u"#L+ ") + c.sql, omReadWrite);
    ASSERT_EQ(out.Code, 0) << out.Message;
    if (c.copied) {
      EXPECT_FALSE(out.Live) << out.Log;
    }
    EXPECT_EQ(sorted(out.Rows), sorted(c.rows));
  }
}

// A live cursor computes its calculated columns from their own text, which
// must read back as the expression it came from: each literal kind, in
// arithmetic, as an aggregate's argument inside a scalar sub-query and
// alone, gives the copied rows, with and without a filter.
TEST_F(LiveTest, CalculatedColumnsReadBackTheirLiterals) {
  struct Case {
    const char16_t* item;
    bool live;  // a BLOB column is copied
  };
  const Case cases[] = {
      {u"(SELECT MIN(0.5) FROM u) * 3", true},
      {u"(SELECT MAX(-0.5) FROM u) + a", true},
      {u"(SELECT MIN(DISTINCT 1e-7) FROM u) + a", true},
      {u"(SELECT MAX(123456789012345678901.25) FROM u) + a", true},
      {u"(SELECT SUM(2.5E+3) FROM u) - a", true},
      {u"(SELECT MIN(100.) FROM u) + a", true},
      {u"(SELECT COUNT(*) FROM u a2, (SELECT 0.5 AS c0 FROM u a3) AS a6) + a", true},
      {u"(SELECT MIN(a6.c0) FROM u a2, (SELECT -0.5 AS c0, 'x''y' AS c1 FROM u a3) AS a6) + a", true},
      {u"(SELECT MIN(DATE '2024-02-29') FROM u) + INTERVAL '1' DAY", true},
      {u"(SELECT MAX('it''s') FROM u) || name", true},
      {u"(SELECT MAX(N'caf\u00e9') FROM u) || name", true},
      {u"a + 0.5", true},
      {u"a * -0.5", true},
      {u"-0.5 + a", true},
      {u"a + 1.5e-300", true},
      {u"a + 12345678901234567890.123456", true},
      {u"a - 0.000001", true},
      {u"9223372036854775807 - a", true},
      {u"DATE '2024-02-29'", true},
      {u"TIMESTAMP '2024-02-29 10:11:12.013'", true},
      {u"TIME '10:11:12'", true},
      {u"'O''Brien ' || name", true},
      {u"N'caf\u00e9' || name", true},
      {u"TRUE", true},
      {u"UNKNOWN", true},
      {u"X'0A1B'", false},
  };
  for (const Case& c : cases)
    for (const char16_t* where : {u"", u" WHERE a = 4 OR a = 6"})
      ExpectLiveAnswersAsCopied(nxString(u"SELECT ") + c.item + u" AS c, a FROM t" + where, c.live, false);
}

// A calculated column of a live result takes the type and size the copied
// result gives the same expression: a decimal sum holding a BIGINT's or a
// wide NUMERIC's digits is computed in both (it overflowed the live
// cursor's 20-digit column), whatever wraps it.
TEST_F(LiveTest, WideDecimalSumsAnswerAsTheCopiedResult) {
  ASSERT_EQ(Run(u"CREATE TABLE w (n0 NUMERIC(10,2), b1 BIGINT, i2 INTEGER, q3 NUMERIC(18,0), f4 NUMERIC(19,0), "
                u"b5 BIGINT)")
                .Code,
            0);
  ASSERT_EQ(Run(u"INSERT INTO w VALUES (99999.99, 9007199254740993, 2147483647, 999999999999999999, "
                u"9999999999999999999, -9223372036854775807)")
                .Code,
            0);
  ASSERT_EQ(Run(u"INSERT INTO w VALUES (-0.01, 1000000000000000, -2147483647, -999999999999999999, "
                u"-9999999999999999999, 9223372036854775807)")
                .Code,
            0);
  struct Case {
    const char16_t* item;
    bool live;  // answered by a live cursor
  };
  const Case cases[] = {
      {u"n0 + b1", true},
      {u"b1 + n0", true},
      {u"b1 - n0", true},
      {u"n0 - b5", true},
      {u"b5 + n0 + n0", true},
      {u"-(n0 + b1)", true},
      {u"-n0 - b1", true},
      {u"(b1 + n0) * 2", true},
      {u"n0 * i2 + b1", true},
      {u"n0 + b1 + i2", true},
      {u"n0 + q3", true},
      {u"q3 - n0", true},
      {u"n0 + f4", true},
      {u"f4 - n0 + b1", true},
      {u"CASE WHEN i2 > 0 THEN n0 + b1 ELSE n0 - b5 END + 0", true},
      {u"COALESCE(n0 + b1, n0) + 0", true},
      {u"'s=' || CAST(n0 + b1 AS VARCHAR(30))", true},
      {u"CAST(n0 + b1 AS NUMERIC(30,2)) + 1", true},
  };
  for (const Case& c : cases)
    for (const char16_t* where : {u"", u" WHERE i2 > 0"})
      ExpectLiveAnswersAsCopied(nxString(u"SELECT ") + c.item + u" AS c, i2 FROM w" + where, c.live, true);
  // The seed's row: both roads give the exact sum.
  const TSqlOutcome live = Run(u"SELECT n0 + b1 FROM w WHERE i2 > 0", omReadWrite);
  ASSERT_EQ(live.Code, 0) << live.Message;
  EXPECT_TRUE(live.Live);
  EXPECT_EQ(live.Rows, (std::vector<std::string>{"9007199254840992.99"}));
}

}  // namespace

// A calculated column holding a correlated sub-query is not computed by a
// live cursor (it would keep the first row's answer for every row): asked
// live, such a query answers the rows of its copied result. The sub-query
// is not bound when the live request is judged.
TEST_F(LiveTest, CorrelatedSubQueriesInColumnsAnswerPerRow) {
  const char16_t* items[] = {
      u"EXISTS (SELECT 1 FROM t a2 WHERE a2.a <> a1.a AND a2.b = a1.x)",
      u"NOT EXISTS (SELECT 1 FROM t a2 WHERE a2.a <> a1.a AND a2.b = a1.x)",
      u"a1.x IN (SELECT a2.b FROM t a2 WHERE a2.a <> a1.a)",
      u"a1.x NOT IN (SELECT a2.b FROM t a2 WHERE a2.a <> a1.a)",
      u"a1.x = ANY (SELECT a2.b FROM t a2 WHERE a2.a <> a1.a)",
      u"a1.x > ALL (SELECT a2.b FROM t a2 WHERE a2.a < a1.a)",
      u"a1.x MATCH (SELECT a2.b FROM t a2 WHERE a2.a <> a1.a)",
      u"COALESCE('k', a1.name) || CASE WHEN a1.x IN (SELECT a2.b FROM t a2 WHERE a2.a <> a1.a) "
      u"THEN CAST(a1.x AS VARCHAR(9)) ELSE 'n' END",
      u"CASE WHEN a1.x IN (SELECT a2.b FROM t a2 WHERE a2.a <> a1.a) THEN a1.x ELSE -1 END",
      u"1 + (SELECT MAX(a2.b) FROM t a2 WHERE a2.a <> a1.a)",
      u"COALESCE((SELECT MIN(a2.x) FROM t a2 WHERE a2.a = a1.a + 1), 0) + a1.b",
  };
  for (const char16_t* item : items) {
    const nxString sql = nxString(u"SELECT ") + item + u" AS c, a1.a FROM t a1";
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome copied = Run(sql);
    ASSERT_EQ(copied.Code, 0) << copied.Message;
    const TSqlOutcome live = Run(u"#L+ " + sql, omReadWrite);
    ASSERT_EQ(live.Code, 0) << live.Message;
    EXPECT_FALSE(live.Live) << live.Log;
    EXPECT_EQ(sorted(live.Rows), sorted(copied.Rows)) << live.Log;
  }
}
