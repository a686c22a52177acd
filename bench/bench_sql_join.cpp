// Joins against SQLite (C API) in the same run over the same data.
//
// Through SQL text end to end (both sides prepare, execute and read every
// row; both in files with a 256 MB cache): C(CK, CV) of 10,000 rows with a
// unique index on CK and D(DK, DV) of 100,000 rows with an index on DK, each
// C row matching ten D rows:
//   SELECT cv, dv FROM c, d WHERE ck = dk     goal: within 1.5x of SQLite,
//                                             with our planner's own choice
// and, as information, each of our strategies forced by the switches
// ("$SQL$NO_HASH_JOIN", "$SQL$NO_MERGE_JOIN"), the hash join on copies
// without indexes (where an index does not make it decline) and JOIN ... ON
// without the hash join, where the merge join would serve join expressions
// (an inner JOIN ... ON is rewritten into a plain join before binding, so
// the nested loop answers it). No row without indexes and without the hash
// join: the nested loop would scan 10,000 x 100,000.
//
// Through row ranges on table proxies: two tables A(AK, AV) and B(BK, BV) of
// N rows each (default 100,000; the first argument sets N), B indexed on BK,
// joined by a row range list whose inner source reads B through a key
// relation BK = AK; SQLite: the same tables in memory.
//   A JOIN B ON BK = AK       goal: within 3x of SQLite
//   BK IN (10 constants), BK IN (1,000 constants)
// Prints the time of each and the ratio ours / SQLite (above 1: SQLite is
// faster).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CondBuilder.h"
#include "benchSqlServerSupport.h"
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

// Reads every column of every row of a result cursor; answers the rows.
std::int64_t readAll(TnxSqlDatabaseProxy* aProxy, TnxAbstractCursor* aCursor, std::int64_t& aSum) {
  TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
      aProxy, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"result", nxString(), somReadOnly, false));
  std::int64_t rows = 0;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    ++rows;
    for (std::int32_t i = 0; i < t->FieldCount(); ++i) aSum += t->FieldNC(i)->GetValue().toInt64();
  }
  return rows;
}

// The equi-join through SQL text on both sides.
void sqlTextJoins(BenchSqlServer& aServer, const std::string& aProfile) {
  const bool aProfileOurs = !aProfile.empty();
  constexpr std::int32_t kSmall = 10000, kLarge = 100000;
  TnxServerDatabase* db = aServer.db;
  const auto dict = [](const char16_t* aKey, const char16_t* aValue, TnxIndexDups aDups) {
    TnxServerDataDict* d = platform::create<TnxServerDataDict>();
    d->FieldsDescriptor()->AddField(aKey, u"", nxtInt32, 0, 0, false);
    d->FieldsDescriptor()->AddField(aValue, u"", nxtInt32, 0, 0, false);
    if (aDups != idNull)
      platform::objectAs<TnxCompKeyDescriptor>(
          d->EnsureIndicesDescriptor()->AddIndex(u"ByKey", 0, aDups, u"")->KeyDescriptor())
          ->Add(0);
    return d;
  };
  {
    // Indexed (c, d) and plain copies (pc, pd); idNull here stands for "no index".
    TnxOwned<TnxServerDataDict> c(dict(u"ck", u"cv", idNone)), d(dict(u"dk", u"dv", idAll));
    TnxOwned<TnxServerDataDict> pc(dict(u"ck", u"cv", idNull)), pd(dict(u"dk", u"dv", idNull));
    benchCheck(db->TableBuild(false, u"c", u"", c.get(), tsPersistent, false) == 0, "build c");
    benchCheck(db->TableBuild(false, u"d", u"", d.get(), tsPersistent, false) == 0, "build d");
    benchCheck(db->TableBuild(false, u"pc", u"", pc.get(), tsPersistent, false) == 0, "build pc");
    benchCheck(db->TableBuild(false, u"pd", u"", pd.get(), tsPersistent, false) == 0, "build pd");
  }
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  const std::string sqliteFile = aServer.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqliteFile.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-262144", nullptr, nullptr, nullptr);
  for (const char* ddl : {"CREATE TABLE c(ck INTEGER, cv INTEGER)", "CREATE TABLE d(dk INTEGER, dv INTEGER)",
                          "CREATE TABLE pc(ck INTEGER, cv INTEGER)", "CREATE TABLE pd(dk INTEGER, dv INTEGER)",
                          "CREATE UNIQUE INDEX c_bykey ON c(ck)", "CREATE INDEX d_bykey ON d(dk)"})
    benchCheck(sqlite3_exec(sql, ddl, nullptr, nullptr, nullptr) == SQLITE_OK, ddl);
  benchCheck(db->TransactionStart(false, false) == 0, "start");
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  for (const char* name : {"c", "d", "pc", "pd"}) {
    const bool small = name[std::strlen(name) - 1] == 'c';
    TnxSqlTableProxy* t = proxy->TableByName(u"", platform::fromUtf8(name), u"", somWriteShared, true, u"");
    sqlite3_stmt* ins = nullptr;
    const std::string text = std::string("INSERT INTO ") + name + " VALUES(?,?)";
    sqlite3_prepare_v2(sql, text.c_str(), -1, &ins, nullptr);
    for (std::int32_t i = 0; i < (small ? kSmall : kLarge); ++i) {
      // C: keys 0..9,999 in a scattered order; D: each key ten times.
      const std::int32_t key = small ? keyOf(i, kSmall) : i % kSmall;
      t->Insert();
      t->FieldNC(0)->SetValue(platform::Variant(key), false, true);
      t->FieldNC(1)->SetValue(platform::Variant(i % 1000), false, true);
      benchCheck(t->Post() == 0, "post");
      sqlite3_bind_int(ins, 1, key);
      sqlite3_bind_int(ins, 2, i % 1000);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    platform::TObject::free(t);
  }
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  benchCheck(db->TransactionCommit() == 0, "commit");
  sqlite3_exec(sql, "ANALYZE", nullptr, nullptr, nullptr);

  // Ours: prepare, execute and read every row; the switches go first.
  const auto ours = [&](const std::string& aSwitches, const std::string& aQuery, std::int64_t& aRows,
                        std::int64_t& aSum) {
    const auto start = std::chrono::steady_clock::now();
    TnxAbstractStatement* s = nullptr;
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    if (s->Prepare(stQuery, platform::fromUtf8(aSwitches + aQuery), nullptr) != 0) {
      // JOIN ... ON before the join expressions exist.
      TnxAbstractServerObject::Free(s);
      return -1.0;
    }
    TnxAbstractCursor* cursor = nullptr;
    benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, aQuery.c_str());
    aRows = readAll(proxy, cursor, aSum);
    TnxAbstractServerObject::Free(s);
    return secondsSince(start);
  };
  const auto theirs = [&](const std::string& aQuery, std::int64_t& aRows, std::int64_t& aSum) {
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* q = nullptr;
    benchCheck(sqlite3_prepare_v2(sql, aQuery.c_str(), -1, &q, nullptr) == SQLITE_OK, aQuery.c_str());
    while (sqlite3_step(q) == SQLITE_ROW) {
      ++aRows;
      aSum += sqlite3_column_int64(q, 0) + sqlite3_column_int64(q, 1);
    }
    sqlite3_finalize(q);
    return secondsSince(start);
  };
  if (aProfileOurs) {
    std::int64_t rows = 0, sum = 0;
    // "profile-hash": the hash join on the copies without indexes.
    const bool hash = aProfile == "profile-hash";
    for (int i = 0; i < 20; ++i)
      ours("", hash ? "SELECT cv, dv FROM pc, pd WHERE ck = dk" : "SELECT cv, dv FROM c, d WHERE ck = dk", rows, sum);
    std::printf("profile run done (%lld rows)\n", static_cast<long long>(rows));
  } else {
    std::printf("SQL text: %d x %d rows, each C row matching 10 D rows; 256 MB cache each, both in files\n", kSmall,
                kLarge);
    struct Row {
      const char* what;
      const char* switches;
      const char* query;
      bool goal;
    };
    // The merge join serves join expressions only (JOIN ... ON).
    const Row table[] = {
        {"planner's choice", "", "SELECT cv, dv FROM c, d WHERE ck = dk", true},
        {"nested loop", "SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; ",
         "SELECT cv, dv FROM c, d WHERE ck = dk", false},
        {"hash, no index", "SET $SQL$NO_MERGE_JOIN = 1; ", "SELECT cv, dv FROM pc, pd WHERE ck = dk", false},
        {"JOIN ON, choice", "", "SELECT cv, dv FROM c JOIN d ON ck = dk", false},
        {"JOIN ON, no hash", "SET $SQL$NO_HASH_JOIN = 1; ", "SELECT cv, dv FROM c JOIN d ON ck = dk", false},
    };
    for (const Row& r : table) {
      const std::string query = r.query;
      // Best of three on each side, warm caches.
      double best = 1e30, bestTheirs = 1e30;
      std::int64_t oursRows = 0, oursSum = 0, theirRows = 0, theirSum = 0;
      bool available = true;
      for (int i = 0; i < 3 && available; ++i) {
        oursRows = oursSum = theirRows = theirSum = 0;
        const double t = ours(r.switches, query, oursRows, oursSum);
        available = t >= 0;
        best = std::min(best, t);
        bestTheirs = std::min(bestTheirs, theirs(query, theirRows, theirSum));
      }
      if (!available) {
        std::printf("%-18s (our SQL does not take \"%s\" yet)\n", r.what, r.query);
        continue;
      }
      benchCheck(oursRows == theirRows && oursSum == theirSum && oursRows == kLarge, "same join rows");
      std::printf("%-18s ours %9.3f ms  SQLite %9.3f ms  ratio %.2f%s\n", r.what, best * 1e3, bestTheirs * 1e3,
                  best / bestTheirs, r.goal ? "  (goal 1.5)" : "  (information)");
    }
  }
  sqlite3_close(sql);
  nxReleaseDatabaseProxy(proxy);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rows = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 100000;
  // A second argument "profile" (or "profile-hash") runs only our SQL-text
  // join (or the hash join on the copies without indexes), twenty times.
  const std::string profile = argc > 2 ? argv[2] : "";
  BenchSqlServer server("nxbenchsqljoin", 256);
  sqlTextJoins(server, profile);
  if (!profile.empty()) return 0;
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxServerDataDict> a(dictOf(u"AK", u"AV", false)), b(dictOf(u"BK", u"BV", true));
    benchCheck(db->TableBuild(false, u"a", u"", a.get(), tsPersistent, false) == 0, "build a");
    benchCheck(db->TableBuild(false, u"b", u"", b.get(), tsPersistent, false) == 0, "build b");
  }
  nxsqlBaseInitialize();
  nxsqlCondExpInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  TnxSqlTableProxy* ta = proxy->TableByName(u"", u"a", u"", somWriteShared, true, u"");
  TnxSqlTableProxy* tb = proxy->TableByName(u"", u"b", u"", somWriteShared, true, u"");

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
    TnxSqlRowRangeJoin join(list);
    join.Join(ctx, cond->GetCondTerm(0), false, nullptr, nxSqlRowCallback([&](void*) { return ++ours > 0; }));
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
    TnxSqlRowRangeRun run;
    range->ApplyRange(ctx, run, [&](void*) { return ++ours > 0; }, nullptr, false);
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
