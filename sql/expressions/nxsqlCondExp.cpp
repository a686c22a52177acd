/*
 * Supplies the shared groundwork for SQL conditional expressions: type promotion for numeric and
 * string field types, module start-up and shutdown, text and time helpers, locale selection,
 * relational comparison of variants and byte-level equality comparers for native fields. A
 * comparison enters at nxSqlCompareByRelOp, which rejects nulls, compares binary values by bytes,
 * checks and picks the locale, trims padded strings and hands off to evalRelOp. evalRelOp applies
 * the float, date and currency tolerances before falling back to nxSqlCompareVariants. The
 * tolerances and date bounds are module state that setConstants fills when nxsqlCondExpInitialize
 * runs. nxSqlNativeComparerFor builds a comparer only when two fields share a type whose equality
 * the raw bytes decide, and returns nullptr otherwise.
 */
#include "nxsqlCondExp.h"

#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpString.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpContains.h"
#include "nxsqlCondExpLike.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlCondExpInterval.h"
#include "nxsqlCondExpExpr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "nxllLockedFuncs.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlCondExpInt.h"
#include "plCodePage.h"
#include "plCollation.h"
#include "plFormat.h"
#include "plFormatSettings.h"

using platform::Variant;
using platform::VarType;

// --------------------------------------------------------------- promotion

TnxFieldType nxSqlPromoteNumericType(TnxFieldType a, TnxFieldType b) {
  // Integer pairs are tested first, so even two identical integer types yield nxtInt64. An integer
  // paired with a non-integer takes the non-integer type, and two different non-integer types go
  // to nxtExtended; for example, Int32 with Double gives Double, and Single with Double gives
  // Extended.
  const bool intA = nxSqlIsIntegerType(a), intB = nxSqlIsIntegerType(b);
  if (intA && intB) return nxtInt64;
  if (a == b) return a;
  if (intA) return b;
  if (intB) return a;
  return nxtExtended;
}

// Picks a row by the left type and an entry by the right type's column. For example, ShortString
// with NullString reads kShortRow[4] and gives nxtNullString, and Char with WideChar reads
// kCharRow[1] and gives nxtWideString. A right type outside the seven columns, or a left type
// without a row, returns the left type unchanged.
TnxFieldType nxSqlPromoteStringType(TnxFieldType a, TnxFieldType b) {
  // Column order of the rows below.
  auto column = [](TnxFieldType t) -> int {
    switch (t) {
      case nxtChar: return 0;
      case nxtWideChar: return 1;
      case nxtBlobMemo: return 2;
      case nxtShortString: return 3;
      case nxtNullString: return 4;
      case nxtWideString: return 5;
      case nxtBlobWideMemo: return 6;
      default: return -1;
    }
  };
  // Each row lists the result for one left type, indexed by column(b); nxtNullString shares the
  // Char row and nxtWideChar shares the Wide row.
  static constexpr TnxFieldType kCharRow[7] = {nxtNullString, nxtWideString, nxtBlobMemo, nxtNullString,
                                               nxtNullString, nxtWideString, nxtBlobWideMemo};
  static constexpr TnxFieldType kShortRow[7] = {nxtShortString, nxtWideString, nxtBlobMemo, nxtShortString,
                                                nxtNullString,  nxtWideString, nxtBlobWideMemo};
  static constexpr TnxFieldType kWideRow[7] = {nxtWideString, nxtWideString, nxtBlobWideMemo, nxtWideString,
                                               nxtWideString, nxtWideString, nxtBlobWideMemo};
  static constexpr TnxFieldType kMemoRow[7] = {nxtBlobMemo, nxtWideString, nxtBlobMemo,    nxtBlobMemo,
                                               nxtBlobMemo, nxtBlobWideMemo, nxtBlobWideMemo};
  const int c = column(b);
  if (c < 0) return a;
  switch (a) {
    case nxtChar:
    case nxtNullString: return kCharRow[c];
    case nxtShortString: return kShortRow[c];
    case nxtWideChar:
    case nxtWideString: return kWideRow[c];
    case nxtBlobMemo: return kMemoRow[c];
    case nxtBlobWideMemo: return nxtBlobWideMemo;
    default: return a;
  }
}

TnxFieldType nxSqlPromoteType(TnxFieldType a, TnxFieldType b) {
  if (nxSqlIsNumericType(a) && nxSqlIsNumericType(b)) return nxSqlPromoteNumericType(a, b);
  if (nxSqlIsStringType(a) && nxSqlIsStringType(b)) return nxSqlPromoteStringType(a, b);
  // Mixed numeric and string operands, or any other pairing, keep the left type.
  return a;
}

// Returns the field whose type the promotion moves toward: when the promoted type differs from the
// first field's type, the second field is chosen. For example, Int32 with Double promotes to
// Double, which is not Int32, so aSecond is returned.
InxSqlNativeField* nxSqlPickPromotedField(InxSqlNativeField* aFirst, InxSqlNativeField* aSecond) {
  const TnxFieldType t1 = aFirst->NativeFieldType(), t2 = aSecond->NativeFieldType();
  if (t1 == t2) return aFirst;
  if (nxSqlIsNumericType(t1) && nxSqlIsNumericType(t2))
    return nxSqlPromoteNumericType(t1, t2) != t1 ? aSecond : aFirst;
  if (nxSqlIsStringType(t1) && nxSqlIsStringType(t2)) return nxSqlPromoteStringType(t1, t2) != t1 ? aSecond : aFirst;
  return aFirst;
}

// ---------------------------------------------------------- module state

namespace {

// Counts nested initialize and finalize calls for this module.
TnxUseCount gCondExpUseCount{0};
// These start-up values hold until setConstants runs; before then the date tolerance and both date
// bounds are zero.
double gFloatTolerance = 1e-10;
double gDateTolerance = 0;
platform::DateTime gLowestDate = 0;
platform::DateTime gHighestDate = 0;

void setConstants() {
  gFloatTolerance = 1e-10;
  // One millisecond in DateTime units, taken as the difference between two encoded times one
  // millisecond apart.
  gDateTolerance = platform::encodeTime(0, 0, 0, 2) - platform::encodeTime(0, 0, 0, 1);
  gLowestDate = platform::encodeDate(1, 1, 1);
  gHighestDate = platform::encodeDate(9999, 12, 31);
}

}  // namespace

double nxSqlFloatTolerance() { return gFloatTolerance; }
double nxSqlDateTolerance() { return gDateTolerance; }
platform::DateTime nxSqlLowestDate() { return gLowestDate; }
platform::DateTime nxSqlHighestDate() { return gHighestDate; }

// The registrations are passed to nxUseCountStart together with the dependency on the base module.
void nxsqlCondExpInitialize() {
  static const TnxModuleDependency deps[] = {{nxsqlBaseInitialize, nxsqlBaseFinalize}};
  nxUseCountStart(gCondExpUseCount, deps, [] {
    setConstants();
    nxsqlCondExpAggregateRegister();  // first in the list of streamed classes
    nxsqlCondExpExprRegister();
    nxsqlCondExpCondRegister();
    nxsqlCondExpFactorRegister();
    nxsqlCondExpContainsRegister();
    nxsqlCondExpCastRegister();
    nxsqlCondExpCaseRegister();
    nxsqlCondExpStringRegister();
    nxsqlCondExpLikeRegister();
    nxsqlCondExpIntervalRegister();
    nxsqlCondExpDateRegister();
  });
}

// Unregisters in exactly the reverse order of registration in nxsqlCondExpInitialize.
void nxsqlCondExpFinalize() {
  static const TnxModuleDependency deps[] = {{nxsqlBaseInitialize, nxsqlBaseFinalize}};
  nxUseCountFinish(gCondExpUseCount, deps, [] {
    nxsqlCondExpDateUnregister();
    nxsqlCondExpIntervalUnregister();
    nxsqlCondExpLikeUnregister();
    nxsqlCondExpStringUnregister();
    nxsqlCondExpCaseUnregister();
    nxsqlCondExpCastUnregister();
    nxsqlCondExpContainsUnregister();
    nxsqlCondExpFactorUnregister();
    nxsqlCondExpCondUnregister();
    nxsqlCondExpExprUnregister();
    nxsqlCondExpAggregateUnregister();
  });
}

// ----------------------------------------------------------------- helpers

nxString nxSqlTrimTrailingBlanks(platform::UnicodeStringView S) {
  // Only U+0020 counts as a blank, so tabs stay in place; an all-blank string becomes empty.
  std::size_t n = S.size();
  while (n > 0 && S[n - 1] == u' ') --n;
  return nxString(S.substr(0, n));
}

platform::VarType nxSqlVarType(const Variant& V) { return V.type(); }

// Returns a 1-based position with 0 meaning not found; for example, 'b' in "abc" gives 2.
std::int32_t nxSqlFindChar(char16_t aUnit, platform::UnicodeStringView S) {
  const std::size_t i = S.find(aUnit);
  return i == platform::UnicodeStringView::npos ? 0 : std::int32_t(i + 1);
}

std::int32_t nxSqlFindSubstring(platform::UnicodeStringView aNeedle, platform::UnicodeStringView aHaystack) {
  // An empty needle matches at position 1, even in an empty haystack.
  if (aNeedle.empty()) return 1;
  if (aHaystack.size() < aNeedle.size()) return 0;
  const std::size_t i = aHaystack.find(aNeedle);
  return i == platform::UnicodeStringView::npos ? 0 : std::int32_t(i + 1);
}

namespace {

// Floor division with the remainder in 0 .. aBase - 1.
std::int64_t carryInto(std::int64_t& aValue, std::int64_t aBase) {
  // Example: aValue -250 with base 1000 gives a truncated quotient of 0 and a remainder of -250,
  // which is raised to 750 with the carry lowered to -1.
  std::int64_t carry = aValue / aBase;
  aValue %= aBase;
  if (aValue < 0) {
    aValue += aBase;
    --carry;
  }
  return carry;
}

}  // namespace

// Each argument is split by its unit size: the remainder is added at its own level and the
// quotient at the next level up, and carryInto normalises each level in turn. For example, 10:30
// plus 90 minutes gives min = 30+30 = 60, which carries 1, so hour = 10+1+1 = 12 and the result is
// 12:00. Also, 00:10 minus 20 minutes gives min -10, which becomes 50 with a borrow, then hour -1
// becomes 23 with a day carry of -1, so the result is 23:50 on the previous day.
platform::DateTime nxSqlAddTimeParts(platform::DateTime aValue, std::int32_t aHours, std::int32_t aMinutes,
                                     std::int32_t aSeconds, std::int32_t aMilliseconds) {
  int h = 0, m = 0, s = 0, ms = 0;
  platform::decodeTime(aValue, h, m, s, ms);
  std::int64_t msec = ms + aMilliseconds % 1000;
  const std::int64_t secCarry = carryInto(msec, 1000);
  std::int64_t sec = s + aSeconds % 60 + secCarry;
  const std::int64_t minCarry = carryInto(sec, 60);
  std::int64_t min = m + aMinutes % 60 + aSeconds / 60 + minCarry;
  const std::int64_t hourCarry = carryInto(min, 60);
  std::int64_t hour = h + aHours % 24 + aMinutes / 60 + hourCarry;
  const std::int64_t dayCarry = carryInto(hour, 24);
  // Whole days come from the hours argument plus any carry out of the hour level.
  const std::int64_t days = aHours / 24 + dayCarry;
  // Before 1899-12-30 the fraction counts away from zero: rebuild the value
  // from the day number and the time instead of adding the two.
  return platform::combineDateTime(std::trunc(aValue) + double(days),
                                   platform::encodeTime(int(hour), int(min), int(sec), int(msec)));
}

// ------------------------------------------------------------------ locales

bool nxSqlLocalesCompatible(const TnxLocaleDescriptor* aFirst, const TnxLocaleDescriptor* aSecond) {
  // A missing locale or a default string-literal locale is compatible with any other locale.
  if (!aFirst || !aSecond) return true;
  if (aFirst->IsDefaultStringLiteralLocale() || aSecond->IsDefaultStringLiteralLocale()) return true;
  return aFirst->IsCompareable(aSecond);
}

// On incompatible locales this returns false and leaves aChosen unchanged. Otherwise the first
// locale wins unless it is null or the default literal locale, and then the second is taken, even
// if that is null.
bool nxSqlChooseLocale(TnxLocaleDescriptor* aFirst, TnxLocaleDescriptor* aSecond, TnxLocaleDescriptor*& aChosen) {
  if (!nxSqlLocalesCompatible(aFirst, aSecond)) return false;
  aChosen = aFirst && !aFirst->IsDefaultStringLiteralLocale() ? aFirst : aSecond;
  return true;
}

// The preference order is a non-default first locale, then a non-default second, then whichever is
// non-null; with both null, the locale and flags are 0.
void nxSqlComparisonLocale(const TnxLocaleDescriptor* aFirst, const TnxLocaleDescriptor* aSecond,
                           std::uint32_t& aLocale, std::uint32_t& aFlags) {
  const TnxLocaleDescriptor* chosen = nullptr;
  if (aFirst && !aFirst->IsDefaultStringLiteralLocale())
    chosen = aFirst;
  else if (aSecond && !aSecond->IsDefaultStringLiteralLocale())
    chosen = aSecond;
  else
    chosen = aFirst ? aFirst : aSecond;
  aLocale = chosen ? chosen->Locale() : 0;
  aFlags = chosen ? chosen->Flags() : 0;
}

// --------------------------------------------------------------- comparison

namespace {

// These are the result codes of nxSqlCompareVariants and nxSqlCompareBytes as tested below.
constexpr std::int32_t kLess = 0, kEqual = 1, kGreater = 2;

}  // namespace

namespace {

// Any operator not listed, such as not-equal, holds on less or greater.
bool applyRelOp(TnxSqlRelOp aRelOp, std::int32_t aResult) {
  switch (aRelOp) {
    case roEQ: return aResult == kEqual;
    case roLE: return aResult == kLess || aResult == kEqual;
    case roL: return aResult == kLess;
    case roG: return aResult == kGreater;
    case roGE: return aResult == kEqual || aResult == kGreater;
    default: return aResult == kLess || aResult == kGreater;
  }
}

// The bytes a value stands for in a byte comparison.
std::string bytesOf(const Variant& v) {
  if (v.isByteArray()) {
    const auto b = v.bytes();
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  return platform::encodeText(platform::varToStr(v), platform::ansiCodePage());
}

// Equality within the tolerance for the four tolerant pairs; nullopt otherwise.
std::optional<bool> tolerantEqual(const Variant& l, const Variant& r) {
  const VarType lt = l.type() & platform::varTypeMask, rt = r.type() & platform::varTypeMask;
  if (lt != rt) return std::nullopt;
  switch (lt) {
    case platform::varDouble:
      return std::fabs(l.toDouble() - r.toDouble()) < gFloatTolerance;
    case platform::varDate:
      return std::fabs(l.toDouble() - r.toDouble()) < gDateTolerance;
    case platform::varSingle:
      return std::fabs(static_cast<long double>(l.toSingle()) - static_cast<long double>(r.toSingle())) <
             gFloatTolerance;
    case platform::varCurrency:
      return std::fabs(static_cast<long double>(l.toCurrency().value - r.toCurrency().value) / 10000) <
             gFloatTolerance;
    default:
      return std::nullopt;
  }
}

// Handles the special equality cases, the four ordering operators, the begins-with pair and a
// default not-equal branch.
bool evalRelOp(TnxSqlRelOp aRelOp, const Variant& l, const Variant& r, std::uint32_t aLocale, std::uint32_t aFlags) {
  const VarType lt = l.type() & platform::varTypeMask, rt = r.type() & platform::varTypeMask;
  switch (aRelOp) {
    case roEQ: {
      // Against a Boolean, an Int64 counts as true only when it is exactly 1. So True = 2 is
      // false, while False = 5 is true, because both sides are false.
      if (lt == platform::varBoolean && rt == platform::varInt64) return l.toBoolean() == (r.toInt64() == 1);
      if (rt == platform::varBoolean && lt == platform::varInt64) return r.toBoolean() == (l.toInt64() == 1);
      if (const auto eq = tolerantEqual(l, r)) return *eq;
      return nxSqlCompareVariants(l, r, aLocale, aFlags) == kEqual;
    }
    case roLE:
    case roL:
    case roG:
    case roGE:
      return applyRelOp(aRelOp, nxSqlCompareVariants(l, r, aLocale, aFlags));
    case roBeginsWith:
    case roDoesNotBeginWith: {
      // The left text begins with the right one (compared as the locale says).
      const nxString ls = l.toString(), rs = r.toString();
      // A left string shorter than the right one never begins with it; an empty right string is a
      // prefix of any left string.
      const bool begins = ls.size() >= rs.size() && nxSqlCompareVariants(Variant(nxString(ls.substr(0, rs.size()))),
                                                                         Variant(rs), aLocale, aFlags) == kEqual;
      return begins == (aRelOp == roBeginsWith);
    }
    // Any remaining operator is treated as not-equal: the tolerant result is negated, or else the
    // result is less or greater.
    default: {
      if (const auto eq = tolerantEqual(l, r)) return !*eq;
      const std::int32_t c = nxSqlCompareVariants(l, r, aLocale, aFlags);
      return c == kLess || c == kGreater;
    }
  }
}

}  // namespace

bool nxSqlCompareByRelOp(TnxSqlRelOp aRelOp, const Variant& aLeft, const Variant& aRight,
                         TnxLocaleDescriptor* aLeftLocale, TnxLocaleDescriptor* aRightLocale, bool aLeftPadded,
                         bool aRightPadded, bool aSkipLocaleCheck) {
  // A null on either side makes every operator false, including not-equal.
  if (aLeft.isNull() || aRight.isNull()) return false;
  if (aRelOp == roNone) nxAssertionFailed("roNone in a comparison", "nxsqlCondExp", __LINE__);
  // Binary values compare by their bytes: a collation would give control
  // characters no weight and make different values equal.
  if (aLeft.isByteArray() || aRight.isByteArray()) {
    const std::string a = bytesOf(aLeft), b = bytesOf(aRight);
    return applyRelOp(aRelOp, nxSqlCompareBytes({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()},
                                           {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()}));
  }
  if (!aSkipLocaleCheck && !nxSqlLocalesCompatible(aLeftLocale, aRightLocale))
    throw EnxInternalSQLException(u"Incompatible locales");
  std::uint32_t locale = 0, flags = 0;
  nxSqlComparisonLocale(aLeftLocale, aRightLocale, locale, flags);
  // The padded flags take effect only on string values; for other types the flags are ignored.
  const bool trimLeft = aLeftPadded && aLeft.isString();
  const bool trimRight = aRightPadded && aRight.isString();
  if (!trimLeft && !trimRight) return evalRelOp(aRelOp, aLeft, aRight, locale, flags);
  const Variant l = trimLeft ? Variant(nxSqlTrimTrailingBlanks(nxSqlVariantText(aLeft))) : aLeft;
  const Variant r = trimRight ? Variant(nxSqlTrimTrailingBlanks(nxSqlVariantText(aRight))) : aRight;
  return evalRelOp(aRelOp, l, r, locale, flags);
}

// --------------------------------------------------------- native comparers

namespace {

// Reading through memcpy means p need not be aligned for T.
template <class T>
T load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One comparer class per stored representation: Eq::equal(a, b, units).
template <class Eq>
class NativeComparer final : public TnxSqlNativeComparer {
 public:
  using TnxSqlNativeComparer::TnxSqlNativeComparer;
  const char* ClassName() const override { return Eq::kName; }
  // Gives tsbUnknown when either side is null, otherwise tsbTrue or tsbFalse from Eq::equal.
  TnxSqlTriStateBool Compare() override {
    const std::uint8_t *a, *b;
    // With direct access, the null flags and data are read straight from the record buffers at the
    // offsets that NativeAccess filled in; otherwise the field interface supplies them.
    if (FDirect) {
      const std::uint8_t* r1 = *A1.RecordBuffer;
      const std::uint8_t* r2 = *A2.RecordBuffer;
      // A field is null when its null byte has any bit of its mask set.
      if ((r1[A1.NullOffset] & A1.NullMask) | (r2[A2.NullOffset] & A2.NullMask)) return tsbUnknown;
      a = r1 + A1.FieldOffset;
      b = r2 + A2.FieldOffset;
    } else {
      if (F1->NativeIsNull() || F2->NativeIsNull()) return tsbUnknown;
      a = F1->NativeFieldBuffer();
      b = F2->NativeFieldBuffer();
    }
    return Eq::equal(a, b, FUnits) ? tsbTrue : tsbFalse;
  }
};

template <std::size_t kBytes>
struct BytesEq {
  // Compares exactly kBytes bytes and ignores the unit count.
  static bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t) {
    return std::memcmp(a, b, kBytes) == 0;
  }
};

// Declares a tag struct whose kName is the stringised Name, and which inherits the fixed-width
// byte comparison.
#define NX_BYTES_COMPARER(Tag, Name, Bytes)     \
  struct Tag : BytesEq<Bytes> {                 \
    static constexpr const char* kName = #Name; \
  };
NX_BYTES_COMPARER(CharEq, TnxSqlCharComparer, 1)
NX_BYTES_COMPARER(WideCharEq, TnxSqlWideCharComparer, 2)
NX_BYTES_COMPARER(ByteEq, TnxSqlByteComparer, 1)
NX_BYTES_COMPARER(Word16Eq, TnxSqlWord16Comparer, 2)
NX_BYTES_COMPARER(Word32Eq, TnxSqlWord32Comparer, 4)
NX_BYTES_COMPARER(Int8Eq, TnxSqlInt8Comparer, 1)
NX_BYTES_COMPARER(Int16Eq, TnxSqlInt16Comparer, 2)
NX_BYTES_COMPARER(Int32Eq, TnxSqlInt32Comparer, 4)
NX_BYTES_COMPARER(Int64Eq, TnxSqlInt64Comparer, 8)
#undef NX_BYTES_COMPARER

struct BooleanEq {
  static constexpr const char* kName = "TnxSqlBooleanComparer";
  // Any non-zero byte is True.
  static bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t) { return *a == *b || (*a & *b) != 0; }
};

struct ShortStringEq {
  static constexpr const char* kName = "TnxSqlShortStringComparer";
  // The length byte, then that many bytes (bounded by the fields' units).
  static bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t aUnits) {
    if (a[0] != b[0]) return false;
    // Equal length bytes are required first. Then at most aUnits bytes are compared; for example,
    // with a length of 5 and 3 units, only 3 bytes are checked.
    return std::memcmp(a + 1, b + 1, std::min<std::size_t>(a[0], aUnits)) == 0;
  }
};

struct NullStringEq {
  static constexpr const char* kName = "TnxSqlNullStringComparer";
  // Up to the first position where both hold the terminator; the shorter
  // field's terminator byte is the last one read.
  static bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t aUnits) {
    // The loop reads aUnits + 1 bytes at most; if no terminator appears and all of those bytes
    // match, the fields are equal.
    for (std::size_t i = 0; i <= aUnits; ++i) {
      if (a[i] != b[i]) return false;
      if (a[i] == 0) return true;
    }
    return true;
  }
};

struct WideStringEq {
  static constexpr const char* kName = "TnxSqlWideStringComparer";
  // Works like NullStringEq on 16-bit units, reading up to 2 * (aUnits + 1) bytes from each
  // buffer.
  static bool equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t aUnits) {
    for (std::size_t i = 0; i <= aUnits; ++i) {
      const auto x = load<std::uint16_t>(a + 2 * i), y = load<std::uint16_t>(b + 2 * i);
      if (x != y) return false;
      if (x == 0) return true;
    }
    return true;
  }
};

template <class Eq>
std::unique_ptr<TnxSqlNativeComparer> make(InxSqlNativeField* aF1, InxSqlNativeField* aF2) {
  return std::make_unique<NativeComparer<Eq>>(aF1, aF2);
}

// "=" of two values of these fields trims or collates: bytes do not decide it.
bool collatedField(InxSqlNativeField* aField) {
  // A field is collated when it has a locale descriptor, or when it is a ShortString, NullString
  // or WideString with non-zero NativeDecimals.
  if (aField->NativeLocaleDesc()) return true;
  const TnxFieldType t = aField->NativeFieldType();
  return (t == nxtShortString || t == nxtNullString || t == nxtWideString) && aField->NativeDecimals() != 0;
}

}  // namespace

// Direct access is used only when both fields expose it. Because && short-circuits, A2 is left
// unfilled when the first field fails, which is harmless since FDirect is then false. FUnits is
// the smaller unit count, clamped at 0.
TnxSqlNativeComparer::TnxSqlNativeComparer(InxSqlNativeField* aF1, InxSqlNativeField* aF2)
    : F1(aF1),
      F2(aF2),
      FDirect(aF1->NativeAccess(A1) && aF2->NativeAccess(A2)),
      FUnits(std::size_t(std::max(std::min(aF1->NativeUnits(), aF2->NativeUnits()), 0))) {}

// Returns nullptr when the field types differ. Integer-like and boolean types get a byte comparer
// whatever their locale. Char and string types get one only when neither field is collated. Every
// other type yields nullptr, which means no byte comparer applies.
std::unique_ptr<TnxSqlNativeComparer> nxSqlNativeComparerFor(InxSqlNativeField* aF1, InxSqlNativeField* aF2) {
  const TnxFieldType type = aF1->NativeFieldType();
  if (type != aF2->NativeFieldType()) return nullptr;
  switch (type) {
    case nxtBoolean: return make<BooleanEq>(aF1, aF2);
    case nxtByte: return make<ByteEq>(aF1, aF2);
    case nxtWord16: return make<Word16Eq>(aF1, aF2);
    case nxtWord32:
    case nxtAutoInc:
    case nxtRecRev: return make<Word32Eq>(aF1, aF2);
    case nxtInt8: return make<Int8Eq>(aF1, aF2);
    case nxtInt16: return make<Int16Eq>(aF1, aF2);
    case nxtInt32: return make<Int32Eq>(aF1, aF2);
    case nxtInt64:
    case nxtRefNr: return make<Int64Eq>(aF1, aF2);
    default: break;
  }
  if (collatedField(aF1) || collatedField(aF2)) return nullptr;
  switch (type) {
    case nxtChar: return make<CharEq>(aF1, aF2);
    case nxtWideChar: return make<WideCharEq>(aF1, aF2);
    case nxtShortString: return make<ShortStringEq>(aF1, aF2);
    case nxtNullString: return make<NullStringEq>(aF1, aF2);
    case nxtWideString: return make<WideStringEq>(aF1, aF2);
    default: return nullptr;
  }
}
