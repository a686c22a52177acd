// The merge sort engine against std::stable_sort of the same records by the
// same key comparison. Runs spill into result sets of the fake database,
// whose folder shows every run table while it lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nxFakeTables.h"
#include "nxTestClock.h"
#include "nxllBde.h"
#include "nxsdKeyEngineBase.h"
#include "nxseSortEngineMerge.h"
#include "nxsrServerEngine.h"
#include "nxsrServerEngineTestSupport.h"
#include "nxsrTimeoutHandling.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class KeyOrder { Random, Sorted, Reversed, AllEqual, Groups };
enum class ReadMode { Get, IterateCopy, IterateOwn };

// A layout whose data fields take aDataBytes bytes: an integer key (a byte
// key for 1 byte), an arrival number and padding.
TnxDataDictionary* sortDictionary(int aDataBytes) {
  // Data fields come to aDataBytes: a 4-byte Key and a 4-byte Seq, then Pad for the rest. For 16
  // that is an 8-byte Pad, and for 300 it is 292 bytes. A 1-byte layout has only the byte Key, so
  // Records() gives it no arrival number.
  TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  if (aDataBytes == 1) {
    fields->AddField(u"Key", u"", nxtByte, 0, 0, false);
  } else {
    fields->AddField(u"Key", u"", nxtInt32, 0, 0, false);
    fields->AddField(u"Seq", u"", nxtInt32, 0, 0, false);
    if (aDataBytes > 8) fields->AddField(u"Pad", u"", nxtByteArray, aDataBytes - 8, 0, false);
  }
  // Ownership passes to the caller, and every caller wraps the result in TnxOwned.
  return dict.release();
}

class MergeSortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxsrServerEngineInitialize();
    // The timeout is set to 0 here, and the deadline test sets it back to 0 itself, so no test
    // inherits a deadline.
    nxSetTimeout(0, true);
    fake_ = std::make_unique<nxfake::FakeDatabase>();
    // folder_ is borrowed from fake_'s database and is valid only while fake_ lives.
    folder_ = fake_->db->Folder();
  }
  void TearDown() override {
    // The sorter goes first because its run tables live in the fake database's folder; the engine
    // is finalized last.
    sorter_.reset();
    fake_.reset();
    nxsrServerEngineFinalize();
  }

  // A sorter over aDataBytes-byte records ordered by "Key".
  TnxMergeSortEngine* Make(int aDataBytes) {
    // The previous sorter was built over the current dict_, so it is dropped before dict_ is
    // replaced.
    sorter_.reset();
    dict_.reset(sortDictionary(aDataBytes));
    dataBytes_ = aDataBytes;
    TnxOwned<TnxDataDictionary> keyed(dict_->Duplicate());
    // The duplicate carries one index, "ByKey", whose key is field 0 alone, so records compare by
    // Key only.
    keyed->AddIndicesDescriptor()->AddIndex(u"ByKey", 0, idAll, u"", nullptr, nullptr);
    auto* key = static_cast<TnxCompKeyDescriptor*>(keyed->IndicesDescriptor()->Indices(0)->KeyDescriptor());
    key->Add(0);
    sorter_.reset(platform::create<TnxMergeSortEngine>(fake_->db, dict_.get(), keyed->IndicesDescriptor()->Indices(0)));
    // Buffers in the tests are recLen_ + 4 bytes, but only the first recLen_ bytes are ever
    // compared or kept.
    recLen_ = static_cast<std::size_t>(dict_->FieldsDescriptor()->RecordLength());
    return sorter_.get();
  }

  // Each live run table appears in the fake folder, so this count grows by one for each spilled
  // run.
  std::size_t Tables() const { return folder_->tables.size(); }

  std::int64_t KeyOf(const std::uint8_t* aRecord) const {
    // Field 0 is read through a variant, so the same call serves the byte key and the Int32 key.
    return dict_->FieldsDescriptor()->fsdGetFieldByIndexAsVariant(aRecord, 0).toInt64();
  }

  // aCount records whose keys follow aOrder; each record's other bytes are
  // its arrival number, so equal keys stay distinguishable.
  std::vector<Bytes> Records(std::size_t aCount, KeyOrder aOrder, std::uint32_t aSeed = 7) {
    TnxFieldsDescriptor* fields = dict_->FieldsDescriptor();
    const bool byteKey = fields->FieldCount() == 1;
    // Random keys cover every byte value for a byte key, and 0..999999 otherwise.
    const std::int64_t range = byteKey ? 256 : 1000000;
    std::mt19937 random(aSeed);
    std::vector<Bytes> records;
    records.reserve(aCount);
    for (std::size_t i = 0; i < aCount; ++i) {
      Bytes record(recLen_ + 4, 0);
      fields->InitRecord(record.data());
      std::int64_t key = 0;
      switch (aOrder) {
        case KeyOrder::Random: key = std::int64_t(random() % range); break;
        // For a byte key the positions are spread over 0..255, e.g. 100 records give record 50 the
        // key 50*256/100 = 128. Wider keys simply use i, and max() keeps a zero count from
        // dividing by zero.
        case KeyOrder::Sorted: key = byteKey ? std::int64_t(i * 256 / std::max<std::size_t>(aCount, 1)) : std::int64_t(i); break;
        case KeyOrder::Reversed:
          // This mirrors Sorted: a byte key runs 255 down to 0, and a wider key runs count down to
          // 1, e.g. 3 records get 3, 2, 1.
          key = byteKey ? 255 - std::int64_t(i * 256 / std::max<std::size_t>(aCount, 1)) : std::int64_t(aCount - i);
          break;
        case KeyOrder::AllEqual: key = 42; break;
        // Groups draws only 50 distinct keys, so every key repeats many times.
        case KeyOrder::Groups: key = std::int64_t(random() % 50); break;
      }
      fields->fsdSetFieldByIndexAsVariant(record.data(), 0, platform::Variant(std::int32_t(key)));
      if (!byteKey) {
        fields->fsdSetFieldByIndexAsVariant(record.data(), 1, platform::Variant(std::int32_t(i)));
        if (fields->FieldCount() > 2) {
          // Padding that differs per record: a record copied short shows.
          const std::int32_t pad = fields->Fields(2)->fdOffset;
          // b is an absolute offset inside the record; each byte mixes the record number with its
          // position, truncated to 8 bits. For example, record 1 at offset 8 gets 39.
          for (std::size_t b = std::size_t(pad); b < std::size_t(pad) + std::size_t(dataBytes_ - 8); ++b) record[b] = std::uint8_t(i * 31 + b);
        }
      }
      records.push_back(std::move(record));
    }
    return records;
  }

  // Each record is copied before Put, so the inputs stay intact for Expected(). The first failing
  // put ends PutAll through ASSERT.
  void PutAll(const std::vector<Bytes>& aRecords) {
    for (const Bytes& record : aRecords) {
      Bytes copy = record;
      ASSERT_EQ(sorter_->Put(copy.data()), 0);
    }
  }

  // The records std::stable_sort puts in key order.
  std::vector<Bytes> Expected(std::vector<Bytes> aRecords) const {
    // The reference order uses the sorter's own key engine, so the two sides cannot differ in
    // comparison. The stable sort keeps arrival order among equal keys.
    TnxBaseKeyEngine* keys = sorter_->bsKeyEngine.get();
    std::stable_sort(aRecords.begin(), aRecords.end(),
                     [&](const Bytes& a, const Bytes& b) { return keys->CompareRecord(a.data(), b.data()) < 0; });
    return aRecords;
  }

  // Key sequence equal; equal keys in any order, with every record once.
  void ExpectSortedLike(std::vector<Bytes> aActual, std::vector<Bytes> aExpected) const {
    // The first pass checks only the key sequence. The second compares both sides as sorted
    // multisets of raw bytes cut to recLen_, which catches lost, duplicated or short-copied
    // records without fixing the order of equal keys.
    ASSERT_EQ(aActual.size(), aExpected.size());
    TnxBaseKeyEngine* keys = sorter_->bsKeyEngine.get();
    for (std::size_t i = 0; i < aActual.size(); ++i)
      ASSERT_EQ(keys->CompareRecord(aActual[i].data(), aExpected[i].data()), 0) << "at " << i;
    const auto raw = [&](std::vector<Bytes>& v) {
      for (Bytes& b : v) b.resize(recLen_);
      std::sort(v.begin(), v.end());
    };
    raw(aActual);
    raw(aExpected);
    EXPECT_TRUE(aActual == aExpected);
  }

  // All three modes return records cut to recLen_ in delivery order.
  std::vector<Bytes> ReadAll(ReadMode aMode) {
    std::vector<Bytes> out;
    if (aMode == ReadMode::Get) {
      Bytes record(recLen_ + 4, 0);
      nxtest::StepBound step;
      TnxResult result = 0;
      while (step() && (result = sorter_->Get(record.data())) == 0) out.emplace_back(record.begin(), record.begin() + recLen_);
      EXPECT_EQ(result, nxErrEOF);
      return out;
    }
    Bytes buffer(recLen_ + 4, 0);
    // IterateCopy hands the sorter a buffer to fill. IterateOwn passes a null pointer, so the
    // sorter supplies record pointers and must leave data null afterwards.
    PnxRecordBuffer data = aMode == ReadMode::IterateCopy ? buffer.data() : nullptr;
    const bool any = sorter_->Iterate(
        &data, nullptr,
        [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
          // The sorter reports ref number 0 for every record.
          EXPECT_EQ(aRefNr, 0);
          if (aMode == ReadMode::IterateCopy) {
            // In copy mode each record must arrive in the caller's buffer.
            EXPECT_EQ(aRecord, buffer.data());
          }
          out.emplace_back(aRecord, aRecord + recLen_);
          return rirContinue;
        },
        nullptr);
    // The test expects Iterate to return true exactly when at least one record was delivered.
    EXPECT_EQ(any, !out.empty());
    if (aMode == ReadMode::IterateOwn) {
      EXPECT_EQ(data, nullptr);
    }
    return out;
  }

  std::unique_ptr<nxfake::FakeDatabase> fake_;
  TnxFakeFolder* folder_ = nullptr;
  TnxOwned<TnxDataDictionary> dict_;
  TnxOwned<TnxMergeSortEngine> sorter_;
  std::size_t recLen_ = 0;
  int dataBytes_ = 0;
};

// How many records a case puts, from the in-memory run's capacity.
enum class Amount { None, FullRun, FullRunPlusOne, SixRuns, Small };

// Amounts scale with the per-layout capacity aMax. With aMax = 1000, SixRuns puts 5017 records:
// five full runs spill while putting and 17 stay in memory. FullRunPlusOne spills once, because a
// full run only spills when one more record arrives.
std::size_t amountOf(Amount aAmount, std::size_t aMax) {
  switch (aAmount) {
    case Amount::None: return 0;
    case Amount::FullRun: return aMax;
    case Amount::FullRunPlusOne: return aMax + 1;
    case Amount::SixRuns: return 5 * aMax + 17;
    case Amount::Small: return 100;
  }
  // This return is reached only if aAmount holds a value outside the enum.
  return 0;
}

// Each case builds a fresh sorter, puts records, checks the spilled runs and their tables, reads
// in one mode, and checks that destruction drops every table.
TEST_F(MergeSortTest, SortsLikeStableSort) {
  struct Case {
    const char* name;
    int dataBytes;
    Amount amount;
    KeyOrder order;
    ReadMode mode;
    std::size_t runsAfterPut;  // spilled while putting
  } cases[] = {
      {"empty", 16, Amount::None, KeyOrder::Random, ReadMode::Get, 0},
      {"empty iterate", 16, Amount::None, KeyOrder::Random, ReadMode::IterateOwn, 0},
      {"exactly one run", 16, Amount::FullRun, KeyOrder::Random, ReadMode::Get, 0},
      {"one run plus one", 16, Amount::FullRunPlusOne, KeyOrder::Random, ReadMode::IterateCopy, 1},
      {"six runs", 300, Amount::SixRuns, KeyOrder::Random, ReadMode::Get, 5},
      {"six runs iterated", 300, Amount::SixRuns, KeyOrder::Groups, ReadMode::IterateOwn, 5},
      {"1-byte records spilled", 1, Amount::FullRunPlusOne, KeyOrder::Random, ReadMode::Get, 1},
      {"1-byte records in memory", 1, Amount::Small, KeyOrder::Random, ReadMode::IterateOwn, 0},
      {"300-byte records in memory", 300, Amount::Small, KeyOrder::Random, ReadMode::IterateCopy, 0},
      {"sorted in memory", 16, Amount::FullRun, KeyOrder::Sorted, ReadMode::Get, 0},
      {"sorted spilled", 16, Amount::FullRunPlusOne, KeyOrder::Sorted, ReadMode::IterateOwn, 1},
      {"reversed in memory", 16, Amount::FullRun, KeyOrder::Reversed, ReadMode::IterateCopy, 0},
      {"reversed six runs", 300, Amount::SixRuns, KeyOrder::Reversed, ReadMode::IterateCopy, 5},
      {"all equal in memory", 16, Amount::FullRun, KeyOrder::AllEqual, ReadMode::Get, 0},
      {"all equal spilled", 16, Amount::FullRunPlusOne, KeyOrder::AllEqual, ReadMode::Get, 1},
      {"1-byte reversed", 1, Amount::FullRun, KeyOrder::Reversed, ReadMode::Get, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The baseline is taken per case, so leftovers from an earlier case would show as a mismatch.
    const std::size_t tables = Tables();
    TnxMergeSortEngine* sorter = Make(c.dataBytes);
    // MaxRecCount depends on the record layout, so the record count is computed after Make.
    const std::vector<Bytes> records = Records(amountOf(c.amount, sorter->MaxRecCount()), c.order);
    PutAll(records);
    EXPECT_EQ(sorter->RunCount(), c.runsAfterPut);
    // Each spilled run is one table in the fake folder.
    EXPECT_EQ(Tables(), tables + c.runsAfterPut);
    ExpectSortedLike(ReadAll(c.mode), Expected(records));
    // Reading consumed every run; nothing is left to read.
    EXPECT_EQ(sorter->RunCount(), 0u);
    // A buffer-less Get past the end still reports EOF.
    EXPECT_EQ(sorter->Get(nullptr), nxErrEOF);
    sorter_.reset();
    // Destroying the sorter removes every run table it made.
    EXPECT_EQ(Tables(), tables);
  }
}

TEST_F(MergeSortTest, SixRunsMergeTheOldestFiveFirst) {
  TnxMergeSortEngine* sorter = Make(300);
  // The extra 3 records stay in memory after five runs spill.
  const std::vector<Bytes> records = Records(5 * sorter->MaxRecCount() + 3, KeyOrder::Random);
  PutAll(records);
  ASSERT_EQ(sorter->RunCount(), 5u);
  // This counts the result sets made from here on, i.e. by the first read.
  const std::int32_t made = folder_->resultSetsMade;
  Bytes first(recLen_ + 4);
  ASSERT_EQ(sorter->Get(first.data()), 0);
  // The last run spilled, one pass wrote a new run of the oldest five: two
  // runs are merged while reading.
  EXPECT_EQ(folder_->resultSetsMade, made + 2);
  EXPECT_EQ(sorter->RunCount(), 2u);
  // The first record read carries the smallest key of the stable sort.
  EXPECT_EQ(sorter->bsKeyEngine->CompareRecord(first.data(), Expected(records)[0].data()), 0);
}

TEST_F(MergeSortTest, EmptySorterNeverCallsTheIterator) {
  Make(16);
  int calls = 0;
  // calls counts every record handed to the iterator, and any call would be a failure.
  const TnxRecordIterator count = [&](void*, TnxRefNr, PnxRecordBuffer) {
    ++calls;
    return rirContinue;
  };
  bool changed = true;
  // changed is given so that Iterate with a key-change pointer is also covered on an empty sorter.
  EXPECT_FALSE(sorter_->Iterate(nullptr, &changed, count, nullptr));
  EXPECT_FALSE(sorter_->IterateSameKey(nullptr, count, nullptr));
  EXPECT_EQ(sorter_->Get(nullptr), nxErrEOF);
  EXPECT_EQ(calls, 0);
}

// Spilled (1 run + memory) or in memory only.
struct Mode {
  const char* name;
  bool spilled;
};
// "merge" makes the count one full run plus 500 records, so reading merges a spilled run with the
// memory run.
const Mode kModes[] = {{"memory", false}, {"merge", true}};

TEST_F(MergeSortTest, SameKeyGroupsLeaveTheNextGroupsFirstRecord) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    TnxMergeSortEngine* sorter = Make(16);
    // In memory, 2000 records, or one spilled run plus 500.
    const std::size_t count = m.spilled ? sorter->MaxRecCount() + 500 : 2000;
    const std::vector<Bytes> records = Records(count, KeyOrder::Groups);
    PutAll(records);
    const std::vector<Bytes> expected = Expected(records);
    std::vector<Bytes> all;
    std::size_t groups = 0;
    nxtest::StepBound step;
    for (;;) {
      // step() bounds the loop in case IterateSameKey never reports the end.
      ASSERT_TRUE(step());
      std::vector<Bytes> group;
      PnxRecordBuffer data = nullptr;
      // Each call delivers one whole key group and returns false once no record is left.
      const bool any = sorter->IterateSameKey(
          &data,
          [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
            group.emplace_back(aRecord, aRecord + recLen_);
            return rirContinue;
          },
          nullptr);
      if (!any) break;
      ASSERT_FALSE(group.empty());
      for (const Bytes& r : group) EXPECT_EQ(KeyOf(r.data()), KeyOf(group[0].data()));
      // A whole group: the next one starts with a greater key.
      if (!all.empty()) {
        EXPECT_LT(KeyOf(all.back().data()), KeyOf(group[0].data()));
      }
      all.insert(all.end(), group.begin(), group.end());
      ++groups;
    }
    // This expects that the fixed seed draws all 50 Groups keys.
    EXPECT_EQ(groups, 50u);
    ExpectSortedLike(all, expected);
  }
}

TEST_F(MergeSortTest, KeyChangedMarksTheFirstRecordOfEachKey) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    TnxMergeSortEngine* sorter = Make(16);
    const std::size_t count = m.spilled ? sorter->MaxRecCount() + 500 : 2000;
    const std::vector<Bytes> records = Records(count, KeyOrder::Groups);
    PutAll(records);
    std::vector<std::pair<std::int64_t, bool>> seen;
    // changed is local to each call, and the iterator reads it after the sorter sets it through
    // the pointer.
    const auto collect = [&](std::size_t aStopAfter) {
      bool changed = false;
      return sorter->Iterate(
          nullptr, &changed,
          [&, aStopAfter](void*, TnxRefNr, PnxRecordBuffer aRecord) {
            seen.emplace_back(KeyOf(aRecord), changed);
            // With aStopAfter 0 the size, already 2, never matches, so the second call reads to
            // the end.
            return seen.size() == aStopAfter ? rirStop : rirContinue;
          },
          nullptr);
    };
    // Stop inside the first group, then read the rest in a second call.
    EXPECT_FALSE(collect(2));
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].first, seen[1].first);
    // The second call reads everything that remains and returns true.
    EXPECT_TRUE(collect(0));
    ASSERT_EQ(seen.size(), count);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      // A record counts as changed when it is first or its key differs from the record before it.
      // For memory mode this holds across the two calls too.
      bool expected = i == 0 || seen[i].first != seen[i - 1].first;
      // A merge compares only within one call: its first record counts as changed.
      if (i == 2 && m.spilled) expected = true;
      EXPECT_EQ(seen[i].second, expected) << "at " << i;
    }
  }
}

// Reversed keys are distinct when not spilled. Get(nullptr) consumes the second record without
// copying it, so the next Get yields expected[2].
TEST_F(MergeSortTest, GetWithoutBufferSkipsExactlyOneRecord) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    TnxMergeSortEngine* sorter = Make(16);
    const std::vector<Bytes> records =
        Records(m.spilled ? sorter->MaxRecCount() + 10 : 50, KeyOrder::Reversed);
    PutAll(records);
    const std::vector<Bytes> expected = Expected(records);
    Bytes record(recLen_ + 4);
    ASSERT_EQ(sorter->Get(record.data()), 0);
    EXPECT_EQ(KeyOf(record.data()), KeyOf(expected[0].data()));
    ASSERT_EQ(sorter->Get(nullptr), 0);
    ASSERT_EQ(sorter->Get(record.data()), 0);
    EXPECT_EQ(KeyOf(record.data()), KeyOf(expected[2].data()));
  }
}

TEST_F(MergeSortTest, IteratorStoppingAtTheFirstRecordLeavesTheRest) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    TnxMergeSortEngine* sorter = Make(16);
    const std::vector<Bytes> records = Records(m.spilled ? sorter->MaxRecCount() + 10 : 50, KeyOrder::Sorted);
    PutAll(records);
    const std::vector<Bytes> expected = Expected(records);
    int calls = 0;
    // Every call stops at once.
    const TnxRecordIterator stop = [&](void*, TnxRefNr, PnxRecordBuffer) {
      ++calls;
      return rirStop;
    };
    EXPECT_FALSE(sorter->Iterate(nullptr, nullptr, stop, nullptr));
    EXPECT_FALSE(sorter->IterateSameKey(nullptr, stop, nullptr));
    // Each of the two calls delivered exactly one record.
    EXPECT_EQ(calls, 2);
    Bytes record(recLen_ + 4);
    ASSERT_EQ(sorter->Get(record.data()), 0);
    // The record each iterator stopped on counts as consumed, so two are gone and expected[2]
    // comes next.
    EXPECT_EQ(KeyOf(record.data()), KeyOf(expected[2].data()));
  }
}

// The spill is made to fail on the put that overflows the full run. Nothing may remain of the
// failed attempt, and the records in memory must be kept.
TEST_F(MergeSortTest, RefusedSpillKeepsTheRunInMemory) {
  TnxMergeSortEngine* sorter = Make(16);
  const std::vector<Bytes> records = Records(sorter->MaxRecCount() + 1, KeyOrder::Random);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    Bytes copy = records[i];
    ASSERT_EQ(sorter->Put(copy.data()), 0);
  }
  const std::size_t tables = Tables();
  // Every result-set insert in the fake folder now fails with this code.
  folder_->failResultSetInsert = nxErrTempStorageFull;
  Bytes last = records.back();
  EXPECT_EQ(sorter->Put(last.data()), nxErrTempStorageFull);
  EXPECT_EQ(sorter->RunCount(), 0u);
  EXPECT_EQ(Tables(), tables);
  // The refused record is not counted, so the total stays at the full run.
  EXPECT_EQ(sorter->TotalCount(), sorter->MaxRecCount());
  // The next put spills the same records and is taken.
  folder_->failResultSetInsert = 0;
  // A fresh copy of the last record is taken for the retry.
  last = records.back();
  // Once inserts succeed, the spill and the new record both go through.
  ASSERT_EQ(sorter->Put(last.data()), 0);
  EXPECT_EQ(sorter->RunCount(), 1u);
  ExpectSortedLike(ReadAll(ReadMode::Get), Expected(records));
}

// The clock is the test's from before the sorter is made.
class MergeSortClockTest : public MergeSortTest {
 protected:
  // A member of the fixture, so it exists before any test body calls Make.
  nxtest::TestClock clock_;
};

// The full run's sort happens on the put of one record more, and with a deadline already passed
// that put must throw.
TEST_F(MergeSortClockTest, PassedDeadlineStopsTheSortOfAFullRun) {
  TnxMergeSortEngine* sorter = Make(16);
  const std::vector<Bytes> records = Records(sorter->MaxRecCount() + 1, KeyOrder::Random);
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    Bytes copy = records[i];
    ASSERT_EQ(sorter->Put(copy.data()), 0);
  }
  // A timeout of 10, then a clock advance of 4000, puts the deadline in the past.
  nxSetTimeout(10, true);
  nxtest::TestClock::Advance(4000);
  Bytes last = records.back();
  try {
    sorter->Put(last.data());
    ADD_FAILURE() << "no time-out";
  } catch (const EnxBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), nxErrTimeout);
  }
  // Reset before the checks, so a failing assertion cannot leave the deadline active for TearDown.
  nxSetTimeout(0, true);
  EXPECT_EQ(sorter->RunCount(), 0u);
  // The timed-out put made no run and took no record.
  EXPECT_EQ(sorter->TotalCount(), sorter->MaxRecCount());
}

TEST_F(MergeSortTest, RunTablesGoWithTheSorterAtAnyStage) {
  struct Case {
    const char* name;
    std::size_t runs;  // full runs put
    // Each read is a buffer-less Get, advancing the sorter without copying.
    int reads;         // records read before destruction
  } cases[] = {
      {"never read", 2, 0},
      {"inside a two-way merge", 1, 3},
      {"inside the final merge after a pass", 6, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t tables = Tables();
    TnxMergeSortEngine* sorter = Make(300);
    // One record more than c.runs full runs, so exactly c.runs runs spill while putting.
    PutAll(Records(c.runs * sorter->MaxRecCount() + 1, KeyOrder::Random));
    for (int i = 0; i < c.reads; ++i) ASSERT_EQ(sorter->Get(nullptr), 0);
    // At least one run table exists before destruction.
    EXPECT_GT(Tables(), tables);
    sorter_.reset();
    // Whatever stage reading reached, destruction drops every table the sorter made.
    EXPECT_EQ(Tables(), tables);
  }
}

TEST_F(MergeSortTest, DefaultClassMakesMergeSorters) {
  // The fixture's SetUp started the engine, which leaves the merge engine as the default class.
  const platform::ClassInfo* cls = nxDefaultSortEngineClass.load();
  ASSERT_EQ(cls, &TnxMergeSortEngine::staticClassInfo());
  Make(16);
  // This builds the same one-field key index as Make, for the factory call.
  TnxOwned<TnxDataDictionary> keyed(dict_->Duplicate());
  keyed->AddIndicesDescriptor()->AddIndex(u"ByKey", 0, idAll, u"", nullptr, nullptr);
  static_cast<TnxCompKeyDescriptor*>(keyed->IndicesDescriptor()->Indices(0)->KeyDescriptor())->Add(0);
  TnxOwned<TnxBaseSortEngine> made(nxCreateSortEngine(*cls, fake_->db, dict_.get(), keyed->IndicesDescriptor()->Indices(0)));
  // The factory builds an object of the given class, so the cast succeeds.
  EXPECT_NE(platform::objectAs<TnxMergeSortEngine>(made.get()), nullptr);
}

// Sorters of the real server database: a run that fits stays in memory and
// the folder never gains a table; more records spill runs to result-set
// tables of the database, which go with the sorter, or with the caller's
// transaction when the runs were written inside it (committed or rolled
// back), never left open for the idle cleanup.
TEST(MergeSortServerDatabase, RunsSpillToTablesOfTheDatabaseOnlyWhenFull) {
  nxtest::ServerEngineFixture fixture;
  nxSetTimeout(0, true);
  // The real engine is started and a directory is created for the database to live in.
  TnxServerEngine* engine = fixture.Started();
  fixture.Fs().makeDirectory("/data/db");
  TnxAbstractSession* session = nullptr;
  ASSERT_EQ(engine->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
  TnxAbstractDatabase* abstractDb = nullptr;
  ASSERT_EQ(session->DatabaseOpen(abstractDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  // The session opens the database through the abstract interface; the cast gives access to the
  // folder and to transactions.
  auto* db = static_cast<TnxServerDatabase*>(abstractDb);
  TnxOwned<TnxDataDictionary> dict(sortDictionary(300));
  TnxOwned<TnxDataDictionary> keyed(dict->Duplicate());
  TnxIndexDescriptor* index = keyed->AddIndicesDescriptor()->AddIndex(u"ByKey", 0, idAll, u"", nullptr, nullptr);
  static_cast<TnxCompKeyDescriptor*>(index->KeyDescriptor())->Add(0);
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  // Whether the sort runs inside a transaction of the caller, and its end.
  enum class CallerEnd { kNone, kCommit, kRollback };
  using enum CallerEnd;
  struct Case {
    const char* name;
    std::uint32_t fullRuns;  // records: fullRuns * msMaxRecCount + extra
    std::uint32_t extra;
    std::size_t spilled;
    CallerEnd callerTransaction;  // the sort runs inside one, ended so
  } cases[] = {
      {"exactly one run", 1, 0, 0, kNone},
      {"one record more: one spilled run", 1, 1, 1, kNone},
      {"two runs and some: three-way merge", 2, 7, 2, kNone},
      {"six runs: a pass, then a two-way merge", 6, 3, 6, kNone},
      {"spilled inside the caller's transaction", 1, 1, 1, kCommit},
      {"a pass inside the caller's transaction", 6, 3, 6, kCommit},
      {"spilled inside a transaction rolled back", 2, 7, 2, kRollback},
      {"a pass inside a transaction rolled back", 6, 3, 6, kRollback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Per-case baseline of open tables in the real database's folder.
    const std::int32_t tables = db->Folder()->OpenTableCount();
    if (c.callerTransaction != kNone) {
      ASSERT_EQ(db->TransactionStart(false, false), 0);
    }
    std::int32_t level = -1;
    // The level and its result code are captured before the sorter exists, to compare after all
    // runs are written and read.
    const TnxResult levelBefore = db->TransactionGetLevel(level);
    {
      TnxOwned<TnxBaseSortEngine> sorter(nxCreateSortEngine(*nxDefaultSortEngineClass.load(), db, dict.get(), index));
      auto* merge = platform::objectAs<TnxMergeSortEngine>(sorter.get());
      ASSERT_NE(merge, nullptr);
      // Capacity comes from the merge engine, so record counts are exact multiples of a full run
      // plus extra.
      const std::uint32_t count = c.fullRuns * merge->MaxRecCount() + c.extra;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 4);
      // Keys count down, each twice; Seq tells the copies apart.
      for (std::uint32_t i = 0; i < count; ++i) {
        fields->InitRecord(record.data());
        // Keys fall as i grows, e.g. count 5 gives 3, 2, 2, 1, 1.
        fields->fsdSetFieldByIndexAsVariant(record.data(), 0, platform::Variant(std::int32_t((count - i + 1) / 2)));
        fields->fsdSetFieldByIndexAsVariant(record.data(), 1, platform::Variant(std::int32_t(i)));
        ASSERT_EQ(sorter->Put(record.data()), 0);
      }
      EXPECT_EQ(merge->RunCount(), c.spilled);
      EXPECT_EQ(db->Folder()->OpenTableCount(), tables + static_cast<std::int32_t>(c.spilled));
      std::int64_t previous = 0;
      std::uint32_t got = 0;
      std::vector<bool> seen(count);
      EXPECT_TRUE(sorter->Iterate(
          nullptr, nullptr,
          [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
            const std::int64_t key = fields->fsdGetFieldByIndexAsVariant(aRecord, 0).toInt64();
            const std::int64_t seq = fields->fsdGetFieldByIndexAsVariant(aRecord, 1).toInt64();
            EXPECT_GE(key, previous);
            // Each record's key must match its Seq, so a record whose fields were mixed up fails
            // here.
            EXPECT_EQ(key, (count - seq + 1) / 2);
            // Bounds are checked before indexing, so a bad Seq fails the count below instead of
            // writing out of range.
            if (seq >= 0 && seq < count) seen[static_cast<std::size_t>(seq)] = true;
            previous = key;
            ++got;
            return rirContinue;
          },
          nullptr));
      EXPECT_EQ(got, count);
      // Combined with got == count, every Seq appears exactly once.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), true), count);
      // Iterate consumed everything.
      EXPECT_EQ(sorter->Get(nullptr), nxErrEOF);
      // The writes of runs leave the caller's transaction state as it was.
      std::int32_t levelAfter = -1;
      EXPECT_EQ(db->TransactionGetLevel(levelAfter), levelBefore);
      EXPECT_EQ(levelAfter, level);
    }
    if (c.callerTransaction == kCommit) {
      EXPECT_EQ(db->TransactionCommit(), 0);
    } else if (c.callerTransaction == kRollback) {
      EXPECT_EQ(db->TransactionRollback(), 0);
    }
    // Once the sorter is gone and any caller's transaction has ended, the folder is back to its
    // baseline.
    EXPECT_EQ(db->Folder()->OpenTableCount(), tables);
  }
  // The session is freed once all cases are done.
  TnxAbstractServerObject::Free(session);
}

// A sort class of someone else.
class TnxOtherSortEngine : public TnxMergeSortEngine {
  // It adds only its own class info; the constructors and behaviour are the merge engine's.
  PL_CLASS_INFO_DECL()
 public:
  using TnxMergeSortEngine::TnxMergeSortEngine;
};
// The class table is bound to the sort-engine functions instantiated for this class, so the
// factory can create it.
PL_CLASS_INFO_IMPL_TABLE(TnxOtherSortEngine, TnxMergeSortEngine, "TnxOtherSortEngine", nullptr,
                         platform::bindClassTable(nxSortEngineFuncs<TnxOtherSortEngine>))

TEST(MergeSortStartUp, ClassSetBeforeStartUpStays) {
  // Nothing here has started the module.
  ASSERT_EQ(nxDefaultSortEngineClass.load(), nullptr);
  // With no class set, start-up installs the merge engine, and finalize clears it again.
  nxseSortEngineMergeInitialize();
  EXPECT_EQ(nxDefaultSortEngineClass.load(), &TnxMergeSortEngine::staticClassInfo());
  nxseSortEngineMergeFinalize();
  EXPECT_EQ(nxDefaultSortEngineClass.load(), nullptr);

  nxDefaultSortEngineClass = &TnxOtherSortEngine::staticClassInfo();
  // With a class already set, start-up keeps it and finalize leaves it in place.
  nxseSortEngineMergeInitialize();
  EXPECT_EQ(nxDefaultSortEngineClass.load(), &TnxOtherSortEngine::staticClassInfo());
  nxseSortEngineMergeFinalize();
  EXPECT_EQ(nxDefaultSortEngineClass.load(), &TnxOtherSortEngine::staticClassInfo());
  // The test restores the empty default itself.
  nxDefaultSortEngineClass = nullptr;
}

}  // namespace
