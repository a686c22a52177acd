// The factor classes: one operand each (aggregate, column reference,
// parenthesised condition, syntax function, literal, parameter marker,
// scalar sub-query) plus the multiplicative operator, the unary minus and its
// type check of the base TnxSqlFac. Family of the module nxsqlCondExp.
//
// Ownership: a factor owns its operand and frees it in Clear (destructor,
// Assign). A parameter factor reads its value through a pointer into the
// script block's parameter list (not owned); the block updates that list in
// place when the client sets new values.
//
// Node stream (version 1): the factor's Int operator and Bool minus, then the
// operand as a nested node. Parameter markers cannot be streamed.
//
// Parameter envelope: a nxtBlob parameter whose bytes carry the tagged
// string "nxenv" at offset 1 holds a typed value written with TnxWriter:
// the string, Int field type, and for nxtShortString Int byte count followed
// by that many raw bytes. It is read with TnxReader over exactly those bytes;
// a count beyond what remains is refused.
//
// Thread safety: as every expression node, one thread per tree.
#pragma once

#include <cstdint>

#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"

// The base of the syntax functions (CASE, CAST, SUBSTRING, TRIM, EXTRACT ...).
class TnxSqlSimpleFunc : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;

  virtual void Clear() {}
  virtual nxString GetTitle(bool Qualified) = 0;
  virtual bool IsFieldFrom(TnxSqlContext*, TnxSqlTableProxy*, TnxSqlFieldProxy*&) { return false; }
  virtual bool RefersTo(const nxString& aTableName) = 0;
  virtual bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) = 0;
  virtual bool RefersToContextVars(TnxSqlContext* Context) = 0;
  virtual bool Simplify(TnxSqlContext*) { return false; }
  virtual void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) = 0;
  virtual bool DependsOn(TnxSqlContext*, TnxSqlTableProxy*) { return false; }
  virtual TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext*) { return nullptr; }
  virtual void GetValue(TnxSqlContext* Context, platform::Variant& Value) = 0;
  virtual bool IsIndependent() { return true; }
  virtual bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) = 0;
  virtual void Unbind() {}

  // Unanalysed: stays hsvUnchecked, which containers treat as hsvNo.
  void CheckIfStatic(TnxSqlContext*) override {}
  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  std::int32_t GetSize(TnxSqlContext*) override { return 0; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};

// Shared by the factors that hold one owned operand node.
template <class TOperand>
class TnxSqlOperandFac : public TnxSqlFac {
 public:
  using TnxSqlFac::TnxSqlFac;
  ~TnxSqlOperandFac() override { TnxSqlOperandFac::Clear(); }
  void Clear() override {
    platform::TObject::free(FOperand);
    FOperand = nullptr;
  }
  TOperand* Operand() const { return FOperand; }
  // Takes aOperand over; frees the previous one.
  void SetOperand(TOperand* aOperand) {
    if (aOperand == FOperand) return;
    Clear();
    FOperand = aOperand;
  }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override {
    Callback(this, UserData);
    if (FOperand) FOperand->Traverse(Callback, UserData, IncludeNested);
  }
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  bool Equals(const TnxSqlNode* ANode) const override;

 protected:
  void AssignOperand(const TnxSqlNode& Source);
  TOperand* FOperand = nullptr;
};

class TnxSqlFacAgg : public TnxSqlOperandFac<TnxSqlAggregate> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlOperandFac::TnxSqlOperandFac;
  TnxSqlAggregate* Aggregate() const { return FOperand; }
  void SetAggregate(TnxSqlAggregate* a) { SetOperand(a); }

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool Qualified) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return false; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool Simplify(TnxSqlContext* Context) override;
  bool IsColumnRefExpr() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  bool IsAggregate(bool) override { return true; }
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

class TnxSqlFacColumn : public TnxSqlOperandFac<TnxSqlFieldRef> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlOperandFac::TnxSqlOperandFac;
  TnxSqlFieldRef* FieldRef() const { return FOperand; }
  // Only stores the reference (the old one is freed).
  void SetFieldRef(TnxSqlFieldRef* aRef) { SetOperand(aRef); }

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool Qualified) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool IsColumnRefExpr() override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  bool HasFieldRef() override { return FOperand != nullptr; }
  bool IsColumn(nxString& aTablename, nxString& aColumnName) override;
  bool IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName) override;
  bool AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) override;
  bool IsField(TnxSqlContext* Context, TnxSqlFieldProxy*& FieldReferenced) override;
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                   bool& SameCase) override;
  bool IsNull(TnxSqlContext* Context) override;
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) override;
  bool ContainsOuterReference(TnxSqlContext* Context) override;
  bool IsUpperExpr(TnxSqlSimpleExpression*& Argument) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  bool IsAggregate(bool Strict) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

class TnxSqlFacCond : public TnxSqlOperandFac<TnxSqlCondExp> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlOperandFac::TnxSqlOperandFac;
  TnxSqlCondExp* CondExp() const { return FOperand; }
  void SetCondExp(TnxSqlCondExp* c) { SetOperand(c); }

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool Qualified) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool Simplify(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  void Unbind() override;
  TnxSqlFac* SingleInnerFactor() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override;
  TnxSqlNode* GetContainsPrimary() override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

class TnxSqlFacFunc : public TnxSqlOperandFac<TnxSqlSimpleFunc> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlOperandFac::TnxSqlOperandFac;
  TnxSqlSimpleFunc* ScalarFunc() const { return FOperand; }
  void SetScalarFunc(TnxSqlSimpleFunc* f) { SetOperand(f); }

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return false; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool Qualified) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  bool IsIndependent() override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool Simplify(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  bool IsFunction(TnxSqlContext*, TnxSqlFac*& aFuncFac) override {
    aFuncFac = this;
    return true;
  }
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                   bool& SameCase) override;
  bool IsNull(TnxSqlContext* Context) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

class TnxSqlFacLit : public TnxSqlOperandFac<TnxSqlLiteral> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlOperandFac::TnxSqlOperandFac;
  TnxSqlLiteral* Literal() const { return FOperand; }
  void SetLiteral(TnxSqlLiteral* l) { SetOperand(l); }

  double AddIntervalTo(TnxSqlContext* Context, double Target) override;
  double SubtractIntervalFrom(TnxSqlContext* Context, double Target) override;
  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool) override { return u"LIT"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool IsLiteral() override { return true; }
  bool IsNull(TnxSqlContext*) override { return IsNullLiteral(); }
  bool IsNullLiteral() override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override { return !Strict; }
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

class TnxSqlFacSub : public TnxSqlOperandFac<TnxSqlSelectBase> {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlOperandFac::TnxSqlOperandFac;
  TnxSqlSelectBase* SubQuery() const { return FOperand; }
  void SetSubQuery(TnxSqlSelectBase* s) { SetOperand(s); }

  void CheckType(TnxSqlContext* Context) override;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool) override { return u"SUB"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;
  bool IsDeterministic(TnxSqlContext*, bool) override { return false; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool Simplify(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

// A '?' or ':name' marker; values come from the enclosing script block.
class TnxSqlFacParm : public TnxSqlFac {
  PL_CLASS_INFO_DECL()
 public:
  // Numbers the marker: its index is the block's parameter count so far.
  explicit TnxSqlFacParm(TnxSqlNode* AParent);

  std::int32_t ParmIndex() const { return FParmIndex; }
  // A marker the builder made after markers that follow it in the text
  // takes its place in text order.
  void SetParmIndex(std::int32_t aIndex) { FParmIndex = aIndex; }
  // Back to the state of a new marker: the value and its type are read from
  // the block's parameter list again at their next use.
  void ForgetValue() {
    FValuePtr = nullptr;
    FParmType = nxtInterval;
    FTypeKnown = false;
  }

  void CheckType(TnxSqlContext* Context) override;
  void Clear() override {}
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  nxString GetTitle(bool) override { return u"PARAM"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

 private:
  // Reads a nxtBlob parameter's envelope, replacing the value where it says so.
  void ReadEnvelope();

  std::int32_t FParmIndex = 0;
  platform::Variant* FValuePtr = nullptr;  // into the block's parameter list
  TnxFieldType FParmType = nxtInterval;
  bool FTypeKnown = false;
};

// Writes the envelope that a nxtBlob parameter may carry: type aType and, for
// nxtShortString, the bytes of aValue (empty for NULL).
std::vector<std::uint8_t> nxSqlParameterEnvelope(TnxFieldType aType, const std::string& aBytes);

// Registers the factor classes (module start-up).
void nxsqlCondExpFactorRegister();
void nxsqlCondExpFactorUnregister();
