// SQL date arithmetic and EXTRACT against SQLite in the same run over the
// same dates (default 1,000,000, or the count given as the first argument):
//   d + INTERVAL '1' MONTH  against SQLite's date(d, '+1 month');
//   EXTRACT(YEAR FROM d)    against SQLite's strftime('%Y', d).
// Ours: the expression tree evaluated once per date, the date delivered by a
// factor reading the current element of an array (as a column would); SQLite:
// SELECT count(f(d)) over an in-memory table of the same dates as Julian day
// numbers, so neither side parses text, less the same scan counting d
// itself: SQLite's function alone, as ours is the expression alone. Prints
// ns per date of each and the ratio ours / SQLite (above 1: SQLite is
// faster).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInterval.h"

namespace {

constexpr int kRounds = 5;
// Julian day number of 1899-12-30 00:00, day 0 of our date values.
constexpr double kJulianOfDayZero = 2415018.5;

void check(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "bench_sql_dates: %s failed\n", aWhat);
    std::exit(1);
  }
}

// The current date of the scan, as a column of type DATE would deliver it.
class TDateColumn : public TnxSqlFac {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlFac::TnxSqlFac;
  const double* Current = nullptr;
  void CheckType(TnxSqlContext*) override { CheckOperandType(nxtDate); }
  void Clear() override {}
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext*) override { return nullptr; }
  nxString GetTitle(bool) override { return u"d"; }
  void GetValue(TnxSqlContext*, platform::Variant& Value) override { Value = platform::Variant::fromDate(*Current); }
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u" d"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};
NX_SQL_NODE_CLASS_IMPL(TDateColumn, TnxSqlFac)

class TRoot : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  std::vector<TnxSqlNode*> Kids;  // owned
  ~TRoot() override {
    for (TnxSqlNode* n : Kids) platform::TObject::free(n);
  }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return nxString(); }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};
NX_SQL_NODE_CLASS_IMPL(TRoot, TnxSqlRootNode)

TDateColumn* dateColumn(TnxSqlSimpleExpression* e, const double* aCurrent) {
  auto* t = platform::create<TnxSqlTerm>(e);
  auto* f = platform::create<TDateColumn>(t);
  f->Current = aCurrent;
  t->AddFactor(f);
  e->AddTerm(t);
  return f;
}

// d + INTERVAL '1' MONTH
TnxSqlSimpleExpression* plusMonth(TRoot* aRoot, const double* aCurrent) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aRoot);
  aRoot->Kids.push_back(e);
  dateColumn(e, aCurrent);
  auto* t = platform::create<TnxSqlTerm>(e);
  t->SetAddOp(aoPlus);
  auto* f = platform::create<TnxSqlFacLit>(t);
  auto* lit = platform::create<TnxSqlIntervalLiteral>(f);
  lit->SetValueStr(u"'1'");
  lit->SetStartDef(iMonth);
  f->SetLiteral(lit);
  t->AddFactor(f);
  e->AddTerm(t);
  return e;
}

// EXTRACT(YEAR FROM d)
TnxSqlSimpleExpression* extractYear(TRoot* aRoot, const double* aCurrent) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aRoot);
  aRoot->Kids.push_back(e);
  auto* t = platform::create<TnxSqlTerm>(e);
  auto* f = platform::create<TnxSqlFacFunc>(t);
  auto* x = platform::create<TnxSqlsfExtract>(f);
  auto* arg = platform::create<TnxSqlSimpleExpression>(x);
  dateColumn(arg, aCurrent);
  x->SetArg1(arg);
  x->SetXDef(edYear);
  f->SetScalarFunc(x);
  t->AddFactor(f);
  e->AddTerm(t);
  return e;
}

double secondsSince(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

// Best of kRounds: seconds and the number of non-NULL results.
std::pair<double, std::int64_t> runOurs(TnxSqlSimpleExpression* e, const std::vector<double>& aDates, double& aCurrent,
                                        TnxSqlContext* aContext, double& aCheck) {
  double best = 1e9;
  std::int64_t count = 0;
  e->GetType(aContext);
  for (int round = 0; round < kRounds; ++round) {
    count = 0;
    aCheck = 0;
    const auto start = std::chrono::steady_clock::now();
    platform::Variant v;
    for (double d : aDates) {
      aCurrent = d;
      e->GetValue(aContext, v);
      if (!v.isNull()) {
        ++count;
        aCheck += v.toDouble();
      }
    }
    best = std::min(best, secondsSince(start));
  }
  return {best, count};
}

std::pair<double, std::int64_t> runSqlite(sqlite3* aDb, const char* aSql) {
  double best = 1e9;
  std::int64_t count = 0;
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(aDb, aSql, -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    check(sqlite3_step(st) == SQLITE_ROW, "sqlite step");
    count = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    best = std::min(best, secondsSince(start));
  }
  sqlite3_finalize(st);
  return {best, count};
}

// aScan: SQLite's seconds for the scan without the function, taken off.
void report(const char* aWhat, std::size_t aRows, std::pair<double, std::int64_t> aOurs,
            std::pair<double, std::int64_t> aSqlite, double aScan) {
  check(aOurs.second == aSqlite.second, "same number of results");
  const double ours = aOurs.first * 1e9 / double(aRows),
               sql = std::max(aSqlite.first - aScan, 1e-9) * 1e9 / double(aRows);
  std::printf("%-28s ours %7.1f ns/date  SQLite %7.1f ns/date  ratio %.2f\n", aWhat, ours, sql, ours / sql);
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  check(rows > 0 && rows <= 100000000, "date count");
  nxsqlCondExpInitialize();
  RegisterSqlNodeClass(TDateColumn::staticClassInfo());

  // Dates from 1900 to 2100, a third of them at month ends.
  std::vector<double> dates(static_cast<std::size_t>(rows));
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> year(1900, 2100), month(1, 12), day(1, 28), pick(0, 2);
  for (double& d : dates) {
    const int y = year(rng), m = month(rng);
    d = platform::encodeDate(y, m, pick(rng) == 0 ? platform::daysInMonth(y, m) : day(rng));
  }

  sqlite3* sql = nullptr;
  check(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "CREATE TABLE t(d REAL)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  for (double d : dates) {
    sqlite3_bind_double(ins, 1, d + kJulianOfDayZero);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);

  TnxSqlBlock* block = platform::create<TnxSqlBlock>();
  TRoot* root = platform::create<TRoot>(block);
  TnxSqlContext* ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);
  double current = 0, checksum = 0;

  // Both sides agree on a sample before they are timed (days up to the 28th:
  // SQLite rolls 31 January on into March where we clamp to February's end).
  {
    TnxSqlSimpleExpression* e = plusMonth(root, &current);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(sql, "SELECT julianday(date(?, '+1 month'))", -1, &st, nullptr);
    for (std::size_t i = 0; i < dates.size() && i < 1000; ++i) {
      int y = 0, m = 0, dd = 0;
      platform::decodeDate(dates[i], y, m, dd);
      if (dd > 28) continue;
      current = dates[i];
      platform::Variant v;
      e->GetType(ctx);
      e->GetValue(ctx, v);
      sqlite3_bind_double(st, 1, dates[i] + kJulianOfDayZero);
      check(sqlite3_step(st) == SQLITE_ROW, "sqlite sample");
      check(v.toDouble() + kJulianOfDayZero == sqlite3_column_double(st, 0), "same date one month on");
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }

  const std::pair<double, std::int64_t> scan = runSqlite(sql, "SELECT count(d) FROM t");
  check(scan.second == static_cast<std::int64_t>(dates.size()), "SQLite scan");
  std::printf("SQLite's figures are its function alone: its scan counting d (%.1f ns/date) taken off\n",
              scan.first * 1e9 / double(dates.size()));
  report("d + INTERVAL '1' MONTH", dates.size(), runOurs(plusMonth(root, &current), dates, current, ctx, checksum),
         runSqlite(sql, "SELECT count(date(d, '+1 month')) FROM t"), scan.first);
  report("EXTRACT(YEAR FROM d)", dates.size(), runOurs(extractYear(root, &current), dates, current, ctx, checksum),
         runSqlite(sql, "SELECT count(strftime('%Y', d)) FROM t"), scan.first);

  platform::TObject::free(ctx);
  platform::TObject::free(root);
  platform::TObject::free(block);
  sqlite3_close(sql);
  UnregisterSqlNodeClass(TDateColumn::staticClassInfo());
  nxsqlCondExpFinalize();
  return checksum < 0 ? 1 : 0;
}
