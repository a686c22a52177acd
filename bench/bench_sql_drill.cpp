// The drill program's own statements through SQL text end to end against
// SQLite in the same run, over 2,000 questions and N answer records
// (default 100,000; the first argument sets N, the second the rounds).
// Both in files with the same cache size (64 MB); the updates durable on
// both sides (ours journaled; SQLite journal_mode DELETE, synchronous FULL).
// Groups of statements, each prepared, executed and every row and column
// read per use, as the program opens its queries:
//   rates     the five rate queries at start-up and the three that differ
//             after an answer ("qbnk:qzrecord" grouped, ordered)
//   selectors panel 1 (4 items), panel 6 (6 rate bands), panel 8 (16
//             wrong/correct counts), panel 9 (3 random samples of 25)
//   showone   "SELECT * FROM qbnk WHERE id=?" with the id as a double
//   counts    the 72 count statements of the statistics panel
//   updates   the three updates by id, each its own durable transaction
// SQLite runs the same texts on plain tables: "qbnk:qzrecord" as qzrecord,
// "qbnk:gcount" as gcount, TOP n as LIMIT n, rand() as random(). (Its
// integer division makes some rates differ; the work is the same.)
// Our statements go through the server statement (prepare, parameters,
// execute, result cursor). Goal: within 1.0x of SQLite per group and in
// total. Prints the time per round and the ratio ours / SQLite (above 1:
// SQLite is faster).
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

constexpr std::int32_t kQuestions = 2000;

struct Param {
  TnxFieldType type;
  platform::Variant value;
};

struct Statement {
  std::u16string text;  // ours; SQLite's is derived from it
  std::vector<Param> params;
};

std::string utf8(const std::u16string& s) { return platform::toUtf8(s); }

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// Our text as SQLite reads it.
std::string sqliteText(const std::u16string& aText) {
  std::string s = utf8(aText);
  replaceAll(s, "\"qbnk:qzrecord\"", "qzrecord");
  replaceAll(s, "\"qbnk:gcount\"", "gcount");
  replaceAll(s, "rand()", "random()");
  const std::size_t top = s.find("top ");
  if (top != std::string::npos) {
    const std::size_t end = s.find(' ', top + 4);
    const std::string n = s.substr(top + 4, end - top - 4);
    s.erase(top, end + 1 - top);
    s += " LIMIT " + n;
  }
  return s;
}

// Ours: prepare, bind, execute, read every column of every row.
std::int64_t runOurs(TnxServerDatabase* aDb, TnxSqlDatabaseProxy* aProxy, const Statement& aStatement) {
  TnxAbstractStatement* s = nullptr;
  benchCheck(aDb->StatementAlloc(s, 0) == 0, "alloc");
  if (s->Prepare(stQuery, aStatement.text, nullptr) != 0) {
    std::fprintf(stderr, "prepare failed: %s\n", utf8(aStatement.text).c_str());
    std::exit(1);
  }
  if (!aStatement.params.empty()) {
    TnxSqlParamList params(aStatement.params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      params[i].piParamType = nxptInput;
      params[i].piDataType = aStatement.params[i].type;
      nxVariantToBytes(aStatement.params[i].type, 65001, 0, 0, aStatement.params[i].value, params[i].piData);
    }
    benchCheck(s->SetParams(params, nullptr) == 0, "params");
  }
  TnxAbstractCursor* cursor = nullptr;
  if (const TnxResult r = s->Exec(cursor, omReadOnly, nullptr); r != 0) {
    std::fprintf(stderr, "exec failed (%u): %s\n", unsigned(r), utf8(aStatement.text).c_str());
    std::exit(1);
  }
  std::int64_t cells = 0;
  if (cursor) {
    TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
        nullptr, aProxy, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly,
        false));
    for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next())
      for (std::int32_t i = 0; i < t->FieldCount(); ++i)
        if (!t->FieldNC(i)->IsHidden() && !t->FieldNC(i)->GetValue().isNullOrEmpty()) ++cells;
  }
  TnxAbstractServerObject::Free(s);
  return cells;
}

std::int64_t runSqlite(sqlite3* aSql, const Statement& aStatement) {
  const std::string text = sqliteText(aStatement.text);
  sqlite3_stmt* q = nullptr;
  if (sqlite3_prepare_v2(aSql, text.c_str(), -1, &q, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite prepare failed: %s: %s\n", text.c_str(), sqlite3_errmsg(aSql));
    std::exit(1);
  }
  for (std::size_t i = 0; i < aStatement.params.size(); ++i) {
    const platform::Variant& v = aStatement.params[i].value;
    switch (aStatement.params[i].type) {
      case nxtDouble: sqlite3_bind_double(q, int(i + 1), v.toDouble()); break;
      case nxtDate: sqlite3_bind_double(q, int(i + 1), v.toDouble() + 2415018.5); break;
      default: sqlite3_bind_text(q, int(i + 1), utf8(v.toString()).c_str(), -1, SQLITE_TRANSIENT); break;
    }
  }
  std::int64_t cells = 0;
  int rc = 0;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW)
    for (int i = 0; i < sqlite3_column_count(q); ++i) {
      if (sqlite3_column_type(q, i) == SQLITE_NULL) continue;
      sqlite3_column_text(q, i);
      ++cells;
    }
  benchCheck(rc == SQLITE_DONE, "sqlite step");
  sqlite3_finalize(q);
  return cells;
}

std::u16string u(const std::string& s) { return platform::fromUtf8(s); }

std::vector<std::pair<const char*, std::vector<Statement>>> drillGroups() {
  std::vector<std::pair<const char*, std::vector<Statement>>> groups;
  const std::u16string qz = u"\"qbnk:qzrecord\"";
  const std::u16string questRate =
      u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
      u"misa,(1-sum(mis)/count(id))*100 as corate FROM " + qz + u" group by id,exam_name,number,category,keyword ";
  const std::u16string mcat =
      u"SELECT category_number,category_main,category,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
      u"misa,round((1-sum(mis)/count(id))*100) as corate";
  const std::u16string mcatTail =
      u"FROM " + qz + u" group by category_number,category_main,category order by category_number";
  groups.push_back(
      {"rates",
       {{questRate + u"order by corate,coa,category,keyword,id", {}},
        {questRate + u"order by corate,coa,category,id", {}},
        {mcat + u" " + mcatTail, {}},
        {mcat + u"  " + mcatTail, {}},
        {u"SELECT exam_name,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as misa,round((1-sum(mis)/"
         u"count(id))*100) as corate FROM " + qz + u" group by exam_name order by exam_name",
         {}},
        {u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as misc,round(((count(id)-"
         u"sum(mis))/count(id))*100) as crate,70 as pass FROM " + qz + u" group by study_date",
         {}},
        {u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as misc,round(((count(id)-"
         u"sum(mis))/count(id))*100) as crate,70 as pass  FROM " + qz + u" group by study_date",
         {}},
        {u"SELECT study_date,sum(study_sec)/60 as studymin FROM \"qbnk:gcount\" where study_sec is not null group "
         u"by study_date",
         {}}}});
  std::vector<Statement> selectors = {
      {u"SELECT * FROM qbnk WHERE HANTEI is null order by exam_name desc,number ", {}},
      {u"SELECT * FROM qbnk WHERE HANTEI='×' order by exam_name desc,number ", {}},
      {u"SELECT * FROM qbnk WHERE CKMARK='◆' order by exam_name desc,number ", {}},
      {u"SELECT * FROM qbnk order by exam_name desc,number ", {}}};
  const std::u16string inHaving = u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM " + qz +
                                  u" group by id,exam_name,number,category,keyword HAVING ";
  const std::u16string inTail = u" order by category_number,exam_name desc,number ";
  const std::u16string rate = u"(1-sum(mis)/count(id))*100";
  for (const std::u16string& band :
       {rate + u"=0", rate + u">=1 AND " + rate + u"<20", rate + u">=20 AND " + rate + u"<40",
        rate + u">=40 AND " + rate + u"<60", rate + u">=60 AND " + rate + u"<80",
        rate + u">=80 AND " + rate + u"<=100"})
    selectors.push_back({inHaving + band + u" )" + inTail, {}});
  for (std::int32_t n = 1; n <= 8; ++n) {
    const std::u16string digit = u(std::to_string(n));
    selectors.push_back({inHaving + (n < 8 ? u"sum(mis)=" + digit : u"sum(mis)>=8") + u" )" + inTail, {}});
    selectors.push_back(
        {inHaving + (n < 8 ? u"count(id)-sum(mis)=" + digit : u"count(id)-sum(mis)>=8") + u")" + inTail, {}});
  }
  selectors.push_back({u"SELECT top 25 *,rand() as key FROM qbnk order by key", {}});
  selectors.push_back({u"SELECT top 25 *,rand() as key FROM qbnk WHERE id IN (SELECT id FROM " + qz +
                           u" group by id,exam_name,number,category,keyword HAVING sum(mis)>=1 ) order by key",
                       {}});
  selectors.push_back({u"SELECT top 25 *,rand() as key FROM qbnk where hantei is null order by key", {}});
  groups.push_back({"selectors", selectors});
  std::vector<Statement> showOne;
  for (std::int32_t i = 0; i < 20; ++i)
    showOne.push_back({u"SELECT * FROM qbnk WHERE id=? ", {{nxtDouble, platform::Variant(double(1 + i * 97))}}});
  groups.push_back({"showone", showOne});
  std::vector<Statement> counts;
  const std::u16string answered = u"and (hantei='○' or hantei='×') ";
  for (std::int32_t kind = 0; kind < 3; ++kind) {
    for (const TessCategory& c : kTessCategories) {
      std::u16string text = u"SELECT count(*)\r\nFROM qbnk\r\nWHERE category='" + std::u16string(c.name) + u"' ";
      if (kind == 1) text += u"\r\n" + answered;
      if (kind == 2) text += u"\r\nand hantei='○' ";
      counts.push_back({text, {}});
    }
    std::u16string total = u"SELECT count(*)\r\nFROM qbnk";
    if (kind == 1) total += u"\r\nWHERE hantei='○' or hantei='×' ";
    if (kind == 2) total += u"\r\nWHERE hantei='○' ";
    counts.push_back({total, {}});
  }
  groups.push_back({"counts", counts});
  std::vector<Statement> updates;
  for (std::int32_t i = 0; i < 5; ++i) {
    const double id = 1 + (i * 389) % kQuestions;
    updates.push_back({u"update QBNK set hantei=? where id=?",
                       {{nxtWideString, platform::Variant(nxString(i % 2 ? u"○" : u"×"))}, {nxtDouble, platform::Variant(id)}}});
    updates.push_back({u"update QBNK set ckmark=? where id=?",
                       {{nxtWideString, platform::Variant(nxString(i % 2 ? u"◆" : u" "))}, {nxtDouble, platform::Variant(id)}}});
    updates.push_back({u"update QBNK set study_date=? where id=?",
                       {{nxtDate, platform::Variant::fromDate(platform::encodeDate(2025, 1, 1 + i))},
                        {nxtDouble, platform::Variant(id)}}});
  }
  groups.push_back({"updates", updates});
  return groups;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int32_t records = argc > 1 ? std::int32_t(std::strtol(argv[1], nullptr, 10)) : 100000;
  const std::int32_t rounds = argc > 2 ? std::int32_t(std::strtol(argv[2], nullptr, 10)) : 2;
  BenchSqlServer server("nxbenchsqldrill", 64);
  TnxServerDatabase* db = server.db;
  {
    TnxOwned<TnxDataDictionary> dict = tessBankDictionary();
    benchCheck(db->TableBuild(false, u"qbnk", u"", dict.get(), tsPersistent, false) == 0, "build qbnk");
  }
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db, 0, dmDisabled);
  const std::string sqliteFile = server.dir + "/sqlite.db";
  sqlite3* sql = nullptr;
  benchCheck(sqlite3_open(sqliteFile.c_str(), &sql) == SQLITE_OK, "sqlite open");
  sqlite3_exec(sql, "PRAGMA cache_size=-65536", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  sqlite3_exec(sql, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  benchCheck(
      sqlite3_exec(sql,
                   "CREATE TABLE qbnk(ID INTEGER, EXAM_NAME VARCHAR(40), NUMBER INTEGER, CATEGORY VARCHAR(60), "
                   "category_main VARCHAR(40), category_number INTEGER, KEYWORD VARCHAR(100), QUEST_STATE TEXT, "
                   "QUEST_FIG BLOB, ANSWER TEXT, CORRECT VARCHAR(2), EXPLAIN_STATE TEXT, EXPLAIN_FIG BLOB, POINT TEXT, "
                   "HANTEI VARCHAR(2), CKMARK VARCHAR(2), study_date REAL);"
                   "CREATE UNIQUE INDEX qid ON qbnk(ID);"
                   "CREATE TABLE qzrecord(exam_name VARCHAR(40), number INTEGER, category VARCHAR(60), "
                   "category_number INTEGER, category_main VARCHAR(40), keyword VARCHAR(100), ans VARCHAR(2), "
                   "hantei VARCHAR(2), date_time REAL, id INTEGER, mis INTEGER, study_date REAL, ans_time REAL);"
                   "CREATE INDEX recid ON qzrecord(id); CREATE INDEX recdate ON qzrecord(study_date);"
                   "CREATE TABLE gcount(start_date_time REAL, end_date_time REAL, study_time REAL, study_date REAL, "
                   "study_sec INTEGER)",
                   nullptr, nullptr, nullptr) == SQLITE_OK,
      "sqlite tables");

  // The same rows on both sides, written through prepared INSERTs.
  const auto fill = [&](const std::u16string& aInsert, std::int32_t aRows, auto&& aRow) {
    TnxAbstractStatement* s = nullptr;
    benchCheck(db->StatementAlloc(s, 0) == 0, "alloc");
    benchCheck(s->Prepare(stQuery, aInsert, nullptr) == 0, "prepare insert");
    std::string text = sqliteText(aInsert);
    sqlite3_stmt* q = nullptr;
    benchCheck(sqlite3_prepare_v2(sql, text.c_str(), -1, &q, nullptr) == SQLITE_OK, "sqlite prepare insert");
    benchCheck(db->TransactionStart(false, false) == 0, "start");
    sqlite3_exec(sql, "BEGIN", nullptr, nullptr, nullptr);
    for (std::int32_t i = 0; i < aRows; ++i) {
      const std::vector<Param> row = aRow(i);
      TnxSqlParamList params(row.size());
      for (std::size_t k = 0; k < row.size(); ++k) {
        params[k].piParamType = nxptInput;
        params[k].piDataType = row[k].type;
        nxVariantToBytes(row[k].type, 65001, 0, 0, row[k].value, params[k].piData);
        const int at = int(k + 1);
        if (row[k].value.isNullOrEmpty())
          sqlite3_bind_null(q, at);
        else if (row[k].type == nxtInt32)
          sqlite3_bind_int(q, at, row[k].value.toInt32());
        else if (row[k].type == nxtDate || row[k].type == nxtDateTime)
          sqlite3_bind_double(q, at, row[k].value.toDouble() + 2415018.5);
        else if (row[k].type == nxtTime)
          sqlite3_bind_double(q, at, row[k].value.toDouble());
        else
          sqlite3_bind_text(q, at, utf8(row[k].value.toString()).c_str(), -1, SQLITE_TRANSIENT);
      }
      benchCheck(s->SetParams(params, nullptr) == 0, "params");
      TnxAbstractCursor* cursor = nullptr;
      benchCheck(s->Exec(cursor, omReadOnly, nullptr) == 0, "insert");
      if (cursor) TnxAbstractServerObject::Free(cursor);
      benchCheck(sqlite3_step(q) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(q);
    }
    benchCheck(db->TransactionCommit() == 0, "commit");
    sqlite3_exec(sql, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(q);
    TnxAbstractServerObject::Free(s);
  };
  const auto text = [](const std::u16string& s) { return Param{nxtWideString, platform::Variant(nxString(s))}; };
  const auto integer = [](std::int32_t v) { return Param{nxtInt32, platform::Variant(v)}; };
  const auto date = [](std::int32_t aDay) {
    return Param{nxtDate, platform::Variant::fromDate(platform::encodeDate(2024, 1 + aDay / 28 % 12, 1 + aDay % 28))};
  };
  const auto nullText = Param{nxtWideString, platform::Variant::null()};
  fill(u"INSERT INTO qbnk (ID, EXAM_NAME, NUMBER, CATEGORY, category_main, category_number, KEYWORD, QUEST_STATE, "
       u"CORRECT, HANTEI, CKMARK, study_date) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
       kQuestions, [&](std::int32_t i) {
         const std::int32_t id = i + 1;
         const TessCategory& c = kTessCategories[std::size_t(id % 23)];
         return std::vector<Param>{integer(id), text(kTessExams[std::size_t(id % 34)]), integer(1 + id % 80),
                                   text(c.name), text(c.major), integer(c.number),
                                   text(u"キーワード" + u(std::to_string(id))), text(u"問題文 " + u(std::to_string(id))),
                                   text(kTessChoices[std::size_t(id % 4)]),
                                   id % 3 == 0 ? nullText : text(id % 3 == 1 ? kTessCorrectMark : kTessWrongMark),
                                   id % 5 == 0 ? text(kTessCheckMark) : nullText, date(id % 60)};
       });
  fill(u"INSERT INTO \"qbnk:qzrecord\" (exam_name, number, category, category_number, category_main, keyword, ans, "
       u"hantei, date_time, id, mis, study_date, ans_time) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
       records, [&](std::int32_t i) {
         const std::int32_t id = 1 + std::int32_t((std::int64_t(i) * 7919) % kQuestions);
         const TessCategory& c = kTessCategories[std::size_t(id % 23)];
         const std::int32_t mis = (i % 3 == 0) ? 1 : 0;
         const Param day = date(i / 1000);
         return std::vector<Param>{text(kTessExams[std::size_t(id % 34)]), integer(1 + id % 80), text(c.name),
                                   integer(c.number), text(c.major), text(u"キーワード" + u(std::to_string(id))),
                                   text(kTessChoices[std::size_t(i % 4)]), text(mis ? kTessWrongMark : kTessCorrectMark),
                                   Param{nxtDateTime, platform::Variant::fromDate(day.value.toDouble() + 0.5)},
                                   integer(id), integer(mis), day,
                                   Param{nxtTime, platform::Variant::fromDate(platform::encodeTime(0, i % 3, i % 60, 0))}};
       });
  fill(u"INSERT INTO \"qbnk:gcount\" (study_date, study_sec) VALUES (?,?)", 300, [&](std::int32_t i) {
    return std::vector<Param>{date(i / 5), i % 7 == 0 ? Param{nxtInt32, platform::Variant::null()} : integer(60 + i)};
  });

  std::printf("%d questions, %d answer records, %d rounds; 64 MB cache each, both in files, updates durable\n",
              kQuestions, records, rounds);
  double oursTotal = 0, theirsTotal = 0;
  for (const auto& [name, statements] : drillGroups()) {
    std::int64_t oursCells = 0, theirCells = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::int32_t r = 0; r < rounds; ++r)
      for (const Statement& st : statements) oursCells += runOurs(db, proxy, st);
    const double ours = secondsSince(start);
    start = std::chrono::steady_clock::now();
    for (std::int32_t r = 0; r < rounds; ++r)
      for (const Statement& st : statements) theirCells += runSqlite(sql, st);
    const double theirs = secondsSince(start);
    oursTotal += ours;
    theirsTotal += theirs;
    std::printf("%-10s %3zu statements  ours %9.2f ms  SQLite %9.2f ms  ratio %5.2f  (cells read %lld / %lld)\n", name,
                statements.size(), ours * 1e3 / rounds, theirs * 1e3 / rounds, ours / theirs,
                static_cast<long long>(oursCells / rounds), static_cast<long long>(theirCells / rounds));
  }
  std::printf("total                      ours %9.2f ms  SQLite %9.2f ms  ratio %5.2f\n", oursTotal * 1e3 / rounds,
              theirsTotal * 1e3 / rounds, oursTotal / theirsTotal);
  sqlite3_close(sql);
  nxReleaseDatabaseProxy(proxy);
  return 0;
}
