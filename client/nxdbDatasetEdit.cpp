// Editing, posting, deleting and cancelling through the engine cursor, field
// writes into the engine record, the operation bookkeeping of the before- and
// after-notifications, and the framework's bookmarks over the engine's.
//
// Record locks: a pessimistic Edit holds the engine's record lock from
// InternalEdit until the post or cancel releases it (PostAndEdit keeps it);
// an optimistic Edit holds none and relies on the table's RecRev or LSN field
// for the engine to notice a change by another session.
// A failed post leaves the state and the active buffer as they were.
#include <cstring>
#include <vector>

#include "nxdbInt.h"
#include "nxllBde.h"
#include "nxllUtils.h"
#include "nxsdDefaultValueEngine.h"
#include "nxsdValidationEngine.h"

using namespace platform;

namespace {

constexpr char16_t kNotEditing[] = u"DataSet not in editing mode";
constexpr char16_t kNoActiveBuffer[] = u"Could not retrieve the active buffer";
constexpr char16_t kOptimisticNeedsRecRev[] = u"A RecRev or LSN field is required for optimistic locking";

// Cursor position codes (8704-8959): "nothing there to delete".
bool isPositionCode(TnxResult aResult) { return ((aResult >> 8) & 0xFF) == 0x22; }

// Bookmark layout: checksum, index id, position kind, RefNr, key length, key.
constexpr std::int32_t kBookmarkHeaderSize = 24;
constexpr std::uint8_t kBookmarkOnRecord = 4;  // the position kind in byte 8

// memcpy reads a value from any byte offset of the bookmark, with no alignment required, in host
// byte order.
template <class T>
T readAt(const std::uint8_t* aData, std::size_t aOffset) {
  T value;
  std::memcpy(&value, aData + aOffset, sizeof value);
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operation bookkeeping

template <class F>
void TnxDataset::dsCheckOperation(F&& aOperation, const TDataSetErrorEvent& aErrorEvent) {
  // dsInOperation returns to dioNone whether the operation succeeds or throws, so a failed
  // operation leaves no stale bookkeeping.
  try {
    CheckOperation(std::forward<F>(aOperation), aErrorEvent);
  } catch (...) {
    dsInOperation = dioNone;
    throw;
  }
  dsInOperation = dioNone;
}

void TnxDataset::CheckDataOperation(const TDataOperation& aOperation, const TDataSetErrorEvent& aErrorEvent) {
  dsCheckOperation([&aOperation] { aOperation(); }, aErrorEvent);
}

void TnxDataset::DoBeforeCancel() {
  // Cancel, close and delete pass true to dsCheckBlobStreamsFreed; the other before-notifications
  // pass false.
  dsCheckBlobStreamsFreed(true);
  dsInternalState.exclude(dsiInsertSuccessful);
  TDataSet::DoBeforeCancel();
  // dsInOperation is set only after the base notification has run.
  dsInOperation = dioCancel;
}

void TnxDataset::DoBeforeClose() {
  dsCheckBlobStreamsFreed(true);
  dsInternalState.exclude(dsiInsertSuccessful);
  TDataSet::DoBeforeClose();
  dsInOperation = dioClose;
}

void TnxDataset::DoBeforeDelete() {
  dsCheckBlobStreamsFreed(true);
  dsInternalState.exclude(dsiInsertSuccessful);
  TDataSet::DoBeforeDelete();
  dsInOperation = dioDelete;
}

void TnxDataset::DoBeforeEdit() {
  dsCheckBlobStreamsFreed(false);
  dsInternalState.exclude(dsiInsertSuccessful);
  TDataSet::DoBeforeEdit();
  dsInOperation = dioEdit;
}

void TnxDataset::DoBeforeInsert() {
  dsCheckBlobStreamsFreed(false);
  TDataSet::DoBeforeInsert();
  dsInternalState.exclude(dsiInsertSuccessful);
  dsInOperation = dioInsert;
}

void TnxDataset::DoBeforePost() {
  dsCheckBlobStreamsFreed(false);
  dsInternalState.exclude(dsiInsertSuccessful);
  TDataSet::DoBeforePost();
  dsInOperation = dioPost;
}

void TnxDataset::DoBeforeRefresh() {
  dsCheckBlobStreamsFreed(false);
  TDataSet::DoBeforeRefresh();
  dsInOperation = dioRefresh;
  // The refresh hint stays until DoAfterRefresh removes it through dsEndOperation.
  dsAddHint(acoSetToBookmarkFollowedBySync);
}

void TnxDataset::DoBeforeScroll() {
  dsCheckBlobStreamsFreed(false);
  TDataSet::DoBeforeScroll();
  // A scroll inside a cancel keeps dioCancel, so the cancel's bookkeeping survives it.
  if (dsInOperation != dioCancel) dsInOperation = dioScroll;
  // dsInsideScroll is cleared in DoAfterScroll, and by GotoCurrent when its resync fails.
  dsInsideScroll = true;
}

// What every after-notification does before the user's event; after close
// the cursor is gone, so its hints stay as they are.
void TnxDataset::dsEndOperation(bool aRemoveHints) {
  dsInternalState.exclude(dsiInsertSuccessful);
  dsInOperation = dioNone;
  if (aRemoveHints) dsRemoveSetToBookmarkHints();
}

void TnxDataset::DoAfterCancel() {
  dsEndOperation(true);
  TDataSet::DoAfterCancel();
}

void TnxDataset::DoAfterClose() {
  dsEndOperation(false);
  TDataSet::DoAfterClose();
}

void TnxDataset::DoAfterDelete() {
  dsEndOperation(true);
  TDataSet::DoAfterDelete();
}

void TnxDataset::DoAfterEdit() {
  dsEndOperation(true);
  TDataSet::DoAfterEdit();
}

void TnxDataset::DoAfterInsert() {
  dsEndOperation(true);
  TDataSet::DoAfterInsert();
}

void TnxDataset::DoAfterPost() {
  dsEndOperation(true);
  TDataSet::DoAfterPost();
}

void TnxDataset::DoAfterRefresh() {
  dsEndOperation(true);
  TDataSet::DoAfterRefresh();
}

void TnxDataset::DoAfterScroll() {
  dsEndOperation(true);
  dsInsideScroll = false;
  TDataSet::DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Editing

void TnxDataset::InternalEdit() {
  // A write-only dataset has no current record to edit.
  if (dsInternalWriteOnly) dsRaise(nxErrNoCurrentRecord);
  TnxLockType lockType = nxltWriteLock;
  if (dsOptions.contains(dsoOptimisticLocks)) {
    lockType = nxltNoLock;
    // Without a revision the engine could not tell that another session
    // changed the record meanwhile.
    const bool hasRevision =
        dsSFI && (dsSFI->sfiFields[sftRecRev] >= 0 || dsSFI->sfiFields[sftModifyLSN] >= 0);
    if (!hasRevision) dsRaiseCodeMessage(nxErrNotSupported, kOptimisticNeedsRecRev);
  }
  // The record is read into the active buffer with the chosen lock: a write lock, or none under
  // optimistic locking.
  dsCheck(dsAbstractCursor->RecordGet(lockType, ActiveBuffer()));
}

void TnxDataset::Post() {
  // The framework's course, with the operation bookkeeping reset also when
  // the post fails. A batch append posts its own way (block writes).
  if (dsBatchAppend > 0) {
    BatchPost();
    return;
  }
  // Pending field edits are written first; if the dataset is then no longer editing or inserting,
  // there is nothing to post.
  UpdateRecord();
  if (State() != dsEdit && State() != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  // If InternalPost fails, the exception leaves the state, the field buffers and the after-post
  // notification untouched.
  dsCheckOperation([this] { InternalPost(); }, OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterPost();
}

void TnxDataset::InternalPost() { dsInternalPost(false); }

void TnxDataset::dsPostKeepLock() { dsInternalPost(true); }

void TnxDataset::dsInternalPost(bool aKeepLock) {
  TDataSet::InternalPost();
  TRecordBuffer buffer = ActiveBuffer();
  // The defaults and the engine may write into the buffer; a refused post
  // gives the user back what was typed.
  std::vector<std::uint8_t> saved(buffer, buffer + dsRecordLength);
  try {
    if (State() == dsEdit) {
      if (dsDefaultValueHandler) dsDefaultValueHandler->SetDefaultValuesModify(buffer);
      if (dsValidationsHandler) dsValidationsHandler->ValidateRecord(dsOldValuesBuffer, buffer);
      // The hint is added only with message reduction on, and removed only when adding it reported
      // true.
      const bool hint = !dsMessageReductionOff() && dsAbstractCursor->AddCursorOption(acoRecordModifyFollowedBySync);
      // The third argument makes a normal post release the record lock, while PostAndEdit keeps
      // it.
      TnxResult result = dsAbstractCursor->RecordModify(buffer, !aKeepLock, nullptr);
      if (hint) dsAbstractCursor->RemoveCursorOption(acoRecordModifyFollowedBySync);
      // Under optimistic locking, a record missing at modify time was deleted by another session.
      // Example: nxErrKeyOrRecDeleted is reported as nxErrRecordDeletedByOther.
      if (dsOptions.contains(dsoOptimisticLocks) &&
          (result == nxErrKeyOrRecDeleted || result == nxErrNoCurrentRecord))
        result = nxErrRecordDeletedByOther;
      dsCheck(result);
    } else if (State() == dsInsert) {
      if (dsValidationsHandler) dsValidationsHandler->ValidateRecord(nullptr, buffer);
      const bool hint = !dsInternalWriteOnly && dsAbstractCursor->AddCursorOption(acoRecordInsertFollowedByRecordGet);
      // PostAndEdit inserts with a write lock, so editing the new record continues under that
      // lock.
      const TnxResult result = dsAbstractCursor->RecordInsert(aKeepLock ? nxltWriteLock : nxltNoLock, buffer, nullptr);
      if (hint) dsAbstractCursor->RemoveCursorOption(acoRecordInsertFollowedByRecordGet);
      dsCheck(result);
      // The success flag lets dsGetRecID tell a just-inserted record apart; every before- and
      // after-notification clears it again.
      dsInternalState.include(dsiInsertSuccessful);
    }
  } catch (...) {
    std::memcpy(buffer, saved.data(), saved.size());
    throw;
  }
  // BLOB fields are marked unmodified only once the engine has accepted the record.
  for (TField* f : dsBlobFields)
    if (auto* blob = objectAs<TBlobField>(f)) blob->SetModified(false);
}

void TnxDataset::PostAndEdit() {
  // During a batch append this does nothing at all.
  if (dsBatchAppend > 0) return;
  UpdateRecord();
  if (State() != dsEdit && State() != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  // This overrides the dioPost set by DoBeforePost; dsCheckOperation resets it to dioNone once the
  // post is done.
  dsInOperation = dioPostAndEdit;
  try {
    dsCheckOperation([this] { dsPostKeepLock(); }, OnPostError);
    FreeFieldBuffers();
    // The state stays dsEdit, and the exact resync reloads the posted record.
    SetState(dsEdit);
    Resync({rmExact});
    // The after-post and before-edit notifications run back to back, so handlers see a completed
    // post followed by a new edit.
    DoAfterPost();
    DoBeforeEdit();
    dsRemoveSetToBookmarkHints();
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    // The posted record is the new base of the edit.
    if (dsOldValuesBuffer) FreeRecordBuffer(dsOldValuesBuffer);
    dsOldValuesBuffer = AllocRecordBuffer();
    // The whole record buffer, dsRecordBufferSize bytes, is copied; the next post validates
    // against this copy as its old values.
    std::memcpy(dsOldValuesBuffer, ActiveBuffer(), static_cast<std::size_t>(dsRecordBufferSize));
    SetModified(false);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
  } catch (...) {
    // The hints are removed on both the failure and the success path.
    dsInOperation = dioNone;
    dsRemoveSetToBookmarkHints();
    throw;
  }
  dsInOperation = dioNone;
  dsRemoveSetToBookmarkHints();
}

void TnxDataset::InternalAddRecord(TRecordBuffer aBuffer, bool /*aAppend*/) {
  // The append flag is ignored, and the record is inserted without a lock.
  const bool hint = !dsInternalWriteOnly && dsAbstractCursor->AddCursorOption(acoRecordInsertFollowedByRecordGet);
  const TnxResult result = dsAbstractCursor->RecordInsert(nxltNoLock, aBuffer, nullptr);
  if (hint) dsAbstractCursor->RemoveCursorOption(acoRecordInsertFollowedByRecordGet);
  dsCheck(result);
}

void TnxDataset::InternalDelete() {
  if (!dsInternalWriteOnly) {
    const bool hint = !dsMessageReductionOff() && dsAbstractCursor->AddCursorOption(acoRecordDeleteFollowedBySync);
    const TnxResult result = dsAbstractCursor->RecordDelete(nullptr, 0);
    if (hint) dsAbstractCursor->RemoveCursorOption(acoRecordDeleteFollowedBySync);
    // A record already gone (deleted or moved by another session) is what
    // the user asked for.
    if (result != 0 && !isPositionCode(result)) dsRaise(result);
  }
  // While editing, the deleted record's active buffer is reinitialized.
  if (State() == dsEdit && ActiveBuffer()) InitRecord(ActiveBuffer());
}

void TnxDataset::InternalCancel() {
  // Only an edit holds an engine record to release; cancelling anything else does no engine work.
  if (State() != dsEdit) return;
  // No hint is added while the dataset is being destroyed.
  const bool hint = !dsMessageReductionOff() && !Destroying() &&
                    dsAbstractCursor->AddCursorOption(acoLockReleaseFollowedByRecordGet);
  std::vector<TBlobField*> cancelled;
  // Modified BLOB fields are collected only when the cursor can cancel BLOBs, and the second
  // argument is true exactly when some were collected.
  if (dsAbstractCursor->Capabilities().contains(accCancelBlobs))
    for (TField* f : dsBlobFields)
      if (auto* blob = objectAs<TBlobField>(f); blob && blob->Modified()) cancelled.push_back(blob);
  TnxResult result = dsAbstractCursor->RecordLockRelease(false, !cancelled.empty());
  if (hint) dsAbstractCursor->RemoveCursorOption(acoLockReleaseFollowedByRecordGet);
  // Under optimistic locking no lock was taken, so a record that has gone meanwhile is no error on
  // cancel.
  if (dsOptions.contains(dsoOptimisticLocks) && (result == nxErrKeyOrRecDeleted || result == nxErrNoCurrentRecord))
    result = 0;
  // While deactivating, a release error is not raised, so closing can go on.
  if (result != 0 && !dsDeactivating) dsRaise(result);
  for (TBlobField* blob : cancelled) blob->SetModified(false);
}

// The descriptor's initial record comes first, insert defaults are written over it, then the
// record info word is cleared.
void TnxDataset::InternalInitRecord(TRecordBuffer aBuffer) {
  dsFieldsDescriptor->InitRecord(aBuffer);
  if (dsDefaultValueHandler) dsDefaultValueHandler->SetDefaultValuesInsert(aBuffer);
  dsClearRecInfoWord(aBuffer);
}

bool TnxDataset::GetCurrentRecord(TRecordBuffer aBuffer) {
  // Only an active buffer flagged bfCurrent stands for a record; the engine cursor is moved to it
  // before the read.
  if (dsInternalWriteOnly || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;
  UpdateCursorPos();
  return dsAbstractCursor->RecordGet(nxltNoLock, aBuffer) == 0;
}

// ---------------------------------------------------------------------------
// Field writes

void TnxDataset::SetFieldData(TField* aField, const void* aBuffer) {
  // Field writes are accepted only in these states; any other raises kNotEditing.
  switch (State()) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      dsRaiseMessage(kNotEditing);
  }
  TRecordBuffer record = nullptr;
  if (!dsGetActiveRecBuf(record)) dsRaiseMessage(kNoActiveBuffer);
  const int no = aField->FieldNo();
  // Fields numbered below 1 live in the calculated area as a flag byte followed by the data.
  // Example: Offset 10 puts the flag at dsOffsetCalcFlds + 10 and the data from + 11.
  if (no < 1) {
    std::uint8_t* calc = record + dsOffsetCalcFlds + aField->Offset();
    if (aBuffer) {
      calc[0] |= 1;
      std::memcpy(calc + 1, aBuffer, static_cast<std::size_t>(aField->DataSize()));
    } else {
      calc[0] &= static_cast<std::uint8_t>(~1u);
    }
  } else {
    // Read-only fields may still be written while setting a key or a filter, or while
    // dsIgnoreReadOnly is positive.
    const bool readOnlyRefused = aField->ReadOnly() && State() != dsSetKey && State() != dsFilter &&
                                 dsIgnoreReadOnly <= 0;
    // Internal calculated fields are writable only while setting a key; writing any data field
    // during calculated-field computation is refused.
    const bool internalRefused = aField->FieldKind() == fkInternalCalc && State() != dsSetKey;
    if (State() == dsCalcFields || readOnlyRefused || internalRefused) dsRaise(nxErrReadOnlyField);
    // Validation runs before any byte of the record changes.
    aField->Validate(aBuffer);
    const auto at = static_cast<std::size_t>(no);
    if (aBuffer) {
      // Convert before clearing the null flag: a refused value leaves the
      // field as it was.
      const TnxVclMapperMethod& toEngine = dsMapperVclToVadur[at];
      // The mapper converts into the field's place in the record; a null value skips conversion
      // and only sets the null flag.
      if (toEngine.Assigned()) toEngine(aBuffer, record + dsMapperFieldOffset[at]);
    }
    // The engine numbers its fields from 0, hence no - 1.
    dsFieldsDescriptor->SetRecordFieldNull(no - 1, record, aBuffer == nullptr);
  }
  // Calculated-field, filter and new-value writes send no field-change notification.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(aField));
}

// ---------------------------------------------------------------------------
// Bookmarks

void TnxDataset::GetBookmarkData(TRecordBuffer aBuffer, void* aData) {
  // BookmarkSize bytes are copied raw from the record's bookmark area.
  std::memcpy(aData, aBuffer + dsOffsetBookmark, static_cast<std::size_t>(BookmarkSize()));
}

void TnxDataset::GetBookmarkData(TRecordBuffer aBuffer, TBookmark& aData) {
  aData.resize(static_cast<std::size_t>(BookmarkSize()));
  GetBookmarkData(aBuffer, aData.data());
}

void TnxDataset::SetBookmarkData(TRecordBuffer aBuffer, const void* aData) {
  // The row's BLOBs are forgotten before its bookmark changes.
  dsForgetRowBlobs(aBuffer);
  if (aData) {
    std::memcpy(aBuffer + dsOffsetBookmark, aData, static_cast<std::size_t>(BookmarkSize()));
    return;
  }
  // A null bookmark zeroes the area and marks the buffer as EOF.
  std::memset(aBuffer + dsOffsetBookmark, 0, static_cast<std::size_t>(BookmarkSize()));
  SetBookmarkFlag(aBuffer, bfEOF);
}

void TnxDataset::SetBookmarkData(TRecordBuffer aBuffer, const TBookmark& aData) {
  // A TBookmark of the wrong size is treated as null, which marks the buffer EOF.
  SetBookmarkData(aBuffer, aData.size() == static_cast<std::size_t>(BookmarkSize()) ? aData.data() : nullptr);
}

void TnxDataset::dsSetToBookmark(const void* aBookmark) {
  dsCheck(dsAbstractCursor->SetToBookmark(aBookmark, BookmarkSize()));
}

void TnxDataset::InternalGotoBookmark(const TBookmark& aBookmark) {
  if (dsInternalWriteOnly) return;
  // The size must match exactly, since the cursor reads BookmarkSize bytes.
  if (aBookmark.size() != static_cast<std::size_t>(BookmarkSize())) dsRaise(nxErrBookmarkMismatch);
  // The hint is removed whether positioning succeeds or throws.
  dsAddHint(acoSetToBookmarkFollowedByRecordGet);
  try {
    dsSetToBookmark(aBookmark.data());
  } catch (...) {
    dsRemoveSetToBookmarkHints();
    throw;
  }
  dsRemoveSetToBookmarkHints();
}

bool TnxDataset::BookmarkValid(const TBookmark& aBookmark) {
  CheckBiDirectional();
  if (!Active() || aBookmark.empty() || dsInternalWriteOnly) return false;
  // The cursor reads the full bookmark size: a shorter one is not ours.
  if (aBookmark.size() != static_cast<std::size_t>(BookmarkSize())) return false;
  // The check moves the engine cursor, so the dataset's cursor position has to be marked changed.
  CursorPosChanged();
  return dsAbstractCursor->SetToBookmark(aBookmark.data(), BookmarkSize()) == 0 &&
         dsAbstractCursor->RecordGet(nxltNoLock, nullptr) == 0;
}

int TnxDataset::CompareBookmarks(const TBookmark& aBookmark1, const TBookmark& aBookmark2) {
  int result = 0;
  if (aBookmark1.empty() || aBookmark2.empty()) {
    // Empty bookmarks sort after non-empty ones: empty against non-empty gives 1, the reverse -1,
    // two empties 0.
    result = aBookmark1.empty() == aBookmark2.empty() ? 0 : aBookmark1.empty() ? 1 : -1;
  } else {
    CheckActive();
    const auto size = static_cast<std::size_t>(BookmarkSize());
    if (aBookmark1.size() != size || aBookmark2.size() != size) dsRaise(nxErrBookmarkMismatch);
    TnxCompareResult compared = crEqual;
    // A refused bookmark raises: its code is no order.
    dsCheck(dsAbstractCursor->CompareBookmarks(aBookmark1.data(), aBookmark2.data(), BookmarkSize(), compared));
    result = compared;
  }
  // Under dsFlipOrder the result is negated, this ordering of empty bookmarks included.
  return dsFlipOrder ? -result : result;
}

Variant TnxDataset::KeyAsVariant() {
  // In block read the key comes from the current batch entry's bookmark, not from a record buffer.
  if (State() == dsBlockRead) {
    dsCheckBlockReadBookmarks(
        u"KeyAsVariant is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions");
    if (IsEmpty() || !dsBlockReadEntry.bseBookmark) return Variant::null();
    Variant value;
    dsCheck(dsAbstractCursor->BookmarkAsVariant(dsBlockReadEntry.bseBookmark, BookmarkSize(), value));
    return value;
  }
  TRecordBuffer buffer = nullptr;
  // The result is null when there is no active buffer or it is not on a record.
  if (!dsGetActiveRecBuf(buffer) || GetBookmarkFlag(buffer) != bfCurrent) return Variant::null();
  Variant value;
  dsCheck(dsAbstractCursor->BookmarkAsVariant(buffer + dsOffsetBookmark, BookmarkSize(), value));
  return value;
}

void TnxDataset::GotoCurrent(TnxDataset* aDataSet) {
  CheckBiDirectional();
  CheckBrowseMode();
  if (dsInternalWriteOnly) return;
  if (aDataSet && aDataSet != this) {
    // Only a dataset of the same session can share its cursor position, and it must be browsing or
    // editing a record.
    if (aDataSet->Session() != Session()) dsRaise(nxErrCursorOfOtherTable);
    aDataSet->CheckBiDirectional();
    if ((aDataSet->State() != dsBrowse && aDataSet->State() != dsEdit) || aDataSet->IsEmpty())
      aDataSet->dsRaise(nxErrNoCurrentRecord);
    // The other dataset's cursor is brought to its active record before its position is copied.
    aDataSet->UpdateCursorPos();
    const bool hint = !dsMessageReductionOff() && dsAbstractCursor->AddCursorOption(acoSetToCursorFollowedBySyncExact);
    const TnxResult result = dsAbstractCursor->SetToCursor(aDataSet->dsAbstractCursor);
    if (hint) dsAbstractCursor->RemoveCursorOption(acoSetToCursorFollowedBySyncExact);
    dsCheck(result);
  }
  DoBeforeScroll();
  try {
    // If the resync fails, dsInsideScroll is cleared but DoAfterScroll is not run.
    Resync({rmExact, rmCenter});
  } catch (...) {
    dsInsideScroll = false;
    throw;
  }
  DoAfterScroll();
}

// ---------------------------------------------------------------------------
// Record identity

TnxRecID TnxDataset::dsGetRecID(TRecordBuffer aBuffer) {
  TnxRecID id = dsAbstractCursor->acGetRecID(aBuffer);
  // The engine's own id wins whenever its RefNr or its LSN is nonzero.
  if (id.ridRefNr != 0 || id.ridInsertLSN != 0) return id;
  // In block read without bookmarks there is no bookmark to read, so the engine's id is returned
  // as it came.
  if (State() == dsBlockRead && !dsBlockReadOptions.contains(gboBookmarks)) return id;
  if (GetBookmarkFlag(aBuffer) != bfCurrent) {
    // Off a record, the all-ones id is returned unless an insert has just succeeded, in which case
    // the engine's id is returned as it came.
    if (!dsInternalState.contains(dsiInsertSuccessful)) id = {~TnxRefNr{0}, ~TnxLSN{0}};
    return id;
  }
  // A bookmark on a record carries its RefNr; trust it only when intact.
  const std::int32_t size = BookmarkSize();
  if (size < kBookmarkHeaderSize) return id;
  const std::uint8_t* bookmark = aBuffer + dsOffsetBookmark;
  // The key length at offset 20 must fit after the 24-byte header. Example: a BookmarkSize of 40
  // allows a key of up to 16 bytes.
  const auto keyLength = readAt<std::uint32_t>(bookmark, 20);
  if (keyLength > static_cast<std::uint32_t>(size - kBookmarkHeaderSize)) return id;
  // Unless the bookmark still matches its fresh copy, the word at offset 0 must equal nxElfHash
  // over bytes 4 to 23 plus the key. For a 16-byte key, that hash covers 36 bytes.
  if (!dsBookmarkIsFresh(aBuffer) && readAt<std::uint32_t>(bookmark, 0) != nxElfHash(bookmark + 4, 20 + keyLength))
    return id;
  if (bookmark[8] != kBookmarkOnRecord) return id;
  // The RefNr is read from offset 12, and only from a bookmark whose position kind is on-record.
  id.ridRefNr = readAt<TnxRefNr>(bookmark, 12);
  return id;
}

void TnxDataset::dsNoteFreshBookmark(TRecordBuffer aBuffer) {
  const std::uint8_t* bookmark = aBuffer + dsOffsetBookmark;
  // A copy of this buffer's bookmark and the buffer's address let dsBookmarkIsFresh skip the hash
  // check while the bytes stay unchanged.
  dsFreshBookmark.assign(bookmark, bookmark + BookmarkSize());
  dsFreshBookmarkBuffer = aBuffer;
}

bool TnxDataset::dsBookmarkIsFresh(TRecordBuffer aBuffer) const {
  // Any byte changed since, by whatever road, sends the bookmark to the hash.
  return aBuffer == dsFreshBookmarkBuffer && dsFreshBookmark.size() == static_cast<std::size_t>(BookmarkSize()) &&
         std::memcmp(aBuffer + dsOffsetBookmark, dsFreshBookmark.data(), dsFreshBookmark.size()) == 0;
}

TnxRecID TnxDataset::RecID() {
  // When there is no active buffer, the id stays all-ones.
  TnxRecID id{~TnxRefNr{0}, ~TnxLSN{0}};
  CheckActive();
  TRecordBuffer buffer = nullptr;
  if (dsGetActiveRecBuf(buffer)) id = dsGetRecID(buffer);
  return id;
}

bool TnxDataset::GetCacheInfo(TnxRecordCacheInfo& aCacheInfo) {
  // Every failure path leaves aCacheInfo empty, so a false result never carries partial
  // information.
  aCacheInfo = {};
  TRecordBuffer buffer = nullptr;
  if (!Active() || !dsGetActiveRecBuf(buffer)) return false;
  if (dsAbstractCursor->ExtractCacheInfo(buffer, aCacheInfo) == 0) return true;
  aCacheInfo = {};
  return false;
}

TnxRecordCacheInfo TnxDataset::GetCacheInfo() {
  TnxRecordCacheInfo info{};
  GetCacheInfo(info);
  return info;
}
