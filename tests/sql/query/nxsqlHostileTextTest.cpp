// Texts a client may send that once answered wrong values or failures that
// were not the engine's: integer literals beyond BIGINT, the runtime's value
// failures, an interval step with a parameter that has no value, deep
// nesting, and the limits on the size of one query.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nxSqlHarness.h"
#include "nxllBde.h"
#include "nxsqlBase.h"
#include "nxsqlCondExpCond.h"
#include "nxTestWatchdog.h"
#include "plThread.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

std::u16string repeat(std::u16string_view aText, int aCount) {
  std::u16string s;
  for (int i = 0; i < aCount; ++i) s += aText;
  return s;
}

std::u16string u16(const std::string& aText) { return platform::fromUtf8(aText); }

class HostileTextTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"T1", {{u"I", nxtInt32}, {u"B", nxtInt64}, {u"N", nxtBCD, 10}, {u"D", nxtDouble}},
              {{platform::Variant(std::int32_t(1)), platform::Variant::null(), platform::Variant::null(),
                platform::Variant(1e308)}});
  }
  TSqlOutcome Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
    return out;
  }
  // A failure that is the engine's own: not the conversion of a foreign
  // exception, and no assertion.
  TSqlOutcome Refused(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0);
    EXPECT_EQ(out.Message.find("Unexpected exception object"), std::string::npos) << out.Message;
    EXPECT_EQ(out.Message.find("platform::"), std::string::npos) << out.Message;
    EXPECT_EQ(out.Message.find("ssertion"), std::string::npos) << out.Message;
    return out;
  }
};

// An integer beyond BIGINT is the decimal of its text, never a wrapped value;
// the BIGINT minimum is an integer.
TEST_F(HostileTextTest, IntegerLiteralsBeyondBigintAreNeverWrapped) {
  const struct {
    const char16_t* Expr;
    const char* Value;
  } cases[] = {
      {u"9223372036854775807", "9223372036854775807"},
      {u"9223372036854775808", "9223372036854775808"},
      {u"18446744073709551616", "18446744073709551616"},
      {u"99999999999999999999", "99999999999999999999"},
      {u"-9223372036854775808", "-9223372036854775808"},
      {u"-9223372036854775809", "-9223372036854775809"},
      {u"CASE WHEN 9223372036854775808 < 0 THEN 'wrapped' ELSE 'right' END", "right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.Expr));
    EXPECT_EQ(Ok(u"SELECT " + std::u16string(c.Expr) + u" FROM #DUMMY").Rows, std::vector<std::string>{c.Value});
  }
  EXPECT_EQ(Ok(u"SELECT COUNT(*) FROM T1 WHERE 9223372036854775808 < 0").Rows, std::vector<std::string>{"0"});
  Ok(u"INSERT INTO T1 (I, B) VALUES (2, -9223372036854775808)");
  EXPECT_EQ(Ok(u"SELECT B FROM T1 WHERE I = 2").Rows, std::vector<std::string>{"-9223372036854775808"});
  const TSqlOutcome beyond = Refused(u"INSERT INTO T1 (I, B) VALUES (3, 9223372036854775808)");
  EXPECT_EQ(Ok(u"SELECT COUNT(*) FROM T1 WHERE I = 3").Rows, std::vector<std::string>{"0"}) << beyond.Message;
  // A column default takes the same literal forms.
  Ok(u"CREATE TABLE TD (a BIGINT DEFAULT -9223372036854775808, b INTEGER)");
  Ok(u"INSERT INTO TD (b) VALUES (1)");
  EXPECT_EQ(Ok(u"SELECT a FROM TD").Rows, std::vector<std::string>{"-9223372036854775808"});
}

// Each value failure of the runtime reaches the client as the engine's error.
TEST_F(HostileTextTest, RuntimeValueFailuresAreTheEnginesErrors) {
  Ok(u"CREATE FUNCTION f1(a INTEGER) RETURNS INTEGER RETURN a");
  Ok(u"CREATE PROCEDURE q2() BEGIN DECLARE s VARCHAR(5); SET s = 'toolongvalue'; END");
  const struct {
    const char16_t* Text;
    const char* Expected;  // a part of the message
  } cases[] = {
      {u"SELECT MOD(5, 0) FROM #DUMMY", "Division by 0"},
      {u"SELECT MOD(5.5, 0) FROM #DUMMY", "Division by 0"},
      {u"SELECT SUBSTRING('abc' FROM 1 FOR 1e308) FROM #DUMMY", "out of range"},
      {u"SELECT TOP 1e308 * FROM #DUMMY", "out of range"},
      {u"SELECT CAST(2147483647 AS DATE) + INTERVAL '1' DAY FROM #DUMMY", ""},
      {u"SELECT EXTRACT(ISOWEEK FROM CAST(1e300 AS TIMESTAMP)) FROM #DUMMY", ""},
      {u"SELECT X'00' AND TRUE FROM #DUMMY", "Type mismatch"},
      {u"SELECT UPPER(X'00') FROM #DUMMY", "Type mismatch"},
      {u"SELECT CAST(X'FFFFFFFF' AS BCD(10,2)) FROM #DUMMY", ""},
      {u"SELECT f1(?) FROM #DUMMY", "No parameter values specified for query"},
      {u"INSERT INTO T1 (I, N) VALUES (4, -1e308)", "out of range"},
      {u"CREATE TABLE tc1 (a TINYINT DEFAULT 300)", "Type mismatch in DEFAULT expression for field \"a\""},
      {u"CREATE TABLE tc2 (a FLOAT DEFAULT -1e308)", "Type mismatch in DEFAULT expression for field \"a\""},
      {u"CREATE TABLE tc3 (a DECIMAL(32,4) DEFAULT 1e308)", "Type mismatch in DEFAULT expression for field \"a\""},
      {u"CREATE TABLE tc4 (a CHAR(1) DEFAULT 'abc')", "Type mismatch in DEFAULT expression for field \"a\""},
      {u"CALL q2()", ""},
      {u"SELECT * FROM d\xDCDF.x", ""},
      {u"SELECT DATE '2020-01-01' - ? FROM #DUMMY", "No parameter values specified for query"},
  };
  for (const auto& c : cases) {
    nxString trace = c.Text;
    for (char16_t& ch : trace)
      if (ch >= 0xD800 && ch <= 0xDFFF) ch = u'?';  // the lone surrogate case
    SCOPED_TRACE(platform::toUtf8(trace));
    const TSqlOutcome out = Refused(c.Text);
    EXPECT_NE(out.Message.find(c.Expected), std::string::npos) << out.Message;
  }
  // The float functions keep the runtime's overflow.
  EXPECT_NE(Run(u"SELECT EXP(1000) FROM #DUMMY").Message.find("Floating point overflow"), std::string::npos);
}

// The C library's default thread stack when the stack limit is unlimited:
// the smallest an engine thread gets in practice. The address sanitizer's
// frames are several times larger, so its build gives the same depth four
// times the room; the optimised build checks the real bound.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallestStack = std::size_t(8) << 20;
#else
constexpr std::size_t kSmallestStack = std::size_t(2) << 20;
#endif

// The nesting of one text, each kind n levels deep.
std::vector<std::pair<std::u16string, std::string>> nestedTexts(int n) {
  const auto closeAll = [n](std::u16string_view aClose) { return repeat(aClose, n); };
  return {
      {u"SELECT " + repeat(u"(", n) + u"1" + closeAll(u")") + u" FROM #DUMMY", "1"},
      {u"SELECT COUNT(*) FROM T1 WHERE " + repeat(u"NOT (", n) + u"I = 1" + closeAll(u")"), n % 2 ? "0" : "1"},
      {u"SELECT " + repeat(u"(SELECT ", n) + u"1" + closeAll(u" FROM #DUMMY)") + u" FROM #DUMMY", "1"},
      {u"SELECT " + repeat(u"CASE WHEN I = 1 THEN ", n) + u"I" + closeAll(u" END") + u" FROM T1", "1"},
      {u"SELECT " + repeat(u"ABS(", n) + u"-1" + closeAll(u")") + u" FROM #DUMMY", "1"},
      {u"SELECT " + repeat(u"1 + (", n) + u"1" + closeAll(u")") + u" FROM #DUMMY", std::to_string(n + 1)},
      {repeat(u"BEGIN ", n) + u"DECLARE x INTEGER; SET x = 1;" + repeat(u" END;", n - 1) + u" END", ""},
  };
}

TEST_F(HostileTextTest, TwoHundredLevelsOfAnyNestingWork) {
  nxtest::Watchdog watchdog;
  for (const auto& [text, value] : nestedTexts(200)) {
    SCOPED_TRACE(platform::toUtf8(text.substr(0, 60)));
    TSqlOutcome out;
    platform::runOnStack(kSmallestStack, [&] { out = Run(text); });
    EXPECT_EQ(out.Code, 0) << out.Message;
    if (!value.empty()) {
      EXPECT_EQ(out.Rows, std::vector<std::string>{value});
    }
  }
}

// Past the parser's bound the text is refused as nested too deeply, at the
// place where the bound was passed.
TEST_F(HostileTextTest, NestingPastTheBoundSaysSoAndWhere) {
  nxtest::Watchdog watchdog;
  for (const auto& [text, value] : nestedTexts(5000)) {
    SCOPED_TRACE(platform::toUtf8(text.substr(0, 60)));
    TSqlOutcome out;
    platform::runOnStack(kSmallestStack, [&] { out = Refused(text); });
    EXPECT_NE(out.Message.find("Syntax error at line 1 pos "), std::string::npos) << out.Message;
    EXPECT_NE(out.Message.find("the text is nested too deeply"), std::string::npos) << out.Message;
  }
}

// Between the depth that must work and the parser's bound nothing else
// happens: each kind, deeper and deeper on the smallest stack, answers or is
// refused as nested too deeply (by the parser, or by the stack checks of the
// runs it nests), never a crash.
TEST_F(HostileTextTest, DeeperTextsAnswerOrAreRefusedOnTheSmallestStack) {
  nxtest::Watchdog watchdog;
  // Just inside the parser's bound for sub-queries, past 200 for every kind.
  for (const auto& [text, value] : nestedTexts(340)) {
    SCOPED_TRACE(platform::toUtf8(text.substr(0, 60)));
    TSqlOutcome out;
    platform::runOnStack(kSmallestStack, [&] { out = Run(text); });
    if (out.Code != 0) {
      EXPECT_NE(out.Message.find("nested too deeply"), std::string::npos) << out.Message;
    }
  }
}

// Each size limit: the limit itself works, one more is refused at once with
// what was too many and where.
TEST_F(HostileTextTest, SizeLimitsWorkUpToTheLimitAndSayWhatPassedIt) {
  const auto fromTables = [](int n) {
    std::u16string s = u"SELECT COUNT(*) FROM ";
    for (int i = 0; i < n; ++i) s += (i ? u", T1 a" : u"T1 a") + u16(std::to_string(i));
    return s;
  };
  const auto andTerms = [](int n) {
    return u"SELECT COUNT(*) FROM T1 WHERE I = 1" + repeat(u" AND I = 1", n - 1);
  };
  const auto columns = [](int n) { return u"SELECT 1" + repeat(u", 1", n - 1) + u" FROM #DUMMY"; };
  const auto excepts = [](int n) {
    return u"SELECT I FROM T1" + repeat(u" EXCEPT SELECT I FROM T1", n - 1);
  };
  const auto intersects = [](int n) {
    return u"SELECT I FROM T1" + repeat(u" INTERSECT SELECT I FROM T1", n - 1);
  };
  const struct {
    const char* Name;
    std::function<std::u16string(int)> Text;
    int Limit;
    std::size_t Rows;
    const char* Message;
  } cases[] = {
      {"tables", fromTables, kSqlMaxJoinTables, 1, "Too many tables in one FROM clause: more than 64 at line 1"},
      {"AND", andTerms, kSqlMaxAndTerms, 1, "Too many conditions joined by AND: more than 1000 at line 1"},
      {"columns", columns, kSqlMaxSelectColumns, 1, "Too many columns in one select list: more than 2000 at line 1"},
      {"EXCEPT", excepts, kSqlMaxCompoundTerms, 0, "Too many operands of UNION and EXCEPT: more than 500 at line 1"},
      {"INTERSECT", intersects, kSqlMaxCompoundTerms, 1, "Too many operands of INTERSECT: more than 500 at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Ok(c.Text(c.Limit)).Rows.size(), c.Rows);
    const TSqlOutcome out = Refused(c.Text(c.Limit + 1));
    EXPECT_NE(out.Message.find(c.Message), std::string::npos) << out.Message;
  }
}

// A text past the AND limit is refused as the first factor past it begins,
// before that factor is built: one that would fail as it is built (a FROM
// past its own limit) is never reached.
TEST_F(HostileTextTest, TheAndLimitRefusesBeforeTheFactorsPastItAreBuilt) {
  std::u16string from = u"T1 a0";
  for (int i = 1; i <= kSqlMaxJoinTables; ++i) from += u", T1 a" + u16(std::to_string(i));
  const std::u16string head = u"SELECT COUNT(*) FROM T1 WHERE I = 1" + repeat(u" AND I = 1", kSqlMaxAndTerms - 1);
  const TSqlOutcome out = Refused(head + u" AND EXISTS (SELECT 1 FROM " + from + u")");
  EXPECT_NE(out.Message.find("Too many conditions joined by AND: more than 1000 at line 1"), std::string::npos)
      << out.Message;
}

// A join of many tables by equalities, written with ON or WHERE: the
// simplifier's comparisons grow far slower than the fourth power of the
// tables (the implied equalities grow as their square), and the answer holds.
TEST_F(HostileTextTest, ManyTableEqualityJoinsSimplifyWithoutFourthPowerWork) {
  MakeTable(u"T2", {{u"I", nxtInt32}},
            {{platform::Variant(std::int32_t(1))}, {platform::Variant(std::int32_t(2))}});
  const auto onJoin = [](int n) {
    std::u16string s = u"SELECT COUNT(*) FROM T2 a0";
    for (int i = 1; i < n; ++i) {
      const std::u16string a = u16(std::to_string(i - 1)), b = u16(std::to_string(i));
      s += u" JOIN T2 a" + b + u" ON a" + a + u".I = a" + b + u".I";
    }
    return s;
  };
  const auto whereJoin = [](int n) {
    std::u16string from = u"SELECT COUNT(*) FROM T2 a0", where;
    for (int i = 1; i < n; ++i) {
      const std::u16string a = u16(std::to_string(i - 1)), b = u16(std::to_string(i));
      from += u", T2 a" + b;
      where += (i > 1 ? u" AND a" : u" WHERE a") + a + u".I = a" + b + u".I";
    }
    return from + where;
  };
  const struct {
    const char* Name;
    std::function<std::u16string(int)> Text;
  } cases[] = {{"ON", onJoin}, {"WHERE", whereJoin}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::int64_t work[2] = {0, 0};
    const int tables[2] = {16, kSqlMaxJoinTables};
    for (int k = 0; k < 2; ++k) {
      const std::int64_t before = TnxSqlCondTerm::SimplifyWorkCount();
      const TSqlOutcome out = Ok(c.Text(tables[k]));
      work[k] = TnxSqlCondTerm::SimplifyWorkCount() - before;
      ASSERT_EQ(out.Rows.size(), 1u);
      EXPECT_EQ(out.Rows[0], "2");
    }
    // Four times the tables: n^4 would be 256 times the work.
    EXPECT_GT(work[0], 0);
    EXPECT_LT(work[1], work[0] * 40) << work[0] << " -> " << work[1];
  }
}

// Long AND chains of one column's comparisons, equal or not, and of column
// equalities: the simplifier's work grows about as the chain, not as its
// square, and the answer holds. Each case at n and 2n terms.
TEST_F(HostileTextTest, LongAndChainsSimplifyInNearLinearWork) {
  constexpr int kColumns = 1000;
  std::u16string create = u"CREATE TABLE TC (C0 INTEGER", insert = u"INSERT INTO TC VALUES (1";
  for (int k = 1; k <= kColumns; ++k) {
    create += u", C" + u16(std::to_string(k)) + u" INTEGER";
    insert += u", 1";
  }
  Ok(create + u")");
  Ok(insert + u")");
  const auto chain = [](const char16_t* aFirst, const std::function<std::u16string(int)>& aTerm) {
    return [aFirst, aTerm](int n) {
      std::u16string s = aFirst;
      for (int k = 0; k < n; ++k) s += (k ? u" AND " : u" WHERE ") + aTerm(k);
      return s;
    };
  };
  const auto num = [](int k) { return u16(std::to_string(k)); };
  const struct {
    const char* Name;
    std::function<std::u16string(int)> Text;
    int Terms;
    const char* Count;
  } cases[] = {
      {"equal", chain(u"SELECT COUNT(*) FROM T1", [](int) { return std::u16string(u"I = 1"); }), 500, "1"},
      {"distinct", chain(u"SELECT COUNT(*) FROM T1", [num](int k) { return u"I = " + num(k + 1); }), 500, "0"},
      {"qualified distinct", chain(u"SELECT COUNT(*) FROM T1",
                                   [num](int k) { return u"T1.I <> " + num(k + 2); }), 500, "1"},
      {"column equalities", chain(u"SELECT COUNT(*) FROM TC",
                                  [num](int k) { return u"TC.C" + num(k) + u" = TC.C" + num(k + 1); }), 500, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::int64_t work[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::int64_t before = TnxSqlCondTerm::SimplifyWorkCount();
      const TSqlOutcome out = Ok(c.Text(c.Terms << k));
      work[k] = TnxSqlCondTerm::SimplifyWorkCount() - before;
      ASSERT_EQ(out.Rows.size(), 1u);
      EXPECT_EQ(out.Rows[0], c.Count);
    }
    // Twice the terms: the square would be four times the work.
    EXPECT_GT(work[0], 0);
    EXPECT_LT(work[1], work[0] * 3) << work[0] << " -> " << work[1];
  }
}

// A condition nested in parentheses level by level is flattened in work that
// grows with its depth, not its square, and keeps its answer.
TEST_F(HostileTextTest, DeeplyNestedConditionsSimplifyInWorkOfTheirDepth) {
  const auto nestedOr = [](int n) {
    return u"SELECT COUNT(*) FROM T1 WHERE " + repeat(u"I = 2 OR (", n) + u"I = 1" + repeat(u")", n);
  };
  const auto nestedAnd = [](int n) {
    return u"SELECT COUNT(*) FROM T1 WHERE " + repeat(u"I = 1 AND (", n) + u"I < 2" + repeat(u")", n);
  };
  const struct {
    const char* Name;
    std::function<std::u16string(int)> Text;
  } cases[] = {{"OR", nestedOr}, {"AND", nestedAnd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::int64_t work[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::int64_t before = TnxSqlCondTerm::SimplifyWorkCount();
      const TSqlOutcome out = Ok(c.Text(60 << k));
      work[k] = TnxSqlCondTerm::SimplifyWorkCount() - before;
      EXPECT_EQ(out.Rows, std::vector<std::string>{"1"});
    }
    // Twice the depth: the square would be four times the work.
    EXPECT_LE(work[1], work[0] * 3) << work[0] << " -> " << work[1];
  }
}

}  // namespace
