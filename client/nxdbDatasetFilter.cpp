// Filters (the framework's Filter text and OnFilterRecord as engine filters),
// FindFirst/FindNext, Locate and Lookup through a one-off equality filter,
// the table-level operations of the cursor (locks, auto-increment, named
// streams, copying and deleting all records) and provider support.
#include <functional>

#include "nxdbInt.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsdFilterEngineSimpleExpression.h"
#include "plDbFilter.h"

using namespace platform;

namespace {

// A record that vanished between positioning and reading is located again
// at most this many times more.
constexpr int kLocateRetries = 100;

// Passes the framework's filter properties and searches on to the engine cursor as filters
// registered by ID. dsExprFilter holds the ID of the compiled Filter text and dsFuncFilter that of
// the OnFilterRecord callback, with 0 meaning none, and their activation follows Filtered. With
// message reduction on, filters are registered already activated and cursor options announce the
// following First or Sync. With it off, they are registered inactive and activated by a separate
// call. Locate and Lookup position through a one-off equality filter, and table operations, record
// copying and provider support pass through to the cursor, database or a TnxQuery; this helper
// supplies the thread's ANSI code page for every filter compiled here.
std::uint16_t threadFilterCodePage() { return static_cast<std::uint16_t>(nxGetThreadAnsiCodePage()); }

// Runs aStep; aCleanup runs after it in every case.
template <class Step, class Cleanup>
void withCleanup(Step&& aStep, Cleanup&& aCleanup) {
  // aCleanup runs exactly once on either path. On failure the original exception is rethrown after
  // it.
  try {
    aStep();
  } catch (...) {
    aCleanup();
    throw;
  }
  aCleanup();
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter registration

void TnxDataset::dsSetExpressionFilter(const nxString& aText, TFilterOptions aOptions, bool aActivated) {
  // Without reduction a new filter is always added, never replaced.
  if (dsMessageReductionOff() && dsExprFilter != 0) {
    dsAbstractCursor->FilterRemove(dsExprFilter);
    dsExprFilter = 0;
  }
  // Empty text removes any registered expression filter. The ID is zeroed before the remove call,
  // so dsExprFilter is 0 even if dsCheck raises.
  if (aText.empty()) {
    if (dsExprFilter != 0) {
      const TnxFilterID id = std::exchange(dsExprFilter, 0);
      dsCheck(dsAbstractCursor->FilterRemove(id));
    }
    return;
  }
  TnxOwned<TnxBaseFilterDescriptor> descriptor;
  const std::uint16_t codePage = threadFilterCodePage();
  switch (dsFilterType) {
    case ftSimple: {
      // The simple filter is compiled against the current fields into an expression block, which
      // the descriptor receives together with the code page.
      const TCANExprBytes expression = compileFilter(aText, aOptions, codePage, Fields());
      descriptor.reset(create<TnxSimpleExpressionFilterDescriptor>(expression.data(), codePage));
      break;
    }
    case ftSqlWhere:
      // Without the SQL engine's statement class no engine could evaluate it.
      if (SqlFilterStatementClass) descriptor.reset(create<TnxSqlFilterDescriptor>(aText));
      break;
  }
  TnxResult result = 0;
  // An existing filter is replaced in place and keeps its ID. The remove branch runs only when no
  // descriptor was built, which then raises below.
  if (dsExprFilter != 0) {
    if (descriptor) {
      result = dsAbstractCursor->FilterReplaceCustom(descriptor.get(), dsExprFilter, aActivated, true);
    } else {
      result = dsAbstractCursor->FilterRemove(dsExprFilter);
      dsExprFilter = 0;
    }
  } else if (descriptor) {
    result = dsAbstractCursor->FilterAddCustom(descriptor.get(), dsExprFilter, aActivated);
  }
  // The not-supported error is raised before dsCheck and after any removal, so an unsupported type
  // leaves no expression filter registered.
  if (!descriptor) dsRaiseCodeMessage(nxErrNotSupported, u"FilterType not supported");
  dsCheck(result);
}

void TnxDataset::dsSetCallbackFilter(bool aHasCallback, bool aActivated) {
  // The callback filter is always removed and registered anew; the result of the removal is
  // ignored.
  if (dsFuncFilter != 0) {
    dsAbstractCursor->FilterRemove(dsFuncFilter);
    dsFuncFilter = 0;
  }
  // this is passed as the context that dsFilterRecordCallback casts back to the dataset.
  if (aHasCallback)
    dsCheck(dsAbstractCursor->FilterAddCallback(this, &TnxDataset::dsFilterRecordCallback, dsFuncFilter, aActivated));
}

// Called with the record under test. The previous dsRecordToFilter and state are saved, so nested
// calls restore correctly, and both are restored even if the handler throws. Without a handler
// every record is accepted.
bool TnxDataset::dsFilterRecordCallback(void* aDataset, const void* aRecord) {
  auto* ds = static_cast<TnxDataset*>(aDataset);
  bool accept = true;
  const TDataSetState saved = ds->SetTempState(dsFilter);
  void* const previous = ds->dsRecordToFilter;
  ds->dsRecordToFilter = const_cast<void*>(aRecord);
  withCleanup(
      [&] {
        if (const TFilterRecordEvent handler = ds->OnFilterRecord()) handler(ds, accept);
      },
      [&] {
        ds->dsRecordToFilter = previous;
        ds->RestoreState(saved);
      });
  return accept;
}

void TnxDataset::dsActivateFilters() {
  if (dsExprFilter != 0) dsCheck(dsAbstractCursor->FilterActivate(dsExprFilter));
  if (dsFuncFilter != 0) dsCheck(dsAbstractCursor->FilterActivate(dsFuncFilter));
}

void TnxDataset::dsDeactivateFilters() {
  if (dsExprFilter != 0) dsCheck(dsAbstractCursor->FilterDeactivate(dsExprFilter));
  if (dsFuncFilter != 0) dsCheck(dsAbstractCursor->FilterDeactivate(dsFuncFilter));
}

void TnxDataset::dsOpenFilters() {
  // Reduction on: the filters are registered active when Filtered is set. Reduction off: they are
  // registered inactive and activated afterwards.
  const bool activated = Filtered() && !dsMessageReductionOff();
  dsSetExpressionFilter(Filter(), FilterOptions(), activated);
  if (OnFilterRecord()) dsSetCallbackFilter(true, activated);
  if (dsMessageReductionOff() && Filtered()) dsActivateFilters();
}

void TnxDataset::dsRemoveFilterHints() {
  if (dsAbstractCursor)
    dsAbstractCursor->RemoveCursorOptions({acoFilterActionFollowedByFirst, acoFilterActionFollowedBySync});
}

void TnxDataset::dsRepositionAfterFilterChange() {
  // Repositions only with dsFilterResync set: First when dsFilterResyncDoesFirst is set, otherwise
  // a Resync.
  if (!dsFilterResync) return;
  if (dsFilterResyncDoesFirst)
    First();
  else
    Resync({});
}

// ---------------------------------------------------------------------------
// Filter properties

void TnxDataset::SetFiltered(bool aValue) {
  if (!Active()) {
    TDataSet::SetFiltered(aValue);
    return;
  }
  CheckBiDirectional();
  CheckBrowseMode();
  if (aValue != Filtered()) {
    dsBeforeFilterChange();
    // The announced follow-up matches the dsRepositionAfterFilterChange call at the end. Without
    // reduction the cursor goes to the first record directly, before the change.
    if (dsFilterResync && dsFilterResyncDoesFirst) {
      if (dsMessageReductionOff())
        InternalFirst();
      else
        dsAbstractCursor->AddCursorOption(acoFilterActionFollowedByFirst);
    } else if (dsFilterResync && !dsMessageReductionOff()) {
      dsAbstractCursor->AddCursorOption(acoFilterActionFollowedBySync);
    }
    const bool old = Filtered();
    // The hints are removed whether the change succeeds or not. If activation or deactivation
    // fails, the framework's Filtered is set back to the old value.
    withCleanup(
        [&] {
          // The framework's part only brings the cursor to the current record.
          TDataSet::SetFiltered(aValue);
          try {
            if (aValue)
              dsActivateFilters();
            else
              dsDeactivateFilters();
          } catch (...) {
            TDataSet::SetFiltered(old);
            throw;
          }
        },
        [this] { dsRemoveFilterHints(); });
  }
  // Runs even when Filtered did not change.
  dsRepositionAfterFilterChange();
}

void TnxDataset::dsSetFilterParams(TnxFilterType aType, const nxString& aText, TFilterOptions aOptions) {
  // Unchanged parameters return before any check.
  if (aType == dsFilterType && aText == Filter() && aOptions == FilterOptions()) return;
  CheckBiDirectional();
  if (!Active()) {
    dsFilterType = aType;
    TDataSet::SetFilterText(aText);
    TDataSet::SetFilterOptions(aOptions);
    return;
  }
  CheckBrowseMode();
  dsBeforeFilterChange();
  dsFilterType = aType;
  const bool reduction = !dsMessageReductionOff();
  // Only a filtered dataset announces a reposition, matching the final reposition, which also
  // happens only when Filtered.
  if (reduction && Filtered() && dsFilterResync)
    dsAbstractCursor->AddCursorOption(dsFilterResyncDoesFirst ? acoFilterActionFollowedByFirst
                                                              : acoFilterActionFollowedBySync);
  withCleanup([&] { dsSetExpressionFilter(aText, aOptions, Filtered() && reduction); },
              [this] { dsRemoveFilterHints(); });
  if (!reduction && Filtered() && dsExprFilter != 0) dsAbstractCursor->FilterActivate(dsExprFilter);
  // The framework's text and options are stored only after the engine accepted the filter, so a
  // failure leaves them as they were; dsFilterType is already changed by then.
  TDataSet::SetFilterText(aText);
  TDataSet::SetFilterOptions(aOptions);
  if (Filtered()) dsRepositionAfterFilterChange();
}

// Each setter passes the two unchanged parameters through, so dsSetFilterParams can detect a
// no-op.
void TnxDataset::SetFilterText(const UnicodeString& aValue) { dsSetFilterParams(dsFilterType, aValue, FilterOptions()); }

void TnxDataset::SetFilterOptions(TFilterOptions aValue) { dsSetFilterParams(dsFilterType, Filter(), aValue); }

void TnxDataset::SetFilterType(TnxFilterType aValue) { dsSetFilterParams(aValue, Filter(), FilterOptions()); }

void TnxDataset::SetOnFilterRecord(TFilterRecordEvent aValue) {
  if (aValue != OnFilterRecord() && Active()) {
    CheckBiDirectional();
    CheckBrowseMode();
    dsBeforeFilterChange();
    const bool reduction = !dsMessageReductionOff();
    // The engine may call the handler as soon as the filter is registered.
    TDataSet::SetOnFilterRecord(aValue);
    // The handler is reduced to whether one is set, so a cleared handler just removes the callback
    // filter.
    dsSetCallbackFilter(static_cast<bool>(aValue), Filtered() && reduction);
    if (Filtered()) {
      if (!reduction && dsFuncFilter != 0) dsCheck(dsAbstractCursor->FilterActivate(dsFuncFilter));
      dsRepositionAfterFilterChange();
    }
    return;
  }
  // Inactive or unchanged: only the framework's property is stored.
  TDataSet::SetOnFilterRecord(aValue);
}

void TnxDataset::SetFilterTimeout(std::uint32_t aValue) {
  if (aValue == dsFilterTimeout) return;
  dsFilterTimeout = aValue;
  // Sent to the cursor only while active; otherwise the value is just stored.
  if (Active() && dsAbstractCursor) dsAbstractCursor->FilterSetTimeout(aValue);
}

void TnxDataset::SetFilterClientBlockReadCount(std::int32_t aValue) {
  dsFilterClientBlockReadCountMx = aValue;
  // Mx keeps the requested value. Cr is that value capped at 8, or 0 for zero or negative values;
  // for example 20 gives 8, 5 gives 5 and -3 gives 0.
  dsFilterClientBlockReadCountCr = aValue <= 0 ? 0 : std::min(aValue, 8);
}

// ---------------------------------------------------------------------------
// FindFirst, FindNext, FindPrior, FindLast

bool TnxDataset::FindRecord(bool aRestart, bool aGoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  // A write-only dataset finds nothing and fires no after-scroll.
  if (dsInternalWriteOnly) {
    dsInsideScroll = false;
    return false;
  }
  const bool reduction = !dsMessageReductionOff();
  bool found = false;
  try {
    // With reduction, a restart skips UpdateCursorPos because SetToBegin or SetToEnd repositions
    // anyway.
    if (!(reduction && aRestart)) UpdateCursorPos();
    CursorPosChanged();
    // An unfiltered dataset searches through its filters all the same.
    const bool activated = !Filtered();
    // activated records whether this search turned the filters on, so the cleanup turns them off
    // again only in that case.
    if (activated) dsActivateFilters();
    withCleanup(
        [&] {
          if (reduction) dsAbstractCursor->AddCursorOption(acoSetToBookmarkFollowedByRecordGet);
          // aGoForward differing from dsFlipOrder means an engine forward read. For example,
          // FindNext with FlipOrder set reads backward, and with a restart it starts from the
          // engine's end.
          if (aGoForward != dsFlipOrder) {
            if (aRestart) {
              if (reduction) dsAbstractCursor->AddCursorOption(acoSetToBeginFollowedByRecordGetNext);
              const TnxResult result = dsAbstractCursor->SetToBegin();
              // The hint is removed even without reduction, where it was never added.
              dsAbstractCursor->RemoveCursorOption(acoSetToBeginFollowedByRecordGetNext);
              dsCheck(result);
            }
            // No buffer is passed. On success, Resync with rmExact and rmCenter rebuilds the
            // buffers around the found record.
            found = dsRecordGetNextPrior(false, nxltNoLock, nullptr) == 0;
          } else {
            if (aRestart) {
              if (reduction) dsAbstractCursor->AddCursorOption(acoSetToEndFollowedByRecordGetPrior);
              const TnxResult result = dsAbstractCursor->SetToEnd();
              dsAbstractCursor->RemoveCursorOption(acoSetToEndFollowedByRecordGetPrior);
              dsCheck(result);
            }
            found = dsRecordGetNextPrior(true, nxltNoLock, nullptr) == 0;
          }
        },
        [&] {
          dsAbstractCursor->RemoveCursorOption(acoSetToBookmarkFollowedByRecordGet);
          if (activated) dsDeactivateFilters();
        });
    if (found) {
      Resync({rmExact, rmCenter});
      SetFound(true);
    }
  } catch (...) {
    dsInsideScroll = false;
    throw;
  }
  dsInsideScroll = false;
  // After-scroll fires only when a record was found, although before-scroll always ran.
  if (found) DoAfterScroll();
  return found;
}

// ---------------------------------------------------------------------------
// Locate and Lookup

TnxBaseFilterDescriptor* TnxDataset::dsBuildLocateFilter(const std::vector<TField*>& aFields, const Variant& aValues,
                                                         TLocateOptions aOptions) {
  const std::uint16_t codePage = threadFilterCodePage();
  const TCANExprBytes expression = buildLocateFilter(aFields, aValues, aOptions, codePage);
  return create<TnxSimpleExpressionFilterDescriptor>(expression.data(), codePage);
}

// Positions the cursor on a record matching the key filter, passing !dsFlipOrder as the third
// argument. Unless aLocateOnly is set, the record is also read into TempBuffer. Not-found and
// no-current-record results give false, and other results go to dsRaise.
bool TnxDataset::dsLocateRecord(UnicodeStringView aKeyFields, const Variant& aKeyValues, bool aLocateOnly,
                                TLocateOptions aOptions) {
  CheckBrowseMode();
  CursorPosChanged();
  if (dsInternalWriteOnly) return false;
  const std::vector<TField*> fields = GetFieldList(aKeyFields);
  // The descriptor is owned here for the one SetToFilter call.
  TnxOwned<TnxBaseFilterDescriptor> descriptor(dsBuildLocateFilter(fields, aKeyValues, aOptions));
  TnxResult result = dsAbstractCursor->SetToFilter(descriptor.get(), nullptr, !dsFlipOrder);
  if (result == 0 && !aLocateOnly) result = dsAbstractCursor->RecordGet(nxltNoLock, TempBuffer());
  switch (result) {
    case 0:
      return true;
    case nxErrNoCurrentRecord:
    case nxErrRecordNotFound:
      return false;
    default:
      dsRaise(result);
  }
}

bool TnxDataset::Locate(UnicodeStringView aKeyFields, const Variant& aKeyValues, TLocateOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  DoBeforeScroll();
  try {
    // A record deleted between positioning and Resync triggers a new locate, up to kLocateRetries
    // repeats. Any other error, or the same error after the last retry, is rethrown.
    for (int retries = 0;; ++retries) {
      if (!dsLocateRecord(aKeyFields, aKeyValues, true, aOptions)) {
        // Not found: before-scroll ran, but after-scroll does not.
        dsInsideScroll = false;
        return false;
      }
      try {
        Resync({rmExact, rmCenter});
        break;
      } catch (const EnxDatabaseError& e) {
        if (e.ErrorCode() != nxErrKeyOrRecDeleted || retries >= kLocateRetries) throw;
      }
    }
  } catch (...) {
    dsInsideScroll = false;
    throw;
  }
  DoAfterScroll();
  return true;
}

Variant TnxDataset::Lookup(UnicodeStringView aKeyFields, const Variant& aKeyValues, UnicodeStringView aResultFields) {
  CheckBiDirectional();
  Variant result = Variant::null();
  // The found record is read into TempBuffer, and no Resync follows, so the dataset's buffers are
  // left as they were. dsLookupOptions replaces any caller options.
  if (!dsLocateRecord(aKeyFields, aKeyValues, false, dsLookupOptions)) return result;
  const std::vector<TField*> fields = GetFieldList(aResultFields);
  TRecordBuffer spare = TempBuffer();
  // Calculated fields are computed in the spare buffer. Field values are then read while the
  // temporary dsCalcFields state and dsLookupBuffer are in place, and both are restored
  // afterwards.
  dsClearRecInfoWord(spare);
  GetCalcFields(spare);
  const TDataSetState saved = SetTempState(dsCalcFields);
  dsLookupBuffer = spare;
  withCleanup(
      [&] {
        // One field gives its value directly. Several fields give a variant array indexed from 0;
        // for example, two fields give bounds 0..1. No match leaves the null result.
        if (fields.size() == 1) {
          result = fields[0]->Value();
        } else {
          result = Variant::createArray(0, static_cast<std::int32_t>(fields.size()) - 1, varVariant);
          for (std::size_t i = 0; i < fields.size(); ++i)
            result.arrayPut(static_cast<std::int32_t>(i), fields[i]->Value());
        }
      },
      [&] {
        dsLookupBuffer = nullptr;
        RestoreState(saved);
      });
  return result;
}

// ---------------------------------------------------------------------------
// Table locks, auto-increment, table streams

void TnxDataset::dsLockUnlockTable(TnxLockType aLockType, bool aLock) {
  CheckActive();
  dsCheck(aLock ? dsAbstractCursor->TableLockAcquire(aLockType) : dsAbstractCursor->TableLockRelease(aLockType, false));
}

void TnxDataset::LockTable(TnxLockType aLockType) { dsLockUnlockTable(aLockType, true); }

void TnxDataset::UnlockTable(TnxLockType aLockType) { dsLockUnlockTable(aLockType, false); }

void TnxDataset::UnlockTableAll() {
  CheckActive();
  // Releases with nxltNoLock and the flag set to true, a combination that UnlockTable never
  // passes.
  dsCheck(dsAbstractCursor->TableLockRelease(nxltNoLock, true));
}

bool TnxDataset::IsTableLocked(TnxLockType aLockType) {
  CheckActive();
  TnxLockPresent present = lpNotAtAll;
  dsCheck(dsAbstractCursor->TableIsLocked(aLockType, present));
  // Any presence other than lpNotAtAll counts as locked.
  return present != lpNotAtAll;
}

bool TnxDataset::IsRecordLocked() {
  CheckBiDirectional();
  CheckActive();
  // An empty dataset reports unlocked without asking the cursor.
  if (IsEmpty()) return false;
  UpdateCursorPos();
  TnxLockPresent present = lpNotAtAll;
  // Only the write lock of the current record is tested, after the cursor is brought to it.
  dsCheck(dsAbstractCursor->RecordIsLocked(nxltWriteLock, present));
  return present != lpNotAtAll;
}

void TnxDataset::GetAutoIncValue(std::uint32_t& aValue, bool aAllowCached) {
  CheckActive();
  dsCheck(dsAbstractCursor->AutoIncGet(aValue, aAllowCached));
}

std::uint32_t TnxDataset::GetAutoIncValue(bool aAllowCached) {
  std::uint32_t value = 0;
  GetAutoIncValue(value, aAllowCached);
  return value;
}

void TnxDataset::SetAutoIncValue(std::uint32_t aValue) {
  CheckActive();
  dsCheck(dsAbstractCursor->AutoIncSet(aValue));
}

void TnxDataset::GetStreamList(TStringList& aStreams) {
  CheckActive();
  dsCheck(dsAbstractCursor->TableStreamGetList(aStreams));
}

void TnxDataset::WriteStream(const nxString& aName, TStream& aStream) {
  CheckActive();
  dsCheck(dsAbstractCursor->TableStreamWrite(aName, aStream));
}

// ReadStreamEx hands back the engine result, while ReadStream raises on it.
void TnxDataset::ReadStream(const nxString& aName, TStream& aStream) { dsCheck(ReadStreamEx(aName, aStream)); }

TnxResult TnxDataset::ReadStreamEx(const nxString& aName, TStream& aStream) {
  CheckActive();
  return dsAbstractCursor->TableStreamRead(aName, aStream);
}

void TnxDataset::DeleteStream(const nxString& aName) {
  CheckActive();
  dsCheck(dsAbstractCursor->TableStreamDelete(aName));
}

// ---------------------------------------------------------------------------
// Copying and deleting all records

void TnxDataset::CopyRecords(TnxDataset* aSrcTable, bool aCopyBLOBs, std::uint32_t aMaxTransSize) {
  // The copy runs on the source cursor, with this dataset's cursor as the target.
  dsCopyRecordsFrom(aSrcTable, [&](TnxAbstractCursor& aSource, TnxBlobCopyMode aMode) {
    return aSource.CopyRecords(dsAbstractCursor, aMode, aMaxTransSize);
  }, aCopyBLOBs);
}

void TnxDataset::CopyRecordsEx(TnxDataset* aSrcTable, bool aCopyBLOBs, std::uint32_t aMaxTransSize,
                               bool aCheckValFields) {
  dsCopyRecordsFrom(aSrcTable, [&](TnxAbstractCursor& aSource, TnxBlobCopyMode aMode) {
    return aSource.CopyRecordsEx(dsAbstractCursor, aMode, aMaxTransSize, aCheckValFields);
  }, aCopyBLOBs);
}

// Both datasets must be bidirectional, in browse mode and owned by the same session. BLOBs are
// copied in full or not at all, and only this dataset is resynced afterwards.
void TnxDataset::dsCopyRecordsFrom(TnxDataset* aSrcTable, const std::function<TnxResult(TnxAbstractCursor&, TnxBlobCopyMode)>& aCopy,
                                   bool aCopyBLOBs) {
  CheckBiDirectional();
  aSrcTable->CheckBiDirectional();
  CheckBrowseMode();
  aSrcTable->CheckBrowseMode();
  if (aSrcTable->Session() != Session())
    dsRaiseCodeMessage(nxErrDifferentSessions, u"Objects are not owned by the same session.");
  dsCheck(aCopy(*aSrcTable->dsAbstractCursor, aCopyBLOBs ? nxbcmCopyFull : nxbcmNoCopy));
  Resync({});
}

void TnxDataset::dsRefillBuffers() {
  // Refills the buffers from the dataset's first record, in the current order.
  ClearBuffers();
  InternalFirst();
  if (GetNextRecord()) GetNextRecords();
}

void TnxDataset::DeleteRecords() {
  // Pending edits are cancelled before the checks.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  CheckBiDirectional();
  CheckBrowseMode();
  if (dsInternalWriteOnly) return;
  try {
    DoBeforeDelete();
    dsCheck(dsAbstractCursor->DeleteRecords());
    dsRefillBuffers();
    DataEvent(deDataSetChange, 0);
  } catch (...) {
    // On failure the operation marker and the scroll flag are reset, and after-delete does not
    // fire.
    dsInOperation = dioNone;
    dsInsideScroll = false;
    throw;
  }
  DoAfterDelete();
  dsInsideScroll = false;
}

// ---------------------------------------------------------------------------
// Provider support

void TnxDataset::PSStartTransaction() { Database()->StartTransaction(); }

void TnxDataset::PSEndTransaction(bool aCommit) {
  if (aCommit)
    Database()->Commit();
  else
    Database()->Rollback();
}

bool TnxDataset::PSInTransaction() {
  TnxDatabase* db = Database();
  // False without a database or while it is inactive, in which case InTransaction is not called.
  return db && db->Active() && db->InTransaction();
}

void TnxDataset::PSReset() {
  TDataSet::PSReset();
  // After the reset, an open dataset goes back to its first record.
  if (Active()) First();
}

// Engine errors become an EUpdateError that carries the engine code and the previous error's code,
// or 0 without a previous error. Any other exception falls back to the framework's conversion.
EUpdateError TnxDataset::PSGetUpdateException(std::exception_ptr aError, const EUpdateError* aPrevious) {
  try {
    std::rethrow_exception(aError);
  } catch (const EnxDatabaseError& e) {
    return EUpdateError(e.Message(), UnicodeString(), static_cast<int>(e.ErrorCode()),
                        aPrevious ? aPrevious->ErrorCode() : 0, aError);
  } catch (...) {
    // Not an engine error: the data set's own conversion below handles it.
  }
  return TDataSet::PSGetUpdateException(aError, aPrevious);
}

nxString TnxDataset::dsNumberQuestionMarks(UnicodeStringView aSql) {
  // The scan of TnxQuery::quParseSql: quotes run to the same quote, "/*"
  // comments nest, "--" and "//" end at the line's end, NUL ends the text.
  nxString result;
  // Turns each '?' outside quotes and comments into a numbered parameter. For example, "a=? and
  // b='?'" becomes "a=:P1 and b='?'".
  result.reserve(aSql.size() + 16);
  // prev lets a second '-' or '/' open a line comment. It is reset after comment delimiters so
  // their characters are not reused.
  char16_t prev = 0;
  bool lineComment = false;
  int depth = 0;
  int number = 0;
  std::size_t i = 0;
  while (i < aSql.size() && aSql[i] != 0) {
    const char16_t c = aSql[i];
    const char16_t next = i + 1 < aSql.size() ? aSql[i + 1] : char16_t{0};
    if (lineComment) {
      // Inside a line comment, characters are copied until CR or LF, which then goes through the
      // normal handling.
      if (c != u'\n' && c != u'\r') {
        result += c;
        ++i;
        continue;
      }
      lineComment = false;
    }
    if (depth > 0) {
      // Nested comment markers change the depth and are copied as two characters.
      if (c == u'/' && next == u'*') {
        ++depth;
      } else if (c == u'*' && next == u'/') {
        --depth;
      } else {
        result += c;
        ++i;
        continue;
      }
      result += c;
      result += next;
      prev = 0;
      i += 2;
      continue;
    }
    if (c == u'/' && next == u'*') {
      depth = 1;
      prev = 0;
      result += u"/*";
      i += 2;
      continue;
    }
    // The first '-' or '/' was already copied; the second one switches to line-comment mode.
    if ((c == u'-' || c == u'/') && prev == c) {
      lineComment = true;
      prev = 0;
      result += c;
      ++i;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      // A quote runs to the next identical quote, or to the end if unclosed, and is copied
      // unchanged. For example, 'it''s' is scanned as two quoted runs.
      const std::size_t close = aSql.find(c, i + 1);
      const std::size_t end = close == UnicodeStringView::npos ? aSql.size() : close + 1;
      result.append(aSql.substr(i, end - i));
      i = end;
      prev = c;
      continue;
    }
    // Numbering counts every '?' outside quotes and comments, starting at 1.
    if (c == u'?') {
      result += u":P";
      const std::string digits = std::to_string(++number);
      result.append(digits.begin(), digits.end());
    } else {
      result += c;
    }
    prev = c;
    ++i;
  }
  return result;
}

int TnxDataset::PSExecuteStatement(UnicodeStringView aSql, const TParams& aParams) {
  TDataSet* resultSet = nullptr;
  const int rows = PSExecuteStatement(aSql, aParams, resultSet);
  // The result set handed back by the three-argument overload is freed here.
  TObject::free(resultSet);
  return rows;
}

int TnxDataset::PSExecuteStatement(UnicodeStringView aSql, const TParams& aParams, TDataSet*& aResultSet) {
  aResultSet = nullptr;
  TnxOwned<TnxQuery> query(create<TnxQuery>(nullptr));
  query->SetDatabase(Database());
  query->SQL().setText(dsNumberQuestionMarks(aSql));
  query->Params().Assign(aParams);
  try {
    // EAbort from Open is swallowed. Any other exception propagates while the query is still held
    // by query.
    query->Open();
  } catch (const EAbort&) {
    // A statement without result set ran and left the query closed.
  }
  const int rows = query->RowsAffected();
  // The query, open or closed, passes to aResultSet, and the caller must free it, as the
  // two-argument overload does.
  aResultSet = query.release();
  return rows;
}
