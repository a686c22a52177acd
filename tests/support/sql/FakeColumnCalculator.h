// A column calculator for the live-result tests: it builds the expression
// from its text with ExprBuilder, where every name of a base field is an
// operand that takes the field's value (read through a table proxy over
// the base table) from the record being mapped.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "ExprBuilder.h"
#include "nxsqlProxiesLive.h"

namespace sqltest {

class TnxFakeColumnCalculator : public TnxSqlAbstractColumnCalculator {
 public:
  // aBase (not owned) has the base table's layout; with aRaise every
  // evaluation raises.
  TnxFakeColumnCalculator(TnxSqlTableProxy* aBase, const nxString& aSqlText, bool aRaise);
  platform::Variant GetValue(const std::uint8_t* aRowBuffer) override;

  std::int32_t Evaluations = 0;

 private:
  TnxSqlTableProxy* base_;
  bool raise_;
  std::unique_ptr<ExprBuilder> builder_;
  TExprTree tree_;
  TnxOwned<TnxSqlContext> context_;
  std::vector<std::pair<TnxTestFac*, TnxSqlFieldProxy*>> columns_;
};

// Installs a maker of fake calculators over aBase (nil: none).
void installFakeColumnCalculators(TnxSqlTableProxy* aBase, bool aRaise = false);

}  // namespace sqltest
