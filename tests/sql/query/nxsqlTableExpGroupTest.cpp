// GROUP BY, aggregates, HAVING, ORDER BY, TOP and DISTINCT from SQL text on
// the real server, and the answers of sub-queries.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExp.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

struct QueryCase {
  const char16_t* sql;
  std::vector<std::string> rows;  // compared in order when ordered
  bool ordered;
  std::string failure;  // a part of the failure text
};

class GroupTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // g: five rows over groups 1, 1, 2, 2, 3 (k), NULL and text in between;
    // an index on k.
    MakeTable(u"g", {{u"id", nxtInt32}, {u"k", nxtInt32}, {u"n", nxtInt32}, {u"s", nxtNullString, 10}},
              {{Variant(1), Variant(1), Variant(10), Variant(nxString(u"b"))},
               {Variant(2), Variant(1), Variant(20), Variant(nxString(u"A"))},
               {Variant(3), Variant(2), Variant::null(), Variant(nxString(u"c"))},
               {Variant(4), Variant(2), Variant(5), Variant(nxString(u"a"))},
               {Variant(5), Variant(3), Variant(7), Variant(nxString(u"B"))}},
              {{u"ByK", {1}, idAll}, {u"ById", {0}, idNone}});
    // e: no rows.
    MakeTable(u"e", {{u"id", nxtInt32}, {u"n", nxtInt32}}, {});
    // t25: ids 1..25, key pattern for TOP.
    std::vector<std::vector<Variant>> rows;
    for (std::int32_t i = 1; i <= 25; ++i) rows.push_back({Variant(i)});
    MakeTable(u"t25", {{u"id", nxtInt32}}, rows);
    // ties: keys 1, 2, 2, 3.
    MakeTable(u"ties", {{u"id", nxtInt32}, {u"key", nxtInt32}},
              {{Variant(1), Variant(1)}, {Variant(2), Variant(2)}, {Variant(3), Variant(2)}, {Variant(4), Variant(3)}});
    // nk: k with NULLs, an index on k.
    MakeTable(u"nk", {{u"k", nxtInt32}},
              {{Variant(1)}, {Variant::null()}, {Variant(1)}, {Variant::null()}, {Variant(2)}}, {{u"ByK", {0}, idAll}});
  }

  void Check(const QueryCase& c) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    if (!c.failure.empty()) {
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find(c.failure), std::string::npos) << out.Message;
      return;
    }
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(c.ordered ? out.Rows : sorted(out.Rows), c.ordered ? c.rows : sorted(c.rows));
  }
};

TEST_F(GroupTest, GroupingAndAggregates) {
  const QueryCase cases[] = {
      {u"SELECT k, COUNT(*), SUM(n) FROM g GROUP BY k", {"1|2|30", "2|2|5", "3|1|7"}, true, ""},
      {u"SELECT k, COUNT(n), MIN(n), MAX(n) FROM g GROUP BY k ORDER BY k DESC",
       {"3|1|7|7", "2|1|5|5", "1|2|10|20"}, true, ""},
      // HAVING over the five rows keeps the groups with more than one row.
      {u"SELECT k FROM g GROUP BY k HAVING COUNT(*) > 1", {"1", "2"}, false, ""},
      {u"SELECT k, SUM(n) * 2 AS d FROM g GROUP BY k HAVING SUM(n) >= 7 ORDER BY d", {"3|14", "1|60"}, true, ""},
      // No GROUP BY: one row, also over no rows.
      {u"SELECT COUNT(*), SUM(n), MIN(s) FROM g", {"5|42|A"}, false, ""},
      {u"SELECT SUM(n), COUNT(n) FROM e", {"NULL|0"}, false, ""},
      {u"SELECT id, SUM(n) FROM e GROUP BY id", {}, false, ""},
      {u"SELECT SUM(n) FROM g WHERE id > 1 AND id < 4", {"20"}, false, ""},
      {u"SELECT MAX(id) FROM g", {"5"}, false, ""},
      // NULLs of the group column fall into one group; COUNT(k) of it is 0.
      {u"SELECT k, COUNT(k), COUNT(*) FROM nk GROUP BY k", {"NULL|0|2", "1|2|2", "2|1|1"}, true, ""},
      // AVG of an integer column is an integer, truncated; 0 over no values.
      {u"SELECT k, AVG(k) FROM nk GROUP BY k", {"NULL|0", "1|1", "2|2"}, true, ""},
      {u"SELECT k, AVG(id), AVG(n) FROM g GROUP BY k", {"1|1|15", "2|3|5", "3|5|7"}, true, ""},
      {u"SELECT k, AVG(-id) FROM g GROUP BY k HAVING AVG(n) > 6", {"1|-1", "3|-5"}, true, ""},
      {u"SELECT k, k FROM g GROUP BY k, k", {}, false, "Duplicate Group by item: k"},
      {u"SELECT id, COUNT(*) FROM g GROUP BY k", {}, false,
       "Column references must either be in aggregate functions or grouped on: \"id\""},
      {u"SELECT id, COUNT(*) FROM g", {}, false,
       "Column references must either be in aggregate functions or grouped on: \"id\""},
      // An item of more than one term stays wrapped as a parenthesised
      // condition, whose first factor is no column reference: the column
      // outside the grouping list is found when the group rows are read.
      {u"SELECT n + 1, COUNT(*) FROM g GROUP BY k", {}, false,
       "The column reference \"n\" must either appear in the grouping list or in an aggregate expression"},
      {u"SELECT k + 1, COUNT(*) FROM g GROUP BY k", {"2|2", "3|2", "4|1"}, false, ""},
      {u"SELECT SUM(s) FROM g", {}, false, "The SUM aggregate function requires a numeric expression as its argument."},
      {u"SELECT k, SUM(s) FROM g GROUP BY k", {}, false,
       "The SUM aggregate function requires a numeric expression as its argument."},
  };
  for (const QueryCase& c : cases) Check(c);
}

// Without GROUP BY the result columns are typed as the aggregate tables
// type them. Pure aggregate columns: the kept types (text, Boolean, the
// doubles to the date-times) stay, any other takes the type of the next
// aggregate in order, the column's own or not (COUNT: a 64-bit integer for
// an integer column; MIN and MAX: the column's); with any other column,
// every integer column is a 64-bit integer.
TEST_F(GroupTest, AggregateOnlyResultColumnTypes) {
  MakeTable(u"fl", {{u"s", nxtNullString, 5}, {u"f", nxtSingle}},
            {{Variant(nxString(u"a")), Variant(1.5)}, {Variant(nxString(u"b")), Variant(2.5)}});
  ASSERT_EQ(Run(u"CREATE TABLE big (v NUMERIC(30, 2))").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO big VALUES (1234567890123456789012.25), (-7.5)").Code, 0);
  ASSERT_EQ(Run(u"CREATE TABLE bin (s VARCHAR(5), n INTEGER, b BYTEARRAY(12))").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO bin VALUES ('a', 3, x'0102030405060708090A0B0C')").Code, 0);
  struct TypeCase {
    const char16_t* sql;
    std::vector<TnxFieldType> types;
    std::vector<std::string> rows;
  };
  const TypeCase cases[] = {
      {u"SELECT COUNT(*), MIN(n), MAX(s), AVG(n) FROM g WHERE id > 0", {nxtInt64, nxtInt32, nxtNullString, nxtInt32},
       {"5|5|c|10"}},
      {u"SELECT CAST(COUNT(*) AS SMALLINT) FROM g WHERE id > 1", {nxtInt64}, {"4"}},
      // The second column takes the second aggregate, MIN.
      {u"SELECT MAX(n) - MIN(n), CAST(COUNT(n) AS SMALLINT) FROM g", {nxtInt64, nxtInt16}, {"15|4"}},
      // MIN(f) takes COUNT, the second aggregate: it stays a float.
      {u"SELECT MAX(s), COUNT(*), MIN(f) FROM fl WHERE f > 0", {nxtNullString, nxtInt64, nxtSingle}, {"b|2|1.5"}},
      // A decimal column keeps the digits its values need.
      {u"SELECT MAX(v), MIN(v) FROM big WHERE v <> 0", {nxtFmtBCD, nxtFmtBCD}, {"1234567890123456789012.25|-7.5"}},
      {u"SELECT 'x', MAX(n), MIN(s) FROM g", {nxtNullString, nxtInt64, nxtNullString}, {"x|20|A"}},
      {u"SELECT CAST(MIN(k) AS SMALLINT) + 0, MAX(k) FROM g", {nxtInt64, nxtInt64}, {"1|3"}},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Types, c.types);
    EXPECT_EQ(out.Rows, c.rows);
  }
  // MIN(b) takes AVG, the second aggregate, and keeps its twelve bytes.
  const TSqlOutcome bytes = Run(
      u"SELECT m = x'0102030405060708090A0B0C' FROM (SELECT MAX(s) AS x, AVG(n) AS y, MIN(b) AS m FROM bin "
      u"WHERE n > 0) q");
  ASSERT_EQ(bytes.Code, 0) << bytes.Message;
  EXPECT_EQ(bytes.Rows, std::vector<std::string>{"TRUE"});
}

TEST_F(GroupTest, CountAllComesFromTheRecordCount) {
  TSqlOutcome out = Run(u"SELECT COUNT(*) FROM g");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"5"});
  EXPECT_EQ(out.Columns, std::vector<std::string>{"COUNT()"});
  EXPECT_EQ(out.RecordsRead, 0);
  out = Run(u"SELECT -COUNT(*) AS c FROM g");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"-5"});
  EXPECT_EQ(out.Columns, std::vector<std::string>{"c"});
  // With a WHERE the rows are read.
  out = Run(u"SELECT COUNT(*) FROM g WHERE n > 6");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"3"});
}

TEST_F(GroupTest, OrderTopAndDistinct) {
  const QueryCase cases[] = {
      // NULLs come first in either direction unless the item says otherwise.
      {u"SELECT id, n FROM g ORDER BY n DESC, id", {"3|NULL", "2|20", "1|10", "5|7", "4|5"}, true, ""},
      {u"SELECT id, n FROM g ORDER BY n DESC NULLS LAST", {"2|20", "1|10", "5|7", "4|5", "3|NULL"}, true, ""},
      {u"SELECT id, k FROM g ORDER BY 2 DESC, 1", {"5|3", "3|2", "4|2", "1|1", "2|1"}, true, ""},
      {u"SELECT id, k FROM g ORDER BY 3", {}, false, "Column index in ORDER BY out of range: 3"},
      // A column that is not selected orders as a hidden column of the
      // result table, which the client does not see.
      {u"SELECT id FROM g ORDER BY n", {"3", "4", "5", "1", "2"}, true, ""},
      {u"SELECT DISTINCT k FROM g ORDER BY n", {}, false,
       "For DISTINCT queries, ORDER BY can list only items present in the selection list"},
      {u"SELECT s FROM g ORDER BY s", {"A", "B", "a", "b", "c"}, true, ""},
      {u"SELECT s FROM g ORDER BY s IGNORE CASE DESC", {"c", "b", "B", "A", "a"}, false, ""},
      {u"SELECT TOP 10 PERCENT id FROM t25 ORDER BY id", {"1", "2"}, true, ""},
      {u"SELECT TOP 0 id FROM t25 ORDER BY id", {}, true, ""},
      {u"SELECT TOP 5, 30 id FROM t25", {}, true, ""},
      {u"SELECT TOP 3, 2 id FROM t25 ORDER BY id DESC", {"24", "23", "22"}, true, ""},
      // The start counts from the first group, wherever the grouping left
      // the result's cursor.
      {u"SELECT TOP 2, 2 k, COUNT(*) FROM g GROUP BY k", {"2|2", "3|1"}, true, ""},
      {u"SELECT TOP 5, 3 k, COUNT(*) FROM g GROUP BY k", {"3|1"}, true, ""},
      {u"SELECT TOP 1, 3 k, COUNT(*) FROM g GROUP BY k ORDER BY k DESC", {"1|2"}, true, ""},
      {u"SELECT TOP 2 id FROM ties ORDER BY key", {"1", "2"}, false, ""},
      {u"SELECT TOP 2 key FROM ties ORDER BY key DESC", {"3", "2"}, true, ""},
      {u"SELECT DISTINCT k FROM g", {"1", "2", "3"}, false, ""},
      {u"SELECT DISTINCT id FROM g", {"1", "2", "3", "4", "5"}, false, ""},
      {u"SELECT DISTINCT k FROM nk ORDER BY k", {"NULL", "1", "2"}, true, ""},
      {u"SELECT k, COUNT(*) FROM g GROUP BY k ORDER BY 2 DESC, 1 DESC", {"2|2", "1|2", "3|1"}, true, ""},
  };
  for (const QueryCase& c : cases) Check(c);
  // A locale and IGNORE CASE: the letters in order, either case first.
  for (const char16_t* sql : {u"SELECT s FROM g ORDER BY s LOCALE 1033 IGNORE CASE",
                              u"SELECT s FROM g ORDER BY s IGNORE CASE"}) {
    SCOPED_TRACE(platform::toUtf8(sql));
    const TSqlOutcome out = Run(sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    std::string letters;
    for (const std::string& row : out.Rows) letters += char(std::tolower(row[0]));
    EXPECT_EQ(letters, "aabbc");
  }
}

// The verbose log of a grouped query: the intermediate result, then the
// grouping, each with its time (the times depend on the clock: only the
// labels are checked).
TEST_F(GroupTest, VerboseLogOfGrouping) {
  for (const bool hashed : {false, true}) {
    SCOPED_TRACE(hashed);
    sql_->Switches().GroupByHashing = hashed;
    const TSqlOutcome out = Run(u"#L+ #V+ SELECT k, COUNT(*) FROM g GROUP BY k");
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{"1|2", "2|2", "3|1"}));
    // Each label, in this order.
    std::size_t from = 0;
    for (const char* label : {"Grouped query", "Building sorted intermediate result", "Elapsed (intermediate result):",
                              "Grouping result", "Groups written:3", "Elapsed (grouping):"}) {
      const std::size_t at = out.Log.find(label, from);
      ASSERT_NE(at, std::string::npos) << label << "\n" << out.Log;
      from = at;
    }
  }
}

// DISTINCT over the leading fields of an index walks its keys once: the
// first and last groups, NULL keys as one group, and no record is read.
TEST_F(GroupTest, DistinctByIndexWalk) {
  // w: (a, b) indexed; duplicates in the first (NULL) and last groups.
  MakeTable(u"w", {{u"a", nxtInt32}, {u"b", nxtNullString, 10}, {u"c", nxtInt32}},
            {{Variant(9), Variant(nxString(u"z")), Variant(1)},
             {Variant::null(), Variant(nxString(u"x")), Variant(2)},
             {Variant(4), Variant::null(), Variant(3)},
             {Variant(9), Variant(nxString(u"z")), Variant(4)},
             {Variant(4), Variant(nxString(u"y")), Variant(5)},
             {Variant::null(), Variant(nxString(u"x")), Variant(6)},
             {Variant(4), Variant::null(), Variant(7)},
             {Variant(9), Variant(nxString(u"Z")), Variant(8)}},
            {{u"ByAB", {0, 1}, idAll}});
  struct WalkCase {
    const char16_t* sql;
    std::vector<std::string> rows;
    bool walked;
  };
  const WalkCase cases[] = {
      {u"SELECT DISTINCT a FROM w", {"NULL", "4", "9"}, true},
      {u"SELECT DISTINCT a, b FROM w", {"NULL|x", "4|NULL", "4|y", "9|Z", "9|z"}, true},
      {u"SELECT DISTINCT a FROM w ORDER BY a DESC", {"NULL", "9", "4"}, true},
      {u"SELECT DISTINCT TOP 2 a FROM w", {"NULL", "4"}, true},
      // Not leading fields of the index, or a WHERE: copied and deduplicated.
      {u"SELECT DISTINCT b FROM w", {"NULL", "Z", "x", "y", "z"}, false},
      {u"SELECT DISTINCT a FROM w WHERE c > 1", {"NULL", "4", "9"}, false},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(u"#L+ " + std::u16string(c.sql));
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, c.rows);
    EXPECT_EQ(out.Log.find("Using index \"ByAB\" to iterate.") != std::string::npos, c.walked) << out.Log;
    ASSERT_EQ(out.Selects.size(), 1u);
    EXPECT_EQ(out.Selects[0].Family, sfPlain);
    EXPECT_EQ(out.Selects[0].WalkIndex, c.walked ? u"ByAB" : u"");
    if (c.walked) EXPECT_EQ(out.RecordsRead, 0);
    else EXPECT_GT(out.RecordsRead, 0);
  }
  // As a scalar sub-query (a first-rows-only build) the walk keeps two rows,
  // so two keys fail as any two rows do; one key answers its value.
  MakeTable(u"one", {{u"k", nxtInt32}}, {{Variant(7)}, {Variant(7)}}, {{u"ByK", {0}, idAll}});
  const QueryCase scalars[] = {
      {u"SELECT id FROM g WHERE id = (SELECT DISTINCT a FROM w)", {}, false,
       "First two row values in sub-query result were: (<null>),(4)"},
      {u"SELECT id FROM g WHERE id + 2 = (SELECT DISTINCT k FROM one)", {"5"}, false, ""},
  };
  for (const QueryCase& c : scalars) Check(c);
}

// A UNIQUE key made by SQL lets NULLs repeat, so DISTINCT over its column
// cannot take the rows as distinct already: the NULLs still become one row.
TEST_F(GroupTest, DistinctOverASqlUniqueKeyKeepsOneNull) {
  const char16_t* const setup[] = {
      u"CREATE TABLE uq1 (k INTEGER UNIQUE, v INTEGER)",
      u"INSERT INTO uq1 VALUES (3, 1), (NULL, 1), (1, 1), (NULL, 2), (NULL, 3)",
      u"CREATE TABLE ix1 (k INTEGER, v INTEGER)",
      u"CREATE UNIQUE INDEX ix1k ON ix1 (k)",
      u"INSERT INTO ix1 VALUES (NULL, 1), (2, 1), (NULL, 2)",
  };
  for (const char16_t* sql : setup) ASSERT_EQ(Run(sql).Code, 0) << platform::toUtf8(sql);
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT DISTINCT k FROM uq1", {"1", "3", "NULL"}},
      {u"SELECT DISTINCT k FROM ix1", {"2", "NULL"}},
      {u"SELECT COUNT(*) FROM (SELECT DISTINCT k FROM uq1) AS d", {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), c.rows);
  }
}

// A metatable has no stored key: DISTINCT over its fields removes the
// repeated rows (the process ended on a missing cursor).
TEST_F(GroupTest, DistinctOverAMetatable) {
  ASSERT_EQ(Run(u"CREATE TABLE mt (x INTEGER, y INTEGER, z VARCHAR(3))").Code, 0);
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT DISTINCT FIELD_TYPE_SQL FROM #FIELDS WHERE TABLE_NAME = 'mt'", {"CHARACTER VARYING", "INTEGER"}},
      {u"SELECT DISTINCT TABLE_NAME, FIELD_TYPE_SQL FROM #FIELDS WHERE TABLE_NAME = 'mt'",
       {"mt|CHARACTER VARYING", "mt|INTEGER"}},
      {u"SELECT DISTINCT TRIGGER_NAME FROM #TRIGGERS", {}},
      {u"SELECT COUNT(*) FROM (SELECT DISTINCT * FROM #DUMMY) AS d", {"1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), c.rows);
  }
}

TEST_F(GroupTest, ScalarSubQueries) {
  ASSERT_EQ(Run(u"CREATE TABLE dm (m NUMERIC(18, 6), n NUMERIC(10, 2))").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO dm VALUES (1.25, 1), (9, -0.75)").Code, 0);
  const QueryCase cases[] = {
      {u"SELECT id FROM g WHERE n = (SELECT n FROM e)", {}, false, ""},
      {u"SELECT id, (SELECT MAX(n) FROM g) FROM g WHERE id < 3", {"1|20", "2|20"}, false, ""},
      {u"SELECT id FROM g WHERE n = (SELECT MAX(n) FROM g)", {"2"}, false, ""},
      {u"SELECT id FROM g WHERE id = (SELECT id FROM g WHERE k = 1)", {}, false,
       "Scalar sub-query expected:"},
      {u"SELECT id FROM g WHERE id = (SELECT n FROM g WHERE k = 2)", {}, false,
       // "<null>" for the NULL value.
       "First two row values in sub-query result were: (<null>),(5)"},
      {u"SELECT id FROM g WHERE id = (SELECT id, k FROM g WHERE id = 1)", {}, false, "Single-value query expected:"},
      // Correlated: the largest n of each row's group.
      {u"SELECT id FROM g x WHERE n = (SELECT MAX(n) FROM g y WHERE y.k = x.k)", {"2", "4", "5"}, false, ""},
      {u"SELECT id FROM g WHERE EXISTS (SELECT * FROM e)", {}, false, ""},
      {u"SELECT id FROM g x WHERE EXISTS (SELECT * FROM nk WHERE nk.k = x.k)", {"1", "2", "3", "4"}, false, ""},
      // A decimal value keeps its decimals and the width of its column: a
      // SUM is wider than the column it adds up.
      {u"SELECT (SELECT m FROM dm WHERE n > 0) FROM dm", {"1.25", "1.25"}, false, ""},
      {u"SELECT (SELECT SUM(n) FROM dm) FROM dm", {"0.25", "0.25"}, false, ""},
      {u"SELECT (SELECT SUM(m) FROM dm) FROM dm", {"10.25", "10.25"}, false, ""},
      {u"SELECT (SELECT SUM(m) FROM dm) * 2, -(SELECT MIN(n) FROM dm) FROM dm WHERE n > 0", {"20.5|0.75"}, false,
       ""},
  };
  for (const QueryCase& c : cases) Check(c);
}

}  // namespace

namespace {

// Three-valued answers of IN, NOT IN, = ANY, > ALL and EXISTS over
// sub-queries with and without NULLs and over none: the rows where the
// predicate is true and, through NOT, where it is false; an unknown row is
// in neither (the standard's answers, which SQLite gives for the forms it
// has).
class SubQueryTruthTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"o", {{u"v", nxtInt32}}, {{Variant(1)}, {Variant(2)}, {Variant::null()}});
    MakeTable(u"sa", {{u"x", nxtInt32}}, {{Variant(1)}, {Variant(3)}});
    MakeTable(u"sn", {{u"x", nxtInt32}}, {{Variant(1)}, {Variant::null()}});
    // The NULL row comes before the row that makes "> ALL" false.
    MakeTable(u"sm", {{u"x", nxtInt32}}, {{Variant::null()}, {Variant(5)}});
    MakeTable(u"se", {{u"x", nxtInt32}}, {});
  }
};

TEST_F(SubQueryTruthTest, InAnyAllExists) {
  struct Case {
    const char16_t* predicate;
    std::vector<std::string> whereTrue;
    std::vector<std::string> whereFalse;
  };
  const Case cases[] = {
      {u"v IN (SELECT x FROM sa)", {"1"}, {"2"}},
      {u"v IN (SELECT x FROM sn)", {"1"}, {}},
      {u"v IN (SELECT x FROM se)", {}, {"1", "2", "NULL"}},
      {u"v NOT IN (SELECT x FROM sa)", {"2"}, {"1"}},
      {u"v NOT IN (SELECT x FROM sn)", {}, {"1"}},
      {u"v NOT IN (SELECT x FROM sm)", {}, {}},
      {u"v NOT IN (SELECT x FROM se)", {"1", "2", "NULL"}, {}},
      {u"v = ANY (SELECT x FROM sa)", {"1"}, {"2"}},
      {u"v = ANY (SELECT x FROM sn)", {"1"}, {}},
      {u"v = ANY (SELECT x FROM se)", {}, {"1", "2", "NULL"}},
      {u"v > ALL (SELECT x FROM sa)", {}, {"1", "2"}},
      {u"v > ALL (SELECT x FROM sn)", {}, {"1"}},
      {u"v > ALL (SELECT x FROM sm)", {}, {"1", "2"}},
      {u"v > ALL (SELECT x FROM se)", {"1", "2", "NULL"}, {}},
      {u"EXISTS (SELECT x FROM sa WHERE x = o.v)", {"1"}, {"2", "NULL"}},
      {u"EXISTS (SELECT x FROM se)", {}, {"1", "2", "NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.predicate));
    TSqlOutcome out = Run(nxString(u"SELECT v FROM o WHERE ") + c.predicate);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(c.whereTrue));
    out = Run(nxString(u"SELECT v FROM o WHERE NOT (") + c.predicate + u")");
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(c.whereFalse));
  }
  const TSqlOutcome out = Run(u"SELECT v FROM o WHERE v IN (SELECT x, x FROM sa)");
  EXPECT_NE(out.Message.find("Error in IN clause: Single-column query expected"), std::string::npos) << out.Message;
}

}  // namespace

namespace {

TEST_F(GroupTest, CorrelatedSubQueryIsRebuiltPerRowAndAnUncorrelatedOneOnce) {
  MakeTable(u"one", {{u"z", nxtInt32}}, {{Variant(0)}});
  // RAND in the sub-query's row shows each build: one value for every
  // outer row when built once, a value per outer row when rebuilt.
  struct Case {
    const char16_t* sql;
    std::size_t distinct;
  };
  const Case cases[] = {
      {u"SELECT id, (SELECT rand() FROM one) FROM g", 1},
      {u"SELECT id, (SELECT rand() FROM one WHERE z < g.id) FROM g", 5},
  };
  std::string firstRun;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_EQ(out.Rows.size(), 5u);
    std::set<std::string> values;
    for (const std::string& row : out.Rows) values.insert(row.substr(row.find('|') + 1));
    EXPECT_EQ(values.size(), c.distinct);
    if (c.distinct == 1) firstRun = *values.begin();
  }
  // A new execution builds the uncorrelated sub-query again.
  const TSqlOutcome again = Run(cases[0].sql);
  ASSERT_EQ(again.Rows.size(), 5u);
  EXPECT_NE(again.Rows[0].substr(again.Rows[0].find('|') + 1), firstRun);
}

}  // namespace

namespace {

// Groups over an index on the group fields, with the rows stored out of
// group order: read along the index the groups come as runs and need no
// sort; where the index does not fit (text, descending, a field too few or
// too many, a key range of WHERE) the grouping table is sorted. Either way
// every group is whole.
TEST_F(GroupTest, GroupsAlongAnIndexOfTheSource) {
  MakeTable(u"mix", {{u"a", nxtInt32}, {u"b", nxtInt32}, {u"s", nxtNullString, 4}, {u"n", nxtInt32}},
            {{Variant(2), Variant(1), Variant(nxString(u"x")), Variant(1)},
             {Variant(1), Variant(2), Variant(nxString(u"X")), Variant(2)},
             {Variant::null(), Variant(1), Variant(nxString(u"x")), Variant(4)},
             {Variant(2), Variant(2), Variant(nxString(u"X")), Variant(8)},
             {Variant(1), Variant(2), Variant(nxString(u"x")), Variant(16)},
             {Variant::null(), Variant(1), Variant(nxString(u"X")), Variant(32)},
             {Variant(3), Variant(1), Variant(nxString(u"x")), Variant(64)}},
            {{u"ByA", {0}, idAll}, {u"ByBA", {1, 0}, idAll}, {u"ByS", {2}, idAll}});
  const QueryCase cases[] = {
      {u"SELECT a, COUNT(*), SUM(n) FROM mix GROUP BY a", {"NULL|2|36", "1|2|18", "2|2|9", "3|1|64"}, true, ""},
      {u"SELECT a, b, SUM(n) FROM mix GROUP BY a, b",
       {"NULL|1|36", "1|2|18", "2|1|1", "2|2|8", "3|1|64"}, false, ""},
      {u"SELECT b, SUM(n) FROM mix GROUP BY b", {"1|101", "2|26"}, false, ""},
      {u"SELECT s, SUM(n) FROM mix GROUP BY s", {"X|42", "x|85"}, false, ""},
      {u"SELECT a, SUM(n) FROM mix WHERE a >= 1 GROUP BY a", {"1|18", "2|9", "3|64"}, false, ""},
      {u"SELECT a, SUM(n) FROM mix WHERE n > 1 GROUP BY a", {"NULL|36", "1|18", "2|8", "3|64"}, false, ""},
  };
  for (const QueryCase& c : cases) Check(c);
}

// A lone MIN or MAX of an indexed field reads along the index up to the
// first value that is not NULL; without a fitting index, or with more to
// compute, every row is read.
TEST_F(GroupTest, MinAndMaxAlongAnIndex) {
  MakeTable(u"mm", {{u"a", nxtInt32}, {u"d", nxtInt32}, {u"s", nxtNullString, 4}},
            {{Variant(5), Variant(5), Variant(nxString(u"b"))},
             {Variant::null(), Variant::null(), Variant(nxString(u"a"))},
             {Variant(-3), Variant(-3), Variant::null()},
             {Variant(9), Variant(9), Variant(nxString(u"c"))},
             {Variant::null(), Variant::null(), Variant(nxString(u"d"))}},
            {{u"ByA", {0}, idAll}, {u"ByS", {2}, idAll}});
  struct Case {
    const char16_t* sql;
    std::string row;
    std::int32_t recordsRead;  // -1: every record
  };
  const Case cases[] = {
      {u"SELECT MAX(a) FROM mm", "9", 1},
      {u"SELECT MIN(a) FROM mm", "-3", 3},  // the two NULLs come first along the index
      {u"SELECT -MIN(a) AS m FROM mm", "3", 3},
      {u"SELECT MAX(d) FROM mm", "9", -1},  // no index on d
      {u"SELECT MAX(s) FROM mm", "d", -1},  // text orders under its locale: every row
      {u"SELECT MAX(a), COUNT(*) FROM mm", "9|5", -1},
      {u"SELECT MAX(a) FROM mm WHERE d < 9", "5", -1},
      {u"SELECT MIN(a) FROM mm WHERE d IS NULL", "NULL", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, std::vector<std::string>{c.row});
    if (c.recordsRead >= 0)
      EXPECT_EQ(out.RecordsRead, c.recordsRead);
    else
      EXPECT_GE(out.RecordsRead, 5);
  }
}

// Every TnxSqlSELECT of a statement's tree.
std::vector<TnxSqlSELECT*> selectsOf(TnxSqlNode* aRoot) {
  std::vector<TnxSqlSELECT*> found;
  aRoot->Traverse(
      [&found](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* s = platform::objectAs<TnxSqlSELECT>(aNode)) found.push_back(s);
      },
      nullptr, true);
  return found;
}

// A correlated sub-query rebuilt per outer row keeps its result table: the
// table is emptied and filled again, also in the next execution of the same
// prepared statement.
TEST_F(GroupTest, RebuiltSubQueryKeepsItsResultTable) {
  MakeTable(u"one", {{u"z", nxtInt32}}, {{Variant(0)}});
  // The database's routine dictionary is made before: its tables, made by a
  // first run, would be a schema change that binds the statement again.
  ASSERT_EQ(Run(u"SELECT z FROM one").Code, 0);
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  auto* statement = platform::objectAs<TnxSqlStatement>(s);
  ASSERT_NE(statement, nullptr);
  ASSERT_EQ(statement->ssPrepare(stQuery, u"SELECT id, (SELECT z + g.id FROM one WHERE z < g.id) FROM g", nullptr), 0);
  TnxSqlSELECT* inner = nullptr;
  for (TnxSqlSELECT* select : selectsOf(statement->RootNode()))
    if (select->Parent() && select->Parent()->className() != "TnxSqlNonJoinTablePrimary") inner = select;
  ASSERT_NE(inner, nullptr);
  std::int64_t builds = 0;
  for (std::int64_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(statement->ssExec(cursor, omReadOnly, nullptr), 0);
    ASSERT_NE(cursor, nullptr);
    std::vector<std::string> rows;
    auto* proxyDb = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    {
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly, false));
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next())
        rows.push_back(sqlharness::valueText(t->FieldNC(0)->GetValue()) + "|" +
                       sqlharness::valueText(t->FieldNC(1)->GetValue()));
    }
    nxReleaseDatabaseProxy(proxyDb);
    EXPECT_EQ(sorted(rows), (std::vector<std::string>{"1|1", "2|2", "3|3", "4|4", "5|5"}));
    // Once per outer row at least (the column's type may ask once more).
    EXPECT_GE(inner->BuildCount() - builds, 5);
    builds = inner->BuildCount();
    ASSERT_NE(inner->ResultTable(), nullptr);
    // A mark on the table object: a new table would not carry it.
    if (run == 1) inner->ResultTable()->SetAlias(u"first build");
    EXPECT_EQ(inner->ResultTable()->Alias(), u"first build");
  }
}

// A sub-query inside a loop answers anew in every round: the loop changes
// the table it reads.
TEST_F(GroupTest, SubQueryInALoopIsRebuiltEveryRound) {
  MakeTable(u"w", {{u"v", nxtInt32}}, {});
  MakeTable(u"one", {{u"z", nxtInt32}}, {{Variant(0)}});
  const TSqlOutcome out =
      Run(u"DECLARE n INTEGER DEFAULT 0; DECLARE s INTEGER DEFAULT 0;"
          u"WHILE n < 3 DO INSERT INTO w VALUES (1); SET s = s + (SELECT SUM(v) FROM w); SET n = n + 1; END WHILE;"
          u"SELECT s FROM one");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"6"}));
}

}  // namespace

namespace {

// A derived table rebuilt per outer row (it reads a correlated one) keeps
// its result table: the query over it planned its rows and bound its fields
// on that table. Grouped and aggregate-only builds make their rows anew, and
// a derived table over an outer join binds again on each build.
TEST_F(GroupTest, RebuiltDerivedTableStaysTheTableItsReaderBoundTo) {
  const QueryCase cases[] = {
      {u"SELECT o.id, (SELECT MAX(d.c) FROM (SELECT e.c FROM (SELECT g2.k AS c FROM g g2 WHERE g2.id < o.id) AS e "
       u"GROUP BY e.c) AS d) FROM g o",
       {"1|NULL", "2|1", "3|1", "4|2", "5|2"}, false, ""},
      {u"SELECT o.id, (SELECT d.c FROM (SELECT SUM(e.c) AS c FROM (SELECT g2.k AS c FROM g g2 WHERE g2.id < o.id) "
       u"AS e) AS d) FROM g o",
       {"1|NULL", "2|1", "3|2", "4|4", "5|6"}, false, ""},
      {u"SELECT o.id, (SELECT COUNT(*) FROM (SELECT e.c FROM (SELECT g2.k AS c FROM g g2 WHERE g2.id < o.id) AS e "
       u"GROUP BY e.c) AS d) FROM g o",
       {"1|0", "2|1", "3|1", "4|2", "5|2"}, false, ""},
      {u"SELECT o.id FROM g o WHERE o.k IN (SELECT d.c FROM (SELECT e.c FROM (SELECT g2.k AS c FROM g g2 "
       u"WHERE g2.id > o.id) AS e GROUP BY e.c) AS d)",
       {"1", "3"}, false, ""},
      {u"SELECT o.id, (SELECT MAX(d.c) FROM (SELECT a.id AS c FROM g a LEFT JOIN e ON a.id = e.id "
       u"WHERE a.id < o.id) AS d) FROM g o",
       {"1|NULL", "2|1", "3|2", "4|3", "5|4"}, false, ""},
      {u"SELECT o.id, (SELECT d.c FROM (SELECT a.id AS c FROM g a LEFT JOIN e ON a.id = e.id "
       u"WHERE a.id = o.id - 1) AS d) FROM g o",
       {"1|NULL", "2|1", "3|2", "4|3", "5|4"}, false, ""},
  };
  for (const QueryCase& c : cases) Check(c);
}

}  // namespace

namespace {

// A sub-query in the select list or HAVING of a grouped query reads the
// group's value of a group column, never the last row the grouping read;
// one that is grouped by an index, by a hash and two levels deep.
TEST_F(GroupTest, SubQueryOfAGroupedQueryReadsTheGroupsValue) {
  const QueryCase cases[] = {
      {u"SELECT o.k, (SELECT COUNT(*) FROM g g2 WHERE g2.k < o.k) FROM g o GROUP BY o.k", {"1|0", "2|2", "3|4"}, false,
       ""},
      {u"SELECT o.n, (SELECT COUNT(*) FROM g g2 WHERE g2.n < o.n) FROM g o GROUP BY o.n",
       {"NULL|0", "5|0", "7|1", "10|2", "20|3"}, false, ""},
      {u"SELECT o.k, COUNT(*) FROM g o GROUP BY o.k HAVING COUNT(*) > (SELECT COUNT(DISTINCT g2.k) FROM g g2 "
       u"WHERE g2.k < o.k)",
       {"1|2", "2|2"}, false, ""},
      {u"SELECT o.k, (SELECT MAX(g2.n) FROM g g2 WHERE g2.k = o.k AND EXISTS (SELECT 1 FROM g g3 "
       u"WHERE g3.k = o.k AND g3.id <> g2.id)) FROM g o GROUP BY o.k",
       {"1|20", "2|5", "3|NULL"}, false, ""},
  };
  for (const QueryCase& c : cases) Check(c);
}

}  // namespace

namespace {

// Aggregates of BIGINTs that a double cannot hold keep their units on every
// road: grouped (by hash, accumulating or not, or sorted) and not, with a
// WHERE that computes with decimals, DISTINCT and not. AVG of integers is
// the exact mean truncated; MIN and MAX are the values themselves; SUM is
// the double nearest the exact sum (adding doubles row by row would answer
// 2^54 for 2^53 + 1, 2^53 + 1 and 1).
TEST_F(GroupTest, BigIntAggregatesKeepTheirUnitsOnEveryRoad) {
  ASSERT_EQ(Run(u"CREATE TABLE bi (k INTEGER, v BIGINT, n NUMERIC(10,2))").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO bi VALUES (1, 9223372036854775807, 1), (1, 9223372036854775806, 2), "
                u"(2, -9223372036854775807, 3), (2, -9223372036854775806, 4), (3, 9007199254740993, 5), "
                u"(3, 9007199254740993, 6), (3, 1, 7)")
                .Code,
            0);
  const std::vector<std::string> avg{"1|9223372036854775806", "2|-9223372036854775806", "3|6004799503160662"};
  const std::vector<std::string> extremes{"1|9223372036854775806|9223372036854775807",
                                          "2|-9223372036854775807|-9223372036854775806",
                                          "3|1|9007199254740993"};
  const QueryCase cases[] = {
      {u"SELECT k, AVG(v) FROM bi GROUP BY k", avg, false, ""},
      {u"SELECT k, AVG(v) FROM bi WHERE NOT ((n / 1.5) BETWEEN k AND k) GROUP BY k", avg, false, ""},
      {u"SELECT k, AVG(v + 0) FROM bi GROUP BY k", avg, false, ""},
      {u"SELECT k, AVG(DISTINCT v) FROM bi GROUP BY k",
       {"1|9223372036854775806", "2|-9223372036854775806", "3|4503599627370497"}, false, ""},
      {u"SELECT AVG(v) FROM bi WHERE k = 3", {"6004799503160662"}, false, ""},
      {u"SELECT AVG(v) FROM bi WHERE k = 2 AND n / 1.5 > 0", {"-9223372036854775806"}, false, ""},
      {u"SELECT k, MIN(v), MAX(v) FROM bi GROUP BY k", extremes, false, ""},
      {u"SELECT k, MIN(v), MAX(v) FROM bi WHERE n / 1.5 > 0 GROUP BY k", extremes, false, ""},
      {u"SELECT MAX(v) - 9223372036854775806, MIN(v) + 9223372036854775806 FROM bi WHERE n / 1.5 > 0", {"1|-1"},
       false, ""},
      {u"SELECT k, SUM(v) - 18014398509481988.0 FROM bi WHERE k = 3 GROUP BY k", {"3|0"}, false, ""},
      {u"SELECT SUM(v) - 18014398509481988.0 FROM bi WHERE k = 3 AND n / 1.5 > 0", {"0"}, false, ""},
      {u"SELECT SUM(DISTINCT v) - 9007199254740994.0 FROM bi WHERE k = 3", {"0"}, false, ""},
  };
  for (const char16_t* road : {u"", u"SET $SQL$NO_HASH_GROUP_BY = 1; ", u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; "}) {
    SCOPED_TRACE(platform::toUtf8(road));
    for (const QueryCase& c : cases) {
      const nxString sql = nxString(road) + c.sql;
      Check({sql.c_str(), c.rows, c.ordered, c.failure});
    }
  }
}

// A result beyond the range of its type reaches the caller as an engine error
// with its own text, on every road: grouped (by hash, accumulating or not, or
// sorted) and not, and read through a live cursor, whose rows are calculated
// as they are read. An integer names the expression; NUMERIC(10,2) is held
// as currency: a sum past its range is computed as a 20-digit decimal, a
// product overflows with the decimal's text, its place and the expression.
TEST_F(GroupTest, OverflowReachesTheCallerAsAnEngineError) {
  ASSERT_EQ(Run(u"CREATE TABLE ov (k INTEGER, b BIGINT, n NUMERIC(10,2))").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO ov VALUES (1, 9007199254740993, 1.25), (1, 5, 2.5)").Code, 0);
  const std::string integer = "Integer overflow [ MIN( ALL b) +  9223372036854775806]";
  const struct {
    const char16_t* sql;
    std::string message;
  } cases[] = {
      {u"SELECT k, SUM(n * b) FROM ov WHERE b > 0 GROUP BY k", "BCD overflow at line 1, pos "},
      {u"SELECT MIN(b) + 9223372036854775806 FROM ov", integer},
      {u"SELECT k, MIN(b) + 9223372036854775806 FROM ov GROUP BY k", integer},
      {u"SELECT k FROM ov GROUP BY k HAVING MIN(b) + 9223372036854775806 > 0", integer},
      {u"SELECT b * b FROM ov", "Integer overflow [ b *  b]"},
      {u"SELECT -b - 9223372036854775807 FROM ov", "Integer overflow [ -  b -  9223372036854775807]"},
      {u"SELECT ABS(b - 9223372036854775807 - 6) FROM ov WHERE b = 5", "Integer overflow [ABS]"},
      {u"SELECT CAST(b AS NUMERIC(10,2)) FROM ov", "BCD overflow"},
  };
  for (const char16_t* road : {u"", u"SET $SQL$NO_HASH_GROUP_BY = 1; ", u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; "}) {
    for (const auto& c : cases) {
      const nxString sql = nxString(road) + c.sql;
      SCOPED_TRACE(platform::toUtf8(sql));
      const TSqlOutcome out = Run(sql);
      EXPECT_EQ(out.Code, nxErrOutOfRange);
      // A decimal's overflow adds the operator's place and the expression.
      if (c.message.ends_with("pos "))
        EXPECT_TRUE(out.Message.starts_with(c.message) && out.Message.ends_with(" [ n *  b]")) << out.Message;
      else
        EXPECT_EQ(out.Message, c.message);
    }
    // A sum with a BIGINT past the currency's range is computed.
    for (const char16_t* sum : {u"SELECT SUM(n + b) FROM ov", u"SELECT k, SUM(n + b) FROM ov GROUP BY k"}) {
      const nxString sql = nxString(road) + sum;
      SCOPED_TRACE(platform::toUtf8(sql));
      const TSqlOutcome out = Run(sql);
      ASSERT_EQ(out.Code, 0) << out.Message;
      ASSERT_EQ(out.Rows.size(), 1u);
      EXPECT_TRUE(out.Rows[0].ends_with("9007199254741001.75")) << out.Rows[0];
    }
  }
  for (const auto& [sql, message] : {std::pair{u"SELECT b + 9223372036854775806 AS c, k FROM ov",
                                                std::string("Integer overflow [ b +  9223372036854775806]")},
                                      std::pair{u"SELECT n * b * b AS c, k FROM ov", std::string("BCD overflow")}}) {
    SCOPED_TRACE(platform::toUtf8(sql));
    std::string failure;
    try {
      const TSqlOutcome out = Run(sql, omReadWrite);
      EXPECT_TRUE(out.Live);
      failure = out.Message;
    } catch (const EnxBaseException& e) {
      failure = platform::toUtf8(nxUnescapeMarkers(e.ErrorString()));
    }
    EXPECT_NE(failure.find(message), std::string::npos) << failure;
    EXPECT_EQ(failure.find("Unexpected exception"), std::string::npos) << failure;
  }
  // The sum with a BIGINT is computed through a live cursor as when copied.
  const TSqlOutcome live = Run(u"SELECT n + b AS c, k FROM ov", omReadWrite);
  ASSERT_EQ(live.Code, 0) << live.Message;
  EXPECT_TRUE(live.Live);
  EXPECT_EQ(sorted(live.Rows), (std::vector<std::string>{"7.5|1", "9007199254740994.25|1"}));
}

}  // namespace

// Groups are written into the result in a transaction of its own: a failure
// at a later group, after others were written, reaches the caller, and the
// next statements, in a transaction of the caller's too, answer whole.
TEST_F(GroupTest, AFailureAtALaterGroupLeavesTheNextStatementsWhole) {
  ASSERT_EQ(Run(u"CREATE TABLE hv (k INTEGER, n INTEGER)").Code, 0);
  ASSERT_EQ(Run(u"INSERT INTO hv VALUES (1, 1), (2, 2), (3, 3), (2, 4)").Code, 0);
  for (const char16_t* road : {u"", u"SET $SQL$NO_HASH_GROUP_BY = 1; ", u"SET $SQL$NO_GROUP_BY_ACCUMULATORS = 1; "}) {
    SCOPED_TRACE(platform::toUtf8(road));
    for (const char16_t* failing : {u"SELECT k, SUM(n) FROM hv GROUP BY k HAVING 10 / (k - 3) > -100",
                                    u"SELECT k, 10 / (SUM(n) - 3) FROM hv GROUP BY k"}) {
      const TSqlOutcome out = Run(nxString(road) + failing);
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find("Division by 0"), std::string::npos) << out.Message;
    }
    const TSqlOutcome whole = Run(nxString(road) + u"SELECT k, SUM(n) FROM hv GROUP BY k HAVING 10 / (k - 4) < 0");
    ASSERT_EQ(whole.Code, 0) << whole.Message;
    EXPECT_EQ(sorted(whole.Rows), (std::vector<std::string>{"1|1", "2|6", "3|3"}));
    const TSqlOutcome inTransaction =
        Run(nxString(road) + u"START TRANSACTION; INSERT INTO hv VALUES (4, 8); "
                             u"SELECT k, SUM(n) FROM hv GROUP BY k HAVING 10 / (k - 9) < 0; ROLLBACK");
    ASSERT_EQ(inTransaction.Code, 0) << inTransaction.Message;
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM hv").Rows, (std::vector<std::string>{"4"}));
  }
}
