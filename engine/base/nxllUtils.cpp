/*
 * Collects the engine's low-level helpers: identifier checks, three-way comparisons,
 * byte-addressed bit arrays, UTF-16 text routines, an ELF hash with zero-run shortcuts, number and
 * date formatting, OS error raising, handle closing, memory figures, and the locale and code-page
 * catalogues. Most routines are standalone wrappers over the platform layer. The shared state is
 * the two Catalogue globals: each builds a name-sorted TnxNameIdList once, on first use, and later
 * readers use it without locking. Every name-to-id and id-to-name lookup goes through
 * nxGetLocaleList or nxGetCodePageList, so the first lookup pays for the build. nxllUtilsFinalize
 * frees both catalogues.
 */
#include "nxllUtils.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxllSync.h"
#include "nxllFastFillChar.h"
#include "nxllWideString.h"
#include "plCaseFold.h"
#include "plCodePage.h"
#include "plCollation.h"
#include "plCommandLine.h"
#include "plFile.h"
#include "plHandle.h"
#include "plFormat.h"
#include "plLocale.h"
#include "plMemoryStatus.h"
#include "plSync.h"

namespace {

// Uses only operator<, so a type needs nothing more. For floating values a NaN on either side
// makes both tests false, so the result is 0 (equal).
template <class T>
std::int8_t compare3(const T& a, const T& b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// std::to_string yields only ASCII digits and a minus sign, so copying each char into a char16_t
// widens it exactly.
nxString decimal(std::int64_t aValue) {
  const std::string s = std::to_string(aValue);
  return nxString(s.begin(), s.end());
}

platform::AnsiString toAnsi(const nxString& aText) { return platform::unicodeToAnsi(aText); }

}  // namespace

// ---------------------------------------------------------------------------
// Identifiers

const std::u16string_view nxValidIdentifierChars =
    u" !#$%&()+-.0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ[]^_abcdefghijklmnopqrstuvwxyz{}~";

// Accepts printable ASCII 0x20 to 0x7E except the fourteen characters listed. The resulting set is
// exactly the one spelled out in nxValidIdentifierChars, space included, so the two must be
// changed together.
bool nxIsValidIdentifierChar(char16_t c) {
  if (c < 0x20 || c > 0x7E) return false;
  switch (c) {
    case u'"':
    case u'\'':
    case u'*':
    case u',':
    case u'/':
    case u':':
    case u';':
    case u'<':
    case u'=':
    case u'>':
    case u'?':
    case u'\\':
    case u'`':
    case u'|':
      return false;
    default:
      return true;
  }
}

// Checks run in this order: empty, leading or trailing space, length, each character, then the
// reserved '$'. The first failure is reported through nxSetMessage with the org placeholder
// prefixed, and that result is returned; 0 means valid. An empty name passes only with
// aAllowEmpty, and then no other check runs.
TnxResult nxValidateIdentifier(const nxString& aName, TnxResult aErrorCode, bool aAllowEmpty, bool aAllowReserved) {
  auto fail = [&](const nxString& aReason) {
    return EnxBaseException::nxSetMessage(aErrorCode, nxGetOrgPlaceholder() + aReason);
  };
  if (aName.empty()) return aAllowEmpty ? 0 : fail(u" Empty string is not allowed.");
  if (aName.front() == u' ' || aName.back() == u' ') return fail(u" Leading/trailing spaces are not allowed.");
  if (aName.size() > nxMaxIdentifierLength) return fail(u" Maximum length of 128 characters has been exceeded.");
  for (char16_t c : aName)
    // The character is the user's: escaped, so a '<' or '!' cannot form a marker.
    if (!nxIsValidIdentifierChar(c))
      return fail(u" \"" + nxEscapeMarkers(nxString(1, c)) + u"\" is not a valid character.");
  // Only a leading '$' is reserved; a '$' anywhere else is an ordinary valid character.
  if (aName.front() == u'$' && !aAllowReserved) return fail(u" Reserved Identifier not allowed.");
  return 0;
}

// Repairs a name instead of rejecting it. It truncates to nxMaxIdentifierLength, turns leading and
// trailing spaces and every invalid character into '_', and keeps inner spaces: "  a*b " becomes
// "__a_b_". An empty name stays empty and a leading '$' is kept, so the result can still fail
// nxValidateIdentifier when aAllowEmpty or aAllowReserved is false.
nxString nxMakeValidIdentifier(nxString aName) {
  if (aName.size() > nxMaxIdentifierLength) aName.resize(nxMaxIdentifierLength);
  std::size_t i = 0;
  while (i < aName.size() && aName[i] == u' ') aName[i++] = u'_';
  for (; i < aName.size(); ++i)
    if (!nxIsValidIdentifierChar(aName[i])) aName[i] = u'_';
  // Counts down from the end and stops at the first non-space. It runs after truncation, so a
  // space that truncation leaves last is replaced too.
  for (std::size_t j = aName.size(); j > 0 && aName[j - 1] == u' '; --j) aName[j - 1] = u'_';
  return aName;
}

// ---------------------------------------------------------------------------
// Comparisons

std::int8_t nxCompareByte(std::uint8_t a, std::uint8_t b) { return compare3(a, b); }
std::int8_t nxCompareWord(std::uint16_t a, std::uint16_t b) { return compare3(a, b); }
std::int8_t nxCompareCardinal(std::uint32_t a, std::uint32_t b) { return compare3(a, b); }
std::int8_t nxCompareShortInt(std::int8_t a, std::int8_t b) { return compare3(a, b); }
std::int8_t nxCompareSmallInt(std::int16_t a, std::int16_t b) { return compare3(a, b); }
std::int8_t nxCompareInteger(std::int32_t a, std::int32_t b) { return compare3(a, b); }
std::int8_t nxCompareInt64(std::int64_t a, std::int64_t b) { return compare3(a, b); }
std::int8_t nxCompareInt64Ref(const std::int64_t& a, const std::int64_t& b) { return compare3(a, b); }
// Compares the addresses as unsigned integers, which gives a total order even for pointers into
// unrelated objects, where a raw < on pointers promises none.
std::int8_t nxCompareObject(const void* a, const void* b) {
  return compare3(reinterpret_cast<std::uintptr_t>(a), reinterpret_cast<std::uintptr_t>(b));
}
std::int8_t nxComparePointer(const void* a, const void* b) { return nxCompareObject(a, b); }
std::int8_t nxCompareSingle(float a, float b) { return compare3(a, b); }
std::int8_t nxCompareDouble(double a, double b) { return compare3(a, b); }

// Only the sign of memcmp's result is kept, mapped to -1, 0 or 1. A zero count returns before
// memcmp, so null pointers paired with no bytes are never passed to it.
std::int8_t nxCompareBytes(const void* a, const void* b, std::size_t aCount) {
  if (aCount == 0) return 0;
  const int r = std::memcmp(a, b, aCount);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// The order is lexicographic: the common prefix is compared bytewise, then the shorter array is
// the smaller one, so {1,2} against {1,2,0} gives -1. The lengths are compared after a cast to 32
// bits.
std::int8_t nxCompareByteArrays(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  if (common > 0)
    if (const auto r = nxCompareBytes(a.data(), b.data(), common)) return r;
  return compare3(static_cast<std::int32_t>(a.size()), static_cast<std::int32_t>(b.size()));
}

namespace {

// Each buffer holds a length byte at [0] followed by its characters at [1..]. Both lengths are
// clipped to aMax, at most the shorter clipped length is compared, and a tie is settled on the
// clipped lengths. For example, with aMax 3, strings of lengths 5 and 3 that share their first
// three characters compare equal. With kFold, both sides go through platform::upperAscii before
// comparing.
template <bool kFold>
std::int8_t compareShort(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t aMax) {
  const std::uint8_t la = a[0] < aMax ? a[0] : aMax;
  const std::uint8_t lb = b[0] < aMax ? b[0] : aMax;
  const std::uint8_t n = la < lb ? la : lb;
  for (std::uint8_t i = 1; i <= n; ++i) {
    std::uint8_t x = a[i], y = b[i];
    if (kFold) {
      x = platform::upperAscii(x);
      y = platform::upperAscii(y);
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return compare3(la, lb);
}

// Walks at most aMaxLen units. It stops at the first difference, returning x - y (only the sign is
// meaningful), or at a NUL both strings share. An aMaxLen of 0 returns 0. Both strings must be
// readable up to their terminator or to aMaxLen.
template <bool kFold>
int strLCompW(const char16_t* a, const char16_t* b, std::size_t aMaxLen) {
  for (std::size_t i = 0; i < aMaxLen; ++i) {
    char16_t x = a[i], y = b[i];
    if (kFold) {
      x = platform::upperAscii(x);
      y = platform::upperAscii(y);
    }
    if (x != y) return static_cast<int>(x) - static_cast<int>(y);
    if (x == 0) break;
  }
  return 0;
}

// A null pointer becomes an empty view, so the locale comparisons below accept nullptr for either
// side.
std::u16string_view zview(const char16_t* p) { return p ? std::u16string_view(p) : std::u16string_view(); }

}  // namespace

std::int8_t nxCompareShortStr(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t aMax) {
  return compareShort<false>(a, b, aMax);
}
std::int8_t nxCompareShortText(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t aMax) {
  return compareShort<true>(a, b, aMax);
}

// Uses the system default locale with no flags; the text variant below passes NORM_IGNORECASE
// instead. The platform result is narrowed to int8.
std::int8_t nxLocaleCompareStr(const char16_t* a, const char16_t* b) {
  return static_cast<std::int8_t>(platform::compareString(platform::systemDefaultLocale(), 0, zview(a), zview(b)));
}
std::int8_t nxLocaleCompareText(const char16_t* a, const char16_t* b) {
  return static_cast<std::int8_t>(
      platform::compareString(platform::systemDefaultLocale(), platform::NORM_IGNORECASE, zview(a), zview(b)));
}

int nxStrLCompW(const char16_t* a, const char16_t* b, std::size_t aMaxLen) { return strLCompW<false>(a, b, aMaxLen); }
int nxStrLICompW(const char16_t* a, const char16_t* b, std::size_t aMaxLen) { return strLCompW<true>(a, b, aMaxLen); }

// Sizes are compared first. memcmp is skipped for empty spans, so two empty spans with null data
// compare equal without touching memory.
bool nxSameByteArrays(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
// Compares the whole structure byte by byte.
bool nxSameGUID(const platform::Guid& a, const platform::Guid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool nxStartsWith(const nxString& a, const nxString& b) { return a.starts_with(b); }

// ---------------------------------------------------------------------------
// Bit arrays

namespace {
// Rounds up to whole bytes: 10 bits take 2 bytes and 8 bits take 1. Zero or a negative count gives
// 0, so callers then touch nothing.
std::size_t bitBytes(std::int32_t aBitCount) {
  return aBitCount <= 0 ? 0 : (static_cast<std::size_t>(aBitCount) + 7) / 8;
}
}  // namespace

void nxClearAllBits(void* aBits, std::int32_t aBitCount) {
  // Fills whole bytes, so when the count is not a multiple of 8 the unused high bits of the last
  // byte are written as well.
  nxFillChar(aBits, static_cast<std::ptrdiff_t>(bitBytes(aBitCount)), 0);
}

// The padding bits beyond aBitCount become 1 here too; the final bound check in
// nxFindFirstClearBit keeps them from being reported.
void nxSetAllBits(void* aBits, std::int32_t aBitCount) {
  nxFillChar(aBits, static_cast<std::ptrdiff_t>(bitBytes(aBitCount)), 0xFF);
}

// Bit i of word i / 32 is bit i % 8 of byte i / 8 on a little-endian machine,
// so single bits are reached through their byte and never read past the
// (n + 7) / 8 bytes the array occupies.
void nxClearBit(void* aBits, std::int32_t aBit) {
  // For bit 11 this is byte 1 with mask 1 << 3 = 0x08. There is no range check: aBit must be
  // non-negative and below the array's bit count.
  static_cast<std::uint8_t*>(aBits)[aBit >> 3] &= static_cast<std::uint8_t>(~(1u << (aBit & 7)));
}

void nxSetBit(void* aBits, std::int32_t aBit) {
  static_cast<std::uint8_t*>(aBits)[aBit >> 3] |= static_cast<std::uint8_t>(1u << (aBit & 7));
}

bool nxIsBitSet(const void* aBits, std::int32_t aBit) {
  return (static_cast<const std::uint8_t*>(aBits)[aBit >> 3] >> (aBit & 7)) & 1;
}

// Scans four bytes at a time and returns the index of the first clear bit, or -1 when every bit up
// to aBitCount is set.
std::int32_t nxFindFirstClearBit(const void* aBits, std::int32_t aBitCount) {
  const auto* bytes = static_cast<const std::uint8_t*>(aBits);
  const std::size_t total = bitBytes(aBitCount);
  for (std::size_t at = 0; at < total; at += 4) {
    std::uint32_t word = 0xFFFFFFFFu;
    std::memcpy(&word, bytes + at, total - at < 4 ? total - at : 4);  // a short last word reads as set
    if (word == 0xFFFFFFFFu) continue;
    // The word is filled by memcpy, so on a little-endian machine bit k of the word is bit k % 8
    // of byte at + k / 8. The word is known not to be all ones, so ~word is non-zero and
    // __builtin_ctz is defined; it finds the lowest clear bit.
    const std::int32_t bit = static_cast<std::int32_t>(at * 8) + __builtin_ctz(~word);
    // A clear bit can lie in the padding. With 10 bits stored as bytes FF 03, the first clear bit
    // is 10, which is not below 10, so the result is -1. Returning here is enough because padding
    // exists only in the last word.
    return bit < aBitCount ? bit : -1;
  }
  return -1;
}

void nxOrBits(void* aDest, const void* aSource, std::int32_t aBitCount) {
  auto* d = static_cast<std::uint8_t*>(aDest);
  const auto* s = static_cast<const std::uint8_t*>(aSource);
  const std::size_t n = bitBytes(aBitCount);
  // ORs whole bytes, padding bits of the last byte included. Both buffers must hold
  // bitBytes(aBitCount) bytes.
  for (std::size_t i = 0; i < n; ++i) d[i] |= s[i];
}

// ---------------------------------------------------------------------------
// UTF-16 text routines

void nxCharLower(nxString& aText) { platform::toLowerSimple(aText); }

// Returns nullptr when either pointer is null, when the pattern is empty, or when there is no
// match. Otherwise it returns a pointer into a at the first occurrence.
const char16_t* nxStrPosW(const char16_t* a, const char16_t* b) {
  if (!a || !b || !*b) return nullptr;
  const std::u16string_view text(a), sub(b);
  // An early exit only: find would return npos for a longer pattern anyway.
  if (sub.size() > text.size()) return nullptr;
  const auto at = text.find(sub);
  return at == std::u16string_view::npos ? nullptr : a + at;
}

// This is not an ordering. It gives 0 when b occurs in a and -1 otherwise, an empty b included.
int nxCompareSubStrW(const char16_t* a, const char16_t* b) { return nxStrPosW(a, b) ? 0 : -1; }

// Copies at most aMaxLen units and always writes a terminator at [n], so the buffer must hold
// aMaxLen + 1 units. A null buffer is ignored.
void nxStrPLCopy(const nxString& aText, char16_t* aBuffer, std::size_t aMaxLen) {
  if (!aBuffer) return;
  const std::size_t n = aText.size() < aMaxLen ? aText.size() : aMaxLen;
  std::memcpy(aBuffer, aText.data(), n * sizeof(char16_t));
  aBuffer[n] = 0;
}

// Splits at the first character found in the set, and the separator belongs to neither part:
// "ab=cd" with '=' in the set gives "ab" and "cd". Units of 256 or above never match. With no
// match, the left part gets the whole text and the right part is cleared.
void nxSplitAtCharSet(const nxString& aText, const TnxAnsiCharSet& aSet, nxString& aLeft, nxString& aRight) {
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c < 256 && aSet.test(c)) {
      aRight = aText.substr(i + 1);
      aLeft = aText.substr(0, i);
      return;
    }
  }
  aLeft = aText;
  aRight.clear();
}

// Each byte is zero-extended to a code unit with no code-page translation, so 0xE9 becomes U+00E9.
// The unsigned char cast keeps bytes of 0x80 and above from sign-extending.
void nxAnsiToWideChars(const char* aSource, char16_t* aDest, std::size_t aCount) {
  for (std::size_t i = 0; i < aCount; ++i) aDest[i] = static_cast<unsigned char>(aSource[i]);
}

void nxSwapByteOrder(char16_t* aText, std::size_t aCount) {
  // Swaps the two bytes of each unit in place, so 0x1234 becomes 0x3412; a second call restores
  // the text.
  for (std::size_t i = 0; i < aCount; ++i) aText[i] = static_cast<char16_t>((aText[i] >> 8) | (aText[i] << 8));
}

// ---------------------------------------------------------------------------
// Hashes

namespace {

// One byte of the ELF hash. The top nibble folds into bits 4-7 and is cleared
// without a branch: the data would decide it about every other byte.
constexpr std::uint32_t elfHashStep(std::uint32_t aHash, std::uint8_t aByte) {
  // The top nibble of t is bits 28 to 31. (t >> 24) & 0xF0 moves it to bits 4 to 7 for the xor,
  // and the 28-bit mask then clears it, so the state never holds more than 28 bits.
  const std::uint32_t t = (aHash << 4) + aByte;
  return (t ^ ((t >> 24) & 0xF0u)) & 0x0FFFFFFFu;
}

// A zero byte's step is linear over the bits of the 28-bit state (shift,
// fold, clear), so a run of zero bytes is the xor of what the run makes of
// each of the state's seven nibbles alone: a table per nibble.
template <int kZeroBytes>
struct ElfZeroRun {
  // nibble[at][v] is the state after kZeroBytes zero bytes, starting from a state that holds v in
  // nibble position at and zeros everywhere else.
  std::uint32_t nibble[7][16];
  // Being constexpr, the tables are built at compile time: 7 × 16 entries, each made by kZeroBytes
  // zero steps.
  constexpr ElfZeroRun() : nibble{} {
    for (int at = 0; at < 7; ++at)
      for (std::uint32_t v = 0; v < 16; ++v) {
        std::uint32_t h = v << (4 * at);
        for (int n = 0; n < kZeroBytes; ++n) h = elfHashStep(h, 0);
        nibble[at][v] = h;
      }
  }
  std::uint32_t operator()(std::uint32_t aHash) const {
    std::uint32_t h = 0;
    // The xor of the seven entries equals running kZeroBytes zero steps on aHash, because each
    // step is linear over xor. Only the low 28 bits are read, which is all a state can hold.
    for (int at = 0; at < 7; ++at) h ^= nibble[at][(aHash >> (4 * at)) & 0xFu];
    return h;
  }
};
// The two run lengths are 8 bytes for a single zero word and 32 bytes for four zero words in a
// row.
constexpr ElfZeroRun<8> kElfZero8{};
constexpr ElfZeroRun<32> kElfZero32{};

}  // namespace

// The result equals feeding every byte through elfHashStep one at a time; the shortcuts change
// only the speed. For 48 bytes whose first 8 are non-zero and the rest zero: the first word is
// stepped byte by byte, bytes 8 to 39 go through kElfZero32, and bytes 40 to 47 go through
// kElfZero8, because at that point fewer than 32 bytes remain.
std::uint32_t nxElfHash(const void* aData, std::size_t aCount) {
  const auto* p = static_cast<const std::uint8_t*>(aData);
  std::uint32_t h = 0;
  std::size_t i = 0;
  // Bookmarks hash keys of hundreds of bytes on every row read, most of
  // them the zeros after a short text.
  while (i + 8 <= aCount) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word != 0) {
      for (int n = 0; n < 8; ++n) h = elfHashStep(h, p[i + n]);
      i += 8;
      continue;
    }
    std::uint64_t next[3];
    // The 24 bytes after a zero word are copied only when they lie inside the data. The &&
    // short-circuits the comma expression, so the copy and the test happen together or not at all.
    if (i + 32 <= aCount && (std::memcpy(next, p + i + 8, 24), (next[0] | next[1] | next[2]) == 0)) {
      h = kElfZero32(h);
      i += 32;
    } else {
      h = kElfZero8(h);
      i += 8;
    }
  }
  // Fewer than 8 bytes are left; they are hashed one by one.
  for (; i < aCount; ++i) h = elfHashStep(h, p[i]);
  return h;
}

// Hashes the low byte and then the high byte of each unit, which is the same as nxElfHash over the
// string's UTF-16LE bytes. An empty string hashes to 0.
std::uint32_t nxElfHashStr(const nxString& s) {
  std::uint32_t h = 0;
  for (char16_t c : s) {
    h = elfHashStep(h, static_cast<std::uint8_t>(c & 0xFF));
    h = elfHashStep(h, static_cast<std::uint8_t>(c >> 8));
  }
  return h;
}

// ---------------------------------------------------------------------------
// Names and the command line

bool nxIsValidFileName(const nxString& s) {
  // Rejects an empty name and any name containing one of these characters. '.' is among them, so a
  // name with an extension fails.
  return !s.empty() && s.find_first_of(u"\"*./:<>?\\|") == nxString::npos;
}

// An argument matches when it is exactly one character longer than the switch, starts with '-' or
// '/', and the rest equals the switch ignoring case. "/DEBUG" matches "debug", but "--debug" and
// "-debug:1" do not. An empty switch matches a bare "-" or "/".
bool nxFindCmdLineSwitch(const nxString& aSwitch, std::span<const nxString> aArguments) {
  for (const nxString& arg : aArguments) {
    if (arg.size() != aSwitch.size() + 1 || (arg[0] != u'-' && arg[0] != u'/')) continue;
    if (platform::compareFoldCase(platform::UnicodeStringView(arg).substr(1), aSwitch) == 0) return true;
  }
  return false;
}

// Searches the process's own arguments after converting each from UTF-8; an argument that fails to
// convert is dropped before the search.
bool nxFindCmdLineSwitch(const nxString& aSwitch) {
  std::vector<nxString> args;
  for (const std::string& arg : platform::commandLineArguments()) {
    try {
      args.push_back(platform::fromUtf8(arg));
    } catch (const platform::ConvertError&) {
      // An argument that is not UTF-8 cannot be a switch we look for.
    }
  }
  return nxFindCmdLineSwitch(aSwitch, args);
}

// ---------------------------------------------------------------------------
// Text conversions

const platform::FormatSettings& nxInvariantFormatSettings() { return platform::invariantFormatSettings(); }

nxString nxIntToStr(std::int32_t aValue) { return decimal(aValue); }
// Each Ansi variant builds the UTF-16 text first and then converts it with
// platform::unicodeToAnsi.
platform::AnsiString nxIntToAnsiStr(std::int32_t aValue) { return toAnsi(nxIntToStr(aValue)); }
nxString nxInt64ToStr(std::int64_t aValue) { return decimal(aValue); }
platform::AnsiString nxInt64ToAnsiStr(std::int64_t aValue) { return toAnsi(nxInt64ToStr(aValue)); }

// Skips leading spaces, takes one optional sign, then a '$' or 0x/0X prefix for hexadecimal, then
// digits up to the end. Any other character, a trailing space included, or no digit at all, gives
// aDefault.
std::int32_t nxAnsiStrToIntDef(const platform::AnsiString& aText, std::int32_t aDefault) {
  const std::string& s = aText.bytes;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return aDefault;
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return aDefault;
    value = value * base + digit;
    // Stops as soon as the value exceeds 32 bits. This keeps the int64 from overflowing and
    // rejects any digit string longer than 32 bits, in either base.
    if (value > 0xFFFFFFFFll) return aDefault;
  }
  if (base == 16) {
    // Hexadecimal covers the 32-bit pattern: $FFFFFFFF is -1.
    std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    // A minus sign negates the 32-bit pattern modulo 2^32: "-$1" becomes 0xFFFFFFFF, which is -1,
    // and "-$FFFFFFFF" becomes 1.
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v)) : v;
  }
  if (negative) value = -value;
  // A decimal value must fit int32 after the sign is applied: "-2147483648" is accepted and
  // "2147483648" returns aDefault.
  if (value < INT32_MIN || value > INT32_MAX) return aDefault;
  return static_cast<std::int32_t>(value);
}

nxString nxFloatToStr(long double aValue, const platform::FormatSettings& aSettings) {
  return platform::floatToStr(aValue, aSettings);
}
platform::AnsiString nxFloatToAnsiStr(long double aValue, const platform::FormatSettings& aSettings) {
  return toAnsi(nxFloatToStr(aValue, aSettings));
}
nxString nxTimeToStr(platform::DateTime aValue, const platform::FormatSettings& aSettings) {
  return platform::timeToStr(aValue, aSettings);
}
platform::AnsiString nxTimeToAnsiStr(platform::DateTime aValue, const platform::FormatSettings& aSettings) {
  return toAnsi(nxTimeToStr(aValue, aSettings));
}
nxString nxDateToStr(platform::DateTime aValue, const platform::FormatSettings& aSettings) {
  return platform::dateToStr(aValue, aSettings);
}
platform::AnsiString nxDateToAnsiStr(platform::DateTime aValue, const platform::FormatSettings& aSettings) {
  return toAnsi(nxDateToStr(aValue, aSettings));
}
nxString nxDateTimeToStr(platform::DateTime aValue, const platform::FormatSettings& aSettings) {
  return platform::dateTimeToStr(aValue, aSettings);
}
platform::AnsiString nxDateTimeToAnsiStr(platform::DateTime aValue, const platform::FormatSettings& aSettings) {
  return toAnsi(nxDateTimeToStr(aValue, aSettings));
}
nxString nxGUIDToStr(const platform::Guid& aGuid) { return platform::guidToString(aGuid); }
platform::AnsiString nxGUIDToAnsiStr(const platform::Guid& aGuid) { return toAnsi(nxGUIDToStr(aGuid)); }

// Splits the text at CR, LF or CRLF and drops trailing lines made only of characters at or below
// space. The kept lines are rejoined, each followed by CRLF, with one more CRLF at the end;
// "a\r\nb\n\n  \n" gives "a\r\nb\r\n\r\n". A single kept line is returned with its trailing
// whitespace cut and no break, so " x \n\n" gives " x".
nxString nxTrimTrailingLines(const nxString& aText) {
  std::vector<nxString> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= aText.size(); ++i) {
    if (i == aText.size() || aText[i] == u'\r' || aText[i] == u'\n') {
      // A text ending in a break gets no extra empty line after it, and empty text yields no
      // lines, so the result is empty.
      if (i == aText.size() && start == i) break;  // no empty line after a final break
      lines.push_back(aText.substr(start, i - start));
      // A CR followed by an LF is one break. An LF followed by a CR is two breaks, which leaves an
      // empty line between them.
      if (i < aText.size() && aText[i] == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  auto blank = [](const nxString& s) {
    for (char16_t c : s)
      if (c > u' ') return false;
    return true;
  };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  if (lines.empty()) return {};
  if (lines.size() == 1) {
    nxString line = lines[0];
    while (!line.empty() && line.back() <= u' ') line.pop_back();
    return line;
  }
  nxString out;
  for (const nxString& line : lines) out += line + u"\r\n";
  return out + u"\r\n";
}

platform::TimeStamp nxMakeTimeStamp(std::int32_t aDate, std::int32_t aTime) {
  platform::TimeStamp ts;
  // Both fields are copied unchanged, with no validation.
  ts.date = aDate;
  ts.time = aTime;
  return ts;
}

// ---------------------------------------------------------------------------
// Operating-system errors

namespace {

// The system's text for an error without trailing blanks, control
// characters and full stops.
nxString systemMessage(int aOsError) {
  char buffer[256];
  // The result is assigned to a pointer, which is the GNU form of strerror_r. The text it points
  // to may be in buffer or elsewhere, so the returned pointer is used, not buffer.
  const char* text = strerror_r(aOsError, buffer, sizeof buffer);
  std::string s = text ? text : "";
  while (!s.empty() && (static_cast<unsigned char>(s.back()) <= ' ' || s.back() == '.')) s.pop_back();
  try {
    return platform::fromUtf8(s);
  } catch (const platform::ConvertError&) {
    // A message that is not valid UTF-8 is replaced by the error number in decimal.
    return decimal(aOsError);
  }
}

}  // namespace

void nxRaiseOSError(int aOsError, TnxResult aCode, const nxString& aAction) {
  errno = aOsError;
  throw nxCreateOSErrorException<EnxBaseException>(aCode, {}, aAction);
}

// When not silent, this always raises, even when errno is 0. When silent, it throws EnxSilentAbort
// if errno is non-zero. It returns 0 only when silent and errno is 0. errno is read once, first,
// so the calls that follow cannot change the value used.
TnxResult nxRaiseLastOSErrorEx(bool aSilent, const nxString& aAction, TnxResult aCode) {
  const int error = errno;
  if (!aSilent) nxRaiseOSError(error, aCode, aAction);
  if (error != 0) throw EnxSilentAbort();
  return 0;
}

void nxRaiseLastOSError(const nxString& aAction, TnxResult aCode) { nxRaiseOSError(errno, aCode, aAction); }

// Raises the current errno with code 0 and the action text "[unknown]".
void nxRaiseLastOSErrorUnknown() { nxRaiseOSError(errno, 0, u"[unknown]"); }

// Returns true when aResult is true. On false it raises the current errno with code 0 and does not
// return.
bool nxOSCheck(bool aResult, const nxString& aAction) {
  if (!aResult) nxRaiseLastOSError(aAction, 0);
  return aResult;
}

// ---------------------------------------------------------------------------
// Handles

namespace {

[[noreturn]] void raiseLastOSErrorPlain() {
  // errno is captured before systemMessage runs, because the library calls inside it may set errno
  // themselves.
  const int error = errno;
  throw platform::OsError(error, platform::toUtf8(systemMessage(error)));
}

}  // namespace

void nxCloseHandleAndNil(int& aHandle) {
  // The atomic exchange hands the handle to only one of several concurrent callers; the others
  // read 0 and return. Both 0 and -1 count as no handle, so a handle value of 0 is never closed
  // here.
  const int handle = __atomic_exchange_n(&aHandle, 0, __ATOMIC_SEQ_CST);
  if (handle == 0 || handle == -1) return;
  if (!platform::closeHandle(handle)) raiseLastOSErrorPlain();
}

void nxSignalCloseHandleAndNil(int& aHandle) {
  const int handle = __atomic_exchange_n(&aHandle, 0, __ATOMIC_SEQ_CST);
  if (handle == 0 || handle == -1) return;
  // If signalling fails, the handle is still closed. The signal's errno is then put back, so the
  // raised error describes the signalling failure rather than the close.
  if (!platform::signalEventHandle(handle)) {
    const int error = errno;
    platform::closeHandle(handle);
    errno = error;
    raiseLastOSErrorPlain();
  }
  if (!platform::closeHandle(handle)) raiseLastOSErrorPlain();
}

// Ignores the object and always returns nxE_NOTIMPL.
std::int32_t nxCallDestroyHook(platform::TObject*) { return nxE_NOTIMPL; }

// ---------------------------------------------------------------------------
// Memory

bool nxGlobalMemoryStatusEx(TnxMemoryStatusEx& aStatus) {
  platform::MemoryFigures figures;
  // Returns false with aStatus untouched when the figures cannot be read. The page-file totals are
  // physical memory plus swap.
  if (!platform::systemMemoryFigures(figures)) return false;
  aStatus = {};
  aStatus.dwLength = sizeof(TnxMemoryStatusEx);
  aStatus.ullTotalPhys = figures.totalPhysical;
  aStatus.ullAvailPhys = figures.availablePhysical;
  aStatus.ullTotalPageFile = figures.totalPhysical + figures.totalSwap;
  aStatus.ullAvailPageFile = figures.availablePhysical + figures.availableSwap;
  aStatus.ullTotalVirtual = 1ull << 47;  // the user address space of x86-64
  aStatus.ullAvailVirtual = aStatus.ullTotalVirtual;
  // The load is a percentage derived from integer division: with 4 of 16 units free it is 100 - 25
  // = 75, and with 5 of 16 free it is 100 - 31 = 69. A zero total leaves the load at the 0 set by
  // the zeroing.
  if (aStatus.ullTotalPhys)
    aStatus.dwMemoryLoad =
        static_cast<std::uint32_t>(100 - aStatus.ullAvailPhys * 100 / aStatus.ullTotalPhys);
  return true;
}

// ---------------------------------------------------------------------------
// Locales and code pages

namespace {

// This is the single name ordering for the catalogues; sorting in Add and searching in IndexOfName
// must both use it.
int compareNames(platform::UnicodeStringView a, platform::UnicodeStringView b) {
  return platform::compareFoldCase(a, b);
}

struct LocaleName {
  std::int32_t id;
  std::u16string_view name;
};

// localeName scans this table by id first; an id that is not listed gets its name from the
// platform.
constexpr LocaleName kLocaleNames[] = {
    {1078, u"Afrikaans"},
    {1052, u"Albanian"},
    {5121, u"Arabic (Algeria)"},
    {15361, u"Arabic (Bahrain)"},
    {3073, u"Arabic (Egypt)"},
    {2049, u"Arabic (Iraq)"},
    {11265, u"Arabic (Jordan)"},
    {13313, u"Arabic (Kuwait)"},
    {12289, u"Arabic (Lebanon)"},
    {4097, u"Arabic (Libya)"},
    {6145, u"Arabic (Morocco)"},
    {8193, u"Arabic (Oman)"},
    {16385, u"Arabic (Qatar)"},
    {1025, u"Arabic (Saudi Arabia)"},
    {10241, u"Arabic (Syria)"},
    {7169, u"Arabic (Tunisia)"},
    {14337, u"Arabic (U.A.E.)"},
    {9217, u"Arabic (Yemen)"},
    {1067, u"Armenian"},
    {2092, u"Azeri (Cyrillic)"},
    {1068, u"Azeri (Latin)"},
    {1069, u"Basque"},
    {1059, u"Belarusian"},
    {1026, u"Bulgarian"},
    {1027, u"Catalan"},
    {3076, u"Chinese (Hong Kong S.A.R.) Stroke Count"},
    {5124, u"Chinese (Macau S.A.R.) Pronunciation"},
    {136196, u"Chinese (Macau S.A.R.) Stroke Count"},
    {2052, u"Chinese (PRC) Pronunciation"},
    {133124, u"Chinese (PRC) Stroke Count"},
    {4100, u"Chinese (Singapore) Pronunciation"},
    {135172, u"Chinese (Singapore) Stroke Count"},
    {197636, u"Chinese (Taiwan) Bopomofo"},
    {1028, u"Chinese (Taiwan) Stroke Count"},
    {1050, u"Croatian"},
    {1029, u"Czech"},
    {1030, u"Danish"},
    {1125, u"Divehi"},
    {2067, u"Dutch (Belgium)"},
    {1043, u"Dutch (Netherlands)"},
    {3081, u"English (Australia)"},
    {10249, u"English (Belize)"},
    {4105, u"English (Canada)"},
    {9225, u"English (Caribbean)"},
    {6153, u"English (Ireland)"},
    {8201, u"English (Jamaica)"},
    {5129, u"English (New Zealand)"},
    {13321, u"English (Philippines)"},
    {7177, u"English (South Africa)"},
    {11273, u"English (Trinidad)"},
    {2057, u"English (United Kingdom)"},
    {1033, u"English (United States)"},
    {12297, u"English (Zimbabwe)"},
    {1061, u"Estonian"},
    {1080, u"Faroese"},
    {1065, u"Farsi"},
    {1035, u"Finnish"},
    {2060, u"French (Belgium)"},
    {3084, u"French (Canada)"},
    {1036, u"French (France)"},
    {5132, u"French (Luxembourg)"},
    {6156, u"French (Monaco)"},
    {4108, u"French (Switzerland)"},
    {1071, u"FYRO Macedonian"},
    {1110, u"Galician"},
    {66615, u"Georgian Modern"},
    {1079, u"Georgian Traditional"},
    {3079, u"German (Austria)"},
    {1031, u"German (Germany) Dictionary"},
    {66567, u"German (Germany) Phone Book (DIN)"},
    {5127, u"German (Liechtenstein)"},
    {4103, u"German (Luxembourg)"},
    {2055, u"German (Switzerland)"},
    {1032, u"Greek"},
    {1095, u"Gujarati"},
    {1037, u"Hebrew"},
    {1081, u"Hindi"},
    {1038, u"Hungarian"},
    {66574, u"Hungarian Technical"},
    {1039, u"Icelandic"},
    {1057, u"Indonesian"},
    {1040, u"Italian (Italy)"},
    {2064, u"Italian (Switzerland)"},
    {1041, u"Japanese XJIS"},
    {1099, u"Kannada"},
    {1087, u"Kazakh"},
    {1111, u"Konkani"},
    {1042, u"Korean Dictionary"},
    {1088, u"Kyrgyz (Cyrillic)"},
    {1062, u"Latvian"},
    {1063, u"Lithuanian"},
    {2110, u"Malay (Brunei Darussalam)"},
    {1086, u"Malay (Malaysia)"},
    {1102, u"Marathi"},
    {1104, u"Mongolian (Cyrillic)"},
    {1044, u"Norwegian (Bokmal)"},
    {2068, u"Norwegian (Nynorsk)"},
    {1045, u"Polish"},
    {1046, u"Portuguese (Brazil)"},
    {2070, u"Portuguese (Portugal)"},
    {1094, u"Punjabi"},
    {1048, u"Romanian"},
    {1049, u"Russian"},
    {1103, u"Sanskrit"},
    {3098, u"Serbian (Cyrillic)"},
    {2074, u"Serbian (Latin)"},
    {1051, u"Slovak"},
    {1060, u"Slovenian"},
    {11274, u"Spanish (Argentina)"},
    {16394, u"Spanish (Bolivia)"},
    {13322, u"Spanish (Chile)"},
    {9226, u"Spanish (Colombia)"},
    {5130, u"Spanish (Costa Rica)"},
    {7178, u"Spanish (Dominican Republic)"},
    {12298, u"Spanish (Ecuador)"},
    {17418, u"Spanish (El Salvador)"},
    {4106, u"Spanish (Guatemala)"},
    {18442, u"Spanish (Honduras)"},
    {3082, u"Spanish (International Sort) International"},
    {2058, u"Spanish (Mexico)"},
    {19466, u"Spanish (Nicaragua)"},
    {6154, u"Spanish (Panama)"},
    {15370, u"Spanish (Paraguay)"},
    {10250, u"Spanish (Peru)"},
    {20490, u"Spanish (Puerto Rico)"},
    {1034, u"Spanish (Traditional Sort) Traditional"},
    {14346, u"Spanish (Uruguay)"},
    {8202, u"Spanish (Venezuela)"},
    {1089, u"Swahili"},
    {1053, u"Swedish"},
    {2077, u"Swedish (Finland)"},
    {1114, u"Syriac"},
    {1097, u"Tamil"},
    {1092, u"Tatar"},
    {1098, u"Telugu"},
    {1054, u"Thai"},
    {1055, u"Turkish"},
    {1058, u"Ukrainian"},
    {1056, u"Urdu"},
    {2115, u"Uzbek (Cyrillic)"},
    {1091, u"Uzbek (Latin)"},
    {1066, u"Vietnamese"},
};

// Strips every character at or below space from both ends.
nxString trimmed(nxString s) {
  while (!s.empty() && s.back() <= u' ') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] <= u' ') ++i;
  return s.substr(i);
}

// Without a table entry, the name is the language name plus the sort name, unless the sort name is
// empty or equals "Default" ignoring case. For example, language "X" with sort "Y" gives "X Y",
// and with sort "Default" gives "X".
nxString localeName(platform::Lcid aLocale) {
  for (const LocaleName& e : kLocaleNames)
    if (e.id == static_cast<std::int32_t>(aLocale)) return nxString(e.name);
  nxString name = platform::localeLanguageName(aLocale);
  const nxString sort = platform::localeSortName(aLocale);
  if (!sort.empty() && compareNames(sort, u"Default") != 0) name += u" " + sort;
  return trimmed(name);
}

// A catalogue built once on first use (tested before and after taking its
// padlock, which is created on first use too), read without the lock
// afterwards.
struct Catalogue {
  std::atomic<TnxNameIdList*> list{nullptr};  // owned
  TnxLazyPadlock lock;

  template <class Build>
  const TnxNameIdList& get(Build aBuild) {
    // This acquire load pairs with the release store below, so a reader that sees the pointer also
    // sees the fully built list.
    if (TnxNameIdList* l = list.load(std::memory_order_acquire)) return *l;
    TnxPadlockGuard guard(lock);
    // Checked again under the lock, because another thread may have built the list while this one
    // waited.
    if (TnxNameIdList* l = list.load(std::memory_order_acquire)) return *l;
    auto built = std::make_unique<TnxNameIdList>();
    // If aBuild throws, the unique_ptr frees the partial list and the pointer stays null, so the
    // next call builds again.
    aBuild(*built);
    list.store(built.get(), std::memory_order_release);
    // Ownership passes to the atomic pointer only after it is published; release() is the one
    // place that frees it.
    return *built.release();
  }
  // Module end: no other thread uses the catalogue any more.
  void release() {
    // The exchange nulls the pointer, so a second release() deletes nullptr and does nothing; the
    // padlock is reset after the list is gone.
    delete list.exchange(nullptr);
    lock.Reset();
  }
};

Catalogue gLocales;
Catalogue gCodePages;

}  // namespace

// Binary search under compareNames, valid because Add keeps entries_ sorted by that order. Returns
// the index, or -1.
std::int32_t TnxNameIdList::IndexOfName(platform::UnicodeStringView aName) const {
  std::size_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const int r = compareNames(entries_[mid].name, aName);
    if (r == 0) return static_cast<std::int32_t>(mid);
    if (r < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -1;
}

// The search is linear because the entries are ordered by name, not by id; it returns the first
// entry with the id.
std::int32_t TnxNameIdList::IndexOfId(std::int32_t aId) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].id == aId) return static_cast<std::int32_t>(i);
  return -1;
}

// Inserts at the position found by the same binary search, so the list stays sorted. A name equal
// to an existing one, ignoring case, is dropped. Each insertion shifts the entries after it.
void TnxNameIdList::Add(nxString aName, std::int32_t aId) {
  std::size_t lo = 0, hi = entries_.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const int r = compareNames(entries_[mid].name, aName);
    if (r == 0) return;  // the first entry of a name wins
    if (r < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(lo), Entry{std::move(aName), aId});
}

std::int32_t nxGetThreadAnsiCodePage() {
  // The platform has no per-thread locale: the client's code page is the
  // process ANSI code page, the one source every reader of it shares, so a
  // change of it reaches them all at once.
  return platform::ansiCodePage();
}

// The list is built on the first call. Locales whose description raises OsError are skipped. When
// two locales produce the same name, only the first one listed is kept, so the second can be found
// neither by name nor by id.
const TnxNameIdList& nxGetLocaleList() {
  return gLocales.get([](TnxNameIdList& l) {
    for (platform::Lcid id : platform::systemLocales()) {
      try {
        l.Add(localeName(id), static_cast<std::int32_t>(id));
      } catch (const platform::OsError&) {
        // A locale the system lists but cannot describe is left out.
      }
    }
  });
}

// Returns the text inside the first '(' and the next ')': "A (B) C" gives "B" and "A (B" gives
// "B". A name without '(' is returned whole.
nxString nxCodePageNameFromInfo(platform::UnicodeStringView aInfoName) {
  const auto open = aInfoName.find(u'(');
  if (open == platform::UnicodeStringView::npos) return nxString(aInfoName);
  const auto close = aInfoName.find(u')', open + 1);
  if (close == platform::UnicodeStringView::npos) return nxString(aInfoName.substr(open + 1));
  return nxString(aInfoName.substr(open + 1, close - open - 1));
}

const TnxNameIdList& nxGetCodePageList() {
  return gCodePages.get([](TnxNameIdList& l) {
    for (std::uint16_t cp : platform::systemCodePages()) {
      try {
        l.Add(nxCodePageNameFromInfo(platform::fromUtf8(platform::codePageInfo(cp).name)), cp);
      } catch (const platform::OsError&) {
        // Left out, as a code page whose information cannot be read.
      }
    }
  });
}

// Each check builds its catalogue on first use and then searches by id linearly.
bool nxIsValidLocale(std::int32_t aLocale) { return nxGetLocaleList().IndexOfId(aLocale) >= 0; }
bool nxIsValidCodePage(std::int32_t aCodePage) { return nxGetCodePageList().IndexOfId(aCodePage) >= 0; }

// The name match ignores case; an unknown name gives -1.
std::int32_t nxLocaleFromName(platform::UnicodeStringView aName) {
  const auto& l = nxGetLocaleList();
  const auto i = l.IndexOfName(aName);
  return i < 0 ? -1 : l.Ids(i);
}

std::int32_t nxCodePageFromName(platform::UnicodeStringView aName) {
  const auto& l = nxGetCodePageList();
  const auto i = l.IndexOfName(aName);
  return i < 0 ? -1 : l.Ids(i);
}

// An unknown id gives the text "<Unknown>".
nxString nxLocaleToName(std::int32_t aLocale) {
  const auto& l = nxGetLocaleList();
  const auto i = l.IndexOfId(aLocale);
  return i < 0 ? u"<Unknown>" : l.Names(i);
}

nxString nxCodePageToName(std::int32_t aCodePage) {
  const auto& l = nxGetCodePageList();
  const auto i = l.IndexOfId(aCodePage);
  return i < 0 ? u"<Unknown>" : l.Names(i);
}

// The record is zeroed with the effective id preset to aLocale. On success the size and version
// fields are filled. On OsError the size stays 0 and only the preset id remains. Last, any
// effective id that is not in the locale catalogue is reset to 0.
void nxGetNLSVersionInfo(std::int32_t aLocale, TNLSVersionInfoEx& aInfo) {
  aInfo = {};
  aInfo.dwEffectiveId = static_cast<std::uint32_t>(aLocale);
  try {
    const platform::NlsVersion v = platform::nlsVersion(static_cast<platform::Lcid>(aLocale));
    aInfo.dwNLSVersionInfoSize = sizeof(TNLSVersionInfoEx);
    aInfo.dwNLSVersion = v.nlsVersion;
    aInfo.dwDefinedVersion = v.definedVersion;
    aInfo.dwEffectiveId = v.effectiveLocale;
    aInfo.guidCustomVersion = v.customVersion;
  } catch (const platform::OsError&) {
    // An unknown locale has no version; the record stays zero.
  }
  if (!nxIsValidLocale(static_cast<std::int32_t>(aInfo.dwEffectiveId))) aInfo.dwEffectiveId = 0;
}

// ---------------------------------------------------------------------------
// Files

bool nxGetFileIdentity(int aHandle, TnxFileIdentity& aIdentity) {
  // Writes birth time into bytes 0 to 7, device into 8 to 15 and inode into 16 to 23, and zeros
  // the rest. On false, aIdentity is left untouched.
  platform::FileIdentityInfo info;
  if (!platform::fileIdentityOf(aHandle, info)) return false;
  std::memset(aIdentity.bytes, 0, sizeof aIdentity.bytes);
  std::memcpy(aIdentity.bytes + 0, &info.birthFileTime, 8);
  std::memcpy(aIdentity.bytes + 8, &info.device, 8);
  std::memcpy(aIdentity.bytes + 16, &info.inode, 8);
  return true;
}

// Ignores the handle, always zeros the buffer and returns false.
bool nxGetFileObjectID(int, std::uint8_t (&aBuffer)[64]) {
  std::memset(aBuffer, 0, sizeof aBuffer);
  return false;
}

// ---------------------------------------------------------------------------
// Other routines

std::int32_t nxVarArrayLength(const platform::Variant& v) { return v.arrayHighBound() - v.arrayLowBound() + 1; }

// An empty text yields an empty array rather than one empty element, unlike
// nxUnicodeStringsAppend.
void nxUnicodeStringsAssign(const nxString& s, TnxUnicodeStrings& a) {
  a.clear();
  if (!s.empty()) a.push_back(s);
}

void nxUnicodeStringsAppend(const nxString& s, TnxUnicodeStrings& a) { a.push_back(s); }

// An index out of range throws RangeError. Otherwise the string is moved out and its slot erased,
// so every later index shifts down by one.
nxString nxUnicodeStringsExtract(TnxUnicodeStrings& a, std::int32_t aIndex) {
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= a.size())
    throw platform::RangeError("Range check error");
  nxString s = std::move(a[static_cast<std::size_t>(aIndex)]);
  a.erase(a.begin() + aIndex);
  return s;
}

// endUpdate runs on both the normal and the exception path. On an exception the list may be left
// partly filled before the exception is rethrown.
void nxUnicodeStringsToStrings(const TnxUnicodeStrings& a, platform::TStringList& aStrings) {
  aStrings.beginUpdate();
  try {
    aStrings.clear();
    for (const nxString& s : a) aStrings.add(s);
  } catch (...) {
    aStrings.endUpdate();
    throw;
  }
  aStrings.endUpdate();
}

// The array is cleared, space is reserved for the list's count, and the strings are copied in list
// order.
void nxStringsToArray(const platform::TStringList& aStrings, TnxUnicodeStrings& a) {
  a.clear();
  a.reserve(static_cast<std::size_t>(aStrings.count()));
  for (int i = 0; i < aStrings.count(); ++i) a.push_back(aStrings.strings(i));
}

// ---------------------------------------------------------------------------
// Start-up

namespace {
// The use count shared by nxllUtilsInitialize and nxllUtilsFinalize.
TnxUseCount gUtilsUseCount{0};
}

namespace {
// The one dependency pairs the fill-character module's initialize and finalize routines, handed to
// the use-count helpers along with this module's own steps.
constexpr TnxModuleDependency kUtilsDeps[] = {{nxllFastFillCharInitialize, nxllFastFillCharFinalize}};
}

// The start-up step sets nxDefaultCodePage to platform::CP_THREAD_ACP.
void nxllUtilsInitialize() {
  nxUseCountStart(gUtilsUseCount, kUtilsDeps, [] { nxDefaultCodePage = platform::CP_THREAD_ACP; });
}

// The finish step frees both catalogues; Catalogue::release expects that no other thread is still
// using them.
void nxllUtilsFinalize() {
  nxUseCountFinish(gUtilsUseCount, kUtilsDeps, [] {
    gLocales.release();
    gCodePages.release();
  });
}
