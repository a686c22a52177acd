// The plan tree printed without running the query: the join strategies with
// what decided them, the grouping roads, DISTINCT, TOP and the ORDER BY
// index walk; and the run that follows takes what the plan says.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlBaseContext.h"
#include "nxsqlEngine.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"

namespace {

using sqlharness::TSqlOutcome;

class PlanTextTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // a and b: join keys with duplicates; b has an index on its key, g one
    // on (gk, gv) for the groups and the order.
    Exec(u"CREATE TABLE a (ak INTEGER, av INTEGER)");
    Exec(u"CREATE TABLE b (bk INTEGER, bv INTEGER)");
    Exec(u"CREATE TABLE g (gk INTEGER, gv INTEGER, gw INTEGER)");
    Exec(u"INSERT INTO a VALUES (1, 10), (2, 20), (2, 21), (3, 30), (4, 40)");
    Exec(u"INSERT INTO b VALUES (1, 100), (2, 200), (2, 201), (5, 500), (6, 600), (7, 700)");
    Exec(u"INSERT INTO g VALUES (1, 1, 5), (1, 2, 6), (2, 1, 7), (3, 3, 8), (3, 4, 9)");
    Exec(u"CREATE INDEX byBk ON b (bk)");
    Exec(u"CREATE INDEX byGkGv ON g (gk, gv)");
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
  // Runs aPrepared with its parameter 0 and leaves the result open in aHeld
  // (read from aStream) while the runs that follow go on.
  void RunHeld(Prepared& aPrepared, TnxAbstractCursor*& aHeld, TnxMemoryStream& aStream) {
    SetParameter(aPrepared, nxtInt32, platform::Variant(std::int32_t(0)));
    ASSERT_EQ(aPrepared.Statement->ssExec(aHeld, omReadOnly, &aStream), 0);
    ASSERT_NE(aHeld, nullptr);
  }
  // The plan tree of the first SELECT of aQuery, prepared but not run, with
  // the hash join switched off when aNoHash.
  std::string Explain(const std::u16string& aQuery, bool aNoHash = false) {
    TnxAbstractStatement* s = nullptr;
    EXPECT_EQ(db_->StatementAlloc(s, 0), 0);
    struct FreeStatement {
      TnxAbstractStatement* s;
      ~FreeStatement() { TnxAbstractServerObject::Free(s); }
    } freeStatement{s};
    auto* statement = platform::objectAs<TnxSqlStatement>(s);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    const TnxResult code = statement->ssPrepare(stQuery, nxString(aQuery), prep.get());
    EXPECT_EQ(code, 0);
    if (code != 0) return {};
    TnxSqlSELECT* select = nullptr;
    statement->RootNode()->Traverse(
        [&select](TnxSqlNode* aNode, platform::TObject*) {
          if (!select) select = platform::objectAs<TnxSqlSELECT>(aNode);
        },
        nullptr, true);
    EXPECT_NE(select, nullptr);
    if (!select) return {};
    TnxOwned<TnxSqlContext> context(
        platform::create<TnxSqlContext>(statement->DatabaseProxy(), platform::now(), nullptr));
    context->DefineLocals({});
    context->SetValue(u"$SQL$NO_HASH_JOIN", platform::Variant(aNoHash ? 1 : 0), nullptr);
    const std::string text = platform::toUtf8(select->PlanText(context.get()));
    // Planned, not run: the SELECT holds no rows and its builder wrote none.
    EXPECT_EQ(select->ResultTable(), nullptr);
    if (select->RowBuilder()) {
      EXPECT_EQ(select->RowBuilder()->RecordsWritten, 0);
    }
    return text;
  }
  // Integer values for the "?" markers of a prepared statement, in order.
  static void SetInts(TnxSqlStatement* aStatement, const std::vector<std::int32_t>& aValues) {
    if (aValues.empty()) return;
    TnxSqlParamList params(aValues.size());
    for (std::size_t i = 0; i < aValues.size(); ++i) {
      const auto v = std::uint32_t(aValues[i]);
      params[i].piParamType = nxptInput;
      params[i].piDataType = nxtInt32;
      params[i].piData = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    }
    ASSERT_EQ(aStatement->ssSetParams(params, nullptr), 0);
  }
  // aQuery prepared afresh, run once with aValues.
  TSqlOutcome RunFresh(const std::u16string& aQuery, const std::vector<std::int32_t>& aValues) {
    Prepared p;
    Prepare(aQuery, p);
    SetInts(p.Statement, aValues);
    return RunPrepared(db_, p.Statement);
  }
  // The one parameter of a prepared query: aValue as aType.
  static void SetParameter(Prepared& aQuery, TnxFieldType aType, const platform::Variant& aValue) {
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = aType;
    nxVariantToBytes(aType, 0, 0, 0, aValue, params[0].piData);
    ASSERT_EQ(aQuery.Statement->ssSetParams(params, nullptr), 0);
  }
  static std::size_t Count(const std::string& aText, const std::string& aWhat) {
    std::size_t n = 0;
    for (std::size_t at = aText.find(aWhat); at != std::string::npos; at = aText.find(aWhat, at + 1)) ++n;
    return n;
  }
};

// A derived table binds by its columns: preparing the query and printing
// its plan make none of its rows (one of them fails the division); the run
// makes them, and a run after the printed plan has every row.
TEST_F(PlanTextTest, ADerivedTableBindsByItsColumnsAndTheRunMakesItsRows) {
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;  // empty: the run fails the division
  };
  const Case cases[] = {
      {u"SELECT z FROM (SELECT 10 / (ak - 4) AS z FROM a) d", {}},
      {u"SELECT z FROM (SELECT 100 / (ak + 1) AS z FROM a) d ORDER BY z", {"20", "25", "33", "33", "50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    Prepared p;
    Prepare(c.query, p);
    std::vector<TnxSqlSELECT*> selects;
    p.Statement->RootNode()->Traverse(
        [&selects](TnxSqlNode* aNode, platform::TObject*) {
          if (auto* s = platform::objectAs<TnxSqlSELECT>(aNode)) selects.push_back(s);
        },
        nullptr, true);
    ASSERT_EQ(selects.size(), 2u);
    TnxOwned<TnxSqlContext> context(
        platform::create<TnxSqlContext>(p.Statement->DatabaseProxy(), platform::now(), nullptr));
    context->DefineLocals({});
    std::string plan;
    EXPECT_NO_THROW(plan = platform::toUtf8(selects[0]->PlanText(context.get())));
    EXPECT_EQ(plan.rfind("Query: plain\n", 0), 0u) << plan;
    // The derived query read no record: it holds its columns, no row.
    const TnxSqlRowBuilder* inner = selects[1]->RowBuilder();
    EXPECT_TRUE(!inner || inner->RecordsWritten == 0);
    ASSERT_NE(selects[1]->ResultTable(), nullptr);
    EXPECT_EQ(selects[1]->ResultTable()->GetRecordCount(), 0u);
    const TSqlOutcome out = RunPrepared(db_, p.Statement);
    if (c.rows.empty()) {
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find("Division by 0"), std::string::npos) << out.Message;
    } else {
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(out.Rows, c.rows);
    }
  }
}

TEST_F(PlanTextTest, JoinStrategiesPrintWithWhatDecidedThem) {
  struct Case {
    const char16_t* query;
    bool noHash;
    std::string plan;
  };
  const Case cases[] = {
      // Equal keys of two tables: hashed, the smaller side drives; the pools
      // that cannot be had leave the join to the nested loop.
      {u"SELECT av, bv FROM a, b WHERE ak = bk", false,
       "Query: plain\n"
       "  Join: hash join\n"
       "  Hashed (driving) source: a\n"
       "  Probing source: b\n"
       "  Probing range index: byBk\n"
       "  Alternative: nested loop\n"},
      // The hash join switched off: the nested loop reaches b by its index.
      {u"SELECT av, bv FROM a, b WHERE ak = bk", true,
       "Query: plain\n"
       "  Join: nested loop (keyed)\n"
       "  Declined: hash join: Hashjoin disabled: $SQL$NO_HASH_JOIN = true\n"
       "  Term 1:\n"
       "    Table:a (Estimated records: 5)\n"
       "    no relation\n"
       "    Table:b (Estimated records: 6)\n"
       "    Index name:byBk\n"
       "    Primary relation:bk =  ak\n"},
      // A factor that relates the tables otherwise: no hash join.
      {u"SELECT av, bv FROM a, b WHERE ak = bk AND av + bv = 221", false,
       "Query: plain\n"
       "  Join: nested loop (keyed)\n"
       "  Declined: hash join: not a simple relation between the tables\n"
       "  Term 1:\n"
       "    Table:a (Estimated records: 5)\n"
       "    no relation\n"
       "    Table:b (Estimated records: 6)\n"
       "    Index name:byBk\n"
       "    Primary relation:bk =  ak\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    EXPECT_EQ(Explain(c.query, c.noHash), c.plan);
    // The run takes the strategy the plan printed.
    const TSqlOutcome out = Run((c.noHash ? u"SET $SQL$NO_HASH_JOIN = 1; " : u"") + std::u16string(c.query));
    ASSERT_EQ(out.Code, 0) << out.Message;
    const bool hashed = c.plan.find("Join: hash join") != std::string::npos;
    EXPECT_EQ(out.PlanOf(jsHashJoin) != nullptr, hashed);
    EXPECT_EQ(out.PlanOf(jsNestedLoop) != nullptr, !hashed);
  }
}

TEST_F(PlanTextTest, GroupingRoadsDistinctTopAndTheOrderIndexPrint) {
  struct Case {
    const char16_t* query;
    std::string plan;
  };
  const Case cases[] = {
      // Groups of a table without a fitting index: by hash, one set of
      // counters per group; counters that outgrow memory sort instead.
      {u"SELECT ak, COUNT(*) FROM a GROUP BY ak",
       "Query: grouped\n"
       "Groups: by hash, counters per group\n"
       "Groups alternative: by sorting the grouping table\n"
       "  Join: nested loop (FROM order)\n"},
      // An index leading with the group column gives the groups as runs.
      {u"SELECT gk, COUNT(*) FROM g GROUP BY gk",
       "Query: grouped\n"
       "Groups: along index byGkGv, counters per group\n"
       "Groups alternative: by sorting the grouping table\n"
       "  Join: nested loop (FROM order)\n"},
      // A median needs each group's values: the groups keep their rows.
      {u"SELECT ak, MED(av) FROM a GROUP BY ak",
       "Query: grouped\n"
       "Groups: by hash\n"
       "  Join: nested loop (FROM order)\n"},
      // The ORDER BY's order from an index walk; TOP stops the walk.
      {u"SELECT TOP 2 gk, gv FROM g ORDER BY gk, gv",
       "Query: plain\n"
       "Order: ORDER BY\n"
       "Top: 2, by the row builder\n"
       "  Join: nested loop (FROM order)\n"
       "  Order: along index byGkGv\n"},
      {u"SELECT TOP 2 gk, gv FROM g ORDER BY gk DESC NULLS LAST, gv DESC NULLS LAST",
       "Query: plain\n"
       "Order: ORDER BY\n"
       "Top: 2, by the row builder\n"
       "  Join: nested loop (FROM order)\n"
       "  Order: along index byGkGv (backwards)\n"},
      // No index gives the order: the rows are sorted, TOP cut after.
      {u"SELECT TOP 2 av FROM a ORDER BY av",
       "Query: plain\n"
       "Order: ORDER BY\n"
       "Top: 2, after ordering\n"
       "  Join: nested loop (FROM order)\n"
       "  Limit: left to the sort\n"},
      // DISTINCT along an index leading with the selected fields: no row
      // builder at all.
      {u"SELECT DISTINCT gk FROM g",
       "Query: plain\n"
       "Distinct: walk of index byGkGv\n"},
      {u"SELECT DISTINCT av FROM a",
       "Query: plain\n"
       "Distinct: copy without duplicates\n"
       "  Join: nested loop (FROM order)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    EXPECT_EQ(Explain(c.query), c.plan);
  }
}

TEST_F(PlanTextTest, MergeJoinSidesOfTextKeysAreTheirSortedCopies) {
  // Text keys of a table's own index order by its code page or locale, not
  // as the merge compares them: an indexed text side is walked through its
  // sorted copy, which holds the text as wide text; an integer key's index
  // is walked itself. (The inner join under an outer one keeps its own row
  // builder, which the verbose log shows.)
  Exec(u"CREATE TABLE ts (s VARCHAR(20), k INTEGER)");
  Exec(u"CREATE TABLE tw (s NVARCHAR(20), k INTEGER)");
  Exec(u"CREATE TABLE tv (s NVARCHAR(20), k INTEGER)");
  Exec(u"INSERT INTO ts VALUES ('カナ', 1), ('Ａ', 2), ('abc', 3)");
  Exec(u"INSERT INTO tw VALUES ('カナ', 10), ('Ａ', 20), ('亜', 30)");
  Exec(u"INSERT INTO tv VALUES ('Ａ', 7), ('亜', 8), ('ｱ', 9)");
  Exec(u"CREATE INDEX tsS ON ts (s)");
  Exec(u"CREATE INDEX twS ON tw (s)");
  struct Case {
    const char16_t* query;
    std::vector<std::string> sideIndex;
    std::vector<std::string> lines;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT av, bv, gw FROM a JOIN b ON ak = bk LEFT JOIN g ON av = gk",
       {"", "byBk"},
       {"  Join: merge join", "  Side a: sorted indirection table", "  Side b: join index byBk"},
       {"10|100|NULL", "20|200|NULL", "20|201|NULL", "21|200|NULL", "21|201|NULL"}},
      {u"SELECT x.k, y.k, gw FROM ts x JOIN ts y ON x.s = y.s LEFT JOIN g ON x.k = gw",
       {"", ""},
       {"  Join: merge join", "  Side ts (x): sorted indirection table", "  Side ts (y): sorted indirection table"},
       {"1|1|NULL", "2|2|NULL", "3|3|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Run(u"#L+ #V+ SET $SQL$NO_HASH_JOIN = 1; " + std::u16string(c.query));
    ASSERT_EQ(out.Code, 0) << out.Message;
    const sqlharness::TPlanSeen* merged = out.PlanOf(jsMergeJoin);
    ASSERT_NE(merged, nullptr) << out.Log;
    EXPECT_EQ(merged->SideIndex, c.sideIndex);
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = out.Log.find(line + "\n", at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << out.Log;
    }
    EXPECT_EQ(sqlharness::sorted(out.Rows), sqlharness::sorted(c.rows));
  }
  // Wide text keyed by the locale (the engine started with the locale fixes
  // off) would not sort in the order the merge compares: a side through its
  // sorted copy (tv has no index) makes the plan decline the merge join with
  // that reason, and the nested loop still meets the rows the comparison
  // calls equal.
  nxDisable30900LocaleFixes = true;
  struct Restore {
    ~Restore() { nxDisable30900LocaleFixes = false; }
  } restore;
  const TSqlOutcome out =
      Run(u"#L+ #V+ SET $SQL$NO_HASH_JOIN = 1; SELECT x.k, y.k, gw FROM tw x JOIN tv y ON x.s = y.s LEFT JOIN g ON x.k = gw");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.PlanOf(jsMergeJoin), nullptr);
  EXPECT_NE(out.Log.find("  Declined: merge join: Join text keys sort otherwise than they compare. Can't use merge join\n"),
            std::string::npos)
      << out.Log;
  EXPECT_EQ(sqlharness::sorted(out.Rows), (std::vector<std::string>{"20|7|NULL", "30|8|NULL"}));
}

TEST_F(PlanTextTest, TheUnplannedLoopsLevelOrderPrints) {
  // A sub-query factor that reads a alone: a is read outermost, so that the
  // factor is tested once per row of a.
  const char16_t* query = u"SELECT av, bv FROM a, b WHERE av < bv AND EXISTS (SELECT * FROM g WHERE gk = ak)";
  EXPECT_EQ(Explain(query),
            "Query: plain\n"
            "  Join: nested loop (levels reordered)\n"
            "  Declined: hash join: not a simple relation between the tables\n"
            "  Term 1:\n"
            "    Table:a (Estimated records: 5)\n"
            "    no relation\n"
            "    Table:b (Estimated records: 6)\n"
            "    no relation\n"
            "  Levels (outermost first): a, b\n");
  const TSqlOutcome out = Run(query);
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows.size(), 24u);
}

TEST_F(PlanTextTest, TheVerboseLogPrintsThePlan) {
  const TSqlOutcome out = Run(u"#L+ #V+ SELECT av, bv FROM a, b WHERE ak = bk");
  ASSERT_EQ(out.Code, 0) << out.Message;
  // Each line in its place: the row build's plan before its rows, the
  // query's after them.
  std::size_t at = 0;
  for (const char* line : {"Row build plan:", "  Join: hash join", "  Hashed (driving) source: a",
                           "Rows that are matching", "Query plan:", "  Query: plain"}) {
    at = out.Log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << out.Log;
  }
}

// A prepared query plans when it first runs and runs that plan again: the
// verbose log prints "Row build plan:" once, and a correlated sub-query's
// row builder plans once for all the outer rows. An index the plan reads
// that is dropped makes it plan again, and the rows stay right.
TEST_F(PlanTextTest, APreparedQueryPlansOnceUntilAnIndexItReadsIsGone) {
  struct Case {
    const char16_t* query;
    TnxSqlJoinStrategy strategy;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT av, bv FROM a, b WHERE ak = bk", jsHashJoin, {"10|100", "20|200", "20|201", "21|200", "21|201"}},
      // Not a simple relation: the nested loop reaches b through byBk.
      {u"SELECT av, bv FROM a, b WHERE bk = ak + 0", jsNestedLoop,
       {"10|100", "20|200", "20|201", "21|200", "21|201"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    Prepared p;
    Prepare(u"#L+ #V+ " + std::u16string(c.query), p);
    for (int run = 0; run < 3; ++run) {
      const TSqlOutcome out = RunPrepared(db_, p.Statement);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(sqlharness::sorted(out.Rows), c.rows);
      EXPECT_EQ(Count(out.Log, "Row build plan:"), run == 0 ? 1u : 0u) << "run " << run << "\n" << out.Log;
      const sqlharness::TPlanSeen* plan = out.PlanOf(c.strategy);
      ASSERT_NE(plan, nullptr) << out.Log;
      EXPECT_EQ(plan->PlansMade, 1);
    }
    Exec(u"DROP INDEX b.byBk");
    const TSqlOutcome out = RunPrepared(db_, p.Statement);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sqlharness::sorted(out.Rows), c.rows);
    EXPECT_EQ(Count(out.Log, "Row build plan:"), 1u) << out.Log;
    Exec(u"CREATE INDEX byBk ON b (bk)");
  }
  // Five outer rows, one plan of the sub-query's rows.
  Prepared p;
  Prepare(u"SELECT ak, (SELECT COUNT(*) FROM b WHERE bk = ak) FROM a", p);
  const TSqlOutcome out = RunPrepared(db_, p.Statement);
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(sqlharness::sorted(out.Rows), (std::vector<std::string>{"1|1", "2|2", "2|2", "3|0", "4|0"}));
  ASSERT_EQ(out.Plans.size(), 2u);
  for (const sqlharness::TPlanSeen& plan : out.Plans) EXPECT_EQ(plan.PlansMade, 1);
}

// A prepared query over a JOIN-written join (inner with USING, outer, nested)
// or a derived table keeps its binding and the plans of every row builder
// from one run to the next: "Row build plan:" is logged in the first run
// only, and each builder has planned once.
TEST_F(PlanTextTest, APreparedJoinOrDerivedTableKeepsItsPlans) {
  Exec(u"CREATE TABLE c (ak INTEGER, cv INTEGER)");
  Exec(u"INSERT INTO c VALUES (1, 1000), (2, 2000), (4, 4000), (8, 8000)");
  const char16_t* const queries[] = {
      u"SELECT av, cv FROM a JOIN c USING (ak)",
      u"SELECT av, bv FROM a JOIN b ON ak = bk OR av = bv",
      u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk",
      u"SELECT av, bv FROM a RIGHT JOIN b ON ak = bk",
      u"SELECT av, bv FROM a FULL JOIN b ON ak = bk",
      u"SELECT av, x.bv FROM a, (SELECT bk, bv FROM b WHERE bv < 650) x WHERE ak = x.bk",
      u"SELECT av, bv, cv FROM (a LEFT JOIN b ON ak = bk) LEFT JOIN c ON a.ak = c.ak",
      u"SELECT av, bv, cv FROM a LEFT JOIN (b JOIN c ON bk = c.ak) ON a.ak = bk",
      // The nested loop adds an index to a stored table, a copy of its keys.
      u"SET $SQL$NO_HASH_JOIN = 1; SELECT av, cv FROM a, c WHERE a.ak = c.ak AND cv = av * 100",
  };
  for (const char16_t* query : queries) {
    SCOPED_TRACE(platform::toUtf8(query));
    const TSqlOutcome fresh = Run(query);
    ASSERT_EQ(fresh.Code, 0) << fresh.Message;
    Prepared p;
    Prepare(u"#L+ #V+ " + std::u16string(query), p);
    std::size_t builders = 0;
    for (int run = 0; run < 3; ++run) {
      const TSqlOutcome out = RunPrepared(db_, p.Statement);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(sqlharness::sorted(out.Rows), sqlharness::sorted(fresh.Rows));
      if (run == 0) builders = Count(out.Log, "Row build plan:");
      EXPECT_EQ(Count(out.Log, "Row build plan:"), run == 0 ? builders : 0u) << "run " << run << "\n" << out.Log;
      EXPECT_EQ(out.Plans.size(), builders) << "run " << run;
      for (const sqlharness::TPlanSeen& plan : out.Plans) EXPECT_EQ(plan.PlansMade, 1) << "run " << run;
    }
    EXPECT_GE(builders, 1u);
  }
}

// A prepared query whose parameter sits in a derived table, in an outer
// join's ON condition or in TOP (of a join or of one table) keeps its plans, and each run answers with
// its own value as the text with that value written in does.
TEST_F(PlanTextTest, AKeptPlanReadsEachRunsParameter) {
  const char16_t* const queries[] = {
      u"SELECT av, x.bv FROM a, (SELECT bk, bv FROM b WHERE bv < ?) x WHERE ak = x.bk",
      u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk AND bv > ?",
      u"SELECT av, bv FROM a FULL JOIN b ON ak = bk AND bv > ?",
      u"SELECT TOP ? av, bv FROM a LEFT JOIN b ON ak = bk ORDER BY av, bv",
      u"SELECT TOP ? av FROM a ORDER BY av",
  };
  for (const char16_t* query : queries) {
    SCOPED_TRACE(platform::toUtf8(query));
    Prepared p;
    Prepare(u"#L+ #V+ " + std::u16string(query), p);
    for (const std::int32_t value : {150, 0, 650, 3}) {
      SCOPED_TRACE(value);
      SetParameter(p, nxtInt32, platform::Variant(value));
      const TSqlOutcome kept = RunPrepared(db_, p.Statement);
      ASSERT_EQ(kept.Code, 0) << kept.Message;
      std::u16string written = query;
      written.replace(written.find(u'?'), 1, platform::fromUtf8(std::to_string(value)));
      const TSqlOutcome fresh = Run(written);
      ASSERT_EQ(fresh.Code, 0) << fresh.Message;
      EXPECT_EQ(sqlharness::sorted(kept.Rows), sqlharness::sorted(fresh.Rows));
      for (const sqlharness::TPlanSeen& plan : kept.Plans) EXPECT_EQ(plan.PlansMade, 1);
    }
  }
}

// A parameter given with another type than before types its columns
// afresh: the query binds again (a derived table's rows then come in a table
// of other columns, and a join over it binds again too) and answers with
// the new value.
TEST_F(PlanTextTest, AParameterOfAnotherTypeBindsItsQueryAgain) {
  const char16_t* const queries[] = {
      u"SELECT ? AS v, bv FROM b WHERE bk = 2",
      u"SELECT av, x.v FROM a, (SELECT ? AS v FROM b WHERE bk = 1) x WHERE ak < 3",
      u"SELECT av, x.v FROM a LEFT JOIN (SELECT ? AS v, bk FROM b) x ON ak = x.bk",
  };
  struct Value {
    TnxFieldType type;
    platform::Variant value;
    const char16_t* written;
  };
  const Value values[] = {
      {nxtInt32, platform::Variant(std::int32_t(7)), u"7"},
      {nxtWideString, platform::Variant(nxString(u"seven")), u"'seven'"},
      {nxtWideString, platform::Variant(nxString(u"seven hundred and seventy-seven")),
       u"'seven hundred and seventy-seven'"},
      {nxtInt32, platform::Variant(std::int32_t(8)), u"8"},
  };
  for (const char16_t* query : queries) {
    SCOPED_TRACE(platform::toUtf8(query));
    Prepared p;
    Prepare(query, p);
    for (const Value& v : values) {
      SCOPED_TRACE(platform::toUtf8(v.written));
      SetParameter(p, v.type, v.value);
      const TSqlOutcome kept = RunPrepared(db_, p.Statement);
      ASSERT_EQ(kept.Code, 0) << kept.Message;
      std::u16string written = query;
      written.replace(written.find(u'?'), 1, v.written);
      const TSqlOutcome fresh = Run(written);
      ASSERT_EQ(fresh.Code, 0) << fresh.Message;
      EXPECT_EQ(sqlharness::sorted(kept.Rows), sqlharness::sorted(fresh.Rows));
    }
  }
}

// A plan made for the rows of one moment gives the rows of every later one:
// each prepared query runs again after the tables change under it (empty
// then full, full then empty, one row then many, on either side of each
// join) and answers as the same text planned afresh does, both with each
// change committed and within one open transaction.
TEST_F(PlanTextTest, AKeptPlanGivesTheRowsOfEachMoment) {
  Exec(u"CREATE TABLE c (ak INTEGER, cv INTEGER)");
  struct Case {
    const char16_t* query;
    bool ordered;  // compared in order
  };
  const Case cases[] = {
      {u"SELECT av, bv FROM a, b WHERE ak = bk", false},
      {u"SELECT av, bv FROM a JOIN b ON ak = bk", false},
      {u"SELECT av, bv FROM a JOIN b ON ak = bk WHERE bv > 150", false},
      {u"SELECT av, bv FROM a LEFT JOIN b ON ak = bk", false},
      {u"SELECT av, bv FROM b RIGHT JOIN a ON ak = bk", false},
      {u"SELECT av, bv FROM a, b WHERE bk = ak + 0", false},
      {u"SELECT av, bv FROM a, b WHERE ak = bk OR bv = av * 10", false},
      {u"SELECT ak, (SELECT COUNT(*) FROM b WHERE bk = ak) FROM a", false},
      {u"SELECT av FROM a WHERE EXISTS (SELECT * FROM b WHERE bk = ak)", false},
      {u"SELECT bk, COUNT(*), SUM(bv) FROM b GROUP BY bk", false},
      {u"SELECT COUNT(*) FROM a, b WHERE ak = bk", false},
      {u"SELECT TOP 3 bk, bv FROM b ORDER BY bk DESC, bv DESC", true},
      {u"SELECT TOP 2 av, bv FROM a, b WHERE ak = bk ORDER BY av, bv", true},
      {u"SELECT av, cv FROM a JOIN c USING (ak)", false},
      {u"SELECT av, bv FROM a JOIN b ON ak = bk OR av = bv", false},
      {u"SELECT av, bv FROM a FULL JOIN b ON ak = bk", false},
      {u"SELECT av, x.bv FROM a, (SELECT bk, bv FROM b WHERE bv < 650) x WHERE ak = x.bk", false},
      {u"SELECT x.bk, COUNT(*) FROM (SELECT bk FROM b UNION ALL SELECT ak FROM a) x GROUP BY x.bk", false},
      {u"SELECT av, bv, cv FROM (a LEFT JOIN b ON ak = bk) LEFT JOIN c ON a.ak = c.ak", false},
      {u"SELECT av, bv, cv FROM a LEFT JOIN (b JOIN c ON bk = c.ak) ON a.ak = bk", false},
      {u"SELECT av, x.cv FROM a FULL JOIN (SELECT ak, cv FROM c) x ON a.ak = x.ak", false},
      {u"SET $SQL$NO_HASH_JOIN = 1; SELECT av, cv FROM a, c WHERE a.ak = c.ak AND cv = av * 100", false},
  };
  const auto many = [](const char16_t* aTable, int aFirst) {
    std::u16string text = u"INSERT INTO " + std::u16string(aTable) + u" VALUES (2, 299)";
    for (int k = 0; k < 60; ++k)
      text += u", (" + platform::fromUtf8(std::to_string(k % 9)) + u", " +
              platform::fromUtf8(std::to_string(aFirst + k)) + u")";
    return text;
  };
  const std::u16string moments[] = {
      u"DELETE FROM b",                                                                     // b empty
      u"INSERT INTO b VALUES (1, 100), (2, 200), (2, 201), (5, 500), (6, 600), (7, 700)",  // full
      u"DELETE FROM a",                                                                     // a empty
      u"INSERT INTO a VALUES (1, 10), (2, 20), (2, 21), (3, 30), (4, 40)",                  // full again
      u"DELETE FROM b WHERE bv <> 200",                                                     // one row
      many(u"b", 1000),
      u"DELETE FROM a WHERE av <> 20",  // one row on the other side
      many(u"a", 3000),
      u"INSERT INTO c VALUES (1, 1000), (2, 2000), (4, 4000), (8, 8000)",
      many(u"c", 5000),
      u"DELETE FROM c WHERE cv > 2000",
  };
  const auto reset = [this] {
    Exec(u"DELETE FROM a");
    Exec(u"DELETE FROM b");
    Exec(u"DELETE FROM c");
    Exec(u"INSERT INTO a VALUES (1, 10), (2, 20), (2, 21), (3, 30), (4, 40)");
    Exec(u"INSERT INTO b VALUES (1, 100), (2, 200), (2, 201), (5, 500), (6, 600), (7, 700)");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    for (const bool inTransaction : {false, true}) {
      SCOPED_TRACE(inTransaction ? "in one transaction" : "each change committed");
      reset();
      Prepared p;
      Prepare(c.query, p);
      if (inTransaction) {
        ASSERT_EQ(db_->TransactionStart(false, false), 0);
      }
      for (const std::u16string& moment : moments) {
        SCOPED_TRACE(platform::toUtf8(moment).substr(0, 40));
        Exec(moment);
        const TSqlOutcome kept = RunPrepared(db_, p.Statement);
        ASSERT_EQ(kept.Code, 0) << kept.Message;
        const TSqlOutcome fresh = Run(c.query);
        ASSERT_EQ(fresh.Code, 0) << fresh.Message;
        if (c.ordered)
          EXPECT_EQ(kept.Rows, fresh.Rows);
        else
          EXPECT_EQ(sqlharness::sorted(kept.Rows), sqlharness::sorted(fresh.Rows));
      }
      if (inTransaction) {
        EXPECT_EQ(db_->TransactionRollback(), 0);
      }
    }
  }
}

// The query block's plan is made once per binding: a prepared query run
// again takes it as it is, whatever the data did in between; a change to
// the indexes of its sources binds the statement again, whose new binding
// makes its plan once, and the rows stay right.
TEST_F(PlanTextTest, ABlockPlanIsMadeOncePerBindingAndAgainAfterTheIndexesChange) {
  struct Case {
    const char16_t* query;
    const char16_t* change;  // a schema change under the query's source
    const char16_t* undo;
    bool ordered;  // the rows compared in order
  };
  const Case cases[] = {
      {u"SELECT ak, COUNT(*) FROM a GROUP BY ak", u"CREATE INDEX byAk ON a (ak)", u"DROP INDEX a.byAk", true},
      {u"SELECT gk, COUNT(*) FROM g GROUP BY gk", u"DROP INDEX g.byGkGv", u"CREATE INDEX byGkGv ON g (gk, gv)", true},
      {u"SELECT ak, MED(av) FROM a GROUP BY ak", u"CREATE INDEX byAk ON a (ak)", u"DROP INDEX a.byAk", true},
      {u"SELECT DISTINCT gk FROM g", u"DROP INDEX g.byGkGv", u"CREATE INDEX byGkGv ON g (gk, gv)", false},
      {u"SELECT TOP 2 gk, gv FROM g ORDER BY gk, gv", u"DROP INDEX g.byGkGv", u"CREATE INDEX byGkGv ON g (gk, gv)",
       true},
      {u"SELECT COUNT(*) FROM g", u"DROP INDEX g.byGkGv", u"CREATE INDEX byGkGv ON g (gk, gv)", true},
      {u"SELECT gk FROM g WHERE 1 = 0", u"DROP INDEX g.byGkGv", u"CREATE INDEX byGkGv ON g (gk, gv)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    Prepared p;
    Prepare(c.query, p);
    const std::int64_t bound = p.Statement->Bindings();
    const auto check = [&](std::int64_t aBindings) {
      const TSqlOutcome kept = RunPrepared(db_, p.Statement);
      ASSERT_EQ(kept.Code, 0) << kept.Message;
      ASSERT_EQ(kept.BlockPlans.size(), 1u);
      EXPECT_EQ(kept.BlockPlans[0], 1);
      EXPECT_EQ(p.Statement->Bindings() - bound, aBindings);
      const TSqlOutcome fresh = Run(c.query);
      ASSERT_EQ(fresh.Code, 0) << fresh.Message;
      EXPECT_EQ(c.ordered ? kept.Rows : sqlharness::sorted(kept.Rows),
                c.ordered ? fresh.Rows : sqlharness::sorted(fresh.Rows));
    };
    check(0);
    Exec(u"INSERT INTO a VALUES (9, 90), (9, 91)");
    Exec(u"INSERT INTO g VALUES (9, 9, 9), (9, 8, 7)");
    check(0);
    Exec(u"DELETE FROM a WHERE ak = 9");
    Exec(u"DELETE FROM g WHERE gk = 9");
    check(0);
    Exec(c.change);
    check(1);
    check(1);
    Exec(c.undo);
    check(2);
  }
}

// A kept block plan gives the rows of every later moment: each prepared
// query (grouping roads, DISTINCT, TOP from a parameter, the ORDER BY's
// index walk, the record count, a WHERE static by a parameter) runs after
// the tables change under it (empty, one row, many) with new parameter
// values, and answers as the same text prepared afresh.
TEST_F(PlanTextTest, AKeptBlockPlanGivesTheRowsOfEachMoment) {
  struct Case {
    const char16_t* query;
    std::int32_t markers;  // its "?" markers, each given the moment's value
    bool ordered;
  };
  const Case cases[] = {
      {u"SELECT ak, COUNT(*), SUM(av) FROM a GROUP BY ak", 0, true},
      {u"SELECT gk, COUNT(*), MAX(gw) FROM g GROUP BY gk", 0, true},
      {u"SELECT ak, MED(av) FROM a GROUP BY ak", 0, true},
      {u"SELECT gk, SUM(gw) FROM g WHERE ? = 1 GROUP BY gk", 1, true},
      {u"SELECT DISTINCT gk FROM g", 0, false},
      {u"SELECT DISTINCT av FROM a", 0, false},
      {u"SELECT TOP ? gk, gv FROM g ORDER BY gk, gv", 1, true},
      {u"SELECT TOP ? av FROM a ORDER BY av DESC", 1, true},
      {u"SELECT gk, gv FROM g ORDER BY gk DESC NULLS LAST, gv DESC NULLS LAST", 0, true},
      {u"SELECT COUNT(*) FROM g", 0, true},
      {u"SELECT COUNT(*), SUM(gw) FROM g WHERE ? = 1", 1, true},
      {u"SELECT gk, gw FROM g WHERE ? = 1", 1, false},
      {u"SELECT gk FROM g WHERE 1 = 0", 0, true},
  };
  std::u16string manyA = u"INSERT INTO a VALUES (0, 0)";
  std::u16string manyG = u"INSERT INTO g VALUES (0, 0, 0)";
  for (int k = 1; k < 60; ++k) {
    const std::u16string n = platform::fromUtf8(std::to_string(k));
    const std::u16string m = platform::fromUtf8(std::to_string(k % 7));
    manyA += u", (" + m + u", " + n + u")";
    manyG += u", (" + m + u", " + n + u", " + platform::fromUtf8(std::to_string(k % 5)) + u")";
  }
  struct Moment {
    std::vector<std::u16string> change;
    std::int32_t value;  // for every marker
  };
  const Moment moments[] = {
      {{u"DELETE FROM a", u"DELETE FROM g"}, 1},
      {{u"INSERT INTO a VALUES (5, 50)", u"INSERT INTO g VALUES (5, 5, 5)"}, 2},
      {{manyA, manyG}, 0},
      {{}, 1},
      {{u"DELETE FROM a WHERE av > 0", u"DELETE FROM g WHERE gv > 0"}, 3},
      {{u"INSERT INTO a VALUES (1, 10), (2, 20), (2, 21), (3, 30), (4, 40)"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    Prepared p;
    Prepare(c.query, p);
    for (const Moment& moment : moments) {
      SCOPED_TRACE(moment.value);
      for (const std::u16string& change : moment.change) Exec(change);
      const std::vector<std::int32_t> values(std::size_t(c.markers), moment.value);
      SetInts(p.Statement, values);
      const TSqlOutcome kept = RunPrepared(db_, p.Statement);
      ASSERT_EQ(kept.Code, 0) << kept.Message;
      const TSqlOutcome fresh = RunFresh(c.query, values);
      ASSERT_EQ(fresh.Code, 0) << fresh.Message;
      if (c.ordered)
        EXPECT_EQ(kept.Rows, fresh.Rows);
      else
        EXPECT_EQ(sqlharness::sorted(kept.Rows), sqlharness::sorted(fresh.Rows));
    }
    Exec(u"DELETE FROM a");
    Exec(u"DELETE FROM g");
    Exec(u"INSERT INTO a VALUES (1, 10), (2, 20), (2, 21), (3, 30), (4, 40)");
    Exec(u"INSERT INTO g VALUES (1, 1, 5), (1, 2, 6), (2, 1, 7), (3, 3, 8), (3, 4, 9)");
  }
}

// A grouping planned while its rows fit in memory, whose rows outgrow the
// bound later: the kept plan's road gives up before it reads, the grouping
// table takes over, and nothing is planned again.
TEST_F(PlanTextTest, AKeptGroupingTakesItsAlternativeWhenItsRowsOutgrowMemory) {
  const std::uint64_t before = std::exchange(sql_->Switches().GroupByHashMemoryLimit, std::uint64_t(4096));
  struct Restore {
    TnxSqlEngine* sql;
    std::uint64_t v;
    ~Restore() { sql->Switches().GroupByHashMemoryLimit = v; }
  } restore{sql_, before};
  std::u16string many = u"INSERT INTO a VALUES (100, 0)";
  for (int k = 101; k < 500; ++k)
    many += u", (" + platform::fromUtf8(std::to_string(k)) + u", " + platform::fromUtf8(std::to_string(k)) + u")";
  struct Case {
    const char16_t* query;
    bool accumulate;
  };
  for (const Case c : {Case{u"SELECT ak, MED(av) FROM a GROUP BY ak", false},
                       Case{u"SELECT ak, COUNT(*), SUM(av) FROM a GROUP BY ak", true}}) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    Prepared p;
    Prepare(u"#L+ #V+ " + std::u16string(c.query), p);
    const TSqlOutcome small = RunPrepared(db_, p.Statement);
    ASSERT_EQ(small.Code, 0) << small.Message;
    ASSERT_EQ(small.Selects.size(), 1u);
    EXPECT_EQ(small.Selects[0].Grouping, sgHash);
    EXPECT_EQ(small.Selects[0].Accumulate, c.accumulate);
    EXPECT_NE(small.Log.find("Grouping by hash"), std::string::npos) << small.Log;
    Exec(many);
    const TSqlOutcome large = RunPrepared(db_, p.Statement);
    ASSERT_EQ(large.Code, 0) << large.Message;
    ASSERT_EQ(large.Selects.size(), 1u);
    EXPECT_EQ(large.Selects[0].Grouping, sgSort);
    EXPECT_EQ(large.Log.find("Grouping by hash"), std::string::npos) << large.Log;
    EXPECT_EQ(large.BlockPlans, (std::vector<std::int64_t>{1}));
    const TSqlOutcome fresh = Run(c.query);
    ASSERT_EQ(fresh.Code, 0) << fresh.Message;
    EXPECT_EQ(large.Rows, fresh.Rows);
    EXPECT_EQ(large.Rows.size(), 404u);
    Exec(u"DELETE FROM a WHERE ak >= 100");
  }
}

// A hash join whose pools cannot be had runs the plan made with it without
// the hash join: the right rows, and no plan made while running, whether the
// plan was kept from an earlier run or made for this one.
TEST_F(PlanTextTest, AHashJoinRefusedItsPoolsRunsThePlannedAlternative) {
  const std::vector<std::string> rows{"10|100", "20|200", "20|201", "21|200", "21|201"};
  const std::u16string query = u"#L+ #V+ SELECT av, bv FROM a, b WHERE ak = bk";
  Prepared p;
  Prepare(query, p);
  const TSqlOutcome pooled = RunPrepared(db_, p.Statement);
  ASSERT_EQ(pooled.Code, 0) << pooled.Message;
  EXPECT_EQ(sqlharness::sorted(pooled.Rows), rows);
  EXPECT_EQ(pooled.Log.find("Hash join failed"), std::string::npos) << pooled.Log;
  struct Refuse {
    TnxSqlEngine* sql;
    explicit Refuse(TnxSqlEngine* aSql) : sql(aSql) { sql->Hooks().Seams.RefuseHashJoinPools = true; }
    ~Refuse() { sql->Hooks().Seams.RefuseHashJoinPools = false; }
  } refuse(sql_);
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept plan" : "fresh plan");
    const TSqlOutcome out = kept ? RunPrepared(db_, p.Statement) : Run(query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sqlharness::sorted(out.Rows), rows);
    EXPECT_NE(out.Log.find("Hash join failed"), std::string::npos) << out.Log;
    EXPECT_NE(out.Log.find("Binary hash join execution failed"), std::string::npos) << out.Log;
    // The kept plan is still the hash join, with its alternative; only the
    // first run of the prepared query planned.
    const sqlharness::TPlanSeen* plan = out.PlanOf(jsHashJoin);
    ASSERT_NE(plan, nullptr) << out.Log;
    EXPECT_EQ(plan->PlansMade, 1);
    EXPECT_EQ(Count(out.Log, "Row build plan:"), kept ? 1u : 2u) << out.Log;
  }
}

// TOP from a marker takes each run's value: a prepared query run again with
// another value, and a statement that takes the tree an earlier one left
// (its marker must read the new statement's values, not the old list).
TEST_F(PlanTextTest, TopFromAMarkerTakesTheValueOfEachRun) {
  const std::u16string query = u"SELECT TOP ? gk, gv FROM g ORDER BY gk, gv";
  const std::vector<std::string> all{"1|1", "1|2", "2|1", "3|3", "3|4"};
  const auto first = [&](std::int32_t n) { return std::vector<std::string>(all.begin(), all.begin() + n); };
  {
    Prepared p;
    Prepare(query, p);
    for (const std::int32_t n : {1, 3, 0, 5, 2}) {
      SCOPED_TRACE(n);
      SetInts(p.Statement, {n});
      const TSqlOutcome out = RunPrepared(db_, p.Statement);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(out.Rows, first(n));
    }
  }
  // Each statement goes before the next one comes: from the second on, the
  // tree is one the engine kept.
  for (const std::int32_t n : {4, 1, 2, 3}) {
    SCOPED_TRACE(n);
    const TSqlOutcome out = RunFresh(query, {n});
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, first(n));
  }
}

// Each execution of a join has a run state of its own: a prepared hash join
// whose pools are refused in one run takes its alternative in that run only,
// its side filter reads each run's value, and a result the caller still
// holds keeps the rows of the run that made it.
TEST_F(PlanTextTest, EachExecutionOfAJoinHasARunStateOfItsOwn) {
  const std::u16string query = u"#L+ SELECT av, bv FROM a, b WHERE ak = bk AND bv > ?";
  struct Step {
    std::int32_t value;
    bool refused;  // the hash join's pools cannot be had in this run
  };
  const Step steps[] = {{150, true}, {0, false}, {200, true}, {200, false}, {99, true}, {0, true}, {150, false}};
  struct Refuse {
    TnxSqlEngine* sql;
    void Set(bool aOn) { sql->Hooks().Seams.RefuseHashJoinPools = aOn; }
    ~Refuse() { Set(false); }
  } refuse{sql_};
  Prepared p;
  Prepare(query, p);
  // The first run's result stays open through the runs that follow.
  TnxAbstractCursor* held = nullptr;
  TnxOwned<TnxMemoryStream> heldStream(platform::create<TnxMemoryStream>());
  ASSERT_NO_FATAL_FAILURE(RunHeld(p, held, *heldStream));
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.value << (s.refused ? " refused" : " pooled"));
    refuse.Set(s.refused);
    SetParameter(p, nxtInt32, platform::Variant(s.value));
    const TSqlOutcome out = RunPrepared(db_, p.Statement);
    refuse.Set(false);
    ASSERT_EQ(out.Code, 0) << out.Message;
    std::u16string written = query.substr(query.find(u"SELECT"));
    written.replace(written.find(u'?'), 1, platform::fromUtf8(std::to_string(s.value)));
    const TSqlOutcome fresh = Run(written);
    ASSERT_EQ(fresh.Code, 0) << fresh.Message;
    EXPECT_EQ(sqlharness::sorted(out.Rows), sqlharness::sorted(fresh.Rows));
    EXPECT_EQ(out.Log.find("Hash join failed") != std::string::npos, s.refused) << out.Log;
    const sqlharness::TPlanSeen* plan = out.PlanOf(jsHashJoin);
    ASSERT_NE(plan, nullptr) << out.Log;
    EXPECT_EQ(plan->PlansMade, 1);
  }
  TSqlOutcome first;
  ReadExecuted(db_, p.Statement, held, *heldStream, first);
  EXPECT_EQ(sqlharness::sorted(first.Rows), (std::vector<std::string>{"10|100", "20|200", "20|201", "21|200", "21|201"}));
}

// A derived table's rows are each execution's own: a prepared query whose
// derived table (of a join's side, an outer join's, a sub-query's, one
// read per outer row) reads a parameter answers each run, and each run after
// its tables changed, as the text with that value written in does, while the
// first run's result stays open and keeps its rows; a value that makes a
// derived row divide by zero fails that run alone, when its rows are made.
TEST_F(PlanTextTest, ADerivedTablesRowsAreEachExecutionsOwn) {
  struct Case {
    const char16_t* query;
    std::vector<std::string> first;  // the rows of the held run (value 0)
  };
  const Case cases[] = {
      {u"SELECT z FROM (SELECT 100 / (ak - ?) AS z FROM a) d", {"100", "25", "33", "50", "50"}},
      {u"SELECT av, x.bv FROM a JOIN (SELECT bk, bv + 0 * (100 / (bk - ?)) AS bv FROM b) x ON ak = x.bk",
       {"10|100", "20|200", "20|201", "21|200", "21|201"}},
      {u"SELECT av, x.bv FROM a LEFT JOIN (SELECT bk, bv FROM b WHERE bv > 100 / (bk - ?)) x ON ak = x.bk",
       {"10|NULL", "20|200", "20|201", "21|200", "21|201", "30|NULL", "40|NULL"}},
      {u"SELECT ak, (SELECT COUNT(*) FROM (SELECT bk FROM b WHERE bv > 100 / (bk - ?)) d WHERE d.bk = ak) FROM a",
       {"1|0", "2|2", "2|2", "3|0", "4|0"}},
      {u"SELECT ak, (SELECT MAX(d.v) FROM (SELECT bv AS v FROM b WHERE bk = a.ak AND bv > 100 / (bk - ?)) d) FROM a",
       {"1|NULL", "2|201", "2|201", "3|NULL", "4|NULL"}},
  };
  // Between the runs: a value, or a change of b with the value 0.
  struct Step {
    std::int32_t value;
    const char16_t* change;
  };
  const Step steps[] = {{150, nullptr},
                        {2, nullptr},
                        {0, u"INSERT INTO b VALUES (3, 300), (4, 400)"},
                        {7, nullptr},
                        {0, u"DELETE FROM b WHERE bk IN (3, 4)"},
                        {-5, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    Prepared p;
    Prepare(c.query, p);
    TnxAbstractCursor* held = nullptr;
    TnxOwned<TnxMemoryStream> heldStream(platform::create<TnxMemoryStream>());
    ASSERT_NO_FATAL_FAILURE(RunHeld(p, held, *heldStream));
    for (const Step& s : steps) {
      SCOPED_TRACE(testing::Message() << s.value << (s.change ? " after a change" : ""));
      if (s.change) Exec(s.change);
      SetParameter(p, nxtInt32, platform::Variant(s.value));
      const TSqlOutcome kept = RunPrepared(db_, p.Statement);
      std::u16string written = c.query;
      written.replace(written.find(u'?'), 1, u"(" + platform::fromUtf8(std::to_string(s.value)) + u")");
      const TSqlOutcome fresh = Run(written);
      EXPECT_EQ(kept.Code != 0, fresh.Code != 0) << kept.Message << " / " << fresh.Message;
      if (fresh.Code != 0) {
        EXPECT_NE(kept.Message.find("Division by 0"), std::string::npos) << kept.Message;
        continue;
      }
      EXPECT_EQ(sqlharness::sorted(kept.Rows), sqlharness::sorted(fresh.Rows));
    }
    TSqlOutcome first;
    ReadExecuted(db_, p.Statement, held, *heldStream, first);
    EXPECT_EQ(sqlharness::sorted(first.Rows), c.first);
  }
}

}  // namespace
