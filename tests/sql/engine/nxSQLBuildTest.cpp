// The tree builder framework: script pragmas, per-statement pragmas, the
// statement dispatch and rule builders, with fake builders standing in for
// the statement families.
#include "nxSQLBuild.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLBuildTestSupport.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"

namespace {

using sqltest::TnxTestExprRoot;

class SqlBuildTest : public SqlBuildFixture {};

TEST_F(SqlBuildTest, ScriptPragmasAndStatementPragmas) {
  // The vectors hold one expected flag per built statement, in order, so their length matches
  // statements.
  struct Case {
    const char16_t* text;
    std::size_t statements;
    bool logging;
    bool verbose;
    std::vector<bool> useIndexes;
    std::vector<bool> allowSimplification;
    std::vector<bool> copyBlobs;
  };
  const Case cases[] = {
      {u"#L+ SELECT * FROM t", 1, true, false, {true}, {true}, {false}},
      {u"#L- #V+ SELECT * FROM t", 1, true, true, {true}, {true}, {false}},
      {u"#I- #S- SELECT * FROM t; SELECT * FROM u", 2, false, false, {false, true}, {false, true}, {false, false}},
      {u"#I- #I+ #B+ SELECT * FROM t;", 1, false, false, {true}, {true}, {true}},
      {u";;", 0, false, false, {}, {}, {}},
      {u"; SELECT * FROM t;", 1, false, false, {true}, {true}, {false}},
      {u"DISABLE TRIGGER ALL", 0, false, false, {}, {}, {}},
      {u"ENABLE PROCEDURE p; SELECT * FROM t", 1, false, false, {true}, {true}, {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    Compiled tree = compile(c.text);
    ASSERT_TRUE(tree.block);
    EXPECT_EQ(tree.block->Logging(), c.logging);
    EXPECT_EQ(tree.block->VerboseLogging(), c.verbose);
    // LogList exists exactly when logging is on.
    EXPECT_EQ(tree.block->LogList() != nullptr, c.logging);
    ASSERT_EQ(tree.block->StatementList().size(), c.statements);
    for (std::size_t i = 0; i < c.statements; ++i) {
      TnxSqlRootNode* s = tree.block->StatementList()[i];
      EXPECT_TRUE(s->is<TnxTestExprRoot>());
      EXPECT_EQ(s->UseIndexes(), c.useIndexes[i]) << i;
      EXPECT_EQ(s->AllowSimplification(), c.allowSimplification[i]) << i;
      EXPECT_EQ(s->CopyBlobs(), c.copyBlobs[i]) << i;
    }
  }
}

TEST_F(SqlBuildTest, FeatureSwitchTimeoutAndOptionPragmas) {
  // "#F name -" switches a feature off; FeatureEnabled returns its second argument for names that
  // no switch mentions, so "Other" with true gives true.
  Compiled tree = compile(u"#F MyFeature -;");
  ASSERT_TRUE(tree.block);
  EXPECT_TRUE(tree.block->StatementList().empty());
  ASSERT_TRUE(tree.block->FeatureSwitches());
  ASSERT_EQ(tree.block->FeatureSwitches()->count(), 1);
  EXPECT_EQ(tree.block->FeatureSwitches()->strings(0), u"MyFeature");
  EXPECT_FALSE(tree.block->FeatureEnabled(u"MyFeature", true));
  EXPECT_TRUE(tree.block->FeatureEnabled(u"Other", true));

  Compiled on = compile(u"#F \"Quoted\" + #T 1500 #OPT ::grp::item = 'v' SELECT * FROM t");
  ASSERT_TRUE(on.block);
  // The quotes stay part of the feature name.
  EXPECT_TRUE(on.block->FeatureEnabled(u"\"Quoted\"", false));
  // The #T value is kept as a token and read back as its text; #OPT adds no statement, leaving
  // only the SELECT.
  EXPECT_EQ(TokenRecToStr(on.block->TimeoutStr()), u"1500");
  EXPECT_EQ(on.block->StatementList().size(), 1u);
}

TEST_F(SqlBuildTest, CodeWithoutBuilderFailsNamingIt) {
  struct Case {
    const char16_t* text;
    const char* message;
  };
  const Case cases[] = {
      {u"CALL p()", "No tree builder for statement code 17 (CallStatement)"},
      {u"SELECT * FROM t; CALL p()", "No tree builder for statement code 17 (CallStatement)"},
  };
  // CALL stands for a statement code whose builder is missing.
  StatementBuilderScope noCall(17, nullptr);
  // noCall keeps code 17 without a builder for the whole loop; the second case shows the error
  // even after a statement that did build.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    try {
      compile(c.text);
      ADD_FAILURE() << "no failure";
    } catch (const EnxInternalSQLException& e) {
      // Only a substring is checked, so other text may surround the message.
      EXPECT_NE(platform::toUtf8(e.Message()).find(c.message), std::string::npos) << platform::toUtf8(e.Message());
    }
  }
}

// A rule builder for TableRef makes one node per FROM item; the fake code 8
// builder takes them in order from its transparent sub-rules' steps.
TEST_F(SqlBuildTest, RuleBuildersHandNodesToTheStatement) {
  // The query rules transparent: the FROM items' nodes land in the statement.
  std::vector<std::unique_ptr<RuleBuilderScope>> transparent;
  // Each listed rule gets an empty TSqlRuleBuilder, which makes it transparent; the scopes stay
  // alive in the vector until the test ends.
  for (const char* rule : {"TableExp", "NonJoinTableExp", "NonJoinTableTerm", "NonJoinTablePrimary", "SelectStatement",
                           "SelectionList", "Selection", "TableRefList"})
    transparent.push_back(std::make_unique<RuleBuilderScope>(rule, TSqlRuleBuilder{}));
  // Only Enter is given for TableRef, so each FROM item yields one node from tableRefEnter.
  RuleBuilderScope tableRefs("TableRef", {tableRefEnter, nullptr, nullptr});
  Compiled tree = compile(u"SELECT * FROM t1, t2 x, t3; SELECT * FROM u");
  ASSERT_TRUE(tree.block);
  ASSERT_EQ(tree.block->StatementList().size(), 2u);
  auto* first = platform::objectAs<TnxTestExprRoot>(tree.block->StatementList()[0]);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->Kids.size(), 3u);
  // The kids' parent is the block, not the statement root that holds them.
  for (TnxSqlNode* k : first->Kids) EXPECT_EQ(k->Parent(), tree.block.get());
  auto* second = platform::objectAs<TnxTestExprRoot>(tree.block->StatementList()[1]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Kids.size(), 1u);
  EXPECT_EQ(first->Parent(), tree.block.get());
}

// A failure after nodes were made frees them all (the sanitizer build checks).
TEST_F(SqlBuildTest, FailureInABuilderLeavesNothingBehind) {
  RuleBuilderScope tableRefs("TableRef", {tableRefEnter, nullptr, nullptr});
  // failingTableExp takes code 8 after TableRef nodes exist, so the throw happens with nodes
  // already made.
  StatementBuilderScope failing(8, failingTableExp);
  EXPECT_THROW(compile(u"SELECT * FROM t1, t2; SELECT * FROM t3"), EnxInternalSQLException);
}

TEST_F(SqlBuildTest, StepReaderRefusesAStepOfTheWrongKind) {
  // misreadingTableExp reads a step of the wrong kind; the error names the rule, SqlStatement.
  StatementBuilderScope wrong(8, misreadingTableExp);
  try {
    compile(u"SELECT * FROM t");
    ADD_FAILURE() << "no failure";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_NE(platform::toUtf8(e.Message()).find("Invalid build record in rule SqlStatement"), std::string::npos);
  }
}

TEST_F(SqlBuildTest, RegistrationChecksRuleAndCode) {
  // An unknown rule name is refused with an exception.
  EXPECT_THROW(nxSqlRegisterRuleBuilder("NoSuchRule", {}), EnxInternalSQLException);
  // A code equal to kSqlStatementCodes is refused.
  EXPECT_THROW(nxSqlRegisterStatementBuilder(kSqlStatementCodes, fakeTableExp), EnxInternalSQLException);
  // Code 31 has a registered builder; -1 has none.
  EXPECT_TRUE(nxSqlHasStatementBuilder(31));
  EXPECT_FALSE(nxSqlHasStatementBuilder(-1));
}

}  // namespace
