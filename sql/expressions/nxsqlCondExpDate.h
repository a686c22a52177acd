// Date constructors and date parts: DATE(...) and ISODATE(...) assemble a
// date from parts, each a TnxSqlDateFieldValue; EXTRACT takes one part of a
// date-time value; SYSTEM_ROW# stands for the row number a SELECT fills in.
// Family of the module nxsqlCondExp; the calendar rules are those of
// nxsqlCondExpCalendar.h.
//
// DATE/ISODATE parts: index 0 is the DEFAULT part (selector and overflow
// rule for parts left out or without a rule of their own), index 1 the year,
// indexes 2 to 4 the further parts. A part out of its range is clamped
// (RESTRICT), refused (SIGNAL) or carried into the next larger unit
// (CASCADE, where the numbers have no 0: -1 is the unit before unit 1).
// Every failure is a statement error.
//
// Node stream (version 1): a date part writes Int field type, Int value
// type, Int overflow rule, Int direct value and its expression as an
// optional node; DATE and ISODATE write Int part count and each part as a
// node; EXTRACT writes its argument as a node, then Int part; SYSTEM_ROW#
// writes nothing.
//
// Thread safety: one thread at a time (the statement's).
#pragma once

#include <cstdint>
#include <vector>

#include "nxsqlCondExpExpr.h"
#include "nxllOwners.h"
#include "nxsqlCondExpFactor.h"

enum TnxSqlExtractDef : std::uint8_t {
  edUnspec,
  edYear,
  edQuarter,
  edMonth,
  edDay,
  edHour,
  edMinute,
  edSecond,
  edDOY,
  edISODOW,
  edISOWeek,
  edISOMonth,
  edISOYear,
  edISOWOM,
  edISODOM,
  edISODOY
};

enum TnxSqlDateFieldValueType : std::uint8_t {
  vtUnassigned,
  vtNull,
  vtPrev,
  vtCurrent,
  vtNext,
  vtSimple,
  vtExtractFrom,
  vtFirst,
  vtLast,
  vtMonthDirect,
  vtDayDirect
};

enum TnxSqlOverflow : std::uint8_t { ofDefault, ofRestrict, ofSignal, ofCascade };

// "Unspec", "YEAR", "QUARTER", ... "ISODAYOFYEAR".
const char16_t* nxSqlExtractDefText(TnxSqlExtractDef aDef);
// One part of a date-time value (every part but edSecond and edUnspec).
// RangeError for a value outside the valid dates.
std::int32_t nxSqlDatePartOf(double aDateTime, TnxSqlExtractDef aDef);

// One part of a DATE or ISODATE constructor.
class TnxSqlDateFieldValue : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlDateFieldValue() override;

  TnxSqlExtractDef FieldType = edUnspec;
  TnxSqlDateFieldValueType ValueType = vtUnassigned;
  TnxSqlOverflow Overflow = ofDefault;
  std::int32_t DirectValue = 0;
  TnxSqlSimpleExpression* SimpleExp() const { return FSimpleExp.get(); }
  // Takes aExp over (the previous one is freed).
  void SetSimpleExp(TnxSqlSimpleExpression* aExp);

  // Resets every field (no expression).
  void Clear() override;
  nxString GetTitle(bool) override { return nxSqlExtractDefText(FieldType); }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  // nxtInt32 only.
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  // NULL but for an expression's value and a month or weekday given by name.
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  TnxFieldType GetType(TnxSqlContext*) override { return nxtInt32; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FSimpleExp;
};

// DATE(...): a calendar year, then a month with a day of the month (or the
// n-th weekday of the month), a quarter or a day of the year.
class TnxSqlsfDate : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfDate() override;

  // The part at aIndex; the list grows with empty parts up to it.
  TnxSqlDateFieldValue* GetArg(std::int32_t aIndex);
  std::int32_t ArgCount() const { return std::int32_t(FArgs.size()); }

  void Clear() override;
  nxString GetTitle(bool) override { return u"DATE"; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void MatchType(TnxSqlContext*, TnxFieldType) override {}
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  TnxFieldType GetType(TnxSqlContext*) override { return nxtDate; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 protected:
  std::vector<TnxOwned<TnxSqlDateFieldValue>> FArgs;  // every entry present
};

// ISODATE(...): an ISO week-numbering year, then an ISO week with a weekday,
// an ISO month with a day or a week and weekday of it, or a day of the ISO year.
class TnxSqlsfISODate : public TnxSqlsfDate {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlsfDate::TnxSqlsfDate;
  nxString GetTitle(bool) override { return u"ISODATE"; }
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
};

// EXTRACT(part FROM value).
class TnxSqlsfExtract : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfExtract() override;

  TnxSqlSimpleExpression* Arg1() const { return FArg1.get(); }
  // Takes aArg over (the previous one is freed).
  void SetArg1(TnxSqlSimpleExpression* aArg);
  TnxSqlExtractDef XDef() const { return FXDef; }
  void SetXDef(TnxSqlExtractDef aDef) { FXDef = aDef; }

  void Clear() override;
  nxString GetTitle(bool) override { return u"EXTRACT"; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  // The expected type must be numeric.
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  bool IsDeterministic(TnxSqlContext* Context, bool aWithinRow) override;
  void Unbind() override;
  void CheckIfStatic(TnxSqlContext* Context) override;
  // nxtDouble for SECOND, else nxtInt32.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FArg1;
  TnxSqlExtractDef FXDef = edUnspec;
  TnxFieldType FType = nxtInt32;
  bool TypeKnown = false;
};

// SYSTEM_ROW#: NULL of type nxtWord32; the SELECT numbers the rows.
class TnxSqlsfSystemRow : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;

  nxString GetTitle(bool) override { return u"SYSTEM_ROW#"; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  // nxtWord32 only.
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  void GetValue(TnxSqlContext*, platform::Variant& Value) override { Value = platform::Variant::null(); }
  bool IsDeterministic(TnxSqlContext*, bool) override { return false; }
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvYes; }
  TnxFieldType GetType(TnxSqlContext*) override { return nxtWord32; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u" SYSTEM_ROW#"; }
};

void nxsqlCondExpDateRegister();
void nxsqlCondExpDateUnregister();
