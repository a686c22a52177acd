// The planner's questions on conditions: key relations (a column of one
// table related to a value) and join relations (column equality of two
// tables). Family of nxsqlCondExp.
#include "nxsqlBaseHooks.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxies.h"

using platform::sameTextAscii;

namespace {

// aExp is a single column of aTable.
bool relFieldOf(TnxSqlContext* aContext, TnxSqlSimpleExpression* aExp, TnxSqlTableProxy* aTable,
                TnxSqlFieldProxy*& aField) {
  // f stays null unless IsField sets it, and aField is written only on success, so on false the
  // caller's out-parameter keeps whatever it held before.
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
  // Cleared first so that a false answer from the primary leaves no argument from an earlier call
  // behind.
  ArgExpression = nullptr;
  if (!FCondPrimary->IsRelationTo(Context, Table, FieldReferenced, Op, ArgExpression, SameCase, IsNullTest,
                                  RaiseExceptions))
    return false;
  // IS TRUE and IS FALSE under NOT accept NULL rows, which no key range
  // of column = or <> a Boolean reads. An argument that reads Table's own
  // row (a column, or a sub-query's outer reference) bounds no key of it.
  auto* is = platform::objectAs<TnxSqlCPIs>(FCondPrimary.get());
  // objectAs gives null unless ArgExpression is of that kind, so only the dependency check that
  // matches its kind takes part in the test below.
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(ArgExpression);
  auto* l = platform::objectAs<TnxSqlSimpleExpressionList>(ArgExpression);
  auto* q = platform::objectAs<TnxSqlSelectBase>(ArgExpression);
  if ((FUnaryNot && is && (is->IsOp() == ioTrue || is->IsOp() == ioFalse)) || (e && e->DependsOn(Context, Table)) ||
      (l && l->DependsOn(Context, Table)) || (q && q->DependsOn(Table, Context))) {
    // Cleared so that a rejected relation hands the caller no argument to plan with.
    ArgExpression = nullptr;
    return false;
  }
  // The factor's NOT is folded into the operator, so the caller sees one column-to-argument
  // relation instead of a negated one.
  if (FUnaryNot) Op = nxSqlNegatedRelOp(Op);
  return true;
}

bool TnxSqlCondFactor::IsSimpleRelationBetween(TnxSqlContext* Context, TnxSqlTableProxy* Table1,
                                               TnxSqlTableProxy* Table2, TnxSqlFieldProxy*& T1Col,
                                               TnxSqlFieldProxy*& T2Col) {
  // A negated factor never counts as a join, so NOT (a.x = b.y) is not taken as a column equality
  // of the two tables.
  return !FUnaryNot && FCondPrimary->IsSimpleRelationBetween(Context, Table1, Table2, T1Col, T2Col);
}

// =================================================================== comparison

bool TnxSqlCPSimple::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                                  TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                                  bool /*RaiseExceptions*/) {
  IsNullTest = false;
  ArgExpression = nullptr;
  // A comparison with no operator, with an ALL/ANY clause, or with no right operand relates no
  // column to a single value.
  if (FRelOp == roNone || FAllOrAnyClause || !FSimpleExp2) return false;
  // SameCase is true for every relation this comparison reports.
  SameCase = true;
  // The left side is tried first: for t.a < 5 the field is a, the argument is 5 and Op stays <.
  // When both sides are columns of Table, the left one wins and the right column becomes the
  // argument, which the factor then rejects as reading Table's own row.
  if (relFieldOf(Context, FSimpleExp1.get(), Table, FieldReferenced)) {
    ArgExpression = FSimpleExp2.get();
    Op = FRelOp;
    return true;
  }
  if (relFieldOf(Context, FSimpleExp2.get(), Table, FieldReferenced)) {
    ArgExpression = FSimpleExp1.get();
    // With the column on the right the operator is swapped, so 5 < t.a is reported as t.a with the
    // swapped operator and argument 5. An operator with no swapped form yields roNone, and that
    // case returns false.
    Op = nxSqlSwappedRelOp(FRelOp);
    return Op != roNone;
  }
  return false;
}

bool TnxSqlCPSimple::IsSimpleRelationBetween(TnxSqlContext* Context, TnxSqlTableProxy* Table1,
                                             TnxSqlTableProxy* Table2, TnxSqlFieldProxy*& T1Col,
                                             TnxSqlFieldProxy*& T2Col) {
  // Only a plain equality without ALL/ANY can be a join relation here.
  if (FRelOp != roEQ || FAllOrAnyClause || !FSimpleExp2) return false;
  // Both orientations are tried, and T1Col always names Table1's column. A partial first match can
  // leave T1Col set even when false is returned.
  if (relFieldOf(Context, FSimpleExp1.get(), Table1, T1Col) && relFieldOf(Context, FSimpleExp2.get(), Table2, T2Col)) return true;
  return relFieldOf(Context, FSimpleExp2.get(), Table1, T1Col) && relFieldOf(Context, FSimpleExp1.get(), Table2, T2Col);
}

// =================================================================== IS

bool TnxSqlCPIs::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                              TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool /*RaiseExceptions*/) {
  IsNullTest = false;
  const TnxSqlLiteralFactorMaker literalFactor = nxSqlHooksOf(Context).LiteralFactor;
  // The argument has to be built from a literal, so the relation needs the context's LiteralFactor
  // hook. IS UNKNOWN gives no key relation.
  if (FIsOp == ioUnknown || !literalFactor) return false;
  // IS NOT TRUE and IS NOT FALSE accept NULL rows: no key range reads them.
  if (FUnaryNot && FIsOp != ioNull) return false;
  if (!relFieldOf(Context, FSimpleExp.get(), Table, FieldReferenced)) return false;
  SameCase = true;
  // IS NULL keeps v null and reports column = NULL, or <> for IS NOT NULL, with IsNullTest set so
  // that the caller reads it as a null test and not as a value comparison.
  platform::Variant v = platform::Variant::null();
  if (FIsOp == ioNull) {
    Op = FUnaryNot ? roNE : roEQ;
    IsNullTest = true;
  } else {
    Op = roEQ;
    // IS TRUE becomes column = true, and IS FALSE becomes column = false.
    v = platform::Variant(FIsOp == ioTrue);
  }
  // Built once: a row range planned from an earlier question still reads it.
  if (!ScratchArgExp) {
    // The scratch expression is parented to this node and keeps the literal of its first build,
    // which holds only because FIsOp and FUnaryNot give this node the same value each time.
    ScratchArgExp.reset(platform::create<TnxSqlSimpleExpression>(this));
    auto* t = ScratchArgExp->AddTerm(platform::create<TnxSqlTerm>(ScratchArgExp.get()));
    t->AddFactor(literalFactor(t, v));
  }
  ArgExpression = ScratchArgExp.get();
  return true;
}

// =================================================================== IN

bool TnxSqlCPIn::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                              TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                              bool /*RaiseExceptions*/) {
  // The outputs are reset first, so a rejected IN leaves no stale argument or null-test flag.
  ArgExpression = nullptr;
  IsNullTest = false;
  if (!relFieldOf(Context, FSimpleExp.get(), Table, FieldReferenced)) return false;
  // A fixed-length text meets the values trimmed at both ends, so a key,
  // which holds the text as stored, misses the texts with other blanks
  // around them.
  if (FSimpleExp->GetDecimals(Context) != 0 && nxSqlIsTextType(FSimpleExp->GetType(Context))) return false;
  SameCase = true;
  // Op is set before the clause is asked, so on false it still reads roInList. r is false when
  // there is no IN clause or the clause gives no argument.
  Op = roInList;
  const bool r = FInClause && FInClause->IsRelationTo(Context, ArgExpression);
  // CheckType runs whether or not the clause yielded an argument.
  CheckType(Context);
  return r;
}

bool TnxSqlInSimple::IsRelationTo(TnxSqlContext* /*Context*/, TnxSqlNode*& ArgExpression) {
  ArgExpression = nullptr;
  // NOT IN gives no key relation. For a list, the argument is the list expression itself.
  if (FNegated || !FSimpleExp) return false;
  ArgExpression = FSimpleExp.get();
  return true;
}

bool TnxSqlInSub::IsRelationTo(TnxSqlContext* Context, TnxSqlNode*& ArgExpression) {
  ArgExpression = nullptr;
  if (!FSubQuery) return false;
  std::int32_t columns = 0;
  bool correlated = false;
  try {
    // The sub-query is bound only long enough to count its columns and test correlation, then
    // unbound on both the normal and the exception path.
    FSubQuery->Bind(true, Context);
    columns = FSubQuery->ResultColumnCount();
    // Its values bound a key only when they are the same for every row.
    if (columns == 1 && !FNegated) correlated = FSubQuery->IsCorrelatedSubquery(Context);
  } catch (...) {
    // Unbinding before rethrowing keeps a failed bind from leaving the sub-query bound.
    FSubQuery->Unbind();
    throw;
  }
  FSubQuery->Unbind();
  // The column count is checked after unbinding and raises an error instead of returning false, so
  // even a NOT IN over a multi-column sub-query throws.
  if (columns != 1) throw EnxInternalSQLException(u"Error in IN clause: Single-column query expected");
  if (FNegated || correlated) return false;
  ArgExpression = FSubQuery.get();
  return true;
}

// =================================================================== filters and correlations

namespace {

// A column; aTable receives its qualifier (maybe empty).
bool relColumn(TnxSqlSimpleExpression* aExp, nxString& aTable, nxString& aColumn) {
  // Cleared first, so on false both names come back empty.
  aTable.clear();
  aColumn.clear();
  return aExp && aExp->IsColumn(aTable, aColumn);
}

bool relColumnOf(TnxSqlSimpleExpression* aExp, const nxString& aTableName) {
  nxString t, c;
  // An unqualified column has an empty qualifier, so it matches here only when aTableName is empty
  // as well.
  return relColumn(aExp, t, c) && sameTextAscii(t, aTableName);
}

// Only a bare literal or parameter counts. An expression such as 1 + 2 is rejected.
bool relLiteralOrParameter(TnxSqlSimpleExpression* aExp) { return aExp && (aExp->IsLiteral() || aExp->IsParameter()); }

// aExp is a column (aColumnName receives its name) that aTable has and its
// qualifier, when written, names: the alias, or the name of a table
// without alias.
bool relNamedColumnOf(TnxSqlSimpleExpression* aExp, TnxSqlTableProxy* aTable, nxString& aColumnName) {
  nxString t, c;
  if (!relColumn(aExp, t, c)) return false;
  // aColumnName is written as soon as a column is seen, even when the table test below fails.
  aColumnName = c;
  if (!aTable || !aTable->FieldByName(c)) return false;
  if (t.empty()) return true;
  // With alias o for table Orders, o.id matches but Orders.id does not. A table with no alias is
  // matched by its name.
  return sameTextAscii(t, aTable->Alias().empty() ? aTable->Name() : aTable->Alias());
}

}  // namespace

bool TnxSqlCondFactor::IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1) {
  return FCondPrimary->IsConstantFilterOnTable(Context, Table1);
}
bool TnxSqlCondFactor::IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1, nxString& aColumnName) {
  try {
    // Any EnxBaseException raised while the primary is asked turns into "not a filter" instead of
    // leaving this method.
    return FCondPrimary->IsConstantFilterOn(Context, Table1, aColumnName);
  } catch (const EnxBaseException&) {
    return false;
  }
}
bool TnxSqlCondFactor::IsConstantFilterOn(const nxString& aTableName) {
  return FCondPrimary->IsConstantFilterOnName(aTableName);
}
bool TnxSqlCondFactor::IsNonNullFilterOn(const nxString& aTableName) {
  return FCondPrimary->IsNonNullFilterOn(aTableName);
}
// The name-based questions are handed straight to the primary, and the factor's NOT is not taken
// into account by any of them.
bool TnxSqlCondFactor::IsRelationOnlyTo(const nxString& TableName) { return FCondPrimary->IsRelationOnlyTo(TableName); }
bool TnxSqlCondFactor::AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) {
  return FCondPrimary->AlterTableRef(aNewTableName, aNewColumnName);
}
bool TnxSqlCondFactor::IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn) {
  return FCondPrimary->IsCorrelationTo(MasterTable, ColumnName, CorrelatedColumn);
}
bool TnxSqlCondFactor::IsCorrelationTo(const nxString& DetailTable) {
  return FCondPrimary->IsCorrelationToDetail(DetailTable);
}

// Every factor of the term that relates only to aName is appended. List is never cleared, so the
// caller can gather factors over several calls.
bool TnxSqlCondTerm::GetOneSidedFactors(const nxString& aName, std::vector<TnxSqlCondFactor*>& List) {
  bool r = false;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList))
    if (f->IsRelationOnlyTo(aName)) {
      List.push_back(f);
      r = true;
    }
  return r;
}
// Like GetOneSidedFactors, this appends without clearing CondFactors and reports whether anything
// was added.
bool TnxSqlCondTerm::HasFiltersOn(const nxString& AliasName, std::vector<TnxSqlCondFactor*>& CondFactors) {
  bool r = false;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList))
    if (f->IsConstantFilterOn(AliasName)) {
      CondFactors.push_back(f);
      r = true;
    }
  return r;
}
bool TnxSqlCondTerm::IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn) {
  // Only a term made of a single factor can be a correlation.
  return FCondFactorList.size() == 1 && FCondFactorList[0]->IsCorrelationTo(MasterTable, ColumnName, CorrelatedColumn);
}
bool TnxSqlCondExp::GetOneSidedFactors(const nxString& aName, std::vector<TnxSqlCondFactor*>& List) {
  // Only the first term is asked, and an expression with no terms yields false.
  return !CondTermList.empty() && CondTermList[0]->GetOneSidedFactors(aName, List);
}
bool TnxSqlCondExp::IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn) {
  // Only an expression with exactly one term can be a correlation.
  return CondTermList.size() == 1 && CondTermList[0]->IsCorrelationTo(MasterTable, ColumnName, CorrelatedColumn);
}

bool TnxSqlCondFactor::ContainsCorrelatedInClause(const nxString& MasterTableDatabase, const nxString& MasterTable,
                                                  TnxSqlCondFactor*& InFactor, nxString& MasterColumn,
                                                  nxString& CorrelatedDatabase, nxString& CorrelatedTable,
                                                  nxString& CorrelatedColumn) {
  // 1. a column of the master table IN a sub-query over one FROM item
  auto* in = FUnaryNot ? nullptr : platform::objectAs<TnxSqlCPIn>(FCondPrimary.get());
  if (!in || !in->SimpleExp()) return false;
  nxString database, table, column;
  if (!in->SimpleExp()->IsColumn(database, table, column)) return false;
  // The tested column must be unqualified or qualified by MasterTable, and its database part must
  // match MasterTableDatabase. An empty database matches only an empty MasterTableDatabase.
  if ((!table.empty() && !sameTextAscii(table, MasterTable)) || !sameTextAscii(database, MasterTableDatabase))
    return false;
  auto* sub = platform::objectAs<TnxSqlInSub>(in->InClause());
  TnxSqlSelectBase* query = sub ? sub->SubQuery() : nullptr;
  // The sub-query must read exactly one FROM item, which becomes the correlated table.
  if (!query || query->FromItemCount() != 1) return false;
  nxString fromDatabase, fromTable;
  query->FromItemNames(0, fromDatabase, fromTable);
  if (fromTable.empty()) return false;
  // The selected column must be the sub-query's own: one qualified by an
  // outer query's table is a value of the outer row, and the join would test
  // the sub-query's column of that name instead.
  const nxString alias = query->FromItemAlias(0);
  // A qualifier is the sub-query's own when it is empty or equals the FROM item's alias, or its
  // table name when it has no alias.
  const auto own = [&](const nxString& aQualifier) {
    return aQualifier.empty() || sameTextAscii(aQualifier, alias.empty() ? fromTable : alias);
  };
  TnxSqlCondExp* where = query->WhereCondition();
  if (where) {
    // 2. the WHERE correlates the sub-query's table to the tested column
    nxString master = column, correlated;
    if (!where->IsCorrelationTo(MasterTable, master, correlated)) return false;
    // The rewrite keeps the correlated column only: the sub-query must
    // select that very column, or the IN would test another one.
    if (query->SelectionCount() != 1) return false;
    TnxSqlSimpleExpression* selected = query->SelectionExpression(0);
    nxString selectedTable, selectedColumn;
    if (!selected || !selected->IsColumn(selectedTable, selectedColumn) || !own(selectedTable) ||
        !sameTextAscii(selectedColumn, correlated))
      return false;
    MasterColumn = master;
    CorrelatedColumn = correlated;
  } else {
    // 3. the sub-query selects one column
    if (query->SelectionCount() != 1) return false;
    TnxSqlSimpleExpression* selected = query->SelectionExpression(0);
    nxString t, c;
    if (!selected || !selected->IsColumn(t, c) || !own(t)) return false;
    CorrelatedColumn = c;
    MasterColumn = column;
  }
  // The outputs are written only on success, so a factor that fails leaves the caller's values as
  // they were.
  InFactor = this;
  CorrelatedDatabase = fromDatabase;
  CorrelatedTable = fromTable;
  return true;
}
bool TnxSqlCondTerm::ContainsCorrelatedInClause(const nxString& MasterTableDatabase, const nxString& MasterTable,
                                                TnxSqlCondFactor*& InFactor, nxString& MasterColumn,
                                                nxString& CorrelatedDatabase, nxString& CorrelatedTable,
                                                nxString& CorrelatedColumn) {
  // The first factor that matches wins, and the remaining factors are not asked.
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList))
    if (f->ContainsCorrelatedInClause(MasterTableDatabase, MasterTable, InFactor, MasterColumn, CorrelatedDatabase,
                                      CorrelatedTable, CorrelatedColumn))
      return true;
  return false;
}
bool TnxSqlCondExp::ContainsCorrelatedInClause(const nxString& MasterTableDatabase, const nxString& MasterTable,
                                               TnxSqlCondFactor*& InFactor, nxString& MasterColumn,
                                               nxString& CorrelatedDatabase, nxString& CorrelatedTable,
                                               nxString& CorrelatedColumn) {
  // Only an expression with exactly one term is searched.
  return CondTermList.size() == 1 &&
         CondTermList[0]->ContainsCorrelatedInClause(MasterTableDatabase, MasterTable, InFactor, MasterColumn,
                                                     CorrelatedDatabase, CorrelatedTable, CorrelatedColumn);
}

// A comparison the filter questions look at: an operator, no ALL/ANY, a right operand.
#define NX_REL_FILTER_FORM (FRelOp >= roEQ && FRelOp <= roNotInList && !FAllOrAnyClause && FSimpleExp2)

bool TnxSqlCPSimple::IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table1) {
  if (!NX_REL_FILTER_FORM) return false;
  TnxSqlFieldProxy* f = nullptr;
  // The comparison is a constant filter when one side is a column of Table1 and the other side is
  // deterministic. The left side is tried first.
  if (relFieldOf(Context, FSimpleExp1.get(), Table1, f)) return FSimpleExp2->IsDeterministic(Context, false);
  if (relFieldOf(Context, FSimpleExp2.get(), Table1, f)) return FSimpleExp1->IsDeterministic(Context, false);
  return false;
}
bool TnxSqlCPSimple::IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1, nxString& aColumnName) {
  if (!NX_REL_FILTER_FORM) return false;
  // The column is matched by name and qualifier instead of by field proxy, and aColumnName
  // receives its name.
  if (relNamedColumnOf(FSimpleExp1.get(), Table1, aColumnName)) return FSimpleExp2->IsDeterministic(Context, false);
  if (relNamedColumnOf(FSimpleExp2.get(), Table1, aColumnName)) return FSimpleExp1->IsDeterministic(Context, false);
  return false;
}
bool TnxSqlCPSimple::IsConstantFilterOnName(const nxString& aTableName) {
  if (!NX_REL_FILTER_FORM) return false;
  // When tables are known only by name, just a literal or a parameter counts as the constant side.
  if (relColumnOf(FSimpleExp1.get(), aTableName)) return relLiteralOrParameter(FSimpleExp2.get());
  if (relColumnOf(FSimpleExp2.get(), aTableName)) return relLiteralOrParameter(FSimpleExp1.get());
  return false;
}
bool TnxSqlCPSimple::IsNonNullFilterOn(const nxString& aTableName) {
  // True when either operand is a column qualified by aTableName. The other operand is not looked
  // at.
  return NX_REL_FILTER_FORM && (relColumnOf(FSimpleExp1.get(), aTableName) || relColumnOf(FSimpleExp2.get(), aTableName));
}
bool TnxSqlCPSimple::IsRelationOnlyTo(const nxString& TableName) {
  nxString t, c;
  if (relColumn(FSimpleExp1.get(), t, c)) {
    nxString t2, c2;
    // t.a = 5 and 5 = t.a relate only to t, but t.a = t.b does not, because a left column requires
    // that the right side is no column at all.
    return sameTextAscii(t, TableName) && !(FSimpleExp2 && relColumn(FSimpleExp2.get(), t2, c2));
  }
  return relColumnOf(FSimpleExp2.get(), TableName);
}
bool TnxSqlCPSimple::AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) {
  if (!NX_REL_FILTER_FORM) return false;
  nxString t, c;
  // Only the first operand that is a column is rewritten.
  if (relColumn(FSimpleExp1.get(), t, c)) return FSimpleExp1->AlterTableRef(aNewTableName, aNewColumnName);
  if (relColumn(FSimpleExp2.get(), t, c)) return FSimpleExp2->AlterTableRef(aNewTableName, aNewColumnName);
  return false;
}
bool TnxSqlCPSimple::IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn) {
  nxString lt, lc, rt, rc;
  if (FRelOp != roEQ || FAllOrAnyClause || !relColumn(FSimpleExp1.get(), lt, lc) || !relColumn(FSimpleExp2.get(), rt, rc))
    return false;
  // ColumnName is both input and output. For master m, ColumnName ID and m.id = d.mid, it returns
  // id as written and CorrelatedColumn mid. The other side's qualifier is not checked.
  if (sameTextAscii(lt, MasterTable) && sameTextAscii(lc, ColumnName)) {
    ColumnName = lc;
    CorrelatedColumn = rc;
    return true;
  }
  if (sameTextAscii(rt, MasterTable) && sameTextAscii(rc, ColumnName)) {
    ColumnName = rc;
    CorrelatedColumn = lc;
    return true;
  }
  return false;
}
bool TnxSqlCPSimple::IsCorrelationToDetail(const nxString& DetailTable) {
  nxString lt, lc, rt, rc;
  if (FRelOp != roEQ || FAllOrAnyClause || !relColumn(FSimpleExp1.get(), lt, lc) || !relColumn(FSimpleExp2.get(), rt, rc))
    return false;
  // Exactly one side must be qualified by DetailTable: d.x = m.y is accepted, but d.x = d.y and
  // m.x = m.y are not.
  return sameTextAscii(lt, DetailTable) != sameTextAscii(rt, DetailTable);
}

#undef NX_REL_FILTER_FORM

bool TnxSqlCPIs::IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table1) {
  TnxSqlFieldProxy* f = nullptr;
  // Any IS test on a column of Table1 counts as a filter, whatever the IS operator.
  return relFieldOf(Context, FSimpleExp.get(), Table1, f);
}

bool TnxSqlCPIn::IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table1) {
  nxString column;
  // The column name is found but discarded here.
  return IsConstantFilterOn(Context, Table1, column);
}
bool TnxSqlCPIn::IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1, nxString& aColumnName) {
  TnxSqlFieldProxy* f = nullptr;
  auto* list = platform::objectAs<TnxSqlInSimple>(FInClause.get());
  // Only an IN over a value list counts, never one over a sub-query. The whole predicate must be
  // independent and the list deterministic.
  if (!relFieldOf(Context, FSimpleExp.get(), Table1, f) || !list || !IsIndependent(Context) ||
      !list->SimpleExpList()->IsDeterministic(Context))
    return false;
  aColumnName = f->Name();
  return true;
}
bool TnxSqlCPIn::IsRelationOnlyTo(const nxString& TableName) {
  auto* list = platform::objectAs<TnxSqlInSimple>(FInClause.get());
  // A NOT IN list, an IN over a sub-query, or a tested column not qualified by TableName is
  // rejected.
  return list && !list->Negated() && relColumnOf(FSimpleExp.get(), TableName);
}
