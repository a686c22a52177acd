// Syntax functions of the SQL engine against SQLite in the same run on the
// same rows (id, a, d, s): d a date, a an integer 0..999, s a text of 12
// characters. Per row:
//   CAST(d AS INTEGER)                        vs CAST(d AS INTEGER) of a REAL day number;
//   CASE WHEN a < 100 THEN 1 WHEN a < 500 THEN 2 ELSE 3 END   (three branches);
//   SUBSTRING(s FROM 2 FOR 3)                 vs substr(s, 2, 3).
// Ours: First/Next over a table proxy, the expression evaluated through its
// function factor and summed (the substring's length); SQLite: SELECT
// sum(...) over an in-memory table. Prints ns per row of each and the ratio
// ours / SQLite (above 1: SQLite is faster). An optional argument sets the
// row count (100,000 by default; a small one for a smoke run).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>
#include <cstdio>
#include <string>

#include "benchServerSupport.h"
#include "benchSqlTree.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpString.h"
#include "nxsqlProxies.h"

namespace {

std::int32_t kRows = 100000;
constexpr std::int32_t kRounds = 5;

double secondsSince(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// A simple expression of one function factor holding aFunc (made by aMake under the factor).
template <class T, class F>
TnxSqlSimpleExpression* functionExpr(TScope* aScope, F aFill) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aScope);
  TnxSqlTerm* t = term(e);
  auto* fac = platform::create<TnxSqlFacFunc>(t);
  auto* fn = platform::create<T>(fac);
  fac->SetScalarFunc(fn);
  t->AddFactor(fac);
  aFill(fn);
  aScope->Kids.push_back(e);
  return e;
}
TnxSqlSimpleExpression* columnExpr(TnxSqlNode* aParent, const nxString& aName) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aParent);
  column(term(e), aName);
  return e;
}
TnxSqlSimpleExpression* integerExpr(TnxSqlNode* aParent, std::int64_t v) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aParent);
  integer(term(e), v, moMul);
  return e;
}
// a < aLimit as a condition under aParent.
TnxSqlCondExp* below(TnxSqlNode* aParent, std::int64_t aLimit) {
  auto* c = platform::create<TnxSqlCondExp>(aParent);
  auto* ct = platform::create<TnxSqlCondTerm>(c);
  auto* cf = platform::create<TnxSqlCondFactor>(ct);
  auto* cp = platform::create<TnxSqlCPSimple>(cf);
  cp->SetSimpleExp1(columnExpr(cp, u"a"));
  cp->SetSimpleExp2(integerExpr(cp, aLimit));
  cp->SetRelOp(roL);
  cf->SetCondPrimary(cp);
  ct->AddCondFactor(cf);
  c->AddCondTerm(ct);
  return c;
}

// Best of kRounds full scans: seconds and the sum of the values (texts count their length).
std::pair<double, std::int64_t> scanOurs(TnxSqlTableProxy* aTable, TnxSqlSimpleExpression* aExpr,
                                         TnxSqlContext* aContext) {
  double best = 1e9;
  std::int64_t sum = 0;
  for (int round = 0; round < kRounds; ++round) {
    sum = 0;
    const auto start = std::chrono::steady_clock::now();
    platform::Variant v;
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) {
      ++aContext->RecordsRead;
      aExpr->GetValue(aContext, v);
      sum += v.isString() ? std::int64_t(v.ustring().size()) : v.toInt64();
    }
    best = std::min(best, secondsSince(start));
  }
  return {best, sum};
}

// The expression alone: kRows evaluations on the first row (the value cache
// kept cold by a new row count each time), best of kRounds, in seconds.
double evalOurs(TnxSqlTableProxy* aTable, TnxSqlSimpleExpression* aExpr, TnxSqlContext* aContext) {
  double best = 1e9;
  aTable->First();
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    platform::Variant v;
    for (std::int32_t i = 0; i < kRows; ++i) {
      ++aContext->RecordsRead;
      aExpr->GetValue(aContext, v);
    }
    best = std::min(best, secondsSince(start));
  }
  return best;
}

std::pair<double, std::int64_t> scanSqlite(sqlite3* aDb, const char* aSql) {
  double best = 1e9;
  std::int64_t sum = 0;
  sqlite3_stmt* st = nullptr;
  benchCheck(sqlite3_prepare_v2(aDb, aSql, -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    benchCheck(sqlite3_step(st) == SQLITE_ROW, "sqlite step");
    sum = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    best = std::min(best, secondsSince(start));
  }
  sqlite3_finalize(st);
  return {best, sum};
}

void report(const char* aWhat, std::pair<double, std::int64_t> aOurs, std::pair<double, std::int64_t> aSqlite,
            double aOursAlone) {
  benchCheck(aOurs.second == aSqlite.second, "same sum");
  const double ours = aOurs.first * 1e9 / kRows, sql = aSqlite.first * 1e9 / kRows;
  std::printf("%-28s ours %8.1f ns/row  SQLite %8.1f ns/row  ratio %.2f  (ours without the scan %.1f ns)\n", aWhat,
              ours, sql, ours / sql, aOursAlone * 1e9 / kRows);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kRows = std::max(1, std::atoi(argv[1]));
  BenchServer server("nxbenchsqlsyntax");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"A", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"D", u"", nxtDate, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"S", u"", nxtNullString, 20, 0, false);
    benchCheck(db->TableBuild(false, u"t", u"", dict.get(), tsPersistent, false) == 0, "build");
  }
  nxsqlCondExpInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* table = proxy->TableByName(u"", u"t", u"", somWriteShared, true, u"");

  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "CREATE TABLE t(id INTEGER, a INTEGER, d REAL, s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  table->BeginBatchPostMode();
  const double firstDay = platform::encodeDate(2020, 1, 1);
  for (std::int32_t i = 0; i < kRows; ++i) {
    const std::int32_t a = std::int32_t((std::int64_t(i) * 7919) % 1000);
    const double d = firstDay + i % 2000;
    char text[32];
    std::snprintf(text, sizeof text, "k%05d-%06d", i % 100000, (i * 31) % 1000000);
    table->Insert();
    table->FieldNC(0)->SetValue(platform::Variant(i), false, true);
    table->FieldNC(1)->SetValue(platform::Variant(a), false, true);
    table->FieldNC(2)->SetValue(platform::Variant::fromDate(d), false, true);
    table->FieldNC(3)->SetValue(platform::Variant(platform::fromUtf8(text)), false, true);
    table->Post();
    sqlite3_bind_int(ins, 1, i);
    sqlite3_bind_int(ins, 2, a);
    sqlite3_bind_double(ins, 3, d);
    sqlite3_bind_text(ins, 4, text, -1, SQLITE_TRANSIENT);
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
  root->Scope = platform::create<TScope>(root);
  root->Scope->Table = table;

  TnxSqlSimpleExpression* cast = functionExpr<TnxSqlsfCast>(root->Scope, [](TnxSqlsfCast* f) {
    f->SetExp(columnExpr(f, u"d"));
    f->SetDataType(nxtInt32, 0, 0);
  });
  report("CAST(d AS INTEGER)", scanOurs(table, cast, ctx), scanSqlite(sql, "SELECT sum(CAST(d AS INTEGER)) FROM t"),
         evalOurs(table, cast, ctx));

  TnxSqlSimpleExpression* kase = functionExpr<TnxSqlsfCase>(root->Scope, [](TnxSqlsfCase* f) {
    auto* list = platform::create<TnxSqlWhenClauseList>(f);
    for (auto [limit, value] : {std::pair{100, 1}, std::pair{500, 2}}) {
      auto* c = platform::create<TnxSqlWhenClause>(list);
      c->SetWhenExp(below(c, limit));
      c->SetThenExp(integerExpr(c, value));
      list->Add(c);
    }
    f->SetWhenClauseList(list);
    f->SetElseExp(integerExpr(f, 3));
  });
  report("CASE of three branches", scanOurs(table, kase, ctx),
         scanSqlite(sql, "SELECT sum(CASE WHEN a < 100 THEN 1 WHEN a < 500 THEN 2 ELSE 3 END) FROM t"),
         evalOurs(table, kase, ctx));

  TnxSqlSimpleExpression* sub = functionExpr<TnxSqlsfSubString>(root->Scope, [](TnxSqlsfSubString* f) {
    f->SetArg1(columnExpr(f, u"s"));
    f->SetArg2(integerExpr(f, 2));
    f->SetArg3(integerExpr(f, 3));
  });
  report("SUBSTRING(s FROM 2 FOR 3)", scanOurs(table, sub, ctx),
         scanSqlite(sql, "SELECT sum(length(substr(s, 2, 3))) FROM t"), evalOurs(table, sub, ctx));

  platform::TObject::free(ctx);
  platform::TObject::free(root);
  platform::TObject::free(block);
  platform::TObject::free(table);
  nxReleaseDatabaseProxy(proxy);
  sqlite3_close(sql);
  nxsqlCondExpFinalize();
  return 0;
}
