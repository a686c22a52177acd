// The shell's text forms without a database: terminal widths from the East
// Asian width property, CSV quoting, memo and BLOB cuts.
#include <gtest/gtest.h>

#include "dzResultFormat.h"
#include "plTerminal.h"

namespace {

TEST(DzResultFormat, DisplayWidthCountsWideCharactersTwice) {
  struct Case {
    const char* text;
    std::int32_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"日本語", 6},            // Wide
      {"ｱｲｳ", 3},               // halfwidth katakana: Halfwidth
      {"ＡＢ", 4},              // Fullwidth
      {"e\xCC\x81", 1},         // e and a combining acute accent
      {"\xF0\x9F\x98\x80", 2},  // an emoji beyond the BMP: Wide
      {"\xE6\x97", 2},          // a cut sequence: one column per byte
  };
  for (const Case& c : cases) EXPECT_EQ(platform::displayWidth(c.text), c.width) << c.text;
}

TEST(DzResultFormat, CsvQuotesOnlyWhatNeedsIt) {
  const TdzRow row = {{false, "plain"}, {false, "a,b"}, {false, "say \"hi\""}, {false, "two\r\nlines"}, {true, ""}};
  EXPECT_EQ(dzFormatCsvRow(row, "NULL"), "plain,\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\",NULL\r\n");
}

TEST(DzResultFormat, JsonWritesNumbersBareAndEverythingElseQuoted) {
  const std::vector<TdzColumn> columns = {
      {"n", TdzKind::number}, {"s", TdzKind::text}, {"b", TdzKind::boolean}, {"x", TdzKind::number}};
  const TdzRow row = {{false, "-1.5E+20"}, {false, "tab\there \"q\""}, {false, "true"}, {false, "INF"}};
  EXPECT_EQ(dzFormatJsonRow(columns, row),
            "{\"n\":-1.5E+20,\"s\":\"tab\\there \\\"q\\\"\",\"b\":true,\"x\":\"INF\"}\n");
  const TdzRow nulls = {{true, ""}, {true, ""}, {true, ""}, {true, ""}};
  EXPECT_EQ(dzFormatJsonRow(columns, nulls), "{\"n\":null,\"s\":null,\"b\":null,\"x\":null}\n");
}

TEST(DzResultFormat, MemoAndBlobAreCutWithTheirLength) {
  EXPECT_EQ(dzCutMemo(u"short", 10), "short");
  EXPECT_EQ(dzCutMemo(u"日本語のメモです", 3), "日本語... (8 chars)");
  EXPECT_EQ(dzCutBlob({0x42, 0x4D, 0x00}, 16), "X'424D00' (3 bytes)");
  EXPECT_EQ(dzCutBlob({1, 2, 3, 4, 5}, 2), "X'0102...' (5 bytes)");
}

TEST(DzResultFormat, TableLinesUpWideTextAndShowsControlsVisibly) {
  const std::vector<TdzColumn> columns = {{"n", TdzKind::number}, {"s", TdzKind::text}};
  const std::vector<TdzRow> rows = {{{false, "7"}, {false, "日本"}}, {{false, "12"}, {false, "a\nb"}}};
  EXPECT_EQ(dzFormatTable(columns, rows, ""),
            "+----+------+\n"
            "| n  | s    |\n"
            "+----+------+\n"
            "|  7 | 日本 |\n"
            "| 12 | a\\nb |\n"
            "+----+------+\n");
}

}  // namespace
