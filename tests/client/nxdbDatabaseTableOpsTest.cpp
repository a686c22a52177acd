// The database component's table operations carried out by the in-process
// engine: background tasks polled to completion, backups between folders,
// restructures with a mapper, deletes, renames, transactions over tables,
// tables handed out open and the asynchronous record count.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "nxClientTestKit.h"
#include "nxTestDataset.h"
#include "nxTestWatchdog.h"
#include "nxdb.h"
#include "nxsrFieldMapper.h"
#include "nxsrServerEngineCursor.h"
#include "nxsrServerEngineDatabase.h"
#include "nxsrServerEngineFolder.h"
#include "nxsrServerEngineTransaction.h"

namespace {

using namespace platform;

class ClientTableOps : public ::testing::Test {
 protected:
  // The /backup folder must exist before the backup test opens a database on it.
  ClientTableOps() {
    nxdbConversionInitialize();
    kit.Fs().makeDirectory("/backup");
    db = kit.Database();
    db->Open();
  }
  ~ClientTableOps() override { nxdbConversionFinalize(); }

  // Table aName: "ID" (Int32, index "ByID") and "Name" (ShortString 20),
  // rows 1..aCount named "N<ID>".
  void Build(const nxString& aName, std::int32_t aCount) {
    // The table is created through the database, and its rows are then inserted directly through
    // an engine cursor instead of a dataset.
    TnxOwned<TnxDataDictionary> dict(create<TnxDataDictionary>());
    dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"Name", u"", nxtShortString, 20, 0, false);
    TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByID", 0, idNone, u"");
    objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(0);
    db->CreateTable(false, aName, u"", dict.get());
    TnxAbstractCursor* c = Cursor(db, aName);
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
    for (std::int32_t id = 1; id <= aCount; ++id) {
      // Each row starts from a freshly initialised buffer, so no value carries over from the
      // previous row.
      fields->InitRecord(rec.data());
      fields->SetRecordField(0, rec.data(), &id);
      fields->fsdSetFieldByIndexAsVariant(rec.data(), 1, Variant(u"N" + ToU16(std::to_string(id))));
      // Every insert must answer 0; a failure is reported but the loop goes on.
      EXPECT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    TObject::free(c);
  }

  static nxString ToU16(const std::string& a) { return nxString(a.begin(), a.end()); }

  static TnxAbstractCursor* Cursor(TnxDatabase* aDb, const nxString& aName, const nxString& aIndex = u"") {
    TnxAbstractCursor* c = nullptr;
    // EXPECT rather than ASSERT: on failure the test is marked failed and c stays null for the
    // caller.
    EXPECT_EQ(aDb->AbstractDatabase()->CursorOpen(c, aName, u"", omReadWrite, smShared, 0, aIndex, -1, false, {},
                                                  500, nullptr),
              0u);
    return c;
  }

  // The IDs of aName in the order of aIndex (empty: the default index).
  static std::vector<std::int32_t> Ids(TnxDatabase* aDb, const nxString& aName, const nxString& aIndex = u"") {
    std::vector<std::int32_t> ids;
    TnxAbstractCursor* c = Cursor(aDb, aName, aIndex);
    // A cursor that failed to open yields an empty list, which fails the caller's comparison.
    if (!c) return ids;
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
    c->SetToBegin();
    // Reading stops at the first non-zero answer, which at the end of the table ends the list.
    while (c->RecordGetNext(nxltNoLock, rec.data()) == 0) {
      std::int32_t id = 0;
      bool isNull = false;
      fields->GetRecordField(0, rec.data(), isNull, &id);
      ids.push_back(id);
    }
    TObject::free(c);
    return ids;
  }

  static std::vector<std::int32_t> OneTo(std::int32_t aCount) {
    std::vector<std::int32_t> v;
    for (std::int32_t i = 1; i <= aCount; ++i) v.push_back(i);
    return v;
  }

  // Polls aTask until it completes, frees it and answers its final status.
  static TnxTaskStatus Finish(TnxAbstractTaskInfo* aTask) {
    TnxTaskStatus status{};
    bool completed = false;
    // The loop also stops when GetStatus itself fails; the status is then whatever the last call
    // filled in.
    while (aTask->GetStatus(completed, status) == 0 && !completed)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The task is always freed here, so callers must not touch it afterwards.
    TnxAbstractServerObject::Free(aTask);
    return status;
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
};

TEST_F(ClientTableOps, PackAndReIndexTasksKeepEveryRecord) {
  nxtest::Watchdog watchdog;
  // 300 rows are built. Every third one is deleted below, leaving 200.
  Build(u"T", 300);
  // Holes for the pack to close.
  {
    TnxAbstractCursor* c = Cursor(db, u"T");
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(c->FieldsDescriptor()->RecordLength()));
    c->SetToBegin();
    int n = 0;
    // The cursor keeps reading past each record it deletes, so n counts all 300 rows and deletes
    // 100.
    while (c->RecordGetNext(nxltNoLock, rec.data()) == 0) {
      if (++n % 3 == 0) {
        ASSERT_EQ(c->RecordDelete(nullptr, 0), 0u);
      }
    }
    TObject::free(c);
  }
  const std::vector<std::int32_t> before = Ids(db, u"T", u"ByID");
  ASSERT_EQ(before.size(), 200u);

  struct Case {
    const char* what;
    TnxAbstractTaskInfo* (*start)(TnxDatabase*);
  };
  // Each task must finish without error and leave the same 200 IDs, in ByID order and in the
  // default order.
  const Case cases[] = {
      {"pack", [](TnxDatabase* d) { return d->PackTable(u"T", u""); }},
      {"reindex by name", [](TnxDatabase* d) { return d->ReIndexTable(u"T", u"", nxString(u"ByID")); }},
      {"reindex by number", [](TnxDatabase* d) { return d->ReIndexTable(u"T", u"", std::int32_t{1}); }},
  };
  for (const Case& c : cases) {
    TnxAbstractTaskInfo* task = c.start(db);
    ASSERT_NE(task, nullptr) << c.what;
    const TnxTaskStatus status = Finish(task);
    EXPECT_EQ(status.tsErrorCode, 0u) << c.what << ": " << toUtf8(status.tsErrorMessage);
    EXPECT_TRUE(status.tsFinished) << c.what;
    EXPECT_EQ(Ids(db, u"T", u"ByID"), before) << c.what;
    EXPECT_EQ(Ids(db, u"T").size(), before.size()) << c.what;
  }
  // A failure to start is raised by the plain form, returned by the Ex form.
  TnxAbstractTaskInfo* task = reinterpret_cast<TnxAbstractTaskInfo*>(1);
  EXPECT_NE(db->PackTableEx(u"Missing", u"", task), 0u);
  EXPECT_EQ(task, nullptr);
  // clientErrorCode answers -1 when nothing is raised, so any other value means the plain form
  // raised.
  EXPECT_NE(nxtest::clientErrorCode([&] { db->ReIndexTable(u"T", u"", nxString(u"NoSuchIndex")); }),
            static_cast<TnxResult>(-1));
}

TEST_F(ClientTableOps, BackupCopiesIntoAnotherFolderAndRefusesTheSameOne) {
  nxtest::Watchdog watchdog;
  Build(u"T", 40);
  // The target database works on the /backup folder, which the constructor created.
  TnxDatabase* target = kit.Database(u"target", u"/backup");
  target->Open();
  const TnxTaskStatus status = Finish(db->BackupTable(u"T", u"", target));
  EXPECT_EQ(status.tsErrorCode, 0u) << toUtf8(status.tsErrorMessage);
  EXPECT_EQ(Ids(target, u"T", u"ByID"), OneTo(40));
  EXPECT_EQ(Ids(db, u"T", u"ByID"), OneTo(40));

  // This database works on /data, the same folder as db, so backing up into it is refused with the
  // code checked below.
  TnxDatabase* same = kit.Database(u"same", u"/data");
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->BackupTable(u"T", u"", same); }), 15508u);
}

TEST_F(ClientTableOps, RestructureWithAMapperAddsAFieldAndKeepsTheRows) {
  nxtest::Watchdog watchdog;
  Build(u"T", 25);
  TnxOwned<TnxDataDictionary> old(create<TnxDataDictionary>());
  db->GetDataDictionary(u"T", u"", old.get());
  // The wider dictionary is a copy of the current one plus a 10-character Note field.
  TnxOwned<TnxDataDictionary> wider(old->Duplicate());
  wider->FieldsDescriptor()->AddField(u"Note", u"", nxtShortString, 10, 0, false);
  TnxOwned<TnxTableMapperDescriptor> mapper(create<TnxTableMapperDescriptor>());
  // Fields are matched by name, so ID and Name carry over and Note gets no source.
  mapper->MapAllTablesAndFieldsByName(old.get(), wider.get(), dlaFail);

  const TnxTaskStatus status = Finish(db->RestructureTable(u"T", u"", wider.get(), mapper.get()));
  EXPECT_EQ(status.tsErrorCode, 0u) << toUtf8(status.tsErrorMessage);
  TnxOwned<TnxDataDictionary> now(create<TnxDataDictionary>());
  db->GetDataDictionary(u"T", u"", now.get());
  ASSERT_EQ(now->FieldsDescriptor()->FieldCount(), 3);
  // Note follows ID and Name, at position 2.
  EXPECT_EQ(now->FieldsDescriptor()->GetFieldFromName(u"Note"), 2);
  EXPECT_EQ(Ids(db, u"T", u"ByID"), OneTo(25));
  // The rows keep their names beside the new, empty field.
  TnxAbstractCursor* c = Cursor(db, u"T", u"ByID");
  TnxFieldsDescriptor* fields = c->FieldsDescriptor();
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
  c->SetToBegin();
  ASSERT_EQ(c->RecordGetNext(nxltNoLock, rec.data()), 0u);
  EXPECT_EQ(fields->fsdGetFieldByIndexAsVariant(rec.data(), 1).toString(), u"N1");
  // The restructure left the new field null in the rows it carried over.
  EXPECT_TRUE(fields->IsRecordFieldNull(2, rec.data()));
  TObject::free(c);
}

TEST_F(ClientTableOps, DeletingAMissingTableRaisesNothingAndAnExistingOneGoes) {
  Build(u"T", 3);
  // A missing table is ignored without raising.
  EXPECT_NO_THROW(db->DeleteTable(u"Missing", u""));
  EXPECT_TRUE(db->TableExists(u"T"));
  db->DeleteTable(u"T", u"");
  EXPECT_FALSE(db->TableExists(u"T"));
}

TEST_F(ClientTableOps, RecordCountAsyncCompletesWithTheCount) {
  nxtest::Watchdog watchdog;
  Build(u"T", 57);
  auto* ds = create<TnxTestDataset>(nullptr);
  ds->SetDatabase(db);
  ds->SetTableName(u"T");
  ds->Open();
  TnxAbstractTaskInfo* task = nullptr;
  ds->RecordCountAsync(task);
  ASSERT_NE(task, nullptr);
  const TnxTaskStatus status = Finish(task);
  EXPECT_EQ(status.tsErrorCode, 0u);
  // The finished task reports the count in tsRecsRead.
  EXPECT_EQ(status.tsRecsRead, 57u);
  TObject::free(ds);
}

TEST_F(ClientTableOps, TablesNeedingPackNameTheTablesWhoseKeysFollowAnOtherLocale) {
  Build(u"plain", 2);
  Build(u"stale", 2);
  // The stale table's key on the text field takes a locale whose sort
  // order the running system no longer builds the same way.
  for (const char16_t* name : {u"plain", u"stale"}) {
    // Both tables get the same ByName index on field 1 (Name), so they differ only in the locale
    // changed below.
    TnxOwned<TnxIndexDescriptor> byName(
        TnxIndexDescriptor::CreateStandalone(2, u"ByName", 0, &TnxCompKeyDescriptor::staticClassInfo()));
    objectAs<TnxCompKeyDescriptor>(byName->KeyDescriptor())->Add(1);
    ASSERT_EQ(db->AbstractDatabase()->TableAddIndex(name, u"", byName.get(), false), 0u);
  }
  {
    // The stale table's live dictionary is reached through the server cursor and made writable so
    // its index can be edited in place.
    auto* cursor = static_cast<TnxServerTableCursor*>(Cursor(db, u"stale"));
    TnxServerRootTable* root = cursor->Table()->Root();
    TnxServerDataDict* live = root->Dictionary();
    live->ForceOffReadOnly();
    TnxIndexDescriptor* index = live->IndicesDescriptor()->GetDescriptorFromName(u"ByName");
    ASSERT_NE(index, nullptr);
    TnxLocaleDescriptor* locale =
        objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->KeyFields(0)->AddLocaleDescriptor();
    // The locale is checked as valid with one value, then switched to another without checking
    // again.
    locale->SetLocale(1033);
    locale->CheckValid(true);
    locale->SetLocale(1041);
    auto* serverDb = static_cast<TnxServerDatabase*>(db->AbstractDatabase());
    auto* context = static_cast<TnxServerTransContext*>(serverDb->TransContext());
    // The changed dictionary is written inside a started transaction, under a content lock taken
    // on the cursor.
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0u);
    ASSERT_EQ(cursor->sbcBeginContentLock(true, false, false), 0u);
    live->WriteToFile(root->StreamEngine(), context->Transaction(), 47501);
    ASSERT_EQ(context->stcTransactionCommit(), 0u);
    ASSERT_TRUE(live->RequiresPack());
    TObject::free(cursor);
    ASSERT_EQ(serverDb->Folder()->sfCloseInactiveTables(), 0u);
  }
  TStringList list;
  // The list starts with an entry, and a count of 1 afterwards shows that the call clears the list
  // before filling it.
  list.add(u"left over");
  db->GetTablesNeedingPack(&list);
  ASSERT_EQ(list.count(), 1);
  EXPECT_EQ(list.strings(0), u"stale");
}

}  // namespace
