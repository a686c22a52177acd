// The CSV line rule at its edges: which characters make a field quoted.
#include <gtest/gtest.h>

#include "TessCsv.h"

using platform::UnicodeString;

namespace {

TEST(TessCsvField, QuotesOnlyCommasQuotesAndCharactersUpToTheBlank) {
  struct Case {
    UnicodeString field;
    UnicodeString written;
  };
  const Case cases[] = {
      {u"", u""},
      {u"キーワード", u"キーワード"},
      {u"a,b", u"\"a,b\""},
      {u"say \"hi\"", u"\"say \"\"hi\"\"\""},
      {u"\"", u"\"\"\"\""},
      {UnicodeString(1, char16_t(0x0001)), UnicodeString(u"\"") + char16_t(0x0001) + u"\""},
      {u"a\tb", u"\"a\tb\""},
      {u"line\r\nnext", u"\"line\r\nnext\""},
      {u" lead", u"\" lead\""},
      // Beyond the range: NUL, "!", DEL and the ideographic space stay bare.
      {UnicodeString(1, char16_t(0x0000)), UnicodeString(1, char16_t(0x0000))},
      {u"!", u"!"},
      {UnicodeString(1, char16_t(0x007F)), UnicodeString(1, char16_t(0x007F))},
      {u"全角\u3000空白", u"全角\u3000空白"},
  };
  for (const Case& c : cases) EXPECT_EQ(tessCsvField(c.field), c.written) << platform::toUtf8(c.written);
  EXPECT_EQ(tessCsvLine({u"1", u"", u"a,b"}), u"1,,\"a,b\"\r\n");
  EXPECT_EQ(tessCsvBytes(u"表\r\n"), "\xEF\xBB\xBF\xE8\xA1\xA8\r\n");
}

}  // namespace
