// SQL aggregates against SQLite (C API) in the same run over the same data:
// a table of N rows (default 1,000,000; the first argument sets N) of a
// distinct integer K, a distinct 16-character string S and an integer V in
// 0..999. Ours: a table proxy over the server engine (256 MB cache) read by
// the aggregate test driver, which does what grouping does with the
// counters; SQLite: the same table in memory with the same cache budget.
//   SUM(V), AVG(V)                       goal: within 2x of SQLite
//   COUNT(DISTINCT K), COUNT(DISTINCT S) goal: within 3x of SQLite
// Prints the time of each and the ratio ours / SQLite (above 1: SQLite is
// faster). Arguments: [rows [workload number]].
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AggregateDriver.h"
#include "benchServerSupport.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxies.h"

namespace {

std::string textOf(std::int32_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "s%015d", (i * 7919) % 100000007);
  return buf;
}

struct Measure {
  const char* what;
  double ours = 0;
  double sqlite = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 1000000;
  BenchServer server("nxbenchsqlagg");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"K", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"S", u"", nxtNullString, 16, 0, false);
    dict->FieldsDescriptor()->AddField(u"V", u"", nxtInt32, 0, 0, false);
    benchCheck(db->TableBuild(false, u"t", u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  sqltest::startAggregateSupport();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* table = proxy->TableByName(u"", u"t", u"", somWriteShared, true, u"");

  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE t(k INTEGER, s TEXT, v INTEGER)", nullptr, nullptr, nullptr);

  // The same rows into both.
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  table->BeginBatchPostMode();
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  benchCheck(sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?,?,?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t k = (i * 7919) % 100000007, v = (i * 31) % 1000;
    const std::string s = textOf(i);
    table->Insert();
    table->FieldNC(0)->SetValue(platform::Variant(k), false, true);
    table->FieldNC(1)->SetValue(platform::Variant(platform::fromUtf8(s)), false, true);
    table->FieldNC(2)->SetValue(platform::Variant(v), false, true);
    table->Post();
    sqlite3_bind_int(insert, 1, k);
    sqlite3_bind_text(insert, 2, s.c_str(), int(s.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, v);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  table->EndBatchPostMode(false);
  benchCheck(db->TransactionCommit() == 0, "commit");

  TnxSqlContext* ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);
  auto ours = [&](TnxSQLAggFunction aFunction, const char16_t* aColumn, bool aDistinct, platform::Variant& aValue) {
    sqltest::AggregateDriver driver(table);
    driver.Make(aFunction, aColumn, aDistinct);
    const auto start = std::chrono::steady_clock::now();
    aValue = driver.Run(ctx).at(0).at(0);
    return secondsSince(start);
  };
  auto theirs = [&](const char* aQuery, double& aValue) {
    sqlite3_stmt* q = nullptr;
    const auto start = std::chrono::steady_clock::now();
    benchCheck(sqlite3_prepare_v2(sql, aQuery, -1, &q, nullptr) == SQLITE_OK, aQuery);
    benchCheck(sqlite3_step(q) == SQLITE_ROW, aQuery);
    aValue = sqlite3_column_double(q, 0);
    sqlite3_finalize(q);
    return secondsSince(start);
  };

  struct Workload {
    const char* what;
    TnxSQLAggFunction function;
    const char16_t* column;
    bool distinct;
    const char* query;
  };
  const Workload workloads[] = {
      {"SUM(V)", agSum, u"V", false, "SELECT SUM(v) FROM t"},
      {"AVG(V)", agAvg, u"V", false, "SELECT AVG(v) FROM t"},
      {"COUNT(DISTINCT K)", agCount, u"K", true, "SELECT COUNT(DISTINCT k) FROM t"},
      {"COUNT(DISTINCT S)", agCount, u"S", true, "SELECT COUNT(DISTINCT s) FROM t"},
  };
  std::printf("%d rows of K (distinct integer), S (distinct 16-character text), V (0..999); 256 MB cache\n", rows);
  // A second argument runs only the workload of that number (0-3), for profiling.
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;
  for (const Workload& w : workloads) {
    if (only >= 0 && &w != &workloads[only]) continue;
    platform::Variant value;
    double expected = 0;
    // Best of three, each side.
    double best = 1e30, bestSqlite = 1e30;
    for (int round = 0; round < 3; ++round) {
      best = std::min(best, ours(w.function, w.column, w.distinct, value));
      bestSqlite = std::min(bestSqlite, theirs(w.query, expected));
    }
    // AVG of integers is truncated here (typed as its argument).
    const double got = value.toDouble();
    benchCheck(w.function == agAvg ? got == double(std::int64_t(expected)) : got == expected, w.what);
    std::printf("%-18s ours %8.1f ms  SQLite %8.1f ms  ratio %.2f\n", w.what, best * 1e3, bestSqlite * 1e3,
                best / bestSqlite);
  }
  // What the walk alone costs (the floor under SUM and AVG).
  double walk = 1e30;
  for (int round = 0; round < 3; ++round) {
    std::int64_t seen = 0;
    const auto start = std::chrono::steady_clock::now();
    table->Iterate([&](void*) { return ++seen > 0; }, nullptr, false, true);
    walk = std::min(walk, secondsSince(start));
    benchCheck(seen == rows, "walk");
  }
  std::printf("walk alone: %.1f ns/row\n", walk * 1e9 / rows);
  platform::TObject::free(ctx);
  sqlite3_close(sql);
  platform::TObject::free(table);
  nxReleaseDatabaseProxy(proxy);
  return 0;
}
