// The INTERVAL literal and the date arithmetic it drives. Family of the
// module nxsqlCondExp. The literal parses its text by its unit qualifier into
// whole years, months (minutes below DAY), days, hours, seconds and
// milliseconds, and steps a date-time value: calendar months with the day
// clamped to the target month, time parts carried into whole days.
//
// Text: digits and the separators " ", "-", ".", ":". A "-" right after the
// opening quote negates the amounts (with a sign before the string as well,
// the two cancel); any other "-" but the YEAR TO MONTH separator is refused.
// The digits after "." are a decimal fraction of a second, cut after the
// third digit.
//
// Parameter text (INTERVAL ? DAY): the literal owns the parameter factor and
// parses again whenever the parameter's value differs from the text it last
// parsed, so each execution of a prepared statement uses its own value.
//
// Node stream (version 1): Int end unit, Int start unit, LString text, Bool
// negated. The parameter factor is not written.
//
// Thread safety: one thread at a time (the statement's).
#pragma once

#include <cstdint>

#include "nxsqlCondExpLiteral.h"
#include "nxllOwners.h"

class TnxSqlFacParm;

enum TnxSqlIntervalDef : std::uint8_t { iUnspec, iYear, iMonth, iDay, iHour, iMinute, iSecond };

// "Unspec", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND".
const char16_t* nxSqlIntervalDefText(TnxSqlIntervalDef aDef);

class TnxSqlIntervalLiteral : public TnxSqlTextLiteral {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTextLiteral::TnxSqlTextLiteral;
  ~TnxSqlIntervalLiteral() override;

  double AddIntervalTo(TnxSqlContext* Context, double Target) override;
  double SubtractIntervalFrom(TnxSqlContext* Context, double Target) override;
  // The empty string: an interval has no value outside date arithmetic.
  void GetValue(TnxSqlContext* Context, platform::Variant& Value) override;
  // nxtDate and nxtDateTime only; then the text is parsed.
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) override;
  TnxFieldType GetType(TnxSqlContext*) override { return nxtInterval; }
  std::int32_t GetSize(TnxSqlContext*) override { return 0; }
  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;

  TnxSqlIntervalDef StartDef() const { return FStartDef; }
  void SetStartDef(TnxSqlIntervalDef aDef) { FStartDef = aDef; TextChanged(); }
  TnxSqlIntervalDef EndDef() const { return FEndDef; }
  void SetEndDef(TnxSqlIntervalDef aDef) { FEndDef = aDef; TextChanged(); }
  bool Negated() const { return FNegated; }
  void SetNegated(bool aNegated) { FNegated = aNegated; }
  TnxSqlFacParm* Factor() const { return FFactor.get(); }
  // Takes aFactor over (the previous one is freed).
  void SetFactor(TnxSqlFacParm* aFactor);

  // The parsed amounts (valid once parsed).
  std::int32_t Y1 = 0, M1 = 0, D1 = 0, H1 = 0, S1 = 0, MS1 = 0;

 private:
  // Parses the text (again when a parameter's value changed).
  void Convert(TnxSqlContext* Context);
  void Parse(const nxString& aQuoted);
  double Step(TnxSqlContext* Context, double Target, bool aSubtract);

  TnxSqlIntervalDef FStartDef = iUnspec;
  TnxSqlIntervalDef FEndDef = iUnspec;
  bool FNegated = false;
  bool FTextNegated = false;  // the text began with "-"
  TnxOwned<TnxSqlFacParm> FFactor;
  nxString FParsedText;  // the parameter text last parsed
};

void nxsqlCondExpIntervalRegister();
void nxsqlCondExpIntervalUnregister();
