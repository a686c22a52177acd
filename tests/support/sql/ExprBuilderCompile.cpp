// ExprBuilder through the statement compiler's tree builder. The rule
// builders of factors, SELECTs and table expressions are wrapped so that the
// builder of the running Build puts its fixture in: fixed columns, field
// proxies and fixed sub-queries. Outside a Build the wrappers pass through.
#include "ExprBuilder.h"

#include "nxSQLBuild.h"
#include "nxSQLBuildQuery.h"
#include "nxsqlCondExpFactor.h"

namespace sqltest {

namespace {

thread_local ExprBuilder* gCompiling = nullptr;
TSqlRuleBuilder gFactorRule, gSelectRule, gTableExpRule;

// The first name after FROM in the tokens of aFrame.
nxString fromName(TnxSqlTreeBuilder& b, const TSqlBuildFrame& f) {
  TBaseParser& p = b.Parser();
  for (std::int32_t i = f.FirstToken; i + 1 < p.TokenPtr; ++i)
    if (tokenText(p.TokenList()->TokenPtr(i)) == u"FROM") return tokenText(p.TokenList()->TokenPtr(i + 1));
  return {};
}

// Whether aFrame stands for the query of a predicate or scalar sub-query
// (not a SELECT inside a table expression).
bool isPredicateQuery(TnxSqlTreeBuilder& b, const TSqlBuildFrame& f) {
  const TSqlBuildFrame* e = b.Enclosing(f);
  if (!e) return false;
  const std::string_view r = b.RuleName(e->Rule);
  return r == "InClause" || r == "AllOrAnyClause" || r == "ExistsPredicate" || r == "CondPrimary" ||
         r == "ParenthesizedExpression" || r == "UniquePredicate";
}

TnxSqlNode* exprTestFactorLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TnxSqlNode* n = gFactorRule.Leave(b, f);
  if (auto* col = platform::objectAs<TnxSqlFacColumn>(n); col && gCompiling) return gCompiling->ResolveColumn(col);
  return n;
}

TnxSqlNode* exprTestQueryLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, const TSqlRuleBuilder& aReal, bool aTableExp) {
  TnxSqlNode* n = aReal.Leave(b, f);
  if (!n || !gCompiling || !isPredicateQuery(b, f)) return n;
  return gCompiling->ResolveQuery(n, fromName(b, f), aTableExp);
}
TnxSqlNode* exprTestSelectLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exprTestQueryLeave(b, f, gSelectRule, false);
}
TnxSqlNode* exprTestTableExpLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exprTestQueryLeave(b, f, gTableExpRule, true);
}

// Puts the wrapper of aRule in place, keeping the compiler's hooks; a
// restarted compiler has put its own back, so this runs before every Build.
void wrapRule(std::string_view aRule, TSqlRuleBuilder& aReal,
              TnxSqlNode* (*aLeave)(TnxSqlTreeBuilder&, TSqlBuildFrame&)) {
  TSqlRuleBuilder now = nxSqlRegisterRuleBuilder(aRule, TSqlRuleBuilder{});
  if (now.Leave != aLeave) aReal = now;
  nxSqlRegisterRuleBuilder(aRule, TSqlRuleBuilder{aReal.Enter, aReal.Alternative, aLeave});
}

}  // namespace

TnxSqlNode* compileNode(ExprBuilder& aBuilder, TBaseParser& aParser, TnxSqlNode* aRoot) {
  nxSQLBuildQueryInitialize();  // counted: once for the process
  wrapRule("Factor", gFactorRule, exprTestFactorLeave);
  wrapRule("SelectStatement", gSelectRule, exprTestSelectLeave);
  wrapRule("TableExp", gTableExpRule, exprTestTableExpLeave);
  struct TActive {
    ExprBuilder* Saved;
    explicit TActive(ExprBuilder* a) : Saved(gCompiling) { gCompiling = a; }
    ~TActive() { gCompiling = Saved; }
  } active(&aBuilder);
  TnxSqlTreeBuilder builder(aParser, aRoot);
  return builder.BuildNode();
}

}  // namespace sqltest
