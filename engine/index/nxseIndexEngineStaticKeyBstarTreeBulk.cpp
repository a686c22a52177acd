/*
 * Builds a B*-tree index in one pass from unsorted keys. InsertKey fills key containers with items
 * (key plus RefNr), and each full container is sorted and closed. Finalize orders the closed
 * containers by first item and groups them into ascending runs. It then repeatedly merges the two
 * shortest runs into new pre-sorted containers chained at the builder's default head, and streams
 * the last merge into TnxTreeBuilder. The tree builder fills leaves and internal nodes to a
 * planned average and hands each closed node's separator up through AddSeparator, setting the root
 * at the end; scratch blocks pass between containers through the builder's small spare list.
 */
#include "nxseIndexEngineStaticKeyBstarTreeBulk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "nxseHeaderAccess.h"
#include "nxseIndexEngineStaticKeyBstarTreeOp.h"

PL_CLASS_INFO_IMPL(TnxStaticKeyBstarTreeIndexBulkBuilder, TnxBaseIndexBulkBuilder,
                   "TnxStaticKeyBstarTreeIndexBulkBuilder", nullptr)
PL_CLASS_INFO_IMPL(TnxKeyContainer, TnxObject, "TnxKeyContainer", nullptr)
PL_CLASS_INFO_IMPL(TnxPreSortedKeyContainer, TnxKeyContainer, "TnxPreSortedKeyContainer", nullptr)
PL_CLASS_INFO_IMPL(TnxTreeBuilder, TnxObject, "TnxTreeBuilder", nullptr)

namespace {
constexpr std::int32_t kBlockBytes = 65536;  // a scratch block of nxbs64k
// With 32-byte items a block holds 2048 items and a container up to 131072.
constexpr std::int32_t kBlocksPerContainer = 64;
}

// ---- Builder -----------------------------------------------------------------------------------

TnxStaticKeyBstarTreeIndexBulkBuilder::TnxStaticKeyBstarTreeIndexBulkBuilder(
    TnxBaseTransaction* aTrans, TnxStaticKeyBstarTreeIndexEngine* aIndexEngine)
    : TnxBaseIndexBulkBuilder(aTrans, aIndexEngine),
      bsibbBufferManager(aTrans->btBufferManager),
      bsibbIndexEngine(aIndexEngine),
      bsibbKeyLength(static_cast<std::int32_t>((aIndexEngine->bieKeyEngine->KeyLength() + 23u) & ~15u)),
      bsibbKeysPerBlock(kBlockBytes / bsibbKeyLength),
      bsibbKeysPerContainer(bsibbKeysPerBlock * kBlocksPerContainer) {
  // A key fits a node of at most 64 KB several times over.
  nxAssert(bsibbKeysPerBlock > 0, "Bulk key longer than a scratch block");
  // Reserving the spare room here lets KeepScratch, which is noexcept, append without allocating.
  bsibbSpare.reserve(kSpareBlocks);
}

TnxStaticKeyBstarTreeIndexBulkBuilder::~TnxStaticKeyBstarTreeIndexBulkBuilder() { FreeAll(); }

void TnxStaticKeyBstarTreeIndexBulkBuilder::FreeAll() noexcept {
  // The tree builder goes first so its pinned nodes are released; container destructors may park
  // locked blocks as spares, so the spares are freed last.
  if (bsibbTreeBuilder) {
    platform::TObject::free(bsibbTreeBuilder);
    bsibbTreeBuilder = nullptr;
  }
  while (!bsibbLive.empty()) platform::TObject::free(bsibbLive.back());  // unlinks itself
  bsibbDefaultHead = {};
  FreeSpareScratch();
}

// A new block, locked: a spare as it is (still locked, so a trim cannot
// park it between its two owners) or a new one. Nothing is left behind
// when this raises.
std::pair<TnxScratchBlockHandle, std::uint8_t*> TnxStaticKeyBstarTreeIndexBulkBuilder::TakeScratch() {
  if (!bsibbSpare.empty()) {
    const std::pair<TnxScratchBlockHandle, std::uint8_t*> spare = bsibbSpare.back();
    bsibbSpare.pop_back();
    return spare;
  }
  const TnxScratchBlockHandle handle = bsibbBufferManager->CreateScratchBlock(nxbs64k);
  try {
    return {handle, static_cast<std::uint8_t*>(bsibbBufferManager->LockScratchBlock(handle))};
  } catch (...) {
    bsibbBufferManager->FreeScratchBlock(handle);
    throw;
  }
}

// Takes a block its container no longer needs, locked by it as aPointer.
void TnxStaticKeyBstarTreeIndexBulkBuilder::KeepScratch(TnxScratchBlockHandle aHandle,
                                                        std::uint8_t* aPointer) noexcept {
  // Below kSpareBlocks the block stays locked for TakeScratch to hand out again; otherwise it is
  // unlocked and given back.
  if (bsibbSpare.size() < kSpareBlocks) {
    bsibbSpare.emplace_back(aHandle, aPointer);  // within the reserved room
    return;
  }
  bsibbBufferManager->UnlockScratchBlock(aHandle, aPointer);
  bsibbBufferManager->FreeScratchBlock(aHandle);
}

void TnxStaticKeyBstarTreeIndexBulkBuilder::FreeSpareScratch() noexcept {
  while (!bsibbSpare.empty()) {
    const auto [handle, pointer] = bsibbSpare.back();
    bsibbSpare.pop_back();
    bsibbBufferManager->UnlockScratchBlock(handle, pointer);
    bsibbBufferManager->FreeScratchBlock(handle);
  }
}

TnxRefNr TnxStaticKeyBstarTreeIndexBulkBuilder::ItemRefNr(const std::uint8_t* aItem, std::int32_t aItemLength) {
  // The RefNr sits in the item's last 8 bytes, so aItemLength must be the item length
  // (bsibbKeyLength), not the key length.
  return static_cast<TnxRefNr>(nxseGetU64(aItem + aItemLength - 8));
}

std::int32_t TnxStaticKeyBstarTreeIndexBulkBuilder::CompareItems(const std::uint8_t* aA, const std::uint8_t* aB) {
  ++bsibbComparisons;
  // An item compared with itself is equal without the duplicate check, which would otherwise raise
  // on the same RefNr.
  if (aA == aB) return 0;
  TnxBaseKeyEngine* keys = bibbKeyEngine;
  const std::int32_t c = keys->CompareKey(aA, aB);
  if (c != 0) return c;
  TnxStaticKeyBstarTreeIndexEngine* e = bsibbIndexEngine;
  const TnxRefNr ra = ItemRefNr(aA, bsibbKeyLength), rb = ItemRefNr(aB, bsibbKeyLength);
  // Equal keys are forbidden when the index allows no duplicates, when it allows them only for
  // keys with nulls and neither key has one, or when both items carry the same RefNr.
  const bool forbidden = !e->bieDups || (e->bieDupsNullOnly && !keys->KeyContainsNulls(aA) && !keys->KeyContainsNulls(aB)) ||
                         ra == rb;
  if (forbidden) throw EnxBaseBulkBuilder(e->GetKeyError(etBulkCreate, aA, ra));
  // Allowed duplicates are ordered by RefNr, so two distinct items never compare equal.
  return ra < rb ? -1 : 1;
}

TnxResult TnxStaticKeyBstarTreeIndexBulkBuilder::InsertKey(const TnxRefNr* aRefNr, PnxRecordBuffer aRecord,
                                                           TnxBaseTransaction*) {
  // The first container is made on the first record; it links itself as the head's current
  // container.
  if (!bsibbDefaultHead.bsibbhCurrentContainer) platform::create<TnxKeyContainer>(this, &bsibbDefaultHead);
  // A full container closes itself and passes the record on to a new one, which becomes the head's
  // current container.
  return bsibbDefaultHead.bsibbhCurrentContainer->InsertKey(aRefNr, aRecord);
}

// The head's chain as an array in creation order; the head is left empty.
TnxStaticKeyBstarTreeIndexBulkBuilder::Run TnxStaticKeyBstarTreeIndexBulkBuilder::TakeChain() {
  Run run;
  for (TnxKeyContainer* c = bsibbDefaultHead.bsibbhCurrentContainer; c; c = c->kcNext) run.push_back(c);
  // The head chain runs newest first; reversing gives creation order.
  std::reverse(run.begin(), run.end());
  // Links are cleared here; Finalize relinks each run's containers with its chain helper before
  // merging.
  for (TnxKeyContainer* c : run) c->kcNext = nullptr;
  // The taken containers still point at this head but are no longer its current one, so their
  // destructors leave it alone, and the next merge starts a fresh output chain.
  bsibbDefaultHead = {};
  return run;
}

std::int32_t TnxStaticKeyBstarTreeIndexBulkBuilder::CompareRuns(const Run& aA, const Run& aB) {
  // Runs with more containers rank first, so in a sorted vector the shortest run is at the back;
  // equal sizes rank by the first item of their first container.
  if (aA.size() != aB.size()) return aA.size() > aB.size() ? -1 : 1;
  return CompareItems(aA.front()->kcFirstKey.data(), aB.front()->kcFirstKey.data());
}

TnxResult TnxStaticKeyBstarTreeIndexBulkBuilder::Finalize(TnxBaseTransaction* aTrans) {
  // Statistics are reset even when there is nothing to build.
  bsibbRunCount = bsibbMergeCount = 0;
  // No record reached a container: nothing is built and no root is set.
  if (!bsibbDefaultHead.bsibbhCurrentContainer) return 0;
  try {
    // Closing sorts the last container; if it held no items it frees itself and the head falls
    // back to the older container, or to none.
    bsibbDefaultHead.bsibbhCurrentContainer->Close();
    if (!bsibbDefaultHead.bsibbhCurrentContainer) return 0;
    Run all = TakeChain();
    // Stable insertion sort by first item: a comparison may raise, and the
    // array must stay a permutation (the builder frees from its own list).
    for (std::size_t i = 1; i < all.size(); ++i) {
      TnxKeyContainer* x = all[i];
      std::size_t j = i;
      // Example: first items 5, 1, 3 become 1, 3, 5 by moving 1 past 5, then 3 past 5.
      while (j > 0 && CompareItems(all[j - 1]->kcFirstKey.data(), x->kcFirstKey.data()) > 0) {
        all[j] = all[j - 1];
        --j;
      }
      all[j] = x;
    }
    // Runs: containers whose items continue the run's ascending order.
    std::vector<Run> runs;
    while (!all.empty()) {
      Run run{all.front()};
      Run rest;
      for (std::size_t i = 1; i < all.size(); ++i) {
        // Example: containers A [1..5], B [3..9], C [6..8] in that order give run A, C on the
        // first pass and leave B, which becomes the second run.
        if (CompareItems(run.back()->kcLastKey.data(), all[i]->kcFirstKey.data()) <= 0)
          run.push_back(all[i]);
        else
          rest.push_back(all[i]);
      }
      runs.push_back(std::move(run));
      all = std::move(rest);
    }
    bsibbRunCount = static_cast<std::int32_t>(runs.size());
    // Stable sort leaves runs in descending size, equal sizes ordered by first item.
    std::stable_sort(runs.begin(), runs.end(), [&](const Run& a, const Run& b) { return CompareRuns(a, b) < 0; });
    // Relinks a run's containers through kcNext and returns its first one, the chain MergeRuns
    // walks.
    auto chain = [](const Run& aRun) {
      for (std::size_t i = 0; i + 1 < aRun.size(); ++i) aRun[i]->kcNext = aRun[i + 1];
      if (!aRun.empty()) aRun.back()->kcNext = nullptr;
      return aRun.empty() ? nullptr : aRun.front();
    };
    // Each pass merges the two shortest runs into pre-sorted containers at the default head and
    // takes them back as one run; one or two runs are left for the tree.
    while (runs.size() > 2) {
      Run b = std::move(runs.back());
      runs.pop_back();
      Run a = std::move(runs.back());
      runs.pop_back();
      MergeRuns(chain(a), chain(b));
      ++bsibbMergeCount;
      Run merged = TakeChain();
      auto at = runs.begin();
      while (at != runs.end() && CompareRuns(*at, merged) <= 0) ++at;
      runs.insert(at, std::move(merged));
    }
    // Made only after all intermediate merges, when bsibbTotalKeyCount is final, and before the
    // final merge so EmitKey routes that merge's items into the tree.
    bsibbTreeBuilder = platform::create<TnxTreeBuilder>(this, aTrans);
    // With a single run the merge just streams it into the tree.
    MergeRuns(chain(runs[0]), runs.size() > 1 ? chain(runs[1]) : nullptr);
    bsibbTreeBuilder->Finalize();
    platform::TObject::free(bsibbTreeBuilder);
    bsibbTreeBuilder = nullptr;
    // Spare blocks are given back once the tree is written.
    FreeSpareScratch();
  } catch (...) {
    // Any failure frees the tree builder, every container in the live list and the spares before
    // the exception goes on.
    FreeAll();
    throw;
  }
  return 0;
}

void TnxStaticKeyBstarTreeIndexBulkBuilder::EmitKey(const std::uint8_t* aItem) {
  // During the final merge items go to the tree; otherwise to the current output container, a
  // pre-sorted one made on a merge's first item.
  if (bsibbTreeBuilder) {
    bsibbTreeBuilder->InsertKey(aItem);
    return;
  }
  TnxKeyContainer* out = bsibbDefaultHead.bsibbhCurrentContainer;
  if (!out) out = platform::create<TnxPreSortedKeyContainer>(this, &bsibbDefaultHead);
  out->InsertMergedKey(aItem);
}

// Merges the chains aA and aB (aB may be nil); equal order favours aA.
void TnxStaticKeyBstarTreeIndexBulkBuilder::MergeRuns(TnxKeyContainer* aA, TnxKeyContainer* aB) {
  // Takes the current item of *aC and moves on; an exhausted container is
  // freed after the next one of its chain is locked.
  auto consume = [&](TnxKeyContainer*& aC) {
    EmitKey(aC->kcCurrentPointer);
    if (aC->Next()) return;
    TnxKeyContainer* done = aC;
    aC = done->kcNext;
    if (aC) aC->Lock();
    // Next already handed over every block of done, so freeing it only drops it from the live
    // list.
    platform::TObject::free(done);
  };
  if (aA) aA->Lock();
  if (aB) aB->Lock();
  while (aA && aB) {
    // Whichever current item ranks lower is emitted, so the output stays ascending.
    if (CompareItems(aA->kcCurrentPointer, aB->kcCurrentPointer) > 0)
      consume(aB);
    else
      consume(aA);
  }
  while (aA) consume(aA);
  while (aB) consume(aB);
  // An intermediate merge ends by closing its output container so its first and last items are
  // recorded and its blocks unlocked; the final merge writes to the tree instead.
  if (!bsibbTreeBuilder && bsibbDefaultHead.bsibbhCurrentContainer) bsibbDefaultHead.bsibbhCurrentContainer->Close();
}

// ---- Key containers ----------------------------------------------------------------------------

TnxKeyContainer::TnxKeyContainer(TnxStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer,
                                 TnxStaticKeyBstarTreeIndexBulkBuilderHead* aHead)
    : kcBulkIndexer(aBulkIndexer), kcHead(aHead) {
  nxAssert(!aHead->bsibbhCurrentContainer || !aHead->bsibbhCurrentContainer->Filling(),
           "The current container must be closed first");
  // The builder and the head learn of the container only once it holds its
  // block: a constructor that raises leaves no pointer to it behind.
  std::vector<TnxKeyContainer*>& live = aBulkIndexer->bsibbLive;
  // Room in the live list is made before the block is taken, so the push_back after AddBlock
  // cannot allocate or raise.
  if (live.size() == live.capacity()) live.reserve(live.size() * 2 + 8);
  AddBlock();
  live.push_back(this);
  // The new container becomes the newest in the head's chain.
  kcNext = aHead->bsibbhCurrentContainer;
  aHead->bsibbhCurrentContainer = this;
  ++aHead->bsibbhContainerCount;
}

TnxKeyContainer::~TnxKeyContainer() {
  // Only the head's current container unlinks itself; one deeper in the chain, or one whose head
  // TakeChain cleared, leaves the head as it is.
  if (kcHead && kcHead->bsibbhCurrentContainer == this) {
    kcHead->bsibbhCurrentContainer = kcNext;
    --kcHead->bsibbhContainerCount;
  }
  for (const Block& block : kcBlocks) {
    // Handle 0 marks a block Next already handed to the builder.
    if (block.handle == 0) continue;
    // A locked block may become a spare; an unlocked one, of a closed container, is given back
    // directly.
    if (block.pointer)
      kcBulkIndexer->KeepScratch(block.handle, block.pointer);
    else
      kcBulkIndexer->bsibbBufferManager->FreeScratchBlock(block.handle);
  }
  auto& live = kcBulkIndexer->bsibbLive;
  // The container joined the live list at the end of its construction.
  live.erase(std::find(live.begin(), live.end(), this));
}

// Lets a full container start a successor of its own kind when it overflows.
TnxKeyContainer* TnxKeyContainer::NewOfSameClass() {
  return platform::create<TnxKeyContainer>(kcBulkIndexer, kcHead);
}

// Overflowing merge output continues in another pre-sorted container, so its successors also skip
// the sort.
TnxKeyContainer* TnxPreSortedKeyContainer::NewOfSameClass() {
  return platform::create<TnxPreSortedKeyContainer>(kcBulkIndexer, kcHead);
}

void TnxKeyContainer::AddBlock() {
  // The block list grows 4, 8, 16 and so on ahead of TakeScratch, so the push_back after it cannot
  // raise with a block in hand.
  if (kcBlocks.size() == kcBlocks.capacity()) kcBlocks.reserve(kcBlocks.empty() ? 4 : kcBlocks.size() * 2);
  const auto [handle, pointer] = kcBulkIndexer->TakeScratch();
  kcBlocks.push_back({handle, pointer});  // within the reserved room
  kcCurrentPointer = pointer;
  // A new block has room for bsibbKeysPerBlock items, for example 2048 of 32 bytes.
  kcRoom = kcBulkIndexer->bsibbKeysPerBlock;
}

std::uint8_t* TnxKeyContainer::Slot() {
  // Blocks are taken lazily: a container with few keys holds only one block.
  if (kcRoom == 0) AddBlock();
  return kcCurrentPointer;
}

void TnxKeyContainer::LockBlock(std::size_t aIndex) {
  Block& block = kcBlocks[aIndex];
  block.pointer = static_cast<std::uint8_t*>(kcBulkIndexer->bsibbBufferManager->LockScratchBlock(block.handle));
  kcReadBlock = aIndex;
  kcCurrentPointer = block.pointer;
  // Room is the items left in this block: with 2048 per block and 5000 items, blocks 0 and 1 give
  // 2048 each and block 2 gives 904, as kcKeyCount falls while reading.
  kcRoom = std::min(kcKeyCount, kcBulkIndexer->bsibbKeysPerBlock);
}

void TnxKeyContainer::Lock() {
  // Reading starts only on a closed, non-empty container whose first block is unlocked.
  nxAssert(!kcFilling && kcKeyCount > 0 && kcBlocks[0].pointer == nullptr, "Key container locked twice");
  LockBlock(0);
}

bool TnxKeyContainer::Next() {
  kcCurrentPointer += Length();
  --kcKeyCount;
  if (--kcRoom > 0) return true;
  // The block is read: it goes to the builder for the next output block.
  Block& done = kcBlocks[kcReadBlock];
  // The read block stays locked as it passes to the builder, which keeps it as a spare or gives it
  // back.
  kcBulkIndexer->KeepScratch(done.handle, done.pointer);
  // The cleared entry (handle 0) keeps the destructor from giving the block back a second time.
  done = {};
  kcCurrentPointer = nullptr;
  // Last item read: no block of this container stays locked.
  if (kcKeyCount == 0) return false;
  // Blocks are read in order, so the next block holds the next item.
  LockBlock(kcReadBlock + 1);
  return true;
}

void TnxKeyContainer::UnlockAll() noexcept {
  for (Block& block : kcBlocks)
    if (block.pointer) {
      kcBulkIndexer->bsibbBufferManager->UnlockScratchBlock(block.handle, block.pointer);
      block.pointer = nullptr;
    }
  kcCurrentPointer = nullptr;
  // Clearing kcFilling marks the container closed.
  kcFilling = false;
}

TnxResult TnxKeyContainer::InsertKey(const TnxRefNr* aRefNr, PnxRecordBuffer aRecord) {
  TnxStaticKeyBstarTreeIndexBulkBuilder* b = kcBulkIndexer;
  // A full container closes, sorting it, and a successor of its class takes the record.
  if (kcKeyCount >= b->bsibbKeysPerContainer) {
    Close();
    return NewOfSameClass()->InsertKey(aRefNr, aRecord);
  }
  std::uint8_t* slot = Slot();
  const TnxResult built = b->bibbKeyEngine->BuildKey(aRecord, slot, *aRefNr, false);
  // The slot is not consumed, so the next key overwrites it.
  if (built == 1) return 0;  // outside the index's filter
  if (built != 0) return built;
  // The RefNr goes into the item's last 8 bytes, after the key and any padding.
  nxsePutU64(slot + Length() - 8, static_cast<std::uint64_t>(*aRefNr));
  kcCurrentPointer += Length();
  --kcRoom;
  ++kcKeyCount;
  // This builder-wide count sets TnxTreeBuilder's leaf plan.
  ++b->bsibbTotalKeyCount;
  return 0;
}

void TnxKeyContainer::InsertMergedKey(const std::uint8_t* aItem) {
  // Merge output splits at the same container size; each output container closes without sorting.
  if (kcKeyCount >= kcBulkIndexer->bsibbKeysPerContainer) {
    Close();
    NewOfSameClass()->InsertMergedKey(aItem);
    return;
  }
  std::memcpy(Slot(), aItem, static_cast<std::size_t>(Length()));
  kcCurrentPointer += Length();
  --kcRoom;
  ++kcKeyCount;
}

bool TnxKeyContainer::Close() {
  if (kcKeyCount == 0) {
    // The destructor unlinks it from the head when it is the current container; the caller must
    // not touch this container afterwards.
    platform::TObject::free(this);  // unlinks itself from the head
    return false;
  }
  try {
    kcFirstKey.assign(static_cast<std::size_t>(Length()), 0);
    kcLastKey.assign(static_cast<std::size_t>(Length()), 0);
    // Pre-sorted containers and single items skip the sort.
    if (NeedsSort() && kcKeyCount > 1) Sort();
    // First and last items are copied out so runs can be formed and ranked while the blocks are
    // unlocked.
    std::memcpy(kcFirstKey.data(), kcGetKey(0), kcFirstKey.size());
    std::memcpy(kcLastKey.data(), kcGetKey(kcKeyCount - 1), kcLastKey.size());
  } catch (...) {
    // On failure the container still ends closed and unlocked, and stays in the live list for the
    // builder to free.
    UnlockAll();
    throw;
  }
  UnlockAll();
  // Once closed the container belongs to its runs; the head only lists it.
  return true;
}

// Sorts an array of the items' addresses (std::sort: n log n comparisons
// whatever the order of the items; the hand-made quicksort this replaces took
// the square of a container on keys that repeat in a short cycle), then moves
// the items once. A comparison may raise: until the move the items stay where
// they were.
void TnxKeyContainer::Sort() {
  TnxStaticKeyBstarTreeIndexBulkBuilder* b = kcBulkIndexer;
  const auto n = static_cast<std::size_t>(Length());
  const auto per = static_cast<std::size_t>(b->bsibbKeysPerBlock);
  const auto count = static_cast<std::size_t>(kcKeyCount);
  std::vector<const std::uint8_t*> order;
  order.reserve(count);
  // Item i lies in block i / per at offset (i % per) * n: with per 2048 and n 32, item 2050 is in
  // block 1 at byte 64.
  for (std::size_t i = 0; i < count; ++i) order.push_back(kcBlocks[i / per].pointer + (i % per) * n);
  std::sort(order.begin(), order.end(),
            [&](const std::uint8_t* x, const std::uint8_t* y) { return b->CompareItems(x, y) < 0; });
  // Not cleared: every byte is written before it is read.
  const auto sorted = std::make_unique_for_overwrite<std::uint8_t[]>(count * n);
  // Items are gathered in order into one buffer first, since moving them in place would overwrite
  // items not yet copied.
  for (std::size_t i = 0; i < count; ++i) std::memcpy(sorted.get() + i * n, order[i], n);
  for (std::size_t at = 0; at < count; at += per)
    std::memcpy(kcBlocks[at / per].pointer, sorted.get() + at * n, std::min(per, count - at) * n);
}

// ---- Tree builder ------------------------------------------------------------------------------

namespace {
std::uint16_t fillTarget(std::uint16_t aMax) {
  // The target is 80 % of a node, kept above half and one below full: a maximum of 100 gives 80, a
  // maximum of 4 gives 3.
  const std::int32_t t = (4 * aMax) / 5;
  return static_cast<std::uint16_t>(std::clamp(t, (aMax >> 1) + 1, aMax - 1));
}
}  // namespace

TnxTreeBuilder::TnxTreeBuilder(TnxStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer, TnxBaseTransaction* aTrans)
    : tbBulkIndexer(aBulkIndexer), tbIndexEngine(aBulkIndexer->bsibbIndexEngine), tbTrans(aTrans) {
  tbIndexHeaderAccess.reset(tbIndexEngine->CreateHeaderAccess(aTrans, true, true, 0, 0));
  const std::uint16_t maxI = tbIndexEngine->ieMaxInternalNodeKeyCount, maxL = tbIndexEngine->ieMaxLeafNodeKeyCount;
  tbInternalNodeKeyCount = fillTarget(maxI);
  tbLeafNodeKeyCount = fillTarget(maxL);
  tbInternalNodeFirstKey = 0;
  // Leaf entries start centred: a maximum of 100 with a target of 80 starts them at 10, leaving 10
  // free slots on each side.
  tbLeafNodeFirstKey = static_cast<std::uint16_t>((maxL - tbLeafNodeKeyCount) >> 1);
  const std::uint32_t n = aBulkIndexer->bsibbTotalKeyCount;
  // Leaves are planned from the key count: 1000 keys at a target of 80 need 13 leaves, an average
  // of about 76.9 keys each.
  tbTotalLeafNodes = (n + tbLeafNodeKeyCount - 1) / tbLeafNodeKeyCount;
  tbTotalLeafKeysPerPage = tbTotalLeafNodes ? static_cast<double>(n) / tbTotalLeafNodes : 0;
  // A single leaf is the root and needs no internal level.
  if (tbTotalLeafNodes > 1) PlanLevels(tbTotalLeafNodes);
}

// Releases the pins still held when a build fails before Finalize.
TnxTreeBuilder::~TnxTreeBuilder() { ReleaseAll(); }

void TnxTreeBuilder::ReleaseAll() noexcept {
  tbCurrentLeafNode.Release();
  for (Level& l : tbCurrentInternal) l.tbciNode.Release();
}

void TnxTreeBuilder::PlanLevels(std::uint32_t aBelow) {
  for (std::uint32_t a = aBelow;;) {
    Level level;
    const std::uint32_t k = tbInternalNodeKeyCount;
    // A node with c children holds c - 1 keys, so a children need ceil(a / (k + 1)) nodes and a -
    // nodes keys: 10000 leaves at k = 80 give 124 nodes with 9876 keys, then 2 nodes, then one
    // root node.
    level.tbciTotalNodes = (a + k) / (k + 1);
    level.tbciTotalKeys = a - level.tbciTotalNodes;
    level.tbciTotalKeysPerPage = static_cast<double>(level.tbciTotalKeys) / level.tbciTotalNodes;
    tbCurrentInternal.push_back(std::move(level));
    // Planning stops at the first level with a single node, the root.
    if (level.tbciTotalNodes < 2) return;
    a = level.tbciTotalNodes;
  }
}

void TnxTreeBuilder::InsertKey(const std::uint8_t* aItem) {
  TnxStaticKeyBstarTreeIndexEngine* e = tbIndexEngine;
  TnxPinnedBlock closedPin;  // the leaf this key closes, released on every exit
  // A leaf closes at the target count or once the average keys per leaf so far reaches the planned
  // average; with 13 leaves for 1000 keys, the first leaf closes at 77 keys.
  if (tbCurrentLeafNode && (nxseGetU16(tbCurrentLeafNode.Block() + nxIdx::Count) >= tbLeafNodeKeyCount ||
                            tbCurrentLeafKeysPerPage >= tbTotalLeafKeysPerPage))
    closedPin = std::move(tbCurrentLeafNode);
  const PnxBlock closed = closedPin.Block();
  if (!tbCurrentLeafNode) {
    tbCurrentLeafNode.Pin(
        [&](TnxReleaseMethod& r) { return e->NewNodeBlock(tbIndexHeaderAccess.get(), tbTrans, true, r); });
    nxsePutU16(tbCurrentLeafNode.Block() + nxIdx::First, tbLeafNodeFirstKey);
    ++tbCurrentLeafNodes;
    if (closed) {
      // Leaves are doubly linked as they are made.
      nxsePutU32(tbCurrentLeafNode.Block() + nxIdx::PrevLeaf, nxseThisBlock(closed));
      nxsePutU32(closed + nxIdx::NextLeaf, nxseThisBlock(tbCurrentLeafNode.Block()));
    }
  }
  const PnxBlock leaf = tbCurrentLeafNode.Block();
  const std::uint16_t first = nxseGetU16(leaf + nxIdx::First);
  const std::uint16_t count = nxseGetU16(leaf + nxIdx::Count);
  nxAssert(first + count < e->ieMaxLeafNodeKeyCount, "Bulk leaf beyond its capacity");
  e->WriteLeafEntry(leaf, first + count, aItem,
                    TnxStaticKeyBstarTreeIndexBulkBuilder::ItemRefNr(aItem, tbBulkIndexer->bsibbKeyLength));
  nxsePutU16(leaf + nxIdx::Count, static_cast<std::uint16_t>(count + 1));
  ++tbCurrentLeafKeys;
  // The running average drives the next close decision above.
  tbCurrentLeafKeysPerPage = static_cast<double>(tbCurrentLeafKeys) / tbCurrentLeafNodes;
  if (closed) {
    const std::int32_t last = nxseGetU16(closed + nxIdx::First) + nxseGetU16(closed + nxIdx::Count) - 1;
    // The closed leaf's last key separates it from the new leaf; it is copied out at node key
    // length.
    const std::vector<std::uint8_t> separator(e->LeafKey(closed, last), e->LeafKey(closed, last) + e->ieNodeKeyLength);
    AddSeparator(0, nxseThisBlock(closed), nxseThisBlock(leaf), separator.data());
  }
}

void TnxTreeBuilder::AddSeparator(std::size_t aLevel, TnxBlockNumber aLeft, TnxBlockNumber aRight,
                                  const std::uint8_t* aKey) {
  TnxStaticKeyBstarTreeIndexEngine* e = tbIndexEngine;
  nxAssert(aLevel < tbCurrentInternal.size(), "Bulk tree above its planned levels");
  Level& level = tbCurrentInternal[aLevel];
  TnxPinnedBlock closedPin;  // the node this separator closes, released on every exit
  // An internal node closes at the target count or once its level's average exceeds the plan.
  if (level.tbciNode && (nxseGetU16(level.tbciNode.Block() + nxIdx::Count) == tbInternalNodeKeyCount ||
                         level.tbciKeysPerPage > level.tbciTotalKeysPerPage)) {
    closedPin = std::move(level.tbciNode);
    // The closed node ends with aLeft as its last child, at index count.
    e->SetChild(closedPin.Block(), nxseGetU16(closedPin.Block() + nxIdx::Count), aLeft);
  }
  const PnxBlock closed = closedPin.Block();
  if (!level.tbciNode) {
    level.tbciNode.Pin(
        [&](TnxReleaseMethod& r) { return e->NewNodeBlock(tbIndexHeaderAccess.get(), tbTrans, false, r); });
    ++level.tbciNodes;
  }
  PnxBlock node = level.tbciNode.Block();
  if (closed) {
    // A new node starts with aRight as its only child and no key; the separator moves up a level
    // instead, between the closed node and this one.
    e->SetChild(node, 0, aRight);
    // The recursion climbs one level for each node it closes.
    AddSeparator(aLevel + 1, nxseThisBlock(closed), nxseThisBlock(node), aKey);
  } else {
    const std::uint16_t count = nxseGetU16(node + nxIdx::Count);
    nxAssert(count < e->ieMaxInternalNodeKeyCount, "Bulk node beyond its capacity");
    // The first key of a node also sets its leftmost child.
    if (count == 0) e->SetChild(node, 0, aLeft);
    std::memcpy(e->NodeKey(node, count), aKey, e->ieNodeKeyLength);
    // A node with count + 1 keys has count + 2 children, so the right child goes after the new
    // key.
    e->SetChild(node, count + 1, aRight);
    nxsePutU16(node + nxIdx::Count, static_cast<std::uint16_t>(count + 1));
    // Only keys stored at this level count toward its plan; promoted separators count at the level
    // above.
    ++level.tbciKeys;
  }
  level.tbciKeysPerPage = static_cast<double>(level.tbciKeys) / level.tbciNodes;
}

void TnxTreeBuilder::Finalize() {
  // Leaf and level counts must end exactly as planned.
  nxAssert(tbCurrentLeafNodes == tbTotalLeafNodes && tbCurrentLeafKeys == tbBulkIndexer->bsibbTotalKeyCount,
           "Bulk leaves differ from their plan");
  for (const Level& l : tbCurrentInternal)
    nxAssert(l.tbciNodes == l.tbciTotalNodes && l.tbciKeys == l.tbciTotalKeys, "Bulk level differs from its plan");
  TnxBaseIndexHeaderAccess* header = tbIndexHeaderAccess.get();
  header->SetIndexKeyCount(tbCurrentLeafKeys);
  // With no keys there is no leaf, and no root is set.
  if (!tbCurrentLeafNode) return;
  // A single leaf is the root when no internal level exists.
  TnxBlockNumber root = nxseThisBlock(tbCurrentLeafNode.Block());
  tbCurrentLeafNode.Release();
  for (Level& l : tbCurrentInternal) {
    // Levels run bottom-up, so the root ends as the top level's only node.
    root = nxseThisBlock(l.tbciNode.Block());
    l.tbciNode.Release();
  }
  header->SetIndexRoot(root);
}
