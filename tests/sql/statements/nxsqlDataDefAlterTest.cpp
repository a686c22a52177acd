// ALTER TABLE from SQL text on the real server.
#include "nxsqlDataDefTestSupport.h"

namespace {

// Column b carries a UNIQUE index, so the RESTRICT rename is refused and the field list stays a,
// b. The IGNORE rename then goes through despite that index and yields a, c.
TEST_F(DataDefTest, RenamingAnIndexedColumnNeedsNoRestrict) {
  Exec(u"CREATE TABLE t (a INT, b INT UNIQUE)");
  // The expected text names the index the UNIQUE column got, with unique counter #0.
  const std::string refused = Error(u"ALTER TABLE t ALTER COLUMN b RENAME TO c RESTRICT");
  EXPECT_TRUE(textHas(refused, "The column \"b\" cannot be renamed. It is referred to from the index "
                                "\"Index: $SQL$UNIQUE$INDEX#0"))
      << refused;
  // The refused rename changed nothing in the dictionary.
  EXPECT_EQ(FieldNames(u"t"), (std::vector<std::u16string>{u"a", u"b"}));
  Exec(u"ALTER TABLE t ALTER COLUMN b RENAME TO c IGNORE");
  EXPECT_EQ(FieldNames(u"t"), (std::vector<std::u16string>{u"a", u"c"}));
}

// Covers three cases: a DROP with or without COLUMN is refused for an indexed column, a missing
// column fails unless IF EXISTS is given, and the only column of a table can never be dropped.
TEST_F(DataDefTest, DroppingColumns) {
  Exec(u"CREATE TABLE t (a INT, b INT UNIQUE)");
  EXPECT_TRUE(textHas(Error(u"ALTER TABLE t DROP b"),
                       "The column \"b\" cannot be dropped. It is referred to from the index"));
  // The missing column is reported qualified by its table, as "t"."z".
  EXPECT_TRUE(textHas(Error(u"ALTER TABLE t DROP COLUMN z"), "Column \"t\".\"z\" not found"));
  // With IF EXISTS the same missing column is not an error.
  Exec(u"ALTER TABLE t DROP COLUMN IF EXISTS z");
  // Column a has no index, so the plain DROP succeeds and leaves only b.
  Exec(u"ALTER TABLE t DROP a");
  EXPECT_EQ(FieldNames(u"t"), (std::vector<std::u16string>{u"b"}));
  Exec(u"CREATE TABLE one (a INT)");
  // Table one has a single column, and dropping it would leave a descriptor with no fields.
  const std::string last = Error(u"ALTER TABLE one DROP a");
  EXPECT_TRUE(textHas(last, "The table descriptor requires a minimum of one column definition")) << last;
  // The message must also carry the literal 10003.
  EXPECT_TRUE(textHas(last, "10003")) << last;
}

// Widening to 20 keeps both rows. Narrowing to 3 would cut "abcdef" (6 characters), so it fails
// and leaves the rows as they were. WITH BESTFIT cuts it to "abc", while "12" already fits.
TEST_F(DataDefTest, CastKeepsTheRowsFailsOnLossAndPassesWithBestFit) {
  Exec(u"CREATE TABLE t (a VARCHAR(10))");
  Insert(u"t", u"a", {u"12", u"abcdef"});
  Exec(u"ALTER TABLE t ALTER a CAST AS VARCHAR(20) IGNORE");
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::u16string>{u"12", u"abcdef"}));
  // The cast's failure must be reported, not silently applied.
  EXPECT_FALSE(Error(u"ALTER TABLE t ALTER a CAST AS VARCHAR(3) IGNORE").empty()) << "a value would be cut";
  // The failed narrowing left both values whole.
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::u16string>{u"12", u"abcdef"}));
  Exec(u"ALTER TABLE t ALTER a CAST AS VARCHAR(3) IGNORE WITH BESTFIT");
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::u16string>{u"12", u"abc"}));
}

// A bad COLLATE is caught before the cast changes the column or its rows.
TEST_F(DataDefTest, CastWithAnUnknownCollationLeavesTheTableAlone) {
  Exec(u"CREATE TABLE t (a VARCHAR(10))");
  Insert(u"t", u"a", {u"x"});
  const std::string message = Error(u"ALTER TABLE t ALTER a CAST AS VARCHAR(20) COLLATE 'nosuch' IGNORE");
  EXPECT_TRUE(textHas(message, "Invalid collation name:nosuch")) << message;
  auto d = Dictionary(u"t");
  ASSERT_TRUE(d);
  // fdUnits is still 10, not the 20 the cast asked for, so no part of the new type was stored.
  EXPECT_EQ(d->FieldsDescriptor()->Fields(0)->fdUnits, 10);
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::u16string>{u"x"}));
}

// Each case adds a key and drops it again, either through the generated index name or through the
// constraint name given. The same generated index name appears either way.
TEST_F(DataDefTest, AddedKeysAreNamedAndDropByIndexOrConstraintName) {
  struct Case {
    const char16_t* add;
    const char16_t* drop;
    const char16_t* index;
  };
  // ADD PRIMARY KEY expects an index name ending in a bare "#", while CREATE TABLE primary keys
  // elsewhere end in "#0". A named constraint still gets the generated index name.
  const Case cases[] = {
      {u"ALTER TABLE t ADD PRIMARY KEY (a)", u"ALTER TABLE t DROP CONSTRAINT \"$SQL$PRIMARYKEY$INDEX#\"",
       u"$SQL$PRIMARYKEY$INDEX#"},
      {u"ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (a)", u"ALTER TABLE t DROP CONSTRAINT pk",
       u"$SQL$PRIMARYKEY$INDEX#"},
      {u"ALTER TABLE t ADD UNIQUE (a, b)", u"ALTER TABLE t DROP CONSTRAINT \"$SQL$UNIQUE$INDEX#0\"",
       u"$SQL$UNIQUE$INDEX#0"},
      {u"ALTER TABLE t ADD CONSTRAINT u UNIQUE (b)", u"ALTER TABLE t DROP CONSTRAINT u", u"$SQL$UNIQUE$INDEX#0"},
  };
  Exec(u"CREATE TABLE t (a INT, b INT)");
  // All cases share one table, so each drop must free its name before the next add reuses unique
  // counter 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.add));
    // A failing add statement shows up in the failure output through the trace above.
    Exec(c.add);
    EXPECT_TRUE(HasIndex(u"t", c.index));
    Exec(c.drop);
    EXPECT_FALSE(HasIndex(u"t", c.index));
  }
  // This unique key on a stays in place for the rest of the test.
  Exec(u"ALTER TABLE t ADD UNIQUE (a)");
  // A second UNIQUE over the same column set is refused.
  EXPECT_TRUE(textHas(Error(u"ALTER TABLE t ADD UNIQUE (a)"),
                       "Table t already has a unique constraint with this set of columns"));
  Exec(u"ALTER TABLE t ADD COLUMN c INT UNIQUE");
  // Counter #0 is held by the unique key on a, so the new column's index takes #1.
  EXPECT_TRUE(HasIndex(u"t", u"$SQL$UNIQUE$INDEX#1")) << "the lowest free counter";
  // The message quotes the constraint name it could not find.
  EXPECT_TRUE(textHas(Error(u"ALTER TABLE t DROP CONSTRAINT nosuch"), "No such constraint found:\"nosuch\""));
  // IF EXISTS turns the missing-constraint error into a no-op.
  Exec(u"ALTER TABLE t DROP CONSTRAINT IF EXISTS nosuch");
}

// Dropping the foreign key constraint on the detail removes its detail index and frees the master
// from the reference, so m can then be dropped.
TEST_F(DataDefTest, DropConstraintOfAForeignKeyCleansBothTables) {
  Exec(u"CREATE TABLE m (id INT PRIMARY KEY)");
  Exec(u"CREATE TABLE d (id INT, mid INT, CONSTRAINT fk FOREIGN KEY (mid) REFERENCES m)");
  // While fk exists, the master table cannot be dropped.
  EXPECT_TRUE(textHas(Error(u"DROP TABLE m"), "referred to from the table \"d\""));
  Exec(u"ALTER TABLE d DROP CONSTRAINT fk");
  // The detail index name carries a counter and the master table's name.
  EXPECT_FALSE(HasIndex(u"d", u"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m"));
  Exec(u"DROP TABLE m");  // the master side went too
  EXPECT_FALSE(db->TableExists(u"m"));
}

TEST_F(DataDefTest, AddedUniqueColumnTooWideForAKeyFailsTheStatement) {
  Exec(u"CREATE TABLE t (a INT)");
  // A unique VARCHAR(8000) is rejected as too wide for an index key.
  const std::string message = Error(u"ALTER TABLE t ADD COLUMN w VARCHAR(8000) UNIQUE");
  EXPECT_TRUE(textHas(message, "too wide")) << message;
  // The failed statement left no half-made unique index behind.
  EXPECT_FALSE(HasIndex(u"t", u"$SQL$UNIQUE$INDEX#0"));
}

TEST_F(DataDefTest, AddedPrimaryKeyColumnRefusesASecondPrimaryKey) {
  Exec(u"CREATE TABLE t (a INT PRIMARY KEY)");
  // The added column's PRIMARY KEY clashes with the one a already has.
  const std::string message = Error(u"ALTER TABLE t ADD COLUMN b INT PRIMARY KEY");
  EXPECT_TRUE(textHas(message, "Table t already has a primary key")) << message;
}

TEST_F(DataDefTest, TableRenameAndDescriptions) {
  Exec(u"CREATE TABLE t (a INT); CREATE TABLE u (a INT)");
  // Renaming t to a name already taken by u fails, and t stays.
  const std::string taken = Error(u"ALTER TABLE t RENAME TO u IGNORE");
  EXPECT_FALSE(taken.empty()) << "the server's code comes back as the statement's result";
  EXPECT_TRUE(db->TableExists(u"t"));
  // Renaming to a free name moves the table, so only v exists afterwards.
  Exec(u"ALTER TABLE t RENAME TO v IGNORE");
  EXPECT_TRUE(db->TableExists(u"v"));
  EXPECT_FALSE(db->TableExists(u"t"));
  // The table description takes TO, while the column description below is given without it.
  Exec(u"ALTER TABLE v SET DESCRIPTION TO 'renamed'");
  Exec(u"ALTER TABLE v ALTER a SET DESCRIPTION 'the column'");
  auto d = Dictionary(u"v");
  ASSERT_TRUE(d);
  // Field 0 is a, the only column, and only its description is checked.
  EXPECT_EQ(d->FieldsDescriptor()->Fields(0)->fdDesc, u"the column");
}

TEST_F(DataDefTest, RequiredFlagOnAndOff) {
  Exec(u"CREATE TABLE t (a INT)");
  // ADD and DROP CONSTRAINT NOT NULL switch the field's fdRequired flag on and off.
  Exec(u"ALTER TABLE t ALTER a ADD CONSTRAINT NOT NULL");
  EXPECT_TRUE(Dictionary(u"t")->FieldsDescriptor()->Fields(0)->fdRequired);
  Exec(u"ALTER TABLE t ALTER a DROP CONSTRAINT NOT NULL");
  EXPECT_FALSE(Dictionary(u"t")->FieldsDescriptor()->Fields(0)->fdRequired);
}

}  // namespace

namespace {

TEST_F(DataDefTest, AddedColumnCheckIsApplied) {
  Exec(u"CREATE TABLE t (a INT)");
  Exec(u"ALTER TABLE t ADD COLUMN x INT CHECK (x > 0)");
  // A CHECK on an added column is stored under the default name $SQL$DEFAULTCHECK.
  EXPECT_EQ(CheckNames(u"t"), (std::vector<std::u16string>{u"$SQL$DEFAULTCHECK"}));
  // The stored text keeps the leading space from after the opening parenthesis.
  EXPECT_EQ(sqltest::u8(CheckText(u"t", u"$SQL$DEFAULTCHECK")), " x > 0");
  // Rows are tested against it once CHECK conditions run from their text.
  const std::string invalid = Error(u"ALTER TABLE t ADD COLUMN y VARCHAR(9) CHECK (CONTAINS(y, 'x'))");
  // The CONTAINS check is rejected, and no column y is added.
  EXPECT_TRUE(textHas(invalid, "The check condition")) << invalid;
  EXPECT_EQ(FieldNames(u"t"), (std::vector<std::u16string>{u"a", u"x"})) << "refused before anything changed";
}

TEST_F(DataDefTest, DropConstraintOfACheckRemovesOnlyThatCheck) {
  // c1 and c2 are column checks, and b also owns unique index #0.
  Exec(u"CREATE TABLE t (a INT CONSTRAINT c1 CHECK (a > 0), b INT CONSTRAINT c2 CHECK (b > 0) UNIQUE)");
  Exec(u"ALTER TABLE t DROP CONSTRAINT c1");
  // Only c1 goes. Check c2 and the unique index on b are untouched.
  EXPECT_EQ(CheckNames(u"t"), (std::vector<std::u16string>{u"c2"}));
  EXPECT_TRUE(HasIndex(u"t", u"$SQL$UNIQUE$INDEX#0"));
  Exec(u"ALTER TABLE t ADD CONSTRAINT c3 CHECK (a < 100)");
  // The new table check is listed after c2.
  EXPECT_EQ(CheckNames(u"t"), (std::vector<std::u16string>{u"c2", u"c3"}));
}

TEST_F(DataDefTest, DefaultsAndAutoIncSettings) {
  Exec(u"CREATE TABLE t (id AUTOINC, a INT)");
  Exec(u"ALTER TABLE t ALTER a SET DEFAULT 5");
  // Setting the next AUTOINC value to NULL leaves the counter alone, so the first row below still
  // gets id 1.
  Exec(u"ALTER TABLE t SET NEXT AUTOINC TO NULL");  // changes nothing
  // The first row takes id 1 and the default 5.
  Exec(u"INSERT INTO t (a) VALUES (DEFAULT)");
  Exec(u"ALTER TABLE t SET NEXT AUTOINC TO 100");
  Exec(u"ALTER TABLE t ALTER a DROP DEFAULT");
  // The second row takes id 100 and, with the default dropped, no value, which reads back as an
  // empty string.
  Exec(u"INSERT INTO t (a) VALUES (DEFAULT)");
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::u16string>{u"1", u"100"}));
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::u16string>{u"5", u""}));
}

}  // namespace

namespace {

TEST_F(DataDefTest, AnImplicitSelfReferenceRefersToThePrimaryKey) {
  Exec(u"CREATE TABLE t (code INT UNIQUE, id INT PRIMARY KEY, parent INT)");
  // REFERENCES t without a column list binds parent to the primary key id, not to the unique
  // column code.
  Exec(u"ALTER TABLE t ADD CONSTRAINT up FOREIGN KEY (parent) REFERENCES t");
  Exec(u"INSERT INTO t VALUES (1, 10, NULL)");
  Exec(u"INSERT INTO t VALUES (2, 20, 10)");  // parent names an id, not a code
  // Value 1 exists as a code but not as an id, so the child row is refused.
  EXPECT_FALSE(Error(u"INSERT INTO t VALUES (3, 30, 1)").empty()) << "no id 1";
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::u16string>{u"10", u"20"}));
  // The master side restricts by id too: the row with id 10 has a child.
  TnxTable* table = platform::create<TnxTable>(nullptr);
  table->SetDatabase(db);
  table->SetTableName(u"t");
  table->Open();
  // The first row is expected to be id 10, checked on the next line.
  table->First();
  EXPECT_EQ(table->FieldByName(u"id")->AsString(), u"10");
  // Row 10 is the parent of row 20, so deleting it throws.
  EXPECT_ANY_THROW(table->Delete());
  table->Close();
  platform::TObject::free(table);
  // The refused delete removed no row.
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::u16string>{u"10", u"20"}));
  // The primary key index serves the self-reference, so it cannot be dropped. The unique index on
  // code has no such tie.
  const std::string refused = Error(u"DROP INDEX t.\"$SQL$PRIMARYKEY$INDEX#0\"");
  EXPECT_TRUE(textHas(refused, "cannot be dropped")) << refused;
  Exec(u"DROP INDEX t.\"$SQL$UNIQUE$INDEX#0\"");
  EXPECT_FALSE(HasIndex(u"t", u"$SQL$UNIQUE$INDEX#0"));
}

}  // namespace
