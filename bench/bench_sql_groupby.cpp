// GROUP BY with COUNT and SUM through SQL text end to end against SQLite in
// the same run: tables p and pi (id, v, s) of N rows (default 100,000; the
// first argument sets N, the second the repetitions), v in 300 groups; pi
// has an index on v, p none. Both engines in files with the same cache size
// (64 MB). Each side prepares, executes and reads every row:
//   "SELECT v, COUNT(*), SUM(id) FROM p GROUP BY v"   (and the same over pi)
//   goal: within 1.5x of SQLite
// Our statements go through the server statement (prepare, execute, result
// cursor). Prints the time per query and the ratio ours / SQLite (above 1:
// SQLite is faster).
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
#include "nxsqlTableExp.h"

namespace {

constexpr std::int32_t kGroups = 300;

// Reads every row of a result cursor (three integer columns); answers the rows.
std::int32_t readAll(TnxSqlDatabaseProxy* aProxy, TnxAbstractCursor* aCursor, std::int64_t& aSum) {
  TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
      nullptr, aProxy, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"result", nxString(), somReadOnly, false));
  std::int32_t rows = 0;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    ++rows;
    aSum += t->FieldNC(0)->GetValue().toInt64() * 7 + t->FieldNC(1)->GetValue().toInt64() * 3 +
            t->FieldNC(2)->GetValue().toInt64();
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 100000;
  const std::int32_t reps = argc > 2 ? std::int32_t(std::strtol(argv[2], nullptr, 10)) : 5;
  BenchSqlServer server("nxbenchsqlgroupby", 64);
  const std::string& dir = server.dir;
  TnxServerDatabase* db = server.db;
  for (const char16_t* name : {u"p", u"pi"}) {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"id", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"v", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"s", u"", nxtNullString, 20, 0, false);
    if (nxString(name) == u"pi")
      platform::objectAs<TnxCompKeyDescriptor>(
          dict->EnsureIndicesDescriptor()->AddIndex(u"ByV", 0, idAll, u"")->KeyDescriptor())
          ->Add(1);
    benchCheck(db->TableBuild(false, name, u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);

  const std::string sqliteFile = dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqliteFile.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE p(id INTEGER, v INTEGER, s VARCHAR(20))", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE pi(id INTEGER, v INTEGER, s VARCHAR(20))", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE INDEX byv ON pi(v)", nullptr, nullptr, nullptr);
  for (const char16_t* name : {u"p", u"pi"}) {
    TnxSqlTableProxy* t = proxy->TableByName(nullptr, u"", name, u"", somWriteShared, true, u"");
    benchCheck(db->TransactionStart(false, false) == 0, "start");
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    const std::string insText = "INSERT INTO " + platform::toUtf8(name) + " VALUES(?,?,?)";
    sqlite3_prepare_v2(sql, insText.c_str(), -1, &ins, nullptr);
    for (std::int32_t i = 0; i < rows; ++i) {
      const std::string s = "row" + std::to_string(i);
      const std::int32_t v = std::int32_t((std::int64_t(i) * 7919) % kGroups);
      t->Insert();
      t->FieldNC(0)->SetValue(platform::Variant(i), false, true);
      t->FieldNC(1)->SetValue(platform::Variant(v), false, true);
      t->FieldNC(2)->SetValue(platform::Variant(platform::fromUtf8(s)), false, true);
      benchCheck(t->Post() == 0, "post");
      sqlite3_bind_int(ins, 1, i);
      sqlite3_bind_int(ins, 2, v);
      sqlite3_bind_text(ins, 3, s.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
    benchCheck(db->TransactionCommit() == 0, "commit");
    platform::TObject::free(t);
  }
  std::printf("%d rows in %d groups, %d runs; 64 MB cache each, both in files\n", rows, kGroups, reps);
  for (const char* table : {"p", "pi"}) {
    const std::string text = std::string("SELECT v, COUNT(*), SUM(id) FROM ") + table + " GROUP BY v";
    std::int64_t oursSum = 0, theirSum = 0, sortedSum = 0;
    std::int32_t oursRows = 0, theirRows = 0, sortedRows = 0;
    // Ours twice: grouping by a sort of every row, then by hashing.
    const auto runOurs = [&](bool aHashing, std::int32_t& aRows, std::int64_t& aSum) {
      // The switch is the statement's own.
      const std::string statement = (aHashing ? std::string() : "SET $SQL$NO_HASH_GROUP_BY = 1; ") + text;
      const auto begin = std::chrono::steady_clock::now();
      for (std::int32_t r = 0; r < reps; ++r) {
        TnxAbstractStatement* s = nullptr;
        benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
        benchCheck(s->Prepare(stQuery, platform::fromUtf8(statement), nullptr) == 0, "prepare");
        TnxAbstractCursor* cursor = nullptr;
        benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec");
        aRows += readAll(proxy, cursor, aSum);
        TnxAbstractServerObject::Free(s);
      }
      return secondsSince(begin);
    };
    const double sortedOurs = runOurs(false, sortedRows, sortedSum);
    const double ours = runOurs(true, oursRows, oursSum);
    benchCheck(sortedRows == oursRows && sortedSum == oursSum, "same groups both ways");
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t r = 0; r < reps; ++r) {
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(sql, text.c_str(), -1, &q, nullptr);
      while (sqlite3_step(q) == SQLITE_ROW) {
        ++theirRows;
        theirSum += sqlite3_column_int64(q, 0) * 7 + sqlite3_column_int64(q, 1) * 3 + sqlite3_column_int64(q, 2);
      }
      sqlite3_finalize(q);
    }
    const double theirs = secondsSince(start);
    benchCheck(oursRows == theirRows && oursRows == reps * kGroups && oursSum == theirSum, "same groups");
    std::printf("GROUP BY over %-3s ours %8.2f ms (by sort %8.2f ms, hashed/sorted %.2f)  SQLite %8.2f ms  ratio %.2f"
                " (by sort %.2f)\n",
                table, ours * 1e3 / reps, sortedOurs * 1e3 / reps, ours / sortedOurs, theirs * 1e3 / reps,
                ours / theirs, sortedOurs / theirs);
  }
  sqlite3_close(sql);
  nxReleaseDatabaseProxy(proxy);
  return 0;
}
