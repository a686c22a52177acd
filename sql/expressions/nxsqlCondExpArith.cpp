// The value type's arithmetic for expression nodes: integers in 64 bits with
// overflow refused, floating values in double, decimals exactly (FmtBcd),
// currency, dates as day counts, strings concatenated by "+".
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "nxllUtils.h"
#include "nxllWideString.h"
#include "nxsdFmtBcd.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpInt.h"
#include "plCodePage.h"
#include "plErrors.h"

using platform::Variant;

namespace {

// The operand classes the operations dispatch on; a Variant outside the numeric, date, text,
// boolean and byte-array kinds is Other and, like Bytes, is refused by every arithmetic operation.
enum class ArithKind { Int, UInt, Float, Currency, Date, Bcd, Text, Bool, Bytes, Other };

ArithKind arithKindOf(const Variant& V) {
  if (nxSqlIsSignedIntegerVar(V.type())) return ArithKind::Int;
  switch (V.type()) {
    case platform::varUInt64:
      return ArithKind::UInt;
    case platform::varSingle:
    case platform::varDouble:
      return ArithKind::Float;
    case platform::varCurrency:
      return ArithKind::Currency;
    case platform::varDate:
      return ArithKind::Date;
    case platform::varFmtBcd:
      return ArithKind::Bcd;
    case platform::varOleStr:
    case platform::varUString:
    case platform::varString:
      return ArithKind::Text;
    case platform::varBoolean:
      return ArithKind::Bool;
    default:
      return V.isByteArray() ? ArithKind::Bytes : ArithKind::Other;
  }
}

// An engine error, so the caller reads the text itself rather than a
// foreign exception's wrapping.
[[noreturn]] void raiseIntegerOverflow(TnxSqlExprText aText) {
  throw EnxSqlException(nxErrOutOfRange, u"Integer overflow [%s]", {aText.Text()});
}

[[noreturn]] void raiseInvalidVariantOp() { throw platform::VariantTypeError("Invalid variant operation"); }

const platform::FormatSettings& arithFormat() { return nxInvariantFormatSettings(); }

// A text operand in arithmetic: an integer when it reads as one, else a double.
Variant arithNumberOfText(const Variant& V) {
  const nxString s = V.toString();
  try {
    std::size_t used = 0;
    const std::string u = platform::toUtf8(s);
    // The text counts as an integer only when stoll consumes all of it: "12" gives 12, while
    // "12abc" or "1.5" stop early and fall to the double reading, as does a value out of the
    // 64-bit range, whose std::out_of_range is caught here.
    const long long i = std::stoll(u, &used);
    if (used == u.size()) return Variant(static_cast<std::int64_t>(i));
  } catch (const std::exception&) {
  }
  // Text that is not a whole integer is read as a double through the invariant format settings
  // that arithFormat returns.
  return Variant(V.toDouble(arithFormat()));
}

// ---- exact decimals: sign, digits of the unscaled integer, scale

struct ArithDec {
  bool neg = false;
  // Kept without leading zeros so arithCmpMag can compare magnitudes by length first; zero is the
  // empty string.
  std::string digits;  // most significant first, no leading zeros ("" = 0)
  // Count of fraction digits: -12.50 is neg, "1250", scale 2.
  int scale = 0;
};

// Strips leading zeros and clears the sign of zero, so zero has a single form: "0050" becomes
// "50", "000" becomes "" with neg false.
void trimArithDec(ArithDec& d) {
  const std::size_t nz = d.digits.find_first_not_of('0');
  d.digits = nz == std::string::npos ? std::string() : d.digits.substr(nz);
  if (d.digits.empty()) d.neg = false;
}

// Reads the value's decimal text, taking the minus sign, the digits and how many digits follow the
// point; integer kinds go through their exact decimal text, other kinds through the BCD
// conversion.
ArithDec arithDecOf(const Variant& V) {
  const nxString text = V.type() == platform::varFmtBcd ? nxBcdToStr(nxVarToBcd(V), u'.')
                        : arithKindOf(V) == ArithKind::Int       ? nxString(platform::fromUtf8(std::to_string(V.toInt64())))
                                                       : nxBcdToStr(nxVarToBcd(V), u'.');
  ArithDec d;
  bool point = false;
  for (char16_t c : text) {
    if (c == u'-') d.neg = true;
    else if (c == u'.') point = true;
    else if (c >= u'0' && c <= u'9') {
      d.digits.push_back(char(c));
      if (point) ++d.scale;
    }
  }
  trimArithDec(d);
  return d;
}

// Valid only for trimmed digit strings: a longer string is larger, and equal lengths compare as
// text, which for digits is numeric order.
int arithCmpMag(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Schoolbook addition from the last digit: "95"+"7" gives 5+7=12 (write 2, carry 1), then 9+1=10
// (write 0, carry 1), then the final carry, giving "102".
std::string arithAddMag(const std::string& a, const std::string& b) {
  std::string r;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    r.push_back(char('0' + s % 10));
    carry = s / 10;
  }
  std::reverse(r.begin(), r.end());
  return r;
}

// REQUIRES: a >= b.
std::string arithSubMag(const std::string& a, const std::string& b) {
  // The result keeps a.size() digits and may start with zeros ("102"-"7" gives "095"); every
  // caller trims afterwards.
  std::string r;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int s = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) s -= b[b.size() - 1 - i] - '0';
    borrow = s < 0;
    r.push_back(char('0' + (s + 10) % 10));
  }
  std::reverse(r.begin(), r.end());
  return r;
}

// Each digit product lands in slot i+j+1, then carries move from the last slot toward the first;
// the result has a.size()+b.size() digits, so "12"*"3" yields "036" until trimmed.
std::string arithMulMag(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  std::vector<int> r(a.size() + b.size(), 0);
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;) r[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (std::size_t k = r.size(); k-- > 1;) {
    r[k - 1] += r[k] / 10;
    r[k] %= 10;
  }
  std::string s;
  for (int v : r) s.push_back(char('0' + v));
  return s;
}

// Pads the operand with the smaller scale with zeros so both share one scale: 1.5 ("15",1) and
// 2.25 ("225",2) become "150" and "225" at scale 2. A zero is not padded and stays "".
void alignArithDec(ArithDec& a, ArithDec& b) {
  if (a.scale < b.scale) {
    if (!a.digits.empty()) a.digits.append(std::size_t(b.scale - a.scale), '0');
    a.scale = b.scale;
  } else if (b.scale < a.scale) {
    if (!b.digits.empty()) b.digits.append(std::size_t(a.scale - b.scale), '0');
    b.scale = a.scale;
  }
}

// Equal signs add magnitudes; unequal signs subtract the smaller magnitude from the larger and
// take the larger's sign: 1.5 + -2.25 gives 225-150=75 at scale 2, negative, i.e. -0.75.
ArithDec arithDecAdd(ArithDec a, ArithDec b) {
  alignArithDec(a, b);
  ArithDec r;
  r.scale = a.scale;
  if (a.neg == b.neg) {
    r.digits = arithAddMag(a.digits, b.digits);
    r.neg = a.neg;
  } else if (arithCmpMag(a.digits, b.digits) >= 0) {
    r.digits = arithSubMag(a.digits, b.digits);
    r.neg = a.neg;
  } else {
    r.digits = arithSubMag(b.digits, a.digits);
    r.neg = b.neg;
  }
  trimArithDec(r);
  return r;
}

// Scales add: 1.5*2.25 is 15*225=3375 at scale 3, i.e. 3.375.
ArithDec arithDecMul(const ArithDec& a, const ArithDec& b) {
  ArithDec r;
  r.digits = arithMulMag(a.digits, b.digits);
  r.scale = a.scale + b.scale;
  r.neg = a.neg != b.neg;
  trimArithDec(r);
  return r;
}

// The digit budget of a converted result: integer digits past it raise the BCD overflow, fraction
// digits past it are dropped.
constexpr int kArithMaxBcdDigits = 64;

Variant arithVariantOfDec(ArithDec d) {
  // Fraction digits beyond what a FmtBcd holds are cut; integer digits are not.
  const int intDigits = std::max(0, int(d.digits.size()) - d.scale);
  if (intDigits > kArithMaxBcdDigits) nxRaiseBcdOverflow();
  const int keep = std::min(d.scale, kArithMaxBcdDigits - intDigits);
  if (keep < d.scale) {
    const std::size_t cut = std::size_t(d.scale - keep);
    // Fraction digits are cut, not rounded; when every digit is cut the value becomes zero.
    d.digits = d.digits.size() > cut ? d.digits.substr(0, d.digits.size() - cut) : std::string();
    d.scale = keep;
  }
  std::string s = d.digits;
  // Adds zeros so at least one digit precedes the point: "75" at scale 2 becomes "075", then
  // "0.75"; zero ("" at scale 0) becomes "0".
  if (int(s.size()) <= d.scale) s.insert(0, std::size_t(d.scale - int(s.size()) + 1), '0');
  if (d.scale > 0) s.insert(s.size() - std::size_t(d.scale), 1, '.');
  if (d.neg) s.insert(0, 1, '-');
  TnxFmtBcd bcd;
  nxStrToBcd(platform::fromUtf8(s), bcd, u'.');
  return nxBcdToVariant(bcd);
}

// Decimals are zero when their digit string is empty; text is judged by its numeric reading; byte
// arrays and unsupported kinds never count as zero; floats, dates, currency and booleans compare
// their double with 0.
bool arithIsZero(const Variant& V) {
  switch (arithKindOf(V)) {
    case ArithKind::Int:
      return V.toInt64() == 0;
    case ArithKind::UInt:
      return V.toUInt64() == 0;
    case ArithKind::Bcd:
      return arithDecOf(V).digits.empty();
    case ArithKind::Text:
      return arithIsZero(arithNumberOfText(V));
    case ArithKind::Bytes:
    case ArithKind::Other:
      return false;
    default:
      return V.toDouble() == 0;
  }
}

enum class ArithOp { Add, Sub, Mul, Div };

// A float operation as the runtime's unmasked one: finite operands give a
// finite result or the runtime's arithmetic error (an overflow, a zero
// divisor, an invalid operation), never an infinity or NaN to store.
double arithFloat(ArithOp aOp, double a, double b) {
  double r = 0;
  switch (aOp) {
    case ArithOp::Add:
      r = a + b;
      break;
    case ArithOp::Sub:
      r = a - b;
      break;
    case ArithOp::Mul:
      r = a * b;
      break;
    case ArithOp::Div:
      // The zero divisor is tested before dividing: 0/0 gives the invalid-operation error, any
      // other finite or infinite dividend the division-by-zero error; a NaN dividend passes on to
      // give NaN.
      if (b == 0 && !std::isnan(a)) {
        if (a == 0) throw platform::ArithmeticError(platform::kInvalidFloatOperationText);
        throw platform::ArithmeticError(platform::kFloatDivisionByZeroText);
      }
      r = a / b;
      break;
  }
  // A NaN or infinity is refused only when the operands did not already hold one, so inf-inf is an
  // invalid operation and 1e308*10 an overflow, while inf+1 returns inf.
  if (std::isnan(r) && !std::isnan(a) && !std::isnan(b))
    throw platform::ArithmeticError(platform::kInvalidFloatOperationText);
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) throw platform::ArithmeticError(platform::kFloatOverflowText);
  return r;
}

Variant arithInt(ArithOp aOp, std::int64_t a, std::int64_t b, TnxSqlExprText aText) {
  switch (aOp) {
    case ArithOp::Add:
      return Variant(nxSqlCheckedAdd(a, b, aText));
    case ArithOp::Sub:
      return Variant(nxSqlCheckedSub(a, b, aText));
    case ArithOp::Mul:
      return Variant(nxSqlCheckedMul(a, b, aText));
    case ArithOp::Div:
      // INT64_MIN / -1 does not fit, so division by -1 goes through the checked negation; other
      // quotients truncate toward zero (-7/2 gives -3).
      if (b == -1) return Variant(nxSqlCheckedNeg(a, aText));
      return Variant(static_cast<std::int64_t>(a / b));
  }
  return Variant();
}

// The operands by value: text, booleans and unsigned values are replaced by
// numbers before the operation.
Variant arithOpMixed(ArithOp aOp, Variant L, Variant R, TnxSqlExprText aText) {
  ArithKind kl = arithKindOf(L), kr = arithKindOf(R);
  // Only "+" concatenates, and only when both sides are text: "1"+"2" gives "12", whereas "12"+1
  // reads the text as a number and gives 13.
  if (aOp == ArithOp::Add && kl == ArithKind::Text && kr == ArithKind::Text) return Variant(L.toString() + R.toString());
  if (kl == ArithKind::Bytes || kr == ArithKind::Bytes || kl == ArithKind::Other || kr == ArithKind::Other) raiseInvalidVariantOp();
  if (kl == ArithKind::Text) {
    L = arithNumberOfText(L);
    kl = arithKindOf(L);
  }
  if (kr == ArithKind::Text) {
    R = arithNumberOfText(R);
    kr = arithKindOf(R);
  }
  // Booleans count as the runtime's -1 / 0.
  if (kl == ArithKind::Bool) {
    L = Variant(static_cast<std::int64_t>(L.toBoolean() ? -1 : 0));
    kl = ArithKind::Int;
  }
  if (kr == ArithKind::Bool) {
    R = Variant(static_cast<std::int64_t>(R.toBoolean() ? -1 : 0));
    kr = ArithKind::Int;
  }
  // An unsigned value above INT64_MAX sends both operands to double arithmetic; smaller unsigned
  // values become signed integers and use the checked integer path.
  if (kl == ArithKind::UInt || kr == ArithKind::UInt) {
    // Beyond the signed range only as a float.
    if ((kl == ArithKind::UInt && L.toUInt64() > std::uint64_t(INT64_MAX)) ||
        (kr == ArithKind::UInt && R.toUInt64() > std::uint64_t(INT64_MAX))) {
      kl = kr = ArithKind::Float;
    } else {
      if (kl == ArithKind::UInt) L = Variant(static_cast<std::int64_t>(L.toUInt64())), kl = ArithKind::Int;
      if (kr == ArithKind::UInt) R = Variant(static_cast<std::int64_t>(R.toUInt64())), kr = ArithKind::Int;
    }
  }
  if (kl == ArithKind::Int && kr == ArithKind::Int) return arithInt(aOp, L.toInt64(), R.toInt64(), aText);
  if (kl == ArithKind::Date || kr == ArithKind::Date) {
    const double r = arithFloat(aOp, L.toDouble(), R.toDouble());
    switch (aOp) {
      case ArithOp::Add:
        // Date plus number (either order) is a date; two dates added give a plain double.
        return (kl == ArithKind::Date) != (kr == ArithKind::Date) ? Variant::fromDate(r) : Variant(r);
      case ArithOp::Sub:
        // A date less a number is a date; the difference of two dates is days.
        return kl == ArithKind::Date && kr != ArithKind::Date ? Variant::fromDate(r) : Variant(r);
      case ArithOp::Mul:
      case ArithOp::Div:
        return Variant(r);
    }
  }
  // Any float operand makes the whole operation double, ahead of decimals: a BCD plus a double
  // gives a double.
  if (kl == ArithKind::Float || kr == ArithKind::Float) return Variant(arithFloat(aOp, L.toDouble(), R.toDouble()));
  if (kl == ArithKind::Bcd || kr == ArithKind::Bcd) {
    ArithDec a = arithDecOf(L), b = arithDecOf(R);
    switch (aOp) {
      case ArithOp::Add:
        return arithVariantOfDec(arithDecAdd(a, b));
      case ArithOp::Sub:
        // Subtraction adds the negated right operand; a zero right operand keeps its sign cleared,
        // as trimArithDec requires.
        b.neg = !b.neg && !b.digits.empty();
        return arithVariantOfDec(arithDecAdd(a, b));
      case ArithOp::Mul:
        return arithVariantOfDec(arithDecMul(a, b));
      case ArithOp::Div: {
        // Long division to 32 fraction digits beyond the operands' own.
        ArithDec r;
        // After alignment both scales are equal and cancel, so the quotient of the digit strings
        // is the quotient of the values.
        alignArithDec(a, b);
        std::string num = a.digits;
        // Appending 32 zeros to the dividend yields 32 fraction digits: 1/3 gives 0.333 with 32
        // threes, the last digit truncated.
        const int extra = 32;
        num.append(std::size_t(extra), '0');
        std::string q, rem;
        for (char c : num) {
          rem.push_back(c);
          const std::size_t nz = rem.find_first_not_of('0');
          rem = nz == std::string::npos ? std::string() : rem.substr(nz);
          int digit = 0;
          while (arithCmpMag(rem, b.digits) >= 0) {
            rem = arithSubMag(rem, b.digits);
            const std::size_t z = rem.find_first_not_of('0');
            rem = z == std::string::npos ? std::string() : rem.substr(z);
            ++digit;
          }
          q.push_back(char('0' + digit));
        }
        r.digits = q;
        r.scale = extra;
        r.neg = a.neg != b.neg;
        trimArithDec(r);
        // Trailing fraction zeros carry nothing.
        while (r.scale > 0 && !r.digits.empty() && r.digits.back() == '0') {
          r.digits.pop_back();
          --r.scale;
        }
        return arithVariantOfDec(r);
      }
    }
  }
  // Currency with currency or an integer.
  const long double a = kl == ArithKind::Currency ? L.toCurrency().toLongDouble() : static_cast<long double>(L.toInt64());
  const long double b = kr == ArithKind::Currency ? R.toCurrency().toLongDouble() : static_cast<long double>(R.toInt64());
  // Only currency with currency or with an integer reaches this point, since every other kind
  // pairing has returned above; both become long double for the operation.
  long double r = 0;
  switch (aOp) {
    case ArithOp::Add:
      r = a + b;
      break;
    case ArithOp::Sub:
      r = a - b;
      break;
    case ArithOp::Mul:
      r = a * b;
      break;
    case ArithOp::Div:
      r = a / b;
      break;
  }
  // Beyond the currency range a sum is computed exactly in the decimal type,
  // which overflows only past its own digits; other operations overflow.
  try {
    return Variant(platform::Currency::fromLongDouble(r));
  } catch (const platform::RangeError&) {
    // The conversion's range error ends multiplication and division with the BCD overflow; a sum
    // or difference out of currency range continues below.
    if (aOp != ArithOp::Add && aOp != ArithOp::Sub) nxRaiseBcdOverflow();
  }
  const auto decimal = [](const Variant& V) {
    return arithKindOf(V) == ArithKind::Currency ? nxBcdToVariant(nxVarToBcd(V)) : V;
  };
  // The currency operands are replaced by decimals and the operation rerun, which now takes the
  // decimal path; no currency remains, so it does not come back here.
  return arithOpMixed(aOp, decimal(L), decimal(R), aText);
}

// Two integers, the common case, go straight to the checked operation.
Variant arithOp(ArithOp aOp, const Variant& L, const Variant& R, TnxSqlExprText aText) {
  // The integer fast path skips the by-value copies and reclassification that arithOpMixed makes.
  if (arithKindOf(L) == ArithKind::Int && arithKindOf(R) == ArithKind::Int)
    return arithInt(aOp, L.toInt64(), R.toInt64(), aText);
  return arithOpMixed(aOp, L, R, aText);
}

}  // namespace

std::int64_t nxSqlCheckedAdd(std::int64_t a, std::int64_t b, TnxSqlExprText aText) {
  std::int64_t r;
  // Raises the engine's "Integer overflow" error naming aText instead of wrapping; the same holds
  // for subtraction and multiplication below.
  if (__builtin_add_overflow(a, b, &r)) raiseIntegerOverflow(aText);
  return r;
}

std::int64_t nxSqlCheckedSub(std::int64_t a, std::int64_t b, TnxSqlExprText aText) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) raiseIntegerOverflow(aText);
  return r;
}

std::int64_t nxSqlCheckedMul(std::int64_t a, std::int64_t b, TnxSqlExprText aText) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) raiseIntegerOverflow(aText);
  return r;
}

std::int64_t nxSqlCheckedNeg(std::int64_t a, TnxSqlExprText aText) {
  // INT64_MIN has no positive counterpart in 64 bits.
  if (a == std::numeric_limits<std::int64_t>::min()) raiseIntegerOverflow(aText);
  return -a;
}

// The float addition the SUM counter's AddDouble uses, so a sum passing the double range raises
// the overflow error instead of storing infinity.
double nxSqlFloatSum(double a, double b) { return arithFloat(ArithOp::Add, a, b); }

Variant nxSqlVarAdd(const Variant& L, const Variant& R, TnxSqlExprText aText) { return arithOp(ArithOp::Add, L, R, aText); }
Variant nxSqlVarSub(const Variant& L, const Variant& R, TnxSqlExprText aText) { return arithOp(ArithOp::Sub, L, R, aText); }
Variant nxSqlVarMul(const Variant& L, const Variant& R, TnxSqlExprText aText) { return arithOp(ArithOp::Mul, L, R, aText); }
Variant nxSqlVarDiv(const Variant& L, const Variant& R, TnxSqlExprText aText) { return arithOp(ArithOp::Div, L, R, aText); }

Variant nxSqlVarNeg(const Variant& V, TnxSqlExprText aText) {
  switch (arithKindOf(V)) {
    case ArithKind::Int:
      return Variant(nxSqlCheckedNeg(V.toInt64(), aText));
    case ArithKind::UInt:
      // An unsigned value above the signed range is negated as a double.
      if (V.toUInt64() > std::uint64_t(INT64_MAX)) return Variant(-V.toDouble());
      return Variant(-static_cast<std::int64_t>(V.toUInt64()));
    case ArithKind::Float:
      return Variant(-V.toDouble());
    case ArithKind::Date:
      return Variant::fromDate(-V.toDouble());
    case ArithKind::Currency:
      // The raw currency value INT64_MIN cannot be negated, so it raises the integer overflow.
      if (V.toCurrency().value == std::numeric_limits<std::int64_t>::min()) raiseIntegerOverflow(aText);
      return Variant(platform::Currency::fromRaw(-V.toCurrency().value));
    case ArithKind::Bcd: {
      Variant r = V;
      nxFmtBcdUnaryOp(r, nxVarOpNegate);
      return r;
    }
    case ArithKind::Text:
      return nxSqlVarNeg(arithNumberOfText(V), aText);
    case ArithKind::Bool:
      // Booleans count as -1 and 0 in arithmetic, so negating true gives 1.
      return Variant(static_cast<std::int64_t>(V.toBoolean() ? 1 : 0));
    default:
      raiseInvalidVariantOp();
  }
}

bool nxSqlVarIsZero(const Variant& V) { return arithIsZero(V); }

Variant nxSqlByteConcat(const Variant& L, const Variant& R) {
  std::vector<std::uint8_t> bytes;
  for (const Variant* v : {&L, &R}) {
    if (v->isByteArray()) {
      const auto b = v->bytes();
      bytes.insert(bytes.end(), b.begin(), b.end());
    } else {
      // Byte arrays are appended as they are; any other value is converted to text and encoded in
      // the system ANSI code page before its bytes are appended.
      const std::string s = platform::encodeText(platform::varToStr(*v), platform::CP_ACP);
      bytes.insert(bytes.end(), s.begin(), s.end());
    }
  }
  return Variant::byteArray(bytes);
}
