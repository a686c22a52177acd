// ASCII case-insensitive comparison of names.
#include <gtest/gtest.h>

#include <string>

#include "plString.h"

using namespace platform;

// Only the letters A-Z and a-z are folded. '@' and '`', or '[' and '{', also differ only by 0x20
// but stay distinct, and accented or kana characters compare exactly. Each pair is checked in both
// orders, and compareTextAscii must give 0 exactly when sameTextAscii is true.
TEST(PlString, SameTextAsciiFoldsAsciiLettersOnly) {
  const struct {
    std::u16string a, b;
    bool same;
  } cases[] = {
      {u"", u"", true},
      {u"CATEGORY", u"CATEGORY", true},
      {u"category_main", u"CATEGORY_MAIN", true},
      {u"Quest_Fig", u"qUEST_fIG", true},
      {u"ID", u"IDX", false},
      {u"IDX", u"ID", false},
      {u"ID", u"", false},
      {u"ANSWER", u"ANSWEs", false},
      {u"_a@[", u"_A@[", true},
      {u"@", u"`", false},
      {u"[", u"{", false},
      {u"\u00e9t\u00e9", u"\u00e9t\u00e9", true},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", false},
      {u"\u3042a", u"\u3042A", true},
      {u"\u3042", u"\u3044", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toUtf8(c.a) + " / " + toUtf8(c.b));
    EXPECT_EQ(sameTextAscii(c.a, c.b), c.same);
    EXPECT_EQ(sameTextAscii(c.b, c.a), c.same);
    EXPECT_EQ(compareTextAscii(c.a, c.b) == 0, c.same);
  }
  const struct {
    std::string a, b;
    bool same;
  } narrow[] = {{"", "", true},       {"Memo", "MEMO", true}, {"Memo", "Memos", false},
                {"a\xe9", "A\xe9", true}, {"\xe9", "\xc9", false}, {"@", "`", false}};
  // The narrow overload leaves bytes above 0x7F unfolded, so 0xE9 and 0xC9 differ.
  for (const auto& c : narrow) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(sameTextAscii(c.a, c.b), c.same);
    EXPECT_EQ(sameTextAscii(c.b, c.a), c.same);
  }
}
