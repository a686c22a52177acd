// Correlated sub-queries whose condition relates a column of their table to
// a value of the outer row: each execution reads only the key range of that
// value (through the table's own index, or through an index made on the
// rows of the derived table a single-table sub-query reads), and the answer
// equals the one read without any index, also when consecutive outer rows
// carry the same value, another value or NULL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::TPlanSeen;
using sqlharness::TSqlOutcome;

class CorrelatedKeyTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // Outer rows in this order: g repeats in a row (1, 1), changes (2, 3),
    // is NULL between equal values and has no inner rows (5).
    Exec(u"CREATE TABLE q (id INTEGER, g INTEGER, v INTEGER)");
    Exec(
        u"INSERT INTO q VALUES (1, 1, 10), (2, 1, 12), (3, 2, 20), (4, NULL, 30), (5, 2, 99), (6, 3, 31), "
        u"(7, 3, NULL), (8, 5, 50), (9, 1, 11), (10, NULL, NULL)");
    const char16_t* rows =
        u" VALUES (1, 10), (1, 11), (2, 20), (3, 30), (3, 31), (3, NULL), (NULL, 40), (4, 41), (1, 12), (2, 21)";
    for (const char16_t* t : {u"ra", u"rd", u"rn"}) {
      Exec(u"CREATE TABLE " + std::u16string(t) + u" (qid INTEGER, v INTEGER)");
      Exec(u"INSERT INTO " + std::u16string(t) + rows);
    }
    Exec(u"CREATE INDEX raq ON ra (qid)");
    Exec(u"CREATE INDEX rdq ON rd (qid DESC)");
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
  // aQuery with every "@" standing for aTable.
  static std::u16string On(const std::u16string& aQuery, const std::u16string& aTable) {
    std::u16string s;
    for (char16_t c : aQuery) s += c == u'@' ? aTable : std::u16string(1, c);
    return s;
  }
};

TEST_F(CorrelatedKeyTest, EachExecutionReadsTheKeyRangeOfItsOuterRow) {
  // The reference reads rn with "@.qid + 0": no key relation at all.
  struct Case {
    const char16_t* query;     // "@" is the inner table; "#" is its related column
    const char16_t* expected;  // a few rows of the answer, or nullptr
  };
  const Case cases[] = {
      {u"SELECT q.id, (SELECT MAX(@.v) FROM @ WHERE # = q.g) FROM q", nullptr},
      {u"SELECT q.id, (SELECT MIN(@.v) FROM @ WHERE # = q.g) FROM q", nullptr},
      {u"SELECT q.id, (SELECT COUNT(*) FROM @ WHERE # = q.g) FROM q", nullptr},
      {u"SELECT q.id, (SELECT SUM(@.v) FROM @ WHERE # = q.g) FROM q", nullptr},
      {u"SELECT q.id, (SELECT COUNT(@.v) FROM @ WHERE # = q.g AND @.v > 10) FROM q", nullptr},
      // The answer's table is filled again per outer row: with no row when
      // HAVING rejects it, with one row when it holds.
      {u"SELECT q.id, (SELECT COUNT(*) FROM @ WHERE # = q.g HAVING COUNT(*) > 2) FROM q", nullptr},
      {u"SELECT q.id, q.v FROM q WHERE q.v < (SELECT MAX(@.v) FROM @ WHERE # = q.g)", nullptr},
      // An outer value of another type: 1.0 meets the key 1, 1.2 none.
      {u"SELECT q.id, (SELECT COUNT(*) FROM @ WHERE # = q.v / 10.0) FROM q", nullptr},
      {u"SELECT q.id, (SELECT SUM(@.v) FROM @ WHERE # = q.id * 0.5) FROM q", nullptr},
      // With a correlation name the table itself is read.
      {u"SELECT q.id, (SELECT MAX(x.v) FROM @ x WHERE #x = q.g) FROM q", nullptr},
      {u"SELECT q.id, (SELECT COUNT(*) FROM @ x WHERE #x = q.g + 1) FROM q", nullptr},
      {u"SELECT q.id FROM q WHERE q.v IN (SELECT @.v FROM @ WHERE # = q.g)", nullptr},
      {u"SELECT q.id FROM q WHERE q.v NOT IN (SELECT @.v FROM @ WHERE # = q.g)", nullptr},
      {u"SELECT q.id FROM q WHERE q.v NOT IN (SELECT x.v FROM @ x WHERE #x = q.g)", nullptr},
      {u"SELECT q.id FROM q WHERE EXISTS (SELECT * FROM @ WHERE # = q.g)", nullptr},
      {u"SELECT q.id FROM q WHERE NOT EXISTS (SELECT * FROM @ x WHERE #x = q.g AND x.v > q.v)", nullptr},
      // Ranges bounded by the outer row.
      {u"SELECT q.id, (SELECT COUNT(*) FROM @ x WHERE #x > q.g) FROM q", nullptr},
      {u"SELECT q.id, (SELECT SUM(x.v) FROM @ x WHERE #x >= q.g AND #x < q.g + 2) FROM q", nullptr},
      {u"SELECT q.id, (SELECT MAX(x.v) FROM @ x WHERE #x <= q.g) FROM q", nullptr},
  };
  const auto text = [](const Case& c, const std::u16string& aTable, bool aPlain) {
    std::u16string s;
    const std::u16string query = c.query;
    for (std::size_t i = 0; i < query.size(); ++i) {
      if (query[i] != u'#') {
        s += query[i];
        continue;
      }
      // "#x" is x's column, "#" the table's own.
      std::u16string owner = aTable;
      if (i + 1 < query.size() && query[i + 1] == u'x') {
        owner = u"x";
        ++i;
      }
      s += aPlain ? u"(" + owner + u".qid + 0)" : owner + u".qid";
    }
    std::u16string out;
    for (char16_t ch : s) out += ch == u'@' ? aTable : std::u16string(1, ch);
    return out;
  };
  for (const Case& c : cases) {
    const TSqlOutcome plain = Run(text(c, u"rn", true));
    ASSERT_EQ(plain.Code, 0) << platform::toUtf8(text(c, u"rn", true)) << ": " << plain.Message;
    for (const char16_t* table : {u"ra", u"rd"}) {
      const std::u16string sql = text(c, table, false);
      SCOPED_TRACE(platform::toUtf8(sql));
      const TSqlOutcome keyed = Run(sql);
      ASSERT_EQ(keyed.Code, 0) << keyed.Message;
      EXPECT_EQ(keyed.Rows, plain.Rows);
      bool usedKey = false;
      for (const TPlanSeen& plan : keyed.Plans)
        for (const auto& path : plan.Paths)
          for (const auto& step : path) usedKey = usedKey || (plan.Keyed && !step.second.empty());
      EXPECT_TRUE(usedKey);
    }
  }
}

TEST_F(CorrelatedKeyTest, KnownAnswers) {
  // The reference answers themselves, so that both sides cannot be wrong
  // alike.
  const TSqlOutcome max = Run(u"SELECT q.id, (SELECT MAX(ra.v) FROM ra WHERE ra.qid = q.g) FROM q");
  ASSERT_EQ(max.Code, 0) << max.Message;
  EXPECT_EQ(max.Rows, (std::vector<std::string>{"1|12", "2|12", "3|21", "4|NULL", "5|21", "6|31", "7|31", "8|NULL",
                                                "9|12", "10|NULL"}));
  const TSqlOutcome notIn = Run(u"SELECT q.id FROM q WHERE q.v NOT IN (SELECT ra.v FROM ra WHERE ra.qid = q.g)");
  ASSERT_EQ(notIn.Code, 0) << notIn.Message;
  // Group 3 holds a NULL: none of its rows passes; groups 5 and NULL are
  // empty, so every value passes.
  EXPECT_EQ(sqlharness::sorted(notIn.Rows), (std::vector<std::string>{"10", "4", "5", "8"}));
}

// A sub-query whose only outer column stands in a function argument that
// does not give the function's type, in a pattern, or in any other place of
// an expression: it depends on the outer row all the same, and answers each
// row as the outer query computes the expression itself.
class CorrelatedExpressionTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    for (const char16_t* sql :
         {u"CREATE TABLE t1 (i1 INTEGER)", u"CREATE TABLE t3 (i1 INTEGER, s VARCHAR(10), f DOUBLE PRECISION)",
          u"INSERT INTO t1 VALUES (8)",
          u"INSERT INTO t3 VALUES (-2, 'abc', 2.5), (NULL, NULL, NULL), (5, 'ba', -1.5), (7, 'ba', 4.0)"}) {
      const TSqlOutcome out = Run(sql);
      ASSERT_EQ(out.Code, 0) << platform::toUtf8(sql) << ": " << out.Message;
    }
  }
};

TEST_F(CorrelatedExpressionTest, TheIssuesAnswers) {
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      // MOD(NULL, 3) is NULL, and 8 <> NULL is unknown.
      {u"SELECT a0.i1, (SELECT COUNT(*) FROM t1 q WHERE q.i1 <> MOD(a0.i1, 3)) FROM t3 a0",
       {"-2|1", "NULL|0", "5|1", "7|1"}},
      // NULL IN an empty set is false, never unknown.
      {u"SELECT a0.i1 FROM t3 a0 WHERE (a0.i1 IN (SELECT q.i1 FROM t1 q WHERE q.i1 <> MOD(a0.i1, 3))) IS NULL", {}},
      {u"SELECT a0.i1, (SELECT MOD(a0.i1, q.i1) FROM t1 q) FROM t3 a0", {"-2|-2", "NULL|NULL", "5|5", "7|7"}},
      // The innermost set, over a derived table's outer join, holds 8 for
      // every outer row: each sub-query answers a0.s, which NOT IN refuses
      // (NULL NOT IN (NULL) is unknown).
      {u"SELECT a0.i1 FROM t3 a0 WHERE a0.s NOT IN (SELECT a0.s FROM t1 q WHERE q.i1 IN "
       u"(SELECT q.i1 FROM (SELECT d.i1 AS c FROM t1 d) AS dd LEFT JOIN t1 z ON 1 = 0))",
       {}},
      // Likewise when the outer join, bound again after a first run, reads
      // a set operation, a nested join, or stands in a derived table, or is
      // a full join: its operands' rows are made again, never left empty.
      {u"SELECT a0.i1 FROM t3 a0 WHERE a0.s NOT IN (SELECT a0.s FROM t1 q WHERE q.i1 IN (SELECT dd.c FROM "
       u"(SELECT d.i1 AS c FROM t1 d UNION SELECT 9 FROM t1 e) AS dd LEFT JOIN t1 z ON 1 = 0))",
       {}},
      {u"SELECT a0.i1 FROM t3 a0 WHERE a0.s NOT IN (SELECT a0.s FROM t1 q WHERE q.i1 IN "
       u"(SELECT d.i1 FROM t1 z RIGHT JOIN (t1 d LEFT JOIN t1 e ON 1 = 0) ON 1 = 0))",
       {}},
      {u"SELECT a0.i1 FROM t3 a0 WHERE a0.s NOT IN (SELECT a0.s FROM t1 q WHERE q.i1 IN "
       u"(SELECT j.c FROM ((SELECT d.i1 AS c FROM t1 d) AS dd LEFT JOIN t1 z ON 1 = 0) AS j))",
       {}},
      {u"SELECT a0.i1 FROM t3 a0 WHERE a0.s NOT IN (SELECT a0.s FROM t1 q WHERE q.i1 IN "
       u"(SELECT dd.c FROM (SELECT d.i1 AS c FROM t1 d) AS dd FULL JOIN t1 z ON 1 = 0))",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Run(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, c.rows);
  }
}

TEST_F(CorrelatedExpressionTest, EveryPlaceOfAnOuterColumnFollowsTheOuterRow) {
  const char16_t* const expressions[] = {
      u"MOD(a0.i1, 3)", u"MOD(3, a0.i1)", u"POWER(a0.i1, 2)", u"POWER(2, a0.i1)", u"LOG(10, a0.i1 + 10)",
      u"ATAN2(a0.i1, 1)", u"ATAN2(1, a0.i1)", u"TOSTRINGLEN(a0.i1, 5)", u"TOSTRING(a0.i1)", u"ODD(a0.i1)",
      u"EXP(a0.i1)", u"SQRT(a0.i1 + 10)", u"CHR(a0.i1 + 70)", u"ABS(a0.i1)", u"ROUND(a0.i1)", u"CEILING(a0.f)",
      u"SUBSTRING('abcdef' FROM a0.i1 + 3 FOR 2)", u"SUBSTRING('abcdef' FROM 2 FOR a0.i1 + 3)",
      u"POSITION(a0.s IN 'xxabc')", u"POSITION('b' IN a0.s)", u"TRIM(BOTH 'a' FROM a0.s)", u"UPPER(a0.s)",
      u"CHARACTER_LENGTH(a0.s)", u"COALESCE(a0.i1, 7)", u"NULLIF(3, a0.i1)", u"NULLIF(a0.i1, 3)",
      u"CASE 5 WHEN a0.i1 THEN 1 ELSE 2 END", u"CASE WHEN a0.i1 > 0 THEN 'p' ELSE 'n' END",
      u"CAST(a0.i1 AS VARCHAR(10))", u"'x' || a0.s", u"2 - a0.i1", u"-a0.i1", u"2 / a0.f",
      u"4 BETWEEN a0.i1 AND 9", u"4 BETWEEN 0 AND a0.i1", u"5 IN (1, a0.i1)", u"'abc' LIKE a0.s",
      u"a0.i1 IS NULL", u"'abc' SIMILAR TO a0.s", u"'xabcx' SIMILAR TO a0.s || '.*'",
  };
  for (const char16_t* e : expressions) {
    const std::u16string sql = u"SELECT " + std::u16string(e) + u", (SELECT " + e + u" FROM t1 q) FROM t3 a0";
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome out = Run(sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_EQ(out.Rows.size(), 4u);
    for (const std::string& row : out.Rows) {
      const std::size_t bar = row.find('|');
      EXPECT_EQ(row.substr(0, bar), row.substr(bar + 1)) << row;
    }
  }
}

}  // namespace

namespace {

// A correlated sub-query over one source of a join of tables without an
// index (the nested loop in FROM order): it is built once per row of that
// source, not once per row combination of the join.
class CorrelatedJoinTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    Script(u"CREATE TABLE t1 (i1 INTEGER, f1 DOUBLE PRECISION, b1 BOOLEAN)");
    Script(u"CREATE TABLE t2 (f1 DOUBLE PRECISION)");
    // 30 and 60 rows: every i1 three times, 13 values of f1 in t1, t2 with
    // NULLs; 99 rows of the three-table join.
    for (std::int32_t i = 0; i < kRows1; ++i)
      Script(platform::fromUtf8("INSERT INTO t1 VALUES (" + std::to_string(i % 10) + ", " +
                                std::to_string(i * 7 % 13 * 0.5) + (i % 3 == 0 ? ", TRUE)" : ", FALSE)")));
    for (std::int32_t j = 0; j < 60; ++j)
      Script(platform::fromUtf8("INSERT INTO t2 VALUES (" +
                                (j % 7 == 0 ? std::string("NULL") : std::to_string(j * 11 % 47 * 0.5)) + ")"));
  }
  static constexpr std::int32_t kRows1 = 30;
};

TEST_F(CorrelatedJoinTest, SubQueryOverOneSourceIsBuiltOncePerRowOfIt) {
  // Each join keeps a row only where a0.f1 is in t2, so the sub-query's
  // condition holds for every joined row: the query without it is the
  // reference.
  struct Case {
    const char16_t* select;
    const char16_t* from;
    const char16_t* filters;  // WHERE factors the reference keeps; may be empty
    const char16_t* factor;
    std::size_t rows;
  };
  const char16_t* three = u"SELECT a0.i1, a1.f1, a2.b1";
  const char16_t* two = u"SELECT a0.i1, a1.f1, a0.b1";
  const char16_t* join3 = u"t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1 JOIN t1 a2 ON a0.i1 = a2.i1";
  const char16_t* in = u"a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)";
  const Case cases[] = {
      {three, join3, u"", in, 99},
      {three, u"t1 a0, t2 a1, t1 a2", u"a0.f1 = a1.f1 AND a0.i1 = a2.i1", in, 99},
      {two, u"t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1", u"", in, 33},
      {three, join3, u"", u"EXISTS (SELECT * FROM t2 q WHERE q.f1 = a0.f1)", 99},
      {three, join3, u"", u"a0.f1 = (SELECT MAX(q.f1) FROM t2 q WHERE q.f1 = a0.f1)", 99},
      // Beside factors over the same source and over another one.
      {three, join3, u"a0.i1 >= 0 AND a2.i1 < 10", in, 99},
  };
  // The nested loop in FROM order, then planned along indexes.
  for (const bool indexed : {false, true}) {
    if (indexed) {
      Script(u"CREATE INDEX t1i ON t1 (i1)");
      Script(u"CREATE INDEX t2f ON t2 (f1)");
    }
    for (const Case& c : cases) {
      const std::u16string filters = c.filters;
      const std::u16string from = std::u16string(c.select) + u" FROM " + c.from;
      const std::u16string sql = from + u" WHERE " + (filters.empty() ? u"" : filters + u" AND ") + c.factor;
      SCOPED_TRACE(platform::toUtf8(sql));
      SCOPED_TRACE(indexed);
      const TSqlOutcome plain = Run(filters.empty() ? from : from + u" WHERE " + filters);
      ASSERT_EQ(plain.Code, 0) << plain.Message;
      const TSqlOutcome out = Run(sql);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(out.Rows.size(), c.rows);
      EXPECT_EQ(sqlharness::sorted(out.Rows), sqlharness::sorted(plain.Rows));
      // The sub-query (the second SELECT) builds once per row of a0 the loop
      // reaches and for its column's type: without indexes a0 is read once
      // (it was 1,800 times and more, once per joined pair); along the
      // indexes a0 may be reached through the key on i1 inside a2's loop,
      // three rows per row of a2 (it was once per row of the inner loop).
      ASSERT_GE(out.Builds.size(), 2u);
      EXPECT_LT(out.Builds[1], (indexed ? 4 : 2) * kRows1);
    }
  }
}

}  // namespace
