// CREATE INDEX, DROP INDEX and DROP TABLE from SQL text on the real server.
#include "nxsqlDataDefTestSupport.h"

namespace {

// Creating an index under a name already in use fails. The old non-unique index i stays, not the
// requested unique one.
TEST_F(DataDefTest, CreateIndexWithATakenNameKeepsTheOldIndex) {
  Exec(u"CREATE TABLE t (a INT, b INT)");
  Exec(u"CREATE INDEX i ON t (a)");
  const std::string message = Error(u"CREATE UNIQUE INDEX i ON t (b DESC)");
  // The message must carry the literal 10027.
  EXPECT_TRUE(textHas(message, "10027")) << message;
  auto d = Dictionary(u"t");
  ASSERT_TRUE(d);
  TnxIndexDescriptor* index = d->IndicesDescriptor()->GetDescriptorFromName(u"i");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Dups(), idAll) << "the old, non-unique index stays";
}

TEST_F(DataDefTest, CreateIndexRefusals) {
  Exec(u"CREATE TABLE t (a INT, b INT)");
  struct Case {
    const char16_t* sql;
    const char* message;
  };
  // Each refusal comes before the index is stored, so no index i is left behind.
  const Case cases[] = {
      {u"CREATE INDEX i ON t (z)", "Column z referenced in CREATE INDEX not found in table t"},
      {u"CREATE INDEX i ON nosuch (a)", "Unable to open table: \"nosuch\""},
      {u"CREATE INDEX i ON t (a COLLATE 'nosuch')", "Unknown collation:nosuch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const std::string message = Error(c.sql);
    EXPECT_TRUE(textHas(message, c.message)) << message;
    EXPECT_FALSE(HasIndex(u"t", u"i"));
  }
}

TEST_F(DataDefTest, AFailedPrimaryIndexLeavesNoIndexAndTheDefaultRestored) {
  Exec(u"CREATE TABLE t (a INT, b INT)");
  // Two rows with a = 1 make a unique key on a impossible to fill.
  Insert(u"t", u"a", {u"1", u"1"});
  // The rows break the unique key: the fill fails after the index became the default.
  EXPECT_FALSE(Error(u"CREATE PRIMARY INDEX p ON t (a)").empty());
  EXPECT_FALSE(HasIndex(u"t", u"p"));
  // The default index falls back to the sequential one, and the rows are untouched.
  EXPECT_EQ(DefaultIndex(u"t"), u"Sequential Access Index");
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::u16string>{u"1", u"1"}));
}

TEST_F(DataDefTest, PrimaryIndexBecomesTheDefaultAndItsColumnsRequired) {
  Exec(u"CREATE TABLE t (a INT, b INT)");
  // The primary index becomes the default index and marks its column b required.
  Exec(u"CREATE PRIMARY INDEX p ON t (b)");
  EXPECT_EQ(DefaultIndex(u"t"), u"p");
  auto d = Dictionary(u"t");
  ASSERT_TRUE(d);
  // Field 1 is b, the primary index's only column.
  EXPECT_TRUE(d->FieldsDescriptor()->Fields(1)->fdRequired);
  // A second primary index is refused.
  EXPECT_TRUE(textHas(Error(u"CREATE PRIMARY INDEX q ON t (a)"), "Table t already has a primary key"));
}

TEST_F(DataDefTest, IndexOnALocalTemporaryTableOnlyWhileEmpty) {
  // A # table accepts an index while it has no rows.
  Exec(u"CREATE TABLE #t (a INT); CREATE INDEX i ON #t (a)");
  // The same statements with one row inserted first must fail at CREATE INDEX. All three
  // statements run in one batch.
  const std::string message = Error(u"CREATE TABLE #u (a INT); INSERT INTO #u DEFAULT VALUES; CREATE INDEX i ON #u (a)");
  EXPECT_TRUE(textHas(message, "You cannot add an index to a non-empty # table. Use a ## or ### table instead"))
      << message;
}

TEST_F(DataDefTest, DropIndexOfTheDefaultIndexRestoresTheSequentialIndex) {
  Exec(u"CREATE TABLE t (a INT PRIMARY KEY, b INT UNIQUE)");
  // Dropping the non-default unique index leaves the default as it was.
  Exec(u"DROP INDEX t.\"$SQL$UNIQUE$INDEX#0\"");
  EXPECT_EQ(DefaultIndex(u"t"), u"$SQL$PRIMARYKEY$INDEX#0") << "another index leaves the default alone";
  // Dropping the default primary index restores the sequential index as the default, and it is the
  // only index left.
  Exec(u"DROP INDEX t.\"$SQL$PRIMARYKEY$INDEX#0\"");
  EXPECT_EQ(DefaultIndex(u"t"), u"Sequential Access Index");
  EXPECT_EQ(IndexNames(u"t"), (std::vector<std::u16string>{u"Sequential Access Index"}));
}

TEST_F(DataDefTest, DropIndexIfExists) {
  Exec(u"CREATE TABLE t (a INT)");
  // IF EXISTS silences a missing index on an existing table.
  Exec(u"DROP INDEX IF EXISTS t.nosuch");
  EXPECT_TRUE(textHas(Error(u"DROP INDEX t.nosuch"), "nosuch"));
  // IF EXISTS does not cover a missing table, which still fails.
  EXPECT_TRUE(textHas(Error(u"DROP INDEX IF EXISTS nosuch.i"), "Unable to open table: \"nosuch\""));
  // The implicit detail index of a foreign key cannot be dropped with DROP INDEX. This table has
  // no such constraint, but the name alone is refused.
  EXPECT_TRUE(textHas(Error(u"DROP INDEX t.\"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m\""),
                       "Can't drop implicit SQL constraint index with DROP INDEX"));
}

TEST_F(DataDefTest, DropTableOfAMasterIsRefusedAndOfADetailCleansTheMaster) {
  Exec(u"CREATE TABLE m (id INT PRIMARY KEY)");
  // The column-level REFERENCES creates a detail index named after the master m.
  Exec(u"CREATE TABLE d (id INT, mid INT REFERENCES m)");
  EXPECT_TRUE(HasIndex(u"d", u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m"));
  EXPECT_TRUE(textHas(Error(u"DROP TABLE m"), "The table \"m\" cannot be dropped. It is referred to from the table \"d\""));
  // The primary key index of m is refused while d refers to it.
  EXPECT_TRUE(textHas(Error(u"DROP INDEX m.\"$SQL$PRIMARYKEY$INDEX#0\""),
                       "Index \"m\".\"$SQL$PRIMARYKEY$INDEX#0\" cannot be dropped. It is being referenced from table \"d\""));
  // Dropping the detail first removes the reference held on m.
  Exec(u"DROP TABLE d");
  EXPECT_FALSE(db->TableExists(u"d"));
  Exec(u"DROP TABLE m");  // nothing refers to it any more
  EXPECT_FALSE(db->TableExists(u"m"));
}

TEST_F(DataDefTest, DropTableIfExistsAndMissingTables) {
  Exec(u"DROP TABLE IF EXISTS nosuch");
  const std::string missing = Error(u"DROP TABLE nosuch");
  // The text includes the position of the table name: "nosuch" starts at character 12 of the
  // statement.
  EXPECT_TRUE(textHas(missing, "Can't DROP table. No such table:\"nosuch\"  at line 1, pos 12")) << missing;
  // A table created and dropped in one batch is gone afterwards.
  Exec(u"CREATE TABLE t (a INT); DROP TABLE t");
  EXPECT_FALSE(db->TableExists(u"t"));
}

}  // namespace
