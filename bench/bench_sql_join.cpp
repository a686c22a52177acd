// Row ranges and nested-loop joins against SQLite (C API) in the same run over
// the same data: two tables A(AK, AV) and B(BK, BV) of N rows each (default
// 100,000; the first argument sets N), B indexed on BK. Ours: table proxies
// over the server engine (256 MB cache) joined by a row range list whose inner
// source reads B through a key relation BK = AK; SQLite: the same tables in
// memory with the same cache budget.
//   A JOIN B ON BK = AK       goal: within 3x of SQLite
//   BK IN (10 constants), BK IN (1,000 constants)
// Prints the time of each and the ratio ours / SQLite (above 1: SQLite is
// faster).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CondBuilder.h"
#include "benchServerSupport.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExpRowRange.h"
#include "nxsqlProxies.h"

namespace {

std::int32_t keyOf(std::int32_t i, std::int32_t n) { return std::int32_t((std::int64_t(i) * 7919) % n); }

TnxServerDataDict* dictOf(const char16_t* aKey, const char16_t* aValue, bool aIndexed) {
  TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
  dict->FieldsDescriptor()->AddField(aKey, u"", nxtInt32, 0, 0, false);
  dict->FieldsDescriptor()->AddField(aValue, u"", nxtInt32, 0, 0, false);
  if (aIndexed)
    platform::objectAs<TnxCompKeyDescriptor>(
        dict->EnsureIndicesDescriptor()->AddIndex(u"ByKey", 0, idAll, u"")->KeyDescriptor())
        ->Add(0);
  return dict;
}

std::string inList(std::int32_t aCount, std::int32_t n) {
  std::string s;
  for (std::int32_t i = 0; i < aCount; ++i) s += (i ? ", " : "") + std::to_string(keyOf(i * 13 + 1, n));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 100000;
  BenchServer server("nxbenchsqljoin");
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> a(dictOf(u"AK", u"AV", false)), b(dictOf(u"BK", u"BV", true));
    benchCheck(db->TableBuild(false, u"a", u"", a.get(), tsPersistent, false) == 0, "build a");
    benchCheck(db->TableBuild(false, u"b", u"", b.get(), tsPersistent, false) == 0, "build b");
  }
  nxsqlBaseInitialize();
  nxsqlCondExpInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* ta = proxy->TableByName(nullptr, u"", u"a", u"", somWriteShared, true, u"");
  TnxSqlTableProxy* tb = proxy->TableByName(nullptr, u"", u"b", u"", somWriteShared, true, u"");

  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE a(ak INTEGER, av INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE b(bk INTEGER, bv INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE INDEX bykey ON b(bk)", nullptr, nullptr, nullptr);

  // The same rows into both: A's keys 0..N-1, B's a permutation of them.
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insA = nullptr;
  sqlite3_stmt* insB = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO a VALUES(?,?)", -1, &insA, nullptr);
  sqlite3_prepare_v2(sql, "INSERT INTO b VALUES(?,?)", -1, &insB, nullptr);
  for (std::int32_t i = 0; i < rows; ++i) {
    const std::int32_t bk = keyOf(i, rows);
    ta->Insert();
    ta->FieldNC(0)->SetValue(platform::Variant(i), false, true);
    ta->FieldNC(1)->SetValue(platform::Variant(i % 100), false, true);
    benchCheck(ta->Post() == 0, "post a");
    tb->Insert();
    tb->FieldNC(0)->SetValue(platform::Variant(bk), false, true);
    tb->FieldNC(1)->SetValue(platform::Variant(i % 100), false, true);
    benchCheck(tb->Post() == 0, "post b");
    sqlite3_bind_int(insA, 1, i);
    sqlite3_bind_int(insA, 2, i % 100);
    sqlite3_step(insA);
    sqlite3_reset(insA);
    sqlite3_bind_int(insB, 1, bk);
    sqlite3_bind_int(insB, 2, i % 100);
    sqlite3_step(insB);
    sqlite3_reset(insB);
  }
  sqlite3_finalize(insA);
  sqlite3_finalize(insB);
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  benchCheck(db->TransactionCommit() == 0, "commit");

  sqltest::CondBuilder builder;
  builder.Fields[u"ak"] = ta->FieldNC(0);
  builder.Fields[u"bk"] = tb->FieldNC(0);
  TnxSqlContext* ctx = platform::create<TnxSqlContext>(proxy, 0.0, nullptr);

  // A key relation on B's index from the only factor of aText.
  const auto relationOf = [&](TnxSqlCondExp* aCond) {
    auto* rel = new TnxSqlKeyRelation;
    rel->FIndexName = u"ByKey";
    rel->FCondF = aCond->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlKeyRelationSegmentData& seg = rel->AddSegment();
    bool sameCase = false, nullTest = false;
    benchCheck(rel->FCondF->IsRelationTo(ctx, tb, seg.RelationField, seg.RelationOperator, seg.ArgExpression,
                                         sameCase, nullTest, true),
               "relation");
    seg.RelationKeyIndexAsc = true;
    return rel;
  };
  const auto theirs = [&](const std::string& aQuery, std::int64_t& aCount) {
    sqlite3_stmt* q = nullptr;
    const auto start = std::chrono::steady_clock::now();
    benchCheck(sqlite3_prepare_v2(sql, aQuery.c_str(), -1, &q, nullptr) == SQLITE_OK, aQuery.c_str());
    benchCheck(sqlite3_step(q) == SQLITE_ROW, aQuery.c_str());
    aCount = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return secondsSince(start);
  };
  std::printf("%d rows per table; B indexed on BK; 256 MB cache, SQLite in memory\n", rows);
  const auto report = [](const char* aWhat, double aOurs, double aSqlite) {
    std::printf("%-16s ours %9.3f ms  SQLite %9.3f ms  ratio %.2f\n", aWhat, aOurs * 1e3, aSqlite * 1e3,
                aOurs / aSqlite);
  };

  {  // the equi-join
    sqltest::TExprTree tree = builder.Build(u"bk = ak");
    tree.Root->SetDatabase(proxy);
    auto* cond = tree.As<TnxSqlCondExp>();
    TnxSqlRowRangeList list;
    TnxSqlRowRange* inner = platform::create<TnxSqlRowRange>(tb);
    inner->SetKeyRelation(relationOf(cond));
    list.Add(inner);
    list.Add(platform::create<TnxSqlRowRange>(ta));
    std::int64_t ours = 0, sqlCount = 0;
    const auto start = std::chrono::steady_clock::now();
    list.Join(ctx, cond->GetCondTerm(0), false, nullptr, nxSqlRowCallback([&](void*) { return ++ours > 0; }));
    const double oursTime = secondsSince(start);
    const double sqlTime = theirs("SELECT count(*) FROM a JOIN b ON b.bk = a.ak", sqlCount);
    benchCheck(ours == sqlCount && ours == rows, "same join rows");
    report("join", oursTime, sqlTime);
  }
  for (const std::int32_t n : {10, 1000}) {
    const std::string list = inList(n, rows);
    const std::string text = "bk IN (" + list + ")";
    sqltest::TExprTree tree = builder.Build(platform::fromUtf8(text).c_str());
    tree.Root->SetDatabase(proxy);
    auto* cond = tree.As<TnxSqlCondExp>();
    TnxOwned<TnxSqlRowRange> range(platform::create<TnxSqlRowRange>(tb));
    range->SetKeyRelation(relationOf(cond));
    std::int64_t ours = 0, sqlCount = 0;
    const auto start = std::chrono::steady_clock::now();
    range->ApplyRange(ctx, [&](void*) { return ++ours > 0; }, nullptr, false);
    const double oursTime = secondsSince(start);
    const double sqlTime = theirs("SELECT count(*) FROM b WHERE bk IN (" + list + ")", sqlCount);
    benchCheck(ours == sqlCount, "same IN rows");
    report(n == 10 ? "IN (10)" : "IN (1,000)", oursTime, sqlTime);
  }
  platform::TObject::free(ctx);
  sqlite3_close(sql);
  platform::TObject::free(ta);
  platform::TObject::free(tb);
  nxReleaseDatabaseProxy(proxy);
  nxsqlCondExpFinalize();
  nxsqlBaseFinalize();
  return 0;
}
