// dazsql on a pseudo-terminal: keys edit the line, the history outlives
// the program, Ctrl+C stops a statement that would never end and the shell
// goes on, Ctrl+D ends it.
#include <gtest/gtest.h>

#include "dzShellDriver.h"
#include "nxTestWatchdog.h"

using namespace dzshelltest;

namespace {

struct TerminalFixture : ::testing::Test {
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    home = scratchFolder("tty-" + name + "-home");
    folder = scratchFolder("tty-" + name) + "/db";
    ASSERT_EQ(runPiped({"--create", folder}, "CREATE TABLE t (a INT);\n", home).status, 0);
  }
  nxtest::Watchdog watchdog;
  std::string home, folder;
};

TEST_F(TerminalFixture, LinesAreEditedAndRememberedAcrossStarts) {
  {
    Terminal first({folder}, home);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.Prompt());
    // Typed without its first letter and with a stray last one; Ctrl+A goes
    // to the line's start, Ctrl+E to its end, Backspace takes the letter back.
    first.Send("ELECT 40 + 2 AS answer FROM tx");
    first.Send("\x01" "S" "\x05" "\x7f" ";\r");
    ASSERT_TRUE(first.WaitFor("(0 rows)"));
    ASSERT_TRUE(first.Prompt());
    first.Send("INSERT INTO t VALUES (1);\r");
    ASSERT_TRUE(first.WaitFor("(1 row affected)"));
    ASSERT_TRUE(first.Prompt());
    first.Send("SELECT 40 + 2 AS answer FROM t;\r");
    ASSERT_TRUE(first.WaitFor("|     42 |"));
    ASSERT_TRUE(first.Prompt());
    first.Send("\x04");  // Ctrl+D on an empty line
    EXPECT_EQ(first.Finish(), 0) << first.Screen();
  }
  EXPECT_TRUE(fs::exists(home + "/.dazsql_history"));
  Terminal second({folder}, home);
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(second.Prompt());
  second.Send("\x1b[A\r");  // the last line of the first start, again
  ASSERT_TRUE(second.WaitFor("|     42 |")) << second.Screen();
  ASSERT_TRUE(second.Prompt());
  second.Send("\x04");
  EXPECT_EQ(second.Finish(), 0) << second.Screen();
}

TEST_F(TerminalFixture, CtrlCStopsARunningStatementAndTheShellGoesOn) {
  Terminal shell({folder}, home);
  ASSERT_TRUE(shell.Started());
  ASSERT_TRUE(shell.Prompt());
  // A loop without end: only the cancel ends it.
  shell.Send("BEGIN DECLARE i INT; WHILE 1 = 1 DO SET i = 1; END WHILE; END;\r");
  // The line's end echoed: the statement was read; Ctrl+C from here on is its own.
  ASSERT_TRUE(shell.WaitFor("END WHILE; END;\r\n"));
  shell.Send("\x03");
  ASSERT_TRUE(shell.WaitFor("error 15461: interrupted (Ctrl+C)")) << shell.Screen();
  ASSERT_TRUE(shell.Prompt());
  shell.Send("INSERT INTO t VALUES (7);\r");
  ASSERT_TRUE(shell.WaitFor("(1 row affected)")) << shell.Screen();
  ASSERT_TRUE(shell.Prompt());
  shell.Send("SELECT a FROM t;\r");
  ASSERT_TRUE(shell.WaitFor("| 7 |")) << shell.Screen();
  ASSERT_TRUE(shell.Prompt());
  shell.Send("\x04");
  // A statement failed: the status says so.
  EXPECT_EQ(shell.Finish(), 1) << shell.Screen();
}

}  // namespace
