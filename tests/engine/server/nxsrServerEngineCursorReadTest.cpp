/*
 * Tests reads through server table cursors on a table "rd" of 1000 records and on its nested table
 * "Kids": ordered walks, key searches, ranges, bookmarks, index switches, filters, record and
 * table locks, content locks and deadlocks. CursorReadTest builds and fills the table in SetUp and
 * keeps cursor_ open, because Record and Fields take the record layout from it. Its helpers build
 * records and keys, walk a cursor and poll lock queues. Further sessions come from NewDatabase.
 * Requests that must wait on another session run on threads of their own, coordinated by polling,
 * promises and the two engine test hooks, which TearDown clears.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "nxsdFilterEngineCallback.h"
#include "nxsrServerEngineCursorTestSupport.h"
#include "nxTestClock.h"
#include "nxTestWatchdog.h"
#include "plString.h"

namespace {

using nxtest::ServerEngineFixture;

// Number of records Fill adds, with IDs 1 through kReadRecords; the tests compare whole walks and
// record numbers against it.
constexpr std::int32_t kReadRecords = 1000;

// "ID" 1..1000 (unique index "ByID", number 0), "Name", and "Grp" = ID / 10
// with duplicates, null for every ID divisible by 100 (index "ByGrp", 1).
TnxServerDataDict* readDictionary() {
  // The fields come from tableDictionary, and Grp is appended after them. The tests address it as
  // field number 2, with ID as field 0.
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  dict->FieldsDescriptor()->AddField(u"Grp", u"", nxtInt32, 0, 0, false);
  // ByGrp is the second index, so the tests select it by number 1, after ByID at 0.
  TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"ByGrp", 0, idAll, u"");
  // The key of ByGrp is made of field 2 alone, so records of one group share a key and come back
  // as duplicates.
  platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(2);
  // Kids gives the tests a nested table, opened as "rd:Kids", which has no index.
  TnxNestedTableDescriptor* kids = dict->TablesDescriptor()->AddTable(u"Kids");
  kids->FieldsDescriptor()->AddField(u"Value", u"", nxtInt32, 0, 0, false);
  kids->AddRecordDescriptor();
  return dict;
}

// One session per test thread: its own database and transaction context.
class CursorReadTest : public nxtest::CursorTestBase {
 protected:
  // table_ is set before StartEngine so that the base class knows the table name.
  void SetUp() override {
    table_ = u"rd";
    StartEngine();
    TnxOwned<TnxServerDataDict> dict(readDictionary());
    // The table is built persistent from the dictionary; a non-zero result stops the test before
    // Fill runs.
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, u"rd", u"", false, dict.get(), tsPersistent), 0);
    // Fill leaves cursor_ open on rd, and the helpers below depend on it.
    Fill();
  }
  void TearDown() override {
    // The hooks are process-wide atomics, and a test that installs one can stop early on a failed
    // ASSERT. Clearing them here keeps them from reaching the next test.
    nxsrDeadlockTestHook.store(nullptr);
    nxsrCommitFlushTestHook.store(nullptr);
    CursorTestBase::TearDown();
  }
  // Defaults to index ByID, no lock timeout, read-write, shared and table rd; the tests override
  // only what they need.
  TnxServerTableCursor* Open(TnxServerDatabase* aDb, const nxString& aIndex = u"ByID", std::uint32_t aTimeout = 0,
                             TnxOpenMode aMode = omReadWrite, TnxShareMode aShare = smShared,
                             const nxString& aTable = u"rd") {
    return CursorTestBase::Open(aDb, aIndex, aTimeout, aMode, aShare, aTable);
  }
  // A buffer sized and laid out for cursor_'s records. It works only while cursor_ is open.
  std::vector<std::uint8_t> Record() { return RecordOf(cursor_); }
  // Waits until aCount requests wait for a record or table lock of aCursor's table.
  static void WaitForLockWaiters(TnxServerTableCursor* aCursor, std::int32_t aCount = 1) {
    while (aCursor->Table()->Locks()->WaitingCount() < aCount) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // True while a content-lock request waits on aCursor's table.
  static bool ContentLockPending(TnxServerTableCursor* aCursor) {
    // Both pending pointers are read under the root's TransLinksGuard, so a request that is being
    // queued is seen whole or not at all.
    TnxServerRootTable* root = aCursor->Table()->Root();
    // The guard holds for the whole return expression and is released when the function leaves.
    TnxTransLinksGuard guard(root);
    return root->srtTransLinksPendingHead != nullptr || root->srtTransLinksPendingUpgrade != nullptr;
  }
  static void WaitForContentLockWaiter(TnxServerTableCursor* aCursor) {
    while (!ContentLockPending(aCursor)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Takes the field layout from cursor_, so it fails once cursor_ has been freed.
  TnxFieldsDescriptor* Fields() { return cursor_->Table()->TableDescriptor()->FieldsDescriptor(); }
  // Example: ID 425 gives Grp 42. ID 300 leaves Grp unwritten in the zeroed buffer, which is the
  // null Grp the index comment describes. Zeroing first also clears Name and any field left over
  // from a previous use of the buffer.
  void SetRecord(std::vector<std::uint8_t>& aRecord, std::int32_t aID) {
    std::fill(aRecord.begin(), aRecord.end(), 0);
    Fields()->SetRecordField(0, aRecord.data(), &aID);
    const std::int32_t grp = aID / 10;
    if (aID % 100 != 0) Fields()->SetRecordField(2, aRecord.data(), &grp);
  }
  // Records through the record and indices engines in a transaction.
  void Fill() {
    // This cursor becomes cursor_ and stays open after the fill for the helpers.
    cursor_ = Open(db_);
    ASSERT_NE(cursor_, nullptr);
    auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
    // The records are added straight through the engines, so a transaction must be open for
    // AddRecord and InsertKeys to receive.
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
    // Takes the content lock exclusively in this transaction before the engines are written.
    ASSERT_EQ(cursor_->sbcBeginContentLock(true, false, false), 0);
    TnxBaseTransaction* trans = context->Transaction();
    std::vector<std::uint8_t> record = Record();
    for (std::int32_t id = 1; id <= kReadRecords; ++id) {
      SetRecord(record, id);
      TnxRefNr refNr = 0;
      // AddRecord assigns refNr, which InsertKeys then needs to tie the keys of both indices to
      // the new record.
      cursor_->Table()->RecordEngine()->AddRecord(trans, refNr, record.data());
      // Keys go in for every index of the table, so ByID and ByGrp both see each record.
      ASSERT_EQ(cursor_->Table()->IndicesEngine()->InsertKeys(trans, refNr, record.data(), nullptr), 0);
    }
    // After the commit, sessions without a transaction see all kReadRecords records.
    ASSERT_EQ(context->stcTransactionCommit(), 0);
  }
  // Reads the raw Int32 of field 0 without looking at its null state. The copy through memcpy
  // avoids any assumption about the buffer's alignment.
  std::int32_t ID(const std::vector<std::uint8_t>& aRecord) {
    std::int32_t id = 0;
    std::memcpy(&id, aRecord.data() + Fields()->Fields(0)->fdOffset, 4);
    return id;
  }
  // The IDs read with next (or prior) until the first failure.
  std::vector<std::int32_t> Walk(TnxServerTableCursor* aCursor, bool aForward, std::size_t aMax = 5000,
                                 TnxResult* aEnd = nullptr) {
    // Collects IDs in read order. The cursor ends on the last record read, so callers use Walk to
    // position it: Walk(cursor, true, 37) from the start leaves it on record 37.
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record = Record();
    // When aMax is reached, no read has failed and aEnd keeps the value the caller gave it.
    while (ids.size() < aMax) {
      const TnxResult result = aForward ? aCursor->RecordGetNext(nxltNoLock, record.data())
                                        : aCursor->RecordGetPrior(nxltNoLock, record.data());
      // The first non-zero result ends the walk, for example nxErrEOF forward or nxErrBOF
      // backward.
      if (result != 0) {
        if (aEnd) *aEnd = result;
        return ids;
      }
      ids.push_back(ID(record));
    }
    return ids;
  }
  // A key of index ByID.
  std::vector<std::uint8_t> IDKey(TnxServerTableCursor* aCursor, std::int32_t aID) {
    // Sets up a ByID record so that the cursor's key engine can derive the key from it.
    std::vector<std::uint8_t> record = Record();
    SetRecord(record, aID);
    // 1024 zeroed bytes are ample for the ByID key, which the key filter below reads as a
    // null-flag byte and an Int32.
    std::vector<std::uint8_t> key(1024, 0);
    // Builds the key with aCursor's current index engine, so aCursor must be on ByID for the key
    // to match that index.
    EXPECT_EQ(aCursor->IndexEngine()->bieKeyEngine->BuildKey(record.data(), key.data(), 0, true), 0);
    return key;
  }

  // Open from Fill until the test frees it; only the nested-cursor test frees it early.
  TnxServerTableCursor* cursor_ = nullptr;
};

// Both ends are inclusive, and the range counts down when aFrom exceeds aTo: readRange(1000, 998)
// is {1000, 999, 998}, and readRange(5, 5) is {5}.
std::vector<std::int32_t> readRange(std::int32_t aFrom, std::int32_t aTo) {
  std::vector<std::int32_t> ids;
  if (aFrom <= aTo)
    for (std::int32_t i = aFrom; i <= aTo; ++i) ids.push_back(i);
  else
    for (std::int32_t i = aFrom; i >= aTo; --i) ids.push_back(i);
  return ids;
}

// ---- Sequences -----------------------------------------------------------------------

TEST_F(CursorReadTest, FirstNextPriorLastByIndexAndInRecordOrder) {
  // The empty name stands for record order, which the test expects to match the order in which
  // Fill added the records.
  for (const nxString& index : {nxString(u"ByID"), nxString()}) {
    TnxServerTableCursor* cursor = Open(db_, index);
    // An empty name with number -1 switches to record order; porFalse does not keep a current
    // record.
    if (index.empty()) {
      ASSERT_EQ(cursor->SwitchToIndex(u"", -1, porFalse), 0);
    }
    TnxResult end = 0;
    ASSERT_EQ(cursor->SetToBegin(), 0);
    // From the beginning, every record is read once, and the walk stops only on nxErrEOF.
    EXPECT_EQ(Walk(cursor, true, 5000, &end), readRange(1, kReadRecords));
    EXPECT_EQ(end, nxErrEOF);
    EXPECT_EQ(cursor->sbcGetPosition(), ippEof);
    // At the end: 8706 again at once.
    EXPECT_EQ(Walk(cursor, true, 5000, &end).size(), 0u);
    EXPECT_EQ(end, nxErrEOF);
    // A backward walk from the end position reads all records in reverse and stops on nxErrBOF.
    EXPECT_EQ(Walk(cursor, false, 5000, &end), readRange(kReadRecords, 1));
    EXPECT_EQ(end, nxErrBOF);
    ASSERT_EQ(cursor->SetToEnd(), 0);
    // After SetToEnd, the first prior read yields the last record, not a failure.
    EXPECT_EQ(Walk(cursor, false, 3), readRange(kReadRecords, kReadRecords - 2));
    // The current record is the last one read.
    std::vector<std::uint8_t> record = Record();
    // RecordGet rereads the current record without moving the cursor, here 998.
    ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
    EXPECT_EQ(ID(record), kReadRecords - 2);
  }
}

// A walk in index order keeps the data block of its last record from one
// read to the next. A record of that block changed between two reads, in
// the reader's own transaction (the first change of the block, or one more
// in place), or changed before in another session's transaction that commits
// or rolls back between them, is read as the reader sees it now.
TEST_F(CursorReadTest, AWalkReadsARecordChangedSinceTheLastRead) {
  // Each row picks which transaction changes the record and how that change ends before the
  // reader's next read.
  enum Who { OwnFirst, OwnAgain, OtherCommit, OtherRollback };
  const struct Row {
    Who who;
    const char* name;
  } rows[] = {{OwnFirst, "own transaction, first change of the block"},
              {OwnAgain, "own transaction, the block changed before"},
              {OtherCommit, "another session, committed"},
              {OtherRollback, "another session, rolled back"}};
  // Each row works 20 IDs further on. at is 10, 30, 50 and 70, so the changed records are 11, 31,
  // 51 and 71, and the new Grp values are 7010, 7030, 7050 and 7070.
  std::int32_t at = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::int32_t changed = at + 1, grp = 7000 + at;
    const bool own = row.who == OwnFirst || row.who == OwnAgain;
    // The own rows write through db_, so reader and writer share one transaction; the other rows
    // write from a fresh session.
    TnxServerDatabase* writerDb = own ? db_ : NewDatabase();
    TnxServerTableCursor* reader = Open(db_);
    TnxServerTableCursor* writer = Open(writerDb);
    if (own) {
      ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);
    }
    std::vector<std::uint8_t> record = Record();
    // Changes the Grp of aID (the ByID order stays).
    auto change = [&](std::int32_t aID) {
      // The probe record gives SetToKey the ID to search by; its Grp does not matter.
      std::vector<std::uint8_t> probe = Record();
      SetRecord(probe, aID);
      // The false flag marks the probe as a record buffer, as in every call here that passes a
      // record rather than a built key.
      ASSERT_EQ(writer->SetToKey(skaEqualFirst, 0, 0, false, probe.data()), 0);
      std::vector<std::uint8_t> current = Record();
      // The write lock is taken so that RecordModify is allowed on this record.
      ASSERT_EQ(writer->RecordGetNext(nxltWriteLock, current.data()), 0);
      ASSERT_EQ(ID(current), aID);
      Fields()->SetRecordField(2, current.data(), &grp);
      // Only Grp changes, so the ByID position of the record stays, and the reader's next read
      // meets it.
      ASSERT_EQ(writer->RecordModify(current.data(), true, nullptr), 0);
    };
    // For OwnAgain, record 29 is changed first, so the block holding 31 already belongs to the
    // transaction before the walk reads it.
    if (row.who == OwnAgain) change(at - 1);  // the block is the transaction's own before the walk
    // Another session changes the record before the walk reads its block,
    // and commits or rolls back between two reads.
    if (!own) {
      // The other session's change stays uncommitted until after the reader's walk.
      ASSERT_EQ(writerDb->TransContext()->TransactionStart(false, false), 0);
      change(changed);
    }
    ASSERT_EQ(reader->SetToBegin(), 0);
    // The walk stops on record at, with the block of at + 1 still kept by the cursor.
    ASSERT_EQ(Walk(reader, true, static_cast<std::size_t>(at)), readRange(1, at));
    if (own) {
      change(changed);
    } else {
      // Commit makes the new Grp visible to db_; rollback brings back the original one.
      if (row.who == OtherCommit) {
        ASSERT_EQ(writerDb->TransContext()->TransactionCommit(), 0);
      } else {
        ASSERT_EQ(writerDb->TransContext()->TransactionRollback(), 0);
      }
    }
    // The very next read must return the record that was changed between the two reads.
    ASSERT_EQ(reader->RecordGetNext(nxltNoLock, record.data()), 0);
    ASSERT_EQ(ID(record), changed);
    std::int32_t read = 0;
    std::memcpy(&read, record.data() + Fields()->Fields(2)->fdOffset, 4);
    // For the rollback row, record 71 keeps its original Grp of 71 / 10 = 7; every other row reads
    // the new grp.
    EXPECT_EQ(read, row.who == OtherRollback ? changed / 10 : grp);
    // The records after it are read as they are.
    EXPECT_EQ(Walk(reader, true, 3), readRange(changed + 1, changed + 3));
    if (own) {
      // Closes the reader's own transaction, so the next row starts without one.
      ASSERT_EQ(db_->TransContext()->TransactionCommit(), 0);
    }
    // Moves far enough that the next row's records, at - 1 through at + 4, lie apart from those of
    // the previous row.
    at += 20;
  }
}

// Each row sets the cursor by a ByID key and checks the following read. A row expecting
// nxErrRecordNotFound still reads, and that read must end at the boundary.
TEST_F(CursorReadTest, SetToKeyForEverySearchAction) {
  TnxServerTableCursor* cursor = Open(db_);
  struct Row {
    TnxSearchKeyAction action;
    std::int32_t key;
    TnxResult result;
    std::int32_t next;  // ID of the following read in the search direction; 0: none (8706/8705)
  };
  // Backward actions (EqualLast, SmallerEqual, Smaller) read with prior.
  const Row rows[] = {
      {skaEqualFirst, 500, 0, 500},        {skaEqualFirst, 5000, nxErrRecordNotFound, 0},
      {skaEqualFirst, 1, 0, 1},            {skaEqualFirst, 1000, 0, 1000},
      {skaGreaterEqual, 500, 0, 500},      {skaGreaterEqual, 0, 0, 1},
      {skaGreaterEqual, 5000, 0, 0},       {skaGreater, 500, 0, 501},
      {skaGreater, 1000, 0, 0},            {skaEqualLast, 500, 0, 500},
      {skaEqualLast, 0, nxErrRecordNotFound, 0}, {skaSmallerEqual, 500, 0, 500},
      {skaSmallerEqual, 5000, 0, 1000},    {skaSmaller, 500, 0, 499},
      {skaSmaller, 1, 0, 0},               {skaAnyEqual, 700, 0, 700},
      {skaAnyGreaterEqual, 700, 0, 700},   {skaAnyGreater, 700, 0, 701},
      {skaAnySmallerEqual, 700, 0, 700},   {skaAnySmaller, 700, 0, 699},
  };
  // One buffer serves every read; a failed read does not change what the test checks.
  std::vector<std::uint8_t> record = Record();
  for (const Row& row : rows) {
    // The key comes from a record, so absent IDs such as 0 and 5000 are still valid keys.
    const std::vector<std::uint8_t> key = IDKey(cursor, row.key);
    // The true flag marks key.data() as a built key.
    EXPECT_EQ(cursor->SetToKey(row.action, 0, 0, true, key.data()), row.result) << row.action << " " << row.key;
    // Only these three actions count as backward. The Any actions are read forward: skaAnySmaller
    // 700 is followed by 699 and skaAnyGreater 700 by 701.
    const bool backward = row.action == skaEqualLast || row.action == skaSmallerEqual || row.action == skaSmaller;
    const TnxResult read = backward ? cursor->RecordGetPrior(nxltNoLock, record.data())
                                    : cursor->RecordGetNext(nxltNoLock, record.data());
    // Next 0 means the search left the cursor at a boundary. skaGreater 1000 must give nxErrEOF,
    // and skaSmaller 1 must give nxErrBOF.
    if (row.next == 0) {
      EXPECT_EQ(read, backward ? nxErrBOF : nxErrEOF) << row.action << " " << row.key;
    } else {
      ASSERT_EQ(read, 0) << row.action << " " << row.key;
      EXPECT_EQ(ID(record), row.next) << row.action << " " << row.key;
    }
  }
}

TEST_F(CursorReadTest, RecordGetForKeyWalksTheDuplicates) {
  // ByGrp has ten records per non-null group, which gives the duplicates to walk.
  TnxServerTableCursor* cursor = Open(db_, u"ByGrp");
  std::vector<std::uint8_t> probe = Record();
  // 420 to 429 all have Grp 42, because none of them is a multiple of 100.
  SetRecord(probe, 425);  // group 42: IDs 420..429
  std::vector<std::uint8_t> record = Record();
  // The probe is a record, as the false flag shows. The final flags (true, true) start at the
  // first match going forward, and (true, false) then step through the duplicates.
  ASSERT_EQ(cursor->RecordGetForKey(1, 0, false, probe.data(), record.data(), true, true), 0);
  std::vector<std::int32_t> ids{ID(record)};
  while (cursor->RecordGetForKey(1, 0, false, probe.data(), record.data(), true, false) == 0) ids.push_back(ID(record));
  EXPECT_EQ(ids, readRange(420, 429));
  EXPECT_EQ(cursor->sbcGetPosition(), ippEof);
  // (false, true) starts over at the last duplicate, even though the forward walk left the cursor
  // at EOF.
  ASSERT_EQ(cursor->RecordGetForKey(1, 0, false, probe.data(), record.data(), false, true), 0);
  EXPECT_EQ(ID(record), 429);
  // (false, false) steps back one duplicate, from 429 to 428.
  ASSERT_EQ(cursor->RecordGetForKey(1, 0, false, probe.data(), record.data(), false, false), 0);
  EXPECT_EQ(ID(record), 428);
  // Group 500 does not exist, because Grp never exceeds 99.
  SetRecord(probe, 5005);
  // A missing group gives nxErrRecordNotFound, not an end-of-file result.
  EXPECT_EQ(cursor->RecordGetForKey(1, 0, false, probe.data(), record.data(), true, true), nxErrRecordNotFound);
}

TEST_F(CursorReadTest, RangesExclusiveStartAndEmptyRange) {
  // Each range bound here is a built ByID key followed by a flag for whether that bound is
  // included.
  TnxServerTableCursor* cursor = Open(db_);
  const auto from = IDKey(cursor, 100), to = IDKey(cursor, 105);
  // The start 100 is excluded and the end 105 included, so the range holds 101 to 105.
  ASSERT_EQ(cursor->RangeSet(0, 0, true, from.data(), false, 0, 0, true, to.data(), true), 0);
  // The walk starts at the beginning of the range, and it stops there because the range, not the
  // table, ends.
  EXPECT_EQ(Walk(cursor, true), readRange(101, 105));
  // SetToEnd moves to the end of the range, not of the table.
  ASSERT_EQ(cursor->SetToEnd(), 0);
  EXPECT_EQ(Walk(cursor, false), readRange(105, 101));
  // Empty: start above the end; 8706 and the path at the end.
  const auto high = IDKey(cursor, 900);
  // The start 900 is included and lies above the end 105, so the range holds nothing.
  ASSERT_EQ(cursor->RangeSet(0, 0, true, high.data(), true, 0, 0, true, to.data(), true), 0);
  TnxResult end = 0;
  EXPECT_TRUE(Walk(cursor, true, 10, &end).empty());
  EXPECT_EQ(end, nxErrEOF);
  EXPECT_EQ(cursor->sbcGetPosition(), ippEof);
  // RangeReset brings the whole table back, which the full walk then confirms.
  ASSERT_EQ(cursor->RangeReset(), 0);
  ASSERT_EQ(cursor->SetToBegin(), 0);
  EXPECT_EQ(Walk(cursor, true).size(), static_cast<std::size_t>(kReadRecords));
}

TEST_F(CursorReadTest, BookmarkRoundTripAndSize) {
  // The bookmark size is asked for first, and every bookmark buffer is sized from it.
  TnxServerTableCursor* cursor = Open(db_);
  std::int32_t size = 0;
  ASSERT_EQ(cursor->sbcGetBookmarkSize(size), 0);
  ASSERT_GT(size, 0);
  std::vector<std::uint8_t> record = Record();
  // The cursor now stands on record 37, which the bookmark captures.
  Walk(cursor, true, 37);
  std::vector<std::uint8_t> mark(static_cast<std::size_t>(size));
  // GetBookmark fills exactly size bytes describing the current position.
  ASSERT_EQ(cursor->GetBookmark(mark.data(), size), 0);
  Walk(cursor, true, 100);
  // The bookmark still finds record 37 after the cursor has moved 100 records on.
  ASSERT_EQ(cursor->SetToBookmark(mark.data(), size), 0);
  ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 37);
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 38);
}

// The variant of a bookmark: the key on an index,
// the RefNr in record order, the empty parameter at either end.
TEST_F(CursorReadTest, BookmarkAsVariantByPosition) {
  // The steps value picks where the bookmark is taken. SIZE_MAX cannot be a walk length, so it
  // marks the end position.
  struct Case {
    const char16_t* index;
    std::size_t steps;  // records read forward; 0 = at the beginning, SIZE_MAX = at the end
  } cases[] = {
      {u"ByID", 37}, {u"ByGrp", 1}, {u"ByGrp", 500},
      {u"", 37}, {u"ByID", 0}, {u"ByID", SIZE_MAX}, {u"", 0}, {u"", SIZE_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << platform::toUtf8(c.index) << " after " << c.steps);
    // Case names are taken as given: ByID and ByGrp open those indices, and "" is switched to
    // record order below.
    TnxServerTableCursor* cursor = Open(db_, c.index);
    if (nxString(c.index).empty()) {
      ASSERT_EQ(cursor->SwitchToIndex(u"", -1, porFalse), 0);
    }
    std::vector<std::uint8_t> record = Record();
    // At the end and at the beginning, no record is current, so the variant must be the empty
    // parameter.
    if (c.steps == SIZE_MAX) {
      ASSERT_EQ(cursor->SetToEnd(), 0);
    } else if (c.steps > 0) {
      ASSERT_EQ(Walk(cursor, true, c.steps).size(), c.steps);
      ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
    }
    std::int32_t size = 0;
    ASSERT_EQ(cursor->sbcGetBookmarkSize(size), 0);
    std::vector<std::uint8_t> mark(static_cast<std::size_t>(size));
    ASSERT_EQ(cursor->GetBookmark(mark.data(), size), 0);
    // The value starts as 7, so a call that leaves it alone would not pass as the expected result.
    platform::Variant value(7);
    ASSERT_EQ(cursor->BookmarkAsVariant(mark.data(), size, value), 0);
    platform::Variant expected;
    const std::int32_t id = ID(record);
    // At steps 0 and SIZE_MAX, record still holds the blank buffer from Record(), and its ID does
    // not matter.
    if (c.steps == 0 || c.steps == SIZE_MAX)
      expected = platform::Variant::emptyParam();
    else if (nxString(c.index) == u"ByID")
      expected = platform::Variant(id);
    else if (nxString(c.index) == u"ByGrp") {
      bool isNull = false;
      std::int32_t grp = 0;
      Fields()->GetRecordField(2, record.data(), isNull, &grp);
      expected = isNull ? platform::Variant::null() : platform::Variant(grp);
    } else {
      // In record order, the variant holds the current record's RefNr, and it must come back typed
      // as a 64-bit integer.
      expected = platform::Variant(static_cast<long long>(cursor->IndexPath()->RefNr));
      EXPECT_EQ(value.type(), platform::varInt64);
    }
    EXPECT_EQ(platform::varCompareValue(value, expected), platform::VarRelationship::Equal)
        << platform::varTypeAsText(value.type());
    // The bookmark still finds its record after the cursor has moved on.
    if (c.steps > 0 && c.steps != SIZE_MAX) {
      // Moves three records on, so the check below proves the bookmark moves the cursor back.
      Walk(cursor, true, 3);
      ASSERT_EQ(cursor->SetToBookmark(mark.data(), size), 0);
      ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
      EXPECT_EQ(ID(record), id);
    }
  }
}

// Every bookmark the cursor cannot read answers 10021 and leaves the variant empty.
TEST_F(CursorReadTest, BookmarkAsVariantRefusesBadBookmarks) {
  // Three cursors of one session: on ByID, on ByGrp and in record order. Only the ByID cursor
  // wrote the good bookmark.
  TnxServerTableCursor* byID = Open(db_);
  TnxServerTableCursor* byGrp = Open(db_, u"ByGrp");
  TnxServerTableCursor* plain = Open(db_, u"");
  ASSERT_EQ(plain->SwitchToIndex(u"", -1, porFalse), 0);
  Walk(byID, true, 10);
  std::int32_t size = 0;
  ASSERT_EQ(byID->sbcGetBookmarkSize(size), 0);
  std::vector<std::uint8_t> good(static_cast<std::size_t>(size));
  ASSERT_EQ(byID->GetBookmark(good.data(), size), 0);
  // Each copy is spoiled in one way, so each case tests a single check.
  std::vector<std::uint8_t> badSum = good, noPosition = good, noKey = good;
  // The checksum is not recomputed, so only the checksum test can reject this copy.
  badSum[12] ^= 1;
  // The checksum is recomputed after this change, so the position is the only fault left.
  noPosition[8] = ippUnknown;
  // SetChecksum recomputes the checksum over the changed bytes.
  TnxBookmarkHandler::SetChecksum(noPosition.data());
  // As with noPosition, the checksum is refreshed, leaving only the "key not valid" fault.
  noKey[9] = 0;
  TnxBookmarkHandler::SetChecksum(noKey.data());
  struct Case {
    const char* name;
    TnxServerTableCursor* cursor;
    const std::uint8_t* mark;
    std::int32_t size;
  } cases[] = {
      {"changed byte", byID, badSum.data(), size},
      {"no position", byID, noPosition.data(), size},
      {"key not valid", byID, noKey.data(), size},
      {"too short", byID, good.data(), size - 1},
      {"nil", byID, nullptr, size},
      {"other index", byGrp, good.data(), size},
      {"record order", plain, good.data(), size},
  };
  // Every case must give nxErrBookmarkMismatch and leave value empty, even though it started as 7.
  for (const Case& c : cases) {
    platform::Variant value(7);
    EXPECT_EQ(c.cursor->BookmarkAsVariant(c.mark, c.size, value), nxErrBookmarkMismatch) << c.name;
    EXPECT_TRUE(value.isEmpty()) << c.name;
  }
  // The good bookmark still converts, which shows the refusals came from the spoiled copies. Its
  // value is 10 because byID stood on record 10.
  platform::Variant value;
  ASSERT_EQ(byID->BookmarkAsVariant(good.data(), size, value), 0);
  EXPECT_EQ(platform::varCompareValue(value, platform::Variant(10)), platform::VarRelationship::Equal);
}

TEST_F(CursorReadTest, SetToCursorErrorsAndAcrossIndices) {
  TnxServerTableCursor* byID = Open(db_);
  TnxServerTableCursor* byGrp = Open(db_, u"ByGrp");
  // A cursor on the nested table, with no index, serves as a cursor of a different table.
  TnxServerTableCursor* kids = Open(db_, u"", 0, omReadWrite, smShared, u"rd:Kids");
  // A cursor of a second session on the same table.
  TnxServerTableCursor* foreign = Open(NewDatabase());
  // The table check comes before any position is copied.
  EXPECT_EQ(byID->SetToCursor(kids), nxErrCursorOfOtherTable);
  EXPECT_EQ(byID->SetToCursor(foreign), nxErrDifferentSessions);
  // The sbc variant is called with nullptr, which must give nxErrInvalidHandle.
  EXPECT_EQ(byID->sbcSetToCursor(nullptr), nxErrInvalidHandle);
  Walk(byID, true, 555);
  // A ByGrp cursor can take the position of a ByID cursor, and the record is what is carried over.
  ASSERT_EQ(byGrp->SetToCursor(byID), 0);
  std::vector<std::uint8_t> record = Record();
  ASSERT_EQ(byGrp->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 555);
  // In ByGrp order, 556 follows 555 because both are in group 55.
  ASSERT_EQ(byGrp->RecordGetNext(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 556);
}

TEST_F(CursorReadTest, SwitchToIndexModes) {
  TnxServerTableCursor* cursor = Open(db_);
  // After 250 reads, record 250 is current.
  Walk(cursor, true, 250);
  std::vector<std::uint8_t> record = Record();
  // porTrue keeps the record; the next read follows the new order.
  ASSERT_EQ(cursor->SwitchToIndex(u"ByGrp", -1, porTrue), 0);
  ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 250);
  // A bad name: 9997, cursor unchanged.
  EXPECT_EQ(cursor->SwitchToIndex(u"Nope", -1, porTrue), nxErrNoSuchIndex);
  std::int32_t id = -2;
  // GetIndexID reports 1 for ByGrp, so the failed switch left the index as it was.
  ASSERT_EQ(cursor->GetIndexID(id), 0);
  EXPECT_EQ(id, 1);
  ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 250);
  // Record order, then back with porTry from the end: at the beginning.
  ASSERT_EQ(cursor->SwitchToIndex(u"", -1, porTrue), 0);
  ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 250);
  ASSERT_EQ(cursor->SetToEnd(), 0);
  // After SetToEnd there is no record to keep, so porTry falls back to the beginning instead of
  // failing.
  ASSERT_EQ(cursor->SwitchToIndex(u"ByID", -1, porTry), 0);
  EXPECT_EQ(cursor->sbcGetPosition(), ippBof);
  // porTrue without a current record fails with nxErrNoCurrentRecord instead of falling back.
  EXPECT_EQ(cursor->SwitchToIndex(u"ByID", -1, porTrue), nxErrNoCurrentRecord);
  // An empty name with number 0 selects ByID by its number.
  ASSERT_EQ(cursor->SwitchToIndex(u"", 0, porFalse), 0);
  EXPECT_EQ(cursor->sbcGetPosition(), ippBof);
}

TEST_F(CursorReadTest, RecordNumbersWithAndWithoutFlipOrder) {
  for (const nxString& index : {nxString(u"ByID"), nxString()}) {
    TnxServerTableCursor* cursor = Open(db_, index);
    if (index.empty()) {
      ASSERT_EQ(cursor->SwitchToIndex(u"", -1, porFalse), 0);
    }
    // Ten reads from the beginning leave record 10 current in either order.
    Walk(cursor, true, 10);
    std::uint32_t recNo = 0;
    // Without flipping, the record number counts from the first record, giving 10.
    ASSERT_EQ(cursor->RecNoGet(recNo, false), 0) << platform::toUtf8(index);
    EXPECT_EQ(recNo, 10u);
    // With flipping it counts from the last: 1000 - 10 + 1 = 991.
    ASSERT_EQ(cursor->RecNoGet(recNo, true), 0);
    EXPECT_EQ(recNo, static_cast<std::uint32_t>(kReadRecords - 9));
    // RecNoSet positions by record number, so record 20 becomes current.
    ASSERT_EQ(cursor->RecNoSet(20, false), 0);
    std::vector<std::uint8_t> record = Record();
    ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
    EXPECT_EQ(ID(record), 20);
  }
}

// The cookie points to field 0's offset in the record. The result keeps even IDs and rejects odd
// ones, as the filter test expects.
bool rejectOddRecord(void* aCookie, const void* aBuffer) {
  const auto* offset = static_cast<const std::int32_t*>(aCookie);
  std::int32_t id = 0;
  std::memcpy(&id, static_cast<const std::uint8_t*>(aBuffer) + *offset, 4);
  // Even IDs give true, and the records with them are read.
  return id % 2 == 0;
}

// Reaches the cursor's filter field the way the filter operations fill it.
struct CursorReadFilterAccess : TnxServerTableCursor {
  // Deriving from the cursor class allows the address of the protected sbcFilter to be taken. The
  // resulting member pointer applies to any TnxServerBaseCursor.
  static void Set(TnxServerBaseCursor* aCursor, TnxBaseFilterEngine* aFilter) {
    // The filter is stored on the cursor directly, the way the filter operations would store it.
    aCursor->*(&CursorReadFilterAccess::sbcFilter) = aFilter;
  }
};

TEST_F(CursorReadTest, RecordFilterSkipsRejectedRecordsInEveryRead) {
  TnxServerTableCursor* cursor = Open(db_);
  // The cookie must stay alive as long as the filter does; it lives until the end of the test.
  std::int32_t offset = Fields()->Fields(0)->fdOffset;
  TnxCallbackFilterDescriptor descriptor(&offset, &rejectOddRecord);
  TnxBaseFilterEngine* filter = platform::create<TnxCallbackFilterEngine>(&descriptor, nullptr);
  // The filter must be active, or the cursor reads as if none were set.
  filter->SetActive(true);
  Walk(cursor, true, 7);
  // The filter is installed while record 7 is current, so the current record is rejected from the
  // start.
  CursorReadFilterAccess::Set(cursor, filter);
  // The current record (7) is rejected.
  EXPECT_EQ(cursor->RecordGet(nxltNoLock, nullptr), nxErrNoCurrentRecord);
  // Forward reads from 7 skip the odd records: 8, 10, 12.
  EXPECT_EQ(Walk(cursor, true, 3), (std::vector<std::int32_t>{8, 10, 12}));
  EXPECT_EQ(Walk(cursor, false, 2), (std::vector<std::int32_t>{10, 8}));
  std::vector<std::uint8_t> probe = Record();
  SetRecord(probe, 9);
  std::vector<std::uint8_t> record = Record();
  // Record 9 exists but is rejected by the filter, so the key search answers nxErrRecordNotFound.
  EXPECT_EQ(cursor->RecordGetForKey(0, 0, false, probe.data(), record.data(), true, true), nxErrRecordNotFound);
  // porFalse drops the position, and the walk in record order starts at the first even record, 2.
  ASSERT_EQ(cursor->SwitchToIndex(u"", -1, porFalse), 0);
  EXPECT_EQ(Walk(cursor, true, 2), (std::vector<std::int32_t>{2, 4}));
}

// ---- Record and table locks between sessions on threads ------------------------------

TEST_F(CursorReadTest, RecordLockConflictTimesOutNamesTheHolderAndThenSucceeds) {
  // The watchdog bounds the test if a lock wait never ends.
  nxtest::Watchdog watchdog;
  TnxServerTableCursor* a = Open(db_);
  // b belongs to another session and waits at most 300 ms for a lock.
  TnxServerTableCursor* b = Open(NewDatabase(), u"ByID", 300);
  // a2 belongs to a's own session and has a 30 s timeout, which the quick failure below must not
  // use.
  TnxServerTableCursor* a2 = Open(db_, u"ByID", 30000);
  std::vector<std::uint8_t> record = Record();
  // a write-locks record 1, which is the first record that b and a2 reach as well.
  ASSERT_EQ(a->RecordGetNext(nxltWriteLock, record.data()), 0);
  // A second cursor of A's session: 10254 at once, not after its 30 s.
  const auto started = std::chrono::steady_clock::now();
  // A lock held by the same session fails at once with nxErrLockConflict instead of waiting.
  EXPECT_EQ(a2->RecordGetNext(nxltWriteLock, record.data()), nxErrLockConflict);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // b runs on its own thread, matching one session per thread.
  std::thread other([&] {
    std::vector<std::uint8_t> mine = Record();
    // After its 300 ms, b gets nxErrRecordLockedByOther, and the pending message then names the
    // table and the holding session.
    EXPECT_EQ(b->RecordGetNext(nxltWriteLock, mine.data()), nxErrRecordLockedByOther);
    const std::string message = platform::toUtf8(nxtest::pendingMessage());
    EXPECT_NE(message.find("TableName: rd"), std::string::npos) << message;
    EXPECT_NE(message.find("record lock"), std::string::npos) << message;
    EXPECT_NE(message.find("The conflict occurred with the following session:"), std::string::npos) << message;
  });
  other.join();
  // a releases the record lock, so b's next attempt gets record 1.
  ASSERT_EQ(a->RecordLockRelease(false, false), 0);
  std::thread again([&] {
    std::vector<std::uint8_t> mine = Record();
    ASSERT_EQ(b->RecordGetNext(nxltWriteLock, mine.data()), 0);
    EXPECT_EQ(ID(mine), 1);
  });
  again.join();
}

TEST_F(CursorReadTest, RecordLockWaiterWakesSoonAfterTheRelease) {
  nxtest::Watchdog watchdog;
  TnxServerTableCursor* a = Open(db_);
  // b's 30 s timeout is far longer than the 10 s bound checked below.
  TnxServerTableCursor* b = Open(NewDatabase(), u"ByID", 30000);
  std::vector<std::uint8_t> record = Record();
  ASSERT_EQ(a->RecordGetNext(nxltWriteLock, record.data()), 0);
  // The promise carries the time at which b's read returned.
  std::promise<std::chrono::steady_clock::time_point> woken;
  std::thread other([&] {
    std::vector<std::uint8_t> mine = Record();
    EXPECT_EQ(b->RecordGetNext(nxltWriteLock, mine.data()), 0);
    woken.set_value(std::chrono::steady_clock::now());
  });
  // Waits until b's request is queued before releasing, so the release is what wakes b.
  WaitForLockWaiters(a);
  const auto released = std::chrono::steady_clock::now();
  // The time is taken before the release, so the measured delay includes the whole wake-up.
  ASSERT_EQ(a->RecordLockRelease(true, false), 0);
  const auto at = woken.get_future().get();
  other.join();
  // Woken by the release, not by its 30 s time-out.
  EXPECT_LT(at - released, std::chrono::seconds(10));
}

TEST_F(CursorReadTest, TableLocksAgainstRecordLocks) {
  nxtest::Watchdog watchdog;
  TnxServerTableCursor* a = Open(db_);
  // b gives up on a lock after 200 ms.
  TnxServerTableCursor* b = Open(NewDatabase(), u"ByID", 200);
  // nxltNoLock is not a table lock that can be acquired; the request gives nxErrFileLocked.
  EXPECT_EQ(a->TableLockAcquire(nxltNoLock), nxErrFileLocked);
  ASSERT_EQ(a->TableLockAcquire(nxltReadLock), 0);
  EXPECT_EQ(a->sbcTableIsLocked(nxltReadLock), lpYesByUs);
  std::thread other([&] {
    std::vector<std::uint8_t> mine = Record();
    // A table read lock blocks another session's record write lock.
    EXPECT_EQ(b->RecordGetNext(nxltWriteLock, mine.data()), nxErrRecordLockedByOther);
    EXPECT_EQ(b->AutoIncSet(5), nxErrFileLocked);  // the pseudo-reference lock
  });
  other.join();
  // a releases the read lock before asking for the write lock.
  ASSERT_EQ(a->TableLockRelease(nxltReadLock, false), 0);
  ASSERT_EQ(a->TableLockAcquire(nxltWriteLock), 0);
  // Under a's table write lock, another session cannot take even a read lock.
  std::thread reader([&] { EXPECT_EQ(b->TableLockAcquire(nxltReadLock), nxErrFileLocked); });
  reader.join();
  // Releases the table locks with nxltNoLock and true.
  ASSERT_EQ(a->TableLockRelease(nxltNoLock, true), 0);
  // At the end: 8706 and nothing released.
  std::vector<std::uint8_t> record = Record();
  // Write-locks record 1 before moving away from it.
  ASSERT_EQ(a->RecordGetNext(nxltWriteLock, record.data()), 0);
  ASSERT_EQ(a->SetToEnd(), 0);
  // At the end no record is current, so nothing is released and the call gives nxErrEOF.
  EXPECT_EQ(a->RecordLockRelease(false, false), nxErrEOF);
  ASSERT_EQ(a->SetToBegin(), 0);
  ASSERT_EQ(a->RecordGetNext(nxltNoLock, record.data()), 0);
  TnxLockPresent present = lpNotAtAll;
  // Back on record 1, the write lock is still held by a.
  ASSERT_EQ(a->RecordIsLocked(nxltWriteLock, present), 0);
  EXPECT_EQ(present, lpYesByUs);
}

// ---- Content locks -------------------------------------------------------------------

TEST_F(CursorReadTest, ContentLocksWithoutTransactionAndConditional) {
  // db_ has no open transaction here, so content locks are refused.
  TnxServerTableCursor* cursor = Open(db_);
  EXPECT_EQ(cursor->sbcBeginContentLock(true, false, false), nxErrNoTransaction);
  // An exclusive-share cursor on the nested table is refused in the same way without a
  // transaction.
  TnxServerTableCursor* exclusive = Open(NewDatabase(), u"ByID", 0, omReadWrite, smExclusive, u"rd:Kids");
  EXPECT_EQ(exclusive->sbcBeginContentLock(true, false, false), nxErrNoTransaction);
}

TEST_F(CursorReadTest, UpgradesSharingAndDeadlock) {
  nxtest::Watchdog watchdog;
  TnxServerDatabase* dbB = NewDatabase();
  // Two cursors of one session, each with a 300 ms timeout.
  TnxServerTableCursor* a = Open(db_, u"ByID", 300);
  TnxServerTableCursor* a2 = Open(db_, u"ByID", 300);
  TnxServerTableCursor* b = Open(dbB, u"ByID", 300);
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);
  std::vector<std::uint8_t> record = Record();
  ASSERT_EQ(a->RecordGetNext(nxltNoLock, record.data()), 0);
  ASSERT_EQ(a2->RecordGetNext(nxltNoLock, record.data()), 0);
  // Cursors of the same session in one transaction share one transaction link.
  EXPECT_EQ(a->TransLink(), a2->TransLink());
  // Alone: in place; the second cursor follows.
  ASSERT_EQ(a->sbcBeginContentLock(true, false, false), 0);
  EXPECT_TRUE(a->TransLink()->Exclusive());
  // a2 gets the same exclusive link instead of queueing behind a.
  ASSERT_EQ(a2->sbcBeginContentLock(true, false, false), 0);
  EXPECT_EQ(a->TransLink(), a2->TransLink());
  ASSERT_EQ(db_->TransContext()->TransactionCommit(), 0);

  // Both read, A asks for exclusive and waits; B's upgrade is the deadlock.
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);
  // In the new transaction, a reads and so holds a shared link again.
  ASSERT_EQ(a->RecordGetNext(nxltNoLock, record.data()), 0);
  std::thread other([&] {
    // b starts its own transaction and reads, so the table has two shared links.
    ASSERT_EQ(dbB->TransContext()->TransactionStart(false, false), 0);
    std::vector<std::uint8_t> mine = Record();
    ASSERT_EQ(b->RecordGetNext(nxltNoLock, mine.data()), 0);
  });
  other.join();
  // Conditional: 10249 at once.
  EXPECT_EQ(a->sbcBeginContentLock(true, true, false), nxErrLockTimeout);
  // The promise carries the result of a's waiting upgrade out of its thread.
  std::promise<TnxResult> waited;
  std::thread upgrader([&] {
    // Allows a's upgrade 3 s, long enough for b to roll back first.
    nxSetTimeout(3000, true);
    waited.set_value(a->sbcBeginContentLock(true, false, false));
  });
  // Waits until a's upgrade is queued, so b's upgrade is the one that closes the cycle.
  WaitForContentLockWaiter(a);
  std::thread second([&] {
    nxSetTimeout(300, true);
    // b waits on a while a waits on b, so b's request is answered with nxErrDeadlock.
    EXPECT_EQ(b->sbcBeginContentLock(true, false, false), nxErrDeadlock);
    std::vector<std::uint8_t> mine = Record();
    EXPECT_EQ(b->RecordGetNext(nxltNoLock, mine.data()), nxErrDeadlock);
    // Once marked for deadlock, b's transaction refuses reads and commit as well.
    EXPECT_EQ(dbB->TransContext()->TransactionCommit(), nxErrDeadlock);
    // Only rollback still succeeds, and it releases b's shared link, which lets a's upgrade
    // through.
    EXPECT_EQ(dbB->TransContext()->TransactionRollback(), 0);
  });
  second.join();
  // upgrader is joined before its result is read, so the upgrade has finished.
  upgrader.join();
  EXPECT_EQ(waited.get_future().get(), 0);
  ASSERT_EQ(db_->TransContext()->TransactionRollback(), 0);
}

}  // namespace

namespace {

// Holds each deadlock detector until two have arrived (or a second passed).
std::atomic<int> cursorReadDeadlockArrivals{0};

// Lets each caller wait up to 1 s for the second, so the two detectors run at the same time.
void cursorReadDeadlockBarrier() {
  cursorReadDeadlockArrivals.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (cursorReadDeadlockArrivals.load() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Both detectors must see the deadlock they take part in, even when they run at the same time.
TEST_F(CursorReadTest, TwoDeadlocksOnCrossedTablesBothEndWith10255) {
  nxtest::Watchdog watchdog;
  {
    // rd2 is a second table of the same shape, so it has a ByID index too.
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true));
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, u"rd2", u"", false, dict.get(), tsPersistent), 0);
  }
  // Detectors 0 and 1 read both tables; 2 upgrades on rd, 3 on rd2.
  struct Party {
    // One session per party, each with a cursor on rd (onA) and on rd2 (onB).
    TnxServerDatabase* db;
    TnxServerTableCursor* onA;
    TnxServerTableCursor* onB;
  };
  // Parties are built in order, so their index is the numbering the comment above uses.
  std::vector<Party> parties;
  // All four parties must hold shared links on both tables before any upgrade.
  for (int i = 0; i < 4; ++i) {
    TnxServerDatabase* db = NewDatabase();
    parties.push_back({db, Open(db, u"ByID", 0), Open(db, u"ByID", 0, omReadWrite, smShared, u"rd2")});
    ASSERT_EQ(db->TransContext()->TransactionStart(false, false), 0);
    // false asks for a shared content lock.
    ASSERT_EQ(parties.back().onA->sbcBeginContentLock(false, false, false), 0);
    ASSERT_EQ(parties.back().onB->sbcBeginContentLock(false, false, false), 0);
  }
  // Each upgrade runs on its own thread with a 1500 ms limit, so a request that is never answered
  // still ends.
  auto upgrade = [](TnxServerTableCursor* aCursor, std::promise<TnxResult>* aResult) {
    // The limit of 1500 ms is above the 1 s bound on the detectors, so the upgraders are still
    // waiting when the detectors finish.
    nxSetTimeout(1500, true);
    aResult->set_value(aCursor->sbcBeginContentLock(true, false, false));
  };
  std::promise<TnxResult> pendingA, pendingB, detectA, detectB;
  // Party 2 upgrades on rd and party 3 on rd2; each waits for the other's shared link.
  std::thread waiterA(upgrade, parties[2].onA, &pendingA);
  std::thread waiterB(upgrade, parties[3].onB, &pendingB);
  // Both upgrades are pending before the detectors come.
  auto pending = [](TnxServerTableCursor* aCursor) {
    TnxServerRootTable* root = aCursor->Table()->Root();
    TnxTransLinksGuard guard(root);
    return root->srtTransLinksPendingUpgrade != nullptr;
  };
  // Polls for at most 500 × 2 ms = 1 s for both upgrades to be queued.
  for (int i = 0; i < 500 && !(pending(parties[2].onA) && pending(parties[3].onB)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The counter is reset before the hook is installed, so no earlier count lets the barrier pass.
  cursorReadDeadlockArrivals.store(0);
  // From now on, each deadlock detection waits at the barrier for the other one.
  nxsrDeadlockTestHook.store(&cursorReadDeadlockBarrier);
  const auto started = std::chrono::steady_clock::now();
  std::thread detectorA(upgrade, parties[0].onA, &detectA);
  std::thread detectorB(upgrade, parties[1].onB, &detectB);
  // Each detector must get nxErrDeadlock itself.
  EXPECT_EQ(detectA.get_future().get(), nxErrDeadlock);
  EXPECT_EQ(detectB.get_future().get(), nxErrDeadlock);
  // Both answers within 1 s show that neither detector waited out its barrier alone.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // Exactly two detections reached the barrier, one for each detector.
  EXPECT_EQ(cursorReadDeadlockArrivals.load(), 2);
  detectorA.join();
  detectorB.join();
  nxsrDeadlockTestHook.store(nullptr);
  // The upgraders now wait for each other's shared link (on the other
  // table) and run out of time.
  EXPECT_EQ(pendingA.get_future().get(), nxErrLockTimeout);
  EXPECT_EQ(pendingB.get_future().get(), nxErrLockTimeout);
  waiterA.join();
  waiterB.join();
  // Every party rolls back, which releases its links on both tables.
  for (int i : {0, 1, 3}) ASSERT_EQ(parties[static_cast<std::size_t>(i)].db->TransContext()->TransactionRollback(), 0);
  ASSERT_EQ(parties[2].db->TransContext()->TransactionRollback(), 0);
}

}  // namespace

namespace {

// A range, an index and a position on ByGrp, all of which the duplicate must carry over.
TEST_F(CursorReadTest, DuplicateKeepsPositionRangeIndexAndReadOnly) {
  TnxServerTableCursor* cursor = Open(db_, u"ByGrp");
  std::vector<std::uint8_t> low = Record(), high = Record();
  // 301 gives group 30 and 319 gives group 31. Record 300 has a null Grp, so the range holds 301
  // through 319.
  SetRecord(low, 301);  // group 30
  SetRecord(high, 319);  // group 31
  // Index 1 with record buffers (flag false), both bounds included.
  ASSERT_EQ(cursor->RangeSet(1, 0, false, low.data(), true, 1, 0, false, high.data(), true), 0);
  std::vector<std::uint8_t> record = Record();
  // Two reads make 302 the current record.
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  const std::int32_t current = ID(record);
  TnxAbstractCursor* copied = nullptr;
  // The copy comes back as a TnxAbstractCursor and is cast to the server cursor below.
  ASSERT_EQ(cursor->Duplicate(omReadWrite, copied), 0);
  auto* copy = static_cast<TnxServerTableCursor*>(copied);
  std::int32_t index = -2;
  // The copy keeps index 1.
  ASSERT_EQ(copy->GetIndexID(index), 0);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(copy->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), current);
  TnxResult end = 0;
  // The copy keeps the range as well: its walk stops at 319 with nxErrEOF.
  const std::vector<std::int32_t> rest = Walk(copy, true, 100, &end);
  EXPECT_EQ(end, nxErrEOF);
  EXPECT_EQ(current, 302);
  EXPECT_EQ(rest, readRange(303, 319));
  // A cursor opened read-only, to show how the mode of its duplicate is chosen.
  TnxServerTableCursor* readOnly = Open(db_, u"ByID", 0, omReadOnly);
  TnxAbstractCursor* readCopy = nullptr;
  // Asking for read-write does not lift read-only on a plain Duplicate.
  ASSERT_EQ(readOnly->Duplicate(omReadWrite, readCopy), 0);
  EXPECT_TRUE(static_cast<TnxServerTableCursor*>(readCopy)->IsReadOnly());
  TnxAbstractCursor* forced = nullptr;
  // With the last argument true, the sbc variant gives a writable duplicate.
  ASSERT_EQ(readOnly->sbcDuplicate(omReadWrite, forced, true), 0);
  EXPECT_FALSE(static_cast<TnxServerTableCursor*>(forced)->IsReadOnly());
}

TEST_F(CursorReadTest, SnapshotTransactionRefusesExclusiveAndChangeChecks) {
  TnxServerTableCursor* cursor = Open(db_);
  // The second argument true starts the transaction that the test treats as a snapshot.
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, true), 0);
  std::vector<std::uint8_t> record = Record();
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  // A snapshot transaction refuses an exclusive content lock with nxErrTableReadOnly.
  EXPECT_EQ(cursor->sbcBeginContentLock(true, false, false), nxErrTableReadOnly);
  // The transaction-state check gives the same refusal.
  EXPECT_EQ(cursor->sbcCheckTransactionState(), nxErrTableReadOnly);
  ASSERT_EQ(db_->TransContext()->TransactionRollback(), 0);
}

// A still clock, the test's from before the engine starts.
class CursorReadClockTest : public CursorReadTest {
 protected:
  // As a member, the clock is built before SetUp runs, so it is in place before StartEngine.
  nxtest::TestClock clock_;
};

// The clock does not move, so a wait could only end through the deadline logic itself.
TEST_F(CursorReadClockTest, TimeoutsOfContentLocks) {
  nxtest::Watchdog watchdog;
  TnxServerDatabase* dbB = NewDatabase();
  TnxServerTableCursor* a = Open(db_);
  TnxServerTableCursor* b = Open(dbB);
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);
  // a holds the table exclusively, so every shared request from b must wait or fail.
  ASSERT_EQ(a->sbcBeginContentLock(true, false, false), 0);
  // Exactly 5 ms remain, no wait; no deadline, no wait either (a wait
  // would never end and the watchdog would fire).
  std::thread other([&] {
    // b's transaction opens on its own thread, as one session per thread requires.
    ASSERT_EQ(dbB->TransContext()->TransactionStart(false, false), 0);
    // Deadlines of 5 ms and 0 are each checked in turn on the same transaction.
    for (const std::uint32_t deadline : {5u, 0u}) {
      nxSetTimeout(deadline, true);
      // false asks for shared; each try must fail with nxErrLockTimeout.
      EXPECT_EQ(b->sbcBeginContentLock(false, false, false), nxErrLockTimeout) << deadline;
      // A request that failed must not stay queued on the table.
      EXPECT_FALSE(ContentLockPending(b)) << deadline;
    }
    ASSERT_EQ(dbB->TransContext()->TransactionRollback(), 0);
  });
  other.join();
  ASSERT_EQ(db_->TransContext()->TransactionRollback(), 0);
}

TEST_F(CursorReadTest, IndexOnlyOperationsWithoutIndex) {
  // The nested table has no index, so index-only operations have nothing to act on.
  TnxServerTableCursor* kids = Open(db_, u"", 0, omReadWrite, smShared, u"rd:Kids");
  std::vector<std::uint8_t> key(64, 0);
  std::int32_t compared = 0;
  // Key, range and comparison operations all answer nxErrNoAssociatedIndex instead of failing in
  // another way.
  EXPECT_EQ(kids->SetToKey(skaEqualFirst, 0, 0, true, key.data()), nxErrNoAssociatedIndex);
  EXPECT_EQ(kids->RecordGetForKey(0, 0, true, key.data(), nullptr, true, true), nxErrNoAssociatedIndex);
  EXPECT_EQ(kids->RangeSet(0, 0, true, key.data(), true, 0, 0, true, key.data(), true), nxErrNoAssociatedIndex);
  EXPECT_EQ(kids->CompareKeys(0, 0, true, key.data(), true, key.data(), compared), nxErrNoAssociatedIndex);
  // Record order needs no index, so this switch succeeds.
  EXPECT_EQ(kids->SwitchToIndex(u"", -1, porTry), 0);
  // Kids has no index number 3, which gives nxErrNoSuchIndex.
  EXPECT_EQ(kids->SwitchToIndex(u"", 3, porTry), nxErrNoSuchIndex);
}

// Closing the last cursor on a root tests the tree for inactivity (the
// root's padlock, then its children's) while cursors on a nested table are
// opened and closed on another thread.
TEST_F(CursorReadTest, NestedCursorsComeAndGoWhileTheLastRootCursorCloses) {
  // 30 s allows for the 1.5 s of churn on both threads.
  nxtest::Watchdog watchdog(std::chrono::seconds(30));
  // cursor_ is freed first so that each churned cursor on rd is the last root cursor when it
  // closes.
  TnxAbstractServerObject::Free(cursor_);
  cursor_ = nullptr;
  // Each thread uses its own session.
  TnxServerDatabase* nestedDb = NewDatabase();
  TnxServerDatabase* rootDb = NewDatabase();
  // Both threads stop at the same moment, about 1.5 s from now.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  // Each loop opens and frees one cursor at a time on aTable until the time is up.
  auto churn = [&](TnxServerDatabase* aDb, const nxString& aTable) {
    while (std::chrono::steady_clock::now() < until) {
      TnxServerTableCursor* cursor = Open(aDb, u"", 0, omReadWrite, smShared, aTable);
      ASSERT_NE(cursor, nullptr);
      TnxAbstractServerObject::Free(cursor);
    }
  };
  std::thread nested(churn, nestedDb, u"rd:Kids");
  // The root churn runs on this thread while the nested churn runs on the other.
  churn(rootDb, u"rd");
  nested.join();
}

// Applied to ByID keys; it rejects only the key of record 7.
bool rejectKeyOfSeven(void*, const void* aKey) {
  // The ByID key starts with the null flag byte, then the Int32.
  std::int32_t id = 0;
  // The ID is read after the null-flag byte.
  std::memcpy(&id, static_cast<const std::uint8_t*>(aKey) + 1, 4);
  return id != 7;
}

struct CursorReadKeyFilterAccess : TnxServerTableCursor {
  static void Set(TnxServerBaseCursor* aCursor, TnxBaseFilterEngine* aFilter) {
    // Like the record filter above, it reaches the protected sbcKeyFilter through a derived class.
    aCursor->*(&CursorReadKeyFilterAccess::sbcKeyFilter) = aFilter;
  }
};

TEST_F(CursorReadTest, KeyFilterRejectingTheCurrentKeyGives8709) {
  TnxServerTableCursor* cursor = Open(db_);
  // Leaves record 7 current before the key filter is installed.
  Walk(cursor, true, 7);
  TnxCallbackFilterDescriptor descriptor(nullptr, &rejectKeyOfSeven);
  TnxBaseFilterEngine* filter = platform::create<TnxCallbackFilterEngine>(&descriptor, nullptr);
  filter->SetActive(true);
  // Activated before installation, so it acts on the very next read.
  CursorReadKeyFilterAccess::Set(cursor, filter);
  // The current key is rejected, so RecordGet answers nxErrNoCurrentRecord.
  EXPECT_EQ(cursor->RecordGet(nxltNoLock, nullptr), nxErrNoCurrentRecord);
  // A walk from the beginning skips 7 and reads on to 9 in eight steps.
  ASSERT_EQ(cursor->SetToBegin(), 0);
  EXPECT_EQ(Walk(cursor, true, 8), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 8, 9}));
}

}  // namespace

namespace {

TEST_F(CursorReadTest, ExclusiveRequestWaitsUntilTheOtherReaderCommits) {
  nxtest::Watchdog watchdog;
  TnxServerDatabase* dbB = NewDatabase();
  TnxServerTableCursor* a = Open(db_);
  TnxServerTableCursor* b = Open(dbB);
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);
  // a holds a shared link in its transaction.
  ASSERT_EQ(a->sbcBeginContentLock(false, false, false), 0);
  // The promise signals that b has read and so holds its shared link.
  std::promise<void> read;
  // b's transaction runs on its own thread.
  std::thread other([&] {
    ASSERT_EQ(dbB->TransContext()->TransactionStart(false, false), 0);
    std::vector<std::uint8_t> mine = Record();
    ASSERT_EQ(b->RecordGetNext(nxltNoLock, mine.data()), 0);
    read.set_value();
    // Commits only once A's exclusive request waits for it.
    WaitForContentLockWaiter(b);
    // b's commit releases its shared link, which lets a's upgrade finish.
    EXPECT_EQ(dbB->TransContext()->TransactionCommit(), 0);
  });
  // a asks only after b holds its link, so the request must wait.
  read.get_future().wait();
  // 30 s is far longer than b needs to commit.
  nxSetTimeout(30000, true);
  EXPECT_EQ(a->sbcBeginContentLock(true, false, false), 0);
  // Sets the limit back to 0 for the calls that follow.
  nxSetTimeout(0, true);
  other.join();
  // After the wait, a's link is exclusive.
  EXPECT_TRUE(a->TransLink()->Exclusive());
  ASSERT_EQ(db_->TransContext()->TransactionCommit(), 0);
}

}  // namespace

namespace {

// The commit's write on the content portal stands in for a commit held in
// its flush.
TEST_F(CursorReadTest, ReadersWithoutTransactionPassSharedLinksAndWaitForACommitWrite) {
  nxtest::Watchdog watchdog;
  TnxServerDatabase* dbB = NewDatabase();
  TnxServerTableCursor* a = Open(db_);
  TnxServerTableCursor* b = Open(dbB);
  // a holds a shared link in a transaction while b reads without one.
  ASSERT_EQ(db_->TransContext()->TransactionStart(false, false), 0);
  ASSERT_EQ(a->sbcBeginContentLock(false, false, false), 0);
  std::vector<std::uint8_t> record = Record();
  // b reads past a's shared link without waiting.
  std::thread beside([&] {
    std::vector<std::uint8_t> mine = Record();
    EXPECT_EQ(b->RecordGetNext(nxltNoLock, mine.data()), 0);
  });
  beside.join();
  // a's commit ends the first part, leaving no links on the table.
  ASSERT_EQ(db_->TransContext()->TransactionCommit(), 0);

  // The content portal of the table's root, which the committer thread holds for writing.
  TnxInternalReadWritePortal* portal = a->Table()->Root()->ContentPortal();
  std::promise<void> writing, release;
  std::thread committer([&] {
    // The committer thread takes the write side and holds it until release is set.
    portal->BeginWrite();
    writing.set_value();
    release.get_future().wait();
    portal->EndWrite();
  });
  // Waits until the write is held before the reader starts.
  writing.get_future().wait();
  // The promise carries the time at which b's read returned.
  std::promise<std::chrono::steady_clock::time_point> readAt;
  std::thread reader([&] {
    std::vector<std::uint8_t> mine = Record();
    EXPECT_EQ(b->RecordGetNext(nxltNoLock, mine.data()), 0);
    readAt.set_value(std::chrono::steady_clock::now());
  });
  while (portal->WaitingReaders() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken once b is seen waiting and before the write is released.
  const auto released = std::chrono::steady_clock::now();
  // Lets the committer end its write, which frees b.
  release.set_value();
  // b's read returned no earlier than the release, so it waited for the write.
  EXPECT_GE(readAt.get_future().get(), released);
  reader.join();
  committer.join();
}

}  // namespace

namespace {

// Set by the hook once a commit has reached its flush.
std::atomic<bool> commitInFlush{false};
// Set by the test to let the held flush go on.
std::atomic<bool> commitMayFlush{false};

// Holds a commit inside its flush until the test lets it go (at most 10 s).
void holdCommitInFlush() {
  // Signals that a commit has reached its flush.
  commitInFlush.store(true);
  // Waits at most 10000 × 1 ms, about 10 s, so a failed test cannot hold the commit forever.
  for (int i = 0; i < 10000 && !commitMayFlush.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The content portal keeps readers out only while the commit writes; while
// it flushes to disk they read, and see what it committed.
TEST_F(CursorReadTest, ReadersWithoutTransactionReadWhileACommitFlushes) {
  nxtest::Watchdog watchdog;
  TnxServerDatabase* dbB = NewDatabase();
  TnxServerTableCursor* b = Open(dbB);
  auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
  // The same transaction start as in Fill, so record 1001 can be added through the engines.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
  // cursor_ takes the exclusive content lock for the add.
  ASSERT_EQ(cursor_->sbcBeginContentLock(true, false, false), 0);
  std::vector<std::uint8_t> record = Record();
  SetRecord(record, 1001);
  TnxRefNr refNr = 0;
  // Record 1001 is new, above every ID that Fill added.
  cursor_->Table()->RecordEngine()->AddRecord(context->Transaction(), refNr, record.data());
  // Its keys go into both indices, so ByID can find it after the commit.
  ASSERT_EQ(cursor_->Table()->IndicesEngine()->InsertKeys(context->Transaction(), refNr, record.data(), nullptr), 0);

  // Both flags are cleared before the hook is installed, so no earlier run's values are seen.
  commitInFlush.store(false);
  commitMayFlush.store(false);
  // Every commit's flush now stops in holdCommitInFlush.
  nxsrCommitFlushTestHook.store(&holdCommitInFlush);
  std::promise<TnxResult> committed;
  // The commit runs on its own thread, since it stops in the hook.
  std::thread committer([&] { committed.set_value(db_->TransContext()->TransactionCommit()); });
  // Waits up to 5 s for the commit to reach its flush.
  for (int i = 0; i < 5000 && !commitInFlush.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(commitInFlush.load());

  // The key is built on this thread from b's ByID index.
  const std::vector<std::uint8_t> key = IDKey(b, 1001);
  std::promise<TnxResult> read;
  // b has no transaction and reads while the commit is held in its flush.
  std::thread reader([&] {
    std::vector<std::uint8_t> mine = Record();
    // The true flag marks key as a built key.
    const TnxResult result = b->RecordGetForKey(1, 0, true, key.data(), mine.data(), true, true);
    // -1 marks a read that found some other record, so only finding 1001 gives 0.
    read.set_value(result == 0 && ID(mine) != 1001 ? -1 : result);
  });
  std::future<TnxResult> readResult = read.get_future();
  // The read must finish within 5 s while the flush is still held.
  EXPECT_EQ(readResult.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // The flush is still held, so the read took place during it.
  EXPECT_FALSE(commitMayFlush.load());
  // Lets the commit finish its flush.
  commitMayFlush.store(true);
  EXPECT_EQ(readResult.get(), 0);
  EXPECT_EQ(committed.get_future().get(), 0);
  reader.join();
  committer.join();
  nxsrCommitFlushTestHook.store(nullptr);
}

struct CursorReadWriteOnlyAccess : TnxServerTableCursor {
  static void Set(TnxServerBaseCursor* aCursor, bool aWriteOnly, TnxResult aResult, const nxString& aMessage) {
    // Sets the cursor's write-only state, its result code and its message directly.
    aCursor->*(&CursorReadWriteOnlyAccess::sbcIsWriteOnly) = aWriteOnly;
    aCursor->*(&CursorReadWriteOnlyAccess::sbcWriteOnlyResult) = aResult;
    aCursor->*(&CursorReadWriteOnlyAccess::sbcWriteOnlyResultMessage) = aMessage;
  }
};

// Every read of a write-only cursor is refused with its code and message;
// without a code each read answers its own not-found code, never success.
TEST_F(CursorReadTest, WriteOnlyCursorRefusesEveryRead) {
  TnxServerTableCursor* cursor = Open(db_);
  // Leaves record 3 current, which the end of the test checks again.
  Walk(cursor, true, 3);
  // A key for record 5, which both key reads would find if reading were allowed.
  const std::vector<std::uint8_t> key = IDKey(cursor, 5);
  std::vector<std::uint8_t> record = Record();
  struct Row {
    const char* name;
    std::function<TnxResult()> read;
    TnxResult notFound;
  };
  // Each row pairs a read with the not-found code that it answers when write-only has no code.
  const std::vector<Row> rows = {
      {"RecordGet", [&] { return cursor->RecordGet(nxltNoLock, record.data()); }, nxErrNoCurrentRecord},
      {"RecordGet with a lock", [&] { return cursor->RecordGet(nxltWriteLock, record.data()); }, nxErrNoCurrentRecord},
      {"RecordGetNext", [&] { return cursor->RecordGetNext(nxltNoLock, record.data()); }, nxErrEOF},
      {"RecordGetPrior", [&] { return cursor->RecordGetPrior(nxltNoLock, record.data()); }, nxErrBOF},
      {"SetToKey", [&] { return cursor->SetToKey(skaEqualFirst, 1, 0, true, key.data()); }, nxErrRecordNotFound},
      {"RecordGetForKey",
       [&] { return cursor->RecordGetForKey(1, 0, true, key.data(), record.data(), true, true); },
       nxErrRecordNotFound},
  };
  // Write-only with a code and message: every read must give that code.
  CursorReadWriteOnlyAccess::Set(cursor, true, nxErrInsufficientRights, u"probe: write only");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The pending message is cleared before each read, so the check sees only this read's message.
    EnxBaseException::nxSetMessage(0, u"");
    EXPECT_EQ(row.read(), nxErrInsufficientRights);
    EXPECT_EQ(nxtest::pendingMessage(), u"probe: write only");
  }
  // Write-only without a code: each read gives its own not-found code.
  CursorReadWriteOnlyAccess::Set(cursor, true, 0, u"");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.read(), row.notFound);
  }
  // Reading again once the cursor may read: it stood still.
  CursorReadWriteOnlyAccess::Set(cursor, false, 0, u"");
  // Once reading is allowed again, the cursor is still on record 3, so no refused read moved it.
  ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 3);
}

struct CursorReadKeyEngineAccess : TnxBaseKeyEngine {
  static void SetNLSVersionChanged(TnxBaseKeyEngine* aEngine, bool aValue) {
    // Sets the flag that marks a key engine's stored keys as made under another collation version.
    aEngine->*(&CursorReadKeyEngineAccess::bkeNLSVersionChanged) = aValue;
  }
};

// An index whose keys were stored under another collation version cannot be
// switched to; a table with such indices gives read-only cursors.
TEST_F(CursorReadTest, OutdatedCollationKeysRefuseTheIndexAndWriting) {
  // The cursor stays on ByID while ByGrp is marked.
  TnxServerTableCursor* cursor = Open(db_);
  Walk(cursor, true, 4);
  TnxBaseIndicesEngine* indices = cursor->Table()->IndicesEngine();
  // The key engine of index number 1, ByGrp.
  TnxBaseKeyEngine* byGrp = indices->biseGetIndex(1)->bieKeyEngine.get();
  CursorReadKeyEngineAccess::SetNLSVersionChanged(byGrp, true);
  // Switching to the marked index by name gives nxErrHigherTableLevel, together with the message
  // that asks for a pack.
  EXPECT_EQ(cursor->SwitchToIndex(u"ByGrp", -1, porTrue), nxErrHigherTableLevel);
  EXPECT_EQ(nxtest::pendingMessage(),
            u"Current NLS version differs from NLS version of stored keys. Table must be packed before index can be "
            u"used");
  // Switching by number gives the same refusal.
  EXPECT_EQ(cursor->SwitchToIndex(u"", 1, porFalse), nxErrHigherTableLevel);
  std::int32_t index = -1;
  // The failed switches left the cursor on ByID.
  ASSERT_EQ(cursor->GetIndexID(index), 0);
  EXPECT_EQ(index, 0);
  std::vector<std::uint8_t> record = Record();
  // The position was kept too: after four reads the next one gives record 5.
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 5);
  // Clears the mark so that the indices-level check below runs alone.
  CursorReadKeyEngineAccess::SetNLSVersionChanged(byGrp, false);

  // The indices-level flag is set only while a cursor is opened.
  indices->biseNLSVersionChanged = true;
  TnxServerTableCursor* outdated = Open(db_);
  // Cleared at once, so the outdated cursor keeps what it learned when it was opened.
  indices->biseNLSVersionChanged = false;
  EXPECT_TRUE(outdated->IsReadOnly());
  // The read-only cursor refuses writes with nxErrHigherTableLevel and a message that asks for a
  // pack.
  EXPECT_EQ(outdated->AutoIncSet(7), nxErrHigherTableLevel);
  EXPECT_EQ(nxtest::pendingMessage(),
            u"Table contains one or more indices where NLS version of stored keys differs from current NLS version. "
            u"Table must be packed to enable write access");
  // Reading still works on the outdated cursor.
  ASSERT_EQ(outdated->RecordGetNext(nxltNoLock, record.data()), 0);
  EXPECT_EQ(ID(record), 1);
  // A cursor opened after the flag was cleared is writable.
  EXPECT_FALSE(Open(db_)->IsReadOnly());
}

}  // namespace
