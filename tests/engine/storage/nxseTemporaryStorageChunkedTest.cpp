// The chunked temporary storage on a real unnamed file in the system's
// temporary folder.
#include "nxseTemporaryStorageChunked.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "nxExpectCode.h"
#include "nxllBaseLibrary.h"
#include "nxllOwners.h"
#include "plFaultFileSystem.h"

namespace {

class ChunkedTempStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxllBaseLibraryInitialize();
    storage_.reset(platform::create<TnxChunkedTempStorage>(nxString()));
  }
  void TearDown() override {
    storage_.reset();
    nxllBaseLibraryFinalize();
  }
  std::vector<std::uint8_t> block(TnxBlockSizeAll aSize, std::uint8_t aFill) {
    return std::vector<std::uint8_t>(nxBlockBytes(aSize), aFill);
  }

  TnxOwned<TnxChunkedTempStorage> storage_;
};

TEST_F(ChunkedTempStorageTest, FreshStorageIsEmpty) {
  EXPECT_EQ(storage_->Size(), 0);
  EXPECT_EQ(storage_->InUse(), 0);
  EXPECT_TRUE(storage_->HasSpaceFor(nxbs4M));
}

TEST_F(ChunkedTempStorageTest, NumbersAndChunksBySize) {
  auto a = block(nxbs4k, 1), b = block(nxbs4k, 2), c = block(nxbs8k, 3);
  EXPECT_EQ(storage_->WriteBlock(a.data(), nxbs4k), 0);
  EXPECT_EQ(storage_->WriteBlock(b.data(), nxbs4k), 1);
  EXPECT_EQ(storage_->WriteBlock(c.data(), nxbs8k), 1024);  // second chunk, slot 0
  EXPECT_EQ(storage_->Size(), 2 * TnxChunkedTempStorage::ChunkBytes);
  EXPECT_EQ(storage_->InUse(), 4096 + 4096 + 8192);
  std::vector<std::uint8_t> out(8192);
  storage_->PeekBlock(1, nxbs4k, out.data());
  EXPECT_EQ(out[4095], 2);
  storage_->ReadBlock(1024, nxbs8k, out.data());
  EXPECT_EQ(out[8191], 3);
  // Released slots come back last-freed-first.
  storage_->ReleaseBlock(0, nxbs4k);
  storage_->ReleaseBlock(1, nxbs4k);  // the chunk is empty now
  EXPECT_EQ(storage_->InUse(), 0);
  EXPECT_EQ(storage_->Size(), 0);
  EXPECT_EQ(storage_->WriteBlock(a.data(), nxbs4k), 0);
}

TEST_F(ChunkedTempStorageTest, InvalidNumbers) {
  auto a = block(nxbs4k, 1);
  const TnxBlockTmpNum n = storage_->WriteBlock(a.data(), nxbs4k);
  std::vector<std::uint8_t> out(8192);
  nxtest::expectCode([&] { storage_->ReadBlock(n, nxbs8k, out.data()); }, 15496,
                     u"Temporary Storage: Invalid block number");
  nxtest::expectCode([&] { storage_->ReadBlock(n + 1, nxbs4k, out.data()); }, 15496);
  nxtest::expectCode([&] { storage_->ReadBlock(5 << 10, nxbs4k, out.data()); }, 15496);
  nxtest::expectCode([&] { storage_->ReleaseBlock(-1, nxbs4k); }, 15496);
  storage_->ReadBlock(n, nxbs4k, out.data());
  nxtest::expectCode([&] { storage_->ReadBlock(n, nxbs4k, out.data()); }, 15496);
  nxtest::expectCode([&] { storage_->PeekBlock(n, nxbs4k, out.data()); }, 15496);
}

TEST_F(ChunkedTempStorageTest, ReleasingTheSecondChunkTruncatesToOne) {
  std::vector<std::uint8_t> a = block(nxbs4k, 0);
  std::vector<TnxBlockTmpNum> numbers;
  for (int i = 0; i < 1025; ++i) {
    a[0] = static_cast<std::uint8_t>(i);
    numbers.push_back(storage_->WriteBlock(a.data(), nxbs4k));
  }
  EXPECT_EQ(numbers[1023], 1023);
  EXPECT_EQ(numbers[1024], 1024);
  EXPECT_EQ(storage_->ChunkCount(), 2);
  storage_->ReleaseBlock(1024, nxbs4k);
  EXPECT_EQ(storage_->Size(), TnxChunkedTempStorage::ChunkBytes);
  // A slot freed in the full first chunk is the next one handed out.
  storage_->ReleaseBlock(500, nxbs4k);
  EXPECT_EQ(storage_->WriteBlock(a.data(), nxbs4k), 500);
  std::vector<std::uint8_t> out(4096);
  storage_->PeekBlock(777, nxbs4k, out.data());
  EXPECT_EQ(out[0], static_cast<std::uint8_t>(777));
}

TEST_F(ChunkedTempStorageTest, AnEmptiedInnerChunkIsReused) {
  auto a = block(nxbs4k, 1), m = block(nxbs64k, 9);
  const TnxBlockTmpNum first = storage_->WriteBlock(a.data(), nxbs4k);
  const TnxBlockTmpNum big = storage_->WriteBlock(m.data(), nxbs64k);
  EXPECT_EQ(big, 1024);
  storage_->ReleaseBlock(first, nxbs4k);  // chunk 0 empty, stays (chunk 1 in use)
  EXPECT_EQ(storage_->ChunkCount(), 2);
  EXPECT_EQ(storage_->WriteBlock(m.data(), nxbs64k), 1024 + 16);
  auto c = block(nxbs8k, 4);
  EXPECT_EQ(storage_->WriteBlock(c.data(), nxbs8k), 0);  // the empty chunk, formatted for 8 KB
}

TEST_F(ChunkedTempStorageTest, AFourMegabyteBlockTakesAWholeChunk) {
  std::vector<std::uint8_t> big(4194304, 0x5A);
  EXPECT_EQ(storage_->WriteBlock(big.data(), nxbs4M), 0);
  EXPECT_EQ(storage_->WriteBlock(big.data(), nxbs4M), 1024);
  EXPECT_EQ(storage_->ChunkCount(), 2);
  std::vector<std::uint8_t> out(4194304);
  storage_->ReadBlock(1024, nxbs4M, out.data());
  EXPECT_EQ(out, big);
  EXPECT_EQ(storage_->ChunkCount(), 1);
  storage_->ReleaseBlock(0, nxbs4M);
  EXPECT_EQ(storage_->Size(), 0);
}

// Parked blocks read back in order (a big commit) come from a few file
// reads; a block written into a slot that such a read covered is read as
// written, and scattered reads stay one block each.
TEST_F(ChunkedTempStorageTest, ReadsInOrderShareFileReadsAndSeeLaterWrites) {
  platform::FaultFileSystem fs;
  platform::FileSystem* previous = platform::setCurrentFileSystem(&fs);
  {
    TnxOwned<TnxChunkedTempStorage> storage(platform::create<TnxChunkedTempStorage>(nxString(u"/")));
    for (int i = 0; i < 100; ++i) {
      auto b = block(nxbs4k, static_cast<std::uint8_t>(i));
      ASSERT_EQ(storage->WriteBlock(b.data(), nxbs4k), i);
    }
    std::vector<std::uint8_t> out(4096);
    auto expectBlock = [&](TnxBlockTmpNum aNum, std::uint8_t aFill) {
      storage->PeekBlock(aNum, nxbs4k, out.data());
      EXPECT_EQ(out[0], aFill) << "block " << aNum;
      EXPECT_EQ(out[4095], aFill) << "block " << aNum;
    };
    std::uint64_t reads = fs.readCount();
    for (int i = 0; i < 100; ++i) expectBlock(i, static_cast<std::uint8_t>(i));
    EXPECT_LE(fs.readCount() - reads, 6u);

    // Block 12 lies in the range the read of block 11 brought in.
    expectBlock(10, 10);
    expectBlock(11, 11);
    storage->ReleaseBlock(12, nxbs4k);
    auto changed = block(nxbs4k, 0xEE);
    ASSERT_EQ(storage->WriteBlock(changed.data(), nxbs4k), 12);
    expectBlock(12, 0xEE);
    storage->ReadBlock(13, nxbs4k, out.data());
    EXPECT_EQ(out[0], 13);

    reads = fs.readCount();
    for (TnxBlockTmpNum n : {90, 5, 60, 95}) expectBlock(n, static_cast<std::uint8_t>(n));
    EXPECT_EQ(fs.readCount() - reads, 4u);
  }
  platform::setCurrentFileSystem(previous);
}

// Blocks written to neighbouring slots go to the file together; until then
// they are read from memory. A released last block and a chunk emptied
// while its blocks wait are never written.
TEST_F(ChunkedTempStorageTest, NeighbouringWritesShareFileWrites) {
  platform::FaultFileSystem fs;
  platform::FileSystem* previous = platform::setCurrentFileSystem(&fs);
  {
    TnxOwned<TnxChunkedTempStorage> storage(platform::create<TnxChunkedTempStorage>(nxString(u"/")));
    std::vector<std::uint8_t> out(4096);
    const std::uint64_t writes = fs.writeCount();
    for (int i = 0; i < 100; ++i) {
      auto b = block(nxbs4k, static_cast<std::uint8_t>(i));
      ASSERT_EQ(storage->WriteBlock(b.data(), nxbs4k), i);
      storage->PeekBlock(i, nxbs4k, out.data());  // waiting or written, the same bytes
      ASSERT_EQ(out[4095], i);
    }
    EXPECT_LE(fs.writeCount() - writes, 100u / 4) << "neighbouring blocks written one by one";
    for (int i = 0; i < 100; ++i) {
      storage->PeekBlock(i, nxbs4k, out.data());
      EXPECT_EQ(out[0], i);
    }
    // The newest block released before it reached the file: nothing of it
    // is written, and its slot is handed out again.
    const std::uint64_t before = fs.writeCount();
    storage->ReleaseBlock(99, nxbs4k);
    auto again = block(nxbs4k, 0xAB);
    EXPECT_EQ(storage->WriteBlock(again.data(), nxbs4k), 99);
    storage->ReadBlock(99, nxbs4k, out.data());
    EXPECT_EQ(out[0], 0xAB);
    for (int i = 0; i < 99; ++i) storage->ReleaseBlock(i, nxbs4k);
    EXPECT_EQ(storage->Size(), 0);
    EXPECT_EQ(fs.writeCount(), before) << "blocks of an emptied chunk written";
  }
  platform::setCurrentFileSystem(previous);
}

// Parked copies asked for together, in any order, come from a few reads of
// neighbouring slots; the newest ones, not yet in the file, from memory.
TEST_F(ChunkedTempStorageTest, BlocksAskedForTogetherShareReads) {
  platform::FaultFileSystem fs;
  platform::FileSystem* previous = platform::setCurrentFileSystem(&fs);
  {
    TnxOwned<TnxChunkedTempStorage> storage(platform::create<TnxChunkedTempStorage>(nxString(u"/")));
    constexpr int kBlocks = 203;  // the last ones still wait to be written
    for (int i = 0; i < kBlocks; ++i) {
      auto b = block(nxbs4k, static_cast<std::uint8_t>(i));
      ASSERT_EQ(storage->WriteBlock(b.data(), nxbs4k), i);
    }
    // Every second block, in a scrambled order.
    std::vector<TnxBlockTmpNum> numbers;
    for (int i = 0; i < kBlocks; i += 2) numbers.push_back((i * 37) % kBlocks);
    std::vector<std::vector<std::uint8_t>> outs(numbers.size(), std::vector<std::uint8_t>(4096));
    std::vector<void*> targets;
    for (auto& o : outs) targets.push_back(o.data());
    const std::uint64_t reads = fs.readCount();
    storage->PeekBlocks(numbers.size(), numbers.data(), nxbs4k, targets.data());
    EXPECT_LE(fs.readCount() - reads, 8u);
    for (std::size_t k = 0; k < numbers.size(); ++k) {
      EXPECT_EQ(outs[k][0], static_cast<std::uint8_t>(numbers[k])) << "block " << numbers[k];
      EXPECT_EQ(outs[k][4095], static_cast<std::uint8_t>(numbers[k])) << "block " << numbers[k];
    }
    // Each stays in use; a released one is refused.
    EXPECT_EQ(storage->InUse(), std::int64_t{kBlocks} * 4096);
    storage->ReleaseBlock(numbers[3], nxbs4k);
    nxtest::expectCode([&] { storage->PeekBlocks(numbers.size(), numbers.data(), nxbs4k, targets.data()); }, 15496);
  }
  platform::setCurrentFileSystem(previous);
}

// Writes, reads, peeks and releases of blocks of mixed sizes in a random
// order, with failing file writes now and then, against a model: every
// block in use reads back as written; a failed write is an error of the
// call that brought it about, takes no slot and loses no other block.
TEST_F(ChunkedTempStorageTest, MixedTrafficWithFailedWritesMatchesAModel) {
  using Op = platform::FaultFileSystem::Op;
  platform::FaultFileSystem fs;
  platform::FileSystem* previous = platform::setCurrentFileSystem(&fs);
  {
    TnxOwned<TnxChunkedTempStorage> storage(platform::create<TnxChunkedTempStorage>(nxString(u"/")));
    struct Held {
      TnxBlockTmpNum number;
      TnxBlockSizeAll size;
      std::uint8_t fill;
    };
    std::vector<Held> model;
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t aBound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % aBound;
    };
    std::vector<std::uint8_t> out(65536 + 1);  // a byte beyond the largest block
    std::int64_t inUse = 0;
    int failedWrites = 0;
    for (int step = 0; step < 6000; ++step) {
      const std::uint32_t what = next(11);
      if (what < 5 || model.empty()) {
        // Mostly 4 KB blocks, so that runs of neighbours form.
        const TnxBlockSizeAll size = next(4) == 0 ? static_cast<TnxBlockSizeAll>(1 + next(4)) : nxbs4k;
        const auto fill = static_cast<std::uint8_t>(step);
        auto b = block(size, fill);
        b[0] = static_cast<std::uint8_t>(step >> 8);
        if (next(50) == 0) fs.failNext(Op::write, 1, ENOSPC);
        try {
          const TnxBlockTmpNum n = storage->WriteBlock(b.data(), size);
          model.push_back({n, size, fill});
          inUse += nxBlockBytes(size);
        } catch (const EnxBaseException& e) {
          EXPECT_NE(e.Message().find(u"Temporary Storage Manager"), nxString::npos);
          ++failedWrites;
        }
        fs.clearFailures();
        continue;
      }
      const std::size_t at = next(static_cast<std::uint32_t>(model.size()));
      const Held h = model[at];
      const std::uint32_t bytes = nxBlockBytes(h.size);
      if (what == 8 && h.size == nxbs4k) {
        // Several 4 KB blocks asked for together.
        std::vector<TnxBlockTmpNum> numbers;
        std::vector<std::uint8_t> fills;
        for (const Held& other : model)
          if (other.size == nxbs4k && numbers.size() < 40) {
            numbers.push_back(other.number);
            fills.push_back(other.fill);
          }
        std::vector<std::uint8_t> many(numbers.size() * 4096);
        std::vector<void*> targets;
        for (std::size_t k = 0; k < numbers.size(); ++k) targets.push_back(many.data() + k * 4096);
        storage->PeekBlocks(numbers.size(), numbers.data(), nxbs4k, targets.data());
        for (std::size_t k = 0; k < numbers.size(); ++k) {
          ASSERT_EQ(many[k * 4096 + 1], fills[k]) << "step " << step << " block " << numbers[k];
          ASSERT_EQ(many[k * 4096 + 4095], fills[k]) << "step " << step << " block " << numbers[k];
        }
        continue;
      }
      if (what < 8) {
        out.assign(out.size(), 0);
        if (what < 7) {
          storage->PeekBlock(h.number, h.size, out.data());
        } else {
          storage->ReadBlock(h.number, h.size, out.data());
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
          inUse -= bytes;
        }
        ASSERT_EQ(out[1], h.fill) << "step " << step << " block " << h.number;
        ASSERT_EQ(out[bytes - 1], h.fill) << "step " << step << " block " << h.number;
        ASSERT_EQ(out[bytes], 0) << "step " << step << ": read beyond the block";
      } else if (what != 8) {
        storage->ReleaseBlock(h.number, h.size);
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        inUse -= bytes;
      }
      ASSERT_EQ(storage->InUse(), inUse);
    }
    EXPECT_GT(failedWrites, 0);
    for (const Held& h : model) {
      storage->ReadBlock(h.number, h.size, out.data());
      EXPECT_EQ(out[nxBlockBytes(h.size) - 1], h.fill) << "block " << h.number;
    }
    EXPECT_EQ(storage->InUse(), 0);
    EXPECT_EQ(storage->Size(), 0);
  }
  platform::setCurrentFileSystem(previous);
}

TEST_F(ChunkedTempStorageTest, StatisticsAndRegistration) {
  auto a = block(nxbs8k, 1);
  std::vector<std::uint8_t> out(8192);
  storage_->ReadBlock(storage_->WriteBlock(a.data(), nxbs8k), nxbs8k, out.data());
  platform::TStringList captions, values, statics;
  storage_->GetStatsCaptions(captions);
  storage_->GetStatsValues(values);
  TnxChunkedTempStorage::GetStatsValuesStatic(statics);
  ASSERT_EQ(captions.count(), 4);
  EXPECT_EQ(captions.strings(2), u"Temporary Storage Total Written");
  EXPECT_EQ(captions.strings(3), u"Temporary Storage Total Read");
  EXPECT_EQ(values.strings(2), u"8 kbyte");
  EXPECT_EQ(values.strings(3), u"8 kbyte");
  EXPECT_EQ(statics.strings(3), u"0 kbyte");
  nxseTemporaryStorageChunkedInitialize();
  EXPECT_EQ(TnxBaseTempStorage::RegisteredClass(), &TnxChunkedTempStorage::staticClassInfo());
  nxseTemporaryStorageChunkedFinalize();
  EXPECT_EQ(TnxBaseTempStorage::RegisteredClass(), nullptr);
}

TEST_F(ChunkedTempStorageTest, AMissingFolderRaisesTheOSError) {
  try {
    TnxOwned<TnxChunkedTempStorage> s(platform::create<TnxChunkedTempStorage>(nxString(u"/no/such/folder")));
    ADD_FAILURE() << "no exception";
  } catch (const EnxBaseException& e) {
    EXPECT_NE(e.Message().find(u"Temporary Storage Manager"), nxString::npos);
  }
}

}  // namespace
