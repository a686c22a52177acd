/*
 * Turns one key field of a composite index into a key slot. At construction, a per-field engine
 * picks a build routine that copies, cuts, recodes or filters the field value into the key. It
 * also picks a compare routine and an optional partial compare, chosen by field type, locale,
 * byte-order rule and direction. When the key keeps the record's own format, stored fields are
 * compared as keys directly; otherwise the direct routines build temporary keys first. A registry
 * under a padlock maps engine names to classes; start-up fills it with the base engine and the
 * NumbersOnly and date-only variants, which replace only the build routine.
 */
#include "nxsdKeyFieldEngineBase.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nxllBde.h"
#include "nxllList.h"
#include "nxllLockedFuncs.h"
#include "nxllOwners.h"
#include "nxllSync.h"
#include "nxllUtils.h"
#include "nxsdNativeVariantConverter.h"
#include "plCodePage.h"
#include "plCollation.h"
#include "plExtended.h"
#include "plGuid.h"

NX_IMPLEMENT_EXCEPTION(EnxCompositeKeyFieldEngineException, EnxBaseException)

PL_CLASS_INFO_IMPL_TABLE(TnxCompositeKeyFieldEngine, TnxPersistent, "TnxCompositeKeyFieldEngine", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxCompositeKeyFieldEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxNumbersOnlyCKFE, TnxCompositeKeyFieldEngine, "TnxNumbersOnlyCKFE", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxNumbersOnlyCKFE>))
PL_CLASS_INFO_IMPL_TABLE(TnxDateOnlyCKFE, TnxCompositeKeyFieldEngine, "TnxDateOnlyCKFE", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxDateOnlyCKFE>))
PL_CLASS_INFO_IMPL_TABLE(TnxDateOnlyProcessCKFE, TnxCompositeKeyFieldEngine, "TnxDateOnlyProcessCKFE", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxDateOnlyProcessCKFE>))
PL_CLASS_INFO_IMPL_TABLE(TnxDateOnlyWeekCKFE, TnxDateOnlyProcessCKFE, "TnxDateOnlyWeekCKFE", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxDateOnlyWeekCKFE>))
PL_CLASS_INFO_IMPL_TABLE(TnxDateOnlyMonthCKFE, TnxDateOnlyProcessCKFE, "TnxDateOnlyMonthCKFE", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxDateOnlyMonthCKFE>))
PL_CLASS_INFO_IMPL_TABLE(TnxDateOnlyYearCKFE, TnxDateOnlyProcessCKFE, "TnxDateOnlyYearCKFE", nullptr,
                         platform::bindClassTable(nxKeyFieldEngineFuncs<TnxDateOnlyYearCKFE>))

using E = TnxCompositeKeyFieldEngine;
using R = TValueRelationship;

namespace {

// ---------------------------------------------------------------- registry

struct RegistryEntry {
  nxString name;
  const platform::ClassInfo* cls;
};
std::unique_ptr<std::vector<RegistryEntry>> gRegistry;  // created by the first registration
// The padlock exists only between the first start-up and the last finalisation. Every registry
// method goes through registryPadlock, which throws outside that span.
TnxOwned<TnxPadlock> gRegistryPadlock;
TnxUseCount gKeyFieldEngineBaseUseCount{0};

TnxPadlock& registryPadlock() {
  if (!gRegistryPadlock)
    throw EnxCompositeKeyFieldEngineException(nxErrNotSupported, u"Key field engines are not initialised");
  return *gRegistryPadlock;
}

// REQUIRES: the padlock is held.
const platform::ClassInfo* findEngineClass(const nxString& aName) {
  // A linear search using nxCompareText, the same comparison Register uses to keep the entries
  // sorted.
  if (!gRegistry) return nullptr;
  for (const RegistryEntry& e : *gRegistry)
    if (nxCompareText(e.name, aName) == 0) return e.cls;
  return nullptr;
}

const TnxKeyFieldEngineClassFuncs& funcsOf(const platform::ClassInfo& aClass) {
  // The table is the one the class bound through nxKeyFieldEngineFuncs; a class without it cannot
  // create engines, so it is refused.
  const auto* funcs = aClass.table<TnxKeyFieldEngineClassFuncs>();
  if (!funcs)
    throw EnxCompositeKeyFieldEngineException(nxErrNotSupported, u"%s is not a key field engine class",
                                              {platform::fromUtf8(aClass.name)});
  return *funcs;
}

// REQUIRES: the padlock is held.
const TnxKeyFieldEngineClassFuncs& lookup(TnxKeyFieldDescriptor* aKeyFieldDescriptor) {
  // The engine name comes from the key field descriptor. An unknown name raises
  // nxErrUnsupportedSubEngine; a known one yields its class's create and supportsFieldType.
  const nxString& name = aKeyFieldDescriptor->KeyFieldEngine();
  const platform::ClassInfo* cls = findEngineClass(name);
  if (!cls)
    throw EnxCompositeKeyFieldEngineException(nxErrUnsupportedSubEngine,
                                              u"CompositeKeyFieldEngine \"%s\" is not registered", {name});
  return funcsOf(*cls);
}

// ---------------------------------------------------------------- helpers

template <class T>
T keyOf(const void* p) {
  // memcpy reads the value byte by byte, so key and record slots need no alignment for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline const std::uint8_t* bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }
inline std::uint8_t* bytes(void* p) { return static_cast<std::uint8_t*>(p); }
inline char16_t unitAt(const void* p, std::size_t i) { return keyOf<char16_t>(bytes(p) + 2 * i); }

inline R sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

template <class T>
R cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Total order: NaN after every number, NaN equal to NaN, -0 equal to +0.
template <class F>
R cmpFloat(F a, F b) {
  // Examples: cmpFloat(NaN, 1.0) is 1, cmpFloat(NaN, NaN) is 0, and cmpFloat(-0.0, 0.0) is 0,
  // because < and > treat the two zeros as equal.
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
  return cmp(a, b);
}

// Length of a zero-terminated 8-bit text inside aMax bytes.
inline std::size_t boundedLen(const void* p, std::size_t aMax) {
  // Without a zero byte the whole aMax counts, so an unterminated slot is read only up to its end.
  const void* z = std::memchr(p, 0, aMax);
  return z ? static_cast<std::size_t>(static_cast<const char*>(z) - static_cast<const char*>(p)) : aMax;
}
inline std::size_t boundedLenW(const void* p, std::size_t aMaxUnits) {
  for (std::size_t i = 0; i < aMaxUnits; ++i)
    if (unitAt(p, i) == 0) return i;
  return aMaxUnits;
}

// An aligned copy of unaligned UTF-16 units; short texts stay on the stack.
class WideCopy {
 public:
  // Texts of up to 128 units are copied into the member array and longer ones into big_. The view
  // points into this object and must not outlive it; copying is deleted so that data_ never points
  // into another object's storage.
  WideCopy(const void* p, std::size_t aUnits) : n_(aUnits) {
    if (aUnits > small_.size()) {
      big_.resize(aUnits);
      data_ = big_.data();
    } else {
      data_ = small_.data();
    }
    if (aUnits) std::memcpy(data_, p, aUnits * 2);
  }
  WideCopy(const WideCopy&) = delete;
  WideCopy& operator=(const WideCopy&) = delete;
  platform::UnicodeStringView view() const { return {data_, n_}; }

 private:
  std::array<char16_t, 128> small_;
  std::u16string big_;
  char16_t* data_;
  std::size_t n_;
};

// Only ASCII a to z are folded; every other byte compares as it is, whatever the code page.
inline std::uint8_t upperAscii(std::uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c; }
inline char16_t upperAsciiW(char16_t c) { return c >= 0x61 && c <= 0x7A ? static_cast<char16_t>(c & ~0x20) : c; }

// StrLComp / StrLIComp: the first unequal byte within aMax, sign only.
R strLComp(const void* a, const void* b, std::size_t aMax, bool aIgnoreCase) {
  const auto* pa = bytes(a);
  const auto* pb = bytes(b);
  // Stops at the first unequal byte, at a shared terminator, or at aMax, so "ab\0x" and "ab\0y"
  // compare equal.
  for (std::size_t i = 0; i < aMax; ++i) {
    std::uint8_t ca = pa[i], cb = pb[i];
    if (aIgnoreCase) {
      ca = upperAscii(ca);
      cb = upperAscii(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// Whether one of the four 16-bit units of aWord is zero.
inline bool hasZeroUnit(std::uint64_t aWord) {
  // Per 16-bit unit, subtracting 1 sets bit 15, and ~aWord keeps it only when the unit was 0. For
  // unit 0, 0xFFFF & 0xFFFF & 0x8000 is set; for unit 0x8000, 0x7FFF has bit 15 clear. Borrows may
  // also mark a unit above a zero one, but only when a zero is present, so the answer is still
  // right.
  return ((aWord - 0x0001000100010001ull) & ~aWord & 0x8000800080008000ull) != 0;
}

R strLCompW(const void* a, const void* b, std::size_t aMax, bool aIgnoreCase) {
  // Four units at a time while both hold the same units and none ends the
  // text: the unit loop below would pass them all, whatever the case rule.
  std::size_t i = 0;
  // Only a's word is tested for a zero unit, since b's word equals it whenever the test is
  // reached.
  for (; i + 4 <= aMax; i += 4) {
    const auto wa = keyOf<std::uint64_t>(bytes(a) + 2 * i);
    if (wa != keyOf<std::uint64_t>(bytes(b) + 2 * i) || hasZeroUnit(wa)) break;
  }
  // Resumes at the first block that differed or held a terminator, so the unit loop still applies
  // the case rule and stops at the terminator.
  for (; i < aMax; ++i) {
    char16_t ca = unitAt(a, i), cb = unitAt(b, i);
    if (aIgnoreCase) {
      ca = upperAsciiW(ca);
      cb = upperAsciiW(cb);
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
  return 0;
}

// The length byte is clamped to the slot's capacity, so a large length byte never reads past the
// slot.
std::size_t shortStrLen(const void* p, std::size_t aCap) { return std::min<std::size_t>(bytes(p)[0], aCap); }

// The capacity in characters of a slot.
inline std::size_t cap8(const E& e) { return e.ckfeKeyLength > 0 ? static_cast<std::size_t>(e.ckfeKeyLength - 1) : 0; }
// One position is kept for the length byte or terminator: a 21-byte slot holds 20 bytes of text,
// and a 22-byte wide slot holds 10 units.
inline std::size_t capW(const E& e) {
  return e.ckfeKeyLength >= 2 ? static_cast<std::size_t>(e.ckfeKeyLength / 2 - 1) : 0;
}

// nxPartialLenOfFirst and nxPartialLenOfSecond ask for the length of one of the two values; any
// other value is already a length and is passed on as is.
std::int32_t resolvePartial(std::int32_t aPartialLen, std::size_t aLenA, std::size_t aLenB) {
  if (aPartialLen == nxPartialLenOfFirst) return static_cast<std::int32_t>(std::min<std::size_t>(aLenA, INT32_MAX));
  if (aPartialLen == nxPartialLenOfSecond) return static_cast<std::int32_t>(std::min<std::size_t>(aLenB, INT32_MAX));
  return aPartialLen;
}
inline std::size_t clampLen(std::int32_t aL, std::size_t aCap) {
  // A zero or negative partial length becomes 0; a longer one is capped at the slot's capacity.
  return aL <= 0 ? 0 : std::min(static_cast<std::size_t>(aL), aCap);
}

// Raises a code-page failure as the library's OS error, with aStep naming the conversion that
// failed.
[[noreturn]] void raiseStep(const platform::OsError& aError, const char16_t* aStep) {
  nxRaiseOSError(aError.code(), 0, aStep);
}

platform::UnicodeString decodeOrRaise(std::string_view aBytes, std::uint16_t aCodePage, const char16_t* aStep) {
  try {
    return platform::decodeText(aBytes, aCodePage);
  } catch (const platform::OsError& e) {
    raiseStep(e, aStep);
  }
}

// Encodes aText into at most aCap bytes, dropping trailing units until it
// fits, so the cut falls on a character boundary.
std::string encodeCut(platform::UnicodeString aText, std::uint16_t aCodePage, std::size_t aCap,
                      const char16_t* aStep) {
  // Example: five characters that take two bytes each encode to 10 bytes; with aCap 7 the loop
  // drops units until three characters take 6 bytes. Each pass encodes the shortened text again,
  // and an empty text ends the loop because it encodes to nothing.
  try {
    for (;;) {
      std::string s = platform::encodeText(aText, aCodePage);
      if (s.size() <= aCap) return s;
      // Drop a whole surrogate pair at once.
      std::size_t drop = 1;
      if (aText.size() >= 2 && aText.back() >= 0xDC00 && aText.back() <= 0xDFFF) drop = 2;
      aText.resize(aText.size() - std::min(drop, aText.size()));
    }
  } catch (const platform::OsError& e) {
    raiseStep(e, aStep);
  }
}

// Both use the locale and compare flags set in the constructor; the callers keep only the sign of
// the result.
int osCompare(const E& e, platform::UnicodeStringView a, platform::UnicodeStringView b) {
  return platform::compareString(e.ckfeLocale, e.ckfeCompareFlags, a, b);
}
int osCompareA(const E& e, std::string_view a, std::string_view b) {
  return platform::compareStringA(e.ckfeLocale, e.ckfeCompareFlags, a, b);
}

// ---------------------------------------------------------------- compares

R cmpBoolean(const E&, const void* a, const void* b) {
  // Any nonzero byte counts as true, so all true values compare equal.
  const bool va = bytes(a)[0] != 0, vb = bytes(b)[0] != 0;
  return cmp<int>(va, vb);
}
R cmpCharBytes(const E& e, const void* a, const void* b) {
  std::uint8_t ca = bytes(a)[0], cb = bytes(b)[0];
  if (e.ckfeIgnoreCase) {
    ca = upperAscii(ca);
    cb = upperAscii(cb);
  }
  return nxCompareByte(ca, cb);
}
R cmpCharLocale(const E& e, const void* a, const void* b) {
  // Each byte is compared as a one-character string in the engine's locale.
  return sign(osCompareA(e, std::string_view(static_cast<const char*>(a), 1),
                         std::string_view(static_cast<const char*>(b), 1)));
}
R cmpWideCharBytes(const E& e, const void* a, const void* b) {
  char16_t ca = unitAt(a, 0), cb = unitAt(b, 0);
  if (e.ckfeIgnoreCase) {
    ca = upperAsciiW(ca);
    cb = upperAsciiW(cb);
  }
  return nxCompareWord(ca, cb);
}
R cmpWideCharLocale(const E& e, const void* a, const void* b) {
  const char16_t ca = unitAt(a, 0), cb = unitAt(b, 0);
  return sign(osCompare(e, {&ca, 1}, {&cb, 1}));
}
R cmpByte(const E&, const void* a, const void* b) { return nxCompareByte(bytes(a)[0], bytes(b)[0]); }
R cmpWord(const E&, const void* a, const void* b) { return cmp(keyOf<std::uint16_t>(a), keyOf<std::uint16_t>(b)); }
R cmpCardinal(const E&, const void* a, const void* b) { return cmp(keyOf<std::uint32_t>(a), keyOf<std::uint32_t>(b)); }
R cmpInt8(const E&, const void* a, const void* b) { return cmp(keyOf<std::int8_t>(a), keyOf<std::int8_t>(b)); }
R cmpInt16(const E&, const void* a, const void* b) { return cmp(keyOf<std::int16_t>(a), keyOf<std::int16_t>(b)); }
R cmpInt32(const E&, const void* a, const void* b) { return cmp(keyOf<std::int32_t>(a), keyOf<std::int32_t>(b)); }
R cmpInt64(const E&, const void* a, const void* b) { return cmp(keyOf<std::int64_t>(a), keyOf<std::int64_t>(b)); }
R cmpSingle(const E&, const void* a, const void* b) { return cmpFloat(keyOf<float>(a), keyOf<float>(b)); }
R cmpDouble(const E&, const void* a, const void* b) { return cmpFloat(keyOf<double>(a), keyOf<double>(b)); }
R cmpExtended(const E&, const void* a, const void* b) {
  // Extended values are widened to long double before the comparison, and NaN is ordered as in
  // cmpFloat.
  return cmpFloat(keyOf<platform::Extended>(a).toLongDouble(), keyOf<platform::Extended>(b).toLongDouble());
}

// Packed decimal: byte 0 precision, byte 1 sign (bit 7) and scale (bits
// 0-5), then two digits a byte, most significant first. Digits beyond the
// slot are not read.
struct Decimal {
  bool negative = false;
  std::string intDigits;   // no leading zeros
  std::string fracDigits;  // no trailing zeros
};
Decimal decodeBcd(const std::uint8_t* p, std::size_t aLen) {
  Decimal d;
  // A slot shorter than two bytes decodes as zero.
  if (aLen < 2) return d;
  // Precision is clamped to the digits after the two header bytes, and scale to precision, so
  // digits beyond the slot are never read.
  const std::size_t avail = (aLen - 2) * 2;
  const std::size_t precision = std::min<std::size_t>(p[0], avail);
  const std::size_t scale = std::min<std::size_t>(p[1] & 0x3F, precision);
  const std::size_t intCount = precision - scale;
  auto digit = [&](std::size_t i) -> char {
    const std::uint8_t b = p[2 + i / 2];
    return static_cast<char>('0' + std::min<int>((i & 1) ? (b & 0x0F) : (b >> 4), 9));
  };
  // Example: slot bytes 5, 0x82, 0x12, 0x34, 0x50 give precision 5 and scale 2, integer digits
  // "123", fraction "45" and a negative sign, so the value is -123.45. A nibble above 9 reads as
  // 9.
  for (std::size_t i = 0; i < intCount; ++i) {
    const char c = digit(i);
    if (d.intDigits.empty() && c == '0') continue;
    d.intDigits.push_back(c);
  }
  for (std::size_t i = intCount; i < precision; ++i) d.fracDigits.push_back(digit(i));
  while (!d.fracDigits.empty() && d.fracDigits.back() == '0') d.fracDigits.pop_back();
  // A set sign bit on a zero value is dropped, so -0 and 0 compare equal.
  d.negative = (p[1] & 0x80) != 0 && !(d.intDigits.empty() && d.fracDigits.empty());
  return d;
}
R cmpFmtBcd(const E& e, const void* a, const void* b) {
  const Decimal da = decodeBcd(bytes(a), static_cast<std::size_t>(e.ckfeKeyLength));
  const Decimal db = decodeBcd(bytes(b), static_cast<std::size_t>(e.ckfeKeyLength));
  // With equal signs, more integer digits means a larger magnitude, because leading zeros are
  // gone. Fractions compare as text because trailing zeros are gone: "5" sorts after "45" (0.5 >
  // 0.45), and "4" before "45". The result is flipped for negatives.
  if (da.negative != db.negative) return da.negative ? -1 : 1;
  int r = cmp(da.intDigits.size(), db.intDigits.size());
  if (!r) r = sign(da.intDigits.compare(db.intDigits));
  if (!r) r = sign(da.fracDigits.compare(db.fracDigits));
  return static_cast<R>(da.negative ? -r : r);
}

R cmpByteArray(const E& e, const void* a, const void* b) {
  return nxCompareBytes(a, b, static_cast<std::size_t>(e.ckfeKeyLength));
}
R pcmpByteArray(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  return nxCompareBytes(a, b, clampLen(aPartialLen, static_cast<std::size_t>(e.ckfeKeyLength)));
}
R cmpGuidText(const E&, const void* a, const void* b) {
  // The GUIDs compare as their text forms in the current locale, not by their bytes.
  const platform::UnicodeString ta = platform::guidToString(keyOf<platform::Guid>(a));
  const platform::UnicodeString tb = platform::guidToString(keyOf<platform::Guid>(b));
  return nxLocaleCompareStr(ta.c_str(), tb.c_str());
}

// Short strings.
R cmpShortBytes(const E& e, const void* a, const void* b) {
  // The slot caps the compared length, and never above 255, the most a length byte can count.
  const auto max = static_cast<std::uint8_t>(std::min<std::size_t>(cap8(e), 255));
  return e.ckfeIgnoreCase ? nxCompareShortText(bytes(a), bytes(b), max) : nxCompareShortStr(bytes(a), bytes(b), max);
}
R cmpShortLocale(const E& e, const void* a, const void* b) {
  const std::size_t la = shortStrLen(a, cap8(e)), lb = shortStrLen(b, cap8(e));
  return sign(osCompareA(e, {reinterpret_cast<const char*>(bytes(a) + 1), la},
                         {reinterpret_cast<const char*>(bytes(b) + 1), lb}));
}
R pcmpShortBytes(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  // Partial lengths count bytes here; when the first or second value's length is asked for, the
  // length byte of that value supplies it.
  const std::int32_t l = resolvePartial(aPartialLen, bytes(a)[0], bytes(b)[0]);
  const auto max = static_cast<std::uint8_t>(clampLen(l, std::min<std::size_t>(cap8(e), 255)));
  return e.ckfeIgnoreCase ? nxCompareShortText(bytes(a), bytes(b), max) : nxCompareShortStr(bytes(a), bytes(b), max);
}
R pcmpShortLocale(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  const std::size_t la = shortStrLen(a, cap8(e)), lb = shortStrLen(b, cap8(e));
  const std::int32_t l = resolvePartial(aPartialLen, la, lb);
  const std::size_t n = clampLen(l, cap8(e));
  return sign(osCompareA(e, {reinterpret_cast<const char*>(bytes(a) + 1), std::min(n, la)},
                         {reinterpret_cast<const char*>(bytes(b) + 1), std::min(n, lb)}));
}
template <bool Descending>
R pcmpShortMbcs(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  // In a multi-byte compare code page both texts are decoded first, so the partial length counts
  // decoded UTF-16 units rather than bytes. Descending order is applied here, because these pairs
  // are built by hand rather than through descendPartial.
  const char16_t* step = Descending ? u"DescendShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar"
                                    : u"ShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar";
  const std::size_t la = shortStrLen(a, cap8(e)), lb = shortStrLen(b, cap8(e));
  platform::UnicodeString wa =
      decodeOrRaise({reinterpret_cast<const char*>(bytes(a) + 1), la}, e.ckfeCompareCodepage, step);
  platform::UnicodeString wb =
      decodeOrRaise({reinterpret_cast<const char*>(bytes(b) + 1), lb}, e.ckfeCompareCodepage, step);
  const std::int32_t l = resolvePartial(aPartialLen, wa.size(), wb.size());
  const std::size_t n = clampLen(l, SIZE_MAX);
  const R r = sign(osCompare(e, platform::UnicodeStringView(wa).substr(0, n),
                             platform::UnicodeStringView(wb).substr(0, n)));
  return Descending ? static_cast<R>(-r) : r;
}

// Zero-terminated 8-bit strings.
R cmpNullBytes(const E& e, const void* a, const void* b) { return strLComp(a, b, cap8(e), e.ckfeIgnoreCase); }
R cmpNullLocale(const E& e, const void* a, const void* b) {
  // The full key length bounds the text here rather than cap8; a zero byte inside the slot ends
  // it.
  const auto slot = static_cast<std::size_t>(e.ckfeKeyLength);
  return sign(osCompareA(e, {static_cast<const char*>(a), boundedLen(a, slot)},
                         {static_cast<const char*>(b), boundedLen(b, slot)}));
}
R pcmpNullBytes(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  const std::size_t cap = cap8(e);
  const std::int32_t l = resolvePartial(aPartialLen, boundedLen(a, cap), boundedLen(b, cap));
  return strLComp(a, b, clampLen(l, cap), e.ckfeIgnoreCase);
}
R pcmpNullLocale(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  const std::size_t cap = cap8(e);
  const std::size_t la = boundedLen(a, cap), lb = boundedLen(b, cap);
  const std::size_t n = clampLen(resolvePartial(aPartialLen, la, lb), cap);
  return sign(osCompareA(e, {static_cast<const char*>(a), std::min(n, la)},
                         {static_cast<const char*>(b), std::min(n, lb)}));
}
template <bool Descending>
R pcmpNullMbcs(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  const char16_t* step = Descending ? u"DescendNullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar"
                                    : u"NullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar";
  const auto slot = static_cast<std::size_t>(e.ckfeKeyLength);
  platform::UnicodeString wa =
      decodeOrRaise({static_cast<const char*>(a), boundedLen(a, slot)}, e.ckfeCompareCodepage, step);
  platform::UnicodeString wb =
      decodeOrRaise({static_cast<const char*>(b), boundedLen(b, slot)}, e.ckfeCompareCodepage, step);
  const std::size_t n = clampLen(resolvePartial(aPartialLen, wa.size(), wb.size()), SIZE_MAX);
  const R r = sign(osCompare(e, platform::UnicodeStringView(wa).substr(0, n),
                             platform::UnicodeStringView(wb).substr(0, n)));
  return Descending ? static_cast<R>(-r) : r;
}

// Zero-terminated UTF-16 strings.
R cmpWideBytes(const E& e, const void* a, const void* b) { return strLCompW(a, b, capW(e), e.ckfeIgnoreCase); }
R cmpWideLocale(const E& e, const void* a, const void* b) {
  const auto slot = static_cast<std::size_t>(e.ckfeKeyLength / 2);
  // The texts are copied into aligned storage before the platform compare reads them.
  const WideCopy wa(a, boundedLenW(a, slot)), wb(b, boundedLenW(b, slot));
  return sign(osCompare(e, wa.view(), wb.view()));
}
R pcmpWideBytes(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  const std::size_t cap = capW(e);
  const std::int32_t l = resolvePartial(aPartialLen, boundedLenW(a, cap), boundedLenW(b, cap));
  return strLCompW(a, b, clampLen(l, cap), e.ckfeIgnoreCase);
}
R pcmpWideLocale(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  const std::size_t cap = capW(e);
  const std::size_t la = boundedLenW(a, cap), lb = boundedLenW(b, cap);
  const std::size_t n = clampLen(resolvePartial(aPartialLen, la, lb), cap);
  // Each side is cut to the partial length and to its own text length before the copy.
  const WideCopy wa(a, std::min(n, la)), wb(b, std::min(n, lb));
  return sign(osCompare(e, wa.view(), wb.view()));
}

template <TnxCKFECompare F>
R descend(const E& e, const void* a, const void* b) {
  // Descending order is the ascending routine's result negated.
  return static_cast<R>(-F(e, a, b));
}
template <TnxCKFEPartialCompare F>
R descendPartial(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  return static_cast<R>(-F(e, a, b, aPartialLen));
}

struct ComparePair {
  TnxCKFECompare asc, desc;
};
// Builds an ascending and descending pair from one routine at compile time, so ChooseCompare only
// has to name the routine.
template <TnxCKFECompare F>
constexpr ComparePair pair() {
  return {F, &descend<F>};
}
struct PartialPair {
  TnxCKFEPartialCompare asc, desc;
};
template <TnxCKFEPartialCompare F>
constexpr PartialPair ppair() {
  return {F, &descendPartial<F>};
}

// ---------------------------------------------------------------- direct routines

// A zeroed slot of the engine's key length: on the stack when small, else
// from the engine's pool; returned whatever happens.
class TempSlot {
 public:
  // Keys of up to 256 bytes use the member array; longer ones take a block from ckfeAllocator, a
  // pool the constructor sizes to the key length. The slot is zeroed, so bytes a build routine
  // leaves alone compare as zero.
  explicit TempSlot(const E& e) : e_(e) {
    const auto n = static_cast<std::size_t>(e.ckfeKeyLength);
    if (n <= small_.size()) {
      p_ = small_.data();
    } else {
      p_ = e.ckfeAllocator.Alloc();
      pooled_ = true;
    }
    std::memset(p_, 0, n);
  }
  ~TempSlot() {
    if (pooled_) e_.ckfeAllocator.DisposeDirect(p_);
  }
  TempSlot(const TempSlot&) = delete;
  TempSlot& operator=(const TempSlot&) = delete;
  void* get() const { return p_; }

 private:
  const E& e_;
  alignas(8) std::array<std::uint8_t, 256> small_;
  void* p_;
  bool pooled_ = false;
};

// For keys that differ from the stored field, each raw field is built into a temporary key and the
// keys are then compared, which costs two builds per call.
R buildCompareFields(const E& e, const void* a, const void* b) {
  TempSlot ka(e), kb(e);
  e.BuildKey(a, ka.get());
  e.BuildKey(b, kb.get());
  return e.CompareKey(ka.get(), kb.get());
}
R buildCompareKeyToField(const E& e, const void* aKey, const void* aField) {
  TempSlot k(e);
  e.BuildKey(aField, k.get());
  return e.CompareKey(aKey, k.get());
}
R buildPartialFields(const E& e, const void* a, const void* b, std::int32_t aPartialLen) {
  TempSlot ka(e), kb(e);
  e.BuildKey(a, ka.get());
  e.BuildKey(b, kb.get());
  return e.PartialCompareKey(ka.get(), kb.get(), aPartialLen);
}
R buildPartialKeyToField(const E& e, const void* aKey, const void* aField, std::int32_t aPartialLen) {
  TempSlot k(e);
  e.BuildKey(aField, k.get());
  return e.PartialCompareKey(aKey, k.get(), aPartialLen);
}

// Installed when a key cannot be turned back into a field value.
TnxResult keyToRecordRefused(const E&, const void*, void*) { return nxErrNotSupported; }
TnxResult keyToRecordCopy(const E& e, const void* aKey, void* aField) {
  // Installed only when the key keeps the record's format, the one case in which the key bytes are
  // the field bytes.
  std::memcpy(aField, aKey, static_cast<std::size_t>(e.ckfeBuildKeyLength));
  return 0;
}

void keyAsVariant(const E& e, const void* aKey, platform::Variant& aValue) {
  // Converts ckfeKeyLength bytes of the key into the variant as a value of the field's type, with
  // ckfeKeyUnits as its size.
  nxFieldBufferToVariant(e.ckfeFieldType, e.ckfeCompareCodepage, e.ckfeKeyUnits, e.ckfeFieldDecPl, aKey,
                         static_cast<std::size_t>(e.ckfeKeyLength), aValue);
}

// ---------------------------------------------------------------- builds

void buildCopy(const E& e, const void* aField, void* aKey) {
  // Copies ckfeBuildKeyLength bytes, the shorter of key and field unless ChooseBuild lowered it,
  // so neither buffer is overrun.
  std::memcpy(aKey, aField, static_cast<std::size_t>(e.ckfeBuildKeyLength));
}

void buildShortCopy(const E& e, const void* aField, void* aKey) {
  // Keeps the smallest of the stored length, the key's room and the field's room. Example: a
  // 21-byte field holding 15 characters, cut to 10 key characters, has ckfeBuildKeyLength 11, so
  // 10 are kept.
  const std::size_t len =
      std::min<std::size_t>({bytes(aField)[0], static_cast<std::size_t>(std::max(e.ckfeBuildKeyLength - 1, 0)),
                             static_cast<std::size_t>(std::max(e.ckfeFieldLength - 1, 0))});
  bytes(aKey)[0] = static_cast<std::uint8_t>(len);
  std::memcpy(bytes(aKey) + 1, bytes(aField) + 1, len);
}

// Through UTF-16: cut to the kept characters, then into aTargetCodePage.
template <bool Convert>
void buildShortRecode(const E& e, const void* aField, void* aKey) {
  const char16_t* decodeStep =
      Convert ? u"ShortStrBuildKeyConvert/MultiByteToWideChar" : u"ShortStrBuildKeyTruncate/MultiByteToWideChar";
  const char16_t* encodeStep =
      Convert ? u"ShortStrBuildKeyConvert/WideCharToMultiByte" : u"ShortStrBuildKeyTruncate/WideCharToMultiByte";
  // The text is decoded from the storage code page and cut to ckfeKeyChars UTF-16 units. It is
  // then encoded into the compare code page when Convert is set, else back into the storage one.
  // encodeCut keeps the bytes within the slot and within 255, so they fit behind the length byte.
  const std::size_t len = std::min<std::size_t>(bytes(aField)[0], static_cast<std::size_t>(e.ckfeFieldLength - 1));
  platform::UnicodeString w =
      decodeOrRaise({reinterpret_cast<const char*>(bytes(aField) + 1), len}, e.ckfeStorageCodepage, decodeStep);
  if (w.size() > static_cast<std::size_t>(e.ckfeKeyChars)) w.resize(static_cast<std::size_t>(e.ckfeKeyChars));
  const std::uint16_t target = Convert ? e.ckfeCompareCodepage : e.ckfeStorageCodepage;
  const std::size_t cap = std::min<std::size_t>(static_cast<std::size_t>(e.ckfeKeyLength - 1), 255);
  const std::string s = encodeCut(std::move(w), target, cap, encodeStep);
  bytes(aKey)[0] = static_cast<std::uint8_t>(s.size());
  std::memcpy(bytes(aKey) + 1, s.data(), s.size());
}

void buildNullCopy(const E& e, const void* aField, void* aKey) {
  const auto n = static_cast<std::size_t>(e.ckfeBuildKeyLength);
  if (!n) return;
  std::memcpy(aKey, aField, n);
  // The last copied byte is forced to zero, so a text longer than the key still ends inside it.
  bytes(aKey)[n - 1] = 0;
}

template <bool Convert>
void buildNullRecode(const E& e, const void* aField, void* aKey) {
  const char16_t* decodeStep =
      Convert ? u"NullStrBuildKeyConvert/MultiByteToWideChar" : u"NullStrBuildKeyTruncate/MultiByteToWideChar";
  const char16_t* encodeStep =
      Convert ? u"NullStrBuildKeyConvert/WideCharToMultiByte" : u"NullStrBuildKeyTruncate/WideCharToMultiByte";
  const std::size_t len = boundedLen(aField, static_cast<std::size_t>(e.ckfeFieldLength));
  platform::UnicodeString w = decodeOrRaise({static_cast<const char*>(aField), len}, e.ckfeStorageCodepage, decodeStep);
  // Follows the short-string recode but ends with a terminator instead of a length byte. The text
  // is at most ckfeKeyLength - 1 bytes, so the terminator fits.
  if (w.size() > static_cast<std::size_t>(e.ckfeKeyChars)) w.resize(static_cast<std::size_t>(e.ckfeKeyChars));
  const std::uint16_t target = Convert ? e.ckfeCompareCodepage : e.ckfeStorageCodepage;
  const std::string s = encodeCut(std::move(w), target, static_cast<std::size_t>(e.ckfeKeyLength - 1), encodeStep);
  std::memcpy(aKey, s.data(), s.size());
  bytes(aKey)[s.size()] = 0;
}

void buildWideCopy(const E& e, const void* aField, void* aKey) {
  // The length is rounded down to whole units and the last unit zeroed, so the key always ends in
  // a terminator.
  const auto n = static_cast<std::size_t>(e.ckfeBuildKeyLength) & ~std::size_t{1};
  if (n < 2) return;
  std::memcpy(aKey, aField, n);
  bytes(aKey)[n - 1] = 0;
  bytes(aKey)[n - 2] = 0;
}

// Keeps only ASCII digits, in order: "(01) 23-4" gives "01234". The slot is zeroed first, and
// copying stops when the slot's capacity is reached.
void buildNumbersShort(const E& e, const void* aField, void* aKey) {
  const auto slot = static_cast<std::size_t>(std::max(e.ckfeBuildKeyLength, 0));
  std::memset(aKey, 0, slot);
  if (!slot) return;
  const std::size_t cap = slot - 1;
  const std::size_t len = std::min<std::size_t>(bytes(aField)[0], static_cast<std::size_t>(e.ckfeFieldLength - 1));
  std::size_t out = 0;
  for (std::size_t i = 0; i < len && out < cap; ++i) {
    const std::uint8_t c = bytes(aField)[1 + i];
    if (c >= '0' && c <= '9') bytes(aKey)[1 + out++] = c;
  }
  bytes(aKey)[0] = static_cast<std::uint8_t>(out);
}
// The same filter for zero-terminated text; the slot is not zeroed, only terminated after the last
// digit.
void buildNumbersNull(const E& e, const void* aField, void* aKey) {
  const auto slot = static_cast<std::size_t>(std::max(e.ckfeBuildKeyLength, 0));
  if (!slot) return;
  const std::size_t cap = slot - 1;
  const std::size_t len = boundedLen(aField, static_cast<std::size_t>(e.ckfeFieldLength));
  std::size_t out = 0;
  for (std::size_t i = 0; i < len && out < cap; ++i) {
    const std::uint8_t c = bytes(aField)[i];
    if (c >= '0' && c <= '9') bytes(aKey)[out++] = c;
  }
  bytes(aKey)[out] = 0;
}
void buildNumbersWide(const E& e, const void* aField, void* aKey) {
  // For wide text the slot and field sizes are halved into units, and one unit is kept for the
  // terminator.
  const auto units = static_cast<std::size_t>(std::max(e.ckfeBuildKeyLength, 0)) / 2;
  if (!units) return;
  const std::size_t cap = units - 1;
  const std::size_t len = boundedLenW(aField, static_cast<std::size_t>(e.ckfeFieldLength / 2));
  std::size_t out = 0;
  for (std::size_t i = 0; i < len && out < cap; ++i) {
    const char16_t c = unitAt(aField, i);
    if (c >= u'0' && c <= u'9') std::memcpy(bytes(aKey) + 2 * out++, &c, 2);
  }
  const char16_t zero = 0;
  std::memcpy(bytes(aKey) + 2 * out, &zero, 2);
}

constexpr double kMSecsPerDay = platform::kMSecsPerDay;

// The stored milliseconds as a time stamp; false for a value that is no day.
bool splitStamp(double aValue, platform::TimeStamp& aStamp) {
  if (!std::isfinite(aValue)) return false;
  // Values are milliseconds rounded to whole ones, and anything beyond the day after
  // kMaxDateNumber is refused. Example: 129600000 ms, that is 1.5 days, gives date 1 and time
  // 43200000.
  const double r = std::nearbyint(aValue);
  if (r < 0 || r > (static_cast<double>(platform::kMaxDateNumber) + 1) * kMSecsPerDay) return false;
  const auto ms = static_cast<std::int64_t>(r);
  aStamp.date = static_cast<std::int32_t>(ms / platform::kMSecsPerDay);
  aStamp.time = static_cast<std::int32_t>(ms % platform::kMSecsPerDay);
  return true;
}

void buildDateOnly(const E&, const void* aField, void* aKey) {
  const double v = keyOf<double>(aField);
  platform::TimeStamp ts;
  double out = v;
  // A value that is no day is copied unchanged and sorts as the raw value would; any other value
  // loses its time of day.
  if (splitStamp(v, ts)) out = static_cast<double>(ts.date) * kMSecsPerDay;
  std::memcpy(aKey, &out, 8);
}
void buildDateOnlyProcess(const E& e, const void* aField, void* aKey) {
  const double v = keyOf<double>(aField);
  platform::TimeStamp ts;
  double out = v;
  if (splitStamp(v, ts)) {
    // The time is cleared before ProcessTimeStamp, so each variant sees only the day. The cast
    // relies on this routine being installed only by the TnxDateOnlyProcessCKFE constructor.
    ts.time = 0;
    platform::TimeStamp processed;
    static_cast<const TnxDateOnlyProcessCKFE&>(e).ProcessTimeStamp(ts, processed);
    out = static_cast<double>(processed.date) * kMSecsPerDay;
  }
  std::memcpy(aKey, &out, 8);
}

// bit(nxtInterval) * 2 - 1 sets every bit up to and including nxtInterval's, so all types numbered
// at or below it are supported, plus the ones added by name.
constexpr TnxFieldTypes kBaseSupported = (nxFieldTypeBit(nxtInterval) * 2 - 1) |
                                         nxFieldTypeBit(nxtByteArray) | nxFieldTypeBit(nxtShortString) |
                                         nxFieldTypeBit(nxtNullString) | nxFieldTypeBit(nxtWideString) |
                                         nxFieldTypeBit(nxtRecRev) | nxFieldTypeBit(nxtGuid);
// The types whose order a locale can decide; when the locale's current version differs from its
// build version, the constructor sets ckfeNLSVersionChanged for these types.
constexpr TnxFieldTypes kLocaleTextTypes = nxStringFieldTypes | nxFieldTypeBit(nxtChar) |
                                           nxFieldTypeBit(nxtWideChar) | nxFieldTypeBit(nxtBlobMemo) |
                                           nxFieldTypeBit(nxtBlobWideMemo);

// Wide-character keys without a locale inside a dictionary follow the
// dictionary's own UseByteOrderForWideString flag, not its version: a
// dictionary built under the old-collation switch may still reach version 5
// (for a RefNr field or caching) and then compares by locale.
bool dictionaryUsesByteOrderForWide(TnxDictionaryItem* aDictionary) {
  return aDictionary->DictionaryUsesByteOrderForWideString();
}

// The code page's largest character size in bytes; more than 1 means multi-byte. A failure is
// raised as an OS error from GetCPInfo.
std::uint32_t maxCharSize(std::uint16_t aCodePage) {
  try {
    return platform::codePageInfo(aCodePage).maxCharSize;
  } catch (const platform::OsError& e) {
    nxRaiseOSError(e.code(), 0, u"GetCPInfo");
  }
}

}  // namespace

// ------------------------------------------------------------------ construction

TnxCompositeKeyFieldEngine::TnxCompositeKeyFieldEngine(TnxKeyFieldDescriptor* aKeyFieldDescriptor,
                                                       bool aKeySameAsRecordFormat)
    : KeySameAsRecordFormat(aKeySameAsRecordFormat) {
  // The direct routines start as build-then-compare; further down they are swapped for the key
  // compares only when the key keeps the record's format.
  fKeyAsVariant = &keyAsVariant;
  fCompareFieldDirect = &buildCompareFields;
  fCompareKeyToFieldDirect = &buildCompareKeyToField;
  fPartialCompareFieldDirect = &buildPartialFields;
  fPartialCompareKeyToFieldDirect = &buildPartialKeyToField;

  ckfeKeyChars = aKeyFieldDescriptor->KeyChars();
  Ascend = aKeyFieldDescriptor->Ascend();
  // nbBottom always inverts null placement, and nbAsAscend inverts it only for descending keys.
  // The two filter cases set FilterNull or FilterNonNull, and nbTop keeps the defaults.
  switch (aKeyFieldDescriptor->NullBehaviour()) {
    case nbBottom: InvertNull = true; break;
    case nbAsAscend: InvertNull = !Ascend; break;
    case nbFilterNull: FilterNull = true; break;
    case nbFilterNonNull: FilterNonNull = true; break;
    case nbTop: break;
  }

  TnxFieldDescriptor* field = aKeyFieldDescriptor->Field();
  // A key field that names no field is refused with nxErrObjectNotFound and its field number.
  if (!field)
    throw EnxCompositeKeyFieldEngineException(nxErrObjectNotFound, u"Key field refers to no field (%d)",
                                              {aKeyFieldDescriptor->FieldNumber()});
  ckfeFieldName = field->fdName;
  ckfeFieldType = field->fdType;
  ckfeFieldDecPl = field->fdDecPl;
  ckfeFieldLength = field->fdLength;
  ckfeFieldOffset = field->fdOffset;
  ckfeFieldNumber = field->fdNumber;
  ckfeFieldUnits = field->fdUnits;
  // For string types the key's size in units is its character count; for other types it is the
  // field's.
  ckfeKeyUnits = nxFieldTypeIn(ckfeFieldType, nxStringFieldTypes) ? ckfeKeyChars : field->fdUnits;
  if (TnxLocaleDescriptor* fieldLocale = field->UsedLocaleDescriptor())
    ckfeStorageCodepage = fieldLocale->StorageCodepage();

  ckfeKeyLength = aKeyFieldDescriptor->KeyLength();
  // ChooseBuild may lower ckfeBuildKeyLength again for shortened strings.
  ckfeBuildKeyLength = std::min(ckfeKeyLength, ckfeFieldLength);

  ckfeLocaleDescriptor = aKeyFieldDescriptor->UsedLocaleDescriptor();
  if (auto* text = platform::objectAs<TnxTextKeyFieldDescriptor>(aKeyFieldDescriptor)) {
    ckfeTextKeyField = true;
    if (text->IgnoreCase()) {
      // Ignoring case is set twice: as a platform compare flag for the locale routines, and as
      // ckfeIgnoreCase for the byte routines.
      ckfeCompareFlags |= platform::NORM_IGNORECASE;
      ckfeIgnoreCase = true;
    }
  }
  if (ckfeLocaleDescriptor) {
    ckfeLocale = ckfeLocaleDescriptor->Locale();
    ckfeCompareCodepage = ckfeLocaleDescriptor->CompareCodepage();
    if (ckfeLocaleDescriptor->IgnoreKanaType()) ckfeCompareFlags |= nxNORM_IGNOREKANATYPE;
    if (ckfeLocaleDescriptor->IgnoreNonSpace()) ckfeCompareFlags |= nxNORM_IGNORENONSPACE;
    if (ckfeLocaleDescriptor->IgnoreSymbols()) ckfeCompareFlags |= nxNORM_IGNORESYMBOLS;
    if (ckfeLocaleDescriptor->IgnoreWidth()) ckfeCompareFlags |= nxNORM_IGNOREWIDTH;
    if (ckfeLocaleDescriptor->UseStringSort()) ckfeCompareFlags |= nxSORT_STRINGSORT;
    if (nxFieldTypeIn(ckfeFieldType, kLocaleTextTypes) &&
        !ckfeLocaleDescriptor->CurrentLocaleVersionEqualToBuildVersion())
      ckfeNLSVersionChanged = true;
  }

  // Any locale means locale order. Without one, wide fields follow their dictionary's flag, or the
  // global nxDisable30900LocaleFixes switch when the descriptor has no dictionary; every other
  // type uses byte order.
  if (ckfeLocale != 0) {
    ckfeUseByteOrder = false;
  } else if (ckfeFieldType == nxtWideChar || ckfeFieldType == nxtWideString) {
    if (TnxDictionaryItem* dictionary = aKeyFieldDescriptor->FindDataDictionary())
      ckfeUseByteOrder = dictionaryUsesByteOrderForWide(dictionary);
    else
      ckfeUseByteOrder = !nxDisable30900LocaleFixes.load();
  } else {
    ckfeUseByteOrder = true;
  }

  ckfeStorageMultiByte = maxCharSize(ckfeStorageCodepage) > 1;
  ckfeCompareMultiByte = maxCharSize(ckfeCompareCodepage) > 1;

  // The order matters. ChooseCompare needs the byte-order and multi-byte flags, and ChooseBuild
  // may clear KeySameAsRecordFormat and change ckfeBuildKeyLength, both of which the checks below
  // read.
  ChooseCompare();
  fKeyToRecord = &keyToRecordRefused;
  ChooseBuild();

  // When key and record slots share format and length, the direct routines compare stored values
  // as keys without building anything.
  if (KeySameAsRecordFormat && ckfeKeyLength == ckfeFieldLength) {
    fCompareFieldDirect = fCompareKey;
    fCompareKeyToFieldDirect = fCompareKey;
    fPartialCompareFieldDirect = fPartialCompareKey;
    fPartialCompareKeyToFieldDirect = fPartialCompareKey;
  }
  if (KeySameAsRecordFormat) fKeyToRecord = &keyToRecordCopy;
  // Types without a partial compare get no direct partial routines either.
  if (!fPartialCompareKey) {
    fPartialCompareFieldDirect = nullptr;
    fPartialCompareKeyToFieldDirect = nullptr;
  }
  // The pool serves TempSlot for keys over 256 bytes; at least 1 byte is requested even when the
  // key length is 0.
  ckfeAllocator = nxGetPool(static_cast<std::size_t>(std::max(ckfeKeyLength, 1)));
}

void TnxCompositeKeyFieldEngine::ChooseCompare() {
  // Both pairs start empty, so a type without a partial compare leaves both partial pointers null.
  ComparePair c{};
  PartialPair p{};
  const bool bytesOrder = ckfeUseByteOrder;
  switch (ckfeFieldType) {
    case nxtBoolean: c = pair<cmpBoolean>(); break;
    case nxtChar: c = bytesOrder ? pair<cmpCharBytes>() : pair<cmpCharLocale>(); break;
    case nxtWideChar: c = bytesOrder ? pair<cmpWideCharBytes>() : pair<cmpWideCharLocale>(); break;
    case nxtByte: c = pair<cmpByte>(); break;
    case nxtWord16: c = pair<cmpWord>(); break;
    case nxtWord32:
    case nxtAutoInc:
    case nxtRecRev: c = pair<cmpCardinal>(); break;
    case nxtInt8: c = pair<cmpInt8>(); break;
    case nxtInt16: c = pair<cmpInt16>(); break;
    case nxtInt32:
    case nxtDate:
    case nxtTime: c = pair<cmpInt32>(); break;
    case nxtInt64:
    case nxtRefNr:
    case nxtCurrency:
    case nxtBCD: c = pair<cmpInt64>(); break;
    case nxtSingle: c = pair<cmpSingle>(); break;
    case nxtExtended: c = pair<cmpExtended>(); break;
    case nxtDouble:
    case nxtDateTime:
    case nxtInterval: c = pair<cmpDouble>(); break;
    case nxtFmtBCD: c = pair<cmpFmtBcd>(); break;
    case nxtByteArray:
      c = pair<cmpByteArray>();
      p = ppair<pcmpByteArray>();
      break;
    // GUIDs of text key fields compare as text; all others compare as raw key bytes.
    case nxtGuid: c = ckfeTextKeyField ? pair<cmpGuidText>() : pair<cmpByteArray>(); break;
    case nxtShortString:
      if (bytesOrder) {
        c = pair<cmpShortBytes>();
        p = ppair<pcmpShortBytes>();
      } else {
        c = pair<cmpShortLocale>();
        // In a multi-byte compare code page the partial compare decodes first, so partial lengths
        // count characters instead of bytes.
        p = ckfeCompareMultiByte ? PartialPair{&pcmpShortMbcs<false>, &pcmpShortMbcs<true>}
                                 : ppair<pcmpShortLocale>();
      }
      break;
    case nxtNullString:
      if (bytesOrder) {
        c = pair<cmpNullBytes>();
        p = ppair<pcmpNullBytes>();
      } else {
        c = pair<cmpNullLocale>();
        p = ckfeCompareMultiByte ? PartialPair{&pcmpNullMbcs<false>, &pcmpNullMbcs<true>}
                                 : ppair<pcmpNullLocale>();
      }
      break;
    case nxtWideString:
      if (bytesOrder) {
        c = pair<cmpWideBytes>();
        p = ppair<pcmpWideBytes>();
      } else {
        c = pair<cmpWideLocale>();
        p = ppair<pcmpWideLocale>();
      }
      break;
    // Any other type is refused, and the message carries the type's display name.
    default:
      throw EnxCompositeKeyFieldEngineException(
          nxErrNotSupported, u"FieldType \"%s\" not supported by TnxCompositeKeyFieldEngine",
          {nxString(nxFieldTypeDisplayNames[ckfeFieldType])});
  }
  // The direction is fixed here once; the routines themselves never test Ascend.
  fCompareKey = Ascend ? c.asc : c.desc;
  fPartialCompareKey = Ascend ? p.asc : p.desc;
}

void TnxCompositeKeyFieldEngine::ChooseBuild() {
  fBuildKey = &buildCopy;
  // Non-string types are copied into the key as they are.
  if (!nxFieldTypeIn(ckfeFieldType, nxStringFieldTypes)) return;
  // Recoding is needed only when both code pages are known and differ.
  const bool convert =
      ckfeStorageCodepage != 0 && ckfeCompareCodepage != 0 && ckfeStorageCodepage != ckfeCompareCodepage;
  // Example: a field of 20 characters with a key of 10 characters is shortened.
  const bool shortened = ckfeKeyChars < ckfeFieldUnits;
  switch (ckfeFieldType) {
    case nxtShortString:
      if (convert) {
        fBuildKey = &buildShortRecode<true>;
      } else if (!shortened) {
        fBuildKey = &buildShortCopy;
        return;
      } else if (ckfeStorageMultiByte) {
        fBuildKey = &buildShortRecode<false>;
      } else {
        ckfeBuildKeyLength = ckfeKeyChars + 1;
        fBuildKey = &buildShortCopy;
      }
      // Any recode or cut means the key no longer has the record's format.
      KeySameAsRecordFormat = false;
      break;
    case nxtNullString:
      if (convert) {
        fBuildKey = &buildNullRecode<true>;
      } else if (!shortened) {
        fBuildKey = &buildNullCopy;
        return;
      } else if (ckfeStorageMultiByte) {
        fBuildKey = &buildNullRecode<false>;
      } else {
        ckfeBuildKeyLength = ckfeKeyChars + 1;
        fBuildKey = &buildNullCopy;
      }
      KeySameAsRecordFormat = false;
      break;
    default:  // nxtWideString
      fBuildKey = &buildWideCopy;
      if (shortened) {
        // For example, 10 kept characters take (10 + 1) * 2 = 22 bytes, the terminator included.
        ckfeBuildKeyLength = (ckfeKeyChars + 1) * 2;
        KeySameAsRecordFormat = false;
      }
      break;
  }
}

void TnxCompositeKeyFieldEngine::ReplaceBuildKey(TnxCKFEBuildKey aBuildKey) {
  // The variants call this after the base constructor. A custom build makes keys unlike the
  // record, so the direct routines go back to building temporary keys and key-to-record is
  // refused; the partial ones return only when the type has a partial compare.
  fBuildKey = aBuildKey;
  KeySameAsRecordFormat = false;
  fKeyToRecord = &keyToRecordRefused;
  fCompareFieldDirect = &buildCompareFields;
  fCompareKeyToFieldDirect = &buildCompareKeyToField;
  if (fPartialCompareKey) {
    fPartialCompareFieldDirect = &buildPartialFields;
    fPartialCompareKeyToFieldDirect = &buildPartialKeyToField;
  }
}

std::int32_t TnxCompositeKeyFieldEngine::QueryInterface(const platform::Guid& aIID, void** aObj) {
  // Only InxFieldDescriptor is answered here; every other IID goes to TnxPersistent.
  if (aIID == InxFieldDescriptor::IID) {
    *aObj = static_cast<InxFieldDescriptor*>(this);
    return nxS_OK;
  }
  return TnxPersistent::QueryInterface(aIID, aObj);
}

bool TnxCompositeKeyFieldEngine::SupportsFieldType(TnxFieldType aFieldType) {
  return nxFieldTypeIn(aFieldType, kBaseSupported);
}

// ------------------------------------------------------------------ registry

void TnxCompositeKeyFieldEngine::Register(const nxString& aName, const platform::ClassInfo& aClass) {
  // lower_bound keeps the entries sorted by nxCompareText, which is the order RegisteredEngines
  // lists. A name equal under that comparison throws rather than replacing the entry.
  TnxPadlockGuard guard(registryPadlock());
  if (!gRegistry) gRegistry = std::make_unique<std::vector<RegistryEntry>>();
  auto it = std::lower_bound(gRegistry->begin(), gRegistry->end(), aName,
                             [](const RegistryEntry& e, const nxString& n) { return nxCompareText(e.name, n) < 0; });
  if (it != gRegistry->end() && nxCompareText(it->name, aName) == 0)
    throw platform::StringListError("String list does not allow duplicates");
  gRegistry->insert(it, RegistryEntry{aName, &aClass});
}

void TnxCompositeKeyFieldEngine::Unregister(const platform::ClassInfo& aClass) {
  TnxPadlockGuard guard(registryPadlock());
  if (!gRegistry) return;
  // Walks backward, so each erase leaves the indices still to visit valid. Every entry whose class
  // inherits from aClass goes, so unregistering a base class also drops its descendants' names.
  for (std::size_t i = gRegistry->size(); i-- > 0;)
    if ((*gRegistry)[i].cls->inheritsFrom(aClass)) gRegistry->erase(gRegistry->begin() + static_cast<std::ptrdiff_t>(i));
}

nxString TnxCompositeKeyFieldEngine::RegisteredEngines() {
  TnxPadlockGuard guard(registryPadlock());
  nxString result;
  if (!gRegistry) return result;
  for (const RegistryEntry& e : *gRegistry) {
    if (!result.empty()) result += u',';
    // Names that are empty or contain a space, comma or quote are wrapped in quotes, so the base
    // engine's empty name shows as two quote marks.
    const bool quote = e.name.empty() || e.name.find_first_of(u" ,\"") != nxString::npos;
    result += quote ? u"\"" + e.name + u"\"" : e.name;
  }
  return result;
}

TnxCompositeKeyFieldEngine* TnxCompositeKeyFieldEngine::CreateEngine(TnxKeyFieldDescriptor* aKeyFieldDescriptor) {
  TnxPadlockGuard guard(registryPadlock());
  // The padlock stays held while the engine is built, so no registration can change under the
  // creation.
  return lookup(aKeyFieldDescriptor).create(aKeyFieldDescriptor);
}

void TnxCompositeKeyFieldEngine::CheckValidDescriptor(const platform::ClassInfo& aClass,
                                                      TnxKeyFieldDescriptor* aKeyFieldDescriptor) {
  // Validates by building an engine: any constructor error propagates, and a built engine is freed
  // at once. No padlock is taken, since the class is given directly.
  TnxCompositeKeyFieldEngine* engine = funcsOf(aClass).create(aKeyFieldDescriptor);
  platform::TObject::free(engine);
}

void TnxCompositeKeyFieldEngine::CheckValidBase(TnxKeyFieldDescriptor* aKeyFieldDescriptor) {
  TnxPadlockGuard guard(registryPadlock());
  const TnxKeyFieldEngineClassFuncs& funcs = lookup(aKeyFieldDescriptor);
  // The same check, with the class found under the padlock from the descriptor's engine name.
  platform::TObject::free(funcs.create(aKeyFieldDescriptor));
}

bool TnxCompositeKeyFieldEngine::CheckSupportsFieldType(const nxString& aEngineName, TnxFieldType aFieldType) {
  TnxPadlockGuard guard(registryPadlock());
  const platform::ClassInfo* cls = findEngineClass(aEngineName);
  // Unknown names, and classes without a table, report false instead of throwing.
  if (!cls) return false;
  const auto* funcs = cls->table<TnxKeyFieldEngineClassFuncs>();
  return funcs && funcs->supportsFieldType(aFieldType);
}

// ------------------------------------------------------------------ variants

TnxNumbersOnlyCKFE::TnxNumbersOnlyCKFE(TnxKeyFieldDescriptor* aKeyFieldDescriptor)
    : TnxCompositeKeyFieldEngine(aKeyFieldDescriptor, false) {
  // Only the string types get the digit filter. For any other type, ReplaceBuildKey keeps the
  // build the base chose but still resets the direct and key-to-record routines.
  switch (ckfeFieldType) {
    case nxtShortString: ReplaceBuildKey(&buildNumbersShort); break;
    case nxtNullString: ReplaceBuildKey(&buildNumbersNull); break;
    case nxtWideString: ReplaceBuildKey(&buildNumbersWide); break;
    default: ReplaceBuildKey(fBuildKey); break;
  }
}

bool TnxNumbersOnlyCKFE::SupportsFieldType(TnxFieldType aFieldType) {
  return nxFieldTypeIn(aFieldType, nxStringFieldTypes);
}

namespace {
void assertDateTime(TnxFieldType aType) {
  // The date variants read the field as a double of milliseconds, so any type other than date-time
  // fails the assertion.
  nxAssert(aType == nxtDateTime, "date key field engines need a date-time field");
}
}  // namespace

TnxDateOnlyCKFE::TnxDateOnlyCKFE(TnxKeyFieldDescriptor* aKeyFieldDescriptor)
    : TnxCompositeKeyFieldEngine(aKeyFieldDescriptor, false) {
  assertDateTime(ckfeFieldType);
  ReplaceBuildKey(&buildDateOnly);
}

bool TnxDateOnlyCKFE::SupportsFieldType(TnxFieldType aFieldType) { return aFieldType == nxtDateTime; }

TnxDateOnlyProcessCKFE::TnxDateOnlyProcessCKFE(TnxKeyFieldDescriptor* aKeyFieldDescriptor)
    : TnxCompositeKeyFieldEngine(aKeyFieldDescriptor, false) {
  assertDateTime(ckfeFieldType);
  ReplaceBuildKey(&buildDateOnlyProcess);
}

bool TnxDateOnlyProcessCKFE::SupportsFieldType(TnxFieldType aFieldType) { return aFieldType == nxtDateTime; }

void TnxDateOnlyProcessCKFE::ProcessTimeStamp(const platform::TimeStamp& aIn, platform::TimeStamp& aOut) const {
  // The plain variant keeps the day as it is.
  aOut = aIn;
}

void TnxDateOnlyWeekCKFE::ProcessTimeStamp(const platform::TimeStamp& aIn, platform::TimeStamp& aOut) const {
  aOut.time = 0;
  // Days 1 to 7 map to 1; each later day d goes back to the nearest day whose number minus 1 is a
  // multiple of 7. Day 10 gives 10 - 9 % 7 = 8.
  aOut.date = aIn.date < 8 ? 1 : aIn.date - (aIn.date - 1) % 7;
}

void TnxDateOnlyMonthCKFE::ProcessTimeStamp(const platform::TimeStamp& aIn, platform::TimeStamp& aOut) const {
  aOut.time = 0;
  // Days 1 to 31 map to day 1 without decoding the date.
  if (aIn.date < 32) {
    aOut.date = 1;
    return;
  }
  int y = 0, m = 0, d = 0;
  // The day number is shifted by kDateDelta into the platform's date numbering before decoding;
  // moving back d - 1 days then lands on the first of the month, so the 15th moves back 14 days.
  platform::decodeDate(static_cast<double>(aIn.date - platform::kDateDelta), y, m, d);
  aOut.date = aIn.date - d + 1;
}

void TnxDateOnlyYearCKFE::ProcessTimeStamp(const platform::TimeStamp& aIn, platform::TimeStamp& aOut) const {
  aOut.time = 0;
  if (aIn.date < 366) {
    aOut.date = 1;
    return;
  }
  int y = 0, m = 0, d = 0;
  platform::decodeDate(static_cast<double>(aIn.date - platform::kDateDelta), y, m, d);
  // The first of January of the decoded year is encoded and shifted back into the stored
  // numbering.
  aOut.date = static_cast<std::int32_t>(platform::encodeDate(y, 1, 1)) + platform::kDateDelta;
}

// ------------------------------------------------------------------ module

namespace {
void unregisterAll() noexcept {
  // Drops the registry before the padlock, so no registry remains without its lock.
  gRegistry.reset();
  gRegistryPadlock.reset();
}
}  // namespace

void nxsdKeyFieldEngineBaseInitialize() {
  // Only the first start-up does the work. The padlock is created before any Register, because
  // Register takes it.
  if (!nxUseCountEnter(gKeyFieldEngineBaseUseCount)) return;
  try {
    gRegistryPadlock = nxCreateOwned<TnxPadlock>();
    // A key field with an empty engine name finds the base engine through this entry.
    TnxCompositeKeyFieldEngine::Register(u"", TnxCompositeKeyFieldEngine::staticClassInfo());
    TnxCompositeKeyFieldEngine::Register(u"NumbersOnly", TnxNumbersOnlyCKFE::staticClassInfo());
    TnxCompositeKeyFieldEngine::Register(u"DateOnly", TnxDateOnlyCKFE::staticClassInfo());
    TnxCompositeKeyFieldEngine::Register(u"DateOnlyWeek", TnxDateOnlyWeekCKFE::staticClassInfo());
    TnxCompositeKeyFieldEngine::Register(u"DateOnlyMonth", TnxDateOnlyMonthCKFE::staticClassInfo());
    TnxCompositeKeyFieldEngine::Register(u"DateOnlyYear", TnxDateOnlyYearCKFE::staticClassInfo());
  } catch (...) {
    // On failure the registry and padlock are dropped and the count taken back, so the next
    // start-up begins afresh.
    unregisterAll();
    nxUseCountLeave(gKeyFieldEngineBaseUseCount);
    throw;
  }
}

void nxsdKeyFieldEngineBaseFinalize() {
  // Only the last finalisation drops the registry and padlock; after that, registryPadlock throws
  // for every registry call.
  if (nxUseCountLeave(gKeyFieldEngineBaseUseCount)) unregisterAll();
}
