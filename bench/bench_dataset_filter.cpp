// A dataset's Filter text against SQLite (C API) in the same run on the same
// data: 100,000 records of an Int32 key with a unique index, a 40-character
// string, a double and an Int64, on disk in one temporary folder.
// Filtered scan: First to EOF through the Filter text
// "D < 25000 AND L >= 1000003000" (two unindexed fields; 49,000 records
// pass) reading the four fields through the fields' As... accessors, against
// SQLite stepping SELECT with the same WHERE and reading the four columns.
// Prints the time per passing record and the ratio (target: within 3x), and
// where the dataset's time goes: the dataset unfiltered, and the bare cursor
// with the same compiled filter.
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
#include "nxsdFilterEngineSimpleExpression.h"
#include "plDbFilter.h"

namespace {

constexpr std::int32_t kBenchRecords = 100000;
constexpr int kRounds = 5;
constexpr char16_t kFilter[] = u"D < 25000 AND L >= 1000003000";
constexpr char kWhere[] = "d < 25000 AND l >= 1000003000";
// k < 50000 (D = k / 2) and k >= 1000 (L = k * 1000003).
constexpr std::int32_t kPassing = 49000;

template <class Run>
double best(Run&& aRun) {
  double result = 1e9;
  for (int i = 0; i < kRounds; ++i) result = std::min(result, aRun());
  return result;
}

}  // namespace

int main() {
  BenchServer server("nxbenchdsfilter");
  nxdbConversionInitialize();
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(ksdlDictionary());
    benchCheck(db->Folder()->sfTableBuild(false, u"t", u"", false, dict.get(), tsPersistent) == 0, "build");
  }
  KsdlTables ksdl = ksdlOpenAndFill(server, kBenchRecords);
  TnxServerTableCursor* cursor = ksdl.cursor;
  std::vector<std::uint8_t>& record = ksdl.record;
  sqlite3* sql = ksdl.sql;

  auto* session = platform::create<TnxSession>(nullptr);
  session->SetServerEngine(server.engine);
  auto* database = platform::create<TnxDatabase>(nullptr);
  database->SetSession(session);
  database->SetAliasPath(server.path);
  auto* dataset = platform::create<TnxTestDataset>(nullptr);
  dataset->SetDatabase(database);
  dataset->SetTableName(u"t");
  dataset->SetIndexName(u"ByK");
  dataset->Open();

  // The same table in its stored order (SQLite's rowid order is its key order).
  auto* stored = platform::create<TnxTestDataset>(nullptr);
  stored->SetDatabase(database);
  stored->SetTableName(u"t");
  stored->SetIndexName(u"Sequential Access Index");
  stored->Open();

  double checksum = 0;
  auto scan = [&](TnxDataset* aDataset, std::int32_t aExpected, const char* aWhat) {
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
    benchCheck(n == aExpected, aWhat);
    return secondsSince(start) / n;
  };
  const double unfiltered = best([&] { return scan(dataset, kBenchRecords, "unfiltered count"); });
  dataset->SetFilter(kFilter);
  dataset->SetFiltered(true);
  const double ours = best([&] { return scan(dataset, kPassing, "filtered count"); });
  stored->SetFilter(kFilter);
  stored->SetFiltered(true);
  const double oursStored = best([&] { return scan(stored, kPassing, "stored order count"); });

  // The bare cursor with the same compiled expression.
  const platform::TCANExprBytes expression =
      platform::compileFilter(kFilter, {}, static_cast<std::uint16_t>(nxGetThreadAnsiCodePage()), dataset->Fields());
  TnxFilterID filterID = 0;
  {
    TnxOwned<TnxSimpleExpressionFilterDescriptor> descriptor(platform::create<TnxSimpleExpressionFilterDescriptor>(
        expression.data(), nxGetThreadAnsiCodePage()));
    benchCheck(cursor->FilterAddCustom(descriptor.get(), filterID, true) == 0, "cursor filter");
  }
  const double bare = best([&] {
    const auto start = std::chrono::steady_clock::now();
    benchCheck(cursor->SetToBegin() == 0, "set to begin");
    std::int32_t n = 0;
    while (cursor->RecordGetNext(nxltNoLock, record.data()) == 0) {
      checksum += record[0];
      ++n;
    }
    benchCheck(n == kPassing, "cursor filtered count");
    return secondsSince(start) / n;
  });
  cursor->FilterRemove(filterID);

  const double sqlite = best([&] {
    sqlite3_stmt* stmt = nullptr;
    const std::string select = std::string("SELECT k, s, d, l FROM t WHERE ") + kWhere;
    sqlite3_prepare_v2(sql, select.c_str(), -1, &stmt, nullptr);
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
    benchCheck(n == kPassing, "sqlite filtered count");
    return t;
  });

  std::printf("filtered scan, First to EOF, four fields, Filter \"%s\"\n", platform::toUtf8(kFilter).c_str());
  std::printf("(%d records, %d pass; best of %d; times per passing record)\n", kBenchRecords, kPassing, kRounds);
  std::printf("  dataset through the Filter text %9.1f ns/record (in key order; %.1f in stored order)\n", ours * 1e9,
              oursStored * 1e9);
  std::printf("  SQLite step with the same WHERE %9.1f ns/record  dataset/SQLite ratio %.2f (target 3)\n",
              sqlite * 1e9, ours / sqlite);
  std::printf("  breakdown: bare cursor RecordGetNext with the same filter %.1f ns/record; dataset unfiltered\n"
              "  %.1f ns per record read\n",
              bare * 1e9, unfiltered * 1e9);
  std::printf("(checksum %.0f)\n", checksum);

  platform::TObject::free(stored);
  platform::TObject::free(dataset);
  platform::TObject::free(database);
  platform::TObject::free(session);
  platform::TObject::free(cursor);
  sqlite3_close(sql);
  nxdbConversionFinalize();
  return 0;
}
