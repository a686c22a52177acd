/*
 * Reads terminal lines through libedit with an emacs key map and a history that is loaded from and
 * saved to a file. All libedit handles, the history event buffer, the file path and the current
 * prompt live in one State owned by the editor. The constructor registers that State as libedit
 * client data, so the prompt callback can find the text that ReadLine stores before each el_gets.
 */
#include "plLineEditor.h"

#include <histedit.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

namespace platform {

struct LineEditor::State {
  EditLine* el = nullptr;
  History* history = nullptr;
  HistEvent event{};
  std::string historyFile;
  std::string prompt;

  // libedit calls this each time it draws the prompt. The returned pointer stays valid until the
  // next ReadLine replaces the prompt text.
  static char* Prompt(EditLine* aEl) {
    State* state = nullptr;
    el_get(aEl, EL_CLIENTDATA, &state);
    return state ? state->prompt.data() : const_cast<char*>("");
  }
};

LineEditor::LineEditor(const std::string& aProgramName, const std::string& aHistoryFile)
    : leState(std::make_unique<State>()) {
  // An empty locale name adopts the environment's locale, and libedit decodes multibyte input by
  // the character locale.
  const char* ctype = std::setlocale(LC_CTYPE, "");
  if (!ctype || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  State& s = *leState;
  s.historyFile = aHistoryFile;
  s.history = history_init();
  history(s.history, &s.event, H_SETSIZE, 1000);
  history(s.history, &s.event, H_SETUNIQUE, 1);
  if (!s.historyFile.empty()) history(s.history, &s.event, H_LOAD, s.historyFile.c_str());
  s.el = el_init(aProgramName.c_str(), stdin, stdout, stderr);
  el_set(s.el, EL_CLIENTDATA, &s);
  el_set(s.el, EL_EDITOR, "emacs");
  el_set(s.el, EL_HIST, history, s.history);
  el_set(s.el, EL_PROMPT, &State::Prompt);
}

LineEditor::~LineEditor() {
  if (leState->el) el_end(leState->el);
  if (leState->history) history_end(leState->history);
}

LineEditor::Outcome LineEditor::ReadLine(const std::string& aPrompt, std::string& aLine) {
  leState->prompt = aPrompt;
  int count = 0;
  // errno is cleared before el_gets so that a stale EINTR cannot be taken for an interrupt.
  errno = 0;
  const char* line = el_gets(leState->el, &count);
  if (!line) {
    if (errno == EINTR) {
      // The line typed so far is dropped; the next prompt starts clean.
      el_reset(leState->el);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      return Outcome::interrupted;
    }
    return Outcome::end;
  }
  aLine.assign(line, static_cast<std::size_t>(count));
  while (!aLine.empty() && (aLine.back() == '\n' || aLine.back() == '\r')) aLine.pop_back();
  return Outcome::line;
}

void LineEditor::Remember(const std::string& aEntry) {
  if (aEntry.empty()) return;
  history(leState->history, &leState->event, H_ENTER, aEntry.c_str());
  if (!leState->historyFile.empty()) history(leState->history, &leState->event, H_SAVE, leState->historyFile.c_str());
}

}  // namespace platform
