/*
 * Tests how a database turns a table name into an open table through sdGetTable. The cases are
 * nested "root:child" names, lookups in other letter case, read-only fallbacks when the file
 * cannot be opened for writing, refusals when another opener holds the file, stored-name checks,
 * the database's own mappings coming before the folder, and cache-mode conflicts. Each test starts
 * an engine from the fixture, creates "/data/db", and opens a read-write shared database there.
 * Build then makes tables in the database's folder and closes them, so every lookup has to open
 * the file again. Restart frees the database, cycles the engine with new options and reopens it.
 */
#include <gtest/gtest.h>

#include "nxsrServerEngineTableTestSupport.h"
#include "plString.h"

namespace {

using nxtest::ServerEngineFixture;

// One database on "/data/db" with tables built in its folder.
class DatabaseTableLookupTest : public ::testing::Test {
 protected:
  // The directory is made before OpenDatabase, so the "Path" parameter names a folder that already
  // exists.
  void SetUp() override {
    engine_ = fixture_.Started();
    fixture_.Fs().makeDirectory("/data/db");
    OpenDatabase();
  }
  // ASSERT_EQ in a void helper only returns from the helper on failure; the test itself carries
  // on, with db_ left null when the open failed.
  void OpenDatabase() {
    TnxAbstractSession* session = nullptr;
    ASSERT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    // The cast relies on the server engine's DatabaseOpen returning a TnxServerDatabase; the tests
    // need its server-side members such as Folder and sdGetTable.
    db_ = static_cast<TnxServerDatabase*>(db);
  }
  // Frees the database opened by SetUp or by the last Restart.
  void TearDown() override { platform::TObject::free(db_); }
  // The engine restarted with aOptions, and the database opened again.
  void Restart(TnxServerEngineOptions aOptions) {
    // std::exchange clears db_ before the engine stops, so a failed reopen leaves db_ null instead
    // of pointing at the freed database that TearDown would free again.
    platform::TObject::free(std::exchange(db_, nullptr));
    engine_->SetActive(false);
    // The options are changed while the engine is inactive and are in force from the following
    // SetActive(true).
    engine_->SetOptions(aOptions);
    engine_->SetActive(true);
    OpenDatabase();
  }
  // TnxOwned holds aDict for the call. The table is built as a persistent folder table with an
  // empty password, then inactive tables are closed, so the next lookup has to read the file.
  void Build(const nxString& aName, TnxServerDataDict* aDict) {
    TnxOwned<TnxServerDataDict> dict(aDict);
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, aName, u"", false, dict.get(), tsPersistent), 0);
    ASSERT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
  }
  // A plain external lookup. The two trailing false flags are the ones other tests set to true:
  // the first gives the internal lookup that skips the name check, and the second asks for a cache
  // table. aReadOnly is an output.
  TnxResult Get(const nxString& aName, TnxServerBaseTable*& aTable, bool& aReadOnly) {
    return db_->sdGetTable(aTable, aName, u"", false, aReadOnly, false, false);
  }

  // Holds the engine and the file system that the tests change through Fs().
  ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
};

// Opening "qbnk:qzrecord" opens its root "qbnk"; asking for the root afterwards, even as "QBNK",
// returns that same root, and the count stays at one open table.
TEST_F(DatabaseTableLookupTest, NestedNameOpensTheRootOnce) {
  Build(u"qbnk", nxtest::tableDictionary(false, false, {u"qzrecord"}));
  // Build closed the table, so the lookup below is the first open.
  ASSERT_EQ(db_->Folder()->OpenTableCount(), 0);
  TnxServerBaseTable* child = nullptr;
  // readOnly starts true so the test sees the lookup clear it for a writable file.
  bool readOnly = true;
  ASSERT_EQ(Get(u"qbnk:qzrecord", child, readOnly), 0);
  ASSERT_NE(child, nullptr);
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(platform::toUtf8(child->FullName()), "qbnk:qzrecord");
  EXPECT_EQ(db_->Folder()->OpenTableCount(), 1);
  TnxServerBaseTable* root = nullptr;
  ASSERT_EQ(Get(u"QBNK", root, readOnly), 0);
  EXPECT_EQ(root, db_->Folder()->sfFindTable(u"qbnk"));
  EXPECT_EQ(db_->Folder()->OpenTableCount(), 1);
}

TEST_F(DatabaseTableLookupTest, FileWithoutWritePermissionOpensReadOnly) {
  Build(u"qbnk", nxtest::tableDictionary());
  // With write permission taken away, the lookup still succeeds, but only through a read-only
  // open.
  fixture_.Fs().setReadOnly("/data/db/qbnk.nx1", true);
  TnxServerBaseTable* table = nullptr;
  bool readOnly = false;
  ASSERT_EQ(Get(u"qbnk", table, readOnly), 0);
  EXPECT_TRUE(readOnly);
  EXPECT_EQ(static_cast<TnxServerRootTable*>(table)->OpenMode(), omReadOnly);
}

// The other opener reads and lets others only read, so a read-write open cannot succeed; the
// lookup falls back to read-only access with read sharing.
TEST_F(DatabaseTableLookupTest, FileHeldWithReadSharingReopensReadOnlyShared) {
  Build(u"qbnk", nxtest::tableDictionary());
  platform::FileOpenOptions reader;
  reader.access = platform::FileAccess::read;
  reader.share = platform::FileShare::read;
  platform::FileId held = -1;
  ASSERT_EQ(fixture_.Fs().open("/data/db/qbnk.nx1", reader, held), 0);
  TnxServerBaseTable* table = nullptr;
  bool readOnly = false;
  // On failure the pending message is printed to show why the open was refused.
  ASSERT_EQ(Get(u"qbnk", table, readOnly), 0) << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_TRUE(readOnly);
  auto* root = static_cast<TnxServerRootTable*>(table);
  EXPECT_EQ(root->OpenMode(), omReadOnly);
  EXPECT_EQ(root->ShareMode(), smShareRead);
  // Closing the held handle releases the file.
  EXPECT_EQ(fixture_.Fs().close(held), 0);
}

// Another opener (another process as the file system sees it) that shares
// nothing: the file exists, so the refusal says who holds it, not that the
// table is missing; on a read-only folder only the read-only open is tried.
TEST_F(DatabaseTableLookupTest, FileHeldExclusivelyElsewhereIsInUseNotMissing) {
  Build(u"qbnk", nxtest::tableDictionary(false, false, {u"qzrecord"}));
  platform::FileOpenOptions holder;
  holder.access = platform::FileAccess::readWrite;
  holder.share = platform::FileShare::none;
  platform::FileId held = -1;
  ASSERT_EQ(fixture_.Fs().open("/data/db/qbnk.nx1", holder, held), 0);
  // The same refusal must come with the folder writable and after a restart with seoReadOnly; the
  // holder keeps the file through both passes.
  for (bool readOnlyFolder : {false, true}) {
    SCOPED_TRACE(readOnlyFolder ? "read-only folder" : "writable folder");
    if (readOnlyFolder) Restart({seoReadOnly});
    // The nested name opens qbnk's file too, so it gets the same message that names the root.
    for (const char16_t* name : {u"qbnk", u"qbnk:qzrecord"}) {
      TnxServerBaseTable* table = nullptr;
      bool readOnly = false;
      EXPECT_EQ(Get(name, table, readOnly), nxErrFileAccess);
      EXPECT_EQ(table, nullptr);
      const std::string message = platform::toUtf8(nxtest::pendingMessage());
      EXPECT_NE(message.find("Table \"qbnk\" is in use by another process"), std::string::npos) << message;
      // A refused open leaves no table open behind it.
      EXPECT_EQ(db_->Folder()->OpenTableCount(), 0);
    }
  }
  // Once the holder lets go, the table opens as usual.
  EXPECT_EQ(fixture_.Fs().close(held), 0);
  // Default options drop seoReadOnly again, so the table can open read-write once the file is
  // free.
  Restart(TnxServerEngineOptions{});
  TnxServerBaseTable* table = nullptr;
  // readOnly starts true so a writable open has to clear it.
  bool readOnly = true;
  EXPECT_EQ(Get(u"qbnk", table, readOnly), 0);
  EXPECT_FALSE(readOnly);
}

// Builds "other" and renames its file to qbnk.nx1, giving a file whose stored name differs from
// the name it is looked up by.
TEST_F(DatabaseTableLookupTest, StoredNameMismatchIsRefusedAndTheRootFreed) {
  Build(u"other", nxtest::tableDictionary());
  ASSERT_EQ(fixture_.Fs().rename("/data/db/other.nx1", "/data/db/qbnk.nx1"), 0);
  TnxServerBaseTable* table = nullptr;
  bool readOnly = false;
  // Without the option the stored name is not read.
  ASSERT_EQ(Get(u"qbnk", table, readOnly), 0);
  // Takes the engine's current options and adds seoVerifyTableNames, instead of replacing them.
  TnxServerEngineOptions options = engine_->Options();
  options.include(seoVerifyTableNames);
  Restart(options);
  // The restart left nothing open, so the next lookup has to read the stored name from the file.
  ASSERT_EQ(db_->Folder()->OpenTableCount(), 0);
  EXPECT_EQ(Get(u"qbnk", table, readOnly), 10039);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()),
            "Table file name (\"qbnk\") does not match actual table name (\"other\")");
  // The root opened to read the stored name is freed again, so the refused lookup leaves the count
  // at 0.
  EXPECT_EQ(db_->Folder()->OpenTableCount(), 0);
  // Internal lookups and matching names pass.
  EXPECT_EQ(db_->sdGetTable(table, u"qbnk", u"", false, readOnly, true, false), 0);
  // Closes the table opened by the internal lookup before building the next one.
  ASSERT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
  Build(u"named", nxtest::tableDictionary());
  // With verification on, a table whose stored name matches passes even when looked up in upper
  // case.
  EXPECT_EQ(Get(u"NAMED", table, readOnly), 0);
}

// A table placed in the database's own mappings under "qbnk" is found before the folder's qbnk
// file, which is never opened.
TEST_F(DatabaseTableLookupTest, DatabaseMapIsAskedBeforeTheFolder) {
  Build(u"qbnk", nxtest::tableDictionary());
  // A table of this database only, mapped under the folder table's name.
  TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true));
  TnxServerRootTable* own = nullptr;
  // The table is created with no name and scope tsTempUnnamed; it is the one table that
  // OpenTableCount counts at the end.
  ASSERT_EQ(db_->Folder()->sfTableCreate(u"", u"", false, dict.get(), tsTempUnnamed, own), 0);
  // The entry is added while the mappings are held by LockMappings and released by UnlockMappings
  // right after.
  db_->Tables()->LockMappings().addObject(u"qbnk", own);
  db_->Tables()->UnlockMappings();
  TnxServerBaseTable* table = nullptr;
  bool readOnly = true;
  ASSERT_EQ(Get(u"QBNK", table, readOnly), 0);
  EXPECT_EQ(table, own);
  EXPECT_FALSE(readOnly);
  // IsMapped finds the entry under a name in other letter case.
  EXPECT_TRUE(db_->Tables()->IsMapped(u"Qbnk"));
  // The folder's file was not opened.
  EXPECT_EQ(db_->Folder()->OpenTableCount(), 1);
}

// Asking for a cache table (last flag true) through a plain database is refused with the
// cache-mode message, and no table is handed back.
TEST_F(DatabaseTableLookupTest, CacheTableThroughPlainDatabase) {
  Build(u"qbnk", nxtest::tableDictionary());
  TnxServerBaseTable* table = nullptr;
  bool readOnly = false;
  EXPECT_EQ(db_->sdGetTable(table, u"qbnk", u"", false, readOnly, false, true), 9221);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()), "Table has conflicting cache mode");
}

}  // namespace
