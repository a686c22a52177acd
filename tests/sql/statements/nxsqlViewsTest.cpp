// Views end to end: CREATE VIEW and DROP VIEW from SQL text on the real
// server, each FROM reference materialising the stored view afresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxllBde.h"
#include "nxsqlProxiesPSMDictionary.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

// T starts with rows (1,10,100) and (2,20,200), so a view over A > 1 sees only 2|20 at first.
class ViewsTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"T", {{u"A", nxtInt32}, {u"B", nxtInt32}, {u"C", nxtInt32}},
              {{platform::Variant(std::int32_t(1)), platform::Variant(std::int32_t(10)),
                platform::Variant(std::int32_t(100))},
               {platform::Variant(std::int32_t(2)), platform::Variant(std::int32_t(20)),
                platform::Variant(std::int32_t(200))}});
  }
  void Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
  // Sorted, so comparisons do not depend on the order in which the engine yields rows.
  std::vector<std::string> Rows(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return sqlharness::sorted(out.Rows);
  }
  // The names the routine dictionary keeps of one kind.
  std::vector<std::string> Stored(TnxSqlStringList (TnxSqlPSMDictionary::*aList)()) {
    // Acquires a proxy with the session's LCID and dictionary mode, reads one list under the
    // dictionary's lock, and releases the proxy. A proxy without a dictionary, or a null list,
    // gives an empty vector. aList is a member pointer such as ViewList.
    TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
    std::vector<std::string> names;
    if (TnxSqlPSMDictionary* dictionary = proxy->PsmDictionary()) {
      TnxSqlPSMLock lock(*dictionary);
      TnxSqlStringList list = (dictionary->*aList)();
      for (std::int32_t i = 0; list && i < list->count(); ++i) names.push_back(platform::toUtf8(list->strings(i)));
    }
    nxReleaseDatabaseProxy(proxy);
    return names;
  }
  // Runs a statement that must fail and returns its message for the caller to match.
  std::string Failure(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0) << platform::toUtf8(nxString(aText));
    return out.Message;
  }
};

// V2 takes B from V1's rows, so X is 20 at first. After the insert of (3,30,300), both V2 and the
// join of V1 with V2 on B = X show the new row.
TEST_F(ViewsTest, AViewAndAViewOfAViewReadTheirTablesAfresh) {
  Ok(u"CREATE VIEW V1 AS SELECT A, B FROM T WHERE A > 1");
  Ok(u"CREATE VIEW V2 (X) AS SELECT B FROM V1");
  EXPECT_EQ(Rows(u"SELECT A, B FROM V1"), std::vector<std::string>{"2|20"});
  EXPECT_EQ(Rows(u"SELECT X FROM V2"), std::vector<std::string>{"20"});
  // Each reference reads the base table again.
  Ok(u"INSERT INTO T (A, B, C) VALUES (3, 30, 300)");
  EXPECT_EQ(Rows(u"SELECT X FROM V2"), (std::vector<std::string>{"20", "30"}));
  EXPECT_EQ(Rows(u"SELECT V1.A, W.X FROM V1, V2 W WHERE V1.B = W.X"), (std::vector<std::string>{"2|20", "3|30"}));
}

// VU yields 1 from its first branch and 20, the B of row A = 2, from its second. VJ joins T to
// itself on A, giving each row's A with its C.
TEST_F(ViewsTest, ViewsOverSetOperationsAndJoins) {
  Ok(u"CREATE VIEW VU AS SELECT A FROM T WHERE A = 1 UNION SELECT B FROM T WHERE A = 2");
  Ok(u"CREATE VIEW VJ AS SELECT X.A, Y.C FROM T X INNER JOIN T Y ON X.A = Y.A");
  EXPECT_EQ(Rows(u"SELECT * FROM VU"), (std::vector<std::string>{"1", "20"}));
  EXPECT_EQ(Rows(u"SELECT * FROM VJ"), (std::vector<std::string>{"1|100", "2|200"}));
}

// The table W, made after the view W, is what SELECT reads (7), and UPDATE, DELETE and INSERT
// reach that table.
TEST_F(ViewsTest, ATableOfTheSameNameWinsOverTheView) {
  Ok(u"CREATE VIEW W AS SELECT A FROM T");
  MakeTable(u"W", {{u"Z", nxtInt32}}, {{platform::Variant(std::int32_t(7))}});
  EXPECT_EQ(Rows(u"SELECT * FROM W"), std::vector<std::string>{"7"});
  // The table is also the one that changes.
  Ok(u"UPDATE W SET Z = 8");
  EXPECT_EQ(Rows(u"SELECT * FROM W"), std::vector<std::string>{"8"});
  Ok(u"DELETE FROM W");
  EXPECT_TRUE(Rows(u"SELECT * FROM W").empty());
  Ok(u"INSERT INTO W VALUES (9)");
  EXPECT_EQ(Rows(u"SELECT * FROM W"), std::vector<std::string>{"9"});
}

// A view's rows are a copy made for one reference: a change to them would
// reach no table, so a view is no target of INSERT, UPDATE or DELETE.
TEST_F(ViewsTest, AViewIsNoTargetOfAChange) {
  Ok(u"CREATE VIEW V AS SELECT A FROM T");
  const struct {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"DELETE FROM V", "The view \"V\" cannot be the target of DELETE"},
      {u"DELETE FROM V WHERE A = 1", "The view \"V\" cannot be the target of DELETE"},
      {u"UPDATE V SET A = 2", "The view \"V\" cannot be the target of UPDATE"},
      {u"UPDATE v SET A = 2 WHERE A = 1", "The view \"v\" cannot be the target of UPDATE"},
      {u"INSERT INTO V VALUES (5)", "The view \"V\" cannot be the target of INSERT"},
      {u"INSERT INTO V SELECT A FROM T", "The view \"V\" cannot be the target of INSERT"},
      {u"INSERT INTO V DEFAULT VALUES", "The view \"V\" cannot be the target of INSERT"},
  };
  // Each refused change returns nxErrTableReadOnly and names the view as written, keeping the
  // lower-case v. Afterwards T still holds both rows and V still reads 1 and 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.Text)));
    const TSqlOutcome out = Run(c.Text);
    EXPECT_EQ(out.Code, nxErrTableReadOnly);
    EXPECT_NE(out.Message.find(c.Message), std::string::npos) << out.Message;
    EXPECT_EQ(Rows(u"SELECT A, B, C FROM T"), (std::vector<std::string>{"1|10|100", "2|20|200"}));
    EXPECT_EQ(Rows(u"SELECT A FROM V"), (std::vector<std::string>{"1", "2"}));
  }
}

// CREATE VIEW accepts two names for three columns; the mismatch is reported only when the view is
// first read.
TEST_F(ViewsTest, TwoColumnNamesOverThreeColumnsFailAtFirstRead) {
  Ok(u"CREATE VIEW V (P, Q) AS SELECT A, B, C FROM T");
  EXPECT_NE(Failure(u"SELECT * FROM V").find("Mismatch between the number of column in the view definition"),
            std::string::npos);
}

struct ViewRefusal {
  const char* Name;
  const char16_t* Text;
  const char* Message;
};

// Each refusal stores no view: a name taken by table T, the temporary table #TMP made just above,
// and a parameter marker. The dictionary's view list stays empty.
TEST_F(ViewsTest, RefusedDefinitionsStoreNothing) {
  MakeTable(u"#TMP", {{u"K", nxtInt32}}, {});
  const ViewRefusal cases[] = {
      {"named like a table", u"CREATE VIEW T AS SELECT A FROM T", "A table named \"T\" already exists in this database"},
      {"over a temporary table", u"CREATE VIEW VT AS SELECT K FROM #TMP", "Views on temporary tables are not supported"},
      {"with a parameter marker", u"CREATE VIEW VP AS SELECT A FROM T WHERE A = ?",
       "Parameters are not allowed in a view definition"},
  };
  for (const ViewRefusal& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NE(Failure(c.Text).find(c.Message), std::string::npos);
  }
  EXPECT_TRUE(Stored(&TnxSqlPSMDictionary::ViewList).empty());
}

// View names compare without case, so v clashes with V even though the text is the same.
TEST_F(ViewsTest, AnExistingViewNameIsRefusedEvenWithTheSameText) {
  Ok(u"CREATE VIEW V AS SELECT A FROM T");
  EXPECT_NE(Failure(u"CREATE VIEW v AS SELECT A FROM T").find("View already exists"), std::string::npos);
}

// VV refers to V, so V cannot be dropped first. Dropping VV then V empties the list. A further
// DROP fails as an unknown view, while IF EXISTS succeeds.
TEST_F(ViewsTest, DropViewChecksWhatStillRefersToIt) {
  Ok(u"CREATE VIEW V AS SELECT A FROM T");
  Ok(u"CREATE VIEW VV AS SELECT A FROM V");
  EXPECT_NE(Failure(u"DROP VIEW V").find("The view \"V\" cannot be dropped. It is referred to from the view \"VV\""),
            std::string::npos);
  Ok(u"DROP VIEW VV");
  Ok(u"DROP VIEW V");
  EXPECT_TRUE(Stored(&TnxSqlPSMDictionary::ViewList).empty());
  EXPECT_NE(Failure(u"DROP VIEW V").find("Unknown view:\"V\""), std::string::npos);
  Ok(u"DROP VIEW IF EXISTS V");
}

// The view stays in the dictionary after its statement, and #VIEWS shows its name and description.
TEST_F(ViewsTest, ViewsSurviveTheirStatementAndAreListed) {
  Ok(u"CREATE VIEW V DESCRIPTION 'the first rows' AS SELECT A FROM T WHERE A = 1");
  EXPECT_EQ(Stored(&TnxSqlPSMDictionary::ViewList), std::vector<std::string>{"V"});
  EXPECT_EQ(Rows(u"SELECT VIEW_NAME, VIEW_DESCRIPTION FROM #VIEWS"), std::vector<std::string>{"V|the first rows"});
  EXPECT_EQ(Rows(u"SELECT A FROM V"), std::vector<std::string>{"1"});
}

// A statement prepared once over a view reads the view again at each run:
// the base table changed between runs (in a transaction or not) shows, as
// it does to the same query over the tables themselves.
TEST_F(ViewsTest, APreparedQueryOverAViewSeesEachChangeOfItsTable) {
  Ok(u"CREATE VIEW V1 AS SELECT A, B FROM T WHERE A > 1");
  Ok(u"CREATE VIEW V2 (X) AS SELECT B FROM V1");
  Ok(u"CREATE VIEW VJ AS SELECT X.A, Y.C FROM T X INNER JOIN T Y ON X.A = Y.A AND X.B = Y.B");
  Ok(u"CREATE VIEW VG AS SELECT A, COUNT(*) AS N, SUM(B) AS S FROM T GROUP BY A");
  // Each query over a view is paired with the same query over T, and the T query's result is the
  // expected one at each step.
  const struct {
    const char16_t* Query;  // over a view
    const char16_t* Base;   // the same over T
  } queries[] = {
      {u"SELECT A, B FROM V1", u"SELECT A, B FROM T WHERE A > 1"},
      {u"SELECT X FROM V2", u"SELECT B FROM T WHERE A > 1"},
      {u"SELECT A, C FROM VJ", u"SELECT A, C FROM T"},
      {u"SELECT A, N, S FROM VG", u"SELECT A, COUNT(*), SUM(B) FROM T GROUP BY A"},
      {u"SELECT V1.A, W.X FROM V1, V2 W WHERE V1.B = W.X", u"SELECT A, B FROM T WHERE A > 1"},
      {u"SELECT D.A FROM (SELECT A FROM V1) D", u"SELECT A FROM T WHERE A > 1"},
      {u"SELECT A FROM T WHERE B IN (SELECT X FROM V2)", u"SELECT A FROM T WHERE A > 1"},
      {u"SELECT A, (SELECT COUNT(*) FROM V1) FROM T", u"SELECT A, (SELECT COUNT(*) FROM T WHERE A > 1) FROM T"},
      {u"SELECT A FROM V1 UNION ALL SELECT N FROM VG", u"SELECT A FROM T WHERE A > 1 UNION ALL SELECT COUNT(*) FROM T GROUP BY A"},
  };
  // The changes apply in order for every query. The last insert restores T's starting rows
  // (1,10,100) and (2,20,200), so the next query begins from the same data.
  const char16_t* changes[] = {
      u"INSERT INTO T (A, B, C) VALUES (3, 30, 300), (2, 21, 201)",
      u"UPDATE T SET B = B + 1, C = C + 1 WHERE A >= 2",
      u"DELETE FROM T WHERE A = 2",
      u"UPDATE T SET A = 5 WHERE A = 1",
      u"DELETE FROM T",
      u"INSERT INTO T (A, B, C) VALUES (1, 10, 100), (2, 20, 200)",
  };
  for (const bool inTransaction : {false, true}) {
    for (const auto& q : queries) {
      SCOPED_TRACE(platform::toUtf8(nxString(q.Query)) + (inTransaction ? " in a transaction" : ""));
      // A statement is allocated for each query. FreeStatement frees it at scope end, including
      // when an ASSERT returns early.
      TnxAbstractStatement* s = nullptr;
      ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
      struct FreeStatement {
        TnxAbstractStatement* s;
        ~FreeStatement() { TnxAbstractServerObject::Free(s); }
      } freeStatement{s};
      auto* statement = platform::objectAs<TnxSqlStatement>(s);
      ASSERT_NE(statement, nullptr);
      TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
      // Prepared once. RunPrepared reruns the same prepared statement after each change.
      ASSERT_EQ(statement->ssPrepare(stQuery, nxString(q.Query), prep.get()), 0);
      EXPECT_EQ(sqlharness::sorted(RunPrepared(db_, statement).Rows), Rows(q.Base));
      for (const char16_t* change : changes) {
        SCOPED_TRACE(platform::toUtf8(nxString(change)));
        // Within a transaction, the prepared statement and a fresh run of the view query must see
        // the uncommitted change, and still see it after the commit.
        if (inTransaction) {
          ASSERT_EQ(db_->TransactionStart(false, false), 0);
        }
        Ok(change);
        const std::vector<std::string> expected = Rows(q.Base);
        const TSqlOutcome kept = RunPrepared(db_, statement);
        EXPECT_EQ(kept.Code, 0) << kept.Message;
        EXPECT_EQ(sqlharness::sorted(kept.Rows), expected);
        EXPECT_EQ(Rows(q.Query), expected);
        if (inTransaction) {
          ASSERT_EQ(db_->TransactionCommit(), 0);
        }
        EXPECT_EQ(sqlharness::sorted(RunPrepared(db_, statement).Rows), expected);
      }
    }
  }
}

}  // namespace
