// INTERVAL literals built from SQL text: stepping dates and timestamps by
// every qualifier, the sign before and inside the string, fractions of a
// second, parameter text that changes between executions, the refusals with
// their messages, the SQL text and the node stream.
#include "nxsqlCondExpInterval.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nxsqlCondExpFactor.h"
#include "nxsqlDateTestSupport.h"

namespace {

using platform::Variant;
using sqldatetest::DateTreeTest;
using sqldatetest::messageOf;
using sqltest::u8;

// A date-tree fixture with one helper that reaches the interval literal inside a parsed
// expression, so tests can inspect its state, text and stream.
class SqlIntervalTest : public DateTreeTest {
 protected:
  // Takes term aTerm of the expression, then that term's first factor as a literal factor, then
  // its literal as an interval literal. Both casts are static and unchecked, so the term must hold
  // an interval literal. In "DATE '…' + INTERVAL …" term 0 is the date and term 1 is the interval.
  TnxSqlIntervalLiteral* Interval(TnxSqlSimpleExpression* aExpr, std::size_t aTerm) {
    auto* fac = static_cast<TnxSqlFacLit*>(aExpr->Term(std::int32_t(aTerm))->Factor(0));
    return static_cast<TnxSqlIntervalLiteral*>(fac->Literal());
  }
};

// Each SQL text goes through Eval and is compared with the text of the resulting date or
// timestamp.
TEST_F(SqlIntervalTest, StepsDatesByEveryQualifier) {
  struct Case {
    const char16_t* text;
    const char* expected;
  };
  // Worked numbers: '1-6' YEAR TO MONTH is 18 months, so 2024-01-15 moves to 2025-07-15, and
  // subtracting it gives 2022-07-15. '1.0057' SECOND keeps .005 because the fourth digit is cut,
  // not rounded. 2024-01-31 plus one month clamps to 2024-02-29, while 2023-01-31 clamps to
  // 2023-02-28.
  const Case cases[] = {
      // Months move the calendar month and clamp the day.
      {u"DATE '2024-01-31' + INTERVAL '1' MONTH", "2024-02-29"},
      {u"DATE '2023-01-31' + INTERVAL '1' MONTH", "2023-02-28"},
      {u"DATE '2024-02-29' + INTERVAL '1' YEAR", "2025-02-28"},
      {u"DATE '2024-03-31' - INTERVAL '1' MONTH", "2024-02-29"},
      {u"DATE '2024-01-15' + INTERVAL '1-6' YEAR TO MONTH", "2025-07-15"},
      {u"DATE '2024-01-15' - INTERVAL '1-6' YEAR TO MONTH", "2022-07-15"},
      {u"DATE '2024-01-15' + INTERVAL '14' MONTH", "2025-03-15"},
      {u"DATE '2024-01-15' + INTERVAL '20' DAY", "2024-02-04"},
      {u"TIMESTAMP '2024-01-01 23:30:00' + INTERVAL '45' MINUTE", "2024-01-02 00:15:00.000"},
      {u"TIMESTAMP '2024-03-01 00:00:00' - INTERVAL '1 01:00' DAY TO MINUTE", "2024-02-28 23:00:00.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '2 03' DAY TO HOUR", "2024-01-03 03:00:00.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '2 03:04' DAY TO MINUTE", "2024-01-03 03:04:00.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '2 03:04:05.5' DAY TO SECOND", "2024-01-03 03:04:05.500"},
      {u"TIMESTAMP '2024-01-01 22:00:00' + INTERVAL '5' HOUR", "2024-01-02 03:00:00.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '5:30' HOUR TO MINUTE", "2024-01-01 05:30:00.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '5:30:15' HOUR TO SECOND", "2024-01-01 05:30:15.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '90' MINUTE", "2024-01-01 01:30:00.000"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '2:30.25' MINUTE TO SECOND", "2024-01-01 00:02:30.250"},
      {u"TIMESTAMP '2024-01-01 00:00:00' - INTERVAL '61' SECOND", "2023-12-31 23:58:59.000"},
      // The digits after "." are a decimal fraction, cut after the third.
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '1.5' SECOND", "2024-01-01 00:00:01.500"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '2.25' SECOND", "2024-01-01 00:00:02.250"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '1.500' SECOND", "2024-01-01 00:00:01.500"},
      {u"TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '1.0057' SECOND", "2024-01-01 00:00:01.005"},
      // A minus right after the quote negates; with a sign before the string the two cancel.
      {u"DATE '2024-01-10' + INTERVAL '-3' DAY", "2024-01-07"},
      {u"DATE '2024-01-10' + INTERVAL - '-3' DAY", "2024-01-13"},
      {u"DATE '2024-01-10' - INTERVAL '-3' DAY", "2024-01-13"},
      {u"DATE '2024-01-10' + INTERVAL - '3' DAY", "2024-01-07"},
      {u"DATE '2024-01-10' - INTERVAL - '3' DAY", "2024-01-13"},
      {u"DATE '2024-01-10' + INTERVAL '-1-2' YEAR TO MONTH", "2022-11-10"},
      // Whole days keep the time of day also before 1899-12-30.
      {u"TIMESTAMP '1899-12-28 06:00:00' + INTERVAL '3' DAY", "1899-12-31 06:00:00.000"},
      {u"TIMESTAMP '1899-12-31 06:00:00' - INTERVAL '2' DAY", "1899-12-29 06:00:00.000"},
  };
  // On a mismatch, the SQL text is printed in UTF-8 so the failing case can be found.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << u8(c.text);
}

// Eval gives back the whole exception message in place of a value, so every case checks the exact
// wording. That wording includes the missing space before "Use" and the trailing period on some
// messages.
TEST_F(SqlIntervalTest, RefusesMalformedTextsWithTheirMessages) {
  struct Case {
    const char16_t* text;
    const char* message;
  };
  // The minus cases pin the sign rule. A minus is accepted only right after the opening quote, or
  // once as the YEAR TO MONTH separator. A trailing minus, a leading blank, a doubled minus and a
  // second separator are all refused.
  const Case cases[] = {
      {u"DATE '2024-01-10' + INTERVAL '16' YEAR TO MONTH",
       "Error in statement: Syntax error in interval literal: \"-\" expected"},
      {u"DATE '2024-01-10' + INTERVAL '1:30' SECOND",
       "Error in statement: Syntax error in interval literalUse \".\" to specify milliseconds."},
      {u"DATE '2024-01-10' + INTERVAL 'a' DAY", "Invalid character in interval literal at line 1, pos 30:a"},
      {u"DATE '2024-01-10' + INTERVAL '1' DAY TO DAY", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '1' MONTH TO DAY", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '1' SECOND TO SECOND", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '1' YEAR TO DAY", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '1' HOUR TO DAY", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '12' DAY TO HOUR",
       "Error in statement: Syntax error in interval literal: \" \" expected."},
      {u"DATE '2024-01-10' + INTERVAL '1 12' DAY TO MINUTE",
       "Error in statement: Syntax error in interval literal: \":\" expected."},
      {u"DATE '2024-01-10' + INTERVAL '12' HOUR TO SECOND",
       "Error in statement: Syntax error in interval literal: \":\" expected."},
      // A minus anywhere but right after the quote or as the YEAR TO MONTH separator.
      {u"DATE '2024-01-10' + INTERVAL '3-' DAY", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL ' -3' DAY", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '1 -2' DAY TO HOUR", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '1-2-3' YEAR TO MONTH", "Error in statement: Syntax error in interval literal"},
      {u"DATE '2024-01-10' + INTERVAL '--3' DAY", "Error in statement: Syntax error in interval literal"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.message) << u8(c.text);
}

// A failed parse is not remembered as a success. Both evaluations parse again and throw the same
// message, and the literal is still not converted afterwards.
TEST_F(SqlIntervalTest, AParseErrorRepeatsOnTheNextUse) {
  TnxSqlSimpleExpression* e = Expr(u"DATE '2024-01-10' + INTERVAL '1' DAY TO DAY");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(messageOf([&] { Value(e); }), "Error in statement: Syntax error in interval literal");
  EXPECT_FALSE(Interval(e, 1)->Converted());
}

TEST_F(SqlIntervalTest, NullsTypesAndRows) {
  // b.Names binds the name "d" to a fake operand that holds a NULL date. Adding an interval to it
  // must give NULL, not an error.
  b.Names[u"d"] = {Variant::null(), nxtDate};
  EXPECT_EQ(Eval(u"d + INTERVAL '1' DAY"), "NULL");

  // A bare interval has no value of its own.
  TnxSqlSimpleExpression* bare = Expr(u"INTERVAL '1' DAY");
  EXPECT_EQ(bare->GetType(ctx), nxtInterval);
  // A bare interval reports type nxtInterval, but its value is an empty string. Its only use is to
  // be added to a date or timestamp.
  Variant v;
  bare->GetValue(ctx, v);
  EXPECT_TRUE(v.isString());
  EXPECT_EQ(u8(v.toString()), "");

  // Only dates and timestamps take an interval.
  EXPECT_TRUE(messageOf([&] { bare->MatchType(ctx, nxtTime); }).starts_with("Error in statement: Type mismatch"));
  EXPECT_TRUE(messageOf([&] { bare->MatchType(ctx, nxtInt32); }).starts_with("Error in statement: Type mismatch"));
  EXPECT_EQ(messageOf([&] { bare->MatchType(ctx, nxtDate); }), "(no exception)");
  EXPECT_EQ(messageOf([&] { bare->MatchType(ctx, nxtDateTime); }), "(no exception)");

  // The sign before the string stays set: every row steps back.
  b.Names[u"r"] = {Variant::fromDate(platform::encodeDate(2024, 1, 10)), nxtDate};
  // Term 0's first factor is the test factor bound to "r". Rewriting its Fixed.Value between
  // evaluations stands in for moving from row to row.
  TnxSqlSimpleExpression* e = Expr(u"r + INTERVAL - '3' DAY");
  auto* row = static_cast<sqltest::TnxTestFac*>(e->Term(0)->Factor(0));
  // The sign written before the string must hold for every row. For day 2 the expected result is
  // 2024-01-02 minus 3 days, which is 2023-12-30.
  for (int day : {10, 20, 2}) {
    row->Fixed.Value = Variant::fromDate(platform::encodeDate(2024, 1, day));
    EXPECT_EQ(sqldatetest::dateText(Value(e)), sqldatetest::dateText(Variant::fromDate(platform::encodeDate(2024, 1, day) - 3)));
  }
}

TEST_F(SqlIntervalTest, ParameterTextFollowsEachNewValue) {
  TnxSqlSimpleExpression* e = Expr(u"DATE '2024-01-10' + INTERVAL :p DAY");
  EXPECT_EQ(u8(Interval(e, 1)->ToString()), " INTERVAL ? /* 0 */ DAY");
  struct Step {
    Variant value;
    const char* expected;
  };
  const Step steps[] = {{Variant(u"2"), "2024-01-12"},
                        {Variant(u"5"), "2024-01-15"},
                        {Variant(std::int32_t(7)), "2024-01-17"},
                        {Variant(u"-1"), "2024-01-09"}};
  for (const Step& s : steps) {
    // Strings are bound as nxtNullString and other values as nxtInt32. The Int32 7 still steps the
    // date by seven days, to 2024-01-17.
    block->SetParameter(0, s.value, nxptInput, nullptr, s.value.isString() ? nxtNullString : nxtInt32);
    EXPECT_EQ(sqldatetest::dateText(Value(e)), s.expected);
  }
  // Parameter text that cannot be parsed is reported without the "line, pos" part that a literal
  // in the statement gets.
  block->SetParameter(0, Variant(u"x"), nxptInput, nullptr, nxtNullString);
  EXPECT_EQ(messageOf([&] { Value(e); }), "Invalid character in interval literal:x");
}

TEST_F(SqlIntervalTest, TextCopiesAndStream) {
  TnxSqlSimpleExpression* e = Expr(u"DATE '2024-01-10' + INTERVAL '1-6' YEAR TO MONTH");
  TnxSqlIntervalLiteral* lit = Interval(e, 1);
  EXPECT_EQ(u8(lit->ToString()), " INTERVAL '1-6' YEAR TO MONTH");
  TnxSqlIntervalLiteral* neg = Interval(Expr(u"DATE '2024-01-10' - INTERVAL - '3' DAY"), 1);
  EXPECT_EQ(u8(neg->ToString()), " INTERVAL - '3' DAY");

  // End unit, start unit, text, sign.
  const std::vector<std::uint8_t> bytes = sqltest::savedNode(lit);
  const std::vector<std::uint8_t> golden = {
      0xff, 0x01, 0x00, 0x00, 0x00, 0x15, 'T',  'n',  'x',  'S',  'q',  'l',  'I',  'n',  't',  'e',
      'r',  'v',  'a',  'l',  'L',  'i',  't',  'e',  'r',  'a',  'l',  0x02, 0x00, 0x00, 0x00,  // MONTH
      0x01, 0x00, 0x00, 0x00,                                                                    // YEAR
      0x05, 0x00, 0x00, 0x00, '\'', '1', '-',  '6',  '\'',                                        // text
      0x00};                                                                                     // sign
  EXPECT_EQ(bytes, golden);
  // loadedNode rebuilds the node under the current tree's root. The copy must equal the original,
  // must differ from the negated literal, and must keep both of its units.
  TnxOwned<TnxSqlNode> back(sqltest::loadedNode(bytes, trees.back().Root.get()));
  ASSERT_TRUE(back->is<TnxSqlIntervalLiteral>());
  EXPECT_TRUE(back->Equals(lit));
  EXPECT_FALSE(back->Equals(neg));
  auto* loaded = static_cast<TnxSqlIntervalLiteral*>(back.get());
  EXPECT_EQ(loaded->StartDef(), iYear);
  EXPECT_EQ(loaded->EndDef(), iMonth);
  // Adding YEAR TO MONTH '1-6' moves 2024-01-10 by 18 months, to 2025-07-10.
  EXPECT_DOUBLE_EQ(loaded->AddIntervalTo(ctx, platform::encodeDate(2024, 1, 10)), platform::encodeDate(2025, 7, 10));

  TnxOwned<TnxSqlNode> negBack(sqltest::loadedNode(sqltest::savedNode(neg), trees.back().Root.get()));
  EXPECT_TRUE(negBack->Equals(neg));
  // Clone copies the negation as well. Clearing it on the clone breaks equality, which shows that
  // the sign takes part in Equals.
  TnxOwned<TnxSqlNode> clone(neg->Clone(trees.back().Root.get()));
  EXPECT_TRUE(clone->Equals(neg));
  static_cast<TnxSqlIntervalLiteral*>(clone.get())->SetNegated(false);
  EXPECT_FALSE(clone->Equals(neg));
}

}  // namespace
