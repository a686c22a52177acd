// The metatables on the real server engine over the fault file system: a
// small question bank made through the database proxy (CHECK constraints,
// foreign keys, defaults, a column locale), a table with its own BLOB file
// and one whose dictionary cannot be read without its password.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CondBuilder.h"
#include "nxExpectCode.h"
#include "nxSQLLibrary.h"
#include "nxsdValidationEngine.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesMetaSchema.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsqlTestStatements.h"

namespace {

using nxtest::expectCode;
using platform::Variant;

// A SELECT as the join executor hands it to TryToLimit: it carries a WHERE.
class MetaTestSelect : public sqltest::FakeSubquery {
  // Used only for its WHERE. TryToLimit reads the condition through WhereCondition and nothing
  // else.
  PL_CLASS_INFO_DECL()
 public:
  using sqltest::FakeSubquery::FakeSubquery;
  TnxSqlCondExp* WhereCondition() const override { return Where; }
  // Set by the test from a parsed tree that it owns. Freeing the select leaves the condition
  // alive.
  TnxSqlCondExp* Where = nullptr;  // not owned
};
PL_CLASS_INFO_IMPL(MetaTestSelect, sqltest::FakeSubquery, "MetaTestSelect", nullptr)

// A metatable of three rows (1, 2, 3) whose Next raises at FailAt.
class MetaTestRows : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  // One Int32 column N, whose value comes from the current record number.
  MetaTestRows(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase) : TnxSqlDicTable(aOwner, aDataBase, u"#ROWS") {
    AddDicField(platform::create<Field>(this, 0, nxtInt32, 4, u"N"));
  }
  // Counts the walks so the test can see how often the rows were read. It always reports a first
  // row.
  bool FirstRow() override {
    ++Walks;
    return true;
  }
  // Raises when moving from record FailAt - 2. For example, FailAt 2 fails on the first Next,
  // after one row. With FailAt 0 it never fails, and the rows stop after records 0 to 2.
  bool NextRow() override {
    if (RecID + 2 == FailAt) throw EnxInternalSQLException(u"row failed");
    if (RecID >= 2) return false;
    ++RecID;
    return true;
  }
  std::int64_t FailAt = 0;
  std::int32_t Walks = 0;

  class Field : public TnxSqlDicField {
   public:
    using TnxSqlDicField::TnxSqlDicField;
    // Record numbers 0, 1 and 2 give the values 1, 2 and 3.
    void InnerGetValue(Variant& Value) override { Value = std::int32_t(DicTable()->RecordNumber() + 1); }
  };
};
PL_CLASS_INFO_IMPL(MetaTestRows, TnxSqlDicTable, "MetaTestRows", nullptr)

struct MetaColumn {
  const char16_t* name;
  TnxFieldType type;
  // units, decimals, default and locale default to 0 or NULL. A locale of 0 means the column gets
  // no locale of its own.
  std::int32_t units = 0;
  std::int32_t decimals = 0;
  TnxSqlDefaultType defaultType = dtNull;
  Variant defaultValue = Variant();
  std::int32_t locale = 0;
};

using Row = std::map<nxString, Variant>;

class MetaTest : public nxtest::ProxyTest {
 protected:
  const platform::ClassInfo* previousCheck_ = nullptr;
  void SetUp() override {
    ProxyTest::SetUp();
    nxSQLLibraryInitialize();
    nxsqlBaseInitialize();
    nxsqlCondExpInitialize();
    // The engine's start-up installed the real class; the stand-in takes its
    // place for this test.
    previousCheck_ = SqlCheckStatementClass.load();
    // The installed class must be reset before another can be installed.
    // nxInstallSqlCheckStatementClass returns true on success.
    if (previousCheck_) nxResetSqlCheckStatementClass(*previousCheck_);
    ASSERT_TRUE(nxInstallSqlCheckStatementClass(sqlstmt::TTestCheck::staticClassInfo()));
    nxSqlMetaTablesStartup();
    owner_ = platform::create<sqltest::TnxTestExprRoot>(nullptr);
  }
  void TearDown() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) platform::TObject::free(*it);
    tables_.clear();
    platform::TObject::free(owner_);
    ProxyTest::TearDown();
    nxSqlMetaTablesShutdown();
    nxResetSqlCheckStatementClass(sqlstmt::TTestCheck::staticClassInfo());
    if (previousCheck_) nxInstallSqlCheckStatementClass(*previousCheck_);
    nxsqlCondExpFinalize();
    nxsqlBaseFinalize();
    nxSQLLibraryFinalize();
  }

  void Create(const nxString& aName, const std::vector<MetaColumn>& aColumns, const std::vector<std::int32_t>& aKeys,
              std::span<TnxSqlForeignKeyConstraint* const> aForeignKeys = {},
              const std::vector<std::pair<nxString, nxString>>& aChecks = {}, const nxString& aTableKey = u"") {
    TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
    // Owns the locale descriptors until CreateTable has run, because the field definitions only
    // point at them.
    std::vector<TnxOwned<TnxLocaleDescriptor>> locales;
    for (const MetaColumn& c : aColumns) {
      TnxLocaleDescriptor* locale = nullptr;
      // A descriptor is made only for a nonzero locale. Every other column has none and uses the
      // table's.
      if (c.locale) {
        locales.emplace_back(platform::create<TnxLocaleDescriptor>(nullptr));
        locale = locales.back().get();
        locale->SetLocale(std::uint32_t(c.locale));
      }
      defs->AddField(c.name, u"", c.type, c.units, c.decimals, 1, 1, false, c.defaultType, c.defaultValue, false,
                     locale, false, nullptr);
    }
    // Creates a persistent table with 4 KiB blocks. A non-empty aTableKey protects the dictionary,
    // so it cannot be read without that key.
    proxy_->CreateTable(nullptr, aName, *defs, aKeys, nxbs4k, 4, 1, u"", u"", u"", u"", aForeignKeys, 0, 0,
                        aTableKey, aChecks, {}, tsPersistent, false, false, false, false, false);
  }

  // The question bank.
  void MakeSchema() {
    Create(u"topic", {{u"id", nxtInt32}, {u"title", nxtNullString, 20}}, {2, 1, 0, 0, 0, -1});
    // The foreign key is on question's column 1 (topic) and refers to topic's primary key index.
    // An update cascades and a delete is restricted.
    TnxOwned<TnxSqlForeignKeyConstraint> fk(platform::create<TnxSqlForeignKeyConstraint>());
    fk->Name = u"question_topic";
    fk->TableName = u"topic";
    fk->IndexName = u"$SQL$PRIMARYKEY$INDEX#0";
    fk->AddColumn(1, nxtInt32);
    fk->UpdateAction = raCascade;
    fk->DeleteAction = raRestrict;
    TnxSqlForeignKeyConstraint* fks[] = {fk.get()};
    Create(u"question",
           {{u"id", nxtInt32},
            {u"topic", nxtInt32},
            {u"code", nxtNullString, 10, 1},
            {u"short", nxtNullString, 10},
            {u"points", nxtBCD, 10, 2, dtLiteral, Variant(3.5)},
            {u"body", nxtBlobMemo},
            {u"author", nxtNullString, 20, 0, dtLiteral, Variant(nxString(u"O'Brien"))},
            {u"made", nxtDateTime, 0, 0, dtDateTime},
            {u"word", nxtWideString, 10, 0, dtNull, Variant(), 1031}},
           {2, 1, 0, 0, 0, 2, 0, -1}, fks, {{u"points_positive", u"points > 0"}});
    // A table keeping its BLOBs in a file of its own.
    TnxServerDataDict* dict = nxtest::proxyDictionary({{u"id", nxtInt32}, {u"pic", nxtBlob}});
    // Adds a second file with 8 KiB blocks. Pointing the BLOB descriptor at file 1 puts the BLOBs
    // in it, so #FILES lists the main file first and this one second.
    dict->FilesDescriptor()->AddFile(u"nxb", nxbs8k, u"blobs");
    dict->BlobDescriptor()->SetFileNumber(1);
    Build(u"media", dict);
    // The protected table. The metatables can show its name and position but nothing read from its
    // dictionary.
    Create(u"vault", {{u"x", nxtInt32}}, {}, {}, {}, u"secret");
  }

  TnxSqlDicTable* Meta(const nxString& aName) {
    TnxSqlTableProxy* table = proxy_->TableByName(owner_, u"", aName, u"", somReadOnly, false, u"");
    auto* meta = platform::objectAs<TnxSqlDicTable>(table);
    EXPECT_NE(meta, nullptr) << platform::toUtf8(aName);
    if (table) tables_.push_back(table);
    return meta;
  }
  // Reads every field of the current row by name, without moving the cursor.
  static Row Current(TnxSqlTableProxy* aTable) {
    Row row;
    for (std::int32_t i = 0; i < aTable->FieldCount(); ++i)
      row[aTable->FieldNC(i)->Name()] = aTable->FieldNC(i)->GetValue();
    return row;
  }
  static std::vector<Row> Rows(TnxSqlTableProxy* aTable) {
    std::vector<Row> rows;
    if (aTable->First()) do
        rows.push_back(Current(aTable));
      while (aTable->Next());
    return rows;
  }
  // Compares as text and skips NULLs, so a string Variant matches a column of any type that prints
  // the same.
  static std::vector<Row> RowsOf(const std::vector<Row>& aRows, const nxString& aColumn, const Variant& aValue) {
    std::vector<Row> result;
    for (const Row& r : aRows)
      if (!r.at(aColumn).isNull() && r.at(aColumn).toString() == aValue.toString()) result.push_back(r);
    return result;
  }
  static std::string Text(const Variant& aValue) {
    return aValue.isNull() ? std::string("NULL") : platform::toUtf8(aValue.toString());
  }

  sqltest::TnxTestExprRoot* owner_ = nullptr;
};

TEST_F(MetaTest, RegistryNamesAndClasses) {
  ASSERT_EQ(nxSqlMetaTableNames.size(), 30u);
  EXPECT_EQ(nxString(nxSqlMetaTableNames[0].Name), u"#META");
  EXPECT_EQ(nxString(nxSqlMetaTableNames[2].Description), u"Fields");
  EXPECT_EQ(nxString(nxSqlMetaTableNames[29].Name), u"#USERACCESS");
  // Entries 3 and 4, the two spellings of the index table, share one table class.
  EXPECT_EQ(&nxSqlMetaTableClass(3), &nxSqlMetaTableClass(4));
  for (std::int32_t i = 0; i < nxSqlMetaTableCount; ++i) {
    // Every registered name is recognised and maps back to its own index. Each slot has a
    // metatable class.
    EXPECT_TRUE(nxIsMetaTableName(nxSqlMetaTableNames[std::size_t(i)].Name)) << i;
    EXPECT_EQ(nxSqlMetaTableIndex(nxSqlMetaTableNames[std::size_t(i)].Name), i);
    EXPECT_NE(nxSqlMetaTableClass(i).table<TnxSqlDicTableClass>(), nullptr) << i;
  }
  const struct {
    const char16_t* name;
    std::int32_t index;
  } names[] = {{u"#tables", 1}, {u"#meta", 0}, {u"#Indexes", 4}, {u"##META", -1}, {u"META", -1}, {u"#METAX", -1}};
  for (const auto& n : names) EXPECT_EQ(nxSqlMetaTableIndex(n.name), n.index) << platform::toUtf8(n.name);

  TnxSqlDicTable* tables = Meta(u"#tables");
  ASSERT_NE(tables, nullptr);
  EXPECT_TRUE(tables->is<TnxSqlDicTableTables>());
  EXPECT_TRUE(tables->IsMetaTable());
  EXPECT_TRUE(tables->HasMetaTableBase());
  EXPECT_TRUE(proxy_->TableExists(u"#FIELDS", u""));
  // An unknown "#" name gives no table at all, not an empty metatable.
  EXPECT_EQ(proxy_->TableByName(owner_, u"", u"##META", u"", somReadOnly, false, u""), nullptr);
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  defs->AddField(u"a", u"", nxtInt32, 0, 0, 1, 1, false, dtNull, Variant(), false, nullptr, false, nullptr);
  // Creating a table under a metatable name fails with EnxSqlProxyException, code 0 and the
  // reserved-name message.
  expectCode<EnxSqlProxyException>(
      [&] {
        proxy_->CreateTable(owner_, u"#INDICES", *defs, {}, nxbs4k, 4, 1, u"", u"", u"", u"", {}, 0, 0, u"", {}, {},
                            tsPersistent, false, false, false, false, false);
      },
      0, u"\"#INDICES\" is a reserved table name");
}

TEST_F(MetaTest, EmptyDatabaseGivesEmptyMetatables) {
  for (const char16_t* name : {u"#TABLES", u"#FIELDS", u"#INDICES", u"#INDEXFIELDS", u"#FILES", u"#CHECK_CONSTRAINTS",
                               u"#REFERENCES", u"#FOREIGNKEY_CONSTRAINTS",
                               u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS",
                               u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS"}) {
    TnxSqlDicTable* meta = Meta(name);
    ASSERT_NE(meta, nullptr);
    // On an empty database every listed metatable has no first row and counts 0 records.
    EXPECT_FALSE(meta->First()) << platform::toUtf8(name);
    EXPECT_EQ(meta->GetRecordCount(), 0u) << platform::toUtf8(name);
  }
}

TEST_F(MetaTest, NumbersAsDefaultsReadInExponentForm) {
  const struct {
    double value;
    const char16_t* text;
  } cases[] = {{100, u"1E2"}, {0.25, u"2.5E-1"}, {3.5, u"3.5E0"}, {1.5, u"1.5E0"},
               {-2, u"-2E0"}, {0, u"0E0"},     {123456.75, u"1.2345675E5"}, {1e-10, u"1E-10"}};
  // Mantissa and exponent are printed with trailing zeros dropped. For example, 100 gives "1E2",
  // 0.25 gives "2.5E-1" and 0 gives "0E0".
  for (const auto& c : cases) EXPECT_EQ(nxSqlMetaFormatNumber(c.value), c.text) << c.value;
}

TEST_F(MetaTest, TablesListEveryTableWithItsFigures) {
  MakeSchema();
  TnxSqlTableProxy* question = Open(u"question");
  for (std::int32_t id = 1; id <= 3; ++id) {
    question->Insert();
    // Only the id is set, which is enough to give three records.
    question->FieldC(0)->SetValue(id, false, false);
    ASSERT_EQ(question->Post(), 0);
  }
  Free(question);
  const std::vector<Row> rows = Rows(Meta(u"#TABLES"));
  std::vector<std::string> names;
  for (const Row& r : rows) names.push_back(Text(r.at(u"TABLE_NAME")));
  std::sort(names.begin(), names.end());
  // The routine tables of the database never show.
  EXPECT_EQ(names, (std::vector<std::string>{"media", "question", "topic", "vault"}));
  const Row q = RowsOf(rows, u"TABLE_NAME", nxString(u"question")).at(0);
  EXPECT_EQ(q.at(u"RECORD_COUNT").toInt64(), 3);
  EXPECT_EQ(Text(q.at(u"TABLE_TYPE")), "BASE TABLE");
  EXPECT_EQ(Text(q.at(u"IS_INSERTABLE_INTO")), "YES");
  EXPECT_TRUE(q.at(u"COMMIT_ACTION").isNull());
  EXPECT_EQ(q.at(u"COLUMNS").toInt64(), 9);
  EXPECT_EQ(q.at(u"BLOCK_SIZE").toInt64(), 4096);
  EXPECT_EQ(Text(q.at(u"RECORD_ENGINE")), "Static");
  std::int64_t fileSize = 0;
  {
    // The main file's size is read straight from the table's statistics, to compare it with the
    // FILE_SIZE column.
    TnxServerTableCursor* cursor = OpenCursor(u"question", omReadOnly);
    TnxServerTableStats stats;
    cursor->Table()->sbtGetStats(cursor->GetActiveTrans(), stats);
    fileSize = stats.MainFileSize;
    TnxAbstractServerObject::Free(cursor);
  }
  EXPECT_GT(fileSize, 0);
  EXPECT_EQ(q.at(u"FILE_SIZE").toInt64(), fileSize);
  // The table without a readable dictionary: its position and name, NULLs elsewhere.
  const Row vault = RowsOf(rows, u"TABLE_NAME", nxString(u"vault")).at(0);
  EXPECT_FALSE(vault.at(u"TABLE_INDEX").isNull());
  for (const char16_t* column : {u"RECORD_LENGTH", u"COLUMNS", u"TABLE_TYPE", u"RECORD_COUNT", u"FILE_SIZE"})
    EXPECT_TRUE(vault.at(column).isNull()) << platform::toUtf8(column);
}

TEST_F(MetaTest, FieldsDescribeEveryColumn) {
  MakeSchema();
  const std::vector<Row> all = Rows(Meta(u"#FIELDS"));
  // A table whose dictionary cannot be read contributes no field rows at all.
  EXPECT_TRUE(RowsOf(all, u"TABLE_NAME", nxString(u"vault")).empty());
  const std::vector<Row> rows = RowsOf(all, u"TABLE_NAME", nxString(u"question"));
  ASSERT_EQ(rows.size(), 9u);
  const struct {
    const char16_t* field;
    const char* sql;
    const char* vadur;
    const char* defaultValue;
    const char* localeAt;
  } golden[] = {
      {u"id", "INTEGER", "nxtInt32", "NULL", "TABLE"},
      {u"code", "CHARACTER", "nxtNullString", "NULL", "TABLE"},
      {u"short", "CHARACTER VARYING", "nxtNullString", "NULL", "TABLE"},
      {u"points", "DECIMAL", "nxtBCD", "3.5E0", "TABLE"},
      {u"body", "CHARACTER LARGE OBJECT", "nxtBLOBMemo", "NULL", "TABLE"},
      {u"author", "CHARACTER VARYING", "nxtNullString", "'O''Brien'", "TABLE"},
      {u"made", "TIMESTAMP", "nxtDateTime", "CURRENT_TIMESTAMP", "TABLE"},
      {u"word", "NATIONAL CHARACTER VARYING", "nxtWideString", "NULL", "COLUMN"},
  };
  for (const auto& g : golden) {
    const std::vector<Row> match = RowsOf(rows, u"FIELD_NAME", nxString(g.field));
    ASSERT_EQ(match.size(), 1u) << platform::toUtf8(g.field);
    const Row& r = match[0];
    EXPECT_EQ(Text(r.at(u"FIELD_TYPE_SQL")), g.sql) << platform::toUtf8(g.field);
    EXPECT_EQ(Text(r.at(u"FIELD_TYPE_VADUR")), g.vadur) << platform::toUtf8(g.field);
    EXPECT_EQ(Text(r.at(u"FIELD_DEFAULTVALUE")), g.defaultValue) << platform::toUtf8(g.field);
    // FIELD_HASDEFAULT is true exactly where the listed default is not NULL. "made" counts because
    // its default is CURRENT_TIMESTAMP.
    EXPECT_EQ(r.at(u"FIELD_HASDEFAULT").toBoolean(), std::string(g.defaultValue) != "NULL");
    EXPECT_EQ(Text(r.at(u"LOCALE_DEFINED_AT")), g.localeAt) << platform::toUtf8(g.field);
  }
  EXPECT_EQ(RowsOf(rows, u"FIELD_NAME", nxString(u"word")).at(0).at(u"FIELD_LOCALE").toInt64(), 1031);
  // Field numbers run in order.
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].at(u"FIELD_INDEX").toInt64(), std::int64_t(i));
}

TEST_F(MetaTest, IndicesSegmentsFilesChecksAndReferences) {
  MakeSchema();
  const std::vector<Row> indices = Rows(Meta(u"#INDEXES"));
  EXPECT_TRUE(RowsOf(indices, u"TABLE_NAME", nxString(u"vault")).empty());
  const std::vector<Row> segments = RowsOf(Rows(Meta(u"#INDEXFIELDS")), u"TABLE_NAME", nxString(u"question"));
  // The two-field key of question (id, code): segments 0 and 1.
  std::vector<std::pair<std::int64_t, std::string>> twoField;
  for (const Row& r : segments)
    if (Text(r.at(u"INDEX_NAME")).rfind("$SQL$PRIMARYKEY", 0) == 0)
      twoField.emplace_back(r.at(u"SEGMENT_INDEX").toInt64(), Text(r.at(u"SEGMENT_FIELD")));
  EXPECT_EQ(twoField, (std::vector<std::pair<std::int64_t, std::string>>{{0, "id"}, {1, "code"}}));

  const std::vector<Row> files = RowsOf(Rows(Meta(u"#FILES")), u"TABLE_NAME", nxString(u"media"));
  // Files are listed in the dictionary's order: the main file first, then the BLOB file.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(Text(files[0].at(u"FILE_EXTENSION")), "nx1");
  EXPECT_EQ(Text(files[1].at(u"FILE_EXTENSION")), "nxb");
  EXPECT_EQ(files[1].at(u"FILE_BLOCKSIZE").toInt64(), 8192);

  const std::vector<Row> checks = Rows(Meta(u"#CHECK_CONSTRAINTS"));
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(Text(checks[0].at(u"CHECK_CONSTRAINT_NAME")), "points_positive");
  EXPECT_EQ(Text(checks[0].at(u"CHECK_CONSTRAINT_TABLE_NAME")), "question");
  EXPECT_EQ(Text(checks[0].at(u"CHECK_CONSTRAINT_CHECK_CLAUSE")), "points > 0");

  // Both sides of the foreign key hold a referential-integrity descriptor.
  const std::vector<Row> refs = Rows(Meta(u"#REFERENCES"));
  std::vector<std::string> holders;
  for (const Row& r : refs) {
    holders.push_back(Text(r.at(u"REFERENCING_TABLE")));
    // Each holder has exactly one descriptor, because the schema has a single foreign key.
    EXPECT_EQ(r.at(u"REFERENCE_COUNT").toInt64(), 1);
  }
  std::sort(holders.begin(), holders.end());
  EXPECT_EQ(holders, (std::vector<std::string>{"question", "topic"}));

  const std::vector<Row> fks = Rows(Meta(u"#FOREIGNKEY_CONSTRAINTS"));
  ASSERT_EQ(fks.size(), 1u);
  EXPECT_EQ(Text(fks[0].at(u"FK_CONSTRAINT_TABLE_NAME")), "question");
  EXPECT_EQ(Text(fks[0].at(u"FK_CONSTRAINT_NAME")), "question_topic");
  EXPECT_EQ(Text(fks[0].at(u"FK_CONSTRAINT_REFERENCES_TABLE_NAME")), "topic");
  // The referenced side's constraint name is only checked for being present.
  EXPECT_FALSE(fks[0].at(u"FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME").isNull());
  EXPECT_EQ(Text(fks[0].at(u"FK_CONSTRAINT_UPDATE_RULE")), "CASCADE");
  EXPECT_EQ(Text(fks[0].at(u"FK_CONSTRAINT_DELETE_RULE")), "RESTRICT");

  const std::vector<Row> referencing = Rows(Meta(u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS"));
  ASSERT_EQ(referencing.size(), 1u);
  // The referencing column is question's topic column, and the referenced column is topic's id.
  EXPECT_EQ(Text(referencing[0].at(u"FK_CONSTRAINT_REFERENCING_COLUMNS_NAME")), "topic");
  EXPECT_EQ(referencing[0].at(u"FK_CONSTRAINT_REFERENCING_COLUMNS_INDEX").toInt64(), 0);
  const std::vector<Row> referenced = Rows(Meta(u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS"));
  ASSERT_EQ(referenced.size(), 1u);
  EXPECT_EQ(Text(referenced[0].at(u"FK_CONSTRAINT_REFERENCED_COLUMNS_NAME")), "id");
  EXPECT_EQ(Text(referenced[0].at(u"FK_CONSTRAINT_NAME")), "question_topic");
}

class MetaLimitTest : public MetaTest {
 protected:
  // The expression and condition modules must be running for builder_ to parse WHERE text. The
  // schema is made for every case.
  void SetUp() override {
    MetaTest::SetUp();
    sqltest::startExprModules();
    sqltest::startCondModules();
    MakeSchema();
  }
  // The tables #FIELDS walks after TryToLimit with aWhere.
  std::vector<std::string> Walked(const char16_t* aWhere) {
    TnxSqlDicTable* fields = Meta(u"#FIELDS");
    sqltest::TExprTree tree = builder_.Build(aWhere);
    auto* select = platform::create<MetaTestSelect>(nullptr);
    // The parsed tree keeps ownership of the condition, so freeing the select afterwards does not
    // free it.
    select->Where = tree.As<TnxSqlCondExp>();
    fields->TryToLimit(select);
    platform::TObject::free(select);
    fields->SetTableList();
    std::vector<std::string> names;
    for (const TnxSqlDicTableEntry& e : fields->TableList()) names.push_back(platform::toUtf8(e.Name));
    // Rows come only from the walked tables.
    for (const Row& r : Rows(fields))
      EXPECT_NE(std::find(names.begin(), names.end(), Text(r.at(u"TABLE_NAME"))), names.end());
    return names;
  }
  sqltest::CondBuilder builder_;
};

// Only a single TABLE_NAME equality narrows the walk. It may be on either side, wrapped in UPPER
// or lower, or joined by AND with another column. Two such equalities, a pattern, an OR or another
// column alone leave all four tables. A name that matches nothing leaves none.
TEST_F(MetaLimitTest, TableNameEqualitiesLimitTheWalk) {
  const std::vector<std::string> every = {"topic", "question", "media", "vault"};
  const struct {
    const char16_t* where;
    std::vector<std::string> walked;
  } cases[] = {
      {u"TABLE_NAME = 'question'", {"question"}},
      {u"'question' = TABLE_NAME", {"question"}},
      {u"TABLE_NAME = 'absent'", {}},
      {u"UPPER(TABLE_NAME) = 'QUESTION'", {"question"}},
      {u"lower(TABLE_NAME) = 'question' AND FIELD_INDEX = 1", {"question"}},
      {u"TABLE_NAME = 'question' AND TABLE_NAME = 'topic'", every},
      {u"TABLE_NAME = 'quest%'", every},
      {u"TABLE_NAME = 'question' OR TABLE_NAME = 'topic'", every},
      {u"FIELD_NAME = 'id'", every},
  };
  for (const auto& c : cases) {
    std::vector<std::string> walked = Walked(c.where);
    std::vector<std::string> expected = c.walked;
    std::sort(walked.begin(), walked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walked, expected) << platform::toUtf8(c.where);
  }
}

TEST_F(MetaTest, RowProtocolErrorsAndCounting) {
  MakeSchema();
  TnxSqlDicTable* fields = Meta(u"#FIELDS");
  // Counting walks the table once and fills no cache, so the count matches a full walk and Cached
  // stays false.
  const std::uint32_t count = fields->GetRecordCount();
  EXPECT_EQ(count, std::uint32_t(Rows(fields).size()));
  EXPECT_FALSE(fields->Cached());
  // Reverse iteration is refused with EnxSqlProxyException code 12289. Fetching by record id is
  // refused with code 0.
  expectCode<EnxSqlTableProxyException>([&] { fields->Iterate([](void*) { return true; }, nullptr, true, false); },
                                        12289, u"TnxSqlDicTable.Iterate does not support reverse iteration");
  expectCode<EnxInternalSQLException>([&] { fields->GetRecordByID(1, nxltNoLock); }, 0,
                                      u"GetRecordByID is not supported on virtual meta-tables");
  // RecID counts rows from 0.
  ASSERT_TRUE(fields->First());
  EXPECT_EQ(fields->GetCurrentRecordID(), 0);
  ASSERT_TRUE(fields->Next());
  EXPECT_EQ(fields->GetCurrentRecordID(), 1);
}

// NullRecord blanks the fields only until the cursor moves. First afterwards gives the first row's
// values again.
TEST_F(MetaTest, NullRecordHoldsOnlyUntilTheNextPosition) {
  MakeSchema();
  TnxSqlDicTable* fields = Meta(u"#FIELDS");
  ASSERT_TRUE(fields->First());
  const Variant first = fields->FieldByName(u"FIELD_NAME")->GetValue();
  fields->NullRecord();
  EXPECT_TRUE(fields->FieldByName(u"FIELD_NAME")->IsNull());
  ASSERT_TRUE(fields->Next());
  EXPECT_FALSE(fields->FieldByName(u"FIELD_NAME")->IsNull());
  fields->NullRecord();
  ASSERT_TRUE(fields->First());
  EXPECT_EQ(Text(fields->FieldByName(u"FIELD_NAME")->GetValue()), Text(first));
}

TEST_F(MetaTest, IndexRequestsAreServedByAFilledCache) {
  MakeSchema();
  TnxSqlDicTable* fields = Meta(u"#FIELDS");
  const std::vector<Row> uncached = Rows(fields);
  // ForceCache only creates the cache, and FillCache loads it. An index can be added and selected
  // only on the filled cache.
  fields->ForceCache();
  ASSERT_NE(fields->Cache(), nullptr);
  fields->FillCache();
  ASSERT_TRUE(fields->Cached());
  fields->AddIndex(u"byName", u"", {u"FIELD_NAME"}, idAll, false, false);
  EXPECT_GE(fields->GetIndexCount(), 1);
  EXPECT_GE(fields->GetIndexIndex(u"byName"), 0);
  EXPECT_NE(fields->GetCursor(), nullptr);
  fields->SetIndex(u"byName");
  std::vector<Row> cached = Rows(fields);
  ASSERT_EQ(cached.size(), uncached.size());
  // Same rows, in the index's order now.
  auto key = [](const Row& r) { return Text(r.at(u"TABLE_NAME")) + "." + Text(r.at(u"FIELD_NAME")); };
  std::vector<Row> expect = uncached;
  // Both row lists are sorted by table and field name before comparing, so only the set of rows is
  // checked, not the index's own order.
  std::sort(expect.begin(), expect.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  std::sort(cached.begin(), cached.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
  for (std::size_t i = 0; i < cached.size(); ++i)
    for (const auto& [name, value] : expect[i])
      EXPECT_EQ(Text(cached[i].at(name)), Text(value)) << platform::toUtf8(name);
  EXPECT_EQ(fields->GetRecordCount(), std::uint32_t(uncached.size()));
}

// Once cached, every metatable reads its rows from the cache in the walk's order.
TEST_F(MetaTest, CachedMetatablesReadTheSameRowsAsTheirWalk) {
  MakeSchema();
  for (const char16_t* name : {u"#META", u"#CODEPAGES", u"#ASSEMBLIES", u"#TABLES"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    TnxSqlDicTable* table = Meta(name);
    const std::vector<Row> uncached = Rows(table);
    // More than one row is required, so the comparison also covers the order of the rows.
    ASSERT_GT(uncached.size(), 1u);
    table->ForceCache();
    table->FillCache();
    ASSERT_TRUE(table->Cached());
    const std::vector<Row> cached = Rows(table);
    ASSERT_EQ(cached.size(), uncached.size());
    for (std::size_t i = 0; i < cached.size(); ++i)
      for (const auto& [column, value] : uncached[i])
        EXPECT_EQ(Text(cached[i].at(column)), Text(value)) << platform::toUtf8(column) << " row " << i;
  }
}

TEST_F(MetaTest, IterationFillsTheCacheAndAFailureLeavesItUnfilled) {
  auto* rows = platform::create<MetaTestRows>(owner_, proxy_);
  tables_.push_back(rows);
  // Counting walks the rows once.
  EXPECT_EQ(rows->GetRecordCount(), 3u);
  EXPECT_EQ(rows->Walks, 1);
  std::vector<std::int64_t> seen;
  // A forward iteration reads 1, 2 and 3 and leaves the cache filled.
  rows->Iterate(
      [&](void*) {
        seen.push_back(rows->FieldNC(0)->GetValue().toInt64());
        return true;
      },
      nullptr, false, false);
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(rows->Cached());

  auto* failing = platform::create<MetaTestRows>(owner_, proxy_);
  tables_.push_back(failing);
  // With FailAt 2 the first NextRow throws. FillCache passes the error on and leaves the cache
  // unfilled.
  failing->FailAt = 2;
  failing->ForceCache();
  expectCode<EnxInternalSQLException>([&] { failing->FillCache(); }, 0, u"row failed");
  EXPECT_FALSE(failing->Cached());
  auto* context = platform::objectAs<TnxServerTransContext>(db_->TransContext());
  ASSERT_NE(context, nullptr);
  // The failed fill leaves no transaction open on the database's context.
  EXPECT_EQ(context->Transaction(), nullptr);
}

TEST_F(MetaTest, TriggerRowsShareTheFiringCursor) {
  Create(u"t", {{u"a", nxtInt32}}, {});
  TnxSqlTableProxy* firing = Open(u"t");
  firing->Insert();
  firing->FieldC(0)->SetValue(1, false, false);
  ASSERT_EQ(firing->Post(), 0);
  ASSERT_TRUE(firing->First());
  TnxSqlAbstractCursor* cursor = firing->Cursor();
  const std::int32_t length = firing->RecordLen() + 4;
  std::vector<std::uint8_t> oldRow(firing->RecordBuffer(), firing->RecordBuffer() + length);
  std::vector<std::uint8_t> newRow = oldRow;
  // Both trigger proxies sit on the firing proxy's cursor. OLD is opened read-only and NEW
  // write-shared.
  auto* oldProxy = platform::create<TnxSqlTableProxyForTriggers>(nullptr, proxy_, cursor, u"t", u"OLD", somReadOnly,
                                                                 false);
  auto* newProxy = platform::create<TnxSqlTableProxyForTriggers>(nullptr, proxy_, cursor, u"t", u"NEW",
                                                                 somWriteShared, false);
  oldProxy->SetIsOld(true);
  oldProxy->SetIsReadOnly(true);
  // Each proxy reads its own copy of the row. Setting NEW to 2 leaves OLD, and the firing proxy's
  // buffer, at 1.
  oldProxy->SwapRecordBuffer(oldRow.data());
  newProxy->SwapRecordBuffer(newRow.data());
  newProxy->FieldC(0)->SetValue(2, false, false);
  EXPECT_EQ(oldProxy->FieldC(0)->GetValue().toInt64(), 1);
  EXPECT_EQ(newProxy->FieldC(0)->GetValue().toInt64(), 2);
  EXPECT_TRUE(oldProxy->IsOld());
  EXPECT_TRUE(oldProxy->IsReadOnly());
  // Their close notification never reaches the cursor.
  oldProxy->SetCloseNotification(nullptr);
  // Releasing the trigger proxies' cursor and freeing them must leave the firing proxy's cursor
  // open and readable.
  oldProxy->ReleaseCursor();
  newProxy->ReleaseCursor();
  platform::TObject::free(oldProxy);
  platform::TObject::free(newProxy);
  // The firing proxy still reads through its open cursor.
  EXPECT_EQ(firing->Cursor(), cursor);
  ASSERT_TRUE(firing->First());
  EXPECT_EQ(firing->FieldC(0)->GetValue().toInt64(), 1);
}

}  // namespace
