// Predicates: comparison (plain, quantified, bare expression), BETWEEN, IS,
// IN, EXISTS, UNIQUE, MATCH and the ALL/ANY clause; and what they ask of the
// query nodes, declared here as the abstract bases TnxSqlSelectBase and
// TnxSqlTableExpBase that the query module's TnxSqlSELECT and TnxSqlTableExp
// implement (the query folder sits above this one). Family of the module
// nxsqlCondExp.
//
// NULL rules (three-valued): a comparison with a NULL operand is NULL.
// BETWEEN is x >= low AND x <= high with the comparison's rules (locale,
// padding), NOT BETWEEN its negation; rewriting it into two comparisons thus
// changes nothing. IN is True when an item equals the value, else NULL when
// an item (or the sub-query's column) was NULL, else False; NOT IN negates.
// ALL: empty True, any False False, else any NULL NULL, else True; ANY:
// empty False, any True True, else any NULL NULL, else False; a NULL left
// value counts as NULL rows only when there are rows.
//
// IS [NOT] NULL on a single field can be switched (by the static-value
// analysis of its factor) to read the field's null flag directly; while
// switched it reports the class name TnxSqlCPIsNullFilterOnField and is
// still streamed as a TnxSqlCPIs.
//
// Node stream (version 1):
// - comparison: left operand node, Int operator, Int 1 + right operand node
//   or Int 0, Int 1 + clause node or Int 0;
// - BETWEEN: Bool NOT, tested value, low, high; IS: Int form, tested node,
//   Bool NOT; IN: right-hand side node, then tested node; the right-hand
//   side: Bool NOT, then the list or sub-query node; EXISTS, UNIQUE: the
//   sub-query node; MATCH: Int option, Bool UNIQUE, tested and sub-query as
//   optional nodes; ALL/ANY: Bool ALL, sub-query node.
//
// Thread safety: a tree is evaluated by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "nxsqlBaseRoot.h"
#include "nxllOwners.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpTyped.h"

class TnxSqlAllOrAnyClause;
class TnxSqlFieldRef;

enum TnxSqlMatchOption : std::uint8_t { moUnspec = 0, moPartial = 1, moFull = 2 };
enum TnxSqlIsOp : std::uint8_t { ioNull = 0, ioTrue = 1, ioFalse = 2, ioUnknown = 3 };

// ---- operator maps and texts
TnxSqlRelOp nxSqlNegatedRelOp(TnxSqlRelOp aOp);
// a op b = b op' a; roNone for operators that cannot be swapped.
TnxSqlRelOp nxSqlSwappedRelOp(TnxSqlRelOp aOp);
const char16_t* nxSqlRelOpText(TnxSqlRelOp aOp);

// Raises "Type mismatch (%s <> %s) when comparing %s" unless a value of T1
// may be compared with a value of T2; the session options come through the
// database proxy of aNode's statement (none: not set).
void nxSqlCheckComparable(TnxSqlNode* aNode, TnxFieldType T1, TnxFieldType T2, const nxString& aWhere);
// The session's effective value of an option is "1" (False without a proxy).
bool nxSqlSessionOptionSet(TnxSqlNode* aNode, const nxString& aName);


// ---- the query side

// How a quantified comparison meets the values of its sub-query, as the
// plain comparison of the same operands would: the tested value's locale,
// and which sides are fixed-length texts whose trailing blanks do not count.
struct TnxSqlQuantifiedSides {
  TnxLocaleDescriptor* ValLocale = nullptr;
  bool ValPadded = false;
  bool RowsPadded = false;
};

// A sub-query as the predicates see it; TnxSqlSELECT (query module) is the node.
class TnxSqlSelectBase : public TnxSqlColumnListOwner {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlColumnListOwner::TnxSqlColumnListOwner;

  // Whether the result has a first row.
  virtual bool CheckNonEmpty(TnxSqlContext* Context) = 0;
  // Whether Value occurs in the single visible column (NULL Value: False).
  virtual bool CheckForValue(TnxSqlContext* Context, const platform::Variant& Value, bool aPadSpace) = 0;
  // Whether the single visible column holds a NULL.
  virtual bool ColumnHasNull(TnxSqlContext* Context) = 0;
  // Val RelOp every row: empty True; any False False; else any NULL row
  // NULL; else True. Val is never NULL.
  virtual platform::Variant CheckAllValues(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                           const TnxSqlQuantifiedSides& Sides) = 0;
  // Val RelOp some row: any True True; else any NULL row NULL; else False.
  virtual platform::Variant CheckAnyValue(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                          const TnxSqlQuantifiedSides& Sides) = 0;
  // A NULL Value matches.
  virtual bool Match(TnxSqlContext* Context, const platform::Variant& Value, bool Unique,
                     TnxSqlMatchOption MatchOption) = 0;
  virtual void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType, bool AllowMultiple) = 0;
  virtual TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData) = 0;
  // Marks the query as the values of an IN key range: its rows are then
  // built distinct and in value order, so that equal values are adjacent.
  virtual void SetSpecialInSubquery(bool /*aValue*/) {}
  // Type of the first result column.
  TnxFieldType GetType(TnxSqlContext* Context) override = 0;
  virtual bool DependsOn(TnxSqlTableProxy* Table, TnxSqlContext* Context) = 0;
  virtual bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) = 0;
  // ---- as a scalar value (a sub-query factor)
  // The first column of the only row; NULL without rows. Two rows or more
  // than one visible column raise (defined with the factors).
  virtual platform::Variant GetValue(TnxSqlContext* Context);
  virtual TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext*) { return nullptr; }
  virtual bool IsCorrelatedSubquery(TnxSqlContext*) { return FIsDependent; }
  // The WHERE condition (owned by the query), nil without one.
  virtual TnxSqlCondExp* WhereCondition() const { return nullptr; }
  // Whether aAlias names a FROM item marked as an automatic filter.
  virtual bool IsAutoFilterAlias(const nxString& /*aAlias*/) { return false; }
  // Whether aTable is an operand of a join expression of this query joined
  // with a USING list or NATURAL.
  virtual bool IsUsingOrNaturalJoinOperand(TnxSqlTableProxy* /*aTable*/) { return false; }
  // Number of result columns once bound.
  virtual std::int32_t ResultColumnCount() { return 1; }
  // ---- the FROM list and the select list
  virtual std::int32_t FromItemCount() const { return 0; }
  // The database and table names of FROM item Index; an empty table name
  // for an item that is no table (a join or a derived table).
  virtual void FromItemNames(std::int32_t /*Index*/, nxString& aDatabaseName, nxString& aTableName) const {
    aDatabaseName.clear();
    aTableName.clear();
  }
  // The correlation name of FROM item Index; empty without one.
  virtual nxString FromItemAlias(std::int32_t /*Index*/) const { return {}; }
  // Whether the FROM list refers to aTableName (an unqualified column
  // belongs to the tables of its own query, not to its sub-queries').
  virtual bool FromListRefersTo(const nxString& /*aTableName*/) { return false; }
  virtual std::int32_t SelectionCount() const { return 0; }
  // The expression of selected item Index (owned by the query).
  virtual TnxSqlSimpleExpression* SelectionExpression(std::int32_t /*Index*/) const { return nullptr; }

  bool FIsDependent = false;  // refers to an outer query
  bool FHaveAggregates = false;  // an aggregate is in the select list or HAVING
};

// A table expression as UNIQUE sees it; TnxSqlTableExp (query module) is the node.
class TnxSqlTableExpBase : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  // The rows have no duplicates.
  virtual bool CheckNoDups(TnxSqlContext* Context) = 0;
  virtual bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) = 0;
};

// ---- comparison

class TnxSqlCPSimple : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPSimple() override;

  // " at line %d, pos %d" of the operator, else of the factor, else of the
  // term; empty without any token.
  nxString RelopLoc() const;

  TnxSqlSimpleExpression* SimpleExp1() const { return FSimpleExp1.get(); }
  TnxSqlSimpleExpression* SimpleExp2() const { return FSimpleExp2.get(); }
  TnxSqlAllOrAnyClause* AllOrAnyClause() const { return FAllOrAnyClause.get(); }
  TnxSqlRelOp RelOp() const { return FRelOp; }
  void SetRelOp(TnxSqlRelOp aOp) { FRelOp = aOp; }
  PTokenRecord RelOpTok() const { return FRelOpTok; }
  void SetRelOpTok(PTokenRecord aTok) { FRelOpTok = aTok; }
  // Each takes the node over (the old one is freed).
  void SetSimpleExp1(TnxSqlSimpleExpression* aExp);
  void SetSimpleExp2(TnxSqlSimpleExpression* aExp);
  void SetAllOrAnyClause(TnxSqlAllOrAnyClause* aClause);
  TnxSqlNativeComparer* NativeComparer() const { return FNativeComparer.get(); }
  // Whether an integer column is read from its record buffer (after the type check).
  bool ReadsIntColumn() const { return FIntColumn != nullptr; }
  // Whether the comparison takes the typed road (after the type check).
  bool ReadsTyped() const { return FTyped != nullptr; }

  // A comparison of two operands that never change during the statement
  // (two literals, say) never changes either.
  void CheckIfStatic(TnxSqlContext* Context) override;
  void CheckType(TnxSqlContext* Context) override;
  bool IsBareExpression() override { return FRelOp == roNone; }
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool Qualified) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  TnxSqlTriStateBool AsTriState(TnxSqlContext* Context) override;
  bool IsBoolean(TnxSqlContext* Context) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                   bool& SameCase) override;
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext* aContext) override;
  bool IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                    TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                    bool RaiseExceptions) override;
  bool IsSimpleRelationBetween(TnxSqlContext* Context, TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2,
                               TnxSqlFieldProxy*& T1Col, TnxSqlFieldProxy*& T2Col) override;
  bool IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table1) override;
  bool IsRelationOnlyTo(const nxString& TableName) override;
  bool IsConstantFilterOnName(const nxString& aTableName) override;
  bool IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1, nxString& aColumnName) override;
  bool IsNonNullFilterOn(const nxString& aTableName) override;
  bool AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) override;
  bool IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn) override;
  bool IsCorrelationToDetail(const nxString& DetailTable) override;

  bool IsAggregate(bool Strict) override;
  TnxSqlNode* GetContainsPrimary() override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp1;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp2;
  std::unique_ptr<TnxSqlNativeComparer> FNativeComparer;
  // A stored integer column against an integer value: the column is read
  // from its record buffer, not through its value chain.
  struct IntColumnSide {
    TnxSqlFieldRef* Ref = nullptr;
    TnxSqlFieldProxy* Field = nullptr;
    TnxIntfPtr<InxLifetimeMonitorRef> Monitor;
    TnxSqlNativeFieldAccess Access;
    TnxFieldType Type = nxtInt32;
    bool OnLeft = true;
  };
  std::unique_ptr<IntColumnSide> FIntColumn;
  std::unique_ptr<TnxSqlTypedComparison> FTyped;
  void FindIntColumnSide(TnxSqlContext* Context);
  bool CompareIntColumn(TnxSqlContext* Context, platform::Variant& Value);
  TnxSqlRelOp FRelOp = roNone;
  TnxOwned<TnxSqlAllOrAnyClause> FAllOrAnyClause;
  PTokenRecord FRelOpTok = nullptr;
  TnxLocaleDescriptor* FLocale1 = nullptr;
  TnxLocaleDescriptor* FLocale2 = nullptr;
  bool FPad1 = false;
  bool FPad2 = false;
};

// ---- ALL / ANY

class TnxSqlAllOrAnyClause : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlAllOrAnyClause() override;

  // Result: True, False or NULL over the sub-query's rows; Val may be NULL.
  void Evaluate(TnxSqlContext* Context, TnxSqlRelOp RelOp, platform::Variant& Result, const platform::Variant& Val,
                const TnxSqlQuantifiedSides& Sides);
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  bool All() const { return FAll; }
  void SetAll(bool aAll) { FAll = aAll; }
  TnxSqlSelectBase* SubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TnxSqlSelectBase* aQuery);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSelectBase> FSubQuery;
  bool FAll = false;
};

// ---- BETWEEN

class TnxSqlCPBetween : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPBetween() override;

  bool Negated() const { return FNegated; }
  void SetNegated(bool aNot) { FNegated = aNot; }
  TnxSqlSimpleExpression* SimpleExp() const { return FSimpleExp.get(); }
  TnxSqlSimpleExpression* SimpleLow() const { return FSimpleLow.get(); }
  TnxSqlSimpleExpression* SimpleHigh() const { return FSimpleHigh.get(); }
  // Each takes the node over.
  void SetOperands(TnxSqlSimpleExpression* aExp, TnxSqlSimpleExpression* aLow, TnxSqlSimpleExpression* aHigh);

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool) override { return u"BETWEEN"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext* aContext) override;

  void CheckIfStatic(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  // One bound test: value op bound under the comparison's rules.
  TnxSqlTriStateBool BoundTest(TnxSqlRelOp aOp, const platform::Variant& aValue, const platform::Variant& aBound,
                               TnxSqlSimpleExpression* aBoundExp, TnxSqlContext* Context);

  bool FNegated = false;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp;
  TnxOwned<TnxSqlSimpleExpression> FSimpleHigh;
  TnxOwned<TnxSqlSimpleExpression> FSimpleLow;
};

// ---- IS

class TnxSqlCPIs : public TnxSqlCP {
 public:
  // Written by hand: the class reported changes while switched.
  static const ::platform::ClassInfo& staticClassInfo();
  const ::platform::ClassInfo& classInfo() const override;
  std::string_view StreamClassName() const override;

  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPIs() override;

  TnxSqlIsOp IsOp() const { return FIsOp; }
  void SetIsOp(TnxSqlIsOp aOp) { FIsOp = aOp; }
  bool UnaryNot() const { return FUnaryNot; }
  void SetUnaryNot(bool aNot) { FUnaryNot = aNot; }
  TnxSqlSimpleExpression* SimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TnxSqlSimpleExpression* aExp);

  // IS [NOT] NULL of a single field.
  bool IsNullFilterOnField(TnxSqlContext* Context);
  // Switches to reading the field's null flag (the field-based class).
  void SwitchToFieldFilter(TnxSqlContext* Context);
  bool IsFieldFilter() const { return FFieldFilter; }
  // Of the field-based form: takes the field of the tested expression;
  // "Internal error" when it is not a single field.
  void Setup(TnxSqlContext* aContext);

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool) override { return u"IS"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsValidFilterStatement() override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext* aContext) override;

  bool IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                    TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                    bool RaiseExceptions) override;

  bool IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table1) override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  TnxSqlNode* GetContainsPrimary() override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxSqlIsOp FIsOp = ioNull;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp;
  bool FUnaryNot = false;
  bool FFieldFilter = false;
  TnxSqlFieldProxy* CheckedField = nullptr;  // not owned
  // Tells whether CheckedField still exists (its table may be closed).
  // The argument of the key relation, made on the first question.
  TnxOwned<TnxSqlSimpleExpression> ScratchArgExp;
  TnxIntfPtr<InxLifetimeMonitorRef> CheckedFieldLifetimeMonitor;
};

// The class a switched TnxSqlCPIs reports; never created, not streamed.
class TnxSqlCPIsNullFilterOnField : public TnxSqlCPIs {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCPIs::TnxSqlCPIs;
};

// ---- IN

class TnxSqlIn : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;

  // The argument of an IN key relation (the list or the sub-query); False
  // for NOT IN.
  virtual bool IsRelationTo(TnxSqlContext* Context, TnxSqlNode*& ArgExpression) = 0;
  virtual void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) = 0;
  virtual bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) = 0;
  virtual TnxFieldType GetElementType(TnxSqlContext* Context) = 0;
  // True when an item equals TestValue (not NULL); else unknown when an
  // item was NULL; else False; inverted for NOT IN.
  virtual TnxSqlTriStateBool AsBoolean(TnxSqlContext* Context, const platform::Variant& TestValue,
                                       bool aPadSpace) = 0;
  virtual bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) = 0;
  virtual bool IsCorrelatedSubquery(TnxSqlContext* Context) = 0;
  virtual bool IsValidFilterStatement() = 0;
  virtual bool RefersTo(const nxString& aTableName) = 0;
  virtual bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) = 0;
  virtual bool RefersToContextVars(TnxSqlContext* Context) = 0;
  virtual bool RequiresTableScan(TnxSqlContext* Context) = 0;
  virtual bool Simplify(TnxSqlContext* Context) = 0;
  virtual void Unbind() = 0;

  bool Negated() const { return FNegated; }
  void SetNegated(bool aNot) { FNegated = aNot; }

 protected:
  TnxSqlTriStateBool Negate(TnxSqlTriStateBool aValue) const;
  bool FNegated = false;
};

class TnxSqlInSimple : public TnxSqlIn {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlIn::TnxSqlIn;
  ~TnxSqlInSimple() override;

  TnxSqlSimpleExpressionList* SimpleExpList() const { return FSimpleExp.get(); }
  void SetSimpleExpList(TnxSqlSimpleExpressionList* aList);

  bool IsRelationTo(TnxSqlContext* Context, TnxSqlNode*& ArgExpression) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  TnxFieldType GetElementType(TnxSqlContext* Context) override;
  TnxSqlTriStateBool AsBoolean(TnxSqlContext* Context, const platform::Variant& TestValue, bool aPadSpace) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext*) override { return false; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

  void CheckIfStatic(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSimpleExpressionList> FSimpleExp;
};

class TnxSqlInSub : public TnxSqlIn {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlIn::TnxSqlIn;
  ~TnxSqlInSub() override;

  TnxSqlSelectBase* SubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TnxSqlSelectBase* aQuery);

  // Binds the sub-query for the question (pre-binding, in Context) and
  // unbinds it again, also when raising; "Error in IN clause: Single-column
  // query expected" unless it has one result column. False for NOT IN and
  // a correlated sub-query.
  bool IsRelationTo(TnxSqlContext* Context, TnxSqlNode*& ArgExpression) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  TnxFieldType GetElementType(TnxSqlContext* Context) override;
  TnxSqlTriStateBool AsBoolean(TnxSqlContext* Context, const platform::Variant& TestValue, bool aPadSpace) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override;
  bool IsValidFilterStatement() override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext*) override { return true; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSelectBase> FSubQuery;
};

class TnxSqlCPIn : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPIn() override;

  TnxSqlSimpleExpression* SimpleExp() const { return FSimpleExp.get(); }
  TnxSqlIn* InClause() const { return FInClause.get(); }
  // Each takes the node over.
  void SetSimpleExp(TnxSqlSimpleExpression* aExp);
  void SetInClause(TnxSqlIn* aClause);
  bool IsIndependent(TnxSqlContext* Context);

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool) override { return u"COND"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                    TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                    bool RaiseExceptions) override;
  bool IsConstantFilterOnTable(TnxSqlContext* Context, TnxSqlTableProxy* Table1) override;
  // As IsConstantFilterOnTable; aColumnName receives the field's name.
  bool IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1, nxString& aColumnName) override;
  bool IsRelationOnlyTo(const nxString& TableName) override;
  bool IsValidFilterStatement() override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext* aContext) override;

  void CheckIfStatic(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp;
  TnxOwned<TnxSqlIn> FInClause;
};

// ---- EXISTS, UNIQUE, MATCH

class TnxSqlCPExists : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPExists() override;

  TnxSqlSelectBase* SubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TnxSqlSelectBase* aQuery);

  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool) override { return u"EXISTS"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext*, bool) override { return false; }
  bool IsValidFilterStatement() override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext*) override {}

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSelectBase> FSubQuery;
};

class TnxSqlCPUnique : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPUnique() override;

  TnxSqlTableExpBase* SubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TnxSqlTableExpBase* aQuery);

  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override {}
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool) override { return u"UNIQUE"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return true; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return false; }
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext*) override { return true; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext*) override {}

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlTableExpBase> FSubQuery;
};

class TnxSqlCPMatch : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  ~TnxSqlCPMatch() override;

  TnxSqlMatchOption Option() const { return FOption; }
  void SetOption(TnxSqlMatchOption aOption) { FOption = aOption; }
  bool Unique() const { return FUnique; }
  void SetUnique(bool aUnique) { FUnique = aUnique; }
  TnxSqlSimpleExpression* SimpleExp() const { return FSimpleExp.get(); }
  TnxSqlSelectBase* SubQuery() const { return FSubQuery.get(); }
  // Each takes the node over.
  void SetSimpleExp(TnxSqlSimpleExpression* aExp);
  void SetSubQuery(TnxSqlSelectBase* aQuery);

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  void Clear() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  nxString GetTitle(bool) override { return u"MATCH"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool RequiresTableScan(TnxSqlContext*) override { return true; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  void Validate(TnxSqlContext* aContext) override;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxSqlMatchOption FOption = moUnspec;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp;
  TnxOwned<TnxSqlSelectBase> FSubQuery;
  bool FUnique = false;
};
