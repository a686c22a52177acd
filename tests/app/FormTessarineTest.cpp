// The drill program's window: start-up to the menu, the run log, the
// statistics panel, the stopwatch, the link, the texts and colours of the
// tabs, the rate grids and charts (TessStartUpTest: a bank the start
// cannot use). The bank is
// real (built through the engine in a fresh folder) and so is the SQL
// engine, which records every text as it is executed.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "FormTessarineInt.h"
#include "TessBankSchema.h"
#include "TessWindowFixture.h"
#include "nxTestWatchdog.h"
#include "plGuiProbe.h"
#include "plModule.h"

using namespace platform;
using namespace tesstest;

namespace {

// Tests the drill window (TForm1) through the WindowTest fixture: a test fills `questions`,
// `answers` and `runs`, calls BuildBank to write them into a fresh bank folder, sets the clock,
// then Open starts the window and Close runs its exit. Sent() returns every SQL text in the order
// it was executed, `errors` collects what reached the error dialog and `urls` collects what was
// opened, so most checks compare exact texts, counts and order. The order BuildBank, setClock,
// Open matters, because start-up reads the clock and the bank once; changing the clock after Open
// affects only the timer ticks and the exit. Helpers find controls by name, caption, ancestor and
// colour, and build the 72 count statements that start-up and the rate button send.
constexpr TColor kPink = 0x00FF9BFF, kYellow = 0x0080FFFF, kBlue = 0x00FBC684, kOrange = 0x000050F7;

// Converts to UTF-8 so that gtest compares std::string and prints readable failure messages.
std::string text8(const UnicodeString& aText) { return toUtf8(aText); }

// The time defaults to 09:00:00 and the milliseconds are always zero, so dates built here compare
// exactly.
DateTime at(int aYear, int aMonth, int aDay, int aHour = 9, int aMinute = 0, int aSecond = 0) {
  return encodeDateTime(aYear, aMonth, aDay, aHour, aMinute, aSecond, 0);
}

// Every control of the window that is a T, with its captions.
template <class T>
std::vector<T*> controlsOf(TForm1* aForm) {
  std::vector<T*> result;
  // Only the components the form lists are searched, in their index order, which is also the order
  // in which findLabel tries them.
  for (int i = 0; i < aForm->ComponentCount(); ++i)
    if (T* c = objectAs<T>(aForm->Components(i))) result.push_back(c);
  return result;
}

bool inside(TControl* aControl, TControl* aAncestor) {
  // The walk starts at aControl itself, so a control counts as inside itself; a null aControl
  // gives false.
  for (TControl* p = aControl; p; p = p->Parent())
    if (p == aAncestor) return true;
  return false;
}

// The label with this caption and text colour inside aWithin.
TLabel* findLabel(TForm1* aForm, const UnicodeString& aCaption, TControl* aWithin, TColor aColour) {
  // The first match in component order wins. Captions that repeat, such as "解答数" on tabs 1 and 4
  // or "全解答履歴から計算" on tabs 5 and 6, are told apart by the ancestor and the colour.
  for (TLabel* label : controlsOf<TLabel>(aForm))
    if (label->Caption() == aCaption && inside(label, aWithin) && label->Font().Color == aColour) return label;
  return nullptr;
}

// Callers often dereference the result at once, so they rely on every named edit existing.
TEdit* findEdit(TForm1* aForm, const char16_t* aName) { return objectAs<TEdit>(aForm->FindComponent(aName)); }

// The statement texts of one count: lines, each followed by CR LF.
UnicodeString countText(const std::vector<UnicodeString>& aLines) {
  UnicodeString text;
  // Every line, the last included, ends in CR LF, so {"SELECT count(*)", "FROM qbnk"} becomes
  // "SELECT count(*)\r\nFROM qbnk\r\n", which is how the recorded texts look.
  for (const UnicodeString& line : aLines) text += line + u"\r\n";
  return text;
}

// The 72 count texts of the statistics panel, in the order they are sent.
std::vector<UnicodeString> expectedCounts() {
  std::vector<UnicodeString> texts;
  // 3 kinds × 24 rows = 72: kind 0 counts the questions, kind 1 the answered ones (either mark)
  // and kind 2 the correct ones. Rows 0–22 each filter one category, and row 23 is the total.
  for (int kind = 0; kind < 3; ++kind) {
    for (int row = 0; row < 24; ++row) {
      std::vector<UnicodeString> lines{u"SELECT count(*)", u"FROM qbnk"};
      // The trailing spaces are part of the sent text and must match exactly.
      if (row < 23) lines.push_back(UnicodeString(u"WHERE category='") + kTessCategories[std::size_t(row)].name + u"' ");
      // For the total row no category clause exists, so the mark condition opens with WHERE
      // instead of "and"; row 23 of kind 2 gives "SELECT count(*)\r\nFROM qbnk\r\nWHERE hantei='○'
      // \r\n".
      if (kind == 1) lines.push_back(row < 23 ? u"and (hantei='○' or hantei='×') " : u"WHERE hantei='○' or hantei='×' ");
      if (kind == 2) lines.push_back(row < 23 ? u"and hantei='○' " : u"WHERE hantei='○' ");
      texts.push_back(countText(lines));
    }
  }
  return texts;
}

// The per-question rate text; unlike the other rate texts its corate is not rounded. It is reused
// as the stored first line of qryQuestCRate and as the text that "更新" puts back.
const UnicodeString kQuestStartup =
    u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,(1-sum(mis)/count(id))*100 as corate FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
    u"order by corate,coa,category,keyword,id";
// The five rate and study-time texts in the order start-up sends them: per question, per category,
// per exam, per answer date with a constant pass value of 70, and study minutes per date from the
// run log.
const UnicodeString kStartupTexts[5] = {
    kQuestStartup,
    u"SELECT category_number,category_main,category,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,round((1-sum(mis)/count(id))*100) as corate FROM \"qbnk:qzrecord\" group by "
    u"category_number,category_main,category order by category_number",
    u"SELECT exam_name,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
    u"misa,round((1-sum(mis)/count(id))*100) as corate FROM \"qbnk:qzrecord\" group by exam_name order by exam_name",
    u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as "
    u"misc,round(((count(id)-sum(mis))/count(id))*100) as crate,70 as pass FROM \"qbnk:qzrecord\" group by study_date",
    u"SELECT study_date,sum(study_sec)/60 as studymin FROM \"qbnk:gcount\" where study_sec is not null group by "
    u"study_date"};

// Questions of the category with number aCategory: the first aCorrect
// judged correct, the next aWrong judged wrong.
void judge(std::vector<Question>& aQuestions, int aCategory, int aCorrect, int aWrong) {
  // Questions are taken in vector order, and any question of the category beyond aCorrect + aWrong
  // keeps its hantei. judge(q, 1, 5, 3) marks the first five of category 1 correct and the next
  // three wrong.
  for (Question& q : aQuestions) {
    if (q.categoryNumber != aCategory) continue;
    if (aCorrect > 0) {
      q.hantei = Variant(UnicodeString(kTessCorrectMark));
      --aCorrect;
    } else if (aWrong > 0) {
      q.hantei = Variant(UnicodeString(kTessWrongMark));
      --aWrong;
    }
  }
}

// Eight questions of category aCategory (ids from aFirstId).
void addQuestions(std::vector<Question>& aQuestions, int aCategory, int aCount, int aFirstId) {
  // aCategory is 1-based and must lie in 1..23, since it indexes kTessCategories at aCategory - 1.
  const TessCategory& c = kTessCategories[std::size_t(aCategory - 1)];
  // Ids run from aFirstId to aFirstId + aCount - 1 and numbers from 100; every added question
  // starts unanswered, with a null hantei.
  for (int i = 0; i < aCount; ++i)
    aQuestions.push_back({aFirstId + i, u"2024年ミルフェタ1", 100 + i, c.name, c.number, c.major, u"追加", u"ア",
                          Variant::null()});
}

class TessWindow : public WindowTest {};

TEST_F(TessWindow, StartUpFillsTheMenuAndAppendsOneRunLogRow) {
  BuildBank();
  Open();
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : text8(errors[0]));
  struct Shown {
    const char16_t* edit;
    const char16_t* text;
  };
  // The sample bank has 46 questions. This is the first run, nothing has been answered, and at the
  // fixed clock the exam day is today, so days left is 0.
  const Shown shown[] = {{u"edtAllRC", u"46"},  {u"edtStartRC", u"1"}, {u"edtPointAllRC", u"46"},
                         {u"edtAnsRC", u"0"},   {u"edtRemainderday", u"0"}, {u"edtSall", u"46"},
                         {u"edtSnow", u"1"},    {u"edt24all", u"46"},   {u"edt24ans", u"0"},
                         {u"edt24ok", u"0"},    {u"edtok24rate", u"0"}};
  for (const Shown& s : shown) {
    TEdit* edit = findEdit(form, s.edit);
    ASSERT_NE(edit, nullptr) << text8(s.edit);
    EXPECT_EQ(text8(edit->Text()), text8(s.text)) << text8(s.edit);
  }
  // Rows 1 to 23 are the categories, two sample questions each; row 24 is the total checked above
  // through the edt24 edits.
  for (int row = 1; row <= 23; ++row) {
    const std::string n = std::to_string(row);
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + n + "all").c_str())->Text()), "2") << row;
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + n + "ans").c_str())->Text()), "0") << row;
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + n + "ok").c_str())->Text()), "0") << row;
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edtok" + n + "rate").c_str())->Text()), "0") << row;
  }
  EXPECT_EQ(text8(form->Label44->Caption()), "2025年4月20日(日曜日)");
  EXPECT_EQ(form->QuestionOrdinal(), 1);

  // The run's row, posted, with only its start.
  ASSERT_EQ(form->tblProgSCount->RecordCount(), 1);
  // Start-up posts the run's row with only its start; the exit fills the other four fields.
  EXPECT_EQ(form->tblProgSCount->FieldByName(u"START_DATE_TIME")->AsDateTime(), fixedClock());
  for (const char16_t* field : {u"END_DATE_TIME", u"STUDY_TIME", u"STUDY_DATE", u"STUDY_SEC"})
    EXPECT_TRUE(form->tblProgSCount->FieldByName(field)->IsNull()) << text8(field);

  // What was sent, in order: the two lists, the 72 counts, the five
  // start-up texts of the rate and study-time queries.
  std::vector<UnicodeString> expected{u"select * from QBNK\r\n", u"select * from qbnk order by category_number,keyword,id\r\n"};
  for (const UnicodeString& count : expectedCounts()) expected.push_back(count);
  for (const UnicodeString& text : kStartupTexts) expected.push_back(text + u"\r\n");
  ASSERT_EQ(Sent().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(text8(Sent()[i]), text8(expected[i])) << i;

  // A second start counts a second run.
  Close();
  // The second open finds the first run's row plus its own, so the run count becomes 2.
  Open();
  EXPECT_EQ(text8(form->edtStartRC->Text()), "2");
}

// The same start-up with the window's own SQL engine: every start-up text
// runs on the real engine over the sample bank.
TEST_F(TessWindow, StartUpRunsOnTheRealSqlEngine) {
  BuildBank();
  // Unlike Open, the form is created here directly from a setup that gives only the bank's folder.
  TTessarineSetup setup;
  setup.DatabaseFolder = fromUtf8(folder);
  form = create<TForm1>(nullptr, setup);
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : text8(errors[0]));
  for (const char16_t* name : {u"edtAllRC", u"edtPointAllRC", u"edtSall", u"edt24all"})
    EXPECT_EQ(text8(findEdit(form, name)->Text()), "46") << text8(name);
  EXPECT_EQ(text8(findEdit(form, u"edtAnsRC")->Text()), "0");
  for (int row = 1; row <= 23; ++row)
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + std::to_string(row) + "all").c_str())->Text()), "2") << row;
  // Painting is let to finish before the screenshot is taken.
  Settle();
  SaveScreenshot(form, Artifact("real-engine-menu.png"));
}

TEST_F(TessWindow, DaysLeftAndTodayFollowTheClock) {
  BuildBank();
  struct Case {
    DateTime now;
    const char* daysLeft;
    const char* today;
  };
  // The exam day is 2025-04-20. Days are counted by calendar date, not by elapsed time: one second
  // before midnight on the 19th still gives 1, a later date gives a negative count, and from
  // 2024-12-31 the count is 1 + 31 + 28 + 31 + 19 = 110.
  const Case cases[] = {{at(2025, 4, 19, 23, 59, 59), "1", "2025年4月19日(土曜日)"},
                        {at(2025, 4, 20, 0, 0, 0), "0", "2025年4月20日(日曜日)"},
                        {at(2025, 4, 21, 8), "-1", "2025年4月21日(月曜日)"},
                        {at(2024, 12, 31), "110", "2024年12月31日(火曜日)"}};
  // Each case needs its own window because start-up reads the clock only once.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    setClock(c.now);
    Open();
    EXPECT_EQ(text8(form->edtRemainderday->Text()), c.daysLeft);
    EXPECT_EQ(text8(form->Label44->Caption()), c.today);
    Close();
  }
}

TEST_F(TessWindow, ExitCompletesTheRowOfThisRunWithTheWholeRunInSeconds) {
  // An earlier run that never exited stays as it was.
  runs = {{at(2025, 4, 1, 10), std::nullopt}};
  BuildBank();
  struct Case {
    const char* name;
    int seconds;
  };
  // 1:02:03 is 3600 + 120 + 3 = 3723 seconds; 25 hours is 90000 seconds.
  const Case cases[] = {{"1:02:03", 3723}, {"25 hours", 90000}, {"at once", 0}};
  DateTime start = at(2025, 4, 18, 22);
  std::size_t row = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setClock(start);
    Open();
    // The last start-up text is the study-time query, which skips rows whose study_sec is null,
    // such as this run's own row.
    EXPECT_TRUE(Sent().back().find(u"where study_sec is not null") != nxString::npos);
    // The grid's row is not the one the exit completes.
    form->tblProgSCount->First();
    // DateTime counts days, so seconds are divided by 86400.
    const DateTime end = start + c.seconds / 86400.0;
    setClock(end);
    Close();
    const auto log = RunLog();
    // The log grows by one row per run: the unfinished earlier row plus one row for each case so
    // far.
    ASSERT_EQ(log.size(), row + 1);
    EXPECT_TRUE(log[0][1].isNull());
    EXPECT_TRUE(log[0][4].isNull());
    const auto& mine = log[row];
    EXPECT_DOUBLE_EQ(mine[0].toDouble(), start);
    EXPECT_NEAR(mine[1].toDouble(), end, 1e-8);
    EXPECT_NEAR(mine[2].toDouble(), end - start, 1e-8);
    // The study date is the day of the end, not of the start. In the second case the run starts on
    // Apr 19 at 23:02:03 and ends 25 hours later on Apr 21, so the date kept is Apr 21.
    EXPECT_DOUBLE_EQ(mine[3].toDouble(), std::trunc(end));
    EXPECT_EQ(mine[4].toInt32(), c.seconds);
    // The next run starts a day after this one ended, so the runs never overlap.
    start = end + 1;
    ++row;
  }
}

// The run log keeps its study time as a date-time difference; tab 9 shows it
// as the duration it is, the hours not wrapped at a day.
TEST_F(TessWindow, TheRunLogShowsStudyTimesAsDurationsAndKeepsTheStoredValues) {
  const DateTime start = at(2025, 4, 10, 9);
  runs = {{start, start + 2 / 1440.0},
          {start + 1, start + 1 + 25 / 24.0},
          {start + 3, start + 3 + (2 * 3600 + 3 * 60 + 4) / 86400.0},
          {start + 4, std::nullopt}};
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << text8(errors[0]);
  // Index 8 is the ninth tab, the run log.
  form->PageControl1->SetActivePageIndex(8);
  Settle();
  ASSERT_EQ(text8(form->dbgProgSDateTime->Columns(2).FieldName), "study_time");
  // The never-ended run and the current run have no study time, so their cells are empty. 25 hours
  // shows as 25:00:00, not as a wrapped 1:00:00.
  const char* shown[] = {"0:02:00", "25:00:00", "2:03:04", "", ""};
  ASSERT_GE(form->dbgProgSDateTime->LoadedRowCount(), 5);
  for (int row = 0; row < 5; ++row) EXPECT_EQ(text8(form->dbgProgSDateTime->CellText(row, 2)), shown[row]) << row;
  // The other columns keep their date-time form.
  EXPECT_EQ(text8(form->dbgProgSDateTime->CellText(1, 1)), text8(dateTimeToStr(start + 1 + 25 / 24.0)));
  SaveScreenshot(form, Artifact("run-log-durations.png"));
  Close();
  // The exit writes only the current run's row, so the earlier stored day fractions come back
  // unchanged.
  const auto log = RunLog();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_NEAR(log[0][2].toDouble(), 2 / 1440.0, 1e-9);
  EXPECT_NEAR(log[1][2].toDouble(), 25 / 24.0, 1e-9);
}

TEST(TessDuration, WholeSecondsAndAllTheHours) {
  struct Case {
    double seconds;
    const char* text;
  };
  // DurationText takes a day fraction and rounds to the nearest second (59.4 → 0:00:59, 59.6 →
  // 0:01:00). Hours are never wrapped, so 100:00:01 stays as it is, and a negative value gets a
  // leading minus.
  const Case cases[] = {{0, "0:00:00"},          {59.4, "0:00:59"},      {59.6, "0:01:00"},   {133, "0:02:13"},
                        {90000, "25:00:00"},     {3600 * 100 + 1, "100:00:01"}, {-60, "-0:01:00"}};
  for (const Case& c : cases)
    EXPECT_EQ(text8(tessarine::DurationText(c.seconds / 86400.0)), c.text) << c.seconds;
}

TEST_F(TessWindow, StatisticsRoundHalvesToEvenAndColourByBand) {
  // Categories 1 to 4 get eight questions each besides their two samples;
  // one question has a category outside the 23.
  addQuestions(questions, 1, 6, 1001);
  addQuestions(questions, 2, 6, 1011);
  addQuestions(questions, 3, 6, 1021);
  addQuestions(questions, 4, 6, 1031);
  // Category number 0 matches none of the 23 rows, so it counts only in the total: 46 + 4 × 6 + 1
  // = 71.
  questions.push_back({1100, u"2024年ミルフェタ1", 99, u"分類外", 0, u"分類外", u"外", u"ア", Variant::null()});
  judge(questions, 1, 5, 3);  // 62.5 -> 62
  judge(questions, 2, 3, 5);  // 37.5 -> 38
  judge(questions, 3, 6, 2);  // 75
  // Category 4 has one answer, which is correct, so its rate is 100: the rate is correct over
  // answered, not over all.
  judge(questions, 4, 1, 0);  // 100
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << text8(errors[0]);
  struct Row {
    int row;
    const char* all;
    const char* ans;
    const char* ok;
    const char* rate;
    TColor colour;
  };
  // The colour of an edit that is never banded, used to show that an unanswered row is left
  // uncoloured.
  const TColor untouched = form->edtAllRC->Color();
  // Bands: 38 is pink, 60 and 62 are yellow, 75 and 100 are blue. The total row has 8 + 8 + 8 + 1
  // = 25 answered and 5 + 3 + 6 + 1 = 15 correct, and 15/25 gives 60. Row 5 has no answers and
  // keeps the untouched colour.
  const Row rows[] = {{1, "8", "8", "5", "62", kYellow},   {2, "8", "8", "3", "38", kPink},
                      {3, "8", "8", "6", "75", kBlue},     {4, "8", "1", "1", "100", kBlue},
                      {5, "2", "0", "0", "0", untouched}, {24, "71", "25", "15", "60", kYellow}};
  auto check = [&](const Row& r) {
    SCOPED_TRACE(r.row);
    const std::string n = std::to_string(r.row);
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + n + "all").c_str())->Text()), r.all);
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + n + "ans").c_str())->Text()), r.ans);
    EXPECT_EQ(text8(findEdit(form, fromUtf8("edt" + n + "ok").c_str())->Text()), r.ok);
    TEdit* rate = findEdit(form, fromUtf8("edtok" + n + "rate").c_str());
    EXPECT_EQ(text8(rate->Text()), r.rate);
    EXPECT_EQ(rate->Color(), r.colour);
  };
  for (const Row& r : rows) check(r);

  // "正解率更新" sends the 72 counts again; a row nobody has answered now
  // shows "0" and keeps the colour it had.
  Exec(u"update qbnk set hantei=null where category_number=3");
  const std::size_t before = Sent().size();
  // Button14 is hidden, so its handler is called directly.
  form->Button14->OnClick(form->Button14);
  ASSERT_EQ(Sent().size(), before + 72);
  const auto counts = expectedCounts();
  for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(text8(Sent()[before + i]), text8(counts[i])) << i;
  // With nothing answered the rate shows "0", but the colour is not reset and stays blue from
  // before.
  check({3, "8", "0", "0", "0", kBlue});
}

TEST_F(TessWindow, StopwatchTurnsOrangeFromOneMinuteThirtyAndRestartsOnlyWhileAnswering) {
  BuildBank();
  const DateTime start = at(2025, 4, 20, 10);
  setClock(start);
  Open();
  // Before any restart it ticks once a second, counting from the start.
  EXPECT_EQ(form->Timer1->Interval(), 1000);
  setClock(start + 3 / 86400.0);
  form->Timer1->OnTimer(form->Timer1);
  EXPECT_EQ(text8(form->edtTimer->Text()), "00:00:03");
  setClock(start);
  // Showing the second tab restarts the stopwatch at the current clock, with a 100 ms tick.
  form->PageControl1->SetActivePageIndex(1);
  EXPECT_EQ(form->Timer1->Interval(), 100);
  EXPECT_TRUE(form->Timer1->Enabled());
  struct Tick {
    int seconds;
    const char* shown;
    TColor colour;
  };
  // Orange starts at exactly 90 seconds (89 is still green), and hours always take two digits.
  const Tick ticks[] = {{0, "00:00:00", clGreen},
                        {89, "00:01:29", clGreen},
                        {90, "00:01:30", kOrange},
                        {125, "00:02:05", kOrange},
                        {3600 + 60 + 5, "01:01:05", kOrange}};
  for (const Tick& t : ticks) {
    setClock(start + t.seconds / 86400.0);
    form->Timer1->OnTimer(form->Timer1);
    EXPECT_EQ(text8(form->edtTimer->Text()), t.shown);
    EXPECT_EQ(form->edtTimer->Font().Color, t.colour) << t.shown;
  }
  // A tab change restarts it: green again, counting from the change.
  const DateTime change = start + 200 / 86400.0;
  setClock(change);
  form->PageControl1->SetActivePageIndex(0);
  EXPECT_EQ(form->edtTimer->Font().Color, clGreen);
  setClock(change + 5 / 86400.0);
  form->Timer1->OnTimer(form->Timer1);
  EXPECT_EQ(text8(form->edtTimer->Text()), "00:00:05");

  // After an answer the stopwatch stays stopped whatever tab is chosen.
  form->StopStopwatch();
  form->Button1->SetEnabled(false);
  setClock(change + 100 / 86400.0);
  form->PageControl1->SetActivePageIndex(1);
  EXPECT_EQ(form->Timer1->Interval(), 0);
  EXPECT_EQ(text8(form->edtTimer->Text()), "00:00:05");
}

TEST_F(TessWindow, TheLinkOpensTheHelpPageBesideTheProgramAndTurnsPurple) {
  BuildBank();
  Open();
  const std::string program = programPath();
  // The page is looked up in the program's own folder: the path up to its last '/', then the page
  // name.
  const std::string expected = "file://" + program.substr(0, program.rfind('/')) + "/Tessarine.html";
  EXPECT_EQ(text8(form->Label112->Caption()), expected);
  EXPECT_EQ(form->Label112->Font().Color, clBlue);
  // The label is on the tenth tab, which must be showing before a probe click can reach it.
  form->PageControl1->SetActivePageIndex(9);
  const TRect r = ControlRect(form->Label112, form);
  // The click lands 5 px in from the label's left edge, half-way down its height.
  ProbeClick(form, r.Left + 5, r.Top + r.Height() / 2);
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(text8(urls[0]), expected);
  EXPECT_EQ(form->Label112->Font().Color, clPurple);
}

// A statement the engine refuses while a query changes reaches the error
// dialog with the engine's own text after the client's stage prefix, and
// leaves the query closed.
TEST_F(TessWindow, AnEngineFailureShowsTheEnginesTextInTheErrorDialog) {
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << text8(errors[0]);
  struct Case {
    const char16_t* text;
    const char* stage;
    const char* engine;
  };
  // Two cases fail while executing and one fails while preparing, because of the unbalanced quote
  // inside the like pattern.
  const Case cases[] = {
      {u"SELECT * FROM qbnk WHERE nosuch=1", "Query execution failed: \r\n",
       "Unable to resolve the identifier \"nosuch\""},
      {u"SELECT * FROM \"qbnk:nosuch\"", "Query execution failed: \r\n", "Unable to open table: \"qbnk:nosuch\""},
      {u"SELECT * FROM qbnk WHERE quest_state like '%it's%'", "Query preparation failed: \r\n", "Invalid token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text8(c.text));
    errors.clear();
    // Guard sends the exception to the error dialog, which records it in `errors`.
    Application().Guard([&] { TForm1::ChangeQuery(form->qryQuestSelect, {c.text}); });
    ASSERT_EQ(errors.size(), 1u);
    const std::string shown = text8(errors[0]);
    const std::size_t stage = shown.find(c.stage);
    ASSERT_NE(stage, std::string::npos) << shown;
    // The engine's text is searched only after the stage prefix, so both must appear in that
    // order.
    EXPECT_NE(shown.find(c.engine, stage), std::string::npos) << shown;
    EXPECT_FALSE(form->qryQuestSelect->Active());
  }
}

TEST_F(TessWindow, TheComponentsCarryTheirSettingsAndStoredTexts) {
  // Without a bank the start is refused before any open, so every query
  // still holds the text it was made with.
  Open();
  EXPECT_EQ(text8(form->nxServerEngine1->TableExtension()), "nx1");
  EXPECT_EQ(form->nxServerEngine1->SqlEngine(), real.get());
  EXPECT_EQ(form->nxSession1->ServerEngine(), form->nxServerEngine1.get());
  EXPECT_EQ(text8(form->nxSession1->Password()), "vorpa3817");
  EXPECT_EQ(text8(form->nxDatabase1->AliasPath()), folder);
  EXPECT_EQ(text8(form->tblAnsRecord->TableName()), "qbnk:qzrecord");
  EXPECT_EQ(text8(form->tblProgSCount->TableName()), "qbnk:gcount");
  struct QueryCase {
    TnxQuery* query;
    std::vector<UnicodeString> lines;
    std::vector<const char16_t*> params;
    bool live;
  };
  const QueryCase queries[] = {
      {form->qryQuestSelect, {u"select * from QBNK"}, {}, false},
      {form->qryMenuCount, {u"select * from QBNK"}, {}, true},
      {form->qryHanteiRecord, {u"update QBNK set hantei=:nowhantei where id=:nowid"}, {u"nowhantei", u"nowid"}, false},
      {form->qryCheckOnOff, {u"update QBNK set ckmark=:nowckmark where id=:nowid"}, {u"nowckmark", u"nowid"}, false},
      {form->qryAnsDateRecord,
       {u"update QBNK set study_date=:nowstudy_date where id=:nowid"},
       {u"nowstudy_date", u"nowid"},
       false},
      {form->qryPointSelect, {u"select * from qbnk order by category_number,keyword,id"}, {}, false},
      {form->qryQuestCRate, {kQuestStartup, u""}, {}, false},
      {form->qryMcatCRate, {kStartupTexts[1]}, {}, false},
      {form->qryExamCRate, {kStartupTexts[2]}, {}, false},
      {form->qryAnsDateCRate,
       {u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as "
        u"misc,round(((count(id)-sum(mis))/count(id))*100) as crate,70 as pass  FROM \"qbnk:qzrecord\" group by "
        u"study_date"},
       {},
       false},
      {form->qryDateStudyTime, {kStartupTexts[4]}, {}, false},
  };
  // Every query belongs to nxDatabase1, and qryMenuCount is the only one with RequestLive set.
  for (const QueryCase& q : queries) {
    SCOPED_TRACE(text8(q.query->Name()));
    EXPECT_EQ(q.query->Database(), form->nxDatabase1.get());
    ASSERT_EQ(q.query->SQL().count(), static_cast<int>(q.lines.size()));
    for (std::size_t i = 0; i < q.lines.size(); ++i)
      EXPECT_EQ(text8(q.query->SQL().strings(static_cast<int>(i))), text8(q.lines[i]));
    ASSERT_EQ(q.query->ParamCount(), q.params.size());
    // Each named parameter must resolve; an unknown name would throw.
    for (const char16_t* name : q.params) EXPECT_NO_THROW(q.query->ParamByName(name)) << text8(name);
    EXPECT_EQ(q.query->RequestLive(), q.live);
  }
  EXPECT_EQ(text8(form->SaveDialog1->DefaultExt()), "csv");
  ASSERT_EQ(form->SaveDialog1->FilterEntries().size(), 1u);
  EXPECT_EQ(text8(form->SaveDialog1->FilterEntries()[0].Caption), "CSVファイル(*.csv)");
  EXPECT_EQ(text8(form->SaveDialog1->FilterEntries()[0].Pattern), "*.csv");
  EXPECT_TRUE(form->Timer1->Enabled());
  EXPECT_EQ(form->Timer1->Interval(), 1000);
}

// ---- Texts and colours -------------------------------------------------------------

struct TextCase {
  // 1-based, and turned into a page index as tab - 1.
  int tab;  // 1-based
  const char16_t* caption;
  TColor colour;
};

// The help labels are listed top to bottom, and the test checks that their Top values strictly
// increase. A function-local static keeps the address the same on every call, which the test
// relies on when it compares `list == &helpTexts()`.
const std::vector<TextCase>& helpTexts() {
  static const std::vector<TextCase> texts = {
      {10, u"１．【メニュー】から、学習したい問題を選択", clWindowText},
      {10, u"・プルダウンとラジオボタンを選択して、［選択実行］ボタンをクリックします。", clWindowText},
      {10, u"・選択した問題は、【選択問題一覧】で確認することができます。", clWindowText},
      {10, u"２．【問題と解答】で学習\u3000\u3000【問題と解答】の画面を表示するとタイマーがスタートします。", clWindowText},
      {10, u"・プルダウンで、ア、イ、ウ、エを選択して、［解答］ボタンをクリックします。［解答］ボタンをクリックするとタイマーがストップします。", clWindowText},
      {10, u"・正解だと\u3000○\u3000間違えると\u3000×\u3000が表示されます。", clWindowText},
      {10, u"・画面の右半分に、解説とポイントが表示されます。", clWindowText},
      {10, u"・後からふりかえりたい問題は、［チェックをつける］ボタンをクリックします。", clWindowText},
      {10, u"・ふりかえる必要がなくなった問題は、［チェックをはずす］ボタンをクリックします。", clWindowText},
      {10, u"・次の問題に進む場合は、［次問題］ボタンをクリックします。［次問題］ボタンをクリックするとタイマーがスタートします。", clWindowText},
      {10, u"・［次問題］が押せなくなると選択した問題に全て解答したことになります。", clWindowText},
      {10, u"※［チェックをつける］と【メニュー】から問題を簡単に表示することができます。", clWindowText},
      {10, u"３．【全解答履歴】で確認", clWindowText},
      {10, u"・学習した問題の解答結果一覧は、【全解答履歴】で確認できます。", clWindowText},
      {10, u"４．【問題別正解率】【中分類別正解率】【試験別正解率】で弱点を克服", clWindowText},
      {10, u"・正解率は、【全解答履歴】を集計した一覧です。正解率が低い問題を重点的に学習して、弱点を克服します。", clWindowText},
      {10, u"一般的な学習方法は、未解答問題をなくす→間違えている問題（※）を復習する→チェックした問題の復習、弱点を克服する\u3000となります。", clRed},
      {10, u"※間違えている問題とは、最後の解答で間違えている問題のことです。", clBlue},
      {10, u"最後の解答で正解の場合は、間違えている問題にはなりません。", clBlue},
      {10, u"合格圏として一般的に言われている70%を表示していますが、合格を確実なものにするためには75%以上を目指してください。", clRed},
      {10, u"タイマーの時間は、[00:01:30]からオレンジ色に変わります。", kOrange},
      {10, u"５．【ポイント】で整理", clWindowText},
      {10, u"・問題毎のポイントを整理します。CSVファイルに出力後、EXCEL等で編集加工してご活用ください。", clWindowText},
  };
  return texts;
}

// Here only the presence of each caption, in its colour and on its tab, is checked, not the order.
const std::vector<TextCase>& otherTexts() {
  static const std::vector<TextCase> texts = {
      {1, u"全ての問題数", clWindowText},
      {1, u"選択問題数", clWindowText},
      {1, u"今日は、", clWindowText},
      {1, u"です。\u3000\u3000試験まであと", clWindowText},
      {1, u"日です。", clWindowText},
      {1, u"最後の解答から計算→", clBlue},
      {1, u"大分類\u3000\u3000 \u3000中分類", clWindowText},
      {1, u"問題数", clWindowText},
      {1, u"解答数", clWindowText},
      {1, u"正解数", clWindowText},
      {1, u"正解率%", clWindowText},
      {1, u"合計", clWindowText},
      {1, u" 1.基礎理論-------------------", clWindowText},
      {1, u" 2.アルゴリズムとプログラミング-", clWindowText},
      {1, u"13.ソフトウェア開発管理技術", clWindowText},
      {1, u"23.法務------------------------", clWindowText},
      {1, u"コンピュータシステム", clWindowText},
      {1, u"プロジェクト", clWindowText},
      {1, u"マネジメント", clWindowText},
      {1, u"企業と法務", clWindowText},
      {4, u"解答数", clWindowText},
      {4, u"選択中の問題", clWindowText},
      {4, u"解答時間が1分30秒以上", kOrange},
      {5, u"※上のボタンをクリックすると選択中の問題（カーソル反転表示）の問題を【問題と解答】画面に表示します。", clBlue},
      {5, u"全解答履歴から計算", clWindowText},
      {5, u"70～合格圏", clWindowText},
      {6, u"全解答履歴から計算", clWindowText},
      {6, u"70～合格圏", clBlue},
      {7, u"試験別正解率", clWindowText},
      {7, u"解答日別正解率", clWindowText},
      {7, u"～59", clWindowText},
      {7, u"60～69", clWindowText},
      {9, u"現在", clWindowText},
      {9, u"回目のプログラム起動です。", clWindowText},
  };
  return texts;
}

TEST_F(TessWindow, TitleTabsAndPanelTextsStandWhereAndHowTheyShould) {
  BuildBank();
  Open();
  EXPECT_EQ(text8(form->Caption()), "2025年ミルフェタスペシャリスト試験SXGA版 1.0");
  EXPECT_EQ(form->ClientWidth(), 1270);
  EXPECT_EQ(form->ClientHeight(), 960);
  const char16_t* tabs[] = {u"メニュー",       u"問題と解答", u"選択問題一覧",           u"全解答履歴",
                            u"問題別正解率",   u"中分類別正解率", u"試験別・解答日別正解率", u"ポイント",
                            u"学習記録",       u"学習方法"};
  ASSERT_EQ(form->PageControl1->PageCount(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(text8(form->PageControl1->Pages(i)->Caption()), text8(tabs[i])) << i;

  // Starting at -1 lets the first help label pass at any Top of 0 or more; labels from otherTexts
  // never change it.
  int lastTop = -1;
  for (const auto* list : {&otherTexts(), &helpTexts()}) {
    for (const TextCase& t : *list) {
      TLabel* label = findLabel(form, t.caption, form->PageControl1->Pages(t.tab - 1), t.colour);
      ASSERT_NE(label, nullptr) << t.tab << " " << text8(t.caption) << " in " << std::hex << t.colour;
      if (list == &helpTexts()) {
        EXPECT_GT(label->Top(), lastTop) << text8(t.caption);
        lastTop = label->Top();
      }
    }
  }
  // The statistics panel: 24 rows of four right-aligned read-only edits.
  for (int row = 1; row <= 24; ++row)
    for (const char* pattern : {"edt%all", "edt%ans", "edt%ok", "edtok%rate"}) {
      std::string name = pattern;
      name.replace(name.find('%'), 1, std::to_string(row));
      TEdit* edit = findEdit(form, fromUtf8(name).c_str());
      ASSERT_NE(edit, nullptr) << name;
      EXPECT_TRUE(edit->ReadOnly()) << name;
      EXPECT_TRUE(inside(edit, form->pnlStats)) << name;
    }
  // The legends' blue swatch, on tabs 5 to 7.
  for (int tab = 5; tab <= 7; ++tab) {
    int swatches = 0;
    for (TEdit* edit : controlsOf<TEdit>(form))
      if (edit->Color() == 0x00F9C586 && inside(edit, form->PageControl1->Pages(tab - 1))) ++swatches;
    EXPECT_EQ(swatches, 1) << tab;
  }
  EXPECT_EQ(form->edtRemainderday->Font().Color, clGreen);
  // Both buttons are hidden, so other tests reach them only by calling OnClick.
  EXPECT_FALSE(form->Button14->Visible());
  EXPECT_EQ(text8(form->Button14->Caption()), "正解率更新");
  EXPECT_FALSE(form->Button16->Visible());
  EXPECT_EQ(text8(form->Button16->Caption()), "更新");
  // Charts.
  EXPECT_EQ(text8(form->DBChart1->BottomAxis().Title()), "正解率（％）");
  EXPECT_EQ(text8(form->DBChart1->LeftAxis().Title()), "No.");
  EXPECT_TRUE(form->DBChart1->LeftAxis().Inverted());
  EXPECT_EQ(text8(form->DBChart2->Title()),
            "解答日別正解率の推移（ズーム：左ボタンで拡大したい範囲を左からドラッグ、元に戻す：左ボタンで右からドラッグ、"
            "スライド：右ボタンで左または右にドラッグ）");
  EXPECT_EQ(text8(form->DBChart2->LeftAxis().Title()), "(%)");
  EXPECT_EQ(text8(form->DBChart2->RightAxis().Title()), "(%)");
  EXPECT_EQ(text8(form->DBChart3->Title()),
            "学習時間の推移\u3000（ズーム：左ボタンで拡大したい範囲を左からドラッグ、元に戻す：左ボタンで右からドラッグ、"
            "スライド：右ボタンで左または右にドラッグ）");
  EXPECT_EQ(text8(form->DBChart3->LeftAxis().Title()), "(分)");
  EXPECT_EQ(text8(form->DBChart3->RightAxis().Title()), "(分)");
  struct GridCase {
    TDBGrid* grid;
    std::vector<std::pair<const char16_t*, const char16_t*>> columns;
  };
  const GridCase grids[] = {
      {form->dbgAnsRecord,
       {{u"id", u"ID"}, {u"exam_name", u"試験"}, {u"number", u"問題"}, {u"category", u"中分類"}, {u"keyword", u"キーワード"},
        {u"ans", u"解答"}, {u"hantei", u"判定"}, {u"ans_time", u"解答時間"}, {u"date_time", u"解答日時"}}},
      {form->dbgQuestCRate,
       {{u"id", u"ID"}, {u"exam_name", u"試験"}, {u"number", u"問題"}, {u"category", u"中分類"}, {u"keyword", u"キーワード"},
        {u"ansa", u"解答数"}, {u"coa", u"正解数"}, {u"misa", u"間違い数"}, {u"corate", u"正解率（％）"}}},
      {form->dbgMcatCRate,
       {{u"category_number", u"No."}, {u"category_main", u"大分類"}, {u"category", u"中分類"}, {u"ansa", u"解答"},
        {u"coa", u"正解"}, {u"misa", u"間違い"}, {u"corate", u"正解率(%)"}}},
      {form->dbgExamCRate,
       {{u"exam_name", u"試験"}, {u"ansa", u"解答数"}, {u"coa", u"正解数"}, {u"misa", u"間違い数"}, {u"corate", u"正解率（％）"}}},
      {form->dbgAnsDateCRate,
       {{u"study_date", u"解答日"}, {u"ansc", u"解答数"}, {u"correctc", u"正解数"}, {u"misc", u"間違い数"}, {u"crate", u"正解率（％）"}}},
      {form->dbgProgSDateTime,
       {{u"start_date_time", u"プログラム起動日時"}, {u"end_date_time", u"プログラム終了時間"}, {u"study_time", u"学習時間"}}},
  };
  // The column count, order, field names and titles must all match, and every title must be
  // centred.
  for (const GridCase& g : grids) {
    ASSERT_EQ(g.grid->ColumnCount(), static_cast<int>(g.columns.size())) << text8(g.grid->Name());
    for (int i = 0; i < g.grid->ColumnCount(); ++i) {
      EXPECT_EQ(text8(g.grid->Columns(i).FieldName), text8(g.columns[std::size_t(i)].first));
      EXPECT_EQ(text8(g.grid->Columns(i).Title), text8(g.columns[std::size_t(i)].second));
      EXPECT_EQ(g.grid->Columns(i).TitleAlignment, taCenter);
    }
  }
  for (int i = 0; i < 10; ++i) {
    form->PageControl1->SetActivePageIndex(i);
    SaveScreenshot(form, Artifact("texts-tab" + std::to_string(i + 1) + ".png"));
  }
}

// ---- Grids and charts on a history -----------------------------------------------

TEST_F(TessWindow, GridsAndChartsShowTheHistoryInBandsAndRefillAfterAReload) {
  // These marks change only the bank's current hantei, not the answer history that the rates are
  // computed from.
  judge(questions, 1, 2, 0);
  judge(questions, 2, 1, 1);
  // Rates over the history: per category 2 of 3 (67), 1 of 3 (33), 4 of 5
  // (80); per question 0 (ids 4, 2), 50 (3), 66.7 (6), 100 (5, 1); per exam
  // 2 of 5 (40) and 5 of 6 (83); per date 2 of 2 (100) and 5 of 9 (56).
  const UnicodeString right = kTessCorrectMark, wrong = kTessWrongMark;
  // Each answer gives the question id, mark, date-time and answer time. Questions 1–2, 3–4 and 5–6
  // give category rates of 2/3, 1/3 and 4/5. Apr 18 has 2 of 2 correct (100), and Apr 19 has 5 of
  // 9 correct, which is 55.6, shown as 56.
  answers = {{1, right, at(2025, 4, 18, 10), encodeTime(0, 1, 29, 0)},
             {1, right, at(2025, 4, 18, 11), encodeTime(0, 1, 30, 0)},
             {2, wrong, at(2025, 4, 19, 10), encodeTime(0, 0, 40, 0)},
             {3, right, at(2025, 4, 19, 10, 5), encodeTime(0, 0, 40, 0)},
             {3, wrong, at(2025, 4, 19, 10, 10), encodeTime(0, 0, 40, 0)},
             {4, wrong, at(2025, 4, 19, 10, 15), encodeTime(0, 0, 40, 0)},
             {5, right, at(2025, 4, 19, 10, 20), encodeTime(0, 0, 40, 0)},
             {5, right, at(2025, 4, 19, 10, 25), encodeTime(0, 0, 40, 0)},
             {6, right, at(2025, 4, 19, 10, 30), encodeTime(0, 0, 40, 0)},
             {6, wrong, at(2025, 4, 19, 10, 35), encodeTime(0, 0, 40, 0)},
             {6, right, at(2025, 4, 19, 10, 40), encodeTime(0, 0, 40, 0)}};
  // Runs of 90 and 45 minutes on two dates give chart 3 its two bars, 90 minutes first.
  runs = {{at(2025, 4, 18, 9), at(2025, 4, 18, 10, 30)}, {at(2025, 4, 19, 9), at(2025, 4, 19, 9, 45)}};
  BuildBank();
  // The clock is set after BuildBank and before Open. This run's own row has no study_sec yet, so
  // it adds no third bar.
  setClock(at(2025, 4, 20, 8));
  Open();
  ASSERT_TRUE(errors.empty()) << text8(errors[0]);
  Settle();

  // Cell colours read from the drawn grids (a cell's corner, clear of text).
  struct CellCase {
    int tab;
    TDBGrid* grid;
    int row;
    int column;
    TColor colour;
  };
  const TColor plain = clWindow;
  // The 1:29 answer in row 0 is plain and the 1:30 answer in row 1 is orange, matching the
  // stopwatch threshold. On the per-category grid, column 0 of row 0 is yellow as well as its rate
  // column.
  const CellCase cells[] = {
      {4, form->dbgAnsRecord, 0, 1, plain},      {4, form->dbgAnsRecord, 1, 1, kOrange},
      {4, form->dbgAnsRecord, 2, 1, plain},      {5, form->dbgQuestCRate, 1, 1, kPink},
      {5, form->dbgQuestCRate, 2, 1, kPink},     {5, form->dbgQuestCRate, 3, 1, kYellow},
      {5, form->dbgQuestCRate, 4, 1, kBlue},     {5, form->dbgQuestCRate, 5, 1, kBlue},
      {6, form->dbgMcatCRate, 0, 2, kYellow},    {6, form->dbgMcatCRate, 1, 2, kPink},
      {6, form->dbgMcatCRate, 2, 2, kBlue},      {6, form->dbgMcatCRate, 0, 0, kYellow},
      {7, form->dbgExamCRate, 0, 0, kPink},      {7, form->dbgExamCRate, 1, 1, kBlue},
      {7, form->dbgAnsDateCRate, 0, 2, kBlue},   {7, form->dbgAnsDateCRate, 1, 2, kPink},
  };
  const char* tabNames[] = {"", "menu", "", "", "history", "quest-rates", "category-rates", "exam-date-rates", "",
                            "run-log", "help"};
  std::set<int> shot;
  for (const CellCase& c : cells) {
    SCOPED_TRACE(text8(c.grid->Name()) + " row " + std::to_string(c.row) + " col " + std::to_string(c.column));
    form->PageControl1->SetActivePageIndex(c.tab - 1);
    Settle();
    const TSnapshot snap = GrabControl(c.grid);
    const TRect cell = c.grid->CellRect(c.row, c.column);
    ASSERT_GT(cell.Width(), 0);
    // The pixel is sampled 3 px in from the cell's top-left corner, away from both the text and
    // the grid lines.
    const TRgb pixel = snap.At(cell.Left + 3, cell.Top + 3);
    EXPECT_EQ(pixel, ColorToRgbTriple(c.colour))
        << int(pixel.r) << "," << int(pixel.g) << "," << int(pixel.b);
    // One screenshot is saved per tab, the first time that tab comes up.
    if (shot.insert(c.tab).second) SaveScreenshot(form, Artifact("history-tab" + std::to_string(c.tab) + "-" + tabNames[c.tab] + ".png"));
  }
  // The selected (last) answer row keeps the grid's selection colours.
  EXPECT_EQ(form->dbgAnsRecord->SelectedRow(), 10);
  // The rows the engine computed, in the grids' order.
  std::vector<int> questIds;
  // The order is corate, then coa: ids 4 and 2 at 0, then 3 at 50, 6 at 66.7, and 5 and 1 at 100.
  for (form->qryQuestCRate->First(); !form->qryQuestCRate->Eof(); form->qryQuestCRate->Next())
    questIds.push_back(form->qryQuestCRate->FieldByName(u"id")->AsInteger());
  EXPECT_EQ(questIds, (std::vector<int>{4, 2, 3, 6, 5, 1}));

  // Chart 1: orange diamonds at (rate, category number) on the inverted
  // axis, and the blue pass line at 70.
  ASSERT_EQ(form->Series1->Count(), 3);
  EXPECT_DOUBLE_EQ(form->Series1->XValue(1), 33.0);
  EXPECT_DOUBLE_EQ(form->Series1->YValue(1), 2.0);
  EXPECT_EQ(form->Series1->Color(), 0x000080FFu);
  EXPECT_EQ(form->Series1->PointerStyle(), psDiamond);
  // The pass line has 25 points, at y from 0 to 24, all at x = 70.
  ASSERT_EQ(form->Series2->Count(), 25);
  for (int i = 0; i < 25; ++i) {
    EXPECT_DOUBLE_EQ(form->Series2->XValue(i), 70.0);
    EXPECT_DOUBLE_EQ(form->Series2->YValue(i), i);
  }
  EXPECT_EQ(form->Series2->Color(), clBlue);
  EXPECT_EQ(form->Series2->PenWidth(), 3);
  // Chart 2: the pass line and the rates by answer date.
  ASSERT_EQ(form->Series3->Count(), 2);
  ASSERT_EQ(form->Series4->Count(), 2);
  EXPECT_DOUBLE_EQ(form->Series3->YValue(0), 70.0);
  EXPECT_DOUBLE_EQ(form->Series4->YValue(0), 100.0);
  EXPECT_DOUBLE_EQ(form->Series4->YValue(1), 56.0);
  EXPECT_EQ(text8(form->Series4->Label(1)), text8(dateToStr(encodeDate(2025, 4, 19))));
  EXPECT_EQ(form->Series4->VertAxis(), aBothVertAxis);
  // Chart 3: study minutes by date.
  ASSERT_EQ(form->Series5->Count(), 2);
  EXPECT_DOUBLE_EQ(form->Series5->YValue(0), 90.0);
  EXPECT_EQ(form->Series5->BarWidthPercent(), 15);
  EXPECT_TRUE(form->Series5->MarksVisible());
  for (int tab : {1, 9, 10}) {
    form->PageControl1->SetActivePageIndex(tab - 1);
    Settle();
    SaveScreenshot(form, Artifact("history-tab" + std::to_string(tab) + "-" + tabNames[tab] + ".png"));
  }

  // A reload refills each chart from its query.
  Exec(u"delete from \"qbnk:qzrecord\" where category_number=1");
  Exec(u"update \"qbnk:gcount\" set study_sec=null");
  TForm1::ChangeQuery(form->qryMcatCRate, {kStartupTexts[1]});
  // This sends the one-space start-up text, not the two-space stored one.
  TForm1::ChangeQuery(form->qryAnsDateCRate, {kStartupTexts[3]});
  TForm1::ChangeQuery(form->qryDateStudyTime, {kStartupTexts[4]});
  Settle();
  EXPECT_EQ(form->Series1->Count(), 2);
  EXPECT_EQ(form->Series3->Count(), 1);
  EXPECT_EQ(form->Series4->Count(), 1);
  EXPECT_EQ(form->Series5->Count(), 0);

  // "更新" puts the per-question start-up text back after an answer's text.
  TForm1::ChangeQuery(form->qryQuestCRate, {u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) "
                                            u"as coa,sum(mis) as misa,(1-sum(mis)/count(id))*100 as corate FROM "
                                            u"\"qbnk:qzrecord\" group by id,exam_name,number,category,keyword order by "
                                            u"corate,coa,category,id"});
  form->Button16->OnClick(form->Button16);
  // The button's text is the last one sent, with its CR LF, and the query is left open.
  EXPECT_EQ(text8(Sent().back()), text8(kQuestStartup + u"\r\n"));
  EXPECT_TRUE(form->qryQuestCRate->Active());
}

}  // namespace
