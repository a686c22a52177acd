// Data-bound charts over an in-memory dataset: refills on open, close and
// change, fixed series, axes, and zoom and panning by mouse drags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plDBChart.h"
#include "plDataLink.h"
#include "plGuiTestSupport.h"
#include "plVectorDataSet.h"

using namespace platform;
using namespace pltest;

namespace {

constexpr TColor kOrange = 0x000080FF;

class DBCharts : public GuiTest {
 protected:
  void SetUp() override {
    form.reset(platform::create<TForm>());
    form->SetClientSize(900, 700);
    ds.reset(platform::create<TVectorDataSet>());
    chart = platform::create<TDBChart>(form.get());
    chart->SetParent(form.get());
    chart->SetBounds(0, 0, 900, 700);
  }
  void TearDown() override {
    form.reset();
    ds.reset();
  }
  // Mean row of the pixels in aColor inside the plot, -1 for none.
  double meanRowOf(TRgb aColor) {
    const TSnapshot shot = GrabControl(chart);
    const TRect plot = chart->PlotRect();
    double sum = 0;
    int n = 0;
    for (int y = std::max(0, plot.Top); y < std::min(shot.Height, plot.Bottom); ++y)
      for (int x = std::max(0, plot.Left); x < std::min(shot.Width, plot.Right); ++x)
        if (shot.At(x, y) == aColor) {
          sum += y;
          ++n;
        }
    return n ? sum / n : -1;
  }

  Owned<TForm> form;
  Owned<TVectorDataSet> ds;
  TDBChart* chart = nullptr;
};

TEST_F(DBCharts, PointChartFillsRefillsAndInvertsItsAxis) {
  ds->FieldDefs().Add(u"category_number", ftInteger);
  ds->FieldDefs().Add(u"corate", ftFloat);
  ds->AddRow({Variant(2), Variant(38.0)});
  ds->AddRow({Variant(5), Variant(62.0)});
  ds->AddRow({Variant(7), Variant()});  // no rate: no point
  auto* points = platform::create<TPointSeries>(form.get());
  points->SetParentChart(chart);
  points->SetDataSet(ds.get());
  points->SetXValues(u"corate");
  points->SetYValues(u"category_number");
  points->SetPointer(psDiamond, 8, 8);
  points->SetColor(kOrange);
  auto* pass = platform::create<TLineSeries>(form.get());
  pass->SetParentChart(chart);
  pass->SetColor(clBlue);
  pass->SetPenWidth(3);
  for (int y = 0; y <= 24; ++y) pass->AddXY(70, y);
  chart->BottomAxis().SetMinMax(0, 100);
  chart->BottomAxis().SetIncrement(10);
  chart->BottomAxis().SetTitle(u"正解率（％）");
  chart->LeftAxis().SetMinMax(1, 23);
  chart->LeftAxis().SetIncrement(1);
  chart->LeftAxis().SetInverted(true);
  chart->LeftAxis().SetTitle(u"No.");
  chart->RightAxis().SetTitle(u"70～合格圏", clBlue);

  ds->Open();
  EXPECT_EQ(points->Count(), 0);  // filled after the event
  Application().ProcessMessages();
  ASSERT_EQ(points->Count(), 2);
  EXPECT_EQ(points->XValue(0), 38.0);
  EXPECT_EQ(points->YValue(0), 2.0);
  EXPECT_EQ(pass->Count(), 25);
  EXPECT_EQ(chart->BottomAxis().Minimum(), 0.0);
  EXPECT_EQ(chart->BottomAxis().Maximum(), 100.0);
  SaveScreenshot(chart, artifactPath("gui/chart-points.png"));

  // Category 2 of 1..23 drawn near the top: the axis runs downward.
  const TRect plot = chart->PlotRect();
  const double row = meanRowOf(TRgb{255, 128, 0});
  ASSERT_GT(row, 0);
  EXPECT_LT(row, plot.Top + plot.Height() / 3.0);
  chart->LeftAxis().SetInverted(false);
  EXPECT_GT(meanRowOf(TRgb{255, 128, 0}), plot.Top + plot.Height() / 2.0);

  // Moving is no change; a posted edit, a close and a reopen are.
  ds->Last();
  Application().ProcessMessages();
  EXPECT_EQ(points->Count(), 2);
  ds->First();
  ds->Edit();
  ds->FieldByName(u"corate")->SetAsFloat(90);
  ds->Post();
  Application().ProcessMessages();
  EXPECT_EQ(points->XValue(0), 90.0);
  EXPECT_EQ(ds->FieldByName(u"category_number")->AsInteger(), 2);  // still on its record
  ds->Close();
  EXPECT_EQ(points->Count(), 0);
  EXPECT_EQ(pass->Count(), 25);  // built in code, kept
  ds->AddRow({Variant(9), Variant(75.0)});
  ds->Open();
  Application().ProcessMessages();
  EXPECT_EQ(points->Count(), 3);
}

class DateChart : public DBCharts {
 protected:
  void SetUp() override {
    DBCharts::SetUp();
    ds->FieldDefs().Add(u"study_date", ftDate);
    ds->FieldDefs().Add(u"crate", ftInteger);
    ds->FieldDefs().Add(u"pass", ftInteger);
    for (int d = 0; d < 20; ++d)
      ds->AddRow({Variant::fromDate(DateTime(45000 + d)), Variant(40 + d * 3), Variant(70)});
    pass = platform::create<TLineSeries>(form.get());
    pass->SetParentChart(chart);
    pass->SetDataSet(ds.get());
    pass->SetYValues(u"pass");
    pass->SetXLabelsSource(u"study_date");
    pass->SetColor(clBlue);
    pass->SetPenWidth(3);
    pass->SetVertAxis(aBothVertAxis);
    rate = platform::create<TLineSeries>(form.get());
    rate->SetParentChart(chart);
    rate->SetDataSet(ds.get());
    rate->SetYValues(u"crate");
    rate->SetXLabelsSource(u"study_date");
    rate->SetColor(kOrange);
    rate->SetPenWidth(2);
    rate->SetPointer(psCircle, 5, 5);
    rate->SetVertAxis(aBothVertAxis);
    chart->SetTitle(u"解答日別正解率の推移");
    chart->LeftAxis().SetMinMax(0, 100);
    chart->LeftAxis().SetIncrement(10);
    chart->RightAxis().SetMinMax(0, 100);
    chart->RightAxis().SetIncrement(10);
    chart->BottomAxis().SetLabelsAngle(90);
    chart->SetAllowZoom(true);
    chart->SetAllowPanning(true);
    form->Show();
    ds->Open();
    Application().ProcessMessages();
  }
  // The centre x of each run of inked pixel columns in the band of the
  // bottom axis's labels (below the tick marks and the right axis's "0").
  std::vector<int> LabelColumns() {
    const TSnapshot shot = GrabControl(chart);
    const TRect plot = chart->PlotRect();
    const int top = plot.Bottom + 12, bottom = std::min(shot.Height - 1, plot.Bottom + 60);
    std::vector<int> centres;
    int runStart = -1;
    for (int x = plot.Left - 10; x <= std::min(shot.Width - 1, plot.Right + 10); ++x) {
      const bool ink = shot.CountOther(TRect{x, top, x + 1, bottom}, TRgb{255, 255, 255}) > 0;
      if (ink && runStart < 0) runStart = x;
      if (!ink && runStart >= 0) {
        centres.push_back((runStart + x - 1) / 2);
        runStart = -1;
      }
    }
    if (runStart >= 0) centres.push_back(runStart);
    return centres;
  }
  TLineSeries *pass = nullptr, *rate = nullptr;
};

TEST_F(DateChart, LinesByDateLabelsOnBothAxes) {
  ASSERT_EQ(rate->Count(), 20);
  EXPECT_EQ(rate->XValue(3), 3.0);
  EXPECT_EQ(rate->YValue(3), 49.0);
  ds->First();
  EXPECT_EQ(rate->Label(0), ds->FieldByName(u"study_date")->AsString());
  EXPECT_FALSE(rate->Label(0).empty());
  EXPECT_EQ(pass->YValue(19), 70.0);
  EXPECT_EQ(chart->BottomAxis().LabelsAngle(), 90);
  EXPECT_EQ(chart->BottomAxis().Minimum(), -0.5);
  EXPECT_EQ(chart->BottomAxis().Maximum(), 19.5);
  SaveScreenshot(chart, artifactPath("gui/chart-lines.png"));
}

TEST_F(DateChart, DragsZoomResetAndPanTheXRange) {
  const TRect plot = chart->PlotRect();
  ASSERT_GT(plot.Width(), 100);
  const int y = (plot.Top + plot.Bottom) / 2;
  auto xAt = [&](double aFraction) { return plot.Left + static_cast<int>(plot.Width() * aFraction); };

  // Left to right: the dragged quarter fills the plot.
  ProbeDrag(chart, mbLeft, xAt(0.25), y, xAt(0.5), y);
  EXPECT_NEAR(chart->BottomAxis().Minimum(), 4.5, 0.2);
  EXPECT_NEAR(chart->BottomAxis().Maximum(), 9.5, 0.2);
  SaveScreenshot(chart, artifactPath("gui/chart-zoomed.png"));
  // One upright label under each day in the range (5 to 9), nothing piled
  // up at the ends of the axis.
  const std::vector<int> zoomedLabels = LabelColumns();
  ASSERT_EQ(zoomedLabels.size(), 5u);
  const double zlo = chart->BottomAxis().Minimum(), zhi = chart->BottomAxis().Maximum();
  for (int day = 5; day <= 9; ++day)
    EXPECT_NEAR(zoomedLabels[static_cast<std::size_t>(day - 5)],
                plot.Left + (day - zlo) / (zhi - zlo) * plot.Width(), 8)
        << day;

  // Right drag: the range moves against the mouse, keeping its width.
  const double lo = chart->BottomAxis().Minimum(), hi = chart->BottomAxis().Maximum();
  ProbeDrag(chart, mbRight, xAt(0.6), y, xAt(0.4), y);
  const double shift = (hi - lo) * 0.2;
  EXPECT_NEAR(chart->BottomAxis().Minimum(), lo + shift, 0.1);
  EXPECT_NEAR(chart->BottomAxis().Maximum(), hi + shift, 0.1);

  // Right to left with the left button: the whole range again.
  ProbeDrag(chart, mbLeft, xAt(0.7), y, xAt(0.3), y);
  EXPECT_EQ(chart->BottomAxis().Minimum(), -0.5);
  EXPECT_EQ(chart->BottomAxis().Maximum(), 19.5);
  EXPECT_EQ(LabelColumns().size(), 20u);

  // Without zoom allowed a drag changes nothing.
  chart->SetAllowZoom(false);
  ProbeDrag(chart, mbLeft, xAt(0.25), y, xAt(0.5), y);
  EXPECT_EQ(chart->BottomAxis().Maximum(), 19.5);
}

TEST_F(DBCharts, BarsOfMinutesByDateWithMarks) {
  ds->FieldDefs().Add(u"study_date", ftDate);
  ds->FieldDefs().Add(u"studymin", ftInteger);
  for (int d = 0; d < 5; ++d) ds->AddRow({Variant::fromDate(DateTime(45000 + d)), Variant(10 * (d + 1))});
  auto* bars = platform::create<TBarSeries>(form.get());
  bars->SetParentChart(chart);
  bars->SetDataSet(ds.get());
  bars->SetYValues(u"studymin");
  bars->SetXLabelsSource(u"study_date");
  bars->SetBarWidthPercent(15);
  bars->SetColor(clTeal);
  bars->SetMarksVisible(true);
  bars->SetVertAxis(aBothVertAxis);
  chart->BottomAxis().SetLabelsAngle(90);
  chart->LeftAxis().SetTitle(u"(分)");
  chart->RightAxis().SetTitle(u"(分)");
  EXPECT_THROW(bars->SetBarWidthPercent(0), RangeError);
  ds->Open();
  Application().ProcessMessages();
  ASSERT_EQ(bars->Count(), 5);
  EXPECT_EQ(bars->YValue(4), 50.0);
  // Teal bars are drawn in the plot.
  const TSnapshot shot = GrabControl(chart);
  SaveScreenshot(chart, artifactPath("gui/chart-bars.png"));
  const TRect plot = chart->PlotRect();
  EXPECT_GT(plot.Width() * plot.Height() - shot.CountOther(plot, TRgb{0, 128, 128}), 20);
  // Freeing the series takes it off the chart.
  TObject::free(bars);
  EXPECT_EQ(chart->SeriesCount(), 0);
}

TEST_F(DBCharts, BarMarksShowTheirDecimalsAsAsked) {
  ds->FieldDefs().Add(u"study_date", ftDate);
  ds->FieldDefs().Add(u"studymin", ftFloat);
  const double minutes[] = {88 / 60.0, 100 / 60.0, 2.0};
  for (int d = 0; d < 3; ++d) ds->AddRow({Variant::fromDate(DateTime(45000 + d)), Variant(minutes[d])});
  auto* bars = platform::create<TBarSeries>(form.get());
  bars->SetParentChart(chart);
  bars->SetDataSet(ds.get());
  bars->SetYValues(u"studymin");
  bars->SetXLabelsSource(u"study_date");
  bars->SetMarksVisible(true);
  EXPECT_THROW(bars->SetMarksDecimals(-2), RangeError);
  struct Case {
    int decimals;
    std::vector<std::string> marks;
  };
  const Case cases[] = {{1, {"1.5", "1.7", "2"}}, {0, {"1", "2", "2"}}, {-1, {"1.46667", "1.66667", "2"}}};
  ds->Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decimals);
    bars->SetMarksDecimals(c.decimals);
    Application().ProcessMessages();
    std::vector<std::string> shown;
    for (const TDrawnText& t : DrawnTexts(chart)) {
      const std::string text = toUtf8(t.Text);
      // The marks stand inside the plot; the axis labels outside it.
      const TRect plot = chart->PlotRect();
      if (t.Bounds.Left >= plot.Left && t.Bounds.Right <= plot.Right && t.Bounds.Top >= plot.Top - 30 &&
          t.Bounds.Bottom <= plot.Bottom && !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos)
        shown.push_back(text);
    }
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, c.marks);
  }
}

// ---- Crowded and sparse data --------------------------------------------------

bool apart(const TRect& aOne, const TRect& aOther) {
  // The text items' own margins (3 pixels) may touch.
  return aOne.Right - 3 <= aOther.Left + 3 || aOther.Right - 3 <= aOne.Left + 3 || aOne.Bottom - 3 <= aOther.Top + 3 ||
         aOther.Bottom - 3 <= aOne.Top + 3;
}

bool isNumber(const UnicodeString& aText) {
  return !aText.empty() && std::all_of(aText.begin(), aText.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The bounds of the pixels of aColour inside aRect.
TRect inked(const TSnapshot& aShot, const TRect& aRect, TRgb aColour) {
  TRect r{aRect.Right, aRect.Bottom, aRect.Left, aRect.Top};
  for (int y = std::max(0, aRect.Top); y < std::min(aShot.Height, aRect.Bottom); ++y)
    for (int x = std::max(0, aRect.Left); x < std::min(aShot.Width, aRect.Right); ++x)
      if (aShot.At(x, y) == aColour)
        r = TRect{std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
  return r.Right > r.Left ? r : TRect{};
}

TEST_F(DBCharts, ThreeHundredDatesShowOnlyWholeLabelsThatStandApart) {
  ds->FieldDefs().Add(u"study_date", ftDate);
  ds->FieldDefs().Add(u"studymin", ftInteger);
  for (int d = 0; d < 300; ++d) ds->AddRow({Variant::fromDate(DateTime(45000 + d)), Variant(10 + d % 80)});
  auto* bars = platform::create<TBarSeries>(form.get());
  bars->SetParentChart(chart);
  bars->SetDataSet(ds.get());
  bars->SetYValues(u"studymin");
  bars->SetXLabelsSource(u"study_date");
  bars->SetMarksVisible(true);
  chart->BottomAxis().SetLabelsAngle(90);
  chart->SetAllowZoom(true);
  chart->SetTitle(
      u"学習時間の推移\u3000（ズーム：左ボタンで拡大したい範囲を左からドラッグ、元に戻す：左ボタンで右からドラッグ、"
      u"スライド：右ボタンで左または右にドラッグ）");
  form->Show();
  ds->Open();
  Application().ProcessMessages();
  ASSERT_EQ(bars->Count(), 300);
  struct Seen {
    std::size_t dates = 0, marks = 0;
    bool title = false;
  };
  auto look = [&](const char* aShot) {
    SaveScreenshot(chart, artifactPath(std::string("gui/") + aShot));
    const std::vector<TDrawnText> texts = DrawnTexts(chart);
    Seen seen;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const UnicodeString& t = texts[i].Text;
      SCOPED_TRACE(toUtf8(t));
      EXPECT_EQ(t.find(u"..."), UnicodeString::npos);
      seen.title = seen.title || t == chart->Title();
      if (t.size() == 10 && t[4] == u'/') ++seen.dates;
      const TRect plot = chart->PlotRect();
      const TRect& b = texts[i].Bounds;
      if (isNumber(t) && b.Left > plot.Left && b.Right < plot.Right && b.Bottom < plot.Bottom) ++seen.marks;
      for (std::size_t j = i + 1; j < texts.size(); ++j)
        EXPECT_TRUE(apart(texts[i].Bounds, texts[j].Bounds)) << toUtf8(texts[j].Text);
    }
    return seen;
  };
  // All 300 days: a label for some of them, no marks over 2-pixel bars, the
  // title whole on two lines.
  const Seen all = look("chart-300-days.png");
  EXPECT_TRUE(all.title);
  EXPECT_GE(all.dates, 10u);
  EXPECT_LT(all.dates, 100u);
  EXPECT_EQ(all.marks, 0u);
  // Ten days zoomed: a label and a mark for each.
  const TRect plot = chart->PlotRect();
  const int y = (plot.Top + plot.Bottom) / 2;
  ProbeDrag(chart, mbLeft, plot.Left + plot.Width() / 3, y, plot.Left + plot.Width() / 3 + plot.Width() * 10 / 300, y);
  const double span = chart->BottomAxis().Maximum() - chart->BottomAxis().Minimum();
  ASSERT_LT(span, 14);
  const Seen zoomed = look("chart-300-days-zoomed.png");
  EXPECT_GE(zoomed.dates + 1, static_cast<std::size_t>(span));
  EXPECT_GE(zoomed.marks + 1, static_cast<std::size_t>(span));
}

TEST_F(DBCharts, AOnePointLineAndMarkersAtTheAxisEndsAreDrawnWhole) {
  auto* pass = platform::create<TLineSeries>(form.get());
  pass->SetParentChart(chart);
  pass->SetColor(clBlue);
  pass->SetPenWidth(3);
  pass->AddXY(0, 70, u"2025/04/19");
  auto* rate = platform::create<TLineSeries>(form.get());
  rate->SetParentChart(chart);
  rate->SetColor(kOrange);
  rate->SetPointer(psCircle, 5, 5);
  rate->AddXY(0, 100, u"2025/04/19");
  for (TChartAxis* axis : {&chart->LeftAxis(), &chart->RightAxis()}) {
    axis->SetMinMax(0, 100);
    axis->SetIncrement(10);
  }
  rate->SetVertAxis(aBothVertAxis);
  form->Show();
  Application().ProcessMessages();
  SaveScreenshot(chart, artifactPath("gui/chart-one-day.png"));
  const TSnapshot shot = GrabControl(chart);
  const TRect plot = chart->PlotRect();
  // The constant's one point is a line across its day.
  EXPECT_GE(inked(shot, plot, TRgb{0, 0, 255}).Width(), plot.Width() * 9 / 10);
  // The rate of 100 at the top: its whole circle inside the plot.
  const TRect circle = inked(shot, TRect{0, 0, shot.Width, shot.Height}, TRgb{255, 128, 0});
  EXPECT_GE(circle.Height(), 4);
  EXPECT_GE(circle.Top, plot.Top);
  // The labels stay on the steps: 0 and 100 are the axis's ends.
  std::vector<UnicodeString> numbers;
  for (const TDrawnText& t : DrawnTexts(chart))
    if (isNumber(t.Text) && t.Bounds.Right <= plot.Left) numbers.push_back(t.Text);
  EXPECT_EQ(numbers.size(), 11u);
  EXPECT_EQ(chart->LeftAxis().Minimum(), 0.0);
  EXPECT_EQ(chart->LeftAxis().Maximum(), 100.0);
}

}  // namespace

// The title is fitted again when the chart's width changes, and only then:
// a narrower chart breaks it on more lines, the first width gives the first
// lines back, and a refill of the data keeps them.
TEST_F(DBCharts, ALongTitleFollowsTheChartsWidth) {
  ds->FieldDefs().Add(u"x", ftInteger);
  ds->AddRow({Variant(1)});
  auto* points = platform::create<TPointSeries>(form.get());
  points->SetParentChart(chart);
  points->SetDataSet(ds.get());
  points->SetXValues(u"x");
  points->SetYValues(u"x");
  chart->SetTitle(u"解答日別正解率の推移（ズーム：左ボタンで拡大したい範囲を左からドラッグ、元に戻す：左ボタンで右から"
                  u"ドラッグ、スライド：右ボタンで左または右にドラッグ）");
  form->Show();
  ds->Open();
  Application().ProcessMessages();
  auto titleHeight = [&] {
    for (const TDrawnText& t : DrawnTexts(chart))
      if (t.Text == chart->Title()) return t.Bounds.Bottom - t.Bounds.Top;
    ADD_FAILURE() << "the title is not drawn whole";
    return 0;
  };
  const int wide = titleHeight();
  chart->SetBounds(0, 0, 450, 700);
  Application().ProcessMessages();
  const int narrow = titleHeight();
  EXPECT_GT(narrow, wide);
  chart->SetBounds(0, 0, 900, 700);
  Application().ProcessMessages();
  EXPECT_EQ(titleHeight(), wide);
  ds->Close();
  ds->Open();
  Application().ProcessMessages();
  EXPECT_EQ(titleHeight(), wide);
}

// Setters, new points and a refill of the data only mark the chart stale: a
// burst of them in one turn of the event loop builds it once, and a hidden
// chart is built when it shows (or when a picture of it is taken).
TEST_F(DBCharts, ABurstOfChangesBuildsTheChartOnceAndAHiddenOneWhenItShows) {
  ds->FieldDefs().Add(u"x", ftInteger);
  ds->FieldDefs().Add(u"y", ftFloat);
  for (int i = 0; i < 10; ++i) ds->AddRow({Variant(i), Variant(5.0 + i)});
  form->Show();
  Application().ProcessMessages();
  const int before = ChartBuilds(chart);

  auto* points = platform::create<TPointSeries>(form.get());
  points->SetParentChart(chart);
  points->SetDataSet(ds.get());
  points->SetXValues(u"x");
  points->SetYValues(u"y");
  points->SetPointer(psDiamond, 8, 8);
  points->SetColor(kOrange);
  auto* line = platform::create<TLineSeries>(form.get());
  line->SetParentChart(chart);
  line->SetColor(clBlue);
  line->SetPenWidth(3);
  for (int y = 0; y <= 24; ++y) line->AddXY(7, y);
  chart->BottomAxis().SetMinMax(0, 10);
  chart->BottomAxis().SetIncrement(1);
  chart->LeftAxis().SetMinMax(0, 24);
  chart->LeftAxis().SetIncrement(2);
  chart->LeftAxis().SetInverted(true);
  chart->LeftAxis().SetTitle(u"No.");
  EXPECT_EQ(ChartBuilds(chart), before);
  ds->Open();
  Application().ProcessMessages();
  ASSERT_EQ(points->Count(), 10);
  EXPECT_EQ(ChartBuilds(chart), before + 1);
  // What it shows is the last state: the inverted axis puts y = 5 at the top.
  const TRect plot = chart->PlotRect();
  const double row = meanRowOf(TRgb{255, 128, 0});
  ASSERT_GT(row, 0);
  EXPECT_LT(row, plot.Top + plot.Height() / 2.0);
  EXPECT_GT(meanRowOf(TRgb{0, 0, 255}), 0);
  EXPECT_EQ(ChartBuilds(chart), before + 1);  // pictures of a built chart build nothing

  // Hidden, it is not built however often its data and axes change.
  chart->SetVisible(false);
  chart->LeftAxis().SetInverted(false);
  for (int i = 0; i < 3; ++i) {
    ds->Last();
    ds->Edit();
    ds->FieldByName(u"y")->SetAsFloat(20.0 + i);
    ds->Post();
    Application().ProcessMessages();
  }
  EXPECT_EQ(points->YValue(9), 22.0);  // the points follow the data all the same
  EXPECT_EQ(ChartBuilds(chart), before + 1);
  chart->SetVisible(true);
  Application().ProcessMessages();
  EXPECT_EQ(ChartBuilds(chart), before + 2);
  EXPECT_GT(meanRowOf(TRgb{255, 128, 0}), plot.Top + plot.Height() / 2.0);

  // A picture of a hidden, stale chart shows its last state.
  chart->SetVisible(false);
  line->Clear();
  Application().ProcessMessages();
  EXPECT_EQ(ChartBuilds(chart), before + 2);
  EXPECT_EQ(meanRowOf(TRgb{0, 0, 255}), -1);
  EXPECT_EQ(ChartBuilds(chart), before + 3);
}
