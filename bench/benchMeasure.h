// What the benchmarks that report CPU figures share: the calling thread's
// CPU time (work apart from waiting for a core on a loaded machine), the
// machine's load to print beside the figures, medians, and the process's
// resident memory with its peak.
#pragma once

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// CPU seconds the calling thread has used (user and system).
inline double benchThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Minor page faults the calling thread has taken: each is memory the system
// provides afresh (here 25-45 us of system time apiece).
inline long benchThreadMinorFaults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// CPU seconds of the whole process, all threads.
inline double benchProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// "load 1.23 0.98 0.75 on 8 cores": the load averages of the last 1, 5 and
// 15 minutes.
inline std::string benchLoadText() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return "load " + one + " " + five + " " + fifteen + " on " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) +
         " cores";
}

inline double benchMedian(std::vector<double> aValues) {
  if (aValues.empty()) return 0;
  std::sort(aValues.begin(), aValues.end());
  const std::size_t n = aValues.size();
  return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
inline long benchStatusKb(const char* aKey) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(aKey) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// Starts the peak resident size (VmHWM) again from the current size.
inline bool benchResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return bool(out);
}
