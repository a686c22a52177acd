/*
 * Builds the answer histories the window tests start from, with every date counted back from
 * 2025-04-20. fixtureHistory expands a fixed table of runs into dated answers. grownHistory
 * generates a large synthetic history with one finished run a day. addFixtureHistory opens the
 * bank in a folder through the engine and, in one transaction, appends the fixed history as
 * records copied from each question's row. It then gives each answered question the mark and study
 * date of its last answer and sets the check marks and one keyword.
 */
#include "TessHistoryFixture.h"

#include <cmath>
#include <algorithm>
#include <map>

#include "TessBankSchema.h"
#include "nxdb.h"
#include "nxsrServerEngine.h"

using namespace platform;

namespace tesstest {

std::vector<HistoryAnswer> fixtureHistory() {
  // Each entry gives count answers to question id; the first is fromDay days ago and each next one
  // a day later, all wrong or all right.
  struct Run {
    std::int32_t id;
    int fromDay;  // days ago of the first answer; each next one a day later
    int count;
    bool wrong;
  };
  const Run runs[] = {{1, 0, 1, true},   {2, 1, 1, true},   {3, 1, 1, true},   {3, 0, 1, false},  {4, 2, 1, true},
                      {5, 3, 1, true},   {6, 7, 1, true},   {7, 8, 1, true},   {8, 14, 1, true},  {9, 15, 1, true},
                      {10, 30, 1, true}, {11, 60, 1, false}, {11, 59, 5, true}, {12, 50, 1, false}, {12, 49, 3, true},
                      {13, 45, 1, true}, {13, 44, 2, false}, {14, 42, 1, false}, {15, 40, 9, false}, {16, 30, 1, true},
                      {16, 29, 1, false}, {16, 28, 1, true}, {16, 27, 1, false}, {17, 26, 2, true}, {17, 24, 1, false},
                      {18, 23, 8, true}, {19, 70, 1, false}, {19, 69, 9, true}, {20, 100, 8, false}};
  const DateTime today = encodeDate(2025, 4, 20);
  std::vector<HistoryAnswer> history;
  for (const Run& r : runs) {
    for (int i = 0; i < r.count; ++i) {
      // Days count down, so {11, 59, 5, true} gives answers 59, 58, 57, 56 and 55 days ago.
      const int days = r.fromDay - i;
      // n is the index across the whole history: the minute wraps at 60, and answers from index 60
      // on get 30 extra seconds so they don't share a time with earlier ones.
      const int n = static_cast<int>(history.size());
      // Morning answers a minute apart; stopwatch readings from 0:00:20
      // in steps of 7 s (some of them 1:30 and more).
      const DateTime at = today - days + encodeTime(7, n % 60, n / 60 * 30, 0);
      // The stopwatch grows 7 s per answer from 20 s: n = 10 gives 90 s, encoded as 0:01:30.
      const DateTime took = encodeTime(0, (20 + 7 * n) / 60, (20 + 7 * n) % 60, 0);
      history.push_back({r.id, days, r.wrong, at, took});
    }
  }
  return history;
}

// Needs at least one question of category 1 and one of the highest category number, since days 0
// and 1 pick from those lists by k modulo their size.
GrownHistory grownHistory(const std::vector<Question>& aQuestions, int aDays, int aPerDay) {
  int lastCategory = 0;
  for (const Question& q : aQuestions) lastCategory = std::max(lastCategory, q.categoryNumber);
  std::vector<const Question*> first, last;
  for (const Question& q : aQuestions) {
    if (q.categoryNumber == 1) first.push_back(&q);
    if (q.categoryNumber == lastCategory) last.push_back(&q);
  }
  GrownHistory grown;
  grown.answers.reserve(static_cast<std::size_t>(aDays) * static_cast<std::size_t>(aPerDay));
  const DateTime today = encodeDate(2025, 4, 20);
  for (int day = 0; day < aDays; ++day) {
    // Day 0 is aDays before today, so the last generated day is yesterday.
    const DateTime date = today - aDays + day;
    for (int k = 0; k < aPerDay; ++k) {
      const Question* q = day == 0   ? first[std::size_t(k) % first.size()]
                          : day == 1 ? last[std::size_t(k) % last.size()]
                                     : &aQuestions[std::size_t(day * aPerDay + k) % aQuestions.size()];
      // The threshold 3 + day % 7 runs from 3 to 9 of every 10, i.e. 30 % to 90 %: on day 4 the
      // threshold is 7, so 70 % are right; the two overrides below must come after.
      bool right = (k + day) % 10 < 3 + day % 7;
      if (q->categoryNumber == 1) right = true;
      if (q->categoryNumber == lastCategory) right = false;
      // Answers are 30 s apart from 8:00, seconds turned into days by dividing by 86400; 100
      // answers span 49.5 minutes.
      const DateTime at = date + encodeTime(8, 0, 0, 0) + k * 30 / 86400.0;
      grown.answers.push_back(Answer{q->id, right ? kTessCorrectMark : kTessWrongMark, at,
                                     encodeTime(0, 0, 20 + k % 40, 0)});
    }
    const DateTime start = date + encodeTime(9, 0, 0, 0);
    // The run starts at 9:00 and lasts 10 + day % 80 minutes, minutes turned into days by dividing
    // by 1440; day 85 gives 15 minutes.
    grown.runs.push_back(RunRow{start, start + (10 + day % 80) / 1440.0});
  }
  return grown;
}

void addFixtureHistory(const std::string& aFolder) {
  // The engine is activated before the session and database are tied to it and opened.
  TnxOwned<TnxServerEngine> engine(create<TnxServerEngine>(nullptr));
  engine->SetTableExtension(kTessTableExtension);
  engine->SetActive(true);
  TnxOwned<TnxSession> session(create<TnxSession>(nullptr));
  session->SetServerEngine(engine.get());
  session->SetPassword(kTessPassword);
  TnxOwned<TnxDatabase> database(create<TnxDatabase>(nullptr));
  database->SetSession(session.get());
  database->SetAliasPath(fromUtf8(aFolder));
  database->Open();
  auto table = [&](const char16_t* aName) {
    TnxOwned<TnxTable> t(create<TnxTable>(nullptr));
    t->SetDatabase(database.get());
    t->SetTableName(aName);
    t->Open();
    return t;
  };
  const std::vector<HistoryAnswer> history = fixtureHistory();
  std::map<std::int32_t, const HistoryAnswer*> last;
  // Later answers overwrite earlier ones, so the map keeps each question's last appended answer.
  for (const HistoryAnswer& a : history) last[a.id] = &a;
  {
    TnxOwned<TnxTable> bank = table(kTessBankTable);
    TnxOwned<TnxTable> records = table(kTessRecordTable);
    // One transaction covers the appended records and the question edits; it is committed below.
    database->StartTransaction();
    for (const HistoryAnswer& a : history) {
      // Scans the bank from its first row to the answered question, whose fields the record
      // copies.
      bank->First();
      while (!bank->Eof() && bank->FieldByName(u"ID")->AsInteger() != a.id) bank->Next();
      records->Append();
      records->FieldByName(u"exam_name")->SetAsString(bank->FieldByName(u"EXAM_NAME")->AsString());
      records->FieldByName(u"number")->SetAsInteger(bank->FieldByName(u"NUMBER")->AsInteger());
      records->FieldByName(u"category")->SetAsString(bank->FieldByName(u"CATEGORY")->AsString());
      records->FieldByName(u"category_number")->SetAsInteger(bank->FieldByName(u"category_number")->AsInteger());
      records->FieldByName(u"category_main")->SetAsString(bank->FieldByName(u"category_main")->AsString());
      records->FieldByName(u"keyword")->SetAsString(bank->FieldByName(u"KEYWORD")->AsString());
      const UnicodeString correct = bank->FieldByName(u"CORRECT")->AsString();
      // A wrong answer takes whichever of the first two choices is not the correct one.
      const UnicodeString other = correct == kTessChoices[0] ? kTessChoices[1] : kTessChoices[0];
      records->FieldByName(u"ans")->SetAsString(a.wrong ? other : correct);
      records->FieldByName(u"hantei")->SetAsString(a.wrong ? kTessWrongMark : kTessCorrectMark);
      records->FieldByName(u"date_time")->SetAsDateTime(a.dateTime);
      records->FieldByName(u"id")->SetAsInteger(a.id);
      records->FieldByName(u"mis")->SetAsInteger(a.wrong ? 1 : 0);
      // Truncating the date-time drops the time of day, leaving the study date.
      records->FieldByName(u"study_date")->SetAsDateTime(std::trunc(a.dateTime));
      records->FieldByName(u"ans_time")->SetAsDateTime(a.ansTime);
      records->Post();
    }
    for (bank->First(); !bank->Eof(); bank->Next()) {
      const std::int32_t id = bank->FieldByName(u"ID")->AsInteger();
      const auto answered = last.find(id);
      const bool checked = id == 3 || id == 21 || id == 40;
      // Only answered questions, checked ones and questions 22 and 46 are edited.
      if (answered == last.end() && !checked && id != 22 && id != 46) continue;
      bank->Edit();
      if (answered != last.end()) {
        bank->FieldByName(u"HANTEI")->SetAsString(answered->second->wrong ? kTessWrongMark : kTessCorrectMark);
        bank->FieldByName(u"study_date")->SetAsDateTime(std::trunc(answered->second->dateTime));
      }
      if (checked) bank->FieldByName(u"CKMARK")->SetAsString(kTessCheckMark);
      if (id == 22) bank->FieldByName(u"CKMARK")->SetAsString(kTessUncheckMark);
      if (id == 46) bank->FieldByName(u"KEYWORD")->SetAsString(kHistoryForeignKeyword);
      bank->Post();
    }
    database->Commit();
  }
  // The tables' owners went out of scope above, so they are closed before the database is.
  database->Close();
}

}  // namespace tesstest
