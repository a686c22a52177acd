// The texts of the SQL-text fuzzer (sql_text_fuzz): seeds, mutations and
// hostile shapes, each batch of texts drawn from one seed.
//
// A text is kept as bytes: UTF-8, where a byte that starts no valid sequence
// and an encoded surrogate (ED A0..BF xx) stand for lone surrogates, so the
// fuzzer reaches the engine with what no strict conversion would let
// through. toWire gives the UTF-16 a client sends; escapeText/unescapeText
// write a text on one line and read it back, for repros and replay files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sqlFuzzEngines.h"
#include "sqlFuzzGen.h"

namespace sqltextfuzz {

struct TText {
  std::string sql;
  // Whether values are set before the run (even none), and which.
  bool setValues = false;
  sqlfuzz::TParams values;
  // What a right answer is beyond rows or a clear error: rows (a valid text
  // within the documented limits); rows whose first value is not negative
  // or a clear error (a literal beyond BIGINT); no row or a clear error.
  enum TCheck : std::uint8_t { kAny, kAnswers, kNotNegative, kNoRows };
  TCheck check = kAny;
};

struct TCorpus {
  std::vector<std::string> seeds;     // whole statements
  std::vector<std::string> keywords;  // the tokenizer's keywords, in capitals
};

// The statements written in C++ string literals of the sources under aDir
// (adjacent literals joined, escapes decoded), those that begin with a
// statement's keyword; in file order, each once.
std::vector<std::string> collectStatements(const std::string& aDir);
// One text per line (escapeText's form); '#' starts a comment line.
std::vector<std::string> readSeedFile(const std::string& aPath);
// The keywords of the tokenizer's own table (the tokenizer must be started).
std::vector<std::string> grammarKeywords();

// The statements every batch starts with: a few tables with rows of edge
// values, a function, a view.
std::vector<TText> prologue();

// aCount texts (a few more when a shape needs several statements) from aSeed.
std::vector<TText> generateBatch(std::uint64_t aSeed, const TCorpus& aCorpus, int aCount);

// One text of every hostile shape the generator has (each nesting kind at
// 30, 200 and 5,000 levels, each self-reference, each wide kind at 1,000,
// each text with marks without values, DEFAULTs of edge values): the quick
// pass's first batch, so that every shape is tried on every run.
std::vector<TText> sweepBatch();

// The pieces of a text, whose concatenation is the text: names, numbers,
// quoted strings, operators, white space, single bytes.
std::vector<std::string> splitTokens(const std::string& aText);

std::u16string toWire(const std::string& aText);
std::string escapeText(const std::string& aText);
std::string unescapeText(const std::string& aLine);
// The lines after a text in a repro: "-- values: ..." of a text that sets
// values, "-- check: ..." of one with a check; empty for neither.
std::string notesOf(const TText& aText);
// Reads one of those lines into aText; false when aLine is not one.
bool parseNoteLine(const std::string& aLine, TText& aText);

}  // namespace sqltextfuzz
