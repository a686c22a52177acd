// Test support of the administration and user statements: a started server
// engine with a TnxSqlEngine attached, one session and a database on
// "/data/db", and a runner that prepares and executes SQL text on a server
// statement and answers its result code and message.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nxSQLBuildTestSupport.h"
#include "nxllStreams.h"
#include "nxsqlEngine.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsrServerEngineTestSupport.h"

namespace admintest {

struct Outcome {
  TnxResult code = 0;
  std::string message;
};

inline std::int32_t int32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::int32_t n = 0;
  for (std::size_t i = 0; i < 4; ++i) n |= std::int32_t(b[at + i]) << (8 * i);
  return n;
}

class AdminServerTest : public SqlBuildFixture {
 protected:
  void SetUp() override {
    SqlBuildFixture::SetUp();
    nxSetTimeout(0, true);
    sql_ = platform::create<TnxSqlEngine>(nullptr);
    engine_ = fixture_.Engine();
    engine_->SetSqlEngine(sql_);
    engine_->SetMaxRAM(16);
    engine_->SetTempStoreSize(0);
    engine_->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    fixture_.Fs().makeDirectory("/data/db");
    OpenSessionAndDatabase();
  }
  void TearDown() override {
    CloseSession();
    engine_->SetActive(false);
    engine_->SetSqlEngine(nullptr);
    platform::TObject::free(std::exchange(sql_, nullptr));
    SqlBuildFixture::TearDown();
  }
  void OpenSessionAndDatabase() {
    ASSERT_EQ(engine_->SessionOpenEx(session_, u"user", u"pw", u"test", 0, 47501), 0);
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session_->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(db);
  }
  void CloseSession() {
    if (session_) TnxAbstractServerObject::Free(std::exchange(session_, nullptr));
    db_ = nullptr;
  }
  // Stops and starts the engines (their sessions go) and opens a new session.
  void Restart() {
    CloseSession();
    sql_->SetActive(false);
    engine_->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    OpenSessionAndDatabase();
  }

  // Prepares and executes aText on a new statement of aDb (the test's
  // database by default); an option, when given, is set on the statement.
  Outcome Run(const char16_t* aText, const char16_t* aOption = nullptr, const char16_t* aValue = nullptr,
              TnxServerDatabase* aDb = nullptr) {
    TnxAbstractStatement* s = nullptr;
    EXPECT_EQ((aDb ? aDb : db_)->StatementAlloc(s, 0), 0);
    auto* statement = platform::objectAs<TnxSqlStatement>(s);
    if (aOption) {
      EXPECT_EQ(statement->esoOptionSet(aOption, aValue), 0);
    }
    Outcome o;
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    o.code = statement->Prepare(stQuery, aText, stream.get());
    if (o.code == 0) {
      TnxAbstractCursor* cursor = nullptr;
      o.code = statement->Exec(cursor, omNone, stream.get());
    }
    const auto* p = static_cast<const std::uint8_t*>(stream->Memory());
    const std::vector<std::uint8_t> b(p, p + stream->Size());
    if (o.code != 0 && b.size() >= 4) o.message = std::string(b.begin() + 4, b.end()).substr(0, std::size_t(int32At(b, 0)));
    TnxAbstractServerObject::Free(statement);
    return o;
  }

  nxtest::ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  TnxAbstractSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
};

}  // namespace admintest
