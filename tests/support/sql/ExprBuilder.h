// ExprBuilder: builds value-expression trees from SQL text for the tests,
// until the statement compiler exists. It runs the recognizer on one rule
// ("SimpleExpression", later "CondExp") and replays the accepted record
// through replay actions of its own; the grammar is never restated here.
//
// The replay walks rules, alternatives and tokens. Each rule entered opens a
// frame; a rule with hooks in Rules creates its node on entry or exit and
// hands it to the nearest enclosing frame that takes nodes (Take). Rules
// without hooks are transparent. Later node kinds plug in by adding or
// replacing entries of Rules (or FactorMakers for the Factor alternatives).
//
// Nodes that do not exist yet are fakes: TnxTestFac is a factor holding a
// literal, a parenthesised expression, or a fixed value and type (the column
// names of Names). It counts its evaluations.
//
// Ownership: a TExprTree owns its root node, the token list and the tree;
// the tree's nodes keep token references into the list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CocoaBaseW.h"
#include "nxSQLParse.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpLiteral.h"

class TnxSqlFacColumn;

namespace sqltest {

// A root for trees built outside a statement.
class TnxTestExprRoot : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxTestExprRoot() override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  void LoadFromStream(TnxSqlPSMReader&) override {}
  nxString ToString() const override { return u"ROOT"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

  std::vector<TnxSqlNode*> Kids;  // owned
};

// A fixed operand: what a column, parameter or function would deliver.
struct TFakeOperand {
  platform::Variant Value = platform::Variant::null();
  TnxFieldType Type = nxtInt32;
  TnxSqlHasStaticValue Static = hsvNo;
  std::int32_t Size = 0;
  std::int32_t Decimals = 0;
  TnxLocaleDescriptor* Locale = nullptr;
  // For Type nxtInterval: the days AddIntervalTo adds (SubtractIntervalFrom subtracts).
  double IntervalDays = 0;
};

// The stand-in factor. Operand (owned) is a literal or a simple expression;
// without one the factor delivers Fixed.
class TnxTestFac : public TnxSqlFac {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlFac::TnxSqlFac;
  ~TnxTestFac() override { TnxTestFac::Clear(); }

  TnxSqlNode* Operand = nullptr;
  nxString Name;  // the text of a fixed operand
  TFakeOperand Fixed;
  std::int32_t Evaluations = 0;  // values delivered (operand evaluated)

  TnxSqlLiteral* Literal() const { return platform::objectAs<TnxSqlLiteral>(Operand); }
  TnxSqlSimpleExpression* Expression() const { return platform::objectAs<TnxSqlSimpleExpression>(Operand); }

  double AddIntervalTo(TnxSqlContext* Context, double Target) override;
  void CheckType(TnxSqlContext* Context) override;
  void Clear() override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool) override { return Literal() ? u"LIT" : u"FAKE"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool IsLiteral() override { return Literal() != nullptr; }
  bool IsNullLiteral() override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  double SubtractIntervalFrom(TnxSqlContext* Context, double Target) override;
  TnxSqlFac* SingleInnerFactor() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
};

// Registers the node classes of expressions, literals and the fakes (once).
void startExprModules();

class ExprBuilder;
// The rules of CASE, CAST, the length functions, COALESCE, NULLIF, POSITION,
// SUBSTRING, OVERLAY and TRIM (ExprBuilderSyntaxFuncs.cpp).
void installSyntaxFunctionRules(ExprBuilder& aBuilder);

// Builds aggregate calls as TnxSqlFacAgg over TnxSqlAggregate (ExprBuilderAggregate.cpp).
void installAggregateRules(ExprBuilder& aBuilder);

// One rule being replayed.
struct TExprFrame {
  std::int32_t Rule = -1;
  std::string RuleName;
  TnxSqlNode* Node = nullptr;                // made by this frame (parent of nested nodes)
  std::vector<PTokenRecord> Tokens;          // tokens stepped over directly in this rule
  std::vector<std::int32_t> Alternatives;    // alternatives taken directly in this rule
  std::function<void(TnxSqlNode*)> Take;     // receives nodes that nested frames made
  PTokenRecord Location = nullptr;           // last token before the rule began
  std::int32_t FirstToken = 0;               // index of the rule's first token
};

struct TExprRuleHooks {
  std::function<void(ExprBuilder&, TExprFrame&)> Enter;
  std::function<void(ExprBuilder&, TExprFrame&)> Leave;
  // After an alternative taken directly in this rule.
  std::function<void(ExprBuilder&, TExprFrame&, std::int32_t)> Alternative;
};

// What Build answers: the tree (owned by Root) and its tokens.
struct TExprTree {
  std::unique_ptr<std::u16string> Text;
  TTokenListPtr Tokens;
  TnxOwned<TnxTestExprRoot> Root;
  TnxSqlNode* Node = nullptr;  // the built top node, a kid of Root
  template <class T = TnxSqlSimpleExpression>
  T* As() const { return platform::objectAs<T>(Node); }
};

class ExprBuilder : public TSqlReplayActions {
 public:
  ExprBuilder();

  virtual ~ExprBuilder() = default;

  // Parses aText with aRule and builds its node; a syntax error fails the test
  // (ADD_FAILURE) and answers an empty tree. The statement compiler's tree
  // builder makes the nodes (refusals raise as in a compile), with the
  // fixture's columns and sub-queries put in (ResolveColumn, ResolveQuery);
  // with Replay set, the replay actions of Rules make them instead.
  TExprTree Build(std::u16string_view aText, std::string_view aRule = "SimpleExpression");

  // Builds with the replay actions (Rules, FactorMakers) instead of the
  // statement compiler's builder: for tests that plug in node kinds of their own.
  bool Replay = false;

  // The node that stands for a column factor the compiler made (aFac is freed
  // when replaced): a plain name of Names becomes its fixed operand.
  virtual TnxSqlNode* ResolveColumn(TnxSqlFacColumn* aFac);
  // The node that stands for a SELECT (or, aTableExp, the table expression)
  // of a predicate or scalar sub-query; aFromName is the first name after
  // FROM. aQuery is freed when replaced.
  virtual TnxSqlNode* ResolveQuery(TnxSqlNode* aQuery, const nxString&, bool) { return aQuery; }

  // Makes the real factor classes from here on: literal, column or routine
  // reference (a name of Names stays a fixed operand), parameter marker, and
  // a parenthesised value as a condition factor.
  void UseRealFactors();
  // The parent of the trees' roots (a script block that counts parameter
  // markers); not owned, must outlive the trees.
  TnxSqlNode* RootParent = nullptr;

  // Fixed operands by column name (upper case not applied: names as written).
  std::map<nxString, TFakeOperand> Names;
  // Hooks by rule name; later node kinds add or replace entries.
  std::map<std::string, TExprRuleHooks, std::less<>> Rules;
  // Creates the factor for an outer Factor alternative (0 literal, 2 column,
  // 4 parenthesised, ...) under aTerm; a null result leaves it to nested rules.
  std::map<std::int32_t, std::function<TnxSqlFac*(ExprBuilder&, TExprFrame&, TnxSqlNode* aTerm)>> FactorMakers;

  // ---- for hooks
  TExprFrame& Top() { return FStack.back(); }
  // The frame below the top one (the enclosing rule).
  TExprFrame* Enclosing(std::size_t aUp = 1);
  // The nearest frame node at or below the top (parent for a new node).
  TnxSqlNode* ParentNode();
  // Hands aNode to the nearest enclosing frame with Take.
  void Give(TnxSqlNode* aNode);
  TBaseParser* Parser() const { return FParser; }
  // Every token stepped over inside aFrame so far, nested rules included.
  std::vector<PTokenRecord> AllTokens(const TExprFrame& aFrame) const;

  void EnterRule(TBaseParser& aParser, std::int32_t aRule) override;
  void LeaveRule(TBaseParser& aParser, std::int32_t aRule) override;
  void Alternative(TBaseParser& aParser, std::int32_t aAlternative) override;
  void Token(TBaseParser& aParser) override;

 private:
  void InstallDefaults();
  std::deque<TExprFrame> FStack;  // frames stay in place while nested ones come and go
  TBaseParser* FParser = nullptr;
  TnxTestExprRoot* FRoot = nullptr;
  TnxSqlNode* FResult = nullptr;
};

// The node of aParser's accepted record, built by the statement compiler's
// tree builder under aRoot with aBuilder's fixture (ExprBuilderCompile.cpp).
TnxSqlNode* compileNode(ExprBuilder& aBuilder, TBaseParser& aParser, TnxSqlNode* aRoot);

// Text of a token as written.
nxString tokenText(PTokenRecord aToken);

// UTF-8 of a UTF-16 text, for messages and comparisons.
std::string u8(const nxString& aText);
// aNode written to a node stream, and a node read back from such bytes
// (created under aOwner).
std::vector<std::uint8_t> savedNode(const TnxSqlNode* aNode);
TnxSqlNode* loadedNode(std::vector<std::uint8_t> aBytes, TnxSqlNode* aOwner);

}  // namespace sqltest
