// The statement life cycle and its result streams, through the real server
// database, with fake statements standing in for the statement families.
#include "nxsqlEngine.h"

#include <gtest/gtest.h>

#include <string>

#include "nxGoldenBytes.h"
#include "nxSQLBuild.h"
#include "nxllException.h"
#include "nxsqlEngineTestSupport.h"
#include "plVirtualMemory.h"

// Defines the class info that PL_CLASS_INFO_DECL declares inside TnxFakeEngineStatement, naming
// sqltest::TnxTestExprRoot as its base.
PL_CLASS_INFO_IMPL(TnxFakeEngineStatement, sqltest::TnxTestExprRoot, "TnxFakeEngineStatement", nullptr)

namespace {

// Reads a message as the statement writes it: a little-endian 32-bit length in the first four
// bytes, then the text. For bytes 03 00 00 00 'a' 'b' 'c' 'd' it returns "abc". Fewer than four
// bytes give an empty string, and a length past the end is cut short by substr.
std::string prepareMessage(TnxMemoryStream& aStream) {
  const std::vector<std::uint8_t> b = streamBytes(aStream);
  if (b.size() < 4) return {};
  std::int32_t n = 0;
  // Byte i is shifted by 8*i, so the lowest byte comes first.
  for (int i = 0; i < 4; ++i) n |= std::int32_t(b[std::size_t(i)]) << (8 * i);
  return std::string(b.begin() + 4, b.end()).substr(0, std::size_t(n));
}

// Only a failure at binding leaves a root node. A syntax error, a bad token or a missing tree
// builder fails before any tree exists, so RootNode stays null for those cases.
TEST_F(SqlEngineTest, PrepareFailuresReportTheirTextAndKeepTheTreeOnlyAfterCompiling) {
  struct Case {
    const char16_t* text;
    const char* message;
    bool keepsTree;
  };
  const Case cases[] = {
      {u"SELEC * FROM t", "Syntax error at line 1 pos 7: ", false},
      {u"| SELECT * FROM t", "Invalid token: error at line 1 pos 1", false},
      {u"CALL p()", "No tree builder for statement code 17 (CallStatement)", false},
      {u"SELECT * FROM bindfail", "bind failed", true},
  };
  // CALL stands for a statement code whose builder is missing.
  const TSqlStatementBuilder callBuilder = nxSqlRegisterStatementBuilder(17, nullptr);
  // Puts back the builder that was registered for code 17 when the scope ends, even if an ASSERT
  // leaves the test early, so later tests find code 17 as it was.
  struct Restore {
    TSqlStatementBuilder b;
    ~Restore() { nxSqlRegisterStatementBuilder(17, b); }
  } restore{callBuilder};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    TnxSqlStatement* s = Alloc();
    ASSERT_TRUE(s);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    // A failing Prepare returns nonzero and writes its length-prefixed message into the stream it
    // was given.
    EXPECT_NE(s->Prepare(stQuery, c.text, stream.get()), 0);
    const std::string message = prepareMessage(*stream);
    EXPECT_NE(message.find(c.message), std::string::npos) << "[" << message << "]";
    EXPECT_EQ(s->RootNode() != nullptr, c.keepsTree);
    TnxAbstractServerObject::Free(s);
  }
}

// Position 7 in "SELEC * FROM t" is the "*": S E L E C take positions 1 to 5, the space is 6.
TEST_F(SqlEngineTest, SyntaxErrorNamesTheExpectedTokens) {
  TnxSqlStatement* s = Alloc();
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  EXPECT_NE(s->Prepare(stQuery, u"SELEC * FROM t", stream.get()), 0);
  const std::string message = prepareMessage(*stream);
  // SELEC reads as a routine name: the list is what may follow one.
  EXPECT_NE(message.find("'(', "), std::string::npos) << message;
  // The expected-token list ends with "NATURAL or RIGHT expected:", followed by the token actually
  // found, here "*".
  EXPECT_NE(message.find("NATURAL or RIGHT expected: *"), std::string::npos) << message;
}

// With no stream to write into, ssPrepare raises the error instead of reporting it, and no tree is
// kept.
TEST_F(SqlEngineTest, PrepareWithoutStreamRaises) {
  TnxSqlStatement* s = Alloc();
  EXPECT_THROW(s->ssPrepare(stQuery, u"SELEC * FROM t", nullptr), EnxBaseException);
  EXPECT_EQ(s->RootNode(), nullptr);
}

// Exec before any Prepare returns 10756 at once, writes nothing into the stream and leaves the
// cursor null.
TEST_F(SqlEngineTest, UnpreparedExecutionAnswers10756AndLeavesTheStream) {
  TnxSqlStatement* s = Alloc();
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxAbstractCursor* cursor = nullptr;
  EXPECT_EQ(s->Exec(cursor, omReadOnly, stream.get()), 10756);
  EXPECT_EQ(stream->Size(), 0);
  EXPECT_EQ(cursor, nullptr);
}

// With no cursor, the answer is four 32-bit integers. For "rows" the fake's 5 rows affected and 7
// records read appear as the second and third values. When a second statement that counts nothing
// follows it, all four values are zero.
TEST_F(SqlEngineTest, SuccessWithoutCursorGoldenBytes) {
  struct Case {
    const char16_t* text;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {u";;", ResultBytes().I(0).I(0).I(0).I(0).b},
      {u"SELECT * FROM rows", ResultBytes().I(0).I(5).I(7).I(0).b},
      {u"SELECT * FROM rows; SELECT * FROM other", ResultBytes().I(0).I(0).I(0).I(0).b},
  };
  // CALL stands for a statement code whose builder is missing.
  const TSqlStatementBuilder callBuilder = nxSqlRegisterStatementBuilder(17, nullptr);
  // Same restore as in the first prepare test, so code 17 has its builder again after this test.
  struct Restore {
    TSqlStatementBuilder b;
    ~Restore() { nxSqlRegisterStatementBuilder(17, b); }
  } restore{callBuilder};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    TnxSqlStatement* s = Alloc();
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    ASSERT_EQ(s->Prepare(stQuery, c.text, prep.get()), 0) << prepareMessage(*prep);
    // A successful Prepare writes nothing into its stream.
    EXPECT_EQ(prep->Size(), 0);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(s->Exec(cursor, omReadOnly, stream.get()), 0);
    EXPECT_EQ(streamBytes(*stream), c.bytes);
    // Exec leaves the stream positioned after the first integer, not at its end.
    EXPECT_EQ(stream->Position(), 4);
    TnxAbstractServerObject::Free(s);
  }
}

TEST_F(SqlEngineTest, SecondExecutionDoesNotRepeatTheLogLines) {
  TnxSqlStatement* s = Alloc();
  // The "#L+" text comes before the statement, and each run's answer carries log lines ("ran rows"
  // is checked below).
  ASSERT_EQ(s->Prepare(stQuery, u"#L+ SELECT * FROM rows", nullptr), 0);
  std::int32_t lines[2] = {};
  for (std::int32_t& n : lines) {
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(s->Exec(cursor, omReadOnly, stream.get()), 0);
    const std::vector<std::uint8_t> b = streamBytes(*stream);
    ASSERT_GE(b.size(), 16u);
    // The line count is read from bytes 12 and 13, the low half of the fourth integer. The log
    // text starts at byte 16. If the first run reports 2 lines, the second must report 1.
    n = std::int32_t(b[12]) | std::int32_t(b[13]) << 8;
    const std::string text(b.begin() + 16, b.end());
    EXPECT_NE(text.find("ran rows"), std::string::npos);
  }
  // The first run carries the engine version line too; the second only its own.
  EXPECT_EQ(lines[1], lines[0] - 1);
}

TEST_F(SqlEngineTest, FailureEmptiesTheStreamAndCarriesTheLog) {
  TnxSqlStatement* s = Alloc();
  ASSERT_EQ(s->Prepare(stQuery, u"#L+ SELECT * FROM fail", nullptr), 0);
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  // Junk is written first, so the test can show that a failure replaces whatever the stream
  // already held.
  const char junk[] = "junk that must go";
  stream->WriteBuffer(junk, sizeof junk);
  TnxAbstractCursor* cursor = nullptr;
  EXPECT_NE(s->Exec(cursor, omReadOnly, stream.get()), 0);
  const std::vector<std::uint8_t> b = streamBytes(*stream);
  ASSERT_GE(b.size(), 4u);
  const std::string message = prepareMessage(*stream);
  // After a failure the stream holds only the length prefix and the message, and its position is
  // at the end.
  EXPECT_EQ(b.size(), message.size() + 4);
  EXPECT_EQ(stream->Position(), std::int64_t(b.size()));
  EXPECT_NE(message.find("fake failure"), std::string::npos) << message;
  // The log follows the error text after an "SqlLog" marker, so "before failure" is searched for
  // only after that marker.
  const std::size_t marker = message.find("SqlLog");
  ASSERT_NE(marker, std::string::npos) << message;
  EXPECT_NE(message.find("before failure", marker), std::string::npos) << message;
  // Without a stream the failure reaches the caller.
  EXPECT_THROW(s->ssExec(cursor, omReadOnly, nullptr), EnxBaseException);
  // The statement stays usable.
  EXPECT_NE(s->Exec(cursor, omReadOnly, stream.get()), 0);
}

// Runs once for each client version: 19999 sits below the 20000 limit where an index ID is added,
// and 47501 sits above it.
TEST_F(SqlEngineTest, SuccessWithCursorGoldenBytesByClientVersion) {
  TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"A", nxtInt32}}));
  // The fake "curs" statement opens T1, so the table must exist before any execution.
  ASSERT_EQ(db_->TableBuild(false, u"T1", u"", dict.get(), tsPersistent, false), 0);
  for (const std::int32_t version : {19999, 47501}) {
    SCOPED_TRACE(version);
    // Each opened session is recorded in sessions_ and freed in TearDown.
    TnxServerDatabase* db = OpenDatabase(OpenSession(version));
    TnxSqlStatement* s = Alloc(db);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    ASSERT_EQ(s->Prepare(stQuery, u"SELECT * FROM curs", prep.get()), 0) << prepareMessage(*prep);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(s->Exec(cursor, omReadOnly, stream.get()), 0);
    ASSERT_TRUE(cursor);
    TnxMemoryStream dictBytes;
    cursor->Get_Dictionary()->WriteToStream(dictBytes, version);
    ResultBytes expected;
    // The expected answer is the cursor's remote ID, its dictionary written for this client
    // version, and a zero byte. From version 20000 on, the index ID follows. The fake's 3 records
    // read and a zero come last.
    expected.I(std::int32_t(cursor->RemoteID())).Raw(streamBytes(dictBytes)).B(0);
    if (version >= 20000) {
      std::int32_t indexID = -1;
      ASSERT_EQ(platform::objectAs<TnxSqlAbstractCursor>(cursor)->sbcGetIndexID(indexID), 0);
      expected.I(indexID);
    }
    expected.I(3).I(0);
    EXPECT_NE(cursor->RemoteID(), 0u);
    EXPECT_EQ(streamBytes(*stream), expected.b);
    // The position ends just after the remote ID and the dictionary.
    EXPECT_EQ(stream->Position(), std::int64_t(4 + dictBytes.Size()));
    EXPECT_TRUE(cursor->IsResultSet);
    // The cursor goes to the caller, so the test frees it.
    TnxAbstractServerObject::Free(cursor);
    // Open mode omNone: no cursor comes back.
    ASSERT_EQ(s->Exec(cursor, omNone, nullptr), 0);
    EXPECT_EQ(cursor, nullptr);
  }
}

// SetParams names parameters by position as ":1" and ":2", and the input value 7 reaches the tree
// as parameter 0.
TEST_F(SqlEngineTest, ParametersGetNamesAndTheParameterStreamItsBytes) {
  TnxSqlStatement* s = Alloc();
  ASSERT_EQ(s->Prepare(stQuery, u"SELECT * FROM params", nullptr), 0);
  TnxSqlParamList params(2);
  params[0].piParamType = nxptInput;
  params[0].piDataType = nxtInt32;
  params[0].piData = {7, 0, 0, 0};
  params[1].piParamType = nxptOutput;
  params[1].piDataType = nxtInt32;
  ASSERT_EQ(s->SetParams(params, nullptr), 0);
  EXPECT_EQ(params[0].piParamName, u":1");
  EXPECT_EQ(params[1].piParamName, u":2");
  EXPECT_EQ(s->RootNode()->GetParameter(0, nxptInput).toInt32(), 7);
  TnxAbstractCursor* cursor = nullptr;
  ASSERT_EQ(s->Exec(cursor, omNone, nullptr), 0);
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  // Execution set the output parameter to 42, and GetParams copies it back into params[1]. In the
  // stream, the count 2 comes first, and the output parameter is the only one whose four data
  // bytes are written.
  ASSERT_EQ(s->GetParams(params, stream.get()), 0);
  EXPECT_EQ(params[0].piData, (std::vector<std::uint8_t>{7, 0, 0, 0}));
  EXPECT_EQ(params[1].piData, (std::vector<std::uint8_t>{42, 0, 0, 0}));
  const nxtest::Bytes expected = nxtest::TnxGoldenBytes()
                                     .Int(2)
                                     .Int(std::int32_t(nxtInt32))
                                     .Int(0)
                                     .Int(std::int32_t(nxtInt32))
                                     .Int(4)
                                     .ListBegin()
                                     .Raw({42, 0, 0, 0})
                                     .ListEnd()
                                     .b;
  EXPECT_EQ(streamBytes(*stream), expected);
}

TEST_F(SqlEngineTest, LeadingSetPasswordsApplyBeforeBinding) {
  // Registers the fake SET PASSWORDS builder for code 24 for the length of this test.
  StatementBuilderScope passwords(24, fakeSetPasswords);
  TnxSqlStatement* s = Alloc();
  // PasswordsAtBind is a static that outlives each test, so it is cleared first.
  TnxFakeEngineStatement::PasswordsAtBind().clear();
  ASSERT_EQ(s->Prepare(stQuery, u"SET PASSWORDS 'one', 'two'; SELECT * FROM pw; SET PASSWORDS 'late'", nullptr), 0);
  // Only the SET PASSWORDS before the SELECT has been applied when the SELECT is bound. The 'late'
  // one after it is absent.
  EXPECT_EQ(TnxFakeEngineStatement::PasswordsAtBind(), (std::vector<nxString>{u"one", u"two"}));
}

TEST_F(SqlEngineTest, ExecuteDirectThroughTheServerDatabase) {
  TnxSqlParamList params(2);
  for (TnxSqlParamDesc& p : params) {
    p.piParamType = nxptInput;
    p.piDataType = nxtInt32;
    p.piData = {1, 0, 0, 0};
  }
  TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
  TnxAbstractCursor* cursor = nullptr;
  TnxStatementExecDirectPhase phase{};
  // StatementExecDirect prepares, sets the parameters, runs and frees the statement in one call,
  // yet still names the caller's parameters.
  ASSERT_EQ(db_->StatementExecDirect(0, stQuery, u"SELECT * FROM params", nullptr, params, nullptr, cursor, omNone,
                                     exec.get(), nullptr, phase),
            0);
  EXPECT_EQ(params[0].piParamName, u":1");
  EXPECT_EQ(params[1].piParamName, u":2");
  EXPECT_EQ(streamBytes(*exec), ResultBytes().I(0).I(0).I(0).I(0).b);
  // The statement is freed afterwards: the engine lists none.
  EXPECT_EQ(sql_->StatementCount(), 0);
}

// Each execution writes its answer into a memory stream of its own, as the
// client makes one per execution: after the first, the pages the streams
// take come back committed from the pool, and a repeated statement makes no
// system call to commit memory.
TEST_F(SqlEngineTest, ARepeatedStatementCommitsNoPagesAfterItsFirstExecution) {
  // Each call makes a fresh stream and runs one statement. An ASSERT failure inside leaves only
  // the lambda.
  const auto execute = [this] {
    TnxSqlParamList params;
    TnxOwned<TnxMemoryStream> exec(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    TnxStatementExecDirectPhase phase{};
    ASSERT_EQ(db_->StatementExecDirect(0, stQuery, u"SELECT * FROM rows", nullptr, params, nullptr, cursor, omNone,
                                       exec.get(), nullptr, phase),
              0);
    EXPECT_GT(exec->Size(), 0);
  };
  // The first execution is run before the counter is read, so pages it commits are not counted.
  execute();
  const std::uint64_t before = platform::vmCommitCalls();
  for (int i = 0; i < 20; ++i) execute();
  // Twenty later executions must add no commit calls at all.
  EXPECT_EQ(platform::vmCommitCalls() - before, 0u);
}

}  // namespace
