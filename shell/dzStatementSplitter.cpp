/*
 * Splits buffered input into statements by running the engine's tokenizer over the whole buffer on
 * every Take, tracking block depth through keyword kinds looked up once in the constructor. Append
 * collects lines and restarts position tracking whenever only blanks or comments are waiting. Take
 * reports each statement with its position, and Consume drops the taken text while carrying the
 * line and column forward, so positions stay tied to the input.
 */
#include "dzStatementSplitter.h"

#include "nxSQLTok.h"

namespace {

// A missing keyword tree gives 0 for every keyword.
std::uint16_t dzKeywordKind(const char16_t* aWord) {
  const TTernaryTree* tree = nxSqlKeywordTree();
  return tree ? static_cast<std::uint16_t>(tree->Search(aWord)) : 0;
}

bool dzIsBlank(char16_t aChar) { return aChar == u' ' || aChar == u'\t' || aChar == u'\r' || aChar == u'\n'; }

// What follows the place where the tokenizer stopped starts a string, a
// quoted name or a comment that the next lines may close.
bool dzOpensUnclosed(std::u16string_view aRest) {
  std::size_t i = 0;
  while (i < aRest.size() && dzIsBlank(aRest[i])) ++i;
  // Nothing but blanks after the stop point also counts as unclosed, so the text waits for more
  // lines instead of being cut.
  if (i >= aRest.size()) return true;
  const char16_t c = aRest[i];
  if (c == u'\'' || c == u'"' || c == u'[') return true;
  if (c == u'/' && i + 1 < aRest.size() && aRest[i + 1] == u'*') return true;
  // X'..' and N'..' prefixes open a string as well; e.g. a rest of "N'abc" waits.
  if ((c == u'X' || c == u'x' || c == u'N' || c == u'n') && i + 1 < aRest.size() && aRest[i + 1] == u'\'') return true;
  return false;
}

}  // namespace

TdzStatementSplitter::TdzStatementSplitter()
    : ssBegin(dzKeywordKind(u"BEGIN")),
      ssCase(dzKeywordKind(u"CASE")),
      ssTry(dzKeywordKind(u"TRY")),
      ssEnd(dzKeywordKind(u"END")),
      ssIf(dzKeywordKind(u"IF")),
      ssWhile(dzKeywordKind(u"WHILE")),
      ssRepeat(dzKeywordKind(u"REPEAT")),
      ssExists(dzKeywordKind(u"EXISTS")) {}

bool TdzStatementSplitter::IsOpener(std::uint16_t aKind, std::uint16_t aNext) const {
  if (aKind == ssBegin || aKind == ssTry || aKind == ssCase || aKind == ssWhile) return true;
  // IF EXISTS of a DROP and a function call REPEAT(...) open nothing.
  if (aKind == ssIf) return aNext != ssExists && aNext != sqltLParen;
  if (aKind == ssRepeat) return aNext != sqltLParen;
  return false;
}

void TdzStatementSplitter::Append(std::u16string_view aText, std::int32_t aLine) {
  // When only blanks or comments are waiting, they are dropped and the position restarts at this
  // text's line, so the next statement reports its own line rather than a comment's; an unclosed
  // comment is not blank, because the tokenizer fails on it, and is kept.
  if (Blank()) {
    ssBuffer.clear();
    ssLine = aLine;
    ssColumn = 1;
  }
  ssBuffer.append(aText);
}

void TdzStatementSplitter::Clear() {
  ssBuffer.clear();
  // ssLine is left as it is: the next Append finds the buffer blank and sets it.
  ssColumn = 1;
}

bool TdzStatementSplitter::Blank() const {
  if (ssBuffer.empty()) return true;
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  TTokenListPtr tokens;
  const bool read =
      tokenizer->Tokenize(ssBuffer.data(), static_cast<std::int32_t>(ssBuffer.size()), false, false, tokens);
  // A text the tokenizer cannot read, such as an open string or comment, is never blank.
  if (!read) return false;
  return !tokens || tokens->TokenCount() == 0 || tokens->GetTokenType(0) == sqltEof;
}

void TdzStatementSplitter::PositionOf(std::size_t aOffset, std::int32_t& aLine, std::int32_t& aColumn) const {
  aLine = ssLine;
  aColumn = ssColumn;
  for (std::size_t i = 0; i < aOffset && i < ssBuffer.size(); ++i) {
    if (ssBuffer[i] == u'\n') {
      ++aLine;
      aColumn = 1;
    } else {
      ++aColumn;
    }
  }
}

void TdzStatementSplitter::Consume(std::size_t aOffset) {
  std::int32_t line = 0, column = 0;
  // The position is taken before the erase, since PositionOf reads the buffer that the erase
  // shortens.
  PositionOf(aOffset, line, column);
  ssBuffer.erase(0, aOffset);
  ssLine = line;
  ssColumn = column;
}

std::vector<TdzStatement> TdzStatementSplitter::Take(bool aAtEnd) {
  std::vector<TdzStatement> out;
  // Trims blanks at both ends; a range of blanks alone yields no statement, and the position is
  // that of the first non-blank unit.
  auto emit = [&](std::size_t aFrom, std::size_t aTo) {
    while (aTo > aFrom && dzIsBlank(ssBuffer[aTo - 1])) --aTo;
    while (aFrom < aTo && dzIsBlank(ssBuffer[aFrom])) ++aFrom;
    if (aFrom >= aTo) return;
    TdzStatement s;
    s.text = ssBuffer.substr(aFrom, aTo - aFrom);
    PositionOf(aFrom, s.line, s.column);
    out.push_back(std::move(s));
  };
  for (;;) {
    // The whole buffer is tokenized afresh on each pass; after a cut at a ';' the loop starts
    // again on what remains.
    TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
    TTokenListPtr tokens;
    const bool read =
        tokenizer->Tokenize(ssBuffer.data(), static_cast<std::int32_t>(ssBuffer.size()), false, false, tokens);
    const char16_t* base = ssBuffer.data();
    const std::int32_t count = tokens ? tokens->TokenCount() : 0;
    std::size_t consumed = 0;  // offset after the last statement taken
    std::int32_t first = -1;   // first token of the statement under way
    std::size_t readTo = 0;    // end of the last token read
    std::int32_t depth = 0;
    std::uint16_t previous = sqltEof;
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::int32_t i = 0; i < count; ++i) {
      const std::uint16_t kind = tokens->GetTokenType(i);
      if (kind == sqltEof) break;
      const std::size_t start = static_cast<std::size_t>(tokens->GetTokenBufferStart(i) - base);
      const std::size_t end = static_cast<std::size_t>(tokens->GetTokenBufferEnd(i) - base);
      readTo = end;
      // Only a ';' outside every block ends a statement, and the ';' itself is not part of the
      // text.
      if (kind == sqltSemicolon && depth == 0) {
        if (first >= 0) found.emplace_back(static_cast<std::size_t>(tokens->GetTokenBufferStart(first) - base), start);
        consumed = end;
        first = -1;
        previous = kind;
        continue;
      }
      if (first < 0) first = i;
      const std::uint16_t next = i + 1 < count ? tokens->GetTokenType(i + 1) : sqltEof;
      // The END check keeps the IF of END IF (and a WHILE, REPEAT or CASE after END) from opening
      // a block; e.g. BEGIN IF a THEN b; END IF; END; reaches depth 2 at IF, keeps the inner ';',
      // returns to 1 at END IF and to 0 at END, and only the last ';' cuts.
      if (previous != ssEnd && IsOpener(kind, next)) {
        ++depth;
      } else if (kind == ssEnd && depth > 0) {
        --depth;
      }
      previous = kind;
    }
    // Emitted before any Consume, since the offsets are relative to the buffer as it is now.
    for (const auto& [from, to] : found) emit(from, to);
    if (read) {
      if (aAtEnd) {
        if (first >= 0) emit(static_cast<std::size_t>(tokens->GetTokenBufferStart(first) - base), ssBuffer.size());
        Clear();
      } else {
        // Keeps the statement under way in the buffer for the next lines.
        Consume(consumed);
      }
      return out;
    }
    // The tokenizer stopped at readTo: an unclosed string or comment waits
    // for more lines; anything else is cut at the next ';' for the engine.
    const std::size_t from =
        first >= 0 ? static_cast<std::size_t>(tokens->GetTokenBufferStart(first) - base) : std::max(consumed, readTo);
    const std::u16string_view rest = std::u16string_view(ssBuffer).substr(std::max(readTo, consumed));
    if (aAtEnd) {
      emit(from, ssBuffer.size());
      Clear();
      return out;
    }
    // A ';' after the stop point cuts regardless of block depth, so the engine gets the unreadable
    // text and reports it.
    const std::size_t semicolon = dzOpensUnclosed(rest) ? std::u16string::npos : ssBuffer.find(u';', readTo);
    if (semicolon == std::u16string::npos) {
      Consume(consumed);
      return out;
    }
    // emit runs before Consume, whose erase would shift the offsets; Consume also covers the
    // statements found above, which all end before this cut.
    emit(from, semicolon);
    Consume(semicolon + 1);
  }
}
