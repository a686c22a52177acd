// The table cursor's changes: insert (and insert or change), modify, delete,
// the batch insert and the graveyard of deleted references.
//
// Every change runs under an exclusive content lock inside the caller's
// transaction or an implicit one that the primitive starts and ends itself.
// Inside a caller's transaction a failure after the record engine wrote is
// undone by hand: the record and, once the indices engine succeeded, its
// keys too; when that undo fails the context is marked corrupted so that the
// caller can only roll back. The pseudo-reference lock, the saved path, a
// newly taken record lock and the implicit level are released by guards on
// every way out.
//
// The BLOB handler is asked before an insert, around a change and after a
// delete; while it has pending state the change runs in a level of its own.
#include <cstring>
#include <vector>

#include "nxsdDefaultValueEngine.h"
#include "nxsdServerEngineBatchStream.h"
#include "nxsdValidationEngine.h"
#include "nxsrBlobHandlerBase.h"
#include "nxsrServerEngineCursor.h"
#include "nxsrServerEngineInt.h"
#include "nxsrTableLockContainer.h"
#include "nxsrTimeoutHandling.h"

namespace {

// True only when a filter object exists and reports itself active; a null filter counts as
// inactive, so callers can pass the cursor's filter fields without checking them first.
bool writeFilterActive(TnxBaseFilterEngine* aFilter) { return aFilter && aFilter->GetActive(); }

// The cursor's pseudo-reference lock for one call; released when this call
// took it.
class TnxPseudoRefLockGuard {
 public:
  // No lock is held yet. lock_ starts as lrGrantedExisting, so a guard whose Take was never
  // called, or that returned early for an exclusive cursor, releases nothing.
  TnxPseudoRefLockGuard(TnxServerTableCursor* aCursor, TnxTableLockContainer* aLocks, TnxRefNr aSelfRefNr)
      : cursor_(aCursor), locks_(aLocks), refNr_(aSelfRefNr) {}
  ~TnxPseudoRefLockGuard() {
    // Only a lock this guard newly obtained is released. A pseudo-reference lock the cursor
    // already held before the call stays with the cursor.
    if (lock_ == lrGrantedNew) locks_->ReleaseRecordLock(cursor_->LockCursor(), refNr_, nullptr);
  }
  TnxPseudoRefLockGuard(const TnxPseudoRefLockGuard&) = delete;
  TnxPseudoRefLockGuard& operator=(const TnxPseudoRefLockGuard&) = delete;
  TnxResult Take() {
    // A cursor opened in exclusive share mode needs no pseudo-reference lock. Take answers
    // success, and lock_ stays lrGrantedExisting, so the destructor does nothing.
    if (cursor_->ShareMode() == smExclusive) return 0;
    lock_ = locks_->GetRecordLock(cursor_->GetActiveTrans(), cursor_->LockCursor(), refNr_, false,
                                  cursor_->LockFailureReason());
    // Every result from lrConflictUnknown upward counts as a refusal. The error goes through
    // sbcLockFailureError so that the reason GetRecordLock wrote into LockFailureReason can shape
    // the message.
    if (lock_ >= lrConflictUnknown) return cursor_->sbcLockFailureError(nxErrFileLocked);
    return 0;
  }

 private:
  TnxServerTableCursor* cursor_;
  TnxTableLockContainer* locks_;
  TnxRefNr refNr_;
  TnxLockResult lock_ = lrGrantedExisting;
};

// A record lock that this call took; released at the end unless kept.
class TnxChangeRecordLock {
 public:
  TnxChangeRecordLock(TnxServerTableCursor* aCursor, TnxTableLockContainer* aLocks)
      : cursor_(aCursor), locks_(aLocks) {}
  ~TnxChangeRecordLock() {
    // releaseTrans_ stays nullptr unless SetReleaseTrans or ReleaseAtEnd set it, so by default the
    // release names no transaction.
    if (release_) locks_->ReleaseRecordLock(cursor_->LockCursor(), refNr_, releaseTrans_);
  }
  TnxChangeRecordLock(const TnxChangeRecordLock&) = delete;
  TnxChangeRecordLock& operator=(const TnxChangeRecordLock&) = delete;
  // 0 or aConflictCode through the cursor's lock failure message.
  TnxResult Take(TnxRefNr aRefNr, TnxResult aConflictCode) {
    refNr_ = aRefNr;
    lock_ = locks_->GetRecordLock(cursor_->GetActiveTrans(), cursor_->LockCursor(), aRefNr, false,
                                  cursor_->LockFailureReason());
    // On a conflict, taken_ and release_ stay false, so the destructor releases nothing and
    // HoldCurrent still treats the lock as not taken.
    if (lock_ >= lrConflictUnknown) return cursor_->sbcLockFailureError(aConflictCode);
    taken_ = true;
    // By default only a lock this call newly obtained is released. A lock the cursor held before
    // the call survives unless ReleaseAtEnd changes release_.
    release_ = lock_ == lrGrantedNew;
    return 0;
  }
  // The record now under the path: the one locked before the content lock
  // (if the path moved since, there is no current record), else locked now.
  TnxResult HoldCurrent(TnxRefNr aCurrent, TnxRefNr aLockedBefore, TnxResult aConflictCode) {
    // The lock taken before the content lock only covers that reference. If the path moved in
    // between, for example locked 42 but now on 57, the answer is nxErrNoCurrentRecord. The lock
    // on 42 is then released at the end if it was new.
    if (taken_) return aCurrent == aLockedBefore ? 0 : nxErrNoCurrentRecord;
    // No lock was taken earlier because the path's RefNr was 0. If it is still 0 there is nothing
    // to lock or change.
    if (aCurrent == 0) return nxErrNoCurrentRecord;
    return Take(aCurrent, aConflictCode);
  }
  // The lock stays with the cursor after the call.
  void Keep() { release_ = false; }
  // Released at the end, also when it was held before the call.
  void ReleaseAtEnd(TnxBaseTransaction* aTrans) {
    // Uses taken_ rather than the lock result, so a lock granted as already existing is released
    // too, but nothing is released when Take never succeeded.
    release_ = taken_;
    releaseTrans_ = aTrans;
  }
  void SetReleaseTrans(TnxBaseTransaction* aTrans) { releaseTrans_ = aTrans; }

 private:
  TnxServerTableCursor* cursor_;
  TnxTableLockContainer* locks_;
  TnxRefNr refNr_ = 0;
  TnxLockResult lock_ = lrGrantedExisting;
  bool taken_ = false;
  bool release_ = false;
  TnxBaseTransaction* releaseTrans_ = nullptr;
};

// One step whose exception becomes its code and takes the normal failure
// path (validation, keys, full text).
template <class Step>
TnxResult convertedStep(TnxServerTableCursor* aCursor, Step&& aStep) {
  // Only exceptions derived from std::exception are turned into result codes. Any other exception
  // leaves the step and reaches the caller's own handler.
  try {
    return aStep();
  } catch (const std::exception&) {
    return aCursor->asoConvertException(std::current_exception());
  }
}

// Indexed by stcVisible's refusal kind: 0 range, 1 record filter, 2 key filter, 3 conditional
// index. Each text is appended to nxGetOrgPlaceholder to form the message of
// nxErrRecordLockFailed.
const char16_t* const kVisibilityTexts[] = {
    u" Record outside current range. Record not inserted",
    u" Record does not match active filter. Record not inserted",
    u" Record does not match active key filter. Record not inserted",
    u" Record does not match filter on conditional index. Record not inserted",
};

}  // namespace

// The implicit transaction (or level) of one change: rolled back unless
// committed.
class TnxImplicitTransaction {
 public:
  // started_ tracks whether this object opened a level and still owes a commit or rollback.
  // rolledBack_ tells the callers that a rollback was attempted.
  explicit TnxImplicitTransaction(TnxServerTableCursor* aCursor) : cursor_(aCursor) {}
  // Only a way out that already failed leaves the level open; its own
  // failure is reported by the explicit Rollback there.
  ~TnxImplicitTransaction() { static_cast<void>(Rollback()); }
  TnxImplicitTransaction(const TnxImplicitTransaction&) = delete;
  TnxImplicitTransaction& operator=(const TnxImplicitTransaction&) = delete;
  TnxResult Start(bool aBlobHandlerNested) {
    TnxBaseTransaction* trans = cursor_->GetActiveTrans();
    // A level is opened when the cursor asks for nesting, the BLOB handler has pending state,
    // there is no active transaction, or the server transaction's stForceNested counter is
    // positive. The || short-circuits, so the cast is reached only with a non-null transaction.
    const bool needed = cursor_->UseNestedTransaction() || aBlobHandlerNested || !trans ||
                        static_cast<TnxServerTransaction*>(trans)->stForceNested > 0;
    if (!needed) return 0;
    // The fourth argument is true exactly when the cursor itself does not ask for nesting. The
    // last one is true for result sets and unnamed cursors.
    const TnxResult result = cursor_->sbcTransactionStart(false, false, false, !cursor_->UseNestedTransaction(),
                                                          false, cursor_->IsResultSet || cursor_->IsUnnamed);
    // Only a successful start is owned. After a failed start, Commit and Rollback are no-ops and
    // the caller returns the start's code.
    started_ = result == 0;
    return result;
  }
  TnxResult Commit() {
    if (!started_) return 0;
    // started_ is cleared before committing. It is set again only when the commit failed and a
    // transaction is still active, so that the later Rollback (explicit or in the destructor)
    // undoes the level. With no active transaction left there is nothing to roll back.
    started_ = false;
    const TnxResult result = cursor_->sbcTransactionCommit();
    // A failed commit leaves the level for the rollback.
    if (result != 0 && cursor_->GetActiveTrans()) started_ = true;
    return result;
  }
  // Answers 0, or why the level could not be rolled back: it then stays,
  // marked corrupted, so that nothing built on it can be committed.
  [[nodiscard]] TnxResult Rollback() noexcept {
    if (!started_) return 0;
    started_ = false;
    // Set before the attempt, so RolledBack reports true even when sbcTransactionRollback failed
    // or threw.
    rolledBack_ = true;
    TnxResult result = 0;
    try {
      result = cursor_->sbcTransactionRollback();
    } catch (...) {
      result = nxErrUnexpectedException;
    }
    // On failure, stcMarkCorrupted answers the marking failure if there is one, else the rollback
    // failure. The caller thus learns the level could not be undone.
    return result != 0 ? cursor_->stcMarkCorrupted(result) : 0;
  }
  bool Started() const { return started_; }
  bool RolledBack() const { return rolledBack_; }

 private:
  TnxServerTableCursor* cursor_;
  bool started_ = false;
  bool rolledBack_ = false;
};

// A copy of the cursor's path, freed on every way out.
class TnxSavedPath {
 public:
  TnxSavedPath() = default;
  ~TnxSavedPath() { nxFreeAndNil(copy_); }
  TnxSavedPath(const TnxSavedPath&) = delete;
  TnxSavedPath& operator=(const TnxSavedPath&) = delete;
  // The first Save duplicates the path; later Saves reuse that copy through Assign. Saving twice
  // therefore allocates once, and the destructor frees the single copy.
  void Save(TnxBaseIndexPath* aPath) {
    if (copy_)
      copy_->Assign(aPath);
    else
      copy_ = aPath->Duplicate();
  }
  void RestoreTo(TnxBaseIndexPath* aPath) {
    // When nothing was saved, the cursor path is left as it is. Failures before any write that
    // moved the path need no restore.
    if (copy_) aPath->Assign(copy_);
  }
  TnxBaseIndexPath* Path() const { return copy_; }
  bool Saved() const { return copy_ != nullptr; }

 private:
  TnxBaseIndexPath* copy_ = nullptr;
};

// ---- Shared pieces -----------------------------------------------------------------------

void TnxServerTableCursor::SetFulltextEngine(TnxBaseFulltextCursorEngine* aEngine) {
  // release() gives up ownership without running the unique_ptr's deleter, so the old engine is
  // freed through platform::TObject::free before the new one is adopted. Passing nullptr just
  // frees the current engine.
  platform::TObject::free(stcFulltextEngine.release());
  stcFulltextEngine.reset(aEngine);
}

TnxResult TnxServerTableCursor::stcMarkCorrupted(TnxResult aFailure) noexcept {
  TnxResult marked = 0;
  try {
    // The context object is taken to be a TnxServerTransContext. Any exception is turned into
    // nxErrUnexpectedException so this noexcept function never throws out of an error path.
    marked = static_cast<TnxServerTransContext*>(sbcTransContextObject)->stcTransactionMarkCorrupted();
  } catch (...) {
    marked = nxErrUnexpectedException;
  }
  // An unmarked transaction could still be committed with the half-undone
  // change: that is the failure the caller must hear of.
  return marked != 0 ? marked : aFailure;
}

// The error tail shared by insert, modify and delete. aSteps sets aResult;
// an exception becomes aResult and, inside a caller's transaction (which the
// steps may have written to), marks it corrupted. On failure the implicit
// level is rolled back (a failed rollback is the answer then) and the path
// goes back to where it was saved.
template <class Steps>
void TnxServerTableCursor::stcRunWrite(TnxImplicitTransaction& aImplicit, TnxSavedPath& aSaved, TnxResult& aResult,
                                       Steps&& aSteps) {
  try {
    // The steps communicate through aResult, which they also read between steps. The tail below
    // only inspects it afterwards.
    aSteps();
  } catch (const std::exception&) {
    aResult = asoConvertException(std::current_exception());
    // A level not started by this call means the steps ran in the caller's transaction. An
    // exception may have left a partial write there, so the context is marked corrupted.
    if (!aImplicit.Started()) aResult = stcMarkCorrupted(aResult);
  }
  if (aResult == 0) return;
  // Rollback answers 0 when no level was started or the level was already rolled back, so inside a
  // caller's transaction aResult keeps the step's own failure.
  if (const TnxResult undone = aImplicit.Rollback()) aResult = undone;
  // Restored after the rollback. If the steps failed before anything called Save, RestoreTo leaves
  // the path where it is.
  aSaved.RestoreTo(stcIndexPath.get());
}

bool TnxServerTableCursor::stcRecordFilterAccepts(const void* aRecord) {
  if (!writeFilterActive(sbcFilter)) return true;
  // The override is ended by End's destructor, so it is undone even when MatchesBuffer throws.
  sbcBeginReadOrgOverride();
  struct End {
    TnxServerTableCursor* cursor;
    ~End() { cursor->sbcEndReadOrgOverride(); }
  } end{this};
  return sbcFilter->MatchesBuffer(aRecord);
}

bool TnxServerTableCursor::stcKeyFilterAccepts(const void* aKey) {
  // Tests the key the caller passes against the key filter. An absent or inactive key filter
  // accepts everything.
  return !writeFilterActive(sbcKeyFilter) || sbcKeyFilter->MatchesBuffer(aKey);
}

TnxResult TnxServerTableCursor::stcVisible(PnxRecordBuffer aData, bool aInsertTexts) {
  // With aInsertTexts false the bare code nxErrRecordLockFailed is answered; with true the same
  // code carries the matching text from kVisibilityTexts.
  auto refuse = [&](std::size_t aWhich) -> TnxResult {
    if (!aInsertTexts) return nxErrRecordLockFailed;
    return EnxBaseException::nxSetMessage(nxErrRecordLockFailed, nxGetOrgPlaceholder() + kVisibilityTexts[aWhich]);
  };
  TnxResult built = 0;
  if (stcIndexEngine) {
    // BuildKey fills stcKeyBuffer. A result of 1 is the case reported with the conditional-index
    // text; any other nonzero result is an error passed through as it is.
    built = BuildKey(aData, stcKeyBuffer, false);
    if (built != 0 && built != 1) return built;
    // Checks run in a fixed order: range, record filter, key filter, conditional index. For
    // example, a built key outside the range answers text 0 even if the filter would also refuse.
    // With result 1, range and key filter are skipped, the record filter is still tested, and then
    // text 3 is answered.
    if (built == 0 && stcRangeTest(stcKeyBuffer) != 0) return refuse(0);
  }
  if (!stcRecordFilterAccepts(aData)) return refuse(1);
  if (stcIndexEngine && built == 0 && !stcKeyFilterAccepts(stcKeyBuffer)) return refuse(2);
  if (built == 1) return refuse(3);
  return 0;
}

// After a change: a record the cursor can no longer show leaves it on a
// deleted mark at the old place.
void TnxServerTableCursor::stcCorrectPathAfterChange(PnxRecordBuffer aData, const TnxSavedPath& aSaved) {
  // The range is tested whenever the path holds a valid key. Filters are only consulted while the
  // path sits on a key.
  bool hide = stcIndexPath->KeyValid && stcRangeTest(stcIndexPath->Key) != 0;
  if (!hide && stcIndexPath->IsOnKey())
    hide = !stcRecordFilterAccepts(aData) || (stcIndexPath->KeyValid && !stcKeyFilterAccepts(stcIndexPath->Key));
  if (!hide) return;
  // With a saved path the cursor goes back to where it was before the keys were written, then
  // becomes a deleted mark, so the next move continues from the old place. Without one the mark is
  // set at the current position.
  if (aSaved.Path()) stcIndexPath->Assign(aSaved.Path());
  stcIndexPath->SetToDeleted();
}

// ---- Insert ------------------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcRecordInsert(TnxLockType aLockType, TnxInsertOptions aInsertOptions,
                                                PnxRecordBuffer aData, std::int64_t* aAutoInc) {
  // -1 stands for "no value assigned" until an auto-increment value is drawn; it is reset to -1 on
  // any failure below.
  if (aAutoInc) *aAutoInc = -1;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  // The order is pseudo lock, implicit level, content lock. Destructors run in reverse order, so
  // the level is rolled back before the pseudo-reference lock is released.
  TnxPseudoRefLockGuard pseudo(this, stcTable->Locks(), stcSelfRefNr);
  if (const TnxResult refused = pseudo.Take()) return refused;
  TnxImplicitTransaction implicit(this);
  // NeedNested asks the BLOB handler whether it has pending state; if so, the insert runs in its
  // own level.
  if (const TnxResult started = implicit.Start(stcBlobHandler->NeedNested())) return started;
  if (const TnxResult locked = sbcBeginContentLock(true, false, false)) return locked;

  TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  TnxSpecialFieldsInfo* sfi = stcTable->SFI();
  const bool isCache = stcTable->IsCache();
  // -1 when the table has no special fields info; the auto-increment branch below then never runs.
  const std::int32_t autoIncField = sfi ? sfi->sfiFields[sftAutoInc] : -1;
  bool autoIncAssigned = false;
  // Kept so that stcInsertWrite can set the counter back if it undoes the record by hand inside a
  // caller's transaction.
  std::uint32_t previousAutoInc = 0;
  TnxSavedPath saved;
  TnxResult result = 0;
  stcRunWrite(implicit, saved, result, [&] {
    TnxBaseTransaction* trans = GetActiveTrans();
    if (aInsertOptions.contains(ioSetDefault))
      if (TnxDefaultValueHandler* defaults = sbcDefaultValueHandler()) defaults->SetDefaultValuesInsert(aData);
    // stcInsertOrChange clears ioModifyIfFound from this call's copy of the options and answers 0
    // whenever it did not handle the record, so a plain insert then continues with result 0.
    if (aInsertOptions.contains(ioModifyIfFound)) {
      bool handled = false;
      result = stcInsertOrChange(aLockType, aInsertOptions, aData, implicit, handled);
      // The change undid its own failure; the tail below finds nothing left.
      if (handled) return;
    }
    if (!isCache && autoIncField >= 0 && aInsertOptions.contains(ioSetAutoInc) && stcTable->AutoIncEngine()) {
      bool isNull = false;
      std::uint32_t value = 0;
      fields->GetRecordField(autoIncField, aData, isNull, &value);
      // Only a null or zero field is filled. A value the caller supplied is kept and the counter
      // is not advanced; autoIncAssigned then stays false.
      if (isNull || value == 0) {
        value = stcTable->AutoIncEngine()->NextAutoIncValue(trans, &previousAutoInc);
        fields->SetRecordField(autoIncField, aData, &value);
        autoIncAssigned = true;
        if (aAutoInc) *aAutoInc = value;
      }
    }
    const platform::FormatArg before[] = {platform::FormatArg(static_cast<std::int32_t>(aLockType)),
                                          platform::FormatArg(static_cast<const void*>(aData)),
                                          platform::FormatArg(static_cast<std::int64_t>(0))};
    result = NotifyExtenders(eaRecordInsert, true, before);
    if (result == 0) result = stcBlobHandler->BeforeInsert(trans, aData);
    if (result == 0) {
      // Falls back to LSN 1 when GetNextLSN fails.
      auto nextLSN = [this]() -> TnxLSN {
        TnxLSN lsn = 1;
        return GetNextLSN(lsn) ? lsn : 1;
      };
      // The reference, revision and LSN fields are initialised after BeforeInsert and before
      // validation, so the validations see the record as it will be stored.
      stcTable->sbtInitRefNr(aData);
      stcTable->sbtInitRecRev(aData);
      stcTable->sbtInitLSNFields(nextLSN, aData);
      if (aInsertOptions.contains(ioValidate))
        if (TnxValidationsHandler* validations = sbcValidationsHandler)
          result = convertedStep(this, [&] {
            validations->ValidateRecord(nullptr, aData);
            return TnxResult(0);
          });
    }
    // Visibility is enforced only when a lock is requested, because the lock is taken on the new
    // position. With nxltNoLock a record outside the range or filters is inserted without
    // complaint.
    if (result == 0 && aLockType != nxltNoLock) result = stcVisible(aData, true);
    // implicit.Started() tells stcInsertWrite whether a failure is undone by the level's rollback
    // or must be undone by hand.
    if (result == 0) result = stcInsertWrite(trans, aData, implicit.Started(), saved, autoIncAssigned,
                                             previousAutoInc);
    // The record and keys are already written at this point. A lock failure cannot simply be
    // returned, so it is followed by stcMarkCorrupted.
    if (result == 0 && aLockType != nxltNoLock) {
      if (!stcIndexPath->IsOnKey()) {
        result = nxErrRecordLockFailed;
      } else {
        // The lock is taken on the position the key insert (or SetToRecord) left the path on,
        // which is the new record.
        const TnxLockResult lock = stcTable->Locks()->GetRecordLock(trans, LockCursor(), stcIndexPath->RefNr, true,
                                                                    sbcLockFailureReason);
        if (lock >= lrConflictUnknown) result = sbcLockFailureError(nxErrRecordLockFailed);
      }
      if (result != 0) result = stcMarkCorrupted(result);
    }
    if (result == 0) {
      const platform::FormatArg after[] = {platform::FormatArg(static_cast<std::int32_t>(aLockType)),
                                           platform::FormatArg(static_cast<const void*>(aData)),
                                           platform::FormatArg(static_cast<std::int64_t>(stcIndexPath->RefNr))};
      result = NotifyExtenders(eaRecordInsert, false, after);
      // The after-notification also runs after the write, so its failure marks the context
      // corrupted as well.
      if (result != 0) result = stcMarkCorrupted(result);
    }
    if (result == 0) result = implicit.Commit();
    // The cursor is moved into range only once the change is committed.
    if (result == 0) stcMoveIntoRange();
  });
  if (result != 0) {
    // On failure the drawn auto-increment value is removed from the caller's buffer by setting the
    // field null, so a retry draws a fresh one.
    if (autoIncAssigned) fields->SetRecordFieldNull(autoIncField, aData, true);
    if (aAutoInc) *aAutoInc = -1;
  }
  return result;
}

// The write of an insert, after its locks, defaults and checks: record, keys,
// full text, graveyard, and the undo by hand inside a caller's transaction.
TnxResult TnxServerTableCursor::stcInsertWrite(TnxBaseTransaction* aTrans, PnxRecordBuffer aData, bool aImplicit,
                                               TnxSavedPath& aSaved, bool aAutoIncAssigned,
                                               std::uint32_t aPreviousAutoInc) {
  TnxRefNr refNr = 0;
  // AddRecord is not wrapped in convertedStep. An exception here reaches stcRunWrite, which marks
  // a caller's transaction corrupted, since nothing has been undone by hand.
  stcTable->RecordEngine()->AddRecord(aTrans, refNr, aData);
  // The path is saved after the record write but before the keys, because InsertKeys moves the
  // path onto the new key.
  aSaved.Save(stcIndexPath.get());
  bool keysWritten = false;
  TnxResult result = convertedStep(this, [&]() -> TnxResult {
    if (TnxBaseIndicesEngine* indices = stcTable->IndicesEngine()) {
      const TnxResult inserted = indices->InsertKeys(aTrans, refNr, aData, stcIndexPath.get());
      keysWritten = inserted == 0;
      return inserted;
    }
    // Without an indices engine the path is placed directly on the new record.
    return stcIndexPath->SetToRecord(aData, refNr);
  });
  if (result == 0 && stcFulltextEngine)
    result = convertedStep(this, [&] { return stcFulltextEngine->UpdateIndex(aTrans, nullptr, 0, aData, refNr); });
  // A reference number that the graveyard still lists as deleted is removed from it now that a
  // record holds it again.
  if (result == 0) result = convertedStep(this, [&] { return stcRecordResurrect(refNr, aData); });
  // Undo by hand is only needed inside a caller's transaction. An implicit level is rolled back
  // whole by stcRunWrite.
  if (result != 0 && !aImplicit) {
    try {
      // The indices engine undoes a failed InsertKeys itself; keys that it
      // wrote go with the record.
      if (keysWritten) {
        // A scratch path keeps DeleteKeys from moving the cursor path. Free releases it on every
        // way out, including an exception from DeleteKeys.
        TnxBaseIndexPath* scratch = stcIndexEngine ? stcIndexEngine->CreateIndexPath() : nullptr;
        struct Free {
          TnxBaseIndexPath*& path;
          ~Free() { nxFreeAndNil(path); }
        } freeScratch{scratch};
        // A failed key undo marks the context corrupted, but the record is still deleted below.
        if (stcTable->IndicesEngine()->DeleteKeys(aTrans, refNr, aData, scratch) != 0)
          result = stcMarkCorrupted(result);
      }
      stcTable->RecordEngine()->DeleteRecord(aTrans, refNr);
      // Sets the counter back to the value before this insert drew its number.
      if (aAutoIncAssigned) sbcAutoIncSetDirect(aPreviousAutoInc);
    } catch (const std::exception&) {
      result = stcMarkCorrupted(result);
    }
  }
  return result;
}

// ioModifyIfFound: aHandled tells whether the insert became a change (its
// result is then the call's); otherwise a plain insert follows.
TnxResult TnxServerTableCursor::stcInsertOrChange(TnxLockType aLockType, TnxInsertOptions& aInsertOptions,
                                                  PnxRecordBuffer aData, TnxImplicitTransaction& aImplicit,
                                                  bool& aHandled) {
  aHandled = false;
  // Cleared first, so whichever way this returns, the plain insert that may follow does not come
  // back here.
  aInsertOptions.exclude(ioModifyIfFound);
  // Only a unique index, or one allowing duplicates only for null keys, can identify the record to
  // change. Any other index falls through to a plain insert.
  if (!stcIndexEngine || (stcIndexEngine->bieDups && !stcIndexEngine->bieDupsNullOnly)) return 0;
  TnxBaseKeyEngine* keys = stcIndexEngine->bieKeyEngine.get();
  // A key that cannot be built, including BuildKey's result 1, means a plain insert.
  if (BuildKey(aData, stcKeyBuffer, false) != 0) return 0;
  // In a dups-null-only index a key with nulls may repeat, so it never names a single record to
  // change.
  if (stcIndexEngine->bieDupsNullOnly && keys->KeyContainsNulls(stcKeyBuffer)) return 0;
  TnxBaseTransaction* trans = GetActiveTrans();
  TnxSavedPath saved;
  saved.Save(stcIndexPath.get());
  // Not found: the path goes back to where it was and the call continues as an insert.
  if (!stcIndexEngine->FindKey(trans, stcKeyBuffer, 0, 0, 0, stcIndexPath.get(), skaAnyEqual, nullptr)) {
    saved.RestoreTo(stcIndexPath.get());
    return 0;
  }
  aHandled = true;
  aInsertOptions.exclude(ioSetAutoInc);
  const TnxRefNr refNr = stcIndexPath->RefNr;
  TnxChangeRecordLock lock(this, stcTable->Locks());
  // fail rolls back the implicit level and restores the path. The lock object's destructor then
  // releases a lock newly taken here.
  auto fail = [&](TnxResult aResult) {
    if (const TnxResult undone = aImplicit.Rollback()) aResult = undone;
    saved.RestoreTo(stcIndexPath.get());
    return aResult;
  };
  if (const TnxResult refused = lock.Take(refNr, nxErrRecordLockFailed)) return fail(refused);
  TnxRecID recID{};
  // Cache tables identify the record by the path's CacheRefNr rather than its RefNr.
  recID.ridRefNr = acStates.contains(acsIsCache) ? stcIndexPath->CacheRefNr : refNr;
  if (stcIndexPath->KeyValid && !stcKeyFilterAccepts(stcIndexPath->Key)) return fail(nxErrNoCurrentRecord);
  PnxRecordBuffer stored = sbcRecordBuffer;
  stcTable->RecordEngine()->ReadRecord(trans, refNr, stored);
  if (!stcRecordFilterAccepts(stored)) return fail(nxErrNoCurrentRecord);
  if (!acStates.contains(acsIsCache)) {
    auto nextLSN = [this]() -> TnxLSN {
      TnxLSN lsn = 1;
      return GetNextLSN(lsn) ? lsn : 1;
    };
    // The checks are called with true here and with false in sbcRecordModify.
    TnxResult special = stcTable->sbtCheckRefNr(stored, aData, true, refNr);
    if (special == 0) special = stcTable->sbtCheckRecRev(stored, aData, true);
    if (special == 0) special = stcTable->sbtCheckLSNFields(nextLSN, stored, true, aData);
    if (special != 0) return fail(special);
  } else {
    TnxRecordCacheInfo storedInfo{}, newInfo{};
    // When a cache record's reference and modify LSN are unchanged, nothing is written. Rollback
    // normally answers 0, so the call succeeds with the cursor on the found record and a new lock
    // released at the end.
    if (ExtractCacheInfo(stored, storedInfo) == 0 && ExtractCacheInfo(aData, newInfo) == 0 &&
        storedInfo.rciRefNr == newInfo.rciRefNr && storedInfo.rciModifyLSN == newInfo.rciModifyLSN) {
      // Nothing to write: the cursor stays on the found record.
      return aImplicit.Rollback();
    }
  }
  const bool noLock = aLockType == nxltNoLock;
  const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(aData)),
                                      platform::FormatArg(static_cast<const void*>(stored)),
                                      platform::FormatArg(static_cast<std::int32_t>(noLock)),
                                      platform::FormatArg(static_cast<std::int64_t>(refNr))};
  TnxResult result = NotifyExtenders(eaRecordModify, true, args);
  if (result != 0) return fail(result);
  // The insert LSN comes from the stored record here, whereas sbcRecordModify takes it from aData.
  recID.ridInsertLSN = acGetRecID(stored).ridInsertLSN;
  result = stcBlobHandler->BeforeModify(trans, recID, stored, aData);
  if (result != 0) return fail(result);
  if (aInsertOptions.contains(ioValidate))
    if (TnxValidationsHandler* validations = sbcValidationsHandler)
      result = convertedStep(this, [&] {
        validations->ValidateRecord(stored, aData);
        return TnxResult(0);
      });
  // Visibility is enforced only when the lock will be kept, as in the plain insert.
  if (result == 0 && !noLock) result = stcVisible(aData, true);
  if (result != 0) return fail(result);
  TnxSavedPath keyPath;
  // aValidateAfterWrite is false because validation already ran above. keyPath receives the
  // position from before the keys were updated.
  result = stcUpdateWrite(trans, refNr, stored, aData, aImplicit.Started(), false, keyPath);
  if (result != 0) return fail(result);
  stcCorrectPathAfterChange(aData, keyPath);
  if (!noLock) {
    if (!stcIndexPath->IsOnKey()) {
      result = nxErrRecordLockFailed;
    } else {
      const TnxLockResult kept =
          stcTable->Locks()->GetRecordLock(trans, LockCursor(), stcIndexPath->RefNr, true, sbcLockFailureReason);
      if (kept >= lrConflictUnknown) result = sbcLockFailureError(nxErrRecordLockFailed);
    }
    // Record and keys are already changed, so a failure here marks the context corrupted before
    // rolling back.
    if (result != 0) return fail(stcMarkCorrupted(result));
  }
  result = NotifyExtenders(eaRecordModify, false, args);
  if (result == 0) result = stcBlobHandler->AfterModify(trans, recID, stored, aData);
  if (result != 0) return fail(stcMarkCorrupted(result));
  // When the commit fails, fail tries the rollback that Commit left open.
  result = aImplicit.Commit();
  if (result != 0) return fail(result);
  // A lock the caller asked for stays; one taken only for the change goes.
  if (noLock)
    lock.SetReleaseTrans(GetActiveTrans());
  else
    lock.Keep();
  return 0;
}

// Record, keys and full text of a change of the stored record at aRefNr;
// inside a caller's transaction a failure writes the stored record (and its
// keys) back. aValidateAfterWrite: the validation runs between the record
// and the keys (a modify), else the caller validated before.
TnxResult TnxServerTableCursor::stcUpdateWrite(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aStored,
                                               PnxRecordBuffer aData, bool aImplicit, bool aValidateAfterWrite,
                                               TnxSavedPath& aSaved) {
  // UpdateRecord is not wrapped. Its exception reaches stcRunWrite with nothing undone, which
  // marks a caller's transaction corrupted.
  stcTable->RecordEngine()->UpdateRecord(aTrans, aRefNr, aData, nullptr);
  TnxResult result = 0;
  // Validation runs between the record and the keys. If it fails, keysWritten stays false and the
  // undo below only rewrites the stored record.
  if (aValidateAfterWrite)
    if (TnxValidationsHandler* validations = sbcValidationsHandler)
      result = convertedStep(this, [&] {
        validations->ValidateRecord(aStored, aData);
        return TnxResult(0);
      });
  bool keysWritten = false;
  TnxBaseIndicesEngine* indices = stcTable->IndicesEngine();
  if (result == 0) {
    // The path is saved just before UpdateKeys moves it, so callers can return the cursor to its
    // old place.
    aSaved.Save(stcIndexPath.get());
    if (indices)
      result = convertedStep(this, [&]() -> TnxResult {
        // Old and new reference numbers are the same, since the record stays at aRefNr.
        const TnxResult updated = indices->UpdateKeys(aTrans, aRefNr, aStored, aRefNr, aData, stcIndexPath.get());
        keysWritten = updated == 0;
        return updated;
      });
  }
  if (result == 0 && stcFulltextEngine)
    result = convertedStep(this,
                           [&] { return stcFulltextEngine->UpdateIndex(aTrans, aStored, aRefNr, aData, aRefNr); });
  if (result != 0 && !aImplicit) {
    try {
      if (keysWritten) {
        TnxBaseIndexPath* scratch = stcIndexEngine ? stcIndexEngine->CreateIndexPath() : nullptr;
        struct Free {
          TnxBaseIndexPath*& path;
          ~Free() { nxFreeAndNil(path); }
        } freeScratch{scratch};
        // The undo swaps old and new: keys go from aData back to aStored, on a scratch path so the
        // cursor path is not moved.
        if (indices->UpdateKeys(aTrans, aRefNr, aData, aRefNr, aStored, scratch) != 0)
          result = stcMarkCorrupted(result);
      }
      // The stored record is written back even when the key undo failed; that failure has already
      // marked the context corrupted.
      stcTable->RecordEngine()->UpdateRecord(aTrans, aRefNr, aStored, nullptr);
    } catch (const std::exception&) {
      result = stcMarkCorrupted(result);
    }
  }
  return result;
}

// aImplicit true means no undo by hand, and no validation runs. The saved path is discarded, so
// the caller handles any failure and the cursor's position.
TnxResult TnxServerTableCursor::stcRewriteRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aStored,
                                                 PnxRecordBuffer aData) {
  TnxSavedPath saved;
  return stcUpdateWrite(aTrans, aRefNr, aStored, aData, true, false, saved);
}

// ---- Modify ------------------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcRecordModify(PnxRecordBuffer aData, bool aReleaseLock, PnxRecordDiff aDataDiff) {
  if (sbcIsWriteOnly) {
    // sbcWriteOnlyError may answer 0; the call is still refused then, with nxErrNoCurrentRecord.
    const TnxResult refused = sbcWriteOnlyError();
    return refused ? refused : nxErrNoCurrentRecord;
  }
  // A record difference is accepted only on cursors in the cacheable state.
  if (aDataDiff && !acStates.contains(acsIsCacheable)) return nxErrInvalidParam;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  // With a difference, aData is only complete after stcApplyDiff, which applies the defaults and
  // the visibility rule itself.
  if (!aDataDiff) {
    if (TnxDefaultValueHandler* defaults = sbcDefaultValueHandler()) defaults->SetDefaultValuesModify(aData);
    // Visibility is checked only when the lock is kept. Refusals carry the bare code, as
    // aInsertTexts is false.
    if (!aReleaseLock)
      if (const TnxResult hidden = stcVisible(aData, false)) return hidden;
  }
  if (const TnxResult state = stcIndexPath->CheckCurrentState()) return state;
  TnxChangeRecordLock lock(this, stcTable->Locks());
  // The record is locked before the level and the content lock. A RefNr of 0 defers locking to
  // HoldCurrent after the position has been checked.
  const TnxRefNr lockedRefNr = stcIndexPath->RefNr;
  if (lockedRefNr != 0)
    if (const TnxResult refused = lock.Take(lockedRefNr, nxErrRecordLockFailed)) return refused;
  TnxImplicitTransaction implicit(this);
  // A failed start or content lock still passes through stcRunWrite. Each step is guarded by
  // result == 0, so only the tail runs, which has nothing to roll back or restore.
  TnxResult result = implicit.Start(stcBlobHandler->NeedNested());
  bool contentLocked = false;
  TnxSavedPath saved;
  if (result == 0) {
    result = sbcBeginContentLock(true, false, false);
    contentLocked = result == 0;
  }
  stcRunWrite(implicit, saved, result, [&] {
    TnxBaseTransaction* trans = GetActiveTrans();
    // The position is checked again under the content lock, since the path may have moved since
    // the record lock was taken.
    if (result == 0) result = stcCheckPosition(trans);
    if (result == 0) result = lock.HoldCurrent(stcIndexPath->RefNr, lockedRefNr, nxErrRecordLockFailed);
    const TnxRefNr refNr = stcIndexPath->RefNr;
    TnxRecID recID{};
    recID.ridRefNr = acStates.contains(acsIsCache) ? stcIndexPath->CacheRefNr : refNr;
    if (result == 0 && stcIndexPath->KeyValid && !stcKeyFilterAccepts(stcIndexPath->Key))
      result = nxErrNoCurrentRecord;
    PnxRecordBuffer stored = sbcRecordBuffer;
    if (result == 0) {
      stcTable->RecordEngine()->ReadRecord(trans, refNr, stored);
      if (!stcRecordFilterAccepts(stored)) result = nxErrNoCurrentRecord;
    }
    // With a difference, aData is rebuilt from the stored record before the special-field checks
    // see it.
    if (result == 0 && aDataDiff) result = stcApplyDiff(stored, aData, *aDataDiff, aReleaseLock);
    if (result == 0) {
      auto nextLSN = [this]() -> TnxLSN {
        TnxLSN lsn = 1;
        return GetNextLSN(lsn) ? lsn : 1;
      };
      result = stcTable->sbtCheckRefNr(stored, aData, false, refNr);
      if (result == 0) result = stcTable->sbtCheckRecRev(stored, aData, false);
      if (result == 0) result = stcTable->sbtCheckLSNFields(nextLSN, stored, false, aData);
    }
    const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(aData)),
                                        platform::FormatArg(static_cast<const void*>(stored)),
                                        platform::FormatArg(static_cast<std::int32_t>(aReleaseLock)),
                                        platform::FormatArg(static_cast<std::int64_t>(refNr))};
    if (result == 0) result = NotifyExtenders(eaRecordModify, true, args);
    if (result == 0) {
      // The insert LSN is read from the new record buffer here.
      recID.ridInsertLSN = acGetRecID(aData).ridInsertLSN;
      result = stcBlobHandler->BeforeModify(trans, recID, stored, aData);
      // true: validation runs inside stcUpdateWrite between record and keys. saved receives the
      // position from before the keys moved.
      if (result == 0) result = stcUpdateWrite(trans, refNr, stored, aData, implicit.Started(), true, saved);
    }
    if (result == 0) {
      // A changed record that no longer fits the range or filters leaves the cursor on a deleted
      // mark at its old position.
      stcCorrectPathAfterChange(aData, saved);
      if (!aReleaseLock) {
        if (!stcIndexPath->IsOnKey()) {
          result = nxErrRecordLockFailed;
        } else {
          const TnxLockResult kept =
              stcTable->Locks()->GetRecordLock(trans, LockCursor(), stcIndexPath->RefNr, true, sbcLockFailureReason);
          if (kept >= lrConflictUnknown) result = sbcLockFailureError(nxErrRecordLockFailed);
        }
        if (result != 0) result = stcMarkCorrupted(result);
      }
    }
    if (result == 0) {
      result = NotifyExtenders(eaRecordModify, false, args);
      if (result == 0) result = stcBlobHandler->AfterModify(trans, recID, stored, aData);
      if (result != 0) result = stcMarkCorrupted(result);
    }
    if (result == 0) result = implicit.Commit();
  });
  if (result != 0) {
    // On failure a new lock is released. It names the active transaction only when the content
    // lock was taken and no rollback was attempted, otherwise nullptr.
    lock.SetReleaseTrans(contentLocked && !implicit.RolledBack() ? GetActiveTrans() : nullptr);
  } else if (aReleaseLock) {
    // aReleaseLock also drops a lock the cursor held before the call.
    lock.ReleaseAtEnd(GetActiveTrans());
  } else {
    lock.Keep();
  }
  return result;
}

// aData := the stored record with the difference applied (words whose bit
// is set come from the difference); then the BLOB batch, the full copy,
// the modify defaults and the visibility rule.
TnxResult TnxServerTableCursor::stcApplyDiff(PnxRecordBuffer aStored, PnxRecordBuffer aData,
                                             const TnxRecordDiff& aDiff, bool aReleaseLock) {
  // rdDiff holds dciBitsLengthByte8s bytes of bits, then one 4-byte word for each set bit, in word
  // order.
  if (!aDiff.rdDiff) return nxErrInvalidParam;
  TnxDiffCompressorInfo* dci = DCI();
  if (!dci) return nxErrInvalidParam;
  const auto length = static_cast<std::size_t>(stcTable->FieldsDescriptor()->RecordLength());
  const std::uint8_t* bits = aDiff.rdDiff;
  const std::uint8_t* words = aDiff.rdDiff + dci->dciBitsLengthByte8s;
  auto* target = static_cast<std::uint8_t*>(aData);
  const auto* source = static_cast<const std::uint8_t*>(aStored);
  // Worked example: record length 10 and three words with bits 0b101. Bytes 0-3 come from the
  // first diff word, bytes 4-7 from the stored record, and bytes 8-9 from the second diff word,
  // since count is min(4, 10-8) = 2 while a full 4 bytes of the diff are consumed.
  for (std::size_t word = 0; word < dci->dciSourceWord32Count; ++word) {
    const std::size_t offset = word * 4;
    const std::size_t count = std::min<std::size_t>(4, length - offset);
    // Bit word%8 of byte word/8, least significant bit first.
    if (bits[word / 8] & (1u << (word % 8))) {
      std::memcpy(target + offset, words, count);
      words += 4;
    } else {
      std::memcpy(target + offset, source + offset, count);
    }
  }
  // The BLOB batch runs only when both request and reply are present, and after the merge, so it
  // sees the complete record.
  if (aDiff.rdBlobBatch.rdbbRequest && aDiff.rdBlobBatch.rdbbReply)
    if (const TnxResult applied = BlobBatchApply(aData, *aDiff.rdBlobBatch.rdbbRequest, aDiff.rdBlobBatch.rdbbReply))
      return applied;
  // rdFull receives the merged record as it stood before the modify defaults were set.
  if (aDiff.rdFull) std::memcpy(aDiff.rdFull, aData, length);
  if (TnxDefaultValueHandler* defaults = sbcDefaultValueHandler()) defaults->SetDefaultValuesModify(aData);
  // The visibility rule applies only when the lock will be kept, matching the check for calls
  // without a difference.
  return aReleaseLock ? 0 : stcVisible(aData, false);
}

// ---- Delete ------------------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcRecordDelete(PnxRecordBuffer aData, TnxLSN aLSN) {
  if (sbcIsWriteOnly) {
    // As in modify, a write-only cursor is refused even when sbcWriteOnlyError answers 0.
    const TnxResult refused = sbcWriteOnlyError();
    return refused ? refused : nxErrNoCurrentRecord;
  }
  TnxSpecialFieldsInfo* sfi = stcTable->SFI();
  const std::int32_t modifyLSNField = sfi ? sfi->sfiFields[sftModifyLSN] : -1;
  // An expected LSN can only be compared when the table has a modify-LSN field.
  if (aLSN != 0 && modifyLSNField < 0) return nxErrNotSupported;
  // With no buffer given, the stored record is read into the cursor's own record buffer.
  if (!aData) aData = sbcRecordBuffer;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  if (const TnxResult state = stcIndexPath->CheckCurrentState()) return state;
  TnxChangeRecordLock lock(this, stcTable->Locks());
  const TnxRefNr lockedRefNr = stcIndexPath->RefNr;
  if (lockedRefNr != 0)
    if (const TnxResult refused = lock.Take(lockedRefNr, nxErrRecordLockedByOther)) return refused;
  TnxImplicitTransaction implicit(this);
  // Delete never asks the BLOB handler for its own level.
  TnxResult result = implicit.Start(false);
  bool contentLocked = false;
  TnxSavedPath saved;
  stcRunWrite(implicit, saved, result, [&] {
    if (result == 0) {
      // Unlike modify, the content lock is taken inside the steps, so a start failure skips it.
      result = sbcBeginContentLock(true, false, false);
      contentLocked = result == 0;
    }
    TnxBaseTransaction* trans = GetActiveTrans();
    if (result == 0) result = stcCheckPosition(trans);
    // Under the content lock the path must still be on the record locked before, or be lockable
    // now.
    if (result == 0) result = lock.HoldCurrent(stcIndexPath->RefNr, lockedRefNr, nxErrRecordLockedByOther);
    const TnxRefNr refNr = stcIndexPath->RefNr;
    TnxRecID recID{};
    recID.ridRefNr = acStates.contains(acsIsCache) ? stcIndexPath->CacheRefNr : refNr;
    if (result == 0 && stcIndexPath->KeyValid && !stcKeyFilterAccepts(stcIndexPath->Key))
      result = nxErrNoCurrentRecord;
    if (result == 0) stcTable->RecordEngine()->ReadRecord(trans, refNr, aData);
    if (result == 0 && aLSN != 0) {
      bool isNull = false;
      TnxLSN stored = 0;
      stcTable->FieldsDescriptor()->GetRecordField(modifyLSNField, aData, isNull, &stored);
      // A stored null or zero LSN skips the comparison. For example, aLSN 7 against stored 9
      // refuses with nxErrNoCurrentRecord, while stored 0 lets the delete go on.
      if (!isNull && stored != 0 && stored != aLSN) result = nxErrNoCurrentRecord;
    }
    if (result == 0) {
      recID.ridInsertLSN = acGetRecID(aData).ridInsertLSN;
      if (!stcRecordFilterAccepts(aData)) result = nxErrNoCurrentRecord;
    }
    const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(aData)),
                                        platform::FormatArg(static_cast<std::int64_t>(refNr))};
    if (result == 0) result = NotifyExtenders(eaRecordDelete, true, args);
    if (result == 0) {
      // Saved before DeleteKeys moves the path, so a failure can restore the old position.
      saved.Save(stcIndexPath.get());
      if (TnxBaseIndicesEngine* indices = stcTable->IndicesEngine())
        result = convertedStep(this, [&] { return indices->DeleteKeys(trans, refNr, aData, stcIndexPath.get()); });
      if (result == 0 && stcFulltextEngine) {
        result = convertedStep(this, [&] { return stcFulltextEngine->UpdateIndex(trans, aData, refNr, nullptr, 0); });
        // The keys are already gone, so a full-text failure marks the context corrupted; delete
        // has no undo by hand.
        if (result != 0) result = stcMarkCorrupted(result);
      }
    }
    if (result == 0) {
      try {
        stcTable->RecordEngine()->DeleteRecord(trans, refNr);
        // Without an index engine no key delete adjusted the path, so it is marked deleted
        // directly.
        if (!stcIndexEngine) stcIndexPath->SetToDeleted();
        result = NotifyExtenders(eaRecordDelete, false, args);
        if (result == 0) result = stcBlobHandler->AfterDelete(trans, recID, aData);
        // The deleted reference enters the graveyard only after the record, the notification and
        // the BLOB handler succeeded.
        if (result == 0) result = stcRecordBury(refNr, aData);
      } catch (const std::exception&) {
        result = asoConvertException(std::current_exception());
      }
      // Every failure after the record delete marks the context corrupted; an implicit level is
      // then also rolled back by stcRunWrite.
      if (result != 0) result = stcMarkCorrupted(result);
    }
    if (result == 0) result = implicit.Commit();
  });
  if (result != 0) {
    lock.SetReleaseTrans(contentLocked && !implicit.RolledBack() ? GetActiveTrans() : nullptr);
  } else {
    // The record is gone: so is its lock, also one held before the call.
    lock.ReleaseAtEnd(GetActiveTrans());
  }
  return result;
}

// ---- Batch insert ------------------------------------------------------------------------

// Every entry and every BLOB it names lies inside the stream; 9986 else.
TnxResult TnxServerTableCursor::stcCheckBatchStream(const std::uint8_t* aBase, std::uint64_t aSize,
                                                    std::int32_t& aCount) {
  aCount = 0;
  // Layout: a header of nxBatchStreamHeaderSize bytes with the entry count as a u32 at offset 4.
  // Each entry is a u32 size, then that many bytes beginning with the record. BLOB fields hold
  // stream offsets to a u32 length followed by the data.
  if (aSize < nxBatchStreamHeaderSize) return nxErrInvalidParam;
  const auto count = static_cast<std::int32_t>(nxBatchGetU32(aBase + 4));
  // A count of 2^31 or more turns negative in int32 and is refused.
  if (count < 0) return nxErrInvalidParam;
  TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  const auto recordLength = static_cast<std::uint64_t>(fields->RecordLength());
  TnxSpecialFieldsInfo* sfi = stcTable->SFI();
  std::vector<std::uint8_t> record(recordLength + 16);
  std::uint64_t position = nxBatchStreamHeaderSize;
  for (std::int32_t i = 0; i < count; ++i) {
    // position never passes aSize, because each entrySize is bounded by the remaining bytes, so
    // the subtraction cannot wrap.
    if (aSize - position < 4) return nxErrInvalidParam;
    const std::uint64_t entrySize = nxBatchGetU32(aBase + position);
    position += 4;
    // An entry shorter than a record, or longer than what is left, refuses the whole stream before
    // anything is written.
    if (entrySize < recordLength || entrySize > aSize - position) return nxErrInvalidParam;
    std::memcpy(record.data(), aBase + position, recordLength);
    if (sfi)
      for (const std::int32_t field : sfi->sfiBlobFields) {
        if (fields->IsRecordFieldNull(field, record.data())) continue;
        std::uint64_t offset = 0;
        bool isNull = false;
        fields->GetRecordField(field, record.data(), isNull, &offset);
        // Offset and its 4-byte length prefix must fit. For example, size 100 with offset 98
        // leaves 2 bytes and is refused.
        if (offset > aSize || aSize - offset < 4) return nxErrInvalidParam;
        const std::uint64_t length = nxBatchGetU32(aBase + offset);
        // The BLOB data must fit after the prefix; comparing against aSize - offset - 4 avoids
        // adding to offset.
        if (length > aSize - offset - 4) return nxErrInvalidParam;
      }
    position += entrySize;
  }
  // aCount stays 0 on every refusal and is set only after all entries passed.
  aCount = count;
  return 0;
}

TnxResult TnxServerTableCursor::sbcRecordInsertBatch(TnxMemoryStream* aStream) {
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  const auto* base = static_cast<const std::uint8_t*>(aStream->Memory());
  const auto size = static_cast<std::uint64_t>(aStream->Size());
  std::int32_t count = 0;
  // The whole stream is validated before any lock or level, so the loop below reads entries and
  // BLOBs without further bounds checks.
  if (const TnxResult invalid = stcCheckBatchStream(base, size, count)) return invalid;
  TnxPseudoRefLockGuard pseudo(this, stcTable->Locks(), stcSelfRefNr);
  if (const TnxResult refused = pseudo.Take()) return refused;
  TnxImplicitTransaction implicit(this);
  if (const TnxResult started = implicit.Start(stcBlobHandler->NeedNested())) return started;
  // A content lock failure enters the loop condition, so no entry is processed and the tail below
  // handles the failure.
  TnxResult result = sbcBeginContentLock(true, false, false);
  TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  TnxSpecialFieldsInfo* sfi = stcTable->SFI();
  const auto recordLength = static_cast<std::size_t>(fields->RecordLength());
  const std::int32_t autoIncField = sfi ? sfi->sfiFields[sftAutoInc] : -1;
  std::vector<std::uint8_t> buffer(recordLength + 16);
  auto* record = static_cast<PnxRecordBuffer>(buffer.data());
  try {
    TnxBaseTransaction* trans = GetActiveTrans();
    std::uint64_t position = nxBatchStreamHeaderSize;
    auto nextLSN = [this]() -> TnxLSN {
      TnxLSN lsn = 1;
      return GetNextLSN(lsn) ? lsn : 1;
    };
    // Stops at the first failure; the entries already written are undone only by the implicit
    // level's rollback.
    for (std::int32_t left = count; result == 0 && left > 0;) {
      const std::uint32_t entrySize = nxBatchGetU32(base + position);
      std::memcpy(record, base + position + 4, recordLength);
      if (sfi)
        for (const std::int32_t field : sfi->sfiBlobFields) {
          if (fields->IsRecordFieldNull(field, record)) continue;
          std::uint64_t offset = 0;
          bool isNull = false;
          fields->GetRecordField(field, record, isNull, &offset);
          const std::uint32_t length = nxBatchGetU32(base + offset);
          // A zero-length BLOB gets no BLOB number; the field becomes null instead.
          if (length == 0) {
            fields->SetRecordFieldNull(field, record, true);
            continue;
          }
          TnxBlobNr blobNr = 0;
          // A new BLOB is created and written, and the field's stream offset is replaced by the
          // BLOB number.
          stcTable->BlobEngine()->AddBlob(trans, blobNr);
          stcTable->BlobEngine()->Write(trans, blobNr, 0, length, base + offset + 4);
          fields->SetRecordField(field, record, &blobNr);
        }
      // The options come from the cursor's sbcInsertOptions, as the batch call has no options of
      // its own.
      if (sbcInsertOptions.contains(ioSetDefault))
        if (TnxDefaultValueHandler* defaults = sbcDefaultValueHandler()) defaults->SetDefaultValuesInsert(record);
      if (sbcInsertOptions.contains(ioSetAutoInc) && !stcTable->IsCache() && autoIncField >= 0 &&
          stcTable->AutoIncEngine()) {
        bool isNull = false;
        std::uint32_t value = 0;
        fields->GetRecordField(autoIncField, record, isNull, &value);
        if (isNull || value == 0) {
          std::uint32_t previous = 0;
          value = stcTable->AutoIncEngine()->NextAutoIncValue(trans, &previous);
          fields->SetRecordField(autoIncField, record, &value);
        }
      }
      // Batch inserts never lock records, so the notifications report nxltNoLock.
      const platform::FormatArg before[] = {platform::FormatArg(static_cast<std::int32_t>(nxltNoLock)),
                                            platform::FormatArg(static_cast<const void*>(record)),
                                            platform::FormatArg(static_cast<std::int64_t>(0))};
      result = NotifyExtenders(eaRecordInsert, true, before);
      if (result == 0) result = stcBlobHandler->BeforeInsert(trans, record);
      // Leaves before the record is written when the extenders or the BLOB handler refuse.
      if (result != 0) break;
      stcTable->sbtInitRefNr(record);
      stcTable->sbtInitRecRev(record);
      stcTable->sbtInitLSNFields(nextLSN, record);
      if (sbcInsertOptions.contains(ioValidate))
        if (TnxValidationsHandler* validations = sbcValidationsHandler) validations->ValidateRecord(nullptr, record);
      TnxRefNr refNr = 0;
      stcTable->RecordEngine()->AddRecord(trans, refNr, record);
      if (TnxBaseIndicesEngine* indices = stcTable->IndicesEngine())
        result = indices->InsertKeys(trans, refNr, record, nullptr);
      if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, refNr);
      if (result == 0) result = stcRecordResurrect(refNr, record);
      if (result == 0) {
        const platform::FormatArg after[] = {platform::FormatArg(static_cast<std::int32_t>(nxltNoLock)),
                                             platform::FormatArg(static_cast<const void*>(record)),
                                             platform::FormatArg(static_cast<std::int64_t>(refNr))};
        result = NotifyExtenders(eaRecordInsert, false, after);
      }
      // Skips the 4-byte size and the entry's bytes.
      position += 4 + static_cast<std::uint64_t>(entrySize);
      --left;
      // Counting down, the timeout is checked whenever the remaining count is a multiple of 100.
      // For example, 250 entries check at 200, 100 and 0 left.
      if (left % 100 == 0) nxCheckTimeout();
    }
    if (result == 0) result = implicit.Commit();
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  if (result != 0) {
    // Inside a caller's transaction nothing is undone by hand, so any failure marks the context
    // corrupted. An implicit level is rolled back instead.
    if (!implicit.Started())
      result = stcMarkCorrupted(result);
    else if (const TnxResult undone = implicit.Rollback())
      result = undone;
  }
  return result;
}

// ---- Graveyard ---------------------------------------------------------------------------

TnxResult TnxServerTableCursor::stcRecordBury(TnxRefNr aRefNr, PnxRecordBuffer /*aData*/) {
  // Without both graveyard paths the table keeps no graveyard, and burying is a no-op.
  if (!stcGraveyardLSNIndexPath || !stcGraveyardRefNrIndexPath) return 0;
  TnxBaseTransaction* trans = GetActiveTrans();
  TnxLSN lsn = 0;
  bool added = true;
  // When no LSN is available, lsn stays 0, no LSN entry is added, and the reference entry stores 0
  // as its LSN.
  if (GetNextLSN(lsn)) {
    std::int64_t key = static_cast<std::int64_t>(lsn);
    // The LSN index maps an LSN to the deleted reference; the RefNr index below maps the reference
    // to its LSN, stored in the reference field.
    added = stcGraveyardLSNIndexEngine->InsertKey(trans, &key, aRefNr, 0, stcGraveyardLSNIndexPath.get());
  }
  if (added) {
    std::int64_t key = static_cast<std::int64_t>(aRefNr);
    added = stcGraveyardRefNrIndexEngine->InsertKey(trans, &key, static_cast<TnxRefNr>(lsn), 0,
                                                    stcGraveyardRefNrIndexPath.get());
  }
  // Either failed insert is reported as nxErrTransactionCorrupt, so callers mark the context
  // corrupted.
  if (added) return 0;
  return EnxBaseException::nxSetMessage(
      nxErrTransactionCorrupt, u"The graveyard is corrupted. Could not add deleted RefNr and LSN to graveyard.");
}

TnxResult TnxServerTableCursor::stcRecordResurrect(TnxRefNr aRefNr, PnxRecordBuffer /*aData*/) {
  if (!stcGraveyardLSNIndexPath || !stcGraveyardRefNrIndexPath) return 0;
  TnxBaseTransaction* trans = GetActiveTrans();
  std::int64_t refKey = static_cast<std::int64_t>(aRefNr);
  // A reference not in the graveyard was never buried; nothing to do.
  if (!stcGraveyardRefNrIndexEngine->FindKey(trans, &refKey, 0, 0, 0, stcGraveyardRefNrIndexPath.get(), skaAnyEqual,
                                             nullptr))
    return 0;
  // The LSN was stored in the RefNr slot of the reference entry by stcRecordBury.
  const TnxRefNr storedLSN = stcGraveyardRefNrIndexPath->RefNr;
  bool done = stcGraveyardRefNrIndexEngine->DeleteKey(trans, &refKey, storedLSN, 0, stcGraveyardRefNrIndexPath.get());
  if (done) {
    std::int64_t lsnKey = static_cast<std::int64_t>(storedLSN);
    // The LSN entry is found by its key and deleted with the reference it holds. A missing entry
    // or failed delete counts as corruption.
    done = stcGraveyardLSNIndexEngine->FindKey(trans, &lsnKey, 0, 0, 0, stcGraveyardLSNIndexPath.get(), skaAnyEqual,
                                               nullptr) &&
           stcGraveyardLSNIndexEngine->DeleteKey(trans, &lsnKey, stcGraveyardLSNIndexPath->RefNr, 0,
                                                 stcGraveyardLSNIndexPath.get());
  }
  if (done) return 0;
  return EnxBaseException::nxSetMessage(
      nxErrTransactionCorrupt,
      u"The graveyard is corrupted. Could not remove previously deleted RefNr and LSN from graveyard.");
}
