// Tab 2 of the drill program's window: answering and recording, the
// navigation buttons and the check marks, on the kit's bank with the real
// SQL engine and a fixed clock.
#include <algorithm>
#include <filesystem>

#include "FormTessarineInt.h"
#include "TessWindowFixture.h"
#include "plFormat.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

// Converts to a UTF-8 std::string, so comparisons and failure messages work on plain strings that
// can be printed.
std::string ansText8(const UnicodeString& aText) { return toUtf8(aText); }

DateTime ansClock(int aSecond) { return encodeDateTime(2025, 4, 20, 10, 0, 0, 0) + aSecond / 86400.0; }

// Adds to the window fixture a guarded click and a way to show tab 2 with a known stopwatch
// reading.
class TessAnswer : public WindowTest {
 protected:
  // A click as the window layer delivers it: only on an enabled button,
  // failures to the error dialog.
  void Press(TButton* aButton) {
    // Clicks on a disabled button are dropped. The checks for a second press and for a disabled
    // "next" depend on this. Whatever the handler raises lands in the errors list that the tests
    // read.
    if (aButton->Enabled()) Application().Guard([aButton] { aButton->OnClick(aButton); });
  }
  // Shows tab 2 at the clock's 10:00:00 and lets aSeconds pass on the
  // stopwatch.
  void Ask(int aSeconds) {
    // The clock must read 10:00:00 before the tab is shown, so the stopwatch starts from that
    // time. Setting it after showing the tab would start the stopwatch later.
    setClock(ansClock(0));
    form->PageControl1->SetActivePageIndex(1);
    setClock(ansClock(aSeconds));
    // One tick makes the stopwatch compute the elapsed time. Ask(105) gives "00:01:45" in
    // edtTimer.
    form->Timer1->OnTimer(form->Timer1);
  }
};

// Runs one pass for a right answer and one for a wrong answer. Each pass starts on a freshly built
// bank.
TEST_F(TessAnswer, AnswerJudgesRevealsAndRecordsOneRow) {
  const UnicodeString correct = questions[0].correct;
  // Any choice other than the correct one: ア, unless ア is correct, in which case イ.
  const UnicodeString wrong = correct == u"ア" ? u"イ" : u"ア";
  struct Case {
    UnicodeString choice;
    const char16_t* mark;
    TColor colour;
    int mis;
  };
  // Right gives ○ in blue with mis 0. Wrong gives × in red with mis 1.
  const Case cases[] = {{correct, u"○", clBlue, 0}, {wrong, u"×", clRed, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ansText8(c.choice));
    // Rebuilding and reopening for each case makes the record count start at zero again.
    BuildBank();
    Open();
    Ask(105);
    ASSERT_EQ(ansText8(form->edtTimer->Text()), "00:01:45");
    // Statements sent before the answer are counted, so that only the statements the answer caused
    // are examined.
    const std::size_t sentBefore = Sent().size();
    const std::vector<UnicodeString> choices = form->cbxAns->Items();
    // Selects the list position that holds the case's choice.
    form->cbxAns->SetItemIndex(static_cast<int>(std::find(choices.begin(), choices.end(), c.choice) - choices.begin()));
    Press(form->Button1);
    // The streamed message is evaluated only when the assertion fails, and then errors is not
    // empty.
    ASSERT_TRUE(errors.empty()) << ansText8(errors[0]);

    EXPECT_EQ(ansText8(form->edtHantei->Text()), ansText8(c.mark));
    EXPECT_EQ(form->edtHantei->Font().Color, c.colour);
    // An interval of 0 means the stopwatch has stopped. The tests use 100 as the running value.
    EXPECT_EQ(form->Timer1->Interval(), 0);
    EXPECT_FALSE(form->Button1->Enabled());
    EXPECT_FALSE(form->cbxAns->Enabled());
    // After an answer the explanation fields take visible colours. While asking they are clWindow,
    // so their text cannot be seen against the background.
    EXPECT_EQ(form->dbeCorrect->Font().Color, clWindowText);
    EXPECT_EQ(form->dbmExplain_state->Font().Color, clWindowText);
    EXPECT_EQ(form->dbmPoint->Font().Color, clNavy);
    EXPECT_TRUE(form->dbiExpain_fig->Visible());

    // The record: 13 fields in the bank's types, the stopwatch as a time.
    TnxTable* rec = form->tblAnsRecord;
    // Exactly one answer row is appended to the record table.
    ASSERT_EQ(rec->RecordCount(), 1);
    rec->Last();
    const Question& q = questions[0];
    EXPECT_EQ(ansText8(rec->FieldByName(u"exam_name")->AsString()), ansText8(q.exam));
    EXPECT_EQ(rec->FieldByName(u"number")->AsInteger(), q.number);
    EXPECT_EQ(ansText8(rec->FieldByName(u"category")->AsString()), ansText8(q.category));
    EXPECT_EQ(rec->FieldByName(u"category_number")->AsInteger(), q.categoryNumber);
    EXPECT_EQ(ansText8(rec->FieldByName(u"category_main")->AsString()), ansText8(q.major));
    EXPECT_EQ(ansText8(rec->FieldByName(u"keyword")->AsString()), ansText8(q.keyword));
    EXPECT_EQ(ansText8(rec->FieldByName(u"ans")->AsString()), ansText8(c.choice));
    EXPECT_EQ(ansText8(rec->FieldByName(u"hantei")->AsString()), ansText8(c.mark));
    // The clock was not moved after Ask, so the answer is stamped at 10:00:00 plus 105 s.
    EXPECT_EQ(rec->FieldByName(u"date_time")->AsDateTime(), ansClock(105));
    EXPECT_EQ(rec->FieldByName(u"id")->AsInteger(), q.id);
    EXPECT_EQ(rec->FieldByName(u"mis")->AsInteger(), c.mis);
    // study_date holds only the day, with no time part.
    EXPECT_EQ(rec->FieldByName(u"study_date")->AsDateTime(), encodeDate(2025, 4, 20));
    // Both sides are fractions of a day computed in different ways, so the test allows a tolerance
    // instead of exact equality.
    EXPECT_NEAR(rec->FieldByName(u"ans_time")->AsDateTime(), encodeTime(0, 1, 45, 0), 1e-9);
    // edtAnsRC shows the record table's row count, which is now 1.
    EXPECT_EQ(ansText8(form->edtAnsRC->Text()), "1");

    // The two updates, then the after-answer texts in their order, then
    // the 72 counts of the statistics.
    std::vector<UnicodeString> after(Sent().begin() + static_cast<std::ptrdiff_t>(sentBefore), Sent().end());
    // Checked before indexing after[0]..after[5], so a short list fails here instead of reading
    // past its end.
    ASSERT_GE(after.size(), 6u + 72u);
    EXPECT_EQ(ansText8(after[0]), "update QBNK set hantei=? where id=?\r\n");
    EXPECT_EQ(ansText8(after[1]), "update QBNK set study_date=? where id=?\r\n");
    EXPECT_EQ(after[2], UnicodeString(tessarine::kQuestCRateAfterAnswer) + u"\r\n");
    EXPECT_EQ(after[3], UnicodeString(tessarine::kMcatCRateAfterAnswer) + u"\r\n");
    EXPECT_EQ(after[4], UnicodeString(tessarine::kExamCRateText) + u"\r\n");
    EXPECT_EQ(after[5], UnicodeString(tessarine::kAnsDateCRateText) + u"\r\n");
    // Exactly the two updates, the four texts and the 72 statistics statements, and nothing more.
    EXPECT_EQ(after.size(), 6u + 72u);
    // Checks the ordering clause and the double space inside the statement constants as they are
    // sent.
    EXPECT_NE(ansText8(after[2]).find("order by corate,coa,category,id"), std::string::npos);
    EXPECT_NE(ansText8(after[3]).find("corate  FROM"), std::string::npos);

    // A second press without moving on does nothing: the button is off.
    Press(form->Button1);
    // Button1 is disabled after the answer, so Press skips the click and no second row appears.
    EXPECT_EQ(rec->RecordCount(), 1);
    // The window is closed before its folder is deleted. The folder is then recreated empty for
    // the next case's BuildBank.
    Close();
    errors.clear();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
}

// With no choice selected, the answer must stop before any statement, record or change of state.
TEST_F(TessAnswer, NoChoiceShowsTheMessageAndChangesNothing) {
  BuildBank();
  Open();
  Ask(10);
  const std::size_t sentBefore = Sent().size();
  Press(form->Button1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(ansText8(errors[0]), "解答が選択されていません");
  EXPECT_EQ(Sent().size(), sentBefore);
  EXPECT_EQ(form->tblAnsRecord->RecordCount(), 0);
  EXPECT_TRUE(form->Button1->Enabled());
  // The stopwatch is still running, at interval 100.
  EXPECT_EQ(form->Timer1->Interval(), 100);
}

// If the selection is empty, the answer fails and leaves no statement, no record and no open
// transaction.
TEST_F(TessAnswer, AnEmptySelectionEndsInTheConversionErrorWithNothingWritten) {
  BuildBank();
  Open();
  // No question has an id below 0, so the selection has no current row when the answer is given.
  TForm1::ChangeQuery(form->qryQuestSelect, {u"select * from qbnk where id<0"});
  Ask(10);
  const std::size_t sentBefore = Sent().size();
  form->cbxAns->SetItemIndex(0);
  Press(form->Button1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Sent().size(), sentBefore);
  EXPECT_EQ(form->tblAnsRecord->RecordCount(), 0);
  // Any transaction the failed answer began has been ended.
  EXPECT_FALSE(form->nxDatabase1->InTransaction());
}

// Steps through the navigation buttons from the same open window and checks the ordinal, the shown
// id and which controls are on after each step.
TEST_F(TessAnswer, NavigationMovesTheOrdinalAndRestartsTheStopwatch) {
  BuildBank();
  Open();
  const int size = static_cast<int>(questions.size());
  TForm1* f = form;
  struct Step {
    const char* name;
    // A pointer to member, so each step names its button and the loop resolves it on the form.
    TButton* TForm1::*button;
    int ordinal;
    std::int32_t id;  // of the shown question
    bool answerOn, nextOn, running;
  };
  const std::int32_t firstId = questions.front().id, lastId = questions.back().id;
  // "prior" on the first question stays at 1. "last" turns "next" off. "next" on the last question
  // turns off answering and stops the stopwatch. The next press is skipped and leaves that state
  // unchanged.
  const Step steps[] = {
      {"prior on the first", &TForm1::Button3, 1, firstId, true, true, true},
      {"next", &TForm1::Button2, 2, questions[1].id, true, true, true},
      {"first", &TForm1::Button4, 1, firstId, true, true, true},
      {"last", &TForm1::Button5, size, lastId, true, false, true},
      {"prior", &TForm1::Button3, size - 1, questions[std::size_t(size - 2)].id, true, true, true},
      {"next to the last", &TForm1::Button2, size, lastId, true, true, true},
      {"next on the last", &TForm1::Button2, size, lastId, false, false, false},
      {"next, now disabled", &TForm1::Button2, size, lastId, false, false, false},
  };
  int second = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The clock moves 50 s each step, so every button press happens at a new time.
    setClock(ansClock(second += 50));
    // The timer is stopped first, so a running stopwatch afterwards proves the button restarted
    // it.
    f->Timer1->SetInterval(0);
    Press(f->*(s.button));
    ASSERT_TRUE(errors.empty()) << ansText8(errors[0]);
    EXPECT_EQ(f->QuestionOrdinal(), s.ordinal);
    EXPECT_EQ(ansText8(f->edtSnow->Text()), std::to_string(s.ordinal));
    EXPECT_EQ(ansText8(f->dbeID->Text()), std::to_string(s.id));
    EXPECT_EQ(f->Button1->Enabled(), s.answerOn);
    EXPECT_EQ(f->Button2->Enabled(), s.nextOn);
    EXPECT_EQ(f->Timer1->Interval(), s.running ? 100 : 0);
  }
}

// The learner clicks "解答": the click gives the button the keyboard, the
// answer disables it, and the keyboard goes where the learner goes next.
TEST_F(TessAnswer, AfterAnAnswerTheKeyboardIsWhereTheLearnerGoesNext) {
  // Answering by a real mouse click checks where keyboard focus ends up after the answer disables
  // the button.
  BuildBank();
  Open();
  Ask(10);
  const auto answerByClick = [this] {
    form->cbxAns->SetItemIndex(0);
    // A real click focuses the button; a synthetic one leaves that to us.
    form->Button1->SetFocus();
    ASSERT_TRUE(form->Button1->Focused());
    // Clicks the centre of Button1, in form coordinates.
    const TRect r = ControlRect(form->Button1, form);
    ProbeClick(form, r.Left + r.Width() / 2, r.Top + r.Height() / 2);
    ASSERT_TRUE(errors.empty()) << ansText8(errors[0]);
    ASSERT_FALSE(form->Button1->Enabled());
  };
  answerByClick();
  // Focus moves to "next" and not to the revealed answer field.
  EXPECT_TRUE(form->Button2->Focused());
  EXPECT_FALSE(form->dbeCorrect->Focused());
  // Saves the focused window as an artifact for visual inspection.
  SaveScreenshot(form, Artifact("answered-focus-next.png"));
  // On the last question "次問題" is off: the keyboard goes to the tabs.
  Press(form->Button5);
  ASSERT_FALSE(form->Button2->Enabled());
  answerByClick();
  EXPECT_TRUE(form->PageControl1->Focused());
  EXPECT_FALSE(form->dbeCorrect->Focused());
}

// The grid's mouse-move handler and ResetAnswerView both return tab 2 to asking, but they differ
// in what they keep.
TEST_F(TessAnswer, ResetsReturnToAskingAndKeepTheOrdinal) {
  BuildBank();
  Open();
  // Moving to question 2 first lets the test show that the reset keeps ordinal 2.
  Press(form->Button2);
  Ask(30);
  form->cbxAns->SetItemIndex(1);
  Press(form->Button1);
  ASSERT_FALSE(form->Button1->Enabled());

  // The mouse over the list grid: asking again, ordinal and stopwatch kept.
  form->dbgQuestSelectMouseMove(nullptr, 0, 5, 5);
  EXPECT_TRUE(form->Button1->Enabled());
  EXPECT_TRUE(form->cbxAns->Enabled());
  EXPECT_EQ(form->cbxAns->ItemIndex(), -1);
  EXPECT_EQ(ansText8(form->edtHantei->Text()), "");
  // The explanation fields go back to clWindow, so their text is hidden again.
  EXPECT_EQ(form->dbeCorrect->Font().Color, clWindow);
  EXPECT_EQ(form->dbmExplain_state->Font().Color, clWindow);
  EXPECT_EQ(form->dbmPoint->Font().Color, clWindow);
  EXPECT_FALSE(form->dbiExpain_fig->Visible());
  EXPECT_EQ(form->QuestionOrdinal(), 2);
  // The stopwatch is not restarted and keeps the 30 s it showed at the answer.
  EXPECT_EQ(form->Timer1->Interval(), 0);
  EXPECT_EQ(ansText8(form->edtTimer->Text()), "00:00:30");

  // A selection's reset: counters from the selection, ordinal 1.
  form->ResetAnswerView();
  EXPECT_EQ(form->QuestionOrdinal(), 1);
  for (TEdit* e : {form->edtRC, form->edtSall}) EXPECT_EQ(ansText8(e->Text()), std::to_string(questions.size()));
  EXPECT_EQ(ansText8(form->edtSnow->Text()), "1");
}

// Each check button sends one ckmark update. The field shows ◆ after "check" and nothing after
// "uncheck".
TEST_F(TessAnswer, CheckOnAndOffSendTheUpdateAndShowTheMark) {
  BuildBank();
  Open();
  const std::size_t sentBefore = Sent().size();
  Press(form->Button11);
  EXPECT_EQ(ansText8(form->dbeCheck->Text()), "◆");
  Press(form->Button12);
  EXPECT_EQ(ansText8(form->dbeCheck->Text()), "");
  ASSERT_TRUE(errors.empty()) << ansText8(errors[0]);
  ASSERT_EQ(Sent().size(), sentBefore + 2);
  for (std::size_t i = sentBefore; i < Sent().size(); ++i)
    EXPECT_EQ(ansText8(Sent()[i]), "update QBNK set ckmark=? where id=?\r\n");
}

// A failing append must undo the two updates already sent and report exactly one error.
TEST_F(TessAnswer, AFailedAppendRollsBackAndReachesTheErrorDialog) {
  BuildBank();
  Open();
  // The answer records now go to a table without the record's fields, so
  // the append fails after both updates were sent.
  TnxTable* rec = form->tblAnsRecord;
  rec->Close();
  rec->SetTableName(u"qbnk:gcount");
  rec->Open();
  // The substitute table may already hold rows, so the test compares counts instead of expecting
  // zero.
  const int rowsBefore = rec->RecordCount();
  Ask(20);
  const std::size_t sentBefore = Sent().size();
  form->cbxAns->SetItemIndex(0);
  Press(form->Button1);
  ASSERT_EQ(errors.size(), 1u);
  // Exactly the two updates. Nothing after the failed append is sent.
  ASSERT_EQ(Sent().size(), sentBefore + 2);  // the updates, nothing after
  EXPECT_FALSE(form->nxDatabase1->InTransaction());
  // The append has been cancelled and the table is back in browse state.
  EXPECT_EQ(rec->State(), dsBrowse);
  EXPECT_EQ(rec->RecordCount(), rowsBefore);
  EXPECT_EQ(ansText8(form->edtAnsRC->Text()), "0");
  // The bank file: both updates undone, no answer record.
  Close();
  const auto bank = readTable(folder, kTessBankTable, {u"ID", u"HANTEI", u"study_date"});
  ASSERT_FALSE(bank.empty());
  for (const auto& row : bank) {
    // Every question's judgement and study date are still null, so both updates were rolled back.
    EXPECT_TRUE(row[1].isNull()) << row[0].toInt32();
    EXPECT_TRUE(row[2].isNull()) << row[0].toInt32();
  }
  EXPECT_TRUE(readTable(folder, kTessRecordTable, {u"id"}).empty());
}

// What an answer and the check buttons leave in the bank file, read back
// through an engine of its own after the window has closed.
TEST_F(TessAnswer, AnswersAndCheckMarksReachTheBankFile) {
  // Two answers and the check buttons are applied, then the bank and record tables are read back
  // from disk.
  BuildBank();
  Open();
  auto choose = [&](const UnicodeString& aChoice) {
    const std::vector<UnicodeString> choices = form->cbxAns->Items();
    form->cbxAns->SetItemIndex(static_cast<int>(std::find(choices.begin(), choices.end(), aChoice) - choices.begin()));
  };
  // Question 1 (correct ア) answered right after 1:45 and checked; question
  // 2 (correct イ) answered wrong after 0:30, checked and unchecked.
  Ask(105);
  choose(u"ア");
  Press(form->Button1);
  Press(form->Button11);
  // Moving to question 2 at 200 s restarts the stopwatch there. The tick at 230 s then gives 30 s
  // on the stopwatch.
  setClock(ansClock(200));
  Press(form->Button2);
  ASSERT_EQ(ansText8(form->dbeID->Text()), "2");
  setClock(ansClock(230));
  form->Timer1->OnTimer(form->Timer1);
  // Question 2's correct choice is イ, so ア is judged wrong.
  choose(u"ア");
  Press(form->Button1);
  // Checking and then unchecking leaves a single space in CKMARK on disk, although the field shows
  // nothing.
  Press(form->Button11);
  Press(form->Button12);
  ASSERT_TRUE(errors.empty()) << ansText8(errors[0]);
  Close();

  const DateTime today = encodeDate(2025, 4, 20);
  const auto bank = readTable(folder, kTessBankTable, {u"ID", u"HANTEI", u"study_date", u"CKMARK"});
  // One bank row per question, indexed below by id − 1. The id check on each row confirms that
  // order.
  ASSERT_EQ(bank.size(), questions.size());
  struct Stored {
    int id;
    const char16_t* hantei;  // null: never answered
    const char16_t* ckmark;  // null: never checked
  };
  // Question 3 was never touched, so all its fields stay null.
  const Stored stored[] = {{1, u"○", u"◆"}, {2, u"×", u" "}, {3, nullptr, nullptr}};
  for (const Stored& s : stored) {
    SCOPED_TRACE(s.id);
    const auto& row = bank[std::size_t(s.id - 1)];
    ASSERT_EQ(row[0].toInt32(), s.id);
    if (s.hantei) {
      EXPECT_EQ(ansText8(row[1].toString()), ansText8(s.hantei));
      // study_date on disk is the bare day number, with no time part.
      EXPECT_DOUBLE_EQ(row[2].toDouble(), today);
    } else {
      EXPECT_TRUE(row[1].isNull());
      EXPECT_TRUE(row[2].isNull());
    }
    if (s.ckmark)
      EXPECT_EQ(ansText8(row[3].toString()), ansText8(s.ckmark));
    else
      EXPECT_TRUE(row[3].isNull());
  }
  const auto records = readTable(folder, kTessRecordTable,
                                 {u"id", u"exam_name", u"ans", u"hantei", u"mis", u"date_time", u"study_date", u"ans_time"});
  // One record per answer, in the order they were given.
  ASSERT_EQ(records.size(), 2u);
  struct Record {
    int id;
    const char* exam;
    const char* hantei;
    int mis;
    int seconds;  // on the stopwatch
    int at;       // clock seconds from 10:00:00
  };
  // For question 1 the stopwatch and the clock both read 105 s, because the stopwatch started at
  // 10:00:00. For question 2 the stopwatch reads 30 s and the clock 230 s.
  const Record expected[] = {{1, "2024年ミルフェタ1", "○", 0, 105, 105}, {2, "2023年ミルフェタ2", "×", 1, 30, 230}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& r = records[i];
    EXPECT_EQ(r[0].toInt32(), expected[i].id);
    EXPECT_EQ(ansText8(r[1].toString()), expected[i].exam);
    EXPECT_EQ(ansText8(r[2].toString()), "ア");
    EXPECT_EQ(ansText8(r[3].toString()), expected[i].hantei);
    EXPECT_EQ(r[4].toInt32(), expected[i].mis);
    // 1e-8 days is about 0.86 ms, a tolerance for the round trip through the file.
    EXPECT_NEAR(r[5].toDouble(), ansClock(expected[i].at), 1e-8);
    EXPECT_DOUBLE_EQ(r[6].toDouble(), today);
    // The stopwatch time is stored as a fraction of a day, for example 30 / 86400.
    EXPECT_NEAR(r[7].toDouble(), expected[i].seconds / 86400.0, 1e-8);
  }
}

// Counts drawn pixels in six controls before and after the answer, and saves both screens as
// artifacts.
TEST_F(TessAnswer, TabTwoAskingAndAnsweredSnapshots) {
  BuildBank();
  Open();
  Ask(65);
  // Lets pending painting finish, so the grabs show the final image.
  Settle();
  SaveScreenshot(form, Artifact("answer-tab2-asking.png"));
  // Pixels drawn inside a control, clear of its frame and scroll bar, that
  // differ from its background (the window colour for texts, the corner
  // for pictures).
  const TRgb window = ColorToRgbTriple(clWindow);
  auto ink = [&](TControl* aControl, bool aPicture) {
    const TSnapshot snap = GrabControl(aControl);
    // Memos leave 24 px on the right for their scroll bar. Other controls leave 4 px. Every side
    // is inset by 4 px, clear of the frame.
    const int scroll = objectAs<TDBMemo>(aControl) ? 24 : 4;
    // A picture's background is taken as its top-left pixel. A text control's background is the
    // window colour.
    return snap.CountOther({4, 4, snap.Width - scroll, snap.Height - 4}, aPicture ? snap.At(0, 0) : window);
  };
  struct Shown {
    TControl* control;
    bool picture;
    bool whileAsking;  // drawn before the answer
  };
  // The question, the answer list and the question figure are drawn while asking. The explanation,
  // the point and the correct answer are drawn only after the answer.
  const Shown shown[] = {{form->dbmQuest_state, false, true},   {form->dbmAnswer, false, true},
                         {form->dbiQuest_fig, true, true},      {form->dbmExplain_state, false, false},
                         {form->dbmPoint, false, false},        {form->dbeCorrect, false, false}};
  for (const Shown& s : shown) {
    SCOPED_TRACE(ansText8(s.control->Name()));
    if (s.whileAsking)
      EXPECT_GT(ink(s.control, s.picture), 20);
    else
      EXPECT_EQ(ink(s.control, s.picture), 0) << "text pixels in a hidden edit";
  }
  EXPECT_FALSE(form->dbiExpain_fig->Visible());

  form->cbxAns->SetItemIndex(0);
  Press(form->Button1);
  Settle();
  SaveScreenshot(form, Artifact("answer-tab2-answered.png"));
  EXPECT_TRUE(errors.empty());
  for (const Shown& s : shown) {
    SCOPED_TRACE(ansText8(s.control->Name()));
    // After the answer all six controls show content.
    EXPECT_GT(ink(s.control, s.picture), 20);
  }
  // Question 1's explanation figure: a blue box and arrow.
  ASSERT_TRUE(form->dbiExpain_fig->Visible());
  const TSnapshot figure = GrabControl(form->dbiExpain_fig);
  // More than 100 pixels of the explanation figure differ from its corner colour.
  EXPECT_GT(figure.CountOther({0, 0, figure.Width, figure.Height}, figure.At(0, 0)), 100);
}

// Captions, hints, choices and colours of tab 2 as the window first opens, before any answer.
TEST_F(TessAnswer, TabTwoTextsAndColours) {
  BuildBank();
  Open();
  struct Caption {
    TButton* button;
    const char* text;
  };
  const Caption captions[] = {{form->Button1, "解答"},           {form->Button2, "次問題"},
                              {form->Button3, "前の問題"},       {form->Button4, "最初の問題"},
                              {form->Button5, "最後の問題"},     {form->Button11, "チェックをつける"},
                              {form->Button12, "チェックをはずす"}};
  for (const Caption& c : captions) EXPECT_EQ(ansText8(c.button->Caption()), c.text);
  EXPECT_EQ(ansText8(form->cbxAns->Hint()), "回答を選択してください。");
  EXPECT_EQ(form->cbxAns->Items(), (std::vector<UnicodeString>{u"ア", u"イ", u"ウ", u"エ"}));
  // The stopwatch has not run yet, because tab 2 has not been shown.
  EXPECT_EQ(ansText8(form->edtTimer->Text()), "00:00:00");
  EXPECT_EQ(form->edtTimer->Font().Color, clGreen);
  EXPECT_EQ(form->edtSnow->Font().Color, clNavy);
  EXPECT_EQ(form->edtSall->Font().Color, clNavy);
  EXPECT_EQ(form->dbeCheck->Font().Color, clRed);
  EXPECT_FALSE(form->dbeHantei->Visible());
  EXPECT_FALSE(form->dbnQuestAns->Visible());
  // The correct answer is hidden by drawing it in the window colour.
  EXPECT_EQ(form->dbeCorrect->Font().Color, clWindow);
  EXPECT_FALSE(form->dbiExpain_fig->Visible());
  EXPECT_EQ(ansText8(form->dbeID->Text()), std::to_string(questions[0].id));
}

}  // namespace
