// What a text program needs of its terminal: whether a standard stream is a
// terminal, the columns a text takes there, and Ctrl+C delivered to a
// callback on a thread of its own.
//
// Widths: East Asian Wide and Fullwidth characters take two columns,
// combining marks, format characters and controls none, everything else
// one (Ambiguous counts as one, as terminals outside East Asian locales
// show it).
//
// InterruptWatch: while one lives, SIGINT does not end the process; each
// one runs the callback on the watch's own thread (never inside the signal
// handler), so the callback may take locks and call the engine. At most one
// watch lives at a time; its destructor joins its thread and puts the
// previous disposition of SIGINT back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

enum class StandardStream { input, output, error };
bool isTerminal(StandardStream aStream);

// The columns aText (UTF-8; a bad byte counts as one column) takes.
std::int32_t displayWidth(std::string_view aText);
// The columns one code point takes.
std::int32_t codePointWidth(char32_t aCodePoint);

class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void()> aOnInterrupt);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Interrupts seen so far.
  std::uint64_t Count() const;

 private:
  struct State;
  std::unique_ptr<State> iwState;
};

}  // namespace platform
