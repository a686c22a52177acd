// UPDATE and DELETE from SQL text on the real server: rows changed and
// counted, the swap of SET a = b, b = a, an indexed column changed while
// it is searched, DEFAULT and NULL items, the type rule, refusals and the
// implicit transaction; the auto-increment value an INSERT leaves for
// LASTAUTOINC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxTestClock.h"
#include "nxllSync.h"
#include "nxsdDataDictionaryFields.h"
#include "nxsrTimeoutHandling.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class UpdateDeleteTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // t: a non-unique index on a.
    MakeTable(u"t", {{u"id", nxtInt32}, {u"a", nxtInt32}, {u"b", nxtInt32}}, {}, {{u"ByA", {1}, idAll}});
    // d: id under a unique index and c, where c defaults to 7 on insert.
    TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"id", nxtInt32}, {u"c", nxtInt32}}));
    platform::objectAs<TnxConstDefaultValueDescriptor>(dict->FieldsDescriptor()->Fields(1)->AddDefaultValue())
        ->SetAsVariant(Variant(std::int32_t(7)));
    nxtest::addIndex(dict.get(), u"dById", idNone, {0});
    ASSERT_EQ(db_->TableBuild(false, u"d", u"", dict.get(), tsPersistent, false), 0);
    Reset();
  }

  // t: id 1..5, a = id, b = id * 10; d: (1, 1), (2, 2).
  void Reset() {
    ASSERT_EQ(Run(u"DELETE FROM t").Code, 0);
    ASSERT_EQ(Run(u"DELETE FROM d").Code, 0);
    ASSERT_EQ(Run(u"INSERT INTO t VALUES (1, 1, 10), (2, 2, 20), (3, 3, 30), (4, 4, 40), (5, 5, 50)").Code, 0);
    ASSERT_EQ(Run(u"INSERT INTO d VALUES (1, 1), (2, 2)").Code, 0);
  }

  std::vector<std::string> Rows(std::u16string_view aQuery) { return sorted(Run(aQuery).Rows); }
};

TEST_F(UpdateDeleteTest, ChangesAndCounts) {
  struct Case {
    const char16_t* sql;
    std::int32_t rowsAffected;
    const char16_t* check;  // a query whose rows show the change
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"UPDATE t SET b = 0 WHERE id = 2", 1, u"SELECT id, b FROM t WHERE id <= 3", {"1|10", "2|0", "3|30"}},
      // Every value is computed before any is assigned: the columns swap.
      {u"UPDATE t SET a = b, b = a WHERE id <= 2", 2, u"SELECT id, a, b FROM t WHERE id <= 3",
       {"1|10|1", "2|20|2", "3|3|30"}},
      // The search runs over the index on a, which the change moves each
      // record along: still every record is changed exactly once.
      {u"UPDATE t SET a = a + 100 WHERE a >= 2", 4, u"SELECT a FROM t", {"1", "102", "103", "104", "105"}},
      {u"UPDATE t SET b = b + 1", 5, u"SELECT b FROM t WHERE id = 5", {"51"}},
      {u"UPDATE t SET b = 1 WHERE id = 99", 0, u"SELECT COUNT(*) FROM t WHERE b = 1", {"0"}},
      {u"UPDATE t SET t.b = NULL WHERE id = 1", 1, u"SELECT id, b FROM t WHERE id = 1", {"1|NULL"}},
      {u"UPDATE d SET c = DEFAULT WHERE id = 2", 1, u"SELECT id, c FROM d", {"1|1", "2|7"}},
      {u"UPDATE d x SET c = NULL WHERE x.id = 1", 1, u"SELECT id, c FROM d", {"1|NULL", "2|2"}},
      {u"DELETE FROM t WHERE a > 3", 2, u"SELECT id FROM t", {"1", "2", "3"}},
      {u"DELETE FROM t WHERE id = 99", 0, u"SELECT COUNT(*) FROM t", {"5"}},
      {u"DELETE FROM t", 5, u"SELECT COUNT(*) FROM t", {"0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    Reset();
    const TSqlOutcome out = Run(c.sql);
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.RowsAffected, c.rowsAffected);
    EXPECT_EQ(Rows(c.check), sorted(c.rows));
  }
}

TEST_F(UpdateDeleteTest, RefusalsChangeNothing) {
  struct Case {
    const char16_t* sql;
    std::string message;  // a part of the failure text
  };
  const Case cases[] = {
      {u"UPDATE t SET b = 'x' WHERE id = 1",
       "Type mismatch: The source value type (CHARACTER) and the target site type (column: b, [INTEGER])"},
      {u"UPDATE t SET nosuch = 1", "nosuch"},
      {u"UPDATE nosuch SET b = 1", "nosuch"},
      {u"DELETE FROM t WHERE nosuch = 1", "nosuch"},
      // The second record's key clashes only after the first changed: the
      // implicit transaction takes the first change back as well. The
      // server's key-violation code comes back without a text.
      {u"UPDATE d SET id = 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find(c.message), std::string::npos) << out.Message;
    EXPECT_EQ(Rows(u"SELECT id, a, b FROM t"), sorted({"1|1|10", "2|2|20", "3|3|30", "4|4|40", "5|5|50"}));
    EXPECT_EQ(Rows(u"SELECT id, c FROM d"), sorted({"1|1", "2|2"}));
  }
}

TEST_F(UpdateDeleteTest, NonStrictAssignmentTakesAStringIntoAnInteger) {
  ASSERT_EQ(session_->esoOptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0);
  const TSqlOutcome out = Run(u"UPDATE t SET b = '12' WHERE id = 1");
  EXPECT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.RowsAffected, 1);
  EXPECT_EQ(Rows(u"SELECT b FROM t WHERE id = 1"), std::vector<std::string>{"12"});
}

TEST_F(UpdateDeleteTest, ExplicitTransactionRollsBackBothStatements) {
  const TSqlOutcome out =
      Run(u"START TRANSACTION; UPDATE t SET b = 0; DELETE FROM t WHERE id = 1; ROLLBACK");
  EXPECT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(Rows(u"SELECT id, b FROM t"), sorted({"1|10", "2|20", "3|30", "4|40", "5|50"}));
  EXPECT_EQ(Run(u"START TRANSACTION SNAPSHOT; UPDATE t SET b = 0").Code, 10763);
}

// A script that stops on a failing statement, by a code or an exception,
// ends the transaction it started. Left open, it would stay with the
// session: no later statement could end it (ROLLBACK has no explicit
// transaction to end), later scripts would only nest inside it, and the
// locks of their changes would refuse every other session for good.
TEST_F(UpdateDeleteTest, AFailingScriptEndsItsTransaction) {
  TnxAbstractSession* other = nullptr;
  ASSERT_EQ(engine_->SessionOpenEx(other, u"user", u"pw", u"other", 0, 47501), 0);
  struct FreeSession {
    TnxAbstractSession* s;
    ~FreeSession() { TnxAbstractServerObject::Free(s); }
  } freeOther{other};
  TnxAbstractDatabase* abstractDb = nullptr;
  ASSERT_EQ(other->DatabaseOpen(abstractDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  auto* otherDb = static_cast<TnxServerDatabase*>(abstractDb);

  struct Case {
    const char16_t* sql;
    bool held;  // the other session holds t exclusively meanwhile
    TnxResult code;
  };
  const Case cases[] = {
      // Refused content locks come back as codes (no deadline: no wait).
      {u"START TRANSACTION; UPDATE t SET b = 0 WHERE id = 1; COMMIT", true, nxErrLockTimeout},
      {u"START TRANSACTION; INSERT INTO t VALUES (9, 9, 90); COMMIT", true, nxErrLockTimeout},
      {u"START TRANSACTION; SELECT COUNT(*) FROM t; COMMIT", true, nxErrLockTimeout},
      // A key clash (a code) after a change: the change goes too.
      {u"START TRANSACTION; UPDATE t SET b = 0 WHERE id = 1; UPDATE d SET id = 1; COMMIT", false, nxErrKeyViolation},
      {u"START TRANSACTION SNAPSHOT; UPDATE t SET b = 0; COMMIT", false, nxErrTableReadOnly},
      // A type mismatch (an exception) after a change.
      {u"START TRANSACTION; UPDATE t SET b = 0 WHERE id = 1; UPDATE t SET b = 'x'; COMMIT", false, nxErrGeneral},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    Reset();
    TnxAbstractCursor* holder = nullptr;
    if (c.held) {
      ASSERT_EQ(otherDb->CursorOpen(holder, u"t", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
      TnxAbstractCursor* const cursors[] = {holder};
      ASSERT_EQ(otherDb->TransactionStartWith(false, false, cursors), 0);
    }
    EXPECT_EQ(Run(c.sql).Code, c.code);
    if (holder) {
      EXPECT_EQ(otherDb->TransactionRollback(), 0);
      TnxAbstractServerObject::Free(holder);
    }
    std::int32_t level = -1;
    EXPECT_EQ(db_->TransactionGetLevel(level), nxErrNoTransaction);
    // The session's next transaction commits for everyone, and the other
    // session reads freely afterwards.
    const TSqlOutcome next = Run(u"START TRANSACTION; UPDATE t SET b = 21 WHERE id = 2; COMMIT");
    EXPECT_EQ(next.Code, 0) << next.Message;
    const TSqlOutcome seen = RunOn(otherDb, u"START TRANSACTION; SELECT id, b FROM t WHERE id <= 2; COMMIT");
    EXPECT_EQ(seen.Code, 0) << seen.Message;
    EXPECT_EQ(sorted(seen.Rows), sorted({"1|10", "2|21"}));
  }
}

}  // namespace

namespace {

TEST_F(UpdateDeleteTest, InsertFromAQuery) {
  struct Case {
    const char16_t* sql;
    TnxResult code;
    std::int32_t rowsAffected;  // checked on success
    std::vector<std::string> rows;  // of d afterwards
    const char* message;  // a part of the failure text
  };
  const char* const kCount =
      "Error in INSERT statement:Source table expression's column count does not match target table";
  const Case cases[] = {
      {u"INSERT INTO d SELECT id + 10, a FROM t WHERE a > 3", 0, 2, {"1|1", "2|2", "14|4", "15|5"}, ""},
      {u"INSERT INTO d SELECT id, a FROM t WHERE a > 99", 0, 0, {"1|1", "2|2"}, ""},
      // The ORDER BY column is not selected: only the visible column goes;
      // c takes its default.
      {u"INSERT INTO d (id) SELECT id + 20 FROM t WHERE id = 1 ORDER BY b", 0, 1, {"1|1", "2|2", "21|7"}, ""},
      // Row 2 clashes with the unique key: none of the statement's rows stay.
      {u"INSERT INTO d SELECT id + 1, a FROM t", 8710, 0, {"1|1", "2|2"}, ""},
      // A query's columns match the target's in number, more or fewer, with
      // a column list or without.
      {u"INSERT INTO d (id) SELECT id, a FROM t", 9985, 0, {"1|1", "2|2"}, kCount},
      {u"INSERT INTO d (id, c) SELECT id + 10 FROM t", 9985, 0, {"1|1", "2|2"}, kCount},
      {u"INSERT INTO d SELECT id + 10 FROM t", 9985, 0, {"1|1", "2|2"}, kCount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    Reset();
    const TSqlOutcome out = Run(c.sql);
    if (c.code == 0) {
      EXPECT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(out.RowsAffected, c.rowsAffected);
    } else {
      EXPECT_NE(out.Code, 0);
      EXPECT_NE(out.Message.find(c.message), std::string::npos) << out.Message;
    }
    EXPECT_EQ(Rows(u"SELECT id, c FROM d"), sorted(c.rows));
  }
}

// A row the engine refuses ends the INSERT with the engine's code in every
// form of the statement, and the rows it wrote before are taken back.
TEST_F(UpdateDeleteTest, RefusedRowAnswersItsCodeAndLeavesNoRow) {
  for (const char16_t* sql : {u"INSERT INTO d VALUES (1, 5)", u"INSERT INTO d VALUES (9, 9), (2, 5)",
                              u"INSERT INTO d (c) VALUES (3), (4)", u"INSERT INTO d SELECT id + 1, a FROM t"}) {
    SCOPED_TRACE(platform::toUtf8(sql));
    Reset();
    const TSqlOutcome out = Run(sql);
    EXPECT_EQ(out.Code, nxErrKeyViolation) << out.Message;
    EXPECT_EQ(Rows(u"SELECT id, c FROM d"), sorted({"1|1", "2|2"}));
  }
  // A statement after the refused one starts afresh.
  Reset();
  EXPECT_EQ(Run(u"INSERT INTO d VALUES (1, 5); INSERT INTO d VALUES (3, 3)").Code, nxErrKeyViolation);
  const TSqlOutcome next = Run(u"INSERT INTO d VALUES (3, 3)");
  EXPECT_EQ(next.Code, 0) << next.Message;
  EXPECT_EQ(next.RowsAffected, 1);
  EXPECT_EQ(Rows(u"SELECT id, c FROM d"), sorted({"1|1", "2|2", "3|3"}));
}

}  // namespace

namespace {

// Deadline checks counted through the clock seam. The test owns the clock
// from before the engine starts: the time-out handling remembers its last
// check across statements, and a clock that alternated with the real one
// made the counts depend on the machine's uptime.
class UpdateDeleteCadenceTest : public UpdateDeleteTest {
 protected:
  nxtest::TestClock clock_;
};

std::int32_t gCadenceChecks = 0;

// While it lives, every read of the clock moves it on by more than a
// second, so each check calls the thread's callback once.
class CadenceCounter {
 public:
  CadenceCounter() {
    saved_ = nxThreadCallback();
    nxThreadCallback() = {[](void*) { ++gCadenceChecks; }, &gCadenceChecks};
    gCadenceChecks = 0;
    nxtest::TestClock::SetStepPerRead(1001);
  }
  ~CadenceCounter() {
    nxtest::TestClock::SetStepPerRead(0);
    nxThreadCallback() = saved_;
  }
  CadenceCounter(const CadenceCounter&) = delete;
  CadenceCounter& operator=(const CadenceCounter&) = delete;

 private:
  TnxThreadCallback saved_;
};

// UPDATE checks the deadline before its 1st, 129th, 257th ... record and
// DELETE after its 2nd, 102nd, 202nd ... deletion: not per record. The
// rest that checks it (the search, the storage, the commit) does the same
// for statements that differ only in how many of the 250 rows they change,
// so each count is taken against the same statement changing one row.
TEST_F(UpdateDeleteCadenceTest, DeadlineCheckCadence) {
  nxString values;
  for (std::int32_t i = 1; i <= 250; ++i) values += (i > 1 ? u", (" : u"(") + nxIntToStr(i) + u", 0, 0)";
  const auto checks = [&](const nxString& aSql) {
    EXPECT_EQ(Run(u"DELETE FROM t").Code, 0);
    EXPECT_EQ(Run(u"INSERT INTO t VALUES " + values).Code, 0);
    CadenceCounter counter;
    const TSqlOutcome out = Run(aSql);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return gCadenceChecks;
  };
  struct Case {
    const char16_t* sql;  // changes the rows with id <= n
    std::int32_t n;
    std::int32_t moreThanForOne;
  };
  const Case cases[] = {
      {u"UPDATE t SET b = 1 WHERE id <= ", 128, 0}, {u"UPDATE t SET b = 1 WHERE id <= ", 129, 1},
      {u"UPDATE t SET b = 1 WHERE id <= ", 250, 1}, {u"DELETE FROM t WHERE id <= ", 2, 1},
      {u"DELETE FROM t WHERE id <= ", 101, 1},      {u"DELETE FROM t WHERE id <= ", 102, 2},
      {u"DELETE FROM t WHERE id <= ", 250, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql + nxIntToStr(c.n)));
    const std::int32_t forOne = checks(c.sql + nxString(u"1"));
    EXPECT_EQ(checks(c.sql + nxIntToStr(c.n)) - forOne, c.moreThanForOne);
  }
}

// The value an INSERT took for the auto-increment column is what
// LASTAUTOINC and IDENTITY read next, in the same script and after it.
TEST_F(UpdateDeleteTest, AnInsertLeavesItsAutoIncrementForLastAutoInc) {
  Script(u"CREATE TABLE ai (id AUTOINC, x INTEGER)");
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"INSERT INTO ai (x) VALUES (5); SELECT LASTAUTOINC, IDENTITY FROM ai", {"1|1"}},
      {u"SELECT LASTAUTOINC FROM ai WHERE x = 5", {"1"}},
      {u"INSERT INTO ai (x) SELECT x + 1 FROM ai; SELECT LASTAUTOINC FROM ai WHERE x = 6", {"2"}},
      {u"INSERT INTO ai (x) VALUES (7), (8); SELECT LASTAUTOINC FROM ai WHERE x = 8", {"4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, c.rows);
  }
}

}  // namespace
