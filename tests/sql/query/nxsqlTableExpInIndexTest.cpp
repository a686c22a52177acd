// Whole scripts on an empty database, each expecting the rows the same
// script gives without its index: IN over a value list or a sub-query read
// through an index (each record once, correlated sub-queries per outer row,
// under UPDATE, DELETE and INSERT ... SELECT), DISTINCT with TOP and ORDER
// BY, and IS as a key relation beside other ranges of one column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::sorted;
using sqlharness::TSqlOutcome;

// A script (run first, its result ignored unless it fails), a statement
// and its answer: the rows (a multiset unless ordered), or the rows it
// changed; then a query whose rows show the change.
struct ScriptCase {
  // A script run before the statement on a fresh database; its rows are never compared, but a
  // non-zero code stops the case.
  const char16_t* setup;
  const char16_t* sql;
  // The expected rows, each column joined by "|" as in "1|0", compared as a multiset unless
  // ordered is set; ignored when rowsAffected is set.
  std::vector<std::string> rows;
  bool ordered = false;
  // Any value of zero or more switches Check to comparing the count of changed rows instead of the
  // rows; zero is a real expectation, as for a NOT IN delete that removes nothing.
  std::int32_t rowsAffected = -1;  // -1: a query
  // Null means no follow-up query; otherwise it runs after sql on the same database and its rows
  // are compared as a multiset with checkRows.
  const char16_t* check = nullptr;
  std::vector<std::string> checkRows = {};
};

// Fixture whose cases each open a database in a directory of their own, so no table of one case is
// seen by the next.
class InIndexTest : public sqlharness::SqlHarness {
 protected:
  // Every case starts on a database of its own.
  void FreshDatabase() {
    // The counter is incremented first, so the first case of a test gets /data/db1, the second
    // /data/db2, and no two cases within one fixture object share a path.
    const std::string path = "/data/db" + std::to_string(++databases_);
    // The directory is made before DatabaseOpen, which receives it as the Path parameter.
    fixture_.Fs().makeDirectory(path);
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session_->DatabaseOpen(db, u"Path", platform::fromUtf8(path), nullptr, omReadWrite, smShared, 0), 0);
    // db_ is overwritten with the new database, so every later statement of this case goes to the
    // fresh directory.
    db_ = static_cast<TnxServerDatabase*>(db);
  }

  // Runs setup, then sql, then the optional check, comparing each outcome with the case.
  void Check(const ScriptCase& c) {
    // The trace names the setup and statement, so a failure among many cases in one loop shows
    // which case it was.
    SCOPED_TRACE(platform::toUtf8(nxString(c.setup) + u" | " + c.sql));
    FreshDatabase();
    // A failing setup ends the case before the statement, since its expectations would be
    // meaningless on a half-built database.
    const TSqlOutcome setup = Run(c.setup);
    ASSERT_EQ(setup.Code, 0) << setup.Message;
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    // rowsAffected of zero or more selects the count comparison; rows is not looked at then.
    if (c.rowsAffected >= 0) {
      EXPECT_EQ(out.RowsAffected, c.rowsAffected);
    } else {
      // Both sides are sorted unless ordered, so {"2","9","2"} matches an output of 2, 2, 9; with
      // ordered set the sequences must match as given.
      EXPECT_EQ(c.ordered ? out.Rows : sorted(out.Rows), c.ordered ? c.rows : sorted(c.rows));
    }
    if (c.check) {
      const TSqlOutcome after = Run(c.check);
      ASSERT_EQ(after.Code, 0) << after.Message;
      // The check rows are always compared as multisets, whatever ordered says.
      EXPECT_EQ(sorted(after.Rows), sorted(c.checkRows));
    }
  }

  // Count of databases opened by this fixture object, used only to name their directories.
  std::int32_t databases_ = 0;
};

// t, u of the correlated cases; an index on t.a.
constexpr const char16_t* kCorrelated =
    u"CREATE TABLE t (a INTEGER, b VARCHAR(5), c INTEGER); "
    u"INSERT INTO t VALUES (1,'x',10),(2,'y',20),(3,'z',30),(4,'x',40); "
    u"CREATE TABLE u (v INTEGER, w VARCHAR(5)); "
    u"INSERT INTO u VALUES (3,'x'),(1,'x'),(3,'z'),(2,'x'),(1,'q'); "
    u"CREATE INDEX ta ON t (a)";
// Same tables and rows as kCorrelated, but the index on t.a is descending, so each case run
// against both shows that the key direction does not change the answer.
constexpr const char16_t* kCorrelatedDesc =
    u"CREATE TABLE t (a INTEGER, b VARCHAR(5), c INTEGER); "
    u"INSERT INTO t VALUES (1,'x',10),(2,'y',20),(3,'z',30),(4,'x',40); "
    u"CREATE TABLE u (v INTEGER, w VARCHAR(5)); "
    u"INSERT INTO u VALUES (3,'x'),(1,'x'),(3,'z'),(2,'x'),(1,'q'); "
    u"CREATE INDEX ta ON t (a DESC)";

// Worked case: u gives {3,1,2} for w 'x', nothing for 'y' and {3} for 'z'; t row 1 ('x') and row 3
// ('z') match, so c is 10 and 30, while rows 2 and 4 are what NOT IN keeps, row 2 because its set
// is empty.
TEST_F(InIndexTest, CorrelatedInSubQueryOverAnIndexedColumn) {
  const ScriptCase cases[] = {
      {kCorrelated, u"SELECT c FROM t t1 WHERE a IN (SELECT v FROM u WHERE u.w = t1.b)", {"10", "30"}},
      {kCorrelatedDesc, u"SELECT c FROM t t1 WHERE a IN (SELECT v FROM u WHERE u.w = t1.b)", {"10", "30"}},
      {kCorrelated, u"SELECT c FROM t t1 WHERE a NOT IN (SELECT v FROM u WHERE u.w = t1.b)", {"20", "40"}},
      {kCorrelated, u"SELECT c FROM t t1 WHERE a IN (SELECT v FROM u WHERE u.w = t1.b) AND c > 10", {"30"}},
      {kCorrelated, u"SELECT c FROM t t1 WHERE EXISTS (SELECT v FROM u WHERE u.w = t1.b AND u.v = t1.a)",
       {"10", "30"}},
      {kCorrelated, u"UPDATE t SET c = 0 WHERE a IN (SELECT v FROM u WHERE u.w = t.b)", {}, false, 2,
       u"SELECT a, c FROM t", {"1|0", "2|20", "3|0", "4|40"}},
      {kCorrelatedDesc, u"UPDATE t SET c = 0 WHERE a IN (SELECT v FROM u WHERE u.w = t.b)", {}, false, 2,
       u"SELECT a, c FROM t", {"1|0", "2|20", "3|0", "4|40"}},
      {kCorrelated, u"DELETE FROM t WHERE a IN (SELECT v FROM u WHERE u.w = t.b)", {}, false, 2,
       u"SELECT a FROM t", {"2", "4"}},
      {kCorrelated, u"DELETE FROM t WHERE a NOT IN (SELECT v FROM u WHERE u.w = t.b)", {}, false, 2,
       u"SELECT a FROM t", {"1", "3"}},
      // the sub-query selects the indexed column of the outer row itself:
      // its values change with every row, so they bound no key of it
      {kCorrelated, u"SELECT c FROM t t1 WHERE a IN (SELECT t1.a FROM u)", {"10", "20", "30", "40"}},
      {kCorrelatedDesc, u"SELECT c FROM t t1 WHERE t1.a IN (SELECT t1.a + 0 FROM u WHERE u.v = 3)",
       {"10", "20", "30", "40"}},
      {kCorrelated, u"UPDATE t SET c = 0 WHERE a IN (SELECT t.a FROM u)", {}, false, 4, u"SELECT a, c FROM t",
       {"1|0", "2|0", "3|0", "4|0"}},
      {u"CREATE TABLE t0 (i1 INTEGER); INSERT INTO t0 VALUES (1); CREATE TABLE t1 (s1 VARCHAR(24)); "
       u"CREATE INDEX t1x0 ON t1 (s1); INSERT INTO t1 VALUES ('x')",
       u"UPDATE t1 SET s1 = 'y' WHERE t1.s1 IN (SELECT t1.s1 FROM t0 a1)", {}, false, 1, u"SELECT s1 FROM t1",
       {"y"}},
  };
  // Each case gets its own fresh database through Check, so the UPDATE and DELETE cases do not
  // disturb the queries after them.
  for (const ScriptCase& c : cases) Check(c);
}

TEST_F(InIndexTest, InSubQueryReadsEachIndexedRowOnce) {
  // The value 2 is stored twice under one key, so an IN read through the index must return both
  // records once each: 2, 9, 2 and not 2 twice per duplicate.
  constexpr const char16_t* repeated =
      u"CREATE TABLE t0 (i INTEGER); INSERT INTO t0 VALUES (2), (9), (2); CREATE INDEX x0 ON t0 (i)";
  constexpr const char16_t* repeatedDesc =
      u"CREATE TABLE t0 (i INTEGER); INSERT INTO t0 VALUES (2), (9), (2); CREATE INDEX x0 ON t0 (i DESC)";
  // t0 gives the value 1 twice, yet the single t1 record keyed 1 must be changed only once, as the
  // count of 1 in the DELETE and UPDATE cases shows.
  constexpr const char16_t* target =
      u"CREATE TABLE t0 (i INTEGER); INSERT INTO t0 VALUES (1), (2), (1); CREATE TABLE t1 (k INTEGER); "
      u"CREATE INDEX x1 ON t1 (k); INSERT INTO t1 VALUES (1)";
  // Values the sub-query gives in no order, twice each, with a NULL.
  constexpr const char16_t* mixed =
      u"CREATE TABLE t0 (i INTEGER); INSERT INTO t0 VALUES (5), (1), (NULL), (3), (1), (5), (3), (7); "
      u"CREATE TABLE t1 (k INTEGER, n INTEGER); "
      u"INSERT INTO t1 VALUES (1, 10), (3, 30), (3, 31), (5, 50), (6, 60), (NULL, 0); CREATE INDEX x1 ON t1 (k)";
  // Groups whose maxima repeat apart; rows whose ORDER BY and TOP choose
  // values that repeat.
  constexpr const char16_t* grouped =
      u"CREATE TABLE g (k INTEGER, v INTEGER, o INTEGER); "
      u"INSERT INTO g VALUES (1, 5, 4), (2, 3, 3), (3, 5, 2), (4, 3, 1), (5, 8, 5); "
      u"CREATE TABLE t1 (k INTEGER, n INTEGER); INSERT INTO t1 VALUES (3, 30), (5, 50), (8, 80); "
      u"CREATE INDEX x1 ON t1 (k)";
  // In grouped, ordering g by o gives v as 3, 5, 3, 5, 8; TOP 3 keeps 3, 5, 3, so k in {3,5}
  // yields 30 and 50, and TOP 2 by o DESC keeps 8 and 5, yielding 80 and 50. In mixed, k 6 is
  // never given and the NULL k never matches, so the answer is 10, 30, 31, 50.
  const ScriptCase cases[] = {
      {repeated, u"SELECT i FROM t0 WHERE i IN (SELECT i FROM t0)", {"2", "9", "2"}},
      {grouped, u"SELECT n FROM t1 WHERE k IN (SELECT MAX(v) FROM g GROUP BY k)", {"30", "50", "80"}},
      {grouped, u"SELECT n FROM t1 WHERE k IN (SELECT v FROM g ORDER BY o)", {"30", "50", "80"}},
      {grouped, u"SELECT n FROM t1 WHERE k IN (SELECT TOP 3 v FROM g ORDER BY o)", {"30", "50"}},
      {grouped, u"SELECT n FROM t1 WHERE k IN (SELECT TOP 2 v FROM g ORDER BY o DESC)", {"50", "80"}},
      {grouped, u"SELECT n FROM t1 WHERE k IN (SELECT TOP 1, 2 v FROM g ORDER BY o)", {"50"}},
      {repeatedDesc, u"SELECT i FROM t0 WHERE i IN (SELECT i FROM t0)", {"2", "9", "2"}},
      {repeated, u"SELECT i FROM t0 WHERE i NOT IN (SELECT i FROM t0 WHERE i > 5)", {"2", "2"}},
      {repeated, u"SELECT i FROM t0 WHERE i IN (SELECT i FROM t0) ORDER BY i", {"2", "2", "9"}, true},
      {repeated, u"SELECT i FROM t0 WHERE i IN (SELECT i FROM t0) ORDER BY i DESC", {"9", "2", "2"}, true},
      {repeatedDesc, u"SELECT i FROM t0 WHERE i IN (SELECT i FROM t0) ORDER BY i", {"2", "2", "9"}, true},
      {repeated, u"SELECT i FROM t0 WHERE i IN (SELECT i + 0 FROM t0)", {"2", "9", "2"}},
      {repeated, u"SELECT i FROM t0 WHERE i IN (SELECT MAX(i) FROM t0 GROUP BY i)", {"2", "9", "2"}},
      {repeated, u"SELECT i FROM t0 WHERE i IN (SELECT DISTINCT i FROM t0)", {"2", "9", "2"}},
      {repeated, u"SELECT COUNT(*) FROM t0 WHERE i IN (SELECT i FROM t0)", {"3"}},
      {mixed, u"SELECT n FROM t1 WHERE k IN (SELECT i FROM t0)", {"10", "30", "31", "50"}},
      {mixed, u"SELECT n FROM t1 WHERE k IN (SELECT i FROM t0) ORDER BY k DESC, n", {"50", "30", "31", "10"},
       true},
      {target, u"DELETE FROM t1 WHERE k IN (SELECT i FROM t0)", {}, false, 1, u"SELECT k FROM t1", {}},
      {target, u"UPDATE t1 SET k = 5 WHERE k IN (SELECT i FROM t0)", {}, false, 1, u"SELECT k FROM t1", {"5"}},
      {target, u"DELETE FROM t1 WHERE k NOT IN (SELECT i FROM t0)", {}, false, 0, u"SELECT k FROM t1", {"1"}},
      {target, u"INSERT INTO t1 SELECT z.i FROM t0 z WHERE z.i IN (SELECT k FROM t1)", {}, false, 2,
       u"SELECT k FROM t1", {"1", "1", "1"}},
      // The sub-query's result stays sorted for the next execution.
      {mixed, u"SELECT n FROM t1 WHERE k IN (SELECT i FROM t0); SELECT n FROM t1 WHERE k IN (SELECT i FROM t0)",
       {"10", "30", "31", "50"}},
  };
  // Each case runs on a fresh database, so the INSERT case sees t1 holding only its single row 1.
  for (const ScriptCase& c : cases) Check(c);
}

TEST_F(InIndexTest, InsertSelectWithAnInSubQuery) {
  // t0 holds one row and has no index, the baseline that a single row is copied into t1.
  constexpr const char16_t* two =
      u"CREATE TABLE t0 (i INTEGER); CREATE TABLE t1 (i INTEGER); INSERT INTO t0 VALUES (1)";
  // t0 holds 1, 2, 1 under an index; every row is in the sub-query, so three rows are copied, the
  // repeated 1 included.
  constexpr const char16_t* twoIndexed =
      u"CREATE TABLE t0 (i INTEGER); CREATE TABLE t1 (i INTEGER); INSERT INTO t0 VALUES (1), (2), (1); "
      u"CREATE INDEX x0 ON t0 (i)";
  // The NOT IN case excludes only 2 (the one value above 1), leaving the two rows of 1; the
  // DISTINCT case keeps 1 and copies both rows holding it.
  const ScriptCase cases[] = {
      {two, u"INSERT INTO t1 SELECT z.i FROM t0 z WHERE z.i IN (SELECT i FROM t0)", {}, false, 1,
       u"SELECT i FROM t1", {"1"}},
      {twoIndexed, u"INSERT INTO t1 SELECT z.i FROM t0 z WHERE z.i IN (SELECT i FROM t0)", {}, false, 3,
       u"SELECT i FROM t1", {"1", "2", "1"}},
      {twoIndexed, u"INSERT INTO t1 SELECT z.i FROM t0 z WHERE z.i NOT IN (SELECT i FROM t0 WHERE i > 1)", {},
       false, 2, u"SELECT i FROM t1", {"1", "1"}},
      {twoIndexed, u"INSERT INTO t1 (i) SELECT i FROM t0 WHERE i IN (SELECT DISTINCT i FROM t0 WHERE i < 2)", {},
       false, 2, u"SELECT i FROM t1", {"1", "1"}},
  };
  for (const ScriptCase& c : cases) Check(c);
}

// The sub-queries refer to the outer join's first source only in their WHERE, so their result must
// be taken per joined row and not once for the query.
TEST_F(InIndexTest, InSubQueryCorrelatedThroughAJoin) {
  // Both t0 rows have i2 of -3, so for every self-joined pair the sub-query yields t1's 7 and -1,
  // and b.i3 matches in both rows; NOT IN then keeps none.
  constexpr const char16_t* joined =
      u"CREATE TABLE t0 (i1 INTEGER, i2 INTEGER, i3 INTEGER); CREATE TABLE t1 (i3 INTEGER); "
      u"INSERT INTO t0 VALUES (7, -3, 7), (3, -3, -1); INSERT INTO t1 VALUES (7), (-1)";
  // t0's second row has a NULL date: IN never matches it and NOT IN gives unknown for it, while
  // row 2's date is in t1, so the NOT IN case returns nothing.
  constexpr const char16_t* dated =
      u"CREATE TABLE t0 (i INTEGER, d DATE); CREATE TABLE t1 (d DATE); CREATE TABLE t2 (i INTEGER); "
      u"INSERT INTO t0 VALUES (2, DATE '2020-01-01'), (30, NULL); "
      u"INSERT INTO t1 VALUES (DATE '2020-01-01'), (DATE '2020-01-02'); INSERT INTO t2 VALUES (2)";
  const ScriptCase cases[] = {
      {joined,
       u"SELECT a.i3, b.i3 FROM t0 a JOIN t0 b ON a.i1 = b.i1 WHERE b.i3 IN (SELECT DISTINCT q.i3 FROM t1 q "
       u"WHERE a.i2 = -3)",
       {"7|7", "-1|-1"}},
      {joined,
       u"SELECT a.i3, b.i3 FROM t0 a JOIN t0 b ON a.i1 = b.i1 WHERE b.i3 IN (SELECT q.i3 FROM t1 q WHERE a.i2 = -3)",
       {"7|7", "-1|-1"}},
      {joined,
       u"SELECT a.i3, b.i3 FROM t0 a, t0 b WHERE a.i1 = b.i1 AND b.i3 IN (SELECT DISTINCT q.i3 FROM t1 q WHERE "
       u"a.i2 = -3)",
       {"7|7", "-1|-1"}},
      {joined,
       u"SELECT a.i3, b.i3 FROM t0 a JOIN t0 b ON a.i1 = b.i1 WHERE b.i3 NOT IN (SELECT DISTINCT q.i3 FROM t1 q "
       u"WHERE a.i2 = -3)",
       {}},
      {dated, u"SELECT t2.i FROM t2 JOIN t0 ON t2.i = t0.i WHERE t0.d IN (SELECT d FROM t1)", {"2"}},
      {dated, u"SELECT t2.i FROM t2, t0 WHERE t2.i = t0.i AND t0.d IN (SELECT d FROM t1)", {"2"}},
      {dated, u"SELECT t0.i FROM t0 WHERE t0.d IN (SELECT d FROM t1)", {"2"}},
      {dated, u"SELECT t2.i FROM t2 JOIN t0 ON t2.i = t0.i WHERE t0.d NOT IN (SELECT d FROM t1)", {}},
  };
  for (const ScriptCase& c : cases) Check(c);
}

// The sub-query refers to the outer row a2 only inside predicates that bind
// their columns when first evaluated (IN lists, LIKE, IS, ON, the select
// list, nested queries): its values change with a2, so they bound no key
// of a3's index. Each query runs over the indexed and the plain table.
TEST_F(InIndexTest, InSubQueryWithOuterReferencesOnlyInsideItsPredicates) {
  // a2 takes i0 values 10, 2, 5 while u holds only 10, 2, 7, so a predicate tying a sub-query row
  // to a2.i0 holds for 10 and 2 but never for 5.
  constexpr const char16_t* rows =
      u"CREATE TABLE t0 (i0 INTEGER NOT NULL, i1 INTEGER, s VARCHAR(10)); "
      u"INSERT INTO t0 VALUES (10, 10, 'a'), (2, 2, 'b'), (5, 5, NULL); "
      u"CREATE TABLE u (k INTEGER, s VARCHAR(10)); INSERT INTO u VALUES (10, 'a'), (2, 'b'), (7, NULL)";
  const std::u16string plain = rows;
  // Same rows with an index on i1, the column tested by the outer IN, so each case compares the
  // index road with the plain scan.
  const std::u16string indexed = plain + u"; CREATE INDEX t0x0 ON t0 (i1)";
  // For a2.i0 of 10 or 2 the sub-query yields every a8.i0 {10,2,5}, so each a3.i1 matches; for 5
  // it yields nothing and the row drops out.
  const std::vector<std::string> all = {"10|2", "10|5", "10|10", "2|2", "2|5", "2|10"};
  // Rows where the sub-query yields just a2.i0 itself, so a3.i1 must equal a2.i0 and appear in u.
  const std::vector<std::string> same = {"10|10", "2|2"};
  struct Case {
    // Appended to the outer WHERE, which begins with a3.i1.
    const char16_t* test;  // after "a3.i1"
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u" IN (SELECT a8.i0 FROM t0 a8, u a9 WHERE a9.k IN (a2.i0))", all},
      {u" IN (SELECT a8.i0 FROM t0 a8, u a9 WHERE a9.k NOT IN (a2.i0, 7))",
       {"10|2", "10|5", "10|10", "2|2", "2|5", "2|10", "5|2", "5|5", "5|10"}},
      {u" IN (SELECT a9.k FROM u a9, u a8 WHERE a8.k = a9.k AND a9.k IN (a2.i0, 7))", same},
      {u" NOT IN (SELECT a9.k FROM u a9, u a8 WHERE a8.k = a9.k AND a9.k IN (a2.i0, 7))",
       {"10|2", "10|5", "2|5", "2|10", "5|2", "5|5", "5|10"}},
      {u" IN (SELECT a9.k FROM u a9 WHERE a9.k IN (a2.i0))", same},
      {u" IN (SELECT a9.k FROM u a9 WHERE a9.k NOT IN (a2.i0))", {"10|2", "2|10", "5|2", "5|10"}},
      {u" IN (SELECT a9.k FROM u a9, u a8 WHERE a8.k = a9.k AND a9.s LIKE a2.s)", same},
      {u" IN (SELECT a8.i0 FROM t0 a8, u a9 WHERE a2.s IS NOT NULL)", all},
      {u" IN (SELECT a9.k FROM u a9 JOIN u a8 ON a8.k = a9.k AND a9.k IN (a2.i0))", same},
      {u" IN (SELECT a2.i0 + 0 FROM u a9, u a8)", {"10|10", "2|2", "5|5"}},
      {u" IN (SELECT a9.k FROM u a9, u a8 WHERE a8.k = a9.k AND "
       u"EXISTS (SELECT 1 FROM u a7 WHERE a7.k IN (a2.i0) AND a7.k = a9.k))",
       same},
      {u" IN (SELECT a9.k FROM u a9, u a8 WHERE a8.k = a9.k AND "
       u"a9.k = (SELECT MAX(a7.k) FROM u a7 WHERE a7.k IN (a2.i0)))",
       same},
      // the outer row reached only through an outer join's ON
      {u" IN (SELECT a8.i0 FROM u a9 LEFT JOIN t0 a8 ON a9.k = a2.i0)", all},
      {u" IN (SELECT a8.i0 FROM u a9 LEFT JOIN t0 a8 ON a8.i0 = a9.k AND a9.k = a2.i0)", same},
      {u" IN (SELECT a8.i0 FROM t0 a8 RIGHT JOIN u a9 ON a8.i0 = a9.k AND a2.i0 = a9.k)", same},
      {u" = (SELECT MAX(a8.i0) FROM u a9 LEFT JOIN t0 a8 ON a9.k = a2.i0)", {"10|10", "2|10"}},
  };
  for (const Case& c : cases) {
    // Each case's test is appended to one fixed outer query over a2 and a3, both reading t0.
    const std::u16string sql = u"SELECT a2.i0, a3.i1 FROM t0 a2 CROSS JOIN t0 a3 WHERE a3.i1" + std::u16string(c.test);
    // The same expected rows hold for the indexed and the plain setup; each run uses its own fresh
    // database.
    for (const std::u16string* setup : {&indexed, &plain}) Check({setup->c_str(), sql.c_str(), c.rows});
  }
  // A one-source sub-query whose only outer reference is an IS NULL test on
  // the third source.
  Check({u"CREATE TABLE t0 (d0 DATE, f0 DOUBLE PRECISION); CREATE INDEX t0x0 ON t0 (f0); "
         u"INSERT INTO t0 VALUES (NULL, NULL), (DATE '2024-02-29', 0.5), (DATE '2024-02-29', 0.0)",
         u"SELECT a1.f0, a2.f0, a3.f0 FROM t0 a1, t0 a2 CROSS JOIN t0 a3 "
         u"WHERE a2.f0 IN (SELECT a4.f0 FROM t0 a4 WHERE a3.f0 IS NULL)",
         {"NULL|0.5|NULL", "0.5|0.5|NULL", "0|0.5|NULL", "NULL|0|NULL", "0.5|0|NULL", "0|0|NULL"}});
}

// Values that differ but reach one record through the key: dates a day
// apart (the key holds whole days), times a millisecond apart (within the
// tolerance of "="), texts that differ in case under a key that ignores it.
TEST_F(InIndexTest, InReadsEachRecordOnceWhereValuesShareKeys) {
  // Two records on consecutive days under an ascending key.
  constexpr const char16_t* dates =
      u"CREATE TABLE t0 (i INTEGER, d DATE); INSERT INTO t0 VALUES (1, DATE '2020-01-01'), (2, DATE '2020-01-02'); "
      u"CREATE INDEX x0 ON t0 (d)";
  constexpr const char16_t* datesDesc =
      u"CREATE TABLE t0 (i INTEGER, d DATE); INSERT INTO t0 VALUES (1, DATE '2020-01-01'), (2, DATE '2020-01-02'); "
      u"CREATE INDEX x0 ON t0 (d DESC)";
  // Doubles with fractions, checking that the key lookup for each listed value meets its record
  // once.
  constexpr const char16_t* doubles =
      u"CREATE TABLE t0 (i INTEGER, f DOUBLE PRECISION); INSERT INTO t0 VALUES (1, 1.5), (2, 2.5), (3, 3.5); "
      u"CREATE INDEX x0 ON t0 (f)";
  // Rows a millisecond apart, keyed both as TIMESTAMP and as TIME.
  constexpr const char16_t* times =
      u"CREATE TABLE t0 (i INTEGER, ts TIMESTAMP, tm TIME); "
      u"INSERT INTO t0 VALUES (1, TIMESTAMP '2020-01-01 10:00:00.000', TIME '10:00:00.000'), "
      u"(2, TIMESTAMP '2020-01-01 10:00:00.001', TIME '10:00:00.001'), "
      u"(3, TIMESTAMP '2020-01-01 10:00:00.002', TIME '10:00:00.002'); "
      u"CREATE INDEX x0 ON t0 (ts); CREATE INDEX x1 ON t0 (tm)";
  // u holds 'A' and 'a', both reaching record 1 through the case-blind key; "=" keeps only 'a', so
  // the sub-query case returns 1 once.
  constexpr const char16_t* texts =
      u"CREATE TABLE t0 (i INTEGER, s VARCHAR(5)); INSERT INTO t0 VALUES (1, 'a'), (2, 'b'); "
      u"CREATE INDEX x1 ON t0 (s IGNORE CASE); CREATE TABLE u (s VARCHAR(5)); INSERT INTO u VALUES ('A'), ('a')";
  // Listing a date twice, as in the third case, still yields 1 and 2 once each; with 'A' and 'B'
  // the key reaches both records but "=" rejects both, giving nothing.
  const ScriptCase cases[] = {
      {dates, u"SELECT i FROM t0 WHERE d IN (DATE '2020-01-01', DATE '2020-01-02')", {"1", "2"}},
      {datesDesc, u"SELECT i FROM t0 WHERE d IN (DATE '2020-01-01', DATE '2020-01-02')", {"1", "2"}},
      {dates, u"SELECT i FROM t0 WHERE d IN (DATE '2020-01-02', DATE '2020-01-01', DATE '2020-01-02')", {"1", "2"}},
      {dates, u"SELECT i FROM t0 WHERE d IN (DATE '2020-01-02', DATE '2020-01-03')", {"2"}},
      {dates, u"SELECT i FROM t0 WHERE d NOT IN (DATE '2020-01-01', DATE '2020-01-03')", {"2"}},
      {dates, u"SELECT i FROM t0 WHERE d IN (SELECT d FROM t0)", {"1", "2"}},
      {dates, u"SELECT i FROM t0 WHERE d = DATE '2020-01-02'", {"2"}},
      {dates, u"DELETE FROM t0 WHERE d IN (DATE '2020-01-01', DATE '2020-01-02')", {}, false, 2, u"SELECT i FROM t0",
       {}},
      {dates, u"UPDATE t0 SET i = i + 10 WHERE d IN (DATE '2020-01-01', DATE '2020-01-02')", {}, false, 2,
       u"SELECT i FROM t0", {"11", "12"}},
      {doubles, u"SELECT i FROM t0 WHERE f IN (1.5, 2.5, 3.5)", {"1", "2", "3"}},
      {doubles, u"SELECT i FROM t0 WHERE f IN (SELECT f FROM t0)", {"1", "2", "3"}},
      {times,
       u"SELECT i FROM t0 WHERE ts IN (TIMESTAMP '2020-01-01 10:00:00.000', TIMESTAMP '2020-01-01 10:00:00.001', "
       u"TIMESTAMP '2020-01-01 10:00:00.002')",
       {"1", "2", "3"}},
      {times, u"SELECT i FROM t0 WHERE tm IN (TIME '10:00:00.000', TIME '10:00:00.001', TIME '10:00:00.002')",
       {"1", "2", "3"}},
      {times, u"SELECT i FROM t0 WHERE ts IN (SELECT ts FROM t0)", {"1", "2", "3"}},
      {times, u"SELECT i FROM t0 WHERE tm IN (SELECT tm FROM t0) ORDER BY i DESC", {"3", "2", "1"}, true},
      {times, u"SELECT i FROM t0 WHERE ts = TIMESTAMP '2020-01-01 10:00:00.001'", {"2"}},
      // "=" on the text itself tells the cases apart; the key does not.
      {texts, u"SELECT i FROM t0 WHERE s IN ('a', 'A')", {"1"}},
      {texts, u"SELECT i FROM t0 WHERE s IN (SELECT s FROM u)", {"1"}},
      {texts, u"SELECT i FROM t0 WHERE s IN ('A', 'B')", {}},
      {texts, u"DELETE FROM t0 WHERE s IN ('a', 'A')", {}, false, 1, u"SELECT i FROM t0", {"2"}},
  };
  // Each case runs on a fresh database, so the DELETE and UPDATE cases start from the two or three
  // inserted rows.
  for (const ScriptCase& c : cases) Check(c);
}

// IN with a fixed-length tested text meets every value trimmed at both ends,
// so texts stored with other blanks around them are found too; a key holds
// the text as stored. Each query runs over the indexed and the plain table.
TEST_F(InIndexTest, FixedLengthInFindsTheRowsOfTheUnindexedRoad) {
  // s and v hold the same texts with blanks placed differently; rows 1 to 4 all read 'abc' once
  // trimmed, row 5 differs and row 6 is NULL.
  constexpr const char16_t* rows =
      u"CREATE TABLE c (i INTEGER, s CHAR(6), v VARCHAR(6)); "
      u"INSERT INTO c VALUES (1, 'abc', 'abc'), (2, ' abc', ' abc'), (3, 'abc ', 'abc '), (4, ' abc ', ' abc '), "
      u"(5, 'abd', 'abd'), (6, NULL, NULL); "
      u"CREATE TABLE w (x VARCHAR(6)); INSERT INTO w VALUES (' abc'), ('zz')";
  const std::u16string plain = rows;
  // Indexes on both columns; the unindexed setup gives the answer these must match.
  const std::u16string indexed = plain + u"; CREATE INDEX cs ON c (s); CREATE INDEX cv ON c (v)";
  // Rows whose fixed-length text trims to abc.
  const std::vector<std::string> abc = {"1", "2", "3", "4"};
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
    bool ordered = false;
  };
  // With ' abc ' and 'abd' listed, rows 1 to 5 match; row 6's NULL matches no value under IN and
  // is not kept under NOT IN.
  const Case cases[] = {
      {u"SELECT i FROM c WHERE s IN (' abc')", abc},
      {u"SELECT i FROM c WHERE s IN ('abc')", abc},
      {u"SELECT i FROM c WHERE s IN ('abc ', 'zz')", abc},
      {u"SELECT i FROM c WHERE s IN (' abc ', 'abd')", {"1", "2", "3", "4", "5"}},
      {u"SELECT i FROM c WHERE s NOT IN (' abc')", {"5"}},
      {u"SELECT i FROM c WHERE s IN (SELECT x FROM w)", abc},
      {u"SELECT i FROM c WHERE s IN (SELECT x FROM w) ORDER BY i DESC", {"4", "3", "2", "1"}, true},
      {u"SELECT i FROM c WHERE s IN (SELECT c2.s FROM c c2 WHERE c2.i = 2)", abc},
      {u"SELECT i FROM c WHERE s NOT IN (SELECT x FROM w)", {"5"}},
      // a text of varying length is compared as it is
      {u"SELECT i FROM c WHERE v IN (' abc')", {"2"}},
      {u"SELECT i FROM c WHERE v IN ('abc ')", {"3"}},
      {u"SELECT i FROM c WHERE v IN (SELECT x FROM w)", {"2"}},
  };
  for (const Case& k : cases) {
    // Every query is checked against both setups with the same expected rows.
    for (const std::u16string* setup : {&indexed, &plain}) Check({setup->c_str(), k.sql, k.rows, k.ordered});
  }
  for (const std::u16string* setup : {&indexed, &plain}) {
    // Four rows trim to abc, so four are deleted and 5 and 6 remain; the UPDATE likewise changes
    // four.
    Check({setup->c_str(), u"DELETE FROM c WHERE s IN (' abc')", {}, false, 4, u"SELECT i FROM c", {"5", "6"}});
    Check({setup->c_str(), u"UPDATE c SET i = 0 WHERE s IN (SELECT x FROM w)", {}, false, 4, u"SELECT i FROM c",
           {"0", "0", "0", "0", "5", "6"}});
  }
}

// TOP must count distinct rows after ordering: in threeIndexed the values 2 and 3 repeat, so TOP 2
// by i DESC gives 3, 2 and not 3, 3.
TEST_F(InIndexTest, DistinctTopCutsAfterTheOrder) {
  constexpr const char16_t* three = u"CREATE TABLE t0 (i INTEGER); INSERT INTO t0 VALUES (1), (2), (3)";
  constexpr const char16_t* threeIndexed =
      u"CREATE TABLE t0 (i INTEGER); INSERT INTO t0 VALUES (1), (2), (3), (2), (3); CREATE INDEX x0 ON t0 (i)";
  // Pairs repeat whole; ordered by j the distinct pairs are (3,7), (2,8), (1,9), so TOP 2 gives
  // 3|7 and 2|8.
  constexpr const char16_t* pairs =
      u"CREATE TABLE t0 (i INTEGER, j INTEGER); INSERT INTO t0 VALUES (1, 9), (1, 9), (2, 8), (3, 7), (2, 8)";
  // DISTINCT TOP 3 j WHERE i < 3 finds only the distinct values 9 and 8, so it returns two rows
  // though three are allowed.
  const ScriptCase cases[] = {
      {three, u"SELECT DISTINCT TOP 1 i FROM t0 ORDER BY 1 DESC", {"3"}, true},
      {pairs, u"SELECT DISTINCT TOP 2 i FROM t0", {"1", "2"}},
      {pairs, u"SELECT DISTINCT TOP 3 j FROM t0 WHERE i < 3", {"8", "9"}},
      {three, u"SELECT DISTINCT TOP 2 i FROM t0 ORDER BY i DESC", {"3", "2"}, true},
      {three, u"SELECT DISTINCT TOP 1, 2 i FROM t0 ORDER BY i DESC", {"2"}, true},
      {threeIndexed, u"SELECT DISTINCT TOP 1 i FROM t0 ORDER BY 1 DESC", {"3"}, true},
      {threeIndexed, u"SELECT DISTINCT TOP 2 i FROM t0 ORDER BY i DESC", {"3", "2"}, true},
      {threeIndexed, u"SELECT DISTINCT TOP 2 i FROM t0 WHERE i > 1 ORDER BY i DESC", {"3", "2"}, true},
      {pairs, u"SELECT DISTINCT TOP 2 i, j FROM t0 ORDER BY j", {"3|7", "2|8"}, true},
      {pairs, u"SELECT DISTINCT TOP 2 i FROM t0 ORDER BY i", {"1", "2"}, true},
      {pairs, u"SELECT TOP 2 i FROM t0 ORDER BY i DESC", {"3", "2"}, true},
  };
  for (const ScriptCase& c : cases) Check(c);
}

// Worked case: (a IS NULL OR a < 2) keeps a = 1 and the NULL row, and (a IS NOT NULL OR b > 3)
// keeps both (b is 4 for the NULL), giving b 1 and 4.
TEST_F(InIndexTest, IsBesideOtherRangesOfTheSameColumn) {
  constexpr const char16_t* indexed =
      u"CREATE TABLE t (a INTEGER, b INTEGER); CREATE INDEX ia ON t (a); "
      u"INSERT INTO t VALUES (1, 1), (3, 2), (7, 3), (NULL, 4), (9, 5)";
  // In the last case 9 fails a < 9 and nothing else is above 8, so only the NULL row, b = 4,
  // remains.
  const ScriptCase cases[] = {
      {indexed, u"SELECT a FROM t WHERE a > 2 AND (a IS NULL OR a > 6)", {"7", "9"}},
      {indexed, u"SELECT b FROM t WHERE (a IS NULL OR a < 2) AND (a IS NOT NULL OR b > 3)", {"1", "4"}},
      {indexed, u"SELECT b FROM t WHERE a IS NULL OR a IS NULL OR a = 3", {"2", "4"}},
      {indexed, u"SELECT b FROM t WHERE (a IS NULL OR a > 8) AND (a IS NULL OR a < 9)", {"4"}},
  };
  for (const ScriptCase& c : cases) Check(c);
}

}  // namespace
