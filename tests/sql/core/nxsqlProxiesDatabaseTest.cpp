/*
 * Tests the SQL database proxy against the real server engine. The tests cover creating tables
 * with their generated keys, CHECK constraints, defaults and foreign keys; refusing bad
 * definitions; local temporary and result tables; transactions across primary and secondary
 * databases; the dictionary cache; table passwords; and cleanup. DatabaseProxyTest opens the
 * database through the "Main" alias and acquires the proxy in SetUp. Every table opened through
 * Table goes into tables_, and TearDown frees those in reverse order, rolls back any transaction
 * still running, then releases the proxy. DbProxyTestCheck is installed as the check statement
 * class so that CHECK texts of the form "<column> > <number>" can be evaluated on Post.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nxExpectCode.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxsdValidationEngine.h"
#include "nxsqlProxiesTestSupport.h"

// A CHECK statement for the tests: "<column> > <number>".
class DbProxyTestCheck : public TnxBaseSqlCheckStatement {
  // Parses the text with a stream: the first word is the column, the operator is read and ignored,
  // and the number becomes limit_, so "a > -5" gives column a and limit -5. The type, locale and
  // decimal outputs of ResolveCheckColumn go unused.
  PL_CLASS_INFO_DECL()
 public:
  DbProxyTestCheck(TnxFieldsDescriptor* aFieldsDescriptor, TnxFieldDescriptor* aFieldDescriptor,
                   TnxAbstractCursor* aCursor, const nxString& aSqlText)
      : TnxBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText) {
    std::istringstream in(platform::toUtf8(aSqlText));
    std::string column, op;
    in >> column >> op >> limit_;
    TnxFieldType type;
    TnxLocaleDescriptor* locale;
    std::int32_t decPl, units;
    handle_ = ResolveCheckColumn(platform::fromUtf8(column), type, locale, decPl, units);
  }

 protected:
  bool EvaluateCheck() override {
    platform::Variant value;
    GetCheckColumnValue(handle_, value);
    // The comparison is always greater-than; a NULL or empty value passes, so a row that leaves
    // the column unset is not refused by this check.
    return value.isNullOrEmpty() || value.toInt64() > limit_;
  }

 private:
  std::int32_t handle_ = -1;
  std::int64_t limit_ = 0;
};
PL_CLASS_INFO_IMPL_TABLE(DbProxyTestCheck, TnxBaseSqlCheckStatement, "DbProxyTestCheck", nullptr,
                         platform::bindClassTable(nxSqlCheckStatementFuncs<DbProxyTestCheck>))

namespace {

using nxtest::expectCode;

// A column for Defs: units default to 0 and the default to none (dtNull).
struct Column {
  const char16_t* name;
  TnxFieldType type;
  std::int32_t units = 0;
  TnxSqlDefaultType defaultType = dtNull;
  platform::Variant defaultValue = platform::Variant();
};

// Key groups as CREATE TABLE hands them over: kind, primary, constraint
// position, then (field, descending) pairs ended by -1.
using Keys = std::vector<std::int32_t>;

class DatabaseProxyTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    // The folder behind the "Other" alias has to exist before the alias is added.
    fixture_.Fs().makeDirectory("/data/db2");
    // Opened by alias, as a statement's database is.
    ASSERT_EQ(session_->AliasAdd(u"Main", u"/data/db", false), 0);
    ASSERT_EQ(session_->AliasAdd(u"Other", u"/data/db2", false), 0);
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session_->DatabaseOpen(db, u"Name", u"Main", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(db);
    // The proxy is acquired with locale 1033 and held for the whole test; TearDown releases it.
    proxy_ = nxAcquireDatabaseProxy(db_, 1033, dmPersistant);
  }
  void TearDown() override {
    // Tables are freed first, newest first, while the proxy still exists.
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) platform::TObject::free(*it);
    tables_.clear();
    // Transactions nest, so the rollback repeats until none is left; a test that failed midway may
    // leave several open.
    if (TnxServerTransContext* context = Context())
      while (context->Transaction()) context->stcTransactionRollback();
    nxReleaseDatabaseProxy(proxy_);
    ProxyTest::TearDown();
  }
  // May be nullptr, which TearDown checks before rolling back.
  TnxServerTransContext* Context() { return platform::objectAs<TnxServerTransContext>(db_->TransContext()); }

  // Builds one field definition per column, with that column's units and default; the caller owns
  // the list.
  static TnxSqlFieldDefList* Defs(const std::vector<Column>& aColumns) {
    TnxSqlFieldDefList* defs = platform::create<TnxSqlFieldDefList>();
    for (const Column& c : aColumns)
      defs->AddField(c.name, u"", c.type, c.units, 0, 1, 1, false, c.defaultType, c.defaultValue, false, nullptr,
                     false, nullptr);
    return defs;
  }
  // The definitions are held only for the call; failures of CreateTable come out as exceptions,
  // which several tests expect.
  void Create(TnxSqlDatabaseProxy* aProxy, const nxString& aName, const std::vector<Column>& aColumns,
              const Keys& aKeys = {}, const std::vector<nxString>& aConstraintNames = {},
              const std::vector<std::pair<nxString, nxString>>& aChecks = {}, std::int32_t aLocale = 0,
              std::int32_t aCodePage = 0) {
    TnxOwned<TnxSqlFieldDefList> defs(Defs(aColumns));
    aProxy->CreateTable(nullptr, aName, *defs, aKeys, nxbs4k, 4, 1, u"", u"", u"", u"", {}, aLocale, aCodePage, u"",
                        aChecks, aConstraintNames, tsPersistent, false, false, false, false, false);
  }
  void Create(const nxString& aName, const std::vector<Column>& aColumns, const Keys& aKeys = {},
              const std::vector<nxString>& aConstraintNames = {},
              const std::vector<std::pair<nxString, nxString>>& aChecks = {}) {
    Create(proxy_, aName, aColumns, aKeys, aConstraintNames, aChecks);
  }
  // With aFail false an unknown table gives nullptr. Every table found is recorded for TearDown,
  // so a test that frees one itself must first erase it from tables_.
  TnxSqlTableProxy* Table(const nxString& aName, TnxSqlDatabaseProxy* aProxy = nullptr, bool aFail = true) {
    TnxSqlTableProxy* table = (aProxy ? aProxy : proxy_)->TableByName(u"", aName, u"", somWriteShared, aFail, u"");
    if (table) tables_.push_back(table);
    return table;
  }
  // Values go to fields 0, 1, … in order, and fields with no value are left unset; Post(true)
  // hands back a result code, which the tests compare with 0.
  static TnxResult PostRow(TnxSqlTableProxy* aTable, std::vector<platform::Variant> aValues) {
    aTable->Insert();
    for (std::size_t i = 0; i < aValues.size(); ++i) aTable->FieldC(std::int32_t(i))->SetValue(aValues[i], false, false);
    return aTable->Post(true);
  }
  // Reads field 0 of every row from First to the end, in the table's current index order.
  static std::vector<std::int64_t> Column0(TnxSqlTableProxy* aTable) {
    std::vector<std::int64_t> values;
    for (bool ok = aTable->First(); ok; ok = aTable->Next()) values.push_back(aTable->FieldC(0)->GetValue().toInt64());
    return values;
  }

  TnxSqlDatabaseProxy* proxy_ = nullptr;
};

TEST_F(DatabaseProxyTest, CreateTableNamesTheGeneratedKeysAndMakesThePrimaryKeyTheDefault) {
  // Read by the layout above, the first group {0,0,0, 0,0, -1} is kind 0, not primary, constraint
  // position 0, field 0 ascending. The last group is kind 1 at constraint position 3, with field 0
  // descending then field 1 ascending, and position 3 of the name list is "ix".
  const Keys keys = {0, 0, 0, 0, 0, -1,         // unique (a)
                     0, 0, 1, 1, 0, -1,         // unique (b)
                     2, 1, 2, 2, 0, -1,         // primary key (c)
                     1, 0, 3, 0, 1, 1, 0, -1};  // index (a DESC, b), constraint "ix"
  Create(u"gen", {{u"a", nxtInt32}, {u"b", nxtInt32}, {u"c", nxtInt32}}, keys, {u"", u"", u"", u"ix"});
  TnxSqlTableProxy* table = Table(u"gen");
  ASSERT_NE(table, nullptr);
  TnxMainIndicesDescriptor* indices = table->Cursor()->GetTableDescriptor()->IndicesDescriptor();
  struct Case {
    const char16_t* name;
    const char16_t* constraint;
    TnxIndexDups dups;
  } cases[] = {{u"$SQL$UNIQUE$INDEX#0", u"$SQL$UNIQUE$INDEX#0", idNone},
               {u"$SQL$UNIQUE$INDEX#1", u"$SQL$UNIQUE$INDEX#1", idNone},
               {u"$SQL$PRIMARYKEY$INDEX#0", u"$SQL$PRIMARYKEY$INDEX#0", idNull},
               {u"$SQL$INDEX#0", u"ix", idAll}};
  // Unique keys and the primary key are numbered separately and use their generated names as
  // constraint names, while the plain index keeps its generated name but takes "ix" as its
  // constraint.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    TnxIndexDescriptor* index = indices->GetDescriptorFromName(c.name);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Desc(), u"SQL generated key");
    EXPECT_EQ(index->ConstraintName(), c.constraint);
    EXPECT_EQ(index->Dups(), c.dups);
  }
  // The primary key becomes the default index, both in the table descriptor and on the proxy.
  EXPECT_EQ(indices->Indices(indices->DefaultIndex())->Name(), u"$SQL$PRIMARYKEY$INDEX#0");
  EXPECT_EQ(table->DefaultIndex(), u"$SQL$PRIMARYKEY$INDEX#0");
  auto* plain = platform::objectAs<TnxCompKeyDescriptor>(indices->GetDescriptorFromName(u"$SQL$INDEX#0")->KeyDescriptor());
  ASSERT_EQ(plain->KeyFieldCount(), 2);
  EXPECT_FALSE(plain->KeyFields(0)->Ascend());
  EXPECT_TRUE(plain->KeyFields(1)->Ascend());
  // The unique key refuses a second row with the same a.
  EXPECT_EQ(PostRow(table, {1, 1, 1}), 0);
  EXPECT_NE(PostRow(table, {1, 2, 2}), 0);
}

TEST_F(DatabaseProxyTest, CheckConstraintsComeAsPairsAndRefuseRows) {
  // The Reset guard puts the check class back in its destructor, so that runs even when an ASSERT
  // ends the test early.
  ASSERT_TRUE(nxInstallSqlCheckStatementClass(DbProxyTestCheck::staticClassInfo()));
  struct Reset {
    ~Reset() { nxResetSqlCheckStatementClass(DbProxyTestCheck::staticClassInfo()); }
  } reset;
  Create(u"chk", {{u"a", nxtInt32}, {u"b", nxtInt32}}, {}, {},
         {{u"", u"a > 0"}, {u"c@1", u"a > -5"}, {u"", u"b > 0"}});
  TnxSqlTableProxy* table = Table(u"chk");
  ASSERT_NE(table, nullptr);
  TnxFieldsValidationsDescriptor* checks = table->Cursor()->GetTableDescriptor()->FieldsDescriptor()->Validations();
  ASSERT_NE(checks, nullptr);
  ASSERT_EQ(checks->ValidationCount(), 3);
  const char16_t* names[] = {u"$SQL$DEFAULTCHECK0", u"c@1", u"$SQL$DEFAULTCHECK2"};
  const char16_t* texts[] = {u"a > 0", u"a > -5", u"b > 0"};
  for (std::int32_t i = 0; i < 3; ++i) {
    auto* check = platform::objectAs<TnxSqlCheckValidationDescriptor>(checks->Validations(i));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->Name(), names[i]);
    EXPECT_EQ(check->Constraint(), texts[i]);
    EXPECT_EQ(check->ErrorMessage(), u"CHECK CONSTRAINT \"" + nxString(texts[i]) + u"\" failed");
  }
  // a = 5 meets a > 0 and a > -5, but b = -1 fails b > 0, so the row is refused; with b = 1 it is
  // stored and is the only row.
  EXPECT_NE(PostRow(table, {5, -1}), 0);
  EXPECT_EQ(PostRow(table, {5, 1}), 0);
  EXPECT_EQ(Column0(table), (std::vector<std::int64_t>{5}));
}

TEST_F(DatabaseProxyTest, RefusedDefinitionsRaiseTheirMessagesAndLeaveNoTable) {
  struct Case {
    const char* what;
    const char16_t* name;
    std::vector<Column> columns;
    Keys keys;
    std::int32_t locale, codePage;
    const char16_t* text;
  } cases[] = {
      {"locale", u"l1", {{u"a", nxtInt32}}, {}, 12345, 0, u"Invalid locale id:12345"},
      {"code page", u"l2", {{u"a", nxtInt32}}, {}, 0, 99999, u"Invalid code page id:99999"},
      {"default", u"d1", {{u"a", nxtInt32, 0, dtLiteral, platform::Variant(u"x")}}, {}, 0, 0,
       u"Type mismatch in DEFAULT expression for field \"a\""},
      {"default of a temporary table", u"#d2", {{u"flag", nxtBoolean, 0, dtLiteral, platform::Variant(1)}}, {}, 0, 0,
       u"Type mismatch in DEFAULT expression for field \"flag\""},
      {"blob key", u"b1", {{u"a", nxtInt32}, {u"m", nxtBlobMemo}}, {0, 0, 0, 1, 0, -1}, 0, 0,
       u"Columns of large object type are not allowed in contexts where ordering is required: m."},
      {"blob key of a temporary table", u"#b2", {{u"m", nxtBlob}}, {2, 1, 0, 0, 0, -1}, 0, 0,
       u"Columns of large object type are not allowed in contexts where ordering is required: m."},
  };
  // The BLOB cases put a large object column into a key: b1 a unique key on field 1 (m), #b2 a
  // primary key on field 0; the "#" names run the same checks for temporary tables.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each refusal raises code 0 with its message, and afterwards neither the proxy nor the server
    // database knows the table.
    expectCode<EnxBaseException>([&] { Create(proxy_, c.name, c.columns, c.keys, {}, {}, c.locale, c.codePage); },
                                 0, c.text);
    EXPECT_FALSE(proxy_->TableExists(c.name, u""));
    bool exists = true;
    EXPECT_EQ(db_->TableExists(c.name, u"", exists, true), 0);
    EXPECT_FALSE(exists);
  }
  // Fitting literals are stored as the defaults.
  Create(u"d3", {{u"a", nxtInt32, 0, dtLiteral, platform::Variant(7)},
                 {u"s", nxtWideString, 10, dtLiteral, platform::Variant(u"x")},
                 {u"n", nxtInt32, 0, dtLiteral, platform::Variant::null()}});
  TnxSqlTableProxy* table = Table(u"d3");
  TnxFieldsDescriptor* fields = table->Cursor()->GetTableDescriptor()->FieldsDescriptor();
  EXPECT_NE(platform::objectAs<TnxConstDefaultValueDescriptor>(fields->Fields(0)->DefaultValue()), nullptr);
  EXPECT_NE(platform::objectAs<TnxConstDefaultValueDescriptor>(fields->Fields(1)->DefaultValue()), nullptr);
  EXPECT_EQ(fields->Fields(2)->DefaultValue(), nullptr);
}

TEST_F(DatabaseProxyTest, AFailedBuildRaisesTheServersCodeWithTheTableName) {
  Create(u"dup", {{u"a", nxtInt32}});
  // The second create of "dup" is refused by the server; the exception carries the server's code
  // and names the table in its message.
  try {
    Create(u"dup", {{u"a", nxtInt32}});
    ADD_FAILURE() << "no exception";
  } catch (const EnxSqlDatabaseProxyException& e) {
    EXPECT_EQ(e.ErrorCode(), nxErrTableExists);
    EXPECT_NE(e.Message().find(u" (Tablename: dup)"), nxString::npos) << platform::toUtf8(e.Message());
  }
  // An empty name is refused with nxErrInvalidTableName.
  expectCode([&] { Create(u"", {{u"a", nxtInt32}}); }, nxErrInvalidTableName);
}

TEST_F(DatabaseProxyTest, LocalTemporaryTables) {
  Create(u"#t", {{u"a", nxtInt32}});
  // Temporary names compare without regard to case, so "#T" clashes with "#t".
  expectCode<EnxSqlProxyException>([&] { Create(u"#T", {{u"a", nxtInt32}}); }, 0,
                                   u"Temporary table \"#T\" already exists");
  expectCode<EnxSqlProxyException>([&] { Create(u"#INDICES", {{u"a", nxtInt32}}); }, 0,
                                   u"\"#INDICES\" is a reserved table name");
  // "#indices" counts as existing though it was never created, matching the reserved name refused
  // above.
  EXPECT_TRUE(proxy_->TableExists(u"#t", u""));
  EXPECT_TRUE(proxy_->TableExists(u"#indices", u""));
  EXPECT_FALSE(proxy_->TableExists(u"#x", u""));
  // Unknown local temporary names, metatables among them until their
  // module hooks in, give nil even with Fail.
  EXPECT_EQ(Table(u"#x", nullptr, true), nullptr);
  EXPECT_EQ(Table(u"#TABLES", nullptr, true), nullptr);

  TnxSqlTableProxy* writer = Table(u"#t");
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->IsTemp());
  for (int v : {10, 20, 30}) ASSERT_EQ(PostRow(writer, {v}), 0);
  // Two readers over the same temporary table keep their own positions: one on the second row, two
  // on the first.
  TnxSqlTableProxy* one = Table(u"#t");
  TnxSqlTableProxy* two = Table(u"#t");
  ASSERT_TRUE(one->First());
  ASSERT_TRUE(one->Next());
  ASSERT_TRUE(two->First());
  EXPECT_EQ(one->FieldC(0)->GetValue().toInt64(), 20);
  EXPECT_EQ(two->FieldC(0)->GetValue().toInt64(), 10);
  // The three proxies are freed and dropped from tables_ so that TearDown does not free them
  // again.
  for (TnxSqlTableProxy* t : {writer, one, two}) {
    std::erase(tables_, t);
    platform::TObject::free(t);
  }
  // The registration outlives the proxies over it.
  TnxSqlTableProxy* again = Table(u"#t");
  EXPECT_EQ(Column0(again), (std::vector<std::int64_t>{10, 20, 30}));
  // Once the table is gone, DeleteTableEx returns nxErrNoSuchTable as a code and DeleteTable
  // raises it.
  EXPECT_EQ(proxy_->DeleteTableEx(u"#t"), 0);
  EXPECT_EQ(proxy_->DeleteTableEx(u"#t"), nxErrNoSuchTable);
  EXPECT_FALSE(proxy_->TableExists(u"#t", u""));
  expectCode<EnxSqlDatabaseProxyException>([&] { proxy_->DeleteTable(u"#t"); }, nxErrNoSuchTable);
}

TEST_F(DatabaseProxyTest, BaseTablesOpenDeleteAndReportFailures) {
  Create(u"base", {{u"a", nxtInt32}});
  // Base table names also compare without regard to case.
  EXPECT_TRUE(proxy_->TableExists(u"BASE", u""));
  EXPECT_EQ(Table(u"missing", nullptr, false), nullptr);
  expectCode<EnxSqlDatabaseProxyException>([&] { Table(u"missing", nullptr, true); }, nxErrNoSuchTable,
                                           u"Unable to open cursor on table \"missing\". Reason: Table does not exist. Root table \"missing\" not found");
  // Opened directly rather than through Table, so it is freed here; the alias "b" and the
  // read-only mode are kept by the proxy.
  TnxSqlTableProxy* table = proxy_->TableByName(u"", u"base", u"b", somReadOnly, true, u"");
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->IsReadOnly());
  EXPECT_EQ(table->Alias(), u"b");
  platform::TObject::free(table);
  proxy_->DeleteTable(u"base");
  EXPECT_FALSE(proxy_->TableExists(u"base", u""));
  expectCode<EnxSqlDatabaseProxyException>([&] { proxy_->DeleteTable(u"base"); }, nxErrNoSuchTable);
}

TEST_F(DatabaseProxyTest, StartTransactionChoosesSnapshotsAndRefusesBaseTablesInsideOne) {
  Create(u"base", {{u"a", nxtInt32}});
  Create(u"#tmp", {{u"a", nxtInt32}});
  TnxSqlTableProxy* base = Table(u"base");
  TnxSqlTableProxy* temp = Table(u"#tmp");
  TnxServerTransContext* context = Context();
  struct Case {
    bool forceWrite;
    bool snapshot;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.forceWrite);
    // With an empty table list and forceWrite unset the transaction is a snapshot; forceWrite
    // makes it not a snapshot.
    ASSERT_EQ(proxy_->StartTransaction({}, true, false, false, c.forceWrite, false), 0);
    ASSERT_NE(context->Transaction(), nullptr);
    EXPECT_EQ(context->Transaction()->IsSnapshot(), c.snapshot);
    proxy_->AbortTransaction();
    EXPECT_EQ(context->Transaction(), nullptr);
  }
  // An outer snapshot transaction. Inside it, a list holding only the temporary table is accepted,
  // while one that also holds the base table is refused with nxErrTableReadOnly. The refusal is
  // returned when the second argument is true and raised when it is false.
  ASSERT_EQ(proxy_->StartTransaction({}, true, false, false, false, false), 0);
  TnxSqlTableProxy* tempOnly[] = {temp};
  EXPECT_EQ(proxy_->StartTransaction(tempOnly, true, false, false, false, false), 0);
  TnxSqlTableProxy* withBase[] = {temp, base};
  EXPECT_EQ(proxy_->StartTransaction(withBase, true, false, false, false, false), nxErrTableReadOnly);
  expectCode<EnxSqlDatabaseProxyException>(
      [&] { proxy_->StartTransaction(withBase, false, false, false, false, false); }, nxErrTableReadOnly);
  // One abort for each accepted start: the nested one and the outer one.
  proxy_->AbortTransaction();
  proxy_->AbortTransaction();
  EXPECT_EQ(context->Transaction(), nullptr);
  // The plain overload starts what it is asked for, nested in a running one.
  for (bool snapshot : {true, false}) {
    // The plain overload takes the snapshot flag directly.
    ASSERT_EQ(proxy_->StartTransaction(snapshot, false, false, false), 0);
    EXPECT_EQ(context->Transaction()->IsSnapshot(), snapshot);
    proxy_->AbortTransaction();
  }
  // Without a transaction a rollback does nothing and a commit raises.
  EXPECT_NO_THROW(proxy_->AbortTransaction());
  EXPECT_THROW(proxy_->Commit(), EnxSqlDatabaseProxyException);
  // A write transaction over the base table commits its row.
  TnxSqlTableProxy* baseOnly[] = {base};
  // The list holds only the base table, with no transaction running, and is accepted; the row
  // posted in it is present after Commit.
  ASSERT_EQ(proxy_->StartTransaction(baseOnly, false, false, false, false, false), 0);
  ASSERT_EQ(PostRow(base, {1}), 0);
  proxy_->Commit();
  EXPECT_EQ(Column0(base), (std::vector<std::int64_t>{1}));
}

TEST_F(DatabaseProxyTest, SecondaryDatabasesShareTheTransaction) {
  // Database names are looked up without regard to case. An empty name or the primary's own alias
  // gives the primary proxy; an unknown path raises from GetDatabase but only answers false from
  // IsDatabaseName.
  EXPECT_EQ(proxy_->AliasName(), u"Main");
  EXPECT_EQ(proxy_->GetDatabase(u""), proxy_);
  EXPECT_EQ(proxy_->GetDatabase(u"MAIN"), proxy_);
  EXPECT_TRUE(proxy_->IsDatabaseName(u"main"));
  EXPECT_FALSE(proxy_->IsDatabaseName(u"/data/none"));
  EXPECT_THROW(proxy_->GetDatabase(u"/data/none"), EnxSqlDatabaseProxyException);
  // The first lookup of "Other" opens a secondary proxy, and later lookups return that same one.
  TnxSqlDatabaseProxy* second = proxy_->GetDatabase(u"Other");
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, proxy_);
  EXPECT_TRUE(second->IsSecondary());
  EXPECT_EQ(proxy_->GetDatabase(u"OTHER"), second);
  EXPECT_TRUE(proxy_->IsDatabaseName(u"other"));
  // A folder path opens too.
  EXPECT_TRUE(proxy_->IsDatabaseName(u"/data/db2"));
  // A secondary proxy answers as its primary does.
  EXPECT_EQ(second->GetDatabase(u"main"), proxy_);
  EXPECT_EQ(second->GetDatabase(u"other"), second);
  // Sharing the transaction context is what lets one transaction below cover tables of both
  // databases.
  EXPECT_EQ(second->ServerDatabase()->TransContext(), db_->TransContext());

  Create(proxy_, u"r", {{u"a", nxtInt32}});
  Create(second, u"r", {{u"a", nxtInt32}});
  TnxSqlTableProxy* mine = Table(u"r");
  // Opened through the primary proxy with the database name "other", yet the table's Database is
  // the secondary proxy.
  TnxSqlTableProxy* theirs = proxy_->TableByName(u"other", u"r", u"", somWriteShared, true, u"");
  ASSERT_NE(theirs, nullptr);
  tables_.push_back(theirs);
  EXPECT_EQ(theirs->Database(), second);
  TnxSqlTableProxy* both[] = {mine, theirs};
  ASSERT_EQ(proxy_->StartTransaction(both, false, false, false, false, false), 0);
  ASSERT_EQ(PostRow(mine, {1}), 0);
  ASSERT_EQ(PostRow(theirs, {2}), 0);
  // Inside the transaction the secondary's row is visible; the primary's abort then removes the
  // rows of both databases.
  EXPECT_EQ(Column0(theirs), (std::vector<std::int64_t>{2}));
  proxy_->AbortTransaction();
  EXPECT_TRUE(Column0(mine).empty());
  EXPECT_TRUE(Column0(theirs).empty());
  for (TnxSqlTableProxy* t : {mine, theirs}) {
    std::erase(tables_, t);
    platform::TObject::free(t);
  }
  // CleanUp lets the secondary database go; asking again opens it anew.
  proxy_->CleanUp();
  TnxSqlDatabaseProxy* reopened = proxy_->GetDatabase(u"Other");
  ASSERT_NE(reopened, nullptr);
  EXPECT_TRUE(reopened->TableExists(u"r", u""));
}

TEST_F(DatabaseProxyTest, LastAutoincValueIsNullUntilAnInsertMakesOne) {
  // An AutoInc column, a plain column and a memo.
  Create(u"ai", {{u"id", nxtAutoInc}, {u"a", nxtInt32}, {u"m", nxtBlobMemo}});
  EXPECT_TRUE(proxy_->LastAutoincValue().isNull());
  TnxSqlTableProxy* table = Table(u"ai");
  // The empty Variant leaves id to the AutoInc; after two rows the last value is 2.
  ASSERT_EQ(PostRow(table, {platform::Variant(), 5}), 0);
  ASSERT_EQ(PostRow(table, {platform::Variant(), 6, platform::Variant(u"memo text")}), 0);
  EXPECT_EQ(proxy_->LastAutoincValue().toInt64(), 2);
  // The new table keeps the values of its AutoInc and BLOB columns.
  ASSERT_TRUE(table->Last());
  EXPECT_EQ(table->FieldC(0)->GetValue().toInt64(), 2);
  EXPECT_EQ(table->FieldC(2)->GetValue().toString(), u"memo text");
}

TEST_F(DatabaseProxyTest, RebuildIndexOfBaseAndTemporaryTables) {
  // One plain index (kind 1) on field 0, ascending; it gets the generated name $SQL$INDEX#0 used
  // below.
  const Keys keys = {1, 0, 0, 0, 0, -1};
  for (const char16_t* name : {u"rb", u"#rb"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    Create(name, {{u"a", nxtInt32}}, keys);
    TnxSqlTableProxy* table = Table(name);
    for (int v : {3, 1, 2}) ASSERT_EQ(PostRow(table, {v}), 0);
    // The proxy is freed before the rebuild, so no table this test opened is held during it.
    std::erase(tables_, table);
    platform::TObject::free(table);
    EXPECT_NO_THROW(proxy_->RebuildIndex(name, u"$SQL$INDEX#0"));
    // An unknown index name raises nxErrNoSuchIndex.
    expectCode<EnxSqlTableProxyException>([&] { proxy_->RebuildIndex(name, u"nope"); }, nxErrNoSuchIndex);
    table = Table(name);
    table->SetIndex(u"$SQL$INDEX#0");
    // The rows were posted as 3, 1, 2; through the rebuilt index they read 1, 2, 3.
    EXPECT_EQ(Column0(table), (std::vector<std::int64_t>{1, 2, 3}));
  }
}

TEST_F(DatabaseProxyTest, TemporaryResultTablesAndRegisteredCursors) {
  TnxOwned<TnxSqlFieldDefList> defs(Defs({{u"a", nxtInt32}, {u"b", nxtInt32}}));
  // The sort array is zero-filled and holds one key column: field 1, which is b.
  TnxSqlSortArray columns{};
  columns[0] = 1;
  TnxSqlTableProxy* result = proxy_->CreateTemporaryTableWithIndex(*defs, 1, columns, u"ByB");
  tables_.push_back(result);
  EXPECT_TRUE(result->IsTemp());
  for (int v : {3, 1, 2}) ASSERT_EQ(PostRow(result, {v, 10 - v}), 0);
  result->SetIndex(u"ByB");
  // The rows (3,7), (1,9) and (2,8) sorted by b give 7, 8, 9, so column a reads 3, 2, 1.
  EXPECT_EQ(Column0(result), (std::vector<std::int64_t>{3, 2, 1}));
  // A result set registered by name opens like a temporary table; a second
  // registration of the name replaces the first.
  for (int round : {1, 2}) {
    // Each round registers a new, empty result set under "#reg"; the second round's table starts
    // empty again, which shows the new registration replaced the first.
    TnxOwned<TnxDataDictionary> dictionary(platform::create<TnxDataDictionary>());
    dictionary->FieldsDescriptor()->AddField(u"a", u"", nxtInt32, 0, 0, false);
    proxy_->MakeTempFromCursor(u"#reg", db_->sadCreateResultSet(dictionary.get(), 0));
    TnxSqlTableProxy* table = Table(u"#reg");
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(Column0(table).empty());
    ASSERT_EQ(PostRow(table, {round}), 0);
    EXPECT_EQ(Column0(Table(u"#reg")), (std::vector<std::int64_t>{round}));
    // The last two entries of tables_ are the two tables opened this round; they are freed before
    // the name is registered again.
    for (TnxSqlTableProxy* t : std::vector<TnxSqlTableProxy*>(tables_.end() - 2, tables_.end())) {
      std::erase(tables_, t);
      platform::TObject::free(t);
    }
  }
}

// A result table's dictionary is made for it and handed to the server, which
// keeps it: the table shows the columns as defined (the hidden one hidden),
// takes and gives rows, and goes with its proxy.
TEST_F(DatabaseProxyTest, AResultTableKeepsTheDictionaryMadeForIt) {
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  // Field 0 stays visible; the second field "t.b" sets the flag that becomes fdNoClientAccess, as
  // checked below.
  defs->AddField(u"a", u"", nxtInt32, 0, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr, false, nullptr);
  defs->AddField(u"t.b", u"", nxtWideString, 12, 0, 1, 1, false, dtNull, platform::Variant(), true, nullptr, false,
                 nullptr);
  // OpenTableCount rises by one while the result is open and is back to its old value once the
  // proxy is freed.
  const std::int32_t tables = db_->Folder()->OpenTableCount();
  TnxSqlTableProxy* result = proxy_->CreateTemporaryTableWithoutIndex(*defs);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables + 1);
  TnxFieldsDescriptor* fields = result->Cursor()->Get_Dictionary()->FieldsDescriptor();
  ASSERT_EQ(fields->FieldCount(), 2);
  EXPECT_EQ(platform::toUtf8(fields->Fields(1)->fdName), "t.b");
  EXPECT_EQ(fields->Fields(1)->fdType, nxtWideString);
  EXPECT_EQ(fields->Fields(1)->fdUnits, 12);
  EXPECT_FALSE(fields->Fields(0)->fdNoClientAccess);
  EXPECT_TRUE(fields->Fields(1)->fdNoClientAccess);
  // The hidden field is left out of the visible count, which is 1 of 2.
  EXPECT_EQ(result->VisibleFieldCount(), 1);
  // Rows still take values for the hidden field.
  for (int v : {5, 7}) ASSERT_EQ(PostRow(result, {v, platform::Variant(u"x")}), 0);
  EXPECT_EQ(Column0(result), (std::vector<std::int64_t>{5, 7}));
  platform::TObject::free(result);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables);
}

// What a client is sent for a result's dictionary: a result of a shape seen
// before is sent the bytes made for the first, with its own GUID in them.
// Every result must read exactly as its own dictionary written afresh.
TEST_F(DatabaseProxyTest, EachResultSendsItsOwnDictionaryWhateverShapeCameBefore) {
  const auto makeDefs = [](std::int32_t aUnits) {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    defs->AddField(u"a", u"", nxtInt32, 0, 0, 1, 1, false, dtNull, platform::Variant(), false, nullptr, false, nullptr);
    defs->AddField(u"t.b", u"", nxtWideString, aUnits, 0, 1, 1, false, dtNull, platform::Variant(), true, nullptr,
                   false, nullptr);
    return defs;
  };
  // sent writes through the dictionary's stream method; afresh writes through a new writer of its
  // own.
  const auto sent = [](TnxSqlTableProxy* aTable, std::int32_t aVersion) {
    TnxMemoryStream stream;
    aTable->Cursor()->Get_Dictionary()->WriteToStream(stream, aVersion);
    return std::string(static_cast<const char*>(stream.Memory()), std::size_t(stream.Size()));
  };
  const auto afresh = [](TnxSqlTableProxy* aTable, std::int32_t aVersion) {
    TnxMemoryStream stream;
    {
      // The writer lives in its own scope, so it is destroyed before the stream is read.
      TnxWriter writer(stream);
      aTable->Cursor()->Get_Dictionary()->WriteToWriter(writer, aVersion);
    }
    return std::string(static_cast<const char*>(stream.Memory()), std::size_t(stream.Size()));
  };
  struct Case {
    const char* name;
    std::int32_t units;
    bool indexed;  // an index added to the result after it was made
    std::int32_t version;
  };
  const std::vector<Case> cases = {
      {"first of its shape", 12, false, 47501},
      {"same shape again", 12, false, 47501},
      {"same shape, older client", 12, false, nxLocaleFixesClientVersion},
      {"same shape, then indexed", 12, true, 47501},
      {"same shape after an indexed one", 12, false, 47501},
      {"other width", 13, false, 47501},
  };
  // Results stay open, so the dictionaries of earlier shapes still exist when a later result of
  // the same shape is made.
  std::vector<TnxOwned<TnxSqlTableProxy>> held;  // each result stays open, as a client's would
  std::vector<std::string> sentBefore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TnxOwned<TnxSqlFieldDefList> defs = makeDefs(c.units);
    TnxSqlTableProxy* result = proxy_->CreateTemporaryTableWithoutIndex(*defs);
    ASSERT_NE(result, nullptr);
    held.emplace_back(result);
    if (c.indexed) {
      result->AddIndex(u"byA", u"", std::vector<nxString>{u"a"}, idAll, false, false);
      ASSERT_TRUE(result->Cursor()->Get_Dictionary()->IndicesDescriptor());
    }
    // Twice: the second write is served from what the first made.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(sent(result, c.version), afresh(result, c.version));
    const std::string bytes = sent(result, c.version);
    // Every case's bytes differ from those of every earlier case, whether the shape is the same or
    // not.
    for (const std::string& before : sentBefore) EXPECT_NE(bytes, before);
    sentBefore.push_back(bytes);
  }
}

TEST_F(DatabaseProxyTest, ForeignKeyTypesAndReferencedKeys) {
  struct Pair {
    TnxFieldType master, referring;
    bool compatible;
  } pairs[] = {{nxtInt32, nxtInt64, true},     {nxtInt32, nxtBCD, true},          {nxtRecRev, nxtByte, true},
               {nxtInt32, nxtWideString, false}, {nxtChar, nxtWideChar, true},    {nxtWideChar, nxtChar, false},
               {nxtDate, nxtDateTime, false},  {nxtInterval, nxtDateTime, true},  {nxtBlob, nxtBlobGraphic, true},
               {nxtRefNr, nxtInt64, true},     {nxtRefNr, nxtInt32, false},       {nxtGuid, nxtGuid, true},
               {nxtBoolean, nxtByte, false},   {nxtShortString, nxtBlobWideMemo, true}};
  // The first type is the master's and the second the referring column's; compatibility runs one
  // way only, so Char into WideChar passes while WideChar into Char does not.
  for (const Pair& p : pairs)
    EXPECT_EQ(nxSqlForeignKeyTypesCompatible(p.master, p.referring), p.compatible) << int(p.master) << "/"
                                                                                    << int(p.referring);

  // m has a primary key on id (kind 2, primary 1) and a unique key on code (kind 0).
  Create(u"m", {{u"id", nxtInt32}, {u"code", nxtWideString, 10}}, {2, 1, 0, 0, 0, -1, 0, 0, 0, 1, 0, -1});
  auto fk = TnxOwned<TnxSqlForeignKeyConstraint>(platform::create<TnxSqlForeignKeyConstraint>());
  fk->Name = u"fk1";
  fk->AddColumn(0, nxtInt64);
  std::vector<nxString> columns;
  // With an empty column list the call picks the primary key and fills columns with its column,
  // id; the fk's Int64 column fits the Int32 id.
  EXPECT_EQ(proxy_->IndexNameFromColumnList(u"m", u"d", columns, 1, nullptr, *fk, {u"ref"}, u""),
            u"$SQL$PRIMARYKEY$INDEX#0");
  EXPECT_EQ(columns, (std::vector<nxString>{u"id"}));
  columns = {u"code"};
  // With code named, the Int64 fk finds no matching key and the call raises; the Char fk below
  // gets the unique key on code.
  EXPECT_THROW(proxy_->IndexNameFromColumnList(u"m", u"d", columns, 1, nullptr, *fk, {u"ref"}, u""),
               EnxInternalSQLException);
  auto text = TnxOwned<TnxSqlForeignKeyConstraint>(platform::create<TnxSqlForeignKeyConstraint>());
  text->Name = u"fk2";
  text->AddColumn(0, nxtChar);
  EXPECT_EQ(proxy_->IndexNameFromColumnList(u"m", u"d", columns, 1, nullptr, *text, {u"ref"}, u""),
            u"$SQL$UNIQUE$INDEX#0");
  struct Refusal {
    std::vector<nxString> columns;
    TnxSqlForeignKeyConstraint* fk;
    const char16_t* text;
  } refusals[] = {
      {{u"nope"}, fk.get(), u"Error: Table \"m\" does not contain a column named \"nope\""},
      {{u"code"}, fk.get(),
       u"Table \"m\" does not have a unique key, which matches the constraint column list. Referring table:d. "
       u"Column(s):ref, x. Constraint name:fk1"},
      {{}, text.get(), u"Type mismatch on foreign reference key. Column:\"id\" (Column type: INTEGER - referring type: "},
  };
  // Each refusal raises code 0 with its text; the referring column names passed in, ref and x,
  // appear in the second message.
  for (Refusal& r : refusals) {
    SCOPED_TRACE(platform::toUtf8(r.text));
    expectCode<EnxInternalSQLException>(
        [&] { proxy_->IndexNameFromColumnList(u"m", u"d", r.columns, 1, nullptr, *r.fk, {u"ref", u"x"}, u""); }, 0,
        r.text);
  }
  // With 2 in place of 1 and no columns, the call raises the message about an implicit primary-key
  // reference.
  expectCode<EnxInternalSQLException>(
      [&] {
        std::vector<nxString> none;
        proxy_->IndexNameFromColumnList(u"m", u"d", none, 2, nullptr, *fk, {}, u"");
      },
      0, u"Error: Table m does not have a primary key, which matches the requested implicit foreign key reference. "
         u"Referring table:d. Constraint name:fk1");
  // A missing table raises code 10024, and the last argument is appended to the table name in the
  // message, giving "gone at 3".
  expectCode<EnxInternalSQLException>(
      [&] {
        std::vector<nxString> none;
        proxy_->IndexNameFromColumnList(u"gone", u"d", none, 1, nullptr, *fk, {}, u" at 3");
      },
      10024, u"Table \"gone at 3\" could not be opened. Reason: Table does not exist.");
}

TEST_F(DatabaseProxyTest, DictionaryCacheReadsEachTableOnce) {
  Create(u"dc", {{u"a", nxtInt32}});
  // The cache is reference counted: two AddRefs need two Releases before it is emptied.
  proxy_->AddRefDictCache();
  proxy_->AddRefDictCache();
  TnxDataDictionary* first = proxy_->GetDictionary(u"dc");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->FieldsDescriptor()->Fields(0)->Name(), u"a");
  // The lookup ignores case and returns the cached object itself; a missing table gives nullptr.
  EXPECT_EQ(proxy_->GetDictionary(u"DC"), first);
  EXPECT_EQ(proxy_->GetDictionary(u"missing"), nullptr);
  proxy_->ReleaseDictCache();
  EXPECT_EQ(proxy_->GetDictionary(u"dc"), first);
  proxy_->ReleaseDictCache();
  // After the last release the cache is gone, and GetDictionary returns nullptr even for a table
  // that exists.
  EXPECT_EQ(proxy_->GetDictionary(u"dc"), nullptr);
}

}  // namespace

namespace {

TEST_F(DatabaseProxyTest, AResultSetOfASecondaryDatabaseOutlivesTheProxy) {
  TnxSqlDatabaseProxy* second = proxy_->GetDatabase(u"Other");
  ASSERT_NE(second, nullptr);
  TnxOwned<TnxDataDictionary> dictionary(platform::create<TnxDataDictionary>());
  dictionary->FieldsDescriptor()->AddField(u"a", u"", nxtInt32, 0, 0, false);
  TnxSqlAbstractDatabase* database = second->ServerDatabase();
  TnxSqlAbstractCursor* handedOut = database->sadCreateResultSet(dictionary.get(), 0);
  ASSERT_NE(handedOut, nullptr);
  handedOut->IsResultSet = true;  // as a statement marks the cursor it hands out
  // The monitor tells whether the secondary database still exists once the proxies are released.
  TnxIntfPtr<InxLifetimeMonitorRef> monitor = database->GetLifetimeMonitor();
  // nxReleaseDatabaseProxy leaves proxy_ nullptr, as shown further down, so TearDown's own release
  // of it does nothing.
  nxReleaseDatabaseProxy(proxy_);
  // The database waits for the client's cursor, then goes with it.
  ASSERT_TRUE(monitor->IsAlive());
  EXPECT_TRUE(database->CursorAutoFree());
  TnxSqlTableProxy* table = Proxy(handedOut, u"");
  EXPECT_EQ(PostRow(table, {4}), 0);
  EXPECT_EQ(Column0(table), (std::vector<std::int64_t>{4}));
  // Freeing the last table over the handed-out cursor ends the database as well.
  Free(table);
  EXPECT_FALSE(monitor->IsAlive());
}

}  // namespace

namespace {

TEST_F(DatabaseProxyTest, TablePasswordsReachTheSession) {
  TnxOwned<TnxSqlFieldDefList> defs(DatabaseProxyTest::Defs({{u"a", nxtInt32}}));
  proxy_->CreateTable(nullptr, u"locked", *defs, {}, nxbs4k, 4, 1, u"", u"", u"", u"", {}, 0, 0, u"secret", {}, {},
                      tsPersistent, false, false, false, false, false);
  auto open = [&](const nxString& aKey) {
    // aFail is false, so a refused open gives nullptr instead of raising; an opened proxy is freed
    // at once.
    TnxSqlTableProxy* table = proxy_->TableByName(u"", u"locked", u"", somReadOnly, false, aKey);
    const bool opened = table != nullptr;
    if (table) platform::TObject::free(table);
    return opened;
  };
  EXPECT_FALSE(open(u""));
  EXPECT_TRUE(open(u"secret"));
  // A password added to the proxy serves opens made with an empty key; removing it, or removing
  // all passwords, makes those opens fail again.
  proxy_->AddPasswords({u"other", u"secret"});
  EXPECT_TRUE(open(u""));
  proxy_->RemovePasswords({u"secret"});
  EXPECT_FALSE(open(u""));
  proxy_->AddPasswords({u"secret"});
  proxy_->RemoveAllPasswords();
  EXPECT_FALSE(open(u""));
}

TEST_F(DatabaseProxyTest, AProxyForACursorStandsForItsDatabase) {
  Create(u"c", {{u"a", nxtInt32}});
  TnxSqlTableProxy* table = Table(u"c");
  // A new proxy built for the table's cursor, distinct from the one already held, reporting the
  // same server database, alias, user and format settings.
  TnxSqlDatabaseProxy* forCursor = nxAcquireDatabaseProxyForCursor(table->Cursor(), 1033, dmPersistant);
  ASSERT_NE(forCursor, nullptr);
  EXPECT_NE(forCursor, proxy_);
  EXPECT_EQ(forCursor->ServerDatabase(), db_);
  EXPECT_EQ(forCursor->AliasName(), u"Main");
  EXPECT_EQ(forCursor->User(), u"user");
  EXPECT_EQ(forCursor->FormatSettings().ShortDateFormat, u"yyyy-mm-dd");
  EXPECT_EQ(forCursor->FormatSettings().DateSeparator, u'-');
  nxReleaseDatabaseProxy(forCursor);
  // The release sets the variable passed in to nullptr.
  EXPECT_EQ(forCursor, nullptr);
  nxReleaseDatabaseProxy(forCursor);  // nil is left alone
}

TEST_F(DatabaseProxyTest, ForeignKeysGetADetailIndexAndReachTheMasterSide) {
  Create(u"master", {{u"id", nxtInt32}}, {2, 1, 0, 0, 0, -1});
  auto fk = TnxOwned<TnxSqlForeignKeyConstraint>(platform::create<TnxSqlForeignKeyConstraint>());
  fk->TableName = u"master";
  fk->IndexName = u"$SQL$PRIMARYKEY$INDEX#0";
  fk->AddColumn(1, nxtInt32);
  // The fk refers from column 1, ref, to the master's primary key.
  TnxSqlForeignKeyConstraint* fks[] = {fk.get()};
  TnxOwned<TnxSqlFieldDefList> defs(Defs({{u"x", nxtInt32}, {u"ref", nxtInt32}}));
  // The lambda reuses the same definitions and fk list for each table name.
  auto create = [&](const nxString& aName) {
    proxy_->CreateTable(nullptr, aName, *defs, {}, nxbs4k, 4, 1, u"", u"", u"", u"", fks, 0, 0, u"", {}, {},
                        tsPersistent, false, false, false, false, false);
  };
  create(u"detail");
  TnxSqlTableProxy* detail = Table(u"detail");
  TnxIndexDescriptor* index = detail->Cursor()->GetTableDescriptor()->IndicesDescriptor()->GetDescriptorFromName(
      u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$master");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Dups(), idAll);
  EXPECT_EQ(index->ConstraintName(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$master");
  // The master's reference goes to that index, keyed by the referring column's name.
  TnxSqlTableProxy* master = Table(u"master");
  // The master gets a reference integrity descriptor whose single reference targets that detail
  // index on "detail".
  TnxRefIntegrityDescriptor* masterSide = nxFindRefIntegrityDescriptor(master->Cursor()->GetTableDescriptor());
  ASSERT_NE(masterSide, nullptr);
  ASSERT_EQ(masterSide->ReferenceCount(), 1);
  EXPECT_EQ(masterSide->References_(0)->TargetIndex(), u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$master");
  EXPECT_EQ(masterSide->References_(0)->TargetCursor()->ReferencedTableName(), u"detail");
  fk->TableName = u"absent";
  // With an absent master the create raises code 10024 and leaves no table behind.
  expectCode<EnxInternalSQLException>([&] { create(u"orphan"); }, 10024,
                                      u"Table \"absent\" could not be opened. Reason: Table does not exist.");
  EXPECT_FALSE(proxy_->TableExists(u"orphan", u""));
}

}  // namespace

namespace {

TEST_F(DatabaseProxyTest, CleanUpEndsTheStatementsState) {
  Create(u"#t", {{u"a", nxtInt32}});
  ASSERT_NE(proxy_->GetDatabase(u"Other"), nullptr);
  // A secondary database is open and the explicit-transaction flag is set, so CleanUp's effect on
  // both can be seen.
  proxy_->SetExplicitTransInProgress(true);
  proxy_->CleanUp();
  // CleanUp drops the local temporary table and clears the flag.
  EXPECT_FALSE(proxy_->TableExists(u"#t", u""));
  EXPECT_FALSE(proxy_->ExplicitTransInProgress());
  // The statement after it starts afresh.
  Create(u"#t", {{u"a", nxtInt32}});
  EXPECT_TRUE(proxy_->TableExists(u"#t", u""));
  // PrepareDestroy may run twice in a row; it also drops the temporary table.
  proxy_->PrepareDestroy();
  proxy_->PrepareDestroy();
  EXPECT_FALSE(proxy_->TableExists(u"#t", u""));
}

}  // namespace
