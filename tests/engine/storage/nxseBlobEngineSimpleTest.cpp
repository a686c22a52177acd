// Simple BLOBs: chains of "NXBH" blocks, file BLOBs and links, writes,
// truncations and reads against a model, and damaged chains.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "nxExpectCode.h"
#include "nxseBlobEngineSimple.h"
#include "nxseTableTestSupport.h"

namespace {

using namespace nxtest;

// Tests a simple BLOB engine on a table whose BLOB descriptor selects it; each BLOB number casts
// to its first block, and every BLOB is a chain of 4096-byte blocks whose header the cases check
// by raw offset: tag at 0, kind at 16, next block at 17 (0xFFFFFFFF ends the chain), length at 21,
// used count at 25, data from 27 and the engine ID at 4092. The fixture builds the table and
// engine lazily on the first call of engine(), and reads committed bytes through disk() so cases
// can inspect the file, damage it and reopen it. Cases write, truncate, modify and read inside
// plain, nested and rolled-back transactions and compare the results with string models. Most end
// with checkFile() reporting nothing. kCap is the data room between offset 27 and the engine ID at
// 4092.
constexpr std::uint32_t kCap = 4092 - 27;  // data bytes per 4 KB block

// Fixture that owns the block access and engine of one table, plus helpers that read, write and
// measure BLOBs and that inspect, damage or reopen the committed file.
class SimpleBlobTest : public TableTest {
 protected:
  // Initializes the engine after the base fixture, so the engine is available before any case
  // calls engine().
  void SetUp() override {
    TableTest::SetUp();
    nxseBlobEngineSimpleInitialize();
  }
  // The engine is created from access_, so it is released first, then the access, both before the
  // engine is finalized and before the base fixture tears down the table.
  void TearDown() override {
    engine_.reset();
    access_.reset();
    nxseBlobEngineSimpleFinalize();
    TableTest::TearDown();
  }

  // A table whose BLOB descriptor names "nx1xSimple"; the engine made
  // with the table.
  Table& table() {
    // Only one table is ever made; later calls return it, which lets engine() call this just to
    // make sure the engine exists.
    if (!tables_.empty()) return *tables_.front();
    TnxServerDataDict* dict = newDictionary(16);
    // The engine name set on the descriptor is what CreateEngine in attachEngine uses to pick the
    // simple engine.
    dict->AddBlobDescriptor(&TnxBaseBlobDescriptor::staticClassInfo())->SetBlobEngine(u"nx1xSimple");
    Table& t = createTable(dict);
    attachEngine(t);
    return t;
  }
  // Replaces any earlier engine and access; the access is bound to the table's file and main part
  // under the descriptor's ID, and the engine gets that access as its only one.
  void attachEngine(Table& t) {
    engine_.reset();
    access_.reset(platform::create<TnxBlockAccess>(t.file, t.main.get(), u"t", t.dict->BlobDescriptor()->ID()));
    engine_.reset(TnxBaseBlobEngine::CreateEngine(t.dict.get(), {access_.get()}, nullptr));
  }
  TnxSimpleBlobEngine* engine() {
    // Called for its side effect: the first call creates the table and engine.
    table();
    return platform::objectAs<TnxSimpleBlobEngine>(engine_.get());
  }
  // Reopens the committed file.
  void reopen() {
    engine_.reset();
    access_.reset();
    closeAll();
    tables_.clear();
    attachEngine(openExisting());
  }

  // aLen defaults to 0x7FFFFFFF so a plain read returns everything up to the length; a nonzero
  // result code fails the expectation but still returns what the stream holds.
  std::string read(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::uint32_t aOffset = 0,
                   std::uint32_t aLen = 0x7FFFFFFF) {
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    EXPECT_EQ(engine()->Read(aTrans, aBlobNr, aOffset, aLen, {}, *stream), 0u);
    return std::string(static_cast<const char*>(stream->Memory()), static_cast<std::size_t>(stream->Size()));
  }
  // Fails the expectation on a nonzero result and then returns whatever length was set, 0 if none.
  std::uint32_t length(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr) {
    std::uint32_t n = 0;
    EXPECT_EQ(engine()->GetBlobLength(aTrans, aBlobNr, {}, n), 0u);
    return n;
  }
  void write(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::uint32_t aOffset, const std::string& aData) {
    engine()->Write(aTrans, aBlobNr, aOffset, static_cast<std::uint32_t>(aData.size()), aData.data());
  }
  // The committed image of block aBlock.
  std::vector<std::uint8_t> block(TnxBlockNumber aBlock) {
    const std::vector<std::uint8_t> d = disk();
    return std::vector<std::uint8_t>(d.begin() + aBlock * 4096, d.begin() + (aBlock + 1) * 4096);
  }
  // Both counts come from the file header of the committed image, so they change only after
  // Commit.
  std::uint32_t usedBlocks() { return nxseGetU32(disk().data() + nxseHdr::UsedBlocks); }
  std::uint32_t freeCount() { return nxseGetU32(disk().data() + nxseHdr::FreeCount); }

  // Changes committed bytes of the file and reopens it.
  template <class F>
  void damage(F&& aChange) {
    engine_.reset();
    access_.reset();
    closeAll();
    tables_.clear();
    std::vector<std::uint8_t> d = disk();
    aChange(d);
    putDisk(d);
    attachEngine(openExisting());
  }

  // Byte i is aSeed + (i*7 % 251), so the pattern repeats only every 251 bytes and neighbouring
  // bytes differ; for example seed 'a' gives 'a', 'h', 'o' for i = 0, 1, 2.
  static std::string pattern(std::size_t aSize, char aSeed) {
    std::string s(aSize, '\0');
    for (std::size_t i = 0; i < aSize; ++i) s[i] = static_cast<char>(aSeed + i * 7 % 251);
    return s;
  }

  TnxOwned<TnxBlockAccess> access_;
  TnxOwned<TnxBaseBlobEngine> engine_;
  // Lets lambdas that take no transaction, such as modifyAt in the level case, act in the case's
  // open transaction.
  TnxBaseTransaction* current_ = nullptr;  // the transaction of a case's helpers
};

// One block holds ten bytes: kind 0, next 0xFFFFFFFF, length and used count both 10, and the
// engine's ID in the last four bytes.
TEST_F(SimpleBlobTest, TenBytesTakeOneBlockAndReadsStopAtTheLength) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  engine()->AddBlob(trans.get(), nr);
  EXPECT_EQ(length(trans.get(), nr), 0u);
  EXPECT_EQ(read(trans.get(), nr), "");
  write(trans.get(), nr, 0, "0123456789");
  trans->Commit();
  const std::vector<std::uint8_t> b = block(static_cast<TnxBlockNumber>(nr));
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "NXBH");
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(nxseGetU32(b.data() + 17), 0xFFFFFFFFu);
  EXPECT_EQ(nxseGetU32(b.data() + 21), 10u);
  EXPECT_EQ(nxseGetU16(b.data() + 25), 10u);
  EXPECT_EQ(nxseGetI32(b.data() + 4092), engine()->bseID);
  // Offset 4 with length 100 on a 10-byte BLOB is cut to the 6 bytes left; offset 10 equals the
  // length and yields nothing.
  EXPECT_EQ(read(nullptr, nr, 4, 100), "456789");
  EXPECT_EQ(read(nullptr, nr, 10, 5), "");
  EXPECT_EQ(checkFile(), "");
}

// Filling one block exactly, then appending another full block, must add exactly one block to the
// transaction's count.
TEST_F(SimpleBlobTest, AppendToAFullBlockStartsASecondBlock) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  engine()->AddBlob(trans.get(), nr);
  const std::string a = pattern(kCap, 'a'), b = pattern(kCap, 'b');
  write(trans.get(), nr, 0, a);
  const std::uint32_t before = table().file->TransUsedBlocks();
  write(trans.get(), nr, kCap, b);
  EXPECT_EQ(table().file->TransUsedBlocks(), before + 1);
  trans->Commit();
  const std::vector<std::uint8_t> first = block(static_cast<TnxBlockNumber>(nr));
  const TnxBlockNumber second = nxseGetU32(first.data() + 17);
  EXPECT_NE(second, 0xFFFFFFFFu);
  EXPECT_EQ(nxseGetU16(first.data() + 25), kCap);
  EXPECT_EQ(nxseGetU16(block(second).data() + 25), kCap);
  EXPECT_EQ(read(nullptr, nr), a + b);
  // The range starts 3 bytes before the end of the first block, so it returns the last 3 bytes of
  // a and the first 3 of b across the link.
  EXPECT_EQ(read(nullptr, nr, kCap - 3, 6), a.substr(kCap - 3) + b.substr(0, 3));
  EXPECT_EQ(checkFile(), "");
}

// 2*kCap + 100 bytes take three blocks; truncating to 0 frees the two tail blocks and keeps the
// first, which FreeBlob frees only once the BLOB is empty.
TEST_F(SimpleBlobTest, TruncateToZeroFreesTheTailAndFreeBlobTheFirstBlock) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  engine()->AddBlob(trans.get(), nr);
  write(trans.get(), nr, 0, pattern(2 * kCap + 100, 'x'));
  trans->Commit();
  const std::uint32_t free0 = freeCount();
  trans.reset(newTransaction());
  // FreeBlob reports false on a BLOB that still has bytes and leaves it as it is.
  EXPECT_FALSE(engine()->FreeBlob(trans.get(), nr));  // not empty: nothing changes
  engine()->Truncate(trans.get(), nr, 0);
  EXPECT_EQ(length(trans.get(), nr), 0u);
  EXPECT_EQ(read(trans.get(), nr), "");
  trans->Commit();
  // Two tail blocks freed, the first one kept.
  EXPECT_EQ(freeCount(), free0 + 2);
  EXPECT_EQ(checkFile(), "");
  // A rewrite from 0 refills the chain from its first block; the stale used
  // count left by the truncation does not leak old bytes.
  trans.reset(newTransaction());
  write(trans.get(), nr, 0, "abc");
  EXPECT_EQ(read(trans.get(), nr), "abc");
  engine()->Truncate(trans.get(), nr, 0);
  EXPECT_TRUE(engine()->FreeBlob(trans.get(), nr));
  trans->Commit();
  // The first block is freed too, three blocks in all since the first commit.
  EXPECT_EQ(freeCount(), free0 + 3);
  EXPECT_EQ(checkFile(), "");
}

// 3*kCap + 1 bytes need four blocks; deleting the BLOB must free all four and leave the other BLOB
// readable.
TEST_F(SimpleBlobTest, DeleteBlobFreesEveryBlockOfTheChain) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr keep = 0, gone = 0;
  engine()->AddBlob(trans.get(), keep);
  write(trans.get(), keep, 0, "kept");
  engine()->AddBlob(trans.get(), gone);
  write(trans.get(), gone, 0, pattern(3 * kCap + 1, 'g'));
  trans->Commit();
  const std::uint32_t free0 = freeCount();
  trans.reset(newTransaction());
  engine()->DeleteBlob(trans.get(), gone);
  trans->Commit();
  EXPECT_EQ(freeCount(), free0 + 4);
  EXPECT_EQ(read(nullptr, keep), "kept");
  EXPECT_EQ(checkFile(), "");
}

// File BLOBs and links refuse writes and truncation with 10502; offsets and truncation lengths
// past the length, ends past 2^31-1 and numbers that are not this engine's BLOBs each give their
// own code.
TEST_F(SimpleBlobTest, RefusedChangesAndBadNumbers) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr data = 0, file = 0, link = 0;
  engine()->AddBlob(trans.get(), data);
  write(trans.get(), data, 0, "12345");
  engine()->AddFileBlob(trans.get(), u"pic.bin", file);
  engine()->AddBlobLink(trans.get(), u"other", 77, link);
  expectFailsWith(10502, "Cannot write to a file BLOB", [&] { write(trans.get(), file, 0, "x"); });
  expectFailsWith(10502, "Cannot write to a file BLOB", [&] { engine()->Truncate(trans.get(), file, 1); });
  expectFails(10502, [&] { write(trans.get(), link, 0, "x"); }, "write to a link");
  expectFails(10502, [&] { engine()->Truncate(trans.get(), link, 3); }, "truncate a link");
  expectFailsWith(9998, "Offset value is greater than the length of the BLOB", [&] { write(trans.get(), data, 6, "x"); });
  expectFailsWith(10029, "Truncate length is greater than length of BLOB",
                  [&] { engine()->Truncate(trans.get(), data, 6); });
  // Offset 5 plus 0x7FFFFFFB is 0x80000000, one past 2^31-1.
  expectFails(15490, [&] { engine()->Write(trans.get(), data, 5, 0x7FFFFFFBu, "x"); }, "end beyond 2^31-1");
  // Number 0 names no BLOB block.
  expectFailsWith(10030, "Number is not a valid DazavAV BLOB number", [&] { length(trans.get(), 0); });
  // Block 5000 lies past the end of the small test file.
  expectFails(15409, [&] { length(trans.get(), 5000); }, "block beyond the file");
  expectFails(8962, [&] { length(trans.get(), 1); }, "block 1 belongs to another engine");
  // Writing 0 bytes at the length changes nothing; at length + 1 it is refused.
  engine()->Write(trans.get(), data, 5, 0, nullptr);
  EXPECT_EQ(read(trans.get(), data), "12345");
  // A link cut to nothing becomes an empty BLOB.
  engine()->Truncate(trans.get(), link, 0);
  nxString name;
  TnxBlobNr source = 0;
  EXPECT_FALSE(engine()->IsBlobLink(trans.get(), link, name, source));
  EXPECT_EQ(length(trans.get(), link), 0u);
  write(trans.get(), link, 0, "now data");
  EXPECT_EQ(read(trans.get(), link), "now data");
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// A file BLOB stores its name and a link stores the other table's name and BLOB number; both
// survive a commit and reopen, and reads go to the file or to the caller's callbacks.
TEST_F(SimpleBlobTest, FileBlobsAndLinksKeepTheirNames) {
  const std::vector<std::uint8_t> picture{1, 2, 3, 4, 5, 6, 7};
  fs_.putFile("/db/pic.bin", picture);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr file = 0, link = 0;
  engine()->AddFileBlob(trans.get(), u"pic.bin", file);
  engine()->AddBlobLink(trans.get(), u"Other table", 0x1234567890ull, link);
  trans->Commit();
  reopen();
  const std::vector<std::uint8_t> f = block(static_cast<TnxBlockNumber>(file));
  // Kind 1 is a file BLOB; the 16-bit value at 27 is the name's length, 7 for "pic.bin".
  EXPECT_EQ(f[16], 1);
  EXPECT_EQ(nxseGetU16(f.data() + 27), 7u);
  EXPECT_EQ(nxseGetU32(f.data() + 21), 8u);
  const std::vector<std::uint8_t> l = block(static_cast<TnxBlockNumber>(link));
  // Kind 2 is a link: a 32-bit name length of 11 at 27, the name from 31, then the 64-bit source
  // number right after the name; the stored 23 matches 4 + 11 + 8.
  EXPECT_EQ(l[16], 2);
  EXPECT_EQ(nxseGetU32(l.data() + 27), 11u);
  EXPECT_EQ(nxseGetU64(l.data() + 31 + 11), 0x1234567890ull);
  EXPECT_EQ(nxseGetU32(l.data() + 21), 23u);

  nxString name;
  TnxBlobNr source = 0;
  EXPECT_TRUE(engine()->IsFileBlob(nullptr, file, name));
  EXPECT_EQ(name, u"pic.bin");
  EXPECT_FALSE(engine()->IsBlobLink(nullptr, file, name, source));
  EXPECT_TRUE(engine()->IsBlobLink(nullptr, link, name, source));
  EXPECT_EQ(name, u"Other table");
  EXPECT_EQ(source, 0x1234567890);
  // The length and bytes of a file BLOB come from the file placed at /db/pic.bin, 7 bytes here.
  EXPECT_EQ(length(nullptr, file), 7u);
  EXPECT_EQ(read(nullptr, file, 2, 3), "\x03\x04\x05");

  // A link reaches the other table through the caller's methods.
  std::uint32_t n = 0;
  // Answers 42 only for the link's own table and number, so a result of 42 proves the engine
  // passed both on.
  auto lengthOf = [](const nxString& aTable, TnxBlobNr aNr, std::uint32_t& aLength) -> TnxResult {
    aLength = aTable == u"Other table" && aNr == 0x1234567890 ? 42 : 0;
    return 0;
  };
  EXPECT_EQ(engine()->GetBlobLength(nullptr, link, lengthOf, n), 0u);
  EXPECT_EQ(n, 42u);
  // Writes back the offset and length it was given, so "3/9" shows the link forwards the caller's
  // range unchanged.
  auto readOf = [](const nxString&, TnxBlobNr, std::uint32_t aOffset, std::uint32_t aLen, TStream& aStream) {
    const std::string text = std::to_string(aOffset) + "/" + std::to_string(aLen);
    aStream.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    return TnxResult{0};
  };
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  EXPECT_EQ(engine()->Read(nullptr, link, 3, 9, readOf, *stream), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(stream->Memory()), stream->Size()), "3/9");
  EXPECT_EQ(checkFile(), "");
}

// The low 32 bits of a BLOB number select the block; IncBlobNr adds 1 << 32, and the counted
// number still reads the same bytes.
TEST_F(SimpleBlobTest, CountedNumbersNameTheSameBlob) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  engine()->AddBlob(trans.get(), nr);
  write(trans.get(), nr, 0, "same");
  TnxBlobNr counted = nr;
  engine()->IncBlobNr(counted);
  EXPECT_EQ(counted, nr + (TnxBlobNr{1} << 32));
  EXPECT_EQ(read(trans.get(), counted), "same");
  trans->Commit();
}

// Appends, overwrites at any offset, truncations and reads against a
// string, committed in batches and checked by the independent checker.
TEST_F(SimpleBlobTest, RandomChangesMatchAModel) {
  // A fixed seed keeps the sequence of changes the same on every run.
  std::mt19937 rng(29);
  std::vector<TnxBlobNr> numbers(3);
  std::vector<std::string> model(3);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (TnxBlobNr& nr : numbers) engine()->AddBlob(trans.get(), nr);
    trans->Commit();
  }
  for (int batch = 0; batch < 12; ++batch) {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (int step = 0; step < 25; ++step) {
      const std::size_t which = rng() % numbers.size();
      std::string& m = model[which];
      const TnxBlobNr nr = numbers[which];
      const std::uint32_t size = static_cast<std::uint32_t>(m.size());
      // Lengths around block boundaries matter most.
      const std::uint32_t len = rng() % 4 == 0 ? kCap - size % kCap + rng() % 3 : rng() % 2500;
      switch (rng() % 5) {
        case 0: {  // append
          const std::string data = pattern(len, static_cast<char>(rng()));
          write(trans.get(), nr, size, data);
          m += data;
          break;
        }
        case 1:
        case 2: {  // overwrite inside, possibly past the end
          // Offsets range over 0 to size inclusive, so a write may start exactly at the length;
          // writes past the length are refused.
          const std::uint32_t offset = size ? rng() % (size + 1) : 0;
          const std::string data = pattern(len, static_cast<char>(rng()));
          write(trans.get(), nr, offset, data);
          // The model grows first when the write runs past the end, because replace alone would
          // not lengthen the string.
          if (offset + data.size() > m.size()) m.resize(offset + data.size());
          m.replace(offset, data.size(), data);
          break;
        }
        case 3: {  // truncate
          // One time in eight the cut goes to 0, which releases the tail blocks.
          const std::uint32_t to = rng() % 8 == 0 ? 0 : (size ? rng() % (size + 1) : 0);
          engine()->Truncate(trans.get(), nr, to);
          m.resize(to);
          break;
        }
        default: {  // read a range
          const std::uint32_t offset = size ? rng() % (size + 1) : 0;
          // Up to 9000 bytes may be asked for, more than remain, so reads must stop at the length
          // as substr does.
          const std::uint32_t n = rng() % 9000;
          EXPECT_EQ(read(trans.get(), nr, offset, n), m.substr(offset, n));
        }
      }
      ASSERT_EQ(length(trans.get(), nr), m.size());
    }
    trans->Commit();
    // Committed reads without a transaction must match the model after every batch, and again
    // after the reopen below.
    for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(read(nullptr, numbers[i]), model[i]) << batch;
    ASSERT_EQ(checkFile(), "") << batch;
  }
  reopen();
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(read(nullptr, numbers[i]), model[i]);
}

// Many chains of one transaction grown in turn, in changing orders, with
// bytes behind their tails changed too: each change finds its own chain's
// tail, though the kept tails outgrow their first room.
TEST_F(SimpleBlobTest, ManyChainsGrownInTurnKeepTheirOwnTails) {
  // DataSize() is used in place of kCap so the sizes follow the engine's own block room.
  const std::uint32_t cap = engine()->DataSize();
  std::mt19937 rng(45);
  TnxOwned<TestTransaction> trans(newTransaction());
  std::vector<TnxBlobNr> numbers(300);
  std::vector<std::string> model(numbers.size());
  for (TnxBlobNr& nr : numbers) engine()->AddBlob(trans.get(), nr);
  std::vector<std::size_t> order(numbers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int round = 0; round < 7; ++round) {
    // A new random order each round makes the chains grow interleaved, so consecutive changes in
    // the transaction touch different chains.
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::size_t i : order) {
      std::string& m = model[i];
      // Each change adds cap/2 plus 0 to 6 bytes, so a chain's tail block fills and a new block
      // starts about every second round.
      const auto grown = static_cast<std::uint32_t>(m.size() + cap / 2 + rng() % 7);
      // On odd rounds a byte at a random earlier offset is changed too, reaching blocks behind the
      // tail.
      const std::uint32_t behind = m.empty() ? 0 : static_cast<std::uint32_t>(rng() % m.size());
      const auto value = static_cast<char>(i * 7 + static_cast<std::size_t>(round));
      engine()->Modify(trans.get(), numbers[i], [&](TnxBlobBytes& b) {
        ASSERT_EQ(b.Length(), m.size());
        b.Grow(grown);
        b.At(grown - 1) = static_cast<std::uint8_t>(value);
        // The callback sees the length from before this change, checked above, so the model is
        // updated only after Modify returns.
        if (!m.empty() && round % 2 == 1) b.At(behind) = static_cast<std::uint8_t>(value);
      });
      if (!m.empty() && round % 2 == 1) m[behind] = value;
      m.resize(grown, '\0');
      m.back() = value;
    }
  }
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(read(trans.get(), numbers[i]), model[i]) << i;
  trans->Commit();
  for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(read(nullptr, numbers[i]), model[i]) << i;
  EXPECT_EQ(checkFile(), "");
}

// The first block, which holds the length, is always taken for change.
TEST_F(SimpleBlobTest, ModifyCopiesTheFirstBlockAndTheBlocksOfTheBytesItReaches) {
  const std::uint32_t cap = engine()->DataSize();
  struct Case {
    const char* what;
    std::uint32_t length;
    std::vector<std::uint32_t> offsets;  // in the order reached
    std::int32_t copied;                 // blocks the change copies
  };
  // With length 10 every offset lies in block 0, so 1; offset 3*cap + 4 is in the fourth block,
  // first plus fourth makes 2; cap - 1, cap, 2*cap + 1 and 1 touch blocks 0, 1, 2 and 0 again, so
  // 3; 2*cap - 1 and cap - 1 touch blocks 1 and 0, so 2.
  const Case cases[] = {{"one block", 10, {0, 9, 3}, 1},
                        {"last byte of four blocks", 3 * cap + 5, {3 * cap + 4}, 2},
                        {"forward and back", 3 * cap + 5, {cap - 1, cap, 2 * cap + 1, 1}, 3},
                        {"full blocks", 2 * cap, {2 * cap - 1, cap - 1}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBlobNr nr = 0;
    engine()->AddBlob(trans.get(), nr);
    std::string model = pattern(c.length, 'a');
    write(trans.get(), nr, 0, model);
    trans->Commit();
    const std::string before = model;

    trans.reset(newTransaction());
    engine()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) {
      ASSERT_EQ(b.Length(), c.length);
      // The reference taken before the other offsets are reached must still point into the BLOB
      // after the later blocks are copied.
      std::uint8_t& firstReached = b.At(c.offsets.front());
      for (std::uint32_t at : c.offsets) {
        EXPECT_EQ(b.At(at), static_cast<std::uint8_t>(model[at])) << at;
        b.At(at) ^= 0x5A;
        model[at] = static_cast<char>(model[at] ^ 0x5A);
      }
      // A byte handed out first is still the BLOB's after the walk.
      firstReached ^= 0x01;
      model[c.offsets.front()] = static_cast<char>(model[c.offsets.front()] ^ 0x01);
    });
    EXPECT_EQ(trans->BlockCount(), c.copied);
    EXPECT_EQ(read(trans.get(), nr), model);
    // A second transaction opened before the commit still sees the old bytes, then sees the new
    // ones once the change is committed.
    TnxOwned<TestTransaction> reader(newTransaction());
    EXPECT_EQ(read(reader.get(), nr), before);
    trans->Commit();
    EXPECT_EQ(read(reader.get(), nr), model);
    reader->Commit();

    // Growth appends zeros; a rolled-back change leaves the bytes as they were.
    trans.reset(newTransaction());
    engine()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) {
      // Grows by one full block room; the new bytes are zero except the last, set to 0x7F, and a
      // byte of the first block is flipped too.
      b.Grow(c.length + cap);
      EXPECT_EQ(b.Length(), c.length + cap);
      b.At(c.length + cap - 1) = 0x7F;
      b.At(0) ^= 0x01;
    });
    std::string grown = model;
    grown.append(cap - 1, '\0');
    grown.push_back('\x7F');
    grown[0] = static_cast<char>(grown[0] ^ 0x01);
    EXPECT_EQ(read(trans.get(), nr), grown);
    // After the rollback a new transaction must read the model from before the growth, zeros and
    // flip both gone.
    trans->Rollback();
    trans.reset(newTransaction());
    EXPECT_EQ(read(trans.get(), nr), model);
    trans->Commit();
    EXPECT_EQ(checkFile(), "");
  }
}

// Growth inside one change: zeros up to the new length, whatever a
// truncation left past the old one, across as many blocks as it needs, with
// the bytes reached before a growth still the BLOB's after it.
TEST_F(SimpleBlobTest, ModifyGrowsInPlaceWithZerosFromAnyShape) {
  const std::uint32_t cap = engine()->DataSize();
  struct Case {
    const char* what;
    std::uint32_t written;    // bytes written first
    std::uint32_t truncated;  // then cut to this length
    std::vector<std::uint32_t> grows;
  };
  // The shapes cover an empty BLOB, a chain cut to 0, a cut inside the last block with stale bytes
  // beyond it, full blocks plus one byte, three new blocks in one growth, and growth one byte at a
  // time over a block end, from cap - 2 up to cap + 2.
  const Case cases[] = {{"empty", 0, 0, {5}},
                        {"cut to nothing from two blocks", 2 * cap, 0, {cap + 10}},
                        {"cut inside its last block", cap + 100, cap + 3, {cap + 50}},
                        {"full blocks, one more byte", 2 * cap, 2 * cap, {2 * cap + 1}},
                        {"three new blocks at once", 20, 20, {3 * cap + 7}},
                        {"byte by byte over a block end", cap - 2, cap - 2, {cap - 1, cap, cap + 1, cap + 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBlobNr nr = 0;
    engine()->AddBlob(trans.get(), nr);
    std::string model = pattern(c.written, 's');
    if (!model.empty()) write(trans.get(), nr, 0, model);
    engine()->Truncate(trans.get(), nr, c.truncated);
    model.resize(c.truncated);
    trans->Commit();

    trans.reset(newTransaction());
    engine()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) {
      // Byte 0 is reached before any growth and flipped after them all, so it must remain the
      // BLOB's even after new blocks are added.
      std::uint8_t* reached = model.empty() ? nullptr : &b.At(0);
      for (std::uint32_t to : c.grows) {
        b.Grow(to);
        ASSERT_EQ(b.Length(), to);
        // Bytes from the old model length up to the new length must read as zero, whatever a
        // truncation left behind.
        for (std::uint32_t at = static_cast<std::uint32_t>(model.size()); at < to; ++at)
          ASSERT_EQ(b.At(at), 0) << "byte " << at << " of growth to " << to;
        model.resize(to, '\0');
        b.At(to - 1) = 0x42;
        model[to - 1] = '\x42';
      }
      if (reached) {
        *reached ^= 0x10;
        model[0] = static_cast<char>(model[0] ^ 0x10);
      }
    });
    EXPECT_EQ(length(trans.get(), nr), model.size());
    EXPECT_EQ(read(trans.get(), nr), model);
    trans->Commit();
    EXPECT_EQ(read(nullptr, nr), model);
    EXPECT_EQ(checkFile(), "");
  }
  // Reopening shows the committed chains still pass the checker when read back from the file.
  reopen();
  EXPECT_EQ(checkFile(), "");
}

// Changes of one BLOB one after another in a transaction go on from the
// block reached last; what a rolled-back level did to the chain is never
// taken for the chain.
TEST_F(SimpleBlobTest, ChangesAfterALevelWentBackFindTheChainAsItIs) {
  const std::uint32_t cap = engine()->DataSize();
  struct Case {
    const char* what;
    // Changes made in a nested level that is then rolled back; the model they get is a copy and is
    // thrown away.
    std::function<void(TnxBlobNr, std::string&)> inLevel;  // changes of the level rolled back
  };
  // Grows the BLOB to aGrowTo if it is shorter, sets byte aAt to 0x33 in the transaction held in
  // current_, and keeps the model in step.
  const auto modifyAt = [&](TnxBlobNr aNr, std::string& aModel, std::uint32_t aGrowTo, std::uint32_t aAt) {
    engine()->Modify(current_, aNr, [&](TnxBlobBytes& b) {
      b.Grow(aGrowTo);
      b.At(aAt) = 0x33;
    });
    if (aModel.size() < aGrowTo) aModel.resize(aGrowTo, '\0');
    aModel[aAt] = '\x33';
  };
  // Each level cuts the chain and regrows it to the same length, grows it by three more blocks, or
  // cuts it to one block; after each rollback the chain of four blocks must be found again.
  const Case cases[] = {
      {"the chain cut and grown again to the same length",
       [&](TnxBlobNr nr, std::string& m) {
         engine()->Truncate(current_, nr, 0);
         m.clear();
         modifyAt(nr, m, 4 * cap, 4 * cap - 1);
       }},
      {"the chain grown by new blocks",
       [&](TnxBlobNr nr, std::string& m) { modifyAt(nr, m, 7 * cap, 7 * cap - 2); }},
      {"the chain cut to one block", [&](TnxBlobNr nr, std::string& m) {
         engine()->Truncate(current_, nr, 10);
         m.resize(10);
         modifyAt(nr, m, 10, 9);
       }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxOwned<TestTransaction> trans(newTransaction());
    current_ = trans.get();
    TnxBlobNr nr = 0, other = 0;
    engine()->AddBlob(trans.get(), nr);
    engine()->AddBlob(trans.get(), other);
    std::string model = pattern(4 * cap, 'k'), otherModel;
    write(trans.get(), nr, 0, model);
    // The changes reach the last block, then a level changes the chain and
    // goes back; another BLOB takes the blocks the level gave up.
    modifyAt(nr, model, 4 * cap, 4 * cap - 3);
    trans->StartNested(false);
    std::string levelModel = model;
    c.inLevel(nr, levelModel);
    EXPECT_EQ(read(trans.get(), nr), levelModel);
    trans->Rollback();
    // The other BLOB grows to five blocks and may take blocks the rolled-back level freed or had
    // added.
    modifyAt(other, otherModel, 5 * cap, 5 * cap - 1);
    // The offsets lie in the fourth, fourth and third blocks; each must land in the chain as it
    // stands, not as the level left it.
    for (std::uint32_t at : {4 * cap - 1, 3 * cap + 1, 2 * cap})
      modifyAt(nr, model, 4 * cap, at);
    EXPECT_EQ(read(trans.get(), nr), model);
    EXPECT_EQ(read(trans.get(), other), otherModel);
    trans->Commit();
    EXPECT_EQ(read(nullptr, nr), model);
    EXPECT_EQ(read(nullptr, other), otherModel);
    EXPECT_EQ(checkFile(), "");
  }
}

// Changes, writes and truncations of a few BLOBs in levels that commit or
// go back, against a model per level.
TEST_F(SimpleBlobTest, ChangesInLevelsMatchAModel) {
  std::mt19937 rng(31);
  std::vector<TnxBlobNr> numbers(3);
  std::vector<std::string> model(3);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (TnxBlobNr& nr : numbers) engine()->AddBlob(trans.get(), nr);
    trans->Commit();
  }
  for (int batch = 0; batch < 10; ++batch) {
    TnxOwned<TestTransaction> trans(newTransaction());
    std::vector<std::vector<std::string>> levels{model};
    for (int step = 0; step < 60; ++step) {
      const std::size_t which = rng() % numbers.size();
      std::string& m = levels.back()[which];
      const TnxBlobNr nr = numbers[which];
      const std::uint32_t size = static_cast<std::uint32_t>(m.size());
      switch (rng() % 8) {
        case 0:
          // Nesting stops at three levels over the base.
          if (levels.size() < 4) {
            trans->StartNested(false);
            levels.push_back(levels.back());
          }
          break;
        case 1:
          // The outermost level is never rolled back or committed here; it is committed after the
          // steps.
          if (levels.size() > 1) {
            trans->Rollback();
            levels.pop_back();
          }
          break;
        case 2:
          if (levels.size() > 1) {
            trans->Commit();
            std::vector<std::string> kept = levels.back();
            levels.pop_back();
            levels.back() = kept;
          }
          break;
        case 3: {
          const std::uint32_t to = size ? rng() % (size + 1) : 0;
          engine()->Truncate(trans.get(), nr, to);
          m.resize(to);
          break;
        }
        default: {  // grow a little (often over a block end) and set a byte
          // One time in three the growth is a whole kCap, which always crosses a block end;
          // otherwise 0 to 699 bytes.
          const std::uint32_t to = size + (rng() % 3 == 0 ? kCap : static_cast<std::uint32_t>(rng() % 700));
          // A 0-byte BLOB grown by 0 has no byte to set, so the step is skipped.
          if (to == 0) break;
          const std::uint32_t at = rng() % 2 == 0 ? to - 1 : static_cast<std::uint32_t>(rng() % to);
          const auto value = static_cast<std::uint8_t>(rng());
          engine()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) {
            b.Grow(to);
            b.At(at) = value;
          });
          m.resize(to, '\0');
          m[at] = static_cast<char>(value);
        }
      }
      // After every step each BLOB must read as the innermost level's model.
      for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(read(trans.get(), numbers[i]), levels.back()[i]) << batch << " " << step;
    }
    // Commits the nested levels from innermost outward, folding each model into its parent, before
    // the outer transaction is committed.
    while (levels.size() > 1) {
      trans->Commit();
      std::vector<std::string> kept = levels.back();
      levels.pop_back();
      levels.back() = kept;
    }
    trans->Commit();
    model = levels.back();
    for (std::size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(read(nullptr, numbers[i]), model[i]) << batch;
    ASSERT_EQ(checkFile(), "") << batch;
  }
}

// A 3*cap + 5-byte BLOB spans four blocks; a write copies the first block, which holds the length,
// plus only the blocks its bytes fall in.
TEST_F(SimpleBlobTest, AWriteCopiesTheFirstBlockAndTheBlocksItWritesOnly) {
  const std::uint32_t cap = engine()->DataSize();
  struct Case {
    const char* what;
    std::uint32_t offset;
    std::uint32_t length;
    std::int32_t copied;
  };
  // 3*cap + 5 + 10 still fits in the last block, so 2; 2*cap + 7 to 2*cap + 27 lies in the third,
  // so 2; 2*cap - 3 to 2*cap + 3 spans the second and third, so 3; offset 4 stays in the first, so
  // 1.
  const Case cases[] = {{"append in the last block", 3 * cap + 5, 10, 2},
                        {"inside the third block", 2 * cap + 7, 20, 2},
                        {"across the second and third", 2 * cap - 3, 6, 3},
                        {"inside the first", 4, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxBlobNr nr = 0;
    engine()->AddBlob(trans.get(), nr);
    std::string model = pattern(3 * cap + 5, 'k');
    write(trans.get(), nr, 0, model);
    trans->Commit();
    trans.reset(newTransaction());
    const std::string part = pattern(c.length, 'Q');
    write(trans.get(), nr, c.offset, part);
    EXPECT_EQ(trans->BlockCount(), c.copied);
    model.resize(std::max<std::size_t>(model.size(), c.offset + c.length));
    model.replace(c.offset, c.length, part);
    EXPECT_EQ(read(trans.get(), nr), model);
    trans->Commit();
    EXPECT_EQ(read(nullptr, nr), model);
    EXPECT_EQ(checkFile(), "");
  }
}

// Bytes that lie together in the first block are handed out as one run, the
// same bytes At reaches, writable; ranges past the length or the first block
// are not (At serves them).
TEST_F(SimpleBlobTest, ModifyHandsOutRunsOfTheFirstBlockOnly) {
  const std::uint32_t cap = engine()->DataSize();
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  engine()->AddBlob(trans.get(), nr);
  std::string model = pattern(cap + 20, 'c');
  write(trans.get(), nr, 0, model);
  struct Case {
    std::uint32_t offset, length;
    bool together;
  };
  // Only runs wholly inside the first block and the length qualify: cap - 4 + 4 ends exactly at
  // the block end; cap - 2 + 4 crosses it; runs from cap lie in the second block; cap + 18 + 4
  // passes the length of cap + 20; a 0-byte run is never handed out.
  const Case cases[] = {{0, 4, true},         {cap - 4, 4, true},  {cap - 2, 4, false}, {cap, 4, false},
                        {cap + 16, 4, false}, {cap + 18, 4, false}, {0, 0, false}};
  engine()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
      std::uint8_t* run = b.Contiguous(c.offset, c.length);
      ASSERT_EQ(run != nullptr, c.together);
      if (!run) continue;
      // A handed-out run starts at the same byte At returns, so writes through either reach the
      // same place.
      EXPECT_EQ(run, &b.At(c.offset));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(run), c.length), model.substr(c.offset, c.length));
      run[c.length - 1] ^= 0x20;
      model[c.offset + c.length - 1] = static_cast<char>(model[c.offset + c.length - 1] ^ 0x20);
    }
  });
  EXPECT_EQ(read(trans.get(), nr), model);
  // A BLOB shorter than the run asked for hands out none.
  TnxBlobNr shortNr = 0;
  engine()->AddBlob(trans.get(), shortNr);
  write(trans.get(), shortNr, 0, "ab");
  // A 2-byte BLOB cannot hand out 4 bytes from offset 0.
  engine()->Modify(trans.get(), shortNr, [&](TnxBlobBytes& b) { EXPECT_EQ(b.Contiguous(0, 4), nullptr); });
  trans->Commit();
  EXPECT_EQ(read(nullptr, nr), model);
  EXPECT_EQ(checkFile(), "");
}

TEST_F(SimpleBlobTest, ModifyRefusesFileBlobsLinksAndBytesBeyondTheEnd) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr file = 0, link = 0, data = 0;
  engine()->AddFileBlob(trans.get(), u"a.b", file);
  engine()->AddBlobLink(trans.get(), u"other", 7, link);
  // File BLOBs and links fail with 10502 before the callback runs, so a call would fail the test.
  for (const TnxBlobNr nr : {file, link})
    expectCode([&] { engine()->Modify(trans.get(), nr, [](TnxBlobBytes&) { FAIL() << "called"; }); }, 10502);
  engine()->AddBlob(trans.get(), data);
  write(trans.get(), data, 0, "0123");
  // At(4) on a 4-byte BLOB is one past the end and must fail with nxErrInvalidBlobOffset.
  expectCode([&] { engine()->Modify(trans.get(), data, [](TnxBlobBytes& b) { b.At(4); }); }, nxErrInvalidBlobOffset);
  trans->Commit();
}

// Each case starts from the good committed image, damages one field, reopens, and expects length,
// read, write, modify, truncate and delete to fail with the case's code instead of crashing, and
// checkFile to report the damage.
TEST_F(SimpleBlobTest, DamagedChainsGiveErrorsNotCrashes) {
  TnxBlobNr nr = 0, file = 0;
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    engine()->AddBlob(trans.get(), nr);
    write(trans.get(), nr, 0, pattern(3 * kCap, 'd'));
    engine()->AddFileBlob(trans.get(), u"f.bin", file);
    trans->Commit();
  }
  const TnxBlockNumber first = static_cast<TnxBlockNumber>(nr);
  // The second block of the three-block chain, taken from the first block's next field.
  const TnxBlockNumber second = nxseGetU32(block(first).data() + 17);
  const std::vector<std::uint8_t> good = disk();
  // Address of byte o of block b in the image d, using 4096 bytes per block.
  auto at = [](std::vector<std::uint8_t>& d, TnxBlockNumber b, std::uint32_t o) { return d.data() + b * 4096 + o; };
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    TnxResult code;
    // Set only when writing fails for another reason first; the damaged link refuses a write with
    // 10502 before the damage is reached.
    TnxResult writeCode = 0;  // when writing fails otherwise
  };
  const Case cases[] = {
      {"used count beyond the block", [&](auto& d) { nxsePutU16(at(d, second, 25), kCap + 1); }, 11896},
      {"chain points back to its start", [&](auto& d) { nxsePutU32(at(d, second, 17), first); }, 11896},
      {"chain ends before the length", [&](auto& d) { nxsePutU32(at(d, second, 17), 0xFFFFFFFFu); }, 11896},
      {"length beyond what the file holds", [&](auto& d) { nxsePutU32(at(d, first, 21), 0x7FFFFFF0u); }, 11896},
      {"next block outside the file", [&](auto& d) { nxsePutU32(at(d, first, 17), 90000); }, 15409},
      {"next block is not a BLOB block", [&](auto& d) { std::memcpy(at(d, second, 0), "NXDH", 4); }, 11896},
      {"unknown kind", [&](auto& d) { *at(d, first, 16) = 7; }, 11896},
      {"data turned into a link the reader cannot follow",
       [&](auto& d) {
         *at(d, first, 16) = 2;
         // A name length of 5 keeps the name inside the block, so the failure comes from following
         // the link without callbacks, not from the name's size.
         nxsePutU32(at(d, first, 27), 5);  // a name that fits the block
       },
       11896, 10502},
      {"file name longer than the block",
       [&](auto& d) { nxsePutU16(at(d, static_cast<TnxBlockNumber>(file), 27), 5000); }, 11896},
  };
  for (const Case& c : cases) {
    damage([&](std::vector<std::uint8_t>& d) {
      // Each case starts from the undamaged image, so damage never adds up across cases.
      d = good;
      c.change(d);
    });
    // Only the file-name case damages the file BLOB; every other case damages the data chain.
    const TnxBlobNr target = std::string(c.what).find("file name") != std::string::npos ? file : nr;
    expectFails(c.code, [&] {
      TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
      std::uint32_t n = 0;
      engine()->GetBlobLength(nullptr, target, {}, n);
      engine()->Read(nullptr, target, 0, 0x7FFFFFFF, {}, *stream);
    }, c.what);
    expectFails(c.writeCode ? c.writeCode : c.code, [&] {
      TnxOwned<TestTransaction> trans(newTransaction());
      // A 0-byte write at offset 0 still reads the chain, so it must hit the damage too.
      engine()->Write(trans.get(), target, 0, 0, nullptr);
      if (target == nr) {
        // A change of the last byte walks the chain to its end.
        engine()->Modify(trans.get(), target, [](TnxBlobBytes& b) { b.At(b.Length() - 1) ^= 1; });
        std::uint32_t n = 0;
        engine()->GetBlobLength(trans.get(), target, {}, n);
        // Appends at the length read just above, which walks to the chain's tail.
        engine()->Write(trans.get(), target, n, 1, "x");
        engine()->Truncate(trans.get(), target, 1);
        engine()->DeleteBlob(trans.get(), target);
      }
    }, c.what);
    // Every damaged image must also be reported by the independent checker.
    EXPECT_NE(checkFile(), "") << c.what;
  }
}

}  // namespace
