// CAST and the length functions: syntax functions held by a function factor.
// Family of the module nxsqlCondExp.
//
// CAST(value AS type [CHARACTER SET name] [COLLATE name] [compare options])
// converts one value to a field type with range and format checks; text
// forms use the invariant format settings ("." as decimal point). Its result
// may carry a locale of its own, built from the collation, character set,
// code page and compare flags on first request and owned by the node.
// CHAR_LENGTH counts characters (or bytes with USING OCTETS), OCTET_LENGTH
// bytes: wide text two per code unit, other text the bytes it takes in its
// storage code page (its locale's, else the system ANSI code page).
//
// Node streams:
//   TnxSqlCompareFlags: Bool kana type, non-space, symbols, width, string sort.
//   TnxSqlsfCast (version 1): Int 2147483647 (format marker), Int format 1,
//     Int target type, Int decimals, optional argument node, Int size,
//     WString character-set name, Int code page, WString collation name,
//     Int locale, Bool flags present, then the flags' own data when present.
//     The older form has no marker: Int target type, Int decimals, optional
//     argument node, Int size.
//   TnxSqlsfCharLen: argument node, Int result unit. TnxSqlsfOctetLen:
//     argument node.
//
// Thread safety: as every expression node, one thread per tree.
#pragma once

#include <cstdint>

#include "nxllOwners.h"
#include "nxsdDataDictionary.h"
#include "nxsqlCondExpFactor.h"

enum TnxSqlCharLenResultUnit : std::int32_t { clruCharCount = 0, clruBytes = 1 };

// The compare options of a COLLATE or LOCALE clause.
class TnxSqlCompareFlags : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;

  bool FIgnoreSymbols = false;
  bool FIgnoreNonSpace = false;
  bool FIgnoreWidth = false;
  bool FIgnoreKanaType = false;
  bool FUseStringSort = false;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};

class TnxSqlsfCast : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  static constexpr std::int32_t kFormatMarker = 2147483647;

  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfCast() override;

  // ---- building (each setter takes ownership of a node it is given)
  void SetExp(TnxSqlSimpleExpression* aExp);
  void SetDataType(TnxFieldType aType, std::int32_t aSize, std::int32_t aDecimals);
  void SetCharacterSet(PTokenRecord aToken) { FCharacterSet.Tok = aToken; }
  void SetCodepage(std::int32_t aCodepage) { FCodepage = aCodepage; }
  void SetCollationName(PTokenRecord aToken) { FCollationName.Tok = aToken; }
  void SetCollationNameStr(const nxString& aName) { FCollationName.Str = aName; }
  void SetLocale(std::int32_t aLocale) { FLocale = aLocale; }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags);
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }

  TnxSqlSimpleExpression* Exp() const { return FExp.get(); }
  TnxFieldType DataType() const { return FDataType; }
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  // The name from the token when there is one, else the stored string.
  nxString CharacterSetName() const;
  nxString CollationName() const;

  // ---- TnxSqlSimpleFunc
  void Clear() override;
  nxString GetTitle(bool) override { return u"CAST"; }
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

  // ---- node protocol
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext*) override { return FSize; }
  std::int32_t GetDecimals(TnxSqlContext*) override { return FDecimalPlaces; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  [[noreturn]] void InvalidCast(const nxString& aSuffix = {}) const;
  // The value as the target type: one step per family of types.
  platform::Variant Convert(TnxSqlContext* Context, const platform::Variant& V);
  platform::Variant ToBoolean(const platform::Variant& V) const;
  platform::Variant ToInteger(const platform::Variant& V) const;
  platform::Variant ToFloat(const platform::Variant& V) const;
  platform::Variant ToCurrency(const platform::Variant& V) const;
  platform::Variant ToFmtBcd(const platform::Variant& V) const;
  platform::Variant ToDate(const platform::Variant& V) const;
  platform::Variant ToTime(const platform::Variant& V) const;
  platform::Variant ToDateTime(const platform::Variant& V) const;
  platform::Variant ToText(TnxSqlContext* Context, const platform::Variant& V);
  void FreeLocaleDesc();

  TnxOwned<TnxSqlSimpleExpression> FExp;  // nil for CAST(NULL AS ...)
  TnxFieldType FDataType = nxtInt32;
  std::int32_t FSize = 0;
  std::int32_t FDecimalPlaces = 0;
  TnxFieldType FType = nxtInt32;
  bool TypeKnown = false;
  TnxSqlNameRef FCharacterSet;
  std::int32_t FCodepage = 0;
  TnxSqlNameRef FCollationName;
  std::int32_t FLocale = 0;
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  PTokenRecord FLocation = nullptr;
  TnxOwned<TnxLocaleDescriptor> FLocaleDesc;  // made on first request
};

// CHAR_LENGTH and OCTET_LENGTH share everything but the unit.
class TnxSqlsfLengthBase : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfLengthBase() override;

  void SetArg1(TnxSqlSimpleExpression* aArg);
  TnxSqlSimpleExpression* Arg1() const { return FArg1.get(); }

  void Clear() override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  bool IsAggregate(bool Strict) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 protected:
  virtual bool CountsBytes() const = 0;
  TnxOwned<TnxSqlSimpleExpression> FArg1;
  TnxFieldType FType = nxtInt32;
  bool TypeKnown = false;
};

class TnxSqlsfCharLen : public TnxSqlsfLengthBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlsfLengthBase::TnxSqlsfLengthBase;
  TnxSqlCharLenResultUnit FResultUnit = clruCharCount;

  nxString GetTitle(bool) override { return u"CHARACTER_LENGTH"; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 protected:
  bool CountsBytes() const override { return FResultUnit == clruBytes; }
};

class TnxSqlsfOctetLen : public TnxSqlsfLengthBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlsfLengthBase::TnxSqlsfLengthBase;

  nxString GetTitle(bool) override { return u"OCTET_LENGTH"; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 protected:
  bool CountsBytes() const override { return true; }
};

// Bytes that aText takes as a value of aType stored under aLocale: two per
// code unit for wide types, else its length in the storage code page (the
// locale's, or the system ANSI code page without one).
std::int64_t nxSqlOctetCount(const nxString& aText, TnxFieldType aType, TnxLocaleDescriptor* aLocale);

void nxsqlCondExpCastRegister();
void nxsqlCondExpCastUnregister();
