/*
 * Sorts records with an external merge sort. Put fills a fixed in-memory buffer; when the buffer
 * is full it is sorted through an index array and written as a run into a result-set cursor. The
 * first Get, Iterate or IterateSameKey call runs msStartGetting. With no runs, reads come straight
 * from the sorted buffer. Otherwise the buffer is spilled, and runs are merged msMergeWidth at a
 * time into new runs until at most msMergeWidth remain. A final merge over those serves reads by
 * taking the smallest current record. Once reading has begun, Put is rejected by an assertion.
 */
#include "nxseSortEngineMerge.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "nxllLockedFuncs.h"
#include "nxllMemoryManager.h"
#include "nxsdKeyEngineBase.h"
#include "nxsdServerEngineStatement.h"
#include "nxsrTimeoutHandling.h"

NX_IMPLEMENT_EXCEPTION(EnxMergeSortEngineException, EnxBaseSortEngineException)

PL_CLASS_INFO_IMPL_TABLE(TnxMergeSortEngine, TnxBaseSortEngine, "TnxMergeSortEngine", nullptr,
                         platform::bindClassTable(nxSortEngineFuncs<TnxMergeSortEngine>))

namespace {

// Timeout checks run once per this many merged records, or partition steps, rather than on every
// one.
constexpr std::uint32_t kPassCheckEvery = 1000;
constexpr std::uint32_t kPartitionCheckEvery = 100;

// Frees a block of the engine's memory manager when the scope ends.
struct TnxMemBlock {
  // Allocates through nxGetMem, frees through nxFreeMem, and is not copyable.
  explicit TnxMemBlock(std::size_t aSize) : data(static_cast<std::uint8_t*>(nxGetMem(aSize))) {}
  ~TnxMemBlock() { nxFreeMem(data); }
  TnxMemBlock(const TnxMemBlock&) = delete;
  TnxMemBlock& operator=(const TnxMemBlock&) = delete;
  std::uint8_t* data;
};

// One transaction level around the writes of a run: without it every
// insert starts and commits a transaction of its own. Rolled back unless
// committed.
class TnxRunTransaction {
 public:
  explicit TnxRunTransaction(TnxAbstractDatabase* aDB) : db_(aDB) {}
  ~TnxRunTransaction() { Rollback(); }
  TnxRunTransaction(const TnxRunTransaction&) = delete;
  TnxRunTransaction& operator=(const TnxRunTransaction&) = delete;
  // Inside a transaction of the caller the writes join it, as single
  // inserts would.
  TnxResult Start() {
    std::int32_t level = 0;
    // A successful level query is taken to mean the caller's transaction is open. Nothing is
    // started, so Commit and Rollback do nothing.
    if (db_->TransactionGetLevel(level) == 0) return 0;
    const TnxResult result = db_->TransactionStart(false, false);
    // started_ is set only on success, so a failed start is never committed or rolled back.
    started_ = result == 0;
    return result;
  }
  TnxResult Commit() {
    if (!started_) return 0;
    started_ = false;
    const TnxResult result = db_->TransactionCommit();
    // A failed commit leaves the level for the rollback.
    if (result != 0) started_ = true;
    return result;
  }
  // A level that cannot be rolled back stays, marked corrupted: the run's
  // writes can then never be committed with the caller's transaction.
  void Rollback() noexcept {
    if (!started_) return;
    // Cleared before the call, so a throw here cannot lead to a second rollback.
    started_ = false;
    try {
      if (db_->TransactionRollback() != 0) static_cast<void>(db_->TransactionCorrupted());
    } catch (...) {
      try {
        static_cast<void>(db_->TransactionCorrupted());
      } catch (...) {
        // Both answer codes; only a broken session throws, and it fails on.
      }
    }
  }

 private:
  TnxAbstractDatabase* db_;
  bool started_ = false;
};

}  // namespace

TnxMergeSortEngine::TnxMergeSortEngine(TnxAbstractDatabase* aDB, TnxDataDictionary* aDict,
                                       TnxIndexDescriptor* aIndexDesc)
    : TnxBaseSortEngine(aDB, aDict, aIndexDesc) {
  nxAssert(platform::objectAs<TnxSqlAbstractDatabase>(aDB) != nullptr, "The sorter's database makes no result sets");
  // The number of records one run can hold is the buffer size divided by the padded record length.
  // For example, 65536 / 100 gives 655.
  msMaxRecCount = msBufferSize / bsRecLenBuf;
  try {
    msBuffer = static_cast<std::uint8_t*>(nxGetMem(msBufferSize));
    msRecBuffer = static_cast<std::uint8_t*>(nxGetMem(bsRecLenBuf));
    msBufferRefs = static_cast<std::uint32_t*>(nxGetMem(std::size_t(msMaxRecCount) * sizeof(std::uint32_t)));
    for (TnxMergeRun& run : msMergeCursor) run.record = static_cast<std::uint8_t*>(nxGetMem(bsRecLenBuf));
  } catch (...) {
    for (TnxMergeRun& run : msMergeCursor) nxFreeMem(run.record);
    nxFreeMem(msBufferRefs);
    nxFreeMem(msRecBuffer);
    nxFreeMem(msBuffer);
    throw;
  }
}

TnxMergeSortEngine::~TnxMergeSortEngine() {
  // The merge positions are dropped first. Their cursors are all in msCursorList and are freed
  // through it.
  msMergeCursorCount = 0;
  for (TnxSqlAbstractCursor* cursor : msCursorList) msFreeRun(cursor);
  msCursorList.clear();
  msFreeExhausted();
  for (TnxMergeRun& run : msMergeCursor) nxFreeMem(run.record);
  nxFreeMem(msBufferRefs);
  nxFreeMem(msRecBuffer);
  nxFreeMem(msBuffer);
}

int TnxMergeSortEngine::msCompare(const void* aRecord1, const void* aRecord2) const {
  return bsKeyEngine->CompareRecord(aRecord1, aRecord2);
}

// ---- Putting --------------------------------------------------------------------------------

TnxResult TnxMergeSortEngine::Put(PnxRecordBuffer aRecord) {
  nxAssert(msState != nxspGetting, "Put after the sorter started reading");
  msState = nxspPutting;
  // A full buffer is sorted and spilled before the new record is stored. If the spill fails, the
  // record is not taken and the buffer keeps its contents.
  if (msRecCount == msMaxRecCount) {
    msSortBuffer();
    const TnxResult result = msSpill();
    if (result != 0) return result;
    msBufferOffset = 0;
  }
  // Copies bsRecLen bytes but steps by bsRecLenBuf, the padded slot size.
  std::memcpy(msBuffer + msBufferOffset, aRecord, bsRecLen);
  msBufferOffset += bsRecLenBuf;
  ++msRecCount;
  ++msTotalCount;
  return 0;
}

// Sorts without moving records. It is an iterative quicksort over msBufferRefs, the array of slot
// indexes.
void TnxMergeSortEngine::msSortBuffer() {
  if (msRecCount == 0) return;
  for (std::uint32_t i = 0; i < msRecCount; ++i) msBufferRefs[i] = i;
  // Signed bounds: a scan may step one below the part's low end.
  struct Part {
    std::int64_t lo, hi;
  } stack[32];
  int depth = 0;
  stack[depth++] = {0, std::int64_t(msRecCount) - 1};
  std::uint32_t* refs = msBufferRefs;
  const auto rec = [&](std::int64_t aEntry) { return msBuffer + std::size_t(refs[aEntry]) * bsRecLenBuf; };
  const auto less = [&](std::int64_t a, std::int64_t b) { return msCompare(rec(a), rec(b)) < 0; };
  while (depth > 0) {
    auto [lo, hi] = stack[--depth];
    while (lo < hi) {
      // Takes the upper middle. For example, lo 0 and hi 9 give mid 5.
      const std::int64_t mid = lo + ((hi - lo + 1) >> 1);
      std::int64_t pivotPos = mid;
      std::int64_t i = lo;
      std::int64_t j = hi;
      // Parts of 16 or more use a median-of-three pivot, which is then parked at hi - 1. Smaller
      // parts use mid and scan the whole range.
      if (hi - lo + 1 > 15) {
        // Median of three; lo and hi then bound the scans.
        if (less(mid, lo)) std::swap(refs[mid], refs[lo]);
        if (less(hi, lo)) std::swap(refs[hi], refs[lo]);
        if (less(hi, mid)) std::swap(refs[hi], refs[mid]);
        std::swap(refs[mid], refs[hi - 1]);
        pivotPos = hi - 1;
        i = lo + 1;
        j = hi - 2;
      }
      // The pivot is held by its slot: swaps of entries leave it alone.
      const std::uint8_t* pivot = rec(pivotPos);
      std::uint32_t repetitions = 0;
      do {
        while (msCompare(rec(i), pivot) < 0) ++i;
        while (msCompare(pivot, rec(j)) < 0) --j;
        // When i and j meet on one entry, both step past it. The loop then ends with j below i,
        // and the two parts do not overlap.
        if (i < j) {
          std::swap(refs[i], refs[j]);
          ++i;
          --j;
        } else if (i == j) {
          ++i;
          --j;
        }
        if (++repetitions % kPartitionCheckEvery == 0) nxCheckTimeout();
      } while (j >= i);
      // Push the larger part, go on with the smaller: the stack stays shallow.
      if (j - lo < hi - i) {
        if (hi - i > 0) stack[depth++] = {i, hi};
        hi = j;
      } else {
        if (j - lo > 0) stack[depth++] = {lo, j};
        lo = i;
      }
    }
  }
}

TnxSqlAbstractCursor* TnxMergeSortEngine::msCreateRunCursor() {
  auto* db = static_cast<TnxSqlAbstractDatabase*>(bsDB);
  // Each run is a result set over the dictionary without indexes, created with the remaining
  // timeout.
  TnxSqlAbstractCursor* cursor = db->sadCreateResultSet(bsDictNoIdx.get(), std::uint32_t(nxRemainingTimeout()));
  // Null means the database cannot hold runs, which is reported as nxErrNotSupported.
  if (!cursor) throw EnxMergeSortEngineException(nxErrNotSupported);
  return cursor;
}

void TnxMergeSortEngine::msFreeRun(TnxSqlAbstractCursor* aCursor) noexcept {
  TnxAbstractServerObject::Free(aCursor);
}

void TnxMergeSortEngine::msFreeExhausted() noexcept {
  for (TnxSqlAbstractCursor* cursor : msExhausted) msFreeRun(cursor);
  msExhausted.clear();
}

TnxResult TnxMergeSortEngine::msSpill() {
  TnxSqlAbstractCursor* cursor = msCreateRunCursor();
  TnxResult result = 0;
  try {
    TnxRunTransaction trans(bsDB);
    result = trans.Start();
    // Inserts the buffer's slots 0 to msRecCount - 1 in order, stopping at the first failure.
    for (std::uint32_t i = 0; result == 0 && i < msRecCount; ++i)
      result = cursor->RecordInsert(nxltNoLock, msSlot(i), nullptr);
    if (result == 0) result = trans.Commit();
  } catch (...) {
    msFreeRun(cursor);
    throw;
  }
  // On failure the run is discarded and msRecCount stays as it was, so the records remain in the
  // buffer.
  if (result != 0) {
    msFreeRun(cursor);
    return result;
  }
  msCursorList.push_back(cursor);
  msRecCount = 0;
  return 0;
}

// ---- Merging --------------------------------------------------------------------------------

TnxResult TnxMergeSortEngine::msStartGetting() {
  if (msState == nxspGetting) return 0;
  // Marks the buffer as consumed first. If the early EOF is returned, later calls then return 0 at
  // once and still find nothing to read.
  msRunIndex = msRecCount;
  msState = nxspGetting;
  if (msTotalCount == 0) return nxErrEOF;
  msSortBuffer();
  // With no spilled runs, everything is in the buffer and reading starts at slot 0.
  if (msCursorList.empty()) {
    msRunIndex = 0;
    return 0;
  }
  if (const TnxResult result = msSpill(); result != 0) return result;
  msRunIndex = 0;
  // Each pass merges the first msMergeWidth runs into a new run at the end of the list, and
  // exhausted runs leave the list. For example, with width 4, ten runs become 7 and then 4.
  while (msCursorList.size() > std::size_t(msMergeWidth)) {
    msOpenMerge();
    msOutputCursor = msCreateRunCursor();
    msCursorList.push_back(msOutputCursor);
    std::uint32_t written = 0;
    // Committed every in-memory run's worth of records: a pass's changes
    // never pile up in one transaction.
    // A run table read in the open level cannot go before the level ends:
    // exhausted runs are freed after each commit.
    TnxRunTransaction trans(bsDB);
    msDeferFree = true;
    struct EndDefer {
      TnxMergeSortEngine* engine;
      ~EndDefer() {
        engine->msDeferFree = false;
      }
    } endDefer{this};
    while (msMergeNext(msRecBuffer)) {
      if (written % kPassCheckEvery == 0) nxCheckTimeout();
      // At written 0 the commit does nothing because no level is open, so the first record starts
      // the transaction.
      if (written % msMaxRecCount == 0) {
        TnxResult result = trans.Commit();
        msFreeExhausted();
        if (result == 0) result = trans.Start();
        if (result != 0) throw EnxMergeSortEngineException(result);
      }
      ++written;
      const TnxResult result = msOutputCursor->RecordInsert(nxltNoLock, msRecBuffer, nullptr);
      if (result != 0) throw EnxMergeSortEngineException(result);
    }
    if (const TnxResult result = trans.Commit(); result != 0) throw EnxMergeSortEngineException(result);
    msFreeExhausted();
    // The output run stays in msCursorList for later passes. Only the pointer is cleared.
    msOutputCursor = nullptr;
  }
  msOpenMerge();
  return 0;
}

void TnxMergeSortEngine::msOpenMerge() {
  // Loads the first record of each of the first msMergeWidth runs into its position's buffer.
  msMergeCursorCount = 0;
  // Runs that are empty from the start leave at once; the copy keeps the
  // walk independent of the list.
  std::vector<TnxSqlAbstractCursor*> runs(msCursorList.begin(),
                                          msCursorList.begin() + std::min<std::ptrdiff_t>(msMergeWidth,
                                                                                          msCursorList.size()));
  for (TnxSqlAbstractCursor* cursor : runs) {
    TnxMergeRun& run = msMergeCursor[msMergeCursorCount];
    run.cursor = cursor;
    ++msMergeCursorCount;
    TnxResult result = cursor->SetToBegin();
    if (result == 0) result = cursor->RecordGetNext(nxltNoLock, run.record);
    if (result == nxErrEOF) {
      --msMergeCursorCount;
      std::erase(msCursorList, cursor);
      msFreeRun(cursor);
    } else if (result != 0) {
      throw EnxMergeSortEngineException(result);
    }
  }
}

int TnxMergeSortEngine::msMergeWinner() const {
  // Returns -1 when no run is left. On a tie, the lower position wins.
  if (msMergeCursorCount == 0) return -1;
  int winner = 0;
  // Only a strictly smaller record displaces the candidate.
  for (int i = 1; i < msMergeCursorCount; ++i)
    if (msCompare(msMergeCursor[i].record, msMergeCursor[winner].record) < 0) winner = i;
  return winner;
}

void TnxMergeSortEngine::msMergeAdvance(int aPos) {
  TnxMergeRun& run = msMergeCursor[aPos];
  // On nxErrEOF the run is exhausted. Any other error throws.
  const TnxResult result = run.cursor->RecordGetNext(nxltNoLock, run.record);
  if (result == 0) return;
  if (result != nxErrEOF) throw EnxMergeSortEngineException(result);
  TnxSqlAbstractCursor* exhausted = run.cursor;
  // The last position moves into the gap; the buffers swap with it.
  TnxMergeRun& last = msMergeCursor[msMergeCursorCount - 1];
  std::swap(run, last);
  last.cursor = nullptr;
  --msMergeCursorCount;
  std::erase(msCursorList, exhausted);
  // During a pass the cursor is only queued, and msStartGetting frees it after the next commit.
  if (msDeferFree) {
    msExhausted.push_back(exhausted);
  } else {
    msFreeRun(exhausted);
  }
}

bool TnxMergeSortEngine::msMergeNext(void* aRecord) {
  const int winner = msMergeWinner();
  if (winner < 0) return false;
  // A null aRecord skips the copy, but the winning run still advances.
  if (aRecord) std::memcpy(aRecord, msMergeCursor[winner].record, bsRecLen);
  msMergeAdvance(winner);
  return true;
}

// ---- Reading --------------------------------------------------------------------------------

TnxResult TnxMergeSortEngine::Get(PnxRecordBuffer aRecord) {
  if (const TnxResult result = msStartGetting(); result != 0) return result;
  // Reads come from the final merge when runs remain, and otherwise from the sorted buffer.
  if (msMergeCursorCount > 0) return msMergeNext(aRecord) ? 0 : nxErrEOF;
  if (msRunIndex >= msRecCount) return nxErrEOF;
  if (aRecord) std::memcpy(aRecord, msSlot(msRunIndex), bsRecLen);
  ++msRunIndex;
  return 0;
}

bool TnxMergeSortEngine::msDeliver(PPnxRecordBuffer aData, bool aCopy, std::uint8_t* aRecord,
                                   const TnxRecordIterator& aIterator, void* aCookie) {
  // Either copies into the caller's buffer or points the caller at the engine's record. Iteration
  // goes on unless the iterator returns rirStop.
  if (aCopy) std::memcpy(*aData, aRecord, bsRecLen);
  else *aData = aRecord;
  return aIterator(aCookie, 0, *aData) != rirStop;
}

bool TnxMergeSortEngine::Iterate(PPnxRecordBuffer aData, bool* aKeyChanged, const TnxRecordIterator& aIterator,
                                 void* aCookie) {
  PnxRecordBuffer own = nullptr;
  PPnxRecordBuffer data = aData ? aData : &own;
  // Copies only when the caller supplies a buffer. Otherwise the caller's pointer is aimed at
  // engine memory.
  const bool copy = *data != nullptr;
  // The engine's copies must not outlive the call in the caller's pointer.
  struct Reset {
    PPnxRecordBuffer data;
    bool copy;
    ~Reset() {
      if (!copy) *data = nullptr;
    }
  } reset{data, copy};
  const TnxResult started = msStartGetting();
  if (started == nxErrEOF) return false;
  if (started != 0) throw EnxMergeSortEngineException(started);
  bool delivered = false;
  if (msMergeCursorCount == 0) {
    for (; msRunIndex < msRecCount;) {
      const std::uint32_t entry = msRunIndex++;
      std::uint8_t* record = msSlot(entry);
      // The first record of the buffer always counts as a key change. Later records are compared
      // with the slot before them.
      if (aKeyChanged) *aKeyChanged = entry == 0 || msCompare(msSlot(entry - 1), record) != 0;
      // The index has already moved past the entry, so a stopped iteration resumes at the next
      // record.
      if (!msDeliver(data, copy, record, aIterator, aCookie)) return false;
      delivered = true;
    }
    return delivered;
  }
  // Two alternating copies: the record delivered before and the new one.
  TnxMemBlock first(bsRecLenBuf);
  TnxMemBlock second(bsRecLenBuf);
  std::uint8_t* buffers[2] = {first.data, second.data};
  int current = 0;
  while (msMergeNext(buffers[current])) {
    // The first record delivered in a call always counts as changed.
    if (aKeyChanged) *aKeyChanged = !delivered || msCompare(buffers[current ^ 1], buffers[current]) != 0;
    if (!msDeliver(data, copy, buffers[current], aIterator, aCookie)) return false;
    delivered = true;
    current ^= 1;
  }
  return delivered;
}

// Delivers the next record and every following record with an equal key, then stops before the
// first different one.
bool TnxMergeSortEngine::IterateSameKey(PPnxRecordBuffer aData, const TnxRecordIterator& aIterator, void* aCookie) {
  PnxRecordBuffer own = nullptr;
  PPnxRecordBuffer data = aData ? aData : &own;
  const bool copy = *data != nullptr;
  struct Reset {
    PPnxRecordBuffer data;
    bool copy;
    ~Reset() {
      if (!copy) *data = nullptr;
    }
  } reset{data, copy};
  const TnxResult started = msStartGetting();
  if (started == nxErrEOF) return false;
  if (started != 0) throw EnxMergeSortEngineException(started);
  bool delivered = false;
  if (msMergeCursorCount == 0) {
    while (msRunIndex < msRecCount) {
      std::uint8_t* record = msSlot(msRunIndex);
      // The first record of another key stays for the next read.
      if (delivered && msCompare(msSlot(msRunIndex - 1), record) != 0) break;
      ++msRunIndex;
      if (!msDeliver(data, copy, record, aIterator, aCookie)) return false;
      delivered = true;
    }
    return delivered;
  }
  // msRecBuffer keeps the record delivered last; the winner is looked at
  // before its run advances.
  for (int winner = msMergeWinner(); winner >= 0; winner = msMergeWinner()) {
    // A winner with a different key stays in its run for the next read.
    if (delivered && msCompare(msRecBuffer, msMergeCursor[winner].record) != 0) break;
    std::memcpy(msRecBuffer, msMergeCursor[winner].record, bsRecLen);
    msMergeAdvance(winner);
    if (!msDeliver(data, copy, msRecBuffer, aIterator, aCookie)) return false;
    delivered = true;
  }
  return delivered;
}

// ---- Start-up -------------------------------------------------------------------------------

namespace {
TnxUseCount gSortEngineMergeStarts{0};
}

void nxseSortEngineMergeInitialize() {
  // Only the first start sets the default sort engine, and only if none is set yet.
  TnxCountedStart started(gSortEngineMergeStarts);
  if (!started) return;
  const platform::ClassInfo* none = nullptr;
  nxDefaultSortEngineClass.compare_exchange_strong(none, &TnxMergeSortEngine::staticClassInfo());
}

void nxseSortEngineMergeFinalize() {
  // Only the last leave clears the default, and only if it still names this class.
  if (!nxUseCountLeave(gSortEngineMergeStarts)) return;
  const platform::ClassInfo* ours = &TnxMergeSortEngine::staticClassInfo();
  nxDefaultSortEngineClass.compare_exchange_strong(ours, nullptr);
}
