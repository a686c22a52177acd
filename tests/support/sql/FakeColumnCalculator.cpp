/*
 * Builds a column calculator whose expression is parsed by ExprBuilder, with every field of the
 * base table proxy registered as a name of that field's type and size; after the build it pairs
 * each name node that matches a base field with that field. Each evaluation points the proxy at
 * the given row, copies the paired fields' values into their nodes, restores the proxy's own
 * buffer and evaluates the tree. installFakeColumnCalculators puts a maker of such calculators
 * into the library hooks, or clears the hook.
 */
#include "FakeColumnCalculator.h"

#include "nxsqlBaseContext.h"
#include "nxsqlBaseHooks.h"

namespace sqltest {

TnxFakeColumnCalculator::TnxFakeColumnCalculator(TnxSqlTableProxy* aBase, const nxString& aSqlText, bool aRaise)
    : base_(aBase),
      raise_(aRaise),
      builder_(std::make_unique<ExprBuilder>()),
      context_(platform::create<TnxSqlContext>(nullptr, 0.0, nullptr)) {
  for (std::int32_t i = 0; i < base_->FieldCount(); ++i) {
    TFakeOperand operand;
    operand.Type = base_->FieldNC(i)->GetType();
    operand.Size = base_->FieldNC(i)->GetSize();
    builder_->Names[base_->FieldNC(i)->Name()] = operand;
  }
  tree_ = builder_->Build(aSqlText);
  if (!tree_.Node) throw EnxSqlException(u"The fake calculator cannot build %s", {platform::FormatArg(aSqlText)});
  tree_.Node->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        auto* fac = platform::objectAs<TnxTestFac>(aNode);
        // Only TnxTestFac nodes without an Operand are candidates, and only names FieldByName
        // finds are paired, so other names are never refreshed from the row.
        if (!fac || fac->Operand) return;
        if (TnxSqlFieldProxy* field = base_->FieldByName(fac->Name)) columns_.emplace_back(fac, field);
      },
      nullptr, true);
}

platform::Variant TnxFakeColumnCalculator::GetValue(const std::uint8_t* aRowBuffer) {
  ++Evaluations;
  if (raise_) throw EnxSqlException(u"The fake calculator was told to fail");
  // The proxy reads fields from its current record buffer, so the row is swapped in for the reads
  // and the saved buffer swapped back before evaluation; Evaluations counts calls even when raise_
  // makes them throw.
  std::uint8_t* saved = base_->SwapRecordBuffer(const_cast<std::uint8_t*>(aRowBuffer));
  for (auto& [fac, field] : columns_) fac->Fixed.Value = field->GetValue();
  base_->SwapRecordBuffer(saved);
  platform::Variant value;
  tree_.As()->GetValue(context_.get(), value);
  return value;
}

void installFakeColumnCalculators(TnxSqlTableProxy* aBase, bool aRaise) {
  if (!aBase) {
    nxSqlLibraryHooks().ColumnCalculator = nullptr;
    return;
  }
  nxSqlLibraryHooks().ColumnCalculator = [aBase, aRaise](TnxFieldsDescriptor*, TnxSqlAbstractCursor*,
                                                          const nxString& aText) {
    return platform::create<TnxFakeColumnCalculator>(aBase, aText, aRaise);
  };
}

}  // namespace sqltest
