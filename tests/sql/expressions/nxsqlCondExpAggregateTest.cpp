// Aggregates over real tables with NULLs, driven as grouping drives them:
// counters created, reset per group, updated per row and read at the group's
// end. Types, values (with the mended integer, decimal and empty-group
// cases), DISTINCT, titles, text and the node stream.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AggregateDriver.h"
#include "ExprBuilder.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlProxiesTestSupport.h"
#include "plFmtBcd.h"

namespace aggtest {

using platform::Variant;
using sqltest::AggregateDriver;

// gtest compares and prints std::string, so platform strings are turned into UTF-8 before any
// check.
std::string u8(const nxString& s) { return platform::toUtf8(s); }

// Runs aFn and returns the text of the std::exception it throws. A fixed 9-character prefix and
// the 16-character " [no error code]" suffix are cut off, so expectations hold only the message
// itself. Returns "(no exception)" when nothing is thrown, so a missing error fails the string
// comparison visibly. Exceptions not derived from std::exception pass through.
template <class Fn>
std::string messageOf(Fn&& aFn) {
  try {
    aFn();
  } catch (const std::exception& e) {
    std::string m = e.what();
    if (m.starts_with("DazavAV: ")) m.erase(0, 9);
    if (m.ends_with(" [no error code]")) m.erase(m.size() - 16);
    return m;
  }
  return "(no exception)";
}

// Reads the decimal text with the invariant format settings, the same settings show writes with,
// so inputs and expected strings share one notation.
Variant dec(const char16_t* aText) { return Variant(platform::strToBcd(aText, nxInvariantFormatSettings())); }

// Renders a value as its text plus its variant type name, e.g. 3 held as a double gives "3
// (Double)". NULL is tested before EMPTY, and those two print without a type. Every expected
// string in these tests follows this form.
std::string show(const Variant& v) {
  if (v.isNull()) return "NULL";
  if (v.isEmpty()) return "EMPTY";
  return u8(v.toString(nxInvariantFormatSettings())) + " (" + platform::varTypeAsText(v.type()) + ")";
}

// One column X of a type, filled with values (NULL leaves the field NULL).
struct Column {
  TnxFieldType type;
  // Given as the string length (10, 30) or the decimal precision (20) of the column; decimals is
  // the number of digits after the point, as in {nxtFmtBCD, 20, 4}.
  std::int32_t units = 0;
  std::int32_t decimals = 0;
};

class AggregateTest : public nxtest::ProxyTest {
 protected:
  // Base setup first, then the expression module and aggregate support, then one context shared by
  // every aggregate run; TearDown undoes these in reverse order.
  void SetUp() override {
    ProxyTest::SetUp();
    nxsqlCondExpInitialize();
    sqltest::startAggregateSupport();
    ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);
  }
  void TearDown() override {
    trees.clear();  // before the drivers' selects they hang under
    drivers.clear();
    // The context goes only after everything evaluated with it, and the module is finalized only
    // once no tree or driver built on it remains.
    platform::TObject::free(ctx);
    nxsqlCondExpFinalize();
    ProxyTest::TearDown();
  }

  // A fresh table of the columns (named X, Y, ...) and rows.
  TnxSqlTableProxy* Table(const std::vector<Column>& aColumns, const std::vector<std::vector<Variant>>& aRows) {
    // Columns take these names in order, so a table has at most five columns.
    static const char16_t* const names[] = {u"X", u"Y", u"Z", u"W", u"V"};
    std::vector<nxtest::ProxyTestField> fields;
    for (std::size_t i = 0; i < aColumns.size(); ++i)
      fields.push_back({names[i], aColumns[i].type, aColumns[i].units, aColumns[i].decimals});
    // tableNo rises on each call, giving t1, t2 and so on, so one test can build several tables
    // without name clashes.
    const nxString name = u"t" + platform::fromUtf8(std::to_string(++tableNo));
    Build(name, nxtest::proxyDictionary(fields));
    TnxSqlTableProxy* t = Open(name);
    for (const auto& row : aRows) {
      t->Insert();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].isNull()) {
          EXPECT_TRUE(t->FieldNC(std::int32_t(i))->SetValue(row[i], false, true));
        }
      // Checked per row, so a failed insert shows here instead of only as a wrong aggregate later.
      EXPECT_EQ(t->Post(), 0);
    }
    return t;
  }
  // Each value becomes one row of a one-column table whose column is X.
  TnxSqlTableProxy* OneColumn(Column aColumn, const std::vector<Variant>& aValues) {
    std::vector<std::vector<Variant>> rows;
    for (const Variant& v : aValues) rows.push_back({v});
    return Table(std::vector<Column>{aColumn}, rows);
  }
  AggregateDriver& Driver(TnxSqlTableProxy* aTable) {
    // The fixture owns every driver. Each one lives on the heap, so the returned reference stays
    // valid while the vector grows, until TearDown clears it.
    drivers.push_back(std::make_unique<AggregateDriver>(aTable));
    return *drivers.back();
  }
  // The one value of aFunction over X of the table (all rows one group).
  Variant One(TnxSqlTableProxy* aTable, TnxSQLAggFunction aFunction, bool aDistinct = false) {
    AggregateDriver& d = Driver(aTable);
    d.Make(aFunction, u"X", aDistinct);
    // The first index picks the group and the second the aggregate, in the order they were made;
    // at throws rather than reading past an empty result.
    return d.Run(ctx).at(0).at(0);
  }
  // An aggregate built from SQL text over the driver's table.
  TnxSqlAggregate* Parse(AggregateDriver& aDriver, std::u16string_view aText) {
    // Parsed nodes hang under the driver's SELECT, so column names in the text resolve against its
    // table.
    builder.RootParent = aDriver.Select();
    // The tree stays in trees until TearDown, which keeps the aggregate alive; the driver and the
    // caller only point at it.
    trees.push_back(builder.Build(aText));
    auto* e = trees.back().As<TnxSqlSimpleExpression>();
    // The text must be a lone aggregate: the first factor of the first term is taken as the
    // aggregate factor.
    auto* fac = platform::objectAs<TnxSqlFacAgg>(e->Term(0)->Factor(0));
    // Registered with the driver in parse order, which is also the order of its results within
    // each group.
    aDriver.Add(fac->Aggregate());
    return fac->Aggregate();
  }

  TnxSqlContext* ctx = nullptr;
  std::int32_t tableNo = 0;
  sqltest::ExprBuilder builder;
  std::vector<sqltest::TExprTree> trees;
  std::vector<std::unique_ptr<AggregateDriver>> drivers;
};

TEST_F(AggregateTest, CountsRowsValuesAndDistinctValuesPerGroup) {
  // Grouped on X; Y with NULLs and repeats.
  TnxSqlTableProxy* t = Table({{nxtInt32}, {nxtInt32}, {nxtNullString, 10}},
                              {{Variant(1), Variant(7), Variant(u"a")},
                               {Variant(1), Variant::null(), Variant::null()},
                               {Variant(1), Variant(7), Variant(u"A")},
                               {Variant(1), Variant(8), Variant(u"a")},
                               {Variant(2), Variant::null(), Variant::null()},
                               {Variant(3), Variant(5), Variant(u"b")}});
  // The aggregates are made in this order, which is the column order of every result row.
  AggregateDriver& d = Driver(t);
  d.Make(agCount, u"");
  d.Make(agCount, u"Y");
  d.Make(agCount, u"Y", true);
  d.Make(agCount, u"Z", true);
  d.Make(agSum, u"Y", true);
  d.Make(agMin, u"Y", true);
  d.Make(agMin, u"Y");
  // Group X=1 has Y = 7, NULL, 7, 8. That gives COUNT(*) 4, COUNT(Y) 3, distinct Y {7, 8} counted
  // as 2, and SUM DISTINCT 7 + 8 = 15. Its Z values are 'a', NULL, 'A', 'a', and 'a' and 'A' count
  // as two values. Group X=2 holds only NULLs, so its counts are 0 and everything else is NULL.
  const std::vector<std::vector<std::string>> expected{
      {"4 (Int64)", "3 (Int64)", "2 (Int64)", "2 (Int64)", "15 (Double)", "7 (Integer)", "7 (Integer)"},
      {"1 (Int64)", "0 (Int64)", "0 (Int64)", "0 (Int64)", "NULL", "NULL", "NULL"},
      {"1 (Int64)", "1 (Int64)", "1 (Int64)", "1 (Int64)", "5 (Double)", "5 (Integer)", "5 (Integer)"},
  };
  // The second argument groups on column index 0, X; the groups come back in the order 1, 2, 3.
  const auto rows = d.Run(ctx, 0);
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t g = 0; g < rows.size(); ++g)
    for (std::size_t a = 0; a < rows[g].size(); ++a)
      EXPECT_EQ(show(rows[g][a]), expected[g][a]) << "group " << g << " aggregate " << a;
}

TEST_F(AggregateTest, TypesSizesAndDecimals) {
  // There are no rows, since only the derived type, size and decimals are checked. X..V are Int32,
  // Single, BCD with 4 decimals, Date and a 30-character string; the lower-case names in the texts
  // resolve to them.
  TnxSqlTableProxy* t = Table({{nxtInt32}, {nxtSingle}, {nxtBCD, 0, 4}, {nxtDate}, {nxtNullString, 30}}, {});
  struct Case {
    const char16_t* text;
    TnxFieldType type;
    std::int32_t size;
    std::int32_t decimals;
  };
  // SUM over Int32 gives Double and AVG keeps Int32, both of size 10. SUM and AVG over the BCD
  // column give BCD of size 16 and keep its 4 decimals. LIST reports 4096 characters whatever the
  // column's 30.
  const std::vector<Case> cases{
      {u"COUNT(*)", nxtInt64, 0, 0},     {u"COUNT(y)", nxtInt64, 0, 0},   {u"SUM(x)", nxtDouble, 10, 0},
      {u"SUM(y)", nxtDouble, 0, 0},      {u"AVG(x)", nxtInt32, 10, 0},    {u"MED(x)", nxtInt32, 10, 0},
      {u"AVG(y)", nxtSingle, 0, 0},      {u"SUM(z)", nxtBCD, 16, 4},      {u"AVG(z)", nxtBCD, 16, 4},
      {u"MIN(w)", nxtDate, 0, 0},        {u"AVG(w)", nxtDouble, 0, 0},    {u"LIST(v)", nxtNullString, 4096, 0},
  };
  AggregateDriver& d = Driver(t);
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    TnxSqlAggregate* a = Parse(d, c.text);
    EXPECT_EQ(a->GetType(ctx), c.type);
    EXPECT_EQ(a->GetSize(ctx), c.size);
    EXPECT_EQ(a->GetDecimals(ctx), c.decimals);
  }
  // The type check fires on GetType, not while parsing: Parse accepts LIST over the integer X.
  EXPECT_EQ(messageOf([&] { Parse(d, u"LIST(x)")->GetType(ctx); }),
            "The LIST aggregate function expects an argument of character type");
  TnxSqlAggregate* sum = Parse(d, u"SUM(w)");
  // SUM refuses the date and the string but takes FmtBCD, while MAX accepts the date.
  EXPECT_FALSE(sum->ValidType(nxtDate));
  EXPECT_TRUE(sum->ValidType(nxtFmtBCD));
  EXPECT_FALSE(sum->ValidType(nxtNullString));
  EXPECT_TRUE(Parse(d, u"MAX(w)")->ValidType(nxtDate));
  // MatchType: any numeric expectation passes; dates meet dates.
  TnxSqlAggregate* minDate = Parse(d, u"MIN(w)");
  minDate->MatchType(ctx, nxtInt32);
  minDate->MatchType(ctx, nxtDateTime);
  // A string expectation is refused by throwing, not by a return value.
  EXPECT_THROW(minDate->MatchType(ctx, nxtNullString), EnxInternalSQLException);
}

TEST_F(AggregateTest, ValuesOverRowsWithNulls) {
  const Variant N = Variant::null();
  std::vector<Variant> oneTo19;
  // These sum to 190, mean 10. Clipping 1 up to 2 and 19 down to 18 would keep that sum, so the
  // winsorized mean is 10 either way.
  for (int i = 1; i <= 19; ++i) oneTo19.push_back(Variant(i));
  std::vector<Variant> winsor = oneTo19;
  // The results match one value clipped to its neighbour at each clipped end. Both ends give (1190
  // - 1 + 2 - 1000 + 19) / 20 = 10.5, the top only (1190 - 1000 + 19) / 20 = 10.45, and the bottom
  // only (1190 - 1 + 2) / 20 = 59.55.
  winsor.push_back(Variant(1000));
  std::vector<Variant> tenths(10, dec(u"0.1"));
  // The NULL is skipped, and ten decimal tenths add up to exactly 1.
  tenths.push_back(N);
  struct Case {
    const char* what;
    TnxSQLAggFunction function;
    bool distinct;
    Column column;
    std::vector<Variant> values;
    std::string expected;
  };
  // Integer AVG gives 3 / 2 = 1 and -3 / 2 = -1. MED of 1, 3, 7, 9 is (3 + 7) / 2 = 5. MED over
  // BCD 1.5, 2.5, 3, 4 is (2.5 + 3) / 2 = 2.75 and stays decimal. STD of 2, 4, 4, 4, 5, 5, 7, 9
  // has mean 5 and squared deviations summing to 32, so sqrt(32 / 7) ≈ 2.138, divided by n - 1.
  const std::vector<Case> cases{
      {"AVG of integers truncates", agAvg, false, {nxtInt32}, {Variant(1), Variant(2), N}, "1 (Int64)"},
      {"AVG of negative integers truncates towards zero", agAvg, false, {nxtInt32}, {Variant(-1), Variant(-2)},
       "-1 (Int64)"},
      {"AVG of integers over only NULLs", agAvg, false, {nxtInt32}, {N, N}, "0 (Int64)"},
      {"AVG of integers over no rows", agAvg, false, {nxtInt32}, {}, "0 (Int64)"},
      {"AVG of doubles over no rows", agAvg, false, {nxtDouble}, {}, "NULL"},
      {"AVG of doubles", agAvg, false, {nxtDouble}, {Variant(1.0), Variant(2.0), N}, "1.5 (Double)"},
      {"SUM of integers answers a double", agSum, false, {nxtInt32}, {Variant(1), N, Variant(2)}, "3 (Double)"},
      {"SUM of ten decimals 0.1 is exactly 1", agSum, false, {nxtFmtBCD, 20, 4}, tenths, "1 (FMTBcdVariantType)"},
      {"AVG of decimals divides exactly", agAvg, false, {nxtFmtBCD, 20, 4}, {dec(u"1"), dec(u"2"), N}, "1.5 (FMTBcdVariantType)"},
      {"MED of four", agMed, false, {nxtInt32}, {Variant(1), Variant(9), N, Variant(3), Variant(7)}, "5 (Double)"},
      {"MED of three", agMed, false, {nxtInt32}, {Variant(9), Variant(1), Variant(3)}, "3 (Double)"},
      {"MED of one", agMed, false, {nxtInt32}, {Variant(4), N}, "4 (Double)"},
      {"MED of none", agMed, false, {nxtInt32}, {N}, "NULL"},
      {"MED over BCD", agMed, false, {nxtBCD, 0, 2}, {dec(u"1.5"), dec(u"4"), dec(u"2.5"), dec(u"3")}, "2.75 (FMTBcdVariantType)"},
      {"MED over FmtBCD", agMed, false, {nxtFmtBCD, 20, 2}, {dec(u"1.5"), dec(u"4"), dec(u"2.5")}, "2.5 (FMTBcdVariantType)"},
      {"STD of one", agSTD, false, {nxtDouble}, {Variant(3.5)}, "0 (Integer)"},
      {"STD over BCD", agSTD, false, {nxtBCD, 0, 2}, {dec(u"2"), dec(u"4"), dec(u"4"), dec(u"4"), dec(u"5"),
                                                      dec(u"5"), dec(u"7"), dec(u"9")}, "2.1380899352994 (Double)"},
      {"WINSORIZED_MEAN clips both ends", agWinsorizedMean, false, {nxtInt32}, winsor, "10.5 (Double)"},
      {"WINSORIZED_MEAN_TOP clips the top", agWinsorizedMeanTop, false, {nxtInt32}, winsor, "10.45 (Double)"},
      {"WINSORIZED_MEAN_BOTTOM clips the bottom", agWinsorizedMeanBottom, false, {nxtInt32}, winsor, "59.55 (Double)"},
      {"WINSORIZED_MEAN of 19 is their mean", agWinsorizedMean, false, {nxtInt32}, oneTo19, "10 (Double)"},
      {"WINSORIZED_MEAN over BCD", agWinsorizedMean, false, {nxtBCD, 0, 2}, {dec(u"1.5"), dec(u"2.5")}, "2 (Double)"},
      {"LIST in arrival order, trimmed", agList, false, {nxtNullString, 10}, {Variant(u"a"), Variant(u" b "), N,
                                                                              Variant(u"a")}, "a, b, a (UnicodeString)"},
      {"LIST DISTINCT sorted without case", agList, true, {nxtNullString, 10}, {Variant(u"b"), Variant(u"A"),
                                                                               Variant(u"a")}, "A, b (UnicodeString)"},
      {"LIST keeps CR LF inside a value", agList, false, {nxtNullString, 10}, {Variant(u"x\r\ny"), Variant(u"z")},
       "x\r\ny, z (UnicodeString)"},
      {"MIN", agMin, false, {nxtInt32}, {Variant(3), N, Variant(-2), Variant(5)}, "-2 (Integer)"},
      {"MIN DISTINCT", agMin, true, {nxtInt32}, {Variant(3), N, Variant(-2), Variant(-2)}, "-2 (Integer)"},
      {"MAX of strings", agMax, false, {nxtNullString, 10}, {Variant(u"b"), Variant(u"c"), N, Variant(u"a")},
       "c (UnicodeString)"},
      {"SUM DISTINCT", agSum, true, {nxtInt32}, {Variant(3), Variant(3), Variant(4), N}, "7 (Double)"},
      {"AVG DISTINCT", agAvg, true, {nxtDouble}, {Variant(1.0), Variant(1.0), Variant(4.0)}, "2.5 (Double)"},
      {"COUNT DISTINCT of doubles", agCount, true, {nxtDouble}, {Variant(1.0), Variant(1.0), Variant(-0.0),
                                                                 Variant(0.0), N}, "2 (Int64)"},
  };
  // Each case builds its own table and driver. COUNT DISTINCT takes -0.0 and 0.0 as one value, and
  // LIST trims blanks, skips NULL, keeps repeats and joins with ", ".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(show(One(OneColumn(c.column, c.values), c.function, c.distinct)), c.expected);
  }
}

TEST_F(AggregateTest, StdMatchesATwoPassComputation) {
  // Mean 5 and squared deviations summing to 32, divided by n - 1 = 7 before the root.
  const std::vector<double> xs{2, 4, 4, 4, 5, 5, 7, 9};
  double mean = 0;
  for (double x : xs) mean += x;
  mean /= double(xs.size());
  double squares = 0;
  for (double x : xs) squares += (x - mean) * (x - mean);
  const double expected = std::sqrt(squares / double(xs.size() - 1));
  // The leading NULL must not count towards n.
  std::vector<Variant> values{Variant::null()};
  for (double x : xs) values.push_back(Variant(x));
  const Variant v = One(OneColumn(Column{nxtDouble}, values), agSTD);
  ASSERT_EQ(v.type(), platform::varDouble);
  EXPECT_DOUBLE_EQ(v.toDouble(), expected);
  // This pins the known value independently of the two-pass formula above.
  EXPECT_NEAR(v.toDouble(), 2.1380899, 1e-7);
}

TEST_F(AggregateTest, IntegerSumsStayExactAndGoOnPastTheRange) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // 2^53 is the point past which a double no longer holds every integer.
  const std::int64_t big = std::int64_t(1) << 53;
  // Summed exactly before the one conversion: a double sum would lose the 1s.
  TnxSqlTableProxy* exact = OneColumn(Column{nxtInt64}, {Variant(big + 1), Variant(std::int64_t(1))});
  Variant v = One(exact, agSum);
  ASSERT_EQ(v.type(), platform::varDouble);
  // big + 1 as a double rounds to big, and adding 1 rounds back to big again, so a double sum
  // would answer big. The exact sum big + 2 is even and representable.
  EXPECT_EQ(v.toDouble(), double(big + 2));
  // Past the 64-bit range the sum goes on as a double; no overflow is raised.
  TnxSqlTableProxy* t = OneColumn(Column{nxtInt64}, {Variant(max - 10), Variant(max - 20)});
  v = One(t, agSum);
  ASSERT_EQ(v.type(), platform::varDouble);
  // 2 * max - 30 as a double lies within a few units in the last place of 2 * max, hence
  // DOUBLE_EQ.
  EXPECT_DOUBLE_EQ(v.toDouble(), 2.0 * double(max));
  // The integer mean of such a sum is exact and within the range.
  v = One(t, agAvg);
  ASSERT_EQ(v.type(), platform::varInt64);
  // (2 * max - 30) / 2 = max - 15, held as an exact integer.
  EXPECT_EQ(v.toInt64(), max - 15);
  // max - 10 - 5 + 15 lands exactly on max.
  TnxSqlTableProxy* u = OneColumn(Column{nxtInt64}, {Variant(max - 10), Variant(std::int64_t(-5)), Variant(std::int64_t(15))});
  v = One(u, agSum);
  ASSERT_EQ(v.type(), platform::varDouble);
  EXPECT_DOUBLE_EQ(v.toDouble(), double(max));
  // A sum that passes the range on its way and comes back keeps its units,
  // whatever the order of the rows.
  const std::int64_t quarter = std::int64_t(1) << 62;
  // With quarter = 2^62, the first order reaches 2^63, past the range, then falls to 8, so AVG is
  // 8 / 4 = 2. The second dips to -3 * 2^62 + 8, below -2^63, then climbs back to 8, so AVG is 8 /
  // 6 = 1.
  const std::vector<std::vector<Variant>> orders = {
      {Variant(quarter), Variant(quarter), Variant(-quarter), Variant(-quarter + 8)},
      {Variant(-quarter), Variant(-quarter + 8), Variant(-quarter), Variant(quarter), Variant(quarter),
       Variant(quarter)},
  };
  for (const std::vector<Variant>& rows : orders) {
    TnxSqlTableProxy* w = OneColumn(Column{nxtInt64}, rows);
    v = One(w, agSum);
    ASSERT_EQ(v.type(), platform::varDouble);
    EXPECT_EQ(v.toDouble(), 8.0);
    v = One(w, agAvg);
    ASSERT_EQ(v.type(), platform::varInt64);
    EXPECT_EQ(v.toInt64(), 8 / std::int64_t(rows.size()));
  }
}

TEST_F(AggregateTest, EveryFunctionOverAnEmptyGroup) {
  // One row with every field NULL: each argument sees no value, but the group still has its row.
  TnxSqlTableProxy* t = Table({{nxtInt32}, {nxtDouble}, {nxtNullString, 10}, {nxtFmtBCD, 20, 2}},
                              {{Variant::null(), Variant::null(), Variant::null(), Variant::null()}});
  struct Case {
    TnxSQLAggFunction function;
    const char16_t* column;
    std::string expected;
  };
  // COUNT(*) gives 1 because it counts the row. COUNT and the integer AVG give 0 over no values.
  // LIST gives an empty string, printed as " (UnicodeString)". Every other case gives NULL.
  const std::vector<Case> cases{
      {agCount, u"X", "0 (Int64)"}, {agMin, u"X", "NULL"},           {agMax, u"Y", "NULL"},
      {agSum, u"X", "NULL"},        {agSum, u"W", "NULL"},           {agAvg, u"X", "0 (Int64)"},
      {agAvg, u"Y", "NULL"},        {agAvg, u"W", "NULL"},           {agMed, u"Y", "NULL"},
      {agMed, u"W", "NULL"},        {agSTD, u"Y", "NULL"},           {agSTD, u"W", "NULL"},
      {agList, u"Z", " (UnicodeString)"}, {agWinsorizedMean, u"X", "NULL"}, {agWinsorizedMeanTop, u"Y", "NULL"},
      {agWinsorizedMeanBottom, u"W", "NULL"}, {agCount, u"", "1 (Int64)"},
  };
  AggregateDriver& d = Driver(t);
  for (const Case& c : cases) d.Make(c.function, c.column, false);
  const auto rows = d.Run(ctx);
  ASSERT_EQ(rows.size(), 1u);
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(show(rows[0][i]), cases[i].expected) << u8(nxSqlAggFunctionName(cases[i].function)) << "("
                                                   << u8(cases[i].column) << ")";
  // Without a counter: the integer 0.
  Variant v;
  // Index 1 is the MIN(X) made above. v starts EMPTY, so the check also shows that the call wrote
  // it.
  d.Aggregates()[1]->GetAggregateValue(v);
  EXPECT_EQ(show(v), "0 (Integer)");
}

TEST_F(AggregateTest, DistinctRefusesLargeObjectsAndNamesTheSource) {
  TnxSqlTableProxy* t = Table({{nxtInt32}, {nxtBlob}}, {{Variant(1), Variant::null()}});
  AggregateDriver& d = Driver(t);
  TnxSqlAggregate* a = Parse(d, u"COUNT(DISTINCT y)");
  // Run reports the offending column by name.
  EXPECT_EQ(messageOf([&] { d.Run(ctx); }),
            "Error in statement: The column Y has a data type (BINARY LARGE OBJECT), which is not supported in "
            "DISTINCT operations");
  // Creating the counter directly reports the argument's own text instead.
  EXPECT_EQ(messageOf([&] { a->CreateCounter(a->SimpleExpression(), ctx); }),
            "Error in statement: The expression \"" + u8(a->SimpleExpression()->ToString()) +
                "\" has a data type (BINARY LARGE OBJECT), which is not supported in DISTINCT operations");
  // Without DISTINCT the column is counted.
  AggregateDriver& plain = Driver(t);
  Parse(plain, u"COUNT(y)");
  // The blob is NULL in the only row, so the count is 0.
  EXPECT_EQ(show(plain.Run(ctx).at(0).at(0)), "0 (Int64)");
  // Over an expression, DISTINCT MIN makes no value set; DISTINCT SUM does.
  TnxSqlAggregate* min = Parse(d, u"MIN(DISTINCT x + 1)");
  min->CreateCounter(min->SimpleExpression(), ctx);
  // Repeats cannot change a minimum, so no value set is kept; a sum needs one to skip repeated
  // values.
  EXPECT_EQ(min->ValueList(), nullptr);
  TnxSqlAggregate* sum = Parse(d, u"SUM(DISTINCT x + 1)");
  sum->CreateCounter(sum->SimpleExpression(), ctx);
  EXPECT_NE(sum->ValueList(), nullptr);
  // DeleteCounter drops the value set together with the counter.
  sum->DeleteCounter();
  min->DeleteCounter();
  EXPECT_EQ(sum->ValueList(), nullptr);
  EXPECT_EQ(sum->Counter(), nullptr);
}

TEST_F(AggregateTest, ExpressionArgumentsAreEvaluatedPerRow) {
  TnxSqlTableProxy* t = Table({{nxtInt32}, {nxtInt32}},
                              {{Variant(1), Variant(10)}, {Variant(2), Variant::null()}, {Variant(3), Variant(-5)}});
  AggregateDriver& d = Driver(t);
  // The rows give 2 + 10 = 12, then NULL because y is NULL and the row is skipped, then 6 - 5 = 1,
  // for a total of 13.
  Parse(d, u"SUM(x * 2 + y)");
  // x - x is 0 on every row, which is one distinct value.
  Parse(d, u"COUNT(DISTINCT x - x)");
  Parse(d, u"MAX(x)");
  const auto rows = d.Run(ctx);
  EXPECT_EQ(show(rows.at(0).at(0)), "13 (Double)");
  EXPECT_EQ(show(rows.at(0).at(1)), "1 (Int64)");
  EXPECT_EQ(show(rows.at(0).at(2)), "3 (Integer)");
}

TEST_F(AggregateTest, TitlesTextStreamAndTreeOperations) {
  // The table is empty because nothing is run here, only parsing, text and node operations.
  TnxSqlTableProxy* t = OneColumn(Column{nxtInt32}, {});
  AggregateDriver& d = Driver(t);
  struct Case {
    const char16_t* text;
    std::string title;
  };
  // COUNT(*) titles as COUNT(), ALL is dropped, and lower-case keywords come out in upper case.
  const std::vector<Case> cases{
      {u"COUNT(*)", "COUNT()"},
      {u"COUNT(x)", "COUNT(x)"},
      {u"SUM(DISTINCT x)", "SUM(DISTINCT x)"},
      {u"count(all x)", "COUNT(x)"},
      {u"MIN(x)", "MIN(x)"},
      {u"MAX(x)", "MAX(x)"},
      {u"AVG(x)", "AVG(x)"},
      {u"MED(x)", "MED(x)"},
      {u"STD(x)", "STD(x)"},
      {u"LIST(DISTINCT x)", "LIST(DISTINCT x)"},
      {u"WINSORIZED_MEAN(x)", "WINSORIZED_MEAN(x)"},
      {u"WINSORIZED_MEAN_TOP(x)", "WINSORIZED_MEAN_TOP(x)"},
      {u"WINSORIZED_MEAN_BOTTOM(DISTINCT x)", "WINSORIZED_MEAN_BOTTOM(DISTINCT x)"},
  };
  std::vector<TnxSqlAggregate*> all;
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    TnxSqlAggregate* a = Parse(d, c.text);
    all.push_back(a);
    EXPECT_EQ(u8(a->GetTitle(false)), c.title);
    // Round trip through the node stream.
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(a), d.Select()));
    ASSERT_TRUE(back);
    EXPECT_TRUE(a->Equals(back.get()));
    EXPECT_EQ(u8(back->ToString()), u8(a->ToString()));
    // Clone and Equals.
    TnxOwned<TnxSqlNode> copy(a->Clone(d.Select()));
    EXPECT_TRUE(copy->Equals(a));
  }
  // ToString puts a space before each part and writes the argument's own text right after DISTINCT
  // or ALL.
  EXPECT_EQ(u8(all[0]->ToString()), " COUNT(*)");
  EXPECT_EQ(u8(all[2]->ToString()), " SUM( DISTINCT" + u8(all[2]->SimpleExpression()->ToString()) + ")");
  EXPECT_EQ(u8(all[1]->ToString()), " COUNT( ALL" + u8(all[1]->SimpleExpression()->ToString()) + ")");
  // Differences Equals sees: function, DISTINCT, argument.
  EXPECT_FALSE(all[4]->Equals(all[5]));
  EXPECT_FALSE(all[1]->Equals(all[3]) && all[1]->Distinct() != all[3]->Distinct());
  EXPECT_TRUE(all[1]->Equals(all[3]));  // ALL is the default
  EXPECT_FALSE(all[0]->Equals(all[1]));
  EXPECT_FALSE(all[2]->Equals(Parse(d, u"SUM(x)")));

  // Golden bytes of COUNT(*): node mark, layout version, class name, then
  // function code agCount, DISTINCT False, no argument.
  const std::vector<std::uint8_t> golden = sqltest::savedNode(all[0]);
  const std::string name = "TnxSqlAggregate";
  std::vector<std::uint8_t> expected{0xFF, 1, 0, 0, 0, std::uint8_t(name.size())};
  expected.insert(expected.end(), name.begin(), name.end());
  for (std::uint8_t b : {0, 0, 0, 0, 0, 0}) expected.push_back(b);
  EXPECT_EQ(golden, expected);
  // A function code out of range is refused.
  std::vector<std::uint8_t> bad = golden;
  // Six header bytes and then the name come first, so this index is the first byte after the name,
  // the function code.
  bad[name.size() + 6] = 11;
  EXPECT_THROW(TnxOwned<TnxSqlNode>(sqltest::loadedNode(bad, d.Select())), EnxInternalSQLException);

  // Assign from another class is refused; Traverse visits the node, then the argument.
  EXPECT_THROW(all[1]->Assign(*d.Select()), EnxInternalSQLException);
  std::vector<std::string> visited;
  all[1]->Traverse([&](TnxSqlNode* n, platform::TObject*) { visited.emplace_back(n->className()); }, nullptr, true);
  ASSERT_GE(visited.size(), 2u);
  EXPECT_EQ(visited[0], "TnxSqlAggregate");
  EXPECT_EQ(visited[1], "TnxSqlSimpleExpression");

  // FlagAggregate marks the owning SELECT.
  EXPECT_FALSE(d.Select()->FHaveAggregates);
  all[0]->FlagAggregate(nullptr);
  EXPECT_TRUE(d.Select()->FHaveAggregates);
  // AddAggregate adds to the executor's list.
  TnxOwned<TnxSqlNodeList> list(platform::create<TnxSqlNodeList>(d.Select()));
  // The aggregate belongs to its parsed tree, so the list is told not to own its items when it is
  // freed at the end of the test.
  list->SetOwnsItems(false);
  all[2]->AddAggregate(list.get());
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->GetItem(0), all[2]);
  // Questions answered by the argument.
  EXPECT_FALSE(all[0]->IsColumnRefExpr());
  // COUNT(*) has no argument and so no column references, which makes the answer true for any
  // qualifier.
  EXPECT_TRUE(all[0]->AllColumnReferencesQualified(u"t", nullptr));
  EXPECT_FALSE(all[1]->IsOuterAggregate(ctx));
}

TEST_F(AggregateTest, CountersRefuseOperationsTheyDoNotProvide) {
  TnxOwned<TAggCounterCount> count(platform::create<TAggCounterCount>());
  // A count counter gives neither a sum nor a list, and a sum counter neither an increment nor a
  // median; each throws the same message.
  EXPECT_EQ(messageOf([&] { count->SumValue(); }), "Not implemented");
  EXPECT_EQ(messageOf([&] { count->ListValue(); }), "Not implemented");
  TnxOwned<TAggCounterSum> sum(platform::create<TAggCounterSum>());
  EXPECT_EQ(messageOf([&] { sum->Increment(); }), "Not implemented");
  EXPECT_EQ(messageOf([&] { sum->MedianValue(); }), "Not implemented");
  // Values of other kinds are counted but not summed; the first decimal
  // takes the sums so far along.
  sum->Add(Variant(u"x"));
  sum->Add(Variant(std::int64_t(3)));
  sum->Add(Variant(0.5));
  EXPECT_EQ(show(sum->SumValue()), "3.5 (Double)");
  sum->Add(dec(u"0.25"));
  sum->Add(Variant(0.25));
  sum->Add(Variant(1));
  EXPECT_EQ(show(sum->SumValue()), "5 (FMTBcdVariantType)");
  EXPECT_EQ(sum->FCount, 6);
  // Reset empties the counter, so the next group starts from NULL.
  sum->Reset();
  EXPECT_EQ(show(sum->SumValue()), "NULL");
}

}  // namespace aggtest
