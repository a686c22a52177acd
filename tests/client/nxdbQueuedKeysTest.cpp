// Queued keys of the index dataset over real server cursors: queueing in
// record and key form, editing and deleting queued keys, and reading them
// back in one batch key search.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "nxClientTestKit.h"
#include "nxExpectCode.h"
#include "nxTestIndexDataset.h"
#include "nxdbConversion.h"

namespace {

using namespace platform;

// Fixture for the queued-key tests. SetUp builds a fresh "parts" table for each test. The
// destructor frees every dataset made by Dataset, newest first, and only then finalizes the
// conversion layer.
class QueuedKeys : public ::testing::Test {
 protected:
  // Conversion is initialized before SetUp runs, so it is already active when the table is built
  // and filled.
  QueuedKeys() { nxdbConversionInitialize(); }
  ~QueuedKeys() override {
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) TObject::free(*it);
    nxdbConversionFinalize();
  }

  // "parts": ID (unique index "ByID", the default) and Name, IDs 1 to 5
  // named "P1" to "P5"; index "NamedOnly" on Name leaves out null names.
  void SetUp() override {
    // The dictionary has two fields: number 0 is ID and number 1 is Name. The index key
    // descriptors and SetRecordField below refer to them by these numbers.
    TnxOwned<TnxServerDataDict> dict(create<TnxServerDataDict>());
    TnxFieldsDescriptor* f = dict->FieldsDescriptor();
    f->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    f->AddField(u"Name", u"", nxtShortString, 20, 0, false);
    TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
    // The dictionary's own sequential index is removed, so ByID is added as the index that
    // SetDefaultIndex(0) makes the default.
    indices->RemoveIndex(u"Sequential Access Index");
    // idNone allows no duplicate keys, which matches the unique ByID described above.
    objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())->Add(0);
    auto* named = objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"NamedOnly", 0, idAll, u"")->KeyDescriptor());
    // idAll allows duplicate names. nbFilterNull on key field 1 keeps records whose Name is null
    // out of NamedOnly.
    named->Add(1)->SetNullBehaviour(nbFilterNull);
    indices->SetDefaultIndex(0);
    // An ASSERT inside SetUp ends the test at this point when BuildTable returns a nonzero code.
    ASSERT_EQ(kit.BuildTable(u"parts", dict.get()), 0u);
    db = kit.Database();
    db->Open();
    TnxAbstractCursor* c = nullptr;
    // A raw read-write cursor inserts the rows directly, without going through a dataset.
    ASSERT_EQ(db->AbstractDatabase()->CursorOpen(c, u"parts", u"", omReadWrite, smShared, 0, u"", 0, false, {}, 500,
                                                 nullptr),
              0u);
    TnxFieldsDescriptor* fields = c->FieldsDescriptor();
    // One record buffer, sized from the cursor's record length, is reused for every row.
    // InitRecord resets it at the start of each row.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(fields->RecordLength()));
    for (std::int32_t id = 1; id <= 5; ++id) {
      fields->InitRecord(rec.data());
      fields->SetRecordField(0, rec.data(), &id);
      // The name is "P" plus one digit character: id 3 gives u'0' + 3 = u'3', so the name is "P3".
      // This holds only for single-digit ids, which 1 to 5 are.
      fields->fsdSetFieldByIndexAsVariant(rec.data(), 1, Variant(nxString(u"P") + char16_t(u'0' + id)));
      ASSERT_EQ(c->RecordInsert(nxltNoLock, rec.data(), nullptr), 0u);
    }
    // The cursor is freed once the rows are in. Each dataset opens its own cursor.
    TObject::free(c);
  }

  // Returns an open dataset on "parts" that objects_ owns. With aBuildKeyOnQueue,
  // dsoBuildKeyOnQueue is set, and QueueKeyChoosesTheForm shows that this makes QueueKey store
  // entries in key form.
  TnxTestIndexDataset* Dataset(bool aBuildKeyOnQueue) {
    auto* ds = create<TnxTestIndexDataset>(nullptr);
    objects_.push_back(ds);
    ds->SetDatabase(db);
    ds->SetTableName(u"parts");
    ds->SetRecordCalls(true);
    if (aBuildKeyOnQueue) ds->AddDataSetOption(dsoBuildKeyOnQueue);
    ds->Open();
    return ds;
  }

  // Queues a key with the single value aID. An ASSERT failure here returns only from this helper,
  // so the calling test keeps running.
  static void Queue(TnxTestIndexDataset* aDs, std::int32_t aID) {
    const TnxConstArg key[] = {aID};
    ASSERT_TRUE(aDs->QueueKey(key));
  }

  static bool KeyForm(TnxTestIndexDataset* aDs, std::size_t aIndex) {
    // kbDirectKey is true for an entry stored in key form and false for one in record form. at()
    // throws when aIndex is outside the queue.
    return reinterpret_cast<const TnxDataSetKeyBuffer*>(aDs->QueuedKeys().at(aIndex))->kbDirectKey;
  }

  static std::int32_t ID(TDataSet* aDs) { return aDs->FieldByName(u"ID")->AsInteger(); }

  // ID and QueuedKeyFound of every block-read record.
  struct Read {
    std::int32_t id;
    bool found;
    // The defaulted == lets EXPECT_EQ compare whole vectors of Read.
    bool operator==(const Read&) const = default;
  };
  static std::vector<Read> ReadAll(TnxTestIndexDataset* aDs) {
    std::vector<Read> rows;
    // Reading starts at the current record and stops at Eof. The cap of 100 rows ends the loop
    // even if Eof is never reached; the queues here hold at most three keys.
    while (!aDs->Eof() && rows.size() < 100) {
      // QueuedKeyFound is false for a key that has no stored record, for example {99, false} in
      // AMissingKeyShowsItsQueuedRecord.
      rows.push_back({ID(aDs), aDs->QueuedKeyFound()});
      aDs->Next();
    }
    return rows;
  }

  std::vector<TObject*> objects_;
  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
};

TEST_F(QueuedKeys, SetKeyWithoutValuesQueuesNothing) {
  TnxTestIndexDataset* ds = Dataset(false);
  // SetKey enters key editing but sets no values. QueueKey then returns false, the queue stays
  // empty and the state goes back to dsBrowse.
  ds->SetKey();
  EXPECT_FALSE(ds->QueueKey());
  EXPECT_EQ(ds->QueuedKeyCount(), 0);
  EXPECT_EQ(ds->State(), dsBrowse);
}

// Record form unless the key is built on queueing; a key that cannot be
// built is queued in record form all the same.
TEST_F(QueuedKeys, QueueKeyChoosesTheForm) {
  struct Case {
    bool buildOnQueue;
    TnxResult buildKeyAnswer;
    bool keyForm;
  } cases[] = {{false, 0, false}, {true, 0, true}, {true, 10764, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buildOnQueue << "/" << c.buildKeyAnswer);
    TnxTestIndexDataset* ds = Dataset(c.buildOnQueue);
    // Inject makes the recorder answer the BuildKey call with the given code.
    if (c.buildKeyAnswer != 0) ds->Recorder()->Inject("BuildKey", c.buildKeyAnswer);
    Queue(ds, 3);
    ASSERT_EQ(ds->QueuedKeyCount(), 1);
    EXPECT_EQ(KeyForm(ds, 0), c.keyForm);
    // Slot 0 starts afresh for the next key.
    EXPECT_FALSE(ds->KeyBuffer(kbsSearch)->kbModified);
    // Editing entry 0 loads its values into the key fields, so ID reads 3 whichever form the entry
    // was stored in.
    ds->EditQueuedKey(0);
    EXPECT_EQ(ID(ds), 3);
    // Cancel leaves the queue unchanged and returns the dataset to browse before the batch read.
    ds->Cancel();
    // The argument is the block read size. GotoQueuedKeysWithoutSizeReadsWithBlockSizeOne covers
    // the zero case.
    ASSERT_TRUE(ds->GotoQueuedKeys(1 << 20));
    EXPECT_EQ(ReadAll(ds), (std::vector<Read>{{3, true}}));
  }
}

// The key is built for what was queued, whatever the index keeps.
TEST_F(QueuedKeys, AKeyIsBuiltEvenWhereTheIndexFilterWouldExcludeIt) {
  TnxTestIndexDataset* ds = Dataset(true);
  // NamedOnly leaves out null names through the nbFilterNull setting in SetUp.
  ds->SetIndexName(u"NamedOnly");
  ds->SetKey();
  ds->FieldByName(u"Name")->Clear();
  ds->Post();
  // QueueKey still succeeds after Name was cleared to null and the key was posted. With
  // dsoBuildKeyOnQueue set, the entry is stored in key form.
  ASSERT_TRUE(ds->QueueKey());
  EXPECT_TRUE(KeyForm(ds, 0));
}

TEST_F(QueuedKeys, PostingAnEditedQueuedKeyStoresIt) {
  for (bool buildOnQueue : {false, true}) {
    SCOPED_TRACE(buildOnQueue);
    TnxTestIndexDataset* ds = Dataset(buildOnQueue);
    Queue(ds, 2);
    Queue(ds, 3);
    // Entry 1 holds ID 3. Editing it puts the dataset into dsSetKey.
    ds->EditQueuedKey(1);
    EXPECT_EQ(ds->State(), dsSetKey);
    EXPECT_EQ(ID(ds), 3);
    ds->FieldByName(u"ID")->SetAsInteger(5);
    ds->Post();
    // Post writes ID 5 back into entry 1. The stored form follows the option: key form only when
    // dsoBuildKeyOnQueue is set.
    EXPECT_EQ(KeyForm(ds, 1), buildOnQueue);
    // A cancelled edit leaves the key as it was.
    ds->SetQueuedKey(0);
    ds->FieldByName(u"ID")->SetAsInteger(4);
    ds->Cancel();
    EXPECT_EQ(ds->State(), dsBrowse);
    ASSERT_TRUE(ds->GotoQueuedKeys(1 << 20));
    // Rows come back in queue order, 2 then 5, not in index order.
    EXPECT_EQ(ReadAll(ds), (std::vector<Read>{{2, true}, {5, true}}));
  }
}

TEST_F(QueuedKeys, DeletingTheKeyUnderEditEndsTheEdit) {
  for (bool buildOnQueue : {false, true}) {
    SCOPED_TRACE(buildOnQueue);
    TnxTestIndexDataset* ds = Dataset(buildOnQueue);
    Queue(ds, 1);
    Queue(ds, 2);
    Queue(ds, 4);
    ds->EditQueuedKey(0);
    // Another entry: the edit goes on.
    ds->DeleteQueuedKey(1);
    EXPECT_EQ(ds->State(), dsSetKey);
    // Entry 0 is the one under edit, so deleting it returns the dataset to dsBrowse and leaves
    // only ID 4 queued.
    ds->DeleteQueuedKey(0);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->QueuedKeyCount(), 1);
    ASSERT_TRUE(ds->GotoQueuedKeys(1 << 20));
    EXPECT_EQ(ReadAll(ds), (std::vector<Read>{{4, true}}));
  }
}

TEST_F(QueuedKeys, ClearingTheQueueEndsAnEditOfAnEntry) {
  for (bool buildOnQueue : {false, true}) {
    TnxTestIndexDataset* ds = Dataset(buildOnQueue);
    Queue(ds, 1);
    ds->EditQueuedKey(0);
    // Clearing the queue while entry 0 is under edit returns the dataset to dsBrowse.
    ds->ClearQueuedKeys();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->QueuedKeyCount(), 0);
    // The dataset edits keys afresh afterwards.
    ds->SetKey();
    ds->FieldByName(u"ID")->SetAsInteger(2);
    ds->Post();
    // A new SetKey, Post and QueueKey sequence succeeds, so no edit state is left over from the
    // cleared entry.
    EXPECT_TRUE(ds->QueueKey());
  }
}

TEST_F(QueuedKeys, AnIndexOutsideTheQueueGives9985) {
  TnxTestIndexDataset* ds = Dataset(false);
  Queue(ds, 1);
  // The queue has only index 0, so 1, -1 and 7 are all outside it. Every call must raise
  // EnxDatabaseError with code 9985 and leave the count and state unchanged.
  const std::function<void()> calls[] = {
      [&] { ds->DeleteQueuedKey(1); }, [&] { ds->DeleteQueuedKey(-1); }, [&] { ds->SetQueuedKey(1); },
      [&] { ds->EditQueuedKey(7); }};
  for (const auto& call : calls) nxtest::expectCode<EnxDatabaseError>(call, 9985);
  EXPECT_EQ(ds->QueuedKeyCount(), 1);
  EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(QueuedKeys, GotoQueuedKeysReadsAllKeysInOneBatchCall) {
  TnxTestIndexDataset* ds = Dataset(true);
  // Keys are queued as 4, 2, 5, out of index order, and the read below keeps that order.
  for (std::int32_t id : {4, 2, 5}) Queue(ds, id);
  // The log is cleared so the counts below cover only GotoQueuedKeys and ReadAll.
  ds->Recorder()->ClearLog();
  ASSERT_TRUE(ds->GotoQueuedKeys(1 << 20));
  EXPECT_EQ(ReadAll(ds), (std::vector<Read>{{4, true}, {2, true}, {5, true}}));
  // All three keys are fetched by a single RecordGetForKeyBatch call, with no single-key
  // RecordGetForKey fetches.
  EXPECT_EQ(ds->Recorder()->CountOf("RecordGetForKeyBatch"), 1);
  EXPECT_EQ(ds->Recorder()->CountOf("RecordGetForKey"), 0);
}

TEST_F(QueuedKeys, GotoQueuedKeysWithoutSizeReadsWithBlockSizeOne) {
  TnxTestIndexDataset* ds = Dataset(false);
  for (std::int32_t id : {4, 2, 5}) Queue(ds, id);
  // A size of 0 still reads every key, and BlockReadSize then reports 1.
  ASSERT_TRUE(ds->GotoQueuedKeys(0));
  EXPECT_EQ(ds->BlockReadSize(), 1);
  EXPECT_EQ(ReadAll(ds), (std::vector<Read>{{4, true}, {2, true}, {5, true}}));
}

TEST_F(QueuedKeys, AnEmptyQueueChangesNothing) {
  TnxTestIndexDataset* ds = Dataset(false);
  // Last moves to ID 5. The check on ID afterwards shows that the position did not move.
  ds->Last();
  ds->Recorder()->ClearLog();
  // An empty queue returns false, leaves BlockReadSize at 0 and adds nothing to the recorder log.
  EXPECT_FALSE(ds->GotoQueuedKeys(1 << 20));
  EXPECT_EQ(ds->BlockReadSize(), 0);
  EXPECT_EQ(ds->State(), dsBrowse);
  EXPECT_EQ(ID(ds), 5);
  EXPECT_TRUE(ds->Recorder()->Log().empty());
}

// A key without a record shows the record it was queued with.
TEST_F(QueuedKeys, AMissingKeyShowsItsQueuedRecord) {
  for (bool buildOnQueue : {false, true}) {
    SCOPED_TRACE(buildOnQueue);
    TnxTestIndexDataset* ds = Dataset(buildOnQueue);
    // 99 matches none of the stored IDs 1 to 5.
    for (std::int32_t id : {2, 99, 4}) Queue(ds, id);
    ASSERT_TRUE(ds->GotoQueuedKeys(1 << 20));
    // The missing key keeps its place between the found rows. It shows ID 99 taken from the queued
    // values, with found false.
    EXPECT_EQ(ReadAll(ds), (std::vector<Read>{{2, true}, {99, false}, {4, true}}));
  }
}

}  // namespace
