// Value expressions: the base of every value and condition node with its
// static-value analysis and value cache, the abstract factor, the term (factors
// joined by * and /), the simple expression (terms joined by +, - and ||) and
// the expression lists. Family of the module nxsqlCondExp.
//
// Tree shape: a simple expression owns its terms, a term owns its factors, a
// factor owns its operand. Within one level the operators apply strictly left
// to right; evaluation stops at the first NULL operand.
//
// Value cache: a node's HasStaticValue says how long a computed value stays
// valid (hsvYes always; hsvContext per ContextID; hsvRow and hsvGen while
// ContextID, Generation and RecordsRead are unchanged; hsvNo never). A
// composite node takes the smallest code of its children.
//
// Arithmetic: integers in 64 bits, floating values in double, FmtBcd for
// decimals. Integer overflow (+, -, *, unary minus, div of the smallest value
// by -1) raises EnxSqlException (9985) "Integer overflow" with the text of
// the expression; a currency or decimal result out of its range raises
// EnxBcdOverflow "BCD overflow"; nothing wraps.
//
// Node stream (version 1): a simple expression writes Int term count and each
// term as a node; a term writes Int add operator, Int factor count and each
// factor as a node; a factor writes Int multiplicative operator and Bool unary
// minus before its operand. Tokens are not streamed.
//
// Thread safety: a tree is evaluated by one thread at a time; the caches are
// plain fields.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "nxsqlBase.h"
#include "nxllOwners.h"
#include "nxsqlBaseContext.h"
#include "nxsdTypes.h"
#include "plVariant.h"

class TnxLocaleDescriptor;
class TnxSqlTableProxy;
class TnxSqlSimpleExpression;
class TnxSqlFac;

enum TnxSqlHasStaticValue : std::uint8_t {
  hsvUnchecked = 0,
  hsvNo = 1,
  hsvRow = 2,
  hsvGen = 3,
  hsvContext = 4,
  hsvYes = 5,
};

enum TnxSqlAddOp : std::uint8_t { aoPlus = 0, aoMinus = 1, aoConcat = 2 };
enum TnxSqlMulOp : std::uint8_t { moMul = 0, moDiv = 1 };

// " + ", " - ", " || " / " * ", " / ".
const char16_t* nxSqlAddOpText(TnxSqlAddOp aOp);
const char16_t* nxSqlMulOpText(TnxSqlMulOp aOp);

class TnxSqlExprNode : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;

  // ---- virtual operations added to the node protocol
  // Sets senHasStaticValue.
  virtual void CheckIfStatic(TnxSqlContext* Context) = 0;
  virtual bool IsAggregate(bool /*Strict*/) { return false; }
  // The CONTAINS predicate the node holds; nil for none.
  virtual TnxSqlNode* GetContainsPrimary() { return nullptr; }

  // ---- static-value analysis and cache
  TnxSqlHasStaticValue HasStaticValue(TnxSqlContext* Context) {
    if (senHasStaticValue == hsvUnchecked) CheckIfStatic(Context);
    return senHasStaticValue;
  }
  void ForceCheckIfStatic(TnxSqlContext* Context);
  // A node that never caches (hsvNo, known) answers without a call.
  bool IsValueCached(TnxSqlContext* Context, platform::Variant& Value) {
    if (!senValueCached && senHasStaticValue != hsvUnchecked) {
      // Out values usually arrive empty: skip building an empty temporary then.
      if (!Value.isEmpty()) Value = platform::Variant();
      return false;
    }
    return LookUpCachedValue(Context, Value);
  }
  bool IsValueCached(TnxSqlContext* Context, TnxSqlTriStateBool& Value) {
    if (!senValueCached && senHasStaticValue != hsvUnchecked) {
      Value = tsbUnknown;
      return false;
    }
    return LookUpCachedTruth(Context, Value);
  }
  void SetCachedValue(TnxSqlContext* Context, const platform::Variant& Value) {
    if (senHasStaticValue != hsvNo) StoreCachedValue(Context, Value);
  }
  void SetCachedValue(TnxSqlContext* Context, TnxSqlTriStateBool Value) {
    if (senHasStaticValue != hsvNo) StoreCachedValue(Context, nxTriStateBoolToVar(Value));
  }

 protected:
  TnxSqlHasStaticValue senHasStaticValue = hsvUnchecked;
  bool senValueCached = false;
  platform::Variant senCachedValue;
  // 64-bit like the context's stamps, so a long-lived process never matches
  // an old stamp through truncation.
  std::int64_t senCachedValueContext = -1;
  std::int64_t senCachedValueGen = -1;
  std::int64_t senCachedValueRecord = -1;

 private:
  // Whether senCachedValue still holds for Context (drops it when stale).
  bool CachedValueValid(TnxSqlContext* Context);
  bool LookUpCachedValue(TnxSqlContext* Context, platform::Variant& Value);
  bool LookUpCachedTruth(TnxSqlContext* Context, TnxSqlTriStateBool& Value);
  void StoreCachedValue(TnxSqlContext* Context, const platform::Variant& Value);
};

// The operand between two multiplicative operators. Subclasses hold one
// operand each (literal, column, parameter, function, aggregate, condition,
// sub-query) and answer most questions from it.
class TnxSqlFac : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;

  // ---- virtual operations of the factor
  virtual double AddIntervalTo(TnxSqlContext* Context, double Target);
  // Sets FType from the operand (with the unary-minus check) and TypeKnown.
  virtual void CheckType(TnxSqlContext* Context) = 0;
  virtual void Clear() = 0;
  virtual bool IsColumnRefExpr() { return false; }
  virtual void MatchType(TnxSqlContext* /*Context*/, TnxFieldType /*ExpectedType*/) {}
  virtual bool Simplify(TnxSqlContext* /*Context*/) { return false; }
  virtual double SubtractIntervalFrom(TnxSqlContext* Context, double Target);
  virtual bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) = 0;
  virtual bool AlterTableRef(const nxString& /*aNewTableName*/, const nxString& /*aNewColumnName*/) {
    return false;
  }
  virtual bool ContainsOuterReference(TnxSqlContext* /*Context*/) { return false; }
  virtual bool DependsOn(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table*/) { return false; }
  virtual TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) = 0;
  virtual nxString GetTitle(bool Qualified) = 0;
  virtual void GetValue(TnxSqlContext* Context, platform::Variant& Value) = 0;
  virtual bool HasFieldRef() { return false; }
  virtual bool IsColumn(nxString& /*aTablename*/, nxString& /*aColumnName*/) { return false; }
  virtual bool IsColumn(nxString& /*aDatabasename*/, nxString& /*aTablename*/, nxString& /*aColumnName*/) {
    return false;
  }
  virtual bool IsCorrelatedSubquery(TnxSqlContext* Context) = 0;
  virtual bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) = 0;
  virtual bool IsField(TnxSqlContext* /*Context*/, TnxSqlFieldProxy*& /*FieldReferenced*/) { return false; }
  virtual bool IsFunction(TnxSqlContext* /*Context*/, TnxSqlFac*& aFuncFac) {
    aFuncFac = nullptr;
    return false;
  }
  virtual bool IsFieldFrom(TnxSqlContext* /*Context*/, TnxSqlTableProxy* /*Table*/, TnxSqlFieldProxy*& /*Field*/,
                           bool& /*aIsOuterReference*/) {
    return false;
  }
  virtual bool IsIndependent() { return false; }
  virtual bool IsLocalVariable(TnxSqlContext* /*Context*/, nxString& /*LocalNameStr*/) { return false; }
  virtual bool IsLiteral() { return false; }
  virtual bool IsNull(TnxSqlContext* Context);
  virtual bool IsNullLiteral() { return false; }
  virtual bool IsUpperExpr(TnxSqlSimpleExpression*& /*Argument*/) { return false; }
  virtual bool RefersTo(const nxString& aTableName) = 0;
  virtual bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) = 0;
  virtual bool RefersToContextVars(TnxSqlContext* Context) = 0;
  virtual void Unbind() { TypeKnown = false; }
  // A parenthesised bare value of one term with one factor answers that
  // inner factor (the condition factor); Simplify lifts it out. Nil here.
  virtual TnxSqlFac* SingleInnerFactor() { return nullptr; }

  // ---- base overrides
  void CheckIfStatic(TnxSqlContext* Context) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  // " - " when negated, else empty; subclasses append the operand's text.
  nxString ToString() const override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;

  // The common part of CheckType: FType := aOperandType, refused under a
  // unary minus unless numeric.
  void CheckOperandType(TnxFieldType aOperandType);
  // Copies the operator and the minus (Assign of subclasses).
  void AssignFacBase(const TnxSqlFac& Source);
  bool EqualsFacBase(const TnxSqlFac& Other) const;

  TnxSqlMulOp MulOp() const { return FMulOp; }
  void SetMulOp(TnxSqlMulOp aOp) { FMulOp = aOp; }
  PTokenRecord MulOpTok() const { return FMulOpTok; }
  void SetMulOpTok(PTokenRecord aTok) { FMulOpTok = aTok; }
  bool UnaryMinus() const { return FUnaryMinus; }
  void SetUnaryMinus(bool aMinus) { FUnaryMinus = aMinus; }

 protected:
  TnxSqlMulOp FMulOp = moMul;
  bool FUnaryMinus = false;
  bool TypeKnown = false;
  TnxFieldType FType = nxtBoolean;
  PTokenRecord FMulOpTok = nullptr;
};

class TnxSqlTerm : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlTerm() override;

  TnxSqlFac* AddFactor(TnxSqlFac* Factor);
  std::int32_t FactorCount() const { return std::int32_t(FactorList.size()); }
  TnxSqlFac* Factor(std::int32_t aIndex) const { return FactorList[std::size_t(aIndex)].get(); }

  void GetValue(TnxSqlContext* Context, platform::Variant& Value);
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();
  nxString GetTitle(bool Qualified);
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);

  // ---- structural queries (over the factors)
  bool IsAggregateExpression(bool Strict);
  bool HasFieldRef();
  bool IsColumnRefExpr();
  bool IsNull(TnxSqlContext* Context);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool IsCorrelatedSubquery(TnxSqlContext* Context);
  bool ContainsOuterReference(TnxSqlContext* Context);
  bool IsIndependent();
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsColumn(nxString& aTablename, nxString& aColumnName);
  bool IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName);
  bool IsField(TnxSqlContext* Context, TnxSqlFieldProxy*& FieldReferenced);
  bool IsFunction(TnxSqlContext* Context, TnxSqlFac*& aFuncFac);
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                   bool& aIsOuterReference);
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr);
  bool IsLiteral();
  bool IsNullLiteral();
  bool IsUpperExpr(TnxSqlSimpleExpression*& Argument);
  bool AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName);

  // ---- node protocol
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

  TnxSqlAddOp AddOp() const { return FAddOp; }
  void SetAddOp(TnxSqlAddOp aOp) { FAddOp = aOp; }
  PTokenRecord AddOpTok() const { return FAddOpTok; }
  void SetAddOpTok(PTokenRecord aTok) { FAddOpTok = aTok; }

 private:
  void ClearFactors();
  [[noreturn]] void Mismatch(std::int32_t aFactor) const;

  bool TypeKnown = false;
  TnxFieldType FType = nxtBoolean;
  TnxSqlAddOp FAddOp = aoPlus;
  PTokenRecord FAddOpTok = nullptr;
  std::vector<TnxOwned<TnxSqlFac>> FactorList;
};

// The most digits of a decimal result column (a packed decimal's).
inline constexpr std::int32_t kSqlWideDecimalDigits = 64;

class TnxSqlSimpleExpression : public TnxSqlExprNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNode::TnxSqlExprNode;
  ~TnxSqlSimpleExpression() override;

  TnxSqlTerm* AddTerm(TnxSqlTerm* Term);
  std::int32_t TermCount() const { return std::int32_t(TermList.size()); }
  TnxSqlTerm* Term(std::int32_t aIndex) const { return TermList[std::size_t(aIndex)].get(); }

  void GetValue(TnxSqlContext* Context, platform::Variant& Value);
  // The value written into a result column: NULL as NULL; a decimal past the
  // column's digits is this expression's "BCD overflow" (9985) with its place
  // and text, as an overflow of its arithmetic, not the column's error.
  void StoreValue(TnxSqlContext* Context, TnxSqlFieldProxy* aTarget);
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context);
  nxString GetTitle(bool Qualified);
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();
  void Validate(TnxSqlContext* aContext);
  bool IsBoolean(TnxSqlContext* Context);
  bool IsBLOBExpression(TnxSqlContext* Context);
  bool IsParameter();
  bool IsPureAggregateExpression() { return IsAggregate(true); }

  // ---- structural queries (over the terms)
  bool IsAggregateExpression(bool Strict);
  bool HasFieldRef();
  bool IsColumnRefExpr();
  bool IsNull(TnxSqlContext* Context);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool IsCorrelatedSubquery(TnxSqlContext* Context);
  bool ContainsOuterReference(TnxSqlContext* Context);
  bool IsIndependent();
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsColumn(nxString& aTablename, nxString& aColumnName);
  bool IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName);
  bool IsField(TnxSqlContext* Context, TnxSqlFieldProxy*& FieldReferenced);
  bool IsFunction(TnxSqlContext* Context, TnxSqlFac*& aFuncFac);
  bool IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                   bool& aIsOuterReference);
  bool IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr);
  bool IsLiteral();
  bool IsNullLiteral();
  bool IsUpperExpr(TnxSqlSimpleExpression*& Argument);
  bool AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName);

  // ---- node protocol
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override;
  TnxSqlNode* GetContainsPrimary() override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  // A decimal sum with an integer term of 15 digits or more (a BIGINT): more
  // than a scaled 64-bit decimal holds before its point. Its result column is
  // a packed decimal of the sum's size (at most kSqlWideDecimalDigits).
  bool HoldsWideInteger(TnxSqlContext* Context);
  // The type and size of a result column that holds this expression's
  // values (a copied result, a grouping table, a live cursor's calculated
  // column alike): its own, but a decimal holding such a sum, here or in an
  // expression it wraps (CASE, COALESCE, a CAST's operand, a product), is a
  // packed decimal of that sum's digits.
  void ResultColumnType(TnxSqlContext* Context, TnxFieldType& aType, std::int32_t& aSize);
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  PTokenRecord Location() const { return FLocation; }
  void SetLocation(PTokenRecord aLoc) { FLocation = aLoc; }
  // The joined columns of a coalescing join column (not owned, not used here).
  TnxSqlFieldProxy* LeftFullSlaveField = nullptr;
  TnxSqlFieldProxy* RightFullSlaveField = nullptr;

 private:
  void ClearTerms();
  [[noreturn]] void Mismatch(std::int32_t aTerm) const;

  bool TypeKnown = false;
  TnxFieldType FType = nxtBoolean;
  PTokenRecord FLocation = nullptr;
  std::vector<TnxOwned<TnxSqlTerm>> TermList;
};

// An owned list of expression nodes with its own static-value code.
class TnxSqlExprNodeList : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlExprNodeList() override;

  virtual TnxSqlNode* Add(TnxSqlNode* Item);
  virtual void CheckIfStatic(TnxSqlContext* Context) = 0;
  TnxSqlHasStaticValue HasStaticValue(TnxSqlContext* Context);

  std::int32_t Count() const { return std::int32_t(FList.size()); }
  TnxSqlNode* Item(std::int32_t aIndex) const { return FList[std::size_t(aIndex)].get(); }

  void Assign(const TnxSqlNode& Source) override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 protected:
  void ClearItems();
  // Whether a node read from a stream may stand in the list (any node here).
  virtual bool AcceptsItem(const TnxSqlNode&) const { return true; }
  TnxSqlHasStaticValue senlHasStaticValue = hsvUnchecked;
  std::vector<TnxOwned<TnxSqlNode>> FList;
};

class TnxSqlSimpleExpressionList : public TnxSqlExprNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlExprNodeList::TnxSqlExprNodeList;

  TnxSqlSimpleExpression* GetItem(std::int32_t Index) const;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool IsDeterministic(TnxSqlContext* Context);
  bool AllColumnRefencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  void Unbind();
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType);
  bool Simplify(TnxSqlContext* Context);
  bool HasJustStaticsAndParms(TnxSqlContext* Context);
  bool Contains(TnxSqlContext* Context, const platform::Variant& TestValue, bool aPadSpace);

  void CheckIfStatic(TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlSimpleExpression>(); }
};

// Value's text in upper case by the descriptor's locale, or the system
// default locale (2048) without one.
nxString nxSqlUpperCaseByLocale(const platform::Variant& Value, TnxLocaleDescriptor* Descriptor);

// The text naming an expression in an arithmetic error: a node's text is
// built only when the error is raised, never on the rows that succeed.
class TnxSqlExprText {
 public:
  TnxSqlExprText(const nxString& aText) : FText(aText) {}
  TnxSqlExprText(const char16_t* aText) : FText(aText) {}
  TnxSqlExprText(const TnxSqlNode& aNode) : FNode(&aNode) {}
  nxString Text() const { return FNode ? FNode->ToString() : nxString(FText); }

 private:
  std::u16string_view FText;
  const TnxSqlNode* FNode = nullptr;
};

// Integer arithmetic that refuses to leave the 64-bit range: raises
// EnxSqlException (9985) "Integer overflow [" + aText + "]".
std::int64_t nxSqlCheckedAdd(std::int64_t a, std::int64_t b, TnxSqlExprText aText);
std::int64_t nxSqlCheckedSub(std::int64_t a, std::int64_t b, TnxSqlExprText aText);
std::int64_t nxSqlCheckedMul(std::int64_t a, std::int64_t b, TnxSqlExprText aText);
std::int64_t nxSqlCheckedNeg(std::int64_t a, TnxSqlExprText aText);

// The value type's operations on two non-NULL values (aText names the
// expression in overflow errors).
platform::Variant nxSqlVarAdd(const platform::Variant& L, const platform::Variant& R, TnxSqlExprText aText);
platform::Variant nxSqlVarSub(const platform::Variant& L, const platform::Variant& R, TnxSqlExprText aText);
platform::Variant nxSqlVarMul(const platform::Variant& L, const platform::Variant& R, TnxSqlExprText aText);
// Integer division truncating towards zero when both hold integers, else
// floating-point (decimal for FmtBcd). REQUIRES: R is not zero.
platform::Variant nxSqlVarDiv(const platform::Variant& L, const platform::Variant& R, TnxSqlExprText aText);
platform::Variant nxSqlVarNeg(const platform::Variant& V, TnxSqlExprText aText);
// Floating values follow the runtime's unmasked arithmetic: finite operands
// whose result is no finite number raise platform::ArithmeticError with the
// runtime's text (overflow, division by zero, invalid operation). a + b so:
double nxSqlFloatSum(double a, double b);
// Equal to the integer 0 by value (0.0 and a decimal zero too).
bool nxSqlVarIsZero(const platform::Variant& V);
// The bytes of L followed by those of R (text through the ANSI code page).
platform::Variant nxSqlByteConcat(const platform::Variant& L, const platform::Variant& R);

// Registers the node classes of this family and of the literals (module start-up).
void nxsqlCondExpExprRegister();
void nxsqlCondExpExprUnregister();
