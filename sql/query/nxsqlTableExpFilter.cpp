// The filter hooks of a SELECT compiled from a condition text (filters,
// CHECK constraints, calculated columns): only its WHERE is bound and
// evaluated; the FROM table is never opened.
#include "nxsqlCondExpCond.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"

// Answers the SELECT only when the expression has a non-join part, no set operations and a primary
// holding a SELECT; any other shape gives null, so the two callers below answer false or do
// nothing.
TnxSqlSELECT* TnxSqlTableExp::PlainSelect() const {
  if (!FNonJoinTableExp || !FSetTerms.empty()) return nullptr;
  TnxSqlNonJoinTableTerm* term = FNonJoinTableExp->NonJoinTableTerm();
  TnxSqlNonJoinTablePrimary* primary = term ? term->NonJoinTablePrimary() : nullptr;
  return primary ? primary->SelectSt() : nullptr;
}

bool TnxSqlTableExp::WhereIsValidFilterStatement() {
  TnxSqlSELECT* select = PlainSelect();
  return select && select->WhereIsValidFilterStatement();
}

// Any other shape than a plain SELECT binds nothing and raises nothing; the evaluations below
// throw for such shapes instead.
void TnxSqlTableExp::BindWhere(TnxSqlContext* aContext) {
  if (TnxSqlSELECT* select = PlainSelect()) select->BindWhere(aContext);
}

// The SELECT a filter statement evaluates: set operations, nested and
// joined operands and primaries without SELECT are refused.
static TnxSqlSELECT* tfFilterSelect(const TnxSqlTableExp& aExp) {
  // Set operations are refused before the shape checks, so they get their own message.
  if (aExp.SetTermCount() > 0) throw EnxInternalSQLException(u"Set operations are not supported in this context");
  if (aExp.NestedTableExp() || aExp.JoinTableExp() || !aExp.NonJoinTableExp())
    throw EnxInternalSQLException(u"Only simple SELECTs are supported in SQL filters");
  TnxSqlNonJoinTableTerm* term = aExp.NonJoinTableExp()->NonJoinTableTerm();
  TnxSqlNonJoinTablePrimary* primary = term ? term->NonJoinTablePrimary() : nullptr;
  if (!primary || !primary->SelectSt())
    throw EnxInternalSQLException(u"Only SELECT is allowed in SQL filter expressions");
  return primary->SelectSt();
}

// The WHERE is evaluated alone: the FROM table is never opened or read here.
TnxSqlTriStateBool TnxSqlTableExp::EvaluateWhere(TnxSqlContext* Context) {
  return tfFilterSelect(*this)->EvaluateWhere(Context);
}

platform::Variant TnxSqlTableExp::EvaluateFirst(TnxSqlContext* Context) {
  return tfFilterSelect(*this)->EvaluateFirst(Context);
}

// A SELECT without WHERE is never a valid filter statement.
bool TnxSqlSELECT::WhereIsValidFilterStatement() {
  return FCondExpWhere && FCondExpWhere->IsValidFilterStatement();
}

void TnxSqlSELECT::BindWhere(TnxSqlContext* aContext) {
  if (FCondExpWhere) FCondExpWhere->Validate(aContext);
}

// The answer is tri-state, so an unknown result reaches the caller unchanged.
TnxSqlTriStateBool TnxSqlSELECT::EvaluateWhere(TnxSqlContext* Context) {
  if (!FCondExpWhere) throw EnxInternalSQLException(u"No WHERE clause in SQL expression");
  return FCondExpWhere->AsBoolean(Context);
}

// The value is the WHERE condition's own, not a column's; a default Variant is filled in place by
// GetValue.
platform::Variant TnxSqlSELECT::EvaluateFirst(TnxSqlContext* Context) {
  if (!FCondExpWhere) throw EnxInternalSQLException(u"No WHERE clause in SQL expression");
  platform::Variant value;
  FCondExpWhere->GetValue(Context, value);
  return value;
}
