// CAST and the length functions over literals, fixed operands and the
// columns of a real table.
#include "nxsqlSyntaxFuncTestSupport.h"

namespace synfunctest {
namespace {

// Adds nothing to SyntaxFuncTest, so these tests only get a suite name of their own.
class SyntaxCastTest : public SyntaxFuncTest {};

// Each expected string is a type tag and the value, or "ERR" and the message. Conversions to
// integer types drop the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. An integer out of
// range names the target type and the value. A double too large for the target fails instead as an
// invalid floating point operation.
TEST_F(SyntaxCastTest, ConversionsByTargetType) {
  // A number cast to a VARCHAR that is too short fails with truncation, while a string is cut, so
  // '12345' becomes '123'. CHAR pads to its length with spaces. A TIME result carries the date
  // 1899-12-30. A date or time cast to text keeps its literal keyword, as in DATE'2025-04-20'.
  const TExprCase cases[] = {
      {u"CAST(300 AS BYTE)", "ERR Range error while casting: byte value out of range:300"},
      {u"CAST(255 AS BYTE)", "UI1 255"},
      {u"CAST(-1 AS WORD)", "ERR Range error while casting: word value out of range:-1"},
      {u"CAST(70000 AS SMALLINT)", "ERR Range error while casting: smallint value out of range:70000"},
      {u"CAST(-129 AS SHORTINT)", "ERR Range error while casting: shortint value out of range:-129"},
      {u"CAST(4294967296 AS DWORD)", "ERR Range error while casting: dword value out of range:4294967296"},
      {u"CAST(3000000000 AS INTEGER)", "ERR Range error while casting: integer value out of range:3000000000"},
      {u"CAST(2.9 AS INTEGER)", "I4 2"},
      {u"CAST(1e300 AS BIGINT)", "ERR Invalid floating point operation"},
      {u"CAST(-1e19 AS INTEGER)", "ERR Invalid floating point operation"},
      {u"CAST(9.2e18 AS BIGINT)", "I8 9200000000000000000"},
      {u"CAST(-9.2233720368547758e18 AS BIGINT)", "I8 -9223372036854775808"},
      {u"CAST(-2.9 AS INTEGER)", "I4 -2"},
      {u"CAST('12' AS INTEGER)", "I4 12"},
      {u"CAST('12' AS BIGINT)", "I8 12"},
      {u"CAST(TRUE AS INTEGER)", "I4 1"},
      {u"CAST('1.5' AS DOUBLE PRECISION)", "R8 1.5"},
      {u"CAST('2025-04-20' AS DATE)", "DATE 2025-04-20 00:00:00.000"},
      {u"CAST('2025-4-20' AS DATE)",
       "ERR Error in statement: Cast error: The string \"2025-4-20\" does not represent a valid SQL date"},
      {u"CAST('10:30:05' AS TIME)", "DATE 1899-12-30 10:30:05.000"},
      {u"CAST('10:30' AS TIME)",
       "ERR Error in statement: Cast error: The string \"10:30\" does not represent a valid SQL time"},
      {u"CAST('2025-04-20 10:30:00' AS TIMESTAMP)", "DATE 2025-04-20 10:30:00.000"},
      {u"CAST(TIMESTAMP '2025-04-20 10:30:00' AS DATE)", "DATE 2025-04-20 00:00:00.000"},
      {u"CAST(TIMESTAMP '2025-04-20 10:30:00' AS VARCHAR(40))", "STR 'TIMESTAMP'2025-04-20 10:30:00''"},
      {u"CAST(DATE '2025-04-20' AS VARCHAR(40))", "STR 'DATE'2025-04-20''"},
      {u"CAST(TIME '10:30:00' AS VARCHAR(40))", "STR 'TIME'10:30:00''"},
      {u"CAST(12345 AS VARCHAR(3))", "ERR Error in statement: Invalid cast at line 1, pos 5 string data truncation"},
      {u"CAST(12345 AS VARCHAR(5))", "STR '12345'"},
      {u"CAST('12345' AS VARCHAR(3))", "STR '123'"},
      {u"CAST('ab' AS CHAR(5))", "STR 'ab   '"},
      {u"CAST('ab' AS VARCHAR(5))", "STR 'ab'"},
      {u"CAST('ab' AS CHAR(2000000000))", "ERR Error in statement: Invalid cast at line 1, pos 5"},
      {u"CAST(TRUE AS VARCHAR(5))", "STR 'TRUE'"},
      {u"CAST(2.5 AS VARCHAR(10))", "STR '2.5'"},
      {u"CAST('true' AS BOOLEAN)", "BOOL TRUE"},
      {u"CAST('False' AS BOOLEAN)", "BOOL FALSE"},
      {u"CAST(0 AS BOOLEAN)", "BOOL FALSE"},
      {u"CAST('yes' AS BOOLEAN)", "ERR Error in statement: Invalid cast at line 1, pos 5"},
      {u"CAST(5 AS TIME)", "ERR Error in statement: Invalid cast at line 1, pos 5"},
      {u"CAST(1.23456 AS DECIMAL(5,2))", "CY 1.23"},
      {u"CAST(123456 AS DECIMAL(5,2))", "ERR BCD overflow"},
      {u"CAST(1 AS BCD(2,2))", "ERR DECIMAL precision must be greater than scale"},
      {u"CAST(1 AS MONEY)", "CY 1"},
      {u"CAST(1.23456 AS FMTBCD(20,3))", "BCD 1.234"},
      {u"CAST('{6f9619ff-8b86-d011-b42d-00c04fc964ff}' AS GUID)", "STR '{6F9619FF-8B86-D011-B42D-00C04FC964FF}'"},
      {u"CAST(5 AS GUID)", "ERR Error in statement: Invalid cast at line 1, pos 5"},
      {u"CAST(NULL AS INTEGER)", "NULL"},
      {u"CAST(nl AS VARCHAR(3))", "NULL"},
      {u"CAST(dp AS INTEGER)", "I4 45767"},
      {u"CAST(z AS INTEGER)", "I4 45767"},
      {u"CAST(c AS CHAR(5))", "STR 'abc  '"},
  };
  // A failing case prints its SQL text, converted to UTF-8, after the mismatch.
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
  // Confirms that 45767, which dp and z give when cast to INTEGER, is the platform's date number
  // for 2025-04-20, so those integer results read as that date.
  EXPECT_EQ(platform::encodeDate(2025, 4, 20), 45767.0);
}

// Text parses with "." as decimal point whatever the user's settings are.
TEST_F(SyntaxCastTest, NumbersFromTextIgnoreTheUserLocale) {
  // Both results are taken into strings before the settings are restored. The checks therefore run
  // on values computed under the comma settings, and later tests see the original settings.
  const platform::FormatSettings saved = platform::defaultFormatSettings();
  platform::FormatSettings comma = saved;
  // With ',' as decimal point and '.' as thousands separator, reading '1.5' by the user's settings
  // would not give 1.5, and printing 1.5 would give "1,5".
  comma.DecimalSeparator = u',';
  comma.ThousandSeparator = u'.';
  platform::setDefaultFormatSettings(comma);
  const std::string value = Eval(u"CAST('1.5' AS DOUBLE PRECISION)");
  const std::string text = Eval(u"CAST(1.5 AS VARCHAR(10))");
  platform::setDefaultFormatSettings(saved);
  EXPECT_EQ(value, "R8 1.5");
  EXPECT_EQ(text, "STR '1.5'");
}

TEST_F(SyntaxCastTest, TypeSizeAndMatching) {
  // The result type comes from the target even for a NULL operand.
  TnxSqlSimpleExpression* e = Expr(u"CAST(NULL AS INTEGER)");
  EXPECT_EQ(e->GetType(ctx.get()), nxtInt32);
  // ASSERT_NE ends the test here if no cast function node is found, before it would be
  // dereferenced.
  auto* cast = FuncOf<TnxSqlsfCast>(Expr(u"CAST(s AS CHAR(7))"));
  ASSERT_NE(cast, nullptr);
  EXPECT_EQ(cast->GetType(ctx.get()), nxtNullString);
  // The size is the CHAR length given in the cast, 7, not the length of s.
  EXPECT_EQ(cast->GetSize(ctx.get()), 7);
  EXPECT_EQ(cast->GetDecimals(ctx.get()), 1);
  // A wide string target is accepted for this string-typed cast. An integer target throws the
  // mismatch message, which quotes the cast's text.
  EXPECT_NO_THROW(cast->MatchType(ctx.get(), nxtWideString));
  // The lambda returns an empty string only to fit Failing, which reports the thrown error as "ERR
  // " followed by its message.
  EXPECT_EQ(Failing([&] {
              cast->MatchType(ctx.get(), nxtInt32);
              return std::string();
            }),
            "ERR Error in statement: Type mismatch [ CAST(s AS  CHAR(7) )]");
}

// A CAST with a collation gives its result that locale, so a later
// comparison collates by it.
TEST_F(SyntaxCastTest, CollationOfTheResultRulesALaterComparison) {
  // A condition that Cond does not give back counts as tsbUnknown.
  auto truth = [&](std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    return c ? c->AsBoolean(ctx.get()) : tsbUnknown;
  };
  // Comparing s with the full-width 'ａｂｃ' gives False by default. Only the cast with IGNORE WIDTH
  // makes it True; the locale alone, without that flag, still gives False.
  EXPECT_EQ(truth(u"s = 'ａｂｃ'"), tsbFalse);
  EXPECT_EQ(truth(u"CAST(s AS VARCHAR(10) LOCALE 1033 IGNORE WIDTH) = 'ａｂｃ'"), tsbTrue);
  EXPECT_EQ(truth(u"CAST(s AS VARCHAR(10) LOCALE 1033) = 'ａｂｃ'"), tsbFalse);
  // The descriptor holds the cast's locale number and exactly the flags named: kana type ignored,
  // width not.
  auto* cast = FuncOf<TnxSqlsfCast>(Expr(u"CAST(s AS VARCHAR(10) LOCALE 1041 IGNORE KANA TYPE)"));
  TnxLocaleDescriptor* d = cast->GetLocaleDesc(ctx.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Locale(), 1041u);
  EXPECT_TRUE(d->IgnoreKanaType());
  EXPECT_FALSE(d->IgnoreWidth());
  EXPECT_EQ(Failing([&] {
              // The unknown collation is reported when the descriptor is asked for, not when Expr
              // builds the expression.
              FuncOf<TnxSqlsfCast>(Expr(u"CAST(s AS VARCHAR(10) COLLATE 'no such collation')"))->GetLocaleDesc(ctx.get());
              return std::string();
            }),
            "ERR Unknown collation:no such collation");
  // Without a clause of its own the argument's locale passes through.
  auto* plain = FuncOf<TnxSqlsfCast>(Expr(u"CAST(j AS VARCHAR(10))"));
  // This is pointer equality: the cast returns the same descriptor object as table field 5, not a
  // new one.
  EXPECT_EQ(plain->GetLocaleDesc(ctx.get()), table->FieldNC(5)->GetLocaleDesc());
}

// s holds three single-byte characters and w three wide ones, so USING OCTETS doubles w's length
// to 6. A number is counted by its text, so 12345 gives 5. A NULL argument gives NULL.
TEST_F(SyntaxCastTest, Lengths) {
  const TExprCase cases[] = {
      {u"CHAR_LENGTH(w)", "I4 3"},
      {u"CHAR_LENGTH(w USING OCTETS)", "I4 6"},
      {u"CHARACTER_LENGTH(s USING CHARACTERS)", "I4 3"},
      {u"OCTET_LENGTH(s)", "I4 3"},
      {u"OCTET_LENGTH(w)", "I4 6"},
      // CP932 stores each of these characters in two bytes.
      {u"CHAR_LENGTH(j)", "I4 3"},
      {u"OCTET_LENGTH(j)", "I4 6"},
      {u"CHAR_LENGTH(j USING OCTETS)", "I4 6"},
      {u"CHAR_LENGTH(X'0102')", "I4 2"},
      {u"OCTET_LENGTH(nl)", "NULL"},
      {u"CHAR_LENGTH(k)", "NULL"},
      {u"CHAR_LENGTH(12345)", "I4 5"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
  // The result type is nxtInt32, matching the I4 tags above.
  EXPECT_EQ(TypeOf(u"OCTET_LENGTH(s)"), "nxtInt32");
}

}  // namespace
}  // namespace synfunctest
