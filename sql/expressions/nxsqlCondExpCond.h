// Search conditions: the OR level (TnxSqlCondExp), the AND level
// (TnxSqlCondTerm), the NOT level (TnxSqlCondFactor) and the protocol of the
// predicates (TnxSqlCP) they hold. Family of the module nxsqlCondExp; the
// predicates themselves are the family nxsqlCondExpPred.
//
// Three-valued logic: AND stops at the first False, OR at the first True; a
// NULL predicate value is unknown under NOT as well. A level with a single
// member passes its value, type and title through unchanged, so a
// parenthesised value expression is a condition too.
//
// Known values: the planner may fix a factor's value (NOT included); a term
// is fixed only when all its factors are fixed to the same value. Fixed
// values are never evaluated, streamed or copied.
//
// Node stream (version 1): condition and term write Int count and each member
// as a node; a factor writes Int 1 for NOT (else 0) and the predicate node.
//
// Thread safety: a tree is evaluated by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlCondExp.h"
#include "nxllOwners.h"
#include "nxsqlCondExpExpr.h"

class TnxSqlCP;
class TnxSqlCondFactor;
class TnxSqlCondTerm;

enum TnxSqlKnownValue : std::uint8_t { kvUnknown = 0, kvFalse = 1, kvTrue = 2 };

// What the level evaluation of a nested-loop join needs of a row-range list:
// the table of each level, index 0 the innermost loop.
class InxSqlRowRangeList {
 public:
  virtual std::int32_t RangeCount() const = 0;
  virtual TnxSqlTableProxy* RangeTable(std::int32_t aIndex) const = 0;

 protected:
  ~InxSqlRowRangeList() = default;
};

// The predicate protocol. Operations without a sensible default are abstract.
class TnxSqlCP : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;

  void CheckIfStatic(TnxSqlContext* /*Context*/) override { senHasStaticValue = hsvNo; }
  std::int32_t GetDecimals(TnxSqlContext* /*Context*/) override { return 0; }
  std::int32_t GetSize(TnxSqlContext* /*Context*/) override { return 1; }
  TnxFieldType GetType(TnxSqlContext* /*Context*/) override { return nxtBoolean; }

  // ---- predicate protocol
  virtual void CheckType(TnxSqlContext* /*Context*/) { TypeChecked = true; }
  virtual bool IsBareExpression() { return false; }
  // ErrorTypeMismatch unless ExpectedType is nxtBoolean.
  virtual void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  virtual bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) = 0;
  virtual bool AlterTableRef(const nxString& /*aNewTableName*/, const nxString& /*aNewColumnName*/) { return false; }
  // Frees and forgets the operands.
  virtual void Clear() = 0;
  virtual bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) = 0;
  virtual nxString GetTitle(bool Qualified) = 0;
  virtual TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* /*Context*/) { return nullptr; }
  virtual void GetValue(TnxSqlContext* Context, platform::Variant& Value) = 0;
  // The value as a truth: NULL unknown, else its Boolean. A predicate that
  // knows its truth without a Variant answers it directly.
  virtual TnxSqlTriStateBool AsTriState(TnxSqlContext* Context);
  virtual bool IsBoolean(TnxSqlContext* /*Context*/) { return true; }
  virtual bool IsCorrelatedSubquery(TnxSqlContext* Context) = 0;
  virtual bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) = 0;
  virtual bool IsFieldFrom(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table*/,
                           TnxSqlFieldProxy*& /*FieldReferenced*/, bool& /*SameCase*/) {
    return false;
  }
  virtual bool IsLocalVariable(TnxSqlContext* /*Context*/, nxString& /*LocalNameStr*/) { return false; }
  virtual bool IsValidFilterStatement() = 0;
  virtual bool RefersTo(const nxString& aTableName) = 0;
  virtual bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) = 0;
  virtual bool RefersToContextVars(TnxSqlContext* Context) = 0;
  virtual bool RequiresTableScan(TnxSqlContext* /*Context*/) { return false; }
  // Key relation: a column of Table related to a value (see the factor's).
  virtual bool IsRelationTo(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table*/,
                            TnxSqlFieldProxy*& /*FieldReferenced*/, TnxSqlRelOp& /*Op*/,
                            TnxSqlNode*& /*ArgExpression*/, bool& /*SameCase*/, bool& /*IsNullTest*/,
                            bool /*RaiseExceptions*/) {
    return false;
  }
  // Join relation: column of Table1 = column of Table2.
  virtual bool IsSimpleRelationBetween(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table1*/,
                                       TnxSqlTableProxy* /*Table2*/, TnxSqlFieldProxy*& /*T1Col*/,
                                       TnxSqlFieldProxy*& /*T2Col*/) {
    return false;
  }
  // Filters: one operand a column of Table1, the other deterministic.
  virtual bool IsConstantFilterOnTable(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table1*/) { return false; }
  // One operand a column qualified with aTableName, the other a literal or a parameter.
  virtual bool IsConstantFilterOnName(const nxString& /*aTableName*/) { return false; }
  // One operand a column of Table1 by its written name (unqualified, or
  // qualified with the alias, or with the name of a table without alias),
  // the other deterministic; aColumnName receives the column's name.
  virtual bool IsConstantFilterOn(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table1*/,
                                  nxString& /*aColumnName*/) {
    return false;
  }
  virtual bool IsNonNullFilterOn(const nxString& /*aTableName*/) { return false; }
  virtual bool IsRelationOnlyTo(const nxString& /*TableName*/) { return false; }
  virtual bool IsCorrelationTo(const nxString& /*MasterTable*/, nxString& /*ColumnName*/,
                               nxString& /*CorrelatedColumn*/) {
    return false;
  }
  virtual bool IsCorrelationToDetail(const nxString& /*DetailTable*/) { return false; }
  virtual bool Simplify(TnxSqlContext* Context) = 0;
  virtual void Unbind() {}
  virtual void Validate(TnxSqlContext* aContext) = 0;

 protected:
  bool TypeChecked = false;
};

class TnxSqlCondFactor : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlCondFactor() override;

  TnxSqlTriStateBool AsBoolean(TnxSqlContext* Context);
  void GetValue(TnxSqlContext* Context, platform::Variant& Value);
  // The predicate emptied (its Clear), not freed.
  void ClearPrimary();
  void SetAlwaysTrue() { SetKnownValue(kvTrue); }
  void SetAlwaysFalse() { SetKnownValue(kvFalse); }
  void SetUnknown() { SetKnownValue(kvUnknown); }

  nxString GetTitle(bool Qualified);
  bool IsBoolean(TnxSqlContext* Context);
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool RequiresTableScan(TnxSqlContext* Context);
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsValidFilterStatement();
  bool IsCorrelatedSubquery(TnxSqlContext* Context);
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field, bool& SameCase);
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr);
  bool Simplify(TnxSqlContext* Context);
  void Validate(TnxSqlContext* aContext);
  void Unbind();

  // ---- planner questions
  // A column of Table related to a value that does not depend on Table, the
  // column on the left; under NOT the operator negated. ArgExpression is
  // owned by the predicate.
  bool IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                    TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                    bool RaiseExceptions);
  bool IsSimpleRelationBetween(TnxSqlContext* Context, TnxSqlTableProxy* Table1, TnxSqlTableProxy* Table2,
                               TnxSqlFieldProxy*& T1Col, TnxSqlFieldProxy*& T2Col);
  bool IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1);
  // False also when the predicate raises.
  bool IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table1, nxString& aColumnName);
  bool IsConstantFilterOn(const nxString& aTableName);
  bool IsNonNullFilterOn(const nxString& aTableName);
  bool IsRelationOnlyTo(const nxString& TableName);
  bool AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName);
  bool IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn);
  bool IsCorrelationTo(const nxString& DetailTable);
  // A column of MasterTable (in MasterTableDatabase) IN a sub-query over one
  // table that is either correlated to that column by its WHERE or, without
  // WHERE, selects one column: the parts a rewrite into a join needs.
  bool ContainsCorrelatedInClause(const nxString& MasterTableDatabase, const nxString& MasterTable,
                                  TnxSqlCondFactor*& InFactor, nxString& MasterColumn, nxString& CorrelatedDatabase,
                                  nxString& CorrelatedTable, nxString& CorrelatedColumn);

  void CheckIfStatic(TnxSqlContext* Context) override;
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

  bool UnaryNot() const { return FUnaryNot; }
  void SetUnaryNot(bool aNot) { FUnaryNot = aNot; }
  // Added by the rewriting as implied by the term's other factors.
  bool Implied() const { return FImplied; }
  void SetImplied(bool aImplied) { FImplied = aImplied; }
  TnxSqlCP* CondPrimary() const { return FCondPrimary.get(); }
  // Takes aPrimary over (the old one is freed).
  void SetCondPrimary(TnxSqlCP* aPrimary);
  TnxSqlKnownValue KnownValue() const { return cfKnownValue; }
  PTokenRecord Location() const { return FLocation; }
  void SetLocation(PTokenRecord aLoc) { FLocation = aLoc; }

  std::int32_t EvalLevel = 0;

 private:
  void SetKnownValue(TnxSqlKnownValue aValue);

  bool FUnaryNot = false;
  bool FImplied = false;
  TnxOwned<TnxSqlCP> FCondPrimary;
  TnxSqlKnownValue cfKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

class TnxSqlCondTerm : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlCondTerm() override;

  TnxSqlCondFactor* AddCondFactor(TnxSqlCondFactor* Factor);
  TnxSqlCondFactor* InsertCondFactor(std::int32_t Index, TnxSqlCondFactor* Factor);
  TnxSqlCondFactor* GetCondFactor(std::int32_t Index) const;
  std::int32_t CondFactorCount() const { return std::int32_t(FCondFactorList.size()); }
  void DeleteCondFactor(std::int32_t Index);
  // Removes without freeing; "Factor not found" when absent.
  void RemoveFactor(TnxSqlCondFactor* Factor);
  void ClearFactors();
  // Recomputes ctKnownValue from the factors (after a factor's changed).
  void UpdateKnownValue();
  TnxSqlKnownValue KnownValue() const { return ctKnownValue; }

  TnxSqlTriStateBool AsBoolean(TnxSqlContext* Context);
  TnxSqlTriStateBool AsBooleanLevel(std::int32_t Level, TnxSqlContext* Context);
  // Only the factors that become testable at Level (EvalLevel = Level; at
  // the outermost level also those that read no source): a nested loop of
  // one AND term tests each factor once per row of its own level, not again
  // for every row below it, where a correlated sub-query would be built anew.
  TnxSqlTriStateBool AsBooleanAt(std::int32_t Level, bool aOutermost, TnxSqlContext* Context);
  void SetLevelDep(TnxSqlContext* Context, const InxSqlRowRangeList& List);
  void GetValue(TnxSqlContext* Context, platform::Variant& Value);

  nxString GetTitle(bool Qualified);
  bool IsBoolean(TnxSqlContext* Context);
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool RequiresTableScan(TnxSqlContext* Context);
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsValidFilterStatement();
  bool IsCorrelatedSubquery(TnxSqlContext* Context);
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field, bool& SameCase);
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr);
  // One rewriting step; True when something changed.
  bool Simplify(TnxSqlContext* Context);
  // Adds the comparisons implied by column equalities (one pass).
  bool AddImpliedFactors();
  // Look-ups and comparisons of factors and of expressions made by this
  // thread's duplicate checks so far: the work a long condition costs, for tests.
  static std::int64_t SimplifyWorkCount();
  // ---- planner questions
  // Appends the factors that concern only the table named aName.
  bool GetOneSidedFactors(const nxString& aName, std::vector<TnxSqlCondFactor*>& List);
  // Appends the factors that filter aAliasName by constants.
  bool HasFiltersOn(const nxString& AliasName, std::vector<TnxSqlCondFactor*>& CondFactors);
  // Only for a term of one factor.
  bool IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn);
  // The first factor's answer that is True.
  bool ContainsCorrelatedInClause(const nxString& MasterTableDatabase, const nxString& MasterTable,
                                  TnxSqlCondFactor*& InFactor, nxString& MasterColumn, nxString& CorrelatedDatabase,
                                  nxString& CorrelatedTable, nxString& CorrelatedColumn);
  void Validate(TnxSqlContext* aContext);
  void Unbind();

  void CheckIfStatic(TnxSqlContext* Context) override;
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

  PTokenRecord Location() const { return FLocation; }
  void SetLocation(PTokenRecord aLoc) { FLocation = aLoc; }

 private:
  friend class TnxSqlCondExp;  // moves factors of a nested term up whole
  // A term whose factors were moved in answers as a new one: nothing known yet.
  void ForgetKnown() {
    ctKnownValue = kvUnknown;
    FLocation = nullptr;
  }
  bool RemoveDuplicateFactors();
  // Drops the implied factors whose operand refuses the column's type.
  void DropUnfitImpliedFactors(TnxSqlContext* Context);

  std::vector<TnxOwned<TnxSqlCondFactor>> FCondFactorList;
  TnxSqlKnownValue ctKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

class TnxSqlCondExp : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlCondExp() override;

  TnxSqlCondTerm* AddCondTerm(TnxSqlCondTerm* Term);
  TnxSqlCondTerm* GetCondTerm(std::int32_t Index) const;
  // Frees the term it replaces.
  void SetCondTerm(std::int32_t Index, TnxSqlCondTerm* Value);
  // Frees the term.
  void DeleteCondTerm(std::int32_t Index);
  // ---- planner questions: the first term's one-sided factors; a
  // correlation only for a condition of one term.
  bool GetOneSidedFactors(const nxString& aName, std::vector<TnxSqlCondFactor*>& List);
  bool IsCorrelationTo(const nxString& MasterTable, nxString& ColumnName, nxString& CorrelatedColumn);
  bool ContainsCorrelatedInClause(const nxString& MasterTableDatabase, const nxString& MasterTable,
                                  TnxSqlCondFactor*& InFactor, nxString& MasterColumn, nxString& CorrelatedDatabase,
                                  nxString& CorrelatedTable, nxString& CorrelatedColumn);
  std::int32_t CondTermCount() const { return std::int32_t(CondTermList.size()); }
  void ClearTerms();

  TnxSqlTriStateBool AsBoolean(TnxSqlContext* Context);
  TnxSqlTriStateBool AsBooleanLevel(std::int32_t Level, TnxSqlContext* Context);
  void SetLevelDep(TnxSqlContext* Context, const InxSqlRowRangeList& List);
  void GetValue(TnxSqlContext* Context, platform::Variant& Value);

  nxString GetTitle(bool Qualified);
  bool IsBoolean(TnxSqlContext* Context);
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  virtual bool RequiresTableScan(TnxSqlContext* Context);
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsValidFilterStatement();
  bool IsCorrelatedSubquery(TnxSqlContext* Context);
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field, bool& SameCase);
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr);
  bool Simplify(TnxSqlContext* Context);
  void Validate(TnxSqlContext* aContext);
  void Unbind();

  void CheckIfStatic(TnxSqlContext* Context) override;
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
  bool RemoveDuplicateTerms();

  std::vector<TnxOwned<TnxSqlCondTerm>> CondTermList;
};

// Registers the condition and predicate classes (module start-up).
void nxsqlCondExpCondRegister();
void nxsqlCondExpCondUnregister();
