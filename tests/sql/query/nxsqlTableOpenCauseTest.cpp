// Why a table could not be opened reaches the client: every road of a
// statement that opens a table keeps the engine's code and text (here a
// table that a journal left by an interrupted commit keeps closed).
#include <gtest/gtest.h>

#include <string>

#include "nxSqlHarness.h"
#include "nxsrFileImplWin32.h"

namespace {

using platform::Variant;
using sqlharness::TSqlOutcome;

constexpr char kJournal[] = "/data/db/7.n$2";

class TableOpenCauseTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    MakeTable(u"acct", {{u"id", nxtInt32}, {u"v", nxtInt32}}, {{Variant(std::int32_t(1)), Variant(std::int32_t(5))}},
              {{u"ById", {0}, idNone}});
    MakeTable(u"other", {{u"id", nxtInt32}}, {{Variant(std::int32_t(1))}});
  }
  void TearDown() override {
    nxSetPendingJournals("/data/db", 0, {}, nullptr);
    SqlHarness::TearDown();
  }
  // acct closes and stays closed: a journal that names it is pending and
  // cannot be tried again.
  void KeepAcctClosed() {
    Restart();
    TnxPendingJournal journal;
    journal.pjPath = kJournal;
    journal.pjError = u"Input/output error";
    journal.pjTables = {"/data/db/acct.nx1"};
    nxSetPendingJournals("/data/db", 0, {journal}, nullptr);
  }
};

TEST_F(TableOpenCauseTest, EveryRoadKeepsTheStorageCodeAndText) {
  struct Case {
    const char16_t* sql;
    const char* refusal;  // the statement's own words, kept before the cause
  };
  const Case cases[] = {
      {u"INSERT INTO acct VALUES (2, 3)", "Unable to open table: \"acct\""},
      {u"INSERT INTO other SELECT id FROM acct", "Unable to open table: \"acct\""},
      {u"UPDATE acct SET v = 1", "Unable to open table: \"acct\""},
      {u"UPDATE acct a SET v = 1 WHERE a.id = 1", "Unable to open table: \"a\""},
      {u"DELETE FROM acct WHERE id = 1", "Unable to open table: \"acct\""},
      {u"SELECT * FROM acct", "Unable to open table: \"acct\""},
      {u"SELECT * FROM other o JOIN acct a ON a.id = o.id", "Unable to open table: \"acct\""},
      {u"SELECT * FROM other o, acct a WHERE a.id = o.id", "Unable to open table: \"acct\""},
      {u"SELECT id FROM other WHERE id IN (SELECT id FROM acct)", "Unable to open table: \"acct\""},
      {u"CREATE INDEX ByV ON acct (v)", "Unable to open table: \"acct\""},
      {u"DROP TABLE acct", "Can't DROP table. Unable to open table for exclusive use:\"acct\""},
      {u"CREATE TRIGGER tr AFTER INSERT ON acct BEGIN SELECT id FROM other; END", "Unable to open table: \"acct\""},
      {u"CREATE TABLE detail (id INT, FOREIGN KEY (id) REFERENCES acct (id))", "could not be opened"},
  };
  KeepAcctClosed();
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const TSqlOutcome out = Run(c.sql);
    EXPECT_EQ(out.Code, 9217) << out.Message;
    EXPECT_NE(out.Message.find(c.refusal), std::string::npos) << out.Message;
    EXPECT_NE(out.Message.find(std::string("the journal \"") + kJournal + "\""), std::string::npos) << out.Message;
    EXPECT_NE(out.Message.find("Input/output error"), std::string::npos) << out.Message;
  }
  // The tables the journal does not name stay usable; acct opens once the
  // journal is no longer pending.
  EXPECT_EQ(Run(u"SELECT id FROM other").Rows, std::vector<std::string>{"1"});
  nxSetPendingJournals("/data/db", 0, {}, nullptr);
  EXPECT_EQ(Run(u"SELECT v FROM acct").Rows, std::vector<std::string>{"5"});
}

TEST_F(TableOpenCauseTest, TheProxyThatMustOpenRaisesTheCause) {
  KeepAcctClosed();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
  try {
    platform::TObject::free(proxy->TableByName(u"", u"acct", u"", somReadOnly, true, u""));
    ADD_FAILURE() << "acct opened";
  } catch (const EnxBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), 9217);
    const std::string text = platform::toUtf8(e.Message());
    EXPECT_NE(text.find("Unable to open cursor on table \"acct\". Reason: The table file"), std::string::npos) << text;
    EXPECT_NE(text.find(kJournal), std::string::npos) << text;
  }
  nxReleaseDatabaseProxy(proxy);
}

TEST_F(TableOpenCauseTest, ACauseIsNotLentToALaterRefusal) {
  KeepAcctClosed();
  EXPECT_EQ(Run(u"SELECT * FROM acct").Code, 9217);
  // A failed probe leaves nothing behind for the next statement: a missing
  // table is refused for being missing, not for acct's journal.
  ASSERT_EQ(Run(u"DROP TABLE IF EXISTS acct").Code, 9217);
  const TSqlOutcome missing = Run(u"SELECT * FROM nosuch");
  EXPECT_NE(missing.Message.find("Unable to open table: \"nosuch\""), std::string::npos) << missing.Message;
  EXPECT_EQ(missing.Message.find(kJournal), std::string::npos) << missing.Message;
  EXPECT_NE(missing.Code, 9217);
}

}  // namespace
