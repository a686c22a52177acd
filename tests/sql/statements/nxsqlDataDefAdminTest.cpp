// The alias statements, ALTER SYSTEMPASSWORD, USE and SET PASSWORDS from SQL
// text on the real server; the nodes' text, stream and copies.
#include "nxsqlDataDefAdmin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nxTestClock.h"
#include "nxsqlAdminTestSupport.h"
#include "nxsqlBaseStream.h"
#include "nxsqlPSM.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"
#include "nxsrServerEngine.h"
#include "plOs.h"

namespace {

using ::testing::HasSubstr;

class AdminStatementsTest : public admintest::AdminServerTest {
 protected:
  // Gives the alias's path on success; otherwise gives the session's result code wrapped in angle
  // brackets. For an alias that was never made this is "<10014>". One string comparison in the
  // steps then checks the path and the refusal alike. The raw code goes to aResult when one is
  // passed.
  nxString AliasPath(const nxString& aAlias, TnxResult* aResult = nullptr) {
    nxString path;
    const TnxResult r = session_->AliasGetPath(aAlias, path);
    if (aResult) *aResult = r;
    return r == 0 ? path : u"<" + nxIntToStr(r) + u">";
  }
  // Builds a table N (one Int32 field A) in aFolder, encrypted under aPassword when given.
  void BuildTable(const nxString& aFolder, const nxString& aName, const nxString& aPassword = {}) {
    // A second database on aFolder, freed at the end. The ASSERT leaves the helper at once when
    // the folder cannot be opened.
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session_->DatabaseOpen(db, u"Path", aFolder, nullptr, omReadWrite, smShared, 0), 0);
    TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"A", nxtInt32}}));
    // The encryption engine is named only when a password is given, so a table built without one
    // stays plain.
    if (!aPassword.empty()) dict->SetEncryptionEngine(u"nx1xdefault");
    EXPECT_EQ(static_cast<TnxServerDatabase*>(db)->TableBuild(false, aName, aPassword, dict.get(), tsPersistent, false),
              0);
    TnxAbstractServerObject::Free(db);
  }
  // The number of records of table aName in aFolder (-1 when it cannot be opened).
  std::int32_t RecordCount(const nxString& aFolder, const nxString& aName, const nxString& aPassword = {}) {
    // Opens aFolder read-only, separately from the test's db_. Looking at the table this way does
    // not change the database the statements use.
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(session_->DatabaseOpen(db, u"Path", aFolder, nullptr, omReadOnly, smShared, 0), 0);
    TnxAbstractCursor* cursor = nullptr;
    // Stays -1 when the cursor cannot be opened or the count fails. The USE tests rely on this to
    // show that a table was never made, or was dropped.
    std::int32_t count = -1;
    if (db->CursorOpen(cursor, aName, aPassword, omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr) == 0) {
      std::uint32_t n = 0;
      // The engine answers an unsigned count, which is narrowed here so it can share a return
      // value with the -1 marker.
      if (static_cast<TnxSqlAbstractCursor*>(cursor)->sbcGetRecordCount(TnxRecordCountOption(0), n, false) == 0) count = std::int32_t(n);
      TnxAbstractServerObject::Free(cursor);
    }
    TnxAbstractServerObject::Free(db);
    return count;
  }
};

TEST_F(AdminStatementsTest, AliasStatementsAnswerTheSessionsCodes) {
  // The folder exists before the first CREATE ALIAS, so Sales starts on a real path.
  fixture_.Fs().makeDirectory("/data/sales");
  struct Step {
    const char16_t* sql;
    TnxResult code;
    const char16_t* alias;  // then its path ("<code>" when it has none)
    const char16_t* path;
  };
  // The steps run in order on one session, and each one sees the aliases left by the ones before
  // it. For example, the second CREATE fails as not unique because Sales already names
  // /data/sales, and the path it proposes is not taken.
  const Step steps[] = {
      {u"CREATE ALIAS Sales FROM '/data/sales'", 0, u"Sales", u"/data/sales"},
      {u"CREATE ALIAS Sales FROM '/data/other'", nxErrNameNotUnique, u"Sales", u"/data/sales"},
      // Only a new name: the path stays.
      {u"ALTER ALIAS Sales SET NAME TO Orders", 0, u"Orders", u"/data/sales"},
      {u"ALTER ALIAS Orders SET PATH TO '/data/new' ENFORCE", 0, u"Orders", u"/data/new"},
      {u"ALTER ALIAS Orders SET PATH TO MEMORY", 0, u"Orders", u"/data/new"},
      {u"ALTER ALIAS Nobody SET NAME TO Other", nxErrUnknownDatabase, u"Other", u"<10014>"},
      // ENFORCE with an empty path is passed on as False: no folder to make.
      {u"CREATE ALIAS Blank FROM '' ENFORCE", 0, u"Blank", u""},
      {u"CREATE ALIAS Missing FROM '/data/missing/deep'", 0, u"Missing", u"/data/missing/deep"},
      {u"CREATE ALIAS \" Lead\" FROM '/data/sales'", nxErrInvalidAliasName, u" Lead", u"<10067>"},
      {u"DROP ALIAS IF EXISTS Nobody", 0, u"Orders", u"/data/new"},
      {u"DROP ALIAS Nobody", nxErrUnknownDatabase, u"Orders", u"/data/new"},
      {u"DROP ALIAS IF EXISTS Orders", 0, u"Orders", u"<10014>"},
      {u"DROP ALIAS Blank", 0, u"Blank", u"<10014>"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(platform::toUtf8(s.sql));
    const admintest::Outcome o = Run(s.sql);
    EXPECT_EQ(o.code, s.code) << o.message;
    // The alias path is read after every step, failed ones included, to show that a refusal
    // changes nothing.
    EXPECT_EQ(platform::toUtf8(AliasPath(s.alias)), platform::toUtf8(s.path));
  }
  EXPECT_TRUE(nxDirectoryExists(u"/data/new"));              // ENFORCE made it
  EXPECT_FALSE(nxDirectoryExists(u"/data/missing/deep"));  // without ENFORCE nothing is made
}

// The clock is the test's from before the engine starts; its tick does not
// fit 32 bits.
class AdminStatementsClockTest : public AdminStatementsTest {
 protected:
  // A member is built with the fixture object, before SetUp starts the engine, so the engine reads
  // this clock from the start. Its low 32 bits are 0x2A, which is 42; that is where the
  // "#memorydb42" below comes from.
  nxtest::TestClock clock_{0x1'0000'002A};
};

TEST_F(AdminStatementsClockTest, InMemoryAliasTakesTheTickAndIgnoresEnforce) {
  // The node is built and executed directly rather than from SQL text. This lets IN MEMORY and
  // ENFORCE be set together.
  TnxOwned<TnxSqlBlock> block(platform::create<TnxSqlBlock>(nullptr));
  auto* node = platform::create<TnxSqlCREATEALIAS>(block.get());
  block->AddStatement(node);
  node->SetAliasNameStr(u"Mem");
  node->SetInMemory(true);
  node->SetEnforce(true);
  // The proxy is held only for the Execute and released right after it.
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  node->SetDatabase(proxy);
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  const TnxResult result = node->Execute(nullptr, live, cursor, read, affected);
  nxReleaseDatabaseProxy(proxy);
  EXPECT_EQ(result, 0);
  // The tick as an unsigned 32-bit number; the enforce flag was not passed on.
  EXPECT_EQ(platform::toUtf8(AliasPath(u"Mem")), "#memorydb42");
  EXPECT_FALSE(nxDirectoryExists(u"#memorydb42"));
}

TEST_F(AdminStatementsTest, NoProcessingModeRefusesAliasAndUserStatementsButNotSystemPassword) {
  struct Case {
    const char16_t* sql;
    const char* message;  // empty: runs
  };
  const Case cases[] = {
      {u"CREATE ALIAS A FROM '/data'", "CREATE ALIAS not supported in no processing mode"},
      {u"ALTER ALIAS A SET NAME TO B", "ALTER ALIAS not supported in no processing mode"},
      {u"DROP ALIAS A", "DROP ALIAS not supported in no processing mode"},
      {u"DROP USER bob", "DROP USER not supported in no processing mode"},
      {u"CREATE USER bob (ENABLE)", "CREATE USER not supported in no processing mode"},
      {u"ALTER SYSTEMPASSWORD TO 'changed'", ""},
      {u"USE Nowhere", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    // Each statement runs on a fresh statement with the NO_PROCESSING option set to "1".
    const admintest::Outcome o = Run(c.sql, u"NO_PROCESSING", u"1");
    // An empty expected message means the statement must run, as ALTER SYSTEMPASSWORD and USE do.
    if (*c.message) {
      EXPECT_NE(o.code, 0);
      EXPECT_THAT(o.message, HasSubstr(c.message));
    } else {
      EXPECT_EQ(o.code, 0) << o.message;
    }
  }
  nxString path;
  // A is still unknown afterwards, because the refused CREATE ALIAS made nothing.
  EXPECT_EQ(session_->AliasGetPath(u"A", path), nxErrUnknownDatabase);
}

TEST_F(AdminStatementsTest, UseSwitchesTheDatabaseOfTheStatementsAfterIt) {
  fixture_.Fs().makeDirectory("/data/x");
  // Both folders get a table T, so an INSERT that went to the wrong database would still succeed
  // and would show up in the counts below.
  BuildTable(u"/data/x", u"T");
  BuildTable(u"/data/db", u"T");
  ASSERT_EQ(Run(u"CREATE ALIAS X FROM '/data/x'").code, 0);
  // The INSERT binds after USE has set the default database.
  const admintest::Outcome o = Run(u"USE X; INSERT INTO T DEFAULT VALUES; INSERT INTO T DEFAULT VALUES");
  EXPECT_EQ(o.code, 0) << o.message;
  // Both INSERTs land in /data/x, and /data/db's T stays empty.
  EXPECT_EQ(RecordCount(u"/data/x", u"T"), 2);
  EXPECT_EQ(RecordCount(u"/data/db", u"T"), 0);
  // DEFAULT_ALIAS goes back to the database's own folder.
  EXPECT_EQ(Run(u"USE X; USE DEFAULT_ALIAS; INSERT INTO T DEFAULT VALUES").code, 0);
  // Only this one row reached /data/db: the count there goes from 0 to 1.
  EXPECT_EQ(RecordCount(u"/data/db", u"T"), 1);
}

// Schema statements that name no database act on the default one too.
TEST_F(AdminStatementsTest, UseSwitchesTheDatabaseOfSchemaStatements) {
  fixture_.Fs().makeDirectory("/data/x");
  ASSERT_EQ(Run(u"CREATE ALIAS X FROM '/data/x'").code, 0);
  admintest::Outcome o = Run(u"USE X; CREATE TABLE U (a INTEGER); INSERT INTO U VALUES (1)");
  EXPECT_EQ(o.code, 0) << o.message;
  // The table was created in /data/x. /data/db has no U, so its count is -1.
  EXPECT_EQ(RecordCount(u"/data/x", u"U"), 1);
  EXPECT_EQ(RecordCount(u"/data/db", u"U"), -1);
  o = Run(u"USE X; CREATE INDEX ia ON U (a); DROP INDEX U.ia; DROP TABLE U");
  EXPECT_EQ(o.code, 0) << o.message;
  // The index is made and dropped and the table is dropped, all in the aliased folder, and U is
  // gone from there.
  EXPECT_EQ(RecordCount(u"/data/x", u"U"), -1);
}

TEST_F(AdminStatementsTest, LeadingSetPasswordsOpensAProtectedTableOfTheSameScript) {
  BuildTable(u"/data/db", u"Secret", u"hidden");
  // With the session's passwords removed, the plain INSERT below cannot open Secret. That is the
  // failure the leading SET PASSWORDS has to cure.
  session_->PasswordRemoveAll();
  EXPECT_NE(Run(u"INSERT INTO Secret DEFAULT VALUES").code, 0);
  const admintest::Outcome o = Run(u"SET PASSWORDS 'hidden'; INSERT INTO Secret DEFAULT VALUES");
  EXPECT_EQ(o.code, 0) << o.message;
  // The count is read with the password given directly, so it does not depend on what SET
  // PASSWORDS left in the session.
  EXPECT_EQ(RecordCount(u"/data/db", u"Secret", u"hidden"), 1);
  // Without a list every password goes again.
  EXPECT_NE(Run(u"SET PASSWORDS; INSERT INTO Secret DEFAULT VALUES").code, 0);
}

TEST_F(AdminStatementsTest, SystemPasswordRekeysStoredRoutinesThatLoadAfterARestart) {
  // Paired with nxsqlPSMFinalize at the end of the test.
  nxsqlPSMInitialize();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  TnxSqlPSMDictionary* dict = proxy->PsmDictionary();
  ASSERT_NE(dict, nullptr);
  {
    // A stored routine: any streamed root node serves.
    TnxOwned<TnxSqlUseAlias> routine(platform::create<TnxSqlUseAlias>(nullptr));
    routine->SetAliasNameStr(u"Kept");
    // The lock covers the whole add, from ProcedureAddBegin to ProcedureAddEnd.
    TnxSqlPSMLock lock(*dict);
    TnxMemoryStream* stream = dict->ProcedureAddBegin(u"P1", false);
    {
      // The writer's scope closes before ProcedureAddEnd takes the stream.
      TnxSqlPSMWriter writer(*stream);
      writer.WriteNode(routine.get());
    }
    dict->ProcedureAddEnd(u"P1", u"", u"", stream, false);
  }
  nxReleaseDatabaseProxy(proxy);

  // Without a password nothing changes: the built-in one still opens the tables.
  TnxOwned<TnxSqlAlterSystemPassword> none(platform::create<TnxSqlAlterSystemPassword>(nullptr));
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  // A separate proxy for the node, released once it has run.
  TnxSqlDatabaseProxy* second = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  none->SetDatabase(second);
  EXPECT_EQ(none->Execute(nullptr, live, cursor, read, affected), 0);
  nxReleaseDatabaseProxy(second);
  TnxAbstractCursor* system = nullptr;
  // The built-in password still opens the system table after the ALTER with no password.
  ASSERT_EQ(db_->CursorOpen(system, u"$SQL$PROCEDURES", kNxSqlSystemTablePassword, omReadOnly, smShared, 0, u"", -1,
                            true, {}, 500, nullptr),
            0);
  TnxAbstractServerObject::Free(system);

  const admintest::Outcome changed = Run(u"ALTER SYSTEMPASSWORD TO 'new secret' ENCRYPTION ENGINE 'nx1xdefault'");
  ASSERT_EQ(changed.code, 0) << changed.message;
  // The new password is checked after a restart, on a fresh session and database.
  Restart();
  // The built-in password no longer opens the tables; the new one does.
  EXPECT_NE(db_->CursorOpen(system, u"$SQL$PROCEDURES", kNxSqlSystemTablePassword, omReadOnly, smShared, 0, u"", -1,
                            true, {}, 500, nullptr),
            0);
  // The new session knows only what is added here. Without it, the stored routine could not be
  // read.
  session_->PasswordAdd(u"new secret");
  TnxSqlDatabaseProxy* after = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  TnxSqlPSMDictionary* reopened = after->PsmDictionary();
  ASSERT_NE(reopened, nullptr);
  {
    TnxSqlPSMLock lock(*reopened);
    // Loads P1 under the new password and reads its node back; the name set before the change must
    // come through unchanged.
    TnxMemoryStream* stream = reopened->ProcedureLoadBegin(u"P1");
    TnxSqlPSMReader reader(*stream);
    TnxOwned<TnxSqlNode> node(reader.ReadNode(nullptr));
    reopened->ProcedureLoadEnd(stream);
    auto* use = platform::objectAs<TnxSqlUseAlias>(node.get());
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(platform::toUtf8(use->AliasNameStr()), "Kept");
  }
  nxReleaseDatabaseProxy(after);
  nxsqlPSMFinalize();
}

// ---------------------------------------------------------------- nodes

// Text, stream round trip (registered classes) and copy of each node.
TEST(AdminNodes, TextStreamAndCopy) {
  // Base setup and registering the admin classes let loadedNode rebuild each node from its stream.
  // Both are undone at the end of the test.
  nxsqlBaseInitialize();
  nxsqlDataDefRegisterAdminClasses();
  struct Case {
    // Each case makes a fresh node and owns it for one pass of the loop.
    std::function<TnxSqlRootNode*()> make;
    const char* text;
    bool streamed;
  };
  auto createAlias = [](bool aEnforce) {
    auto* n = platform::create<TnxSqlCREATEALIAS>(nullptr);
    n->SetAliasNameStr(u"Sales");
    n->SetAliasPathStr(u"/data/sales");
    n->SetEnforce(aEnforce);
    n->SetInMemory(true);  // neither copied nor streamed
    return n;
  };
  auto alterAlias = [](bool aPath) {
    auto* n = platform::create<TnxSqlALTERALIAS>(nullptr);
    n->SetAliasNameStr(u"Sales");
    if (aPath) {
      n->SetAliasPathStr(u"/data/new");
      n->SetEnforce(true);
    } else {
      n->SetAliasNewNameStr(u"Orders");
    }
    return n;
  };
  auto dropAlias = [](bool aIfExists) {
    auto* n = platform::create<TnxSqlDROPALIAS>(nullptr);
    n->SetAliasNameStr(u"Sales");
    n->SetCheckExists(aIfExists);
    return n;
  };
  auto dropUser = [](bool aIfExists) {
    auto* n = platform::create<TnxSqlDROPUser>(nullptr);
    n->SetUserNameStr(u"Bob");
    n->SetCheckExists(aIfExists);
    return n;
  };
  const Case cases[] = {
      {[&] { return createAlias(true); }, "CREATE ALIAS Sales FROM /data/sales ENFORCE", true},
      {[&] { return createAlias(false); }, "CREATE ALIAS Sales FROM /data/sales", true},
      {[&] { return alterAlias(true); }, "ALTER ALIAS Sales SET PATH TO /data/new ENFORCE", true},
      {[&] { return alterAlias(false); }, "ALTER ALIAS Sales SET NAME TO Orders", true},
      {[&] { return dropAlias(true); }, "DROP ALIAS IF EXISTS Sales", true},
      {[&] { return dropAlias(false); }, "DROP ALIAS Sales", true},
      {[&] { return dropUser(true); }, "DROP USER IF EXISTS Bob", true},
      {[&] { return dropUser(false); }, "DROP USER Bob", true},
      {[] { return platform::create<TnxSqlAlterSystemPassword>(nullptr); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TnxOwned<TnxSqlRootNode> node(c.make());
    EXPECT_EQ(platform::toUtf8(node->ToString()), c.text);
    TnxOwned<TnxSqlNode> copy(node->Clone(nullptr));
    // A copy keeps the exact class of its source.
    EXPECT_EQ(&copy->classInfo(), &node->classInfo());
    if (!c.streamed) {
      EXPECT_FALSE(copy->Equals(node.get()));  // never equal
      continue;
    }
    EXPECT_TRUE(copy->Equals(node.get()));
    // A save and load round trip must give a node equal to the source.
    TnxOwned<TnxSqlNode> loaded(sqltest::loadedNode(sqltest::savedNode(node.get()), nullptr));
    EXPECT_TRUE(loaded->Equals(node.get()));
    // IF EXISTS and IN MEMORY are neither streamed nor copied.
    EXPECT_EQ(platform::toUtf8(loaded->ToString()).find("IF EXISTS"), std::string::npos);
    // Only the CREATE ALIAS copies carry an in-memory flag to check; their source nodes had it
    // set.
    if (auto* alias = platform::objectAs<TnxSqlCREATEALIAS>(copy.get())) {
      EXPECT_FALSE(alias->InMemory());
    }
  }
  // Names compare ASCII case-insensitively; enforce counts.
  TnxOwned<TnxSqlRootNode> a(createAlias(true)), b(createAlias(true)), c(createAlias(false));
  // Only the case of the name differs from a, so a equals b. c differs from a only in ENFORCE, so
  // it does not.
  static_cast<TnxSqlCREATEALIAS*>(b.get())->SetAliasNameStr(u"SALES");
  EXPECT_TRUE(a->Equals(b.get()));
  EXPECT_FALSE(a->Equals(c.get()));
  nxsqlDataDefUnregisterAdminClasses();
  nxsqlBaseFinalize();
}

}  // namespace
