// The window's layout: the page control, its ten tabs and their controls.
#include "FormTessarine.h"
#include "FormTessarineInt.h"

using namespace platform;
using namespace tessarine;

namespace {

// Tahoma at aHeight, in the window's text colour unless aColor is given.
TFont panelFont(int aHeight, TColor aColor = clWindowText) { return TFont{u"Tahoma", aHeight, aColor, false}; }

// How the controls of a larger window take its room: the lists, texts and
// charts grow, what stands below or beside them moves along, the rest keeps
// its place. At the design size nothing moves.
constexpr TGrowth kFill{0, 0, 1, 1};
// Growth shares are the parts of the extra room by which each edge (left, top, right, bottom)
// moves. kKeepRight moves both side edges by all the extra width, for example +200 each with 200
// more pixels, so the control travels right at its size; kKeepBottom does the same downward.
constexpr TGrowth kKeepRight{1, 0, 1, 0};
constexpr TGrowth kKeepBottom{0, 1, 0, 1};
// The menu's line of counters, date and days left.
constexpr int kMenuFixedTop = 46;

// Calls aRule with every control placed directly on aTab, by its designed
// bounds (the layout is not shown yet, so its bounds are the design).
template <class Rule>
void forEachOnTab(TForm1& aForm, TTabSheet* aTab, Rule aRule) {
  // Walks every component the form owns but keeps only the tab's direct children: controls inside
  // a panel or group box are not visited.
  for (int i = 0; i < aForm.ComponentCount(); ++i)
    if (auto* control = objectAs<TControl>(aForm.Components(i)); control && control->Parent() == aTab)
      aRule(control, TRect{control->Left(), control->Top(), control->Left() + control->Width(),
                           control->Top() + control->Height()});
}

// The answer page's least height: below its design it keeps the question,
// the choice box, the judgement and the buttons in view together, the texts
// and figures giving up the room; below this it scrolls.
constexpr int kAnswerLeastHeight = 600;
// The width below which the answer page scrolls sideways.
constexpr int kAnswerLeastWidth = 1180;
// The chart pages' least height: a chart of about 400 pixels still reads.
constexpr int kChartPageLeastHeight = 500;

// Of the height the answer page lacks, the share the question's text gives
// up; the figure gives up all the rest (the explanation and its figure
// likewise), so the choices and the point keep their height.
constexpr double kTextGives = 0.42;

// With 100 more pixels of height, the left question text's bottom moves by 50, the figure moves
// down 50, the choices' top moves 50 and their bottom 100, and the buttons move 100, so the rows
// stay stacked. With 100 pixels less, the text loses 42, the figure moves up 42 and loses 58, and
// the choices move up 100 at their full height.
void growAnswerTab(TForm1& aForm) {
  // Two columns share the width; the question and explanation above, the
  // choices and the point below, share the height; the buttons go along.
  // On a smaller page the rows below the texts move up, the figures shrink
  // most (they scale down), the texts above less, and the choices not.
  forEachOnTab(aForm, aForm.Tabs[1], [&](TControl* aControl, const TRect& aBounds) {
    // The right column is designed from 640 and the left one ends at 620, so 630 separates them.
    const bool right = aBounds.Left >= 630;
    // The shrink keeps the growth's side shares, so the width behaves the same both ways; only the
    // vertical shares differ.
    auto both = [aControl](TGrowth aGrowth, double aShrinkTop, double aShrinkBottom) {
      aControl->SetGrowth(aGrowth);
      aControl->SetShrink(TGrowth{aGrowth.Left, aShrinkTop, aGrowth.Right, aShrinkBottom});
    };
    // The first matching branch wins. The keyword box stands at 630 and is tested before the
    // column rules; it stretches its right edge by all the extra width. Top-bar controls match no
    // branch and keep their place.
    if (aControl == aForm.dbeKeyword)
      both(TGrowth{0, 0, 1, 0}, 0, 0);
    else if (aControl == aForm.dbmQuest_state || aControl == aForm.dbmExplain_state)
      both(right ? TGrowth{0.5, 0, 1, 0.5} : TGrowth{0, 0, 0.5, 0.5}, 0, kTextGives);
    else if (aControl == aForm.dbiQuest_fig || aControl == aForm.dbiExpain_fig)
      both(right ? TGrowth{0.5, 0.5, 0.5, 0.5} : TGrowth{0, 0.5, 0, 0.5}, kTextGives, 1);
    else if (aControl == aForm.dbmAnswer || aControl == aForm.dbmPoint)
      both(right ? TGrowth{0.5, 0.5, 1, 1} : TGrowth{0, 0.5, 0.5, 1}, 1, 1);
    else if (aBounds.Top >= 785)
      both(right ? TGrowth{1, 1, 1, 1} : kKeepBottom, 1, 1);
  });
  // Below 1180 by 600, the page scrolls instead of shrinking further.
  aForm.Tabs[1]->SetLeastSize(kAnswerLeastWidth, kAnswerLeastHeight);
}

// On the point page, the list's right edge and the viewers' left edges move by 0.3 of the extra
// width. For example, with 300 more pixels the list grows by 90, and a viewer moves its left edge
// 90 and its right edge 300.
void growPointTab(TForm1& aForm) {
  // The list takes a third of the width; the viewers right of it the rest,
  // the point and the question's text sharing the height.
  constexpr double kList = 0.3;
  forEachOnTab(aForm, aForm.Tabs[7], [&](TControl* aControl, const TRect& aBounds) {
    // The order of the branches matters. Top-right controls keep to the right. Other controls left
    // of 570 or above 120 keep their place. The three viewers share the height at 0.3 and 0.7. The
    // button and the keyword box move with the point's bottom edge. The rest move along the list's
    // edge, and those below 150 also move down with the 0.3 line.
    if (aControl == aForm.dbgPointSelect)
      aControl->SetGrowth(TGrowth{0, 0, kList, 1});
    else if (aBounds.Left >= 1000 && aBounds.Top < 120)
      aControl->SetGrowth(kKeepRight);
    else if (aBounds.Left < 570 || aBounds.Top < 120)
      return;
    else if (aControl == aForm.dbmPointDisp)
      aControl->SetGrowth(TGrowth{kList, 0, 1, 0.3});
    else if (aControl == aForm.dbmQuestStateDisp)
      aControl->SetGrowth(TGrowth{kList, 0.3, 1, 0.7});
    else if (aControl == aForm.dbiQuestFigDisp)
      aControl->SetGrowth(TGrowth{kList, 0.7, 1, 1});
    else if (aControl == aForm.btnPointSelectDisp || aControl == aForm.dbeKeywordDisp)
      aControl->SetGrowth(TGrowth{kList, 0.3, 1, 0.3});
    else if (aBounds.Top > 150)
      aControl->SetGrowth(TGrowth{kList, 0.3, kList, 0.3});
    else
      aControl->SetGrowth(TGrowth{kList, 0, kList, 0});
  });
}

}  // namespace

// Sizes the label from its caption: one font height per UTF-16 unit plus 8. For example, 4
// characters at height 17 give 76 by 25. The colour is set only when it differs from the window
// text colour.
TLabel* TForm1::AddLabel(TControl* aParent, const UnicodeString& aCaption, int aLeft, int aTop, TColor aColor) {
  TLabel* label = create<TLabel>(this);
  label->SetParent(aParent);
  label->SetCaption(aCaption);
  const int height = aParent->Font().Height + 8;
  const int width = static_cast<int>(aCaption.size()) * aParent->Font().Height + 8;
  label->SetBounds(aLeft, aTop, width, height);
  if (aColor != clWindowText) label->SetFontColor(aColor);
  return label;
}

// A read-only, right-aligned counter one font height plus 10 tall, named so it can be found by
// name.
TEdit* TForm1::AddCounter(TControl* aParent, const UnicodeString& aName, int aLeft, int aTop, int aWidth) {
  TEdit* edit = create<TEdit>(this);
  edit->SetName(aName);
  edit->SetParent(aParent);
  edit->SetBounds(aLeft, aTop, aWidth, aParent->Font().Height + 10);
  edit->SetReadOnly(true);
  edit->SetAlignment(taRightJustify);
  return edit;
}

// A grid in 16-pixel Tahoma; aRowSelect highlights whole rows. The caller adds the columns and the
// draw handler.
TDBGrid* TForm1::AddGrid(TControl* aParent, const UnicodeString& aName, TDataSource* aSource, bool aRowSelect,
                         int aLeft, int aTop, int aWidth, int aHeight) {
  TDBGrid* grid = create<TDBGrid>(this);
  grid->SetName(aName);
  grid->SetParent(aParent);
  grid->SetBounds(aLeft, aTop, aWidth, aHeight);
  grid->SetFont(panelFont(16));
  grid->SetRowSelect(aRowSelect);
  grid->SetDataSource(aSource);
  return grid;
}

// Lays out the three rate bands left to right: a 30-pixel colour box, then its caption 34 pixels
// from the box's left. The swatches use kLegendBlue, while the cells use kBlue.
void TForm1::AddLegend(TControl* aParent, int aLeft, int aTop) {
  struct Swatch {
    TColor color;
    const char16_t* caption;
  };
  const Swatch swatches[] = {{kPink, u"～59"}, {kYellow, u"60～69"}, {kLegendBlue, u"70～合格圏"}};
  int left = aLeft;
  for (const Swatch& s : swatches) {
    TEdit* swatch = create<TEdit>(this);
    swatch->SetParent(aParent);
    swatch->SetBounds(left, aTop, 30, 24);
    swatch->SetReadOnly(true);
    swatch->SetColor(s.color);
    TLabel* label = AddLabel(aParent, s.caption, left + 34, aTop);
    // The next swatch starts after this caption's computed width. For "～59" at height h, that is
    // 34 + 3h + 8 pixels further.
    left += 34 + label->Width();
  }
}

// Creates the page control and its ten tabs, builds each tab, then sets the growth rules. The
// growth rules come last because they read the fields and design bounds that the builders set.
void TForm1::CreateLayout() {
  PageControl1 = create<TPageControl>(this);
  PageControl1->SetName(u"PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetAlign(alClient);
  // A smaller tab strip keeps all ten captions in view; the pages keep the
  // window's font.
  PageControl1->SetFont(panelFont(17));
  // Tabs[i] follows kTabCaptions' order and is named TabSheet1 to TabSheet10.
  for (std::size_t i = 0; i < kTabCaptions.size(); ++i) {
    Tabs[i] = PageControl1->AddPage(kTabCaptions[i]);
    Tabs[i]->SetName(fromUtf8("TabSheet" + std::to_string(i + 1)));
    Tabs[i]->SetFont(Font());
  }
  CreateMenuTab(Tabs[0]);
  CreateAnswerTab(Tabs[1]);
  CreateQuestListTab(Tabs[2]);
  CreateHistoryTab(Tabs[3]);
  CreateQuestRateTab(Tabs[4]);
  CreateMcatRateTab(Tabs[5]);
  CreateExamRateTab(Tabs[6]);
  CreatePointTab(Tabs[7]);
  CreateRunLogTab(Tabs[8]);
  CreateHelpTab(Tabs[9]);
  // Wired after every tab exists, so the handler finds all its controls.
  PageControl1->OnChange = TNotifyEvent::Of<&TForm1::PageControl1Change>(this);

  // Room beyond the design: a list beside a chart takes part of it, the
  // chart the rest.
  constexpr double kList = 0.3;
  // Must follow CreateAnswerTab: the rules are matched against its fields and design bounds.
  growAnswerTab(*this);
  // These three grids fill their page and take all the extra room.
  for (TDBGrid* grid : {dbgQuestSelect, dbgAnsRecord, dbgQuestCRate}) grid->SetGrowth(kFill);
  // A chart page of less height than the design shrinks its chart and
  // lists rather than scroll: a chart is read with its scale, both axes and
  // their labels in view at once (the lists beside scroll in themselves).
  auto both = [](TControl* aControl, TGrowth aGrowth) {
    aControl->SetGrowth(aGrowth);
    aControl->SetShrink(TGrowth{aGrowth.Left, aGrowth.Top, aGrowth.Right, aGrowth.Bottom});
  };
  // With 200 more pixels of width, the category grid grows by 60, and the chart moves its left
  // edge 60 and its right edge 200.
  both(dbgMcatCRate, TGrowth{0, 0, kList, 1});
  both(DBChart1, TGrowth{kList, 0, 1, 1});
  // The exam grid takes the top half of the extra height; the date label moves down by half, and
  // the date grid takes the bottom half.
  both(dbgExamCRate, TGrowth{0, 0, kList, 0.5});
  both(lblAnsDateCRate, TGrowth{0, 0.5, 0, 0.5});
  both(dbgAnsDateCRate, TGrowth{0, 0.5, kList, 1});
  both(DBChart2, TGrowth{kList, 0, 1, 1});
  growPointTab(*this);
  both(dbgProgSDateTime, TGrowth{0, 0, kList, 1});
  both(DBChart3, TGrowth{kList, 0, 1, 1});
  // The three chart pages (tabs 6, 7 and 9) shrink down to 500 pixels tall, then scroll.
  for (TTabSheet* chartPage : {Tabs[5], Tabs[6], Tabs[8]}) chartPage->SetLeastSize(0, kChartPageLeastHeight);
}

// The menu page: the counters' line on top, then the selector panels and the statistics panel.
void TForm1::CreateMenuTab(TTabSheet* aTab) {
  // Each counter is named by the label before it (a screen reader reads
  // "選択問題数" with the count).
  TLabel* allLabel = AddLabel(aTab, u"全ての問題数", 10, 12);
  edtAllRC = AddCounter(aTab, u"edtAllRC", 150, 8, 70);
  allLabel->SetFocusControl(edtAllRC);
  TLabel* selectedLabel = AddLabel(aTab, u"選択問題数", 240, 12);
  edtRC = AddCounter(aTab, u"edtRC", 360, 8, 70);
  selectedLabel->SetFocusControl(edtRC);
  AddLabel(aTab, u"今日は、", 450, 12);
  // An empty caption gives AddLabel's width of 8, so its bounds are set to 250 by 28 explicitly.
  Label44 = AddLabel(aTab, u"", 530, 12);
  Label44->SetName(u"Label44");
  Label44->SetBounds(530, 12, 250, 28);
  TLabel* daysLabel = AddLabel(aTab, u"です。　　試験まであと", 780, 12);
  edtRemainderday = AddCounter(aTab, u"edtRemainderday", 1000, 8, 70);
  daysLabel->SetFocusControl(edtRemainderday);
  edtRemainderday->SetFontColor(clGreen);
  AddLabel(aTab, u"日です。", 1080, 12);
  CreateSelectorPanels(aTab);
  CreateStatsPanel(aTab);
  // The counters' line stays in view while the selectors scroll: a
  // selection's count shows beside the panel that made it.
  aTab->SetFixedTop(kMenuFixedTop);
}

// Builds the statistics panel: major-category frames on the left, one row of four counters per
// middle category, and a total row. Row r's top is 70 + 31r; for example, row 22 sits at 752 and
// the total at 783.
void TForm1::CreateStatsPanel(TControl* aParent) {
  pnlStats = create<TPanel>(this);
  pnlStats->SetName(u"pnlStats");
  pnlStats->SetParent(aParent);
  pnlStats->SetBounds(634, 50, 618, 830);
  pnlStats->SetFont(panelFont(15));
  // Disabling the panel also keeps its counters out of the Tab order.
  pnlStats->SetEnabled(false);  // shows, takes no input

  constexpr int kGroupLeft = 4, kLabelLeft = 130, kEditLeft = 392, kEditWidth = 52, kEditStep = 54;
  constexpr int kFirstRowTop = 70, kRowStep = 31;
  AddLabel(pnlStats, u"最後の解答から計算→", 8, 6, clBlue);
  AddLabel(pnlStats, u"大分類　　 　中分類", 8, 38);
  const char16_t* titles[] = {u"問題数", u"解答数", u"正解数", u"正解率%"};
  for (int c = 0; c < 4; ++c) AddLabel(pnlStats, titles[c], kEditLeft - 3 + c * kEditStep, 38);

  for (const MajorGroup& g : kMajorGroups) {
    // A frame spans its rows, starting 2 pixels above the first. For example, rows 7 to 11 give a
    // top of 70 + 6 × 31 − 2 = 254 and a height of 5 × 31 = 155.
    const int top = kFirstRowTop + (g.FirstRow - 1) * kRowStep - 2;
    const int height = (g.LastRow - g.FirstRow + 1) * kRowStep;
    TGroupBox* frame = create<TGroupBox>(this);
    frame->SetParent(pnlStats);
    frame->SetBounds(kGroupLeft, top, kLabelLeft - kGroupLeft - 4, height);
    // A one-line name is centred in its frame: for two rows (62 high), its top is 21. A two-line
    // name puts its first line at 1 and its second just below.
    const bool twoLines = g.Line2[0] != u'\0';
    frame->SetFont(panelFont(11));
    TLabel* line1 = AddLabel(frame, g.Line1, 4, twoLines ? 1 : (height - 20) / 2);
    line1->SetBounds(3, line1->Top(), kLabelLeft - kGroupLeft - 8, frame->Font().Height + 4);
    if (twoLines) {
      TLabel* line2 = AddLabel(frame, g.Line2, 4, frame->Font().Height + 3);
      line2->SetBounds(3, line2->Top(), kLabelLeft - kGroupLeft - 8, frame->Font().Height + 4);
    }
  }
  // The last row, index kCategoryCount, is the total. Its label starts at the frames' column,
  // since no frame stands beside it.
  for (int row = 0; row < kCategoryCount + 1; ++row) {
    const int top = kFirstRowTop + row * kRowStep;
    TLabel* label = AddLabel(pnlStats, kStatsRowLabels[static_cast<std::size_t>(row)],
                             row == kCategoryCount ? kGroupLeft + 8 : kLabelLeft, top + 3);
    label->SetBounds(label->Left(), label->Top(), kEditLeft - label->Left() - 4, 22);
    // Counter names are 1-based: edt1all, edt1ans and edt1ok, but edtok1rate for the rate.
    const std::string n = std::to_string(row + 1);
    TStatsRow& edits = StatsRows[static_cast<std::size_t>(row)];
    edits.All = AddCounter(pnlStats, fromUtf8("edt" + n + "all"), kEditLeft, top, kEditWidth);
    edits.Ans = AddCounter(pnlStats, fromUtf8("edt" + n + "ans"), kEditLeft + kEditStep, top, kEditWidth);
    edits.Ok = AddCounter(pnlStats, fromUtf8("edt" + n + "ok"), kEditLeft + 2 * kEditStep, top, kEditWidth);
    edits.Rate = AddCounter(pnlStats, fromUtf8("edtok" + n + "rate"), kEditLeft + 3 * kEditStep, top, kEditWidth);
  }
  // Placed on the menu page rather than the panel, and hidden.
  Button14 = create<TButton>(this);
  Button14->SetName(u"Button14");
  Button14->SetParent(aParent);
  Button14->SetCaption(u"正解率更新");
  Button14->SetBounds(1100, 884, 150, 30);
  Button14->SetVisible(false);
  Button14->OnClick = TNotifyEvent::Of<&TForm1::Button14Click>(this);
}

// The history page: the answer count, the selected row's id with its show-one button, the CSV
// export, the slow-answer legend and the grid.
void TForm1::CreateHistoryTab(TTabSheet* aTab) {
  AddLabel(aTab, u"解答数", 10, 12);
  edtAnsRC = AddCounter(aTab, u"edtAnsRC", 90, 8, 90);
  AddLabel(aTab, u"選択中の問題", 220, 12);
  AddLabel(aTab, u"ID", 360, 12);
  dbeAnsRecordID = create<TDBEdit>(this);
  dbeAnsRecordID->SetName(u"dbeAnsRecordID");
  dbeAnsRecordID->SetParent(aTab);
  dbeAnsRecordID->SetBounds(395, 8, 90, 30);
  dbeAnsRecordID->SetReadOnly(true);
  dbeAnsRecordID->SetDataSource(dsoAnsRecord);
  dbeAnsRecordID->SetDataField(u"id");
  Button31 = AddButton(aTab, u"Button31", kShowOneCaption, TNotifyEvent::Of<&TForm1::Button31Click>(this), 495, 6,
                       470, 34);
  Button30 = AddButton(aTab, u"Button30", u"全解答履歴をCSV出力", TNotifyEvent::Of<&TForm1::Button30Click>(this), 1012,
                       6, 240, 34);
  TEdit* swatch = create<TEdit>(this);
  swatch->SetParent(aTab);
  swatch->SetBounds(10, 50, 30, 24);
  swatch->SetReadOnly(true);
  swatch->SetColor(kOrange);
  AddLabel(aTab, u"解答時間が1分30秒以上", 46, 52, kOrange);
  // The orange swatch above matches the colour dbgAnsRecordDrawColumnCell gives answers slower
  // than 1:29.
  dbgAnsRecord = AddGrid(aTab, u"dbgAnsRecord", dsoAnsRecord, true, 8, 84, 1244, 826);
  const std::pair<const char16_t*, const char16_t*> columns[] = {
      {u"id", u"ID"},           {u"exam_name", u"試験"}, {u"number", u"問題"},
      {u"category", u"中分類"}, {u"keyword", u"キーワード"}, {u"ans", u"解答"},
      {u"hantei", u"判定"},     {u"ans_time", u"解答時間"}, {u"date_time", u"解答日時"}};
  const int widths[] = {60, 170, 60, 200, 300, 60, 60, 100, 200};
  // The columns and widths arrays run in step, nine entries each.
  for (std::size_t i = 0; i < std::size(columns); ++i)
    dbgAnsRecord->AddColumn(TColumn{columns[i].first, columns[i].second, taLeftJustify, taCenter, clWindowText,
                                    widths[i]});
  dbgAnsRecord->OnDrawColumnCell = TDrawColumnCellEvent::Of<&TForm1::dbgAnsRecordDrawColumnCell>(this);
  // Hidden; RecordAnswer moves it to the history's last row.
  dbnAnsRecord = create<TDBNavigator>(this);
  dbnAnsRecord->SetName(u"dbnAnsRecord");
  dbnAnsRecord->SetParent(aTab);
  dbnAnsRecord->SetDataSource(dsoAnsRecord);
  dbnAnsRecord->SetVisible(false);
}

// The rate-per-question page: five read-only boxes showing the selected row of dsoQuestCRate, the
// show-one button, and the rate grid.
void TForm1::CreateQuestRateTab(TTabSheet* aTab) {
  AddLabel(aTab, u"選択中の問題", 10, 10);
  Button17 = AddButton(aTab, u"Button17", kShowOneCaption, TNotifyEvent::Of<&TForm1::Button17Click>(this), 170, 4,
                       470, 32);
  const std::pair<const char16_t*, const char16_t*> current[] = {
      {u"id", u"ID"}, {u"exam_name", u"試験"}, {u"number", u"問題"}, {u"category", u"分野"}, {u"keyword", u"キーワード"}};
  const int widths[] = {70, 200, 60, 220, 360};
  int left = 10;
  for (std::size_t i = 0; i < std::size(current); ++i) {
    AddLabel(aTab, current[i].second, left, 40);
    TDBEdit* edit = create<TDBEdit>(this);
    edit->SetParent(aTab);
    edit->SetBounds(left, 68, widths[i], 30);
    edit->SetReadOnly(true);
    edit->SetDataSource(dsoQuestCRate);
    edit->SetDataField(current[i].first);
    // Only the ID box is named and kept, as dbeMisID.
    if (i == 0) {
      edit->SetName(u"dbeMisID");
      dbeMisID = edit;
    }
    left += widths[i] + 8;
  }
  AddLabel(aTab, u"※上のボタンをクリックすると選択中の問題（カーソル反転表示）の問題を【問題と解答】画面に表示します。",
           10, 104, clBlue)
      ->SetFont(panelFont(15, clBlue));
  AddLabel(aTab, u"全解答履歴から計算", 10, 134);
  AddLegend(aTab, 300, 134);
  // Hidden, like Button14.
  Button16 = create<TButton>(this);
  Button16->SetName(u"Button16");
  Button16->SetParent(aTab);
  Button16->SetCaption(u"更新");
  Button16->SetBounds(1150, 130, 90, 30);
  Button16->SetVisible(false);
  Button16->OnClick = TNotifyEvent::Of<&TForm1::Button16Click>(this);
  dbgQuestCRate = AddGrid(aTab, u"dbgQuestCRate", dsoQuestCRate, true, 8, 166, 1244, 744);
  const std::pair<const char16_t*, const char16_t*> columns[] = {
      {u"id", u"ID"},           {u"exam_name", u"試験"},  {u"number", u"問題"},
      {u"category", u"中分類"}, {u"keyword", u"キーワード"}, {u"ansa", u"解答数"},
      {u"coa", u"正解数"},      {u"misa", u"間違い数"},   {u"corate", u"正解率（％）"}};
  const int columnWidths[] = {60, 170, 60, 200, 330, 80, 80, 90, 130};
  for (std::size_t i = 0; i < std::size(columns); ++i)
    dbgQuestCRate->AddColumn(
        TColumn{columns[i].first, columns[i].second, taLeftJustify, taCenter, clWindowText, columnWidths[i]});
  dbgQuestCRate->OnDrawColumnCell = TDrawColumnCellEvent::Of<&TForm1::dbgQuestCRateDrawColumnCell>(this);
}

// The category rates as a grid and a chart: each point plots corate against category_number from
// qryMcatCRate.
void TForm1::CreateMcatRateTab(TTabSheet* aTab) {
  AddLabel(aTab, u"全解答履歴から計算", 10, 10);
  AddLegend(aTab, 300, 10);
  // Wide enough for the longest category names (twelve characters) whole.
  dbgMcatCRate = AddGrid(aTab, u"dbgMcatCRate", dsoMcatCRate, false, 8, 44, 796, 866);
  const std::pair<const char16_t*, const char16_t*> columns[] = {
      {u"category_number", u"No."}, {u"category_main", u"大分類"}, {u"category", u"中分類"}, {u"ansa", u"解答"},
      {u"coa", u"正解"},            {u"misa", u"間違い"},          {u"corate", u"正解率(%)"}};
  const int widths[] = {44, 232, 232, 52, 52, 64, 92};
  for (std::size_t i = 0; i < std::size(columns); ++i)
    dbgMcatCRate->AddColumn(TColumn{columns[i].first, columns[i].second, taLeftJustify, taCenter, clWindowText,
                                    widths[i]});
  dbgMcatCRate->OnDrawColumnCell = TDrawColumnCellEvent::Of<&TForm1::dbgMcatCRateDrawColumnCell>(this);

  DBChart1 = create<TDBChart>(this);
  DBChart1->SetName(u"DBChart1");
  DBChart1->SetParent(aTab);
  DBChart1->SetBounds(812, 44, 440, 866);
  DBChart1->SetFont(panelFont(14));
  DBChart1->SetTitle(u"");
  // Rates run 0 to 100 in steps of 10.
  DBChart1->BottomAxis().SetMinMax(0, 100);
  DBChart1->BottomAxis().SetIncrement(10);
  DBChart1->BottomAxis().SetTitle(u"正解率（％）");
  // Categories 1 to 23, inverted so No. 1 is at the top, as in the grid.
  DBChart1->LeftAxis().SetMinMax(1, 23);
  DBChart1->LeftAxis().SetIncrement(1);
  DBChart1->LeftAxis().SetInverted(true);
  DBChart1->LeftAxis().SetTitle(u"No.");
  Series1 = create<TPointSeries>(this);
  Series1->SetName(u"Series1");
  Series1->SetParentChart(DBChart1);
  Series1->SetPointer(psDiamond, 8, 8);
  Series1->SetColor(kPointOrange);
  Series1->SetXValues(u"corate");
  Series1->SetYValues(u"category_number");
  Series1->SetDataSet(qryMcatCRate);
  Series2 = create<TLineSeries>(this);
  Series2->SetName(u"Series2");
  Series2->SetParentChart(DBChart1);
  Series2->SetColor(clBlue);
  Series2->SetPenWidth(3);
  // A vertical line at 70 from y 0 to 24, 25 points, reaching past both ends of the 1 to 23 axis.
  for (int y = 0; y <= 24; ++y) Series2->AddXY(70, y);
  // Above the chart: inside, it would cover the points of the first rows.
  AddLabel(aTab, u"70～合格圏", 1040, 12, clBlue)->SetGrowth(kKeepRight);
}

// Rates by exam and by answer date, the grids on the left and the chart of the date rates on the
// right.
void TForm1::CreateExamRateTab(TTabSheet* aTab) {
  AddLabel(aTab, u"全解答履歴から計算", 10, 10);
  AddLegend(aTab, 300, 10);
  AddLabel(aTab, u"試験別正解率", 10, 44);
  dbgExamCRate = AddGrid(aTab, u"dbgExamCRate", dsoExamCRate, false, 8, 74, 520, 400);
  const std::pair<const char16_t*, const char16_t*> exam[] = {{u"exam_name", u"試験"},
                                                              {u"ansa", u"解答数"},
                                                              {u"coa", u"正解数"},
                                                              {u"misa", u"間違い数"},
                                                              {u"corate", u"正解率（％）"}};
  const int examWidths[] = {170, 75, 75, 85, 110};
  for (std::size_t i = 0; i < std::size(exam); ++i)
    dbgExamCRate->AddColumn(TColumn{exam[i].first, exam[i].second, taLeftJustify, taCenter, clWindowText,
                                    examWidths[i]});
  dbgExamCRate->OnDrawColumnCell = TDrawColumnCellEvent::Of<&TForm1::dbgExamCRateDrawColumnCell>(this);
  lblAnsDateCRate = AddLabel(aTab, u"解答日別正解率", 10, 484);
  dbgAnsDateCRate = AddGrid(aTab, u"dbgAnsDateCRate", dsoAnsDateCRate, false, 8, 514, 520, 396);
  const std::pair<const char16_t*, const char16_t*> byDate[] = {{u"study_date", u"解答日"},
                                                                {u"ansc", u"解答数"},
                                                                {u"correctc", u"正解数"},
                                                                {u"misc", u"間違い数"},
                                                                {u"crate", u"正解率（％）"}};
  // The date grid reuses the exam grid's widths; both have five columns.
  for (std::size_t i = 0; i < std::size(byDate); ++i)
    dbgAnsDateCRate->AddColumn(TColumn{byDate[i].first, byDate[i].second, taLeftJustify, taCenter, clWindowText,
                                       examWidths[i]});
  dbgAnsDateCRate->OnDrawColumnCell = TDrawColumnCellEvent::Of<&TForm1::dbgAnsDateCRateDrawColumnCell>(this);
  // Hidden; Button1Click moves it to the last row after each answer.
  DBNavigator5 = create<TDBNavigator>(this);
  DBNavigator5->SetName(u"DBNavigator5");
  DBNavigator5->SetParent(aTab);
  DBNavigator5->SetDataSource(dsoAnsDateCRate);
  DBNavigator5->SetVisible(false);

  DBChart2 = create<TDBChart>(this);
  DBChart2->SetName(u"DBChart2");
  DBChart2->SetParent(aTab);
  DBChart2->SetBounds(540, 44, 712, 866);
  DBChart2->SetFont(panelFont(13));
  DBChart2->SetTitle(
      u"解答日別正解率の推移（ズーム：左ボタンで拡大したい範囲を左からドラッグ、元に戻す：左ボタンで右からドラッグ、スライ"
      u"ド：右ボタンで左または右にドラッグ）");
  // Both vertical axes share the 0 to 100 scale, so a rate reads the same on either side.
  for (TChartAxis* axis : {&DBChart2->LeftAxis(), &DBChart2->RightAxis()}) {
    axis->SetMinMax(0, 100);
    axis->SetIncrement(10);
    axis->SetTitle(u"(%)");
  }
  DBChart2->BottomAxis().SetLabelsAngle(90);
  DBChart2->SetAllowZoom(true);
  DBChart2->SetAllowPanning(true);
  Series3 = create<TLineSeries>(this);
  Series3->SetName(u"Series3");
  Series3->SetParentChart(DBChart2);
  Series3->SetTitle(u"pass");
  Series3->SetColor(clBlue);
  Series3->SetPenWidth(3);
  Series3->SetYValues(u"pass");
  Series3->SetXLabelsSource(u"study_date");
  Series3->SetDataSet(qryAnsDateCRate);
  Series4 = create<TLineSeries>(this);
  Series4->SetName(u"Series4");
  Series4->SetParentChart(DBChart2);
  Series4->SetTitle(u"crate");
  Series4->SetColor(kPointOrange);
  Series4->SetPenWidth(2);
  Series4->SetPointer(psCircle, 5, 5);
  // crate is drawn against both vertical axes; pass uses the default one, on the same scale.
  Series4->SetVertAxis(aBothVertAxis);
  Series4->SetYValues(u"crate");
  Series4->SetXLabelsSource(u"study_date");
  Series4->SetDataSet(qryAnsDateCRate);
  AddLabel(aTab, u"70～合格圏", 1100, 14, clBlue)->SetGrowth(kKeepRight);
}

// The run log: the start count, the grid of starts, ends and study times, and a bar chart of
// studymin per study_date from qryDateStudyTime.
void TForm1::CreateRunLogTab(TTabSheet* aTab) {
  AddLabel(aTab, u"現在", 10, 12);
  edtStartRC = AddCounter(aTab, u"edtStartRC", 70, 8, 80);
  AddLabel(aTab, u"回目のプログラム起動です。", 160, 12);
  // Its study_time cells are shown by DurationText as "h:mm:ss".
  dbgProgSDateTime = AddGrid(aTab, u"dbgProgSDateTime", dsoProgSCount, true, 8, 50, 620, 860);
  const std::pair<const char16_t*, const char16_t*> columns[] = {{u"start_date_time", u"プログラム起動日時"},
                                                                 {u"end_date_time", u"プログラム終了時間"},
                                                                 {u"study_time", u"学習時間"}};
  const int widths[] = {185, 185, 230};
  for (std::size_t i = 0; i < std::size(columns); ++i)
    dbgProgSDateTime->AddColumn(
        TColumn{columns[i].first, columns[i].second, taCenter, taCenter, clWindowText, widths[i]});
  dbnProgSCount = create<TDBNavigator>(this);
  dbnProgSCount->SetName(u"dbnProgSCount");
  dbnProgSCount->SetParent(aTab);
  dbnProgSCount->SetDataSource(dsoProgSCount);
  dbnProgSCount->SetVisible(false);

  DBChart3 = create<TDBChart>(this);
  DBChart3->SetName(u"DBChart3");
  DBChart3->SetParent(aTab);
  DBChart3->SetBounds(640, 50, 612, 860);
  DBChart3->SetFont(panelFont(13));
  DBChart3->SetTitle(
      u"学習時間の推移　（ズーム：左ボタンで拡大したい範囲を左からドラッグ、元に戻す：左ボタンで右からドラッグ、スライド：右"
      u"ボタンで左または右にドラッグ）");
  DBChart3->LeftAxis().SetTitle(u"(分)");
  DBChart3->RightAxis().SetTitle(u"(分)");
  DBChart3->BottomAxis().SetLabelsAngle(90);
  DBChart3->SetAllowZoom(true);
  DBChart3->SetAllowPanning(true);
  // Bars at 15% width, each marked with its value.
  Series5 = create<TBarSeries>(this);
  Series5->SetName(u"Series5");
  Series5->SetParentChart(DBChart3);
  Series5->SetBarWidthPercent(15);
  Series5->SetColor(clTeal);
  Series5->SetMarksVisible(true);
  // Minutes to a tenth: a sum of seconds over 60 runs on for digits.
  Series5->SetMarksDecimals(1);
  Series5->SetVertAxis(aBothVertAxis);
  Series5->SetYValues(u"studymin");
  Series5->SetXLabelsSource(u"study_date");
  Series5->SetDataSet(qryDateStudyTime);
}

// Lays out the help lines top to bottom. Before the line at index kHelpLinkBefore, it inserts the
// page label and the link, adding 34 to the running top.
void TForm1::CreateHelpTab(TTabSheet* aTab) {
  aTab->SetFont(panelFont(17));
  const std::vector<HelpLine> lines = HelpLines();
  int top = 10;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The label's text is HelpPageUrl; Label112Click handles a click on it.
    if (static_cast<int>(i) == kHelpLinkBefore) {
      AddLabel(aTab, kHelpPageLabel, 30, top);
      Label112 = AddLabel(aTab, HelpPageUrl(), 330, top, clBlue);
      Label112->SetName(u"Label112");
      Label112->SetBounds(330, top, 900, 26);
      Label112->OnClick = TNotifyEvent::Of<&TForm1::Label112Click>(this);
      top += 34;
    }
    // A heading is a line in the window text colour that starts with neither "・" nor "※". Headings
    // go at 10 and take 40 pixels; other lines go at 30 and take 34. For example, a heading at top
    // 10 puts the next line at 50.
    const bool heading = lines[i].Text[0] != u'・' && lines[i].Text[0] != u'※' && lines[i].Color == clWindowText;
    TLabel* label = AddLabel(aTab, lines[i].Text, heading ? 10 : 30, top, lines[i].Color);
    label->SetBounds(label->Left(), top, 1230 - label->Left(), 26);
    top += heading ? 40 : 34;
  }
}
