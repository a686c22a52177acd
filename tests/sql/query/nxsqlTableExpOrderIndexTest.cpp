// ORDER BY along an index from SQL text: a single-table query whose ORDER
// BY an index of the table gives (forwards or backwards, with its NULLs in
// the wanted place) reads the table along it, is not sorted afterwards, and
// with TOP n stops after n rows; every other query is sorted as before.
// Each answer equals the answer over a twin table without indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using sqlharness::TPlanSeen;
using sqlharness::TSqlOutcome;

// The twin tables' rows: id 1..40 (never NULL), a with duplicates and
// NULLs, b distinct, d with duplicates and NULLs, c with NULLs, js Japanese
// text whose code page bytes order differently from its characters.
std::u16string oiRows() {
  const char16_t* const texts[] = {u"\u6F22\u5B57", u"\u65E5\u672C\u8A9E", u"\u3042", u"\u30A2", u"z", u"A",
                                   u"\u4E00",       u"\uFF21",             u"\u3093"};
  std::u16string values;
  for (std::int32_t i = 1; i <= 40; ++i) {
    const auto num = [](std::int32_t v) { return platform::fromUtf8(std::to_string(v)); };
    const std::u16string a = i % 10 == 0 ? u"NULL" : num(i % 7);
    const std::u16string d = i % 6 == 0 ? u"NULL" : num(i % 5) + u".5";
    const std::u16string c = i % 3 == 0 ? u"NULL" : num(i % 4);
    if (!values.empty()) values += u", ";
    values += u"(" + num(i) + u", " + a + u", " + num(i * 37 % 101) + u", " + d + u", " + c + u", '" +
              texts[i % 9] + num(i) + u"')";
  }
  return values;
}

class OrderIndexTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    const std::u16string rows = oiRows();
    for (const char16_t* table : {u"o", u"p"}) {
      const std::u16string t = table;
      Exec(u"CREATE TABLE " + t +
           u" (id INTEGER NOT NULL, a INTEGER, b INTEGER, d DOUBLE PRECISION, c INTEGER, js VARCHAR(24))");
      Exec(u"INSERT INTO " + t + u" VALUES " + rows);
    }
    // o's indexes; p has none.
    for (const char16_t* index :
         {u"CREATE INDEX oid ON o (id)", u"CREATE INDEX oab ON o (a, b)", u"CREATE INDEX obd ON o (b DESC)",
          u"CREATE INDEX odl ON o (d NULLS LAST)", u"CREATE INDEX oc ON o (c NO NULLS)", u"CREATE INDEX ojs ON o (js)"})
      Exec(index);
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
  // aQuery with "T" standing for the table.
  static std::u16string On(const std::u16string& aQuery, const char16_t* aTable) {
    std::u16string s = aQuery;
    for (std::size_t at = s.find(u" T "); at != std::u16string::npos; at = s.find(u" T ", at + 1))
      s.replace(at + 1, 1, aTable);
    return s;
  }
};

TEST_F(OrderIndexTest, AnswersEqualTheSortedOnesAndTheIndexIsUsedOnlyWhereItGivesTheOrder) {
  struct Case {
    const char16_t* query;
    const char* index;  // the index read for the order; "" when sorted
    bool reversed;
  };
  const Case cases[] = {
      {u"SELECT TOP 5 id, b FROM T ORDER BY id", "oid", false},
      // id holds no NULL: backwards is only the other direction.
      {u"SELECT TOP 5 id, b FROM T ORDER BY id DESC", "oid", true},
      {u"SELECT id FROM T ORDER BY id DESC", "oid", true},
      {u"SELECT TOP 1000 id FROM T ORDER BY id", "oid", false},
      {u"SELECT TOP 3, 5 id FROM T ORDER BY id", "oid", false},
      {u"SELECT TOP 0 id FROM T ORDER BY id", "oid", false},
      {u"SELECT TOP 3 id FROM T ORDER BY 1 DESC", "oid", true},
      // A leading part of a two-column index; NULLs of a first both ways.
      {u"SELECT TOP 8 a FROM T ORDER BY a", "oab", false},
      {u"SELECT TOP 12 a, b FROM T ORDER BY a, b", "oab", false},
      // Backwards the NULLs of a (first forwards) come last, where DESC
      // does not want them; NULLS LAST does.
      {u"SELECT a, b FROM T ORDER BY a DESC, b DESC", "", false},
      {u"SELECT TOP 7 a, b FROM T ORDER BY a DESC NULLS LAST, b DESC NULLS LAST", "oab", true},
      {u"SELECT TOP 7 a, b FROM T ORDER BY a, b DESC", "", false},
      // A descending index, forwards; b has no NULL but may hold one.
      {u"SELECT TOP 6 b, id FROM T ORDER BY b DESC", "obd", false},
      {u"SELECT TOP 6 b, id FROM T ORDER BY b", "", false},
      // NULLs at the other end of the index.
      {u"SELECT TOP 9 d FROM T ORDER BY d", "", false},
      {u"SELECT TOP 9 d FROM T ORDER BY d NULLS LAST", "odl", false},
      // An index without the NULL records would lose rows.
      {u"SELECT c FROM T ORDER BY c", "", false},
      // Texts in code page 932: the index's byte order is not the sort's.
      {u"SELECT TOP 5 js, id FROM T ORDER BY js", "", false},
      // A WHERE the planner keys on another index, or none.
      {u"SELECT TOP 4 id, a FROM T WHERE a + b > 50 ORDER BY id DESC", "oid", true},
      {u"SELECT TOP 4 id FROM T WHERE id > 10 ORDER BY id DESC", "oid", true},
      {u"SELECT TOP 4 id FROM T WHERE id BETWEEN 5 AND 30 ORDER BY id", "oid", false},
      // An equality fixes a: the rest of the index gives b's order.
      {u"SELECT TOP 3 b, id FROM T WHERE a = 3 ORDER BY b", "oab", false},
      {u"SELECT b, id FROM T WHERE a = 3 ORDER BY a, b DESC NULLS LAST", "oab", true},
      {u"SELECT b, id FROM T WHERE a = 3 ORDER BY a, b DESC", "", false},
      {u"SELECT TOP 4 b, id FROM T WHERE a > 2 ORDER BY b", "", false},
      {u"SELECT TOP 4 b, id FROM T WHERE a IN (5, 1, 3) ORDER BY a, b", "", false},
      // Result columns named after other columns: the order is the
      // column's, not the name's.
      {u"SELECT TOP 5 b AS id, id AS b FROM T ORDER BY id DESC", "obd", false},
      {u"SELECT TOP 5 id + 0 AS x, b FROM T ORDER BY x", "", false},
      {u"SELECT TOP 5 id, b FROM T ORDER BY b DESC, id", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome indexed = Run(u"#L+ #V+ " + On(c.query, u"o"));
    const TSqlOutcome plain = Run(On(c.query, u"p"));
    ASSERT_EQ(indexed.Code, 0) << indexed.Message;
    ASSERT_EQ(plain.Code, 0) << plain.Message;
    EXPECT_EQ(indexed.Rows, plain.Rows) << indexed.Log;
    const TPlanSeen* plan = indexed.PlanOf(jsNestedLoop);
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->OrderIndex, c.index) << indexed.Log;
    if (*c.index) {
      EXPECT_EQ(plan->OrderReversed, c.reversed);
      EXPECT_EQ(indexed.Log.find("sorting results"), std::string::npos) << indexed.Log;
    } else {
      EXPECT_NE(indexed.Log.find("sorting results"), std::string::npos) << indexed.Log;
    }
  }
}

TEST_F(OrderIndexTest, EveryOrderedTypeOfColumnWalksItsIndex) {
  // Negative and positive values, NULLs in every nullable column (the rows
  // with NULLs tie: only the ordered column is selected); the AUTOINC
  // column numbers the rows.
  for (const char16_t* table : {u"ty", u"tz"}) {
    const std::u16string t = table;
    Exec(u"CREATE TABLE " + t +
         u" (n AUTOINC, k INTEGER NOT NULL, i8 TINYINT, si SHORTINT, i16 SMALLINT, i64 BIGINT, "
         u"f DOUBLE PRECISION, m MONEY, d DATE, ts TIMESTAMP, o BOOLEAN)");
    for (std::int32_t i = 0; i < 30; ++i) {
      const auto num = [](std::int32_t v) { return platform::fromUtf8(std::to_string(v)); };
      const std::int32_t v = (i * 7) % 30 - 15;
      const std::u16string day = 16 + v < 10 ? u"2020-01-0" + num(16 + v) : u"2020-01-" + num(16 + v);
      std::u16string values = u"NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";
      if (i % 8 != 3)
        values = num(v + 15) + u", " + num(v) + u", " + num(v * 300) + u", " + num(v) + u"000000000, " + num(v) +
                 u".25, " + num(v) + u".5, DATE '" + day + u"', TIMESTAMP '" + day + u" 10:" + num(30 + v) +
                 u":00', " + (v % 2 == 0 ? u"TRUE" : u"FALSE");
      Exec(u"INSERT INTO " + t + u" (k, i8, si, i16, i64, f, m, d, ts, o) VALUES (" + num(i) + u", " + values + u")");
    }
  }
  const char16_t* const columns[] = {u"n", u"i8", u"si", u"i16", u"i64", u"f", u"m", u"d", u"ts", u"o"};
  for (const char16_t* column : columns)
    Exec(u"CREATE INDEX ty_" + std::u16string(column) + u" ON ty (" + column + u")");
  for (const char16_t* column : columns)
    for (const char16_t* order : {u"", u" DESC NULLS LAST"}) {
      const std::u16string query =
          u"SELECT TOP 12 " + std::u16string(column) + u" FROM T ORDER BY " + column + order;
      SCOPED_TRACE(platform::toUtf8(query));
      const TSqlOutcome indexed = Run(u"#L+ " + On(query, u"ty"));
      const TSqlOutcome plain = Run(On(query, u"tz"));
      ASSERT_EQ(indexed.Code, 0) << indexed.Message;
      ASSERT_EQ(plain.Code, 0) << plain.Message;
      EXPECT_EQ(indexed.Rows, plain.Rows);
      const TPlanSeen* plan = indexed.PlanOf(jsNestedLoop);
      ASSERT_NE(plan, nullptr);
      EXPECT_EQ(plan->OrderIndex, "ty_" + platform::toUtf8(column)) << indexed.Log;
      EXPECT_EQ(plan->OrderReversed, *order != 0);
    }
}

TEST_F(OrderIndexTest, CorrelatedTopOneReadsAlongTheKeyedIndex) {
  // Per outer row the largest b of its a: the sub-query's range on a is
  // read backwards and stops at its first row.
  const std::u16string query =
      u"SELECT id, (SELECT TOP 1 b FROM T x WHERE x.a = y.a ORDER BY b DESC NULLS LAST) FROM T y WHERE id < 15";
  const TSqlOutcome indexed = Run(On(query, u"o"));
  const TSqlOutcome plain = Run(On(query, u"p"));
  ASSERT_EQ(indexed.Code, 0) << indexed.Message;
  ASSERT_EQ(plain.Code, 0) << plain.Message;
  EXPECT_EQ(sqlharness::sorted(indexed.Rows), sqlharness::sorted(plain.Rows));
  EXPECT_EQ(indexed.Rows.size(), 14u);
  bool walked = false;
  for (const TPlanSeen& plan : indexed.Plans) walked = walked || (plan.OrderIndex == "oab" && plan.OrderReversed);
  EXPECT_TRUE(walked);
}

TEST_F(OrderIndexTest, PlanLogSaysWhichIndexGivesTheOrder) {
  const TSqlOutcome walk = Run(u"#L+ SELECT TOP 2 id FROM o ORDER BY id DESC");
  EXPECT_NE(walk.Log.find("Reverse match! :oid"), std::string::npos) << walk.Log;
  const TSqlOutcome forwards = Run(u"#L+ SELECT TOP 2 a, b FROM o ORDER BY a, b");
  EXPECT_NE(forwards.Log.find(": oab"), std::string::npos) << forwards.Log;
  EXPECT_NE(forwards.Log.find("Match! :"), std::string::npos) << forwards.Log;
  const TSqlOutcome keyed = Run(u"#L+ #V+ SELECT TOP 2 b FROM o WHERE a = 3 ORDER BY b");
  EXPECT_NE(keyed.Log.find("Output will already be sorted correctly"), std::string::npos) << keyed.Log;
}

TEST_F(OrderIndexTest, JoinsAndDistinctKeepTheirSort) {
  for (const char16_t* query : {u"SELECT TOP 3 o.id, p.id FROM o, p WHERE o.id = p.id ORDER BY o.id DESC",
                                u"SELECT DISTINCT TOP 3 a FROM o ORDER BY a"}) {
    SCOPED_TRACE(platform::toUtf8(query));
    const TSqlOutcome out = Run(std::u16string(u"#L+ ") + query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    for (const TPlanSeen& plan : out.Plans) EXPECT_EQ(plan.OrderIndex, "");
  }
  EXPECT_EQ(Run(u"SELECT TOP 3 o.id, p.id FROM o, p WHERE o.id = p.id ORDER BY o.id DESC").Rows,
            (std::vector<std::string>{"40|40", "39|39", "38|38"}));
  EXPECT_EQ(Run(u"SELECT DISTINCT TOP 3 a FROM o ORDER BY a").Rows, (std::vector<std::string>{"NULL", "0", "1"}));
}

TEST_F(OrderIndexTest, TopAlongTheIndexReadsOnlyItsRows) {
  // 3000 rows; k descending by insertion, f every other row.
  std::u16string values;
  for (std::int32_t i = 0; i < 3000; ++i) {
    if (!values.empty()) values += u", ";
    values += u"(" + platform::fromUtf8(std::to_string(3000 - i)) + u", " + platform::fromUtf8(std::to_string(i % 2)) +
              u")";
  }
  Exec(u"CREATE TABLE big (k INTEGER NOT NULL, f INTEGER)");
  Exec(u"INSERT INTO big VALUES " + values);
  Exec(u"CREATE INDEX bk ON big (k)");
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;
    std::int32_t read;
  };
  const Case cases[] = {
      {u"SELECT TOP 3 k FROM big ORDER BY k", {"1", "2", "3"}, 3},
      {u"SELECT TOP 3 k FROM big ORDER BY k DESC", {"3000", "2999", "2998"}, 3},
      {u"SELECT TOP 3, 11 k FROM big ORDER BY k", {"11", "12", "13"}, 13},
      // Every other record passes the WHERE.
      {u"SELECT TOP 3 k FROM big WHERE f = 1 ORDER BY k DESC", {"2999", "2997", "2995"}, 6},
      // The key range starts at the bound.
      {u"SELECT TOP 3 k FROM big WHERE k > 1000 ORDER BY k", {"1001", "1002", "1003"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Run(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, c.rows);
    EXPECT_EQ(out.RecordsRead, c.read);
  }
}

}  // namespace
