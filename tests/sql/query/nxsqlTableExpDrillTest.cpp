// The drill program's statistics, rate selectors and random sample as SQL
// text over a small answer history.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

// Wraps a UTF-16 literal as a string Variant for the text columns of the tables below.
Variant str(const char16_t* s) { return Variant(nxString(s)); }

class DrillTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // 40 questions; category_number cycles 1..3.
    std::vector<std::vector<Variant>> q;
    for (std::int32_t i = 1; i <= 40; ++i)
      q.push_back({Variant(i), str(i % 2 ? u"2024A" : u"2023B"), Variant(i), str(u"cat"), str(u"kw"),
                   Variant(i % 3 + 1)});
    // Only qbnk gets an index, ById on id.
    MakeTable(u"qbnk",
              {{u"id", nxtInt32}, {u"exam_name", nxtNullString, 20}, {u"number", nxtInt32},
               {u"category", nxtNullString, 20}, {u"keyword", nxtNullString, 20}, {u"category_number", nxtInt32}},
              q, {{u"ById", {0}, idNone}});
    // Answers: question 1 three times (one wrong), question 2 twice (both
    // wrong), question 3 once (right).
    const std::int32_t answers[][3] = {{1, 0, 1}, {1, 1, 1}, {1, 0, 2}, {2, 1, 1}, {2, 1, 2}, {3, 0, 2}};
    std::vector<std::vector<Variant>> r;
    // Each answer copies its question's fields as qbnk derives them from the id. a[1] is mis (1
    // for a wrong answer) and a[2] is study_date, so {2, 1, 2} is a wrong answer to question 2 on
    // day 2.
    for (const auto& a : answers)
      r.push_back({Variant(a[0]), str(a[0] % 2 ? u"2024A" : u"2023B"), Variant(a[0]), str(u"cat"), str(u"kw"),
                   Variant(a[1]), Variant(a[2]), Variant(a[0] % 3 + 1), str(u"main")});
    MakeTable(u"qzrecord",
              {{u"id", nxtInt32}, {u"exam_name", nxtNullString, 20}, {u"number", nxtInt32},
               {u"category", nxtNullString, 20}, {u"keyword", nxtNullString, 20}, {u"mis", nxtInt32},
               {u"study_date", nxtInt32}, {u"category_number", nxtInt32}, {u"category_main", nxtNullString, 20}},
              r);
    // Study seconds per day; one row without seconds.
    MakeTable(u"gcount", {{u"study_date", nxtInt32}, {u"study_sec", nxtInt32}},
              {{Variant(1), Variant(600)}, {Variant(1), Variant::null()}, {Variant(1), Variant(300)},
               {Variant(2), Variant(120)}});
  }

  // Runs the statement and returns its rows; a failure is recorded with EXPECT, so the test goes
  // on and then fails on the row checks.
  std::vector<std::string> Rows(const char16_t* aSql) {
    SCOPED_TRACE(platform::toUtf8(aSql));
    const TSqlOutcome out = Run(aSql);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return out.Rows;
  }
};

TEST_F(DrillTest, RateAndStudyMinuteTexts) {
  std::vector<std::string> rows = Rows(
      u"SELECT id,exam_name,number,category,keyword,count(id) as ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
      u"misa,(1-sum(mis)/count(id))*100 as corate FROM qzrecord group by id,exam_name,number,category,keyword "
      u"order by corate,coa,category,keyword,id");
  ASSERT_EQ(rows.size(), 3u);
  // SUM answers a double, so one wrong answer in three is a rate of 66.66...,
  // ordered before the full rate.
  EXPECT_EQ(rows[0], "2|2023B|2|cat|kw|2|0|2|0");
  // Matched by prefix only, because the digits after 66.666 depend on how the double is written.
  EXPECT_EQ(rows[1].rfind("1|2024A|1|cat|kw|3|2|1|66.666", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2], "3|2024A|3|cat|kw|1|1|0|100");
  rows = Rows(u"SELECT category_number,category_main,category,count(id) as ansa,(count(id)-sum(mis)) as coa,"
              u"sum(mis) as misa,round((1-sum(mis)/count(id))*100) as corate FROM qzrecord group by "
              u"category_number,category_main,category order by category_number");
  ASSERT_EQ(rows.size(), 3u);
  // Question 3 has category number 1 (3 % 3 + 1) with one right answer, giving 100. Question 1 has
  // category number 2 with one wrong answer in three. Question 2 has category number 3 with both
  // answers wrong, giving 0.
  EXPECT_EQ(rows[0], "1|main|cat|1|1|0|100");
  EXPECT_EQ(rows[1].rfind("2|main|cat|3|2|1|", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2], "3|main|cat|2|0|2|0");
  // Day 1 holds answers 1/0, 1/1 and 2/1, so 3 answers, 2 wrong and 1 right; day 2 holds 1/0, 2/1
  // and 3/0, so 3 answers, 1 wrong and 2 right. Only the prefix is compared, before the rounded
  // rate.
  rows = sorted(Rows(u"SELECT study_date,count(id) as ansc,(count(id)-sum(mis)) as correctc,sum(mis) as misc,"
                     u"round(((count(id)-sum(mis))/count(id))*100) as crate,70 as pass  FROM qzrecord group by "
                     u"study_date"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rfind("1|3|1|2|", 0), 0u) << rows[0];
  EXPECT_EQ(rows[1].rfind("2|3|2|1|", 0), 0u) << rows[1];
  EXPECT_EQ(rows[0].substr(rows[0].size() - 3), "|70");
  // The NULL row is filtered out, so day 1 is (600 + 300) / 60 = 15 and day 2 is 120 / 60 = 2.
  EXPECT_EQ(sorted(Rows(u"SELECT study_date,sum(study_sec)/60 as studymin FROM gcount where study_sec is not null "
                        u"group by study_date")),
            (std::vector<std::string>{"1|15", "2|2"}));
}

TEST_F(DrillTest, RateSelectorsAreInSubQueriesWithHaving) {
  const char16_t* head =
      u"SELECT id FROM qbnk WHERE id IN (SELECT id FROM qzrecord group by id,exam_name,number,category,keyword "
      u"HAVING ";
  struct Case {
    const char16_t* condition;
    std::vector<std::string> ids;
  };
  // sum(mis) = 1 fits question 1 alone, and >= 1 adds question 2. Correct answers (count minus
  // mis) number 2 for question 1 and 1 for question 3, so only question 3 meets = 1.
  const Case cases[] = {
      {u"sum(mis)=1", {"1"}},
      {u"sum(mis)>=1", {"1", "2"}},
      {u"count(id)-sum(mis)=1", {"3"}},
      {u"count(id)-sum(mis)>=8", {}},
  };
  for (const Case& c : cases) {
    // The condition is spliced between the sub-query head and the closing parenthesis plus the
    // outer ORDER BY.
    const nxString sql = nxString(head) + c.condition + u" ) order by category_number,exam_name desc,number ";
    // Only id is shown: the ORDER BY columns travel hidden.
    EXPECT_EQ(sorted(Rows(sql.c_str())), sorted(c.ids));
  }
}

TEST_F(DrillTest, RandomSampleOfTwentyFive) {
  std::vector<std::string> runs[2];
  for (auto& run : runs) {
    const TSqlOutcome out = Run(u"SELECT top 25 *,rand() as key FROM qbnk order by key");
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_EQ(out.Rows.size(), 25u);
    std::set<std::string> ids;
    double last = -1;
    for (const std::string& row : out.Rows) {
      // The id is the text before the first bar and the key the text after the last bar, because
      // key is the last column after *.
      ids.insert(row.substr(0, row.find('|')));
      const double key = std::stod(row.substr(row.rfind('|') + 1));
      // Each key must be no less than the one before, which checks the ORDER BY on the computed
      // column.
      EXPECT_GE(key, last);
      last = key;
      run.push_back(row.substr(0, row.find('|')));
    }
    // TOP 25 must give 25 distinct questions, with no row repeated.
    EXPECT_EQ(ids.size(), 25u);
  }
  // The two executions must draw or order their samples differently, showing rand() gives new
  // values on each run.
  EXPECT_NE(runs[0], runs[1]);
}

}  // namespace
