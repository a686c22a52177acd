#include "plVariant.h"

#include "plCodePage.h"
#include "plDecimal.h"
#include "plErrors.h"
#include "plFormat.h"
#include "plTextInt.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace platform {

using detail::Decimal;

// The payload of the 8-bit text and decimal kinds, shared by copies (it never
// changes after construction).
struct Variant::Extra {
  // Only the member that matches the variant's type is filled; the other stays
  // default-constructed.
  AnsiString astr;
  FmtBcd bcd;
};

// An array's low bound and element kind; byte arrays keep their elements packed in bytes and leave
// items empty, every other kind keeps Variants in items.
struct Variant::ArrayData {
  std::int32_t low = 0;
  VarType element = varVariant;
  std::vector<Variant> items;        // every element kind but bytes
  std::vector<std::uint8_t> bytes;   // byte arrays

  std::size_t size() const { return element == varByte ? bytes.size() : items.size(); }
};

namespace {

// The groups conversions switch on: every integer kind up to Int64 shares Int, while UInt64 has
// its own group because it does not fit s_.i.
enum class Cat { Empty, Null, Error, Int, UInt, Float, Date, Curr, Bool, Str, Bcd, Array };

Cat category(VarType t) {
  // The array flag is tested first, so an array of any element kind is Array whatever its element.
  if (t & varArray) return Cat::Array;
  switch (t) {
    case varEmpty: return Cat::Empty;
    case varNull: return Cat::Null;
    case varError: return Cat::Error;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: return Cat::Int;
    case varUInt64: return Cat::UInt;
    case varSingle:
    case varDouble: return Cat::Float;
    case varDate: return Cat::Date;
    case varCurrency: return Cat::Curr;
    case varBoolean: return Cat::Bool;
    case varOleStr:
    case varUString:
    case varString: return Cat::Str;
    case varFmtBcd: return Cat::Bcd;
    default: return Cat::Array;  // unknown kinds convert to nothing
  }
}

// The element kinds createArray accepts; Empty, Null, Error, String, UnicodeString and FmtBcd are
// refused.
bool isScalarElement(VarType t) {
  switch (t) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency:
    case varDate: case varOleStr: case varBoolean: case varVariant: case varShortInt:
    case varByte: case varWord: case varLongWord: case varInt64: case varUInt64:
      return true;
    default:
      return false;
  }
}

[[noreturn]] void overflow(VarType target) {
  throw RangeError("Variant overflow: value out of range for type (" + varTypeAsText(target) + ")");
}

[[noreturn]] void badText(UnicodeStringView text, const char* what) {
  throw ConvertError("'" + toUtf8(text) + "' is not a valid " + what);
}

// Strips blanks at both ends: "  True " becomes "True", and an all-blank text becomes empty.
UnicodeString trimmed(UnicodeStringView s) {
  std::size_t i = 0, n = s.size();
  while (i < n && isTextBlank(s[i])) ++i;
  while (n > i && isTextBlank(s[n - 1])) --n;
  return UnicodeString(s.substr(i, n - i));
}

double decimalToDouble(const Decimal& d) {
  // Non-finite values and a decimal with no digits go through long double instead of the text path
  // below.
  if (d.special != Decimal::Finite || d.digits.empty()) return static_cast<double>(detail::decimalToLongDouble(d));
  // Builds "0.<digits>e<exponent>" for strtod, which rounds once: digits "125" with exponent 1
  // give "0.125e1", which is 1.25.
  std::string s = d.negative ? "-0." : "0.";
  s += d.digits;
  s += 'e';
  s += std::to_string(d.exponent);
  return std::strtod(s.c_str(), nullptr);
}

// Widens each char to one code unit, so it only suits ASCII such as the output of std::to_string.
UnicodeString asciiText(const std::string& s) { return UnicodeString(s.begin(), s.end()); }

}  // namespace

std::string varTypeAsText(VarType type) {
  std::string base;
  // The array flag is masked off for the base name: varArray with varByte gives "Array Byte", and
  // an unknown kind appears as "$" followed by its number.
  switch (type & varTypeMask) {
    case varEmpty: base = "Empty"; break;
    case varNull: base = "Null"; break;
    case varSmallint: base = "Smallint"; break;
    case varInteger: base = "Integer"; break;
    case varSingle: base = "Single"; break;
    case varDouble: base = "Double"; break;
    case varCurrency: base = "Currency"; break;
    case varDate: base = "Date"; break;
    case varOleStr: base = "OleStr"; break;
    case varError: base = "Error"; break;
    case varBoolean: base = "Boolean"; break;
    case varVariant: base = "Variant"; break;
    case varShortInt: base = "ShortInt"; break;
    case varByte: base = "Byte"; break;
    case varWord: base = "Word"; break;
    case varLongWord: base = "Cardinal"; break;
    case varInt64: base = "Int64"; break;
    case varUInt64: base = "UInt64"; break;
    case varString: base = "String"; break;
    case varUString: base = "UnicodeString"; break;
    case varFmtBcd: base = "FMTBcdVariantType"; break;
    default: base = "$"; base += std::to_string(type & varTypeMask); break;
  }
  if (!(type & varArray)) return base;
  std::string r("Array ");
  r.append(base);
  return r;
}

// ------------------------------------------------------------- construction

Variant::Variant(bool v) : type_(varBoolean) { s_.b = v; }
Variant::Variant(int v) : type_(varInteger) { s_.i = v; }
// The 32-bit unsigned value is kept in s_.i like the other integer kinds, where it always fits.
Variant::Variant(unsigned v) : type_(varLongWord) { s_.i = v; }
Variant::Variant(long v) : type_(varInt64) { s_.i = v; }
Variant::Variant(long long v) : type_(varInt64) { s_.i = v; }
// Unsigned 64-bit values use s_.u, since they may exceed the signed range.
Variant::Variant(unsigned long v) : type_(varUInt64) { s_.u = v; }
Variant::Variant(unsigned long long v) : type_(varUInt64) { s_.u = v; }
Variant::Variant(float v) : type_(varSingle) { s_.d = v; }
Variant::Variant(double v) : type_(varDouble) { s_.d = v; }
// Currency is stored as its raw scaled value and rebuilt with Currency::fromRaw when read.
Variant::Variant(Currency v) : type_(varCurrency) { s_.i = v.value; }
Variant::Variant(const UnicodeString& v) : type_(varUString), ustr_(v) {}
Variant::Variant(UnicodeString&& v) : type_(varUString), ustr_(std::move(v)) {}
Variant::Variant(UnicodeStringView v) : type_(varUString), ustr_(v) {}
// A null pointer gives empty text.
Variant::Variant(const char16_t* v) : type_(varUString), ustr_(v ? v : u"") {}
Variant::Variant(const AnsiString& v) : type_(varString), extra_(std::make_shared<const Extra>(Extra{v, {}})) {}
Variant::Variant(const FmtBcd& v) : type_(varFmtBcd), extra_(std::make_shared<const Extra>(Extra{{}, v})) {}

// Starts from a default variant and only relabels its type; the factories below build their kinds
// the same way.
Variant Variant::null() {
  Variant v;
  v.type_ = varNull;
  return v;
}

// The code of an omitted parameter (DISP_E_PARAMNOTFOUND).
constexpr std::uint32_t kParamNotFound = 0x80020004u;

Variant Variant::emptyParam() {
  Variant v;
  v.type_ = varError;
  // Error variants keep their code in s_.u; this code is what isEmptyParam tests.
  v.s_.u = kParamNotFound;
  return v;
}

bool Variant::isEmptyParam() const { return type_ == varError && s_.u == kParamNotFound; }

Variant Variant::fromShortInt(std::int8_t x) {
  Variant v;
  v.type_ = varShortInt;
  v.s_.i = x;
  return v;
}
Variant Variant::fromSmallint(std::int16_t x) {
  Variant v;
  v.type_ = varSmallint;
  v.s_.i = x;
  return v;
}
Variant Variant::fromByte(std::uint8_t x) {
  Variant v;
  v.type_ = varByte;
  v.s_.i = x;
  return v;
}
Variant Variant::fromWord(std::uint16_t x) {
  Variant v;
  v.type_ = varWord;
  v.s_.i = x;
  return v;
}
Variant Variant::fromLongWord(std::uint32_t x) { return Variant(static_cast<unsigned>(x)); }
Variant Variant::fromDate(DateTime x) {
  Variant v;
  v.type_ = varDate;
  v.s_.d = x;
  return v;
}
// Built as a UnicodeString variant and relabelled: both kinds read their text from ustr_.
Variant Variant::fromOleStr(UnicodeStringView x) {
  Variant v(x);
  v.type_ = varOleStr;
  return v;
}

Variant Variant::createArray(std::int32_t lowBound, std::int32_t highBound, VarType elementType) {
  if (!isScalarElement(elementType))
    throw VariantTypeError("Invalid variant array element type (" + varTypeAsText(elementType) + ")");
  // Counted in 64 bits so highBound - lowBound + 1 cannot overflow: (0, -1) gives an empty array,
  // (5, 3) a count of -1 and a RangeError, and at most 2^28 elements are allowed.
  const std::int64_t count = static_cast<std::int64_t>(highBound) - lowBound + 1;
  if (count < 0 || count > (std::int64_t{1} << 28)) throw RangeError("Variant array bounds out of range");
  Variant v;
  v.type_ = static_cast<VarType>(varArray | elementType);
  auto data = std::make_shared<ArrayData>();
  data->low = lowBound;
  data->element = elementType;
  if (elementType == varByte) {
    data->bytes.assign(static_cast<std::size_t>(count), 0);
  } else {
    // Each element starts as an empty variant converted to the element kind, so numbers start at
    // 0, Booleans at false and text empty; Variant elements stay empty.
    const Variant zero = elementType == varVariant ? Variant() : Variant().asType(elementType);
    data->items.assign(static_cast<std::size_t>(count), zero);
  }
  v.array_ = std::move(data);
  return v;
}

Variant Variant::byteArray(std::span<const std::uint8_t> bytes) {
  // An empty span gives bounds (0, -1) and so a zero-length array.
  Variant v = createArray(0, static_cast<std::int32_t>(bytes.size()) - 1, varByte);
  // The new array is held only here, so mutableArray() makes no copy.
  v.mutableArray().bytes.assign(bytes.begin(), bytes.end());
  return v;
}

bool Variant::isNumeric() const {
  // Date and BCD count as numeric; Boolean and text do not.
  switch (category(type_)) {
    case Cat::Int: case Cat::UInt: case Cat::Float: case Cat::Date: case Cat::Curr: case Cat::Bcd:
      return true;
    default:
      return false;
  }
}

// ------------------------------------------------------------------- arrays

const Variant::ArrayData& Variant::array() const {
  // Also refuses a variant whose array flag is set but holds no data.
  if (!isArray() || !array_) throw VariantTypeError("Variant is not an array");
  return *array_;
}

Variant::ArrayData& Variant::mutableArray() {
  // Called for its type check only. Copies of a variant share ArrayData, so a writer holding a
  // shared block gets its own copy first and the other copies keep their values.
  array();
  if (array_.use_count() > 1) array_ = std::make_shared<ArrayData>(*array_);
  return *array_;
}

std::int32_t Variant::arrayLowBound() const { return array().low; }

std::int32_t Variant::arrayHighBound() const {
  const ArrayData& a = array();
  // Summed in 64 bits before narrowing: low 1 with 3 elements gives 3, an empty array at low 0
  // gives -1.
  return static_cast<std::int32_t>(a.low + static_cast<std::int64_t>(a.size()) - 1);
}

Variant Variant::arrayGet(std::int32_t index) const {
  const ArrayData& a = array();
  // The index is made relative to the low bound in 64 bits, so an index far below a high low bound
  // cannot wrap into range.
  const std::int64_t k = static_cast<std::int64_t>(index) - a.low;
  if (k < 0 || k >= static_cast<std::int64_t>(a.size())) throw RangeError("Variant or safe array index out of bounds");
  // Byte elements come back as Byte variants.
  if (a.element == varByte) return fromByte(a.bytes[k]);
  return a.items[k];
}

void Variant::arrayPut(std::int32_t index, const Variant& value) {
  {
    // The bounds check sits in its own scope, before any conversion or copy.
    const ArrayData& a = array();
    const std::int64_t k = static_cast<std::int64_t>(index) - a.low;
    if (k < 0 || k >= static_cast<std::int64_t>(a.size())) throw RangeError("Variant or safe array index out of bounds");
  }
  // Convert before touching the array, so a failed put leaves it unchanged.
  const VarType element = array().element;
  if (element == varByte) {
    // toUInt8 throws a RangeError for values outside 0..255, before mutableArray() copies
    // anything.
    const std::uint8_t b = value.toUInt8();
    ArrayData& a = mutableArray();
    a.bytes[index - a.low] = b;
    return;
  }
  // Variant elements keep the value as given; other kinds convert, so text "12" put into an
  // Integer array is stored as Integer 12.
  Variant converted = element == varVariant ? value : value.asType(element);
  ArrayData& a = mutableArray();
  a.items[index - a.low] = std::move(converted);
}

void Variant::arrayRedim(std::int32_t highBound) {
  // Keeps the low bound and moves only the high one; shrinking drops elements from the end,
  // growing pads with the element kind's zero.
  ArrayData& a = mutableArray();
  const std::int64_t count = static_cast<std::int64_t>(highBound) - a.low + 1;
  if (count < 0 || count > (std::int64_t{1} << 28)) throw RangeError("Variant array bounds out of range");
  if (a.element == varByte) {
    a.bytes.resize(static_cast<std::size_t>(count), 0);
  } else {
    const Variant zero = a.element == varVariant ? Variant() : Variant().asType(a.element);
    a.items.resize(static_cast<std::size_t>(count), zero);
  }
}

std::span<const std::uint8_t> Variant::bytes() const {
  if (!isByteArray()) throw VariantTypeError("Variant is not a byte array");
  // The span points into the array's storage, so it lasts only while that storage is unchanged.
  return array_->bytes;
}

std::span<std::uint8_t> Variant::mutableBytes() {
  if (!isByteArray()) throw VariantTypeError("Variant is not a byte array");
  // Goes through mutableArray() so that writes through the span never reach a copy that shares the
  // data.
  return mutableArray().bytes;
}

const UnicodeString& Variant::ustring() const {
  // OleStr and UnicodeString both keep their text in ustr_.
  if (type_ != varOleStr && type_ != varUString) castError(varUString);
  return ustr_;
}

const AnsiString& Variant::astring() const {
  if (type_ != varString) castError(varString);
  return extra_->astr;
}

const FmtBcd& Variant::fmtBcd() const {
  if (type_ != varFmtBcd) castError(varFmtBcd);
  return extra_->bcd;
}

// -------------------------------------------------------------- conversions

void Variant::castError(VarType target) const {
  // Always throws; a type that converts to nothing reads, for example, "Could not convert variant
  // of type (Null) into type (Integer)".
  throw VariantTypeError("Could not convert variant of type (" + varTypeAsText(type_) + ") into type (" +
                         varTypeAsText(target) + ")");
}

// The shared path of every signed and narrow integer target: it reaches an int64 per category,
// then checks it against [lo, hi] and names target in any overflow.
std::int64_t Variant::toRangedInt(std::int64_t lo, std::int64_t hi, VarType target,
                                  const FormatSettings& fs) const {
  std::int64_t v = 0;
  auto fromFloat = [&](double d) {
    // Ties round to even: 2.5 becomes 2, 3.5 becomes 4.
    const double r = std::nearbyint(d);  // ties to even
    // The bounds are -2^63 and 2^63 as doubles, and the test is written negated so that NaN also
    // fails and overflows.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) overflow(target);
    return static_cast<std::int64_t>(r);
  };
  switch (category(type_)) {
    case Cat::Empty: v = 0; break;
    case Cat::Int: v = s_.i; break;
    case Cat::UInt:
      // Checked before the cast so that a value above the signed range cannot wrap to a negative
      // number.
      if (s_.u > static_cast<std::uint64_t>(hi)) overflow(target);
      v = static_cast<std::int64_t>(s_.u);
      break;
    case Cat::Float:
    case Cat::Date: v = fromFloat(s_.d); break;
    case Cat::Curr: v = Currency::fromRaw(s_.i).roundToInt64(); break;
    // True counts as -1, false as 0.
    case Cat::Bool: v = s_.b ? -1 : 0; break;
    case Cat::Str: {
      const UnicodeString text = toString(fs);
      // Text is tried as an integer first, then as a float that is rounded: "7.5" gives 8.
      if (!tryStrToInt64(text, v)) {
        double d;
        if (!tryStrToFloat(text, d, fs)) badText(text, "integer value");
        v = fromFloat(d);
      }
      break;
    }
    case Cat::Bcd:
      // The BCD value is scaled to 0 fractional digits; a value that does not fit int64 overflows.
      if (!detail::decimalToScaledInt(detail::bcdToDecimal(extra_->bcd), 0, v)) overflow(target);
      break;
    default: castError(target);
  }
  // The target's range: Integer 300 read as a Byte fails here with a RangeError naming Byte.
  if (v < lo || v > hi) overflow(target);
  return v;
}

std::int64_t Variant::toInt64(const FormatSettings& fs) const {
  return toRangedInt(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), varInt64, fs);
}
// The kinds that need no format settings answer before the settings are looked up.
std::int64_t Variant::toInt64() const {
  // The integer kinds need no settings and are answered directly.
  if (category(type_) == Cat::Int) return s_.i;
  return toInt64(defaultFormatSettings());
}
std::int32_t Variant::toInt32() const {
  return static_cast<std::int32_t>(toRangedInt(INT32_MIN, INT32_MAX, varInteger, defaultFormatSettings()));
}
std::int16_t Variant::toInt16() const {
  return static_cast<std::int16_t>(toRangedInt(INT16_MIN, INT16_MAX, varSmallint, defaultFormatSettings()));
}
std::int8_t Variant::toInt8() const {
  return static_cast<std::int8_t>(toRangedInt(INT8_MIN, INT8_MAX, varShortInt, defaultFormatSettings()));
}
std::uint8_t Variant::toUInt8() const {
  return static_cast<std::uint8_t>(toRangedInt(0, UINT8_MAX, varByte, defaultFormatSettings()));
}
std::uint16_t Variant::toUInt16() const {
  return static_cast<std::uint16_t>(toRangedInt(0, UINT16_MAX, varWord, defaultFormatSettings()));
}
std::uint32_t Variant::toUInt32() const {
  return static_cast<std::uint32_t>(toRangedInt(0, UINT32_MAX, varLongWord, defaultFormatSettings()));
}

// Kept apart from toRangedInt because UInt64 values run past the int64 range it works in.
std::uint64_t Variant::toUInt64(const FormatSettings& fs) const {
  switch (category(type_)) {
    case Cat::UInt: return s_.u;
    case Cat::Float:
    case Cat::Date: {
      const double r = std::nearbyint(s_.d);
      // The range is [0, 2^64) and NaN fails; -0.4 rounds to -0, which passes and gives 0.
      if (!(r >= 0 && r < 18446744073709551616.0)) overflow(varUInt64);
      return static_cast<std::uint64_t>(r);
    }
    case Cat::Str: {
      const UnicodeString text = toString(fs);
      std::int64_t v;
      if (tryStrToInt64(text, v)) {
        // Hex text is a bit pattern; signed decimal text must not be negative.
        const bool hex = text.find_first_of(u"$xX") != UnicodeString::npos;
        // A negative result is accepted only from text with a hex marker and no minus sign, so
        // "-5" overflows.
        if (v < 0 && (!hex || text.find(u'-') != UnicodeString::npos)) overflow(varUInt64);
        return static_cast<std::uint64_t>(v);
      }
      // Decimal text above the signed range, or float text.
      Decimal d;
      // Decimal text above the int64 range, such as "18446744073709551615", is parsed as an exact
      // decimal and converted here.
      if (!detail::parseDecimal(text, fs.DecimalSeparator, d) || d.special != Decimal::Finite)
        badText(text, "integer value");
      std::uint64_t u;
      if (!detail::decimalToUInt64(d, u)) overflow(varUInt64);
      return u;
    }
    default: {
      // Every other kind goes through toRangedInt with 0 as the low bound, so negative integers
      // and -1 for true overflow.
      const std::int64_t v = toRangedInt(0, std::numeric_limits<std::int64_t>::max(), varUInt64, fs);
      return static_cast<std::uint64_t>(v);
    }
  }
}
std::uint64_t Variant::toUInt64() const { return toUInt64(defaultFormatSettings()); }

double Variant::toDouble(const FormatSettings& fs) const {
  switch (category(type_)) {
    case Cat::Empty: return 0;
    case Cat::Int: return static_cast<double>(s_.i);
    case Cat::UInt: return static_cast<double>(s_.u);
    case Cat::Float:
    case Cat::Date: return s_.d;
    case Cat::Curr: return Currency::fromRaw(s_.i).toDouble();
    // True reads as -1.0, as in the integer conversions.
    case Cat::Bool: return s_.b ? -1.0 : 0.0;
    case Cat::Str: return strToFloat(toString(fs), fs);
    case Cat::Bcd: return decimalToDouble(detail::bcdToDecimal(extra_->bcd));
    default: castError(varDouble);
  }
}
double Variant::toDouble() const {
  // Integer, float and date kinds need no settings and are answered before the default settings
  // are looked up.
  switch (category(type_)) {
    case Cat::Int: return static_cast<double>(s_.i);
    case Cat::Float:
    case Cat::Date: return s_.d;
    default: return toDouble(defaultFormatSettings());
  }
}

float Variant::toSingle() const {
  const double d = toDouble();
  // Only finite values beyond FLT_MAX overflow; infinities and NaN pass through the cast
  // unchanged.
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) overflow(varSingle);
  return static_cast<float>(d);
}

Currency Variant::toCurrency(const FormatSettings& fs) const {
  switch (category(type_)) {
    case Cat::Empty: return Currency{};
    case Cat::Int:
      try {
        // A RangeError from Currency is thrown again as an overflow that names Currency.
        return Currency::fromInt64(s_.i);
      } catch (const RangeError&) {
        overflow(varCurrency);
      }
    case Cat::UInt:
      // UInt64 values above the int64 range overflow before the cast.
      if (s_.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) overflow(varCurrency);
      try {
        return Currency::fromInt64(static_cast<std::int64_t>(s_.u));
      } catch (const RangeError&) {
        overflow(varCurrency);
      }
    case Cat::Float:
    case Cat::Date:
      try {
        return Currency::fromDouble(s_.d);
      } catch (const RangeError&) {
        overflow(varCurrency);
      }
    case Cat::Curr: return Currency::fromRaw(s_.i);
    case Cat::Bool: return Currency::fromInt64(s_.b ? -1 : 0);
    case Cat::Str: return strToCurr(toString(fs), fs);
    case Cat::Bcd: {
      std::int64_t raw;
      // The BCD value is scaled by 4 fractional digits, the raw currency scale.
      if (!detail::decimalToScaledInt(detail::bcdToDecimal(extra_->bcd), 4, raw)) overflow(varCurrency);
      return Currency::fromRaw(raw);
    }
    default: castError(varCurrency);
  }
}
Currency Variant::toCurrency() const { return toCurrency(defaultFormatSettings()); }

DateTime Variant::toDateTime(const FormatSettings& fs) const {
  switch (category(type_)) {
    case Cat::Str: return strToDateTime(toString(fs), fs);
    case Cat::Null:
    case Cat::Array: castError(varDate);
    default: return toDouble(fs);
  }
}
DateTime Variant::toDateTime() const { return toDateTime(defaultFormatSettings()); }

bool Variant::toBoolean(const FormatSettings& fs) const {
  switch (category(type_)) {
    case Cat::Empty: return false;
    case Cat::Int: return s_.i != 0;
    case Cat::UInt: return s_.u != 0;
    case Cat::Float:
    case Cat::Date: return s_.d != 0;
    case Cat::Curr: return s_.i != 0;
    case Cat::Bool: return s_.b;
    case Cat::Str: {
      // "True" and "False" match in any ASCII case after trimming; any other text must read as a
      // number, where nonzero is true, so " 0.0 " is false.
      const UnicodeString text = trimmed(toString(fs));
      if (sameTextAscii(text, u"True")) return true;
      if (sameTextAscii(text, u"False")) return false;
      double d;
      if (!tryStrToFloat(text, d, fs)) badText(text, "boolean value");
      return d != 0;
    }
    // A BCD value is true when its decimal has any digits.
    case Cat::Bcd: return !detail::bcdToDecimal(extra_->bcd).digits.empty();
    default: castError(varBoolean);
  }
}
bool Variant::toBoolean() const {
  if (type_ == varBoolean) return s_.b;
  return toBoolean(defaultFormatSettings());
}

UnicodeString Variant::toString(const FormatSettings& fs) const {
  // Switches on the exact kind, not the category, because kinds of one category print differently:
  // Single shows 7 significant digits, Double the full floatToStr text.
  switch (type_) {
    case varEmpty: return {};
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: return asciiText(std::to_string(s_.i));
    case varUInt64: return asciiText(std::to_string(s_.u));
    case varSingle: return floatToStrF(s_.d, FloatFormat::General, 7, 0, fs);
    case varDouble: return floatToStr(s_.d, fs);
    case varDate: return dateTimeToStr(s_.d, fs);
    case varCurrency: return currToStr(Currency::fromRaw(s_.i), fs);
    case varBoolean: return s_.b ? u"True" : u"False";
    case varOleStr: case varUString: return ustr_;
    case varString: return ansiToUnicode(extra_->astr);
    case varFmtBcd: return bcdToStr(extra_->bcd, fs);
    default: castError(varUString);
  }
}
UnicodeString Variant::toString() const { return toString(defaultFormatSettings()); }

FmtBcd Variant::toFmtBcd(const FormatSettings& fs) const {
  // Empty leaves the default Decimal, which is then stored as the BCD result.
  Decimal d;
  switch (category(type_)) {
    case Cat::Empty: break;
    case Cat::Int: d = detail::decimalFromInt64(s_.i); break;
    case Cat::UInt: d = detail::decimalFromUInt64(s_.u); break;
    case Cat::Float:
    case Cat::Date:
      // Through the 15-digit general text of the value, as the library does.
      d = detail::decimalFromLongDouble(s_.d);
      // 0.1 thus becomes 0.1 rather than the binary value's longer exact expansion.
      detail::roundSignificant(d, 15);
      break;
    case Cat::Curr: d = detail::decimalFromScaled(s_.i, 4); break;
    case Cat::Bool: d = detail::decimalFromInt64(s_.b ? -1 : 0); break;
    case Cat::Str: {
      const UnicodeString text = toString(fs);
      if (!detail::parseDecimal(text, fs.DecimalSeparator, d) || d.special != Decimal::Finite)
        badText(text, "BCD value");
      break;
    }
    case Cat::Bcd: return extra_->bcd;
    default: castError(varFmtBcd);
  }
  FmtBcd r;
  // A decimal with more digits than FmtBcd holds raises RangeError.
  if (!detail::decimalToBcd(d, r)) throw RangeError("BCD overflow");
  return r;
}
FmtBcd Variant::toFmtBcd() const { return toFmtBcd(defaultFormatSettings()); }

AnsiString Variant::toAnsiString(std::uint16_t codePage) const {
  // Code page 0 stands for the process's ANSI code page, on both the asked page and the stored
  // one.
  const std::uint16_t cp = codePage == 0 ? ansiCodePage() : codePage;
  // 8-bit text already in the asked page is copied without re-encoding. The result keeps codePage
  // as passed, so a 0 stays 0.
  if (type_ == varString && (extra_->astr.codePage == 0 ? ansiCodePage() : extra_->astr.codePage) == cp) {
    AnsiString r = extra_->astr;
    r.codePage = codePage;
    return r;
  }
  AnsiString r = unicodeToAnsi(toString(), cp);
  r.codePage = codePage;
  return r;
}

Variant Variant::asType(VarType type, const FormatSettings& fs) const {
  // Any other kind equal to the target returns a copy; String still passes through toAnsiString,
  // with its own code page.
  if (type == type_ && type != varString) return *this;
  if (type == varEmpty) return Variant();
  if (type == varNull) return null();
  // An array converts only to its own exact type; arrays, and Null, convert to no scalar kind.
  if (type & varArray) {
    if (type == type_) return *this;
    castError(type);
  }
  if (type_ == varNull || isArray()) castError(type);
  switch (type) {
    case varSmallint: return fromSmallint(toInt16());
    case varInteger: return Variant(static_cast<int>(toRangedInt(INT32_MIN, INT32_MAX, varInteger, fs)));
    case varSingle: return Variant(toSingle());
    case varDouble: return Variant(toDouble(fs));
    case varCurrency: return Variant(toCurrency(fs));
    case varDate: return fromDate(toDateTime(fs));
    case varOleStr: return fromOleStr(toString(fs));
    case varBoolean: return Variant(toBoolean(fs));
    case varShortInt: return fromShortInt(toInt8());
    case varByte: return fromByte(toUInt8());
    case varWord: return fromWord(toUInt16());
    case varLongWord: return fromLongWord(toUInt32());
    case varInt64: return Variant(static_cast<long long>(toInt64(fs)));
    case varUInt64: return Variant(static_cast<unsigned long long>(toUInt64(fs)));
    // A String source keeps its own code page; any other source is encoded in the default one.
    case varString: return Variant(toAnsiString(type_ == varString ? extra_->astr.codePage : 0));
    case varUString: return Variant(toString(fs));
    case varFmtBcd: return Variant(toFmtBcd(fs));
    default: castError(type);
  }
}
Variant Variant::asType(VarType type) const { return asType(type, defaultFormatSettings()); }

// --------------------------------------------------------------- comparison

UnicodeString varToStr(const Variant& v) { return v.isNull() ? UnicodeString() : v.toString(); }

namespace {

// NaN on either side answers 0.
int sign3(long double a, long double b) { return a < b ? -1 : (a > b ? 1 : 0); }

VarRelationship rel(int c) {
  return c < 0 ? VarRelationship::LessThan : (c > 0 ? VarRelationship::GreaterThan : VarRelationship::Equal);
}

// Exact decimal of the exact kinds (integers, currency, BCD, Boolean).
bool exactDecimal(const Variant& v, Decimal& d) {
  // Boolean counts as its integer, -1 or 0; Currency as its raw value scaled by 4 digits.
  switch (category(v.type())) {
    case Cat::Int:
    case Cat::Bool: d = detail::decimalFromInt64(v.toInt64()); return true;
    case Cat::UInt: d = detail::decimalFromUInt64(v.toUInt64()); return true;
    case Cat::Curr: d = detail::decimalFromScaled(v.toCurrency().value, 4); return true;
    case Cat::Bcd: d = detail::bcdToDecimal(v.fmtBcd()); return true;
    default: return false;
  }
}

}  // namespace

VarRelationship varCompareValue(const Variant& a, const Variant& b) {
  // Tried in order: arrays, Null, Empty, Error, text with text, Boolean with Boolean, date with
  // text, two exact kinds by decimal, then the rest as long doubles. Integer 1 and Double 1.0 are
  // Equal, and text "10" against Integer 9 is GreaterThan.
  const Cat ca = category(a.type()), cb = category(b.type());
  if (ca == Cat::Array || cb == Cat::Array) {
    // Arrays are equal only with the same type and bounds and every element Equal; no order
    // between arrays is reported.
    if (a.type() != b.type() || a.arrayLowBound() != b.arrayLowBound() ||
        a.arrayHighBound() != b.arrayHighBound())
      return VarRelationship::NotEqual;
    if (a.isByteArray())
      return std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin()) ? VarRelationship::Equal
                                                                                : VarRelationship::NotEqual;
    for (std::int32_t i = a.arrayLowBound(); i <= a.arrayHighBound(); ++i)
      if (varCompareValue(a.arrayGet(i), b.arrayGet(i)) != VarRelationship::Equal) return VarRelationship::NotEqual;
    return VarRelationship::Equal;
  }
  // Null equals only Null and Empty only Empty, so Empty against 0 is NotEqual, never an order.
  if (ca == Cat::Null || cb == Cat::Null)
    return ca == cb ? VarRelationship::Equal : VarRelationship::NotEqual;
  if (ca == Cat::Empty || cb == Cat::Empty)
    return ca == cb ? VarRelationship::Equal : VarRelationship::NotEqual;
  if (ca == Cat::Error || cb == Cat::Error)
    return ca == cb && a.isEmptyParam() == b.isEmptyParam() ? VarRelationship::Equal : VarRelationship::NotEqual;
  if (ca == Cat::Str && cb == Cat::Str) return rel(a.toString().compare(b.toString()));
  if (ca == Cat::Bool && cb == Cat::Bool) return rel(int(a.toBoolean()) - int(b.toBoolean()));
  // A text against a date is read as a date-time.
  if ((ca == Cat::Date && cb == Cat::Str) || (ca == Cat::Str && cb == Cat::Date))
    return rel(sign3(a.toDateTime(), b.toDateTime()));
  Decimal da, db;
  if (exactDecimal(a, da) && exactDecimal(b, db)) return rel(detail::compareDecimal(da, db));
  // BCD goes to long double directly, without a double step.
  const long double x = ca == Cat::Bcd ? detail::decimalToLongDouble(detail::bcdToDecimal(a.fmtBcd())) : a.toDouble();
  const long double y = cb == Cat::Bcd ? detail::decimalToLongDouble(detail::bcdToDecimal(b.fmtBcd())) : b.toDouble();
  // A NaN on either side is NotEqual, never Equal.
  if (std::isnan(x) || std::isnan(y)) return VarRelationship::NotEqual;
  return rel(sign3(x, y));
}

// NotEqual, as from a Null or an array, counts as not equal here.
bool operator==(const Variant& a, const Variant& b) { return varCompareValue(a, b) == VarRelationship::Equal; }

}  // namespace platform
