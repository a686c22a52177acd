// The SQL engine component: defaults, settings, configuration, stopping and
// the server engine's shutdown.
#include <gtest/gtest.h>

#include <string>

#include "nxFakeSqlEngine.h"
#include "nxVectorSettings.h"
#include "nxllStreams.h"
#include "nxsqlEngine.h"
#include "nxsqlEngineTestSupport.h"
#include "nxsrServerEngineTestSupport.h"

namespace {

// Records how many sessions the server engine still had when asked to
// prepare its shutdown.
class TnxRecordingSqlEngine : public TnxSqlEngine {
  // Paired with the PL_CLASS_INFO_IMPL below, which registers this class under TnxSqlEngine.
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlEngine::TnxSqlEngine;
  void PrepareShutdown() override {
    // The count is taken before the base PrepareShutdown runs, so it shows the sessions still open
    // at that moment. With no Server set, SessionsAtShutdown stays -1.
    if (Server) SessionsAtShutdown = Server->SessionCount();
    TnxSqlEngine::PrepareShutdown();
  }
  TnxServerEngine* Server = nullptr;
  std::int32_t SessionsAtShutdown = -1;
};

}  // namespace

PL_CLASS_INFO_IMPL(TnxRecordingSqlEngine, TnxSqlEngine, "TnxRecordingSqlEngine", nullptr)

namespace {

class SqlEngineComponentTest : public SqlBuildFixture {};

TEST_F(SqlEngineComponentTest, NewComponentDefaults) {
  TnxOwned<TnxSqlEngine> e(platform::create<TnxSqlEngine>(nullptr));
  EXPECT_EQ(e->StmtLogTableName(), u"QueryLog");
  EXPECT_FALSE(e->StmtLogging());
  EXPECT_EQ(e->StmtLogPathName(), u"");
  EXPECT_EQ(e->SQLScriptFolder(), u"");
  EXPECT_EQ(e->DictionaryMode(), dmPersistant);
  EXPECT_EQ(e->LCID(), 0x800);
  // The setter is accepted but does not take effect: UseFieldCache still reads false.
  e->SetUseFieldCache(true);
  EXPECT_FALSE(e->UseFieldCache());
  EXPECT_EQ(e->State(), nxsInactive);
}

TEST_F(SqlEngineComponentTest, DictionaryModeOnlyWhileInactive) {
  TnxOwned<TnxSqlEngine> e(platform::create<TnxSqlEngine>(nullptr));
  e->SetDictionaryMode(dmTemporaryGlobal);
  EXPECT_EQ(e->DictionaryMode(), dmTemporaryGlobal);
  e->SetActive(true);
  ASSERT_EQ(e->State(), nxsStarted);
  try {
    // The component is started here, so the setter throws and the earlier mode stays in place.
    e->SetDictionaryMode(dmDisabled);
    ADD_FAILURE() << "no failure";
  } catch (const EnxBaseException& ex) {
    EXPECT_NE(ex.Message().find(u"This component must be inactive when performing this operation."), nxString::npos);
  }
  EXPECT_EQ(e->DictionaryMode(), dmTemporaryGlobal);
  // Deactivated again so the owned component is freed in the inactive state.
  e->SetActive(false);
}

TEST_F(SqlEngineComponentTest, SettingsStreamRoundTripAndVersionCheck) {
  TnxOwned<TnxSqlEngine> a(platform::create<TnxSqlEngine>(nullptr));
  a->SetName(u"Sql");
  a->SetStmtLogTableName(u"Log2");
  a->SetStmtLogPathName(u"/logs");
  a->SetStmtLogging(true);
  a->SetSQLScriptFolder(u"Scripts");
  TnxMemoryStream ms;
  {
    // Each writer and reader lives in its own block, so it is finished before the stream is
    // rewound or read again.
    TnxWriter w(ms);
    a->SaveSettingsToStream(w);
  }
  ms.SetPosition(0);
  TnxOwned<TnxSqlEngine> b(platform::create<TnxSqlEngine>(nullptr));
  b->SetName(u"Sql");
  {
    TnxReader r(ms);
    b->LoadSettingsFromStream(r);
  }
  EXPECT_EQ(b->StmtLogTableName(), u"Log2");
  EXPECT_EQ(b->StmtLogPathName(), u"/logs");
  EXPECT_TRUE(b->StmtLogging());
  EXPECT_EQ(b->SQLScriptFolder(), u"Scripts");

  // The inherited part as the base writes it, then version 2.
  TnxOwned<FakeSqlEngine> base(platform::create<FakeSqlEngine>(nullptr));
  base->SetName(u"Sql");
  TnxMemoryStream v2;
  {
    TnxWriter w(v2);
    base->SaveSettingsToStream(w);
    w.WriteInteger(std::int32_t(2));
    w.WriteWideString(u"Other");
  }
  v2.SetPosition(0);
  try {
    TnxReader r(v2);
    b->LoadSettingsFromStream(r);
    ADD_FAILURE() << "no failure";
  } catch (const EnxComponentException& ex) {
    EXPECT_EQ(ex.ErrorCode(), 15498);
  }
  EXPECT_EQ(b->StmtLogTableName(), u"Log2");
}

TEST_F(SqlEngineComponentTest, ConfigurationWithoutScriptFolderGivesSQLScripts) {
  TnxOwned<TnxSqlEngine> e(platform::create<TnxSqlEngine>(nullptr));
  nxtest::MapConfiguration config;
  config.values[u"StmtLogTableName"] = platform::Variant(u"MyLog");
  config.values[u"StmtLogging"] = platform::Variant(true);
  // The configuration has no SQLScriptFolder entry, and loading it still leaves the folder set to
  // "SQLScripts".
  e->LoadConfig(config);
  EXPECT_EQ(e->SQLScriptFolder(), u"SQLScripts");
  EXPECT_EQ(e->StmtLogTableName(), u"MyLog");
  EXPECT_TRUE(e->StmtLogging());
  nxtest::MapConfiguration saved;
  e->SaveConfig(saved);
  EXPECT_EQ(saved.values[u"SQLScriptFolder"].toString(), u"SQLScripts");
  EXPECT_EQ(saved.values[u"StmtLogTableName"].toString(), u"MyLog");
  // UseFieldCache is written to the configuration even though it was never loaded.
  EXPECT_EQ(saved.values.count(u"UseFieldCache"), 1u);

  nxtest::VectorSettings settings;
  e->GetConfigSettings(settings);
  std::vector<std::string> names;
  for (TnxBaseSetting* x : settings.items) names.push_back(platform::toUtf8(x->Name()));
  EXPECT_EQ(names, (std::vector<std::string>{"Active", "EventLogEnabled", "StmtLogTableName", "StmtLogPathName",
                                             "StmtLogging", "UseFieldCache", "SQLScriptFolder"}));
  // Guards the indexing below. Items 2, 4 and 6 are StmtLogTableName, StmtLogging and
  // SQLScriptFolder.
  ASSERT_EQ(settings.items.size(), 7u);
  EXPECT_EQ(settings.items[2]->_Label(), u"Statement Log Table Name");
  EXPECT_EQ(settings.items[4]->SettingType(), nxstBoolean);
  // The setting's default value is empty, even though loading a configuration without the key
  // gives "SQLScripts".
  EXPECT_EQ(settings.items[6]->DefaultValue().toString(), u"");
}

TEST_F(SqlEngineComponentTest, UnnamedTableTouchesNoDictionary) {
  TnxOwned<TnxSqlEngine> e(platform::create<TnxSqlEngine>(nullptr));
  // The sentinel is only compared, never dereferenced; it shows whether the call wrote to list.
  auto* sentinel = reinterpret_cast<TnxList*>(&e);
  TnxList* list = sentinel;
  // A null proxy: touching the dictionary would crash.
  EXPECT_FALSE(e->LoadTriggersForTable(nullptr, u"  UnnamedTable12", list));
  // A false return must leave list exactly as it was.
  EXPECT_EQ(list, sentinel);
}

class SqlEngineStopTest : public SqlEngineTest {};

TEST_F(SqlEngineStopTest, StoppingFreesEveryStatement) {
  // Three statements are allocated and one of them is prepared, so Restart must free prepared and
  // unprepared statements alike.
  TnxSqlStatement* s[3] = {Alloc(), Alloc(), Alloc()};
  for (TnxSqlStatement* x : s) ASSERT_TRUE(x);
  ASSERT_EQ(s[0]->Prepare(stQuery, u"SELECT * FROM rows", nullptr), 0);
  EXPECT_EQ(sql_->StatementCount(), 3);
  Restart();
  // The sanitizer build checks that each was freed once.
  EXPECT_EQ(sql_->StatementCount(), 0);
  // After the restart, allocating works again and the count starts over from zero.
  ASSERT_TRUE(Alloc());
  EXPECT_EQ(sql_->StatementCount(), 1);
}

TEST(SqlEngineShutdownTest, ServerEnginePreparesTheSqlShutdownBeforeFreeingSessions) {
  // The library is initialised and finalised around a block, so the fixture and the SQL engine are
  // freed before finalising.
  nxSQLLibraryInitialize();
  {
    nxtest::ServerEngineFixture fixture;
    TnxOwned<TnxRecordingSqlEngine> sql(platform::create<TnxRecordingSqlEngine>(nullptr));
    TnxServerEngine* engine = fixture.Engine();
    sql->Server = engine;
    engine->SetSqlEngine(sql.get());
    engine->SetMaxRAM(16);
    engine->SetTempStoreSize(0);
    engine->SetActive(true);
    TnxAbstractSession* session = nullptr;
    ASSERT_EQ(engine->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    // Deactivating with one session open must call PrepareShutdown while that session still
    // exists, and the session is freed afterwards.
    engine->SetActive(false);
    EXPECT_EQ(sql->SessionsAtShutdown, 1);
    EXPECT_EQ(engine->SessionCount(), 0);
    // The SQL engine is detached before sql is freed, because sql is destroyed at the end of the
    // block before the fixture.
    engine->SetSqlEngine(nullptr);
  }
  nxSQLLibraryFinalize();
}

}  // namespace
