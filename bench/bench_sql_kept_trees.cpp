// Memory of the compiled trees the SQL engine keeps for texts run again: N
// different SELECTs of about B bytes each (default 128 of 6,800), each run K
// times (default 1) through a server statement, prepared, executed and freed.
// Prints the process's resident memory and its peak before the first text
// and after the last, what the engine keeps (trees and their estimated
// bytes, and its bound), and the rows read as a check.
// Usage: bench_sql_kept_trees [--texts N] [--bytes B] [--times K] [--cache MB]
// --cache sets the server engine's MaxRAM (default: sized from the machine).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benchMeasure.h"
#include "benchSqlServerSupport.h"

namespace {

// The i-th text: a SELECT whose condition repeats distinct comparisons until
// the text has about aBytes characters.
nxString keptTreeText(int aIndex, int aBytes) {
  std::string s = "SELECT a, b FROM t WHERE a = " + std::to_string(aIndex);
  for (int k = 0; int(s.size()) < aBytes; ++k)
    s += " OR (a = " + std::to_string(aIndex * 1000 + k) + " AND b <> 'v" + std::to_string(k) + "')";
  return platform::fromUtf8(s);
}

std::int64_t runText(TnxServerDatabase* aDb, const nxString& aText) {
  TnxAbstractStatement* s = nullptr;
  benchCheck(aDb->StatementAlloc(s, 0) == 0, "alloc");
  benchCheck(s->Prepare(stQuery, aText, nullptr) == 0, "prepare");
  TnxAbstractCursor* cursor = nullptr;
  benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0, "exec");
  std::int64_t rows = 0;
  if (cursor) {
    TnxAbstractServerObject::Free(cursor);
    rows = 1;
  }
  TnxAbstractServerObject::Free(s);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  int texts = 128, bytes = 6800, times = 1, cacheMb = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int v = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--texts")) texts = v;
    else if (!std::strcmp(argv[i], "--bytes")) bytes = v;
    else if (!std::strcmp(argv[i], "--times")) times = v;
    else if (!std::strcmp(argv[i], "--cache")) cacheMb = v;
  }
  BenchSqlServer server("nxkept", cacheMb);
  runText(server.db, u"CREATE TABLE t (a INTEGER, b VARCHAR(20))");
  for (int i = 0; i < 20; ++i)
    runText(server.db, u"INSERT INTO t (a, b) VALUES (" + nxIntToStr(i) + u", 'v" + nxIntToStr(i) + u"')");
  // One text of the same shape first, so that what every statement needs
  // once (classes, pools, the table's blocks) is in place before the figures.
  runText(server.db, keptTreeText(-1, bytes));
  benchResetPeakRss();
  const long rssBefore = benchStatusKb("VmRSS"), peakBefore = benchStatusKb("VmHWM");
  std::int64_t results = 0;
  for (int k = 0; k < times; ++k)
    for (int i = 0; i < texts; ++i) results += runText(server.db, keptTreeText(i, bytes));
  const long rssAfter = benchStatusKb("VmRSS"), peakAfter = benchStatusKb("VmHWM");
  std::printf("texts %d of %d bytes, each run %d times; results %lld\n", texts, int(keptTreeText(0, bytes).size()),
              times, static_cast<long long>(results));
  std::printf("resident %ld kB -> %ld kB, peak %ld kB -> %ld kB (peak rise %ld kB)\n", rssBefore, rssAfter,
              peakBefore, peakAfter, peakAfter - peakBefore);
  std::printf("kept trees %d, %lld bytes; bound %lld bytes (memory budget %lld MB)\n",
              server.sqlEngine->KeptTreeCount(), static_cast<long long>(server.sqlEngine->KeptTreeBytes()),
              static_cast<long long>(TnxSqlEngine::KeptTreeByteLimit(server.engine->GetMemoryBudget())),
              static_cast<long long>(server.engine->GetMemoryBudget() >> 20));
  return 0;
}
