// Full-text table engines: the table-side tree built from a full-text
// descriptor, and the bit arrays of the storage handler byte for byte.
#include <gtest/gtest.h>

#include "nxseFulltextTestSupport.h"

namespace {

using namespace nxtest;

class FulltextTableTest : public FulltextTest {
 protected:
  // One full-text index with a bit-array token index.
  void buildBitArrays() {
    // The setup gives one full-text index "Body" over the Text field, with a bit-array token index
    // "Words" whose B*-tree is in file 0 and which has no reverse tree.
    build([](TnxServerDataDict& d) {
      TnxFulltextIndexDescriptor* body = fulltextOf(&d)->AddFulltextIndex(u"Body");
      body->AddFieldTokenExtractor(fText);
      addBitArrayIndex(body);
    });
  }
  // The storage handler of token index 0 of full-text index 0, the same handler the tests below
  // write through.
  TnxBaseBitArrayStorageHandlerTableEngine* storage() {
    return bitArrayIndex()->batiteBitArrayStorageHandlerTableEngine.get();
  }
  // Only reads the bytes, so its own transaction is rolled back, not committed.
  std::vector<std::uint8_t> read(TnxBlobNr aRef) {
    TnxOwned<TestTransaction> trans(newTransaction());
    std::vector<std::uint8_t> b = blob(trans.get(), aRef);
    trans->Rollback();
    return b;
  }
  // Each call gets a fresh transaction, so the changes in aBody are committed before the next read
  // or check looks at them.
  template <class F>
  void inTrans(F&& aBody) {
    TnxOwned<TestTransaction> trans(newTransaction());
    aBody(trans.get());
    trans->Commit();
  }
};

TEST_F(FulltextTableTest, BitArraysByteForByte) {
  buildBitArrays();
  TnxBlobNr zero = 0, nine = 0;
  inTrans([&](TnxBaseTransaction* t) {
    // CreateNew(t, n) makes an array with bit n as its only set bit, and returns the BLOB number.
    zero = storage()->CreateNew(t, 0);
    nine = storage()->CreateNew(t, 9);
  });
  // The bytes read as a 4-byte little-endian count of set bits, then the bitmap. Bit 0 is bit 0 of
  // byte 0, which gives 0x01.
  EXPECT_EQ(read(zero), bits({1, 0, 0, 0, 0x01}));
  // Bit 9 is byte 9 / 8 = 1, with mask 1 << (9 % 8) = 0x02. Byte 0 is kept as 0x00.
  EXPECT_EQ(read(nine), bits({1, 0, 0, 0, 0x00, 0x02}));
  // Bit 20 lies beyond the end: the bitmap grows up to its byte.
  inTrans([&](TnxBaseTransaction* t) { storage()->SetBit(t, 20, nine); });
  // Bit 20 is byte 2 with mask 1 << 4 = 0x10. The count rises to 2.
  EXPECT_EQ(read(nine), bits({2, 0, 0, 0, 0x00, 0x02, 0x10}));
  // Clearing a bit below the top keeps the length.
  inTrans([&](TnxBaseTransaction* t) { EXPECT_FALSE(storage()->ClearBit(t, 20, nine)); });
  // The count drops back to 1, but the third byte stays in the bitmap as 0x00.
  EXPECT_EQ(read(nine), bits({1, 0, 0, 0, 0x00, 0x02, 0x00}));
  EXPECT_EQ(checkFile(), "");
}

// Each case runs in its own transaction, which is rolled back after the expected failure. Bit 8 is
// clear because byte 1 holds only 0x02, and bit 100 lies past the 16 bits of the two bytes.
TEST_F(FulltextTableTest, InconsistentBitsAreKeyViolations) {
  buildBitArrays();
  TnxBlobNr ref = 0;
  inTrans([&](TnxBaseTransaction* t) { ref = storage()->CreateNew(t, 9); });
  struct Case {
    const char* what;
    std::function<void(TnxBaseTransaction*)> body;
  };
  const Case cases[] = {
      {"set a set bit", [&](TnxBaseTransaction* t) { storage()->SetBit(t, 9, ref); }},
      {"clear a clear bit", [&](TnxBaseTransaction* t) { storage()->ClearBit(t, 8, ref); }},
      {"clear beyond the bitmap", [&](TnxBaseTransaction* t) { storage()->ClearBit(t, 100, ref); }},
  };
  for (const Case& c : cases) {
    TnxOwned<TestTransaction> trans(newTransaction());
    expectFails(nxErrKeyViolation, [&] { c.body(trans.get()); }, c.what);
    trans->Rollback();
  }
  // After the three rollbacks the array is still exactly as CreateNew(t, 9) wrote it.
  EXPECT_EQ(read(ref), bits({1, 0, 0, 0, 0x00, 0x02}));
}

TEST_F(FulltextTableTest, ClearingTheLastBitDeletesTheBlob) {
  buildBitArrays();
  TnxBlobNr ref = 0;
  inTrans([&](TnxBaseTransaction* t) {
    ref = storage()->CreateNew(t, 3);
    storage()->SetBit(t, 12, ref);
  });
  inTrans([&](TnxBaseTransaction* t) {
    // Bit 12 is still set, so false is expected here.
    EXPECT_FALSE(storage()->ClearBit(t, 3, ref));
    // Clearing bit 12 leaves a count of 0, so ClearBit returns true and the BLOB is deleted.
    EXPECT_TRUE(storage()->ClearBit(t, 12, ref));
  });
  // The BLOB is gone: its block is free again, the next array takes it.
  EXPECT_EQ(checkFile(), "");
  TnxBlobNr next = 0;
  inTrans([&](TnxBaseTransaction* t) { next = storage()->CreateNew(t, 0); });
  // Block reuse is checked on the low 32 bits of the two BLOB numbers alone.
  EXPECT_EQ(next & 0xFFFFFFFFu, ref & 0xFFFFFFFFu);
  // The reused block reads as a fresh array, with no bytes left from the deleted one.
  EXPECT_EQ(read(next), bits({1, 0, 0, 0, 0x01}));
}

TEST_F(FulltextTableTest, TreeMirrorsTheDescriptors) {
  build([](TnxServerDataDict& d) {
    TnxFulltextDescriptor* ft = fulltextOf(&d);
    TnxFulltextIndexDescriptor* body = ft->AddFulltextIndex(u"Body");
    body->AddFieldTokenExtractor(fText);
    auto* title = body->AddFieldTokenExtractor(fTitle);
    title->AddTokenFilter(u"Lower", &TnxLowercaseLocaleMappingTokenFilterDescriptor::staticClassInfo());
    body->AddTokenFilter(u"Split", &TnxCategorySeparatorTokenFilterDescriptor::staticClassInfo());
    body->AddTokenFilter(u"Replace", &TnxStringReplaceTokenFilterDescriptor::staticClassInfo());
    // Body's token index gets a reverse tree as well, so it takes two of the full-text B*-trees.
    addBitArrayIndex(body, true);
    TnxFulltextIndexDescriptor* other = ft->AddFulltextIndex(u"Other");
    other->AddFieldTokenExtractor(fTitle);
    addBitArrayIndex(other, false, u"Keys")->AddTokenFilter(u"Upper",
                                                            &TnxUppercaseLocaleMappingTokenFilterDescriptor::staticClassInfo());
  });
  ASSERT_EQ(tableEngine_->FulltextIndexCount(), 2);
  TnxFulltextIndexTableEngine* body = tableEngine_->FulltextIndex(0);
  TnxFulltextIndexTableEngine* other = tableEngine_->FulltextIndex(1);
  EXPECT_EQ(body->fiteFulltextIndexDescriptor->Name(), u"Body");
  EXPECT_EQ(other->fiteFulltextIndexDescriptor->Name(), u"Other");

  ASSERT_EQ(body->TokenExtractorCount(), 2);
  // Index -1 returns the extractor hub rather than one of the extractors.
  EXPECT_EQ(body->fiteGetTokenExtractor(-1), body->fiteTokenExtractorHub.get());
  EXPECT_TRUE(body->fiteGetTokenExtractor(0)->is<TnxFieldTokenExtractorTableEngine>());
  EXPECT_EQ(body->fiteGetTokenExtractor(0)->TokenFilterCount(), 0);
  // An extractor with no filters returns nullptr for index -1, because it has no filter hub.
  EXPECT_EQ(body->fiteGetTokenExtractor(0)->bteteGetTokenFilter(-1), nullptr);
  ASSERT_EQ(body->fiteGetTokenExtractor(1)->TokenFilterCount(), 1);
  EXPECT_TRUE(body->fiteGetTokenExtractor(1)->bteteGetTokenFilter(0)->is<TnxLowercaseLocaleMappingTokenFilterTableEngine>());
  ASSERT_EQ(body->TokenFilterCount(), 2);
  EXPECT_TRUE(body->fiteGetTokenFilter(0)->is<TnxCategorySeparatorTokenFilterTableEngine>());
  EXPECT_TRUE(body->fiteGetTokenFilter(1)->is<TnxStringReplaceTokenFilterTableEngine>());
  ASSERT_EQ(body->TokenIndexCount(), 1);
  TnxBitArrayTokenIndexTableEngine* words = bitArrayIndex(0, 0);
  ASSERT_NE(words, nullptr);
  // A token index with an empty filter hub has no filter hub engine.
  EXPECT_EQ(words->TokenFilterCount(), 0);
  EXPECT_EQ(words->btiteTokenFilterHub.get(), nullptr);
  EXPECT_TRUE(words->batiteBitArrayStorageHandlerTableEngine->is<TnxSimpleBitArrayStorageHandlerTableEngine>());
  EXPECT_EQ(static_cast<TnxSimpleBitArrayStorageHandlerTableEngine*>(words->batiteBitArrayStorageHandlerTableEngine.get())
                ->sbashBlobEngine,
            tableEngine_->ftteBlobEngine.get());
  // The full-text indices engine numbers its trees in the order they were added: Words is 0, its
  // reverse tree is 1, and Keys is 2.
  EXPECT_EQ(words->batiteIndexEngine, tableEngine_->ftteIndicesEngine->biseGetIndex(0));
  EXPECT_EQ(words->batiteReverseIndexEngine, tableEngine_->ftteIndicesEngine->biseGetIndex(1));

  ASSERT_EQ(other->TokenExtractorCount(), 1);
  EXPECT_EQ(other->TokenFilterCount(), 0);
  TnxBitArrayTokenIndexTableEngine* keys = bitArrayIndex(1, 0);
  ASSERT_EQ(keys->TokenFilterCount(), 1);
  EXPECT_TRUE(keys->btiteGetTokenFilter(0)->is<TnxUppercaseLocaleMappingTokenFilterTableEngine>());
  EXPECT_EQ(keys->batiteIndexEngine, tableEngine_->ftteIndicesEngine->biseGetIndex(2));
  // Keys was added with aReverse false, so it has no reverse engine.
  EXPECT_EQ(keys->batiteReverseIndexEngine, nullptr);
}

TEST_F(FulltextTableTest, MissingEngineClassNamesTheFamily) {
  // Without its registration the index family has no engine.
  nxUnregisterClassIn(TnxFulltextIndexTableEngine::GetList(), TnxFulltextIndexTableEngine::staticClassInfo());
  // The failure must carry nxErrUnsupportedSubEngine and name the "FulltextIndex" family.
  expectFailsWith(nxErrUnsupportedSubEngine, "FulltextIndex", [&] {
    build([](TnxServerDataDict& d) {
      TnxFulltextIndexDescriptor* body = fulltextOf(&d)->AddFulltextIndex(u"Body");
      body->AddFieldTokenExtractor(fText);
    });
  });
  // The class is registered again so that later tests in the same process can build full-text
  // indices.
  nxRegisterClassIn(TnxFulltextIndexTableEngine::GetList(), TnxFulltextIndexTableEngine::staticClassInfo());
}

}  // namespace
