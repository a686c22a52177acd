/*
 * Runs server tasks (a record count, an index rebuild, a checksum check) on threads of their own
 * and reports their progress. TnxServerTaskInfo keeps the status under its padlock. Start creates
 * a TnxServerTaskThread, hands it to the engine's list and waits briefly for the start signal. The
 * thread calls the task's Execute, which opens a TnxServerTaskRun frame: the frame marks the task
 * executing on that thread and, on exit, marks it finished and clears the marks. MakeSnapshot
 * stores counts and tells the work loops when they were cancelled, and freeing a task waits until
 * no other thread executes it.
 */
#include "nxsrServerTasks.h"

#include <algorithm>
#include <utility>

#include "nxllException.h"
#include "nxsrServerEngine.h"
#include "nxsrTimeoutHandling.h"
#include "nxsrEncryptionEngineBase.h"
#include "plOs.h"

PL_CLASS_INFO_IMPL(TnxServerTaskInfo, TnxSqlAbstractTaskInfo, "TnxServerTaskInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxServerDoNothingTaskInfo, TnxServerTaskInfo, "TnxServerDoNothingTaskInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxServerTaskThread, TnxInitThread, "TnxServerTaskThread", nullptr)
PL_CLASS_INFO_IMPL(TnxServerGetRecCountTaskInfo, TnxServerTaskInfo, "TnxServerGetRecCountTaskInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseServerRebuildIndexTaskInfo, TnxServerTaskInfo, "TnxBaseServerRebuildIndexTaskInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRebuildIndexTaskInfo, TnxBaseServerRebuildIndexTaskInfo, "TnxServerRebuildIndexTaskInfo",
                   nullptr)
PL_CLASS_INFO_IMPL(TnxServerVerifyChecksumTaskInfo, TnxServerTaskInfo, "TnxServerVerifyChecksumTaskInfo", nullptr)

namespace {

// Deadline passed to nxSetTimeout for one checksum run, inside that run's own timeout nesting.
constexpr TnxWord32 kVerifyDeadlineMs = 86400000;  // 24 hours
// Start waits at most this long for the start signal and does not check whether it came.
constexpr std::uint32_t kStartWaitMs = 2000;
// Poll interval of stiWaitForThread while another thread is still inside Execute.
constexpr std::uint32_t kExecutingPollMs = 100;
// Above this many records the percentage is computed on values scaled down
// by 128, so that the product stays within 32 bits.
constexpr TnxWord32 kScaleThreshold = 16777216;

}  // namespace

// ---- Task information ------------------------------------------------------------

TnxServerTaskInfo::TnxServerTaskInfo(TnxServerSession* aSession, TnxWord32 aTotalRecords,
                                     platform::ThreadPriority aThreadPriority)
    : TnxSqlAbstractTaskInfo(aSession), stiThreadPriority(aThreadPriority) {
  stiStartEvt.reset(platform::create<TnxEvent>());
  stiPadlock.reset(platform::create<TnxPadlock>());
  // The expected total is the base of the percentage in MakeSnapshot; a total of zero keeps the
  // percentage at 0.
  stiStatus.tsTotalRecs = aTotalRecords;
  stiStatus.tsStartTime = std::uint32_t(platform::engineTickCount64());
}

TnxServerTaskInfo::~TnxServerTaskInfo() {
  // Also reached without PrepareDestroy when a subclass constructor failed;
  // then no thread was ever started.
  stiWaitForThread();
  // When the task is freed from inside its own Execute, this tells the live TaskRun frame, whose
  // destructor then leaves the freed object alone.
  if (stiRunFreed && stiOnOwnThread()) *stiRunFreed = true;
  // Freed only after the wait, so no running Execute still uses the padlock or the event.
  stiPadlock.reset();
  stiStartEvt.reset();
}

// The base cancels, and the wait lets a running Execute see the cancel and return before the
// object goes.
void TnxServerTaskInfo::PrepareDestroy() {
  TnxSqlAbstractTaskInfo::PrepareDestroy();  // cancels
  stiWaitForThread();
}

// True on the thread of the live TaskRun frame; waiting there would never end, because that frame
// clears stiExecuting only when Execute returns.
bool TnxServerTaskInfo::stiOnOwnThread() const {
  return stiRunThread.load(std::memory_order_acquire) == platform::currentThreadId();
}

void TnxServerTaskInfo::stiWaitForThread() {
  // Raises the cancel flag on every round so the next MakeSnapshot returns true and the work
  // stops; returns at once when nothing executes or when called on the task's own thread.
  while (stiExecuting.load(std::memory_order_acquire) && !stiOnOwnThread()) {
    stiCancelled.store(true, std::memory_order_release);
    platform::sleepMs(kExecutingPollMs);
  }
}

// Copies the status under the padlock. A stored error code and message are then published as the
// last converted exception, outside the padlock, so the caller can read the text.
TnxResult TnxServerTaskInfo::GetStatus(bool& aCompleted, TnxTaskStatus& aStatus) {
  try {
    {
      TnxPadlockGuard guard(*stiPadlock);
      aCompleted = stiStatus.tsFinished;
      aStatus = stiStatus;
    }
    if (aStatus.tsErrorCode != 0)
      EnxBaseException::SetLastConvertedException(aStatus.tsErrorCode, aStatus.tsErrorMessage);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxServerTaskInfo::Cancel() {
  try {
    // Checked twice: the unlocked test skips the padlock for a task already cancelled, and the
    // test under it keeps two cancels from both rewriting the status.
    if (stiCancelled.load(std::memory_order_acquire)) return 0;
    TnxPadlockGuard guard(*stiPadlock);
    if (stiCancelled.load(std::memory_order_acquire)) return 0;
    stiCancelled.store(true, std::memory_order_release);
    // The status shows the task finished with nxErrUpdateAborted at once, even while its thread
    // may still be running.
    stiStatus.tsErrorCode = nxErrUpdateAborted;
    stiStatus.tsErrorMessage.clear();
    stiStatus.tsSnapshotTime = std::uint32_t(platform::engineTickCount64());
    stiStatus.tsFinished = true;
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Returns true when the task was cancelled, which every work loop here takes as the order to stop;
// otherwise it stores the counts and the code and derives the percentage.
bool TnxServerTaskInfo::MakeSnapshot(TnxWord32 aRecordsRead, TnxWord32 aRecordsWritten, TnxResult aErrorCode) {
  if (stiCancelled.load(std::memory_order_acquire)) return true;
  TnxResult lastCode = 0;
  nxString lastMessage;
  // Read before taking the padlock; the message is kept only when the last converted exception
  // carries the same code as aErrorCode.
  EnxBaseException::GetLastConvertedException(lastCode, lastMessage);
  TnxPadlockGuard guard(*stiPadlock);
  // A cancel that came in meanwhile keeps its status.
  if (stiCancelled.load(std::memory_order_acquire)) return true;
  stiStatus.tsRecsRead = aRecordsRead;
  stiStatus.tsRecsWritten = aRecordsWritten;
  stiStatus.tsErrorCode = aErrorCode;
  if (lastCode == aErrorCode)
    stiStatus.tsErrorMessage = std::move(lastMessage);
  else
    stiStatus.tsErrorMessage.clear();
  stiStatus.tsSnapshotTime = std::uint32_t(platform::engineTickCount64());
  const TnxWord32 total = stiStatus.tsTotalRecs;
  TnxWord32 percent = 0;
  // Example: 50 read of 200 gives 50*100/200 = 25. With 50,000,000 read of 100,000,000, both are
  // shifted to 390625 and 781250, giving 50; unscaled, 50,000,000*100 would not fit in 32 bits.
  if (aRecordsRead < kScaleThreshold) {
    if (total != 0) percent = aRecordsRead * 100 / total;
  } else if ((total >> 7) != 0) {
    percent = (aRecordsRead >> 7) * 100 / (total >> 7);
  }
  // Capped at 100 because the reads can pass the expected total.
  stiStatus.tsPercentDone = static_cast<std::uint8_t>(std::min<TnxWord32>(100, percent));
  return false;
}

void TnxServerTaskInfo::MarkFinished() {
  TnxPadlockGuard guard(*stiPadlock);
  stiStatus.tsFinished = true;
}

void TnxServerTaskInfo::Start() {
  auto* engine = static_cast<TnxServerEngine*>(Session()->ServerEngine());
  // Raised before the thread exists: a free that comes before Execute began
  // must still wait for the thread.
  stiExecuting.store(true, std::memory_order_release);
  TnxServerTaskThread* thread = nullptr;
  try {
    // If creating the thread throws, the flag raised above is lowered again before rethrowing.
    thread = platform::create<TnxServerTaskThread>(this);
  } catch (...) {
    // The failed thread has been joined: nobody runs Execute.
    stiExecuting.store(false, std::memory_order_release);
    throw;
  }
  // From here the engine's list holds the thread, and seFreeTaskThreads frees it, not the task.
  engine->seAddTaskThread(thread);
  // Usually lets the caller see the task already executing; a timeout here is not reported.
  stiStartEvt->WaitForQuietly(kStartWaitMs);
}

void TnxServerTaskInfo::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                     bool aIncludeChildren) {
  TnxSqlAbstractTaskInfo::AddDebugInfo(aContainer, aIncludeChildren);
  // Adds the cancel and executing flags to the base's debug data.
  aContainer->AddBoolean(u"Cancelled", Cancelled());
  aContainer->AddBoolean(u"Executing", Executing());
}

// ---- The frame of one Execute ----------------------------------------------------

TnxServerTaskRun::TnxServerTaskRun(TnxServerTaskInfo* aTaskInfo, bool aSignalStart) : run_(aTaskInfo) {
  // Points the task at this frame's flag, so a destructor that runs on this thread can report that
  // the task is gone.
  run_->stiRunFreed = &freed_;
  run_->stiRunThread.store(platform::currentThreadId(), std::memory_order_release);
  run_->stiExecuting.store(true, std::memory_order_release);
  // The record count passes false and signals only after it has tried its session lock, so Start's
  // wait also covers the lock.
  if (aSignalStart) Started();
}

void TnxServerTaskRun::Started() { run_->stiStartEvt->SignalEvent(); }

TnxServerTaskRun::~TnxServerTaskRun() {
  // The task was freed during Execute, so the frame touches nothing of it.
  if (freed_) return;
  try {
    run_->MarkFinished();
  } catch (...) {
    // The flag below must be cleared whatever happens, or a free waits for ever.
  }
  run_->stiRunFreed = nullptr;
  run_->stiRunThread.store(0, std::memory_order_release);
  // Cleared last: once stiExecuting is false, a waiting destructor may free the task.
  run_->stiExecuting.store(false, std::memory_order_release);
}

// ---- Do-nothing task -------------------------------------------------------------

TnxServerDoNothingTaskInfo::TnxServerDoNothingTaskInfo(TnxServerSession* aSession, TnxWord32 aResult)
    : TnxServerTaskInfo(aSession, aResult) {
  // The result is known at once: total, read and written all equal aResult, so the percentage is
  // 100 (0 when aResult is 0), and the status is finished without any thread.
  MakeSnapshot(aResult, aResult, 0);
  MarkFinished();
}

// ---- Record count ----------------------------------------------------------------

TnxServerGetRecCountTaskInfo::TnxServerGetRecCountTaskInfo(TnxRecordCountOption aOption, TnxWord32 aRecordCount,
                                                           TnxServerTableCursor* aCursor)
    : TnxServerTaskInfo(static_cast<TnxServerSession*>(aCursor->Session()), aRecordCount),
      rciDatabase(aCursor->ServerDatabase()),
      rciCursor(aCursor),
      rciOption(aOption) {
  // A cursor carries at most one count task; the link lets the cursor reach it, and the destructor
  // undoes the link.
  nxAssert(aCursor->TaskInfo() == nullptr, "nxsrServerTasks: the cursor has a record count task already");
  aCursor->SetTaskInfo(this);
}

TnxServerGetRecCountTaskInfo::~TnxServerGetRecCountTaskInfo() {
  // Unlinks only while the cursor is still known; atiCursorGoes clears rciCursor when the cursor
  // goes first.
  if (TnxServerTableCursor* cursor = std::exchange(rciCursor, nullptr)) {
    nxAssert(cursor->TaskInfo() == this, "nxsrServerTasks: the cursor names another record count task");
    cursor->SetTaskInfo(nullptr);
  }
}

// Called as the cursor goes away: stops a running count, waits for its thread, then drops both
// pointers so that a later rciCount returns nxErrUpdateAborted.
void TnxServerGetRecCountTaskInfo::atiCursorGoes() {
  // A count that is over keeps its result.
  if (Executing()) Cancel();
  stiWaitForThread();
  rciCursor = nullptr;
  rciDatabase = nullptr;
}

void TnxServerGetRecCountTaskInfo::Execute() {
  // Started is deferred until the session lock has been tried.
  TnxServerTaskRun run(this, false);
  TnxWord32 count = 0;
  TnxResult result = 0;
  // A local reference: the unlock below may run the session's failed
  // cleanup, which can free this task and its cursor.
  TnxIntfPtr<InxSimpleLock> lock(rciCursor ? rciCursor->SessionLock() : nullptr);
  bool locked = false;
  {
    // Unlocks when the inner block ends, even after a throw, and before the frame's destructor
    // marks the task finished.
    struct Release {
      TnxIntfPtr<InxSimpleLock>& lock;
      bool& locked;
      ~Release() {
        if (!locked) return;
        try {
          // The task's own result is already set; a cancellation adds nothing.
          static_cast<void>(lock->Unlock(0));
        } catch (...) {
          // A lost lock cannot be mended from the task's thread.
        }
      }
    } release{lock, locked};
    try {
      if (lock) {
        lock->Lock();
        locked = true;
      }
    } catch (...) {
      // A lock failure becomes the result, and no counting is done.
      result = asoConvertException(std::current_exception());
    }
    run.Started();
    if (locked) {
      try {
        result = rciCount(count);
      } catch (...) {
        result = asoConvertException(std::current_exception());
      }
    }
    // Final counts and result; a task cancelled meanwhile keeps its cancel status.
    MakeSnapshot(count, count, result);
    MarkFinished();
  }
}

// Counts by walking the cursor from the start, one per record read, and restores the cursor's
// index position (and its filters, when they were taken off) on every exit.
TnxResult TnxServerGetRecCountTaskInfo::rciCount(TnxWord32& aCount) {
  TnxServerTableCursor* cursor = rciCursor;
  if (!cursor) return nxErrUpdateAborted;
  // One progress step per 1% of the expected total: with 5000 expected, a snapshot every 50
  // records; below 100 expected, the step is 1.
  const TnxWord32 step = std::max<TnxWord32>(1, stiStatus.tsTotalRecs / 100);
  TnxOwned<TnxBaseIndexPath> saved(cursor->stcIndexPath->Duplicate());
  // These three options count without the cursor's filters, so the filters are detached for the
  // walk; any other option counts through them.
  const bool takeOff =
      rciOption == rcoTotalRecordCount || rciOption == rcoTotalKeyCount || rciOption == rcoRangedKeyCount;
  struct Restore {
    TnxServerTableCursor* cursor;
    TnxBaseIndexPath* saved;
    bool takenOff;
    TnxBaseFilterEngine* filter;
    TnxBaseFilterEngine* keyFilter;
    ~Restore() {
      cursor->stcIndexPath->Assign(saved);
      if (takenOff) {
        cursor->sbcFilter = filter;
        cursor->sbcKeyFilter = keyFilter;
      }
    }
  } restore{cursor, saved.get(), takeOff, nullptr, nullptr};
  if (takeOff) {
    restore.filter = std::exchange(cursor->sbcFilter, nullptr);
    restore.keyFilter = std::exchange(cursor->sbcKeyFilter, nullptr);
  }
  aCount = 0;
  cursor->stcIndexPath->SetToBof();
  TnxResult result = 0;
  for (;;) {
    result = cursor->sbcRecordGetNext(nxltNoLock, nullptr);
    // A filter timeout skips the record without ending the walk; any other non-zero code ends it.
    if (result != 0 && result != nxErrFilterTimeout) break;
    if (result == 0) ++aCount;
    // Each step also checks for a cancel: a true MakeSnapshot ends the walk with
    // nxErrUpdateAborted.
    if (aCount % step == 0 && MakeSnapshot(aCount, aCount, 0)) {
      result = nxErrUpdateAborted;
      break;
    }
  }
  // End of file is the normal end of the count.
  return result == nxErrEOF ? 0 : result;
}

// ---- Index rebuild -----------------------------------------------------------------

namespace {

// The table's record count at construction becomes the rebuild's expected total; the call's result
// code is not checked.
TnxWord32 tableRecordCount(TnxServerTableCursor* aCursor) {
  std::uint32_t count = 0;
  aCursor->Table()->RecordEngine()->GetRecordCount(nullptr, count);
  return count;
}

// Frees a task's cursor and the private database behind it.
void freeCursorAndDatabase(TnxServerTableCursor*& aCursor) {
  // Exchanged first, so a second call finds nullptr and frees nothing; the database is read from
  // the cursor before the cursor is freed.
  TnxServerTableCursor* cursor = std::exchange(aCursor, nullptr);
  if (!cursor) return;
  TnxServerDatabase* database = cursor->ServerDatabase();
  TnxAbstractServerObject::Free(cursor);
  TnxAbstractServerObject::Free(database);
}

}  // namespace

TnxBaseServerRebuildIndexTaskInfo::TnxBaseServerRebuildIndexTaskInfo(TnxServerTableCursor* aCursor,
                                                                     std::int32_t aIndexID)
    : TnxServerTaskInfo(static_cast<TnxServerSession*>(aCursor->Session()), tableRecordCount(aCursor)),
      riiDatabase(aCursor->ServerDatabase()),
      riiCursor(aCursor),
      riiIndexID(aIndexID) {}

// Rebuilds one index in a transaction of its own: exclusive content lock, delete every key, feed
// each record to a bulk builder, finalise, commit. Any failure after the start rolls back.
void TnxBaseServerRebuildIndexTaskInfo::Execute() {
  TnxServerTaskRun run(this);
  riiError = 0;
  riiRecordsRead = riiRecordsWritten = 0;
  riiTransactionStarted = false;
  TnxServerTableCursor* cursor = riiCursor;
  try {
    riiError = cursor->sbcTransactionStart(false, false, false, false, false, cursor->IsResultSet || cursor->IsUnnamed);
    // Remembered so that a later failure knows to roll back.
    riiTransactionStarted = riiError == 0;
    // Exclusive: no other transaction's link on the table can be granted while its keys are
    // rebuilt.
    if (riiError == 0) riiError = cursor->sbcBeginContentLock(true, false, false);
    if (riiError == 0) {
      TnxBaseTransaction* trans = cursor->GetActiveTrans();
      TnxBaseIndexEngine* index = cursor->Table()->IndicesEngine()->biseGetIndex(riiIndexID);
      index->DeleteAllKeys(trans);
      // Record order: the pass reads the records as stored.
      cursor->sbcSwitchToIndex(nxString(), -1, porFalse);
      cursor->sbcSetToBegin();
      TnxOwned<TnxBaseBulkBuilder> bulk(index->CreateBulkBuilder(trans));
      std::vector<std::uint8_t> buffer(
          static_cast<std::size_t>(cursor->Table()->TableDescriptor()->FieldsDescriptor()->RecordLength()) + 16);
      PnxRecordBuffer slot = buffer.data();
      const TnxResult walked = cursor->sbcIterate(
          &slot, nullptr,
          [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
            ++riiRecordsRead;
            const TnxRefNr refNr = aRefNr;
            // A key that cannot be inserted stops the walk with that error.
            if (const TnxResult inserted = bulk->InsertKey(&refNr, aRecord, trans)) {
              riiError = inserted;
              return rirStop;
            }
            // Checks for a cancel every 10 records.
            if (riiRecordsRead % 10 == 0 && MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0)) {
              riiError = nxErrUpdateAborted;
              return rirStop;
            }
            return rirContinue;
          },
          false, nullptr, false);
      // End of file is the walk's normal end, and an error set by the callback wins over the
      // walk's result.
      if (riiError == 0 && walked != 0 && walked != nxErrEOF) riiError = walked;
      if (riiError == 0) riiError = bulk->Finalize(trans);
      if (riiError == 0) {
        riiError = cursor->sbcTransactionCommit();
        if (riiError == 0) {
          riiTransactionStarted = false;
          // Records count as written only once the commit has succeeded.
          riiRecordsWritten = riiRecordsRead;
        }
      }
    }
  } catch (...) {
    const TnxResult converted = asoConvertException(std::current_exception());
    // An error found earlier is kept over the exception.
    if (riiError == 0) riiError = converted;
  }
  if (riiError != 0 && riiTransactionStarted) {
    try {
      cursor->sbcTransactionRollback();
    } catch (...) {
      // The failure that led here is what the status reports.
    }
    riiTransactionStarted = false;
  }
  // A cancel found after the work turns success into nxErrUpdateAborted; this snapshot also
  // records the final counts.
  if (MakeSnapshot(riiRecordsRead, riiRecordsWritten, 0) && riiError == 0) riiError = nxErrUpdateAborted;
  try {
    // The subclass's cleanup runs whatever the outcome, and its failure counts only when nothing
    // failed before.
    riiAfterWork();
  } catch (...) {
    if (riiError == 0) riiError = asoConvertException(std::current_exception());
  }
  // Final status, with the error.
  MakeSnapshot(riiRecordsRead, riiRecordsWritten, riiError);
}

TnxServerRebuildIndexTaskInfo::~TnxServerRebuildIndexTaskInfo() { freeCursorAndDatabase(riiCursor); }

void TnxServerRebuildIndexTaskInfo::riiAfterWork() {
  // Frees the cursor and its database as soon as the work ends, leaving the destructor nothing to
  // free.
  freeCursorAndDatabase(riiCursor);
  riiDatabase = nullptr;
}

// ---- Checksum verification -------------------------------------------------------

TnxServerVerifyChecksumTaskInfo::TnxServerVerifyChecksumTaskInfo(TnxServerTableCursor* aCursor, bool aRaw,
                                                                 bool aForceRecheck)
    : TnxServerTaskInfo(static_cast<TnxServerSession*>(aCursor->Session()), 0),
      vctiRaw(aRaw),
      vctiForceRecheck(aForceRecheck),
      vctiCursor(aCursor) {
  TnxServerRootTable* table = aCursor->Table()->Root();
  TnxWord32 total = 0;
  // The expected total is the sum of used blocks over the root table's files; an empty file slot
  // stays in the list but adds nothing.
  for (std::int32_t i = 0; i < table->FileCount(); ++i) {
    TnxBaseFile* file = table->Files(i);
    vctiFiles.push_back(file);
    if (file) total += file->UsedBlocks();
  }
  stiStatus.tsTotalRecs = total;
}

TnxServerVerifyChecksumTaskInfo::~TnxServerVerifyChecksumTaskInfo() { freeCursorAndDatabase(vctiCursor); }

void TnxServerVerifyChecksumTaskInfo::Execute() {
  TnxServerTaskRun run(this);
  TnxWord32 count = 0;
  TnxResult error = 0;
  // A nesting of its own, so the deadline below applies to this run only and is left on every
  // exit, thrown or not.
  nxEnterTimeoutNesting();
  struct LeaveNesting {
    ~LeaveNesting() { nxLeaveTimeoutNesting(); }
  } leave;
  nxSetTimeout(kVerifyDeadlineMs, true);
  try {
    for (TnxBaseFile* file : vctiFiles) {
      if (!file) continue;
      error = vctiVerifyFile(file, count);
      // Stops at the first failing file or at a cancel; the snapshot after the loop reports how
      // far it got.
      if (error != 0 || Cancelled()) break;
      MakeSnapshot(count, count, error);
    }
  } catch (...) {
    error = asoConvertException(std::current_exception());
  }
  MakeSnapshot(count, count, error);
}

// Recomputes a file's checksum from its blocks, compares it with the stored one and records the
// outcome on the file; once the used count is read, it is added to aCount on every return.
TnxResult TnxServerVerifyChecksumTaskInfo::vctiVerifyFile(TnxBaseFile* aFile, TnxWord32& aCount) {
  const TnxWord32 used = aFile->UsedBlocks();
  std::vector<std::uint8_t> checksum(aFile->CheckSumSize(), 0);
  // A file without a checksum size, or one verified before with no forced recheck, counts as done
  // and nothing is read.
  if (checksum.empty() || (aFile->CheckSumVerified() && !vctiForceRecheck)) {
    aCount += used;
    return 0;
  }
  struct Walk {
    TnxBaseFile* file;
    TnxBaseEncryptionEngine* engine;
    std::vector<std::uint8_t>* checksum;
    TnxWord32 used;
    bool unreadable = false;
  } walk{aFile, aFile->EncryptionEngine(), &checksum, used};
  TnxResult error = 0;
  try {
    if (vctiRaw) {
      TnxBlockIterator iterator;
      iterator.Object = &walk;
      // Block 0 is skipped, a block at or past the used count ends the walk, and a missing block
      // marks the file unreadable; the raw walk sums block bytes, the other walk sums block
      // cookies.
      iterator.Code = [](void* aObject, void*, TnxBlockNumber aBlockNr, PnxBlock aBlock) {
        auto& w = *static_cast<Walk*>(aObject);
        if (aBlockNr >= w.used) return birStop;
        if (aBlockNr == 0) return birContinue;
        if (!aBlock) {
          w.unreadable = true;
          return birStop;
        }
        w.engine->beeAddChecksumForBlock(static_cast<const std::uint8_t*>(static_cast<const void*>(aBlock)),
                                         w.file->BlockBytes(), aBlockNr, *w.checksum);
        return birContinue;
      };
      aFile->IterateBlocksRaw(nullptr, iterator);
    } else {
      TnxBlockCookieIterator iterator;
      iterator.Object = &walk;
      iterator.Code = [](void* aObject, void*, TnxBlockNumber aBlockNr, const std::vector<std::uint8_t>& aCookie,
                         PnxBlock aBlock) {
        auto& w = *static_cast<Walk*>(aObject);
        if (aBlockNr >= w.used) return birStop;
        if (aBlockNr == 0) return birContinue;
        if (!aBlock) {
          w.unreadable = true;
          return birStop;
        }
        w.engine->beeAddChecksumForCookie(aCookie, aBlockNr, *w.checksum);
        return birContinue;
      };
      aFile->IterateBlockCookies(nullptr, iterator);
    }
  } catch (...) {
    error = asoConvertException(std::current_exception());
  }
  aCount += used;
  // A block that cannot be read cannot match the stored checksum.
  if (error == 0 && walk.unreadable) error = nxErrCorruptHeader;
  if (error == 0) {
    const bool equal = checksum == aFile->Checksum();
    // The verified flag records the comparison, so a mismatch clears it.
    aFile->SetCheckSumVerified(equal);
    if (!equal) error = nxErrCorruptHeader;
  }
  return error;
}

// ---- Task thread -----------------------------------------------------------------

TnxServerTaskThread::TnxServerTaskThread(TnxServerTaskInfo* aTaskInfo)
    : TnxInitThread(aTaskInfo->ThreadPriority()), sttTaskInfo(aTaskInfo) {}

void TnxServerTaskThread::DoBeforeExecute() { sttTaskInfo->Init(); }

void TnxServerTaskThread::InnerExecute() {
  // Execute runs inside a timeout nesting that is left even when it throws.
  nxSetTimeout(0, false);
  nxEnterTimeoutNesting();
  struct LeaveNesting {
    ~LeaveNesting() { nxLeaveTimeoutNesting(); }
  } leave;
  // After Execute the task information may be gone already.
  std::exchange(sttTaskInfo, nullptr)->Execute();
}

void TnxServerTaskThread::DoAfterExecute() {
  TnxInitThread::DoAfterExecute();
  // Set last, after the base's after-execute work.
  sttEnded.store(true, std::memory_order_release);
}

// ---- The engine's task threads ---------------------------------------------------

void TnxServerEngine::seAddTaskThread(TnxServerTaskThread* aThread) {
  TnxPadlockGuard guard(*seTaskThreadsPadlock);
  seTaskThreads.push_back(aThread);
}

// Frees the ended threads, or every thread when aAll; without a padlock there is no list to look
// at.
void TnxServerEngine::seFreeTaskThreads(bool aAll) {
  if (!seTaskThreadsPadlock) return;
  std::vector<TnxServerTaskThread*> gone;
  {
    TnxPadlockGuard guard(*seTaskThreadsPadlock);
    // partition moves the threads to keep to the front; the rest move to gone.
    auto keep = std::partition(seTaskThreads.begin(), seTaskThreads.end(),
                               [aAll](TnxServerTaskThread* aThread) { return !aAll && !aThread->Ended(); });
    gone.assign(keep, seTaskThreads.end());
    seTaskThreads.erase(keep, seTaskThreads.end());
  }
  // Outside the padlock: freeing joins the thread.
  for (TnxServerTaskThread* thread : gone) platform::TObject::free(thread);
}

std::int32_t TnxServerEngine::TaskThreadCount() const {
  TnxPadlockGuard guard(*seTaskThreadsPadlock);
  return static_cast<std::int32_t>(seTaskThreads.size());
}
