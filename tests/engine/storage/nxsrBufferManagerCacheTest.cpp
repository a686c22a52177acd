// The cache budget: the trim drops the oldest clean images, leaves pinned
// ones, parks transaction copies in the temporary storage when there is
// one, and backs off for 1000 ms after a pass that freed nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "nxExpectCode.h"
#include "nxTestClock.h"
#include "nxseJournalEngine.h"
#include "nxseTemporaryStorageChunked.h"
#include "nxsrTestSupport.h"

namespace {

using namespace nxtest;

std::uint64_t gFakeNow = 1000000;
std::uint64_t fakeTicks() { return gFakeNow; }

class CacheTest : public StorageTest {
 protected:
  std::int64_t budget() { return manager_->MappedBudget(); }

  // The clock is the test's from before the manager is made.
  nxtest::TestClock clock_{&fakeTicks};
};

TEST_F(CacheTest, TheBudgetFromMaxRAM) {
  manager_->SetMaxRAM(10);
  EXPECT_EQ(manager_->MaxRAM(), 10);
  EXPECT_EQ(manager_->MaxPages(), 1280);
  manager_->SetMaxRAM(4000);
  EXPECT_LE(manager_->MaxRAM(), 1536);
  EXPECT_GT(manager_->MaxRAM(), 0);
  EXPECT_GE(manager_->AvailableRAM(), 0);
  manager_->SetMaxRAM(10);
}

// Loads that are no walk (a walk is the next test's): 2,561 blocks in an
// order whose steps are 37 blocks apart.
TEST_F(CacheTest, LoadingBeyondTheBudgetDropsTheOldestCleanBlocks) {
  TnxBaseFile* file = tableOf(2600);
  ASSERT_EQ(budget(), 2560);
  auto nth = [](TnxBlockNumber i) { return 1 + (i * 37) % 2561; };
  for (TnxBlockNumber i = 0; i < 2561; ++i)
    EXPECT_EQ(committedByte(file, nth(i)), static_cast<std::uint8_t>(0x40 + nth(i)));
  EXPECT_LE(manager_->MappedPages(), budget());
  TnxPadlockGuard guard(manager_->Padlock());
  EXPECT_EQ(manager_->bmFindBlockNoWait(file, nth(0)), nullptr);     // the oldest went
  EXPECT_NE(manager_->bmFindBlockNoWait(file, nth(2560)), nullptr);  // the newest stays
  EXPECT_NE(manager_->bmFindBlockNoWait(file, 0), nullptr);      // block 0 keeps its object
}

// A table a little larger than the cache, walked again and again with a
// small table used between the walks: the first walk reads it all; later
// walks keep most of it and the small table, and read only the rest. A
// walk may fetch each block once per record, and fetch blocks of another
// kind (an index's) far from the walk now and then.
TEST_F(CacheTest, ATableLargerThanTheCacheWalkedAgainKeepsMostOfItsBlocks) {
  constexpr TnxBlockNumber kBig = 2816;  // 1.1 x the 2,560-block budget
  constexpr TnxBlockNumber kOther = 120;  // blocks of another kind, after the walked ones
  constexpr TnxBlockNumber kHot = 20;
  struct Case {
    const char* name;
    bool backward;
    int fetchesPerBlock;
    TnxBlockNumber otherEvery;  // 0: none
  };
  for (const Case& c : {Case{"forward", false, 1, 0}, Case{"backward", true, 1, 0},
                        Case{"per record", false, 7, 0}, Case{"with index blocks", false, 3, 25}}) {
    SCOPED_TRACE(c.name);
    TnxBaseFile* big = tableOf(kBig + kOther + 1, std::string("/db/big-") + c.name + ".nx1");
    TnxBaseFile* hot = tableOf(kHot + 1, std::string("/db/hot-") + c.name + ".nx1");
    auto readsOf = [&](auto aWork) {
      const std::int64_t before = manager_->bmBlocksRead.load();
      aWork();
      return manager_->bmBlocksRead.load() - before;
    };
    auto walkBig = [&] {
      for (TnxBlockNumber i = 1; i <= kBig; ++i) {
        const TnxBlockNumber n = c.backward ? kBig + 1 - i : i;
        if (c.otherEvery && i % c.otherEvery == 0) (void)committedByte(big, kBig + 1 + i / c.otherEvery % kOther);
        for (int f = 0; f < c.fetchesPerBlock; ++f)
          ASSERT_EQ(committedByte(big, n), static_cast<std::uint8_t>(0x40 + n)) << "block " << n;
      }
    };
    auto useHot = [&] {
      for (TnxBlockNumber n = 1; n <= kHot; n += 3) ASSERT_EQ(committedByte(hot, n), static_cast<std::uint8_t>(0x40 + n));
    };
    (void)readsOf(useHot);
    EXPECT_GE(readsOf(walkBig), kBig);
    (void)readsOf(useHot);
    for (int round = 2; round <= 3; ++round) {
      SCOPED_TRACE(round);
      EXPECT_LE(readsOf(walkBig), kBig / 6);  // what does not fit (about 300-380 blocks), no more
      EXPECT_EQ(readsOf(useHot), 0);
      EXPECT_LE(manager_->MappedPages(), budget());
    }
  }
}

// A table smaller than the cache takes the room of blocks no one used
// since its walk began, as before: its second walk reads nothing.
TEST_F(CacheTest, AWalkStillTakesTheRoomOfBlocksNoOneUses) {
  TnxBaseFile* old = tableOf(2561, "/db/old.nx1");
  TnxBaseFile* small = tableOf(1001, "/db/small.nx1");
  for (TnxBlockNumber n = 1; n <= 2560; ++n) (void)committedByte(old, n);
  for (int walk = 1; walk <= 2; ++walk) {
    const std::int64_t before = manager_->bmBlocksRead.load();
    for (TnxBlockNumber n = 1; n <= 1000; ++n) (void)committedByte(small, n);
    EXPECT_EQ(manager_->bmBlocksRead.load() - before, walk == 1 ? 1000 : 0) << "walk " << walk;
  }
}

TEST_F(CacheTest, PinnedBlocksStayAndAFailedPassBacksOff) {
  TnxBaseFile* file = tableOf(2600);
  std::vector<TnxPinnedBlock> pins;
  for (TnxBlockNumber n = 1; n <= 2561; ++n)
    pins.emplace_back([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
  // Every block is pinned: nothing went, and every image is intact.
  EXPECT_GT(manager_->MappedPages(), budget());
  for (std::size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(pins[i].Block()[16], static_cast<std::uint8_t>(0x41 + i));
  pins.clear();
  // Within 1000 ms of the failed pass an unforced pass returns at once.
  gFakeNow += 500;
  (void)committedByte(file, 2562);
  EXPECT_GT(manager_->MappedPages(), budget());
  gFakeNow += 501;
  (void)committedByte(file, 2563);
  EXPECT_LE(manager_->MappedPages(), budget());
}

// A pass that found every block pinned keeps the next passes from walking
// those blocks again for 1000 ms, not from the blocks loaded since: each of
// them goes as the next one comes, and the cache grows by none of them.
TEST_F(CacheTest, BlocksLoadedAfterAFailedPassStillGo) {
  TnxBaseFile* file = tableOf(3200);
  std::vector<TnxPinnedBlock> pins;
  for (TnxBlockNumber n = 1; n <= 2600; ++n)
    pins.emplace_back([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
  const std::int64_t pinned = manager_->MappedPages();
  ASSERT_GT(pinned, budget());
  // The same millisecond: a walk from the heads would still back off.
  for (TnxBlockNumber n = 2601; n < 3200; ++n) ASSERT_EQ(committedByte(file, n), static_cast<std::uint8_t>(0x40 + n));
  EXPECT_LE(manager_->MappedPages(), pinned + 1);
  for (std::size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(pins[i].Block()[16], static_cast<std::uint8_t>(0x41 + i));
}

// Evicted images' memory serves the next loads: a loaded image holds its
// block's bytes alone, a new block nothing but zeros, and an image a reader
// still pins after a commit replaced it is never handed on.
TEST_F(CacheTest, ImageMemoryOfEvictedBlocksCarriesNothingIntoTheNextOnes) {
  constexpr TnxBlockNumber kBlocks = 2700;  // beyond the budget of 2560 pages
  TnxBaseFile* file = tableOf(kBlocks);
  std::vector<std::uint8_t> before;
  ASSERT_TRUE(fs_.contents("/db/t.nx1", before));
  TnxPinnedBlock retired([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, 5, false, r); });
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    setByte(file, trans.get(), 5, 0x99);
    trans->Commit();
  }
  std::vector<std::uint8_t> disk;
  ASSERT_TRUE(fs_.contents("/db/t.nx1", disk));
  ASSERT_EQ(disk[5 * kBlock + 16], 0x99);
  std::uint32_t wrong = 0;
  for (TnxBlockNumber n = 6; n < kBlocks; ++n) {
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
    if (std::memcmp(pin.Block(), disk.data() + std::size_t{n} * kBlock, kBlock) != 0) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_LE(manager_->MappedPages(), budget() + 1);  // and the retired image
  EXPECT_EQ(std::memcmp(retired.Block(), before.data() + 5 * kBlock, kBlock), 0);
  retired.Release();
  // Block 5 went with the loads; it comes back into memory the retired image
  // may have left, with the committed bytes.
  for (TnxBlockNumber n : {TnxBlockNumber{5}, TnxBlockNumber{1}}) {
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
    EXPECT_EQ(std::memcmp(pin.Block(), disk.data() + std::size_t{n} * kBlock, kBlock), 0) << "block " << n;
  }
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxPinnedBlock added([&](TnxReleaseMethod& r) { return manager_->AddBlock(file, trans.get(), kBlocks, r); });
  const PnxBlock image = added.Block();
  EXPECT_TRUE(std::all_of(image + 16, image + kBlock, [](std::uint8_t b) { return b == 0; }));  // past the header
  added.Release();
  trans->Rollback();
}

// Tables of two block sizes share the budget. The memory manager keeps
// freed blocks per size, so an 8 KB image that 4 KB loads evict is of no use
// to them: its pages go back to the system (the block held for a later image
// of its size) instead of staying resident beside the images that replaced it.
TEST_F(CacheTest, ImagesOfOneBlockSizeEvictedByAnotherDoNotStayResident) {
  constexpr std::uint32_t kLarge = 1200;  // 8 KB blocks: 2,400 of the 2,560 pages
  constexpr std::uint32_t kLargeBytes = 8192;
  std::vector<std::uint8_t> image(std::size_t{kLarge} * kLargeBytes, 0);
  for (std::uint32_t n = 0; n < kLarge; ++n) {
    std::uint8_t* b = image.data() + std::size_t{n} * kLargeBytes;
    std::memcpy(b, n == 0 ? "TST!" : "DATA", 4);
    writeU32(b + 4, n);
    if (n > 0) b[16] = static_cast<std::uint8_t>(0x10 + n);
  }
  image[16] = nxbs8k;
  writeU32(image.data() + 20, kLargeBytes);
  writeU32(image.data() + 32, kLarge);
  writeU32(image.data() + 36, 47005);
  fs_.putFile("/db/large.nx1", image);
  TnxBaseFile* large = openTable("/db/large.nx1");
  TnxBaseFile* small = tableOf(2600, "/db/small.nx1");
  ASSERT_EQ(budget(), 2560);
  for (TnxBlockNumber n = 1; n < kLarge; ++n) ASSERT_EQ(committedByte(large, n), static_cast<std::uint8_t>(0x10 + n));
  for (TnxBlockNumber n = 1; n < 2600; ++n) ASSERT_EQ(committedByte(small, n), static_cast<std::uint8_t>(0x40 + n));
  EXPECT_LE(manager_->MappedPages(), budget());
  std::size_t heldLarge = 0;
  {
    TnxPadlockGuard guard(manager_->Padlock());
    for (const auto& held : manager_->bmHeldImages) heldLarge += held.size == nxbs8k;
  }
  // Resident and unused: at most the reserve of 64 pages and one block.
  EXPECT_LE(manager_->bmIdleImagePages[nxbs8k].load(), 64 + 2);
  EXPECT_GE(heldLarge, std::size_t{kLarge} - 1 - 33);
  // A held block serves a later image of its size with that block's bytes.
  for (TnxBlockNumber n = 1; n < kLarge; n += 97)
    EXPECT_EQ(committedByte(large, n), static_cast<std::uint8_t>(0x10 + n)) << "block " << n;
}

// A closed result or grouping table frees its images at once and the next
// statement takes as many again. With the tables' images at their target,
// freed blocks of a size temporary tables use stay resident within the
// temporary budget's free room (taking them again would cost a page fault
// each); blocks of a size no temporary table uses go back beyond the
// reserve of 64 pages, as above.
TEST_F(CacheTest, ImagesATemporaryTableFreesStayResidentForTheNextOne) {
  TnxBaseFile* file = tableOf(2600);
  for (TnxBlockNumber n = 1; n < 2600; ++n) ASSERT_EQ(committedByte(file, n), static_cast<std::uint8_t>(0x40 + n));
  ASSERT_GE(manager_->TableMappedPages() + 16, manager_->MappedTarget());
  manager_->bmTemporarySizes.fetch_or(1u << nxbs4k);  // as a temporary table's first block does
  constexpr std::int64_t kImages = 600;                // a result of 600 blocks
  struct Case {
    TnxBlockSizeAll size;
    std::int64_t idleAtLeast, idleAtMost;  // pages
  };
  for (const Case& c : {Case{nxbs4k, kImages, kImages}, Case{nxbs8k, 0, 64 + 2}}) {
    SCOPED_TRACE(int(c.size));
    std::vector<TnxMapableBlockHandle> images;
    for (std::int64_t i = 0; i < kImages; ++i) images.push_back(manager_->bmImageAlloc(c.size, false));
    const std::int64_t idle0 = manager_->bmIdleImagePages[c.size].load();
    for (TnxMapableBlockHandle image : images) manager_->bmImageFree(image, c.size, false);
    const std::int64_t idle = manager_->bmIdleImagePages[c.size].load() - idle0;
    EXPECT_GE(idle, c.idleAtLeast);
    EXPECT_LE(idle, c.idleAtMost);
  }
  // Never beyond the tables' target and the temporary budget together.
  EXPECT_LE(manager_->IdleImageReserve(nxbs4k), 64 + manager_->TemporaryBudget());
}

TEST_F(CacheTest, EveryLoadMovesBudgetTowardsTheRecencyListAndTheSumStays) {
  TnxBaseFile* file = tableOf(100);
  const std::int32_t recency = manager_->MaxPages(false), frequency = manager_->MaxPages(true);
  const std::int64_t hits = manager_->bmBlockCacheHit[cbsMapped][0][0];
  const std::int64_t misses = manager_->bmBlockCacheHit[cbsStored][0][0];
  (void)committedByte(file, 5);  // a load
  EXPECT_EQ(manager_->MaxPages(false), recency + frequency / 500);
  EXPECT_EQ(manager_->MaxPages(true), frequency - frequency / 500);
  EXPECT_EQ(manager_->MappedBudget(), 2560);
  (void)committedByte(file, 6);
  (void)committedByte(file, 5);  // a hit: no budget moves
  EXPECT_EQ(manager_->MaxPages(true), frequency - frequency / 500 - (frequency - frequency / 500) / 500);
  EXPECT_EQ(manager_->bmBlockCacheHit[cbsStored][0][0], misses + 2);
  EXPECT_EQ(manager_->bmBlockCacheHit[cbsMapped][0][0], hits + 1);
  // Every mapped image sits in a resident list.
  EXPECT_EQ(manager_->ResidentPages(cbsMapped), manager_->MappedPages());
}

TEST_F(CacheTest, ADroppedImageThatHadHitsIsTrackedUntilItComesBack) {
  TnxBaseFile* file = tableOf(2700);
  (void)committedByte(file, 2650);
  (void)committedByte(file, 0);  // a hit on block 0, whose object outlives its image
  EXPECT_EQ(manager_->ListPages(cbsMapped, false, false), 0);
  for (TnxBlockNumber n = 2; n <= 2600; ++n) (void)committedByte(file, n);
  // Block 0 was the oldest: its image went, the object is a ghost of the
  // mapped recency list; the other dropped blocks went with their objects.
  EXPECT_EQ(manager_->ListPages(cbsMapped, false, false), 1);
  EXPECT_EQ(manager_->ResidentPages(cbsMapped), manager_->MappedPages());
  EXPECT_LE(manager_->MappedPages(), budget());
  (void)committedByte(file, 0);  // back: no longer tracked
  EXPECT_EQ(manager_->ListPages(cbsMapped, false, false), 0);
}

TEST_F(CacheTest, TransactionCopiesStayWithoutTemporaryStorage) {
  TnxBaseFile* file = tableOf(2600);
  TnxOwned<TestTransaction> trans(newTransaction());
  for (TnxBlockNumber n = 1; n <= 1400; ++n) setByte(file, trans.get(), n, static_cast<std::uint8_t>(n * 3));
  // 1400 copies and their committed images exceed the budget; the copies stay.
  for (TnxBlockNumber n = 1; n <= 1400; n += 97) EXPECT_EQ(seenByte(file, trans.get(), n), static_cast<std::uint8_t>(n * 3));
  trans->Commit();
  for (TnxBlockNumber n = 1; n <= 1400; n += 97) EXPECT_EQ(diskByte("/db/t.nx1", n), static_cast<std::uint8_t>(n * 3));
  EXPECT_LE(manager_->MappedPages(), budget());
}

TEST_F(CacheTest, ScratchBlocks) {
  const TnxScratchBlockHandle h = manager_->CreateScratchBlock(nxbs8k);
  auto* p = static_cast<std::uint8_t*>(manager_->LockScratchBlock(h));
  p[100] = 7;
  void* again = manager_->LockScratchBlock(h);
  EXPECT_EQ(again, p);
  manager_->UnlockScratchBlock(h, p);
  EXPECT_THROW(manager_->FreeScratchBlock(h), platform::AssertionFailed);  // still locked once
  manager_->UnlockScratchBlock(h, p);
  EXPECT_THROW(manager_->UnlockScratchBlock(h, p), platform::AssertionFailed);
  EXPECT_EQ(static_cast<std::uint8_t*>(manager_->LockScratchBlock(h))[100], 7);
  manager_->UnlockScratchBlock(h, manager_->LockScratchBlock(h) == nullptr ? nullptr : p);
  manager_->UnlockScratchBlock(h, p);
  manager_->FreeScratchBlock(h);
  EXPECT_THROW(manager_->LockScratchBlock(h), platform::AssertionFailed);  // a stale handle
  const TnxScratchBlockHandle other = manager_->CreateScratchBlock(nxbs4k);
  EXPECT_NE(other, h);  // a new generation even in the same slot
  manager_->FreeScratchBlock(other);
}

TEST_F(CacheTest, StatisticsRows) {
  platform::TStringList captions, values, statics;
  manager_->GetStatsCaptions(captions);
  manager_->GetStatsValues(values);
  TnxBufferManager::GetStatsValuesStatic(statics);
  ASSERT_EQ(captions.count(), values.count());
  ASSERT_EQ(captions.count(), statics.count());
  EXPECT_EQ(captions.strings(0), u"AWE Edition");
  EXPECT_EQ(values.strings(0), u"No");
  EXPECT_EQ(captions.strings(1), u"Block Cache Available");
  EXPECT_EQ(values.strings(1), u"10,240 kbyte");
  EXPECT_EQ(captions.strings(6), u"Transactions Commited");
}

// The chunked temporary storage on the test's file system: a failed write
// of its file is an error of the call that needed the room, and every image
// is still there for the commit.
class ParkingFaultTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    nxseTemporaryStorageChunkedInitialize();
    manager_->SetTempStoreSize(64);
  }
  void TearDown() override {
    StorageTest::TearDown();
    nxseTemporaryStorageChunkedFinalize();
  }
};

TEST_F(ParkingFaultTest, AFailedParkingWriteIsAnErrorAndLosesNothing) {
  using Op = platform::FaultFileSystem::Op;
  constexpr TnxBlockNumber kBlocks = 3000;  // beyond the budget of 2560 pages
  TnxBaseFile* file = tableOf(kBlocks);
  ASSERT_TRUE(manager_->TempStore()->is<TnxChunkedTempStorage>());
  fs_.clearRecords();
  fs_.failNext(Op::write, 1, ENOSPC);  // table files are written only at the commit
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxBlockNumber> failed;
  for (TnxBlockNumber n = 1; n < kBlocks; ++n) {
    try {
      setByte(file, trans.get(), n, 0x11);
    } catch (const EnxBaseException& e) {
      EXPECT_NE(e.Message().find(u"Temporary Storage Manager"), nxString::npos) << platform::toUtf8(e.Message());
      failed.push_back(n);
    }
  }
  ASSERT_EQ(failed.size(), 1u);
  {
    TnxPadlockGuard guard(manager_->Padlock());
    const TnxReadOnlyBlock* block = manager_->bmFindBlockNoWait(file, failed[0]);
    EXPECT_TRUE(!block || block->Pins() == 0) << "the failed call left its block pinned";
  }
  ASSERT_FALSE(fs_.writes().empty());
  EXPECT_EQ(fs_.writes().front().path, "/db/");  // the storage's unnamed file
  EXPECT_GT(manager_->TempStore()->InUse(), 0);
  trans->Commit();
  EXPECT_EQ(manager_->TempStore()->InUse(), 0);
  std::vector<std::uint8_t> disk;
  ASSERT_TRUE(fs_.contents("/db/t.nx1", disk));
  ASSERT_EQ(disk.size(), std::size_t{kBlocks} * kBlock);
  std::uint32_t wrong = 0;
  for (TnxBlockNumber n = 1; n < kBlocks; ++n) {
    const std::uint8_t expected = n == failed[0] ? static_cast<std::uint8_t>(0x40 + n) : 0x11;
    if (disk[std::size_t{n} * kBlock + 16] != expected) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(ParkingFaultTest, ACommitReadsEachParkedCopyBackOnceAndParksNothingAgain) {
  constexpr TnxBlockNumber kBlocks = 4000;  // beyond the budget of 2560 pages
  TnxBaseFile* file = tableOf(kBlocks);
  TnxOwned<TestTransaction> trans(newTransaction());
  fs_.clearRecords();
  for (TnxBlockNumber n = 1; n < kBlocks; ++n) setByte(file, trans.get(), n, 0x22);
  // Copies parked: neighbouring slots may share one write.
  const auto parkingWrites = [this] {
    std::uint64_t count = 0;
    for (const auto& w : fs_.writes())
      if (w.path == "/db/") count += w.count / kBlock;
    return count;
  };
  const std::uint64_t parked = parkingWrites();
  ASSERT_GT(parked, 1000u);
  fs_.clearRecords();
  const std::uint64_t readsBefore = fs_.readCount();
  trans->Commit();
  EXPECT_EQ(parkingWrites(), 0u) << "copies parked again during the commit";
  // Besides the parked copies only block 0 is read, for the commit's stamp.
  EXPECT_LE(fs_.readCount() - readsBefore, parked + 1) << "parked copies read back more than once";
  std::vector<std::uint8_t> disk;
  ASSERT_TRUE(fs_.contents("/db/t.nx1", disk));
  std::uint32_t wrong = 0;
  for (TnxBlockNumber n = 1; n < kBlocks; ++n)
    if (disk[std::size_t{n} * kBlock + 16] != 0x22) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

// A transaction twice the cache's size, with a nested level committed and
// one rolled back, parks copies in runs and takes memory its parkings gave
// up for new blocks: every block reads as the model says, before and after
// the commit, and a new block never shows bytes of another.
TEST_F(ParkingFaultTest, ParkedCopiesAndNewBlocksMatchAModelThroughNestedLevels) {
  constexpr TnxBlockNumber kBlocks = 5200;  // twice the budget of 2560 pages
  constexpr TnxBlockNumber kAdded = 600;
  TnxBaseFile* file = tableOf(kBlocks);
  // Byte 16 and the last byte of every block.
  std::vector<std::uint8_t> model(kBlocks + kAdded), tail(kBlocks + kAdded);
  for (TnxBlockNumber n = 1; n < kBlocks; ++n) model[n] = static_cast<std::uint8_t>(0x40 + n);
  TnxOwned<TestTransaction> trans(newTransaction());
  // Whole images filled, so that a reused one would show its old bytes.
  const auto fill = [&](TnxBlockNumber aBlock, std::uint8_t aValue) {
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), aBlock, true, r); });
    std::memset(pin.Block() + 16, aValue, kBlock - 16);
    model[aBlock] = tail[aBlock] = aValue;
  };
  const auto expectModel = [&](const char* aWhen) {
    std::uint32_t wrong = 0;
    for (TnxBlockNumber n = 1; n < kBlocks + kAdded; ++n) {
      TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), n, false, r); });
      const PnxBlock image = pin.Block();
      if (image[16] != model[n] || image[kBlock - 1] != tail[n]) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << aWhen;
  };
  for (TnxBlockNumber n = 1; n < kBlocks; n += 2) fill(n, static_cast<std::uint8_t>(n * 7));
  trans->StartNested(false);
  for (TnxBlockNumber n = 2; n < kBlocks; n += 3) fill(n, static_cast<std::uint8_t>(n * 11));
  trans->Commit();  // the nested level: its changes stay
  const std::vector<std::uint8_t> kept = model, keptTail = tail;
  trans->StartNested(false);
  for (TnxBlockNumber n = 3; n < kBlocks; n += 4) fill(n, 0xEE);
  trans->Rollback();  // the nested level: its changes go
  model = kept;
  tail = keptTail;
  ASSERT_GT(manager_->TempStore()->InUse(), 0) << "nothing parked";
  // New blocks take memory that parkings gave up.
  for (TnxBlockNumber n = kBlocks; n < kBlocks + kAdded; ++n) {
    TnxPinnedBlock added([&](TnxReleaseMethod& r) { return manager_->AddBlock(file, trans.get(), n, r); });
    const PnxBlock image = added.Block();
    ASSERT_TRUE(std::all_of(image + 16, image + kBlock, [](std::uint8_t b) { return b == 0; })) << "block " << n;
    std::memcpy(image, "DATA", 4);
    writeU32(image + 4, static_cast<std::uint32_t>(n));
    if (n % 5 == 0) {
      std::memset(image + 16, static_cast<std::uint8_t>(n), kBlock - 16);
      model[n] = tail[n] = static_cast<std::uint8_t>(n);
    }
  }
  expectModel("in the transaction");
  trans->Commit();
  std::vector<std::uint8_t> disk;
  ASSERT_TRUE(fs_.contents("/db/t.nx1", disk));
  ASSERT_GE(disk.size(), std::size_t{kBlocks + kAdded} * kBlock);
  std::uint32_t wrong = 0;
  for (TnxBlockNumber n = 1; n < kBlocks + kAdded; ++n)
    if (disk[std::size_t{n} * kBlock + 16] != model[n] || disk[std::size_t{n + 1} * kBlock - 1] != tail[n]) ++wrong;
  EXPECT_EQ(wrong, 0u) << "on disk";
  EXPECT_EQ(manager_->TempStore()->InUse(), 0);
}

TEST_F(ParkingFaultTest, AParkedCopyIsStillCheckedByTheCommit) {
  // A copy whose block number is damaged must be refused however it went
  // through the parking: damaged in memory, damaged then parked, or parked
  // sound and damaged after it came back.
  constexpr TnxBlockNumber kBlocks = 3200;  // beyond the budget of 2560 pages
  constexpr TnxBlockNumber kDamaged = 7;
  enum class Order { damagedInMemory, damagedThenParked, parkedThenDamaged };
  for (Order order : {Order::damagedInMemory, Order::damagedThenParked, Order::parkedThenDamaged}) {
    SCOPED_TRACE(static_cast<int>(order));
    TnxBaseFile* file = tableOf(kBlocks, "/db/t" + std::to_string(static_cast<int>(order)) + ".nx1");
    TnxOwned<TestTransaction> trans(newTransaction());
    const auto damage = [&] {
      TnxPinnedBlock imagePin(
          [&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), kDamaged, true, r); });
      nxBlockHeader(imagePin.Block())->bchThisBlock = kDamaged + 1;
    };
    const auto touchAllOthers = [&] {
      for (TnxBlockNumber n = 1; n < kBlocks; ++n)
        if (n != kDamaged) setByte(file, trans.get(), n, 0x33);
    };
    if (order == Order::parkedThenDamaged) {
      setByte(file, trans.get(), kDamaged, 0x33);
      touchAllOthers();
    }
    if (order != Order::damagedInMemory) {
      damage();
      touchAllOthers();
    } else {
      touchAllOthers();
      damage();
    }
    {
      TnxPadlockGuard guard(manager_->Padlock());
      const TnxReadOnlyBlock* block = manager_->bmFindBlockNoWait(file, kDamaged);
      ASSERT_TRUE(block && block->robBlockListTail && block->robBlockListTail->boCacheBlock);
      EXPECT_EQ(block->robBlockListTail->boCacheBlock->cbState == cbsStored, order != Order::damagedInMemory);
    }
    nxtest::expectCode([&] { trans->Commit(); }, nxErrCorruptFile);
    trans->Rollback();
    EXPECT_TRUE(trans->Done());
    EXPECT_EQ(diskByte("/db/t" + std::to_string(static_cast<int>(order)) + ".nx1", 1), 0x41);
  }
}

TEST_F(ParkingFaultTest, ParkedCopiesOfNestedLevelsRollBackAndCommitIntact) {
  // Both levels' copies of every block go through the parking: a rolled
  // back level gives its slots back and shows the level below again, a
  // committed one takes the outer copies' place.
  constexpr TnxBlockNumber kBlocks = 3200;  // beyond the budget of 2560 pages
  TnxBaseFile* file = tableOf(kBlocks);
  TnxOwned<TestTransaction> trans(newTransaction());
  const std::int64_t limit = manager_->MappedBudget() + 16;
  std::int64_t peak = 0;
  const auto setEvery = [&](TnxBlockNumber aStep, std::uint8_t aValue) {
    for (TnxBlockNumber n = aStep; n < kBlocks; n += aStep) {
      setByte(file, trans.get(), n, aValue);
      peak = std::max(peak, manager_->MappedPages());
    }
  };
  const auto wrongSeen = [&](auto aExpected) {
    std::uint32_t wrong = 0;
    for (TnxBlockNumber n = 1; n < kBlocks; ++n) {
      if (seenByte(file, trans.get(), n) != aExpected(n)) ++wrong;
      peak = std::max(peak, manager_->MappedPages());
    }
    return wrong;
  };
  const auto inUse = [this] { return manager_->TempStore()->InUse(); };
  setEvery(1, 0x11);
  ASSERT_GT(inUse(), 0);
  trans->StartNested(false);
  setEvery(1, 0x22);
  EXPECT_EQ(wrongSeen([](TnxBlockNumber) { return 0x22; }), 0u);
  const std::int64_t bothLevels = inUse();
  trans->Rollback();
  EXPECT_LT(inUse(), bothLevels) << "the rolled back level kept its slots";
  EXPECT_EQ(wrongSeen([](TnxBlockNumber) { return 0x11; }), 0u);
  trans->StartNested(false);
  setEvery(2, 0x33);
  trans->Commit();
  const auto mixed = [](TnxBlockNumber n) { return n % 2 == 0 ? 0x33 : 0x11; };
  EXPECT_EQ(wrongSeen(mixed), 0u);
  trans->Commit();
  EXPECT_TRUE(trans->Done());
  EXPECT_EQ(inUse(), 0);
  EXPECT_LE(peak, limit);
  std::vector<std::uint8_t> disk;
  ASSERT_TRUE(fs_.contents("/db/t.nx1", disk));
  ASSERT_EQ(disk.size(), std::size_t{kBlocks} * kBlock);
  std::uint32_t wrong = 0;
  for (TnxBlockNumber n = 1; n < kBlocks; ++n)
    if (disk[std::size_t{n} * kBlock + 16] != mixed(n)) ++wrong;
  EXPECT_EQ(wrong, 0u);
}

// A transaction far larger than the cache, on the real file system with the
// chunked temporary storage: its copies are parked and come back intact.
class BigTransactionTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    platform::setCurrentFileSystem(nullptr);
    char folder[] = "/tmp/nxbigXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    platform::TObject::free(manager_);
    manager_ = platform::create<TnxBufferManager>(platform::fromUtf8(folder_));
    nxseTemporaryStorageChunkedInitialize();
    manager_->SetTempStoreSize(64);
  }
  void TearDown() override {
    StorageTest::TearDown();
    nxseTemporaryStorageChunkedFinalize();
    std::remove((folder_ + "/big.nx1").c_str());
    ::rmdir(folder_.c_str());
  }
  // big.nx1 with its header block only, opened; null when it cannot be made.
  TnxBaseFile* makeBigTable() {
    const std::string path = folder_ + "/big.nx1";
    const std::vector<std::uint8_t> image = tableImage(1);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return nullptr;
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    return openTable(path);
  }
  // Blocks 1..aBlocks of big.nx1 on disk without their own number and the
  // value block i was given (i * 2654435761 + aSalt); unreadable ones count.
  std::uint32_t badBlocksOnDisk(std::uint32_t aBlocks, std::uint32_t aSalt) {
    FILE* f = std::fopen((folder_ + "/big.nx1").c_str(), "rb");
    if (!f) return aBlocks;
    std::vector<std::uint8_t> block(kBlock);
    std::uint32_t bad = 0;
    for (std::uint32_t i = 1; i <= aBlocks; ++i)
      if (std::fseek(f, static_cast<long>(i) * kBlock, SEEK_SET) != 0 ||
          std::fread(block.data(), 1, kBlock, f) != kBlock || readU32(block.data() + 4) != i ||
          readU32(block.data() + 16) != i * 2654435761u + aSalt)
        ++bad;
    std::fclose(f);
    return bad;
  }
  std::string folder_;
};

TEST_F(BigTransactionTest, TwoHundredMegabytesWithMaxRAM10) {
  ASSERT_TRUE(manager_->TempStore()->is<TnxChunkedTempStorage>());
  TnxBaseFile* file = makeBigTable();
  ASSERT_NE(file, nullptr);
  TnxBlockAccess access(file, nullptr, u"big", 0);
  constexpr std::uint32_t kBlocks = 200 * 256;  // 200 MB of 4 KB blocks
  std::int64_t peak = 0;
  TnxOwned<TestTransaction> trans(newTransaction());
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans.get(), true));
    for (std::uint32_t i = 1; i <= kBlocks; ++i) {
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); });
      PnxBlock block = blockPin.Block();
      std::memcpy(block, "DATA", 4);
      writeU32(block + 16, i * 2654435761u);
      blockPin.Release();
      peak = std::max(peak, manager_->MappedPages());
    }
  }
  EXPECT_LE(peak, manager_->MappedBudget() + 16);
  EXPECT_GT(manager_->TempStore()->InUse(), 150ll << 20);
  trans->Commit();
  EXPECT_EQ(manager_->TempStore()->InUse(), 0);
  EXPECT_EQ(badBlocksOnDisk(kBlocks, 0), 0u);
}

TEST_F(BigTransactionTest, ParkedCopiesObjectsCountAgainstTheBudget) {
  // The block objects a parked copy keeps in memory come out of the cache:
  // images and objects together stay within the budget; once the commit is
  // flushed the whole budget is the cache's again.
  TnxBaseFile* file = makeBigTable();
  ASSERT_NE(file, nullptr);
  TnxBlockAccess access(file, nullptr, u"big", 0);
  constexpr std::uint32_t kBlocks = 12 * 1024;  // 48 MB against a budget of 10 MB
  const std::int64_t budget = manager_->MappedBudget();
  std::int64_t peak = 0;
  TnxOwned<TestTransaction> trans(newTransaction());
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans.get(), true));
    for (std::uint32_t i = 1; i <= kBlocks; ++i) {
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); });
      std::memcpy(blockPin.Block(), "DATA", 4);
      writeU32(blockPin.Block() + 16, i * 2654435761u);
      blockPin.Release();
      peak = std::max(peak, manager_->MappedPages() +
                                manager_->ParkedImages() * TnxBufferManager::kParkedImageBytes / 4096);
    }
  }
  EXPECT_GT(manager_->ParkedImages(), kBlocks / 2);
  EXPECT_LE(manager_->MappedTarget(), budget - manager_->ParkedImages() * TnxBufferManager::kParkedImageBytes / 4096);
  EXPECT_LE(peak, budget + 32);
  trans->Commit();
  EXPECT_EQ(manager_->ParkedImages(), 0);
  EXPECT_EQ(manager_->MappedTarget(), budget);
  EXPECT_EQ(manager_->TempStore()->InUse(), 0);
  EXPECT_EQ(badBlocksOnDisk(kBlocks, 0), 0u);
}

TEST_F(BigTransactionTest, WithoutSettingsMemoryFollowsTheBudgetThroughCommitAndFlush) {
  // A manager made without settings parks in the registered storage; the
  // size 0 the server engine may set turns parking off.
  platform::TObject::free(manager_);
  manager_ = platform::create<TnxBufferManager>(platform::fromUtf8(folder_));
  ASSERT_TRUE(manager_->TempStore()->is<TnxChunkedTempStorage>());
  {
    TnxOwned<TnxBufferManager> configured(platform::create<TnxBufferManager>(platform::fromUtf8(folder_)));
    configured->SetTempStoreSize(0);
    EXPECT_FALSE(configured->TempStore()->is<TnxChunkedTempStorage>());
  }
  TnxBaseFile* file = makeBigTable();
  ASSERT_NE(file, nullptr);
  TnxBlockAccess access(file, nullptr, u"big", 0);
  constexpr std::uint32_t kBlocks = 12 * 1024;  // 48 MB against a budget of 10 MB
  const std::int64_t limit = manager_->MappedBudget() + 16;
  std::int64_t peak = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "new blocks" : "every block changed");
    TnxOwned<TestTransaction> trans(newTransaction());
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans.get(), true));
      for (std::uint32_t i = 1; i <= kBlocks; ++i) {
        TnxReleaseMethod release;
        PnxBlock block = round == 0 ? header->GetNewBlock(trans.get(), 0, release)
                                    : manager_->GetBlock(file, trans.get(), i, true, release);
        std::memcpy(block, "DATA", 4);
        writeU32(block + 16, i * 2654435761u + static_cast<std::uint32_t>(round));
        nxReleaseBlock(release, block);
        peak = std::max(peak, manager_->MappedPages());
      }
    }
    EXPECT_LE(peak, limit);
    trans->SetJournal(platform::create<Tnx1xRollbackJournalEngine>(
        platform::fromUtf8(folder_ + "/" + std::to_string(trans->btLSN) + ".n$2")));
    TnxFlushList list;
    manager_->CommitTransaction(trans.get(), &list, false);
    platform::TObject::free(trans->btTransLevelsTail);
    EXPECT_LE(manager_->MappedPages(), limit) << "journaled and queued";
    list.Flush(false);
    EXPECT_LE(manager_->MappedPages(), limit) << "flushed";
  }
  EXPECT_EQ(badBlocksOnDisk(kBlocks, 1), 0u);
}

}  // namespace
