/*
 * Implements a dataset that shows records through a window of record buffers. FBuffers holds
 * FBufferCount visible buffers plus one spare at index FRecordCount. Of these, FRecordCount are
 * filled, FActiveRecord is the current record and FCurrentRecord is the buffer the underlying
 * cursor sits on (-1 when unknown). Navigation fetches through GetRecord into the spare and
 * rotates the buffers so the window slides. Editing moves through states that SetState announces,
 * and temporary states hide events. DataEvent forwards changes to data sources unless
 * DisableControls holds them back. Subclasses supply GetRecord, the bookmark routines and the
 * Internal* operations.
 */
#include "plDataSet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "plCodePage.h"
#include "plDataLink.h"

namespace platform {

PL_CLASS_INFO_IMPL(TDataSet, TComponent, "TDataSet", nullptr)

TDataSet::TDataSet(TComponent* aOwner) : TComponent(aOwner), dsFields(this), dsFieldDefs(this) {}

TDataSet::~TDataSet() = default;

void TDataSet::beforeDestruction() {
  // Marking destruction first makes SetActive skip the close events.
  SetDestroying();
  SetActive(false);
  while (!dsDataSources.empty()) dsDataSources.back()->SetDataSet(nullptr);
  dsFields.Clear();
  TComponent::beforeDestruction();
}

// ---------------------------------------------------------------------------
// Opening and closing

void TDataSet::SetActive(bool aValue) {
  if (aValue == Active()) return;
  if (aValue) {
    DoBeforeOpen();
    // Records whether there were no fields before opening.
    dsDefaultFields = FieldCount() == 0;
    SetState(dsOpening);
    try {
      OpenCursor(false);
      FBufferCount = LinkBufferCount();
      // One buffer more than the window, for the spare that GetRecord fills.
      SetBufListSize(FBufferCount + 1);
      FRecordCount = 0;
      FActiveRecord = 0;
      FCurrentRecord = -1;
      FBOF = true;
      FEOF = false;
      // Fills the window from the start; FBOF is set again afterwards because GetNextRecord clears
      // it through ActivateBuffers.
      GetNextRecords();
      FBOF = true;
      FEOF = FRecordCount == 0;
    } catch (...) {
      // Undoes a failed open. Close errors are swallowed so that the original exception is the one
      // rethrown.
      SetBufListSize(0);
      if (IsCursorOpen()) {
        try {
          InternalClose();
        } catch (...) {
        }
      }
      SetState(dsInactive);
      throw;
    }
    SetState(dsBlockReadSize > 0 ? dsBlockRead : dsBrowse);
    DoAfterOpen();
    // After-scroll fires only when there is a record to stand on.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    if (!Destroying()) DoBeforeClose();
    FreeFieldBuffers();
    SetState(dsInactive);
    CloseCursor();
    if (!Destroying()) DoAfterClose();
  }
}

void TDataSet::OpenCursor(bool aInfoQuery) {
  // An info query loads only the field definitions; otherwise the cursor is opened fully.
  if (aInfoQuery)
    InternalInitFieldDefs();
  else
    InternalOpen();
}

void TDataSet::CloseCursor() {
  // Resetting the block read size makes the next open start in browse state.
  dsBlockReadSize = 0;
  ClearBuffers();
  SetBufListSize(0);
  FBufferCount = 0;
  InternalClose();
}

void TDataSet::SetBufListSize(int aValue) {
  // A negative size is treated as 0. Shrinking frees buffers from the back, and growing appends
  // fresh buffers.
  const auto n = static_cast<std::size_t>(std::max(aValue, 0));
  while (FBuffers.size() > n) {
    TRecordBuffer b = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(b);
  }
  while (FBuffers.size() < n) {
    TRecordBuffer b = AllocRecordBuffer();
    FBuffers.push_back(b);
  }
}

int TDataSet::LinkBufferCount() const {
  // At least one buffer. With links wanting 3 and 10 buffers the window gets 10.
  int n = 1;
  for (const TDataSource* source : dsDataSources)
    for (const TDataLink* link : source->srcLinks) n = std::max(n, link->BufferCount());
  return n;
}

void TDataSet::UpdateBufferCount() {
  // Only an open dataset with allocated buffers is resized; otherwise the size is taken at the
  // next open.
  if (IsCursorOpen() && !FBuffers.empty()) SetBufferCount(LinkBufferCount());
}

void TDataSet::SetBufferCount(int aValue) {
  aValue = std::max(aValue, 1);
  if (aValue == FBufferCount) return;
  // Example: going from 10 to 4 buffers with 10 records and the active record at 7 gives drop 4.
  // Buffers 4..9 rotate to the front and FActiveRecord becomes 3. FRecordCount becomes 4, and the
  // current record 9 becomes 5, which is outside the window, so it becomes -1.
  if (aValue < FBufferCount && FRecordCount > aValue) {
    // Keep the active record: drop records before it first, then after it.
    const int drop = std::max(0, FActiveRecord - (aValue - 1));
    std::rotate(FBuffers.begin(), FBuffers.begin() + drop, FBuffers.begin() + FRecordCount);
    FActiveRecord -= drop;
    FCurrentRecord = FCurrentRecord >= drop ? FCurrentRecord - drop : -1;
    FRecordCount = std::min(FRecordCount - drop, aValue);
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  }
  const bool growing = aValue > FBufferCount;
  // Buffers beyond the new window plus one spare are freed from the back, where the rotation
  // placed the dropped records.
  SetBufListSize(aValue + 1);
  FBufferCount = aValue;
  // A grown window is refilled in both directions, but only while browsing.
  if (growing && FRecordCount > 0 && dsState == dsBrowse) {
    GetNextRecords();
    GetPriorRecords();
  }
}

// ---------------------------------------------------------------------------
// State

void TDataSet::SetState(TDataSetState aValue) {
  if (dsState == aValue) return;
  dsState = aValue;
  // Any state change clears the modified flag before listeners hear deUpdateState.
  dsModified = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState aValue) {
  // Saves the modified flag on a stack and raises the count that makes DataEvent forward nothing.
  // No event is sent. The returned state must be passed to RestoreState.
  const TDataSetState old = dsState;
  dsSavedModified.push_back(dsModified);
  dsModified = false;
  dsState = aValue;
  ++dsTempStateCount;
  return old;
}

void TDataSet::RestoreState(TDataSetState aValue) {
  // Sets the state directly, without an event, and pops the modified flag saved by the matching
  // SetTempState.
  dsState = aValue;
  if (!dsSavedModified.empty()) {
    dsModified = dsSavedModified.back();
    dsSavedModified.pop_back();
  }
  if (dsTempStateCount > 0) --dsTempStateCount;
}

bool TDataSet::IsEmpty() const { return FRecordCount == 0; }

TRecordBuffer TDataSet::ActiveBuffer() const {
  // Null when there is no record, so callers must handle an empty dataset.
  if (FRecordCount == 0 || FBuffers.empty()) return nullptr;
  return FBuffers[static_cast<std::size_t>(FActiveRecord)];
}

TRecordBuffer TDataSet::TempBuffer() const {
  if (FBuffers.empty()) return nullptr;
  // The spare buffer just past the filled records.
  return FBuffers[static_cast<std::size_t>(FRecordCount)];
}

void TDataSet::CheckActive() const {
  if (dsState == dsInactive) DatabaseError(dbmsg::SDataSetClosed);
}

void TDataSet::CheckInactive() {
  if (!Active()) return;
  // While the component is updating or being designed, the dataset is closed instead of raising
  // SDataSetOpen.
  if ((ComponentState() & (csUpdating | csDesigning)) != 0)
    Close();
  else
    DatabaseError(dbmsg::SDataSetOpen);
}

void TDataSet::CheckBiDirectional() const {
  if (dsUniDirectional) DatabaseError(dbmsg::SDataSetUnidirectional);
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError(dbmsg::SDataSetReadOnly);
}

// ---------------------------------------------------------------------------
// Buffer ring

void TDataSet::MoveBuffer(int aCurIndex, int aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  const auto cur = FBuffers.begin() + aCurIndex;
  const auto dst = FBuffers.begin() + aNewIndex;
  // Moves one buffer and shifts those in between by one. Example: moving 0 to 3 turns A,B,C,D into
  // B,C,D,A, and a cursor on C moves from 2 to 1.
  if (aCurIndex < aNewIndex)
    std::rotate(cur, cur + 1, dst + 1);
  else
    std::rotate(dst, cur, cur + 1);
  // The cursor stays on the buffer it was on.
  if (FCurrentRecord == aCurIndex)
    FCurrentRecord = aNewIndex;
  else if (aCurIndex < aNewIndex && FCurrentRecord > aCurIndex && FCurrentRecord <= aNewIndex)
    --FCurrentRecord;
  else if (aCurIndex > aNewIndex && FCurrentRecord >= aNewIndex && FCurrentRecord < aCurIndex)
    ++FCurrentRecord;
  // A cursor that lands outside the filled records no longer matches a visible record.
  if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
}

void TDataSet::ClearBuffers() {
  // Only the counters are reset; the buffers stay allocated.
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  // The record just fetched into buffer 0 becomes the only, active and current record.
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

void TDataSet::SetCurrentRecord(int aIndex) {
  if (FCurrentRecord == aIndex) return;
  TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(aIndex)];
  // Real and inserted records are found through their buffer. BOF and EOF placeholders put the
  // cursor at the first or last record instead.
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = aIndex;
}

void TDataSet::UpdateCursorPos() {
  // Brings the underlying cursor back to the active record before operations that act at the
  // cursor.
  if (FRecordCount > 0 && FCurrentRecord != FActiveRecord) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    // Puts the cursor on the last buffer so that gmNext fetches the record after it.
    SetCurrentRecord(FRecordCount - 1);
    // While inserting, if the last buffer is the active one and its flag is bfCurrent, the record
    // at the cursor is fetched again instead of the next one.
    if (dsState == dsInsert && FCurrentRecord == FActiveRecord && GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  // The fetch goes into the spare buffer at FRecordCount.
  const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], mode, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    // The window is full. Moving buffer 0 to the end slides the new record to the last visible
    // place and makes the oldest record the spare. Example with 3 buffers: r1,r2,r3,new becomes
    // r2,r3,new,r1.
    MoveBuffer(0, FRecordCount);
    // The active record moved one buffer toward the start (or dropped out).
    if (FActiveRecord > 0) --FActiveRecord;
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool ok = GetRecord(FBuffers[static_cast<std::size_t>(FRecordCount)], gmPrior, true) == grOK;
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    // The new record moves to the front. When the window was full, the last record becomes the
    // spare; if that was the active one, the active index stays on the last visible buffer.
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    } else if (FActiveRecord < FRecordCount - 1) {
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

int TDataSet::GetNextRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++n;
  return n;
}

int TDataSet::GetPriorRecords() {
  int n = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // Empties the window, positions the cursor and fills the window again from the first record.
  ClearBuffers();
  try {
    InternalFirst();
    // FBOF is set and deDataSetChange is sent even when fetching fails, so the links redraw the
    // partial window.
    if (GetNextRecord()) GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    // Mirrors First from the end of the data; FEOF is forced true on either path.
    if (GetPriorRecord()) GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Next() {
  // In block-read state, Next goes through BlockReadNext, which here is the same single step.
  if (dsState == dsBlockRead)
    BlockReadNext();
  else
    MoveBy(1);
}

void TDataSet::Prior() {
  CheckBiDirectional();
  MoveBy(-1);
}

void TDataSet::BlockReadNext() { MoveBy(1); }

int TDataSet::MoveBy(int aDistance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // Nothing moves when already at the end in the requested direction, but the scroll events still
  // fire.
  if ((aDistance > 0 && !FEOF) || (aDistance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    // Net buffer positions the records moved (negative: toward the start).
    std::intptr_t shift = 0;
    try {
      while (aDistance > 0) {
        if (FActiveRecord < FRecordCount - 1) {
          ++FActiveRecord;
        } else {
          const bool full = FRecordCount == FBufferCount;
          if (!GetNextRecord()) {
            FEOF = true;
            break;
          }
          // Each fetch into a full window drops one buffer, so the shift counts the buffers the
          // records slid. Example: with 3 buffers full and the active record last, MoveBy(2)
          // fetches twice and sends shift -2.
          if (full) --shift;
          FActiveRecord = FRecordCount - 1;
        }
        --aDistance;
        ++moved;
      }
      while (aDistance < 0) {
        if (FActiveRecord > 0) {
          --FActiveRecord;
        } else {
          const bool full = FRecordCount == FBufferCount;
          if (!GetPriorRecord()) {
            FBOF = true;
            break;
          }
          if (full) ++shift;
          FActiveRecord = 0;
        }
        ++aDistance;
        --moved;
      }
    } catch (...) {
      // Links hear how far the window slid even when a fetch fails.
      DataEvent(deDataSetScroll, shift);
      throw;
    }
    DataEvent(deDataSetScroll, shift);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::Resync(TResyncMode aMode) {
  // The spare buffer is used to test whether the cursor still has a record.
  TRecordBuffer temp = FBuffers[static_cast<std::size_t>(FRecordCount)];
  if (aMode.contains(rmExact)) {
    CursorPosChanged();
    // rmExact requires the record at the cursor to exist; otherwise the current, next and prior
    // records are tried in turn, and if none exists the window is emptied.
    if (GetRecord(temp, gmCurrent, true) != grOK) DatabaseError(dbmsg::SRecordNotFound);
  } else if (GetRecord(temp, gmCurrent, false) != grOK && GetRecord(temp, gmNext, false) != grOK &&
             GetRecord(temp, gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Centering puts (FBufferCount - 1) / 2 records before the active one, so 3 for a 7-buffer
  // window. Otherwise the active record keeps its old position in the window.
  int count = aMode.contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
  // The spare buffer holding the found record becomes buffer 0 and the only record, and the window
  // is rebuilt around it.
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  DoBeforeRefresh();
  // The cursor is placed on the active record first, so that refreshing and resyncing start from
  // it.
  UpdateCursorPos();
  InternalRefresh();
  Resync({});
  DoAfterRefresh();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  // Pending edits are posted when modified and cancelled otherwise; a key being set is always
  // posted.
  switch (dsState) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (dsModified)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

int TDataSet::RecordCount() {
  CheckActive();
  // The base cannot count records and answers -1.
  return -1;
}

int TDataSet::RecNo() { return -1; }

void TDataSet::SetRecNo(int) {}

// ---------------------------------------------------------------------------
// Editing

void TDataSet::Edit() {
  if (dsState == dsEdit || dsState == dsInsert) return;
  // An empty dataset starts an insert instead.
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeEdit();
  CheckDataOperation(TDataOperation::Of<&TDataSet::InternalEdit>(this), OnEditError);
  // Calculated fields are refreshed for the buffer about to be edited.
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoBeforeInsert();
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // If OnNewRecord fails, the insert is undone: the cursor returns to the active record, browse
    // state is restored and the window is rebuilt.
    UpdateCursorPos();
    FreeFieldBuffers();
    SetState(dsBrowse);
    Resync({});
    throw;
  }
  // Values set in OnNewRecord do not count as modifications.
  dsModified = false;
  DataEvent(deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  // The bookmark is taken before the buffers move, while the active buffer still holds the current
  // record.
  const TBookmark current = GetBookmark();
  // The spare buffer moves to the active position, so the new record appears before the current
  // one.
  MoveBuffer(FRecordCount, FActiveRecord);
  TRecordBuffer buffer = FBuffers[static_cast<std::size_t>(FActiveRecord)];
  InitRecord(buffer);
  // In an empty dataset the new record is a BOF placeholder; otherwise it carries the current
  // record's bookmark to mark its position.
  if (FRecordCount == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else if (!current.empty())
    SetBookmarkData(buffer, current.data());
  // In a full window the record pushed to the spare position drops out.
  if (FRecordCount < FBufferCount) ++FRecordCount;
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  ClearBuffers();
  TRecordBuffer buffer = FBuffers[0];
  InitRecord(buffer);
  // The new record is an EOF placeholder in buffer 0. GetPriorRecords then positions at the last
  // record through it and fills the window with the records before it.
  SetBookmarkFlag(buffer, bfEOF);
  FRecordCount = 1;
  FBOF = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void TDataSet::InitRecord(TRecordBuffer aBuffer) {
  InternalInitRecord(aBuffer);
  ClearCalcFields(aBuffer);
  SetBookmarkFlag(aBuffer, bfInserted);
}

void TDataSet::AddRecord(const std::vector<Variant>& aValues, bool aAppend) {
  if (aAppend)
    Append();
  else
    Insert();
  try {
    // Values beyond the field count are ignored, and empty values leave their field untouched.
    // Example: three values and two fields set only the first two fields.
    const int n = std::min(static_cast<int>(aValues.size()), FieldCount());
    for (int i = 0; i < n; ++i)
      if (!aValues[static_cast<std::size_t>(i)].isEmpty()) dsFields.Fields(i)->SetValue(aValues[static_cast<std::size_t>(i)]);
    Post();
  } catch (...) {
    // The failed insert is cancelled so that the dataset does not stay in insert state.
    if (dsState == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::InsertRecord(const std::vector<Variant>& aValues) { AddRecord(aValues, false); }
void TDataSet::AppendRecord(const std::vector<Variant>& aValues) { AddRecord(aValues, true); }

void TDataSet::Post() {
  // UpdateRecord raises unless editing, inserting or setting a key. Only edit and insert go on to
  // be posted.
  UpdateRecord();
  if (dsState != dsEdit && dsState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforePost();
  CheckDataOperation(TDataOperation::Of<&TDataSet::InternalPost>(this), OnPostError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  // The window is rebuilt because posting can change where records lie.
  Resync({});
  DoAfterPost();
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::CheckRequiredFields() {
  for (int i = 0; i < dsFields.Count(); ++i) {
    TField* f = dsFields.Fields(i);
    // The first required data field that is null gets focus, and the error is raised for it; later
    // fields are not checked.
    if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
      DataEvent(deFocusControl, reinterpret_cast<std::intptr_t>(f));
      DatabaseErrorFmt(dbmsg::SFieldRequired, {f->DisplayName()});
    }
  }
}

void TDataSet::InternalAddRecord(TRecordBuffer, bool) {}

void TDataSet::Cancel() {
  // Does nothing outside edit and insert.
  if (dsState != dsEdit && dsState != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeCancel();
  UpdateCursorPos();
  InternalCancel();
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting an unposted insert or key setting just cancels it.
  if (dsState == dsInsert || dsState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError(dbmsg::SDataSetEmpty);
  DataEvent(deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  CheckDataOperation(TDataOperation::Of<&TDataSet::InternalDelete>(this), OnDeleteError);
  FreeFieldBuffers();
  SetState(dsBrowse);
  Resync({});
  DoAfterDelete();
  DoAfterScroll();
}

void TDataSet::UpdateRecord() {
  if (dsState != dsEdit && dsState != dsInsert && dsState != dsSetKey) DatabaseError(dbmsg::SNotEditing);
  DataEvent(deUpdateRecord, 0);
}

void TDataSet::ClearFields() {
  if (dsState != dsEdit && dsState != dsInsert && dsState != dsSetKey) DatabaseError(dbmsg::SNotEditing);
  DataEvent(deCheckBrowseMode, 0);
  FreeFieldBuffers();
  InternalInitRecord(ActiveBuffer());
  // Calculated fields are not recomputed while a key is being set.
  if (dsState != dsSetKey) GetCalcFields(ActiveBuffer());
  DataEvent(deRecordChange, 0);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) { return false; }

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

// ---------------------------------------------------------------------------
// Bookmarks

TBookmark TDataSet::GetBookmark() {
  TBookmark b;
  // An empty bookmark is returned when inactive, empty, without bookmark support, or when the
  // active buffer is not a real record.
  if (dsState == dsInactive || FRecordCount == 0 || dsBookmarkSize <= 0) return b;
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return b;
  b.resize(static_cast<std::size_t>(dsBookmarkSize));
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& aBookmark) {
  // An empty bookmark is ignored.
  if (aBookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(aBookmark);
  // The bookmarked record must exist, and it ends up centred in the window.
  Resync({rmExact, rmCenter});
  DoAfterScroll();
}

void TDataSet::InternalGotoBookmark(const TBookmark&) {}

UnicodeString TDataSet::GetBookmarkStr() {
  const TBookmark b = GetBookmark();
  return UnicodeString(b.begin(), b.end());
}

bool TDataSet::BookmarkValid(const TBookmark&) { return false; }

int TDataSet::CompareBookmarks(const TBookmark&, const TBookmark&) { return 0; }

// ---------------------------------------------------------------------------
// Searching and filtering

bool TDataSet::FindRecord(bool, bool) { return false; }

bool TDataSet::Locate(UnicodeStringView, const Variant&, TLocateOptions) { return false; }

Variant TDataSet::Lookup(UnicodeStringView, const Variant&, UnicodeStringView) { return Variant::null(); }

void TDataSet::SetFiltered(bool aValue) {
  // On an active dataset, pending edits are settled and the cursor is synced before the filter
  // flag changes.
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  dsFiltered = aValue;
}

void TDataSet::SetFilterText(const UnicodeString& aValue) {
  // Pending edits are settled only when the change takes effect at once, that is when active and
  // filtered.
  if (Active() && dsFiltered) CheckBrowseMode();
  dsFilterText = aValue;
}

void TDataSet::SetFilterOptions(TFilterOptions aValue) {
  if (Active() && dsFiltered) CheckBrowseMode();
  dsFilterOptions = aValue;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent aValue) {
  if (Active() && dsFiltered) CheckBrowseMode();
  dsOnFilterRecord = aValue;
}

void TDataSet::SetBlockReadSize(int aValue) {
  // A negative size is treated as 0. The state switches only on an active dataset, and pending
  // edits are settled before block reading starts.
  aValue = std::max(aValue, 0);
  if (aValue == dsBlockReadSize) return;
  if (Active()) {
    if (aValue > 0) {
      CheckBrowseMode();
      SetState(dsBlockRead);
    } else if (dsState == dsBlockRead) {
      SetState(dsBrowse);
    }
  }
  dsBlockReadSize = aValue;
}

// ---------------------------------------------------------------------------
// Fields

std::vector<TField*> TDataSet::GetFieldList(UnicodeStringView aNames) const {
  std::vector<TField*> fields;
  for (const auto& name : splitFieldNames(aNames)) fields.push_back(dsFields.FieldByName(name));
  return fields;
}

bool TDataSet::GetFieldData(TField*, void*) { return false; }
void TDataSet::SetFieldData(TField*, const void*) {}
TStream* TDataSet::CreateBlobStream(TField*, TBlobStreamMode) { return nullptr; }
bool TDataSet::LendBlobBytes(TField*, std::string_view&) { return false; }
void TDataSet::CloseBlob(TField*) {}

void TDataSet::Translate(const char* aSource, char* aDest, bool) {
  // Copies the text unchanged; when source and destination are the same buffer, nothing is done.
  if (aSource != aDest) std::strcpy(aDest, aSource);
}

const ClassInfo* TDataSet::GetFieldClass(TFieldType aFieldType) { return defaultFieldClass(aFieldType); }

void TDataSet::CreateFields() {
  for (int i = 0; i < dsFieldDefs.Count(); ++i) {
    const TFieldDef& def = dsFieldDefs.Items(i);
    // Definitions of unknown type get no field.
    if (def.DataType() != ftUnknown) def.CreateField(this, this);
  }
}

void TDataSet::DestroyFields() { dsFields.Clear(); }

std::vector<TField*> TDataSet::TakeFields() {
  CheckInactive();
  // The fields are detached without being destroyed, so the caller takes them over.
  std::vector<TField*> fields = std::exchange(dsFields.flFields, {});
  for (TField* f : fields) f->fDataSet = nullptr;
  return fields;
}

void TDataSet::PutBackFields(const std::vector<TField*>& aFields) {
  CheckInactive();
  dsFields.flFields.reserve(dsFields.flFields.size() + aFields.size());
  for (TField* f : aFields) {
    // A field still attached elsewhere is detached from that dataset first.
    if (f->fDataSet) f->SetDataSet(nullptr);
    dsFields.flFields.push_back(f);
    f->fDataSet = this;
  }
}

void TDataSet::CheckFieldCompatibility(TField* aField, const TFieldDef& aFieldDef) {
  // Fixed-length character types are matched with their variable-length family, so an ftFixedChar
  // field binds to an ftString definition.
  auto family = [](TFieldType t) {
    switch (t) {
      case ftFixedChar: return ftString;
      case ftFixedWideChar: return ftWideString;
      default: return t;
    }
  };
  if (family(aField->DataType()) != family(aFieldDef.DataType()))
    DatabaseErrorFmt(dbmsg::SFieldTypeMismatch,
                     {aField->DisplayName(), fieldTypeName(aFieldDef.DataType()), fieldTypeName(aField->DataType())});
}

void TDataSet::BindFields(bool aBinding) {
  dsCalcFieldsSize = 0;
  dsInternalCalc = false;
  for (int i = 0; i < dsFields.Count(); ++i) {
    TField* f = dsFields.Fields(i);
    if (!aBinding) {
      // Unbinding resets every field's number and offset.
      f->fFieldNo = 0;
      f->fOffset = 0;
      continue;
    }
    if (f->FieldKind() == fkCalculated || f->FieldKind() == fkLookup) {
      f->fFieldNo = -1;
      // Calculated and lookup fields get consecutive places in the calculated area, each DataSize
      // + 1 bytes long. Example: sizes 4 and 8 give offsets 0 and 5 and a total of 14.
      f->fOffset = dsCalcFieldsSize;
      dsCalcFieldsSize += f->DataSize() + 1;
      continue;
    }
    // Fields made from the definitions stand in their order: look there first.
    const TFieldDef* def = i < dsFieldDefs.Count() && sameTextAscii(dsFieldDefs.Items(i).Name(), f->FieldName())
                               ? &dsFieldDefs.Items(i)
                               : dsFieldDefs.Find(f->FieldName());
    // A data field without a matching definition raises SFieldNotFound.
    if (!def) DatabaseErrorFmt(dbmsg::SFieldNotFound, {f->DisplayName()});
    CheckFieldCompatibility(f, *def);
    f->fFieldNo = def->FieldNo();
    if (f->FieldKind() == fkInternalCalc) dsInternalCalc = true;
  }
}

void TDataSet::GetCalcFields(TRecordBuffer aBuffer) {
  // Nothing is done when there is nothing to calculate or no buffer is given.
  if (dsCalcFieldsSize == 0 && !dsInternalCalc && !OnCalcFields) return;
  if (!aBuffer) return;
  // The temporary state keeps events from being forwarded during the calculation. dsCalcBuffer is
  // saved and restored on both paths so that nested calculations return to their buffer.
  const TDataSetState save = SetTempState(dsCalcFields);
  TRecordBuffer saveBuffer = dsCalcBuffer;
  try {
    dsCalcBuffer = aBuffer;
    ClearCalcFields(aBuffer);
    CalculateFields(aBuffer);
  } catch (...) {
    dsCalcBuffer = saveBuffer;
    RestoreState(save);
    throw;
  }
  dsCalcBuffer = saveBuffer;
  RestoreState(save);
}

void TDataSet::CalculateFields(TRecordBuffer) { DoOnCalcFields(); }

void TDataSet::DoOnCalcFields() { Fire(OnCalcFields); }

void TDataSet::InternalHandleException() {}

// ---------------------------------------------------------------------------
// Data events

void TDataSet::DataEvent(TDataEvent aEvent, std::intptr_t aInfo) {
  if (aEvent == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(aInfo);
    const bool writing = dsState == dsEdit || dsState == dsInsert;
    // Only data and internally calculated fields mark the record as modified, and only while
    // editing, inserting or setting a key.
    if (field && (writing || dsState == dsSetKey) &&
        (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc))
      dsModified = true;
    if (field && writing) {
      // Calculated fields are recomputed only after a change to a data field, and only while
      // editing or inserting.
      if (dsAutoCalcFields && field->FieldKind() == fkData) GetCalcFields(ActiveBuffer());
      field->Change();
    }
  }
  // Events raised during a temporary state reach no one.
  if (dsTempStateCount > 0) return;
  // While controls are disabled, only whether an update is owed is recorded. A layout change
  // outranks the default deDataSetChange as the event to send later, and other events are dropped.
  if (dsDisableCount > 0) {
    switch (aEvent) {
      case deLayoutChange:
        dsEnableEvent = deLayoutChange;
        dsEnableEventPending = true;
        break;
      case deFieldChange: case deRecordChange: case deDataSetChange: case deDataSetScroll:
        dsEnableEventPending = true;
        break;
      default:
        break;
    }
    // State changes reach the sources (they keep their own state) but the
    // links hear about them at EnableControls.
    return;
  }
  NotifyDataSources(aEvent, aInfo);
}

void TDataSet::NotifyDataSources(TDataEvent aEvent, std::intptr_t aInfo) {
  // Iterates over a copy and skips sources removed by earlier notifications, so handlers may
  // detach sources.
  for (TDataSource* source : std::vector<TDataSource*>(dsDataSources))
    if (std::find(dsDataSources.begin(), dsDataSources.end(), source) != dsDataSources.end())
      source->DataEvent(aEvent, aInfo);
}

void TDataSet::DisableControls() {
  // The outermost call records the state and resets the pending update.
  if (dsDisableCount == 0) {
    dsDisableState = dsState;
    dsEnableEventPending = false;
    dsEnableEvent = deDataSetChange;
  }
  ++dsDisableCount;
}

void TDataSet::EnableControls() {
  // Extra calls are ignored, and only the last matching call sends anything: deUpdateState if the
  // state changed, then one held-back event unless the dataset is closed.
  if (dsDisableCount == 0) return;
  if (--dsDisableCount > 0) return;
  if (dsDisableState != dsState) NotifyDataSources(deUpdateState, 0);
  if (dsState != dsInactive && dsEnableEventPending) NotifyDataSources(dsEnableEvent, 0);
  dsEnableEventPending = false;
}

void TDataSet::AddDataSource(TDataSource* aSource) {
  dsDataSources.push_back(aSource);
  // The window size follows the largest link buffer count, so it is recomputed whenever sources
  // change.
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* aSource) {
  const auto it = std::find(dsDataSources.begin(), dsDataSources.end(), aSource);
  // Removing a source that is not attached is ignored.
  if (it != dsDataSources.end()) dsDataSources.erase(it);
  UpdateBufferCount();
}

bool TDataSet::IsLinkedTo(const TDataSource* aDataSource) const {
  // Bounded: a circle already made elsewhere must not hang the check.
  for (int guard = 0; aDataSource && guard < 1000; ++guard) {
    // Walks the chain of masters: the source's dataset, then that dataset's own data source.
    const TDataSet* ds = aDataSource->DataSet();
    if (!ds) return false;
    if (ds == this) return true;
    aDataSource = ds->GetDataSource();
  }
  return false;
}

}  // namespace platform

namespace platform {

// ---------------------------------------------------------------------------
// Provider support

std::vector<std::unique_ptr<TIndexDef>> TDataSet::PSGetIndexDefs(TIndexOptions aTypes) {
  std::vector<std::unique_ptr<TIndexDef>> defs;
  TIndexDefs* own = GetIndexDefs();
  // A dataset without index definitions gives an empty list.
  if (!own) return defs;
  UpdateIndexDefs();
  for (int i = 0; i < own->Count(); ++i) {
    const TIndexDef& def = own->Items(i);
    // Empty aTypes returns copies of all definitions; otherwise a definition is copied when it
    // shares any option with aTypes.
    if (aTypes.empty() || (def.Options().bits() & aTypes.bits()) != 0) defs.push_back(std::make_unique<TIndexDef>(def));
  }
  return defs;
}

int TDataSet::PSExecuteStatement(UnicodeStringView, const TParams&) { return 0; }

int TDataSet::PSExecuteStatement(UnicodeStringView aSql, const TParams& aParams, TDataSet*& aResultSet) {
  // The base produces no result set.
  aResultSet = nullptr;
  return PSExecuteStatement(aSql, aParams);
}

EUpdateError TDataSet::PSGetUpdateException(std::exception_ptr aError, const EUpdateError* aPrevious) {
  UnicodeString message;
  try {
    std::rethrow_exception(aError);
  } catch (const EUpdateError& e) {
    // An update error is returned unchanged.
    return e;
  } catch (const EDatabaseError& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    // Text from a standard exception is decoded as UTF-8; any other exception leaves the message
    // empty.
    message = decodeText(e.what(), CP_UTF8);
  } catch (...) {
  }
  // The error code is taken from the previous update error when one is given, otherwise 0, and the
  // original exception is kept with the new error.
  return EUpdateError(message, UnicodeString(), 0, aPrevious ? aPrevious->ErrorCode() : 0, aError);
}

}  // namespace platform
