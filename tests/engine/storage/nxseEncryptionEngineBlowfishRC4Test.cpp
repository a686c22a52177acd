// Table encryption: key block wrapping, passwords, block layout and damage.
#include "nxseEncryptionEngineBlowfishRC4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "nxExpectCode.h"
#include "nxTestWatchdog.h"
#include "nxseTableTestSupport.h"

namespace {

using namespace nxtest;

class EncryptionEngineTest : public TableTest {
 protected:
  void SetUp() override {
    // The engine is initialized after the base setup and finalized only after the base teardown
    // has run, so it is still registered while the base closes anything it set up.
    TableTest::SetUp();
    nxseEncryptionEngineBlowfishRC4Initialize();
  }
  void TearDown() override {
    TableTest::TearDown();
    nxseEncryptionEngineBlowfishRC4Finalize();
  }

  // A new encrypted file with one data block holding aByte at 16.
  TnxBaseFile* newEncrypted(const TnxUnicodeStrings& aPasswords, std::uint8_t aByte = 0x77) {
    // Creates /db/e.nx1 with the "nx1xDefault" engine and aPasswords, then allocates one block
    // with owner 0. Block 0 holds the header, so that block is block 1, which the tests read back
    // with committedByte(file, 1). The helper commits, and access_ then points at this file.
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBaseFile* file = TnxBaseFile::Alloc(true, u"/db/e.nx1", manager_);
    files_.push_back(file);
    file->SetVadurVersion(47005);
    file->SetStreamEngineName(u"nx1xDefault");
    file->SetEncryptionEngineName(u"nx1xDefault");
    file->OpenFile(omReadWrite, smExclusive, false, true);
    EXPECT_EQ(file->AddHeader(trans.get(), aPasswords, kNX2), 0);
    // access_ is replaced here, so any earlier helper file loses its block access.
    access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"e", 0));
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
      // The pin is released inside this scope, before the header access is destroyed and before
      // the commit writes the block.
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); });
      PnxBlock block = blockPin.Block();
      nxseSetSignature(block, "DATA");
      block[16] = aByte;
      blockPin.Release();
    }
    trans->Commit();
    return file;
  }
  // Closes the file in the manager and opens it again with aPasswords.
  TnxResult reopen(TnxBaseFile* aFile, const TnxUnicodeStrings& aPasswords) {
    // The file leaves the manager and is added again, so the header and key block are read back
    // and the password list is checked afresh.
    manager_->RemoveFile(aFile);
    TnxReleaseMethod release;
    PnxBlock header = nullptr;
    bool readOnly = false;
    // The result is returned unchanged: zero on success, and 10015 in the tests when no password
    // in the list fits.
    const TnxResult result = manager_->AddFile(aFile, nullptr, aPasswords, false, release, header, readOnly);
    // Whatever header pin AddFile handed back is released at once; the tests only need the engine
    // the open built.
    TnxPinnedBlock(header, release).Release();
    return result;
  }

  // Block access for the file that newEncrypted created last; the tests use it for header access
  // and password changes.
  TnxOwned<TnxBlockAccess> access_;
};

// Codes nothing; its 4-byte table checksum counts the blocks written.
class CountingChecksumEngine : public TnxBaseEncryptionEngine {
  PL_CLASS_INFO_DECL()
 public:
  // Registered as "Counting" and used only by the flush test: blocks pass through unchanged, so
  // every difference on disk comes from the checksum.
  CountingChecksumEngine(const nxString& aName, const TnxUnicodeStrings& aPasswords, bool aForServer, bool aCreating,
                         void* aHeader)
      : TnxBaseEncryptionEngine(aName, aPasswords, aForServer, aCreating, aHeader) {}
  void CodeBlock(const std::uint8_t* aIn, std::uint8_t* aOut, std::uint32_t, std::uint32_t aLen) override {
    std::memcpy(aOut, aIn, aLen);
  }
  // Nothing to undo, because CodeBlock wrote the plain bytes.
  void DecodeBlock(std::uint8_t*, std::uint32_t, std::uint32_t) override {}
  void CodeBlockEx(const std::uint8_t* aIn, std::uint8_t* aOut, std::uint32_t aLen, std::uint64_t,
                   std::vector<std::uint8_t>&, std::vector<std::uint8_t>& aChecksum) override {
    std::memcpy(aOut, aIn, aLen);
    if (aChecksum.size() != 4) return;
    const std::uint32_t n = nxseGetU32(aChecksum.data()) + 1;
    nxsePutU32(aChecksum.data(), n);
  }
  // Declares a 4-byte table checksum; the test checks that the reopened file has a checksum of
  // this size.
  static std::int32_t beeChecksumSize() { return 4; }
};
PL_CLASS_INFO_IMPL_TABLE(CountingChecksumEngine, TnxBaseEncryptionEngine, "CountingChecksumEngine", nullptr,
                         platform::bindClassTable(nxEncryptionEngineFuncs<CountingChecksumEngine>))

// A flush puts block 0's checksums into the bytes it writes, not into the
// committed image that readers without the padlock may be reading (run under
// ThreadSanitizer to see a reader and a flush on the same bytes).
TEST_F(EncryptionEngineTest, FlushesLeaveTheCommittedBlockZeroAsReadersSeeIt) {
  nxtest::Watchdog watchdog;
  // Register makes the name "Counting" usable by SetEncryptionEngineName below.
  TnxBaseEncryptionEngine::Register(CountingChecksumEngine::staticClassInfo(), u"Counting", false, 1);
  // The guard unregisters the engine on every exit from the test, including an ASSERT that returns
  // early.
  struct Unregister {
    ~Unregister() { TnxBaseEncryptionEngine::Unregister(CountingChecksumEngine::staticClassInfo()); }
  } unregister;
  TnxBaseFile* file = TnxBaseFile::Alloc(true, u"/db/c.nx1", manager_);
  files_.push_back(file);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    file->SetVadurVersion(47005);
    file->SetStreamEngineName(u"nx1xDefault");
    file->SetEncryptionEngineName(u"Counting");
    file->OpenFile(omReadWrite, smExclusive, false, true);
    // No passwords: the counting engine ignores them.
    ASSERT_EQ(file->AddHeader(trans.get(), {}, kNX2), 0);
    access_.reset(platform::create<TnxBlockAccess>(file, nullptr, u"c", 0));
    trans->Commit();
  }
  // Opened again, the file takes the checksum it stores.
  ASSERT_EQ(reopen(file, {}), 0);
  ASSERT_EQ(file->Checksum().size(), 4u);
  // Copies block 0 through a read access with no transaction, which is the committed image other
  // readers see.
  auto committedHeader = [&] {
    TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(nullptr, false));
    return std::vector<std::uint8_t>(header->Header, header->Header + kBlock);
  };
  const std::vector<std::uint8_t> before = committedHeader();
  // The checksum's offset is derived from block 0: the usable size stored at offset 20, less 5.
  const std::uint32_t area = nxseGetU32(before.data() + 20) - 5;  // the table checksum
  std::atomic<bool> stop{false};
  std::atomic<int> copies{0};
  // The reader copies the committed block 0 over and over until told to stop, counting each copy.
  std::thread reader([&] {
    while (!stop.load()) {
      (void)committedHeader();
      ++copies;
    }
  });
  constexpr int kCommits = 40;
  // Each commit allocates one new block, and writing that block passes it through CodeBlockEx,
  // which raises the checksum.
  for (int i = 0; i < kCommits; ++i) {
    TnxOwned<TestTransaction> trans(newTransaction());
    {
      TnxOwned<TnxBaseFileHeaderAccess> header(access_->HeaderAccess(trans.get(), true));
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans.get(), 0, r); });
      nxseSetSignature(blockPin.Block(), "DATA");
    }
    trans->Commit();
  }
  while (copies.load() < kCommits) std::this_thread::yield();  // the reader ran beside the commits
  stop = true;
  reader.join();
  // The disk has the checksum of every block written; the image in memory
  // keeps what the file began with.
  const std::uint32_t checksum = nxseGetU32(file->Checksum().data());
  // Every commit wrote at least one block, so the count is at least 40.
  EXPECT_GE(checksum, static_cast<std::uint32_t>(kCommits));
  // The value on disk matches the checksum the file holds in memory.
  EXPECT_EQ(nxseGetU32(disk("/db/c.nx1").data() + area), checksum);
  // The committed image still shows the checksum that block 0 had before the commits.
  EXPECT_EQ(nxseGetU32(committedHeader().data() + area), nxseGetU32(before.data() + area));
}

TEST_F(EncryptionEngineTest, LayoutOfTheBlocksAndTheKeyBlock) {
  TnxBaseFile* file = newEncrypted({u"A"});
  EXPECT_EQ(file->BlockSizeBytes(), 4076u);  // 4096 - 16 reserved - 4 owner ID
  std::vector<std::uint8_t> d = disk("/db/e.nx1");
  ASSERT_GE(d.size(), 2 * 4096u);
  // Offset 17 holds the size of the encryption header area: 48 bytes for this engine.
  EXPECT_EQ(nxseGetU16(d.data() + 17), 48u);
  std::uint8_t* keyBlock = file->HeaderAccessFactory()->GetEncryptionEngineHeader(d.data());
  // 4027 equals the usable size 4076 less the 48-byte area and one byte, the same place the
  // section top takes in an encrypted file.
  EXPECT_EQ(keyBlock - d.data(), 4027);
  // Block 1 on disk is coded: neither its signature nor its byte is visible.
  EXPECT_NE(std::memcmp(d.data() + 4096, "DATA", 4), 0);
  EXPECT_EQ(committedByte(file, 1), 0x77);
  // Equal contents encode differently (a random IV per write).
  auto* engine = file->EncryptionEngine();
  // The buffer is a full 4096-byte block of ones, coded twice from the same plain bytes.
  std::vector<std::uint8_t> plain(4096, 1), a(4096), b(4096);
  engine->CodeBlock(plain.data(), a.data(), 0, 4096);
  engine->CodeBlock(plain.data(), b.data(), 0, 4096);
  EXPECT_NE(a, b);
  engine->DecodeBlock(a.data(), 4096, 0);
  // Only the first 4080 bytes are compared; the last 16 of the 4096 are the engine's reserved
  // space per block.
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4080, plain.begin()));
}

TEST_F(EncryptionEngineTest, PasswordsAtOpen) {
  TnxBaseFile* file = newEncrypted({u"A"});
  // A list with only a wrong password, and an empty list, are both refused with 10015.
  EXPECT_EQ(reopen(file, {u"B"}), 10015);
  EXPECT_EQ(reopen(file, {}), 10015);
  // The list may hold wrong entries; the open succeeds as long as one of them matches.
  ASSERT_EQ(reopen(file, {u"B", u"A"}), 0);
  // The engine reports the password that matched, not the first one in the list.
  EXPECT_EQ(file->EncryptionEngine()->ExtractPassword(), u"A");
  EXPECT_EQ(committedByte(file, 1), 0x77);
  EXPECT_EQ(file->EncryptionEngine()->AuthenticatePassword({u"A"}), 0);
  // Authentication fails when none of the given passwords fits.
  EXPECT_EQ(file->EncryptionEngine()->AuthenticatePassword({u"x", u"y"}), 10015);
}

TEST_F(EncryptionEngineTest, WithoutPasswordAnyListOpens) {
  // No password was set, so the key block is wrapped with the engine's built-in passphrase.
  TnxBaseFile* file = newEncrypted({});
  // Each list, whether empty, holding one entry or two, opens the file, and the data block still
  // decodes.
  for (const TnxUnicodeStrings& list : {TnxUnicodeStrings{}, TnxUnicodeStrings{u"Q"}, TnxUnicodeStrings{u"a", u"b"}}) {
    ASSERT_EQ(reopen(file, list), 0);
    EXPECT_EQ(file->EncryptionEngine()->ExtractPassword(), u"");
    EXPECT_EQ(file->EncryptionEngine()->AuthenticatePassword({u"anything"}), 0);
    EXPECT_EQ(committedByte(file, 1), 0x77);
  }
}

TEST_F(EncryptionEngineTest, SeveralPasswordsWhenCreating) {
  // This file is never given a stream engine name; creation stops at AddHeader in any case.
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBaseFile* file = TnxBaseFile::Alloc(true, u"/db/m.nx1", manager_);
  files_.push_back(file);
  file->SetVadurVersion(47005);
  file->SetEncryptionEngineName(u"nx1xDefault");
  file->OpenFile(omReadWrite, smExclusive, false, true);
  // More than one password at creation is refused with 9986, and no engine is left on the file.
  EXPECT_EQ(file->AddHeader(trans.get(), {u"A", u"B"}, kNX2), 9986);
  EXPECT_EQ(file->EncryptionEngine(), nullptr);
  trans->Rollback();
}

TEST_F(EncryptionEngineTest, ChangePasswordKeepsTheDataKey) {
  TnxBaseFile* file = newEncrypted({u"A"});
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // The new password applies once the transaction commits.
    access_->ChangePassword(trans.get(), u"C");
    trans->Commit();
  }
  EXPECT_EQ(file->EncryptionEngine()->ExtractPassword(), u"C");
  // After the change the old password is refused.
  EXPECT_EQ(reopen(file, {u"A"}), 10015);
  ASSERT_EQ(reopen(file, {u"C"}), 0);
  // The byte written under password A still decodes under C: only the key block was rewrapped, not
  // the data.
  EXPECT_EQ(committedByte(file, 1), 0x77);  // written under the old password
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    // An empty password switches the key block back to the built-in passphrase.
    access_->ChangePassword(trans.get(), u"");
    trans->Commit();
  }
  ASSERT_EQ(reopen(file, {u"zzz"}), 0);  // the built-in passphrase
  EXPECT_EQ(committedByte(file, 1), 0x77);
}

TEST_F(EncryptionEngineTest, AFlippedBitIsCorruption) {
  TnxBaseFile* file = newEncrypted({u"A"});
  // Removing the file from the manager leaves the committed bytes in fs_ for the raw copy below.
  manager_->RemoveFile(file);
  std::vector<std::uint8_t> d;
  fs_.contents("/db/e.nx1", d);
  // A flipped bit in the data, in the IV and in the check value.
  for (std::size_t at : {4096u + 100u, 4096u + 4080u, 4096u + 4090u}) {
    std::vector<std::uint8_t> bad = d;
    bad[at] ^= 0x04;
    fs_.putFile("/db/e.nx1", bad);
    // Block 0 is untouched, so the open itself succeeds; the damage shows only when block 1 is
    // read.
    ASSERT_EQ(reopen(file, {u"A"}), 0);
    // Reading the damaged block fails with 8962 instead of returning wrong bytes.
    expectFails(8962, [&] { (void)committedByte(file, 1); }, "flipped bit");
    manager_->RemoveFile(file);
  }
}

TEST_F(EncryptionEngineTest, UserAndServerModesUseDifferentPassphrases) {
  TnxUnicodeStrings none;
  // A zeroed 48-byte key block, the same size as the area in block 0.
  std::vector<std::uint8_t> keyBlock(48);
  TnxBaseEncryptionEngine* user = nullptr;
  // The fourth argument is true here, so this call fills the key block; none of the three calls
  // passes a password.
  ASSERT_EQ(TnxBaseEncryptionEngine::CreateEngine(u"nx1xDefault", none, keyBlock.data(), true, false, user), 0);
  TnxOwned<TnxBaseEncryptionEngine> own(user);
  TnxBaseEncryptionEngine* server = nullptr;
  // With the last flag set, the engine cannot open the key block made above; it returns 10015 and
  // leaves the out pointer null.
  EXPECT_EQ(TnxBaseEncryptionEngine::CreateEngine(u"nx1xDefault", none, keyBlock.data(), false, true, server), 10015);
  EXPECT_EQ(server, nullptr);
  TnxBaseEncryptionEngine* again = nullptr;
  // With both flags clear the key block opens; this engine is not owned by a TnxOwned, so it is
  // freed by hand below.
  ASSERT_EQ(TnxBaseEncryptionEngine::CreateEngine(u"nx1xDefault", none, keyBlock.data(), false, false, again), 0);
  platform::TObject::free(again);
}

TEST_F(EncryptionEngineTest, IterateBlocksGivesADecryptedCopy) {
  TnxBaseFile* file = newEncrypted({u"A"}, 0x3C);
  struct Seen {
    std::vector<std::uint8_t> bytes;
  } seen;
  // The callback is called for each block; it copies the first 32 bytes of block 1 only when a
  // block pointer is given, and returns birContinue so the walk goes on.
  TnxBlockIterator it{[](void*, void* aCookie, TnxBlockNumber aNr, PnxBlock aBlock) {
                        auto* s = static_cast<Seen*>(aCookie);
                        if (aNr == 1 && aBlock) s->bytes.assign(aBlock, aBlock + 32);
                        return birContinue;
                      },
                      nullptr};
  file->IterateBlocks(&seen, it);
  ASSERT_EQ(seen.bytes.size(), 32u);
  // The copy shows the plain signature and byte, so the iteration hands out decoded blocks.
  EXPECT_EQ(std::memcmp(seen.bytes.data(), "DATA", 4), 0);
  EXPECT_EQ(seen.bytes[16], 0x3C);
}

}  // namespace
