// Fetching records into the framework's buffers, positioning, record numbers
// and counts, FlipOrder, and the hints of client message reduction.
#include <cstring>

#include "nxdbInt.h"

using namespace platform;

namespace {

// Moves a TnxDataset's engine cursor and reads records from it into the framework's record
// buffers, turning engine results into the framework's OK, BOF, EOF and error outcomes. FlipOrder
// swaps forward and backward moves throughout, so the engine's beginning is the dataset's end.
// Around most positioning calls a cursor option announcing the next call is added and removed
// again right after. The kSetToBookmarkHints group is cleared on every path of SetCurrentRecord
// past its index check. Record numbers, counts and SetFlipOrder also go through the cursor,
// followed by a Resync of the buffers.
constexpr TnxResult kAtBeginning = 8705;
constexpr TnxResult kAtEnd = 8706;
// On this result dsRecordGetNextPrior asks OnServerFilterTimeout whether to read again.
constexpr TnxResult kFilterTimedOut = 15444;
// GetRecord raises this result even when the caller asked for no check, as it does for lock
// errors.
constexpr TnxResult kOperationTimedOut = 15461;
// Record and table lock errors (10241, 10249, 10255, ...).
constexpr TnxResult kLockCategory = 0x28;

// The group that dsRemoveSetToBookmarkHints clears and dsHasSetToBookmarkHints tests.
// mayHintPositioning masks the cursor's options with it byte by byte.
const TnxAbstractCursorOptions kSetToBookmarkHints{
    acoChainedRecordGetUsesWriteLock,         acoSetToBookmarkFollowedByNothing,
    acoSetToBookmarkFollowedByRecordGet,      acoSetToBookmarkFollowedByRecordGetNext,
    acoSetToBookmarkFollowedByRecordGetPrior, acoSetToBookmarkFollowedBySync};

}  // namespace

// ---------------------------------------------------------------------------
// Hints

void TnxDataset::dsRemoveSetToBookmarkHints() {
  // Does nothing without a cursor.
  if (dsAbstractCursor) dsAbstractCursor->RemoveCursorOptions(kSetToBookmarkHints);
}

bool TnxDataset::dsHasSetToBookmarkHints() const {
  return dsAbstractCursor && dsAbstractCursor->HasAnyCursorOptions(kSetToBookmarkHints);
}

void TnxDataset::dsAddHint(TnxAbstractCursorOption aOption) {
  // Hints reach the cursor only with message reduction on.
  if (dsAbstractCursor && !dsMessageReductionOff()) dsAbstractCursor->AddCursorOption(aOption);
}

namespace {

// The hint that announces a fetch after SetToBegin or SetToEnd: only when no
// SetToBookmark hint but the matching one is pending and no multi-record
// read is running.
bool mayHintPositioning(const TnxAbstractCursor& aCursor, TnxDataSetInternalStates aStates,
                        TnxAbstractCursorOption aMatching) {
  // Collects the pending SetToBookmark hints by intersecting the cursor's options with
  // kSetToBookmarkHints.
  TnxAbstractCursorOptions pending;
  for (std::size_t i = 0; i < pending.Bytes.size(); ++i)
    pending.Bytes[i] = aCursor.CursorOptions().Bytes[i] & kSetToBookmarkHints.Bytes[i];
  // Any pending hint other than exactly the matching one forbids the new hint. For example,
  // RecordGetNext pending together with Sync gives false, while RecordGetNext alone passes.
  if (!pending.empty() && pending != TnxAbstractCursorOptions{aMatching}) return false;
  // In any of these states the extra hint is not added.
  for (auto s : {disJustOpenedCursor, disInGetRecords, disInMoveBy, disInFilterClientBlockRead})
    if (aStates.contains(s)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fetch

TnxResult TnxDataset::dsRecordGetCurrent(TRecordBuffer aBuffer) {
  // A write-only dataset reads nothing and reports being at the beginning.
  if (dsInternalWriteOnly) return kAtBeginning;
  return dsAbstractCursor->RecordGet(nxltNoLock, aBuffer);
}

TnxResult TnxDataset::dsRecordGetNextPrior(bool aBackward, TnxLockType aLockType, TRecordBuffer aBuffer) {
  // Write-only: reports the end in the requested direction without touching the cursor.
  if (dsInternalWriteOnly) return aBackward ? kAtBeginning : kAtEnd;
  const bool firstAfterOpen = dsInternalState.contains(disFirstRecordGetNextPriorAfterOpen);
  // failFast records whether AddCursorOption returned true. The option is removed only in that
  // case, on both the normal path and the exception path.
  const bool failFast = firstAfterOpen && aLockType == nxltNoLock &&
                        dsAbstractCursor->AddCursorOption(acoFailClientFilterFast);
  TnxResult result = 0;
  try {
    for (;;) {
      result = aBackward ? dsAbstractCursor->RecordGetPrior(aLockType, aBuffer)
                         : dsAbstractCursor->RecordGetNext(aLockType, aBuffer);
      if (firstAfterOpen) {
        // A failure in the dataset's forward direction (aBackward equal to dsFlipOrder) keeps the
        // first-after-open flag for the next read. A success, a filter timeout or a backward
        // failure clears it.
        const bool failedForward = result != 0 && result != kFilterTimedOut && aBackward == dsFlipOrder;
        if (!failedForward) dsInternalState.exclude(disFirstRecordGetNextPriorAfterOpen);
        // Only a successful first read after open sets disGetBookmarkAfterFirst again; GetRecord
        // clears it at its start.
        if (result == 0) dsInternalState.include(disGetBookmarkAfterFirst);
      }
      // Only a server filter timeout repeats the read. The handler may set cancel to stop, and
      // without a handler the read repeats until the result changes.
      if (result != kFilterTimedOut) break;
      bool cancel = false;
      if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
      if (cancel) break;
    }
  } catch (...) {
    if (failFast) dsAbstractCursor->RemoveCursorOption(acoFailClientFilterFast);
    throw;
  }
  if (failFast) dsAbstractCursor->RemoveCursorOption(acoFailClientFilterFast);
  return result;
}

TGetResult TnxDataset::GetRecord(TRecordBuffer aBuffer, TGetMode aGetMode, bool aDoCheck) {
  dsForgetRowBlobs(aBuffer);
  // Both bookmark flags start cleared for every fetch.
  dsInternalState.exclude(disGetBookmarkAfterFirst);
  dsInternalState.exclude(disGetBookmarkNotNeeded);
  TnxResult result = 0;
  switch (aGetMode) {
    case gmNext:
      // With FlipOrder the framework's next record is a backward cursor read, and its prior record
      // a forward one.
      result = dsRecordGetNextPrior(dsFlipOrder, nxltNoLock, aBuffer);
      break;
    case gmPrior:
      result = dsRecordGetNextPrior(!dsFlipOrder, nxltNoLock, aBuffer);
      break;
    case gmCurrent:
      result = dsRecordGetCurrent(aBuffer);
      break;
  }
  switch (result) {
    case 0:
      dsClearRecInfoWord(aBuffer);
      dsRecInfoFlag(aBuffer) = bfCurrent;
      // The bookmark is copied into the buffer at dsOffsetBookmark only when bookmarks have a
      // size. A failing GetBookmark raises through dsCheck before the calculated fields are
      // computed.
      if (BookmarkSize() > 0) {
        dsCheck(dsAbstractCursor->GetBookmark(reinterpret_cast<PnxBookmarkBuffer>(aBuffer + dsOffsetBookmark),
                                              BookmarkSize()));
        dsNoteFreshBookmark(aBuffer);
      }
      GetCalcFields(aBuffer);
      return grOK;
    // The engine's ends are swapped under FlipOrder.
    case kAtBeginning:
      return dsFlipOrder ? grEOF : grBOF;
    case kAtEnd:
      return dsFlipOrder ? grBOF : grEOF;
    default:
      // Other errors raise when aDoCheck is set, when the result's second byte equals
      // kLockCategory, or on an operation timeout. For example, 0x2801 gives (0x2801 >> 8) & 0xFF
      // = 0x28 and raises. Anything else becomes grError.
      if (aDoCheck || ((result >> 8) & 0xFF) == kLockCategory || result == kOperationTimedOut) dsRaise(result);
      return grError;
  }
}

// Steps back until aCount records are passed or GetPriorRecord returns false, and returns how many
// were passed; an aCount of 0 or less gives 0.
int TnxDataset::dsGetPriorRecordsUpTo(int aCount) {
  int n = 0;
  while (n < aCount && GetPriorRecord()) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Positioning

void TnxDataset::InternalFirst() {
  if (dsInternalWriteOnly) return;  // the block-read restart comes with block reading
  TnxResult result = 0;
  // Under FlipOrder the dataset's first record is the engine's last, so the cursor goes to the
  // end. The prior-read hint is held only for the duration of SetToEnd.
  if (dsFlipOrder) {
    const bool hint = !dsMessageReductionOff() && State() != dsBlockRead &&
                      mayHintPositioning(*dsAbstractCursor, dsInternalState, acoSetToBookmarkFollowedByRecordGetPrior);
    if (hint) dsAbstractCursor->AddCursorOption(acoSetToEndFollowedByRecordGetPrior);
    result = dsAbstractCursor->SetToEnd();
    if (hint) dsAbstractCursor->RemoveCursorOption(acoSetToEndFollowedByRecordGetPrior);
  } else if (!dsInternalState.contains(disJustOpenedCursor)) {
    const bool hint = !dsMessageReductionOff() && State() != dsBlockRead &&
                      mayHintPositioning(*dsAbstractCursor, dsInternalState, acoSetToBookmarkFollowedByRecordGetNext);
    if (hint) dsAbstractCursor->AddCursorOption(acoSetToBeginFollowedByRecordGetNext);
    result = dsAbstractCursor->SetToBegin();
    if (hint) dsAbstractCursor->RemoveCursorOption(acoSetToBeginFollowedByRecordGetNext);
  }
  // Delayed buffer filling on open ends here even when positioning failed, because dsCheck runs
  // only afterwards.
  dsInternalState.exclude(disDelayedBufferFillingOnOpen);
  dsCheck(result);
}

void TnxDataset::InternalLast() {
  if (dsInternalWriteOnly) return;
  TnxResult result = 0;
  if (dsFlipOrder) {
    // Unlike InternalFirst, the hint here requires the dsBrowse state rather than just "not
    // dsBlockRead".
    const bool hint = !dsMessageReductionOff() && State() == dsBrowse &&
                      mayHintPositioning(*dsAbstractCursor, dsInternalState, acoSetToBookmarkFollowedByRecordGetNext);
    if (hint) dsAbstractCursor->AddCursorOption(acoSetToBeginFollowedByRecordGetNext);
    result = dsAbstractCursor->SetToBegin();
    if (hint) dsAbstractCursor->RemoveCursorOption(acoSetToBeginFollowedByRecordGetNext);
  } else {
    const bool hint = !dsMessageReductionOff() && State() == dsBrowse &&
                      mayHintPositioning(*dsAbstractCursor, dsInternalState, acoSetToBookmarkFollowedByRecordGetPrior);
    if (hint) dsAbstractCursor->AddCursorOption(acoSetToEndFollowedByRecordGetPrior);
    result = dsAbstractCursor->SetToEnd();
    if (hint) dsAbstractCursor->RemoveCursorOption(acoSetToEndFollowedByRecordGetPrior);
  }
  dsCheck(result);
}

void TnxDataset::InternalSetToRecord(TRecordBuffer aBuffer) {
  dsCheck(dsAbstractCursor->SetToBookmark(aBuffer + dsOffsetBookmark, BookmarkSize()));
}

// With reduction off the framework's own version runs. Otherwise the cursor moves only for a
// changed index.
void TnxDataset::SetCurrentRecord(int aIndex) {
  if (dsMessageReductionOff()) {
    TDataSet::SetCurrentRecord(aIndex);
    return;
  }
  if (CurrentRecord() == aIndex) return;
  try {
    if (!IsUniDirectional()) {
      // While editing, the coming read is announced as a chained record get under a write lock.
      if (dsInOperation == dioEdit) {
        dsRemoveSetToBookmarkHints();
        dsAbstractCursor->AddCursorOptions({acoChainedRecordGetUsesWriteLock, acoSetToBookmarkFollowedByRecordGet});
      } else if (dsInOperation == dioPost && State() == dsInsert) {
        dsRemoveSetToBookmarkHints();
        return;
      }
      TRecordBuffer buffer = Buffers(aIndex);
      switch (GetBookmarkFlag(buffer)) {
        case bfBOF:
          // "Followed by nothing" is added only when no other SetToBookmark hint is pending.
          if (!dsHasSetToBookmarkHints()) dsAbstractCursor->AddCursorOption(acoSetToBookmarkFollowedByNothing);
          InternalFirst();
          break;
        case bfEOF:
          if (!dsHasSetToBookmarkHints()) dsAbstractCursor->AddCursorOption(acoSetToBookmarkFollowedByNothing);
          InternalLast();
          break;
        case bfCurrent:
        case bfInserted:
          InternalSetToRecord(buffer);
          break;
      }
    }
    // A unidirectional dataset only records the index.
    FCurrentRecord = aIndex;
  } catch (...) {
    dsRemoveSetToBookmarkHints();
    throw;
  }
  dsRemoveSetToBookmarkHints();
}

bool TnxDataset::GetNextRecord() {
  // last is -1 with empty buffers, which skips the hint.
  const int last = RecordCountInBuffers() - 1;
  // The hint goes only before a positioning, which removes it again.
  if (!dsMessageReductionOff() && last >= 0 && CurrentRecord() != last && dsAbstractCursor) {
    // When inserting at the last buffer whose flag is still bfCurrent, a re-read of the same
    // record is announced instead of the next one.
    const bool current = State() == dsInsert && last == ActiveRecord() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
    dsAbstractCursor->AddCursorOption(current ? acoSetToBookmarkFollowedByRecordGet
                                              : acoSetToBookmarkFollowedByRecordGetNext);
  }
  return TDataSet::GetNextRecord();
}

void TnxDataset::First() {
  // In block-read state the block read restarts instead of the buffers being refetched. The change
  // event and after-scroll are sent even when the restart throws.
  if (State() == dsBlockRead) {
    // Block reading starts again from the first batch.
    CheckBrowseMode();
    DoBeforeScroll();
    try {
      dsRestartBlockRead();
    } catch (...) {
      DataEvent(deDataSetChange, 0);
      DoAfterScroll();
      throw;
    }
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
    return;
  }
  if (dsMessageReductionOff()) {
    TDataSet::First();
    return;
  }
  CheckBrowseMode();
  DoBeforeScroll();
  // Buffers are cleared before positioning. On failure BOF, the change event and after-scroll
  // still run before the rethrow.
  ClearBuffers();
  try {
    // A unidirectional dataset restarts block reading (with block reading).
    if (!IsUniDirectional()) {
      InternalFirst();
      // GetNextRecords fills the remaining buffers only if the first record arrived.
      if (GetNextRecord()) GetNextRecords();
    }
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

int TnxDataset::MoveBy(int aDistance) {
  // dsMoveByDistance holds the requested distance only while the framework's MoveBy runs. It is
  // reset to 0 on return and on exception.
  dsMoveByDistance = aDistance;
  try {
    const int moved = TDataSet::MoveBy(aDistance);
    dsMoveByDistance = 0;
    return moved;
  } catch (...) {
    dsMoveByDistance = 0;
    throw;
  }
}

void TnxDataset::Resync(TResyncMode aMode) { TDataSet::Resync(aMode); }

// ---------------------------------------------------------------------------
// Order, counts and record numbers

void TnxDataset::SetFlipOrder(bool aValue) {
  if (aValue == dsFlipOrder) return;
  // Inactive: only the flag changes, and no cursor option is touched.
  if (!Active()) {
    dsFlipOrder = aValue;
    return;
  }
  CheckBrowseMode();
  // The cursor is first brought to the active record, so Resync refetches around it in the new
  // order.
  UpdateCursorPos();
  dsFlipOrder = aValue;
  if (aValue)
    dsAbstractCursor->AddCursorOption(acoFlipOrder);
  else
    dsAbstractCursor->RemoveCursorOption(acoFlipOrder);
  Resync({});
}

int TnxDataset::GetRecordCount() {
  CheckActive();
  std::uint32_t count = 0;
  dsCheck(dsAbstractCursor->GetRecordCount(count, false));
  return static_cast<int>(count);
}

void TnxDataset::RecordCountAsync(TnxAbstractTaskInfo*& aTaskInfo) {
  CheckActive();
  dsCheck(dsAbstractCursor->GetRecordCountAsync(aTaskInfo));
}

bool TnxDataset::IsSequenced() {
  // Record numbers need a bidirectional dataset, the dsoRecNoSupport option and a cursor whose
  // RecNoSupported returns 0.
  return !IsUniDirectional() && dsOptions.contains(dsoRecNoSupport) && dsAbstractCursor &&
         dsAbstractCursor->RecNoSupported() == 0;
}

int TnxDataset::RecNo() {
  // -1 stands for no record number: either the dataset is not sequenced or RecNoGet failed.
  if (IsUniDirectional() || !IsSequenced()) return -1;
  CheckActive();
  UpdateCursorPos();
  std::uint32_t recNo = 0;
  if (dsAbstractCursor->RecNoGet(recNo, dsFlipOrder) != 0) return -1;
  return static_cast<int>(recNo);
}

void TnxDataset::SetRecNo(int aValue) {
  CheckBrowseMode();
  // An unsequenced dataset ignores the call after only the browse-mode check.
  if (!IsSequenced()) return;
  CheckActive();
  CheckBiDirectional();
  DoBeforeScroll();
  dsAddHint(acoRecNoSetFollowedBySync);
  const TnxResult result = dsAbstractCursor->RecNoSet(static_cast<std::uint32_t>(aValue), dsFlipOrder);
  if (!dsMessageReductionOff()) dsAbstractCursor->RemoveCursorOption(acoRecNoSetFollowedBySync);
  // A failing RecNoSet returns without Resync or after-scroll, although before-scroll has already
  // run.
  if (result != 0) return;
  Resync({rmCenter});
  DoAfterScroll();
}
