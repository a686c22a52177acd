// Shared by the statement engine tests: compiling a text through the real
// tree builder with fake statement builders installed for the codes whose
// builders have not landed (the query expression, code 8).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "ExprBuilder.h"
#include "nxSQLBuild.h"
#include "nxSQLLibrary.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"

// The fake query expression: one TnxTestExprRoot per statement, holding the
// nodes that rule builders answered inside it.
inline TnxSqlRootNode* fakeTableExp(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  auto* root = platform::create<sqltest::TnxTestExprRoot>(aBuilder.ParentNode(aFrame));
  while (!aSteps.AtEnd()) {
    if (aSteps.PeekKind() == TSqlStepKind::Node) {
      if (TnxSqlNode* n = aSteps.Node()) root->Kids.push_back(n);
    } else {
      aSteps.Skip();
    }
  }
  return root;
}

// Fails for a statement with exactly one FROM item node, taking nothing.
inline TnxSqlRootNode* failingTableExp(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& aSteps) {
  int nodes = 0;
  while (!aSteps.AtEnd()) {
    if (aSteps.PeekKind() == TSqlStepKind::Node) ++nodes;
    aSteps.Skip();
  }
  if (nodes == 1) throw EnxInternalSQLException(u"fake builder failure");
  return nullptr;
}

// Reads a token where the record has an alternative.
inline TnxSqlRootNode* misreadingTableExp(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& aSteps) {
  aSteps.Token();
  return nullptr;
}

inline void tableRefEnter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  aFrame.Node = platform::create<sqltest::TnxTestExprRoot>(aBuilder.ParentNode(aFrame));
}

// Installs a builder for the scope and puts back what it replaced.
class RuleBuilderScope {
 public:
  RuleBuilderScope(std::string_view aRule, const TSqlRuleBuilder& aHooks)
      : FRule(aRule), FPrevious(nxSqlRegisterRuleBuilder(aRule, aHooks)) {}
  ~RuleBuilderScope() { nxSqlRegisterRuleBuilder(FRule, FPrevious); }
  RuleBuilderScope(const RuleBuilderScope&) = delete;
  RuleBuilderScope& operator=(const RuleBuilderScope&) = delete;

 private:
  std::string FRule;
  TSqlRuleBuilder FPrevious;
};

class StatementBuilderScope {
 public:
  StatementBuilderScope(std::int32_t aCode, TSqlStatementBuilder aBuilder)
      : FCode(aCode), FPrevious(nxSqlRegisterStatementBuilder(aCode, aBuilder)) {}
  ~StatementBuilderScope() { nxSqlRegisterStatementBuilder(FCode, FPrevious); }
  StatementBuilderScope(const StatementBuilderScope&) = delete;
  StatementBuilderScope& operator=(const StatementBuilderScope&) = delete;

 private:
  std::int32_t FCode;
  TSqlStatementBuilder FPrevious;
};

struct Compiled {
  std::unique_ptr<std::u16string> text;
  TTokenListPtr tokens;
  TnxOwned<TnxSqlBlock> block;
};

// Tokenizes, parses and builds aText; a tokenizer or syntax failure raises.
inline Compiled compile(std::u16string_view aText) {
  Compiled c;
  c.text = std::make_unique<std::u16string>(aText);
  TnxOwned<TnxSQLTokenizer> tok(platform::create<TnxSQLTokenizer>());
  if (!tok->Tokenize(c.text->data(), std::int32_t(c.text->size()), false, false, c.tokens))
    throw EnxInternalSQLException(u"Invalid token");
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(c.tokens.get()));
  if (!parser->Parse()) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, true));
  c.block = nxSqlCompile(*parser);
  return c;
}

// The SQL library started, and the fake query expression builder for code 8
// installed for each test (the real one, when registered, comes back after).
class SqlBuildFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    nxSQLLibraryInitialize();
    sqltest::startExprModules();
  }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
  void SetUp() override { FFake = std::make_unique<StatementBuilderScope>(8, fakeTableExp); }
  void TearDown() override { FFake.reset(); }

 private:
  std::unique_ptr<StatementBuilderScope> FFake;
};
