// The random SQL tester's own verdicts: how it compares a DISTINCT over
// decimal arithmetic with SQLite, and what a reduction keeps of a case.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sqlFuzzCompare.h"
#include "sqlFuzzReduce.h"
#include "sqlFuzzRun.h"

namespace {

using namespace sqlfuzz;

// Our decimal as the engine reads it: a double and its exact digits.
TValue ourDecimal(const char* aDigits) {
  TValue v = TValue::real(std::stod(aDigits));
  v.exact = aDigits;
  return v;
}

TEST(SqlFuzzCompare, DistinctOverDecimalsMeetsSqliteAsNearRowsOnBothSides) {
  struct TCaseRows {
    const char* what;
    std::vector<TRow> ours, lite;
    bool agree;
  };
  const std::vector<TCaseRows> cases = {
      // BIGINT 576460752303423488 - NUMERIC 1 and 2: SQLite's exact integers,
      // one double apart as ours' exact decimals are.
      {"exact on both sides",
       {{TValue::null()}, {ourDecimal("576460752303423487")}, {ourDecimal("576460752303423486")}},
       {{TValue::null()}, {TValue::integer(576460752303423487)}, {TValue::integer(576460752303423486)}},
       true},
      // SQLite made two of our decimals one double.
      {"two decimals one double",
       {{ourDecimal("576460752303423487.99")}, {ourDecimal("576460752303423488.01")}},
       {{TValue::real(576460752303423488.0)}},
       true},
      // NUMERIC 0.01 and 2: a double on SQLite beside an integer it rounds to
      // no digit of.
      {"a double beside an exact integer",
       {{ourDecimal("576460752303423487.99")}, {ourDecimal("576460752303423486")}},
       {{TValue::real(576460752303423487.99)}, {TValue::integer(576460752303423486)}},
       true},
      {"a row missing", {{ourDecimal("1.5")}}, {{TValue::real(1.5)}, {TValue::real(2.5)}}, false},
      // A relative 1e-9 apart is no rounding.
      {"integers 2 apart", {{ourDecimal("2147483647")}},
       {{TValue::integer(2147483647)}, {TValue::integer(2147483645)}}, false},
      {"a near row given twice stays twice",
       {{ourDecimal("576460752303423487")}, {ourDecimal("576460752303423487")}},
       {{TValue::integer(576460752303423487)}}, false},
  };
  for (const TCaseRows& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string diff = compareRows(nearRowsAsOne(c.ours), nearRowsAsOne(c.lite), {});
    EXPECT_EQ(diff.empty(), c.agree) << diff;
  }
}

TValue real(double aValue) { return TValue::real(aValue); }

TEST(SqlFuzzCompare, ANearTieInAnEarlierKeyLetsALaterKeyOrderEitherWay) {
  // ORDER BY 2, 1 DESC over (i, AVG): SQLite's sum for one group came out one
  // unit in the last place higher, so it put that group last; ours held the
  // four equal and let the second key order them.
  const double a = 142856.82857142857;
  const double above = std::nextafter(a, 1e9);
  struct TCaseRows {
    const char* what;
    std::vector<TRow> ours, lite;
    bool agree;
  };
  const std::vector<TCaseRows> cases = {
      {"a later key breaks a near tie the other way",
       {{TValue::integer(9), real(a)}, {TValue::integer(7), real(a)}, {TValue::integer(5), real(a)},
        {TValue::integer(2), real(a)}},
       {{TValue::integer(9), real(a)}, {TValue::integer(5), real(a)}, {TValue::integer(2), real(a)},
        {TValue::integer(7), real(above)}},
       true},
      {"an exact tie still orders by the later key",
       {{TValue::integer(5), real(a)}, {TValue::integer(9), real(a)}, {TValue::integer(2), real(a)}},
       {{TValue::integer(9), real(a)}, {TValue::integer(5), real(a)}, {TValue::integer(2), real(a)}},
       false},
      {"keys far apart keep their order",
       {{TValue::integer(2), real(2.0)}, {TValue::integer(1), real(1.0)}},
       {{TValue::integer(1), real(1.0)}, {TValue::integer(2), real(2.0)}},
       false},
      {"a near-tie run keeps its rows",
       {{TValue::integer(9), real(a)}, {TValue::integer(8), real(a)}},
       {{TValue::integer(9), real(a)}, {TValue::integer(7), real(above)}},
       false},
  };
  for (const TCaseRows& c : cases) {
    SCOPED_TRACE(c.what);
    TOrderSpec order;
    order.keys = {1, 0};
    const std::string diff = compareRows(c.ours, c.lite, order);
    EXPECT_EQ(diff.empty(), c.agree) << diff;
  }
}

TStep setup(const std::string& aOurs, const std::string& aLite) {
  TStep s;
  s.kind = TStep::Setup;
  s.ours = aOurs;
  s.lite = aLite;
  return s;
}

TStep setup(const std::string& aSql) { return setup(aSql, aSql); }

TEST(SqlFuzzReduce, AFindingThatNeedsTheKeptPrologueKeepsIt) {
  // The kept step makes k0 on both engines; the last statement reads it and
  // only SQLite refuses it (a column it lacks). Without the kept step both
  // refuse, and there is no finding.
  TCase c;
  c.seed = 1;
  TStep kept;
  kept.kind = TStep::Kept;
  kept.kept.text = "SELECT x FROM k0";
  kept.kept.lite = kept.kept.text;
  kept.kept.road = "kept, a test";
  for (const char* sql : {"CREATE TABLE k0 (x VARCHAR(5), y INTEGER)", "INSERT INTO k0 VALUES ('p', 1)"}) {
    TKeptAction a;
    a.kind = TKeptAction::Both;
    a.ours = a.lite = sql;
    kept.kept.actions.push_back(a);
  }
  kept.kept.actions.push_back(TKeptAction{});  // a run without values
  c.steps = {kept, setup("CREATE TABLE t9 (i INTEGER)"), setup("CREATE TABLE t0 (i INTEGER)"),
             setup("INSERT INTO t0 SELECT y FROM k0", "INSERT INTO t0 SELECT nothere FROM k0")};

  TOurEngine ours;
  TLiteEngine lite;
  TStats stats;
  TRunner runner(ours, lite, stats, nullptr);
  std::vector<TFinding> found = runner.RunCase(c);
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].step, 3u);
  ASSERT_TRUE(runner.Check(c, 3, found[0].oracle).has_value());

  TFinding f = found[0];
  const TCase reduced =
      reduceCase(c, f, [&](const TCase& aCase, std::size_t aStep) { return runner.Check(aCase, aStep, f.oracle); }, 100);
  ASSERT_EQ(reduced.steps.size(), 3u);
  EXPECT_EQ(reduced.steps[0].kind, TStep::Kept);
  EXPECT_EQ(reduced.steps[1].ours, "CREATE TABLE t0 (i INTEGER)");
  EXPECT_EQ(f.step, 2u);
  EXPECT_NE(reproText(reduced, f).find("CREATE TABLE k0"), std::string::npos);
}

}  // namespace
