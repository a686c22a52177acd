// Sub-query predicates checked against SQLite on the same small tables: a
// truth table of IN, NOT IN, = ANY, > ALL (and their neighbours) and EXISTS
// over sub-queries with and without NULLs, with only NULLs and with no rows,
// uncorrelated and correlated. Each predicate P runs as "WHERE P" and as
// "WHERE NOT (P)": the two row sets together pin True, False and Unknown for
// every outer value, NULL among them. SQLite has no ANY or ALL: it gets the
// three-valued answer spelled out with EXISTS (any row true / false, else
// any row unknown). Prints each query whose rows differ and the closing line
// "N passed, N failed"; exits non-zero when any differs.
#include <string>

#include "diffSqlChecks.h"
#include "sqlDiffCheck.h"

namespace {

struct TSubqSource {
  const char* fFrom;  // "FROM s WHERE ...": the sub-query's rows of column v
};

// The sub-query sources: plain, with a NULL, only NULLs, no rows, one row.
const TSubqSource kSources[] = {
    {"FROM s WHERE k = 1"},  // 1, 3
    {"FROM s WHERE k = 2"},  // 1, NULL
    {"FROM s WHERE k = 3"},  // NULL, NULL
    {"FROM s WHERE k = 9"},  // no rows
    {"FROM s WHERE k = 4"},  // 2
    {"FROM s"},              // all of them
};

// "x op ANY (SELECT v ...)" for SQLite: true when a row compares true, else
// unknown when a row compares unknown, else false (also over no rows).
std::string liteAny(const std::string& aLeft, const char* aOp, const std::string& aFrom) {
  const std::string cmp = "(" + aLeft + " " + aOp + " v)";
  return "CASE WHEN EXISTS (SELECT 1 " + aFrom + " AND " + cmp + ") THEN 1 WHEN EXISTS (SELECT 1 " + aFrom + " AND " +
         cmp + " IS NULL) THEN NULL ELSE 0 END";
}

// "x op ALL (SELECT v ...)": false when a row compares false, else unknown
// when a row compares unknown, else true (also over no rows).
std::string liteAll(const std::string& aLeft, const char* aOp, const std::string& aFrom) {
  const std::string cmp = "(" + aLeft + " " + aOp + " v)";
  return "CASE WHEN EXISTS (SELECT 1 " + aFrom + " AND NOT " + cmp + ") THEN 0 WHEN EXISTS (SELECT 1 " + aFrom +
         " AND " + cmp + " IS NULL) THEN NULL ELSE 1 END";
}

// "FROM s" has no WHERE to extend: give every source one.
std::string withWhere(const char* aFrom) {
  const std::string from(aFrom);
  return from.find(" WHERE ") == std::string::npos ? from + " WHERE 1 = 1" : from;
}

}  // namespace

int diffSqlSubq() {
  TSqlDiff d("nxdiffsubq");
  d.Both("CREATE TABLE t (id INTEGER, a INTEGER)");
  d.Both("CREATE TABLE s (k INTEGER, v INTEGER)");
  for (const char* row : {"(1, 1)", "(2, 2)", "(3, 3)", "(4, 4)", "(5, NULL)", "(6, 0)"})
    d.Both("INSERT INTO t VALUES ", row);
  for (const char* row : {"(1, 1)", "(1, 3)", "(2, 1)", "(2, NULL)", "(3, NULL)", "(3, NULL)", "(4, 2)"})
    d.Both("INSERT INTO s VALUES ", row);

  // Both polarities of each predicate over the outer rows.
  const auto both = [&d](const std::string& aPred, const std::string& aLitePred) {
    d.Check("SELECT id FROM t WHERE " + aPred, "SELECT id FROM t WHERE " + aLitePred);
    d.Check("SELECT id FROM t WHERE NOT (" + aPred + ")", "SELECT id FROM t WHERE NOT (" + aLitePred + ")");
  };

  for (const TSubqSource& src : kSources) {
    const std::string from = withWhere(src.fFrom);
    const std::string sub = "(SELECT v " + from + ")";
    both("a IN " + sub, "a IN " + sub);
    both("a NOT IN " + sub, "a NOT IN " + sub);
    both("EXISTS (SELECT v " + from + ")", "EXISTS (SELECT v " + from + ")");
    both("NOT EXISTS (SELECT v " + from + ")", "NOT EXISTS (SELECT v " + from + ")");
    struct {
      const char* fOp;
    } ops[] = {{"="}, {"<>"}, {">"}, {"<"}, {">="}};
    for (const auto& op : ops) {
      both(std::string("a ") + op.fOp + " ANY " + sub, liteAny("t.a", op.fOp, from));
      both(std::string("a ") + op.fOp + " ALL " + sub, liteAll("t.a", op.fOp, from));
    }
    // A constant and a NULL on the left.
    both("2 IN " + sub, "2 IN " + sub);
    both("CAST(NULL AS INTEGER) IN " + sub, "CAST(NULL AS INTEGER) IN " + sub);
    both("CAST(NULL AS INTEGER) NOT IN " + sub, "CAST(NULL AS INTEGER) NOT IN " + sub);
    both("2 > ALL " + sub, liteAll("2", ">", from));
    both("2 = ANY " + sub, liteAny("2", "=", from));
  }

  // Correlated: the sub-query reads the outer row.
  both("EXISTS (SELECT v FROM s WHERE s.v = t.a)", "EXISTS (SELECT v FROM s WHERE s.v = t.a)");
  both("NOT EXISTS (SELECT v FROM s WHERE s.k = t.id AND s.v IS NULL)",
       "NOT EXISTS (SELECT v FROM s WHERE s.k = t.id AND s.v IS NULL)");
  both("a IN (SELECT v FROM s WHERE s.k = t.id)", "a IN (SELECT v FROM s WHERE s.k = t.id)");
  both("a NOT IN (SELECT v FROM s WHERE s.k = t.id)", "a NOT IN (SELECT v FROM s WHERE s.k = t.id)");
  both("a > ALL (SELECT v FROM s WHERE s.k = t.id)", liteAll("t.a", ">", "FROM s WHERE s.k = t.id"));
  both("a = ANY (SELECT v FROM s WHERE s.k = t.id)", liteAny("t.a", "=", "FROM s WHERE s.k = t.id"));
  both("a >= ALL (SELECT v FROM s WHERE s.k <= t.id)", liteAll("t.a", ">=", "FROM s WHERE s.k <= t.id"));

  // Predicates combined, and in the select list's sub-query.
  both("a IN (SELECT v FROM s WHERE k = 1) OR a NOT IN (SELECT v FROM s WHERE k = 2)",
       "a IN (SELECT v FROM s WHERE k = 1) OR a NOT IN (SELECT v FROM s WHERE k = 2)");
  both("a > ALL (SELECT v FROM s WHERE k = 9) AND EXISTS (SELECT v FROM s WHERE k = 3)",
       liteAll("t.a", ">", "FROM s WHERE k = 9") + " AND EXISTS (SELECT v FROM s WHERE k = 3)");
  // Two outer tables, the sub-query's join condition reading one of them:
  // the predicate waits until that table has its row too.
  const char* joins[] = {"LEFT JOIN", "INNER JOIN", "RIGHT JOIN", "FULL JOIN"};
  const char* ons[] = {"i.k = x.id", "x.id = i.k AND i.k = j.k", "j.v = x.a", "i.k = j.k AND i.k = y.id",
                       "i.k = x.id AND j.k = y.id"};
  for (const char* join : joins)
    for (const char* on : ons) {
      const std::string from = std::string("FROM s i ") + join + " s j ON " + on;
      for (const std::string& pred :
           {"y.a IN (SELECT j.v " + from + ")", "y.a NOT IN (SELECT j.v " + from + ")",
            "EXISTS (SELECT 1 " + from + " WHERE j.v = y.a)", "y.a = (SELECT MAX(j.v) " + from + ")"})
        d.Check("SELECT x.id, y.id FROM t x, t y WHERE " + pred);
      d.Check("SELECT x.id, y.id, (SELECT COUNT(j.v) " + from + ") FROM t x, t y");
    }
  // A derived table of the outer row under EXISTS, IN and a scalar: made
  // anew for every outer row, the first one too.
  const char* derived = "(SELECT s.v AS w FROM s WHERE s.k = t.id) AS d";
  both(std::string("EXISTS (SELECT d.w FROM ") + derived + ")", std::string("EXISTS (SELECT d.w FROM ") + derived + ")");
  both(std::string("EXISTS (SELECT d.w FROM ") + derived + " WHERE d.w = t.a)",
       std::string("EXISTS (SELECT d.w FROM ") + derived + " WHERE d.w = t.a)");
  both(std::string("a IN (SELECT d.w FROM ") + derived + ")", std::string("a IN (SELECT d.w FROM ") + derived + ")");
  both(std::string("(SELECT COUNT(*) FROM ") + derived + ") > 0", std::string("(SELECT COUNT(*) FROM ") + derived + ") > 0");
  // A MIN or MAX read along an index beside a correlated sub-query in one
  // select list: each outer row gets its own answer of the correlated one.
  d.Both("CREATE TABLE m (d INTEGER, f DOUBLE PRECISION)");
  d.Both("CREATE INDEX md ON m (d)");
  for (const char* row : {"(1, 3.0)", "(5, NULL)", "(3, 2.5)", "(4, 3.0)"}) d.Both("INSERT INTO m VALUES ", row);
  for (const char* items : {"(SELECT MIN(x.d) FROM m x), (SELECT MAX(y.f) FROM m y WHERE y.f = o.f)",
                            "(SELECT MAX(y.f) FROM m y WHERE y.f = o.f), (SELECT MAX(x.d) FROM m x)",
                            "(SELECT MIN(x.d) FROM m x), (SELECT COUNT(*) FROM m y WHERE y.d < o.d)"})
    d.Check(std::string("SELECT o.d, ") + items + " FROM m o");
  return d.Finish();
}
