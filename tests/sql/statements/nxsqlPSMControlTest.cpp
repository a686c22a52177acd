// The loop and branch nodes on their own: result codes that end a loop,
// and what loops report they refer to.
#include <gtest/gtest.h>

#include "ExprBuilder.h"
#include "nxSQLBuildTestSupport.h"
#include "nxsqlBaseContext.h"
#include "nxsqlPSM.h"
#include "nxsrTimeoutHandling.h"

namespace {

// Answers Code on its Fail-th run and 0 before; counts its runs.
class TPsmCodeStatement : public sqltest::TnxTestExprRoot {
  PL_CLASS_INFO_DECL()
 public:
  using sqltest::TnxTestExprRoot::TnxTestExprRoot;
  // Runs counts every call; only the call whose count equals Fail returns Code. With Fail = 3 the
  // calls return 0, 0, then Code, and with Fail = 0 no call ever matches, because Runs is at least
  // 1.
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override {
    return ++Runs == Fail ? Code : 0;
  }
  std::int32_t Runs = 0;
  std::int32_t Fail = 0;
  TnxResult Code = 0;
};

PL_CLASS_INFO_IMPL(TPsmCodeStatement, sqltest::TnxTestExprRoot, "TPsmCodeStatement", nullptr)

class PSMControlTest : public SqlBuildFixture {
 protected:
  void SetUp() override {
    SqlBuildFixture::SetUp();
    nxSetTimeout(0, true);
  }
};


TEST_F(PSMControlTest, ANonZeroBodyCodeEndsTheLoopWithThatCode) {
  // Neither condition can end these loops (WHILE TRUE, UNTIL FALSE), so only a non-zero body code
  // can stop them.
  const char16_t* const texts[] = {u"WHILE TRUE DO SET a = 1; END WHILE", u"REPEAT SET a = 1; UNTIL FALSE END REPEAT"};
  for (const char16_t* text : texts) {
    SCOPED_TRACE(sqltest::u8(text));
    Compiled c = compile(text);
    auto* loop = platform::objectAs<TnxSqlLoopStatement>(c.block->StatementList()[0]);
    ASSERT_NE(loop, nullptr);
    // The statement that fails, after the SET; a DECLARE gives the SET its local.
    auto* code = platform::create<TPsmCodeStatement>(loop->Body());
    code->Fail = 3;
    code->Code = 8706;
    loop->Body()->AddStatement(code);
    // The DECLARE is built apart from the compiled block, and its locals are defined on the
    // context so the SET can resolve a.
    TnxOwned<TnxSqlDECLAREStatement> declare(platform::create<TnxSqlDECLAREStatement>(c.block.get()));
    declare->AddLocals({u"a"}, nxtInt32, 0, 0, {}, 0, {}, 0, dtNull, nullptr);
    TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(nullptr, platform::now(), nullptr));
    std::vector<TnxSqlLocalItem> locals = nxsqlPSMCollectLocals(declare.get());
    context->DefineLocals(locals);
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t read = 0;
    std::int32_t affected = 0;
    // Passes 1 and 2 return 0; pass 3 returns 8706, which the loop returns unchanged.
    EXPECT_EQ(loop->Execute(context.get(), live, cursor, read, affected), 8706);
    EXPECT_EQ(code->Runs, 3);
    // Every scope the loop pushed is gone.
    EXPECT_EQ(context->ExecScopesTail(), nullptr);
  }
}

TEST_F(PSMControlTest, AnIfReturnsTheCodeOfItsBranch) {
  // 1 = 2 is false, so the ELSE branch (Block2) runs.
  Compiled c = compile(u"IF 1 = 2 THEN SET a = 1; ELSE SET a = 2; END IF");
  auto* i = platform::objectAs<TnxSqlIfStatement>(c.block->StatementList()[0]);
  ASSERT_NE(i, nullptr);
  auto* code = platform::create<TPsmCodeStatement>(i->Block2());
  code->Fail = 1;
  code->Code = 15507;
  // The code statement follows SET a = 2 and fails on its first run, so the IF returns 15507 while
  // a still shows 2, proving the SET ran first.
  i->Block2()->AddStatement(code);
  TnxOwned<TnxSqlDECLAREStatement> declare(platform::create<TnxSqlDECLAREStatement>(c.block.get()));
  declare->AddLocals({u"a"}, nxtInt32, 0, 0, {}, 0, {}, 0, dtNull, nullptr);
  TnxOwned<TnxSqlContext> context(platform::create<TnxSqlContext>(nullptr, platform::now(), nullptr));
  context->DefineLocals(nxsqlPSMCollectLocals(declare.get()));
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0;
  std::int32_t affected = 0;
  EXPECT_EQ(i->Execute(context.get(), live, cursor, read, affected), 15507);
  EXPECT_EQ(context->GetValue(u"a").toInt32(), 2);
}

TEST_F(PSMControlTest, LoopsReportWhatTheirConditionAndBodyReferTo) {
  const struct {
    const char16_t* Text;
    bool T;
  } cases[] = {
      {u"WHILE a < 3 DO INSERT INTO T VALUES (1); END WHILE", true},
      {u"REPEAT INSERT INTO T (A) VALUES (1); UNTIL TRUE END REPEAT", true},
      {u"WHILE a < 3 DO SET a = 1; END WHILE", false},
      {u"IF a = 1 THEN SET a = 1; ELSE INSERT INTO T VALUES (1); END IF", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(sqltest::u8(k.Text));
    Compiled c = compile(k.Text);
    TnxSqlRootNode* s = c.block->StatementList()[0];
    // The lower-case u"t" finds table T, so the name match ignores case. The third case only sets
    // a local and refers to no table.
    EXPECT_EQ(s->RefersTo(u"t"), k.T);
    EXPECT_FALSE(s->RefersTo(u"U"));
  }
}

}  // namespace
