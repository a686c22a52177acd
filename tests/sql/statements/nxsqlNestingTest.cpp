// Routines, EXECUTE IMMEDIATE and views that reach themselves: a bound on
// their nesting ends each in a clear error on the smallest stack an engine
// thread gets, and the session goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxTestWatchdog.h"
#include "nxsqlBase.h"
#include "plThread.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

class NestingTest : public SqlHarness {
 protected:
  void Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
  // The stacks to test on: the one an engine thread gets by default, and the
  // C library's own default when the stack limit is unlimited.
  static std::vector<std::size_t> Stacks() {
    std::vector<std::size_t> sizes{platform::defaultThreadStackSize(), std::size_t(2) << 20};
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    return sizes;
  }
  TSqlOutcome RunOnStack(std::size_t aBytes, std::u16string_view aText) {
    TSqlOutcome out;
    platform::runOnStack(aBytes, [&] { out = Run(aText); });
    return out;
  }
};

TEST_F(NestingTest, RecursionWithoutABoundEndsInAClearErrorAndTheSessionGoesOn) {
  nxtest::Watchdog watchdog;
  Ok(u"CREATE FUNCTION r(a INTEGER) RETURNS INTEGER RETURN r(a + 1)");
  Ok(u"CREATE PROCEDURE rp(IN a INTEGER) BEGIN CALL rp(a + 1); END");
  Ok(u"CREATE PROCEDURE pe() BEGIN EXECUTE IMMEDIATE 'CALL pe()'; END");
  Ok(u"CREATE FUNCTION fe() RETURNS INTEGER BEGIN EXECUTE IMMEDIATE 'SELECT fe() FROM #DUMMY'; RETURN 1; END");
  const struct {
    const char16_t* Text;
    const char* Place;
  } cases[] = {
      {u"SELECT r(1) FROM #DUMMY", "function r"},
      {u"CALL rp(1)", "procedure rp"},
      {u"CALL pe()", "procedure pe"},
      {u"SELECT fe() FROM #DUMMY", "fe"},
  };
  for (std::size_t stack : Stacks())
    for (const auto& c : cases) {
      SCOPED_TRACE(platform::toUtf8(nxString(c.Text)) + " on " + std::to_string(stack) + " bytes");
      const TSqlOutcome out = RunOnStack(stack, c.Text);
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find("Routines and views nested too deeply"), std::string::npos) << out.Message;
      EXPECT_NE(out.Message.find(c.Place), std::string::npos) << out.Message;
      EXPECT_EQ(RunOnStack(stack, u"SELECT 1 FROM #DUMMY").Rows, std::vector<std::string>{"1"});
    }
}

// The bound counts levels: a recursion that stops within it answers, one
// level beyond it is refused by count on the default stack.
TEST_F(NestingTest, TheBoundItselfWorksAndOneLevelMoreIsRefused) {
  nxtest::Watchdog watchdog;
  Ok(u"CREATE FUNCTION down(a INTEGER) RETURNS INTEGER BEGIN IF a <= 1 THEN RETURN 1; END IF;"
     u" RETURN down(a - 1) + 1; END");
  const std::size_t stack = platform::defaultThreadStackSize();
  const nxString atBound = u"SELECT down(" + platform::format(u"%d", {kSqlMaxNesting}) + u") FROM #DUMMY";
  EXPECT_EQ(RunOnStack(stack, atBound).Rows, std::vector<std::string>{std::to_string(kSqlMaxNesting)});
  const nxString beyond = u"SELECT down(" + platform::format(u"%d", {kSqlMaxNesting + 1}) + u") FROM #DUMMY";
  const TSqlOutcome out = RunOnStack(stack, beyond);
  EXPECT_NE(out.Message.find("nested too deeply: more than " + std::to_string(kSqlMaxNesting) + " levels at function down"),
            std::string::npos)
      << out.Message;
}

TEST_F(NestingTest, AViewOverItselfIsRefusedAtCreateAndACycleOfViewsWhenRead) {
  nxtest::Watchdog watchdog;
  TSqlOutcome self = Run(u"CREATE VIEW vs AS SELECT * FROM vs");
  EXPECT_NE(self.Code, 0);
  EXPECT_NE(self.Message.find("View \"vs\" is circularly defined"), std::string::npos) << self.Message;
  // A cycle through another view is made in two steps (the first names a
  // view not made yet): seen when read.
  MakeTable(u"T", {{u"A", nxtInt32}}, {{platform::Variant(std::int32_t(1))}});
  Ok(u"CREATE VIEW v1 AS SELECT * FROM v2");
  Ok(u"CREATE VIEW v2 AS SELECT * FROM v1");
  for (std::size_t stack : Stacks()) {
    const TSqlOutcome out = RunOnStack(stack, u"SELECT * FROM v1");
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find("is circularly defined"), std::string::npos) << out.Message;
  }
  EXPECT_EQ(Run(u"SELECT A FROM T").Rows, std::vector<std::string>{"1"});
}

}  // namespace
