// Tab 2: the shown question, answering, judging and recording, navigation
// through the selection and the check marks.
#include <cmath>

#include "FormTessarine.h"
#include "FormTessarineInt.h"
#include "plFormat.h"

using namespace platform;
using namespace tessarine;

namespace {

// The memos' font: Tahoma at aHeight in the window's text colour; every memo on this tab uses
// height 16.
TFont answerFont(int aHeight) { return TFont{u"Tahoma", aHeight, clWindowText, false}; }

}  // namespace

// Builds the answer page and stores its controls in the form's fields, which the handlers below
// and growAnswerTab use. growAnswerTab also picks controls by their design bounds: Left 630 or
// more is the right column, and Top 785 or more is the button rows. Moving a control here
// therefore changes how it grows and shrinks.
void TForm1::CreateAnswerTab(TTabSheet* aTab) {
  // A read-only box bound to field aField of dsoQuestSelect, one font height plus 10 tall, so it
  // follows the selection's current record as the hidden navigator moves it.
  auto dbEdit = [this, aTab](const char16_t* aName, const char16_t* aField, int aLeft, int aTop, int aWidth) {
    TDBEdit* edit = create<TDBEdit>(this);
    edit->SetName(aName);
    edit->SetParent(aTab);
    edit->SetBounds(aLeft, aTop, aWidth, aTab->Font().Height + 10);
    edit->SetDataSource(dsoQuestSelect);
    edit->SetDataField(aField);
    edit->SetReadOnly(true);
    // The read-only boxes take a click; the Tab key goes from the choice
    // box to the buttons.
    edit->SetTabStop(false);
    return edit;
  };
  // A read-only memo bound to aField of dsoQuestSelect at the caller's size.
  auto dbMemo = [this, aTab](const char16_t* aName, const char16_t* aField, int aLeft, int aTop, int aWidth,
                             int aHeight) {
    TDBMemo* memo = create<TDBMemo>(this);
    memo->SetName(aName);
    memo->SetParent(aTab);
    memo->SetBounds(aLeft, aTop, aWidth, aHeight);
    memo->SetFont(answerFont(16));
    memo->SetDataSource(dsoQuestSelect);
    memo->SetDataField(aField);
    memo->SetReadOnly(true);
    return memo;
  };
  // Every figure gets the same 610 by 210 box, scaled proportionally, so a large picture fits
  // without cropping.
  auto dbImage = [this, aTab](const char16_t* aName, const char16_t* aField, int aLeft, int aTop) {
    TDBImage* image = create<TDBImage>(this);
    image->SetName(aName);
    image->SetParent(aTab);
    image->SetBounds(aLeft, aTop, 610, 210);
    image->SetDataSource(dsoQuestSelect);
    image->SetDataField(aField);
    image->SetProportional(true);
    return image;
  };
  // A button 34 pixels tall; the caller wires its OnClick.
  auto button = [this, aTab](const char16_t* aName, const char16_t* aCaption, int aLeft, int aTop, int aWidth) {
    TButton* b = create<TButton>(this);
    b->SetName(aName);
    b->SetParent(aTab);
    b->SetCaption(aCaption);
    b->SetBounds(aLeft, aTop, aWidth, 34);
    return b;
  };

  // Top bar: the question's identity.
  AddLabel(aTab, u"ID", 10, 12);
  // dbeID's text is the question's key: RecordAnswer and SetCheckMark convert it for nowid, and
  // Button2Click compares it before and after a move to find the end of the selection.
  dbeID = dbEdit(u"dbeID", u"ID", 40, 8, 70);
  AddLabel(aTab, u"試験", 120, 12);
  dbeExam_name = dbEdit(u"dbeExam_name", u"EXAM_NAME", 170, 8, 230);
  AddLabel(aTab, u"問題", 410, 12);
  dbeNumber = dbEdit(u"dbeNumber", u"NUMBER", 460, 8, 50);
  AddLabel(aTab, u"キーワード", 520, 12);
  dbeKeyword = dbEdit(u"dbeKeyword", u"KEYWORD", 630, 8, 630);
  AddLabel(aTab, u"分類", 10, 52);
  dbeCategory_number = dbEdit(u"dbeCategory_number", u"category_number", 60, 48, 40);
  dbeCategory = dbEdit(u"dbeCategory", u"CATEGORY", 105, 48, 300);
  dbeCategory_main = dbEdit(u"dbeCategory_main", u"category_main", 410, 48, 230);
  // Shows CKMARK in red. Button11Click and Button12Click write its text directly, so the mark
  // changes on screen without a reload.
  dbeCheck = dbEdit(u"dbeCheck", u"CKMARK", 650, 48, 40);
  dbeCheck->SetFontColor(clRed);
  dbeCheck->SetColor(clMenu);
  // Bound to HANTEI but hidden; the judgement the learner sees is the unbound edtHantei.
  dbeHantei = dbEdit(u"dbeHantei", u"HANTEI", 700, 48, 40);
  dbeHantei->SetVisible(false);

  AddLabel(aTab, u"タイマー", 760, 52);
  // RecordAnswer parses this text with strToTime as ans_time, so the stopwatch must keep it in an
  // "hh:mm:ss" form.
  edtTimer = AddCounter(aTab, u"edtTimer", 860, 48, 120);
  edtTimer->SetAlignment(taCenter);
  edtTimer->SetText(u"00:00:00");
  edtTimer->SetFontColor(clGreen);
  // edtSnow and edtSall show the question's ordinal and the selection's size; the navigation
  // handlers and ResetAnswerView keep them current.
  edtSnow = AddCounter(aTab, u"edtSnow", 1000, 48, 70);
  edtSnow->SetFontColor(clNavy);
  AddLabel(aTab, u"／", 1076, 52, clNavy);
  edtSall = AddCounter(aTab, u"edtSall", 1100, 48, 70);
  edtSall->SetFontColor(clNavy);
  // None of the counters takes the focus, so Tab goes straight from the choices to the buttons.
  for (TEdit* counter : {edtTimer, edtSnow, edtSall}) counter->SetTabStop(false);

  // Left: the question and its choices; right: the explanation and point.
  dbmQuest_state = dbMemo(u"dbmQuest_state", u"QUEST_STATE", 10, 90, 610, 250);
  // The question's figure sits between its text and the choices.
  dbiQuest_fig = dbImage(u"dbiQuest_fig", u"QUEST_FIG", 10, 345);
  // The choices' box holds four choices of two lines each without a scroll.
  dbmAnswer = dbMemo(u"dbmAnswer", u"ANSWER", 10, 560, 610, 220);
  dbmExplain_state = dbMemo(u"dbmExplain_state", u"EXPLAIN_STATE", 640, 90, 610, 250);
  dbiExpain_fig = dbImage(u"dbiExpain_fig", u"EXPLAIN_FIG", 640, 345);
  dbmPoint = dbMemo(u"dbmPoint", u"POINT", 640, 560, 610, 220);

  // The four choices. ItemIndex -1 means no choice yet. Button1Click compares the box's Text with
  // the CORRECT field, so stored answers must be spelled as these items.
  cbxAns = create<TComboBox>(this);
  cbxAns->SetName(u"cbxAns");
  cbxAns->SetParent(aTab);
  cbxAns->SetBounds(10, 795, 90, 34);
  cbxAns->SetItems({u"ア", u"イ", u"ウ", u"エ"});
  cbxAns->SetHint(u"回答を選択してください。");
  Button1 = button(u"Button1", u"解答", 110, 795, 100);
  AddLabel(aTab, u"正解は", 230, 800);
  // Hidden until the answer is judged, so the correct answer is not shown while asking.
  dbeCorrect = dbEdit(u"dbeCorrect", u"CORRECT", 310, 795, 50);
  // Unbound: it holds the judgement mark, which RecordAnswer writes both into QBNK and into the
  // answer record.
  edtHantei = create<TEdit>(this);
  edtHantei->SetName(u"edtHantei");
  edtHantei->SetParent(aTab);
  edtHantei->SetBounds(370, 795, 50, aTab->Font().Height + 10);
  edtHantei->SetReadOnly(true);
  edtHantei->SetAlignment(taCenter);
  edtHantei->SetTabStop(false);

  Button2 = button(u"Button2", u"次問題", 10, 850, 140);
  Button3 = button(u"Button3", u"前の問題", 160, 850, 140);
  Button4 = button(u"Button4", u"最初の問題", 310, 850, 160);
  Button5 = button(u"Button5", u"最後の問題", 480, 850, 160);
  Button11 = button(u"Button11", u"チェックをつける", 760, 850, 240);
  Button12 = button(u"Button12", u"チェックをはずす", 1010, 850, 240);
  // Each button calls its handler on this form.
  Button1->OnClick = TNotifyEvent::Of<&TForm1::Button1Click>(this);
  Button2->OnClick = TNotifyEvent::Of<&TForm1::Button2Click>(this);
  Button3->OnClick = TNotifyEvent::Of<&TForm1::Button3Click>(this);
  Button4->OnClick = TNotifyEvent::Of<&TForm1::Button4Click>(this);
  Button5->OnClick = TNotifyEvent::Of<&TForm1::Button5Click>(this);
  Button11->OnClick = TNotifyEvent::Of<&TForm1::Button11Click>(this);
  Button12->OnClick = TNotifyEvent::Of<&TForm1::Button12Click>(this);

  // A hidden navigator: the navigation handlers move the selection's cursor through its BtnClick,
  // and every control bound to dsoQuestSelect follows.
  dbnQuestAns = create<TDBNavigator>(this);
  dbnQuestAns->SetName(u"dbnQuestAns");
  dbnQuestAns->SetParent(aTab);
  dbnQuestAns->SetDataSource(dsoQuestSelect);
  dbnQuestAns->SetVisible(false);

  // Start-up: asking, with the answer's texts hidden.
  HideAnswerText(dbmExplain_state);
  HideAnswerText(dbmPoint);
  HideAnswerText(dbeCorrect);
  dbiExpain_fig->SetVisible(false);
}

// Undone by RevealAnswerText, which clears the concealment before it restores the colour.
void TForm1::HideAnswerText(TControl* aText) {
  // Drawn in the background colour, and kept from the focus, the mouse and
  // the keys: a selection would draw it in the selection's colours.
  aText->SetFontColor(clWindow);
  aText->SetConcealed(true);
}

// aColor is the text's shown colour: the window text colour for the explanation and the correct
// answer, navy for the point.
void TForm1::RevealAnswerText(TControl* aText, TColor aColor) {
  aText->SetConcealed(false);
  aText->SetFontColor(aColor);
}

// Returns the panel to asking: explanation, point, figure and correct answer hidden, no choice, no
// judgement. aNextEnabled is false only from Button5Click, where the last question has no next
// one.
void TForm1::ResetAnswerPanel(bool aNextEnabled) {
  HideAnswerText(dbmExplain_state);
  HideAnswerText(dbmPoint);
  dbiExpain_fig->SetVisible(false);
  // Once recording stopped, no answer can be given again.
  Button1->SetEnabled(!fmRecordingStopped);
  cbxAns->SetEnabled(!fmRecordingStopped);
  // With no choice, Button1Click's guard refuses to judge until one is picked.
  cbxAns->SetItemIndex(-1);
  HideAnswerText(dbeCorrect);
  // Clears the last judgement so a new question starts without a mark.
  edtHantei->SetText(u"");
  Button2->SetEnabled(aNextEnabled);
}

// Resets the page after a new selection: the menu's count and the "of all" counter both show the
// selection's RecordCount, and the ordinal restarts at 1.
void TForm1::ResetAnswerView() {
  const UnicodeString rows = fromUtf8(std::to_string(qryQuestSelect->RecordCount()));
  edtRC->SetText(rows);
  ResetAnswerPanel();
  fmOrdinal = 1;
  edtSall->SetText(rows);
  edtSnow->SetText(u"1");
}

// Judges the chosen answer against CORRECT, shows the explanation, records the answer, then
// reloads the rate queries and the statistics. Without a choice it only shows a message.
void TForm1::Button1Click(TObject*) {
  if (cbxAns->ItemIndex() < 0) {
    ShowMessage(u"解答が選択されていません");
    return;
  }
  // Stopped first, so edtTimer holds the answer's time when RecordAnswer reads it.
  StopStopwatch();
  RevealAnswerText(dbmExplain_state, clWindowText);
  RevealAnswerText(dbmPoint, clNavy);
  dbiExpain_fig->SetVisible(true);
  // The keyboard goes where the learner goes next, before "解答" is
  // disabled: left to itself it would land in the read-only correct-answer
  // box with its text selected. At the end of the selection that is
  // another tab.
  if (Button2->Enabled())
    Button2->SetFocus();
  else
    PageControl1->SetFocus();
  Button1->SetEnabled(false);
  cbxAns->SetEnabled(false);
  RevealAnswerText(dbeCorrect, clWindowText);
  // MIS is 1 for a wrong answer and 0 for a correct one.
  int mis = 0;
  // For example, a choice of "ウ" with CORRECT "ウ" gives the correct mark in blue and mis 0; "イ"
  // gives the wrong mark in red and mis 1.
  if (cbxAns->Text() == dbeCorrect->Text()) {
    edtHantei->SetText(kTessCorrectMark);
    edtHantei->SetFontColor(clBlue);
  } else {
    edtHantei->SetText(kTessWrongMark);
    edtHantei->SetFontColor(clRed);
    mis = 1;
  }
  // If recording throws, the exception leaves here, and the counter and query reloads below are
  // skipped even though the panel already shows the answer.
  RecordAnswer(mis);

  // The history count, read after the append.
  edtAnsRC->SetText(fromUtf8(std::to_string(tblAnsRecord->RecordCount())));
  // Each rate query gets its text again, so the grids and charts include this answer; the exam and
  // date queries reuse their start-up texts.
  ChangeQuery(qryQuestCRate, {kQuestCRateAfterAnswer});
  ChangeQuery(qryMcatCRate, {kMcatCRateAfterAnswer});
  ChangeQuery(qryExamCRate, {kExamCRateText});
  ChangeQuery(qryAnsDateCRate, {kAnsDateCRateText});
  // Moves the date-rate grid's cursor to its last row.
  DBNavigator5->BtnClick(nbLast);
  RefreshCategoryStats();
}

// Writes one answer: the judgement and study date into QBNK for this id, and a new row in the
// answer history. It does nothing once recording has stopped.
void TForm1::RecordAnswer(int aMis) {
  if (fmRecordingStopped) return;
  // The judgement, the date and the answer record stand or fall together,
  // so the statistics never disagree with the history. The id converts
  // before anything is written: an empty selection writes nothing.
  const double id = strToFloat(dbeID->Text());
  // Truncating the day count drops the time of day: 2.75 days becomes 2.0, midnight of that day.
  const DateTime today = std::trunc(now());
  nxDatabase1->StartTransaction();
  try {
    // The two updates and the append share one transaction; either one failing rolls back the
    // others.
    qryHanteiRecord->ParamByName(u"nowhantei").SetAsString(edtHantei->Text());
    qryHanteiRecord->ParamByName(u"nowid").SetAsFloat(id);
    qryHanteiRecord->ExecSQL();
    qryAnsDateRecord->ParamByName(u"nowstudy_date").SetAsDate(today);
    qryAnsDateRecord->ParamByName(u"nowid").SetAsFloat(id);
    qryAnsDateRecord->ExecSQL();
    // Append puts the history table in insert state; the catch cancels the row only while it is
    // still inserting.
    tblAnsRecord->Append();
    tblAnsRecord->FieldByName(u"EXAM_NAME")->SetAsString(dbeExam_name->Text());
    // strToInt on a non-numeric NUMBER or category number throws, which rolls back both updates.
    tblAnsRecord->FieldByName(u"NUMBER")->SetAsInteger(strToInt(dbeNumber->Text()));
    tblAnsRecord->FieldByName(u"CATEGORY")->SetAsString(dbeCategory->Text());
    tblAnsRecord->FieldByName(u"category_number")->SetAsInteger(strToInt(dbeCategory_number->Text()));
    tblAnsRecord->FieldByName(u"CATEGORY_main")->SetAsString(dbeCategory_main->Text());
    tblAnsRecord->FieldByName(u"KEYWORD")->SetAsString(dbeKeyword->Text());
    tblAnsRecord->FieldByName(u"ANS")->SetAsString(cbxAns->Text());
    tblAnsRecord->FieldByName(u"HANTEI")->SetAsString(edtHantei->Text());
    // DATE_TIME keeps the full time of the answer, while study_date below keeps only the day, so a
    // day's answers group together.
    tblAnsRecord->FieldByName(u"DATE_TIME")->SetAsDateTime(now());
    tblAnsRecord->FieldByName(u"ID")->SetAsInteger(strToInt(dbeID->Text()));
    tblAnsRecord->FieldByName(u"MIS")->SetAsInteger(aMis);
    tblAnsRecord->FieldByName(u"study_date")->SetAsDateTime(today);
    // The stopwatch text as a time of day, for example "00:01:35". The history grid colours rows
    // whose ans_time is over 89 000 ms.
    tblAnsRecord->FieldByName(u"ans_time")->SetAsDateTime(strToTime(edtTimer->Text()));
    // The move to the last row comes before Commit, so the new row's handling happens inside the
    // transaction.
    dbnAnsRecord->BtnClick(nbLast);
    nxDatabase1->Commit();
  } catch (...) {
    if (tblAnsRecord->State() == dsInsert) tblAnsRecord->Cancel();
    nxDatabase1->Rollback();
    throw;
  }
}

// Moves to the next question. The end of the selection is found when the ID stays the same after
// nbNext: at the last record the cursor does not move, so the stopwatch is stopped and both
// answering and Next are disabled.
void TForm1::Button2Click(TObject*) {
  const UnicodeString before = dbeID->Text();
  dbnQuestAns->BtnClick(nbNext);
  // Restarted before the check; at the end it is stopped again at once.
  RestartStopwatch();
  if (dbeID->Text() == before) {
    StopStopwatch();
    Button1->SetEnabled(false);
    Button2->SetEnabled(false);
    return;
  }
  // The panel is reset only after a real move, so at the end the judged answer stays in view.
  ResetAnswerPanel();
  ++fmOrdinal;
  edtSnow->SetText(fromUtf8(std::to_string(fmOrdinal)));
  // The next answer is picked from the keyboard where the last one was.
  FocusChoice();
}

// ResetAnswerPanel disables the box once recording has stopped; the focus then stays where it is.
void TForm1::FocusChoice() {
  if (cbxAns->Enabled()) cbxAns->SetFocus();
}

// Moves to the previous question. At the first record nbPrior does not move, and the ordinal stays
// at 1 instead of dropping to 0.
void TForm1::Button3Click(TObject*) {
  ResetAnswerPanel();
  dbnQuestAns->BtnClick(nbPrior);
  RestartStopwatch();
  if (fmOrdinal != 1) --fmOrdinal;
  edtSnow->SetText(fromUtf8(std::to_string(fmOrdinal)));
  FocusChoice();
}

// Moves to the first question and restarts the ordinal at 1.
void TForm1::Button4Click(TObject*) {
  ResetAnswerPanel();
  dbnQuestAns->BtnClick(nbFirst);
  RestartStopwatch();
  fmOrdinal = 1;
  edtSnow->SetText(u"1");
  FocusChoice();
}

// Moves to the last question with Next disabled.
void TForm1::Button5Click(TObject*) {
  ResetAnswerPanel(false);
  dbnQuestAns->BtnClick(nbLast);
  RestartStopwatch();
  // The ordinal becomes the selection's size; for example, a selection of 40 questions shows "40".
  fmOrdinal = qryQuestSelect->RecordCount();
  edtSnow->SetText(fromUtf8(std::to_string(fmOrdinal)));
  FocusChoice();
}

// Stores aMark as CKMARK of the question in dbeID; nothing is stored once recording has stopped.
void TForm1::SetCheckMark(const UnicodeString& aMark) {
  if (fmRecordingStopped) return;
  qryCheckOnOff->ParamByName(u"nowckmark").SetAsString(aMark);
  qryCheckOnOff->ParamByName(u"nowid").SetAsFloat(strToFloat(dbeID->Text()));
  qryCheckOnOff->ExecSQL();
}

// The mark shows in the box at once and is stored in QBNK.
void TForm1::Button11Click(TObject*) {
  dbeCheck->SetText(kTessCheckMark);
  SetCheckMark(kTessCheckMark);
}

// The box shows empty, while the stored CKMARK becomes a single space.
void TForm1::Button12Click(TObject*) {
  dbeCheck->SetText(u"");
  SetCheckMark(u" ");
}

// Every mouse move over the selection grid puts the answer panel back to asking.
void TForm1::dbgQuestSelectMouseMove(TObject*, TShiftState, int, int) { ResetAnswerPanel(); }
