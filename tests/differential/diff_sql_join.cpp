// Joins checked against SQLite on the same small tables with NULLs and
// duplicate rows: every join kind, outer joins filtered on either side,
// derived tables, and IN sub-queries that are rewritten into joins and
// those that are not. Prints each query whose rows differ and the closing
// line "N passed, N failed"; exits non-zero when any differs.
#include "diffSqlChecks.h"
#include "sqlDiffCheck.h"

int diffSqlJoin() {
  TSqlDiff d("nxdiffjoin");
  d.Both("CREATE TABLE a (id INTEGER, x INTEGER, s VARCHAR(10))");
  d.Both("CREATE TABLE b (id INTEGER, y INTEGER, s VARCHAR(10))");
  d.Both("CREATE TABLE c (k INTEGER, id INTEGER)");
  for (const char* row : {"(1, 10, 'p')", "(2, 20, 'q')", "(2, 20, 'q')", "(3, NULL, 'r')", "(NULL, 50, 's')",
                          "(4, 40, NULL)"})
    d.Both("INSERT INTO a VALUES ", row);
  for (const char* row : {"(2, 200, 'q')", "(3, 300, 'x')", "(3, 301, 'r')", "(5, 500, 'p')", "(NULL, 600, NULL)"})
    d.Both("INSERT INTO b VALUES ", row);
  for (const char* row : {"(1, 2)", "(2, 3)", "(2, 3)", "(3, NULL)"}) d.Both("INSERT INTO c VALUES ", row);

  const char* same[] = {
      // every join kind
      "SELECT a.id, a.x, b.id, b.y FROM a CROSS JOIN b",
      "SELECT a.id, a.x, b.y FROM a INNER JOIN b ON a.id = b.id",
      "SELECT a.id, a.x, b.y FROM a JOIN b ON a.id = b.id AND a.s = b.s",
      "SELECT a.id, a.x, b.y FROM a JOIN b ON a.id = b.id OR a.x = 10",
      "SELECT a.id, a.x, b.id, b.y FROM a LEFT JOIN b ON a.id = b.id",
      "SELECT a.id, a.x, b.id, b.y FROM a RIGHT JOIN b ON a.id = b.id",
      "SELECT a.id, a.x, b.id, b.y FROM a FULL JOIN b ON a.id = b.id",
      "SELECT a.id, b.y FROM a LEFT OUTER JOIN b ON a.id = b.id AND b.y > 250",
      "SELECT a.id, b.y FROM a RIGHT OUTER JOIN b ON a.id = b.id AND a.x > 15",
      "SELECT a.id, b.y FROM a FULL OUTER JOIN b ON a.id = b.id AND a.s = b.s",
      // USING
      "SELECT id, a.x, b.y FROM a JOIN b USING (id)",
      "SELECT id, a.x, b.y FROM a LEFT JOIN b USING (id)",
      "SELECT id, a.x, b.y FROM a RIGHT JOIN b USING (id)",
      "SELECT id, a.x, b.y FROM a FULL JOIN b USING (id)",
      "SELECT id, s, a.x, b.y FROM a JOIN b USING (id, s)",
      "SELECT * FROM a LEFT JOIN b USING (id)",
      "SELECT id, a.x FROM a LEFT JOIN b USING (id) WHERE id > 1",
      "SELECT id, a.x FROM a LEFT JOIN b USING (id) WHERE b.y IS NULL",
      "SELECT id, b.y FROM a FULL JOIN b USING (id) WHERE a.x IS NULL",
      // outer joins with WHERE on the preserved and the null-supplying side
      "SELECT a.id, a.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.id IS NULL",
      "SELECT a.id, a.x FROM a LEFT JOIN b ON a.id = b.id WHERE b.y IS NULL",
      "SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.id WHERE a.x > 15",
      "SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.id WHERE b.y > 250",
      "SELECT a.id, b.y FROM a LEFT JOIN b ON a.id = b.id WHERE b.y > 250 OR a.x = 10",
      "SELECT b.id, b.y FROM a RIGHT JOIN b ON a.id = b.id WHERE a.id IS NULL",
      "SELECT a.id, b.id FROM a FULL JOIN b ON a.id = b.id WHERE a.id IS NULL OR b.id IS NULL",
      // chains and nesting
      "SELECT a.id, b.y, c.k FROM a JOIN b ON a.id = b.id JOIN c ON c.id = b.id",
      "SELECT a.id, b.y, c.k FROM a LEFT JOIN b ON a.id = b.id LEFT JOIN c ON c.id = a.id",
      "SELECT a.x, c.k FROM a JOIN c ON a.id = c.id WHERE a.x > 0",
      // stars over joins
      "SELECT * FROM a LEFT JOIN b ON a.id = b.id",
      "SELECT a.* FROM a LEFT JOIN b ON a.id = b.id",
      "SELECT b.* FROM a FULL JOIN b ON a.id = b.id",
      "SELECT * FROM a CROSS JOIN c",
      // chains of outer joins, grouping and DISTINCT over a join
      "SELECT a.id, b.id, c.k FROM a RIGHT JOIN b ON a.id = b.id FULL JOIN c ON c.id = b.id",
      "SELECT a.id, COUNT(b.y) FROM a LEFT JOIN b ON a.id = b.id GROUP BY a.id",
      "SELECT DISTINCT a.id FROM a JOIN b ON a.id = b.id OR a.x = 10",
      // derived tables
      "SELECT d.id, d.x FROM (SELECT id, x FROM a WHERE x > 15) AS d",
      "SELECT d.id, b.y FROM (SELECT id FROM a) AS d JOIN b ON d.id = b.id",
      "SELECT d.id, d.n FROM (SELECT a.id, b.y AS n FROM a LEFT JOIN b ON a.id = b.id) AS d WHERE d.n IS NULL",
      // IN rewritten into a join with distinct values, and left alone
      "SELECT x.id, x.x FROM a x WHERE x.id IN (SELECT b.id FROM b)",
      "SELECT x.id, x.x FROM a x WHERE x.id IN (SELECT b.id FROM b WHERE b.id = x.id)",
      "SELECT x.id, x.x FROM a x WHERE x.id IN (SELECT b.y FROM b WHERE b.id = x.id)",
      "SELECT x.id, x.x FROM a x WHERE x.id NOT IN (SELECT c.id FROM c WHERE c.id IS NOT NULL)",
      "SELECT id, x FROM a WHERE id IN (SELECT id FROM c)",
      "SELECT x.id FROM a x WHERE x.id IN (SELECT c.id FROM c)",
      "SELECT d.id, e.k FROM (SELECT id FROM a) AS d LEFT JOIN (SELECT k, id FROM c) AS e ON d.id = e.id",
      // joins inside sub-queries, correlated in WHERE and in ON
      "SELECT a.id FROM a WHERE EXISTS (SELECT b.id FROM b LEFT JOIN c ON c.id = b.id WHERE b.id = a.id)",
      "SELECT a.id, (SELECT COUNT(c.k) FROM b LEFT JOIN c ON c.id = b.id AND c.k < a.id) FROM a",
      // a correlated single-table sub-query
      "SELECT a.id, (SELECT MAX(b.y) FROM b WHERE b.id = a.id) FROM a",
      "SELECT a.id FROM a WHERE EXISTS (SELECT * FROM b WHERE b.id = a.id)",
  };
  for (const char* q : same) d.Check(q);
  // Our star puts the merged USING columns first, in list order.
  d.Check("SELECT * FROM a JOIN b USING (id, s)", "SELECT id, s, x, y FROM a JOIN b USING (id, s)");
  // NATURAL: our tables a and b share id and s.
  d.Check("SELECT id, s, x, y FROM a NATURAL JOIN b");
  d.Check("SELECT id, s, x, y FROM a NATURAL LEFT JOIN b");
  d.Check("SELECT id, s, x, y FROM a NATURAL RIGHT JOIN b");
  d.Check("SELECT id, s, x, y FROM a NATURAL FULL JOIN b");
  d.Check("SELECT a.x, c.k FROM a NATURAL JOIN (SELECT k FROM c) AS c");
  d.Check("SELECT id, s, x, y FROM a NATURAL FULL JOIN (SELECT id, s, y FROM b) AS bb");
  d.Check("SELECT id, x, y FROM a NATURAL LEFT JOIN (SELECT id, y FROM b) AS bb WHERE y IS NULL");
  return d.Finish();
}
