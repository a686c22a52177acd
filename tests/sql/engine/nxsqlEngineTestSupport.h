// Test support of the statement engine: a started server engine with a
// started TnxSqlEngine attached, one session and database on "/data/db", and
// a fake statement for code 8 whose behaviour the FROM name chooses:
//   rows       records read 7, rows affected 5, one log line "ran rows"
//   fail       logs "before failure", then raises "fake failure"
//   bindfail   raises "bind failed" when bound
//   curs       answers a cursor on table T1 (records read 3)
//   params     the block counts two parameters; execution sets the second to 42
//   pw         keeps the session's table passwords when bound (PasswordsAtBind)
//   anything else: nothing
// The name is the first FROM item's.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLBuildTestSupport.h"
#include "nxllStreams.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlEngine.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsqlTableExp.h"

class TnxFakeEngineStatement : public sqltest::TnxTestExprRoot {
  PL_CLASS_INFO_DECL()
 public:
  using sqltest::TnxTestExprRoot::TnxTestExprRoot;
  void Bind(bool, TnxSqlContext* aContext) override {
    if (Mode == u"bindfail") throw EnxInternalSQLException(u"bind failed");
    if (Mode == u"pw") {
      auto* session = static_cast<TnxServerSession*>(aContext->DatabaseProxy()->ServerDatabase()->Session());
      PasswordsAtBind() = session->Passwords();
    }
  }
  static std::vector<nxString>& PasswordsAtBind() {
    static std::vector<nxString> passwords;
    return passwords;
  }
  TnxResult Execute(TnxSqlContext* aContext, bool&, TnxAbstractCursor*& aCursor, std::int32_t& aRecordsRead,
                    std::int32_t& aRowsAffected) override {
    ++Executions;
    if (Mode == u"rows") {
      LogNormal(u"ran rows");
      aRecordsRead = 7;
      aRowsAffected = 5;
    } else if (Mode == u"fail") {
      LogNormal(u"before failure");
      throw EnxInternalSQLException(u"fake failure");
    } else if (Mode == u"curs") {
      TnxSqlAbstractDatabase* db = aContext->DatabaseProxy()->ServerDatabase();
      const TnxResult r = db->CursorOpen(aCursor, u"T1", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr);
      if (r != 0) return r;
      aRecordsRead = 3;
    } else if (Mode == u"params") {
      GetParentBlock()->SetParameter(1, platform::Variant(std::int32_t(42)), nxptOutput, nullptr, nxtInt32);
    }
    return 0;
  }
  nxString Mode;
  std::int32_t Executions = 0;
};

inline TnxSqlRootNode* fakeEngineStatement(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame,
                                           TSqlStepReader& aSteps) {
  auto* node = platform::create<TnxFakeEngineStatement>(aBuilder.ParentNode(aFrame));
  // The query builder's tree: the first FROM item's name chooses the behaviour.
  TnxOwned<TnxSqlNode> query(aSteps.Node());
  auto* exp = platform::objectAs<TnxSqlTableExp>(query.get());
  if (exp && exp->NonJoinTableExp()) {
    if (TnxSqlSELECT* select = exp->NonJoinTableExp()->NonJoinTableTerm()->NonJoinTablePrimary()->SelectSt()) {
      nxString database;
      if (select->FromItemCount() > 0) select->FromItemNames(0, database, node->Mode);
    }
  }
  if (node->Mode == u"params")
    if (auto* block = platform::objectAs<TnxSqlBlock>(aBuilder.ParentNode(aFrame))) block->ParmCount = 2;
  return node;
}

// SET PASSWORDS: adds the passwords of its list, in order.
inline TnxSqlRootNode* fakeSetPasswords(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  auto* node = platform::create<TnxSqlSetPasswords>(aBuilder.ParentNode(aFrame));
  node->SetMode(spAddList);
  while (!aSteps.AtEnd()) {
    if (aSteps.PeekKind() != TSqlStepKind::Token) {
      aSteps.Skip();
      continue;
    }
    PTokenRecord t = aSteps.Token();
    if (TokenRecToStr(t).starts_with(u"'")) node->AddPassword(t);
  }
  return node;
}

inline std::vector<std::uint8_t> streamBytes(TnxMemoryStream& aStream) {
  const auto* p = static_cast<const std::uint8_t*>(aStream.Memory());
  return std::vector<std::uint8_t>(p, p + aStream.Size());
}

// Little-endian 32-bit integers and ANSI strings, as the result stream has them.
struct ResultBytes {
  std::vector<std::uint8_t> b;
  ResultBytes& I(std::int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
    return *this;
  }
  ResultBytes& S(const std::string& s) {
    I(std::int32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  ResultBytes& B(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  ResultBytes& Raw(const std::vector<std::uint8_t>& r) {
    b.insert(b.end(), r.begin(), r.end());
    return *this;
  }
};

class SqlEngineTest : public SqlBuildFixture {
 protected:
  void SetUp() override {
    SqlBuildFixture::SetUp();
    fake_ = std::make_unique<StatementBuilderScope>(8, fakeEngineStatement);
    nxSetTimeout(0, true);
    sql_ = platform::create<TnxSqlEngine>(nullptr);
    engine_ = fixture_.Engine();
    engine_->SetSqlEngine(sql_);
    engine_->SetMaxRAM(16);
    engine_->SetTempStoreSize(0);
    engine_->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    fixture_.Fs().makeDirectory("/data/db");
    session_ = OpenSession(47501);
    db_ = OpenDatabase(session_);
  }
  void TearDown() override {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) TnxAbstractServerObject::Free(*it);
    sessions_.clear();
    engine_->SetActive(false);
    engine_->SetSqlEngine(nullptr);
    platform::TObject::free(std::exchange(sql_, nullptr));
    fake_.reset();
    SqlBuildFixture::TearDown();
  }
  // Stops the SQL engine (the server engine, which depends on it, stops too
  // and frees its sessions), starts both again and opens a new session and
  // database.
  void Restart() {
    sql_->SetActive(false);
    ASSERT_EQ(engine_->SessionCount(), 0);
    sessions_.clear();
    engine_->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    session_ = OpenSession(47501);
    db_ = OpenDatabase(session_);
  }
  TnxAbstractSession* OpenSession(std::int32_t aVersion) {
    TnxAbstractSession* session = nullptr;
    EXPECT_EQ(engine_->SessionOpenEx(session, u"user", u"pw", u"test", 0, aVersion), 0);
    sessions_.push_back(session);
    return session;
  }
  TnxServerDatabase* OpenDatabase(TnxAbstractSession* aSession) {
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    return static_cast<TnxServerDatabase*>(db);
  }
  TnxSqlStatement* Alloc(TnxServerDatabase* aDb = nullptr) {
    TnxAbstractStatement* s = nullptr;
    EXPECT_EQ((aDb ? aDb : db_)->StatementAlloc(s, 0), 0);
    return platform::objectAs<TnxSqlStatement>(s);
  }

  nxtest::ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  TnxAbstractSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
  std::vector<TnxAbstractSession*> sessions_;
  std::unique_ptr<StatementBuilderScope> fake_;
};
