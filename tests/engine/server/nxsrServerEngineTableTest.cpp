/*
 * Tests for server root tables and their nested tables inside a folder, built, opened and dropped
 * through the ServerTableTest fixture over a file system that can fail, crash and hand out raw
 * file contents. The tests cover child path and instance lookup, the special revision, RefNr and
 * LSN fields, passwords, unnamed and global temporary tables, cursor counts and inactive lists,
 * failed opens, journal replay and LSN recovery after a crash. DirectTransaction lets a test
 * commit changes straight through the engine's buffer manager. Several tests read or patch raw
 * bytes of table, journal and config images and compare them with what the engine or an external
 * table checker reports.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "nxTableChecker.h"
#include "nxseJournalEngine.h"
#include "nxsrServerEngineTableTestSupport.h"

namespace {

using nxtest::pendingMessage;
using nxtest::ServerTableTest;
using nxtest::tableDictionary;
using nxtest::twoFileDictionary;

std::string tableUtf8(const nxString& aText) { return platform::toUtf8(aText); }

// A table with the special fields: "Rev" (record revision) and "Ref" (RefNr).
TnxServerDataDict* specialFieldsDictionary() {
  // Rev and Ref follow tableDictionary's own fields; RecordRevisionAndRefNrChecks addresses them
  // as fields 2 and 3.
  TnxServerDataDict* dict = tableDictionary();
  dict->FieldsDescriptor()->AddField(u"Rev", u"", nxtRecRev, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"Ref", u"", nxtRefNr, 0, 0, false);
  return dict;
}

// Commits and rolls back through the buffer manager as the server does.
class DirectTransaction : public TnxBaseTransaction {
  PL_CLASS_INFO_DECL()
 public:
  explicit DirectTransaction(TnxBufferManager* aManager) : TnxBaseTransaction(aManager, nullptr, false, false) {}
  TnxResult Commit() override {
    // Works only on the innermost level: it stops nested work, lets the buffer manager commit into
    // a flush list, flushes that list and only then frees the level. It returns 0 whatever
    // happened; the transaction object itself stays with the caller.
    TnxBaseTransactionLevel* level = btTransLevelsTail;
    level->StopNested();
    TnxFlushList list;
    btBufferManager->CommitTransaction(this, &list, false);
    list.Flush(false);
    platform::TObject::free(level);
    return 0;
  }
  TnxResult Rollback() override {
    // Same order as Commit without a flush list: the level is freed after the buffer manager has
    // rolled back.
    TnxBaseTransactionLevel* level = btTransLevelsTail;
    level->StopNested();
    btBufferManager->RollbackTransaction(this);
    platform::TObject::free(level);
    return 0;
  }
};
PL_CLASS_INFO_IMPL(DirectTransaction, TnxBaseTransaction, "DirectTransaction", nullptr)

class ServerRootTableTest : public ServerTableTest {};

TEST_F(ServerRootTableTest, BuiltTableOpensWithItsEnginesAndNestedTables) {
  // The build leaves the file /data/qbnk.nx1 behind; the pending message is printed if it fails.
  ASSERT_EQ(Build(u"qbnk", tableDictionary(true, true, {u"qzrecord", u"other"})), 0) << tableUtf8(pendingMessage());
  EXPECT_TRUE(Exists("/data/qbnk.nx1"));
  // A persistent table is closed once built.
  EXPECT_EQ(folder_->OpenTableCount(), 0);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"qbnk", result);
  ASSERT_EQ(result, 0) << tableUtf8(pendingMessage());
  // The two children come from the nested names given to tableDictionary.
  EXPECT_EQ(table->ChildCount(), 2);
  EXPECT_NE(table->RecordEngine(), nullptr);
  EXPECT_NE(table->IndicesEngine(), nullptr);
  EXPECT_NE(table->BlobEngine(), nullptr);
  EXPECT_NE(table->Children(0)->RecordEngine(), nullptr);
  // Root and children each count with the engine.
  EXPECT_EQ(engine_->TableCount(), 3);
  // The name the table was built under is kept in the file.
  platform::TStringList streams;
  ASSERT_EQ(table->StreamEngine()->GetNamedStreamList(nullptr, streams), 0);
  int index = 0;
  EXPECT_TRUE(streams.find(u"$TableName", index));
  TnxServerTableStats stats;
  table->sbtGetStats(nullptr, stats);
  EXPECT_EQ(tableUtf8(stats.MainFileName), "/data/qbnk.nx1");
  EXPECT_GT(stats.MainFileSize, 0);
  // The expected FileVersion depends on the dictionary version: 30000 below 5, and 47005 from 5
  // on.
  EXPECT_EQ(stats.FileVersion, table->Dictionary()->Version() < 5 ? 30000 : 47005);
  EXPECT_GE(stats.NamedStreams, 1);
  EXPECT_GT(table->sbtCurrentLSN(nullptr), 0);
  // After Drop the table stays in the folder until sfCloseInactiveTables closes it; only then do
  // both counts reach 0.
  Drop(table);
  EXPECT_EQ(folder_->sfCloseInactiveTables(), 0);
  EXPECT_EQ(folder_->OpenTableCount(), 0);
  EXPECT_EQ(engine_->TableCount(), 0);
}

TEST_F(ServerRootTableTest, RecoveryModeOpensWithoutIndexEngines) {
  ASSERT_EQ(Build(u"t", tableDictionary(true)), 0);
  // A global switch, turned off right after Open and before any assert, so a failing assert cannot
  // leave it on for later tests.
  nxsrSetRecoveryMode(true);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"t", result);
  nxsrSetRecoveryMode(false);
  ASSERT_EQ(result, 0);
  EXPECT_NE(table->RecordEngine(), nullptr);
  EXPECT_EQ(table->IndicesEngine(), nullptr);
  Drop(table);
}

TEST_F(ServerRootTableTest, TreeResolvesChildPathsAndNamesWhatIsMissing) {
  ASSERT_EQ(Build(u"qbnk", tableDictionary(false, false, {u"qzrecord"})), 0);
  TnxResult result = 0;
  TnxServerRootTable* root = Open(u"qbnk", result);
  ASSERT_EQ(result, 0);
  TnxServerBaseTable* child = root->Children(0);
  EXPECT_EQ(tableUtf8(child->FullName()), "qbnk:qzrecord");
  EXPECT_EQ(child->Root(), root);
  EXPECT_EQ(child->Parent(), root);
  struct Case {
    TnxServerBaseTable* from;
    const char16_t* path;
    TnxServerBaseTable* expected;
    const char* message;
  } cases[] = {
      {root, u"qzrecord", child, nullptr},
      {root, u"QZRECORD", child, nullptr},
      {root, u"qzrecord:..", root, nullptr},
      {root, u".", root, nullptr},
      {root, u"", root, nullptr},
      {child, u"..", root, nullptr},
      {root, u"nothere", nullptr, " No child table called \"nothere\" in table \"qbnk\""},
      {root, u"..", nullptr, " No parent for table \"qbnk\""},
      {root, u"qzrecord:x", nullptr, " No child table called \"x\" in table \"qbnk:qzrecord\""},
  };
  // found starts at root in every case, so a null result shows that GetChild wrote it. Lookups
  // ignore case, ':' separates levels, ".." goes to the parent, and "." or an empty path stays
  // put. A miss returns 10024, with a message after the org placeholder naming the missing part
  // and the table it was looked for in.
  for (const Case& c : cases) {
    SCOPED_TRACE(tableUtf8(c.path));
    TnxServerBaseTable* found = root;
    const TnxResult code = c.from->GetChild(c.path, found);
    EXPECT_EQ(found, c.expected);
    if (c.message) {
      EXPECT_EQ(code, 10024);
      EXPECT_EQ(tableUtf8(pendingMessage()), tableUtf8(nxGetOrgPlaceholder()) + c.message);
    } else {
      EXPECT_EQ(code, 0);
    }
  }
  Drop(root);
}

TEST_F(ServerRootTableTest, InstancesByNameReachTheTableTheRootAndTheFolder) {
  ASSERT_EQ(Build(u"qbnk", tableDictionary(false, false, {u"qzrecord"})), 0);
  TnxResult result = 0;
  TnxServerRootTable* root = Open(u"qbnk", result);
  ASSERT_EQ(result, 0);
  TnxServerBaseTable* child = root->Children(0);
  // Compares through the InxAbstractServerObject41100 base, because that interface's IID is what
  // CreateInstanceFor is asked for.
  const auto self = [](TnxAbstractServerObject* aObject) {
    return static_cast<void*>(static_cast<InxAbstractServerObject41100*>(aObject));
  };
  struct Case {
    TnxServerBaseTable* from;
    const char16_t* name;
    void* expected;
  } cases[] = {
      {child, u"<Table>", self(child)},
      {child, u"<Root>", self(root)},
      {child, u"<Table>.<Root>", self(root)},
      {root, u"<Folder>", self(folder_)},
      {child, u"<Folder>", nullptr},  // only a root reaches its folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tableUtf8(c.name));
    // found starts out pointing at itself, a value no case expects, so each check shows the call
    // really wrote the table, root, folder or null.
    void* found = &found;
    const std::int32_t code = c.from->CreateInstanceFor(c.name, nxServerObjectSelfClassID, nullptr,
                                                        InxAbstractServerObject41100::IID, &found);
    EXPECT_EQ(code == nxS_OK, c.expected != nullptr) << code;
    EXPECT_EQ(found, c.expected);
  }
  Drop(root);
}

TEST_F(ServerRootTableTest, RecordRevisionAndRefNrChecks) {
  ASSERT_EQ(Build(u"t", specialFieldsDictionary()), 0);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"t", result);
  ASSERT_EQ(result, 0);
  TnxFieldsDescriptor* fields = table->FieldsDescriptor();
  const auto size = static_cast<std::size_t>(fields->RecordLength());
  std::vector<std::uint8_t> stored(size), fresh(size);
  fields->InitRecord(stored.data());
  const auto setRev = [&](std::vector<std::uint8_t>& aRecord, std::uint32_t aValue) {
    fields->SetRecordField(2, aRecord.data(), &aValue);
  };
  const auto rev = [&](const std::vector<std::uint8_t>& aRecord) {
    std::uint32_t value = 0;
    bool isNull = true;
    fields->GetRecordField(2, aRecord.data(), isNull, &value);
    return value;
  };
  const auto setRef = [&](std::vector<std::uint8_t>& aRecord, std::int64_t aValue) {
    fields->SetRecordField(3, aRecord.data(), &aValue);
  };
  const auto ref = [&](const std::vector<std::uint8_t>& aRecord) {
    std::int64_t value = 0;
    bool isNull = true;
    fields->GetRecordField(3, aRecord.data(), isNull, &value);
    // A null RefNr reads as -1, so the checks below can tell it from a real 0.
    return isNull ? std::int64_t{-1} : value;
  };

  // Revisions: a null one starts at 0; the stored one must come back.
  table->sbtInitRecRev(stored.data());
  EXPECT_EQ(rev(stored), 0u);
  struct RevCase {
    std::uint32_t stored, sent;
    TnxResult code;
    std::uint32_t after;
  } revCases[] = {{7, 7, 0, 8}, {7, 6, 10259, 6}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}};
  for (const RevCase& c : revCases) {
    setRev(stored, c.stored);
    fresh = stored;
    setRev(fresh, c.sent);
    EXPECT_EQ(table->sbtCheckRecRev(stored.data(), fresh.data(), false), c.code);
    EXPECT_EQ(rev(fresh), c.after);
  }
  // An insert takes its own value as the stored one.
  setRev(fresh, 41);
  // Stored and sent are the same buffer here, so 41 matches itself and is raised to 42.
  EXPECT_EQ(table->sbtCheckRecRev(fresh.data(), fresh.data(), true), 0);
  EXPECT_EQ(rev(fresh), 42u);

  // RefNr: an insert takes the reference; a modify may not change it.
  table->sbtInitRefNr(fresh.data());
  EXPECT_EQ(ref(fresh), -1);
  // The insert writes the reference 5 into the null field. A modify then passes while fresh still
  // holds 5, and fails with 9996 once fresh holds 6; the message names both values.
  EXPECT_EQ(table->sbtCheckRefNr(fresh.data(), fresh.data(), true, 5), 0);
  EXPECT_EQ(ref(fresh), 5);
  stored = fresh;
  EXPECT_EQ(table->sbtCheckRefNr(stored.data(), fresh.data(), false, 5), 0);
  setRef(fresh, 6);
  EXPECT_EQ(table->sbtCheckRefNr(stored.data(), fresh.data(), false, 5), 9996);
  EXPECT_EQ(tableUtf8(pendingMessage()), "Invalid modify request. RefNr has changed.\r\nExpected: [5]\r\nFound: [6]");
  Drop(table);
}

TEST_F(ServerRootTableTest, LsnFieldsTakeTheNextLsnAndRefuseAStaleOne) {
  TnxServerDataDict* dict = tableDictionary();
  for (const auto& [name, onModify] : {std::pair{u"Modified", true}, std::pair{u"Inserted", false}}) {
    // Modified applies on modify and Inserted does not; they become fields 2 and 3.
    TnxFieldDescriptor* field = dict->FieldsDescriptor()->AddField(name, u"", nxtInt64, 0, 0, false);
    field->AddDefaultValue(&TnxNextLSNDefaultValueDescriptor::staticClassInfo())->SetApplyOnModify(onModify);
  }
  ASSERT_EQ(Build(u"t", dict), 0) << tableUtf8(pendingMessage());
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"t", result);
  ASSERT_EQ(result, 0);
  TnxFieldsDescriptor* fields = table->FieldsDescriptor();
  const auto value = [&](const std::vector<std::uint8_t>& aRecord, std::int32_t aField) {
    std::int64_t v = 0;
    bool isNull = true;
    fields->GetRecordField(aField, aRecord.data(), isNull, &v);
    return v;
  };
  std::vector<std::uint8_t> stored(static_cast<std::size_t>(fields->RecordLength())), fresh;
  fields->InitRecord(stored.data());
  // Even with 0 as the next LSN, both fields get 1; a second init with 40 sets both to 40.
  table->sbtInitLSNFields([] { return TnxLSN{0}; }, stored.data());
  EXPECT_EQ(value(stored, 2), 1);
  EXPECT_EQ(value(stored, 3), 1);
  table->sbtInitLSNFields([] { return TnxLSN{40}; }, stored.data());
  EXPECT_EQ(value(stored, 2), 40);
  fresh = stored;
  // A modify with next LSN 50 sets only Modified to 50, while Inserted keeps 40.
  EXPECT_EQ(table->sbtCheckLSNFields([] { return TnxLSN{50}; }, stored.data(), false, fresh.data()), 0);
  EXPECT_EQ(value(fresh, 2), 50);
  EXPECT_EQ(value(fresh, 3), 40);
  // The record read before that change is stale now.
  std::vector<std::uint8_t> stale = stored;
  // No LSN supplier is given; stale still holds Modified 40 against the stored 50, so the check
  // refuses it with 10259.
  EXPECT_EQ(table->sbtCheckLSNFields({}, fresh.data(), false, stale.data()), 10259);
  stale = fresh;
  EXPECT_EQ(table->sbtCheckLSNFields({}, fresh.data(), false, stale.data()), 0);
  // A copy of the current record passes and, with no supplier, its Modified goes from 50 to 51.
  EXPECT_EQ(value(stale, 2), 51);
  Drop(table);
}

TEST_F(ServerRootTableTest, OpenTakesTheDiskSpellingOfTheName) {
  ASSERT_EQ(Build(u"QBNK", tableDictionary()), 0);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"qbnk", result);
  ASSERT_EQ(result, 0) << tableUtf8(pendingMessage());
  // Opened by its lower-case name, the table takes the QBNK spelling from disk for its root name,
  // full name, dictionary base name and folder lookup.
  EXPECT_EQ(tableUtf8(table->RootName()), "QBNK");
  EXPECT_EQ(tableUtf8(table->FullName()), "QBNK");
  EXPECT_EQ(tableUtf8(table->Dictionary()->BaseName()), "QBNK");
  EXPECT_EQ(folder_->sfFindTable(u"QBNK"), table);
  Drop(table);
}

TEST_F(ServerRootTableTest, PasswordWithoutEngineTakesTheFirstRegisteredAndGuardsTheFile) {
  // Of the three names only "nx1xDefault" is registered in this system.
  ASSERT_EQ(Build(u"secret", tableDictionary(), u"pw"), 0) << tableUtf8(pendingMessage());
  TnxResult result = 0;
  // A wrong password leaves no table and a non-zero result; the right one opens it, and the
  // dictionary then names the engine.
  EXPECT_EQ(Open(u"secret", result, {u"wrong"}), nullptr);
  EXPECT_NE(result, 0);
  TnxServerRootTable* table = Open(u"secret", result, {u"pw"});
  ASSERT_EQ(result, 0) << tableUtf8(pendingMessage());
  EXPECT_EQ(tableUtf8(table->Dictionary()->EncryptionEngine()), "nx1xDefault");
  EXPECT_EQ(tableUtf8(table->ExtractPassword()), "pw");
  EXPECT_EQ(table->srtCheckPasswords({u"pw"}), 0);
  EXPECT_NE(table->srtCheckPasswords({u"wrong"}), 0);
  Drop(table);
}

TEST_F(ServerRootTableTest, ChangedPasswordOpensTheTableFromThenOn) {
  ASSERT_EQ(Build(u"secret", twoFileDictionary(), u"pw"), 0);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"secret", result, {u"pw"});
  ASSERT_EQ(result, 0);
  {
    TnxOwned<DirectTransaction> trans(platform::create<DirectTransaction>(engine_->BufferManager()));
    ASSERT_EQ(table->srtChangePassword(trans.get(), u"new"), 0);
    trans->Commit();
  }
  Drop(table);
  // Drop alone leaves the table in the folder; only after closing inactive tables does the next
  // Open read the file again, where the old password now fails.
  ASSERT_EQ(folder_->sfCloseInactiveTables(), 0);
  EXPECT_EQ(Open(u"secret", result, {u"pw"}), nullptr);
  EXPECT_NE(result, 0);
  table = Open(u"secret", result, {u"new"});
  ASSERT_EQ(result, 0) << tableUtf8(pendingMessage());
  EXPECT_EQ(tableUtf8(table->ExtractPassword()), "new");
  Drop(table);
}

TEST_F(ServerRootTableTest, UnnamedTablesGetDistinctNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    // Each table is made and freed while the folder's tables are locked.
    folder_->LockTables();
    auto* table = platform::create<TnxServerRootTable>(folder_, u"", omReadWrite, smExclusive, tsTempUnnamed);
    names.push_back(tableUtf8(table->RootName()));
    // Freed at once: the next one may take the same place in memory.
    platform::TObject::free(table);
    folder_->UnlockTables();
  }
  // Every name must begin with a space and "UnnamedTable_"; rfind at position 0 checks only that
  // prefix.
  for (const std::string& name : names) EXPECT_EQ(name.rfind(" UnnamedTable_", 0), 0u) << name;
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
  EXPECT_NE(names[0], names[2]);
}

TEST_F(ServerRootTableTest, FileHeldByAnotherOpenGives10024WithTheTableName) {
  ASSERT_EQ(Build(u"qbnk", tableDictionary()), 0);
  platform::FileId held = -1;
  // The file is opened with no sharing outside the engine, so the table's own open meets a share
  // conflict.
  ASSERT_EQ(fx.Fs().open("/data/qbnk.nx1", {platform::FileAccess::readWrite, platform::FileShare::none, false, false},
                         held),
            0);
  TnxResult result = 0;
  EXPECT_EQ(Open(u"qbnk", result), nullptr);
  EXPECT_EQ(result, 10024);
  // The open's OS error, a share conflict, stays readable behind 10024.
  EXPECT_EQ(tableUtf8(pendingMessage()), tableUtf8(nxGetOrgPlaceholder()) + " Error opening files for root table \"qbnk\"" +
                                        tableUtf8(nxEncodeCustomInfo(u"OSError", platform::fromUtf8(std::to_string(EWOULDBLOCK)))));
  // The table object is gone from the folder; the file is untouched.
  EXPECT_EQ(folder_->OpenTableCount(), 0);
  // Once the outside handle is closed, the same Open succeeds.
  fx.Fs().close(held);
  TnxServerRootTable* table = Open(u"qbnk", result);
  ASSERT_EQ(result, 0);
  Drop(table);
}

TEST_F(ServerRootTableTest, ATableNamedByAJournalRecoveryLeftStaysClosedUntilARetryReplaysIt) {
  ASSERT_EQ(Build(u"qbnk", tableDictionary()), 0);
  // A complete rollback journal of a dead commit: block 0's before image.
  std::vector<std::uint8_t> table;
  ASSERT_TRUE(fx.Fs().contents("/data/qbnk.nx1", table));
  // Byte 16 of the table file is read as its block size code; nxBlockBytes gives the length of
  // block 0, which is appended as the before image.
  const std::uint8_t code = table[16];
  const std::uint32_t bytes = nxBlockBytes(static_cast<TnxBlockSize>(code));
  // A 12-byte header (signature, completion value, kind) is followed at offset 12 by a record area
  // of 268 bytes holding its own signature, the size code and the file name at offset 13.
  std::vector<std::uint8_t> journal(12 + 268, 0);
  std::memcpy(journal.data(), "NXJH", 4);
  const std::int32_t complete = -1, kind = 2;
  std::memcpy(journal.data() + 4, &complete, 4);
  std::memcpy(journal.data() + 8, &kind, 4);
  std::memcpy(journal.data() + 12, "NXJR", 4);
  journal[12 + 8] = code;
  journal[12 + 9] = 255;
  journal[12 + 12] = 8;
  std::memcpy(journal.data() + 12 + 13, "qbnk.nx1", 8);
  journal.insert(journal.end(), table.begin(), table.begin() + bytes);
  // The journal is written beside the table in /data.
  fx.Fs().putFile("/data/7.n$2", journal);
  // Its replay meets an I/O error, and so does every retry while it lasts.
  for (int k = 1; k <= 16; ++k) fx.Fs().failNext(platform::FaultFileSystem::Op::write, k, EIO);
  Tnx1xRollbackJournalEngine::Check(u"", u"/data");
  TnxResult result = 0;
  EXPECT_EQ(Open(u"qbnk", result), nullptr);
  // Open gives 9217 with a message that names the journal path and the write error, and no table
  // object is left in the folder.
  EXPECT_EQ(result, 9217);
  const std::string message = tableUtf8(pendingMessage());
  EXPECT_NE(message.find("/data/7.n$2"), std::string::npos) << message;
  EXPECT_NE(message.find("error 5"), std::string::npos) << message;
  EXPECT_EQ(folder_->OpenTableCount(), 0);
  // The disk is well again: the next open replays the journal first.
  fx.Fs().clearFailures();
  // With the failures cleared, Open replays the journal and removes its file before the table
  // opens.
  TnxServerRootTable* opened = Open(u"qbnk", result);
  ASSERT_EQ(result, 0) << tableUtf8(pendingMessage());
  EXPECT_FALSE(Exists("/data/7.n$2"));
  Drop(opened);
}

TEST_F(ServerRootTableTest, PersistentTableJoinsInactiveListAtItsLastCursor) {
  ASSERT_EQ(Build(u"t", tableDictionary()), 0);
  TnxResult result = 0;
  TnxServerRootTable* table = Open(u"t", result);
  ASSERT_EQ(result, 0);
  // Two opens need two closes: the table joins the inactive list only when the count reaches 0,
  // leaves it again at the next open, and the engine's inactive count follows.
  table->srtCursorOpened();
  table->srtCursorOpened();
  EXPECT_FALSE(table->srtIsInactive(true, true, 1));
  table->srtCursorClosed();
  EXPECT_FALSE(table->InInactiveList());
  table->srtCursorClosed();
  EXPECT_TRUE(table->InInactiveList());
  EXPECT_EQ(engine_->InactiveTableCount(), 1);
  table->srtCursorOpened();
  EXPECT_FALSE(table->InInactiveList());
  EXPECT_EQ(engine_->InactiveTableCount(), 0);
  table->srtCursorClosed();
  EXPECT_TRUE(table->srtIsInactive(false, false, 1));
  // Freed with the folder: it leaves the engine's list.
  Drop(table);
  // std::exchange leaves folder_ null, so the fixture does not free it again.
  platform::TObject::free(std::exchange(folder_, nullptr));
  EXPECT_EQ(engine_->InactiveTableCount(), 0);
  EXPECT_EQ(engine_->TableCount(), 0);
}

TEST_F(ServerRootTableTest, GlobalTemporaryTableStaysUnlessKeepInMemoryIsIgnored) {
  // A separate folder named "#mem", made by the test and freed at the end.
  TnxServerFolder* memory = platform::create<TnxServerFolder>(engine_, u"#mem", false);
  ASSERT_EQ(Build(u"<g>", tableDictionary(), u"", tsTempGlobal, memory), 0) << tableUtf8(pendingMessage());
  memory->LockTables();
  TnxServerRootTable* table = memory->sfFindTable(u"<g>");
  memory->UnlockTables();
  ASSERT_NE(table, nullptr);
  // False as long as the keep-in-memory rule counts, and true once the first argument asks to
  // ignore it.
  EXPECT_FALSE(table->srtIsInactive(false, false, 0));
  EXPECT_TRUE(table->srtIsInactive(true, false, 0));
  // The folder stays busy with it.
  memory->sfUpdateInactive();
  EXPECT_FALSE(memory->InInactiveList());
  EXPECT_EQ(memory->sfTableExists(u"<g>"), 0);
  EXPECT_EQ(memory->sfCloseInactiveTables(), 0);
  EXPECT_EQ(memory->sfFindTable(u"<g>"), table);
  // Neither updating the inactive state nor closing inactive tables removed the table; only
  // sfTableDelete does, after which sfTableExists gives 8712.
  EXPECT_EQ(memory->sfTableDelete(u"<g>", {}, false), 0);
  EXPECT_EQ(memory->sfTableExists(u"<g>"), 8712);
  platform::TObject::free(memory);
}

TEST_F(ServerRootTableTest, CrashAfterCommitsGivesNewEngineLsnsAboveEveryHeader) {
  for (const char16_t* name : {u"a", u"b", u"c"}) ASSERT_EQ(Build(name, tableDictionary(true, true)), 0);
  // The process dies with the folder open: "nxTrans.cfg" holds its start value.
  fx.Fs().crash();
  TnxLSN highest = 0;
  // Each table header's LSN is read as the 8 bytes at offset 8, and the highest is compared with
  // the first 8 bytes of nxTrans.cfg.
  for (const char* path : {"/data/a.nx1", "/data/b.nx1", "/data/c.nx1"}) {
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(fx.Fs().contents(path, data)) << path;
    ASSERT_GE(data.size(), 16u);
    TnxLSN lsn = 0;
    std::memcpy(&lsn, data.data() + 8, 8);
    highest = std::max(highest, lsn);
  }
  std::vector<std::uint8_t> config;
  ASSERT_TRUE(fx.Fs().contents("/data/nxTrans.cfg", config));
  TnxLSN stored = 0;
  std::memcpy(&stored, config.data(), 8);
  // Commits moved the headers past the stored value.
  ASSERT_GT(highest, stored);
  // A second engine on the same crashed file system opens the folder read-write and must start its
  // next LSN above every header, not from the config value.
  auto* second = fx.Engine<nxtest::TickingServerEngine>();
  second->SetMaxRAM(16);
  second->SetTempStoreSize(0);
  second->SetActive(true);
  TnxServerFolder* folder = platform::create<TnxServerFolder>(second, u"/data", false);
  EXPECT_FALSE(folder->ReadOnly());
  EXPECT_GT(second->BufferManager()->NextLSN(), highest);
  platform::TObject::free(folder);
}

// The bank's shape: the root "qbnk" with a unique index and BLOBs, the
// nested "qzrecord" with an index of its own and "other" with records.
TnxServerDataDict* nestedBankDictionary() {
  TnxServerDataDict* dict = tableDictionary(true, true, {u"qzrecord", u"other"});
  // In Tables(0), the sequential access index is replaced by "ByValue" with field 0 as its key.
  TnxMainIndicesDescriptor* list = dict->TablesDescriptor()->Tables(0)->EnsureIndicesDescriptor();
  list->RemoveIndex(u"Sequential Access Index");
  TnxIndexDescriptor* index = list->AddIndex(u"ByValue", 0, idAll, u"");
  platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
  return dict;
}

// Adds a record with aValue in field 0 to aTable, with its keys.
void addRow(TnxServerBaseTable* aTable, TnxBaseTransaction* aTrans, std::int32_t aValue) {
  TnxFieldsDescriptor* fields = aTable->TableDescriptor()->FieldsDescriptor();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16, 0);
  // AddRecord fills refNr, which InsertKeys then uses. A table without an indices engine gets only
  // the record, and an ASSERT failure returns from addRow only.
  fields->SetRecordField(0, record.data(), &aValue);
  TnxRefNr refNr = 0;
  aTable->RecordEngine()->AddRecord(aTrans, refNr, record.data());
  if (aTable->IndicesEngine()) {
    ASSERT_EQ(aTable->IndicesEngine()->InsertKeys(aTrans, refNr, record.data(), nullptr), 0);
  }
}

// The numbers of the blocks of a "NX!2" image with aSignature and owner ID aOwner.
std::vector<std::uint32_t> blocksOf(const std::vector<std::uint8_t>& aImage, const char* aSignature,
                                    std::int32_t aOwner) {
  // The usable block length is read from offset 20 of block 0. Every later full 4096-byte block is
  // matched on the signature at its start and the owner at that length, and a partial block at the
  // end is skipped by the (n+1)*4096 bound.
  std::uint32_t usable = 0;
  std::memcpy(&usable, aImage.data() + 20, 4);
  std::vector<std::uint32_t> found;
  for (std::size_t n = 1; (n + 1) * 4096 <= aImage.size(); ++n) {
    std::int32_t owner = 0;
    std::memcpy(&owner, aImage.data() + n * 4096 + usable, 4);
    if (owner == aOwner && std::memcmp(aImage.data() + n * 4096, aSignature, 4) == 0)
      found.push_back(static_cast<std::uint32_t>(n));
  }
  return found;
}

// A nested table keeps its engines' sections in its own sub-header and its
// engines mark their blocks with their own IDs: a sound file to the
// independent checker, which still finds blocks marked with another
// engine's or table's ID.
TEST_F(ServerRootTableTest, NestedTablesFileIsSoundToTheCheckerAndForeignOwnerIDsAreFound) {
  ASSERT_EQ(Build(u"qbnk", nestedBankDictionary()), 0) << tableUtf8(pendingMessage());
  TnxResult result = 0;
  TnxServerRootTable* root = Open(u"qbnk", result);
  ASSERT_EQ(result, 0) << tableUtf8(pendingMessage());
  TnxServerBaseTable* qzrecord = root->Children(0);
  TnxServerBaseTable* other = root->Children(1);
  {
    TnxOwned<DirectTransaction> trans(platform::create<DirectTransaction>(engine_->BufferManager()));
    // Interleaved, so that the tables' blocks alternate in the file; enough
    // for several data blocks and index levels in each.
    for (std::int32_t i = 0; i < 3000; ++i) {
      addRow(qzrecord, trans.get(), i % 97);
      if (i % 2 == 0) addRow(root, trans.get(), i);
      if (i % 3 == 0) addRow(other, trans.get(), i);
    }
    trans->Commit();
  }
  // The IDs and aboveAll, one past the dictionary's current ID, are read while the table is still
  // open.
  const std::int32_t rootRecords = root->TableDescriptor()->RecordDescriptor()->ID();
  const std::int32_t rootIndices = root->TableDescriptor()->IndicesDescriptor()->ID();
  const std::int32_t nestedTable = qzrecord->TableDescriptor()->ID();
  const std::int32_t nestedRecords = qzrecord->TableDescriptor()->RecordDescriptor()->ID();
  const std::int32_t nestedIndices = qzrecord->TableDescriptor()->IndicesDescriptor()->ID();
  const std::int32_t otherTable = other->TableDescriptor()->ID();
  const std::int32_t otherRecords = other->TableDescriptor()->RecordDescriptor()->ID();
  const std::int32_t aboveAll = root->Dictionary()->CurrentID() + 1;
  Drop(root);
  ASSERT_EQ(folder_->sfCloseInactiveTables(), 0);
  std::vector<std::uint8_t> sound;
  ASSERT_TRUE(fx.Fs().contents("/data/qbnk.nx1", sound));
  // The checker runs on the image taken after the table was closed; a sound file gives exit code 0
  // and an empty report.
  const nxtest::CheckerVerdict verdict = nxtest::runTableCheckerOnImage(NX_PYTHON3, NX_TABLE_CHECKER, sound);
  EXPECT_EQ(verdict.exitCode, 0) << verdict.report;
  EXPECT_EQ(verdict.report, "");

  const std::vector<std::uint32_t> data = blocksOf(sound, "NXDH", nestedRecords);
  const std::vector<std::uint32_t> header = blocksOf(sound, "NXIH", nestedIndices);
  // At least three data blocks, so front and back are different blocks, and exactly one index
  // header for the nested indices.
  ASSERT_GE(data.size(), 3u);
  ASSERT_EQ(header.size(), 1u);
  struct Case {
    const char* what;
    std::uint32_t block;
    std::int32_t owner;
    std::string inReport;
  };
  const std::string notData = "block " + std::to_string(data.front()) + " is not a data block of ";
  const std::string notHeader = "block " + std::to_string(header.front()) + " is not the index header of ";
  // The root's IDs lie below the nested table's, the other table's above.
  const Case cases[] = {
      {"first data block with the root records' ID", data.front(), rootRecords,
       notData + std::to_string(nestedTable)},
      {"first data block with the other table's records' ID", data.front(), otherRecords,
       "both own blocks of ID " + std::to_string(otherRecords)},
      {"a later data block with no owner", data.back(), 0,
       "block " + std::to_string(data.back()) + " is not a data block of " + std::to_string(nestedRecords)},
      {"index header with the root indices' ID", header.front(), rootIndices,
       notHeader + std::to_string(nestedTable)},
      {"index header with the other table's ID", header.front(), otherTable,
       "carries " + std::to_string(otherTable) + ", the ID of another sub-header"},
      {"index header with an ID above the dictionary's", header.front(), aboveAll,
       notHeader + std::to_string(nestedTable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> damaged = sound;
    // Each case overwrites the 4 bytes at offset 4092 of one block in a fresh copy with another
    // owner ID. The checker must then exit with 1 and name the expected problem.
    std::memcpy(damaged.data() + c.block * 4096 + 4092, &c.owner, 4);
    const nxtest::CheckerVerdict found = nxtest::runTableCheckerOnImage(NX_PYTHON3, NX_TABLE_CHECKER, damaged);
    EXPECT_EQ(found.exitCode, 1) << found.report;
    EXPECT_NE(found.report.find(c.inReport), std::string::npos) << found.report;
  }
}

// The blocks past block 0 of an encrypted table need its key: the checker
// says so in one line and lists nothing read from them.
TEST_F(ServerRootTableTest, TheCheckerNamesAnEncryptedFileUncheckedInsteadOfReadingItsBlocks) {
  ASSERT_EQ(Build(u"secret", tableDictionary(true), u"pw"), 0) << tableUtf8(pendingMessage());
  std::vector<std::uint8_t> image;
  ASSERT_TRUE(fx.Fs().contents("/data/secret.nx1", image));
  std::uint32_t used = 0;
  // The used block count is read from offset 32 of block 0; more than one block means there are
  // encrypted blocks the checker must skip.
  std::memcpy(&used, image.data() + 32, 4);
  ASSERT_GT(used, 1u);
  const nxtest::CheckerVerdict verdict = nxtest::runTableCheckerOnImage(NX_PYTHON3, NX_TABLE_CHECKER, image);
  // Exit code 3 and one line naming blocks 1 to used-1 as not checked, with nothing reported from
  // inside them.
  EXPECT_EQ(verdict.exitCode, 3) << verdict.report;
  EXPECT_EQ(verdict.report, "encrypted with engine \"nx1xDefault\": blocks 1 to " + std::to_string(used - 1) +
                                " cannot be read without the key, not checked\n");
}

}  // namespace
