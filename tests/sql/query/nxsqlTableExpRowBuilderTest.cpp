// The row builder over real tables: which rows each loop produces, how
// many records it reads, limits, OR terms, outer joins, the plan it logs
// and the automatic join indexes; the planner's decisions on small tables.
#include <sstream>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "CondBuilder.h"
#include "nxllList.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpRowBuilder.h"

namespace {

using platform::Variant;

using sqltest::u8;

class RowBuilderTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    nxsqlTableExpInitialize();
    nxsdDataDictionaryInitialize();
    script = nxCreateOwned<TnxSqlBlock>();
    script->SetDatabase(proxy_);
    ctx.reset(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
  }
  void TearDown() override {
    trees.clear();
    ctx.reset();
    script.reset();
    ProxyTest::TearDown();
    nxsdDataDictionaryFinalize();
    nxsqlTableExpFinalize();
  }

  // A table of Int32 columns, its rows given as values (0 stands for NULL
  // where aNullZero), with single-column indexes on the named columns.
  TnxSqlTableProxy* Table(const nxString& aName, const std::vector<nxString>& aColumns,
                          const std::vector<std::vector<std::int32_t>>& aRows,
                          const std::vector<std::pair<nxString, std::vector<std::int32_t>>>& aIndexes = {},
                          TnxIndexDups aDups = idAll) {
    std::vector<nxtest::ProxyTestField> fields;
    for (const nxString& c : aColumns) fields.push_back({c.c_str(), nxtInt32});
    TnxServerDataDict* dict = nxtest::proxyDictionary(fields);
    for (const auto& [name, cols] : aIndexes) nxtest::addIndex(dict, name, aDups, cols);
    Build(aName, dict);
    TnxSqlTableProxy* t = Open(aName);
    EXPECT_NE(t, nullptr);
    for (const auto& row : aRows) {
      t->Insert();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (row[i] != kNull) t->FieldNC(std::int32_t(i))->SetValue(Variant(row[i]), false, true);
      EXPECT_EQ(t->Post(), 0);
    }
    for (std::int32_t i = 0; i < t->FieldCount(); ++i) b.Fields[aColumns[std::size_t(i)]] = t->FieldNC(i);
    return t;
  }
  // The condition of aText, simplified as a statement's would be.
  TnxSqlCondExp* Cond(std::u16string_view aText) {
    trees.push_back(b.Build(aText));
    TnxSqlCondExp* c = trees.back().As<TnxSqlCondExp>();
    trees.back().Root->SetDatabase(proxy_);
    while (c && c->Simplify(ctx.get())) {
    }
    return c;
  }
  TnxOwned<TnxSqlRowBuilder> Builder(TnxSqlCondExp* aCond, std::initializer_list<TnxSqlTableProxy*> aSources,
                                     TnxSqlNode* aOwnerSelect = nullptr) {
    TnxOwned<TnxSqlRowBuilder> rb(platform::create<TnxSqlRowBuilder>(ctx.get(), aOwnerSelect, nullptr, proxy_,
                                                                     script.get(), aCond, false, false));
    for (TnxSqlTableProxy* t : aSources) rb->Sources()->Add(platform::create<TnxSqlRowRange>(t));
    return rb;
  }
  // Each combination as "v|v|..." of the first field of every table (NULL
  // for an emptied record), with the loop procedure.
  std::vector<std::string> Run(TnxSqlRowBuilder& aBuilder, std::vector<TnxSqlTableProxy*> aTables, bool aUseIndex,
                               TnxSqlOuterJoinMode aMode = jmNone, std::int32_t* aRead = nullptr) {
    std::vector<std::string> rows;
    auto collect = [&](void*) {
      std::string row;
      for (TnxSqlTableProxy* t : aTables) {
        const Variant v = t->FieldNC(0)->GetValue();
        row += (row.empty() ? "" : "|") + (v.isNullOrEmpty() ? std::string("NULL") : std::to_string(v.toInt64()));
      }
      rows.push_back(row);
      return true;
    };
    std::int32_t read = 0;
    aBuilder.Execute(ctx.get(), aUseIndex, nxSqlRowCallback(collect), aMode, nullptr, read);
    if (aRead) *aRead = read;
    return rows;
  }
  // Leaves the rows to the nested loop (the hash and merge joins decline).
  void NestedLoopOnly() {
    ctx->DefineLocals({});
    ctx->SetValue(u"$SQL$NO_HASH_JOIN", Variant(1), nullptr);
    ctx->SetValue(u"$SQL$NO_MERGE_JOIN", Variant(1), nullptr);
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  std::string Log() const {
    std::string s;
    for (std::int32_t i = 0; i < script->LogList()->count(); ++i) s += u8(script->LogList()->strings(i)) + "\n";
    return s;
  }
  std::vector<std::vector<std::int32_t>> Numbers(std::int32_t aCount, std::int32_t aFactor = 1) {
    std::vector<std::vector<std::int32_t>> rows;
    for (std::int32_t i = 1; i <= aCount; ++i) rows.push_back({i, i * aFactor});
    return rows;
  }

  static constexpr std::int32_t kNull = std::numeric_limits<std::int32_t>::min();
  sqltest::CondBuilder b;
  TnxOwned<TnxSqlBlock> script;
  TnxOwned<TnxSqlContext> ctx;
  std::vector<sqltest::TExprTree> trees;
};

TEST_F(RowBuilderTest, SingleSourceReadsOnlyTheKeyRangeAndHonoursLimits) {
  // t: id 1..100, a = id, b = id * 10; an index on a only.
  std::vector<std::vector<std::int32_t>> rows;
  for (std::int32_t i = 1; i <= 100; ++i) rows.push_back({i, i, i * 10});
  TnxSqlTableProxy* t = Table(u"t", {u"id", u"a", u"b"}, rows, {{u"ByA", {1}}});
  struct Case {
    const char16_t* cond;
    bool useIndex;
    std::int64_t limit, start;
    std::string ids;
    std::int32_t read;
  };
  const Case cases[] = {
      {u"a BETWEEN 2 AND 5", true, -1, 0, "2,3,4,5", 4},
      {u"a BETWEEN 2 AND 5", false, -1, 0, "2,3,4,5", 100},
      {u"b >= 20 AND b <= 50", true, -1, 0, "2,3,4,5", 100},
      // TOP 3 START 2: the first qualifying row counted, rows 2 to 4 kept.
      {u"a BETWEEN 1 AND 10", true, 3, 1, "2,3,4", 4},
      {u"a >= 1", false, 3, 1, "2,3,4", 4},
      // TOP 0: nothing written, the first qualifying row ends the loop.
      {u"a >= 50", false, 0, 0, "", 50},
      // Two OR terms that both accept row 5 give it once.
      {u"a = 5 OR b = 50", true, -1, 0, "5", 101},
      {u"a = 5 OR b = 50 OR a = 6", true, -1, 0, "5,6", 102},
      {u"a = 5 OR b = 50", false, -1, 0, "5", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.cond) + (c.useIndex ? " indexed" : " scan"));
    TnxSqlCondExp* cond = Cond(c.cond);
    ASSERT_NE(cond, nullptr);
    auto rb = Builder(cond, {t});
    rb->Limit = c.limit;
    rb->LimitStart = c.start;
    std::vector<std::string> ids;
    auto collect = [&](void*) {
      ids.push_back(std::to_string(t->FieldNC(0)->GetValue().toInt64()));
      return true;
    };
    // The rows go through the writer's limit logic when it decides: a loop
    // procedure sees them as written.
    std::int32_t read = 0;
    if (c.limit >= 0) {
      // The writer with a counting target: a result table of one column.
      Build(u"res", nxtest::proxyDictionary({{u"x", nxtInt32}}));
      TnxSqlTableProxy* res = Open(u"res");
      rb->SetTargetTable(res);
      rb->AddColumnField(t->FieldNC(0), res->FieldNC(0));
      rb->Execute(ctx.get(), c.useIndex, {}, jmNone, nullptr, read);
      for (bool ok = res->First(); ok && !res->Eof(); ok = res->Next())
        ids.push_back(std::to_string(res->FieldNC(0)->GetValue().toInt64()));
      EXPECT_EQ(rb->RecordsWritten, c.limit + c.start == 0 ? 1 : c.limit + c.start);
      Free(res);
      ASSERT_EQ(db_->TableDelete(u"res", u""), 0);
    } else {
      rb->Execute(ctx.get(), c.useIndex, nxSqlRowCallback(collect), jmNone, nullptr, read);
    }
    std::sort(ids.begin(), ids.end(), [](const std::string& x, const std::string& y) { return std::stoi(x) < std::stoi(y); });
    std::string joined;
    for (const std::string& id : ids) joined += (joined.empty() ? "" : ",") + id;
    EXPECT_EQ(joined, c.ids);
    EXPECT_EQ(read, c.read);
  }
}

TEST_F(RowBuilderTest, ContextCountersComeBackAndRecordsReadSaturates) {
  TnxSqlTableProxy* t = Table(u"t", {u"id", u"a"}, Numbers(20));
  auto rb = Builder(nullptr, {t});
  ctx->RecordsRead = 7;
  const std::int64_t generation = ctx->Generation;
  std::int32_t read = std::numeric_limits<std::int32_t>::max() - 5;
  auto count = [&](void*) { return true; };
  rb->Execute(ctx.get(), true, nxSqlRowCallback(count), jmNone, nullptr, read);
  EXPECT_EQ(read, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(ctx->RecordsRead, 7);
  EXPECT_EQ(ctx->Generation, generation);
  // A failing loop procedure leaves them as they were too.
  auto fail = [&](void*) -> bool { throw EnxInternalSQLException(u"stop"); };
  read = 0;
  EXPECT_THROW(rb->Execute(ctx.get(), true, nxSqlRowCallback(fail), jmNone, nullptr, read), EnxInternalSQLException);
  EXPECT_EQ(ctx->RecordsRead, 7);
  EXPECT_EQ(ctx->Generation, generation);
  // A loop procedure that answers False ends the production.
  std::int32_t calls = 0;
  auto once = [&](void*) { return ++calls < 3; };
  rb->Execute(ctx.get(), false, nxSqlRowCallback(once), jmNone, nullptr, read);
  EXPECT_EQ(calls, 3);
}

TEST_F(RowBuilderTest, CommaJoinReadsTheInnerTableByKeyAndLogsTheAccessPath) {
  NestedLoopOnly();
  std::vector<std::vector<std::int32_t>> big;
  for (std::int32_t i = 1; i <= 200; ++i) big.push_back({i, i});
  TnxSqlTableProxy* t = Table(u"t", {u"id", u"a"}, big, {{u"ByA", {1}}});
  TnxSqlTableProxy* u = Table(u"u", {u"uid", u"ua"}, {{1, 3}, {2, 6}, {3, 6}, {4, 999}});
  script->SetLogging(true);
  script->SetVerboseLogging(true);
  TnxSqlCondExp* cond = Cond(u"ua = a");
  auto rb = Builder(cond, {t, u});
  std::int32_t read = 0;
  EXPECT_EQ(sorted(Run(*rb, {t, u}, true, jmNone, &read)), (std::vector<std::string>{"3|1", "6|2", "6|3"}));
  // u's 4 records and the 3 matches of t, not 4 * 200.
  EXPECT_EQ(read, 4 + 3);
  // The plan: the nested loop, u outermost and read whole, t reached by key.
  EXPECT_EQ(rb->Plan().Strategy, jsNestedLoop);
  EXPECT_TRUE(rb->Plan().Keyed);
  ASSERT_EQ(rb->Plan().TermCount(), 1);
  EXPECT_TRUE(rb->Plan().JoinIndexes.empty());
  const TnxSqlRowRangeList* ordered = rb->OrderedSources(0);
  ASSERT_NE(ordered, nullptr);
  ASSERT_EQ(ordered->Count(), 2);
  EXPECT_EQ(ordered->GetItem(0)->Table(), t);
  ASSERT_NE(ordered->GetItem(0)->KeyRelation(), nullptr);
  EXPECT_EQ(u8(ordered->GetItem(0)->KeyRelation()->FIndexName), "ByA");
  EXPECT_EQ(ordered->GetItem(1)->Table(), u);
  EXPECT_EQ(ordered->GetItem(1)->KeyRelation(), nullptr);
  const std::string log = Log();
  EXPECT_NE(log.find("Using access path:"), std::string::npos) << log;
  EXPECT_NE(log.find("Table:t (Estimated records: 200)"), std::string::npos) << log;
  EXPECT_NE(log.find("Index name:ByA"), std::string::npos) << log;
  EXPECT_NE(log.find("Rows written: 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("$AUTO_JOIN_INDEX"), std::string::npos) << log;
}

TEST_F(RowBuilderTest, VerbosePlanLogListsTheIndicesOfEverySource) {
  NestedLoopOnly();
  TnxSqlTableProxy* t = Table(u"t", {u"id", u"a"}, {{1, 1}, {2, 3}}, {{u"ByA", {1}}});
  TnxSqlTableProxy* u = Table(u"u", {u"uid", u"ua"}, {{1, 3}});
  script->SetLogging(true);
  script->SetVerboseLogging(true);
  auto rb = Builder(Cond(u"ua = a"), {t, u});
  Run(*rb, {t, u}, true, jmNone, nullptr);
  // The log's lines without their "[tick] " prefixes.
  std::string lines;
  std::istringstream in(Log());
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("] ");
    lines += (at == std::string::npos ? line : line.substr(at + 2)) + "\n";
  }
  const std::string listing =
      "Scanning for indexed relations\nIndices\n-------\n"
      "Table: t\nIndices:\n"
      "ix#:0 (Sequential Access Index), Unique, Unfiltered, segments:0\nno segments\n"
      "ix#:1 (ByA), Allow Dups, Unfiltered, segments:1\nseg#:0, a, ascending, case-sensitive, nulls at top\n"
      "Table: u\nIndices:\n"
      "ix#:0 (Sequential Access Index), Unique, Unfiltered, segments:0\nno segments\n=======\n";
  EXPECT_NE(lines.find(listing), std::string::npos) << lines;
  // Normal logging leaves the listing out.
  script->SetVerboseLogging(false);
  auto quiet = Builder(Cond(u"ua = a"), {t, u});
  Run(*quiet, {t, u}, true, jmNone, nullptr);
  EXPECT_EQ(Log().find("seg#:"), Log().rfind("seg#:"));
}

TEST_F(RowBuilderTest, JoinWithoutUsableIndexAddsAnAutomaticJoinIndex) {
  NestedLoopOnly();
  // Two equality columns: one key over both, each way round.
  std::vector<std::vector<std::int32_t>> vRows;
  for (std::int32_t i = 1; i <= 30; ++i) vRows.push_back({i, i * 2, i % 3});
  TnxSqlTableProxy* v = Table(u"v", {u"vid", u"vx", u"vy"}, vRows);
  TnxSqlTableProxy* w = Table(u"w", {u"wid", u"wx", u"wy"}, {{1, 4, 2}, {2, 5, 0}, {3, 60, 0}, {4, 4, 2}, {5, 4, 1}});
  script->SetLogging(true);
  TnxSqlCondExp* cond = Cond(u"vx = wx AND vy = wy");
  auto rb = Builder(cond, {v, w});
  std::int32_t read = 0;
  EXPECT_EQ(sorted(Run(*rb, {v, w}, true, jmNone, &read)), (std::vector<std::string>{"2|1", "2|4", "30|3"}));
  const std::string log = Log();
  EXPECT_NE(log.find(" Adding index to table v (vy, vx)"), std::string::npos) << log;
  EXPECT_NE(log.find(" Adding index to table v (vx, vy)"), std::string::npos) << log;
  EXPECT_NE(log.find("Index name:$AUTO_JOIN_INDEX#"), std::string::npos) << log;
  EXPECT_TRUE(v->IndexExists(u"$AUTO_JOIN_INDEX#1"));
  EXPECT_TRUE(v->IndexExists(u"$AUTO_JOIN_INDEX#2"));
  // The plan asked for both keys on each table and then reached v through
  // one of them.
  const TnxSqlJoinPlan& plan = rb->Plan();
  EXPECT_EQ(plan.Strategy, jsNestedLoop);
  EXPECT_TRUE(plan.Keyed);
  ASSERT_EQ(plan.JoinIndexes.size(), 4u);
  EXPECT_EQ(plan.JoinIndexes[0].Table, v);
  EXPECT_EQ(plan.JoinIndexes[0].Columns, (std::vector<nxString>{u"vy", u"vx"}));
  EXPECT_EQ(plan.JoinIndexes[1].Table, v);
  EXPECT_EQ(plan.JoinIndexes[1].Columns, (std::vector<nxString>{u"vx", u"vy"}));
  EXPECT_EQ(plan.JoinIndexes[2].Table, w);
  EXPECT_EQ(plan.JoinIndexes[2].Columns, (std::vector<nxString>{u"wy", u"wx"}));
  EXPECT_EQ(plan.JoinIndexes[3].Table, w);
  ASSERT_NE(plan.Term(0), nullptr);
  const TnxSqlKeyRelation* keyed = plan.Term(0)->GetItem(0)->KeyRelation();
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(plan.Term(0)->GetItem(0)->Table(), v);
  EXPECT_EQ(u8(keyed->FIndexName).rfind("$AUTO_JOIN_INDEX#", 0), 0u);
  // The second plan reads one table through the new index.
  EXPECT_LT(read, 30 + 5 * 2);
  // Without indexes allowed, the same rows come from the plain loops.
  auto plain = Builder(cond, {v, w});
  EXPECT_EQ(sorted(Run(*plain, {v, w}, false, jmNone, &read)), (std::vector<std::string>{"2|1", "2|4", "30|3"}));
  EXPECT_EQ(read, 5 + 5 * 30);
  EXPECT_EQ(plain->Plan().Strategy, jsNestedLoop);
  EXPECT_FALSE(plain->Plan().Keyed);
  EXPECT_TRUE(plain->Plan().JoinIndexes.empty());
}

TEST_F(RowBuilderTest, OuterJoinModesOfTheUnplannedLoop) {
  // l: 1 matches nothing, 2 matches once, 3 matches twice; r: 9 matches nothing.
  TnxSqlTableProxy* l = Table(u"l", {u"lid", u"lk"}, {{1, 10}, {2, 20}, {3, 30}});
  TnxSqlTableProxy* r = Table(u"r", {u"rid", u"rk"}, {{5, 20}, {6, 30}, {7, 30}, {9, 90}});
  TnxSqlCondExp* cond = Cond(u"lk = rk");
  struct Case {
    TnxSqlOuterJoinMode mode;
    bool useIndex;
    std::vector<std::string> rows;  // in production order
  };
  const Case cases[] = {
      {jmNone, false, {"2|5", "3|6", "3|7"}},
      {jmLeft, false, {"2|5", "3|6", "3|7", "1|NULL"}},
      {jmLeft, true, {"2|5", "3|6", "3|7", "1|NULL"}},
      {jmRight, false, {"2|5", "3|6", "3|7", "NULL|9"}},
      // Unmatched rows of the left table come before those of the right.
      {jmFull, true, {"2|5", "3|6", "3|7", "1|NULL", "NULL|9"}},
  };
  // The hash join serves the same modes (it needs an owner SELECT); its
  // unmatched rows come in its own order.
  TnxOwned<TnxSqlSELECT> select = nxCreateOwned<TnxSqlSELECT>(nullptr);
  for (const bool hash : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << int(c.mode) << (hash ? " hash" : " nested loop"));
      ctx->DefineLocals({});
      ctx->SetValue(u"$SQL$NO_HASH_JOIN", Variant(hash ? 0 : 1), nullptr);
      ctx->SetValue(u"$SQL$NO_MERGE_JOIN", Variant(1), nullptr);
      script->SetLogging(false);
      script->SetLogging(true);
      auto rb = Builder(cond, {l, r}, select.get());
      std::vector<std::string> rows = Run(*rb, {l, r}, c.useIndex, c.mode);
      EXPECT_EQ(Log().find("Hash join. Driving") != std::string::npos, hash && c.useIndex) << Log();
      EXPECT_EQ(rb->Plan().Strategy, hash && c.useIndex ? jsHashJoin : jsNestedLoop);
      // A full outer join never takes the planned loop.
      if (c.mode == jmFull) {
        EXPECT_FALSE(rb->Plan().Keyed);
      }
      ASSERT_EQ(rows.size(), c.rows.size());
      if (hash) {
        EXPECT_EQ(sorted(rows), sorted(c.rows));
        continue;
      }
      const std::size_t matched = 3;
      EXPECT_EQ(sorted({rows.begin(), rows.begin() + matched}),
                sorted({c.rows.begin(), c.rows.begin() + matched}));
      EXPECT_EQ(std::vector<std::string>(rows.begin() + matched, rows.end()),
                std::vector<std::string>(c.rows.begin() + matched, c.rows.end()));
    }
}

TEST_F(RowBuilderTest, PlannerKeysAndDriverChoice) {
  // p: index (a, b), and a unique index on id.
  std::vector<std::vector<std::int32_t>> rows;
  for (std::int32_t i = 1; i <= 40; ++i) rows.push_back({i, i % 8, i});
  TnxSqlTableProxy* p = Table(u"p", {u"id", u"pa", u"pb"}, rows, {{u"ByAB", {1, 2}}, {u"ByA", {1}}});
  {
    // a = 5 AND b > 3 over (a, b): an equality segment, then a range one.
    auto rb = Builder(Cond(u"pa = 5 AND pb > 3"), {p});
    std::int32_t read = 0;
    EXPECT_EQ(sorted(Run(*rb, {p}, true, jmNone, &read)), (std::vector<std::string>{"13", "21", "29", "37", "5"}));
    const TnxSqlKeyRelation* rel = rb->OrderedSources(0)->GetItem(0)->KeyRelation();
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(u8(rel->FIndexName), "ByAB");
    ASSERT_EQ(rel->RelationFieldCount(), 2);
    EXPECT_EQ(rel->Segment(0).RelationOperator, roEQ);
    EXPECT_EQ(rel->Segment(1).RelationOperator, roG);
    EXPECT_EQ(read, 5);
  }
  {
    // Same leading segments: with a = 5 alone, the index with fewer segments wins.
    auto rb = Builder(Cond(u"pa = 5"), {p});
    Run(*rb, {p}, true);
    EXPECT_EQ(u8(rb->OrderedSources(0)->GetItem(0)->KeyRelation()->FIndexName), "ByA");
  }
  // The comparison rules themselves.
  TnxSqlKeyRelation eq, eqDeep, range, closed;
  for (TnxSqlKeyRelation* k : {&eq, &eqDeep}) {
    k->AddSegment().RelationOperator = roEQ;
    k->FRelationKeyFieldCount = 2;
  }
  eqDeep.AddSegment().RelationOperator = roG;
  range.AddSegment().RelationOperator = roG;
  range.FRelationKeyFieldCount = 1;
  closed.AddSegment().RelationOperator = roG;
  closed.Segment(0).RelationOperatorB = roL;
  closed.FRelationKeyFieldCount = 1;
  nxString why;
  EXPECT_TRUE(TnxSqlRowBuilder::IsBetterKeyRelation(ctx.get(), eqDeep, eq, &why));
  EXPECT_EQ(u8(why), "new is deeper");
  EXPECT_FALSE(TnxSqlRowBuilder::IsBetterKeyRelation(ctx.get(), range, closed, &why));
  EXPECT_EQ(u8(why), "old is closed");
  EXPECT_TRUE(TnxSqlRowBuilder::IsBetterKeyRelation(ctx.get(), eq, range, &why));
  EXPECT_EQ(u8(why), "new is closed");
  eq.FRelationKeyIsUnique = true;
  TnxSqlKeyRelation eq2;
  eq2.AddSegment().RelationOperator = roEQ;
  eq2.FRelationKeyFieldCount = 2;
  EXPECT_FALSE(TnxSqlRowBuilder::IsBetterKeyRelation(ctx.get(), eq2, eq, &why));
  EXPECT_EQ(u8(why), "old is more specific, keep old.");

  // Driver choice on estimated keys: the smaller table drives; a unique key
  // relation on a table of similar size makes it the inner one.
  TnxSqlTableProxy* big = Table(u"big", {u"bid"}, std::vector<std::vector<std::int32_t>>(1000, {1}));
  TnxSqlTableProxy* small = Table(u"small", {u"sid"}, std::vector<std::vector<std::int32_t>>(50, {1}));
  TnxSqlTableProxy* h100 = Table(u"h100", {u"hid"}, std::vector<std::vector<std::int32_t>>(100, {1}));
  TnxSqlTableProxy* h95 = Table(u"h95", {u"gid"}, std::vector<std::vector<std::int32_t>>(95, {1}));
  auto rb = Builder(nullptr, {big, small});
  TnxSqlRowRange s1(big), s2(small);
  TnxOwned<TnxList> f1(platform::create<TnxList>()), f2(platform::create<TnxList>());
  EXPECT_TRUE(rb->ChooseDriver(&s1, &s2, f1.get(), f2.get()));
  EXPECT_FALSE(rb->ChooseDriver(&s2, &s1, f1.get(), f2.get()));
  TnxSqlRowRange r100(h100), r95(h95);
  auto* uniqueRel = new TnxSqlKeyRelation;
  uniqueRel->FRelationKeyIsUnique = true;
  r95.SetKeyRelation(uniqueRel);
  r100.SetKeyRelation(new TnxSqlKeyRelation);
  EXPECT_FALSE(rb->ChooseDriver(&r100, &r95, f1.get(), f2.get()));
  EXPECT_TRUE(rb->ChooseDriver(&r95, &r100, f1.get(), f2.get()));
}

TEST_F(RowBuilderTest, PreservedSideOfALeftJoinIsNeverKeyed) {
  TnxSqlTableProxy* l = Table(u"l", {u"lid", u"lk"}, {{1, 10}, {2, 20}}, {{u"ByK", {1}}});
  TnxSqlTableProxy* r = Table(u"r", {u"rid", u"rk"}, {{5, 20}, {6, 30}});
  script->SetVerboseLogging(true);
  auto rb = Builder(Cond(u"lk = rk AND lk > 5"), {l, r});
  EXPECT_EQ(sorted(Run(*rb, {l, r}, true, jmLeft)), (std::vector<std::string>{"1|NULL", "2|5"}));
  for (std::int32_t i = 0; rb->OrderedSources(0) && i < rb->OrderedSources(0)->Count(); ++i) {
    const TnxSqlRowRange* s = rb->OrderedSources(0)->GetItem(i);
    if (s->Table() == l) {
      EXPECT_EQ(s->KeyRelation(), nullptr);
    }
  }
  EXPECT_NE(Log().find("but using would violate the outer join, so we can't use it. Skipped."), std::string::npos);
}

TEST_F(RowBuilderTest, AutomaticIndexKeysPerCandidateCount) {
  const auto keys = [](std::int32_t n) {
    std::vector<nxString> cols;
    for (std::int32_t i = 0; i < n; ++i) cols.push_back(nxString(1, char16_t(u'a' + i)));
    std::string s;
    for (const auto& k : TnxSqlRowBuilder::SuggestJoinIndexes(cols)) {
      s += "(";
      for (const nxString& c : k) s += u8(c);
      s += ")";
    }
    return s;
  };
  EXPECT_EQ(keys(1), "");
  EXPECT_EQ(keys(2), "(ab)(ba)");
  EXPECT_EQ(keys(5), "(a)(b)(c)(d)(e)");
  EXPECT_EQ(keys(7), "(a)(b)(c)(d)(e)(f)");
}

TEST_F(RowBuilderTest, AnotherSourcesColumnIsNoConstantFilter) {
  TnxSqlTableProxy* t = Table(u"t", {u"id", u"a"}, Numbers(5));
  TnxSqlTableProxy* u = Table(u"u", {u"uid", u"ux"}, Numbers(5));
  sqltest::FakeSubquery owner(script.get());
  owner.Where = Cond(u"a = ux AND a > 3");
  auto rb = Builder(owner.Where, {t, u}, &owner);
  TnxOwned<TnxList> filters(platform::create<TnxList>());
  rb->TransferWhereFilters(t, nullptr, filters.get(), nullptr);
  ASSERT_EQ(filters->Count(), 1);
  EXPECT_EQ(u8(static_cast<TnxSqlNode*>(filters->Items(0))->ToString()), "a > 3");
  platform::TObject::free(static_cast<TnxSqlNode*>(filters->Items(0)));
}

}  // namespace

namespace {

// The merge join serves join table expressions that write rows into a
// target table: a builder with an owner join and column pairs.
class MergeJoinTest : public RowBuilderTest {
 protected:
  // Runs aCond over l and r (their first columns into out) under the given
  // switches; answers out's rows as "l|r".
  std::vector<std::string> Join(TnxSqlCondExp* aCond, TnxSqlTableProxy* l, TnxSqlTableProxy* r, bool aNoHash,
                                bool aNoMerge, TnxSqlOuterJoinMode aMode = jmNone) {
    ctx->DefineLocals({});
    ctx->SetValue(u"$SQL$NO_HASH_JOIN", Variant(aNoHash ? 1 : 0), nullptr);
    ctx->SetValue(u"$SQL$NO_MERGE_JOIN", Variant(aNoMerge ? 1 : 0), nullptr);
    script->SetLogging(false);
    script->SetLogging(true);
    script->SetVerboseLogging(true);
    if (!out) out = Table(u"out", {u"o1", u"o2"}, {});
    out->Empty();
    TnxOwned<TnxSqlRowBuilder> rb(platform::create<TnxSqlRowBuilder>(ctx.get(), select.get(), join.get(), proxy_,
                                                                     script.get(), aCond, false, false));
    rb->Sources()->Add(platform::create<TnxSqlRowRange>(l));
    rb->Sources()->Add(platform::create<TnxSqlRowRange>(r));
    rb->AddColumnField(l->FieldNC(0), out->FieldNC(0));
    rb->AddColumnField(r->FieldNC(0), out->FieldNC(1));
    rb->SetTargetTable(out);
    std::int32_t read = 0;
    rb->Execute(ctx.get(), true, {}, aMode, nullptr, read);
    lastStrategy = rb->Plan().Strategy;
    lastSideIndex = rb->Plan().SideIndex;
    std::vector<std::string> rows;
    out->SetIndex(u"");
    for (bool ok = out->First(); ok; ok = out->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < 2; ++i) {
        const Variant v = out->FieldNC(i)->GetValue();
        row += (i ? "|" : "") + (v.isNullOrEmpty() ? std::string("NULL") : std::to_string(v.toInt64()));
      }
      rows.push_back(row);
    }
    return sorted(rows);
  }
  // A table of an Int64 key with a storage code page of its own when aCodePage.
  TnxSqlTableProxy* Table64(const nxString& aName, const char16_t* aColumn, std::uint16_t aCodePage,
                            const std::vector<std::int64_t>& aKeys) {
    TnxServerDataDict* dict = nxtest::proxyDictionary({{aColumn, nxtInt64}});
    if (aCodePage) dict->AddLocaleDescriptor()->SetOverrideStorageCodepage(aCodePage);
    Build(aName, dict);
    TnxSqlTableProxy* t = Open(aName);
    for (std::int64_t k : aKeys) {
      t->Insert();
      t->FieldNC(0)->SetValue(Variant(k), false, true);
      EXPECT_EQ(t->Post(), 0);
    }
    b.Fields[aColumn] = t->FieldNC(0);
    return t;
  }

  TnxOwned<TnxSqlSELECT> select = nxCreateOwned<TnxSqlSELECT>(nullptr);
  TnxOwned<TnxSqlJoinTableExp> join = nxCreateOwned<TnxSqlJoinTableExp>(nullptr);
  TnxSqlTableProxy* out = nullptr;
  // The last join's plan: its strategy and the merge's access per side.
  TnxSqlJoinStrategy lastStrategy = jsNone;
  std::array<nxString, 2> lastSideIndex;
};

TEST_F(MergeJoinTest, GroupsOfEqualKeysGiveEveryPairAndNullsNothing) {
  // Key 7: three rows on the left, two on the right; NULL keys on both
  // sides; keys on one side only around them.
  TnxSqlTableProxy* l =
      Table(u"l", {u"lid", u"lk"}, {{1, 7}, {2, 3}, {3, 7}, {4, kNull}, {5, 7}, {6, 9}, {7, 12}});
  TnxSqlTableProxy* r = Table(u"r", {u"rid", u"rk"}, {{10, 7}, {11, kNull}, {12, 8}, {13, 7}, {14, 12}, {15, 1}});
  const std::vector<std::string> expected{"1|10", "1|13", "3|10", "3|13", "5|10", "5|13", "7|14"};
  struct Case {
    const char16_t* cond;
    std::vector<std::string> rows;
    const char* path;  // how the merge read the sides
  };
  const Case cases[] = {
      {u"lk = rk", expected, "building indirection table"},
      // A filter: that side always goes through an indirection table, its
      // rows narrowed by an index range where one fits (none here).
      {u"lk = rk AND lid > 1", {"3|10", "3|13", "5|10", "5|13", "7|14"}, "Applying join filter range for l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.cond));
    TnxSqlCondExp* cond = Cond(c.cond);
    EXPECT_EQ(Join(cond, l, r, true, false), c.rows);
    const std::string log = Log();
    EXPECT_NE(log.find("Merge join\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.path), std::string::npos) << log;
    EXPECT_EQ(lastStrategy, jsMergeJoin);
    // Neither side has an index: both are read through indirection tables.
    EXPECT_EQ(lastSideIndex, (std::array<nxString, 2>{}));
    // The hash join and the nested loop give the same rows.
    EXPECT_EQ(Join(cond, l, r, false, true), c.rows);
    EXPECT_NE(Log().find("Hash join. Driving"), std::string::npos) << Log();
    EXPECT_EQ(lastStrategy, jsHashJoin);
    EXPECT_EQ(Join(cond, l, r, true, true), c.rows);
    EXPECT_NE(Log().find("Mergejoin disabled: $SQL$NO_MERGE_JOIN = true"), std::string::npos) << Log();
    EXPECT_EQ(lastStrategy, jsNestedLoop);
  }
}

TEST_F(MergeJoinTest, SidesWithAnIndexAreReadThroughIt) {
  TnxSqlTableProxy* l = Table(u"l", {u"lid", u"lk"}, {{1, 5}, {2, 4}, {3, 5}, {4, kNull}}, {{u"ByLk", {1}}});
  TnxSqlTableProxy* r = Table(u"r", {u"rid", u"rk"}, {{10, 5}, {11, 4}, {12, kNull}, {13, 6}}, {{u"ByRk", {1}}});
  EXPECT_EQ(Join(Cond(u"lk = rk"), l, r, true, false), (std::vector<std::string>{"1|10", "2|11", "3|10"}));
  const std::string log = Log();
  EXPECT_NE(log.find("  possible candidate key:ByLk ( lk [nulls at top, no expl. locale])"), std::string::npos) << log;
  EXPECT_NE(log.find("Table seems to have a join index"), std::string::npos) << log;
  EXPECT_EQ(log.find("building indirection table"), std::string::npos) << log;
  EXPECT_EQ(lastStrategy, jsMergeJoin);
  EXPECT_EQ(lastSideIndex, (std::array<nxString, 2>{u"ByLk", u"ByRk"}));
}

TEST_F(MergeJoinTest, ThePlanPrintsBeforeAnyRowIsReadAndTheRunTakesIt) {
  TnxSqlTableProxy* l = Table(u"l", {u"lid", u"lk"}, {{1, 5}, {2, 4}, {3, 5}}, {{u"ByLk", {1}}});
  TnxSqlTableProxy* r = Table(u"r", {u"rid", u"rk"}, {{10, 5}, {11, 4}, {13, 6}});
  out = Table(u"out", {u"o1", u"o2"}, {});
  ctx->DefineLocals({});
  ctx->SetValue(u"$SQL$NO_HASH_JOIN", Variant(1), nullptr);
  TnxOwned<TnxSqlRowBuilder> rb(platform::create<TnxSqlRowBuilder>(ctx.get(), select.get(), join.get(), proxy_,
                                                                   script.get(), Cond(u"lk = rk"), false, false));
  rb->Sources()->Add(platform::create<TnxSqlRowRange>(l));
  rb->Sources()->Add(platform::create<TnxSqlRowRange>(r));
  rb->AddColumnField(l->FieldNC(0), out->FieldNC(0));
  rb->AddColumnField(r->FieldNC(0), out->FieldNC(1));
  rb->SetTargetTable(out);
  std::string text;
  for (const nxString& line : rb->MakePlan(ctx.get(), true, {}, jmNone, nullptr).Lines(rb->Sources()))
    text += u8(line) + "\n";
  // l walks its join index, r (without one) an indirection table, which is
  // only built when the join runs: nothing is read or written yet.
  EXPECT_EQ(text,
            "Join: merge join\n"
            "Declined: hash join: Hashjoin disabled: $SQL$NO_HASH_JOIN = true\n"
            "Side l: join index ByLk\n"
            "Side r: sorted indirection table\n");
  EXPECT_EQ(out->GetRecordCount(), 0);
  std::int32_t read = 0;
  rb->Execute(ctx.get(), true, {}, jmNone, nullptr, read);
  EXPECT_EQ(rb->Plan().Strategy, jsMergeJoin);
  EXPECT_EQ(rb->Plan().SideIndex, (std::array<nxString, 2>{u"ByLk", u""}));
  EXPECT_EQ(out->GetRecordCount(), 3);
}

TEST_F(MergeJoinTest, RefusalsLeaveTheRowsToTheNestedLoop) {
  TnxSqlTableProxy* l = Table(u"l", {u"lid", u"lk"}, {{1, 5}, {2, 4}});
  TnxSqlTableProxy* same = Table64(u"same", u"sk", 0, {5, 5, 6});
  TnxSqlTableProxy* other = Table64(u"other", u"ok", 932, {5});
  std::vector<std::vector<std::int32_t>> many;
  for (std::int32_t i = 0; i < 25; ++i) many.push_back({100 + i, i % 5});
  TnxSqlTableProxy* big = Table(u"big", {u"bid", u"bk"}, many, {{u"ByBk", {1}}});
  struct Case {
    const char16_t* cond;
    TnxSqlTableProxy* left;
    TnxSqlTableProxy* right;
    TnxSqlOuterJoinMode mode;
    const char* refusal;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"lk = sk", l, same, jmNone, "Join field types are no exact match. Can't use merge join", {"1|5", "1|5"}},
      {u"sk = ok", same, other, jmNone, "Codepages of tables don't match. Can't merge join.", {"5|5", "5|5"}},
      {u"lk = bk", l, big, jmLeft, "Mergejoin not possible with outer join.",
       {"1|NULL", "2|104", "2|109", "2|114", "2|119", "2|124"}},
      // The right side is read through its index and is more than ten
      // times the left: a lookup per row is cheaper.
      {u"lk = bk", l, big, jmNone, "Simple merge join execution failed or was deemed sub-optimal",
       {"2|104", "2|109", "2|114", "2|119", "2|124"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.cond));
    EXPECT_EQ(Join(Cond(c.cond), c.left, c.right, true, false, c.mode), c.rows);
    const std::string log = Log();
    EXPECT_NE(log.find(c.refusal), std::string::npos) << log;
    EXPECT_NE(log.find("Merge join deemed unsuitable"), std::string::npos) << log;
    EXPECT_EQ(lastStrategy, jsNestedLoop);
  }
}

}  // namespace

namespace {

TEST_F(MergeJoinTest, AgreesWithTheOtherStrategiesOnManyDuplicatesAndNulls) {
  // Keys 0..24 drawn with repeats, every seventh NULL; each table once
  // without and once with an index on its key.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return std::int32_t((seed >> 16) % 25);
  };
  std::vector<std::vector<std::int32_t>> lRows, rRows;
  for (std::int32_t i = 1; i <= 200; ++i) lRows.push_back({i, i % 7 == 0 ? kNull : next()});
  for (std::int32_t i = 1; i <= 150; ++i) rRows.push_back({1000 + i, i % 7 == 0 ? kNull : next()});
  TnxSqlTableProxy* l = Table(u"l", {u"lid", u"lk"}, lRows);
  TnxSqlTableProxy* r = Table(u"r", {u"rid", u"rk"}, rRows);
  TnxSqlTableProxy* li = Table(u"li", {u"lid2", u"lk2"}, lRows, {{u"ByLk2", {1}}});
  TnxSqlTableProxy* ri = Table(u"ri", {u"rid2", u"rk2"}, rRows, {{u"ByRk2", {1}}});
  struct Case {
    const char16_t* cond;
    TnxSqlTableProxy* left;
    TnxSqlTableProxy* right;
  };
  const Case cases[] = {
      {u"lk = rk", l, r},           {u"lk2 = rk2", li, ri},
      {u"lk = rk2", l, ri},         {u"lk2 = rk AND lid2 > 50 AND rid < 1100", li, r},
      {u"rk2 = lk2 AND rid2 > 1020", li, ri},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.cond));
    TnxSqlCondExp* cond = Cond(c.cond);
    const std::vector<std::string> nested = Join(cond, c.left, c.right, true, true);
    EXPECT_GT(nested.size(), 100u);
    EXPECT_EQ(lastStrategy, jsNestedLoop);
    EXPECT_EQ(Join(cond, c.left, c.right, true, false), nested);
    EXPECT_NE(Log().find("Merge join\n"), std::string::npos) << Log();
    EXPECT_EQ(lastStrategy, jsMergeJoin);
    EXPECT_EQ(Join(cond, c.left, c.right, false, true), nested);
    EXPECT_NE(Log().find("Hash join. Driving"), std::string::npos) << Log();
    EXPECT_EQ(lastStrategy, jsHashJoin);
  }
}

}  // namespace
