// DATE and ISODATE built from SQL text with their overflow rules, the date
// parts, EXTRACT and SYSTEM_ROW#; their texts and node streams; and a sample
// of days through the trees checked against <chrono> and the ISO rules
// written out here.
#include "nxsqlCondExpDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "nxsqlCondExpFactor.h"
#include "nxsqlDateTestSupport.h"

namespace {

using platform::Variant;
using sqldatetest::DateTreeTest;
using sqldatetest::messageOf;
using sqltest::u8;

// Adds two helpers over the trees the base builds. Func digs the scalar function out of a
// one-term, one-factor expression. Extract turns one evaluation into text: the value, NULL, or the
// message thrown.
class SqlDateTest : public DateTreeTest {
 protected:
  // The syntax function of a one-factor expression.
  template <class T>
  T* Func(std::u16string_view aText) {
    // Expr yields null when the text does not build, so both helpers report that instead of
    // dereferencing.
    TnxSqlSimpleExpression* e = Expr(aText);
    if (!e) return nullptr;
    // The first factor is cast unchecked to TnxSqlFacFunc, so aText must be a single function
    // call. Only the last step goes through objectAs, and callers compare that result with
    // nullptr.
    return platform::objectAs<T>(static_cast<TnxSqlFacFunc*>(e->Term(0)->Factor(0))->ScalarFunc());
  }
  std::string Extract(std::u16string_view aText) {
    TnxSqlSimpleExpression* e = Expr(aText);
    if (!e) return "(not built)";
    std::string r;
    // messageOf runs the lambda and returns the thrown message, or the text "(no exception)" when
    // it returns normally. Only in that case is r the value.
    const std::string m = messageOf([&] {
      const Variant v = Value(e);
      r = v.isNull() ? "NULL" : u8(v.toString());
    });
    return m == "(no exception)" ? r : m;
  }
};

// SIGNAL, the default, rejects a part out of range. RESTRICT clamps it to the nearest valid value.
// CASCADE carries the excess into the next larger part. For example, DATE(2024, 2, 30 CASCADE) is
// one day past February's 29 and gives March 1. A month of -13 CASCADE steps back a year and a
// month to 2022-12. A zero is still an error under CASCADE. For 6 CASCADE FRIDAY, March 2024 has
// five Fridays (1, 8, 15, 22, 29), so the sixth runs on to April 5.
TEST_F(SqlDateTest, DateConstructorEdges) {
  struct Case {
    const char16_t* text;
    const char* expected;
  };
  // The statement date is Monday 2024-01-15.
  const Case cases[] = {
      {u"DATE(2024)", "2024-01-01"},
      {u"DATE(DEFAULT LAST, 2024)", "2024-12-31"},
      {u"DATE(2024, 2 QUARTER)", "2024-04-01"},
      {u"DATE(DEFAULT LAST, 2024, 2 QUARTER)", "2024-06-30"},
      {u"DATE(2024, 60 DAYOFYEAR)", "2024-02-29"},
      {u"DATE(2023, LAST DAYOFYEAR)", "2023-12-31"},
      {u"DATE(2024, 367 DAYOFYEAR)", "Error in statement: Invalid value for DAYOFYEAR: 367"},
      {u"DATE(2024, 367 DAYOFYEAR CASCADE)", "2025-01-01"},
      {u"DATE(2024, -1 DAYOFYEAR CASCADE)", "2023-12-31"},
      {u"DATE(2024, 2, 30)", "Error in statement: Invalid value for DAY: 30"},
      {u"DATE(2024, 2, 30 RESTRICT)", "2024-02-29"},
      {u"DATE(2024, 2, 0 RESTRICT)", "2024-02-01"},
      {u"DATE(2024, 2, 30 SIGNAL)", "Error in statement: Invalid value for DAY: 30"},
      {u"DATE(DEFAULT FIRST RESTRICT, 2024, 2, 30)", "2024-02-29"},
      {u"DATE(2024, 2, 30 CASCADE)", "2024-03-01"},
      {u"DATE(2024, 3, -1 CASCADE)", "2024-02-29"},
      {u"DATE(2024, 3, 0 CASCADE)", "Error in statement: Invalid value for DAY: 0"},
      {u"DATE(2024, 13 CASCADE, 1)", "2025-01-01"},
      {u"DATE(2024, 25 CASCADE, 1)", "2026-01-01"},
      {u"DATE(2024, -1 CASCADE, 1)", "2023-12-01"},
      {u"DATE(2024, -12 CASCADE, 1)", "2023-01-01"},
      {u"DATE(2024, -13 CASCADE, 1)", "2022-12-01"},
      {u"DATE(2024, 0 CASCADE, 1)", "Error in statement: Invalid value for MONTH: 0"},
      {u"DATE(2024, 13, 1)", "Error in statement: Invalid value for MONTH: 13"},
      {u"DATE(2024, 13 RESTRICT, 1)", "2024-12-01"},
      {u"DATE(2024, 5 QUARTER CASCADE)", "2025-01-01"},
      {u"DATE(2024, -1 QUARTER CASCADE)", "2023-10-01"},
      {u"DATE(2024, 5 QUARTER)", "Error in statement: Invalid value for QUARTER: 5"},
      {u"DATE(2024, 0 QUARTER CASCADE)", "Error in statement: Invalid value for QUARTER: 0"},
      {u"DATE(CURRENT, PREV MONTH)", "Error in statement: Invalid value for MONTH: -1"},
      {u"DATE(CURRENT, PREV MONTH CASCADE)", "2023-12-01"},
      {u"DATE(CURRENT, CURRENT, CURRENT)", "2024-01-15"},
      {u"DATE(NEXT, NEXT, NEXT)", "2025-02-16"},
      {u"DATE(PREV, CURRENT, PREV)", "2023-01-14"},
      {u"DATE(CURRENT, CURRENT QUARTER)", "2024-01-01"},
      {u"DATE(CURRENT, CURRENT DAYOFYEAR)", "2024-01-15"},
      {u"DATE(2024, 3, 2 MONDAY)", "2024-03-11"},
      {u"DATE(2024, 3, LAST FRIDAY)", "2024-03-29"},
      {u"DATE(2024, 3, FIRST SUNDAY)", "2024-03-03"},
      {u"DATE(2024, 3, 6 FRIDAY)", "Error in statement: Invalid value for DAY: 6"},
      {u"DATE(2024, 3, 6 CASCADE FRIDAY)", "2024-04-05"},
      {u"DATE(2024, 3, 2 9 CASCADE)", "2024-03-12"},
      {u"DATE(2024, 3, 2 (-7) CASCADE)", "2024-03-11"},
      {u"DATE(2024, 3, 2 (-1) CASCADE)", "2024-03-10"},
      {u"DATE(2024, MAR, 3)", "2024-03-03"},
      {u"DATE(2024, FEBRUARY, LAST)", "2024-02-29"},
      {u"DATE(EXTRACT FROM DATE '2021-06-15', EXTRACT FROM DATE '2021-06-15', 1)", "2021-06-01"},
      {u"DATE(2000 + 24, 1 + 1, 3 * 3)", "2024-02-09"},
      {u"DATE(10000)", "Error in statement: Invalid value for YEAR: 10000"},
      {u"DATE(0)", "Error in statement: Invalid value for YEAR: 0"},
      {u"DATE(9999, 13 CASCADE, 1)", "Error in statement: Invalid value for YEAR: 10000"},
      {u"DATE(9999, 12, 32 CASCADE)", "Error in statement: DATE overflow"},
      {u"DATE(1, 1, -1 CASCADE)", "Error in statement: DATE underflow"},
      {u"DATE(1, 1, 1)", "0001-01-01"},
      {u"DATE(NULL)", "NULL"},
      {u"DATE(2024, NULL)", "NULL"},
      {u"DATE(2024, 2, NULL)", "NULL"},
      {u"DATE(2024, 3, NULL FRIDAY)", "NULL"},
      {u"DATE(2024, 3, 2 NULL)", "NULL"},
  };
  // Eval yields either the date text or the error message, so one string compares both outcomes.
  // The SQL is streamed only to name a failing case.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << u8(c.text);
}

// ISOWEEK is checked against the number of ISO weeks in the year. 2020 has 53, 2021 has 52, so
// week 53 of 2021 is refused, clamps to the Monday of week 52 (2021-12-27), or cascades to week 1
// of 2022. An ISOMONTH holds the whole weeks whose Thursday falls in that month. March 2024
// therefore starts Monday 03-04 and holds four weeks, 28 days, which is why ISODAYOFMONTH 29
// overflows.
TEST_F(SqlDateTest, IsoDateConstructorEdges) {
  struct Case {
    const char16_t* text;
    const char* expected;
  };
  const Case cases[] = {
      {u"ISODATE(2024, 1 ISOWEEK, MONDAY)", "2024-01-01"},
      {u"ISODATE(2020, 53)", "2020-12-28"},
      {u"ISODATE(2021, 53)", "Error in statement: Invalid value for ISOWEEK: 53"},
      {u"ISODATE(2021, 53 RESTRICT)", "2021-12-27"},
      {u"ISODATE(2021, 53 CASCADE)", "2022-01-03"},
      {u"ISODATE(2021, 0 CASCADE)", "Error in statement: Invalid value for ISOWEEK: 0"},
      {u"ISODATE(2021, -1 CASCADE)", "2020-12-28"},
      {u"ISODATE(2021, -53 CASCADE)", "2019-12-30"},
      {u"ISODATE(2024, 1 ISOWEEK, -1 CASCADE)", "2023-12-31"},
      {u"ISODATE(2024, 1 ISOWEEK, 8 CASCADE)", "2024-01-08"},
      {u"ISODATE(2024, 52, 15 CASCADE)", "2025-01-06"},
      {u"ISODATE(2024, 1, 8)", "Error in statement: Invalid value for ISODAYOFWEEK: 8"},
      {u"ISODATE(2024, 1, 8 RESTRICT)", "2024-01-07"},
      {u"ISODATE(DEFAULT LAST, 2024)", "2024-12-29"},
      {u"ISODATE(2024, 3 ISOMONTH, 1)", "2024-03-04"},
      {u"ISODATE(2024, MAR, 1)", "2024-03-04"},
      {u"ISODATE(2024, 3 ISOMONTH, 2 ISOWEEKOFMONTH, FRIDAY)", "2024-03-15"},
      {u"ISODATE(2024, 3 ISOMONTH, 29)", "Error in statement: Invalid value for ISODAYOFMONTH: 29"},
      {u"ISODATE(2024, 3 ISOMONTH, 29 CASCADE)", "2024-04-01"},
      {u"ISODATE(2024, 3 ISOMONTH, LAST)", "2024-03-31"},
      {u"ISODATE(2024, 13 ISOMONTH CASCADE)", "2024-12-30"},
      {u"ISODATE(2024, -1 ISOMONTH CASCADE)", "2023-12-04"},
      {u"ISODATE(2024, 13 ISOMONTH)", "Error in statement: Invalid value for ISOMONTH: 13"},
      {u"ISODATE(2024, 3 ISOMONTH, 5 ISOWEEKOFMONTH, MONDAY)",
       "Error in statement: Invalid value for ISOWEEKOFMONTH: 5"},
      {u"ISODATE(2024, 3 ISOMONTH, 5 ISOWEEKOFMONTH CASCADE, MONDAY)", "2024-04-01"},
      {u"ISODATE(2024, 3 ISOMONTH, -1 ISOWEEKOFMONTH CASCADE, MONDAY)", "2024-02-26"},
      {u"ISODATE(2024, 3 ISOMONTH, 1 ISOWEEKOFMONTH, 0 CASCADE)", "Error in statement: Invalid value for ISODAYOFWEEK: 0"},
      {u"ISODATE(2024, 3 ISOMONTH, 1 ISOWEEKOFMONTH, -1 CASCADE)", "2024-03-03"},
      {u"ISODATE(2021, 1 ISODAYOFYEAR)", "2021-01-04"},
      {u"ISODATE(2021, LAST ISODAYOFYEAR)", "2022-01-02"},
      {u"ISODATE(2021, 365 ISODAYOFYEAR)", "Error in statement: Invalid value for ISODAYOFYEAR: 365"},
      {u"ISODATE(CURRENT, CURRENT, CURRENT)", "2024-01-15"},
      {u"ISODATE(CURRENT, CURRENT ISOMONTH, CURRENT)", "2024-01-15"},
      {u"ISODATE(CURRENT, CURRENT ISODAYOFYEAR)", "2024-01-15"},
      {u"ISODATE(10000)", "Error in statement: Invalid value for ISOYEAR: 10000"},
      {u"ISODATE(9999, 52, SUNDAY)", "Error in statement: ISODATE overflow"},
      {u"ISODATE(1, 1, MONDAY)", "0001-01-01"},
      {u"ISODATE(1, -1 ISODAYOFYEAR CASCADE)", "Error in statement: ISODATE underflow"},
      {u"ISODATE(1, 1 ISODAYOFYEAR)", "0001-01-01"},
      {u"ISODATE(NULL)", "NULL"},
      {u"ISODATE(2024, NULL)", "NULL"},
  };
  // Each SQL text is streamed with the expectation so a failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << u8(c.text);
}

TEST_F(SqlDateTest, RefusedPartKindsAndTypes) {
  struct Case {
    const char16_t* text;
    std::int32_t part;
    TnxSqlExtractDef field;
    TnxSqlDateFieldValueType value;
    const char* message;
  };
  // Parts the builder never makes: each position checks its kind.
  const Case cases[] = {
      {u"DATE(2024, 3)", 2, edISOWeek, vtSimple, "Error in statement: Unexpected parameter type: ISOWEEK"},
      {u"DATE(2024, 3, 1)", 3, edISODOM, vtSimple, "Error in statement: Unexpected parameter type: ISODAYOFMONTH"},
      {u"DATE(2024)", 1, edISOYear, vtSimple, "Error in statement: Unexpected parameter type: ISOYEAR"},
      {u"ISODATE(2024, 3 ISOMONTH, 1)", 3, edDay, vtSimple, "Error in statement: Unexpected parameter type: DAY"},
      {u"DATE(2024, 3)", 2, edMonth, vtDayDirect, "Error in statement: Unexpected value type for MONTH"},
      {u"DATE(2024, 3)", 2, edMonth, vtUnassigned, "Error in statement: Unexpected value type for MONTH"},
      {u"DATE(2024, 2 QUARTER)", 2, edQuarter, vtMonthDirect, "Error in statement: Unexpected value type for QUARTER"},
      {u"DATE(2024, 3, 1)", 3, edDay, vtMonthDirect, "Error in statement: Unexpected value type for DAY"},
      {u"DATE(2024, 3, 2 MONDAY)", 4, edISODOW, vtMonthDirect, "Error in statement: Invalid value type for ISODAYOFWEEK"},
      {u"ISODATE(2024, 3)", 2, edISOWeek, vtDayDirect, "Error in statement: Unexpected value type for ISOWEEK"},
  };
  // Each case overwrites one part's FieldType and ValueType after the build. GetValue then meets a
  // combination the SQL parser is never asked to produce, and must refuse it with a message naming
  // that kind.
  for (const Case& c : cases) {
    auto* f = Func<TnxSqlsfDate>(c.text);
    ASSERT_NE(f, nullptr) << u8(c.text);
    // Parts count from 1, with the year as 1. In DATE(2024, 3, 2 MONDAY) the weekday written after
    // the ordinal is a separate part, number 4.
    f->GetArg(c.part)->FieldType = c.field;
    f->GetArg(c.part)->ValueType = c.value;
    Variant v;
    EXPECT_EQ(messageOf([&] { f->GetValue(ctx, v); }), c.message) << u8(c.text);
  }
  // An empty constructor is NULL; a DATE accepts any expected type.
  auto* empty = platform::create<TnxSqlsfDate>(trees.back().Root.get());
  // The TnxOwned wrapper frees the bare node at the end of the test.
  TnxOwned<TnxSqlNode> owned(empty);
  // v starts as 1 so the NULL result proves GetValue wrote into it.
  Variant v = Variant(1);
  empty->GetValue(ctx, v);
  EXPECT_TRUE(v.isNull());
  // Even a blob target type is accepted without an exception. GetType still reports nxtDate, and
  // with no parts the node counts as fully static.
  EXPECT_EQ(messageOf([&] { empty->MatchType(ctx, nxtBlob); }), "(no exception)");
  EXPECT_EQ(empty->GetType(ctx), nxtDate);
  EXPECT_EQ(empty->HasStaticValue(ctx), hsvYes);
}

TEST_F(SqlDateTest, TextsOfConstructorsAndParts) {
  struct Case {
    const char16_t* text;
    const char* sql;
  };
  const Case cases[] = {
      {u"DATE(2024, 3, 2 MONDAY)",
       "DATE(DEFAULT FIRST SIGNAL OVERFLOW, 2024 YEAR, 3 MONTH, 2 MONDAY ISODAYOFWEEK)"},
      {u"DATE(DEFAULT LAST CASCADE, CURRENT, NEXT MONTH RESTRICT, EXTRACT FROM d)",
       "DATE(DEFAULT LAST CASCADE OVERFLOW, CURRENT YEAR, NEXT RESTRICT OVERFLOW MONTH, EXTRACT FROM d DAY)"},
      {u"DATE(2024, 2 QUARTER)", "DATE(DEFAULT FIRST SIGNAL OVERFLOW, 2024 YEAR, 2 QUARTER)"},
      {u"ISODATE(2024, MAR, 2 ISOWEEKOFMONTH, FRIDAY)",
       "ISODATE(DEFAULT FIRST SIGNAL OVERFLOW, 2024 ISOYEAR, MAR ISOMONTH, 2 ISOWEEKOFMONTH, FRIDAY ISODAYOFWEEK)"},
      {u"ISODATE(PREV, 1 ISODAYOFYEAR)", "ISODATE(DEFAULT FIRST SIGNAL OVERFLOW, PREV ISOYEAR, 1 ISODAYOFYEAR)"},
  };
  // d only needs to resolve so EXTRACT FROM d builds. ToString prints the name, and the value is
  // never read here.
  b.Names[u"d"] = {Variant::fromDate(platform::encodeDate(2024, 5, 6)), nxtDate};
  for (const Case& c : cases) {
    auto* f = Func<TnxSqlsfDate>(c.text);
    ASSERT_NE(f, nullptr) << u8(c.text);
    // ToString spells out every default. These are DEFAULT FIRST SIGNAL OVERFLOW for the
    // constructor, an overflow rule only when one was given, and the part kind after each value,
    // e.g. ISODAYOFWEEK after 2 MONDAY.
    EXPECT_EQ(u8(f->ToString()), c.sql);
  }
}

TEST_F(SqlDateTest, DatePartEdges) {
  // Each part is made a child of the last tree's root and pushed onto its Kids, so the root frees
  // it with the tree.
  auto part = [&](TnxSqlDateFieldValueType aValue, TnxSqlOverflow aRule, TnxSqlExtractDef aField,
                  std::int32_t aDirect = 0) {
    auto* p = platform::create<TnxSqlDateFieldValue>(trees.back().Root.get());
    trees.back().Root->Kids.push_back(p);
    p->ValueType = aValue;
    p->Overflow = aRule;
    p->FieldType = aField;
    p->DirectValue = aDirect;
    return p;
  };
  // Builds a throwaway tree so trees.back() exists before the first call to part.
  Expr(u"1");
  struct TextCase {
    TnxSqlDateFieldValue* part;
    const char* text;
  };
  const TextCase texts[] = {
      {part(vtNext, ofDefault, edMonth), "NEXT MONTH"},
      {part(vtNext, ofRestrict, edMonth), "NEXT RESTRICT OVERFLOW MONTH"},
      {part(vtNext, ofDefault, edUnspec), "NEXT"},
      {part(vtMonthDirect, ofCascade, edUnspec, 3), "MAR CASCADE OVERFLOW"},
      {part(vtDayDirect, ofSignal, edISODOW, 5), "FRIDAY SIGNAL OVERFLOW ISODAYOFWEEK"},
      {part(vtNull, ofDefault, edDay), "NULL DAY"},
  };
  // The overflow rule is printed between the value and the kind. A part of kind edUnspec prints no
  // kind, and direct values print as names, e.g. 3 as MAR and 5 as FRIDAY.
  for (const TextCase& c : texts) EXPECT_EQ(u8(c.part->ToString()), c.text);

  struct ValueCase {
    TnxSqlDateFieldValueType type;
    std::int32_t direct;
    bool isNull;
    std::int32_t value;
  };
  // Standing alone, a part yields a value only for the direct kinds, which return DirectValue (3
  // and 5 here). PREV, CURRENT, NEXT, FIRST, LAST and vtSimple all give NULL.
  const ValueCase values[] = {{vtPrev, 0, true, 0},        {vtCurrent, 0, true, 0}, {vtNext, 0, true, 0},
                              {vtFirst, 0, true, 0},       {vtLast, 0, true, 0},    {vtMonthDirect, 3, false, 3},
                              {vtDayDirect, 5, false, 5},  {vtSimple, 0, true, 0}};
  for (const ValueCase& c : values) {
    TnxSqlDateFieldValue* p = part(c.type, ofDefault, edMonth, c.direct);
    Variant v;
    p->GetValue(ctx, v);
    EXPECT_EQ(v.isNull(), c.isNull) << int(c.type);
    if (!c.isNull) {
      EXPECT_EQ(v.toInt32(), c.value);
    }
    // Whatever the value kind, the part reports nxtInt32.
    EXPECT_EQ(p->GetType(ctx), nxtInt32);
  }

  TnxSqlDateFieldValue* p = part(vtCurrent, ofDefault, edMonth);
  EXPECT_EQ(messageOf([&] { p->MatchType(ctx, nxtInt32); }), "(no exception)");
  // MatchType accepts only the exact nxtInt32; even the wider nxtInt64 is a type mismatch.
  EXPECT_TRUE(messageOf([&] { p->MatchType(ctx, nxtInt64); }).starts_with("Error in statement: Type mismatch"));
  // CURRENT depends on the statement date, so it is static per context. LAST is fixed (hsvYes).
  // vtSimple reports hsvNo.
  EXPECT_EQ(p->HasStaticValue(ctx), hsvContext);
  EXPECT_EQ(part(vtLast, ofDefault, edMonth)->HasStaticValue(ctx), hsvYes);
  EXPECT_EQ(part(vtSimple, ofDefault, edMonth)->HasStaticValue(ctx), hsvNo);

  // Parts differing only in the overflow rule are not equal.
  TnxSqlDateFieldValue* a = part(vtNext, ofRestrict, edMonth);
  TnxSqlDateFieldValue* c = part(vtNext, ofCascade, edMonth);
  // Equals compares the overflow rule too. Setting c to RESTRICT on the next line makes the pair
  // equal.
  EXPECT_FALSE(a->Equals(c));
  c->Overflow = ofRestrict;
  EXPECT_TRUE(a->Equals(c));
  // A clone compares equal to its source, which shows Clone copies the value kind, rule and field.
  TnxOwned<TnxSqlNode> clone(a->Clone(trees.back().Root.get()));
  EXPECT_TRUE(clone->Equals(a));
  // Clear resets the part so it prints nothing and no longer equals the part it was cloned from.
  static_cast<TnxSqlDateFieldValue*>(clone.get())->Clear();
  EXPECT_EQ(u8(clone->ToString()), "");
  EXPECT_FALSE(clone->Equals(a));
}

TEST_F(SqlDateTest, StaticLevelsOfConstructors) {
  // col has the default static level, which makes DATE(2024, col) not static.
  b.Names[u"col"] = {Variant(std::int32_t(3)), nxtInt32};
  struct Case {
    const char16_t* text;
    TnxSqlHasStaticValue level;
  };
  const Case cases[] = {
      {u"DATE(2024, 3)", hsvYes},
      {u"DATE(CURRENT, 3)", hsvContext},
      {u"DATE(2024, col)", hsvNo},
  };
  // The three cases give three levels: all literals give hsvYes, a CURRENT part gives hsvContext,
  // and a column gives hsvNo.
  for (const Case& c : cases) EXPECT_EQ(Func<TnxSqlsfDate>(c.text)->HasStaticValue(ctx), c.level) << u8(c.text);
}

// Worked values for 2024-03-15, a Friday. DAYOFYEAR is 31 + 29 + 15 = 75. The ISO month of March
// starts 03-04, so the day is 12 of that month in its week 2. 2021-01-01 is a Friday whose
// Thursday is 2020-12-31, so its ISO year is 2020, its ISO week 53 and its ISO month 12.
TEST_F(SqlDateTest, ExtractParts) {
  struct Case {
    const char16_t* text;
    const char* expected;
  };
  const Case cases[] = {
      {u"EXTRACT(YEAR FROM DATE '2024-03-15')", "2024"},
      {u"EXTRACT(QUARTER FROM DATE '2024-03-15')", "1"},
      {u"EXTRACT(MONTH FROM DATE '2024-03-15')", "3"},
      {u"EXTRACT(DAY FROM DATE '2024-03-15')", "15"},
      {u"EXTRACT(DAYOFYEAR FROM DATE '2024-03-15')", "75"},
      {u"EXTRACT(ISODAYOFWEEK FROM DATE '2024-03-15')", "5"},
      {u"EXTRACT(ISODAYOFMONTH FROM DATE '2024-03-15')", "12"},
      {u"EXTRACT(ISOWEEKOFMONTH FROM DATE '2024-03-15')", "2"},
      {u"EXTRACT(ISOWEEK FROM DATE '2024-03-15')", "11"},
      {u"EXTRACT(ISOYEAR FROM DATE '2021-01-01')", "2020"},
      {u"EXTRACT(ISOWEEK FROM DATE '2021-01-01')", "53"},
      {u"EXTRACT(ISOMONTH FROM DATE '2021-01-01')", "12"},
      {u"EXTRACT(ISODAYOFYEAR FROM DATE '2024-01-10')", "10"},
      {u"EXTRACT(HOUR FROM TIMESTAMP '2024-03-15 13:45:07')", "13"},
      {u"EXTRACT(MINUTE FROM TIMESTAMP '2024-03-15 13:45:07')", "45"},
      {u"EXTRACT(SECOND FROM TIME '12:00:07.250')", "7.25"},
      {u"EXTRACT(MINUTE FROM d)", "NULL"},
      {u"EXTRACT(YEAR FROM DATE '1899-12-29')", "1899"},
      {u"EXTRACT(DAY FROM DATE '0001-01-01')", "1"},
  };
  // A NULL date operand makes EXTRACT NULL rather than an error.
  b.Names[u"d"] = {Variant::null(), nxtDate};
  for (const Case& c : cases) EXPECT_EQ(Extract(c.text), c.expected) << u8(c.text);

  // SECOND keeps the fraction, so its type is nxtDouble where the other parts are nxtInt32.
  auto* second = Func<TnxSqlsfExtract>(u"EXTRACT(SECOND FROM TIME '12:00:07.250')");
  EXPECT_EQ(second->GetType(ctx), nxtDouble);
  Variant v;
  second->GetValue(ctx, v);
  EXPECT_DOUBLE_EQ(v.toDouble(), 7.25);
  auto* year = Func<TnxSqlsfExtract>(u"EXTRACT(YEAR FROM DATE '2024-03-15')");
  EXPECT_EQ(year->GetType(ctx), nxtInt32);
  EXPECT_EQ(messageOf([&] { year->MatchType(ctx, nxtDouble); }), "(no exception)");
  EXPECT_TRUE(messageOf([&] { year->MatchType(ctx, nxtNullString); }).starts_with("Error in statement: Type mismatch"));
  // ToString puts a blank before each node, which is why the date literal shows two blanks.
  EXPECT_EQ(u8(year->ToString()), " EXTRACT(YEAR FROM  DATE '2024-03-15')");
  // A value that is not a date-time fails in the argument's type check.
  EXPECT_TRUE(messageOf([&] { Func<TnxSqlsfExtract>(u"EXTRACT(YEAR FROM 'abc')")->GetType(ctx); })
                  .starts_with("Error in statement: Type mismatch"));
  // With the part cleared to edUnspec and the binding dropped, a fresh context yields NULL.
  // Without NewContext, the value cached for the old context could be answered instead (see the
  // next test).
  year->SetXDef(edUnspec);
  year->Unbind();
  NewContext();
  year->GetValue(ctx, v);
  EXPECT_TRUE(v.isNull());
}

TEST_F(SqlDateTest, ExtractKeepsItsValuePerContext) {
  // d is static per context (hsvContext), so EXTRACT may compute once per context.
  b.Names[u"d"] = {Variant::fromDate(platform::encodeDate(2024, 3, 15)), nxtDate, hsvContext};
  TnxSqlSimpleExpression* e = Expr(u"EXTRACT(DAY FROM d)");
  // Digs through the function's first argument to the test operand so its fixed value can be
  // changed in place.
  auto* d = static_cast<sqltest::TnxTestFac*>(
      static_cast<TnxSqlsfExtract*>(static_cast<TnxSqlFacFunc*>(e->Term(0)->Factor(0))->ScalarFunc())
          ->Arg1()
          ->Term(0)
          ->Factor(0));
  EXPECT_EQ(Value(e).toInt32(), 15);
  d->Fixed.Value = Variant::fromDate(platform::encodeDate(2024, 3, 16));
  // Still 15 after the operand changed: the value cached for this context is answered. Only
  // NewContext makes it read 16.
  EXPECT_EQ(Value(e).toInt32(), 15);
  NewContext();
  EXPECT_EQ(Value(e).toInt32(), 16);
}

TEST_F(SqlDateTest, SystemRow) {
  auto* r = Func<TnxSqlsfSystemRow>(u"SYSTEM_ROW#");
  ASSERT_NE(r, nullptr);
  // GetValue alone yields NULL. The node reports hsvYes but is not deterministic.
  EXPECT_EQ(r->GetType(ctx), nxtWord32);
  Variant v = Variant(1);
  r->GetValue(ctx, v);
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(r->HasStaticValue(ctx), hsvYes);
  EXPECT_FALSE(r->IsDeterministic(ctx, false));
  EXPECT_EQ(messageOf([&] { r->MatchType(ctx, nxtWord32); }), "(no exception)");
  EXPECT_TRUE(messageOf([&] { r->MatchType(ctx, nxtInt32); }).starts_with("Error in statement: Type mismatch"));
  EXPECT_EQ(u8(r->ToString()), " SYSTEM_ROW#");
  EXPECT_EQ(u8(r->GetTitle(false)), "SYSTEM_ROW#");
  auto* x = Func<TnxSqlsfExtract>(u"EXTRACT(YEAR FROM DATE '2024-03-15')");
  EXPECT_FALSE(r->Equals(x));
  // Assign between SYSTEM_ROW# and EXTRACT throws in both directions, as does comparing them with
  // Equals.
  EXPECT_FALSE(messageOf([&] { r->Assign(*x); }) == "(no exception)");
  EXPECT_FALSE(messageOf([&] { x->Assign(*r); }) == "(no exception)");
}

TEST_F(SqlDateTest, EveryClassRoundTripsThroughTheNodeStream) {
  b.Names[u"d"] = {Variant::fromDate(platform::encodeDate(2024, 5, 6)), nxtDate};
  const char16_t* const texts[] = {
      u"DATE(DEFAULT LAST CASCADE, 2024, MAR, 2 FRIDAY RESTRICT)",
      u"ISODATE(2024, 3 ISOMONTH, 2 ISOWEEKOFMONTH, FRIDAY)",
      u"DATE(EXTRACT FROM DATE '2021-06-15', NULL)",
      u"EXTRACT(ISOWEEK FROM DATE '2021-01-01')",
      u"SYSTEM_ROW#",
  };
  for (const char16_t* text : texts) {
    TnxSqlSimpleExpression* e = Expr(text);
    auto* func = static_cast<TnxSqlFacFunc*>(e->Term(0)->Factor(0))->ScalarFunc();
    // The function is saved to the node stream and loaded back under the last root. The reloaded
    // node must match the original in class, equality and text, and so must a clone.
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(func), trees.back().Root.get()));
    EXPECT_EQ(back->className(), func->className()) << u8(text);
    EXPECT_TRUE(back->Equals(func)) << u8(text);
    EXPECT_EQ(u8(back->ToString()), u8(func->ToString()));
    TnxOwned<TnxSqlNode> clone(func->Clone(trees.back().Root.get()));
    EXPECT_TRUE(clone->Equals(func)) << u8(text);
  }
  // DATE and ISODATE do not take each other's parts.
  auto* date = Func<TnxSqlsfDate>(u"DATE(2024, 3, 1)");
  auto* iso = Func<TnxSqlsfDate>(u"ISODATE(2024, 3, 1)");
  EXPECT_FALSE(date->Equals(iso));
  EXPECT_FALSE(messageOf([&] { date->Assign(*iso); }) == "(no exception)");
}

TEST_F(SqlDateTest, StoredRoutineTreeReloadsAndGivesTheSameValues) {
  // The statement date moves to 2024-03-20 for this routine.
  sqldatetest::gFixedNow = platform::encodeDateTime(2024, 3, 20, 8, 0, 0, 0);
  // A new context is made after moving gFixedNow so CURRENT reads the new statement date. For
  // example, CURRENT year 2024 with NEXT MONTH from March gives April, and LAST gives the 30th.
  NewContext();
  struct Case {
    const char16_t* text;
    const char* expected;
  };
  const Case cases[] = {{u"DATE(CURRENT, NEXT MONTH RESTRICT, LAST)", "2024-04-30"},
                        {u"ISODATE(2024, 3 ISOMONTH, 2 ISOWEEKOFMONTH, FRIDAY)", "2024-03-15"}};
  for (const Case& c : cases) {
    TnxSqlSimpleExpression* e = Expr(c.text);
    EXPECT_EQ(sqldatetest::dateText(Value(e)), c.expected);
    // The whole expression, not just the function, goes through the stream and must give the same
    // value after reload.
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(e), trees.back().Root.get()));
    auto* loaded = platform::objectAs<TnxSqlSimpleExpression>(back.get());
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->Equals(e));
    EXPECT_EQ(sqldatetest::dateText(Value(loaded)), c.expected);
  }
}

// ---- a sample of days through the trees, against <chrono>

namespace chr = std::chrono;

// An ISO week-date, with weekday 1 for Monday through 7 for Sunday.
struct IsoWeekDate {
  int year, week, weekday;
};

// The ISO year and week are those of the Thursday in aDay's week. Example: 2021-01-01 has wd 5, so
// its Thursday is 2020-12-31. That is 365 days after 2020-01-01, giving 365 / 7 + 1 = week 53 of
// 2020.
IsoWeekDate chronoIsoWeek(chr::sys_days aDay) {
  const int wd = int(chr::weekday{aDay}.iso_encoding());
  const chr::sys_days thursday = aDay + chr::days{4 - wd};
  const chr::year_month_day t{thursday};
  const chr::sys_days jan1 = t.year() / 1 / 1;
  return {int(t.year()), int((thursday - jan1).count() / 7 + 1), wd};
}

struct IsoMonthDate {
  int year, month, week, weekday;
};

// The ISO month is the month of the week's Thursday, and the week of month is (Thursday's day − 1)
// / 7 + 1. For 2024-03-15, the Thursday is 03-14, giving month 3 and week (14 − 1) / 7 + 1 = 2.
IsoMonthDate chronoIsoMonth(chr::sys_days aDay) {
  const int wd = int(chr::weekday{aDay}.iso_encoding());
  const chr::year_month_day t{aDay + chr::days{4 - wd}};
  return {int(t.year()), int(unsigned(t.month())), (int(unsigned(t.day())) - 1) / 7 + 1, wd};
}

// Renders a day as an SQL date literal, used only to name a failing day.
std::u16string dateLiteral(const chr::year_month_day& aDay) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "DATE '%04d-%02d-%02d'", int(aDay.year()), unsigned(aDay.month()), unsigned(aDay.day()));
  return platform::fromUtf8(buf);
}

TEST_F(SqlDateTest, SampleOfDaysAgreesWithChrono) {
  std::vector<chr::sys_days> days;
  // Every day of the years around the century and leap rules, and the ends.
  for (int y : {1, 2, 99, 100, 101, 399, 400, 401, 1582, 1899, 1900, 1901, 1999, 2000, 2001, 2003, 2004, 2020, 2021,
                2100, 9998, 9999})
    for (chr::sys_days d = chr::year{y} / 1 / 1; d <= chr::sys_days{chr::year{y} / 12 / 31}; d += chr::days{1})
      days.push_back(d);
  // The fixed seed makes the random part of the sample the same on every run.
  std::mt19937 rng(20240315);
  // The bounds are day counts of the first and last supported days, so each pick is a valid day
  // from year 1 to year 9999.
  std::uniform_int_distribution<int> pick(int(chr::sys_days{chr::year{1} / 1 / 1}.time_since_epoch().count()),
                                          int(chr::sys_days{chr::year{9999} / 12 / 31}.time_since_epoch().count()));
  for (int i = 0; i < 20000; ++i) days.push_back(chr::sys_days{chr::days{pick(rng)}});

  // One tree per kind, fed each day through a fixed operand.
  b.Names[u"d"] = {Variant::fromDate(0), nxtDate};
  b.Names[u"y"] = {Variant(std::int32_t(0)), nxtInt32};
  b.Names[u"m"] = {Variant(std::int32_t(0)), nxtInt32};
  b.Names[u"n"] = {Variant(std::int32_t(0)), nxtInt32};
  static const TnxSqlExtractDef kParts[] = {edYear, edQuarter, edMonth, edDay, edDOY, edISODOW, edISOWeek,
                                            edISOMonth, edISOYear, edISOWOM, edISODOM, edISODOY};
  std::vector<TnxSqlSimpleExpression*> extracts;
  // The order of kParts must match the order of expected[] below, because the two are compared by
  // index.
  for (TnxSqlExtractDef p : kParts) extracts.push_back(Expr(u"EXTRACT(" + nxString(nxSqlExtractDefText(p)) + u" FROM d)"));
  TnxSqlSimpleExpression* byDoy = Expr(u"DATE(y, n DAYOFYEAR)");
  TnxSqlSimpleExpression* byYmd = Expr(u"DATE(y, m, n)");
  TnxSqlSimpleExpression* byIsoWeek = Expr(u"ISODATE(y, m, n)");
  TnxSqlSimpleExpression* byIsoMonth = Expr(u"ISODATE(y, m ISOMONTH, n)");
  TnxSqlSimpleExpression* plusMonth = Expr(u"d + INTERVAL '1' MONTH");
  // All test operands of every tree are collected so that set changes a name everywhere it occurs.
  std::vector<sqltest::TnxTestFac*> operands;
  for (auto& t : trees)
    t.Node->Traverse([&](TnxSqlNode* aNode, platform::TObject*) {
      if (auto* f = platform::objectAs<sqltest::TnxTestFac>(aNode)) operands.push_back(f);
    }, nullptr, true);
  auto set = [&](const char16_t* aName, const Variant& aValue) {
    for (sqltest::TnxTestFac* f : operands)
      if (f->Name == aName) f->Fixed.Value = aValue;
  };
  auto number = [&](TnxSqlSimpleExpression* e) { return std::int64_t(Value(e).toDouble()); };

  // Day numbers count from oleZero. n is the value passed to Variant::fromDate and expected back
  // from every constructor.
  const chr::sys_days oleZero = chr::year{1899} / 12 / 30;
  int failures = 0;
  for (chr::sys_days day : days) {
    // Stops after eleven failing days so a broken rule does not flood the output.
    if (failures > 10) break;
    const chr::year_month_day ymd{day};
    const std::int64_t n = (day - oleZero).count();
    const int y = int(ymd.year()), mo = int(unsigned(ymd.month())), dd = int(unsigned(ymd.day()));
    const int doy = int((day - chr::sys_days{ymd.year() / 1 / 1}).count()) + 1;
    const IsoWeekDate iw = chronoIsoWeek(day);
    const IsoMonthDate im = chronoIsoMonth(day);
    // ISODAYOFMONTH and ISODAYOFYEAR are derived as 7 × (week − 1) + weekday. For example, the ISO
    // month week 2, Friday gives 12.
    const std::int64_t expected[] = {y, (mo - 1) / 3 + 1, mo, dd, doy, iw.weekday, iw.week, im.month, iw.year,
                                     im.week, 7 * (im.week - 1) + im.weekday, 7 * (iw.week - 1) + iw.weekday};
    set(u"d", Variant::fromDate(double(n)));
    // A fresh context per day keeps any value cached for the previous day's context from being
    // answered.
    NewContext();
    bool ok = true;
    for (std::size_t i = 0; i < extracts.size(); ++i) ok = ok && number(extracts[i]) == expected[i];
    set(u"y", Variant(std::int32_t(y)));
    set(u"n", Variant(std::int32_t(doy)));
    ok = ok && number(byDoy) == n;
    set(u"m", Variant(std::int32_t(mo)));
    set(u"n", Variant(std::int32_t(dd)));
    ok = ok && number(byYmd) == n;
    set(u"y", Variant(std::int32_t(iw.year)));
    set(u"m", Variant(std::int32_t(iw.week)));
    set(u"n", Variant(std::int32_t(iw.weekday)));
    ok = ok && (day > chr::sys_days{chr::year{9999} / 12 / 31} || number(byIsoWeek) == n);
    set(u"y", Variant(std::int32_t(im.year)));
    set(u"m", Variant(std::int32_t(im.month)));
    set(u"n", Variant(std::int32_t(7 * (im.week - 1) + im.weekday)));
    ok = ok && number(byIsoMonth) == n;
    // One calendar month on, the day clamped to the target month.
    if (y < 9999 || mo < 12) {
      // The target is built from the first of the month, then the original day is capped at the
      // target month's last day. For example, 2024-01-31 gives 2024-02-29.
      const chr::year_month_day next = ymd.year() / ymd.month() / 1 + chr::months{1};
      const chr::year_month_day clamped =
          next.year() / next.month() / std::min(ymd.day(), chr::year_month_day_last{next.year() / next.month() / chr::last}.day());
      ok = ok && number(plusMonth) == (chr::sys_days{clamped} - oleZero).count();
    }
    if (!ok) {
      ++failures;
      ADD_FAILURE() << u8(dateLiteral(ymd));
    }
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
