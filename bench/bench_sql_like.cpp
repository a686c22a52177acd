// LIKE of the SQL engine against SQLite's LIKE in the same run on the same
// texts: 'abc%' (a lead), '%abc%' (one floating part) and 'a_c%x' (a masked
// lead and a trail). Ours: the predicate evaluated once per text held in
// memory (its subject a factor reading the current text); SQLite: SELECT
// count(*) FROM t WHERE x LIKE ... over an in-memory table, with
// case_sensitive_like on so both compare case-sensitively, less the same
// scan with a WHERE that only tests the column (x IS NULL): SQLite's LIKE
// alone, as ours is the predicate alone. The match counts must agree.
// Prints texts per second of each and the ratio of times ours / SQLite
// (above 1: SQLite is faster). An optional argument sets the text count
// (1,000,000 by default; a small one for a smoke run).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpLike.h"
#include "nxsqlCondExpLiteral.h"

namespace {

std::int32_t kTexts = 1000000;
constexpr std::int32_t kRounds = 5;

void likeBenchCheck(bool aOk, const char* aWhat) {
  if (!aOk) {
    std::fprintf(stderr, "bench_sql_like: %s failed\n", aWhat);
    std::exit(1);
  }
}

// The subject: the text at *Index of Texts.
class TBenchTextFac : public TnxSqlFac {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlFac::TnxSqlFac;
  const std::vector<platform::Variant>* Texts = nullptr;
  const std::size_t* Index = nullptr;

  void CheckType(TnxSqlContext*) override { CheckOperandType(nxtWideString); }
  void Clear() override {}
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext*) override { return nullptr; }
  nxString GetTitle(bool) override { return u"x"; }
  void GetValue(TnxSqlContext*, platform::Variant& Value) override { Value = (*Texts)[*Index]; }
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  void CheckIfStatic(TnxSqlContext*) override { senHasStaticValue = hsvNo; }
  std::int32_t GetDecimals(TnxSqlContext*) override { return 0; }
  std::int32_t GetSize(TnxSqlContext*) override { return 40; }
  TnxFieldType GetType(TnxSqlContext*) override { return nxtWideString; }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u"x"; }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
};
NX_SQL_NODE_CLASS_IMPL(TBenchTextFac, TnxSqlFac)

TnxSqlSimpleExpression* oneFactor(TnxSqlNode* aParent, TnxSqlFac* (*aMake)(TnxSqlTerm*, void*), void* aArg) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aParent);
  auto* t = platform::create<TnxSqlTerm>(e);
  e->AddTerm(t);
  t->AddFactor(aMake(t, aArg));
  return e;
}

struct TSubject {
  const std::vector<platform::Variant>* Texts;
  const std::size_t* Index;
};

TnxSqlCPLike* likeOver(TnxSqlNode* aParent, const TSubject& aSubject, const char16_t* aPattern) {
  auto* cp = platform::create<TnxSqlCPLike>(aParent);
  cp->SetSimpleExp(oneFactor(cp, [](TnxSqlTerm* t, void* arg) -> TnxSqlFac* {
    auto* f = platform::create<TBenchTextFac>(t);
    f->Texts = static_cast<TSubject*>(arg)->Texts;
    f->Index = static_cast<TSubject*>(arg)->Index;
    return f;
  }, const_cast<TSubject*>(&aSubject)));
  cp->SetPatternExp(oneFactor(cp, [](TnxSqlTerm* t, void* arg) -> TnxSqlFac* {
    auto* f = platform::create<TnxSqlFacLit>(t);
    auto* l = platform::create<TnxSQLStringLiteral>(f);
    l->SetValueStr(static_cast<const char16_t*>(arg));
    f->SetLiteral(l);
    return f;
  }, const_cast<char16_t*>(aPattern)));
  return cp;
}

double secondsSince(std::chrono::steady_clock::time_point aStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - aStart).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) kTexts = std::max(1, std::atoi(argv[1]));
  nxsqlCondExpInitialize();

  // Texts of 6 to 24 letters over a small alphabet, so every pattern matches some.
  std::mt19937 rng(78);
  std::vector<std::string> texts8(static_cast<std::size_t>(kTexts));
  std::vector<platform::Variant> texts(static_cast<std::size_t>(kTexts));
  const char alphabet[] = "abcxyz";
  for (std::size_t i = 0; i < texts8.size(); ++i) {
    const std::size_t n = 6 + rng() % 19;
    for (std::size_t k = 0; k < n; ++k) texts8[i] += alphabet[rng() % 6];
    texts[i] = platform::Variant(platform::fromUtf8(texts8[i]));
  }

  sqlite3* sql = nullptr;
  likeBenchCheck(sqlite3_open(":memory:", &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "CREATE TABLE t(x TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(sql, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
  sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
  for (const std::string& s : texts8) {
    sqlite3_bind_text(ins, 1, s.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);

  TnxSqlBlock* block = platform::create<TnxSqlBlock>();
  TnxSqlContext* ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);
  std::size_t index = 0;
  const TSubject subject{&texts, &index};
  const struct {
    const char16_t* pattern;
    const char* text;
  } patterns[] = {{u"abc%", "abc%"}, {u"%abc%", "%abc%"}, {u"a_c%x", "a_c%x"}};
  // SQLite's scan and column test without the LIKE, taken off its figures.
  double scan = 1e9;
  {
    sqlite3_stmt* st = nullptr;
    likeBenchCheck(sqlite3_prepare_v2(sql, "SELECT count(*) FROM t WHERE x IS NULL", -1, &st, nullptr) == SQLITE_OK,
                   "sqlite prepare");
    for (int round = 0; round < kRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      likeBenchCheck(sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int64(st, 0) == 0, "sqlite scan");
      sqlite3_reset(st);
      scan = std::min(scan, secondsSince(start));
    }
    sqlite3_finalize(st);
  }
  std::printf("%d texts; SQLite's figures are its LIKE alone: its scan with a column test (%.2f ms) taken off\n",
              kTexts, scan * 1e3);
  for (const auto& p : patterns) {
    TnxSqlCPLike* like = likeOver(block, subject, p.pattern);
    double ours = 1e9;
    std::int64_t ourCount = 0;
    for (int round = 0; round < kRounds; ++round) {
      ourCount = 0;
      const auto start = std::chrono::steady_clock::now();
      platform::Variant v;
      for (index = 0; index < texts.size(); ++index) {
        ++ctx->RecordsRead;
        like->GetValue(ctx, v);
        if (v.toBoolean()) ++ourCount;
      }
      ours = std::min(ours, secondsSince(start));
    }
    platform::TObject::free(like);

    const std::string query = std::string("SELECT count(*) FROM t WHERE x LIKE '") + p.text + "'";
    sqlite3_stmt* st = nullptr;
    likeBenchCheck(sqlite3_prepare_v2(sql, query.c_str(), -1, &st, nullptr) == SQLITE_OK, "sqlite prepare");
    double theirs = 1e9;
    std::int64_t theirCount = 0;
    for (int round = 0; round < kRounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      likeBenchCheck(sqlite3_step(st) == SQLITE_ROW, "sqlite step");
      theirCount = sqlite3_column_int64(st, 0);
      sqlite3_reset(st);
      theirs = std::min(theirs, secondsSince(start));
    }
    sqlite3_finalize(st);
    likeBenchCheck(ourCount == theirCount, "same match count");
    theirs = std::max(theirs - scan, 1e-9);
    const std::string quoted = std::string("'") + p.text + "'";
    std::printf("x LIKE %-8s  matches %8lld  ours %7.2f M texts/s  SQLite %7.2f M texts/s  ratio %.2f\n", quoted.c_str(),
                static_cast<long long>(ourCount), kTexts / ours / 1e6, kTexts / theirs / 1e6, ours / theirs);
  }
  platform::TObject::free(ctx);
  platform::TObject::free(block);
  sqlite3_close(sql);
  nxsqlCondExpFinalize();
  return 0;
}
