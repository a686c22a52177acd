// The VALUES rows of INSERT: column counts, defaults, type checks, the
// decimal column values and the posts.
#include "nxsdFmtBcd.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlDataManipInt.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"

namespace {

// The float literal of an expression that is nothing else, with its sign.
TnxSqlFloatLiteral* dmLoneFloatLiteral(TnxSqlSimpleExpression& aExpression, bool& aNegative) {
  // Returns null unless the expression is exactly one term of one literal factor, and null again
  // when that literal is not a float literal; aNegative is written whenever a literal factor is
  // found.
  if (aExpression.TermCount() != 1) return nullptr;
  TnxSqlTerm* term = aExpression.Term(0);
  if (term->FactorCount() != 1) return nullptr;
  auto* factor = platform::objectAs<TnxSqlFacLit>(term->Factor(0));
  if (!factor) return nullptr;
  aNegative = factor->UnaryMinus();
  return platform::objectAs<TnxSqlFloatLiteral>(factor->Literal());
}

}  // namespace

// Evaluates the expression and returns its value untouched unless it is non-null, the target
// column is BCD or formatted BCD, and the expression's type is double. A lone float literal whose
// exact decimal form is available goes straight to BCD. Any other double goes through currency for
// a BCD column and stays a double for a formatted BCD column.
platform::Variant nxsqlColumnValue(TnxSqlContext* aContext, TnxSqlSimpleExpression& aExpression, TnxFieldType aTarget,
                                   std::int32_t aSize, std::int32_t aDecimals) {
  platform::Variant value;
  aExpression.GetValue(aContext, value);
  if (value.isNull() || (aTarget != nxtBCD && aTarget != nxtFmtBCD) || aExpression.GetType(aContext) != nxtDouble)
    return value;
  bool negative = false;
  TnxFmtBcd exact{};
  if (TnxSqlFloatLiteral* literal = dmLoneFloatLiteral(aExpression, negative);
      literal && literal->ExactDecimal(exact)) {
    // The literal's text reaches the column without passing through a float.
    if (negative) {
      // Appended, not u"-" + temporary: GCC 12 reports a false overlap there.
      nxString text(u"-");
      text += nxBcdToStr(exact, u'.');
      nxStrToBcd(text, exact, u'.');
    }
    return nxBcdToVariant(exact);
  }
  if (aTarget != nxtBCD) return value;
  const platform::Currency currency = platform::Currency::fromDouble(value.toDouble());
  TnxFmtBcd scaled{};
  // The currency value is checked against the column's size and decimals with the nxBcdLossLow
  // rule. It is then converted back to a currency, which raises an overflow when the scaled value
  // no longer fits.
  nxCurrToBcdChecked(aSize, aDecimals, nxBcdLossLow, scaled, currency.value);
  std::int64_t back = 0;
  if (!nxTryBcdToCurr(scaled, back)) nxRaiseBcdOverflow();
  return platform::Variant(platform::Currency::fromRaw(back));
}

// Each row is inserted, given its defaults, assigned and posted before the next row starts.
// aRowsAffected is added to once per posted row and is never reset. If a row throws, the rows
// before it stay posted.
void nxsqlInsertValueRows(TnxSqlContext* aContext, TnxSqlTableProxy& aTable, const TnxColumnList& aColumns,
                          bool aExplicitColumns, std::span<const TnxSqlInsertRow> aRows, std::int32_t& aRowsAffected) {
  const bool nonStrict = aTable.UseNonStrictAssignment();
  const std::int32_t columns = aColumns.Count();
  for (const TnxSqlInsertRow& row : aRows) {
    aTable.Insert();
    aTable.SetDefaults();
    const std::int32_t items = std::int32_t(row.size());
    // More values than columns is always an error. Fewer values is accepted only with an explicit
    // column list, and the columns left over keep the defaults from SetDefaults.
    if (items > columns) {
      throw EnxInternalSQLException(nxErrOutOfRange,
                                    u"Column number mismatch. Source has more columns than target (%d vs %d)",
                                    {items, columns});
    }
    if (!aExplicitColumns && items != columns) {
      throw EnxInternalSQLException(
          nxErrOutOfRange,
          u"Error in INSERT statement:Source table expression's column count does not match target table");
    }
    for (std::int32_t i = 0; i < items; ++i) {
      const TnxSqlInsertValue& item = row[std::size_t(i)];
      auto* field = static_cast<TnxSqlFieldProxy*>(aColumns.Column(i)->Info());
      // DEFAULT leaves the value SetDefaults already put in the field.
      if (item.Kind == TnxSqlInsertValue::ivDefault) continue;
      // An item with no expression is stored as NULL, the same as an explicit NULL.
      if (item.Kind == TnxSqlInsertValue::ivNull || !item.Expression) {
        field->SetFieldToNull();
        continue;
      }
      // The assignment is checked against the field before any value is converted or stored.
      nxsqlCheckAssignment(aContext, *item.Expression, *field, nonStrict);
      field->SetValue(nxsqlColumnValue(aContext, *item.Expression, field->GetType(), field->GetSize(),
                                       field->GetDecimals()),
                      false, false);
    }
    // The row is posted without applying defaults a second time, because SetDefaults already
    // filled them before the values were assigned.
    nxsqlCheckResult(aTable.PostNoDefaults());
    ++aRowsAffected;
  }
}
