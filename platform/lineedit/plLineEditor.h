// Lines typed at a terminal, edited (emacs keys) and remembered across runs,
// over the system's line-editing library. Its own library
// (nx_platform_lineedit), so only programs that read a terminal link it.
//
// History: loaded from aHistoryFile when the editor is made (a missing file
// is an empty history), each Remember appends one entry and writes the file
// at once, so a process that ends abruptly keeps what it remembered.
// Text is UTF-8; a C or POSIX character locale is taken as C.UTF-8.
// Thread safety: one thread drives an editor; at most one editor lives.
#pragma once

#include <memory>
#include <string>

namespace platform {

class LineEditor {
 public:
  // aHistoryFile empty: nothing is loaded or saved.
  LineEditor(const std::string& aProgramName, const std::string& aHistoryFile);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  enum class Outcome { line, interrupted, end };
  // One line without its line end; interrupted: Ctrl+C while typing (the
  // line is dropped); end: Ctrl+D on an empty line or the input's end.
  Outcome ReadLine(const std::string& aPrompt, std::string& aLine);
  // Adds an entry (a statement may span lines) and saves the history.
  void Remember(const std::string& aEntry);

 private:
  struct State;
  std::unique_ptr<State> leState;
};

}  // namespace platform
