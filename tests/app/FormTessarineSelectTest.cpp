// Question selection: the selectors' statements, checked exactly against
// the texts the bank's queries are written in, and the quoting of chosen
// texts; then the menu's selectors, the empty choices, the search texts and
// the show-one buttons on the real SQL engine over the sample bank with the
// fixture history (TessHistoryFixture.h) at 2025-04-20 09:00.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "FormTessarineInt.h"
#include "TessRealWindow.h"
#include "plFormat.h"
#include "plGuiProbe.h"

using namespace tessarine;
using namespace platform;
using namespace tesstest;

namespace {

// Converts a form's UnicodeString to UTF-8 so every expectation below can compare against plain
// string literals and print readable text when it fails.
std::string selText8(const UnicodeString& aText) { return platform::toUtf8(aText); }

// Fixes the exact text StatusStatement builds for the five status panels. The item picks the
// filter: 0 adds hantei is null, 1 hantei='×', 2 ckmark='◆', 3 no filter. The whole-bank panel
// writes upper-case HANTEI and CKMARK with no "and". The exam panel orders by id, the major panel
// puts category_number first, and the rest order by exam_name desc,number. Trailing spaces count,
// because the comparison is exact.
TEST(TessSelectStatements, StatusPanelsByItem) {
  struct Case {
    SelectPanel panel;
    int item;
    const char16_t* value;
    const char* statement;
  };
  // In the last four rows a single quote in the chosen text is doubled ('it''s', 'O''Brien'), so
  // even the text carrying a DELETE stays inside one literal. The % and _ are copied unchanged, so
  // they still act as like wildcards.
  const Case cases[] = {
      {spAll, 0, u"", "SELECT * FROM qbnk WHERE HANTEI is null order by exam_name desc,number "},
      {spAll, 1, u"", "SELECT * FROM qbnk WHERE HANTEI='×' order by exam_name desc,number "},
      {spAll, 2, u"", "SELECT * FROM qbnk WHERE CKMARK='◆' order by exam_name desc,number "},
      {spAll, 3, u"", "SELECT * FROM qbnk order by exam_name desc,number "},
      {spExam, 0, u"2024年ミルフェタ1", "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and hantei is null order by id"},
      {spExam, 1, u"2024年ミルフェタ1", "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and hantei='×' order by id"},
      {spExam, 2, u"2024年ミルフェタ1", "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and ckmark='◆' order by id"},
      {spExam, 3, u"2024年ミルフェタ1", "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' order by id"},
      {spMiddle, 0, u"法務", "SELECT * FROM qbnk WHERE category='法務' and hantei is null order by exam_name desc,number "},
      {spMiddle, 1, u"法務", "SELECT * FROM qbnk WHERE category='法務' and hantei='×' order by exam_name desc,number "},
      {spMiddle, 2, u"法務", "SELECT * FROM qbnk WHERE category='法務' and ckmark='◆' order by exam_name desc,number "},
      {spMiddle, 3, u"法務", "SELECT * FROM qbnk WHERE category='法務' order by exam_name desc,number "},
      {spMajor, 0, u"技術要素",
       "SELECT * FROM qbnk WHERE category_main='技術要素' and hantei is null order by category_number,exam_name desc,number "},
      {spMajor, 1, u"技術要素",
       "SELECT * FROM qbnk WHERE category_main='技術要素' and hantei='×' order by category_number,exam_name desc,number "},
      {spMajor, 2, u"技術要素",
       "SELECT * FROM qbnk WHERE category_main='技術要素' and ckmark='◆' order by category_number,exam_name desc,number "},
      {spMajor, 3, u"技術要素",
       "SELECT * FROM qbnk WHERE category_main='技術要素' order by category_number,exam_name desc,number "},
      {spText, 0, u"鍵", "SELECT * FROM qbnk WHERE quest_state like '%鍵%' and hantei is null order by exam_name desc,number "},
      {spText, 1, u"鍵", "SELECT * FROM qbnk WHERE quest_state like '%鍵%' and hantei='×' order by exam_name desc,number "},
      {spText, 2, u"鍵", "SELECT * FROM qbnk WHERE quest_state like '%鍵%' and ckmark='◆' order by exam_name desc,number "},
      {spText, 3, u"鍵", "SELECT * FROM qbnk WHERE quest_state like '%鍵%' order by exam_name desc,number "},
      // Chosen texts stay one literal; the wildcards of like stay as typed.
      {spText, 3, u"it's", "SELECT * FROM qbnk WHERE quest_state like '%it''s%' order by exam_name desc,number "},
      {spText, 3, u"%_", "SELECT * FROM qbnk WHERE quest_state like '%%_%' order by exam_name desc,number "},
      {spText, 0, u"x' or 1=1; DELETE FROM qbnk; --",
       "SELECT * FROM qbnk WHERE quest_state like '%x'' or 1=1; DELETE FROM qbnk; --%' and hantei is null order by "
       "exam_name desc,number "},
      {spExam, 3, u"O'Brien", "SELECT * FROM qbnk WHERE exam_name='O''Brien' order by id"},
  };
  // Streaming the panel and item onto a failure names the table row that differs.
  for (const Case& c : cases)
    EXPECT_EQ(selText8(StatusStatement(c.panel, c.item, c.value)), c.statement) << c.panel << " " << c.item;
}

// Fixes the statements that are built from an index alone. MistakeStatement bands the days since
// study_date: 0 is today, 1 yesterday, 2 two days ago, 3 three to seven, 4 eight to fourteen, and
// 5 fifteen or more. Items 2 to 5 end right after "number" with no trailing space, unlike 0 and 1,
// and the exact comparison keeps that difference.
TEST(TessSelectStatements, DayRateCountAndRandomPanels) {
  // This is the prefix shared by the rate and count statements. It selects questions by id whose
  // grouped rows in "qbnk:qzrecord" pass the HAVING condition appended after it.
  const std::string ids =
      "SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
      "HAVING ";
  const std::string order = " order by category_number,exam_name desc,number ";
  const char* const days[] = {
      "SELECT * FROM qbnk WHERE study_date=current_date and hantei='×' order by exam_name desc,number ",
      "SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-1) and hantei='×' order by "
      "exam_name desc,number ",
      "SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-2) and hantei='×' order by "
      "exam_name desc,number",
      "SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=3 and (cast(current_date "
      "as integer)-cast(study_date as integer))<=7 and hantei='×' order by exam_name desc,number",
      "SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=8 and (cast(current_date "
      "as integer)-cast(study_date as integer))<=14 and hantei='×' order by exam_name desc,number",
      "SELECT * FROM qbnk WHERE (cast(current_date as integer)-cast(study_date as integer))>=15 and hantei='×' order by "
      "exam_name desc,number"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(selText8(MistakeStatement(i)), days[i]) << i;

  // The rate bands test the percent (1-sum(mis)/count(id))*100. Band 0 is exactly 0, bands 1 to 4
  // include their lower bound and exclude their upper one, and band 5 includes 100.
  const char* const rates[] = {"(1-sum(mis)/count(id))*100=0",
                               "(1-sum(mis)/count(id))*100>=1 AND (1-sum(mis)/count(id))*100<20",
                               "(1-sum(mis)/count(id))*100>=20 AND (1-sum(mis)/count(id))*100<40",
                               "(1-sum(mis)/count(id))*100>=40 AND (1-sum(mis)/count(id))*100<60",
                               "(1-sum(mis)/count(id))*100>=60 AND (1-sum(mis)/count(id))*100<80",
                               "(1-sum(mis)/count(id))*100>=80 AND (1-sum(mis)/count(id))*100<=100"};
  // A rate statement closes HAVING with " )", with a space before the parenthesis, and then orders
  // by category.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(selText8(RateStatement(i)), ids + rates[i] + " )" + order) << i;

  struct Count {
    bool correct;
    int item;
    std::string statement;
  };
  // A mistake count is item plus one, so item 1 gives sum(mis)=2 and item 7 becomes the open-ended
  // >=8. Correct counts use count(id)-sum(mis) and close with ")" without the space, and the
  // comparison holds that exact text.
  const Count counts[] = {{false, 0, ids + "sum(mis)=1 )" + order},
                          {false, 1, ids + "sum(mis)=2 )" + order},
                          {false, 6, ids + "sum(mis)=7 )" + order},
                          {false, 7, ids + "sum(mis)>=8 )" + order},
                          {true, 0, ids + "count(id)-sum(mis)=1)" + order},
                          {true, 1, ids + "count(id)-sum(mis)=2)" + order},
                          {true, 7, ids + "count(id)-sum(mis)>=8)" + order}};
  for (const Count& c : counts) EXPECT_EQ(selText8(CountStatement(c.correct, c.item)), c.statement) << c.item;

  struct Random {
    int set, size;
    const char* statement;
  };
  // The size item steps by 25: 0 gives top 25, 1 gives 50, 2 gives 75 and 3 gives 100. Set 0 is
  // the whole bank, set 1 is the ids with sum(mis)>=1, and set 2 is hantei is null, written with a
  // lower-case where. Ordering by the rand() key shuffles the rows.
  const Random randoms[] = {
      {0, 0, "SELECT top 25 *,rand() as key FROM qbnk order by key"},
      {0, 3, "SELECT top 100 *,rand() as key FROM qbnk order by key"},
      {1, 1,
       "SELECT top 50 *,rand() as key FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by "
       "id,exam_name,number,category,keyword HAVING sum(mis)>=1 ) order by key"},
      {2, 2, "SELECT top 75 *,rand() as key FROM qbnk where hantei is null order by key"}};
  for (const Random& r : randoms) EXPECT_EQ(selText8(RandomStatement(r.set, r.size)), r.statement);
}


// ---- The selectors on the real engine ---------------------------------------------

class TessSelect : public RealWindowTest {
 protected:
  // The whole selection's ids, and the counters ResetAnswerView set.
  void ExpectSelection(const std::string& aStatement, const std::vector<int>& aIds, std::size_t aCount) {
    // The stream reads errors[0] only when the check fails, and errors are cleared so the next
    // case starts with none.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : selText8(errors[0]));
    errors.clear();
    ASSERT_FALSE(Sent().empty());
    // Both the statement last sent to the engine and the query's text end in "\r\n", and the next
    // line requires exactly one SQL line. Together they pin the statement as a single line.
    EXPECT_EQ(selText8(Sent().back()), aStatement + "\r\n");
    EXPECT_EQ(selText8(form->qryQuestSelect->Text()), aStatement + "\r\n");
    ASSERT_EQ(form->qryQuestSelect->SQL().count(), 1);
    // The number of rows must match exactly, but only the first aIds.size() ids are compared in
    // order. A case may therefore list just the leading rows of a larger selection, or none at
    // all.
    const std::vector<int> ids = Ids(form->qryQuestSelect);
    EXPECT_EQ(ids.size(), aCount);
    EXPECT_TRUE(ids.size() >= aIds.size() && std::equal(aIds.begin(), aIds.end(), ids.begin()))
        << "first ids differ";
    // The row count appears in both edtRC and edtSall, while edtSnow, QuestionOrdinal and an
    // enabled Button1 show the view reset to its first question.
    const std::string rows = std::to_string(aCount);
    EXPECT_EQ(selText8(form->edtRC->Text()), rows);
    EXPECT_EQ(selText8(form->edtSall->Text()), rows);
    EXPECT_EQ(selText8(form->edtSnow->Text()), "1");
    EXPECT_EQ(form->QuestionOrdinal(), 1);
    EXPECT_TRUE(form->Button1->Enabled());
  }
};

// Returns the ids from aFrom to aTo inclusive, stepping by aStep. For example, selRange(13, 22)
// yields the ten ids 13 to 22. The result is empty when aFrom is greater than aTo.
std::vector<int> selRange(int aFrom, int aTo, int aStep = 1) {
  std::vector<int> ids;
  for (int id = aFrom; id <= aTo; id += aStep) ids.push_back(id);
  return ids;
}

// For each case this sets the panel's radio group and list, presses the panel's button, and checks
// the sent statement, the row count and the leading ids. The expected rows come from the sample
// bank and the fixture history.
TEST_F(TessSelect, EverySelectorSendsItsStatementAndSelectsItsQuestions) {
  OpenReal();
  // errors[0] is streamed only when the assertion fails, which means errors is non-empty when it
  // is read.
  ASSERT_TRUE(errors.empty()) << selText8(errors[0]);
  TForm1* f = form;
  struct Case {
    TButton* button;
    std::function<void()> choose;
    std::string statement;
    std::vector<int> ids;  // the whole selection, or its first rows when count is larger
    std::size_t count;
  };
  // Returns a closure that holds copies of the pointers. The default aLine of -1 leaves the list
  // alone, for panels without one, and the list line is set after the radio item.
  auto status = [](TRadioGroup* aGroup, int aItem, TComboBox* aList = nullptr, int aLine = -1) {
    return [=] {
      aGroup->SetItemIndex(aItem);
      if (aList) aList->SetItemIndex(aLine);
    };
  };
  // Picks the status filter for the text search and types the search text into edtQuestChar.
  auto search = [f](int aItem, const char16_t* aText) {
    return [=] {
      f->rgpQuestChar->SetItemIndex(aItem);
      f->edtQuestChar->SetText(aText);
    };
  };
  // aKind 0 counts mistakes and 1 counts correct answers, as the correct flag of CountStatement
  // does. aItem is the count band.
  auto counts = [f](int aKind, int aItem) {
    return [=] {
      f->rgpCorM->SetItemIndex(aKind);
      f->rgpCount->SetItemIndex(aItem);
    };
  };
  const std::string order = " order by exam_name desc,number ";
  const std::string byCategory = " order by category_number,exam_name desc,number ";
  const std::string ids =
      "SELECT * FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by id,exam_name,number,category,keyword "
      "HAVING ";
  const std::string rate = "(1-sum(mis)/count(id))*100";
  const std::string days = "(cast(current_date as integer)-cast(study_date as integer))";
  // The cases run in order on one form. Each case sets only its own panel's controls before
  // pressing that panel's button.
  const Case cases[] = {
      // Panel 1: the 2024 exam (odd ids) before the 2023 one, each by number.
      {f->Button8, status(f->rgpAll, 0), "SELECT * FROM qbnk WHERE HANTEI is null" + order, {21, 23, 25, 27}, 26},
      {f->Button8, status(f->rgpAll, 1), "SELECT * FROM qbnk WHERE HANTEI='×'" + order,
       {1, 5, 7, 9, 11, 19, 2, 4, 6, 8, 10, 12, 18}, 13},
      {f->Button8, status(f->rgpAll, 2), "SELECT * FROM qbnk WHERE CKMARK='◆'" + order, {3, 21, 40}, 3},
      {f->Button8, status(f->rgpAll, 3), "SELECT * FROM qbnk" + order, {1, 3, 5, 7}, 46},
      // Panel 2: one exam by id; an exam without questions selects none.
      {f->Button9, status(f->rgpExam, 0, f->cbxExamSelect2, 0),
       "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and hantei is null order by id", {21, 23, 25}, 13},
      {f->Button9, status(f->rgpExam, 1, f->cbxExamSelect2, 0),
       "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and hantei='×' order by id", {1, 5, 7, 9, 11, 19}, 6},
      {f->Button9, status(f->rgpExam, 2, f->cbxExamSelect2, 0),
       "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' and ckmark='◆' order by id", {3, 21}, 2},
      {f->Button9, status(f->rgpExam, 3, f->cbxExamSelect2, 0),
       "SELECT * FROM qbnk WHERE exam_name='2024年ミルフェタ1' order by id", {1, 3, 5}, 23},
      {f->Button9, status(f->rgpExam, 3, f->cbxExamSelect2, 33),
       "SELECT * FROM qbnk WHERE exam_name='2005年ミルフェタ' order by id", {}, 0},
      // Panel 3: question 22 was unchecked again (one blank) and is not checked.
      {f->Button10, status(f->rgpCategory, 0, f->cbxCategorySelect2, 10),
       "SELECT * FROM qbnk WHERE category='セキュリティ' and hantei is null" + order, {21, 22}, 2},
      {f->Button10, status(f->rgpCategory, 1, f->cbxCategorySelect2, 1),
       "SELECT * FROM qbnk WHERE category='アルゴリズムとプログラミング' and hantei='×'" + order, {4}, 1},
      {f->Button10, status(f->rgpCategory, 2, f->cbxCategorySelect2, 10),
       "SELECT * FROM qbnk WHERE category='セキュリティ' and ckmark='◆'" + order, {21}, 1},
      {f->Button10, status(f->rgpCategory, 3, f->cbxCategorySelect2, 10),
       "SELECT * FROM qbnk WHERE category='セキュリティ'" + order, {21, 22}, 2},
      // Panel 4: categories 7 to 11.
      {f->Button6, status(f->rgpExamCate, 0, f->cbxCategorySelect, 2),
       "SELECT * FROM qbnk WHERE category_main='技術要素' and hantei is null" + byCategory, {21, 22}, 2},
      {f->Button6, status(f->rgpExamCate, 1, f->cbxCategorySelect, 2),
       "SELECT * FROM qbnk WHERE category_main='技術要素' and hantei='×'" + byCategory, {18, 19}, 2},
      {f->Button6, status(f->rgpExamCate, 2, f->cbxCategorySelect, 2),
       "SELECT * FROM qbnk WHERE category_main='技術要素' and ckmark='◆'" + byCategory, {21}, 1},
      {f->Button6, status(f->rgpExamCate, 3, f->cbxCategorySelect, 2),
       "SELECT * FROM qbnk WHERE category_main='技術要素'" + byCategory, selRange(13, 22), 10},
      // Panel 7: "ソフトウェア" is in categories 5 and 13.
      {f->Button19, search(0, u"ソフトウェア"),
       "SELECT * FROM qbnk WHERE quest_state like '%ソフトウェア%' and hantei is null" + order, {25, 26}, 2},
      {f->Button19, search(1, u"ソフトウェア"),
       "SELECT * FROM qbnk WHERE quest_state like '%ソフトウェア%' and hantei='×'" + order, {9, 10}, 2},
      {f->Button19, search(2, u"ソフトウェア"),
       "SELECT * FROM qbnk WHERE quest_state like '%ソフトウェア%' and ckmark='◆'" + order, {}, 0},
      {f->Button19, search(3, u"ソフトウェア"), "SELECT * FROM qbnk WHERE quest_state like '%ソフトウェア%'" + order,
       {9, 25, 10, 26}, 4},
      // Panel 5: question 3, wrong yesterday and right today, is in no band.
      {f->Button7, status(f->rgpMistake, 0),
       "SELECT * FROM qbnk WHERE study_date=current_date and hantei='×'" + order, {1}, 1},
      {f->Button7, status(f->rgpMistake, 1),
       "SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-1) and hantei='×'" + order,
       {2}, 1},
      {f->Button7, status(f->rgpMistake, 2),
       "SELECT * FROM qbnk WHERE cast(study_date as integer)=(cast(current_date as integer)-2) and hantei='×' order by "
       "exam_name desc,number",
       {4}, 1},
      {f->Button7, status(f->rgpMistake, 3),
       "SELECT * FROM qbnk WHERE " + days + ">=3 and " + days + "<=7 and hantei='×' order by exam_name desc,number",
       {5, 6}, 2},
      {f->Button7, status(f->rgpMistake, 4),
       "SELECT * FROM qbnk WHERE " + days + ">=8 and " + days + "<=14 and hantei='×' order by exam_name desc,number",
       {7, 8}, 2},
      {f->Button7, status(f->rgpMistake, 5),
       "SELECT * FROM qbnk WHERE " + days + ">=15 and hantei='×' order by exam_name desc,number",
       {9, 11, 19, 10, 12, 18}, 6},
      // Panel 6: rates over every recorded answer.
      {f->Button18, status(f->rgpCRate, 0), ids + rate + "=0 )" + byCategory, {1, 2, 4, 5, 6, 7, 8, 9, 10, 18}, 10},
      {f->Button18, status(f->rgpCRate, 1), ids + rate + ">=1 AND " + rate + "<20 )" + byCategory, {11, 19}, 2},
      {f->Button18, status(f->rgpCRate, 2), ids + rate + ">=20 AND " + rate + "<40 )" + byCategory, {12, 17}, 2},
      {f->Button18, status(f->rgpCRate, 3), ids + rate + ">=40 AND " + rate + "<60 )" + byCategory, {3, 16}, 2},
      {f->Button18, status(f->rgpCRate, 4), ids + rate + ">=60 AND " + rate + "<80 )" + byCategory, {13}, 1},
      {f->Button18, status(f->rgpCRate, 5), ids + rate + ">=80 AND " + rate + "<=100 )" + byCategory, {14, 15, 20}, 3},
      // Panel 8: counts over the whole history, whatever the last judgement.
      {f->Button28, counts(0, 1), ids + "sum(mis)=2 )" + byCategory, {16, 17}, 2},
      {f->Button28, counts(0, 7), ids + "sum(mis)>=8 )" + byCategory, {18, 19}, 2},
      {f->Button28, counts(1, 1), ids + "count(id)-sum(mis)=2)" + byCategory, {13, 16}, 2},
      {f->Button28, counts(1, 7), ids + "count(id)-sum(mis)>=8)" + byCategory, {15, 20}, 2},
  };
  for (const Case& c : cases) {
    // Attaches each case's statement to its failures, since one loop covers every panel.
    SCOPED_TRACE(c.statement);
    // From the answered state, which every selection leaves.
    form->Button1->SetEnabled(false);
    c.choose();
    Press(c.button);
    ExpectSelection(c.statement, c.ids, c.count);
  }
}

// rgpRand sets the sample size and rgpAllM1 the pool. The count is the size capped by the pool.
// For example, size 1 asks for 50 but the whole bank has 46. The 17 mistaken ids give 17 at either
// size, and the 26 unanswered ids give 25 at size 0 and 26 at size 1.
TEST_F(TessSelect, RandomSamplesTakeAtMostTheirSizeInRandomOrder) {
  OpenReal();
  std::set<int> all, wrongOnce, unanswered;
  for (int id = 1; id <= 46; ++id) all.insert(id);
  // These are the 17 ids the fixture history records at least one mistake for. Ids 14, 15 and 20
  // were answered but never wrong.
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19}) wrongOnce.insert(id);
  for (int id = 21; id <= 46; ++id) unanswered.insert(id);
  struct Case {
    int size, set;
    const std::set<int>* from;
    std::size_t count;
  };
  const Case cases[] = {{0, 0, &all, 25},       {1, 0, &all, 46},        {0, 1, &wrongOnce, 17},
                        {1, 1, &wrongOnce, 17}, {0, 2, &unanswered, 25}, {1, 2, &unanswered, 26}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.set));
    form->rgpRand->SetItemIndex(c.size);
    form->rgpAllM1->SetItemIndex(c.set);
    Press(form->Button32);
    // The earlier test already fixes the text of RandomStatement, so here only the rows are
    // checked. No leading ids are given because the order is random.
    const std::string statement = selText8(RandomStatement(c.set, c.size));
    ExpectSelection(statement, {}, c.count);
    const std::vector<int> ids = Ids(form->qryQuestSelect);
    // A set as large as the row list proves there are no duplicates. std::includes needs both
    // ranges sorted, and std::set iterates in order.
    const std::set<int> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), ids.size());
    EXPECT_TRUE(std::includes(c.from->begin(), c.from->end(), distinct.begin(), distinct.end()));
    // Not in the bank's order: 17 or more rows sorted by chance is out of reach.
    EXPECT_FALSE(std::is_sorted(ids.begin(), ids.end()));
  }
}

TEST_F(TessSelect, EmptyChoicesShowTheirMessageAndKeepTheSelection) {
  OpenReal();
  // Pressing this first gives a known selection that each empty choice must leave in place.
  Press(form->Button8);  // everything not yet answered: 26 rows
  const std::string before = selText8(form->qryQuestSelect->Text());
  const std::string pointsBefore = selText8(form->qryPointSelect->Text());
  struct Case {
    TButton* button;
    const char* message;
  };
  // Each selector needs a chosen exam, category or text. Pressed with none, it must report its own
  // message, even btnPointcategory on the point tab.
  const Case cases[] = {{form->Button9, "試験が選択されていません"},
                        {form->Button10, "中分類が選択されていません"},
                        {form->Button6, "大分類が選択されていません"},
                        {form->Button19, "検索する文字列が入力されていません"},
                        {form->btnPointcategory, "中分類が選択されていません"}};
  // Captured once, this count must stay the same through every case, which shows that no statement
  // reached the engine.
  const std::size_t sent = Sent().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    errors.clear();
    Press(c.button);
    EXPECT_EQ(Sent().size(), sent);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(selText8(errors[0]), c.message);
    // The question selection stays open on its old text and 26 rows, and the point selection keeps
    // its text and 46 rows.
    EXPECT_TRUE(form->qryQuestSelect->Active());
    EXPECT_EQ(selText8(form->qryQuestSelect->Text()), before);
    EXPECT_EQ(form->qryQuestSelect->RecordCount(), 26);
    EXPECT_EQ(selText8(form->edtRC->Text()), "26");
    EXPECT_EQ(selText8(form->qryPointSelect->Text()), pointsBefore);
    EXPECT_EQ(selText8(form->edtPointAllRC->Text()), "46");
  }
}

// Search texts go through QuoteText. The like wildcards still work, with % matching all 46 and _
// matching exactly one character. The doubled quotes keep each hostile text inside the literal, so
// it matches nothing and runs nothing.
TEST_F(TessSelect, SearchTextsKeepTheirWildcardsAndStayOneLiteral) {
  OpenReal();
  struct Case {
    const char16_t* text;
    std::size_t count;
  };
  const Case cases[] = {{u"%", 46},
                        {u"ハードウ_ア", 2},   // one character in place of the "_"
                        {u"ハードウ__ア", 0},  // exactly one, not two
                        {u"it's", 0},
                        {u"';DELETE FROM qbnk;--", 0},
                        {u"x' or 1=1; DELETE FROM qbnk WHERE id>0 or quest_state like '", 0}};
  // Item 3 adds no status filter, so each count depends only on the search text.
  form->rgpQuestChar->SetItemIndex(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(selText8(c.text));
    form->edtQuestChar->SetText(c.text);
    Press(form->Button19);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : selText8(errors[0]));
    errors.clear();
    // The expected statement quotes the text with the same QuoteText, and a case with a quote
    // would differ from the sent text if the form quoted it otherwise.
    const std::string statement = "SELECT * FROM qbnk WHERE quest_state like '%" + selText8(QuoteText(c.text)) +
                                  "%' order by exam_name desc,number \r\n";
    EXPECT_EQ(selText8(Sent().back()), statement);
    EXPECT_EQ(selText8(form->qryQuestSelect->Text()), statement);
    EXPECT_EQ(form->qryQuestSelect->RecordCount(), static_cast<int>(c.count));
    EXPECT_EQ(selText8(form->edtRC->Text()), std::to_string(c.count));
  }
  // Nothing was deleted.
  form->rgpAll->SetItemIndex(3);
  // Item 3 of the all panel selects the whole bank. Getting 46 rows again shows that no search
  // text removed a row.
  Press(form->Button8);
  EXPECT_EQ(form->qryQuestSelect->RecordCount(), 46);
}

// Each show-one button takes the id shown in a source edit on another tab and reloads
// qryQuestSelect with that one question, bound through the :id parameter.
TEST_F(TessSelect, ShowOneButtonsShowTheSourceRowsQuestionAlone) {
  OpenReal();
  struct Case {
    int tab;
    TButton* button;
    std::function<void()> pick;  // moves the source to the wanted row
    TDBEdit* source;
    int id;  // 0: whatever the source shows
  };
  TForm1* f = form;
  const Case cases[] = {
      // Tab 5: the rate list starts with the lowest rate; the third row.
      {5, f->Button17,
       [f] {
         // First followed by two Next calls leaves the rate query on its third row.
         f->qryQuestCRate->First();
         f->qryQuestCRate->Next();
         f->qryQuestCRate->Next();
       },
       f->dbeMisID, 0},
      // Tab 4: the first answer record, the oldest answer (question 20).
      {4, f->Button31, [f] { f->tblAnsRecord->First(); }, f->dbeAnsRecordID, 20},
      // Tab 8: by category and keyword, question 4 before 3; the fifth row.
      {8, f->btnPointSelectDisp,
       [f] {
         f->qryPointSelect->First();
         for (int i = 0; i < 4; ++i) f->qryPointSelect->Next();
       },
       f->dbeIDDisp, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    c.pick();
    // The id is read after the pick and before the press, so the expectation comes from the row
    // the source showed.
    const UnicodeString idText = c.source->Text();
    ASSERT_FALSE(idText.empty());
    // A zero id skips the check, for the rate tab whose row is chosen only by position.
    if (c.id) {
      EXPECT_EQ(selText8(idText), std::to_string(c.id));
    }
    Press(c.button);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : selText8(errors[0]));
    ASSERT_EQ(form->qryQuestSelect->SQL().count(), 1);
    EXPECT_EQ(selText8(form->qryQuestSelect->SQL().strings(0)), "SELECT * FROM qbnk WHERE id=:id ");
    EXPECT_EQ(selText8(Sent().back()), "SELECT * FROM qbnk WHERE id=? \r\n");  // the marker as the client sends it
    const TParam& id = form->qryQuestSelect->ParamByName(u"id");
    // The parameter is a float holding the source text converted by strToFloat. The single
    // selected row's id must equal the same text read as an integer.
    EXPECT_EQ(id.DataType(), ftFloat);
    EXPECT_EQ(id.AsFloat(), strToFloat(idText));
    EXPECT_EQ(Ids(form->qryQuestSelect), std::vector<int>{strToInt(idText)});
    // dbeID then shows the same id text as the source.
    EXPECT_EQ(form->dbeID->Text(), idText);
    EXPECT_EQ(selText8(form->edtRC->Text()), "1");
    EXPECT_EQ(selText8(form->edtSall->Text()), "1");
    // After a show-one press Button2 is disabled and Button1 enabled, which differs from a
    // selector press.
    EXPECT_FALSE(form->Button2->Enabled());
    EXPECT_TRUE(form->Button1->Enabled());
  }

  // An empty source: the conversion error, with the query closed on its new
  // text until the next selector.
  form->cbxPointCategorySelect->SetItemIndex(0);
  form->rgpPointCategory->SetItemIndex(2);
  Press(form->btnPointcategory);
  ASSERT_EQ(form->qryPointSelect->RecordCount(), 0);
  Press(form->btnPointSelectDisp);
  ASSERT_EQ(errors.size(), 1u);
  // The empty text fails the float conversion and reports this message as the single error.
  EXPECT_EQ(selText8(errors[0]), "'' is not a valid floating point value");
  // The query stays closed on the id statement it was given. Pressing the whole-bank selector then
  // reopens it with 46 rows.
  EXPECT_FALSE(form->qryQuestSelect->Active());
  EXPECT_EQ(selText8(form->qryQuestSelect->SQL().strings(0)), "SELECT * FROM qbnk WHERE id=:id ");
  form->rgpAll->SetItemIndex(3);
  Press(form->Button8);
  EXPECT_TRUE(form->qryQuestSelect->Active());
  EXPECT_EQ(selText8(form->edtRC->Text()), "46");
}

}  // namespace
