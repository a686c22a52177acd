// The aggregate calls of ExprBuilder: COUNT(*), COUNT([ALL|DISTINCT] x) and
// the other functions with their argument, as an aggregate factor holding a
// TnxSqlAggregate.
#include "ExprBuilder.h"
#include "nxsqlCondExpFactor.h"

namespace sqltest {

void installAggregateRules(ExprBuilder& aBuilder) {
  aBuilder.Rules["Aggregate"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* fac = platform::create<TnxSqlFacAgg>(b.ParentNode());
    auto* agg = platform::create<TnxSqlAggregate>(fac);
    fac->SetAggregate(agg);
    f.Node = agg;
    f.Take = [agg](TnxSqlNode* aNode) { agg->SetSimpleExpression(platform::objectAs<TnxSqlSimpleExpression>(aNode)); };
  };
  aBuilder.Rules["Aggregate"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* agg = static_cast<TnxSqlAggregate*>(f.Node);
    const nxString name = tokenText(f.Tokens.front());
    for (std::int32_t i = 0; i < nxSqlAggFunctionCount; ++i)
      if (platform::sameTextAscii(name, nxSqlAggFunctionName(TnxSQLAggFunction(i))))
        agg->SetAgFunction(TnxSQLAggFunction(i));
    for (PTokenRecord t : f.Tokens)
      if (platform::sameTextAscii(tokenText(t), u"DISTINCT")) agg->SetDistinct(true);
    b.Give(agg->Parent());
  };
}

}  // namespace sqltest
