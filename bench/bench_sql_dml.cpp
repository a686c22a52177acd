// INSERT and UPDATE through SQL text end to end against SQLite in the same
// run, both in files with the same cache size (64 MB), both durable: ours
// journaled, SQLite with journal_mode DELETE and synchronous FULL.
//   insert: N rows (default 100,000; the first argument sets N) of the
//           program's answer-record layout (13 fields, indices on id and
//           study_date) into "qbnk:qzrecord" in one transaction; one
//           prepared "INSERT INTO ... VALUES (?, ..., ?)" with the 13
//           parameters bound per row on both sides (SQLite: plain table
//           qzrecord); goal: within 1.0x of SQLite
//   update: (information) the program's "update QBNK set hantei=? where
//           id=<id>" prepared and run per call over 2,000 questions, each
//           its own durable transaction (the second argument sets the calls)
// Our statements go through the server statement (prepare, parameters,
// execute). Prints the time per row or call and the ratio ours / SQLite
// (above 1: SQLite is faster).
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TessBankSchema.h"
#include "benchSqlServerSupport.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlEngine.h"
#include "nxsqlProxies.h"
#include "plDateTime.h"

namespace {

// The number of questions in qbnk, ids 1 to 2000; every id formula below takes its index modulo
// this.
constexpr std::int32_t kQuestions = 2000;

// One answer record's values, the same on both sides.
struct AnswerRow {
  std::string exam, category, categoryMain, keyword, ans, hantei;
  std::int32_t number = 0, categoryNumber = 0, id = 0, mis = 0;
  platform::DateTime dateTime = 0, studyDate = 0, ansTime = 0;
};

// Row i is built the same way each time it is called, so both sides insert identical values
// without storing them.
AnswerRow answerRow(std::int32_t i) {
  AnswerRow r;
  // 7919 shares no factor with 2000, so i = 0..1999 visit every id once before any repeats: i=0
  // gives 1, i=1 gives 1 + 7919 % 2000 = 1920. The 64-bit product keeps large row counts from
  // overflowing.
  r.id = 1 + (std::int32_t((std::int64_t(i) * 7919) % kQuestions));
  r.exam = std::to_string(2005 + r.id % 20) + "年ミルフェタ" + std::to_string(1 + r.id % 2);
  r.number = 1 + r.id % 80;
  r.categoryNumber = 1 + r.id % 23;
  r.category = "分類" + std::to_string(r.categoryNumber);
  r.categoryMain = "大分類" + std::to_string(1 + r.id % 9);
  r.keyword = "キーワード" + std::to_string(r.id);
  static const char* const kChoices[] = {"ア", "イ", "ウ", "エ"};
  // Choices cycle every four rows; every third row (i % 3 == 0) is wrong and gets the × mark, the
  // others ○.
  r.ans = kChoices[i % 4];
  r.mis = (i % 3 == 0) ? 1 : 0;
  r.hantei = r.mis ? "×" : "○";
  // Two hundred rows share a study day. Days stop at the 28th, so every month is valid, and the
  // calendar wraps to January after 28 * 12 = 336 days. For example, i=6000 gives day 30, which is
  // 2024-02-03.
  const std::int32_t day = i / 200;
  r.studyDate = platform::encodeDate(2024, 1 + day / 28 % 12, 1 + day % 28);
  // The hour runs from 8 to 19 and the seconds from 0 to 58, added to the study date.
  r.dateTime = r.studyDate + platform::encodeTime(8 + i % 12, i % 60, i % 59, 0);
  // A duration under three minutes, kept as a time value with no date part.
  r.ansTime = platform::encodeTime(0, i % 3, i % 60, 0);
  return r;
}

// SQLite keeps dates as Julian day numbers; ours as date values.
double julian(platform::DateTime aValue) { return aValue + 2415018.5; }

// Each call overwrites the parameter's type and bytes, so one parameter list is reused for every
// row.
void setParam(TnxSqlParamDesc& aParam, TnxFieldType aType, const platform::Variant& aValue) {
  aParam.piParamType = nxptInput;
  aParam.piDataType = aType;
  nxVariantToBytes(aType, 65001, 0, 0, aValue, aParam.piData);
}

// The questions whose judgement is set, read through SQL text.
std::int32_t countChanged(TnxServerDatabase* aDb) {
  // Counts through our own SQL text, the same query SQLite runs at the end, so both sides are
  // checked by the same rule.
  TnxAbstractStatement* s = nullptr;
  benchCheck(aDb->StatementAlloc(s, 0) == 0, "alloc");
  benchCheck(s->Prepare(stQuery, u"SELECT COUNT(*) FROM qbnk WHERE hantei IS NOT NULL", nullptr) == 0, "count");
  TnxAbstractCursor* cursor = nullptr;
  benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0 && cursor, "exec count");
  // The result cursor is read through a table proxy over it. The inner block frees that proxy
  // before the database proxy is released.
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(aDb, 0, dmDisabled);
  std::int32_t n = -1;
  {
    TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
        proxy, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly, false));
    // n stays -1 when the cursor has no first row, which then fails the comparison in main.
    if (t->First() && !t->Eof()) n = std::int32_t(t->FieldNC(0)->GetValue().toInt64());
  }
  nxReleaseDatabaseProxy(proxy);
  TnxAbstractServerObject::Free(s);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // The argument is read with strtol and not range-checked here.
  const std::int32_t rows = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 100000;
  const std::int32_t updates = argc > 2 ? std::int32_t(std::strtol(argv[2], nullptr, 10)) : 200;
  // The server's folder also holds SQLite's file, so both sides share one file system.
  BenchSqlServer server("nxbenchsqldml", 64);
  TnxServerDatabase* db = server.db;
  {
    // The dictionary is owned only for the build and freed when the block ends.
    TnxOwned<TnxDataDictionary> dict = tessBankDictionary();
    benchCheck(db->TableBuild(false, u"qbnk", u"", dict.get(), tsPersistent, false) == 0, "build qbnk");
  }
  const std::string sqliteFile = server.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqliteFile.c_str(), &sql) == SQLITE_OK, "sqlite open");
  // A negative cache_size counts KiB, so -65536 is the 64 MB that matches our side.
  sqlite3_exec(sql, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  benchCheck(sqlite3_exec(sql,
                          "CREATE TABLE qzrecord(exam_name VARCHAR(40), number INTEGER, category VARCHAR(60), "
                          "category_number INTEGER, category_main VARCHAR(40), keyword VARCHAR(100), ans VARCHAR(2), "
                          "hantei VARCHAR(2), date_time REAL, id INTEGER, mis INTEGER, study_date REAL, "
                          "ans_time REAL);"
                          "CREATE INDEX recid ON qzrecord(id); CREATE INDEX recdate ON qzrecord(study_date);"
                          "CREATE TABLE qbnk(id INTEGER, hantei VARCHAR(2)); CREATE UNIQUE INDEX qid ON qbnk(id)",
                          nullptr, nullptr, nullptr) == SQLITE_OK,
             "sqlite tables");
  std::printf("%d answer records (13 fields, 2 indices), %d updates; 64 MB cache each, both in files, durable\n", rows,
              updates);

  const char* const insertText =
      "INSERT INTO \"qbnk:qzrecord\" (exam_name, number, category, category_number, category_main, keyword, ans, "
      "hantei, date_time, id, mis, study_date, ans_time) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
  {
    TnxAbstractStatement* s = nullptr;
    TnxSqlParamList params(13);
    // The clock starts before allocation and prepare, and it stops after the commit and the free.
    // Each side is therefore timed with its prepare and its durable commit included.
    auto start = std::chrono::steady_clock::now();
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    benchCheck(s->Prepare(stQuery, platform::fromUtf8(insertText), nullptr) == 0, "prepare insert");
    // One transaction for all rows, as on SQLite's side with BEGIN/COMMIT.
    benchCheck(db->TransactionStart(false, false) == 0, "start");
    for (std::int32_t i = 0; i < rows; ++i) {
      const AnswerRow r = answerRow(i);
      setParam(params[0], nxtWideString, platform::Variant(platform::fromUtf8(r.exam)));
      setParam(params[1], nxtInt32, platform::Variant(r.number));
      setParam(params[2], nxtWideString, platform::Variant(platform::fromUtf8(r.category)));
      setParam(params[3], nxtInt32, platform::Variant(r.categoryNumber));
      setParam(params[4], nxtWideString, platform::Variant(platform::fromUtf8(r.categoryMain)));
      setParam(params[5], nxtWideString, platform::Variant(platform::fromUtf8(r.keyword)));
      setParam(params[6], nxtWideString, platform::Variant(platform::fromUtf8(r.ans)));
      setParam(params[7], nxtWideString, platform::Variant(platform::fromUtf8(r.hantei)));
      // Our date fields take the engine's date values; SQLite is given the same instants as Julian
      // day numbers through julian().
      setParam(params[8], nxtDateTime, platform::Variant::fromDate(r.dateTime));
      setParam(params[9], nxtInt32, platform::Variant(r.id));
      setParam(params[10], nxtInt32, platform::Variant(r.mis));
      setParam(params[11], nxtDate, platform::Variant::fromDate(r.studyDate));
      setParam(params[12], nxtTime, platform::Variant::fromDate(r.ansTime));
      benchCheck(s->SetParams(params, nullptr) == 0, "params");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0, "insert");
      // An INSERT may still hand back a cursor, so it is freed each row.
      if (cursor) TnxAbstractServerObject::Free(cursor);
    }
    benchCheck(db->TransactionCommit() == 0, "commit");
    TnxAbstractServerObject::Free(s);
    const double ours = secondsSince(start);

    // SQLite's clock likewise covers its prepare, its row loop and its commit.
    start = std::chrono::steady_clock::now();
    sqlite3_stmt* ins = nullptr;
    benchCheck(sqlite3_prepare_v2(sql, "INSERT INTO qzrecord VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins,
                                  nullptr) == SQLITE_OK,
               "sqlite prepare insert");
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int32_t i = 0; i < rows; ++i) {
      const AnswerRow r = answerRow(i);
      sqlite3_bind_text(ins, 1, r.exam.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 2, r.number);
      sqlite3_bind_text(ins, 3, r.category.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins, 4, r.categoryNumber);
      sqlite3_bind_text(ins, 5, r.categoryMain.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 6, r.keyword.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 7, r.ans.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 8, r.hantei.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 9, julian(r.dateTime));
      sqlite3_bind_int(ins, 10, r.id);
      sqlite3_bind_int(ins, 11, r.mis);
      sqlite3_bind_double(ins, 12, julian(r.studyDate));
      // ansTime is a duration, so it is bound without the Julian offset.
      sqlite3_bind_double(ins, 13, r.ansTime);
      benchCheck(sqlite3_step(ins) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(ins);
    }
    benchCheck(sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "sqlite commit");
    sqlite3_finalize(ins);
    const double theirs = secondsSince(start);
    std::printf("insert   ours %8.2f us/row   SQLite %8.2f us/row   ratio %.2f\n", ours * 1e6 / rows,
                theirs * 1e6 / rows, ours / theirs);
  }

  // The question bank for the updates: ids 1..2000 on both sides.
  {
    // This fill is untimed. Each id goes to both sides inside one transaction per side; SQLite
    // takes each as literal text.
    TnxAbstractStatement* s = nullptr;
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    benchCheck(s->Prepare(stQuery, u"INSERT INTO qbnk (id) VALUES (?)", nullptr) == 0, "prepare qbnk");
    TnxSqlParamList params(1);
    benchCheck(db->TransactionStart(false, false) == 0, "start");
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int32_t id = 1; id <= kQuestions; ++id) {
      setParam(params[0], nxtInt32, platform::Variant(id));
      benchCheck(s->SetParams(params, nullptr) == 0, "params");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0, "insert qbnk");
      if (cursor) TnxAbstractServerObject::Free(cursor);
      sqlite3_exec(sql, ("INSERT INTO qbnk (id) VALUES (" + std::to_string(id) + ")").c_str(), nullptr, nullptr,
                   nullptr);
    }
    benchCheck(db->TransactionCommit() == 0, "commit qbnk");
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
    TnxAbstractServerObject::Free(s);
  }
  {
    std::int32_t oursChanged = 0, theirChanged = 0;
    auto start = std::chrono::steady_clock::now();
    // No TransactionStart here, so each update is its own durable transaction, as the program runs
    // it.
    for (std::int32_t i = 0; i < updates; ++i) {
      // The same permutation as answerRow: up to 2000 calls touch distinct ids, and further calls
      // revisit them.
      const std::int32_t id = 1 + std::int32_t((std::int64_t(i) * 7919) % kQuestions);
      TnxAbstractStatement* s = nullptr;
      benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
      // The id is part of the text, so every call prepares a new statement while hantei comes in
      // as a parameter.
      const nxString text = u"update QBNK set hantei=? where id=" + nxIntToStr(id);
      benchCheck(s->Prepare(stQuery, text, nullptr) == 0, "prepare update");
      TnxSqlParamList params(1);
      // Odd calls write ○ and even calls write ×. Only whether hantei is set is checked later, not
      // which mark.
      setParam(params[0], nxtWideString, platform::Variant(nxString(i % 2 ? u"○" : u"×")));
      benchCheck(s->SetParams(params, nullptr) == 0, "params");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0, "update");
      if (cursor) TnxAbstractServerObject::Free(cursor);
      TnxAbstractServerObject::Free(s);
    }
    const double ours = secondsSince(start);
    start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < updates; ++i) {
      const std::int32_t id = 1 + std::int32_t((std::int64_t(i) * 7919) % kQuestions);
      const std::string text = "update QBNK set hantei=? where id=" + std::to_string(id);
      sqlite3_stmt* q = nullptr;
      benchCheck(sqlite3_prepare_v2(sql, text.c_str(), -1, &q, nullptr) == SQLITE_OK, "sqlite prepare update");
      // A string literal lives for the whole program, so SQLITE_STATIC needs no copy.
      sqlite3_bind_text(q, 1, i % 2 ? "○" : "×", -1, SQLITE_STATIC);
      benchCheck(sqlite3_step(q) == SQLITE_DONE, "sqlite update");
      // qid is unique and every id from 1 to 2000 exists, so each call changes exactly one row.
      // theirChanged must therefore equal updates.
      theirChanged += sqlite3_changes(sql);
      sqlite3_finalize(q);
    }
    const double theirs = secondsSince(start);
    // The changed rows are counted after both timings, so the check costs neither side. Repeated
    // ids collapse, so both counts are min(updates, 2000).
    oursChanged = countChanged(db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(sql, "SELECT COUNT(*) FROM qbnk WHERE hantei IS NOT NULL", -1, &q, nullptr);
    // -1 when no row comes back, which cannot match our count.
    const std::int32_t theirDistinct = sqlite3_step(q) == SQLITE_ROW ? sqlite3_column_int(q, 0) : -1;
    sqlite3_finalize(q);
    // The per-call count holds SQLite to one row per update. The distinct counts hold both sides
    // to the same set of rows.
    benchCheck(theirChanged == updates && oursChanged == theirDistinct, "the same rows changed");
    std::printf("update   ours %8.2f us/call  SQLite %8.2f us/call  ratio %.2f (information)\n",
                ours * 1e6 / updates, theirs * 1e6 / updates, ours / theirs);
  }
  sqlite3_close(sql);
  return 0;
}
