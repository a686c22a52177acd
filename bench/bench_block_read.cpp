// The dataset's bulk paths against record-by-record work and SQLite (C API)
// in the same run on the same data: 100,000 records of an Int32 key with a
// unique index, a 40-character string, a double and an Int64, on disk in one
// temporary folder.
// Read: First to EOF reading the four fields through the fields' As...
// accessors, with a block-read size of 512 KB and record by record, against
// SQLite stepping SELECT * and reading the four columns.
// Append: 100,000 records appended (Append, four fields, Post) inside one
// batch append (cut-off 512 KB) and with one Post each, both inside one
// transaction as SQLite's prepared INSERT is (alone, every Post would wait
// for its own commit on disk); the batch append is also timed without a
// transaction, where every flush commits on its own.
// Prints the times per record and the ratios (targets: block read at least
// 3x faster than record by record and within 2x of SQLite; batch append
// within 2x of SQLite).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchKsdlTable.h"
#include "benchServerSupport.h"
#include "nxTestDataset.h"
#include "nxdb.h"
#include "nxdbConversion.h"

namespace {

constexpr std::int32_t kBenchRecords = 100000;
constexpr int kRounds = 5;
constexpr int kAppendRounds = 3;
constexpr std::int32_t kBlockReadSize = 512 * 1024;
constexpr std::int32_t kBatchCutoff = 512 * 1024;

nxString tableName(const char* aPrefix, int aRound) {
  return platform::fromUtf8(std::string(aPrefix) + std::to_string(aRound));
}

template <class Run>
double best(int aRounds, Run&& aRun) {
  double result = 1e9;
  for (int i = 0; i < aRounds; ++i) result = std::min(result, aRun(i));
  return result;
}

}  // namespace

int main() {
  BenchServer server("nxbenchblockread");
  nxdbConversionInitialize();
  TnxServerDatabase* db = server.db;
  // The read table and one empty table per append round and kind.
  std::vector<nxString> tables{u"t"};
  for (int i = 0; i < kAppendRounds; ++i) {
    tables.push_back(tableName("batch", i));
    tables.push_back(tableName("alone", i));
    tables.push_back(tableName("post", i));
  }
  for (const nxString& name : tables) {
    TnxOwned<TnxServerDataDict> dict(ksdlDictionary());
    benchCheck(db->Folder()->sfTableBuild(false, name, u"", false, dict.get(), tsPersistent) == 0, "build");
  }
  KsdlTables ksdl = ksdlOpenAndFill(server, kBenchRecords);
  TnxServerTableCursor* cursor = ksdl.cursor;
  sqlite3* sql = ksdl.sql;
  platform::TObject::free(cursor);

  auto* session = platform::create<TnxSession>(nullptr);
  session->SetServerEngine(server.engine);
  auto* database = platform::create<TnxDatabase>(nullptr);
  database->SetSession(session);
  database->SetAliasPath(server.path);
  auto openDataset = [&](const nxString& aTable) {
    auto* ds = platform::create<TnxTestDataset>(nullptr);
    ds->SetDatabase(database);
    ds->SetTableName(aTable);
    ds->SetIndexName(u"ByK");
    ds->Open();
    return ds;
  };
  TnxTestDataset* dataset = openDataset(u"t");

  // ---- Read
  double checksum = 0;
  auto scan = [&](TnxDataset* aDataset) {
    platform::TField* k = aDataset->FieldByName(u"K");
    platform::TField* s = aDataset->FieldByName(u"S");
    platform::TField* d = aDataset->FieldByName(u"D");
    platform::TField* l = aDataset->FieldByName(u"L");
    const auto start = std::chrono::steady_clock::now();
    std::int32_t n = 0;
    for (aDataset->First(); !aDataset->Eof(); aDataset->Next()) {
      checksum += k->AsInteger() + static_cast<double>(s->AsString().size()) + d->AsFloat() +
                  static_cast<double>(l->AsLargeInt());
      ++n;
    }
    benchCheck(n == kBenchRecords, "read count");
    return secondsSince(start) / n;
  };
  const double recordByRecord = best(kRounds, [&](int) { return scan(dataset); });
  dataset->SetBlockReadSize(kBlockReadSize);
  const double blockRead = best(kRounds, [&](int) { return scan(dataset); });
  dataset->SetBlockReadSize(0);
  const double sqliteRead = best(kRounds, [&](int) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(sql, "SELECT * FROM t", -1, &stmt, nullptr);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t n = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      checksum += sqlite3_column_int(stmt, 0) + static_cast<double>(sqlite3_column_bytes(stmt, 1)) +
                  (sqlite3_column_text(stmt, 1) ? 0 : 1) + sqlite3_column_double(stmt, 2) +
                  static_cast<double>(sqlite3_column_int64(stmt, 3));
      ++n;
    }
    const double t = secondsSince(start) / n;
    sqlite3_finalize(stmt);
    benchCheck(n == kBenchRecords, "sqlite read count");
    return t;
  });

  // ---- Append
  std::vector<platform::UnicodeString> texts;
  texts.reserve(kBenchRecords);
  for (std::int32_t k = 0; k < kBenchRecords; ++k) texts.push_back(platform::fromUtf8(ksdTextOf(k)));
  auto append = [&](const nxString& aTable, bool aBatch, bool aTransaction) {
    TnxTestDataset* ds = openDataset(aTable);
    platform::TField* k = ds->FieldByName(u"K");
    platform::TField* s = ds->FieldByName(u"S");
    platform::TField* d = ds->FieldByName(u"D");
    platform::TField* l = ds->FieldByName(u"L");
    const auto start = std::chrono::steady_clock::now();
    if (aTransaction) database->StartTransaction();
    if (aBatch) ds->BeginBatchAppend(kBatchCutoff);
    for (std::int32_t key = 0; key < kBenchRecords; ++key) {
      ds->Append();
      k->SetAsInteger(key);
      s->SetAsString(texts[static_cast<std::size_t>(key)]);
      d->SetAsFloat(key * 0.5);
      l->SetAsLargeInt(std::int64_t{key} * 1000003);
      ds->Post();
    }
    if (aBatch) ds->EndBatchAppend();
    if (aTransaction) database->Commit();
    const double t = secondsSince(start) / kBenchRecords;
    benchCheck(ds->GetRecordCount() == kBenchRecords, "append count");
    platform::TObject::free(ds);
    return t;
  };
  const double batchAppend =
      best(kAppendRounds, [&](int aRound) { return append(tableName("batch", aRound), true, true); });
  const double batchAlone =
      best(kAppendRounds, [&](int aRound) { return append(tableName("alone", aRound), true, false); });
  const double postEach =
      best(kAppendRounds, [&](int aRound) { return append(tableName("post", aRound), false, true); });
  const double sqliteAppend = best(kAppendRounds, [&](int aRound) {
    char create[128];
    char insertInto[64];
    std::snprintf(create, sizeof create, "CREATE TABLE a%d(k INTEGER PRIMARY KEY, s TEXT, d REAL, l INTEGER)", aRound);
    std::snprintf(insertInto, sizeof insertInto, "INSERT INTO a%d VALUES(?,?,?,?)", aRound);
    sqlite3_exec(sql, create, nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    const auto start = std::chrono::steady_clock::now();
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(sql, insertInto, -1, &stmt, nullptr);
    for (std::int32_t key = 0; key < kBenchRecords; ++key) {
      const std::string text = ksdTextOf(key);
      sqlite3_bind_int(stmt, 1, key);
      sqlite3_bind_text(stmt, 2, text.data(), 40, SQLITE_TRANSIENT);
      sqlite3_bind_double(stmt, 3, key * 0.5);
      sqlite3_bind_int64(stmt, 4, std::int64_t{key} * 1000003);
      benchCheck(sqlite3_step(stmt) == SQLITE_DONE, "sqlite append");
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
    return secondsSince(start) / kBenchRecords;
  });

  std::printf("dataset bulk paths, %d records (Int32 key, 40-char string, double, Int64)\n", kBenchRecords);
  std::printf("read, First to EOF, four fields (best of %d):\n", kRounds);
  std::printf("  block read, 512 KB      %9.1f ns/record\n", blockRead * 1e9);
  std::printf("  record by record        %9.1f ns/record  record/block ratio %.2f (target >= 3)\n",
              recordByRecord * 1e9, recordByRecord / blockRead);
  std::printf("  SQLite step SELECT *    %9.1f ns/record  block/SQLite ratio %.2f (target <= 2)\n", sqliteRead * 1e9,
              blockRead / sqliteRead);
  std::printf("append, Append + four fields + Post, one transaction (best of %d):\n", kAppendRounds);
  std::printf("  batch append, 512 KB    %9.1f ns/record  (%.1f without the transaction)\n", batchAppend * 1e9,
              batchAlone * 1e9);
  std::printf("  Post each               %9.1f ns/record  post/batch ratio %.2f\n", postEach * 1e9,
              postEach / batchAppend);
  std::printf("  SQLite prepared INSERT  %9.1f ns/record  batch/SQLite ratio %.2f (target <= 2)\n",
              sqliteAppend * 1e9, batchAppend / sqliteAppend);
  std::printf("(checksum %.0f)\n", checksum);

  platform::TObject::free(dataset);
  platform::TObject::free(database);
  platform::TObject::free(session);
  sqlite3_close(sql);
  nxdbConversionFinalize();
  return 0;
}
