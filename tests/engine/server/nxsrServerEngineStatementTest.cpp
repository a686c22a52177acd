/*
 * Tests running SQL statements through a server database whose SQL engine is FakeSqlEngine, which
 * acts on words in the statement text such as "fail prepare", "rows" and "raise". Most tests go
 * through the fixture's ExecDirect helper, which wraps StatementExecDirect. The result code, the
 * phase reached and the bytes left in the prepare and execution streams are then compared with
 * layouts built by appendInt32 and appendText. StatementClockTest adds a clock that stands still
 * so deadlines can be compared exactly. StatementShapesTest builds a real question bank table so
 * that UPDATE and SELECT texts run against stored records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nxExpectCode.h"
#include "nxFakeSqlEngine.h"
#include "nxTestClock.h"
#include "nxllStreams.h"
#include "nxsdQuestionBank.h"
#include "nxsrServerEngineTestSupport.h"
#include "nxsrTimeoutHandling.h"
#include "plString.h"

namespace {

using nxtest::ServerEngineFixture;

// Little-endian bytes of the listed 32-bit values and texts.
void appendInt32(std::vector<std::uint8_t>& aBytes, std::int32_t aValue) {
  // Byte i takes bits 8*i to 8*i+7 of the value read as unsigned, so 3 gives 03 00 00 00 and -1
  // gives FF FF FF FF.
  for (int i = 0; i < 4; ++i) aBytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(aValue) >> (8 * i)));
}
void appendText(std::vector<std::uint8_t>& aBytes, const std::string& aText) {
  // A text is its byte count as a 32-bit value followed by its bytes with no terminator; "line
  // one" becomes 08 00 00 00 and then the eight characters.
  appendInt32(aBytes, static_cast<std::int32_t>(aText.size()));
  aBytes.insert(aBytes.end(), aText.begin(), aText.end());
}
std::vector<std::uint8_t> streamBytes(TnxMemoryStream& aStream, std::int64_t aFrom) {
  // The byte count is Size minus aFrom, so aFrom equal to Size gives an empty vector and
  // ReadBuffer is skipped.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(aStream.Size() - aFrom));
  aStream.SetPosition(aFrom);
  if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return bytes;
}

// An engine with the fake SQL engine, one session and one database.
class StatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake engine is created here and handed to the engine before SetActive; /data/db is made
    // on the fixture's file system before DatabaseOpen names it.
    sql_.engine = platform::create<FakeSqlEngine>(nullptr);
    engine_ = fixture_.Engine();
    engine_->SetSqlEngine(sql_.engine);
    engine_->SetMaxRAM(16);
    engine_->SetTempStoreSize(0);
    engine_->SetActive(true);
    fixture_.Fs().makeDirectory("/data/db");
    TnxAbstractSession* session = nullptr;
    // A fatal failure here ends SetUp, and gtest then skips the test body.
    ASSERT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    // The session is not kept; every test reaches the engine through db_, cast to the server
    // database type.
    db_ = static_cast<TnxServerDatabase*>(db);
  }
  // Runs before the members are destroyed, so the database goes before fixture_ and the engine it
  // belongs to.
  void TearDown() override { platform::TObject::free(db_); }

  // aPrepare and aExec may be null. Both checks on the way out run even when the call fails, so
  // each caller also verifies that no cursor came back and no statement stayed allocated.
  TnxResult ExecDirect(const nxString& aText, TStream* aPrepare, TStream* aExec,
                       TnxStatementExecDirectPhase& aPhase, std::uint32_t aTimeout = 5000) {
    TnxAbstractCursor* cursor = nullptr;
    const TnxResult result = db_->StatementExecDirect(aTimeout, stQuery, aText, aPrepare, params_, nullptr, cursor,
                                                      omReadOnly, aExec, nullptr, aPhase);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(db_->StatementCount(), 0);
    return result;
  }

  // Freed after the fixture's engines.
  struct SqlHolder {
    // Set in SetUp; the holder frees it even when SetUp stops early, because sql_ is declared
    // first and so is destroyed last.
    FakeSqlEngine* engine = nullptr;
    ~SqlHolder() { platform::TObject::free(engine); }
  } sql_;
  ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
  // Empty except in the shapes tests, which fill it with one descriptor for each '?', in the order
  // they appear.
  TnxSqlParamList params_;
};

TEST_F(StatementTest, FailingPrepareReportsStageStream) {
  TnxOwned<TnxMemoryStream> prepare(platform::create<TnxMemoryStream>());
  TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
  TnxStatementExecDirectPhase phase = sedFree;
  // The text makes prepare fail with code 11013 and the message "Syntax error". The phase stops at
  // sedPrepare, and the prepare stream gets the message with the SQL log lines appended in the
  // marker form below, while the exec stream stays empty.
  EXPECT_EQ(ExecDirect(u"fail prepare 11013 Syntax error", prepare.get(), exec.get(), phase), 11013);
  EXPECT_EQ(phase, sedPrepare);
  std::vector<std::uint8_t> expected;
  appendText(expected, "Syntax error<[--!SqlLog=\"line one\",\"line two\"!--]>");
  EXPECT_EQ(streamBytes(*prepare, 0), expected);
  EXPECT_EQ(exec->Size(), 0);
}

TEST_F(StatementTest, RowsWritesTheExecutionStream) {
  TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
  const std::uint8_t lead[3] = {7, 7, 7};
  // The stream already holds three bytes before the call, so this test also checks where the
  // result is written.
  exec->WriteBuffer(lead, 3);
  TnxStatementExecDirectPhase phase = sedAlloc;
  EXPECT_EQ(ExecDirect(u"rows 3", nullptr, exec.get(), phase), 0);
  EXPECT_EQ(phase, sedFree);
  // The result is appended after the three lead bytes, and Position stays at 3, where the result
  // begins.
  EXPECT_EQ(exec->Position(), 3);
  std::vector<std::uint8_t> expected;
  appendInt32(expected, 3);
  appendInt32(expected, 3);
  appendInt32(expected, 2);
  appendText(expected, "line one");
  appendText(expected, "line two");
  EXPECT_EQ(streamBytes(*exec, 3), expected);
  // The executing counter is back to 0 after the call, and the executed counter has counted this
  // one statement.
  EXPECT_EQ(engine_->seExecutingStatements.load(), 0);
  EXPECT_EQ(engine_->seExecutedStatements.load(), 1);
}

// A clock that stands still, the test's from before the engine starts,
// makes every deadline exact.
class StatementClockTest : public StatementTest {
 protected:
  // A member of the derived class, so it is built before SetUp runs and therefore before the
  // engine is made active there.
  nxtest::TestClock clock_;
};

TEST_F(StatementClockTest, ExecRunsInsideTheCallersDeadline) {
  // The database's own time-out differs from the call's.
  db_->SetTimeout(60000);
  std::int64_t afterNestedCall = 0;
  // Runs inside the fake engine's exec call; GetFreespace is a public database call nested in it,
  // and the thread deadline read afterwards must still be the statement's.
  sql_.engine->duringExec = [&] {
    // A public call of the database inside ssExec keeps the call's deadline.
    std::int64_t kb = 0;
    db_->GetFreespace(kb);
    afterNestedCall = nxGetThreadDeadline();
  };
  TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
  TnxStatementExecDirectPhase phase = sedAlloc;
  // The call's time-out is 2000 ms from the frozen start, so the expected deadline is
  // kTestClockStart + 2000 and not the 60000 set on the database.
  const TnxResult result = ExecDirect(u"rows 1", nullptr, exec.get(), phase, 2000);
  ASSERT_EQ(result, 0);
  const auto& calls = sql_.engine->calls;
  ASSERT_EQ(calls.size(), 3u);  // prepare, setParams, exec (no get-params stream)
  EXPECT_EQ(calls[2].type, "exec");
  EXPECT_TRUE(calls[2].execDirect);
  EXPECT_EQ(calls[2].executing, 1);
  const std::int64_t deadline = std::int64_t(nxtest::kTestClockStart) + 2000;
  // Every recorded call ran under that deadline, not only exec.
  for (const FakeSqlCall& call : calls) EXPECT_EQ(call.deadline, deadline) << call.type;
  EXPECT_EQ(afterNestedCall, deadline);
  // The nesting scope is left: the next call sets a deadline of its own.
  EXPECT_TRUE(nxSetTimeout(100, false));
  EXPECT_EQ(engine_->seExecutingStatements.load(), 0);
}

TEST_F(StatementTest, RaiseIsConvertedOnlyWithAnExecutionStream) {
  TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
  TnxStatementExecDirectPhase phase = sedAlloc;
  // With an exec stream, the raised 8713 comes back as the result and the phase ends at sedExec.
  EXPECT_EQ(ExecDirect(u"raise 8713", nullptr, exec.get(), phase), 8713);
  EXPECT_EQ(phase, sedExec);
  EXPECT_EQ(engine_->seExecutingStatements.load(), 0);
  // Without an exec stream the same code is not turned into a result; expectCode checks that 8713
  // comes out of the call. Even then no statement and no executing count are left behind.
  nxtest::expectCode([&] { ExecDirect(u"raise 8713", nullptr, nullptr, phase); }, 8713);
  EXPECT_EQ(db_->StatementCount(), 0);
  EXPECT_EQ(engine_->seExecutingStatements.load(), 0);
}

TEST_F(StatementTest, PreparedPathClearsExecDirect) {
  TnxAbstractStatement* statement = nullptr;
  // Allocated with a time-out of 1000 and counted by the database until it is freed.
  ASSERT_EQ(db_->StatementAlloc(statement, 1000), 0);
  ASSERT_NE(statement, nullptr);
  EXPECT_EQ(db_->StatementCount(), 1);
  // The flag is set by hand; running Prepare, SetParams, Exec and GetParams separately clears it,
  // and the fake engine records execDirect as false on exec.
  statement->SetExecDirect(true);
  TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
  TnxAbstractCursor* cursor = nullptr;
  EXPECT_EQ(statement->Prepare(stQuery, u"rows 2", nullptr), 0);
  EXPECT_EQ(statement->SetParams(params_, nullptr), 0);
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, exec.get()), 0);
  EXPECT_EQ(statement->GetParams(params_, nullptr), 0);
  EXPECT_FALSE(statement->ExecDirect());
  const auto& calls = sql_.engine->calls;
  // Four calls, because GetParams is called here, against three for StatementExecDirect without a
  // get-params stream.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].type, "exec");
  EXPECT_FALSE(calls[2].execDirect);
  EXPECT_EQ(calls[2].executing, 1);
  platform::TObject::free(statement);
  EXPECT_EQ(db_->StatementCount(), 0);
}


// ---- The SELECT and UPDATE shapes on a real table -----------------------------------------

// The question bank table "qbnk" with three questions (ID 1..3, HANTEI "x"),
// added through a cursor of the test's database, which stays open.
class StatementShapesTest : public StatementTest {
 protected:
  void SetUp() override {
    // The question bank dictionary is copied into a server dictionary and built as a persistent
    // table. cursor_ is then opened read-write and shared, and the three records are inserted
    // through it.
    StatementTest::SetUp();
    nxsdtest::DictPtr bank = nxsdtest::questionBank();
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->Assign(bank.get());
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, u"qbnk", u"", false, dict.get(), tsPersistent), 0);
    ASSERT_EQ(db_->CursorOpen(cursor_, u"qbnk", u"", omReadWrite, smShared, 0, u"ID", -1, false, {}, 500, nullptr),
              0);
    fields_ = cursor_->FieldsDescriptor();
    id_ = fields_->GetFieldFromName(u"ID");
    hantei_ = fields_->GetFieldFromName(u"HANTEI");
    for (std::int32_t id = 1; id <= 3; ++id) {
      std::vector<std::uint8_t> record = Record();
      cursor_->SetFieldAsVariant(record.data(), id_, platform::Variant(static_cast<int>(id)));
      cursor_->SetFieldAsVariant(record.data(), hantei_, platform::Variant(u"x"));
      ASSERT_EQ(cursor_->RecordInsert(nxltNoLock, record.data(), nullptr), 0);
    }
  }
  std::vector<std::uint8_t> Record() {
    // A zero-filled buffer 16 bytes longer than RecordLength.
    return std::vector<std::uint8_t>(static_cast<std::size_t>(fields_->RecordLength()) + 16, 0);
  }
  // A parameter in the storage form of field aField.
  TnxSqlParamDesc Param(std::int32_t aField, const platform::Variant& aValue) {
    // aValue is encoded by the cursor into a scratch record, and then fdLength bytes are copied
    // from the field's offset. The parameter thus carries the field's storage bytes and type, with
    // an empty name.
    std::vector<std::uint8_t> record = Record();
    cursor_->SetFieldAsVariant(record.data(), aField, aValue);
    const TnxFieldDescriptor* field = fields_->Fields(aField);
    const auto* at = record.data() + field->fdOffset;
    return TnxSqlParamDesc{u"", nxptInput, field->fdType, std::vector<std::uint8_t>(at, at + field->fdLength)};
  }
  std::string Hantei(std::int32_t aID) {
    std::vector<std::uint8_t> record = Record();
    // Moves cursor_ back to the beginning and scans every record, so callers must not rely on its
    // position afterwards. IDs are compared as strings, and the scan returns "missing" when no
    // record matches.
    EXPECT_EQ(cursor_->SetToBegin(), 0);
    while (cursor_->RecordGetNext(nxltNoLock, record.data()) == 0) {
      if (cursor_->GetFieldAsVariant(record.data(), id_).toString() == platform::Variant(aID).toString())
        return platform::toUtf8(cursor_->GetFieldAsVariant(record.data(), hantei_).toString());
    }
    return "missing";
  }

  TnxAbstractCursor* cursor_ = nullptr;
  TnxFieldsDescriptor* fields_ = nullptr;
  std::int32_t id_ = -1, hantei_ = -1;
};

TEST_F(StatementShapesTest, UpdateChangesOneRecordAndTheTableIsReportedChanged) {
  TnxOwned<platform::TStringList> tables(platform::create<platform::TStringList>());
  struct Row {
    const char16_t* text;
    std::int32_t key;
    std::int32_t rows;
  } rows[] = {
      {u"UPDATE qbnk SET hantei=? WHERE id=?", 2, 1},
      {u"update QBNK Set HANTEI = ? where ID = ?  \r\n", 3, 1},
      {u"UPDATE qbnk SET hantei=? WHERE id=?\n", 99, 0},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(db_->GetChangedTables(*tables), 0);
    // The first '?' is HANTEI and the second is ID, each in its field's storage form.
    params_ = {Param(hantei_, platform::Variant(u"o")), Param(id_, platform::Variant(static_cast<int>(row.key)))};
    TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
    TnxStatementExecDirectPhase phase = sedAlloc;
    ASSERT_EQ(ExecDirect(row.text, nullptr, exec.get(), phase), 0) << platform::toUtf8(row.text);
    std::int32_t affected = -1;
    // The fresh stream has no lead bytes and its position stays at 0, so the first 32-bit value
    // read is the affected row count.
    exec->ReadBuffer(&affected, 4);
    EXPECT_EQ(affected, row.rows) << platform::toUtf8(row.text);
    tables->clear();
    ASSERT_EQ(db_->GetChangedTables(*tables), 0);
    // qbnk is listed only when a row changed, so the 99 case expects an empty list.
    ASSERT_EQ(tables->count(), row.rows) << platform::toUtf8(row.text);
    if (row.rows == 1) {
      EXPECT_EQ(platform::toUtf8(tables->strings(0)), "qbnk");
    }
  }
  // ID 1 was never targeted and keeps "x"; keys 2 and 3 now hold "o".
  EXPECT_EQ(Hantei(1), "x");
  EXPECT_EQ(Hantei(2), "o");
  EXPECT_EQ(Hantei(3), "o");
}

TEST_F(StatementShapesTest, SelectReturnsAResultSetFilledFromTheTable) {
  for (const char16_t* text : {u"SELECT * FROM qbnk", u"select * from qbnk \r\n"}) {
    TnxAbstractCursor* result = nullptr;
    TnxStatementExecDirectPhase phase = sedAlloc;
    // No exec stream is given, so the rows come back as an unnamed result cursor. id_ is the
    // table's field number and is used on that cursor too, and the cursor is freed through
    // TnxAbstractServerObject::Free.
    ASSERT_EQ(db_->StatementExecDirect(5000, stQuery, text, nullptr, params_, nullptr, result, omReadOnly, nullptr,
                                       nullptr, phase),
              0);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->IsUnnamed);
    std::vector<std::string> ids;
    std::vector<std::uint8_t> record = Record();
    while (result->RecordGetNext(nxltNoLock, record.data()) == 0)
      ids.push_back(platform::toUtf8(result->GetFieldAsVariant(record.data(), id_).toString()));
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3"}));
    TnxAbstractServerObject::Free(result);
  }
}

}  // namespace
