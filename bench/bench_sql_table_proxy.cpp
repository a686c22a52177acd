// SQL's way to table data against SQLite (C API) in the same run on the same
// schema and data: 100,000 records of an integer key, a 40-character string
// and a double, on disk in one temporary folder, both durable (SQLite with
// synchronous=FULL) and with the same cache budget (256 MB).
//   insert: a table proxy opened through a database proxy, in batch mode
//           (Insert, three SetValue, Post per row), in one transaction,
//           against a prepared INSERT stepped per row in one transaction;
//   read:   First/Next over the table proxy reading the three field values,
//           and the same through Iterate (one walk under one content lock),
//           against a stepped SELECT k, s, d reading the three columns.
// Prints rows per second of each and the ratio ours / SQLite in time (above
// 1: SQLite is faster), then the walks alone without field values, which
// show how much of a read is the server cursor and how much the values.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "benchKsdTable.h"
#include "benchServerSupport.h"
#include "nxsqlProxies.h"

namespace {

constexpr std::int32_t kRecords = 100000;

void report(const char* aWhat, double aOurs, double aSqlite) {
  std::printf("%-10s %12.0f rows/s  SQLite %12.0f rows/s  ratio %.2f\n", aWhat, kRecords / aOurs,
              kRecords / aSqlite, aOurs / aSqlite);
}

TnxServerDataDict* benchDictionary() {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(u"K", u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"S", u"", nxtShortString, 40, 0, false);
  dict->FieldsDescriptor()->AddField(u"D", u"", nxtDouble, 0, 0, false);
  return dict;
}

}  // namespace

int main() {
  BenchServer server("nxbenchsqlproxy");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(benchDictionary());
    benchCheck(db->TableBuild(false, u"t", u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  nxsqlBaseInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* table = proxy->TableByName(u"", u"t", u"", somWriteShared, true, u"");

  const std::string sqlPath = server.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqlPath.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE t(k INTEGER, s TEXT, d REAL)", nullptr, nullptr, nullptr);

  // Insert.
  std::vector<nxString> texts;
  texts.reserve(kRecords);
  for (std::int32_t i = 0; i < kRecords; ++i) texts.push_back(platform::fromUtf8(ksdTextOf(ksdKeyOf(i, kRecords))));
  auto phase = std::chrono::steady_clock::now();
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  table->BeginBatchPostMode();
  TnxSqlFieldProxy* k = table->FieldNC(0);
  TnxSqlFieldProxy* s = table->FieldNC(1);
  TnxSqlFieldProxy* d = table->FieldNC(2);
  for (std::int32_t i = 0; i < kRecords; ++i) {
    const std::int32_t key = ksdKeyOf(i, kRecords);
    table->Insert();
    k->SetValue(platform::Variant(key), false, true);
    s->SetValue(platform::Variant(texts[std::size_t(i)]), false, true);
    d->SetValue(platform::Variant(key * 0.5), false, true);
    table->Post();
  }
  table->EndBatchPostMode(false);
  benchCheck(db->TransactionCommit() == 0, "commit");
  const double oursInsert = secondsSince(phase);
  benchCheck(table->GetRecordCount() == kRecords, "count");

  phase = std::chrono::steady_clock::now();
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  ksdFillSqlite(sql, "INSERT INTO t VALUES(?,?,?)", kRecords);
  benchCheck(sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite commit");
  const double sqlInsert = secondsSince(phase);

  // Read.
  std::int64_t oursSum = 0;
  std::size_t oursChars = 0;
  double oursD = 0;
  std::int32_t rows = 0;
  phase = std::chrono::steady_clock::now();
  for (bool ok = table->First(); ok; ok = table->Next(), ++rows) {
    oursSum += k->GetValue().toInt32();
    oursChars += s->GetValue().ustring().size();
    oursD += d->GetValue().toDouble();
  }
  const double oursRead = secondsSince(phase);
  benchCheck(rows == kRecords, "read rows");
  std::int64_t iterSum = 0;
  rows = 0;
  phase = std::chrono::steady_clock::now();
  table->Iterate(
      [&](void*) {
        iterSum += k->GetValue().toInt32();
        iterSum += std::int64_t(s->GetValue().ustring().size());
        iterSum += std::int64_t(d->GetValue().toDouble());
        ++rows;
        return true;
      },
      nullptr, false, true);
  const double oursIterate = secondsSince(phase);
  benchCheck(rows == kRecords, "iterate rows");
  // The walks alone.
  rows = 0;
  phase = std::chrono::steady_clock::now();
  for (bool ok = table->First(); ok; ok = table->Next()) ++rows;
  const double walkNext = secondsSince(phase);
  phase = std::chrono::steady_clock::now();
  table->Iterate([&](void*) { return ++rows > 0; }, nullptr, false, true);
  const double walkIterate = secondsSince(phase);
  benchCheck(rows == 2 * kRecords, "walk rows");

  std::int64_t sqlSum = 0;
  std::size_t sqlChars = 0;
  double sqlD = 0;
  sqlite3_stmt* select = nullptr;
  phase = std::chrono::steady_clock::now();
  benchCheck(sqlite3_prepare_v2(sql, "SELECT k, s, d FROM t", -1, &select, nullptr) == SQLITE_OK, "sqlite select");
  while (sqlite3_step(select) == SQLITE_ROW) {
    sqlSum += sqlite3_column_int(select, 0);
    sqlChars += std::size_t(sqlite3_column_bytes16(select, 1)) / 2;
    sqlD += sqlite3_column_double(select, 2);
  }
  sqlite3_finalize(select);
  const double sqlRead = secondsSince(phase);
  benchCheck(oursSum == sqlSum && oursChars == sqlChars && oursD == sqlD, "same data read");
  benchCheck(iterSum == oursSum + std::int64_t(oursChars) + [&] {
               std::int64_t whole = 0;
               for (std::int32_t i = 0; i < kRecords; ++i) whole += std::int64_t(ksdKeyOf(i, kRecords) * 0.5);
               return whole;
             }(),
             "same data iterated");

  std::printf("%d records of K, S (40 characters), D; both durable, 256 MB cache\n", kRecords);
  report("insert", oursInsert, sqlInsert);
  report("read", oursRead, sqlRead);
  report("iterate", oursIterate, sqlRead);
  std::printf("walks without values: First/Next %.0f ns/row, Iterate %.0f ns/row\n", walkNext * 1e9 / kRecords,
              walkIterate * 1e9 / kRecords);
  sqlite3_close(sql);
  platform::TObject::free(table);
  nxReleaseDatabaseProxy(proxy);
  nxsqlBaseFinalize();
  return 0;
}
