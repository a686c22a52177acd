/*
 * Exercises the record and key filters of a server table cursor over a table filled in SetUp with
 * 200 records whose IDs run from 1 to 200, so a filter passing even IDs leaves 100. The callback
 * filters read the ID from the record bytes at the offset the table's field descriptor gives for
 * field 0. The tests follow how adding, switching, replacing and removing filters by their handle
 * IDs reshapes the cursor's engine, from a single callback engine to a hub and back. They also
 * check key filters reading the active index, time-outs driven by a test clock that moves only as
 * records are asked about, and one-shot positioning. The remaining tests cover duplicates, long
 * scans in both directions, and filters that change the table mid-read inside a transaction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "nxsdFilterEngineCallback.h"
#include "nxsdFilterEngineHub.h"
#include "nxllHandleTable.h"
#include "nxTestClock.h"
#include "nxsrServerEngineCursorTestSupport.h"

namespace nxcursorfiltertest {

using nxtest::CursorTableTest;

// What a callback filter saw, and how it answers.
struct Probe {
  // Needed so the filter can look up the offset of field 0 in the raw record it is handed.
  TnxServerTableCursor* cursor = nullptr;
  std::vector<std::int32_t> ids;  // IDs of the records asked about
  std::int32_t pass = 0;          // IDs up to this pass
  std::int32_t stepMs = 0;  // the test clock moves on this much per record asked about
};

// Reads the 4-byte ID at the offset of field 0, logs it, moves the clock on and passes while the
// ID is at most pass; with pass 0 every record is rejected, since IDs start at 1.
bool probeFilter(void* aCookie, const void* aRecord) {
  auto* probe = static_cast<Probe*>(aCookie);
  std::int32_t id = 0;
  // The ID is copied byte by byte so the record buffer needs no alignment for std::int32_t.
  std::memcpy(&id, static_cast<const std::uint8_t*>(aRecord) +
                       probe->cursor->Table()->TableDescriptor()->FieldsDescriptor()->Fields(0)->fdOffset,
              4);
  probe->ids.push_back(id);
  // With stepMs 1 and a 50 ms time-out, about 50 records are asked about before the search stops.
  if (probe->stepMs > 0) nxtest::TestClock::Advance(std::uint64_t(probe->stepMs));
  return id <= probe->pass;
}

// Ignores its cookie, so the tests register it with nullptr.
bool passAll(void*, const void*) { return true; }
// Takes the cursor itself as cookie; over IDs 1 to 200 it passes 100 records.
bool evenIDs(void* aCookie, const void* aRecord) {
  auto* cursor = static_cast<TnxServerTableCursor*>(aCookie);
  std::int32_t id = 0;
  std::memcpy(&id, static_cast<const std::uint8_t*>(aRecord) +
                       cursor->Table()->TableDescriptor()->FieldsDescriptor()->Fields(0)->fdOffset,
              4);
  return id % 2 == 0;
}

class CursorFilterTest : public CursorTableTest {
 protected:
  void SetUp() override {
    CursorTableTest::SetUp();
    // The counts 100 and 200 expected throughout follow from these 200 records.
    Fill(200);
  }
  // The IDs RecordGetNext delivers from the beginning.
  std::vector<std::int32_t> Scan(TnxServerTableCursor* aCursor) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> record = Record(aCursor);
    // Rewinding first makes each scan independent of where earlier reads left the cursor; the loop
    // ends at the first nonzero result, whether end of table or error.
    EXPECT_EQ(aCursor->SetToBegin(), 0);
    while (aCursor->RecordGetNext(nxltNoLock, record.data()) == 0) ids.push_back(ID(aCursor, record.data()));
    return ids;
  }
};

TEST_F(CursorFilterTest, FirstSecondAndThirdFilterGiveAnEngineThenOneHubThatGrows) {
  TnxServerTableCursor* cursor = Open(db_);
  // Baseline taken so the test can prove that dropping the chain gives back every handle it took.
  const std::size_t handles = nxHandleTable().Count();
  TnxFilterID ids[3] = {};
  // The last argument is the active flag: ids[2] is added with false and the hub later reports
  // that member as inactive.
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, ids[0], true), 0);
  TnxBaseFilterEngine* first = cursor->Filter();
  // A single filter is installed as a bare callback engine, not wrapped in a hub.
  ASSERT_NE(platform::objectAs<TnxCallbackFilterEngine>(first), nullptr);
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, ids[1], true), 0);
  // The second filter turns the cursor's engine into a hub that keeps the first engine as member
  // 0.
  auto* hub = platform::objectAs<TnxFilterEngineHub>(cursor->Filter());
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->FilterCount(), 2);
  EXPECT_EQ(hub->fehGetFilter(0), first);
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, ids[2], false), 0);
  // The third filter grows the same hub rather than nesting a new one.
  EXPECT_EQ(cursor->Filter(), hub);
  EXPECT_EQ(hub->FilterCount(), 3);
  // IDs are distinct handles, none of them an address; only the third is off.
  EXPECT_NE(ids[0], 0u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_TRUE(hub->fehGetFilter(1)->GetActive());
  EXPECT_FALSE(hub->fehGetFilter(2)->GetActive());
  // ID 0 names the whole chain, so all three members go at once.
  ASSERT_EQ(cursor->FilterRemove(0), 0);
  EXPECT_EQ(cursor->Filter(), nullptr);
  // The IDs went with the chain.
  EXPECT_EQ(cursor->FilterActivate(ids[0]), nxErrInvalidFilterHandle);
  EXPECT_EQ(nxHandleTable().Count(), handles);
  // A cursor that goes takes the IDs of its filters with it.
  const std::size_t before = nxHandleTable().Count();
  TnxServerTableCursor* other = Open(db_);
  // Taken after the open, so only the two filter IDs added next count toward the difference.
  const std::size_t opened = nxHandleTable().Count();
  TnxFilterID id = 0;
  TnxKeyFilterID keyID = 0;
  ASSERT_EQ(other->FilterAddCallback(nullptr, passAll, id, true), 0);
  ASSERT_EQ(other->KeyFilterAddCallback(nullptr, passAll, keyID), 0);
  // The record filter and the key filter take one handle each.
  EXPECT_EQ(nxHandleTable().Count(), opened + 2);
  TnxAbstractServerObject::Free(other);
  // Compared with the count from before the open: freeing the cursor gives back the filter IDs
  // along with anything the open itself took.
  EXPECT_EQ(nxHandleTable().Count(), before);
}

TEST_F(CursorFilterTest, RemovingAndSwitchingByIDActsOnThatMemberOnly) {
  TnxServerTableCursor* cursor = Open(db_);
  TnxFilterID even = 0;
  TnxFilterID all = 0;
  ASSERT_EQ(cursor->FilterAddCallback(cursor, evenIDs, even, true), 0);
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, all, true), 0);
  // Both members are active and a record must pass each of them: evenIDs and passAll together give
  // 100, not 200.
  EXPECT_EQ(Scan(cursor).size(), 100u);
  ASSERT_EQ(cursor->FilterDeactivate(even), 0);
  // With even switched off, only passAll remains in force.
  EXPECT_EQ(Scan(cursor).size(), 200u);
  ASSERT_EQ(cursor->FilterActivate(even), 0);
  // Removing one of two members leaves a single engine in the hub.
  ASSERT_EQ(cursor->FilterRemove(all), 0);
  // The hub handed its last member to the chain.
  EXPECT_NE(platform::objectAs<TnxCallbackFilterEngine>(cursor->Filter()), nullptr);
  EXPECT_EQ(Scan(cursor).size(), 100u);
  // Each of these must fail alike for activate and remove; the ID of the removed member no longer
  // names anything.
  const struct {
    TnxFilterID id;
  } unknown[] = {{all}, {even + 1}, {0xFFFFFFFFu}};
  for (const auto& row : unknown) {
    EXPECT_EQ(cursor->FilterActivate(row.id), nxErrInvalidFilterHandle) << row.id;
    EXPECT_EQ(cursor->FilterRemove(row.id), nxErrInvalidFilterHandle) << row.id;
  }
  ASSERT_EQ(cursor->FilterRemove(even), 0);
  EXPECT_EQ(cursor->Filter(), nullptr);
  // Once the last member is removed, its ID is gone too, so even deactivating it fails.
  EXPECT_EQ(cursor->FilterDeactivate(even), nxErrInvalidFilterHandle);
}

TEST_F(CursorFilterTest, ReplaceByIDReplacesOnlyThatMemberAndReturnsTheNewEngine) {
  TnxServerTableCursor* cursor = Open(db_);
  TnxFilterID keep = 0;
  TnxFilterID old = 0;
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, keep, true), 0);
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, old, true), 0);
  // Kept so the test can check that replacing the other member leaves this engine object
  // untouched.
  TnxBaseFilterEngine* kept = platform::objectAs<TnxFilterEngineHub>(cursor->Filter())->fehGetFilter(0);
  TnxCallbackFilterDescriptor replacement(cursor, evenIDs);
  TnxFilterID id = old;
  // The ID is in and out: it names the member to drop and comes back holding the new engine's ID;
  // the last argument false makes a failed drop an error.
  ASSERT_EQ(cursor->FilterReplaceCustom(&replacement, id, true, false), 0);
  EXPECT_NE(id, old);
  auto* hub = platform::objectAs<TnxFilterEngineHub>(cursor->Filter());
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(hub->FilterCount(), 2);
  EXPECT_EQ(hub->fehGetFilter(0), kept);
  // passAll kept alongside the evenIDs replacement gives 100.
  EXPECT_EQ(Scan(cursor).size(), 100u);
  // The returned ID names the new engine.
  ASSERT_EQ(cursor->FilterRemove(id), 0);
  // With one member left, the hub gives that engine back as the cursor's filter.
  EXPECT_EQ(cursor->Filter(), kept);
  EXPECT_EQ(cursor->FilterRemove(old), nxErrInvalidFilterHandle);
}

TEST_F(CursorFilterTest, ReplaceOnACursorWithoutFiltersFailsUnlessTheDropErrorIsIgnored) {
  TnxServerTableCursor* cursor = Open(db_);
  TnxCallbackFilterDescriptor replacement(cursor, evenIDs);
  TnxFilterID id = 12345;
  // With no filters, the ID names nothing, so the drop fails and nothing is installed.
  EXPECT_EQ(cursor->FilterReplaceCustom(&replacement, id, true, false), nxErrInvalidFilterHandle);
  EXPECT_EQ(cursor->Filter(), nullptr);
  // A failed replace leaves the caller's ID as it was.
  EXPECT_EQ(id, 12345u);
  // With the drop error ignored, the replacement is added as a new filter and a fresh ID is
  // written back.
  ASSERT_EQ(cursor->FilterReplaceCustom(&replacement, id, true, true), 0);
  EXPECT_NE(cursor->Filter(), nullptr);
  EXPECT_NE(id, 12345u);
  EXPECT_EQ(Scan(cursor).size(), 100u);
  // An empty ID replaces the whole chain.
  TnxCallbackFilterDescriptor all(nullptr, passAll);
  TnxFilterID whole = 0;
  // evenIDs is swept away with the chain, so all 200 records come back and its ID stops being
  // valid.
  ASSERT_EQ(cursor->FilterReplaceCustom(&all, whole, true, false), 0);
  EXPECT_EQ(Scan(cursor).size(), 200u);
  EXPECT_EQ(cursor->FilterRemove(id), nxErrInvalidFilterHandle);
}

// The key filter reads the first key field of whatever index is active.
struct KeyProbe {
  TnxServerTableCursor* cursor = nullptr;
  // Field 0 of each key handed to the filter, in the order the filter ran.
  std::vector<platform::Variant> seen;
};

bool keyProbeFilter(void* aCookie, const void* aKey) {
  auto* probe = static_cast<KeyProbe*>(aCookie);
  // Decodes through the key filter's own field source, which follows the index active when the
  // filter runs.
  probe->seen.push_back(probe->cursor->KeyFilter()->FieldsSource()->GetFieldAsVariant(aKey, 0));
  return true;
}

TEST_F(CursorFilterTest, AKeyFilterReadsTheKeyFieldsOfTheIndexActiveWhenItRuns) {
  TnxServerTableCursor* cursor = Open(db_);
  KeyProbe probe{cursor, {}};
  TnxKeyFilterID id = 0;
  ASSERT_EQ(cursor->KeyFilterAddCallback(&probe, keyProbeFilter, id), 0);
  ASSERT_EQ(cursor->KeyFilterActivate(id), 0);
  // ID 7 by ID: the key holds 7.
  const std::vector<std::uint8_t> key = Key(cursor, {7, "", 1});
  // Positions so that the next read lands on ID 7.
  ASSERT_EQ(cursor->SetToKey(skaGreaterEqual, 0, 0, true, key.data()), 0);
  std::vector<std::uint8_t> record = Record(cursor);
  ASSERT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), 0);
  ASSERT_FALSE(probe.seen.empty());
  EXPECT_EQ(probe.seen.back().toInt32(), 7);
  // By group: the key of ID 7 holds its group, 1.
  ASSERT_EQ(cursor->SwitchToIndex(u"ByGrp", -1, porTrue), 0);
  // The filter is activated again after the index switch, before the next read.
  ASSERT_EQ(cursor->KeyFilterActivate(id), 0);
  probe.seen.clear();
  // RecordGet rereads the current record, which stays ID 7; its ByGrp key now carries the group, 7
  // % 3 = 1.
  ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
  ASSERT_EQ(ID(cursor, record.data()), 7);
  ASSERT_FALSE(probe.seen.empty());
  EXPECT_EQ(probe.seen.back().toInt32(), 1);
  ASSERT_EQ(cursor->KeyFilterRemove(id), 0);
  EXPECT_EQ(cursor->KeyFilter(), nullptr);
}

// ---- Filter time-out ----------------------------------------------------------------------

// Time moves only as the filters ask about records: the time-outs and
// deadlines are reached after a known amount of work, whatever the machine.
class CursorFilterTimeTest : public CursorFilterTest {
  // Lives as long as the fixture, so the clock is in place for every read the test makes.
  nxtest::TestClock clock_;  // from before the engine starts to after it stops
};

TEST_F(CursorFilterTimeTest, ARejectingFilterTimesOutWithThePositionKeptAndTheNextCallGoesOn) {
  TnxServerTableCursor* cursor = Open(db_);
  // pass 0 rejects every record, and each one asked about costs 1 ms.
  Probe probe{cursor, {}, 0, 1};
  TnxFilterID id = 0;
  ASSERT_EQ(cursor->FilterAddCallback(&probe, probeFilter, id, true), 0);
  ASSERT_EQ(cursor->FilterSetTimeout(50), 0);
  std::vector<std::uint8_t> record = Record(cursor);
  const std::uint64_t started = nxtest::TestClock::Now();
  EXPECT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), nxErrFilterTimeout);
  const std::uint64_t took = nxtest::TestClock::Now() - started;
  // Past the time-out by the one record asked about when it is seen.
  EXPECT_GE(took, 50u);
  EXPECT_LE(took, 52u);
  ASSERT_FALSE(probe.ids.empty());
  // Fewer than 200 records were asked about, so the time-out, not the end of the table, stopped
  // the search.
  EXPECT_LT(probe.ids.size(), 200u);
  // The cursor stays on the key of the last record tried rather than falling back to the start.
  EXPECT_EQ(cursor->sbcGetPosition(), ippOnKey);
  const std::int32_t last = probe.ids.back();
  probe.ids.clear();
  EXPECT_EQ(cursor->RecordGetNext(nxltNoLock, record.data()), nxErrFilterTimeout);
  ASSERT_FALSE(probe.ids.empty());
  // The second search resumes right after the last record tried, not from the beginning.
  EXPECT_EQ(probe.ids.front(), last + 1);
}

TEST_F(CursorFilterTimeTest, WithoutAFilterTimeOutOnlyTheDeadlineStopsTheSearch) {
  for (const char16_t* index : {u"ByID", u""}) {
    // The third argument gives the cursor a 100 ms deadline, checked both with the ByID index and
    // with the empty index name.
    TnxServerTableCursor* cursor = Open(db_, index, 100);
    Probe probe{cursor, {}, 0, 1};
    TnxFilterID id = 0;
    ASSERT_EQ(cursor->FilterAddCallback(&probe, probeFilter, id, true), 0);
    // 0 turns the filter time-out off, so only the cursor's deadline can end the search, with
    // nxErrTimeout instead of nxErrFilterTimeout.
    ASSERT_EQ(cursor->FilterSetTimeout(0), 0);
    const std::uint64_t started = nxtest::TestClock::Now();
    // A null buffer makes the call only position the cursor.
    EXPECT_EQ(cursor->RecordGetNext(nxltNoLock, nullptr), nxErrTimeout);
    const std::uint64_t took = nxtest::TestClock::Now() - started;
    EXPECT_GE(took, 100u);
    EXPECT_LE(took, 102u);
  }
}

TEST_F(CursorFilterTimeTest, ARejectingKeyFilterTimesOutThroughItsHook) {
  TnxServerTableCursor* cursor = Open(db_);
  Probe probe{cursor, {}, 0, 1};
  TnxKeyFilterID id = 0;
  // This key filter rejects every key and charges 1 ms for each, so the same 50 ms time-out is
  // reached through the key filter alone.
  ASSERT_EQ(cursor->KeyFilterAddCallback(
                &probe,
                [](void* aCookie, const void* aKey) {
                  auto* p = static_cast<Probe*>(aCookie);
                  // Under the default index, key field 0 is the ID, so the IDs logged here follow
                  // one another.
                  p->ids.push_back(p->cursor->KeyFilter()->FieldsSource()->GetFieldAsVariant(aKey, 0).toInt32());
                  nxtest::TestClock::Advance(std::uint64_t(p->stepMs));
                  return false;
                },
                id),
            0);
  ASSERT_EQ(cursor->KeyFilterActivate(id), 0);
  ASSERT_EQ(cursor->FilterSetTimeout(50), 0);
  const std::uint64_t started = nxtest::TestClock::Now();
  EXPECT_EQ(cursor->RecordGetNext(nxltNoLock, nullptr), nxErrFilterTimeout);
  const std::uint64_t took = nxtest::TestClock::Now() - started;
  // Past the time-out by the one record asked about when it is seen.
  EXPECT_GE(took, 50u);
  EXPECT_LE(took, 52u);
  ASSERT_FALSE(probe.ids.empty());
  const std::int32_t last = probe.ids.back();
  probe.ids.clear();
  EXPECT_EQ(cursor->RecordGetNext(nxltNoLock, nullptr), nxErrFilterTimeout);
  ASSERT_FALSE(probe.ids.empty());
  // As with the record filter, the next call picks up at the key after the last one tried.
  EXPECT_EQ(probe.ids.front(), last + 1);
}

// ---- Positioning by filter, duplicates ------------------------------------------------------

TEST_F(CursorFilterTest, SetToFilterStopsOnTheFirstMatchInEitherDirection) {
  // A row opens a fresh cursor, runs one SetToFilter and checks where it lands.
  struct Row {
    const char16_t* index;
    bool forward;
    std::int32_t pass;    // the filter passes IDs up to this one (0: none)
    TnxResult result;
    std::int32_t current;  // the current record afterwards
  };
  // Backward with pass 3 walks down from 200, rejecting everything above 3, and stops on 3; with
  // pass 0 nothing matches and no record is current.
  const Row rows[] = {
      {u"ByID", true, 200, 0, 1},   {u"ByID", false, 200, 0, 200}, {u"ByID", false, 3, 0, 3},
      {u"", true, 200, 0, 1},       {u"", false, 3, 0, 3},         {u"ByID", true, 0, nxErrNoCurrentRecord, 0},
      {u"", true, 0, nxErrNoCurrentRecord, 0},
  };
  for (const Row& row : rows) {
    TnxServerTableCursor* cursor = Open(db_, row.index);
    Probe probe{cursor, {}, row.pass, 0};
    TnxCallbackFilterDescriptor filter(&probe, probeFilter);
    // The descriptor is used only for this call and is never added to the cursor's chain.
    EXPECT_EQ(cursor->SetToFilter(&filter, nullptr, row.forward), row.result) << row.forward << " " << row.pass;
    std::vector<std::uint8_t> record = Record(cursor);
    if (row.current != 0) {
      ASSERT_EQ(cursor->RecordGet(nxltNoLock, record.data()), 0);
      EXPECT_EQ(ID(cursor, record.data()), row.current) << row.forward << " " << row.pass;
    } else {
      // After a failed search there is no current record to read.
      EXPECT_NE(cursor->RecordGet(nxltNoLock, record.data()), 0);
    }
    // The one-shot filter is not left on the cursor.
    EXPECT_EQ(cursor->Filter(), nullptr);
  }
}

TEST_F(CursorFilterTest, ADuplicateReadsThroughACopyOfTheRecordFilterButNotTheKeyFilter) {
  TnxServerTableCursor* cursor = Open(db_);
  TnxFilterID id = 0;
  ASSERT_EQ(cursor->FilterAddCallback(cursor, evenIDs, id, true), 0);
  TnxKeyFilterID keyID = 0;
  ASSERT_EQ(cursor->KeyFilterAddCallback(nullptr, passAll, keyID), 0);
  TnxAbstractCursor* copy = nullptr;
  // The copy gets its own engine for the record filter but no key filter.
  ASSERT_EQ(cursor->Duplicate(omReadWrite, copy), 0);
  auto* duplicate = static_cast<TnxServerTableCursor*>(copy);
  ASSERT_NE(duplicate->Filter(), nullptr);
  EXPECT_NE(duplicate->Filter(), cursor->Filter());
  EXPECT_EQ(duplicate->KeyFilter(), nullptr);
  EXPECT_EQ(Scan(duplicate).size(), 100u);
  // The original keeps its own chain.
  ASSERT_EQ(cursor->FilterRemove(id), 0);
  // Removing the filter from the original leaves the copy still filtering by even IDs.
  EXPECT_EQ(Scan(duplicate).size(), 100u);
  EXPECT_EQ(Scan(cursor).size(), 200u);
}

// ---- Filtered reads over many leaves and blocks --------------------------------------------

// Passes the IDs that are multiples of the cookie's divisor.
bool multiplesOf(void* aCookie, const void* aRecord) {
  // Reuses Probe.pass as the divisor, so it must be nonzero.
  auto* probe = static_cast<Probe*>(aCookie);
  std::int32_t id = 0;
  std::memcpy(&id, static_cast<const std::uint8_t*>(aRecord) +
                       probe->cursor->Table()->TableDescriptor()->FieldsDescriptor()->Fields(0)->fdOffset,
              4);
  return id % probe->pass == 0;
}

TEST_F(CursorFilterTest, AFilteredReadDeliversEveryPassingRecordAcrossLeavesAndBlocksInBothDirections) {
  // Enough records for several index leaves and data blocks.
  std::vector<nxtest::CursorTestRow> rows;
  // Adds IDs 201 to 4000 with the same name and group pattern, for 4000 records in all.
  for (std::int32_t id = 201; id <= 4000; ++id) rows.push_back({id, "r" + std::to_string(id), id % 3});
  AddRows(db_, rows);
  for (const char16_t* index : {u"ByID", u""}) {
    // 1 passes all 4000, 7 passes 571, 613 passes six (613 up to 3678), and 5000 passes none.
    for (const std::int32_t divisor : {1, 7, 613, 5000}) {
      TnxServerTableCursor* cursor = Open(db_, index);
      Probe probe{cursor, {}, divisor, 0};
      TnxFilterID id = 0;
      ASSERT_EQ(cursor->FilterAddCallback(&probe, multiplesOf, id, true), 0);
      std::vector<std::int32_t> expected;
      for (std::int32_t k = 1; k <= 4000; ++k)
        if (k % divisor == 0) expected.push_back(k);
      EXPECT_EQ(Scan(cursor), expected) << platform::toUtf8(index) << " " << divisor;
      std::vector<std::int32_t> backward;
      std::vector<std::uint8_t> record = Record(cursor);
      // Walking back from the end and reversing the result must match the forward scan exactly.
      ASSERT_EQ(cursor->SetToEnd(), 0);
      while (cursor->RecordGetPrior(nxltNoLock, record.data()) == 0) backward.push_back(ID(cursor, record.data()));
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, expected) << platform::toUtf8(index) << " " << divisor;
    }
  }
}

// A filter that, on record 10, changes record 11 through a second cursor of
// the same transaction, and notes the group it is then handed for record 11.
struct ChangingProbe {
  // Gives the static callback access to the fixture's record and key helpers.
  CursorFilterTest* test;
  TnxServerTableCursor* reader;
  TnxServerTableCursor* writer;
  TnxResult changed = 0xFFFFFFFFu;  // not tried
  // Empty unless the filter was handed record 11 with a non-null group.
  std::optional<std::int32_t> seenGroup;
};

class CursorFilterChangeTest : public CursorFilterTest {
 public:
  // At ID 10 it sets record 11's group to 77 through the writer; when record 11 reaches the
  // filter, it notes that record's group; IDs from 11 up pass.
  static bool changeAhead(void* aCookie, const void* aRecord) {
    auto* probe = static_cast<ChangingProbe*>(aCookie);
    CursorFilterTest* test = probe->test;
    const std::int32_t id = static_cast<CursorFilterChangeTest*>(test)->ID(probe->reader, static_cast<const std::uint8_t*>(aRecord));
    TnxFieldsDescriptor* fields = static_cast<CursorFilterChangeTest*>(test)->Fields(probe->reader);
    if (id == 10) {
      // The writer finds record 11 by its key values: ID 11, name r11, group 11 % 3 = 2.
      std::vector<std::uint8_t> key = static_cast<CursorFilterChangeTest*>(test)->Key(probe->writer, {11, "r11", 2});
      std::vector<std::uint8_t> record = static_cast<CursorFilterChangeTest*>(test)->Record(probe->writer);
      probe->changed = probe->writer->SetToKey(skaEqualFirst, 0, 0, true, key.data());
      if (probe->changed == 0) probe->changed = probe->writer->RecordGetNext(nxltWriteLock, record.data());
      const std::int32_t group = 77;
      fields->SetRecordField(2, record.data(), &group);
      // Each step runs only if the previous ones succeeded, so changed holds the first failure or
      // 0.
      if (probe->changed == 0) probe->changed = probe->writer->RecordModify(record.data(), true, nullptr);
    }
    // Checked before reading the raw bytes, which mean nothing for a null field.
    if (id == 11 && !fields->IsRecordFieldNull(2, aRecord)) {
      std::int32_t group = 0;
      std::memcpy(&group, static_cast<const std::uint8_t*>(aRecord) + fields->Fields(2)->fdOffset, 4);
      probe->seenGroup = group;
    }
    return id >= 11;
  }
};

// A filter that, on record 10, deletes records 5 and 6 through a second
// cursor of the same transaction: the entries after them move within the leaf.
struct DeletingProbe {
  CursorFilterTest* test;
  TnxServerTableCursor* reader;
  TnxServerTableCursor* writer;
  TnxResult deleted = 0xFFFFFFFFu;  // not tried
};

class CursorFilterDeleteTest : public CursorFilterTest {
 public:
  // Finds the row by its fill values, write-locks it and deletes it, returning the first nonzero
  // result.
  TnxResult Delete(TnxServerTableCursor* aWriter, std::int32_t aID) {
    std::vector<std::uint8_t> key = Key(aWriter, {aID, "r" + std::to_string(aID), aID % 3});
    TnxResult result = aWriter->SetToKey(skaEqualFirst, 0, 0, true, key.data());
    if (result == 0) result = aWriter->RecordGetNext(nxltWriteLock, nullptr);
    if (result == 0) result = aWriter->RecordDelete(nullptr, 0);
    return result;
  }
  // At ID 10 it deletes records 5 and 6, which lie behind the reader; IDs from 11 up pass.
  static bool deleteBehind(void* aCookie, const void* aRecord) {
    auto* probe = static_cast<DeletingProbe*>(aCookie);
    auto* test = static_cast<CursorFilterDeleteTest*>(probe->test);
    const std::int32_t id = test->ID(probe->reader, static_cast<const std::uint8_t*>(aRecord));
    if (id == 10) {
      probe->deleted = test->Delete(probe->writer, 5);
      if (probe->deleted == 0) probe->deleted = test->Delete(probe->writer, 6);
    }
    return id >= 11;
  }
};

TEST_F(CursorFilterDeleteTest, EntriesMovedWithinTheLeafByTheFilterAreNotSkipped) {
  TnxServerTableCursor* reader = Open(db_);
  TnxServerTableCursor* writer = Open(db_);
  DeletingProbe probe{this, reader, writer, 0xFFFFFFFFu};
  TnxFilterID id = 0;
  ASSERT_EQ(reader->FilterAddCallback(&probe, deleteBehind, id, true), 0);
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  // The transaction owns the leaf before the read: the deletes change it in place.
  ASSERT_EQ(Delete(writer, 2), 0);
  std::vector<std::uint8_t> record = Record(reader);
  ASSERT_EQ(reader->SetToBegin(), 0);
  // Record 2 is already gone; the filter rejects 1 and 3 to 10, deleting 5 and 6 on the way, and
  // delivers 11.
  ASSERT_EQ(reader->RecordGetNext(nxltNoLock, record.data()), 0);
  ASSERT_EQ(probe.deleted, 0);
  EXPECT_EQ(ID(reader, record.data()), 11);
  ASSERT_EQ(reader->RecordGetNext(nxltNoLock, record.data()), 0);
  // 12 follows straight after 11, so the entries shifted by the deletes were neither skipped nor
  // repeated.
  EXPECT_EQ(ID(reader, record.data()), 12);
  // Undoes the three deletes.
  ASSERT_EQ(db_->TransactionRollback(), 0);
}

TEST_F(CursorFilterChangeTest, ARecordChangedByTheFilterInTheSameTransactionIsReadChanged) {
  TnxServerTableCursor* reader = Open(db_);
  TnxServerTableCursor* writer = Open(db_);
  ChangingProbe probe{this, reader, writer, 0xFFFFFFFFu, std::nullopt};
  TnxFilterID id = 0;
  ASSERT_EQ(reader->FilterAddCallback(&probe, changeAhead, id, true), 0);
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  std::vector<std::uint8_t> record = Record(reader);
  ASSERT_EQ(reader->SetToBegin(), 0);
  // The filter rejects IDs 1 to 10, changing record 11 while it sees 10, then passes 11.
  ASSERT_EQ(reader->RecordGetNext(nxltNoLock, record.data()), 0);
  ASSERT_EQ(probe.changed, 0);
  EXPECT_EQ(ID(reader, record.data()), 11);
  // The reader is handed the group written inside the transaction, 77, not the filled value 2.
  EXPECT_EQ(probe.seenGroup, std::optional<std::int32_t>(77));
  // Undoes the change to record 11.
  ASSERT_EQ(db_->TransactionRollback(), 0);
}

}  // namespace nxcursorfiltertest
