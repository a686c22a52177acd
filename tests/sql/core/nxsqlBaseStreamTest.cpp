// The node stream: golden bytes of every encoding, headers with and without
// the marker, nested versions, round trips, and a reader that refuses
// truncated, negative, huge and mutated data cleanly.
#include "nxsqlBaseStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "nxsqlTestNodes.h"

using namespace sqltest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies all the written content so that it can be compared byte for byte.
Bytes bytesOf(TnxMemoryStream& aStream) {
  const auto* p = static_cast<const std::uint8_t*>(aStream.Memory());
  return Bytes(p, p + aStream.Size());
}

// Replaces the stream's content with aBytes and rewinds so a reader starts at offset 0; an empty
// vector leaves an empty stream.
void load(TnxMemoryStream& aStream, const Bytes& aBytes) {
  aStream.Clear();
  if (!aBytes.empty()) aStream.WriteBuffer(aBytes.data(), std::int32_t(aBytes.size()));
  aStream.SetPosition(0);
}

// Runs aWrite on a fresh writer and returns exactly the bytes it produced.
template <class F>
Bytes written(F aWrite) {
  TnxMemoryStream s;
  TnxSqlPSMWriter w(s);
  aWrite(w);
  return bytesOf(s);
}

// Builds a marked header: 0xFF, the version as four little-endian bytes, a one-byte name length,
// then the class name. For TTestItem that is 1+4+1+9 = 15 bytes.
Bytes header(std::string_view aClass, std::int32_t aVersion = 1) {
  Bytes b{0xFF, std::uint8_t(aVersion), std::uint8_t(aVersion >> 8), std::uint8_t(aVersion >> 16),
          std::uint8_t(aVersion >> 24), std::uint8_t(aClass.size())};
  b.insert(b.end(), aClass.begin(), aClass.end());
  return b;
}

// Joins the parts in order.
Bytes cat(std::initializer_list<Bytes> aParts) {
  Bytes r;
  for (const Bytes& p : aParts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// The fields of a TTestItem named aName with nothing else set.
Bytes plainItemFields(const Bytes& aNameBytes) {
  // In order: the name as an LString, the Flag bool, eight bytes of Num, an empty Wide count, a
  // zero kid count, and a 0 byte for the absent optional Extra node.
  const auto n = std::uint8_t(aNameBytes.size());
  return cat({{n, 0, 0, 0}, aNameBytes, {0}, Bytes(8, 0), {0, 0, 0, 0}, {0, 0, 0, 0}, {0}});
}

class SqlStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestNodeClasses::Register(); }
  static void TearDownTestSuite() { TestNodeClasses::Unregister(); }
  // Fixes the ANSI code page at 932 so LString bytes are the same on every machine; TearDown
  // restores the saved page.
  void SetUp() override {
    savedCodePage = platform::ansiCodePage();
    platform::setAnsiCodePage(932);
    // A fresh root for each test, so nodes added by one test are not written by the next.
    root.reset(platform::create<TTestRoot>(nullptr));
  }
  void TearDown() override { platform::setAnsiCodePage(savedCodePage); }

  // Reads one node from aBytes under root.
  TnxOwned<TnxSqlNode> read(const Bytes& aBytes, std::int64_t* aEnd = nullptr) {
    // Reads under root, so the top node need not be a root itself. aEnd receives the position
    // after the read, so a caller can check that no bytes were left over.
    TnxMemoryStream s;
    load(s, aBytes);
    TnxSqlPSMReader r(s);
    TnxOwned<TnxSqlNode> n(r.ReadNode(root.get()));
    if (aEnd) *aEnd = s.Position();
    // After every read the reader's version must be back at 1, whatever versions the nested nodes
    // carried.
    EXPECT_EQ(r.Version(), 1);
    return n;
  }

  std::uint16_t savedCodePage = 0;
  TnxOwned<TTestRoot> root;
};

TEST_F(SqlStreamTest, GoldenBytesOfEachEncoding) {
  struct Case {
    const char* what;
    std::function<void(TnxSqlPSMWriter&)> write;
    Bytes bytes;
  } cases[] = {
      {"Bool", [](auto& w) { w.WriteBool(true); w.WriteBool(false); }, {1, 0}},
      {"Byte", [](auto& w) { w.WriteByte(0xAB); }, {0xAB}},
      {"Int", [](auto& w) { w.WriteInt(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"Int64", [](auto& w) { w.WriteInt64(0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"LString CP932", [](auto& w) { w.WriteLString(u"名前"); }, {4, 0, 0, 0, 0x96, 0xBC, 0x91, 0x4F}},
      {"LString empty", [](auto& w) { w.WriteLString(u""); }, {0, 0, 0, 0}},
      {"PString", [](auto& w) { w.WritePString("Ab"); }, {2, 'A', 'b'}},
      {"WString", [](auto& w) { w.WriteWString(u"ab"); }, {2, 0, 0, 0, 'a', 0, 'b', 0}},
      {"WString beyond Latin", [](auto& w) { w.WriteWString(u"名"); }, {1, 0, 0, 0, 0x0D, 0x54}},
      {"optional nil", [](auto& w) { w.WriteNodeOpt(nullptr); }, {0}},
  };
  // Each case must write exactly its bytes. Fixed-width values are little-endian, an LString
  // counts bytes in the code page, and a WString counts UTF-16 units.
  for (const Case& c : cases) EXPECT_EQ(written(c.write), c.bytes) << c.what;
}

TEST_F(SqlStreamTest, NodeHeaderGoldenBytes) {
  TTestItem* item = root->Add(u"x");
  // WriteNode emits a marked header with version 1, then the fields.
  const Bytes expected = cat({header("TTestItem"), plainItemFields({'x'})});
  EXPECT_EQ(written([&](auto& w) { w.WriteNode(item); }), expected);
  // WriteNodeOpt adds a leading 1 for a present node, while nil is a single 0.
  EXPECT_EQ(written([&](auto& w) { w.WriteNodeOpt(item); }), cat({{1}, expected}));
  // The version lives in the header, so 3 changes only the four version bytes.
  item->LayoutVersion = 3;
  EXPECT_EQ(written([&](auto& w) { w.WriteNode(item); }), cat({header("TTestItem", 3), plainItemFields({'x'})}));
}

TEST_F(SqlStreamTest, PStringIsCutAt255Bytes) {
  const std::string longName(300, 'n');
  // 300 bytes go in and 256 come out: a length byte of 255 and the first 255 bytes, with the rest
  // dropped.
  const Bytes b = written([&](auto& w) { w.WritePString(longName); });
  ASSERT_EQ(b.size(), 256u);
  EXPECT_EQ(b[0], 255);
}

TEST_F(SqlStreamTest, TreeRoundTripIsEqual) {
  TTestItem* top = root->Add(u"top 名前");
  top->Flag = true;
  top->Num = -1234567890123;
  // Holds a character outside the BMP, which needs a surrogate pair in the WString.
  top->Wide = u"wide \U0001F600 \u540d";
  top->AddKid(u"k1")->AddKid(u"k11");
  // An empty name checks that a zero-length LString survives the round trip.
  top->AddKid(u"");
  auto* extra = platform::create<TTestTable>(top);
  extra->Name = u"extra";
  top->Extra = extra;
  const Bytes b = written([&](auto& w) { w.WriteNode(top); });
  std::int64_t end = 0;
  TnxOwned<TnxSqlNode> back = read(b, &end);
  // end equal to the size shows that the reader consumed every byte and no more.
  EXPECT_EQ(end, std::int64_t(b.size()));
  EXPECT_TRUE(TnxSqlNode::NodesIdentical(back.get(), top));
  EXPECT_TRUE(back->Equals(top));
  // The top node read back is parented to the root passed to ReadNode.
  EXPECT_EQ(back->Parent(), root.get());
  auto* backTop = static_cast<TTestItem*>(back.get());
  EXPECT_EQ(backTop->Kids[0]->Parent(), backTop);  // nodes read inside a node have it as parent
  // Extra comes back as its own class, taken from its own header.
  EXPECT_TRUE(backTop->Extra->is<TTestTable>());
}

TEST_F(SqlStreamTest, HeaderWithoutMarkerReadsAsVersionOne) {
  // Without 0xFF first, the first byte is read as the class name length (9), and the version
  // defaults to 1.
  const Bytes b = cat({{9}, Bytes{'T', 'T', 'e', 's', 't', 'I', 't', 'e', 'm'}, plainItemFields({'q'})});
  TnxOwned<TnxSqlNode> n = read(b);
  auto* item = static_cast<TTestItem*>(n.get());
  EXPECT_EQ(item->Name, u"q");
  EXPECT_EQ(item->LoadedVersion, 1);
}

TEST_F(SqlStreamTest, EmptyClassNameIsSkippedOnce) {
  const Bytes withMarker = cat({header(""), {9}, Bytes{'T', 'T', 'e', 's', 't', 'I', 't', 'e', 'm'},
                                plainItemFields({'s'})});
  EXPECT_EQ(static_cast<TTestItem*>(read(withMarker).get())->Name, u"s");
  // Twice empty names no class: refused.
  TnxMemoryStream s;
  // An empty name followed by another 0 length names no class. Offset 7 is the 6-byte header plus
  // that extra byte.
  load(s, cat({header(""), {0}, plainItemFields({'s'})}));
  TnxSqlPSMReader r(s);
  EXPECT_EQ(sqlError([&] { r.ReadNode(root.get()); }),
            u"Node stream is corrupt: node without class name at offset 7");
}

TEST_F(SqlStreamTest, NestedVersionsAreRestored) {
  TTestItem* top = root->Add(u"top");
  // Each level carries its own version, and the grandchild keeps the default.
  top->LayoutVersion = 3;
  TTestItem* kid = top->AddKid(u"kid");
  kid->LayoutVersion = 2;
  kid->AddKid(u"grandchild");  // version 1
  TnxOwned<TnxSqlNode> back = read(written([&](auto& w) { w.WriteNode(top); }));
  auto* t = static_cast<TTestItem*>(back.get());
  auto* k = static_cast<TTestItem*>(t->Kids[0]);
  auto* g = static_cast<TTestItem*>(k->Kids[0]);
  EXPECT_EQ(t->LoadedVersion, 3);
  // Still 3 after the kids at versions 2 and 1 are read, so the reader restores the outer version
  // when it leaves a nested node.
  EXPECT_EQ(t->VersionAfterKids, 3);
  EXPECT_EQ(k->LoadedVersion, 2);
  EXPECT_EQ(k->VersionAfterKids, 2);
  EXPECT_EQ(g->LoadedVersion, 1);
}

TEST_F(SqlStreamTest, UnregisteredClassNameIsNamed) {
  TnxMemoryStream s;
  // A well-formed header that names a class nobody registered.
  load(s, cat({header("TnxSqlGhost"), plainItemFields({'x'})}));
  TnxSqlPSMReader r(s);
  EXPECT_EQ(sqlError([&] { r.ReadNode(root.get()); }),
            u"Type TnxSqlGhost is not registered with the PSM streaming system");
}

TEST_F(SqlStreamTest, TextTheCodePageCannotHoldIsRefused) {
  struct Case {
    std::uint16_t codePage;
    const char16_t* text;
    bool stored;
  } cases[] = {
      {932, u"名前", true},
      {932, u"caf\u00e9", false},       // no é in Shift-JIS
      {932, u"\u301c", false},          // a best fit that reads back as another character
      {1252, u"caf\u00e9", true},
      {1252, u"\uff41", false},         // full-width a would come back as 'a'
      {1252, u"名", false},
      {932, u"\U0001F600", false},
  };
  // Each case sets its own code page. Text that cannot come back unchanged through that page is
  // refused before any byte is written, and the message quotes the text.
  for (const Case& c : cases) {
    platform::setAnsiCodePage(c.codePage);
    TnxMemoryStream s;
    TnxSqlPSMWriter w(s);
    if (c.stored) {
      w.WriteLString(c.text);
      s.SetPosition(0);
      TnxSqlPSMReader r(s);
      EXPECT_EQ(r.ReadLString(), c.text);
    } else {
      const nxString error = sqlError([&] { w.WriteLString(c.text); });
      EXPECT_NE(error.find(c.text), nxString::npos) << platform::toUtf8(error);
      EXPECT_EQ(s.Size(), 0);  // nothing written
    }
  }
}

TEST_F(SqlStreamTest, CorruptLengthsAndCountsFailCleanly) {
  // With the 15-byte header, the name is at 19, Num at 21 to 28 and the Extra byte at 37, for 38
  // bytes in all.
  const Bytes item = cat({header("TTestItem"), plainItemFields({'x'})});
  // Offsets inside item: name length at 15, bool at 20, wide count at 29, kid count at 33.
  auto patched = [&](std::size_t aAt, Bytes aWith) {
    // Overwrites a copy of item at aAt with aWith.
    Bytes b = item;
    std::copy(aWith.begin(), aWith.end(), b.begin() + std::ptrdiff_t(aAt));
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    const char16_t* error;
  } cases[] = {
      {"negative text length", patched(15, {0xFF, 0xFF, 0xFF, 0xFF}),
       u"Node stream is corrupt: invalid text length at offset 19"},
      {"huge text length", patched(15, {0xFF, 0xFF, 0xFF, 0x7F}),
       u"Node stream is corrupt: invalid text length at offset 19"},
      {"negative wide count", patched(29, {0x00, 0x00, 0x00, 0x80}),
       u"Node stream is corrupt: invalid text length at offset 33"},
      {"wide count past the end", patched(29, {0x04, 0, 0, 0}),
       u"Node stream is corrupt: invalid text length at offset 33"},
      {"negative kid count", patched(33, {0xFE, 0xFF, 0xFF, 0xFF}),
       u"Node stream is corrupt: invalid item count at offset 37"},
      {"huge kid count", patched(33, {0x00, 0x00, 0x00, 0x10}),
       u"Node stream is corrupt: invalid item count at offset 37"},
      {"bad Boolean", patched(20, {7}), u"Node stream is corrupt: invalid Boolean at offset 21"},
      {"truncated header", Bytes{0xFF, 1, 0}, u"Node stream is corrupt: unexpected end of data at offset 1"},
      {"truncated name", Bytes{0xFF, 1, 0, 0, 0, 9, 'T'}, u"Node stream is corrupt: unexpected end of data at offset 6"},
      {"empty stream", Bytes{}, u"Node stream is corrupt: unexpected end of data at offset 0"},
      {"truncated fields", Bytes(item.begin(), item.end() - 3),
       u"Node stream is corrupt: unexpected end of data at offset 33"},
  };
  // Bad values report the offset just past the field: a length at 15 gives 19, the bool at 20
  // gives 21. A wide count of 4 needs 8 bytes, but only 5 remain after 33, so it is refused as a
  // length. Truncation reports where the failing read began: cutting 3 of 38 bytes leaves 2 of the
  // kid count's 4, so 33.
  for (const Case& c : cases) {
    TnxMemoryStream s;
    load(s, c.bytes);
    TnxSqlPSMReader r(s);
    EXPECT_EQ(sqlError([&] { r.ReadNode(root.get()); }), c.error) << c.what;
    // A failed read still leaves the reader's version at 1.
    EXPECT_EQ(r.Version(), 1) << c.what;
  }
}

// A stored tree is read without an owner: its top node must be a root, or
// the nodes below it would have no root to own them. Damaged streams whose
// top class is another registered class are corrupt, never an assertion.
TEST_F(SqlStreamTest, TopNodeWithoutOwnerMustBeARoot) {
  // Both item and leaf are TTestItem nodes, which are not roots, one with kids and one without.
  TTestItem* top = root->Add(u"top");
  top->AddKid(u"kid")->AddKid(u"grandkid");
  const Bytes item = written([&](auto& w) { w.WriteNode(top); });
  const Bytes leaf = written([&](auto& w) { w.WriteNode(root->Add(u"leaf")); });
  // The root itself, the only case here expected to read with no owner.
  const Bytes rootBytes = written([&](auto& w) { w.WriteNode(root.get()); });
  struct Case {
    const char* what;
    Bytes bytes;
    const char16_t* error;  // nullptr: reads
  } cases[] = {
      {"item holding kids", item, u"Node stream is corrupt: top node is not a root node at offset 15"},
      {"leaf item", leaf, u"Node stream is corrupt: top node is not a root node at offset 15"},
      {"select", cat({header("TnxSqlSELECT"), plainItemFields({'s'})}),
       u"Node stream is corrupt: top node is not a root node at offset 18"},
      {"root", rootBytes, nullptr},
  };
  // Offsets 15 and 18 are the header sizes for TTestItem and TnxSqlSELECT: the top node is checked
  // as soon as its class name is read, before any field.
  for (const Case& c : cases) {
    TnxMemoryStream s;
    load(s, c.bytes);
    TnxSqlPSMReader r(s);
    if (c.error) {
      EXPECT_EQ(sqlError([&] { TnxOwned<TnxSqlNode> n(r.ReadNode(nullptr)); }), c.error) << c.what;
    } else {
      TnxOwned<TnxSqlNode> n(r.ReadNode(nullptr));
      EXPECT_TRUE(n->is<TTestRoot>()) << c.what;
    }
  }
  // An owner that is neither a root nor below one cannot hold what is read.
  TnxOwned<TTestItem> orphan(platform::create<TTestItem>(nullptr));
  // orphan has no parent and is not a root, so even a leaf read under it is refused right after
  // its header.
  TnxMemoryStream s;
  load(s, leaf);
  TnxSqlPSMReader r(s);
  EXPECT_EQ(sqlError([&] { TnxOwned<TnxSqlNode> n(r.ReadNode(orphan.get())); }),
            u"Node stream is corrupt: node under a parent without a root at offset 15");

  // Every pair of registered classes as top node and its kid.
  const std::vector<std::string> names = {"TTestItem", "TTestTable", "TTestBoundary", "TnxSqlSELECT", "TTestRoot"};
  // For every top and kid pair, the read must succeed exactly when the top is TTestRoot and must
  // otherwise throw the top-node error rather than assert.
  for (const std::string& topName : names)
    for (const std::string& kidName : names) {
      // Top fields: name "top", flag, eight bytes, empty Wide, kid count 1. The kid follows with
      // its own header, and the top's nil Extra byte comes last.
      const Bytes b = cat({header(topName), {3, 0, 0, 0, 't', 'o', 'p'}, {0}, Bytes(8, 0), {0, 0, 0, 0},
                           {1, 0, 0, 0}, header(kidName), plainItemFields({'k'}), {0}});
      TnxMemoryStream ms;
      load(ms, b);
      TnxSqlPSMReader mr(ms);
      const bool isRoot = topName == "TTestRoot";
      try {
        TnxOwned<TnxSqlNode> n(mr.ReadNode(nullptr));
        EXPECT_TRUE(isRoot) << topName << "/" << kidName;
      } catch (const EnxInternalSQLException& e) {
        EXPECT_FALSE(isRoot) << topName << "/" << kidName;
        EXPECT_NE(e.ErrorString().find(u"top node is not a root node"), nxString::npos);
      }
    }
}

TEST_F(SqlStreamTest, DeepNestingIsRefusedNotOverflowed) {
  // Every node holds the next as its only kid.
  const Bytes head = cat({header("TTestItem"), {0, 0, 0, 0}, {0}, Bytes(8, 0), {0, 0, 0, 0}, {1, 0, 0, 0}});
  const Bytes tail = {0};  // no extra node
  // Five levels past the reader's limit, so the limit is reached while nested data is still left.
  const std::int32_t depth = TnxSqlPSMReader::kMaxNodeDepth + 5;
  Bytes b;
  for (std::int32_t i = 0; i < depth; ++i) b.insert(b.end(), head.begin(), head.end());
  const Bytes leaf = cat({header("TTestItem"), plainItemFields({})});
  b.insert(b.end(), leaf.begin(), leaf.end());
  // One nil Extra byte closes each enclosing node after the innermost leaf.
  for (std::int32_t i = 0; i < depth; ++i) b.insert(b.end(), tail.begin(), tail.end());
  TnxMemoryStream s;
  load(s, b);
  TnxSqlPSMReader r(s);
  // The read must end with the depth error instead of running out of stack.
  const nxString error = sqlError([&] { r.ReadNode(root.get()); });
  EXPECT_NE(error.find(u"nodes nested too deeply"), nxString::npos) << platform::toUtf8(error);
}

TEST_F(SqlStreamTest, MutatedStreamsNeverCrash) {
  TTestItem* top = root->Add(u"top 名前");
  top->Wide = u"wide";
  top->Num = 42;
  top->AddKid(u"k1")->AddKid(u"k11");
  top->AddKid(u"k2")->Flag = true;
  auto* extra = platform::create<TTestTable>(top);
  top->Extra = extra;
  const Bytes good = written([&](auto& w) { w.WriteNode(top); });
  // A fixed seed gives every run the same mutations, so a failure can be repeated.
  std::mt19937 rng(20261211);
  int refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes b = good;
    // One to four mutations per round: overwrite a byte, cut the data short, or write a 4-byte
    // value that is 0x7FFFFFFF half the time to reach the length and count checks.
    const int mutations = 1 + int(rng() % 4);
    for (int m = 0; m < mutations; ++m) {
      switch (rng() % 3) {
        case 0:
          b[rng() % b.size()] = std::uint8_t(rng());
          break;
        case 1:
          b.resize(rng() % b.size());
          break;
        default: {
          const std::size_t at = rng() % b.size();
          const std::uint32_t v = (rng() % 2) ? 0x7FFFFFFF : std::uint32_t(rng());
          for (std::size_t i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = std::uint8_t(v >> (8 * i));
        }
      }
      // An empty vector stops further mutation, since rng() % b.size() would then divide by zero;
      // the empty stream is still read below.
      if (b.empty()) break;
    }
    TnxMemoryStream s;
    load(s, b);
    TnxSqlPSMReader r(s);
    try {
      TnxOwned<TnxSqlNode> n(r.ReadNode(root.get()));
      // A read that succeeds must not have moved past the end of the data.
      EXPECT_LE(s.Position(), s.Size());
    } catch (const EnxInternalSQLException&) {
      ++refused;
    }
  }
  // More than 1000 of the 4000 rounds must be refused, which shows the mutations reach the checks
  // and do not only touch harmless bytes.
  EXPECT_GT(refused, 1000);
}

}  // namespace
