// Result-table copies of the SQL engine against SQLite in the same run on
// the same 100,000 records (K, S of 40 characters, D; see benchKsdTable.h),
// same cache budget (256 MB):
//   block:     every row into a temporary result table of the same layout
//              through a record copier that moves the whole record;
//   per field: the same pairs added out of order, so each field is a byte
//              copy of its own;
//   map:       into a result table of other types (K Int64, S 50
//              characters, D Extended): a value mapper per field;
//   unique:    CopyUnique (sort index on all fields, then one pass writing
//              the first row of each group);
// against SQLite's INSERT INTO t2 SELECT * FROM t1 and
// INSERT INTO t3 SELECT DISTINCT * FROM t1 into temporary tables.
// Our copies run as the SQL engine runs them: in a transaction, rows posted
// in batches. Prints rows per second and the ratio ours / SQLite in time
// (above 1: SQLite is faster). Under CI (CI set) 2,000 records.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "benchKsdTable.h"
#include "benchServerSupport.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesCopier.h"
#include "nxsqlProxiesFieldDefs.h"

namespace {

std::int32_t gRecords = 100000;

void report(const char* aWhat, double aOurs, double aSqlite) {
  std::printf("%-10s %12.0f rows/s  SQLite %12.0f rows/s  ratio %.2f\n", aWhat, gRecords / aOurs,
              gRecords / aSqlite, aOurs / aSqlite);
}

TnxServerDataDict* benchDictionary() {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(u"K", u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"S", u"", nxtShortString, 40, 0, false);
  dict->FieldsDescriptor()->AddField(u"D", u"", nxtDouble, 0, 0, false);
  return dict;
}

// Copies every row of aSource into a new result table of aDefs with the
// pairs of aOrder; answers the seconds and frees the result.
double copyRows(TnxSqlDatabaseProxy* aProxy, TnxSqlTableProxy* aSource, const TnxSqlFieldDefList& aDefs,
                std::span<const std::int32_t> aOrder, bool aExpectBlock) {
  const auto start = std::chrono::steady_clock::now();
  TnxSqlTableProxy* target = aProxy->CreateTemporaryTableWithoutIndex(aDefs);
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, false));
  for (std::int32_t f : aOrder) copier->Add(aSource->FieldNC(f), target->FieldNC(f));
  benchCheck(aProxy->StartTransaction(true, true, false, false) == 0, "start");
  target->BeginBatchPostMode();
  std::int32_t rows = 0;
  for (bool ok = aSource->First(); ok; ok = aSource->Next(), ++rows) {
    target->Insert();
    copier->Execute();
    target->Post();
  }
  target->EndBatchPostMode(false);
  aProxy->Commit();
  const double seconds = secondsSince(start);
  benchCheck(rows == gRecords && target->GetRecordCount() == std::uint32_t(gRecords), "copied rows");
  benchCheck(copier->CopiesWholeRecord() == aExpectBlock, "copy kind");
  platform::TObject::free(target);
  return seconds;
}

// The copier's own cost: ns per Execute, the source standing on one row.
double copierNsPerRow(TnxSqlDatabaseProxy* aProxy, TnxSqlTableProxy* aSource, const TnxSqlFieldDefList& aDefs,
                      std::span<const std::int32_t> aOrder) {
  TnxSqlTableProxy* target = aProxy->CreateTemporaryTableWithoutIndex(aDefs);
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, false));
  for (std::int32_t f : aOrder) copier->Add(aSource->FieldNC(f), target->FieldNC(f));
  benchCheck(aSource->First(), "first");
  target->Insert();
  constexpr std::int32_t kCopies = 1000000;
  const auto start = std::chrono::steady_clock::now();
  for (std::int32_t i = 0; i < kCopies; ++i) copier->Execute();
  const double seconds = secondsSince(start);
  platform::TObject::free(target);
  return seconds * 1e9 / kCopies;
}

double sqliteRun(sqlite3* aSql, const char* aCreate, const char* aInsert, const char* aDrop) {
  benchCheck(sqlite3_exec(aSql, aCreate, nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite create");
  const auto start = std::chrono::steady_clock::now();
  benchCheck(sqlite3_exec(aSql, aInsert, nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite copy");
  const double seconds = secondsSince(start);
  benchCheck(sqlite3_changes(aSql) == gRecords, "sqlite rows");
  sqlite3_exec(aSql, aDrop, nullptr, nullptr, nullptr);
  return seconds;
}

}  // namespace

int main() {
  if (std::getenv("CI")) gRecords = 2000;
  BenchServer server("nxbenchsqlcopy");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(benchDictionary());
    benchCheck(db->TableBuild(false, u"t1", u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  {
    TnxAbstractCursor* cursor = nullptr;
    benchCheck(db->CursorOpen(cursor, u"t1", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr) == 0,
               "open");
    benchCheck(db->TransactionStart(false, false) == 0, "start");
    ksdFillOurs(static_cast<TnxServerTableCursor*>(cursor), gRecords);
    benchCheck(db->TransactionCommit() == 0, "commit");
    TnxAbstractServerObject::Free(cursor);
  }
  nxsqlBaseInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* source = proxy->TableByName(u"", u"t1", u"", somReadOnly, true, u"");

  const std::string sqlPath = server.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqlPath.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE t1(k INTEGER, s TEXT, d REAL)", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  ksdFillSqlite(sql, "INSERT INTO t1 VALUES(?,?,?)", gRecords);
  benchCheck(sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite commit");

  TnxOwned<TnxSqlFieldDefList> same(source->ExtractFieldDef());
  TnxOwned<TnxSqlFieldDefList> other(platform::create<TnxSqlFieldDefList>());
  other->AddField(u"K", u"", nxtInt64, 0, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr, false, nullptr);
  other->AddField(u"S", u"", nxtShortString, 50, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr, false,
                  nullptr);
  other->AddField(u"D", u"", nxtExtended, 0, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr, false,
                  nullptr);
  const std::int32_t inOrder[] = {0, 1, 2};
  const std::int32_t outOfOrder[] = {2, 1, 0};

  // Warm both caches once, then measure.
  copyRows(proxy, source, *same, inOrder, true);
  sqliteRun(sql, "CREATE TEMP TABLE t2(k INTEGER, s TEXT, d REAL)", "INSERT INTO t2 SELECT * FROM t1",
            "DROP TABLE t2");
  const double oursBlock = copyRows(proxy, source, *same, inOrder, true);
  const double oursField = copyRows(proxy, source, *same, outOfOrder, false);
  const double oursMap = copyRows(proxy, source, *other, inOrder, false);
  const double sqlCopy = sqliteRun(sql, "CREATE TEMP TABLE t2(k INTEGER, s TEXT, d REAL)",
                                   "INSERT INTO t2 SELECT * FROM t1", "DROP TABLE t2");

  // DISTINCT: ours from a result table (CopyUnique sorts it by an index).
  TnxSqlTableProxy* result = proxy->CreateTemporaryTableWithoutIndex(*same);
  {
    TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(false, false));
    for (std::int32_t f : inOrder) copier->Add(source->FieldNC(f), result->FieldNC(f));
    result->BeginBatchPostMode();
    for (bool ok = source->First(); ok; ok = source->Next()) {
      result->Insert();
      copier->Execute();
      result->Post();
    }
    result->EndBatchPostMode(false);
  }
  auto start = std::chrono::steady_clock::now();
  TnxSqlTableProxy* unique = result->CopyUnique(nullptr, true, false, false, false, false);
  const double oursUnique = secondsSince(start);
  benchCheck(unique->GetRecordCount() == std::uint32_t(gRecords), "unique rows");
  const double sqlUnique = sqliteRun(sql, "CREATE TEMP TABLE t3(k INTEGER, s TEXT, d REAL)",
                                     "INSERT INTO t3 SELECT DISTINCT * FROM t1", "DROP TABLE t3");

  std::printf("%d records of K, S (40 characters), D; 256 MB cache; into temporary tables\n", gRecords);
  report("block", oursBlock, sqlCopy);
  report("per field", oursField, sqlCopy);
  report("map", oursMap, sqlCopy);
  report("unique", oursUnique, sqlUnique);
  std::printf("copier alone: block %.1f ns/row, per field %.1f ns/row, map %.1f ns/row\n",
              copierNsPerRow(proxy, source, *same, inOrder), copierNsPerRow(proxy, source, *same, outOfOrder),
              copierNsPerRow(proxy, source, *other, inOrder));
  sqlite3_close(sql);
  platform::TObject::free(unique);
  platform::TObject::free(result);
  platform::TObject::free(source);
  nxReleaseDatabaseProxy(proxy);
  nxsqlBaseFinalize();
  return 0;
}
