/*
 * Hashes variants so that values the variant equality calls equal get the same 32-bit hash, and
 * keeps a chained hash set of distinct values built on that hash. nxSqlHashVariant dispatches on
 * the variant kind: integer-valued numbers of any kind reach hashPlainInt, other numbers the bits
 * of their double, and text its locale sort key through nxSqlSortKeyHash. TnxSqlUniqueVariantList
 * hashes text by code units instead. It finds a chain in FHashTable and compares candidates with
 * Holds. New entries are appended to FEntries, with text and other kinds stored by index in
 * FStrings and FOthers.
 */
#include "nxsqlCondExpHash.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "nxsdDataDictionary.h"
#include "nxsqlBase.h"
#include "nxsqlCondExpInt.h"
#include "plCollation.h"

using platform::Variant;

PL_CLASS_INFO_IMPL(TnxSqlUniqueVariantList, TnxObject, "TnxSqlUniqueVariantList", nullptr)

namespace {

// 2^53: every integer up to this magnitude converts to double and back unchanged, so only wider
// integers need the rounding in hashIntValue.
constexpr std::int64_t kExactDoubleInt = std::int64_t(1) << 53;

// Folds 64 bits into 32; used for wide integers and for the raw bits of non-integral doubles.
std::uint32_t hashHalves(std::uint64_t aBits) { return std::uint32_t(aBits) ^ std::uint32_t(aBits >> 32); }

// An integer that fits 32 bits keeps its low 32 bits, so the narrow integer
// kinds hash to their own value.
std::uint32_t hashPlainInt(std::int64_t v) {
  // The range runs from int32 min to uint32 max, so both signed and unsigned 32-bit kinds qualify;
  // e.g. -1 gives 4294967295 and 3000000000 gives itself.
  if (v >= std::numeric_limits<std::int32_t>::min() && v <= std::int64_t(std::numeric_limits<std::uint32_t>::max()))
    return std::uint32_t(v);
  return hashHalves(std::uint64_t(v));
}

// Declared ahead because hashIntValue hands integers that round to 2^63 to it.
std::uint32_t hashDoubleValue(double d);

// Beyond 2^53 the equality compares an integer with a double through the
// double nearest to it: such integers hash as that double does.
std::uint32_t hashIntValue(std::int64_t v) {
  if (v > kExactDoubleInt || v < -kExactDoubleInt) {
    const double d = double(v);
    // 2^63 cannot go back into int64, so an integer near the int64 maximum that rounds up to it
    // hashes as that double, which hashDoubleValue sends to its bit pattern.
    if (d >= 9223372036854775808.0) return hashDoubleValue(d);
    // E.g. 2^53 + 1 rounds to 2^53 and hashes as 2^53, the integer form of the double it compares
    // equal to.
    v = std::int64_t(d);
  }
  return hashPlainInt(v);
}

std::uint32_t hashDoubleValue(double d) {
  if (std::isnan(d)) return 0;  // equal to nothing
  // Integral doubles in the int64 range take the integer path, so 3.0 hashes as 3; fractions,
  // infinities and magnitudes of 2^63 and up hash by their bits.
  if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
    return hashPlainInt(std::int64_t(d));
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return hashHalves(bits);
}

std::uint32_t hashCurrency(platform::Currency c) {
  // A value that is a multiple of 10000 hashes as the quotient: 30000 as the integer 3, while
  // 25000 goes through its double.
  if (c.value % 10000 == 0) return hashIntValue(c.value / 10000);
  return hashDoubleValue(c.toDouble());
}

std::uint32_t hashDecimal(const Variant& aValue) {
  const platform::FmtBcd& b = aValue.fmtBcd();
  const int precision = b.Precision, scale = b.scale();
  // A precision outside 1..64, or a scale above it, hashes to 0 without any digit being read.
  if (precision < 1 || precision > 64 || scale > precision) return 0;  // not a value
  int lastFraction = -1;  // last non-zero fraction digit
  // Digits run most significant first; the last scale digits are the fraction.
  for (int i = precision - scale; i < precision; ++i)
    if (b.digit(i) != 0) lastFraction = i;
  if (lastFraction < 0) {
    // Integral: exactly as the integer when it fits.
    std::int64_t v = 0;
    int significant = 0;
    for (int i = 0; i < precision - scale; ++i) {
      // Leading zeros are not counted, so a wide precision holding a small value still takes the
      // integer path; beyond 18 significant digits int64 could overflow, so the double is hashed
      // instead.
      if (significant > 0 || b.digit(i) != 0) ++significant;
      v = v * 10 + b.digit(i);
      if (significant > 18) return hashDoubleValue(aValue.toDouble());
    }
    return hashIntValue(b.negative() ? -v : v);
  }
  // Up to four fraction digits: exactly the currency value of the same amount.
  platform::Currency c;
  // The last non-zero fraction digit must be among the first four: 1.2345 goes through currency,
  // 1.23456 through its double; a failed conversion also falls back to the double.
  if (lastFraction - (precision - scale) < 4 && platform::tryBcdToCurr(b, c)) return hashCurrency(c);
  return hashDoubleValue(aValue.toDouble());
}

std::uint32_t hashString(platform::UnicodeStringView aText, const TnxLocaleDescriptor* aLocale, char* aBuffer,
                         std::size_t aBufferSize) {
  // Without a descriptor the sort key uses locale 0 and flags 0.
  const std::uint32_t lcid = aLocale ? aLocale->Locale() : 0;
  const std::uint32_t flags = aLocale ? aLocale->Flags() : 0;
  const std::string key = platform::sortKey(lcid, flags, aText);
  // The buffer copy adds a terminating zero, so it needs one spare byte; both routes hash the key
  // up to its first zero byte and give the same answer.
  if (aBuffer && key.size() < aBufferSize) {
    std::memcpy(aBuffer, key.data(), key.size());
    aBuffer[key.size()] = 0;
    return nxSqlSortKeyHash(aBuffer);
  }
  return nxSqlSortKeyHash(std::string_view(key));
}

}  // namespace

std::uint32_t nxSqlSortKeyHash(const char* aKey) {
  std::uint32_t h = 0;
  // E.g. bytes 1, 2: h becomes 1, then 2 XOR (1 rotated) = 2 XOR 2 = 0.
  for (const char* p = aKey; *p; ++p) h = std::uint32_t(std::uint8_t(*p)) ^ ((h << 1) | (h >> 31));
  return h;
}

std::uint32_t nxSqlSortKeyHash(std::string_view aKey) {
  std::uint32_t h = 0;
  for (char c : aKey) {
    // Stopping at a zero byte matches the const char* form, so a key hashes the same whether or
    // not it went through the caller's buffer.
    if (c == 0) break;
    h = std::uint32_t(std::uint8_t(c)) ^ ((h << 1) | (h >> 31));
  }
  return h;
}

std::uint32_t nxSqlHashVariant(const Variant& aValue, const TnxLocaleDescriptor* aLocale, char* aBuffer,
                               std::size_t aBufferSize) {
  // Flag bits above the mask are dropped, so a value is dispatched by its element kind; the float
  // and text cases then reject arrays themselves.
  const auto type = static_cast<platform::VarType>(aValue.type() & platform::varTypeMask);
  if (nxSqlIsSignedIntegerVar(type)) return hashIntValue(aValue.toInt64());
  switch (type) {
    case platform::varBoolean:
      // True hashes as -1, the integer it equals, and false as 0.
      return hashPlainInt(aValue.toBoolean() ? -1 : 0);
    case platform::varUInt64: {
      const std::uint64_t u = aValue.toUInt64();
      // Values above the int64 maximum go through their double, like any other integer too wide to
      // be exact.
      if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return hashIntValue(std::int64_t(u));
      return hashDoubleValue(double(u));
    }
    case platform::varSingle:
    case platform::varDouble:
    case platform::varDate:
      if (aValue.isArray()) return 0;
      return hashDoubleValue(aValue.toDouble());
    case platform::varCurrency:
      return hashCurrency(aValue.toCurrency());
    case platform::varOleStr:
    case platform::varUString:
      if (aValue.isArray()) return 0;
      return hashString(aValue.ustring(), aLocale, aBuffer, aBufferSize);
    case platform::varString:
      // Equal to the UTF-16 text it decodes to.
      return hashString(aValue.toString(), aLocale, aBuffer, aBufferSize);
    case platform::varFmtBcd:
      return hashDecimal(aValue);
    default:
      // Null, byte arrays and unknown kinds all hash to 0 and share one chain.
      return 0;
  }
}

// ---------------------------------------------------------------- value set

TnxSqlUniqueVariantList::TnxSqlUniqueVariantList(const TnxLocaleDescriptor* aLocaleDesc)
    : FLocaleDesc(aLocaleDesc), FHashTable(kInitialBuckets, -1), FKeyBuffer(1024) {}

TnxSqlUniqueVariantList::~TnxSqlUniqueVariantList() = default;

// The variant equality, with direct answers for the same kind.
bool TnxSqlUniqueVariantList::Holds(const TSqlHashEntry& aEntry, const Variant& aValue) const {
  const platform::VarType t = aValue.type();
  // For mixed kinds, such as a stored integer 3 against a double 3.0, the stored value is rebuilt
  // as a Variant and the variant equality decides.
  switch (aEntry.Kind) {
    case ekInteger:
      if (nxSqlIsSignedIntegerVar(t)) return aEntry.Integer == aValue.toInt64();
      return Variant(aEntry.Integer) == aValue;
    case ekDouble:
      if (t == platform::varDouble) return aEntry.Double == aValue.toDouble();
      return Variant(aEntry.Double) == aValue;
    case ekString: {
      const nxString& held = FStrings[std::size_t(aEntry.Other)];
      if (t == platform::varOleStr || t == platform::varUString) return held == aValue.ustring();
      return Variant(held) == aValue;
    }
    default: {
      const Variant& held = FOthers[std::size_t(aEntry.Other)];
      if ((t == platform::varOleStr || t == platform::varUString) &&
          (held.type() == platform::varOleStr || held.type() == platform::varUString))
        return held.ustring() == aValue.ustring();
      return held == aValue;
    }
  }
}

// The set's equality compares text by its code units, so text hashes by them
// too: as sound as the sort key for membership, without a collation call.
std::uint32_t TnxSqlUniqueVariantList::HashOf(const Variant& aValue) {
  const platform::VarType t = aValue.type();
  // Non-text values hash as in nxSqlHashVariant, so numbers of different kinds that compare equal
  // share a bucket.
  if (t != platform::varOleStr && t != platform::varUString && t != platform::varString)
    return nxSqlHashVariant(aValue, FLocaleDesc, FKeyBuffer.data(), FKeyBuffer.size());
  // Byte strings are decoded first so they hash like the UTF-16 text they compare equal to.
  const nxString decoded = t == platform::varString ? aValue.toString() : nxString();
  const nxString& text = t == platform::varString ? decoded : aValue.ustring();
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the code units
  for (char16_t c : text) h = (h ^ std::uint64_t(c)) * 1099511628211ull;
  // Folds the 64-bit state into 32 bits the same way hashHalves does.
  return std::uint32_t(h ^ (h >> 32));
}

bool TnxSqlUniqueVariantList::AddValue(const Variant& aValue) { return Add(aValue); }
bool TnxSqlUniqueVariantList::AddValue(Variant&& aValue) { return Add(std::move(aValue)); }

template <class V>
bool TnxSqlUniqueVariantList::Add(V&& aValue) {
  const std::uint32_t h = HashOf(aValue);
  // The full hash is kept in each entry, so the chain walk compares it before calling Holds and
  // Grow never rehashes a value.
  const std::size_t bucket = h % FHashTable.size();
  for (std::int32_t i = FHashTable[bucket]; i >= 0; i = FEntries[std::size_t(i)].Next) {
    const TSqlHashEntry& e = FEntries[std::size_t(i)];
    if (e.Hash == h && Holds(e, aValue)) return false;
  }
  // Chain links and heads are int32 indices, which caps the set at the int32 maximum of entries.
  if (FEntries.size() >= std::size_t(std::numeric_limits<std::int32_t>::max()))
    throw EnxInternalSQLException(u"Too many distinct values");
  TSqlHashEntry e;
  e.Hash = h;
  e.Next = FHashTable[bucket];
  // Only signed integers and doubles are stored inline; a varString value lands in FOthers as
  // ekOther, though its hash still matches equal UTF-16 text.
  const platform::VarType t = aValue.type();
  if (nxSqlIsSignedIntegerVar(t)) {
    e.Kind = ekInteger;
    e.Integer = aValue.toInt64();
  } else if (t == platform::varDouble) {
    e.Kind = ekDouble;
    e.Double = aValue.toDouble();
  } else if (t == platform::varOleStr || t == platform::varUString) {
    e.Kind = ekString;
    e.Other = std::int64_t(FStrings.size());
    FStrings.push_back(aValue.ustring());
  } else {
    e.Kind = ekOther;
    e.Other = std::int64_t(FOthers.size());
    FOthers.push_back(std::forward<V>(aValue));
  }
  FEntries.push_back(e);
  // The new entry becomes the chain head, so a lookup meets recent values first.
  FHashTable[bucket] = std::int32_t(FEntries.size() - 1);
  // E.g. at 967 buckets the 3869th entry triggers growth to 1935.
  if (FEntries.size() > 4 * FHashTable.size()) Grow();
  return true;
}

void TnxSqlUniqueVariantList::Grow() {
  // 2n+1 keeps the count odd: 967, 1935, 3871.
  const std::size_t buckets = FHashTable.size() * 2 + 1;
  FHashTable.assign(buckets, -1);
  // Chains are relinked from the stored hashes in index order; entry indices, and with them the
  // indices into FOthers and FStrings, do not move.
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    TSqlHashEntry& e = FEntries[i];
    const std::size_t bucket = e.Hash % buckets;
    e.Next = FHashTable[bucket];
    FHashTable[bucket] = std::int32_t(i);
  }
}

void TnxSqlUniqueVariantList::Clear() {
  FEntries.clear();
  FOthers.clear();
  FStrings.clear();
  if (FHashTable.size() != kInitialBuckets) {
    // A group that grew the table does not leave its memory to the next.
    std::vector<TSqlHashEntry>().swap(FEntries);
    std::vector<Variant>().swap(FOthers);
    std::vector<nxString>().swap(FStrings);
    FHashTable.assign(kInitialBuckets, -1);
  } else {
    // An unchanged table only needs its heads reset, and the cleared vectors keep their capacity
    // for reuse.
    std::fill(FHashTable.begin(), FHashTable.end(), -1);
  }
}
