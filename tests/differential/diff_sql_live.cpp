// Live results and a table cursor's SQL filter read under a clock that leaps
// a second at every reading, so every filtered search outlives its filter
// time-out as it would on a loaded machine: the rows read, and the rows a
// live cursor deletes, must still be SQLite's. Few rows match, so each search
// rejects rows before it finds one. Prints each difference and the closing
// line "N passed, N failed"; exits non-zero when any differs.
#include <atomic>
#include <cstdint>
#include <string>

#include "diffSqlChecks.h"
#include "plOs.h"
#include "sqlDiffCheck.h"

namespace {

// Later than any real clock, so the engine never sees time run backwards.
std::atomic<std::uint64_t> gLeapNow{1'000'000'000'000};
std::uint64_t leapingClock() { return gLeapNow.fetch_add(1000) + 1000; }

// Live queries: without an index, along an index's key range, with a
// selected column list.
const char* const kLive[] = {
    "SELECT * FROM t WHERE a = 7",
    "SELECT id, s FROM t WHERE a = 7 AND id > 100",
    "SELECT * FROM t WHERE s = 'x13'",
    "SELECT * FROM u WHERE b = 3",
    "SELECT * FROM u WHERE b BETWEEN 3 AND 4 AND id > 250",
};

// SQL filters of a table cursor.
struct TFiltered {
  const char* fTable;
  const char* fFilter;
};
const TFiltered kFiltered[] = {
    {"t", "a = 7"}, {"t", "s = 'x13' OR id = 299"}, {"u", "b = 3 AND id > 100"}, {"t", "a = 99"},
    {"t", "NOT (a <> 7 AND EXISTS (SELECT 1 FROM u WHERE b = 3))"}};

}  // namespace

int diffSqlLive() {
  const platform::TickSource previous = platform::setTickSource(&leapingClock);
  int failed = 0;
  {
    TSqlDiff d("nxdifflive");
    d.Both("CREATE TABLE t (id INTEGER, a INTEGER, s VARCHAR(10))");
    d.Both("CREATE TABLE u (id INTEGER, b INTEGER)");
    d.Both("CREATE INDEX ub ON u (b)");
    for (int i = 0; i < 300; ++i) {
      const std::string id = std::to_string(i);
      d.Both("INSERT INTO t VALUES (" + id + ", " + std::to_string(i % 50) + ", 'x" + std::to_string(i % 97) + "')");
      d.Both("INSERT INTO u VALUES (" + id + ", " + std::to_string(i % 61) + ")");
    }
    for (const char* q : kLive) d.CheckLive(q);
    for (const TFiltered& f : kFiltered) d.CheckFiltered(f.fTable, f.fFilter);
    d.CheckLiveDelete("t", "a = 7 OR s = 'x13'");
    failed = d.Finish();
  }
  platform::setTickSource(previous);
  return failed;
}
