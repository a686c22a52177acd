// POSITION, SUBSTRING (with its pattern form), OVERLAY and TRIM.
#include <chrono>

#include "nxTestWatchdog.h"
#include "nxsqlSyntaxFuncTestSupport.h"

namespace synfunctest {
namespace {

// SyntaxStringTest adds nothing to SyntaxFuncTest; it groups these cases under their own suite
// name while using the base fixture's Eval, TypeOf, Expr and the names s, w, nl, z and c that the
// cases read.
class SyntaxStringTest : public SyntaxFuncTest {};

TEST_F(SyntaxStringTest, Position) {
  // Positions are 1-based and 0 means not found. An empty needle is found at 1. The match is
  // case-sensitive, so 'B' in 'abc' gives 0. A NULL needle or haystack gives 0, not NULL. USING
  // OCTETS reports the same letter 'c' at 6 in w and at 3 in s, so the octet count follows each
  // operand's storage width.
  const TExprCase cases[] = {
      {u"POSITION('b' IN 'abc')", "I4 2"},
      {u"POSITION('' IN 'abc')", "I4 1"},
      {u"POSITION('x' IN 'abc')", "I4 0"},
      {u"POSITION('B' IN 'abc')", "I4 0"},
      {u"POSITION(NULL IN 'abc')", "I4 0"},
      {u"POSITION('a' IN NULL)", "I4 0"},
      {u"POSITION('a' IN nl)", "I4 0"},
      {u"POSITION(nl IN nl)", "I4 0"},
      {u"POSITION(NULL IN w USING OCTETS)", "I4 0"},
      {u"POSITION('c' IN w USING OCTETS)", "I4 6"},
      {u"POSITION('c' IN s USING OCTETS)", "I4 3"},
  };
  // On a mismatch the SQL text is streamed as UTF-8, so the output names the failing case.
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

TEST_F(SyntaxStringTest, SubstringSpans) {
  // FROM is 1-based and a span may start before position 1: FROM 0 FOR 2 covers positions 0 and 1,
  // which leaves only 'a'. TO is inclusive, so 2 TO 4 gives 'bcd'. RIGHT 3 anchors at 'd' and runs
  // leftward, giving 'abcd', or 'cd' with FOR 2. FOR LEFT 2 runs rightward from that anchor,
  // giving 'de'. A negative length gives ''. Extreme values must not overflow:
  // -9223372036854775807 plus 9223372036854775807 ends at 0, so the result is ''. A NULL operand
  // gives NULL.
  const TExprCase cases[] = {
      {u"SUBSTRING('abcdef' FROM 3 FOR 2)", "STR 'cd'"},
      {u"SUBSTRING('abcdef' FROM 3)", "STR 'cdef'"},
      {u"SUBSTRING('abcdef' FROM 0 FOR 2)", "STR 'a'"},
      {u"SUBSTRING('abcdef' FROM 10)", "STR ''"},
      {u"SUBSTRING('abcdef' FROM 2 TO 4)", "STR 'bcd'"},
      {u"SUBSTRING('abcdef' FROM 2 TO RIGHT 2)", "STR 'bcde'"},
      {u"SUBSTRING('abcdef' FROM RIGHT 3 FOR 2)", "STR 'cd'"},
      {u"SUBSTRING('abcdef' FROM RIGHT 3)", "STR 'abcd'"},
      {u"SUBSTRING('abcdef' FROM RIGHT 3 FOR LEFT 2)", "STR 'de'"},
      {u"SUBSTRING('abcdef' FROM 3 FOR -1)", "STR ''"},
      {u"SUBSTRING(w FROM 3 FOR 4 USING OCTETS)", "STR 'ab'"},
      {u"SUBSTRING(w FROM 1 FOR 2)", "STR 'ab'"},
      {u"SUBSTRING(s FROM 3 FOR 4 USING OCTETS)", "STR 'c'"},
      {u"SUBSTRING('abcdef' FROM -9223372036854775807 FOR 9223372036854775807)", "STR ''"},
      {u"SUBSTRING('abcdef' FROM 2 FOR 9223372036854775807)", "STR 'bcdef'"},
      {u"SUBSTRING('abcdef' FROM RIGHT 9223372036854775807 FOR 9223372036854775807)", "STR ''"},
      {u"SUBSTRING(nl FROM 1)", "NULL"},
      {u"SUBSTRING('abc' FROM nl)", "NULL"},
      {u"SUBSTRING('abc' FROM 1 FOR nl)", "NULL"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

TEST_F(SyntaxStringTest, SubstringSimilar) {
  // The result is the whole match, or the named or numbered GROUP. With no match the input comes
  // back unchanged: 'x' returns 'abc123def', and 'abc' without IGNORE CASE returns 'xABCx'. A bad
  // group number or a malformed pattern becomes ERR text that quotes the pattern. OVERLAY with
  // SIMILAR TO replaces only the matched span.
  const TExprCase cases[] = {
      {u"SUBSTRING('abc123def' SIMILAR TO '[0-9]+')", "STR '123'"},
      {u"SUBSTRING('abc123def' SIMILAR TO 'x')", "STR 'abc123def'"},
      {u"SUBSTRING('Key=Val' SIMILAR TO '(\\w+)=(\\w+)' GROUP 2)", "STR 'Val'"},
      {u"SUBSTRING('Key=Val' SIMILAR TO '(?<k>\\w+)=(?<v>\\w+)' GROUP 'k')", "STR 'Key'"},
      {u"SUBSTRING('b' SIMILAR TO '(a)?b' GROUP 1)", "STR 'b'"},
      {u"SUBSTRING('xABCx' SIMILAR TO 'abc' IGNORE CASE)", "STR 'ABC'"},
      {u"SUBSTRING('xABCx' SIMILAR TO 'abc')", "STR 'xABCx'"},
      {u"SUBSTRING('abc' SIMILAR TO nl)", "NULL"},
      {u"SUBSTRING('abc' SIMILAR TO 'b' GROUP nl)", "NULL"},
      {u"SUBSTRING('abc' SIMILAR TO '(b)' GROUP 2)", "ERR Regular expression \"(b)\" has no group 2"},
      {u"SUBSTRING('abc' SIMILAR TO '(b' GROUP 1)",
       "ERR Error in regular expression \"(b\" at offset 2: missing closing parenthesis"},
      {u"OVERLAY('abc123def' PLACING '#' SIMILAR TO '[0-9]+')", "STR 'abc#def'"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

// A runaway pattern from SQL text ends in an error naming it, quickly.
TEST_F(SyntaxStringTest, RunawayPatternFailsWithinASecond) {
  nxtest::Watchdog watchdog;
  // Both subjects end in 'b', so '(a+)+$' can never match, and a backtracking matcher would try
  // every split of the a's. The first subject is built from s at run time, the second is a
  // literal.
  for (const char16_t* text : {u"SUBSTRING(s || 'aaaaaaaaaaaaaaaaaaaaaaaaaaab' SIMILAR TO '(a+)+$')",
                               u"SUBSTRING('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab' SIMILAR TO '(a+)+$')"}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string r = Eval(text);
    // The elapsed time is measured on steady_clock, so clock adjustments cannot shorten or
    // lengthen it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The check uses starts_with because the message may carry more text after this prefix. r is
    // printed on failure.
    EXPECT_TRUE(r.starts_with("ERR Regular expression \"(a+)+$\" exceeded its matching limit")) << r;
  }
}

TEST_F(SyntaxStringTest, Overlay) {
  // Without FOR, the replaced length is the length of the PLACING text: FROM 3 replaces 'cd' with
  // 'XY', giving 'abXYef'. FOR 0 inserts and FOR 3 removes 'cde'. A start past the end appends. IN
  // YEAR/MONTH/DAY replaces one date part and clamps the day to the new month: Feb 29 in 2023
  // becomes Feb 28, and Jan 31 set to month 2 becomes Feb 29, 2024. A TIME result shows 1899-12-30
  // as its date. A part out of range (hour 24, month 13, second 1e300) gives an encode error.
  const TExprCase cases[] = {
      {u"OVERLAY('abcdef' PLACING 'XY' FROM 3)", "STR 'abXYef'"},
      {u"OVERLAY('abcdef' PLACING 'XY' FROM 3 FOR 0)", "STR 'abXYcdef'"},
      {u"OVERLAY('abcdef' PLACING 'XY' FROM 3 FOR 3)", "STR 'abXYf'"},
      {u"OVERLAY('abc' PLACING 'X' FROM 10)", "STR 'abcX'"},
      {u"OVERLAY('abc' PLACING NULL FROM 1)", "NULL"},
      {u"OVERLAY(DATE '2024-02-29' PLACING 2023 IN YEAR)", "DATE 2023-02-28 00:00:00.000"},
      {u"OVERLAY(DATE '2024-02-29' PLACING 2028 IN YEAR)", "DATE 2028-02-29 00:00:00.000"},
      {u"OVERLAY(DATE '2024-01-31' PLACING 2 IN MONTH)", "DATE 2024-02-29 00:00:00.000"},
      {u"OVERLAY(DATE '2024-01-31' PLACING 5 IN DAY)", "DATE 2024-01-05 00:00:00.000"},
      {u"OVERLAY(TIMESTAMP '2024-01-31 10:20:30' PLACING 4 IN HOUR)", "DATE 2024-01-31 04:20:30.000"},
      {u"OVERLAY(TIME '10:20:30' PLACING 7.25 IN SECOND)", "DATE 1899-12-30 10:20:07.250"},
      {u"OVERLAY(TIME '10:20:30' PLACING 1e300 IN SECOND)", "ERR Invalid argument to time encode"},
      {u"OVERLAY(z PLACING 13 IN MONTH)", "ERR Invalid argument to date encode"},
      {u"OVERLAY(TIME '10:20:30' PLACING 24 IN HOUR)", "ERR Invalid argument to time encode"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

TEST_F(SyntaxStringTest, Trim) {
  // With no side named, BOTH is used, and with no character named, spaces are trimmed. With a trim
  // character, a NULL source gives ''. TRIM(NULL) and LEADING FROM nl give NULL. A trim string
  // longer than one character is an error, and its message shows the statement rewritten with
  // BOTH.
  const TExprCase cases[] = {
      {u"TRIM('  a  ')", "STR 'a'"},
      {u"TRIM(BOTH '  a  ')", "STR 'a'"},
      {u"TRIM(LEADING FROM '  a  ')", "STR 'a  '"},
      {u"TRIM(TRAILING FROM '  a  ')", "STR '  a'"},
      {u"TRIM('x' FROM 'xxaxx')", "STR 'a'"},
      {u"TRIM(LEADING 'x' FROM 'xxaxx')", "STR 'axx'"},
      {u"TRIM('x' FROM NULL)", "STR ''"},
      {u"TRIM('x' FROM nl)", "STR ''"},
      {u"TRIM(TRAILING 'x' FROM nl)", "STR ''"},
      {u"TRIM(NULL)", "NULL"},
      {u"TRIM(LEADING FROM nl)", "NULL"},
      {u"TRIM('xy' FROM 'xa')",
       "ERR Error in statement: Type mismatch in Trim. First parameter character must be of type CHAR or a string "
       "of length 1! [ TRIM(BOTH 'xy' FROM 'xa')]"},
      {u"TRIM(c)", "STR 'abc'"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

TEST_F(SyntaxStringTest, TypesAndText) {
  // SUBSTRING and TRIM of the wide column w keep nxtWideString, POSITION is always nxtInt32, and
  // OVERLAY of z keeps nxtDate.
  EXPECT_EQ(TypeOf(u"SUBSTRING(w FROM 2)"), "nxtWideString");
  EXPECT_EQ(TypeOf(u"POSITION('a' IN s)"), "nxtInt32");
  EXPECT_EQ(TypeOf(u"TRIM('x' FROM w)"), "nxtWideString");
  EXPECT_EQ(TypeOf(u"OVERLAY(z PLACING 1 IN DAY)"), "nxtDate");
  // ToString must match exactly, including the leading space and the doubled spaces before numbers
  // and after RIGHT, LEFT, GROUP and LEADING. Code that parses or compares this text depends on
  // that spacing.
  auto text = [&](std::u16string_view t) { return sqltest::u8(FuncOf<TnxSqlSimpleFunc>(Expr(t))->ToString()); };
  EXPECT_EQ(text(u"SUBSTRING(s FROM RIGHT 3 FOR LEFT 2)"), " SUBSTRING(s FROM RIGHT  3 FOR LEFT  2)");
  EXPECT_EQ(text(u"SUBSTRING(s SIMILAR TO 'a' IGNORE CASE GROUP 1)"),
            " SUBSTRING(s SIMILAR TO 'a' IGNORE CASE  GROUP  1)");
  EXPECT_EQ(text(u"OVERLAY(z PLACING 1 IN DAY)"), " OVERLAY(z PLACING  1 IN DAY)");
  EXPECT_EQ(text(u"TRIM(LEADING FROM s)"), " TRIM(LEADING  FROM s)");
  EXPECT_EQ(text(u"POSITION('a' IN s)"), " POSITION('a' IN s)");
}

}  // namespace
}  // namespace synfunctest
