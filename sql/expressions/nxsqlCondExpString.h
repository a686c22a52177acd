// The string syntax functions POSITION, SUBSTRING (with its pattern form),
// OVERLAY (of text, or of one part of a date or time) and TRIM, held by a
// function factor. Family of the module nxsqlCondExp.
//
// Text: positions count UTF-16 code units and compare them exactly (no
// collation). A NULL operand gives NULL. USING OCTETS halves positions and
// lengths over wide text. The pattern form searches with PCRE syntax through
// platform::RegEx; a static pattern is compiled once and kept (with a static
// group) until the next static-value analysis or Unbind; exceeding the
// matcher's limits is an error naming the pattern.
//
// Node streams:
//   POSITION (version 1): needle node, optional string node, Int unit.
//   SUBSTRING / OVERLAY: string node; OVERLAY only the replacement node and
//     Int date part, nothing more when the date part is set; then start or
//     pattern node, optional length/end/group node, Int unit; from version 2
//     Int FROM direction, Bool TO, Int FOR/TO direction; from version 3 Bool
//     SIMILAR, Bool IGNORE CASE. Version 3 for the pattern form, 2 when FROM
//     RIGHT, TO or a RIGHT after FOR/TO is used, else 1.
//   TRIM (version 1): first operand node, optional FROM operand node, Int
//     side. TRIM(side FROM s) has no first operand; it is stored as
//     TRIM(side ' ' FROM s), which gives the same result.
//
// Thread safety: as every expression node, one thread per tree.
#pragma once

#include <cstdint>
#include <memory>

#include "nxsqlCondExpCast.h"
#include "nxllOwners.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInterval.h"
#include "plRegEx.h"

enum TnxSqlDirection : std::int32_t { dirLeft = 0, dirRight = 1 };
enum TnxSqlLTB : std::int32_t { ltbBoth = 0, ltbLeading = 1, ltbTrailing = 2 };

class TnxSqlsfPosition : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfPosition() override;

  TnxSqlSimpleExpression* Arg1() const { return FArg1.get(); }
  TnxSqlSimpleExpression* Arg2() const { return FArg2.get(); }
  void SetArg1(TnxSqlSimpleExpression* aExp);
  void SetArg2(TnxSqlSimpleExpression* aExp);
  TnxSqlCharLenResultUnit FResultUnit = clruCharCount;

  void Clear() override;
  nxString GetTitle(bool) override { return u"POSITION"; }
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

  TnxFieldType GetType(TnxSqlContext* Context) override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FArg1;  // the needle
  TnxOwned<TnxSqlSimpleExpression> FArg2;  // the text searched
  TnxFieldType FType = nxtInt32;
  bool TypeKnown = false;
};

class TnxSqlsfSubString : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfSubString() override;

  TnxSqlSimpleExpression* Arg1() const { return FArg1.get(); }
  TnxSqlSimpleExpression* Arg2() const { return FArg2.get(); }
  TnxSqlSimpleExpression* Arg3() const { return FArg3.get(); }
  TnxSqlSimpleExpression* ArgPlacing() const { return FArgPlacing.get(); }
  void SetArg1(TnxSqlSimpleExpression* aExp);
  void SetArg2(TnxSqlSimpleExpression* aExp);
  void SetArg3(TnxSqlSimpleExpression* aExp);
  void SetArgPlacing(TnxSqlSimpleExpression* aExp);

  TnxSqlCharLenResultUnit FPositionUnits = clruCharCount;
  TnxSqlDirection FFromDirection = dirLeft;
  bool FArg2IsSimilar = false;
  bool FArg3IsTo = false;
  TnxSqlDirection FArg3Direction = dirLeft;
  bool FSimilarIgnoreCase = false;
  TnxSqlIntervalDef FDateTimeComponent = iUnspec;

  virtual bool IsOverlay() const { return false; }

  void Clear() override;
  nxString GetTitle(bool) override { return IsOverlay() ? u"OVERLAY" : u"SUBSTRING"; }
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

  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetVersion() const override;
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  void CheckType(TnxSqlContext* Context);
  void DropPattern();
  platform::Variant OverlayDatePart(const platform::Variant& aDate, const platform::Variant& aPart) const;
  // The result for the span [aStart, aEnd] (1-based, before clipping) of aText.
  platform::Variant Span(const nxString& aText, std::int64_t aStart, std::int64_t aEnd,
                         const nxString& aReplacement) const;

  TnxOwned<TnxSqlSimpleExpression> FArg1;  // the text (or date)
  TnxOwned<TnxSqlSimpleExpression> FArg2;  // the start or the pattern
  TnxOwned<TnxSqlSimpleExpression> FArg3;  // the length, end or group
  TnxOwned<TnxSqlSimpleExpression> FArgPlacing;  // OVERLAY's replacement
  TnxFieldType FType = nxtNullString;
  bool TypeKnown = false;
  std::unique_ptr<platform::RegEx> RegEx;  // a static pattern, compiled once
  platform::Variant CachedGroup;           // a static group; unassigned when none
};

class TnxSqlsfOverlay : public TnxSqlsfSubString {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlsfSubString::TnxSqlsfSubString;
  bool IsOverlay() const override { return true; }
};

class TnxSqlsfTrim : public TnxSqlSimpleFunc {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSimpleFunc::TnxSqlSimpleFunc;
  ~TnxSqlsfTrim() override;

  TnxSqlSimpleExpression* Arg1() const { return FArg1.get(); }
  TnxSqlSimpleExpression* Arg2() const { return FArg2.get(); }
  void SetArg1(TnxSqlSimpleExpression* aExp);
  void SetArg2(TnxSqlSimpleExpression* aExp);
  TnxSqlLTB FLTB = ltbBoth;

  void Clear() override;
  nxString GetTitle(bool) override { return u"TRIM"; }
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
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  void CheckType(TnxSqlContext* Context);

  TnxOwned<TnxSqlSimpleExpression> FArg1;  // trim character, or the text without FROM
  TnxOwned<TnxSqlSimpleExpression> FArg2;  // the text after FROM
  TnxFieldType FType = nxtNullString;
  bool TypeKnown = false;
};

void nxsqlCondExpStringRegister();
void nxsqlCondExpStringUnregister();
