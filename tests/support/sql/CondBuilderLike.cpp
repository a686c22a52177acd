/*
 * Installs the builder's rules that turn a parsed LIKE or SIMILAR clause into predicate nodes.
 * Each rule gets the primary's frame, the clause's frame, the tested expression and the clause's
 * own child nodes. NOT is looked for among the primary's tokens and IGNORE among the clause's. The
 * child nodes supply the pattern and the escape by position.
 */
#include <algorithm>

#include "CondBuilder.h"
#include "nxsqlCondExpLike.h"

namespace sqltest {

namespace {

// Compares whole token texts with ==, so a token only matches when its full text equals aText.
bool likeRuleHasToken(const TExprFrame& f, std::u16string_view aText) {
  return std::any_of(f.Tokens.begin(), f.Tokens.end(), [&](PTokenRecord t) { return tokenText(t) == aText; });
}

// An index past the end yields null. With no ESCAPE there is no second node, and SetEscapeExp
// receives null.
TnxSqlSimpleExpression* likeRuleExp(std::vector<TnxSqlNode*>& aNodes, std::size_t aIndex) {
  return aIndex < aNodes.size() ? platform::objectAs<TnxSqlSimpleExpression>(aNodes[aIndex]) : nullptr;
}

}  // namespace

void installLikeRules(CondBuilder& aBuilder) {
  // LIKE p [ESCAPE e] [IGNORE CASE]: the pattern, then the escape.
  aBuilder.Rules["LikeClause"] = aBuilder.ClauseRule([](ExprBuilder& b, TExprFrame& primary, TExprFrame& f,
                                                        TnxSqlSimpleExpression* e, std::vector<TnxSqlNode*>& mine) {
    auto* cp = platform::create<TnxSqlCPLike>(b.ParentNode());
    cp->SetNegated(likeRuleHasToken(primary, u"NOT"));
    cp->SetIgnoreCase(likeRuleHasToken(f, u"IGNORE"));
    cp->SetSimpleExp(e);
    // In "a LIKE 'x!%' ESCAPE '!'", mine holds two nodes: index 0 is the pattern and index 1 is
    // the escape.
    cp->SetPatternExp(likeRuleExp(mine, 0));
    cp->SetEscapeExp(likeRuleExp(mine, 1));
    return static_cast<TnxSqlCP*>(cp);
  });
  aBuilder.Rules["SimilarClause"] = aBuilder.ClauseRule([](ExprBuilder& b, TExprFrame& primary, TExprFrame& f,
                                                           TnxSqlSimpleExpression* e, std::vector<TnxSqlNode*>& mine) {
    auto* cp = platform::create<TnxSqlCPSimilar>(b.ParentNode());
    cp->SetNegated(likeRuleHasToken(primary, u"NOT"));
    cp->SetIgnoreCase(likeRuleHasToken(f, u"IGNORE"));
    cp->SetSimpleExp(e);
    // SIMILAR reads only the first child node.
    cp->SetPatternExp(likeRuleExp(mine, 0));
    return static_cast<TnxSqlCP*>(cp);
  });
}

}  // namespace sqltest
