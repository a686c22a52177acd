/*
 * Collects SQL statement texts from the string literals of C++ test sources and from seed files,
 * then builds batches of texts from them: byte and token mutations, splices of two seeds, and
 * generated shapes such as deep nesting, out-of-range integer literals, very long lists,
 * self-referring routines and views, and texts with "?" marks. All random choices in a batch come
 * from one TRng seeded by generateBatch, so a seed and the same corpus give the same batch. The
 * corpus supplies seeds and keywords; prologue creates the tables t1, t2 and tab0, the routines f1
 * and fnest and the view v1 that many generated texts name. sweepBatch gives a fixed batch with no
 * randomness. The text helpers split SQL into tokens, convert bytes to UTF-16 units, escape texts
 * to one line each for seed files, and write and read the "-- values:" and "-- check:" note lines
 * kept beside a text.
 */
#include "sqlTextFuzzGen.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

#include "nxSQLTok.h"
#include "plString.h"

namespace sqltextfuzz {

using sqlfuzz::TRng;
using sqlfuzz::TValue;

namespace {

// Names may start with '#' or '$' as well as a letter or underscore, so a name such as #DUMMY
// stays one token in splitTokens and one word in literalsOf.
bool isIdStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c == '$'; }
bool isIdPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$'; }

// ------------------------------------------------------------ C++ literals

// Decodes the body of an ordinary C++ string literal (escapes as C++ has them).
std::string decodeCpp(const std::string& aBody) {
  std::string out;
  for (std::size_t i = 0; i < aBody.size(); ++i) {
    const char c = aBody[i];
    // A backslash that is the last character of the body is kept as it stands.
    if (c != '\\' || i + 1 >= aBody.size()) {
      out += c;
      continue;
    }
    const char e = aBody[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        // At most two hex digits are read: "\x41" gives 'A', and "\x" with no digit after it gives
        // a NUL byte.
        while (i + 1 < aBody.size() && std::isxdigit(static_cast<unsigned char>(aBody[i + 1])) && n < 2) {
          v = v * 16 + unsigned(std::stoi(std::string(1, aBody[++i]), nullptr, 16));
          ++n;
        }
        out += char(v);
        break;
      }
      case 'u': {
        if (i + 4 < aBody.size()) {
          const unsigned v = unsigned(std::stoul(aBody.substr(i + 1, 4), nullptr, 16));
          i += 4;
          // As three bytes, lone surrogates too.
          if (v < 0x80) {
            out += char(v);
          } else if (v < 0x800) {
            out += char(0xC0 | (v >> 6));
            out += char(0x80 | (v & 0x3F));
          } else {
            out += char(0xE0 | (v >> 12));
            out += char(0x80 | ((v >> 6) & 0x3F));
            out += char(0x80 | (v & 0x3F));
          }
        }
        break;
      }
      // Any other escaped character, such as a quote or a backslash, stands for itself.
      default: out += e; break;
    }
  }
  return out;
}

// The first words that make a literal count as a statement in looksLikeStatement.
const char* const kStatementWords[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP",   "ALTER",
                                       "WITH",   "CALL",   "EXECUTE", "BEGIN", "SET",    "START",  "COMMIT",
                                       "ROLLBACK", "VALUES", "DECLARE", "GRANT", "REVOKE", "TRUNCATE"};

bool looksLikeStatement(const std::string& aText) {
  std::size_t i = 0;
  while (i < aText.size() && (aText[i] == ' ' || aText[i] == '\n' || aText[i] == '\t' || aText[i] == '(')) ++i;
  std::size_t j = i;
  while (j < aText.size() && std::isalpha(static_cast<unsigned char>(aText[j]))) ++j;
  // The word must be followed by a space: "SELECT\n1" and a literal that is only "SELECT" are both
  // refused. The comparison below is exact, so "select 1" is refused too.
  if (j == i || j >= aText.size() || aText[j] != ' ') return false;
  // In capitals, as the tests write statements (test names are in lower case).
  const std::string word = aText.substr(i, j - i);
  for (const char* w : kStatementWords)
    if (word == w) return true;
  return false;
}

// The string literals of one C++ file, adjacent ones joined.
std::vector<std::string> literalsOf(const std::string& aSource) {
  std::vector<std::string> out;
  std::string current;
  bool open = false;  // a literal ended and only blanks followed
  std::size_t i = 0;
  // Ends the run of joined literals; only pushes when a literal was seen since the last flush, so
  // flushing after punctuation or a name adds nothing.
  const auto flush = [&]() {
    if (open) out.push_back(current);
    current.clear();
    open = false;
  };
  while (i < aSource.size()) {
    const char c = aSource[i];
    // Comments are skipped without a flush, so two literals with a comment between them are still
    // joined into one.
    if (c == '/' && i + 1 < aSource.size() && aSource[i + 1] == '/') {
      while (i < aSource.size() && aSource[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < aSource.size() && aSource[i + 1] == '*') {
      const std::size_t end = aSource.find("*/", i + 2);
      i = end == std::string::npos ? aSource.size() : end + 2;
      continue;
    }
    // A character literal ends the run; a backslash skips two bytes, so '\'' is passed over whole.
    if (c == '\'') {  // a character literal
      flush();
      ++i;
      while (i < aSource.size() && aSource[i] != '\'') i += aSource[i] == '\\' ? 2 : 1;
      ++i;
      continue;
    }
    // A raw string R"delim( ... )delim" or an ordinary quoted literal.
    if (c == '"' || (c == 'R' && i + 1 < aSource.size() && aSource[i + 1] == '"')) {
      // A prefix (u, u8, L) before the quote was taken as a name: harmless.
      if (c == 'R') {
        const std::size_t paren = aSource.find('(', i + 2);
        // A raw literal with no '(' or no closing delimiter ends the scan; the final flush still
        // keeps what was joined before it.
        if (paren == std::string::npos) break;
        // For R"x(ab)x" the delimiter searched for is )x" and the body taken is ab, with no escape
        // decoding.
        const std::string delim = ")" + aSource.substr(i + 2, paren - i - 2) + "\"";
        const std::size_t end = aSource.find(delim, paren + 1);
        if (end == std::string::npos) break;
        current += aSource.substr(paren + 1, end - paren - 1);
        i = end + delim.size();
      } else {
        std::size_t j = i + 1;
        while (j < aSource.size() && aSource[j] != '"' && aSource[j] != '\n') j += aSource[j] == '\\' ? 2 : 1;
        current += decodeCpp(aSource.substr(i + 1, j - i - 1));
        i = j + 1;
      }
      open = true;
      continue;
    }
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A name ends the run unless it is an encoding prefix directly before a quote.
    if (isIdStart(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < aSource.size() && isIdPart(static_cast<unsigned char>(aSource[j]))) ++j;
      const std::string word = aSource.substr(i, j - i);
      // u"..", u8"..", L"..": the prefix belongs to the literal that follows.
      if (!((word == "u" || word == "u8" || word == "L" || word == "uR" || word == "u8R" || word == "LR") &&
            j < aSource.size() && (aSource[j] == '"' || aSource[j] == 'R'))) {
        flush();
      }
      // For a name ending in R before a quote, such as u8R, scanning resumes at that R so the
      // raw-string branch above reads the literal on the next pass.
      i = word.back() == 'R' && j < aSource.size() && aSource[j] == '"' ? j - 1 : j;
      continue;
    }
    // Any other character, such as a comma or a parenthesis, ends the run: "a" "b" joins to ab,
    // but "a", "b" gives two texts.
    flush();
    ++i;
  }
  flush();
  return out;
}

// ------------------------------------------------------------ values for mutations

const char* const kOddLiterals[] = {
    "9223372036854775807", "9223372036854775808", "-9223372036854775808", "18446744073709551616",
    "99999999999999999999", "2147483647",         "-2147483648",          "4294967296",
    "1e308",               "-1e308",              "1e-308",               "1.7976931348623157e308",
    "0",                   "-0.0",                "0.0000000000000000000001", "123456789012345678901234567890.5",
    "NULL",                "''",                  "'abc'",                "'toolongvalue'",
    "X'00'",               "X'FFFFFFFF'",         "X''",                  "DATE '0001-01-01'",
    "DATE '9999-12-31'",   "DATE '2024-02-29'",   "TIMESTAMP '9999-12-31 23:59:59.999'",
    "TIME '23:59:59'",     "INTERVAL '1' DAY",    "INTERVAL '-99999' YEAR", "CURRENT_DATE",
    "CURRENT_TIMESTAMP",   "?",                   "TRUE",                 "FALSE",
    "UNKNOWN",             "'\xED\xB3\x9F'",      "'\xFF\xFE'",           "'a''b'",
    "CAST(2147483647 AS DATE)", "CAST(1e300 AS TIMESTAMP)", "CAST(X'FFFFFFFF' AS BCD(10,2))", "1e308 * 10"};

// Names used for calls in oddExpression; f1 is a routine prologue creates.
const char* const kFunctions[] = {"ABS",   "MOD",       "UPPER",    "LOWER",  "TRIM",     "CHAR_LENGTH", "SUBSTRING",
                                  "COALESCE", "NULLIF", "ROUND",    "FLOOR",  "CEILING",  "POWER",       "SQRT",
                                  "EXP",   "LN",        "LOG10",    "SIGN",   "POSITION", "CONCAT",      "EXTRACT",
                                  "CAST",  "f1",        "COUNT",    "SUM",    "AVG",      "MIN",         "MAX"};

// Types for CAST, column DEFAULT tests and DECLARE in generated procedures.
const char* const kTypes[] = {"INTEGER", "BIGINT", "SMALLINT", "TINYINT", "DOUBLE PRECISION", "FLOAT",
                              "NUMERIC(10,2)", "DECIMAL(32,4)", "BCD(10,2)", "CHAR(1)", "VARCHAR(5)", "DATE",
                              "TIME", "TIMESTAMP", "BOOLEAN", "BLOB", "NVARCHAR(3)", "INTERVAL DAY"};

// The columns of t1 as prologue creates it.
const char* const kColumns[] = {"i", "b", "d", "n", "s", "c", "dt", "ts", "bo"};

// Fragments byteMutation inserts at a random position of a text.
const char* const kOddBytes[] = {"'", "\"", "(", ")", ";", ",", "?", "\\", "[", "]", "--", "/*", "*/", "\x01",
                                 "\xFF", "\xC0\x80", "\xED\xA0\x80", "\xED\xB3\x9F", "\xE3\x81", "\xF4\x90\x80\x80",
                                 "\xEF\xBF\xBF", "\xE3\x80\x80", "\xEF\xBC\xA1", "\t", "\r\n", ":", "%%", "||"};

// The element count comes from the array type, so the range of the draw always matches the array.
template <std::size_t N>
const char* pick(TRng& aRng, const char* const (&aArray)[N]) {
  return aArray[aRng.below(int(N))];
}

std::string oneOf(TRng& aRng, std::initializer_list<const char*> aWords) {
  return aWords.begin()[aRng.below(int(aWords.size()))];
}

std::string repeat(const std::string& aUnit, int aCount) {
  std::string out;
  out.reserve(aUnit.size() * std::size_t(aCount));
  for (int k = 0; k < aCount; ++k) out += aUnit;
  return out;
}

// Depths for nested; the deepest ones build texts of hundreds of kilobytes.
int depthOf(TRng& aRng) {
  static const int kDepths[] = {5, 20, 29, 30, 31, 50, 100, 200, 201, 351, 1000, 5000, 20000, 100000};
  // The deepest ones less often: they are large.
  const int top = aRng.chance(20) ? int(std::size(kDepths)) : 10;
  return kDepths[aRng.below(top)];
}

// Returns a reference either to the fixed fallback or to a corpus element, so it stays valid only
// while aCorpus lives.
const std::string& seedOf(TRng& aRng, const TCorpus& aCorpus) {
  static const std::string kNone = "SELECT 1 FROM #DUMMY";
  if (aCorpus.seeds.empty()) return kNone;
  return aCorpus.seeds[std::size_t(aRng.below(int(aCorpus.seeds.size())))];
}

// With no keywords in the corpus, every keyword drawn is SELECT.
std::string keywordOf(TRng& aRng, const TCorpus& aCorpus) {
  if (aCorpus.keywords.empty()) return "SELECT";
  return aCorpus.keywords[std::size_t(aRng.below(int(aCorpus.keywords.size())))];
}

// A value expression of odd values: functions over edge literals and columns.
std::string oddExpression(TRng& aRng, int aDepth) {
  // Stops at depth 0 or at random; a leaf is a t1 column name or an edge literal, so the
  // expression may name columns that only exist in t1.
  if (aDepth <= 0 || aRng.chance(35)) return aRng.chance(30) ? pick(aRng, kColumns) : pick(aRng, kOddLiterals);
  // Both operands are built before the case is drawn, so their draws come first whatever case
  // follows; each level can double the leaves, so depth 3 gives at most eight from a and b.
  const std::string a = oddExpression(aRng, aDepth - 1);
  const std::string b = oddExpression(aRng, aDepth - 1);
  switch (aRng.below(9)) {
    case 0: return "(" + a + " " + oneOf(aRng, {"+", "-", "*", "/", "||", "%"}) + " " + b + ")";
    case 1: return std::string("CAST(") + a + " AS " + pick(aRng, kTypes) + ")";
    case 2: return "SUBSTRING(" + a + " FROM " + b + " FOR " + oddExpression(aRng, 0) + ")";
    case 3: return std::string("EXTRACT(") + oneOf(aRng, {"YEAR", "DAY", "ISOWEEK", "HOUR"}) +
                   " FROM " + a + ")";
    case 4: return "CASE WHEN " + a + " THEN " + b + " ELSE " + oddExpression(aRng, 0) + " END";
    case 5: return "(" + a + " " + oneOf(aRng, {"AND", "OR", "=", "<", "<>", "LIKE"}) + " " + b + ")";
    case 6: return "(" + a + " + INTERVAL '1' DAY)";
    default: {
      const std::string f = pick(aRng, kFunctions);
      // These three need keyword syntax inside their parentheses, so the plain call form is
      // replaced by ABS.
      if (f == "CAST" || f == "EXTRACT" || f == "SUBSTRING") return "ABS(" + a + ")";
      // One or two arguments whatever the function takes, so wrong argument counts are made too.
      return f + "(" + a + (aRng.chance(50) ? ", " + b : "") + ")";
    }
  }
}

// ------------------------------------------------------------ mutations

std::string byteMutation(TRng& aRng, std::string aText, const TCorpus& aCorpus) {
  // One to four edits, each at its own position; a position equal to the size appends.
  const int ops = 1 + aRng.below(4);
  for (int k = 0; k < ops; ++k) {
    // An empty text can only grow, by an insert at 0.
    const std::size_t at = aText.empty() ? 0 : std::size_t(aRng.below(int(aText.size()) + 1));
    switch (aRng.below(7)) {
      case 0:
        // Flips one of the eight bits of the byte.
        if (at < aText.size()) aText[at] = char(aText[at] ^ (1 << aRng.below(8)));
        break;
      case 1: aText.insert(at, pick(aRng, kOddBytes)); break;
      case 2:
        // Removes one to eight bytes; erase stops at the end of the text.
        if (at < aText.size()) aText.erase(at, std::size_t(1 + aRng.below(8)));
        break;
      case 3:
        if (at < aText.size()) {
          // Duplicates one to sixteen bytes in place, e.g. "ab" at 0 with length 1 becomes "aab".
          const std::string piece = aText.substr(at, std::size_t(1 + aRng.below(16)));
          aText.insert(at, piece);
        }
        break;
      case 4: aText.insert(at, " " + keywordOf(aRng, aCorpus) + " "); break;
      // A single byte from 0x80 to 0xFF, which alone is never a complete UTF-8 sequence.
      case 5: aText.insert(at, std::string(1, char(0x80 + aRng.below(128)))); break;
      default:
        // Any byte value, NUL included.
        if (at < aText.size()) aText[at] = char(aRng.below(256));
        break;
    }
  }
  return aText;
}

// splitTokens groups blanks into one token, so the first character decides whether a token is
// blank.
bool isBlank(const std::string& aToken) { return !aToken.empty() && (aToken[0] == ' ' || aToken[0] == '\n' || aToken[0] == '\t' || aToken[0] == '\r'); }

std::string join(const std::vector<std::string>& aTokens) {
  std::string out;
  for (const std::string& t : aTokens) out += t;
  return out;
}

// Edits whole tokens, so a quoted string or a word is replaced, moved or dropped as one.
std::string tokenMutation(TRng& aRng, const std::string& aText, const TCorpus& aCorpus) {
  std::vector<std::string> t = splitTokens(aText);
  const int ops = 1 + aRng.below(4);
  // Stops early if the edits erased every token.
  for (int k = 0; k < ops && !t.empty(); ++k) {
    const std::size_t at = std::size_t(aRng.below(int(t.size())));
    switch (aRng.below(7)) {
      case 0: t[at] = keywordOf(aRng, aCorpus); break;
      case 1: t[at] = pick(aRng, kOddLiterals); break;
      case 2: {
        const std::vector<std::string> other = splitTokens(seedOf(aRng, aCorpus));
        if (!other.empty()) t[at] = other[std::size_t(aRng.below(int(other.size())))];
        break;
      }
      case 3: t.erase(t.begin() + std::ptrdiff_t(at)); break;
      case 4: t.insert(t.begin() + std::ptrdiff_t(at), t[at]); break;
      // Swaps with a token drawn again, which may be the same one.
      case 5: std::swap(t[at], t[std::size_t(aRng.below(int(t.size())))]); break;
      default: t[at] = oddExpression(aRng, 2); break;
    }
    // Words that met keep a blank between them.
    if (at < t.size() && !isBlank(t[at])) {
      t.insert(t.begin() + std::ptrdiff_t(at), " ");
      t.insert(t.begin() + std::ptrdiff_t(std::min(at + 2, t.size())), " ");
    }
  }
  return join(t);
}

// A prefix of one seed and a suffix of another, which may be the same seed; each cut may take all
// of its tokens or none.
std::string splice(TRng& aRng, const TCorpus& aCorpus) {
  const std::vector<std::string> a = splitTokens(seedOf(aRng, aCorpus));
  const std::vector<std::string> b = splitTokens(seedOf(aRng, aCorpus));
  const std::size_t cutA = a.empty() ? 0 : std::size_t(aRng.below(int(a.size()) + 1));
  const std::size_t cutB = b.empty() ? 0 : std::size_t(aRng.below(int(b.size()) + 1));
  std::string out;
  for (std::size_t k = 0; k < cutA; ++k) out += a[k];
  out += " ";
  for (std::size_t k = cutB; k < b.size(); ++k) out += b[k];
  return out;
}

// Each shape wraps its core in aDepth copies of one construct: shape 0 with depth 2 gives "SELECT
// ((1)) FROM #DUMMY", shape 2 with depth 1 gives "SELECT * FROM (SELECT * FROM t1) q".
std::string nestedShape(int aShape, int aDepth) {
  switch (aShape) {
    case 0: return "SELECT " + repeat("(", aDepth) + "1" + repeat(")", aDepth) + " FROM #DUMMY";
    case 1: return "SELECT 1 FROM #DUMMY WHERE " + repeat("NOT (", aDepth) + "1 = 1" + repeat(")", aDepth);
    case 2: return "SELECT * FROM " + repeat("(SELECT * FROM ", aDepth) + "t1" + repeat(") q", aDepth);
    case 3: return "SELECT " + repeat("CASE WHEN i = 1 THEN ", aDepth) + "1" + repeat(" ELSE 0 END", aDepth) + " FROM t1";
    case 4: return "SELECT " + repeat("ABS(", aDepth) + "-1" + repeat(")", aDepth) + " FROM #DUMMY";
    case 5:
      return "SELECT 1 FROM #DUMMY WHERE 1 IN " + repeat("(SELECT 1 FROM #DUMMY WHERE 1 IN ", aDepth) + "(1)" +
             repeat(")", aDepth);
    case 6: return repeat("BEGIN ", aDepth) + "SELECT 1 FROM #DUMMY;" + repeat(" END;", aDepth);
    case 7: return "SELECT " + repeat("-(", aDepth) + "1" + repeat(")", aDepth) + " FROM #DUMMY";
    // A routine no other text names: a mutated DROP ROUTINE f1 earlier in the batch made this valid text fail.
    case 8: return "SELECT " + repeat("fnest(", aDepth) + "1" + repeat(")", aDepth) + " FROM #DUMMY";
    case 9: return "SELECT * FROM t1 WHERE " + repeat("(i = 1 OR ", aDepth) + "i = 2" + repeat(")", aDepth);
    default: return "SELECT " + repeat("COALESCE(i, ", aDepth) + "1" + repeat(")", aDepth) + " FROM t1";
  }
}

// Deep nesting of one kind. Up to 200 levels a valid text must answer rows.
constexpr int kNestedShapes = 11;

// The depth comes from depthOf, so 201, 351 and the larger depths carry no check and may answer or
// fail.
TText nested(TRng& aRng, int aDepth) {
  const int shape = aRng.below(kNestedShapes);
  TText t{nestedShape(shape, aDepth), false, {}};
  if (aDepth <= 200) t.check = TText::kAnswers;
  return t;
}

// Integer literals at and beyond BIGINT's ends: never a wrapped value.
const char* const kBig[] = {"9223372036854775808", "18446744073709551616", "99999999999999999999",
                           "9223372036854775807", "170141183460469231731687303715884105728"};

// Kind 0 must give no rows, as each literal in kBig is positive; kind 1 ignores the literal and
// asks that BIGINT's lowest value be answered at all; kinds 2 and 3 must show no negative value.
TText bigLiteralKind(int aKind, const std::string& big) {
  switch (aKind) {
    case 0: {
      TText t{"SELECT 1 FROM #DUMMY WHERE " + big + " < 0", false, {}};
      t.check = TText::kNoRows;
      return t;
    }
    case 1: {
      TText t{"SELECT -9223372036854775808 FROM #DUMMY", false, {}};
      t.check = TText::kAnswers;
      return t;
    }
    case 2: {
      TText t{"SELECT " + big + " + 0 FROM #DUMMY", false, {}};
      t.check = TText::kNotNegative;
      return t;
    }
    default: {
      TText t{"SELECT " + big + " FROM #DUMMY", false, {}};
      t.check = TText::kNotNegative;
      return t;
    }
  }
}

// The kind is drawn from four and the literal from all five of kBig.
TText bigLiteral(TRng& aRng) { return bigLiteralKind(aRng.below(4), pick(aRng, kBig)); }

// Long texts: literals, lists, chains of the same clause.
constexpr int kWideKinds = 9;

// n scales the text: kind 0 with n 10 gives a literal of 500 x's, kind 2 with n 10 an IN list of
// the 40 numbers 0 to 39.
std::string wideKind(int aKind, int n) {
  switch (aKind) {
    case 0: return "SELECT '" + std::string(std::size_t(n) * 50, 'x') + "' FROM #DUMMY";
    case 1: return "SELECT " + std::string(std::size_t(n), '9') + " FROM #DUMMY";
    case 2: {
      std::string list = "0";
      for (int k = 1; k < n * 4; ++k) list += ", " + std::to_string(k);
      return "SELECT * FROM t1 WHERE i IN (" + list + ")";
    }
    // Set operations are capped at 3000 repetitions whatever n is.
    case 3: return "SELECT i FROM t1" + repeat(" UNION SELECT i FROM t1", std::min(n, 3000));
    case 4: return "SELECT i FROM t1" + repeat(" EXCEPT SELECT i FROM t2", std::min(n, 3000));
    case 5: {
      // Past the first table, tables of one row: a cross join of 50 tables of
      // three rows has 3^50 rows, more than any engine counts.
      std::string from = "t2 a0";
      // min(n, 2000) / 2 tables in all: n 10 gives t2 and four #DUMMY copies, n 20000 gives t2 and
      // 999 copies.
      for (int k = 1; k < std::min(n, 2000) / 2; ++k) from += ", #DUMMY a" + std::to_string(k);
      return "SELECT COUNT(*) FROM " + from;
    }
    case 6: return "SELECT * FROM t1 WHERE i = 1" + repeat(" AND i = 1", n * 4);
    case 7: {
      std::string cols = "1";
      for (int k = 1; k < n; ++k) cols += ", " + std::to_string(k);
      return "SELECT " + cols + " FROM #DUMMY";
    }
    // The n quotes and the closing one give n + 1 after a; for even n the doubled pairs make one
    // literal, e.g. n 2 gives 'a''' whose value is a followed by one quote.
    default: return "SELECT 'a" + std::string(std::size_t(n), '\'') + "' FROM #DUMMY";
  }
}

std::string wide(TRng& aRng) {
  static const int kCounts[] = {10, 100, 500, 1000, 2000, 5000, 20000};
  const int n = kCounts[aRng.below(int(std::size(kCounts)))];
  return wideKind(aRng.below(kWideKinds), n);
}

// Routines and views over themselves: two or more statements.
constexpr int kRecursiveKinds = 7;

// aName is a suffix that keeps the objects of one group apart from any other group in the batch.
// Kinds 0 to 3 name themselves directly; kinds 4 and 6 make a cycle by dropping the first object
// and creating it again over the second; kind 5 ends after aDepth calls, e.g. fb(100) returns 100.
std::vector<std::string> recursiveKind(int aKind, int aName, int aDepth) {
  const std::string k = std::to_string(aName);
  switch (aKind) {
    case 0:
      return {"CREATE FUNCTION r" + k + "(a INTEGER) RETURNS INTEGER RETURN r" + k + "(a + 1)",
              "SELECT r" + k + "(1) FROM #DUMMY"};
    case 1:
      return {"CREATE PROCEDURE rp" + k + "(IN a INTEGER) BEGIN CALL rp" + k + "(a + 1); END", "CALL rp" + k + "(1)"};
    case 2:
      return {"CREATE PROCEDURE pe" + k + "() BEGIN EXECUTE IMMEDIATE 'CALL pe" + k + "()'; END", "CALL pe" + k + "()"};
    case 3: return {"CREATE VIEW vs" + k + " AS SELECT * FROM vs" + k, "SELECT * FROM vs" + k};
    case 4:
      return {"CREATE VIEW va" + k + " AS SELECT * FROM t1", "CREATE VIEW vb" + k + " AS SELECT * FROM va" + k,
              "DROP VIEW va" + k, "CREATE VIEW va" + k + " AS SELECT * FROM vb" + k, "SELECT * FROM vb" + k};
    case 5:
      return {"CREATE FUNCTION fb" + k + "(a INTEGER) RETURNS INTEGER RETURN CASE WHEN a <= 0 THEN 0 ELSE fb" + k +
                  "(a - 1) + 1 END",
              "SELECT fb" + k + "(" + std::to_string(aDepth) + ") FROM #DUMMY"};
    default:
      return {"CREATE FUNCTION ma" + k + "(a INTEGER) RETURNS INTEGER RETURN a",
              "CREATE FUNCTION mb" + k + "(a INTEGER) RETURNS INTEGER RETURN ma" + k + "(a)", "DROP FUNCTION ma" + k,
              "CREATE FUNCTION ma" + k + "(a INTEGER) RETURNS INTEGER RETURN mb" + k + "(a)",
              "SELECT ma" + k + "(1) FROM #DUMMY"};
  }
}

// The depth is only used by kind 5.
std::vector<std::string> recursive(TRng& aRng, int aName) {
  static const int kDepths[] = {10, 100, 500, 1000, 5000};
  return recursiveKind(aRng.below(kRecursiveKinds), aName, kDepths[aRng.below(5)]);
}

// Doubles each quote inside, so a'b becomes 'a''b', a literal EXECUTE IMMEDIATE can take.
std::string quoted(const std::string& aText) {
  std::string out = "'";
  for (char c : aText) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Values to bind to "?" marks: NULL, the int64 extremes, doubles near the range ends, an empty and
// a 300-character text, or a small integer from -2 to 2.
TValue oddValue(TRng& aRng) {
  switch (aRng.below(8)) {
    case 0: return TValue::null();
    case 1: return TValue::integer(INT64_MAX);
    case 2: return TValue::integer(INT64_MIN);
    case 3: return TValue::real(1e308);
    case 4: return TValue::real(-1e-308);
    case 5: return TValue::text("");
    case 6: return TValue::text(std::string(300, 'z'));
    default: return TValue::integer(aRng.below(5) - 2);
  }
}

// A text with "?" marks, run with none, too few, too many or odd values.
const char* const kParamShapes[] = {
      "SELECT f1(?) FROM #DUMMY", "SELECT DATE '2020-01-01' - ? FROM #DUMMY", "SELECT ? + ? FROM #DUMMY",
      "SELECT * FROM t1 WHERE i = ?", "SELECT CAST(? AS DATE) FROM #DUMMY", "INSERT INTO t2 VALUES (?, ?)",
      "SELECT SUBSTRING(s FROM ? FOR ?) FROM t1", "SELECT * FROM t1 WHERE dt > ? - INTERVAL '1' DAY",
      "SELECT MOD(?, ?) FROM #DUMMY", "SELECT TOP ? * FROM t1", "SELECT ? FROM #DUMMY ORDER BY 1",
      "SELECT ?"};

// Either a fixed shape with marks or a seed with marks put into it; the number of values is
// independent of the number of marks.
TText withParams(TRng& aRng, const TCorpus& aCorpus) {
  TText t;
  if (aRng.chance(70)) {
    t.sql = pick(aRng, kParamShapes);
  } else {
    // A seed with some literals and names made marks.
    std::vector<std::string> tokens = splitTokens(seedOf(aRng, aCorpus));
    // Only tokens starting with a digit or a quote can become "?", each with chance(60); names
    // stay as they are.
    for (std::string& tok : tokens)
      if (!tok.empty() && (std::isdigit(static_cast<unsigned char>(tok[0])) || tok[0] == '\'') && aRng.chance(60))
        tok = "?";
    t.sql = join(tokens);
  }
  // Without setValues the text runs with no binding at all; with it, zero to three values are
  // bound, which may be fewer or more than the marks.
  t.setValues = aRng.chance(75);
  if (t.setValues) {
    const int n = aRng.below(4);
    for (int k = 0; k < n; ++k) t.values.push_back(oddValue(aRng));
  }
  return t;
}

}  // namespace

// ------------------------------------------------------------ corpus

std::vector<std::string> collectStatements(const std::string& aDir) {
  // A directory error ends the walk, keeping the files found so far.
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(aDir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".cpp" || ext == ".h")) files.push_back(it->path());
  }
  // Sorting makes the seed order independent of directory iteration order, so a given RNG seed
  // picks the same seeds on each machine.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    for (std::string& text : literalsOf(buffer.str())) {
      // Literals over 4000 bytes and those not starting like a statement are left out; a text seen
      // in an earlier file is kept only once.
      if (text.size() > 4000 || !looksLikeStatement(text)) continue;
      if (seen.insert(text).second) out.push_back(std::move(text));
    }
  }
  return out;
}

// One statement per line in the escaped form escapeText writes; empty lines and lines starting
// with '#' are skipped.
std::vector<std::string> readSeedFile(const std::string& aPath) {
  std::vector<std::string> out;
  std::ifstream in(aPath, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(unescapeText(line));
  }
  return out;
}

// The names of token kinds from sqltFirstReserved through sqltLastKind, bounded by the size of the
// name table, as UTF-8.
std::vector<std::string> grammarKeywords() {
  std::vector<std::string> out;
  const auto names = nxSqlTokenNames();
  for (std::size_t kind = sqltFirstReserved; kind <= sqltLastKind && kind < names.size(); ++kind)
    out.push_back(platform::toUtf8(names[kind]));
  return out;
}

// The objects generated texts rely on: t1's columns match kColumns and its rows hold extreme and
// NULL values, t2 serves the EXCEPT, join and INSERT shapes, and f1 and fnest serve kFunctions and
// nested shape 8. #DUMMY is not created here.
std::vector<TText> prologue() {
  static const char* const kTexts[] = {
      "CREATE TABLE t1 (i INTEGER, b BIGINT, d DOUBLE PRECISION, n NUMERIC(10,2), s VARCHAR(24), c CHAR(4), "
      "dt DATE, ts TIMESTAMP, bo BOOLEAN)",
      "INSERT INTO t1 VALUES (1, 9223372036854775807, 1.5, 12.34, 'abc', 'x', DATE '2024-02-29', "
      "TIMESTAMP '2024-02-29 12:00:00', TRUE)",
      "INSERT INTO t1 VALUES (-2147483648, -9223372036854775807, -1e300, -99999999.99, '', '', DATE '0001-01-01', "
      "TIMESTAMP '0001-01-01 00:00:00', FALSE)",
      "INSERT INTO t1 VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
      "INSERT INTO t1 VALUES (2147483647, 0, 0, 0, 'ＡＢＣ 日本', 'zz', DATE '9999-12-31', "
      "TIMESTAMP '9999-12-31 23:59:59', NULL)",
      "CREATE TABLE t2 (i INTEGER, s VARCHAR(24))",
      "INSERT INTO t2 VALUES (1, 'a'), (2, 'b'), (NULL, NULL)",
      "CREATE TABLE tab0 (pk INTEGER PRIMARY KEY, col0 INTEGER, col1 DOUBLE PRECISION, col2 VARCHAR(24))",
      "INSERT INTO tab0 VALUES (0, 1, 2.5, 'x'), (1, NULL, -1, 'y')",
      "CREATE FUNCTION f1(a INTEGER) RETURNS INTEGER RETURN a + 1",
      "CREATE FUNCTION fnest(a INTEGER) RETURNS INTEGER RETURN a + 1",
      "CREATE VIEW v1 AS SELECT i, s FROM t1"};
  std::vector<TText> out;
  for (const char* s : kTexts) out.push_back(TText{s, false, {}});
  return out;
}

// Roll ranges: 0-4 a seed as it is, 5-24 byte mutation, 25-46 token mutation, 47-54 splice, 55-62
// deep nesting, 63-64 big literal, 65-67 long text, 68-73 recursive group, 74-80 EXECUTE
// IMMEDIATE, 81-87 marks, 88-95 odd expressions, 96-99 keyword runs.
std::vector<TText> generateBatch(std::uint64_t aSeed, const TCorpus& aCorpus, int aCount) {
  TRng rng(aSeed);
  std::vector<TText> out;
  // One counter for every created name in the batch, so r1, px2 and tc3 never clash with each
  // other.
  int names = 0;
  // The size is checked only before each roll, so a group of up to five statements can take the
  // batch past aCount.
  while (int(out.size()) < aCount) {
    const int roll = rng.below(100);
    const auto add = [&](std::string aSql) { out.push_back(TText{std::move(aSql), false, {}}); };
    if (roll < 5) {
      add(seedOf(rng, aCorpus));
    } else if (roll < 25) {
      add(byteMutation(rng, seedOf(rng, aCorpus), aCorpus));
    } else if (roll < 47) {
      add(tokenMutation(rng, seedOf(rng, aCorpus), aCorpus));
    } else if (roll < 55) {
      add(splice(rng, aCorpus));
    } else if (roll < 63) {
      out.push_back(nested(rng, depthOf(rng)));
    } else if (roll < 65) {
      out.push_back(bigLiteral(rng));
    } else if (roll < 68) {
      add(wide(rng));
    } else if (roll < 74) {
      // Each statement of a group is mutated on its own with chance(15), which may break the
      // group's later statements.
      for (std::string& s : recursive(rng, ++names)) add(rng.chance(15) ? tokenMutation(rng, s, aCorpus) : s);
    } else if (roll < 81) {
      // A mutated text run by EXECUTE IMMEDIATE, alone or inside a procedure.
      const std::string inner =
          rng.chance(50) ? tokenMutation(rng, seedOf(rng, aCorpus), aCorpus) : byteMutation(rng, seedOf(rng, aCorpus), aCorpus);
      if (rng.chance(50)) {
        add("EXECUTE IMMEDIATE " + quoted(inner));
      } else {
        // A procedure holds the EXECUTE IMMEDIATE and the next text calls it.
        const std::string p = "px" + std::to_string(++names);
        add("CREATE PROCEDURE " + p + "() BEGIN EXECUTE IMMEDIATE " + quoted(inner) + "; END");
        add("CALL " + p + "()");
      }
    } else if (roll < 88) {
      out.push_back(withParams(rng, aCorpus));
    } else if (roll < 96) {
      const std::string e = oddExpression(rng, 3);
      switch (rng.below(5)) {
        case 0: add("INSERT INTO t1 (" + std::string(pick(rng, kColumns)) + ") VALUES (" + e + ")"); break;
        case 1:
          add("CREATE TABLE tc" + std::to_string(++names) + " (a " + pick(rng, kTypes) + " DEFAULT " +
              oddExpression(rng, 1) + ")");
          break;
        case 2: add("SELECT " + e + " FROM t1 ORDER BY " + oddExpression(rng, 1)); break;
        case 3:
          add("CREATE PROCEDURE q" + std::to_string(++names) + "() BEGIN DECLARE v " + pick(rng, kTypes) +
              "; SET v = " + e + "; END");
          // names is not increased again, so the CALL names the procedure just created.
          add("CALL q" + std::to_string(names) + "()");
          break;
        default: add("SELECT " + e + " FROM #DUMMY"); break;
      }
    } else {
      // Keywords in a row, a statement's first words and then nonsense.
      std::string s = keywordOf(rng, aCorpus);
      const int n = 1 + rng.below(8);
      for (int k = 0; k < n; ++k) s += " " + (rng.chance(70) ? keywordOf(rng, aCorpus) : pick(rng, kOddLiterals));
      add(s);
    }
  }
  return out;
}

// No randomness: each nested shape at depths 30, 200 and 5000, each recursive kind with names 900
// and up and depth 100, each big-literal kind once, each marked shape unbound and bound with no
// values, each long kind at n 1000, and each type with five defaults.
std::vector<TText> sweepBatch() {
  std::vector<TText> out;
  const auto add = [&](std::string aSql) { out.push_back(TText{std::move(aSql), false, {}}); };
  for (int shape = 0; shape < kNestedShapes; ++shape)
    for (int depth : {30, 200, 5000}) {
      TText t{nestedShape(shape, depth), false, {}};
      if (depth <= 200) t.check = TText::kAnswers;
      out.push_back(t);
    }
  for (int kind = 0; kind < kRecursiveKinds; ++kind)
    for (std::string& s : recursiveKind(kind, 900 + kind, 100)) add(s);
  // Kind k takes the k-th literal, so each kind is tried once and the last literal of kBig only
  // appears in random batches.
  for (int kind = 0; kind < 4; ++kind) out.push_back(bigLiteralKind(kind, kBig[kind]));
  for (const char* shape : kParamShapes) {
    out.push_back(TText{shape, false, {}});
    // setValues with an empty list binds zero values, which differs from not binding at all.
    out.push_back(TText{shape, true, {}});
  }
  for (int kind = 0; kind < kWideKinds; ++kind) add(wideKind(kind, 1000));
  for (const char* type : kTypes)
    for (const char* value : {"300", "-1e308", "1e308", "'abc'", "X'00'"})
      add("CREATE TABLE td" + std::to_string(out.size()) + " (a " + type + " DEFAULT " + value + ")");
  return out;
}

// ------------------------------------------------------------ texts

std::vector<std::string> splitTokens(const std::string& aText) {
  // Every byte lands in exactly one token and j is always past i, so joining the tokens gives back
  // the text unchanged.
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = aText.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    std::size_t j = i + 1;
    // Blanks of any mix form one token.
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      while (j < n && (aText[j] == ' ' || aText[j] == '\n' || aText[j] == '\t' || aText[j] == '\r')) ++j;
    } else if (isIdStart(c)) {
      while (j < n && isIdPart(static_cast<unsigned char>(aText[j]))) ++j;
    } else if (std::isdigit(c)) {
      while (j < n && (std::isalnum(static_cast<unsigned char>(aText[j])) || aText[j] == '.')) ++j;
    } else if (c == '\'' || c == '"') {
      while (j < n) {
        if (aText[j] == char(c)) {
          // A doubled quote stays inside the string; a string with no closing quote runs to the
          // end of the text.
          if (j + 1 < n && aText[j + 1] == char(c)) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
    } else if (c >= 0xC0) {
      while (j < n && (static_cast<unsigned char>(aText[j]) & 0xC0) == 0x80 && j - i < 4) ++j;
    } else if (j < n) {
      const std::string two = aText.substr(i, 2);
      // These pairs are one token; any other character is a token of its own.
      if (two == "<=" || two == ">=" || two == "<>" || two == "||" || two == "::" || two == "%%") j = i + 2;
    }
    out.push_back(aText.substr(i, j - i));
    i = j;
  }
  return out;
}

namespace {

// The length of the UTF-8 sequence at aAt (surrogates allowed) and its code
// point; 0 when the byte starts none.
int sequenceAt(const std::string& aText, std::size_t aAt, std::uint32_t& aValue) {
  const unsigned char c = static_cast<unsigned char>(aText[aAt]);
  // The lead byte's high bits give the length: 0xxxxxxx one byte, 110xxxxx two, 1110xxxx three,
  // 11110xxx four; any other lead byte starts no sequence.
  const int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || aAt + std::size_t(len) > aText.size()) return 0;
  std::uint32_t v = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (int k = 1; k < len; ++k) {
    const unsigned char d = static_cast<unsigned char>(aText[aAt + std::size_t(k)]);
    if ((d & 0xC0) != 0x80) return 0;
    v = (v << 6) | (d & 0x3Fu);
  }
  static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms, such as a two-byte form of a value below 0x80, and values above 0x10FFFF are
  // refused; the surrogate range is accepted.
  if (v < kMin[len] || v > 0x10FFFF) return 0;
  aValue = v;
  return len;
}

}  // namespace

// Converts bytes to UTF-16 units so invalid bytes still reach the engine and each stays distinct.
std::u16string toWire(const std::string& aText) {
  std::u16string out;
  out.reserve(aText.size());
  const std::size_t n = aText.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    std::uint32_t v = 0;
    const int len = sequenceAt(aText, i, v);
    if (len == 0) {
      // A byte that starts no sequence: a lone low surrogate that names it.
      out += char16_t(0xDC00 + c);
      ++i;
      continue;
    }
    if (v >= 0x10000) {
      // E.g. v 0x1F600: v - 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
      // 0xDE00.
      out += char16_t(0xD800 + ((v - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      out += char16_t(v);  // an encoded surrogate stays a lone one
    }
    i += std::size_t(len);
  }
  return out;
}

std::string escapeText(const std::string& aText) {
  // Valid UTF-8 (not surrogates) as it is; other bytes as \xNN.
  std::string out;
  const std::size_t n = aText.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = static_cast<unsigned char>(aText[i]);
    // Backslashes are doubled so unescapeText can tell them from escapes.
    if (c == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    // Newlines are escaped so each text takes one line of a seed file.
    if (c == '\n') {
      out += "\\n";
      ++i;
      continue;
    }
    // Printable ASCII passes as it is; tab, carriage return, other control bytes and 0x7F become
    // \xNN.
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
      continue;
    }
    std::uint32_t v = 0;
    const std::size_t len = std::size_t(sequenceAt(aText, i, v));
    // A surrogate's encoding and any invalid byte are written byte by byte, each as \xNN.
    if (len > 1 && !(v >= 0xD800 && v <= 0xDFFF)) {
      out += aText.substr(i, len);
      i += len;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
    }
  }
  return out;
}

std::string unescapeText(const std::string& aLine) {
  std::string out;
  for (std::size_t i = 0; i < aLine.size(); ++i) {
    // A backslash that ends the line is kept as it stands.
    if (aLine[i] != '\\' || i + 1 >= aLine.size()) {
      out += aLine[i];
      continue;
    }
    const char e = aLine[++i];
    if (e == 'n') {
      out += '\n';
    } else if (e == 'x' && i + 2 < aLine.size()) {
      out += char(std::stoi(aLine.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

namespace {

// Names of the checks as the note lines spell them; parseNoteLine matches only entries 1 to 3.
const char* const kCheckNames[] = {"", "answers", "not-negative", "no-rows"};

}  // namespace

// The values line is written whenever setValues holds, even with no values, so an empty binding
// reads back as one.
std::string notesOf(const TText& aText) {
  std::string out;
  if (aText.setValues) {
    out += "-- values:";
    // The first value follows a space, each later one a comma and a space.
    for (std::size_t k = 0; k < aText.values.size(); ++k) out += (k ? ", " : " ") + aText.values[k].show();
    out += "\n";
  }
  if (aText.check != TText::kAny) out += std::string("-- check: ") + kCheckNames[aText.check] + "\n";
  return out;
}

// True for a note line of either kind, false for any other line, which is then SQL; an unknown
// check name still counts as a note and leaves the check unchanged.
bool parseNoteLine(const std::string& aLine, TText& aText) {
  static const std::string kCheck = "-- check: ";
  if (aLine.rfind(kCheck, 0) == 0) {
    for (int k = 1; k < 4; ++k)
      if (aLine.substr(kCheck.size()) == kCheckNames[k]) aText.check = TText::TCheck(k);
    return true;
  }
  static const std::string kHead = "-- values:";
  if (aLine.rfind(kHead, 0) != 0) return false;
  aText.setValues = true;
  aText.values.clear();
  std::size_t i = kHead.size();
  while (i < aLine.size()) {
    while (i < aLine.size() && (aLine[i] == ' ' || aLine[i] == ',')) ++i;
    if (i >= aLine.size()) break;
    // A quoted value runs to the next quote and becomes a text value.
    if (aLine[i] == '\'') {
      const std::size_t end = aLine.find('\'', i + 1);
      aText.values.push_back(TValue::text(aLine.substr(i + 1, end - i - 1)));
      i = end == std::string::npos ? aLine.size() : end + 1;
      continue;
    }
    std::size_t j = aLine.find(',', i);
    if (j == std::string::npos) j = aLine.size();
    const std::string word = aLine.substr(i, j - i);
    // Other words run to the next comma: NULL, then words with '.', 'e', 'E' or 'n' as doubles,
    // which takes 1.5, 1e308, inf and nan, and anything else as a 64-bit integer.
    if (word == "NULL")
      aText.values.push_back(TValue::null());
    else if (word.find_first_of(".eEn") != std::string::npos)
      aText.values.push_back(TValue::real(std::stod(word)));
    else
      aText.values.push_back(TValue::integer(std::stoll(word)));
    i = j;
  }
  return true;
}

}  // namespace sqltextfuzz
