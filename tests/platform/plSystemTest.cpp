// Memory figures, handles and events, the command line and case folding.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "plCaseFold.h"
#include "plCommandLine.h"
#include "plHandle.h"
#include "plMemoryStatus.h"

namespace {

// Reads the real figures, so only relations that hold on any machine are checked: some physical
// memory exists, and available memory is never above the total.
TEST(PlMemoryStatus, FiguresAreConsistent) {
  platform::MemoryFigures f;
  ASSERT_TRUE(platform::systemMemoryFigures(f));
  EXPECT_GT(f.totalPhysical, 0u);
  EXPECT_LE(f.availablePhysical, f.totalPhysical);
  EXPECT_LE(f.availableSwap, f.totalSwap);
}

TEST(PlMemoryStatus, ATestSourceReplacesTheSystemsAnswer) {
  // The installed source replaces the system query; it clears the figures and sets one distinctive
  // total, so the result shows whose answer came back.
  platform::setMemoryFiguresSource([](platform::MemoryFigures& aFigures) {
    aFigures = {};
    aFigures.totalPhysical = 12345679;
    return true;
  });
  platform::MemoryFigures f;
  ASSERT_TRUE(platform::systemMemoryFigures(f));
  EXPECT_EQ(f.totalPhysical, 12345679u);
  // A source returning false makes systemMemoryFigures report failure. Passing nullptr restores
  // the system query, shown by the total no longer being the test value.
  platform::setMemoryFiguresSource([](platform::MemoryFigures&) { return false; });
  EXPECT_FALSE(platform::systemMemoryFigures(f));
  platform::setMemoryFiguresSource(nullptr);
  ASSERT_TRUE(platform::systemMemoryFigures(f));
  EXPECT_NE(f.totalPhysical, 12345679u);
}

TEST(PlHandle, EventsCountSignalsAcrossDuplicates) {
  // Handles are ints, and a negative value means failure.
  const int event = platform::createEventHandle();
  ASSERT_GE(event, 0);
  const int watcher = platform::duplicateHandle(event);
  ASSERT_GE(watcher, 0);
  // Both signals sent through the first handle are seen through the duplicate after the first is
  // closed, so the count belongs to the event, not to one handle.
  EXPECT_TRUE(platform::signalEventHandle(event));
  EXPECT_TRUE(platform::signalEventHandle(event));
  EXPECT_TRUE(platform::closeHandle(event));
  EXPECT_FALSE(platform::isOpenHandle(event));
  EXPECT_EQ(platform::takeEventSignals(watcher), 2u);
  EXPECT_TRUE(platform::closeHandle(watcher));
  // Closing a handle that is already closed fails and leaves EBADF in errno.
  EXPECT_FALSE(platform::closeHandle(watcher));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(platform::signalEventHandle(-1));
}

TEST(PlCommandLine, ArgumentsAreThoseOfMainWithoutTheProgram) {
  std::vector<std::string> expected = ::testing::internal::GetArgvs();  // main's argv as given
  ASSERT_FALSE(expected.empty());
  // The program's own name is dropped, so commandLineArguments must equal the remaining arguments
  // in number and order.
  expected.erase(expected.begin());
  EXPECT_EQ(platform::commandLineArguments(), expected);
}

TEST(PlCaseFold, LowerCaseAndFoldedComparison) {
  struct Case {
    std::u16string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {u"Disable", u"dISABLE", true},
      {u"\u00C4rger", u"\u00E4RGER", true},      // Latin-1 letters
      {u"\u0391\u03B2", u"\u03B1\u0392", true},  // Greek
      {u"stra\u00DFe", u"STRASSE", true},        // full folding: sharp s is "ss"
      {u"abc", u"abd", false},
      {u"ab", u"abc", false},
  };
  // Only equality is checked here: a zero result means both strings fold to the same text.
  for (const Case& c : cases)
    EXPECT_EQ(platform::compareFoldCase(c.a, c.b) == 0, c.same) << std::string(c.a.begin(), c.a.end());
  // abc against ABD folds to abc against abd, and c before d gives a negative result.
  EXPECT_LT(platform::compareFoldCase(u"abc", u"ABD"), 0);
  // Order, not only equality: ASCII names sort as their folded units do,
  // with the signs above and below the letters where folding puts them.
  struct Order {
    std::u16string_view a, b;
    int sign;
  };
  // Traced: Z folds to z, which is above [, so Z sorts after [. A backquote sorts before A because
  // A folds to a. K equals the Kelvin sign, which folds to k. The long s folds to s, so S sorts
  // before the longer sa. The accented e sorts after E, which folds to plain e.
  const Order orders[] = {
      {u"A_", u"a_", 0},        {u"_", u"a", -1},       {u"_", u"A", -1},        {u"Z", u"[", 1},
      {u"z", u"[", 1},          {u"`", u"A", -1},       {u"ab", u"AB c", -1},    {u"", u"a", -1},
      {u"Field1", u"field", 1}, {u"K", u"\u212A", 0}, {u"S", u"\u017Fa", -1}, {u"\u00E9", u"E", 1},
  };
  for (const Order& o : orders) {
    const int got = platform::compareFoldCase(o.a, o.b);
    // Only the sign is compared, since the magnitude is not fixed. Checking both argument orders
    // shows that swapping the arguments flips the sign.
    EXPECT_EQ((got > 0) - (got < 0), o.sign) << std::string(o.a.begin(), o.a.end());
    const int back = platform::compareFoldCase(o.b, o.a);
    EXPECT_EQ((back > 0) - (back < 0), -o.sign) << std::string(o.b.begin(), o.b.end());
  }
  EXPECT_EQ(platform::toLowerSimple(u'\u0130') != u'\u0130', true);  // dotted capital I has a lower case
  // Lowering in place must change A, Z and the accented capital, and must leave both halves of the
  // surrogate pair between them untouched.
  std::u16string text = u"A\xD83D\xDE00Z\u00C9";
  platform::toLowerSimple(text);
  EXPECT_EQ(text, u"a\xD83D\xDE00z\u00E9");  // surrogates untouched
}

}  // namespace
