// GROUP BY by hashing against grouping by a sort of the grouping table: the
// same grouped queries run both ways give the same rows in the same order,
// with the same column names and types.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExp.h"

namespace {

using platform::Variant;
using sqlharness::TSqlOutcome;

Variant hgText(const char16_t *s) { return Variant(nxString(s)); }

// Puts hashing back on however a test ends.
struct HashingOn {
  ~HashingOn() { nxSqlSetGroupByHashing(true); }
};

class HashGroupTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // NULLs, duplicates and text that differs only in case, in every group
    // column; rows in an order that is no group order.
    const char16_t *texts[] = {u"a", u"A", u"b", u"B", u"ab", nullptr, u"", u"a"};
    const char16_t *wides[] = {u"x", u"X", u"y"};
    std::vector<std::vector<Variant>> g;
    for (std::int32_t i = 1; i <= 300; ++i) {
      const std::int32_t m = (i * 37) % 300;
      const char16_t *t = texts[m % 8];
      g.push_back({Variant(i), m % 11 == 0 ? Variant::null() : Variant(m % 7), t ? hgText(t) : Variant::null(),
                   hgText(wides[m % 3]), m % 9 == 0 ? Variant::null() : Variant(double(m % 5) * 0.5),
                   Variant(std::int64_t(m) * 1000000007LL)});
    }
    MakeTable(u"g",
              {{u"id", nxtInt32},
               {u"k", nxtInt32},
               {u"t", nxtNullString, 10},
               {u"w", nxtWideString, 10},
               {u"d", nxtDouble},
               {u"big", nxtInt64}},
              g);
    MakeTable(u"h", {{u"hk", nxtInt32}, {u"hv", nxtNullString, 10}},
              {{Variant(1), hgText(u"one")},
               {Variant(2), hgText(u"two")},
               {Variant(2), hgText(u"deux")},
               {Variant::null(), hgText(u"none")}},
              {{u"ByHk", {0}, idAll}});
    // The drill program's answer history: every question answered a few
    // times, some wrongly.
    std::vector<std::vector<Variant>> r;
    for (std::int32_t i = 0; i < 400; ++i) {
      const std::int32_t q = (i * 53) % 97 + 1;
      r.push_back({Variant(q), hgText(q % 2 ? u"2024A" : u"2023B"), Variant(q), hgText(q % 4 ? u"cat" : u"Cat"),
                   hgText(u"kw"), Variant((i * 7) % 3 == 0 ? 1 : 0), Variant(i % 5 + 1), Variant(q % 3 + 1),
                   hgText(u"main")});
    }
    MakeTable(u"qzrecord",
              {{u"id", nxtInt32},
               {u"exam_name", nxtNullString, 20},
               {u"number", nxtInt32},
               {u"category", nxtNullString, 20},
               {u"keyword", nxtNullString, 20},
               {u"mis", nxtInt32},
               {u"study_date", nxtInt32},
               {u"category_number", nxtInt32},
               {u"category_main", nxtNullString, 20}},
              r);
  }

  TSqlOutcome RunWith(bool aHashing, const std::u16string &aSql) {
    HashingOn restore;
    nxSqlSetGroupByHashing(aHashing);
    return Run(u"#L+ #V+ " + aSql);
  }
};

TEST_F(HashGroupTest, HashingGivesTheRowsOfTheSort) {
  struct Case {
    const char16_t *sql;
    bool hashes;  // the hashing run groups by hash
  };
  const Case cases[] = {
      {u"SELECT k, COUNT(*), COUNT(d), SUM(id), AVG(d), MIN(t), MAX(t), "
       u"SUM(big) FROM g GROUP BY k",
       true},
      {u"SELECT t, COUNT(*), SUM(d), MIN(id), MAX(id), AVG(k) FROM g GROUP BY "
       u"t",
       true},
      {u"SELECT t, k, COUNT(*), MIN(w) FROM g GROUP BY t, k", true},
      {u"SELECT w, t, SUM(k), AVG(k) FROM g GROUP BY w, t HAVING COUNT(*) > 3", true},
      {u"SELECT d, COUNT(*) AS n FROM g GROUP BY d ORDER BY 2 DESC, 1", true},
      {u"SELECT big, COUNT(*) FROM g GROUP BY big HAVING COUNT(*) > 1", true},
      {u"SELECT k, COUNT(DISTINCT t), SUM(DISTINCT k) FROM g GROUP BY k", true},
      {u"SELECT t, (COUNT(id) - SUM(k)) * 2 AS x, MAX(d) - MIN(d) FROM g WHERE "
       u"k IS NOT NULL GROUP BY t",
       true},
      {u"SELECT id, COUNT(*), SUM(d) FROM g GROUP BY id", true},
      {u"SELECT k, hv, COUNT(*) FROM g, h WHERE k = hk GROUP BY k, hv", true},
      {u"SELECT k, COUNT(*), SUM(d) FROM g WHERE id > 1000 GROUP BY k", true},
      // Nothing to read.
      {u"SELECT k, COUNT(*) FROM g WHERE 1 = 0 GROUP BY k", false},
      // An index on the group column gives the groups as runs: no hashing.
      {u"SELECT hk, COUNT(*), MAX(hv) FROM h GROUP BY hk", false},
      {u"SELECT id,exam_name,number,category,keyword,count(id) as "
       u"ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
       u"misa,(1-sum(mis)/count(id))*100 as corate FROM qzrecord group by "
       u"id,exam_name,number,category,keyword",
       true},
      {u"SELECT id,exam_name,number,category,keyword,count(id) as "
       u"ansa,(count(id)-sum(mis)) as coa,sum(mis) as "
       u"misa,(1-sum(mis)/count(id))*100 as corate FROM qzrecord group by "
       u"id,exam_name,number,category,keyword "
       u"order by corate,coa,category,keyword,id",
       true},
      {u"SELECT category_number,category_main,category,count(id) as "
       u"ansa,(count(id)-sum(mis)) as coa,"
       u"sum(mis) as misa,round((1-sum(mis)/count(id))*100) as corate FROM "
       u"qzrecord group by "
       u"category_number,category_main,category",
       true},
      {u"SELECT id FROM qzrecord WHERE id < 50 group by "
       u"id,exam_name,number,category,keyword HAVING sum(mis)>=1",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome sorted = RunWith(false, c.sql);
    const TSqlOutcome hashed = RunWith(true, c.sql);
    ASSERT_EQ(sorted.Code, 0) << sorted.Message;
    ASSERT_EQ(hashed.Code, 0) << hashed.Message;
    EXPECT_EQ(sorted.Log.find("Grouping by hash"), std::string::npos);
    EXPECT_EQ(hashed.Log.find("Grouping by hash") != std::string::npos, c.hashes) << hashed.Log;
    ASSERT_FALSE(sorted.Selects.empty());
    ASSERT_FALSE(hashed.Selects.empty());
    EXPECT_EQ(sorted.Selects[0].Family, sfGrouped);
    EXPECT_NE(sorted.Selects[0].Grouping, sgHash);
    EXPECT_EQ(hashed.Selects[0].Grouping == sgHash, c.hashes);
    EXPECT_EQ(hashed.Columns, sorted.Columns);
    EXPECT_EQ(hashed.Types, sorted.Types);
    EXPECT_EQ(hashed.Rows, sorted.Rows);
  }
}

TEST_F(HashGroupTest, SourcesTooLargeForMemoryKeepTheGroupingTable) {
  const std::u16string sql = u"SELECT k, hv, COUNT(*), SUM(d) FROM g, h WHERE k = hk GROUP BY k, hv";
  const TSqlOutcome sorted = RunWith(false, sql);
  ASSERT_EQ(sorted.Code, 0) << sorted.Message;
  // 300 x 4 source rows cannot fit in 4 KB; 1 MB holds them.
  for (const std::uint64_t limit : {std::uint64_t(4096), std::uint64_t(1) << 20}) {
    SCOPED_TRACE(limit);
    const std::uint64_t before = nxSqlSetGroupByHashMemoryLimit(limit);
    const TSqlOutcome out = RunWith(true, sql);
    nxSqlSetGroupByHashMemoryLimit(before);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Log.find("Grouping by hash") != std::string::npos, limit > 4096) << out.Log;
    ASSERT_FALSE(out.Selects.empty());
    EXPECT_EQ(out.Selects[0].Grouping, limit > 4096 ? sgHash : sgSort);
    EXPECT_EQ(out.Rows, sorted.Rows);
  }
}

TEST_F(HashGroupTest, NullKeysAndCaseFormTheirOwnGroups) {
  // Exact values of the key: NULL one group, "a" and "A" two, "" its own.
  const TSqlOutcome out = RunWith(true, u"SELECT t, COUNT(*) FROM g WHERE id <= 16 GROUP BY t ORDER BY t");
  ASSERT_EQ(out.Code, 0) << out.Message;
  std::vector<std::string> keys;
  std::int64_t total = 0;
  for (const std::string &row : out.Rows) {
    keys.push_back(row.substr(0, row.find('|')));
    total += std::stoll(row.substr(row.find('|') + 1));
  }
  EXPECT_EQ(total, 16);
  std::vector<std::string> unique = keys;
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end()) << ::testing::PrintToString(keys);
  for (const char *k : {"NULL", "a", "A", "b", "B", "ab", ""})
    EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k;
}

}  // namespace
