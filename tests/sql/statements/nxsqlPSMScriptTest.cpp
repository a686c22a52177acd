// Procedural scripts end to end: blocks, DECLARE, SET, RETURN, IF, the
// loops with LEAVE and ITERATE, and LOGMESSAGE, compiled from text and run
// through the server statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

// Fixture for scripts that end in a SELECT of their locals; it adds the table One to the harness's
// database before each test.
class PSMScriptTest : public SqlHarness {
 protected:
  // One is a one-row table the scripts select their locals from.
  void SetUp() override {
    SqlHarness::SetUp();
    // One holds exactly one row (K = 1), so a final "SELECT ... FROM One" yields one row of the
    // locals, whatever the script did before it.
    MakeTable(u"One", {{u"K", nxtInt32}}, {{platform::Variant(std::int32_t(1))}});
  }
  // The rows of the script's final SELECT; a failure fails the test.
  std::vector<std::string> Rows(std::u16string_view aText) {
    // On a failed run the expectation reports the server's message, and the rows are still
    // returned, so the caller's comparison fails as well.
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return out.Rows;
  }
};

// A script and the rows its last SELECT must give, each row written as its columns joined by "|"
// with NULL as "NULL".
struct ScriptCase {
  const char* Name;
  const char16_t* Text;
  std::vector<std::string> Rows;
};

TEST_F(PSMScriptTest, ScriptsComputeTheExpectedLocals) {
  // Worked numbers: in the first case x starts at 5 only once, so the three rounds add 6, 7 and 8
  // and s = 21; applying the default each round would give 18. In the inner-loop case each outer
  // round adds 1 inside the inner WHILE and 10 after it, so t = 3 × 11 = 33. In the ITERATE case
  // only n = 1, 3 and 5 reach SET odds, which gives 3.
  const ScriptCase cases[] = {
      {"default inside WHILE is set once, not per round",
       u"DECLARE n INTEGER DEFAULT 0; DECLARE s INTEGER DEFAULT 0;"
       u"WHILE n < 3 DO DECLARE x INTEGER DEFAULT 5; SET x = x + 1; SET s = s + x; SET n = n + 1; END WHILE;"
       u"SELECT s, n FROM One",
       {"21|3"}},
      {"local used before its DECLARE holds its default",
       u"SET y = y + 1; BEGIN DECLARE y INTEGER DEFAULT 41; END; SELECT y FROM One",
       {"42"}},
      {"identical DECLAREs are one local",
       u"DECLARE a INTEGER DEFAULT 1; SET a = 7; BEGIN DECLARE a INTEGER DEFAULT 1; END; SELECT a FROM One",
       {"7"}},
      {"WHILE NULL runs nothing",
       u"DECLARE n INTEGER DEFAULT 0; WHILE NULL DO SET n = 1; END WHILE; SELECT n FROM One",
       {"0"}},
      {"REPEAT UNTIL NULL ended by LEAVE",
       u"DECLARE n INTEGER DEFAULT 0; REPEAT SET n = n + 1; IF n = 4 THEN LEAVE; END IF; UNTIL NULL END REPEAT;"
       u"SELECT n FROM One",
       {"4"}},
      {"LEAVE in an IF in a WHILE skips the rest of the round",
       u"DECLARE n INTEGER DEFAULT 0; DECLARE after INTEGER DEFAULT 0;"
       u"WHILE TRUE DO SET n = n + 1; IF n = 2 THEN LEAVE; END IF; SET after = after + 1; END WHILE;"
       u"SELECT n, after FROM One",
       {"2|1"}},
      {"LEAVE in an inner loop ends only the inner loop",
       u"DECLARE i INTEGER DEFAULT 0; DECLARE t INTEGER DEFAULT 0;"
       u"WHILE i < 3 DO SET i = i + 1; WHILE TRUE DO SET t = t + 1; LEAVE; END WHILE; SET t = t + 10; END WHILE;"
       u"SELECT i, t FROM One",
       {"3|33"}},
      {"ITERATE in REPEAT skips the rest of the body and tests UNTIL",
       u"DECLARE n INTEGER DEFAULT 0; DECLARE odds INTEGER DEFAULT 0;"
       u"REPEAT SET n = n + 1; IF MOD(n, 2) = 0 THEN ITERATE; END IF; SET odds = odds + 1; UNTIL n >= 5 END REPEAT;"
       u"SELECT n, odds FROM One",
       {"5|3"}},
      {"an Unknown IF runs ELSE",
       u"DECLARE r VARCHAR(10); DECLARE u INTEGER;"
       u"IF u = 1 THEN SET r = 'then'; ELSEIF u <> 1 THEN SET r = 'elseif'; ELSE SET r = 'else'; END IF;"
       u"SELECT r FROM One",
       {"else"}},
      {"the first true ELSEIF runs, later ones are not",
       u"DECLARE r INTEGER DEFAULT 0;"
       u"IF 1 = 2 THEN SET r = 1; ELSEIF 2 = 2 THEN SET r = 2; ELSEIF 3 = 3 THEN SET r = 3; END IF;"
       u"SELECT r FROM One",
       {"2"}},
      {"SET NULL and a fitting text stored unpadded",
       u"DECLARE a INTEGER DEFAULT 3; DECLARE c VARCHAR(5); SET a = NULL; SET c = 'ab'; SELECT a, c || '|' FROM One",
       {"NULL|ab|"}},
      {"BEGIN ... END block runs its statements",
       u"DECLARE a INTEGER DEFAULT 1; BEGIN SET a = a * 10; SET a = a + 2; END; SELECT a FROM One",
       {"12"}},
  };
  // SCOPED_TRACE tags any failure in this round with the case name, so a failing script can be
  // told apart from the others.
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Rows(c.Text), c.Rows);
  }
}

struct FailCase {
  const char* Name;
  const char16_t* Text;
  const char* Message;  // part of the failure text
};

TEST_F(PSMScriptTest, ScriptsAreRefused) {
  // Each text must fail, and the expected message is matched as a substring. LEAVE and ITERATE are
  // reported under the names BREAK and CONTINUE.
  const FailCase cases[] = {
      {"two DECLAREs of one name with different types",
       u"DECLARE a INTEGER; BEGIN DECLARE a VARCHAR(5); END",
       "Local variable \"a\" is declared twice with different definitions"},
      {"two DECLAREs of one name with different defaults",
       u"DECLARE a INTEGER DEFAULT 1; BEGIN DECLARE a INTEGER DEFAULT 2; END",
       "Local variable \"a\" is declared twice with different definitions"},
      {"a script RETURN", u"RETURN 1", "Error in statement: Method not implemented:TnxSqlRETURN.Bind"},
      {"a text too long for its local", u"DECLARE c VARCHAR(3); SET c = 'abcdef'", "too wide (6) for the target field (3)"},
      {"SET of an undeclared local", u"SET nothere = 1", "Could not resolve \"nothere\""},
      {"LEAVE outside a loop", u"LEAVE", "BREAK may not appear outside loops"},
      {"ITERATE outside a loop", u"ITERATE", "CONTINUE may not appear outside loops"},
      {"TIME into TIMESTAMP", u"DECLARE t TIMESTAMP; SET t = CURRENT_TIME",
       "You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSqlOutcome out = Run(c.Text);
    // A nonzero Code marks the refusal, and the Message check then pins down which refusal it was.
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find(c.Message), std::string::npos) << out.Message;
  }
}

TEST_F(PSMScriptTest, SetToDefaultOfADateTimeLocalTakesTheStartTime) {
  // d is first cleared to NULL, so SET d = DEFAULT has to bring a value back. The check accepts
  // any non-null time that is not later than the current timestamp at the SELECT.
  const TSqlOutcome out =
      Run(u"DECLARE d TIMESTAMP DEFAULT CURRENT_TIMESTAMP; SET d = NULL; SET d = DEFAULT;"
          u"SELECT d IS NULL, d <= CURRENT_TIMESTAMP FROM One");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"FALSE|TRUE"});
}

TEST_F(PSMScriptTest, LogMessageJoinsItsArgumentsOnlyWithLoggingOn) {
  // "#L+" before the script turns logging on for that run. Each logged line carries a "] " prefix,
  // then the arguments joined by ", ", with a NULL argument written as <null>.
  TSqlOutcome on = Run(u"#L+ LOGMESSAGE('a', NULL, 'b'); LOGMESSAGE('n=', 12)");
  ASSERT_EQ(on.Code, 0) << on.Message;
  EXPECT_NE(on.Log.find("] a, <null>, b\n"), std::string::npos) << on.Log;
  EXPECT_NE(on.Log.find("] n=, 12\n"), std::string::npos) << on.Log;
  // Logging off: an argument that would fail is never evaluated.
  const TSqlOutcome off = Run(u"LOGMESSAGE(1 / 0)");
  EXPECT_EQ(off.Code, 0) << off.Message;
  // The same argument with logging on must fail. This shows that the run above succeeded only
  // because the argument was never evaluated.
  const TSqlOutcome fails = Run(u"#L+ LOGMESSAGE(1 / 0)");
  EXPECT_NE(fails.Code, 0);
}

}  // namespace
