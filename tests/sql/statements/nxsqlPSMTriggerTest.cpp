// Triggers end to end: CREATE and DROP TRIGGER from SQL text on the real
// server, the stored node read back and run for one record change by the
// test (no record operation runs triggers), and DROP TABLE taking a table's
// triggers with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlBaseStream.h"
#include "nxsqlPSMTrigger.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

// Fixture with T holding one row (A = 1, B = NULL) and an empty U. proxy_ is a database proxy the
// helpers use to reach the trigger dictionary and to run loaded triggers.
class TriggerTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"T", {{u"A", nxtInt32}, {u"B", nxtInt32}}, {{platform::Variant(std::int32_t(1)), platform::Variant()}});
    MakeTable(u"U", {{u"A", nxtInt32}}, {});
    // The proxy is acquired after the tables exist and is released in TearDown, before the
    // harness's own teardown runs.
    proxy_ = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  }
  void TearDown() override {
    nxReleaseDatabaseProxy(proxy_);
    SqlHarness::TearDown();
  }
  void Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    // The statement text is printed beside the server's message, so a failing call in a list of
    // statements can be found.
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
  std::string Failure(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0) << platform::toUtf8(nxString(aText));
    return out.Message;
  }
  // Lists the stored trigger names under the dictionary lock; a null list yields an empty vector.
  std::vector<std::string> Triggers() {
    std::vector<std::string> names;
    TnxSqlPSMDictionary* dictionary = proxy_->PsmDictionary();
    TnxSqlPSMLock lock(*dictionary);
    TnxSqlStringList list = dictionary->GetTriggerList();
    for (std::int32_t i = 0; list && i < list->count(); ++i) names.push_back(platform::toUtf8(list->strings(i)));
    return names;
  }
  // The stored trigger read back, given the database.
  TnxOwned<TnxSqlCREATETRIGGER> Load(const nxString& aName) {
    TnxSqlPSMDictionary* dictionary = proxy_->PsmDictionary();
    TnxSqlPSMLock lock(*dictionary);
    // The stream is read between TriggerLoadBegin and TriggerLoadEnd under the lock. The reader
    // sits in its own block, so it is destroyed before the stream is handed back.
    TnxMemoryStream* stream = dictionary->TriggerLoadBegin(aName);
    TnxOwned<TnxSqlNode> node;
    {
      TnxSqlPSMReader reader(*stream);
      node.reset(reader.ReadNode(nullptr));
    }
    dictionary->TriggerLoadEnd(stream);
    // A node of another class fails the test and is freed by node's owner on return. Otherwise
    // release() passes ownership to the returned owner, and SetDatabase binds the trigger to
    // proxy_ so that it can run.
    auto* trigger = platform::objectAs<TnxSqlCREATETRIGGER>(node.get());
    EXPECT_NE(trigger, nullptr);
    if (!trigger) return TnxOwned<TnxSqlCREATETRIGGER>();
    node.release();
    trigger->SetDatabase(proxy_);
    return TnxOwned<TnxSqlCREATETRIGGER>(trigger);
  }
  // A record of T with A = 1 and B = aB (NULL when null), as bytes.
  std::vector<std::uint8_t> RecordOfT(const platform::Variant& aB) {
    // Builds the record in a table proxy's buffer over a fresh cursor on T. Insert starts a new
    // record and both fields are set; then RecordLen() plus 4 bytes are copied out for RunBody's
    // aNew or aOld.
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(db_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
        proxy_, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"T", nxString(), somWriteShared, false));
    t->Insert();
    t->FieldByName(u"A")->SetValue(platform::Variant(std::int32_t(1)), false, true);
    t->FieldByName(u"B")->SetValue(aB, false, true);
    return std::vector<std::uint8_t>(t->RecordBuffer(), t->RecordBuffer() + t->RecordLen() + 4);
  }
  // Runs aTrigger for an insert into T; the failure text, empty on success.
  std::string RunBody(TnxSqlCREATETRIGGER& aTrigger, TnxEngineAction aAction, TnxResult* aCode = nullptr,
                      std::uint8_t* aNew = nullptr, std::uint8_t* aOld = nullptr) {
    // Each run gets its own cursor on T, freed after the run whether or not it threw. An engine
    // exception becomes "text [code]", the form the cases match, such as "Table is read only.
    // [10763]"; aCode is written only when ExecuteBody returns.
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(db_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    std::string failure;
    try {
      const TnxResult code =
          aTrigger.ExecuteBody(platform::objectAs<TnxSqlAbstractCursor>(cursor), aNew, aOld, aAction, nullptr);
      if (aCode) *aCode = code;
    } catch (const EnxBaseException& e) {
      failure = platform::toUtf8(e.ErrorString()) + " [" + std::to_string(e.ErrorCode()) + "]";
    }
    TnxAbstractServerObject::Free(cursor);
    return failure;
  }
  TnxSqlDatabaseProxy* proxy_ = nullptr;
};

// The stored trigger keeps its timing, each listed event, and its source text exactly as written.
TEST_F(TriggerTest, CreatedStoredAndDropped) {
  Ok(u"CREATE TRIGGER TR AFTER INSERT, DELETE ON T BEGIN INSERT INTO U (A) SELECT A FROM U; END");
  EXPECT_EQ(Triggers(), std::vector<std::string>{"TR"});
  TnxOwned<TnxSqlCREATETRIGGER> tr = Load(u"TR");
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->TriggerType(), ttAfter);
  EXPECT_TRUE(tr->HasTriggerEvent(tiInsert));
  EXPECT_TRUE(tr->HasTriggerEvent(tiDelete));
  EXPECT_FALSE(tr->HasTriggerEvent(tiUpdate));
  EXPECT_EQ(tr->FSource, u"CREATE TRIGGER TR AFTER INSERT, DELETE ON T BEGIN INSERT INTO U (A) SELECT A FROM U; END");
  // The body's table reference counts, the target table does not.
  EXPECT_TRUE(tr->RefersTo(u"u"));
  // RefersTo matched U when given as "u", so the name comparison ignores case. T, though named in
  // ON, does not count as a reference.
  EXPECT_FALSE(tr->RefersTo(u"T"));
  Ok(u"DROP TRIGGER TR");
  EXPECT_TRUE(Triggers().empty());
  // A second DROP of the same name fails with "Unknown trigger", while IF EXISTS turns the same
  // drop into a success.
  EXPECT_NE(Failure(u"DROP TRIGGER TR").find("Unknown trigger:TR"), std::string::npos);
  Ok(u"DROP TRIGGER IF EXISTS TR");
}

struct TriggerRefusal {
  const char* Name;
  const char16_t* Text;
  const char* Message;
};

TEST_F(TriggerTest, RefusedTargets) {
  // ON_T is created first so the OR ALTER and existing-name cases have a trigger to clash with.
  Ok(u"CREATE TRIGGER ON_T BEFORE UPDATE ON T SET NEW.A = 2");
  const TriggerRefusal cases[] = {
      {"missing table", u"CREATE TRIGGER X1 BEFORE INSERT ON NOPE SET NEW.A = 1", "Unable to open table: \"NOPE\""},
      {"temporary table", u"CREATE TABLE #TMP (K INTEGER); CREATE TRIGGER X2 BEFORE INSERT ON #TMP SET NEW.K = 1",
       "Triggers on temporary tables are not supported"},
      {"OR ALTER onto another table", u"CREATE OR ALTER TRIGGER ON_T BEFORE UPDATE ON U SET NEW.A = 2",
       "Can't change target table of existing trigger"},
      {"existing name", u"CREATE TRIGGER ON_T BEFORE UPDATE ON T SET NEW.A = 3", "Trigger already exists"},
  };
  for (const TriggerRefusal& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_NE(Failure(c.Text).find(c.Message), std::string::npos) << Failure(c.Text);
  }
  // Only ON_T is listed, so none of the refused statements left a trigger behind.
  EXPECT_EQ(Triggers(), std::vector<std::string>{"ON_T"});
}

TEST_F(TriggerTest, ATableAnotherUserHoldsOpenIsRefused) {
  TnxAbstractCursor* cursor = nullptr;
  // The test's own open cursor on T keeps the table in use, so CREATE TRIGGER cannot get exclusive
  // access. Once the cursor is freed, no trigger has been stored.
  ASSERT_EQ(db_->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
  EXPECT_NE(Failure(u"CREATE TRIGGER X BEFORE INSERT ON T SET NEW.A = 1").find("Unable to obtain exclusive access"),
            std::string::npos);
  TnxAbstractServerObject::Free(cursor);
  EXPECT_TRUE(Triggers().empty());
}

TEST_F(TriggerTest, DropTableTakesItsTriggersAndDropTriggerOutlivesItsTable) {
  Ok(u"CREATE TRIGGER ON_T AFTER INSERT ON T INSERT INTO U (A) VALUES (1)");
  Ok(u"CREATE TRIGGER ON_U AFTER INSERT ON U INSERT INTO T (A) VALUES (1)");
  // Dropping T takes ON_T with it but keeps ON_U, whose body inserts into T.
  Ok(u"DROP TABLE T");
  EXPECT_EQ(Triggers(), std::vector<std::string>{"ON_U"});
  MakeTable(u"V", {{u"A", nxtInt32}}, {});
  Ok(u"CREATE TRIGGER ON_V AFTER INSERT ON V INSERT INTO U (A) VALUES (1)");
  // The trigger ON_U refers to nothing dropped; U's rows are gone with it.
  ASSERT_EQ(db_->TableDelete(u"V", u""), 0);
  Ok(u"DROP TRIGGER ON_V");
  EXPECT_EQ(Triggers(), std::vector<std::string>{"ON_U"});
}

struct TriggerRunCase {
  const char* Name;
  const char16_t* Text;
  TnxEngineAction Action;
  const char* Failure;  // part of the failure text; empty: runs
};

// The triggers are created in one loop and loaded in a second by names[], which must keep the
// order of cases. R1 shows that a body assigning NEW after the change fails. R5 and R6 have the
// same body but end with no failure, which shows their bodies did not run: R5's WHEN is Unknown
// and R6 sees no changed column.
TEST_F(TriggerTest, TheRunKeepsTheRowsReadOnlyAndHonoursWhen) {
  const TriggerRunCase cases[] = {
      {"AFTER makes NEW read-only", u"CREATE TRIGGER R1 AFTER INSERT ON T SET NEW.A = 5", eaRecordInsert,
       "Table is read only. [10763]"},
      {"OLD is always read-only", u"CREATE TRIGGER R2 BEFORE UPDATE ON T SET OLD.A = 5", eaRecordModify,
       "Table is read only. [10763]"},
      {"BEFORE lets NEW be written", u"CREATE TRIGGER R3 BEFORE INSERT ON T SET NEW.A = 5", eaRecordInsert, ""},
      {"an alias and OLD name the same row", u"CREATE TRIGGER R4 BEFORE UPDATE ON T REFERENCING OLD AS O SET NEW.A = O.A + OLD.A",
       eaRecordModify, ""},
      {"an Unknown WHEN keeps the body from running",
       u"CREATE TRIGGER R5 AFTER INSERT ON T WHEN (NEW.B = 1) SET NEW.A = 5", eaRecordInsert, ""},
      {"UPDATE OF with no changed column does not run",
       u"CREATE TRIGGER R6 AFTER UPDATE OF A, B ON T SET NEW.A = 5", eaRecordModify, ""},
  };
  for (const TriggerRunCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Ok(c.Text);
  }
  const char16_t* names[] = {u"R1", u"R2", u"R3", u"R4", u"R5", u"R6"};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Name);
    TnxOwned<TnxSqlCREATETRIGGER> tr = Load(names[i]);
    ASSERT_TRUE(tr);
    const std::string failure = RunBody(*tr, cases[i].Action);
    if (*cases[i].Failure)
      EXPECT_NE(failure.find(cases[i].Failure), std::string::npos) << failure;
    else
      EXPECT_EQ(failure, "");
    // After every run, failed or not, the trigger holds no OLD or NEW proxy.
    EXPECT_EQ(tr->OldProxy(), nullptr);
    EXPECT_EQ(tr->NewProxy(), nullptr);
  }
}

TEST_F(TriggerTest, TriggersAndViewsSurviveARestartAndAreListed) {
  Ok(u"CREATE TRIGGER KEEP AFTER UPDATE OF B ON T DESCRIPTION 'kept' WHEN (NEW.B > 0) SELECT A FROM U");
  Ok(u"CREATE VIEW VK (X) AS SELECT A FROM T");
  // The proxy is released before Restart and acquired anew after it.
  nxReleaseDatabaseProxy(proxy_);
  Restart();
  proxy_ = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  // The view and the trigger are both read back from storage after the restart, with their source
  // text and description.
  EXPECT_EQ(Run(u"SELECT X FROM VK").Rows, std::vector<std::string>{"1"});
  EXPECT_EQ(Run(u"SELECT VIEW_NAME, VIEW_SOURCE FROM #VIEWS").Rows,
            std::vector<std::string>{"VK|CREATE VIEW VK (X) AS SELECT A FROM T"});
  TSqlOutcome listed = Run(u"SELECT TRIGGER_NAME, TRIGGER_TARGET, TRIGGER_DESCRIPTION FROM #TRIGGERS");
  EXPECT_EQ(listed.Code, 0) << listed.Message;
  EXPECT_EQ(listed.Rows, std::vector<std::string>{"KEEP|T|kept"});
  TnxOwned<TnxSqlCREATETRIGGER> tr = Load(u"KEEP");
  ASSERT_TRUE(tr);
  EXPECT_TRUE(tr->HasTriggerEvent(tiUpdate));
  EXPECT_NE(tr->TriggerCond(), nullptr);
  EXPECT_EQ(tr->FSource,
            u"CREATE TRIGGER KEEP AFTER UPDATE OF B ON T DESCRIPTION 'kept' WHEN (NEW.B > 0) SELECT A FROM U");
}

TEST_F(TriggerTest, UpdateOfRunsOnlyWhenAListedColumnChanged) {
  // A run of this body fails: NEW is read-only after the change.
  Ok(u"CREATE TRIGGER UO AFTER UPDATE OF A, B ON T SET NEW.A = 5");
  TnxOwned<TnxSqlCREATETRIGGER> tr = Load(u"UO");
  ASSERT_TRUE(tr);
  // nullB and oneB differ only in B, a listed column, so that change runs the body, which fails on
  // the read-only NEW. sameB equals nullB, so no listed column changed and the body is skipped
  // with no failure.
  std::vector<std::uint8_t> nullB = RecordOfT(platform::Variant());
  std::vector<std::uint8_t> oneB = RecordOfT(platform::Variant(std::int32_t(1)));
  std::vector<std::uint8_t> sameB = nullB;
  EXPECT_NE(RunBody(*tr, eaRecordModify, nullptr, oneB.data(), nullB.data()).find("Table is read only."),
            std::string::npos);
  EXPECT_EQ(RunBody(*tr, eaRecordModify, nullptr, sameB.data(), nullB.data()), "");
  // The caller's records are handed back untouched.
  EXPECT_EQ(sameB, nullB);
}

TEST_F(TriggerTest, TheTriggerListShowsWhatTheStatementSaid) {
  Ok(u"CREATE TRIGGER AUDIT AFTER INSERT, DELETE ON T REFERENCING NEW AS N OLD AS O DESCRIPTION 'fires'"
     u" WHEN (N.B > 10) SELECT A FROM U");
  Ok(u"CREATE TRIGGER TOUCH BEFORE UPDATE OF A, B ON T SET NEW.A = 1");
  TSqlOutcome out = Run(
      u"SELECT TRIGGER_NAME, TRIGGER_TARGET, TRIGGER_DESCRIPTION, TRIGGER_CONDITION, TRIGGER_FOR_UPDATE_OF_COLUMN_LIST,"
      u" TRIGGER_TIMING, TRIGGER_EVENTS, TRIGGER_NEW_REF, TRIGGER_OLD_REF, TRIGGER_FOR_EACH FROM #TRIGGERS");
  ASSERT_EQ(out.Code, 0) << out.Message;
  // A missing description or reference reads as empty text, while a missing condition or column
  // list reads as NULL. Each event in TRIGGER_EVENTS is followed by a space, and the condition
  // keeps only the text inside WHEN's parentheses.
  EXPECT_EQ(out.Rows, (std::vector<std::string>{"AUDIT|T|fires|N.B > 10|NULL|AFTER|INSERT DELETE |N|O|ROW",
                                                "TOUCH|T||NULL|A, B|BEFORE|UPDATE |||ROW"}));
}

// The loader a record-operation hook would use finds a table's stored
// triggers, ready to run.
TEST_F(TriggerTest, TheEngineLoadsATablesTriggers) {
  Ok(u"CREATE TRIGGER T1 AFTER INSERT ON T SET NEW.A = 5");
  Ok(u"CREATE TRIGGER T2 BEFORE DELETE ON T SELECT A FROM U");
  Ok(u"CREATE TRIGGER U1 AFTER INSERT ON U SELECT A FROM T");
  TnxList* list = nullptr;
  // The name " t ", in lower case with spaces around it, still finds T's two triggers and not U1,
  // so the lookup trims the name and ignores case. The returned list is owned by the test.
  ASSERT_TRUE(sql_->LoadTriggersForTable(proxy_, u" t ", list));
  TnxOwned<TnxList> owned(list);
  ASSERT_EQ(list->Count(), 2);
  std::vector<TnxOwned<TnxSqlCREATETRIGGER>> triggers;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    auto* node = static_cast<TnxSqlNode*>(list->Items(i));
    auto* trigger = platform::objectAs<TnxSqlCREATETRIGGER>(node);
    ASSERT_NE(trigger, nullptr);
    // Each loaded trigger is taken into an owner. The check on FTargetTable shows the stored
    // target is the upper-case name from the statement.
    triggers.emplace_back(trigger);
    EXPECT_EQ(trigger->FTargetTable.Get(), u"T");
  }
  // Only T1 has a body that writes NEW after the change, so this failure holds only when T1 comes
  // first in the list; it runs once bound to proxy_.
  triggers[0]->SetDatabase(proxy_);
  EXPECT_NE(RunBody(*triggers[0], eaRecordInsert).find("Table is read only."), std::string::npos);
  TnxList* none = nullptr;
  // A table with no triggers gives false.
  EXPECT_FALSE(sql_->LoadTriggersForTable(proxy_, u"NOTRIGGERS", none));
}

}  // namespace
