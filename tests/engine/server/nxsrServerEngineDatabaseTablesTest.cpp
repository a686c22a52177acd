// The database's operations on whole tables, run on real tables of the
// server engine in a folder with files and in an in-memory folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "nxllStreams.h"
#include "nxsrServerEngineCursorTestSupport.h"
#include "plString.h"

namespace {

using nxtest::tableDictionary;

// Converts an engine string to UTF-8 for gtest output and comparisons.
std::string utf8(const nxString& aText) { return platform::toUtf8(aText); }

// A dictionary with an index on the string field "Name".
TnxServerDataDict* nameIndexDictionary() {
  // Field 1 of the plain test dictionary is the string field "Name", which
  // DictionaryOfMapAndFolderTables checks.
  TnxServerDataDict* dict = tableDictionary();
  TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByName", 0, idAll, u"");
  // Adds field number 1 as the only key field of "ByName"; the caller owns the returned
  // dictionary, and Build takes it over.
  platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(1);
  return dict;
}

// Each test runs twice, with the database path "/data/db" and with "#mem"; StartEngine gets the
// parameter as the path.
class DatabaseTablesTest : public nxtest::CursorTestBase, public ::testing::WithParamInterface<const char16_t*> {
 protected:
  void SetUp() override { StartEngine(GetParam()); }
  // The two parameter literals are never empty, so path_[0] is always a real character; a leading
  // '#' means the in-memory folder.
  bool OnDisk() const { return path_[0] != u'#'; }

  // Builds aName through the database (the dictionary taken over).
  TnxResult Build(TnxServerDatabase* aDb, const nxString& aName, TnxServerDataDict* aDict = nullptr,
                  bool aOverWrite = false, const nxString& aPassword = u"", bool aAllowSystem = false) {
    // A null aDict is replaced by tableDictionary(true), and TnxOwned holds whichever dictionary
    // is used for the length of TableBuild.
    TnxOwned<TnxServerDataDict> dict(aDict ? aDict : tableDictionary(true));
    return aDb->TableBuild(aOverWrite, aName, aPassword, dict.get(), tsPersistent, aAllowSystem);
  }
  // Opens a read-write shared cursor and checks the result against aExpected; callers that expect
  // success free the cursor with TnxAbstractServerObject::Free.
  TnxServerTableCursor* OpenTable(TnxServerDatabase* aDb, const nxString& aName, const nxString& aPassword = u"",
                                  TnxResult aExpected = 0) {
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(aDb->CursorOpen(cursor, aName, aPassword, omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr),
              aExpected)
        << utf8(aName);
    return static_cast<TnxServerTableCursor*>(cursor);
  }
  // A set makes comparisons ignore order. When TableGetList fails, that is reported, and whatever
  // the list holds is still returned.
  std::set<std::string> List(TnxServerDatabase* aDb) {
    TnxOwned<platform::TStringList> list(platform::create<platform::TStringList>());
    EXPECT_EQ(aDb->TableGetList(*list), 0);
    std::set<std::string> names;
    for (int i = 0; i < list->count(); ++i) names.insert(utf8(list->strings(i)));
    return names;
  }
  bool Exists(TnxServerDatabase* aDb, const nxString& aName) {
    // exists starts true, so a call that left it untouched would never pass for "missing".
    bool exists = true;
    EXPECT_EQ(aDb->TableExists(aName, u"", exists, true), 0) << utf8(aName);
    return exists;
  }
  void Insert(TnxServerTableCursor* aCursor, std::int32_t aID) {
    // The buffer is cleared, then field 0 is set to aID and the record inserted without a lock;
    // the other fields keep their cleared values.
    std::vector<std::uint8_t> record = RecordOf(aCursor);
    TnxFieldsDescriptor* fields = aCursor->Table()->FieldsDescriptor();
    aCursor->RecordBufferClear(record.data());
    fields->SetRecordField(0, record.data(), &aID);
    ASSERT_EQ(aCursor->RecordInsert(nxltNoLock, record.data(), nullptr), 0);
  }
  std::uint32_t Count(TnxServerDatabase* aDb, const nxString& aName, const nxString& aPassword = u"") {
    TnxServerTableCursor* cursor = OpenTable(aDb, aName, aPassword);
    // ~0u stands for a failed open, so it never equals an expected count; the cursor is freed
    // before the count is returned.
    if (!cursor) return ~0u;
    std::uint32_t count = 0;
    cursor->Table()->RecordEngine()->GetRecordCount(nullptr, count);
    TnxAbstractServerObject::Free(cursor);
    return count;
  }
  // The first string of the table's "$TableName" stream, read from its
  // file when the table is not in use.
  std::string StoredName(const nxString& aName) {
    // Closing inactive tables first makes the lookup read the table from its file, unless a cursor
    // still holds it.
    EXPECT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
    TnxServerBaseTable* table = nullptr;
    bool readOnly = false;
    // The internal lookup (the first trailing flag true) is used, as in the name-verification test
    // of the lookup tests.
    EXPECT_EQ(db_->sdGetTable(table, aName, u"", false, readOnly, true, false), 0) << utf8(aName);
    // The bracketed placeholders can never equal a table name, so a failure shows up as a mismatch
    // in the caller's comparison.
    if (!table) return "<no table>";
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    if (table->Root()->StreamEngine()->ReadNamedStream(nullptr, u"$TableName", *stream) != 0) return "<no stream>";
    // Rewinds after ReadNamedStream has filled the stream, so the reader starts at the first
    // string.
    stream->SetPosition(0);
    TnxReader reader(*stream);
    return utf8(reader.ReadString());
  }
  // Gives the "ByName" key field a collation locale recorded as built under
  // 1033 but now naming 1041 (in the table's file too, when it has one), so
  // that the dictionary requires a pack.
  void MakeStale(const nxString& aName) {
    TnxServerTableCursor* cursor = OpenTable(db_, aName);
    ASSERT_NE(cursor, nullptr);
    TnxServerRootTable* root = cursor->Table()->Root();
    TnxServerDataDict* live = root->Dictionary();
    // The live dictionary is made writable so the key field can be changed in place.
    live->ForceOffReadOnly();
    TnxIndexDescriptor* index = live->IndicesDescriptor()->GetDescriptorFromName(u"ByName");
    ASSERT_NE(index, nullptr);
    TnxLocaleDescriptor* locale =
        platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->KeyFields(0)->AddLocaleDescriptor();
    locale->SetLocale(1033);
    // CheckValid between the two SetLocale calls records 1033 as the built value; the later 1041
    // is what makes them differ.
    locale->CheckValid(true);
    locale->SetLocale(1041);
    // On disk, the changed dictionary is written to the table's stream engine inside a transaction
    // under a content lock, so it is in the file when the table is read again. In memory, it is
    // only set read-only again.
    if (OnDisk()) {
      auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
      ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
      ASSERT_EQ(cursor->sbcBeginContentLock(true, false, false), 0);
      live->WriteToFile(root->StreamEngine(), context->Transaction(), 47501);
      ASSERT_EQ(context->stcTransactionCommit(), 0);
    } else {
      live->ForceOnReadOnly();
    }
    // Checked on the live dictionary while the cursor still holds the table.
    ASSERT_TRUE(live->RequiresPack());
    TnxAbstractServerObject::Free(cursor);
    // Closes the now unused table, so NeedingPack starts from what the folder keeps.
    ASSERT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
  }
  std::vector<std::string> NeedingPack(TnxServerDatabase* aDb) {
    void* found = nullptr;
    // The database's InxAbstractDatabase31000 interface is fetched through CreateInstanceFor on
    // "<Self>". If the query fails, an empty list is returned after the failed expectation.
    EXPECT_EQ(aDb->CreateInstanceFor(u"<Self>", nxAbstractDatabase31000ClassID, nullptr,
                                     InxAbstractDatabase31000::IID, &found),
              nxS_OK);
    if (!found) return {};
    std::vector<std::string> names;
    for (const nxString& name : static_cast<InxAbstractDatabase31000*>(found)->GetTablesNeedingPack())
      names.push_back(utf8(name));
    return names;
  }
};

// A "##" name belongs to one database: other databases do not see it in lists, existence checks or
// opens, and they can build their own table under the same name.
TEST_P(DatabaseTablesTest, DoubleHashTableIsSeenOnlyByItsDatabase) {
  ASSERT_EQ(Build(db_, u"##t"), 0) << utf8(nxtest::pendingMessage());
  TnxServerDatabase* other = NewDatabase();
  EXPECT_EQ(List(db_).count("##t"), 1u);
  EXPECT_EQ(List(other).count("##t"), 0u);
  EXPECT_TRUE(Exists(db_, u"##t"));
  EXPECT_FALSE(Exists(other, u"##t"));
  OpenTable(other, u"##t", u"", nxErrNoSuchTable);
  // The other database's own "##t" is another table.
  ASSERT_EQ(Build(other, u"##t"), 0);
  TnxServerTableCursor* mine = OpenTable(db_, u"##t");
  ASSERT_NE(mine, nullptr);
  Insert(mine, 1);
  TnxAbstractServerObject::Free(mine);
  // The record inserted through db_ is not in other's table of the same name.
  EXPECT_EQ(Count(db_, u"##t"), 1u);
  EXPECT_EQ(Count(other, u"##t"), 0u);
  // Other "#" forms are the folder's.
  ASSERT_EQ(Build(db_, u"###g"), 0);
  EXPECT_TRUE(Exists(other, u"###g"));
}

TEST_P(DatabaseTablesTest, BuildingAnExistingNameIsRefusedOrReplacesIt) {
  ASSERT_EQ(Build(db_, u"##t"), 0);
  ASSERT_EQ(Build(db_, u"plain"), 0);
  struct Row {
    const char16_t* name;
  };
  // Both a database table and a folder table get the same checks.
  for (const Row& row : {Row{u"##t"}, Row{u"plain"}}) {
    SCOPED_TRACE(utf8(row.name));
    // Without overwrite, an existing name is refused.
    EXPECT_EQ(Build(db_, row.name), nxErrTableExists);
    TnxServerTableCursor* cursor = OpenTable(db_, row.name);
    ASSERT_NE(cursor, nullptr);
    Insert(cursor, 7);
    // Overwriting is refused while a cursor holds the table.
    EXPECT_EQ(Build(db_, row.name, nullptr, true), nxErrTableOpen);
    // The open table was left as it was.
    std::uint32_t count = 0;
    cursor->Table()->RecordEngine()->GetRecordCount(nullptr, count);
    EXPECT_EQ(count, 1u);
    TnxAbstractServerObject::Free(cursor);
    // Once the cursor is freed, overwrite replaces the table with an empty one.
    EXPECT_EQ(Build(db_, row.name, nullptr, true), 0);
    EXPECT_EQ(Count(db_, row.name), 0u);
  }
  // An empty name is refused, and a "$" name is refused unless aAllowSystem is true.
  EXPECT_EQ(Build(db_, u""), nxErrInvalidTableName);
  EXPECT_EQ(Build(db_, u"$sys"), nxErrInvalidTableName);
  EXPECT_EQ(Build(db_, u"$sys", nullptr, false, u"", true), 0);
  // A null dictionary is an invalid parameter.
  EXPECT_EQ(db_->TableBuild(false, u"x", u"", nullptr, tsPersistent, false), nxErrInvalidParam);
}

TEST_P(DatabaseTablesTest, RenameRefusesTakenNamesAndRecordsTheNewName) {
  ASSERT_EQ(Build(db_, u"##a"), 0);
  ASSERT_EQ(Build(db_, u"##b"), 0);
  ASSERT_EQ(Build(db_, u"plain"), 0);
  ASSERT_EQ(Build(db_, u"taken"), 0);
  struct Row {
    const char16_t* from;
    const char16_t* to;
    TnxResult result;
  };
  // The rows run in order and build on each other. "##c" exists only after the fourth row, and the
  // last row moves it to "mine", which leaves "##b", "mine", "other" and "taken".
  const Row rows[] = {
      {u"##a", u"##b", nxErrTableExists},    // in the map
      {u"##a", u"plain", nxErrTableExists},  // in the folder
      {u"plain", u"taken", nxErrTableExists},
      {u"##a", u"##c", 0},
      {u"plain", u"other", 0},
      {u"##c", u"mine", 0},  // a database table may take an ordinary name
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(utf8(row.from) + " -> " + utf8(row.to));
    // Every successful rename must raise the structure generation.
    const std::int32_t generation = db_->StructureGeneration();
    EXPECT_EQ(db_->TableRename(row.from, row.to, u""), row.result) << utf8(nxtest::pendingMessage());
    if (row.result != 0) continue;
    // The new name is also written to the table's "$TableName" stream.
    EXPECT_EQ(StoredName(row.to), utf8(row.to));
    EXPECT_FALSE(Exists(db_, row.from));
    EXPECT_TRUE(Exists(db_, row.to));
    EXPECT_GT(db_->StructureGeneration(), generation);
  }
  const std::set<std::string> names = List(db_);
  EXPECT_EQ(names, (std::set<std::string>{"##b", "mine", "other", "taken"}));
  // A name with ':' is refused as a new name, and an empty source name is an unknown table.
  EXPECT_EQ(db_->TableRename(u"other", u"a:b", u""), nxErrInvalidTableName);
  EXPECT_EQ(db_->TableRename(u"", u"x", u""), nxErrNoSuchTable);
}

TEST_P(DatabaseTablesTest, ExistsAnswersFalseForUnknownAndEmptyNames) {
  ASSERT_EQ(Build(db_, u"qbnk", tableDictionary(false, false, {u"qzrecord"})), 0);
  ASSERT_EQ(Build(db_, u"##t"), 0);
  struct Row {
    const char16_t* name;
    bool exists;
  };
  // Unknown roots, unknown children and children of a "##" table all answer false without an
  // error; a known name matches in any letter case.
  const Row rows[] = {{u"", false},         {u"nothere", false},        {u"qbnk", true},
                      {u"QBNK", true},      {u"qbnk:qzrecord", true},   {u"qbnk:nothere", false},
                      {u"##t", true},       {u"##t:child", false},      {u"nothere:child", false}};
  for (const Row& row : rows) EXPECT_EQ(Exists(db_, row.name), row.exists) << utf8(row.name);
  bool exists = true;
  // With the last argument false, a "$" name is refused as invalid instead of being answered.
  EXPECT_EQ(db_->TableExists(u"$sys", u"", exists, false), nxErrInvalidTableName);
}

TEST_P(DatabaseTablesTest, DictionaryOfMapAndFolderTables) {
  ASSERT_EQ(Build(db_, u"##t", tableDictionary(false, false, {u"inner"})), 0);
  ASSERT_EQ(Build(db_, u"plain", tableDictionary(true)), 0);
  // A null dictionary to fill is an invalid parameter.
  EXPECT_EQ(db_->TableGetDictionary(u"plain", u"", nullptr), nxErrInvalidParam);
  for (const char16_t* name : {u"##t", u"plain"}) {
    TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
    ASSERT_EQ(db_->TableGetDictionary(name, u"", dict.get()), 0) << utf8(name);
    // Both the map table and the folder table give back the test dictionary's two fields, with
    // field 1 named "Name".
    EXPECT_EQ(dict->FieldsDescriptor()->FieldCount(), 2);
    EXPECT_EQ(utf8(dict->FieldsDescriptor()->Fields(1)->Name()), "Name");
  }
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  EXPECT_EQ(db_->TableGetDictionary(u"nothere", u"", dict.get()), nxErrNoSuchTable);
  // Nested names are refused for dictionary reads.
  EXPECT_EQ(db_->TableGetDictionary(u"plain:child", u"", dict.get()), nxErrInvalidTableName);
}

TEST_P(DatabaseTablesTest, EachBuiltTableKeepsAGuidOfItsOwn) {
  // The dictionaries' GUIDs are drawn only when something reads them: the
  // stored ones must still be real, differ between tables and stay put.
  ASSERT_EQ(Build(db_, u"one"), 0);
  ASSERT_EQ(Build(db_, u"two"), 0);
  const auto guidOf = [&](const nxString& aName) {
    TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
    EXPECT_EQ(db_->TableGetDictionary(aName, u"", dict.get()), 0) << utf8(aName);
    return dict->Guid();
  };
  const platform::Guid one = guidOf(u"one");
  const platform::Guid two = guidOf(u"two");
  EXPECT_NE(one, platform::Guid{});
  EXPECT_NE(two, platform::Guid{});
  EXPECT_NE(one, two);
  // After the tables are closed, their dictionaries are read again from what the folder keeps, and
  // they must give back the same GUIDs.
  EXPECT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
  EXPECT_EQ(guidOf(u"one"), one);
  EXPECT_EQ(guidOf(u"two"), two);
}

TEST_P(DatabaseTablesTest, ListShowsSystemTablesOnlyWithSystemAccess) {
  ASSERT_EQ(Build(db_, u"plain"), 0);
  ASSERT_EQ(Build(db_, u"$sys", nullptr, false, u"", true), 0);
  ASSERT_EQ(Build(db_, u"##t"), 0);
  // Leaving "$sys" out refuses nothing: the thread's message stays.
  EnxBaseException::SetLastConvertedException(0, u"");
  // Without system access, "$sys" is left out of the list.
  EXPECT_EQ(List(db_), (std::set<std::string>{"##t", "plain"}));
  EXPECT_EQ(utf8(nxtest::pendingMessage()), "");
  // The database option lets "$sys" into the list.
  ASSERT_EQ(db_->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"), 0);
  EXPECT_EQ(List(db_), (std::set<std::string>{"##t", "$sys", "plain"}));
  // The list is cleared first.
  TnxOwned<platform::TStringList> list(platform::create<platform::TStringList>());
  // The stale entry shows that TableGetList does not keep earlier contents.
  list->add(u"stale");
  ASSERT_EQ(db_->TableGetList(*list), 0);
  EXPECT_EQ(list->indexOf(u"stale"), -1);
}

TEST_P(DatabaseTablesTest, ReadOnlyDatabaseRefusesChanges) {
  ASSERT_EQ(Build(db_, u"plain"), 0);
  ASSERT_EQ(Build(db_, u"##t"), 0);
  TnxAbstractDatabase* opened = nullptr;
  // A second database on the same path, opened omReadOnly; every change through it must be
  // refused.
  ASSERT_EQ(db_->Session()->DatabaseOpen(opened, u"Path", path_, nullptr, omReadOnly, smShared, 0), 0);
  auto* readOnly = static_cast<TnxServerDatabase*>(opened);
  TnxOwned<TnxServerDataDict> dict(tableDictionary());
  struct Row {
    const char* what;
    std::function<TnxResult()> call;
  };
  const Row rows[] = {
      {"build", [&] { return readOnly->TableBuild(false, u"new", u"", dict.get(), tsPersistent, false); }},
      {"build ##", [&] { return readOnly->TableBuild(false, u"##new", u"", dict.get(), tsPersistent, false); }},
      {"delete", [&] { return readOnly->TableDelete(u"plain", u""); }},
      {"empty", [&] { return readOnly->TableEmpty(u"plain", u""); }},
      {"rename", [&] { return readOnly->TableRename(u"plain", u"other", u""); }},
      {"password", [&] { return readOnly->TableChangePassword(u"plain", u"", u"pw"); }},
  };
  // Each change, to a map table or a folder table, fails with nxErrDatabaseReadOnly.
  for (const Row& row : rows) EXPECT_EQ(row.call(), nxErrDatabaseReadOnly) << row.what;
  EXPECT_TRUE(Exists(readOnly, u"plain"));
  EXPECT_EQ(List(readOnly).count("new"), 0u);
  std::uint32_t value = 1;
  // Reading the auto-increment value still works through the read-only database.
  EXPECT_EQ(readOnly->TableAutoIncGet(u"plain", u"", value), 0);
}

TEST_P(DatabaseTablesTest, DeleteRemovesMapAndFolderTablesButNotOpenOnes) {
  ASSERT_EQ(Build(db_, u"##t"), 0);
  ASSERT_EQ(Build(db_, u"plain"), 0);
  for (const char16_t* name : {u"##t", u"plain"}) {
    SCOPED_TRACE(utf8(name));
    TnxServerTableCursor* cursor = OpenTable(db_, name);
    // An open cursor blocks deletion.
    EXPECT_EQ(db_->TableDelete(name, u""), nxErrTableOpen);
    TnxAbstractServerObject::Free(cursor);
    const std::int32_t generation = db_->StructureGeneration();
    // A successful delete raises the structure generation.
    EXPECT_EQ(db_->TableDelete(name, u""), 0);
    EXPECT_GT(db_->StructureGeneration(), generation);
    EXPECT_FALSE(Exists(db_, name));
    // Deleting the same name again reports no such table.
    EXPECT_EQ(db_->TableDelete(name, u""), nxErrNoSuchTable);
  }
  EXPECT_TRUE(List(db_).empty());
}

// A database table emptied twice in a row: each time the old table goes
// once, and the new one has its dictionary and password.
TEST_P(DatabaseTablesTest, EmptyingADatabaseTableKeepsDictionaryAndPassword) {
  // The dictionary has a child table "inner", and the table is protected by "secret".
  ASSERT_EQ(Build(db_, u"##t", tableDictionary(true, false, {u"inner"}), false, u"secret"), 0);
  TnxServerTableCursor* cursor = OpenTable(db_, u"##t", u"secret");
  ASSERT_NE(cursor, nullptr);
  Insert(cursor, 1);
  Insert(cursor, 2);
  // Emptying is refused while the cursor holds the table.
  EXPECT_EQ(db_->TableEmpty(u"##t", u"secret"), nxErrTableOpen);
  TnxAbstractServerObject::Free(cursor);
  EXPECT_EQ(Count(db_, u"##t", u"secret"), 2u);
  // A wrong password refuses the empty; only a nonzero result is checked.
  EXPECT_NE(db_->TableEmpty(u"##t", u"wrong"), 0);
  // The second round empties a table that was itself made by emptying, and must find the same
  // properties kept.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(db_->TableEmpty(u"##t", u"secret"), 0);
    cursor = OpenTable(db_, u"##t", u"secret");
    ASSERT_NE(cursor, nullptr);
    std::uint32_t count = 9;
    cursor->Table()->RecordEngine()->GetRecordCount(nullptr, count);
    EXPECT_EQ(count, 0u);
    TnxServerRootTable* root = cursor->Table()->Root();
    EXPECT_EQ(utf8(root->ExtractPassword()), "secret");
    // The replacement is of scope tsTempDatabase and keeps the full name, base name, both fields,
    // the "ByID" index and its one child.
    EXPECT_EQ(root->TableScope(), tsTempDatabase);
    EXPECT_EQ(utf8(root->FullName()), "##t");
    EXPECT_EQ(utf8(root->Dictionary()->BaseName()), "##t");
    EXPECT_EQ(root->Dictionary()->FieldsDescriptor()->FieldCount(), 2);
    EXPECT_NE(root->Dictionary()->IndicesDescriptor()->GetIndexFromName(u"ByID"), -1);
    EXPECT_EQ(root->ChildCount(), 1);
    // One record is inserted per round; the second empty drops the first round's record, so the
    // final count is 1.
    Insert(cursor, 3);
    TnxAbstractServerObject::Free(cursor);
  }
  EXPECT_EQ(Count(db_, u"##t", u"secret"), 1u);
  OpenTable(db_, u"##t", u"wrong", nxErrInvalidPassword);
  EXPECT_EQ(List(db_), (std::set<std::string>{"##t"}));
}

TEST_P(DatabaseTablesTest, EmptyingAFolderTable) {
  ASSERT_EQ(Build(db_, u"plain"), 0);
  TnxServerTableCursor* cursor = OpenTable(db_, u"plain");
  Insert(cursor, 1);
  EXPECT_EQ(db_->TableEmpty(u"plain", u""), nxErrTableOpen);
  TnxAbstractServerObject::Free(cursor);
  EXPECT_EQ(db_->TableEmpty(u"plain", u""), 0);
  EXPECT_EQ(Count(db_, u"plain"), 0u);
  EXPECT_EQ(db_->TableEmpty(u"nothere", u""), nxErrNoSuchTable);
  EXPECT_EQ(db_->TableEmpty(u"a:b", u""), nxErrInvalidTableName);
}

TEST_P(DatabaseTablesTest, AutoIncValueAndPasswordThroughACursor) {
  TnxServerDataDict* dict = tableDictionary(true);
  // Gives the table an auto-increment value before it is built.
  dict->AddAutoIncDescriptor();
  ASSERT_EQ(Build(db_, u"plain", dict), 0);
  TnxServerTableCursor* cursor = OpenTable(db_, u"plain");
  // The value is set through a cursor and read back through the database once the cursor is freed.
  ASSERT_EQ(cursor->AutoIncSet(41), 0);
  TnxAbstractServerObject::Free(cursor);
  std::uint32_t value = 0;
  EXPECT_EQ(db_->TableAutoIncGet(u"plain", u"", value), 0);
  EXPECT_EQ(value, 41u);
  EXPECT_EQ(db_->TableAutoIncGet(u"nothere", u"", value), nxErrNoSuchTable);
  // A failed lookup sets the output to 0, overwriting the 41 from the earlier read.
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(db_->TableChangePassword(u"nothere", u"", u"pw"), nxErrNoSuchTable);
  EXPECT_EQ(db_->TableChangePassword(u"a:b", u"", u"pw"), nxErrInvalidTableName);
}

// After a changed password the next open needs the new one, of a table
// still open and of one read again from its file.
TEST_P(DatabaseTablesTest, ChangedPasswordIsTheOneTheNextOpenNeeds) {
  for (const char16_t* name : {u"##t", u"plain"}) {
    SCOPED_TRACE(utf8(name));
    // The same steps run for a "##" table and for a folder table.
    ASSERT_EQ(Build(db_, name, tableDictionary(true), false, u"old"), 0) << utf8(nxtest::pendingMessage());
    EXPECT_EQ(db_->TableChangePassword(name, u"wrong", u"new"), nxErrInvalidPassword);
    ASSERT_EQ(db_->TableChangePassword(name, u"old", u"new"), 0) << utf8(nxtest::pendingMessage());
    // The first pass opens the table while it is still kept in memory; the second closes inactive
    // tables first, so the password is read again.
    for (const bool reread : {false, true}) {
      SCOPED_TRACE(reread);
      if (reread) {
        ASSERT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
      }
      OpenTable(db_, name, u"old", nxErrInvalidPassword);
      TnxServerTableCursor* cursor = OpenTable(db_, name, u"new");
      ASSERT_NE(cursor, nullptr);
      // Each pass inserts a different ID, so both records remain and the count is 2.
      Insert(cursor, reread ? 2 : 1);
      TnxAbstractServerObject::Free(cursor);
    }
    EXPECT_EQ(Count(db_, name, u"new"), 2u);
  }
}

// Adding an index writes the dictionary of a "##" table to its unnamed
// file; the database and its users still see the table's own name.
TEST_P(DatabaseTablesTest, DatabaseTableKeepsItsNameAfterAnAddedIndex) {
  ASSERT_EQ(Build(db_, u"##t"), 0);
  // holder keeps alive the dictionary that owns the "ByName" descriptor while TableAddIndex uses
  // it.
  TnxOwned<TnxServerDataDict> holder(nameIndexDictionary());
  TnxIndexDescriptor* byName = holder->IndicesDescriptor()->GetDescriptorFromName(u"ByName");
  ASSERT_EQ(db_->TableAddIndex(u"##t", u"", byName, false), 0) << utf8(nxtest::pendingMessage());
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  ASSERT_EQ(db_->TableGetDictionary(u"##t", u"", dict.get()), 0);
  // The dictionary read back still has the base name "##t" and has gained the index.
  EXPECT_EQ(utf8(dict->BaseName()), "##t");
  EXPECT_NE(dict->IndicesDescriptor()->GetIndexFromName(u"ByName"), -1);
  TnxServerTableCursor* cursor = OpenTable(db_, u"##t");
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(utf8(cursor->Table()->Root()->Dictionary()->BaseName()), "##t");
  TnxAbstractServerObject::Free(cursor);
}

TEST_P(DatabaseTablesTest, TablesNeedingPackWithAndWithoutSystemAccess) {
  ASSERT_EQ(Build(db_, u"plain", nameIndexDictionary()), 0);
  ASSERT_EQ(Build(db_, u"stale", nameIndexDictionary()), 0);
  // "$stale" is a system table, so it can be built only with aAllowSystem.
  ASSERT_EQ(Build(db_, u"$stale", nameIndexDictionary(), false, u"", true), 0);
  ASSERT_EQ(Build(db_, u"##stale", nameIndexDictionary()), 0);
  // Newly built tables do not need a pack.
  EXPECT_TRUE(NeedingPack(db_).empty());
  MakeStale(u"stale");
  MakeStale(u"$stale");
  MakeStale(u"##stale");
  // The result is sorted because its order is not fixed. Without system access, "$stale" is left
  // out.
  std::vector<std::string> names = NeedingPack(db_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"##stale", "stale"}));
  ASSERT_EQ(db_->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"), 0);
  names = NeedingPack(db_);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"##stale", "$stale", "stale"}));
  // Another database sees the folder's tables only.
  EXPECT_EQ(NeedingPack(NewDatabase()), (std::vector<std::string>{"stale"}));
}

TEST_P(DatabaseTablesTest, IterationVisitsEveryDictionaryOnce) {
  ASSERT_EQ(Build(db_, u"plain"), 0);
  ASSERT_EQ(Build(db_, u"busy", tableDictionary(false, false, {u"inner"})), 0);
  ASSERT_EQ(Build(db_, u"##mine"), 0);
  ASSERT_EQ(Build(db_, u"$sys", nullptr, false, u"", true), 0);
  // The child cursor keeps "busy" open. The iteration then meets one open table and closed ones,
  // and must still visit each root once and never the child on its own.
  TnxServerTableCursor* busy = OpenTable(db_, u"busy:inner");
  ASSERT_NE(busy, nullptr);
  struct Row {
    bool allowSystem;
    std::set<std::string> names;
  };
  for (const Row& row : {Row{false, {"##mine", "busy", "plain"}}, Row{true, {"##mine", "$sys", "busy", "plain"}}}) {
    std::map<std::string, int> visits;
    int cookie = 0;
    // The callback checks that the cookie comes back unchanged and that each dictionary has the
    // two test fields.
    const TnxIteratorResult result = db_->sdIterateDictionaries(
        [&](TnxDataDictionary* aDict, const nxString& aName, void* aCookie) {
          EXPECT_EQ(aCookie, &cookie);
          EXPECT_EQ(aDict->FieldsDescriptor()->FieldCount(), 2);
          ++visits[utf8(aName)];
          return irContinue;
        },
        row.allowSystem, false, &cookie);
    // When every callback returns irContinue, the whole iteration answers irContinue.
    EXPECT_EQ(result, irContinue);
    std::set<std::string> seen;
    for (const auto& [name, count] : visits) {
      EXPECT_EQ(count, 1) << name;
      seen.insert(name);
    }
    EXPECT_EQ(seen, row.names);
  }
  int calls = 0;
  // irStop from the first callback ends the iteration at once, and it becomes the iteration's
  // answer.
  EXPECT_EQ(db_->sdIterateDictionaries(
                [&](TnxDataDictionary*, const nxString&, void*) {
                  ++calls;
                  return irStop;
                },
                false, false, nullptr),
            irStop);
  EXPECT_EQ(calls, 1);
  TnxAbstractServerObject::Free(busy);
}

// Hears the table and transaction actions of one object as "<tag> <action>
// before|after"; answers aRefusal to the before of aRefused.
class ActionListener : public TnxBaseEngineExtender {
 public:
  // Registers for the six actions on aObject. log_ refers to the caller's vector, which must
  // outlive the listener.
  ActionListener(TnxExtendableServerObject* aObject, std::string aTag, std::vector<std::string>& aLog)
      : TnxBaseEngineExtender(nullptr, aObject,
                              TnxEngineActions{eaTableBuild, eaTableDelete, eaTableEmpty, eaTransactionStart,
                                               eaTransactionCommit, eaTransactionRollback}),
        tag_(std::move(aTag)),
        log_(aLog) {}
  // Only the before of the refused action returns refusal; every after and every other action
  // returns 0.
  TnxResult Notify(TnxEngineAction aAction, bool aBefore, TnxEngineArgs) override {
    log_.push_back(tag_ + " " + name(aAction) + (aBefore ? " before" : " after"));
    return aBefore && aAction == refused ? refusal : 0;
  }
  // With refusal at 0, the default refused action refuses nothing.
  TnxEngineAction refused = eaTableBuild;
  TnxResult refusal = 0;

 private:
  static const char* name(TnxEngineAction aAction) {
    switch (aAction) {
      case eaTableBuild:
        return "build";
      case eaTableDelete:
        return "delete";
      case eaTableEmpty:
        return "empty";
      case eaTransactionStart:
        return "start";
      case eaTransactionCommit:
        return "commit";
      case eaTransactionRollback:
        return "rollback";
      default:
        return "other";
    }
  }
  std::string tag_;
  std::vector<std::string>& log_;
};

TEST_P(DatabaseTablesTest, ExtendersHearBuildDeleteEmptyAndTransactionsAndCanRefuseThem) {
  std::vector<std::string> log;
  // One listener each on the database, its folder and its transaction context, all writing to one
  // log.
  auto* database = platform::create<ActionListener>(db_, "db", log);
  auto* folder = platform::create<ActionListener>(db_->Folder(), "folder", log);
  auto* context = platform::create<ActionListener>(static_cast<TnxServerTransContext*>(db_->TransContext()),
                                                   "context", log);
  using Log = std::vector<std::string>;
  ASSERT_EQ(Build(db_, u"heard"), 0);
  // The database's before and after wrap the folder's before and after.
  EXPECT_EQ(log, (Log{"db build before", "folder build before", "folder build after", "db build after"}));
  log.clear();
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  TnxServerTableCursor* cursor = OpenTable(db_, u"heard");
  Insert(cursor, 1);
  ASSERT_EQ(db_->TransactionCommit(), 0);
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  Insert(cursor, 2);
  ASSERT_EQ(db_->TransactionRollback(), 0);
  TnxAbstractServerObject::Free(cursor);
  // Transactions are heard only by the context listener, a start and its end each with a before
  // and an after.
  EXPECT_EQ(log, (Log{"context start before", "context start after", "context commit before", "context commit after",
                      "context start before", "context start after", "context rollback before",
                      "context rollback after"}));
  // The committed record stays and the rolled-back one is gone.
  EXPECT_EQ(Count(db_, u"heard"), 1u);
  log.clear();
  ASSERT_EQ(db_->TableEmpty(u"heard", u""), 0);
  ASSERT_FALSE(log.empty());
  // The database's notices come first and last; in between, only the folder's after is required,
  // and the rest of the order is left open.
  EXPECT_EQ(log.front(), "db empty before");
  EXPECT_EQ(log.back(), "db empty after");
  EXPECT_NE(std::find(log.begin(), log.end(), "folder empty after"), log.end());
  EXPECT_EQ(Count(db_, u"heard"), 0u);
  log.clear();
  ASSERT_EQ(db_->TableDelete(u"heard", u""), 0);
  // The folder's temporary table (in memory) is only freed: no after of its own.
  const Log deleted = OnDisk() ? Log{"db delete before", "folder delete before", "folder delete after", "db delete after"}
                               : Log{"db delete before", "folder delete before", "db delete after"};
  EXPECT_EQ(log, deleted);

  // A refusal before the action is the operation's answer; nothing happens
  // and nobody hears an after.
  constexpr TnxResult kRefusal = 9999;
  ASSERT_EQ(Build(db_, u"kept"), 0);
  TnxServerTableCursor* filler = OpenTable(db_, u"kept");
  Insert(filler, 1);
  TnxAbstractServerObject::Free(filler);
  struct Refused {
    const char* what;
    ActionListener* listener;
    TnxEngineAction action;
    std::function<TnxResult()> run;
    std::function<bool()> unchanged;
  } refusals[] = {
      {"database build", database, eaTableBuild, [&] { return Build(db_, u"never"); }, [&] { return !Exists(db_, u"never"); }},
      {"folder build", folder, eaTableBuild, [&] { return Build(db_, u"never"); }, [&] { return !Exists(db_, u"never"); }},
      {"delete", database, eaTableDelete, [&] { return db_->TableDelete(u"kept", u""); }, [&] { return Exists(db_, u"kept"); }},
      {"empty", database, eaTableEmpty, [&] { return db_->TableEmpty(u"kept", u""); },
       [&] { return Count(db_, u"kept") == 1u; }},
      {"transaction start", context, eaTransactionStart, [&] { return db_->TransactionStart(false, false); },
       [&] {
         std::int32_t level = -5;
         // TransactionGetLevel reports no transaction, so the refused start began none.
         return db_->TransactionGetLevel(level) == nxErrNoTransaction;
       }},
  };
  // Each row sets its refusal and then sets it back to 0, so later rows meet only their own
  // refusal.
  for (const Refused& r : refusals) {
    SCOPED_TRACE(r.what);
    r.listener->refused = r.action;
    r.listener->refusal = kRefusal;
    log.clear();
    EXPECT_EQ(r.run(), kRefusal);
    EXPECT_TRUE(r.unchanged());
    // No line in the log may be an after once the before was refused.
    for (const std::string& line : log) EXPECT_EQ(line.find(" after"), std::string::npos) << line;
    r.listener->refusal = 0;
  }
  // The listeners made by platform::create are freed at the end of the test.
  for (ActionListener* listener : {database, folder, context}) platform::TObject::free(listener);
}

// Runs every test on "/data/db" and on "#mem", named OnDisk and InMemory by the leading '#'.
INSTANTIATE_TEST_SUITE_P(Folder, DatabaseTablesTest, ::testing::Values(u"/data/db", u"#mem"),
                         [](const ::testing::TestParamInfo<const char16_t*>& aInfo) {
                           return aInfo.param[0] == u'#' ? std::string("InMemory") : std::string("OnDisk");
                         });

}  // namespace
