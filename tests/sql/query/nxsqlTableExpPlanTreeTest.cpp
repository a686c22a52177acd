// The plan tree of a whole statement: sub-queries, derived tables, joined
// tables and set operations as nodes and as EXPLAIN's rows; the run takes
// the plan printed; the tree is kept with the statement's binding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlEngine.h"
#include "nxsqlTableExpPlanTree.h"
#include "nxsrServerEngineTransaction.h"

namespace {

using sqlharness::TSqlOutcome;

class PlanTreeTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    Exec(u"CREATE TABLE a (ak INTEGER, av INTEGER)");
    Exec(u"CREATE TABLE b (bk INTEGER, bv INTEGER)");
    Exec(u"INSERT INTO a VALUES (1, 10), (2, 20), (2, 21), (3, 30), (4, 40)");
    Exec(u"INSERT INTO b VALUES (1, 100), (2, 200), (2, 201), (5, 500), (6, 600), (7, 700)");
    Exec(u"CREATE INDEX byBk ON b (bk)");
    // Without an index: a join reaching it gets an automatic one.
    Exec(u"CREATE TABLE c (ck INTEGER, cv INTEGER)");
    Exec(u"INSERT INTO c VALUES (10, 1), (20, 2), (21, 3), (40, 4), (99, 5)");
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
  static TnxSqlNode* FirstStatement(TnxSqlStatement* aStatement) {
    for (TnxSqlRootNode* s : aStatement->RootNode()->StatementList()) return s;
    return nullptr;
  }
  static std::string Text(const TnxSqlPlanNode* aTree) { return aTree ? platform::toUtf8(aTree->Text()) : ""; }
};

struct TreeCase {
  const char16_t* Query;
  std::int32_t Blocks, Sets, Derived, Subqueries, Correlated;
  const char* Shows;  // a line the text holds
};

const TreeCase kTreeCases[] = {
    {u"SELECT ak FROM a WHERE ak IN (SELECT bk FROM b WHERE bv > 150)", 2, 0, 0, 1, 0,
     "Table:a (Estimated records: 5)"},
    {u"SELECT ak FROM a WHERE EXISTS (SELECT 1 FROM b WHERE b.bk = a.ak)", 2, 0, 0, 1, 1, "Sub-query (correlated)"},
    {u"SELECT ak, (SELECT MAX(bv) FROM b) FROM a", 2, 0, 0, 1, 0, "Query: aggregate-only"},
    {u"SELECT d.k FROM (SELECT ak AS k FROM a WHERE av > 15) d ORDER BY 1", 2, 0, 1, 0, 0,
     "Derived table d (materialised)"},
    {u"SELECT ak FROM a UNION SELECT bk FROM b", 2, 1, 0, 0, 0, "Set operation: UNION (operands materialised)"},
    {u"SELECT ak FROM a EXCEPT ALL SELECT bk FROM b UNION SELECT 9 FROM b", 3, 1, 0, 0, 0,
     "Set operation: EXCEPT ALL, UNION"},
    {u"SELECT ak FROM a INTERSECT SELECT bk FROM b", 2, 1, 0, 0, 0, "Set operation: INTERSECT"},
    {u"SELECT x.ak FROM a x, b y WHERE x.ak = y.bk AND y.bv IN (SELECT av * 10 FROM a) ", 2, 0, 0, 1, 0,
     "Join: "},
    {u"SELECT k, COUNT(*) FROM (SELECT ak AS k FROM a UNION ALL SELECT bk FROM b) u GROUP BY k", 3, 1, 1, 0, 0,
     "Query: grouped"},
    {u"SELECT MAX(bk) FROM b", 1, 0, 0, 0, 0, "Rows: MAX, the last value along index byBk"},
    {u"SELECT ak FROM a WHERE ak < (SELECT MIN(bk) + 2 FROM b)", 2, 0, 0, 1, 0,
     "Rows: MIN, the first value along index byBk"},
    // The IN's values are read along byBk: the sub-query gives each once.
    {u"SELECT bv FROM b WHERE bk IN (SELECT ak FROM a WHERE av > 15)", 2, 0, 0, 1, 0,
     "Distinct: copy without duplicates"},
    {u"SELECT a.ak, c.cv FROM a, b, c WHERE a.ak = b.bk AND c.ck = a.av", 1, 0, 0, 0, 0,
     "Automatic index on a (av, ak) (Estimated keys: 5)"},
    {u"SELECT bk FROM b WHERE bk IN (SELECT a.ak FROM a, b y, c WHERE a.ak = y.bk AND c.ck = a.av)", 2, 0, 0, 1, 0,
     "Automatic index on a (av, ak)"},
    // A derived table is planned before its rows are made, in print and run alike.
    {u"SELECT a.ak, d.v FROM a, (SELECT ck AS k, cv AS v FROM c) d WHERE a.av = d.k", 2, 0, 1, 0, 0,
     "Probing source:  (d)"},
    {u"SELECT d.k, b.bv FROM (SELECT av AS k FROM a WHERE ak > 1) d, b WHERE d.k = b.bv", 2, 0, 1, 0, 0,
     "Hashed (driving) source:  (d)"},
    {u"SELECT a.ak, b.bv, d.v FROM a, b, (SELECT ck AS k, cv AS v FROM c UNION SELECT bv, bk FROM b) d "
     u"WHERE a.ak = b.bk AND d.k = a.av",
     3, 1, 1, 0, 0, "Table: (d) (Estimated records: 11)"},
    {u"SELECT a.ak, b.bv, d.v FROM a, b, (SELECT c.ck AS k, b.bv AS v FROM c, b) d "
     u"WHERE a.ak = b.bk AND d.k = a.av AND a.ak > 1",
     2, 0, 1, 0, 0, "Table: (d) (Estimated records: 30)"},
    // A joined table is planned before its rows are made, in print and run alike.
    {u"SELECT x.ak, y.bv FROM a x LEFT JOIN b y ON x.ak = y.bk WHERE x.av > 15", 1, 0, 1, 0, 0,
     "Table: (Estimated records: 30)"},
    {u"SELECT d.k, c.cv FROM (SELECT ak AS k FROM a) d RIGHT JOIN c ON d.k = c.cv", 2, 0, 2, 0, 0,
     "Hashed (driving) source:  (d)"},
};

TEST_F(PlanTreeTest, TheTreeHoldsEveryBlockAndExplainPrintsIt) {
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(platform::toUtf8(c.Query));
    Prepared p;
    Prepare(c.Query, p);
    const TnxSqlPlanNode* tree = p.Statement->PlanTree();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->Count(pnBlock), c.Blocks) << Text(tree);
    EXPECT_EQ(tree->Count(pnSetOperation), c.Sets) << Text(tree);
    EXPECT_EQ(tree->Count(pnDerivedTable), c.Derived) << Text(tree);
    EXPECT_EQ(tree->Count(pnSubquery), c.Subqueries) << Text(tree);
    std::int32_t correlated = 0;
    const auto walk = [&](const auto& self, const TnxSqlPlanNode& n) -> void {
      if (n.Correlated()) ++correlated;
      EXPECT_NE(n.Correlated(), n.Materialised() || n.Kind() == pnBlock) << Text(&n);
      for (std::int32_t i = 0; i < n.ChildCount(); ++i) self(self, n.Child(i));
    };
    walk(walk, *tree);
    EXPECT_EQ(correlated, c.Correlated) << Text(tree);
    EXPECT_NE(Text(tree).find(c.Shows), std::string::npos) << Text(tree);
    // EXPLAIN's rows are the tree's lines.
    const TSqlOutcome out = Run(std::u16string(u"EXPLAIN ") + c.Query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_EQ(out.Columns, std::vector<std::string>{"PLAN"});
    std::string rows;
    for (const std::string& r : out.Rows) rows += r + "\n";
    EXPECT_EQ(rows, Text(tree));
  }
}

TEST_F(PlanTreeTest, EachRunTakesThePrintedPlan) {
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(platform::toUtf8(c.Query));
    Prepared p;
    Prepare(c.Query, p);
    const std::string printed = Text(p.Statement->PlanTree());
    const TSqlOutcome out = RunPrepared(db_, p.Statement);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()), printed);
  }
}

// A live request is planned: EXPLAIN asked live prints the road a live run
// takes (a cursor on the table, or the copy when the query does not allow
// one), the run's account is that plan and its result is live as printed;
// the same statement run without the request takes the copy EXPLAIN prints
// then.
TEST_F(PlanTreeTest, ALiveRunTakesThePlanExplainPrintsForIt) {
  struct Case {
    const char16_t* Query;
    bool Live;
    const char* Shows;  // a line the live plan holds
  };
  const Case cases[] = {
      {u"SELECT * FROM a", true, "Rows: a cursor on the table"},
      {u"SELECT bk, bv FROM b WHERE bk > 1 ORDER BY bk", true, "Rows: a cursor on the table, along index byBk"},
      {u"SELECT bv, bk * 2 AS k2 FROM b WHERE bk = 2 OR bv = 600", true, "Rows: a cursor on the table"},
      {u"SELECT DISTINCT ak FROM a", false, "Distinct: copy without duplicates"},
      {u"SELECT ak FROM a ORDER BY av", false, "Order: ORDER BY"},
      {u"SELECT ak FROM a WHERE ak IN (SELECT bk FROM b)", false, "Sub-query (materialised)"},
  };
  const auto explain = [&](const char16_t* aQuery, TnxOpenMode aMode) {
    const TSqlOutcome out = Run(std::u16string(u"EXPLAIN ") + aQuery, aMode);
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_FALSE(out.Live);
    std::string rows;
    for (const std::string& r : out.Rows) rows += r + "\n";
    return rows;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.Query));
    const std::string printedLive = explain(c.Query, omReadWrite);
    const std::string printedCopy = explain(c.Query, omReadOnly);
    EXPECT_NE(printedLive.find(c.Shows), std::string::npos) << printedLive;
    EXPECT_EQ(printedLive.rfind("Query: live\n", 0) == 0, c.Live) << printedLive;
    EXPECT_EQ(printedCopy.find("Query: live"), std::string::npos) << printedCopy;
    const TSqlOutcome copied = Run(c.Query);
    ASSERT_EQ(copied.Code, 0) << copied.Message;
    Prepared p;
    Prepare(c.Query, p);
    // Asked live, then not, then live again: each run takes the plan
    // printed for its request.
    for (const TnxOpenMode mode : {omReadWrite, omReadOnly, omReadWrite}) {
      SCOPED_TRACE(mode == omReadWrite ? "live asked" : "copy asked");
      const TSqlOutcome out = RunPrepared(db_, p.Statement, mode);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(out.Live, mode == omReadWrite && c.Live);
      EXPECT_EQ(sqlharness::sorted(out.Rows), sqlharness::sorted(copied.Rows));
      EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()),
                mode == omReadWrite ? printedLive : printedCopy);
    }
  }
}

// MIN or MAX along an index is planned and printed: NULLs at either end
// of the index are passed over, an empty table answers NULL, and when an
// index goes or comes the prepared statement plans again and runs what it
// prints.
TEST_F(PlanTreeTest, MinOrMaxAlongAnIndexRunsWhatItPrintsAcrossChanges) {
  Exec(u"CREATE TABLE m (mk INTEGER, mv INTEGER)");
  Exec(u"INSERT INTO m VALUES (1, NULL), (2, 5), (3, NULL), (4, 9)");
  Exec(u"CREATE INDEX byMv ON m (mv)");
  struct Step {
    const char16_t* Change;  // made before the runs; nil: none
    const char* Min;
    const char* Max;
    const char* Index;  // the index the plan reads along; nil: the rows are read
  };
  const Step steps[] = {
      {nullptr, "5", "9", "byMv"},
      {u"UPDATE m SET mv = NULL WHERE mv = 5", "9", "9", "byMv"},
      {u"UPDATE m SET mv = NULL", "NULL", "NULL", "byMv"},
      {u"DELETE FROM m", "NULL", "NULL", "byMv"},
      {u"INSERT INTO m VALUES (7, 3), (8, NULL), (9, 11)", "3", "11", "byMv"},
      {u"DROP INDEX m.byMv", "3", "11", nullptr},
      {u"CREATE INDEX byMvMk ON m (mv, mk)", "3", "11", "byMvMk"},
  };
  Prepared lo, hi;
  Prepare(u"SELECT MIN(mv) FROM m", lo);
  Prepare(u"SELECT MAX(mv) FROM m", hi);
  for (const Step& st : steps) {
    SCOPED_TRACE(st.Change ? platform::toUtf8(st.Change) : "as made");
    if (st.Change) Exec(st.Change);
    for (const bool max : {false, true}) {
      SCOPED_TRACE(max ? "MAX" : "MIN");
      TnxSqlStatement* statement = (max ? hi : lo).Statement;
      const std::string printed = Text(statement->PlanTree());
      if (st.Index) {
        const std::string along =
            std::string(max ? "Rows: MAX, the last value along index " : "Rows: MIN, the first value along index ") +
            st.Index;
        EXPECT_NE(printed.find(along), std::string::npos) << printed;
      } else {
        EXPECT_EQ(printed.find("along index"), std::string::npos) << printed;
      }
      const TSqlOutcome out = RunPrepared(db_, statement);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(out.Rows, std::vector<std::string>{max ? st.Max : st.Min});
      EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(statement)).get()), printed);
    }
  }
}

// The plan EXPLAIN prints is the one a statement takes that printed none:
// a derived table's rows, made by the run before it plans, do not change it.
TEST_F(PlanTreeTest, ARunThatPrintedNoPlanTakesThePlanExplainPrints) {
  for (const TreeCase& c : kTreeCases) {
    SCOPED_TRACE(platform::toUtf8(c.Query));
    const TSqlOutcome explained = Run(std::u16string(u"EXPLAIN ") + c.Query);
    ASSERT_EQ(explained.Code, 0) << explained.Message;
    std::string printed;
    for (const std::string& r : explained.Rows) printed += r + "\n";
    Prepared p;
    Prepare(c.Query, p);
    const TSqlOutcome out = RunPrepared(db_, p.Statement);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()), printed);
  }
}

// Each execution keeps its own account: a plan printed between two runs of
// a kept statement, planned in an execution of its own under other switches,
// leaves the account of the run before as it ran, and the next run's account
// is the printed plan.
TEST_F(PlanTreeTest, APlanPrintedBetweenRunsLeavesTheRunsAccount) {
  const char16_t* query = u"SELECT ak, COUNT(*) FROM a WHERE ak IN (SELECT bk FROM b WHERE bv > 150) GROUP BY ak";
  Prepared p;
  Prepare(query, p);
  const TSqlOutcome hashed = RunPrepared(db_, p.Statement);
  ASSERT_EQ(hashed.Code, 0) << hashed.Message;
  const std::string ranHashed = Text(nxSqlRunAccount(FirstStatement(p.Statement)).get());
  ASSERT_NE(ranHashed.find("Groups: by hash"), std::string::npos) << ranHashed;
  sql_->Switches().GroupByHashing = false;
  const std::string printed = Text(p.Statement->PlanTree());
  EXPECT_NE(printed.find("Groups: by sorting the grouping table"), std::string::npos) << printed;
  EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()), ranHashed);
  const TSqlOutcome sorted = RunPrepared(db_, p.Statement);
  ASSERT_EQ(sorted.Code, 0) << sorted.Message;
  EXPECT_EQ(sqlharness::sorted(sorted.Rows), sqlharness::sorted(hashed.Rows));
  EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()), printed);
  sql_->Switches().GroupByHashing = true;
}

// Counts the transaction levels started in one context.
class TransactionStarts : public TnxBaseEngineExtender {
 public:
  explicit TransactionStarts(TnxExtendableServerObject* aContext)
      : TnxBaseEngineExtender(nullptr, aContext, TnxEngineActions{eaTransactionStart}) {}
  TnxResult Notify(TnxEngineAction aAction, bool aBefore, TnxEngineArgs) override {
    if (aAction == eaTransactionStart && aBefore) ++Count;
    return 0;
  }
  std::int32_t Count = 0;
};

TEST_F(PlanTreeTest, ExplainReadsNoRecordAndOpensNoTransaction) {
  // The run divides by zero at the row ak = 4; the plan reads no row.
  const TSqlOutcome run = Run(u"SELECT ak FROM a WHERE 10 / (ak - 4) > 0");
  EXPECT_NE(run.Code, 0);
  TnxOwned<TransactionStarts> starts(
      platform::create<TransactionStarts>(static_cast<TnxServerTransContext*>(db_->TransContext())));
  for (const char16_t* query :
       {u"SELECT ak FROM a WHERE 10 / (ak - 4) > 0", u"SELECT ak FROM a x, b y WHERE x.ak = y.bk AND y.bv > 150",
        u"SELECT ak FROM a WHERE ak IN (SELECT bk FROM b) UNION SELECT bk FROM b",
        u"SELECT d.k, COUNT(*) FROM (SELECT 10 / (ak - 4) AS k FROM a) d GROUP BY d.k",
        // Automatic join indexes are named by the plan, filled by the run.
        u"SELECT a.ak, c.cv FROM a, b, c WHERE a.ak = b.bk AND c.ck = a.av",
        u"SELECT bk FROM b WHERE bk IN (SELECT a.ak FROM a, b y, c WHERE a.ak = y.bk AND c.ck = a.av)",
        u"SELECT a.ak FROM a, b, c WHERE a.ak = b.bk AND c.ck = a.av AND a.av > 15"}) {
    SCOPED_TRACE(platform::toUtf8(query));
    starts->Count = 0;
    const TSqlOutcome out = Run(std::u16string(u"EXPLAIN ") + query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    ASSERT_FALSE(out.Rows.empty());
    EXPECT_EQ(out.RecordsRead, 0);
    EXPECT_EQ(starts->Count, 0);
    // The listener hears the run's.
    Run(query);
    EXPECT_GT(starts->Count, 0);
  }
  EXPECT_EQ(Run(u"EXPLAIN SELECT ak FROM a WHERE 10 / (ak - 4) > 0").Rows.at(0), "Query: plain");
}

// Binding or printing a plan makes no derived or joined table's rows, nor a
// view's: each statement below divides by zero when its rows are made, and
// its plan is printed and kept without reading a record or starting a
// transaction; the run makes the rows and fails.
TEST_F(PlanTreeTest, PrintingAPlanMakesNoDerivedOrJoinedRows) {
  Exec(u"CREATE VIEW vz AS SELECT 10 / (ak - 4) AS z FROM a");
  TnxOwned<TransactionStarts> starts(
      platform::create<TransactionStarts>(static_cast<TnxServerTransContext*>(db_->TransContext())));
  for (const char16_t* query : {
           u"SELECT z FROM (SELECT 10 / (ak - 4) AS z FROM a) d",
           u"SELECT x.ak FROM a x JOIN b y ON 10 / (x.ak - 4) = y.bk",
           u"SELECT d.z, b.bk FROM (SELECT 10 / (ak - 4) AS z FROM a) d RIGHT JOIN b ON d.z = b.bk",
           u"SELECT z FROM (SELECT 10 / (ak - 4) AS z FROM a UNION SELECT bk FROM b) d",
           u"SELECT k FROM (SELECT x.ak AS k FROM a x LEFT JOIN b y ON 10 / (x.ak - 4) = y.bk) d",
           // Inside a correlated scalar sub-query.
           u"SELECT bk, (SELECT MAX(d.z) FROM (SELECT 10 / (x.ak - 4) AS z, y.bk AS k FROM a x "
           u"JOIN b y ON x.ak = y.bk OR x.ak = 4) d WHERE d.k = b.bk) FROM b",
           u"SELECT bk, (SELECT MAX(d.z) FROM (SELECT 10 / (ak - 4) AS z FROM a) d RIGHT JOIN b y ON d.z = y.bk "
           u"WHERE y.bk = b.bk) FROM b",
           // A view: alone, under the item's column names, a join's
           // operand, in a sub-query and in a derived table.
           u"SELECT z FROM vz",
           u"SELECT x.q FROM vz AS x (q)",
           u"SELECT b.bk, vz.z FROM b LEFT JOIN vz ON vz.z = b.bk",
           u"SELECT bk FROM b WHERE bk IN (SELECT z FROM vz)",
           u"SELECT d.n FROM (SELECT COUNT(*) AS n FROM vz WHERE z > 0) d",
       }) {
    SCOPED_TRACE(platform::toUtf8(query));
    starts->Count = 0;
    const TSqlOutcome out = Run(std::u16string(u"EXPLAIN ") + query);
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.RecordsRead, 0);
    EXPECT_EQ(starts->Count, 0);
    // A prepared statement's kept plan tree, and then its run.
    Prepared p;
    Prepare(query, p);
    starts->Count = 0;
    const TnxSqlPlanNode* tree = nullptr;
    EXPECT_NO_THROW(tree = p.Statement->PlanTree());
    EXPECT_NE(tree, nullptr);
    EXPECT_EQ(starts->Count, 0);
    const TSqlOutcome run = RunPrepared(db_, p.Statement);
    EXPECT_NE(run.Message.find("Division by 0"), std::string::npos) << run.Message;
  }
}

TEST_F(PlanTreeTest, ATableColumnOrRoutineNamedExplainKeepsWorking) {
  Exec(u"CREATE TABLE explain (explain INTEGER)");
  Exec(u"INSERT INTO explain (explain) VALUES (7)");
  const TSqlOutcome out = Run(u"SELECT e.explain FROM explain e WHERE explain = 7");
  ASSERT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"7"});
  const TSqlOutcome plan = Run(u"EXPLAIN SELECT explain FROM explain");
  ASSERT_EQ(plan.Code, 0) << plan.Message;
  EXPECT_EQ(plan.Rows.at(0), "Query: plain");
  // Routines named explain: a function called by its name, a procedure by
  // CALL, a sub-query among their arguments.
  Exec(u"CREATE TABLE calls (n INTEGER)");
  Exec(u"CREATE PROCEDURE explain_p(x INTEGER) MODIFIES SQL DATA INSERT INTO calls VALUES (x)");
  Exec(u"CALL explain_p((SELECT MAX(explain) FROM explain))");
  Exec(u"DROP TABLE explain");
  Exec(u"CREATE FUNCTION explain(x INTEGER) RETURNS INTEGER RETURN x * 2");
  for (const char16_t* call : {u"explain(5)", u"explain(2 * (SELECT MAX(n) FROM calls))"}) {
    const TSqlOutcome called = Run(call);
    EXPECT_EQ(called.Code, 0) << platform::toUtf8(call) << ": " << called.Message;
    EXPECT_NE(called.Columns, std::vector<std::string>{"PLAN"}) << platform::toUtf8(call);
  }
  const TSqlOutcome value = Run(u"SELECT explain(n) FROM calls");
  ASSERT_EQ(value.Code, 0) << value.Message;
  EXPECT_EQ(value.Rows, std::vector<std::string>{"14"});
}

TEST_F(PlanTreeTest, AParenthesisedQueryAfterExplainIsExplained) {
  for (const char16_t* query : {u"SELECT ak FROM a WHERE ak > 2", u"(SELECT ak FROM a WHERE ak > 2)",
                                u"(SELECT ak FROM a) UNION (SELECT bk FROM b WHERE bv > 150)",
                                u"SELECT ak FROM a WHERE ak IN (SELECT bk FROM b)"}) {
    SCOPED_TRACE(platform::toUtf8(query));
    const TSqlOutcome bare = Run(std::u16string(u"EXPLAIN ") + query);
    ASSERT_EQ(bare.Code, 0) << bare.Message;
    for (const char16_t* open : {u"EXPLAIN (", u"explain("}) {
      const TSqlOutcome parenthesised = Run(open + std::u16string(query) + u")");
      ASSERT_EQ(parenthesised.Code, 0) << parenthesised.Message;
      EXPECT_EQ(parenthesised.Columns, std::vector<std::string>{"PLAN"});
      EXPECT_EQ(parenthesised.Rows, bare.Rows);
    }
  }
}

TEST_F(PlanTreeTest, TheTreeIsKeptWithTheBindingAndMadeAgainWithIt) {
  Prepared p;
  Prepare(u"SELECT ak FROM a x, b y WHERE x.ak = y.bk AND y.bk > 1", p);
  const TnxSqlPlanNode* first = p.Statement->PlanTree();
  ASSERT_NE(first, nullptr);
  const std::int64_t bindings = p.Statement->Bindings();
  // Nothing changed: the kept tree.
  EXPECT_EQ(p.Statement->PlanTree(), first);
  EXPECT_EQ(RunPrepared(db_, p.Statement).Code, 0);
  EXPECT_EQ(p.Statement->PlanTree(), first);
  EXPECT_EQ(p.Statement->Bindings(), bindings);
  // A schema change: bound again, and a tree made under the new binding.
  Exec(u"CREATE INDEX byAk ON a (ak)");
  const TnxSqlPlanNode* second = p.Statement->PlanTree();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(p.Statement->Bindings(), bindings + 1);
  EXPECT_EQ(RunPrepared(db_, p.Statement).Code, 0);
  EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()), Text(second));
}

// An automatic join index is the run's: each run of a kept statement reads
// the rows its table has then, whatever an earlier run copied, inside or
// outside a transaction that was rolled back or committed since.
TEST_F(PlanTreeTest, AKeptJoinReadsItsAutomaticIndexAsTheTableIsNow) {
  const char16_t* query = u"SELECT a.ak, c.cv FROM a, b, c WHERE a.ak = b.bk AND c.ck = a.av";
  Prepared p;
  Prepare(query, p);
  ASSERT_NE(Text(p.Statement->PlanTree()).find("Automatic index on a (av, ak)"), std::string::npos)
      << Text(p.Statement->PlanTree());
  const auto rows = [&] {
    const TSqlOutcome out = RunPrepared(db_, p.Statement);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return sqlharness::sorted(out.Rows);
  };
  const std::vector<std::string> before{"1|1", "2|2", "2|2", "2|3", "2|3"};
  EXPECT_EQ(rows(), before);
  // A step is a statement, or the transaction's start, rollback or commit.
  enum TTx { txNone, txStart, txSnapshot, txRollback, txCommit };
  struct Step {
    TTx Tx;
    const char16_t* Sql;
    std::vector<std::string> Rows;  // what the kept statement answers after it
  };
  const Step steps[] = {
      {txStart, u"", before},
      {txNone, u"INSERT INTO a VALUES (1, 40)", {"1|1", "1|4", "2|2", "2|2", "2|3", "2|3"}},
      {txNone, u"DELETE FROM a WHERE av = 20", {"1|1", "1|4", "2|3", "2|3"}},
      {txRollback, u"", before},
      {txStart, u"", before},
      {txNone, u"UPDATE a SET av = 99 WHERE av = 10", {"1|5", "2|2", "2|2", "2|3", "2|3"}},
      {txCommit, u"", {"1|5", "2|2", "2|2", "2|3", "2|3"}},
      {txNone, u"UPDATE a SET av = 10 WHERE av = 99", before},
      {txSnapshot, u"", before},
      {txCommit, u"", before},
      {txNone, u"DELETE FROM c", {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(&s - steps) + ": " + platform::toUtf8(s.Sql));
    switch (s.Tx) {
      case txStart: ASSERT_EQ(db_->TransactionStart(false, false), 0); break;
      case txSnapshot: ASSERT_EQ(db_->TransactionStart(false, true), 0); break;
      case txRollback: ASSERT_EQ(db_->TransactionRollback(), 0); break;
      case txCommit: ASSERT_EQ(db_->TransactionCommit(), 0); break;
      case txNone: Exec(s.Sql); break;
    }
    EXPECT_EQ(rows(), s.Rows);
    // A statement prepared now plans and fills its own index.
    const TSqlOutcome fresh = Run(query);
    EXPECT_EQ(fresh.Code, 0) << fresh.Message;
    EXPECT_EQ(sqlharness::sorted(fresh.Rows), s.Rows);
  }
  EXPECT_EQ(Text(nxSqlRunAccount(FirstStatement(p.Statement)).get()), Text(p.Statement->PlanTree()));
}

}  // namespace
