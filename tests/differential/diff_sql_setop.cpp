// Set operations checked against SQLite on the same small tables with NULLs,
// duplicate rows and text that differs only in letter case: UNION, EXCEPT
// and INTERSECT with and without ALL, chains of them, INTERSECT's
// precedence, parenthesised operands and set operations as derived tables.
// SQLite has neither EXCEPT ALL nor INTERSECT ALL and gives INTERSECT no
// precedence: it gets an equal query (copies numbered per row, then the
// plain operation; parentheses as derived tables). Prints each query whose
// rows differ and the closing line "N passed, N failed"; exits non-zero when
// any differs.
#include <string>

#include "diffSqlChecks.h"
#include "sqlDiffCheck.h"

namespace {

// "SELECT <cols> FROM <table> [WHERE ...]" with each copy of a row numbered.
std::string numbered(const std::string& aCols, const std::string& aFrom) {
  return "SELECT " + aCols + ", ROW_NUMBER() OVER (PARTITION BY " + aCols + ") AS n__ " + aFrom;
}

// a <op> ALL b for SQLite: the copies numbered, then the plain operation.
std::string liteAll(const std::string& aCols, const std::string& aLeft, const char* aOp, const std::string& aRight) {
  return "SELECT " + aCols + " FROM (" + numbered(aCols, aLeft) + " " + aOp + " " + numbered(aCols, aRight) + ")";
}

}  // namespace

int diffSqlSetOp() {
  TSqlDiff d("nxdiffsetop");
  d.Both("CREATE TABLE x (a INTEGER, s VARCHAR(10), r DOUBLE PRECISION)");
  d.Both("CREATE TABLE y (a INTEGER, s VARCHAR(10), r DOUBLE PRECISION)");
  d.Both("CREATE TABLE z (a INTEGER, s VARCHAR(10), r DOUBLE PRECISION)");
  for (const char* row : {"(1, 'a', 1.5)", "(1, 'a', 1.5)", "(1, 'a', 1.5)", "(2, 'b', NULL)", "(2, 'b', NULL)",
                          "(NULL, 'n', 0)", "(NULL, 'n', 0)", "(3, 'A', 2)", "(4, NULL, NULL)", "(7, 'g', 7.25)"})
    d.Both("INSERT INTO x VALUES ", row);
  for (const char* row : {"(1, 'a', 1.5)", "(2, 'b', NULL)", "(2, 'b', NULL)", "(2, 'b', NULL)", "(NULL, 'n', 0)",
                          "(3, 'a', 2)", "(5, 'e', 5)", "(4, NULL, NULL)", "(4, NULL, NULL)"})
    d.Both("INSERT INTO y VALUES ", row);
  for (const char* row : {"(2, 'b', NULL)", "(2, 'b', NULL)", "(5, 'e', 5)", "(6, 'f', 6)", "(NULL, 'n', 0)",
                          "(1, 'a', 1.5)"})
    d.Both("INSERT INTO z VALUES ", row);

  const char* same[] = {
      // one operation, distinct and all
      "SELECT a, s, r FROM x UNION SELECT a, s, r FROM y",
      "SELECT a, s, r FROM x UNION ALL SELECT a, s, r FROM y",
      "SELECT a, s, r FROM x EXCEPT SELECT a, s, r FROM y",
      "SELECT a, s, r FROM y EXCEPT SELECT a, s, r FROM x",
      "SELECT a, s, r FROM x INTERSECT SELECT a, s, r FROM y",
      "SELECT a FROM x UNION SELECT a FROM y",
      "SELECT s FROM x EXCEPT SELECT s FROM z",
      "SELECT r FROM x INTERSECT SELECT r FROM y",
      // integers against doubles: equal by value
      "SELECT r FROM y EXCEPT SELECT a FROM x",
      "SELECT a FROM x INTERSECT SELECT r FROM z",
      "SELECT a, s FROM x INTERSECT SELECT r, s FROM y",
      // an operand against itself, an empty operand
      "SELECT a, s FROM x UNION SELECT a, s FROM x",
      "SELECT a, s FROM x EXCEPT SELECT a, s FROM x",
      "SELECT a, s FROM x INTERSECT SELECT a, s FROM x",
      "SELECT a, s FROM x UNION SELECT a, s FROM y WHERE a > 100",
      "SELECT a, s FROM x EXCEPT SELECT a, s FROM y WHERE a > 100",
      "SELECT a, s FROM x WHERE a > 100 INTERSECT SELECT a, s FROM y",
      // chains, left to right
      "SELECT a, s FROM x UNION ALL SELECT a, s FROM y UNION SELECT a, s FROM z",
      "SELECT a, s FROM x UNION SELECT a, s FROM y UNION ALL SELECT a, s FROM z",
      "SELECT a, s FROM x EXCEPT SELECT a, s FROM y UNION SELECT a, s FROM z",
      "SELECT a, s FROM x UNION SELECT a, s FROM z EXCEPT SELECT a, s FROM y",
      "SELECT a, s FROM x UNION ALL SELECT a, s FROM z EXCEPT SELECT a, s FROM y",
      // expressions, filters and widened types
      "SELECT a + 1, s FROM x WHERE a < 3 UNION SELECT a, s FROM y",
      "SELECT a, r FROM x UNION SELECT r, a FROM z",
      "SELECT a FROM x WHERE s IS NULL UNION ALL SELECT a FROM y WHERE s IS NULL",
      // a set operation as a derived table
      "SELECT d.a, d.s FROM (SELECT a, s FROM y EXCEPT SELECT a, s FROM z) AS d WHERE d.a > 1",
      "SELECT x.a, d.s FROM x JOIN (SELECT a, s FROM y INTERSECT SELECT a, s FROM z) AS d ON x.a = d.a",
      "SELECT d.a FROM (SELECT a FROM x UNION ALL SELECT a FROM z) AS d",
  };
  for (const char* q : same) d.Check(q);

  // The ALL forms of EXCEPT and INTERSECT.
  const std::string c2 = "a, s", c3 = "a, s, r";
  d.Check("SELECT a, s, r FROM x EXCEPT ALL SELECT a, s, r FROM y", liteAll(c3, "FROM x", "EXCEPT", "FROM y"));
  d.Check("SELECT a, s, r FROM y EXCEPT ALL SELECT a, s, r FROM x", liteAll(c3, "FROM y", "EXCEPT", "FROM x"));
  d.Check("SELECT a, s, r FROM x INTERSECT ALL SELECT a, s, r FROM y", liteAll(c3, "FROM x", "INTERSECT", "FROM y"));
  d.Check("SELECT a, s FROM y INTERSECT ALL SELECT a, s FROM z", liteAll(c2, "FROM y", "INTERSECT", "FROM z"));
  d.Check("SELECT a, s FROM x EXCEPT ALL SELECT a, s FROM x WHERE a = 1",
          liteAll(c2, "FROM x", "EXCEPT", "FROM x WHERE a = 1"));
  d.Check("SELECT a FROM y INTERSECT ALL SELECT a FROM x", liteAll("a", "FROM y", "INTERSECT", "FROM x"));

  // INTERSECT binds tighter than UNION and EXCEPT.
  d.Check("SELECT a, s FROM x UNION SELECT a, s FROM y INTERSECT SELECT a, s FROM z",
          "SELECT a, s FROM x UNION SELECT * FROM (SELECT a, s FROM y INTERSECT SELECT a, s FROM z)");
  d.Check("SELECT a, s FROM x EXCEPT SELECT a, s FROM y INTERSECT SELECT a, s FROM z",
          "SELECT a, s FROM x EXCEPT SELECT * FROM (SELECT a, s FROM y INTERSECT SELECT a, s FROM z)");
  d.Check("SELECT a, s FROM x UNION ALL SELECT a, s FROM y INTERSECT ALL SELECT a, s FROM z",
          "SELECT a, s FROM x UNION ALL " + liteAll(c2, "FROM y", "INTERSECT", "FROM z"));
  d.Check("SELECT a, s FROM z EXCEPT ALL SELECT a, s FROM y INTERSECT ALL SELECT a, s FROM x",
          "SELECT a, s FROM (" + numbered(c2, "FROM z") + " EXCEPT SELECT a, s, ROW_NUMBER() OVER (PARTITION BY a, s) FROM (" +
              liteAll(c2, "FROM y", "INTERSECT", "FROM x") + "))");
  d.Check("SELECT a, s FROM x INTERSECT SELECT a, s FROM y INTERSECT SELECT a, s FROM z");

  // Parenthesised operands.
  d.Check("(SELECT a, s FROM x UNION SELECT a, s FROM y) EXCEPT SELECT a, s FROM z",
          "SELECT * FROM (SELECT a, s FROM x UNION SELECT a, s FROM y) EXCEPT SELECT a, s FROM z");
  d.Check("SELECT a, s FROM y EXCEPT (SELECT a, s FROM z INTERSECT SELECT a, s FROM x)",
          "SELECT a, s FROM y EXCEPT SELECT * FROM (SELECT a, s FROM z INTERSECT SELECT a, s FROM x)");
  d.Check("(SELECT a FROM x INTERSECT ALL SELECT a FROM y) EXCEPT ALL SELECT a FROM z",
          "SELECT a FROM (SELECT a, ROW_NUMBER() OVER (PARTITION BY a) FROM (" +
              liteAll("a", "FROM x", "INTERSECT", "FROM y") + ") EXCEPT " + numbered("a", "FROM z") + ")");
  return d.Finish();
}
