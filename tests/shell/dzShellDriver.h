// Drives the dazsql program from a test: through pipes (standard input
// given whole, both outputs read to their end) and through a
// pseudo-terminal (keys sent, the screen's output read until a text shows).
// Every read waits on a condition (the text, the end of the output), never
// on time; the test's watchdog bounds a wait that never ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace dzshelltest {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

inline int exitStatusOf(int aWait) {
  if (WIFEXITED(aWait)) return WEXITSTATUS(aWait);
  if (WIFSIGNALED(aWait)) return 128 + WTERMSIG(aWait);
  return -1;
}

// The environment of every run: HOME (the history's folder) and a UTF-8
// character locale.
inline void childEnvironment(const std::string& aHome) {
  ::setenv("HOME", aHome.c_str(), 1);
  ::setenv("LANG", "C.UTF-8", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::setenv("TERM", "xterm", 1);
  ::unsetenv("EDITRC");
}

inline void childExec(const std::vector<std::string>& aArgs) {
  std::vector<char*> argv;
  static std::string program = NX_DAZSQL;
  argv.push_back(program.data());
  for (const std::string& a : aArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  std::_Exit(127);
}

// Runs dazsql with aArgs, aInput on its standard input, to its end.
inline Outcome runPiped(const std::vector<std::string>& aArgs, const std::string& aInput, const std::string& aHome) {
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    childEnvironment(aHome);
    childExec(aArgs);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  std::size_t written = 0;
  int inFd = in[1];
  if (aInput.empty()) {
    ::close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    pollfd fds[3];
    int n = 0;
    if (outOpen) fds[n++] = {out[0], POLLIN, 0};
    if (errOpen) fds[n++] = {err[0], POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = ::write(inFd, aInput.data() + written, aInput.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 || written == aInput.size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[4096];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        if (fds[i].fd == out[0]) outOpen = false;
        else errOpen = false;
        continue;
      }
      (fds[i].fd == out[0] ? outcome.out : outcome.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  if (inFd >= 0) ::close(inFd);
  ::close(out[0]);
  ::close(err[0]);
  int wait = 0;
  ::waitpid(pid, &wait, 0);
  outcome.status = exitStatusOf(wait);
  return outcome;
}

// dazsql on a pseudo-terminal. Keys go in with Send; WaitFor reads the
// screen's output until aText shows after what earlier waits consumed.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& aArgs, const std::string& aHome) {
    struct winsize size {};
    size.ws_row = 40;
    size.ws_col = 120;
    tPid = ::forkpty(&tMaster, nullptr, nullptr, &size);
    if (tPid == 0) {
      childEnvironment(aHome);
      childExec(aArgs);
    }
  }
  ~Terminal() {
    if (tPid > 0 && tStatus < 0) {
      ::kill(tPid, SIGKILL);
      int wait = 0;
      ::waitpid(tPid, &wait, 0);
    }
    if (tMaster >= 0) ::close(tMaster);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Started() const { return tPid > 0 && tMaster >= 0; }
  void Send(const std::string& aKeys) {
    std::size_t done = 0;
    while (done < aKeys.size()) {
      const ssize_t w = ::write(tMaster, aKeys.data() + done, aKeys.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += static_cast<std::size_t>(w);
    }
  }
  // True when aText showed; false when the output ended first.
  bool WaitFor(const std::string& aText) {
    for (;;) {
      const std::size_t at = tScreen.find(aText, tSeen);
      if (at != std::string::npos) {
        tSeen = at + aText.size();
        return true;
      }
      if (!ReadMore()) return false;
    }
  }
  // Reads to the output's end and answers the exit status.
  int Finish() {
    while (ReadMore()) {
    }
    int wait = 0;
    ::waitpid(tPid, &wait, 0);
    tStatus = exitStatusOf(wait);
    return tStatus;
  }
  // The prompt shown and the line editor reading keys: the prompt is
  // written before the editor takes the terminal out of line mode, and keys
  // that came earlier would be taken by the line mode instead. True once
  // both hold; false when the output ended first.
  bool Prompt(const std::string& aPrompt = "dazsql> ") {
    if (!WaitFor(aPrompt)) return false;
    termios modes {};
    while (::tcgetattr(tMaster, &modes) == 0 && (modes.c_lflag & ICANON)) ::sched_yield();
    return true;
  }
  const std::string& Screen() const { return tScreen; }

 private:
  bool ReadMore() {
    char buf[4096];
    for (;;) {
      const ssize_t r = ::read(tMaster, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;  // EIO: the program's side closed
      tScreen.append(buf, static_cast<std::size_t>(r));
      return true;
    }
  }

  pid_t tPid = -1;
  int tMaster = -1;
  int tStatus = -1;
  std::string tScreen;
  std::size_t tSeen = 0;
};

// A fresh folder of the test's own below the build's scratch folder.
inline std::string scratchFolder(const std::string& aName) {
  const fs::path path = fs::path(NX_SHELL_SCRATCH) / aName;
  fs::remove_all(path);
  fs::create_directories(path);
  return path.string();
}

// Every file below aFolder with its bytes: equal snapshots, nothing written.
inline std::map<std::string, std::string> folderSnapshot(const std::string& aFolder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(aFolder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(aFolder)) {
    const std::string name = fs::relative(entry.path(), aFolder).string();
    if (!entry.is_regular_file()) {
      files[name] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

}  // namespace dzshelltest
