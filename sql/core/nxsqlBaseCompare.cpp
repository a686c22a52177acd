// The three-way comparison of values, shared by the proxies and the
// expressions (declared in nxsqlBase.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "nxsqlBase.h"
#include "plCodePage.h"
#include "plCollation.h"
#include "plFormat.h"
#include "plFormatSettings.h"

using platform::Variant;
using platform::VarType;

namespace {

// The order codes are a sign shifted up by one, so a -1/0/1 result maps onto them by adding 1.
// kOrderNullMet says a NULL took part and no order holds.
constexpr std::int32_t kOrderLess = 0, kOrderEqual = 1, kOrderGreater = 2, kOrderNullMet = 3;

template <class T>
std::int32_t threeWay(T a, T b) {
  // Only operator< is used, so a NaN against anything fails both tests and yields kOrderEqual. The
  // float callers below sort out NaN before they get here.
  return a < b ? kOrderLess : (b < a ? kOrderGreater : kOrderEqual);
}

bool isUtf16(VarType t) { return t == platform::varOleStr || t == platform::varUString; }


// Both UTF-16 kinds and decoded 8-bit text are one string kind here.
VarType kindOf(const Variant& v) {
  const VarType t = v.type();
  // An array type keeps its array flag and element type, so it never equals a scalar kind. Other
  // types lose their flag bits through the mask.
  if (t & platform::varArray) return t;
  if (isUtf16(t) || t == platform::varString) return platform::varOleStr;
  return t & platform::varTypeMask;
}


// ---- the generic ordering: numbers by exact value, strings by code units.

enum class NumKind { None, Integer, Currency, Float, Bcd };

// Boolean counts as an integer and Date as a float, so both take part in numeric comparison with
// the other numbers.
NumKind numKind(VarType t) {
  if (nxSqlIsSignedIntegerVar(t)) return NumKind::Integer;
  switch (t) {
    case platform::varUInt64:
    case platform::varBoolean:
      return NumKind::Integer;
    case platform::varCurrency:
      return NumKind::Currency;
    case platform::varSingle:
    case platform::varDouble:
    case platform::varDate:
      return NumKind::Float;
    case platform::varFmtBcd:
      return NumKind::Bcd;
    default:
      return NumKind::None;
  }
}

// Integers and currency in ten-thousandths, exactly.
__int128 scaledOf(const Variant& v) {
  const VarType t = v.type();
  if (t == platform::varCurrency) return v.toCurrency().value;
  // True scales to -10000, i.e. minus one, so on this numeric path True sorts below False and
  // equals the integer -1.
  if (t == platform::varBoolean) return __int128(v.toBoolean() ? -1 : 0) * 10000;
  if (t == platform::varUInt64) return __int128(v.toUInt64()) * 10000;
  // The remaining integers go through Int64. The integer 5 and the currency 5.0000 both give 50000
  // and compare equal.
  return __int128(v.toInt64()) * 10000;
}

// A decimal text "-123.45" as sign, integer digits and fraction digits
// without redundant zeros, compared by value.
struct DecimalText {
  bool negative = false;
  std::string integer;
  std::string fraction;
};

// Reads an optional sign, digits and at most one dot. "-0012.3400" gives negative, "12" and "34";
// "-0.000" leaves both parts empty and drops the sign, so it equals "0".
DecimalText decimalOf(const std::string& aText) {
  DecimalText d;
  std::size_t i = 0;
  if (i < aText.size() && (aText[i] == '-' || aText[i] == '+')) d.negative = aText[i++] == '-';
  const std::size_t dot = aText.find('.', i);
  d.integer = aText.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
  if (dot != std::string::npos) d.fraction = aText.substr(dot + 1);
  // find_first_not_of returns npos for an all-zero part, and the min with size then erases all of
  // it.
  d.integer.erase(0, std::min(d.integer.find_first_not_of('0'), d.integer.size()));
  while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.pop_back();
  if (d.integer.empty() && d.fraction.empty()) d.negative = false;
  return d;
}

std::int32_t compareDecimals(const DecimalText& a, const DecimalText& b) {
  if (a.negative != b.negative) return a.negative ? kOrderLess : kOrderGreater;
  // With leading zeros gone, a longer integer part means a larger magnitude. Parts of equal length
  // compare digit by digit as strings.
  std::int32_t magnitude = threeWay(a.integer.size(), b.integer.size());
  if (magnitude == kOrderEqual) magnitude = threeWay(a.integer, b.integer);
  // With trailing zeros gone, fraction digits compare left to right as strings. "5" is above "45"
  // (0.5 > 0.45), and "4" is below "45" as its prefix.
  if (magnitude == kOrderEqual) magnitude = threeWay(a.fraction, b.fraction);
  // When both are negative, the larger magnitude is the smaller value, so the order flips.
  if (a.negative && magnitude != kOrderEqual) magnitude = magnitude == kOrderLess ? kOrderGreater : kOrderLess;
  return magnitude;
}

std::string decimalTextOf(const Variant& v) {
  // The invariant settings fix the text's decimal separator whatever the locale, so decimalOf can
  // split on it.
  const platform::FormatSettings& fs = platform::invariantFormatSettings();
  switch (numKind(v.type())) {
    case NumKind::Bcd:
      return platform::toUtf8(platform::bcdToStr(v.fmtBcd(), fs));
    case NumKind::Currency: {
      const __int128 s = scaledOf(v);
      const bool neg = s < 0;
      // The magnitude is taken in unsigned arithmetic, so the most negative value negates without
      // overflow. A scaled value of -125000 prints as "-12.5000".
      const unsigned __int128 m = neg ? -static_cast<unsigned __int128>(s) : static_cast<unsigned __int128>(s);
      const auto whole = static_cast<unsigned long long>(m / 10000);
      const auto frac = static_cast<unsigned>(m % 10000);
      char text[48];
      std::snprintf(text, sizeof text, "%s%llu.%04u", neg ? "-" : "", whole, frac);
      return text;
    }
    default: {
      // Integers divide back exactly, and the widest UInt64 with its sign still fits the 32-byte
      // buffer.
      const __int128 s = scaledOf(v) / 10000;
      char text[32];
      std::snprintf(text, sizeof text, "%s%llu", s < 0 ? "-" : "",
                    static_cast<unsigned long long>(s < 0 ? -s : s));
      return text;
    }
  }
}

long double floatOf(const Variant& v) {
  switch (numKind(v.type())) {
    case NumKind::Float:
      return v.toDouble();
    case NumKind::Currency:
      return v.toCurrency().toLongDouble();
    case NumKind::Bcd:
      return std::strtold(platform::toUtf8(platform::bcdToStr(v.fmtBcd(), platform::invariantFormatSettings())).c_str(),
                          nullptr);
    case NumKind::Integer:
      // UInt64 converts directly. The other integers come from the scaled value divided back, so
      // Boolean True gives -1.
      return v.type() == platform::varUInt64 ? static_cast<long double>(v.toUInt64())
                                             : static_cast<long double>(scaledOf(v) / 10000);
    default:
      return 0;
  }
}

// A float as it is, a decimal rounded to the nearest double.
double nearestDoubleOf(const Variant& v) {
  const NumKind k = numKind(v.type());
  if (k == NumKind::Currency) {
    // Exact below 2^53 ten-thousandths: one correctly rounded division.
    const std::int64_t scaled = v.toCurrency().value;
    if (scaled > -(std::int64_t(1) << 53) && scaled < (std::int64_t(1) << 53)) return double(scaled) / 10000.0;
  } else if (k != NumKind::Bcd) {
    return v.toDouble();
  }
  // Larger currency values and every BCD go through their decimal text, which strtod rounds to the
  // nearest double.
  return std::strtod(decimalTextOf(v).c_str(), nullptr);
}

std::int32_t compareNumbers(const Variant& a, const Variant& b) {
  const NumKind ka = numKind(a.type()), kb = numKind(b.type());
  if (ka == NumKind::Float || kb == NumKind::Float) {
    // A decimal (currency or BCD) against a float compares as its nearest
    // double, for order and equality alike: NUMERIC 0.10 equals the DOUBLE 0.1.
    const bool decimal = ka == NumKind::Bcd || kb == NumKind::Bcd || ka == NumKind::Currency || kb == NumKind::Currency;
    const long double x = decimal ? nearestDoubleOf(a) : floatOf(a), y = decimal ? nearestDoubleOf(b) : floatOf(b);
    // Two NaNs compare equal, and a NaN sorts below every number.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? kOrderEqual : (std::isnan(x) ? kOrderLess : kOrderGreater);
    return threeWay(x, y);
  }
  // A BCD against an integer or a currency compares by exact decimal text, with no rounding.
  if (ka == NumKind::Bcd || kb == NumKind::Bcd) return compareDecimals(decimalOf(decimalTextOf(a)), decimalOf(decimalTextOf(b)));
  // Integers and currency compare as exact 128-bit counts of ten-thousandths.
  return threeWay(scaledOf(a), scaledOf(b));
}

std::int32_t compareGeneric(const Variant& a, const Variant& b) {
  // A NULL on either side gives kOrderNullMet, not an order.
  if (a.isNull() || b.isNull()) return kOrderNullMet;
  if (a.isByteArray() && b.isByteArray()) return nxSqlCompareBytes(a.bytes(), b.bytes());
  // Strings of either width compare by UTF-16 code units here, without collation.
  if (a.isString() && b.isString()) return nxSqlCompareWideOrdinal(nxSqlVariantText(a), nxSqlVariantText(b));
  if (numKind(a.type()) != NumKind::None && numKind(b.type()) != NumKind::None) return compareNumbers(a, b);
  try {
    // Any relationship other than these three also falls through to the text comparison below.
    switch (platform::varCompareValue(a, b)) {
      case platform::VarRelationship::LessThan: return kOrderLess;
      case platform::VarRelationship::Equal: return kOrderEqual;
      case platform::VarRelationship::GreaterThan: return kOrderGreater;
      default: break;
    }
  } catch (const platform::RuntimeError&) {
    // A text that is no number against a number: order by text below.
  }
  return nxSqlCompareWideOrdinal(platform::varToStr(a), platform::varToStr(b));
}

std::int32_t collateText(std::uint32_t aLocale, std::uint32_t aFlags, const nxString& a, const nxString& b) {
  // Locale 0 means ordinal code-unit order. Otherwise the platform's result is shifted onto the
  // order codes.
  if (aLocale == 0) return nxSqlCompareWideOrdinal(a, b);
  return platform::compareString(aLocale, aFlags, a, b) + 1;
}

}  // namespace

nxString nxSqlVariantText(const Variant& v) {
  // An 8-bit string is converted from the ANSI code page before comparison.
  if (v.type() == platform::varString) return platform::ansiToUnicode(v.astring());
  return v.ustring();
}

std::int32_t nxSqlCompareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = std::min(a.size(), b.size());
  // memcmp is skipped for an empty prefix, where data() may be null.
  const int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? kOrderLess : kOrderGreater;
  // On an equal prefix the shorter array sorts first: {1,2} is below {1,2,0}.
  return threeWay(a.size(), b.size());
}

std::int32_t nxSqlCompareWideOrdinal(platform::UnicodeStringView a, platform::UnicodeStringView b) {
  const std::size_t n = std::min(a.size(), b.size());
  // Code units compare as unsigned 16-bit values, so a surrogate pair orders by its units, not by
  // code point.
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return std::uint16_t(a[i]) < std::uint16_t(b[i]) ? kOrderLess : kOrderGreater;
  return threeWay(a.size(), b.size());
}

std::int32_t nxSqlCompareVariants(const Variant& aLeft, const Variant& aRight, std::uint32_t aLocale,
                                  std::uint32_t aFlags) {
  // kindOf merges the text kinds, so an 8-bit string and a UTF-16 string reach the varOleStr case
  // together.
  const VarType l = kindOf(aLeft), r = kindOf(aRight);
  if (l == r) {
    switch (l) {
      case platform::varSmallint:
      case platform::varInteger:
      case platform::varShortInt:
      case platform::varByte:
      case platform::varWord:
      case platform::varLongWord:
      case platform::varInt64:
        // All these kinds fit Int64. varUInt64 is not among them and takes the generic path.
        return threeWay(aLeft.toInt64(), aRight.toInt64());
      case platform::varSingle:
      case platform::varDouble:
      case platform::varDate: {
        const double x = aLeft.toDouble(), y = aRight.toDouble();
        // A NaN leaves the fast path; compareGeneric then orders it below every number.
        if (std::isnan(x) || std::isnan(y)) break;
        return threeWay(x, y);
      }
      case platform::varOleStr:
        // Two UTF-16 values collate as stored, with no conversion copy.
        if (isUtf16(aLeft.type()) && isUtf16(aRight.type()))
          return collateText(aLocale, aFlags, aLeft.ustring(), aRight.ustring());
        return collateText(aLocale, aFlags, nxSqlVariantText(aLeft), nxSqlVariantText(aRight));
      case platform::varBoolean:
        // True is stored as all ones: it sorts above False.
        return threeWay(aLeft.toBoolean() ? 0xFFFF : 0, aRight.toBoolean() ? 0xFFFF : 0);
      default:
        break;
    }
  } else if (nxSqlIsSignedIntegerVar(l) && nxSqlIsSignedIntegerVar(r)) {
    // Mixed signed integer kinds, such as a Smallint against an Int64, compare as Int64 directly.
    return threeWay(aLeft.toInt64(), aRight.toInt64());
  }
  return compareGeneric(aLeft, aRight);
}

std::int32_t nxSqlCompareVariantsNullEqual(const Variant& aLeft, const Variant& aRight, std::uint32_t aLocale,
                                           std::uint32_t aFlags) {
  // Only two NULLs count as equal here. A single NULL still gives kOrderNullMet, and
  // nxSqlCompareVariants alone gives kOrderNullMet for two NULLs as well.
  if (aLeft.isNull() && aRight.isNull()) return kOrderEqual;
  return nxSqlCompareVariants(aLeft, aRight, aLocale, aFlags);
}
