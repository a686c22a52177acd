/*
 * Tests folder-level table operations of the server engine: building, deleting, emptying and
 * renaming tables, reading the dictionary of an unopened table, folder inactivity and refusals by
 * read-only and in-memory folders. ServerTableTest supplies the fixture fx, whose file system can
 * fail chosen operations, count them, crash and report durable contents. It also supplies folder_
 * for /data and the helpers Build, Open, Drop and Exists, with pendingMessage giving the text of
 * the last error. Failures injected with failNext are cleared with clearFailures before the next
 * step, so later calls run normally.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "nxsrServerEngineTableTestSupport.h"

namespace {

using nxtest::pendingMessage;
using nxtest::ServerTableTest;
using nxtest::tableDictionary;
using nxtest::twoFileDictionary;

// Converts to UTF-8 so results can be compared with narrow literals and streamed into failure
// output.
std::string text(const nxString& aText) { return platform::toUtf8(aText); }

class FolderTableOpsTest : public ServerTableTest {
 protected:
  // Folder syncs a build of a two-file table takes, the last being its own.
  std::uint64_t syncsOfABuild() {
    // The difference of the counter around the build gives that build's syncs alone. probe is
    // deleted only after the count is taken, so the delete's syncs are not included.
    const std::uint64_t before = fx.Fs().operationCount(platform::FaultFileSystem::Op::syncDirectory);
    EXPECT_EQ(Build(u"probe", twoFileDictionary()), 0);
    const std::uint64_t count = fx.Fs().operationCount(platform::FaultFileSystem::Op::syncDirectory) - before;
    EXPECT_EQ(folder_->sfTableDelete(u"probe", {}, false), 0);
    return count;
  }
};

TEST_F(FolderTableOpsTest, InMemoryFolderRefusesPersistentTablesAndListsOnlyOpenOnes) {
  // A folder created directly for the "#mem" path, outside any database open. The test frees it
  // itself at the end.
  TnxServerFolder* memory = platform::create<TnxServerFolder>(engine_, u"#mem", false);
  // A persistent table in an in-memory folder gives 12289 with the message below.
  EXPECT_EQ(Build(u"T", tableDictionary(), u"", tsPersistent, memory), 12289);
  EXPECT_EQ(text(pendingMessage()), "TableScope tsPersistent is not supported for in-memory database");
  EXPECT_EQ(memory->sfTableExists(u"T"), 8712);
  // A global temporary table and a database-temporary table can both be built there.
  ASSERT_EQ(Build(u"<g>", tableDictionary(true), u"", tsTempGlobal, memory), 0) << text(pendingMessage());
  ASSERT_EQ(Build(u"##d", tableDictionary(), u"", tsTempDatabase, memory), 0);
  platform::TStringList list;
  ASSERT_EQ(memory->sfTableGetList(list), 0);
  // Of the two tables built, only "<g>" is listed.
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(text(list.strings(0)), "<g>");
  // The dictionary of an unopened table of a memory folder is never found.
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  EXPECT_EQ(memory->sfTableGetDictionary(u"T", {}, false, *dict), 10024);
  // The message starts with the text of nxGetOrgPlaceholder, followed by the root-table wording.
  EXPECT_EQ(text(pendingMessage()), text(nxGetOrgPlaceholder()) + " Root table \"T\" not found");
  EXPECT_EQ(memory->sfTableGetDictionary(u"<g>", {}, false, *dict), 0);
  EXPECT_EQ(dict->FieldsDescriptor()->FieldCount(), 2);
  platform::TObject::free(memory);
  // Freeing the folder removes its tables from the engine's count.
  EXPECT_EQ(engine_->TableCount(), 0);
}

TEST_F(FolderTableOpsTest, BuildOverExistingTable) {
  ASSERT_EQ(Build(u"T", tableDictionary()), 0);
  const std::int32_t generation = folder_->StructureGeneration();
  // Building over an existing name without overwrite gives 13060. A name with a dot and an empty
  // name give 10039.
  EXPECT_EQ(Build(u"T", tableDictionary()), 13060);
  EXPECT_EQ(Build(u"t.x", tableDictionary()), 10039);
  EXPECT_EQ(Build(u"", tableDictionary()), 10039);
  // With overwrite a delete that fails leaves the table and answers 10763.
  TnxOwned<TnxServerDataDict> dict(tableDictionary(true));
  // With overwrite, the old table is deleted first. If that removal fails, the build stops with
  // 10763 and the old file stays.
  fx.Fs().failNext(platform::FaultFileSystem::Op::remove);
  EXPECT_EQ(folder_->sfTableBuild(true, u"T", u"", false, dict.get(), tsPersistent), 10763);
  EXPECT_TRUE(Exists("/data/T.nx1"));
  fx.Fs().clearFailures();
  EXPECT_EQ(folder_->sfTableBuild(true, u"T", u"", false, dict.get(), tsPersistent), 0);
  // A successful overwrite raises the folder's structure generation.
  EXPECT_GT(folder_->StructureGeneration(), generation);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"T", result);
  ASSERT_EQ(result, 0);
  EXPECT_NE(table->IndicesEngine(), nullptr);
  Drop(table);
}

TEST_F(FolderTableOpsTest, FailedBuildLeavesNoTableBehind) {
  // The second file cannot be created.
  fx.Fs().failNext(platform::FaultFileSystem::Op::open, 2);
  // The build fails, and neither file nor any open table stays behind.
  EXPECT_NE(Build(u"T", twoFileDictionary()), 0);
  fx.Fs().clearFailures();
  EXPECT_FALSE(Exists("/data/T.nx1"));
  EXPECT_FALSE(Exists("/data/T.blb"));
  EXPECT_EQ(folder_->OpenTableCount(), 0);
  EXPECT_EQ(engine_->TableCount(), 0);
  // A dictionary the engines refuse.
  TnxServerDataDict* bad = tableDictionary();
  // An unknown record engine makes the build fail before a main file is left.
  bad->RecordDescriptor()->SetRecordEngine(u"NoSuchEngine");
  EXPECT_NE(Build(u"T", bad), 0);
  EXPECT_FALSE(Exists("/data/T.nx1"));
  // A later build of the same name succeeds, so the failed attempts leave nothing in its way.
  EXPECT_EQ(Build(u"T", twoFileDictionary()), 0);
  EXPECT_TRUE(Exists("/data/T.blb"));
}

TEST_F(FolderTableOpsTest, BusyTableRefusesAndIdleOpenTableIsClosedFirst) {
  struct Case {
    const char* operation;
    // Each case runs one operation on table "T" and returns its result, so the four can share the
    // busy/idle check.
    TnxResult (*run)(TnxServerFolder*);
  } cases[] = {
      {"delete", [](TnxServerFolder* f) { return f->sfTableDelete(u"T", {}, false); }},
      {"empty", [](TnxServerFolder* f) { return f->sfTableEmpty(u"T", {}, false); }},
      {"build", [](TnxServerFolder* f) {
         TnxOwned<TnxServerDataDict> dict(tableDictionary());
         return f->sfTableBuild(true, u"T", u"", false, dict.get(), tsPersistent);
       }},
      {"rename", [](TnxServerFolder* f) { return f->sfTableRename(u"T", u"U", {}, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    ASSERT_EQ(Build(u"T", tableDictionary()), 0);
    TnxResult result = 0;
    TnxServerRootTable* table = Open(u"T", result);
    ASSERT_EQ(result, 0);
    // A cursor is marked open on the table. After Drop, the folder still keeps the table as found.
    table->srtCursorOpened();
    Drop(table);
    // While a cursor is open, each operation gives 10031 and leaves the table in the folder.
    EXPECT_EQ(c.run(folder_), 10031);
    EXPECT_EQ(folder_->sfFindTable(u"T"), table);
    table->srtCursorClosed();
    // Idle now: the operation closes it and goes on.
    EXPECT_EQ(c.run(folder_), 0) << text(pendingMessage());
    EXPECT_EQ(folder_->sfFindTable(u"T"), nullptr);
    // Cleans up both names, since rename leaves "U" and the other operations may leave "T".
    folder_->sfTableDelete(u"T", {}, false);
    folder_->sfTableDelete(u"U", {}, false);
    EXPECT_FALSE(Exists("/data/T.nx1"));
  }
}

TEST_F(FolderTableOpsTest, EmptyRebuildsWithTheSameDictionaryAndPassword) {
  ASSERT_EQ(Build(u"T", tableDictionary(true), u"pw"), 0);
  // Emptying with the wrong password fails, and emptying with the right one succeeds.
  EXPECT_NE(folder_->sfTableEmpty(u"T", {u"bad"}, false), 0);
  ASSERT_EQ(folder_->sfTableEmpty(u"T", {u"pw"}, false), 0) << text(pendingMessage());
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"T", result, {u"pw"});
  ASSERT_EQ(result, 0);
  // The rebuilt table keeps the encryption engine and an indices engine, so emptying reuses the
  // stored dictionary.
  EXPECT_EQ(text(table->Dictionary()->EncryptionEngine()), "nx1xDefault");
  EXPECT_NE(table->IndicesEngine(), nullptr);
  Drop(table);
}

TEST_F(FolderTableOpsTest, DeleteRemovesEveryFileOfTheTable) {
  ASSERT_EQ(Build(u"T", twoFileDictionary()), 0) << text(pendingMessage());
  EXPECT_TRUE(Exists("/data/T.nx1"));
  EXPECT_TRUE(Exists("/data/T.blb"));
  EXPECT_EQ(folder_->sfTableDelete(u"T", {}, false), 0);
  EXPECT_FALSE(Exists("/data/T.nx1"));
  EXPECT_FALSE(Exists("/data/T.blb"));
  // A second delete gives 10024 once the files are gone, and an empty name gives 10039.
  EXPECT_EQ(folder_->sfTableDelete(u"T", {}, false), 10024);
  EXPECT_EQ(folder_->sfTableDelete(u"", {}, false), 10039);
}

TEST_F(FolderTableOpsTest, DeleteOfDamagedTableRemovesItsMainFileOnly) {
  ASSERT_EQ(Build(u"bad", tableDictionary()), 0);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(fx.Fs().contents("/data/bad.nx1", data));
  // The blocks after the header hold the dictionary stream.
  for (std::size_t at : {std::size_t{4096}, std::size_t{8192}, std::size_t{12288}})
    for (std::size_t i = at; i < at + 64 && i < data.size(); ++i) data[i] ^= 0xFF;
  fx.Fs().putFile("/data/bad.nx1", data);
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  const TnxResult damaged = folder_->sfTableGetDictionary(u"bad", {}, false, *dict);
  // Reading the damaged dictionary gives a code from 8960 to 9215.
  EXPECT_TRUE(damaged >= 8960 && damaged <= 9215) << damaged;
  // Delete still succeeds on the damaged table and removes its main file.
  EXPECT_EQ(folder_->sfTableDelete(u"bad", {}, false), 0);
  EXPECT_FALSE(Exists("/data/bad.nx1"));
}

// A main file that is no readable table file: deleted, and built over with
// overwrite.
TEST_F(FolderTableOpsTest, MainFileThatIsNoTableFileCanBeDeletedAndBuiltOver) {
  // Each case damages the main file in its own way and states the code a dictionary read must then
  // give.
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    TnxResult read;
  } cases[] = {
      {"header overwritten", [](std::vector<std::uint8_t>& aData) { std::fill_n(aData.begin(), 64, 0xA5); },
       nxErrCannotOpenFile},
      {"100 bytes", [](std::vector<std::uint8_t>& aData) { aData.resize(100); }, nxErrReadFailure},
      {"empty", [](std::vector<std::uint8_t>& aData) { aData.clear(); }, nxErrReadFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each damage is tried twice: once removed with delete, once replaced by an overwriting build.
    for (const bool rebuild : {false, true}) {
      ASSERT_EQ(Build(u"bad", twoFileDictionary()), 0);
      std::vector<std::uint8_t> data;
      ASSERT_TRUE(fx.Fs().contents("/data/bad.nx1", data));
      c.damage(data);
      fx.Fs().putFile("/data/bad.nx1", data);
      TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
      EXPECT_EQ(folder_->sfTableGetDictionary(u"bad", {}, false, *dict), c.read);
      if (rebuild) {
        TnxOwned<TnxServerDataDict> fresh(tableDictionary(true));
        ASSERT_EQ(folder_->sfTableBuild(true, u"bad", u"", false, fresh.get(), tsPersistent), 0)
            << text(pendingMessage());
        TnxResult result = 0;
        TnxServerRootTable* table = Open(u"bad", result);
        ASSERT_EQ(result, 0) << text(pendingMessage());
        Drop(table);
      } else {
        EXPECT_EQ(folder_->sfTableDelete(u"bad", {}, false), 0);
        EXPECT_FALSE(Exists("/data/bad.nx1"));
      }
      // Removes any leftover second file and table, ignoring the results, so the next iteration's
      // Build starts from nothing.
      fx.Fs().remove("/data/bad.blb");
      folder_->sfTableDelete(u"bad", {}, false);
    }
  }
}

TEST_F(FolderTableOpsTest, DeleteThatCannotReadTheDictionaryDeletesNothing) {
  ASSERT_EQ(Build(u"S", twoFileDictionary(), u"pw"), 0);
  // A wrong password.
  const TnxResult wrong = folder_->sfTableDelete(u"S", {u"wrong"}, false);
  EXPECT_NE(wrong, 0);
  EXPECT_FALSE(wrong >= 8960 && wrong <= 9215) << wrong;
  EXPECT_TRUE(Exists("/data/S.nx1"));
  EXPECT_TRUE(Exists("/data/S.blb"));
  // A read failure of the disk.
  fx.Fs().failNext(platform::FaultFileSystem::Op::read);
  EXPECT_NE(folder_->sfTableDelete(u"S", {u"pw"}, false), 0);
  fx.Fs().clearFailures();
  EXPECT_TRUE(Exists("/data/S.nx1"));
  EXPECT_TRUE(Exists("/data/S.blb"));
  // With the right password and no failures, both files go.
  EXPECT_EQ(folder_->sfTableDelete(u"S", {u"pw"}, false), 0);
  EXPECT_FALSE(Exists("/data/S.nx1"));
  EXPECT_FALSE(Exists("/data/S.blb"));
}

TEST_F(FolderTableOpsTest, RenameMovesEveryFileOrNone) {
  ASSERT_EQ(Build(u"T", twoFileDictionary()), 0);
  // The second file cannot move: both stay under the old name.
  fx.Fs().failNext(platform::FaultFileSystem::Op::rename, 2);
  // The rename fails as a whole, and neither new name appears.
  EXPECT_NE(folder_->sfTableRename(u"T", u"U", {}, false), 0);
  EXPECT_TRUE(Exists("/data/T.nx1"));
  EXPECT_TRUE(Exists("/data/T.blb"));
  EXPECT_FALSE(Exists("/data/U.nx1"));
  EXPECT_FALSE(Exists("/data/U.blb"));
  fx.Fs().clearFailures();
  // A file in the way of the second move is never replaced.
  fx.Fs().putFile("/data/U.blb", {1, 2, 3});
  // A stray U.blb makes the rename give 15394, and the stray file keeps its three bytes.
  EXPECT_EQ(folder_->sfTableRename(u"T", u"U", {}, false), 15394);
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(fx.Fs().contents("/data/U.blb", data));
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(Exists("/data/T.nx1"));
  fx.Fs().remove("/data/U.blb");
  // An existing table of the new name.
  ASSERT_EQ(Build(u"V", tableDictionary()), 0);
  // An existing table of the new name gives 13060, and a new name with a colon gives 10039.
  EXPECT_EQ(folder_->sfTableRename(u"T", u"V", {}, false), 13060);
  EXPECT_EQ(folder_->sfTableRename(u"T", u"a:b", {}, false), 10039);
  ASSERT_EQ(folder_->sfTableRename(u"T", u"U", {}, false), 0);
  EXPECT_TRUE(Exists("/data/U.nx1"));
  EXPECT_TRUE(Exists("/data/U.blb"));
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"U", result);
  ASSERT_EQ(result, 0) << text(pendingMessage());
  Drop(table);
}

TEST_F(FolderTableOpsTest, RenameAndDeleteThatReportedSuccessSurviveACrash) {
  ASSERT_EQ(Build(u"T", twoFileDictionary()), 0);
  ASSERT_EQ(Build(u"S", twoFileDictionary()), 0);
  // What a crash leaves of the table's files before the rename.
  std::vector<std::uint8_t> main, blobs;
  // Snapshots what would survive a crash, so the renamed files can be compared with the pre-rename
  // durable state.
  ASSERT_TRUE(fx.Fs().durableContents("/data/T.nx1", main));
  ASSERT_TRUE(fx.Fs().durableContents("/data/T.blb", blobs));
  ASSERT_EQ(folder_->sfTableRename(u"T", u"U", {}, false), 0) << text(pendingMessage());
  ASSERT_EQ(folder_->sfTableDelete(u"S", {}, false), 0) << text(pendingMessage());
  // After the crash, neither the old names nor the deleted table come back, and U holds exactly
  // the snapshot. Rename and delete made their changes durable before reporting success.
  fx.Fs().crash();
  for (const char* gone : {"/data/T.nx1", "/data/T.blb", "/data/S.nx1", "/data/S.blb"})
    EXPECT_FALSE(Exists(gone)) << gone;
  std::vector<std::uint8_t> data;
  ASSERT_TRUE(fx.Fs().contents("/data/U.nx1", data));
  EXPECT_EQ(data, main);
  ASSERT_TRUE(fx.Fs().contents("/data/U.blb", data));
  EXPECT_EQ(data, blobs);
}

// A folder sync that fails makes the operation fail, never report success
// over names a crash may undo.
TEST_F(FolderTableOpsTest, AFailedFolderSyncFailsTheOperation) {
  ASSERT_EQ(Build(u"T", twoFileDictionary()), 0);
  // Build: the new table's files go.
  fx.Fs().failNext(platform::FaultFileSystem::Op::syncDirectory,
                   static_cast<int>(syncsOfABuild()));
  // The build gives 9218, its message names the synced folder, and B's files are removed.
  EXPECT_EQ(Build(u"B", twoFileDictionary()), 9218);
  fx.Fs().clearFailures();
  EXPECT_NE(text(pendingMessage()).find("SyncFolder (\"/data\")"), std::string::npos) << text(pendingMessage());
  EXPECT_FALSE(Exists("/data/B.nx1"));
  EXPECT_FALSE(Exists("/data/B.blb"));
  // Rename: every file moves back.
  fx.Fs().failNext(platform::FaultFileSystem::Op::syncDirectory);
  // A failed sync after the rename gives 15394, and every file is back under the old name.
  EXPECT_EQ(folder_->sfTableRename(u"T", u"U", {}, false), 15394);
  fx.Fs().clearFailures();
  EXPECT_TRUE(Exists("/data/T.nx1"));
  EXPECT_TRUE(Exists("/data/T.blb"));
  EXPECT_FALSE(Exists("/data/U.nx1"));
  EXPECT_FALSE(Exists("/data/U.blb"));
  // Delete.
  fx.Fs().failNext(platform::FaultFileSystem::Op::syncDirectory);
  // A failed sync during delete gives 15393.
  EXPECT_EQ(folder_->sfTableDelete(u"T", {}, false), 15393);
  fx.Fs().clearFailures();
}

TEST_F(FolderTableOpsTest, RenamingAnOpenTemporaryTableRenamesItInMemory) {
  TnxServerFolder* memory = platform::create<TnxServerFolder>(engine_, u"#mem", false);
  ASSERT_EQ(Build(u"<a>", tableDictionary(), u"", tsTempGlobal, memory), 0);
  EXPECT_EQ(memory->sfTableRename(u"<a>", u"<b>", {}, false), 0);
  // LockTables and UnlockTables bracket the sfFindTable lookups.
  memory->LockTables();
  TnxServerRootTable* table = memory->sfFindTable(u"<b>");
  EXPECT_EQ(memory->sfFindTable(u"<a>"), nullptr);
  memory->UnlockTables();
  ASSERT_NE(table, nullptr);
  // Both the table's name and its dictionary's base name become "<b>".
  EXPECT_EQ(text(table->Name()), "<b>");
  EXPECT_EQ(text(table->Dictionary()->BaseName()), "<b>");
  platform::TObject::free(memory);
}

TEST_F(FolderTableOpsTest, DictionaryOfAnUnopenedTable) {
  ASSERT_EQ(Build(u"T", tableDictionary(false, false, {u"child"}), u"pw"), 0);
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  nxString password;
  bool isLink = true;
  // Lower-case "t" finds table "T". The call returns the stored password, reports no link, and
  // reads the one table descriptor.
  ASSERT_EQ(folder_->sfTableGetDictionary(u"t", {u"pw"}, false, *dict, &isLink, &password), 0);
  EXPECT_EQ(text(password), "pw");
  EXPECT_FALSE(isLink);
  EXPECT_EQ(dict->TablesDescriptor()->TableCount(), 1);
  // Nothing stays open for it.
  EXPECT_EQ(folder_->OpenTableCount(), 0);
  // A wrong password fails and leaves the dictionary with no fields.
  EXPECT_NE(folder_->sfTableGetDictionary(u"T", {u"no"}, false, *dict), 0);
  EXPECT_EQ(dict->FieldsDescriptor()->FieldCount(), 0);
  EXPECT_EQ(folder_->sfTableGetDictionary(u"missing", {}, false, *dict), 10024);
  EXPECT_EQ(text(pendingMessage()), text(nxGetOrgPlaceholder()) + " Root table \"missing\" not found");
  // A missing table gives 10024 with the placeholder-prefixed message, and a name with '*' gives
  // 10039.
  EXPECT_EQ(folder_->sfTableGetDictionary(u"a*b", {}, false, *dict), 10039);
}

TEST_F(FolderTableOpsTest, FolderIsInactiveOnlyWhileItsOpenTablesAre) {
  ASSERT_EQ(Build(u"T", tableDictionary()), 0);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"T", result);
  ASSERT_EQ(result, 0);
  Drop(table);
  // Marking a cursor open after Drop keeps the table busy, so the folder is not inactive.
  table->srtCursorOpened();
  EXPECT_FALSE(folder_->sfIsInactive(false, false));
  folder_->sfUpdateInactive();
  EXPECT_FALSE(folder_->InInactiveList());
  // Closing inactive folders leaves this folder while its table is busy.
  EXPECT_EQ(engine_->seCloseInactiveFolders(), 0);
  EXPECT_EQ(engine_->FindFolder(u"/data"), folder_);
  table->srtCursorClosed();
  EXPECT_TRUE(folder_->sfIsInactive(false, false));
  folder_->sfUpdateInactive();
  EXPECT_TRUE(folder_->InInactiveList());
  // Freeing the idle folder closes its table.
  EXPECT_EQ(engine_->seCloseInactiveFolders(), 0);
  EXPECT_EQ(engine_->FindFolder(u"/data"), nullptr);
  // The engine freed the folder, so folder_ must no longer be used.
  folder_ = nullptr;
  EXPECT_EQ(engine_->TableCount(), 0);
  EXPECT_EQ(engine_->InactiveTableCount(), 0);
}

TEST_F(FolderTableOpsTest, ReadOnlyFolderRefusesChanges) {
  platform::FileId held = -1;
  fx.Fs().makeDirectory("/data/ro");
  // nxTrans.cfg is created in the folder and held open with no sharing. A folder created over it
  // then reports ReadOnly.
  fx.Fs().putFile("/data/ro/nxTrans.cfg", std::vector<std::uint8_t>(8, 0));
  ASSERT_EQ(fx.Fs().open("/data/ro/nxTrans.cfg",
                         {platform::FileAccess::readWrite, platform::FileShare::none, false, false}, held),
            0);
  TnxServerFolder* readOnly = platform::create<TnxServerFolder>(engine_, u"/data/ro", false);
  ASSERT_TRUE(readOnly->ReadOnly());
  // A read-only folder refuses every change with 10501, temporary tables included.
  EXPECT_EQ(Build(u"T", tableDictionary(), u"", tsPersistent, readOnly), 10501);
  EXPECT_EQ(Build(u"<g>", tableDictionary(), u"", tsTempGlobal, readOnly), 10501);
  EXPECT_EQ(readOnly->sfTableDelete(u"T", {}, false), 10501);
  EXPECT_EQ(readOnly->sfTableEmpty(u"T", {}, false), 10501);
  EXPECT_EQ(readOnly->sfTableRename(u"T", u"U", {}, false), 10501);
  platform::TObject::free(readOnly);
  fx.Fs().close(held);
}

}  // namespace
