/*
 * Exercises opening databases through a server session: how aliases resolve to folders, which
 * opens are refused, share-mode conflicts, free space, structure generations, root-table lookups
 * and journal checks. DatabaseOpenTest starts the fixture's engine, opens one session and creates
 * /data/db before each test. Its Open helper goes through DatabaseOpen or DatabaseCacheOpen and
 * records each database that opens in opened_, which TearDown frees newest first, before the
 * fixture member and its engine are destroyed. A recording journal class, installed as the default
 * journal engine class in one test, collects the paths its static Check receives.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "nxExpectCode.h"
#include "nxseJournalEngine.h"
#include "nxsrServerEngineTestSupport.h"
#include "plString.h"

// A journal class that records the folders it is asked to check.
class DatabaseTestRecordingJournal : public Tnx1xJournalEngine {
  // Check stores each path it is given as UTF-8 in a function-local static list. The list lives
  // for the whole test program, so a test must clear it before it counts checks.
  PL_CLASS_INFO_DECL()
 public:
  using Tnx1xJournalEngine::Tnx1xJournalEngine;
  static void Check(const nxString&, const nxString& aPath) { checked().push_back(platform::toUtf8(aPath)); }
  static std::vector<std::string>& checked() {
    static std::vector<std::string> paths;
    return paths;
  }
};
// Registers the class together with the journal engine function table bound to it, so
// staticClassInfo() can be handed to nxSetDefaultJournalEngineClass.
PL_CLASS_INFO_IMPL_TABLE(DatabaseTestRecordingJournal, Tnx1xJournalEngine, "DatabaseTestRecordingJournal", nullptr,
                         platform::bindClassTable(nxJournalEngineFuncs<DatabaseTestRecordingJournal>))

namespace {

using nxtest::ServerEngineFixture;
using platform::toUtf8;

// A started engine, one session and the databases a test opens (freed
// before the engine).
class DatabaseOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = fixture_.Started();
    TnxAbstractSession* session = nullptr;
    // An ASSERT in SetUp stops the test before its body runs if no session opens.
    ASSERT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    session_ = static_cast<TnxServerSession*>(session);
    // Most tests open the alias /data/db, so the directory must exist before they run.
    fixture_.Fs().makeDirectory("/data/db");
  }
  void TearDown() override {
    // Runs before the members are destroyed, so every database is freed while its engine still
    // exists.
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) platform::TObject::free(*it);
  }
  TnxResult Open(const nxString& aType, const nxString& aAlias, TnxOpenMode aMode = omReadWrite,
                 TnxShareMode aShare = smShared, bool aCache = false, TnxServerDatabase** aOut = nullptr) {
    TnxAbstractDatabase* db = nullptr;
    const TnxResult result = aCache ? session_->DatabaseCacheOpen(db, aType, aAlias, nullptr, aMode, aShare, 0)
                                    : session_->DatabaseOpen(db, aType, aAlias, nullptr, aMode, aShare, 0);
    // A refused open must leave the out-pointer null, which also keeps it out of opened_.
    if (result != 0) {
      EXPECT_EQ(db, nullptr);
    } else {
      opened_.push_back(db);
    }
    // The caller's pointer is written even on failure, and then receives null.
    if (aOut) *aOut = static_cast<TnxServerDatabase*>(db);
    return result;
  }
  // Returns the resolved folder path as UTF-8 and expects GetPath to succeed.
  std::string PathOf(TnxServerDatabase* aDb) {
    nxString path;
    EXPECT_EQ(aDb->GetPath(path), 0);
    return toUtf8(path);
  }

  ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxServerSession* session_ = nullptr;
  std::vector<TnxAbstractDatabase*> opened_;
};

TEST_F(DatabaseOpenTest, PathsResolveToOneFolderPerDirectory) {
  // With /data as the current folder, the relative alias "db" resolves to /data/db/.
  fixture_.Fs().setCurrentFolder("/data");
  // The cases differ in the case of the type name, surrounding blanks, a trailing slash, relative
  // form and a "./x/../" detour. Each resolves to the same path, with one trailing slash.
  struct Case {
    const char16_t* type;
    const char16_t* alias;
    const char* path;
  } cases[] = {
      {u"Path", u"/data/db", "/data/db/"},
      {u"PATH", u" /data/db/ ", "/data/db/"},
      {u"path", u"db", "/data/db/"},
      {u"Path", u"./x/../db", "/data/db/"},
  };
  fixture_.Fs().makeDirectory("/data/x");
  for (const Case& c : cases) {
    TnxServerDatabase* db = nullptr;
    ASSERT_EQ(Open(c.type, c.alias, omReadOnly, smShared, false, &db), 0) << toUtf8(c.alias);
    EXPECT_EQ(PathOf(db), c.path);
  }
  // The four opens share one folder, so the engine counts one.
  EXPECT_EQ(engine_->FolderCount(), 1);
  // A directory differing in case is another folder.
  fixture_.Fs().makeDirectory("/data/DB");
  // Directories are told apart by case, so /data/DB makes a second folder.
  ASSERT_EQ(Open(u"Path", u"/data/DB", omReadOnly), 0);
  EXPECT_EQ(engine_->FolderCount(), 2);
}

TEST_F(DatabaseOpenTest, RefusalsOfTheAlias) {
  platform::FileOpenOptions create;
  create.create = true;
  platform::FileId file = -1;
  ASSERT_EQ(fixture_.Fs().open("/data/file.txt", create, file), 0);
  ASSERT_EQ(fixture_.Fs().close(file), 0);
  // An alias naming a plain file and one naming no entry at all both give 10018.
  EXPECT_EQ(Open(u"Path", u"/data/file.txt"), 10018);
  EXPECT_EQ(Open(u"Path", u"/data/missing"), 10018);
  // An unknown named alias gives 10014, and an alias type other than Path or Name gives 12289.
  EXPECT_EQ(Open(u"Name", u"nosuch"), 10014);
  EXPECT_EQ(Open(u"Alias", u"x"), 12289);
  // Checks the message text for code 12289 by throwing the code directly.
  nxtest::expectCode([] { throw EnxBaseException(12289); }, 12289, u"AliasType 'Alias' not supported");
  // None of the refused opens leaves a folder behind.
  EXPECT_EQ(engine_->FolderCount(), 0);
}

TEST_F(DatabaseOpenTest, InMemoryFolderNeedsNoDirectory) {
  TnxServerDatabase* db = nullptr;
  // An alias starting with '#' makes an in-memory folder, with no directory needed. The path is
  // kept as given, with no trailing slash added.
  ASSERT_EQ(Open(u"Path", u"#x", omReadWrite, smShared, false, &db), 0);
  EXPECT_TRUE(db->Folder()->InMemOnly());
  EXPECT_EQ(PathOf(db), "#x");
}

TEST_F(DatabaseOpenTest, NamedAliasOpensItsPath) {
  // Registered as "Main" but opened as "main", so named aliases are looked up without regard to
  // case.
  ASSERT_EQ(session_->AliasAdd(u"Main", u"/data/db", false), 0);
  TnxServerDatabase* db = nullptr;
  ASSERT_EQ(Open(u"Name", u"main", omReadOnly, smShared, false, &db), 0);
  EXPECT_EQ(PathOf(db), "/data/db/");
  nxString alias;
  EXPECT_EQ(db->GetAlias(alias), 0);
  // GetAlias returns the name as passed to the open, not as registered.
  EXPECT_EQ(toUtf8(alias), "main");
}

TEST_F(DatabaseOpenTest, CacheModeConflict) {
  ASSERT_EQ(Open(u"Path", u"/data/db"), 0);
  // The folder is already open without cache mode, so a cache-mode open of it gives 9219.
  EXPECT_EQ(Open(u"Path", u"/data/db", omReadWrite, smShared, true), 9219);
  nxtest::expectCode([] { throw EnxBaseException(9219); }, 9219, u"Folder already open with conflicting cache mode");
}

TEST_F(DatabaseOpenTest, ShareMatrix) {
  struct Step {
    TnxOpenMode mode;
    TnxShareMode share;
    TnxResult expected;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"exclusive refuses later opens",
       {{omReadWrite, smExclusive, 0}, {omReadOnly, smShared, 10253}, {omReadOnly, smShareRead, 10253}}},
      {"exclusive refused beside any", {{omReadOnly, smShared, 0}, {omReadOnly, smExclusive, 10253}}},
      {"two read-only share-read coexist", {{omReadOnly, smShareRead, 0}, {omReadOnly, smShareRead, 0}}},
      {"writable shared fails beside share-read", {{omReadOnly, smShareRead, 0}, {omReadWrite, smShared, 10253}}},
      {"read-only shared beside share-read", {{omReadOnly, smShareRead, 0}, {omReadOnly, smShared, 0}}},
      {"share-read fails beside writable", {{omReadWrite, smShared, 0}, {omReadOnly, smShareRead, 10253}}},
      {"write-only counts as writable", {{omWriteOnly, smShared, 0}, {omReadOnly, smShareRead, 10253}}},
      {"two writable shared", {{omReadWrite, smShared, 0}, {omReadWrite, smShared, 0}}},
  };
  for (const Case& c : cases) {
    // Every step of a case opens /data/db while the earlier steps of that case are still open.
    for (const Step& s : c.steps) EXPECT_EQ(Open(u"Path", u"/data/db", s.mode, s.share), s.expected) << c.what;
    // Frees the databases between cases so each case starts with the folder unused. Clearing
    // opened_ keeps TearDown from freeing them a second time.
    for (auto it = opened_.rbegin(); it != opened_.rend(); ++it) platform::TObject::free(*it);
    opened_.clear();
  }
}

TEST_F(DatabaseOpenTest, FailedOpenLeavesFolderInactive) {
  TnxServerDatabase* db = nullptr;
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadWrite, smExclusive, false, &db), 0);
  TnxServerFolder* folder = db->Folder();
  // While a database holds the folder, it is not on the inactive list.
  EXPECT_FALSE(folder->InInactiveList());
  EXPECT_EQ(Open(u"Path", u"/data/db"), 10253);
  // A refused open neither adds the folder to the inactive list nor removes it.
  EXPECT_FALSE(folder->InInactiveList());
  platform::TObject::free(db);
  // db was freed by hand, so it must not stay in opened_.
  opened_.clear();
  EXPECT_TRUE(folder->InInactiveList());
  // The cache-mode conflict is reported for an inactive folder too, and the folder stays on the
  // inactive list.
  EXPECT_EQ(Open(u"Path", u"/data/db", omReadOnly, smShared, true), 9219);
  EXPECT_TRUE(folder->InInactiveList());
}

TEST_F(DatabaseOpenTest, FreeSpaceInKB) {
  TnxServerDatabase* db = nullptr;
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadOnly, smShared, false, &db), 0);
  // 10 * 1024 + 1023 = 11263 bytes. Truncating division by 1024 gives 10 KB, not 11.
  fixture_.Fs().setFreeSpace(10 * 1024 + 1023);
  std::int64_t kb = 0;
  EXPECT_EQ(db->GetFreespace(kb), 0);
  EXPECT_EQ(kb, 10);
  // A free-space query that fails with EIO makes GetFreespace give 11047.
  fixture_.Fs().setFreeSpace(0, EIO);
  EXPECT_EQ(db->GetFreespace(kb), 11047);
}

TEST_F(DatabaseOpenTest, StructureGenerationFollowsTheFolder) {
  TnxServerDatabase* a = nullptr;
  TnxServerDatabase* b = nullptr;
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadWrite, smShared, false, &a), 0);
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadWrite, smShared, false, &b), 0);
  const std::int32_t before = b->StructureGeneration();
  // Passing false does not change the generation, which both databases read from their shared
  // folder.
  a->sdStructureChanged(false);
  EXPECT_EQ(b->StructureGeneration(), before);
  a->sdStructureChanged(true);
  // Passing true through a raises the generation b sees by one. The second read shows that reading
  // does not raise it again.
  EXPECT_EQ(b->StructureGeneration(), before + 1);
  EXPECT_EQ(b->StructureGeneration(), before + 1);
}

TEST_F(DatabaseOpenTest, MissingRootTable) {
  TnxServerDatabase* db = nullptr;
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadWrite, smShared, false, &db), 0);
  TnxServerBaseTable* table = nullptr;
  bool readOnly = false;
  // Only the part before the colon, "qbnk", is named in the message as the missing root table. No
  // table is handed out.
  EXPECT_EQ(db->sdGetTable(table, u"qbnk:qzrecord", u"", false, readOnly, false, false), 10024);
  nxtest::expectCode([] { throw EnxBaseException(10024); }, 10024, u" Root table \"qbnk\" not found");
  EXPECT_EQ(table, nullptr);
}

TEST_F(DatabaseOpenTest, ARootTableWhoseFileIsHeldIsNotCalledMissing) {
  TnxServerDatabase* db = nullptr;
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadWrite, smShared, false, &db), 0);
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
  // Builds a persistent one-field table in the folder, so its main file /data/db/qbnk.nx1 exists.
  ASSERT_EQ(db->Folder()->sfTableBuild(false, u"qbnk", u"", false, dict.get(), tsPersistent), 0);
  platform::FileId held = -1;
  // Holding the main file open with no sharing makes the engine's own open of it fail.
  ASSERT_EQ(fixture_.Fs().open("/data/db/qbnk.nx1",
                               {platform::FileAccess::readWrite, platform::FileShare::none, false, false}, held),
            0);
  TnxServerBaseTable* table = nullptr;
  bool readOnly = false;
  // A held file gives 9221, not a not-found code.
  EXPECT_EQ(db->sdGetTable(table, u"qbnk", u"", false, readOnly, false, false), 9221);
  try {
    // Checks the text and custom info that code 9221 carries: the in-use wording, no "not found",
    // and the OSError value EWOULDBLOCK.
    throw EnxBaseException(9221);
  } catch (const EnxBaseException& e) {
    const nxString text = e.Message();
    EXPECT_NE(text.find(u"Table \"qbnk\" is in use by another process"), nxString::npos) << platform::toUtf8(text);
    EXPECT_EQ(text.find(u"not found"), nxString::npos) << platform::toUtf8(text);
    EXPECT_EQ(e.CustomInfos().values(u"OSError"), platform::fromUtf8(std::to_string(EWOULDBLOCK)));
  }
  fixture_.Fs().close(held);
  // Once the file is released, the same lookup succeeds.
  EXPECT_EQ(db->sdGetTable(table, u"qbnk", u"", false, readOnly, false, false), 0);
}

TEST_F(DatabaseOpenTest, NoSqlEngine) {
  TnxServerDatabase* db = nullptr;
  ASSERT_EQ(Open(u"Path", u"/data/db", omReadWrite, smShared, false, &db), 0);
  TnxSqlParamList params;
  TnxAbstractCursor* cursor = nullptr;
  TnxStatementExecDirectPhase phase = sedFree;
  // With no SQL engine the statement gives 12289. The phase still advances to sedAlloc, and no
  // statement is kept.
  EXPECT_EQ(db->StatementExecDirect(1000, stQuery, u"rows 3", nullptr, params, nullptr, cursor, omReadOnly, nullptr,
                                    nullptr, phase),
            12289);
  EXPECT_EQ(phase, sedAlloc);
  EXPECT_EQ(db->StatementCount(), 0);
}

TEST_F(DatabaseOpenTest, JournalCheckedOncePerFolderWithFiles) {
  const platform::ClassInfo* previous = nxGetDefaultJournalEngineClass();
  // Installs the recording class so that folder opens report their journal checks to it.
  nxSetDefaultJournalEngineClass(&DatabaseTestRecordingJournal::staticClassInfo());
  DatabaseTestRecordingJournal::checked().clear();
  fixture_.Fs().makeDirectory("/data/other");
  // The in-memory folder is opened but is not in the expected list, so it is never checked.
  EXPECT_EQ(Open(u"Path", u"#mem"), 0);
  EXPECT_EQ(Open(u"Path", u"/data/db"), 0);
  // A second open of /data/db reuses its folder and adds no check.
  EXPECT_EQ(Open(u"Path", u"/data/db", omReadOnly), 0);
  EXPECT_EQ(Open(u"Path", u"/data/other"), 0);
  // The previous class is restored before the expectation, so a failing check cannot leave the
  // recording class installed.
  nxSetDefaultJournalEngineClass(previous);
  EXPECT_EQ(DatabaseTestRecordingJournal::checked(), (std::vector<std::string>{"/data/db/", "/data/other/"}));
}

}  // namespace
