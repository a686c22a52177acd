// The filter hooks of a SELECT compiled from a condition text (filters,
// CHECK constraints, calculated columns): only its WHERE is bound and
// evaluated; the FROM table is never opened.
#include "nxsqlCondExpCond.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpInt.h"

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

void TnxSqlTableExp::BindWhere(TnxSqlContext* aContext) {
  if (TnxSqlSELECT* select = PlainSelect()) select->BindWhere(aContext);
}

TnxSqlTriStateBool TnxSqlTableExp::EvaluateWhere(TnxSqlContext* Context) {
  TnxSqlSELECT* select = PlainSelect();
  if (!select) throw EnxInternalSQLException(u"No WHERE clause in SQL expression");
  return select->EvaluateWhere(Context);
}

platform::Variant TnxSqlTableExp::EvaluateFirst(TnxSqlContext* Context) {
  TnxSqlSELECT* select = PlainSelect();
  if (!select) throw EnxInternalSQLException(u"No WHERE clause in SQL expression");
  return select->EvaluateFirst(Context);
}

bool TnxSqlSELECT::WhereIsValidFilterStatement() {
  return FCondExpWhere && FCondExpWhere->IsValidFilterStatement();
}

void TnxSqlSELECT::BindWhere(TnxSqlContext* aContext) {
  if (FCondExpWhere) FCondExpWhere->Validate(aContext);
}

TnxSqlTriStateBool TnxSqlSELECT::EvaluateWhere(TnxSqlContext* Context) {
  if (!FCondExpWhere) throw EnxInternalSQLException(u"No WHERE clause in SQL expression");
  return FCondExpWhere->AsBoolean(Context);
}

platform::Variant TnxSqlSELECT::EvaluateFirst(TnxSqlContext* Context) {
  if (!FCondExpWhere) throw EnxInternalSQLException(u"No WHERE clause in SQL expression");
  platform::Variant value;
  FCondExpWhere->GetValue(Context, value);
  return value;
}
