// Segmented BLOBs: root kinds, tiny/data/link-list roots and the changes
// between them, appends, second link-list levels, truncation back into the
// root, file BLOBs and links, random writes against a model, and damaged
// trees.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "nxAllocationLimit.h"
#include "nxExpectCode.h"
#include "nxseTableTestSupport.h"

// GCC 12 reports string concatenation of a literal and a temporary as an
// overlapping copy (a known false positive of -Wrestrict).
#pragma GCC diagnostic ignored "-Wrestrict"

NX_TEST_ALLOCATION_LIMIT()

namespace {

using namespace nxtest;

// Test fixture that builds one table with a segmented BLOB engine on first use. Its helpers wrap
// the engine's calls and inspect the raw root segment through the heap, so tests can check both
// what a BLOB reads as and how it is stored.
class BlobTest : public TableTest {
 public:
  // Builds the table only on the first call and returns the first table on every call after that,
  // ignoring aVersion then. blobs() calls this with the default, so a test that needs another
  // version, as FileBlobsKeepTheirNameByVersion does with 29999, must call table(aVersion) before
  // any other helper.
  Table& table(std::int32_t aVersion = 47005) {
    if (tables_.empty()) {
      version_ = aVersion;
      Table& t = newTable();
      // The dictionary is written to the table's stream before the record engine is created from
      // it. The file's maximum ID is then taken from the dictionary's current ID. The BLOB engine
      // is attached last. The commit at the end makes the new table visible to the transactions
      // the tests open afterwards.
      t.dict.reset(newBlobDictionary());
      TnxOwned<TestTransaction> trans(newTransaction());
      t.file = newFile(trans.get());
      t.file->SetVadurVersion(aVersion);
      attach(t, trans.get());
      t.dict->WriteToFile(t.stream.get(), trans.get(), 47501);
      t.file->SetMaxID(t.dict->CurrentID());
      t.records.reset(TnxBaseRecordEngine::CreateEngine(t.dict.get(), {t.recordAccess.get()}, trans.get()));
      attachBlobs(t, trans.get());
      trans->Commit();
    }
    return *tables_.front();
  }
  // Every helper reaches the engine through this call. Because it goes through table(), the first
  // use of any helper creates the table with the default version.
  TnxSegmentedBlobEngine* blobs() { return platform::objectAs<TnxSegmentedBlobEngine>(table().blobs.get()); }
  TnxBaseHeapEngine* heap() { return blobs()->beHeapEngine.get(); }

  // AddBlob fills in the new number through its reference parameter. The variable starts at 0 only
  // so it is initialised.
  TnxBlobNr add(TnxBaseTransaction* aTrans) {
    TnxBlobNr nr = 0;
    blobs()->AddBlob(aTrans, nr);
    return nr;
  }
  void write(TnxBaseTransaction* aTrans, TnxBlobNr aNr, std::uint32_t aOffset, const std::string& aData) {
    blobs()->Write(aTrans, aNr, aOffset, static_cast<std::uint32_t>(aData.size()), aData.data());
  }
  // The default length 0xFFFFFFFF reads to the end of the BLOB. Read's result code must be 0, or
  // the test fails here. An offset at or past the length yields an empty string, as the tests
  // below expect.
  std::string read(TnxBaseTransaction* aTrans, TnxBlobNr aNr, std::uint32_t aOffset = 0,
                   std::uint32_t aLen = 0xFFFFFFFFu) {
    TnxAnsiStringStream stream;
    EXPECT_EQ(blobs()->Read(aTrans, aNr, aOffset, aLen, nullptr, stream), 0u);
    return stream.DataString();
  }
  // Fails the test when GetBlobLength reports a nonzero code, and returns 0 in that case.
  std::uint32_t length(TnxBaseTransaction* aTrans, TnxBlobNr aNr) {
    std::uint32_t result = 0;
    EXPECT_EQ(blobs()->GetBlobLength(aTrans, aNr, nullptr, result), 0u);
    return result;
  }
  // The root segment's bytes.
  std::string root(TnxBaseTransaction* aTrans, TnxBlobNr aNr) {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    std::uint8_t* p =
        nxGetPinnedSegment(*heap(), aTrans, static_cast<TnxHeapRef>(aNr) & heap()->bheHeapRefMask, false, size, pin);
    std::string result(reinterpret_cast<char*>(p), size);
    pin.Release();
    return result;
  }
  // Reuses root() for any segment, since root() only masks the number and reads the segment it
  // names.
  std::string segment(TnxBaseTransaction* aTrans, TnxHeapRef aRef) {
    return root(aTrans, static_cast<TnxBlobNr>(aRef));
  }
  // Link-list levels above the data segments (0 for a root holding data).
  int height(TnxBaseTransaction* aTrans, TnxBlobNr aNr) {
    std::string s = root(aTrans, aNr);
    int h = 0;
    while (s[0] == 5) {
      ++h;
      s = segment(aTrans, nxseGetU64(reinterpret_cast<const std::uint8_t*>(s.data()) + 1));
    }
    return h;
  }
  // Live segments of the heap: the BLOB's data segments appear and go.
  std::size_t liveSegments(TnxBaseTransaction* aTrans) {
    std::size_t count = 0;
    TnxBaseFile* file = table().file;
    const std::uint32_t used = file->Trans() == aTrans ? file->TransUsedBlocks() : file->UsedBlocks();
    for (TnxBlockNumber n = 1; n < used; ++n) {
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, aTrans, n, false, r); });
      PnxBlock block = blockPin.Block();
      if (std::memcmp(block, "NXHD", 4) == 0) count += nxseGetU16(block + 16);
      blockPin.Release();
    }
    return count;
  }
  // Deterministic for a given seed. Tests rebuild an expected value by calling bytes() again with
  // the same count and seed, instead of keeping the string.
  static std::string bytes(std::size_t aCount, std::uint32_t aSeed) {
    std::string s(aCount, '\0');
    std::mt19937 rng(aSeed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }

  std::int32_t version_ = 47005;
};

// A new BLOB has no bytes, and its root is 13 zero bytes. Later tests use that same 13-zero root
// as the sign that truncation to 0 took a BLOB back to its empty state.
TEST_F(BlobTest, AnEmptyBlobHasNoBytes) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  EXPECT_EQ(length(trans.get(), nr), 0u);
  EXPECT_EQ(read(trans.get(), nr), "");
  EXPECT_EQ(root(trans.get(), nr), std::string(13, '\0'));
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// The first three bytes leave a 13-byte root with tag 3 and the length in byte 12. After twelve
// bytes in all, the root is still 13 bytes but its tag is 4. This fits with the damage test that
// refuses a tag-3 root claiming length 12: one tag byte plus 12 data bytes fill the 13-byte root.
TEST_F(BlobTest, SmallWritesStayInTheRootAsTinyThenData) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  write(trans.get(), nr, 0, "abc");
  std::string r = root(trans.get(), nr);
  EXPECT_EQ(r.size(), 13u);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(r[12], 3);
  EXPECT_EQ(read(trans.get(), nr), "abc");
  write(trans.get(), nr, 3, "defghijkl");
  r = root(trans.get(), nr);
  EXPECT_EQ(r.size(), 13u);
  EXPECT_EQ(r[0], 4);
  EXPECT_EQ(read(trans.get(), nr), "abcdefghijkl");
  EXPECT_EQ(read(trans.get(), nr, 4, 3), "efg");
  // Offset 12 equals the length, so the read returns nothing rather than failing.
  EXPECT_EQ(read(trans.get(), nr, 12, 3), "");
  // Overwriting inside the BLOB keeps its length of 12.
  write(trans.get(), nr, 1, "XY");  // overwrite inside
  EXPECT_EQ(read(trans.get(), nr), "aXYdefghijkl");
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Offsets are checked against the current length (11 here). An offset equal to the length appends.
// An offset one past it is refused by both Write and Truncate. A zero-length write leaves the root
// byte-for-byte unchanged.
TEST_F(BlobTest, OffsetsBeyondTheLengthAndEmptyWrites) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  write(trans.get(), nr, 0, "hello");
  write(trans.get(), nr, 5, " world");  // at the length: an append
  EXPECT_EQ(read(trans.get(), nr), "hello world");
  expectCode([&] { write(trans.get(), nr, 12, "x"); }, 9998, u"Offset value is greater than the length of the BLOB");
  expectCode([&] { blobs()->Truncate(trans.get(), nr, 12); }, 10029, u"Truncate length is greater than length");
  const std::string before = root(trans.get(), nr);
  blobs()->Write(trans.get(), nr, 3, 0, "");
  EXPECT_EQ(root(trans.get(), nr), before);
  trans->Commit();
}

// Twelve bytes first fill the root as data. The 20000-byte write at offset 12 then forces a link
// list of height 1, with length 20012.
TEST_F(BlobTest, ABlobLargerThanTheRootsRoomBecomesALinkList) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  write(trans.get(), nr, 0, "prefix-bytes");
  const std::string big = bytes(20000, 1);
  write(trans.get(), nr, 12, big);
  EXPECT_EQ(root(trans.get(), nr)[0], 5);
  EXPECT_EQ(height(trans.get(), nr), 1);
  EXPECT_EQ(length(trans.get(), nr), 20012u);
  EXPECT_EQ(read(trans.get(), nr), "prefix-bytes" + big);
  // From inside the third data segment across the following ones.
  const std::string r = root(trans.get(), nr);
  // A link-list root is one tag byte followed by 12-byte items, each a u64 reference and a u32
  // end. So the second item's end lies at 1+12+8. Ends are cumulative offsets, because the damage
  // tests refuse falling ends, so secondEnd+10 is ten bytes into the third data segment.
  const std::uint32_t secondEnd = nxseGetU32(reinterpret_cast<const std::uint8_t*>(r.data()) + 1 + 12 + 8);
  EXPECT_EQ(read(trans.get(), nr, secondEnd + 10, 9000), ("prefix-bytes" + big).substr(secondEnd + 10, 9000));
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// The item count is (root size - 1) / 12. For example, a 49-byte root holds 4 items. A 4-byte
// append must keep both the item count and the number of live segments, so it grew the last data
// segment in place. The 30000-byte append must add items.
TEST_F(BlobTest, AppendsGrowTheLastDataSegmentBeforeAddingOthers) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  std::string model = bytes(5000, 2);
  write(trans.get(), nr, 0, model);
  const std::size_t items = (root(trans.get(), nr).size() - 1) / 12;
  const std::size_t segments = liveSegments(trans.get());
  // A small append fits into the last data segment (its block has room).
  write(trans.get(), nr, 5000, "tail");
  model += "tail";
  EXPECT_EQ((root(trans.get(), nr).size() - 1) / 12, items);
  EXPECT_EQ(liveSegments(trans.get()), segments);
  // A large one fills it up to the largest segment, then adds segments.
  const std::string more = bytes(30000, 3);
  write(trans.get(), nr, static_cast<std::uint32_t>(model.size()), more);
  model += more;
  EXPECT_GT((root(trans.get(), nr).size() - 1) / 12, items);
  EXPECT_EQ(read(trans.get(), nr), model);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Two hundred 12-byte BLOBs, each small enough to stay in its root, are created before the large
// one is written in 25000-byte pieces. With them present, the 200000 bytes must end up as a tree
// of height 2.
TEST_F(BlobTest, ARootWhoseBlockIsFullGetsASecondLevel) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  // Other small BLOBs crowd the root's block.
  std::vector<TnxBlobNr> others;
  for (int i = 0; i < 200; ++i) {
    others.push_back(add(trans.get()));
    write(trans.get(), others.back(), 0, bytes(12, static_cast<std::uint32_t>(i)));
  }
  const std::string big = bytes(200000, 4);
  for (std::uint32_t at = 0; at < big.size(); at += 25000) write(trans.get(), nr, at, big.substr(at, 25000));
  EXPECT_EQ(height(trans.get(), nr), 2);
  EXPECT_EQ(read(trans.get(), nr), big);
  // This read starts in the middle of the tree and crosses data segments that may sit under
  // different second-level lists.
  EXPECT_EQ(read(trans.get(), nr, 123456, 50000), big.substr(123456, 50000));
  // Overwrites across the levels.
  std::string model = big;
  const std::string patch = bytes(70000, 5);
  write(trans.get(), nr, 60000, patch);
  model.replace(60000, patch.size(), patch);
  EXPECT_EQ(read(trans.get(), nr), model);
  // The crowding BLOBs are checked every 37th, rebuilt with the same seed i, to show the large
  // BLOB's growth left their roots intact.
  for (std::size_t i = 0; i < others.size(); i += 37)
    EXPECT_EQ(read(trans.get(), others[i]), bytes(12, static_cast<std::uint32_t>(i)));
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// emptyHeap is taken before the BLOB exists. Truncation walks down from 50000 to 30000, then 3000,
// then 5. At 5 the root is tag 3 with length 5 and only the root segment remains, which is
// emptyHeap + 1. Regrowing and truncating to 0 gives back the 13-zero root without freeing the
// root.
TEST_F(BlobTest, TruncationCollapsesBackIntoTheRoot) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const std::size_t emptyHeap = liveSegments(trans.get());
  const TnxBlobNr nr = add(trans.get());
  const std::string big = bytes(50000, 6);
  write(trans.get(), nr, 0, big);
  blobs()->Truncate(trans.get(), nr, 30000);
  EXPECT_EQ(read(trans.get(), nr), big.substr(0, 30000));
  blobs()->Truncate(trans.get(), nr, 3000);
  EXPECT_EQ(read(trans.get(), nr), big.substr(0, 3000));
  blobs()->Truncate(trans.get(), nr, 5);
  std::string r = root(trans.get(), nr);
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(r[12], 5);
  EXPECT_EQ(read(trans.get(), nr), big.substr(0, 5));
  EXPECT_EQ(liveSegments(trans.get()), emptyHeap + 1);  // the root alone
  write(trans.get(), nr, 5, big.substr(5, 40000));
  blobs()->Truncate(trans.get(), nr, 0);
  EXPECT_EQ(root(trans.get(), nr), std::string(13, '\0'));
  EXPECT_EQ(liveSegments(trans.get()), emptyHeap + 1);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Two hundred fifty crowding BLOBs make the 400000-byte value two levels deep. Truncating to 9000
// must lower the height to 1, not leave a second level holding a single list.
TEST_F(BlobTest, TruncatingASecondLevelTreePullsSingleListsUp) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  for (int i = 0; i < 250; ++i) write(trans.get(), add(trans.get()), 0, bytes(12, static_cast<std::uint32_t>(i)));
  const std::string big = bytes(400000, 7);
  write(trans.get(), nr, 0, big);
  ASSERT_EQ(height(trans.get(), nr), 2);
  blobs()->Truncate(trans.get(), nr, 9000);
  EXPECT_EQ(height(trans.get(), nr), 1);
  EXPECT_EQ(read(trans.get(), nr), big.substr(0, 9000));
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// Deleting frees the root as well as every data and list segment, so the count returns to its
// value before add(). The number then names nothing, and GetBlobLength throws.
TEST_F(BlobTest, DeletingALinkListBlobFreesEverySegment) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const std::size_t before = liveSegments(trans.get());
  const TnxBlobNr nr = add(trans.get());
  write(trans.get(), nr, 0, bytes(100000, 8));
  EXPECT_GT(liveSegments(trans.get()), before + 20);
  blobs()->DeleteBlob(trans.get(), nr);
  EXPECT_EQ(liveSegments(trans.get()), before);
  EXPECT_THROW(length(trans.get(), nr), EnxBaseException);  // its block went back to the file
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

// FreeBlob answers false for a BLOB holding data and leaves it readable. It also answers false
// with no transaction even for an empty BLOB. Only the empty BLOB with a transaction is freed,
// after which its number gives code 15493.
TEST_F(BlobTest, FreeBlobFreesOnlyEmptyBlobs) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr full = add(trans.get());
  write(trans.get(), full, 0, "data");
  const TnxBlobNr empty = add(trans.get());
  EXPECT_FALSE(blobs()->FreeBlob(trans.get(), full));
  EXPECT_EQ(read(trans.get(), full), "data");
  EXPECT_FALSE(blobs()->FreeBlob(nullptr, empty));
  EXPECT_TRUE(blobs()->FreeBlob(trans.get(), empty));
  expectCode([&] { length(trans.get(), empty); }, 15493, u"segment deleted");
  trans->Commit();
}

// Bytes changed in place in one operation, across every root kind and tree
// height, with growth past the end, against a model.
TEST_F(BlobTest, ModifyChangesBytesInPlaceInEveryTreeShape) {
  // Each case is written and committed first, so Modify works on committed bytes. crowded adds two
  // hundred small BLOBs first, as the second-level tests do.
  struct Case {
    const char* what;
    std::size_t length;
    bool crowded;  // other BLOBs fill the root's block: a second level
    int height;  // at least; 0: the bytes are in the root
  };
  const Case cases[] = {{"tiny root", 5, false, 0},
                        {"data root", 300, false, 0},
                        {"link list", 8000, false, 1},
                        {"two levels", 200000, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxOwned<TestTransaction> trans(newTransaction());
    const TnxBlobNr nr = add(trans.get());
    if (c.crowded)
      for (int i = 0; i < 200; ++i) write(trans.get(), add(trans.get()), 0, bytes(12, static_cast<std::uint32_t>(i)));
    // The seed is the length, so each case's value differs from the others.
    std::string model = bytes(c.length, static_cast<std::uint32_t>(c.length));
    for (std::size_t at = 0; at < model.size(); at += 25000)
      write(trans.get(), nr, static_cast<std::uint32_t>(at), model.substr(at, 25000));
    const int h = height(trans.get(), nr);
    // A height of 0 and a nonzero height must match the case exactly. Beyond that, the tree may be
    // deeper than the case's minimum.
    ASSERT_EQ(h > 0, c.height > 0);
    ASSERT_GE(h, c.height);
    trans->Commit();
    const std::string before = model;
    // A rolled-back change leaves the bytes as they were.
    trans.reset(newTransaction());
    // A change made by Modify and then rolled back must leave the committed bytes unchanged,
    // checked in a new transaction.
    blobs()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) { b.At(static_cast<std::uint32_t>(before.size() / 2)) ^= 1; });
    trans->Rollback();
    trans.reset(newTransaction());
    ASSERT_EQ(read(trans.get(), nr), before);
    const std::size_t n = model.size();
    // For the 5-byte tiny case these offsets are {0,1,3,1,2,4}. Offset 1 is toggled twice and the
    // model twice too, and each EXPECT compares against the model's current byte, so repeated
    // offsets stay consistent.
    const std::size_t offsets[] = {0, 1, 3, n / 3, n / 2, n - 1};
    blobs()->Modify(trans.get(), nr, [&](TnxBlobBytes& b) {
      ASSERT_EQ(b.Length(), n);
      for (std::size_t at : offsets) {
        EXPECT_EQ(b.At(static_cast<std::uint32_t>(at)), static_cast<std::uint8_t>(model[at])) << at;
        b.At(static_cast<std::uint32_t>(at)) ^= 0x5A;
        model[at] = static_cast<char>(model[at] ^ 0x5A);
      }
      // Growth adds 40 bytes that read as zero, so the model gets 39 zero bytes and then the 0x7F
      // written at n+39.
      b.Grow(static_cast<std::uint32_t>(n + 40));
      EXPECT_EQ(b.Length(), n + 40);
      b.At(static_cast<std::uint32_t>(n + 39)) = 0x7F;
      // Byte 0 was already changed once. Changing it again after Grow checks that bytes held
      // before growth are still reachable through b.
      b.At(0) ^= 0x01;  // a byte held before the growth, reached again
    });
    model.append(39, '\0');
    model.push_back('\x7F');
    model[0] = static_cast<char>(model[0] ^ 0x01);
    EXPECT_EQ(read(trans.get(), nr), model);
    // Others see the change only once it is committed.
    TnxOwned<TestTransaction> reader(newTransaction());
    EXPECT_EQ(read(reader.get(), nr), before);
    trans->Commit();
    EXPECT_EQ(checkFile(), "");
    EXPECT_EQ(read(reader.get(), nr), model);
    reader->Commit();
  }
}

// Both a file BLOB and a link are refused with 10502 before the callback runs. The FAIL inside the
// callback catches any call.
TEST_F(BlobTest, ModifyRefusesFileBlobsAndLinks) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr file = 0, link = 0;
  blobs()->AddFileBlob(trans.get(), u"a.b", file);
  blobs()->AddBlobLink(trans.get(), u"other", 7, link);
  for (const TnxBlobNr nr : {file, link})
    expectCode([&] { blobs()->Modify(trans.get(), nr, [](TnxBlobBytes&) { FAIL() << "called"; }); }, 10502);
  trans->Commit();
}

// At version 29999 a file BLOB has a 13-byte root with tag 1 and the name's bytes plus a zero from
// byte 1. Its length and bytes come from the file /db/a.b. Writing, or truncating to 1, is
// refused. Truncating to 0 turns it into a tag-0 root that is no longer a file BLOB.
TEST_F(BlobTest, FileBlobsKeepTheirNameByVersion) {
  table(29999);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  blobs()->AddFileBlob(trans.get(), u"a.b", nr);
  std::string r = root(trans.get(), nr);
  EXPECT_EQ(r.size(), 13u);
  EXPECT_EQ(r[0], 1);
  EXPECT_EQ(r.substr(1, 4), std::string("a.b\0", 4));
  nxString name;
  EXPECT_TRUE(blobs()->IsFileBlob(trans.get(), nr, name));
  EXPECT_EQ(name, u"a.b");
  expectCode([&] { write(trans.get(), nr, 0, "x"); }, 10502);
  expectCode([&] { blobs()->Truncate(trans.get(), nr, 1); }, 10502);
  // The external file's length and bytes.
  fs_.putFile("/db/a.b", {'1', '2', '3', '4', '5'});
  EXPECT_EQ(length(trans.get(), nr), 5u);
  EXPECT_EQ(read(trans.get(), nr, 1, 3), "234");
  blobs()->Truncate(trans.get(), nr, 0);
  EXPECT_EQ(root(trans.get(), nr)[0], 0);
  EXPECT_FALSE(blobs()->IsFileBlob(trans.get(), nr, name));
  trans->Commit();
}

// The pattern i*7 + i/251 only gives bytes that do not repeat with a short period. Offset
// 0xFFFFFFF0 with length 0xFFFFFFFF checks that a read far past the file's 200000 bytes returns
// nothing. A zero length also returns nothing.
TEST_F(BlobTest, AFileBlobReadsOnlyWhatItsFileHolds) {
  // A whole BLOB is read with the largest length: the memory taken must
  // follow the file, not the length asked for.
  table();
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr nr = 0;
  blobs()->AddFileBlob(trans.get(), u"pic.bin", nr);
  std::string bytes(200000, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  fs_.putFile("/db/pic.bin", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  const struct {
    std::uint32_t offset, length;
    std::string expected;
  } cases[] = {
      {0, 0xFFFFFFFFu, bytes},
      {199990, 0xFFFFFFFFu, bytes.substr(199990)},
      {70000, 70000, bytes.substr(70000, 70000)},
      {200000, 0xFFFFFFFFu, ""},
      {0xFFFFFFF0u, 0xFFFFFFFFu, ""},
      {5, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(read(trans.get(), nr, c.offset, c.length), c.expected) << c.offset;
  trans->Commit();
}

// At the default version a file BLOB with a non-ASCII name gets tag 6 and a link gets tag 7. For a
// link, GetBlobLength and Read hand the table name, source number, offset and length to the
// callbacks. The "5/2" in the stream shows that offset 5 and length 2 were passed through
// unchanged.
TEST_F(BlobTest, LinksAndWideNamesFromVersion30000) {
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxBlobNr file = 0, link = 0;
  blobs()->AddFileBlob(trans.get(), u"ü.txt", file);
  EXPECT_EQ(root(trans.get(), file)[0], 6);
  nxString name;
  EXPECT_TRUE(blobs()->IsFileBlob(trans.get(), file, name));
  EXPECT_EQ(name, u"ü.txt");
  blobs()->AddBlobLink(trans.get(), u"other", 0x1234567800000002ll, link);
  EXPECT_EQ(root(trans.get(), link)[0], 7);
  TnxBlobNr source = 0;
  EXPECT_TRUE(blobs()->IsBlobLink(trans.get(), link, name, source));
  EXPECT_EQ(name, u"other");
  EXPECT_EQ(source, 0x1234567800000002ll);
  std::uint32_t len = 0;
  EXPECT_EQ(blobs()->GetBlobLength(
                trans.get(), link,
                [&](const nxString& aTable, TnxBlobNr aNr, std::uint32_t& aLength) {
                  EXPECT_EQ(aTable, u"other");
                  EXPECT_EQ(aNr, source);
                  aLength = 77;
                  return TnxResult{0};
                },
                len),
            0u);
  EXPECT_EQ(len, 77u);
  TnxAnsiStringStream stream;
  EXPECT_EQ(blobs()->Read(
                trans.get(), link, 5, 2,
                [](const nxString&, TnxBlobNr, std::uint32_t aOffset, std::uint32_t aLen, TStream& aStream) {
                  const std::string s = std::to_string(aOffset) + "/" + std::to_string(aLen);
                  aStream.WriteBuffer(s.data(), static_cast<std::int32_t>(s.size()));
                  return TnxResult{0};
                },
                stream),
            0u);
  EXPECT_EQ(stream.DataString(), "5/2");
  expectCode([&] { write(trans.get(), link, 0, "x"); }, 10502);
  trans->Commit();
}

// A table never opened from its file again keeps its links in their
// numbers: nothing is stored, deleting frees nothing, and they read, answer
// and refuse changes as stored links do. A source number too large, or a
// seventeenth linked table, is stored as before.
TEST_F(BlobTest, LinksKeptInTheirNumbersReadAsStoredLinks) {
  // With links kept in numbers, a number like 0xF000000000000001, given before any link exists, is
  // refused with 10030.
  blobs()->HoldLinksInNumbers();
  TnxOwned<TestTransaction> trans(newTransaction());
  const std::size_t before = liveSegments(trans.get());
  // A number naming a table place not given yet is no BLOB.
  {
    nxString name;
    TnxBlobNr source = 0;
    expectCode([&] { blobs()->IsBlobLink(trans.get(), TnxBlobNr(0xF000000000000001ull), name, source); }, 10030);
  }
  std::vector<TnxBlobNr> links;
  // Sixteen links to the distinct tables t0 to t15, with sources 0x00FFFFFF00000002 + i, all
  // become number links. None of them adds a segment.
  for (int i = 0; i < 16; ++i) {
    TnxBlobNr nr = 0;
    blobs()->AddBlobLink(trans.get(), u"t" + nxIntToStr(i), 0x00FFFFFF00000002ll + i, nr);
    EXPECT_TRUE(TnxSegmentedBlobEngine::IsNumberLink(nr));
    links.push_back(nr);
  }
  TnxBlobNr again = 0;
  // t3 already has a place, so a link to it stays a number link even after sixteen tables are
  // taken.
  blobs()->AddBlobLink(trans.get(), u"t3", 0x55, again);
  EXPECT_TRUE(TnxSegmentedBlobEngine::IsNumberLink(again)) << "a table linked before keeps its place";
  EXPECT_EQ(liveSegments(trans.get()), before);
  // Stored: a seventeenth table, and a source number of 2^56 or more.
  TnxBlobNr stored17 = 0, storedBig = 0;
  // A link to t16, the seventeenth table, and a link whose source is 0x0100000000000001 (2^56 + 1)
  // are stored as tag-7 roots. That adds exactly two segments.
  blobs()->AddBlobLink(trans.get(), u"t16", 9, stored17);
  blobs()->AddBlobLink(trans.get(), u"t0", 0x0100000000000001ll, storedBig);
  for (const TnxBlobNr nr : {stored17, storedBig}) {
    EXPECT_FALSE(TnxSegmentedBlobEngine::IsNumberLink(nr));
    EXPECT_EQ(root(trans.get(), nr)[0], 7);
  }
  EXPECT_EQ(liveSegments(trans.get()), before + 2);
  struct Case {
    TnxBlobNr nr;
    const char16_t* table;
    TnxBlobNr source;
  };
  // links[15]'s source is 0x00FFFFFF00000002 + 15, which is 0x00FFFFFF00000011.
  const Case cases[] = {{links[0], u"t0", 0x00FFFFFF00000002ll},  {links[15], u"t15", 0x00FFFFFF00000011ll},
                        {again, u"t3", 0x55},                     {stored17, u"t16", 9},
                        {storedBig, u"t0", 0x0100000000000001ll}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.table));
    nxString name;
    TnxBlobNr source = 0;
    EXPECT_TRUE(blobs()->IsBlobLink(trans.get(), c.nr, name, source));
    EXPECT_EQ(name, c.table);
    EXPECT_EQ(source, c.source);
    EXPECT_FALSE(blobs()->IsFileBlob(trans.get(), c.nr, name));
    std::uint32_t len = 0;
    EXPECT_EQ(blobs()->GetBlobLength(
                  trans.get(), c.nr,
                  [&](const nxString& aTable, TnxBlobNr aNr, std::uint32_t& aLength) {
                    // Answering 77 only when both the table and the number match proves that the
                    // callback received the link's own table and source.
                    aLength = aTable == c.table && aNr == c.source ? 77 : 1;
                    return TnxResult{0};
                  },
                  len),
              0u);
    EXPECT_EQ(len, 77u);
    TnxAnsiStringStream stream;
    EXPECT_EQ(blobs()->Read(
                  trans.get(), c.nr, 5, 2,
                  [&](const nxString& aTable, TnxBlobNr aNr, std::uint32_t aOffset, std::uint32_t aLen,
                      TStream& aStream) {
                    const std::string s = platform::toUtf8(aTable) + ":" + std::to_string(aNr == c.source) + ":" +
                                          std::to_string(aOffset) + "/" + std::to_string(aLen);
                    aStream.WriteBuffer(s.data(), static_cast<std::int32_t>(s.size()));
                    return TnxResult{0};
                  },
                  stream),
              0u);
    // The ":1:" shows the callback got aNr equal to the source, and "5/2" that offset 5 and length
    // 2 were forwarded.
    EXPECT_EQ(stream.DataString(), platform::toUtf8(c.table) + ":1:5/2");
    expectCode([&] { write(trans.get(), c.nr, 0, "x"); }, 10502);
    expectCode([&] { blobs()->Truncate(trans.get(), c.nr, 3); }, 10502);
    expectCode([&] { blobs()->Modify(trans.get(), c.nr, [](TnxBlobBytes&) { FAIL() << "called"; }); }, 10502);
  }
  // A link in its number cannot become a BLOB of its own.
  expectCode([&] { blobs()->Truncate(trans.get(), links[1], 0); }, 10502);
  // FreeBlob refuses each number link. DeleteBlob then runs without error. Once the two stored
  // links are deleted too, the segment count is back at before, so the number links never held
  // segments.
  for (const TnxBlobNr nr : links) {
    EXPECT_FALSE(blobs()->FreeBlob(trans.get(), nr));
    blobs()->DeleteBlob(trans.get(), nr);
  }
  blobs()->DeleteBlob(trans.get(), stored17);
  blobs()->DeleteBlob(trans.get(), storedBig);
  EXPECT_EQ(liveSegments(trans.get()), before);
  trans->Commit();
}

// A table that keeps values in their numbers answers a kept value's bytes
// from any offset and its length, stores no segment for it, and refuses to
// change it; a table that does not, a value past the bound or past the
// table's bytes keeps nothing.
TEST_F(BlobTest, ValuesKeptInTheirNumbersReadBackAndRefuseChanges) {
  // AddHeldValue answers false until HoldValuesInNumbers is called. HeldValuesMade is a static
  // counter, so only its difference is checked.
  TnxOwned<TestTransaction> trans(newTransaction());
  const std::string shortValue = "kept value";
  const std::string atBound(TnxSegmentedBlobEngine::kHeldValueMax, 'b');
  TnxBlobNr nr = 0;
  EXPECT_FALSE(blobs()->AddHeldValue(shortValue.data(), 10, nr)) << "a table that keeps no values";
  blobs()->HoldValuesInNumbers();
  const std::size_t before = liveSegments(trans.get());
  const std::uint64_t madeBefore = TnxSegmentedBlobEngine::HeldValuesMade();
  TnxBlobNr kept = 0, empty = 0, full = 0;
  ASSERT_TRUE(blobs()->AddHeldValue(shortValue.data(), static_cast<std::uint32_t>(shortValue.size()), kept));
  ASSERT_TRUE(blobs()->AddHeldValue("", 0, empty));
  ASSERT_TRUE(blobs()->AddHeldValue(atBound.data(), static_cast<std::uint32_t>(atBound.size()), full));
  const std::string past(TnxSegmentedBlobEngine::kHeldValueMax + 1, 'p');
  TnxBlobNr none = 0;
  // One byte past kHeldValueMax is refused. The counter rises by 3, so the refused value is not
  // counted.
  EXPECT_FALSE(blobs()->AddHeldValue(past.data(), static_cast<std::uint32_t>(past.size()), none));
  EXPECT_EQ(TnxSegmentedBlobEngine::HeldValuesMade() - madeBefore, 3u);
  EXPECT_EQ(liveSegments(trans.get()), before);
  struct Case {
    TnxBlobNr nr;
    std::uint32_t offset, len;
    std::string bytes;
  };
  // kept holds 10 bytes. Offset 9 with length 10 is cut to "e", and offsets 10 and 40 give
  // nothing. The last case expects 192 bytes from offset 8000, which holds only if kHeldValueMax
  // is 8192.
  const Case cases[] = {{kept, 0, 0xFFFFFFFFu, shortValue}, {kept, 5, 3, "val"},  {kept, 9, 10, "e"},
                        {kept, 10, 5, ""},                   {kept, 40, 5, ""},   {empty, 0, 10, ""},
                        {full, 8000, 0xFFFFFFFFu, std::string(192, 'b')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.len));
    EXPECT_EQ(read(trans.get(), c.nr, c.offset, c.len), c.bytes);
  }
  EXPECT_EQ(length(trans.get(), kept), shortValue.size());
  EXPECT_EQ(length(trans.get(), empty), 0u);
  EXPECT_EQ(length(trans.get(), full), atBound.size());
  for (const TnxBlobNr n : {kept, empty, full}) {
    EXPECT_TRUE(TnxSegmentedBlobEngine::IsNumberValue(n));
    EXPECT_FALSE(TnxSegmentedBlobEngine::IsNumberLink(n));
    nxString name;
    TnxBlobNr source = 0;
    EXPECT_FALSE(blobs()->IsBlobLink(trans.get(), n, name, source));
    EXPECT_FALSE(blobs()->IsFileBlob(trans.get(), n, name));
    expectCode([&] { write(trans.get(), n, 0, "x"); }, 10502);
    expectCode([&] { blobs()->Truncate(trans.get(), n, 0); }, 10502);
    expectCode([&] { blobs()->Modify(trans.get(), n, [](TnxBlobBytes&) { FAIL() << "called"; }); }, 10502);
    // IncBlobNr leaves a held value's number unchanged.
    TnxBlobNr next = n;
    blobs()->IncBlobNr(next);
    EXPECT_EQ(next, n);
    EXPECT_FALSE(blobs()->FreeBlob(trans.get(), n));
    // Neither FreeBlob nor DeleteBlob removes the value: kept still reads back after the loop.
    blobs()->DeleteBlob(trans.get(), n);
  }
  EXPECT_EQ(read(trans.get(), kept), shortValue) << "a value outlives the deletion of a record that named it";
  // A number naming no kept value is no BLOB.
  expectCode([&] { length(trans.get(), TnxBlobNr(0xE000000000000099ull)); }, 10030);
  EXPECT_EQ(liveSegments(trans.get()), before);
  trans->Commit();
}

// Values let go of free their bytes, and their numbers name nothing after:
// the values kept later have numbers of their own, so a number read before
// the table let go can never read a later value.
TEST_F(BlobTest, ValuesLetGoOfNameNothingAndTheirNumbersAreNotGivenAgain) {
  TnxOwned<TestTransaction> trans(newTransaction());
  blobs()->HoldValuesInNumbers();
  // HeldBytesNow is static across engines, while HeldBytes is this engine's own count. The two
  // values hold 9 + 5 = 14 bytes, and FreeHeldValues takes both counts back.
  const std::uint64_t bytesBefore = TnxSegmentedBlobEngine::HeldBytesNow();
  TnxBlobNr first = 0, second = 0;
  ASSERT_TRUE(blobs()->AddHeldValue("first run", 9, first));
  ASSERT_TRUE(blobs()->AddHeldValue("first", 5, second));
  EXPECT_EQ(blobs()->HeldBytes(), 14u);
  EXPECT_EQ(TnxSegmentedBlobEngine::HeldBytesNow() - bytesBefore, 14u);
  blobs()->FreeHeldValues();
  EXPECT_EQ(blobs()->HeldBytes(), 0u);
  EXPECT_EQ(TnxSegmentedBlobEngine::HeldBytesNow(), bytesBefore);
  TnxBlobNr later = 0;
  // The value kept after FreeHeldValues gets a number unlike either freed one. Both freed numbers
  // are refused with 10030 for length and read.
  ASSERT_TRUE(blobs()->AddHeldValue("later", 5, later));
  EXPECT_NE(later, first);
  EXPECT_NE(later, second);
  for (const TnxBlobNr gone : {first, second}) {
    expectCode([&] { length(trans.get(), gone); }, 10030);
    expectCode([&] { read(trans.get(), gone); }, 10030);
  }
  EXPECT_EQ(read(trans.get(), later), "later");
  trans->Commit();
}

// The counter step is 65536. The stepped number still reads the same bytes, which fits root()'s
// masking with bheHeapRefMask before the heap is read.
TEST_F(BlobTest, IncBlobNrAddsACounterThatNamesTheSameBlob) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  write(trans.get(), nr, 0, "same");
  TnxBlobNr next = nr;
  blobs()->IncBlobNr(next);
  EXPECT_EQ(next, nr + 65536);
  EXPECT_EQ(read(trans.get(), next), "same");
  trans->Commit();
}

TEST_F(BlobTest, BlobsSurviveReopening) {
  TnxBlobNr nr = 0;
  const std::string big = bytes(30000, 9);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    nr = add(trans.get());
    write(trans.get(), nr, 0, big);
    trans->Commit();
  }
  // tables_ is cleared after closeAll, so the BLOB must be read through the table openExisting
  // returns and not through table(), which would build a new one.
  closeAll();
  tables_.clear();
  Table& t = openExisting();
  ASSERT_TRUE(t.blobs);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxAnsiStringStream stream;
  EXPECT_EQ(t.blobs->Read(trans.get(), nr, 0, 0xFFFFFFFFu, nullptr, stream), 0u);
  EXPECT_EQ(stream.DataString(), big);
  // The heap's directory is read back: a new BLOB goes to a listed block.
  TnxBlobNr second = 0;
  t.blobs->AddBlob(trans.get(), second);
  EXPECT_NE(second, 0);
  trans->Commit();
}

// Random writes, appends, truncations and reads of three BLOBs against
// strings, with commits and a rollback; one BLOB grows past two link-list
// levels on 4 KB blocks.
TEST_F(BlobTest, RandomChangesMatchTheModel) {
  // A fixed seed makes every run take the same steps. The ASSERT messages name the round and step
  // to find a failing one.
  std::mt19937 rng(2026);
  table();
  std::vector<TnxBlobNr> nrs;
  std::vector<std::string> models(3);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (int i = 0; i < 3; ++i) nrs.push_back(add(trans.get()));
    trans->Commit();
  }
  int deepest = 0;
  for (int round = 0; round < 8; ++round) {
    TnxOwned<TestTransaction> trans(newTransaction());
    const auto saved = models;
    for (int step = 0; step < 40; ++step) {
      const std::size_t which = rng() % 3;
      std::string& model = models[which];
      // Values 0 to 5 write, 6 and 7 truncate, and 8 and 9 read.
      const unsigned op = rng() % 10;
      if (op < 6) {
        // The offset ranges up to the length inclusive, so writes may append but never leave a
        // gap.
        const auto offset = static_cast<std::uint32_t>(rng() % (model.size() + 1));
        std::uint32_t len;
        switch (rng() % 4) {
          case 0:
            len = 1 + rng() % 12;
            break;
          case 1:
            len = 1 + rng() % 3000;
            break;
          case 2:
            len = 1 + rng() % 40000;
            break;
          default:
            // Only BLOB 0 gets 150000 to 299999 bytes in this bucket, which lets it grow past two
            // levels while the others stay small.
            len = which == 0 ? 150000 + rng() % 150000 : 1 + rng() % 10000;
        }
        const std::string data = bytes(len, static_cast<std::uint32_t>(rng()));
        write(trans.get(), nrs[which], offset, data);
        // The model is widened first, so replace() can write past its old end.
        if (offset + data.size() > model.size()) model.resize(offset + data.size());
        model.replace(offset, data.size(), data);
      } else if (op < 8) {
        // One time in three the length is anywhere from 0 to the length. Otherwise it cuts at most
        // an eighth off the end. For example, at length 800 it cuts 0 to 100 bytes.
        const auto len = static_cast<std::uint32_t>(rng() % 3 == 0 ? rng() % (model.size() + 1)
                                                                   : model.size() - (rng() % (model.size() / 8 + 1)));
        blobs()->Truncate(trans.get(), nrs[which], len);
        model.resize(len);
      } else {
        // The offset may reach one past the length. A read there must return nothing, as the
        // expected string shows.
        const auto offset = static_cast<std::uint32_t>(rng() % (model.size() + 2));
        const auto len = static_cast<std::uint32_t>(rng() % 60000);
        const std::string expected = offset < model.size() ? model.substr(offset, len) : std::string();
        ASSERT_EQ(read(trans.get(), nrs[which], offset, len), expected) << "round " << round << " step " << step;
      }
      ASSERT_EQ(length(trans.get(), nrs[which]), model.size());
      deepest = std::max(deepest, height(trans.get(), nrs[which]));
    }
    for (int i = 0; i < 3; ++i) ASSERT_EQ(read(trans.get(), nrs[i]), models[i]) << "round " << round;
    // Round 5 is rolled back. The engine's own Rollback runs after the transaction's, and the
    // models return to their state at the start of the round.
    if (round == 5) {
      trans->Rollback();
      blobs()->Rollback(trans.get());
      models = saved;
    } else {
      trans->Commit();
    }
  }
  TnxOwned<TestTransaction> trans(newTransaction());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(read(trans.get(), nrs[i]), models[i]);
  trans->Commit();
  EXPECT_GE(deepest, 2);
  EXPECT_EQ(checkFile(), "");
}

// Every size class of BLOB (empty, tiny, one data segment, one block, an
// exact multiple of the segment size, large enough for a second level) is
// written, read back, replaced by the next class, truncated and appended to
// inside nested levels: a rolled-back level gives its level's bytes back, a
// committed one hands them on, and the file stays sound.
TEST_F(BlobTest, EverySizeClassThroughNestedLevelsMatchesTheModel) {
  table();
  // One byte of each segment's maximum size is not data, so segment is the data one segment holds.
  // The size classes use it to hit exact segment boundaries.
  const std::uint32_t segment = heap()->bheBlockHeapEngine->MaxSegmentSize() - 1u;  // data bytes of one segment
  struct SizeClass {
    const char* name;
    std::uint32_t size;
  };
  const SizeClass classes[] = {
      {"empty", 0},
      {"tiny", 7},
      {"root data", 300},
      {"one segment", segment},
      {"one block", 4096},
      {"exact segment multiple", 3 * segment},
      {"large", 400000},
  };
  const std::size_t n = std::size(classes);
  std::vector<TnxBlobNr> nrs(n);
  std::vector<std::string> models(n);
  auto expectAll = [&](TnxBaseTransaction* aTrans, const char* aWhen) {
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_EQ(length(aTrans, nrs[i]), models[i].size()) << classes[i].name << ", " << aWhen;
      ASSERT_EQ(read(aTrans, nrs[i]), models[i]) << classes[i].name << ", " << aWhen;
    }
  };
  // Whole-BLOB replacement: overwrite from 0, cut what is left.
  auto replace = [&](TnxBaseTransaction* aTrans, std::size_t aI, const std::string& aData) {
    if (!aData.empty()) write(aTrans, nrs[aI], 0, aData);
    if (models[aI].size() > aData.size()) blobs()->Truncate(aTrans, nrs[aI], static_cast<std::uint32_t>(aData.size()));
    models[aI] = aData;
  };
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (std::size_t i = 0; i < n; ++i) {
      nrs[i] = add(trans.get());
      replace(trans.get(), i, bytes(classes[i].size, static_cast<std::uint32_t>(i + 1)));
    }
    expectAll(trans.get(), "written");
    trans->Commit();
  }
  TnxOwned<TestTransaction> trans(newTransaction());
  expectAll(trans.get(), "committed");
  const auto committed = models;

  // Level 1 replaces each BLOB by the next class; level 2 truncates and
  // appends, then is rolled back.
  trans->StartNested(false);
  // Class (i+1) % n wraps, so the large BLOB becomes empty and the empty one becomes tiny. Seeds
  // 100+i keep the new bytes unlike the committed ones.
  for (std::size_t i = 0; i < n; ++i) replace(trans.get(), i, bytes(classes[(i + 1) % n].size, 100 + i));
  expectAll(trans.get(), "replaced in level 1");
  const auto level1 = models;
  trans->StartNested(false);
  for (std::size_t i = 0; i < n; ++i) {
    const auto half = static_cast<std::uint32_t>(models[i].size() / 2);
    blobs()->Truncate(trans.get(), nrs[i], half);
    models[i].resize(half);
    // segment + 1 bytes cannot fit in one data segment, so every append from half crosses a
    // boundary.
    const std::string tail = bytes(segment + 1, 200 + i);  // crosses a segment boundary
    write(trans.get(), nrs[i], half, tail);
    models[i] += tail;
  }
  expectAll(trans.get(), "truncated and appended in level 2");
  // Rolling back the inner level must give back the state level 1 left, kept in level1.
  trans->Rollback();
  blobs()->Rollback(trans.get());
  models = level1;
  expectAll(trans.get(), "level 2 rolled back");

  // Level 2 again, committed into level 1: its changes stay.
  trans->StartNested(false);
  for (std::size_t i = 0; i < n; ++i) {
    if (models[i].size() < 2) continue;
    const auto at = static_cast<std::uint32_t>(models[i].size() / 3);
    // The length is capped at what remains after at, so the overwrite never extends a BLOB. BLOBs
    // shorter than 2 bytes are skipped.
    const std::string middle = bytes(std::min<std::size_t>(models[i].size() - at, segment + 5), 300 + i);
    write(trans.get(), nrs[i], at, middle);
    models[i].replace(at, middle.size(), middle);
  }
  // Committing the inner level hands its changes to level 1. Rolling back level 1 afterwards drops
  // both levels and brings back the committed bytes.
  trans->Commit();
  expectAll(trans.get(), "level 2 committed");

  // Level 1 rolled back: the committed bytes are back.
  trans->Rollback();
  blobs()->Rollback(trans.get());
  models = committed;
  expectAll(trans.get(), "level 1 rolled back");

  // Truncation to every class's size from the large BLOB, then commit.
  const std::size_t large = n - 1;
  // c runs from n-2 down to 0. The large BLOB, back at 400000 after the rollback, is cut to each
  // smaller class's size in turn, ending at empty.
  for (std::size_t c = n - 1; c-- > 0;) {
    blobs()->Truncate(trans.get(), nrs[large], classes[c].size);
    models[large].resize(classes[c].size);
    ASSERT_EQ(read(trans.get(), nrs[large]), models[large]) << "large cut to " << classes[c].name;
  }
  trans->Commit();
  TnxOwned<TestTransaction> after(newTransaction());
  expectAll(after.get(), "after the last commit");
  after->Commit();
  EXPECT_EQ(checkFile(), "");
}

// The whole value read without a stream is what Read gives, in every shape
// a BLOB takes; a value longer than the bound asked for, a link or a file
// BLOB is left to Read.
TEST_F(BlobTest, ReadWholeGivesWhatReadGivesOrLeavesTheValueToRead) {
  table();
  const std::uint32_t segment = heap()->bheBlockHeapEngine->MaxSegmentSize() - 1u;
  TnxOwned<TestTransaction> trans(newTransaction());
  // 11 and 12 sit on either side of a change of root kind seen in the tiny-root test. segment and
  // segment + 1 sit on either side of one data segment.
  const std::uint32_t sizes[] = {0, 1, 11, 12, 300, segment, segment + 1, 4096, 3 * segment + 5, 70000};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    const TnxBlobNr nr = add(trans.get());
    const std::string value = bytes(sizes[i], static_cast<std::uint32_t>(i + 7));
    if (!value.empty()) write(trans.get(), nr, 0, value);
    ASSERT_EQ(read(trans.get(), nr), value);
    // The largest ones are trees of segments.
    if (sizes[i] > 3 * segment) {
      EXPECT_GE(height(trans.get(), nr), 1);
    }
    // The string starts non-empty to show that ReadWhole replaces it rather than appending.
    std::string whole = "left over";
    ASSERT_TRUE(blobs()->ReadWhole(trans.get(), nr, sizes[i], whole));
    EXPECT_EQ(whole, value);
    if (sizes[i] > 0) {
      // A bound one byte short of the length makes ReadWhole answer false.
      EXPECT_FALSE(blobs()->ReadWhole(trans.get(), nr, sizes[i] - 1, whole));
    }
  }
  blobs()->HoldValuesInNumbers();
  blobs()->HoldLinksInNumbers();
  TnxBlobNr kept = 0, link = 0, file = 0;
  ASSERT_TRUE(blobs()->AddHeldValue("kept", 4, kept));
  blobs()->AddBlobLink(trans.get(), u"t", 5, link);
  blobs()->AddFileBlob(trans.get(), u"a.b", file);
  std::string whole;
  // A held value follows the same rule: a bound of 4 reads it and 3 does not. Links and file BLOBs
  // are always left to Read, here even with a bound of 100.
  ASSERT_TRUE(blobs()->ReadWhole(trans.get(), kept, 4, whole));
  EXPECT_EQ(whole, "kept");
  EXPECT_FALSE(blobs()->ReadWhole(trans.get(), kept, 3, whole));
  EXPECT_FALSE(blobs()->ReadWhole(trans.get(), link, 100, whole));
  EXPECT_FALSE(blobs()->ReadWhole(trans.get(), file, 100, whole));
}

// ---- Damaged trees -----------------------------------------------------------------------------------

class BlobDamageTest : public BlobTest {
 public:
  void SetUp() override {
    BlobTest::SetUp();
    uncheckedFiles_.insert("/db/t.nx1");  // damaged on purpose
  }
  // A root (or any segment) with the given bytes: its heap reference.
  TnxBlobNr raw(TnxBaseTransaction* aTrans, const std::string& aBytes) {
    const TnxHeapPiece pieces[] = {{aBytes.data(), static_cast<std::uint32_t>(aBytes.size())}};
    return static_cast<TnxBlobNr>(heap()->AllocSegment(aTrans, pieces));
  }
  // Builds one link-list item: a u64 reference followed by a u32 end. This is the layout height()
  // and the item-end read in the link-list test rely on.
  static std::string item(TnxHeapRef aRef, std::uint32_t aEnd) {
    std::string s(12, '\0');
    nxsePutU64(reinterpret_cast<std::uint8_t*>(s.data()), aRef);
    nxsePutU32(reinterpret_cast<std::uint8_t*>(s.data()) + 8, aEnd);
    return s;
  }
  // Every operation on aNr ends in a clear engine error (or an answer),
  // never outside the tree.
  void expectRefused(TnxBaseTransaction* aTrans, TnxBlobNr aNr, const char* aWhat) {
    TnxAnsiStringStream stream;
    EXPECT_EQ(blobs()->Read(aTrans, aNr, 0, 100000, nullptr, stream), 11896u) << aWhat;
    std::vector<std::function<void()>> ops = {
        [&] { write(aTrans, aNr, 0, "x"); },
        [&] { write(aTrans, aNr, 5, bytes(9000, 1)); },
        [&] { blobs()->Truncate(aTrans, aNr, 1); },
        [&] { blobs()->DeleteBlob(aTrans, aNr); },
    };
    for (auto& op : ops) {
      try {
        op();
      } catch (const EnxBaseException& e) {
        EXPECT_TRUE(e.ErrorCode() == 11896 || e.ErrorCode() == 9998 || e.ErrorCode() == 10029)
            << aWhat << ": " << e.ErrorCode();
      }
    }
  }
};

TEST_F(BlobDamageTest, RootsWhoseSizeDoesNotMatchTheirTag) {
  TnxOwned<TestTransaction> trans(newTransaction());
  // The roots do not match their tags in these ways: 14 zero bytes instead of 13; a tag-3 root
  // claiming 12 bytes; a tag-4 root of only 6 bytes; a tag-5 root of 15 bytes, whose 14 bytes
  // after the tag are not whole 12-byte items; and tag 9.
  expectRefused(trans.get(), raw(trans.get(), std::string(14, '\0')), "empty root of 14 bytes");
  expectRefused(trans.get(), raw(trans.get(), std::string("\x03") + std::string(11, 'a') + '\x0C'), "tiny length 12");
  expectRefused(trans.get(), raw(trans.get(), std::string("\x04") + std::string(5, 'a')), "short data root");
  expectRefused(trans.get(), raw(trans.get(), std::string("\x05") + std::string(14, 'a')), "link list of 15 bytes");
  expectRefused(trans.get(), raw(trans.get(), std::string("\x09") + std::string(12, 'a')), "unknown tag");
  std::uint32_t len = 0;
  // For a tag-8 root the test only checks that GetBlobLength answers 11896.
  EXPECT_EQ(
      blobs()->GetBlobLength(trans.get(), raw(trans.get(), std::string("\x08") + std::string(12, 'a')), nullptr, len),
      11896u);
  trans->Commit();
}

TEST_F(BlobDamageTest, LinkListsThatLie) {
  TnxOwned<TestTransaction> trans(newTransaction());
  // data is a tag-4 root with 10 data bytes and other a 13-byte tag-7 root. Each list below lies
  // about one of them.
  const auto data = static_cast<TnxHeapRef>(raw(trans.get(), std::string("\x04") + std::string(10, 'd')));
  const auto other = static_cast<TnxHeapRef>(raw(trans.get(), std::string("\x07") + std::string(12, 'x')));
  // The cases are: ends 10 then 5, which fall; an end of 12 over 10 data bytes; a child in block
  // 90000; a child whose tag is 7; and an end of 0.
  expectRefused(trans.get(), raw(trans.get(), "\x05" + item(data, 10) + item(data, 5)), "falling ends");
  expectRefused(trans.get(), raw(trans.get(), "\x05" + item(data, 12)), "data shorter than its item");
  expectRefused(trans.get(), raw(trans.get(), "\x05" + item(nxMakeHeapRef(90000, 1), 10)), "child outside the file");
  expectRefused(trans.get(), raw(trans.get(), "\x05" + item(other, 12)), "child with a root tag");
  expectRefused(trans.get(), raw(trans.get(), "\x05" + item(data, 0)), "zero end");
  trans->Commit();
}

TEST_F(BlobDamageTest, ReferenceLoopsEndAtTheDepthLimit) {
  TnxOwned<TestTransaction> trans(newTransaction());
  // A list that names itself, and two lists that name each other.
  const TnxBlobNr self = raw(trans.get(), std::string(13, '\x05'));
  {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    std::uint8_t* p = nxGetPinnedSegment(*heap(), trans.get(), static_cast<TnxHeapRef>(self), true, size, pin);
    nxsePutU64(p + 1, static_cast<TnxHeapRef>(self));
    nxsePutU32(p + 9, 100);
    pin.Release();
  }
  expectRefused(trans.get(), self, "self loop");
  // b is built pointing at a, and a is then patched to point at b, so each list names the other.
  const TnxBlobNr a = raw(trans.get(), std::string(13, '\x05'));
  const TnxBlobNr b = raw(trans.get(), "\x05" + item(static_cast<TnxHeapRef>(a), 100));
  {
    std::uint16_t size = 0;
    TnxPinnedBlock pin;
    std::uint8_t* p = nxGetPinnedSegment(*heap(), trans.get(), static_cast<TnxHeapRef>(a), true, size, pin);
    nxsePutU64(p + 1, static_cast<TnxHeapRef>(b));
    nxsePutU32(p + 9, 100);
    pin.Release();
  }
  expectRefused(trans.get(), a, "two-list loop");
  trans->Commit();
}

// The BLOB is checked sound after its commit. Lowering the first item's end by one then makes the
// checker's report name a data segment.
TEST_F(BlobDamageTest, TheCheckerFindsALinkListThatLies) {
  TnxOwned<TestTransaction> trans(newTransaction());
  const TnxBlobNr nr = add(trans.get());
  write(trans.get(), nr, 0, bytes(20000, 1));
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
  trans.reset(newTransaction());
  std::uint16_t size = 0;
  TnxPinnedBlock pin;
  std::uint8_t* p = nxGetPinnedSegment(*heap(), trans.get(), static_cast<TnxHeapRef>(nr), true, size, pin);
  nxsePutU32(p + 9, nxseGetU32(p + 9) - 1);  // the first item's end
  pin.Release();
  trans->Commit();
  EXPECT_NE(checkFile().find("data segment"), std::string::npos);
}

// Seed 99 makes the damage repeatable. With 60000 bytes the root is a link list, and only the
// bytes after the tag are changed, two per round.
TEST_F(BlobDamageTest, RandomDamageToATreeNeverEscapes) {
  std::mt19937 rng(99);
  for (int round = 0; round < 30; ++round) {
    TnxOwned<TestTransaction> trans(newTransaction());
    const TnxBlobNr nr = add(trans.get());
    write(trans.get(), nr, 0, bytes(60000, static_cast<std::uint32_t>(round)));
    // Damage a few bytes of the root's link list.
    {
      std::uint16_t size = 0;
      TnxPinnedBlock pin;
      std::uint8_t* p = nxGetPinnedSegment(*heap(), trans.get(), static_cast<TnxHeapRef>(nr), true, size, pin);
      for (int k = 0; k < 2; ++k) p[1 + rng() % (size - 1)] = static_cast<std::uint8_t>(rng());
      pin.Release();
    }
    // Read runs first, then write, truncate and delete, so each change meets a tree that earlier
    // operations may have touched.
    for (auto op : {3, 0, 1, 2}) {
      try {
        if (op == 3) {
          TnxAnsiStringStream stream;
          const std::uint32_t result = blobs()->Read(trans.get(), nr, 0, 100000, nullptr, stream);
          EXPECT_TRUE(result == 0 || result == 11896) << result;
        }
        if (op == 0) write(trans.get(), nr, 100, bytes(5000, 3));
        if (op == 1) blobs()->Truncate(trans.get(), nr, 700);
        if (op == 2) blobs()->DeleteBlob(trans.get(), nr);
      } catch (const EnxBaseException& e) {
        EXPECT_NE(e.ErrorCode(), 0);
      }
    }
    // Each round's damage is dropped by rolling back both the transaction and the engine before
    // the next round.
    trans->Rollback();
    blobs()->Rollback(trans.get());
  }
}

}  // namespace
