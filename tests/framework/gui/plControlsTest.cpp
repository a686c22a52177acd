// The window, its standard controls, colours, the timer, the dialogs and the
// error boundary, run headless.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "nxTestWatchdog.h"
#include "plDbConsts.h"
#include "plGuiTestSupport.h"

using namespace platform;
using namespace pltest;

namespace {

TEST(GuiColors, ConversionTable) {
  startGui();
  struct Case {
    TColor color;
    TRgb rgb;
  };
  const Case cases[] = {
      {clGreen, {0, 128, 0}},        {clBlue, {0, 0, 255}},         {clRed, {255, 0, 0}},
      {clNavy, {0, 0, 128}},         {clPurple, {128, 0, 128}},     {clTeal, {0, 128, 128}},
      {0x00FF9BFF, {255, 155, 255}}, {0x0080FFFF, {255, 255, 128}}, {0x00FBC684, {132, 198, 251}},
      {0x000050F7, {247, 80, 0}},    {0x000080FF, {255, 128, 0}},   {0x00AAFFFF, {255, 255, 170}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    EXPECT_EQ(ColorToRgbTriple(c.color), c.rgb);
    EXPECT_EQ(RGBToColor(c.rgb.r, c.rgb.g, c.rgb.b), c.color);
  }
  // System colours follow the palette: text in the window colour is the
  // background's own colour, and the text colour differs from it.
  EXPECT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(ColorToRGB(clWindowText), clBlack);
  EXPECT_THROW(ColorToRGB(clSystemColor | 0x77), ConvertError);
  EXPECT_THROW(ColorToRGB(0x12000000), ConvertError);
}

class GuiControls : public GuiTest {};

// A 1270 x 960 window like the drill program's: pages, panels, labels,
// coloured read-only edits, buttons, a radio group and a combo.
class SampleForm : public TForm {
 public:
  explicit SampleForm(TComponent* aOwner = nullptr) : TForm(aOwner) {
    SetCaption(u"サンプル 1.0");
    SetClientSize(1270, 960);
    SetPosition(poScreenCenter);
    SetFont(TFont{u"Tahoma", 20, clWindowText, false});
    pages = platform::create<TPageControl>(this);
    pages->SetParent(this);
    pages->SetAlign(alClient);
    menu = pages->AddPage(u"メニュー");
    other = pages->AddPage(u"問題と解答");
    panel = platform::create<TPanel>(this);
    panel->SetParent(menu);
    panel->SetBounds(10, 10, 600, 400);
    title = platform::create<TLabel>(this);
    title->SetParent(panel);
    title->SetBounds(10, 10, 300, 30);
    title->SetCaption(u"全てから問題選択");
    hidden = platform::create<TLabel>(this);
    hidden->SetParent(panel);
    hidden->SetBounds(10, 50, 300, 30);
    hidden->SetCaption(u"正解はアです");
    hidden->SetColor(clWindow);
    hidden->SetFontColor(clWindow);
    rate = platform::create<TEdit>(this);
    rate->SetParent(panel);
    rate->SetBounds(10, 90, 120, 32);
    rate->SetReadOnly(true);
    rate->SetAlignment(taRightJustify);
    rate->SetColor(0x00FF9BFF);
    select = platform::create<TButton>(this);
    select->SetParent(panel);
    select->SetBounds(140, 90, 160, 36);
    select->SetCaption(u"選択実行(&S)");
    status = platform::create<TRadioGroup>(this);
    status->SetParent(panel);
    status->SetBounds(10, 140, 500, 120);
    status->SetItems({u"未解答の問題", u"間違えている問題※", u"チェックした問題", u"全ての問題"});
    status->SetColumns(2);
    status->SetItemIndex(0);
    exam = platform::create<TComboBox>(this);
    exam->SetParent(panel);
    exam->SetBounds(10, 280, 300, 34);
    exam->SetItems({u"2024年ミルフェタ1", u"2024年ミルフェタ2"});
    exam->SetDropDownCount(23);
    exam->SetHint(u"プルダウンで試験を選択してください");
    childrenAtCreate = -1;
    OnCreate = TNotifyEvent::Of<&SampleForm::FormCreate>(this);
  }
  void FormCreate(TObject*) { childrenAtCreate = ComponentCount(); }

  TPageControl* pages;
  TTabSheet *menu, *other;
  TPanel* panel;
  TLabel *title, *hidden;
  TEdit* rate;
  TButton* select;
  TRadioGroup* status;
  TComboBox* exam;
  int childrenAtCreate;
};

TEST_F(GuiControls, SampleWindowDrawsItsColoursFontsAndPages) {
  Owned<SampleForm> form(platform::create<SampleForm>());
  // OnCreate ran once every child existed (the sheets are the window's too).
  EXPECT_EQ(form->childrenAtCreate, form->ComponentCount());
  form->Show();
  Application().ProcessMessages();
  EXPECT_EQ(form->ClientWidth(), 1270);
  EXPECT_EQ(form->ClientHeight(), 960);
  EXPECT_EQ(form->pages->Width(), 1270);

  const TSnapshot shot = GrabControl(form.get());
  SaveScreenshot(form.get(), artifactPath("gui/sample-tab1.png"));
  // The edit's own colour at its centre.
  const TRect edit = ControlRect(form->rate, form.get());
  EXPECT_EQ(shot.At((edit.Left + edit.Right) / 2, (edit.Top + edit.Bottom) / 2), (TRgb{255, 155, 255}));
  // A label hidden in the window colour leaves no text pixels...
  const TRect hidden = ControlRect(form->hidden, form.get());
  EXPECT_EQ(shot.CountOther(hidden, ColorToRgbTriple(clWindow)), 0);
  // ...and revealed, draws its Japanese glyphs with the CJK font.
  form->hidden->SetFontColor(clWindowText);
  const TSnapshot revealed = GrabControl(form.get());
  EXPECT_GT(revealed.CountOther(hidden, ColorToRgbTriple(clWindow)), 50);
  EXPECT_EQ(DrawnFontFamily(form->hidden), UnicodeString(kCjkFontFamily));
  EXPECT_EQ(form->hidden->Font().Height, 20);
  // The font has a glyph for every character it draws; one it lacks (a
  // private-use character, which no fallback family is asked about here)
  // is named, so a missing-glyph box cannot pass unseen.
  struct GlyphCase {
    const char16_t* text;
    std::u32string missing;
  };
  const GlyphCase glyphs[] = {{u"正解率（％）○×◆ ア", U""}, {u"基礎\uE000理論\uE001", U"\uE000\uE001"}};
  for (const GlyphCase& g : glyphs) EXPECT_EQ(MissingGlyphs(form->hidden, g.text), g.missing);

  // An edit's text in the window colour is hidden the same way.
  form->rate->SetColor(clWindow);
  form->rate->SetFontColor(clWindow);
  form->rate->SetText(u"62");
  const TRect rate = ControlRect(form->rate, form.get());
  const TRect inner{rate.Left + 3, rate.Top + 3, rate.Right - 3, rate.Bottom - 3};
  EXPECT_EQ(GrabControl(form.get()).CountOther(inner, ColorToRgbTriple(clWindow)), 0);
  form->rate->SetFontColor(clWindowText);
  EXPECT_GT(GrabControl(form.get()).CountOther(inner, ColorToRgbTriple(clWindow)), 10);

  form->pages->SetActivePageIndex(1);
  SaveScreenshot(form.get(), artifactPath("gui/sample-tab2.png"));
  EXPECT_TRUE(std::filesystem::exists(artifactPath("gui/sample-tab1.png")));
  EXPECT_TRUE(std::filesystem::exists(artifactPath("gui/sample-tab2.png")));
}

TEST_F(GuiControls, RadioGroupAndComboKeepTheirChoices) {
  Owned<SampleForm> form(platform::create<SampleForm>());
  EXPECT_EQ(form->status->ItemIndex(), 0);
  EXPECT_EQ(form->status->Columns(), 2);
  form->status->SetItemIndex(3);
  EXPECT_EQ(form->status->ItemIndex(), 3);
  form->status->SetItemIndex(-1);
  EXPECT_EQ(form->status->ItemIndex(), -1);
  EXPECT_THROW(form->status->SetItemIndex(4), RangeError);
  form->status->SetItemIndex(2);
  form->status->SetColumns(1);  // relaid out, choice kept
  EXPECT_EQ(form->status->ItemIndex(), 2);

  // A pick-only list starts with nothing chosen.
  EXPECT_EQ(form->exam->ItemIndex(), -1);
  EXPECT_EQ(form->exam->Text(), u"");
  form->exam->SetItemIndex(1);
  EXPECT_EQ(form->exam->Text(), u"2024年ミルフェタ2");
  form->exam->SetItemIndex(-1);
  EXPECT_EQ(form->exam->Text(), u"");
  EXPECT_THROW(form->exam->SetItemIndex(2), RangeError);
  EXPECT_EQ(form->exam->DropDownCount(), 23);
  EXPECT_EQ(form->exam->Hint(), u"プルダウンで試験を選択してください");
}

class PageWatcher : public TObject {
 public:
  std::vector<int> changes;
  TPageControl* pages = nullptr;
  void Changed(TObject*) { changes.push_back(pages->ActivePageIndex()); }
};

TEST_F(GuiControls, PageChangeFiresForClicksAndCode) {
  PageWatcher watcher;
  Owned<SampleForm> form(platform::create<SampleForm>());
  watcher.pages = form->pages;
  form->pages->OnChange = TNotifyEvent::Of<&PageWatcher::Changed>(&watcher);
  form->Show();
  Application().ProcessMessages();
  form->pages->SetActivePageIndex(1);
  const TRect tab = form->pages->TabRect(0);
  ProbeClick(form->pages, (tab.Left + tab.Right) / 2, (tab.Top + tab.Bottom) / 2);
  form->pages->SetActivePageIndex(0);  // already there: no change
  EXPECT_EQ(watcher.changes, (std::vector<int>{1, 0}));
  EXPECT_THROW(form->pages->SetActivePageIndex(2), RangeError);
}

class DestroyWatcher : public TObject {
 public:
  TForm* form = nullptr;
  int componentsAtDestroy = -1;
  void Destroyed(TObject*) { componentsAtDestroy = form->ComponentCount(); }
};

TEST_F(GuiControls, DestroyEventRunsBeforeAnyChildIsFreed) {
  DestroyWatcher watcher;
  auto* form = platform::create<SampleForm>();
  const int components = form->ComponentCount();
  watcher.form = form;
  form->OnDestroy = TNotifyEvent::Of<&DestroyWatcher::Destroyed>(&watcher);
  TObject::free(form);
  EXPECT_EQ(watcher.componentsAtDestroy, components);
}

class Ticker : public TObject {
 public:
  int ticks = 0;
  bool fail = false;
  void Tick(TObject*) {
    ++ticks;
    if (fail) throw std::runtime_error("tick failed");
  }
};

// Runs the loop until aTicker has seen aTicks ticks (the watchdog ends a
// timer that never fires); answers how long that took.
std::chrono::steady_clock::duration processUntilTicks(const Ticker& aTicker, int aTicks) {
  nxtest::Watchdog watchdog;
  const auto start = std::chrono::steady_clock::now();
  while (aTicker.ticks < aTicks) Application().ProcessMessagesFor(20);
  return std::chrono::steady_clock::now() - start;
}

// Passes of the loop that wait for nothing: a zero Qt timer fires on every
// one, so a hundred show it off without waiting for time.
void processPasses() {
  for (int i = 0; i < 100; ++i) Application().ProcessMessages();
}

TEST_F(GuiControls, TimerIntervalZeroMeansNoTicks) {
  Ticker ticker;
  Owned<TTimer> timer(platform::create<TTimer>());
  timer->OnTimer = TNotifyEvent::Of<&Ticker::Tick>(&ticker);
  timer->SetInterval(0);
  EXPECT_TRUE(timer->Enabled());
  processPasses();
  EXPECT_EQ(ticker.ticks, 0);

  // Ticks come, not faster than the interval allows (a busy machine only
  // makes them later).
  timer->SetInterval(100);
  EXPECT_GE(processUntilTicks(ticker, 3), std::chrono::milliseconds(250));

  timer->SetInterval(0);
  const int stopped = ticker.ticks;
  processPasses();
  EXPECT_EQ(ticker.ticks, stopped);

  // Disabled, a 100 ms timer stays still through more than two intervals.
  timer->SetInterval(100);
  timer->SetEnabled(false);
  Application().ProcessMessagesFor(250);
  EXPECT_EQ(ticker.ticks, stopped);
  EXPECT_THROW(timer->SetInterval(-1), RangeError);
}

TEST_F(GuiControls, AThrowingHandlerReachesTheErrorDialogAndTheLoopGoesOn) {
  Ticker ticker;
  ticker.fail = true;
  Owned<TTimer> timer(platform::create<TTimer>());
  timer->OnTimer = TNotifyEvent::Of<&Ticker::Tick>(&ticker);
  timer->SetInterval(50);
  processUntilTicks(ticker, 2);  // ticking goes on after the first failure
  timer->SetEnabled(false);
  ASSERT_EQ(sinks.errors.size(), static_cast<std::size_t>(ticker.ticks));
  EXPECT_EQ(sinks.errors[0], u"tick failed");

  // A button click whose handler raises a framework error.
  struct Clicker : TObject {
    void Click(TObject*) { DatabaseError(u"テーブルがありません"); }
    void Abort(TObject*) { platform::Abort(); }
  } clicker;
  Owned<SampleForm> form(platform::create<SampleForm>());
  form->select->OnClick = TNotifyEvent::Of<&Clicker::Click>(&clicker);
  form->Show();
  ProbeClick(form->select, 20, 15);
  ASSERT_EQ(sinks.errors.size(), static_cast<std::size_t>(ticker.ticks) + 1);
  EXPECT_EQ(sinks.errors.back(), u"テーブルがありません");
  // EAbort ends an operation silently.
  form->select->OnClick = TNotifyEvent::Of<&Clicker::Abort>(&clicker);
  ProbeClick(form->select, 20, 15);
  EXPECT_EQ(sinks.errors.size(), static_cast<std::size_t>(ticker.ticks) + 1);
}

class Counter : public TObject {
 public:
  int clicks = 0;
  void Click(TObject*) { ++clicks; }
  void Quit(TObject*) {
    ++clicks;
    Application().Terminate();
  }
};

TEST_F(GuiControls, DisabledButtonsIgnoreClicks) {
  Counter counter;
  Owned<SampleForm> form(platform::create<SampleForm>());
  form->select->OnClick = TNotifyEvent::Of<&Counter::Click>(&counter);
  EXPECT_TRUE(form->select->Enabled());
  ProbeClick(form->select, 20, 15);
  form->select->SetEnabled(false);
  EXPECT_FALSE(form->select->Enabled());
  ProbeClick(form->select, 20, 15);
  EXPECT_EQ(counter.clicks, 1);
  EXPECT_EQ(form->select->Caption(), u"選択実行(&S)");
}

TEST_F(GuiControls, MessageLoopRunsTheMainFormUntilTerminated) {
  nxtest::Watchdog watchdog;
  Counter counter;
  Owned<SampleForm> form(platform::create<SampleForm>());
  Application().SetMainForm(form.get());
  Application().SetTitle(u"2025年ミルフェタスペシャリスト試験SXGA版");
  Owned<TTimer> timer(platform::create<TTimer>());
  timer->SetInterval(50);
  timer->OnTimer = TNotifyEvent::Of<&Counter::Quit>(&counter);
  Application().Run();
  timer->SetEnabled(false);
  EXPECT_GE(counter.clicks, 1);
  EXPECT_EQ(Application().Title(), u"2025年ミルフェタスペシャリスト試験SXGA版");
  EXPECT_EQ(form->Caption(), u"サンプル 1.0");
}

class LinkLabel : public TObject {
 public:
  void Click(TObject* aSender) {
    if (auto* label = objectAs<TLabel>(aSender)) {
      OpenURL(label->Caption());
      label->SetFontColor(clPurple);
    }
  }
};

TEST_F(GuiControls, MessagesAndUrlsGoThroughTheSinks) {
  ShowMessage(u"中分類が選択されていません");
  EXPECT_EQ(sinks.messages, (std::vector<UnicodeString>{u"中分類が選択されていません"}));

  Owned<SampleForm> form(platform::create<SampleForm>());
  LinkLabel link;
  form->title->SetCaption(u"https://example.com/");
  form->title->OnClick = TNotifyEvent::Of<&LinkLabel::Click>(&link);
  ProbeClick(form->title, 5, 5);
  EXPECT_EQ(sinks.urls, (std::vector<UnicodeString>{u"https://example.com/"}));
  EXPECT_EQ(form->title->Font().Color, clPurple);
}

TEST_F(GuiControls, SaveDialogCancelsAppendsTheExtensionAndConfirmsOverwrite) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nx-gui-save";
  std::filesystem::create_directories(dir);
  const std::string existing = (dir / "points.csv").string();
  { std::ofstream(existing) << "x"; }

  Owned<TSaveDialog> dialog(platform::create<TSaveDialog>());
  dialog->SetDefaultExt(u"csv");
  dialog->SetFilter(u"CSVファイル(*.csv)|*.csv");
  ASSERT_EQ(dialog->FilterEntries().size(), 1u);
  EXPECT_EQ(dialog->FilterEntries()[0].Caption, u"CSVファイル(*.csv)");
  EXPECT_EQ(dialog->FilterEntries()[0].Pattern, u"*.csv");
  EXPECT_THROW(dialog->SetFilter(u"a|b|c"), ConvertError);

  // Cancel.
  EXPECT_FALSE(dialog->Execute());

  // The user types names; the dialog completes them.
  std::vector<UnicodeString> typed;
  Application().SaveDialogSink = [&typed](const TSaveDialog&) -> std::optional<UnicodeString> {
    if (typed.empty()) return std::nullopt;
    UnicodeString t = typed.front();
    typed.erase(typed.begin());
    return t;
  };
  typed = {fromUtf8((dir / "history").string())};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(toUtf8(dialog->FileName()), (dir / "history.csv").string());
  typed = {fromUtf8((dir / "history.txt").string())};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(toUtf8(dialog->FileName()), (dir / "history.txt").string());

  // An existing file without the prompt option is taken as it is.
  typed = {fromUtf8((dir / "points").string())};
  ASSERT_TRUE(dialog->Execute());
  EXPECT_EQ(toUtf8(dialog->FileName()), existing);
  EXPECT_TRUE(sinks.confirms.empty());

  // With it: "no" returns to the dialog, which is then cancelled; "yes" takes it.
  dialog->SetOptions(ofOverwritePrompt);
  Application().ConfirmSink = [this](const UnicodeString& t) {
    sinks.confirms.push_back(t);
    return false;
  };
  typed = {fromUtf8((dir / "points").string())};
  EXPECT_FALSE(dialog->Execute());
  ASSERT_EQ(sinks.confirms.size(), 1u);
  EXPECT_NE(toUtf8(sinks.confirms[0]).find("points.csv"), std::string::npos);
  Application().ConfirmSink = [this](const UnicodeString& t) {
    sinks.confirms.push_back(t);
    return true;
  };
  typed = {fromUtf8((dir / "points").string())};
  EXPECT_TRUE(dialog->Execute());
  EXPECT_EQ(sinks.confirms.size(), 2u);
  EXPECT_EQ(toUtf8(dialog->FileName()), existing);
  std::filesystem::remove_all(dir);
}

// ---- Room: windows on screens and in sizes other than their design --------

TRect boundsNow(TControl* aControl) {
  return TRect{aControl->Left(), aControl->Top(), aControl->Left() + aControl->Width(),
               aControl->Top() + aControl->Height()};
}

bool sameRect(const TRect& aOne, const TRect& aOther) {
  return aOne.Left == aOther.Left && aOne.Top == aOther.Top && aOne.Right == aOther.Right &&
         aOne.Bottom == aOther.Bottom;
}

bool inside(const TRect& aInner, const TRect& aOuter) {
  return aInner.Left >= aOuter.Left && aInner.Top >= aOuter.Top && aInner.Right <= aOuter.Right &&
         aInner.Bottom <= aOuter.Bottom;
}

// A 600 x 400 window: a page with a list and a chart side by side, a
// button kept to the bottom right and a label that stays.
class RoomForm : public TForm {
 public:
  explicit RoomForm(int aWidth = 600, int aHeight = 400) : TForm(nullptr) {
    SetClientSize(aWidth, aHeight);
    SetPosition(poScreenCenter);
    pages = platform::create<TPageControl>(this);
    pages->SetParent(this);
    pages->SetAlign(alClient);
    page = pages->AddPage(u"一覧");
    list = add(10, 10, 280, 300, TGrowth{0, 0, 0.5, 1});
    chart = add(300, 10, 280, 300, TGrowth{0.5, 0, 1, 1});
    button = platform::create<TButton>(this);
    button->SetParent(page);
    button->SetBounds(480, 320, 100, 30);
    button->SetGrowth(TGrowth{1, 1, 1, 1});
    label = platform::create<TLabel>(this);
    label->SetParent(page);
    label->SetBounds(10, 320, 200, 24);
    label->SetCaption(u"全解答履歴から計算");
  }
  TPanel* add(int aLeft, int aTop, int aWidth, int aHeight, const TGrowth& aGrowth) {
    TPanel* p = platform::create<TPanel>(this);
    p->SetParent(page);
    p->SetGrowth(aGrowth);
    p->SetBounds(aLeft, aTop, aWidth, aHeight);
    return p;
  }
  TPageControl* pages;
  TTabSheet* page;
  TPanel *list, *chart;
  TButton* button;
  TLabel* label;
};

TEST_F(GuiControls, AWindowThatFitsTheScreenIsCentredAndOneThatDoesNotTakesTheScreen) {
  const TRect screen = ScreenArea();
  ASSERT_EQ(screen.Width(), 1920);
  Owned<RoomForm> fits(platform::create<RoomForm>(800, 600));
  fits->Show();
  Application().ProcessMessages();
  EXPECT_EQ(fits->ClientWidth(), 800);
  EXPECT_EQ(fits->ClientHeight(), 600);
  const TRect frame = FrameRect(fits.get());
  EXPECT_NEAR((frame.Left + frame.Right) / 2, (screen.Left + screen.Right) / 2, 4);
  EXPECT_TRUE(inside(frame, screen));

  Owned<RoomForm> large(platform::create<RoomForm>(2400, 1400));
  large->Show();
  Application().ProcessMessages();
  EXPECT_TRUE(inside(FrameRect(large.get()), screen));
  EXPECT_LE(large->ClientWidth(), 1920);
  EXPECT_LE(large->ClientHeight(), 1080);
  EXPECT_EQ(large->DesignClientWidth(), 2400);
}

TEST_F(GuiControls, ControlsGrowIntoALargerWindowAndPagesScrollInASmallerOne) {
  Owned<RoomForm> form(platform::create<RoomForm>());
  form->Show();
  Application().ProcessMessages();
  const TRect list{10, 10, 290, 310}, chart{300, 10, 580, 310}, button{480, 320, 580, 350}, label{10, 320, 210, 344};
  EXPECT_TRUE(sameRect(boundsNow(form->list), list));
  EXPECT_TRUE(sameRect(boundsNow(form->chart), chart));
  EXPECT_TRUE(sameRect(boundsNow(form->button), button));

  // 200 x 100 more: the two panels share the width, the button follows the
  // corner, the label stays.
  form->SetBounds(0, 0, 800, 500);
  Application().ProcessMessages();
  EXPECT_TRUE(sameRect(boundsNow(form->list), TRect{10, 10, 390, 410}));
  EXPECT_TRUE(sameRect(boundsNow(form->chart), TRect{400, 10, 780, 410}));
  EXPECT_TRUE(sameRect(boundsNow(form->button), TRect{680, 420, 780, 450}));
  EXPECT_TRUE(sameRect(boundsNow(form->label), label));
  // New bounds are a new design, placed with the room there is.
  form->list->SetBounds(20, 10, 270, 300);
  EXPECT_TRUE(sameRect(boundsNow(form->list), TRect{20, 10, 390, 410}));
  form->list->SetBounds(10, 10, 280, 300);

  // Smaller than designed: the page scrolls, and the button that lies
  // outside comes into view when it takes the focus. Nothing shrinks but by
  // the vertical scroll bar's width, which the growing controls give back
  // so that the bar covers none of them.
  form->SetBounds(0, 0, 400, 250);
  Application().ProcessMessages();
  const int bar = button.Right - boundsNow(form->button).Right;
  EXPECT_GT(bar, 5);
  EXPECT_LT(bar, 25);
  EXPECT_TRUE(sameRect(boundsNow(form->button), TRect{button.Left - bar, button.Top, button.Right - bar, button.Bottom}));
  EXPECT_EQ(boundsNow(form->list).Height(), list.Height());
  EXPECT_NEAR(boundsNow(form->list).Width(), list.Width() - bar / 2.0, 1);
  EXPECT_TRUE(sameRect(boundsNow(form->label), label));
  const TRect shown = ControlRect(form->page, form.get());
  EXPECT_FALSE(inside(ControlRect(form->button, form.get()), shown));
  form->button->SetFocus();
  Application().ProcessMessages();
  EXPECT_TRUE(form->button->Focused());
  const TRect now = ControlRect(form->button, form.get());
  EXPECT_TRUE(inside(now, shown));
  EXPECT_TRUE(Reaches(form.get(), (now.Left + now.Right) / 2, (now.Top + now.Bottom) / 2, form->button));
  // A label takes no focus.
  form->label->SetFocus();
  EXPECT_FALSE(form->label->Focused());

  EXPECT_THROW(form->list->SetGrowth(TGrowth{0, 0, 1.5, 1}), RangeError);
  EXPECT_THROW(form->list->SetGrowth(TGrowth{1, 0, 0, 1}), RangeError);
}

TEST_F(GuiControls, APageWithALeastSizeShrinksDownToItAndScrollsBelow) {
  Owned<RoomForm> form(platform::create<RoomForm>());
  // The list gives up half of the missing height, the chart all of it; the
  // button rises with the bottom; the label keeps its place.
  form->list->SetShrink(TGrowth{0, 0, 0.5, 0.5});
  form->chart->SetShrink(TGrowth{0.5, 0, 1, 1});
  form->button->SetShrink(TGrowth{1, 1, 1, 1});
  form->Show();
  Application().ProcessMessages();
  const int designHeight = PageView(form->page, form.get()).Height();
  form->page->SetLeastSize(0, designHeight - 100);

  form->SetBounds(0, 0, 600, 340);
  Application().ProcessMessages();
  const TRect view = PageView(form->page, form.get());
  const int missing = designHeight - view.Height();
  ASSERT_GT(missing, 40);
  ASSERT_LT(missing, 100);
  EXPECT_EQ(view.Width(), ControlRect(form->page, form.get()).Width()) << "no scroll bar";
  EXPECT_TRUE(sameRect(boundsNow(form->list), TRect{10, 10, 290, 310 - missing / 2}) ||
              sameRect(boundsNow(form->list), TRect{10, 10, 290, 310 - (missing + 1) / 2}));
  EXPECT_TRUE(sameRect(boundsNow(form->chart), TRect{300, 10, 580, 310 - missing}));
  EXPECT_TRUE(sameRect(boundsNow(form->button), TRect{480, 320 - missing, 580, 350 - missing}));
  EXPECT_TRUE(sameRect(boundsNow(form->label), TRect{10, 320, 210, 344}));
  for (TControl* c : {static_cast<TControl*>(form->list), static_cast<TControl*>(form->chart),
                      static_cast<TControl*>(form->button)})
    EXPECT_TRUE(inside(ControlRect(c, form.get()), view));

  // Below the least size the controls stop at it and the page scrolls.
  form->SetBounds(0, 0, 600, 200);
  Application().ProcessMessages();
  EXPECT_EQ(boundsNow(form->button).Top, 220);
  EXPECT_EQ(boundsNow(form->button).Height(), 30);
  EXPECT_FALSE(inside(ControlRect(form->button, form.get()), PageView(form->page, form.get())));
  form->button->SetFocus();
  Application().ProcessMessages();
  EXPECT_TRUE(inside(ControlRect(form->button, form.get()), PageView(form->page, form.get())));
  EXPECT_THROW(form->list->SetShrink(TGrowth{0, 0.6, 1, 0.5}), RangeError);
}

TEST_F(GuiControls, AFixedTopStaysInViewWhileThePageScrollsUnderIt) {
  Owned<TForm> form(platform::create<TForm>());
  form->SetClientSize(400, 700);
  auto* pages = platform::create<TPageControl>(form.get());
  pages->SetParent(form.get());
  pages->SetAlign(alClient);
  TTabSheet* page = pages->AddPage(u"メニュー");
  auto* count = platform::create<TEdit>(form.get());
  count->SetParent(page);
  count->SetBounds(10, 6, 100, 26);
  count->SetText(u"25");
  std::vector<TButton*> buttons;
  for (int top : {100, 400, 620}) {
    buttons.push_back(platform::create<TButton>(form.get()));
    buttons.back()->SetParent(page);
    buttons.back()->SetBounds(10, top, 120, 40);
  }
  page->SetFixedTop(40);
  form->Show();
  Application().ProcessMessages();
  form->SetBounds(0, 0, 400, 300);
  Application().ProcessMessages();
  for (TButton* b : buttons) {
    b->SetFocus();
    Application().ProcessMessages();
    const TRect view = PageView(page, form.get());
    for (TControl* c : {static_cast<TControl*>(b), static_cast<TControl*>(count)}) {
      const TRect r = ControlRect(c, form.get());
      EXPECT_TRUE(inside(r, view)) << b->Top();
      // Seen, not under the band: a click there reaches it.
      EXPECT_TRUE(Reaches(form.get(), (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2, c)) << b->Top();
    }
  }
  // The band covers what scrolls under it: the first button, scrolled up to
  // it, is brought back below it when it takes the focus again.
  buttons[0]->SetFocus();
  Application().ProcessMessages();
  const TRect first = ControlRect(buttons[0], form.get());
  EXPECT_GE(first.Top, ControlRect(count, form.get()).Bottom);
}

TEST_F(GuiControls, AConcealedTextTakesNoFocusNoMouseAndNoSelection) {
  Owned<TForm> form(platform::create<TForm>());
  form->SetClientSize(500, 300);
  auto add = [&](auto* aControl, int aTop) {
    aControl->SetParent(form.get());
    aControl->SetBounds(10, aTop, 300, aTop < 200 ? 30 : 80);
    return aControl;
  };
  TButton* before = add(platform::create<TButton>(form.get()), 10);
  TEdit* answer = add(platform::create<TEdit>(form.get()), 50);
  TEdit* readOnly = add(platform::create<TEdit>(form.get()), 90);
  TButton* after = add(platform::create<TButton>(form.get()), 130);
  TMemo* note = add(platform::create<TMemo>(form.get()), 200);
  answer->SetText(u"ア");
  answer->SetReadOnly(true);
  readOnly->SetText(u"1");
  readOnly->SetReadOnly(true);
  readOnly->SetTabStop(false);
  note->SetText(u"正解はアです");
  note->SetReadOnly(true);
  form->Show();
  Application().ProcessMessages();

  // Focused and all selected, then concealed: both dropped.
  answer->SetFocus();
  Application().ProcessMessages();
  ProbeKey(form.get(), pkSelectAll);
  EXPECT_EQ(toUtf8(SelectedText(answer)), "ア");
  answer->SetConcealed(true);
  note->SetConcealed(true);
  EXPECT_TRUE(answer->Concealed());
  EXPECT_FALSE(answer->Focused());
  EXPECT_EQ(toUtf8(SelectedText(answer)), "");

  // Tab either way passes neither it nor the edit that is no tab stop.
  before->SetFocus();
  ProbeKey(form.get(), pkTab);
  EXPECT_TRUE(after->Focused());
  ProbeKey(form.get(), pkBacktab);
  EXPECT_TRUE(before->Focused());
  // The mouse: a click, a drag, select-all.
  for (TControl* c : {static_cast<TControl*>(answer), static_cast<TControl*>(note)}) {
    const TRect r = ControlRect(c, form.get());
    ProbeClick(form.get(), r.Left + 8, r.Top + 8);
    ProbeDrag(form.get(), mbLeft, r.Left + 4, r.Top + 6, r.Right - 24, r.Bottom - 6);
    ProbeKey(form.get(), pkSelectAll);
    EXPECT_FALSE(c->Focused());
    EXPECT_EQ(toUtf8(SelectedText(c)), "");
  }
  // The edit that is no tab stop still takes the focus from the program.
  readOnly->SetFocus();
  EXPECT_TRUE(readOnly->Focused());

  // Revealed: the texts take the keys again.
  answer->SetConcealed(false);
  note->SetConcealed(false);
  before->SetFocus();
  ProbeKey(form.get(), pkTab);
  EXPECT_TRUE(answer->Focused());
  note->SetFocus();
  EXPECT_TRUE(note->Focused());
  ProbeKey(form.get(), pkSelectAll);
  EXPECT_EQ(toUtf8(SelectedText(note)), "正解はアです");
}

TEST_F(GuiControls, AFocusTheProgramMovesAfterAClickIsDrawn) {
  Owned<TForm> form(platform::create<TForm>());
  form->SetClientSize(400, 200);
  auto* answer = platform::create<TButton>(form.get());
  answer->SetParent(form.get());
  answer->SetBounds(10, 10, 140, 34);
  answer->SetCaption(u"解答");
  auto* next = platform::create<TButton>(form.get());
  next->SetParent(form.get());
  next->SetBounds(10, 60, 140, 34);
  next->SetCaption(u"次問題");
  struct FocusMover {
    TControl* target;
    void Click(TObject*) { target->SetFocus(); }
  } mover{next};
  answer->OnClick = TNotifyEvent::Of<&FocusMover::Click>(&mover);
  form->Show();
  Application().ProcessMessages();
  const TSnapshot plain = GrabControl(next);
  ProbeClick(form.get(), 80, 27);
  Application().ProcessMessages();
  ASSERT_TRUE(next->Focused());
  EXPECT_NE(GrabControl(next).Pixels, plain.Pixels) << "no focus frame";
}

TEST_F(GuiControls, TheCaptionShowsAsSetAndAMessageBoxIsAsWideAsItsTitle) {
  Application().SetTitle(u"2025年ミルフェタスペシャリスト試験SXGA版");
  Owned<SampleForm> form(platform::create<SampleForm>());
  form->SetCaption(u"2025年ミルフェタスペシャリスト試験SXGA版 1.0");
  form->Show();
  Application().ProcessMessages();
  EXPECT_EQ(ShownWindowTitle(form.get()), u"2025年ミルフェタスペシャリスト試験SXGA版 1.0");
  for (const char16_t* text : {u"OK", u"中分類が選択されていません"}) {
    const TDialogProbe box = ProbeMessageBox(text);
    EXPECT_EQ(box.Title, u"2025年ミルフェタスペシャリスト試験SXGA版");
    EXPECT_GE(box.Width, TextWidth(TFont{u"Tahoma", 16, clWindowText, true}, box.Title) + 100);
  }
}

}  // namespace
