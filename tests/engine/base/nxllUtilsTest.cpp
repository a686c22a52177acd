/*
 * Checks the engine's base utility routines one call at a time. Expected values come either from
 * literal tables or from reference rules written out inside the tests. The identifier tests read
 * each failure back as a pending converted exception, so each row clears that state before it
 * calls the validator. Some tests touch real process state: errno, the real command line,
 * descriptors, files under /tmp and the process ANSI code page. The code page test restores the
 * original value before it checks anything.
 */
#include "nxllUtils.h"

#include "nxllBde.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plCodePage.h"
#include "plHandle.h"
#include "plLocale.h"
#include "nxTestWatchdog.h"

namespace {

// Converts to UTF-8 so gtest can print an nxString in a failure message.
std::string utf8Of(const nxString& s) { return platform::toUtf8(s); }

// One validation row: the name, the two permission flags passed to nxValidateIdentifier, and the
// reason text expected after the marker prefix.
struct IdentifierCase {
  nxString name;
  bool allowEmpty;
  bool allowReserved;
  nxString reason;  // empty: valid
};

TEST(NxIdentifier, ValidationTable) {
  // l128 sits exactly at the length limit and l129 is one unit over it. l129Star is also over the
  // limit but has an invalid '*' at index 60, so its row shows which check reports first.
  const nxString l128(128, u'a');
  const nxString l129(129, u'a');
  nxString l129Star = l129;
  l129Star[60] = u'*';
  const IdentifierCase cases[] = {
      {u"", true, false, u""},
      {u"", false, false, u" Empty string is not allowed."},
      {u" name", false, false, u" Leading/trailing spaces are not allowed."},
      {u"name ", false, false, u" Leading/trailing spaces are not allowed."},
      {l128, false, false, u""},
      {l129, false, false, u" Maximum length of 128 characters has been exceeded."},
      {l129Star, false, false, u" Maximum length of 128 characters has been exceeded."},  // length first
      {u"ab*cd", false, false, u" \"*\" is not a valid character."},
      {u"na\u00e9me", false, false, u" \"\u00e9\" is not a valid character."},
      {u"\u540d\u524d", false, false, u" \"\u540d\" is not a valid character."},
      {u"$sys", false, false, u" Reserved Identifier not allowed."},
      {u"$sys", false, true, u""},
      {u"$bad*", false, true, u" \"*\" is not a valid character."},  // characters before reserved
      {u"Order Lines (2024) {old}~", false, false, u""},
      {u"a b", false, false, u""},
  };
  // A row with an empty reason must pass with code 0; any other row must fail with the given code
  // and exactly that message.
  for (const auto& c : cases) {
    // Clears the pending exception so a failure left by the previous row cannot be read back as
    // this row's result.
    EnxBaseException::nxSetMessage(0, u"");
    // 15001 is the code the validator returns and stores on failure, so the checks below expect
    // 15001 rather than a fixed validation code.
    const TnxResult r = nxValidateIdentifier(c.name, 15001, c.allowEmpty, c.allowReserved);
    TnxResult code;
    nxString message;
    // Reads back the code and message that the failing validation left pending in this thread.
    EnxBaseException::GetLastConvertedException(code, message);
    if (c.reason.empty()) {
      EXPECT_EQ(r, 0u) << utf8Of(c.name);
      EXPECT_EQ(code, 0u) << utf8Of(c.name);
    } else {
      EXPECT_EQ(r, 15001u) << utf8Of(c.name);
      EXPECT_EQ(code, 15001u);
      // The stored message is the literal marker "<[!Org!]>" followed by the reason, and each
      // reason starts with a space.
      EXPECT_EQ(utf8Of(message), utf8Of(u"<[!Org!]>" + c.reason)) << utf8Of(c.name);
    }
  }
}

// The pending message rebuilds the exception in the same thread; a marker
// character in the name stays text.
TEST(NxIdentifier, PendingMessageRebuildsTheException) {
  // The name contains the marker text itself; validation stops at '<', the first invalid unit, so
  // only that unit is quoted.
  ASSERT_EQ(nxValidateIdentifier(u"a<[!Org!]>", nxErrInvalidName), nxErrInvalidName);
  // Building the exception with the same code in the same thread picks up the pending message.
  const EnxBaseException e(nxErrInvalidName);
  const nxString standard = EnxBaseException::ErrorCodeString(nxErrInvalidName);
  ASSERT_FALSE(standard.empty());
  // The expected text has the code's standard text where the marker stood, then the reason, then
  // the code in brackets.
  EXPECT_EQ(utf8Of(e.Message()), utf8Of(u"DazavAV: " + standard + u" \"<\" is not a valid character. [$2754/10068]"));
}

TEST(NxIdentifier, ValidCharactersAreExactlyTheListedOnes) {
  // The listed set must hold exactly 81 units.
  EXPECT_EQ(nxValidIdentifierChars.size(), 81u);
  // Over every unit below 0x300, the predicate must agree with the list both ways: listed units
  // are accepted and all other units are rejected.
  for (char16_t c = 0; c < 0x300; ++c)
    EXPECT_EQ(nxIsValidIdentifierChar(c), nxValidIdentifierChars.find(c) != std::u16string_view::npos) << int(c);
}

// Each pair is an input and the repaired name. In "  a:b " each space and the colon becomes '_',
// and each of the two umlauts becomes one '_'.
TEST(NxIdentifier, MakeValidTable) {
  const std::pair<nxString, nxString> cases[] = {
      {u"  a:b ", u"__a_b_"},
      {u"", u""},
      {u"$sys", u"$sys"},
      {u"a b", u"a b"},
      {u"\u00e4\u00f6", u"__"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8Of(nxMakeValidIdentifier(in)), utf8Of(out));
    // An empty input is skipped, because an empty name fails when empty names are not allowed. The
    // reserved "$sys" passes through unchanged, hence allowReserved is true.
    if (!in.empty()) {
      EXPECT_EQ(nxValidateIdentifier(nxMakeValidIdentifier(in), 1, false, true), 0u) << utf8Of(in);
    }
  }
  // A 200-unit input is cut to the 128-unit limit.
  EXPECT_EQ(nxMakeValidIdentifier(nxString(200, u'x')).size(), 128u);
}

TEST(NxHash, ElfHashValues) {
  // Trace for "abc": 0x61, then 0x610+0x62=0x672, then 0x6720+0x63=0x6783, which is 26499. No top
  // nibble is ever set along the way.
  EXPECT_EQ(nxElfHash("abc", 3), 26499u);
  EXPECT_EQ(nxElfHash("", 0), 0u);
  EXPECT_EQ(nxElfHashStr(u""), 0u);
  // nxElfHashStr hashes the little-endian bytes of each unit: 0x61, 0x610, 0x6162, 0x61620,
  // 0x616263, 0x6162630.
  EXPECT_EQ(nxElfHashStr(u"abc"), 0x6162630u);   // bytes 61 00 62 00 63 00
  // 0x6162630<<4 plus 'd' gives 0x61626364. Its top nibble 0x6 is XORed into bits 4-7 and then
  // cleared, giving 0x01626304. The next step, for the zero byte, folds 0x1 the same way and ends
  // at 0x06263050.
  EXPECT_EQ(nxElfHashStr(u"abcd"), 0x6263050u);  // the top nibble folds back in
  // The top four bits never survive, however long the input.
  const std::string longText(1000, '\xFF');
  // Each step clears the bits it took into g, so the result stays below 2^28 however many bytes
  // are hashed.
  EXPECT_LT(nxElfHash(longText.data(), longText.size()), 0x10000000u);
}

// Zero runs (a key's padding) are hashed a block at a time: every run
// length at every offset gives what the byte-at-a-time rule gives.
TEST(NxHash, ElfHashOverZeroRunsIsTheByteRule) {
  // Reference rule: shift in the byte, XOR the top nibble into bits 4-7, then clear the top
  // nibble.
  const auto byByte = [](const std::string& aBytes) {
    std::uint32_t h = 0;
    for (unsigned char b : aBytes) {
      h = (h << 4) + b;
      const std::uint32_t g = h & 0xF0000000u;
      if (g != 0) h ^= g >> 24;
      h &= ~g;
    }
    return h;
  };
  // The heads have 0, 1, 3 and 9 bytes, so each zero run starts at a different offset. The 9-byte
  // tail has zeros inside it as well.
  const std::string heads[] = {"", "a", "\xFF\xFE\xFD", "key-\xC3\xA9\xFF\x7F\x80"};
  const std::string tails[] = {"", "z", "\x01\x00\x00\x00\x00\x00\x00\x00\xFF"};
  for (const std::string& head : heads)
    for (const std::string& tail : tails)
      for (std::size_t zeros = 0; zeros <= 80; ++zeros) {
        // The second zero run, of zeros % 9 bytes, varies where the input ends independently of
        // the first run.
        const std::string bytes = head + std::string(zeros, '\0') + tail + std::string(zeros % 9, '\0');
        EXPECT_EQ(nxElfHash(bytes.data(), bytes.size()), byByte(bytes))
            << "head " << head.size() << " zeros " << zeros << " tail " << tail.size();
      }
}

// The hash against the rule written out step by step, over every length up to
// a few hundred bytes (bookmark keys) and bytes of every top nibble.
TEST(NxHash, ElfHashFollowsTheStepRuleAtEveryLength) {
  // The same reference rule as above, but taking a pointer and count so that it can start at any
  // offset.
  const auto byRule = [](const std::uint8_t* aData, std::size_t aCount) {
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < aCount; ++i) {
      h = (h << 4) + aData[i];
      const std::uint32_t g = h & 0xF0000000u;
      if (g != 0) h ^= g >> 24;
      h &= ~g;
    }
    return h;
  };
  // Fills 400 bytes with bits 16-23 of a linear congruential generator's state. The fixed seed
  // makes every run hash the same bytes.
  std::vector<std::uint8_t> bytes(400);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    ASSERT_EQ(nxElfHash(bytes.data(), n), byRule(bytes.data(), n)) << n;
    // The second check starts 3 bytes into the buffer, so unaligned starts are compared at each
    // length too.
    ASSERT_EQ(nxElfHash(bytes.data() + 3, n < 3 ? 0 : n - 3), byRule(bytes.data() + 3, n < 3 ? 0 : n - 3)) << n;
  }
  nxString text;
  // Each added unit is appended to the text, and the text's hash must equal the byte-rule hash of
  // its UTF-16 little-endian bytes. The chosen units give high bytes 0x00, 0x30, 0xFF and 0x01.
  for (char16_t c : {u'a', u'\u00ff', u'\u3042', u'\uffff', u'Z', u'\u0100'}) {
    text += c;
    std::vector<std::uint8_t> utf16;
    for (char16_t u : text) {
      utf16.push_back(static_cast<std::uint8_t>(u & 0xFF));
      utf16.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    EXPECT_EQ(nxElfHashStr(text), byRule(utf16.data(), utf16.size())) << text.size();
  }
}

// Each compare returns -1, 0 or 1, and its signedness follows its type name.
TEST(NxCompare, ScalarTable) {
  EXPECT_EQ(nxCompareByte(200, 100), 1);
  EXPECT_EQ(nxCompareShortInt(-56, 100), -1);  // the same bits as 200, signed
  EXPECT_EQ(nxCompareWord(0xFFFF, 1), 1);
  EXPECT_EQ(nxCompareSmallInt(-1, 1), -1);
  // Cardinal is unsigned, so 0x80000000 sorts above 1.
  EXPECT_EQ(nxCompareCardinal(0x80000000u, 1), 1);
  EXPECT_EQ(nxCompareInteger(INT32_MIN, 1), -1);
  EXPECT_EQ(nxCompareInt64(5, 5), 0);
  const std::int64_t a = -2, b = 3;
  EXPECT_EQ(nxCompareInt64Ref(a, b), -1);
  // Pointers compare as unsigned addresses.
  EXPECT_EQ(nxComparePointer(reinterpret_cast<void*>(0x80000000ull), reinterpret_cast<void*>(0x10)), 1);
  EXPECT_EQ(nxCompareDouble(1.5, -2.0), 1);
  // With a NaN on either side the result is 0 in both the double and the single cases shown.
  EXPECT_EQ(nxCompareDouble(NAN, 1.0), 0);
  EXPECT_EQ(nxCompareSingle(1.0f, NAN), 0);
  EXPECT_EQ(nxMinCardinal(0xFFFFFFFFu, 1), 1u);
  EXPECT_EQ(nxMinInteger(-1, 1), -1);
  EXPECT_EQ(nxMaxInt64(INT64_MIN, 0), 0);
}

TEST(NxCompare, BytesArraysAndShortStrings) {
  using B = std::vector<std::uint8_t>;
  // A shorter array that is a prefix of the other sorts first; below, the first differing byte
  // decides before length does.
  EXPECT_EQ(nxCompareByteArrays(B{1, 2}, B{1, 2, 0}), -1);
  EXPECT_EQ(nxCompareByteArrays(B{}, B{}), 0);
  EXPECT_EQ(nxCompareByteArrays(B{2}, B{1, 9}), 1);
  B big(40000, 7);
  // The first bytes are equal, so the longer 40000-byte array sorts after the one-byte array.
  EXPECT_EQ(nxCompareByteArrays(big, B{7}), 1);
  // Bytes compare as unsigned, so 0x80 is above 0x01.
  EXPECT_EQ(nxCompareBytes("\x80", "\x01", 1), 1);  // unsigned
  EXPECT_EQ(nxCompareBytes("a", "b", 0), 0);
  EXPECT_TRUE(nxSameByteArrays(B{1, 2}, B{1, 2}));
  EXPECT_FALSE(nxSameByteArrays(B{1, 2}, B{1, 2, 3}));

  // Short strings carry their length in the first byte, followed by the characters.
  const std::uint8_t abc[] = {3, 'a', 'b', 'c'}, abd[] = {3, 'a', 'b', 'd'}, ABD[] = {3, 'A', 'B', 'D'},
                     ab[] = {2, 'a', 'b'};
  // The last argument caps how many characters are compared, so with 2 only "ab" is compared.
  EXPECT_EQ(nxCompareShortStr(abc, abd, 2), 0);
  EXPECT_EQ(nxCompareShortStr(abc, abd, 255), -1);
  // "ab" is a prefix of "abc", so it sorts first when the cap reaches the third character and ties
  // with a cap of 2.
  EXPECT_EQ(nxCompareShortStr(ab, abc, 255), -1);
  EXPECT_EQ(nxCompareShortStr(ab, abc, 2), 0);
  // 'd' is above 'D' by code. The Text variant ignores case and ties.
  EXPECT_EQ(nxCompareShortStr(abd, ABD, 255), 1);
  EXPECT_EQ(nxCompareShortText(abd, ABD, 255), 0);

  EXPECT_EQ(nxStrLCompW(u"abc", u"abd", 2), 0);
  // Like strncmp, the result is the difference of the first units that differ.
  EXPECT_EQ(nxStrLCompW(u"abc", u"abd", 3), u'c' - u'd');
  EXPECT_EQ(nxStrLCompW(u"ab", u"ab", 10), 0);  // stops after the terminator
  // The terminator 0 is compared with 'c', giving -'c'.
  EXPECT_EQ(nxStrLCompW(u"ab", u"abc", 10), -int(u'c'));
  EXPECT_EQ(nxStrLICompW(u"Hello", u"hELLO", 5), 0);
  // The case-insensitive form folds to upper case: 'a' becomes 'A', which is below '_', whereas a
  // lower-case 'a' would be above it.
  EXPECT_EQ(nxStrLICompW(u"a", u"_", 1), u'A' - u'_');

  // The Text variant ignores case and the Str variant does not.
  EXPECT_EQ(nxLocaleCompareText(u"abc", u"ABC"), 0);
  EXPECT_NE(nxLocaleCompareStr(u"abc", u"ABC"), 0);
  EXPECT_EQ(nxLocaleCompareStr(u"a", u"b"), -1);
  EXPECT_TRUE(nxStartsWith(u"Table1", u"Tab"));
  EXPECT_FALSE(nxStartsWith(u"Table1", u"tab"));
}

TEST(NxText, RoutinesTable) {
  const char16_t* text = u"hello world";
  // The result points into the searched text at the match.
  EXPECT_EQ(nxStrPosW(text, u"world"), text + 6);
  // An empty pattern, a pattern longer than the text, or a null text each give nullptr.
  EXPECT_EQ(nxStrPosW(text, u""), nullptr);
  EXPECT_EQ(nxStrPosW(u"ab", u"abc"), nullptr);
  EXPECT_EQ(nxStrPosW(nullptr, u"a"), nullptr);
  // The result is 0 when the substring occurs and -1 otherwise.
  EXPECT_EQ(nxCompareSubStrW(text, u"lo w"), 0);
  EXPECT_EQ(nxCompareSubStrW(text, u"low"), -1);

  // The buffer is filled with 9s first. nxStrPLCopy copies at most 3 units and writes the
  // terminator into the fourth slot.
  char16_t buffer[4] = {9, 9, 9, 9};
  nxStrPLCopy(u"abcdef", buffer, 3);
  EXPECT_EQ(nxString(buffer), u"abc");
  nxStrPLCopy(u"x", nullptr, 3);  // nothing happens

  nxString left, right;
  // An 8-bit character set. The split happens at the first unit that is in the set, and the
  // separator itself is dropped.
  TnxAnsiCharSet set;
  set.set('=');
  set.set(':');
  // The text splits at ':' even though '=' follows, so the right part keeps "value=x".
  nxSplitAtCharSet(u"name:value=x", set, left, right);
  EXPECT_EQ(left, u"name");
  EXPECT_EQ(right, u"value=x");
  // The unit is matched whole, so U+013D does not split; the trailing '=' splits and leaves an
  // empty right part.
  nxSplitAtCharSet(u"\u013d=", set, left, right);  // U+013D has the low byte of '='
  EXPECT_EQ(left, u"\u013d");
  EXPECT_EQ(right, u"");
  // With no separator, the whole text is the left part.
  nxSplitAtCharSet(u"plain", set, left, right);
  EXPECT_EQ(left, u"plain");
  EXPECT_EQ(right, u"");

  char16_t wide[3];
  // Three bytes expand one-to-one into three units.
  nxAnsiToWideChars("a\xE9z", wide, 3);
  EXPECT_EQ(nxString(wide, 3), u"a\u00e9z");
  // Only the first two units are swapped; wide[2] keeps its value.
  nxSwapByteOrder(wide, 2);
  EXPECT_EQ(wide[0], 0x6100);
  EXPECT_EQ(wide[1], 0xE900);

  // Lower-casing covers Latin-1 and Greek as well as ASCII.
  nxString lower = u"ABC\u00c4\u0391";
  nxCharLower(lower);
  EXPECT_EQ(lower, u"abc\u00e4\u03b1");
}

TEST(NxText, TrimTrailingLines) {
  // Each pair is an input and its expected result. The third case shows a lone CR or LF coming
  // back as CRLF, and lines holding only spaces at the end are removed.
  const std::pair<nxString, nxString> cases[] = {
      {u"x\r\n  \r\n", u"x"},
      {u"a\r\nb", u"a\r\nb\r\n\r\n"},
      {u"a\rb\n\n \n", u"a\r\nb\r\n\r\n"},
      {u"only   ", u"only"},
      {u"\r\n \r\n", u""},
      {u"", u""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8Of(nxTrimTrailingLines(in)), utf8Of(out)) << utf8Of(in);
}

TEST(NxNames, FileNamesAndSwitches) {
  // The empty name, a dot, and each of the listed punctuation units are rejected.
  EXPECT_FALSE(nxIsValidFileName(u""));
  EXPECT_FALSE(nxIsValidFileName(u"a.b"));
  for (char16_t c : nxString(u"\"*/:<>?\\|")) EXPECT_FALSE(nxIsValidFileName(nxString(u"a") + c)) << char(c);
  EXPECT_TRUE(nxIsValidFileName(u"Customers"));
  // Table names accept CJK characters.
  EXPECT_TRUE(nxIsValidTableName(u"\u9867\u5ba2"));

  // A switch matches after a leading '/' or '-', ignoring case.
  const std::vector<nxString> args = {u"/disable30900localefixes", u"-x"};
  EXPECT_TRUE(nxFindCmdLineSwitch(u"Disable30900LocaleFixes", args));
  EXPECT_TRUE(nxFindCmdLineSwitch(u"X", args));
  // A bare name, a double dash, or a partial name does not match.
  const std::vector<nxString> other = {u"Disable30900LocaleFixes", u"--Disable30900LocaleFixes", u"/Disable"};
  EXPECT_FALSE(nxFindCmdLineSwitch(u"Disable30900LocaleFixes", other));
  // This call, with no argument list, searches the real process command line.
  EXPECT_FALSE(nxFindCmdLineSwitch(u"NoSuchSwitchGiven"));  // reads the real command line
}

TEST(NxConvert, IntegersAndTexts) {
  EXPECT_EQ(nxIntToStr(-42), u"-42");
  // INT64_MIN prints in full, because its magnitude cannot be negated within int64.
  EXPECT_EQ(nxInt64ToAnsiStr(INT64_MIN).bytes, "-9223372036854775808");
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  // Leading spaces and the '$' and "0x" hex prefixes are accepted, and "$FFFFFFFF" wraps to -1.
  // Overflow, trailing junk, empty text and a lone '-' or '$' each return the default, 99.
  for (const Case& c : {Case{"123", 123}, Case{"  -7", -7}, Case{"$1F", 31}, Case{"0x10", 16}, Case{"$FFFFFFFF", -1},
                        Case{"2147483647", INT32_MAX}, Case{"-2147483648", INT32_MIN}, Case{"2147483648", 99},
                        Case{"12a", 99}, Case{"", 99}, Case{"-", 99}, Case{"$", 99}})
    EXPECT_EQ(nxAnsiStrToIntDef(platform::AnsiString{c.text, 0}, 99), c.expected) << c.text;
  platform::Guid g{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 0xAB}};
  // GUID text is braced upper-case hex, with the 8-byte tail split into 2 and 6 bytes.
  EXPECT_EQ(nxGUIDToStr(g), u"{12345678-9ABC-DEF0-0102-0304050607AB}");
  // The invariant settings give '.' as the decimal separator.
  EXPECT_EQ(nxFloatToStr(1.5L, nxInvariantFormatSettings()), u"1.5");
  // The time stamp stores both parts as given.
  EXPECT_EQ(nxMakeTimeStamp(5, 7).date, 5);
  EXPECT_EQ(nxMakeTimeStamp(5, 7).time, 7);
}

TEST(NxBits, SetClearFindAndOrStayInsideTheArray) {
  // With 40 bits the second 32-bit word holds only 8 bits, so every routine must stop at the
  // count.
  constexpr std::int32_t kBits = 40;  // 5 bytes: the last word is short
  auto bits = std::make_unique<std::uint8_t[]>(5);
  nxSetAllBits(bits.get(), kBits);
  // -1 means no clear bit below the count.
  EXPECT_EQ(nxFindFirstClearBit(bits.get(), kBits), -1);
  nxClearBit(bits.get(), 37);
  EXPECT_FALSE(nxIsBitSet(bits.get(), 37));
  EXPECT_EQ(nxFindFirstClearBit(bits.get(), kBits), 37);
  // With a count of 37, bit 37 is outside the range, so no clear bit is found.
  EXPECT_EQ(nxFindFirstClearBit(bits.get(), 37), -1);  // only bits below the count
  nxClearBit(bits.get(), 3);
  // The lowest clear bit is reported: 3 comes before 37.
  EXPECT_EQ(nxFindFirstClearBit(bits.get(), kBits), 3);
  nxClearAllBits(bits.get(), kBits);
  nxSetBit(bits.get(), 0);
  nxSetBit(bits.get(), 33);
  EXPECT_TRUE(nxIsBitSet(bits.get(), 33));
  // Only bits 0 and 33 are set, so bit 1 is the first clear one.
  EXPECT_EQ(nxFindFirstClearBit(bits.get(), kBits), 1);
  // Bit 33 is bit 1 of word 1.
  std::uint32_t words[2] = {0, 0};
  // Bits are ORed into 32-bit words, so two words cover all 40 bits.
  nxOrBits(words, bits.get(), kBits);
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
}

TEST(NxOSError, LastErrorBecomesAnExceptionWithItsText) {
  // errno is reset, then the failing open sets it to ENOENT, which nxOSCheck reads because its
  // first argument is false.
  errno = 0;
  const bool opened = open("/nonexistent-dir/x", O_RDONLY) >= 0;
  try {
    nxOSCheck(opened, u"Open table");
    ADD_FAILURE() << "no exception";
  } catch (const EnxBaseException& e) {
    EXPECT_EQ(e.OSError(), TnxWord32(ENOENT));
    EXPECT_EQ(e.ErrorCode(), 11047u);
    EXPECT_EQ(e.CustomInfos().values(u"Action"), u"Open table");
    // The text has the action, the OS text, the OS code in hex and decimal, and then the engine
    // code in brackets.
    EXPECT_STREQ(e.what(), "DazavAV: Operating system error in Open table: No such file or directory ($2/2) "
                           "[$2B27/11047]");
  }
  // errno is set directly; the explicit 10241 replaces the default engine code.
  errno = EACCES;
  try {
    nxRaiseLastOSError(u"Lock", 10241);
  } catch (const EnxBaseException& e) {
    EXPECT_EQ(e.OSError(), TnxWord32(EACCES));
    EXPECT_EQ(e.ErrorCode(), 10241u);
    EXPECT_STREQ(e.what(), "DazavAV: Operating system error in Lock: Permission denied ($D/13) [$2801/10241]");
  }
  errno = 0;
  // Success with errno 0 returns 0 and raises nothing.
  EXPECT_EQ(nxRaiseLastOSErrorEx(true, u"x", 0), 0u);
  try {
    // Failure with errno 0 gives the generic sentence with no OS code.
    nxRaiseLastOSErrorEx(false, u"Flush", 0);
  } catch (const EnxBaseException& e) {
    EXPECT_STREQ(e.what(), "DazavAV: A call to an OS function failed in Flush [$2B27/11047]");
  }
  errno = EIO;
  // With errno set, EnxSilentAbort is raised even when the first argument is true.
  EXPECT_THROW(nxRaiseLastOSErrorEx(true, u"x", 0), EnxSilentAbort);
  EXPECT_EQ(utf8Of(nxOSErrorText(0, {}, u"")), "A call to an OS function failed.");
  EXPECT_TRUE(nxOSCheck(true, u"x"));
}

TEST(NxHandles, CloseAndNilClosesOnceAndSignalsEvents) {
  // Both 0 and -1 count as no handle: nothing is closed and the variable ends as 0.
  for (int none : {0, -1}) {
    int h = none;
    nxCloseHandleAndNil(h);
    EXPECT_EQ(h, 0);
  }
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GT(fd, 0);
  int copy = fd;
  nxCloseHandleAndNil(fd);
  EXPECT_EQ(fd, 0);
  // F_GETFD fails on the saved number, which shows the descriptor was closed.
  EXPECT_EQ(fcntl(copy, F_GETFD), -1);  // closed
  nxCloseHandleAndNil(fd);              // the cleared variable closes nothing again

  // The duplicate watches the same event, so it sees the signal sent before the close.
  int event = platform::createEventHandle();
  int watcher = platform::duplicateHandle(event);
  nxSignalCloseHandleAndNil(event);
  EXPECT_EQ(event, 0);
  EXPECT_EQ(platform::takeEventSignals(watcher), 1u);
  platform::closeHandle(watcher);

  // Closing a descriptor that is not open raises platform::OsError.
  int stale = 1000000;  // not an open descriptor: the failure is reported
  EXPECT_THROW(nxCloseHandleAndNil(stale), platform::OsError);
  // A null hook is not called; nxE_NOTIMPL is returned.
  EXPECT_EQ(nxCallDestroyHook(nullptr), nxE_NOTIMPL);
}

TEST(NxFiles, IdentityEqualForHardLinksAndDifferentForOtherFiles) {
  // A private temporary directory holds the three paths. l is a hard link to a, so both names
  // reach the same file.
  char dir[] = "/tmp/nxUtilsTestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string a = std::string(dir) + "/a", b = std::string(dir) + "/b", l = std::string(dir) + "/l";
  const int fa = open(a.c_str(), O_CREAT | O_RDWR, 0600);
  const int fb = open(b.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_EQ(link(a.c_str(), l.c_str()), 0);
  const int fl = open(l.c_str(), O_RDONLY);
  TnxFileIdentity ia, ib, il;
  EXPECT_TRUE(nxGetFileIdentity(fa, ia));
  EXPECT_TRUE(nxGetFileIdentity(fb, ib));
  EXPECT_TRUE(nxGetFileIdentity(fl, il));
  // The hard link gives the same identity as a, and the separate file b gives a different one.
  EXPECT_EQ(ia, il);
  EXPECT_NE(ia, ib);
  // An invalid descriptor fails.
  EXPECT_FALSE(nxGetFileIdentity(-1, ia));
  std::uint8_t objectId[64];
  // Index 5 is preset to 7 so the check can see that the failing call zeroed the buffer.
  objectId[5] = 7;
  EXPECT_FALSE(nxGetFileObjectID(fa, objectId));
  EXPECT_EQ(objectId[5], 0);
  // Closes the descriptors, removes the three names, then removes the directory.
  for (int fd : {fa, fb, fl}) close(fd);
  for (const auto& p : {a, b, l}) unlink(p.c_str());
  rmdir(dir);
}

TEST(NxCatalogues, LocalesAndCodePagesByNameAndId) {
  const auto& locales = nxGetLocaleList();
  ASSERT_GT(locales.Count(), 0);
  // Every entry is found again by its name and by its id (names are unique).
  for (std::int32_t i = 0; i < locales.Count(); ++i) {
    // Each name maps back to its id, which works only because names are unique.
    EXPECT_EQ(nxLocaleFromName(locales.Names(i)), locales.Ids(i)) << utf8Of(locales.Names(i));
    EXPECT_FALSE(locales.Names(i).empty());
  }
  // The 1041 checks run only where the system knows that locale; the name lookup below ignores
  // case.
  if (platform::isValidLocale(1041)) {
    EXPECT_EQ(nxLocaleToName(1041), u"Japanese XJIS");
    EXPECT_EQ(nxLocaleFromName(u"japanese xjis"), 1041);
    EXPECT_TRUE(nxIsValidLocale(1041));
  }
  // An unknown id gives "<Unknown>", and an unknown name gives -1.
  EXPECT_EQ(nxLocaleToName(0x7FFF0), u"<Unknown>");
  EXPECT_EQ(nxLocaleFromName(u"No Such Locale"), -1);
  EXPECT_FALSE(nxIsValidLocale(0x7FFF0));

  // The name is the text inside the parentheses. A missing closing parenthesis still gives the
  // rest of the text, and text without parentheses comes back unchanged.
  EXPECT_EQ(nxCodePageNameFromInfo(u"932   (ANSI/OEM - Japanese Shift-JIS)"), u"ANSI/OEM - Japanese Shift-JIS");
  EXPECT_EQ(nxCodePageNameFromInfo(u"1200  (Unicode"), u"Unicode");
  EXPECT_EQ(nxCodePageNameFromInfo(u"20127"), u"20127");
  // Only where 932 is valid: its name must round-trip to the same id.
  if (platform::isValidCodePage(932)) {
    const nxString name = nxCodePageToName(932);
    EXPECT_NE(name, u"<Unknown>");
    EXPECT_EQ(nxCodePageFromName(name), 932);
    EXPECT_TRUE(nxIsValidCodePage(932));
  }
  // An id with no code page gives "<Unknown>".
  EXPECT_EQ(nxCodePageToName(4), u"<Unknown>");
  EXPECT_EQ(nxCodePageFromName(u"no such code page"), -1);

  TNLSVersionInfoEx info;
  // A known locale fills in its effective id, a size of 32 and a nonzero version.
  nxGetNLSVersionInfo(1041, info);
  EXPECT_EQ(info.dwEffectiveId, 1041u);
  EXPECT_EQ(info.dwNLSVersionInfoSize, 32u);
  EXPECT_NE(info.dwNLSVersion, 0u);
  // An unknown locale leaves the effective id at 0.
  nxGetNLSVersionInfo(0x7FFF0, info);
  EXPECT_EQ(info.dwEffectiveId, 0u);
  // The test expects the thread's ANSI code page here to be 932.
  EXPECT_EQ(nxGetThreadAnsiCodePage(), 932);
}

// Every client reader of the code page (field mappers, filter descriptors)
// follows a change of the process code page at once, on any thread.
TEST(NxCatalogues, ThreadAnsiCodePageFollowsTheProcessCodePage) {
  nxtest::Watchdog watchdog;
  // The process code page is saved and restored before any expectation, so a failing check cannot
  // leave 1252 in place for later tests.
  const std::uint16_t saved = platform::ansiCodePage();
  platform::setAnsiCodePage(1252);
  const std::int32_t here = nxGetThreadAnsiCodePage();
  std::int32_t there = 0;
  // A new thread reads after the change, which shows the value is not fixed per thread.
  std::thread([&there] { there = nxGetThreadAnsiCodePage(); }).join();
  platform::setAnsiCodePage(saved);
  EXPECT_EQ(here, 1252);
  EXPECT_EQ(there, 1252);
  EXPECT_EQ(nxGetThreadAnsiCodePage(), saved);
}

TEST(NxCatalogues, NameListKeepsTheFirstOfEqualNames) {
  // The list keeps its names sorted, so "Alpha" ends at index 0 ahead of "beta".
  TnxNameIdList list;
  list.Add(u"beta", 2);
  list.Add(u"Alpha", 1);
  // "ALPHA" equals "Alpha" when case is ignored, so it is dropped and id 1 stays.
  list.Add(u"ALPHA", 3);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Names(0), u"Alpha");
  EXPECT_EQ(list.Ids(list.IndexOfName(u"alpha")), 1);
  // "beta" sorts after "alpha", so id 2 is found at index 1.
  EXPECT_EQ(list.IndexOfId(2), 1);
  EXPECT_EQ(list.IndexOfName(u"gamma"), -1);
}

TEST(NxMisc, MemoryStatusAndStringArrays) {
  TnxMemoryStatusEx status{};
  EXPECT_TRUE(nxGlobalMemoryStatusEx(status));
  // The call fills in the record length as 64.
  EXPECT_EQ(status.dwLength, 64u);
  EXPECT_GT(status.ullTotalPhys, 0u);
  EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
  EXPECT_LE(status.dwMemoryLoad, 100u);

  TnxUnicodeStrings a;
  // Empty text gives an empty array, not one empty entry.
  nxUnicodeStringsAssign(u"", a);
  EXPECT_TRUE(a.empty());
  nxUnicodeStringsAssign(u"x", a);
  nxUnicodeStringsAppend(u"y", a);
  nxUnicodeStringsAppend(u"z", a);
  // Extract removes the entry at the index and returns it.
  EXPECT_EQ(nxUnicodeStringsExtract(a, 1), u"y");
  EXPECT_EQ(a, (TnxUnicodeStrings{u"x", u"z"}));
  // An index equal to the count raises platform::RangeError.
  EXPECT_THROW(nxUnicodeStringsExtract(a, 2), platform::RangeError);
  platform::TStringList strings;
  strings.add(u"old");
  int changes = 0;
  strings.onChange = [&](platform::TStringList&) { ++changes; };
  // "old" is replaced, and onChange fires once for the whole copy.
  nxUnicodeStringsToStrings(a, strings);
  EXPECT_EQ(changes, 1);
  TnxUnicodeStrings back;
  nxStringsToArray(strings, back);
  EXPECT_EQ(back, a);

  // Bounds 2 to 6 are inclusive, so the array has 5 elements.
  auto v = platform::Variant::createArray(2, 6, platform::varVariant);
  EXPECT_EQ(nxVarArrayLength(v), 5);
}

}  // namespace
