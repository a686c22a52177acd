// sql_text_fuzz: the SQL-text fuzzer (README.md beside this file).
//
//   sql_text_fuzz --quick                 the fixed seeds of the CTest pass
//   sql_text_fuzz --seed S --minutes M    the long mode, from seed S
//   sql_text_fuzz --batch SEED            one batch again, by the seed a finding names
//   sql_text_fuzz --sql FILE              the texts of a file (one a line), each answer shown
//   sql_text_fuzz --print SEED            one batch's texts, set-up included, as --sql reads them
//   sql_text_fuzz --collect DIR           the statements of the C++ sources under DIR, as a seed file
//
// Texts go to our engine only, as a client sends them; what matters is how
// each one ends. Rows or an error of the engine's own are right; a finding
// is a crash (a signal), a sanitizer's report, a text over its CPU time, a
// platform exception or an assertion reaching the client, or an exception
// leaving the client API. The process that reads the arguments never starts
// an engine: each batch runs in a forked worker under a CPU limit, which
// tells the supervisor over a pipe which text it runs and what it found, so
// a worker that dies (a stack overflow) takes only its batch along.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nxSQLTok.h"
#include "nxllException.h"
#include "plErrors.h"
#include "sqlTextFuzzGen.h"
#include "sqlTextFuzzReduce.h"

#ifndef NX_TEXT_FUZZ_SEEDS
#define NX_TEXT_FUZZ_SEEDS "sqlTextFuzzSeeds.sql"
#endif

namespace {

using namespace sqltextfuzz;

constexpr int kHangExit = 78;

// SIGINT or SIGTERM: the run ends at once, with its summary.
std::atomic<bool> gStop{false};

void onStop(int) { gStop = true; }

struct TOptions {
  bool quick = false;
  std::uint64_t seed = 1;
  double minutes = 0;          // CPU minutes of the whole run (0: none)
  std::int64_t batches = 0;    // 0: no limit
  int texts = 40;              // generated texts per batch
  int textSeconds = 10;        // CPU seconds of one text
  bool reduce = true;
  int reduceBudget = 150;      // checks per reduction
  std::string seedFile = NX_TEXT_FUZZ_SEEDS;
};

std::uint64_t batchSeed(std::uint64_t aSeed, std::int64_t aIndex) {
  sqlfuzz::TRng mix(aSeed * 0x100000001B3ull + std::uint64_t(aIndex));
  return mix.next() >> 16;
}

double cpuSeconds() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}

void writeAll(int aFd, const std::string& aText) {
  const char* p = aText.data();
  std::size_t left = aText.size();
  while (left > 0) {
    const ssize_t n = write(aFd, p, left);
    if (n <= 0) return;
    p += n;
    left -= std::size_t(n);
  }
}

// ---------------------------------------------------------------- what a text's answer is

// Digits and quoted parts vary with the text: a finding's kind keeps neither.
std::string normalized(const std::string& aText) {
  std::string out;
  for (std::size_t i = 0; i < aText.size() && out.size() < 160; ++i) {
    const char c = aText[i];
    if (c == '\n') break;
    if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i + 1 < aText.size() && std::isdigit(static_cast<unsigned char>(aText[i + 1]))) ++i;
      out += 'N';
    } else if (c == '"' || c == '\'') {
      const std::size_t end = aText.find(c, i + 1);
      if (end == std::string::npos) break;
      out += "Q";
      i = end;
    } else {
      out += c;
    }
  }
  return out;
}

// The finding an error text is, or empty for an error of the engine's own.
// The runtime's floating-point errors are the engine's answer by design: a
// float function out of its domain or range (LN of a negative, EXP of a
// large value), float arithmetic whose result is no finite number
// (1e300 * 1e300), a double beyond 64 bits cast to an integer; in the text
// itself or in a routine or view that an earlier text made.
std::string errorFinding(const std::string& aError) {
  if (const std::size_t at = aError.find("Assertion failed"); at != std::string::npos)
    return "assertion: " + normalized(aError.substr(at));
  if (const std::size_t at = aError.find("[platform::"); at != std::string::npos) {
    static const std::string kArithmetic = "[platform::ArithmeticError] ";
    if (aError.compare(at, kArithmetic.size(), kArithmetic) == 0) {
      const std::string text = aError.substr(at + kArithmetic.size());
      for (const char* floating : {platform::kFloatOverflowText, platform::kFloatDivisionByZeroText,
                                   platform::kInvalidFloatOperationText})
        if (text.rfind(floating, 0) == 0) return {};
    }
    return "platform exception: " + normalized(aError.substr(at));
  }
  return {};
}

// ---------------------------------------------------------------- the worker

int gReportFd = -1;
char gHangLine[64];
timer_t gTimer;
bool gTimerMade = false;

void onTextCpu(int) {
  if (gReportFd >= 0) {
    const ssize_t ignored = write(gReportFd, gHangLine, std::strlen(gHangLine));
    (void)ignored;
  }
  _exit(kHangExit);
}

void armTextLimit(int aSeconds, std::size_t aIndex) {
  std::snprintf(gHangLine, sizeof gHangLine, "H %zu\n", aIndex);
  if (!gTimerMade) {
    struct sigaction sa {};
    sa.sa_handler = onTextCpu;
    sigaction(SIGVTALRM, &sa, nullptr);
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGVTALRM;
    gTimerMade = timer_create(CLOCK_PROCESS_CPUTIME_ID, &ev, &gTimer) == 0;
  }
  if (!gTimerMade) return;
  itimerspec spec{};
  if (aSeconds <= 0) {
    timer_settime(gTimer, 0, &spec, nullptr);
    return;
  }
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  spec.it_value.tv_sec = now.tv_sec + aSeconds;
  spec.it_value.tv_nsec = now.tv_nsec;
  timer_settime(gTimer, TIMER_ABSTIME, &spec, nullptr);
}

// Runs one text; the finding it is, or empty. aAnswer: what it answered.
std::string runText(sqlfuzz::TOurEngine& aOurs, const TText& aText, std::string* aAnswer) {
  try {
    const sqlfuzz::TOutcome out = aOurs.RunText(toWire(aText.sql), aText.setValues ? &aText.values : nullptr);
    if (aAnswer) *aAnswer = out.ok ? "ok" + (out.changed >= 0 ? " (" + std::to_string(out.changed) + ")" : std::string())
                                   : "error: " + out.error;
    if (!out.ok) {
      const std::string finding = errorFinding(out.error);
      if (!finding.empty() || aText.check != TText::kAnswers) return finding;
      return "a valid text refused: " + normalized(out.error);
    }
    const bool negative = !out.rows.empty() && !out.rows[0].empty() && out.rows[0][0].isNumber() &&
                          out.rows[0][0].number() < 0;
    if (aText.check == TText::kNotNegative && negative) return "a literal beyond BIGINT answered a negative value";
    if (aText.check == TText::kNoRows && out.changed > 0) return "a literal beyond BIGINT compared below 0";
    return {};
  } catch (const EnxBaseException& e) {
    if (aAnswer) *aAnswer = std::string("exception: ") + e.what();
    return "exception out of the client API: " + normalized(e.what());
  } catch (const std::exception& e) {
    if (aAnswer) *aAnswer = std::string("exception: ") + e.what();
    return "exception out of the client API: [" + nxExceptionClassName(e) + "] " + normalized(e.what());
  }
}

// Texts that take at least this many CPU seconds are shown (0: none).
double gSlow = 0;

double threadCpu() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs aTexts (the first aPrologue of them, then those from aFrom on) and
// reports on aFd: "B i" before text i, "F i length" and the finding's kind,
// "P i" when a prologue text fails, "D" at the end. Never returns.
[[noreturn]] void worker(const std::vector<TText>& aTexts, std::size_t aPrologue, std::size_t aFrom, int aSeconds,
                         int aFd, bool aShow) {
  gReportFd = aFd;
  // The whole batch's CPU limit, beyond the texts' own: the kernel ends it.
  const rlim_t limit = rlim_t(aSeconds) * 3 + 60;
  const rlimit cpu{limit, limit + 5};
  setrlimit(RLIMIT_CPU, &cpu);
  int code = 0;
  try {
    sqlfuzz::TOurEngine ours;
    ours.Fresh();
    for (std::size_t i = 0; i < aTexts.size(); ++i) {
      if (i >= aPrologue && i < aFrom) continue;
      writeAll(aFd, "B " + std::to_string(i) + "\n");
      armTextLimit(aSeconds, i);
      std::string answer;
      const double before = gSlow > 0 ? threadCpu() : 0;
      const std::string finding = runText(ours, aTexts[i], aShow || i < aPrologue ? &answer : nullptr);
      armTextLimit(0, i);
      if (gSlow > 0 && threadCpu() - before >= gSlow) {
        std::printf("slow: %.2f CPU s: %s\n", threadCpu() - before, escapeText(aTexts[i].sql).substr(0, 150).c_str());
        std::fflush(stdout);
      }
      if (aShow) {
        std::printf("[%zu] %s\n", i, answer.substr(0, 300).c_str());
        std::fflush(stdout);
      }
      if (i < aPrologue && answer.rfind("ok", 0) != 0) writeAll(aFd, "P " + std::to_string(i) + " " + answer + "\n");
      if (!finding.empty())
        writeAll(aFd, "F " + std::to_string(i) + " " + std::to_string(finding.size()) + "\n" + finding);
    }
  } catch (const std::exception& e) {
    writeAll(aFd, std::string("E ") + e.what() + "\n");
    code = 3;
  }
  writeAll(aFd, "D\n");
  std::fflush(nullptr);
  _exit(code);
}

// ---------------------------------------------------------------- the supervisor's side

// The CPU seconds a process has used, from /proc; -1 when unknown.
double processCpuSeconds(pid_t aPid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(aPid));
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// What a sanitizer wrote: its kind (the error line, numbers dropped) and
// the lines worth showing.
void sanitizerReport(const std::string& aPath, std::string& aKind, std::string& aTail) {
  FILE* f = std::fopen(aPath.c_str(), "r");
  if (!f) return;
  std::vector<std::string> lines;
  char buf[2048];
  while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
  std::fclose(f);
  int frames = -1;
  for (const std::string& l : lines) {
    std::size_t at = l.find("ERROR: AddressSanitizer: ");
    std::size_t rt = l.find("runtime error: ");
    if (aKind.empty() && at != std::string::npos) {
      std::string what = l.substr(at + 7);
      what = what.substr(0, what.find(" on "));
      aKind = "sanitizer: " + normalized(what);
      frames = 0;
    } else if (aKind.empty() && rt != std::string::npos) {
      // "file:line:column: runtime error: ...": the file's name and line kept.
      std::string place = l.substr(0, rt);
      if (const std::size_t slash = place.rfind('/'); slash != std::string::npos) place = place.substr(slash + 1);
      if (const std::size_t colon = place.find(':', place.find(':') + 1); colon != std::string::npos)
        place = place.substr(0, colon);
      aKind = "sanitizer: " + place + ": " + normalized(l.substr(rt));
      frames = 0;
    }
    if (frames >= 0 && frames < 12 && (l.find("ERROR:") != std::string::npos || l.find("runtime error") != std::string::npos ||
                                       l.find("    #") == 0 || l.find("SUMMARY") != std::string::npos)) {
      aTail += "   " + l;
      ++frames;
    }
  }
}

// How one worker's run went.
struct TWorkerRun {
  std::vector<std::pair<std::size_t, std::string>> findings;  // text, kind
  std::string end;      // how the worker ended, when not by its last report
  std::string tail;     // a sanitizer's lines
  long last = -1;       // the last text begun
  std::string setupFailure;
  std::size_t texts = 0;
  bool stopped = false;  // ended because the run was stopped
};

std::string errPath() { return "/tmp/sql_text_fuzz." + std::to_string(getpid()) + ".err"; }

TWorkerRun runWorker(const std::vector<TText>& aTexts, std::size_t aPrologue, std::size_t aFrom, int aSeconds,
                     bool aShow = false) {
  TWorkerRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.end = "no pipe";
    return run;
  }
  std::fflush(nullptr);
  const std::string err = errPath();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 2);
    worker(aTexts, aPrologue, aFrom, aSeconds, fds[1], aShow);
  }
  close(fds[1]);
  std::string buffer;
  bool done = false;
  // A worker that neither speaks nor uses CPU time for this long is stuck
  // (waiting on itself): it is ended and reported.
  constexpr int kStuckPolls = 600;
  int idle = 0;
  double lastCpu = 0;
  for (;;) {
    if (gStop) {
      kill(pid, SIGKILL);
      run.stopped = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      const double now = processCpuSeconds(pid);
      idle = now > lastCpu + 0.5 ? 0 : idle + 1;
      if (now > lastCpu + 0.5) lastCpu = now;
      if (idle >= kStuckPolls) {
        kill(pid, SIGKILL);
        run.end = "stuck: no word and no CPU time";
        break;
      }
      continue;
    }
    idle = 0;
    char buf[65536];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    buffer.append(buf, std::size_t(n));
    for (;;) {
      const std::size_t eol = buffer.find('\n');
      if (eol == std::string::npos) break;
      const std::string line = buffer.substr(0, eol);
      if (line[0] == 'F') {
        char* q = const_cast<char*>(line.c_str()) + 2;
        const std::size_t index = std::strtoull(q, &q, 10);
        const std::size_t length = std::strtoull(q, nullptr, 10);
        if (buffer.size() < eol + 1 + length) break;  // the rest comes later
        run.findings.emplace_back(index, buffer.substr(eol + 1, length));
        buffer.erase(0, eol + 1 + length);
        continue;
      }
      buffer.erase(0, eol + 1);
      if (line[0] == 'B') {
        run.last = std::strtol(line.c_str() + 2, nullptr, 10);
        ++run.texts;
      } else if (line[0] == 'H') {
        run.last = std::strtol(line.c_str() + 2, nullptr, 10);
      } else if (line[0] == 'P' && run.setupFailure.empty()) {
        run.setupFailure = line.substr(2);
      } else if (line[0] == 'E') {
        run.setupFailure = "the worker failed: " + line.substr(2);
      } else if (line[0] == 'D') {
        done = true;
      }
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (run.stopped) {
    unlink(err.c_str());
    return run;
  }
  if (!run.end.empty()) return run;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kHangExit) {
    run.end = "hang: a text over " + std::to_string(aSeconds) + " CPU seconds";
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
    run.end = "hang: the batch over its CPU limit";
  } else if (!done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string kind;
    sanitizerReport(err, kind, run.tail);
    if (!kind.empty())
      run.end = kind;
    else if (WIFSIGNALED(status))
      run.end = "crash: signal " + std::to_string(WTERMSIG(status));
    else
      run.end = "crash: exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  unlink(err.c_str());
  return run;
}

// Every kind a run of texts shows (in-process findings and its end).
std::set<std::string> kindsOf(const TWorkerRun& aRun) {
  std::set<std::string> kinds;
  for (const auto& f : aRun.findings) kinds.insert(f.second);
  if (!aRun.end.empty()) kinds.insert(aRun.end);
  return kinds;
}

double gStart = 0;  // the run's CPU seconds at its start

struct TState {
  std::int64_t batches = 0;
  std::int64_t texts = 0;
  std::int64_t workers = 0;
  std::int64_t checks = 0;  // runs while reducing
  std::int64_t findings = 0;
  std::map<std::string, std::int64_t> count;  // kind, times seen
  std::vector<std::string> order;             // distinct kinds, as first seen
  bool setupFailed = false;
};

std::string shown(const std::string& aText) {
  const std::string e = escapeText(aText);
  if (e.size() <= 3000) return e;
  return e.substr(0, 1500) + " ... [" + std::to_string(aText.size()) + " bytes] ... " + e.substr(e.size() - 500);
}

// The texts in order, the first aSetUp of them under a comment of their own
// (a replay file skips comment lines).
void printRepro(const std::vector<TText>& aTexts, std::size_t aSetUp) {
  for (std::size_t i = 0; i < aTexts.size(); ++i) {
    if (i == 0 && aSetUp > 0) std::printf("-- set-up:\n");
    if (i == aSetUp && aSetUp > 0) std::printf("-- then:\n");
    std::printf("%s\n%s", shown(aTexts[i].sql).c_str(), notesOf(aTexts[i]).c_str());
  }
}

// A finding of kind aKind at text aIndex of a batch (run as aRan, whose
// first aSetUp texts are the batch's set-up): reduced, the set-up kept, and
// printed the first time its kind shows.
void report(const TOptions& aOptions, TState& aState, std::uint64_t aSeed, const std::vector<TText>& aRan,
            std::size_t aSetUp, std::size_t aIndex, const std::string& aKind, const std::string& aTail) {
  ++aState.findings;
  const bool hang = aKind.rfind("hang", 0) == 0 || aKind.rfind("stuck", 0) == 0;
  if (aState.count[aKind]++ > 0) {
    // Hangs of different texts share their kind: each text is named.
    if (hang && aIndex < aRan.size())
      std::printf("\n==== again: %s\n-- batch seed %llu, text %zu:\n%s\n", aKind.c_str(),
                  static_cast<unsigned long long>(aSeed), aIndex, shown(aRan[aIndex].sql).substr(0, 300).c_str());
    return;
  }
  aState.order.push_back(aKind);
  std::vector<TText> texts(aRan.begin(), aRan.begin() + std::ptrdiff_t(std::min(aIndex + 1, aRan.size())));
  // A hang would take its CPU limit on every check: not reduced.
  const bool reducible = aOptions.reduce && !hang;
  const std::size_t setUp = std::min(aSetUp, aIndex);
  if (reducible)
    texts = reduceTexts(
        texts,
        [&](const std::vector<TText>& aCandidate) {
          ++aState.checks;
          // The run's CPU minutes bound its reductions too.
          if (gStop || (aOptions.minutes > 0 && cpuSeconds() - gStart >= aOptions.minutes * 60)) return false;
          // A candidate that runs long is not the finding: a shorter limit.
          return kindsOf(runWorker(aCandidate, 0, 0, std::min(aOptions.textSeconds, 3))).count(aKind) > 0;
        },
        aOptions.reduceBudget, setUp);
  std::printf("\n==== finding %zu: %s\n-- batch seed %llu, text %zu%s\n", aState.order.size(), aKind.c_str(),
              static_cast<unsigned long long>(aSeed), aIndex, reducible ? ", reduced:" : ", after the set-up:");
  if (!reducible) {
    // The set-up and the text that showed it.
    const TText last = texts.back();
    texts.resize(setUp);
    texts.push_back(last);
  }
  printRepro(texts, setUp);
  if (!aTail.empty()) std::printf("%s", aTail.c_str());
  std::fflush(stdout);
}

// One batch: its texts in as many workers as it takes (a worker that dies
// goes on in a new one from the text after).
// Seed 0 names the sweep of every shape.
void runBatch(const TOptions& aOptions, TState& aState, const TCorpus& aCorpus, std::uint64_t aSeed) {
  std::vector<TText> texts = prologue();
  const std::size_t first = texts.size();
  for (TText& t : aSeed == 0 ? sweepBatch() : generateBatch(aSeed, aCorpus, aOptions.texts)) texts.push_back(std::move(t));
  ++aState.batches;
  std::size_t from = first;
  while (from < texts.size()) {
    const TWorkerRun run = runWorker(texts, first, from, aOptions.textSeconds);
    if (run.stopped) return;
    ++aState.workers;
    aState.texts += std::int64_t(run.texts);
    if (!run.setupFailure.empty() && !aState.setupFailed) {
      aState.setupFailed = true;
      std::printf("\n==== the batch's set-up failed: %s\n", run.setupFailure.c_str());
    }
    // The texts the worker ran, in order: a finding's run again.
    std::vector<TText> ran(texts.begin(), texts.begin() + std::ptrdiff_t(first));
    std::vector<std::size_t> position(texts.size(), 0);
    for (std::size_t i = from; i < texts.size(); ++i) {
      position[i] = ran.size();
      ran.push_back(texts[i]);
    }
    for (const auto& [index, kind] : run.findings)
      report(aOptions, aState, aSeed, ran, first, index >= first ? position[index] : index, kind, {});
    if (run.end.empty()) break;
    const std::size_t at = run.last < 0 ? from : std::size_t(run.last);
    report(aOptions, aState, aSeed, ran, first, at >= first ? position[at] : at, run.end, run.tail);
    from = std::max(from, at + 1);
  }
}

void printSummary(const TState& aState, double aSeconds) {
  std::printf("\n%lld batches, %lld texts in %lld workers (%lld more runs while reducing), %.1f CPU seconds\n",
              static_cast<long long>(aState.batches), static_cast<long long>(aState.texts),
              static_cast<long long>(aState.workers), static_cast<long long>(aState.checks), aSeconds);
  std::printf("findings: %lld (%zu distinct)\n", static_cast<long long>(aState.findings), aState.order.size());
  for (std::size_t i = 0; i < aState.order.size(); ++i)
    std::printf("  %zu. %lld x %s\n", i + 1, static_cast<long long>(aState.count.at(aState.order[i])),
                aState.order[i].c_str());
}

TCorpus loadCorpus(const TOptions& aOptions) {
  TCorpus corpus;
  corpus.seeds = readSeedFile(aOptions.seedFile);
  nxSQLTokInitialize();
  corpus.keywords = grammarKeywords();
  nxSQLTokFinalize();
  return corpus;
}

// The texts of a file, each answer shown, and the findings.
int runFile(const TOptions& aOptions, const std::string& aPath) {
  FILE* f = std::fopen(aPath.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", aPath.c_str());
    return 2;
  }
  std::vector<TText> texts;
  char buf[1 << 16];
  std::string line;
  while (std::fgets(buf, sizeof buf, f)) {
    line += buf;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (!texts.empty() && parseNoteLine(line, texts.back())) {
    } else if (!line.empty() && line.rfind("--", 0) != 0) {
      texts.push_back(TText{unescapeText(line), false, {}});
    }
    line.clear();
  }
  std::fclose(f);
  if (!line.empty()) texts.push_back(TText{unescapeText(line), false, {}});
  const TWorkerRun run = runWorker(texts, 0, 0, aOptions.textSeconds, true);
  for (const auto& [index, kind] : run.findings) std::printf("finding at text %zu: %s\n", index, kind.c_str());
  if (!run.end.empty()) std::printf("finding at text %ld: %s\n%s", run.last, run.end.c_str(), run.tail.c_str());
  return run.findings.empty() && run.end.empty() ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: sql_text_fuzz --quick | --seed S [--minutes M] [--batches N] | --batch SEED | --sql FILE |\n"
               "       --print SEED | --collect DIR...\n"
               "options: --texts N (per batch), --text-seconds S, --no-reduce, --reduce-budget N, --seeds FILE,\n"
               "         --slow S (show the texts of S CPU seconds or more)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::string sqlFile;
  std::vector<std::string> collect;
  std::int64_t oneBatch = -1;
  bool printBatch = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--quick") {
      options.quick = true;
    } else if (a == "--seed" && more) {
      options.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--minutes" && more) {
      options.minutes = std::strtod(argv[++i], nullptr);
    } else if (a == "--batches" && more) {
      options.batches = std::strtoll(argv[++i], nullptr, 10);
    } else if (a == "--texts" && more) {
      options.texts = std::atoi(argv[++i]);
    } else if (a == "--text-seconds" && more) {
      options.textSeconds = std::atoi(argv[++i]);
    } else if (a == "--slow" && more) {
      gSlow = std::strtod(argv[++i], nullptr);
    } else if (a == "--no-reduce") {
      options.reduce = false;
    } else if (a == "--reduce-budget" && more) {
      options.reduceBudget = std::atoi(argv[++i]);
    } else if (a == "--seeds" && more) {
      options.seedFile = argv[++i];
    } else if (a == "--batch" && more) {
      oneBatch = std::strtoll(argv[++i], nullptr, 10);
    } else if (a == "--print" && more) {
      oneBatch = std::strtoll(argv[++i], nullptr, 10);
      printBatch = true;
    } else if (a == "--sql" && more) {
      sqlFile = argv[++i];
    } else if (a == "--collect" && more) {
      while (i + 1 < argc && argv[i + 1][0] != '-') collect.push_back(argv[++i]);
    } else {
      return usage();
    }
  }
  if (!collect.empty()) {
    std::printf("# Statements of the tests' sources (sql_text_fuzz --collect), one a line.\n");
    for (const std::string& dir : collect)
      for (const std::string& s : collectStatements(dir)) std::printf("%s\n", escapeText(s).c_str());
    return 0;
  }
  if (!sqlFile.empty()) return runFile(options, sqlFile);
  const TCorpus corpus = loadCorpus(options);
  if (corpus.seeds.empty()) {
    std::fprintf(stderr, "no seeds in %s\n", options.seedFile.c_str());
    return 2;
  }
  if (printBatch && oneBatch >= 0) {
    // A reduced finding keeps only the texts it needs; the whole batch shows what ran before it.
    std::vector<TText> texts = prologue();
    for (TText& t : oneBatch == 0 ? sweepBatch() : generateBatch(std::uint64_t(oneBatch), corpus, options.texts))
      texts.push_back(std::move(t));
    for (const TText& t : texts) std::printf("%s\n%s", escapeText(t.sql).c_str(), notesOf(t).c_str());
    return 0;
  }
  TState state;
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  const double start = cpuSeconds();
  gStart = start;
  if (oneBatch >= 0) {
    runBatch(options, state, corpus, std::uint64_t(oneBatch));
  } else {
    if (options.quick && options.batches == 0) options.batches = 6;
    if (!options.quick && options.batches == 0 && options.minutes <= 0) options.minutes = 1;
    // The sweep of every shape first, then random batches.
    runBatch(options, state, corpus, 0);
    for (std::int64_t i = 0;; ++i) {
      if (options.batches > 0 && i >= options.batches) break;
      if (gStop || (options.minutes > 0 && cpuSeconds() - start >= options.minutes * 60)) break;
      runBatch(options, state, corpus, batchSeed(options.seed, i));
    }
  }
  if (gStop) std::printf("\nstopped by a signal\n");
  printSummary(state, cpuSeconds() - start);
  return state.findings == 0 && !state.setupFailed ? 0 : 1;
}
