// The table component over the in-process engine: the application's use,
// opening with the read-only fallback, creating tables from field and index
// definitions, adding and deleting indices and the maintenance operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestWatchdog.h"
#include "nxsdQuestionBank.h"
#include "nxdb.h"
#include "plOs.h"

namespace {

using namespace platform;

// Fixture for the table tests. It takes a database from the test kit, and the destructor frees
// every table made through Table, newest first.
class ClientTable : public ::testing::Test {
 protected:
  ClientTable() {
    nxdbConversionInitialize();
    // The poll interval is changed for the whole class through a static setter. The destructor
    // restores 250, so the change does not carry into other tests.
    TnxTable::SetTaskPollInterval(1);
    db = kit.Database();
  }
  ~ClientTable() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) TObject::free(*it);
    TnxTable::SetTaskPollInterval(250);
    nxdbConversionFinalize();
  }

  // Returns a closed table component on aDb or, when aDb is null, on the fixture's db. tables_
  // keeps ownership.
  TnxTable* Table(const nxString& aName, TnxDatabase* aDb = nullptr) {
    auto* t = create<TnxTable>(nullptr);
    tables_.push_back(t);
    t->SetDatabase(aDb ? aDb : db);
    t->SetTableName(aName);
    return t;
  }

  // A table "ID" (Integer), "Name" (String 20), "Note" (String 10) with the
  // index "ByID" on ID (primary, unique) and "ByName" on Name, case-insensitive.
  TnxTable* Defined(const nxString& aName) {
    TnxTable* t = Table(aName);
    // Field numbers follow the order of adding: ID is 0, Name is 1 and Note is 2. The KeyCase
    // table relies on these numbers.
    t->FieldDefs().Add(u"ID", ftInteger);
    t->FieldDefs().Add(u"Name", ftString, 20);
    t->FieldDefs().Add(u"Note", ftString, 10);
    // ixPrimary makes ByID the default index and ixUnique gives it idNone. ByName has no ixUnique,
    // so it gets idAll, as the creation test checks.
    t->IndexDefs().Add(u"ByID", u"ID", {ixPrimary, ixUnique});
    t->IndexDefs().Add(u"ByName", u"Name", {ixCaseInsensitive});
    return t;
  }

  // The stored layout of aName.
  TnxOwned<TnxDataDictionary> Dictionary(const nxString& aName) {
    // Opens db and leaves it open, then reads aName's stored layout into a new dictionary that the
    // caller owns.
    db->Open();
    TnxOwned<TnxDataDictionary> dict(create<TnxDataDictionary>());
    db->GetDataDictionary(aName, u"", dict.get());
    return dict;
  }

  // Returns names in the dictionary's index order, or an empty list when the dictionary has no
  // indices descriptor.
  static std::vector<std::string> IndexNames(TnxDataDictionary* aDict) {
    std::vector<std::string> names;
    if (TnxMainIndicesDescriptor* indices = aDict->IndicesDescriptor())
      for (std::int32_t i = 0; i < indices->IndexCount(); ++i) names.push_back(toUtf8(indices->Indices(i)->Name()));
    return names;
  }

  static TnxCompKeyDescriptor* KeyOf(TnxDataDictionary* aDict, const nxString& aIndex) {
    TnxIndexDescriptor* index = aDict->IndicesDescriptor()->GetDescriptorFromName(aIndex);
    // Returns null for an unknown index name, and also when objectAs finds that the key descriptor
    // is not a composite key.
    return index ? objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor()) : nullptr;
  }

  // Creates aName as Defined gives it, with rows 1..aCount named "N<ID>"
  // and notes "<ID mod 3>".
  void Fill(const nxString& aName, std::int32_t aCount, const nxString& aPassword = u"") {
    TnxTable* maker = Defined(aName);
    maker->SetPassword(aPassword);
    // The table is created through the component, and the rows are then inserted through a raw
    // cursor opened with the same password.
    maker->CreateTable();
    db->Open();
    TnxAbstractCursor* c = nullptr;
    ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, aName, aPassword, omReadWrite, smShared, 0, u"", -1, false, {}, 500,
                                                 nullptr),
              0u);
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
    for (std::int32_t id = 1; id <= aCount; ++id) {
      fields->InitRecord(rec.data());
      fields->SetRecordField(0, rec.data(), &id);
      // Names are "N" plus the decimal id, and notes are id mod 3. For example, id 12 gives Name
      // "N12" and Note "0", so the notes cycle through "1", "2", "0".
      fields->fsdSetFieldByIndexAsVariant(rec.data(), 1, Variant(u"N" + ToU16(std::to_string(id))));
      fields->fsdSetFieldByIndexAsVariant(rec.data(), 2, Variant(ToU16(std::to_string(id % 3))));
      ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    TObject::free(c);
  }
  // Widens each byte into one character. This is correct only for ASCII input such as the digits
  // from std::to_string.
  static nxString ToU16(const std::string& a) { return nxString(a.begin(), a.end()); }
  static std::int32_t ID(TnxTable* aTable) { return aTable->FieldByName(u"ID")->AsInteger(); }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;

 private:
  std::vector<TnxTable*> tables_;
};

TEST_F(ClientTable, CreateTableBuildsFieldsAndIndicesFromTheDefinitions) {
  TnxTable* t = Defined(u"T");
  // The field list ends with a semicolon. The check at the end expects exactly two key fields, so
  // the empty trailing entry adds none.
  t->IndexDefs().Add(u"ByNoteDesc", u"Note;ID;", {});
  t->IndexDefs().Items(2).SetDescFields(u"note");
  // Note is named here in several letter cases, which the check below shows still applies to the
  // Note key field. Note is the first field of ByNoteDesc, so that key field is descending and
  // ignores case.
  t->IndexDefs().Items(2).SetCaseInsFields(u"NOTE;Note");
  t->CreateTable();
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"T");
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  ASSERT_EQ(fields->FieldCount(), 3);
  EXPECT_EQ(fields->Fields(0)->GetFieldType(), nxtInt32);
  EXPECT_EQ(fields->Fields(1)->Name(), u"Name");
  // The dictionary keeps its own sequential access index first, followed by the definitions in the
  // order they were added.
  EXPECT_EQ(IndexNames(dict.get()),
            (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName", "ByNoteDesc"}));
  TnxMainIndicesDescriptor* indices = dict->IndicesDescriptor();
  EXPECT_EQ(indices->DefaultIndex(), indices->GetIndexFromName(u"ByID"));
  EXPECT_EQ(indices->GetDescriptorFromName(u"ByID")->Dups(), idNone);
  EXPECT_EQ(indices->GetDescriptorFromName(u"ByName")->Dups(), idAll);

  // Each row describes one key field: the index name, its position in the key, the expected field
  // number, whether it is a text key field, whether it ignores case and whether it ascends.
  struct KeyCase {
    const char16_t* index;
    std::int32_t position;
    std::int32_t field;
    bool text;
    bool ignoreCase;
    bool ascend;
  };
  const KeyCase keys[] = {
      {u"ByID", 0, 0, false, false, true},
      {u"ByName", 0, 1, true, true, true},
      {u"ByNoteDesc", 0, 2, true, true, false},
      {u"ByNoteDesc", 1, 0, false, false, true},
  };
  for (const KeyCase& k : keys) {
    TnxCompKeyDescriptor* key = KeyOf(dict.get(), k.index);
    ASSERT_NE(key, nullptr) << toUtf8(nxString(k.index));
    ASSERT_LT(k.position, key->KeyFieldCount());
    TnxKeyFieldDescriptor* field = key->KeyFields(k.position);
    const std::string what = toUtf8(nxString(k.index)) + "/" + std::to_string(k.position);
    EXPECT_EQ(field->FieldNumber(), k.field) << what;
    // Only text key fields cast to TnxExtTextKeyFieldDescriptor, so IgnoreCase is checked only for
    // them.
    auto* text = objectAs<TnxExtTextKeyFieldDescriptor>(field);
    EXPECT_EQ(text != nullptr, k.text) << what;
    if (text) {
      EXPECT_EQ(text->IgnoreCase(), k.ignoreCase) << what;
    }
    EXPECT_EQ(field->Ascend(), k.ascend) << what;
  }
  EXPECT_EQ(KeyOf(dict.get(), u"ByNoteDesc")->KeyFieldCount(), 2);
}

// Memo, BLOB and AutoInc fields get the table's BLOB storage and counter
// from the field definitions alone: memos post and read back (also empty
// ones and ones past a block), AutoInc counts 1, 2, 3.
TEST_F(ClientTable, CreateTableGivesMemoAndAutoIncFieldsTheirStorage) {
  TnxTable* t = Table(u"M");
  t->FieldDefs().Add(u"ID", ftAutoInc);
  t->FieldDefs().Add(u"Note", ftWideMemo);
  t->FieldDefs().Add(u"Data", ftBlob);
  t->CreateTable();
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"M");
  EXPECT_NE(dict->BlobDescriptor(), nullptr);
  EXPECT_NE(dict->AutoIncDescriptor(), nullptr);

  // The long note is 5000 copies of one non-ASCII character.
  const nxString longNote(5000, u'\u3042');
  const std::vector<nxString> notes = {u"first memo", u"", longNote};
  t->Open();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    t->Append();
    t->FieldByName(u"Note")->SetAsString(notes[i]);
    // The first byte is the row index, so every row's BLOB differs: row 1 stores {1, 0, 255}.
    t->FieldByName(u"Data")->SetAsBytes({std::uint8_t(i), 0, 255});
    t->Post();
  }
  t->Close();
  // Closing and reopening makes the reads below come from the stored table instead of the rows
  // just posted.
  t->Open();
  std::vector<std::int32_t> ids;
  std::size_t row = 0;
  for (t->First(); !t->Eof(); t->Next(), ++row) {
    // Stops before notes[row] would index past the rows that were appended.
    ASSERT_LT(row, notes.size());
    ids.push_back(ID(t));
    EXPECT_EQ(t->FieldByName(u"Note")->AsString(), notes[row]) << row;
    EXPECT_EQ(t->FieldByName(u"Data")->AsBytes(), (std::vector<std::uint8_t>{std::uint8_t(row), 0, 255})) << row;
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(ClientTable, CreateTableWithoutFieldDefinitionsTakesThePersistentFields) {
  TnxTable* t = Table(u"P");
  // The persistent fields are attached with SetDataSet while FieldDefs is empty. CreateTable takes
  // them as the definitions, which leaves FieldDefs with two entries.
  TField* id = createField(TIntegerField::staticClassInfo(), nullptr);
  id->SetFieldName(u"ID");
  id->SetDataSet(t);
  TField* name = createField(TStringField::staticClassInfo(), nullptr);
  name->SetFieldName(u"Name");
  name->SetSize(12);
  name->SetDataSet(t);
  t->CreateTable();
  EXPECT_EQ(t->FieldDefs().Count(), 2);
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"P");
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  ASSERT_EQ(fields->FieldCount(), 2);
  EXPECT_EQ(fields->Fields(0)->Name(), u"ID");
  EXPECT_EQ(fields->Fields(0)->GetFieldType(), nxtInt32);
  EXPECT_EQ(fields->Fields(1)->Name(), u"Name");
  // fdUnits holds the size of 12 that was set on the Name field.
  EXPECT_EQ(fields->Fields(1)->fdUnits, 12);
  // The persistent fields open on the new table.
  t->Open();
  t->Append();
  // The value is set through the field object itself, which shows that it is bound to the opened
  // table.
  name->SetAsString(u"first");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST_F(ClientTable, CreateTableRefusals) {
  struct Case {
    const char* what;
    void (*prepare)(TnxTable*);
    TnxResult code;
    const char16_t* message;
  };
  // Each case starts from Defined and changes one thing. The code raised is checked in every case,
  // and the message text only where one is given.
  const Case cases[] = {
      {"no table name", [](TnxTable* t) { t->SetTableName(u""); }, 10039, nullptr},
      {"field type without mapper",
       [](TnxTable* t) { t->FieldDefs().Add(u"Raw", ftVarBytes, 8); }, 10000,
       u"Field type \"ftVarBytes\" specified for field \"Raw\" is not supported"},
      {"index field missing", [](TnxTable* t) { t->IndexDefs().Add(u"ByLost", u"ID;Lost", {}); }, 10038, nullptr},
  };
  for (const Case& c : cases) {
    TnxTable* t = Defined(u"T");
    c.prepare(t);
    try {
      t->CreateTable();
      // This is reached only when CreateTable returns normally. The checks after the try block run
      // in either case.
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const EnxDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.what;
      if (c.message) {
        EXPECT_NE(e.Message().find(c.message), nxString::npos) << c.what << ": " << toUtf8(e.Message());
      }
    }
    // The cursor component is back to inactive and nothing was built.
    EXPECT_FALSE(t->CursorComponent()->Active()) << c.what;
    // db is opened only for TableExists and then closed again.
    db->Open();
    EXPECT_FALSE(db->TableExists(u"T")) << c.what;
    db->Close();
  }
}

TEST_F(ClientTable, NoIndicesAndSequentialAccessDefinitionsAddNoIndex) {
  TnxTable* bare = Defined(u"Bare");
  // Bare still holds Defined's ByID and ByName definitions. Passing true as the second argument
  // makes the table come out with no index at all, as the check below shows.
  bare->CreateTable(tsPersistent, true);
  TnxTable* seq = Defined(u"Seq");
  // Clear drops Defined's two index definitions before the three definitions under test are added.
  seq->IndexDefs().Clear();
  seq->IndexDefs().Add(u"sequential ACCESS index", u"ID", {ixPrimary});
  seq->IndexDefs().Add(u"NoFields", u"", {});
  seq->IndexDefs().Add(u"ByName", u"Name", {});
  seq->CreateTable();
  // Without indices not even the dictionary's own sequential access index
  // stays; a definition of that name in any letter case is the dictionary's
  // own, and one without fields is no index.
  EXPECT_EQ(IndexNames(Dictionary(u"Bare").get()), std::vector<std::string>{});
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"Seq");
  EXPECT_EQ(IndexNames(dict.get()), (std::vector<std::string>{"Sequential Access Index", "ByName"}));
  // The primary flag was on the sequential-access definition, so the default stays at index 0, the
  // dictionary's own sequential access index.
  EXPECT_EQ(dict->IndicesDescriptor()->DefaultIndex(), 0);
}

TEST_F(ClientTable, CreatingOverAnExistingTableReplacesItAndTheHandlerMayChangeTheLayout) {
  // The kit first builds a T with its own layout, which CreateTable then replaces.
  ASSERT_EQ(kit.BuildTable(u"T"), 0u);
  TnxTable* t = Defined(u"T");
  struct Handler {
    int calls = 0;
    TnxDataset* sender = nullptr;
    void OnCreate(TnxDataset* aSender, TnxDataDictionary* aDict) {
      ++calls;
      sender = aSender;
      // The handler appends an Int64 field to the dictionary before it is stored.
      aDict->FieldsDescriptor()->AddField(u"Added", u"", nxtInt64, 0, 0, false);
    }
  } handler;
  // Of binds the OnCreate member to the local handler, which stays alive for the whole test.
  t->OnCreateTable = TnxCreateTableEvent::Of<&Handler::OnCreate>(&handler);
  t->CreateTable();
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.sender, t);
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"T");
  // Defined's three fields plus "Added" make 4, with Added last. So the handler runs after the
  // definitions are already in the dictionary.
  ASSERT_EQ(dict->FieldsDescriptor()->FieldCount(), 4);
  EXPECT_EQ(dict->FieldsDescriptor()->Fields(2)->Name(), u"Note");
  EXPECT_EQ(dict->FieldsDescriptor()->Fields(3)->Name(), u"Added");
}

TEST_F(ClientTable, DeleteAndRenameGoThroughTheDatabaseAndRenameFollowsTheName) {
  Defined(u"A")->CreateTable();
  TnxTable* t = Table(u"A");
  t->RenameTable(u"B");
  EXPECT_EQ(t->TableName(), u"B");
  EXPECT_FALSE(t->CursorComponent()->Active());
  // db is opened here for TableExists and stays open through DeleteTable.
  db->Open();
  EXPECT_FALSE(db->TableExists(u"A"));
  EXPECT_TRUE(db->TableExists(u"B"));
  t->DeleteTable();
  EXPECT_FALSE(db->TableExists(u"B"));
  // Still open: the database was open before the operations.
  EXPECT_TRUE(db->Active());
  // Deleting a table that no longer exists does not raise.
  EXPECT_NO_THROW(t->DeleteTable());
}

TEST_F(ClientTable, ExistsAnswersWithoutRaising) {
  Defined(u"T")->CreateTable();
  struct Case {
    const char* what;
    const char16_t* table;
    const char16_t* path;
    bool expected;
  };
  const Case cases[] = {
      {"existing table", u"T", u"/data", true},
      {"missing table", u"Missing", u"/data", false},
      {"empty name", u"", u"/data", false},
      {"missing folder", u"T", u"/nowhere/at/all", false},
      {"invalid name", u"a:b:", u"/data", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // "db" plus a letter counting up from 'A' gives each case its own database component: case 0
    // gets "dbA" and case 4 gets "dbE".
    TnxDatabase* other = kit.Database(u"db" + nxString(1, static_cast<char16_t>(u'A' + n++)), c.path);
    TnxTable* t = Table(c.table, other);
    // exists starts as the opposite of the expected value, so if Exists raised before assigning,
    // the equality check fails too.
    bool exists = !c.expected;
    EXPECT_NO_THROW(exists = t->Exists()) << c.what;
    EXPECT_EQ(exists, c.expected) << c.what;
    EXPECT_FALSE(t->CursorComponent()->Active()) << c.what;
  }
  // A table with no database answers false. It is freed here because tables_ does not hold it.
  TnxTable* lone = create<TnxTable>(nullptr);
  lone->SetTableName(u"T");
  EXPECT_FALSE(lone->Exists());
  TObject::free(lone);
}

TEST_F(ClientTable, AddIndexExWithATakenNameReturnsTheAddsCodeAndKeepsTheIndex) {
  Defined(u"T")->CreateTable();
  TnxTable* t = Table(u"T");
  // A standalone descriptor that reuses the taken name "ByName" but keys field 2, Note.
  TnxOwned<TnxIndexDescriptor> twin(
      TnxIndexDescriptor::CreateStandalone(5, u"ByName", 0, &TnxCompKeyDescriptor::staticClassInfo()));
  objectAs<TnxCompKeyDescriptor>(twin->KeyDescriptor())->Add(2);
  // task is set to a non-null value of 1 so the check below can show that the failed add set it to
  // null. The value is never dereferenced.
  TnxAbstractTaskInfo* task = reinterpret_cast<TnxAbstractTaskInfo*>(1);
  const TnxResult code = t->AddIndexEx(twin.get(), false, task);
  EXPECT_NE(code, 0u);
  EXPECT_EQ(task, nullptr);
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"T");
  EXPECT_EQ(IndexNames(dict.get()), (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName"}));
  // The stored ByName still keys field 1, Name, so the twin on Note replaced nothing.
  EXPECT_EQ(KeyOf(dict.get(), u"ByName")->KeyFields(0)->FieldNumber(), 1);

  // A new name is added; the caller polls the rebuild.
  nxtest::Watchdog watchdog;
  TnxOwned<TnxIndexDescriptor> byNote(
      TnxIndexDescriptor::CreateStandalone(2, u"ByNote", 0, &TnxCompKeyDescriptor::staticClassInfo()));
  objectAs<TnxCompKeyDescriptor>(byNote->KeyDescriptor())->Add(2);
  ASSERT_EQ(t->AddIndexEx(byNote.get(), false, task), 0u);
  // Only a returned task is polled and freed. Either way, the listing below must show ByNote.
  if (task) {
    bool completed = false;
    TnxTaskStatus status{};
    while (task->GetStatus(completed, status) == 0 && !completed) sleepMs(1);
    EXPECT_EQ(status.tsErrorCode, 0u);
    TnxAbstractServerObject::Free(task);
  }
  EXPECT_EQ(IndexNames(Dictionary(u"T").get()),
            (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName", "ByNote"}));
}

TEST_F(ClientTable, SettersWhileClosed) {
  TnxTable* t = Table(u"abc");
  t->SetTableName(u"xyz");
  t->SetPassword(u"secret");
  t->SetReadOnly(true);
  t->SetExclusive(true);
  t->SetWriteOnly(true);
  EXPECT_EQ(t->TableName(), u"xyz");
  EXPECT_EQ(t->Password(), u"secret");
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_TRUE(t->Exclusive());
  EXPECT_TRUE(t->WriteOnly());
  EXPECT_EQ(t->PSGetTableName(), u"xyz");
  // Empty command text leaves the table name as it was, while non-empty text replaces it.
  t->PSSetCommandText(u"");
  EXPECT_EQ(t->TableName(), u"xyz");
  t->PSSetCommandText(u"qbnk");
  EXPECT_EQ(t->TableName(), u"qbnk");
  // A closed table reports that it cannot modify.
  EXPECT_FALSE(t->CanModify());
  EXPECT_FALSE(t->StoreIndexDefs());
  // With StoreDefs on, each Store*Defs reports true only once its own definitions list has an
  // entry. Turning StoreDefs off makes both false again.
  t->SetStoreDefs(true);
  EXPECT_FALSE(t->StoreFieldDefs());
  t->FieldDefs().Add(u"ID", ftInteger);
  EXPECT_TRUE(t->StoreFieldDefs());
  EXPECT_FALSE(t->StoreIndexDefs());
  t->IndexDefs().Add(u"ByID", u"ID", {});
  EXPECT_TRUE(t->StoreIndexDefs());
  t->SetStoreDefs(false);
  EXPECT_FALSE(t->StoreFieldDefs());
  EXPECT_FALSE(t->StoreIndexDefs());
}

// ---------------------------------------------------------------------------
// Open tables

TEST_F(ClientTable, TheApplicationAppendsToTheNestedTablesAndCountsTheRows) {
  nxsdtest::DictPtr bank = nxsdtest::questionBank();
  db->Open();
  db->CreateTable(false, u"qbnk", u"", bank.get());
  struct Case {
    const char16_t* table;
    const char16_t* field;
  };
  // The table names use the "qbnk" table created from the question bank dictionary, and each case
  // has an integer field to set.
  const Case cases[] = {{u"qbnk:qzrecord", u"id"}, {u"qbnk:gcount", u"study_sec"}};
  for (const Case& c : cases) {
    const std::string what = toUtf8(nxString(c.table));
    TnxTable* t = Table(c.table);
    t->Open();
    ASSERT_TRUE(t->Active()) << what;
    EXPECT_TRUE(t->CanModify()) << what;
    EXPECT_EQ(t->RecordCount(), 0) << what;
    t->Append();
    t->FieldByName(c.field)->SetAsInteger(42);
    // Moving to the last row posts the appended one.
    t->Last();
    EXPECT_EQ(t->State(), dsBrowse) << what;
    EXPECT_EQ(t->RecordCount(), 1) << what;
    EXPECT_EQ(t->FieldByName(c.field)->AsInteger(), 42) << what;
    t->Close();
    // Reopening shows that the row was stored and not just held in the buffer.
    t->Open();
    EXPECT_EQ(t->RecordCount(), 1) << what;
  }
}

TEST_F(ClientTable, AnOpenTheEngineRefusesForWritingIsRepeatedReadOnlyForGood) {
  ASSERT_EQ(kit.BuildTable(u"T"), 0u);
  // A read-only engine opens its databases read-only: 10501 for a writer
  // (the engine's other refusal, 10763, takes the same way).
  kit.engine->SetActive(false);
  // The options are changed between deactivating and reactivating the engine.
  kit.engine->SetOptions(TnxServerEngineOptions{seoReadOnly});
  kit.engine->SetActive(true);
  db->Open();
  TnxAbstractCursor* probe = nullptr;
  // The raw read-write open is refused with 10501. The table's Open below still succeeds, but
  // read-only, with ReadOnly set.
  ASSERT_EQ(db->AbstractDatabase()->CursorOpen(probe, u"T", u"", omReadWrite, smShared, 0, u"", -1, false, {}, 500,
                                               nullptr),
            10501u);
  TnxTable* t = Table(u"T");
  t->Open();
  EXPECT_TRUE(t->Active());
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->CanModify());
  EXPECT_EQ(t->RecordCount(), 0);
  t->Close();
  kit.engine->SetActive(false);
  kit.engine->SetOptions(TnxServerEngineOptions{});
  kit.engine->SetActive(true);
  // Stays read-only although the engine would now allow writing.
  t->Open();
  EXPECT_TRUE(t->ReadOnly());
  EXPECT_FALSE(t->CanModify());
  t->Close();
  // The database component's ReadOnly opens read-only without touching the
  // table's flag.
  db->Close();
  // db is closed before SetReadOnly, and u's Open opens it again. u's own ReadOnly stays false
  // while CanModify reports false.
  db->SetReadOnly(true);
  TnxTable* u = Table(u"T");
  u->Open();
  EXPECT_FALSE(u->ReadOnly());
  EXPECT_FALSE(u->CanModify());
  u->Close();
  db->Close();
  db->SetReadOnly(false);
  u->Open();
  EXPECT_TRUE(u->CanModify());
}

TEST_F(ClientTable, TableNameTakesOnlyAnotherLetterCaseWhileOpen) {
  Fill(u"abc", 2);
  TnxTable* t = Table(u"abc");
  t->Open();
  // A change of letter case only is accepted while the table is open. Another name raises and
  // leaves "ABC" in place.
  t->SetTableName(u"ABC");
  EXPECT_EQ(t->TableName(), u"ABC");
  EXPECT_TRUE(t->Active());
  EXPECT_THROW(t->SetTableName(u"other"), EDatabaseError);
  EXPECT_EQ(t->TableName(), u"ABC");
  EXPECT_THROW(t->SetPassword(u"pw"), EDatabaseError);
  // Setting false, the current value, passes while open, but setting true raises.
  EXPECT_NO_THROW(t->SetReadOnly(false));
  EXPECT_THROW(t->SetReadOnly(true), EDatabaseError);
  // Maintenance that needs a closed table refuses.
  EXPECT_THROW(t->DeleteTable(), EDatabaseError);
  EXPECT_THROW(t->CreateTable(), EDatabaseError);
  EXPECT_THROW(t->RenameTable(u"x"), EDatabaseError);
  EXPECT_TRUE(t->Active());
}

TEST_F(ClientTable, StartTransactionWithNeedsEveryTableOpen) {
  // The context named "nxContext1" is attached to db before the tables are created.
  TnxTransContext* context = kit.Make<TnxTransContext>(u"nxContext1");
  db->SetTransContext(context);
  Fill(u"A", 1);
  Fill(u"B", 1);
  TnxTable* a = Table(u"A");
  TnxTable* b = Table(u"B");
  a->Open();
  const std::array<TnxTable*, 2> both{a, b};
  // Tables are named by their position and name in the list given. Because B is closed, no
  // transaction starts.
  EXPECT_EQ(nxtest::clientErrorMessage([&] { db->StartTransactionWith(both); }),
            u"DazavAV: nxDatabase1: Table 1 (B) must be active [no error code]");
  EXPECT_FALSE(db->InTransaction());
  b->Open();
  db->StartTransactionWith(both);
  EXPECT_TRUE(db->InTransaction());
  db->Rollback();
  EXPECT_FALSE(db->InTransaction());

  // A transaction context does the same on its own engine context.
  b->Close();
  // In reversed order B sits at position 0, so the message names Table 0.
  const std::array<TnxTable*, 2> reversed{b, a};
  EXPECT_NE(nxtest::clientErrorMessage([&] { context->StartTransactionWith(reversed); })
                .find(u"Table 0 (B) must be active"),
            nxString::npos);
  EXPECT_FALSE(context->InTransaction());
  b->Open();
  context->StartTransactionWith(reversed);
  EXPECT_TRUE(context->InTransaction());
  // A transaction started through the context shows on db as well, and rolling back through the
  // context ends it for db.
  EXPECT_TRUE(db->InTransaction());
  context->Rollback();
  EXPECT_FALSE(db->InTransaction());
}

TEST_F(ClientTable, OpenTableHandsOverAnOpenTable) {
  Fill(u"T", 4);
  // OpenTable returns an active table on the given index with no owner, so the caller frees it. An
  // unknown table name raises.
  TnxTable* t = db->OpenTable(u"T", u"ByName");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->ActiveIndexName(), u"ByName");
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(t->Owner(), nullptr);
  TObject::free(t);
  EXPECT_THROW(db->OpenTable(u"Missing"), EDatabaseError);
}

TEST_F(ClientTable, AddIndexOnAnOpenRangedTableComesBackToTheRecordAndTheRange) {
  nxtest::Watchdog watchdog;
  Fill(u"T", 20);
  TnxTable* t = Table(u"T");
  t->SetIndexName(u"ByID");
  t->Open();
  // Each key is a one-element array. The range covers IDs 5 to 15 on ByID, and FindKey moves to ID
  // 8.
  const TnxConstArg low[] = {TnxConstArg(5)}, high[] = {TnxConstArg(15)}, eight[] = {TnxConstArg(8)};
  t->SetRange(low, high);
  ASSERT_TRUE(t->FindKey(eight));
  // The last argument, "Note", makes Note descending, as the read after CancelRange confirms.
  t->AddIndex(u"ByNote", u"Note;ID", {}, u"", u"Note");
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(ID(t), 8);
  EXPECT_TRUE(t->HasActiveRange());
  // The range 5 to 15 is inclusive, so it holds 15 - 5 + 1 = 11 rows.
  EXPECT_EQ(t->RecordCount(), 11);
  t->First();
  EXPECT_EQ(ID(t), 5);
  t->Last();
  EXPECT_EQ(ID(t), 15);
  EXPECT_NE(t->IndexDefs().Find(u"ByNote"), nullptr);
  // The new index is filled: descending notes, then ascending IDs.
  t->CancelRange();
  t->SetIndexName(u"ByNote");
  t->First();
  // Among IDs 1 to 20, the highest note is "2", and the lowest ID with that note is 2, since 2 mod
  // 3 = 2.
  EXPECT_EQ(t->FieldByName(u"Note")->AsString(), u"2");
  EXPECT_EQ(ID(t), 2);
  t->Close();
  // Closed: the same through the database, and a field that is not defined.
  t->AddIndex(u"ByName2", u"Name", {ixUnique});
  EXPECT_EQ(IndexNames(Dictionary(u"T").get()).back(), "ByName2");
  // An undefined field raises, and the cursor component stays inactive.
  EXPECT_THROW(t->AddIndex(u"ByLost", u"Lost"), EDatabaseError);
  EXPECT_FALSE(t->CursorComponent()->Active());
}

TEST_F(ClientTable, AFailedAddIndexLeavesNoIndexAndReopensOnTheRecord) {
  nxtest::Watchdog watchdog;
  Fill(u"T", 9);
  TnxTable* t = Table(u"T");
  t->SetIndexName(u"ByID");
  t->Open();
  const TnxConstArg six[] = {TnxConstArg(6)};
  ASSERT_TRUE(t->FindKey(six));
  // Notes repeat ("0", "1", "2"): the engine cannot fill a unique index on them.
  EXPECT_EQ(nxtest::clientErrorCode([&] { t->AddIndex(u"ByNoteUnique", u"Note", {ixUnique}); }), 9729u);
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(ID(t), 6);
  EXPECT_EQ(t->RecordCount(), 9);
  const std::vector<std::string> names = IndexNames(Dictionary(u"T").get());
  EXPECT_EQ(std::count(names.begin(), names.end(), "ByNoteUnique"), 0);
}

TEST_F(ClientTable, DeleteIndexDropsAKnownIndexAndRefusesAnUnknownOne) {
  Fill(u"T", 3);
  TnxTable* t = Table(u"T");
  // DeleteIndex on an unknown name is expected to fail with code 9997.
  EXPECT_EQ(nxtest::clientErrorCode([&] { t->DeleteIndex(u"NoSuchIndex"); }), 9997u);
  t->DeleteIndex(u"ByName");
  EXPECT_EQ(IndexNames(Dictionary(u"T").get()), (std::vector<std::string>{"Sequential Access Index", "ByID"}));
  // The definitions were marked for refresh: the next listing reads them again.
  EXPECT_FALSE(t->IndexDefs().Updated());
  TStringList names;
  // The listing is read again and no longer contains ByName.
  t->GetIndexNames(names);
  EXPECT_LT(names.indexOf(u"ByName"), 0);
  EXPECT_GE(names.indexOf(u"ByID"), 0);
}

TEST_F(ClientTable, EmptyTableReopensAnOpenTableEmpty) {
  Fill(u"T", 6);
  TnxTable* t = Table(u"T");
  // A closed table stays closed after EmptyTable.
  t->EmptyTable();
  EXPECT_FALSE(t->Active());
  Fill(u"U", 6);
  TnxTable* u = Table(u"U");
  u->Open();
  u->Edit();
  u->FieldByName(u"Name")->SetAsString(u"changed");
  // u is in edit mode with an unposted change. EmptyTable still leaves it active and empty.
  u->EmptyTable();
  EXPECT_TRUE(u->Active());
  EXPECT_EQ(u->RecordCount(), 0);
  EXPECT_TRUE(u->IsEmpty());
}

TEST_F(ClientTable, ChangePasswordNeedsAnOpenTableAndKeepsTheNewPassword) {
  // A password at creation makes an encrypted table.
  Fill(u"T", 2, u"old");
  TnxTable* t = Table(u"T");
  t->SetPassword(u"old");
  // The table is still closed here, so ChangePassword raises.
  EXPECT_THROW(t->ChangePassword(u"new"), EDatabaseError);
  t->Open();
  t->ChangePassword(u"new");
  EXPECT_EQ(t->Password(), u"new");
  t->Close();
  // The new password kept on the component opens the table, and both rows remain.
  t->Open();
  EXPECT_EQ(t->RecordCount(), 2);
  t->Close();
  TnxTable* stale = Table(u"T");
  // A fresh component with the old password can no longer open the table, and it stays inactive.
  stale->SetPassword(u"old");
  EXPECT_THROW(stale->Open(), EDatabaseError);
  EXPECT_FALSE(stale->Active());
}

TEST_F(ClientTable, MaintenanceTasksOfTheTableKeepTheRows) {
  nxtest::Watchdog watchdog;
  Fill(u"T", 30);
  TnxTable* t = Table(u"T");
  // Three maintenance starters run in turn: a pack, a reindex by name and a reindex by number 1.
  // Each returns a task that is polled to completion.
  TnxAbstractTaskInfo* (*const starts[])(TnxTable*) = {
      [](TnxTable* aTable) { return aTable->PackTable(); },
      [](TnxTable* aTable) { return aTable->ReIndexTable(nxString(u"ByName")); },
      [](TnxTable* aTable) { return aTable->ReIndexTable(std::int32_t{1}); },
  };
  for (auto start : starts) {
    TnxAbstractTaskInfo* task = start(t);
    ASSERT_NE(task, nullptr);
    bool completed = false;
    TnxTaskStatus status{};
    while (task->GetStatus(completed, status) == 0 && !completed) sleepMs(1);
    EXPECT_EQ(status.tsErrorCode, 0u);
    TnxAbstractServerObject::Free(task);
  }
  // After the tasks the component is still inactive, and opening it shows that all 30 rows were
  // kept.
  EXPECT_FALSE(t->CursorComponent()->Active());
  t->Open();
  EXPECT_EQ(t->RecordCount(), 30);
}

}  // namespace
