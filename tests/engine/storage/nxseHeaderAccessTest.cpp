// Header formats: block 0 byte for byte, allocation through the free-block
// cache and map blocks, named sections, sub-header blocks, block checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "nxExpectCode.h"
#include "nxseTableTestSupport.h"

namespace {

using namespace nxtest;

// An engine that reserves 16 bytes per block and 48 header bytes, keeps the
// password it is given in its header area, and codes nothing.
class PlainEngine : public TnxBaseEncryptionEngine {
  PL_CLASS_INFO_DECL()
 public:
  // Registered as "Plain": it leaves blocks unchanged, reserves 16 bytes per block and 48 in block
  // 0, and handles password changes itself.
  PlainEngine(const nxString& aName, const TnxUnicodeStrings& aPasswords, bool aForServer, bool aCreating,
              void* aHeader)
      : TnxBaseEncryptionEngine(aName, aPasswords, aForServer, aCreating, aHeader) {}
  void CodeBlock(const std::uint8_t* aIn, std::uint8_t* aOut, std::uint32_t, std::uint32_t aLen) override {
    std::memcpy(aOut, aIn, aLen);
  }
  void DecodeBlock(std::uint8_t*, std::uint32_t, std::uint32_t) override {}
  void ChangePassword(void* aHeader, const nxString& aNewPassword) override {
    // The length goes into area[0] and the low byte of each character after it. At most 47
    // characters are copied, so the writes stay inside the 48 bytes from beeReservedHeaderSpace.
    // For "secret", 6 goes at 0 and the letters at 1 to 6, which the test reads at 4027 and 4028.
    auto* area = static_cast<std::uint8_t*>(aHeader);
    area[0] = static_cast<std::uint8_t>(aNewPassword.size());
    for (std::size_t i = 0; i < aNewPassword.size() && i < 47; ++i) area[1 + i] = static_cast<std::uint8_t>(aNewPassword[i]);
  }
  static std::int32_t beeReservedSpacePerBlock(TnxBlockSize) { return 16; }
  static std::int32_t beeReservedHeaderSpace() { return 48; }
};
PL_CLASS_INFO_IMPL_TABLE(PlainEngine, TnxBaseEncryptionEngine, "PlainEngine", nullptr,
                         platform::bindClassTable(nxEncryptionEngineFuncs<PlainEngine>))

class HeaderAccessTest : public TableTest {
 protected:
  // Block checks on /db/t.nx1 are run in raw mode, because the blocks these tests allocate carry
  // no engine formatting.
  void SetUp() override {
    TableTest::SetUp();
    rawFiles_.insert("/db/t.nx1");  // blocks allocated here are never formatted
  }
  // A new committed file with aBlocks blocks after block 0 (owner aID).
  TnxBaseFile* fileWithBlocks(std::uint32_t aBlocks, std::int32_t aID = 7) {
    // The new blocks get numbers 1 to aBlocks, because block 0 is the header. Each one carries
    // owner aID and the signature "DATA".
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBaseFile* file = newFile(trans.get());
    access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
      for (std::uint32_t i = 0; i < aBlocks; ++i) {
        TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), aID, r); });
        PnxBlock block = blockPin.Block();
        nxseSetSignature(block, "DATA");
        blockPin.Release();
      }
    }
    trans->Commit();
    return file;
  }
  // Frees the blocks in the order given; that order decides which entries stay in the free cache
  // and which move to a map block.
  void freeBlocks(TnxBaseTransaction* aTrans, std::initializer_list<TnxBlockNumber> aBlocks, std::int32_t aID = 7) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(aTrans, true));
    for (TnxBlockNumber n : aBlocks) {
      // The block is fetched for change with the owner it was allocated under before it is
      // deleted.
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return access_->GetBlock(aTrans, n, true, r, aID); });
      PnxBlock block = blockPin.Block();
      header->DeleteBlock(aTrans, block);
      blockPin.Release();
    }
  }
  // Allocates one block and returns its number, as stored in the block itself.
  TnxBlockNumber allocate(TnxBaseTransaction* aTrans, std::int32_t aID = 7) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(aTrans, true));
    TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(aTrans, aID, r); });
    PnxBlock block = blockPin.Block();
    const TnxBlockNumber n = nxseThisBlock(block);
    // The owner ID sits in the last 4 bytes of the 4096-byte block; that is why the usable size is
    // 4092.
    EXPECT_EQ(nxseGetI32(block + 4092), aID);
    blockPin.Release();
    return n;
  }
  // Reads the free cache from block 0: the count at offset 28, then 4-byte entries from offset 104
  // in the order they are stored.
  std::vector<std::uint32_t> cache(TnxBaseTransaction* aTrans) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(aTrans, false));
    std::vector<std::uint32_t> result;
    for (std::uint32_t i = 0; i < nxseGetU32(header->Header + 28); ++i)
      result.push_back(nxseGetU32(header->Header + 104 + 4 * i));
    return result;
  }
  // The first free-block map, read from offset 24; it is -1 when there is no map.
  std::int32_t firstMap(TnxBaseTransaction* aTrans) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(aTrans, false));
    return nxseGetI32(header->Header + 24);
  }

  // The blocks here are allocated but never formatted by an engine.
  std::string rawCheck() { return checkFile("/db/t.nx1", 0, true); }

  // Block access for the file that fileWithBlocks or a test created last.
  TnxOwned<TnxBlockAccess> access_;
};

TEST_F(HeaderAccessTest, NewVersion2FileHasTheDocumentedBlockZero) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBaseFile* file = newFile(trans.get());
  trans->Commit();
  // 4096 less the 4 owner ID bytes; this file has no encryption engine.
  EXPECT_EQ(file->BlockSizeBytes(), 4092u);
  const std::vector<std::uint8_t> d = disk();
  ASSERT_GE(d.size(), 4096u);
  EXPECT_EQ(std::memcmp(d.data(), "NX!2", 4), 0);
  // The header's own block number, 0.
  EXPECT_EQ(nxseGetU32(d.data() + 4), 0u);
  EXPECT_EQ(d[16], 0);                        // 4 KB
  EXPECT_EQ(nxseGetU16(d.data() + 17), 0u);   // no encryption header
  // Usable size, then the first map (-1: none), the free cache count (0) and the used block count
  // (1: only block 0).
  EXPECT_EQ(nxseGetU32(d.data() + 20), 4092u);
  EXPECT_EQ(nxseGetI32(d.data() + 24), -1);
  EXPECT_EQ(nxseGetU32(d.data() + 28), 0u);
  EXPECT_EQ(nxseGetU32(d.data() + 32), 1u);
  // The version set when the file was made.
  EXPECT_EQ(nxseGetU32(d.data() + 36), 47005u);
  EXPECT_EQ(d[40], 0);  // no encryption engine
  // The stream engine name: the length byte 11 at 72, then the 11 characters of "nx1xDefault".
  EXPECT_EQ(d[72], 11);
  EXPECT_EQ(std::memcmp(d.data() + 73, "nx1xDefault", 11), 0);
  // Sections grow down from 4091, one below the usable size; the directory starts at 258 and is
  // ended by a zero byte, so an empty directory is a single zero.
  EXPECT_EQ(nxseGetU16(d.data() + 256), 4091u);
  EXPECT_EQ(d[258], 0);
  EXPECT_EQ(rawCheck(), "");

  // Read back from the disk.
  closeAll();
  // Opened again, the same values come back from the disk.
  TnxBaseFile* again = openTable("/db/t.nx1");
  EXPECT_EQ(again->BlockSizeBytes(), 4092u);
  EXPECT_EQ(again->UsedBlocks(), 1u);
  EXPECT_EQ(again->VadurVersion(), 47005);
  EXPECT_EQ(again->StreamEngineName(), u"nx1xDefault");
}

TEST_F(HeaderAccessTest, NewEncryptedFileReservesItsHeaderAreaAndChangesThePasswordThere) {
  TnxBaseEncryptionEngine::Register(PlainEngine::staticClassInfo(), u"Plain", false, 1);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBaseFile* file = TnxBaseFile::Alloc(true, u"/db/e.nx1", manager_);
    files_.push_back(file);
    // 4 KB blocks: 4096 less 16 reserved by the engine less 4 owner ID bytes gives 4076.
    file->SetBlockSize(nxbs4k);
    file->SetVadurVersion(47005);
    file->SetEncryptionEngineName(u"Plain");
    file->OpenFile(omReadWrite, smExclusive, false, true);
    ASSERT_EQ(file->AddHeader(trans.get(), {}, kNX2), 0);
    EXPECT_EQ(file->BlockSizeBytes(), 4076u);
    EXPECT_EQ(file->CheckSumSize(), 0u);
    access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"e", 0));
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
      EXPECT_EQ(nxseGetU32(header->Header + 20), 4076u);
      EXPECT_EQ(nxseGetU16(header->Header + 17), 48u);
      // The section top is 4076 - 48 - 1 = 4027, so the engine area sits directly below the usable
      // end.
      EXPECT_EQ(nxseGetU16(header->Header + 256), 4027u);
      EXPECT_EQ(file->HeaderAccessFactory()->GetEncryptionEngineHeader(header->Header), header->Header + 4027);
      // Offset 40 holds the engine name's length: 5 for "Plain".
      EXPECT_EQ(header->Header[40], 5);
      // Sections end below the encryption header area.
      EXPECT_EQ(header->RegisterHeaderSection(u"Record", 20, true, false), 4027 - 20);
    }
    // The block access passes the change to PlainEngine::ChangePassword, which writes into the
    // area at 4027.
    access_->ChangePassword(trans.get(), u"secret");
    trans->Commit();
    const std::vector<std::uint8_t> d = disk("/db/e.nx1");
    EXPECT_EQ(d[4027], 6);
    EXPECT_EQ(std::memcmp(d.data() + 4028, "secret", 6), 0);
    access_.reset();
  }
  closeAll();
  TnxOwned<TnxServerDataDict> dict(newDictionary());
  dict->SetEncryptionEngine(u"Plain");
  // The dictionary works out the same usable size from the engine's reserved space.
  EXPECT_EQ(dict->UsableBlockSize(nxbs4k), 4076);  // what the file records in block 0
  TnxBaseEncryptionEngine::Unregister(PlainEngine::staticClassInfo());
}

TEST_F(HeaderAccessTest, TwentyFirstFreedBlockBecomesAMapBlockAndAllocationTakesTheNewestEntry) {
  fileWithBlocks(30);
  TnxOwned<TestTransaction> trans(newTransaction());
  // Twenty frees fill the cache exactly, and no map is needed yet.
  freeBlocks(trans.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  EXPECT_EQ(cache(trans.get()).size(), 20u);
  EXPECT_EQ(firstMap(trans.get()), -1);
  // The twenty-first free does not fit. The freed block 21 becomes a map block, the fifteen newer
  // entries (6 to 20) move into it, and the cache keeps 1 to 5.
  freeBlocks(trans.get(), {21});
  EXPECT_EQ(cache(trans.get()), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(firstMap(trans.get()), 21);
  {
    TnxPinnedBlock mapPin([&](TnxReleaseMethod& r) {
      // Map blocks are fetched with owner 0x7FFFFFFF, the ID block checks give to the free block
      // map.
      return access_->GetBlock(trans.get(), 21, false, r, 0x7FFFFFFF);
    });
    PnxBlock map = mapPin.Block();
    EXPECT_EQ(std::memcmp(map, "FBMH", 4), 0);
    // The next-map link at 16 is -1, then the capacity at 20: (4092 - 28) / 4 = 1016 entries of 4
    // bytes after a 28-byte head.
    EXPECT_EQ(nxseGetI32(map + 16), -1);
    EXPECT_EQ(nxseGetU32(map + 20), (4092u - 28) / 4);
    // Count 15, with the oldest moved entry (6) first and the newest (20) at index 14.
    ASSERT_EQ(nxseGetU32(map + 24), 15u);
    EXPECT_EQ(nxseGetU32(map + 28), 6u);
    EXPECT_EQ(nxseGetU32(map + 28 + 4 * 14), 20u);
    mapPin.Release();
  }
  // Allocation takes the newest cache entry, 5.
  EXPECT_EQ(allocate(trans.get()), 5u);
  trans->Commit();
  EXPECT_EQ(rawCheck(), "");
}

TEST_F(HeaderAccessTest, EmptyCacheRefillsFifteenFromTheMapAndTakesTheEmptiedMapBlock) {
  fileWithBlocks(30);
  TnxOwned<TestTransaction> trans(newTransaction());
  freeBlocks(trans.get(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
  trans->Commit();
  TnxOwned<TestTransaction> second(newTransaction());
  // The cache gives out its entries newest first: 5, 4, 3, 2, 1.
  for (TnxBlockNumber expected : {5u, 4u, 3u, 2u, 1u}) EXPECT_EQ(allocate(second.get()), expected);
  EXPECT_TRUE(cache(second.get()).empty());
  // The map held exactly 15: they all move and the map block itself is
  // the block handed out.
  EXPECT_EQ(allocate(second.get(), 9), 21u);
  EXPECT_EQ(firstMap(second.get()), -1);
  EXPECT_EQ(cache(second.get()).size(), 15u);
  // After the refill, the newest entry, 20, is handed out first.
  EXPECT_EQ(allocate(second.get()), 20u);
  second->Commit();
  EXPECT_EQ(rawCheck(), "");
}

TEST_F(HeaderAccessTest, RefillFromALargerMapLeavesTheRestInTheMap) {
  fileWithBlocks(60);
  TnxOwned<TestTransaction> trans(newTransaction());
  // Each free is a separate call, so the cache fills and spills in strict order.
  for (TnxBlockNumber n = 1; n <= 40; ++n) freeBlocks(trans.get(), {n});
  // 20 fills the cache, the 21st becomes a map of 15 (5 left), then 15 more
  // fill the cache to 20 and the next spill moves 15 into the first map.
  std::vector<std::uint32_t> c = cache(trans.get());
  const std::int32_t map = firstMap(trans.get());
  ASSERT_NE(map, -1);
  TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) {
    return access_->GetBlock(trans.get(), static_cast<TnxBlockNumber>(map), false, r, 0x7FFFFFFF);
  });
  PnxBlock block = blockPin.Block();
  const std::uint32_t mapCount = nxseGetU32(block + 24);
  blockPin.Release();
  // 40 blocks were freed and one of them became the map, leaving 39 free entries between the cache
  // and the map.
  EXPECT_EQ(c.size() + mapCount, 39u);  // the map block itself is not free
  while (!cache(trans.get()).empty()) allocate(trans.get());
  // With the cache empty this allocation refills from a map holding more than 15 entries, so the
  // map block stays in use and stays the first map.
  allocate(trans.get());
  EXPECT_EQ(cache(trans.get()).size(), 14u);  // 15 refilled, one handed out
  EXPECT_EQ(firstMap(trans.get()), map);
  trans->Commit();
  EXPECT_EQ(rawCheck(), "");
}

TEST_F(HeaderAccessTest, FreedBlockReachesTheDiskAsAFreedBlock) {
  fileWithBlocks(3);
  TnxOwned<TestTransaction> trans(newTransaction());
  // Block 2 is freed and committed, so the disk should show it as freed.
  freeBlocks(trans.get(), {2});
  trans->Commit();
  const std::vector<std::uint8_t> d = disk();
  const std::uint8_t* b = d.data() + 2 * 4096;
  // On disk a freed block holds "DEAD", its own number at 4, a non-zero 8-byte value at 8, and
  // zeros everywhere else.
  EXPECT_EQ(std::memcmp(b, "DEAD", 4), 0);
  EXPECT_EQ(nxseGetU32(b + 4), 2u);
  EXPECT_GT(nxseGetU64(b + 8), 0u);
  EXPECT_TRUE(std::all_of(b + 16, b + 4096, [](std::uint8_t x) { return x == 0; }));
  EXPECT_EQ(rawCheck(), "");
  // Reopened, the block comes back through the cache.
  closeAll();
  TnxBaseFile* file = openTable("/db/t.nx1");
  access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
  TnxOwned<TestTransaction> again(newTransaction());
  // The free cache lives in block 0, so the freed block is handed out again after a reopen.
  EXPECT_EQ(allocate(again.get()), 2u);
  again->Commit();
}

TEST_F(HeaderAccessTest, SectionRegistrationAtTheRoomLimit) {
  TnxOwned<TestTransaction> trans(newTransaction());
  newFile(trans.get());
  access_.reset(platform::create<TnxBlockAccess>(files_.back(), nullptr, u"t", 0));
  TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
  // Fill the block until between 55 and 260 bytes are left.
  auto room = [&](std::uint32_t& aPos, std::uint32_t& aLow) {
    aPos = 258;
    aLow = nxseGetU16(header->Header + 256);
    while (header->Header[aPos] != 0) {
      aLow = nxseGetU16(header->Header + aPos + 1 + header->Header[aPos]);
      aPos += 3u + header->Header[aPos];
    }
    return aLow - aPos;
  };
  std::uint32_t pos = 0, lastOffset = 0;
  // Adds 200-byte sections while 260 or more bytes are free, so the last pass leaves between 60
  // and 259 bytes.
  for (int n = 0; room(pos, lastOffset) >= 260; ++n)
    header->RegisterHeaderSection(u"S" + platform::fromUtf8(std::to_string(n)), 200, true, false);
  const std::uint32_t left = room(pos, lastOffset);
  // Exactly name length + size + 3 fails and changes nothing.
  const nxString name = u"AB";
  // Two name bytes, three bytes of entry overhead and the section exactly fill the room, leaving
  // nothing for the terminating zero.
  const std::uint32_t size = left - 2 - 3;
  ASSERT_LT(size, 256u);
  const std::vector<std::uint8_t> before(header->Header, header->Header + 4096);
  // The failed registration must leave block 0 unchanged, byte for byte.
  expectFails(9473, [&] { header->RegisterHeaderSection(name, static_cast<std::uint8_t>(size), true, false); });
  EXPECT_TRUE(std::equal(before.begin(), before.end(), header->Header));
  // One byte more succeeds; the directory still ends at a zero byte.
  const std::uint16_t offset = header->RegisterHeaderSection(name, static_cast<std::uint8_t>(size - 1), true, false);
  // The new section sits directly below the previous lowest one.
  EXPECT_EQ(offset, lastOffset - (size - 1));
  // The 5-byte entry for "AB" starts at pos, and its terminating zero falls on the byte just below
  // the new section.
  EXPECT_EQ(header->Header[pos + 5], 0);
  EXPECT_EQ(pos + 5, offset - 1u);
  // Looking up "ab" without creating finds "AB", so names match without regard to case.
  EXPECT_EQ(header->RegisterHeaderSection(u"ab", static_cast<std::uint8_t>(size - 1), false, false), offset);
  header.reset();
  trans->Rollback();
}

TEST_F(HeaderAccessTest, SectionDuplicatesOverwriteAndLookups) {
  TnxOwned<TestTransaction> trans(newTransaction());
  newFile(trans.get());
  access_.reset(platform::create<TnxBlockAccess>(files_.back(), nullptr, u"t", 0));
  TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
  // With the third argument true a section is created; the first sits directly below the top: 4091
  // - 20 = 4071.
  const std::uint16_t first = header->RegisterHeaderSection(u"Record", 20, true, false);
  EXPECT_EQ(first, 4091 - 20);
  const std::uint16_t second = header->RegisterHeaderSection(u"Stream", 8, true, false);
  EXPECT_EQ(second, first - 8);
  // Creating a name that exists in other letter case fails with 10009, unless the fourth argument
  // allows reuse; then the existing offset is returned.
  expectFails(10009, [&] { header->RegisterHeaderSection(u"RECORD", 20, true, false); });
  EXPECT_EQ(header->RegisterHeaderSection(u"record", 20, true, true), first);
  // A lookup without creating fails with 8961 when the size differs, and with 8712 when the name
  // is not there.
  expectFails(8961, [&] { header->RegisterHeaderSection(u"Record", 21, false, false); });
  expectFails(8712, [&] { header->RegisterHeaderSection(u"Blob", 20, false, false); });
  TnxOwned<TnxBaseFileHeaderAccess> reader(access_->HeaderAccess(trans.get(), false));
  // An access not fetched for change cannot register sections: 9218.
  expectFails(9218, [&] { reader->RegisterHeaderSection(u"Other", 4, true, false); });
  reader.reset();
  header.reset();
  trans->Rollback();
}

TEST_F(HeaderAccessTest, SubHeadersOverflowIntoChildHeaderBlocksAndAreFoundAgain) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBaseFile* file = newFile(trans.get());
  access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
  // GetHeaderBlockForID returns the sub-header block for an ID, making it within aTrans when the
  // ID has none yet.
  auto subHeader = [&](std::int32_t aID) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), false));
    return platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(trans.get(), aID);
  };
  std::map<std::int32_t, TnxBlockNumber> blocks;
  // IDs 10 to 320 in steps of 10 are 32 IDs, one more than the section holds.
  for (std::int32_t id = 10; id <= 320; id += 10) blocks[id] = subHeader(id);  // 32 IDs
  // The 32nd went into a new overflow block.
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), false));
    // The 253-byte section holds 31 entries of 8 bytes (ID, then block), the 4-byte overflow link
    // at 248 and the count byte at 252: 248 + 4 + 1 = 253.
    const std::uint16_t s = header->RegisterHeaderSection(u"SubHeaders", 253, false, false);
    EXPECT_EQ(header->Header[s + 252], 31);
    // Entries are kept in ID order, so entry 30 holds 310, the largest that fits.
    EXPECT_EQ(nxseGetI32(header->Header + s + 8 * 30), 310);
    const TnxBlockNumber chain = nxseGetU32(header->Header + s + 248);
    ASSERT_NE(chain, 0u);
    TnxPinnedBlock overflowPin([&](TnxReleaseMethod& r) {
      // Overflow blocks are fetched with owner 0x7FFFFFFE, the ID block checks give to the child
      // header overflow block.
      return access_->GetBlock(trans.get(), chain, false, r, 0x7FFFFFFE);
    });
    PnxBlock overflow = overflowPin.Block();
    EXPECT_EQ(std::memcmp(overflow, "CHOF", 4), 0);
    // Capacity at 20: (4092 - 24) / 8 = 508 entries, then the count at 22 and entries from 24.
    EXPECT_EQ(nxseGetU16(overflow + 20), (4092u - 24) / 8);
    EXPECT_EQ(nxseGetU16(overflow + 22), 1u);
    EXPECT_EQ(nxseGetI32(overflow + 24), 320);
    overflowPin.Release();
  }
  // A smaller ID pushes the section's last entry (310) into the overflow.
  blocks[155] = subHeader(155);
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), false));
    const std::uint16_t s = header->RegisterHeaderSection(u"SubHeaders", 253, false, false);
    // Inserting 155 shifts the sorted entries up, so 300 is now the section's last entry and 310
    // moves to the head of the overflow, ahead of 320.
    EXPECT_EQ(nxseGetI32(header->Header + s + 8 * 30), 300);
    TnxPinnedBlock overflowPin([&](TnxReleaseMethod& r) {
      return access_->GetBlock(trans.get(), nxseGetU32(header->Header + s + 248), false, r, 0x7FFFFFFE);
    });
    PnxBlock overflow = overflowPin.Block();
    EXPECT_EQ(nxseGetU16(overflow + 22), 2u);
    EXPECT_EQ(nxseGetI32(overflow + 24), 310);
    EXPECT_EQ(nxseGetI32(overflow + 32), 320);
    overflowPin.Release();
  }
  trans->Commit();
  EXPECT_EQ(rawCheck(), "");
  // After reopening, every ID finds its block without a transaction.
  closeAll();
  TnxBaseFile* again = openTable("/db/t.nx1");
  access_.reset(platform::create<TnxBlockAccess>(again, nullptr, u"t", 0));
  // After the reopen every ID finds its block without a transaction, whether it sits in block 0's
  // section or in the overflow.
  for (const auto& [id, block] : blocks) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(nullptr, false));
    EXPECT_EQ(platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(nullptr, id), block) << id;
  }
  TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(nullptr, false));
  // An ID with no block cannot be made without a transaction and fails with 8961.
  expectFails(8961, [&] { platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(nullptr, 999); });
}

// An engine's sub-header block made inside a transaction level that rolls
// back goes with it; the engine's access, used again, makes a new one
// instead of reading the block number it remembered.
TEST_F(HeaderAccessTest, ASubHeaderMadeInARolledBackLevelIsMadeAgain) {
  // Runs once rolling back a nested level inside the transaction, and once rolling back the whole
  // transaction.
  for (const bool nested : {true, false}) {
    SCOPED_TRACE(nested ? "nested level" : "whole transaction");
    TnxBaseFile* file = nullptr;
    {
      TnxOwned<TestTransaction> trans(newTransaction());
      file = newFile(trans.get());
      access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
      // Blocks the rolled-back sub-header's number is given to afterwards.
      allocate(trans.get());
      trans->Commit();
    }
    // The engine's access has access_ as its parent and uses ID 40, so using its header makes the
    // sub-header block for ID 40.
    TnxOwned<TnxBlockAccess> engine(platform::create<TnxBlockAccess>(file, access_.get(), u"e", 40));
    auto useSection = [&](TnxBaseTransaction* aTrans) {
      TnxOwned<TnxBaseFileHeaderAccess> header(engine->HeaderAccess(aTrans, true));
      header->RegisterHeaderSection(u"E", 8, true, true);
    };
    TnxOwned<TestTransaction> trans(newTransaction());
    if (nested) trans->StartNested(false);
    useSection(trans.get());
    // The block number the engine access remembers after making its sub-header.
    const TnxBlockNumber made = engine->HeaderBlock();
    ASSERT_NE(made, 0u);
    trans->Rollback();
    // Only the whole-transaction case needs a new transaction; in the nested case the same
    // transaction goes on after its nested level is rolled back.
    if (!nested) trans.reset(newTransaction());
    // The number may go to another block now.
    allocate(trans.get());
    useSection(trans.get());
    trans->Commit();
    EXPECT_EQ(rawCheck(), "");
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(nullptr, false));
    // The directory and the engine agree on the block made in the second pass.
    EXPECT_EQ(platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(nullptr, 40),
              engine->HeaderBlock());
    header.reset();
    engine.reset();
    access_.reset();
    closeAll();
    // The file is removed so the second pass starts from a fresh file.
    fs_.remove("/db/t.nx1");
  }
}

TEST_F(HeaderAccessTest, BlockChecksNameTheOwnerAndSignature) {
  fileWithBlocks(2);
  TnxBaseFileHeaderAccessFactory* factory = files_.back()->HeaderAccessFactory();
  // A hand-made block claiming to be block 1 with signature "DATA"; its owner field is changed for
  // each case.
  std::vector<std::uint8_t> block(4096, 0);
  std::memcpy(block.data(), "DATA", 4);
  nxsePutU32(block.data() + 4, 1);
  nxsePutI32(block.data() + 4092, 0x7FFFFFFF);
  // The reserved owner IDs must carry their own signatures; "DATA" under either one fails.
  expectFailsWith(8962, "has the BlockOwnerID of the free block map but has a signature of \"DATA\"",
                       [&] { factory->ValidateBlock(block.data(), 1); });
  nxsePutI32(block.data() + 4092, 0x7FFFFFFE);
  expectFailsWith(8962, "child header overflow block but has a signature of \"DATA\"",
                       [&] { factory->ValidateBlock(block.data(), 1); });
  // With a highest ID of 5, owner 6 is out of range for ValidateBlock.
  files_.back()->SetMaxID(5);
  nxsePutI32(block.data() + 4092, 6);
  expectFailsWith(8962, "Expected BlockOwnerID smaller or equal to 5 but found 6",
                       [&] { factory->ValidateBlock(block.data(), 1); });
  // VerifyID compares the owner with the expected ID, and the block number at offset 4 with the
  // block asked for; block 1 with owner 6 passes.
  expectFailsWith(8962, "Expected BlockOwnerID 5 but found 6", [&] { factory->VerifyID(block.data(), 1, 5); });
  expectFailsWith(8962, "Block 2 is identified as block 1", [&] { factory->VerifyID(block.data(), 2, 6); });
  factory->VerifyID(block.data(), 1, 6);
  nxsePutI32(block.data() + 4092, 0);
  std::memcpy(block.data(), "NX!1", 4);
  nxsePutU32(block.data() + 4, 0);
  // Block 0 of this version 2 file must not carry the version 1 signature.
  expectFailsWith(8962, "Block 0 has not the correct signature", [&] { factory->ValidateBlock(block.data(), 0); });
}

// Block 0 fields out of range refuse the open with 8961.
TEST_F(HeaderAccessTest, DamagedBlockZeroIsRefusedOnOpen) {
  fileWithBlocks(3);
  closeAll();
  // The committed image of a file with blocks 0 to 3, copied once and damaged afresh for each
  // case.
  const std::vector<std::uint8_t> good = disk();
  struct Case {
    const char* what;
    std::uint32_t offset;
    std::uint32_t width;
    std::uint32_t value;
  };
  // Each case writes value little-endian, in width bytes at offset. Block 4 is beyond the used
  // blocks, block 0 is the header, 4092 is above the top 4091, and 258 is where the directory
  // starts.
  const Case cases[] = {
      {"block size code 5", 16, 1, 5},        {"usable size", 20, 4, 4096},
      {"usable size tiny", 20, 4, 100},       {"free count 21", 28, 4, 21},
      {"first free beyond used", 24, 4, 4},   {"first free zero", 24, 4, 0},
      {"used blocks zero", 32, 4, 0},         {"section top beyond usable", 256, 2, 4092},
      {"section top below directory", 256, 2, 258}, {"stream name length", 72, 1, 40},
      {"encryption header size", 17, 2, 4000},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    for (std::uint32_t i = 0; i < c.width; ++i) bad[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    putDisk(bad);
    TnxBaseFile* file = TnxBaseFile::Alloc(true, u"/db/t.nx1", manager_);
    files_.push_back(file);
    // The last argument is false: this opens the file on disk instead of creating it.
    file->OpenFile(omReadWrite, smExclusive, false, false);
    TnxReleaseMethod release;
    PnxBlock header = nullptr;
    bool readOnly = false;
    // Every damaged field makes AddFile fail with 8961.
    expectFails(8961, [&] { manager_->AddFile(file, nullptr, {}, false, release, header, readOnly); }, c.what);
    closeAll();
  }
}

TEST_F(HeaderAccessTest, DamagedMapAndOverflowBlocksGiveClearErrors) {
  // Freeing blocks 1 to 21 leaves five cache entries and map block 21 with 15 entries, as in the
  // tests above.
  fileWithBlocks(30);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (TnxBlockNumber n = 1; n <= 21; ++n) freeBlocks(trans.get(), {n});
    trans->Commit();
  }
  closeAll();
  const std::vector<std::uint8_t> good = disk();
  // Each case opens the damaged image, expects the allocation to fail with 8962, then rolls back
  // and closes, so the next case starts from a copy of the good image.
  auto tryAllocating = [&](std::vector<std::uint8_t> aImage, const char* aWhat) {
    // Empty the cache so that the next allocation reads the map.
    nxsePutU32(aImage.data() + 28, 0);
    putDisk(aImage);
    TnxBaseFile* file = openTable("/db/t.nx1");
    access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
    TnxOwned<TestTransaction> trans(newTransaction());
    expectFails(8962, [&] { allocate(trans.get()); }, aWhat);
    trans->Rollback();
    access_.reset();
    closeAll();
  };
  // Block 21 is the map block, at byte 21 * 4096 in the image.
  const std::uint32_t map = 21 * 4096;
  std::vector<std::uint8_t> bad = good;
  // 5000 is above the capacity of 1016; 999 is beyond the file's 31 blocks; 7 is not the capacity
  // this block size gives.
  nxsePutU32(bad.data() + map + 24, 5000);
  tryAllocating(bad, "map count above capacity");
  bad = good;
  nxsePutU32(bad.data() + map + 28 + 4 * 14, 999);
  tryAllocating(bad, "map entry beyond the file");
  bad = good;
  nxsePutU32(bad.data() + map + 20, 7);
  tryAllocating(bad, "map capacity");
  bad = good;
  std::memcpy(bad.data() + map, "XXXX", 4);
  tryAllocating(bad, "map signature");
}

TEST_F(HeaderAccessTest, CycleInTheOverflowChainStops) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBaseFile* file = newFile(trans.get());
  access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
  // 32 IDs fill the section and start an overflow block.
  for (std::int32_t id = 1; id <= 32; ++id) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), false));
    platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(trans.get(), id);
  }
  trans->Commit();
  closeAll();
  std::vector<std::uint8_t> bad = disk();
  // The overflow block points to itself.
  std::uint32_t chain = 0;
  // Finds the overflow block by its signature.
  for (std::uint32_t n = 1; n * 4096 < bad.size(); ++n)
    if (std::memcmp(bad.data() + n * 4096, "CHOF", 4) == 0) chain = n;
  ASSERT_NE(chain, 0u);
  // The overflow link at 16 is set to the block's own number.
  nxsePutU32(bad.data() + chain * 4096 + 16, chain);
  putDisk(bad);
  TnxBaseFile* again = openTable("/db/t.nx1");
  access_.reset(platform::create<TnxBlockAccess>(again, nullptr, u"t", 0));
  TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(nullptr, false));
  // ID 1000 is in neither the section nor the overflow, so the lookup follows the chain and must
  // stop with 8962 instead of looping.
  expectFails(8962, [&] { platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(nullptr, 1000); });
}

TEST_F(HeaderAccessTest, DamagedSectionsAndSubHeaderDirectoryAreRefused) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBaseFile* file = newFile(trans.get());
  access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
  // 33 IDs: 31 in the section and 2 in the overflow block.
  for (std::int32_t id = 1; id <= 33; ++id) {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), false));
    platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(trans.get(), id);
  }
  trans->Commit();
  closeAll();
  const std::vector<std::uint8_t> good = disk();
  // "SubHeaders" is the first section: name at 259, offset at 269, section at 4091 - 253.
  ASSERT_EQ(std::memcmp(good.data() + 259, "SubHeaders", 10), 0);
  // "SubHeaders" was the first section registered, so it sits directly below the top 4091; the
  // directory entry gives the length byte at 258, the name at 259 and the offset at 269.
  const std::uint32_t section = 4091 - 253;
  std::uint32_t chain = nxseGetU32(good.data() + section + 248);
  struct Case {
    const char* what;
    std::uint32_t offset;
    std::uint32_t width;
    std::uint32_t value;
    TnxResult code;
  };
  // Damage in block 0 gives 8961 and damage in the overflow block gives 8962.
  const Case cases[] = {
      {"section offset above the top", 269, 2, 4095, 8961},
      {"section offset inside the directory", 269, 2, 270, 8961},
      {"name running into the sections", 258, 1, 250, 8961},
      {"SubHeaders count above 31", section + 252, 1, 40, 8961},
      {"overflow chain beyond the file", section + 248, 4, 5000, 8961},
      {"overflow count above capacity", chain * 4096 + 22, 2, 600, 8962},
      {"overflow capacity", chain * 4096 + 20, 2, 3, 8962},
      {"sub-header block beyond the file", section + 4, 4, 5000, 8961},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    for (std::uint32_t i = 0; i < c.width; ++i) bad[c.offset + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
    putDisk(bad);
    TnxBaseFile* again = openTable("/db/t.nx1");
    access_.reset(platform::create<TnxBlockAccess>(again, nullptr, u"t", 0));
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(nullptr, false));
      // ID 1 is the section's first entry, whose block number sits at section + 4. Every other
      // case looks up 33, which lives in the overflow, so the chain is read.
      const std::int32_t id = c.offset == section + 4 ? 1 : 33;
      expectFails(c.code, [&] { platform::objectAs<Tnx2xFileHeaderAccess>(header.get())->GetHeaderBlockForID(nullptr, id); },
                  c.what);
    }
    access_.reset();
    closeAll();
  }
}

// A version 1 file (written here byte by byte: version 1 files are never
// created): the free chain, the fixed sections, and what it refuses.
TEST_F(HeaderAccessTest, Version1FileIsReadAndChangedButNeverCreated) {
  // Four blocks: block 0 header, blocks 1 and 3 free, block 2 in use.
  std::vector<std::uint8_t> image(4 * 4096, 0);
  std::uint8_t* h = image.data();
  std::memcpy(h, "NX!1", 4);
  h[16] = 0;
  // Version 1 has no owner ID bytes, so the usable size is the whole 4096.
  nxsePutU32(h + 20, 4096);
  nxsePutI32(h + 24, 3);  // free chain 3 -> 1
  // Free count 2, used blocks 4, then the version number.
  nxsePutU32(h + 28, 2);
  nxsePutU32(h + 32, 4);
  nxsePutU32(h + 36, 30000);
  for (std::uint32_t n = 1; n < 4; ++n) {
    std::memcpy(h + n * 4096, n == 2 ? "DATA" : "DEAD", 4);
    nxsePutU32(h + n * 4096 + 4, n);
  }
  // Each free block links to the next at offset 16: 3 to 1, and 1 ends the chain with -1.
  nxsePutI32(h + 3 * 4096 + 16, 1);
  nxsePutI32(h + 1 * 4096 + 16, -1);
  putDisk(image, "/db/t.nx1", true);
  TnxBaseFile* file = openTable("/db/t.nx1");
  EXPECT_EQ(file->BlockSizeBytes(), 4096u);
  access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"t", 0));
  TnxOwned<TestTransaction> trans(newTransaction());
  {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
    // Version 1 sections sit at fixed offsets: "record" at 1024 and "Indices" at 1536.
    EXPECT_EQ(header->RegisterHeaderSection(u"record", 20, true, false), 1024);
    EXPECT_EQ(header->RegisterHeaderSection(u"Indices", 200, false, false), 1536);
    // Sub-header directories and password changes are refused in version 1 with 12289.
    expectFails(12289, [&] { header->RegisterHeaderSection(u"SubHeaders", 253, true, false); });
    expectFails(12289, [&] { header->ChangePassword(u"x"); });
    TnxPinnedBlock bPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 5, r); });
    PnxBlock b = bPin.Block();
    // Allocation takes the chain's head, 3, then 1.
    EXPECT_EQ(nxseThisBlock(b), 3u);
    bPin.Release();
    bPin.Pin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 5, r); });
    b = bPin.Block();
    EXPECT_EQ(nxseThisBlock(b), 1u);
    // Deleting block 1 puts it back at the head of the chain, so the next allocation gets it
    // again.
    header->DeleteBlock(trans.get(), b);
    bPin.Release();
    EXPECT_EQ(header->AvailableBlocks(), 1u);
    bPin.Pin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 5, r); });
    b = bPin.Block();
    EXPECT_EQ(nxseThisBlock(b), 1u);
    bPin.Release();
    bPin.Pin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 5, r); });
    b = bPin.Block();
    // Once the chain is empty the next allocation adds block 4 to the file.
    EXPECT_EQ(nxseThisBlock(b), 4u);  // chain empty: the file grows
    bPin.Release();
  }
  trans->Commit();
  // The version 1 factory refuses ValidateDictionary with 12289.
  expectFails(12289, [] { Tnx1xFileHeaderAccessFactory::ValidateDictionary(nullptr, true); });
  TnxOwned<TestTransaction> other(newTransaction());
  TnxBaseFile* fresh = TnxBaseFile::Alloc(true, u"/db/v1.nx1", manager_);
  files_.push_back(fresh);
  fresh->OpenFile(omReadWrite, smExclusive, false, true);
  // A new file cannot get a version 1 header.
  expectFailsWith(12289, "Can't create new files with v1 header",
                       [&] { fresh->AddHeader(other.get(), {}, kNX1); });
  other->Rollback();
}

// Damaged free chains: every allocation either hands out a block no one
// holds or fails with a clear error; none loops and none hands a block out
// twice. The checker reports both chains as broken.
TEST_F(HeaderAccessTest, CycleInTheVersion1FreeChainIsRefused) {
  // Blocks 1..5 freed, chained 3 -> 1 -> 3 with a count of 4.
  std::vector<std::uint8_t> image(6 * 4096, 0);
  std::uint8_t* h = image.data();
  std::memcpy(h, "NX!1", 4);
  nxsePutU32(h + 20, 4096);
  // The first free block is 3, with a count of 4 and 6 used blocks.
  nxsePutI32(h + 24, 3);
  nxsePutU32(h + 28, 4);
  nxsePutU32(h + 32, 6);
  nxsePutU32(h + 36, 30000);
  // Each free block starts with a link of -1.
  for (std::uint32_t n = 1; n < 6; ++n) {
    std::memcpy(h + n * 4096, "DEAD", 4);
    nxsePutU32(h + n * 4096 + 4, n);
    nxsePutI32(h + n * 4096 + 16, -1);
  }
  // The links are then set so that 3 points to 1 and 1 points back to 3.
  nxsePutI32(h + 3 * 4096 + 16, 1);
  nxsePutI32(h + 1 * 4096 + 16, 3);
  putDisk(image);
  // The checker reports the damaged chain.
  EXPECT_NE(checkFile("/db/t.nx1", 0, true).find("free chain broken at 3"), std::string::npos);
  access_.reset(platform::create<TnxBlockAccess>(openTable("/db/t.nx1"), nullptr, u"t", 0));
  TnxOwned<TestTransaction> trans(newTransaction());
  std::set<TnxBlockNumber> handedOut;
  bool refused = false;
  // Up to 10 tries, stopping at the first error; each block handed out must be new.
  for (int i = 0; i < 10 && !refused; ++i) {
    try {
      // Unformatted on purpose: the chain alone must not give a block twice.
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 7, r); });
      PnxBlock block = blockPin.Block();
      const TnxBlockNumber n = nxseThisBlock(block);
      blockPin.Release();
      EXPECT_TRUE(handedOut.insert(n).second) << "block " << n << " handed out twice";
    } catch (const EnxBaseException& e) {
      refused = true;
      EXPECT_TRUE(e.ErrorCode() == 8961 || e.ErrorCode() == 8962) << platform::toUtf8(e.Message());
    }
  }
  EXPECT_TRUE(refused);
  // Only 1 and 3 are on the chain, and the cycle must stop before either comes out twice.
  EXPECT_EQ(handedOut, (std::set<TnxBlockNumber>{1, 3}));
  trans->Rollback();
}

TEST_F(HeaderAccessTest, CycleInTheFreeBlockMapChainIsRefused) {
  fileWithBlocks(30);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (TnxBlockNumber n = 1; n <= 21; ++n) freeBlocks(trans.get(), {n});
    trans->Commit();
  }
  closeAll();
  // Map block 21 (15 entries) links to itself; the cache is emptied so that
  // allocation goes to the map at once.
  std::vector<std::uint8_t> bad = disk();
  // Block 21 is the map block; its link at 16 is set to 21 itself, and the cache count at 28 is
  // set to 0.
  ASSERT_EQ(std::memcmp(bad.data() + 21 * 4096, "FBMH", 4), 0);
  nxsePutI32(bad.data() + 21 * 4096 + 16, 21);
  nxsePutU32(bad.data() + 28, 0);
  putDisk(bad);
  // The checker reports the looping map chain.
  EXPECT_NE(checkFile("/db/t.nx1", 0, true).find("free map chain broken at 21"), std::string::npos);
  access_.reset(platform::create<TnxBlockAccess>(openTable("/db/t.nx1"), nullptr, u"t", 0));
  TnxOwned<TestTransaction> trans(newTransaction());
  std::set<TnxBlockNumber> handedOut;
  bool refused = false;
  for (int i = 0; i < 40 && !refused; ++i) {
    try {
      EXPECT_TRUE(handedOut.insert(allocate(trans.get())).second) << "block handed out twice";
    } catch (const EnxBaseException& e) {
      refused = true;
      EXPECT_EQ(e.ErrorCode(), 8962) << platform::toUtf8(e.Message());
    }
  }
  EXPECT_TRUE(refused);
  // Fifteen entries and the map block itself come out before the loop is refused with 8962.
  EXPECT_EQ(handedOut.size(), 16u);  // the 15 entries and the map block itself
  trans->Rollback();
}

TEST_F(HeaderAccessTest, ChangesNeedAnAccessFetchedForChange) {
  fileWithBlocks(2);
  TnxOwned<TestTransaction> trans(newTransaction());
  // A read access: every change through it fails with 9218.
  TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), false));
  TnxReleaseMethod release;
  expectFails(9218, [&] { header->GetNewBlock(trans.get(), 1, release); });
  // A zeroed block naming itself block 1 at offset 4.
  std::vector<std::uint8_t> block(4096, 0);
  nxsePutU32(block.data() + 4, 1);
  expectFails(9218, [&] { header->DeleteBlock(trans.get(), block.data()); });
  header.reset();
  trans->Rollback();
}

TEST_F(HeaderAccessTest, RollbackUndoesAllocationsAndFrees) {
  fileWithBlocks(25);
  TnxOwned<TestTransaction> trans(newTransaction());
  // The frees fill the cache and make a map, and one block is allocated, all in the transaction
  // that rolls back.
  for (TnxBlockNumber n = 1; n <= 21; ++n) freeBlocks(trans.get(), {n});
  allocate(trans.get());
  trans->Rollback();
  TnxOwned<TestTransaction> again(newTransaction());
  EXPECT_TRUE(cache(again.get()).empty());
  EXPECT_EQ(firstMap(again.get()), -1);
  // With nothing free, the file, which has blocks 0 to 25, grows to block 26.
  EXPECT_EQ(allocate(again.get()), 26u);
  again->Commit();
  EXPECT_EQ(rawCheck(), "");
}

// Searches keep header values for their transaction while no header change
// could have touched them: an access that changes only a count leaves them;
// any other access for change, or one that allocates, does not.
TEST_F(HeaderAccessTest, OnlyChangesOfSearchedValuesDropTheValuesSearchesKeep) {
  fileWithBlocks(2);
  struct Case {
    const char* name;
    bool dirty;
    bool countOnly;
    bool allocates;
    bool kept;
  };
  // Each case gives the access kind, whether it calls ChangesNoSearchedValues, whether it
  // allocates, and whether the kept values survive it.
  const Case cases[] = {
      {"read access", false, false, false, true},
      {"access for change", true, false, false, false},
      {"count change only", true, true, false, true},
      {"allocation", true, false, true, false},
  };
  // Only the address of owner is used, as the key under which the values are kept.
  int owner = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBaseTransaction::HeaderValues values;
    values.hvValue[0] = 42;
    // The values are kept under the current header stamp, and each lookup uses the stamp current
    // at that moment.
    trans->KeepHeaderValues(&owner, 1, trans->CurrentHeaderStamp(), values);
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), c.dirty));
      if (c.countOnly) header->ChangesNoSearchedValues();
      // While a header may be changing nothing kept is handed out.
      TnxBaseTransaction::HeaderValues during;
      // While an access for change is open nothing kept is handed out, even when it changes only a
      // count.
      if (c.dirty) {
        EXPECT_FALSE(trans->FindHeaderValues(&owner, 1, trans->CurrentHeaderStamp(), during));
      }
      if (c.allocates) {
        TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 7, r); });
      }
    }
    TnxBaseTransaction::HeaderValues found;
    // Once the access ends the values come back only after a read access or a count-only change;
    // an allocation drops them.
    EXPECT_EQ(trans->FindHeaderValues(&owner, 1, trans->CurrentHeaderStamp(), found), c.kept);
    if (c.kept) {
      EXPECT_EQ(found.hvValue[0], 42u);
    }
    trans->Rollback();
  }
}

// The same through the access a transaction keeps for a file it holds: a
// lease for a count change leaves the kept values, the first lease (which
// builds the access) and every later one alike.
TEST_F(HeaderAccessTest, CountOnlyLeasesOfTheKeptAccessLeaveTheValuesSearchesKeep) {
  fileWithBlocks(2);
  int owner = 0;
  // searched is passed to the lease; only a lease for values that searches read drops the kept
  // values.
  for (const bool searched : {false, true}) {
    SCOPED_TRACE(searched ? "searched values" : "count only");
    TnxOwned<TestTransaction> trans(newTransaction());
    // Two leases per transaction: the first builds the transaction's kept access, and the second
    // reuses it.
    for (int lease = 0; lease < 2; ++lease) {
      TnxBaseTransaction::HeaderValues values;
      values.hvValue[0] = 42;
      // The values are kept again before each lease, because a searched lease drops them.
      trans->KeepHeaderValues(&owner, 1, trans->CurrentHeaderStamp(), values);
      {
        TnxLeasedHeaderAccess header(access_.get(), trans.get(), searched);
        TnxBaseTransaction::HeaderValues during;
        // During any lease nothing kept is found.
        EXPECT_FALSE(trans->FindHeaderValues(&owner, 1, trans->CurrentHeaderStamp(), during));
      }
      TnxBaseTransaction::HeaderValues found;
      // After the lease the values are found only when the lease was for counts alone.
      EXPECT_EQ(trans->FindHeaderValues(&owner, 1, trans->CurrentHeaderStamp(), found), !searched) << lease;
    }
    trans->Rollback();
  }
}

}  // namespace
