// The keyless B*-tree: its key cache, and the tree against a model while
// records are inserted, changed and deleted through the record engine.
#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "nxseIndexTestSupport.h"

namespace nxtest {
namespace {

// ---- Key cache ----------------------------------------------------------------------------------

// Black height of a subtree; every rule broken fails the test.
std::int32_t blackHeight(const TnxCacheNode* aNode, const TnxCacheNode* aParent, const TnxRefNr* aLo,
                         const TnxRefNr* aHi) {
  // A missing child counts as one black level, so an empty subtree answers 1 and a lone black node
  // answers 2. The bounds narrow on the way down: the left subtree gets this node's reference as
  // its upper bound and the right subtree gets it as its lower bound. The comparisons are strict,
  // so a reference cached twice fails.
  if (!aNode) return 1;
  EXPECT_EQ(aNode->cnParent, aParent);
  if (aLo) { EXPECT_GT(aNode->cnKeyRef, *aLo); }
  if (aHi) { EXPECT_LT(aNode->cnKeyRef, *aHi); }
  if (!aNode->cnIsBlack) {
    EXPECT_TRUE(!aNode->cnLeft || aNode->cnLeft->cnIsBlack) << "red node with a red child";
    EXPECT_TRUE(!aNode->cnRight || aNode->cnRight->cnIsBlack) << "red node with a red child";
  }
  const std::int32_t l = blackHeight(aNode->cnLeft, aNode, aLo, &aNode->cnKeyRef);
  const std::int32_t r = blackHeight(aNode->cnRight, aNode, &aNode->cnKeyRef, aHi);
  // Equal black counts under both children is the balance rule. The node adds its own level only
  // when it is black.
  EXPECT_EQ(l, r) << "black heights differ under " << aNode->cnKeyRef;
  return l + (aNode->cnIsBlack ? 1 : 0);
}

class KeylessTest : public IndexTest {
 protected:
  // This is the engine of index aIndex seen as a keyless engine. Every test here creates that
  // index with the KeylessBStarTree engine name.
  TnxKeylessBstarTreeIndexEngine* keyless(std::int32_t aIndex = 0) {
    return platform::objectAs<TnxKeylessBstarTreeIndexEngine>(indices_->biseGetIndex(aIndex));
  }
  // The base path from CreateIndexPath is downcast statically, so this relies on index aIndex
  // really being keyless.
  TnxOwned<TnxKeylessBstarTreeIndexPath> keylessPath(std::int32_t aIndex = 0) {
    return TnxOwned<TnxKeylessBstarTreeIndexPath>(
        static_cast<TnxKeylessBstarTreeIndexPath*>(keyless(aIndex)->CreateIndexPath()));
  }
  // Only the record engine gets the record; no index keys are inserted. Paths can still read its
  // key through GetEntryKey, which builds it from the record.
  TnxRefNr addRecord(TnxBaseTransaction* aTrans, std::optional<std::int32_t> aID, std::optional<std::string> aName) {
    std::vector<std::uint8_t> r = record(aID, aName);
    TnxRefNr ref = 0;
    table_->records->AddRecord(aTrans, ref, r.data());
    return ref;
  }
};

TEST_F(KeylessTest, KeyCacheStaysARedBlackTree) {
  createIndexed({{u"ID", idAll, {0}, nbTop, u"KeylessBStarTree"}});
  TnxOwned<TnxKeylessBstarTreeIndexPath> p = keylessPath();
  TnxOwned<TestTransaction> trans(newTransaction());
  std::mt19937 rng(5);
  std::vector<TnxRefNr> random;
  // rng() is unsigned 32-bit, so subtracting 2^31 spreads references over negative and positive
  // values, e.g. 0 becomes -2147483648.
  for (int i = 0; i < 1000; ++i) random.push_back(static_cast<TnxRefNr>(rng()) - (1ll << 31));
  std::vector<TnxRefNr> ascending(1000), descending(1000);
  // Both vectors hold -500..499, one reversed; i = 0 sets ascending[0] and descending[999] to
  // -500. Sorted input is the hardest case for keeping the tree balanced.
  for (int i = 0; i < 1000; ++i) ascending[static_cast<std::size_t>(i)] = descending[static_cast<std::size_t>(999 - i)] = i - 500;
  for (const auto* order : {&ascending, &descending, &random}) {
    // Each order starts from an empty cache, because the previous outermost EndUse emptied it.
    p->BeginUse(trans.get());
    TnxKeylessBstarTreeIndexKeyCache* cache = p->bpipCache.get();
    // With false the call gives a node even for a reference not yet cached, so this fills the
    // cache. With true it only looks up, which is why the never-added 123456789 below gives null.
    for (TnxRefNr ref : *order) ASSERT_NE(cache->GetNodeForRef(ref, false), nullptr);
    EXPECT_TRUE(cache->kcRoot->cnIsBlack);
    blackHeight(cache->kcRoot, nullptr, nullptr, nullptr);
    // This turns any EXPECT failure from blackHeight into a stop before the lookups walk the tree.
    ASSERT_FALSE(HasFailure());
    for (TnxRefNr ref : *order) {
      const TnxCacheNode* node = cache->GetNodeForRef(ref, true);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->cnKeyRef, ref);
    }
    // Negative references order below positive ones.
    const TnxCacheNode* leftmost = cache->kcRoot;
    while (leftmost->cnLeft) leftmost = leftmost->cnLeft;
    // Random orders hold negative values, so the minimum being leftmost checks signed ordering.
    EXPECT_EQ(leftmost->cnKeyRef, *std::min_element(order->begin(), order->end()));
    EXPECT_EQ(cache->GetNodeForRef(123456789, true), nullptr);
    p->EndUse();
    EXPECT_EQ(cache->kcRoot, nullptr);  // emptied by the outermost EndUse
  }
  trans->Commit();
}

TEST_F(KeylessTest, PathUseBindsOneTransactionAndTheTemporaryKeyIsOverwritten) {
  createIndexed({{u"ID", idAll, {0}, nbTop, u"KeylessBStarTree"}});
  TnxOwned<TestTransaction> trans(newTransaction());
  // The three records go to the record engine only; their keys come from the records when asked.
  const TnxRefNr a = addRecord(trans.get(), 11, "a"), b = addRecord(trans.get(), 22, "b"),
                 c = addRecord(trans.get(), 33, "c");
  TnxOwned<TnxKeylessBstarTreeIndexPath> p = keylessPath();
  p->BeginUse(trans.get());
  TnxRefNr cacheRef = 0;
  // With false the key of a is kept in a cache node, which the lookup after the nested EndUse
  // still finds.
  p->GetEntryKey(a, false, cacheRef);
  p->BeginUse(trans.get());  // nested: the same transaction keeps the cache
  // An inner EndUse leaves the cache alone; only the outermost one empties it.
  p->EndUse();
  EXPECT_NE(p->bpipCache->GetNodeForRef(a, true), nullptr);
  TnxOwned<TestTransaction> other(newTransaction());
  // While the path is in use, a second transaction is refused with an assertion failure, not an
  // engine error.
  EXPECT_THROW(p->BeginUse(other.get()), platform::AssertionFailed);
  // Without a node both keys land in the one temporary buffer.
  const void* first = p->GetEntryKey(b, true, cacheRef);
  // b and c both come back in bpipTempKey, so a caller must copy one key before asking for the
  // next.
  EXPECT_EQ(first, p->bpipTempKey);
  EXPECT_EQ(std::vector<std::uint8_t>(p->bpipTempKey, p->bpipTempKey + 5), key(0, 22, std::nullopt));
  EXPECT_EQ(p->GetEntryKey(c, true, cacheRef), p->bpipTempKey);
  EXPECT_EQ(std::vector<std::uint8_t>(p->bpipTempKey, p->bpipTempKey + 5), key(0, 33, std::nullopt));
  // A reference without a record is the record engine's error.
  EXPECT_THROW(p->GetEntryKey(c + 1000, true, cacheRef), EnxBaseException);
  p->EndUse();
  // Rolling back discards the three records, since nothing was committed.
  trans->Rollback();
}

// ---- The tree against a model -------------------------------------------------------------------

class KeylessModelTest : public KeylessTest {
 protected:
  // The fixed seed makes every run replay the same sequence of operations.
  std::mt19937 rng{20261211};
  // The model is kept sorted by less(), the order the tree's entries must have.
  std::vector<Entry> model;

  std::optional<std::int32_t> randomID() {
    // About one ID in twenty and one name in seven are null, so null keys occur; this matters for
    // idNull. IDs 0..259 with four names make key collisions likely over 3000 operations.
    if (rng() % 20 == 0) return std::nullopt;
    return static_cast<std::int32_t>(rng() % 260);
  }
  std::optional<std::string> randomName() {
    static const char* names[] = {"alpha", "beta", "gamma", "delta"};
    if (rng() % 7 == 0) return std::nullopt;
    return std::string(names[rng() % 4]);
  }
  std::int32_t cmpKey(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    return engine()->bieKeyEngine->CompareKey(a.data(), b.data());
  }
  // Equal keys are ordered by refNr, the order the walks expect for duplicates.
  bool less(const Entry& a, const Entry& b) {
    const std::int32_t c = cmpKey(a.key, b.key);
    return c != 0 ? c < 0 : a.refNr < b.refNr;
  }
  // This mirrors the engine's duplicate rule: any equal key is refused without duplicates, and
  // with null-only duplicates a key without nulls is refused. aIgnore keeps a record being changed
  // from clashing with its own old entry.
  bool allowed(const Entry& x, TnxRefNr aIgnore = 0) {
    TnxStaticKeyBstarTreeIndexEngine* e = engine();
    for (const Entry& m : model) {
      if (m.refNr == aIgnore || cmpKey(m.key, x.key) != 0) continue;
      if (!e->bieDups) return false;
      if (e->bieDupsNullOnly && !e->bieKeyEngine->KeyContainsNulls(x.key.data())) return false;
    }
    return true;
  }
  // upper_bound keeps the vector sorted and puts a new entry after any entries that compare equal.
  void modelInsert(const Entry& x) {
    model.insert(std::upper_bound(model.begin(), model.end(), x, [&](const Entry& a, const Entry& b) { return less(a, b); }),
                 x);
  }
  // Callers take aRef from the model, so exactly one entry is removed.
  void modelErase(TnxRefNr aRef) {
    model.erase(std::find_if(model.begin(), model.end(), [&](const Entry& m) { return m.refNr == aRef; }));
  }
  void expectSameAsModel(TnxBaseTransaction* aTrans, const std::string& aWhat) {
    const std::vector<Entry> tree = checkTree(aTrans, 0);
    ASSERT_FALSE(HasFailure()) << aWhat;
    ASSERT_EQ(tree.size(), model.size()) << aWhat;
    for (std::size_t i = 0; i < tree.size(); ++i) {
      ASSERT_EQ(cmpKey(tree[i].key, model[i].key), 0) << aWhat << " entry " << i;
      if (engine()->bieDups) { ASSERT_EQ(tree[i].refNr, model[i].refNr) << aWhat << " entry " << i; }
    }
  }

  // Rolls 0..49 insert, 50..69 change, 70..84 delete and 85..99 find; an empty model always
  // inserts, so the other branches can pick an entry.
  void runModel(TnxIndexDups aDups, int aOperations) {
    // The key is Name then ID (fields 1, 0).
    createIndexed({{u"Both", aDups, {1, 0}, nbTop, u"KeylessBStarTree"}}, 60);
    TnxKeylessBstarTreeIndexEngine* e = keyless();
    ASSERT_NE(e, nullptr);
    TnxOwned<TnxKeylessBstarTreeIndexPath> cursor = keylessPath();
    TnxOwned<TestTransaction> trans(newTransaction());
    const std::size_t length = static_cast<std::size_t>(table_->records->breRecordLength) + 8;
    for (int op = 0; op < aOperations; ++op) {
      const std::uint32_t dice = rng() % 100;
      std::string what = "op " + std::to_string(op);
      if (dice < 50 || model.empty()) {
        what += " insert";
        std::vector<std::uint8_t> r = record(randomID(), randomName());
        TnxRefNr ref = 0;
        table_->records->AddRecord(trans.get(), ref, r.data());
        Entry x{key(0, std::nullopt, std::nullopt), ref};
        // The key is built by the engine's own key engine, so the model sorts with the same
        // CompareKey the tree uses.
        ASSERT_EQ(e->bieKeyEngine->BuildKey(r.data(), x.key.data(), ref, true), 0);
        const bool expected = allowed(x);
        // The model decides the outcome. An allowed key must give 0 and a refused one 9729. A
        // refused record is deleted again, so records and model agree.
        ASSERT_EQ(indices_->InsertKeys(trans.get(), ref, r.data(), nullptr), expected ? 0 : 9729) << what;
        if (expected)
          modelInsert(x);
        else
          table_->records->DeleteRecord(trans.get(), ref);
      } else if (dice < 70) {
        // Change a record: stored first, then its keys, as the server does.
        what += " change";
        // The entry is copied, not referenced, because modelErase below moves the vector's
        // elements.
        const Entry old = model[rng() % model.size()];
        std::vector<std::uint8_t> before(length), after = record(randomID(), randomName());
        table_->records->ReadRecord(trans.get(), old.refNr, before.data());
        std::vector<std::uint8_t> stored(length);
        // The record is stored before its keys change. If the new key is refused, the old image is
        // written back so the record matches the unchanged index.
        table_->records->UpdateRecord(trans.get(), old.refNr, after.data(), stored.data());
        Entry x{old.key, old.refNr};
        ASSERT_EQ(e->bieKeyEngine->BuildKey(after.data(), x.key.data(), old.refNr, true), 0);
        // With aIgnore set to old.refNr, a record keeping its own key counts as no clash.
        const bool expected = allowed(x, old.refNr);
        ASSERT_EQ(indices_->UpdateKeys(trans.get(), old.refNr, before.data(), old.refNr, after.data(), nullptr),
                  expected ? 0 : 9729)
            << what;
        if (expected) {
          modelErase(old.refNr);
          modelInsert(x);
        } else {
          table_->records->UpdateRecord(trans.get(), old.refNr, before.data(), stored.data());
        }
      } else if (dice < 85) {
        // The record goes first: its entry is found through the key the
        // indices engine holds for it.
        what += " delete";
        const Entry old = model[rng() % model.size()];
        std::vector<std::uint8_t> before(length);
        table_->records->ReadRecord(trans.get(), old.refNr, before.data());
        table_->records->DeleteRecord(trans.get(), old.refNr);
        // DeleteKeys gets the image read before deletion, because the record engine no longer has
        // the record.
        ASSERT_EQ(indices_->DeleteKeys(trans.get(), old.refNr, before.data(), nullptr), 0) << what;
        modelErase(old.refNr);
      } else {
        what += " find";
        // rng() % 11 picks any of the values 0..10. Only the three equal actions must find
        // something, since want comes from the model.
        const auto action = static_cast<TnxSearchKeyAction>(rng() % 11);
        const Entry& want = model[rng() % model.size()];
        const bool found = e->FindKey(trans.get(), want.key.data(), 0, 0, 0, cursor.get(), action, nullptr);
        if (action == skaEqualFirst || action == skaEqualLast || action == skaAnyEqual) {
          ASSERT_TRUE(found) << what;
          // Only the first want.key.size() bytes of the cursor's key are compared.
          ASSERT_EQ(cmpKey(std::vector<std::uint8_t>(cursor->Key, cursor->Key + want.key.size()), want.key), 0) << what;
        }
        // A walk of the whole index in both directions.
        std::vector<TnxRefNr> walked;
        const TnxKeyIterator collect = [&](void*, TnxRefNr aRefNr, PnxKeyBuffer) {
          walked.push_back(aRefNr);
          return kirContinue;
        };
        e->Iterate(trans.get(), cursor.get(), nullptr, collect, {}, nullptr, {}, {}, nullptr, nullptr, false);
        ASSERT_EQ(walked.size(), model.size()) << what;
        // The count is always checked. The reference order is checked only with duplicates, where
        // refNr breaks ties between equal keys.
        if (e->bieDups) {
          for (std::size_t i = 0; i < walked.size(); ++i) { ASSERT_EQ(walked[i], model[i].refNr) << what; }
        }
      }
      // At operations 24, 49, 74 and so on, the tree is checked against the model and the work is
      // committed, so later operations run in a fresh transaction.
      if (op % 25 == 24) {
        expectSameAsModel(trans.get(), what);
        if (HasFatalFailure()) return;
        trans->Commit();
        trans.reset(newTransaction());
      }
    }
    expectSameAsModel(trans.get(), "end");
    trans->Commit();
    std::uint32_t depth = 0;
    TnxOwned<TestTransaction> t(newTransaction());
    checkTree(t.get(), 0, &depth);
    // A depth of at least 2 shows the tree grew past one leaf, so splits were exercised.
    EXPECT_GE(depth, 2u);
    t->Commit();
    // The checker runs once told "0" and once told nothing; both runs must report no problem.
    EXPECT_EQ(checkFile("/db/t.nx1", 0, false, "0"), "");
    EXPECT_EQ(checkFile("/db/t.nx1", 0, false, ""), "");  // recognised without being named
  }
};

// The file checker reads keyless leaves without being told which indices
// are keyless, and still sees damage in them: one changed value each.
TEST_F(KeylessTest, FileCheckerReadsKeylessTreesAndSeesTheirDamage) {
  // Index 0 uses the default engine and index 1 is keyless. 900 records make depth 2 or more,
  // which is asserted below.
  createIndexed({{u"ID", idNone, {0}}, {u"Name", idAll, {1}, nbTop, u"KeylessBStarTree"}}, 60);
  {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (std::int32_t i = 0; i < 900; ++i) {
      // i * 7919 % 1000 scatters the names, so insertion order is not key order.
      std::vector<std::uint8_t> r = record(i, "n" + std::to_string(i * 7919 % 1000));
      TnxRefNr refNr = 0;
      table_->records->AddRecord(trans.get(), refNr, r.data());
      ASSERT_EQ(indices_->InsertKeys(trans.get(), refNr, r.data(), nullptr), 0);
    }
    trans->Commit();
  }
  std::uint32_t depth = 0;
  {
    TnxOwned<TestTransaction> t(newTransaction());
    checkTree(t.get(), 1, &depth);
    t->Commit();
  }
  ASSERT_GE(depth, 2u);
  ASSERT_EQ(checkFile(), "");
  const std::vector<std::uint8_t> good = disk("/db/t.nx1");
  // The first leaf and the root of the keyless index (number 1).
  std::size_t leaf = 0, internal = 0;
  // Every block after the first is scanned, and the first match for each pattern is kept. A leaf
  // also needs the 32-bit value at offset 24 to be all ones.
  for (std::size_t at = kBlock; at + kBlock <= good.size(); at += kBlock)
    if (std::memcmp(good.data() + at, "NXIH", 4) == 0 && good[at + 37] == 1) {
      if (good[at + 36] == 2 && !leaf && nxseGetU32(good.data() + at + 24) == 0xFFFFFFFFu) leaf = at;
      if (good[at + 36] == 1 && !internal) internal = at;
    }
  ASSERT_NE(leaf, 0u);
  ASSERT_NE(internal, 0u);
  const std::uint32_t first = nxseGetU16(good.data() + leaf + 32);
  // Leaf entries are 8 bytes each, so the entry that first names is 8 * first bytes past offset
  // 40; first = 3 puts entry0 at leaf + 64.
  const std::size_t entry0 = leaf + 40 + 8 * first, separator0 = internal + 44;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    const char* report;
  };
  const Case cases[] = {
      {"an entry twice", [&](std::vector<std::uint8_t>& d) { std::memcpy(d.data() + entry0 + 8, d.data() + entry0, 8); },
       "twice"},
      {"an entry naming a non-record block", [&](std::vector<std::uint8_t>& d) {
         // The internal block's number goes in the high 32 bits with 1 below, e.g. a root at 5 *
         // kBlock gives 0x0000000500000001.
         nxsePutU64(d.data() + entry0, (std::uint64_t{static_cast<std::uint32_t>(internal / kBlock)} << 32) | 1u);
       }, "names no record data block"},
      {"a separator naming no entry", [&](std::vector<std::uint8_t>& d) {
         // Adding 1 << 40 changes only the upper bits of the separator's 64-bit value, so it names
         // no entry.
         nxsePutU64(d.data() + separator0, nxseGetU64(d.data() + separator0) + (std::uint64_t{1} << 40));
       }, "name no entry"},
      {"a leaf count beyond its capacity", [&](std::vector<std::uint8_t>& d) { nxsePutU16(d.data() + leaf + 34, 600); },
       "beyond its capacity"},
  };
  // Each case damages a fresh copy of good, so exactly one value differs. The report only needs to
  // contain the given phrase.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> d = good;
    c.change(d);
    putDisk(d, "/db/copy.nx1");
    const std::string report = checkFile("/db/copy.nx1");
    EXPECT_NE(report.find(c.report), std::string::npos) << c.what << ": " << report;
  }
  fs_.remove("/db/copy.nx1");
}

// idNone, idAll and idNull drive the three branches of allowed().
TEST_F(KeylessModelTest, UniqueKeys) { runModel(idNone, 3000); }
TEST_F(KeylessModelTest, Duplicates) { runModel(idAll, 3000); }
TEST_F(KeylessModelTest, DuplicatesForNullKeysOnly) { runModel(idNull, 3000); }

// A cache table cannot get this engine; the message names the table
// descriptor's class.
TEST_F(KeylessTest, CacheTablesAreRefused) {
  TnxServerDataDict* dict = indexDictionary({{u"ID", idAll, {0}, nbTop, u"KeylessBStarTree"}});
  dict->MakeCacheable(true);
  dict->MakeCache(true);
  ASSERT_EQ(dict->CachingState(), tcsIsCache);
  dict->AddRecordDescriptor();  // the static record engine of the kit
  // Every index, including any the cache setup added, is switched to the keyless engine.
  for (std::int32_t i = 0; i < dict->IndicesDescriptor()->IndexCount(); ++i)
    dict->IndicesDescriptor()->Indices(i)->SetIndexEngine(u"KeylessBStarTree");
  table_ = &createTable(dict);
  indexAccess_.reset(platform::create<TnxBlockAccess>(table_->file, table_->main.get(), u"t",
                                                      table_->dict->IndicesDescriptor()->ID()));
  TnxOwned<TestTransaction> trans(newTransaction());
  // Creating the engine must fail with 12289 and a message naming the dictionary's class.
  expectFailsWith(12289, std::string(dict->className()) + " is not supported for cache tables", [&] {
    indices_.reset(TnxBaseIndicesEngine::CreateEngine(table_->dict->IndicesDescriptor(), {indexAccess_.get()},
                                                      table_->records.get(), trans.get(), false));
  });
  trans->Rollback();
}

// An Iterate over ten times as many entries as the key cache may hold keeps the cache within
// its bound (each entry's key would stay cached without it).
TEST_F(KeylessTest, IterateOverTenTimesTheCacheLimitKeepsTheCacheBounded) {
  // Ten times KeyCacheLimit entries means an unbounded cache would grow to ten times the limit.
  const std::int32_t entries = 10 * TnxKeylessBstarTreeIndexKeyCache::KeyCacheLimit;
  createIndexed({{u"ID", idNone, {0}, nbTop, u"KeylessBStarTree"}}, 1);
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxKeylessBstarTreeIndexEngine* e = keyless();
  {
    // The bulk builder loads the keys, and Finalize must answer 0 before the walk.
    TnxOwned<TnxBaseBulkBuilder> b(e->CreateBulkBuilder(trans.get()));
    std::vector<std::uint8_t> r = record(0, std::nullopt);
    for (std::int32_t i = 0; i < entries; ++i) {
      // Writing i over the record's first four bytes sets the ID, so the keys run 0, 1, 2 and so
      // on in insertion order.
      std::memcpy(r.data(), &i, 4);
      TnxRefNr ref = 0;
      table_->records->AddRecord(trans.get(), ref, r.data());
      ASSERT_EQ(b->InsertKey(&ref, r.data(), trans.get()), 0);
    }
    ASSERT_EQ(b->Finalize(trans.get()), 0);
  }
  // Peak minus before then measures only the nodes the Iterate below adds.
  TnxKeylessBstarTreeIndexKeyCache::ResetPeak();
  const std::int64_t before = TnxKeylessBstarTreeIndexKeyCache::NodesInUse();
  TnxOwned<TnxKeylessBstarTreeIndexPath> p = keylessPath();
  std::int32_t expected = 0;
  bool ordered = true;
  e->Iterate(trans.get(), p.get(), nullptr,
             [&](void*, TnxRefNr, PnxKeyBuffer aKey) {
               ordered = ordered && e->bieKeyEngine->CompareKey(aKey, key(0, expected, std::nullopt).data()) == 0;
               ++expected;
               return kirContinue;
             },
             {}, nullptr, {}, {}, nullptr, nullptr, false);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(expected, entries);
  EXPECT_LE(TnxKeylessBstarTreeIndexKeyCache::PeakNodesInUse() - before, TnxKeylessBstarTreeIndexKeyCache::KeyCacheLimit);
  // After the walk the count is back to before, so the path released every node it took.
  EXPECT_EQ(TnxKeylessBstarTreeIndexKeyCache::NodesInUse(), before);
  trans->Commit();
}

// A key far longer than a static-key node could hold three of.
TEST_F(KeylessTest, LongKeysAndKeyFilteredRecordNumbers) {
  // The key repeats Name four times and then ID, which makes it over 1000 bytes long.
  TnxServerDataDict* dict = indexDictionary({{u"Long", idAll, {1, 1, 1, 1, 0}, nbTop, u"KeylessBStarTree"}}, 255);
  TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(dict->IndicesDescriptor());
  EXPECT_EQ(dict->FilesDescriptor()->Files(0)->BlockSize(), nxbs4k);
  table_ = &createTable(dict);
  TnxOwned<TestTransaction> trans(newTransaction());
  indexAccess_.reset(platform::create<TnxBlockAccess>(table_->file, table_->main.get(), u"t",
                                                      table_->dict->IndicesDescriptor()->ID()));
  indices_.reset(TnxBaseIndicesEngine::CreateEngine(table_->dict->IndicesDescriptor(), {indexAccess_.get()},
                                                    table_->records.get(), trans.get(), false));
  TnxKeylessBstarTreeIndexEngine* e = keyless();
  EXPECT_GT(e->bieKeyEngine->KeyLength(), 1000);
  // (4092 - 40) / 8 = 506 entries per leaf, whatever the key length, since leaves hold 8-byte
  // entries rather than keys.
  EXPECT_EQ(e->ieMaxLeafNodeKeyCount, (4092 - 40) / 8);
  for (std::int32_t i = 0; i < 2000; ++i) {
    std::vector<std::uint8_t> r = record(i, std::string(1, static_cast<char>('a' + i % 3)));
    TnxRefNr ref = 0;
    table_->records->AddRecord(trans.get(), ref, r.data());
    ASSERT_EQ(indices_->InsertKeys(trans.get(), ref, r.data(), nullptr), 0);
  }
  checkTree(trans.get());
  ASSERT_FALSE(HasFailure());
  // Record numbers under a key filter count the keys rebuilt from records.
  TnxBaseKeyEngine* keys = e->bieKeyEngine.get();
  // Key field 4 is the ID, so a key passes when ID % 3 == 1.
  auto passes = [keys](const void* aKey) { return keys->KeyAsVariant(aKey, 4).toInt64() % 3 == 1; };
  // The cookie is the lambda's address; the callback casts it back and calls it.
  TnxCallbackFilterDescriptor descriptor(&passes, [](void* aCookie, const void* aKey) {
    return (*static_cast<decltype(passes)*>(aCookie))(aKey);
  });
  TnxOwned<TnxCallbackFilterEngine> filter(
      platform::create<TnxCallbackFilterEngine>(&descriptor, TnxIntfPtr<InxFieldsSource>()));
  filter->SetActive(true);
  TnxOwned<TnxKeylessBstarTreeIndexPath> p = keylessPath();
  std::vector<bool> passed;
  e->Iterate(trans.get(), p.get(), nullptr,
             [&](void*, TnxRefNr, PnxKeyBuffer aKey) {
               passed.push_back(passes(aKey));
               // The walk stops on the 1234th key, and the path stays on it.
               return passed.size() == 1234 ? kirStop : kirContinue;
             },
             {}, nullptr, {}, {}, nullptr, nullptr, false);
  ASSERT_TRUE(p->IsOnKey());
  const auto expected = static_cast<std::uint32_t>(std::count(passed.begin(), passed.end(), true));
  const std::uint64_t builtBefore = p->bpipKeysBuilt;
  std::uint32_t recNo = 0;
  // Under the filter, RecNoGet must count the passing keys up to the current one, which is what
  // passed holds.
  ASSERT_EQ(e->RecNoGet(trans.get(), p.get(), {}, {}, nullptr, filter.get(), recNo, false), 0);
  EXPECT_EQ(recNo, expected);
  // Over 1000 keys built shows RecNoGet rebuilt keys from records to apply the filter.
  EXPECT_GT(p->bpipKeysBuilt - builtBefore, 1000u);
  trans->Commit();
}

}  // namespace
}  // namespace nxtest
