// Literals built from SQL text by ExprBuilder: types, values, sizes, the
// conversion errors, MatchType, SQL text and the node stream.
#include "nxsqlCondExpLiteral.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxllStreams.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlBaseStream.h"
#include "nxsqlTestServer.h"
#include "plDateTime.h"
#include "plErrors.h"

using platform::Variant;
using sqltest::ExprBuilder;
using sqltest::TExprTree;
using sqltest::u8;

namespace {


// Each test gets a fresh fixture: the builder b, the list of built trees, and a context ctx
// created with a null first argument. Tests that read session options build their own context over
// a server's proxy instead.
class SqlLiteralTest : public ::testing::Test {
 protected:
  // ctx has no database behind it, so every type check run through it uses the rules that need no
  // session option.
  SqlLiteralTest() : ctx(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr)) {}

  // The literal of a one-factor expression (kept alive in trees).
  TnxSqlLiteral* lit(std::u16string_view aSql) {
    // If the text does not build to a simple expression, As() gives null and lit returns null
    // without failing an expectation. Callers that need a literal check for it with ASSERT_NE.
    trees.push_back(b.Build(aSql));
    TnxSqlSimpleExpression* e = trees.back().As();
    if (!e) return nullptr;
    // Only the first factor of the first term is read, so the text must be a single literal
    // factor. A leading minus belongs to the factor and not to the literal it returns.
    auto* fac = platform::objectAs<TnxSqlFacLit>(e->Term(0)->Factor(0));
    EXPECT_NE(fac, nullptr) << sqltest::u8(nxString(aSql));
    return fac ? fac->Operand() : nullptr;
  }

  // Conversion errors thrown by GetValue pass straight to the caller, which is why the error tests
  // wrap this call in failure.
  Variant value(TnxSqlLiteral* l) {
    Variant v;
    l->GetValue(ctx.get(), v);
    return v;
  }

  // An engine exception gives its error string, and a platform runtime error gives "runtime: "
  // plus its message. A normal return gives the empty string, so "" means the action passed. Any
  // other exception type escapes and fails the test.
  template <class F>
  static std::string failure(F aAction) {
    try {
      aAction();
    } catch (const EnxBaseException& e) {
      return u8(e.ErrorString());
    } catch (const platform::RuntimeError& e) {
      return std::string("runtime: ") + e.what();
    }
    return "";
  }

  ExprBuilder b;
  std::vector<TExprTree> trees;
  TnxOwned<TnxSqlContext> ctx;
};

// A whole number that fits 32 bits is nxtInt32, and a larger one is nxtInt64. A decimal with up to
// 17 integer digits is nxtDouble, reporting size 4 and decimals 4. With 18 or more it becomes
// nxtFmtBCD, with size equal to all digits and decimals equal to the digits after the point. For
// example, "123456789012345678.9" has 19 digits, one after the point, giving 19 and 1.
TEST_F(SqlLiteralTest, NumbersTakeTheirTypeFromRangeAndForm) {
  struct Row {
    std::u16string sql;
    TnxFieldType type;
    std::string text;  // value as text
    std::int32_t size, decimals;
  };
  const Row rows[] = {
      {u"2147483647", nxtInt32, "2147483647", 0, 0},
      {u"2147483648", nxtInt64, "2147483648", 0, 0},
      {u"9223372036854775807", nxtInt64, "9223372036854775807", 0, 0},
      {u"1.25", nxtDouble, "1.25", 4, 4},
      {u"1.5E2", nxtDouble, "150", 4, 4},
      {u"12345678901234567.9", nxtDouble, "1.23456789012346E16", 4, 4},
      {u"123456789012345678.9", nxtFmtBCD, "123456789012345678.9", 19, 1},
      {u"1234567890123456789.0", nxtFmtBCD, "1234567890123456789", 20, 1},
      {u"12345678901234567890123.45", nxtFmtBCD, "12345678901234567890123.45", 25, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->GetType(ctx.get()), r.type);
    // The double row 12345678901234567.9 reads back as 1.23456789012346E16, 15 significant digits.
    // The BCD row "…789.0" reads back without its ".0" yet still reports 1 decimal.
    EXPECT_EQ(u8(platform::varToStr(value(l))), r.text);
    EXPECT_EQ(l->GetSize(ctx.get()), r.size);
    EXPECT_EQ(l->GetDecimals(ctx.get()), r.decimals);
  }
}

// The bounds are symmetric: -2147483647 and 2147483647 are nxtInt32, but -2147483648 is nxtInt64
// even though it fits in 32 bits.
TEST_F(SqlLiteralTest, IntegerTypeBoundsAreSymmetric) {
  TnxOwned<TnxSqlIntegerLiteral> l(platform::create<TnxSqlIntegerLiteral>(nullptr));
  const std::pair<std::int64_t, TnxFieldType> rows[] = {
      {-2147483647, nxtInt32}, {-2147483648LL, nxtInt64}, {2147483647, nxtInt32}, {INT64_MIN, nxtInt64}};
  for (auto [v, t] : rows) {
    l->SetValue(v);
    EXPECT_EQ(l->GetType(ctx.get()), t) << v;
  }
  // The minus of a factor applies to 2147483648, which is already 64-bit.
  TExprTree t = b.Build(u"-2147483648");
  // The root expression is read here, not a literal, because its type and value come from negating
  // the 64-bit factor.
  EXPECT_EQ(t.As()->GetType(ctx.get()), nxtInt64);
  Variant v;
  t.As()->GetValue(ctx.get(), v);
  EXPECT_EQ(v.toInt64(), -2147483648LL);
}

// A doubled quote collapses to one, and adjacent quoted parts join. The N prefix gives
// nxtWideString, and so does any non-ASCII character even without N. Size and decimals both equal
// the character count. ToString doubles quotes again, writes the joined parts as one string, and
// puts a leading blank before the N form; for example, 'it''' 's' becomes it's, size 4, written
// 'it''s'.
TEST_F(SqlLiteralTest, CharacterStrings) {
  struct Row {
    std::u16string sql;
    std::u16string value;
    TnxFieldType type;
    std::string text;
  };
  const Row rows[] = {
      {u"'O''Brien'", u"O'Brien", nxtNullString, "'O''Brien'"},
      {u"'a' 'b'", u"ab", nxtNullString, "'ab'"},
      {u"'it''' 's'", u"it's", nxtNullString, "'it''s'"},
      {u"N'x' 'y'", u"xy", nxtWideString, " N'xy'"},
      {u"''", u"", nxtNullString, "''"},
      // Beyond ASCII a character may take two bytes of an 8-bit field.
      {u"'漢字'", u"漢字", nxtWideString, "'漢字'"},
      {u"'a' 'é'", u"aé", nxtWideString, "'aé'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    EXPECT_EQ(value(l).toString(), r.value);
    EXPECT_EQ(l->GetType(ctx.get()), r.type);
    // Size counts UTF-16 units of the value, so '漢字' gives 2 and '' gives 0.
    EXPECT_EQ(l->GetSize(ctx.get()), std::int32_t(r.value.size()));
    EXPECT_EQ(l->GetDecimals(ctx.get()), std::int32_t(r.value.size()));
    EXPECT_EQ(u8(l->ToString()), r.text);
  }
}

// \XXXX takes four hex digits and \+XXXXXX takes six, while UESCAPE sets another escape character.
// A code point above FFFF becomes a surrogate pair, so \+01F600 adds two units and the first row
// has size 3. A doubled escape gives the escape character itself. Every row is nxtWideString.
TEST_F(SqlLiteralTest, UnicodeEscapes) {
  struct Row {
    std::u16string sql;
    std::u16string value;
  };
  const Row rows[] = {
      {u"U&'\\0041\\+01F600'", std::u16string{u'A', char16_t(0xD83D), char16_t(0xDE00)}},
      {u"U&'\\\\'", u"\\"},
      {u"U&'a!00e9b' UESCAPE '!'", u"a\u00e9b"},
      {u"U&'x' '\\0042'", u"xB"},
      {u"U&'it''s'", u"it's"},
      {u"U&'\\005C0041'", u"\\0041"},  // produced characters are not scanned again
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    EXPECT_EQ(value(l).toString(), r.value);
    EXPECT_EQ(l->GetType(ctx.get()), nxtWideString);
    EXPECT_EQ(l->GetSize(ctx.get()), std::int32_t(r.value.size()));
  }
}

// Bad hex, code point 0, a code point above 10FFFF and a short sequence all give the syntax error.
// '+', a hex digit or a blank as the escape character is refused. Escape text that is not exactly
// one character gives its own message.
TEST_F(SqlLiteralTest, UnicodeEscapeErrors) {
  struct Row {
    std::u16string sql;
    std::string message;
  };
  const Row rows[] = {
      {u"U&'\\00G1'", "Syntax error in Unicode escape sequence"},
      {u"U&'\\0000'", "Syntax error in Unicode escape sequence"},
      {u"U&'\\+110000'", "Syntax error in Unicode escape sequence"},
      {u"U&'ab\\12'", "Syntax error in Unicode escape sequence"},
      {u"U&'a' UESCAPE '+'", "Invalid Unicode escape character specified"},
      {u"U&'a' UESCAPE 'f'", "Invalid Unicode escape character specified"},
      {u"U&'a' UESCAPE ' '", "Invalid Unicode escape character specified"},
      {u"U&'a' UESCAPE 'ab'", "A Unicode escape sequence must be a single character"},
      {u"U&'a' UESCAPE ''", "A Unicode escape sequence must be a single character"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    // lit builds each of these texts without error, so the escape sequences are checked only when
    // the value is first read.
    EXPECT_EQ(failure([&] { value(l); }), r.message);
    // Not converted: the next use fails the same way.
    EXPECT_EQ(failure([&] { l->GetSize(ctx.get()); }), r.message);
  }
}

// Hex digits of either case pair up into bytes, and adjacent parts join. An empty part is allowed
// when the joined total is not empty. The type is nxtBlob, the size is the byte count and decimals
// are 0. ToString writes the bracketed upper-case form, for example X'0aFF' as [0AFF].
TEST_F(SqlLiteralTest, BinaryStrings) {
  struct Row {
    std::u16string sql;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };
  const Row rows[] = {
      {u"X'0aFF'", {0x0A, 0xFF}, "[0AFF]"},
      {u"X'AB' 'CD'", {0xAB, 0xCD}, "[ABCD]"},
      {u"X'' '01'", {0x01}, "[01]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    const Variant v = value(l);
    ASSERT_TRUE(v.isByteArray());
    EXPECT_EQ(std::vector<std::uint8_t>(v.bytes().begin(), v.bytes().end()), r.bytes);
    EXPECT_EQ(l->GetType(ctx.get()), nxtBlob);
    EXPECT_EQ(l->GetSize(ctx.get()), std::int32_t(r.bytes.size()));
    EXPECT_EQ(l->GetDecimals(ctx.get()), 0);
    EXPECT_EQ(u8(l->ToString()), r.text);
  }
}

// The even-count rule applies to the joined text, so 'AB' 'C' fails with three digits. The message
// for a bad character names that character.
TEST_F(SqlLiteralTest, BinaryStringErrors) {
  struct Row {
    std::u16string sql;
    std::string message;
  };
  const Row rows[] = {
      {u"X''", "BLOB literal can't be empty"},
      {u"X'ABC'", "BLOB literal does not have an even number of characters"},
      {u"X'AB' 'C'", "BLOB literal does not have an even number of characters"},
      {u"X'0G'", "Invalid character in BLOB literal: G"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    EXPECT_EQ(failure([&] { value(l); }), r.message);
  }
}

TEST_F(SqlLiteralTest, BracketedBinaryForm) {
  TnxOwned<TnxSqlBlobLiteral> l(platform::create<TnxSqlBlobLiteral>(nullptr));
  // Bracketed text is read case-insensitively, so "[01fE]" gives bytes 0x01 and 0xFE.
  l->SetValueOldFormatStr(u"[01fE]");
  Variant v;
  l->GetValue(ctx.get(), v);
  EXPECT_EQ(std::vector<std::uint8_t>(v.bytes().begin(), v.bytes().end()), (std::vector<std::uint8_t>{0x01, 0xFE}));
  l->SetValueNewFormatStr(u"AA");
  l->SetValueOldFormatStr(u"[]");  // not empty text: the bracketed form counts, zero bytes
  l->GetValue(ctx.get(), v);
  EXPECT_EQ(v.bytes().size(), 0u);
  l->SetValueOldFormatStr(u"");  // now the quoted form counts
  l->GetValue(ctx.get(), v);
  EXPECT_EQ(v.bytes().size(), 1u);
}

// Each value is a varDate day number compared within 1e-9 days. ISODATE reads year, week and
// weekday, and accepts a lower-case w: 2020-w53-7 is the Sunday of week 53, which is 3 January
// 2021. DATETIME gives nxtDateTime just as TIMESTAMP does. Every row reports size 0.
TEST_F(SqlLiteralTest, DatesAndTimes) {
  struct Row {
    std::u16string sql;
    TnxFieldType type;
    platform::DateTime value;
  };
  const Row rows[] = {
      {u"DATE '2024-02-29'", nxtDate, platform::encodeDate(2024, 2, 29)},
      {u"ISODATE '2024-W01-1'", nxtDate, platform::encodeDate(2024, 1, 1)},
      {u"ISODATE '2020-w53-7'", nxtDate, platform::encodeDate(2021, 1, 3)},
      {u"TIME '23:59:59'", nxtTime, platform::encodeTime(23, 59, 59, 0)},
      {u"TIME '10:00:00.250'", nxtTime, platform::encodeTime(10, 0, 0, 250)},
      {u"TIMESTAMP '2024-01-01 10:00:00.500'", nxtDateTime, platform::encodeDateTime(2024, 1, 1, 10, 0, 0, 500)},
      {u"DATETIME '2024-01-01 10:00:00'", nxtDateTime, platform::encodeDateTime(2024, 1, 1, 10, 0, 0, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    EXPECT_EQ(l->GetType(ctx.get()), r.type);
    const Variant v = value(l);
    EXPECT_EQ(v.type(), platform::varDate);
    EXPECT_NEAR(v.toDouble(), r.value, 1e-9);
    EXPECT_EQ(l->GetSize(ctx.get()), 0);
  }
}

// These texts fail for February 30, single-digit month and day, week 54, hour 25, and a timestamp
// without a time. DATE and ISODATE messages give the column of the quoted string: pos 6 after
// "DATE " and pos 9 after "ISODATE ". TIME and TIMESTAMP messages carry no location. Reading twice
// shows that the second read fails the same way.
TEST_F(SqlLiteralTest, MalformedDatesAndTimes) {
  struct Row {
    std::u16string sql;
    std::string message;
  };
  const Row rows[] = {
      {u"DATE '2024-02-30'", "Error in statement: Syntax error in date literal at line 1, pos 6"},
      {u"DATE '2024-2-3'", "Error in statement: Syntax error in date literal at line 1, pos 6"},
      {u"ISODATE '2024-W54-1'", "Error in statement: Syntax error in iso date literal at line 1, pos 9"},
      {u"TIME '25:00:00'", "Error in statement: Syntax error in time literal"},
      {u"TIMESTAMP '2024-01-01'", "Error in statement: Syntax error in time stamp literal"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(u8(r.sql));
    TnxSqlLiteral* l = lit(r.sql);
    EXPECT_EQ(failure([&] { value(l); }), r.message);
    EXPECT_EQ(failure([&] { value(l); }), r.message);
  }
}

// Both the value and ToString write the hex digits in upper case. Without braces, conversion fails
// and the message contains the upper-cased text.
TEST_F(SqlLiteralTest, GuidsReadBackInUpperCase) {
  TnxSqlLiteral* l = lit(u"GUID '{0a1b2c3d-0000-0000-0000-00000000abcd}'");
  EXPECT_EQ(l->GetType(ctx.get()), nxtGuid);
  EXPECT_EQ(u8(value(l).toString()), "{0A1B2C3D-0000-0000-0000-00000000ABCD}");
  EXPECT_EQ(u8(l->ToString()), " GUID '{0A1B2C3D-0000-0000-0000-00000000ABCD}'");
  TnxSqlLiteral* bare = lit(u"GUID '0a1b2c3d-0000-0000-0000-000000000000'");
  const std::string message = failure([&] { value(bare); });
  EXPECT_NE(message.find("0A1B2C3D-0000-0000-0000-000000000000"), std::string::npos) << message;
}

// ToString writes each Boolean keyword after a leading blank. UNKNOWN is typed nxtBoolean but its
// value is null.
TEST_F(SqlLiteralTest, BooleansAndTheirText) {
  const std::pair<std::u16string, std::string> rows[] = {
      {u"TRUE", " TRUE"}, {u"FALSE", " FALSE"}, {u"UNKNOWN", " UNKNOWN"}};
  for (const auto& [sql, text] : rows) {
    TnxSqlLiteral* l = lit(sql);
    EXPECT_EQ(l->GetType(ctx.get()), nxtBoolean);
    EXPECT_EQ(u8(l->ToString()), text);
  }
  EXPECT_TRUE(value(lit(u"TRUE")).toBoolean());
  EXPECT_TRUE(value(lit(u"UNKNOWN")).isNull());
}

// GetType on NULL throws unless the context has AllowNull set, and a null context also throws.
// Once AllowNull is set the type is nxtBoolean. Traverse with the flag set never calls the
// callback for this literal.
TEST_F(SqlLiteralTest, NullLiteralTypeNeedsAllowNull) {
  TnxSqlLiteral* l = lit(u"NULL");
  ASSERT_TRUE(l->is<TnxSqlNullLiteral>());
  EXPECT_EQ(failure([&] { l->GetType(ctx.get()); }), "Literal NULL cannot be used in this context");
  EXPECT_EQ(failure([&] { l->GetType(nullptr); }), "Literal NULL cannot be used in this context");
  ctx->AllowNull = true;
  EXPECT_EQ(l->GetType(ctx.get()), nxtBoolean);
  EXPECT_TRUE(value(l).isNull());
  EXPECT_EQ(u8(l->ToString()), " NULL");
  int calls = 0;
  l->Traverse([&](TnxSqlNode*, platform::TObject*) { ++calls; }, nullptr, true);
  EXPECT_EQ(calls, 0);
}

// Integer to Boolean is refused with the NONSTRICTASSIGNMENT hint, because ctx has no session.
// Only character-string literals add a location: pos 1 for 'a' and pos 3 for U&'a'. The bracketed
// part is the literal's ToString. NULL matches any type. DATE matches nxtDateTime but not nxtTime;
// TIMESTAMP matches nxtTime and nxtDateTime but not nxtDate.
TEST_F(SqlLiteralTest, MatchTypeAcceptsOrRefuses) {
  const char* kHint = "(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT option for query if needed.)";
  struct Row {
    std::u16string sql;
    TnxFieldType expected;
    std::string message;  // "" when accepted
  };
  const Row rows[] = {
      {u"1", nxtInt64, ""},
      {u"1", nxtNullString, ""},
      {u"1", nxtFmtBCD, ""},
      {u"1", nxtBoolean, std::string("Error in statement: Type mismatch") + kHint + " [ 1]"},
      {u"1", nxtDate, "Error in statement: Type mismatch [ 1]"},
      {u"1.5", nxtRecRev, ""},
      {u"1.5", nxtWideString, "Error in statement: Type mismatch [ 1.5]"},
      {u"'a'", nxtBlobMemo, ""},
      {u"'a'", nxtInt32, "Error in statement: Type mismatch at line 1, pos 1 ['a']"},
      {u"N'a'", nxtWideString, ""},
      {u"U&'a'", nxtChar, ""},
      {u"U&'a'", nxtDate, "Error in statement: Type mismatch at line 1, pos 3 [ U&'a']"},
      {u"X'01'", nxtGuid, ""},
      {u"NULL", nxtGuid, ""},
      {u"TRUE", nxtBoolean, ""},
      {u"TRUE", nxtInt32, "Error in statement: Type mismatch [ TRUE]"},
      {u"DATE '2024-01-01'", nxtDateTime, ""},
      {u"DATE '2024-01-01'", nxtTime, "Error in statement: Type mismatch [ DATE '2024-01-01']"},
      {u"ISODATE '2024-W01-1'", nxtDate, ""},
      {u"TIME '10:00:00'", nxtDate, "Error in statement: Type mismatch [ TIME '10:00:00']"},
      {u"TIMESTAMP '2024-01-01 10:00:00'", nxtTime, ""},
      {u"TIMESTAMP '2024-01-01 10:00:00'", nxtDateTime, ""},
      {u"TIMESTAMP '2024-01-01 10:00:00'", nxtDate,
       "Error in statement: Type mismatch [ TIMESTAMP '2024-01-01 10:00:00']"},
      {u"GUID '{00000000-0000-0000-0000-000000000000}'", nxtGuid, ""},
      {u"GUID '{00000000-0000-0000-0000-000000000000}'", nxtNullString,
       "Error in statement: Type mismatch [ GUID '{00000000-0000-0000-0000-000000000000}']"},
      // An accepted check converts at once: a malformed literal fails at bind time.
      {u"DATE '2024-13-01'", nxtDate, "Error in statement: Syntax error in date literal at line 1, pos 6"},
  };
  for (const Row& r : rows) {
    // The expected type is printed by its number in the trace.
    SCOPED_TRACE(u8(r.sql) + " as " + std::to_string(int(r.expected)));
    TnxSqlLiteral* l = lit(r.sql);
    EXPECT_EQ(failure([&] { l->MatchType(ctx.get(), r.expected); }), r.message);
  }
}

// With a server-backed context, the integer-to-Boolean rule follows the session's
// NONSTRICTASSIGNMENT option. It is refused by default, accepted after the option is set to "1",
// and refused again after "0". Each esoOptionSet call must return 0 for the later steps to mean
// anything.
TEST_F(SqlLiteralTest, IntegerForBooleanFollowsTheSessionOption) {
  sqlserver::SqlServer server;
  TnxOwned<TnxSqlContext> c(platform::create<TnxSqlContext>(server.Proxy(), 0.0, nullptr));
  TnxSqlLiteral* l = lit(u"1");
  EXPECT_NE(failure([&] { l->MatchType(c.get(), nxtBoolean); }).find("NONSTRICTASSIGNMENT"), std::string::npos);
  ASSERT_EQ(server.Session()->esoOptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0);
  EXPECT_EQ(failure([&] { l->MatchType(c.get(), nxtBoolean); }), "");
  ASSERT_EQ(server.Session()->esoOptionSet(u"NONSTRICTASSIGNMENT", u"0"), 0);
  EXPECT_NE(failure([&] { l->MatchType(c.get(), nxtBoolean); }), "");
}

// For a numeric literal, both interval operations fail with a bare type mismatch that has no
// location or text.
TEST_F(SqlLiteralTest, OnlyAnIntervalStepsADate) {
  TnxSqlLiteral* l = lit(u"5");
  EXPECT_EQ(failure([&] { l->AddIntervalTo(ctx.get(), 1.0); }), "Error in statement: Type mismatch");
  EXPECT_EQ(failure([&] { l->SubtractIntervalFrom(ctx.get(), 1.0); }), "Error in statement: Type mismatch");
}

TEST_F(SqlLiteralTest, SettingTheSameTextKeepsTheTokenAndItsLocation) {
  auto* d = static_cast<TnxSqlDateLiteral*>(lit(u"DATE '2024-02-30'"));
  // Setting the text it already holds leaves the token, and with it the location, in place.
  d->SetValueStr(d->ValueStr());
  EXPECT_EQ(u8(d->LocationStr()), " at line 1, pos 6");
  d->SetValueStr(u"'2024-02-28'");
  EXPECT_EQ(d->LocationStr(), u"");
  EXPECT_EQ(value(d).toDouble(), platform::encodeDate(2024, 2, 28));
  // This text has no quotes and the error carries no location, since the token was dropped when
  // the text changed.
  d->SetValueStr(u"2024-02-30");
  EXPECT_EQ(failure([&] { value(d); }), "Error in statement: Syntax error in date literal");
}

// Both literals stand for 2024-01-01, as the DatesAndTimes rows show. Even so, Assign throws
// across the two classes and Equals is false.
TEST_F(SqlLiteralTest, DateAndIsoDateNeverAssignToEachOther) {
  TnxSqlLiteral* d = lit(u"DATE '2024-01-01'");
  TnxSqlLiteral* i = lit(u"ISODATE '2024-W01-1'");
  EXPECT_THROW(d->Assign(*i), EnxInternalSQLException);
  EXPECT_THROW(i->Assign(*d), EnxInternalSQLException);
  EXPECT_FALSE(d->Equals(i));
}

// A literal's SQL text compiles back to a literal of its class, type and
// value that writes the same text, also straight after a keyword: a live
// result rebuilds its calculated columns from this text, where a simplified
// expression may leave a literal right after SELECT.
TEST_F(SqlLiteralTest, TextCompilesBackToTheSameLiteral) {
  // These rows cover number forms such as "100." and exponents, joined and escaped strings,
  // binary, dates, Booleans, NULL and GUID.
  const std::u16string rows[] = {
      u"0.5", u"1000000.5", u"100.", u"1.5E10", u"2.5e-3", u"1E+300", u"123456789012345678901.25", u"7",
      u"9223372036854775807", u"'it''s'", u"''''", u"''", u"'a' 'b''c'", u"'ネットワーク'", u"N'x''y'",
      u"U&'\\0041''b'", u"U&'a!00e9b' UESCAPE '!'", u"X'0aFF'", u"X'AB' 'CD'", u"DATE '2024-02-29'",
      u"ISODATE '2024-W01-1'", u"TIME '23:59:59'", u"TIMESTAMP '2024-02-29 23:59:59.500'", u"TRUE", u"FALSE",
      u"UNKNOWN", u"NULL", u"GUID '{0a1b2c3d-0000-0000-0000-00000000abcd}'"};
  // AllowNull is needed for the NULL row, because GetType on NULL throws without it.
  ctx->AllowNull = true;
  for (const std::u16string& sql : rows) {
    SCOPED_TRACE(u8(sql));
    TnxSqlLiteral* l = lit(sql);
    ASSERT_NE(l, nullptr);
    const nxString text = l->ToString();
    SCOPED_TRACE(u8(text));
    // The CASE form joins the keyword and text without adding a blank, so it builds only where the
    // text itself starts with a separator.
    for (const nxString& place : {text, u"CASE WHEN TRUE THEN" + text + u" ELSE" + text + u" END"}) {
      TExprTree tree = b.Build(place);
      EXPECT_NE(tree.As(), nullptr);
      if (!tree.As()) continue;
      if (place == text) {
        // Only the standalone placement is parsed again as a literal to compare class and text;
        // the CASE placement checks type and value only.
        TnxSqlLiteral* back = lit(text);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->className(), l->className());
        EXPECT_EQ(u8(back->ToString()), u8(text));
      }
      EXPECT_EQ(tree.As()->GetType(ctx.get()), l->GetType(ctx.get()));
      Variant a = value(l), c;
      tree.As()->GetValue(ctx.get(), c);
      EXPECT_TRUE(platform::varCompareValue(a, c) == platform::VarRelationship::Equal)
          << u8(platform::varToStr(a)) << " / " << u8(platform::varToStr(c));
    }
  }
}

// ---- node stream

TEST_F(SqlLiteralTest, EveryLiteralClassRoundTripsThroughTheStream) {
  // The minus in "-9223372036854775807" belongs to the factor, so the literal streamed here is the
  // positive value.
  const std::u16string rows[] = {
      u"NULL", u"TRUE", u"FALSE", u"-9223372036854775807", u"1.25", u"1234567890123456789.0", u"'O''Brien' 'x'",
      u"N'wide'", u"U&'!0041' UESCAPE '!'", u"X'AB' 'CD'", u"DATE '2024-01-01'", u"ISODATE '2024-W01-1'",
      u"TIME '10:00:00'", u"TIMESTAMP '2024-01-01 10:00:00.500'", u"GUID '{0a1b2c3d-0000-0000-0000-000000000000}'"};
  for (const std::u16string& sql : rows) {
    SCOPED_TRACE(u8(sql));
    TnxSqlLiteral* l = lit(sql);
    // savedNode writes the literal to the node stream, and loadedNode reads it back under the
    // tree's root. The loaded node and the clone below are put in the root's Kids so they live as
    // long as the tree.
    TnxSqlNode* back = sqltest::loadedNode(sqltest::savedNode(l), trees.back().Root.get());
    trees.back().Root->Kids.push_back(back);
    EXPECT_EQ(back->className(), l->className());
    // Equals is checked in both directions, loaded against original and original against loaded.
    EXPECT_TRUE(back->Equals(l));
    EXPECT_TRUE(l->Equals(back));
    EXPECT_EQ(u8(back->ToString()), u8(l->ToString()));
    Variant a, c;
    l->GetValue(ctx.get(), a);
    static_cast<TnxSqlLiteral*>(back)->GetValue(ctx.get(), c);
    EXPECT_TRUE(platform::varCompareValue(a, c) == platform::VarRelationship::Equal);
    // A clone is equal too, under a new parent.
    TnxSqlNode* clone = l->Clone(trees.back().Root.get());
    trees.back().Root->Kids.push_back(clone);
    EXPECT_TRUE(clone->Equals(l));
  }
  // Different values are not equal.
  EXPECT_FALSE(lit(u"1")->Equals(lit(u"2")));
  EXPECT_FALSE(lit(u"'a'")->Equals(lit(u"'b'")));
  // Both values are "a", so the UESCAPE clause alone makes these two literals unequal.
  EXPECT_FALSE(lit(u"U&'a'")->Equals(lit(u"U&'a' UESCAPE '!'")));
  EXPECT_FALSE(lit(u"TRUE")->Equals(lit(u"FALSE")));
}

}  // namespace
