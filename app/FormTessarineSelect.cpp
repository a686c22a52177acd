// Question selection: the selectors' statements over the question bank,
// the menu's nine selector panels, tab 3's list of the selection and the
// three buttons that show one question on tab 2.
#include <array>

#include "FormTessarine.h"
#include "FormTessarineInt.h"
#include "plFormat.h"

namespace tessarine {

namespace {

// Keeps the bank rows whose id belongs to a group in the answer history that meets the HAVING
// condition. Callers append that condition and then the closing parenthesis and the ordering. The
// grouping by id and four further columns gives one group per question in the history.
const char16_t* const kSelectRecordIds =
    u"SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
    u"HAVING ";

// The status suffixes of a panel, in the status items' order.
struct StatusShape {
  // The start of the statement, up to and including the quote that opens the value literal.
  const char16_t* Prefix;
  // Closes the value literal, then adds the filter for a null hantei and the ordering.
  const char16_t* Unanswered;
  // Closes the value literal and opens the literal that holds the wrong mark.
  const char16_t* WrongHead;
  // Closes the value literal and opens the literal that holds the check mark.
  const char16_t* CheckedHead;
  const char16_t* Tail;  // after the mark, and the whole suffix of "全ての問題"
};

// Panels 2, 3, 4 and 7; the wildcard of panel 7 leads every suffix.
const StatusShape kStatusShapes[] = {
    {u"SELECT * FROM qbnk WHERE exam_name='", u"' and hantei is null order by id", u"' and hantei='",
     u"' and ckmark='", u"' order by id"},
    {u"SELECT * FROM qbnk WHERE category='", u"' and hantei is null order by exam_name desc,number ",
     u"' and hantei='", u"' and ckmark='", u"' order by exam_name desc,number "},
    {u"SELECT * FROM qbnk WHERE category_main='",
     u"' and hantei is null order by category_number,exam_name desc,number ", u"' and hantei='", u"' and ckmark='",
     u"' order by category_number,exam_name desc,number "},
    {u"SELECT * FROM qbnk WHERE quest_state like '%", u"%' and hantei is null order by exam_name desc,number ",
     u"%' and hantei='", u"%' and ckmark='", u"%' order by exam_name desc,number "},
};

}  // namespace

// Doubles each single quote so that the value can sit inside '...'. For example, it's becomes
// it''s. Other characters pass through unchanged, so a % or _ typed into the search box keeps its
// LIKE meaning. An empty value gives an empty result.
UnicodeString QuoteText(const UnicodeString& aValue) {
  UnicodeString out;
  out.reserve(aValue.size());
  for (char16_t c : aValue) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out;
}

// spAll ignores aValue and returns fixed statements. The other panels join their shape's prefix,
// the quoted value and a status piece. As everywhere, item 0 means unanswered, 1 wrong, 2 checked,
// and any other index means all.
UnicodeString StatusStatement(SelectPanel aPanel, int aItem, const UnicodeString& aValue) {
  if (aPanel == spAll) {
    switch (aItem) {
      case 0:
        return u"SELECT * FROM qbnk WHERE HANTEI is null order by exam_name desc,number ";
      case 1:
        return UnicodeString(u"SELECT * FROM qbnk WHERE HANTEI='") + kTessWrongMark + u"' order by exam_name desc,number ";
      case 2:
        return UnicodeString(u"SELECT * FROM qbnk WHERE CKMARK='") + kTessCheckMark + u"' order by exam_name desc,number ";
      default:
        return u"SELECT * FROM qbnk order by exam_name desc,number ";
    }
  }
  // The panel value indexes the table directly, so spExam, spMiddle, spMajor and spText must
  // number 0 to 3 in the table's order.
  const StatusShape& shape = kStatusShapes[aPanel];
  const UnicodeString head = UnicodeString(shape.Prefix) + QuoteText(aValue);
  // The mark's pieces close the literal themselves: panel 7's wildcard
  // stays only in the first piece.
  const UnicodeString afterMark = aPanel == spText ? UnicodeString(shape.Tail).substr(1) : UnicodeString(shape.Tail);
  switch (aItem) {
    case 0:
      return head + shape.Unanswered;
    case 1:
      return head + shape.WrongHead + kTessWrongMark + afterMark;
    case 2:
      return head + shape.CheckedHead + kTessCheckMark + afterMark;
    default:
      return head + shape.Tail;
  }
}

// aItem indexes the array directly and must lie between 0 and 5, in kSelDayItems order. The day
// buckets come from the integer difference between current_date and study_date: 0, 1, 2, 3 to 7, 8
// to 14, and 15 or more.
UnicodeString MistakeStatement(int aItem) {
  static const char16_t* const kTexts[] = {
      u"SELECT * FROM qbnk WHERE study_date=current_date and hantei='×' order by exam_name desc,number ",
      u"SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-1) and hantei='×' order "
      u"by exam_name desc,number ",
      u"SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-2) and hantei='×' order "
      u"by exam_name desc,number",
      u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=3 and "
      u"(cast(current_date as integer)-cast(study_date as integer))<=7 and hantei='×' order by exam_name desc,number",
      u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=8 and "
      u"(cast(current_date as integer)-cast(study_date as integer))<=14 and hantei='×' order by exam_name desc,number",
      u"SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=15 and hantei='×' order "
      u"by exam_name desc,number"};
  return kTexts[aItem];
}

// The rate is (1 - sum(mis)/count(id))*100 per question group. For example, if sum(mis)/count(id)
// gives 0.25, the rate is 75 and falls in item 4, the range from 60 up to 80. aItem must lie
// between 0 and 5.
UnicodeString RateStatement(int aItem) {
  static const char16_t* const kConditions[] = {
      u"(1-sum(mis)/count(id))*100=0",
      u"(1-sum(mis)/count(id))*100>=1 AND (1-sum(mis)/count(id))*100<20",
      u"(1-sum(mis)/count(id))*100>=20 AND (1-sum(mis)/count(id))*100<40",
      u"(1-sum(mis)/count(id))*100>=40 AND (1-sum(mis)/count(id))*100<60",
      u"(1-sum(mis)/count(id))*100>=60 AND (1-sum(mis)/count(id))*100<80",
      u"(1-sum(mis)/count(id))*100>=80 AND (1-sum(mis)/count(id))*100<=100"};
  return UnicodeString(kSelectRecordIds) + kConditions[aItem] + u" ) order by category_number,exam_name desc,number ";
}

// With aCorrect the count is count(id)-sum(mis), and without it the count is sum(mis). Items 0 to
// 6 match an exact count of 1 to 7, and item 7 matches 8 or more.
UnicodeString CountStatement(bool aCorrect, int aItem) {
  UnicodeString times = aItem >= 7 ? u">=" : u"=";
  // Adding the index to the digit 1 gives a single digit. For example, aItem 2 gives '3', so times
  // becomes =3.
  times += aItem >= 7 ? u'8' : static_cast<char16_t>(u'1' + aItem);
  if (aCorrect)
    return UnicodeString(kSelectRecordIds) + u"count(id)-sum(mis)" + times +
           u") order by category_number,exam_name desc,number ";
  return UnicodeString(kSelectRecordIds) + u"sum(mis)" + times + u" ) order by category_number,exam_name desc,number ";
}

// Gives every row a rand() key and keeps the first N rows in key order. aSizeItem 0 to 3 picks 25,
// 50, 75 or 100 rows. aSet 0 draws from the whole bank, 1 from the questions with at least one mis
// in the history, and any other value from the unanswered questions.
UnicodeString RandomStatement(int aSet, int aSizeItem) {
  static const char16_t* const kSizes[] = {u"25", u"50", u"75", u"100"};
  const UnicodeString top = UnicodeString(u"SELECT top ") + kSizes[aSizeItem] + u" *,rand() as key FROM qbnk ";
  switch (aSet) {
    case 0:
      return top + u"order by key";
    case 1:
      return top +
             u"WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword HAVING "
             u"sum(mis)>=1 ) order by key";
    default:
      return top + u"where hantei is null order by key";
  }
}

}  // namespace tessarine

// ---- the menu's selector panels, tab 3 and the show-one buttons

using namespace platform;
using namespace tessarine;

namespace {

// Texts of the selector panels, in the order they stand.
constexpr std::array<const char16_t*, 4> kSelStatusItems = {u"未解答の問題", u"間違えている問題※", u"チェックした問題",
                                                            u"全ての問題"};
// The index of these texts is the index into MistakeStatement's statements, so the two orders must
// match.
constexpr std::array<const char16_t*, 6> kSelDayItems = {u"  0日前（今日）", u"  1日前（昨日）", u"  2日前（おととい）",
                                                         u"  7日前～3日前",  u"14日前～8日前",   u"15日以上前"};
// The order matches RateStatement's conditions, from 0% up to 80% to 100%.
constexpr std::array<const char16_t*, 6> kSelRateItems = {u"   0%",     u"   1%～19%", u" 20%～39%",
                                                          u" 40%～59%", u" 60%～79%",  u" 80%～100%"};
// Button28Click treats index 1, the second text, as counting correct answers.
constexpr std::array<const char16_t*, 2> kSelCorMItems = {u"間違い", u"正解"};
// Indexes 0 to 6 stand for one to seven times, and index 7 for eight times or more, as
// CountStatement builds them.
constexpr std::array<const char16_t*, 8> kSelCountItems = {u"1回", u"2回", u"3回", u"4回",
                                                           u"5回", u"6回", u"7回", u"8回以上"};
// The same order as RandomStatement's sizes.
constexpr std::array<const char16_t*, 4> kSelSizeItems = {u"25問", u"50問", u"75問", u"100問"};
// Index 0 means the whole bank, 1 means wrong at least once, and 2 means unanswered, as
// RandomStatement's aSet expects.
constexpr std::array<const char16_t*, 3> kSelSetItems = {u"全て", u"間違い1回以上", u"未解答"};

TFont selPanelFont(int aHeight) { return TFont{u"Tahoma", aHeight, clWindowText, false}; }

// Copies the texts of any std::array of C strings, whatever its length, into UnicodeString items.
template <std::size_t N>
std::vector<UnicodeString> selList(const std::array<const char16_t*, N>& aNames) {
  return std::vector<UnicodeString>(aNames.begin(), aNames.end());
}

}  // namespace

// The same four status items serve the menu's panels and the point tab, so their order is the case
// order of every status statement.
std::vector<UnicodeString> tessarine::StatusItems() { return selList(kSelStatusItems); }

// One name per entry of kTessCategories, in table order. The menu and the point tab both fill
// their middle-category lists from it.
std::vector<UnicodeString> tessarine::MiddleCategoryNames() {
  std::vector<UnicodeString> names;
  for (const TessCategory& c : kTessCategories) names.emplace_back(c.name);
  return names;
}

// Starts at item 0, so a button pressed with no choice made runs the first item's statement.
TRadioGroup* TForm1::AddRadioGroup(TControl* aParent, const UnicodeString& aName,
                                   const std::vector<UnicodeString>& aItems, int aColumns, int aLeft, int aTop,
                                   int aWidth, int aHeight) {
  TRadioGroup* group = create<TRadioGroup>(this);
  group->SetName(aName);
  group->SetParent(aParent);
  group->SetBounds(aLeft, aTop, aWidth, aHeight);
  group->SetColumns(aColumns);
  group->SetItems(aItems);
  group->SetItemIndex(0);
  return group;
}

// The list's height comes from the parent's font height plus 12. No item is picked here, and the
// click handlers treat a negative ItemIndex as no choice.
TComboBox* TForm1::AddPickList(TControl* aParent, const UnicodeString& aName, const std::vector<UnicodeString>& aItems,
                               int aDropDownCount, const UnicodeString& aHint, int aLeft, int aTop, int aWidth) {
  TComboBox* list = create<TComboBox>(this);
  list->SetName(aName);
  list->SetParent(aParent);
  list->SetBounds(aLeft, aTop, aWidth, aParent->Font().Height + 12);
  list->SetItems(aItems);
  list->SetDropDownCount(aDropDownCount);
  list->SetHint(aHint);
  return list;
}

TButton* TForm1::AddButton(TControl* aParent, const UnicodeString& aName, const UnicodeString& aCaption,
                           TNotifyEvent aClick, int aLeft, int aTop, int aWidth, int aHeight) {
  TButton* button = create<TButton>(this);
  button->SetName(aName);
  button->SetParent(aParent);
  button->SetCaption(aCaption);
  button->SetBounds(aLeft, aTop, aWidth, aHeight);
  button->OnClick = aClick;
  return button;
}

void TForm1::CreateSelectorPanels(TTabSheet* aTab) {
  // One column of framed panels left of the statistics panel: the title on
  // top; below it the list or search box with the note, the radio groups,
  // and the button at the right.
  constexpr int kLeft = 8, kWidth = 618, kGroupLeft = 208, kGroupWidth = 314, kButtonLeft = 528;
  // The height of each kind of radio group: two, three or four rows of items.
  constexpr int kTwoRows = 58, kThreeRows = 80, kFourRows = 100, kBelowTitle = 20;
  int top = 48;
  // Each call places its panel at the current top and then moves top down. Panels therefore have
  // to be created in display order.
  auto panel = [&](const char16_t* aTitle, int aGroupHeight) {
    TPanel* p = create<TPanel>(this);
    p->SetParent(aTab);
    p->SetBounds(kLeft, top, kWidth, kBelowTitle + aGroupHeight + 3);
    p->SetFont(selPanelFont(13));
    TLabel* title = AddLabel(p, aTitle, 6, 1);
    title->SetFont(TFont{u"Tahoma", 14, clWindowText, true});
    title->SetBounds(6, 1, kButtonLeft - 12, 19);
    // Adds the panel's height and a gap of 4. For example, a two-row panel at 48 is 20+58+3 = 81
    // high, so the next panel starts at 133.
    top += kBelowTitle + aGroupHeight + 3 + 4;
    return p;
  };
  auto note = [&](TControl* aParent) {
    // Sits below the pick list or the search box, left of the radio group.
    AddLabel(aParent, u"※最後の解答で間違えている問題", 6, kBelowTitle + 33, clBlue)
        ->SetBounds(6, kBelowTitle + 33, kGroupLeft - 8, 22);
  };
  auto run = [&](TControl* aParent, const char16_t* aName, TNotifyEvent aClick, int aGroupHeight) {
    // The button starts just below the title and is 4 shorter than the group, so its height
    // follows the group's number of rows.
    return AddButton(aParent, aName, u"選択実行", aClick, kButtonLeft, kBelowTitle + 2, 82, aGroupHeight - 4);
  };
  auto statusGroup = [&](TControl* aParent, const char16_t* aName) {
    return AddRadioGroup(aParent, aName, selList(kSelStatusItems), 2, kGroupLeft, kBelowTitle, kGroupWidth, kTwoRows);
  };
  auto pickList = [&](TControl* aParent, const char16_t* aName, const std::vector<UnicodeString>& aItems, int aLines,
                      const char16_t* aHint) {
    return AddPickList(aParent, aName, aItems, aLines, aHint, 6, kBelowTitle + 4, kGroupLeft - 12);
  };

  TPanel* p1 = panel(u"全てから問題選択", kTwoRows);
  note(p1);
  rgpAll = statusGroup(p1, u"rgpAll");
  Button8 = run(p1, u"Button8", TNotifyEvent::Of<&TForm1::Button8Click>(this), kTwoRows);

  TPanel* p2 = panel(u"試験から問題選択", kTwoRows);
  cbxExamSelect2 = pickList(p2, u"cbxExamSelect2", selList(kTessExams), 8, u"プルダウンで試験を選択してください");
  note(p2);
  rgpExam = statusGroup(p2, u"rgpExam");
  Button9 = run(p2, u"Button9", TNotifyEvent::Of<&TForm1::Button9Click>(this), kTwoRows);

  TPanel* p3 = panel(u"中分類から問題選択", kTwoRows);
  cbxCategorySelect2 = pickList(p3, u"cbxCategorySelect2", MiddleCategoryNames(), 23,
                                u"プルダウンで中分類を選択してください");
  note(p3);
  rgpCategory = statusGroup(p3, u"rgpCategory");
  Button10 = run(p3, u"Button10", TNotifyEvent::Of<&TForm1::Button10Click>(this), kTwoRows);

  TPanel* p4 = panel(u"大分類から問題選択", kTwoRows);
  cbxCategorySelect = pickList(p4, u"cbxCategorySelect", selList(kTessMajorCategories), 9,
                               u"プルダウンで大分類を選択してください");
  note(p4);
  rgpExamCate = statusGroup(p4, u"rgpExamCate");
  Button6 = run(p4, u"Button6", TNotifyEvent::Of<&TForm1::Button6Click>(this), kTwoRows);

  TPanel* p5 = panel(u"最後の解答で間違えている日から問題選択", kThreeRows);
  // Has no pick list, so the group runs from the left edge and is 516 wide.
  rgpMistake = AddRadioGroup(p5, u"rgpMistake", selList(kSelDayItems), 2, 6, kBelowTitle, 516, kThreeRows);
  Button7 = run(p5, u"Button7", TNotifyEvent::Of<&TForm1::Button7Click>(this), kThreeRows);

  TPanel* p6 = panel(u"全解答履歴の問題別正解率から選択", kThreeRows);
  rgpCRate = AddRadioGroup(p6, u"rgpCRate", selList(kSelRateItems), 2, 6, kBelowTitle, 516, kThreeRows);
  Button18 = run(p6, u"Button18", TNotifyEvent::Of<&TForm1::Button18Click>(this), kThreeRows);

  TPanel* p7 = panel(u"問題文の文字列から選択", kTwoRows);
  edtQuestChar = create<TEdit>(this);
  edtQuestChar->SetName(u"edtQuestChar");
  edtQuestChar->SetParent(p7);
  edtQuestChar->SetBounds(6, kBelowTitle + 4, kGroupLeft - 12, 26);
  edtQuestChar->SetHint(u"検索する文字列を入力してください");
  note(p7);
  rgpQuestChar = statusGroup(p7, u"rgpQuestChar");
  Button19 = run(p7, u"Button19", TNotifyEvent::Of<&TForm1::Button19Click>(this), kTwoRows);

  TPanel* p8 = panel(u"全解答履歴の間違い、正解の回数から選択", kFourRows);
  // A single column gives each of the two choices a row of its own.
  rgpCorM = AddRadioGroup(p8, u"rgpCorM", selList(kSelCorMItems), 1, 6, kBelowTitle, 140, kFourRows);
  rgpCount = AddRadioGroup(p8, u"rgpCount", selList(kSelCountItems), 2, 152, kBelowTitle, 370, kFourRows);
  Button28 = run(p8, u"Button28", TNotifyEvent::Of<&TForm1::Button28Click>(this), kFourRows);

  TPanel* p9 = panel(u"ランダムに問題選択", kTwoRows);
  rgpRand = AddRadioGroup(p9, u"rgpRand", selList(kSelSizeItems), 2, 6, kBelowTitle, 196, kTwoRows);
  // Three columns fit all three draw sets on one row.
  rgpAllM1 = AddRadioGroup(p9, u"rgpAllM1", selList(kSelSetItems), 3, kGroupLeft, kBelowTitle, kGroupWidth, kTwoRows);
  Button32 = run(p9, u"Button32", TNotifyEvent::Of<&TForm1::Button32Click>(this), kTwoRows);
}

void TForm1::CreateQuestListTab(TTabSheet* aTab) {
  AddLabel(aTab, u"（注意）判定、チェック、解答日は、メニューで［選択実行］をすると更新されます。", 10, 12)
      ->SetBounds(10, 12, 1240, 28);
  // Bound to dsoQuestSelect, the source that SelectQuestions and ShowOneQuestion refill.
  dbgQuestSelect = AddGrid(aTab, u"dbgQuestSelect", dsoQuestSelect, true, 8, 50, 1244, 860);
  struct Col {
    const char16_t* field;
    const char16_t* title;
    TAlignment align;
    TColor colour;
    int width;
  };
  const Col columns[] = {{u"id", u"ID", taCenter, clWindowText, 60},
                         {u"exam_name", u"試験", taLeftJustify, clWindowText, 190},
                         {u"number", u"問題", taCenter, clWindowText, 60},
                         {u"category", u"中分類", taLeftJustify, clWindowText, 240},
                         {u"keyword", u"キーワード", taLeftJustify, clWindowText, 380},
                         {u"hantei", u"判定", taCenter, clWindowText, 70},
                         {u"ckmark", u"チェック", taCenter, clRed, 90},
                         {u"study_date", u"解答日", taCenter, clWindowText, 130}};
  for (const Col& c : columns) dbgQuestSelect->AddColumn(TColumn{c.field, c.title, c.align, taCenter, c.colour, c.width});
  dbgQuestSelect->OnMouseMove = TMouseMoveEvent::Of<&TForm1::dbgQuestSelectMouseMove>(this);
}

// Replaces qryQuestSelect's statement, then clears the answer view with ResetAnswerView.
void TForm1::SelectQuestions(const UnicodeString& aStatement) {
  ChangeQuery(qryQuestSelect, {aStatement});
  ResetAnswerView();
}

// spAll ignores the value, so an empty string is passed.
void TForm1::Button8Click(TObject*) { SelectQuestions(StatusStatement(spAll, rgpAll->ItemIndex(), u"")); }

void TForm1::Button9Click(TObject*) {
  if (cbxExamSelect2->ItemIndex() < 0) {
    ShowMessage(u"試験が選択されていません");
    return;
  }
  SelectQuestions(StatusStatement(spExam, rgpExam->ItemIndex(), cbxExamSelect2->Text()));
}

void TForm1::Button10Click(TObject*) {
  if (cbxCategorySelect2->ItemIndex() < 0) {
    ShowMessage(u"中分類が選択されていません");
    return;
  }
  SelectQuestions(StatusStatement(spMiddle, rgpCategory->ItemIndex(), cbxCategorySelect2->Text()));
}

void TForm1::Button6Click(TObject*) {
  if (cbxCategorySelect->ItemIndex() < 0) {
    ShowMessage(u"大分類が選択されていません");
    return;
  }
  SelectQuestions(StatusStatement(spMajor, rgpExamCate->ItemIndex(), cbxCategorySelect->Text()));
}

void TForm1::Button7Click(TObject*) { SelectQuestions(MistakeStatement(rgpMistake->ItemIndex())); }

void TForm1::Button18Click(TObject*) { SelectQuestions(RateStatement(rgpCRate->ItemIndex())); }

void TForm1::Button19Click(TObject*) {
  const UnicodeString text = edtQuestChar->Text();
  // An empty search is rejected before any statement is built.
  if (text.empty()) {
    ShowMessage(u"検索する文字列が入力されていません");
    return;
  }
  SelectQuestions(StatusStatement(spText, rgpQuestChar->ItemIndex(), text));
}

void TForm1::Button28Click(TObject*) {
  // The first item of rgpCorM counts wrong answers and the second counts correct ones.
  SelectQuestions(CountStatement(rgpCorM->ItemIndex() == 1, rgpCount->ItemIndex()));
}

void TForm1::Button32Click(TObject*) { SelectQuestions(RandomStatement(rgpAllM1->ItemIndex(), rgpRand->ItemIndex())); }

// Swaps qryQuestSelect for kShowOneText and binds its id parameter to the given id text read as a
// number, then reopens the query. Button2 is disabled after the view is reset.
void TForm1::ShowOneQuestion(const UnicodeString& aIdText) {
  qryQuestSelect->Close();
  qryQuestSelect->SQL().clear();
  qryQuestSelect->SQL().add(kShowOneText);
  // An empty source grid fails here, with the query closed.
  qryQuestSelect->ParamByName(u"id").SetAsFloat(strToFloat(aIdText));
  qryQuestSelect->Open();
  ResetAnswerView();
  Button2->SetEnabled(false);
}

// The id comes from dbeMisID's current text.
void TForm1::Button17Click(TObject*) { ShowOneQuestion(dbeMisID->Text()); }

// The id comes from dbeAnsRecordID's current text.
void TForm1::Button31Click(TObject*) { ShowOneQuestion(dbeAnsRecordID->Text()); }

// The id comes from dbeIDDisp, the point tab's current row.
void TForm1::btnPointSelectDispClick(TObject*) { ShowOneQuestion(dbeIDDisp->Text()); }
