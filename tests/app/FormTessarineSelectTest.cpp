// The selectors' statements, checked exactly against the texts the bank's
// queries are written in, and the quoting of chosen texts.
#include <gtest/gtest.h>

#include "FormTessarineInt.h"

using namespace tessarine;

namespace {

std::string selText8(const UnicodeString& aText) { return platform::toUtf8(aText); }

TEST(TessSelectStatements, StatusPanelsByItem) {
  struct Case {
    SelectPanel panel;
    int item;
    const char16_t* value;
    const char* statement;
  };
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
  for (const Case& c : cases)
    EXPECT_EQ(selText8(StatusStatement(c.panel, c.item, c.value)), c.statement) << c.panel << " " << c.item;
}

TEST(TessSelectStatements, DayRateCountAndRandomPanels) {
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

  const char* const rates[] = {"(1-sum(mis)/count(id))*100=0",
                               "(1-sum(mis)/count(id))*100>=1 AND (1-sum(mis)/count(id))*100<20",
                               "(1-sum(mis)/count(id))*100>=20 AND (1-sum(mis)/count(id))*100<40",
                               "(1-sum(mis)/count(id))*100>=40 AND (1-sum(mis)/count(id))*100<60",
                               "(1-sum(mis)/count(id))*100>=60 AND (1-sum(mis)/count(id))*100<80",
                               "(1-sum(mis)/count(id))*100>=80 AND (1-sum(mis)/count(id))*100<=100"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(selText8(RateStatement(i)), ids + rates[i] + " )" + order) << i;

  struct Count {
    bool correct;
    int item;
    std::string statement;
  };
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
  const Random randoms[] = {
      {0, 0, "SELECT top 25 *,rand() as key FROM qbnk order by key"},
      {0, 3, "SELECT top 100 *,rand() as key FROM qbnk order by key"},
      {1, 1,
       "SELECT top 50 *,rand() as key FROM qbnk WHERE id IN (SELECT id FROM \"qbnk:qzrecord\" group by "
       "id,exam_name,number,category,keyword HAVING sum(mis)>=1 ) order by key"},
      {2, 2, "SELECT top 75 *,rand() as key FROM qbnk where hantei is null order by key"}};
  for (const Random& r : randoms) EXPECT_EQ(selText8(RandomStatement(r.set, r.size)), r.statement);
}

}  // namespace
