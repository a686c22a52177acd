// Nested transactions as the buffer manager runs them. A transaction is a
// stack of levels; each level owns its private block copies. The server
// derives Commit and Rollback and frees each level after committing or
// rolling it back. A top-level commit writes the journal first and hands
// the changed files, with the journal, to a TnxFlushList; the journal and
// replication bases are what the server fills in.
// Thread safety: one transaction is driven by one thread at a time; its
// block and file lists and its levels' copies are guarded by the manager's
// padlock.
// Part of the buffer manager module: include nxsrBufferManager.h, not this header.
#pragma once

#include "nxsrBufferManagerBlocks.h"

// ---- Transactions -------------------------------------------------------------

class TnxBaseTransactionLevel : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseTransactionLevel(TnxBaseTransaction* aTransaction);
  ~TnxBaseTransactionLevel() override;
  // Asserts that no copy and no lock is left.
  void beforeDestruction() override;

  // False when a pseudo-level ended (nothing else to do).
  bool StopNested();
  void MarkCorrupted();
  void MarkDeadlock();
  void MarkNoMoreNested() { tlState.include(tlsNoMoreNested); }

  std::int32_t Level() const { return tlLevel + tlNestingCount; }
  std::int32_t BlockCount() const { return tlBlockCount; }
  TnxTransactionLevelStates State() const { return tlState; }
  std::int32_t LockCount() const { return tlLockCount; }

  TnxBaseTransactionLevel* tlPrev;
  TnxBaseTransaction* tlTransaction;
  platform::DateTime tlStartTime;
  TnxLSN tlStartLSN;
  TnxLSN tlLSN;
  TnxModifiedBlock* tlModifiedBlocksHead = nullptr;
  TnxModifiedBlock* tlModifiedBlocksTail = nullptr;
  std::int32_t tlLevel;
  std::int32_t tlBlockCount = 0;
  std::int32_t tlLockCount = 0;
  std::int32_t tlNestingCount = 0;
  TnxTransactionLevelStates tlState;
};

// Class-level function of a transaction class: its level class.
using TnxTransLevelFactory = TnxBaseTransactionLevel* (*)(TnxBaseTransaction* aTransaction);

// A stack of nesting levels; the owner (the server) derives Commit and
// Rollback and frees each level after committing or rolling it back.
class TnxBaseTransaction : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // Starts level 0. A snapshot transaction (aIsSnapshot) gets a snapshot ID
  // and reads every file as it was when it first looked at it.
  TnxBaseTransaction(TnxBufferManager* aBufferManager, platform::TObject* aOwningSession, bool aIsSnapshot,
                     bool aFailSafe);
  ~TnxBaseTransaction() override;
  void afterConstruction() override;

  virtual TnxTransLevelFactory TransLevelClass();
  virtual void Failed() { btState.include(tsFailed); }
  virtual void StartNested(bool aForce);
  virtual TnxResult Commit() = 0;
  virtual TnxResult Rollback() = 0;

  bool Nested() const;
  bool IsLocked() const;
  void Lock();
  void Unlock();
  void MarkCorrupted();
  void MarkDeadlock();
  void MarkNoMoreNested();
  TnxResult CheckState() const;

  TnxTransactionStates State() const { return btState; }
  TnxBaseJournalEngine* Journal() const { return btJournal; }
  // Takes ownership of aJournal (the previous one is freed).
  void SetJournal(TnxBaseJournalEngine* aJournal);
  TnxBaseTransactionLevel* TransLevel() const { return btTransLevelsTail; }
  std::int32_t BlockCount() const { return btBlockCount; }
  platform::TObject* OwningSession() const { return btOwningSession; }

  TnxBufferManager* btBufferManager;
  platform::TObject* btOwningSession;
  TnxTransactionStates btState;
  platform::DateTime btStartTime = 0;
  TnxLSN btStartLSN = 0;
  TnxLSN btLSN = 0;
  TnxBaseJournalEngine* btJournal = nullptr;
  std::int32_t btSnapshotID = -1;
  TnxFileSnapShotLink* btFileSnapShotLinksHead = nullptr;
  TnxFileSnapShotLink* btFileSnapShotLinksTail = nullptr;
  TnxBlockSnapShotLink* btBlockSnapShotLinksHead = nullptr;
  TnxBlockSnapShotLink* btBlockSnapShotLinksTail = nullptr;
  bool IsSnapshot() const { return btIsSnapshot; }
  // Frees every block snapshot link, then every file snapshot link.
  // REQUIRES: the padlock.
  void FreeSnapShotLinks();
  TnxBaseTransactionLevel* btTransLevelsTail = nullptr;
  TnxReadOnlyBlock* btTransBlockListHead = nullptr;
  TnxReadOnlyBlock* btTransBlockListTail = nullptr;
  std::int32_t btBlockCount = 0;
  TnxBaseFile* btTransFileListHead = nullptr;
  TnxBaseFile* btTransFileListTail = nullptr;
  bool btWriteThroughCommit = false;
  // Unique among the manager's transactions: tells this transaction from a
  // later one made at the same address.
  std::uint64_t btSerial = 0;

  // ---- header values kept between operations (the transaction's thread)
  // A search reads a few values from its file's headers; the transaction
  // keeps them while they cannot have changed: no header of its own changed
  // since (counted by the header accesses that may change one) and no
  // commit, rollback or file change anywhere (the buffer manager's epoch).
  struct HeaderStamp {
    std::uint64_t hsEpoch = 0;
    std::uint64_t hsOwn = 0;
    bool operator==(const HeaderStamp&) const = default;
  };
  struct HeaderValues {
    std::uint32_t hvValue[4] = {};
  };
  // Taken before the values are read, and kept with them.
  HeaderStamp CurrentHeaderStamp() const;
  // False while a header of this transaction may be changing, or without
  // values kept for aOwner and aKey at aStamp.
  bool FindHeaderValues(const void* aOwner, std::int64_t aKey, const HeaderStamp& aStamp, HeaderValues& aValues) const;
  void KeepHeaderValues(const void* aOwner, std::int64_t aKey, const HeaderStamp& aStamp, const HeaderValues& aValues);
  bool ChangingHeader() const { return btHeaderWriters > 0; }
  // A header access that may change a header begins and ends; aSearched
  // false: it changed no value a search keeps (a record count), so the values
  // kept stay valid.
  void BeginHeaderChange() { ++btHeaderWriters; }
  void EndHeaderChange(bool aSearched = true) {
    --btHeaderWriters;
    if (aSearched) ++btHeaderStamp;
  }

  // ---- file header accesses kept between write operations (the
  // transaction's thread). A file this transaction holds keeps its header
  // access, with the header images pinned at the current level, instead of
  // one built and loaded per operation. They are dropped before a level
  // starts, commits or rolls back, before a file is removed and when the
  // transaction goes, so a change always lands in the current level's copy.
  // False when no more can be kept.
  bool KeepHeaderAccess(TnxBlockAccess* aAccess);
  void ForgetHeaderAccess(TnxBlockAccess* aAccess);
  void DropKeptHeaderAccesses();

 private:
  bool btIsSnapshot;
  struct KeptHeaderValues {
    const void* khOwner = nullptr;
    std::int64_t khKey = 0;
    HeaderStamp khStamp;
    HeaderValues khValues;
  };
  static constexpr std::size_t kKeptHeaderValues = 8;
  KeptHeaderValues btKeptHeaders[kKeptHeaderValues];
  std::size_t btKeptHeadersNext = 0;
  std::int32_t btHeaderWriters = 0;
  std::uint64_t btHeaderStamp = 0;
  static constexpr std::size_t kKeptHeaderAccesses = 8;
  TnxBlockAccess* btKeptAccesses[kKeptHeaderAccesses] = {};
  std::size_t btKeptAccessCount = 0;
};

template <class T>
TnxBaseTransactionLevel* nxCreateTransLevel(TnxBaseTransaction* aTransaction) {
  return platform::create<T>(aTransaction);
}

// The server's transaction manager base (its padlock and snapshot list).
class TnxBaseTransactionMgr : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseTransactionMgr(TnxBufferManager* aBufferManager);
  ~TnxBaseTransactionMgr() override;

  TnxPadlock* btmPadlock;
  TnxBufferManager* btmBufferManager;
  TnxBaseTransaction* btmSnapShotListHead = nullptr;
  TnxBaseTransaction* btmSnapShotListTail = nullptr;
};

// ---- Journal and replication bases ---------------------------------------------

class TnxBaseJournalEngine : public TnxPersistent {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseJournalEngine(const nxString& aFileName) : bjeFileName(aFileName) {}

  virtual void PrepareJournal() = 0;
  virtual void AddBlock(TnxBaseTransaction* aTrans, TnxReadOnlyBlock* aBlock) = 0;
  virtual void FinalizeJournal() = 0;
  // After the table files are durable: makes sure the journal can no longer
  // be replayed. Raises when that cannot be made sure.
  virtual void RetireJournal() {}
  // After a failed flush: lets go of the journal's file without deleting
  // it, so that recovery finds it.
  virtual void KeepJournalFile() {}

  nxString bjeFileName;
};

class TnxBaseReplicationLog : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  virtual void BeginTrans(TnxLSN aLSN) = 0;
  virtual void EndTrans() = 0;
  virtual void BeginFile(const nxString& aAlias, const nxString& aTable, const nxString& aFile,
                         TnxBlockSize aBlockSize) = 0;
  virtual void EndFile() = 0;
  virtual void WriteBlock(TnxBlockNumber aBlockNumber, TnxLSN aOldLSN, const std::uint8_t* aBlock) = 0;
};

// The files a top-level commit hands to the file layer.
class TnxFlushList : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxFlushList();
  ~TnxFlushList() override;

  // Stamps block 0 of every changed file with the transaction's LSN and
  // lists the files. On a failure every file drops its queued writes.
  void Prepare(TnxBaseTransaction* aTrans, bool aIsWTCommit);
  // Writes the listed files. 15443 once the fatal-error latch is set; a
  // failure sets the latch.
  void Flush(bool aForceFailSafe);
  std::int32_t Count() const { return static_cast<std::int32_t>(flList.size()); }

  TnxLSN flLSN = 0;
  std::vector<TnxBaseFile*> flList;
  TnxBaseJournalEngine* flJournal = nullptr;        // owned once handed over
  TnxBaseReplicationLog* flReplicationLog = nullptr;  // not owned
};
