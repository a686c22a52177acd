// Bulk building of an empty B*-tree index from all records of a table.
//
// Keys are collected as items in containers of up to 64 scratch blocks of
// 64 KB of the buffer manager, a block taken when the one before is full:
// a build of a few thousand keys holds (and counts in the cache's
// temporary budget) only the blocks its keys fill. An item is the key at
// byte 0 and the RefNr (signed 64-bit, little-endian) in its last 8 bytes,
// key length + 8 rounded up to 16 bytes; a block holds whole items. A full
// container is sorted in place and unlocked, so the cache may move its
// blocks to the temporary storage. Finalize groups the sorted containers
// into runs of ascending items, merges the two shortest runs until two are
// left and streams the last merge into the tree builder, which writes the
// leaves and the internal levels bottom-up, each filled to about 80 %, with
// no splits. Every forbidden duplicate is met by a comparison on the way and
// fails the build with 9729 ("BulkCreate").
//
// Ownership: the builder owns every container it made (also those only
// reachable through runs while merging) and frees what is left when it is
// destroyed or a step fails. While merging, an input container holds only
// the block it reads locked (a block read to its end is freed), the output
// container all its blocks, and the builder a few freed blocks, still
// locked, for the next output block. A builder belongs to one transaction
// and one thread.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "nxseIndexEngineStaticKeyBstarTree.h"

class TnxKeyContainer;
class TnxTreeBuilder;

struct TnxStaticKeyBstarTreeIndexBulkBuilderHead {
  TnxKeyContainer* bsibbhCurrentContainer = nullptr;  // newest; kcNext leads to older ones
  std::int32_t bsibbhContainerCount = 0;
};

class TnxStaticKeyBstarTreeIndexBulkBuilder : public TnxBaseIndexBulkBuilder {
  PL_CLASS_INFO_DECL()
 public:
  // 15511 for an index that is not empty.
  TnxStaticKeyBstarTreeIndexBulkBuilder(TnxBaseTransaction* aTrans, TnxStaticKeyBstarTreeIndexEngine* aIndexEngine);
  ~TnxStaticKeyBstarTreeIndexBulkBuilder() override;

  TnxResult InsertKey(const TnxRefNr* aRefNr, PnxRecordBuffer aRecord, TnxBaseTransaction* aTrans) override;
  TnxResult Finalize(TnxBaseTransaction* aTrans) override;

  // Item order: key, then RefNr where duplicates are allowed; a forbidden
  // duplicate raises EnxBaseBulkBuilder with 9729.
  std::int32_t CompareItems(const std::uint8_t* aA, const std::uint8_t* aB);
  static TnxRefNr ItemRefNr(const std::uint8_t* aItem, std::int32_t aItemLength);

  TnxBufferManager* bsibbBufferManager;
  TnxStaticKeyBstarTreeIndexEngine* bsibbIndexEngine;
  TnxStaticKeyBstarTreeIndexBulkBuilderHead bsibbDefaultHead;
  std::int32_t bsibbKeyLength;
  std::int32_t bsibbKeysPerBlock;      // items in one scratch block
  std::int32_t bsibbKeysPerContainer;  // at most; a test may set fewer
  std::uint32_t bsibbTotalKeyCount = 0;
  TnxTreeBuilder* bsibbTreeBuilder = nullptr;
  // Statistics of the last Finalize: runs formed and intermediate merges.
  std::int32_t bsibbRunCount = 0;
  std::int32_t bsibbMergeCount = 0;
  std::int64_t bsibbComparisons = 0;  // item comparisons so far: the sort's work, for tests

 private:
  friend class TnxKeyContainer;
  using Run = std::vector<TnxKeyContainer*>;
  Run TakeChain();
  void MergeRuns(TnxKeyContainer* aA, TnxKeyContainer* aB);
  void EmitKey(const std::uint8_t* aItem);
  std::int32_t CompareRuns(const Run& aA, const Run& aB);
  void FreeAll() noexcept;
  std::pair<TnxScratchBlockHandle, std::uint8_t*> TakeScratch();
  void KeepScratch(TnxScratchBlockHandle aHandle, std::uint8_t* aPointer) noexcept;
  void FreeSpareScratch() noexcept;

  std::vector<TnxKeyContainer*> bsibbLive;  // every container not yet freed
  // Blocks of freed containers or read to their end, still locked, taken
  // by the next new block: a merge frees an input block for about every
  // output block it fills, and a kept block is resident (locked, so the
  // cache never writes its stale items out) where a new one would be
  // faulted in page by page. At most kSpareBlocks; more are freed.
  static constexpr std::size_t kSpareBlocks = 4;
  std::vector<std::pair<TnxScratchBlockHandle, std::uint8_t*>> bsibbSpare;
};

// The scratch blocks of up to bsibbKeysPerContainer items. Filling, it
// holds all its blocks locked; closed, none; reading (after Lock), only the
// block of its current item.
class TnxKeyContainer : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // Links itself at aHead (whose current container must be closed) and
  // takes its first block, locked.
  TnxKeyContainer(TnxStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer, TnxStaticKeyBstarTreeIndexBulkBuilderHead* aHead);
  ~TnxKeyContainer() override;
  TnxKeyContainer(const TnxKeyContainer&) = delete;
  TnxKeyContainer& operator=(const TnxKeyContainer&) = delete;

  virtual bool NeedsSort() const { return true; }
  virtual TnxKeyContainer* NewOfSameClass();

  TnxResult InsertKey(const TnxRefNr* aRefNr, PnxRecordBuffer aRecord);
  void InsertMergedKey(const std::uint8_t* aItem);
  // Reading from the first item on: kcCurrentPointer is that item.
  void Lock();
  // Moves to the next item; false when none is left (the container then
  // holds no block locked). A block read to its end goes to the builder.
  bool Next();
  // Empty: unlinked and freed (false). Otherwise sorted when needed, first
  // and last item copied, unlocked (true).
  bool Close();
  bool Filling() const { return kcFilling; }

  // REQUIRES: filling and 0 <= aIndex < kcKeyCount.
  std::uint8_t* kcGetKey(std::int32_t aIndex) {
    const std::int32_t per = kcBulkIndexer->bsibbKeysPerBlock;
    return kcBlocks[static_cast<std::size_t>(aIndex / per)].pointer + static_cast<std::size_t>(aIndex % per) * Length();
  }
  TnxRefNr kcGetRefNr(std::int32_t aIndex) {
    return TnxStaticKeyBstarTreeIndexBulkBuilder::ItemRefNr(kcGetKey(aIndex), Length());
  }

  TnxKeyContainer* kcNext = nullptr;
  TnxStaticKeyBstarTreeIndexBulkBuilder* kcBulkIndexer;
  TnxStaticKeyBstarTreeIndexBulkBuilderHead* kcHead;
  std::uint8_t* kcCurrentPointer = nullptr;  // the next item to write, or the item to read
  std::int32_t kcKeyCount = 0;               // items held (reading: not yet read)
  std::vector<std::uint8_t> kcFirstKey, kcLastKey;  // empty until closed

 private:
  struct Block {
    TnxScratchBlockHandle handle = 0;  // 0: given back
    std::uint8_t* pointer = nullptr;   // nil: unlocked
  };
  std::int32_t Length() const { return kcBulkIndexer->bsibbKeyLength; }
  // Filling: a slot for one more item, taking a block when the last is full.
  std::uint8_t* Slot();
  void AddBlock();
  void LockBlock(std::size_t aIndex);
  void UnlockAll() noexcept;
  void Sort();
  std::vector<Block> kcBlocks;
  std::size_t kcReadBlock = 0;  // reading: the block of kcCurrentPointer
  std::int32_t kcRoom = 0;      // items left in the current block (to write or to read)
  bool kcFilling = true;
};

// Receives items in ascending order from a merge.
class TnxPreSortedKeyContainer : public TnxKeyContainer {
  PL_CLASS_INFO_DECL()
 public:
  using TnxKeyContainer::TnxKeyContainer;
  bool NeedsSort() const override { return false; }
  TnxKeyContainer* NewOfSameClass() override;
};

// Writes the tree bottom-up from items in ascending order.
class TnxTreeBuilder : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxTreeBuilder(TnxStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer, TnxBaseTransaction* aTrans);
  ~TnxTreeBuilder() override;
  TnxTreeBuilder(const TnxTreeBuilder&) = delete;
  TnxTreeBuilder& operator=(const TnxTreeBuilder&) = delete;

  void InsertKey(const std::uint8_t* aItem);
  void Finalize();

  struct Level {
    TnxPinnedBlock tbciNode;
    std::uint32_t tbciTotalNodes = 0;
    std::uint32_t tbciTotalKeys = 0;
    double tbciTotalKeysPerPage = 0;
    std::uint32_t tbciNodes = 0;
    std::uint32_t tbciKeys = 0;
    double tbciKeysPerPage = 0;
  };

  TnxStaticKeyBstarTreeIndexBulkBuilder* tbBulkIndexer;
  TnxStaticKeyBstarTreeIndexEngine* tbIndexEngine;
  TnxBaseTransaction* tbTrans;
  TnxOwned<TnxBaseIndexHeaderAccess> tbIndexHeaderAccess;
  std::uint16_t tbInternalNodeKeyCount = 0;
  std::uint16_t tbLeafNodeKeyCount = 0;
  std::uint16_t tbInternalNodeFirstKey = 0;
  std::uint16_t tbLeafNodeFirstKey = 0;
  TnxPinnedBlock tbCurrentLeafNode;
  std::uint32_t tbTotalLeafNodes = 0;
  double tbTotalLeafKeysPerPage = 0;
  std::uint32_t tbCurrentLeafNodes = 0;
  std::uint32_t tbCurrentLeafKeys = 0;
  double tbCurrentLeafKeysPerPage = 0;
  std::vector<Level> tbCurrentInternal;

 private:
  void PlanLevels(std::uint32_t aBelow);
  void AddSeparator(std::size_t aLevel, TnxBlockNumber aLeft, TnxBlockNumber aRight, const std::uint8_t* aKey);
  void ReleaseAll() noexcept;
};
