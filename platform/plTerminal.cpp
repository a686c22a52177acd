#include "plTerminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace platform {

bool isTerminal(StandardStream aStream) {
  const int fd = aStream == StandardStream::input ? STDIN_FILENO
                 : aStream == StandardStream::output ? STDOUT_FILENO
                                                     : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

std::int32_t codePointWidth(char32_t aCodePoint) {
  const UChar32 c = static_cast<UChar32>(aCodePoint);
  if (c == 0) return 0;
  const std::int8_t type = u_charType(c);
  if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_FORMAT_CHAR || type == U_CONTROL_CHAR)
    return 0;
  const int width = u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

std::int32_t displayWidth(std::string_view aText) {
  std::int32_t width = 0;
  std::size_t i = 0;
  while (i < aText.size()) {
    const auto lead = static_cast<unsigned char>(aText[i]);
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= aText.size()) {
      ++width;  // a bad or cut sequence: one column per byte
      ++i;
      continue;
    }
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(aText[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        good = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (!good) {
      ++width;
      ++i;
      continue;
    }
    width += codePointWidth(c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return width;
}

namespace {

// The watch's pipe and the thread the terminal's signal is steered to:
// written by the constructor before the handler is installed, read by the
// handler.
std::atomic<int> gInterruptPipe{-1};
pthread_t gInterruptThread;

void onInterrupt(int) {
  const int saved = errno;
  // The signal goes to the thread that made the watch, so that its blocking
  // read (a terminal prompt) returns EINTR there rather than in an engine
  // thread.
  if (!pthread_equal(pthread_self(), gInterruptThread)) {
    pthread_kill(gInterruptThread, SIGINT);
  } else {
    const char byte = 'i';
    const int fd = gInterruptPipe.load();
    if (fd >= 0 && ::write(fd, &byte, 1) < 0) {
      // Nothing to do inside a handler: a full pipe already holds a wake-up.
    }
  }
  errno = saved;
}

}  // namespace

struct InterruptWatch::State {
  int pipe[2] = {-1, -1};
  std::function<void()> onInterrupt;
  std::atomic<std::uint64_t> count{0};
  struct sigaction previous {};
  std::thread thread;

  void Run() {
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == 'q') return;
      count.fetch_add(1);
      if (onInterrupt) onInterrupt();
    }
  }
};

InterruptWatch::InterruptWatch(std::function<void()> aOnInterrupt) : iwState(std::make_unique<State>()) {
  iwState->onInterrupt = std::move(aOnInterrupt);
  if (::pipe2(iwState->pipe, O_CLOEXEC) != 0) return;
  // A handler never blocks on a full pipe: a full pipe already wakes the thread.
  ::fcntl(iwState->pipe[1], F_SETFL, O_NONBLOCK);
  gInterruptThread = pthread_self();
  gInterruptPipe.store(iwState->pipe[1]);
  // The watch's thread never takes the signal itself.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  iwState->thread = std::thread([state = iwState.get()] { state->Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  struct sigaction action {};
  action.sa_handler = &onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a prompt's read returns EINTR
  sigaction(SIGINT, &action, &iwState->previous);
}

InterruptWatch::~InterruptWatch() {
  if (iwState->pipe[1] < 0) return;
  sigaction(SIGINT, &iwState->previous, nullptr);
  gInterruptPipe.store(-1);
  const char byte = 'q';
  while (::write(iwState->pipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (iwState->thread.joinable()) iwState->thread.join();
  ::close(iwState->pipe[0]);
  ::close(iwState->pipe[1]);
}

std::uint64_t InterruptWatch::Count() const { return iwState->count.load(); }

}  // namespace platform
