// IN over indexed columns checked against SQLite: the same rows in three
// tables, one without an index, one with an ascending and one with a
// descending index on the tested column, so a key range, a walk backwards
// and a plain scan must give the same answers. The values of IN repeat,
// apart and side by side, with NULLs; they come from lists and from
// sub-queries (plain, DISTINCT, grouped, with TOP, correlated, through a
// join). DISTINCT with TOP and ORDER BY on the same tables. Prints each
// query whose rows differ and the closing line "N passed, N failed"; exits
// non-zero when any differs.
#include <string>

#include "diffSqlChecks.h"
#include "sqlDiffCheck.h"

namespace {

// The tables read: no index, ascending, descending.
const char* const kTables[] = {"t", "ta", "td"};

// Value lists, with repeats, NULLs and values no row has.
const char* const kLists[] = {
    "(2)", "(2, 5, 2)", "(5, 2, NULL, 5)", "(-3, 6, 4, -3, 4)", "(7, 8)", "(CAST(NULL AS INTEGER), 2)", "(1, 2, 3, 4, 5, 6, 0, -1)",
};

// Sub-queries of one column over s: repeats apart, DISTINCT, grouped, TOP.
struct TSubquery {
  const char* fOurs;
  const char* fLite;  // empty: the same text
};
const TSubquery kSubqueries[] = {
    {"SELECT v FROM s", ""},
    {"SELECT v FROM s WHERE k = 1", ""},
    {"SELECT v FROM s WHERE k > 1 AND v IS NOT NULL", ""},
    {"SELECT DISTINCT v FROM s", ""},
    {"SELECT v + 0 FROM s", ""},
    {"SELECT MAX(v) FROM s GROUP BY k", ""},
    {"SELECT MIN(v) FROM s GROUP BY k HAVING COUNT(*) > 1", ""},
    {"SELECT v FROM s ORDER BY w", ""},
    {"SELECT TOP 3 v FROM s ORDER BY w", "SELECT v FROM s ORDER BY w LIMIT 3"},
    {"SELECT TOP 2, 3 v FROM s ORDER BY w", "SELECT v FROM s ORDER BY w LIMIT 2 OFFSET 2"},
    {"SELECT TOP 4 v FROM s WHERE v IS NOT NULL ORDER BY w DESC", "SELECT v FROM s WHERE v IS NOT NULL ORDER BY w DESC LIMIT 4"},
    {"SELECT k FROM s WHERE k IN (SELECT v FROM s)", ""},
};

}  // namespace

int diffSqlInIndex() {
  TSqlDiff d("nxdiffinindex");
  for (const char* t : kTables) d.Both(std::string("CREATE TABLE ") + t + " (id INTEGER, a INTEGER, b INTEGER)");
  d.Both("CREATE INDEX xa ON ta (a)");
  d.Both("CREATE INDEX xd ON td (a DESC)");
  d.Both("CREATE TABLE s (k INTEGER, v INTEGER, w INTEGER)");
  // a repeats apart and side by side; b groups the rows for correlation.
  const char* const rows[] = {"(1, 2, 1)",  "(2, 5, 1)",    "(3, 2, 2)",  "(4, NULL, 2)", "(5, 4, 3)",
                              "(6, -3, 3)", "(7, 5, 1)",    "(8, 6, 2)",  "(9, 2, 3)",    "(10, NULL, 1)",
                              "(11, 0, 2)", "(12, 4, NULL)", "(13, 1, 3)", "(14, 6, 1)",   "(15, -3, 2)"};
  for (const char* t : kTables)
    for (const char* row : rows) d.Both(std::string("INSERT INTO ") + t + " VALUES " + row);
  const char* const subRows[] = {"(1, 5, 1)", "(1, 2, 2)", "(2, 5, 3)", "(2, NULL, 4)", "(3, 2, 5)", "(3, 6, 6)",
                                 "(1, 2, 7)", "(4, 9, 8)", "(2, -3, 9)", "(3, 5, 10)", "(4, NULL, 11)"};
  for (const char* row : subRows) d.Both("INSERT INTO s VALUES ", row);

  for (const char* t : kTables) {
    const std::string from = std::string(" FROM ") + t + " WHERE ";
    for (const char* list : kLists) {
      d.Check("SELECT id" + from + "a IN " + list);
      d.Check("SELECT id" + from + "a NOT IN " + list);
      d.Check("SELECT id" + from + "a IN " + list + " AND b > 1");
      d.Check("SELECT COUNT(*)" + from + "a IN " + list + " OR b = 3");
    }
    for (const TSubquery& q : kSubqueries) {
      const std::string lite = *q.fLite ? q.fLite : q.fOurs;
      d.Check("SELECT id" + from + "a IN (" + q.fOurs + ")", "SELECT id" + from + "a IN (" + lite + ")");
      d.Check("SELECT id" + from + "a NOT IN (" + q.fOurs + ")", "SELECT id" + from + "a NOT IN (" + lite + ")");
      d.Check("SELECT id, b" + from + "a IN (" + q.fOurs + ") AND b <> 2",
              "SELECT id, b" + from + "a IN (" + lite + ") AND b <> 2");
      // The key range of the inner table of a join, per outer row.
      d.Check(std::string("SELECT o.id, i.id FROM t o, ") + t + " i WHERE i.b = o.b AND o.id < 6 AND i.a IN (" +
                  q.fOurs + ")",
              std::string("SELECT o.id, i.id FROM t o, ") + t + " i WHERE i.b = o.b AND o.id < 6 AND i.a IN (" +
                  lite + ")");
    }
    // Correlated: the sub-query's values change with the outer row.
    const std::string alias = std::string(" FROM ") + t + " x WHERE ";
    d.Check("SELECT id" + alias + "a IN (SELECT v FROM s WHERE s.k = x.b)");
    d.Check("SELECT id" + alias + "a NOT IN (SELECT v FROM s WHERE s.k = x.b)");
    d.Check("SELECT id" + alias + "a IN (SELECT DISTINCT v FROM s WHERE x.b > 1)");
    d.Check("SELECT id" + alias + "a IN (SELECT MAX(v) FROM s WHERE s.k >= x.b GROUP BY k)");
    // Correlated with the outer table of a join only inside an IN list, LIKE,
    // IS or a nested query: the values change with o, so they bound no key of i.
    const std::string pair = std::string("SELECT o.id, i.id FROM t o, ") + t + " i WHERE o.id < 6 AND i.a";
    for (const char* q : {" IN (SELECT s.v FROM s, s s2 WHERE s2.w = s.w AND s.k IN (o.b))",
                          " NOT IN (SELECT s.v FROM s, s s2 WHERE s2.w = s.w AND s.k IN (o.b, 4))",
                          " IN (SELECT s.v FROM s WHERE s.k NOT IN (o.b))",
                          " IN (SELECT s.v FROM s, s s2 WHERE s2.w = s.w AND "
                          "CAST(s.k AS VARCHAR(5)) LIKE CAST(o.b AS VARCHAR(5)))",
                          " IN (SELECT s.v FROM s, s s2 WHERE s2.w = s.w AND o.a IS NULL)",
                          " IN (SELECT s.v FROM s JOIN s s2 ON s2.w = s.w AND s.k IN (o.b))",
                          " IN (SELECT o.b + s.k FROM s, s s2 WHERE s2.w = s.w)",
                          " IN (SELECT s.v FROM s, s s2 WHERE s2.w = s.w AND "
                          "EXISTS (SELECT 1 FROM s s3 WHERE s3.k IN (o.b) AND s3.w = s.w))"})
      d.Check(pair + q);
    // DISTINCT, TOP and ORDER BY: cut after the duplicates go and the order holds.
    for (const char* n : {"1", "2", "4"}) {
      d.Check(std::string("SELECT DISTINCT TOP ") + n + " a FROM " + t + " ORDER BY a",
              std::string("SELECT DISTINCT a FROM ") + t + " ORDER BY a LIMIT " + n);
      d.Check(std::string("SELECT DISTINCT TOP ") + n + " a FROM " + t + " WHERE a IS NOT NULL ORDER BY a DESC",
              std::string("SELECT DISTINCT a FROM ") + t + " WHERE a IS NOT NULL ORDER BY a DESC LIMIT " + n);
      d.Check(std::string("SELECT DISTINCT TOP ") + n + " b FROM " + t + " WHERE b IS NOT NULL ORDER BY 1 DESC",
              std::string("SELECT DISTINCT b FROM ") + t + " WHERE b IS NOT NULL ORDER BY 1 DESC LIMIT " + n);
      d.Check(std::string("SELECT DISTINCT TOP ") + n + " a, b FROM " + t +
                  " WHERE a IS NOT NULL AND b IS NOT NULL ORDER BY b DESC, a DESC",
              std::string("SELECT DISTINCT a, b FROM ") + t +
                  " WHERE a IS NOT NULL AND b IS NOT NULL ORDER BY b DESC, a DESC LIMIT " + n);
    }
  }
  return d.Finish();
}
