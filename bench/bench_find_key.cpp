// FindKey of the index dataset against SQLite (C API) in the same run on the
// same data: 100,000 K, S, D records (benchKsdTable.h) with a unique index on
// K, on disk in one temporary folder, both sides with a 256 MB cache.
// Ours: FindKey([k]) on an index dataset over the index, then reading D
// through its field. SQLite: the prepared "SELECT k, s, d FROM t WHERE k = ?"
// on the indexed column k, stepped once, reading d. The same sequence of
// pseudo-random keys on both sides; the time per lookup is printed for the
// lookups inside one read transaction on both sides (the headline ratio:
// SQLite takes no file lock and makes no change check per statement there)
// and outside any transaction on both sides, with where our time goes: the
// filling of the key buffer alone and the bare cursor's RecordGetForKey.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benchKsdTable.h"
#include "benchServerSupport.h"
#include "nxTestIndexDataset.h"
#include "nxdb.h"
#include "nxdbConversion.h"

namespace {

constexpr std::int32_t kBenchRecords = 100000;
constexpr std::int32_t kLookups = 200000;
constexpr int kRounds = 5;

TnxServerDataDict* benchDictionary() {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(u"K", u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"S", u"", nxtShortString, 40, 0, false);
  dict->FieldsDescriptor()->AddField(u"D", u"", nxtDouble, 0, 0, false);
  TnxMainIndicesDescriptor* list = dict->EnsureIndicesDescriptor();
  list->RemoveIndex(u"Sequential Access Index");
  platform::objectAs<TnxCompKeyDescriptor>(list->AddIndex(u"ByK", 0, idNone, u"")->KeyDescriptor())->Add(0);
  return dict;
}

// A fixed pseudo-random sequence of existing keys (xorshift).
std::vector<std::int32_t> lookupKeys() {
  std::vector<std::int32_t> keys(kLookups);
  std::uint32_t x = 2463534242u;
  for (auto& k : keys) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    k = static_cast<std::int32_t>(x % kBenchRecords);
  }
  return keys;
}

// The best of kRounds runs of aRun (seconds per lookup).
template <class Run>
double best(Run&& aRun) {
  double result = 1e9;
  for (int i = 0; i < kRounds; ++i) result = std::min(result, aRun());
  return result;
}

// Exposes the key-buffer filling of the index dataset to the benchmark.
class BenchIndexDataset : public TnxTestIndexDataset {
  PL_CLASS_INFO_DECL()
 public:
  using TnxTestIndexDataset::TnxTestIndexDataset;
  void FillSearchKey(TnxConstArgs aValues) { idSetKeyFields(kbsSearch, aValues, {}, {}); }
};

}  // namespace

PL_CLASS_INFO_IMPL(BenchIndexDataset, TnxTestIndexDataset, "BenchIndexDataset", nullptr)

int main() {
  BenchServer server("nxbenchfindkey");
  nxdbConversionInitialize();
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(benchDictionary());
    benchCheck(db->Folder()->sfTableBuild(false, u"t", u"", false, dict.get(), tsPersistent) == 0, "build");
  }
  TnxAbstractCursor* opened = nullptr;
  benchCheck(db->CursorOpen(opened, u"t", u"", omReadWrite, smShared, 0, u"ByK", -1, false, {}, 500, nullptr) == 0,
             "cursor");
  auto* cursor = static_cast<TnxServerTableCursor*>(opened);
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  ksdFillOurs(cursor, kBenchRecords);
  benchCheck(db->TransactionCommit() == 0, "commit");

  const std::string sqlPath = server.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqlPath.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE t(k INTEGER, s TEXT, d REAL)", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  ksdFillSqlite(sql, "INSERT INTO t VALUES(?,?,?)", kBenchRecords);
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  benchCheck(sqlite3_exec(sql, "CREATE UNIQUE INDEX tk ON t(k)", nullptr, nullptr, nullptr) == SQLITE_OK, "index");

  auto* session = platform::create<TnxSession>(nullptr);
  session->SetServerEngine(server.engine);
  auto* database = platform::create<TnxDatabase>(nullptr);
  database->SetSession(session);
  database->SetAliasPath(server.path);
  auto* dataset = platform::create<BenchIndexDataset>(nullptr);
  dataset->SetDatabase(database);
  dataset->SetTableName(u"t");
  dataset->SetIndexName(u"ByK");
  dataset->Open();
  platform::TField* d = dataset->FieldByName(u"D");

  const std::vector<std::int32_t> keys = lookupKeys();
  double checksum = 0;
  auto ourLookups = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t k : keys) {
      const TnxConstArg value[] = {k};
      benchCheck(dataset->FindKey(value), "FindKey");
      checksum += d->AsFloat();
    }
    return secondsSince(start) / kLookups;
  };
  const double ours = best(ourLookups);
  // The same inside one read (snapshot) transaction.
  auto oursInTransaction = [&] {
    database->StartTransaction(true);
    const double t = ourLookups();
    database->Commit();
    return t;
  };
  const double fillOnly = best([&] {
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t k : keys) {
      const TnxConstArg value[] = {k};
      dataset->FillSearchKey(value);
    }
    return secondsSince(start) / kLookups;
  });
  const double bareCursor = best([&] {
    TnxFieldsDescriptor* fields = cursor->Table()->TableDescriptor()->FieldsDescriptor();
    std::vector<std::uint8_t> key(static_cast<std::size_t>(fields->RecordLength()) + 16, 0);
    std::vector<std::uint8_t> record(key.size(), 0);
    const std::int32_t offD = fields->Fields(2)->fdOffset;
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t k : keys) {
      fields->InitRecord(key.data());
      fields->SetRecordField(0, key.data(), &k);
      benchCheck(cursor->RecordGetForKey(1, 0, false, key.data(), record.data(), true, true) == 0, "cursor key");
      double value = 0;
      std::memcpy(&value, record.data() + offD, 8);
      checksum += value;
    }
    return secondsSince(start) / kLookups;
  });
  // SQLite's plan, printed so that a table scan would show.
  std::string plan;
  {
    sqlite3_stmt* explain = nullptr;
    sqlite3_prepare_v2(sql, "EXPLAIN QUERY PLAN SELECT k, s, d FROM t WHERE k = ?", -1, &explain, nullptr);
    while (sqlite3_step(explain) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(explain, 3));
    sqlite3_finalize(explain);
  }
  sqlite3_stmt* select = nullptr;
  benchCheck(sqlite3_prepare_v2(sql, "SELECT k, s, d FROM t WHERE k = ?", -1, &select, nullptr) == SQLITE_OK,
             "sqlite prepare");
  auto sqliteLookups = [&] {
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t k : keys) {
      sqlite3_bind_int(select, 1, k);
      benchCheck(sqlite3_step(select) == SQLITE_ROW, "sqlite row");
      checksum += sqlite3_column_double(select, 2);
      sqlite3_reset(select);
    }
    return secondsSince(start) / kLookups;
  };
  const double sqlite = best(sqliteLookups);
  // The same inside one read transaction: no file lock per statement.
  auto sqliteInTransaction = [&] {
    benchCheck(sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite begin");
    const double t = sqliteLookups();
    benchCheck(sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite commit");
    return t;
  };
  // The headline pair runs alternately, round by round, so that a change of
  // the machine's load meets both sides alike.
  double oursInTrans = 1e9, sqliteInTrans = 1e9;
  for (int i = 0; i < kRounds; ++i) {
    oursInTrans = std::min(oursInTrans, oursInTransaction());
    sqliteInTrans = std::min(sqliteInTrans, sqliteInTransaction());
  }
  sqlite3_finalize(select);

  std::printf("FindKey of random keys, %d lookups in %d records (best of %d)\n", kLookups, kBenchRecords, kRounds);
  std::printf("  in one read transaction on both sides (the headline):\n");
  std::printf("    index dataset FindKey + field read %8.1f ns/lookup\n", oursInTrans * 1e9);
  std::printf("    SQLite prepared SELECT ... WHERE k = ? %5.1f ns/lookup  dataset/SQLite ratio %.2f (target 1)\n",
              sqliteInTrans * 1e9, oursInTrans / sqliteInTrans);
  std::printf("  outside any transaction on both sides:\n");
  std::printf("    index dataset FindKey + field read %8.1f ns/lookup\n", ours * 1e9);
  std::printf("    SQLite prepared SELECT ... WHERE k = ? %5.1f ns/lookup  dataset/SQLite ratio %.2f\n",
              sqlite * 1e9, ours / sqlite);
  std::printf("  SQLite plan: %s\n", plan.c_str());
  std::printf("  breakdown: key buffer filling %.1f ns/lookup; bare cursor RecordGetForKey %.1f ns/lookup\n",
              fillOnly * 1e9, bareCursor * 1e9);
  std::printf("(checksum %.0f)\n", checksum);

  platform::TObject::free(dataset);
  platform::TObject::free(database);
  platform::TObject::free(session);
  platform::TObject::free(cursor);
  sqlite3_close(sql);
  nxdbConversionFinalize();
  return 0;
}
