// Point SELECT by unique key through SQL text end to end against SQLite in
// the same run: table p(id, v, s) of N rows (default 100,000; the first
// argument sets N, the second the lookups), a unique index on id, both
// engines in files with the same cache size (64 MB). Each side prepares,
// binds, executes and reads every column of every row.
//   prepared once:  "SELECT id, v, s FROM p WHERE id = ?", re-executed per key
//   re-prepared:    "SELECT id, v, s FROM p WHERE id = <key>" per key, as the
//                   drill program does
//   goal: each within 1.5x of SQLite
// A third argument "once" or "re" runs one workload alone.
// Our statements go through the server statement (prepare, parameters,
// execute, result cursor).
// Prints the time per lookup and the ratio ours / SQLite (above 1: SQLite
// is faster).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "nxSqlHarness.h"
#include "benchSqlServerSupport.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlEngine.h"
#include "nxsqlProxies.h"

namespace {

std::int32_t keyOf(std::int32_t i, std::int32_t n) { return std::int32_t((std::int64_t(i) * 7919) % n); }

// Reads every column of every row of a result cursor; answers the rows.
std::int32_t readAll(TnxSqlDatabaseProxy* aProxy, TnxAbstractCursor* aCursor, std::int64_t& aSum) {
  TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
      nullptr, aProxy, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"result", nxString(), somReadOnly, false));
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
  const std::int32_t lookups = argc > 2 ? std::int32_t(std::strtol(argv[2], nullptr, 10)) : 5000;
  // A third argument "once" or "re" runs that workload alone (for profiles).
  const std::string only = argc > 3 ? argv[3] : "";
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
    TnxSqlTableProxy* t = proxy->TableByName(nullptr, u"", u"p", u"", somWriteShared, true, u"");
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
  std::printf("%d rows, unique index on id, %d lookups; 64 MB cache each, both in files\n", rows, lookups);
  const auto report = [&](const char* aWhat, double aOurs, double aSqlite) {
    std::printf("%-14s ours %8.2f us  SQLite %8.2f us  ratio %.2f\n", aWhat, aOurs * 1e6 / lookups,
                aSqlite * 1e6 / lookups, aOurs / aSqlite);
  };

  const auto sqliteRow = [&](sqlite3_stmt* q, std::int64_t& aSum) {
    std::int32_t n = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++n;
      aSum += sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 1);
      aSum += sqlite3_column_bytes(q, 2);
    }
    return n;
  };

  if (only.empty() || only == "once") {  // prepared once
    TnxAbstractStatement* s = nullptr;
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    benchCheck(s->Prepare(stQuery, u"SELECT id, v, s FROM p WHERE id = ?", nullptr) == 0, "prepare");
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    std::int64_t oursSum = 0, theirSum = 0;
    std::int32_t oursRows = 0, theirRows = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < lookups; ++i) {
      const std::int32_t k = keyOf(i, rows);
      params[0].piData = {std::uint8_t(k), std::uint8_t(k >> 8), std::uint8_t(k >> 16), std::uint8_t(k >> 24)};
      benchCheck(s->SetParams(params, nullptr) == 0, "params");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec");
      oursRows += readAll(proxy, cursor, oursSum);
    }
    const double ours = secondsSince(start);
    TnxAbstractServerObject::Free(s);
    sqlite3_stmt* q = nullptr;
    start = std::chrono::steady_clock::now();
    sqlite3_prepare_v2(sql, "SELECT id, v, s FROM p WHERE id = ?", -1, &q, nullptr);
    for (std::int32_t i = 0; i < lookups; ++i) {
      sqlite3_bind_int(q, 1, keyOf(i, rows));
      theirRows += sqliteRow(q, theirSum);
      sqlite3_reset(q);
    }
    sqlite3_finalize(q);
    const double theirs = secondsSince(start);
    benchCheck(oursRows == lookups && theirRows == lookups && oursSum == theirSum, "same rows, prepared once");
    report("prepared once", ours, theirs);
  }
  if (only.empty() || only == "re") {  // re-prepared per lookup
    std::int64_t oursSum = 0, theirSum = 0;
    std::int32_t oursRows = 0, theirRows = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < lookups; ++i) {
      TnxAbstractStatement* s = nullptr;
      benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
      const nxString text = u"SELECT id, v, s FROM p WHERE id = " + nxIntToStr(keyOf(i, rows));
      benchCheck(s->Prepare(stQuery, text, nullptr) == 0, "prepare");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec");
      oursRows += readAll(proxy, cursor, oursSum);
      TnxAbstractServerObject::Free(s);
    }
    const double ours = secondsSince(start);
    start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < lookups; ++i) {
      const std::string text = "SELECT id, v, s FROM p WHERE id = " + std::to_string(keyOf(i, rows));
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(sql, text.c_str(), -1, &q, nullptr);
      theirRows += sqliteRow(q, theirSum);
      sqlite3_finalize(q);
    }
    const double theirs = secondsSince(start);
    benchCheck(oursRows == lookups && theirRows == lookups && oursSum == theirSum, "same rows, re-prepared");
    report("re-prepared", ours, theirs);
  }
  sqlite3_close(sql);
  nxReleaseDatabaseProxy(proxy);
  return 0;
}
