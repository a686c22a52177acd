// A real server engine for the statement tests: one started engine over a
// fault file system, one session, one database at "/data/db", a database
// proxy over it, an owner statement whose options the script reads, and
// tables of an Int32 "ID" with a unique index.
#pragma once

#include <gtest/gtest.h>

#include "nxsqlProxies.h"
#include "nxsrServerEngine.h"
#include "nxsrServerLibrary.h"
#include "nxsrTimeoutHandling.h"
#include "plFaultFileSystem.h"
#include "plMemoryStatus.h"

namespace sqlserver {

// The statement a script runs for: only its options are used.
class TTestOwnerStatement : public TnxAbstractStatement {
 public:
  using TnxAbstractStatement::TnxAbstractStatement;
  TnxResult Prepare(TnxStatementType, const nxString&, TStream*) override { return 0; }
  TnxResult Exec(TnxAbstractCursor*&, TnxOpenMode, TStream*) override { return 0; }
  TnxResult SetParams(TnxSqlParamList&, TStream*) override { return 0; }
  TnxResult GetParams(TnxSqlParamList&, TStream*) override { return 0; }
};

inline bool sqlTestMemoryFigures(platform::MemoryFigures& aFigures) {
  aFigures = {};
  aFigures.totalPhysical = std::uint64_t(8192) << 20;
  aFigures.availablePhysical = aFigures.totalPhysical / 2;
  return true;
}

class SqlServer {
 public:
  SqlServer() {
    nxsrServerLibraryInitialize();
    nxSetTimeout(0, true);
    platform::setMemoryFiguresSource(&sqlTestMemoryFigures);
    fs_.makeDirectory("/tmp");
    fs_.makeDirectory("/data");
    fs_.makeDirectory("/data/db");
    previousFs_ = platform::setCurrentFileSystem(&fs_);
    engine_ = platform::create<TnxServerEngine>(nullptr);
    engine_->SetTempStorePath(u"/tmp");
    engine_->SetMaxRAM(16);
    engine_->SetTempStoreSize(0);
    engine_->SetActive(true);
    TnxAbstractSession* session = nullptr;
    EXPECT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    session_ = session;
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(session_->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(db);
    proxy_ = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    statement_ = platform::create<TTestOwnerStatement>(db_, 0);
  }
  ~SqlServer() {
    TnxAbstractServerObject::Free(statement_);
    nxReleaseDatabaseProxy(proxy_);
    TnxAbstractServerObject::Free(db_);
    platform::TObject::free(engine_);
    platform::setCurrentFileSystem(previousFs_ == &platform::posixFileSystem() ? nullptr : previousFs_);
    platform::setMemoryFiguresSource(nullptr);
    nxsrServerLibraryFinalize();
  }
  SqlServer(const SqlServer&) = delete;
  SqlServer& operator=(const SqlServer&) = delete;

  // A table of one Int32 "ID" with a unique index, encrypted when aPassword is given.
  void BuildTable(const nxString& aName, const nxString& aPassword = {}) {
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    TnxMainIndicesDescriptor* list = dict->EnsureIndicesDescriptor();
    list->RemoveIndex(u"Sequential Access Index");
    TnxIndexDescriptor* index = list->AddIndex(u"ByID", 0, idNone, u"");
    platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, aName, aPassword, false, dict.get(), tsPersistent), 0);
  }
  // The result of opening aName without a password.
  TnxResult OpenPlain(const nxString& aName) {
    TnxAbstractCursor* cursor = nullptr;
    const TnxResult result =
        db_->CursorOpen(cursor, aName, u"", omReadOnly, smShared, 0, u"", -1, false, {}, 500, nullptr);
    if (cursor) TnxAbstractServerObject::Free(cursor);
    return result;
  }
  std::uint32_t RowCount(const nxString& aName) {
    TnxSqlTableProxy* table = proxy_->TableByName(u"", aName, u"", somReadOnly, true, u"");
    const std::uint32_t count = table->GetRecordCount();
    platform::TObject::free(table);
    return count;
  }
  // True while the database has a transaction.
  bool InTransaction() {
    std::int32_t level = 0;
    return db_->TransactionGetLevel(level) != 10257;
  }

  TnxServerDatabase* Db() const { return db_; }
  TnxAbstractSession* Session() const { return session_; }
  TnxSqlDatabaseProxy* Proxy() const { return proxy_; }
  TTestOwnerStatement* Statement() const { return statement_; }

 private:
  platform::FaultFileSystem fs_;
  platform::FileSystem* previousFs_ = nullptr;
  TnxServerEngine* engine_ = nullptr;
  TnxAbstractSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
  TnxSqlDatabaseProxy* proxy_ = nullptr;
  TTestOwnerStatement* statement_ = nullptr;
};

}  // namespace sqlserver
