/*
 * Tests the RegEx wrapper. Search reports whether the subject matches and fills spans for the
 * whole match followed by each group, with -1+0 for a group that took no part. Also covered are
 * named-group lookup, error messages that quote the pattern, and matching limits. Each search case
 * runs both with and without roCompiled, and the expected result is the same in both modes.
 */
#include "plRegEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nxTestWatchdog.h"

namespace {

using platform::RegEx;
using platform::RegExError;
using platform::RegExSpan;

std::string spans(const std::vector<RegExSpan>& aGroups) {
  std::string s;
  // Spans print as Start+Length separated by spaces, the whole match first.
  for (const RegExSpan& g : aGroups) s += (s.empty() ? "" : " ") + std::to_string(g.Start) + "+" + std::to_string(g.Length);
  return s;
}

TEST(plRegExTest, SearchFindsFirstMatchAndGroupsInBothModes) {
  struct Case {
    std::u16string pattern;
    platform::RegExOptions options;
    std::u16string subject;
    bool found;
    std::string groups;
  } cases[] = {
      {u"[0-9]+", 0, u"abc123def45", true, "3+3"},
      {u"x", 0, u"abc", false, ""},
      {u"(\\w+)=(\\w+)", 0, u"Key=Val", true, "0+7 0+3 4+3"},
      {u"abc", 0, u"xABCx", false, ""},
      {u"abc", platform::roIgnoreCase, u"xABCx", true, "1+3"},
      {u"(a)|(b)", 0, u"b", true, "0+1 -1+0 0+1"},
      {u"(a)?b", 0, u"b", true, "0+1 -1+0"},
      // UTF mode: one code unit per BMP character, \w knows kana, caseless knows non-ASCII.
      {u"\\w+", 0, u"  あいう ", true, "2+3"},
      {u"ä", platform::roIgnoreCase, u"xÄ", true, "1+1"},
      {u"", 0, u"", true, "0+0"},
  };
  // The extra option is ORed onto each case's own options, so the same table checks both modes.
  for (platform::RegExOptions extra : {0u, std::uint32_t(platform::roCompiled)}) {
    for (const Case& c : cases) {
      RegEx re(c.pattern, c.options | extra);
      std::vector<RegExSpan> groups;
      EXPECT_EQ(re.Search(c.subject, groups), c.found) << platform::toUtf8(c.pattern);
      EXPECT_EQ(spans(groups), c.groups) << platform::toUtf8(c.pattern);
    }
  }
}

TEST(plRegExTest, GroupNamesAndCounts) {
  RegEx re(u"(?<key>\\w+)=(?<val>\\w+)", platform::roCompiled);
  // The count leaves out the whole match, and names map to group numbers starting at 1.
  EXPECT_EQ(re.GroupCount(), 2);
  EXPECT_EQ(re.GroupNumber(u"val"), 2);
  try {
    re.GroupNumber(u"nope");
    FAIL() << "no error";
  } catch (const RegExError& e) {
    EXPECT_EQ(std::string(e.what()), "Regular expression \"(?<key>\\w+)=(?<val>\\w+)\" has no group named \"nope\"");
  }
}

TEST(plRegExTest, BadPatternNamesPatternAndOffset) {
  try {
    RegEx re(u"ab(c", 0);
    FAIL() << "no error";
  } catch (const RegExError& e) {
    const std::string m = e.what();
    // Offset 4 is the end of the pattern, where the unclosed parenthesis is noticed.
    EXPECT_TRUE(m.starts_with("Error in regular expression \"ab(c\" at offset 4: ")) << m;
  }
}

// Catastrophic backtracking and very long subjects end in an error naming
// the pattern, quickly, in both modes.
TEST(plRegExTest, LimitsStopRunawayMatches) {
  nxtest::Watchdog watchdog;
  // The trailing 'b' makes $ fail, so the nested quantifier retries every way of splitting the 30
  // a's until the limit stops it.
  const std::u16string subject = std::u16string(30, u'a') + u"b";
  for (platform::RegExOptions options : {0u, std::uint32_t(platform::roCompiled)}) {
    RegEx re(u"(a+)+$", options);
    std::vector<RegExSpan> groups;
    const auto start = std::chrono::steady_clock::now();
    try {
      re.Search(subject, groups);
      FAIL() << "no error";
    } catch (const RegExError& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("Regular expression \"(a+)+$\" exceeded its matching limit"))
          << e.what();
    }
    // The limit must trip within a second in each mode.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  // A long subject under a pattern that backtracks per character: an answer
  // or the limit error, never a crash.
  const std::u16string longSubject(2'000'000, u'a');
  for (platform::RegExOptions options : {0u, std::uint32_t(platform::roCompiled)}) {
    RegEx re(u"(a|b)*c", options);
    std::vector<RegExSpan> groups;
    try {
      // Either outcome passes: no match, since the subject has no 'c', or the limit error.
      EXPECT_FALSE(re.Search(longSubject, groups));
    } catch (const RegExError& e) {
      EXPECT_TRUE(std::string(e.what()).find("exceeded its matching limit") != std::string::npos) << e.what();
    }
  }
}

}  // namespace
