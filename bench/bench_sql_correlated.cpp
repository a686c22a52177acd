// Correlated sub-queries through SQL text against SQLite in the same run, per
// outer row:
//   scalar  "SELECT q.id, (SELECT MAX(r.v) FROM r WHERE r.qid = q.id) FROM q":
//           2,000 outer rows, a MAX over 10 rows each (an index on r.qid)
//   not in  "SELECT s.g, s.k FROM s WHERE s.k NOT IN (SELECT t.k FROM t
//           WHERE t.g = s.g)": 3,721 outer rows, 61 rows each (an index on
//           t.g)
//   join in "SELECT a2.i1, a2.b1 FROM t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1 JOIN
//           t1 a2 ON a0.i1 = a2.i1 WHERE a0.f1 IN (SELECT q.f1 FROM t2 q
//           WHERE q.f1 = a0.f1)": 30 and 60 rows without an index, 99 result
//           rows; beside it the two-table form ("join2") and the comma form
//           of the three tables ("comma3"); their figures are per statement
// Both engines in files with a 10 MB cache; each side prepares, executes and
// reads every row; the rows' count and sum must agree.
// Figures: the calling thread's CPU time per outer row, the sides
// alternating which goes first each round, the median of the rounds (the
// first argument, default 5), and the ratio ours / SQLite (above 1: SQLite is
// faster); the machine's load beside them. A second argument "scalar" or
// "notin" (or "join3", "join2", "comma3") runs that text alone (for profiles).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "benchMeasure.h"
#include "benchSqlServerSupport.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlEngine.h"
#include "nxsqlProxies.h"

namespace {

constexpr std::int32_t kQuestions = 2000, kPerQuestion = 10, kGroups = 61;

struct Rows {
  double cpu = 0;
  std::int64_t rows = 0, sum = 0;
};

// A table of Int32 fields with an index on field aIndexed.
void buildTable(TnxServerDatabase* aDb, const nxString& aName, const std::vector<nxString>& aFields,
                std::int32_t aIndexed) {
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  for (const nxString& f : aFields) dict->FieldsDescriptor()->AddField(f, u"", nxtInt32, 0, 0, false);
  platform::objectAs<TnxCompKeyDescriptor>(
      dict->EnsureIndicesDescriptor()->AddIndex(u"ByKey", 0, idAll, u"")->KeyDescriptor())
      ->Add(aIndexed);
  benchCheck(aDb->TableBuild(false, aName, u"", dict.get(), tsPersistent, false) == 0, "build");
}

void fill(TnxServerDatabase* aDb, TnxSqlDatabaseProxy* aProxy, sqlite3* aSql, const char16_t* aTable,
          const char* aInsert, const std::vector<std::vector<std::int32_t>>& aRows) {
  TnxSqlTableProxy* t = aProxy->TableByName(nullptr, u"", aTable, u"", somWriteShared, true, u"");
  benchCheck(aDb->TransactionStart(false, false) == 0, "start");
  sqlite3_exec(aSql, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(aSql, aInsert, -1, &ins, nullptr);
  for (const std::vector<std::int32_t>& row : aRows) {
    t->Insert();
    for (std::size_t i = 0; i < row.size(); ++i) {
      t->FieldNC(std::int32_t(i))->SetValue(platform::Variant(row[i]), false, true);
      sqlite3_bind_int(ins, int(i + 1), row[i]);
    }
    benchCheck(t->Post() == 0, "post");
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(aSql, "COMMIT", nullptr, nullptr, nullptr);
  benchCheck(aDb->TransactionCommit() == 0, "commit");
  platform::TObject::free(t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t rounds = argc > 1 ? std::max(1, std::int32_t(std::strtol(argv[1], nullptr, 10))) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  BenchSqlServer server("nxbenchsqlcorrelated", 10);
  TnxServerDatabase* db = server.db;
  buildTable(db, u"q", {u"id", u"grp"}, 0);
  buildTable(db, u"r", {u"qid", u"v"}, 0);
  buildTable(db, u"s", {u"g", u"k"}, 0);
  buildTable(db, u"t", {u"g", u"k"}, 0);
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);

  const std::string sqliteFile = server.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqliteFile.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-10240", nullptr, nullptr, nullptr);
  for (const char* ddl : {"CREATE TABLE q(id INTEGER, grp INTEGER)", "CREATE INDEX qk ON q(id)",
                          "CREATE TABLE r(qid INTEGER, v INTEGER)", "CREATE INDEX rk ON r(qid)",
                          "CREATE TABLE s(g INTEGER, k INTEGER)", "CREATE INDEX sk ON s(g)",
                          "CREATE TABLE t(g INTEGER, k INTEGER)", "CREATE INDEX tk ON t(g)"})
    benchCheck(sqlite3_exec(sql, ddl, nullptr, nullptr, nullptr) == SQLITE_OK, ddl);
  std::vector<std::vector<std::int32_t>> q, r, s, t;
  for (std::int32_t i = 0; i < kQuestions; ++i) {
    q.push_back({i, i % 7});
    for (std::int32_t j = 0; j < kPerQuestion; ++j) r.push_back({i, (i * 31 + j * 17) % 1000});
  }
  for (std::int32_t g = 0; g < kGroups; ++g)
    for (std::int32_t j = 0; j < kGroups; ++j) {
      s.push_back({g, j});
      t.push_back({g, (g * 7 + j * 2) % 122});
    }
  fill(db, proxy, sql, u"q", "INSERT INTO q VALUES(?,?)", q);
  fill(db, proxy, sql, u"r", "INSERT INTO r VALUES(?,?)", r);
  fill(db, proxy, sql, u"s", "INSERT INTO s VALUES(?,?)", s);
  fill(db, proxy, sql, u"t", "INSERT INTO t VALUES(?,?)", t);

  const auto ours = [&](const char16_t* aText) {
    Rows out;
    const double start = benchThreadCpu();
    TnxAbstractStatement* st = nullptr;
    benchCheck(db->StatementAlloc(st, 0) == 0, "alloc");
    benchCheck(st->Prepare(stQuery, aText, nullptr) == 0, "prepare");
    TnxAbstractCursor* cursor = nullptr;
    benchCheck(st->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec");
    {
      TnxOwned<TnxSqlTableProxy> res(platform::create<TnxSqlTableProxy>(
          nullptr, proxy, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly,
          false));
      for (bool ok = res->First(); ok && !res->Eof(); ok = res->Next()) {
        ++out.rows;
        for (std::int32_t i = 0; i < 2; ++i) {
          const platform::Variant v = res->FieldNC(i)->GetValue();
          // A Boolean counts 1 for TRUE, as SQLite stores it.
          if (v.isNullOrEmpty()) continue;
          out.sum += (v.type() == platform::varBoolean ? std::int64_t(v.toBoolean()) : v.toInt64()) * (i + 1);
        }
      }
    }
    TnxAbstractServerObject::Free(st);
    out.cpu = benchThreadCpu() - start;
    return out;
  };
  const auto theirs = [&](const char* aText) {
    Rows out;
    const double start = benchThreadCpu();
    sqlite3_stmt* st = nullptr;
    benchCheck(sqlite3_prepare_v2(sql, aText, -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++out.rows;
      for (int i = 0; i < 2; ++i)
        if (sqlite3_column_type(st, i) != SQLITE_NULL) out.sum += sqlite3_column_int64(st, i) * (i + 1);
    }
    sqlite3_finalize(st);
    out.cpu = benchThreadCpu() - start;
    return out;
  };
  struct Workload {
    const char* name;
    const char* tag;
    const char16_t* ours;
    const char* theirs;
    std::int64_t outerRows;
    std::vector<double> oursCpu, theirCpu;
  };
  // The join shapes' tables, made by the same SQL text on both sides.
  const auto both = [&](const std::string& aText) {
    TnxAbstractStatement* st = nullptr;
    benchCheck(db->StatementAlloc(st, 0) == 0, "alloc");
    benchCheck(st->Prepare(stQuery, platform::fromUtf8(aText), nullptr) == 0, "prepare");
    TnxAbstractCursor* cursor = nullptr;
    benchCheck(st->Exec(cursor, omReadOnly, nullptr) == 0, "exec");
    TnxAbstractServerObject::Free(st);
    benchCheck(sqlite3_exec(sql, aText.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, aText.c_str());
  };
  both("CREATE TABLE t1 (i1 INTEGER, f1 DOUBLE PRECISION, b1 BOOLEAN)");
  both("CREATE TABLE t2 (f1 DOUBLE PRECISION)");
  for (std::int32_t i = 0; i < 30; ++i)
    both("INSERT INTO t1 VALUES (" + std::to_string(i % 10) + ", " + std::to_string(i * 7 % 13 * 0.5) +
         (i % 3 == 0 ? ", TRUE)" : ", FALSE)"));
  for (std::int32_t j = 0; j < 60; ++j)
    both("INSERT INTO t2 VALUES (" + (j % 7 == 0 ? std::string("NULL") : std::to_string(j * 11 % 47 * 0.5)) + ")");
  Workload workloads[] = {
      {"scalar MAX", "scalar", u"SELECT q.id, (SELECT MAX(r.v) FROM r WHERE r.qid = q.id) FROM q",
       "SELECT q.id, (SELECT MAX(r.v) FROM r WHERE r.qid = q.id) FROM q", kQuestions, {}, {}},
      {"NOT IN", "notin", u"SELECT s.g, s.k FROM s WHERE s.k NOT IN (SELECT t.k FROM t WHERE t.g = s.g)",
       "SELECT s.g, s.k FROM s WHERE s.k NOT IN (SELECT t.k FROM t WHERE t.g = s.g)", kGroups * kGroups, {}, {}},
      {"join in", "join3",
       u"SELECT a2.i1, a2.b1 FROM t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1 JOIN t1 a2 ON a0.i1 = a2.i1 "
       u"WHERE a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)",
       "SELECT a2.i1, a2.b1 FROM t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1 JOIN t1 a2 ON a0.i1 = a2.i1 "
       "WHERE a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)", 1, {}, {}},
      {"join2 in", "join2",
       u"SELECT a0.i1, a0.b1 FROM t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1 "
       u"WHERE a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)",
       "SELECT a0.i1, a0.b1 FROM t1 a0 JOIN t2 a1 ON a0.f1 = a1.f1 "
       "WHERE a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)", 1, {}, {}},
      {"comma3 in", "comma3",
       u"SELECT a2.i1, a2.b1 FROM t1 a0, t2 a1, t1 a2 WHERE a0.f1 = a1.f1 AND a0.i1 = a2.i1 "
       u"AND a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)",
       "SELECT a2.i1, a2.b1 FROM t1 a0, t2 a1, t1 a2 WHERE a0.f1 = a1.f1 AND a0.i1 = a2.i1 "
       "AND a0.f1 IN (SELECT q.f1 FROM t2 q WHERE q.f1 = a0.f1)", 1, {}, {}}};
  std::printf("scalar: %d outer rows, %d inner rows each; NOT IN: %d outer rows, %d inner rows each; 10 MB cache\n",
              kQuestions, kPerQuestion, kGroups * kGroups, kGroups);
  std::printf("join in, join2 in, comma3 in: t1 30 rows, t2 60 rows, no index; figures per statement\n");
  std::printf("%s; thread CPU per outer row, median of %d rounds\n", benchLoadText().c_str(), rounds);
  for (std::int32_t round = 0; round < rounds; ++round)
    for (Workload& w : workloads) {
      if (!only.empty() && only != w.tag) continue;
      Rows a, b;
      if (round % 2 == 0) {
        a = ours(w.ours);
        b = theirs(w.theirs);
      } else {
        b = theirs(w.theirs);
        a = ours(w.ours);
      }
      if (a.rows != b.rows || a.sum != b.sum) {
        std::fprintf(stderr, "%s: rows differ: ours %lld (sum %lld), SQLite %lld (sum %lld)\n", w.name,
                     static_cast<long long>(a.rows), static_cast<long long>(a.sum), static_cast<long long>(b.rows),
                     static_cast<long long>(b.sum));
        return 1;
      }
      w.oursCpu.push_back(a.cpu);
      w.theirCpu.push_back(b.cpu);
    }
  for (Workload& w : workloads) {
    if (w.oursCpu.empty()) continue;
    std::vector<double> ratios;
    for (std::size_t i = 0; i < w.oursCpu.size(); ++i) ratios.push_back(w.oursCpu[i] / w.theirCpu[i]);
    const double a = benchMedian(w.oursCpu), b = benchMedian(w.theirCpu);
    std::printf("%-10s ours %9.2f us  SQLite %7.2f us  ratio %7.2f (rounds %.2f-%.2f)\n", w.name,
                a * 1e6 / double(w.outerRows), b * 1e6 / double(w.outerRows), a / b,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
  std::printf("%s at the end\n", benchLoadText().c_str());
  sqlite3_close(sql);
  nxReleaseDatabaseProxy(proxy);
  return 0;
}
