// TRY, CATCH and SIGNAL: scripts end to end, and the TRY node with a
// statement that answers a failing result code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLBuildTestSupport.h"
#include "nxSqlHarness.h"
#include "nxsqlBaseContext.h"
#include "nxsqlPSM.h"
#include "nxsqlTest.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

// Each script reads its declared variables through a SELECT over One, a one-row table, so every
// query yields exactly one row.
class TryScriptTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"One", {{u"K", nxtInt32}}, {{platform::Variant(std::int32_t(1))}});
  }
};

// One CaughtFailures case: a trace name, the script, and the expected rows as the harness renders
// them, with fields joined by '|'.
struct TryCase {
  const char* Name;
  const char16_t* Text;
  std::vector<std::string> Rows;
};

// Every failure in these scripts is caught, so each run must end with code 0. The rows show which
// handler ran and what ERROR_MESSAGE and ERROR_CODE held.
TEST_F(TryScriptTest, CaughtFailures) {
  // Some traces: in the Unknown case, u has no default, so u = 1 is Unknown and matches no more
  // than CATCH NULL does; only CATCH TRUE sets r to 3. In the LEAVE case, "1|0|0" means n rose
  // once and LEAVE left the WHILE without running the handler or SET after. In the empty CATCH
  // case, SET r = 5 follows the SIGNAL and never runs, so r goes from 0 to 1 after END.
  const TryCase cases[] = {
      {"SIGNAL caught: its text and code 15507",
       u"DECLARE m VARCHAR(20); DECLARE c INTEGER;"
       u"TRY SIGNAL 'x'; CATCH TRUE SET m = ERROR_MESSAGE; SET c = ERROR_CODE; END; SELECT m, c FROM One",
       {"x|15507"}},
      {"an engine failure's message keeps its prefix",
       u"DECLARE m VARCHAR(200); TRY SET nothere = 1; CATCH TRUE SET m = ERROR_MESSAGE; END;"
       u"SELECT SUBSTRING(m FROM 1 FOR 31) FROM One",
       {"DazavAV: Could not resolve \"not"}},
      {"two true CATCH parts: only the first runs",
       u"DECLARE r INTEGER DEFAULT 0; TRY SIGNAL 'x'; CATCH TRUE SET r = r + 1; CATCH TRUE SET r = r + 10; END;"
       u"SELECT r FROM One",
       {"1"}},
      {"an empty CATCH swallows the failure",
       u"DECLARE r INTEGER DEFAULT 0; TRY SIGNAL 'x'; SET r = 5; CATCH TRUE END; SET r = r + 1; SELECT r FROM One",
       {"1"}},
      {"an Unknown condition does not match",
       u"DECLARE r INTEGER DEFAULT 0; DECLARE u INTEGER;"
       u"TRY SIGNAL 'x'; CATCH u = 1 SET r = 1; CATCH NULL SET r = 2; CATCH TRUE SET r = 3; END; SELECT r FROM One",
       {"3"}},
      {"LEAVE passes through TRY to the loop",
       u"DECLARE n INTEGER DEFAULT 0; DECLARE after INTEGER DEFAULT 0; DECLARE r INTEGER DEFAULT 0;"
       u"WHILE TRUE DO SET n = n + 1; TRY LEAVE; CATCH TRUE SET r = 1; END; SET after = 1; END WHILE;"
       u"SELECT n, after, r FROM One",
       {"1|0|0"}},
      {"a DECLARE in a handler is defined",
       u"DECLARE r INTEGER DEFAULT 0; TRY SIGNAL 'x'; CATCH TRUE DECLARE h INTEGER DEFAULT 3; SET r = h; END;"
       u"SELECT r FROM One",
       {"3"}},
      {"statements before the failure stay done",
       u"DECLARE r INTEGER DEFAULT 0; TRY SET r = 4; SIGNAL 'x'; SET r = 9; CATCH TRUE END; SELECT r FROM One",
       {"4"}},
  };
  // SCOPED_TRACE labels any failed expectation with the case name, and the streamed message shows
  // the engine's text when a script fails.
  for (const TryCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSqlOutcome out = Run(c.Text);
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, c.Rows);
  }
}

// A failure that no CATCH takes keeps its message and a non-zero code. Examples are a CATCH FALSE,
// a handler that signals again, RETURN inside TRY and a non-Boolean CATCH phrase. Only a fragment
// of each message is matched.
TEST_F(TryScriptTest, UncaughtFailuresGoOnUnchanged) {
  const struct {
    const char* Name;
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {"no CATCH condition holds", u"TRY SIGNAL 'boom'; CATCH FALSE END", "boom"},
      {"RETURN inside TRY", u"TRY RETURN; CATCH FALSE END",
       "Calling RETURN from within a TRY..CATCH..END block is not supported"},
      {"a failing handler", u"TRY SIGNAL 'a'; CATCH TRUE SIGNAL 'from handler'; END", "from handler"},
      {"SIGNAL outside TRY", u"SIGNAL 'plain'", "plain"},
      {"a CATCH phrase that is not Boolean", u"TRY SIGNAL 'a'; CATCH 1 + 2 END",
       "CATCH phrases must be Boolean expressions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TSqlOutcome out = Run(c.Text);
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find(c.Message), std::string::npos) << out.Message;
  }
  // A bare SIGNAL has code 15507, the same code the caught SIGNAL case reads through ERROR_CODE.
  const TSqlOutcome signal = Run(u"SIGNAL 'plain'");
  EXPECT_EQ(signal.Code, 15507);
}

// The tables come in pairs for ASSERT TABLE. R123 and R321 differ only in order, R1234 in row
// count, and Lower and Upper in the case of a column name. N1 differs from N2 where a null meets
// 5, S10 and S20 differ in string size, and Two differs in column count.
class AssertTableTest : public SqlHarness {
 protected:
  // Shorthand for an Int32 cell value.
  static platform::Variant I(std::int32_t v) { return platform::Variant(v); }
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"One", {{u"K", nxtInt32}}, {{I(1)}});
    MakeTable(u"R123", {{u"A", nxtInt32}}, {{I(1)}, {I(2)}, {I(3)}});
    MakeTable(u"R321", {{u"A", nxtInt32}}, {{I(3)}, {I(2)}, {I(1)}});
    MakeTable(u"R1234", {{u"A", nxtInt32}}, {{I(1)}, {I(2)}, {I(3)}, {I(4)}});
    MakeTable(u"Lower", {{u"Name", nxtInt32}}, {});
    MakeTable(u"Upper", {{u"NAME", nxtInt32}}, {});
    MakeTable(u"E1", {{u"A", nxtInt32}}, {});
    MakeTable(u"E2", {{u"A", nxtInt32}}, {});
    // platform::Variant() is a null cell. NN holds the same 1 and null as N1, so N1 = NN is
    // expected to hold.
    MakeTable(u"N1", {{u"A", nxtInt32}}, {{I(1)}, {platform::Variant()}});
    MakeTable(u"N2", {{u"A", nxtInt32}}, {{I(1)}, {I(5)}});
    MakeTable(u"NN", {{u"A", nxtInt32}}, {{I(1)}, {platform::Variant()}});
    MakeTable(u"S10", {{u"S", nxtNullString, 10}}, {{platform::Variant(u"x")}});
    MakeTable(u"S20", {{u"S", nxtNullString, 20}}, {{platform::Variant(u"x")}});
    MakeTable(u"Two", {{u"A", nxtInt32}, {u"B", nxtInt32}}, {});
  }
};

// Each case runs one ASSERT TABLE statement. An assertion that holds must run clean. A failing one
// must return a non-zero code and a message that contains the fragment.
TEST_F(AssertTableTest, Comparisons) {
  const struct {
    const char16_t* Text;
    const char* Message;  // empty: the assertion holds
  } cases[] = {
      {u"ASSERT TABLE R123 = TABLE R123", ""},
      {u"ASSERT TABLE R123 = TABLE R321 IGNORE ORDER", ""},
      {u"ASSERT TABLE R123 = TABLE R321", "Value of field 0 (A) differs in row 1 (1 vs 3)"},
      // The result stream escapes '<', so the messages are matched around it.
      {u"ASSERT TABLE Lower = TABLE Upper", "The names of column #0 differs (Name "},
      {u"ASSERT TABLE Lower = TABLE Upper", "> NAME)"},
      {u"ASSERT TABLE R123 = TABLE R1234", "Number of rows differ. Table R123 has 3 rows whereas table R1234 has 4 rows"},
      {u"ASSERT TABLE N1 = TABLE N2", "Value of field 0 (A) differs in row 2 ("},
      {u"ASSERT TABLE N1 = TABLE N2", "null> vs 5)"},
      {u"ASSERT TABLE N1 = TABLE NN", ""},
      {u"ASSERT TABLE E1 = TABLE E2", ""},
      {u"ASSERT TABLE S10 = TABLE S20", "The size of column #0 (S) differs"},
      {u"ASSERT TABLE R123 = TABLE Two", "Column counts differ"},
      {u"ASSERT TABLE R123 = TABLE Missing", "Unable to open table: \"Missing\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(sqltest::u8(k.Text));
    const TSqlOutcome out = Run(k.Text);
    if (*k.Message == 0) {
      EXPECT_EQ(out.Code, 0) << out.Message;
    } else {
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find(k.Message), std::string::npos) << out.Message;
    }
  }
}

// ASSERT TABLE failures can be caught, and inside the handler ERROR_CODE reads 0 while
// ERROR_MESSAGE keeps the row-count text. Because c starts at -1, a handler that never ran would
// show -1.
TEST_F(AssertTableTest, AFailedAssertionIsCaughtWithCodeZero) {
  const TSqlOutcome out = Run(
      u"DECLARE c INTEGER DEFAULT -1; DECLARE m VARCHAR(200);"
      u"TRY ASSERT TABLE R123 = TABLE R1234; CATCH TRUE SET c = ERROR_CODE; SET m = ERROR_MESSAGE; END;"
      u"SELECT c, POSITION('Number of rows differ' IN m) > 0 FROM One");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"0|TRUE"});
}

// Answers Code on its first run.
class TTstCodeStatement : public sqltest::TnxTestExprRoot {
  PL_CLASS_INFO_DECL()
 public:
  using sqltest::TnxTestExprRoot::TnxTestExprRoot;
  // Ignores the context and out-parameters, counts each call in Runs and returns Code (0 unless
  // set). A test can thus make a block end with any result code.
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override {
    ++Runs;
    return Code;
  }
  std::int32_t Runs = 0;
  TnxResult Code = 0;
};

// Registers the class info with TnxTestExprRoot as its base.
PL_CLASS_INFO_IMPL(TTstCodeStatement, sqltest::TnxTestExprRoot, "TTstCodeStatement", nullptr)

class TryNodeTest : public SqlBuildFixture {
 protected:
  void SetUp() override {
    SqlBuildFixture::SetUp();
    nxSetTimeout(0, true);
  }
};

// A protected block ending with a non-zero code is a failure with that code.
TEST_F(TryNodeTest, AFailingResultCodeIsCaughtWithThatCode) {
  // The compiled TRY has one CATCH TRUE part. The test then appends a statement returning 8706 to
  // the protected block after SET a = 1, so the block ends with that code rather than with a
  // signal.
  Compiled c = compile(u"TRY SET a = 1; CATCH TRUE SET a = ERROR_CODE; SET m = ERROR_MESSAGE; END");
  auto* t = platform::objectAs<TnxSqlTRY>(c.block->StatementList()[0]);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->CatchBlockCount(), 1);
  // Created with the protected block as owner, then added as that block's last statement.
  auto* code = platform::create<TTstCodeStatement>(t->ProtectedBlock());
  code->Code = 8706;
  t->ProtectedBlock()->AddStatement(code);
  // The script declares neither a nor m. A separate DECLARE node supplies a as Int32 and m as a
  // 200-wide string, and a fresh context takes its locals.
  TnxOwned<TnxSqlDECLAREStatement> declare(platform::create<TnxSqlDECLAREStatement>(c.block.get()));
  declare->AddLocals({u"a"}, nxtInt32, 0, 0, {}, 0, {}, 0, dtNull, nullptr);
  declare->AddLocals({u"m"}, nxtNullString, 0, 200, {}, 0, {}, 0, dtNull, nullptr);
  TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(nullptr, platform::now(), nullptr));
  context->DefineLocals(nxsqlPSMCollectLocals(declare.get()));
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0;
  std::int32_t affected = 0;
  // TRY answers 0 because the handler took the 8706 failure. The handler set a from ERROR_CODE and
  // m from ERROR_MESSAGE, which starts with the engine's prefix. A null ExecScopesTail shows that
  // TRY left no execution scope open.
  EXPECT_EQ(t->Execute(context.get(), live, cursor, read, affected), 0);
  EXPECT_EQ(code->Runs, 1);
  EXPECT_EQ(context->GetValue(u"a").toInt32(), 8706);
  EXPECT_EQ(context->GetValue(u"m").toString().rfind(u"DazavAV: ", 0), 0u);
  EXPECT_EQ(context->ExecScopesTail(), nullptr);
}

// The second part, CATCH FALSE, has no statements, so its Handler is null. Collecting locals over
// the TRY finds the h declared in the first handler. ToString must show the CATCH parts, and a
// save and load round trip must give an equal node with the same text.
TEST_F(TryNodeTest, TextWalkAndStreamShowTheCatchParts) {
  Compiled c = compile(u"TRY SIGNAL 'x'; CATCH TRUE DECLARE h INTEGER; CATCH FALSE END");
  auto* t = platform::objectAs<TnxSqlTRY>(c.block->StatementList()[0]);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->CatchBlockCount(), 2);
  EXPECT_EQ(t->GetCatchBlock(1)->Handler(), nullptr);
  EXPECT_EQ(nxsqlPSMCollectLocals(t).size(), 1u);
  const std::string text = sqltest::u8(t->ToString());
  EXPECT_NE(text.find("CATCH"), std::string::npos) << text;
  EXPECT_NE(text.find("DECLARE h"), std::string::npos) << text;
  TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(t), c.block.get()));
  EXPECT_TRUE(back->Equals(t));
  EXPECT_EQ(back->ToString(), t->ToString());
}

}  // namespace
