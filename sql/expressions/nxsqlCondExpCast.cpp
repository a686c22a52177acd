/*
 * Builds and runs the CAST, CHAR_LENGTH and OCTET_LENGTH expression nodes, plus the node for
 * CAST's IGNORE/USE STRING SORT compare flags. CAST's GetValue evaluates its child, passes NULL
 * through unchanged, and otherwise lets Convert dispatch on the target type to one To* helper.
 * Each helper accepts some variant kinds and reports the others through InvalidCast. GetType
 * caches its answer behind TypeKnown, and GetLocaleDesc caches a descriptor it builds itself.
 * Assign, LoadFromStream and SetDataType reset these caches. The length functions share a base
 * that evaluates one argument and counts either characters or encoded bytes. Registration adds all
 * four node classes from one null-terminated table.
 */
#include "nxsqlCondExpCast.h"

#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>

#include "nxllUtils.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsdDateTimeParser.h"
#include "nxsdFmtBcd.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpInt.h"
#include "plCodePage.h"
#include "plErrors.h"
#include "plFormat.h"
#include "plFormatSettings.h"
#include "plGuid.h"

using platform::Variant;

NX_SQL_NODE_CLASS_IMPL(TnxSqlCompareFlags, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfCast, TnxSqlSimpleFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlsfLengthBase, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfCharLen, TnxSqlsfLengthBase)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfOctetLen, TnxSqlsfLengthBase)

namespace {

// Every text conversion here uses the invariant settings, so the decimal separator does not depend
// on the machine's locale.
const platform::FormatSettings& castFs() { return platform::invariantFormatSettings(); }

bool castIsIntegerVar(platform::VarType t) {
  switch (t) {
    case platform::varSmallint: case platform::varInteger: case platform::varShortInt: case platform::varByte:
    case platform::varWord: case platform::varLongWord: case platform::varInt64: case platform::varUInt64:
      return true;
    default:
      return false;
  }
}

double castFrac(double v) { return v - std::trunc(v); }

// A double truncated towards zero into 64 bits. A value beyond them (or
// NaN) has no such integer: the runtime's truncation refuses it as an
// invalid operation rather than answering a bound.
std::int64_t castTruncToInt64(double v) {
  // The test is written negated so that NaN, which fails every comparison, is rejected along with
  // out-of-range values. The bound 2^63 is exact in a double. So -2.7 gives -2, while 1e19 is
  // refused.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
    throw platform::ArithmeticError(platform::kInvalidFloatOperationText);
  return std::int64_t(std::trunc(v));
}

// Decimal text of v with aDigits significant digits, without an exponent.
nxString castSignificantText(double v, int aDigits) {
  char buf[64];
  // Scientific notation with aDigits-1 digits after the point yields exactly aDigits significant
  // digits. The sign, mantissa digits and exponent are then taken apart.
  std::snprintf(buf, sizeof buf, "%.*e", aDigits - 1, v);
  std::string s(buf);
  const std::size_t e = s.find('e');
  const int exponent = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  const bool negative = mantissa[0] == '-';
  std::string digits;
  for (char c : mantissa)
    if (c >= '0' && c <= '9') digits += c;
  // value = 0.d1d2... x 10^(exponent + 1)
  const int point = exponent + 1;
  std::string out;
  // Worked cases. 1234.5 with 7 digits gives "1.234500e+03", so point = 4 and the result is
  // "1234.500". 0.00123 with 15 digits gives exponent -3, so point = -2 and the result is
  // "0.00123000000000000". 1e20 with 15 digits gets 6 zeros appended.
  if (point <= 0) {
    out = "0." + std::string(std::size_t(-point), '0') + digits;
  } else if (std::size_t(point) >= digits.size()) {
    out = digits + std::string(std::size_t(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
  }
  return platform::fromUtf8((negative ? "-" : "") + out);
}

TnxFmtBcd castToFmtBcd(const platform::FmtBcd& v) {
  TnxFmtBcd r;
  // The two BCD types are copied byte for byte, and the static_assert stops the build if their
  // sizes ever differ.
  static_assert(sizeof r == sizeof v);
  std::memcpy(&r, &v, sizeof r);
  return r;
}

}  // namespace

// =================================================================== compare flags

void TnxSqlCompareFlags::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCompareFlags>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FIgnoreSymbols = s->FIgnoreSymbols;
  FIgnoreNonSpace = s->FIgnoreNonSpace;
  FIgnoreWidth = s->FIgnoreWidth;
  FIgnoreKanaType = s->FIgnoreKanaType;
  FUseStringSort = s->FUseStringSort;
}

TnxSqlNode* TnxSqlCompareFlags::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCompareFlags>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlCompareFlags::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCompareFlags>(ANode);
  return o && o->FIgnoreSymbols == FIgnoreSymbols && o->FIgnoreNonSpace == FIgnoreNonSpace &&
         o->FIgnoreWidth == FIgnoreWidth && o->FIgnoreKanaType == FIgnoreKanaType && o->FUseStringSort == FUseStringSort;
}

void TnxSqlCompareFlags::LoadFromStream(TnxSqlPSMReader& Stream) {
  // The field order here must match SaveToStream exactly. It differs from the order Assign uses,
  // which does not matter there.
  FIgnoreKanaType = Stream.ReadBool();
  FIgnoreNonSpace = Stream.ReadBool();
  FIgnoreSymbols = Stream.ReadBool();
  FIgnoreWidth = Stream.ReadBool();
  FUseStringSort = Stream.ReadBool();
}

void TnxSqlCompareFlags::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FIgnoreKanaType);
  Stream.WriteBool(FIgnoreNonSpace);
  Stream.WriteBool(FIgnoreSymbols);
  Stream.WriteBool(FIgnoreWidth);
  Stream.WriteBool(FUseStringSort);
}

nxString TnxSqlCompareFlags::ToString() const {
  nxString s;
  // Each flag adds its own leading blank, so the result can follow the CAST text directly. With no
  // flags set it is empty.
  if (FIgnoreKanaType) s += u" IGNORE KANA TYPE";
  if (FIgnoreNonSpace) s += u" IGNORE NON-SPACE";
  if (FIgnoreSymbols) s += u" IGNORE SYMBOLS";
  if (FIgnoreWidth) s += u" IGNORE WIDTH";
  if (FUseStringSort) s += u" USE STRING SORT";
  return s;
}

// =================================================================== CAST

TnxSqlsfCast::~TnxSqlsfCast() {
  // The qualified call runs this class's Clear even during destruction. The cached locale
  // descriptor is owned here and is released as well.
  TnxSqlsfCast::Clear();
  FreeLocaleDesc();
}

void TnxSqlsfCast::FreeLocaleDesc() {
  FLocaleDesc.reset();
}

void TnxSqlsfCast::SetExp(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FExp, aExp); }

void TnxSqlsfCast::SetDataType(TnxFieldType aType, std::int32_t aSize, std::int32_t aDecimals) {
  FDataType = aType;
  FSize = aSize;
  FDecimalPlaces = aDecimals;
  // A new target type invalidates the cached type, so the next GetType reads it again.
  TypeKnown = false;
}

void TnxSqlsfCast::SetCompareFlags(TnxSqlCompareFlags* aFlags) { nxSqlReplaceChild(FCompareFlags, aFlags); }

nxString TnxSqlsfCast::CharacterSetName() const {
  return FCharacterSet.Get();
}
nxString TnxSqlsfCast::CollationName() const {
  return FCollationName.Get();
}

void TnxSqlsfCast::Clear() {
  // Explicit template arguments are needed because a nullptr argument gives nothing to deduce the
  // child type from.
  nxSqlReplaceChild<TnxSqlSimpleExpression>(FExp, nullptr);
  nxSqlReplaceChild<TnxSqlCompareFlags>(FCompareFlags, nullptr);
}

bool TnxSqlsfCast::RefersTo(const nxString& aTableName) { return FExp && FExp->RefersTo(aTableName); }
bool TnxSqlsfCast::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FExp && FExp->RefersTo(aTableName, aColumnName);
}
bool TnxSqlsfCast::RefersToContextVars(TnxSqlContext* Context) { return FExp && FExp->RefersToContextVars(Context); }
bool TnxSqlsfCast::Simplify(TnxSqlContext* Context) { return FExp && FExp->Simplify(Context); }
bool TnxSqlsfCast::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FExp && FExp->DependsOn(Context, Table);
}
bool TnxSqlsfCast::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return !FExp || FExp->IsDeterministic(Context, aWithinRow);
}
// With no operand the node counts as aggregate only in the non-strict sense.
bool TnxSqlsfCast::IsAggregate(bool Strict) { return FExp ? FExp->IsAggregate(Strict) : !Strict; }

void TnxSqlsfCast::Unbind() {
  if (FExp) FExp->Unbind();
  TypeKnown = false;
}

void TnxSqlsfCast::CheckIfStatic(TnxSqlContext* Context) {
  // A CAST without an operand yields the constant NULL, so it is always static.
  if (!FExp) {
    senHasStaticValue = hsvYes;
    return;
  }
  const TnxSqlHasStaticValue s = FExp->HasStaticValue(Context);
  // Levels ordered at or below hsvNo all collapse to hsvNo. Higher levels of the child are kept
  // unchanged.
  senHasStaticValue = s > hsvNo ? s : hsvNo;
}

TnxFieldType TnxSqlsfCast::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) {
    // The child's type is resolved first, but its result is not used here. The node's type is
    // always the declared target type.
    if (FExp) FExp->GetType(Context);
    FType = FDataType;
    TypeKnown = true;
  }
  return FType;
}

void TnxSqlsfCast::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  const TnxFieldType own = GetType(Context);
  // A caller's expected type is accepted if it is in the same family as the target: string with
  // blob, date/time with date/time, or numeric with numeric. An exact match is also accepted.
  // Anything else is a type mismatch.
  if ((nxSqlIsStringOrBlobType(ExpectedType) && nxSqlIsStringOrBlobType(own)) ||
      (nxSqlIsDateTimeType(ExpectedType) && nxSqlIsDateTimeType(own)) ||
      (nxSqlIsNumericType(ExpectedType) && nxSqlIsNumericType(own)) || ExpectedType == own)
    return;
  ErrorTypeMismatch(nxString());
}

TnxLocaleDescriptor* TnxSqlsfCast::GetLocaleDesc(TnxSqlContext* Context) {
  if (FLocaleDesc) return FLocaleDesc.get();
  const nxString charset = CharacterSetName();
  const nxString collation = CollationName();
  // With no codepage, collation, character set or locale given, the child's descriptor is
  // returned. That descriptor is not cached or owned here.
  if (FCodepage == 0 && collation.empty() && charset.empty() && FLocale == 0)
    return FExp ? FExp->GetLocaleDesc(Context) : nullptr;
  // An explicit locale number wins over a collation name, and a negative lookup result means the
  // name is unknown. The codepage is resolved the same way, from FCodepage or the character set
  // name.
  const std::int32_t locale = FLocale != 0 ? FLocale : collation.empty() ? 0 : nxLocaleFromName(collation);
  if (locale < 0) throw EnxInternalSQLException(u"Unknown collation:%s", {collation});
  const std::int32_t codepage = FCodepage != 0 ? FCodepage : charset.empty() ? 0 : nxCodePageFromName(charset);
  if (codepage < 0) throw EnxInternalSQLException(u"Unknown character set:%s", {charset});
  auto* d = platform::create<TnxLocaleDescriptor>(nullptr);
  try {
    if (locale != 0) d->SetLocale(std::uint32_t(locale));
    d->SetOverrideStorageCodepage(std::uint16_t(codepage));
    if (FCompareFlags) {
      d->SetIgnoreKanaType(FCompareFlags->FIgnoreKanaType);
      d->SetIgnoreNonSpace(FCompareFlags->FIgnoreNonSpace);
      d->SetIgnoreSymbols(FCompareFlags->FIgnoreSymbols);
      d->SetIgnoreWidth(FCompareFlags->FIgnoreWidth);
      d->SetUseStringSort(FCompareFlags->FUseStringSort);
    }
  } catch (...) {
    platform::TObject::free(d);
    throw;
  }
  FLocaleDesc.reset(d);
  return FLocaleDesc.get();
}

void TnxSqlsfCast::InvalidCast(const nxString& aSuffix) const {
  // The message carries the source location when one was recorded, followed by the caller's
  // suffix.
  StatementError(u"Invalid cast" + (FLocation ? TokenRecLocation(FLocation) : nxString()) + aSuffix);
}

void TnxSqlsfCast::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!FExp) {
    Value = Variant::null();
  } else {
    Variant v;
    FExp->GetValue(Context, v);
    // NULL and empty child values stay NULL without any conversion, so no To* helper ever sees
    // them.
    Value = v.isNullOrEmpty() ? Variant::null() : Convert(Context, v);
  }
  SetCachedValue(Context, Value);
}

Variant TnxSqlsfCast::Convert(TnxSqlContext* Context, const Variant& V) {
  switch (FDataType) {
    case nxtBoolean: return ToBoolean(V);
    case nxtByte: case nxtWord16: case nxtWord32: case nxtInt8: case nxtInt16: case nxtInt32: case nxtInt64:
    case nxtAutoInc: case nxtRecRev: case nxtRefNr: return ToInteger(V);
    case nxtSingle: case nxtDouble: case nxtExtended: return ToFloat(V);
    // CURRENCY and BCD targets both go through ToCurrency, which checks the declared precision and
    // scale.
    case nxtCurrency: case nxtBCD: return ToCurrency(V);
    case nxtFmtBCD: return ToFmtBcd(V);
    case nxtDate: return ToDate(V);
    case nxtTime: return ToTime(V);
    case nxtDateTime: return ToDateTime(V);
    case nxtBlob: case nxtBlobGraphic: {
      const TnxFieldType t = FExp->GetType(Context);
      // A blob target accepts only a blob operand, and the value passes through unchanged.
      if (t != nxtBlob && t != nxtBlobGraphic) InvalidCast();
      return V;
    }
    case nxtGuid:
      if (!V.isString()) InvalidCast();
      // The text is parsed as a GUID and formatted again, so the result is always in canonical
      // form.
      return Variant(platform::guidToString(platform::stringToGuid(platform::varToStr(V))));
    default:
      // Any remaining string type becomes text. Every other target type is an invalid cast.
      if (nxSqlIsStringType(FDataType)) return ToText(Context, V);
      InvalidCast();
  }
}

Variant TnxSqlsfCast::ToBoolean(const Variant& V) const {
  const platform::VarType vt = V.type();
  // A number is true when it is nonzero, so 0.0 gives FALSE and -3 gives TRUE.
  if (castIsIntegerVar(vt) || vt == platform::varSingle || vt == platform::varDouble || vt == platform::varCurrency)
    return Variant(V.toDouble() != 0);
  if (vt == platform::varFmtBcd) return Variant(nxBcdToDouble(castToFmtBcd(V.fmtBcd())) != 0);
  if (vt == platform::varBoolean) return V;
  if (V.isString()) {
    // Strings are compared after upper-casing, so 'true' and 'False' are both accepted. Any other
    // text is an invalid cast.
    const nxString s = nxSqlUpperCaseByLocale(V, nullptr);
    if (s == u"TRUE") return Variant(true);
    if (s == u"FALSE") return Variant(false);
  }
  InvalidCast();
}

// The integer kinds: the value as a 64-bit integer, then the kind's range.
Variant TnxSqlsfCast::ToInteger(const Variant& V) const {
  const platform::VarType vt = V.type();
  std::int64_t n = 0;
  if (vt == platform::varUInt64) {
    const std::uint64_t u = V.toUInt64();
    // An unsigned value above the signed maximum is held at the signed maximum before the range
    // checks run.
    n = u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                     : std::int64_t(u);
  } else if (castIsIntegerVar(vt)) {
    n = V.toInt64();
  } else if (vt == platform::varSingle || vt == platform::varDouble || vt == platform::varDate) {
    n = castTruncToInt64(V.toDouble());
  } else if (vt == platform::varCurrency) {
    // Integer division truncates toward zero, so 12.75 gives 12 and -12.75 gives -12.
    n = V.toCurrency().value / platform::Currency::kScale;
  } else if (V.isString()) {
    n = platform::strToInt64(platform::varToStr(V));
  } else if (vt == platform::varBoolean) {
    n = V.toBoolean() ? 1 : 0;
  } else if (vt == platform::varFmtBcd) {
    n = nxBcdToInt64(castToFmtBcd(V.fmtBcd()), true);
  } else {
    InvalidCast();
  }
  // Each narrow target checks the 64-bit value against its own bounds. For example, CAST(300 AS
  // BYTE) raises a range error quoting 300.
  auto range = [n](std::int64_t lo, std::int64_t hi, const char16_t* what) {
    if (n < lo || n > hi)
      throw EnxInternalSQLException(nxString(u"Range error while casting: ") + what + u" value out of range:%d",
                                    {static_cast<long long>(n)});
  };
  switch (FDataType) {
    case nxtByte: range(0, 255, u"byte"); return Variant::fromByte(std::uint8_t(n));
    case nxtWord16: range(0, 65535, u"word"); return Variant::fromWord(std::uint16_t(n));
    case nxtWord32: case nxtAutoInc: case nxtRecRev:
      range(0, 4294967295LL, u"dword");
      // These unsigned 32-bit kinds are returned as a double variant, which represents every value
      // up to 4294967295 exactly.
      return Variant(double(n));
    case nxtInt8: range(-128, 127, u"shortint"); return Variant::fromShortInt(std::int8_t(n));
    case nxtInt16: range(-32768, 32767, u"smallint"); return Variant::fromSmallint(std::int16_t(n));
    case nxtInt32: range(-2147483648LL, 2147483647LL, u"integer"); return Variant(int(n));
    // Int64, RefNr and any other integer kind keep the full 64-bit value.
    default: return Variant(static_cast<long long>(n));
  }
}

Variant TnxSqlsfCast::ToFloat(const Variant& V) const {
  const platform::VarType vt = V.type();
  double d = 0;
  if (V.isString()) {
    // Text is parsed with the invariant settings, and a parse failure surfaces as the runtime's
    // own conversion error, not as InvalidCast.
    d = V.toDouble(castFs());  // the runtime's conversion error on bad text
  } else {
    try {
      if (vt == platform::varBoolean) d = V.toBoolean() ? 1 : 0;
      else if (vt == platform::varFmtBcd) d = platform::strToFloat(platform::bcdToStr(V.fmtBcd(), castFs()), castFs());
      else d = V.toDouble();
    } catch (...) {
      // Any conversion failure of a non-string value is reported as an invalid cast.
      InvalidCast();
    }
  }
  // A SINGLE target rounds the value to float precision.
  if (FDataType == nxtSingle) return Variant(float(d));
  return Variant(d);
}

// CURRENCY and BCD: the value within the precision and scale, as currency.
Variant TnxSqlsfCast::ToCurrency(const Variant& V) const {
  const platform::VarType vt = V.type();
  // Precision must exceed scale. DECIMAL(5,2) passes, while DECIMAL(2,2) is rejected here.
  if (FDecimalPlaces >= FSize) throw EnxInternalSQLException(u"DECIMAL precision must be greater than scale");
  TnxFmtBcd b{};
  if (vt == platform::varFmtBcd) {
    nxNormalizeBcdChecked(castToFmtBcd(V.fmtBcd()), FSize, FDecimalPlaces, b, nxBcdLossLow);
  } else {
    platform::Currency c{};
    try {
      // Strings are parsed with invariant settings, and booleans become 1 or 0. Every other kind
      // uses the variant's own currency conversion.
      c = V.isString()                 ? V.toCurrency(castFs())
          : vt == platform::varBoolean ? platform::Currency::fromInt64(V.toBoolean() ? 1 : 0)
                                       : V.toCurrency();
    } catch (const platform::RangeError&) {
      // A number outside the currency range is reported as a BCD overflow, the same error the
      // later narrowing steps raise.
      nxRaiseBcdOverflow();  // a number beyond the currency range loses integer digits
    }
    nxCurrToBcdChecked(FSize, FDecimalPlaces, nxBcdLossLow, b, c.value);
  }
  std::int64_t cur = 0;
  // The normalized BCD must also fit the currency type, or the cast overflows.
  if (!nxTryBcdToCurr(b, cur)) nxRaiseBcdOverflow();
  return Variant(platform::Currency::fromRaw(cur));
}

Variant TnxSqlsfCast::ToFmtBcd(const Variant& V) const {
  const platform::VarType vt = V.type();
  // Unlike ToCurrency, a scale equal to the precision is allowed here.
  if (FSize < 1 || FDecimalPlaces < 0 || FDecimalPlaces > FSize)
    throw EnxInternalSQLException(u"DECIMAL precision must be greater than scale");
  TnxFmtBcd src{};
  if (vt == platform::varFmtBcd) {
    src = castToFmtBcd(V.fmtBcd());
  } else if (vt == platform::varCurrency) {
    // A currency value enters as BCD with 32 digits and 4 decimals before it is normalized to the
    // target's precision and scale.
    nxCurrToBcd(src, 32, 4, V.toCurrency().value);
  } else if (castIsIntegerVar(vt) && vt != platform::varUInt64) {
    // Signed integers pass through their exact decimal text. UInt64 is excluded here and falls
    // through to the floating path at the end.
    nxStrToBcd(platform::fromUtf8(std::to_string(V.toInt64())), src, u'.');
  } else if (V.isString()) {
    nxStrToBcd(platform::varToStr(V), src, u'.');
  } else {
    // Floating values are written with 7 significant digits for SINGLE, 15 for DOUBLE and 17 for
    // any other kind, so the text has no exponent that the BCD parser would have to handle.
    const int digits = vt == platform::varSingle ? 7 : vt == platform::varDouble ? 15 : 17;
    nxStrToBcd(castSignificantText(V.toDouble(), digits), src, u'.');
  }
  TnxFmtBcd b{};
  nxNormalizeBcdChecked(src, FSize, FDecimalPlaces, b, nxBcdLossLow);
  return nxBcdToVariant(b);
}

Variant TnxSqlsfCast::ToDate(const Variant& V) const {
  const platform::VarType vt = V.type();
  double d = 0;
  // Integers are taken as day numbers. Floating and currency values are truncated, so 45000.75
  // becomes day 45000 with no time part.
  if (castIsIntegerVar(vt)) d = double(V.toInt64());
  else if (vt == platform::varSingle || vt == platform::varDouble || vt == platform::varDate) d = std::trunc(V.toDouble());
  else if (vt == platform::varCurrency) d = std::trunc(V.toCurrency().toDouble());
  else if (vt == platform::varFmtBcd) d = nxBcdToDouble(castToFmtBcd(V.fmtBcd()));
  else if (V.isString()) {
    const nxString s = platform::varToStr(V);
    // The text is validated before conversion so that a bad date gives a message naming the
    // string.
    if (!nxIsValidDateStr(s)) StatementError(u"Cast error: The string \"" + s + u"\" does not represent a valid SQL date");
    d = nxDateStrToDate(s);
  } else {
    InvalidCast();
  }
  return Variant::fromDate(d);
}

Variant TnxSqlsfCast::ToTime(const Variant& V) const {
  const platform::VarType vt = V.type();
  double d = 0;
  // Only the fractional part is kept, so 45000.75 becomes 0.75, which is 18:00. Integer kinds are
  // not accepted and end in InvalidCast.
  if (vt == platform::varSingle || vt == platform::varDouble || vt == platform::varDate) d = castFrac(V.toDouble());
  else if (vt == platform::varCurrency) d = castFrac(V.toCurrency().toDouble());
  else if (vt == platform::varFmtBcd) d = castFrac(nxBcdToDouble(castToFmtBcd(V.fmtBcd())));
  else if (V.isString()) {
    const nxString s = platform::varToStr(V);
    if (!nxIsValidTimeStr(s)) StatementError(u"Cast error: The string \"" + s + u"\" does not represent a valid SQL time");
    d = nxTimeStrToTime(s);
  } else {
    InvalidCast();
  }
  return Variant::fromDate(d);
}

Variant TnxSqlsfCast::ToDateTime(const Variant& V) const {
  const platform::VarType vt = V.type();
  double d = 0;
  // Numbers are taken as a date-time value directly. Currency is not accepted here and ends in
  // InvalidCast.
  if (castIsIntegerVar(vt) || vt == platform::varSingle || vt == platform::varDouble) {
    d = V.toDouble();
  } else if (vt == platform::varDate) {
    d = V.toDouble();
    // A pure time is taken for today.
    if (std::trunc(d) == 0) d += platform::currentDate();
  } else if (vt == platform::varFmtBcd) {
    d = nxBcdToDouble(castToFmtBcd(V.fmtBcd()));
  } else if (V.isString()) {
    const nxString s = platform::varToStr(V);
    if (!nxIsValidDateTimeStr(s))
      StatementError(u"Cast error: The string \"" + s + u"\" does not represent a valid SQL timestamp");
    d = nxDateTimeStrToDateTime(s);
  } else {
    InvalidCast();
  }
  return Variant::fromDate(d);
}

Variant TnxSqlsfCast::ToText(TnxSqlContext* Context, const Variant& V) {
  const platform::VarType vt = V.type();
  const TnxFieldType argType = FExp->GetType(Context);
  nxString s;
  bool tested = true;
  // When the operand is declared BCD or FmtBCD, the value is formatted as decimal text whatever
  // variant kind it arrives in.
  if (argType == nxtBCD || argType == nxtFmtBCD) {
    if (vt == platform::varFmtBcd) s = platform::bcdToStr(V.fmtBcd(), castFs());
    else if (vt == platform::varCurrency) s = platform::currToStr(V.toCurrency(), castFs());
    else s = platform::floatToStr(V.toDouble(), castFs());
  } else if (castIsIntegerVar(vt)) {
    s = platform::fromUtf8(vt == platform::varUInt64 ? std::to_string(V.toUInt64()) : std::to_string(V.toInt64()));
  } else if (vt == platform::varSingle || (vt == platform::varDouble && argType == nxtSingle)) {
    s = platform::floatToStrF(V.toDouble(), platform::FloatFormat::General, 7, 0, castFs());
  } else if (vt == platform::varDouble) {
    s = platform::floatToStrF(V.toDouble(), platform::FloatFormat::General, 15, 0, castFs());
  } else if (vt == platform::varCurrency) {
    s = platform::currToStr(V.toCurrency(), castFs());
  } else if (vt == platform::varDate) {
    const platform::DateTime d = V.toDateTime();
    // An integer part of 0 gives a TIME literal, a nonzero fraction gives a TIMESTAMP literal, and
    // otherwise a DATE literal.
    if (std::trunc(d) == 0)
      s = u"TIME'" + platform::formatDateTime(u"hh:nn:ss", d, castFs()) + u"'";
    else if (castFrac(d) != 0)
      s = u"TIMESTAMP'" + platform::formatDateTime(u"yyyy-mm-dd hh:nn:ss", d, castFs()) + u"'";
    else
      s = u"DATE'" + platform::formatDateTime(u"yyyy-mm-dd", d, castFs()) + u"'";
  } else if (vt == platform::varBoolean) {
    s = V.toBoolean() ? u"TRUE" : u"FALSE";
  } else if (V.isString() || vt == platform::varFmtBcd) {
    s = vt == platform::varFmtBcd ? platform::bcdToStr(V.fmtBcd(), castFs()) : platform::varToStr(V);
    // Only text that came from a string is exempt from the length test, and it is cut to FSize
    // below. Every formatted value is still tested.
    tested = vt == platform::varFmtBcd;
  } else {
    InvalidCast();
  }
  if (tested) {
    // Text the cast itself produced must fit the declared size, or it is a truncation error. For
    // example, CAST(123456 AS CHAR(4)) fails, while CAST('abcdef' AS CHAR(4)) gives 'abcd'.
    if (FSize > 0 && std::int64_t(s.size()) > FSize) InvalidCast(u" string data truncation");
  } else if (FSize > 0 && std::int64_t(s.size()) > FSize) {
    s.resize(std::size_t(FSize));
  }
  // For a null-terminated string target with FDecimalPlaces above zero, shorter text is padded
  // with blanks up to FSize.
  if (FDataType == nxtNullString && FDecimalPlaces > 0 && std::int64_t(s.size()) < FSize) {
    // No character field holds more; padding to a larger size would only exhaust memory.
    if (FSize > nxMaxRecordBufferSize) InvalidCast();
    s.append(std::size_t(FSize) - s.size(), u' ');
  }
  return Variant(s);
}

void TnxSqlsfCast::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfCast>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Children and the cached descriptor are dropped first, so nothing from the old state survives
  // the copy.
  Clear();
  FreeLocaleDesc();
  FExp.reset(nxSqlCloneChild(s->FExp.get(), this));
  FDataType = s->FDataType;
  FSize = s->FSize;
  FDecimalPlaces = s->FDecimalPlaces;
  // Names are copied as plain text with no reference node, read through the accessors.
  FCharacterSet = TnxSqlNameRef{nullptr, s->CharacterSetName()};
  FCodepage = s->FCodepage;
  FCollationName = TnxSqlNameRef{nullptr, s->CollationName()};
  FLocale = s->FLocale;
  FCompareFlags.reset(nxSqlCloneChild(s->FCompareFlags.get(), this));
  FLocation = s->FLocation;
  TypeKnown = false;
}

TnxSqlNode* TnxSqlsfCast::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfCast>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlsfCast::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfCast>(ANode);
  // All cast parameters and both children are compared. The source location is not compared.
  return o && NodesIdentical(FExp.get(), o->FExp.get()) && o->FDataType == FDataType && o->FSize == FSize &&
         o->FDecimalPlaces == FDecimalPlaces && o->CharacterSetName() == CharacterSetName() &&
         o->FCodepage == FCodepage && o->CollationName() == CollationName() && o->FLocale == FLocale &&
         NodesIdentical(FCompareFlags.get(), o->FCompareFlags.get());
}

void TnxSqlsfCast::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The marker and the version number let LoadFromStream tell this layout apart from streams that
  // begin directly with the target type.
  Stream.WriteInt(kFormatMarker);
  Stream.WriteInt(1);
  Stream.WriteInt(std::int32_t(FDataType));
  Stream.WriteInt(FDecimalPlaces);
  Stream.WriteNodeOpt(FExp.get());
  Stream.WriteInt(FSize);
  Stream.WriteWString(CharacterSetName());
  Stream.WriteInt(FCodepage);
  Stream.WriteWString(CollationName());
  Stream.WriteInt(FLocale);
  // A presence flag comes before the optional compare flags, and Load reads the same flag.
  Stream.WriteBool(FCompareFlags.get() != nullptr);
  if (FCompareFlags) FCompareFlags->SaveToStream(Stream);
}

void TnxSqlsfCast::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FreeLocaleDesc();
  // The first int is either the format marker or, in streams without one, the target type.
  std::int32_t first = Stream.ReadInt();
  const bool current = first == kFormatMarker;
  if (current) {
    if (Stream.ReadInt() != 1) Stream.Corrupt(u"unknown CAST format");
    first = Stream.ReadInt();
  }
  // The type index and the sizes are range-checked so that a corrupt stream cannot yield an
  // out-of-range type or oversized padding later.
  if (first < 0 || first >= nxFieldTypeCount) Stream.Corrupt(u"CAST target type out of range");
  FDataType = TnxFieldType(first);
  FDecimalPlaces = Stream.ReadInt();
  FExp.reset(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true));
  FSize = Stream.ReadInt();
  if (FSize < 0 || FSize > nxMaxRecordBufferSize || FDecimalPlaces < 0 || FDecimalPlaces > nxMaxRecordBufferSize)
    Stream.Corrupt(u"CAST size or decimals out of range");
  // Fields that only the marked format carries are reset first, so an older stream leaves them at
  // their defaults.
  FCharacterSet = {};
  FCollationName = {};
  FCodepage = 0;
  FLocale = 0;
  if (current) {
    FCharacterSet.Str = Stream.ReadWString();
    FCodepage = Stream.ReadInt();
    FCollationName.Str = Stream.ReadWString();
    FLocale = Stream.ReadInt();
    if (Stream.ReadBool()) {
      FCompareFlags.reset(platform::create<TnxSqlCompareFlags>(this));
      FCompareFlags->LoadFromStream(Stream);
    }
  }
  TypeKnown = false;
}

nxString TnxSqlsfCast::ToString() const {
  // A missing operand is written as NULL.
  return u" CAST(" + (FExp ? FExp->ToString() : nxString(u"NULL")) + u" AS " +
         nxSqlFieldTypeText(FDataType, FDecimalPlaces, FSize) + u" )";
}

void TnxSqlsfCast::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // The node itself is visited first, then its operand.
  Callback(this, UserData);
  if (FExp) FExp->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== lengths

std::int64_t nxSqlOctetCount(const nxString& aText, TnxFieldType aType, TnxLocaleDescriptor* aLocale) {
  // Wide types count two bytes per UTF-16 unit, so 'abc' gives 6. Other types are encoded in the
  // locale's storage codepage, or the ANSI codepage when there is no locale.
  if (aType == nxtWideChar || aType == nxtWideString || aType == nxtBlobWideMemo)
    return 2 * std::int64_t(aText.size());
  const std::uint32_t codepage = aLocale ? aLocale->StorageCodepage() : platform::ansiCodePage();
  return std::int64_t(platform::encodeText(aText, codepage).size());
}

TnxSqlsfLengthBase::~TnxSqlsfLengthBase() { TnxSqlsfLengthBase::Clear(); }

void TnxSqlsfLengthBase::SetArg1(TnxSqlSimpleExpression* aArg) { nxSqlReplaceChild(FArg1, aArg); }
void TnxSqlsfLengthBase::Clear() { nxSqlReplaceChild<TnxSqlSimpleExpression>(FArg1, nullptr); }
bool TnxSqlsfLengthBase::RefersTo(const nxString& aTableName) { return FArg1 && FArg1->RefersTo(aTableName); }
bool TnxSqlsfLengthBase::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FArg1 && FArg1->RefersTo(aTableName, aColumnName);
}
bool TnxSqlsfLengthBase::RefersToContextVars(TnxSqlContext* Context) {
  return FArg1 && FArg1->RefersToContextVars(Context);
}
bool TnxSqlsfLengthBase::Simplify(TnxSqlContext* Context) { return FArg1 && FArg1->Simplify(Context); }
bool TnxSqlsfLengthBase::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FArg1 && FArg1->DependsOn(Context, Table);
}
bool TnxSqlsfLengthBase::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return !FArg1 || FArg1->IsDeterministic(Context, aWithinRow);
}
// Without an argument the length functions are never aggregate, unlike CAST.
bool TnxSqlsfLengthBase::IsAggregate(bool Strict) { return FArg1 && FArg1->IsAggregate(Strict); }
void TnxSqlsfLengthBase::Unbind() {
  if (FArg1) FArg1->Unbind();
  TypeKnown = false;
}
void TnxSqlsfLengthBase::CheckIfStatic(TnxSqlContext* Context) {
  // The static level is folded from the single argument through TnxSqlStaticFold.
  TnxSqlStaticFold f;
  f.Add(FArg1.get(), Context);
  senHasStaticValue = f.Level;
}

TnxFieldType TnxSqlsfLengthBase::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) {
    // The argument must match a short string, and the result is always a 32-bit integer.
    FArg1->MatchType(Context, nxtShortString);
    FType = nxtInt32;
    TypeKnown = true;
  }
  return FType;
}

void TnxSqlsfLengthBase::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // Only an expected Int32 is accepted, which matches what GetType always reports.
  if (ExpectedType != nxtInt32) ErrorTypeMismatch(nxString());
}

void TnxSqlsfLengthBase::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  // GetType is called so that the argument has been checked against string before it is evaluated.
  GetType(Context);
  Variant v;
  FArg1->GetValue(Context, v);
  if (v.isNullOrEmpty()) {
    Value = Variant::null();
  } else if (v.isByteArray()) {
    // Byte arrays are counted in bytes in both modes.
    Value = Variant(int(v.bytes().size()));
  } else {
    const nxString s = platform::varToStr(v);
    const std::int64_t n =
        CountsBytes() ? nxSqlOctetCount(s, FArg1->GetType(Context), FArg1->GetLocaleDesc(Context)) : std::int64_t(s.size());
    Value = Variant(int(n));
  }
  SetCachedValue(Context, Value);
}

void TnxSqlsfLengthBase::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FArg1) FArg1->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlsfCharLen::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfCharLen>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // SetArg1 installs the clone in place of the current argument.
  SetArg1(nxSqlCloneChild(s->FArg1.get(), this));
  FResultUnit = s->FResultUnit;
  TypeKnown = false;
}
TnxSqlNode* TnxSqlsfCharLen::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfCharLen>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlsfCharLen::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfCharLen>(ANode);
  return o && NodesIdentical(FArg1.get(), o->FArg1.get()) && o->FResultUnit == FResultUnit;
}
void TnxSqlsfCharLen::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetArg1(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
  const std::int32_t unit = Stream.ReadInt();
  // Only the two known units are accepted from a stream.
  if (unit != clruCharCount && unit != clruBytes) Stream.Corrupt(u"length unit out of range");
  FResultUnit = TnxSqlCharLenResultUnit(unit);
}
void TnxSqlsfCharLen::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The argument is written as a required node, and Load reads it with the optional flag off.
  Stream.WriteNode(FArg1.get());
  Stream.WriteInt(FResultUnit);
}
nxString TnxSqlsfCharLen::ToString() const {
  // The octet unit is written as USING OCTETS inside the parentheses.
  return u" CHAR_LENGTH(" + FArg1->ToString() + (FResultUnit == clruBytes ? u" USING OCTETS " : u"") + u")";
}

void TnxSqlsfOctetLen::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfOctetLen>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetArg1(nxSqlCloneChild(s->FArg1.get(), this));
  TypeKnown = false;
}
TnxSqlNode* TnxSqlsfOctetLen::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfOctetLen>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlsfOctetLen::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfOctetLen>(ANode);
  return o && NodesIdentical(FArg1.get(), o->FArg1.get());
}
void TnxSqlsfOctetLen::LoadFromStream(TnxSqlPSMReader& Stream) {
  SetArg1(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlsfOctetLen::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FArg1.get()); }
nxString TnxSqlsfOctetLen::ToString() const { return u" OCTET_LENGTH(" + FArg1->ToString() + u")"; }

// =================================================================== registration

namespace {
const platform::ClassInfo* const* castClasses() {
  // The null entry ends the table, and both loops below stop on it.
  static const platform::ClassInfo* const classes[] = {&TnxSqlCompareFlags::staticClassInfo(),
                                                       &TnxSqlsfCast::staticClassInfo(),
                                                       &TnxSqlsfCharLen::staticClassInfo(),
                                                       &TnxSqlsfOctetLen::staticClassInfo(), nullptr};
  return classes;
}
}  // namespace

void nxsqlCondExpCastRegister() {
  // Every class in the table is registered, and the same table drives unregistering, so the two
  // always cover the same classes.
  for (const platform::ClassInfo* const* c = castClasses(); *c; ++c) RegisterSqlNodeClass(**c);
}
void nxsqlCondExpCastUnregister() {
  for (const platform::ClassInfo* const* c = castClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
