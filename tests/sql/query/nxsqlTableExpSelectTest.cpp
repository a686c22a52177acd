// SELECT from SQL text on the real server: binding failures, the rows,
// records read and plan log of single-table and comma-join queries, TOP,
// INTO, SYSTEM_ROW# and the wide result option.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class SelectTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // t: id 1..100, a = id, b = id * 10, s = "s<id>"; an index on a.
    std::vector<std::vector<Variant>> rows;
    for (std::int32_t i = 1; i <= 100; ++i)
      rows.push_back({Variant(i), Variant(i), Variant(i * 10), Variant(nxString(u"s") + nxIntToStr(i))});
    MakeTable(u"t", {{u"id", nxtInt32}, {u"a", nxtInt32}, {u"b", nxtInt32}, {u"s", nxtNullString, 10}}, rows,
              {{u"ByA", {1}, idAll}});
    // u: four rows joined to t by ua = a; 999 matches nothing.
    MakeTable(u"u", {{u"uid", nxtInt32}, {u"ua", nxtInt32}},
              {{Variant(1), Variant(3)}, {Variant(2), Variant(6)}, {Variant(3), Variant(6)}, {Variant(4), Variant(999)}});
    // v and w: no index at all; joined on two columns.
    std::vector<std::vector<Variant>> vRows;
    for (std::int32_t i = 1; i <= 30; ++i) vRows.push_back({Variant(i), Variant(i * 2), Variant(i % 3)});
    MakeTable(u"v", {{u"id", nxtInt32}, {u"vx", nxtInt32}, {u"vy", nxtInt32}}, vRows);
    MakeTable(u"w", {{u"wid", nxtInt32}, {u"wx", nxtInt32}, {u"wy", nxtInt32}},
              {{Variant(1), Variant(4), Variant(2)}, {Variant(2), Variant(5), Variant(0)},
               {Variant(3), Variant(60), Variant(0)}, {Variant(4), Variant(4), Variant(2)}});
    MakeTable(u"c", {{u"name", nxtNullString, 10}, {u"ch", nxtChar, 1}},
              {{Variant(nxString(u"abc")), Variant(nxString(u"x"))}});
  }
};

TEST_F(SelectTest, RowsRecordsReadAndRefusals) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;  // as a multiset unless ordered
    bool ordered;
    std::int32_t recordsRead;       // -1: not checked
    std::string failure;            // a part of the failure text
  };
  const Case cases[] = {
      {u"SELECT id FROM t WHERE a BETWEEN 2 AND 5", {"2", "3", "4", "5"}, false, 4, ""},
      {u"SELECT id, s FROM t WHERE b >= 990", {"99|s99", "100|s100"}, false, 100, ""},
      // The statically false WHERE reads nothing.
      {u"SELECT a FROM t WHERE 1=0", {}, false, 0, ""},
      {u"SELECT a FROM t WHERE 1=1 AND a = 7", {"7"}, false, 1, ""},
      // TOP n, start: rows 2 to 4 of the qualifying rows, in table order.
      {u"SELECT TOP 3, 2 id FROM t", {"2", "3", "4"}, true, 4, ""},
      {u"SELECT TOP 0 id FROM t", {}, false, 1, ""},
      // Two OR terms matching the same row give it once.
      {u"SELECT id FROM t WHERE a = 5 OR b = 50", {"5"}, false, -1, ""},
      // A comma join reads the inner table by key.
      {u"SELECT uid, id FROM u, t WHERE ua = a", {"1|3", "2|6", "3|6"}, false, 4 + 3, ""},
      {u"SELECT u.* FROM t, u WHERE a = ua AND uid = 1", {"1|3"}, false, -1, ""},
      {u"SELECT * FROM u WHERE uid < 3", {"1|3", "2|6"}, false, 4, ""},
      // A script answers its last query; the first closes its tables first.
      {u"SELECT uid FROM u WHERE uid = 1; SELECT uid FROM u WHERE uid = 2", {"2"}, false, -1, ""},
      {u"SELECT NULL FROM t", {}, false, -1, "NULL must be cast to a specific type in this context"},
      {u"SELECT id FROM t, v", {}, false, -1, "Error in statement: Ambiguous column reference:\"id\" - member of v and t"},
      {u"SELECT * FROM t, t", {}, false, -1, "Ambiguous table reference: t"},
      {u"SELECT nothere FROM t", {}, false, -1, "Unable to resolve the identifier \"nothere\""},
      {u"SELECT TOP -2 id FROM t", {}, false, -1, "TOP must specify a value >= 0"},
      {u"SELECT TOP 3, 0 id FROM t", {}, false, -1, "The optional start value on TOP must be 1 or greater"},
      {u"SELECT id FROM nosuch", {}, false, -1, "Unable to open table: \"nosuch\""},
      // IN names the place of the value it tests, not the AND before it.
      {u"SELECT id FROM t WHERE a = 1 AND 'x' IN (1, 2)", {}, false, -1,
       "Type mismatch (nxtInt32 <> nxtNullString) when comparing  at line 1, pos 34"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    if (!c.failure.empty()) {
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find(c.failure), std::string::npos) << out.Message;
      continue;
    }
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_TRUE(out.IsResultSet);
    EXPECT_EQ(c.ordered ? out.Rows : sorted(out.Rows), c.ordered ? c.rows : sorted(c.rows));
    if (c.recordsRead >= 0) {
      EXPECT_EQ(out.RecordsRead, c.recordsRead);
    }
  }
}

TEST_F(SelectTest, StaticFalseWhereKeepsItsColumns) {
  const TSqlOutcome out = Run(u"SELECT a, s FROM t WHERE 1=0");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Columns, (std::vector<std::string>{"a", "s"}));
  EXPECT_TRUE(out.Rows.empty());
  EXPECT_EQ(out.RecordsRead, 0);
}

TEST_F(SelectTest, PlanLogOfJoins) {
  // The nested loop's plan: the hash join is switched off.
  TSqlOutcome out = Run(u"#L+ SET $SQL$NO_HASH_JOIN = 1; SELECT uid, id FROM u, t WHERE ua = a");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_NE(out.Log.find("Using access path:"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Index name:ByA"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Rows written: 3"), std::string::npos) << out.Log;
  // Without a usable index the join adds one and plans again.
  out = Run(u"#L+ SET $SQL$NO_HASH_JOIN = 1; SELECT id, wid FROM v, w WHERE vx = wx AND vy = wy");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"2|1", "2|4", "30|3"}));
  EXPECT_NE(out.Log.find(" Adding index to table v (vy, vx)"), std::string::npos) << out.Log;
  EXPECT_NE(out.Log.find("Index name:$AUTO_JOIN_INDEX#"), std::string::npos) << out.Log;
}

TEST_F(SelectTest, IntoCopiesTheResultAndStillReturnsIt) {
  TSqlOutcome out = Run(u"SELECT id, s INTO x FROM t WHERE a < 3");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"1|s1", "2|s2"}));
  out = Run(u"SELECT * FROM x");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"1|s1", "2|s2"}));
}

TEST_F(SelectTest, SystemRowNumbersTheResultRows) {
  const TSqlOutcome out = Run(u"SELECT SYSTEM_ROW#, id FROM t WHERE a > 97");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"1|98", "2|99", "3|100"}));
}

TEST_F(SelectTest, PreparedOnceRunsWithEachParameterValue) {
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  ASSERT_EQ(s->Prepare(stQuery, u"SELECT id, s FROM t WHERE a = ?", nullptr), 0);
  for (const std::int32_t key : {7, 42, 1000, 7}) {
    SCOPED_TRACE(key);
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    params[0].piData = {std::uint8_t(key), std::uint8_t(key >> 8), 0, 0};
    ASSERT_EQ(s->SetParams(params, nullptr), 0);
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(s->Exec(cursor, omReadOnly, nullptr), 0);
    ASSERT_NE(cursor, nullptr);
    auto* proxy = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    std::vector<std::string> rows;
    {
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          nullptr, proxy, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"r", nxString(), somReadOnly, false));
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next())
        rows.push_back(sqlharness::valueText(t->FieldNC(0)->GetValue()) + "|" +
                       sqlharness::valueText(t->FieldNC(1)->GetValue()));
    }
    nxReleaseDatabaseProxy(proxy);
    if (key <= 100)
      EXPECT_EQ(rows, (std::vector<std::string>{std::to_string(key) + "|s" + std::to_string(key)}));
    else
      EXPECT_TRUE(rows.empty());
  }
}

TEST_F(SelectTest, AlwaysWideResultOption) {
  TSqlOutcome out = Run(u"SELECT name, ch FROM c");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Types, (std::vector<TnxFieldType>{nxtNullString, nxtChar}));
  ASSERT_EQ(db_->OptionSet(u"$SQL$RESULTSET_ALWAYS_WIDE", u"TRUE"), 0);
  out = Run(u"SELECT name, ch FROM c");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Types, (std::vector<TnxFieldType>{nxtWideString, nxtWideChar}));
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"abc|x"}));
}

}  // namespace
