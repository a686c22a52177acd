// The walk: the real program (the window with its own SQL engine) on a
// fresh sample bank, headless, with a fixed clock, driven as a learner would
// through the window layer's probe. Every step leaves a screenshot
// build/test-artifacts/app/walk-NN-<step>.png, numbered in walking order;
// every tab's Japanese texts must be drawn by the CJK font, glyph for glyph.
// On the way the learner selects questions on the menu, shows one from the
// history, lists the points of a category and exports both CSV files.
//
// The screen walks run the program as shown on a laptop's screen (1366 x
// 768), the smallest one it serves (1280 x 720) and a desktop's (1920 x
// 1080): as CTest's test_app_walk_<size>,
// which starts the tests on a headless screen of that size (NX_TEST_SCREEN);
// elsewhere they skip. Every control of every tab is brought on screen (by
// the keyboard's focus where it takes it, else by scrolling its page) and a
// click there reaches it; then a question is answered by mouse and keys.
// On every screen the answer page shows the question, the choice, 解答, the
// judgement, 次問題 and the check buttons at once (on entering, after an
// answer, after 次問題), and the hidden answer texts cannot be focused or
// selected before the judgement. The scroll bar of a page covers nothing;
// the menu's count of a selection shows after 選択実行 in every panel.
// Screenshots: build/test-artifacts/app/screen-<size>-tabNN[-end].png and
// screen-<size>-answered / -next / -next-by-keys.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "FormTessarineInt.h"
#include "TessBankSchema.h"
#include "TessWindowFixture.h"
#include "plDBChart.h"
#include "plDBCtrls.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

std::string walk8(const UnicodeString& aText) { return toUtf8(aText); }

DateTime walkClock(int aSecond) { return encodeDateTime(2025, 4, 20, 9, 0, 0, 0) + aSecond / 86400.0; }

bool withinControl(TControl* aControl, TControl* aAncestor) {
  for (TControl* p = aControl; p; p = p->Parent())
    if (p == aAncestor) return true;
  return false;
}

bool hasJapanese(const UnicodeString& aText) {
  return std::any_of(aText.begin(), aText.end(), [](char16_t c) { return c >= 0x3000; });
}

class TessWalk : public WindowTest {
 protected:
  // The program as it starts: the window with its own SQL engine.
  void Start() {
    TTessarineSetup setup;
    setup.DatabaseFolder = fromUtf8(folder);
    form = create<TForm1>(nullptr, setup);
  }

  // Shows tab aIndex (as the learner's tab click does: the tab-change rule
  // runs) and saves the next numbered screenshot.
  void ShowTab(int aIndex, const std::string& aStep) {
    form->PageControl1->SetActivePageIndex(aIndex);
    Shot(aStep);
  }

  void Shot(const std::string& aStep) {
    Settle();
    ++shots;
    const std::string number = (shots < 10 ? "0" : "") + std::to_string(shots);
    const std::string path = Artifact("walk-" + number + "-" + aStep + ".png");
    SaveScreenshot(form, path);
    EXPECT_GT(std::filesystem::file_size(path), 0u) << path;
  }

  // Every Japanese caption of the shown tab (and the tab's own caption in
  // the tab strip) is drawn in the CJK family, which has a glyph for each
  // character, and its label shows pixels of its own.
  void ExpectJapaneseDrawn(int aIndex) {
    TTabSheet* tab = form->Tabs[std::size_t(aIndex)];
    SCOPED_TRACE(walk8(tab->Caption()));
    EXPECT_EQ(walk8(DrawnFontFamily(form->PageControl1)), walk8(kCjkFontFamily));
    EXPECT_TRUE(MissingGlyphs(form->PageControl1, tab->Caption()).empty());
    for (int i = 0; i < form->ComponentCount(); ++i) {
      TLabel* label = objectAs<TLabel>(form->Components(i));
      if (!label || !label->Visible() || !withinControl(label, tab) || !hasJapanese(label->Caption())) continue;
      SCOPED_TRACE(walk8(label->Caption()));
      EXPECT_EQ(walk8(DrawnFontFamily(label)), walk8(kCjkFontFamily));
      const std::u32string missing = MissingGlyphs(label, label->Caption());
      EXPECT_TRUE(missing.empty()) << missing.size() << " characters without a glyph";
      const TSnapshot snap = GrabControl(label);
      ASSERT_GT(snap.Width * snap.Height, 0);
      EXPECT_GT(snap.CountOther({0, 0, snap.Width, snap.Height}, snap.At(0, 0)), 0) << "no text pixels";
    }
  }

  void Press(TButton* aButton) {
    ASSERT_TRUE(aButton->Visible() && aButton->Enabled());
    const TRect r = ControlRect(aButton, form);
    ProbeClick(form, r.Left + r.Width() / 2, r.Top + r.Height() / 2);
  }

  void TearDown() override {
    Application().SaveDialogSink = nullptr;
    WindowTest::TearDown();
  }

  int shots = 0;
};

TEST_F(TessWalk, StartAnswerEveryTabAndExit) {
  BuildBank();
  setClock(walkClock(0));
  Start();
  ASSERT_TRUE(errors.empty()) << walk8(errors[0]);

  // Start-up: the sample bank with an empty history, this run logged.
  EXPECT_EQ(walk8(form->edtAllRC->Text()), "46");
  EXPECT_EQ(walk8(form->edtAnsRC->Text()), "0");
  EXPECT_EQ(walk8(form->edtStartRC->Text()), "1");
  EXPECT_EQ(form->tblAnsRecord->RecordCount(), 0);
  EXPECT_EQ(walk8(form->Label44->Caption()), "2025年4月20日(日曜日)");
  ShowTab(0, "menu");
  ExpectJapaneseDrawn(0);

  // Question 1 asked on tab 2: its text, choices and figure from the bank.
  ShowTab(1, "asking");
  ExpectJapaneseDrawn(1);
  EXPECT_EQ(walk8(form->dbeID->Text()), "1");
  EXPECT_NE(walk8(form->dbmQuest_state->Text()).find("サンプル問題"), std::string::npos);
  EXPECT_NE(walk8(form->dbmAnswer->Text()).find("ア 選択肢1"), std::string::npos);

  // Answered right after 1:05 on the stopwatch.
  setClock(walkClock(65));
  form->Timer1->OnTimer(form->Timer1);
  const std::vector<UnicodeString> choices = form->cbxAns->Items();
  const UnicodeString correct = form->dbeCorrect->Text();
  form->cbxAns->SetItemIndex(static_cast<int>(std::find(choices.begin(), choices.end(), correct) - choices.begin()));
  Press(form->Button1);
  ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
  EXPECT_EQ(walk8(form->edtHantei->Text()), "○");
  EXPECT_EQ(walk8(form->edtAnsRC->Text()), "1");
  EXPECT_EQ(walk8(form->StatsRows[0].Ans->Text()), "1");
  EXPECT_EQ(walk8(form->StatsRows[0].Rate->Text()), "100");
  EXPECT_EQ(walk8(form->StatsRows[23].Ok->Text()), "1");
  Shot("answered");

  // Selection: the menu's middle-category selector, every status.
  ShowTab(0, "menu-answered");
  form->cbxCategorySelect2->SetItemIndex(0);
  form->rgpCategory->SetItemIndex(3);
  Press(form->Button10);
  ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
  EXPECT_EQ(walk8(form->qryQuestSelect->Text()),
            "SELECT * FROM qbnk WHERE category='基礎理論' order by exam_name desc,number \r\n");
  EXPECT_EQ(walk8(form->edtRC->Text()), "2");
  EXPECT_TRUE(form->Button1->Enabled());
  Shot("selected");
  ShowTab(2, "selection");
  ExpectJapaneseDrawn(2);
  EXPECT_EQ(form->dbgQuestSelect->LoadedRowCount(), 2);
  EXPECT_EQ(walk8(form->dbgQuestSelect->CellText(0, 0)), "1");
  EXPECT_EQ(walk8(form->dbgQuestSelect->CellText(0, 5)), "○");

  // The history, its record's question shown alone on tab 2, and its export.
  // The save dialog's user types names without an extension.
  std::vector<std::string> saved;
  Application().SaveDialogSink = [&](const TSaveDialog&) -> std::optional<UnicodeString> {
    saved.push_back(folder + (saved.empty() ? "/全解答履歴" : "/ポイント一覧"));
    return fromUtf8(saved.back());
  };
  ShowTab(3, "history");
  ExpectJapaneseDrawn(3);
  Press(form->Button31);
  ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
  EXPECT_EQ(walk8(form->edtRC->Text()), "1");
  EXPECT_FALSE(form->Button2->Enabled());
  ShowTab(1, "show-one");
  EXPECT_EQ(walk8(form->dbeID->Text()), "1");
  ShowTab(3, "history-export");
  Press(form->Button30);
  ASSERT_TRUE(errors.empty()) << walk8(errors[0]);

  for (int tab = 4; tab < 7; ++tab) {
    const char* const steps[] = {"question-rates", "category-rates", "exam-date-rates"};
    ShowTab(tab, steps[tab - 4]);
    ExpectJapaneseDrawn(tab);
  }
  EXPECT_EQ(form->qryQuestCRate->RecordCount(), 1);
  EXPECT_EQ(form->qryMcatCRate->RecordCount(), 1);
  EXPECT_EQ(form->qryAnsDateCRate->RecordCount(), 1);

  // The points of one category, and their export.
  ShowTab(7, "points");
  ExpectJapaneseDrawn(7);
  form->cbxPointCategorySelect->SetItemIndex(0);
  form->rgpPointCategory->SetItemIndex(3);
  Press(form->btnPointcategory);
  EXPECT_EQ(walk8(form->edtPointAllRC->Text()), "2");
  Shot("points-selected");
  Press(form->btnPointCSV);
  ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
  Application().SaveDialogSink = nullptr;

  // Both files as a spreadsheet reads them: the byte-order mark, then UTF-8
  // text with the Japanese intact, lines ended with CR LF.
  ASSERT_EQ(saved.size(), 2u);
  struct Export {
    std::string path;
    std::size_t lineEnds;  // the header, each record, and question 2's point across two lines
    const char* part;
  };
  const Export exports[] = {{saved[0] + ".csv", 2, ",キーワード基礎理論,ア,○,"},
                            {saved[1] + ".csv", 4, "1,基礎理論,基礎理論,キーワード基礎理論,2,2023年ミルフェタ2,"}};
  for (const Export& e : exports) {
    SCOPED_TRACE(e.path);
    std::ifstream in(e.path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NO_THROW(fromUtf8(std::string_view(bytes).substr(3)));
    EXPECT_NE(bytes.find(e.part), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2)) ++lines;
    EXPECT_EQ(lines, e.lineEnds);
  }

  for (int tab = 8; tab < 10; ++tab) {
    ShowTab(tab, tab == 8 ? "run-log" : "help");
    ExpectJapaneseDrawn(tab);
  }

  // Exit after ten minutes: the run-log row completed in the bank file.
  setClock(walkClock(600));
  Close();
  const auto log = RunLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_DOUBLE_EQ(log[0][0].toDouble(), walkClock(0));
  EXPECT_NEAR(log[0][1].toDouble(), walkClock(600), 1e-8);
  EXPECT_EQ(log[0][4].toInt32(), 600);
  // The answer is in the file too: question 1's judgement and its record.
  const auto bank = readTable(folder, kTessBankTable, {u"ID", u"HANTEI"});
  ASSERT_FALSE(bank.empty());
  EXPECT_EQ(bank[0][0].toInt32(), 1);
  EXPECT_EQ(walk8(bank[0][1].toString()), "○");
  const auto records = readTable(folder, kTessRecordTable, {u"id", u"hantei", u"ans_time"});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0][0].toInt32(), 1);
  EXPECT_NEAR(records[0][2].toDouble(), 65 / 86400.0, 1e-8);
}

// ---- The screen walks --------------------------------------------------------

bool intersects(const TRect& aOne, const TRect& aOther) {
  return aOne.Left < aOther.Right && aOther.Left < aOne.Right && aOne.Top < aOther.Bottom && aOther.Top < aOne.Bottom;
}

TRect intersection(const TRect& aOne, const TRect& aOther) {
  return TRect{std::max(aOne.Left, aOther.Left), std::max(aOne.Top, aOther.Top), std::min(aOne.Right, aOther.Right),
               std::min(aOne.Bottom, aOther.Bottom)};
}

bool contains(const TRect& aOuter, const TRect& aInner) {
  return aInner.Left >= aOuter.Left && aInner.Top >= aOuter.Top && aInner.Right <= aOuter.Right &&
         aInner.Bottom <= aOuter.Bottom;
}

// Controls a learner works with: a click on them must reach them.
bool interactive(TControl* aControl) {
  return objectAs<TButton>(aControl) || objectAs<TEdit>(aControl) || objectAs<TDBEdit>(aControl) ||
         objectAs<TComboBox>(aControl) || objectAs<TRadioGroup>(aControl) || objectAs<TDBGrid>(aControl) ||
         objectAs<TMemo>(aControl) || objectAs<TDBMemo>(aControl) || objectAs<TDBChart>(aControl);
}

class TessScreenWalk : public TessWalk {
 protected:
  // Skips unless NX_TEST_SCREEN names a screen of aWidth x aHeight.
  bool OnScreen(int aWidth, int aHeight) {
    size = std::to_string(aWidth) + "x" + std::to_string(aHeight);
    return OnNamedScreen(aWidth, aHeight);
  }

  int TabOf(TControl* aControl) const {
    for (TControl* p = aControl; p; p = p->Parent())
      for (int i = 0; i < 10; ++i)
        if (p == form->Tabs[std::size_t(i)]) return i;
    return -1;
  }

  bool Shows(TControl* aControl) const {
    for (TControl* p = aControl; p && !objectAs<TTabSheet>(p); p = p->Parent())
      if (!p->Visible()) return false;
    return true;
  }

  // The whole screen as the learner sees it.
  void ScreenShot(const std::string& aName) {
    Settle();
    SaveScreenScreenshot(Artifact("screen-" + size + "-" + aName + ".png"));
  }

  // Brings aControl on screen as a learner would and checks that it shows
  // (whole when it fits the page's view) and that a click reaches it.
  void BringOnScreen(TControl* aControl, int aTab) {
    SCOPED_TRACE(walk8(form->Tabs[std::size_t(aTab)]->Caption()) + " " + walk8(aControl->Name()) + " " +
                 std::string(aControl->className()));
    aControl->SetFocus();
    Settle();
    if (!aControl->Focused()) ScrollIntoView(aControl);
    const TRect page = ControlRect(form->Tabs[std::size_t(aTab)], form);
    const TRect rect = ControlRect(aControl, form);
    ASSERT_TRUE(intersects(rect, page));
    const TRect seen = intersection(rect, page);
    if (rect.Height() <= page.Height() - 20 && rect.Width() <= page.Width() - 20) {
      EXPECT_TRUE(contains(page, rect)) << rect.Left << "," << rect.Top << " " << rect.Width() << "x" << rect.Height()
                                        << " in " << page.Left << "," << page.Top << " " << page.Width() << "x"
                                        << page.Height() << (aControl->Focused() ? " focused" : "");
    } else {
      EXPECT_GE(seen.Height(), std::min(rect.Height(), page.Height() - 20) * 3 / 4);
    }
    if (interactive(aControl) || aControl == form->Label112) {
      EXPECT_TRUE(Reaches(form, (seen.Left + seen.Right) / 2, (seen.Top + seen.Bottom) / 2, aControl));
    }
  }

  void WalkEveryTab() {
    // The whole window is on screen, its title bar included.
    EXPECT_TRUE(contains(ScreenArea(), FrameRect(form)));
    for (int tab = 0; tab < 10; ++tab) {
      form->PageControl1->SetActivePageIndex(tab);
      const std::string number = (tab < 9 ? "0" : "") + std::to_string(tab + 1);
      ScreenShot("tab" + number);
      ExpectNothingPastTheRightEdge(tab);
      int checked = 0;
      for (int i = 0; i < form->ComponentCount(); ++i) {
        auto* control = objectAs<TControl>(form->Components(i));
        if (!control || objectAs<TTabSheet>(control) || TabOf(control) != tab || !Shows(control)) continue;
        BringOnScreen(control, tab);
        ++checked;
      }
      EXPECT_GT(checked, 0);
      if (tab == 8) ExpectStudyMinutesTitled();
      ScreenShot("tab" + number + "-end");
    }
  }

  // Every shown control on tab aTab, as the tab opens, ends left of the
  // page's scroll bar (no part of it under the bar or past the view; what
  // stands inside a panel is cut by the panel), and every button's caption
  // fits the button.
  void ExpectNothingPastTheRightEdge(int aTab) {
    Settle();
    const TRect view = PageView(form->Tabs[std::size_t(aTab)], form);
    for (int i = 0; i < form->ComponentCount(); ++i) {
      auto* control = objectAs<TControl>(form->Components(i));
      if (!control || objectAs<TTabSheet>(control) || TabOf(control) != aTab || !Shows(control)) continue;
      SCOPED_TRACE(walk8(form->Tabs[std::size_t(aTab)]->Caption()) + " " + walk8(control->Name()) + " " +
                   std::string(control->className()));
      if (control->Parent() == form->Tabs[std::size_t(aTab)]) {
        EXPECT_LE(ControlRect(control, form).Right, view.Right);
      }
      if (auto* button = objectAs<TButton>(control)) {
        // The caption as drawn: "&" marks the next character.
        const UnicodeString& marked = button->Caption();
        UnicodeString caption;
        for (std::size_t c = 0; c < marked.size(); ++c) {
          if (marked[c] == u'&' && c + 1 < marked.size()) ++c;
          caption += marked[c];
        }
        EXPECT_LE(TextWidth(button->Font(), caption) + 12, button->Width()) << walk8(caption);
      }
    }
  }

  // Tab 6's grid has room for every major and middle category's name in
  // its columns (a cut name would end in "…").
  void ExpectCategoriesWhole() {
    form->PageControl1->SetActivePageIndex(5);
    Settle();
    ScreenShot("tab06-answered");
    TDBGrid* grid = form->dbgMcatCRate;
    ASSERT_GT(grid->LoadedRowCount(), 0);
    const std::pair<int, std::vector<UnicodeString>> columns[] = {
        {1, std::vector<UnicodeString>(kTessMajorCategories.begin(), kTessMajorCategories.end())},
        {2, tessarine::MiddleCategoryNames()}};
    for (const auto& [column, names] : columns) {
      EXPECT_EQ(walk8(grid->Columns(column).FieldName), column == 1 ? "category_main" : "category");
      const int room = grid->CellRect(0, column).Width() - 6;  // less the cell's margins
      for (const UnicodeString& name : names) EXPECT_LE(TextWidth(grid->Font(), name), room) << walk8(name);
    }
    // Titles whole, and all columns side by side in the grid (no sideways
    // scrolling within its frame).
    int total = 0;
    for (int c = 0; c < grid->ColumnCount(); ++c) {
      EXPECT_LE(TextWidth(grid->Font(), grid->Columns(c).Title), grid->CellRect(0, c).Width() - 6)
          << walk8(grid->Columns(c).Title);
      total += grid->CellRect(0, c).Width();
    }
    EXPECT_LE(total, grid->Width() - 4);
  }

  // Tab 9's chart shows both axis titles whole.
  void ExpectStudyMinutesTitled() {
    int titles = 0;
    for (const TDrawnText& t : DrawnTexts(form->DBChart3)) titles += walk8(t.Text) == "(分)";
    EXPECT_EQ(titles, 2);
  }

  // The controls a learner answers with: the question and its choices, the
  // ordinal, timer and check mark, the choice box, 解答, the correct answer
  // and the judgement, the explanation and point, 次問題 and the check
  // buttons. All of them lie inside the page's view at once, and a click
  // at each reaches it.
  void ExpectAnswerPageInView(const std::string& aWhen) {
    SCOPED_TRACE(aWhen);
    Settle();
    const TRect view = PageView(form->Tabs[1], form);
    const std::vector<TControl*> controls = {
        form->dbmQuest_state, form->dbmAnswer, form->edtTimer,         form->edtSnow, form->dbeCheck,
        form->cbxAns,         form->Button1,   form->dbeCorrect,       form->edtHantei, form->Button2,
        form->Button11,       form->Button12,  form->dbmExplain_state, form->dbmPoint};
    for (TControl* c : controls) {
      SCOPED_TRACE(walk8(c->Name()));
      const TRect r = ControlRect(c, form);
      EXPECT_TRUE(contains(view, r)) << r.Left << "," << r.Top << " " << r.Width() << "x" << r.Height() << " in "
                                     << view.Left << "," << view.Top << " " << view.Width() << "x" << view.Height();
      EXPECT_TRUE(Reaches(form, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2, c));
    }
    // The texts keep lines enough to read: the question and the four choices.
    EXPECT_GE(form->dbmQuest_state->Height(), 100);
    EXPECT_GE(form->dbmAnswer->Height(), 100);
  }

  // Before the judgement the correct answer, the explanation and the point
  // take neither the focus nor a selection, and still show nothing but
  // their background.
  void ExpectAnswerTextsUntouched(const std::string& aHow) {
    SCOPED_TRACE(aHow);
    for (TControl* c : HiddenAnswerTexts()) {
      SCOPED_TRACE(walk8(c->Name()));
      EXPECT_FALSE(c->Focused());
      EXPECT_EQ(walk8(SelectedText(c)), "");
      // The text area within the frame (and left of a memo's scroll bar).
      const TSnapshot snap = GrabControl(c);
      const int bar = objectAs<TMemo>(c) ? 20 : 0;
      const TRect inner{4, 4, snap.Width - 4 - bar, snap.Height - 4};
      EXPECT_EQ(snap.CountOther(inner, snap.At(inner.Left, inner.Top)), 0);
    }
  }
  std::vector<TControl*> HiddenAnswerTexts() const { return {form->dbeCorrect, form->dbmExplain_state, form->dbmPoint}; }

  // The mouse on each hidden text: a click, a drag across, then select-all.
  void ExpectAnswerTextsHiddenFromTheMouse() {
    ExpectAnswerTextsUntouched("asking");
    for (TControl* c : HiddenAnswerTexts()) {
      const TRect r = ControlRect(c, form);
      ProbeClick(form, r.Left + 10, r.Top + 10);
      ProbeDrag(form, mbLeft, r.Left + 6, r.Top + 8, r.Right - 24, r.Bottom - 8);
      ProbeKey(form, pkSelectAll);
      ExpectAnswerTextsUntouched("mouse on " + walk8(c->Name()));
    }
  }

  // The Tab key either way through the whole window from the choice box.
  void ExpectAnswerTextsHiddenFromTheKeys() {
    for (const TProbeKey key : {pkTab, pkBacktab}) {
      form->cbxAns->SetFocus();
      Settle();
      for (int i = 0; i < 40; ++i) {
        ProbeKey(form, key);
        for (TControl* c : HiddenAnswerTexts())
          ASSERT_FALSE(c->Focused()) << walk8(c->Name()) << " after " << i + 1 << " keys";
      }
      ExpectAnswerTextsUntouched(key == pkTab ? "Tab" : "Shift+Tab");
    }
  }

  // The answer page entered and a question answered by a click on 解答 (no
  // Tab key pressed before in this window), gone on by the keyboard; then a
  // question answered and left by the keyboard alone.
  void AnswerByMouseAndKeys() {
    form->PageControl1->SetActivePageIndex(0);
    Settle();
    form->PageControl1->SetActivePageIndex(1);
    Settle();
    ExpectAnswerPageInView("entering");
    EXPECT_TRUE(form->cbxAns->Focused()) << "the keyboard starts at the choice";
    ExpectAnswerTextsHiddenFromTheMouse();
    form->cbxAns->SetFocus();
    const std::string before = walk8(form->edtAnsRC->Text());
    ProbeKey(form, pkDown);
    EXPECT_EQ(walk8(form->cbxAns->Text()), "ア");

    // A click on 解答: the keyboard goes on at 次問題, which shows it.
    Settle();
    const TSnapshot plainNext = GrabControl(form->Button2);
    const TRect answer = ControlRect(form->Button1, form);
    ASSERT_TRUE(Reaches(form, (answer.Left + answer.Right) / 2, (answer.Top + answer.Bottom) / 2, form->Button1));
    ProbeClick(form, (answer.Left + answer.Right) / 2, (answer.Top + answer.Bottom) / 2);
    ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
    EXPECT_TRUE(walk8(form->edtHantei->Text()) == "○" || walk8(form->edtHantei->Text()) == "×");
    EXPECT_EQ(std::stoi(walk8(form->edtAnsRC->Text())), std::stoi(before) + 1);
    ASSERT_TRUE(form->Button2->Focused());
    Settle();
    EXPECT_NE(GrabControl(form->Button2).Pixels, plainNext.Pixels) << "no focus frame on 次問題";
    ExpectAnswerPageInView("answered");
    ScreenShot("answered");

    // 次問題 by the keyboard: the next question, asked, with the keyboard at
    // its choice and the whole answer page in view.
    ProbeKey(form, pkSpace);
    EXPECT_EQ(walk8(form->edtSnow->Text()), "2");
    EXPECT_TRUE(form->Button1->Enabled());
    EXPECT_TRUE(form->cbxAns->Focused());
    EXPECT_EQ(walk8(form->dbeID->Text()), "2");
    ExpectAnswerPageInView("next");
    ScreenShot("next");

    // Asking again: no Tab walk finds a hidden text; the way back from
    // 次問題 to the choice passes 解答 only.
    ExpectAnswerTextsHiddenFromTheKeys();
    form->Button2->SetFocus();
    ProbeKey(form, pkBacktab);
    EXPECT_TRUE(form->Button1->Focused());
    ProbeKey(form, pkBacktab);
    ASSERT_TRUE(form->cbxAns->Focused());

    // The keyboard alone: a choice, Tab to 解答 (no hidden text between),
    // answer, and on to question 3.
    ProbeKey(form, pkDown);
    ProbeKey(form, pkTab);
    ASSERT_TRUE(form->Button1->Focused());
    ProbeKey(form, pkSpace);
    ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
    EXPECT_FALSE(walk8(form->edtHantei->Text()).empty());
    ASSERT_TRUE(form->Button2->Focused());
    ProbeKey(form, pkSpace);
    EXPECT_EQ(walk8(form->edtSnow->Text()), "3");
    EXPECT_TRUE(form->cbxAns->Focused());
    ExpectAnswerPageInView("next by keys");
    ScreenShot("next-by-keys");
  }

  // 選択実行 in each of the menu's lower panels, brought on screen and
  // clicked: the selection's count shows with the panel still in view.
  void SelectInTheLowerPanels() {
    form->PageControl1->SetActivePageIndex(0);
    form->edtQuestChar->SetText(u"サンプル");
    for (TButton* run : {form->Button7, form->Button18, form->Button19, form->Button28, form->Button32}) {
      SCOPED_TRACE(walk8(run->Name()));
      BringOnScreen(run, 0);
      form->edtRC->SetText(u"");
      Press(run);
      ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
      Settle();
      EXPECT_FALSE(form->edtRC->Text().empty());
      const TRect view = PageView(form->Tabs[0], form);
      const TRect count = ControlRect(form->edtRC, form), button = ControlRect(run, form);
      EXPECT_TRUE(contains(view, count));
      EXPECT_TRUE(Reaches(form, (count.Left + count.Right) / 2, (count.Top + count.Bottom) / 2, form->edtRC));
      EXPECT_TRUE(contains(view, button));
      EXPECT_TRUE(Reaches(form, (button.Left + button.Right) / 2, (button.Top + button.Bottom) / 2, run));
    }
    ScreenShot("menu-selected");
  }

  // A screen too small for the design: the window takes the screen's
  // available area, its pages scroll; every tab walked, a question answered.
  void WalkSmallScreen() {
    BuildAndShow();
    const TRect frame = FrameRect(form), screen = ScreenArea();
    EXPECT_LE(frame.Width(), screen.Width());
    EXPECT_LE(frame.Height(), screen.Height());
    EXPECT_GE(frame.Top, screen.Top);
    EXPECT_LT(form->ClientHeight(), 960);
    WalkEveryTab();
    AnswerByMouseAndKeys();
    ExpectCategoriesWhole();
    SelectInTheLowerPanels();
  }

  // The sample bank, the program started on it and its window shown.
  void BuildAndShow() {
    BuildBank();
    setClock(walkClock(0));
    Start();
    ASSERT_TRUE(errors.empty()) << walk8(errors[0]);
    form->Show();
    Settle();
  }

  std::string size;
};

TEST_F(TessScreenWalk, At1366x768) {
  if (!OnScreen(1366, 768)) GTEST_SKIP() << "runs on a 1366 x 768 screen: ctest -R test_app_walk_1366x768";
  WalkSmallScreen();
}

TEST_F(TessScreenWalk, At1280x720) {
  if (!OnScreen(1280, 720)) GTEST_SKIP() << "runs on a 1280 x 720 screen: ctest -R test_app_walk_1280x720";
  WalkSmallScreen();
}

TEST_F(TessScreenWalk, At1920x1080) {
  if (!OnScreen(1920, 1080)) GTEST_SKIP() << "runs on a 1920 x 1080 screen: ctest -R test_app_walk_1920x1080";
  BuildAndShow();
  // The design's size, centred on the screen (placed for a desktop's title
  // bar, which the headless screen does not draw).
  EXPECT_EQ(form->ClientWidth(), 1270);
  EXPECT_EQ(form->ClientHeight(), 960);
  const TRect frame = FrameRect(form), screen = ScreenArea();
  EXPECT_NEAR((frame.Left + frame.Right) / 2, (screen.Left + screen.Right) / 2, 4);
  EXPECT_NEAR((frame.Top + frame.Bottom) / 2, (screen.Top + screen.Bottom) / 2, 20);
  WalkEveryTab();
  AnswerByMouseAndKeys();
  ExpectCategoriesWhole();
  SelectInTheLowerPanels();
}

}  // namespace
