// Statements inside a snapshot transaction find every object committed
// before it by name, as statements outside one do: tables, views, stored
// functions and procedures (also one reached through another). The
// snapshot reads the stored routines as it reads the tables: another
// session's later change is not seen once the snapshot has read them.
// No object is made or dropped inside one: the clear refusal of DDL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace nxsqlenginesnapshottest {

using sqlharness::TSqlOutcome;

class SnapshotTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    Script(u"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1), (2)");
    Script(u"CREATE INDEX ta ON t (a)");
    Script(u"CREATE FUNCTION f(x INTEGER) RETURNS INTEGER RETURN x + 10");
    Script(u"CREATE FUNCTION g(x INTEGER) RETURNS INTEGER RETURN f(x) * 2");
    Script(u"CREATE PROCEDURE p(IN x INTEGER) BEGIN DECLARE y INTEGER; SET y = f(x); END");
    Script(u"CREATE PROCEDURE q() BEGIN CALL p(1); END");
    Script(u"CREATE VIEW v AS SELECT a FROM t");
    Script(u"CREATE VIEW vf AS SELECT g(a) AS b FROM v");
  }

  // aText run in a snapshot transaction that a client started (aBySql:
  // by a statement of its own) on the harness's session.
  TSqlOutcome InSnapshot(std::u16string_view aText, bool aBySql) {
    if (aBySql) {
      const TSqlOutcome started = Run(u"START TRANSACTION SNAPSHOT");
      EXPECT_EQ(started.Code, 0) << started.Message;
    } else {
      EXPECT_EQ(db_->TransactionStart(false, true), 0);
    }
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(db_->TransactionRollback(), 0);
    return out;
  }
};

struct TFindCase {
  const char* kind;
  const char16_t* text;
  std::vector<std::string> rows;
};

TEST_F(SnapshotTest, EveryObjectCommittedBeforeIsFoundByName) {
  const TFindCase cases[] = {
      {"table", u"SELECT a FROM t ORDER BY a", {"1", "2"}},
      {"table through its index", u"SELECT a FROM t WHERE a = 2", {"2"}},
      {"view", u"SELECT a FROM v ORDER BY a", {"1", "2"}},
      {"function", u"SELECT f(a) FROM t ORDER BY 1", {"11", "12"}},
      {"function calling a function", u"SELECT g(1) FROM #DUMMY", {"22"}},
      {"view over a view calling a function", u"SELECT b FROM vf ORDER BY b", {"22", "24"}},
      {"procedure", u"CALL p(1)", {}},
      {"procedure calling a procedure", u"CALL q()", {}},
      {"function in a block", u"DECLARE y INTEGER; SET y = f(1); SELECT y FROM #DUMMY", {"11"}},
      {"function through EXECUTE IMMEDIATE", u"EXECUTE IMMEDIATE 'SELECT f(5) FROM #DUMMY'", {"15"}},
      {"function list", u"SELECT FUNCTION_NAME FROM #FUNCTIONS ORDER BY 1", {"f", "g"}},
      {"procedure list", u"SELECT PROCEDURE_NAME FROM #PROCEDURES ORDER BY 1", {"p", "q"}},
      {"view list", u"SELECT VIEW_NAME FROM #VIEWS ORDER BY 1", {"v", "vf"}},
      {"index list", u"SELECT INDEX_NAME FROM #INDICES WHERE TABLE_NAME = 't' AND INDEX_NAME = 'ta'", {"ta"}},
  };
  for (bool bySql : {false, true}) {
    for (const TFindCase& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (bySql ? ", started by SQL" : ", started by the client"));
      // A statement outside the snapshot first: its proxy is kept for the
      // next statement, which must not take it inside the snapshot.
      const TSqlOutcome before = Run(c.text);
      ASSERT_EQ(before.Code, 0) << before.Message;
      const TSqlOutcome inside = InSnapshot(c.text, bySql);
      EXPECT_EQ(inside.Code, 0) << inside.Message;
      EXPECT_EQ(inside.Rows, c.rows);
      const TSqlOutcome after = Run(c.text);
      EXPECT_EQ(after.Code, 0) << after.Message;
      EXPECT_EQ(after.Rows, c.rows);
    }
  }
}

TEST_F(SnapshotTest, NoObjectIsMadeOrDroppedInsideOne) {
  const char16_t* texts[] = {u"CREATE FUNCTION h(x INTEGER) RETURNS INTEGER RETURN x",
                             u"CREATE PROCEDURE r() BEGIN DECLARE z INTEGER; END",
                             u"CREATE VIEW w AS SELECT a FROM t",
                             u"CREATE TABLE u (a INTEGER)",
                             u"DROP FUNCTION f",
                             u"DROP VIEW vf",
                             u"DROP TABLE t"};
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::toUtf8(nxString(text)));
    const TSqlOutcome out = InSnapshot(text, false);
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find("DDL statements cannot execute while a transaction is active"), std::string::npos)
        << out.Message;
  }
  // Everything is as it was, outside and in a snapshot.
  for (bool inside : {false, true}) {
    const TSqlOutcome out = inside ? InSnapshot(u"SELECT b FROM vf ORDER BY b", false) : Run(u"SELECT b FROM vf ORDER BY b");
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, (std::vector<std::string>{"22", "24"}));
  }
  EXPECT_NE(Run(u"SELECT h(1) FROM #DUMMY").Code, 0);
}

TEST_F(SnapshotTest, AnotherSessionsChangeAfterTheSnapshotReadTheRoutinesIsNotSeen) {
  TnxAbstractSession* other = nullptr;
  ASSERT_EQ(engine_->SessionOpenEx(other, u"user", u"pw", u"test", 0, 47501), 0);
  struct FreeSession {
    TnxAbstractSession* s;
    ~FreeSession() { TnxAbstractServerObject::Free(s); }
  } freeOther{other};
  TnxAbstractDatabase* otherDb = nullptr;
  ASSERT_EQ(other->DatabaseOpen(otherDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  auto* db2 = static_cast<TnxServerDatabase*>(otherDb);

  ASSERT_EQ(db_->TransactionStart(false, true), 0);
  const char16_t* query = u"SELECT g(1), b FROM vf ORDER BY b";
  const TSqlOutcome first = Run(query);
  EXPECT_EQ(first.Code, 0) << first.Message;
  EXPECT_EQ(first.Rows, (std::vector<std::string>{"22|22", "22|24"}));
  // The other session drops and makes again what the snapshot read.
  for (const char16_t* text : {u"DROP VIEW vf", u"DROP FUNCTION g",
                               u"CREATE FUNCTION g(x INTEGER) RETURNS INTEGER RETURN x + 100",
                               u"CREATE VIEW vf AS SELECT g(a) AS b FROM t WHERE a = 1"}) {
    const TSqlOutcome out = RunOn(db2, text);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(text)) << ": " << out.Message;
  }
  const TSqlOutcome again = Run(query);
  EXPECT_EQ(again.Code, 0) << again.Message;
  EXPECT_EQ(again.Rows, first.Rows);
  EXPECT_EQ(db_->TransactionRollback(), 0);
  // After the snapshot the session reads what the other one made.
  const TSqlOutcome after = Run(query);
  EXPECT_EQ(after.Code, 0) << after.Message;
  EXPECT_EQ(after.Rows, (std::vector<std::string>{"101|101"}));
}

}  // namespace nxsqlenginesnapshottest
