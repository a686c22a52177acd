/*
 * Tests the client database component against the test kit's in-process engine. Covered are alias
 * name and path rules, the start and stop chain through session, transaction context and database,
 * refused opens, transactions shared through one context, timeout propagation, the argument checks
 * of table operations, and the links a database keeps with its session, context, datasets and
 * cursors. Each test builds components through the fixture's kit: Make creates a bare component
 * and Database one with an alias path. Components a test creates directly with platform::create
 * are freed before that test ends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxdb.h"

namespace {

// gtest builds a new fixture, and with it a new kit, for every TEST_F, so no component or engine
// object carries over between tests.
class ClientDatabase : public ::testing::Test {
 protected:
  nxtest::ClientTestKit kit;
};

// Shared text of the error raised when an active component is asked to change something that needs
// it inactive; the expected message adds the component name in front and the error-code suffix
// behind.
constexpr char16_t kMustBeInactive[] = u"This component must be inactive when performing this operation.";

// A given path is trimmed of surrounding whitespace, and then at most one trailing delimiter is
// removed, unless the path is the root.
TEST_F(ClientDatabase, AliasPathRules) {
  struct Case {
    nxString given, stored;
  };
  // For example, "//" keeps both characters after trimming, loses one delimiter and is stored as
  // "/". "rel/dir" shows that relative paths are kept as they are.
  const Case cases[] = {
      {u"  /data/  ", u"/data"},  // trimmed, one delimiter dropped
      {u"\t/data\r\n", u"/data"},
      {u"/data//", u"/data/"},  // only one delimiter goes
      {u"/", u"/"},             // the root stays the root
      {u"//", u"/"},
      {u"rel/dir", u"rel/dir"},
  };
  TnxDatabase* db = kit.Make<TnxDatabase>(u"nxDatabase1");
  for (const Case& c : cases) {
    db->SetAliasPath(c.given);
    // The streamed text names the failing case; it narrows the UTF-16 path one character at a
    // time, which reads right only for ASCII paths like these.
    EXPECT_EQ(db->AliasPath(), c.stored) << std::string(c.given.begin(), c.given.end());
  }
}

// Setting either the alias name or the alias path clears the other one, and the name is trimmed
// like the path.
TEST_F(ClientDatabase, AliasNameAndPathClearEachOther) {
  TnxDatabase* db = kit.Make<TnxDatabase>();
  db->SetAliasPath(u"/data");
  db->SetAliasName(u" Data ");
  EXPECT_EQ(db->AliasName(), u"Data");
  EXPECT_EQ(db->AliasPath(), u"");
  db->SetAliasPath(u"/data");
  EXPECT_EQ(db->AliasName(), u"");
  db->SetAliasName(u"");  // empty clears nothing else
  EXPECT_EQ(db->AliasPath(), u"/data");
}

// On an active database, a path naming the same folder in another letter case is accepted and
// stored as given, less its trailing delimiter, without closing. A different folder is refused,
// and the path and state stay unchanged.
TEST_F(ClientDatabase, AliasPathOfAnOpenDatabase) {
  kit.Fs().makeDirectory("/data/sub");
  TnxDatabase* db = kit.Database(u"nxDatabase1", u"/data/sub");
  db->Open();
  db->SetAliasPath(u"/DATA/SUB/");  // the same folder in other letter case
  EXPECT_TRUE(db->Active());
  EXPECT_EQ(db->AliasPath(), u"/DATA/SUB");
  // The lambda runs inside clientErrorMessage, which gives back the text of the client error it
  // raised; the message begins with the component's name.
  EXPECT_EQ(nxtest::clientErrorMessage([&] { db->SetAliasPath(u"/data"); }),
            nxString(u"DazavAV: nxDatabase1: ") + kMustBeInactive + u" [no error code]");
  EXPECT_EQ(db->AliasPath(), u"/DATA/SUB");
  EXPECT_TRUE(db->Active());
}

// Records the order in which components reach the started and stopped states.
struct StateTrace {
  std::vector<std::string> events;
  // The cast holds because only state components are hooked up below; any state other than started
  // is written as "-".
  void OnChanged(TnxComponent* aSender) {
    auto* c = static_cast<TnxStateComponent*>(aSender);
    const std::string name(aSender->Name().begin(), aSender->Name().end());
    events.push_back(name + (c->State() == nxsStarted ? "+" : "-"));
  }
};

// The database's open starts its whole chain, and the session's close stops it again, each
// component one step at a time.
TEST_F(ClientDatabase, OpeningStartsSessionContextDatabaseAndStoppingGoesBack) {
  StateTrace trace;
  auto* tc = kit.Make<TnxTransContext>(u"tc");
  TnxDatabase* db = kit.Database(u"db");
  db->SetTransContext(tc);
  // All three components report to the same trace, so the event order across them is kept.
  for (TnxStateComponent* c : std::initializer_list<TnxStateComponent*>{kit.session, tc, db})
    c->SetOnStateChanged(TnxNotifyEvent::Of<&StateTrace::OnChanged>(&trace));
  // Opening only the database is enough: the trace shows the session and the context being started
  // first.
  db->Open();
  EXPECT_TRUE(db->Active());
  ASSERT_NE(db->AbstractDatabase(), nullptr);
  EXPECT_EQ(db->AbstractDatabase()->TransContext(), tc->AbstractTransContext());
  // Closing the session stops the chain in the opposite order: database, then context, then
  // session, twice over (to stopped, then to inactive).
  kit.session->Close();
  EXPECT_FALSE(db->Active());
  EXPECT_FALSE(tc->Active());
  // "-" is stopped or inactive: a start passes through stopped, a stop
  // through stopped to inactive, one step at a time.
  const std::vector<std::string> expected = {"nxSession1-", "tc-", "db-", "nxSession1+", "tc+", "db+",
                                             "db-",         "tc-", "nxSession1-", "db-", "tc-", "nxSession1-"};
  // Reading the list: the first three entries move session, context and database to stopped in
  // that order, the next three start them in the same order, and the last six are the two reverse
  // passes of the close.
  EXPECT_EQ(trace.events, expected);
  // After the session's close, neither an engine database nor an engine transaction context
  // remains.
  EXPECT_EQ(kit.engine->DatabaseCount(), 0);
  EXPECT_EQ(kit.engine->TransContextCount(), 0);
}

// Four ways an open is refused: a second database beside an exclusive one, a folder that does not
// exist, no alias at all, and no session.
TEST_F(ClientDatabase, OpenRefusals) {
  TnxDatabase* first = kit.Database(u"first");
  first->SetExclusive(true);
  first->Open();
  TnxDatabase* second = kit.Database(u"second");
  EXPECT_EQ(nxtest::clientErrorCode([&] { second->Open(); }), 10253u);
  EXPECT_FALSE(second->Active());

  // The second argument of kit.Database is the alias path; "/nowhere" was never created in the
  // kit's file system.
  TnxDatabase* missing = kit.Database(u"missing", u"/nowhere");
  EXPECT_EQ(nxtest::clientErrorCode([&] { missing->Open(); }), 10018u);
  EXPECT_FALSE(missing->Active());

  // Make, unlike Database, gives the component no alias, so the open fails before it reaches the
  // engine.
  TnxDatabase* neither = kit.Make<TnxDatabase>(u"neither");
  EXPECT_EQ(nxtest::clientErrorMessage([&] { neither->Open(); }),
            u"DazavAV: neither: AliasName or AliasPath must be specified [no error code]");
  TnxDatabase* orphan = kit.Make<TnxDatabase>(u"orphan");
  orphan->SetSession(nullptr);
  orphan->SetAliasPath(u"/data");
  EXPECT_EQ(nxtest::clientErrorMessage([&] { orphan->Open(); }),
            u"DazavAV: orphan: No owning session [no error code]");
  // Only the exclusive first database reached the engine; none of the refused opens left an engine
  // database behind.
  EXPECT_EQ(kit.engine->DatabaseCount(), 1);
}

// Exists answers without opening the database, and Path already gives the stored path, with its
// trailing delimiter removed, while the database is inactive.
TEST_F(ClientDatabase, ExistsAndPath) {
  TnxDatabase* bad = kit.Database(u"bad", u"/nowhere");
  EXPECT_FALSE(bad->Exists());
  EXPECT_FALSE(bad->Active());
  TnxDatabase* good = kit.Database(u"good", u"/data/");
  EXPECT_TRUE(good->Exists());
  EXPECT_FALSE(good->Active());
  EXPECT_EQ(good->Path(), u"/data");
  good->Open();
  EXPECT_EQ(good->GetPath(), good->Path());
  EXPECT_FALSE(good->Path().empty());
  TnxDatabase* none = kit.Make<TnxDatabase>(u"none");
  // With neither alias name nor alias path, Exists returns false instead of raising.
  EXPECT_FALSE(none->Exists());
}

// TryStartTransaction reports an already running transaction by returning false; Commit with no
// transaction raises instead.
TEST_F(ClientDatabase, Transactions) {
  TnxDatabase* db = kit.Database();
  EXPECT_FALSE(db->InTransaction());  // closed: no error
  db->Open();
  EXPECT_FALSE(db->InTransaction());
  EXPECT_TRUE(db->TryStartTransaction());
  EXPECT_TRUE(db->InTransaction());
  EXPECT_FALSE(db->TryStartTransaction());
  db->Commit();
  EXPECT_FALSE(db->InTransaction());
  // clientErrorCode returns the code of the raised client error, here for a second Commit.
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->Commit(); }), 10257u);

  auto* tc = kit.Make<TnxTransContext>(u"tc");
  // A context that was never started raises on InTransaction, whereas the closed database above
  // simply answered false.
  EXPECT_EQ(nxtest::clientErrorMessage([&] { (void)tc->InTransaction(); }),
            u"DazavAV: tc: This component must be started when performing this operation. [no error code]");
}

// One context carries a single transaction for both databases: starting it through either one or
// through the context, and ending it through either database, ends it for both.
TEST_F(ClientDatabase, TwoDatabasesShareOneTransactionContext) {
  kit.Fs().makeDirectory("/data/b");
  auto* tc = kit.Make<TnxTransContext>(u"tc");
  TnxDatabase* a = kit.Database(u"a");
  TnxDatabase* b = kit.Database(u"b", u"/data/b");
  a->SetTransContext(tc);
  b->SetTransContext(tc);
  a->Open();
  b->Open();
  // Each database that opens with this context is counted by it.
  EXPECT_EQ(tc->DatabaseCount(), 2);
  a->StartTransaction();
  EXPECT_TRUE(b->InTransaction());
  EXPECT_TRUE(tc->InTransaction());
  b->Commit();
  EXPECT_FALSE(a->InTransaction());
  tc->StartTransaction();
  EXPECT_TRUE(a->InTransaction());
  a->Rollback();
  EXPECT_FALSE(b->InTransaction());
}

// Before any timeout is set, the effective one is 10000. The session's timeout then reaches both
// engine objects until the database sets its own, after which only the context follows the
// session.
TEST_F(ClientDatabase, TimeoutsReachTheEngineObjects) {
  TnxDatabase* db = kit.Database();
  auto* tc = kit.Make<TnxTransContext>(u"tc");
  db->Open();
  // The database here has no context of its own, so the context is opened separately to have an
  // engine object to check.
  tc->Open();
  EXPECT_EQ(db->soEffectiveTimeout(), 10000);
  kit.session->SetTimeout(1234);
  EXPECT_EQ(db->AbstractDatabase()->Timeout(), 1234u);
  EXPECT_EQ(tc->AbstractTransContext()->Timeout(), 1234u);
  db->SetTimeout(50);
  EXPECT_EQ(db->AbstractDatabase()->Timeout(), 50u);
  kit.session->SetTimeout(77);
  EXPECT_EQ(db->AbstractDatabase()->Timeout(), 50u);  // its own stays
  EXPECT_EQ(tc->AbstractTransContext()->Timeout(), 77u);

}

// A cache database opens an engine database that reports itself as a cache database, and its own
// timeout reaches it as with a plain database.
TEST_F(ClientDatabase, CacheDatabaseOpensThroughTheCacheOpenAndTakesItsTimeout) {
  kit.Fs().makeDirectory("/data/c");
  auto* cache = kit.Make<TnxCacheDatabase>(u"cache");
  cache->SetAliasPath(u"/data/c");
  cache->Open();
  ASSERT_NE(cache->AbstractDatabase(), nullptr);
  EXPECT_TRUE(cache->AbstractDatabase()->IsCacheDatabase());
  cache->SetTimeout(33);
  EXPECT_EQ(cache->AbstractDatabase()->Timeout(), 33u);
}

// Without any session the effective timeout still falls back to 10000.
TEST_F(ClientDatabase, TimeoutWithoutSession) {
  TnxDatabase* db = kit.Make<TnxDatabase>();
  db->SetSession(nullptr);
  EXPECT_EQ(db->soEffectiveTimeout(), 10000);
}

// The database is never opened, so each code below can come only from the checks the client makes
// on its arguments.
TEST_F(ClientDatabase, TableOperationChecksComeBeforeAnyEngineCall) {
  TnxDatabase* db = kit.Database(u"nxDatabase1");  // stopped: an engine call could not even be made
  TnxDatabase* sameAlias = kit.Database(u"same");
  // A session of its own gives foreign a session other than db's, for the 10760 case; both are
  // freed at the end, the database first.
  auto* otherSession = platform::create<TnxSession>(nullptr);
  auto* foreign = platform::create<TnxDatabase>(nullptr);
  foreign->SetSession(otherSession);
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  // Every call takes task by reference; it stays null because no check lets a call get as far as
  // starting a task.
  TnxAbstractTaskInfo* task = nullptr;
  struct Case {
    const char* what;
    TnxResult code;
    TnxResult expected;
  };
  // Every call runs while the array is being built and returns its code rather than raising. Empty
  // table names give 10039 and nil objects 9986, and the two recovery-style calls are compared
  // with what nxCheckTableName itself gives for an empty name.
  const Case cases[] = {
      {"AddFieldToTable empty name", db->AddFieldToTable(u"", u"", nullptr), 10039},
      {"AddFieldToTable nil descriptor", db->AddFieldToTable(u"T", u"", nullptr), 9986},
      {"BackupTableEx empty name", db->BackupTableEx(u"", u"", sameAlias, task), 10039},
      {"BackupTableEx nil target", db->BackupTableEx(u"T", u"", nullptr, task), 9986},
      {"BackupTableEx other session", db->BackupTableEx(u"T", u"", foreign, task), 10760},
      {"BackupTableEx same alias", db->BackupTableEx(u"T", u"", sameAlias, task), 15508},
      {"CreateTableEx nil dictionary", db->CreateTableEx(false, u"T", u"", nullptr), 9986},
      {"CreateTableEx empty name", db->CreateTableEx(false, u"", u"", dict.get()), 10039},
      {"GetDataDictionaryEx empty name", db->GetDataDictionaryEx(u"", u"", dict.get()), 10039},
      {"GetDataDictionaryEx nil dictionary", db->GetDataDictionaryEx(u"T", u"", nullptr), 9986},
      {"PackTableEx empty name", db->PackTableEx(u"", u"", task), 10039},
      {"ReIndexTableEx by name", db->ReIndexTableEx(u"", u"", u"ix", task), 10039},
      {"ReIndexTableEx by number", db->ReIndexTableEx(u"", u"", 1, task), 10039},
      {"RestructureTableEx empty name", db->RestructureTableEx(u"", u"", dict.get(), nullptr, task), 10039},
      {"RestructureTableEx nil dictionary", db->RestructureTableEx(u"T", u"", nullptr, nullptr, task), 9986},
      {"RecoverTableEx empty name", db->RecoverTableEx(u"", u"", task), nxCheckTableName(u"", true, false)},
      {"VerifyChecksumTableEx empty name", db->VerifyChecksumTableEx(u"", u"", false, false, task),
       nxCheckTableName(u"", true, false)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, c.expected) << c.what;
  // This keeps the last two cases from passing with a 0 on both sides.
  EXPECT_NE(nxCheckTableName(u"", true, false), 0u);
  EXPECT_EQ(task, nullptr);

  // DeleteTable with an empty name neither raises nor reaches the engine, unlike EmptyTable and
  // RenameTable just below, which raise 10039.
  EXPECT_NO_THROW(db->DeleteTable(u"", u""));
  EXPECT_FALSE(db->TableExists(u""));
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->EmptyTable(u"", u""); }), 10039u);
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->RenameTable(u"", u"B", u""); }), 10039u);
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->RenameTable(u"A", u"", u""); }), 10039u);
  // The procedural forms raise the same codes that the Ex forms above return.
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->GetTableNames(nullptr); }), 9986u);
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->GetChangedTables(nullptr); }), 9986u);
  // Past the checks, a stopped database refuses.
  EXPECT_EQ(nxtest::clientErrorMessage([&] { (void)db->PackTableEx(u"T", u"", task); }),
            u"DazavAV: nxDatabase1: This component must be started when performing this operation. [no error code]");
  // foreign holds otherSession as its session, so it is freed first.
  platform::TObject::free(foreign);
  platform::TObject::free(otherSession);
}

TEST_F(ClientDatabase, DeletingAMissingTableIsNoError) {
  TnxDatabase* db = kit.Database();
  // The open database lets DeleteTable reach the engine, which has no such table.
  db->Open();
  // A missing table (10024) is the one code the client lets pass.
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->DeleteTable(u"Missing", u""); }), static_cast<TnxResult>(-1));
}

// Freeing a database removes it from its session, its context and the engine; freeing a context
// closes and detaches any database that uses it.
TEST_F(ClientDatabase, TheDatabaseGoingAwayLeavesTheContextAndSession) {
  auto* tc = kit.Make<TnxTransContext>(u"tc");
  TnxDatabase* db = kit.Database();
  db->SetTransContext(tc);
  db->Open();
  EXPECT_EQ(kit.session->DatabaseCount(), 1);
  // The database is still open here, so the free itself must close it and leave the engine with
  // none.
  kit.Free(db);
  EXPECT_EQ(kit.session->DatabaseCount(), 0);
  EXPECT_EQ(tc->DatabaseCount(), 0);
  EXPECT_EQ(kit.engine->DatabaseCount(), 0);
  // The context going away makes a database inactive and forgets it.
  TnxDatabase* db2 = kit.Database(u"db2");
  db2->SetTransContext(tc);
  db2->Open();
  kit.Free(tc);
  EXPECT_FALSE(db2->Active());
  EXPECT_EQ(db2->TransContext(), nullptr);
}

// A context made the default is taken by every database created afterwards on that session;
// freeing the default database clears the session's default.
TEST_F(ClientDatabase, DefaultDatabaseAndContextOfTheSession) {
  auto* tc = kit.Make<TnxTransContext>(u"tc");
  tc->SetDefault(true);
  EXPECT_EQ(kit.session->DefaultTransContext(), tc);
  TnxDatabase* db = kit.Make<TnxDatabase>(u"db");  // takes the session's default context
  EXPECT_EQ(db->TransContext(), tc);
  db->SetDefault(true);
  EXPECT_EQ(kit.session->DefaultDatabase(), db);
  kit.Free(db);
  EXPECT_EQ(kit.session->DefaultDatabase(), nullptr);
}

// A database that the session opens for an alias is implicit: it refuses any alias change, and its
// session cannot be cleared.
TEST_F(ClientDatabase, ImplicitDatabaseRefusesAliasChanges) {
  kit.session->Open();
  // The third argument of AddAliasEx is true, and 0 means the alias was added.
  ASSERT_EQ(kit.session->AddAliasEx(u"Data", u"/data", true), 0u);
  TnxDatabase* db = kit.session->OpenDatabase(u"Data");
  EXPECT_EQ(nxtest::clientErrorMessage([&] { db->SetAliasPath(u"/data"); }),
            u"DazavAV: <unnamed TnxDatabase instance>: AliasName can't be changed for an implicit database [no error "
            u"code]");
  db->SetSession(nullptr);  // ignored
  EXPECT_EQ(db->Session(), kit.session);
}

// A dataset that only records what its cursor component asks of it.
class RecordingDataset : public TnxDataset {
 public:
  using TnxDataset::TnxDataset;
  // Counts how many times the cursor component shut the dataset's cursor down.
  int shutdowns = 0;
  void dsCursorShutdown() override { ++shutdowns; }

 protected:
  // The record stubs give no buffers and no records, so the dataset never holds data; only the
  // cursor component's calls matter here.
  platform::TRecordBuffer AllocRecordBuffer() override { return nullptr; }
  void FreeRecordBuffer(platform::TRecordBuffer&) override {}
  platform::TGetResult GetRecord(platform::TRecordBuffer, platform::TGetMode, bool) override {
    return platform::grEOF;
  }
  void InternalOpen() override {}
  void InternalClose() override {}
  bool IsCursorOpen() const override { return false; }
  void InternalFirst() override {}
  void InternalLast() override {}
  void InternalSetToRecord(platform::TRecordBuffer) override {}
  // Opening the engine cursor does nothing, so opening through the cursor component touches only
  // the database and session.
  void dsOpenEngineCursor() override {}
};

// A cursor component fails to open without a database. Given one, it registers its dataset there,
// opens the database and session on demand, closes with the database, and loses the database when
// it is freed.
TEST_F(ClientDatabase, CursorComponentFollowsItsDatabase) {
  auto* ds = platform::create<RecordingDataset>(nullptr);
  // The dataset is passed as the cursor's owner argument, and the two are freed separately at the
  // end, cursor first.
  auto* cursor = platform::create<TnxCursor>(ds);
  cursor->SetName(u"cr");
  EXPECT_EQ(nxtest::clientErrorMessage([&] { cursor->Open(); }),
            u"DazavAV: cr: DataSet cannot open its database [no error code]");
  TnxDatabase* db = kit.Database();
  cursor->SetDatabase(db);
  // Setting the database on the cursor is what registers the dataset with the database.
  EXPECT_EQ(db->DataSetCount(), 1);
  EXPECT_EQ(db->DataSets(0), ds);
  cursor->Open();
  EXPECT_TRUE(db->Active());
  EXPECT_TRUE(kit.session->Active());
  db->Close();
  EXPECT_FALSE(cursor->Active());
  // Closing the database shuts the cursor down exactly once.
  EXPECT_EQ(ds->shutdowns, 1);
  kit.Free(db);
  EXPECT_EQ(cursor->Database(), nullptr);
  platform::TObject::free(cursor);
  platform::TObject::free(ds);
}

}  // namespace

namespace {

// GetTablesNeedingPack needs a started database; once started, it empties the list it is given
// before adding any names.
TEST_F(ClientDatabase, TablesNeedingPackComeFromTheEngineExtension) {
  TnxDatabase* db = kit.Database(u"nxDatabase1");
  platform::TStringList list;
  EXPECT_EQ(nxtest::clientErrorMessage([&] { db->GetTablesNeedingPack(&list); }),
            u"DazavAV: nxDatabase1: This component must be started when performing this operation. [no error code]");
  db->Open();
  // The in-process engine database answers the extension; no table of a
  // fresh folder needs a pack, and the list is cleared.
  list.add(u"stale");
  db->GetTablesNeedingPack(&list);
  EXPECT_EQ(list.count(), 0);
}

// CloseInactiveFolders closes the implicit database the session opened for an alias, but leaves a
// database opened explicitly by the test active.
TEST_F(ClientDatabase, ClosingInactiveLocalDatabasesClosesIdleImplicitOnes) {
  kit.session->Open();
  ASSERT_EQ(kit.session->AddAliasEx(u"Data", u"/data", true), 0u);
  TnxDatabase* implicit = kit.session->OpenDatabase(u"Data");
  TnxDatabase* own = kit.Database();
  own->Open();
  kit.session->CloseInactiveFolders();
  EXPECT_FALSE(implicit->Active());
  EXPECT_TRUE(own->Active());
}

}  // namespace
