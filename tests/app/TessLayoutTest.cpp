// The window on screens and in windows of other sizes than its design
// (1270 x 960), the readability of the coloured grids' selection and the
// titles: at the design size nothing moves; in a larger window the lists,
// texts and charts take the room and the grid columns show their texts
// whole; in a smaller one the answer page fits by shrinking its texts, the
// other pages scroll and a focused control comes into view; a selected cell reads on every band colour; the program's name
// shows once in the window's caption and whole in a message box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FormTessarineInt.h"
#include "TessWindowFixture.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

std::string lay8(const UnicodeString& aText) { return toUtf8(aText); }

DateTime on(int aDay, int aHour, int aMinute = 0) { return encodeDateTime(2025, 4, aDay, aHour, aMinute, 0, 0); }

bool overlaps(const TRect& aOne, const TRect& aOther) {
  return aOne.Left < aOther.Right && aOther.Left < aOne.Right && aOne.Top < aOther.Bottom && aOther.Top < aOne.Bottom;
}

bool within(const TRect& aInner, const TRect& aOuter) {
  return aInner.Left >= aOuter.Left && aInner.Top >= aOuter.Top && aInner.Right <= aOuter.Right &&
         aInner.Bottom <= aOuter.Bottom;
}

TRect boundsOf(TControl* aControl) {
  return TRect{aControl->Left(), aControl->Top(), aControl->Left() + aControl->Width(),
               aControl->Top() + aControl->Height()};
}

// Relative luminance and contrast ratio of the accessibility guidelines.
double luminance(TRgb aColour) {
  auto channel = [](std::uint8_t aValue) {
    const double c = aValue / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(aColour.r) + 0.7152 * channel(aColour.g) + 0.0722 * channel(aColour.b);
}

double contrast(TRgb aOne, TRgb aOther) {
  const double a = luminance(aOne), b = luminance(aOther);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

class TessLayout : public WindowTest {
 protected:
  // A history whose rates fall in every band: per category 67, 33 and 80,
  // per exam 40 and 83, per date 100 and 56.
  void OpenWithHistory() {
    const UnicodeString right = kTessCorrectMark, wrong = kTessWrongMark;
    const DateTime took = encodeTime(0, 0, 40, 0);
    answers = {{1, right, on(18, 10), took},     {1, right, on(18, 11), took},     {2, wrong, on(19, 10), took},
               {3, right, on(19, 10, 5), took},  {3, wrong, on(19, 10, 10), took}, {4, wrong, on(19, 10, 15), took},
               {5, right, on(19, 10, 20), took}, {5, right, on(19, 10, 25), took}, {6, right, on(19, 10, 30), took},
               {6, wrong, on(19, 10, 35), took}, {6, right, on(19, 10, 40), took}};
    runs = {{on(18, 9), on(18, 10, 30)}, {on(19, 9), on(19, 9, 45)}};
    BuildBank();
    setClock(on(20, 8));
    Open();
    ASSERT_TRUE(errors.empty()) << lay8(errors[0]);
  }

  // The page of aControl (-1 for none).
  int TabOf(TControl* aControl) const {
    for (TControl* p = aControl; p; p = p->Parent())
      for (int i = 0; i < 10; ++i)
        if (p == form->Tabs[std::size_t(i)]) return i;
    return -1;
  }

  // Every control on the pages with its bounds now.
  std::map<TControl*, TRect> Bounds() const {
    std::map<TControl*, TRect> bounds;
    for (int i = 0; i < form->ComponentCount(); ++i) {
      auto* control = objectAs<TControl>(form->Components(i));
      if (control && !objectAs<TTabSheet>(control) && TabOf(control) >= 0) bounds[control] = boundsOf(control);
    }
    return bounds;
  }

  void ShowTab(int aIndex) {
    form->PageControl1->SetActivePageIndex(aIndex);
    Settle();
  }

  // The part of the page aTab that the window shows, in the window's coordinates.
  TRect Shown(int aTab) { return ControlRect(form->Tabs[std::size_t(aTab)], form); }
};

TEST_F(TessLayout, AtTheDesignSizeNothingMovesAndALargerWindowGivesListsTextsAndChartsTheRoom) {
  OpenWithHistory();
  const std::map<TControl*, TRect> design = Bounds();
  form->Show();
  Settle();
  EXPECT_EQ(form->ClientWidth(), 1270);
  EXPECT_EQ(form->ClientHeight(), 960);
  for (int tab = 0; tab < 10; ++tab) {
    ShowTab(tab);
    for (const auto& [control, rect] : design) {
      if (TabOf(control) != tab) continue;
      SCOPED_TRACE(lay8(form->Tabs[std::size_t(tab)]->Caption()) + " " + lay8(control->Name()));
      const TRect now = boundsOf(control);
      EXPECT_TRUE(now.Left == rect.Left && now.Top == rect.Top && now.Right == rect.Right && now.Bottom == rect.Bottom)
          << now.Left << "," << now.Top << " " << now.Width() << "x" << now.Height();
    }
  }

  // The learner makes the window as large as a full-HD screen's.
  form->SetBounds(0, 0, 1916, 1040);
  Settle();
  const int roomX = 1916 - 1270, roomY = 1040 - 960;
  TControl* const growing[] = {
      form->dbmQuest_state,   form->dbmAnswer,     form->dbmExplain_state, form->dbmPoint,     form->dbgQuestSelect,
      form->dbgAnsRecord,     form->dbgQuestCRate, form->dbgMcatCRate,     form->DBChart1,     form->dbgExamCRate,
      form->dbgAnsDateCRate,  form->DBChart2,      form->dbgPointSelect,   form->dbmPointDisp, form->dbmQuestStateDisp,
      form->dbgProgSDateTime, form->DBChart3};
  for (int tab = 0; tab < 10; ++tab) {
    ShowTab(tab);
    SaveScreenshot(form, Artifact("room-1916x1040-tab" + std::to_string(tab + 1) + ".png"));
    const TRect page = Shown(tab);
    for (const auto& [control, rect] : design) {
      if (TabOf(control) != tab || !control->Visible()) continue;
      SCOPED_TRACE(lay8(form->Tabs[std::size_t(tab)]->Caption()) + " " + lay8(control->Name()));
      if (control->Parent() == form->Tabs[std::size_t(tab)]) {
        EXPECT_TRUE(within(ControlRect(control, form), page));
      }
      // No control runs into another that it stood clear of.
      for (const auto& [other, otherRect] : design)
        if (other != control && other->Parent() == control->Parent() && other->Visible() &&
            !overlaps(rect, otherRect)) {
          EXPECT_FALSE(overlaps(boundsOf(control), boundsOf(other))) << lay8(other->Name());
        }
    }
    for (TControl* control : growing) {
      if (TabOf(control) != tab) continue;
      SCOPED_TRACE(lay8(control->Name()));
      const TRect& rect = design.at(control);
      EXPECT_GT(control->Width(), rect.Width());
      EXPECT_GT(control->Height(), rect.Height());
    }
    // Each grid's columns show their titles and loaded values whole, side by side.
    for (int i = 0; i < form->ComponentCount(); ++i) {
      auto* grid = objectAs<TDBGrid>(form->Components(i));
      if (!grid || TabOf(grid) != tab || grid->LoadedRowCount() == 0) continue;
      SCOPED_TRACE(lay8(grid->Name()));
      int total = 0;
      for (int c = 0; c < grid->ColumnCount(); ++c) {
        const int width = grid->CellRect(0, c).Width();
        total += width;
        EXPECT_LE(TextWidth(grid->Font(), grid->Columns(c).Title) + 8, width) << lay8(grid->Columns(c).Title);
        for (int r = 0; r < std::min(grid->LoadedRowCount(), 40); ++r)
          EXPECT_LE(TextWidth(grid->Font(), grid->CellText(r, c)) + 6, width) << lay8(grid->CellText(r, c));
      }
      EXPECT_LE(total, grid->Width());
    }
  }
  // The tab-wide lists took all the room; the others share it with their chart.
  EXPECT_EQ(form->dbgAnsRecord->Width(), design.at(form->dbgAnsRecord).Width() + roomX);
  EXPECT_EQ(form->dbgAnsRecord->Height(), design.at(form->dbgAnsRecord).Height() + roomY);
  EXPECT_EQ(form->dbgMcatCRate->Width() + form->DBChart1->Width(),
            design.at(form->dbgMcatCRate).Width() + design.at(form->DBChart1).Width() + roomX);
  // Tab 2's buttons keep to the bottom.
  EXPECT_EQ(form->Button2->Top(), design.at(form->Button2).Top + roomY);
}

TEST_F(TessLayout, AChartBuiltWhileItsPageIsHiddenFillsItsControlWhenThePageShows) {
  // The window at its design size, as on a full-HD screen: no resize after
  // it shows. A probe on the menu builds the charts of the hidden pages
  // before they have had their size.
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with history" : "empty bank");
    if (history) {
      Close();
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      OpenWithHistory();
    } else {
      BuildBank();
      Open();
    }
    form->Show();
    Settle();
    ASSERT_EQ(form->ClientWidth(), 1270);
    ASSERT_EQ(form->ClientHeight(), 960);
    const TRect count = ControlRect(form->edtAllRC, form);
    ASSERT_TRUE(Reaches(form, (count.Left + count.Right) / 2, (count.Top + count.Bottom) / 2, form->edtAllRC));
    const std::pair<int, TDBChart*> charts[] = {{5, form->DBChart1}, {6, form->DBChart2}, {8, form->DBChart3}};
    for (const auto& [tab, chart] : charts) {
      SCOPED_TRACE(lay8(chart->Name()));
      ShowTab(tab);
      if (history) SaveScreenshot(form, Artifact("hidden-built-" + lay8(chart->Name()) + ".png"));
      // The plot takes most of the control; a chart laid out for its size
      // before the page showed kept a plot of a few pixels.
      const TRect plot = chart->PlotRect();
      EXPECT_GT(plot.Width(), chart->Width() / 2) << plot.Width() << " of " << chart->Width();
      EXPECT_GT(plot.Height(), chart->Height() / 2) << plot.Height() << " of " << chart->Height();
    }
  }
}

TEST_F(TessLayout, ASmallerWindowFitsTheAnswerPageAndScrollsTheOthers) {
  OpenWithHistory();
  const std::map<TControl*, TRect> design = Bounds();
  form->Show();
  Settle();
  // A laptop's screen less its panel and the title bar.
  form->SetBounds(0, 0, 1366, 700);
  Settle();
  ShowTab(1);
  SaveScreenshot(form, Artifact("room-1366x700-tab2.png"));
  const TRect page = PageView(form->Tabs[1], form);
  EXPECT_LT(page.Height(), 700);
  // The answer page fits: its texts gave up height, nothing ran into
  // anything it stood clear of, and nothing scrolls.
  for (const auto& [control, rect] : design) {
    if (TabOf(control) != 1 || !control->Visible()) continue;
    SCOPED_TRACE(lay8(control->Name()));
    EXPECT_TRUE(within(ControlRect(control, form), page));
    for (const auto& [other, otherRect] : design)
      if (other != control && TabOf(other) == 1 && other->Visible() && !overlaps(rect, otherRect)) {
        EXPECT_FALSE(overlaps(boundsOf(control), boundsOf(other))) << lay8(other->Name());
      }
  }
  EXPECT_LT(form->dbmQuest_state->Height(), 250);
  EXPECT_LT(form->dbiQuest_fig->Height(), 250);
  // Another page keeps its design and scrolls instead.
  EXPECT_EQ(form->dbgAnsRecord->Height(), 826);
}

TEST_F(TessLayout, BelowItsLeastSizeTheAnswerPageScrollsAndAFocusedControlComesIntoView) {
  OpenWithHistory();
  form->Show();
  Settle();
  form->SetBounds(0, 0, 1366, 520);
  Settle();
  ShowTab(1);
  const TRect page = PageView(form->Tabs[1], form);
  EXPECT_FALSE(within(ControlRect(form->Button2, form), page)) << "次問題 lies below the window at first";

  // The keyboard walks to 次問題; every control it reaches is in view.
  form->cbxAns->SetFocus();
  Settle();
  EXPECT_TRUE(form->cbxAns->Focused());
  for (int step = 0; step < 20 && !form->Button2->Focused(); ++step) {
    ProbeKey(form, pkTab);
    for (int i = 0; i < form->ComponentCount(); ++i)
      if (auto* control = objectAs<TControl>(form->Components(i));
          control && !objectAs<TTabSheet>(control) && control->Focused() && TabOf(control) == 1) {
        EXPECT_TRUE(within(ControlRect(control, form), page)) << lay8(control->Name());
      }
  }
  ASSERT_TRUE(form->Button2->Focused());
  EXPECT_TRUE(within(ControlRect(form->Button2, form), page));
  ProbeKey(form, pkSpace);
  EXPECT_EQ(lay8(form->edtSnow->Text()), "2");

  // The mouse reaches what the page scrolled to: 前の問題 by a click.
  form->Button3->SetFocus();
  Settle();
  const TRect previous = ControlRect(form->Button3, form);
  ASSERT_TRUE(within(previous, page));
  ProbeClick(form, (previous.Left + previous.Right) / 2, (previous.Top + previous.Bottom) / 2);
  EXPECT_EQ(lay8(form->edtSnow->Text()), "1");
  SaveScreenshot(form, Artifact("room-1366x520-tab2-scrolled.png"));
}

TEST_F(TessLayout, ASelectedCellReadsOnEveryBandColour) {
  OpenWithHistory();
  form->Show();
  Settle();
  const TRgb pink{255, 155, 255}, yellow{255, 255, 128}, blue{132, 198, 251};
  struct Case {
    int tab;
    TDBGrid* grid;
    int row;
    TRgb band;
  };
  const Case cases[] = {{5, form->dbgMcatCRate, 0, yellow}, {5, form->dbgMcatCRate, 1, pink},
                        {5, form->dbgMcatCRate, 2, blue},   {6, form->dbgExamCRate, 0, pink},
                        {6, form->dbgExamCRate, 1, blue},   {6, form->dbgAnsDateCRate, 0, blue},
                        {6, form->dbgAnsDateCRate, 1, pink}};
  const TRgb highlight = ColorToRgbTriple(clHighlight);
  for (const Case& c : cases) {
    SCOPED_TRACE(lay8(c.grid->Name()) + " row " + std::to_string(c.row));
    ShowTab(c.tab);
    const TRect cell = c.grid->CellRect(c.row, 1);
    ASSERT_GT(cell.Width(), 0);
    ProbeClick(c.grid, (cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
    Settle();
    ASSERT_EQ(c.grid->SelectedRow(), c.row);
    const TSnapshot shot = GrabControl(c.grid);
    SaveScreenshot(c.grid, Artifact("selected-" + lay8(c.grid->Name()) + "-" + std::to_string(c.row) + ".png"));
    // The band stays, a frame in the selection colour marks the cell, and
    // the text reads on the band.
    const TRgb background = shot.At(cell.Left + 4, cell.Top + 4);
    EXPECT_EQ(background, c.band);
    EXPECT_EQ(shot.At(cell.Left, (cell.Top + cell.Bottom) / 2), highlight);
    double best = 1;
    for (int y = cell.Top + 3; y < cell.Bottom - 3; ++y)
      for (int x = cell.Left + 3; x < cell.Right - 3; ++x) best = std::max(best, contrast(shot.At(x, y), background));
    EXPECT_GE(best, 4.5);
  }
}

TEST_F(TessLayout, TheProgramsNameShowsOnceInTheCaptionAndWholeInAMessageBox) {
  BuildBank();
  Open();
  form->Show();
  Settle();
  const std::string caption = lay8(ShownWindowTitle(form));
  EXPECT_EQ(caption, "2025年ミルフェタスペシャリスト試験SXGA版 1.0");
  // A message box is at least as wide as its title needs in a title bar:
  // the title's bold text beside the icon and the buttons of a window.
  const TDialogProbe box = ProbeMessageBox(u"解答が選択されていません");
  EXPECT_EQ(lay8(box.Title), lay8(kTessarineTitle));
  EXPECT_GE(box.Width, TextWidth(TFont{u"Tahoma", 16, clWindowText, true}, kTessarineTitle) + 100);
}

}  // namespace
