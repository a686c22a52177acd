// Index kit: a table with an Int32 "ID", a nullable ShortString "Name" of
// 200 characters (long keys keep node capacities small on 4 KB blocks) and
// indices over them, its indices engine, records and keys built by the real
// key engines, and an independent walker that checks a whole tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "../storage/nxseTableTestSupport.h"
#include "nxStepBound.h"
#include "nxseIndexEngineKeylessBstarTree.h"
#include "nxseIndexLibrary.h"
#include "nxseIndexEngineStaticKeyBstarTree.h"
#include "nxseIndicesEngineSimple.h"
#include "nxsrTimeoutHandling.h"

namespace nxtest {

// Builds an indexed test table and checks its B*-tree indices without relying on the engine's own
// checks. indexDictionary describes the ID and Name fields and the listed indices. createIndexed
// turns that description into a table file, a block access and an indices engine, all inside one
// committed transaction. record and key produce records and keys through the real field and key
// engines. checkTree reads every node reachable from one index root by raw byte offsets and checks
// node headers, fill, ordering against the parent separators, equal leaf depth, the leaf chain and
// the header's page and key counts. TearDown drops the engine and the block access before the
// tables close.
struct IndexDef {
  IndexDef(std::u16string aName, TnxIndexDups aDups, std::vector<std::int32_t> aFields,
            TnxNullBehaviour aNameNulls = nbTop, std::u16string aEngine = {}, bool aAscend = true)
      : name(std::move(aName)), dups(aDups), fields(std::move(aFields)), nameNulls(aNameNulls),
        engine(std::move(aEngine)), ascend(aAscend) {}
  std::u16string name;
  TnxIndexDups dups;
  std::vector<std::int32_t> fields;  // 0 ID, 1 Name
  // Applied only to key fields over Name (field 1); key fields over ID keep their own null
  // setting.
  TnxNullBehaviour nameNulls;
  std::u16string engine;  // empty: the default engine
  bool ascend;            // every key field
};

// One tree entry as checkTree sees it: the key bytes and the RefNr. For separators whose keys
// carry no RefNr, refNr stays 0.
struct Entry {
  std::vector<std::uint8_t> key;
  TnxRefNr refNr;
};

class IndexTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    nxseIndexLibraryInitialize();
    nxSetTimeout(0, true);  // no deadline
  }
  void TearDown() override {
    // The indices engine goes first because it was created over indexAccess_; both go before the
    // tables they work on are closed.
    indices_.reset();
    indexAccess_.reset();
    for (auto& t : tables_) t->close();
    nxseIndexLibraryFinalize();
    TableTest::TearDown();
  }

  // Each IndexDef becomes one index whose key fields follow def.fields in order. A false ascend
  // turns every key field of that index descending, not just one.
  static TnxServerDataDict* indexDictionary(const std::vector<IndexDef>& aIndices, std::int32_t aNameUnits = 200) {
    TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
    dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"Name", u"", nxtShortString, aNameUnits, 0, false);
    TnxMainIndicesDescriptor* list = dict->EnsureIndicesDescriptor();
    // The default sequential index has a RefNr key, whose key engine is not
    // in the key engine registry yet.
    list->RemoveIndex(u"Sequential Access Index");
    for (const IndexDef& def : aIndices) {
      TnxIndexDescriptor* index = list->AddIndex(def.name, 0, def.dups, u"");
      if (!def.engine.empty()) index->SetIndexEngine(def.engine);
      auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
      for (std::int32_t field : def.fields) {
        TnxKeyFieldDescriptor* kf = key->Add(field);
        if (field == 1) kf->SetNullBehaviour(def.nameNulls);
        if (!def.ascend) kf->SetAscend(false);
      }
    }
    return dict;
  }

  // Creates the table and its indices engine (committed).
  void createIndexed(const std::vector<IndexDef>& aIndices, std::int32_t aNameUnits = 200,
                     const std::string& aPath = "/db/t.nx1") {
    TnxServerDataDict* dict = indexDictionary(aIndices, aNameUnits);
    // The descriptor is validated before createTable, so a bad definition is caught before any
    // table file exists.
    TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(dict->IndicesDescriptor());
    // A repeated call drops the previous engine and block access before the new table replaces
    // table_.
    indices_.reset();
    indexAccess_.reset();
    table_ = &createTable(dict, aPath);
    TnxOwned<TestTransaction> trans(newTransaction());
    indexAccess_.reset(platform::create<TnxBlockAccess>(table_->file, table_->main.get(), u"t",
                                                        table_->dict->IndicesDescriptor()->ID()));
    // The engine is built inside trans over the single block access and the table's records; the
    // Commit below makes the new index roots and headers permanent.
    indices_.reset(TnxBaseIndicesEngine::CreateEngine(table_->dict->IndicesDescriptor(), {indexAccess_.get()},
                                                      table_->records.get(), trans.get(), false));
    trans->Commit();
  }

  TnxStaticKeyBstarTreeIndexEngine* engine(std::int32_t aIndex = 0) {
    return platform::objectAs<TnxStaticKeyBstarTreeIndexEngine>(indices_->biseGetIndex(aIndex));
  }
  TnxOwned<TnxStaticKeyBstarTreeIndexPath> newPath(std::int32_t aIndex = 0) {
    return TnxOwned<TnxStaticKeyBstarTreeIndexPath>(
        static_cast<TnxStaticKeyBstarTreeIndexPath*>(engine(aIndex)->CreateIndexPath()));
  }

  std::vector<std::uint8_t> record(std::optional<std::int32_t> aID, std::optional<std::string> aName) {
    TnxFieldsDescriptor* fields = table_->dict->FieldsDescriptor();
    // The buffer is eight bytes longer than the record and starts zeroed; keyOfRecord allocates
    // the same extra room. InitRecord then gives every field its initial state.
    std::vector<std::uint8_t> r(static_cast<std::size_t>(fields->RecordLength()) + 8, 0);
    fields->InitRecord(r.data());
    // An absent ID or Name leaves that field as InitRecord set it, which is how the tests build
    // null keys.
    if (aID) {
      fields->SetRecordField(0, r.data(), &*aID);
    }
    if (aName) {
      // Name is passed as a length-prefixed string in a buffer of the field's fdLength. For
      // example, "Bob" becomes s[0] = 3 followed by 'B', 'o', 'b', with the rest zero.
      std::vector<std::uint8_t> s(static_cast<std::size_t>(fields->Fields(1)->fdLength), 0);
      s[0] = static_cast<std::uint8_t>(aName->size());
      std::memcpy(s.data() + 1, aName->data(), aName->size());
      fields->SetRecordField(1, r.data(), s.data());
    }
    return r;
  }
  std::vector<std::uint8_t> key(std::int32_t aIndex, std::optional<std::int32_t> aID,
                                std::optional<std::string> aName) {
    TnxBaseKeyEngine* keys = engine(aIndex)->bieKeyEngine.get();
    std::vector<std::uint8_t> k(keys->KeyLength(), 0);
    const std::vector<std::uint8_t> r = record(aID, aName);
    // The key is built with RefNr 1, and BuildKey must answer 0 for the key to be usable.
    EXPECT_EQ(keys->BuildKey(r.data(), k.data(), 1, true), 0);
    return k;
  }

  // Entries in index order (key, then RefNr where the keys hold it).
  static std::int32_t compareEntries(TnxStaticKeyBstarTreeIndexEngine* e, const Entry& a, const Entry& b) {
    std::int32_t c = e->bieKeyEngine->CompareKey(a.key.data(), b.key.data());
    // Ties are broken by RefNr only when the index adds RefNrs to its keys. For example, equal
    // keys with RefNrs 4 and 9 give -1. Otherwise equal keys compare as equal.
    if (c == 0 && e->ieAddKeyRefsToKeys) c = a.refNr < b.refNr ? -1 : a.refNr > b.refNr ? 1 : 0;
    return c;
  }

  // Walks the whole tree of index aIndex independently of the engine and
  // answers the leaf entries in chain order; any broken rule fails the test.
  std::vector<Entry> checkTree(TnxBaseTransaction* aTrans, std::int32_t aIndex = 0, std::uint32_t* aDepth = nullptr) {
    TnxStaticKeyBstarTreeIndexEngine* e = engine(aIndex);
    TnxOwned<TnxBaseIndexHeaderAccess> header(e->CreateHeaderAccess(aTrans, false, false, 0, 0));
    const TnxBlockNumber root = header->GetIndexRoot();
    const std::uint32_t pages = header->GetIndexPageCount(), keys = header->GetIndexKeyCount();
    std::vector<Entry> entries;
    // The reservation is capped at 1 << 20 entries, so a corrupt header count cannot force a huge
    // allocation before the walk has verified anything.
    entries.reserve(std::min<std::uint32_t>(keys, 1u << 20));  // the count as the header says
    // An empty tree must also report zero pages and zero keys in its header.
    if (root == nxIdx::NoBlock) {
      EXPECT_EQ(pages, 0u);
      EXPECT_EQ(keys, 0u);
      return entries;
    }
    std::uint32_t nodes = 0;
    std::vector<TnxBlockNumber> leaves;
    std::int32_t leafDepth = -1;
    const std::uint32_t kl = e->ieDescKeyLength, lp = e->ieSizeOfLeafNodeKeyPair, ip = e->ieSizeOfInternalNodeKeyPair;
    // Any layout other than Keys stores 8-byte record references in place of keys.
    const bool keyless = e->ieLayout != TnxBstarTreeLayout::Keys;
    // The engine found once: the walk compares every entry two or three times.
    auto compare = [e](const Entry& a, const Entry& b) { return compareEntries(e, a, b); };
    // Keyless entries are references: their keys come from the records.
    auto refEntry = [&](const std::uint8_t* p) {
      const auto ref = static_cast<TnxRefNr>(nxseGetU64(p));
      return Entry{keyOfRecord(aTrans, aIndex, ref), ref};
    };
    auto leafEntry = [&](const std::uint8_t* b, std::int32_t slot) {
      // Leaf slots begin at byte 40 and are lp bytes apart. With lp = 210, for example, slot 2
      // starts at byte 460.
      const std::uint8_t* p = b + 40 + static_cast<std::uint32_t>(slot) * lp;
      if (keyless) return refEntry(p);
      Entry x{std::vector<std::uint8_t>(p, p + e->bieKeyEngine->KeyLength()), 0};
      // When keys are themselves references, the RefNr sits at the start of the slot; otherwise it
      // follows the kl bytes of the key.
      x.refNr = static_cast<TnxRefNr>(nxseGetU64(e->bieKeysAreRefs ? p : p + kl));
      return x;
    };
    auto nodeEntry = [&](const std::uint8_t* b, std::int32_t i) {
      const std::uint8_t* p = b + 44 + static_cast<std::uint32_t>(i) * ip;
      if (keyless) return refEntry(p);
      Entry x{std::vector<std::uint8_t>(p, p + e->bieKeyEngine->KeyLength()), 0};
      if (e->ieAddKeyRefsToKeys) x.refNr = static_cast<TnxRefNr>(nxseGetU64(p + kl));
      return x;
    };
    // Visits a subtree; every entry must lie in (lo, hi].
    std::function<void(TnxBlockNumber, std::int32_t, const Entry*, const Entry*)> visit =
        [&](TnxBlockNumber aBlock, std::int32_t aDepthNow, const Entry* lo, const Entry* hi) {
          // Counting visited nodes bounds the walk, so a cycle of child links fails the test
          // instead of recursing without end.
          ASSERT_LT(nodes, 100000u);
          ++nodes;
          TnxPinnedBlock bPin([&](TnxReleaseMethod& r) {
            return indexAccess_->GetBlock(aTrans, aBlock, false, r, e->bseID);
          });
          PnxBlock b = bPin.Block();
          // The block is copied and unpinned before any child is visited, so the recursion never
          // holds more than one pin at a time.
          std::vector<std::uint8_t> copy(b, b + indexAccess_->fiBlockSizeBytes());
          bPin.Release();
          const std::uint8_t* n = copy.data();
          // The header layout checked here: magic at byte 0, own block number at 4, first slot and
          // count as 16-bit values at 32 and 34, node kind at 36 and index number at 37.
          ASSERT_EQ(std::memcmp(n, "NXIH", 4), 0);
          ASSERT_EQ(nxseGetU32(n + 4), aBlock);
          ASSERT_EQ(n[37], static_cast<std::uint8_t>(e->bieIndexNumber));
          const std::int32_t first = nxseGetU16(n + 32), count = nxseGetU16(n + 34);
          const bool isRoot = aBlock == root;
          if (n[36] == nxIdx::KindLeaf) {
            ASSERT_LE(first + count, e->ieMaxLeafNodeKeyCount);
            // A non-root leaf must be at least half full, rounded up. For example, a maximum of 7
            // requires at least 4 entries.
            if (!isRoot) { ASSERT_GE(count, (e->ieMaxLeafNodeKeyCount + 1) >> 1) << "leaf " << aBlock; }
            ASSERT_GT(count, 0);
            // The first leaf reached fixes the depth that every other leaf must match.
            if (leafDepth < 0) leafDepth = aDepthNow;
            ASSERT_EQ(leafDepth, aDepthNow) << "leaves at different depths";
            leaves.push_back(aBlock);
            for (std::int32_t s = first; s < first + count; ++s) {
              Entry x = leafEntry(n, s);
              if (lo) { ASSERT_GT(compare(x, *lo), 0); }
              if (hi) { ASSERT_LE(compare(x, *hi), 0); }
              // Entries must rise strictly across all leaves, so duplicate keys are allowed only
              // where their RefNrs differ.
              if (!entries.empty()) { ASSERT_GT(compare(x, entries.back()), 0) << "leaf order"; }
              entries.push_back(std::move(x));
            }
            return;
          }
          ASSERT_EQ(n[36], nxIdx::KindInternal);
          // Internal nodes always keep their separators from slot 0; only leaves may start at a
          // later slot.
          ASSERT_EQ(first, 0);
          ASSERT_GE(count, 1);
          ASSERT_LE(count, e->ieMaxInternalNodeKeyCount);
          // A non-root internal node must hold at least half the maximum, rounded down.
          if (!isRoot) { ASSERT_GE(count, e->ieMaxInternalNodeKeyCount >> 1) << "internal " << aBlock; }
          std::vector<Entry> seps;
          for (std::int32_t i = 0; i < count; ++i) {
            seps.push_back(nodeEntry(n, i));
            if (i > 0) { ASSERT_GT(compare(seps[i], seps[i - 1]), 0) << "separator order"; }
          }
          // Child i is bounded by separator i-1 below (exclusive) and separator i above
          // (inclusive); the first and last children inherit this node's lo and hi.
          for (std::int32_t i = 0; i <= count; ++i) {
            const Entry* l = i == 0 ? lo : &seps[static_cast<std::size_t>(i - 1)];
            const Entry* h = i == count ? hi : &seps[static_cast<std::size_t>(i)];
            visit(nxseGetU32(n + 40 + static_cast<std::uint32_t>(i) * ip), aDepthNow + 1, l, h);
            // A fatal ASSERT only leaves the innermost lambda, so the failure is checked after
            // each child to stop the whole walk.
            if (testing::Test::HasFatalFailure()) return;
          }
        };
    visit(root, 0, nullptr, nullptr);
    // The leaf chain is checked only after a clean walk, because leaves is complete only then.
    if (testing::Test::HasFatalFailure()) return entries;
    // The leaf chain links the leaves in key order.
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      TnxPinnedBlock bPin([&](TnxReleaseMethod& r) {
        return indexAccess_->GetBlock(aTrans, leaves[i], false, r, e->bseID);
      });
      PnxBlock b = bPin.Block();
      // Each leaf stores its previous link at byte 24 and its next link at byte 28; the end leaves
      // must hold NoBlock.
      const TnxBlockNumber prev = nxseGetU32(b + 24), next = nxseGetU32(b + 28);
      bPin.Release();
      EXPECT_EQ(prev, i == 0 ? nxIdx::NoBlock : leaves[i - 1]) << "prev link of " << leaves[i];
      EXPECT_EQ(next, i + 1 == leaves.size() ? nxIdx::NoBlock : leaves[i + 1]) << "next link of " << leaves[i];
    }
    EXPECT_EQ(pages, nodes);
    EXPECT_EQ(keys, entries.size());
    // The depth counts levels, so a root that is itself a leaf reports 1.
    if (aDepth) *aDepth = static_cast<std::uint32_t>(leafDepth + 1);
    return entries;
  }

  // The key of a stored record (keyless trees).
  std::vector<std::uint8_t> keyOfRecord(TnxBaseTransaction* aTrans, std::int32_t aIndex, TnxRefNr aRefNr) {
    TnxBaseKeyEngine* keys = engine(aIndex)->bieKeyEngine.get();
    std::vector<std::uint8_t> k(keys->KeyLength(), 0), r(static_cast<std::size_t>(table_->records->breRecordLength) + 8);
    table_->records->ReadRecord(aTrans, aRefNr, r.data());
    // Unlike key(), the key is built with the record's real RefNr.
    EXPECT_EQ(keys->BuildKey(r.data(), k.data(), aRefNr, true), 0);
    return k;
  }

  TnxOwned<TnxBlockAccess> indexAccess_;
  TnxOwned<TnxBaseIndicesEngine> indices_;
  // Points at the table that createTable owns; it is valid only between createIndexed and
  // TearDown.
  Table* table_ = nullptr;
};

}  // namespace nxtest
