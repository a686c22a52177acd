// How the shell writes a result: an aligned table (wide characters take two
// columns), CSV (RFC 4180: fields with a comma, quote or line break quoted,
// quotes doubled, lines ended with CR LF, UTF-8) or JSON (one object per
// row, one row per line). Pure text in, text out; nothing here reads the
// engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class TdzMode { table, csv, json };

enum class TdzKind { text, number, boolean };

struct TdzColumn {
  std::string name;  // UTF-8
  TdzKind kind = TdzKind::text;
};

struct TdzCell {
  bool null = false;
  std::string text;  // UTF-8; for a number its digits, for a boolean "true" or "false"
};

using TdzRow = std::vector<TdzCell>;

// The table with a header, one line per row; aNull stands for NULL. Line
// breaks and tabs inside a value are shown as \n, \r and \t.
std::string dzFormatTable(const std::vector<TdzColumn>& aColumns, const std::vector<TdzRow>& aRows,
                          const std::string& aNull);
std::string dzFormatCsvHeader(const std::vector<TdzColumn>& aColumns);
std::string dzFormatCsvRow(const TdzRow& aRow, const std::string& aNull);
std::string dzFormatJsonRow(const std::vector<TdzColumn>& aColumns, const TdzRow& aRow);
// A JSON string literal of aText (UTF-8 kept, controls escaped).
std::string dzJsonString(const std::string& aText);
// aText cut to aMaxChars characters with "... (N chars)" after it when
// longer; BLOB bytes as hex, the first aMaxBytes of them, with their count.
std::string dzCutMemo(const std::u16string& aText, std::size_t aMaxChars);
std::string dzCutBlob(const std::vector<std::uint8_t>& aBytes, std::size_t aMaxBytes);
std::string dzHex(const std::vector<std::uint8_t>& aBytes);
