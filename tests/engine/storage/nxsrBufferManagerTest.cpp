/*
 * Exercises the buffer manager and its transactions through the StorageTest fixture. It covers
 * block fetches for a transaction or for the committed view, pin ownership, nested transaction
 * levels, the write order of a top-level commit, block loads shared by several threads, and the
 * refusal of damaged table files. Most tests build a table with tableOf, change byte 16 of a block
 * with setByte, and read it back three ways: seenByte gives the transaction's view, committedByte
 * the cached committed image, and diskByte the bytes on the in-memory file system fs_. In a fresh
 * table, byte 16 of block n holds 0x40 + n and byte 32 of block 0 holds the used block count,
 * which is where most expected values come from. The damaged-file tests patch disk() images,
 * expect the open, read or commit to fail with a given code, and check that the failure leaves the
 * file bytes as they were.
 */
#include "nxsrBufferManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "nxExpectCode.h"
#include "nxForwardingFileSystem.h"
#include "nxseJournalEngine.h"
#include "nxseTableTestSupport.h"
#include "nxsrTestSupport.h"

namespace {

using nxtest::StorageTest;
using nxtest::TestTransaction;

// Adds nothing to StorageTest, which supplies manager_, fs_ and the table helpers.
class BufferManagerTest : public StorageTest {};

// SetNextLSN only ever raises the counter: 50 sets it, 100 raises it, and 20 is ignored.
TEST_F(BufferManagerTest, NextLSNRisesOnlyForward) {
  manager_->SetNextLSN(50);
  EXPECT_EQ(manager_->CurrentLSN(), 50);
  manager_->SetNextLSN(100);
  // NextLSN advances the counter and returns the new value, so after SetNextLSN(100) it yields
  // 101.
  EXPECT_EQ(manager_->NextLSN(), 101);
  manager_->SetNextLSN(20);
  // 20 is below 101, so the counter stays at 101.
  EXPECT_EQ(manager_->CurrentLSN(), 101);
}

TEST_F(BufferManagerTest, TheLSNNeverReachesItsLimit) {
  // 2^62 LSNs are more commits than any table sees: a value near it comes
  // from damage, and the counter must never overflow.
  const TnxLSN limit = TnxLSN{1} << 62;
  // Starting two below 2^62, one NextLSN reaches limit - 1, the last LSN that can be handed out.
  manager_->SetNextLSN(limit - 2);
  EXPECT_EQ(manager_->NextLSN(), limit - 1);
  // The next step would reach the limit, so NextLSN throws code 8962 and, as the following check
  // shows, leaves the counter where it was.
  nxtest::expectCode([&] { manager_->NextLSN(); }, 8962);
  EXPECT_EQ(manager_->CurrentLSN(), limit - 1);
  // Both the limit itself and the largest signed 64-bit value are refused with the same code, and
  // neither moves the counter.
  for (TnxLSN bad : {limit, TnxLSN{0x7FFFFFFFFFFFFFFF}}) nxtest::expectCode([&] { manager_->SetNextLSN(bad); }, 8962);
  EXPECT_EQ(manager_->CurrentLSN(), limit - 1);
}

TEST_F(BufferManagerTest, HeaderAsEachTransactionSeesIt) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxReleaseMethod release;
  // A writable fetch (true) gives the transaction its own copy of block 0, and byte 32 of that
  // copy gets 7 in place of the used count.
  TnxPinnedBlock minePin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), 0, true, r); });
  PnxBlock mine = minePin.Block();
  nxtest::writeU32(mine + 32, 7);
  minePin.Release();
  // A fetch without a transaction reads the committed image, which still holds the 4 blocks from
  // tableOf(4).
  TnxPinnedBlock committedPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, 0, false, r); });
  PnxBlock committed = committedPin.Block();
  EXPECT_EQ(nxtest::readU32(committed + 32), 4u);
  committedPin.Release();
  // A read-only fetch made for the transaction still returns its own copy, not the committed
  // image.
  TnxPinnedBlock seenPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), 0, false, r); });
  PnxBlock seen = seenPin.Block();
  EXPECT_EQ(nxtest::readU32(seen + 32), 7u);
  // The transaction's copy carries the transaction's LSN in its header.
  EXPECT_EQ(nxBlockHeader(seen)->bchLSN, trans->btLSN);
  seenPin.Release();
  EXPECT_EQ(release.Code, nullptr);
  // Rolling back drops the copy, and the transaction reports itself done.
  trans->Rollback();
  EXPECT_TRUE(trans->Done());
}

TEST_F(BufferManagerTest, ValidBlockExcludesHeaderAndUsedCount) {
  TnxBaseFile* file = tableOf(10);
  TnxBlockAccess access(file, nullptr, u"t", 0);
  // Block 0 is the header, so it is never valid as a data block, whatever the view.
  EXPECT_FALSE(access.ValidBlock(0, static_cast<TnxBaseTransaction*>(nullptr)));
  EXPECT_TRUE(access.ValidBlock(9, static_cast<TnxBaseTransaction*>(nullptr)));
  // The used count is 10, so valid numbers run from 1 to 9 and block 10 is out of range.
  EXPECT_FALSE(access.ValidBlock(10, static_cast<TnxBaseTransaction*>(nullptr)));
  TnxOwned<TestTransaction> trans(newTransaction());
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans.get(), true));
    // GetNewBlock grows the file by one block, to 11, inside the transaction; the pin is dropped
    // at once because only the count matters here.
    TnxPinnedBlock([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); }).Release();
    // The header access sees the grown count, so block 10 is valid to it.
    EXPECT_TRUE(access.ValidBlock(10, header.get()));
    EXPECT_FALSE(access.ValidBlock(0, header.get()));
  }
  // With the header access destroyed, the transaction still sees the grown count.
  EXPECT_FALSE(access.ValidBlock(0, trans.get()));
  EXPECT_TRUE(access.ValidBlock(10, trans.get()));
  // The committed view keeps the old count of 10 until the transaction commits.
  EXPECT_FALSE(access.ValidBlock(10, static_cast<TnxBaseTransaction*>(nullptr)));
  trans->Rollback();
}

TEST_F(BufferManagerTest, DirtyBlockOfAnUncachedBlockChangesNothing) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  std::uint8_t marker = 0;
  // The marker tells the test whether DirtyBlock wrote to its output pointer at all.
  PnxBlock out = &marker;
  // Block 3 was never fetched, so it is not in the cache and DirtyBlock returns without acting.
  manager_->DirtyBlock(file, 3, trans.get(), out);
  EXPECT_EQ(out, &marker);
  // No copy was made and the file was not attached to the transaction.
  EXPECT_EQ(trans->BlockCount(), 0);
  EXPECT_EQ(file->Trans(), nullptr);
  trans->Rollback();
}

// The owner of a pin: one release however it moves, none after a hand-over,
// and a pin made by a call that then throws is still released.
TEST_F(BufferManagerTest, APinnedBlockOwnerReleasesOnceMovesAndHandsOver) {
  TnxBaseFile* file = tableOf(4);
  // Each call to pin takes one new pin on block 2 in the committed view.
  auto pin = [&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, 2, false, r); };
  // Reads block 2's pin count under the padlock; bmFindBlockNoWait is used so that the lookup does
  // not block.
  auto pins = [&] {
    TnxPadlockGuard guard(manager_->Padlock());
    return manager_->bmFindBlockNoWait(file, 2)->Pins();
  };
  {
    TnxPinnedBlock a(pin);
    EXPECT_EQ(pins(), 1);
    // Moving hands the single pin from a to b: a becomes empty and the count stays at 1.
    TnxPinnedBlock b(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    // Byte 16 of block 2 in a fresh table is 0x40 + 2.
    EXPECT_EQ(b.Block()[16], 0x42);
    EXPECT_EQ(pins(), 1);
    // Assigning a new owner releases the pin b held and takes a new one, so the net count is still
    // 1.
    b = TnxPinnedBlock(pin);  // the pin it held goes
    EXPECT_EQ(pins(), 1);
    TnxReleaseMethod kept;
    // HandOver passes the image and its release method to the caller and empties b without
    // dropping the pin.
    PnxBlock image = b.HandOver(kept);
    EXPECT_FALSE(b);
    EXPECT_EQ(pins(), 1);
    // An owner built from the handed-over image and release method drops that pin, bringing the
    // count to 0.
    TnxPinnedBlock(image, kept).Release();
    EXPECT_EQ(pins(), 0);
    // A moved-from owner can pin again, and a second Release does nothing, so the count ends at 0.
    a.Pin(pin);
    a.Release();
    a.Release();
    EXPECT_EQ(pins(), 0);
  }
  // The callback takes a pin and then throws; the constructor still releases that pin before the
  // exception leaves, which the count of 0 below confirms.
  EXPECT_THROW(TnxPinnedBlock([&](TnxReleaseMethod& r) -> PnxBlock {
                 pin(r);
                 throw EnxBaseException(nxErrNotSupported);
               }),
               EnxBaseException);
  EXPECT_EQ(pins(), 0);
}

TEST_F(BufferManagerTest, VerifyIDReleasesTheBlockItRefuses) {
  TnxBaseFile* file = tableOf(4);
  TnxBlockAccess access(file, nullptr, u"t", 0);
  TnxReleaseMethod release;
  // Loads block 2 through the access and drops the pin, so block 2 sits unpinned in the cache.
  TnxPinnedBlock([&](TnxReleaseMethod& r) { return access.GetBlock(nullptr, 2, false, r, 0); }).Release();
  TnxReadOnlyBlock* two;
  {
    TnxPadlockGuard guard(manager_->Padlock());
    // Keeps block 2's cache object so that its pin count can be checked after the refusal.
    two = manager_->bmFindBlock(file, 2);
  }
  // Block 2 holds number 2: asking for it as block 3 of another owner.
  TnxPinnedBlock imagePin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, 3, false, r); });
  PnxBlock image = imagePin.Block();
  // Byte-level damage to the cached image: block 3's header now claims to be block 2.
  nxBlockHeader(image)->bchThisBlock = 2;  // corrupt the cached image of block 3
  imagePin.Release();
  // The access compares the header's block number with the one asked for and refuses the block
  // with code 8962, naming both numbers and the file path in the message.
  nxtest::expectCode([&] { access.GetBlock(nullptr, 3, false, release, 5); }, 8962,
                     u"Block 3 is identified as block 2 in the block header in file \"/db/t.nx1\"");
  // On refusal the release method stays empty, so the caller has nothing to release.
  EXPECT_FALSE(static_cast<bool>(release));
  TnxPadlockGuard guard(manager_->Padlock());
  // The refused block is left unpinned, and so is block 2, the block its header names.
  EXPECT_EQ(manager_->bmFindBlock(file, 3)->Pins(), 0);
  EXPECT_EQ(two->Pins(), 0);
}

// Readers drop their pins without the padlock while commits retire the
// images they pin and the trim drops unpinned blocks; at the end the file
// is removed while each reader holds a pin, and the last pin frees the
// orphan. A pinned image never changes, and every image and block is freed
// once (the sanitizer build sees leaks and double frees).
TEST_F(BufferManagerTest, PinsDroppedInOtherThreadsWhileImagesRetireAndBlocksAreOrphaned) {
  nxtest::Watchdog watchdog;
  // A RAM limit of 1 keeps the cache over its limit, so the trim keeps evicting unpinned blocks
  // while the readers work.
  manager_->SetMaxRAM(1);
  constexpr std::uint32_t kBlocks = 600;
  constexpr int kReaders = 3;
  TnxBaseFile* file = tableOf(kBlocks);
  // model holds the expected committed byte 16 of every block, starting at 0x40 + n; entry 0, the
  // header, is never used.
  std::vector<std::uint8_t> model(kBlocks);
  for (std::uint32_t n = 1; n < kBlocks; ++n) model[n] = static_cast<std::uint8_t>(0x40 + n);
  std::atomic<bool> done{false}, removed{false};
  std::atomic<int> holding{0};
  // Thread 0 is the writer, and threads 1 to 3 are the readers.
  nxtest::runThreads(1 + kReaders, [&](int aIndex) {
    std::mt19937 rng(static_cast<std::uint32_t>(aIndex) + 17);
    // Picks a block from 1 to 599, never the header.
    const auto pick = [&] { return 1 + static_cast<TnxBlockNumber>(rng() % (kBlocks - 1)); };
    if (aIndex == 0) {
      {
        // The readers stop when the writer ends, a failed one too.
        struct Stop {
          std::atomic<bool>& flag;
          // The destructor sets done even when an ASSERT returns early from the writer, so the
          // readers never spin forever.
          ~Stop() { flag = true; }
        } stop{done};
        for (int round = 0; round < 200; ++round) {
          TnxOwned<TestTransaction> trans(newTransaction());
          for (int k = 0; k < 6; ++k) {
            const TnxBlockNumber n = pick();
            // round * 7 + k + 1 wraps modulo 256 in both the model and the block, and a block
            // picked twice in one round keeps its last value in both.
            model[n] = static_cast<std::uint8_t>(round * 7 + k + 1);
            setByte(file, trans.get(), n, model[n]);
          }
          trans->Commit();
        }
      }
      while (holding < kReaders) platform::yieldThread();
      for (std::uint32_t n = 1; n < kBlocks; ++n) ASSERT_EQ(committedByte(file, n), model[n]) << n;
      // The file goes while three blocks are pinned; they become orphans that the last pin frees.
      manager_->RemoveFile(file);
      removed = true;
      return;
    }
    while (!done) {
      // Each reader pins a random block in the committed view and then watches its byte 16 while
      // commits retire that image.
      TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, pick(), false, r); });
      const std::uint8_t seen = pin.Block()[16];
      for (int look = 0; look < 20; ++look) {
        platform::yieldThread();
        // A pinned image must keep its bytes even after a commit replaces the block's committed
        // version.
        ASSERT_EQ(pin.Block()[16], seen);
      }
      pin.Release();
    }
    // Reader indices 1 to 3 double as block numbers, so each reader pins a different block.
    const TnxBlockNumber mine = static_cast<TnxBlockNumber>(aIndex);
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, mine, false, r); });
    const std::uint8_t seen = pin.Block()[16];
    // The writer waits on this count before it checks the model and removes the file.
    ++holding;
    while (!removed) platform::yieldThread();
    // After RemoveFile the orphaned image is still readable and unchanged.
    EXPECT_EQ(pin.Block()[16], seen);
    pin.Release();
  });
  TnxPadlockGuard guard(manager_->Padlock());
  // With every thread gone and every pin dropped, no block is left on the in-use list.
  EXPECT_EQ(manager_->bmInUseListHead, nullptr);
}

// Readers pin hot blocks (and cold ones, so that the trim evicts) while a
// writer changes them and commits or rolls back, nested levels too. A reader
// never sees a version older than the last one committed before its fetch,
// never one rolled back, and its pinned image never changes; every image
// and block is freed once (the sanitizer build sees the rest).
TEST_F(BufferManagerTest, ReadersOfHotBlocksSeeNoStaleOrRolledBackImage) {
  nxtest::Watchdog watchdog;
  manager_->SetMaxRAM(1);
  constexpr std::uint32_t kBlocks = 600;
  constexpr TnxBlockNumber kHot = 8;
  // The high bit marks versions written only by work that was later rolled back; committed
  // versions stay below 400, so a reader that sees the bit has seen undone data.
  constexpr std::uint32_t kRolledBack = 0x80000000u;
  constexpr int kReaders = 3;
  TnxBaseFile* file = tableOf(kBlocks);
  // Writes a 32-bit version into bytes 16 to 19 of a writable copy of the block, then drops the
  // pin.
  auto writeVersion = [&](TnxBaseTransaction* aTrans, TnxBlockNumber aBlock, std::uint32_t aVersion) {
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, aTrans, aBlock, true, r); });
    nxtest::writeU32(pin.Block() + 16, aVersion);
  };
  // published[n] is the last version committed for hot block n; entry 0 is unused.
  std::atomic<std::uint32_t> published[kHot + 1] = {};
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (TnxBlockNumber n = 1; n <= kHot; ++n) writeVersion(trans.get(), n, 1);
    trans->Commit();
    // Every hot block starts at committed version 1, and published is raised only after Commit has
    // returned.
    for (TnxBlockNumber n = 1; n <= kHot; ++n) published[n] = 1;
  }
  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  nxtest::runThreads(1 + kReaders, [&](int aIndex) {
    std::mt19937 rng(static_cast<std::uint32_t>(aIndex) + 101);
    if (aIndex == 0) {
      struct Stop {
        std::atomic<bool>& flag;
        ~Stop() { flag = true; }
      } stop{done};
      // Rounds start at 2, so every committed version is above the starting version of 1.
      for (std::uint32_t round = 2; round < 400; ++round) {
        TnxOwned<TestTransaction> trans(newTransaction());
        // a and b may be the same block.
        const TnxBlockNumber a = 1 + rng() % kHot, b = 1 + rng() % kHot;
        switch (round % 4) {
          case 0:  // rolled back
            writeVersion(trans.get(), a, round | kRolledBack);
            trans->Rollback();
            break;
          case 1:  // a nested level rolled back, the outer one committed
            writeVersion(trans.get(), a, round);
            trans->StartNested(false);
            writeVersion(trans.get(), b, round | kRolledBack);
            // When b differs from a, block a is also overwritten at the nested level, so rolling
            // back that level must bring back a's level-0 copy holding round.
            if (b != a) writeVersion(trans.get(), a, round | kRolledBack);
            trans->Rollback();
            trans->Commit();
            // Only a is published, because every write to b was rolled back with the nested level.
            published[a] = round;
            break;
          default:  // committed
            writeVersion(trans.get(), a, round);
            writeVersion(trans.get(), b, round);
            trans->Commit();
            published[a] = round;
            published[b] = round;
        }
      }
      return;
    }
    while (!done) {
      const bool hot = rng() % 4 != 0;
      // A hot block is picked three times in four; cold blocks run from 9 to 599 (9 + rng() % 591)
      // and make the trim evict.
      const TnxBlockNumber n = hot ? 1 + rng() % kHot : kHot + 1 + rng() % (kBlocks - kHot - 1);
      // The floor is read before the fetch, so it can be no newer than the version committed when
      // the block is fetched.
      const std::uint32_t floor = hot ? published[n].load() : 0;
      TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
      const std::uint32_t seen = nxtest::readU32(pin.Block() + 16);
      // Violations are counted rather than asserted, so a reader keeps running and the writer's
      // loop ends normally.
      if (hot && ((seen & kRolledBack) != 0 || seen < floor)) ++violations;
      for (int look = 0; look < 5; ++look) {
        platform::yieldThread();
        if (nxtest::readU32(pin.Block() + 16) != seen) ++violations;
      }
    }
  });
  EXPECT_EQ(violations, 0);
  // After all threads end, each hot block's committed version equals the last published one.
  for (TnxBlockNumber n = 1; n <= kHot; ++n) {
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
    EXPECT_EQ(nxtest::readU32(pin.Block() + 16), published[n].load()) << n;
  }
}

TEST_F(BufferManagerTest, ReleaseListUnpinsEveryBlock) {
  TnxBaseFile* file = tableOf(6);
  {
    TnxReleaseList list;
    for (TnxBlockNumber n = 1; n < 6; ++n) {
      TnxReleaseMethod release;
      // Takes raw pins on blocks 1 to 5 and passes each release method to the list, which owns
      // them from then on.
      PnxBlock image = manager_->GetBlock(file, nullptr, n, false, release);
      list.Add(image, release);
    }
    EXPECT_EQ(list.Count(), 5);
    // One Release drops every pin the list holds and empties it.
    list.Release();
    EXPECT_EQ(list.Count(), 0);
  }
  TnxPadlockGuard guard(manager_->Padlock());
  // No block is left pinned.
  for (TnxBlockNumber n = 1; n < 6; ++n) EXPECT_EQ(manager_->bmFindBlock(file, n)->Pins(), 0) << n;
}

// ---- nested levels -------------------------------------------------------------------------

TEST_F(BufferManagerTest, RollingBackALevelShowsTheLevelBelowAndCommitWritesIt) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  // Level 0 writes 0xA0, and nested level 1 then writes 0xA1 over block 2.
  setByte(file, trans.get(), 2, 0xA0);
  trans->StartNested(false);
  setByte(file, trans.get(), 2, 0xA1);
  EXPECT_EQ(seenByte(file, trans.get(), 2), 0xA1);
  // Rolling back level 1 shows level 0's copy again, while the committed image still holds 0x42.
  trans->Rollback();
  EXPECT_EQ(seenByte(file, trans.get(), 2), 0xA0);
  EXPECT_EQ(committedByte(file, 2), 0x42);
  // Only the top-level commit writes level 0's copy to the cache and to disk.
  trans->Commit();
  EXPECT_TRUE(trans->Done());
  EXPECT_EQ(committedByte(file, 2), 0xA0);
  EXPECT_EQ(diskByte("/db/t.nx1", 2), 0xA0);
}

TEST_F(BufferManagerTest, ATransactionDroppedWithoutAnEndGivesItsCopiesBack) {
  // An exception can pass the owner of a transaction before it commits or
  // rolls back: the copies of every level go back, and removing the file
  // later touches none of them.
  TnxBaseFile* file = tableOf(4);
  {
    // The transaction leaves scope with two levels open and no commit or rollback.
    TnxOwned<TestTransaction> trans(newTransaction());
    setByte(file, trans.get(), 2, 0xD0);
    trans->StartNested(false);
    setByte(file, trans.get(), 3, 0xD1);
  }
  // Neither level's change reached the committed images.
  EXPECT_EQ(committedByte(file, 2), 0x42);
  EXPECT_EQ(committedByte(file, 3), 0x43);
  // A later commit on block 2 writes only its own change; block 3 stays 0x43 on disk, showing the
  // dropped copies were not written.
  TnxOwned<TestTransaction> trans(newTransaction());
  setByte(file, trans.get(), 2, 0xD2);
  trans->Commit();
  EXPECT_EQ(diskByte("/db/t.nx1", 2), 0xD2);
  EXPECT_EQ(diskByte("/db/t.nx1", 3), 0x43);
}

TEST_F(BufferManagerTest, ACopyMadeAtLevelTwoMovesDownToBeWritten) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  trans->StartNested(false);
  trans->StartNested(false);
  // The copy of block 3 is made at level 2.
  setByte(file, trans.get(), 3, 0xB2);
  EXPECT_EQ(trans->TransLevel()->BlockCount(), 1);
  // Committing level 2 moves the copy down to level 1, still one block.
  trans->Commit();  // level 2
  EXPECT_EQ(trans->TransLevel()->Level(), 1);
  EXPECT_EQ(trans->TransLevel()->BlockCount(), 1);
  // Committing level 1 moves it to level 0, but nothing reaches disk until the top-level commit.
  trans->Commit();  // level 1
  EXPECT_EQ(trans->TransLevel()->Level(), 0);
  EXPECT_EQ(trans->TransLevel()->BlockCount(), 1);
  EXPECT_EQ(diskByte("/db/t.nx1", 3), 0x43);
  trans->Commit();
  EXPECT_EQ(diskByte("/db/t.nx1", 3), 0xB2);
  // Two nested commits and one top-level commit are counted.
  EXPECT_EQ(manager_->bmTransNestedCommitCount, 2);
  EXPECT_EQ(manager_->bmTransCommitCount, 1);
}

TEST_F(BufferManagerTest, FoldingIntoAnOlderCopyKeepsOneCopyPerLevel) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  setByte(file, trans.get(), 1, 0xC0);
  trans->StartNested(false);
  // Level 0 already has a copy of block 1, and level 1 makes its own copy.
  setByte(file, trans.get(), 1, 0xC1);
  // The nested commit folds level 1's copy into level 0's, so level 0 still holds one block, now
  // with 0xC1.
  trans->Commit();
  EXPECT_EQ(trans->TransLevel()->BlockCount(), 1);
  EXPECT_EQ(seenByte(file, trans.get(), 1), 0xC1);
  // The rollback drops everything, and the committed byte is still 0x41.
  trans->Rollback();
  EXPECT_EQ(committedByte(file, 1), 0x41);
  EXPECT_EQ(manager_->bmTransRollbackCount, 1);
}

TEST_F(BufferManagerTest, ABlockAddedInARolledBackLevelLeavesTheCache) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  // The in-use count from before the nested level, to check the level leaves no block behind.
  const std::int32_t before = manager_->InUseCount();
  trans->StartNested(false);
  TnxBlockAccess access(file, nullptr, u"t", 0);
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans.get(), true));
    // GetNewBlock inside the nested level adds block 4 to a 4-block table, giving 5 used blocks.
    TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); });
    PnxBlock block = blockPin.Block();
    // A new block starts as zero bytes, with nothing carried over from disk or the cache.
    EXPECT_EQ(block[16], 0);  // a new block starts as zero bytes
    block[16] = 0xDD;
    blockPin.Release();
  }
  EXPECT_EQ(file->TransUsedBlocks(), 5u);
  trans->Rollback();
  // The file was first changed at the rolled-back level, so rolling that level back also detaches
  // the file from the transaction.
  EXPECT_EQ(file->Trans(), nullptr);  // first changed at the level rolled back
  EXPECT_FALSE(access.ValidBlock(4, trans.get()));
  {
    TnxPadlockGuard guard(manager_->Padlock());
    // Block 4 leaves the cache and the in-use count returns to its earlier value.
    EXPECT_EQ(manager_->bmFindBlock(file, 4), nullptr);
  }
  EXPECT_EQ(manager_->InUseCount(), before);
  // Rolls back level 0 to end the transaction.
  trans->Rollback();
}

TEST_F(BufferManagerTest, PseudoLevelsCommitAndRollBackAsNothing) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  setByte(file, trans.get(), 2, 0xE0);
  // After MarkNoMoreNested, StartNested opens a pseudo-level, which reports a nested level 1 but
  // keeps no copies of its own.
  trans->MarkNoMoreNested();
  trans->StartNested(false);
  EXPECT_TRUE(trans->Nested());
  EXPECT_EQ(trans->TransLevel()->Level(), 1);
  // Committing the pseudo-level touches no block, so no nested commit is counted and 0xE0 stays
  // visible.
  trans->Commit();  // the pseudo-level: no block touched
  EXPECT_EQ(trans->TransLevel()->Level(), 0);
  EXPECT_EQ(manager_->bmTransNestedCommitCount, 0);
  EXPECT_EQ(seenByte(file, trans.get(), 2), 0xE0);
  trans->StartNested(false);
  // A pseudo-level has no copies to restore, so its rollback leaves the transaction in a state
  // that CheckState reports as 15443.
  trans->Rollback();  // a pseudo-level cannot undo: the level is corrupted
  EXPECT_EQ(trans->CheckState(), 15443);
  // The outer rollback still ends the transaction, and the committed byte stays 0x42.
  trans->Rollback();
  EXPECT_EQ(committedByte(file, 2), 0x42);
}

TEST_F(BufferManagerTest, CheckStateTable) {
  struct Case {
    bool failed, deadlock, corrupted;
    TnxResult expected;
  };
  // Across the six rows, a failed transaction always gives 15443; otherwise a deadlock gives 10255
  // even with corruption, and corruption alone gives 15443.
  const Case cases[] = {{false, false, false, 0},
                        {false, true, false, 10255},
                        {false, false, true, 15443},
                        {false, true, true, 10255},
                        {true, false, false, 15443},
                        {true, true, false, 15443}};
  for (const Case& c : cases) {
    TnxOwned<TestTransaction> trans(newTransaction());
    if (c.failed) trans->Failed();
    if (c.deadlock) trans->MarkDeadlock();
    if (c.corrupted) trans->MarkCorrupted();
    EXPECT_EQ(trans->CheckState(), c.expected) << c.failed << c.deadlock << c.corrupted;
    trans->Rollback();
  }
  // Rows 2, 4 and 6 mark a deadlock, giving 3; rows 3 and 4 mark corruption, giving 2.
  EXPECT_EQ(manager_->bmTransDeadlockCount, 3);
  EXPECT_EQ(manager_->bmTransCorruptedCount, 2);
}

TEST_F(BufferManagerTest, MarkingALevelMarksTheLevelsAboveOnce) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBaseTransactionLevel* zero = trans->TransLevel();
  trans->StartNested(false);
  trans->StartNested(false);
  // Marking level 0 twice counts once, and the mark reaches both nested levels above it.
  zero->MarkCorrupted();
  zero->MarkCorrupted();
  EXPECT_EQ(manager_->bmTransCorruptedCount, 1);
  EXPECT_TRUE(trans->TransLevel()->State().contains(tlsCorrupted));
  EXPECT_TRUE(trans->TransLevel()->tlPrev->State().contains(tlsCorrupted));
  // Three rollbacks close levels 2, 1 and 0.
  trans->Rollback();
  trans->Rollback();
  trans->Rollback();
  EXPECT_TRUE(trans->Done());
}

TEST_F(BufferManagerTest, LocksOfALevel) {
  TnxOwned<TestTransaction> trans(newTransaction());
  EXPECT_FALSE(trans->IsLocked());
  trans->Lock();
  EXPECT_TRUE(trans->IsLocked());
  trans->MarkNoMoreNested();
  trans->StartNested(false);
  // Lock applies to level 0; the pseudo-level above it does not count as the locked level.
  EXPECT_FALSE(trans->IsLocked());  // a pseudo-level is not the locked level
  trans->Commit();
  trans->Unlock();
  // A second Unlock with no lock held fails an assertion.
  EXPECT_THROW(trans->Unlock(), platform::AssertionFailed);
  trans->Rollback();
}

// ---- top-level commit ------------------------------------------------------------------------

TEST_F(BufferManagerTest, CommitJournalsFirstThenWritesAndStampsTheHeader) {
  TnxBaseFile* file = tableOf(4);
  std::vector<std::string> log;
  TnxOwned<TestTransaction> trans(newTransaction());
  // RecordingJournal appends every call it gets to log, which gives the commit's order of journal
  // steps.
  trans->SetJournal(platform::create<nxtest::RecordingJournal>(&log));
  setByte(file, trans.get(), 3, 0x13);
  setByte(file, trans.get(), 1, 0x11);
  const TnxLSN lsn = trans->btLSN;
  trans->Commit();
  // The journal is prepared, takes each changed block in the order of the changes, and is
  // finalized before the blocks are written; "freed" comes last.
  EXPECT_EQ(log, (std::vector<std::string>{"PrepareJournal", "AddBlock 3", "AddBlock 1", "FinalizeJournal", "freed"}));
  // Blocks go out in the order they were changed, and header block 0 is written last.
  EXPECT_EQ(writtenBlocks("/db/t.nx1"), (std::vector<std::int64_t>{3, 1, 0}));
  EXPECT_EQ(fs_.syncCount(), 1u);  // with a journal the flush is fail-safe
  std::vector<std::uint8_t> disk;
  fs_.contents("/db/t.nx1", disk);
  // The header written to disk carries the commit's LSN, and the cached block 0 records it as its
  // last LSN.
  EXPECT_EQ(nxBlockHeader(disk.data())->bchLSN, lsn);
  EXPECT_EQ(file->BlockZero()->robLastLSN, lsn);
  EXPECT_EQ(manager_->bmBlocksWritten.load(), 3);
}

TEST_F(BufferManagerTest, BlocksAreWrittenNewFirstHeaderLastAfterGrowing) {
  TnxBaseFile* file = tableOf(10);
  TnxOwned<TestTransaction> trans(newTransaction());
  // Changes block 5, then the header, then block 2, before adding block 12.
  setByte(file, trans.get(), 5, 0x55);
  {
    TnxPinnedBlock headerPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), 0, true, r); });
    PnxBlock header = headerPin.Block();
    // The used count must cover the new block 12, so it becomes 13.
    nxtest::writeU32(header + 32, 13);
    headerPin.Release();
  }
  setByte(file, trans.get(), 2, 0x22);
  {
    // AddBlock beyond the end creates block 12; its header number is set to match by hand.
    TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return manager_->AddBlock(file, trans.get(), 12, r); });
    PnxBlock block = blockPin.Block();
    nxBlockHeader(block)->bchThisBlock = 12;
    block[16] = 0xCC;
    blockPin.Release();
  }
  trans->Commit();
  // The new block goes first, then the changed blocks in the order they were changed, and the
  // header last.
  EXPECT_EQ(writtenBlocks("/db/t.nx1"), (std::vector<std::int64_t>{12, 5, 2, 0}));
  std::vector<std::uint8_t> disk;
  fs_.contents("/db/t.nx1", disk);
  // The file grows to hold all 13 blocks.
  EXPECT_EQ(disk.size(), 13u * nxtest::kBlock);
  EXPECT_EQ(file->UsedBlocks(), 13u);
}

TEST_F(BufferManagerTest, GrowthFollowsTheGrowSize) {
  struct Case {
    std::uint32_t blocks, growSize, write, expected;
  };
  // Each row gives blocks, grow size, the block written, and the expected physical block count; a
  // block below the used count is fetched, and one at or past it is added.
  const Case cases[] = {{10, 1, 12, 13}, {10, 8, 12, 16}, {150, 8, 200, 220}, {10, 1, 5, 10}, {2, 1, 1, 4}};
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = "/db/g" + std::to_string(i++) + ".nx1";
    // Each case gets its own file, so growth from one case cannot carry into the next.
    fs_.putFile(path, nxtest::tableImage(c.blocks));
    TnxBaseFile* file = openTable(path);
    file->SetGrowth(file->InitialSize(), c.growSize);
    TnxPinnedBlock([&](TnxReleaseMethod& r) {
      return c.write < c.blocks ? manager_->GetBlock(file, nullptr, c.write, false, r)
                                : manager_->AddBlock(file, nullptr, c.write, r);
    }).Release();
    TnxReadOnlyBlock* object;
    {
      TnxPadlockGuard guard(manager_->Padlock());
      object = manager_->bmFindBlock(file, c.write);
    }
    // Queues the block and prepares the flush, which is where the file's physical size is set; the
    // flush itself is never run.
    file->WriteBlock(object);
    file->PrepareFlushFile();
    EXPECT_EQ(file->PhysicalBlockCount(), c.expected) << c.blocks << " " << c.growSize << " " << c.write;
    // Clears the queued request and the unwritten flag, so the block is not left queued when the
    // file is closed.
    static_cast<TnxBaseWin32File*>(file)->dfiWriteRequest.clear();
    object->robUnwritten = false;
  }
}

TEST_F(BufferManagerTest, ABlockQueuedTwiceIsWrittenOnce) {
  TnxBaseFile* file = tableOf(6);
  TnxPinnedBlock([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, 4, false, r); }).Release();
  TnxReadOnlyBlock* object;
  {
    TnxPadlockGuard guard(manager_->Padlock());
    object = manager_->bmFindBlock(file, 4);
  }
  // Queuing block 4 twice must still give one write.
  file->WriteBlock(object);
  file->WriteBlock(object);
  file->PrepareFlushFile();
  file->FlushFile(false, nullptr);
  EXPECT_EQ(writtenBlocks("/db/t.nx1"), std::vector<std::int64_t>{4});
  // Once the flush is done, the block no longer counts as unwritten.
  EXPECT_FALSE(object->robUnwritten);
}

// A commit writes each run of consecutive blocks in one write, at most
// 256 KB long, in the order the blocks are queued (new ones, then the
// others, the header last); a freed block inside a run goes out with it as
// a freed image.
TEST_F(BufferManagerTest, ConsecutiveBlocksOfACommitGoOutAsOneWritePerRun) {
  TnxBaseFile* file = tableOf(8);
  // At 64 blocks per write (256 KB), the 70 new blocks 8 to 77 make runs of 64 and 6.
  const std::uint32_t added = 70;  // blocks 8..77: one full run of 64 and one of 6
  TnxOwned<TestTransaction> trans(newTransaction());
  for (TnxBlockNumber n : {3u, 4u, 5u, 7u}) setByte(file, trans.get(), n, static_cast<std::uint8_t>(0x90 + n));
  // Block 4 is freed inside the run 3, 4, 5, so it goes out in that run's single write as a freed
  // image.
  manager_->DiscardBlock(file, 4, trans.get());
  {
    TnxPinnedBlock headerPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), 0, true, r); });
    // The header's used count grows to 78 to cover the added blocks.
    nxtest::writeU32(headerPin.Block() + 32, 8 + added);
    headerPin.Release();
  }
  for (std::uint32_t i = 0; i < added; ++i) {
    TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return manager_->AddBlock(file, trans.get(), 8 + i, r); });
    nxBlockHeader(blockPin.Block())->bchThisBlock = 8 + i;
    blockPin.Block()[16] = static_cast<std::uint8_t>(i);
    blockPin.Release();
  }
  // Drops the write records made during setup, so only the commit's writes are checked.
  fs_.clearRecords();
  trans->Commit();
  std::vector<std::pair<std::int64_t, std::size_t>> runs;  // first block, blocks
  for (const auto& w : fs_.writes())
    if (w.path == "/db/t.nx1") runs.emplace_back(w.offset / nxtest::kBlock, w.count / nxtest::kBlock);
  using Runs = std::vector<std::pair<std::int64_t, std::size_t>>;
  // New blocks first in runs, then the changed run 3..5 and block 7, header last.
  EXPECT_EQ(runs, (Runs{{8, 64}, {72, 6}, {3, 3}, {7, 1}, {0, 1}}));
  for (std::uint32_t i = 0; i < added; ++i) ASSERT_EQ(diskByte("/db/t.nx1", 8 + i), i) << "block " << 8 + i;
  EXPECT_EQ(diskByte("/db/t.nx1", 3), 0x93);
  EXPECT_EQ(diskByte("/db/t.nx1", 5), 0x95);
  EXPECT_EQ(diskByte("/db/t.nx1", 7), 0x97);
  EXPECT_EQ(diskByte("/db/t.nx1", 6), 0x46);  // between two runs: untouched
  std::vector<std::uint8_t> data;
  fs_.contents("/db/t.nx1", data);
  // The freed block's image starts with "DEAD", followed by its own number.
  EXPECT_EQ(std::memcmp(data.data() + 4 * nxtest::kBlock, "DEAD", 4), 0);
  EXPECT_EQ(nxtest::readU32(data.data() + 4 * nxtest::kBlock + 4), 4u);
  // 70 new blocks plus blocks 3, 4, 5, 7 and 0 give 75 blocks written.
  EXPECT_EQ(manager_->bmBlocksWritten.load(), std::int64_t{added} + 5);
}

TEST_F(BufferManagerTest, AWriteThroughCommitWritesWhileThePinnedBlockStaysOwned) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxPinnedBlock minePin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), 2, true, r); });
  PnxBlock mine = minePin.Block();
  mine[16] = 0x2A;
  setByte(file, trans.get(), 3, 0x3A);
  // The third argument requests a write-through commit with no flush list: every change is written
  // while the transaction goes on.
  manager_->CommitTransaction(trans.get(), nullptr, true);
  EXPECT_EQ(diskByte("/db/t.nx1", 2), 0x2A);
  EXPECT_EQ(diskByte("/db/t.nx1", 3), 0x3A);
  TnxReadOnlyBlock *two, *three;
  {
    TnxPadlockGuard guard(manager_->Padlock());
    two = manager_->bmFindBlock(file, 2);
    three = manager_->bmFindBlock(file, 3);
  }
  // Block 2 is still pinned, so the transaction keeps its copy dirty; block 3 was clean once
  // written.
  EXPECT_TRUE(two->IsDirty());  // pinned: the transaction keeps its copy
  EXPECT_FALSE(three->IsDirty());
  EXPECT_EQ(file->Trans(), trans.get());  // files stay attached
  // The copy stays writable, and the final Commit writes 0x2B and clears the dirty state.
  mine[16] = 0x2B;
  minePin.Release();
  trans->Commit();
  EXPECT_EQ(diskByte("/db/t.nx1", 2), 0x2B);
  EXPECT_FALSE(two->IsDirty());
}

// A discarded block is a freed block: the disk gets a freed-block image
// ("DEAD", its number, the commit's LSN, zeros), never its old contents.
TEST_F(BufferManagerTest, ADiscardedBlockReadsAsZerosAndIsWrittenAsFreed) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  setByte(file, trans.get(), 3, 0x66);
  // Discarding block 3 replaces the transaction's earlier 0x66 with zeros.
  manager_->DiscardBlock(file, 3, trans.get());
  EXPECT_EQ(seenByte(file, trans.get(), 3), 0);
  EXPECT_EQ(committedByte(file, 3), 0x43);
  trans->Commit();
  // The freed block is written before the header like any changed block.
  EXPECT_EQ(writtenBlocks("/db/t.nx1"), (std::vector<std::int64_t>{3, 0}));
  EXPECT_EQ(diskByte("/db/t.nx1", 3), 0);
  std::vector<std::uint8_t> data;
  fs_.contents("/db/t.nx1", data);
  EXPECT_EQ(std::memcmp(data.data() + 3 * nxtest::kBlock, "DEAD", 4), 0);
  EXPECT_EQ(nxtest::readU32(data.data() + 3 * nxtest::kBlock + 4), 3u);
  // After the commit, the committed contents of the block are zeros as well.
  EXPECT_EQ(committedByte(file, 3), 0);  // no committed contents any more
}

TEST_F(BufferManagerTest, ChangePasswordNeedsTheRootAccessAndAnEngine) {
  TnxBaseFile* file = tableOf(4);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlockAccess child(file, nullptr, u"t", 7);
  // An access with ID 7 is refused before any engine check, with code 12289.
  nxtest::expectCode<EnxBaseFileException>([&] { child.ChangePassword(trans.get(), u"x"); }, 12289,
                                            u"ChangePassword is only allowed for the root table");
  TnxBlockAccess root(file, nullptr, u"t", 0);
  // The root access, ID 0, passes that check but is refused because the table has no encryption
  // engine.
  nxtest::expectCode<EnxBaseFileException>(
      [&] { root.ChangePassword(trans.get(), u"x"); }, 12289,
      u"ChangePassword is only supported for tables with an encryption engine");
  trans->Rollback();
}

// Without a journal the flush does not sync; with one it does, and the
// commit survives a crash.
TEST_F(BufferManagerTest, OnlyAFailSafeFlushSurvivesACrash) {
  // Syncs the directory before and after creating the table, so the file's presence is durable and
  // only its block writes are in question.
  fs_.syncDirectory("/db");
  TnxBaseFile* file = tableOf(4);
  fs_.syncDirectory("/db");
  TnxOwned<TestTransaction> plain(newTransaction());
  setByte(file, plain.get(), 1, 0x71);
  plain->Commit();
  std::vector<std::uint8_t> durable;
  fs_.durableContents("/db/t.nx1", durable);
  // A commit without a journal left block 1's durable byte at 0x41.
  EXPECT_EQ(durable[nxtest::kBlock + 16], 0x41);
  std::vector<std::string> log;
  TnxOwned<TestTransaction> safe(newTransaction());
  safe->SetJournal(platform::create<nxtest::RecordingJournal>(&log));
  setByte(file, safe.get(), 2, 0x72);
  safe->Commit();
  fs_.durableContents("/db/t.nx1", durable);
  // The journaled commit's sync made the earlier write to block 1 durable along with its own.
  EXPECT_EQ(durable[nxtest::kBlock + 16], 0x71);  // the sync took the earlier write along
  EXPECT_EQ(durable[2 * nxtest::kBlock + 16], 0x72);
}

// ---- loading from several threads -------------------------------------------------------------

// Passes everything to an in-memory file system; a read of the watched
// block waits until released and may fail.
class GateFileSystem final : public nxtest::ForwardingFileSystem {
 public:
  explicit GateFileSystem(platform::FaultFileSystem& aInner) : ForwardingFileSystem(aInner) {}
  // File offset of the gated read; -1 gates nothing.
  std::int64_t watchedOffset = -1;
  // Set when a watched read begins; manual reset, so later waits return at once.
  platform::Event entered{platform::Event::Kind::manualReset};
  // Opened by the test to let the watched reads go on; manual reset, so one set frees every later
  // read.
  platform::Event gate{platform::Event::Kind::manualReset};
  std::atomic<int> watchedReads{0};
  // While positive, each watched read uses up one count and fails with EIO after reporting no
  // bytes read.
  std::atomic<int> failWatchedReads{0};

  int readAt(platform::FileId f, void* b, std::size_t n, std::int64_t off, std::size_t& done) override {
    if (off == watchedOffset) {
      ++watchedReads;
      entered.set();
      // The 60-second wait bounds a stalled test instead of hanging it.
      gate.wait(60000);
      if (failWatchedReads.load() > 0) {
        --failWatchedReads;
        done = 0;
        return EIO;
      }
    }
    return inner_.readAt(f, b, n, off, done);
  }
};

class LoadingTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // The gate is installed before the table is opened, and block 5 is watched only afterwards, so
    // opening the table is not gated.
    platform::setCurrentFileSystem(&gate_);
    file_ = tableOf(8);
    gate_.watchedOffset = 5 * nxtest::kBlock;
  }
  // Waits until another thread waits for block 5's load.
  void awaitWaiter() {
    for (;;) {
      {
        TnxPadlockGuard guard(manager_->Padlock());
        TnxReadOnlyBlock* block = manager_->bmFindBlockNoWait(file_, 5);
        // A waiter is counted in robWaiting on the block being loaded, checked under the padlock.
        if (block && block->robWaiting > 0) return;
      }
      platform::sleepMs(1);
    }
  }
  GateFileSystem gate_{fs_};
  TnxBaseFile* file_ = nullptr;
};

TEST_F(LoadingTest, TwoThreadsAskingForOneBlockReadItOnce) {
  PnxBlock images[2] = {};
  nxtest::runThreads(3, [&](int aIndex) {
    if (aIndex == 2) {
      // Thread 2 opens the gate only once the load has begun and a second thread waits on it.
      gate_.entered.wait(60000);
      awaitWaiter();
      gate_.gate.set();
      return;
    }
    // Thread 1 asks only after thread 0's read has entered the gate, so it must wait on that load
    // rather than start one.
    if (aIndex == 1) gate_.entered.wait(60000);
    TnxPinnedBlock imagePin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file_, nullptr, 5, false, r); });
    PnxBlock image = imagePin.Block();
    images[aIndex] = image;
    EXPECT_EQ(image[16], 0x45);
    imagePin.Release();
  });
  EXPECT_EQ(gate_.watchedReads.load(), 1);
  // Both threads get the same image: the load was shared.
  EXPECT_EQ(images[0], images[1]);
  // The reads counted are block 0 at open and a single read of block 5.
  EXPECT_EQ(manager_->bmBlocksRead.load(), 2);  // block 0 and block 5
}

TEST_F(LoadingTest, AFailedReadReleasesTheWaitersAndIsReadAgain) {
  // The first watched read fails, so one thread gets code 9217 and the other reads the block again
  // and succeeds.
  gate_.failWatchedReads = 1;
  std::atomic<int> failures{0}, successes{0};
  nxtest::runThreads(3, [&](int aIndex) {
    if (aIndex == 2) {
      gate_.entered.wait(60000);
      awaitWaiter();
      gate_.gate.set();
      return;
    }
    if (aIndex == 1) gate_.entered.wait(60000);
    try {
      TnxPinnedBlock imagePin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file_, nullptr, 5, false, r); });
      PnxBlock image = imagePin.Block();
      EXPECT_EQ(image[16], 0x45);
      imagePin.Release();
      ++successes;
    } catch (const EnxBaseException& e) {
      EXPECT_EQ(e.ErrorCode(), 9217);
      ++failures;
    }
  });
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(successes.load(), 1);
  // The failed load and the second load make two watched reads.
  EXPECT_EQ(gate_.watchedReads.load(), 2);
  // The block is cached afterwards with its disk contents.
  EXPECT_EQ(committedByte(file_, 5), 0x45);
}

// A commit journals the committed image of block 5 as its before image
// while a reader still loads that image: the journal must hold the finished
// load, not the bytes of the image being read.
TEST_F(LoadingTest, AJournalCopiesABeforeImageOnlyOnceItsLoadEnded) {
  // Not gated while the transaction changes block 5.
  gate_.watchedOffset = -1;
  TnxOwned<TestTransaction> trans(newTransaction());
  setByte(file_, trans.get(), 5, 0x77);
  {
    // The committed image goes; the changed copy stays.
    TnxPadlockGuard guard(manager_->Padlock());
    TnxReadOnlyBlock* block = manager_->bmFindBlockNoWait(file_, 5);
    ASSERT_NE(block, nullptr);
    // Evicts the committed image of block 5, keeping the transaction's copy, so the journal's
    // before image has to be loaded.
    ASSERT_EQ(block->CheckedEvict(false), erThis);
    ASSERT_EQ(block->boCacheBlock, nullptr);
  }
  // The disk's image differs from the one just dropped, whose memory a new
  // image may get again: only the finished load has 0x55.
  const std::uint8_t value = 0x55;
  // Writes 0x55 straight to disk, so a before image holding 0x55 can only have come from a
  // finished load.
  file_->WriteFileExactAt(1, &value, 5 * nxtest::kBlock + 16);
  gate_.watchedOffset = 5 * nxtest::kBlock;
  const std::string journalPath = "/db/7.n$2";
  trans->SetJournal(platform::create<Tnx1xRollbackJournalEngine>(platform::fromUtf8(journalPath)));
  std::vector<std::uint8_t> journal;
  std::atomic<bool> committed{false};
  nxtest::runThreads(3, [&](int aIndex) {
    if (aIndex == 0) {
      // The reader whose load the gate holds.
      EXPECT_EQ(committedByte(file_, 5), 0x55);
    } else if (aIndex == 1) {
      gate_.entered.wait(60000);
      TnxFlushList list;
      // The commit runs once the reader's load has entered the gate and must wait for it before
      // journaling block 5.
      manager_->CommitTransaction(trans.get(), &list, false);
      committed = true;
      fs_.contents(journalPath, journal);
      // The test frees the transaction's last level itself and then flushes the list that
      // CommitTransaction filled.
      platform::TObject::free(trans->btTransLevelsTail);
      list.Flush(false);
    } else {
      // Opens the gate once the commit waits for the load (or, wrongly,
      // went past it).
      gate_.entered.wait(60000);
      for (;;) {
        {
          TnxPadlockGuard guard(manager_->Padlock());
          TnxReadOnlyBlock* block = manager_->bmFindBlockNoWait(file_, 5);
          // Opens the gate as soon as the commit waits on the load, or when the commit has already
          // returned.
          if (committed || (block && block->robWaiting > 0)) break;
        }
        platform::sleepMs(1);
      }
      gate_.gate.set();
    }
  });
  // The rollback journal's before image of block 5.
  bool found = false;
  // Walks the journal records after the journal header; a record carries a block image unless bit
  // 0x80 of byte 8 is set.
  for (std::size_t at = Tnx1xJournalEngine::HeaderSize; at + Tnx1xJournalEngine::RecordHeaderSize <= journal.size();) {
    const std::uint8_t* record = journal.data() + at;
    const bool hasImage = (record[8] & 0x80) == 0;
    // Picks block 5's record (block number at byte 4) that carries an image and whose byte 9 is
    // 255.
    if (nxtest::readU32(record + 4) == 5 && record[9] == 255 && hasImage) {
      ASSERT_LE(at + Tnx1xJournalEngine::RecordHeaderSize + nxtest::kBlock, journal.size());
      const std::uint8_t* image = record + Tnx1xJournalEngine::RecordHeaderSize;
      EXPECT_EQ(std::memcmp(image, "DATA", 4), 0);
      EXPECT_EQ(image[16], 0x55);
      found = true;
    }
    at += Tnx1xJournalEngine::RecordHeaderSize + (hasImage ? nxtest::kBlock : 0);
  }
  EXPECT_TRUE(found) << "journal of " << journal.size() << " bytes";
  // One watched read: the commit took the reader's load instead of loading again.
  EXPECT_EQ(gate_.watchedReads.load(), 1);
  EXPECT_EQ(committedByte(file_, 5), 0x77);
  EXPECT_EQ(diskByte("/db/t.nx1", 5), 0x77);
}

// ---- a fault while preparing the flush ------------------------------------------------------

TEST_F(BufferManagerTest, AFaultInPrepareLeavesMemoryAsOnDisk) {
  TnxBaseFile* a = tableOf(10, "/db/a.nx1");
  TnxBaseFile* b = tableOf(4, "/db/b.nx1");
  // An outside pin on a's block 5 keeps its committed image in the cache during the failed commit.
  TnxPinnedBlock holderPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(a, nullptr, 5, false, r); });
  PnxBlock holder = holderPin.Block();
  TnxOwned<TestTransaction> trans(newTransaction());
  setByte(a, trans.get(), 5, 0x77);
  TnxBlockAccess access(a, nullptr, u"a", 0);
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans.get(), true));
    // Grows a by one block inside the transaction, so a refused commit must also leave a's used
    // count at 10.
    TnxPinnedBlock([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); }).Release();
  }
  setByte(b, trans.get(), 3, 0x33);
  // b's header fails validation only when the commit stamps it, after a's blocks have already been
  // checked.
  nxtest::TestHeaderFactory::failValidationOfHeaderOf = b;  // b's header is stamped only in Prepare
  TnxFlushList list;
  nxtest::expectCode([&] { manager_->CommitTransaction(trans.get(), &list, false); }, 8962);
  nxtest::TestHeaderFactory::failValidationOfHeaderOf = nullptr;
  // Nothing queued, nothing written, and neither file grew.
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(a->UsedBlocks(), 10u);
  EXPECT_EQ(b->UsedBlocks(), 4u);
  EXPECT_EQ(static_cast<TnxBaseWin32File*>(a)->QueuedWrites(), 0);
  EXPECT_EQ(fs_.writeCount(), 0u);
  // Every block is checked before the first is committed: the holder's
  // image never took the refused commit's bytes (and is still its own
  // memory, checked by the sanitizer build).
  EXPECT_EQ(holder[16], 0x45);
  // The committed image went, and the block is read again from disk.
  EXPECT_EQ(committedByte(a, 5), 0x45);  // read again from disk
  EXPECT_EQ(committedByte(b, 3), 0x43);
  holderPin.Release();
  trans->Rollback();
  EXPECT_TRUE(trans->Done());
  EXPECT_EQ(committedByte(a, 5), 0x45);
}

// Table files with one damaged value, made by the table kit.
class DamagedTableTest : public nxtest::TableTest {
 protected:
  // A table of 100 static records (value v in the first 4 bytes), committed
  // and closed.
  void makeTable() {
    // Creates the table, adds 100 records holding 0 to 99 in their first 4 bytes, commits and
    // closes it, so each test starts from the file on disk.
    nxtest::Table& t = createTable(nxtest::newDictionary(96));
    TnxOwned<TestTransaction> trans(newTransaction());
    for (std::uint32_t v = 0; v < 100; ++v) add(t, trans.get(), v);
    trans->Commit();
    closeAll();
    tables_.clear();
  }
  TnxRefNr add(nxtest::Table& t, TnxBaseTransaction* aTrans, std::uint32_t aValue) {
    // Each record buffer is 4 bytes longer than breRecordLength, with the value in the first 4
    // bytes.
    std::vector<std::uint8_t> r(t.records->breRecordLength + 4, 0);
    nxsePutU32(r.data(), aValue);
    TnxRefNr refNr = 0;
    t.records->AddRecord(aTrans, refNr, r.data());
    return refNr;
  }
  std::vector<std::pair<TnxRefNr, std::uint32_t>> values(nxtest::Table& t) {
    std::vector<std::pair<TnxRefNr, std::uint32_t>> result;
    TnxRefNr refNr = 0;
    PnxRecordBuffer data = nullptr;
    // Collects each record's number and first 4 bytes, in iteration order, and continues to the
    // end.
    auto it = [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
      result.emplace_back(aRefNr, nxseGetU32(aRecord));
      return rirContinue;
    };
    t.records->Iterate(nullptr, refNr, &data, it, nullptr, nullptr, false, false);
    return result;
  }
  void reopen() {
    // Closing every table also clears the list, so the next openExisting reads the file from disk
    // again.
    closeAll();
    tables_.clear();
  }
};

TEST_F(DamagedTableTest, ACommitRefusedHalfWayLeavesNothingCommittedOrQueued) {
  // Block 0 carries a foreign owner ID: reads go well, the commit that
  // writes block 0 refuses it. The blocks changed before block 0 must not
  // be committed or queued either.
  makeTable();
  std::vector<std::uint8_t> image = disk();
  // The last 4 bytes of block 0 hold its owner ID, and the test writes a foreign one there.
  nxsePutI32(image.data() + 4092, 0x12345678);
  putDisk(image);
  // The refusal must hold both when the commit adds new blocks and when it only changes existing
  // ones.
  for (bool allocates : {true, false}) {
    SCOPED_TRACE(allocates ? "new blocks" : "changed blocks only");
    nxtest::Table& t = openExisting();
    const auto before = values(t);
    ASSERT_EQ(before.size(), 100u);
    {
      TnxOwned<TestTransaction> trans(newTransaction());
      std::vector<std::uint8_t> changed(t.records->breRecordLength + 4, 0), old(changed.size());
      nxsePutU32(changed.data(), 777);
      // Updates the first record to 777; with allocates, 60 more records also need new blocks.
      t.records->UpdateRecord(trans.get(), before[0].first, changed.data(), old.data());
      if (allocates)
        for (std::uint32_t v = 1000; v < 1060; ++v) add(t, trans.get(), v);
      // The commit fails on block 0's owner ID with code 8962, after it has already reached blocks
      // changed earlier.
      nxtest::expectFailsWith(8962, "Expected BlockOwnerID", [&] { trans->Commit(); });
      trans->Rollback();
      EXPECT_TRUE(trans->Done());
    }
    // The values and the disk bytes are as before the commit, even after the file is closed.
    EXPECT_EQ(values(t), before);
    reopen();  // closes the file: nothing may be queued
    EXPECT_EQ(disk(), image);
    EXPECT_EQ(values(openExisting()), before);
    reopen();
  }
}

TEST_F(DamagedTableTest, AnEngineBlockIsCheckedWhenRead) {
  // A record data block carries an owner ID above every ID the dictionary
  // handed out. The first read fails, not the next commit.
  makeTable();
  std::int32_t recordsID = 0;
  {
    nxtest::Table& t = openExisting();
    // The record engine's ID is the owner ID that its data blocks carry in their last 4 bytes.
    recordsID = t.dict->RecordDescriptor()->ID();
    reopen();
  }
  std::vector<std::uint8_t> image = disk();
  bool damaged = false;
  // Damages the first data block after the header that the record engine owns.
  for (std::size_t at = 4096; at + 4096 <= image.size() && !damaged; at += 4096)
    if (nxseGetI32(image.data() + at + 4092) == recordsID) {
      // 0x12345678 is 305419896 in decimal, the number the expected message reports.
      nxsePutI32(image.data() + at + 4092, 0x12345678);
      damaged = true;
    }
  ASSERT_TRUE(damaged);
  putDisk(image);
  uncheckedFiles_.insert("/db/t.nx1");
  // The failure comes from the first read through openExisting, not from a later commit.
  nxtest::expectFailsWith(8962, "but found 305419896", [&] { values(openExisting()); });
}

TEST_F(DamagedTableTest, StoredDictionaryItemIDsBeyondItsCounterAreRefusedAtOpen) {
  // Item IDs own blocks: an ID the counter never handed out, or one of the
  // owner IDs the file keeps for its own maps, is damage found at open,
  // before any block is written.
  const struct {
    const char* name;
    // true lowers the dictionary's counter to one below the record engine's ID.
    bool lowerCounter;       // the counter falls below the record engine's ID
    std::int32_t recordsID;  // else the record engine takes this ID (counter at the top)
  } cases[] = {
      {"counter below an item", true, 0},
      {"item on the overflow owner", false, 0x7FFFFFFE},
      {"item on the free-map owner", false, 0x7FFFFFFF},
  };
  makeTable();
  const std::vector<std::uint8_t> intact = disk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    putDisk(intact);
    {
      nxtest::Table& t = openExisting();
      TnxOwned<TestTransaction> trans(newTransaction());
      if (c.lowerCounter) {
        // With the counter below the engine's ID, that ID is one the counter never handed out.
        t.dict->SetCurrentID(t.dict->RecordDescriptor()->ID() - 1);
      } else {
        // Raising the counter to its top leaves only the two reserved owner IDs as damage.
        t.dict->SetCurrentID(0x7FFFFFFF);
        t.dict->RecordDescriptor()->SetID(c.recordsID);
      }
      // The damaged dictionary is written and committed, then the file is closed.
      t.dict->WriteToFile(t.stream.get(), trans.get(), 47501);
      trans->Commit();
      reopen();
    }
    const std::vector<std::uint8_t> image = disk();
    uncheckedFiles_.insert("/db/t.nx1");
    // The next open refuses the dictionary with code 8962 and "beyond its counter", before it
    // writes any block.
    nxtest::expectFailsWith(8962, "beyond its counter", [&] { openExisting(); });
    reopen();
    // The failed open leaves the file bytes exactly as committed.
    EXPECT_EQ(disk(), image);
  }
}

TEST_F(DamagedTableTest, AUsedBlockCountBeyondTheFileIsRefusedAtOpen) {
  makeTable();
  const std::vector<std::uint8_t> image = disk();
  const auto blocks = static_cast<std::uint32_t>(image.size() / 4096);
  const struct {
    std::uint32_t used;
    std::size_t extra;  // bytes after the last whole block
    TnxResult refused;  // 0: opens
  } cases[] = {
      {blocks, 0, 0},          {blocks - 1, 0, 0},        {2, 0, 0},             {blocks + 1, 100, 0},
      {blocks + 1, 0, 8962},   {blocks + 2, 100, 8962},   {1048581, 0, 8962},    {0, 0, 8961},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    std::vector<std::uint8_t> damaged = image;
    damaged.resize(image.size() + c.extra, 0);
    // The used block count is stored at byte 32 of block 0.
    nxsePutU32(damaged.data() + 32, c.used);
    putDisk(damaged);
    if (c.refused == 0) {
      openTable("/db/t.nx1");
    } else {
      nxtest::expectFails(c.refused, [&] { openTable("/db/t.nx1"); });
    }
    reopen();
    // Neither a refused nor an accepted open changes the file.
    EXPECT_EQ(disk(), damaged);
  }
}

TEST_F(DamagedTableTest, AStoredLSNAtTheLimitIsDamage) {
  makeTable();
  const std::vector<std::uint8_t> image = disk();
  for (TnxBlockNumber block : {0u, 2u}) {
    SCOPED_TRACE(block);
    // The limit, the largest signed value and all ones are each refused, whether they sit in the
    // header or in a data block.
    for (std::uint64_t lsn : {std::uint64_t{1} << 62, std::uint64_t{0x7FFFFFFFFFFFFFFF}, ~std::uint64_t{0}}) {
      std::vector<std::uint8_t> damaged = image;
      // The block's LSN is stored at byte 8 of its header.
      std::memcpy(damaged.data() + block * 4096 + 8, &lsn, 8);
      putDisk(damaged);
      nxtest::expectFailsWith(8962, "LSN", [&] { values(openExisting()); });
      reopen();
    }
  }
  // Just below the limit is a sound LSN.
  std::vector<std::uint8_t> high = image;
  // Five below the limit is accepted, and opening the table raises the manager's counter to that
  // LSN.
  const std::uint64_t lsn = (std::uint64_t{1} << 62) - 5;
  std::memcpy(high.data() + 8, &lsn, 8);
  putDisk(high, "/db/t.nx1", true);
  EXPECT_EQ(values(openExisting()).size(), 100u);
  EXPECT_EQ(manager_->CurrentLSN(), lsn);
}

}  // namespace
