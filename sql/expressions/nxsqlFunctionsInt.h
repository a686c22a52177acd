// Private to the nxsqlFunctions family: reading arguments and raising the
// runtime's arithmetic errors.
#pragma once

#include <cmath>

#include "nxsqlFunctions.h"
#include "plErrors.h"

namespace nxsqlfn {

// Empty counts as NULL: an argument the caller never set has no value.
inline bool isNullValue(const platform::Variant& aValue) { return aValue.isNullOrEmpty(); }

// The argument's value in place (no copy); NULL for an absent entry.
inline const platform::Variant& arg(InxTypedVariantList* aArgs, std::int32_t aIndex) {
  static const platform::Variant kNull = platform::Variant::null();
  const platform::Variant* v = aArgs ? aArgs->GetValuePtr(aIndex) : nullptr;
  return v ? *v : kNull;
}

[[noreturn]] inline void invalidOperation() { throw platform::ArithmeticError(platform::kInvalidFloatOperationText); }
[[noreturn]] inline void floatOverflow() { throw platform::ArithmeticError(platform::kFloatOverflowText); }
[[noreturn]] inline void floatDivisionByZero() {
  throw platform::ArithmeticError(platform::kFloatDivisionByZeroText);
}

// A float result that must be finite: NaN is an invalid operation, an
// infinity an overflow.
inline double finiteResult(long double aValue) {
  if (std::isnan(aValue)) invalidOperation();
  if (std::isinf(aValue) || std::fabs(aValue) > 1.7976931348623157e308L) floatOverflow();
  return double(aValue);
}

}  // namespace nxsqlfn
