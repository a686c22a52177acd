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

// The pieces of a text, whose concatenation is the text: names, numbers,
// quoted strings, operators, white space, single bytes.
std::vector<std::string> splitTokens(const std::string& aText);

std::u16string toWire(const std::string& aText);
std::string escapeText(const std::string& aText);
std::string unescapeText(const std::string& aLine);
// "-- values: ..." of a text that sets values, or empty.
std::string valuesLine(const TText& aText);
// Reads valuesLine's form back into aText; false when aLine is not one.
bool parseValuesLine(const std::string& aLine, TText& aText);

}  // namespace sqltextfuzz
