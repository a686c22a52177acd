#include "nxSqlHarness.h"

#include <algorithm>
#include <cmath>

#include "nxsqlCondExpFactor.h"

namespace sqlharness {

namespace {

// The one active hook set: rule builders are plain functions.
TExpressionHooks* gHooks = nullptr;
sqltest::CondBuilder* gBuilder = nullptr;
std::vector<sqltest::TExprTree>* gTrees = nullptr;

// The expression or condition of the frame's source text, built by the test
// builder and cloned under the frame's parent.
TnxSqlNode* hkFromText(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::string_view aRule) {
  TTokenList* tokens = b.Parser().TokenList();
  const std::int32_t last = b.Parser().CurToken();
  const char16_t* start = tokens->GetTokenBufferStart(f.FirstToken);
  const char16_t* end = tokens->GetTokenBufferEnd(last);
  gTrees->push_back(gBuilder->Build(std::u16string_view(start, std::size_t(end - start)), aRule));
  TnxSqlNode* n = gTrees->back().Node;
  if (!n) throw EnxInternalSQLException(u"test expression builder failed");
  return n->Clone(b.ParentNode(f));
}
TnxSqlNode* hkCond(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { return hkFromText(b, f, "CondExp"); }
TnxSqlNode* hkSimple(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { return hkFromText(b, f, "SimpleExpression"); }

std::int32_t rdInt32(TStream& aStream) {
  std::int32_t v = 0;
  aStream.ReadBuffer(&v, 4);
  return v;
}

std::string rdAnsi(TStream& aStream) {
  const std::int32_t n = rdInt32(aStream);
  if (n < 0 || n > aStream.Size() - aStream.Position()) return "<corrupt>";
  std::string s(std::size_t(n), '\0');
  if (n > 0) aStream.ReadBuffer(s.data(), n);
  return s;
}

}  // namespace

std::string valueText(const platform::Variant& aValue) {
  if (aValue.isNullOrEmpty()) return "NULL";
  if (aValue.type() == platform::varBoolean) return aValue.toBoolean() ? "TRUE" : "FALSE";
  if (aValue.isNumeric()) {
    const double d = aValue.toDouble();
    if (std::floor(d) == d && std::fabs(d) < 1e15) return std::to_string(std::int64_t(d));
  }
  return platform::toUtf8(aValue.toString());
}

TExpressionHooks::TExpressionHooks() {
  FBuilder.UseRealFactors();
  // Parenthesised conditions become the real condition factor.
  FBuilder.FactorMakers.erase(4);
  FBuilder.Rules["ParenthesizedExpression"].Enter = [](sqltest::ExprBuilder& b, sqltest::TExprFrame& f) {
    auto* fac = platform::create<TnxSqlFacCond>(b.ParentNode());
    f.Node = fac;
    f.Take = [fac](TnxSqlNode* n) {
      if (auto* c = platform::objectAs<TnxSqlCondExp>(n)) fac->SetCondExp(c);
    };
  };
  FBuilder.Rules["ParenthesizedExpression"].Leave = [](sqltest::ExprBuilder& b, sqltest::TExprFrame& f) {
    b.Give(f.Node);
  };
  gHooks = this;
  gBuilder = &FBuilder;
  gTrees = &FTrees;
  FOldCond = nxSqlRegisterRuleBuilder("CondExp", TSqlRuleBuilder{nullptr, nullptr, hkCond});
  FOldSimple = nxSqlRegisterRuleBuilder("SimpleExpression", TSqlRuleBuilder{nullptr, nullptr, hkSimple});
}

TExpressionHooks::~TExpressionHooks() {
  nxSqlRegisterRuleBuilder("CondExp", FOldCond);
  nxSqlRegisterRuleBuilder("SimpleExpression", FOldSimple);
  if (gHooks == this) {
    gHooks = nullptr;
    gBuilder = nullptr;
    gTrees = nullptr;
  }
  FTrees.clear();
}

void readSuccess(TStream& aStream, bool aCursor, TSqlOutcome& aOutcome) {
  if (aCursor) {
    std::uint8_t live = 0;
    aStream.ReadBuffer(&live, 1);
    rdInt32(aStream);  // index id
  } else {
    aOutcome.RowsAffected = rdInt32(aStream);
  }
  aOutcome.RecordsRead = rdInt32(aStream);
  const std::int32_t lines = rdInt32(aStream);
  for (std::int32_t i = 0; i < lines && aStream.Position() < aStream.Size(); ++i) aOutcome.Log += rdAnsi(aStream) + "\n";
}

std::string readFailure(TStream& aStream) {
  if (aStream.Size() < 4) return {};
  // The text the client shows: without the encoded exception data.
  std::string text = rdAnsi(aStream);
  if (const std::size_t at = text.find("<[--"); at != std::string::npos) text.resize(at);
  return text;
}

std::vector<std::string> sorted(std::vector<std::string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

}  // namespace sqlharness
