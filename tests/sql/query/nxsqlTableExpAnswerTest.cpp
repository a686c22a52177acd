// The answers of a correlated sub-query are built once per outer value of a
// run, not once per row some source reads: an outer row whose values the
// sub-query has answered before gets that answer back. Every answer must
// equal the one built afresh for each row, which the reference form of each
// query gives: there the sub-query also reads the outer row's own id, a
// value no two rows share.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::TSqlOutcome;

class SubQueryAnswerTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // Outer rows: g comes back after others (1, 2, 1), is NULL twice, and
    // s holds texts that compare equal but show apart ('a', 'a  ') and
    // ones of another case.
    Exec(u"CREATE TABLE q (id INTEGER, g INTEGER, s VARCHAR(10), v INTEGER)");
    Exec(
        u"INSERT INTO q VALUES (1, 1, 'a', 10), (2, 2, 'a  ', 20), (3, 1, 'A', 30), (4, NULL, 'b', 40), "
        u"(5, 2, 'a', 50), (6, 3, NULL, 60), (7, NULL, 'a  ', 70), (8, 1, 'b', 80), (9, 3, 'A', 90)");
    Exec(u"CREATE TABLE u (k INTEGER, w INTEGER, s VARCHAR(10))");
    Exec(
        u"INSERT INTO u VALUES (1, 10, 'a'), (1, 11, 'b'), (2, 20, 'a'), (3, 30, NULL), (3, NULL, 'A'), "
        u"(NULL, 40, 'b'), (4, 41, 'a')");
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
  // aQuery with "@" standing for nothing, or for a condition on the outer
  // row's id that holds for every row.
  static std::u16string Form(const std::u16string& aQuery, bool aReference) {
    std::u16string s;
    for (char16_t c : aQuery) s += c == u'@' ? (aReference ? u" AND q.id = q.id" : u"") : std::u16string(1, c);
    return s;
  }
  // The builds of the sub-query the outer query reads.
  static std::int64_t SubQueryBuilds(const TSqlOutcome& aOut) { return aOut.Builds.size() > 1 ? aOut.Builds[1] : 0; }
  static std::int64_t MostBuilds(const TSqlOutcome& aOut) {
    return aOut.Builds.size() > 1 ? *std::max_element(aOut.Builds.begin() + 1, aOut.Builds.end()) : 0;
  }
};

TEST_F(SubQueryAnswerTest, AnswersEqualThoseBuiltForEveryRow) {
  struct Case {
    const char16_t* query;  // "@" marks where the reference form reads the outer id
    std::int64_t builds;    // the distinct outer values
  };
  const Case cases[] = {
      {u"SELECT q.id, (SELECT COUNT(*) FROM u WHERE u.k = q.g@) FROM q", 4},
      {u"SELECT q.id, (SELECT MAX(u.w) FROM u WHERE u.k = q.g@) FROM q", 4},
      {u"SELECT q.id FROM q WHERE EXISTS (SELECT * FROM u WHERE u.k = q.g@)", 4},
      {u"SELECT q.id FROM q WHERE q.v > ALL (SELECT u.w FROM u WHERE u.k = q.g@)", 4},
      {u"SELECT q.id FROM q WHERE q.v < ANY (SELECT u.w * 3 FROM u WHERE u.k <= q.g@)", 4},
      {u"SELECT q.id FROM q WHERE q.v / 10 IN (SELECT u.k FROM u WHERE u.k <> q.g@)", 4},
      {u"SELECT q.id FROM q WHERE q.v NOT IN (SELECT u.w FROM u WHERE u.k = q.g@)", 4},
      // Equal under comparison, not the same value: each shows its own.
      {u"SELECT q.id, (SELECT CAST(MAX(u.w) AS VARCHAR(9)) || '|' || q.s || '|' FROM u WHERE u.s = q.s@) FROM q", 5},
      {u"SELECT q.id, (SELECT COUNT(*) FROM u WHERE u.s = q.s@) + CHARACTER_LENGTH(q.s) * 100 FROM q", 5},
      {u"SELECT q.id, (SELECT UPPER(q.s) || CAST(COUNT(*) AS VARCHAR(9)) FROM u WHERE u.s = UPPER(q.s)@) FROM q", 5},
      // Two outer columns: the answer changes with either.
      {u"SELECT q.id, (SELECT COUNT(*) FROM u WHERE u.k = q.g AND u.s = q.s@) FROM q", 9},
      // Correlated two levels out: the middle query reads q only through the
      // innermost one.
      {u"SELECT q.id, (SELECT COUNT(*) FROM u WHERE EXISTS (SELECT * FROM u u2 WHERE u2.k = q.g AND u2.w = u.w)@) "
       u"FROM q",
       4},
      {u"SELECT q.id, (SELECT MIN(x.w) FROM (SELECT u.w FROM u WHERE u.k = q.g) x WHERE x.w > 0@) FROM q", 4},
  };
  for (const Case& c : cases) {
    const std::u16string sql = Form(c.query, false), reference = Form(c.query, true);
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome fresh = Run(reference);
    ASSERT_EQ(fresh.Code, 0) << fresh.Message;
    const TSqlOutcome kept = Run(sql);
    ASSERT_EQ(kept.Code, 0) << kept.Message;
    EXPECT_EQ(sqlharness::sorted(kept.Rows), sqlharness::sorted(fresh.Rows));
    // The reference builds for each of the nine rows; the query at most
    // twice per outer value (answers are kept once a value comes back, so a
    // value left before then is built again) and where its column type or
    // IN values are asked before the first row, once more.
    EXPECT_GE(SubQueryBuilds(fresh), 9);
    EXPECT_LE(SubQueryBuilds(kept), 2 * c.builds + 1);
  }
}

TEST_F(SubQueryAnswerTest, KnownAnswersOfValuesThatCompareEqual) {
  // 'a' and 'a  ' come in turns and meet other rows of u; each row shows its
  // own text; NULL meets none.
  const TSqlOutcome out = Run(u"SELECT q.id, (SELECT CAST(COUNT(*) AS VARCHAR(9)) || '|' || q.s || '|' FROM u WHERE u.s = q.s) FROM q");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sqlharness::sorted(out.Rows),
            sqlharness::sorted({"1|3|a|", "2|0|a  |", "3|1|A|", "4|2|b|", "5|3|a|", "6|NULL", "7|0|a  |", "8|2|b|",
                                "9|1|A|"}));
}

TEST_F(SubQueryAnswerTest, AParameterChangedBetweenRunsIsAnsweredAnew) {
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  auto* statement = platform::objectAs<TnxSqlStatement>(s);
  ASSERT_NE(statement, nullptr);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
  ASSERT_EQ(statement->ssPrepare(stQuery, u"SELECT q.id, (SELECT COUNT(*) FROM u WHERE u.k = q.g AND u.w > ?) FROM q",
                                 prep.get()),
            0);
  for (const std::int32_t limit : {0, 15, 0, 35}) {
    SCOPED_TRACE(limit);
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    const auto v = std::uint32_t(limit);
    params[0].piData = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    ASSERT_EQ(statement->ssSetParams(params, nullptr), 0);
    const TSqlOutcome again = RunPrepared(db_, statement);
    ASSERT_EQ(again.Code, 0) << again.Message;
    const std::u16string literal = u"SELECT q.id, (SELECT COUNT(*) FROM u WHERE u.k = q.g AND u.w > " +
                                   platform::fromUtf8(std::to_string(limit)) + u" AND q.id = q.id) FROM q";
    const TSqlOutcome fresh = Run(literal);
    ASSERT_EQ(fresh.Code, 0) << fresh.Message;
    EXPECT_EQ(sqlharness::sorted(again.Rows), sqlharness::sorted(fresh.Rows));
  }
}

// A routine that calls itself from inside its own sub-query: each level
// builds the sub-query's answer while the level above still reads its own,
// row by row, and an outer query's sub-query asks for it with outer values
// that come back. g(n) = n * g(n - 1) + n * (n + 1) / 2 over n4 = 1..4.
TEST_F(SubQueryAnswerTest, ARoutineCalledFromItsOwnSubQueryKeepsEachLevelsAnswer) {
  Exec(u"CREATE TABLE n4 (a INTEGER)");
  Exec(u"INSERT INTO n4 VALUES (1), (2), (3), (4)");
  Exec(u"CREATE FUNCTION g(n INTEGER) RETURNS INTEGER READS SQL DATA BEGIN IF n <= 0 THEN RETURN 0; END IF;"
       u" RETURN (SELECT SUM(g(n - 1) + n4.a) FROM n4 WHERE n4.a <= n); END");
  const struct {
    const char16_t* query;
    std::vector<std::string> rows;
  } cases[] = {
      {u"SELECT a, g(a) FROM n4", {"1|1", "2|5", "3|21", "4|94"}},
      {u"SELECT x.a, (SELECT g(y.a) FROM n4 y WHERE y.a = 5 - x.a) FROM n4 x", {"1|94", "2|21", "3|5", "4|1"}},
      {u"SELECT x.a, y.a, (SELECT g(z.a) + y.a FROM n4 z WHERE z.a = y.a) FROM n4 x, n4 y WHERE x.a <= 2 AND y.a >= 3",
       {"1|3|24", "1|4|98", "2|3|24", "2|4|98"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.query)));
    const TSqlOutcome out = Run(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sqlharness::sorted(out.Rows), sqlharness::sorted(c.rows));
  }
}

// A data change reads the table it changes: each row's sub-query sees the
// rows changed before it, as when built for every row.
TEST_F(SubQueryAnswerTest, AChangeOfTheTableTheSubQueryReadsIsSeenRowByRow) {
  const char16_t* const changes[] = {
      u"UPDATE # SET v = (SELECT MAX(x.v) FROM # x WHERE x.g = #.g@) + 1",
      u"UPDATE # SET v = v + (SELECT COUNT(*) FROM # x WHERE x.g = #.g AND x.v > #.v@)",
      u"DELETE FROM # WHERE v < (SELECT MAX(x.v) FROM # x WHERE x.g = #.g@) - 25",
  };
  for (const char16_t* change : changes) {
    std::vector<std::string> finals[2];
    for (int form = 0; form < 2; ++form) {
      const std::u16string table = form == 0 ? u"qk" : u"qr";
      Exec(u"CREATE TABLE " + table + u" (id INTEGER, g INTEGER, v INTEGER)");
      Exec(u"INSERT INTO " + table + u" SELECT id, g, v FROM q");
      std::u16string sql;
      for (char16_t c : std::u16string(change)) {
        if (c == u'#')
          sql += table;
        else if (c == u'@')
          sql += form == 0 ? u"" : u" AND " + table + u".id = " + table + u".id";
        else
          sql += c;
      }
      SCOPED_TRACE(platform::toUtf8(sql));
      Exec(sql);
      const TSqlOutcome rows = Run(u"SELECT id, v FROM " + table + u" ORDER BY id");
      ASSERT_EQ(rows.Code, 0) << rows.Message;
      finals[form] = rows.Rows;
      Exec(u"DROP TABLE " + table);
    }
    EXPECT_EQ(finals[0], finals[1]) << platform::toUtf8(change);
  }
}

// Two queries of the random tester whose sub-queries were built again for
// every row of an outer join (some 52,000 times): now once per outer value.
// Tables of a few dozen rows suffice: built per row, these build 6,000 and
// 60,000 times.
TEST_F(SubQueryAnswerTest, SubQueriesUnderCrossJoinsBuildOncePerOuterValue) {
  struct Case {
    std::vector<const char16_t*> setup;
    const char16_t* query;
  };
  const Case cases[] = {
      {{u"CREATE TABLE t0 (i0 INTEGER, n0 NUMERIC(10,2))", u"CREATE INDEX t0x1 ON t0 (n0)",
        u"INSERT INTO t0 VALUES (2, 0.01), (10, NULL), (10, 1.25), (7, 0.01), (10, NULL)",
        u"CREATE INDEX t0x0 ON t0 (n0)", u"CREATE TABLE t1 (s1 VARCHAR(24), b0 BIGINT, n1 NUMERIC(10,2))",
        u"CREATE INDEX t1x0 ON t1 (n1 DESC, s1)",
        u"INSERT INTO t1 VALUES ('', -1, 2.5), (' abc', 2, 9), ('ab', 0, 1.25), ('ｱｲｳ', 3, 0.1), ('', 1, NULL)",
        u"CREATE VIEW v0 AS SELECT w.i0, w.n0 FROM t0 w",
        u"INSERT INTO t1 SELECT 'Ａ', 1, 0.01 FROM v0 a1 CROSS JOIN t0 a2 WHERE (a1.i0 >= a2.n0 OR a1.n0 > a2.i0)"},
       u"SELECT a7.c2, MAX(a7.c2), MIN(a7.c2) FROM t1 a1 CROSS JOIN t1 a2, (SELECT a4.i0 - 7 AS c0, (SELECT "
       u"SUM(a5.n0) FROM v0 a5 LEFT JOIN t0 a6 ON (a5.n0 = a6.i0 OR DATE '2024-02-29' < DATE '2019-12-31')) AS c1, "
       u"COALESCE(CASE WHEN a4.i0 >= a3.n0 THEN a4.n0 ELSE a3.n0 END, a4.n0) AS c2 FROM v0 a3 JOIN v0 a4 ON a3.n0 < "
       u"a4.i0) AS a7 WHERE a2.n1 >= ALL (SELECT a8.n1 FROM t1 a8 JOIN v0 a9 ON a8.b0 < a9.i0 WHERE (a1.b0 <> a9.i0 "
       u"OR a8.s1 <= a8.s1)) GROUP BY a7.c2"},
      {{u"CREATE TABLE t0 (b1 BIGINT, i1 INTEGER)", u"CREATE INDEX t0x0 ON t0 (b1, i1)",
        u"INSERT INTO t0 VALUES (1, 2), (-1, 3), (0, 100), (1, -1), (1, 2)",
        u"CREATE TABLE t1 (b1 BIGINT, s1 VARCHAR(4))",
        u"INSERT INTO t1 VALUES (0, 'abc'), (576460752303423488, 'abc'), (1, NULL), (1, NULL), (1, 'abc '), "
        u"(NULL, 'abc'), (0, 'Ａ')",
        u"CREATE INDEX t1x0 ON t1 (s1 DESC)", u"INSERT INTO t0 SELECT 1, 2147483647 FROM t1 a1 NATURAL JOIN t0 a2",
        u"INSERT INTO t1 (b1) SELECT a1.b1 FROM t1 a1 FULL JOIN t1 a2 ON (a2.b1 = a1.b1 AND a2.s1 = a2.s1)"},
       u"SELECT COALESCE((SELECT MAX(a8.i1) FROM t0 a8 LEFT JOIN t1 a9 ON (a9.b1 = a8.b1 OR a8.b1 >= a8.b1) WHERE "
       u"a8.i1 <> a8.b1), a2.i1), a2.i1, a5.c0 FROM t0 a1, t0 a2, (SELECT FALSE AS c0, 'abc' AS c1 FROM t0 a3 CROSS "
       u"JOIN t1 a4 WHERE 2 IN (a3.b1, 2, -1)) AS a5 WHERE (a1.b1 = a2.b1 AND ((a5.c1 % a5.c1 OR a5.c0 <> a5.c0) AND "
       u"a2.i1 IN (SELECT DISTINCT a1.b1 FROM t1 a6, t1 a7 WHERE a6.b1 = a7.b1)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    for (const char16_t* sql : c.setup) Exec(sql);
    const TSqlOutcome out = Run(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    // A handful of distinct outer values each.
    EXPECT_LE(MostBuilds(out), 12);
    for (const char16_t* t : {u"DROP VIEW v0", u"DROP TABLE t1", u"DROP TABLE t0"}) Run(t);
  }
}

// A sub-query's outer values are looked for after its first build. A query
// nested deeper that has not run yet (here an ALL over a derived table whose
// CASE is rewritten when it binds) must not be bound by that look: it freed
// nodes the look held, and the next row read them (a crash).
TEST_F(SubQueryAnswerTest, LookingForOuterValuesBindsNoQueryNestedDeeper) {
  for (const char16_t* sql :
       {u"CREATE TABLE t0 (s1 VARCHAR(24) NOT NULL, i0 INTEGER)",
        u"INSERT INTO t0 VALUES ('x%y', 9), ('テスト', -1), ('x%y', 10), ('O''Brien', NULL), ('x%y', 100), "
        u"('O''Brien', 10)",
        u"CREATE TABLE t1 (n1 NUMERIC(10,2))", u"CREATE TABLE t2 (i1 INTEGER, s0 VARCHAR(4), i0 INTEGER)",
        u"INSERT INTO t2 VALUES (10, 'x%y', 1), (-1, 'x%y', -1)"})
    Exec(sql);
  const std::u16string query =
      u"SELECT i0, a2.i1 FROM t0 a1 LEFT JOIN t2 a2 USING (i0) WHERE a1.s1 IN (SELECT a2.s0 FROM t1 a3 RIGHT "
      u"JOIN t1 a4 ON a3.n1 > a4.n1 WHERE a4.n1 > ALL (SELECT a5.i0 FROM t0 a5, (SELECT CASE WHEN a6.s1 % a6.s1 "
      u"THEN a6.s1 END AS c2 FROM t0 a6 LEFT JOIN t1 a7 ON a6.i0 = a7.n1) AS a8 WHERE a5.s1 = a8.c2)) ORDER BY 1";
  // t1 empty: the ALL never runs. Then with rows, where it runs.
  const TSqlOutcome empty = Run(query);
  ASSERT_EQ(empty.Code, 0) << empty.Message;
  EXPECT_TRUE(empty.Rows.empty());
  Exec(u"INSERT INTO t1 VALUES (200), (5)");
  const TSqlOutcome rows = Run(query);
  ASSERT_EQ(rows.Code, 0) << rows.Message;
  // The NULL in t0.i0 makes no ALL true.
  EXPECT_TRUE(rows.Rows.empty());
}

}  // namespace
