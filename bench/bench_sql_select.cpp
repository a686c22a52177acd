// Point SELECT by unique key through SQL text end to end against SQLite in
// the same run: table p(id, v, s) of N rows (default 100,000; the first
// argument sets N, the second the lookups per round, the third the rounds),
// a unique index on id, both engines in files with the same cache size
// (64 MB). Each side prepares, binds, executes and reads every column of
// every row.
//   prepared once:  "SELECT id, v, s FROM p WHERE id = ?", re-executed per key
//   re-prepared:    "SELECT id, v, s FROM p WHERE id = <key>" per key, as the
//                   drill program does
//   goal: each within 1.5x of SQLite
//   top 10:         "SELECT TOP 10 id, v, s FROM p ORDER BY id" (SQLite: LIMIT
//                   10), one per hundred lookups: the walk along the index
//                   reads 10 rows instead of sorting the table
// A fourth argument "once", "re" or "top" runs one workload alone (for
// profiles).
// Our statements go through the server statement (prepare, parameters,
// execute, result cursor).
// Figures: the calling thread's CPU time per lookup (per query for top 10),
// the sides alternating which goes first each round, the median of the
// rounds, and the ratio
// ours / SQLite (above 1: SQLite is faster) with its range over the rounds;
// the machine's load beside them. (Wall time on a loaded machine measures
// the waiting for a core as well: each side waits in proportion to its own
// time and to the system calls it makes.)
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "benchMeasure.h"
#include "benchSqlServerSupport.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlEngine.h"
#include "nxsqlProxies.h"

namespace {

std::int32_t keyOf(std::int32_t i, std::int32_t n) { return std::int32_t((std::int64_t(i) * 7919) % n); }

// Reads every column of every row of a result cursor; answers the rows.
std::int32_t readAll(TnxSqlDatabaseProxy* aProxy, TnxAbstractCursor* aCursor, std::int64_t& aSum) {
  TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
      aProxy, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"result", nxString(), somReadOnly, false));
  std::int32_t rows = 0;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    ++rows;
    aSum += t->FieldNC(0)->GetValue().toInt64() + t->FieldNC(1)->GetValue().toInt64();
    aSum += std::int64_t(t->FieldNC(2)->GetValue().toString().size());
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 100000;
  const std::int32_t lookups = argc > 2 ? std::int32_t(std::strtol(argv[2], nullptr, 10)) : 2000;
  const std::int32_t rounds = argc > 3 ? std::max(1, std::int32_t(std::strtol(argv[3], nullptr, 10))) : 9;
  const std::string only = argc > 4 ? argv[4] : "";
  BenchSqlServer server("nxbenchsqlselect", 64);
  const std::string& dir = server.dir;
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"id", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"v", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"s", u"", nxtNullString, 20, 0, false);
    platform::objectAs<TnxCompKeyDescriptor>(
        dict->EnsureIndicesDescriptor()->AddIndex(u"ById", 0, idNone, u"")->KeyDescriptor())
        ->Add(0);
    benchCheck(db->TableBuild(false, u"p", u"", dict.get(), tsPersistent, false) == 0, "build p");
  }
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);

  const std::string sqliteFile = dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqliteFile.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE p(id INTEGER, v INTEGER, s VARCHAR(20))", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE UNIQUE INDEX byid ON p(id)", nullptr, nullptr, nullptr);
  {
    TnxSqlTableProxy* t = proxy->TableByName(u"", u"p", u"", somWriteShared, true, u"");
    benchCheck(db->TransactionStart(false, false) == 0, "start");
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sql, "INSERT INTO p VALUES(?,?,?)", -1, &ins, nullptr);
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::string s = "row" + std::to_string(i);
      t->Insert();
      t->FieldNC(0)->SetValue(platform::Variant(i), false, true);
      t->FieldNC(1)->SetValue(platform::Variant(i % 100), false, true);
      t->FieldNC(2)->SetValue(platform::Variant(platform::fromUtf8(s)), false, true);
      benchCheck(t->Post() == 0, "post");
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_int(ins, 2, i % 100);
      sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
    benchCheck(db->TransactionCommit() == 0, "commit");
    platform::TObject::free(t);
  }
  std::printf("%d rows, unique index on id, %d lookups a round, %d rounds; 64 MB cache each, both in files\n", rows,
              lookups, rounds);
  std::printf("%s; thread CPU per lookup, median of the rounds\n", benchLoadText().c_str());

  const auto sqliteRow = [&](sqlite3_stmt* q, std::int64_t& aSum) {
    std::int32_t n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++n;
      aSum += sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 1);
      aSum += sqlite3_column_bytes(q, 2);
    }
    return n;
  };
  // One side's lookups of one round: CPU seconds, rows and their sum.
  struct Lookups {
    double cpu = 0;
    std::int32_t rows = 0;
    std::int64_t sum = 0;
  };
  const auto oursOnce = [&]() {
    Lookups l;
    TnxAbstractStatement* s = nullptr;
    const double start = benchThreadCpu();
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    benchCheck(s->Prepare(stQuery, u"SELECT id, v, s FROM p WHERE id = ?", nullptr) == 0, "prepare");
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    for (std::int32_t i = 0; i < lookups; ++i) {
      const std::int32_t k = keyOf(i, rows);
      params[0].piData = {std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16), std::uint8_t(k >> 24)};
      benchCheck(s->SetParams(params, nullptr) == 0, "params");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec");
      l.rows += readAll(proxy, cursor, l.sum);
    }
    TnxAbstractServerObject::Free(s);
    l.cpu = benchThreadCpu() - start;
    return l;
  };
  const auto sqliteOnce = [&]() {
    Lookups l;
    const double start = benchThreadCpu();
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(sql, "SELECT id, v, s FROM p WHERE id = ?", -1, &q, nullptr);
    for (std::int32_t i = 0; i < lookups; ++i) {
      sqlite3_bind_int(q, 1, keyOf(i, rows));
      l.rows += sqliteRow(q, l.sum);
      sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    l.cpu = benchThreadCpu() - start;
    return l;
  };
  // One text sent as text: prepared, run, read and freed each time.
  const auto oursText = [&](const nxString& aText, Lookups& aInto) {
    TnxAbstractStatement* s = nullptr;
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    benchCheck(s->Prepare(stQuery, aText, nullptr) == 0, "prepare");
    TnxAbstractCursor* cursor = nullptr;
    benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec");
    aInto.rows += readAll(proxy, cursor, aInto.sum);
    TnxAbstractServerObject::Free(s);
  };
  const auto sqliteText = [&](const std::string& aText, Lookups& aInto) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(sql, aText.c_str(), -1, &q, nullptr);
    aInto.rows += sqliteRow(q, aInto.sum);
    sqlite3_finalize(q);
  };
  // Each side's CPU for aRun called aTimes.
  const auto timed = [](std::int32_t aTimes, const std::function<void(std::int32_t, Lookups&)>& aRun) {
    Lookups l;
    const double start = benchThreadCpu();
    for (std::int32_t i = 0; i < aTimes; ++i) aRun(i, l);
    l.cpu = benchThreadCpu() - start;
    return l;
  };
  const auto oursRe = [&]() {
    return timed(lookups, [&](std::int32_t i, Lookups& l) {
      oursText(u"SELECT id, v, s FROM p WHERE id = " + nxIntToStr(keyOf(i, rows)), l);
    });
  };
  const auto sqliteRe = [&]() {
    return timed(lookups, [&](std::int32_t i, Lookups& l) {
      sqliteText("SELECT id, v, s FROM p WHERE id = " + std::to_string(keyOf(i, rows)), l);
    });
  };
  // The first ten rows by id, the text sent again each time.
  const std::int32_t tops = std::max(1, lookups / 100);
  const auto oursTop = [&]() {
    return timed(tops, [&](std::int32_t, Lookups& l) { oursText(u"SELECT TOP 10 id, v, s FROM p ORDER BY id", l); });
  };
  const auto sqliteTop = [&]() {
    return timed(tops, [&](std::int32_t, Lookups& l) { sqliteText("SELECT id, v, s FROM p ORDER BY id LIMIT 10", l); });
  };
  struct Workload {
    const char* name;
    const char* tag;
    std::function<Lookups()> ours, theirs;
    std::int32_t executions, rowsEach;
    std::vector<double> oursCpu, theirCpu;
  };
  Workload workloads[] = {{"prepared once", "once", oursOnce, sqliteOnce, lookups, 1, {}, {}},
                          {"re-prepared", "re", oursRe, sqliteRe, lookups, 1, {}, {}},
                          {"top 10", "top", oursTop, sqliteTop, tops, 10, {}, {}}};
  for (std::int32_t round = 0; round < rounds; ++round)
    for (Workload& w : workloads) {
      if (!only.empty() && only != w.tag) continue;
      Lookups ours, theirs;
      if (round % 2 == 0) {
        ours = w.ours();
        theirs = w.theirs();
      } else {
        theirs = w.theirs();
        ours = w.ours();
      }
      const std::int32_t expected = w.executions * w.rowsEach;
      benchCheck(ours.rows == expected && theirs.rows == expected && ours.sum == theirs.sum, "same rows");
      w.oursCpu.push_back(ours.cpu);
      w.theirCpu.push_back(theirs.cpu);
    }
  for (Workload& w : workloads) {
    if (w.oursCpu.empty()) continue;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < w.oursCpu.size(); ++i) ratios.push_back(w.oursCpu[i] / w.theirCpu[i]);
    const double ours = benchMedian(w.oursCpu), theirs = benchMedian(w.theirCpu);
    std::printf("%-14s ours %8.2f us  SQLite %8.2f us  ratio %.2f (rounds %.2f-%.2f)\n", w.name,
                ours * 1e6 / w.executions, theirs * 1e6 / w.executions, ours / theirs,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("%s at the end\n", benchLoadText().c_str());
  sqlite3_close(sql);
  nxReleaseDatabaseProxy(proxy);
  return 0;
}
