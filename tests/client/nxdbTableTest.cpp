// The table component over the in-process engine: the application's use,
// opening with the read-only fallback, creating tables from field and index
// definitions, adding and deleting indices and the maintenance operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestWatchdog.h"
#include "nxdb.h"
#include "plOs.h"

namespace {

using namespace platform;

class ClientTable : public ::testing::Test {
 protected:
  ClientTable() {
    nxdbConversionInitialize();
    TnxTable::SetTaskPollInterval(1);
    db = kit.Database();
  }
  ~ClientTable() override {
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) TObject::free(*it);
    TnxTable::SetTaskPollInterval(250);
    nxdbConversionFinalize();
  }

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
    t->FieldDefs().Add(u"ID", ftInteger);
    t->FieldDefs().Add(u"Name", ftString, 20);
    t->FieldDefs().Add(u"Note", ftString, 10);
    t->IndexDefs().Add(u"ByID", u"ID", {ixPrimary, ixUnique});
    t->IndexDefs().Add(u"ByName", u"Name", {ixCaseInsensitive});
    return t;
  }

  // The stored layout of aName.
  TnxOwned<TnxDataDictionary> Dictionary(const nxString& aName) {
    db->Open();
    TnxOwned<TnxDataDictionary> dict(create<TnxDataDictionary>());
    db->GetDataDictionary(aName, u"", dict.get());
    return dict;
  }

  static std::vector<std::string> IndexNames(TnxDataDictionary* aDict) {
    std::vector<std::string> names;
    if (TnxMainIndicesDescriptor* indices = aDict->IndicesDescriptor())
      for (std::int32_t i = 0; i < indices->IndexCount(); ++i) names.push_back(toUtf8(indices->Indices(i)->Name()));
    return names;
  }

  static TnxCompKeyDescriptor* KeyOf(TnxDataDictionary* aDict, const nxString& aIndex) {
    TnxIndexDescriptor* index = aDict->IndicesDescriptor()->GetDescriptorFromName(aIndex);
    return index ? objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor()) : nullptr;
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;

 private:
  std::vector<TnxTable*> tables_;
};

TEST_F(ClientTable, CreateTableBuildsFieldsAndIndicesFromTheDefinitions) {
  TnxTable* t = Defined(u"T");
  t->IndexDefs().Add(u"ByNoteDesc", u"Note;ID;", {});
  t->IndexDefs().Items(2).SetDescFields(u"note");
  t->IndexDefs().Items(2).SetCaseInsFields(u"NOTE;Note");
  t->CreateTable();
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"T");
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  ASSERT_EQ(fields->FieldCount(), 3);
  EXPECT_EQ(fields->Fields(0)->GetFieldType(), nxtInt32);
  EXPECT_EQ(fields->Fields(1)->Name(), u"Name");
  EXPECT_EQ(IndexNames(dict.get()), (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName", "ByNoteDesc"}));
  TnxMainIndicesDescriptor* indices = dict->IndicesDescriptor();
  EXPECT_EQ(indices->DefaultIndex(), indices->GetIndexFromName(u"ByID"));
  EXPECT_EQ(indices->GetDescriptorFromName(u"ByID")->Dups(), idNone);
  EXPECT_EQ(indices->GetDescriptorFromName(u"ByName")->Dups(), idAll);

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
    auto* text = objectAs<TnxExtTextKeyFieldDescriptor>(field);
    EXPECT_EQ(text != nullptr, k.text) << what;
    if (text) {
      EXPECT_EQ(text->IgnoreCase(), k.ignoreCase) << what;
    }
    EXPECT_EQ(field->Ascend(), k.ascend) << what;
  }
  EXPECT_EQ(KeyOf(dict.get(), u"ByNoteDesc")->KeyFieldCount(), 2);
}

TEST_F(ClientTable, CreateTableRefusals) {
  struct Case {
    const char* what;
    void (*prepare)(TnxTable*);
    TnxResult code;
    const char16_t* message;
  };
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
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const EnxDatabaseError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.what;
      if (c.message) {
        EXPECT_NE(e.Message().find(c.message), nxString::npos) << c.what << ": " << toUtf8(e.Message());
      }
    }
    // The cursor component is back to inactive and nothing was built.
    EXPECT_FALSE(t->CursorComponent()->Active()) << c.what;
    db->Open();
    EXPECT_FALSE(db->TableExists(u"T")) << c.what;
    db->Close();
  }
}

TEST_F(ClientTable, NoIndicesAndSequentialAccessDefinitionsAddNoIndex) {
  TnxTable* bare = Defined(u"Bare");
  bare->CreateTable(tsPersistent, true);
  TnxTable* seq = Defined(u"Seq");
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
  EXPECT_EQ(dict->IndicesDescriptor()->DefaultIndex(), 0);
}

TEST_F(ClientTable, CreatingOverAnExistingTableReplacesItAndTheHandlerMayChangeTheLayout) {
  ASSERT_EQ(kit.BuildTable(u"T"), 0u);
  TnxTable* t = Defined(u"T");
  struct Handler {
    int calls = 0;
    TnxDataset* sender = nullptr;
    void OnCreate(TnxDataset* aSender, TnxDataDictionary* aDict) {
      ++calls;
      sender = aSender;
      aDict->FieldsDescriptor()->AddField(u"Added", u"", nxtInt64, 0, 0, false);
    }
  } handler;
  t->OnCreateTable = TnxCreateTableEvent::Of<&Handler::OnCreate>(&handler);
  t->CreateTable();
  EXPECT_EQ(handler.calls, 1);
  EXPECT_EQ(handler.sender, t);
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"T");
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
  db->Open();
  EXPECT_FALSE(db->TableExists(u"A"));
  EXPECT_TRUE(db->TableExists(u"B"));
  t->DeleteTable();
  EXPECT_FALSE(db->TableExists(u"B"));
  // Still open: the database was open before the operations.
  EXPECT_TRUE(db->Active());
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
    TnxDatabase* other = kit.Database(u"db" + nxString(1, static_cast<char16_t>(u'A' + n++)), c.path);
    TnxTable* t = Table(c.table, other);
    bool exists = !c.expected;
    EXPECT_NO_THROW(exists = t->Exists()) << c.what;
    EXPECT_EQ(exists, c.expected) << c.what;
    EXPECT_FALSE(t->CursorComponent()->Active()) << c.what;
  }
  TnxTable* lone = create<TnxTable>(nullptr);
  lone->SetTableName(u"T");
  EXPECT_FALSE(lone->Exists());
  TObject::free(lone);
}

TEST_F(ClientTable, AddIndexExWithATakenNameReturnsTheAddsCodeAndKeepsTheIndex) {
  Defined(u"T")->CreateTable();
  TnxTable* t = Table(u"T");
  TnxOwned<TnxIndexDescriptor> twin(
      TnxIndexDescriptor::CreateStandalone(5, u"ByName", 0, &TnxCompKeyDescriptor::staticClassInfo()));
  objectAs<TnxCompKeyDescriptor>(twin->KeyDescriptor())->Add(2);
  TnxAbstractTaskInfo* task = reinterpret_cast<TnxAbstractTaskInfo*>(1);
  const TnxResult code = t->AddIndexEx(twin.get(), false, task);
  EXPECT_NE(code, 0u);
  EXPECT_EQ(task, nullptr);
  TnxOwned<TnxDataDictionary> dict = Dictionary(u"T");
  EXPECT_EQ(IndexNames(dict.get()), (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName"}));
  EXPECT_EQ(KeyOf(dict.get(), u"ByName")->KeyFields(0)->FieldNumber(), 1);

  // A new name is added; the caller polls the rebuild.
  nxtest::Watchdog watchdog;
  TnxOwned<TnxIndexDescriptor> byNote(
      TnxIndexDescriptor::CreateStandalone(2, u"ByNote", 0, &TnxCompKeyDescriptor::staticClassInfo()));
  objectAs<TnxCompKeyDescriptor>(byNote->KeyDescriptor())->Add(2);
  ASSERT_EQ(t->AddIndexEx(byNote.get(), false, task), 0u);
  if (task) {
    bool completed = false;
    TnxTaskStatus status{};
    while (task->GetStatus(completed, status) == 0 && !completed) sleepMs(1);
    EXPECT_EQ(status.tsErrorCode, 0u);
    TnxAbstractServerObject::Free(task);
  }
  EXPECT_EQ(IndexNames(Dictionary(u"T").get()), (std::vector<std::string>{"Sequential Access Index", "ByID", "ByName", "ByNote"}));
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
  t->PSSetCommandText(u"");
  EXPECT_EQ(t->TableName(), u"xyz");
  t->PSSetCommandText(u"qbnk");
  EXPECT_EQ(t->TableName(), u"qbnk");
  EXPECT_FALSE(t->CanModify());
  EXPECT_FALSE(t->StoreIndexDefs());
  t->SetStoreDefs(true);
  EXPECT_FALSE(t->StoreFieldDefs());
  t->FieldDefs().Add(u"ID", ftInteger);
  EXPECT_TRUE(t->StoreFieldDefs());
  EXPECT_FALSE(t->StoreIndexDefs());
}

}  // namespace
