// ExprBuilder: builds value-expression and condition trees from SQL text for
// the tests, through the statement compiler's tree builder: the rule given
// ("SimpleExpression", "CondExp", ...) is recognized and its record built
// into the real nodes, refusals raised as in a compile.
//
// The fixture: a plain column name of Names becomes TnxTestFac, a factor
// delivering a fixed value and type that counts its evaluations (what a
// column of a row would deliver); subclasses put in more (CondBuilder).
//
// Ownership: a TExprTree owns its root node, the token list and the tree;
// the tree's nodes keep token references into the list.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

// What Build answers: the tree (owned by Root) and its tokens.
struct TExprTree {
  std::unique_ptr<std::u16string> Text;
  TTokenListPtr Tokens;
  TnxOwned<TnxTestExprRoot> Root;
  TnxSqlNode* Node = nullptr;  // the built top node, a kid of Root
  template <class T = TnxSqlSimpleExpression>
  T* As() const { return platform::objectAs<T>(Node); }
};

class ExprBuilder {
 public:
  ExprBuilder();
  virtual ~ExprBuilder() = default;

  // Parses aText with aRule and builds its node; a syntax error fails the test
  // (ADD_FAILURE) and answers an empty tree; a refusal of the builder raises.
  TExprTree Build(std::u16string_view aText, std::string_view aRule = "SimpleExpression");

  // The parent of the trees' roots (a script block that counts parameter
  // markers, a SELECT that binds columns); not owned, must outlive the trees.
  TnxSqlNode* RootParent = nullptr;
  // Fixed operands by column name (upper case not applied: names as written).
  std::map<nxString, TFakeOperand> Names;

  // The node that stands for a column factor the builder made (aFac is freed
  // when replaced): a plain name of Names becomes its fixed operand.
  virtual TnxSqlNode* ResolveColumn(TnxSqlFacColumn* aFac);
  // The node that stands for the SELECT (or, aTableExp, the table expression)
  // of a predicate or scalar sub-query; aFromName is the first name after
  // FROM. aQuery is freed when replaced.
  virtual TnxSqlNode* ResolveQuery(TnxSqlNode* aQuery, const nxString&, bool) { return aQuery; }
};

// The node of aParser's accepted record, built by the statement compiler's
// tree builder under aRoot with aBuilder's fixture.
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
