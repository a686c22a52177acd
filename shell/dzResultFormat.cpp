/*
 * Turns result cells that are already text into the shell's three output forms. dzFormatTable
 * measures every header and cell by display width first, then writes a rule, the header, one
 * padded line per row and a closing rule. CSV and JSON are written a row at a time by
 * dzFormatCsvHeader, dzFormatCsvRow and dzFormatJsonRow, so a caller can stream them. A column's
 * kind decides right alignment in the table and whether a JSON value goes out bare. dzCutMemo,
 * dzCutBlob and dzHex shorten or encode memo and byte values before they become cell text.
 */
#include "dzResultFormat.h"

#include <cstdio>

#include "plString.h"
#include "plTerminal.h"

namespace {

// A value on one table line: control characters made visible.
std::string dzOneLine(const std::string& aText) {
  std::string out;
  out.reserve(aText.size());
  for (char c : aText) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Pads by display width, not byte count, so a wide character that takes two columns needs one
// space less. A fill at or below zero adds nothing, as when the text is as wide as aWidth or
// wider. Numbers are padded on the left so that they line up on the right.
void dzPad(std::string& aOut, const std::string& aText, std::int32_t aWidth, bool aRight) {
  const std::int32_t fill = aWidth - platform::displayWidth(aText);
  if (aRight && fill > 0) aOut.append(static_cast<std::size_t>(fill), ' ');
  aOut += aText;
  if (!aRight && fill > 0) aOut.append(static_cast<std::size_t>(fill), ' ');
}

}  // namespace

std::string dzFormatTable(const std::vector<TdzColumn>& aColumns, const std::vector<TdzRow>& aRows,
                          const std::string& aNull) {
  // Each width starts at 0 and is raised to the header's width and then to every shown cell's
  // width. For example, header "id" (2) with cells "7" and "1234" gives 4.
  std::vector<std::int32_t> widths(aColumns.size(), 0);
  std::vector<std::vector<std::string>> shown(aRows.size());
  for (std::size_t c = 0; c < aColumns.size(); ++c) widths[c] = platform::displayWidth(aColumns[c].name);
  for (std::size_t r = 0; r < aRows.size(); ++r) {
    shown[r].resize(aColumns.size());
    // A row shorter than the column list leaves its remaining shown cells empty, as resize made
    // them. Cells past the column count are ignored.
    for (std::size_t c = 0; c < aColumns.size() && c < aRows[r].size(); ++c) {
      shown[r][c] = aRows[r][c].null ? aNull : dzOneLine(aRows[r][c].text);
      widths[c] = std::max(widths[c], platform::displayWidth(shown[r][c]));
    }
  }
  std::string rule = "+";
  // Two extra dashes per column cover the single space on each side of a padded cell: width 4
  // gives "+------+".
  for (std::int32_t w : widths) rule += std::string(static_cast<std::size_t>(w) + 2, '-') + "+";
  rule += "\n";
  std::string out = rule + "|";
  for (std::size_t c = 0; c < aColumns.size(); ++c) {
    out += " ";
    dzPad(out, aColumns[c].name, widths[c], false);
    out += " |";
  }
  out += "\n" + rule;
  for (const auto& row : shown) {
    out += "|";
    for (std::size_t c = 0; c < aColumns.size(); ++c) {
      out += " ";
      dzPad(out, row[c], widths[c], aColumns[c].kind == TdzKind::number);
      out += " |";
    }
    out += "\n";
  }
  // With no rows, the rule under the header is the last line; otherwise a rule also closes the
  // body.
  if (!shown.empty()) out += rule;
  return out;
}

namespace {

std::string dzCsvField(const std::string& aText) {
  // A field with no comma, quote, CR or LF goes out unchanged. Any other field is wrapped in
  // quotes with each inner quote doubled, so a"b becomes "a""b".
  if (aText.find_first_of(",\"\r\n") == std::string::npos) return aText;
  std::string out = "\"";
  for (char c : aText) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string dzFormatCsvHeader(const std::vector<TdzColumn>& aColumns) {
  std::string out;
  for (std::size_t c = 0; c < aColumns.size(); ++c) {
    if (c) out += ",";
    out += dzCsvField(aColumns[c].name);
  }
  return out + "\r\n";
}

std::string dzFormatCsvRow(const TdzRow& aRow, const std::string& aNull) {
  std::string out;
  for (std::size_t c = 0; c < aRow.size(); ++c) {
    if (c) out += ",";
    out += dzCsvField(aRow[c].null ? aNull : aRow[c].text);
  }
  return out + "\r\n";
}

std::string dzJsonString(const std::string& aText) {
  std::string out = "\"";
  for (char ch : aText) {
    // The byte is compared as unsigned, so UTF-8 bytes of 0x80 and up fall to the default branch
    // and are copied unescaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

namespace {

// A JSON number as RFC 8259 writes one; anything else (an infinity) is quoted.
bool dzIsJsonNumber(const std::string& aText) {
  std::size_t i = 0;
  // Consumes a run of ASCII digits starting at i and reports whether there was at least one.
  auto digits = [&] {
    const std::size_t from = i;
    while (i < aText.size() && aText[i] >= '0' && aText[i] <= '9') ++i;
    return i > from;
  };
  if (i < aText.size() && aText[i] == '-') ++i;
  if (!digits()) return false;
  if (i < aText.size() && aText[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < aText.size() && (aText[i] == 'e' || aText[i] == 'E')) {
    ++i;
    if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // Only a match of the whole text counts. "12abc" stops at 'a', "1." fails the digit check after
  // the point, and ".5" fails the first digit check.
  return i == aText.size();
}

}  // namespace

std::string dzFormatJsonRow(const std::vector<TdzColumn>& aColumns, const TdzRow& aRow) {
  std::string out = "{";
  // Cells past the column list, and columns past the row, are left out of the object.
  for (std::size_t c = 0; c < aColumns.size() && c < aRow.size(); ++c) {
    if (c) out += ",";
    out += dzJsonString(aColumns[c].name) + ":";
    const TdzCell& cell = aRow[c];
    // A boolean's text goes out bare, since cells of that kind hold true or false. A number goes
    // out bare only when it parses, so a number text such as "1." is written as a quoted string.
    if (cell.null)
      out += "null";
    else if (aColumns[c].kind == TdzKind::boolean)
      out += cell.text;
    else if (aColumns[c].kind == TdzKind::number && dzIsJsonNumber(cell.text))
      out += cell.text;
    else
      out += dzJsonString(cell.text);
  }
  return out + "}\n";
}

std::string dzCutMemo(const std::u16string& aText, std::size_t aMaxChars) {
  // Characters, not code units: a surrogate pair is one.
  std::size_t chars = 0, cut = aText.size();
  // A code unit from 0xDC00 to 0xDFFF, the second half of a surrogate pair, is not counted, so a
  // pair counts once. cut keeps the index of the unit where character aMaxChars+1 begins. For
  // example, aMaxChars 2 on "abc" gives cut 2 and chars 3.
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] >= 0xDC00 && aText[i] <= 0xDFFF) continue;
    if (chars == aMaxChars) cut = i;
    ++chars;
  }
  // Within the limit the whole text is converted. Otherwise the first aMaxChars characters are
  // followed by the total count, e.g. "ab... (3 chars)".
  if (chars <= aMaxChars) return platform::toUtf8(aText);
  return platform::toUtf8(aText.substr(0, cut)) + "... (" + std::to_string(chars) + " chars)";
}

std::string dzHex(const std::vector<std::uint8_t>& aBytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(aBytes.size() * 2);
  for (std::uint8_t b : aBytes) {
    // High nibble first, in upper-case digits: byte 0x1F becomes "1F".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string dzCutBlob(const std::vector<std::uint8_t>& aBytes, std::size_t aMaxBytes) {
  const bool cut = aBytes.size() > aMaxBytes;
  std::vector<std::uint8_t> head(aBytes.begin(),
                                 aBytes.begin() + static_cast<std::ptrdiff_t>(cut ? aMaxBytes : aBytes.size()));
  // The total byte count is always shown, and an ellipsis inside the quotes marks a cut. For
  // example, 20 bytes with aMaxBytes 16 give 32 hex digits, then "...' (20 bytes)".
  return "X'" + dzHex(head) + (cut ? "...' (" : "' (") + std::to_string(aBytes.size()) + " bytes)";
}
