// Files of blocks. TnxBaseFile is one physical file as the buffer manager
// sees it (made only by Alloc; the concrete I/O lives in the file classes):
// its blocks' lookup, its changed blocks and their write in a safe order
// (new blocks first, block 0 last). TnxBlockAccess is a storage engine's
// handle on one file; TnxLeasedHeaderAccess a header access for one
// operation. A file owns its encryption engine and header access factory.
// Part of the buffer manager module: include nxsrBufferManager.h, not this header.
#pragma once

#include "nxsrBufferManagerHeaders.h"

// ---- Block access --------------------------------------------------------------

// A storage engine's handle on one file.
class TnxBlockAccess : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxBlockAccess(TnxBaseFile* aFile, TnxBlockAccess* aMain, const nxString& aBaseName, std::int32_t aID);

  // The manager's GetBlock; then the owner ID check (the block is released
  // when it fails).
  PnxBlock GetBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                    TnxReleaseMethod& aReleaseMethod, std::int32_t aID);
  // GetBlock of a block that ValidBlock (aBlockNumber, aTrans) accepts, both
  // under one padlock: nil, nothing pinned, for a number outside the file.
  PnxBlock GetUsedBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                        TnxReleaseMethod& aReleaseMethod, std::int32_t aID);
  void DirtyBlock(TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans, PnxBlock& aModifiableBlock);
  ~TnxBlockAccess() override;
  // The caller frees it.
  TnxBaseFileHeaderAccess* HeaderAccess(TnxBaseTransaction* aTrans, bool aMarkDirty);
  // A header access that may change the header, for one operation of
  // aTrans: the one aTrans keeps for this file (aOwned false; handed back
  // with ReturnHeaderAccess), else a new one the caller frees (aOwned true).
  TnxBaseFileHeaderAccess* LeaseHeaderAccess(TnxBaseTransaction* aTrans, bool& aOwned);
  void ReturnHeaderAccess(TnxBaseTransaction* aTrans, bool aSearched = true);
  // Frees the access kept for aTrans (no lease may be out) and the blocks
  // kept with it.
  void DropKeptHeader();
  // Blocks an engine changes in many operations in a row (a heap's
  // management block and the block it fills), kept pinned for change
  // between the operations of the transaction that keeps this file's header
  // access and dropped with it (before a level starts, commits or rolls
  // back), so a change always lands in the current level's copy. Callers use
  // one slot at a time: keeping a block releases the slot's earlier one.
  static constexpr std::size_t kKeptBlockSlots = 2;
  // The image of aBlockNumber kept in aSlot for aTrans, else nil.
  PnxBlock KeptBlock(TnxBaseTransaction* aTrans, std::size_t aSlot, TnxBlockNumber aBlockNumber) const {
    const KeptBlockSlot& kept = baKeptBlocks[aSlot];
    return kept.kbBlock && kept.kbNumber == aBlockNumber && aTrans == baKeptTrans && KeptForHolder(aTrans)
               ? kept.kbBlock
               : nullptr;
  }
  // Takes aPin (aBlockNumber fetched for change by aTrans) into aSlot when
  // aTrans keeps this file's header access; aPin is then empty and the
  // image stays valid until the slot is dropped.
  void KeepBlock(TnxBaseTransaction* aTrans, std::size_t aSlot, TnxBlockNumber aBlockNumber, TnxPinnedBlock& aPin);
  // Empties the slots holding aBlockNumber (before the block is freed); the
  // pin comes back to the caller, so an image in use stays pinned.
  TnxPinnedBlock TakeKeptBlock(TnxBlockNumber aBlockNumber);
  bool ValidBlock(TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans);
  bool ValidBlock(TnxBlockNumber aBlockNumber, TnxBaseFileHeaderAccess* aHeaderAccess);
  void ChangePassword(TnxBaseTransaction* aTrans, const nxString& aNewPassword);
  TnxLSN baGetCurrentLSN(TnxBaseTransaction* aTrans);

  nxString fiName() const;
  std::uint32_t fiBlockSizeBytes() const;
  TnxBlockNumber HeaderBlock() const { return baHeaderBlock; }
  const nxString& BaseName() const { return baBaseName; }

  // Whether the transaction level that made or last found the sub-header
  // block (baHeaderBlockLevel) is still one of aTrans's levels.
  bool HeaderBlockLevelAlive(const TnxBaseTransaction* aTrans) const;

  TnxBaseFile* baFile;
  TnxBlockNumber baHeaderBlock = 0;
  // The serial of the transaction whose level made or found the sub-header
  // block while it could still be rolled back, and that level's start LSN;
  // 0 when the block is committed.
  std::uint64_t baHeaderBlockTrans = 0;
  TnxLSN baHeaderBlockLevel = 0;
  std::int32_t baID;
  TnxBlockAccess* baMain;
  nxString baBaseName;

 private:
  // The owner ID check of a fetched image; releases it when the check fails.
  PnxBlock VerifiedBlock(PnxBlock aImage, TnxBlockNumber aBlockNumber, TnxReleaseMethod& aReleaseMethod,
                         std::int32_t aID);
  // The header access kept by baKeptTrans (see LeaseHeaderAccess), and the
  // operations using it now.
  TnxBaseFileHeaderAccess* baKeptHeader = nullptr;
  TnxBaseTransaction* baKeptTrans = nullptr;
  std::int32_t baKeptLeases = 0;
  struct KeptBlockSlot {
    TnxPinnedBlock kbPin;
    PnxBlock kbBlock = nullptr;
    TnxBlockNumber kbNumber = 0;
  };
  KeptBlockSlot baKeptBlocks[kKeptBlockSlots];
  bool KeptForHolder(const TnxBaseTransaction* aTrans) const;
  void DropKeptBlocks();
};

// A dirty header access of aAccess for one operation of aTrans (see
// TnxBlockAccess::LeaseHeaderAccess); frees or hands it back on exit.
class TnxLeasedHeaderAccess {
 public:
  // aSearched false: the holder changes no value a search keeps (a record
  // count), so the values searches keep stay valid.
  TnxLeasedHeaderAccess(TnxBlockAccess* aAccess, TnxBaseTransaction* aTrans, bool aSearched = true)
      : lhaBlockAccess(aAccess),
        lhaTrans(aTrans),
        lhaSearched(aSearched),
        lhaAccess(aAccess->LeaseHeaderAccess(aTrans, lhaOwned)) {
    if (lhaOwned && !aSearched) lhaAccess->ChangesNoSearchedValues();
  }
  ~TnxLeasedHeaderAccess();
  TnxLeasedHeaderAccess(const TnxLeasedHeaderAccess&) = delete;
  TnxLeasedHeaderAccess& operator=(const TnxLeasedHeaderAccess&) = delete;
  TnxBaseFileHeaderAccess* operator->() const { return lhaAccess; }
  TnxBaseFileHeaderAccess* get() const { return lhaAccess; }

 private:
  TnxBlockAccess* lhaBlockAccess;
  TnxBaseTransaction* lhaTrans;
  bool lhaSearched;
  bool lhaOwned = true;
  TnxBaseFileHeaderAccess* lhaAccess;
};

// ---- Files ----------------------------------------------------------------------

// One physical file of blocks as the buffer manager sees it. Made only by
// Alloc; the concrete I/O lives in the file classes (nxsrFileImplWin32).
class TnxBaseFile : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxBaseFile();
  ~TnxBaseFile() override;

  // An instance of TableFileInfoClass (aForTable) or DefaultFileInfoClass.
  static TnxBaseFile* Alloc(bool aForTable, const nxString& aName, TnxBufferManager* aBufMgr);
  // Classes with an argument-less factory; set at start-up when empty.
  static std::atomic<const platform::ClassInfo*> DefaultFileInfoClass;
  static std::atomic<const platform::ClassInfo*> TableFileInfoClass;

  virtual nxString ExpandRelativeFileName(const nxString& aFileName);
  virtual void CloseFile() = 0;
  virtual bool FileIsOpen() = 0;
  virtual void PrepareFlushFile() = 0;
  virtual void FlushFile(bool aFailSafe, TnxBaseReplicationLog* aReplicationLog) = 0;
  virtual void OpenFile(TnxOpenMode aOpenMode, TnxShareMode aShareMode, bool aWriteThru, bool aCreateFile) = 0;
  virtual std::int64_t PositionFileEOF() = 0;
  virtual std::int64_t FileSize() = 0;
  virtual std::uint32_t ReadFile(std::uint32_t aToRead, void* aBuffer) = 0;
  virtual void ReadFileExact(std::uint32_t aToRead, void* aBuffer) = 0;
  virtual std::uint32_t ReadFileAt(std::uint32_t aToRead, void* aBuffer, std::int64_t aOffset) = 0;
  virtual void ReadFileExactAt(std::uint32_t aToRead, void* aBuffer, std::int64_t aOffset) = 0;
  virtual void WriteFileExact(std::uint32_t aToWrite, const void* aBuffer) = 0;
  virtual void WriteFileExactAt(std::uint32_t aToWrite, const void* aBuffer, std::int64_t aOffset) = 0;
  virtual std::int64_t CalcMaxFileSize() = 0;
  virtual void ReadDecryptFileExactAt(std::uint32_t aToRead, void* aBuffer, std::vector<std::uint8_t>& aCookie,
                                      std::int64_t aOffset) = 0;
  virtual void WriteEncryptFileExactAt(std::uint32_t aToWrite, void* aBuffer, std::vector<std::uint8_t>& aCookie,
                                       std::int64_t aOffset) = 0;
  virtual void ReadBlock(TnxReadOnlyBlock* aBlock) = 0;
  virtual void WriteBlock(TnxReadOnlyBlock* aBlock) = 0;
  virtual void RollbackUnwritten() = 0;
  // After a failed flush: the queued writes are forgotten (the journal keeps
  // what recovery needs) and the file is marked failed; their blocks keep
  // their committed images in memory until the file is removed.
  virtual void AbandonUnwritten() = 0;
  virtual nxString GetFileID();

  nxString FileName() const;
  bool IsTemporary() const { return fiAttributes.contains(nxfaTemporary); }
  std::uint32_t BlockBytes() const { return nxBlockBytes(fiBlockSize); }
  std::int64_t PhysicalBlockCount();
  // Blocks the manager holds for this file (all of a temporary file).
  // REQUIRES: the padlock.
  std::int64_t CachedBlockCount() const;
  TnxResult AddHeader(TnxBaseTransaction* aTrans, const TnxUnicodeStrings& aPasswords,
                      const TnxBlockSignature& aSignature);
  TnxResult ReadHeader(const TnxUnicodeStrings& aPasswords, bool& aIsReadOnly);
  void fiUpdateTableChecksum(PnxBlock aHeader);
  // Writes the table checksum and the encryption engine's header checksum
  // into aHeader, a copy of block 0 on its way to the disk (an encrypted
  // file only).
  void ApplyHeaderChecksums(PnxBlock aHeader);
  TnxBlockIteratorResult IterateBlocks(void* aCookie, const TnxBlockIterator& aIterator);
  TnxBlockIteratorResult IterateBlocksRaw(void* aCookie, const TnxBlockIterator& aIterator);
  TnxBlockIteratorResult IterateBlockCookies(void* aCookie, const TnxBlockCookieIterator& aIterator);
  // Sets fiName and fiPath (the folder, absolute, with a trailing '/').
  void SetName(const nxString& aName);

  bool HasSnapShotFlag(std::int32_t aID) const {
    const auto byte = static_cast<std::size_t>(aID) / 8;
    return byte < fiSnapShotFlags.size() && (fiSnapShotFlags[byte] >> (aID % 8) & 1) != 0;
  }
  // Frees the remaining links. REQUIRES: the padlock.
  void FreeSnapShotLinks();

  // Read access for the engines above the buffer manager.
  TnxBaseTransaction* Trans() const { return fiTrans; }
  TnxBaseFile* TransNext() const { return fiTransNext; }
  const nxString& Name() const { return fiName; }
  const nxString& Path() const { return fiPath; }
  TnxOpenMode OpenMode() const { return fiOpenMode; }
  TnxShareMode ShareMode() const { return fiShareMode; }
  bool WriteThru() const { return fiWriteThru; }
  bool IsLink() const { return fiIsLink; }
  const TnxBlockSignature& HeaderSignature() const { return fiHeaderSignature; }
  const nxString& EncryptionEngineName() const { return fiEncryptionEngineName; }
  const nxString& StreamEngineName() const { return fiStreamEngineName; }
  std::int32_t VadurVersion() const { return fiVadurVersion; }
  std::uint32_t CheckSumSize() const { return fiCheckSumSize; }
  // Set by a checksum verification that found the stored checksum right.
  bool CheckSumVerified() const { return fiCheckSumVerified; }
  void SetCheckSumVerified(bool aValue) { fiCheckSumVerified = aValue; }
  const std::vector<std::uint8_t>& Checksum() const { return fiChecksum; }
  const TnxFileAttributes& Attributes() const { return fiAttributes; }
  bool ForServer() const { return fiForServer; }
  TnxBaseEncryptionEngine* EncryptionEngine() const { return fiEncryptionEngine; }
  TnxBufferManager* BufMgr() const { return fiBufMgr; }
  TnxBaseFileHeaderAccessFactory* HeaderAccessFactory() const { return fiHeaderAccessFactory; }
  // Rises whenever a block of the file is taken for a change. With the
  // manager's HeaderEpoch (commits, rollbacks, files added or removed) it
  // tells a reader without the padlock that an image it kept pinned is
  // still the one it would be given now.
  std::uint64_t ChangeCount() const { return fiChangeCount.load(std::memory_order_acquire); }
  TnxBlockSize BlockSize() const { return fiBlockSize; }
  // Usable bytes of a block (the header's figure; BlockBytes less the reserve).
  std::uint32_t BlockSizeBytes() const { return fiBlockSizeBytes; }
  std::uint32_t MaxBlocks() const { return fiMaxBlocks; }
  std::uint32_t UsedBlocks() const { return fiUsedBlocks; }
  std::uint32_t TransUsedBlocks() const { return fiTransUsedBlocks; }
  // The used blocks as aTrans sees them: its own count while it holds the
  // file, a snapshot reader's as at its start, else the committed count
  // (read under the manager's padlock: commits write it).
  std::uint32_t UsedBlocksFor(TnxBaseTransaction* aTrans) const;
  // Whether a block number lies within the file as aTrans sees it (a
  // snapshot reader: as at its start). REQUIRES: the manager's padlock.
  bool BlockInUseLocked(TnxBlockNumber aBlockNumber, TnxBaseTransaction* aTrans) const;
  std::uint32_t InitialSize() const { return fiInitialSize; }
  std::uint32_t GrowSize() const { return fiGrowSize; }
  std::int32_t MaxID() const { return fiMaxID; }
  TnxReadOnlyBlock* BlockZero() const { return fiBlockZero; }
  bool WriteFailed() const { return fiWriteFailed; }

  // Set before the file is added to its manager (the table's set-up).
  void SetBlockSize(TnxBlockSize aValue) { fiBlockSize = aValue; }
  void SetVadurVersion(std::int32_t aValue) { fiVadurVersion = aValue; }
  void SetEncryptionEngineName(const nxString& aValue) { fiEncryptionEngineName = aValue; }
  void SetStreamEngineName(const nxString& aValue) { fiStreamEngineName = aValue; }
  void SetAttributes(const TnxFileAttributes& aValue) { fiAttributes = aValue; }
  void SetForServer(bool aValue) { fiForServer = aValue; }
  void SetTempStore(TnxBaseTempStorage* aValue) { fiTempStore = aValue; }
  void SetSnapshotBlockCount(std::atomic<std::int32_t>* aValue) { fiSnapshotBlockCount = aValue; }
  void SetLogTable(const nxString& aValue) { fiLogTable = aValue; }
  void SetGrowth(std::uint32_t aInitialSize, std::uint32_t aGrowSize) {
    fiInitialSize = aInitialSize;
    fiGrowSize = aGrowSize;
  }
  // The highest owner ID a block of the file may carry.
  void SetMaxID(std::int32_t aValue) { fiMaxID = aValue; }
  // Set by the header access from block 0 (or when it writes a new one).
  void SetBlockSizeBytes(std::uint32_t aValue) { fiBlockSizeBytes = aValue; }
  void SetUsedBlocks(std::uint32_t aValue) { fiUsedBlocks = aValue; }
  void SetCheckSumSize(std::uint32_t aValue) { fiCheckSumSize = aValue; }
  void SetChecksum(std::vector<std::uint8_t> aValue) { fiChecksum = std::move(aValue); }
  // A block appended by the holding transaction.
  void SetTransUsedBlocks(std::uint32_t aValue) { fiTransUsedBlocks = aValue; }

 protected:
  // For the file classes: the on-disk spelling of the name, and the state
  // of an open.
  void SetOnDiskName(const nxString& aName) { fiName = aName; }
  void SetIsLink(bool aValue) { fiIsLink = aValue; }
  void SetOpened(TnxOpenMode aOpenMode, TnxShareMode aShareMode, bool aWriteThru) {
    fiOpenMode = aOpenMode;
    fiShareMode = aShareMode;
    fiWriteThru = aWriteThru;
  }
  // A flush failed: the disk image waits for recovery.
  void SetWriteFailed() { fiWriteFailed = true; }
  // The table checksum an encrypting write brings up to date.
  std::vector<std::uint8_t>& ChecksumToUpdate() { return fiChecksum; }
  const nxString& LogAlias() const { return fiLogAlias; }
  const nxString& LogTable() const { return fiLogTable; }
  const nxString& LogFile() const { return fiLogFile; }

 private:
  // The buffer manager's own classes and functions keep the file's lists,
  // links and counts.
  friend class TnxBufferManager;
  friend class TnxReadOnlyBlock;
  friend class TnxModifiedBlock;
  friend class TnxBlockAccess;
  friend class TnxFlushList;
  friend class TnxFileSnapShotLink;
  friend class TnxBlockSnapShot;
  friend class TnxBaseFileHeaderAccess;
  friend class TnxBaseFileHeaderAccessFactory;
  friend void nxDetachFileFromTransaction(TnxBaseFile* aFile);
  friend void nxsrSnapShotBeforeCommit(TnxReadOnlyBlock* aBlock);
  friend std::uint32_t nxsrUsedBlocksOf(TnxBaseFile* aFile, const std::uint8_t* aHeader);

  // The lookup's containers, on the file's list.
  TnxBlockContainer* NewContainer();
  void FreeContainer(TnxBlockContainer* aContainer);

  // Transaction links. The owner is atomic because a transaction asks
  // "is this file mine?" without the padlock while another may attach.
  std::atomic<TnxBaseTransaction*> fiTrans{nullptr};
  TnxBaseTransactionLevel* fiTransLevel = nullptr;
  TnxBaseFile* fiTransNext = nullptr;
  TnxBaseFile* fiTransPrev = nullptr;
  // Snapshot links: a bit and a link per snapshot ID that looked at the
  // file; the counter moves whenever a link is made or freed.
  std::vector<std::uint8_t> fiSnapShotFlags;
  std::vector<TnxFileSnapShotLink*> fiSnapShotLinks;
  TnxFileSnapShotLink* fiSnapShotLinkHead = nullptr;
  TnxFileSnapShotLink* fiSnapShotLinkTail = nullptr;
  std::uint32_t fiSnapShotCounter = 0;

  nxString fiName;
  nxString fiPath;
  TnxOpenMode fiOpenMode = omNone;
  TnxShareMode fiShareMode = smExclusive;
  bool fiWriteThru = false;
  bool fiIsLink = false;
  TnxBlockSignature fiHeaderSignature = nxNoSignature;
  nxString fiEncryptionEngineName;
  nxString fiStreamEngineName;
  std::int32_t fiVadurVersion = 0;
  std::uint32_t fiCheckSumSize = 0;
  std::vector<std::uint8_t> fiChecksum;
  bool fiCheckSumVerified = false;
  TnxFileAttributes fiAttributes;
  bool fiForServer = false;
  TnxBaseEncryptionEngine* fiEncryptionEngine = nullptr;  // owned
  TnxBaseTempStorage* fiTempStore = nullptr;              // the manager's
  TnxBufferManager* fiBufMgr = nullptr;
  TnxBaseFileHeaderAccessFactory* fiHeaderAccessFactory = nullptr;  // owned
  TnxBlockSize fiBlockSize = nxbs4k;
  std::uint32_t fiBlockSizeBytes = 0;
  std::uint32_t fiMaxBlocks = 0;
  std::uint32_t fiUsedBlocks = 0;
  std::uint32_t fiTransUsedBlocks = 0;
  std::uint32_t fiInitialSize = 1;
  std::uint32_t fiGrowSize = 1;
  TnxReadOnlyBlock* fiBlockListHead = nullptr;
  TnxReadOnlyBlock* fiBlockListTail = nullptr;
  TnxReadOnlyBlock* fiBlockZero = nullptr;
  TnxBlockContainer* fiBlockContainerList = nullptr;
  TnxBlockContainer* fiBlocks[256] = {};
  std::atomic<std::int32_t>* fiSnapshotBlockCount = nullptr;
  std::int32_t fiMaxID = 0x7FFFFFFF;
  nxString fiLogAlias, fiLogTable, fiLogFile;
  // fiUsedBlocks before the commit whose writes are queued; restored when
  // those writes are dropped.
  std::uint32_t fiUsedBlocksBeforeCommit = 0;
  // A flush of the file failed: its disk image waits for recovery.
  bool fiWriteFailed = false;
  // See ChangeCount; raised under the padlock by MakeDirty.
  std::atomic<std::uint64_t> fiChangeCount{0};
  // The file's read fetches seen as runs of blocks next to each other
  // (see bmNoteFetch). Stamps are the manager's access clock (0: none).
  struct TnxLoadRun {
    TnxBlockNumber last = 0;      // the run's last fetch
    std::uint64_t start = 0;      // the stamp where it began
    std::uint64_t lastStamp = 0;
    std::uint32_t fetches = 0;
    TnxBlockNumber victim = 0;    // its last load, while untouched since
    std::uint64_t victimStamp = 0;
  };
  struct TnxLoadWalk {
    TnxLoadRun walk;               // the file's current walk
    TnxLoadRun next;               // a run that may become the next walk
    std::uint64_t prevStart = 0;   // the start of the walk before; 0: none
    std::uint32_t prevFetches = 0;
  } fiLoadWalk;

  TnxBlockIteratorResult Iterate(void* aCookie, bool aDecrypt,
                                 TnxBlockIteratorResult (*aCall)(const void* aIterator, void* aCookie,
                                                                 TnxBlockNumber aBlockNr,
                                                                 const std::vector<std::uint8_t>& aBlockCookie,
                                                                 PnxBlock aBlock),
                                 const void* aIterator);
};
