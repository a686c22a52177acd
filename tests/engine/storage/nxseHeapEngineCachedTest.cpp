// The heap: data and management blocks, placement, split allocation,
// freeing blocks and trailing management blocks, the directory against the
// data blocks under random traffic, reload after a rollback, and damaged
// management chains.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "nxExpectCode.h"
#include "nxseTableTestSupport.h"

namespace {

using namespace nxtest;

// A BLOB-style handler: data blocks are not chained; the first management
// block sits in a 4-byte "Blob" section (which the file checker reads).
class TestHeapHandler : public TnxHeapHeaderHandler {
 public:
  using TnxHeapHeaderHandler::TnxHeapHeaderHandler;
  // Counts each link so tests can check that a new data block was linked exactly once; when
  // failLink is set it throws before counting, which lets ALinkThatFailsGivesTheNewBlockBack check
  // that the new block is given back.
  void LinkDataBlock(TnxBaseTransaction*, TnxBaseFileHeaderAccess*, PnxBlock aBlock) override {
    if (failLink) throw EnxBaseHeapEngineException(12289, u"link refused", {});
    ++linked;
    (void)aBlock;
  }
  // Counted so the freeing tests can check that an unlink happens only when a block loses its last
  // segment, not on every free.
  void UnlinkDataBlock(TnxBaseTransaction*, TnxBaseFileHeaderAccess*, PnxBlock) override { ++unlinked; }
  // Reads the first management block number from the header at hhhHeaderSection; 0 means there is
  // none, which is how firstManagement and the tests read the same bytes.
  TnxBlockNumber GetFirstManagementBlock(TnxBaseFileHeaderAccess* aHeader) override {
    return nxseGetU32(aHeader->Header + hhhHeaderSection);
  }
  // The write side of GetFirstManagementBlock, into the same four header bytes.
  void SetFirstManagementBlock(TnxBaseFileHeaderAccess* aHeader, TnxBlockNumber aBlockNumber) override {
    nxsePutU32(aHeader->Header + hhhHeaderSection, aBlockNumber);
  }
  // Start at zero with every handler, and open() makes a new handler, so the counts cover only
  // calls since the last open.
  int linked = 0, unlinked = 0;
  bool failLink = false;
};

class HeapTest : public TableTest {
 public:
  // Registers the "Blob" header section and zeroes it in a committed transaction before the heap
  // exists, so the heap's first read of the first management block sees 0, an empty heap.
  void SetUp() override {
    TableTest::SetUp();
    descriptor_.reset(platform::create<TnxBaseHeapDescriptor>(nullptr));
    descriptor_->SetID(6);
    descriptor_->AddBlockHeapDescriptor()->SetID(7);
    TnxOwned<TestTransaction> trans(newTransaction());
    file_ = newFile(trans.get());
    file_->SetMaxID(100);
    main_.reset(platform::create<TnxBlockAccess>(file_, nullptr, u"t", 0));
    access_.reset(platform::create<TnxBlockAccess>(file_, main_.get(), u"t", 5));
    {
      // The inner block ends the header access before the transaction commits.
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
      section_ = header->RegisterHeaderSection(u"Blob", 4, true, false);
      nxsePutU32(header->Header + section_, 0);
    }
    trans->Commit();
    // Opened only after the commit, so the engine starts from the committed header.
    open();
    // The "Blob" section holds raw heap segments, no BLOB roots: the tests
    // run the checker themselves where the file is meant to be whole.
    uncheckedFiles_.insert("/db/t.nx1");
  }
  // Releases in reverse order of construction: the heap was created over access_, and access_ over
  // main_.
  void TearDown() override {
    heap_.reset();
    access_.reset();
    main_.reset();
    descriptor_.reset();
    TableTest::TearDown();
  }
  // Each call makes a new handler, which the heap owns, and a new engine, so reopening drops the
  // in-memory directory and the handler counters; a test that reopens sees only what is in the
  // file.
  void open() {
    handler_ = platform::create<TestHeapHandler>(section_);
    heap_.reset(platform::objectAs<TnxCachedHeapEngine>(
        TnxBaseHeapEngine::CreateEngine(descriptor_.get(), access_.get(), handler_)));
  }
  TnxCachedHeapEngine* heap() { return heap_.get(); }
  // The block heap engine is cast to the nonfragmenting type for VerifyBlock and GetFreespace,
  // which the directory check calls on raw data blocks.
  TnxNonfragmentingBlockHeapEngine* blockHeap() {
    return platform::objectAs<TnxNonfragmentingBlockHeapEngine>(heap()->bheBlockHeapEngine.get());
  }

  // Segments look like BLOB data roots (tag 4), as the file checker reads
  // the segments of a "Blob" heap as BLOB trees.
  static std::vector<std::uint8_t> pattern(std::uint32_t aSize, std::uint8_t aFill) {
    // For example, pattern(3, 9) is {4, 9, 9}; a size of 0 gives an empty vector, with no tag byte
    // written.
    std::vector<std::uint8_t> bytes(aSize, aFill);
    if (aSize) bytes[0] = 4;
    return bytes;
  }
  // Allocates one piece; the result is 0 when no segment can hold the size, as the 4061-byte case
  // shows.
  TnxHeapRef alloc(TnxBaseTransaction* aTrans, std::uint32_t aSize, std::uint8_t aFill) {
    std::vector<std::uint8_t> bytes = pattern(aSize, aFill);
    const TnxHeapPiece pieces[] = {{bytes.data(), aSize}};
    return heap()->AllocSegment(aTrans, pieces);
  }
  // Copies the segment out through a read-only pin and releases it; when nxGetPinnedSegment
  // throws, nothing is copied and expectCode sees the error.
  std::vector<std::uint8_t> read(TnxBaseTransaction* aTrans, TnxHeapRef aRef) {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    std::uint8_t* p = nxGetPinnedSegment(*heap(), aTrans, aRef, false, size, pin);
    std::vector<std::uint8_t> result(p, p + size);
    pin.Release();
    return result;
  }
  // Pins the segment for writing only to get its block, then frees it by segment number, passing
  // only the low 16 bits of the segment part of the reference.
  void free(TnxBaseTransaction* aTrans, TnxHeapRef aRef) {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    nxGetPinnedSegment(*heap(), aTrans, aRef, true, size, pin);
    heap()->bheBlockHeapEngine->FreeSegment(pin.Block(), nxHeapRefSegment(aRef) & 0xFFFF);
    pin.Release();
  }
  // Reads the header directly rather than through the handler, so it shows what is stored in the
  // file as aTrans sees it.
  TnxBlockNumber firstManagement(TnxBaseTransaction* aTrans) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(aTrans, false));
    return nxseGetU32(header->Header + section_);
  }
  // Every management entry against its data block, and the in-memory copy
  // against the blocks.
  void expectDirectoryMatchesBlocks(TnxBaseTransaction* aTrans) {
    // Walks the management chain from the header: each block must start with "NXHM", has its entry
    // count at offset 20, the next block at 16, and 6-byte entries from 22 (block number, then
    // free space two bytes after the next four); entry 2, for example, has its block at 34 and its
    // free space at 38.
    TnxBlockNumber m = firstManagement(aTrans);
    std::map<TnxBlockNumber, std::uint16_t> listed;
    std::size_t index = 0;
    while (m != 0) {
      PnxBlock block = nullptr;
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) {
        return access_->GetBlock(aTrans, m, false, r, heap()->bseID);
      });
      block = blockPin.Block();
      // ASSERTs here return only from this helper, so a broken chain stops the walk but not the
      // test.
      ASSERT_EQ(std::memcmp(block, "NXHM", 4), 0);
      const std::uint32_t count = nxseGetU16(block + 20);
      // The in-memory copy must hold the chain's blocks in the same order, with the same entry
      // counts.
      ASSERT_LT(index, heap()->heManagmentBlocks.size());
      EXPECT_EQ(heap()->heManagmentBlocks[index].hmpiBlockNumber, m);
      EXPECT_EQ(heap()->heManagmentBlocks[index].hmpiBlockInfos.size(), count);
      // The map is keyed by block number, so an entry listed twice collapses to one and the size
      // comparisons with the two indexes below then fail.
      for (std::uint32_t i = 0; i < count; ++i) listed[nxseGetU32(block + 22 + 6 * i)] = nxseGetU16(block + 26 + 6 * i);
      // The next link is read before the pin is released, since the block pointer is not used
      // after Release.
      const TnxBlockNumber next = nxseGetU32(block + 16);
      blockPin.Release();
      m = next;
      ++index;
    }
    EXPECT_EQ(index, heap()->heManagmentBlocks.size());
    EXPECT_EQ(listed.size(), heap()->heByBlockNumber.size());
    EXPECT_EQ(listed.size(), heap()->heByFreeSpace.size());
    // Every data block of the heap: listed exactly when it has room.
    const std::uint32_t used = file_->UsedBlocksFor(aTrans);
    std::size_t dataBlocks = 0;
    for (TnxBlockNumber n = 1; n < used; ++n) {
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file_, aTrans, n, false, r); });
      PnxBlock block = blockPin.Block();
      // Only blocks tagged "NXHD" count as data blocks; management and other blocks are skipped.
      if (std::memcmp(block, "NXHD", 4) == 0) {
        ++dataBlocks;
        blockHeap()->VerifyBlock(block, false);
        const std::uint16_t free = blockHeap()->GetFreespace(block);
        // The live count at offset 16 must be positive: a data block with no segments left should
        // have been freed, not kept.
        const std::uint16_t live = nxseGetU16(block + 16);
        EXPECT_GT(live, 0) << "empty data block " << n;
        // The listing rule: a data block with at least 40 free bytes must be listed with exactly
        // its free space, and one with less must not be listed at all.
        if (free >= 40) {
          EXPECT_EQ(listed.count(n), 1u) << "block " << n << " with " << free << " free is not listed";
          if (listed.count(n)) {
            EXPECT_EQ(listed[n], free) << "block " << n;
          }
        } else {
          EXPECT_EQ(listed.count(n), 0u) << "block " << n;
        }
      }
      blockPin.Release();
    }
    // Every listed entry must name a distinct data block, so there can be no more entries than
    // data blocks.
    EXPECT_LE(listed.size(), dataBlocks);
  }

  TnxOwned<TnxBaseHeapDescriptor> descriptor_;
  TnxBaseFile* file_ = nullptr;
  TnxOwned<TnxBlockAccess> main_;
  TnxOwned<TnxBlockAccess> access_;
  std::uint16_t section_ = 0;
  TestHeapHandler* handler_ = nullptr;  // owned by the heap
  TnxOwned<TnxCachedHeapEngine> heap_;
};

TEST_F(HeapTest, GeometryFollowsTheUsableBlockSize) {
  // Entries are 6 bytes after a 22-byte header: 22 + 6 * 678 = 4090 fits in 4092 usable bytes, 679
  // entries would need 4096.
  EXPECT_EQ(heap()->heMaxEntries, 678);  // 4092 usable bytes
  EXPECT_EQ(heap()->bheBlockHeapEngine->MaxSegmentSize(), 4060);
  EXPECT_EQ(heap()->bheHeapRefMask, 0xFFFFFFFF0000FFFFull);
  // 4096 usable bytes (a version 1 file without encryption).
  TnxOwned<TnxBaseFile> other(TnxBaseFile::Alloc(true, u"/db/other.nx1", manager_));
  other->SetBlockSizeBytes(4096);
  other->SetVadurVersion(47004);
  TnxOwned<TnxBlockAccess> access(platform::create<TnxBlockAccess>(other.get(), nullptr, u"o", 0));
  TnxOwned<TnxCachedHeapEngine> wide(platform::objectAs<TnxCachedHeapEngine>(TnxBaseHeapEngine::CreateEngine(
      descriptor_.get(), access.get(), platform::create<TestHeapHandler>(std::uint16_t{0}))));
  // With 4096 usable bytes, 22 + 6 * 679 = 4096 fits exactly, so one more entry than above; the
  // largest segment grows by the same 4 bytes, from 4060 to 4064.
  EXPECT_EQ(wide->heMaxEntries, 679);
  EXPECT_EQ(wide->bheBlockHeapEngine->MaxSegmentSize(), 4064);
  // No bits are cleared here, unlike the 4092-byte case, where bits 16 to 31 are masked out.
  EXPECT_EQ(wide->bheHeapRefMask, ~TnxHeapRef{0});
}

TEST_F(HeapTest, DescriptorsAndNamesAreChecked) {
  TnxBaseHeapEngine::CheckValidBaseFromDescriptor(descriptor_.get());
  // An unknown engine name is refused by the check and, below, by CreateEngine with the same code.
  descriptor_->SetHeapEngine(u"Mystery");
  expectCode([&] { TnxBaseHeapEngine::CheckValidBaseFromDescriptor(descriptor_.get()); }, 15503,
             u"Unknown Heap engine: \"Mystery\"");
  expectCode(
      [&] {
        TnxBaseHeapEngine::CreateEngine(descriptor_.get(), access_.get(),
                                        platform::create<TestHeapHandler>(std::uint16_t{0}));
      },
      15503);
  // The known name is set back first, so the next check fails only because the block heap
  // descriptor is missing.
  descriptor_->SetHeapEngine(u"nx1xDefault");
  descriptor_->RemoveBlockHeapDescriptor();
  expectCode([&] { TnxBaseHeapEngine::CheckValidBaseFromDescriptor(descriptor_.get()); }, 10004,
             u"A block heap descriptor is required");
}

// The first segment has to create a data block, link it once and start a management block that
// lists it.
TEST_F(HeapTest, TheFirstSegmentMakesADataBlockAndListsIt) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef ref = alloc(trans.get(), 100, 7);
  ASSERT_NE(ref, 0u);
  // The first segment in a new block has number 1.
  EXPECT_EQ(nxHeapRefSegment(ref), 1u);
  EXPECT_EQ(handler_->linked, 1);
  const TnxBlockNumber management = firstManagement(trans.get());
  ASSERT_NE(management, 0u);
  ASSERT_EQ(heap()->heManagmentBlocks.size(), 1u);
  ASSERT_EQ(heap()->heManagmentBlocks[0].hmpiBlockInfos.size(), 1u);
  EXPECT_EQ(heap()->heManagmentBlocks[0].hmpiBlockInfos[0].hdbiBlockNumber, nxHeapRefBlock(ref));
  EXPECT_EQ(read(trans.get(), ref), pattern(100, 7));
  // The next small segment goes to the same block.
  EXPECT_EQ(nxHeapRefBlock(alloc(trans.get(), 50, 8)), nxHeapRefBlock(ref));
  expectDirectoryMatchesBlocks(trans.get());
  trans->Commit();
  const std::vector<std::uint8_t> d = disk();
  // Block n of the committed image starts at n * 4096; block 3, for example, starts at byte 12288.
  const std::uint8_t* data = d.data() + std::size_t{nxHeapRefBlock(ref)} * 4096;
  EXPECT_EQ(std::memcmp(data, "NXHD", 4), 0);
  // The last four bytes of a data block hold the heap's ID, the 6 set in SetUp.
  EXPECT_EQ(nxseGetI32(data + 4092), 6);  // the heap's ID
  const std::uint8_t* m = d.data() + std::size_t{management} * 4096;
  EXPECT_EQ(std::memcmp(m, "NXHM", 4), 0);
  EXPECT_EQ(nxseGetU16(m + 20), 1);
  EXPECT_EQ(nxseGetU32(m + 22), nxHeapRefBlock(ref));
  EXPECT_EQ(checkFile(), "");
}

// 4030 bytes leave less than the listing threshold free, so the block is never listed and no
// management block is made; the header stays 0.
TEST_F(HeapTest, AFirstSegmentThatLeavesLittleRoomMakesNoManagementBlock) {
  TnxOwned<TestTransaction> trans(newTransaction());
  ASSERT_NE(alloc(trans.get(), 4060 - 30, 1), 0u);
  EXPECT_EQ(firstManagement(trans.get()), 0u);
  EXPECT_TRUE(heap()->heManagmentBlocks.empty());
  // Too big for any segment.
  EXPECT_EQ(alloc(trans.get(), 4061, 1), 0u);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Both 300-byte segments share one block; freeing a leaves it live, freeing b empties it, and then
// the block is unlinked and the emptied management block goes too.
TEST_F(HeapTest, FreeingTheLastSegmentFreesTheBlockAndTheEmptyManagementBlock) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef a = alloc(trans.get(), 300, 1);
  const TnxHeapRef b = alloc(trans.get(), 300, 2);
  trans->Commit();
  trans.reset(newTransaction());
  free(trans.get(), a);
  EXPECT_EQ(handler_->unlinked, 0);
  free(trans.get(), b);
  EXPECT_EQ(handler_->unlinked, 1);
  EXPECT_EQ(firstManagement(trans.get()), 0u);
  EXPECT_TRUE(heap()->heManagmentBlocks.empty());
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
  // Freed blocks are reused.
  trans.reset(newTransaction());
  // The count is taken before the new allocation so the check below can show that it reused a
  // freed block instead of growing the file.
  const std::uint32_t used = file_->UsedBlocks();
  alloc(trans.get(), 10, 3);
  EXPECT_EQ(file_->TransUsedBlocks(), used);
  trans->Commit();
}

TEST_F(HeapTest, SplitAllocationTakesTheRoomThereIsUnlessNotAllowed) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef first = alloc(trans.get(), 3000, 1);
  // The free space recorded for the first block is the room a split allocation may take there.
  const std::uint16_t room = heap()->heManagmentBlocks[0].hmpiBlockInfos[0].hdbiFreeSpace;
  std::vector<std::uint8_t> data(2000, 9);
  const TnxHeapPiece pieces[] = {{"\x04", 1}, {data.data(), 2000}};
  std::uint16_t size = 0;
  // 1 + 2000 bytes cannot fit beside the 3000-byte segment, so with these arguments the piece is
  // cut to the room that block has, and size reports how much was stored.
  const TnxHeapRef split = heap()->AllocSegmentEx(trans.get(), pieces, 2, size, 0, 1, false);
  EXPECT_EQ(nxHeapRefBlock(split), nxHeapRefBlock(first));
  EXPECT_EQ(size, room);
  // The stored bytes are the header piece's 4 followed by 9s, cut to the room available.
  std::vector<std::uint8_t> expected(room, 9);
  expected[0] = 4;
  EXPECT_EQ(read(trans.get(), split), expected);
  // Items: a whole number of 12-byte items after a 1-byte header, in a new
  // block when not allowed to split.
  std::vector<std::uint8_t> items(12 * 400, 5);
  const TnxHeapPiece list[] = {{"\x04", 1}, {items.data(), 12 * 400}};
  const TnxHeapRef whole = heap()->AllocSegmentEx(trans.get(), list, 13, size, 1, 12, true);
  EXPECT_NE(nxHeapRefBlock(whole), nxHeapRefBlock(first));
  // 1 + 12 * 338 = 4057 fits the 4060-byte maximum, while 339 items would need 4069, so 338 whole
  // items are stored and none is cut.
  EXPECT_EQ(size, 1 + 12 * 338);  // as many items as an empty block holds
  expectDirectoryMatchesBlocks(trans.get());
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(HeapTest, ResizingGrowsInPlaceOrMovesKeepingTheBytes) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef a = alloc(trans.get(), 100, 1);
  const TnxHeapRef b = alloc(trans.get(), 3000, 2);
  std::uint16_t size = 0, got = 0;
  TnxPinnedBlock pin;
  // The pin is held across ReAllocSegmentEx, which takes the block pointer and segment number
  // rather than the reference.
  nxGetPinnedSegment(*heap(), trans.get(), a, true, size, pin);
  std::vector<std::uint8_t> more(2000, 3);
  // A null piece of 100 keeps the segment's first 100 bytes as they are; 2000 new bytes follow,
  // 2100 in all.
  const TnxHeapPiece pieces[] = {{nullptr, 100}, {more.data(), 2000}};
  const TnxHeapRef moved =
      heap()->ReAllocSegmentEx(trans.get(), pin.Block(), nxHeapRefSegment(a), pieces, 100, got, 0, 1, false);
  pin.Release();
  EXPECT_EQ(got, 2100);
  // 2100 bytes cannot fit beside b's 3000 in the old block, so the segment moves and gets a new
  // reference.
  EXPECT_NE(nxHeapRefBlock(moved), nxHeapRefBlock(a));
  std::vector<std::uint8_t> expected(2100, 3);
  std::fill(expected.begin(), expected.begin() + 100, std::uint8_t{1});
  expected[0] = 4;
  EXPECT_EQ(read(trans.get(), moved), expected);
  // After the move, the old reference is refused with an error instead of reading stale bytes.
  expectCode([&] { read(trans.get(), a); }, 15493);
  EXPECT_EQ(read(trans.get(), b), pattern(3000, 2));
  expectDirectoryMatchesBlocks(trans.get());
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(HeapTest, ManyListedBlocksFillAManagementBlockAndStartAnother) {
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxHeapRef> refs;
  // 2100 bytes leave about 1950 free: every segment needs a block of its own.
  for (int i = 0; i < 679; ++i) refs.push_back(alloc(trans.get(), 2100, static_cast<std::uint8_t>(i)));
  ASSERT_EQ(heap()->heManagmentBlocks.size(), 2u);
  EXPECT_EQ(heap()->heManagmentBlocks[0].hmpiBlockInfos.size(), 678u);
  EXPECT_EQ(heap()->heManagmentBlocks[1].hmpiBlockInfos.size(), 1u);
  EXPECT_EQ(heap()->heFirstNonFullIndex, 1);
  // An entry leaves the first block: it is filled again first.
  free(trans.get(), refs[5]);
  EXPECT_EQ(heap()->heFirstNonFullIndex, 0);
  alloc(trans.get(), 2100, 1);
  EXPECT_EQ(heap()->heManagmentBlocks[0].hmpiBlockInfos.size(), 678u);
  EXPECT_EQ(heap()->heManagmentBlocks[1].hmpiBlockInfos.size(), 1u);
  // The last block's only entry goes: the second management block is dropped.
  free(trans.get(), refs[678]);
  EXPECT_EQ(heap()->heManagmentBlocks.size(), 1u);
  expectDirectoryMatchesBlocks(trans.get());
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(HeapTest, RollbackDropsTheCopyAndTheNextCallReloadsIt) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef kept = alloc(trans.get(), 200, 1);
  trans->Commit();
  trans.reset(newTransaction());
  for (int i = 0; i < 5; ++i) alloc(trans.get(), 2500, 2);
  EXPECT_GE(heap()->heByBlockNumber.size(), 5u);
  // The transaction is rolled back first, then the heap, which drops its in-memory directory
  // instead of trying to undo it.
  trans->Rollback();
  heap()->Rollback(trans.get());
  EXPECT_FALSE(heap()->heManagmentBlocksLoaded);
  trans.reset(newTransaction());
  // The reloaded directory lists only the committed block, so the small segment joins kept's block
  // and the five rolled-back blocks are not listed.
  const TnxHeapRef next = alloc(trans.get(), 100, 3);
  EXPECT_EQ(nxHeapRefBlock(next), nxHeapRefBlock(kept));
  EXPECT_EQ(heap()->heByBlockNumber.size(), 1u);
  expectDirectoryMatchesBlocks(trans.get());
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Within a read-reuse scope the reads of one block by one transaction share
// one fetch; a change through the heap, or another transaction, fetches
// again, and every read sees the bytes its transaction sees.
TEST_F(HeapTest, ReadsOfOneBlockInAReuseScopeShareOneFetch) {
  TnxOwned<TestTransaction> trans(newTransaction());
  // Three 100-byte segments share one block, so the reads below all hit the same block.
  const TnxHeapRef refs[] = {alloc(trans.get(), 100, 1), alloc(trans.get(), 100, 2), alloc(trans.get(), 100, 3)};
  for (const TnxHeapRef ref : refs) ASSERT_EQ(nxHeapRefBlock(ref), nxHeapRefBlock(refs[0]));
  trans->Commit();
  trans.reset(newTransaction());
  TnxOwned<TestTransaction> other(newTransaction());
  // Counts how many block fetches the heap records while aReads runs.
  const auto fetchesOf = [&](const std::function<void()>& aReads) {
    const std::uint64_t before = heap()->heSegmentBlockFetches;
    aReads();
    return heap()->heSegmentBlockFetches - before;
  };
  const auto readAll = [&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read(trans.get(), refs[i]), pattern(100, std::uint8_t(i + 1)));
  };
  // Outside a scope each of the three reads fetches the block.
  EXPECT_EQ(fetchesOf(readAll), 3u);
  {
    TnxHeapReadReuse scope;
    // In the scope, six reads of one block by one transaction share a single fetch.
    EXPECT_EQ(fetchesOf([&] { readAll(), readAll(); }), 1u);
    // Another transaction's read fetches its own image.
    EXPECT_EQ(fetchesOf([&] { EXPECT_EQ(read(other.get(), refs[1]), pattern(100, 2)); }), 1u);
    // A change: the transaction's next read sees it.
    EXPECT_EQ(fetchesOf([&] { readAll(); }), 1u);
    {
      std::uint16_t size = 0;
      TnxPinnedBlock pin;
      // The writable pin changes byte 1 in place; the pin ends at the closing brace.
      std::uint8_t* bytes = nxGetPinnedSegment(*heap(), trans.get(), refs[0], true, size, pin);
      bytes[1] = 0x77;
    }
    std::vector<std::uint8_t> changed = pattern(100, 1);
    changed[1] = 0x77;
    // The changing transaction fetches again and sees its change, while the other transaction
    // below still sees the committed bytes.
    EXPECT_EQ(fetchesOf([&] { EXPECT_EQ(read(trans.get(), refs[0]), changed); }), 1u);
    EXPECT_EQ(fetchesOf([&] { EXPECT_EQ(read(other.get(), refs[0]), pattern(100, 1)); }), 1u);
  }
  // Once the scope has ended, a single read fetches again.
  EXPECT_EQ(fetchesOf([&] { EXPECT_EQ(read(trans.get(), refs[2]), pattern(100, 3)); }), 1u);
  other->Rollback();
  trans->Rollback();
  // The heap is rolled back too, so its in-memory directory does not keep the three allocations.
  heap()->Rollback(trans.get());
}

// A reference is read only when its block lies within the file as the
// reader sees it: a transaction sees the blocks it added, a reader outside
// it does not; block 0 and blocks past the end are refused before anything
// is fetched.
TEST_F(HeapTest, ReadsOutsideTheFileAsTheReaderSeesItAreRefused) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef added = alloc(trans.get(), 300, 7);
  const TnxBlockNumber block = nxHeapRefBlock(added), end = file_->UsedBlocksFor(trans.get());
  // The new block lies at or past the file's end as a reader outside the transaction sees it,
  // which is what the first case depends on.
  ASSERT_GE(block, file_->UsedBlocksFor(nullptr));
  EXPECT_EQ(read(trans.get(), added), pattern(300, 7));
  struct Case {
    const char* what;
    bool inTransaction;
    TnxBlockNumber block;
  };
  const Case cases[] = {
      {"the added block outside the transaction", false, block},
      {"block 0 in the transaction", true, 0},
      {"block 0 outside it", false, 0},
      {"past the end in the transaction", true, end},
      {"far past the end outside it", false, end + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Remembers whether the block was already cached, so the check below can show that a refused
    // read did not bring it into the cache.
    const bool cachedBefore = manager_->bmFindBlockNoWait(file_, c.block) != nullptr;
    // Each case asks for segment 1 of its block, and each must fail with the same code.
    nxtest::expectCode([&] { read(c.inTransaction ? trans.get() : nullptr, nxMakeHeapRef(c.block, 1)); }, 15409);
    if (!cachedBefore) {
      EXPECT_EQ(manager_->bmFindBlockNoWait(file_, c.block), nullptr);
    }
  }
  trans->Commit();
  // After the commit, a reader outside any transaction sees the block.
  EXPECT_EQ(read(nullptr, added), pattern(300, 7));
}

TEST_F(HeapTest, ALinkThatFailsGivesTheNewBlockBack) {
  TnxOwned<TestTransaction> trans(newTransaction());
  alloc(trans.get(), 100, 1);
  // Taken after the first block exists, so the count below measures only the 4000-byte allocation.
  const std::uint32_t used = file_->TransUsedBlocks();
  handler_->failLink = true;
  // 4000 bytes do not fit beside the 100-byte segment, so a new block is taken; the link fails and
  // the allocation throws.
  expectCode([&] { alloc(trans.get(), 4000, 1); }, 12289);
  handler_->failLink = false;
  alloc(trans.get(), 4000, 1);
  // Only one block was added in all, so the block from the failed attempt was given back and
  // reused.
  EXPECT_EQ(file_->TransUsedBlocks(), used + 1);  // the block freed above was reused
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(HeapTest, IncHeapRefAdvancesTheCounterAndNamesTheSameSegment) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxHeapRef ref = alloc(trans.get(), 20, 4);
  TnxHeapRef next = ref;
  // The counter occupies bits 16 to 31; one step adds 65536, and the mask clears it again, so both
  // references read the same bytes.
  heap()->IncHeapRef(next);
  EXPECT_EQ(next, ref + 65536);
  EXPECT_EQ(next & heap()->bheHeapRefMask, ref);
  EXPECT_EQ(read(trans.get(), next), read(trans.get(), ref));
  trans->Commit();
}

// Random allocation, resizing and freeing over many blocks against a map of
// reference to contents; afterwards every "NXHM" entry equals its data
// block's free space, across commits and a rollback, and across nested
// levels rolled back or committed in the middle of a round (the heap keeps
// the blocks it fills pinned between calls: a level's changes must land in
// that level's copies).
TEST_F(HeapTest, RandomTrafficKeepsTheDirectoryEqualToTheBlocks) {
  // A fixed seed makes every run replay the same traffic.
  std::mt19937 rng(424242);
  std::map<TnxHeapRef, std::vector<std::uint8_t>> model;
  // Three size bands of 13 to 52, 13 to 612 and 13 to 4002 bytes, each choice taking a further
  // draw; a band-1 draw of 587, for example, gives 600.
  auto sizeOf = [&] {
    switch (rng() % 3) {
      case 0:
        return static_cast<std::uint32_t>(13 + rng() % 40);
      case 1:
        return static_cast<std::uint32_t>(13 + rng() % 600);
      default:
        return static_cast<std::uint32_t>(13 + rng() % 3990);
    }
  };
  // Rounds with round % 3 of 0 or 1 open a nested level at step 50 and close it at 110, rolled
  // back in rounds 0, 3, 6 and 9 and committed in 1, 4, 7 and 10; rounds 3, 7 and 11 are then
  // rolled back as a whole.
  for (int round = 0; round < 12; ++round) {
    TnxOwned<TestTransaction> trans(newTransaction());
    // before is the snapshot for a whole-round rollback, nestedBefore the one for the nested
    // level.
    const auto before = model;
    auto nestedBefore = model;
    for (int step = 0; step < 150; ++step) {
      if (round % 3 != 2 && step == 50) {
        trans->StartNested(false);
        nestedBefore = model;
      }
      if (round % 3 != 2 && step == 110) {
        if (round % 3 == 0) {
          trans->Rollback();
          heap()->Rollback(trans.get());
          model = nestedBefore;
        } else {
          trans->Commit();
        }
        // After the level closes, every live segment must read back its model bytes, and the
        // directory is reloaded from the blocks before it is compared.
        for (const auto& [ref, bytes] : model) ASSERT_EQ(read(trans.get(), ref), bytes) << "round " << round;
        heap()->LoadManagementBlocks();
        expectDirectoryMatchesBlocks(trans.get());
      }
      const unsigned op = rng() % 10;
      // The model must hold something before a resize or a free can pick a target, so an empty
      // model always allocates.
      if (op < 5 || model.empty()) {
        std::vector<std::uint8_t> v(sizeOf());
        for (auto& x : v) x = static_cast<std::uint8_t>(rng());
        v[0] = 4;
        const TnxHeapPiece pieces[] = {{v.data(), static_cast<std::uint32_t>(v.size())}};
        const TnxHeapRef ref = heap()->AllocSegment(trans.get(), pieces);
        ASSERT_NE(ref, 0u);
        // A new reference may not collide with a live one, or the model would lose a segment.
        ASSERT_EQ(model.count(ref), 0u);
        model[ref] = v;
      } else if (op < 8) {
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        std::vector<std::uint8_t> v = it->second;
        const std::uint32_t size = sizeOf();
        std::uint16_t got = 0, oldSize = 0;
        TnxPinnedBlock pin;
        nxGetPinnedSegment(*heap(), trans.get(), it->first, true, oldSize, pin);
        std::vector<std::uint8_t> tail;
        // Only growth adds random tail bytes; old 100 and new 150 give keep 100 and a tail of 50,
        // old 100 and new 60 give keep 60 and no tail.
        for (std::uint32_t i = static_cast<std::uint32_t>(v.size()); i < size; ++i)
          tail.push_back(static_cast<std::uint8_t>(rng()));
        const std::uint32_t keep = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(v.size()));
        const TnxHeapPiece pieces[] = {{nullptr, keep}, {tail.data(), static_cast<std::uint32_t>(tail.size())}};
        const TnxHeapRef moved =
            heap()->ReAllocSegmentEx(trans.get(), pin.Block(), nxHeapRefSegment(it->first), pieces, 1, got, 0, 1, true);
        pin.Release();
        ASSERT_NE(moved, 0u);
        ASSERT_EQ(got, size);
        v.resize(keep);
        v.insert(v.end(), tail.begin(), tail.end());
        // The old entry is erased before the new one is inserted, since a resize in place can
        // return the same reference and would otherwise fail the uniqueness check.
        model.erase(it);
        ASSERT_EQ(model.count(moved), 0u);
        model[moved] = v;
      } else {
        // Frees a randomly chosen live segment.
        auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
        free(trans.get(), it->first);
        model.erase(it);
      }
    }
    for (const auto& [ref, bytes] : model) ASSERT_EQ(read(trans.get(), ref), bytes);
    // The end-of-round check runs before the commit or rollback, on the state inside the
    // transaction.
    expectDirectoryMatchesBlocks(trans.get());
    if (round % 4 == 3) {
      trans->Rollback();
      heap()->Rollback(trans.get());
      model = before;
    } else {
      trans->Commit();
    }
  }
  TnxOwned<TestTransaction> trans(newTransaction());
  for (const auto& [ref, bytes] : model) ASSERT_EQ(read(trans.get(), ref), bytes);
  // The engine's current transaction is set by hand so the load below reads through this
  // transaction.
  heap()->heCurrentTrans = trans.get();  // reads alone do not load the directory
  heap()->LoadManagementBlocks();
  expectDirectoryMatchesBlocks(trans.get());
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
  // A fresh heap over the same file reads the same directory.
  heap_.reset();
  open();
  heap()->LoadManagementBlocks();
  expectDirectoryMatchesBlocks(nullptr);
}

// ---- Damaged blocks ------------------------------------------------------------------------------

class HeapDamageTest : public HeapTest {
 public:
  // A committed heap with a few blocks; answers the first management block.
  TnxBlockNumber populate() {
    // 2500 bytes leave too little room for a second such segment, so each of the four goes to its
    // own listed block.
    TnxOwned<TestTransaction> trans(newTransaction());
    for (int i = 0; i < 4; ++i) refs_.push_back(alloc(trans.get(), 2500, static_cast<std::uint8_t>(i)));
    trans->Commit();
    // Read without a transaction, so it is the committed first management block.
    return firstManagement(nullptr);
  }
  // Writes raw bytes through the block manager, bypassing the heap, commits, and reopens, so the
  // next call has to load the damaged blocks from the file.
  void patch(TnxBlockNumber aBlock, std::uint32_t aOffset, std::uint32_t aValue, int aWidth) {
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) {
      return manager_->GetBlock(file_, trans.get(), aBlock, true, r);
    });
    PnxBlock block = blockPin.Block();
    if (aWidth == 2)
      nxsePutU16(block + aOffset, static_cast<std::uint16_t>(aValue));
    else
      nxsePutU32(block + aOffset, aValue);
    blockPin.Release();
    trans->Commit();
    heap_.reset();
    open();
  }
  std::vector<TnxHeapRef> refs_;
};

TEST_F(HeapDamageTest, ManagementCountBeyondMaxEntries) {
  const TnxBlockNumber m = populate();
  // A count of 679 is one more than the 678 entries a management block can hold; loading fails and
  // the directory stays not loaded.
  patch(m, 20, 679, 2);
  TnxOwned<TestTransaction> trans(newTransaction());
  expectCode([&] { alloc(trans.get(), 10, 1); }, 8962);
  EXPECT_FALSE(heap()->heManagmentBlocksLoaded);
  trans->Rollback();
}

TEST_F(HeapDamageTest, ManagementChainLoop) {
  const TnxBlockNumber m = populate();
  // The next link now points back to its own block; the load must refuse the loop rather than walk
  // it forever.
  patch(m, 16, m, 4);
  TnxOwned<TestTransaction> trans(newTransaction());
  expectCode([&] { alloc(trans.get(), 10, 1); }, 8962);
  trans->Rollback();
}

TEST_F(HeapDamageTest, ManagementEntryOutsideTheFile) {
  const TnxBlockNumber m = populate();
  // The first entry now names a block far past the file's end.
  patch(m, 22, 100000, 4);
  TnxOwned<TestTransaction> trans(newTransaction());
  expectCode([&] { alloc(trans.get(), 10, 1); }, 8962);
  trans->Rollback();
}

TEST_F(HeapDamageTest, ListedFreeSpaceThatIsNotThere) {
  const TnxBlockNumber m = populate();
  // The first entry claims 4000 free bytes, far more than a block holding 2500 bytes has, and the
  // 3000-byte allocation that picks it must detect the mismatch.
  patch(m, 26, 4000, 2);
  TnxOwned<TestTransaction> trans(newTransaction());
  expectCode([&] { alloc(trans.get(), 3000, 1); }, 8962);
  trans->Rollback();
}

TEST_F(HeapDamageTest, TheCheckerFindsAnEntryThatDiffersFromItsBlock) {
  const TnxBlockNumber m = populate();
  EXPECT_EQ(checkFile(), "");
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file_, trans.get(), m, true, r); });
  PnxBlock block = blockPin.Block();
  // Raises the first entry's listed free space by 4, so it no longer equals its block's real free
  // space.
  nxsePutU16(block + 26, static_cast<std::uint16_t>(nxseGetU16(block + 26) + 4));
  blockPin.Release();
  trans->Commit();
  EXPECT_NE(checkFile().find("listed with"), std::string::npos);
}

TEST_F(HeapDamageTest, DataBlockChecks) {
  populate();
  TnxOwned<TestTransaction> trans(newTransaction());
  // 90000 is past the file's end, so the reference is refused before any block is read.
  expectCode([&] { read(trans.get(), nxMakeHeapRef(90000, 1)); }, 15409, u"Block number is either < 0");
  const TnxBlockNumber m = firstManagement(trans.get());
  // A management block is not a data block, so a reference into it is refused.
  expectCode([&] { read(trans.get(), nxMakeHeapRef(m, 1)); }, 15416, u"is not a valid heap block");
  // Adding 5 changes the segment part of the reference to a segment that block does not hold.
  expectCode([&] { read(trans.get(), refs_[0] + 5); }, 15492);
  // A slot entry pointing into the directory.
  trans->Commit();
  // Sets the two bytes at 4084 of refs_[1]'s block to the value 4084, their own position.
  patch(nxHeapRefBlock(refs_[1]), 4092 - 8, 4092 - 8, 2);
  trans.reset(newTransaction());
  expectCode([&] { read(trans.get(), refs_[1]); }, 8962);
  trans->Rollback();
}

}  // namespace
