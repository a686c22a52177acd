/*
 * Tests the code page converters: named code pages round-trip text to fixed bytes and back,
 * best-fit and default-character substitution, decoding of invalid bytes, size queries and short
 * buffers, unknown code pages, the ANSI code page and its aliases, code page info, the listed
 * system code pages, and use from several threads. wideToMultiByte and multiByteToWide are called
 * in two steps: a null buffer with size 0 returns the length needed, and a second call fills a
 * buffer of that size. encodeText and decodeText are checked to give the same answer as those
 * two-step calls.
 */
#include "plCodePage.h"
#include "nxTestWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Builds a byte string from ints, casting each to char, so bytes above 0x7F can be written as
// plain numbers in the tables below.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// One parameterised case: what becomes the test's name, encoded is the exact byte output expected
// from text, and decoding those bytes must give text back.
struct RoundTrip {
  const char* what;
  std::uint32_t codePage;
  std::u16string text;
  std::string encoded;
};

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// The first call only measures; the second fills a buffer of exactly that size, so a wrong length
// fails the ASSERT before any bytes are compared.
TEST_P(CodePageRoundTrip, EncodesToExpectedBytesAndDecodesBack) {
  const RoundTrip& c = GetParam();
  // Starts true, so the later EXPECT_FALSE passes only if the call actually writes false.
  bool usedDefault = true;
  std::string out(wideToMultiByte(c.codePage, c.text, nullptr, 0), '\0');
  ASSERT_EQ(out.size(), c.encoded.size());
  wideToMultiByte(c.codePage, c.text, out.data(), out.size(), &usedDefault);
  EXPECT_EQ(out, c.encoded);
  EXPECT_FALSE(usedDefault);
  EXPECT_EQ(decodeText(c.encoded, c.codePage), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, CodePageRoundTrip,
    ::testing::Values(
        RoundTrip{"kanji", 932, u"日本語", bytes({0x93, 0xFA, 0x96, 0x7B, 0x8C, 0xEA})},
        RoundTrip{"kana", 932, u"ひらがなカタカナ", bytes({0x82, 0xD0, 0x82, 0xE7, 0x82, 0xAA, 0x82, 0xC8, 0x83, 0x4A, 0x83, 0x5E, 0x83, 0x4A, 0x83, 0x69})},
        RoundTrip{"half-width kana", 932, u"ｱｲｳｴｵﾊﾟﾞ｡", bytes({0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xCA, 0xDF, 0xDE, 0xA1})},
        RoundTrip{"ascii keeps backslash and tilde", 932, u"A\\~", "A\\~"},
        RoundTrip{"controls SUB FS DEL", 932, u"\x1A\x1C\x7F", bytes({0x1A, 0x1C, 0x7F})},
        RoundTrip{"NEC special", 932, u"①㈱", bytes({0x87, 0x40, 0x87, 0x8A})},
        RoundTrip{"IBM extension", 932, u"髙", bytes({0xFB, 0xFC})},
        RoundTrip{"full-width tilde", 932, u"\uFF5E", bytes({0x81, 0x60})},
        RoundTrip{"full-width hyphen-minus", 932, u"\uFF0D", bytes({0x81, 0x7C})},
        RoundTrip{"parallel to", 932, u"\u2225", bytes({0x81, 0x61})},
        RoundTrip{"full-width cent pound not", 932, u"\uFFE0\uFFE1\uFFE2", bytes({0x81, 0x91, 0x81, 0x92, 0x81, 0xCA})},
        RoundTrip{"private single bytes", 932, u"\u0080\uF8F0\uF8F1\uF8F2\uF8F3", bytes({0x80, 0xA0, 0xFD, 0xFE, 0xFF})},
        RoundTrip{"cp1252", 1252, u"é€", bytes({0xE9, 0x80})},
        RoundTrip{"cp936", 936, u"中文", bytes({0xD6, 0xD0, 0xCE, 0xC4})},
        RoundTrip{"cp949", 949, u"한국", bytes({0xC7, 0xD1, 0xB1, 0xB9})},
        RoundTrip{"cp950", 950, u"中文", bytes({0xA4, 0xA4, 0xA4, 0xE5})},
        RoundTrip{"cp874", 874, u"ก", bytes({0xA1})},
        RoundTrip{"cp1251", 1251, u"Ж", bytes({0xC6})},
        RoundTrip{"latin-1", 28591, u"é", bytes({0xE9})},
        RoundTrip{"utf-8 with supplementary", CP_UTF8, u"日\U0001F600", bytes({0xE6, 0x97, 0xA5, 0xF0, 0x9F, 0x98, 0x80})},
        RoundTrip{"utf-16le", CP_UTF16LE, u"A日", bytes({0x41, 0x00, 0xE5, 0x65})}),
    [](const auto& param_info) {
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // an underscore, e.g. "utf-16le" gives "utf_16le".
      std::string n;
      for (char ch : std::string(param_info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

// Two byte pairs decode to the same character, but encoding must give just one of them, so this
// round trip cannot be symmetric.
TEST(PlatformCodePage, Cp932DecodesNecSelectedIbmButEncodesTheIbmCode) {
  // 纊 exists twice (NEC-selected ED40 and IBM FA5C); encoding picks the IBM code.
  EXPECT_EQ(decodeText(bytes({0xED, 0x40}), 932), u"纊");
  EXPECT_EQ(encodeText(u"纊", 932), bytes({0xFA, 0x5C}));
}

TEST(PlatformCodePage, Cp932BestFitAndDefaultCharacter) {
  struct Case {
    std::u16string text;
    std::string expected;
    bool usedDefault;
  };
  const Case cases[] = {
      {u"\u301C", bytes({0x81, 0x60}), false},  // WAVE DASH
      {u"\u2212", bytes({0x81, 0x7C}), false},  // MINUS SIGN
      {u"\u2016", bytes({0x81, 0x61}), false},  // DOUBLE VERTICAL LINE
      {u"\u00A2", bytes({0x81, 0x91}), false},
      {u"\u00A3", bytes({0x81, 0x92}), false},
      {u"\u00AC", bytes({0x81, 0xCA}), false},
      {u"\u00A5", "\\", false},
      {u"€", "?", true},
      {u"é", "?", true},
      {u"a\xD800z", "a?z", true},  // unpaired surrogate
      {u"〜€日", bytes({0x81, 0x60, '?', 0x93, 0xFA}), true},
  };
  for (const auto& c : cases) {
    // Starts at the opposite of the expected flag, so each case fails unless the call writes the
    // flag.
    bool used = !c.usedDefault;
    // Four spare bytes, then a resize to the returned count, so a result longer or shorter than
    // expected shows up in the string compare rather than as a throw.
    std::string out(c.expected.size() + 4, '\0');
    out.resize(wideToMultiByte(932, c.text, out.data(), out.size(), &used));
    EXPECT_EQ(out, c.expected) << toUtf8(c.text.substr(0, 1));
    EXPECT_EQ(used, c.usedDefault) << toUtf8(c.text.substr(0, 1));
  }
}

TEST(PlatformCodePage, Cp932MapsEveryAsciiValueToItself) {
  std::string all;
  std::u16string allWide;
  // Each of the 128 values is tested alone both ways, then all together, so both the per-character
  // results and the whole-string size queries are checked.
  for (int c = 0; c < 128; ++c) {
    const std::u16string wide(1, static_cast<char16_t>(c));
    const std::string narrow(1, static_cast<char>(c));
    EXPECT_EQ(encodeText(wide, 932), narrow) << c;
    EXPECT_EQ(decodeText(narrow, 932), wide) << c;
    all += narrow;
    allWide += wide;
  }
  EXPECT_EQ(wideToMultiByte(932, allWide, nullptr, 0), 128u);
  EXPECT_EQ(multiByteToWide(932, all, nullptr, 0), 128u);
  EXPECT_EQ(encodeText(allWide, 932), all);
  EXPECT_EQ(decodeText(all, 932), allWide);
  // Beside best fits, default characters and a stray lead byte.
  bool used = false;
  std::string out(8, '\0');
  // Mixes a best-fit character, a default character and control bytes in one call; the control
  // bytes must come out unchanged around the substitutions, and the flag is set once any default
  // is used.
  out.resize(wideToMultiByte(932, u"\u301C\x7F\u20AC\x1A\x1C", out.data(), out.size(), &used));
  EXPECT_EQ(out, bytes({0x81, 0x60, 0x7F, '?', 0x1A, 0x1C}));
  EXPECT_TRUE(used);
  // A lead byte followed by a byte that cannot trail it gives the default character, and the
  // following byte then decodes on its own instead of being swallowed.
  EXPECT_EQ(decodeText(bytes({0x81, 0x7F, 0x81, 0x1A, 0x93, 0xFA, 0x1C}), 932), u"\u30FB\x7F\u30FB\x1A日\x1C");
}

// Single-byte and UTF-8 pages differ: unmappable text becomes '?', while an unpaired surrogate in
// UTF-8 becomes the three-byte replacement character.
TEST(PlatformCodePage, OtherCodePagesUseQuestionMarkOrReplacementCharacter) {
  EXPECT_EQ(encodeText(u"a日b", 1252), "a?b");
  EXPECT_EQ(encodeText(u"é", 20127), "?");
  EXPECT_EQ(encodeText(u"\xDC00", CP_UTF8), bytes({0xEF, 0xBF, 0xBD}));
}

// Plain ASCII text takes a shortcut; it must give what the converter gives,
// also where ASCII is not one byte per character or not its own byte.
TEST(PlatformCodePage, PlainAsciiEncodesAsTheConverterDoes) {
  // Printable ASCII only, run through five pages including UTF-16LE, where each character takes
  // two bytes, so the ASCII shortcut cannot simply copy bytes there.
  const std::u16string text = u"Name 0-9 ~ {+} 50%";
  for (std::uint32_t codePage : {CP_UTF8, CP_UTF16LE, 932u, 1252u, 864u}) {
    std::string viaConverter(wideToMultiByte(codePage, text, nullptr, 0), '\0');
    viaConverter.resize(wideToMultiByte(codePage, text, viaConverter.data(), viaConverter.size()));
    EXPECT_EQ(encodeText(text, codePage), viaConverter) << codePage;
    EXPECT_EQ(decodeText(viaConverter, codePage), text) << codePage;
  }
}

// Each case pairs invalid input with its expected output: 932 yields its default character, UTF-8
// and UTF-16LE yield U+FFFD, and a lone trailing byte or a truncated sequence gives one
// replacement.
TEST(PlatformCodePage, InvalidBytesDecodeToTheDefaultCharacter) {
  struct Case {
    std::uint32_t codePage;
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {932, bytes({0x85, 0x40}), u"\u30FB"},          // lead and trail byte, no character
      {932, bytes({'a', 0x81}), u"a\u30FB"},          // lead byte at the end
      {932, bytes({0x81, 0x20, 'b'}), u"\u30FB b"},   // lead byte before an invalid trail byte
      {CP_UTF8, bytes({'x', 0xFF, 'y'}), u"x\uFFFDy"},
      {CP_UTF8, bytes({0xE6, 0x97}), u"\uFFFD"},
      {CP_UTF16LE, bytes({0x41, 0x00, 0x42}), u"A\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeText(c.in, c.codePage), c.out) << c.codePage;
}

// Three UTF-16 units encode to five bytes; a buffer exactly that size works, and a buffer one
// short in either direction throws InsufficientBuffer instead of truncating.
TEST(PlatformCodePage, SizeQueriesAndCapacity) {
  const std::string sjis = encodeText(u"日本ｱ", 932);
  EXPECT_EQ(multiByteToWide(932, sjis, nullptr, 0), 3u);
  EXPECT_EQ(wideToMultiByte(932, u"日本ｱ", nullptr, 0), 5u);

  char16_t wide[3];
  EXPECT_EQ(multiByteToWide(932, sjis, wide, 3), 3u);
  EXPECT_EQ(std::u16string(wide, 3), u"日本ｱ");
  EXPECT_THROW(multiByteToWide(932, sjis, wide, 2), InsufficientBuffer);

  char narrow[5];
  EXPECT_EQ(wideToMultiByte(932, u"日本ｱ", narrow, 5), 5u);
  EXPECT_THROW(wideToMultiByte(932, u"日本ｱ", narrow, 4), InsufficientBuffer);

  // Empty input needs no buffer and returns 0 in both directions.
  EXPECT_EQ(multiByteToWide(932, "", nullptr, 0), 0u);
  EXPECT_EQ(wideToMultiByte(932, u"", nullptr, 0), 0u);
  EXPECT_EQ(decodeText("", 932), u"");
}

// Each number here is rejected by isValidCodePage, and every converter and codePageInfo throws
// OsError for it rather than falling back to another page.
TEST(PlatformCodePage, UnknownCodePageFails) {
  for (std::uint32_t cp : {1u, 2u, 42u, 12345u, 65002u, 70000u}) {
    EXPECT_FALSE(isValidCodePage(cp)) << cp;
    EXPECT_THROW(decodeText("a", cp), OsError) << cp;
    EXPECT_THROW(encodeText(u"a", cp), OsError) << cp;
    EXPECT_THROW(codePageInfo(cp), OsError) << cp;
  }
}

// 0 and 3 both resolve to the current ANSI page; here it starts as 932, since both encode as that
// page does. After switching to 1252 they follow it, and the page is set back to 932 so later
// tests in the process start from the same page.
TEST(PlatformCodePage, CodePageZeroAndThreeAreTheAnsiCodePage) {
  EXPECT_EQ(resolveCodePage(0), ansiCodePage());
  EXPECT_EQ(encodeText(u"日", 0), bytes({0x93, 0xFA}));
  EXPECT_EQ(encodeText(u"日", 3), bytes({0x93, 0xFA}));
  setAnsiCodePage(1252);
  EXPECT_EQ(encodeText(u"é", 0), bytes({0xE9}));
  EXPECT_EQ(ansiToUnicode(AnsiString{bytes({0xE9}), 0}), u"é");
  setAnsiCodePage(932);
  EXPECT_EQ(unicodeToAnsi(u"日", 932), (AnsiString{bytes({0x93, 0xFA}), 932}));
}

// Reads the info record for 932: two bytes at most per character, '?' and U+30FB as its narrow and
// wide defaults, and the listed values on each side of the lead-byte ranges.
TEST(PlatformCodePage, CodePageInfo) {
  const CodePageInfo sjis = codePageInfo(932);
  EXPECT_EQ(sjis.maxCharSize, 2u);
  EXPECT_EQ(sjis.defaultChar, '?');
  EXPECT_EQ(sjis.unicodeDefaultChar, u'\u30FB');
  for (int b : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_TRUE(sjis.isLeadByte(static_cast<std::uint8_t>(b))) << b;
  for (int b : {0x41, 0x80, 0xA0, 0xA1, 0xDF, 0xFD}) EXPECT_FALSE(sjis.isLeadByte(static_cast<std::uint8_t>(b))) << b;
  EXPECT_EQ(sjis.name, "932   (ANSI/OEM - Japanese Shift-JIS)");

  EXPECT_EQ(codePageInfo(1252).maxCharSize, 1u);
  EXPECT_FALSE(codePageInfo(1252).isLeadByte(0x81));
  EXPECT_EQ(codePageInfo(936).maxCharSize, 2u);
  EXPECT_EQ(codePageInfo(CP_UTF8).maxCharSize, 4u);
  // Code page 0 reports the resolved page number, not 0.
  EXPECT_EQ(codePageInfo(0).codePage, 932);

  // The list is sorted so binary_search can find the expected pages.
  const auto pages = systemCodePages();
  EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
  for (std::uint16_t cp : {437, 850, 874, 932, 936, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256,
                           1257, 1258, 20127, 28591, 65001}) {
    EXPECT_TRUE(std::binary_search(pages.begin(), pages.end(), cp)) << cp;
    // Every listed code page has its converter data.
    EXPECT_EQ(decodeText("A", cp == 1200 ? 20127 : cp), u"A") << cp;
  }
  // Every page in the list must also encode, not only those named above.
  for (std::uint16_t cp : pages) EXPECT_NO_THROW(encodeText(u"A", cp)) << cp;
}

// Four threads, alternating 932 and UTF-8, each run 500 round trips with 0 to 6 trailing 'x'.
// Failures are counted atomically and checked after join, and the watchdog is there to end the run
// if a thread hangs.
TEST(PlatformCodePage, ConvertersArePerThread) {
  nxtest::Watchdog watchdog;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      const std::uint32_t cp = t % 2 ? 932 : CP_UTF8;
      for (int i = 0; i < 500; ++i) {
        const std::u16string text = u"日本語ｶﾅ" + std::u16string(static_cast<std::size_t>(i % 7), u'x');
        if (decodeText(encodeText(text, cp), cp) != text) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Printable ASCII skips the converter where the code page maps it to itself;
// the answer must be the converter's in every code page, also where it is not
// the identity (UTF-16 pairs the bytes), and text with other bytes still
// goes through the converter.
TEST(PlatformCodePage, PrintableAsciiDecodesAsTheConverterDoes) {
  // Every byte from 0x20 to 0x7E, plus short texts, an empty one and one of letters and digits, so
  // the ASCII shortcut is compared with the converter on every system page.
  std::string ascii;
  for (char c = 0x20; c <= 0x7E; ++c) ascii += c;
  const std::vector<std::string> texts = {ascii, "ID", "100% \\ ~", "", "N41"};
  for (std::uint16_t cp : systemCodePages()) {
    for (const std::string& text : texts) {
      std::u16string viaConverter(multiByteToWide(cp, text, nullptr, 0), u'\0');
      // An empty text measures 0, so the second call is skipped rather than passing an empty
      // buffer.
      if (!viaConverter.empty()) viaConverter.resize(multiByteToWide(cp, text, viaConverter.data(), viaConverter.size()));
      EXPECT_EQ(decodeText(text, cp), viaConverter) << cp << " " << text;
    }
  }
  // In 1200 the two bytes of "ID" pair into one little-endian unit, 'D' high and 'I' low, so the
  // shortcut must not map them one to one.
  EXPECT_EQ(decodeText("ID", 1200), u"\u4449");
  // 0x80 is outside ASCII, so this text goes through the converter even though it starts with
  // plain ASCII.
  EXPECT_EQ(decodeText("a\x80", 1252), u"a\u20AC");
  // A tab is ASCII but not printable, and it must still decode to itself.
  EXPECT_EQ(decodeText("a\tb", 1252), u"a\tb");
}

}  // namespace
