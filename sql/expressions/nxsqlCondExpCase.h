// CASE, COALESCE and NULLIF with the WHEN clauses and their lists: syntax
// functions held by a function factor. Family of the module nxsqlCondExp.
//
// Equality: the simple CASE compares each WHEN value with the operand, and
// NULLIF its two arguments, as the comparison "=" does: a NULL never
// matches; strings compare under the operands' locale with trailing blanks
// ignored for fixed-length operands (a literal follows the other side);
// floating, currency and date values with the tolerance of "=". So
// CASE x WHEN v gives what CASE WHEN x = v gives.
//
// Typing: the branches of a CASE are combined left to right through the
// pair tables of the field definition lists (a first THEN NULL counts as
// Boolean); COALESCE promotes its arguments in order.
//
// Evaluation is lazy: only the chosen branch, and the COALESCE arguments up
// to the first non-NULL one, are evaluated.
//
// Node streams (version 1): CASE four optional nodes (operand, searched
// list, simple list, ELSE); COALESCE Int argument count and the arguments;
// NULLIF both arguments; a WHEN clause its WHEN part and optional THEN value;
// the lists Int count and their clauses.
//
// Thread safety: as every expression node, one thread per tree.
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlCondExpFactor.h"
#include "nxllOwners.h"

class TnxLocaleDescriptor;

// WHEN condition THEN value (searched CASE).
class TnxSqlWhenClause : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlWhenClause() override;

  TnxSqlCondExp* WhenExp() const { return FWhenExp.get(); }
  TnxSqlSimpleExpression* ThenExp() const { return FThenExp.get(); }
  void SetWhenExp(TnxSqlCondExp* aExp);
  void SetThenExp(TnxSqlSimpleExpression* aExp);

  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  void Unbind();

  void CheckIfStatic(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlCondExp> FWhenExp;
  TnxOwned<TnxSqlSimpleExpression> FThenExp;  // nil for THEN NULL
};

// WHEN value THEN value (simple CASE).
class TnxSqlSimpleWhenClause : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlSimpleWhenClause() override;

  TnxSqlSimpleExpression* WhenExp() const { return FWhenExp.get(); }
  TnxSqlSimpleExpression* ThenExp() const { return FThenExp.get(); }
  void SetWhenExp(TnxSqlSimpleExpression* aExp);
  void SetThenExp(TnxSqlSimpleExpression* aExp);

  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  void Unbind();

  void CheckIfStatic(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  // How the WHEN value compares with the operand (set by the CASE's type check).
  bool FPad = false;
  TnxLocaleDescriptor* FLocale = nullptr;  // not owned

 private:
  TnxOwned<TnxSqlSimpleExpression> FWhenExp;
  TnxOwned<TnxSqlSimpleExpression> FThenExp;  // nil for THEN NULL
};

template <class TClause>
class TnxSqlClauseList : public TnxSqlExprNodeList {
 public:
  using TnxSqlExprNodeList::TnxSqlExprNodeList;
  TClause* GetItem(std::int32_t aIndex) const { return static_cast<TClause*>(Item(aIndex)); }
  void CheckIfStatic(TnxSqlContext* Context) override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  // One blank per clause, then the clauses' texts run together.
  nxString ToString() const override;
};

class TnxSqlWhenClauseList : public TnxSqlClauseList<TnxSqlWhenClause> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlClauseList::TnxSqlClauseList;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
};

class TnxSqlSimpleWhenClauseList : public TnxSqlClauseList<TnxSqlSimpleWhenClause> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlClauseList::TnxSqlClauseList;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
};

class TnxSqlsfCase : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfCase() override;

  TnxSqlSimpleExpression* CaseOperand() const { return FCaseOperand.get(); }
  TnxSqlSimpleWhenClauseList* SimpleWhenClauseList() const { return FSimpleWhenClauseList.get(); }
  TnxSqlWhenClauseList* WhenClauseList() const { return FWhenClauseList.get(); }
  TnxSqlSimpleExpression* ElseExp() const { return FElseExp.get(); }
  // Each setter takes the node over and frees the one it replaces.
  void SetCaseOperand(TnxSqlSimpleExpression* aExp);
  void SetSimpleWhenClauseList(TnxSqlSimpleWhenClauseList* aList);
  void SetWhenClauseList(TnxSqlWhenClauseList* aList);
  void SetElseExp(TnxSqlSimpleExpression* aExp);

  void Clear() override;
  nxString GetTitle(bool) override { return u"CASE"; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override;

  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  void CheckType(TnxSqlContext* Context);
  // The THEN values and the ELSE value present, in order.
  std::vector<TnxSqlSimpleExpression*> Results() const;

  TnxOwned<TnxSqlSimpleExpression> FCaseOperand;
  TnxOwned<TnxSqlSimpleWhenClauseList> FSimpleWhenClauseList;
  TnxOwned<TnxSqlWhenClauseList> FWhenClauseList;
  TnxOwned<TnxSqlSimpleExpression> FElseExp;
  TnxFieldType FType = nxtBoolean;
  bool TypeKnown = false;
  bool FOperandPad = false;
  TnxLocaleDescriptor* FOperandLocale = nullptr;  // not owned
};

class TnxSqlsfCoalesce : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfCoalesce() override;

  // Appends aExp (taken over) and answers it.
  TnxSqlSimpleExpression* AddArg(TnxSqlSimpleExpression* aExp);
  TnxSqlSimpleExpression* GetArg(std::int32_t aIndex) const { return ArgList[std::size_t(aIndex)].get(); }
  std::int32_t GetArgCount() const { return std::int32_t(ArgList.size()); }
  bool StrictTypes() const { return FStrictTypes; }
  void SetStrictTypes(bool aStrict) { FStrictTypes = aStrict; }

  void Clear() override;
  nxString GetTitle(bool) override { return u"COALESCE"; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  bool IsAggregate(bool Strict) override;

  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  void CheckType(TnxSqlContext* Context);

  std::vector<TnxOwned<TnxSqlSimpleExpression>> ArgList;
  TnxFieldType FType = nxtBoolean;
  std::int32_t FDecimals = 0;
  std::int32_t FSize = 0;
  bool TypeKnown = false;
  bool FStrictTypes = false;
};

class TnxSqlsfNullIf : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfNullIf() override;

  TnxSqlSimpleExpression* Arg1() const { return FArg1.get(); }
  TnxSqlSimpleExpression* Arg2() const { return FArg2.get(); }
  void SetArg1(TnxSqlSimpleExpression* aExp);
  void SetArg2(TnxSqlSimpleExpression* aExp);

  void Clear() override;
  nxString GetTitle(bool) override { return u"NULLIF"; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override;

  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FArg1;
  TnxOwned<TnxSqlSimpleExpression> FArg2;
  TnxFieldType FType = nxtBoolean;
  bool TypeKnown = false;
  bool FPad1 = false, FPad2 = false;
  TnxLocaleDescriptor* FLocale1 = nullptr;  // not owned
  TnxLocaleDescriptor* FLocale2 = nullptr;  // not owned
};

// Whether two non-NULL-checked values are equal as "=" finds them (False
// when either is NULL); the pads and locales as the comparison sets them up.
bool nxSqlValuesEqualAsEQ(const platform::Variant& aLeft, const platform::Variant& aRight,
                          TnxLocaleDescriptor* aLeftLocale, TnxLocaleDescriptor* aRightLocale, bool aLeftPad,
                          bool aRightPad);
// The pad flags "=" gives two operands: fixed-length ones are padded, and a
// literal follows the other side.
void nxSqlEqualityPads(TnxSqlContext* Context, TnxSqlSimpleExpression* aLeft, TnxSqlSimpleExpression* aRight,
                       bool& aLeftPad, bool& aRightPad);

void nxsqlCondExpCaseRegister();
void nxsqlCondExpCaseUnregister();
