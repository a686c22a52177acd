// Cuts the shell's input into statements at ';' as the engine's tokenizer
// sees the text: a ';' inside a string, a quoted name or a comment does not
// end a statement, nor one inside a block (BEGIN .. END, CASE .. END,
// TRY .. END, IF .. END IF, WHILE .. END WHILE, REPEAT .. END REPEAT), whose
// statements the engine runs as one.
//
// Input comes in whole lines (Append); Take answers the statements complete
// so far, each with the line and column (1-based, in code units) of its first
// token in the input. A text the tokenizer cannot read is cut at the next
// ';' and handed on as it is, so that the engine reports the fault with its
// own words; an unclosed string or comment waits for more lines. At the
// input's end (aAtEnd) what remains is a last statement even without ';'.
// Needs the SQL library started (the tokenizer and its keywords).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TdzStatement {
  std::u16string text;
  std::int32_t line = 1;
  std::int32_t column = 1;
};

class TdzStatementSplitter {
 public:
  TdzStatementSplitter();
  // aText: one or more whole lines, each with its line end; aLine: the
  // input line of its first character.
  void Append(std::u16string_view aText, std::int32_t aLine);
  std::vector<TdzStatement> Take(bool aAtEnd);
  // Nothing but white space and comments waiting.
  bool Blank() const;
  void Clear();

 private:
  // The input line and column of offset aOffset of the buffer.
  void PositionOf(std::size_t aOffset, std::int32_t& aLine, std::int32_t& aColumn) const;
  void Consume(std::size_t aOffset);
  // aKind (followed by aNext, not after END) opens a block.
  bool IsOpener(std::uint16_t aKind, std::uint16_t aNext) const;

  std::u16string ssBuffer;
  std::int32_t ssLine = 1;    // of ssBuffer[0]
  std::int32_t ssColumn = 1;  // of ssBuffer[0]
  std::uint16_t ssBegin, ssCase, ssTry, ssEnd, ssIf, ssWhile, ssRepeat, ssExists;
};
