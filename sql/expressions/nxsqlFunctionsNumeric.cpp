// The numeric built-ins: ABS, the trigonometric and logarithmic functions,
// CEILING, FLOOR, ROUND, BROUND, POWER, SQRT, PI, RAND, MOD and ODD.
#include <cfloat>
#include <cmath>
#include <limits>

#include "nxsqlCondExp.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlFunctionsInt.h"

// Evaluates the numeric SQL built-ins, each macro line pairing a function class with the base
// class named beside it. Every GetValue reads its arguments with arg, returns NULL as soon as an
// argument is NULL or empty, and only then checks argument types, so a NULL of any type never
// raises a type error. Most results are computed in long double and passed through finiteResult,
// which turns NaN into an invalid-operation error and any value beyond the double range into a
// float overflow. The helpers sfNumericArg, sfNumericArgs and sfCheckedLn are shared by the one-
// and two-argument functions.
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfABS, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfARCTAN, TsfOneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfARCTAN2, TsfTwoFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCEILING, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfFLOOR, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfCOS, TsfOneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfSIN, TsfOneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfEXP, TsfOneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfLN, TsfOneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfLOG, TsfTwoFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfPOWER, TsfTwoFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfSQRT, TsfOneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfPI, TsfNoneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfRAND, TsfNoneFloat)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfROUND, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfBROUND, TsfOneAsFirst)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfMOD, TsfTwoAsSecond)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TsfODD, TsfOneBoolean)

using platform::Variant;
using namespace nxsqlfn;

namespace {

// Argument aIndex as a number after the numeric check; false for NULL.
bool sfNumericArg(InxTypedVariantList* aArgs, std::int32_t aIndex, const char16_t* aName, long double& aValue) {
  // A missing list or index yields the shared static NULL, so a short argument list reads as NULL
  // instead of failing.
  const Variant& v = arg(aArgs, aIndex);
  if (isNullValue(v)) return false;
  // The type check comes after the NULL test, so ABS-style calls on a NULL string still give NULL
  // rather than a numeric-argument error.
  nxSqlCheckNumericArg(aArgs->GetType(aIndex), aName);
  aValue = v.toDouble();
  return true;
}

// Both arguments, NULL-tested in order before either type is checked.
bool sfNumericArgs(InxTypedVariantList* aArgs, const char16_t* aName, long double& a, long double& b) {
  // The second argument is not looked at when the first is NULL; both NULL tests finish before
  // either type check, so LOG(NULL, 'x') gives NULL.
  const Variant& v0 = arg(aArgs, 0);
  if (isNullValue(v0)) return false;
  const Variant& v1 = arg(aArgs, 1);
  if (isNullValue(v1)) return false;
  nxSqlCheckNumericArg(aArgs->GetType(0), aName);
  nxSqlCheckNumericArg(aArgs->GetType(1), aName);
  a = v0.toDouble();
  b = v1.toDouble();
  return true;
}

// Natural logarithm with the runtime's failures: zero divides by zero, a
// negative value is an invalid operation.
long double sfCheckedLn(long double x) {
  // Zero is tested before the sign so LN(0) reports division by zero, not an invalid operation;
  // NaN input is also treated as invalid.
  if (x == 0) floatDivisionByZero();
  if (x < 0 || std::isnan(x)) invalidOperation();
  return std::log(x);
}

}  // namespace

Variant TsfABS::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v = arg(Args, 0);
  if (isNullValue(v)) return Variant::null();
  nxSqlCheckNumericArg(Args->GetType(0), u"ABS");
  switch (v.type()) {
    case platform::varFmtBcd: {
      platform::FmtBcd d = v.fmtBcd();
      d.SignSpecialPlaces &= 0x7F;
      return Variant(d);
    }
    case platform::varSingle:
    case platform::varDouble:
      return Variant(std::fabs(v.toDouble()));
    case platform::varCurrency: {
      const platform::Currency c = v.toCurrency();
      // The most negative raw currency value has no positive counterpart in 64 bits, so negating
      // it would overflow; it is reported as a float overflow.
      if (c.value == std::numeric_limits<std::int64_t>::min()) floatOverflow();
      return Variant(platform::Currency::fromRaw(c.value < 0 ? -c.value : c.value));
    }
    default: {
      const std::int64_t i = v.toInt64();
      // Integer input of any width comes back as a 64-bit value; nxSqlCheckedNeg handles the
      // negation so the most negative int64 is not silently wrapped.
      return Variant(static_cast<long long>(i < 0 ? nxSqlCheckedNeg(i, u"ABS") : i));
    }
  }
}

Variant TsfARCTAN::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"ARCTAN", x)) return Variant::null();
  return Variant(finiteResult(std::atan(x)));
}

Variant TsfARCTAN2::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double y = 0, x = 0;
  if (!sfNumericArgs(Args, u"ARCTAN2", y, x)) return Variant::null();
  // The first argument is y and the second x, as in atan2: ARCTAN2(1, 0) gives pi/2.
  return Variant(finiteResult(std::atan2(y, x)));
}

Variant TsfCEILING::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"CEILING", x)) return Variant::null();
  // CEILING returns an int but FLOOR returns a double, e.g. CEILING(2.1) is 3 and FLOOR(-2.5) is
  // -3.0.
  nxSqlCheckIntegerArg(u"CEILING", x);
  return Variant(static_cast<int>(std::ceil(x)));
}

Variant TsfFLOOR::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"FLOOR", x)) return Variant::null();
  nxSqlCheckIntegerArg(u"FLOOR", x);
  return Variant(double(std::floor(x)));
}

Variant TsfCOS::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"COS", x)) return Variant::null();
  return Variant(finiteResult(std::cos(x)));
}

Variant TsfSIN::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"SIN", x)) return Variant::null();
  return Variant(finiteResult(std::sin(x)));
}

Variant TsfEXP::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"EXP", x)) return Variant::null();
  // The long double range can exceed double, so EXP(1000) may be finite here yet still above the
  // double maximum; finiteResult raises float overflow either way.
  return Variant(finiteResult(std::exp(x)));
}

Variant TsfLN::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"LN", x)) return Variant::null();
  return Variant(finiteResult(sfCheckedLn(x)));
}

Variant TsfLOG::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double b = 0, x = 0;
  if (!sfNumericArgs(Args, u"LOG", b, x)) return Variant::null();
  // Both calls run only for their errors and their results are discarded: LOG(0, 8) divides by
  // zero and LOG(-2, 8) is invalid.
  sfCheckedLn(b);
  sfCheckedLn(x);
  const long double lb = std::log2(b);
  if (lb == 0) floatDivisionByZero();  // base 1
  // The first argument is the base: LOG(2, 8) is log2(8) / log2(2) = 3 / 1 = 3.
  return Variant(finiteResult(std::log2(x) / lb));
}

Variant TsfPOWER::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double b = 0, e = 0;
  if (!sfNumericArgs(Args, u"POWER", b, e)) return Variant::null();
  // Whole exponents within the int32 range avoid logarithms, so negative bases work: POWER(-2, 3)
  // has n = 3, result = -2 with square = 4, then result = -8.
  if (e == std::trunc(e) && std::fabs(e) <= 2147483647.0L) {
    // Repeated squaring; e = 0 gives 1 even for b = 0.
    std::uint64_t n = std::uint64_t(std::fabs(e));
    long double result = 1, square = b;
    while (n) {
      if (n & 1) result *= square;
      n >>= 1;
      // The square is not updated after the last bit, so a large base does not overflow on a
      // product that is never used.
      if (n) square *= square;
    }
    if (e < 0) {
      // A zero result with a negative exponent, such as POWER(0, -1), would need 1 / 0, so it
      // raises division by zero.
      if (result == 0) floatDivisionByZero();
      result = 1 / result;
    }
    return Variant(finiteResult(result));
  }
  // A zero base with a fractional exponent returns 0.0 here, before sfCheckedLn would raise
  // division by zero on the logarithm of zero.
  if (b == 0) return Variant(0.0);
  // A negative base with a fractional exponent fails in sfCheckedLn: POWER(-8, 0.5) is an invalid
  // operation.
  return Variant(finiteResult(std::exp(e * sfCheckedLn(b))));
}

Variant TsfSQRT::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"SQRT", x)) return Variant::null();
  nxSqlCheckNonNegativeArg(u"SQRT", x);
  return Variant(finiteResult(std::sqrt(x)));
}

Variant TsfPI::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) {
  return Variant(3.1415926535897932385);
}

Variant TsfRAND::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) { return Variant(nxSqlRandNext()); }

Variant TsfROUND::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"ROUND", x)) return Variant::null();
  // The value is narrowed to double before rounding; ROUND takes no digit-count argument and
  // always returns a double.
  return Variant(finiteResult(nxSqlRoundHalfAwayFromZero(double(x))));
}

Variant TsfBROUND::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  long double x = 0;
  if (!sfNumericArg(Args, 0, u"BROUND", x)) return Variant::null();
  // The default rounding mode rounds halves to the even neighbour.
  const long double r = std::nearbyint(x);
  // The range is that of a 64-bit signed integer; NaN fails both comparisons and is reported as
  // invalid too. BROUND(2.5) gives 2 and BROUND(3.5) gives 4.
  if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L)) invalidOperation();
  return Variant(static_cast<long long>(r));
}

Variant TsfMOD::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v0 = arg(Args, 0);
  if (isNullValue(v0)) return Variant::null();
  const Variant& v1 = arg(Args, 1);
  if (isNullValue(v1)) return Variant::null();
  nxSqlCheckNumericArg(Args->GetType(0), u"MOD");
  nxSqlCheckNumericArg(Args->GetType(1), u"MOD");
  // Floating operands round to integers; the division truncates, so the
  // remainder has the dividend's sign.
  const std::int64_t a = v0.toInt64();
  const std::int64_t b = v1.toInt64();
  // An integer divisor of zero uses the integer division-by-zero text, not the float one.
  if (b == 0) throw platform::ArithmeticError(platform::kDivisionByZeroText);
  // A divisor of -1 always leaves remainder 0, and skipping the % avoids the overflow of INT64_MIN
  // % -1.
  const std::int64_t r = b == -1 ? 0 : a % b;
  // The result is an int when both operands fit in 32 bits, else a 64-bit value: MOD(-7, 3) gives
  // the int -1 and MOD(7, -3) gives 1.
  const bool wide = a > INT32_MAX || a < INT32_MIN || b > INT32_MAX || b < INT32_MIN;
  return wide ? Variant(static_cast<long long>(r)) : Variant(static_cast<int>(r));
}

Variant TsfODD::GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) {
  const Variant& v = arg(Args, 0);
  if (isNullValue(v)) return Variant::null();
  // No numeric type check is made; the value goes through toInt64, and for a negative odd number
  // such as -3 the low bit is still 1, giving true.
  return Variant((v.toInt64() & 1) != 0);
}
