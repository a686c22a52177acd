// The planner's questions on conditions: key relations (a column of one
// table related to a value) and join relations (column equality of two
// tables). Family of nxsqlCondExp.
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpPred.h"

namespace {

// aExp is a single column of aTable.
bool relFieldOf(TnxSqlContext* aContext, TnxSqlSimpleExpression* aExp, TnxSqlTableProxy* aTable,
                TnxSqlFieldProxy*& aField) {
  TnxSqlFieldProxy* f = nullptr;
  if (!aExp || !aExp->IsField(aContext, f) || !f || f->OwnerTable() != aTable) return false;
  aField = f;
  return true;
}

}  // namespace

// =================================================================== factor

bool TnxSqlCondFactor::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table,
                                    TnxSqlFieldProxy*& FieldReferenced, TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression,
                                    bool& SameCase, bool& IsNullTest, bool RaiseExceptions) {
  ArgExpression = nullptr;
  if (!FCondPrimary->IsRelationTo(Context, Table, FieldReferenced, Op, ArgExpression, SameCase, IsNullTest,
                                  RaiseExceptions))
    return false;
  // IS TRUE and IS FALSE under NOT accept NULL rows, which no key range
  // of column = or <> a Boolean reads.
  auto* is = platform::objectAs<TnxSqlCPIs>(FCondPrimary);
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(ArgExpression);
  auto* l = platform::objectAs<TnxSqlSimpleExpressionList>(ArgExpression);
  if ((FUnaryNot && is && (is->IsOp() == ioTrue || is->IsOp() == ioFalse)) || (e && e->DependsOn(Context, Table)) ||
      (l && l->DependsOn(Context, Table))) {
    ArgExpression = nullptr;
    return false;
  }
  if (FUnaryNot) Op = nxSqlNegatedRelOp(Op);
  return true;
}

bool TnxSqlCondFactor::IsSimpleRelationBetween(TnxSqlContext* Context, TnxSqlTableProxy* Table1,
                                               TnxSqlTableProxy* Table2, TnxSqlFieldProxy*& T1Col,
                                               TnxSqlFieldProxy*& T2Col) {
  return !FUnaryNot && FCondPrimary->IsSimpleRelationBetween(Context, Table1, Table2, T1Col, T2Col);
}

// =================================================================== comparison

bool TnxSqlCPSimple::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                                  TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                                  bool /*RaiseExceptions*/) {
  IsNullTest = false;
  ArgExpression = nullptr;
  if (FRelOp == roNone || FAllOrAnyClause || !FSimpleExp2) return false;
  SameCase = true;
  if (relFieldOf(Context, FSimpleExp1, Table, FieldReferenced)) {
    ArgExpression = FSimpleExp2;
    Op = FRelOp;
    return true;
  }
  if (relFieldOf(Context, FSimpleExp2, Table, FieldReferenced)) {
    ArgExpression = FSimpleExp1;
    Op = nxSqlSwappedRelOp(FRelOp);
    return Op != roNone;
  }
  return false;
}

bool TnxSqlCPSimple::IsSimpleRelationBetween(TnxSqlContext* Context, TnxSqlTableProxy* Table1,
                                             TnxSqlTableProxy* Table2, TnxSqlFieldProxy*& T1Col,
                                             TnxSqlFieldProxy*& T2Col) {
  if (FRelOp != roEQ || FAllOrAnyClause || !FSimpleExp2) return false;
  if (relFieldOf(Context, FSimpleExp1, Table1, T1Col) && relFieldOf(Context, FSimpleExp2, Table2, T2Col)) return true;
  return relFieldOf(Context, FSimpleExp2, Table1, T1Col) && relFieldOf(Context, FSimpleExp1, Table2, T2Col);
}

// =================================================================== IS

bool TnxSqlCPIs::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                              TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool /*RaiseExceptions*/) {
  IsNullTest = false;
  if (FIsOp == ioUnknown || !nxSqlLiteralFactorMaker()) return false;
  // IS NOT TRUE and IS NOT FALSE accept NULL rows: no key range reads them.
  if (FUnaryNot && FIsOp != ioNull) return false;
  if (!relFieldOf(Context, FSimpleExp, Table, FieldReferenced)) return false;
  SameCase = true;
  platform::Variant v = platform::Variant::null();
  if (FIsOp == ioNull) {
    Op = FUnaryNot ? roNE : roEQ;
    IsNullTest = true;
  } else {
    Op = roEQ;
    v = platform::Variant(FIsOp == ioTrue);
  }
  platform::TObject::free(ScratchArgExp);
  ScratchArgExp = platform::create<TnxSqlSimpleExpression>(this);
  auto* t = ScratchArgExp->AddTerm(platform::create<TnxSqlTerm>(ScratchArgExp));
  t->AddFactor(nxSqlLiteralFactorMaker()(t, v));
  ArgExpression = ScratchArgExp;
  return true;
}

// =================================================================== IN

bool TnxSqlCPIn::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                              TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool /*RaiseExceptions*/) {
  ArgExpression = nullptr;
  IsNullTest = false;
  if (!relFieldOf(Context, FSimpleExp, Table, FieldReferenced)) return false;
  SameCase = true;
  Op = roInList;
  bool r = false;
  if (auto* list = platform::objectAs<TnxSqlInSimple>(FInClause)) {
    if (!list->Negated()) {
      ArgExpression = list->SimpleExpList();
      r = true;
    }
  } else if (auto* sub = platform::objectAs<TnxSqlInSub>(FInClause)) {
    if (!sub->Negated() && sub->SubQuery() && !sub->SubQuery()->FIsDependent) {
      ArgExpression = sub->SubQuery();
      r = true;
    }
  }
  CheckType(Context);
  return r;
}
