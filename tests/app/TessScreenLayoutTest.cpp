// A long question and the chart pages on the screens the program serves:
// a laptop's (1366 x 768), the smallest (1280 x 720) and a desktop's (1920 x
// 1080), as CTest's test_app_walk_<size> runs them (NX_TEST_SCREEN);
// elsewhere they skip. Four choices of two lines each read without
// scrolling, the figure giving up its height first; each chart shows whole
// with both axes and their titles, without scrolling its page.
// Screenshots: build/test-artifacts/app/long-question-<size>-asking.png and
// -judged.png, charts-<size>-tabN.png.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TessBankSchema.h"
#include "TessSampleBank.h"
#include "TessWindowFixture.h"
#include "plDBChart.h"
#include "plGuiProbe.h"

using namespace platform;
using namespace tesstest;

namespace {

std::string sl8(const UnicodeString& aText) { return toUtf8(aText); }

bool rectInside(const TRect& aInner, const TRect& aOuter) {
  return aInner.Left >= aOuter.Left && aInner.Top >= aOuter.Top && aInner.Right <= aOuter.Right &&
         aInner.Bottom <= aOuter.Bottom;
}

UnicodeString sqlHex(const std::vector<std::uint8_t>& aBytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  UnicodeString out = u"X'";
  for (std::uint8_t b : aBytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out + u"'";
}

class TessScreenLayout : public WindowTest {
 protected:
  bool OnScreen(int aWidth, int aHeight) {
    size = std::to_string(aWidth) + "x" + std::to_string(aHeight);
    return OnNamedScreen(aWidth, aHeight);
  }

  // The sample bank with a history over two days, its first question made
  // long: a text of many lines, a figure of 900 x 420 and four choices of
  // two lines each.
  void StartOnALongQuestion() {
    const DateTime took = encodeTime(0, 0, 40, 0);
    for (int i = 0; i < 12; ++i)
      answers.push_back({1 + i % 6, i % 3 ? kTessCorrectMark : kTessWrongMark,
                         encodeDateTime(2025, 4, 18 + i / 6, 10, i, 0, 0), took});
    runs = {{encodeDateTime(2025, 4, 18, 9, 0, 0, 0), encodeDateTime(2025, 4, 18, 10, 30, 0, 0)},
            {encodeDateTime(2025, 4, 19, 9, 0, 0, 0), encodeDateTime(2025, 4, 19, 11, 0, 0, 0)}};
    BuildBank();
    Open();
    ASSERT_TRUE(errors.empty()) << sl8(errors[0]);
    UnicodeString question;
    for (int i = 0; i < 6; ++i)
      question += u"ある会社では、受注から出荷までの業務を一つのシステムで管理している。次の記述のうち、この業務の改善として"
                  u"最も適切なものはどれか。";
    const UnicodeString choice = u"在庫の引当てを受注の登録と同時に行い、出荷の指示は引当ての済んだ受注だけについて、日ごとにまとめて出す。";
    const UnicodeString choices =
        u"ア　" + choice + u"\nイ　" + choice + u"\nウ　" + choice + u"\nエ　" + choice;
    UnicodeString explanation;
    for (int i = 0; i < 4; ++i)
      explanation += u"引当てを受注と同時に行えば、出荷できない受注に出荷の指示が出ることはない。ほかの選択肢は、在庫の数を"
                     u"正しく保つことにならない。";
    Exec(u"update qbnk set QUEST_STATE = '" + question + u"', ANSWER = '" + choices + u"', QUEST_FIG = " +
         sqlHex(tessBoxArrowBitmap(900, 420, 0x000000)) + u", EXPLAIN_STATE = '" + explanation +
         u"', EXPLAIN_FIG = " + sqlHex(tessBoxArrowBitmap(900, 420, 0x0050C0)) +
         u", POINT = 'ポイント：在庫の引当ては受注の登録と同時に行う。' where id = 1");
    Close();
    Open();
    ASSERT_TRUE(errors.empty()) << sl8(errors[0]);
    form->Show();
    Settle();
  }

  void ShowTab(int aIndex) {
    form->PageControl1->SetActivePageIndex(aIndex);
    Settle();
  }

  void ExpectChoicesWhole(const std::string& aWhen) {
    SCOPED_TRACE(aWhen);
    const TRect view = PageView(form->Tabs[1], form);
    EXPECT_EQ(VerticalScrollRange(form->Tabs[1]), 0) << "the page scrolls";
    for (TControl* c : std::vector<TControl*>{form->dbmQuest_state, form->dbiQuest_fig, form->dbmAnswer, form->cbxAns,
                                              form->Button1, form->Button2})
      EXPECT_TRUE(rectInside(ControlRect(c, form), view)) << sl8(c->Name());
    EXPECT_EQ(VerticalScrollRange(form->dbmAnswer), 0)
        << "the choices need their scroll bar at " << form->dbmAnswer->Height() << " px";
  }

  void LongQuestionAndCharts(bool aSmall) {
    StartOnALongQuestion();
    ShowTab(1);
    ExpectChoicesWhole("asking");
    if (aSmall) {
      // The figure gave up more of its height than the question's text.
      const int figureLost = 210 - form->dbiQuest_fig->Height();
      const int textLost = 250 - form->dbmQuest_state->Height();
      EXPECT_GT(figureLost, textLost) << form->dbiQuest_fig->Height() << " " << form->dbmQuest_state->Height();
      EXPECT_GE(form->dbmAnswer->Height(), 220);
    }
    SaveScreenScreenshot(Artifact("long-question-" + size + "-asking.png"));
    form->cbxAns->SetItemIndex(1);
    form->Button1->OnClick(form->Button1);
    ASSERT_TRUE(errors.empty()) << sl8(errors[0]);
    ExpectChoicesWhole("judged");
    SaveScreenScreenshot(Artifact("long-question-" + size + "-judged.png"));

    struct ChartPage {
      int tab;
      TDBChart* chart;
      std::vector<std::string> titles;  // of the axes
    };
    const ChartPage pages[] = {{5, form->DBChart1, {"正解率（％）", "No."}},
                               {6, form->DBChart2, {"(%)"}},
                               {8, form->DBChart3, {"(分)"}}};
    for (const ChartPage& p : pages) {
      SCOPED_TRACE(sl8(p.chart->Name()));
      ShowTab(p.tab);
      SaveScreenScreenshot(Artifact("charts-" + size + "-tab" + std::to_string(p.tab + 1) + ".png"));
      EXPECT_EQ(VerticalScrollRange(form->Tabs[std::size_t(p.tab)]), 0) << "the page scrolls";
      const TRect view = PageView(form->Tabs[std::size_t(p.tab)], form);
      const TRect chart = ControlRect(p.chart, form);
      EXPECT_TRUE(rectInside(chart, view)) << chart.Bottom << " below " << view.Bottom;
      // Both axes' labels and titles drawn, each whole in the chart.
      const std::vector<TDrawnText> texts = DrawnTexts(p.chart);
      const TRect whole{0, 0, p.chart->Width(), p.chart->Height()};
      for (const std::string& title : p.titles) {
        bool found = false;
        for (const TDrawnText& t : texts) found = found || sl8(t.Text) == title;
        EXPECT_TRUE(found) << title;
      }
      int numbers = 0;
      for (const TDrawnText& t : texts) {
        EXPECT_TRUE(rectInside(t.Bounds, whole)) << sl8(t.Text);
        if (!t.Text.empty() && t.Text[0] >= u'0' && t.Text[0] <= u'9') ++numbers;
      }
      EXPECT_GE(numbers, 2) << "an axis's scale";
    }
  }

  std::string size;
};

TEST_F(TessScreenLayout, At1366x768) {
  if (!OnScreen(1366, 768)) GTEST_SKIP() << "runs on a 1366 x 768 screen: ctest -R test_app_walk_1366x768";
  LongQuestionAndCharts(true);
}

TEST_F(TessScreenLayout, At1280x720) {
  if (!OnScreen(1280, 720)) GTEST_SKIP() << "runs on a 1280 x 720 screen: ctest -R test_app_walk_1280x720";
  LongQuestionAndCharts(true);
}

TEST_F(TessScreenLayout, At1920x1080) {
  if (!OnScreen(1920, 1080)) GTEST_SKIP() << "runs on a 1920 x 1080 screen: ctest -R test_app_walk_1920x1080";
  LongQuestionAndCharts(false);
}

}  // namespace
