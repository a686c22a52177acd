// The charts of tabs 6, 7 and 9 on a grown history (30,000 answers over
// 300 days, a run a day) and on a single day: every text a chart shows is
// whole and stands apart from the others, the date labels are thinned to
// what fits, the pass line is drawn, and no mark is cut by the plot's edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FormTessarineInt.h"
#include "TessHistoryFixture.h"
#include "TessWindowFixture.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

std::string chart8(const UnicodeString& aText) { return toUtf8(aText); }

bool overlap(const TRect& aOne, const TRect& aOther) {
  return aOne.Left < aOther.Right && aOther.Left < aOne.Right && aOne.Top < aOther.Bottom && aOther.Top < aOne.Bottom;
}

// The ink of a drawn text: its bounds less the text item's own margin.
TRect ink(const TRect& aBounds) {
  return TRect{aBounds.Left + 3, aBounds.Top + 3, aBounds.Right - 3, aBounds.Bottom - 3};
}

bool isDate(const UnicodeString& aText) { return aText.size() == 10 && aText[4] == u'/' && aText[7] == u'/'; }

// The pixels of aColour inside aRect: their bounds (empty for none).
TRect boundsOf(const TSnapshot& aShot, const TRect& aRect, TRgb aColour) {
  TRect found{aRect.Right, aRect.Bottom, aRect.Left, aRect.Top};
  for (int y = std::max(0, aRect.Top); y < std::min(aShot.Height, aRect.Bottom); ++y)
    for (int x = std::max(0, aRect.Left); x < std::min(aShot.Width, aRect.Right); ++x)
      if (aShot.At(x, y) == aColour) {
        found.Left = std::min(found.Left, x);
        found.Top = std::min(found.Top, y);
        found.Right = std::max(found.Right, x + 1);
        found.Bottom = std::max(found.Bottom, y + 1);
      }
  return found.Right > found.Left ? found : TRect{};
}

class TessCharts : public WindowTest {
 protected:
  // Every text of aChart is whole (the title and the axis titles as given,
  // no ellipsis anywhere) and apart from every other; the date labels are
  // some of aDates, in order, and at least aLeast of them.
  void ExpectWholeAndApart(TDBChart* aChart, const std::vector<UnicodeString>& aDates, std::size_t aLeast) {
    SCOPED_TRACE(chart8(aChart->Name()));
    const std::vector<TDrawnText> texts = DrawnTexts(aChart);
    std::vector<UnicodeString> dates;
    bool title = aChart->Title().empty();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const UnicodeString& t = texts[i].Text;
      SCOPED_TRACE(chart8(t));
      EXPECT_EQ(t.find(u"..."), UnicodeString::npos);
      EXPECT_EQ(t.find(u'…'), UnicodeString::npos);
      EXPECT_EQ(t.find(u'⋮'), UnicodeString::npos);
      if (t == aChart->Title()) title = true;
      if (isDate(t)) dates.push_back(t);
      for (std::size_t j = i + 1; j < texts.size(); ++j)
        EXPECT_FALSE(overlap(ink(texts[i].Bounds), ink(texts[j].Bounds))) << chart8(texts[j].Text);
    }
    EXPECT_TRUE(title) << "the title is not shown whole";
    EXPECT_GE(dates.size(), aLeast);
    std::size_t at = 0;
    for (const UnicodeString& d : dates) {
      while (at < aDates.size() && aDates[at] != d) ++at;
      EXPECT_LT(at, aDates.size()) << chart8(d) << " is no answer date, or out of order";
    }
  }

  // The labels of aSeries' points in order.
  static std::vector<UnicodeString> labelsOf(TChartSeries* aSeries) {
    std::vector<UnicodeString> labels;
    for (int i = 0; i < aSeries->Count(); ++i) labels.push_back(aSeries->Label(i));
    return labels;
  }

  void ShowTab(int aIndex, const std::string& aShot) {
    form->PageControl1->SetActivePageIndex(aIndex);
    Settle();
    SaveScreenshot(form, Artifact(aShot));
  }
};

TEST_F(TessCharts, AGrownHistoryShowsWholeThinnedLabelsThePassLineAndWholeMarks) {
  const GrownHistory grown = grownHistory(questions);
  ASSERT_EQ(grown.answers.size(), 30000u);
  answers = grown.answers;
  runs = grown.runs;
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << chart8(errors[0]);
  Settle();

  // Tab 7: 300 answer dates, of which as many labels as stand apart.
  ShowTab(6, "charts-grown-tab7.png");
  ASSERT_EQ(form->Series4->Count(), 300);
  const std::vector<UnicodeString> dates = labelsOf(form->Series4);
  ExpectWholeAndApart(form->DBChart2, dates, 10);
  // The pass line across the plot, and the rates of 100 and 0 (the oldest
  // two days) drawn whole at the plot's top and bottom.
  EXPECT_DOUBLE_EQ(form->Series4->YValue(0), 100.0);
  EXPECT_DOUBLE_EQ(form->Series4->YValue(1), 0.0);
  {
    const TSnapshot shot = GrabControl(form->DBChart2);
    const TRect plot = form->DBChart2->PlotRect();
    const TRect pass = boundsOf(shot, plot, TRgb{0, 0, 255});
    EXPECT_GE(pass.Width(), plot.Width() * 9 / 10);
    const TRect orange = boundsOf(shot, TRect{0, 0, shot.Width, shot.Height}, TRgb{255, 128, 0});
    EXPECT_GE(orange.Top, plot.Top);
    EXPECT_LE(orange.Bottom, plot.Bottom);
  }

  // Zoomed in on two weeks every day has its label.
  const TRect plot2 = form->DBChart2->PlotRect();
  const int y2 = (plot2.Top + plot2.Bottom) / 2;
  ProbeDrag(form->DBChart2, mbLeft, plot2.Left + plot2.Width() / 2, y2,
            plot2.Left + plot2.Width() / 2 + plot2.Width() * 14 / 300, y2);
  SaveScreenshot(form, Artifact("charts-grown-tab7-zoomed.png"));
  const double span = form->DBChart2->BottomAxis().Maximum() - form->DBChart2->BottomAxis().Minimum();
  EXPECT_LT(span, 30);
  ExpectWholeAndApart(form->DBChart2, dates, static_cast<std::size_t>(span) - 1);
  form->DBChart2->UndoZoom();

  // Tab 9: 300 days of minutes; the marks only where they fit.
  ShowTab(8, "charts-grown-tab9.png");
  ASSERT_EQ(form->Series5->Count(), 300);
  ExpectWholeAndApart(form->DBChart3, labelsOf(form->Series5), 10);
  const TRect plot3 = form->DBChart3->PlotRect();
  const int y3 = (plot3.Top + plot3.Bottom) / 2;
  ProbeDrag(form->DBChart3, mbLeft, plot3.Left + 10, y3, plot3.Left + 10 + plot3.Width() * 10 / 300, y3);
  SaveScreenshot(form, Artifact("charts-grown-tab9-zoomed.png"));
  std::size_t marks = 0;
  for (const TDrawnText& t : DrawnTexts(form->DBChart3))
    if (!t.Text.empty() && std::all_of(t.Text.begin(), t.Text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }))
      ++marks;
  EXPECT_GE(marks, 5u) << "the zoomed bars show their minutes";
  ExpectWholeAndApart(form->DBChart3, labelsOf(form->Series5), 5);
  form->DBChart3->UndoZoom();

  // Tab 6: the first category at 100 % and the last at 0 % sit in the
  // plot's corners; their diamonds are whole.
  ShowTab(5, "charts-grown-tab6.png");
  ExpectWholeAndApart(form->DBChart1, {}, 0);
  const TSnapshot shot = GrabControl(form->DBChart1);
  const TRect plot = form->DBChart1->PlotRect();
  const TRect corner1{plot.Right - 30, plot.Top - 30, plot.Right + 30, plot.Top + 30};
  const TRect corner23{plot.Left - 30, plot.Bottom - 30, plot.Left + 30, plot.Bottom + 30};
  for (const TRect& corner : {corner1, corner23}) {
    const TRect diamond = boundsOf(shot, corner, TRgb{255, 128, 0});
    // 8 x 8, of which the pixels of the pure colour span 5 or 6 each way.
    EXPECT_GE(diamond.Width(), 5);
    EXPECT_GE(diamond.Height(), 5);
    EXPECT_GE(diamond.Top, plot.Top);
    EXPECT_LE(diamond.Bottom, plot.Bottom);
    EXPECT_GE(diamond.Left, plot.Left);
    EXPECT_LE(diamond.Right, plot.Right);
  }
}

TEST_F(TessCharts, OneDayOfAnswersDrawsThePassLineAndItsRateWhole) {
  // Two right answers today: a rate of 100 on the one day.
  answers = {{1, kTessCorrectMark, encodeDateTime(2025, 4, 19, 10, 0, 0, 0), encodeTime(0, 0, 40, 0)},
             {2, kTessCorrectMark, encodeDateTime(2025, 4, 19, 10, 5, 0, 0), encodeTime(0, 0, 40, 0)}};
  runs = {{encodeDateTime(2025, 4, 19, 9, 0, 0, 0), encodeDateTime(2025, 4, 19, 9, 30, 0, 0)}};
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << chart8(errors[0]);
  ShowTab(6, "charts-one-day-tab7.png");
  ASSERT_EQ(form->Series3->Count(), 1);
  ASSERT_EQ(form->Series4->Count(), 1);
  const TSnapshot shot = GrabControl(form->DBChart2);
  const TRect plot = form->DBChart2->PlotRect();
  const TRect pass = boundsOf(shot, plot, TRgb{0, 0, 255});
  EXPECT_GE(pass.Width(), plot.Width() * 9 / 10) << "the pass line";
  // The rate of 100: a whole circle of 5 pixels at the plot's top.
  const TRect rate = boundsOf(shot, TRect{0, 0, shot.Width, shot.Height}, TRgb{255, 128, 0});
  EXPECT_GE(rate.Height(), 5);
  EXPECT_GE(rate.Width(), 5);
  EXPECT_GE(rate.Top, plot.Top);
  ExpectWholeAndApart(form->DBChart2, labelsOf(form->Series4), 1);
  ShowTab(8, "charts-one-day-tab9.png");
  ExpectWholeAndApart(form->DBChart3, labelsOf(form->Series5), 1);
}

TEST_F(TessCharts, StudyMinutesAreMarkedToATenth) {
  // Runs of 88 and 100 seconds: 1.4666... and 1.6666... minutes.
  const DateTime day = encodeDateTime(2025, 4, 18, 9, 0, 0, 0);
  runs = {{day, day + 88 / 86400.0}, {day + 1, day + 1 + 100 / 86400.0}};
  BuildBank();
  Open();
  ASSERT_TRUE(errors.empty()) << chart8(errors[0]);
  ShowTab(8, "charts-minutes-tab9.png");
  ASSERT_EQ(form->Series5->Count(), 2);
  std::vector<std::string> marks;
  for (const TDrawnText& t : DrawnTexts(form->DBChart3)) {
    const std::string text = chart8(t.Text);
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos) marks.push_back(text);
  }
  // (An axis label may read 1.5 too; none reads 1.7.)
  EXPECT_NE(std::find(marks.begin(), marks.end(), "1.7"), marks.end());
  for (const std::string& m : marks) {
    const std::size_t dot = m.find('.');
    EXPECT_TRUE(dot == std::string::npos || m.size() - dot - 1 <= 1) << m;
  }
  ExpectWholeAndApart(form->DBChart3, labelsOf(form->Series5), 2);
}

}  // namespace
