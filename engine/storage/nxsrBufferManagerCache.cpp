// The cache budget, the trim, scratch blocks and the statistics rows.
#include <algorithm>
#include <memory>

#include "nxsrBufferManagerInt.h"
#include "nxsrTimeoutHandling.h"
#include "plMemoryStatus.h"

PL_CLASS_INFO_IMPL(TnxScratchBlock, TnxBlockObject, "TnxScratchBlock", nullptr)

namespace {

// The kind tag of scratch block handles.
const char kScratchKind = 0;

// Address space of a 64-bit process: far above every cap.
constexpr std::int64_t kVirtualMB = std::int64_t{1} << 27;

}  // namespace

// ---- Budget -----------------------------------------------------------------------------

void TnxBufferManager::SetMaxRAM(std::int32_t aValue) {
  TnxPadlockGuard guard(*bmPadlock);
  std::int64_t maxRAM = std::min<std::int64_t>(std::max<std::int32_t>(aValue, 0), 1536);
  platform::MemoryFigures figures;
  if (platform::systemMemoryFigures(figures))
    maxRAM = std::min<std::int64_t>(maxRAM, static_cast<std::int64_t>(figures.totalPhysical >> 20) * 8 / 10);
  const std::int64_t limit = std::clamp<std::int64_t>(kVirtualMB - 1024, 16, 1536);
  const std::int64_t mapped = std::min(maxRAM, limit);
  bmMaxRAM = static_cast<std::int32_t>(maxRAM);
  // Each of the two mapped lists gets half; the allocated tier never activates.
  bmMaxPages[cbsMapped][0] = bmMaxPages[cbsMapped][1] = static_cast<std::int32_t>(mapped << 7);
  bmMaxPages[cbsAllocated][0] = bmMaxPages[cbsAllocated][1] = 0;
  bmCacheIsColdCheckState = cbsMapped;
}

std::int64_t TnxBufferManager::AvailableRAM() {
  TnxPadlockGuard guard(*bmPadlock);
  platform::MemoryFigures figures;
  if (!platform::systemMemoryFigures(figures)) return 0;
  const std::int64_t freeBudget =
      std::max<std::int64_t>(0, MappedBudget() + TemporaryBudget() - ResidentPages(cbsMapped) - TemporaryPages()) *
      4096;
  const std::int64_t virtualBytes = std::max<std::int64_t>(0, (kVirtualMB << 20) - freeBudget - 268435456);
  const std::int64_t physical =
      std::max<std::int64_t>(0, static_cast<std::int64_t>(figures.availablePhysical) - freeBudget - 33554432);
  return std::min(virtualBytes, physical);
}

// ---- Image memory ---------------------------------------------------------------------------

std::int64_t TnxBufferManager::IdleImagePages() const {
  std::int64_t pages = 0;
  for (const auto& idle : bmIdleImagePages) pages += idle.load(std::memory_order_relaxed);
  return pages;
}

std::int64_t TnxBufferManager::IdleImageReserve(TnxBlockSizeAll aSize) const {
  // Resident freed blocks of one size that no image of it took: with tables
  // of two block sizes, what one size frees while the other loads.
  constexpr std::int64_t kIdleReservePages = 64;
  if (!(bmTemporarySizes.load(std::memory_order_relaxed) & (1u << aSize))) return kIdleReservePages;
  // A closed result or grouping table frees its images at once and the
  // next statement takes as many again: pages given back would each cost a
  // fault (25-45 us here) when taken again. Held within the temporary
  // budget's free room, the cache's memory stays within the tables' target
  // and that budget, as with the tables open.
  return kIdleReservePages + std::max<std::int64_t>(0, TemporaryBudget() - TemporaryPages());
}

TnxMapableBlockHandle TnxBufferManager::bmImageAlloc(TnxBlockSizeAll aSize, bool aMayHeld) {
  const std::int64_t pages = nxBlockPages(aSize);
  std::atomic<std::int64_t>& idlePages = bmIdleImagePages[aSize];
  std::int64_t idle = idlePages.load(std::memory_order_relaxed);
  while (idle > 0 &&
         !idlePages.compare_exchange_weak(idle, std::max<std::int64_t>(0, idle - pages), std::memory_order_relaxed)) {
  }
  // The spare first, then resident freed blocks (the memory manager hands
  // one out), a held one before memory grows.
  if (const TnxMapableBlockHandle spare = bmSpareImage[aSize].exchange(0, std::memory_order_acquire)) return spare;
  if (idle <= 0 && aMayHeld && !bmHeldImages.empty() && bmHeldImages.back().size == aSize) {
    const TnxMapableBlockHandle handle = bmHeldImages.back().handle;
    bmHeldImages.pop_back();
    if (bmHeldPending > 0) --bmHeldPending;
    return handle;
  }
  return nxMapableBlockAlloc(aSize);
}

void TnxBufferManager::bmImageFree(TnxMapableBlockHandle aHandle, TnxBlockSizeAll aSize, bool aMayHold) {
  // Freed pages stay resident for the next image while the mapped and the
  // idle ones stay within the target (and a load's overshoot); beyond it a
  // parking gives the pages back and holds the block, so that the next
  // image reuses resident memory and memory follows a falling target.
  constexpr std::int64_t kOvershootPages = 16;
  const std::int64_t pages = nxBlockPages(aSize);
  if (TableMappedPages() + IdleImagePages() > MappedTarget() + kOvershootPages) {
    auto hold = [&] {
      bmHeldImages.push_back({aHandle, aSize});
      if (++bmHeldPending >= 32) {
        bmDiscardPending();
        bmTrimHeldImages();
      }
    };
    if (aMayHold) {
      hold();
      return;
    }
    // A plain free holds only beyond the reserve of its size, so a cache
    // that loads and drops images of one size keeps reusing resident
    // memory; without the padlock (a retired image's last reader) it keeps
    // the pages rather than wait for it.
    if (bmIdleImagePages[aSize].load(std::memory_order_relaxed) > IdleImageReserve(aSize) && TryLock()) {
      TnxPadlockGuard guard(*bmPadlock, std::adopt_lock);
      hold();
      return;
    }
  }
  bmIdleImagePages[aSize].fetch_add(pages, std::memory_order_relaxed);
  TnxMapableBlockHandle empty = 0;
  if (bmSpareImage[aSize].compare_exchange_strong(empty, aHandle, std::memory_order_release,
                                                  std::memory_order_relaxed))
    return;
  nxMapableBlockFree(aHandle);
}

void TnxBufferManager::bmFreeSpareImages() {
  for (auto& spare : bmSpareImage)
    if (const TnxMapableBlockHandle handle = spare.exchange(0, std::memory_order_acquire)) {
      const auto size = static_cast<TnxBlockSizeAll>(&spare - bmSpareImage);
      bmIdleImagePages[size].fetch_sub(nxBlockPages(size), std::memory_order_relaxed);
      nxMapableBlockFree(handle);
    }
}

void TnxBufferManager::bmDiscardPending() {
  // The blocks of a size go back together: each call costs a flush of the
  // other processors' address caches, whatever it discards.
  const auto first = bmHeldImages.end() - static_cast<std::ptrdiff_t>(bmHeldPending);
  std::sort(first, bmHeldImages.end(), [](const HeldImage& a, const HeldImage& b) {
    return a.size != b.size ? a.size < b.size : a.handle < b.handle;
  });
  TnxMapableBlockHandle handles[64];
  for (auto run = first; run != bmHeldImages.end();) {
    std::size_t count = 0;
    for (; run + static_cast<std::ptrdiff_t>(count) != bmHeldImages.end() && count < std::size(handles) &&
           run[static_cast<std::ptrdiff_t>(count)].size == run->size;
         ++count)
      handles[count] = run[static_cast<std::ptrdiff_t>(count)].handle;
    nxMapableBlockDiscardMany(handles, count, run->size);
    run += static_cast<std::ptrdiff_t>(count);
  }
  bmHeldPending = 0;
}

void TnxBufferManager::bmTrimHeldImages() {
  // A held block waits for a parked image to come back, or for an image
  // the cache maps again within its budget: beyond their number (the budget
  // counted in 4 KB blocks) they wait for nothing, and the blocks of a large
  // statement's parkings would stay taken after its tables went, execution
  // after execution, until the memory manager has no block left to give.
  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(ParkedImages(), 0) + MappedBudget());
  if (bmHeldImages.size() <= kept) return;
  // Their pages go back first: a freed block's pages would stay resident.
  if (bmHeldPending > 0) bmDiscardPending();
  while (bmHeldImages.size() > kept) {
    nxMapableBlockFree(bmHeldImages.back().handle);
    bmHeldImages.pop_back();
  }
}

void TnxBufferManager::bmFreeHeldImages() {
  for (const HeldImage& held : bmHeldImages) nxMapableBlockFree(held.handle);
  bmHeldImages.clear();
  bmHeldImages.shrink_to_fit();
  bmHeldPending = 0;
}

// ---- Trim ---------------------------------------------------------------------------------

void TnxBufferManager::bmRemoveExcessBlocks(bool aForceMapped, bool) {
  // The common case on every block fetch: within budget, nothing to do; no
  // clock read, no list walk.
  if (!aForceMapped && ResidentPages(cbsMapped) <= MappedTarget() && TemporaryPages() <= TemporaryBudget() &&
      bmBlockListCount[cbsMapped][0][0] <= bmMaxPages[cbsMapped][1] &&
      bmBlockListCount[cbsMapped][1][0] <= bmMaxPages[cbsMapped][0] && !nxGetForceAllocated() &&
      !nxIsMemoryEmergency())
    return;
  if (aForceMapped && nxIsMemoryEmergency()) bmChunkEmergency = nxTickCount64();
  if (TemporaryPages() > TemporaryBudget()) bmRemoveExcessTemporaryBlocks();
  // Without the allocated tier only the mapped pass has a budget.
  bmRemoveExcessUsedBlocks(cbsMapped, aForceMapped);
  // Ghosts are kept only as far as the other list's budget reaches.
  for (const bool freq : {false, true}) {
    while (bmBlockListHead[cbsMapped][freq][0] &&
           bmBlockListCount[cbsMapped][freq][0] > bmMaxPages[cbsMapped][!freq]) {
      TnxBlockObject* ghost = bmBlockListHead[cbsMapped][freq][0];
      bmListUnlink(ghost, cbsMapped, freq, false);
      bmBlockListCount[cbsMapped][freq][0] -= nxBlockPages(ghost->boBlockSize);
      ghost->boBlockTracked &= static_cast<std::uint8_t>(~(1u << cbsMapped));
      ghost->boBlockTrackedFreq &= static_cast<std::uint8_t>(~(1u << cbsMapped));
      ghost->HitCount(cbsMapped) = 0;
    }
  }
}

void TnxBufferManager::bmRemoveExcessTemporaryBlocks() {
  // Oldest first, one walk at most: an image in use goes to the newest
  // end, to be looked at again once released. A storage without room ends
  // the walk; the images stay in memory, as they must.
  TnxBlockObject* const last = bmTempListTail;
  for (TnxBlockObject* object = bmTempListHead; object && TemporaryPages() > TemporaryBudget();) {
    TnxBlockObject* const next = object->boBlockNext;
    const bool wasLast = object == last;
    if (object->Busy()) {
      if (!wasLast) {
        bmTempListUnlink(object);
        bmTempListAppend(object);
      }
    } else {
      if (!bmTempStore->HasSpaceFor(object->boBlockSize)) return;
      object->CheckedEvict(false);
    }
    if (wasLast) return;
    object = next;
  }
}

void TnxBufferManager::bmTrimOnFetchOver() {
  // The memory manager's state is asked again: the inline check may have
  // stopped before it.
  bmRemoveExcessBlocks(nxIsMemoryEmergency(), nxGetForceAllocated());
}

void TnxBufferManager::Trim() {
  TnxPadlockGuard guard(*bmPadlock);
  bmLastCheckFailed[cbsMapped] = 0;
  bmLastSweepFromHead[cbsMapped] = 0;
  bmRemoveExcessBlocks(false, false);
}

void TnxBufferManager::TrimIfOverBudget() {
  constexpr std::int64_t kSlackPages = 16;
  TnxPadlockGuard guard(*bmPadlock);
  if (TableMappedPages() <= MappedTarget() + kSlackPages && TemporaryPages() <= TemporaryBudget() + kSlackPages)
    return;
  bmLastCheckFailed[cbsMapped] = 0;
  bmRemoveExcessBlocks(false, false);
}

void TnxBufferManager::TrimAfterFlush() {
  // Only a commit that parked this many images (8 MB of 4 KB blocks) waits
  // for the memory manager's cleanup; smaller ones leave it to its
  // periodic pass.
  constexpr std::int64_t kReleaseAfterParked = 2048;
  {
    TnxPadlockGuard guard(*bmPadlock);
    bmLastCheckFailed[cbsMapped] = 0;
    bmLastSweepFromHead[cbsMapped] = 0;
    bmRemoveExcessBlocks(false, false);
    if (bmParkedAtCommit.load(std::memory_order_relaxed) == 0) return;
    bmFreeHeldImages();
    if (bmParkedAtCommit.load(std::memory_order_relaxed) < kReleaseAfterParked) {
      bmParkedAtCommit.store(0, std::memory_order_relaxed);
      return;
    }
  }
  // The objects of the images a commit parked are gone: their memory goes
  // back to the system before the cache may grow into it again.
  nxRequestMemoryCleanup();
  bmParkedAtCommit.store(0, std::memory_order_relaxed);
}

void TnxBufferManager::bmRemoveExcessUsedBlocks(TnxCacheBlockState aState, bool aForce) {
  const std::uint64_t now = nxTickCount64();
  // A memory emergency counts as over; every 64th such answer asks the
  // memory manager for a full cleanup.
  auto emergency = [this, aState] {
    if (!(nxGetForceAllocated() || (aState == cbsMapped && nxIsMemoryEmergency()))) return false;
    if (--bmEmergencyCountdown <= 0) {
      nxRequestMemoryCleanup();
      bmEmergencyCountdown = 64;
    }
    return true;
  };
  // The mapped lists share the target that parked images leave, in the
  // split of their budgets.
  const std::int64_t budget = std::int64_t{bmMaxPages[aState][0]} + bmMaxPages[aState][1];
  const std::int64_t target = aState == cbsMapped ? std::min(budget, MappedTarget()) : budget;
  auto overBudget = [&] { return ResidentPages(aState) > target || emergency(); };
  auto overTarget = [&](bool aFreq) {
    const std::int64_t share = budget > 0 ? bmMaxPages[aState][aFreq] * target / budget : 0;
    return bmBlockListCount[aState][aFreq][1] > share || emergency();
  };
  if (!overBudget()) return;
  const std::uint64_t start = now;
  // A walk of one list. A block that cannot go stays where it is and the
  // list's cursor passes it, so that the next trim goes on after it instead
  // of walking it again: blocks that cannot go for long (a temporary
  // table's without room to park them, queued ones) would make every fetch
  // walk them all. A block in use goes to the newest end instead, to be
  // looked at again once released (a record engine keeps the block it fills
  // pinned across fetches), except in a walk from the head: what that walk
  // found in use waits for the next one, so that a cache full of pinned
  // blocks is not walked again by every fetch. Only a walk from the head
  // clears a failure with an eviction: what a trim freed among the newer
  // blocks says nothing of those before the cursor.
  enum class Walk { goOn, done, nextList };
  bool freed = false;
  auto walk = [&](bool aFreq, bool aFromHead) {
    TnxBlockObject*& cursor = bmSweepCursor[aState][aFreq];
    if (aFromHead) cursor = nullptr;
    TnxBlockObject* const last = bmBlockListTail[aState][aFreq][1];
    for (TnxBlockObject* object = cursor ? cursor->boBlockNext : bmBlockListHead[aState][aFreq][1];
         object && overTarget(aFreq);) {
      TnxBlockObject* next = object->boBlockNext;
      const bool wasLast = object == last;
      const TnxEvictResult result = object->CheckedEvict(aForce);  // the object may be gone
      if (result == erThis) {
        freed = true;
        if (aFromHead) bmLastCheckFailed[aState] = 0;
        // Budget first: a miss evicts one image and ends here, without a
        // clock read.
        if (!overBudget()) return Walk::done;
        if (!aForce && nxTickCount64() - 150 > start) return Walk::done;
      } else if (result == erMany) {
        bmLastCheckFailed[aState] = 0;
        return aForce ? Walk::nextList : Walk::done;
      } else if (!aFromHead && object->Busy()) {
        bmListUnlink(object, aState, aFreq, true);
        bmListAppend(object, aState, aFreq, true);
      } else {
        cursor = object;
      }
      if (wasLast) break;
      object = next;
    }
    return Walk::goOn;
  };
  // The blocks after the cursors first.
  for (const bool freq : {false, true})
    if (walk(freq, false) == Walk::done) return;
  if (!overBudget()) return;
  // Then every list from its head: at once when the newer blocks gave
  // nothing, else once a second; never within 1000 ms of such a walk that
  // freed nothing, unless forced.
  const bool failedLately = bmLastCheckFailed[aState] != 0 && now <= bmLastCheckFailed[aState] + 1000;
  const bool walkedLately = bmLastSweepFromHead[aState] != 0 && now <= bmLastSweepFromHead[aState] + 1000;
  if (!aForce && (failedLately || (freed && walkedLately))) return;
  bmLastSweepFromHead[aState] = start;
  for (;;) {
    // A sweep that maps out nothing ends the trim: an eviction that reports
    // success without freeing pages must not spin here forever.
    const std::int64_t before = ResidentPages(aState);
    bmLastCheckFailed[aState] = start;
    for (const bool freq : {false, true})
      if (walk(freq, true) == Walk::done) return;
    if (!overBudget() || bmLastCheckFailed[aState] != 0 || ResidentPages(aState) >= before) return;
  }
}

// ---- Scratch blocks --------------------------------------------------------------------------

TnxScratchBlock::TnxScratchBlock(TnxBufferManager* aBufferManager, TnxBlockSizeAll aSize)
    : TnxBlockObject(aBufferManager) {
  boBlockSize = aSize;
  boTemporary = true;
}

TnxEvictResult TnxScratchBlock::CheckedEvict(bool) {
  if (sbRefCount > 0) return erNone;
  return Evict() ? erThis : erNone;
}

bool TnxScratchBlock::Busy() const { return sbRefCount > 0; }

TnxScratchBlock* TnxBufferManager::ScratchBlock(TnxScratchBlockHandle aHandle) {
  void* object = bmScratchHandles ? bmScratchHandles->Lookup(aHandle, &kScratchKind) : nullptr;
  nxAssert(object != nullptr, "Not a live scratch block handle");
  return static_cast<TnxScratchBlock*>(object);
}

TnxScratchBlockHandle TnxBufferManager::CreateScratchBlock(TnxBlockSizeAll aSize) {
  TnxPadlockGuard guard(*bmPadlock);
  bmRemoveExcessBlocks(nxIsMemoryEmergency(), false);
  if (!bmScratchHandles) bmScratchHandles = std::make_unique<TnxHandleTable>();
  TnxOwned<TnxScratchBlock> scratch(platform::create<TnxScratchBlock>(this, aSize));
  // Not zeroed: its user writes what it reads back, and clearing 4 MB for a
  // sort of a few rows cost more than the sort.
  scratch->SetCacheBlock(platform::create<TnxCacheBlock>(aSize, bmTempStore, false, this));
  const TnxScratchBlockHandle handle = bmScratchHandles->Add(scratch.get(), &kScratchKind);
  bmScratchList.push_back(scratch.release());
  return handle;
}

void* TnxBufferManager::LockScratchBlock(TnxScratchBlockHandle aHandle) {
  TnxPadlockGuard guard(*bmPadlock);
  // As a fetch trims: a merge of runs locks and unlocks its scratch blocks
  // without fetching a block, and each lock may map one back.
  bmTrimOnFetch();
  TnxScratchBlock* scratch = ScratchBlock(aHandle);
  scratch->boCacheBlock->cbWriteProtected = false;
  void* address = scratch->boCacheBlock->Block();
  scratch->CountAccess();
  ++scratch->sbRefCount;
  return address;
}

void TnxBufferManager::UnlockScratchBlock(TnxScratchBlockHandle aHandle, void* aPointer) {
  TnxPadlockGuard guard(*bmPadlock);
  TnxScratchBlock* scratch = ScratchBlock(aHandle);
  nxAssert(scratch->sbRefCount > 0, "Scratch block unlocked more often than locked");
  nxAssert(scratch->boCacheBlock->cbState == cbsMapped && scratch->boCacheBlock->cbBlock == aPointer,
           "Scratch block unlocked with another address");
  if (--scratch->sbRefCount == 0) scratch->boCacheBlock->cbWriteProtected = true;
  if (nxIsMemoryEmergency()) bmRemoveExcessBlocks(true, false);
}

void TnxBufferManager::FreeScratchBlock(TnxScratchBlockHandle aHandle) {
  TnxPadlockGuard guard(*bmPadlock);
  TnxScratchBlock* scratch = ScratchBlock(aHandle);
  nxAssert(scratch->sbRefCount == 0, "A locked scratch block must not be freed");
  bmScratchHandles->Remove(aHandle, &kScratchKind);
  bmScratchList.erase(std::find(bmScratchList.begin(), bmScratchList.end(), scratch));
  platform::TObject::free(scratch);
  if (nxIsMemoryEmergency()) bmRemoveExcessBlocks(true, false);
}

void TnxBufferManager::bmFreeScratchBlocks() {
  for (TnxScratchBlock* scratch : bmScratchList) platform::TObject::free(scratch);
  bmScratchList.clear();
  bmScratchHandles.reset();
}

// ---- Statistics ---------------------------------------------------------------------------------

void TnxBufferManager::GetStatsCaptions(platform::TStringList& aList) {
  for (const char16_t* caption :
       {u"AWE Edition", u"Block Cache Available", u"Block Cache Used", u"Block Cache Miss", u"Block Cache Hit",
        u"Block Cache Eviction", u"Transactions Commited", u"Transactions Commited Nested",
        u"Transactions Rolledback", u"Transactions Rolledback Nested", u"Transactions Deadlocked",
        u"Transactions Corrupted", u"Blocks Read", u"Blocks Written"})
    aList.add(caption);
  TnxPadlockGuard guard(*bmPadlock);
  bmTempStore->GetStatsCaptions(aList);
}

void TnxBufferManager::GetStatsValues(platform::TStringList& aList) {
  TnxPadlockGuard guard(*bmPadlock);
  const bool emergency = bmChunkEmergency != 0 && nxTickCount64() - bmChunkEmergency < 5000;
  aList.add(u"No");
  aList.add(nxFormatInt64(MappedBudget() * 4) + u" kbyte");
  aList.add(nxFormatInt64((ResidentPages(cbsMapped) + TemporaryPages()) * 4) + u" kbyte" +
            (emergency ? u" <address space limit reached>" : u""));
  aList.add(nxFormatInt64(bmBlockCacheHit[cbsStored][0][0]));
  aList.add(nxFormatInt64(bmBlockCacheHit[cbsMapped][0][0]));
  aList.add(nxFormatInt64(bmBlockCacheEvict[cbsMapped][0][0]));
  for (std::int64_t v : {bmTransCommitCount, bmTransNestedCommitCount, bmTransRollbackCount,
                         bmTransNestedRollbackCount, bmTransDeadlockCount, bmTransCorruptedCount,
                         bmBlocksRead.load(), bmBlocksWritten.load()})
    aList.add(nxFormatInt64(v));
  bmTempStore->GetStatsValues(aList);
}

void TnxBufferManager::GetStatsValuesStatic(platform::TStringList& aList) {
  aList.add(u"No");
  aList.add(u"0 kbyte");
  aList.add(u"0 kbyte");
  for (int i = 0; i < 11; ++i) aList.add(u"0");
  if (const platform::ClassInfo* cls = TnxBaseTempStorage::RegisteredClass()) {
    const auto* funcs = cls->table<TnxTempStorageClassFuncs>();
    funcs->getStatsValuesStatic(aList);
  } else {
    TnxBaseTempStorage::GetStatsValuesStatic(aList);
  }
}
