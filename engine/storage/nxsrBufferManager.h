// The buffer manager, block handles, nested transactions with their block
// copies and commit, the table file base with its header-format registry.
//
// Every storage engine reads and changes table files block by block through
// one TnxBufferManager: it keeps one TnxReadOnlyBlock per block anybody has
// touched (the committed image plus a chain of per-level private copies,
// TnxModifiedBlock), hands out pinned images with a release method, and runs
// transactions: a nested commit folds a level's copies into the level below,
// a top-level commit writes the journal first, makes the newest copies the
// committed images, stamps block 0 of every touched file with the
// transaction's LSN and queues the changed blocks with the file, which writes
// them in a safe order (new blocks first, block 0 last) when the flush list
// is flushed. A failed flush sets the process-wide fatal-error latch; from
// then on every top-level commit and every flush refuses with 15443, the
// images it did not write stay in memory and its files do not open again.
//
// Thread safety: the manager's padlock (re-entrant) guards every block
// object, the per-file lookup structures, the transactions' block and file
// lists and the levels' copies. It is released only while one block is read
// from disk (other threads wanting that block wait on its loading event),
// around a wait for such a load, and while a flush list writes. Pins, the
// read/write statistics and the latch are atomics: releasing a pin needs no
// lock. One transaction is driven by one thread at a time.
// Ownership: the manager owns its temporary storage; a file owns its
// encryption engine and header access factory; a transaction owns its levels'
// copies and its journal until a commit hands the journal to the flush list.
// Every image handed out stays valid until its release method is called.
// Cache: the mapped images count against the budget (MaxRAM) in recency and
// frequency lists whose budgets adapt; the trim drops the oldest clean
// committed images (read again when needed) and parks transaction copies and
// other images that cannot be read again in the temporary storage when it
// has room. Snapshot transactions read past committed images that commits
// keep for them as block snapshots.
//
// The module's public header: other modules include this one only. Its
// declarations stand by concept in headers it includes, each on the one
// before: nxsrBufferManagerTypes.h (names declared ahead, exceptions),
// nxsrBufferManagerPins.h (pins and their release), nxsrBufferManagerBlocks.h
// (block objects, snapshots), nxsrBufferManagerTransaction.h (transactions,
// journal and flush list), nxsrBufferManagerHeaders.h (header formats),
// nxsrBufferManagerFile.h (files and block accesses); this one holds the
// manager. What only the module's own files use is in nxsrBufferManagerInt.h.
#pragma once

#include "nxsrBufferManagerFile.h"

// ---- The buffer manager --------------------------------------------------------------

class TnxBufferManager : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // Without aDefaultTempStore the manager starts with no temporary storage,
  // for a caller that sets its own size at once (no scratch file is made).
  explicit TnxBufferManager(const nxString& aTempDir, bool aDefaultTempStore = true);
  ~TnxBufferManager() override;
  // Asserts that every file was removed.
  void beforeDestruction() override;

  void Lock() { bmPadlock->Lock(); }
  void Unlock() { bmPadlock->Unlock(); }
  bool TryLock() { return bmPadlock->TryLock(); }
  TnxPadlock& Padlock() { return *bmPadlock; }

  TnxResult AddFile(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, const TnxUnicodeStrings& aPasswords,
                    bool aMarkHeaderDirty, TnxReleaseMethod& aReleaseMethod, PnxBlock& aBlock, bool& aIsReadOnly);
  void RemoveFile(TnxBaseFile* aFile);
  PnxBlock GetBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                    TnxReleaseMethod& aReleaseMethod);
  // GetBlock when aBlockNumber lies within the file as aTrans sees it (the
  // bound of TnxBlockAccess::ValidBlock, read under the same padlock), else
  // nil with nothing pinned.
  PnxBlock GetUsedBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                        TnxReleaseMethod& aReleaseMethod);
  // With aCleared: set to whether the writable image handed out was made
  // zero from byte 16 on (a block new to the cache), not one it already held.
  PnxBlock AddBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                    TnxReleaseMethod& aReleaseMethod, bool* aCleared = nullptr);
  void DirtyBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans,
                  PnxBlock& aModifiableBlock);
  void DiscardBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans);

  // Changes with every commit, rollback, file added or removed: header
  // values a transaction kept at another epoch may be out of date.
  std::uint64_t HeaderEpoch() const { return bmHeaderEpoch.load(std::memory_order_acquire); }
  // Changes with every rollback (of a level too) and file removed: block
  // contents a transaction saw at another epoch may have gone back.
  std::uint64_t UndoEpoch() const { return bmUndoEpoch.load(std::memory_order_acquire); }

  // A top-level commit refuses with 15443 once the fatal-error latch is set,
  // before anything is journaled or committed.
  void CommitTransaction(TnxBaseTransaction* aTrans, TnxFlushList* aFlushList, bool aIsWTCommit);
  void RollbackTransaction(TnxBaseTransaction* aTrans);
  void RollbackTransactionLevel(TnxBaseTransactionLevel* aTransLevel);

  // Refuses (8962) to reach nxLSNLimit: journals are named and ordered by LSN.
  TnxLSN NextLSN();
  // Raises the current LSN to aValue; never lowers it; 8962 for an LSN at or
  // above nxLSNLimit.
  void SetNextLSN(TnxLSN aValue);
  TnxLSN CurrentLSN();

  std::int32_t MaxRAM();
  // The cache budget in MB: at most 1536 and 80 % of the machine's memory.
  void SetMaxRAM(std::int32_t aValue);
  // Bytes the SQL engine may still use: the smaller of free virtual and
  // physical memory less the unused cache budget and a reserve; never below 0.
  std::int64_t AvailableRAM();
  // Page budget of the mapped recency (or frequency) list; the two move
  // with the ghost hits, their sum stays.
  std::int32_t MaxPages(bool aFrequency = false) const { return bmMaxPages[cbsMapped][aFrequency]; }
  std::int64_t MappedBudget() const { return std::int64_t{bmMaxPages[cbsMapped][0]} + bmMaxPages[cbsMapped][1]; }
  // Pages of one list: [state][frequency][resident, else ghost].
  std::int64_t ListPages(TnxCacheBlockState aState, bool aFrequency, bool aResident) const {
    return bmBlockListCount[aState][aFrequency][aResident];
  }
  std::int64_t ResidentPages(TnxCacheBlockState aState) const {
    return bmBlockListCount[aState][0][1] + bmBlockListCount[aState][1][1];
  }
  // Mapped pages of all images now.
  std::int64_t MappedPages() const { return bmMappedPages.load(std::memory_order_relaxed); }
  // Mapped pages of temporary tables' images (their own list and budget).
  std::int64_t TemporaryPages() const { return bmTempListPages.load(std::memory_order_relaxed); }
  // The budget of the temporary list, half the tables' own beside it:
  // results and grouping tables that fit in it stay in memory without
  // pushing the tables' images out; beyond it the oldest are parked.
  std::int64_t TemporaryBudget() const { return MappedBudget() / 2; }
  // Mapped pages of images other than temporary ones: what the budget of
  // the tables' images bounds.
  std::int64_t TableMappedPages() const { return MappedPages() - TemporaryPages(); }
  // The most mapped pages since the last reset (or the manager's start).
  std::int64_t PeakMappedPages() const { return bmPeakMappedPages.load(std::memory_order_relaxed); }
  void ResetPeakMappedPages() { bmPeakMappedPages.store(MappedPages(), std::memory_order_relaxed); }
  // Images parked in the temporary storage now.
  std::int64_t ParkedImages() const { return bmParkedImages.load(std::memory_order_relaxed); }
  // The pages mapped images may take: the budget less what the block
  // objects of parked images take (they stay in memory), so that memory
  // follows the budget however large a transaction grows; never below a
  // quarter of it. Through a commit's flush the objects of the images it
  // parked count until their memory went back to the system. Temporary
  // images beyond their own budget that could not be parked (in use, or no
  // room to park them) take their room from the tables' images too.
  std::int64_t MappedTarget() const {
    const std::int64_t budget = MappedBudget();
    const std::int64_t parked =
        std::max(bmParkedImages.load(std::memory_order_relaxed), bmParkedAtCommit.load(std::memory_order_relaxed));
    const std::int64_t excess = std::max<std::int64_t>(0, TemporaryPages() - TemporaryBudget());
    return std::max(budget - parked * kParkedImageBytes / 4096 - excess, budget / 4);
  }
  // Memory per parked image: its block, its copy and its image object.
  static constexpr std::int64_t kParkedImageBytes = 192 + 96 + 64;

  // Scratch blocks: evictable while unlocked; a lookup asserts a live handle.
  TnxScratchBlockHandle CreateScratchBlock(TnxBlockSizeAll aSize);
  void* LockScratchBlock(TnxScratchBlockHandle aHandle);
  void UnlockScratchBlock(TnxScratchBlockHandle aHandle, void* aPointer);
  void FreeScratchBlock(TnxScratchBlockHandle aHandle);
  std::int64_t TempStoreSize();
  void SetTempStoreSize(std::int64_t aMegabytes);
  TnxBaseTempStorage* TempStore() const { return bmTempStore; }
  void GetStatsCaptions(platform::TStringList& aList);
  void GetStatsValues(platform::TStringList& aList);
  static void GetStatsValuesStatic(platform::TStringList& aList);

  // The cache trim: drops or parks the oldest images while the mapped
  // pages exceed the budget. An unforced pass stops after 150 ms of
  // evictions; each pass goes on where the last one left its lists, and one
  // that walked them from their heads and freed nothing keeps unforced
  // passes from walking them again for 1000 ms.
  // REQUIRES: the padlock.
  void bmRemoveExcessBlocks(bool aForceMapped, bool aForceAllocated);
  // The trim of a block fetch, forced in a memory emergency. Inline: every
  // fetch asks, and within budget the answer is a few loads.
  // REQUIRES: the padlock.
  void bmTrimOnFetch() {
    if (ResidentPages(cbsMapped) <= MappedTarget() && TemporaryPages() <= TemporaryBudget() &&
        bmBlockListCount[cbsMapped][0][0] <= bmMaxPages[cbsMapped][1] &&
        bmBlockListCount[cbsMapped][1][0] <= bmMaxPages[cbsMapped][0] && !nxIsMemoryEmergency() &&
        !nxGetForceAllocated())
      return;
    bmTrimOnFetchOver();
  }
  void bmTrimOnFetchOver();
  // GetBlock's work. REQUIRES: the padlock.
  PnxBlock bmGetBlock(TnxBaseFile* aFile, TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                      TnxReleaseMethod& aReleaseMethod);
  // The trim once a flush has written the committed images: until then they
  // could not be dropped, so an earlier failed pass says nothing.
  void TrimAfterFlush();
  // A trim to the target. REQUIRES: not the padlock.
  void Trim();
  // A trim while a commit or flush walks more blocks than the cache holds.
  // The slack keeps the last parkings of a transaction, which lower the
  // target a little more, from parking again what the commit just read.
  // Takes the padlock (re-entrant): the budget moves under it with every
  // cache hit.
  void TrimIfOverBudget();
  // The cached block, nil when none; waits for a load by another thread.
  // REQUIRES: the padlock.
  TnxReadOnlyBlock* bmFindBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber);
  // The same without waiting for a load. REQUIRES: the padlock.
  TnxReadOnlyBlock* bmFindBlockNoWait(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber);
  TnxReadOnlyBlock* bmCreateReadOnlyBlock(TnxBaseFile* aFile, TnxBlockNumber aBlockNumber, bool aNew);
  // Unlinks a block from its file and the in-use list. REQUIRES: the padlock.
  void bmRemoveBlockFromFile(TnxReadOnlyBlock* aBlock);
  // Unlinks and frees it. REQUIRES: the padlock, no pin.
  void bmFreeBlock(TnxReadOnlyBlock* aBlock);
  std::int32_t InUseCount();
  // A read fetch of a table's block (aLoaded: it was loaded from the
  // file). A load on a walk of the file (fetches of blocks next to each
  // other) while the cache is full makes room by dropping the block the
  // walk loaded last, when nothing touched it since, instead of the oldest
  // image: a table walked again and again that is larger than the cache
  // keeps the blocks it holds, rather than each walk pushing out its own
  // blocks ahead of itself and everything else. The oldest image goes as
  // before when no fetch touched it since the start of the file's walk
  // before this one (of this one, on the file's first walk): a walk takes
  // the room of what went unused meanwhile.
  // REQUIRES: the padlock.
  void bmNoteFetch(TnxReadOnlyBlock* aBlock, bool aLoaded);
  // Read fetches of table images, for their stamps (robLastAccess).
  std::uint64_t bmAccessClock = 0;

  TnxPadlock* bmPadlock;
  std::int32_t bmMaxRAM = 10;
  nxString bmTempDir;
  TnxBaseTempStorage* bmTempStore = nullptr;
  TnxReadOnlyBlock* bmInUseListHead = nullptr;
  TnxReadOnlyBlock* bmInUseListTail = nullptr;
  TnxCacheBlockState bmCacheIsColdCheckState = cbsAllocated;
  bool bmCacheIsCold = true;
  std::int64_t bmTransCommitCount = 0;
  std::int64_t bmTransRollbackCount = 0;
  std::int64_t bmTransNestedCommitCount = 0;
  std::int64_t bmTransNestedRollbackCount = 0;
  std::int64_t bmTransDeadlockCount = 0;
  std::int64_t bmTransCorruptedCount = 0;
  TnxLSN bmCurrentLSN = 0;
  std::int32_t bmActiveSnapShotCount = 0;
  std::vector<std::uint8_t> bmSnapShotFlags;         // bit set of snapshot IDs in use
  std::vector<TnxBaseTransaction*> bmSnapShotTrans;  // by snapshot ID
  // Gives a snapshot transaction the lowest free ID (one more flag byte when
  // all are taken). REQUIRES: the padlock.
  void bmAddSnapShotTrans(TnxBaseTransaction* aTrans);
  void bmRemoveSnapShotTrans(TnxBaseTransaction* aTrans);
  // A snapshot reader that looked at one file of a commit keeps the old
  // state of every file of it. REQUIRES: the padlock.
  void bmSnapShotCrossFile(TnxBaseTransaction* aTrans);
  std::atomic<std::int64_t> bmBlocksRead{0};
  std::atomic<std::int64_t> bmBlocksWritten{0};
  TnxBaseReplicationLog* bmReplicationLog = nullptr;  // owned; none in this system
  std::atomic<std::int64_t> bmMappedPages{0};
  std::atomic<std::int64_t> bmPeakMappedPages{0};
  // Counts aPages more mapped. REQUIRES: the padlock (the peak is kept by it).
  void bmAddMappedPages(std::int64_t aPages) {
    const std::int64_t mapped = bmMappedPages.fetch_add(aPages, std::memory_order_relaxed) + aPages;
    if (mapped > bmPeakMappedPages.load(std::memory_order_relaxed))
      bmPeakMappedPages.store(mapped, std::memory_order_relaxed);
  }
  std::atomic<std::int64_t> bmParkedImages{0};
  std::atomic<std::int64_t> bmParkedAtCommit{0};
  // Freed image pages still resident in the memory manager, per block size,
  // as far as the manager can tell: a new image of that size most likely
  // takes one of them; one of another size never does (the memory manager
  // keeps a pool per size), so with tables of two block sizes the pages of
  // one size must not count as room for the other.
  std::atomic<std::int64_t> bmIdleImagePages[nxbs4M + 1] = {};
  std::int64_t IdleImagePages() const;
  // The block sizes (one bit each) of the temporary tables made so far:
  // freed images of such a size may stay resident within the temporary
  // budget's free room, for the next statement's results and groups.
  std::atomic<std::uint8_t> bmTemporarySizes{0};
  // Idle pages of aSize a plain free leaves resident once the tables'
  // images reach their target. REQUIRES nothing.
  std::int64_t IdleImageReserve(TnxBlockSizeAll aSize) const;
  // Image blocks whose pages went back to the system as parked images
  // lowered the target: a block mapped back takes one when no resident
  // freed block is left, so memory does not grow past its peak.
  // REQUIRES: the padlock.
  struct HeldImage {
    TnxMapableBlockHandle handle;
    TnxBlockSizeAll size;
  };
  std::vector<HeldImage> bmHeldImages;
  // One freed image block per size kept for the next image: a cache miss
  // that evicted one reuses its memory instead of a free and an alloc in the
  // memory manager. Counted in the idle pages; taken and given without the
  // padlock (a reader's last release frees a retired image).
  std::atomic<TnxMapableBlockHandle> bmSpareImage[nxbs4M + 1] = {};
  void bmFreeSpareImages();
  // The newest held blocks whose pages have not gone back yet: they go in
  // batches, adjacent blocks in one call.
  std::size_t bmHeldPending = 0;
  void bmDiscardPending();
  // A block for an image; held ones only with aMayHeld (REQUIRES: the
  // padlock then), one whose pages are still resident first.
  TnxMapableBlockHandle bmImageAlloc(TnxBlockSizeAll aSize, bool aMayHeld);
  // Frees an image's block; beyond the target its pages go back to the
  // system and the block is held: with aMayHold (a parking, under the
  // padlock) always, else when the padlock is had without waiting (a free
  // within a trim, which holds the re-entrant padlock; a reader's last
  // release when nobody else holds it).
  void bmImageFree(TnxMapableBlockHandle aHandle, TnxBlockSizeAll aSize, bool aMayHold);
  void bmFreeHeldImages();
  // Frees the held blocks beyond the parked images and the budget.
  // REQUIRES: the padlock.
  void bmTrimHeldImages();
  // The cache lists, [state][frequency][resident], head the oldest.
  TnxBlockObject* bmBlockListHead[3][2][2] = {};
  TnxBlockObject* bmBlockListTail[3][2][2] = {};
  std::int64_t bmBlockListCount[3][2][2] = {};  // 4 KB pages
  std::int32_t bmMaxPages[3][2] = {{0, 0}, {0, 0}, {1280, 1280}};
  std::uint64_t bmLastCheckFailed[3] = {};
  // Per resident list, the last block a trim walked and left there: the
  // next trim goes on after it (nil: from the head). REQUIRES: the padlock.
  TnxBlockObject* bmSweepCursor[3][2] = {};
  // Tick of the last trim that walked the lists from their heads.
  std::uint64_t bmLastSweepFromHead[3] = {};
  // The temporary images' list, head the oldest, and its mapped pages.
  TnxBlockObject* bmTempListHead = nullptr;
  TnxBlockObject* bmTempListTail = nullptr;
  std::atomic<std::int64_t> bmTempListPages{0};
  // Parks the oldest temporary images while their list is over its budget.
  // REQUIRES: the padlock.
  void bmRemoveExcessTemporaryBlocks();
  std::int64_t bmBlockCacheHit[3][2][2] = {};  // [state][frequency][bulk]
  std::int64_t bmBlockCacheEvict[3][2][2] = {};
  std::uint64_t bmChunkEmergency = 0;
  std::int32_t bmEmergencyCountdown = 64;
  // Raised under the padlock after the change is in place (see HeaderEpoch).
  void bmHeadersChanged() { bmHeaderEpoch.fetch_add(1, std::memory_order_acq_rel); }
  void bmUndone() { bmUndoEpoch.fetch_add(1, std::memory_order_acq_rel); }
  // Numbers the transactions of this manager (TnxBaseTransaction::btSerial).
  std::atomic<std::uint64_t> bmTransSerial{0};

 private:
  std::atomic<std::uint64_t> bmHeaderEpoch{1};
  std::atomic<std::uint64_t> bmUndoEpoch{1};
  void bmRemoveExcessUsedBlocks(TnxCacheBlockState aState, bool aForce);
  friend class TnxBlockObject;
  void bmListAppend(TnxBlockObject* aObject, TnxCacheBlockState aState, bool aFrequency, bool aResident);
  void bmListUnlink(TnxBlockObject* aObject, TnxCacheBlockState aState, bool aFrequency, bool aResident);
  void bmTempListAppend(TnxBlockObject* aObject);
  void bmTempListUnlink(TnxBlockObject* aObject);
  void bmFreeScratchBlocks();
  TnxScratchBlock* ScratchBlock(TnxScratchBlockHandle aHandle);
  std::unique_ptr<TnxHandleTable> bmScratchHandles;  // made on first use
  std::vector<TnxScratchBlock*> bmScratchList;   // owned
  friend class TnxReadOnlyBlock;
  void InsertIntoFile(TnxReadOnlyBlock* aBlock);
  void CommitTopLevel(TnxBaseTransaction* aTrans, TnxFlushList* aFlushList, bool aIsWTCommit);
  void CheckBlocksBeforeCommit(TnxBaseTransaction* aTrans);
  void CommitNested(TnxBaseTransaction* aTrans);
  void RollbackLevelBlocks(TnxBaseTransactionLevel* aLevel);
  void RollbackAllBlocks(TnxBaseTransaction* aTrans);
  void DetachFiles(TnxBaseTransaction* aTrans, TnxBaseTransactionLevel* aOnlyLevel);
};

// What a reader that keeps an image pinned between calls, without the
// padlock, reads before it uses the image again: the manager's epoch, the
// file's change count and the reading transaction. While all three are as
// they were before the image was fetched, it is the image a fetch would give.
struct TnxKeptImageStamp {
  std::uint64_t epoch = 0;
  std::uint64_t changes = 0;
  std::uint64_t trans = 0;
  bool operator==(const TnxKeptImageStamp&) const = default;
  static TnxKeptImageStamp Of(const TnxBaseFile* aFile, const TnxBaseTransaction* aTrans) {
    return {aFile->BufMgr()->HeaderEpoch(), aFile->ChangeCount(), aTrans ? aTrans->btSerial : 0};
  }
};

// Module start-up: pools, the default file classes. Finalisation frees the
// header-format registry.
void nxsrBufferManagerInitialize();
void nxsrBufferManagerFinalize();
