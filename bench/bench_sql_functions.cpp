// Built-in scalar functions against SQLite in the same run over the same rows
// (100,000 by default; a row count as the first argument, e.g. 1000 for a
// smoke run): ABS(a), ROUND(f), MOD(a, b) and UPPER(s) per row.
// Ours: First/Next over a table proxy, each row's call evaluated through a
// function factor (a field reference resolved to the shared built-in) whose
// arguments are column references; SQLite: SELECT abs(a), round(f), a % b,
// upper(s) FROM t stepped row by row over an in-memory table, same cache size.
// Both sides add every result into a checksum that must agree. Prints ns per
// call of each side (row reading included) and the ratio ours / SQLite
// (above 1: SQLite is faster).
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benchServerSupport.h"
#include "benchSqlTree.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlFunctions.h"
#include "nxsqlProxies.h"

namespace {

constexpr int kRounds = 5;
const char16_t* const kWords[] = {u"alpha", u"Bravo", u"charlie", u"Delta-9", u"echo echo", u"foxtrot"};

TnxSqlFieldRef* reference(TnxSqlTerm* t, const nxString& aName) {
  auto* f = platform::create<TnxSqlFacColumn>(t);
  auto* r = platform::create<TnxSqlFieldRef>(f);
  r->SetFieldNameStr(aName);
  f->SetFieldRef(r);
  t->AddFactor(f);
  return r;
}

// aFunction(aColumns...) as an expression of the scope.
TnxSqlSimpleExpression* call(TScope* aScope, const nxString& aFunction, std::initializer_list<const char16_t*> aColumns) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aScope);
  aScope->Kids.push_back(e);
  TnxSqlFieldRef* ref = reference(term(e), aFunction);
  for (const char16_t* column : aColumns) {
    auto* a = platform::create<TnxSqlSimpleExpression>(ref);
    reference(term(a), column);
    ref->AddArg(a);
  }
  return e;
}

double secondsSince(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// What both sides add per result: numbers as they are, text by its units.
double textSum(const nxString& aText) {
  double s = 0;
  for (char16_t c : aText) s += c;
  return s;
}
double textSum(const unsigned char* aText) {
  double s = 0;
  for (; aText && *aText; ++aText) s += *aText;
  return s;
}

// Best of kRounds scans: seconds and checksum.
std::pair<double, double> scanOurs(TnxSqlTableProxy* aTable, TnxSqlSimpleExpression* aCall, TnxSqlContext* aContext,
                                   bool aText) {
  double best = 1e9, sum = 0;
  platform::Variant v;
  for (int round = 0; round < kRounds; ++round) {
    sum = 0;
    const auto start = std::chrono::steady_clock::now();
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
      ++aContext->RecordsRead;
      aCall->GetValue(aContext, v);
      sum += aText ? textSum(v.toString()) : v.toDouble();
    }
    best = std::min(best, secondsSince(start));
  }
  return {best, sum};
}

std::pair<double, double> scanSqlite(sqlite3* aDb, const char* aSql, bool aText) {
  double best = 1e9, sum = 0;
  sqlite3_stmt* st = nullptr;
  benchCheck(sqlite3_prepare_v2(aDb, aSql, -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
  for (int round = 0; round < kRounds; ++round) {
    sum = 0;
    const auto start = std::chrono::steady_clock::now();
    while (sqlite3_step(st) == SQLITE_ROW)
      sum += aText ? textSum(sqlite3_column_text(st, 0)) : sqlite3_column_double(st, 0);
    sqlite3_reset(st);
    best = std::min(best, secondsSince(start));
  }
  sqlite3_finalize(st);
  return {best, sum};
}

void report(const char* aWhat, std::int32_t aRows, std::pair<double, double> aOurs, std::pair<double, double> aSqlite) {
  benchCheck(std::fabs(aOurs.second - aSqlite.second) <= 1e-6 * std::fabs(aSqlite.second) + 1e-6, "same checksum");
  const double ours = aOurs.first * 1e9 / aRows, sql = aSqlite.first * 1e9 / aRows;
  std::printf("%-10s ours %8.1f ns/call  SQLite %8.1f ns/call  ratio %.2f  (checksum %.0f)\n", aWhat, ours, sql,
              ours / sql, aSqlite.second);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
  BenchServer server("nxbenchsqlfunctions");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
    fields->AddField(u"A", u"", nxtInt32, 0, 0, false);
    fields->AddField(u"B", u"", nxtInt32, 0, 0, false);
    fields->AddField(u"F", u"", nxtDouble, 0, 0, false);
    fields->AddField(u"S", u"", nxtNullString, 20, 0, false);
    benchCheck(db->TableBuild(false, u"t", u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  nxsqlFunctionsInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* table = proxy->TableByName(u"", u"t", u"", somWriteShared, true, u"");

  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size = -262144", nullptr, nullptr, nullptr);  // our MaxRAM, 256 MB
  sqlite3_exec(sql, "CREATE TABLE t(a INTEGER, b INTEGER, f REAL, s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  table->BeginBatchPostMode();
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t a = std::int32_t((std::int64_t(i) * 7919) % 1000) - 500;
    const std::int32_t b = 1 + i % 97;
    // Quarters, so halves occur and both sides round the same binary value.
    const double f = double((std::int64_t(i) * 31) % 4001 - 2000) / 4.0;
    const nxString s = kWords[i % std::size(kWords)];
    table->Insert();
    table->FieldNC(0)->SetValue(platform::Variant(a), false, true);
    table->FieldNC(1)->SetValue(platform::Variant(b), false, true);
    table->FieldNC(2)->SetValue(platform::Variant(f), false, true);
    table->FieldNC(3)->SetValue(platform::Variant(s), false, true);
    table->Post();
    const std::string s8 = platform::toUtf8(s);
    sqlite3_bind_int(ins, 1, a);
    sqlite3_bind_int(ins, 2, b);
    sqlite3_bind_double(ins, 3, f);
    sqlite3_bind_text(ins, 4, s8.c_str(), int(s8.size()), SQLITE_TRANSIENT);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  table->EndBatchPostMode(false);
  benchCheck(db->TransactionCommit() == 0, "commit");
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);

  TnxSqlBlock* block = platform::create<TnxSqlBlock>();
  TRoot* root = platform::create<TRoot>(block);
  root->Scope = platform::create<TScope>(root);
  root->Scope->Table = table;
  TnxSqlContext* ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);

  std::printf("%d rows, best of %d scans\n", rows, kRounds);
  // The row reading alone: the bare column.
  {
    auto* bare = platform::create<TnxSqlSimpleExpression>(root->Scope);
    root->Scope->Kids.push_back(bare);
    reference(term(bare), u"a");
    report("column a", rows, scanOurs(table, bare, ctx, false), scanSqlite(sql, "SELECT a FROM t", false));
  }
  report("ABS", rows, scanOurs(table, call(root->Scope, u"ABS", {u"a"}), ctx, false),
         scanSqlite(sql, "SELECT abs(a) FROM t", false));
  report("ROUND", rows, scanOurs(table, call(root->Scope, u"ROUND", {u"f"}), ctx, false),
         scanSqlite(sql, "SELECT round(f) FROM t", false));
  report("MOD", rows, scanOurs(table, call(root->Scope, u"MOD", {u"a", u"b"}), ctx, false),
         scanSqlite(sql, "SELECT a % b FROM t", false));
  report("UPPER", rows, scanOurs(table, call(root->Scope, u"UPPER", {u"s"}), ctx, true),
         scanSqlite(sql, "SELECT upper(s) FROM t", true));

  platform::TObject::free(ctx);
  platform::TObject::free(root);
  platform::TObject::free(block);
  platform::TObject::free(table);
  nxReleaseDatabaseProxy(proxy);
  sqlite3_close(sql);
  nxsqlFunctionsFinalize();
  return 0;
}
