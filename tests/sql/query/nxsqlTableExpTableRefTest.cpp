// Who frees the tables a query opens or makes: base tables opened by FROM
// items, derived, join and set results, views, and the rows of routine
// calls. Every table proxy's fields are counted while they live, so a table
// left behind by a run shows as growth, and a table freed twice fails the
// run (the sanitizer build reports it). And a view's rows, which the run
// makes (binding loads its columns alone), on every road that reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlProxiesField.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

std::atomic<std::int64_t> gLiveFields{0};

// A field proxy that counts itself: one per column of every live table.
class TCountedFieldProxy : public TnxSqlFieldProxy {
 public:
  TCountedFieldProxy(TnxSqlTableProxy* aTable, std::int32_t aIndex) : TnxSqlFieldProxy(aTable, aIndex) {
    ++gLiveFields;
  }
  ~TCountedFieldProxy() override { --gLiveFields; }
};

TnxSqlFieldProxy* countedFieldProxy(TnxSqlTableProxy* aTable, std::int32_t aIndex) {
  return platform::create<TCountedFieldProxy>(aTable, aIndex);
}

class TableOwnershipTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // Only this engine's statements count; the harness's own loading does not.
    sql_->Hooks().FieldProxy = &countedFieldProxy;
    for (const char16_t* name : {u"t1", u"t2"})
      Exec(u"CREATE TABLE " + std::u16string(name) + u" (id INTEGER, v INTEGER)");
    Exec(u"INSERT INTO t1 VALUES (1, 10), (2, 20), (3, 30), (3, 31)");
    Exec(u"INSERT INTO t2 VALUES (2, 200), (3, 300), (4, 400)");
    Exec(u"CREATE INDEX t2id ON t2 (id)");
    Exec(u"CREATE VIEW vw (a, b) AS SELECT id, v FROM t1 WHERE id > 1");
    Exec(u"CREATE FUNCTION above(m INTEGER) RETURNS TABLE READS SQL DATA RETURN (SELECT id FROM t2 WHERE id > m)");
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql, omReadWrite);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
};

// Each statement runs many times on its kept tree; afterwards the trees
// go. Between runs the tables the tree holds stay as many as after the
// second run (a table made per run and never freed would add up), and once
// the trees are gone every table the statement opened or made is gone.
TEST_F(TableOwnershipTest, EveryTableIsFreedOnceAcrossRunsAndHandOvers) {
  struct Case {
    const char16_t* text;
    std::vector<std::string> rows;  // sorted
  };
  const Case cases[] = {
      // a join of two derived tables, and of two base tables (hash, merge
      // and nested loop alike hand their operands back)
      {u"SELECT d1.a, d2.b FROM (SELECT id AS a FROM t1) d1 JOIN (SELECT id AS b FROM t2) d2 ON d1.a = d2.b",
       {"2|2", "3|3", "3|3"}},
      {u"SELECT t1.v, t2.v FROM t1 JOIN t2 ON t1.id = t2.id", {"20|200", "30|300", "31|300"}},
      {u"SELECT t1.v, t2.v FROM t1 LEFT JOIN t2 ON t1.id = t2.id", {"10|NULL", "20|200", "30|300", "31|300"}},
      // a FROM item under its own column names: the copy replaces the table
      {u"SELECT x.a, t2.v FROM t1 AS x (a, w), t2 WHERE x.a = t2.id AND x.w < 31", {"2|200", "3|300"}},
      // the nested join of a nested join
      {u"SELECT t1.v FROM (t1 JOIN t2 ON t1.id = t2.id) JOIN t2 AS t3 ON t3.id = t1.id", {"20", "30", "31"}},
      // set operations
      {u"SELECT id FROM t1 UNION SELECT id FROM t2", {"1", "2", "3", "4"}},
      {u"SELECT id FROM t1 EXCEPT ALL SELECT id FROM t2", {"1", "3"}},
      {u"SELECT id FROM t1 INTERSECT SELECT id FROM t2", {"2", "3"}},
      {u"SELECT COUNT(*) FROM (SELECT id FROM t1 UNION ALL SELECT id FROM t2) u", {"7"}},
      // a view, alone and as a join operand
      {u"SELECT a, b FROM vw", {"2|20", "3|30", "3|31"}},
      {u"SELECT vw.b FROM vw JOIN t2 ON vw.a = t2.id WHERE t2.v > 200", {"30", "31"}},
      // a table function and a routine call's rows
      {u"SELECT f.id FROM TABLE(above(2)) f", {"3", "4"}},
      {u"SELECT t1.v FROM TABLE(above(1)) f JOIN t1 ON f.id = t1.id", {"20", "30", "31"}},
      {u"SELECT COUNT(*) FROM (TABLE(above(0))) f", {"3"}},
      // rebuilt for every outer row, and in every turn of a loop
      {u"SELECT t1.id, (SELECT COUNT(*) FROM t2 WHERE t2.id > t1.id) FROM t1", {"1|3", "2|2", "3|1", "3|1"}},
      {u"DECLARE i INTEGER; DECLARE c INTEGER; SET i = 0; SET c = 0;"
       u" WHILE i < 4 DO SET c = c + (SELECT COUNT(*) FROM TABLE(above(i)) f); SET i = i + 1; END WHILE;"
       u" SELECT c FROM t1 WHERE v = 10",
       {"9"}},
      // the target of a change
      {u"UPDATE t2 SET v = v + 0 WHERE id > 2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.text)));
    sql_->ClearKeptTrees();
    const std::int64_t before = gLiveFields.load();
    std::int64_t afterSecond = -1;
    for (int run = 0; run < 12; ++run) {
      const TSqlOutcome out = Run(c.text);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(sqlharness::sorted(out.Rows), c.rows);
      if (run == 1) afterSecond = gLiveFields.load();
    }
    EXPECT_EQ(gLiveFields.load(), afterSecond);
    sql_->ClearKeptTrees();
    EXPECT_EQ(gLiveFields.load(), before);
  }
}

// A view read through every road: the rows each answer needs are the
// view's rows of that run, never the empty table its binding left. An
// empty view would turn each NOT IN below true and each IN false.
class ViewRowsTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    for (const char16_t* sql : {
             u"CREATE TABLE p (id INTEGER, g INTEGER)",
             u"INSERT INTO p VALUES (1, 1), (2, 2), (3, NULL), (4, 4)",
             u"CREATE TABLE r (g INTEGER, w INTEGER)",
             u"INSERT INTO r VALUES (1, 10), (2, 20), (2, 21), (NULL, 30), (5, 50)",
             u"CREATE VIEW vr AS SELECT g, w FROM r WHERE w < 50",
             u"CREATE VIEW vg (gg) AS SELECT g FROM r WHERE g IS NOT NULL",
             u"CREATE VIEW vv AS SELECT gg FROM vg WHERE gg > 1",
         })
      Exec(sql);
  }
  void Exec(const std::u16string& aSql) {
    const TSqlOutcome out = Run(aSql);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(aSql) << ": " << out.Message;
  }
};

TEST_F(ViewRowsTest, EveryRoadReadsTheRowsOfItsRun) {
  struct Case {
    const char16_t* query;
    std::vector<std::string> rows;  // sorted
  };
  const Case cases[] = {
      {u"SELECT g, w FROM vr", {"1|10", "2|20", "2|21", "NULL|30"}},
      // the record count, MIN or MAX, a view over a view
      {u"SELECT COUNT(*) FROM vr", {"4"}},
      {u"SELECT MAX(w) FROM vr", {"30"}},
      {u"SELECT gg FROM vv", {"2", "2", "5"}},
      // sub-queries: NULL in the set leaves no row NOT IN it
      {u"SELECT id FROM p WHERE g NOT IN (SELECT g FROM vr)", {}},
      {u"SELECT id FROM p WHERE g NOT IN (SELECT gg FROM vg)", {"4"}},
      {u"SELECT id FROM p WHERE g IN (SELECT g FROM vr)", {"1", "2"}},
      {u"SELECT id FROM p WHERE EXISTS (SELECT 1 FROM vr WHERE vr.g = p.g AND vr.w > 15)", {"2"}},
      {u"SELECT id, (SELECT SUM(w) FROM vr WHERE vr.g = p.g) FROM p", {"1|10", "2|41", "3|NULL", "4|NULL"}},
      // join operands
      {u"SELECT p.id, vr.w FROM p LEFT JOIN vr ON vr.g = p.g", {"1|10", "2|20", "2|21", "3|NULL", "4|NULL"}},
      {u"SELECT p.id, vg.gg FROM p FULL JOIN vg ON vg.gg = p.g", {"1|1", "2|2", "2|2", "3|NULL", "4|NULL", "NULL|5"}},
      {u"SELECT p.id FROM vg RIGHT JOIN p ON vg.gg = p.g WHERE vg.gg IS NULL", {"3", "4"}},
      // twice in one statement, and in a set operation
      {u"SELECT a.g, b.w FROM vr a JOIN vr b ON a.g = b.g WHERE a.w = 10", {"1|10"}},
      {u"SELECT COUNT(*) FROM vr WHERE g IN (SELECT gg FROM vg)", {"3"}},
      {u"SELECT gg FROM vg EXCEPT SELECT g FROM vr", {"5"}},
      // under the item's own column names, in a derived table
      {u"SELECT x.a FROM vg AS x (a) WHERE x.a > 1", {"2", "2", "5"}},
      {u"SELECT d.s FROM (SELECT SUM(w) AS s FROM vr) d", {"81"}},
      // an outer join over a view inside a correlated NOT IN's sub-query,
      // bound again within one execution: its set holds each outer value
      {u"SELECT id FROM p WHERE g NOT IN (SELECT p.g FROM r q WHERE q.g IN "
       u"(SELECT vg.gg FROM vg LEFT JOIN r z ON 1 = 0))",
       {}},
      {u"SELECT id FROM p WHERE g NOT IN (SELECT p.g FROM r q WHERE q.g IN "
       u"(SELECT j.gg FROM (vg FULL JOIN r z ON 1 = 0) AS j))",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.query)));
    const TSqlOutcome out = Run(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sqlharness::sorted(out.Rows), c.rows);
    // Asked for a live result.
    const TSqlOutcome live = Run(c.query, omReadWrite);
    ASSERT_EQ(live.Code, 0) << live.Message;
    EXPECT_EQ(sqlharness::sorted(live.Rows), c.rows) << "live";
    // Kept and run again: the view's rows are made again for that run.
    Prepared kept;
    Prepare(c.query, kept);
    for (int run = 0; run < 2; ++run) {
      const TSqlOutcome again = RunPrepared(db_, kept.Statement);
      ASSERT_EQ(again.Code, 0) << again.Message;
      EXPECT_EQ(sqlharness::sorted(again.Rows), c.rows) << "run " << run;
    }
  }
}

// A kept statement reads the view's rows of each run: after its base rows
// change, after the view is defined anew, and not at all once it is gone.
TEST_F(ViewRowsTest, AKeptStatementReadsTheViewAsItIsAtEachRun) {
  Prepared kept;
  Prepare(u"SELECT COUNT(*), MAX(w) FROM vr", kept);
  const auto answer = [&] {
    const TSqlOutcome out = RunPrepared(db_, kept.Statement);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return out.Rows;
  };
  EXPECT_EQ(answer(), std::vector<std::string>{"4|30"});
  Exec(u"INSERT INTO r VALUES (7, 40)");
  EXPECT_EQ(answer(), std::vector<std::string>{"5|40"});
  Exec(u"DROP VIEW vr");
  Exec(u"CREATE VIEW vr AS SELECT g, w FROM r WHERE w > 20");
  EXPECT_EQ(answer(), (std::vector<std::string>{"4|50"}));
  Exec(u"DROP VIEW vr");
  EXPECT_NE(RunPrepared(db_, kept.Statement).Code, 0);
}

}  // namespace
