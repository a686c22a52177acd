/*
 * Builds, compares and shows as variants the keys of two token indexes, and registers both engine
 * classes at start-up. The bit-array key holds a segment word, a token length word and up to
 * MaxTokenSize UTF-16 units, stored reversed when Reverse is set; per field, a field number
 * follows. The main-index key holds a length word, the units and, when IncludeLocation is set, a
 * 32-bit location in its last four bytes. Each engine copies its settings from a checked
 * descriptor in its constructor. CompareKey orders by token bytes unless a locale is set, when the
 * platform's string comparison decides.
 */
#include "nxsdKeyEngineToken.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxllUtils.h"
#include "plCollation.h"
#include "plString.h"

PL_CLASS_INFO_IMPL_TABLE(TnxBitArrayTokenKeyEngine, TnxBaseKeyEngine, "TnxBitArrayTokenKeyEngine", nullptr,
                         platform::bindClassTable(nxKeyEngineFuncs<TnxBitArrayTokenKeyEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxMainIndexTokenKeyEngine, TnxBaseKeyEngine, "TnxMainIndexTokenKeyEngine", nullptr,
                         platform::bindClassTable(nxKeyEngineFuncs<TnxMainIndexTokenKeyEngine>))

namespace {

// Reads UTF-16 unit aUnit, that is bytes 2*aUnit and 2*aUnit+1, through memcpy so the key buffer
// needs no alignment.
std::uint16_t loadUnit(const void* aKey, std::int32_t aUnit) {
  std::uint16_t v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(aKey) + 2 * aUnit, 2);
  return v;
}

void storeUnit(void* aKey, std::int32_t aUnit, std::uint16_t aValue) {
  std::memcpy(static_cast<std::uint8_t*>(aKey) + 2 * aUnit, &aValue, 2);
}

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Units of aToken kept in a key of aMax units: never half a pair.
std::int32_t keptLength(const TnxWideString& aToken, std::int32_t aMax) {
  // Example: with aMax 4 and a five-unit token whose fourth unit is a high surrogate, c starts at
  // 4 and drops to 3, so the pair is left out whole.
  std::int32_t c = static_cast<std::int32_t>(std::min<std::size_t>(aToken.size(), static_cast<std::size_t>(aMax)));
  if (c > 0 && isHighSurrogate(aToken[static_cast<std::size_t>(c - 1)])) --c;
  return c;
}

nxString tokenText(const std::uint8_t* aUnits, std::int32_t aCount) {
  // The string is sized first and filled by memcpy, because the units in the key may be unaligned.
  nxString s(static_cast<std::size_t>(aCount), u'\0');
  std::memcpy(s.data(), aUnits, static_cast<std::size_t>(aCount) * 2);
  return s;
}

// Two non-empty tokens: with a locale CompareStringW, else bytes in memory
// order over the shorter one, then the shorter first.
TValueRelationship compareTokens(const std::uint8_t* a, std::int32_t c1, const std::uint8_t* b, std::int32_t c2,
                                 std::uint32_t aLocale, std::uint32_t aFlags) {
  if (aLocale != 0)
    return static_cast<TValueRelationship>(
        platform::compareString(aLocale, aFlags, tokenText(a, c1), tokenText(b, c2)));
  // Memory order means that on a little-endian platform the low byte of each unit decides first:
  // unit 0x0100 is stored as 00 01 and 0x0001 as 01 00, so 0x0100 sorts first.
  const std::int8_t r = nxCompareBytes(a, b, static_cast<std::size_t>(std::min(c1, c2)) * 2);
  if (r != 0) return r;
  // When the common prefix is equal the shorter token comes first, so "ab" sorts before "abc".
  return c1 < c2 ? -1 : (c1 > c2 ? 1 : 0);
}

// memcmp's sign over aCount bytes, eight at a time: tree searches compare
// short tokens, where a call to memcmp costs more than the comparison.
int compareKeyBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t aCount) {
  std::size_t i = 0;
  // Each 8-byte block is loaded unaligned. At the first block that differs, both values are
  // byte-swapped so the earlier byte becomes the most significant one, and the integer comparison
  // then gives memcmp's sign.
  for (; i + 8 <= aCount; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      static_assert(std::endian::native == std::endian::little);
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
  }
  // Example: with aCount 14 there is one 8-byte block, then one 4-byte block, then the last 2
  // bytes one at a time.
  if (i + 4 <= aCount) {
    std::uint32_t x, y;
    std::memcpy(&x, a + i, 4);
    std::memcpy(&y, b + i, 4);
    if (x != y) return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
    i += 4;
  }
  for (; i < aCount; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Keys of a token index with a locale, whose order CompareStringW decides;
// out of line, so the byte comparison of the other keys needs no frame.
[[gnu::noinline]] TValueRelationship compareLocaleKeys(const void* aKey1, const void* aKey2, std::int32_t aMax,
                                                       std::uint32_t aLocale, std::uint32_t aFlags, bool aPerField) {
  // Both counts are clamped to aMax, so a length word larger than the slot never reads beyond the
  // token units.
  const std::int32_t c1 = std::min<std::int32_t>(loadUnit(aKey1, 1), aMax);
  const std::int32_t c2 = std::min<std::int32_t>(loadUnit(aKey2, 1), aMax);
  // An empty token sorts before any non-empty one; two empty tokens tie here and fall through to
  // the field number.
  if (c1 == 0 || c2 == 0) {
    if (c1 != c2) return c1 == 0 ? -1 : 1;
  } else {
    const TValueRelationship r = compareTokens(static_cast<const std::uint8_t*>(aKey1) + 4, c1,
                                               static_cast<const std::uint8_t*>(aKey2) + 4, c2, aLocale, aFlags);
    if (r != 0) return r;
  }
  // The field number sits right after the token area, at unit 2 + aMax, and is compared as a
  // signed value.
  if (!aPerField) return 0;
  const auto f1 = static_cast<std::int16_t>(loadUnit(aKey1, 2 + aMax));
  const auto f2 = static_cast<std::int16_t>(loadUnit(aKey2, 2 + aMax));
  return f1 < f2 ? -1 : (f1 > f2 ? 1 : 0);
}

template <class D>
D& descriptorOf(TnxBaseKeyDescriptor* aDescriptor) {
  // objectAs yields null for a descriptor of another class, and that case is raised as a
  // ConvertError.
  auto* d = platform::objectAs<D>(aDescriptor);
  if (!d) throw platform::ConvertError("Invalid class typecast");
  return *d;
}

// Refuses a size no key can have before any buffer is made.
template <class D>
D& checkedDescriptor(TnxBaseKeyDescriptor* aDescriptor) {
  D& d = descriptorOf<D>(aDescriptor);
  if (d.MaxTokenSize() < 0) throw EnxBaseKeyEngineException(nxErrKeyTooLarge);
  return d;
}

}  // namespace

// ===========================================================================
// TnxBitArrayTokenKeyEngine

TnxBitArrayTokenKeyEngine::TnxBitArrayTokenKeyEngine(TnxBaseKeyDescriptor* aDescriptor)
    : TnxBaseKeyEngine((checkedDescriptor<TnxBitArrayTokenKeyDescriptor>(aDescriptor), aDescriptor)) {
  // The base is handed the descriptor only after checkedDescriptor has run in the comma
  // expression. A wrong class or a negative MaxTokenSize therefore throws before the base engine
  // is built. The settings are then copied, and the key methods below read only these copies.
  auto& d = descriptorOf<TnxBitArrayTokenKeyDescriptor>(aDescriptor);
  batkePerField = d.PerFieldIndex();
  batkeMaxTokenSize = d.MaxTokenSize();
  batkeReverse = d.Reverse();
  batkeLocale = d.Locale();
  batkeFlags = d.Flags();
}

// Runs the base check, then the same class and size check the constructor makes, so a descriptor
// accepted here passes those constructor checks too.
void TnxBitArrayTokenKeyEngine::CheckValidDescriptor(TnxBaseKeyDescriptor* aDescriptor) {
  TnxBaseKeyEngine::CheckValidDescriptor(aDescriptor);
  checkedDescriptor<TnxBitArrayTokenKeyDescriptor>(aDescriptor);
}

// The length word is clamped to batkeMaxTokenSize, as CompareKey does, so a stored count never
// exceeds the slot.
std::int32_t TnxBitArrayTokenKeyEngine::TokenLength(const void* aKey) const {
  return std::min<std::int32_t>(loadUnit(aKey, 1), batkeMaxTokenSize);
}

void TnxBitArrayTokenKeyEngine::InternalBuildKey(std::uint16_t aSegment, const TnxWideString& aToken,
                                                 std::int16_t aField, void* aKey) {
  // Writes the segment, the kept length, the units and, per field, the field number; bytes of the
  // token area past c are not written.
  storeUnit(aKey, 0, aSegment);
  const std::int32_t c = keptLength(aToken, batkeMaxTokenSize);
  storeUnit(aKey, 1, static_cast<std::uint16_t>(c));
  if (!batkeReverse) {
    if (c > 0) std::memcpy(static_cast<std::uint8_t*>(aKey) + 4, aToken.data(), static_cast<std::size_t>(c) * 2);
  } else {
    // Reverse example: "abc" with c 3 goes to units 4, 3, 2, so the key reads "cba". A surrogate
    // pair is written in its own unit order at the mirrored place, so the reversed text is still
    // valid UTF-16.
    std::int32_t i = 0;
    while (i < c) {
      if (i + 1 < c && isHighSurrogate(aToken[static_cast<std::size_t>(i)]) &&
          isLowSurrogate(aToken[static_cast<std::size_t>(i + 1)])) {
        storeUnit(aKey, 2 + c - 2 - i, aToken[static_cast<std::size_t>(i)]);
        storeUnit(aKey, 2 + c - 1 - i, aToken[static_cast<std::size_t>(i + 1)]);
        i += 2;
      } else {
        storeUnit(aKey, 2 + c - 1 - i, aToken[static_cast<std::size_t>(i)]);
        ++i;
      }
    }
  }
  // The field is stored as its 16-bit pattern; CompareKey and KeyAsVariant read it back as signed.
  if (batkePerField) storeUnit(aKey, 2 + batkeMaxTokenSize, static_cast<std::uint16_t>(aField));
}

// Zeroing bkeKeyLength bytes leaves segment 0, an empty token and field 0.
void TnxBitArrayTokenKeyEngine::ClearKey(void* aKey) { std::memset(aKey, 0, bkeKeyLength); }

TnxResult TnxBitArrayTokenKeyEngine::BuildKey(const void* /*aRecord*/, void* /*aKey*/, TnxRefNr /*aRefNr*/,
                                              bool /*aIgnoreFilter*/) {
  // These keys are made from tokens through InternalBuildKey. Building from a record yields
  // nxErrNotSupported, with a message that names the class.
  return EnxBaseException::nxSetMessage(nxErrNotSupported, u"BuildKey is not supported by %s",
                                        {nxString(u"TnxBitArrayTokenKeyEngine")});
}

TValueRelationship TnxBitArrayTokenKeyEngine::CompareKey(const void* aKey1, const void* aKey2,
                                                         std::int32_t /*aFieldCount*/,
                                                         std::int32_t /*aPartialLen*/) {
  // The segment decides first, so keys of different segments never interleave, whatever their
  // tokens.
  const std::uint16_t s1 = loadUnit(aKey1, 0), s2 = loadUnit(aKey2, 0);
  if (s1 != s2) return s1 < s2 ? -1 : 1;
  // With a locale, the whole comparison, the field tail included, goes out of line to
  // compareLocaleKeys.
  if (batkeLocale != 0)
    return compareLocaleKeys(aKey1, aKey2, batkeMaxTokenSize, batkeLocale, batkeFlags, batkePerField);
  const std::int32_t c1 = std::min<std::int32_t>(loadUnit(aKey1, 1), batkeMaxTokenSize);
  const std::int32_t c2 = std::min<std::int32_t>(loadUnit(aKey2, 1), batkeMaxTokenSize);
  if (c1 == 0 || c2 == 0) {
    if (c1 != c2) return c1 == 0 ? -1 : 1;
  } else {
    // Every tree search compares keys here: the bytes directly.
    const int r = compareKeyBytes(static_cast<const std::uint8_t*>(aKey1) + 4,
                                  static_cast<const std::uint8_t*>(aKey2) + 4,
                                  static_cast<std::size_t>(std::min(c1, c2)) * 2);
    if (r != 0) return r < 0 ? -1 : 1;
    // After an equal common prefix the shorter token sorts first.
    if (c1 != c2) return c1 < c2 ? -1 : 1;
  }
  if (!batkePerField) return 0;
  const auto f1 = static_cast<std::int16_t>(loadUnit(aKey1, 2 + batkeMaxTokenSize));
  const auto f2 = static_cast<std::int16_t>(loadUnit(aKey2, 2 + batkeMaxTokenSize));
  return f1 < f2 ? -1 : (f1 > f2 ? 1 : 0);
}

platform::Variant TnxBitArrayTokenKeyEngine::KeyAsVariant(const void* aKey, std::int32_t aField) {
  // Field 0 is the segment, 1 the token and 2 the field number (present only per field); -1 asks
  // for all of them as a variant array. The range is checked before aKey, so a bad number throws
  // even for a null key.
  const std::int32_t count = batkePerField ? 3 : 2;
  if (aField < -1 || aField >= count) throw EnxBaseException(nxErrInvalidDescNumber);
  if (!aKey) return platform::Variant::null();
  const auto value = [&](std::int32_t i) -> platform::Variant {
    switch (i) {
      case 0:
        return platform::Variant::fromWord(loadUnit(aKey, 0));
      case 1: {
        const std::int32_t c = TokenLength(aKey);
        // An empty token shows as Null rather than as an empty string.
        if (c == 0) return platform::Variant::null();
        return platform::Variant(tokenText(static_cast<const std::uint8_t*>(aKey) + 4, c));
      }
      default:
        return platform::Variant::fromSmallint(static_cast<std::int16_t>(loadUnit(aKey, 2 + batkeMaxTokenSize)));
    }
  };
  if (aField >= 0) return value(aField);
  platform::Variant result = platform::Variant::createArray(0, count - 1, platform::varVariant);
  for (std::int32_t i = 0; i < count; ++i) result.arrayPut(i, value(i));
  return result;
}

// ===========================================================================
// TnxMainIndexTokenKeyEngine

std::int32_t TnxTokenLocationField::QueryInterface(const platform::Guid& aIID, void** aObj) {
  // One object serves both interfaces, each through a static cast that points at the right base.
  // Any other IID clears aObj and returns nxE_NOINTERFACE.
  if (aIID == InxFieldDescriptor2::IID) {
    *aObj = static_cast<InxFieldDescriptor2*>(this);
    return nxS_OK;
  }
  if (aIID == InxFieldDescriptor::IID) {
    *aObj = static_cast<InxFieldDescriptor*>(this);
    return nxS_OK;
  }
  *aObj = nullptr;
  return nxE_NOINTERFACE;
}

namespace {
TnxLocaleDescriptor* tokenLocale(TnxMainIndexTokenKeyDescriptor& d) {
  // A zero locale means byte order, so no locale descriptor is made and the token pseudo-field
  // gets null.
  if (d.Locale() == 0) return nullptr;
  TnxLocaleDescriptor* locale = platform::create<TnxLocaleDescriptor>(nullptr);
  // If setting the locale or the flags throws, the new descriptor is freed before the error passes
  // on, so it is not left without an owner.
  try {
    locale->SetLocale(d.Locale());
    locale->SetFlags(d.Flags());
  } catch (...) {
    platform::TObject::free(locale);
    throw;
  }
  return locale;
}
}  // namespace

// Every initialiser re-reads the checked descriptor. mitkeTokenField is built from
// mitkeMaxTokenSize and mitkeLocaleDescriptor, and mitkeLocationField from the latter, so both
// must be declared before those fields for their values to be set in time. The engine owns
// mitkeLocaleDescriptor and frees it in the destructor.
TnxMainIndexTokenKeyEngine::TnxMainIndexTokenKeyEngine(TnxBaseKeyDescriptor* aDescriptor)
    : TnxBaseKeyEngine((checkedDescriptor<TnxMainIndexTokenKeyDescriptor>(aDescriptor), aDescriptor)),
      mitkeMaxTokenSize(descriptorOf<TnxMainIndexTokenKeyDescriptor>(aDescriptor).MaxTokenSize()),
      mitkeIncludeLocation(descriptorOf<TnxMainIndexTokenKeyDescriptor>(aDescriptor).IncludeLocation()),
      mitkeLocale(descriptorOf<TnxMainIndexTokenKeyDescriptor>(aDescriptor).Locale()),
      mitkeFlags(descriptorOf<TnxMainIndexTokenKeyDescriptor>(aDescriptor).Flags()),
      mitkeLocaleDescriptor(tokenLocale(descriptorOf<TnxMainIndexTokenKeyDescriptor>(aDescriptor))),
      mitkeTokenField{TnxKeyPseudoField(u"Token", nxtWideString, mitkeMaxTokenSize, 2, mitkeLocaleDescriptor)},
      mitkeLocationField(mitkeLocaleDescriptor) {}

TnxMainIndexTokenKeyEngine::~TnxMainIndexTokenKeyEngine() { nxFreeAndNil(mitkeLocaleDescriptor); }

void TnxMainIndexTokenKeyEngine::CheckValidDescriptor(TnxBaseKeyDescriptor* aDescriptor) {
  TnxBaseKeyEngine::CheckValidDescriptor(aDescriptor);
  checkedDescriptor<TnxMainIndexTokenKeyDescriptor>(aDescriptor);
}

std::int32_t TnxMainIndexTokenKeyEngine::TokenLength(const void* aKey) const {
  // In this layout the length is unit 0, since the key has no segment word.
  return std::min<std::int32_t>(loadUnit(aKey, 0), mitkeMaxTokenSize);
}

void TnxMainIndexTokenKeyEngine::InternalBuildKey(const TnxWideString& aToken, std::uint32_t aLocation, void* aKey) {
  // The location always goes into the last four bytes of the key, so its place depends only on
  // bkeKeyLength, not on the token length.
  if (mitkeIncludeLocation)
    std::memcpy(static_cast<std::uint8_t*>(aKey) + bkeKeyLength - 4, &aLocation, sizeof aLocation);
  const std::int32_t c = keptLength(aToken, mitkeMaxTokenSize);
  // The token starts at unit 1. A token longer than mitkeMaxTokenSize is cut by keptLength without
  // splitting a surrogate pair.
  storeUnit(aKey, 0, static_cast<std::uint16_t>(c));
  if (c > 0) std::memcpy(static_cast<std::uint8_t*>(aKey) + 2, aToken.data(), static_cast<std::size_t>(c) * 2);
}

bool TnxMainIndexTokenKeyEngine::GetFieldForFilter(std::int32_t aField, const char* aName, const void* aData,
                                                   std::uint16_t& aType, std::uint16_t& aSize, bool& aIsNull,
                                                   const void*& aValue, std::uint16_t& aCodePage) {
  // A non-null aName wins over aField. The name may resolve to -1, and then the method returns
  // false.
  if (aName) aField = GetFieldFromName(platform::fromUtf8(aName));
  if (aField < 0 || aField >= GetFieldCount()) return false;
  aCodePage = 0;
  // A null aData reports the field's type and maximum size with aIsNull set and no value.
  aIsNull = aData == nullptr;
  aValue = nullptr;
  const auto* key = static_cast<const std::uint8_t*>(aData);
  if (aField == 0) {
    aType = nxtWideString;
    aSize = static_cast<std::uint16_t>(mitkeMaxTokenSize);
    if (key) {
      const std::int32_t c = TokenLength(key);
      aSize = static_cast<std::uint16_t>(c);
      // An empty token is reported as null with size 0.
      if (c == 0)
        aIsNull = true;
      else
        aValue = key + 2;
    }
  } else {
    // The location is reported as a 4-byte auto-increment value that points into the key's tail.
    aType = nxtAutoInc;
    aSize = 4;
    if (key) aValue = key + bkeKeyLength - 4;
  }
  return true;
}

std::int32_t TnxMainIndexTokenKeyEngine::GetFieldFromName(const nxString& aFieldName) {
  if (platform::sameTextAscii(aFieldName, u"Token")) return 0;
  // "Location" resolves only when locations are stored, matching what GetFieldDescriptor returns
  // for index 1.
  if (mitkeIncludeLocation && platform::sameTextAscii(aFieldName, u"Location")) return 1;
  return -1;
}

InxFieldDescriptor* TnxMainIndexTokenKeyEngine::GetFieldDescriptor(std::int32_t aIndex) {
  if (aIndex == 0) return &mitkeTokenField[0];
  if (aIndex == 1 && mitkeIncludeLocation) return &mitkeLocationField;
  return nullptr;
}

void TnxMainIndexTokenKeyEngine::ClearKey(void* aKey) { std::memset(aKey, 0, bkeKeyLength); }

TnxResult TnxMainIndexTokenKeyEngine::BuildKey(const void* /*aRecord*/, void* /*aKey*/, TnxRefNr /*aRefNr*/,
                                               bool /*aIgnoreFilter*/) {
  // Returns 1 and leaves the key untouched; this engine's keys come from InternalBuildKey.
  return 1;
}

TValueRelationship TnxMainIndexTokenKeyEngine::CompareKey(const void* aKey1, const void* aKey2,
                                                          std::int32_t /*aFieldCount*/, std::int32_t aPartialLen) {
  // Only the token is compared; the location never takes part. A positive aPartialLen caps both
  // counts: with 2, "abcd" and "abxy" compare equal. An empty token sorts before any other, and
  // two empty ones are equal.
  std::int32_t c1 = TokenLength(aKey1), c2 = TokenLength(aKey2);
  if (aPartialLen > 0) {
    c1 = std::min(c1, aPartialLen);
    c2 = std::min(c2, aPartialLen);
  }
  if (c1 <= 0) return c2 > 0 ? -1 : 0;
  if (c2 <= 0) return 1;
  return compareTokens(static_cast<const std::uint8_t*>(aKey1) + 2, c1, static_cast<const std::uint8_t*>(aKey2) + 2,
                       c2, mitkeLocale, mitkeFlags);
}

platform::Variant TnxMainIndexTokenKeyEngine::KeyAsVariant(const void* aKey, std::int32_t aField) {
  // A bad field number throws before a null key is checked. Fields -1 and 0 both return the token,
  // as Null when it is empty; field 1 returns the location as an unsigned 32-bit value.
  if (aField < -1 || aField > GetFieldCount() - 1) throw EnxBaseException(nxErrInvalidDescNumber);
  platform::Variant result = platform::Variant::null();
  if (!aKey) return result;
  if (aField <= 0) {
    const std::int32_t c = TokenLength(aKey);
    if (c > 0) result = platform::Variant(tokenText(static_cast<const std::uint8_t*>(aKey) + 2, c));
  } else {
    std::uint32_t location;
    std::memcpy(&location, static_cast<const std::uint8_t*>(aKey) + bkeKeyLength - 4, sizeof location);
    result = platform::Variant::fromLongWord(location);
  }
  return result;
}

// ===========================================================================
// Start-up

namespace {
// Counts nested start-ups. Only the first start-up registers the classes, and only the last
// finalisation unregisters them.
TnxUseCount gKeyEngineTokenUseCount{0};

void unregisterKeyEngineTokenClasses() noexcept {
  // Unregisters in the reverse order of registration.
  TnxEngineClass<TnxMainIndexTokenKeyEngine>::Unregister();
  TnxEngineClass<TnxBitArrayTokenKeyEngine>::Unregister();
}
}  // namespace

void nxsdKeyEngineTokenInitialize() {
  // Calls after the first only raise the count.
  if (!nxUseCountEnter(gKeyEngineTokenUseCount)) return;
  try {
    TnxEngineClass<TnxBitArrayTokenKeyEngine>::Register();
    TnxEngineClass<TnxMainIndexTokenKeyEngine>::Register();
  } catch (...) {
    // A failed registration undoes what was registered and takes back this call's count, so a
    // later call starts again from the beginning.
    unregisterKeyEngineTokenClasses();
    nxUseCountLeave(gKeyEngineTokenUseCount);
    throw;
  }
}

void nxsdKeyEngineTokenFinalize() {
  if (nxUseCountLeave(gKeyEngineTokenUseCount)) unregisterKeyEngineTokenClasses();
}
