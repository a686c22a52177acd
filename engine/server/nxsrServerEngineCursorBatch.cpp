// The table cursor's bulk readers: the iteration under one content lock, the
// batch read and the batch key search into batch streams, and the record
// counts.
#include <cstring>
#include <limits>
#include <optional>

#include "nxsrServerEngineCursor.h"
#include "nxsrServerEngineInt.h"
#include "nxsrServerTasks.h"

namespace {

// Stands in for "no limit" when a caller passes a negative cutoff or fewer than one record, so a
// single comparison against the stream size or the count never ends the batch early.
constexpr std::int32_t kStcBatchNoLimit = std::numeric_limits<std::int32_t>::max();
// Bytes reserved up front when a batch has no cutoff, since reserving the no-limit value itself as
// capacity would ask for about two gigabytes.
constexpr std::int64_t kStcBatchUnlimitedCapacity = 524288;
// Written in an entry's size slot when a key could not be answered; the four bytes after it hold
// that key's error code, so such an entry is always eight bytes long.
constexpr std::uint32_t kStcBatchErrorEntry = 0x80000004u;

// Callers pass the result straight on as the filter to apply, so an inactive filter behaves
// exactly like no filter.
TnxBaseFilterEngine* stcActiveOrNil(TnxBaseFilterEngine* aFilter) {
  return aFilter && aFilter->GetActive() ? aFilter : nullptr;
}

// Computed on each use rather than kept, because the stream's memory can move whenever its size or
// capacity grows.
std::uint8_t* stcStreamAt(TnxMemoryStream* aStream, std::int64_t aOffset) {
  return static_cast<std::uint8_t*>(aStream->Memory()) + aOffset;
}

// An empty stream of the capacity a batch asks for; memory it already holds
// is kept, so a reader that reuses its access does not fault pages in again.
void stcBatchStreamStart(TnxMemoryStream* aStream, std::int32_t aCutoffSize) {
  // The size drops to zero before the capacity is set, so no earlier content is counted. Worked
  // values: a cutoff of 1000 reserves 1000 bytes, the no-limit cutoff reserves 524288, and a
  // cutoff of 0 leaves the capacity as it is.
  aStream->SetSize(0);
  const std::int64_t capacity = aCutoffSize == kStcBatchNoLimit ? kStcBatchUnlimitedCapacity : aCutoffSize;
  if (capacity > 0) aStream->SetCapacity(capacity);
  // The header is reserved and zeroed first and only filled in by stcBatchStreamHeader once the
  // batch is done, because the count is not known until then.
  aStream->SetSize(nxBatchStreamHeaderSize);
  std::memset(aStream->Memory(), 0, nxBatchStreamHeaderSize);
}

// The first four bytes hold the result code and the next four hold the number of entries; the
// entries start after nxBatchStreamHeaderSize.
void stcBatchStreamHeader(TnxMemoryStream* aStream, TnxResult aCode, std::int32_t aCount) {
  nxBatchPutU32(stcStreamAt(aStream, 0), static_cast<std::uint32_t>(aCode));
  nxBatchPutU32(stcStreamAt(aStream, 4), static_cast<std::uint32_t>(aCount));
}

// The state of one batch read, handed to its record iterator.
struct TnxStcBatchState {
  // The stream size at or past which the batch stops after accepting a record.
  std::int32_t cutoffSize;
  TnxRecordGetBatchExOptions options;
  TnxMemoryStream* stream;
  std::int32_t maxRecords;
  bool backward;
  // stcIterate reads each record through a pointer to this field, so the next record lands in
  // whichever entry was prepared last.
  PnxRecordBuffer recordSlot;  // inside the stream: taken anew after every growth
  // True while an entry is reserved but holds no accepted record; the caller then trims the entry
  // off before writing the header.
  bool entryPrepared;
  // Becomes the header's code. It is EOF or BOF while an entry waits, which means the walk ran out
  // of records; it is 0 after a cutoff stop and an error code otherwise.
  TnxResult runningCode;
  // The current entry's size, which grows when blobs are appended; baseEntrySize is the record
  // length plus the bookmark size, the size every new entry starts with.
  std::int32_t entrySize;
  std::int32_t baseEntrySize;
  // Offset of the entry's data, just past its four-byte size word.
  std::int64_t entryOffset;
  std::int32_t recordLength;
  std::int32_t bookmarkSize;
  std::int32_t count;
  TnxBaseFilterEngine* filter;  // applied by the iterator, under the filter time-out
};

// Appends a size word and room for one record plus bookmark. Worked example: with the stream at
// 100 bytes and a base size of 60, the stream grows to 164, the size word sits at 100 and the
// record slot at 104.
void stcBatchPrepareEntry(TnxStcBatchState& aState) {
  const std::int64_t at = aState.stream->Size();
  aState.stream->SetSize(at + 4 + aState.baseEntrySize);
  nxBatchPutU32(stcStreamAt(aState.stream, at), static_cast<std::uint32_t>(aState.baseEntrySize));
  aState.entryOffset = at + 4;
  aState.entrySize = aState.baseEntrySize;
  aState.recordSlot = stcStreamAt(aState.stream, aState.entryOffset);
  aState.entryPrepared = true;
  // Assumes the walk will end here; an accepted record clears this code, so a walk that finds
  // nothing more reports end of data.
  aState.runningCode = aState.backward ? nxErrBOF : nxErrEOF;
}

// The shared content lock of one call and the filter time-out, ended on
// every way out.
class TnxStcContentScope {
 public:
  explicit TnxStcContentScope(TnxServerTableCursor* aCursor) : cursor_(aCursor) {}
  // Ends the time-out before the lock, in reverse order of how they began, and only what was
  // actually begun.
  ~TnxStcContentScope() {
    if (timeout_) cursor_->sbcFilterEndTimeout();
    if (held_) cursor_->sbcEndContentLock();
  }
  TnxStcContentScope(const TnxStcContentScope&) = delete;
  TnxStcContentScope& operator=(const TnxStcContentScope&) = delete;
  TnxResult Begin() {
    const TnxResult result = cursor_->sbcBeginContentLock(false, false, false);
    // Held only on success, so a failed Begin leaves nothing for the destructor to end.
    held_ = result == 0;
    return result;
  }
  // The filter reports a time-out through aResult, so that variable must outlive this scope.
  void BeginTimeout(TnxResult* aResult) {
    cursor_->sbcFilterBeginTimeout(aResult);
    timeout_ = true;
  }

 private:
  TnxServerTableCursor* cursor_;
  bool held_ = false;
  bool timeout_ = false;
};

// A walk's shared content lock and the cursor's in-use count (the cursor
// must outlive the walk), both ended on every way out.
class TnxStcIterationScope {
 public:
  explicit TnxStcIterationScope(TnxServerTableCursor* aCursor) : cursor_(aCursor) {}
  ~TnxStcIterationScope() {
    if (!held_) return;
    --cursor_->stcInUseCount;
    cursor_->sbcEndContentLock();
  }
  TnxStcIterationScope(const TnxStcIterationScope&) = delete;
  TnxStcIterationScope& operator=(const TnxStcIterationScope&) = delete;
  // The in-use count rises only once the lock is held, which keeps the destructor's decrement
  // paired with it.
  TnxResult Begin() {
    const TnxResult result = cursor_->sbcBeginContentLock(false, false, false);
    held_ = result == 0;
    if (held_) ++cursor_->stcInUseCount;
    return result;
  }

 private:
  TnxServerTableCursor* cursor_;
  bool held_ = false;
};

}  // namespace

// ---- Iteration -----------------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcIterate(PPnxRecordBuffer aData, const TnxKeyIterator& aKeyIterator,
                                           const TnxRecordIterator& aRecIterator, bool aBackward, void* aCookie,
                                           bool aKeepPosition) {
  // Applies the cursor's record filter only when it is active; the batch read instead passes no
  // filter and filters in its own iterator.
  return stcIterate(aData, aKeyIterator, aRecIterator, aBackward, aCookie, aKeepPosition, stcActiveOrNil(sbcFilter));
}

// A walk that stopped on a record leaves the path on that key; a walk that ran off the end leaves
// it at BOF after a backward walk or at EOF after a forward one.
void TnxServerTableCursor::stcPlaceAfterWalk(bool aBackward) {
  if (stcIndexPath->RefNr != 0)
    stcIndexPath->Position = ippOnKey;
  else if (aBackward)
    stcIndexPath->SetToBof();
  else
    stcIndexPath->SetToEof();
}

void TnxServerTableCursor::stcWalkIndexRange(TnxBaseTransaction* aTrans, const TnxKeyIterator& aKeys, bool aBackward,
                                             void* aCookie, bool aKeepPosition) {
  // The walk is bounded by the cursor's range, and keys are checked by the key filter only when
  // that filter is active.
  const TnxRangeInfo start = stcRangeInfo(stcRangeStart);
  const TnxRangeInfo finish = stcRangeInfo(stcRangeEnd);
  TnxBaseFilterEngine* keyFilter = stcActiveOrNil(sbcKeyFilter);
  if (aBackward)
    stcIndexEngine->IterateBackward(aTrans, stcIndexPath.get(), nullptr, aKeys, nullptr, aCookie, start, finish, nullptr,
                                    keyFilter, aKeepPosition);
  else
    stcIndexEngine->Iterate(aTrans, stcIndexPath.get(), nullptr, aKeys, nullptr, aCookie, start, finish, nullptr,
                            keyFilter, aKeepPosition);
}

TnxResult TnxServerTableCursor::stcIterate(PPnxRecordBuffer aData, const TnxKeyIterator& aKeyIterator,
                                           const TnxRecordIterator& aRecIterator, bool aBackward, void* aCookie,
                                           bool aKeepPosition, TnxBaseFilterEngine* aFilter) {
  // A write-only cursor visits nothing and still reports success.
  if (sbcIsWriteOnly) return 0;
  TnxStcIterationScope scope(this);
  if (const TnxResult locked = scope.Begin(); locked != 0) return locked;
  TnxBaseTransaction* trans = GetActiveTrans();
  // Without a caller slot, records go into the cursor's own buffer through a local pointer.
  PnxRecordBuffer ownSlot = sbcRecordBuffer;
  PPnxRecordBuffer slot = aData ? aData : &ownSlot;
  if (stcIndexEngine) {
    // Records are read here, into the slot the caller points at for each
    // record, so an iterator may redirect the next one.
    auto* records = stcTable->RecordEngine();
    // Records met one after another in key order often share their data
    // block: the record engine keeps it between the reads of this walk.
    std::optional<TnxReadRun> recordRun;
    // A run is opened only when none already exists for this record engine, so a walk nested
    // inside another reuses the outer run; this one lasts as long as recordRun stays in scope.
    if (!TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(records), nullptr))
      recordRun.emplace(static_cast<const TnxBaseRecordEngine*>(records), nullptr);
    // The caller's key iterator runs first and may stop or skip before any record is read. After
    // that, only the record iterator's rirStop ends the walk; every other case answers kirSkipKey.
    const TnxKeyIterator keys = [&](void* aKeyCookie, TnxRefNr aRefNr, PnxKeyBuffer aKey) -> TnxKeyIteratorResult {
      if (aKeyIterator) {
        const TnxKeyIteratorResult asked = aKeyIterator(aKeyCookie, aRefNr, aKey);
        if (asked != kirContinue) return asked;
      }
      // The slot is read again for each key, which is how a redirected slot, such as the batch
      // read's next entry, takes effect.
      PnxRecordBuffer record = *slot ? *slot : sbcRecordBuffer;
      records->ReadRecord(trans, aRefNr, record);
      if (aFilter && !aFilter->MatchesBuffer(record)) return kirSkipKey;
      if (aRecIterator && aRecIterator(aKeyCookie, aRefNr, record) == rirStop) return kirStop;
      return kirSkipKey;
    };
    stcWalkIndexRange(trans, keys, aBackward, aCookie, aKeepPosition);
    // An index walk always reports success; stopping early is not an error.
    return 0;
  }
  // Without an index the path's position decides where a kept walk starts.
  // The record engines go on after the reference they are given, so a walk
  // that must begin with the record at a crack starts from its neighbour.
  // On a record the walk goes on after it in both directions, as an index
  // walk does, so that a second batch does not repeat the last record.
  bool keep = aKeepPosition;
  bool includeCurrent = false;
  if (keep) {
    switch (stcIndexPath->Position) {
      case ippBof:
        // A backward walk kept at BOF, or a forward one kept at EOF, has nothing left to visit and
        // returns before walking.
        if (aBackward) return 0;
        keep = false;
        break;
      case ippEof:
        if (!aBackward) return 0;
        keep = false;
        break;
      case ippOnCrackBefore:
        // Forward from a crack before record 7, the walk must still visit 7, so it starts after
        // 7's predecessor; a crack after a record mirrors this for backward walks.
        includeCurrent = !aBackward;
        break;
      case ippOnCrackAfter:
        includeCurrent = aBackward;
        break;
      case ippOnKey:
        break;
      default:
        keep = false;
        break;
    }
    // A kept position with no record reference cannot be continued, so the walk starts fresh.
    if (keep && stcIndexPath->RefNr == 0) keep = false;
  }
  auto* records = stcTable->RecordEngine();
  if (keep && includeCurrent) {
    TnxRefNr neighbour = 0;
    if (aBackward)
      records->ReadNextRecord(trans, stcIndexPath->RefNr, neighbour, nullptr);
    else
      records->ReadPrevRecord(trans, stcIndexPath->RefNr, neighbour, nullptr);
    // If record 7 has no neighbour on that side, it is the first record to visit, so the walk
    // starts unkept from the path cleared below.
    if (neighbour != 0)
      stcIndexPath->RefNr = neighbour;
    else
      keep = false;
  }
  // A fresh walk clears the path, so the record engine starts from the end matching the direction.
  if (!keep) stcIndexPath->SetToRecord(nullptr, 0);
  const TnxRecordIterator onRecord = [&](void* aRecCookie, TnxRefNr aRefNr,
                                         PnxRecordBuffer aRecord) -> TnxRecordIteratorResult {
    // The path is on this record while the iterator runs (bookmarks).
    stcIndexPath->Position = ippOnKey;
    return aRecIterator ? aRecIterator(aRecCookie, aRefNr, aRecord) : rirContinue;
  };
  if (aBackward)
    records->IterateBackward(trans, stcIndexPath->RefNr, slot, onRecord, aCookie, aFilter, keep, false);
  else
    records->Iterate(trans, stcIndexPath->RefNr, slot, onRecord, aCookie, aFilter, keep, false);
  // Places the path the same way an index walk leaves it.
  stcPlaceAfterWalk(aBackward);
  return 0;
}

// The visitor gets records as the engine lends them, with no copy into a slot. This walk never
// keeps a position and always starts from the beginning or the end.
TnxResult TnxServerTableCursor::sacIterateLent(const TnxRecordVisitor& aVisitor, bool aBackward, void* aCookie) {
  if (sbcIsWriteOnly) return 0;
  TnxStcIterationScope scope(this);
  if (const TnxResult locked = scope.Begin(); locked != 0) return locked;
  TnxBaseTransaction* trans = GetActiveTrans();
  auto* records = stcTable->RecordEngine();
  TnxBaseFilterEngine* filter = stcActiveOrNil(sbcFilter);
  if (stcIndexEngine) {
    std::optional<TnxReadRun> recordRun;
    if (!TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(records), nullptr))
      recordRun.emplace(static_cast<const TnxBaseRecordEngine*>(records), nullptr);
    const TnxKeyIterator keys = [&](void* aKeyCookie, TnxRefNr aRefNr, PnxKeyBuffer) -> TnxKeyIteratorResult {
      // The record engine applies the filter itself here; only the visitor's rirStop ends the
      // index walk.
      return records->VisitLent(trans, aRefNr, aVisitor, aKeyCookie, filter) == rirStop ? kirStop : kirSkipKey;
    };
    stcWalkIndexRange(trans, keys, aBackward, aCookie, false);
    return 0;
  }
  // Cleared unconditionally, because a lent walk always starts afresh.
  stcIndexPath->SetToRecord(nullptr, 0);
  const auto onRecord = [&](void* aRecCookie, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
    // The path is on this record while the visitor runs (bookmarks).
    stcIndexPath->Position = ippOnKey;
    return aVisitor(aRecCookie, aRefNr, aRecord);
  };
  records->IterateLent(trans, stcIndexPath->RefNr, onRecord, aCookie, filter, aBackward);
  stcPlaceAfterWalk(aBackward);
  return 0;
}

// ---- Batch read ---------------------------------------------------------------------------

TnxRecordIteratorResult TnxServerTableCursor::stcRecordGetBatchIterator(void* aCookie, TnxRefNr,
                                                                        PnxRecordBuffer aRecord) {
  // The cookie is the TnxStcBatchState that sbcRecordGetBatch passes as the walk's cookie.
  TnxStcBatchState& state = *static_cast<TnxStcBatchState*>(aCookie);
  if (state.filter && !state.filter->MatchesBuffer(aRecord)) {
    // The next record comes into the same prepared entry.
    TnxResult code = 0;
    // A rejected record still counts against the filter time-out. On a time-out the code is kept
    // and the entry stays prepared, so the caller trims it.
    if (sbcFilterCheckTimeout(code)) {
      state.runningCode = code;
      return rirStop;
    }
    return rirContinue;
  }
  // A record was accepted, so the code no longer means end of data.
  state.runningCode = 0;
  if (state.bookmarkSize != 0) {
    // The bookmark goes right after the record bytes, inside the room reserved by
    // stcBatchPrepareEntry.
    PnxBookmarkBuffer bookmark = stcStreamAt(state.stream, state.entryOffset + state.recordLength);
    state.runningCode = IsCache() ? sbcGetBookmarkCache(bookmark, state.bookmarkSize)
                                  : sbcGetBookmark(bookmark, state.bookmarkSize);
  }
  if (state.runningCode == 0 && state.options.contains(gboBlobs)) {
    std::int32_t size = state.entrySize;
    // Blobs are appended after the entry's base bytes, and size comes back as the enlarged entry
    // size; the size word four bytes before the data is rewritten to match.
    state.runningCode = sbcCopyBlobsToBatchStream(size, state.entryOffset, state.stream,
                                                  state.options.contains(gboBlobNrs),
                                                  state.options.contains(gboBlobsOnlyMarked));
    if (size != state.entrySize) {
      state.entrySize = size;
      nxBatchPutU32(stcStreamAt(state.stream, state.entryOffset - 4), static_cast<std::uint32_t>(size));
    }
  }
  // From here the entry is either kept or removed right away, so the caller must not trim it a
  // second time.
  state.entryPrepared = false;
  if (state.runningCode != 0) {
    // The failed entry is dropped together with its size word, leaving the stream ending at the
    // last good entry.
    state.stream->SetSize(state.entryOffset - 4);
    return rirStop;
  }
  state.stream->SetPosition(state.stream->Size());
  ++state.count;
  // The cutoff is tested after the entry is kept, so the last record may overshoot. Worked
  // example: with a cutoff of 1000, a stream at 980 and a 64-byte entry, the stream reaches 1044,
  // the record stays, and the walk stops with code 0.
  if (state.stream->Size() >= state.cutoffSize || state.count >= state.maxRecords) {
    state.runningCode = 0;
    return rirStop;
  }
  // The next entry is reserved before the walk goes on, so recordSlot points into it when the next
  // record is read.
  stcBatchPrepareEntry(state);
  return rirContinue;
}

TnxResult TnxServerTableCursor::sbcRecordGetBatch(std::int32_t aCutoffSize, TnxRecordGetBatchExOptions aOptions,
                                                  TnxBatchStreamAccess*& aAccess, std::int32_t aMaxRecords,
                                                  bool aForward) {
  TnxResult result = 0;
  try {
    // A reused access is cleared and its stream restarted below; otherwise a new access is made
    // for these options.
    if (aAccess)
      aAccess->Clear(false);
    else
      aAccess = CreateBatchStreamAccess(nullptr, aOptions);
    if (aCutoffSize < 0) aCutoffSize = kStcBatchNoLimit;
    if (aMaxRecords < 1) aMaxRecords = kStcBatchNoLimit;
    TnxStcBatchState state{};
    state.cutoffSize = aCutoffSize;
    state.stream = aAccess->Stream();
    state.maxRecords = aMaxRecords;
    state.backward = !aForward;
    stcBatchStreamStart(state.stream, aCutoffSize);
    state.recordLength = FieldsDescriptor()->RecordLength();
    state.baseEntrySize = state.recordLength;
    if (aOptions.contains(gboBookmarks)) {
      // A failure to get the bookmark size skips the walk entirely, and the header carries that
      // code with a count of 0.
      state.runningCode = sbcGetBookmarkSize(state.bookmarkSize);
      state.baseEntrySize += state.bookmarkSize;
    }
    // Blob copying is turned off when the table has no blob fields, so the iterator never calls
    // into the blob copier.
    if (!acSFI || acSFI->sfiBlobFields.empty()) aOptions.exclude(gboBlobs);
    state.options = aOptions;
    state.filter = stcActiveOrNil(sbcFilter);
    TnxResult iterated = 0;
    if (state.runningCode == 0) {
      stcBatchPrepareEntry(state);
      // Ends the filter time-out on every way out of this block, including an exception thrown
      // from stcIterate.
      struct EndTimeout {
        TnxServerTableCursor* cursor;
        bool running;
        ~EndTimeout() {
          if (running) cursor->sbcFilterEndTimeout();
        }
      } endTimeout{this, state.filter != nullptr};
      if (state.filter) sbcFilterBeginTimeout(nullptr);
      const TnxRecordIterator iterator = [this](void* aCookie, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
        return stcRecordGetBatchIterator(aCookie, aRefNr, aRecord);
      };
      // The walk keeps the cursor's position unless gboSetToBeginOrEnd is set. No filter is passed
      // here, because the iterator filters records itself so that it can check the time-out.
      iterated = stcIterate(&state.recordSlot, nullptr, iterator, state.backward, &state,
                            !aOptions.contains(gboSetToBeginOrEnd), nullptr);
    }
    // Removes an entry that was reserved but never filled, for example after the walk ran out or a
    // filter time-out.
    if (state.entryPrepared) state.stream->SetSize(state.entryOffset - 4);
    stcBatchStreamHeader(state.stream, state.runningCode, state.count);
    // A lock failure from stcIterate wins. A filter time-out is returned only when nothing was
    // gathered; otherwise the call returns 0 and the header carries the code, for example EOF with
    // a count of 3.
    if (iterated != 0)
      result = iterated;
    else if (state.runningCode == nxErrFilterTimeout && state.count == 0)
      result = nxErrFilterTimeout;
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  // Runs on success and after an exception alike, once the stream holds its final contents.
  if (aAccess) aAccess->Reset(false);
  return result;
}

// ---- Batch key search ---------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcRecordGetForKeyBatch(std::int32_t aCutoffSize, TnxRecordGetBatchExOptions aOptions,
                                                        TnxBatchStreamAccess*& aAccess,
                                                        const TnxDataSetKeyBufferArray& aKeys, bool aMatchFirst,
                                                        bool aFirstCall) {
  // Cleared first, so every early return leaves the caller with no access.
  aAccess = nullptr;
  if (sbcIsWriteOnly) {
    const TnxResult result = sbcWriteOnlyError();
    // A write-only cursor still fails when sbcWriteOnlyError reports no code: the caller gets
    // nxErrRecordNotFound.
    return result ? result : nxErrRecordNotFound;
  }
  if (!stcIndexEngine) return nxErrNoAssociatedIndex;
  TnxBaseFilterEngine* recordFilter = stcActiveOrNil(sbcFilter);
  TnxBaseFilterEngine* keyFilter = stcActiveOrNil(sbcKeyFilter);
  TnxResult result = 0;
  try {
    TnxStcContentScope scope(this);
    // Returning here lets the scope end the lock it holds.
    if (const TnxResult locked = scope.Begin()) return locked;
    // Where the key filter's scan reports its time-out.
    TnxResult keyTimeout = 0;
    // Begun when either filter is active; the key filter reports its time-out into keyTimeout,
    // which the search loop checks after each move.
    if (recordFilter || keyFilter) scope.BeginTimeout(&keyTimeout);
    if (!acSFI || acSFI->sfiBlobFields.empty()) aOptions.exclude(gboBlobs);
    // A new access is made on every call, unlike the batch read, which can reuse one.
    aAccess = CreateBatchStreamAccess(nullptr, aOptions);
    if (aCutoffSize < 0) aCutoffSize = kStcBatchNoLimit;
    TnxMemoryStream* stream = aAccess->Stream();
    stcBatchStreamStart(stream, aCutoffSize);
    const std::int32_t recordLength = FieldsDescriptor()->RecordLength();
    std::int32_t entrySize = recordLength;
    std::int32_t bookmarkSize = 0;
    TnxResult running = 0;
    if (aOptions.contains(gboBookmarks)) {
      running = sbcGetBookmarkSize(bookmarkSize);
      entrySize += bookmarkSize;
    }
    TnxBaseTransaction* trans = GetActiveTrans();
    TnxBaseKeyEngine* keys = stcIndexEngine->bieKeyEngine.get();
    std::int32_t count = 0;
    for (std::size_t i = 0; running == 0 && i < aKeys.size(); ++i) {
      const std::int64_t entryStart = stream->Size();
      // Reserves the entry before searching; every path below either fills it, shrinks it to an
      // error entry, or cuts it off.
      stream->SetSize(entryStart + 4 + entrySize);
      nxBatchPutU32(stcStreamAt(stream, entryStart), static_cast<std::uint32_t>(entrySize));
      PnxRecordBuffer data = stcStreamAt(stream, entryStart + 4);
      TnxDataSetKeyBuffer key{};
      // The key arrives as a TnxDataSetKeyBuffer header followed by the key bytes at
      // nxDataSetKeyBufferHeaderSize.
      std::memcpy(&key, aKeys[i], sizeof key);
      const std::uint8_t* keyBytes = aKeys[i] + nxDataSetKeyBufferHeaderSize;
      TnxResult keyResult = 0;
      // A direct key is copied as it is; otherwise the key is built from the given values and may
      // fail, which turns this key's entry into an error entry.
      if (key.kbDirectKey)
        keys->CopyKey(keyBytes, stcKeyBuffer);
      else
        keyResult = keys->BuildKey(keyBytes, stcKeyBuffer, 0, true);
      std::int32_t fieldCount = key.kbFieldCount;
      // A field count of 0 means the whole key. With a partial length the last field is compared
      // only in part. Worked example: a key of 3 fields with a partial length of 4 gives a field
      // count of 2.
      if (fieldCount == 0) {
        fieldCount = keys->MaxFieldCount();
        if (key.kbPartialLen > 0) --fieldCount;
      }
      const std::int32_t partialLen = key.kbPartialLen;
      // Only the first key of a call that is not the first call continues from the path, moving to
      // the next duplicate; all other keys start with a fresh FindKey.
      bool fresh = i > 0 || aFirstCall;
      while (keyResult == 0) {
        bool found = false;
        if (fresh) {
          found = stcIndexEngine->FindKey(trans, stcKeyBuffer, fieldCount, partialLen, 0, stcIndexPath.get(),
                                          aMatchFirst ? skaEqualFirst : skaEqualLast, keyFilter) &&
                  stcIndexPath->IsOnKey() && stcIndexPath->KeyValid;
          fresh = false;
        } else {
          const bool moved = aMatchFirst ? stcIndexEngine->NextKey(trans, stcIndexPath.get(), keyFilter)
                                         : stcIndexEngine->PrevKey(trans, stcIndexPath.get(), keyFilter);
          // A move only counts as a match while the key under the path still equals the searched
          // key over the same fields and partial length.
          found = moved && stcIndexPath->KeyValid &&
                  keys->CompareKey(stcKeyBuffer, stcIndexPath->Key, fieldCount, partialLen) == 0;
        }
        if (keyTimeout != 0) {
          keyResult = keyTimeout;
          break;
        }
        // A key outside the cursor's range is treated as not found.
        if (found && stcRangeTest(stcIndexPath->Key) != 0) found = false;
        if (!found) {
          keyResult = nxErrRecordNotFound;
          // On a miss the path is left past the end in the search direction, so a later
          // continuation finds nothing more.
          if (aMatchFirst)
            stcIndexPath->SetToEof();
          else
            stcIndexPath->SetToBof();
          break;
        }
        stcTable->RecordEngine()->ReadRecord(trans, stcIndexPath->RefNr, data);
        keyResult = stcNotifyRecordGet(nxltNoLock, data);
        // The loop ends on a notify error or an accepted record; a record the filter rejects sends
        // the search on to the next duplicate.
        if (keyResult != 0 || !recordFilter || recordFilter->MatchesBuffer(data)) break;
        // Rejected records count against the filter time-out, which ends this key with the
        // time-out code.
        if (sbcFilterCheckTimeout(keyResult)) break;
      }
      if (keyResult == 0) {
        if (bookmarkSize != 0)
          running = IsCache() ? sbcGetBookmarkCache(data + recordLength, bookmarkSize)
                              : sbcGetBookmark(data + recordLength, bookmarkSize);
        std::int32_t size = entrySize;
        if (running == 0 && aOptions.contains(gboBlobs)) {
          running = sbcCopyBlobsToBatchStream(size, entryStart + 4, stream, aOptions.contains(gboBlobNrs),
                                              aOptions.contains(gboBlobsOnlyMarked));
          if (size != entrySize)
            nxBatchPutU32(stcStreamAt(stream, entryStart), static_cast<std::uint32_t>(size));
        }
        // A bookmark or blob failure drops this entry and ends the whole batch; the header carries
        // that code.
        if (running != 0) {
          stream->SetSize(entryStart);
          break;
        }
      } else if (keyResult == nxErrLockTimeout || keyResult == nxErrFilterTimeout || keyResult == nxErrTimeout) {
        stream->SetSize(entryStart);
        running = keyResult;
        break;
      } else {
        // Any other failure, such as a key that was not found, becomes an eight-byte error entry
        // and counts as an answer; the batch goes on with the next key.
        stream->SetSize(entryStart + 8);
        nxBatchPutU32(stcStreamAt(stream, entryStart), kStcBatchErrorEntry);
        nxBatchPutU32(stcStreamAt(stream, entryStart + 4), static_cast<std::uint32_t>(keyResult));
      }
      stream->SetPosition(stream->Size());
      ++count;
      // The cutoff must be strictly passed here, unlike the batch read: with a cutoff of 1000 a
      // stream at exactly 1000 bytes still takes the next key.
      if (stream->Size() > aCutoffSize) break;
    }
    // When every key was answered, including with an error entry, the header says EOF or BOF in
    // the search direction.
    if (running == 0 && static_cast<std::size_t>(count) == aKeys.size()) running = aMatchFirst ? nxErrEOF : nxErrBOF;
    stcBatchStreamHeader(stream, running, count);
    // Success whenever any entry was written, error entries included; otherwise the code that
    // stopped the batch.
    result = count > 0 ? 0 : running;
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  if (aAccess) aAccess->Reset(false);
  return result;
}

// ---- Record counts ------------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcGetRecordCount(TnxRecordCountOption aOption, std::uint32_t& aRecCount,
                                                  bool aEstimate) {
  // A write-only cursor reports 0 records along with its error.
  if (sbcIsWriteOnly) {
    aRecCount = 0;
    return sbcWriteOnlyError();
  }
  TnxStcContentScope scope(this);
  if (const TnxResult locked = scope.Begin()) return locked;
  TnxBaseTransaction* trans = GetActiveTrans();
  const bool filterOn = stcActiveOrNil(sbcFilter) || stcActiveOrNil(sbcKeyFilter);
  const bool filteredOption = aOption == rcoServerFilteredKeyCount || aOption == rcoClientFilteredKeyCount;
  // The record engine gives the total directly; only a filtered option under an active filter
  // needs a walk.
  if (aOption == rcoTotalRecordCount || !stcIndexEngine) {
    if (filteredOption && filterOn) return stcCountByWalking(aOption, aRecCount);
    stcTable->RecordEngine()->GetRecordCount(trans, aRecCount);
    return 0;
  }
  // The index's key count is exact when the total is asked for, or when neither a range nor a
  // filter narrows the cursor.
  if (aOption == rcoTotalKeyCount || (!stcRangeStart.riValid && !stcRangeEnd.riValid && !filterOn)) {
    stcIndexEngine->GetKeyCount(trans, aRecCount);
    return 0;
  }
  // An estimate takes only the range bounds from the index.
  if (aEstimate)
    return stcIndexEngine->EstimateRecordCount(trans, stcRangeInfo(stcRangeStart), stcRangeInfo(stcRangeEnd),
                                               aRecCount, false);
  return stcCountByWalking(aOption, aRecCount);
}

TnxResult TnxServerTableCursor::GetRecordCountExAsync(TnxRecordCountOption aOption,
                                                     TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // Every return goes through call.Finish, so the guarded call ends the same way on each path.
  TnxGuardedCall call(*this);
  TnxResult result = 0;
  try {
    std::uint32_t count = 0;
    bool background = false;
    {
      TnxStcContentScope scope(this);
      if (const TnxResult locked = scope.Begin()) return call.Finish(locked);
      TnxBaseTransaction* trans = GetActiveTrans();
      const bool filterOn = stcActiveOrNil(sbcFilter) || stcActiveOrNil(sbcKeyFilter);
      if (aOption != rcoTotalRecordCount && stcIndexEngine) {
        stcIndexEngine->GetKeyCount(trans, count);
        // Ranged and filtered options, which come at or after rcoRangedKeyCount, need a background
        // count only when a range or a filter is set; otherwise the count just taken is final.
        background =
            aOption >= rcoRangedKeyCount && (stcRangeStart.riValid || stcRangeEnd.riValid || filterOn);
      } else {
        stcTable->RecordEngine()->GetRecordCount(trans, count);
        background = aOption >= rcoServerFilteredKeyCount && filterOn;
      }
    }
    auto* session = static_cast<TnxServerSession*>(Session());
    if (!background) {
      // A count already known is handed back through a task that does no work.
      aTaskInfo = platform::create<TnxServerDoNothingTaskInfo>(session, count);
    } else {
      // The count's thread needs the session lock: give it up now, once.
      call.LockGivenUp();
      // A call cancelled meanwhile starts no count.
      if (const TnxResult unlocked = atoLock->Unlock(0)) return call.Finish(unlocked);
      auto* task = platform::create<TnxServerGetRecCountTaskInfo>(aOption, count, this);
      try {
        // If Start throws, the task is freed before the exception goes on to the outer handler, so
        // no task is lost.
        task->Start();
      } catch (...) {
        TnxAbstractServerObject::Free(task);
        throw;
      }
      aTaskInfo = task;
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  return call.Finish(result);
}

TnxResult TnxServerTableCursor::stcCountByWalking(TnxRecordCountOption aOption, std::uint32_t& aRecCount) {
  // The path is copied before the walk moves it; Restore puts it back on every way out.
  TnxOwned<TnxBaseIndexPath> saved(stcIndexPath->Duplicate());
  // Total and ranged counts must ignore filters, so both filters are taken off for the walk and
  // restored afterwards.
  const bool takeOff = aOption == rcoTotalRecordCount || aOption == rcoTotalKeyCount || aOption == rcoRangedKeyCount;
  struct Restore {
    TnxServerTableCursor* cursor;
    TnxBaseIndexPath* saved;
    bool takenOff;
    TnxBaseFilterEngine* filter;
    TnxBaseFilterEngine* keyFilter;
    ~Restore() {
      cursor->sbcEnableFilterTimeout();
      cursor->stcIndexPath->Assign(saved);
      if (takenOff) {
        cursor->sbcFilter = filter;
        cursor->sbcKeyFilter = keyFilter;
      }
    }
  } restore{this, saved.get(), takeOff, nullptr, nullptr};
  if (takeOff) {
    restore.filter = std::exchange(sbcFilter, nullptr);
    restore.keyFilter = std::exchange(sbcKeyFilter, nullptr);
  }
  // The walk may be long, so it runs without the filter time-out; Restore turns the time-out back
  // on.
  sbcDisableFilterTimeout();
  aRecCount = 0;
  stcIndexPath->SetToEof();
  // Reading back from EOF finds the last record; BOF here means no record is visible, so the count
  // is 0.
  TnxResult result = sbcRecordGetPrior(nxltNoLock, nullptr);
  if (result == nxErrBOF) return 0;
  if (result != 0) return result;
  // When the last record's number can be read, it is the count; for example, a last record
  // numbered 42 gives 42 with no further walk.
  if (sbcRecNoGet(aRecCount, false) == 0) return 0;
  aRecCount = 0;
  // Otherwise every visible record is stepped over from BOF, and EOF ends the walk successfully.
  stcIndexPath->SetToBof();
  for (;;) {
    result = sbcRecordGetNext(nxltNoLock, nullptr);
    if (result != 0) break;
    ++aRecCount;
  }
  return result == nxErrEOF ? 0 : result;
}
