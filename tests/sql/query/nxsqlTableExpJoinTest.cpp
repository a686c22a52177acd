// Joined tables and derived tables from SQL text: the result columns of ON,
// USING and NATURAL joins with their names, the rows of every join kind
// over small tables with NULLs and duplicates, the refusals and ambiguity
// messages, and the rewrites of a query block before it binds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExp.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class JoinTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // a: id 1, 2, 2 (duplicate), NULL; x and name.
    MakeTable(u"a", {{u"id", nxtInt32}, {u"x", nxtInt32}, {u"name", nxtNullString, 10}},
              {{Variant(1), Variant(10), Variant(nxString(u"one"))},
               {Variant(2), Variant(20), Variant(nxString(u"two"))},
               {Variant(2), Variant(21), Variant(nxString(u"two"))},
               {Variant::null(), Variant(40), Variant(nxString(u"none"))}});
    // b: id 2, 3, NULL; x and name (name "two" matches a's rows 2 and 3).
    MakeTable(u"b", {{u"id", nxtInt32}, {u"x", nxtInt32}, {u"name", nxtNullString, 10}},
              {{Variant(2), Variant(200), Variant(nxString(u"two"))},
               {Variant(3), Variant(300), Variant(nxString(u"three"))},
               {Variant::null(), Variant(400), Variant::null()}});
    // c: two columns, none in common with a.
    MakeTable(u"c", {{u"k", nxtInt32}, {u"w", nxtInt32}}, {{Variant(7), Variant(1)}, {Variant(8), Variant(2)}});
  }

  void ExpectRows(std::u16string_view aText, const std::vector<std::string>& aRows) {
    const TSqlOutcome out = Run(aText);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
    EXPECT_EQ(sorted(out.Rows), sorted(aRows)) << platform::toUtf8(nxString(aText));
  }
  void ExpectFailure(std::u16string_view aText, const std::string& aPart) {
    const TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0) << platform::toUtf8(nxString(aText));
    EXPECT_NE(out.Message.find(aPart), std::string::npos) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
};

TEST_F(JoinTest, JoinKindsGiveTheirRows) {
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const std::vector<Case> cases = {
      {u"SELECT a.x, b.x FROM a INNER JOIN b ON a.id = b.id", {"20|200", "21|200"}},
      {u"SELECT a.x, b.x FROM a LEFT JOIN b ON a.id = b.id", {"10|NULL", "20|200", "21|200", "40|NULL"}},
      {u"SELECT a.x, b.x FROM a RIGHT JOIN b ON a.id = b.id", {"20|200", "21|200", "NULL|300", "NULL|400"}},
      {u"SELECT a.x, b.x FROM a FULL JOIN b ON a.id = b.id",
       {"10|NULL", "20|200", "21|200", "40|NULL", "NULL|300", "NULL|400"}},
      {u"SELECT a.x, c.k FROM a CROSS JOIN c",
       {"10|7", "10|8", "20|7", "20|8", "21|7", "21|8", "40|7", "40|8"}},
      // An ON with an OR stays a join of its own.
      {u"SELECT a.x, b.x FROM a JOIN b ON a.id = b.id OR a.x = 10",
       {"10|200", "10|300", "10|400", "20|200", "21|200"}},
      // The anti-join: WHERE on the null-supplying side.
      {u"SELECT a.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.x IS NULL", {"10", "40"}},
      // WHERE on the preserved side keeps the unmatched rows.
      {u"SELECT a.x, b.x FROM a LEFT JOIN b ON a.id = b.id WHERE a.x < 21", {"10|NULL", "20|200"}},
      // A condition on the nullable side in ON keeps every left row.
      {u"SELECT a.x, b.x FROM a LEFT JOIN b ON a.id = b.id AND b.x > 250", {"10|NULL", "20|NULL", "21|NULL", "40|NULL"}},
      {u"SELECT * FROM a JOIN b USING (id)", {"2|20|two|200|two", "2|21|two|200|two"}},
      {u"SELECT id, a.x, b.x FROM a LEFT JOIN b USING (id)",
       {"1|10|NULL", "2|20|200", "2|21|200", "NULL|40|NULL"}},
      {u"SELECT id FROM a RIGHT JOIN b USING (id)", {"2", "2", "3", "NULL"}},
      {u"SELECT id FROM a FULL JOIN b USING (id)", {"1", "2", "2", "NULL", "3", "NULL"}},
      // a and b share id, x and name: no row agrees on all three.
      {u"SELECT * FROM a NATURAL JOIN b", {}},
      {u"SELECT id, x, name FROM a NATURAL RIGHT JOIN b", {"2|200|two", "3|300|three", "NULL|400|NULL"}},
      // NATURAL joins on id and name.
      {u"SELECT * FROM a NATURAL JOIN (SELECT id, name, x AS bx FROM b) bb", {"2|two|20|200", "2|two|21|200"}},
      // The merged column shows the left value on unmatched left rows.
      {u"SELECT id, name FROM a NATURAL LEFT JOIN (SELECT id, name, x AS bx FROM b) bb",
       {"1|one", "2|two", "2|two", "NULL|none"}},
      {u"SELECT id, name FROM a NATURAL RIGHT JOIN (SELECT id, name, x AS bx FROM b) bb",
       {"2|two", "2|two", "3|three", "NULL|NULL"}},
      {u"SELECT id, name, x, bx FROM a NATURAL FULL JOIN (SELECT id, name, x AS bx FROM b) bb",
       {"1|one|10|NULL", "2|two|20|200", "2|two|21|200", "NULL|none|40|NULL", "3|three|NULL|300",
        "NULL|NULL|NULL|400"}},
      // Without common columns a NATURAL join is the cross product.
      {u"SELECT a.x, c.k FROM a NATURAL JOIN c",
       {"10|7", "10|8", "20|7", "20|8", "21|7", "21|8", "40|7", "40|8"}},
      // A chain: (a JOIN b) JOIN c.
      {u"SELECT a.x, b.x, c.k FROM a JOIN b ON a.id = b.id LEFT JOIN c ON c.k = b.id + 5",
       {"20|200|7", "21|200|7"}},
      // Derived tables.
      {u"SELECT d.id FROM (SELECT id FROM a WHERE x > 15) AS d", {"2", "2", "NULL"}},
      {u"SELECT d.i, b.x FROM (SELECT id AS i FROM a) d JOIN b ON d.i = b.id", {"2|200", "2|200"}},
      {u"SELECT d.x FROM (SELECT a.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.id IS NULL) d", {"10", "40"}},
  };
  for (const Case& c : cases) ExpectRows(c.Text, c.Rows);
}

TEST_F(JoinTest, AThirdClashGetsANumber) {
  // e has a column that is already named like b's qualified id.
  MakeTable(u"e", {{u"id", nxtInt32}, {u"b.id", nxtInt32}}, {{Variant(2), Variant(5)}});
  const TSqlOutcome out = Run(u"SELECT j.* FROM (e LEFT JOIN b ON e.id = b.id) AS j");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Columns, (std::vector<std::string>{"id", "b.id", "b.id_2", "x", "name"}));
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"2|5|2|200|two"}));
}

TEST_F(JoinTest, ResultColumnsAndTheirNames) {
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Columns;
  };
  const std::vector<Case> cases = {
      // merged columns first in a's order, then a's others, then b's others
      {u"SELECT * FROM a NATURAL JOIN b", {"id", "x", "name"}},
      {u"SELECT * FROM a NATURAL JOIN (SELECT id, name, x AS bx FROM b) bb", {"id", "name", "x", "bx"}},
      {u"SELECT * FROM a JOIN b USING (id)", {"id", "x", "name", "x_2", "name_2"}},
      {u"SELECT * FROM (SELECT * FROM a JOIN b USING (id)) d", {"id", "x", "name", "x_2", "name_2"}},
      // The join's own columns: b's clashing names qualified by its table.
      {u"SELECT j.* FROM (a LEFT JOIN b ON a.id = b.id) AS j", {"id", "x", "name", "b.id", "b.x", "b.name"}},
      {u"SELECT b.* FROM a LEFT JOIN b ON a.id = b.id", {"id", "x", "name"}},
      // A qualified star of a USING join leaves the merged column to the unqualified star.
      {u"SELECT b.* FROM a JOIN b USING (id)", {"x", "name"}},
  };
  for (const Case& c : cases) {
    const TSqlOutcome out = Run(c.Text);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(nxString(c.Text)) << ": " << out.Message;
    EXPECT_EQ(out.Columns, c.Columns) << platform::toUtf8(nxString(c.Text));
  }
}

TEST_F(JoinTest, RefusalsName) {
  struct Case {
    std::u16string_view Text;
    std::string Part;
  };
  const std::vector<Case> cases = {
      {u"SELECT * FROM a NATURAL JOIN b ON a.id = b.id", "ON clause on natural joins not allowed"},
      {u"SELECT * FROM a NATURAL JOIN b USING (id)", "USING clause on natural joins not allowed"},
      {u"SELECT * FROM a JOIN c USING (id)", "id"},
      {u"SELECT a.id FROM a JOIN b USING (id)",
       "Qualified selection reference of field used in using clause is not allowed (a.id)!"},
      {u"SELECT COUNT(*) FROM a JOIN b USING (id) GROUP BY b.id",
       "Qualified grouping reference of field used in using clause is not allowed (b.id)!"},
      {u"SELECT id FROM a LEFT JOIN b ON a.id = b.id", "Ambiguous column reference in selection list: Field \"id\""},
      {u"SELECT a.x FROM a LEFT JOIN b ON x = 1", "Ambiguous column reference: Field \"x\" - member of (a() / b())"},
      {u"SELECT a.id FROM a LEFT JOIN b ON a.id = b.id WHERE x = 10", "Ambiguous column reference:\"x\""},
      {u"SELECT * FROM a LEFT JOIN b ON a.id + b.id", "An ON condition of a JOIN must be an expression of Boolean type"},
      {u"SELECT * FROM (a JOIN b ON a.id = b.id) LEFT JOIN (a JOIN c ON a.id = c.k) ON 1 = 1",
       "Ambiguous table reference:"},
      // a.id is a merged column of the NATURAL join, no longer a's own
      {u"SELECT a.x FROM a NATURAL LEFT JOIN b WHERE a.id = 1", "Unable to resolve the identifier \"a\".\"id\""},
  };
  for (const Case& c : cases) ExpectFailure(c.Text, c.Part);
  // A sub-query's own USING column is no qualified reference of the outer
  // join's operand, which the item names otherwise.
  ExpectRows(u"SELECT (SELECT COUNT(*) FROM a a1 JOIN b b1 USING (id) WHERE a.x = 20) FROM a JOIN b USING (id)",
             {"2", "0"});
  ExpectRows(u"SELECT CASE WHEN a.x IN (SELECT a1.x FROM a a1 JOIN b b1 USING (id)) THEN a.x END FROM a JOIN b USING (id)",
             {"20", "21"});
}

// A merged USING column keeps the left side's size and refuses a wider
// right value; wherever that join stands inside a sub-query, the statement
// fails with the refusal's own code and text, as the join alone does.
TEST_F(JoinTest, ARefusalInsideASubQueryKeepsItsText) {
  for (const char16_t* sql : {u"CREATE TABLE w0 (i INTEGER, s VARCHAR(10))", u"CREATE TABLE w1 (s VARCHAR(40), k INTEGER)",
                              u"INSERT INTO w0 VALUES (1, 'a')", u"INSERT INTO w1 VALUES ('a much longer text', 8)"})
    ASSERT_EQ(Run(sql, omReadWrite).Code, 0) << platform::toUtf8(sql);
  const TSqlOutcome alone = Run(u"SELECT k FROM w0 RIGHT JOIN w1 USING (s)");
  ASSERT_NE(alone.Code, 0);
  EXPECT_NE(alone.Message.find("Source string data is too wide (18) for the target field (10) [Field: s]"),
            std::string::npos)
      << alone.Message;
  const char16_t* const texts[] = {
      u"SELECT 1 FROM w0 WHERE 8 IN (SELECT k FROM w0 RIGHT JOIN w1 USING (s))",
      u"SELECT 1 FROM w0 WHERE EXISTS (SELECT k FROM w0 RIGHT JOIN w1 USING (s))",
      u"SELECT 1 FROM w0 WHERE NOT EXISTS (SELECT k FROM w0 RIGHT JOIN w1 USING (s))",
      u"SELECT 1 FROM w0 WHERE 8 = ANY (SELECT k FROM w0 RIGHT JOIN w1 USING (s))",
      u"SELECT 1 FROM w0 WHERE 8 = (SELECT k FROM w0 RIGHT JOIN w1 USING (s))",
      u"SELECT (SELECT k FROM w0 RIGHT JOIN w1 USING (s)) FROM w0",
      u"SELECT x.i FROM w0 x WHERE 8 IN (SELECT k FROM w0 RIGHT JOIN w1 USING (s) WHERE k > x.i)",
      u"SELECT 1 FROM w0 WHERE 8 IN (SELECT i FROM w0 WHERE EXISTS (SELECT k FROM w0 RIGHT JOIN w1 USING (s)))",
      u"SELECT COUNT(*) FROM w0 GROUP BY i HAVING 8 IN (SELECT k FROM w0 RIGHT JOIN w1 USING (s))",
      u"SELECT * FROM (SELECT k FROM w0 RIGHT JOIN w1 USING (s)) d",
      // A scalar sub-query whose WHERE reads the join through a derived
      // table: the refusal is met first while the reference's type is
      // sought, inside the outer query's own transaction level.
      u"SELECT (SELECT 1 FROM w0 WHERE 8 IN (SELECT d.k FROM (SELECT k FROM w0 RIGHT JOIN w1 USING (s)) d)) FROM w0",
      u"SELECT (SELECT SUM(y.i) FROM w0 y WHERE x.i IN (SELECT d.k FROM (SELECT k FROM w0 RIGHT JOIN w1 USING (s)) d)) "
      u"FROM w0 x",
      u"SELECT (SELECT 1 FROM w0 WHERE EXISTS (SELECT d.k FROM (SELECT k FROM w0 RIGHT JOIN w1 USING (s)) d)) FROM w0",
      // ... met again by a second reference after the first dropped it
      u"SELECT (SELECT 1 FROM w0 WHERE 8 IN (SELECT d.k FROM (SELECT k, 1 AS c FROM w0 RIGHT JOIN w1 USING (s)) d, "
      u"w0 e WHERE e.i = d.c)) FROM w0",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::toUtf8(text));
    const TSqlOutcome out = Run(text);
    EXPECT_EQ(out.Code, alone.Code);
    EXPECT_EQ(out.Message, alone.Message);
  }
  const TSqlOutcome update = Run(u"UPDATE w0 SET i = 2 WHERE 8 IN (SELECT k FROM w0 RIGHT JOIN w1 USING (s))", omReadWrite);
  EXPECT_EQ(update.Code, alone.Code);
  EXPECT_EQ(update.Message, alone.Message);
  // The refusal left nothing behind: the next statement runs.
  ExpectRows(u"SELECT i FROM w0", {"1"});
}

// The rewrites before binding, as the verbose log shows each new form.
TEST_F(JoinTest, RewritesShowInTheLog) {
  struct Case {
    std::u16string_view Text;
    std::string Shown;  // a line the log holds; empty: none of Absent
    std::string Absent;
    std::vector<std::string> Rows;
  };
  const std::vector<Case> cases = {
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.id IN (SELECT b.id FROM b)",
       "New form:SELECT x.x FROM a AS x, (SELECT DISTINCT id FROM b) AS flattened_in_table_1 WHERE "
       "flattened_in_table_1.id = x.id;",
       "", {"20", "21"}},
      // the correlated sub-query reads b through a derived table first; the
      // IN then has no single table left to join
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.id IN (SELECT b.id FROM b WHERE b.id = x.id)",
       "New form:SELECT x.x FROM a AS x WHERE x.id IN (SELECT b.id FROM (SELECT * FROM b AS b) AS b WHERE b.id = x.id);",
       "flattened_in_table_", {"20", "21"}},
      // the IN tests b.x, not the correlated b.id: left alone
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.x IN (SELECT b.x FROM b WHERE b.id = x.id)", "", "flattened_in_table_",
       {}},
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.id NOT IN (SELECT b.id FROM b WHERE b.id IS NOT NULL)", "",
       "flattened_in_table_", {"10"}},
      {u"#L+ #V+ SELECT x FROM a x WHERE x.id IN (SELECT b.id FROM b)", "", "flattened_in_table_", {"20", "21"}},
      {u"#L+ #V+ SELECT a.x FROM a WHERE a.id IN (SELECT b.id FROM b)", "", "flattened_in_table_", {"20", "21"}},
      // the sub-query selects the outer row's column: no column of b to join
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.id IN (SELECT x.id FROM b)", "", "flattened_in_table_",
       {"10", "20", "21"}},
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.id IN (SELECT x.id FROM b y)", "", "flattened_in_table_",
       {"10", "20", "21"}},
      {u"#L+ #V+ SELECT x.x FROM a x WHERE x.id IN (SELECT y.id FROM b y)",
       "New form:SELECT x.x FROM a AS x, (SELECT DISTINCT id FROM b) AS flattened_in_table_1 WHERE "
       "flattened_in_table_1.id = x.id;",
       "", {"20", "21"}},
      // WHERE rejects the NULL rows of b: the outer join becomes an inner
      // one, then two FROM items
      {u"#L+ #V+ SELECT a.x, b.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.x > 150",
       "New form:SELECT a.x,  b.x FROM (  a INNER JOIN b ON a.id = b.id) WHERE b.x > 150;", "", {"20|200", "21|200"}},
      {u"#L+ #V+ SELECT a.x, b.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.x > 150 OR a.x = 10",
       "Executing SELECT a.x,  b.x FROM (  a LEFT OUTER JOIN b ON a.id = b.id) WHERE b.x > 150 OR  a.x = 10;", "",
       {"10|NULL", "20|200", "21|200"}},
      // a correlated single-table sub-query reads through a derived table
      {u"#L+ #V+ SELECT a.id, (SELECT MAX(b.x) FROM b WHERE b.id = a.id) FROM a",
       "FROM (SELECT * FROM b AS b) AS b WHERE b.id = a.id", "", {"1|NULL", "2|200", "2|200", "NULL|NULL"}},
      {u"#L+ #V+ SELECT a.id FROM a WHERE EXISTS (SELECT b.x FROM b WHERE b.id = a.id)", "", "(SELECT * FROM b",
       {"2", "2"}},
  };
  for (const Case& c : cases) {
    const TSqlOutcome out = Run(c.Text);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(nxString(c.Text)) << ": " << out.Message;
    if (!c.Shown.empty()) {
      EXPECT_NE(out.Log.find(c.Shown), std::string::npos) << platform::toUtf8(nxString(c.Text)) << out.Log;
    }
    if (!c.Absent.empty()) {
      EXPECT_EQ(out.Log.find(c.Absent), std::string::npos) << out.Log;
    }
    EXPECT_EQ(sorted(out.Rows), sorted(c.Rows)) << platform::toUtf8(nxString(c.Text));
  }
}

TEST_F(JoinTest, VerboseLogCountsTheColumns) {
  const TSqlOutcome out = Run(u"#L+ #V+ SELECT a.x FROM a LEFT JOIN c ON a.id = c.k");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_NE(out.Log.find("Total columncount: 5"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Referenced columncount: 5"), std::string::npos) << out.Log;
}

// A derived table inside another statement needs an alias.
TEST_F(JoinTest, DerivedTableInsideAStatementNeedsAnAlias) {
  const TSqlOutcome out = Run(u"SELECT a.x FROM a WHERE a.id IN (SELECT i FROM (SELECT id AS i FROM b))");
  EXPECT_NE(out.Code, 0);
  EXPECT_NE(out.Message.find("Correlation name for subquery expected:"), std::string::npos) << out.Message;
  ExpectRows(u"SELECT a.x FROM a WHERE a.id IN (SELECT d.i FROM (SELECT id AS i FROM b) AS d)", {"20", "21"});
}

// Joins over tables a test makes with SQL on an empty database; each query
// is asked under every join switch.
class JoinScriptTest : public sqlharness::SqlHarness {};

// -t.k is a value computed from a column, not the column: no rewrite or join
// rule may take it for t.k.
TEST_F(JoinScriptTest, ANegatedColumnIsNoJoinColumn) {
  Script(u"CREATE TABLE t0 (k INTEGER); CREATE TABLE t1 (k INTEGER); INSERT INTO t0 VALUES (6); "
         u"INSERT INTO t1 VALUES (6)");
  Script(u"CREATE TABLE u0 (k INTEGER); CREATE TABLE u1 (k INTEGER); CREATE TABLE u2 (k INTEGER); "
         u"INSERT INTO u0 VALUES (6), (-6); INSERT INTO u1 VALUES (6), (-6); INSERT INTO u2 VALUES (6), (-6)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT t0.k FROM t0 JOIN t1 ON t0.k = t1.k WHERE -t0.k < 0", {"6"}},
      {u"SELECT t0.k FROM t0 JOIN t1 ON t0.k = t1.k AND -t0.k < 0", {"6"}},
      {u"SELECT t0.k FROM t0, t1 WHERE t0.k = t1.k AND -t0.k < 0", {"6"}},
      {u"SELECT t0.k FROM t0, t1 WHERE t0.k = t1.k AND 0 - t0.k < 0", {"6"}},
      {u"SELECT u0.k, u1.k, u2.k FROM u0, u1, u2 WHERE -u0.k = u1.k AND u1.k = u2.k", {"-6|6|6", "6|-6|-6"}},
      {u"SELECT u0.k, u1.k, u2.k FROM u0, u1, u2 WHERE u1.k = -u0.k AND u2.k = u1.k", {"-6|6|6", "6|-6|-6"}},
      {u"SELECT u0.k, u1.k FROM u0 JOIN u1 ON -u0.k = u1.k", {"-6|6", "6|-6"}},
      {u"SELECT u0.k, u1.k FROM u0 LEFT JOIN u1 ON u0.k = u1.k WHERE -u1.k > 0", {"-6|-6"}},
      {u"SELECT u0.k FROM u0 WHERE -u0.k IN (SELECT u1.k FROM u1 WHERE u1.k > 0)", {"-6"}},
  };
  for (const bool indexed : {false, true}) {
    if (indexed) Script(u"CREATE INDEX x1 ON t1 (k); CREATE INDEX y1 ON u1 (k); CREATE INDEX y2 ON u2 (k)");
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
  }
}

// NOT over an AND of two UNKNOWNs is UNKNOWN: the comparisons a column
// equality implies join only a condition that keeps True rows alone.
TEST_F(JoinScriptTest, NotOverAnAndOfUnknownsStaysUnknown) {
  Script(u"CREATE TABLE t0 (i INTEGER, k INTEGER); INSERT INTO t0 VALUES (7, -9), (2, NULL)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE NOT (b.k = a.k AND a.k > 0)", {"7|7", "7|2"}},
      {u"SELECT a.i, b.i FROM t0 a JOIN t0 b ON NOT (b.k = a.k AND a.k > 0)", {"7|7", "7|2"}},
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE (b.k = a.k AND a.k > 0) IS UNKNOWN", {"2|7", "2|2"}},
      {u"SELECT a.i, b.i, NOT (b.k = a.k AND a.k > 0) FROM t0 a, t0 b",
       {"7|7|TRUE", "2|7|NULL", "7|2|TRUE", "2|2|NULL"}},
      // Where only True rows count the implied b.k < 0 changes nothing.
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE b.k = a.k AND a.k < 0", {"7|7"}},
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE (b.k = a.k AND a.k < 0) OR a.i = 2", {"7|7", "2|7", "2|2"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// An outer join whose ON is an OR: a preserved row that one OR term matches
// gets no NULL-extended row from the other.
TEST_F(JoinScriptTest, OuterJoinOverAnOrMatchesEachPreservedRowOnce) {
  Script(u"CREATE TABLE t0 (i INTEGER, k INTEGER); INSERT INTO t0 VALUES (9, NULL), (3, 4); "
         u"CREATE INDEX x0 ON t0 (k)");
  ExpectRowsUnderEverySwitch(u"SELECT a.i, b.i FROM t0 a LEFT JOIN t0 b ON (b.k = a.k OR b.i > 5)",
                             {"9|9", "3|3", "3|9"});
  ExpectRowsUnderEverySwitch(u"SELECT a.i, b.i FROM t0 a RIGHT JOIN t0 b ON (b.k = a.k OR a.i > 5)",
                             {"9|9", "3|3", "9|3"});
  // Unmatched rows on both sides, both sides indexed.
  Script(u"CREATE TABLE a (i INTEGER, k INTEGER); CREATE TABLE b (i INTEGER, k INTEGER); "
         u"INSERT INTO a VALUES (1, 1), (2, 2), (3, NULL), (4, 7), (5, 9); "
         u"INSERT INTO b VALUES (10, 1), (20, 1), (30, NULL), (40, 5), (60, 8); "
         u"CREATE INDEX xa ON a (k); CREATE INDEX xb ON b (k)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT a.i, b.i FROM a LEFT JOIN b ON (b.k = a.k OR b.i = a.i * 10)",
       {"1|10", "1|20", "2|20", "3|30", "4|40", "5|NULL"}},
      {u"SELECT a.i, b.i FROM a RIGHT JOIN b ON (b.k = a.k OR b.i = a.i * 10)",
       {"1|10", "1|20", "2|20", "3|30", "4|40", "NULL|60"}},
      {u"SELECT a.i, b.i FROM a FULL JOIN b ON (b.k = a.k OR b.i = a.i * 10)",
       {"1|10", "1|20", "2|20", "3|30", "4|40", "5|NULL", "NULL|60"}},
      {u"SELECT a.i FROM a LEFT JOIN b ON (b.k = a.k OR b.i = a.i * 10) WHERE b.i IS NULL", {"5"}},
      {u"SELECT a.i, b.i FROM a LEFT JOIN b ON (b.k = a.k AND b.i > 15 OR b.i = a.i * 10)",
       {"1|10", "1|20", "2|20", "3|30", "4|40", "5|NULL"}},
      {u"SELECT a.i, COUNT(b.i) FROM a LEFT JOIN b ON (b.k = a.k OR b.i > 35) GROUP BY a.i",
       {"1|4", "2|2", "3|2", "4|2", "5|2"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// SELECT * lists the columns in the order the FROM list names the tables,
// also where a cross or inner join is flattened into the list.
TEST_F(JoinScriptTest, FlattenedJoinsKeepTheFromOrder) {
  Script(u"CREATE TABLE a (x INTEGER); CREATE TABLE b (y INTEGER); CREATE TABLE c (z INTEGER); "
         u"CREATE TABLE d (w INTEGER); INSERT INTO a VALUES (1); INSERT INTO b VALUES (2); INSERT INTO c VALUES (3); "
         u"INSERT INTO d VALUES (4)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Columns;
    std::string Row;
  };
  const Case cases[] = {
      {u"SELECT * FROM a CROSS JOIN b, c", {"x", "y", "z"}, "1|2|3"},
      {u"SELECT * FROM a CROSS JOIN b CROSS JOIN c", {"x", "y", "z"}, "1|2|3"},
      {u"SELECT * FROM c, a CROSS JOIN b, d", {"z", "x", "y", "w"}, "3|1|2|4"},
      {u"SELECT * FROM c, a JOIN b ON x < y, d", {"z", "x", "y", "w"}, "3|1|2|4"},
      {u"SELECT * FROM a JOIN b ON x < y JOIN c ON y < z", {"x", "y", "z"}, "1|2|3"},
  };
  for (const Case& c : cases) {
    const TSqlOutcome out = Run(c.Text);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(nxString(c.Text)) << ": " << out.Message;
    EXPECT_EQ(out.Columns, c.Columns) << platform::toUtf8(nxString(c.Text));
    EXPECT_EQ(out.Rows, std::vector<std::string>{c.Row}) << platform::toUtf8(nxString(c.Text));
  }
  Script(u"CREATE TABLE r (p INTEGER, q INTEGER, s INTEGER); INSERT INTO r SELECT * FROM a CROSS JOIN b, c");
  const TSqlOutcome out = Run(u"SELECT p, q, s FROM r");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"1|2|3"});
}

// A function of a merged USING or NATURAL column in WHERE: the planner asks
// about it before the join's columns resolve, which must leave its type to
// be found later.
TEST_F(JoinScriptTest, FunctionsOfMergedColumnsInWhere) {
  Script(u"CREATE TABLE t0 (i INTEGER, s VARCHAR(10)); CREATE TABLE t1 (i INTEGER, s VARCHAR(10)); "
         u"INSERT INTO t0 VALUES (1, 'bc'); INSERT INTO t1 VALUES (1, 'bc'), (2, 'ba')");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT COUNT(*) FROM t0 JOIN t1 USING (i, s) WHERE LOWER(s) LIKE 'b%'", {"1"}},
      {u"SELECT COUNT(*) FROM t0 NATURAL JOIN t1 WHERE LOWER(s) LIKE 'b%'", {"1"}},
      {u"SELECT COUNT(*) FROM t0 JOIN t1 USING (s) WHERE LOWER(s) LIKE 'b%'", {"1"}},
      {u"SELECT COUNT(*) FROM t0 JOIN t1 USING (i, s) WHERE UPPER(s) LIKE 'B%'", {"1"}},
      {u"SELECT COUNT(*) FROM t1 LEFT JOIN t0 USING (i, s) WHERE LOWER(s) LIKE 'b%'", {"2"}},
      {u"SELECT s FROM t0 JOIN t1 USING (i, s) WHERE LOWER(s) = 'bc'", {"bc"}},
      {u"SELECT i FROM t0 JOIN t1 USING (i, s) WHERE ABS(i) = 1", {"1"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// A derived table or view joined on one column, with WHERE holding an
// equality between another of its columns and the other table's and a
// range on that column: every join kind answers as the base table does.
TEST_F(JoinScriptTest, ADerivedTableWithAnEqualityAndARangeOnOneColumn) {
  Script(u"CREATE TABLE t0 (i1 INTEGER, s2 VARCHAR(40), s1 VARCHAR(40)); "
         u"INSERT INTO t0 VALUES (51, 'x', 'x'), (3, 'y', 'y'), (52, 'z', 'q'); "
         u"CREATE VIEW w AS SELECT a0.i1 AS k0, a0.s2 AS k1 FROM t0 a0");
  const std::u16string derived = u"(SELECT a0.i1 AS k0, a0.s2 AS k1 FROM t0 a0) AS v";
  for (const std::u16string& source : {derived, std::u16string(u"w AS v")}) {
    for (const char16_t* join : {u" JOIN ", u" LEFT JOIN ", u" RIGHT JOIN "}) {
      const std::u16string text = u"SELECT v.k0 FROM " + source + join +
                                  u"t0 a1 ON v.k1 = a1.s1 WHERE ((v.k0 = a1.i1) AND (5 < v.k0))";
      SCOPED_TRACE(platform::toUtf8(nxString(text)));
      ExpectRowsUnderEverySwitch(text, {"51"});
    }
  }
  ExpectRowsUnderEverySwitch(u"SELECT v.k0 FROM " + derived + u" JOIN t0 a1 ON v.k1 = a1.s1 WHERE v.k0 = a1.i1 AND "
                             u"v.k0 BETWEEN 5 AND 60 AND v.k0 <> 3",
                             {"51"});
}

// A derived table that is an operand of a join reads its own FROM list: a
// bare merged column in its WHERE is its inner join's, never the other
// operand's column of that name, also while the outer join opens it.
TEST_F(JoinScriptTest, ADerivedOperandSeesNotTheOtherOperand) {
  Script(u"CREATE TABLE t0 (b0 BIGINT, b1 BIGINT, i0 INTEGER); CREATE INDEX t0x0 ON t0 (i0 DESC); "
         u"INSERT INTO t0 VALUES (1, 3, 5), (2, 3, NULL), (NULL, 7, 1)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT COUNT(*) FROM t0 a1 LEFT JOIN (SELECT 3 AS c1 FROM t0 a2 NATURAL JOIN t0 a3 "
       u"WHERE b1 BETWEEN b1 AND b1) AS a4 ON a1.b1 = a4.c1",
       {"3"}},
      {u"SELECT a1.b0, a4.c1 FROM t0 a1 LEFT JOIN (SELECT 3 AS c1 FROM t0 a2 NATURAL JOIN t0 a3 "
       u"WHERE b1 BETWEEN b1 AND b1) AS a4 ON a1.b1 = a4.c1",
       {"1|3", "2|3", "NULL|NULL"}},
      {u"SELECT a1.b0, a4.c1 FROM t0 a1 LEFT JOIN (SELECT b1 AS c1 FROM t0 a2 JOIN t0 a3 USING (b1) "
       u"WHERE b1 > 5) AS a4 ON a1.b1 = a4.c1",
       {"1|NULL", "2|NULL", "NULL|7"}},
      {u"SELECT a1.b0, a4.c1 FROM (SELECT b1 AS c1 FROM t0 a2 JOIN t0 a3 USING (b1) WHERE b1 > 5) AS a4 "
       u"RIGHT JOIN t0 a1 ON a1.b1 = a4.c1",
       {"1|NULL", "2|NULL", "NULL|7"}},
      {u"SELECT a1.b0, a4.c1 FROM t0 a1 JOIN (SELECT b1 AS c1 FROM t0 a2 JOIN t0 a3 USING (b1) "
       u"WHERE b1 > 5) AS a4 ON a1.b1 = a4.c1",
       {"NULL|7"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// A sub-query's join is planned while the sub-query still binds its FROM
// list: a bare name of its WHERE is the join's column (a merged USING or
// NATURAL one, or an operand's), never an outer query's column of that
// name, also when indexes plan the join. EXISTS, IN, ALL and scalar
// sub-queries, under outer queries with and without such a column.
TEST_F(JoinScriptTest, ASubQueryWhereOverItsJoinReadsNoOuterColumn) {
  Script(u"CREATE TABLE t0 (i INTEGER, s VARCHAR(10)); INSERT INTO t0 VALUES (1, 'abc'), (2, 'xyz'), (3, NULL); "
         u"CREATE TABLE t2 (s2 VARCHAR(10)); INSERT INTO t2 VALUES ('abc'), ('abd'), ('xyz'); "
         u"CREATE TABLE t1 (s VARCHAR(10), x INTEGER); INSERT INTO t1 VALUES ('xyz', 1), (NULL, 2), ('abc', 3); "
         u"CREATE TABLE t4 (y INTEGER); INSERT INTO t4 VALUES (1), (2)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT a4.x, (SELECT COUNT(*) FROM t0 a5 JOIN t0 a6 USING (s) WHERE s % 'a') FROM t1 a4",
       {"1|1", "2|1", "3|1"}},
      {u"SELECT b.y, (SELECT COUNT(*) FROM t0 a5 JOIN t0 a6 USING (s) WHERE s % 'a') FROM t4 b", {"1|1", "2|1"}},
      {u"SELECT a4.x FROM t1 a4 WHERE EXISTS (SELECT a4.s FROM t0 a5 JOIN t0 a6 USING (s) WHERE s % 'a')",
       {"1", "2", "3"}},
      {u"SELECT a4.x FROM t1 a4 WHERE EXISTS (SELECT 1 FROM t0 a5 NATURAL JOIN t0 a6 WHERE s % 'a')",
       {"1", "2", "3"}},
      {u"SELECT a4.x FROM t1 a4 WHERE a4.x IN (SELECT i FROM t0 a5 JOIN t0 a6 USING (i, s) WHERE s > 'b')", {"2"}},
      {u"SELECT a4.x FROM t1 a4 WHERE a4.x IN (SELECT i FROM t0 a5 NATURAL JOIN t0 a6 WHERE s > 'b')", {"2"}},
      {u"SELECT a4.x FROM t1 a4 WHERE 2 = ALL (SELECT i FROM t0 a5 JOIN t0 a6 USING (i, s) WHERE s > 'b')",
       {"1", "2", "3"}},
      {u"SELECT b.y FROM t4 b WHERE b.y = ANY (SELECT i FROM t0 a5 NATURAL JOIN t0 a6 WHERE s > 'b')", {"2"}},
      {u"SELECT a4.x, (SELECT COUNT(*) FROM t0 a5 JOIN t0 a6 USING (s, i) WHERE s > 'b') FROM t1 a4",
       {"1|1", "2|1", "3|1"}},
      {u"SELECT a4.x, (SELECT COUNT(*) FROM t0 a5 LEFT JOIN t2 a6 ON s = s2 WHERE s % 'a') FROM t1 a4",
       {"1|1", "2|1", "3|1"}},
  };
  for (const bool indexed : {false, true}) {
    if (indexed) Script(u"CREATE INDEX t0x0 ON t0 (s DESC); CREATE INDEX t2x0 ON t2 (s2)");
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
  }
}

// A sub-query inside a sub-query reads its own table first: the planner of
// the middle query asks about the inner one before the inner one binds its
// FROM list, which must leave its bare names unresolved, not bound outward.
TEST_F(JoinScriptTest, ANestedSubQueryReadsItsOwnColumnFirst) {
  Script(u"CREATE TABLE t0 (m1 NUMERIC(18,6), s1 VARCHAR(24)); INSERT INTO t0 VALUES (1.25, 'abc'), (1.25, 'xyz')");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT COUNT(a1.s1) FROM t0 a1 WHERE a1.m1 IN (SELECT a4.m1 FROM t0 a4 WHERE EXISTS "
       u"(SELECT a4.m1 FROM t0 a8 WHERE s1 > a4.s1))",
       {"2"}},
      {u"SELECT COUNT(a1.s1) FROM t0 a1 WHERE EXISTS (SELECT a4.m1 FROM t0 a4 WHERE EXISTS "
       u"(SELECT 1 FROM t0 a8 WHERE s1 > a4.s1))",
       {"2"}},
      {u"SELECT a1.s1, (SELECT COUNT(*) FROM t0 a4 WHERE EXISTS (SELECT 1 FROM t0 a8 WHERE s1 > a4.s1)) FROM t0 a1",
       {"abc|1", "xyz|1"}},
  };
  for (const bool indexed : {false, true}) {
    if (indexed) Script(u"CREATE INDEX t0x0 ON t0 (s1)");
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
  }
}

// A select-list sub-query inside a function is copied by the select list's
// rewrite after the statement got its database; the derived table of the
// copy reads that database too.
TEST_F(JoinScriptTest, ASubQueryInAFunctionReadsItsDerivedTables) {
  Script(u"CREATE TABLE t0 (i1 INTEGER, f0 DOUBLE PRECISION); INSERT INTO t0 VALUES (-2, -2), (3, 1.5)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT ABS((SELECT MIN(a5.i1) FROM (SELECT a2.i1 AS c1 FROM t0 a2) AS a4 JOIN t0 a5 ON a4.c1 = a5.f0)) "
       u"FROM t0 a1",
       {"2", "2"}},
      {u"SELECT a1.i1 + ABS((SELECT COUNT(*) FROM (SELECT i1 FROM t0) AS d)) FROM t0 a1", {"0", "5"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

}  // namespace

namespace {

// A prepared query over a join or a derived table executed again sees the
// rows added in between: the copies are made anew.
TEST_F(JoinTest, APreparedJoinSeesRowsAddedBetweenExecutions) {
  struct Case {
    std::u16string_view Text;
    std::size_t Before, After;
  };
  const Case cases[] = {{u"SELECT id FROM a JOIN b USING (id)", 2, 3},
                        {u"SELECT a.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.id IS NULL", 2, 1},
                        {u"SELECT d.i FROM (SELECT id AS i FROM b) AS d", 3, 4},
                        {u"SELECT d.i FROM (SELECT x AS i FROM b EXCEPT SELECT x FROM a) AS d", 3, 4},
                        {u"SELECT d.i FROM (SELECT x AS i FROM b INTERSECT SELECT x FROM b) AS d", 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.Text)));
    TnxAbstractStatement* abstract = nullptr;
    ASSERT_EQ(db_->StatementAlloc(abstract, 0), 0);
    struct FreeStatement {
      TnxAbstractStatement* s;
      ~FreeStatement() { TnxAbstractServerObject::Free(s); }
    } freeStatement{abstract};
    auto* statement = platform::objectAs<TnxSqlStatement>(abstract);
    ASSERT_NE(statement, nullptr);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    ASSERT_EQ(statement->ssPrepare(stQuery, nxString(c.Text), prep.get()), 0);
    const auto rows = [&]() -> std::size_t {
      TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
      TnxAbstractCursor* cursor = nullptr;
      EXPECT_EQ(statement->ssExec(cursor, omReadOnly, stream.get()), 0);
      if (!cursor) return 0;
      std::size_t n = 0;
      auto* proxyDb = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
      {
        TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
            proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly, false));
        for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) ++n;
      }
      nxReleaseDatabaseProxy(proxyDb);
      return n;
    };
    EXPECT_EQ(rows(), c.Before);
    ASSERT_EQ(Run(u"INSERT INTO b VALUES (1, 100, 'one')").Code, 0);
    EXPECT_EQ(rows(), c.After);
    ASSERT_EQ(Run(u"DELETE FROM b WHERE x = 100").Code, 0);
  }
}

// A sub-query's WHERE names its join's merged USING column bare while an
// outer query has a column of that name: with an index on it, the join's
// build plans with the WHERE before the FROM list is bound, and the name
// must still be the join's, never the outer query's. Taken for the outer
// one, the sub-query answered per outer row, and a derived table of
// aggregates built over it again lost the table its readers were bound to.
TEST_F(JoinScriptTest, ABareUsingColumnInASubQueryIsNeverAnOuterColumn) {
  Script(u"CREATE TABLE t0 (o0 BOOLEAN, n1 NUMERIC(10,2), i INTEGER); "
         u"INSERT INTO t0 VALUES (TRUE, NULL, 1), (TRUE, -1.5, 2), (FALSE, 9, 3); "
         u"CREATE TABLE u (k INTEGER); INSERT INTO u VALUES (2), (5)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT a1.i, (SELECT COUNT(*) FROM t0 a3 JOIN t0 a4 USING (o0) WHERE NOT o0) FROM t0 a1",
       {"1|1", "2|1", "3|1"}},
      {u"SELECT a1.i, (SELECT a5.c0 FROM (SELECT COUNT(*) AS c0 FROM t0 a3 JOIN t0 a4 USING (o0) WHERE NOT o0) AS a5) "
       u"FROM t0 a1",
       {"1|1", "2|1", "3|1"}},
      {u"SELECT a1.i FROM t0 a1 WHERE a1.n1 <= ALL (SELECT a5.c0 FROM "
       u"(SELECT COUNT(*) AS c0 FROM t0 a3 JOIN t0 a4 USING (o0) WHERE o0) AS a5)",
       {"2"}},
      {u"SELECT a1.i FROM t0 a1 WHERE a1.i = ANY (SELECT a5.c0 FROM "
       u"(SELECT COUNT(*) AS c0 FROM t0 a3 JOIN t0 a4 USING (o0) WHERE NOT o0 GROUP BY o0) AS a5)",
       {"1"}},
      // A bare outer name in the WHERE or in a join's ON still reaches the outer query.
      {u"SELECT u.k FROM u WHERE EXISTS (SELECT 1 FROM t0 a3 JOIN t0 a4 USING (o0) WHERE a3.i = k)", {"2"}},
      {u"SELECT u.k FROM u WHERE EXISTS (SELECT 1 FROM t0 a3 JOIN t0 a4 ON a3.o0 = a4.o0 AND a3.i = k)", {"2"}},
  };
  for (const bool indexed : {false, true}) {
    if (indexed) Script(u"CREATE INDEX t0x0 ON t0 (o0)");
    for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
  }
}

}  // namespace

namespace {

class JoinRefreshTest : public sqlharness::SqlHarness {};

// An outer join holds a copy of its rows: when an operand is a derived table
// over the outer row, the copy is made anew for each outer row.
TEST_F(JoinRefreshTest, OuterJoinOverADerivedTableOfTheOuterRowAnswersEachRow) {
  Script(u"CREATE TABLE g (id INTEGER, k INTEGER); "
         u"INSERT INTO g VALUES (1, 1), (2, 1), (3, 2), (4, 2), (5, 3); CREATE TABLE e (id INTEGER)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT o.id, (SELECT MAX(d.c) FROM (SELECT g2.k AS c FROM g g2 WHERE g2.id < o.id) AS d "
       u"RIGHT JOIN g z ON z.k = d.c) FROM g o",
       {"1|NULL", "2|1", "3|1", "4|2", "5|2"}},
      {u"SELECT o.id, (SELECT MAX(d.c) FROM (SELECT g2.k AS c FROM g g2 WHERE g2.id < o.id) AS d "
       u"LEFT JOIN e ON e.id = d.c) FROM g o",
       {"1|NULL", "2|1", "3|1", "4|2", "5|2"}},
      {u"SELECT o.id, (SELECT COUNT(d.c) FROM g z FULL JOIN (SELECT g2.k AS c FROM g g2 WHERE g2.id < o.id) AS d "
       u"ON z.k = d.c) FROM g o",
       {"1|0", "2|2", "3|4", "4|6", "5|8"}},
      // The derived table one join deeper, and grouped.
      {u"SELECT o.id, (SELECT COUNT(d.c) FROM g y LEFT JOIN (g z LEFT JOIN (SELECT g2.k AS c FROM g g2 "
       u"WHERE g2.id < o.id GROUP BY g2.k) AS d ON z.k = d.c) ON y.id = z.id) FROM g o",
       {"1|0", "2|2", "3|2", "4|4", "5|4"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

// A joined or derived table inside a loop answers anew in every round: the
// loop adds a row to the table it reads, within one execution.
TEST_F(JoinRefreshTest, AJoinOrDerivedTableInALoopAnswersEveryRound) {
  Script(u"CREATE TABLE w (v INTEGER); CREATE TABLE one (z INTEGER); INSERT INTO one VALUES (1), (2)");
  const char16_t* const queries[] = {
      u"SELECT COUNT(w.v) FROM one LEFT JOIN w ON one.z = w.v",
      u"SELECT COUNT(w.v) FROM w RIGHT JOIN one ON one.z = w.v",
      u"SELECT COUNT(w.v) FROM one FULL JOIN w ON one.z = w.v",
      u"SELECT COUNT(w.v) FROM one JOIN w ON one.z = w.v",
      u"SELECT COUNT(d.v) FROM one LEFT JOIN (SELECT v FROM w) d ON one.z = d.v",
      u"SELECT COUNT(*) FROM (SELECT v FROM w) d",
  };
  for (const char16_t* query : queries) {
    SCOPED_TRACE(platform::toUtf8(query));
    Script(u"DELETE FROM w");
    // Rounds of 1, 2 and 3 rows: 1 + 2 + 3.
    const TSqlOutcome out = Run(u"DECLARE n INTEGER DEFAULT 0; DECLARE s INTEGER DEFAULT 0; "
                                u"WHILE n < 3 DO INSERT INTO w VALUES (1); SET s = s + (" +
                                std::u16string(query) + u"); SET n = n + 1; END WHILE; SELECT s FROM one WHERE z = 1");
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{"6"}));
  }
}

}  // namespace
