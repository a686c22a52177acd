// Literals: one constant written in the SQL text. Family of the module
// nxsqlCondExp. A literal keeps the token(s) it was written as, converts its
// text on the first use that needs the value, the size or a type check, and
// keeps the result; a failed conversion is tried again on the next use.
//
// Text-based literals read ValueStr from the token while they hold one, else
// from the stored string; setting a different ValueStr drops the token (and
// with it the location messages quote).
//
// Node stream (version 1): NULL nothing; Boolean Bool; integer Int64; float,
// date, ISO date, time, timestamp, GUID LString text; string WString value,
// Bool national; Unicode WString value, WString escape; binary LString quoted
// form, LString bracketed form. A literal read from a stream has no token.
//
// Thread safety: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlCondExpExpr.h"
#include "plDateTime.h"
#include "plGuid.h"

class TnxSqlLiteral : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;

  virtual void Clear() {}
  // "Type mismatch": only an interval steps a date.
  virtual double AddIntervalTo(TnxSqlContext* Context, double Target);
  virtual void GetValue(TnxSqlContext* Context, platform::Variant& Value) = 0;
  virtual TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* /*Context*/) { return nullptr; }
  // Accepts the type the value is stored in or compared with, or raises
  // ErrorTypeMismatch.
  virtual void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) = 0;
  virtual double SubtractIntervalFrom(TnxSqlContext* Context, double Target);

  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
};

class TnxSqlNullLiteral : public TnxSqlLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLiteral::TnxSqlLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  // nxtBoolean while the context's AllowNull is set; else "Literal NULL
  // cannot be used in this context".
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
};

class TnxSqlBooleanLiteral : public TnxSqlLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLiteral::TnxSqlLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

  // True, False or NULL (UNKNOWN).
  const platform::Variant& Value() const { return FValue; }
  void SetValue(const platform::Variant& aValue) { FValue = aValue; }

 private:
  platform::Variant FValue = platform::Variant::null();
};

class TnxSqlIntegerLiteral : public TnxSqlLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLiteral::TnxSqlLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  // nxtInt32 within -2147483647 .. 2147483647, else nxtInt64.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

  std::int64_t Value() const { return FValue; }
  void SetValue(std::int64_t aValue) { FValue = aValue; }

 private:
  std::int64_t FValue = 0;
};

// The shared text handling of the literals written as one token.
class TnxSqlTextLiteral : public TnxSqlLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLiteral::TnxSqlLiteral;

  PTokenRecord Value() const { return FValue; }
  void SetValue(PTokenRecord aToken);
  nxString ValueStr() const;
  void SetValueStr(const nxString& aText);
  // " at line %d, pos %d" of the held token; empty without one.
  nxString LocationStr() const;
  bool Converted() const { return FConverted; }

  void Assign(const TnxSqlNode& Source) override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;

 protected:
  // The text without one pair of enclosing single quotes.
  nxString UnquotedText() const;
  virtual void TextChanged() { FConverted = false; }

  PTokenRecord FValue = nullptr;
  nxString FValueStr;
  bool FConverted = false;
};

class TnxSqlFloatLiteral : public TnxSqlTextLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTextLiteral::TnxSqlTextLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  // nxtDouble, or nxtFmtBCD for 19 or more digits without exponent.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
  // The exact decimal value of the literal's text; False when it has none
  // (an exponent, or too short a text).
  bool ExactDecimal(TnxFmtBcd& aValue);

  bool Negated = false;

 protected:
  void TextChanged() override;

 private:
  nxString Text() const;
  void Convert();
  TnxFieldType FType = nxtDouble;
  double DoubleValue = 0;
  TnxFmtBcd FmtBcdValue{};
  bool FmtBcdValueValid = false;
};

class TnxSQLStringLiteral : public TnxSqlLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLiteral::TnxSqlLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

  // Appends one quoted part.
  void AddValue(PTokenRecord aToken);
  // The joined parts, inner doubled quotes kept.
  nxString ValueStr() const;
  void SetValueStr(const nxString& aText);
  nxString LocationStr() const;
  bool IsUnicode() const { return FIsUnicode; }
  void SetIsUnicode(bool aUnicode) { FIsUnicode = aUnicode; }

 protected:
  void JoinTokens() const;
  const nxString& Converted();

  mutable nxString FValueStr;
  mutable std::vector<PTokenRecord> Tokens;  // OneValue, then MultiValueList
  mutable PTokenRecord FirstToken = nullptr;
  bool FConverted = false;
  nxString FConvertedValue;
  bool FNonAscii = false;  // the converted text has a unit beyond 7-bit ASCII
  bool FIsUnicode = false;
};

class TnxSqlUnicodeLiteral : public TnxSQLStringLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSQLStringLiteral::TnxSQLStringLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

  PTokenRecord Escape() const { return FEscape; }
  void SetEscape(PTokenRecord aToken) { FEscape = aToken; FConverted = false; }
  nxString EscapeStr() const;
  void SetEscapeStr(const nxString& aText);

 private:
  const nxString& ConvertUnicode();
  PTokenRecord FEscape = nullptr;
  nxString FEscapeStr;
};

class TnxSqlBlobLiteral : public TnxSqlLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLiteral::TnxSqlLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  // "[" + two upper-case hex digits per byte + "]".
  nxString ToString() const override;

  void AddValueNewFormat(PTokenRecord aToken);
  nxString ValueNewFormatStr() const;
  void SetValueNewFormatStr(const nxString& aText);
  PTokenRecord ValueOldFormat() const { return FValueOldFormat; }
  void SetValueOldFormat(PTokenRecord aToken);
  nxString ValueOldFormatStr() const;
  void SetValueOldFormatStr(const nxString& aText);

 private:
  void Convert();
  mutable nxString FValueNewFormatStr;
  mutable std::vector<PTokenRecord> ValueNewFormatList;
  PTokenRecord FValueOldFormat = nullptr;
  nxString FValueOldFormatStr;
  bool FConverted = false;
  std::vector<std::uint8_t> RawValue;
};

class TnxSqlDateLiteral : public TnxSqlTextLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTextLiteral::TnxSqlTextLiteral;
  // Checks and converts the text.
  virtual void Convert();
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;

 protected:
  platform::DateTime DateValue = 0;
};

class TnxSqlISODateLiteral : public TnxSqlDateLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDateLiteral::TnxSqlDateLiteral;
  void Convert() override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
};

class TnxSqlTimeLiteral : public TnxSqlTextLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTextLiteral::TnxSqlTextLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;

 private:
  void Convert();
  platform::DateTime TimeValue = 0;
};

class TnxSqlTimestampLiteral : public TnxSqlTextLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTextLiteral::TnxSqlTextLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;

 private:
  void Convert();
  platform::DateTime DateTimeValue = 0;
};

class TnxSqlGuidLiteral : public TnxSqlTextLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTextLiteral::TnxSqlTextLiteral;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;

 private:
  nxString UpperText() const;
  void Convert();
  platform::Guid FNativeValue{};
};
