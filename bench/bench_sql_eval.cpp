// Row evaluation of the SQL engine against SQLite in the same run on the same
// 100,000 rows of four integers (id, a, b, c), both scanning without an index:
//   WHERE id = :p       a comparison of a column reference and a parameter;
//   WHERE a + b * 2 > c an arithmetic comparison of three column references.
// Ours: First/Next over a table proxy, each row's condition evaluated through
// field references, factors, terms and the comparison; SQLite: SELECT count(*)
// with the same WHERE over an in-memory table. Prints ns per row of each and
// the ratio ours / SQLite (above 1: SQLite is faster), and the ns per row of
// our walk alone.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "benchServerSupport.h"
#include "benchSqlTree.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlProxies.h"

namespace {

constexpr std::int32_t kRows = 100000;
constexpr std::int32_t kRounds = 5;

double secondsSince(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// Best of kRounds full scans: seconds and matching rows.
std::pair<double, std::int64_t> scanOurs(TnxSqlTableProxy* aTable, TnxSqlCondExp* aCond, TnxSqlContext* aContext) {
  double best = 1e9;
  std::int64_t count = 0;
  for (int round = 0; round < kRounds; ++round) {
    count = 0;
    const auto start = std::chrono::steady_clock::now();
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
      ++aContext->RecordsRead;
      if (aCond->AsBoolean(aContext) == tsbTrue) ++count;
    }
    best = std::min(best, secondsSince(start));
  }
  return {best, count};
}

// Best of kRounds walks without a condition: the share of the row cost that
// is the cursor's, not the expression's.
double walkOurs(TnxSqlTableProxy* aTable) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
    }
    best = std::min(best, secondsSince(start));
  }
  return best;
}

std::pair<double, std::int64_t> scanSqlite(sqlite3* aDb, const char* aSql, std::int32_t aParm) {
  double best = 1e9;
  std::int64_t count = 0;
  sqlite3_stmt* st = nullptr;
  benchCheck(sqlite3_prepare_v2(aDb, aSql, -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    if (aParm >= 0) sqlite3_bind_int(st, 1, aParm);
    benchCheck(sqlite3_step(st) == SQLITE_ROW, "sqlite step");
    count = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    best = std::min(best, secondsSince(start));
  }
  sqlite3_finalize(st);
  return {best, count};
}

void report(const char* aWhat, std::pair<double, std::int64_t> aOurs, std::pair<double, std::int64_t> aSqlite) {
  benchCheck(aOurs.second == aSqlite.second, "same matching rows");
  const double ours = aOurs.first * 1e9 / kRows, sql = aSqlite.first * 1e9 / kRows;
  std::printf("%-22s ours %8.1f ns/row  SQLite %8.1f ns/row  ratio %.2f  (%lld rows match)\n", aWhat, ours, sql,
              ours / sql, static_cast<long long>(aOurs.second));
}

std::int32_t valueOf(std::int32_t i, std::int32_t aMul) { return std::int32_t((std::int64_t(i) * aMul) % 1000); }

}  // namespace

int main() {
  BenchServer server("nxbenchsqleval");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    for (const char16_t* n : {u"ID", u"A", u"B", u"C"}) dict->FieldsDescriptor()->AddField(n, u"", nxtInt32, 0, 0, false);
    benchCheck(db->TableBuild(false, u"t", u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  nxsqlCondExpInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* table = proxy->TableByName(u"", u"t", u"", somWriteShared, true, u"");

  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "CREATE TABLE t(id INTEGER, a INTEGER, b INTEGER, c INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  table->BeginBatchPostMode();
  for (std::int32_t i = 0; i < kRows; ++i) {
    const std::int32_t v[4] = {i, valueOf(i, 7), valueOf(i, 13), valueOf(i, 31) * 2};
    table->Insert();
    for (int f = 0; f < 4; ++f) {
      table->FieldNC(f)->SetValue(platform::Variant(v[f]), false, true);
      sqlite3_bind_int(ins, f + 1, v[f]);
    }
    table->Post();
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  table->EndBatchPostMode(false);
  benchCheck(db->TransactionCommit() == 0, "commit");
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);

  TnxSqlBlock* block = platform::create<TnxSqlBlock>();
  TRoot* root = platform::create<TRoot>(block);
  TnxSqlContext* ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);

  std::printf("%-22s ours %8.1f ns/row\n", "walk (First/Next)", walkOurs(table) * 1e9 / kRows);

  // WHERE id = :p
  root->Scope = platform::create<TScope>(root);
  root->Scope->Table = table;
  TnxSqlCondExp* byId = comparison(
      root->Scope, roEQ, [](TnxSqlSimpleExpression* e) { column(term(e), u"id"); },
      [](TnxSqlSimpleExpression* e) {
        TnxSqlTerm* t = term(e);
        t->AddFactor(platform::create<TnxSqlFacParm>(t));
      });
  block->SetParameter(0, platform::Variant(std::int32_t(4242)), nxptInput, nullptr, nxtInt32);
  report("WHERE id = :p", scanOurs(table, byId, ctx), scanSqlite(sql, "SELECT count(*) FROM t WHERE id = ?", 4242));

  // WHERE a + b * 2 > c
  TScope* second = platform::create<TScope>(root);
  second->Table = table;
  TnxSqlCondExp* arith = comparison(
      second, roG,
      [](TnxSqlSimpleExpression* e) {
        column(term(e), u"a");
        TnxSqlTerm* t = term(e, aoPlus);
        column(t, u"b");
        integer(t, 2, moMul);
      },
      [](TnxSqlSimpleExpression* e) { column(term(e), u"c"); });
  report("WHERE a + b * 2 > c", scanOurs(table, arith, ctx),
         scanSqlite(sql, "SELECT count(*) FROM t WHERE a + b * 2 > c", -1));
  platform::TObject::free(second);

  platform::TObject::free(ctx);
  platform::TObject::free(root);
  platform::TObject::free(block);
  platform::TObject::free(table);
  nxReleaseDatabaseProxy(proxy);
  sqlite3_close(sql);
  nxsqlCondExpFinalize();
  return 0;
}
