#include "nxsrBufferManager.h"

#include <cstring>
#include <exception>
#include <mutex>

#include <algorithm>

#include "nxsrBufferManagerInt.h"

NX_IMPLEMENT_EXCEPTION(EnxBaseFileException, EnxServerOSException)
NX_IMPLEMENT_EXCEPTION(EnxFileHeaderAccessException, EnxServerException)
NX_IMPLEMENT_EXCEPTION(EnxBaseJournalEngineException, EnxBaseException)

PL_CLASS_INFO_IMPL(TnxReleaseList, TnxList, "TnxReleaseList", nullptr)
PL_CLASS_INFO_IMPL(TnxCacheBlock, TnxObject, "TnxCacheBlock", nullptr)
PL_CLASS_INFO_IMPL(TnxBlockObject, TnxObject, "TnxBlockObject", nullptr)
PL_CLASS_INFO_IMPL(TnxReadOnlyBlock, TnxBlockObject, "TnxReadOnlyBlock", nullptr)
PL_CLASS_INFO_IMPL(TnxModifiedBlock, TnxBlockObject, "TnxModifiedBlock", nullptr)
PL_CLASS_INFO_IMPL(TnxBlockAccess, TnxObject, "TnxBlockAccess", nullptr)
PL_CLASS_INFO_IMPL(TnxBufferManager, TnxObject, "TnxBufferManager", nullptr)

namespace {

TnxMemoryPool gContainerPool;
std::once_flag gPoolsOnce;

void makePools() {
  gContainerPool = nxGetPool(sizeof(TnxBlockContainer));
}

}  // namespace

TnxMemoryPool& nxsrContainerPool() {
  std::call_once(gPoolsOnce, makePools);
  return gContainerPool;
}

std::uint32_t nxsrUsedBlocksOf(TnxBaseFile* aFile, const std::uint8_t* aHeader) {
  nxAssert(aFile->fiHeaderAccessFactory != nullptr, "File without header access factory");
  return aFile->fiHeaderAccessFactory->GetUsedBlocks(aHeader);
}

// ---- Release list -----------------------------------------------------------------

TnxReleaseList::~TnxReleaseList() {
  try {
    Release();
  } catch (...) {
  }
}

void TnxReleaseList::Add(PnxBlock aBlock, const TnxReleaseMethod& aMethod) {
  if (rlCount < kInline) {
    rlInline[rlCount++] = Item{aBlock, aMethod};
    return;
  }
  try {
    rlMore.push_back(Item{aBlock, aMethod});
  } catch (...) {
    // The caller handed the pin over: it must not outlive a failed add.
    TnxReleaseMethod method = aMethod;
    nxReleaseBlock(method, aBlock);
    throw;
  }
}

bool TnxReleaseList::TakeOver(PnxBlock aBlock, TnxReleaseMethod& aMethod) {
  auto take = [&](Item& aItem, Item& aLast) {
    aMethod = aItem.method;
    aItem = aLast;
    // The list no longer pins what it pinned before.
    ++rlGeneration;
  };
  for (std::size_t i = rlMore.size(); i-- > 0;)
    if (rlMore[i].block == aBlock) {
      take(rlMore[i], rlMore.back());
      rlMore.pop_back();
      return true;
    }
  for (std::size_t i = rlCount; i-- > 0;)
    if (rlInline[i].block == aBlock) {
      take(rlInline[i], rlInline[rlCount - 1]);
      --rlCount;
      return true;
    }
  return false;
}

void TnxReleaseList::Release() {
  // Cleared before the calls, so a throwing release never runs twice.
  const std::size_t count = rlCount;
  rlCount = 0;
  ++rlGeneration;
  std::exception_ptr first;
  auto release = [&first](Item& aItem) {
    try {
      nxReleaseBlock(aItem.method, aItem.block);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  for (std::size_t i = 0; i < count; ++i) release(rlInline[i]);
  std::vector<Item> more;
  more.swap(rlMore);
  for (Item& item : more) release(item);
  more.clear();
  if (rlMore.empty()) rlMore.swap(more);  // keeps the room
  if (first) std::rethrow_exception(first);
}

// ---- Cache blocks -------------------------------------------------------------------

// A transaction larger than the cache keeps these three per parked block;
// each fits an item size class of the memory manager (64, 96, 192 bytes).
static_assert(sizeof(TnxCacheBlock) <= 64);
static_assert(sizeof(TnxModifiedBlock) <= 96);
static_assert(sizeof(TnxReadOnlyBlock) <= 192);

TnxCacheBlock::TnxCacheBlock(TnxBlockSizeAll aSize, TnxBaseTempStorage* aTempStore, bool aZero,
                             TnxBufferManager* aManager)
    : cbTempStore(aTempStore), cbSize(aSize) {
  // A block held by a parking is reused before the memory manager grows,
  // as a block mapped back does.
  cbHandle = aManager ? aManager->bmImageAlloc(aSize, true) : nxMapableBlockAlloc(aSize);
  cbBlock = static_cast<PnxBlock>(nxMapableBlockMap(cbHandle));
  cbState = cbsMapped;
  cbWriteProtected = true;
  if (aZero) std::memset(cbBlock, 0, nxBlockBytes(aSize));
}

TnxCacheBlock::TnxCacheBlock(TnxCacheBlock& aSource)
    : TnxCacheBlock(aSource.cbSize, aSource.cbTempStore, false, aSource.cbManager) {
  std::memcpy(cbBlock, aSource.Block(), nxBlockBytes(cbSize));
}

TnxCacheBlock::~TnxCacheBlock() {
  if (cbState == cbsMapped) {
    nxMapableBlockUnmap(cbHandle, cbBlock);
    if (cbManager) {
      cbManager->bmMappedPages.fetch_sub(nxBlockPages(cbSize), std::memory_order_relaxed);
      cbManager->bmImageFree(cbHandle, cbSize, false);
    } else {
      nxMapableBlockFree(cbHandle);
    }
  } else if (cbTempStore) {
    // Every image is made mapped: a stored one always has its slot.
    try {
      cbTempStore->ReleaseBlock(cbTempNum, cbSize);
    } catch (...) {
      // The slot stays taken; the storage file goes with the storage.
    }
    if (cbManager) {
      cbManager->bmParkedImages.fetch_sub(1, std::memory_order_relaxed);
      cbManager->bmTrimHeldImages();
    }
  }
}

void TnxCacheBlock::Dispose(TnxCacheBlock* aImage) {
  if (!aImage) return;
  aImage->cbOwner = nullptr;
  // Pins are only added under the padlock; a release may drop one at any
  // time, and the one that sees the mark with the last pin frees.
  if ((aImage->cbPins.fetch_or(kRetired, std::memory_order_acq_rel) & ~kRetired) > 0) return;
  platform::TObject::free(aImage);
}

void TnxCacheBlock::SetManager(TnxBufferManager* aManager) {
  if (aManager == cbManager) return;
  if (cbState == cbsMapped) {
    if (cbManager) cbManager->bmMappedPages.fetch_sub(nxBlockPages(cbSize), std::memory_order_relaxed);
    if (aManager) aManager->bmAddMappedPages(nxBlockPages(cbSize));
  } else {
    if (cbManager) cbManager->bmParkedImages.fetch_sub(1, std::memory_order_relaxed);
    if (aManager) aManager->bmParkedImages.fetch_add(1, std::memory_order_relaxed);
  }
  cbManager = aManager;
}

void TnxCacheBlock::MapBack() {
  nxAssert(cbState == cbsStored, "Cache block without an image");
  TnxMapableBlockHandle handle = cbManager ? cbManager->bmImageAlloc(cbSize, true) : nxMapableBlockAlloc(cbSize);
  auto* block = static_cast<PnxBlock>(nxMapableBlockMap(handle));
  try {
    cbTempStore->ReadBlock(cbTempNum, cbSize, block);  // frees the slot
  } catch (...) {
    nxMapableBlockUnmap(handle, block);
    if (cbManager)
      cbManager->bmImageFree(handle, cbSize, false);
    else
      nxMapableBlockFree(handle);
    throw;
  }
  cbHandle = handle;  // in place of the slot number
  cbBlock = block;
  cbState = cbsMapped;
  cbChecked = false;
  if (cbManager) {
    cbManager->bmParkedImages.fetch_sub(1, std::memory_order_relaxed);
    cbManager->bmAddMappedPages(nxBlockPages(cbSize));
    cbManager->bmTrimHeldImages();
  }
  if (cbOwner) cbOwner->UpdateBlockList(false);
}

bool TnxCacheBlock::Evict() {
  if (cbState != cbsMapped || !cbTempStore || !cbTempStore->HasSpaceFor(cbSize)) return false;
  const std::int32_t slot = cbTempStore->WriteBlock(cbBlock, cbSize);
  nxMapableBlockUnmap(cbHandle, cbBlock);
  if (cbManager) {
    cbManager->bmMappedPages.fetch_sub(nxBlockPages(cbSize), std::memory_order_relaxed);
    cbManager->bmParkedImages.fetch_add(1, std::memory_order_relaxed);
    cbManager->bmImageFree(cbHandle, cbSize, true);
  } else {
    nxMapableBlockFree(cbHandle);
  }
  cbTempNum = slot;  // in place of the handle
  cbBlock = nullptr;
  cbState = cbsStored;
  return true;
}

// ---- Block objects --------------------------------------------------------------------

TnxBlockObject::~TnxBlockObject() {
  UnlinkFromLists();
  TnxCacheBlock::Dispose(boCacheBlock);
}

void TnxBlockObject::Validate(PnxBlock) {}
void TnxBlockObject::CacheBlockNeeded() {}

void TnxBlockObject::SetCacheBlock(TnxCacheBlock* aCacheBlock, bool aCountIt) {
  if (aCacheBlock == boCacheBlock) return;
  TnxCacheBlock::Dispose(boCacheBlock);
  boCacheBlock = aCacheBlock;
  if (aCacheBlock) {
    boBlockSize = aCacheBlock->cbSize;
    aCacheBlock->SetManager(boBufferManager);
    aCacheBlock->cbTempStore = boBufferManager->bmTempStore;
    aCacheBlock->cbOwner = this;
  }
  UpdateBlockList(aCountIt);
}

TnxCacheBlock* TnxBlockObject::ReleaseCacheBlock(bool aCountIt) {
  TnxCacheBlock* image = std::exchange(boCacheBlock, nullptr);
  if (image) image->cbOwner = nullptr;
  UpdateBlockList(aCountIt);
  return image;
}

void TnxBlockObject::CopyFrom(TnxBlockObject& aSource) {
  SetCacheBlock(nullptr);
  // Called with an image as well: it waits for a load still running.
  aSource.CacheBlockNeeded();
  if (aSource.boCacheBlock) {
    SetCacheBlock(platform::create<TnxCacheBlock>(*aSource.boCacheBlock));
    aSource.CountAccess();
  }
}

void TnxBlockObject::MoveFrom(TnxBlockObject& aSource) {
  aSource.CacheBlockNeeded();
  SetCacheBlock(aSource.ReleaseCacheBlock());
}

bool TnxBlockObject::Evict() {
  if (!boCacheBlock || !boCacheBlock->Evict()) return false;
  UpdateBlockList(true);
  return true;
}

namespace {
constexpr std::uint32_t kHitCeiling = 4294967295u;
std::int64_t pagesOf(TnxBlockSizeAll aSize) { return nxBlockPages(aSize); }
}  // namespace

void TnxBufferManager::bmListAppend(TnxBlockObject* aObject, TnxCacheBlockState aState, bool aFrequency,
                                    bool aResident) {
  TnxBlockObject*& tail = bmBlockListTail[aState][aFrequency][aResident];
  // One pair of links per object: only mapped images are listed.
  nxAssert(aState == cbsMapped, "Only mapped images are listed");
  aObject->boBlockPrev = tail;
  aObject->boBlockNext = nullptr;
  if (tail)
    tail->boBlockNext = aObject;
  else
    bmBlockListHead[aState][aFrequency][aResident] = aObject;
  tail = aObject;
}

void TnxBufferManager::bmListUnlink(TnxBlockObject* aObject, TnxCacheBlockState aState, bool aFrequency,
                                    bool aResident) {
  TnxBlockObject* prev = aObject->boBlockPrev;
  TnxBlockObject* next = aObject->boBlockNext;
  if (aResident && bmSweepCursor[aState][aFrequency] == aObject) bmSweepCursor[aState][aFrequency] = prev;
  if (prev)
    prev->boBlockNext = next;
  else
    bmBlockListHead[aState][aFrequency][aResident] = next;
  if (next)
    next->boBlockPrev = prev;
  else
    bmBlockListTail[aState][aFrequency][aResident] = prev;
  aObject->boBlockPrev = aObject->boBlockNext = nullptr;
}

void TnxBufferManager::bmTempListAppend(TnxBlockObject* aObject) {
  aObject->boBlockPrev = bmTempListTail;
  aObject->boBlockNext = nullptr;
  if (bmTempListTail)
    bmTempListTail->boBlockNext = aObject;
  else
    bmTempListHead = aObject;
  bmTempListTail = aObject;
  bmTempListPages.fetch_add(pagesOf(aObject->boBlockSize), std::memory_order_relaxed);
}

void TnxBufferManager::bmTempListUnlink(TnxBlockObject* aObject) {
  TnxBlockObject* prev = aObject->boBlockPrev;
  TnxBlockObject* next = aObject->boBlockNext;
  if (prev)
    prev->boBlockNext = next;
  else
    bmTempListHead = next;
  if (next)
    next->boBlockPrev = prev;
  else
    bmTempListTail = prev;
  aObject->boBlockPrev = aObject->boBlockNext = nullptr;
  bmTempListPages.fetch_sub(pagesOf(aObject->boBlockSize), std::memory_order_relaxed);
}

void TnxBlockObject::UpdateTemporaryList(bool aCountIt) {
  // One list, no frequency split and no ghosts: a temporary image that
  // went is parked, never read again from a file, so its return tells the
  // budget nothing. Hits, misses and evictions count as any image's.
  TnxBufferManager* m = boBufferManager;
  const bool mapped = boCacheBlock && boCacheBlock->cbState == cbsMapped;
  const bool wasMapped = boBlockState == cbsMapped;
  if (mapped && wasMapped && m->bmTempListTail == this) return;
  if (wasMapped) m->bmTempListUnlink(this);
  if (aCountIt) {
    if (mapped)
      ++m->bmBlockCacheHit[wasMapped ? cbsMapped : cbsStored][0][0];
    else if (wasMapped)
      ++m->bmBlockCacheEvict[cbsMapped][0][0];
    boWasBulkLoaded = wblNo;
  }
  boBlockState = mapped ? cbsMapped : cbsStored;
  if (mapped) {
    boBlockSize = boCacheBlock->cbSize;
    m->bmTempListAppend(this);
  }
}

void TnxBlockObject::UpdateBlockList(bool aCountIt) {
  if (boTemporary) {
    UpdateTemporaryList(aCountIt);
    return;
  }
  TnxBufferManager* m = boBufferManager;
  // (The states are three; the clamps tell the compiler so.)
  const auto s2 = static_cast<TnxCacheBlockState>(std::min<int>(boCacheBlock ? boCacheBlock->cbState : cbsStored, cbsMapped));
  const std::uint32_t h = HitCount(s2);
  const bool f2 = h >= kHitCeiling - 1;  // the frequency lists: only at the counter's ceiling
  const bool g = h == kHitCeiling;
  const auto s = static_cast<TnxCacheBlockState>(std::min<int>(boBlockState, cbsMapped));
  const bool f = boBlockFreqUse;
  if (s2 == s && f2 == f && s != cbsStored && m->bmBlockListTail[s][f][1] == this) return;
  if (s != cbsStored) m->bmListUnlink(this, s, f, true);
  const std::uint8_t bit2 = static_cast<std::uint8_t>(1u << s2);
  if (boBlockTracked & bit2) {
    const bool tf = (boBlockTrackedFreq & bit2) != 0;
    m->bmListUnlink(this, s2, tf, false);
    m->bmBlockListCount[s2][tf][0] -= pagesOf(boBlockSize);
    boBlockTracked &= static_cast<std::uint8_t>(~bit2);
    boBlockTrackedFreq &= static_cast<std::uint8_t>(~bit2);
  }
  if (s2 != s || f2 != f) {
    if (s != cbsStored) m->bmBlockListCount[s][f][1] -= pagesOf(boBlockSize);
    if (s2 != cbsStored) {
      boBlockSize = boCacheBlock->cbSize;
      m->bmBlockListCount[s2][f2][1] += pagesOf(boBlockSize);
    }
  }
  if (aCountIt) {
    const bool bulk = boWasBulkLoaded == wblYes;
    if (s2 > s) {
      // The image came up: budget moves towards the list it returns to.
      std::int32_t& from = m->bmMaxPages[s2][!g];
      const std::int32_t a = from / 500;
      if (a < from) {
        from -= a;
        m->bmMaxPages[s2][g] += a;
      }
    }
    if (s2 == cbsMapped) {
      if (HitCount(s) != kHitCeiling) ++HitCount(s);
      if (boWasBulkLoaded != wblYesTrigger) ++m->bmBlockCacheHit[s][f][bulk];
      boWasBulkLoaded = wblNo;
    } else if (s2 < s) {
      if (boWasBulkLoaded != wblYesTrigger) ++m->bmBlockCacheEvict[s][f][bulk];
      boWasBulkLoaded = wblNo;
    }
  }
  if (s2 < s && HitCount(s) > 0) {
    // A ghost of the state it left.
    const bool tf = HitCount(s) == kHitCeiling;
    m->bmListAppend(this, s, tf, false);
    m->bmBlockListCount[s][tf][0] += pagesOf(boBlockSize);
    boBlockTracked |= static_cast<std::uint8_t>(1u << s);
    if (tf) boBlockTrackedFreq |= static_cast<std::uint8_t>(1u << s);
  }
  boBlockState = s2;
  boBlockFreqUse = f2;
  if (s2 != cbsStored) m->bmListAppend(this, s2, f2, true);
}

void TnxBlockObject::UnlinkFromLists() {
  TnxBufferManager* m = boBufferManager;
  if (boTemporary) {
    if (boBlockState == cbsMapped) m->bmTempListUnlink(this);
    boBlockState = cbsStored;
    return;
  }
  if (boBlockState != cbsStored) {
    m->bmListUnlink(this, boBlockState, boBlockFreqUse, true);
    m->bmBlockListCount[boBlockState][boBlockFreqUse][1] -= pagesOf(boBlockSize);
    boBlockState = cbsStored;
  }
  for (std::uint8_t t = 0; t < 3; ++t) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << t);
    if (!(boBlockTracked & bit)) continue;
    const bool tf = (boBlockTrackedFreq & bit) != 0;
    m->bmListUnlink(this, static_cast<TnxCacheBlockState>(t), tf, false);
    m->bmBlockListCount[t][tf][0] -= pagesOf(boBlockSize);
  }
  boBlockTracked = boBlockTrackedFreq = 0;
}

// ---- Read-only blocks -------------------------------------------------------------------

TnxReadOnlyBlock::TnxReadOnlyBlock(TnxBufferManager* aBufferManager, TnxBaseFile* aFile, TnxBlockNumber aBlockNum,
                                   bool aNew)
    : TnxBlockObject(aBufferManager), robNew(aNew), robFile(aFile), robBlockNum(aBlockNum) {
  boBlockSize = aFile->fiBlockSize;
  boTemporary = aFile->IsTemporary();
  if (boTemporary) aBufferManager->bmTemporarySizes.fetch_or(std::uint8_t(1u << boBlockSize), std::memory_order_relaxed);
}

TnxReadOnlyBlock::~TnxReadOnlyBlock() = default;

void TnxReadOnlyBlock::Validate(PnxBlock aBlock) {
  if (robFile->fiHeaderAccessFactory) robFile->fiHeaderAccessFactory->ValidateBlock(aBlock, robBlockNum);
}

TnxEvictResult TnxReadOnlyBlock::CheckedEvict(bool) {
  if (Pins() > 0 || robLoadingNow || robWaiting > 0 ||
      robUnwritten.load(std::memory_order_acquire))
    return erNone;
  if (robFile->IsTemporary() || robNew) {
    // Not on disk: the image can only be parked.
    return Evict() ? erThis : erNone;
  }
  if (robTrans || robBlockListTail || robBlockNum == 0 || HasSnapShots()) {
    // The object stays (copies, snapshots or the file's block 0 refer to it); the
    // committed image is read again when needed.
    if (!boCacheBlock) return erNone;
    platform::TObject::free(ReleaseCacheBlock(true));
    return erThis;
  }
  platform::TObject::free(ReleaseCacheBlock(true));
  nxsrDropBlock(boBufferManager, this);
  return erThis;
}

bool TnxReadOnlyBlock::Busy() const { return Pins() > 0 || robLoadingNow || robWaiting > 0; }

void TnxReadOnlyBlock::CacheBlockNeeded() {
  // Another thread's load is waited for, never run twice at once.
  while (robLoadingNow) WaitForLoad();
  if (boCacheBlock || robNew) return;
  // Counted as a load (a miss), which also moves budget when it was a ghost.
  SetCacheBlock(platform::create<TnxCacheBlock>(robFile->fiBlockSize, robFile->fiTempStore, false, boBufferManager),
                true);
  robLoadingNow = true;
  try {
    TnxPadlockUnlockGuard unlocked(boBufferManager->Padlock());
    robFile->ReadBlock(this);
    // The file's name is built only for the error: it costs more than the
    // rest of a load from the system's cache.
    const TnxLSN lsn = nxBlockHeader(boCacheBlock->Block())->bchLSN;
    if (static_cast<std::uint64_t>(lsn) >= static_cast<std::uint64_t>(nxLSNLimit))
      nxCheckStoredLSN(lsn, robBlockNum, robFile->FileName());
  } catch (...) {
    // Nothing half-loaded stays: waiters wake up and the next request reads
    // again.
    SetCacheBlock(nullptr);
    EndLoad();
    throw;
  }
  robLastLSN = boCacheBlock ? nxBlockHeader(boCacheBlock->Block())->bchLSN : 0;
  EndLoad();
}

void TnxReadOnlyBlock::EndLoad() {
  robLoadingNow = false;
  if (!robLoading) return;
  InxManualEventRef event = std::move(robLoading);
  robLoading.reset();
  event->Signal();
}

void TnxReadOnlyBlock::WaitForLoad() {
  if (!robLoadingNow) return;
  // The loader signals the event under the padlock once it is back: made
  // here, under the padlock, it cannot miss it.
  if (!robLoading) robLoading = nxGetManualEvent();
  InxManualEventRef event = robLoading;
  // The pin keeps eviction away while the padlock is free; the count says
  // that somebody waits.
  Pin();
  ++robWaiting;
  {
    TnxPadlockUnlockGuard unlocked(boBufferManager->Padlock());
    event->WaitFor();
  }
  --robWaiting;
  const bool freed = UnpinLocked();
  nxAssert(!freed, "Block dropped while a thread waited for its load");
}

std::int32_t TnxReadOnlyBlock::Pins() const {
  std::int32_t pins = robRefCount.load(std::memory_order_acquire) & ~kOrphaned;
  if (boCacheBlock) pins += boCacheBlock->Pins();
  for (const TnxModifiedBlock* copy = robBlockListTail; copy; copy = copy->mbPrev)
    if (copy->boCacheBlock) pins += copy->boCacheBlock->Pins();
  for (const TnxBlockSnapShot* past = SnapShotBlockHead(); past; past = past->bssBlockNext)
    if (past->boCacheBlock) pins += past->boCacheBlock->Pins();
  return pins;
}

bool TnxReadOnlyBlock::UnpinLocked() {
  if (robRefCount.fetch_sub(1, std::memory_order_acq_rel) != (kOrphaned | 1)) return false;
  FreeIfOrphanDone();
  return true;
}

PnxBlock TnxReadOnlyBlock::Block(TnxBaseTransaction* aTrans, bool aMarkDirty, TnxReleaseMethod& aReleaseMethod) {
  PnxBlock image = nullptr;
  TnxCacheBlock* source = nullptr;  // the object of the image, none for the zero block
  const std::int32_t snapshot = aTrans && aTrans->IsSnapshot() ? aTrans->btSnapshotID : -1;
  // Every wait and load frees the padlock, and a commit in that window may
  // change which image aTrans must see: the choice is made again after it.
  while (!image) {
    if (aTrans && robTrans == aTrans) {
      image = robBlockListTail->mbGetBlock(aMarkDirty);
      source = robBlockListTail->boCacheBlock;
    } else if (snapshot >= 0 && robSnapShots && static_cast<std::size_t>(snapshot) < robSnapShots->links.size() &&
               robSnapShots->links[static_cast<std::size_t>(snapshot)]) {
      // The image this snapshot reader saw before later commits.
      TnxBlockSnapShot* past = robSnapShots->links[static_cast<std::size_t>(snapshot)]->bsslBlockSnapShot;
      image = past->Block();
      source = past->boCacheBlock;
    } else {
      if (snapshot >= 0 && !robFile->HasSnapShotFlag(snapshot)) {
        // The first look of this snapshot reader at the file.
        const auto bytes = static_cast<std::size_t>(snapshot) / 8 + 1;
        if (robFile->fiSnapShotFlags.size() < bytes) robFile->fiSnapShotFlags.resize(bytes, 0);
        platform::create<TnxFileSnapShotLink>(robFile, aTrans);
      }
      if (robLoadingNow) {
        WaitForLoad();
      } else if (boCacheBlock) {
        image = boCacheBlock->Block();
        source = boCacheBlock;
        CountAccess();
        robLastAccess = ++boBufferManager->bmAccessClock;
      } else if (robNew) {
        image = static_cast<PnxBlock>(const_cast<void*>(nxZeroBlock()));
      } else {
        CacheBlockNeeded();
      }
    }
  }
  if (source && image == source->cbBlock) {
    // One pin, on the image: while the block holds it, it keeps the block
    // from eviction (Pins); once retired, it keeps only the image.
    if (!source->cbPinBlock) source->cbPinBlock = this;
    nxAssert(source->cbPinBlock == this, "Image pinned on another block");
    source->cbPins.fetch_add(1, std::memory_order_acq_rel);
    aReleaseMethod = {&TnxReadOnlyBlock::ReleaseImage, source};
  } else {
    Pin();
    aReleaseMethod = ReleaseMethod();
  }
  return image;
}

void TnxReadOnlyBlock::Release(void* aObject, PnxBlock& aBlock) {
  aBlock = nullptr;
  auto* self = static_cast<TnxReadOnlyBlock*>(aObject);
  // A pin goes without the padlock: the decrement itself says whether this
  // was the last pin of an orphan, and nothing else of the block is touched
  // after it (an eviction may free an unpinned block at once).
  TnxBufferManager* manager = self->boBufferManager;
  if (self->robRefCount.fetch_sub(1, std::memory_order_acq_rel) != (kOrphaned | 1)) return;
  TnxPadlockGuard guard(manager->Padlock());
  self->FreeIfOrphanDone();
}

void TnxReadOnlyBlock::ReleaseImage(void* aObject, PnxBlock& aBlock) {
  aBlock = nullptr;
  auto* image = static_cast<TnxCacheBlock*>(aObject);
  // Read while the image is pinned: it may be freed once the pin is gone.
  TnxBufferManager* manager = image->cbManager;
  // As for the block: the decrement says whether this was the last pin of
  // a retired image, and nothing else of it is touched otherwise.
  if (image->cbPins.fetch_sub(1, std::memory_order_acq_rel) == (TnxCacheBlock::kRetired | 1)) {
    TnxPadlockGuard guard(manager->Padlock());
    platform::TObject::free(image);
  }
}

bool nxPinImageAgain(const TnxReleaseMethod& aMethod) {
  if (aMethod.Code != &TnxReadOnlyBlock::ReleaseImage) return false;
  // A pin held by the caller keeps the image (retired or not) from being
  // freed, and the block from eviction: one more changes neither.
  static_cast<TnxCacheBlock*>(aMethod.Object)->cbPins.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

void TnxReadOnlyBlock::FreeIfOrphanDone() {
  // The last release and the orphaning may race: one of them frees.
  if (!robFreeClaimed.exchange(true, std::memory_order_acq_rel)) platform::TObject::free(this);
}

void TnxReadOnlyBlock::UnlinkFromTransaction() {
  TnxBaseTransaction* trans = robTrans;
  if (!trans) return;
  if (robTransPrev)
    robTransPrev->robTransNext = robTransNext;
  else
    trans->btTransBlockListHead = robTransNext;
  if (robTransNext)
    robTransNext->robTransPrev = robTransPrev;
  else
    trans->btTransBlockListTail = robTransPrev;
  robTransNext = robTransPrev = nullptr;
  --trans->btBlockCount;
  robTrans = nullptr;
}

void TnxReadOnlyBlock::MakeDirty(TnxBaseTransaction* aTrans) {
  nxAssert(aTrans != nullptr, "Must have a transaction in order to modify a Block.");
  nxAssert(robTrans == nullptr || robTrans == aTrans, "Block is modified by another transaction");
  // Every writable image is handed out after this: a reader that kept an
  // image of the file pinned reads it again.
  robFile->fiChangeCount.fetch_add(1, std::memory_order_acq_rel);
  TnxBaseTransactionLevel* level = aTrans->btTransLevelsTail;
  nxAssert(level != nullptr, "Transaction without a level");
  if (robBlockListTail) {
    if (robBlockListTail->mbTransLevel->Level() < level->Level()) platform::create<TnxModifiedBlock>(this, level);
    return;
  }
  // The copy needs the committed image: load it before anything is linked
  // (loading releases the padlock).
  if (!robNew && !boCacheBlock) {
    TnxReleaseMethod release;
    PnxBlock image = Block(nullptr, false, release);
    nxReleaseBlock(release, image);
  }
  TnxBaseFile* file = robFile;
  if (file->fiTrans != aTrans) {
    nxAssert(file->fiTrans == nullptr, "File is modified by another transaction");
    file->fiTransLevel = level;
    file->fiTrans = aTrans;
    file->fiTransPrev = aTrans->btTransFileListTail;
    file->fiTransNext = nullptr;
    if (aTrans->btTransFileListTail)
      aTrans->btTransFileListTail->fiTransNext = file;
    else
      aTrans->btTransFileListHead = file;
    aTrans->btTransFileListTail = file;
    file->fiTransUsedBlocks = file->fiUsedBlocks;
  }
  TnxModifiedBlock* copy = platform::create<TnxModifiedBlock>(this, level);
  robTrans = aTrans;
  robTransPrev = aTrans->btTransBlockListTail;
  robTransNext = nullptr;
  if (aTrans->btTransBlockListTail)
    aTrans->btTransBlockListTail->robTransNext = this;
  else
    aTrans->btTransBlockListHead = this;
  aTrans->btTransBlockListTail = this;
  ++aTrans->btBlockCount;
  if (copy->boCacheBlock) nxBlockHeader(copy->boCacheBlock->Block())->bchLSN = aTrans->btLSN;
}

namespace {

// aImage becomes the committed image. The one it replaces is never written
// over: readers that pin it keep it, unchanged, until they release it.
void takeImage(TnxReadOnlyBlock& aBlock, TnxCacheBlock* aImage) {
  aBlock.SetCacheBlock(aImage);
  aBlock.boCacheBlock->cbWriteProtected = true;
}

}  // namespace

bool TnxReadOnlyBlock::Commit(bool aForce, bool aIsWTCommit) {
  nxAssert(robTrans != nullptr && robBlockListTail != nullptr, "Commit of a block that is not dirty");
  TnxModifiedBlock* newest = robBlockListTail;
  TnxBaseTransaction* trans = robTrans;
  if (!aForce && newest->mbTransLevel != trans->btTransLevelsTail) return false;
  if (newest->mbTransLevel->tlLevel > 0) {
    TnxBaseTransactionLevel* parent = newest->mbTransLevel->tlPrev;
    TnxModifiedBlock* older = newest->mbPrev;
    if (older && older->mbTransLevel == parent) {
      older->mbDiscarded = newest->mbDiscarded;
      older->SetCacheBlock(newest->ReleaseCacheBlock());
      robBlockListTail = older;
      platform::TObject::free(newest);
    } else {
      newest->DecreaseTransLevel();
    }
    return false;
  }
  // A reader may be filling the committed image from disk right now: that
  // load ends before the image is handed to snapshots or replaced.
  while (robLoadingNow) WaitForLoad();
  // The committed image about to be replaced stays for the snapshot
  // readers that need it.
  nxsrSnapShotBeforeCommit(this);
  const bool discarded = newest->mbDiscarded;
  const bool temporary = robFile->IsTemporary();
  if (aIsWTCommit && Pins() > 0) {
    if (discarded) {
      SetCacheBlock(nullptr);
      robNew = true;
    } else {
      if (newest->NeedsCheck()) Validate(newest->boCacheBlock->Block());
      takeImage(*this, platform::create<TnxCacheBlock>(*newest->boCacheBlock));
    }
    if (!temporary) robFile->WriteBlock(this);
  } else {
    // Validated before anything changes, so a refused image leaves the
    // block dirty and the transaction able to roll back.
    if (newest->NeedsCheck()) Validate(newest->boCacheBlock->Block());
    TnxCacheBlock* image = newest->ReleaseCacheBlock();
    if (discarded) {
      TnxCacheBlock::Dispose(image);
      // Readers still holding the old image keep it until they release.
      SetCacheBlock(nullptr);
      robNew = true;
    } else {
      takeImage(*this, image);
    }
    if (!temporary) robFile->WriteBlock(this);
    robBlockListTail = nullptr;
    platform::TObject::free(newest);
    UnlinkFromTransaction();
  }
  if (!discarded) robNew = false;
  // A parked image stays parked: the flush maps it back under the padlock
  // when it writes it.
  if (robBlockNum == 0 && boCacheBlock && !discarded) {
    robFile->fiUsedBlocks = nxsrUsedBlocksOf(robFile, boCacheBlock->Block());
    robLastLSN = nxBlockHeader(boCacheBlock->Block())->bchLSN;
  }
  return true;
}

void TnxReadOnlyBlock::Rollback() {
  if (robTrans) RollbackTransLevel(robTrans->btTransLevelsTail);
}

void TnxReadOnlyBlock::RollbackTransLevel(TnxBaseTransactionLevel* aLevel) {
  TnxModifiedBlock* newest = robBlockListTail;
  if (!newest || newest->mbTransLevel != aLevel) return;
  TnxBaseTransaction* trans = robTrans;
  robBlockListTail = newest->mbPrev;
  platform::TObject::free(newest);
  if (!robBlockListTail) {
    UnlinkFromTransaction();
    if (robNew && !HasSnapShots()) {  // snapshot readers still name the object
      nxsrDropBlock(boBufferManager, this);
      return;
    }
  }
  if (robBlockNum == 0 && robTrans == trans && trans) {
    TnxReleaseMethod release;
    PnxBlock image = Block(trans, false, release);
    robFile->fiTransUsedBlocks = nxsrUsedBlocksOf(robFile, image);
    nxReleaseBlock(release, image);
  }
}

void TnxReadOnlyBlock::RollbackUnwritten() {
  robUnwritten = false;
  if (robTrans || HasSnapShots()) {
    // Still owned (a write-through commit) or named by snapshot readers:
    // only the committed image goes (readers pinning it keep it).
    SetCacheBlock(nullptr);
    robNew = false;
    return;
  }
  nxsrDropBlock(boBufferManager, this);
}

void nxsrDropBlock(TnxBufferManager* aManager, TnxReadOnlyBlock* aBlock) {
  aManager->bmRemoveBlockFromFile(aBlock);
  if (aBlock->Pins() == 0 && !aBlock->robLoadingNow) {
    aBlock->robFreeClaimed.store(true);
    platform::TObject::free(aBlock);
    return;
  }
  // A release that drops the last pin after the mark frees the block; one
  // that dropped it before leaves it to this.
  if ((aBlock->robRefCount.fetch_or(TnxReadOnlyBlock::kOrphaned, std::memory_order_acq_rel) &
       ~TnxReadOnlyBlock::kOrphaned) == 0)
    aBlock->FreeIfOrphanDone();
}

// ---- Modified blocks ------------------------------------------------------------------

TnxModifiedBlock::TnxModifiedBlock(TnxReadOnlyBlock* aReadOnlyBlock, TnxBaseTransactionLevel* aTransLevel)
    : TnxBlockObject(aReadOnlyBlock->boBufferManager),
      mbReadOnlyBlock(aReadOnlyBlock),
      mbPrev(aReadOnlyBlock->robBlockListTail) {
  boBlockSize = aReadOnlyBlock->boBlockSize;
  boTemporary = aReadOnlyBlock->boTemporary;
  if (mbPrev) {
    mbDiscarded = mbPrev->mbDiscarded;
    if (!mbDiscarded) CopyFrom(*mbPrev);
  } else {
    mbDiscarded = aReadOnlyBlock->robNew;
    if (!mbDiscarded) {
      const TnxFileAttributes attrs = aReadOnlyBlock->robFile->fiAttributes;
      const bool moveOnly = attrs.contains(nxfaTransWriteThrough) && !attrs.contains(nxfaTemporary) &&
                            !attrs.contains(nxfaMemTable);
      if (moveOnly && aReadOnlyBlock->Pins() == 0)
        MoveFrom(*aReadOnlyBlock);
      else
        CopyFrom(*aReadOnlyBlock);
    }
  }
  if (boCacheBlock) boCacheBlock->cbWriteProtected = false;
  aReadOnlyBlock->robBlockListTail = this;
  LinkToLevel(aTransLevel);
}

TnxModifiedBlock::~TnxModifiedBlock() { UnlinkFromLevel(); }

TnxEvictResult TnxModifiedBlock::CheckedEvict(bool) {
  if (mbReadOnlyBlock->Pins() > 0) return erNone;
  if (!boCacheBlock || boCacheBlock->cbState != cbsMapped) return erNone;
  // Checked while still in memory, so that the commit's checks need not
  // read the parked image back.
  bool checked = false;
  if (!mbDiscarded) {
    try {
      mbReadOnlyBlock->Validate(boCacheBlock->Block());
      checked = true;
    } catch (const EnxBaseException&) {
      // Left to the commit, which refuses it.
    }
  }
  if (!Evict()) return erNone;
  boCacheBlock->cbChecked = checked;
  return erThis;
}

bool TnxModifiedBlock::Busy() const { return mbReadOnlyBlock->Pins() > 0; }

bool TnxModifiedBlock::NeedsCheck() const {
  return !mbDiscarded && boCacheBlock && !(boCacheBlock->cbState == cbsStored && boCacheBlock->cbChecked);
}

void TnxModifiedBlock::LinkToLevel(TnxBaseTransactionLevel* aLevel) {
  mbTransLevel = aLevel;
  mbTransLevelPrev = aLevel->tlModifiedBlocksTail;
  mbTransLevelNext = nullptr;
  if (aLevel->tlModifiedBlocksTail)
    aLevel->tlModifiedBlocksTail->mbTransLevelNext = this;
  else
    aLevel->tlModifiedBlocksHead = this;
  aLevel->tlModifiedBlocksTail = this;
  ++aLevel->tlBlockCount;
}

void TnxModifiedBlock::UnlinkFromLevel() {
  TnxBaseTransactionLevel* level = mbTransLevel;
  if (!level) return;
  if (mbTransLevelPrev)
    mbTransLevelPrev->mbTransLevelNext = mbTransLevelNext;
  else
    level->tlModifiedBlocksHead = mbTransLevelNext;
  if (mbTransLevelNext)
    mbTransLevelNext->mbTransLevelPrev = mbTransLevelPrev;
  else
    level->tlModifiedBlocksTail = mbTransLevelPrev;
  mbTransLevelPrev = mbTransLevelNext = nullptr;
  --level->tlBlockCount;
  mbTransLevel = nullptr;
}

PnxBlock TnxModifiedBlock::mbGetBlock(bool aMarkDirty) {
  if (mbDiscarded) {
    if (!aMarkDirty) return static_cast<PnxBlock>(const_cast<void*>(nxZeroBlock()));
    mbDiscarded = false;
    TnxBaseFile* file = mbReadOnlyBlock->robFile;
    SetCacheBlock(platform::create<TnxCacheBlock>(file->fiBlockSize, file->fiTempStore, true, boBufferManager));
    boCacheBlock->cbWriteProtected = false;
    if (TnxBaseTransaction* trans = mbReadOnlyBlock->robTrans)
      nxBlockHeader(boCacheBlock->Block())->bchLSN = trans->btLSN;
    return boCacheBlock->Block();
  }
  boCacheBlock->cbWriteProtected = false;
  PnxBlock image = boCacheBlock->Block();
  CountAccess();
  return image;
}

void TnxModifiedBlock::Discard() {
  if (mbDiscarded) return;
  mbDiscarded = true;
  if (mbReadOnlyBlock->robFile->IsTemporary() && mbReadOnlyBlock->Pins() == 0) SetCacheBlock(nullptr);
}

void TnxModifiedBlock::DecreaseTransLevel() {
  TnxBaseTransactionLevel* parent = mbTransLevel ? mbTransLevel->tlPrev : nullptr;
  nxAssert(parent != nullptr, "No parent transaction level");
  UnlinkFromLevel();
  LinkToLevel(parent);
}

// ---- Block access -----------------------------------------------------------------------

TnxBlockAccess::TnxBlockAccess(TnxBaseFile* aFile, TnxBlockAccess* aMain, const nxString& aBaseName,
                               std::int32_t aID)
    : baFile(aFile), baID(aID), baMain(aMain), baBaseName(aBaseName) {}

PnxBlock TnxBlockAccess::GetBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                                  TnxReleaseMethod& aReleaseMethod, std::int32_t aID) {
  return VerifiedBlock(baFile->fiBufMgr->GetBlock(baFile, aTrans, aBlockNumber, aMarkDirty, aReleaseMethod),
                       aBlockNumber, aReleaseMethod, aID);
}

PnxBlock TnxBlockAccess::GetUsedBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                                      TnxReleaseMethod& aReleaseMethod, std::int32_t aID) {
  return VerifiedBlock(baFile->fiBufMgr->GetUsedBlock(baFile, aTrans, aBlockNumber, aMarkDirty, aReleaseMethod),
                       aBlockNumber, aReleaseMethod, aID);
}

PnxBlock TnxBlockAccess::VerifiedBlock(PnxBlock aImage, TnxBlockNumber aBlockNumber, TnxReleaseMethod& aReleaseMethod,
                                       std::int32_t aID) {
  PnxBlock image = aImage;
  if (!image) return nullptr;
  try {
    baFile->fiHeaderAccessFactory->VerifyID(image, aBlockNumber, aID);
    // An engine's block is checked as a whole when read, so that a damaged
    // one fails here and not at the next commit.
    if (aID != 0) baFile->fiHeaderAccessFactory->ValidateBlock(image, aBlockNumber);
  } catch (...) {
    nxReleaseBlock(aReleaseMethod, image);
    throw;
  }
  return image;
}

void TnxBlockAccess::DirtyBlock(TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans, PnxBlock& aModifiableBlock) {
  baFile->fiBufMgr->DirtyBlock(baFile, aBlockNumber, aTrans, aModifiableBlock);
}

TnxBaseFileHeaderAccess* TnxBlockAccess::HeaderAccess(TnxBaseTransaction* aTrans, bool aMarkDirty) {
  return baFile->fiHeaderAccessFactory->CreateFileHeaderAccess(aTrans, aMarkDirty, this);
}

TnxBlockAccess::~TnxBlockAccess() {
  if (baKeptTrans) baKeptTrans->ForgetHeaderAccess(this);
  DropKeptHeader();
}

TnxBaseFileHeaderAccess* TnxBlockAccess::LeaseHeaderAccess(TnxBaseTransaction* aTrans, bool& aOwned) {
  aOwned = true;
  // Only the transaction holding the file reads or sets what is kept: the
  // file stays its own until it commits or rolls back, and it drops what it
  // keeps before either.
  if (aTrans && baKeptTrans == aTrans && baFile->fiTrans == aTrans) {
    aTrans->BeginHeaderChange();
    ++baKeptLeases;
    aOwned = false;
    return baKeptHeader;
  }
  TnxBaseFileHeaderAccess* access = HeaderAccess(aTrans, true);
  if (aTrans && !aTrans->IsSnapshot() && !baKeptTrans && baFile->fiTrans == aTrans && aTrans->KeepHeaderAccess(this)) {
    // Nothing was written since it was built: its own change ends without
    // touching the values searches keep; each lease begins and ends one.
    access->EndChange(false);
    baKeptHeader = access;
    baKeptTrans = aTrans;
    aTrans->BeginHeaderChange();
    ++baKeptLeases;
    aOwned = false;
  }
  return access;
}

void TnxBlockAccess::ReturnHeaderAccess(TnxBaseTransaction* aTrans, bool aSearched) {
  nxAssert(baKeptLeases > 0 && baKeptTrans == aTrans, "Header access handed back without a lease");
  --baKeptLeases;
  aTrans->EndHeaderChange(aSearched);
}

bool TnxBlockAccess::KeptForHolder(const TnxBaseTransaction* aTrans) const {
  return baKeptHeader && baFile->fiTrans == aTrans;
}

void TnxBlockAccess::KeepBlock(TnxBaseTransaction* aTrans, std::size_t aSlot, TnxBlockNumber aBlockNumber,
                               TnxPinnedBlock& aPin) {
  if (!aTrans || aTrans != baKeptTrans || !KeptForHolder(aTrans) || !aPin) return;
  KeptBlockSlot& kept = baKeptBlocks[aSlot];
  kept.kbBlock = nullptr;
  kept.kbPin = std::move(aPin);
  kept.kbBlock = kept.kbPin.Block();
  kept.kbNumber = aBlockNumber;
}

TnxPinnedBlock TnxBlockAccess::TakeKeptBlock(TnxBlockNumber aBlockNumber) {
  TnxPinnedBlock taken;
  for (KeptBlockSlot& kept : baKeptBlocks)
    if (kept.kbBlock && kept.kbNumber == aBlockNumber) {
      kept.kbBlock = nullptr;
      taken = std::move(kept.kbPin);
    }
  return taken;
}

bool TnxBlockAccess::HeaderBlockLevelAlive(const TnxBaseTransaction* aTrans) const {
  for (const TnxBaseTransactionLevel* level = aTrans ? aTrans->TransLevel() : nullptr; level; level = level->tlPrev)
    if (level->tlStartLSN == baHeaderBlockLevel) return true;
  return false;
}

void TnxBlockAccess::DropKeptBlocks() {
  for (KeptBlockSlot& kept : baKeptBlocks) {
    kept.kbBlock = nullptr;
    kept.kbPin.Release();
  }
}

void TnxBlockAccess::DropKeptHeader() {
  DropKeptBlocks();
  if (!baKeptHeader) return;
  nxAssert(baKeptLeases == 0, "Kept header access dropped while in use");
  baKeptTrans = nullptr;
  platform::TObject::free(std::exchange(baKeptHeader, nullptr));
}

TnxLeasedHeaderAccess::~TnxLeasedHeaderAccess() {
  if (lhaOwned)
    platform::TObject::free(lhaAccess);
  else
    lhaBlockAccess->ReturnHeaderAccess(lhaTrans, lhaSearched);
}

bool TnxBaseFile::BlockInUseLocked(TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans) const {
  if (aBlockNumber == 0) return false;
  if (aTrans && fiTrans == aTrans) return aBlockNumber < fiTransUsedBlocks;
  if (aTrans && aTrans->IsSnapshot()) {
    const auto id = static_cast<std::size_t>(aTrans->btSnapshotID);
    if (id < fiSnapShotLinks.size() && fiSnapShotLinks[id]) return aBlockNumber < fiSnapShotLinks[id]->fsslUsedBlocks;
  }
  return aBlockNumber < fiUsedBlocks;
}

std::uint32_t TnxBaseFile::UsedBlocksFor(TnxBaseTransaction* aTrans) const {
  // As ValidBlock: a file that aTrans holds keeps its own count until aTrans
  // commits or rolls back.
  if (aTrans && fiTrans == aTrans) return fiTransUsedBlocks;
  TnxPadlockGuard guard(fiBufMgr->Padlock());
  if (aTrans && aTrans->IsSnapshot()) {
    const auto id = static_cast<std::size_t>(aTrans->btSnapshotID);
    if (id < fiSnapShotLinks.size() && fiSnapShotLinks[id]) return fiSnapShotLinks[id]->fsslUsedBlocks;
  }
  return fiUsedBlocks;
}

bool TnxBlockAccess::ValidBlock(TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans) {
  if (aBlockNumber == 0) return false;
  // A file that aTrans holds stays its own, with its own count, until aTrans
  // itself commits or rolls back: no padlock needed (as UsedBlocksFor).
  if (aTrans && baFile->fiTrans == aTrans) return aBlockNumber < baFile->fiTransUsedBlocks;
  // Else the file's owner and its counts change with other threads' commits.
  TnxPadlockGuard guard(baFile->fiBufMgr->Padlock());
  return baFile->BlockInUseLocked(aBlockNumber, aTrans);
}

bool TnxBlockAccess::ValidBlock(TnxBlockNumber aBlockNumber, TnxBaseFileHeaderAccess* aHeaderAccess) {
  if (aBlockNumber == 0) return false;
  if (!aHeaderAccess) {
    TnxPadlockGuard guard(baFile->fiBufMgr->Padlock());
    return aBlockNumber < baFile->fiUsedBlocks;
  }
  return aBlockNumber < aHeaderAccess->UsedBlocks();
}

void TnxBlockAccess::ChangePassword(TnxBaseTransaction* aTrans, const nxString& aNewPassword) {
  if (baID != 0) throw EnxBaseFileException(nxErrNotSupported, u"ChangePassword is only allowed for the root table");
  if (!baFile->fiEncryptionEngine)
    throw EnxBaseFileException(nxErrNotSupported, u"ChangePassword is only supported for tables with an encryption engine");
  TnxOwned<TnxBaseFileHeaderAccess> access(HeaderAccess(aTrans, true));
  access->ChangePassword(aNewPassword);
}

TnxLSN TnxBlockAccess::baGetCurrentLSN(TnxBaseTransaction* aTrans) {
  if (aTrans) {
    TnxOwned<TnxBaseFileHeaderAccess> access(HeaderAccess(aTrans, false));
    return access->CurrentLSN();
  }
  TnxPadlockGuard guard(baFile->fiBufMgr->Padlock());
  return baFile->fiBlockZero ? baFile->fiBlockZero->robLastLSN : 0;
}

nxString TnxBlockAccess::fiName() const { return baFile->fiName; }
std::uint32_t TnxBlockAccess::fiBlockSizeBytes() const { return baFile->fiBlockSizeBytes; }

// ---- Buffer manager -----------------------------------------------------------------------

TnxBufferManager::TnxBufferManager(const nxString& aTempDir, bool aDefaultTempStore)
    : bmPadlock(platform::create<TnxPadlock>(true)), bmTempDir(aTempDir) {
  // Without settings a transaction larger than the cache parks its copies in
  // the registered storage, so memory follows the budget; the server engine
  // sets its configured size afterwards (0: none).
  const platform::ClassInfo* cls = aDefaultTempStore ? TnxBaseTempStorage::RegisteredClass() : nullptr;
  if (cls) {
    try {
      bmTempStore = TnxBaseTempStorage::CreateOf(*cls, aTempDir);
    } catch (const std::exception&) {
      bmTempStore = nullptr;  // no scratch file here: copies stay in memory
    }
  }
  if (!bmTempStore) bmTempStore = platform::create<TnxNullTempStorage>(aTempDir);
}

void TnxBufferManager::beforeDestruction() {
  nxAssert(bmInUseListHead == nullptr, "Blocks left in the buffer manager");
}

TnxBufferManager::~TnxBufferManager() {
  bmFreeScratchBlocks();
  bmFreeHeldImages();
  bmFreeSpareImages();
  platform::TObject::free(bmReplicationLog);
  platform::TObject::free(bmTempStore);
  platform::TObject::free(bmPadlock);
}

std::int32_t TnxBufferManager::InUseCount() {
  TnxPadlockGuard guard(*bmPadlock);
  std::int32_t n = 0;
  for (TnxReadOnlyBlock* b = bmInUseListHead; b; b = b->robInUseNext) ++n;
  return n;
}

TnxLSN TnxBufferManager::NextLSN() {
  TnxPadlockGuard guard(*bmPadlock);
  if (bmCurrentLSN >= nxLSNLimit - 1)
    throw EnxServerException(nxErrCorruptFile, u"The log sequence number has reached its limit");
  return ++bmCurrentLSN;
}

void TnxBufferManager::SetNextLSN(TnxLSN aValue) {
  if (aValue >= nxLSNLimit) throw EnxServerException(nxErrCorruptFile, u"The log sequence number has reached its limit");
  TnxPadlockGuard guard(*bmPadlock);
  if (aValue > bmCurrentLSN) bmCurrentLSN = aValue;
}

TnxLSN TnxBufferManager::CurrentLSN() {
  TnxPadlockGuard guard(*bmPadlock);
  return bmCurrentLSN;
}

std::int32_t TnxBufferManager::MaxRAM() {
  TnxPadlockGuard guard(*bmPadlock);
  return bmMaxRAM;
}


std::int64_t TnxBufferManager::TempStoreSize() {
  TnxPadlockGuard guard(*bmPadlock);
  return bmTempStore->Size() / 1048576;
}

void TnxBufferManager::SetTempStoreSize(std::int64_t aMegabytes) {
  TnxPadlockGuard guard(*bmPadlock);
  // Images refer to the storage they may be parked in.
  if (bmInUseListHead || bmTempStore->InUse() > 0)
    throw EnxServerException(nxErrNotSupported, u"The temporary storage cannot change while blocks are cached");
  platform::TObject::free(std::exchange(bmTempStore, nullptr));
  const platform::ClassInfo* cls = TnxBaseTempStorage::RegisteredClass();
  if (aMegabytes > 0 && cls) {
    try {
      bmTempStore = TnxBaseTempStorage::CreateOf(*cls, bmTempDir);
    } catch (...) {
      bmTempStore = platform::create<TnxNullTempStorage>(bmTempDir);
      throw;
    }
  } else {
    bmTempStore = platform::create<TnxNullTempStorage>(bmTempDir);
  }
}


TnxReadOnlyBlock* TnxBufferManager::bmFindBlockNoWait(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber) {
  if (aBlockNumber == 0) return aFile->fiBlockZero;
  TnxBlockContainer* c2 = aFile->fiBlocks[aBlockNumber >> 24];
  if (!c2) return nullptr;
  auto* c3 = static_cast<TnxBlockContainer*>(c2->bcBlocks[(aBlockNumber >> 16) & 255]);
  if (!c3) return nullptr;
  auto* leaf = static_cast<TnxBlockContainer*>(c3->bcBlocks[(aBlockNumber >> 8) & 255]);
  if (!leaf) return nullptr;
  return static_cast<TnxReadOnlyBlock*>(leaf->bcBlocks[aBlockNumber & 255]);
}

TnxReadOnlyBlock* TnxBufferManager::bmFindBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber) {
  for (;;) {
    TnxReadOnlyBlock* block = bmFindBlockNoWait(aFile, aBlockNumber);
    if (!block || !block->robLoadingNow) return block;
    // Another thread reads it: wait, then look again. The waiter's pin
    // keeps eviction from freeing the block while the padlock is free.
    block->WaitForLoad();
  }
}

TnxBlockContainer* TnxBaseFile::NewContainer() {
  auto* c = static_cast<TnxBlockContainer*>(nxsrContainerPool().Alloc());
  std::memset(c, 0, sizeof *c);
  c->bcNext = fiBlockContainerList;
  if (c->bcNext) c->bcNext->bcPrev = c;
  fiBlockContainerList = c;
  return c;
}

void TnxBaseFile::FreeContainer(TnxBlockContainer* aContainer) {
  if (aContainer->bcPrev)
    aContainer->bcPrev->bcNext = aContainer->bcNext;
  else
    fiBlockContainerList = aContainer->bcNext;
  if (aContainer->bcNext) aContainer->bcNext->bcPrev = aContainer->bcPrev;
  nxsrContainerPool().DisposeDirect(aContainer);
}

void TnxBufferManager::InsertIntoFile(TnxReadOnlyBlock* aBlock) {
  TnxBaseFile* file = aBlock->robFile;
  const TnxBlockNumber n = aBlock->robBlockNum;
  if (n == 0) {
    nxAssert(file->fiBlockZero == nullptr, "Block 0 is already cached");
    file->fiBlockZero = aBlock;
  } else {
    TnxBlockContainer*& c2 = file->fiBlocks[n >> 24];
    if (!c2) c2 = file->NewContainer();
    void*& e3 = c2->bcBlocks[(n >> 16) & 255];
    if (!e3) {
      e3 = file->NewContainer();
      ++c2->bcCount;
    }
    auto* c3 = static_cast<TnxBlockContainer*>(e3);
    void*& e4 = c3->bcBlocks[(n >> 8) & 255];
    if (!e4) {
      e4 = file->NewContainer();
      ++c3->bcCount;
    }
    auto* leaf = static_cast<TnxBlockContainer*>(e4);
    nxAssert(leaf->bcBlocks[n & 255] == nullptr, "Block is already cached");
    leaf->bcBlocks[n & 255] = aBlock;
    ++leaf->bcCount;
  }
  aBlock->robFilePrev = file->fiBlockListTail;
  aBlock->robFileNext = nullptr;
  if (file->fiBlockListTail)
    file->fiBlockListTail->robFileNext = aBlock;
  else
    file->fiBlockListHead = aBlock;
  file->fiBlockListTail = aBlock;
}

void TnxBufferManager::bmRemoveBlockFromFile(TnxReadOnlyBlock* aBlock) {
  TnxBaseFile* file = aBlock->robFile;
  const TnxBlockNumber n = aBlock->robBlockNum;
  if (n == 0) {
    if (file->fiBlockZero == aBlock) file->fiBlockZero = nullptr;
  } else if (TnxBlockContainer*& c2 = file->fiBlocks[n >> 24]) {
    auto* c3 = static_cast<TnxBlockContainer*>(c2->bcBlocks[(n >> 16) & 255]);
    auto* leaf = c3 ? static_cast<TnxBlockContainer*>(c3->bcBlocks[(n >> 8) & 255]) : nullptr;
    if (leaf && leaf->bcBlocks[n & 255] == aBlock) {
      leaf->bcBlocks[n & 255] = nullptr;
      if (--leaf->bcCount == 0) {
        file->FreeContainer(leaf);
        c3->bcBlocks[(n >> 8) & 255] = nullptr;
        if (--c3->bcCount == 0) {
          file->FreeContainer(c3);
          c2->bcBlocks[(n >> 16) & 255] = nullptr;
          if (--c2->bcCount == 0) {
            file->FreeContainer(c2);
            c2 = nullptr;
          }
        }
      }
    }
  }
  if (aBlock->robFilePrev)
    aBlock->robFilePrev->robFileNext = aBlock->robFileNext;
  else if (file->fiBlockListHead == aBlock)
    file->fiBlockListHead = aBlock->robFileNext;
  if (aBlock->robFileNext)
    aBlock->robFileNext->robFilePrev = aBlock->robFilePrev;
  else if (file->fiBlockListTail == aBlock)
    file->fiBlockListTail = aBlock->robFilePrev;
  aBlock->robFileNext = aBlock->robFilePrev = nullptr;
  if (aBlock->robInUsePrev)
    aBlock->robInUsePrev->robInUseNext = aBlock->robInUseNext;
  else if (bmInUseListHead == aBlock)
    bmInUseListHead = aBlock->robInUseNext;
  if (aBlock->robInUseNext)
    aBlock->robInUseNext->robInUsePrev = aBlock->robInUsePrev;
  else if (bmInUseListTail == aBlock)
    bmInUseListTail = aBlock->robInUsePrev;
  aBlock->robInUseNext = aBlock->robInUsePrev = nullptr;
}

void TnxBufferManager::bmFreeBlock(TnxReadOnlyBlock* aBlock) {
  bmRemoveBlockFromFile(aBlock);
  platform::TObject::free(aBlock);
}

TnxReadOnlyBlock* TnxBufferManager::bmCreateReadOnlyBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber,
                                                          bool aNew) {
  bmTrimOnFetch();
  auto* block = platform::create<TnxReadOnlyBlock>(this, aFile, aBlockNumber, aNew);
  block->robInUsePrev = bmInUseListTail;
  if (bmInUseListTail)
    bmInUseListTail->robInUseNext = block;
  else
    bmInUseListHead = block;
  bmInUseListTail = block;
  InsertIntoFile(block);
  return block;
}

TnxResult TnxBufferManager::AddFile(TnxBaseFile* aFile, TnxBaseTransaction* aTrans,
                                    const TnxUnicodeStrings& aPasswords, bool aMarkHeaderDirty,
                                    TnxReleaseMethod& aReleaseMethod, PnxBlock& aBlock, bool& aIsReadOnly) {
  aIsReadOnly = false;
  aReleaseMethod.Clear();
  aBlock = nullptr;
  TnxPadlockGuard guard(*bmPadlock);
  TnxHeadersChangedOnExit changed{*this};
  if (!aFile->fiTempStore) aFile->fiTempStore = bmTempStore;
  TnxResult result = 0;
  if (aFile->fiBlockZero) {
    if (aFile->fiEncryptionEngine) {
      result = aFile->fiEncryptionEngine->AuthenticatePassword(aPasswords);
      if (result == 10763) {
        aIsReadOnly = true;
        result = 0;
      }
    }
  } else if (aFile->IsTemporary()) {
    bmCreateReadOnlyBlock(aFile, 0, true);
  } else {
    result = aFile->ReadHeader(aPasswords, aIsReadOnly);
    if (result == 0) {
      TnxReadOnlyBlock* block = bmCreateReadOnlyBlock(aFile, 0, false);
      try {
        block->CacheBlockNeeded();
      } catch (...) {
        nxsrDropBlock(this, block);
        throw;
      }
    }
  }
  if (aFile->fiOpenMode == omReadOnly) aIsReadOnly = true;
  if (result != 0) return result;
  TnxReadOnlyBlock* zero = aFile->fiBlockZero;
  if (aMarkHeaderDirty) zero->MakeDirty(aTrans);
  aBlock = zero->Block(aTrans, aMarkHeaderDirty, aReleaseMethod);
  if (zero->boCacheBlock) {
    const TnxLSN lsn = nxBlockHeader(zero->boCacheBlock->Block())->bchLSN;
    if (lsn > bmCurrentLSN) bmCurrentLSN = lsn;
  }
  return 0;
}

void TnxBufferManager::RemoveFile(TnxBaseFile* aFile) {
  TnxPadlockGuard guard(*bmPadlock);
  // The header images they pin are freed below.
  if (TnxBaseTransaction* owner = aFile->fiTrans) owner->DropKeptHeaderAccesses();
  TnxHeadersChangedOnExit changed{*this};
  bmUndone();
  aFile->FreeSnapShotLinks();
  for (TnxReadOnlyBlock* block = aFile->fiBlockListHead; block;) {
    TnxReadOnlyBlock* next = block->robFileNext;
    while (block->robBlockListTail) {
      TnxModifiedBlock* copy = block->robBlockListTail;
      block->robBlockListTail = copy->mbPrev;
      platform::TObject::free(copy);
    }
    block->UnlinkFromTransaction();
    nxsrDropBlock(this, block);
    block = next;
  }
  aFile->fiBlockListHead = aFile->fiBlockListTail = nullptr;
  nxDetachFileFromTransaction(aFile);
  while (TnxBlockContainer* c = aFile->fiBlockContainerList) aFile->FreeContainer(c);
  for (auto& entry : aFile->fiBlocks) entry = nullptr;
  aFile->fiBlockZero = nullptr;
}

PnxBlock TnxBufferManager::GetBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                                    bool aMarkDirty, TnxReleaseMethod& aReleaseMethod) {
  TnxPadlockGuard guard(*bmPadlock);
  return bmGetBlock(aFile, aTrans, aBlockNumber, aMarkDirty, aReleaseMethod);
}

PnxBlock TnxBufferManager::GetUsedBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                                        bool aMarkDirty, TnxReleaseMethod& aReleaseMethod) {
  TnxPadlockGuard guard(*bmPadlock);
  if (!aFile->BlockInUseLocked(aBlockNumber, aTrans)) return nullptr;
  return bmGetBlock(aFile, aTrans, aBlockNumber, aMarkDirty, aReleaseMethod);
}

PnxBlock TnxBufferManager::bmGetBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                                      bool aMarkDirty, TnxReleaseMethod& aReleaseMethod) {
  if (aMarkDirty && nxIsMemoryEmergency()) bmRemoveExcessBlocks(true, nxGetForceAllocated());
  TnxReadOnlyBlock* block = bmFindBlock(aFile, aBlockNumber);
  if (!block) block = bmCreateReadOnlyBlock(aFile, aBlockNumber, aFile->IsTemporary());
  if (aMarkDirty) block->MakeDirty(aTrans);
  const bool noted = !aMarkDirty && !block->robNew && !block->boTemporary && aBlockNumber != 0;
  const bool loads = !block->boCacheBlock;
  PnxBlock image = block->Block(aTrans, aMarkDirty, aReleaseMethod);
  // A trim that fails (the temporary storage cannot take an image) fails
  // the call: the pin goes with it, or nothing would ever release it.
  try {
    if (noted && block->boCacheBlock) bmNoteFetch(block, loads);
    bmTrimOnFetch();
  } catch (...) {
    nxReleaseBlock(aReleaseMethod, image);
    throw;
  }
  return image;
}

void TnxBufferManager::bmNoteFetch(TnxReadOnlyBlock* aBlock, bool aLoaded) {
  // Blocks of a table's other kinds (index, memo) lie between its data
  // blocks: a walk steps over a few.
  constexpr std::int64_t kWalkStep = 8;
  // A run of fetches becomes the file's walk at this length, once the walk
  // stopped before it began: a few blocks next to each other, or an index
  // walk beside a record walk, do not restart it.
  constexpr std::uint32_t kWalkLength = 16;
  using Run = TnxBaseFile::TnxLoadRun;
  TnxBaseFile::TnxLoadWalk& walks = aBlock->robFile->fiLoadWalk;
  const TnxBlockNumber number = aBlock->robBlockNum;
  const std::uint64_t stamp = aBlock->robLastAccess;
  auto goesOn = [number](const Run& aRun, bool& aSame) {
    if (aRun.lastStamp == 0) return false;
    const std::int64_t step = std::abs(static_cast<std::int64_t>(number) - static_cast<std::int64_t>(aRun.last));
    aSame = step == 0;
    return step <= kWalkStep;
  };
  bool same = false;
  Run* run;
  if (goesOn(walks.walk, same)) {
    run = &walks.walk;
  } else if (goesOn(walks.next, same)) {
    run = &walks.next;
    if (!same && run->fetches + 1 >= kWalkLength && walks.walk.lastStamp < run->start) {
      walks.prevStart = walks.walk.start;
      walks.prevFetches = walks.walk.fetches;
      walks.walk = walks.next;
      walks.next = Run{};
      run = &walks.walk;
    }
  } else {
    walks.next = Run{number, stamp, stamp, 0, 0, 0};
    run = &walks.next;
  }
  if (same) {
    // The run's block again (its next record): still the run's own.
    run->lastStamp = stamp;
    if (run->victim == number && run->victimStamp != 0) run->victimStamp = stamp;
    return;
  }
  ++run->fetches;
  run->last = number;
  run->lastStamp = stamp;
  if (!aLoaded) return;
  // The run's last load (else the walk's) makes the room, once, when it is
  // there untouched, the file's walks are long enough to push out half the
  // cache, and the oldest image was used since the walk before began (a
  // table image's fetches are stamped; other kinds count as unused). A
  // short walk takes its room as any load does: a small table walked again
  // and again becomes resident.
  Run& from = run->victimStamp != 0 ? *run : walks.walk;
  const std::uint32_t longest = std::max({walks.walk.fetches, walks.prevFetches, run->fetches});
  const std::int64_t reach = std::int64_t{longest} * pagesOf(aBlock->boBlockSize);
  if (from.victimStamp != 0 && reach * 2 >= MappedTarget() && ResidentPages(cbsMapped) > MappedTarget()) {
    const std::uint64_t since = walks.prevStart != 0 ? walks.prevStart : walks.walk.start;
    const TnxBlockObject* oldest = bmBlockListHead[cbsMapped][0][1];
    if (oldest && &oldest->classInfo() == &TnxReadOnlyBlock::staticClassInfo() &&
        static_cast<const TnxReadOnlyBlock*>(oldest)->robLastAccess >= since) {
      TnxReadOnlyBlock* victim = bmFindBlockNoWait(aBlock->robFile, from.victim);
      if (victim && victim != aBlock && victim->boCacheBlock && victim->robLastAccess == from.victimStamp)
        victim->CheckedEvict(false);  // may free it
      from.victimStamp = 0;
    }
  }
  run->victim = number;
  run->victimStamp = stamp;
}

PnxBlock TnxBufferManager::AddBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                                    TnxReleaseMethod& aReleaseMethod, bool* aCleared) {
  TnxPadlockGuard guard(*bmPadlock);
  if (nxIsMemoryEmergency()) bmRemoveExcessBlocks(true, nxGetForceAllocated());
  TnxReadOnlyBlock* block = bmFindBlock(aFile, aBlockNumber);
  if (!block) block = bmCreateReadOnlyBlock(aFile, aBlockNumber, true);
  if (aTrans) {
    if (!aFile->fiTempStore) aFile->fiTempStore = bmTempStore;
    block->MakeDirty(aTrans);
  }
  // A discarded image of aTrans is made afresh, zeroed, by the writable
  // fetch below (mbGetBlock); any other keeps the bytes it holds.
  if (aCleared)
    *aCleared = aTrans && block->robTrans == aTrans && block->robBlockListTail &&
                block->robBlockListTail->mbDiscarded;
  return block->Block(aTrans, aTrans != nullptr, aReleaseMethod);
}

void TnxBufferManager::DirtyBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans,
                                  PnxBlock& aModifiableBlock) {
  TnxPadlockGuard guard(*bmPadlock);
  if (nxIsMemoryEmergency()) bmRemoveExcessBlocks(true, nxGetForceAllocated());
  TnxReadOnlyBlock* block = bmFindBlock(aFile, aBlockNumber);
  if (!block) return;
  block->MakeDirty(aTrans);
  TnxReleaseMethod release;
  PnxBlock image = block->Block(aTrans, true, release);
  aModifiableBlock = image;
  nxReleaseBlock(release, image);
}

void TnxBufferManager::DiscardBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans) {
  TnxPadlockGuard guard(*bmPadlock);
  TnxReadOnlyBlock* block = bmFindBlock(aFile, aBlockNumber);
  if (!block) return;
  block->MakeDirty(aTrans);
  block->robBlockListTail->Discard();
}

TnxUseCount gBufferManagerStarts{0};

void nxsrBufferManagerInitialize() {
  TnxCountedStart started(gBufferManagerStarts);
  if (!started) return;
  (void)nxsrContainerPool();
}
