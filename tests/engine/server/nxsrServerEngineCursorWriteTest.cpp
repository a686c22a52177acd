/*
 * Tests the write paths of a server table cursor (insert, insert-or-change, modify, delete and
 * batch insert), each on an on-disk and an in-memory table chosen by a WriteStorage parameter.
 * CursorWriteTest builds the table from a dictionary, keeps the cursor in cursor_, and offers
 * helpers that fill a record buffer (Make), read fields back (IntField, Name), and count records
 * and keys through fresh cursors (Scan, RecordCount, KeyCount); Build must run before any helper
 * that reads cursor_. Stub full-text engines plug into the cursor's full-text step to count calls,
 * note the transaction level or fail, so the tests can check that failed writes leave records and
 * keys matching. A pass-through compressor serves the cache table, and a recording clock notes
 * when a batch insert checks its deadline.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "nxllBaseCompressor.h"
#include "nxsdFilterEngineCallback.h"
#include "nxsrServerEngineCursorTestSupport.h"
#include "nxsrTimeoutHandling.h"
#include "nxTestClock.h"
#include "nxTestWatchdog.h"
#include "plString.h"

namespace {

// Field numbers of the write tables.
constexpr std::int32_t kID = 0, kName = 1, kAutoInc = 2, kRev = 3;

// "ID" (unique index "ByID"), "Name", an auto-increment "AI" and a record
// revision "Rev"; with aCacheable the table gets its LSN fields, RefNr field
// and graveyard.
TnxServerDataDict* writeDictionary(bool aCacheable = false) {
  // The two fields added below get numbers 2 and 3, after the base table's ID and Name, which is
  // what kAutoInc and kRev assume.
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  dict->FieldsDescriptor()->AddField(u"AI", u"", nxtAutoInc, 0, 0, false);
  dict->FieldsDescriptor()->AddField(u"Rev", u"", nxtRecRev, 0, 0, false);
  dict->AddAutoIncDescriptor();
  // MakeCacheable comes last, so any fields it adds follow AI and Rev and leave their numbers
  // unchanged.
  if (aCacheable) dict->MakeCacheable(true);
  return dict;
}

// The write table with a conditional index "Named" on "Name" that leaves out
// the records whose name is null.
TnxServerDataDict* conditionalIndexDictionary() {
  TnxServerDataDict* dict = writeDictionary();
  TnxIndexDescriptor* index = dict->EnsureIndicesDescriptor()->AddIndex(u"Named", 0, idAll, u"");
  // The key is the Name field alone, and nbFilterNull keeps a record with a null name out of this
  // index; the conditional-index row of the locked-insert test depends on this.
  platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(kName)->SetNullBehaviour(nbFilterNull);
  return dict;
}

// Where a write table lives.
struct WriteStorage {
  // Passed to StartEngine in SetUp.
  const char16_t* path;
  const char16_t* table;
  // Passed to sfTableBuild; it also picks the bracketed table names in OtherTable and the suffix
  // in writeStorageName.
  TnxTableScope scope;
};

// A full-text engine that counts its calls and fails from call aFailAt on
// (0: never), by code or by exception.
class CountingFulltextEngine : public TnxBaseFulltextCursorEngine {
  PL_CLASS_INFO_DECL()
 public:
  // With aFailAt 0 the engine never fails, so it only counts calls and notes levels.
  CountingFulltextEngine(TnxAbstractCursor* aCursor, std::int32_t aFailAt, bool aThrow)
      : TnxBaseFulltextCursorEngine(nullptr, aCursor), failAt_(aFailAt), throw_(aThrow) {}
  TnxResult UpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer, TnxRefNr, PnxRecordBuffer, TnxRefNr) override {
    // calls is shared by every instance and is never reset here, so each test zeroes it before it
    // reads it.
    ++calls;
    level = aTrans ? aTrans->TransLevel()->Level() : -1;
    // With failAt_ 1 the first call already fails (calls 1 is not below 1). With failAt_ 3, calls
    // 1 and 2 pass and every call from the third on fails.
    if (failAt_ == 0 || calls < failAt_) return 0;
    // Throwing and returning use the same code, because the tests expect nxErrInvalidParam from
    // the cursor in both cases.
    if (throw_) throw EnxBaseException(nxErrInvalidParam);
    return nxErrInvalidParam;
  }
  // Also read by recordingClock, which uses it as the number of records a batch has written so
  // far.
  static inline std::int32_t calls = 0;
  // The transaction level of the last call (-1: none).
  static inline std::int32_t level = -1;

 private:
  std::int32_t failAt_;
  bool throw_;
};
PL_CLASS_INFO_IMPL(CountingFulltextEngine, TnxBaseFulltextCursorEngine, "CountingFulltextEngine", nullptr)

// A full-text engine that fails and leaves the transaction level in use, so
// that the level around the change cannot be rolled back.
class LevelHoldingFulltextEngine : public TnxBaseFulltextCursorEngine {
  PL_CLASS_INFO_DECL()
 public:
  explicit LevelHoldingFulltextEngine(TnxAbstractCursor* aCursor) : TnxBaseFulltextCursorEngine(nullptr, aCursor) {}
  TnxResult UpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer, TnxRefNr, PnxRecordBuffer, TnxRefNr) override {
    // The pointer is kept so the test can later unlock the transaction and compare it with the
    // cursor's active one.
    held = aTrans;
    // The lock taken here stays held after the call returns. That is what stops the cursor from
    // rolling back its implicit level.
    aTrans->Lock();
    return nxErrInvalidParam;
  }
  // Not owned; it is only compared and unlocked by the test.
  static inline TnxBaseTransaction* held = nullptr;
};
PL_CLASS_INFO_IMPL(LevelHoldingFulltextEngine, TnxBaseFulltextCursorEngine, "LevelHoldingFulltextEngine", nullptr)

bool rejectAll(void*, const void*) { return false; }

// Stores a record as it is, for the cache tables' record compression.
class CursorWritePassCompressor : public TnxBaseCompressor {
  PL_CLASS_INFO_DECL()
};
// Copies aSourceSize bytes unchanged and reports that size as the compressed length; the target
// must hold at least aSourceSize bytes, and the last parameter is ignored.
std::uint32_t passCompress(const void* aSource, void* aTarget, std::uint32_t aSourceSize, std::uint32_t) {
  std::memcpy(aTarget, aSource, aSourceSize);
  return aSourceSize;
}
// The inverse of passCompress: it copies the stored bytes back unchanged.
void passUncompress(const void* aSource, void* aTarget, std::uint32_t aSourceSize, std::uint32_t) {
  std::memcpy(aTarget, aSource, aSourceSize);
}
constexpr TnxCompressorClassFuncs kPassFuncs{&passCompress, &passUncompress};

}  // namespace

// Binds kPassFuncs to the class info. Registering CursorWritePassCompressor under a compression
// type then routes that type's compression through the two copy functions.
PL_CLASS_INFO_IMPL_TABLE(CursorWritePassCompressor, TnxBaseCompressor, "CursorWritePassCompressor", nullptr,
                         platform::bindClassTable(kPassFuncs))

namespace {

// Reaches the cursor's filter fields the way the filter operations fill them.
struct CursorWriteFilterAccess : TnxServerTableCursor {
  static void SetRecordFilter(TnxServerBaseCursor* aCursor, TnxBaseFilterEngine* aFilter) {
    // The member pointer has the type of the base class that declares the member, so it applies to
    // any TnxServerBaseCursor handed in.
    aCursor->*(&CursorWriteFilterAccess::sbcFilter) = aFilter;
  }
  static PnxCacheableInfo CacheableInfo(TnxServerBaseCursor* aCursor) {
    return aCursor->*(&CursorWriteFilterAccess::acCacheableInfo);
  }
  static void SetKeyFilter(TnxServerBaseCursor* aCursor, TnxBaseFilterEngine* aFilter) {
    aCursor->*(&CursorWriteFilterAccess::sbcKeyFilter) = aFilter;
  }
};

class CursorWriteTest : public nxtest::CursorTestBase, public ::testing::WithParamInterface<WriteStorage> {
 protected:
  void SetUp() override {
    // table_ must be set before anything is built; OtherTable replaces it when a test needs a
    // second table.
    table_ = GetParam().table;
    StartEngine(GetParam().path);
  }
  void TearDown() override { CursorTestBase::TearDown(); }
  // Takes ownership of aDict, which is freed when Build returns. EXPECT rather than ASSERT lets a
  // failed build still go on to the Open call. The new cursor overwrites cursor_, so tests that
  // build a second table first free the old cursor with std::exchange.
  TnxServerTableCursor* Build(TnxServerDataDict* aDict, const nxString& aIndex = u"ByID") {
    TnxOwned<TnxServerDataDict> dict(aDict);
    EXPECT_EQ(db_->Folder()->sfTableBuild(false, table_, u"", false, dict.get(), GetParam().scope), 0)
        << platform::toUtf8(nxtest::pendingMessage());
    cursor_ = Open(db_, aIndex);
    return cursor_;
  }
  // A second table name of the same storage.
  nxString OtherTable(const nxString& aSuffix) {
    // In-memory tables carry angle brackets around the whole name: suffix "c" gives "<wrc>" in
    // memory and "wrc" on disk.
    return GetParam().scope == tsTempGlobal ? u"<wr" + aSuffix + u">" : u"wr" + aSuffix;
  }
  TnxFieldsDescriptor* Fields() { return cursor_->Table()->TableDescriptor()->FieldsDescriptor(); }
  // Starts from a record buffer of cursor_'s table and sets only ID and Name. Name is stored as a
  // length byte followed by the text, so "x" becomes {1, 'x', 0, ...} over fdLength bytes. The
  // name must fit in fdLength - 1 bytes and be at most 255 bytes long.
  std::vector<std::uint8_t> Make(std::int32_t aID, const char* aName = "x") {
    std::vector<std::uint8_t> record = RecordOf(cursor_);
    Fields()->SetRecordField(kID, record.data(), &aID);
    std::string name(aName);
    // A zeroed buffer of the full field length, so every byte after the text is zero.
    std::vector<std::uint8_t> shortString(static_cast<std::size_t>(Fields()->Fields(kName)->fdLength), 0);
    shortString[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(shortString.data() + 1, name.data(), name.size());
    Fields()->SetRecordField(kName, record.data(), shortString.data());
    return record;
  }
  // The record layout comes from cursor_ even when aCursor is another cursor; every cursor passed
  // here is on the same table. The insert is not asked to report an assigned auto-increment value.
  TnxResult Insert(TnxServerTableCursor* aCursor, std::int32_t aID, const char* aName = "x",
                   TnxLockType aLock = nxltNoLock) {
    std::vector<std::uint8_t> record = Make(aID, aName);
    return aCursor->RecordInsert(aLock, record.data(), nullptr);
  }
  // Reads the field into a 32-bit integer that starts at 0. aNull, when given, receives the
  // field's null flag.
  std::int32_t IntField(const std::vector<std::uint8_t>& aRecord, std::int32_t aField, bool* aNull = nullptr) {
    bool isNull = false;
    std::int32_t value = 0;
    Fields()->GetRecordField(aField, aRecord.data(), isNull, &value);
    if (aNull) *aNull = isNull;
    return value;
  }
  // Reads the raw length byte and the text after it, without looking at the null flag:
  // {5,'f','i','r','s','t'} gives "first".
  std::string Name(const std::vector<std::uint8_t>& aRecord) {
    const std::uint8_t* at = aRecord.data() + Fields()->Fields(kName)->fdOffset;
    return std::string(reinterpret_cast<const char*>(at + 1), at[0]);
  }
  // Static, so it takes the field offset from aCursor's own table. SetToBegin restarts the cursor,
  // which lets one reader cursor be walked again and again, as the autocommit test does.
  static std::vector<std::int32_t> Walk(TnxServerTableCursor* aCursor) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record = RecordOf(aCursor);
    EXPECT_EQ(aCursor->SetToBegin(), 0);
    while (aCursor->RecordGetNext(nxltNoLock, record.data()) == 0) {
      std::int32_t id = 0;
      std::memcpy(&id, record.data() + aCursor->Table()->FieldsDescriptor()->Fields(kID)->fdOffset, 4);
      ids.push_back(id);
    }
    return ids;
  }
  // The IDs by index (or in record order), read through a new cursor.
  std::vector<std::int32_t> Scan(const nxString& aIndex = u"ByID") {
    // Uses a cursor of its own on db_, so reading never moves cursor_. It sees what db_'s session
    // sees, including that session's uncommitted changes.
    TnxServerTableCursor* cursor = Open(db_, aIndex);
    if (aIndex.empty()) {
      // An empty name switches to no index, so the IDs come back in record order.
      EXPECT_EQ(cursor->SwitchToIndex(u"", -1, porFalse), 0);
    }
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record = RecordOf(cursor);
    while (cursor->RecordGetNext(nxltNoLock, record.data()) == 0) ids.push_back(IntField(record, kID));
    TnxAbstractServerObject::Free(cursor);
    return ids;
  }
  std::uint32_t RecordCount() {
    std::uint32_t count = 0;
    // Counts through the record engine with no transaction; the call's result is not checked.
    cursor_->Table()->RecordEngine()->GetRecordCount(nullptr, count);
    return count;
  }
  // Counts the keys of the table's first index. The tests compare it with RecordCount to show that
  // no key outlived its record.
  std::uint32_t KeyCount() {
    std::uint32_t count = 0;
    cursor_->Table()->IndicesEngine()->biseGetIndex(0)->GetKeyCount(nullptr, count);
    return count;
  }
  // Positions aCursor on aID and reads it.
  std::vector<std::uint8_t> Find(TnxServerTableCursor* aCursor, std::int32_t aID) {
    std::vector<std::uint8_t> probe = Make(aID);
    std::vector<std::uint8_t> record = RecordOf(aCursor);
    EXPECT_EQ(aCursor->RecordGetForKey(0, 0, false, probe.data(), record.data(), true, true), 0) << aID;
    return record;
  }
  std::uint32_t AutoIncValue() {
    std::uint32_t value = 0;
    EXPECT_EQ(cursor_->AutoIncGet(value, false), 0);
    return value;
  }

  TnxServerTableCursor* cursor_ = nullptr;
};

// ---- Insert ---------------------------------------------------------------------------

TEST_P(CursorWriteTest, InsertAssignsTheAutoIncAndAKeyViolationGivesItBack) {
  // Each row inserts a fresh record. The row states the expected result, the value reported back,
  // the field stored in the caller's buffer and the table's counter afterwards.
  Build(writeDictionary());
  struct Row {
    std::int32_t id;
    std::uint32_t supplied;  // 0: let the table assign
    TnxResult result;
    std::int64_t reported;
    std::uint32_t stored;  // 0: null
    std::uint32_t counter;
  } rows[] = {
      {1, 0, 0, 1, 1, 1},
      {2, 0, 0, 2, 2, 2},
      {1, 0, nxErrKeyViolation, -1, 0, 2},  // duplicate key: field null, counter back
      {3, 77, 0, -1, 77, 2},                // a supplied value stays
  };
  for (const Row& row : rows) {
    std::vector<std::uint8_t> record = Make(row.id);
    if (row.supplied != 0) Fields()->SetRecordField(kAutoInc, record.data(), &row.supplied);
    // Seeded with a value the insert never produces, so the check shows that the insert overwrote
    // it in every row.
    std::int64_t reported = 12345;
    EXPECT_EQ(cursor_->RecordInsert(nxltNoLock, record.data(), &reported), row.result) << row.id;
    EXPECT_EQ(reported, row.reported) << row.id;
    bool isNull = false;
    // Read from the caller's own buffer, so this checks what the insert wrote back into it: 1 and
    // 2 for the assigned rows, null after the key violation, and 77 unchanged.
    const auto stored = static_cast<std::uint32_t>(IntField(record, kAutoInc, &isNull));
    EXPECT_EQ(isNull ? 0u : stored, row.stored) << row.id;
    // After the duplicate of ID 1 the counter is back at 2. Row 4 supplies 77, which leaves it at
    // 2.
    EXPECT_EQ(AutoIncValue(), row.counter) << row.id;
  }
  // Only the three successful rows exist, both by the ByID index and in record order.
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(Scan(u""), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_P(CursorWriteTest, InsertLeavesTheCursorOnTheNewRecordAndLocksItWhenAsked) {
  Build(writeDictionary());
  // The later, locked insert is the one the cursor must stay on: 3, not 5.
  ASSERT_EQ(Insert(cursor_, 5), 0);
  ASSERT_EQ(Insert(cursor_, 3, "three", nxltWriteLock), 0);
  std::vector<std::uint8_t> record = RecordOf(cursor_);
  ASSERT_EQ(cursor_->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(IntField(record, kID), 3);
  // A new record starts at revision 0; each change raises it by one, as the following tests show.
  EXPECT_EQ(IntField(record, kRev), 0);
  TnxLockPresent present = lpNotAtAll;
  ASSERT_EQ(cursor_->RecordIsLocked(nxltWriteLock, present), 0);
  EXPECT_EQ(present, lpYesByUs);
  // Another session's change of the locked record is refused.
  TnxServerTableCursor* other = Open(NewDatabase(), u"ByID");
  std::vector<std::uint8_t> found = Find(other, 3);
  // Modify and delete report the same lock with different codes.
  EXPECT_EQ(other->RecordModify(found.data(), true, nullptr), nxErrRecordLockFailed);
  EXPECT_EQ(other->RecordDelete(nullptr, 0), nxErrRecordLockedByOther);
}

TEST_P(CursorWriteTest, InsertOrChangeChangesTheRecordWithTheSameUniqueKey) {
  Build(writeDictionary());
  ASSERT_EQ(Insert(cursor_, 5, "first"), 0);
  ASSERT_EQ(Insert(cursor_, 6, "other"), 0);
  // With this option, an insert whose unique key already exists changes that record instead of
  // failing.
  ASSERT_EQ(cursor_->OptionSet(u"INSERT_OPTIONS_MODIFYIFFOUND", u"True"), 0);
  std::vector<std::uint8_t> record = Make(5, "second");
  std::int64_t reported = 0;
  ASSERT_EQ(cursor_->RecordInsert(nxltNoLock, record.data(), &reported), 0);
  // No new value is reported and the counter stays at 2, because the change assigned nothing.
  EXPECT_EQ(reported, -1);
  EXPECT_EQ(RecordCount(), 2u);
  EXPECT_EQ(AutoIncValue(), 2u);
  std::vector<std::uint8_t> stored = Find(cursor_, 5);
  EXPECT_EQ(Name(stored), "second");
  EXPECT_EQ(IntField(stored, kRev), 1);
  // The change writes the caller's auto-increment field as it was given.
  EXPECT_EQ(IntField(stored, kAutoInc), 0);
  // A new key is still a plain insert.
  ASSERT_EQ(Insert(cursor_, 7, "new"), 0);
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{5, 6, 7}));
  // The plain insert of 7 takes the next counter value, 3.
  EXPECT_EQ(AutoIncValue(), 3u);
}

TEST_P(CursorWriteTest, LockedInsertOutsideTheViewIsRefusedAndWritesNothing) {
  Build(conditionalIndexDictionary());
  ASSERT_EQ(Insert(cursor_, 15), 0);
  struct Row {
    const char* view;
    const char16_t* index;
    const char* text;
  } rows[] = {
      {"range", u"ByID", " Record outside current range. Record not inserted"},
      {"filter", u"ByID", " Record does not match active filter. Record not inserted"},
      {"key filter", u"ByID", " Record does not match active key filter. Record not inserted"},
      // The record has a null name, which the index leaves out.
      {"conditional index", u"Named", " Record does not match filter on conditional index. Record not inserted"},
  };
  // One descriptor serves every filter row; each of those rows creates its own filter engine on
  // it.
  TnxCallbackFilterDescriptor descriptor(nullptr, &rejectAll);
  for (const Row& row : rows) {
    // Each row opens its own cursor, so one row's range or filter does not carry into the next.
    TnxServerTableCursor* cursor = Open(db_, row.index);
    const std::string view = row.view;
    std::vector<std::uint8_t> record = Make(30);
    if (view == "range") {
      // The range is IDs 10 to 20, so the record with ID 30 is outside it.
      std::vector<std::uint8_t> low = Make(10), high = Make(20);
      ASSERT_EQ(cursor->RangeSet(0, 0, false, low.data(), true, 0, 0, false, high.data(), true), 0);
    } else if (view == "conditional index") {
      // This row's cursor is on Named, and a null name keeps the record out of that index.
      Fields()->SetRecordFieldNull(kName, record.data(), true);
    } else {
      TnxBaseFilterEngine* filter = platform::create<TnxCallbackFilterEngine>(&descriptor, nullptr);
      filter->SetActive(true);
      if (view == "filter")
        CursorWriteFilterAccess::SetRecordFilter(cursor, filter);
      else
        CursorWriteFilterAccess::SetKeyFilter(cursor, filter);
    }
    // With a write lock asked for, a record that would fall outside the cursor's view is refused
    // as a lock failure, and nothing is written.
    EXPECT_EQ(cursor->RecordInsert(nxltWriteLock, record.data(), nullptr), nxErrRecordLockFailed) << row.view;
    EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()), platform::toUtf8(nxGetOrgPlaceholder()) + row.text);
    // The counter counts only the inserts that stayed.
    EXPECT_EQ(AutoIncValue(), 1u + static_cast<std::uint32_t>(&row - rows)) << row.view;
    // Without a lock type the record may leave the view.
    EXPECT_EQ(Insert(cursor, 40 + static_cast<std::int32_t>(&row - rows)), 0) << row.view;
    TnxAbstractServerObject::Free(cursor);
  }
  // ID 30 was never stored, so the table holds 15 and 40 to 43.
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{15, 40, 41, 42, 43}));
  EXPECT_EQ(RecordCount(), 5u);
}

// ---- Modify and delete ------------------------------------------------------------------

TEST_P(CursorWriteTest, ModifyChecksTheRevisionAndTheRefNr) {
  // Cacheable, so the table has the RefNr field that the second row alters.
  Build(writeDictionary(true));
  ASSERT_EQ(Insert(cursor_, 1, "one"), 0);
  std::vector<std::uint8_t> stored = Find(cursor_, 1);
  const std::int32_t refNrField = cursor_->Table()->SFI()->sfiFields[sftRefNr];
  ASSERT_GE(refNrField, 0);
  struct Row {
    const char* change;
    TnxResult result;
  } rows[] = {
      {"stale revision", nxErrRecordChangedByOther},
      {"changed refnr", nxErrInvalidModifyRequest},
      {"valid", 0},
  };
  for (const Row& row : rows) {
    // Each row starts again from the stored record, so only that row's own change is tested. The
    // valid row comes last because the failing rows expect revision 0.
    std::vector<std::uint8_t> changed = Find(cursor_, 1);
    const std::string change = row.change;
    std::vector<std::uint8_t> name = Make(1, "changed");
    // Copies 8 bytes of the name field, which is "changed" (7 characters) plus its length byte.
    std::memcpy(changed.data() + Fields()->Fields(kName)->fdOffset, name.data() + Fields()->Fields(kName)->fdOffset,
                8);
    if (change == "stale revision") {
      // The stored revision is 0, so 7 makes the modify see a record that someone else has
      // changed.
      const std::int32_t old = 7;
      Fields()->SetRecordField(kRev, changed.data(), &old);
    } else if (change == "changed refnr") {
      // 999 is not the reference the record was stored with.
      const std::uint64_t other = 999;
      Fields()->SetRecordField(refNrField, changed.data(), &other);
    }
    EXPECT_EQ(cursor_->RecordModify(changed.data(), true, nullptr), row.result) << row.change;
    std::vector<std::uint8_t> now = Find(cursor_, 1);
    // A refused modify leaves name and revision as they were. The valid one writes "changed" and
    // raises the revision to 1.
    EXPECT_EQ(Name(now), row.result == 0 ? "changed" : "one") << row.change;
    EXPECT_EQ(IntField(now, kRev), row.result == 0 ? 1 : 0) << row.change;
  }
}

TEST_P(CursorWriteTest, ModifyWithADifferenceNeedsACacheableCursorAndRebuildsTheRecord) {
  Build(writeDictionary());
  ASSERT_EQ(Insert(cursor_, 1), 0);
  std::vector<std::uint8_t> record = Find(cursor_, 1);
  // On a table that is not cacheable, a record difference is refused with nxErrInvalidParam.
  std::vector<std::uint8_t> diff(64, 0);
  TnxRecordDiff difference{diff.data(), nullptr, {nullptr, nullptr}};
  EXPECT_EQ(cursor_->RecordModify(record.data(), true, &difference), nxErrInvalidParam);

  // Frees the first cursor and clears cursor_ before Build opens a cursor on the new, cacheable
  // table.
  TnxAbstractServerObject::Free(std::exchange(cursor_, nullptr));
  table_ = OtherTable(u"c");
  Build(writeDictionary(true));
  ASSERT_EQ(Insert(cursor_, 1, "one"), 0);
  ASSERT_EQ(Insert(cursor_, 2, "two"), 0);
  std::vector<std::uint8_t> stored = Find(cursor_, 1);
  // A difference carrying only the word that starts the ID field: ID 1 -> 9.
  TnxDiffCompressorInfo* dci = cursor_->DCI();
  ASSERT_NE(dci, nullptr);
  const std::int32_t idOffset = Fields()->Fields(kID)->fdOffset;
  ASSERT_EQ(idOffset % 4, 0);
  // The difference built here is a bit mask of dciBitsLengthByte8s bytes, one bit per 4-byte word
  // of the record, followed by the data for each set word. For an ID at offset 8 that is word 2,
  // bit 2 of byte 0.
  std::vector<std::uint8_t> bits(dci->dciBitsLengthByte8s, 0);
  const std::int32_t word = idOffset / 4;
  bits[static_cast<std::size_t>(word / 8)] |= static_cast<std::uint8_t>(1u << (word % 8));
  std::vector<std::uint8_t> data = bits;
  // The stored ID's bytes are appended and then overwritten in place with 9, so the data after the
  // mask is only the new word.
  data.insert(data.end(), stored.begin() + idOffset, stored.begin() + idOffset + 4);
  const std::int32_t newID = 9;
  std::memcpy(data.data() + bits.size(), &newID, 4);
  // full receives the record rebuilt from the stored one and the difference; its untouched name
  // "one" shows that the rest was kept.
  std::vector<std::uint8_t> full = RecordOf(cursor_), target = RecordOf(cursor_);
  TnxRecordDiff cacheDiff{data.data(), full.data(), {nullptr, nullptr}};
  ASSERT_EQ(cursor_->RecordModify(target.data(), true, &cacheDiff), 0) << platform::toUtf8(nxtest::pendingMessage());
  EXPECT_EQ(IntField(full, kID), 9);
  EXPECT_EQ(Name(full), "one");
  // ID 1 became 9, so the index order is now 2, 9.
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{2, 9}));
  std::vector<std::uint8_t> now = Find(cursor_, 9);
  EXPECT_EQ(Name(now), "one");
  EXPECT_EQ(IntField(now, kRev), 1);
}

TEST_P(CursorWriteTest, ModifyWithReleaseLockDropsALockHeldBeforeTheCall) {
  Build(writeDictionary());
  ASSERT_EQ(Insert(cursor_, 1), 0);
  ASSERT_EQ(Insert(cursor_, 2), 0);
  struct Row {
    bool releaseLock;
    TnxLockPresent after;
  } rows[] = {{true, lpNotAtAll}, {false, lpYesByUs}};
  for (const Row& row : rows) {
    std::vector<std::uint8_t> probe = Make(1);
    std::vector<std::uint8_t> record = RecordOf(cursor_);
    // Positioning to key 1 and reading it with a write lock makes the lock exist before the
    // modify.
    ASSERT_EQ(cursor_->SetToKey(skaEqualFirst, 0, 0, false, probe.data()), 0);
    ASSERT_EQ(cursor_->RecordGetNext(nxltWriteLock, record.data()), 0);
    TnxLockPresent present = lpNotAtAll;
    ASSERT_EQ(cursor_->RecordIsLocked(nxltWriteLock, present), 0);
    ASSERT_EQ(present, lpYesByUs);
    // releaseLock true drops the lock held before the call; false keeps it.
    ASSERT_EQ(cursor_->RecordModify(record.data(), row.releaseLock, nullptr), 0);
    ASSERT_EQ(cursor_->RecordIsLocked(nxltWriteLock, present), 0);
    EXPECT_EQ(present, row.after) << row.releaseLock;
    // Ends any lock still held, so the next row starts without one.
    ASSERT_EQ(cursor_->RecordLockRelease(true, false), 0);
  }
}

TEST_P(CursorWriteTest, DeleteComparesTheModifyLSN) {
  Build(writeDictionary(true));
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(cursor_, id), 0);
  // The modify-LSN field exists only because the dictionary is cacheable.
  const std::int32_t lsnField = cursor_->Table()->SFI()->sfiFields[sftModifyLSN];
  ASSERT_GE(lsnField, 0);
  std::vector<std::uint8_t> stored = Find(cursor_, 2);
  bool isNull = false;
  TnxLSN lsn = 0;
  Fields()->GetRecordField(lsnField, stored.data(), isNull, &lsn);
  // The stored LSN is non-zero, so passing 0 to RecordDelete can stand for "no LSN check".
  ASSERT_NE(lsn, 0u);
  // An LSN that differs from the stored one makes the delete refuse with nxErrNoCurrentRecord, and
  // record 2 stays.
  EXPECT_EQ(cursor_->RecordDelete(nullptr, lsn + 1), nxErrNoCurrentRecord);
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2, 3}));
  std::vector<std::uint8_t> deleted = RecordOf(cursor_);
  // With the matching LSN the record is deleted, and the deleted record is copied into the buffer
  // given.
  EXPECT_EQ(cursor_->RecordDelete(deleted.data(), lsn), 0);
  EXPECT_EQ(IntField(deleted, kID), 2);
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 3}));
  // The cursor stays on the deleted position, so a second delete there is refused.
  EXPECT_EQ(cursor_->RecordDelete(nullptr, 0), 8708);  // on the deleted mark

  // A table without a modify-LSN field.
  TnxAbstractServerObject::Free(std::exchange(cursor_, nullptr));
  table_ = OtherTable(u"p");
  Build(writeDictionary());
  ASSERT_EQ(Insert(cursor_, 1), 0);
  // Only positions cursor_; the returned record is not used.
  Find(cursor_, 1);
  // A non-zero LSN on a table without the LSN field is not supported, while 0 deletes as usual.
  EXPECT_EQ(cursor_->RecordDelete(nullptr, 5), nxErrNotSupported);
  EXPECT_EQ(cursor_->RecordDelete(nullptr, 0), 0);
  EXPECT_EQ(RecordCount(), 0u);
}

// ---- Graveyard ---------------------------------------------------------------------------

TEST_P(CursorWriteTest, DeletionBuriesTheReferenceAndAReusedReferenceLeavesTheGraveyard) {
  Build(writeDictionary(true));
  for (std::int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(cursor_, id), 0);
  // The graveyard indices live in the table's internal indices engine; the cacheable info gives
  // their numbers.
  TnxBaseIndicesEngine* internal = cursor_->Table()->InternalIndicesEngine();
  ASSERT_NE(internal, nullptr);
  TnxCacheableInfo* info = CursorWriteFilterAccess::CacheableInfo(cursor_);
  ASSERT_NE(info, nullptr);
  auto graveyardKeys = [&](std::int32_t aIndex) {
    std::uint32_t count = 0;
    internal->biseGetIndex(aIndex)->GetKeyCount(nullptr, count);
    return count;
  };
  Find(cursor_, 2);
  // The reference of record 2, which the delete should bury.
  const TnxRefNr buried = cursor_->sacGetRefNr();
  ASSERT_EQ(cursor_->RecordDelete(nullptr, 0), 0);
  // One delete adds one key to each of the two graveyard indices.
  EXPECT_EQ(graveyardKeys(info->ciGraveyardLSNIndex), 1u);
  EXPECT_EQ(graveyardKeys(info->ciGraveyardRefNrIndex), 1u);
  // The record engine hands the reference out again.
  ASSERT_EQ(Insert(cursor_, 4), 0);
  // The next insert reuses the buried reference, and both graveyard keys are removed with it.
  ASSERT_EQ(cursor_->sacGetRefNr(), buried);
  EXPECT_EQ(graveyardKeys(info->ciGraveyardLSNIndex), 0u);
  EXPECT_EQ(graveyardKeys(info->ciGraveyardRefNrIndex), 0u);
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 3, 4}));
}

// ---- Cache cursors ---------------------------------------------------------------------------

TEST_P(CursorWriteTest, InsertOrChangeOnACacheCursorWithTheSameCacheInformationWritesNothing) {
  // A cache keeps the sequential access index.
  TnxServerDataDict* dict = nxtest::tableDictionary();
  // A non-unique index on field 0, as the cache dictionary keeps.
  platform::objectAs<TnxCompKeyDescriptor>(
      dict->EnsureIndicesDescriptor()->AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())
      ->Add(0);
  // MakeCache turns the cacheable dictionary into a cache one, which the assertion confirms.
  dict->MakeCacheable(true);
  dict->MakeCache(false);
  ASSERT_EQ(dict->CachingState(), tcsIsCache);
  // The compression type that the cache dictionary names.
  constexpr std::uint8_t kCacheCompressType = 11;
  nxRegisterCompressor(kCacheCompressType, &CursorWritePassCompressor::staticClassInfo());
  // The guard's destructor clears the registration when the test ends, including when an ASSERT
  // returns early.
  struct Unregister {
    ~Unregister() { nxRegisterCompressor(kCacheCompressType, nullptr); }
  } unregister;
  // A cache cursor comes from a cache database, on a folder of its own.
  const bool memory = GetParam().scope == tsTempGlobal;
  const nxString cachePath = memory ? nxString(u"#cache") : nxString(u"/data/cache");
  // An on-disk cache needs its folder to exist.
  if (!memory) fixture_.Fs().makeDirectory("/data/cache");
  TnxAbstractDatabase* cacheDb = nullptr;
  ASSERT_EQ(sessions_.front()->DatabaseCacheOpen(cacheDb, u"Path", cachePath, nullptr, omReadWrite, smShared, 0), 0);
  {
    // The dictionary is freed when this block ends, after the build.
    TnxOwned<TnxServerDataDict> owned(dict);
    ASSERT_EQ(static_cast<TnxServerDatabase*>(cacheDb)->Folder()->sfTableBuild(false, table_, u"", false, owned.get(),
                                                                               GetParam().scope),
              0)
        << platform::toUtf8(nxtest::pendingMessage());
  }
  TnxAbstractCursor* opened = nullptr;
  // The cache's unique index: its key is the record's reference.
  ASSERT_EQ(cacheDb->CursorCacheOpen(opened, table_, u"", omReadWrite, smShared, 0, u"Sequential Access Index", -1,
                                     false, {}, 500),
            0)
      << platform::toUtf8(nxtest::pendingMessage());
  // Setting cursor_ lets Make, Fields and RecordCount work on the cache table.
  cursor_ = static_cast<TnxServerTableCursor*>(opened);
  TnxSpecialFieldsInfo* sfi = cursor_->Table()->SFI();
  const std::int32_t refNrField = sfi->sfiFields[sftRefNr], lsnField = sfi->sfiFields[sftModifyLSN];
  ASSERT_GE(refNrField, 0);
  ASSERT_GE(lsnField, 0);
  auto cached = [&](std::int32_t aID, const char* aName, TnxLSN aLSN) {
    std::vector<std::uint8_t> record = Make(aID, aName);
    // The same ID always gives the same reference, e.g. ID 1 gives 1001, so the later rows hit the
    // stored record.
    const TnxRefNr refNr = 1000 + static_cast<TnxRefNr>(aID);
    Fields()->SetRecordField(refNrField, record.data(), &refNr);
    Fields()->SetRecordField(lsnField, record.data(), &aLSN);
    return record;
  };
  std::vector<std::uint8_t> first = cached(1, "first", 5);
  ASSERT_EQ(cursor_->RecordInsert(nxltNoLock, first.data(), nullptr), 0) << platform::toUtf8(nxtest::pendingMessage());
  // Set only after the first insert, so that insert is a plain one.
  ASSERT_EQ(cursor_->OptionSet(u"INSERT_OPTIONS_MODIFYIFFOUND", u"True"), 0);
  ASSERT_NE(cursor_->IndexEngine(), nullptr);
  struct Row {
    const char* name;
    TnxLSN lsn;
    const char* stored;
  } rows[] = {{"same info", 5, "first"}, {"newer", 6, "newer"}};
  for (const Row& row : rows) {
    std::vector<std::uint8_t> again = cached(1, row.name, row.lsn);
    EXPECT_EQ(cursor_->RecordInsert(nxltNoLock, again.data(), nullptr), 0) << row.name;
    EXPECT_EQ(RecordCount(), 1u) << row.name;
    std::vector<std::uint8_t> stored = RecordOf(cursor_);
    ASSERT_EQ(cursor_->SetToBegin(), 0);
    ASSERT_EQ(cursor_->RecordGetNext(nxltNoLock, stored.data()), 0);
    EXPECT_EQ(Name(stored), row.stored) << row.name;
  }
}

// ---- Implicit transactions -----------------------------------------------------------------

TEST_P(CursorWriteTest, AutocommitInsertsCommitOneByOne) {
  Build(writeDictionary());
  // The reader belongs to another session, so it sees only committed records.
  TnxServerTableCursor* reader = Open(NewDatabase(), u"ByID");
  for (std::int32_t id = 1; id <= 3; ++id) {
    ASSERT_EQ(Insert(cursor_, id), 0);
    // No transaction is left active after an autocommit insert.
    EXPECT_EQ(cursor_->GetActiveTrans(), nullptr);
    // Another session sees each record at once.
    EXPECT_EQ(Walk(reader).size(), static_cast<std::size_t>(id));
  }
}

TEST_P(CursorWriteTest, UserTransactionGetsNoImplicitLevelUnlessNestedLevelsAreAsked) {
  Build(writeDictionary());
  // Committed before any transaction, so each row's rollback must bring it back.
  ASSERT_EQ(Insert(cursor_, 100), 0);
  struct Row {
    bool nested;
  } rows[] = {{false}, {true}};
  for (const Row& row : rows) {
    TnxServerTableCursor* cursor = Open(db_, u"ByID");
    if (row.nested) cursor->RequestNestedTransactions();
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
    TnxBaseTransaction* trans = context->Transaction();
    // The full-text step sees the level the change runs in.
    cursor->SetFulltextEngine(platform::create<CountingFulltextEngine>(cursor, 0, false));
    for (std::int32_t id = 1; id <= 2; ++id) {
      // Reset to -1, so a change that skipped the full-text step fails the check.
      CountingFulltextEngine::level = -1;
      ASSERT_EQ(Insert(cursor, id), 0);
      // Without nested levels the change runs at the user's level 0. With them it runs in an
      // implicit level 1, which is closed again, since the next check reads level 0.
      EXPECT_EQ(CountingFulltextEngine::level, row.nested ? 1 : 0) << row.nested;
      EXPECT_EQ(trans->TransLevel()->Level(), 0) << row.nested;
    }
    std::vector<std::uint8_t> found = Find(cursor, 100);
    ASSERT_EQ(cursor->RecordDelete(nullptr, 0), 0);
    // Scan shares db_'s session, so it sees the uncommitted inserts and the delete.
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2})) << row.nested;
    ASSERT_EQ(db_->TransactionRollback(), 0);
    // The rollback removes 1 and 2 again, which lets the next row reuse those IDs.
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{100})) << row.nested;
    TnxAbstractServerObject::Free(cursor);
  }
}

// ---- Two sessions on two threads -----------------------------------------------------------

TEST_P(CursorWriteTest, TwoSessionsInsertAndModifyInsideTransactionsOnThreads) {
  Build(writeDictionary());
  constexpr std::int32_t kRounds = 15, kPerRound = 4;
  TnxServerDatabase* dbs[2] = {NewDatabase(), NewDatabase()};
  TnxServerTableCursor* cursors[2] = {Open(dbs[0], u"ByID", 2000), Open(dbs[1], u"ByID", 2000)};
  // Each thread writes only the slots of its own index.
  std::int32_t committed[2] = {0, 0}, timedOut[2] = {0, 0};
  nxtest::runThreads(2, [&](int aIndex) {
    TnxServerDatabase* db = dbs[aIndex];
    TnxServerTableCursor* cursor = cursors[aIndex];
    for (std::int32_t round = 0; round < kRounds; ++round) {
      ASSERT_EQ(db->TransactionStart(false, false), 0);
      // The two threads' IDs never meet: thread 0's round 2 uses 20 to 23 and thread 1's uses
      // 10020 to 10023. So only lock waits, not key violations, can fail a round.
      const std::int32_t base = aIndex * 10000 + round * 10;
      TnxResult result = 0;
      // Stops at the first failed insert of the round.
      for (std::int32_t k = 0; k < kPerRound && result == 0; ++k) result = Insert(cursor, base + k, "new");
      if (result == 0) {
        // Changes the round's first record to "changed" (7 characters plus the length byte, 8
        // bytes) inside the same transaction.
        std::vector<std::uint8_t> record = Find(cursor, base);
        std::vector<std::uint8_t> name = Make(base, "changed");
        const std::int32_t at = Fields()->Fields(kName)->fdOffset;
        std::memcpy(record.data() + at, name.data() + at, 8);
        result = cursor->RecordModify(record.data(), true, nullptr);
      }
      if (result == 0) {
        ASSERT_EQ(db->TransactionCommit(), 0);
        committed[aIndex] += kPerRound;
      } else {
        // Only a content lock that was not granted in time may refuse.
        EXPECT_EQ(result, nxErrLockTimeout) << aIndex << " " << round;
        ASSERT_EQ(db->TransactionRollback(), 0);
        ++timedOut[aIndex];
      }
    }
  });
  const std::vector<std::int32_t> ids = Scan();
  // Rounds that were rolled back leave nothing, so the table holds exactly the committed records.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(committed[0] + committed[1]))
      << timedOut[0] << " " << timedOut[1];
  EXPECT_EQ(Scan(u"").size(), ids.size());
  EXPECT_EQ(RecordCount(), ids.size());
  EXPECT_EQ(KeyCount(), ids.size());
  EXPECT_GT(committed[0] + committed[1], 0);
  // Every committed round carries its change.
  for (std::int32_t id : ids) {
    // Only a round's first record has an ID divisible by 10, and each committed round changed that
    // record.
    if (id % 10 == 0) {
      EXPECT_EQ(Name(Find(cursor_, id)), "changed") << id;
    }
  }
}

// ---- Faults ----------------------------------------------------------------------------------

TEST_P(CursorWriteTest, FulltextFailureInsideAUserTransactionLeavesNoKeyBehind) {
  Build(writeDictionary());
  struct Row {
    bool modify;
    bool throws;
  } rows[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  std::int32_t round = 0;
  for (const Row& row : rows) {
    // The rounds use bases 10, 20, 30 and 40, three committed records each.
    const std::int32_t base = 10 * ++round;
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    for (std::int32_t id = base + 1; id <= base + 3; ++id) ASSERT_EQ(Insert(cursor_, id), 0);
    CountingFulltextEngine::calls = 0;
    // A new engine that fails on its first call, i.e. on the change under test.
    cursor_->SetFulltextEngine(platform::create<CountingFulltextEngine>(cursor_, 1, row.throws));
    TnxResult result = 0;
    if (row.modify) {
      std::vector<std::uint8_t> record = Find(cursor_, base + 2);
      // base itself is never inserted, so the modify moves record base+2 to a free key.
      Fields()->SetRecordField(kID, record.data(), &base);  // a new key
      result = cursor_->RecordModify(record.data(), true, nullptr);
    } else {
      result = Insert(cursor_, base + 4);
    }
    EXPECT_EQ(result, nxErrInvalidParam) << row.modify << row.throws;
    // Removed before the commit, so neither the commit nor later rounds pass through it.
    cursor_->SetFulltextEngine(nullptr);
    // The user transaction still commits: only the failed change is undone.
    ASSERT_EQ(db_->TransactionCommit(), 0) << row.modify << row.throws;
    const std::vector<std::int32_t> ids = Scan();
    // Records add up per round: 3 after round 1, 6 after round 2.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(3 * round)) << row.modify << row.throws;
    // The failed change left no key without a record.
    EXPECT_EQ(KeyCount(), RecordCount()) << row.modify << row.throws;
    EXPECT_EQ(Scan(u"").size(), ids.size());
    std::vector<std::uint8_t> kept = Find(cursor_, base + 2);
    // After a failed modify the record keeps its old ID.
    EXPECT_EQ(IntField(kept, kID), base + 2);
  }
}

TEST_P(CursorWriteTest, AnImplicitLevelThatCannotBeRolledBackIsReportedAndStaysCorrupted) {
  Build(writeDictionary());
  // No user transaction here, so each change runs in an implicit transaction of its own.
  ASSERT_EQ(Insert(cursor_, 1), 0);
  enum class Change { insert, modify, remove };
  for (const Change change : {Change::insert, Change::modify, Change::remove}) {
    const int what = static_cast<int>(change);
    LevelHoldingFulltextEngine::held = nullptr;
    cursor_->SetFulltextEngine(platform::create<LevelHoldingFulltextEngine>(cursor_));
    TnxResult result = 0;
    if (change == Change::insert) {
      result = Insert(cursor_, 2);
    } else {
      // For a delete the changed ID does not matter, because the delete acts on the cursor's
      // position.
      std::vector<std::uint8_t> record = Find(cursor_, 1);
      const std::int32_t newID = 3;
      Fields()->SetRecordField(kID, record.data(), &newID);
      result = change == Change::modify ? cursor_->RecordModify(record.data(), true, nullptr)
                                        : cursor_->RecordDelete(nullptr, 0);
    }
    cursor_->SetFulltextEngine(nullptr);
    // The failed rollback is the answer, not the full text's failure: the
    // implicit level is still there, and can only be rolled back.
    EXPECT_EQ(result, nxErrReentered) << what;
    EXPECT_TRUE(platform::toUtf8(nxtest::pendingMessage())
                    .starts_with("The current transaction level is in use. Can't commit or rollback"))
        << what;
    ASSERT_NE(LevelHoldingFulltextEngine::held, nullptr) << what;
    // The implicit transaction is still the cursor's active one after the call returns.
    ASSERT_EQ(cursor_->GetActiveTrans(), LevelHoldingFulltextEngine::held) << what;
    // Unlocked so the level can be ended: commit is refused as corrupt, and only the rollback ends
    // it.
    LevelHoldingFulltextEngine::held->Unlock();
    EXPECT_EQ(db_->TransactionCommit(), nxErrTransactionCorrupt) << what;
    ASSERT_EQ(db_->TransactionRollback(), 0) << what;
    EXPECT_EQ(cursor_->GetActiveTrans(), nullptr) << what;
    // Each round's insert of 2, move to 3 or delete of 1 is gone, so only record 1 remains.
    EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1})) << what;
    EXPECT_EQ(KeyCount(), RecordCount()) << what;
  }
}

TEST_P(CursorWriteTest, GraveyardFailureAfterTheKeysLeavesNoKeyBehind) {
  Build(writeDictionary(true));
  TnxBaseIndicesEngine* internal = cursor_->Table()->InternalIndicesEngine();
  ASSERT_NE(internal, nullptr);
  TnxCacheableInfo* info = CursorWriteFilterAccess::CacheableInfo(cursor_);
  ASSERT_NE(info, nullptr);
  // The graveyard's RefNr index and LSN index.
  TnxBaseIndexEngine* refNrIndex = internal->biseGetIndex(info->ciGraveyardRefNrIndex);
  TnxBaseIndexEngine* lsnIndex = internal->biseGetIndex(info->ciGraveyardLSNIndex);
  // The undo by hand inside the caller's transaction, and the rollback of
  // the implicit one.
  const bool inUserTransaction[] = {true, false};
  std::int32_t round = 0;
  for (const bool user : inUserTransaction) {
    // Rounds use bases 10 and 20; base+2 is the record that survives each round.
    const std::int32_t base = 10 * ++round;
    for (std::int32_t id = base + 1; id <= base + 2; ++id) ASSERT_EQ(Insert(cursor_, id), 0);
    Find(cursor_, base + 1);
    const TnxRefNr buried = cursor_->sacGetRefNr();
    // Deleting base+1 buries its reference in the graveyard.
    ASSERT_EQ(cursor_->RecordDelete(nullptr, 0), 0);
    // A graveyard that keeps the reference but lost its LSN refuses to give
    // the reference back when the record engine hands it out again.
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    TnxBaseTransaction* trans = cursor_->GetActiveTrans();
    TnxBaseIndexPath* refNrPath = refNrIndex->CreateIndexPath();
    TnxBaseIndexPath* lsnPath = lsnIndex->CreateIndexPath();
    std::int64_t refKey = static_cast<std::int64_t>(buried);
    // Looks up the buried reference in the RefNr index. The entry's RefNr is then used as the key
    // into the LSN index, with the buried reference as its reference.
    ASSERT_TRUE(refNrIndex->FindKey(trans, &refKey, 0, 0, 0, refNrPath, skaAnyEqual, nullptr));
    std::int64_t lsnKey = static_cast<std::int64_t>(refNrPath->RefNr);
    // Removes only the LSN entry and keeps the RefNr entry.
    EXPECT_TRUE(lsnIndex->DeleteKey(trans, &lsnKey, buried, 0, lsnPath));
    nxFreeAndNil(refNrPath);
    nxFreeAndNil(lsnPath);
    // In the implicit case the removal is committed first, so the insert runs in its own implicit
    // transaction. In the user case the insert runs inside the same transaction.
    if (!user) {
      ASSERT_EQ(db_->TransactionCommit(), 0);
    }

    // The insert reuses the buried reference and cannot clear it from the graveyard, so it fails
    // as corrupt.
    EXPECT_EQ(Insert(cursor_, base + 3), nxErrTransactionCorrupt) << user;
    EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()),
              "The graveyard is corrupted. Could not remove previously deleted RefNr and LSN from graveyard.");
    if (user) {
      ASSERT_EQ(db_->TransactionCommit(), 0);
    }
    const std::vector<std::int32_t> ids = Scan();
    // One record per round is left: base+2.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(round)) << user;
    EXPECT_EQ(KeyCount(), RecordCount()) << user;
    EXPECT_EQ(Scan(u"").size(), ids.size()) << user;
    EXPECT_EQ(IntField(Find(cursor_, base + 2), kID), base + 2);
  }
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{12, 22}));
}

// A batch stream of the BLOB table: per record its ID and a BLOB (empty
// text: null), entries back to back, BLOB blocks after the entries.
std::vector<std::uint8_t> batchStream(TnxFieldsDescriptor* aFields, const std::vector<std::string>& aBlobs) {
  const auto length = static_cast<std::size_t>(aFields->RecordLength());
  std::vector<std::uint8_t> stream(8, 0);
  const auto count = static_cast<std::uint32_t>(aBlobs.size());
  std::memcpy(stream.data() + 4, &count, 4);
  // Every offset is known before any entry is appended, because all entries have the same size.
  std::size_t blobAt = 8 + aBlobs.size() * (4 + length);
  std::vector<std::uint8_t> blocks;
  for (std::size_t i = 0; i < aBlobs.size(); ++i) {
    std::vector<std::uint8_t> record(length + 16, 0);
    const auto id = static_cast<std::int32_t>(i + 1);
    aFields->SetRecordField(0, record.data(), &id);
    // No offset is written for empty text, and the test later expects that field to read as null.
    if (!aBlobs[i].empty()) {
      const std::uint64_t offset = blobAt + blocks.size();
      aFields->SetRecordField(2, record.data(), &offset);
      const auto size = static_cast<std::uint32_t>(aBlobs[i].size());
      blocks.insert(blocks.end(), reinterpret_cast<const std::uint8_t*>(&size),
                    reinterpret_cast<const std::uint8_t*>(&size) + 4);
      blocks.insert(blocks.end(), aBlobs[i].begin(), aBlobs[i].end());
    }
    const auto entrySize = static_cast<std::uint32_t>(length);
    stream.insert(stream.end(), reinterpret_cast<const std::uint8_t*>(&entrySize),
                  reinterpret_cast<const std::uint8_t*>(&entrySize) + 4);
    stream.insert(stream.end(), record.begin(), record.begin() + static_cast<std::ptrdiff_t>(length));
  }
  stream.insert(stream.end(), blocks.begin(), blocks.end());
  return stream;
}

TEST_P(CursorWriteTest, BatchStreamsThatReachOutsideThemselvesAreRefused) {
  Build(nxtest::tableDictionary(true, true));
  const std::size_t length = static_cast<std::size_t>(Fields()->RecordLength());
  // The second entry starts after the header, the first entry's size word and its record.
  const std::size_t firstEntry = 8, secondEntry = 8 + 4 + length;
  const std::size_t blobField = static_cast<std::size_t>(Fields()->Fields(2)->fdOffset);
  auto putU32 = [](std::vector<std::uint8_t>& aStream, std::size_t aAt, std::uint32_t aValue) {
    std::memcpy(aStream.data() + aAt, &aValue, 4);
  };
  struct Row {
    const char* corruption;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  } rows[] = {
      {"count too high", [&](auto& s) { putU32(s, 4, 3); }},
      {"negative count", [&](auto& s) { putU32(s, 4, 0x80000000u); }},
      {"entry size short", [&](auto& s) { putU32(s, firstEntry, static_cast<std::uint32_t>(length - 1)); }},
      {"entry past the end", [&](auto& s) { putU32(s, secondEntry, static_cast<std::uint32_t>(s.size())); }},
      {"blob offset past the end",
       [&](auto& s) { putU32(s, secondEntry + 4 + blobField, static_cast<std::uint32_t>(s.size() - 2)); }},
      {"blob length past the end",
       [&](auto& s) {
         std::uint64_t offset = 0;
         std::memcpy(&offset, s.data() + secondEntry + 4 + blobField, 8);
         // The second block holds "second", 6 bytes, but claims 1000.
         putU32(s, static_cast<std::size_t>(offset), 1000);
       }},
      {"header cut", [&](auto& s) { s.resize(6); }},
  };
  for (const Row& row : rows) {
    // A fresh stream for each row, so only one damage is applied at a time.
    std::vector<std::uint8_t> bytes = batchStream(Fields(), {"first blob", "second"});
    row.apply(bytes);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(cursor_->RecordInsertBatch(stream.get()), nxErrInvalidParam) << row.corruption;
    // A refused batch inserts none of its records.
    EXPECT_EQ(RecordCount(), 0u) << row.corruption;
  }
  std::vector<std::uint8_t> bytes = batchStream(Fields(), {"first blob", ""});
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  ASSERT_EQ(cursor_->RecordInsertBatch(stream.get()), 0);
  EXPECT_EQ(Scan(), (std::vector<std::int32_t>{1, 2}));
  std::vector<std::uint8_t> first = Find(cursor_, 1), second = Find(cursor_, 2);
  EXPECT_FALSE(Fields()->IsRecordFieldNull(2, first.data()));
  EXPECT_TRUE(Fields()->IsRecordFieldNull(2, second.data()));
  TnxBlobNr blobNr = 0;
  std::memcpy(&blobNr, first.data() + blobField, 8);
  TnxOwned<TnxMemoryStream> content(platform::create<TnxMemoryStream>());
  // Reads 10 bytes from offset 0 of the stored BLOB.
  EXPECT_EQ(cursor_->Table()->BlobEngine()->Read(nullptr, blobNr, 0, 10, {}, *content), 0u);
  ASSERT_EQ(content->Size(), 10);
  EXPECT_EQ(std::string(static_cast<const char*>(content->Memory()), 10), "first blob");
}

// The clock read by each deadline check of the test's thread while the
// batch runs, with the number of records the batch has inserted by then
// (full-text calls). A still clock, the test's from before the engine starts.
std::atomic<bool> gRecordingChecks{false};
// Function-local static, filled by recordingClock and cleared by the test before each batch.
std::vector<std::int32_t>& checkedAt() {
  static std::vector<std::int32_t> values;
  return values;
}
std::uint64_t recordingClock() {
  // Only the main thread's reads are recorded, so the engine's other threads do not add entries.
  // The value returned never changes, so the deadline never passes.
  if (gRecordingChecks.load() && platform::isMainThread()) checkedAt().push_back(CountingFulltextEngine::calls);
  return nxtest::kTestClockStart;
}

class CursorWriteClockTest : public CursorWriteTest {
 protected:
  // Installs the recording clock for the life of the fixture.
  nxtest::TestClock clock_{&recordingClock};
};

TEST_P(CursorWriteClockTest, BatchOf250ChecksTheDeadlineAfterThe50th150thAnd250thRecord) {
  Build(nxtest::tableDictionary(true));
  // Never fails; its call count tells how many records the batch has inserted.
  cursor_->SetFulltextEngine(platform::create<CountingFulltextEngine>(cursor_, 0, false));
  CountingFulltextEngine::calls = 0;
  // 250 records with empty text, so no BLOBs.
  std::vector<std::uint8_t> bytes = batchStream(Fields(), std::vector<std::string>(250));
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  checkedAt().clear();
  // Sets a timeout, so the batch has a deadline to check; the timeout is set back to 0 after the
  // batch.
  nxSetTimeout(100000, true);
  gRecordingChecks.store(true);
  ASSERT_EQ(cursor_->sbcRecordInsertBatch(stream.get()), 0);
  gRecordingChecks.store(false);
  nxSetTimeout(0, true);
  std::vector<std::int32_t> checks;
  // Drops readings taken before the first record and repeated readings at the same count: 0, 0,
  // 50, 50, 150, 250 gives 50, 150, 250.
  for (std::int32_t at : checkedAt())
    if (at > 0 && (checks.empty() || checks.back() != at)) checks.push_back(at);
  EXPECT_EQ(checks, (std::vector<std::int32_t>{50, 150, 250}));
  EXPECT_EQ(RecordCount(), 250u);
}

std::string writeStorageName(const ::testing::TestParamInfo<WriteStorage>& aInfo) {
  // Names each instance by its storage scope.
  return aInfo.param.scope == tsPersistent ? std::string("OnDisk") : std::string("InMemory");
}

// Both suites run on the same two storages.
INSTANTIATE_TEST_SUITE_P(Storage, CursorWriteTest,
                         ::testing::Values(WriteStorage{u"/data/db", u"wr", tsPersistent},
                                           WriteStorage{u"#mem", u"<wr>", tsTempGlobal}),
                         writeStorageName);
INSTANTIATE_TEST_SUITE_P(Storage, CursorWriteClockTest,
                         ::testing::Values(WriteStorage{u"/data/db", u"wr", tsPersistent},
                                           WriteStorage{u"#mem", u"<wr>", tsTempGlobal}),
                         writeStorageName);

}  // namespace
