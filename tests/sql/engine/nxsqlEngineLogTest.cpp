// The statement log: the table the first logged statement creates, the rows
// of successful and failing executions, an unopenable folder, and reopening
// after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxsqlEngine.h"
#include "nxsqlEngineTestSupport.h"
#include "nxsrSystemStorage.h"

namespace {

class SqlEngineLogTest : public SqlEngineTest {
 protected:
  void SetUp() override {
    SqlEngineTest::SetUp();
    // The folder is made in the fixture's file system before logging points at it; a test that
    // wants an unopenable folder repoints the path afterwards.
    fixture_.Fs().makeDirectory("/data/log");
    sql_->SetStmtLogPathName(u"/data/log");
    sql_->SetStmtLogging(true);
  }
  // Prepares aText as a query, which must succeed, then executes it read-only and returns only
  // Exec's code, so a failing statement shows up as a non-zero result here rather than as a failed
  // expectation.
  TnxResult Run(const nxString& aText) {
    TnxSqlStatement* s = Alloc();
    EXPECT_EQ(s->Prepare(stQuery, aText, nullptr), 0);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    const TnxResult r = s->Exec(cursor, omReadOnly, stream.get());
    TnxAbstractServerObject::Free(s);
    return r;
  }
  struct Row {
    bool finished;
    std::int32_t errorCode;
    nxString errorString;
    nxString query;
  };
  // The log's rows, read through a database of the test's session.
  std::vector<Row> Rows(std::vector<std::string>* aFields = nullptr) {
    std::vector<Row> rows;
    TnxAbstractDatabase* db = nullptr;
    // The log folder is opened as a database by its path, so QueryLog reads like any other table
    // of that folder.
    EXPECT_EQ(session_->DatabaseOpen(db, u"Path", u"/data/log", nullptr, omReadOnly, smShared, 0), 0);
    // If the open failed, the expectation above has already reported it and the test sees no rows.
    if (!db) return rows;
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(db->CursorOpen(cursor, u"QueryLog", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    if (cursor) {
      if (aFields) {
        TnxFieldsDescriptor* f = cursor->Get_Dictionary()->FieldsDescriptor();
        for (std::int32_t i = 0; i < f->FieldCount(); ++i) aFields->push_back(platform::toUtf8(f->Fields(i)->Name()));
      }
      TnxIntfPtr<TnxsdCursorWrapper> log(platform::create<TnxsdCursorWrapper>(cursor, u"QueryLog", true));
      while (!log->_Eof()) {
        Row r;
        r.finished = log->_GetFieldByName(u"Finished").toBoolean();
        const platform::Variant code = log->_GetFieldByName(u"ErrorCode");
        // A NULL ErrorCode is read as -1, which keeps it apart from the 0 of a successful run.
        r.errorCode = code.isNullOrEmpty() ? -1 : code.toInt32();
        r.errorString = log->GetBlob(u"ErrorString");
        r.query = log->GetBlob(u"Query");
        rows.push_back(r);
        log->_Next();
      }
    }
    TnxAbstractServerObject::Free(db);
    return rows;
  }
};

// The two runs give two rows, in run order; both are finished, and the failing run's ErrorString
// carries the text "fake failure".
TEST_F(SqlEngineLogTest, FirstLoggedStatementCreatesTheTableAndRowsCarryTheOutcome) {
  ASSERT_EQ(Run(u"SELECT * FROM rows"), 0);
  EXPECT_NE(Run(u"SELECT * FROM fail"), 0);
  std::vector<std::string> fields;
  const std::vector<Row> rows = Rows(&fields);
  EXPECT_EQ(fields, (std::vector<std::string>{"LogID", "Finished", "StartTime", "EndTime", "AliasName", "UserName",
                                              "Timeout", "ErrorCode", "ErrorString", "Query"}));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].finished);
  EXPECT_EQ(rows[0].errorCode, 0);
  EXPECT_EQ(rows[0].errorString, u"");
  EXPECT_EQ(rows[0].query, u"SELECT * FROM rows");
  EXPECT_TRUE(rows[1].finished);
  EXPECT_NE(rows[1].errorCode, 0);
  EXPECT_NE(rows[1].errorString.find(u"fake failure"), nxString::npos);
}

// With the log path on a folder that does not exist, each statement still returns its own code:
// success, failure, then success again.
TEST_F(SqlEngineLogTest, UnopenableFolderLeavesStatementsRunningUnlogged) {
  sql_->SetStmtLogPathName(u"/data/missing/folder");
  EXPECT_EQ(Run(u"SELECT * FROM rows"), 0);
  EXPECT_NE(Run(u"SELECT * FROM fail"), 0);
  EXPECT_EQ(Run(u"SELECT * FROM rows"), 0);
}

// Deactivating the engine drops the log session; after Restart the next logged statement opens it
// again, and the table still holds the first run's row, so it ends with 2 rows.
TEST_F(SqlEngineLogTest, StopAndRestartReopenTheLog) {
  ASSERT_EQ(Run(u"SELECT * FROM rows"), 0);
  EXPECT_TRUE(sql_->StmtLogSession());
  sql_->SetActive(false);
  EXPECT_FALSE(sql_->StmtLogSession());
  Restart();
  ASSERT_EQ(Run(u"SELECT * FROM rows"), 0);
  EXPECT_TRUE(sql_->StmtLogSession());
  EXPECT_EQ(Rows().size(), 2u);
}

}  // namespace
