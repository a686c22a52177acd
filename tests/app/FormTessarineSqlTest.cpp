// Every SQL text of the drill program, run through the client query on the
// real SQL engine over a fresh sample bank with a small history: the
// judgements, check marks and study dates set through the program's own
// update texts, answer records and run-log rows appended as the program
// appends them, today fixed at 2025-04-20.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FormTessarineInt.h"
#include "TessBankSchema.h"
#include "TessEngineSuite.h"
#include "TessSampleBank.h"
#include "TessStandIn.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxdbClientLibrary.h"
#include "nxsqlEngine.h"
#include "nxsrServerEngine.h"

using namespace platform;

namespace {

// Converts engine text to UTF-8 so gtest can compare and print it as std::string, including the
// Japanese exam names and the ○, × and ◆ marks.
std::string ps8(const UnicodeString& aText) { return toUtf8(aText); }

// DateTime counts whole days, so subtracting an integer moves back that many days from the fixed
// today. For example, psDay(3) is 2025-04-17, which the update test reads back as "2025/04/17".
DateTime psDay(int aDaysBefore) { return encodeDate(2025, 4, 20) - aDaysBefore; }

// Program texts as the client joins them: each line followed by CR LF.
class ProgramSql : public TessEngineSuite {
 protected:
  // Each test gets its own copy of the sample bank and a fixed clock, so writes from one test
  // never reach another.
  void SetUp() override {
    namespace fs = std::filesystem;
    // The folder name combines the process id and the test name. This keeps concurrent runs and
    // different tests apart.
    folder = (fs::temp_directory_path() / ("tess-sql-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                 .string();
    // Clears anything left under the same name by an earlier, interrupted run before the sample
    // bank is copied in.
    fs::remove_all(folder);
    fs::create_directories(folder);
    tesstest::copySampleBank(folder);
    // Fixes the current time at 09:00 on 2025-04-20. This is what current_date in the panel 5
    // texts and the day offsets from psDay are measured against.
    tesstest::setClock(encodeDateTime(2025, 4, 20, 9, 0, 0, 0));
    // The SQL engine is attached to the server engine before the server engine is activated. The
    // session, database and query are then chained onto it in that order, each needing the one
    // before.
    sqlEngine.reset(create<TnxSqlEngine>(nullptr));
    engine.reset(create<TnxServerEngine>(nullptr));
    engine->SetTableExtension(kTessTableExtension);
    engine->SetSqlEngine(sqlEngine.get());
    engine->SetActive(true);
    session.reset(create<TnxSession>(nullptr));
    session->SetServerEngine(engine.get());
    session->SetPassword(kTessPassword);
    database.reset(create<TnxDatabase>(nullptr));
    database->SetSession(session.get());
    database->SetAliasPath(fromUtf8(folder));
    database->Open();
    query.reset(create<TnxQuery>(nullptr));
    query->SetDatabase(database.get());
  }

  // Releases the objects in reverse order of creation, dependents first, so the query is gone
  // before its database and the database before its engines.
  void TearDown() override {
    query.reset();
    database.reset();
    session.reset();
    engine.reset();
    sqlEngine.reset();
    // Clears the now source so the fixed clock does not outlive the test.
    setNowSource(nullptr);
    // The folder is deleted only after the database has been released, so its table files are no
    // longer held open.
    std::filesystem::remove_all(folder);
  }

  // Close, clear, add the lines, open: the program's "change a query".
  void Change(const std::vector<UnicodeString>& aLines) {
    // The text is changed only while the query is closed. Each element becomes its own SQL line,
    // so a trailing empty element adds an empty line.
    query->Close();
    query->SQL().clear();
    for (const UnicodeString& line : aLines) query->SQL().add(line);
    query->Open();
  }

  // The ids of the statement's rows, in result order.
  std::vector<int> Ids(const UnicodeString& aText) {
    // Runs a single-line statement and reads each row's id column. The test compares these against
    // the expected order.
    Change({aText});
    std::vector<int> ids;
    for (query->First(); !query->Eof(); query->Next()) ids.push_back(query->FieldByName(u"id")->AsInteger());
    return ids;
  }

  // Every field of every row as the dataset's text.
  std::vector<std::vector<std::string>> Rows(const std::vector<UnicodeString>& aLines) {
    Change(aLines);
    std::vector<std::vector<std::string>> rows;
    for (query->First(); !query->Eof(); query->Next()) {
      std::vector<std::string> row;
      // Fields are read by position as the dataset formats them. Dates therefore come back as text
      // such as "2025/04/18", and doubles with their full digits, such as "33.3333333333333".
      for (int i = 0; i < query->FieldCount(); ++i) row.push_back(ps8(query->Fields()[i]->AsString()));
      rows.push_back(row);
    }
    return rows;
  }

  // One of the program's update texts with its typed parameters; the rows
  // it changed.
  int Update(const char16_t* aText, const char16_t* aParam, const Variant& aValue, double aId) {
    // A separate query object runs each update, so the shared query keeps its text and open result
    // set.
    TnxOwned<TnxQuery> update(create<TnxQuery>(nullptr));
    update->SetDatabase(database.get());
    update->SQL().add(aText);
    TParam& value = update->ParamByName(aParam);
    // Date variants are bound through SetAsDate with their day count, and every other value is
    // bound as a string. This gives study_date a date parameter and hantei and ckmark text
    // parameters.
    if (aValue.type() == varDate)
      value.SetAsDate(aValue.toDouble());
    else
      value.SetAsString(aValue.toString());
    // The id is bound as a float, as the program binds it. Comparing it against the integer id
    // column still matches exactly one row.
    update->ParamByName(u"nowid").SetAsFloat(aId);
    update->ExecSQL();
    return update->RowsAffected();
  }
  int Judge(int aId, const char16_t* aMark, int aDaysBefore) {
    // A judgement is two separate updates, one for the mark and one for the study date. The sum is
    // 2 when the id exists and 0 when it does not.
    const int judged = Update(u"update QBNK set hantei=:nowhantei where id=:nowid", u"nowhantei",
                              Variant(UnicodeString(aMark)), aId);
    return judged + Update(u"update QBNK set study_date=:nowstudy_date where id=:nowid", u"nowstudy_date",
                           Variant::fromDate(psDay(aDaysBefore)), aId);
  }
  int Check(int aId, const char16_t* aMark) {
    return Update(u"update QBNK set ckmark=:nowckmark where id=:nowid", u"nowckmark", Variant(UnicodeString(aMark)),
                  aId);
  }

  // An answer record as the answer handler appends it.
  void Record(int aId, bool aRight, int aDaysBefore) {
    TnxOwned<TnxTable> bank(create<TnxTable>(nullptr));
    bank->SetDatabase(database.get());
    bank->SetTableName(kTessBankTable);
    bank->Open();
    // The answer record copies its exam, number, category and keyword from the bank row with this
    // ID. If Locate fails, the assertion ends only this helper, before anything is appended.
    ASSERT_TRUE(bank->Locate(u"ID", Variant(aId), {}));
    TnxOwned<TnxTable> rec(create<TnxTable>(nullptr));
    rec->SetDatabase(database.get());
    rec->SetTableName(kTessRecordTable);
    rec->Open();
    rec->Append();
    rec->FieldByName(u"EXAM_NAME")->SetAsString(bank->FieldByName(u"EXAM_NAME")->AsString());
    rec->FieldByName(u"NUMBER")->SetAsInteger(bank->FieldByName(u"NUMBER")->AsInteger());
    rec->FieldByName(u"CATEGORY")->SetAsString(bank->FieldByName(u"CATEGORY")->AsString());
    rec->FieldByName(u"category_number")->SetAsInteger(bank->FieldByName(u"category_number")->AsInteger());
    rec->FieldByName(u"CATEGORY_main")->SetAsString(bank->FieldByName(u"category_main")->AsString());
    rec->FieldByName(u"KEYWORD")->SetAsString(bank->FieldByName(u"KEYWORD")->AsString());
    // A wrong answer stores × in ANS in place of the correct answer. MIS is 1 for wrong and 0 for
    // right, which the SUM-based selectors and rate texts add up.
    rec->FieldByName(u"ANS")->SetAsString(aRight ? bank->FieldByName(u"CORRECT")->AsString() : UnicodeString(u"×"));
    rec->FieldByName(u"HANTEI")->SetAsString(aRight ? u"○" : u"×");
    // Adding 0.5 places the answer at noon of its day, while study_date keeps the bare date.
    // Grouping by date therefore lands every answer on the intended day.
    rec->FieldByName(u"DATE_TIME")->SetAsDateTime(psDay(aDaysBefore) + 0.5);
    rec->FieldByName(u"ID")->SetAsInteger(aId);
    rec->FieldByName(u"MIS")->SetAsInteger(aRight ? 0 : 1);
    rec->FieldByName(u"study_date")->SetAsDateTime(psDay(aDaysBefore));
    rec->FieldByName(u"ans_time")->SetAsDateTime(encodeTime(0, 1, 5, 0));
    // The appended row is left through Last rather than an explicit Post.
    rec->Last();
  }

  void Run(DateTime aStart, int aSeconds) {
    TnxOwned<TnxTable> log(create<TnxTable>(nullptr));
    log->SetDatabase(database.get());
    log->SetTableName(kTessRunLogTable);
    log->Open();
    log->Append();
    log->FieldByName(u"START_DATE_TIME")->SetAsDateTime(aStart);
    // A negative length leaves every end field empty. This models a run that was started but never
    // closed.
    if (aSeconds >= 0) {
      // Seconds become a fraction of a day. For example, 5400 / 86400 = 0.0625 days, which is 90
      // minutes, and STUDY_TIME holds the same fraction.
      const DateTime end = aStart + aSeconds / 86400.0;
      log->FieldByName(u"END_DATE_TIME")->SetAsDateTime(end);
      log->FieldByName(u"STUDY_TIME")->SetAsDateTime(end - aStart);
      // trunc drops the time of day, so STUDY_DATE is midnight of the day the run ended.
      log->FieldByName(u"STUDY_DATE")->SetAsDateTime(std::trunc(end));
      log->FieldByName(u"STUDY_SEC")->SetAsInteger(aSeconds);
    }
    log->Last();
  }

  // The fixture history. Ids: 2 x category - 1 for "2024年ミルフェタ1", one
  // more for "2023年ミルフェタ2"; NUMBER is the category's number.
  void History() {
    struct Judgement {
      int id;
      const char16_t* mark;
      int daysBefore;
    };
    // The wrong judgements fall 0, 1, 2, 5, 10 and 20 days back (ids 2, 4, 5, 6, 7, 8), one per
    // panel 5 day bucket. Ids 1, 3 and 9 are judged right.
    const Judgement judged[] = {{1, u"○", 0}, {2, u"×", 0}, {3, u"○", 0},  {4, u"×", 1}, {5, u"×", 2},
                                {6, u"×", 5}, {7, u"×", 10}, {8, u"×", 20}, {9, u"○", 1}};
    // The streamed id labels a failing judgement. An ASSERT here returns from History only, so the
    // calling test continues with a partial history.
    for (const Judgement& j : judged) ASSERT_EQ(Judge(j.id, j.mark, j.daysBefore), 2) << j.id;
    for (int id : {10, 11, 12}) ASSERT_EQ(Check(id, u"◆"), 1);
    // Unchecking writes a single blank, not NULL. Id 11 therefore matches neither ckmark='◆' nor
    // ckmark is null.
    ASSERT_EQ(Check(11, u" "), 1);
    // Question 1: right, wrong, right; 2: wrong; 3: right; 4: wrong twice;
    // 5: right, wrong; 6: right, wrong, wrong.
    Record(1, true, 2);
    Record(1, false, 1);
    Record(1, true, 0);
    Record(2, false, 0);
    Record(3, true, 0);
    Record(4, false, 2);
    Record(4, false, 0);
    Record(5, true, 1);
    Record(5, false, 1);
    Record(6, true, 1);
    Record(6, false, 1);
    Record(6, false, 1);
    // Two closed runs on the 18th, one never closed and one closed on the 19th.
    Run(encodeDateTime(2025, 4, 18, 10, 0, 0, 0), 5400);
    Run(encodeDateTime(2025, 4, 18, 20, 0, 0, 0), 1800);
    Run(encodeDateTime(2025, 4, 19, 8, 0, 0, 0), -1);
    Run(encodeDateTime(2025, 4, 19, 9, 0, 0, 0), 2700);
  }

  std::string folder;
  TnxOwned<TnxSqlEngine> sqlEngine;
  TnxOwned<TnxServerEngine> engine;
  TnxOwned<TnxSession> session;
  TnxOwned<TnxDatabase> database;
  TnxOwned<TnxQuery> query;
};

// Inclusive at both ends. For example, psRange(11, 45, 2) yields 11, 13, …, 45, which is 18 ids.
std::vector<int> psRange(int aFrom, int aTo, int aStep) {
  std::vector<int> ids;
  for (int id = aFrom; id <= aTo; id += aStep) ids.push_back(id);
  return ids;
}

// Takes its vector by value and keeps at most aCount leading ids. This lets a case check only the
// head of a long result.
std::vector<int> psFirst(std::vector<int> aIds, std::size_t aCount) {
  if (aIds.size() > aCount) aIds.resize(aCount);
  return aIds;
}

TEST_F(ProgramSql, SelectorsAndPointListsSelectTheirQuestionsInOrder) {
  History();
  // Unanswered 2024 questions: odd ids past 9; checked: 10 and 12 (11 was
  // unchecked again, which stores one blank).
  const std::vector<int> unanswered2024 = psRange(11, 45, 2);
  struct Case {
    const char16_t* text;
    std::size_t rows;
    std::vector<int> first;  // the first ids in order (all when rows is small)
  };
  // Under "exam_name desc, number", the 2024 exam (odd ids) sorts before the 2023 exam (even ids),
  // and each exam is ordered by category number. For example, HANTEI='×' yields 5, 7 from 2024 and
  // then 2, 4, 6, 8 from 2023.
  const Case cases[] = {
      // panel 1
      {u"SELECT * FROM qbnk WHERE HANTEI is null order by exam_name desc,number ", 37, psFirst(unanswered2024, 4)},
      {u"SELECT * FROM qbnk WHERE HANTEI='×' order by exam_name desc,number ", 6, {5, 7, 2, 4, 6, 8}},
      {u"SELECT * FROM qbnk WHERE CKMARK='◆' order by exam_name desc,number ", 2, {10, 12}},
      {u"SELECT * FROM qbnk order by exam_name desc,number ", 46, {1, 3, 5, 7}},
      // panel 2
      {u"SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' order by id", 23, psRange(1, 45, 2)},
      {u"SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and hantei is null order by id", 18, unanswered2024},
      {u"SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and hantei='×' order by id", 2, {5, 7}},
      {u"SELECT * FROM qbnk WHERE exam_name='2023年ミルフェタ2' and ckmark='◆' order by id", 2, {10, 12}},
      // panel 3
      {u"SELECT * FROM qbnk WHERE category='基礎理論' order by exam_name desc,number ", 2, {1, 2}},
      {u"SELECT * FROM qbnk WHERE category='基礎理論' and hantei is null order by exam_name desc,number ", 0, {}},
      {u"SELECT * FROM qbnk WHERE category='基礎理論' and hantei='×' order by exam_name desc,number ", 1, {2}},
      {u"SELECT * FROM qbnk WHERE category='ソフトウェア' and ckmark='◆' order by exam_name desc,number ", 1, {10}},
      // panel 4
      {u"SELECT * FROM qbnk WHERE category_main='コンピュータシステム' order by category_number,exam_name desc,number ",
       8, psRange(5, 12, 1)},
      {u"SELECT * FROM qbnk WHERE category_main='コンピュータシステム' and hantei is null order by "
       u"category_number,exam_name desc,number ",
       3, {10, 11, 12}},
      {u"SELECT * FROM qbnk WHERE category_main='コンピュータシステム' and hantei='×' order by "
       u"category_number,exam_name desc,number ",
       4, {5, 6, 7, 8}},
      {u"SELECT * FROM qbnk WHERE category_main='コンピュータシステム' and ckmark='◆' order by "
       u"category_number,exam_name desc,number ",
       2, {10, 12}},
      // panel 5, by the days since a wrong last answer
      {u"SELECT * FROM qbnk WHERE study_date=current_date and hantei='×' order by exam_name desc,number ", 1, {2}},
      {u"SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-1) and hantei='×' order "
       u"by exam_name desc,number ",
       1, {4}},
      {u"SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-2) and hantei='×' order "
       u"by exam_name desc,number",
       1, {5}},
      {u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=3 and "
       u"(cast(current_date as integer)-cast(study_date as integer))<=7 and hantei='×' order by exam_name desc,number",
       1, {6}},
      {u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=8 and "
       u"(cast(current_date as integer)-cast(study_date as integer))<=14 and hantei='×' order by exam_name "
       u"desc,number",
       1, {7}},
      {u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=15 and hantei='×' "
       u"order by exam_name desc,number",
       1, {8}},
      // panel 6, by the rate over all answers: 2 and 4 0 %, 6 33.3 %, 5 50 %,
      // 1 66.7 %, 3 100 %
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING (1-sum(mis)/count(id))*100=0 ) order by category_number,exam_name desc,number ",
       2, {2, 4}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING (1-sum(mis)/count(id))*100>=1 AND (1-sum(mis)/count(id))*100<20 ) order by category_number,exam_name "
       u"desc,number ",
       0, {}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING (1-sum(mis)/count(id))*100>=20 AND (1-sum(mis)/count(id))*100<40 ) order by category_number,exam_name "
       u"desc,number ",
       1, {6}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING (1-sum(mis)/count(id))*100>=40 AND (1-sum(mis)/count(id))*100<60 ) order by category_number,exam_name "
       u"desc,number ",
       1, {5}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING (1-sum(mis)/count(id))*100>=60 AND (1-sum(mis)/count(id))*100<80 ) order by category_number,exam_name "
       u"desc,number ",
       1, {1}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING (1-sum(mis)/count(id))*100>=80 AND (1-sum(mis)/count(id))*100<=100 ) order by "
       u"category_number,exam_name desc,number ",
       1, {3}},
      // panel 7
      {u"SELECT * FROM qbnk WHERE quest_state like '%基礎理論%' order by exam_name desc,number ", 2, {1, 2}},
      {u"SELECT * FROM qbnk WHERE quest_state like '%基礎理論%' and hantei='×' order by exam_name desc,number ", 1, {2}},
      {u"SELECT * FROM qbnk WHERE quest_state like '%%%' order by exam_name desc,number ", 46, {1, 3}},
      {u"SELECT * FROM qbnk WHERE quest_state like '%ソフトウェ_%' and hantei is null order by exam_name desc,number ",
       3, {25, 10, 26}},
      // panel 8, wrong and correct counts over all answers
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING sum(mis)=1 ) order by category_number,exam_name desc,number ",
       3, {1, 2, 5}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING sum(mis)=2 ) order by category_number,exam_name desc,number ",
       2, {4, 6}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING sum(mis)>=8 ) order by category_number,exam_name desc,number ",
       0, {}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING count(id)-sum(mis)=1) order by category_number,exam_name desc,number ",
       3, {3, 5, 6}},
      {u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
       u"HAVING count(id)-sum(mis)=2) order by category_number,exam_name desc,number ",
       1, {1}},
      // show one question, below with its float parameter
      // the point list at start-up and its selectors
      {u"select * from qbnk order by category_number,keyword,id", 46, {1, 2, 4, 3}},
      {u"SELECT * FROM qbnk WHERE HANTEI is null order by category_number,keyword,exam_name desc,number ", 37,
       {10, 11, 12, 13}},
      {u"SELECT * FROM qbnk WHERE HANTEI='×' order by category_number,keyword,exam_name desc,number ", 6,
       {2, 4, 5, 6, 7, 8}},
      {u"SELECT * FROM qbnk WHERE CKMARK='◆' order by category_number,keyword,exam_name desc,number ", 2, {10, 12}},
      {u"SELECT * FROM qbnk order by category_number,keyword,exam_name desc,number ", 46, {1, 2, 4, 3}},
      {u"SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' and hantei='×' order by keyword,exam_name "
       u"desc,number ",
       1, {4}},
      {u"SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' order by keyword,exam_name desc,number ", 2,
       {4, 3}},
      {u"SELECT * FROM qbnk WHERE category='ソフトウェア' and ckmark='◆' order by keyword,exam_name desc,number ", 1,
       {10}},
      {u"SELECT * FROM qbnk WHERE category='基礎理論' and hantei is null order by keyword,exam_name desc,number ", 0,
       {}},
  };
  // Each text is traced so a failing case shows its SQL. A throw ends the whole test, and row
  // counts and leading ids are checked separately.
  for (const Case& c : cases) {
    SCOPED_TRACE(ps8(c.text));
    std::vector<int> ids;
    ASSERT_NO_THROW(ids = Ids(c.text));
    EXPECT_EQ(ids.size(), c.rows);
    // Only as many leading ids as the case lists are compared. An empty list checks the count
    // alone.
    EXPECT_EQ(psFirst(ids, c.first.size()), c.first);
  }

  // The show-one text with the id as a floating-point number.
  query->Close();
  query->SQL().clear();
  query->SQL().add(u"SELECT * FROM qbnk WHERE id=:id ");
  query->ParamByName(u"id").SetAsFloat(3.0);
  query->Open();
  ASSERT_EQ(query->RecordCount(), 1);
  EXPECT_EQ(query->FieldByName(u"id")->AsInteger(), 3);
  EXPECT_EQ(ps8(query->FieldByName(u"keyword")->AsString()), "キーワードアルゴリズムとプログラミング,整列");
}

// rand() keys make the order unpredictable. The checks are therefore on the size, on the absence
// of repeated ids, on membership of the matching set and on ascending keys.
TEST_F(ProgramSql, RandomSamplesTakeAtMostTheirSizeOfDistinctMatchingQuestions) {
  History();
  struct Case {
    const char16_t* text;
    std::size_t rows;
    std::set<int> within;  // empty: any question
  };
  std::set<int> unanswered;
  // Ids 10 to 46 are the 37 questions with no judgement. Id 9 is judged, so it is excluded even
  // though it has no answer record.
  for (int id = 10; id <= 46; ++id) unanswered.insert(id);
  // TOP 50 over 46 rows returns all 46. The wrong-answer subquery matches ids 1, 2, 4, 5 and 6,
  // the only ones with a record where MIS is 1, so TOP 25 yields just those 5.
  const Case cases[] = {
      {u"SELECT top 25 *,rand() as key FROM qbnk order by key", 25, {}},
      {u"SELECT top 50 *,rand() as key FROM qbnk order by key", 46, {}},
      {u"SELECT top 25 *,rand() as key FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by "
       u"id,exam_name,number,category,keyword HAVING sum(mis)>=1 ) order by key",
       5, {1, 2, 4, 5, 6}},
      {u"SELECT top 100 *,rand() as key FROM qbnk where hantei is null order by key", 37, unanswered},
      {u"SELECT top 25 *,rand() as key FROM qbnk where hantei is null order by key", 25, unanswered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ps8(c.text));
    Change({c.text});
    std::set<int> seen;
    // Starts below any key, on the assumption that rand() returns non-negative values, so the
    // first row always passes the ordering check.
    double lastKey = -1;
    for (query->First(); !query->Eof(); query->Next()) {
      const int id = query->FieldByName(u"id")->AsInteger();
      EXPECT_TRUE(seen.insert(id).second) << "twice: " << id;
      if (!c.within.empty()) {
        EXPECT_TRUE(c.within.count(id)) << id;
      }
      const double key = query->FieldByName(u"key")->AsFloat();
      // The result must come back in ascending key order, as "order by key" asks. Equal keys are
      // allowed.
      EXPECT_GE(key, lastKey);
      lastKey = key;
    }
    // The distinct count equals the row count only because every row was inserted into the set. A
    // repeated id would already have failed above.
    EXPECT_EQ(seen.size(), c.rows);
  }
}

TEST_F(ProgramSql, RateAndStudyTimeQueriesAnswerOneRowPerGroup) {
  History();
  using tessarine::kAnsDateCRateText;
  using tessarine::kDateStudyTimeText;
  using tessarine::kExamCRateText;
  using tessarine::kMcatCRateAfterAnswer;
  using tessarine::kMcatCRateStartup;
  using tessarine::kQuestCRateAfterAnswer;
  using tessarine::kQuestCRateStartup;
  using Table = std::vector<std::vector<std::string>>;
  // Rates per question: 1 right 2 of 3; 2 wrong once; 3 right once; 4 wrong
  // twice; 5 right 1 of 2; 6 right 1 of 3. SUM answers a double, so 1/3 is
  // no integer division.
  const Table byQuestion = {
      {"4", "2023年ミルフェタ2", "2", "アルゴリズムとプログラミング", "キーワードアルゴリズムとプログラミング", "2", "0", "2", "0"},
      {"2", "2023年ミルフェタ2", "1", "基礎理論", "キーワード基礎理論", "1", "0", "1", "0"},
      {"6", "2023年ミルフェタ2", "3", "コンピュータ構成要素", "キーワードコンピュータ構成要素", "3", "1", "2",
       "33.3333333333333"},
      {"5", "2024年ミルフェタ1", "3", "コンピュータ構成要素", "キーワードコンピュータ構成要素", "2", "1", "1", "50"},
      {"1", "2024年ミルフェタ1", "1", "基礎理論", "キーワード基礎理論", "3", "2", "1", "66.6666666666667"},
      {"3", "2024年ミルフェタ1", "2", "アルゴリズムとプログラミング", "キーワードアルゴリズムとプログラミング,整列", "1",
       "1", "0", "100"}};
  // Categories pair ids 2c-1 and 2c. For example, category 3 holds ids 5 and 6, with 2 + 3 = 5
  // answers, 2 right and 3 wrong, shown as 40 %.
  const Table byCategory = {{"1", "基礎理論", "基礎理論", "4", "2", "2", "50"},
                            {"2", "基礎理論", "アルゴリズムとプログラミング", "3", "1", "2", "33"},
                            {"3", "コンピュータシステム", "コンピュータ構成要素", "5", "2", "3", "40"}};
  // The 2023 exam has ids 2, 4 and 6, giving 6 answers and 1 right, so 1/6 is shown as 17. The
  // 2024 exam has ids 1, 3 and 5, giving 4 of 6 right, shown as 67.
  const Table byExam = {{"2023年ミルフェタ2", "6", "1", "5", "17"}, {"2024年ミルフェタ1", "6", "4", "2", "67"}};
  // Answers group by record date. The 18th holds ids 1 and 4 two days back, and the 19th holds six
  // answers with 2 right, shown as 33.
  const Table byDate = {{"2025/04/18", "2", "1", "1", "50", "70"},
                        {"2025/04/19", "6", "2", "4", "33", "70"},
                        {"2025/04/20", "4", "2", "2", "50", "70"}};
  // Closed runs only: 90 + 30 minutes on the 18th, 45 on the 19th.
  const Table studyMinutes = {{"2025/04/18", "120"}, {"2025/04/19", "45"}};
  struct Case {
    std::vector<UnicodeString> lines;
    const Table* rows;
  };
  // The start-up and after-answer texts, and the texts the components are
  // made with (the per-question one followed by an empty line, the per-date
  // one with two blanks before FROM).
  const Case cases[] = {{{kQuestCRateStartup}, &byQuestion},
                        {{kQuestCRateAfterAnswer}, &byQuestion},
                        {{kQuestCRateStartup, u""}, &byQuestion},
                        {{kMcatCRateStartup}, &byCategory},
                        {{kMcatCRateAfterAnswer}, &byCategory},
                        {{kExamCRateText}, &byExam},
                        {{kAnsDateCRateText}, &byDate},
                        {{tessarine::kAnsDateCRateStored}, &byDate},
                        {{kDateStudyTimeText}, &studyMinutes}};
  for (const Case& c : cases) {
    // The trace marks cases that add an extra empty line, since their first line is the same as
    // another case's.
    SCOPED_TRACE(ps8(c.lines[0]) + (c.lines.size() > 1 ? " + an empty line" : ""));
    Table rows;
    ASSERT_NO_THROW(rows = Rows(c.lines));
    // Rows are compared whole and in order, so the grouping order and every formatted column must
    // match.
    EXPECT_EQ(rows, *c.rows);
  }
}

// Row 23 is the total, and rows 0 to 22 are the 23 categories of two questions each, 46 in all.
TEST_F(ProgramSql, TheSeventyTwoCountsCountPerCategoryAndInTotal) {
  History();
  // As the program's count query: a live request, answered by a copy.
  query->SetRequestLive(true);
  // answered / correct per category: 1: 2/1, 2: 2/1, 3: 2/0, 4: 2/0, 5: 1/1.
  const int answered[23] = {2, 2, 2, 2, 1};
  // The answered and correct counts follow the judgements, not the answer records. The totals, 9
  // and 3, are the nine judged ids and the three judged ○ (ids 1, 3, 9).
  const int correct[23] = {1, 1, 0, 0, 1};
  // Walks the count kinds from ckQuestions to ckCorrect by integer value. For each kind it checks
  // all 24 rows.
  for (int kind = tessarine::ckQuestions; kind <= tessarine::ckCorrect; ++kind) {
    for (int row = 0; row < 24; ++row) {
      const std::vector<UnicodeString> lines = tessarine::CountLines(static_cast<tessarine::CountKind>(kind), row);
      SCOPED_TRACE(kind * 100 + row);
      Change(lines);
      // Any kind other than questions or answered expects the correct counts.
      const int expected = kind == tessarine::ckQuestions ? (row < 23 ? 2 : 46)
                           : kind == tessarine::ckAnswered ? (row < 23 ? answered[row] : 9)
                                                           : (row < 23 ? correct[row] : 3);
      // Each count text yields a single value, read from the first field of the first row.
      EXPECT_EQ(query->Fields()[0]->AsInteger(), expected);
    }
  }
}

// Runs without History, so only id 7 is changed from the sample bank.
TEST_F(ProgramSql, TheUpdatesChangeOneRowAndUncheckingStoresOneBlank) {
  EXPECT_EQ(Judge(7, u"×", 3), 2);
  EXPECT_EQ(Check(7, u"◆"), 1);
  EXPECT_EQ(Check(7, u" "), 1);
  // An unknown id changes no row and raises nothing, so RowsAffected is 0.
  EXPECT_EQ(Check(999, u"◆"), 0);
  const auto rows = Rows({u"select hantei,study_date,ckmark from qbnk where id=7"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"×", "2025/04/17", " "}));
  EXPECT_TRUE(Ids(u"SELECT * FROM qbnk WHERE CKMARK='◆' order by exam_name desc,number ").empty());
  // The blank left by unchecking keeps id 7 out of "ckmark is null", so 45 of the 46 questions
  // match.
  EXPECT_EQ(Ids(u"SELECT * FROM qbnk WHERE ckmark is null order by id").size(), 45u);
}

}  // namespace
