// Static records: geometry, slots and the free-slot list, walks, record
// numbers, persistence and damaged data blocks.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "nxseTableTestSupport.h"

namespace {

using namespace nxtest;

class StaticRecordTest : public TableTest {
 protected:
  // Only the first call's size counts: once tables_ holds a table, aBytes is ignored and the front
  // table is returned, so a test that wants another record size must call table() with it before
  // any helper that reaches engine().
  Table& table(std::int32_t aBytes = 96) {
    if (tables_.empty()) createTable(newDictionary(aBytes));
    return *tables_.front();
  }
  // Every helper below goes through here, so the first helper a test calls creates the table with
  // the default 96-byte dictionary.
  TnxStaticRecordEngine* engine() { return table().statics(); }
  std::vector<std::uint8_t> record(std::uint32_t aValue) {
    // The buffer is four bytes longer than breRecordLength. The value is stored at offset 0 and
    // its bitwise complement at offset 50, so a record that is shifted or mixed with another fails
    // the checks in valueAt and in the lent walk. Example: value 11 puts 0x0000000B at 0 and
    // 0xFFFFFFF4 at 50.
    std::vector<std::uint8_t> r(engine()->breRecordLength + 4, 0);
    nxsePutU32(r.data(), aValue);
    nxsePutU32(r.data() + 50, ~aValue);
    return r;
  }
  TnxRefNr add(TnxBaseTransaction* aTrans, std::uint32_t aValue) {
    std::vector<std::uint8_t> r = record(aValue);
    // AddRecord fills refNr with the reference of the slot it chose.
    TnxRefNr refNr = 0;
    engine()->AddRecord(aTrans, refNr, r.data());
    return refNr;
  }
  std::uint32_t valueAt(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
    std::vector<std::uint8_t> r(engine()->breRecordLength + 4, 0);
    engine()->ReadRecord(aTrans, aRefNr, r.data());
    // Checks the complement pair, so reading a wrong slot or a torn record fails here and not only
    // in the returned value.
    EXPECT_EQ(nxseGetU32(r.data() + 50), ~nxseGetU32(r.data()));
    return nxseGetU32(r.data());
  }
  // All records in chain order as RefNr -> value.
  std::vector<std::pair<TnxRefNr, std::uint32_t>> scan(TnxBaseTransaction* aTrans, bool aBackward = false) {
    std::vector<std::pair<TnxRefNr, std::uint32_t>> result;
    // A position of 0 makes the walk start at the first record, or at the last one going backward.
    TnxRefNr refNr = 0;
    PnxRecordBuffer data = nullptr;
    // Keeps each reference with the first four bytes of its record and always continues, so the
    // result holds the whole chain.
    auto it = [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
      result.emplace_back(aRefNr, nxseGetU32(aRecord));
      return rirContinue;
    };
    if (aBackward)
      engine()->IterateBackward(aTrans, refNr, &data, it, nullptr, nullptr, false, false);
    else
      engine()->Iterate(aTrans, refNr, &data, it, nullptr, nullptr, false, false);
    // After a full walk the engine leaves the position at 0 again.
    EXPECT_EQ(refNr, 0);
    return result;
  }
  static TnxRefNr ref(TnxBlockNumber aBlock, std::uint32_t aSlot) {
    // The block number goes in the high 32 bits and the slot in the low 32 bits, the split the
    // tests undo with >> 32 and a cast to uint32. Slots count from 1, so ref(3, 2) is
    // 0x0000000300000002 and means the second slot of block 3.
    return static_cast<TnxRefNr>((std::uint64_t{aBlock} << 32) | aSlot);
  }
};

// A callback filter: even values pass.
bool evenValues(void*, const void* aBuffer) { return nxseGetU32(static_cast<const std::uint8_t*>(aBuffer)) % 2 == 0; }

TEST_F(StaticRecordTest, GeometryOfHundredByteRecordsInFourKilobyteBlocks) {
  // Asking for 96 bytes gives breRecordLength 100. By the formula in the next test, 4060 * 8 / 801
  // gives 40 slots and a 5-byte bitmap, and 4092 - 40 * 100 = 92 is the first record offset.
  // Records then sit at 92, 192, … 3992, and the last one ends where the owner field at 4092
  // begins.
  EXPECT_EQ(engine()->breRecordLength, 100);
  EXPECT_EQ(engine()->reRecsPerBlock, 40);
  EXPECT_EQ(engine()->reInUseArraySize, 5);
  EXPECT_EQ(engine()->reRecordLength, 100);
  EXPECT_EQ(engine()->reFirstRecordOffset, 92);
}

TEST_F(StaticRecordTest, SlotLengthDropsLowBitsWhileTheRecordStillFits) {
  // L = 36: 4060 * 8 / 289 = 112 slots, 14 bitmap bytes, (4092-14-32)/112 =
  // 36 -> stays 36 (bit 2 set is needed).
  Table& t = table(32);
  EXPECT_EQ(t.statics()->reRecsPerBlock, 112);
  EXPECT_EQ(t.statics()->reInUseArraySize, 14);
  EXPECT_EQ(t.statics()->reRecordLength, 36);
  EXPECT_EQ(t.statics()->reFirstRecordOffset, 4092 - 36 * 112);
}

TEST_F(StaticRecordTest, FirstRecordGoesToTheFirstSlotOfANewBlockAndReadsBack) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxRefNr first = add(trans.get(), 11);
  // The low half of the reference is the slot, and the first record of an empty table takes slot
  // 1.
  EXPECT_EQ(static_cast<std::uint32_t>(first), 1u);
  const TnxBlockNumber block = static_cast<TnxBlockNumber>(first >> 32);
  // TransUsedBlocks counts blocks, so the newest block's number is that count minus one.
  EXPECT_EQ(block + 1, files_.front()->TransUsedBlocks());  // the newest block of the file
  EXPECT_EQ(valueAt(trans.get(), first), 11u);
  EXPECT_EQ(add(trans.get(), 12), ref(block, 2));
  trans->Commit();
  const std::vector<std::uint8_t> d = disk();
  const std::uint8_t* b = d.data() + std::size_t{block} * 4096;
  // Data blocks begin with the four bytes NXDH. The recovery test finds them on disk the same way.
  EXPECT_EQ(std::memcmp(b, "NXDH", 4), 0);
  EXPECT_EQ(nxseGetU16(b + 28), 3u);  // first free slot
  EXPECT_EQ(nxseGetU16(b + 30), 2u);  // in use
  // Bits 0 and 1 of the bitmap mark slots 1 and 2 as in use.
  EXPECT_EQ(b[32], 0x03);
  // Slot n starts at 92 + (n - 1) * 100, so slot 1 is at 92, slot 2 at 192 and slot 3 at 292.
  EXPECT_EQ(nxseGetU32(b + 92), 11u);
  EXPECT_EQ(nxseGetU32(b + 192), 12u);
  EXPECT_EQ(nxseGetU32(b + 292), 4u);  // free slot 3 links to 4
  // The block's last four bytes hold the owning engine's bseID.
  EXPECT_EQ(nxseGetI32(b + 4092), engine()->bseID);
  EXPECT_EQ(checkFile(), "");
}

// Freed blocks taken again as data blocks: enough of them that the free
// list spills into a map block, which is handed out last with its entries
// still in it. Every one becomes an empty data block; the records read back,
// none from the old bytes.
TEST_F(StaticRecordTest, ReusedBlocksBecomeEmptyDataBlocks) {
  // Thirty freed blocks are more than the header can list on its own, which makes the free list
  // spill into a map block as the test's comment describes.
  constexpr int kFreed = 30;
  TnxOwned<TestTransaction> trans(newTransaction());
  add(trans.get(), 1);
  std::vector<TnxBlockNumber> freed;
  {
    TnxLeasedHeaderAccess access(engine()->breDataFile, trans.get());
    for (int i = 0; i < kFreed; ++i) {
      TnxPinnedBlock block([&](TnxReleaseMethod& r) { return access->GetNewBlock(trans.get(), engine()->bseID, r); });
      freed.push_back(nxseThisBlock(block.Block()));
      // Every byte from offset 16 up to the last 16 bytes is set to 0xFF. If the engine took these
      // blocks without clearing them, the later scan, count and file check would see stale slots
      // and links.
      std::memset(block.Block() + 16, 0xFF, 4096 - 32);
    }
  }
  trans->Commit();
  TnxOwned<TestTransaction> freeing(newTransaction());
  {
    TnxLeasedHeaderAccess access(engine()->breDataFile, freeing.get());
    for (const TnxBlockNumber n : freed) {
      TnxPinnedBlock block(
          [&](TnxReleaseMethod& r) { return engine()->breDataFile->GetBlock(freeing.get(), n, true, r, engine()->bseID); });
      // Each block is read and then returned to the file's free list in a separate transaction
      // from the one that took it.
      access->DeleteBlock(freeing.get(), block.Block());
    }
  }
  freeing->Commit();
  TnxOwned<TestTransaction> again(newTransaction());
  // last = 30 * 40 + 1 = 1201. The first block already holds value 1 and has 39 free slots. The
  // remaining 1161 records need 29 full blocks plus one more, which is exactly the 30 freed
  // blocks.
  const std::uint32_t last = kFreed * engine()->reRecsPerBlock + 1;
  std::set<TnxBlockNumber> blocks;
  for (std::uint32_t v = 2; v <= last; ++v) blocks.insert(static_cast<TnxBlockNumber>(add(again.get(), v) >> 32));
  again->Commit();
  // Every freed block number must turn up among the blocks the new records landed in.
  for (const TnxBlockNumber n : freed) EXPECT_TRUE(blocks.count(n)) << "block " << n << " taken again";
  TnxOwned<TestTransaction> reader(newTransaction());
  const auto rows = scan(reader.get());
  ASSERT_EQ(rows.size(), std::size_t{last});
  // The values come back as 1..1201 in chain order, so the reused blocks are linked in the order
  // they were taken.
  for (std::uint32_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].second, i + 1);
  std::uint32_t count = 0;
  engine()->GetRecordCount(reader.get(), count);
  EXPECT_EQ(count, last);
  EXPECT_EQ(checkFile(), "");
}

TEST_F(StaticRecordTest, DeletingFromAFullBlockPutsItAtTheHeadOfTheFreeList) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  // With 40 slots per block, 45 records fill the first block and put 5 in the second.
  for (std::uint32_t i = 0; i < 45; ++i) refs.push_back(add(trans.get(), i));
  const TnxBlockNumber full = static_cast<TnxBlockNumber>(refs[0] >> 32);
  EXPECT_NE(static_cast<TnxBlockNumber>(refs[44] >> 32), full);
  // refs[17] is slot 18 of the full first block. Freeing it makes that block the head of the free
  // list, ahead of the second block.
  engine()->DeleteRecord(trans.get(), refs[17]);
  EXPECT_EQ(add(trans.get(), 99), refs[17]);
  EXPECT_EQ(valueAt(trans.get(), refs[17]), 99u);
  // Now the second block's slot is next.
  EXPECT_EQ(add(trans.get(), 100), ref(static_cast<TnxBlockNumber>(refs[44] >> 32), 6));
  std::uint32_t count = 0;
  engine()->GetRecordCount(trans.get(), count);
  EXPECT_EQ(count, 46u);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// A table emptied and filled again in one transaction (as a kept result is):
// the last delete, in a middle block, threads every slot again from the
// first block on; a rollback gives the rows before, a commit the new ones.
TEST_F(StaticRecordTest, EmptiedAndFilledAgainInOneTransactionGoesBackOrCommitsWhole) {
  std::vector<TnxRefNr> refs;
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // 100 records fill blocks of 40, 40 and 20, so refs[50] lies in the middle block and refs[0]
    // in the first.
    for (std::uint32_t i = 0; i < 100; ++i) refs.push_back(add(trans.get(), i));
    trans->Commit();
  }
  // scan and GetRecordCount with a null transaction read the table outside any transaction.
  const auto before = scan(nullptr);
  ASSERT_EQ(before.size(), 100u);
  const std::uint32_t usedBefore = table().file->UsedBlocks();
  const TnxBlockNumber first = static_cast<TnxBlockNumber>(refs[0] >> 32);
  ASSERT_NE(static_cast<TnxBlockNumber>(refs[50] >> 32), first);
  const auto emptyAndFill = [&](TnxBaseTransaction* aTrans) {
    for (std::size_t i = 0; i < refs.size(); ++i)
      if (i != 50) engine()->DeleteRecord(aTrans, refs[i]);
    // refs[50] is deleted last on purpose, so the delete that empties the table happens in the
    // middle block.
    engine()->DeleteRecord(aTrans, refs[50]);
    // The count starts at 7 so that a call which did not write it would fail the check.
    std::uint32_t count = 7;
    engine()->GetRecordCount(aTrans, count);
    EXPECT_EQ(count, 0u);
    // After emptying the table, the first three adds must take slots 1 to 3 of the first block.
    for (std::uint32_t k = 1; k <= 3; ++k) EXPECT_EQ(add(aTrans, 1000 + k), ref(first, k));
    engine()->GetRecordCount(aTrans, count);
    EXPECT_EQ(count, 3u);
  };
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    emptyAndFill(trans.get());
    trans->Rollback();
  }
  // The rollback must bring back every row with its old reference.
  EXPECT_EQ(scan(nullptr), before);
  EXPECT_EQ(checkFile(), "");
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    emptyAndFill(trans.get());
    trans->Commit();
  }
  using Rows = std::vector<std::pair<TnxRefNr, std::uint32_t>>;
  EXPECT_EQ(scan(nullptr), (Rows{{ref(first, 1), 1001}, {ref(first, 2), 1002}, {ref(first, 3), 1003}}));
  std::uint32_t count = 0;
  engine()->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, 3u);
  // Every freed slot is on the free list: 97 more rows take no new block.
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // 3 + 97 = 100 rows fit in the three blocks the table already had. The used block count stays
    // the same only if every slot freed by the emptying went back on the free list.
    for (std::uint32_t i = 0; i < 97; ++i) add(trans.get(), 2000 + i);
    trans->Commit();
  }
  EXPECT_EQ(scan(nullptr).size(), 100u);
  EXPECT_EQ(table().file->UsedBlocks(), usedBefore);
  EXPECT_EQ(checkFile(), "");
}

TEST_F(StaticRecordTest, ReadingByBadReferences) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxRefNr r = add(trans.get(), 1);
  add(trans.get(), 2);
  // Value 2 is added first so that the block still holds a record after the delete.
  engine()->DeleteRecord(trans.get(), r);
  const TnxBlockNumber block = static_cast<TnxBlockNumber>(r >> 32);
  struct Case {
    const char* what;
    TnxRefNr refNr;
    TnxResult code;
  };
  // The cases are: a freed slot, slot 0 (slots start at 1), slot 41 (past the 40 slots), block 500
  // (past the end of the file), block 0, and -1.
  for (const Case& c : {Case{"deleted slot", r, 8708}, Case{"slot 0", ref(block, 0), 15412},
                        Case{"slot above the block", ref(block, 41), 15412}, Case{"block beyond", ref(500, 1), 15409},
                        Case{"block 0", ref(0, 1), 15409}, Case{"negative", -1, 15409}}) {
    std::vector<std::uint8_t> buffer(200);
    expectFails(c.code, [&] { engine()->ReadRecord(trans.get(), c.refNr, buffer.data()); }, c.what);
  }
  // Deleting the same slot a second time must fail with the same code as reading it, and with this
  // message.
  expectFailsWith(8708, "Record has been deleted, cannot read/delete/update it",
                  [&] { engine()->DeleteRecord(trans.get(), r); });
  std::vector<std::uint8_t> buffer = record(5);
  // Updating a deleted slot fails with the same code.
  expectFails(8708, [&] { engine()->UpdateRecord(trans.get(), r, buffer.data(), nullptr); });
  trans->Rollback();
}

TEST_F(StaticRecordTest, NeighboursUpdatesAndWalksInBothDirections) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (std::uint32_t i = 0; i < 100; ++i) refs.push_back(add(trans.get(), i));
  // This deletes indices 0, 3, … 99, which is 34 records, so 66 remain. refs[1] is the first live
  // record and refs[98] the last.
  for (std::uint32_t i = 0; i < 100; i += 3) engine()->DeleteRecord(trans.get(), refs[i]);
  std::vector<std::uint8_t> old(200), fresh = record(1000);
  // The old buffer receives the stored record from before the update, value 1.
  engine()->UpdateRecord(trans.get(), refs[1], fresh.data(), old.data());
  EXPECT_EQ(nxseGetU32(old.data()), 1u);
  const auto forward = scan(trans.get());
  const auto backward = scan(trans.get(), true);
  ASSERT_EQ(forward.size(), 66u);
  EXPECT_EQ(forward.front().second, 1000u);
  // The backward walk must give the forward rows in reverse order, including the updated row.
  EXPECT_TRUE(std::equal(forward.begin(), forward.end(), backward.rbegin()));
  TnxRefNr next = 0;
  // Starting from 0 gives the first live record.
  engine()->ReadNextRecord(trans.get(), 0, next, nullptr);
  EXPECT_EQ(next, refs[1]);
  engine()->ReadNextRecord(trans.get(), refs[0], next, nullptr);  // a deleted start is fine
  EXPECT_EQ(next, refs[1]);
  // refs[99] was deleted, so refs[98] is the last record and nothing follows it.
  engine()->ReadNextRecord(trans.get(), refs[98], next, nullptr);
  EXPECT_EQ(next, 0);  // after the last
  // Going backward from 0 gives the last live record.
  engine()->ReadPrevRecord(trans.get(), 0, next, nullptr);
  EXPECT_EQ(next, refs[98]);
  engine()->ReadPrevRecord(trans.get(), refs[41], next, nullptr);
  EXPECT_EQ(next, refs[40]);  // across the block boundary
  // Continuing after a position, skipping it, stopping early.
  TnxRefNr position = refs[50];
  std::vector<TnxRefNr> seen;
  // Here the data argument is null. The first true makes the walk start after refs[50] instead of
  // at it. refs[51] and refs[54] are deleted, so the visits are refs[52], refs[53] and refs[55],
  // and rirStop on the third visit leaves the position at refs[55].
  engine()->Iterate(
      trans.get(), position, nullptr,
      [&](void*, TnxRefNr aRefNr, PnxRecordBuffer) {
        seen.push_back(aRefNr);
        return seen.size() == 3 ? rirStop : rirContinue;
      },
      nullptr, nullptr, true, false);
  EXPECT_EQ(seen, (std::vector<TnxRefNr>{refs[52], refs[53], refs[55]}));
  EXPECT_EQ(position, refs[55]);
  trans->Commit();
}

// The engine belongs to the open table, which every session reads at once:
// a walk or read that starts while another is at a record (here within its
// iterator) must leave that record as it was handed out.
TEST_F(StaticRecordTest, AWalkInsideAnotherLeavesItsRecordAlone) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (std::uint32_t i = 1; i <= 50; ++i) refs.push_back(add(trans.get(), i));
  // The walk runs twice: once with no buffer of its own (data starts null) and once with a buffer
  // the caller supplies.
  for (const bool copied : {false, true}) {
    std::vector<std::uint8_t> own = record(0);
    PnxRecordBuffer data = copied ? own.data() : nullptr;
    TnxRefNr refNr = 0;
    std::uint32_t expected = 0;
    engine()->Iterate(
        trans.get(), refNr, &data,
        [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
          ++expected;
          // A complete nested walk runs inside each visit.
          EXPECT_EQ(scan(trans.get()).size(), refs.size());
          // A single-record read also runs inside each visit. Neither this read nor the nested
          // walk may overwrite the record or buffer handed to the outer visit.
          engine()->ReadRecordForIterate(
              trans.get(), refs.back(), nullptr,
              [](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; }, nullptr, nullptr);
          EXPECT_EQ(nxseGetU32(aRecord), expected);
          // Inside the visit, data points at the current record even when it started null.
          EXPECT_EQ(nxseGetU32(data), expected);
          return rirContinue;
        },
        nullptr, nullptr, false, false);
    EXPECT_EQ(expected, refs.size());
    // After the walk, data is back to exactly what the caller passed in.
    EXPECT_EQ(data, copied ? own.data() : nullptr);  // a walk's own buffer is not handed out beyond it
  }
  // The same rule holds for a single-record read nested inside another one.
  engine()->ReadRecordForIterate(
      trans.get(), refs[0], nullptr,
      [&](void*, TnxRefNr, PnxRecordBuffer aRecord) {
        engine()->ReadRecordForIterate(
            trans.get(), refs[1], nullptr, [](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; }, nullptr,
            nullptr);
        EXPECT_EQ(nxseGetU32(aRecord), 1u);
        return rirContinue;
      },
      nullptr, nullptr);
  trans->Commit();
}

// A lent walk hands the record where it stands in the pinned block (each
// record at its own address) while nothing can change that image under the
// visit; in a transaction that has changed the file, whose own copy of a
// block the visit may change, it hands a copy, so a record the visit
// changes reads as it was handed out.
TEST_F(StaticRecordTest, ALentWalkHandsStoredRecordsUnlessItsTransactionChangedTheFile) {
  std::vector<TnxRefNr> refs;
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (std::uint32_t i = 1; i <= 90; ++i) refs.push_back(add(trans.get(), i));
    trans->Commit();
  }
  struct Visit {
    std::vector<std::pair<TnxRefNr, std::uint32_t>> rows;
    std::set<const std::uint8_t*> addresses;
  };
  // Each walk collects the rows and the distinct addresses the records were handed at, and checks
  // every record's complement pair.
  const auto lentWalk = [&](TnxBaseTransaction* aTrans, bool aBackward,
                            const std::function<void(TnxRefNr, PnxRecordBuffer)>& aAlso) {
    Visit v;
    TnxRefNr refNr = 0;
    engine()->IterateLent(
        aTrans, refNr,
        [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
          v.rows.emplace_back(aRefNr, nxseGetU32(aRecord));
          v.addresses.insert(aRecord);
          if (aAlso) aAlso(aRefNr, aRecord);
          EXPECT_EQ(nxseGetU32(aRecord + 50), ~nxseGetU32(aRecord));
          return rirContinue;
        },
        nullptr, nullptr, aBackward);
    EXPECT_EQ(refNr, 0);
    return v;
  };
  for (const bool backward : {false, true}) {
    SCOPED_TRACE(backward ? "backward" : "forward");
    TnxOwned<TestTransaction> reader(newTransaction());
    // The walk is tried with no transaction and with a transaction that has changed nothing.
    for (TnxBaseTransaction* trans : {static_cast<TnxBaseTransaction*>(nullptr),
                                      static_cast<TnxBaseTransaction*>(reader.get())}) {
      const Visit v = lentWalk(trans, backward, nullptr);
      EXPECT_EQ(v.rows, scan(trans, backward));
      // Ninety distinct addresses for ninety records means each record was handed where it stands
      // in its block.
      EXPECT_EQ(v.addresses.size(), refs.size());  // no record copied
    }
    reader->Commit();
  }
  TnxOwned<TestTransaction> writer(newTransaction());
  const TnxRefNr added = add(writer.get(), 91);
  // The writer has added a record, so it has changed the file. Each visit updates the record it
  // was handed.
  const Visit v = lentWalk(writer.get(), false, [&](TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
    const std::uint32_t before = nxseGetU32(aRecord);
    std::vector<std::uint8_t> changed = record(before + 1000);
    engine()->UpdateRecord(writer.get(), aRefNr, changed.data(), nullptr);
    // The handed record still reads the same after the update, so it is a copy.
    EXPECT_EQ(nxseGetU32(aRecord), before);
  });
  EXPECT_EQ(v.rows.size(), refs.size() + 1);
  EXPECT_EQ(v.rows.back(), std::make_pair(added, 91u));
  // All 91 visits get the same address, which is the walk's one copy buffer reused for every
  // record.
  EXPECT_EQ(v.addresses.size(), 1u);  // the walk's own copy each time
  // The update made inside the visit did land: 1 + 1000.
  EXPECT_EQ(valueAt(writer.get(), refs[0]), 1001u);
  writer->Commit();
}

TEST_F(StaticRecordTest, RecordNumbersWithFlipOrderAndFilter) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxRefNr> refs;
  for (std::uint32_t i = 0; i < 90; ++i) refs.push_back(add(trans.get(), i));
  // The filter counts a record only when its first four bytes hold an even value.
  TnxCallbackFilterDescriptor descriptor(nullptr, &evenValues);
  TnxOwned<TnxCallbackFilterEngine> filter(platform::create<TnxCallbackFilterEngine>(&descriptor, nullptr));
  filter->SetActive(true);
  std::uint32_t recNo = 0;
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[0], nullptr, recNo, false), 0);
  EXPECT_EQ(recNo, 1u);
  // With the flip flag set, numbering starts from the last record. refs[89] is 1, and refs[45] is
  // 90 - 45 = 45 against 46 going forward.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[89], nullptr, recNo, true), 0);
  EXPECT_EQ(recNo, 1u);
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[45], nullptr, recNo, false), 0);
  EXPECT_EQ(recNo, 46u);
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[45], nullptr, recNo, true), 0);
  EXPECT_EQ(recNo, 45u);
  // With the filter only even values count, in every block.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[84], filter.get(), recNo, false), 0);
  // The even values 0, 2, … 84 give 43 records, so refs[84] is the 43rd.
  EXPECT_EQ(recNo, 43u);
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[84], filter.get(), recNo, true), 0);
  // Counting back from the end, the even values 88, 86, 84 make refs[84] the third.
  EXPECT_EQ(recNo, 3u);
  // refs[85] holds 85, which is odd. The filter rejects it, so it gets no number and the call
  // returns an error code.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[85], filter.get(), recNo, false), 8709);
  filter->SetActive(false);  // an inactive filter counts as none
  EXPECT_EQ(engine()->RecNoGet(trans.get(), refs[85], filter.get(), recNo, false), 0);
  EXPECT_EQ(recNo, 86u);
  filter->SetActive(true);
  TnxRefNr found = 0;
  // RecNoSet is the inverse: number 46 with no filter finds refs[45], and number 43 with the
  // filter finds refs[84].
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 46, found, nullptr, false), 0);
  EXPECT_EQ(found, refs[45]);
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 43, found, filter.get(), false), 0);
  EXPECT_EQ(found, refs[84]);
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 1, found, nullptr, true), 0);
  EXPECT_EQ(found, refs[89]);
  // There are only 90 records, so 91 fails and found is reset to 0.
  EXPECT_EQ(engine()->RecNoSet(trans.get(), 91, found, nullptr, false), 8706);
  EXPECT_EQ(found, 0);
  trans->Commit();
}

TEST_F(StaticRecordTest, EmptyTableWalksAndCountsNothing) {
  TnxOwned<TestTransaction> trans(newTransaction());
  EXPECT_TRUE(scan(trans.get()).empty());
  std::uint32_t recNo = 5;
  // recNo starts at 5 and next at 5, so the checks prove that the calls clear them on an empty
  // table.
  EXPECT_EQ(engine()->RecNoGet(trans.get(), ref(1, 1), nullptr, recNo, false), 8706);
  EXPECT_EQ(recNo, 0u);
  TnxRefNr next = 5;
  engine()->ReadNextRecord(trans.get(), 0, next, nullptr);
  EXPECT_EQ(next, 0);
  trans->Rollback();
}

TEST_F(StaticRecordTest, TenThousandRecordsSurviveReopenAndFreedSlotsAreReused) {
  // This creates the table before the first transaction is started.
  table();
  std::map<TnxRefNr, std::uint32_t> model;
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // The model is ordered by RefNr. The chain walk must give that same order, which the
    // comparison after reopening relies on.
    for (std::uint32_t i = 0; i < 10000; ++i) model[add(trans.get(), i)] = i;
    trans->Commit();
  }
  EXPECT_EQ(checkFile(), "");
  // The table is closed and opened again from disk, so everything after this reads what was
  // stored.
  closeAll();
  tables_.clear();
  Table& t = openExisting();
  // The engine is fetched again on each use from the reopened table.
  auto statics = [&] { return t.statics(); };
  std::uint32_t count = 0;
  statics()->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, 10000u);
  {
    std::vector<std::pair<TnxRefNr, std::uint32_t>> all;
    TnxRefNr refNr = 0;
    statics()->Iterate(
        nullptr, refNr, nullptr,
        [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
          all.emplace_back(aRefNr, nxseGetU32(aRecord));
          return rirContinue;
        },
        nullptr, nullptr, false, false);
    EXPECT_EQ(all, (std::vector<std::pair<TnxRefNr, std::uint32_t>>(model.begin(), model.end())));
  }
  const std::uint32_t usedBefore = t.file->UsedBlocks();
  std::vector<TnxRefNr> removed;
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    std::uint32_t i = 0;
    // Every other record in reference order is deleted, 5000 in all, and the freed references are
    // kept.
    for (auto it = model.begin(); it != model.end(); ++i) {
      if (i % 2 == 0) {
        statics()->DeleteRecord(trans.get(), it->first);
        removed.push_back(it->first);
        it = model.erase(it);
      } else {
        ++it;
      }
    }
    trans->Commit();
  }
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    std::set<TnxRefNr> reused;
    for (std::uint32_t i = 0; i < removed.size(); ++i) {
      std::vector<std::uint8_t> r(200, 0);
      nxsePutU32(r.data(), 20000 + i);
      nxsePutU32(r.data() + 50, ~(20000 + i));
      TnxRefNr refNr = 0;
      statics()->AddRecord(trans.get(), refNr, r.data());
      reused.insert(refNr);
      model[refNr] = 20000 + i;
    }
    // The 5000 new records must land exactly on the 5000 freed slots: no slot left out and none
    // new.
    EXPECT_EQ(reused, std::set<TnxRefNr>(removed.begin(), removed.end()));
    trans->Commit();
  }
  // The file must not grow, since every new record reused a freed slot.
  EXPECT_EQ(t.file->UsedBlocks(), usedBefore);
  EXPECT_EQ(checkFile(), "");
  closeAll();
  tables_.clear();
  // A second reopen must give the model again, including the values written into reused slots.
  Table& again = openExisting();
  std::vector<std::pair<TnxRefNr, std::uint32_t>> all;
  TnxRefNr refNr = 0;
  again.statics()->Iterate(
      nullptr, refNr, nullptr,
      [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
        all.emplace_back(aRefNr, nxseGetU32(aRecord));
        return rirContinue;
      },
      nullptr, nullptr, false, false);
  EXPECT_EQ(all, (std::vector<std::pair<TnxRefNr, std::uint32_t>>(model.begin(), model.end())));
}

TEST_F(StaticRecordTest, ReplaceAllRecordsRewritesInPlaceAndStopsOnAnError) {
  TnxOwned<TestTransaction> trans(newTransaction());
  for (std::uint32_t i = 0; i < 50; ++i) add(trans.get(), i);
  // The callback edits each record in the buffer it is handed and keeps the complement pair valid.
  // The scan after it shows that the change was stored.
  engine()->ReplaceAllRecords(trans.get(), [](PnxRecordBuffer aRecord) {
    const std::uint32_t v = nxseGetU32(aRecord) + 1000;
    nxsePutU32(aRecord, v);
    nxsePutU32(aRecord + 50, ~v);
    return TnxResult{0};
  });
  const auto all = scan(trans.get());
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front().second, 1000u);
  // A nonzero result from the callback must come out as a failure with that same code.
  expectFails(9999, [&] { engine()->ReplaceAllRecords(trans.get(), [](PnxRecordBuffer) { return TnxResult{9999}; }); });
  trans->Rollback();
}

TEST_F(StaticRecordTest, RecoveryWalkReadsRawBlocks) {
  TnxOwned<TestTransaction> trans(newTransaction());
  for (std::uint32_t i = 0; i < 3; ++i) add(trans.get(), i + 7);
  trans->Commit();
  const std::vector<std::uint8_t> d = disk();
  std::vector<std::uint8_t> block;
  TnxBlockNumber number = 0;
  // Every 4096-byte block of the disk image is checked for the NXDH mark. The loop keeps the last
  // match, and with three records there is only one data block.
  for (std::uint32_t n = 1; n * 4096 < d.size(); ++n)
    if (std::memcmp(d.data() + n * 4096, "NXDH", 4) == 0) {
      block.assign(d.begin() + n * 4096, d.begin() + (n + 1) * 4096);
      number = n;
    }
  ASSERT_FALSE(block.empty());
  std::vector<std::uint32_t> values;
  std::vector<std::uint8_t> copy(200);
  PnxRecordBuffer target = copy.data();
  auto it = [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
    // The recovery walk gives no references, only record contents.
    EXPECT_EQ(aRefNr, 0);
    values.push_back(nxseGetU32(aRecord));
    return rirContinue;
  };
  // Records are read straight from the raw block bytes, with no file or transaction.
  EXPECT_EQ(engine()->RecoverIterate(block.data(), number, &target, it, nullptr), rirContinue);
  EXPECT_EQ(values, (std::vector<std::uint32_t>{7, 8, 9}));
  values.clear();
  // Given a block number other than the one the block was read from, the walk yields no records.
  EXPECT_EQ(engine()->RecoverIterate(block.data(), number + 1, &target, it, nullptr), rirContinue);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(engine()->GetRecoverID(), engine()->bseID);
}

TEST_F(StaticRecordTest, DamagedDataBlocksGiveClearErrors) {
  std::vector<TnxRefNr> refs;
  {
    table();
    TnxOwned<TestTransaction> trans(newTransaction());
    // 85 records fill b1 and a middle block with 40 each and put 5 in b3. Deleting refs[3] puts
    // slot 4 of b1 on the free list.
    for (std::uint32_t i = 0; i < 85; ++i) refs.push_back(add(trans.get(), i));
    engine()->DeleteRecord(trans.get(), refs[3]);
    trans->Commit();
  }
  closeAll();
  tables_.clear();
  const std::vector<std::uint8_t> good = disk();
  const TnxBlockNumber b1 = static_cast<TnxBlockNumber>(refs[0] >> 32);
  const TnxBlockNumber b3 = static_cast<TnxBlockNumber>(refs[84] >> 32);
  enum Op { kRead, kAdd, kScan, kScanBack };
  struct Case {
    const char* what;
    TnxBlockNumber block;
    std::uint32_t offset;
    std::uint32_t width;
    std::uint32_t value;
    Op op;
    TnxResult code;
    const char* checker = nullptr;  // what the file checker reports, when asked
  };
  // The block offsets are: 16 next data block, 20 previous data block, 28 first free slot, 30
  // in-use count, and a free slot's link at the start of that slot. The values are chosen to point
  // past the 40 slots, at a used slot, past the file, or around the chain.
  const Case cases[] = {
      {"in-use count above the slots", b1, 30, 2, 41, kRead, 8962},
      {"first free slot above the slots", b1, 28, 2, 41, kAdd, 8962},
      {"free slot link above the slots", b1, 92 + 3 * 100, 2, 200, kAdd, 8962},
      {"first free slot in use", b1, 28, 2, 1, kAdd, 8962},
      {"next data block beyond the file", b1, 16, 4, 9999, kScan, 8962},
      {"cycle in the data chain", b3, 16, 4, b1, kScan, 8962},
      {"cycle backwards", b1, 20, 4, b3, kScanBack, 8962},
      // A link to a later data block of the table skips the blocks between.
      {"next link skipping a data block", b1, 16, 4, b3, kScan, 8962, "record count 84, blocks hold"},
      {"previous link skipping a data block", b3, 20, 4, b1, kScanBack, 8962, "has previous"},
      {"not a data block", b1, 0, 4, 0x58585858u, kRead, 15413},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    // The bytes are written low byte first, matching the little-endian fields that nxseGetU16 and
    // nxseGetU32 read in these tests.
    for (std::uint32_t i = 0; i < c.width; ++i)
      bad[std::size_t{c.block} * 4096 + c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    putDisk(bad);
    Table& t = openExisting();
    // Only cases with a checker text also run the file checker, and the damage must show up in its
    // report.
    if (c.checker) {
      const std::string report = checkFile("/db/t.nx1", t.records->breRecordLength);
      EXPECT_NE(report.find(c.checker), std::string::npos) << c.what << ": " << report;
    }
    TnxOwned<TestTransaction> trans(newTransaction());
    std::vector<std::uint8_t> buffer(200);
    expectFails(
        c.code,
        [&] {
          TnxRefNr refNr = 0;
          switch (c.op) {
            case kRead: t.statics()->ReadRecord(trans.get(), refs[5], buffer.data()); break;
            // The add uses a zeroed buffer, so only the free-slot path can make it fail.
            case kAdd: t.statics()->AddRecord(trans.get(), refNr, buffer.data()); break;
            case kScan:
            case kScanBack: {
              auto it = [](void*, TnxRefNr, PnxRecordBuffer) { return rirContinue; };
              if (c.op == kScan)
                t.statics()->Iterate(trans.get(), refNr, nullptr, it, nullptr, nullptr, false, false);
              else
                t.statics()->IterateBackward(trans.get(), refNr, nullptr, it, nullptr, nullptr, false, false);
            }
          }
        },
        c.what);
    trans->Rollback();
    // Closing everything lets the next case start again from a fresh copy of the good image.
    closeAll();
    tables_.clear();
  }
}

// The file checker is independent of the engine: it must see damage too.
// Cycles in the free-slot list, inside a block (slot links) and between
// blocks (next-with-free links): adding records either takes a free slot
// or fails with a clear error, never loops and never gives a slot twice.
TEST_F(StaticRecordTest, CyclesInTheFreeSlotListAreRefused) {
  std::vector<TnxRefNr> refs;
  std::uint32_t length = 0;
  {
    table();
    TnxOwned<TestTransaction> trans(newTransaction());
    for (std::uint32_t i = 0; i < 85; ++i) refs.push_back(add(trans.get(), i));
    // Block 1 gets the free slots 12 -> 8 -> 4 and heads the list; the
    // last block (5 records) follows it.
    for (std::size_t i : {3, 7, 11}) engine()->DeleteRecord(trans.get(), refs[i]);
    trans->Commit();
    length = engine()->breRecordLength;
  }
  closeAll();
  tables_.clear();
  const std::vector<std::uint8_t> good = disk();
  const std::size_t b1 = static_cast<std::size_t>(refs[0] >> 32) * 4096;
  const std::size_t b3 = static_cast<std::size_t>(refs[84] >> 32) * 4096;
  ASSERT_EQ(nxseGetU16(good.data() + b1 + 28), 12u);
  // Offset 24 of b1 is the block link to the next block with free slots, here the last block.
  ASSERT_EQ(nxseGetU32(good.data() + b1 + 24), refs[84] >> 32);
  struct Case {
    const char* what;
    std::size_t at;  // a 16-bit slot link or a 32-bit block link
    bool slotLink;
    std::uint32_t value;
    const char* report;
  };
  // The cases are: slot 4 links back to 8, giving 8 → 4 → 8; b1 links to itself; the last block
  // links back to b1. Each one forms a cycle that a list walk would never leave.
  const Case cases[] = {
      {"slot 4 links back to slot 8", b1 + 92 + 3 * 100, true, 8, "free-slot chain broken"},
      {"block 1 links to itself", b1 + 24, false, static_cast<std::uint32_t>(refs[0] >> 32), "free-slot list broken"},
      {"the last block links back to block 1", b3 + 24, false, static_cast<std::uint32_t>(refs[0] >> 32),
       "free-slot list broken"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    if (c.slotLink)
      nxsePutU16(bad.data() + c.at, static_cast<std::uint16_t>(c.value));
    else
      nxsePutU32(bad.data() + c.at, c.value);
    putDisk(bad);
    EXPECT_NE(checkFile("/db/t.nx1", length).find(c.report), std::string::npos) << c.what;
    Table& t = openExisting();
    TnxOwned<TestTransaction> trans(newTransaction());
    // Only live records count as taken, so handing out a freed slot once is fine, but a second
    // hand-out fails the insert.
    std::set<TnxRefNr> taken(refs.begin(), refs.end());  // slots in use
    for (std::size_t i : {3, 7, 11}) taken.erase(refs[i]);
    bool refused = false;
    // The bound ends the loop even if the engine keeps giving slots. It is well above the 38 free
    // slots: 3 in b1 and 35 in the last block.
    for (int i = 0; i < 100 && !refused; ++i) {
      std::vector<std::uint8_t> r(t.records->breRecordLength + 4, 0);
      TnxRefNr refNr = 0;
      try {
        t.statics()->AddRecord(trans.get(), refNr, r.data());
        EXPECT_TRUE(taken.insert(refNr).second) << c.what << ": slot given twice";
      } catch (const EnxBaseException& e) {
        refused = true;
        // Either of the two free-list error codes counts as a clear refusal.
        EXPECT_TRUE(e.ErrorCode() == 8961 || e.ErrorCode() == 8962) << c.what << ": " << platform::toUtf8(e.Message());
      }
    }
    EXPECT_TRUE(refused) << c.what;
    trans->Rollback();
    closeAll();
    tables_.clear();
  }
}

TEST_F(StaticRecordTest, FileCheckerSeesDamage) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxRefNr r = add(trans.get(), 1);
  add(trans.get(), 2);
  trans->Commit();
  ASSERT_EQ(checkFile(), "");
  const std::vector<std::uint8_t> good = disk();
  const std::size_t block = static_cast<std::size_t>(r >> 32) * 4096;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint8_t value;
  };
  // Each case changes one byte: a bitmap bit for slot 3 that disagrees with the count of 2, the
  // count itself, the block number, the owner field, and two header bytes at file offsets 28 and
  // 32.
  for (const Case& c : {Case{"bitmap", block + 32, 0x07}, Case{"in-use count", block + 30, 3},
                        Case{"block number", block + 4, 9}, Case{"owner", block + 4092, 0xFF},
                        Case{"free cache count", 28, 3}, Case{"used blocks", 32, 200}}) {
    std::vector<std::uint8_t> bad = good;
    bad[c.offset] = c.value;
    putDisk(bad);
    EXPECT_NE(checkFile(), "") << c.what;
  }
  // The good image is written back.
  putDisk(good);
}

TEST_F(StaticRecordTest, HeaderFreeSlotBookkeepingMustAgree) {
  table();
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    add(trans.get(), 1);
    TnxOwned<TnxBaseFileHeaderAccess> header(table().recordAccess->HeaderAccess(trans.get(), true));
    // The header's free-slot count is set to 0 while the header still lists a block with free
    // slots. The next add must refuse this mismatch.
    nxsePutU32(header->Header + engine()->reHeaderSection + 12, 0);  // count 0 with a list
    // The header access is released before the add, which takes the header itself.
    header.reset();
    expectFails(8961, [&] { add(trans.get(), 2); });
    trans->Rollback();
  }
}

TEST_F(StaticRecordTest, TooLongRecordFailsTheDescriptorCheck) {
  // The length is one byte more than 65532 - 33 - 4, so the descriptor check must reject it.
  TnxOwned<TnxServerDataDict> dict(newDictionary(65532 - 33 - 4 + 1));
  expectFails(15495, [&] { TnxBaseSubEngine::CheckValidAll(dict.get()); });
  TnxOwned<TnxServerDataDict> fits(newDictionary(5000));
  TnxBaseSubEngine::CheckValidAll(fits.get());
  // A 5000-byte record cannot fit a 4096-byte block, so its file gets 8k blocks.
  EXPECT_EQ(fits->FilesDescriptor()->Files(0)->BlockSize(), nxbs8k);
}

}  // namespace
