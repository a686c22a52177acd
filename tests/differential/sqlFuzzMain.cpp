// sql_fuzz: the random SQL tester (README.md beside this file).
//
//   sql_fuzz --quick                the fixed seeds of the CTest pass
//   sql_fuzz --seed S [--minutes M] [--queries N] [--cases N]
//                                   the long mode, from seed S
//   sql_fuzz --case SEED            one case, reduced findings and all
//   sql_fuzz --print SEED           the statements of one case
//
// The process that reads the arguments never starts an engine: it forks a
// worker for each batch of cases and reads the worker's reports from a
// pipe. A worker that dies (a crash, a sanitizer's report) or runs out of
// CPU time on one statement is a finding of its case; the supervisor
// reduces it in more forked workers and goes on with the next case.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sqlFuzzCompare.h"
#include "sqlFuzzGen.h"
#include "sqlFuzzReduce.h"
#include "sqlFuzzRun.h"

namespace {

using namespace sqlfuzz;

constexpr int kTimeoutExit = 77;

#ifdef NX_SQL_REACH
// A build for gcov (tools/sql-reach): a worker leaves by _exit, so it writes
// its counts itself.
extern "C" void __gcov_dump();
#endif

[[noreturn]] void leave(int aCode) {
#ifdef NX_SQL_REACH
  __gcov_dump();
#endif
  _exit(aCode);
}

struct TOptions {
  bool quick = false;
  std::uint64_t seed = 1;
  double minutes = 0;       // CPU minutes of the whole run; 0: no limit
  std::int64_t queries = 0; // 0: no limit
  std::int64_t cases = 0;   // 0: no limit
  int statementSeconds = 30;
  int batch = 10;           // cases per worker
  bool reduce = true;
  int reduceAttempts = 600;  // runs per reduction
  int maxReduced = -1;       // reduced findings per run, or -1: all
  TGenOptions gen;
};

// The seed of case aIndex of a run from aSeed: each case can be run alone.
std::uint64_t caseSeed(std::uint64_t aSeed, std::int64_t aIndex) {
  TRng mix(aSeed * 0x100000001B3ull + std::uint64_t(aIndex));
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

// ---------------------------------------------------------------- the worker's CPU limit

int gReportFd = -1;
char gTimeoutLine[64];
timer_t gTimer;
bool gTimerMade = false;

void onCpuLimit(int) {
  // Only async-signal-safe calls: the line was written before.
  if (gReportFd >= 0) {
    const ssize_t ignored = write(gReportFd, gTimeoutLine, std::strlen(gTimeoutLine));
    (void)ignored;
  }
  _exit(kTimeoutExit);
}

class TCpuLimit : public TStatementHook {
 public:
  // aReportSteps: tell the supervisor each step (not while reducing, whose
  // candidates number their steps differently).
  TCpuLimit(int aSeconds, std::int64_t aCase, bool aReportSteps = false)
      : fSeconds(aSeconds), fCase(aCase), fReportSteps(aReportSteps) {
    if (!gTimerMade) {
      struct sigaction sa {};
      sa.sa_handler = onCpuLimit;
      sigaction(SIGXCPU, &sa, nullptr);
      sigevent ev{};
      ev.sigev_notify = SIGEV_SIGNAL;
      ev.sigev_signo = SIGXCPU;
      gTimerMade = timer_create(CLOCK_PROCESS_CPUTIME_ID, &ev, &gTimer) == 0;
    }
  }
  void SetCase(std::int64_t aCase) {
    fCase = aCase;
    fStep = std::size_t(-1);
  }
  void Before(std::size_t aStep) override {
    std::snprintf(gTimeoutLine, sizeof gTimeoutLine, "T %lld %zu\n", static_cast<long long>(fCase), aStep);
    // The supervisor learns the step, so that a crash needs no search for it.
    if (fReportSteps && aStep != fStep && gReportFd >= 0) {
      fStep = aStep;
      writeAll(gReportFd, "P " + std::to_string(aStep) + "\n");
    }
    if (!gTimerMade) return;
    itimerspec spec{};
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    spec.it_value.tv_sec = now.tv_sec + fSeconds;
    spec.it_value.tv_nsec = now.tv_nsec;
    timer_settime(gTimer, TIMER_ABSTIME, &spec, nullptr);
  }
  void After() override {
    if (!gTimerMade) return;
    itimerspec spec{};
    timer_settime(gTimer, 0, &spec, nullptr);
  }

 private:
  int fSeconds;
  std::int64_t fCase;
  std::size_t fStep = std::size_t(-1);
  bool fReportSteps;
};

// ---------------------------------------------------------------- reports

std::string statsLine(const TStats& aStats) {
  std::string text = "S " + std::to_string(aStats.cases) + " " + std::to_string(aStats.queries) + " " +
                     std::to_string(aStats.refused);
  for (const auto& [name, count] : aStats.checks) text += " " + name + "=" + std::to_string(count);
  return text + "\n";
}

void parseStats(const std::string& aLine, TStats& aStats) {
  char* p = const_cast<char*>(aLine.c_str()) + 2;
  aStats.cases += std::strtoll(p, &p, 10);
  aStats.queries += std::strtoll(p, &p, 10);
  aStats.refused += std::strtoll(p, &p, 10);
  while (*p == ' ') {
    ++p;
    char* eq = std::strchr(p, '=');
    if (!eq) break;
    const std::string name(p, std::size_t(eq - p));
    aStats.checks[name] += std::strtoll(eq + 1, &p, 10);
  }
}

// A finding travels as "F <shape length> <text length>\n" and the bytes.
std::string findingMessage(const std::string& aShape, const std::string& aText) {
  return "F " + std::to_string(aShape.size()) + " " + std::to_string(aText.size()) + "\n" + aShape + aText;
}

// Reduces and reports every finding of one case (in the worker).
// Refusals and failures of one kind, reduced this often already: more of
// them are counted, not reduced (the supervisor fills it before it forks).
std::set<std::string> gSaturated;
// Findings the worker may still reduce (-1: any number); the supervisor
// sets it before it forks.
int gReduceLeft = -1;
constexpr int kReducedPerFailure = 3;

// The kind of a finding when its signature tells one fault from another
// (a failure message), else empty ("rows differ" may be any fault).
std::string failureKind(const std::string& aOracle, const std::string& aSignature) {
  if (aSignature.find("fails: ") == std::string::npos) return {};
  return aOracle + " | " + aSignature;
}

void reportFindings(const TCase& aCase, std::vector<TFinding> aFindings, TRunner& aRunner, const TOptions& aOptions,
                    int aFd) {
  std::map<std::string, bool> shapes;
  for (TFinding& f : aFindings) {
    const std::string kind = failureKind(f.oracle, f.signature);
    if ((!kind.empty() && gSaturated.count(kind)) || gReduceLeft == 0) {
      writeAll(aFd, "X " + (kind.empty() ? f.oracle + " | " + f.signature : kind) + "\n");
      continue;
    }
    if (gReduceLeft > 0) --gReduceLeft;
    TCase reduced = aCase;
    if (aOptions.reduce) {
      const std::string oracle = f.oracle;
      reduced = reduceCase(
          aCase, f,
          [&](const TCase& c, std::size_t step) { return aRunner.Check(c, step, oracle); },
          aOptions.reduceAttempts);
    } else {
      reduced.steps.resize(f.step + 1);
    }
    const std::string shape = findingShape(reduced, f);
    if (shapes[shape]) continue;
    shapes[shape] = true;
    writeAll(aFd, findingMessage(shape, reproText(reduced, f)));
  }
}

// Runs cases [aFirst, aEnd) and reports on aFd; never returns.
[[noreturn]] void worker(const TOptions& aOptions, std::int64_t aFirst, std::int64_t aEnd, int aFd) {
  gReportFd = aFd;
  int code = 0;
  try {
    TOurEngine ours;
    TLiteEngine lite;
    TCpuLimit limit(aOptions.statementSeconds, aFirst, true);
    TCpuLimit quiet(aOptions.statementSeconds, aFirst);
    for (std::int64_t i = aFirst; i < aEnd; ++i) {
      writeAll(aFd, "C " + std::to_string(i) + "\n");
      limit.SetCase(i);
      quiet.SetCase(i);
      TStats stats;
      TRunner runner(ours, lite, stats, &limit);
      const TCase c = generateCase(caseSeed(aOptions.seed, i), aOptions.gen);
      std::vector<TFinding> findings = runner.RunCase(c);
      writeAll(aFd, statsLine(stats));
      if (!findings.empty()) {
        TStats scratch;
        TRunner reducer(ours, lite, scratch, &quiet);
        reportFindings(c, findings, reducer, aOptions, aFd);
      }
    }
  } catch (const std::exception& e) {
    writeAll(aFd, std::string("E ") + e.what() + "\n");
    code = 3;
  }
  writeAll(aFd, "D\n");
  std::fflush(nullptr);
  leave(code);
}

// ---------------------------------------------------------------- crashes and time-outs

// A worker that spends this much CPU time without a word hangs: it is
// killed and its case is a finding. CPU time, not the wall clock, so a busy
// machine never trips it.
constexpr int kHangSeconds = 600;

// The CPU seconds a process (all its threads) has used, from /proc; -1 when
// it cannot be read.
double processCpuSeconds(pid_t aPid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(aPid));
  FILE* f = std::fopen(path, "r");
  if (!f) return -1;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The name may hold spaces: the fields follow its closing parenthesis.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Lines and bytes from a worker's pipe, waiting while the worker has used at
// most a given CPU time since its last word.
class TPipeReader {
 public:
  TPipeReader(int aFd, pid_t aPid) : fFd(aFd), fPid(aPid) {}
  // 1: a line (without its end); 0: the pipe closed; -1: no word in time.
  int Line(std::string& aLine, int aSeconds) {
    for (;;) {
      const std::size_t end = fBuffer.find('\n');
      if (end != std::string::npos) {
        aLine = fBuffer.substr(0, end);
        fBuffer.erase(0, end + 1);
        return 1;
      }
      const int got = Fill(aSeconds);
      if (got <= 0) return got;
    }
  }
  bool Bytes(std::string& aOut, std::size_t aCount, int aSeconds) {
    while (fBuffer.size() < aCount)
      if (Fill(aSeconds) <= 0) return false;
    aOut = fBuffer.substr(0, aCount);
    fBuffer.erase(0, aCount);
    return true;
  }

 private:
  int Fill(int aSeconds) {
    const double since = processCpuSeconds(fPid);
    for (;;) {
      // The wait is only how often the worker's CPU time is looked at.
      pollfd p{fFd, POLLIN, 0};
      if (poll(&p, 1, 1000) != 0) break;
      const double now = processCpuSeconds(fPid);
      if (since >= 0 && now >= 0 && now - since >= aSeconds) return -1;
    }
    char buf[4096];
    const ssize_t n = read(fFd, buf, sizeof buf);
    if (n <= 0) return 0;
    fBuffer.append(buf, std::size_t(n));
    return 1;
  }
  int fFd;
  pid_t fPid;
  std::string fBuffer;
};

// How a worker ended, as a finding's signature; empty for a normal end.
std::string endSignature(int aStatus) {
  if (WIFSIGNALED(aStatus)) return "crash: signal " + std::to_string(WTERMSIG(aStatus));
  if (WIFEXITED(aStatus) && WEXITSTATUS(aStatus) == kTimeoutExit) return "statement over its CPU time";
  if (WIFEXITED(aStatus) && WEXITSTATUS(aStatus) != 0) return "crash: exit " + std::to_string(WEXITSTATUS(aStatus));
  return {};
}

// What a sanitizer (or the engine) wrote before the worker died: the error
// line and the first frames.
std::string reportTail(const std::string& aPath) {
  FILE* f = std::fopen(aPath.c_str(), "r");
  if (!f) return {};
  std::string text, line;
  std::vector<std::string> lines;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, f)) lines.emplace_back(buf);
  std::fclose(f);
  int frames = 0;
  bool error = false;
  for (const std::string& l : lines) {
    if (l.find("ERROR:") != std::string::npos || l.find("runtime error") != std::string::npos ||
        l.find("SUMMARY:") != std::string::npos) {
      text += "   " + l;
      error = true;
      frames = 0;
    } else if (error && l.find("    #") == 0 && frames < 8) {
      text += "   " + l;
      ++frames;
    }
  }
  if (text.empty() && !lines.empty())
    for (std::size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i) text += "   " + lines[i];
  return text;
}

// Runs aCase up to aStep (all oracles) in a forked worker; how it ended.
std::string runForked(const TOptions& aOptions, const TCase& aCase, std::size_t aStep, const std::string& aErrPath) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(aErrPath.empty() ? "/dev/null" : aErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    int code = 0;
    {
      TOurEngine ours;
      TLiteEngine lite;
      TStats stats;
      TCpuLimit limit(aOptions.statementSeconds, 0);
      TRunner runner(ours, lite, stats, &limit);
      runner.Check(aCase, aStep, "");
    }
    leave(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return endSignature(status);
}

struct TRunState {
  TStats stats;
  std::map<std::string, std::int64_t> seen;  // finding shape, queries run when first seen
  std::vector<std::string> order;
  std::int64_t findings = 0;
  std::map<std::string, int> reduced;          // failure kind, shapes reduced
  std::map<std::string, std::int64_t> repeats;  // failure kind, further findings not reduced
};

void printFinding(TRunState& aState, const std::string& aShape, const std::string& aText) {
  ++aState.findings;
  auto [it, fresh] = aState.seen.emplace(aShape, aState.stats.queries);
  if (!fresh) return;
  aState.order.push_back(aShape);
  // The shape begins with "oracle | signature | ".
  const std::size_t cut = aShape.find(" | ", aShape.find(" | ") + 3);
  const std::string kind = cut == std::string::npos ? std::string() : aShape.substr(0, cut);
  const std::string fkind = kind.empty() ? kind : failureKind(kind.substr(0, kind.find(" | ")), kind.substr(kind.find(" | ") + 3));
  if (!fkind.empty() && ++aState.reduced[fkind] >= kReducedPerFailure) gSaturated.insert(fkind);
  std::printf("\n==== finding %zu after %lld queries\n%s", aState.order.size(),
              static_cast<long long>(aState.stats.queries), aText.c_str());
  std::fflush(stdout);
}

// A worker died in case aIndex at aStep (or -1: unknown): reduce in forked
// workers and report.
void crashFinding(const TOptions& aOptions, TRunState& aState, std::int64_t aIndex, long aStep,
                  const std::string& aSignature, const std::string& aErrPath, bool aCanRerun = true) {
  const TCase c = generateCase(caseSeed(aOptions.seed, aIndex), aOptions.gen);
  TFinding f;
  f.oracle = aSignature.rfind("crash", 0) == 0 ? "crash" : "timeout";
  f.signature = aSignature;
  if (aStep >= 0 && (std::size_t(aStep) >= c.steps.size() ||
                     (aCanRerun && runForked(aOptions, c, std::size_t(aStep), "") != aSignature)))
    aStep = -1;  // the worker died elsewhere (while it reduced another finding)
  f.step = aStep >= 0 ? std::size_t(aStep) : c.steps.size() - 1;
  if (aStep < 0 && aCanRerun) {
    // Find the step: the first prefix that ends the same way.
    for (std::size_t s = 0; s < c.steps.size(); ++s)
      if (runForked(aOptions, c, s, "") == aSignature) {
        f.step = s;
        break;
      }
  }
  TCase reduced = c;
  const bool budget = aOptions.maxReduced < 0 || int(aState.order.size()) < aOptions.maxReduced;
  if (aOptions.reduce && aCanRerun && budget)
    reduced = reduceCase(
        c, f,
        [&](const TCase& aCandidate, std::size_t aStep2) -> std::optional<TFinding> {
          if (!liteAccepts(aCandidate, aStep2)) return std::nullopt;
          if (runForked(aOptions, aCandidate, aStep2, "") != aSignature) return std::nullopt;
          TFinding g = f;
          g.step = aStep2;
          return g;
        },
        std::min(300, aOptions.reduceAttempts));
  else
    reduced.steps.resize(f.step + 1);
  if (aCanRerun) runForked(aOptions, reduced, f.step, aErrPath);
  f.detail = "the worker ended: " + aSignature + "\n" + reportTail(aErrPath);
  printFinding(aState, findingShape(reduced, f), reproText(reduced, f));
}

// Runs cases [aFirst, aEnd) in workers; False when a limit was reached.
bool runBatch(const TOptions& aOptions, TRunState& aState, std::int64_t aFirst, std::int64_t aEnd,
              const std::string& aErrPath) {
  std::int64_t next = aFirst;
  while (next < aEnd) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(nullptr);
    gReduceLeft = aOptions.maxReduced < 0 ? -1 : std::max(0, aOptions.maxReduced - int(aState.order.size()));
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int err = open(aErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      worker(aOptions, next, aEnd, fds[1]);
    }
    close(fds[1]);
    TPipeReader in(fds[0], pid);
    std::int64_t current = -1;
    long timeoutStep = -1;
    bool done = false, hung = false;
    std::string line;
    while (!hung) {
      const int got = in.Line(line, kHangSeconds);
      if (got == 0) break;
      if (got < 0) {
        hung = true;
        kill(pid, SIGKILL);
        break;
      }
      if (line[0] == 'C') {
        current = std::strtoll(line.c_str() + 2, nullptr, 10);
        timeoutStep = -1;
      } else if (line[0] == 'P') {
        timeoutStep = std::strtol(line.c_str() + 2, nullptr, 10);
      } else if (line[0] == 'S') {
        parseStats(line, aState.stats);
      } else if (line[0] == 'T') {
        char* p = line.data() + 2;
        current = std::strtoll(p, &p, 10);
        timeoutStep = std::strtol(p, nullptr, 10);
      } else if (line[0] == 'F') {
        char* p = line.data() + 2;
        const std::size_t shapeLength = std::strtoull(p, &p, 10);
        const std::size_t textLength = std::strtoull(p, nullptr, 10);
        std::string payload;
        if (!in.Bytes(payload, shapeLength + textLength, kHangSeconds)) break;
        printFinding(aState, payload.substr(0, shapeLength), payload.substr(shapeLength));
      } else if (line[0] == 'X') {
        ++aState.findings;
        ++aState.repeats[line.substr(2)];
      } else if (line[0] == 'E') {
        std::printf("worker failed: %s", line.c_str() + 2);
      } else if (line[0] == 'D') {
        done = true;
      }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string end = endSignature(status);
    if (done && end.empty()) return true;
    if (current < 0) current = next;
    if (hung) {
      // No reduction: a reduced run would hang as well.
      crashFinding(aOptions, aState, current, timeoutStep,
                   "no word from the worker for " + std::to_string(kHangSeconds) + " CPU seconds", aErrPath, false);
    } else if (!end.empty()) {
      crashFinding(aOptions, aState, current, timeoutStep, end, aErrPath);
    } else {
      ++aState.findings;
      std::printf("\n==== the worker of case %lld ended without its last report\n", static_cast<long long>(current));
    }
    next = current + 1;
  }
  return true;
}

bool limitReached(const TOptions& aOptions, const TRunState& aState, std::int64_t aCases, double aStart) {
  if (aOptions.cases > 0 && aCases >= aOptions.cases) return true;
  if (aOptions.queries > 0 && aState.stats.queries >= aOptions.queries) return true;
  if (aOptions.minutes > 0 && cpuSeconds() - aStart >= aOptions.minutes * 60) return true;
  return false;
}

void printSummary(const TRunState& aState, double aSeconds) {
  std::printf("\n%lld cases, %lld statements checked (%lld refused by both engines), %.1f CPU seconds\n",
              static_cast<long long>(aState.stats.cases), static_cast<long long>(aState.stats.queries),
              static_cast<long long>(aState.stats.refused), aSeconds);
  std::printf("checks per oracle:");
  for (const auto& [name, count] : aState.stats.checks) std::printf(" %s %lld", name.c_str(), static_cast<long long>(count));
  std::printf("\nfindings: %lld (%zu distinct)\n", static_cast<long long>(aState.findings), aState.order.size());
  for (std::size_t i = 0; i < aState.order.size(); ++i)
    std::printf("  %zu. after %lld queries: %s\n", i + 1, static_cast<long long>(aState.seen.at(aState.order[i])),
                aState.order[i].substr(0, 200).c_str());
  if (!aState.repeats.empty()) std::printf("further findings, counted without reduction:\n");
  for (const auto& [kind, count] : aState.repeats)
    std::printf("  %lld more: %s\n", static_cast<long long>(count), kind.c_str());
}

// Runs each line of aPath on both engines ("ours text" or "ours text
// |LITE| SQLite text") and prints both answers: for trying a repro.
int runFile(const std::string& aPath) {
  FILE* f = std::fopen(aPath.c_str(), "r");
  if (!f) return 2;
  TOurEngine ours;
  TLiteEngine lite;
  ours.Fresh();
  char buf[65536];
  bool liveDelete = false;
  while (std::fgets(buf, sizeof buf, f)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == ';')) line.pop_back();
    // A repro's live delete: the SELECT on the next line.
    if (line.rfind("-- opened as a live result cursor", 0) == 0) liveDelete = true;
    // "LIVE SELECT ...": the query read through a live result cursor.
    if (line.rfind("LIVE ", 0) == 0) {
      const TOutcome o = ours.Run(line.substr(5), true);
      std::printf("> %s\n  ours:   %s%s\n", line.c_str(), o.live ? "(live) " : "(a copy) ",
                  o.ok ? showRows(o.rows, 40).c_str() : ("fails: " + o.error).c_str());
      continue;
    }
    if (line.empty() || line.rfind("--", 0) == 0) continue;
    if (liveDelete) {
      liveDelete = false;
      const TOutcome o = ours.DeleteLive(line);
      std::printf("> live delete: %s\n  ours:   %s\n", line.c_str(),
                  o.ok ? (o.live ? std::to_string(o.changed) + " rows deleted" : std::string("no live cursor")).c_str()
                       : ("fails: " + o.error).c_str());
      continue;
    }
    std::string ourText = line, liteText = line;
    if (const std::size_t at = line.find(" |LITE| "); at != std::string::npos) {
      ourText = line.substr(0, at);
      liteText = line.substr(at + 8);
    }
    const TOutcome o = ours.Run(ourText);
    const TOutcome l = lite.Run(liteText);
    std::printf("> %s\n  ours:   %s\n  sqlite: %s\n", ourText.c_str(),
                o.ok ? showRows(o.rows, 40).c_str() : ("fails: " + o.error).c_str(),
                l.ok ? showRows(l.rows, 40).c_str() : ("fails: " + l.error).c_str());
  }
  std::fclose(f);
  return 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: sql_fuzz --quick | --seed S [--minutes M] [--queries N] [--cases N] | --case SEED | "
               "--print SEED | --sql FILE\n"
               "       [--statement-seconds S] [--no-reduce] [--queries-per-case N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  std::int64_t oneCase = -1;
  std::int64_t printCase = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--quick") options.quick = true;
    else if (a == "--seed") options.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "--minutes") options.minutes = std::atof(value());
    else if (a == "--queries") options.queries = std::atoll(value());
    else if (a == "--cases") options.cases = std::atoll(value());
    else if (a == "--case") oneCase = std::atoll(value());
    else if (a == "--print") printCase = std::atoll(value());
    else if (a == "--statement-seconds") options.statementSeconds = std::atoi(value());
    else if (a == "--queries-per-case") options.gen.queries = std::atoi(value());
    else if (a == "--no-reduce") options.reduce = false;
    else if (a == "--sql") return runFile(value());
    else return usage();
  }
  if (options.quick) {
    // Fixed seeds, a fixed number of cases: the same work on every run. With
    // --case or --print, the quick pass's generator settings.
    options.seed = 20240601;
    // --cases may shorten it (the sanitizer build's pass keeps its budget so).
    if (options.cases == 0) options.cases = 40;
    // Large tables of the fewest rows and fewer queries per case: the pass
    // keeps its CPU budget with the kept statements, CHAR columns and
    // parameter shapes beside the rest.
    options.gen.bigRows = 1000;
    options.gen.queries = 15;
    options.statementSeconds = 60;
    // A failing pass reports a few reduced findings and counts the rest.
    options.reduceAttempts = 200;
    options.maxReduced = 6;
  }
  if (printCase >= 0) {
    const TCase c = generateCase(std::uint64_t(printCase), options.gen);
    for (const TStep& s : c.steps) std::printf("%s;\n", stepText(s, TDialect::Ours).c_str());
    return 0;
  }
  char errTemplate[] = "/tmp/sql_fuzz_errXXXXXX";
  const int errFd = mkstemp(errTemplate);
  if (errFd >= 0) close(errFd);
  const std::string errPath = errTemplate;
  TRunState state;
  const double start = cpuSeconds();
  if (oneCase >= 0) {
    // The seed a repro names is the case's own.
    const TCase c = generateCase(std::uint64_t(oneCase), options.gen);
    std::printf("case %lld: %zu steps\n", static_cast<long long>(oneCase), c.steps.size());
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      TOurEngine ours;
      TLiteEngine lite;
      TStats stats;
      TCpuLimit limit(options.statementSeconds, oneCase);
      // A statement over its CPU time names its step ("T case step").
      std::fflush(stdout);
      gReportFd = STDOUT_FILENO;
      TRunner runner(ours, lite, stats, &limit);
      runner.ShowRefused(true);
      std::vector<TFinding> findings = runner.RunCase(c);
      TStats scratch;
      TRunner reducer(ours, lite, scratch, &limit);
      for (TFinding& f : findings) {
        TCase reduced = options.reduce ? reduceCase(c, f, [&](const TCase& x, std::size_t s) {
          return reducer.Check(x, s, f.oracle);
        }, 600) : c;
        std::printf("\n%s", reproText(reduced, f).c_str());
      }
      std::printf("\n%lld statements, %zu findings\n", static_cast<long long>(stats.queries), findings.size());
      std::fflush(stdout);
      leave(findings.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(errPath.c_str());
    if (!endSignature(status).empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 1))
      std::printf("the case ended: %s\n", endSignature(status).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  std::int64_t cases = 0;
  while (!limitReached(options, state, cases, start)) {
    std::int64_t end = cases + options.batch;
    if (options.cases > 0) end = std::min(end, options.cases);
    runBatch(options, state, cases, end, errPath);
    cases = end;
  }
  unlink(errPath.c_str());
  printSummary(state, cpuSeconds() - start);
  int code = state.findings == 0 ? 0 : 1;
  if (options.quick) {
    // The quick pass draws on every road at least once: a generator change
    // that loses one fails it.
    static const char* const kRoads[] = {"again", "rerun", "params", "no-group-hash", "no-group-accumulation",
                                         "group-hash-limit", "live", "live delete", "routine", "filter", "transaction",
                                         "transaction, a failing statement", "transaction, a read inside", "large tables",
                                         "large tables, a temporary storage", "check",
                                         "no-hash-join", "no-merge-join", "index", "tlp", "norec", "contains",
                                         "contains, index made after the rows", "params, TOP ?", "kept",
                                         "kept, sqlite", "kept, view defined anew", "kept, table altered",
                                         "kept, table made again", "kept, parameters of other types",
                                         "kept, first run rolled back", "kept, cursor held across a rollback",
                                         "kept, same text on a second database", "char columns"};
    // A temporary storage makes a large case several times slower (every
    // block over the budget is written out): of the fixed seeds only a
    // later one has it, beyond the sanitizer build's shortened pass.
    const std::string wholePassOnly = "large tables, a temporary storage";
    for (const char* road : kRoads)
      if (state.stats.checks[road] == 0 && !(options.cases < 40 && road == wholePassOnly)) {
        std::printf("the quick pass never ran the road \"%s\"\n", road);
        code = 1;
      }
  }
  return code;
}
