// The block objects of the buffer manager. A TnxCacheBlock holds one image,
// mapped or parked in the temporary storage; every block object owns one and
// sits in one of the manager's resident lists. A TnxReadOnlyBlock is one
// block of one file: its committed image and the chain of per-level private
// copies (TnxModifiedBlock); a TnxScratchBlock is an engine's evictable work
// area. Snapshot transactions read past committed images kept for them
// (TnxBlockSnapShot, tied to them by TnxBlockSnapShotLink).
// Thread safety: the manager's padlock guards every block object; pins are
// atomics.
// Part of the buffer manager module: include nxsrBufferManager.h, not this header.
#pragma once

#include "nxsrBufferManagerPins.h"

// ---- Cache blocks and block objects -------------------------------------------

enum TnxCacheBlockState : std::uint8_t { cbsStored, cbsAllocated, cbsMapped };
enum TnxEvictResult : std::uint8_t { erNone, erThis, erMany };
enum TnxWasBulkLoaded : std::uint8_t { wblNo, wblYes, wblYesTrigger };

// One block image in memory, or parked in the temporary storage (stored):
// Block() maps a stored image back. The mapped images of a manager are
// counted in its page counter (4 KB pages).
class TnxCacheBlock : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // A mapped image of the size class; zero-filled when asked.
  // With aManager its block is counted as the manager's image memory.
  // REQUIRES: the padlock with aManager (the aSource's manager for a copy).
  TnxCacheBlock(TnxBlockSizeAll aSize, TnxBaseTempStorage* aTempStore, bool aZero,
                TnxBufferManager* aManager = nullptr);
  // A mapped copy of aSource.
  explicit TnxCacheBlock(TnxCacheBlock& aSource);
  ~TnxCacheBlock() override;

  // The image, mapped back first when stored. REQUIRES: the padlock when
  // the image may be stored.
  PnxBlock Block() {
    if (cbState != cbsMapped) MapBack();
    return cbBlock;
  }
  std::uint32_t Bytes() const { return nxBlockBytes(cbSize); }
  // A mapped image goes to the temporary storage when it has room for it.
  bool Evict();
  // Counts the mapped image with aManager (moving it from the previous
  // one's count); the manager is also the one a reader's pin reaches.
  void SetManager(TnxBufferManager* aManager);
  // Frees aImage, or retires it while readers pin it. REQUIRES: the padlock
  // when it may be pinned.
  static void Dispose(TnxCacheBlock* aImage);

  // The fields are packed into 64 bytes, the memory manager's item size:
  // a large transaction keeps one such object per parked block.
  TnxBaseTempStorage* cbTempStore;
  union {
    TnxMapableBlockHandle cbHandle = 0;  // mapped
    std::int32_t cbTempNum;              // stored: the slot in the temporary storage
  };
  PnxBlock cbBlock = nullptr;
  // Counts the mapped pages; set once, before the first pin.
  TnxBufferManager* cbManager = nullptr;
  // The object that owns the image: refiled when the image is mapped back.
  TnxBlockObject* cbOwner = nullptr;
  // Set once, before the first pin. A reader's pin is on the image alone:
  // its release reaches the manager, never the block, which may be gone.
  TnxReadOnlyBlock* cbPinBlock = nullptr;
  TnxBlockSizeAll cbSize;
  TnxCacheBlockState cbState = cbsStored;
  bool cbWriteProtected = false;  // a flag only: no memory protection
  // A stored transaction copy that passed the block check before it was
  // parked; it cannot change until it is mapped back, so a commit need not
  // read it back to check it again.
  bool cbChecked = false;
  // Readers' pins on this image; while its owner holds it, they count as
  // pins of cbPinBlock (see TnxReadOnlyBlock::Pins). An image that
  // leaves its owner while pinned is retired, not freed or overwritten:
  // its last release frees it, so a reader never sees it change.
  // The retired mark is a bit of the same word, so that a release learns
  // from its own decrement whether it frees the image, without the padlock.
  std::atomic<std::int32_t> cbPins{0};
  static constexpr std::int32_t kRetired = 1 << 30;
  std::int32_t Pins() const { return cbPins.load(std::memory_order_acquire) & ~kRetired; }

 private:
  void MapBack();
};

// Base of every object that owns a cache block. Every object with a mapped
// image sits in one resident list of the manager (recency, or frequency once
// its hit counter reached the ceiling); an object whose image went down
// after hits is tracked as a ghost of the state it left, and its return
// moves budget towards the list it comes back to.
class TnxBlockObject : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBlockObject(TnxBufferManager* aBufferManager) : boBufferManager(aBufferManager) {}
  ~TnxBlockObject() override;

  virtual void Validate(PnxBlock aBlock);
  virtual TnxEvictResult CheckedEvict(bool aForce) = 0;
  virtual void CacheBlockNeeded();
  // Held in use now (pinned, locked or loading): it may go once released.
  // REQUIRES: the padlock.
  virtual bool Busy() const = 0;

  // Frees the own image and takes aCacheBlock; the lists are updated
  // (counted as an access or eviction when aCountIt).
  void SetCacheBlock(TnxCacheBlock* aCacheBlock, bool aCountIt = false);
  // Detaches and answers the image.
  TnxCacheBlock* ReleaseCacheBlock(bool aCountIt = false);
  // The own image becomes a copy of aSource's (loaded first when needed).
  void CopyFrom(TnxBlockObject& aSource);
  // Takes over aSource's image.
  void MoveFrom(TnxBlockObject& aSource);
  // Parks the image in the temporary storage when it has room.
  bool Evict();
  // Counts an access: the object moves to the newest end of its list.
  void CountAccess() { UpdateBlockList(true); }
  // Files the object in the lists of its image's state. REQUIRES: the padlock.
  void UpdateBlockList(bool aCountIt);

  // The hit counter of a state: images are either mapped or parked, so
  // only those two count.
  std::uint32_t& HitCount(TnxCacheBlockState aState) { return boBlockCacheHit[aState == cbsMapped]; }

  TnxBufferManager* boBufferManager;
  TnxCacheBlock* boCacheBlock = nullptr;
  // Links in the one list the object is in: the mapped images' resident
  // list or their ghost list (a parked image is in none). Kept to one pair:
  // a parked transaction's objects are many, and each is an item of memory.
  TnxBlockObject* boBlockNext = nullptr;
  TnxBlockObject* boBlockPrev = nullptr;
  std::uint32_t boBlockCacheHit[2] = {};
  std::uint8_t boBlockTracked = 0;      // bit per state: a ghost there
  std::uint8_t boBlockTrackedFreq = 0;  // bit per state: in the frequency ghost list
  TnxCacheBlockState boBlockState = cbsStored;  // the resident list (stored: none)
  bool boBlockFreqUse = false;
  TnxWasBulkLoaded boWasBulkLoaded = wblNo;
  TnxBlockSizeAll boBlockSize = nxbs4k;
  // An image of a temporary table's block (a result or grouping table, or
  // a transaction's copy of one) or a scratch block: filed in the
  // manager's temporary list, under its own budget, never in the lists of
  // the tables' images.
  bool boTemporary = false;
  // (One byte of tail padding follows: subclasses put their flags there.)

 private:
  void UnlinkFromLists();
  void UpdateTemporaryList(bool aCountIt);
};

// The manager's object for one block of one file.
class TnxReadOnlyBlock : public TnxBlockObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxReadOnlyBlock(TnxBufferManager* aBufferManager, TnxBaseFile* aFile, TnxBlockNumber aBlockNum, bool aNew);
  ~TnxReadOnlyBlock() override;

  void Validate(PnxBlock aBlock) override;
  TnxEvictResult CheckedEvict(bool aForce) override;
  bool Busy() const override;
  // Loads the committed image from the file when it is not there; first
  // waits for a load another thread runs, so that an image present is
  // complete on return. REQUIRES: the padlock, held once.
  void CacheBlockNeeded() override;

  // The image as aTrans sees it, pinned. REQUIRES: the padlock.
  PnxBlock Block(TnxBaseTransaction* aTrans, bool aMarkDirty, TnxReleaseMethod& aReleaseMethod);
  // The release method of a pin without an image of its own (the shared
  // all-zero block, a wait, a write).
  static void Release(void* aObject, PnxBlock& aBlock);
  // The release method of a pinned image: aObject is its TnxCacheBlock.
  static void ReleaseImage(void* aObject, PnxBlock& aBlock);
  TnxReleaseMethod ReleaseMethod() { return {&TnxReadOnlyBlock::Release, this}; }
  void Pin() { robRefCount.fetch_add(1, std::memory_order_acq_rel); }
  // The pins on the block (the orphan mark left out) and on every image it
  // holds: a handed-out image is pinned on the image only, and the block
  // counts as pinned while it holds that image. REQUIRES: the padlock.
  std::int32_t Pins() const;
  // Drops one pin; the last one frees an orphan. Answers whether the block
  // was freed. REQUIRES: the padlock.
  bool UnpinLocked();
  // Waits for another thread's load of the block, pinned so that no
  // eviction frees it meanwhile. REQUIRES: the padlock, held once.
  void WaitForLoad();
  // Ends a load: wakes the threads that wait for it. REQUIRES: the padlock.
  void EndLoad();

  void MakeDirty(TnxBaseTransaction* aTrans);
  bool Commit(bool aForce, bool aIsWTCommit);
  void Rollback();
  void RollbackTransLevel(TnxBaseTransactionLevel* aLevel);
  // A queued write that will not happen: the committed image is dropped so
  // that the block is read from disk again.
  void RollbackUnwritten();
  bool IsDirty() const { return robTrans != nullptr; }
  bool HasImage() const { return boCacheBlock != nullptr; }

  // (First: these fill the tail padding of the base.)
  bool robNew;
  // Cleared by the flush outside the padlock once the image is on disk.
  std::atomic<bool> robUnwritten{false};
  // A thread reads the block from disk (the padlock is free meanwhile).
  bool robLoadingNow = false;
  TnxBaseFile* robFile;
  TnxReadOnlyBlock* robFileNext = nullptr;
  TnxReadOnlyBlock* robFilePrev = nullptr;
  TnxBlockNumber robBlockNum;
  std::int32_t robWaiting = 0;  // threads waiting for the load
  TnxLSN robLastLSN = 0;
  // Pins other than images' (the shared zero block, a wait), and the orphan
  // mark as a bit of the same word: a release learns
  // from its own decrement whether it frees the block, and touches nothing
  // of it otherwise (an eviction may free an unpinned block at once).
  std::atomic<std::int32_t> robRefCount{0};
  static constexpr std::int32_t kOrphaned = 1 << 30;
  std::uint32_t robSnapShotCounter = 0;  // the file's counter when last snapshotted
  // The manager's access clock at the block's last read fetch.
  std::uint64_t robLastAccess = 0;
  // The event the load signals, made by the first thread that waits for it:
  // a load nobody waits for makes none.
  InxManualEventRef robLoading;
  TnxReadOnlyBlock* robInUseNext = nullptr;
  TnxReadOnlyBlock* robInUsePrev = nullptr;
  TnxBaseTransaction* robTrans = nullptr;
  TnxReadOnlyBlock* robTransNext = nullptr;
  TnxReadOnlyBlock* robTransPrev = nullptr;
  TnxModifiedBlock* robBlockListTail = nullptr;
  // Snapshot images of the block and the links of snapshot transactions
  // to them (by snapshot ID); made with the first snapshot, as few blocks
  // ever have one.
  struct SnapShots {
    std::vector<TnxBlockSnapShotLink*> links;
    TnxBlockSnapShotLink* linkHead = nullptr;
    TnxBlockSnapShotLink* linkTail = nullptr;
    TnxBlockSnapShot* blockHead = nullptr;
    TnxBlockSnapShot* blockTail = nullptr;
  };
  std::unique_ptr<SnapShots> robSnapShots;
  SnapShots& SnapShotsMade() {
    if (!robSnapShots) robSnapShots = std::make_unique<SnapShots>();
    return *robSnapShots;
  }
  TnxBlockSnapShotLink* SnapShotLinkHead() const { return robSnapShots ? robSnapShots->linkHead : nullptr; }
  TnxBlockSnapShot* SnapShotBlockHead() const { return robSnapShots ? robSnapShots->blockHead : nullptr; }
  TnxBlockSnapShot* SnapShotBlockTail() const { return robSnapShots ? robSnapShots->blockTail : nullptr; }
  bool HasSnapShots() const { return robSnapShots && (robSnapShots->linkHead || robSnapShots->blockHead); }
  // Frees every link to the block's snapshots (and so the snapshots).
  // REQUIRES: the padlock.
  void FreeSnapShots();
  // Unlinked from its file while pinned (kOrphaned): freed by its last release.
  std::atomic<bool> robFreeClaimed{false};

  // Frees an orphan once (its last release and the orphaning may race).
  void FreeIfOrphanDone();

 private:
  friend class TnxBufferManager;
  void UnlinkFromTransaction();
};

// One transaction level's private copy of one block.
class TnxModifiedBlock : public TnxBlockObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxModifiedBlock(TnxReadOnlyBlock* aReadOnlyBlock, TnxBaseTransactionLevel* aTransLevel);
  ~TnxModifiedBlock() override;

  // Checks the image before parking it (see cbChecked).
  TnxEvictResult CheckedEvict(bool aForce) override;
  bool Busy() const override;
  // The image must be checked before it is committed: it is neither
  // discarded nor parked after a passed check.
  bool NeedsCheck() const;
  PnxBlock mbGetBlock(bool aMarkDirty);
  void Discard();
  void DecreaseTransLevel();

  bool mbDiscarded = false;  // first: it fills the tail padding of the base
  TnxModifiedBlock* mbTransLevelPrev = nullptr;
  TnxModifiedBlock* mbTransLevelNext = nullptr;
  TnxReadOnlyBlock* mbReadOnlyBlock;
  TnxModifiedBlock* mbPrev;
  TnxBaseTransactionLevel* mbTransLevel = nullptr;

 private:
  void LinkToLevel(TnxBaseTransactionLevel* aLevel);
  void UnlinkFromLevel();
};

// An evictable private work area of an engine, named by a handle (slot and
// generation of the manager's handle table), never by its address.
class TnxScratchBlock : public TnxBlockObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxScratchBlock(TnxBufferManager* aBufferManager, TnxBlockSizeAll aSize);
  TnxEvictResult CheckedEvict(bool aForce) override;
  bool Busy() const override;

  std::int32_t sbRefCount = 0;
};
using TnxScratchBlockHandle = std::uint32_t;

// ---- Snapshots ----------------------------------------------------------------------

// One snapshot transaction's view of one file: made when the transaction
// first reads the file (or a commit over several files needs it).
class TnxFileSnapShotLink : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: the padlock; the file has no link for the transaction's ID.
  TnxFileSnapShotLink(TnxBaseFile* aFile, TnxBaseTransaction* aTrans);
  ~TnxFileSnapShotLink() override;

  TnxBaseFile* fsslFile;
  TnxFileSnapShotLink* fsslFilePrev = nullptr;
  TnxFileSnapShotLink* fsslFileNext = nullptr;
  std::uint32_t fsslFileCounter = 0;
  std::uint32_t fsslUsedBlocks = 0;
  TnxBaseTransaction* fsslTrans;
  TnxFileSnapShotLink* fsslTransPrev = nullptr;
  TnxFileSnapShotLink* fsslTransNext = nullptr;
};

// A past committed image of a block, kept while a snapshot transaction
// links to it.
class TnxBlockSnapShot : public TnxBlockObject {
  PL_CLASS_INFO_DECL()
 public:
  // Takes over the block's committed image (loaded first when needed).
  explicit TnxBlockSnapShot(TnxReadOnlyBlock* aBlock);
  ~TnxBlockSnapShot() override;
  TnxEvictResult CheckedEvict(bool aForce) override;
  bool Busy() const override;
  // The image, counting an access.
  PnxBlock Block();

  std::int32_t bssLinkRefCount = 0;
  TnxReadOnlyBlock* bssReadOnlyBlock;
  TnxBlockSnapShot* bssBlockNext = nullptr;
  TnxBlockSnapShot* bssBlockPrev = nullptr;
};

// Ties one snapshot transaction to one block snapshot.
class TnxBlockSnapShotLink : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxBlockSnapShotLink(TnxBlockSnapShot* aBlockSnapShot, TnxBaseTransaction* aSnapShotTrans);
  // Releases the snapshot (freed with its last link).
  ~TnxBlockSnapShotLink() override;

  TnxBlockSnapShot* bsslBlockSnapShot;
  TnxReadOnlyBlock* bsslBlock;
  TnxBlockSnapShotLink* bsslBlockPrev = nullptr;
  TnxBlockSnapShotLink* bsslBlockNext = nullptr;
  TnxBaseTransaction* bsslTrans;
  TnxBlockSnapShotLink* bsslTransPrev = nullptr;
  TnxBlockSnapShotLink* bsslTransNext = nullptr;
};
