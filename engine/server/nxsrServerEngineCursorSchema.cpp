// The table cursor's operations on its table as a whole: adding fields and
// indices, dropping indices, renaming fields of result sets, the physical
// sort, copying and deleting all visible records, the named streams, the
// password, bulk index building and the LSN and graveyard queries of table
// caches.
//
// Schema changes, stream writes and the password change run in a
// transaction level of their own (no more nested levels inside it) under
// the exclusive content lock; any failure, the commit's included, rolls the
// level back, and a schema change puts the in-memory dictionary and indices
// engine back as they were. The dictionary is writable only between
// ForceOffReadOnly and the guard that makes it read-only again.
//
// The sort reads and replaces the records inside one level under one
// exclusive content lock, so no other transaction changes the table in
// between; the records change places, so every index is emptied and built
// again from the new records in that same level.
#include <algorithm>
#include <cstring>
#include <vector>

#include "nxsdDataDictionaryFulltext.h"
#include "nxsdValidationEngine.h"
#include "nxseBlobEngineSegmented.h"
#include "nxsrBlobHandlerBase.h"
#include "nxsrServerEngineCursor.h"
#include "nxsrServerEngineInt.h"
#include "nxsrServerTasks.h"
#include "nxsrTableLockContainer.h"
#include "nxsrTimeoutHandling.h"

namespace {

// The cursor's pseudo-reference lock for one call (none for an exclusive
// cursor); released when this call took it.
class TnxSchemaPseudoLock {
 public:
  explicit TnxSchemaPseudoLock(TnxServerTableCursor* aCursor) : cursor_(aCursor) {}
  ~TnxSchemaPseudoLock() {
    if (lock_ == lrGrantedNew)
      cursor_->Table()->Locks()->ReleaseRecordLock(cursor_->LockCursor(), cursor_->SelfRefNr(), nullptr);
  }
  TnxSchemaPseudoLock(const TnxSchemaPseudoLock&) = delete;
  TnxSchemaPseudoLock& operator=(const TnxSchemaPseudoLock&) = delete;
  // Answers 0 without locking for an exclusive cursor, whose table no other cursor shares.
  // Otherwise it asks the table's lock container for a record lock on the cursor's own reference
  // number in the active transaction. Any answer from lrConflictUnknown upwards is refused through
  // sbcLockFailureError with nxErrFileLocked as its default.
  TnxResult Take() {
    if (cursor_->ShareMode() == smExclusive) return 0;
    lock_ = cursor_->Table()->Locks()->GetRecordLock(cursor_->GetActiveTrans(), cursor_->LockCursor(),
                                                     cursor_->SelfRefNr(), false, cursor_->LockFailureReason());
    if (lock_ >= lrConflictUnknown) return cursor_->sbcLockFailureError(nxErrFileLocked);
    return 0;
  }

 private:
  TnxServerTableCursor* cursor_;
  // Starts as lrGrantedExisting, so the destructor releases nothing when Take was never called,
  // answered early for an exclusive cursor, or found the lock already held. Only a lock this call
  // newly took is let go.
  TnxLockResult lock_ = lrGrantedExisting;
};

// One transaction level of a whole-table operation: rolled back unless
// committed. A failed commit that left the level is rolled back too.
class TnxSchemaLevel {
 public:
  explicit TnxSchemaLevel(TnxServerTableCursor* aCursor) : cursor_(aCursor) {}
  // Only a way out that already failed leaves the level open: a failed
  // rollback then marks it (see Rollback).
  ~TnxSchemaLevel() { static_cast<void>(Rollback()); }
  TnxSchemaLevel(const TnxSchemaLevel&) = delete;
  TnxSchemaLevel& operator=(const TnxSchemaLevel&) = delete;
  // On success it remembers the transaction level it opened, so that Commit can tell whether a
  // failed commit left that level in place.
  TnxResult Start(bool aOverrideForceFailsafe, bool aOverrideSecurity, bool aFailSafe = false) {
    const TnxResult result = cursor_->sbcTransactionStart(aFailSafe, false, aOverrideForceFailsafe, true, false,
                                                          aOverrideSecurity);
    if (result == 0) {
      open_ = true;
      level_ = cursor_->GetActiveTrans()->TransLevel();
    }
    return result;
  }
  // The level stays open only when the commit failed and the active transaction still stands on
  // the level Start opened. The destructor then rolls it back. A successful commit, or a failed
  // one that already left the level, closes it, so nothing is rolled back twice.
  TnxResult Commit() {
    const TnxResult result = cursor_->sbcTransactionCommit();
    TnxBaseTransaction* trans = cursor_->GetActiveTrans();
    open_ = result != 0 && trans && trans->TransLevel() == level_;
    return result;
  }
  // Answers 0, or why the level could not be rolled back: it then stays,
  // marked corrupted, so that nothing built on it can be committed.
  [[nodiscard]] TnxResult Rollback() noexcept {
    // The exchange closes the level before the rollback runs. A second call, such as the
    // destructor's after an explicit one, answers 0 without touching the transaction.
    if (!std::exchange(open_, false)) return 0;
    TnxResult result = 0;
    try {
      result = cursor_->sbcTransactionRollback();
    } catch (...) {
      result = nxErrUnexpectedException;
    }
    // A rollback that fails or throws is turned into stcMarkCorrupted's answer for that code. A
    // clean rollback answers 0.
    return result != 0 ? cursor_->stcMarkCorrupted(result) : 0;
  }
  bool Open() const { return open_; }

 private:
  TnxServerTableCursor* cursor_;
  bool open_ = false;
  TnxBaseTransactionLevel* level_ = nullptr;
};

// Makes the dictionary writable for the scope (read-only again at its end).
class TnxWritableDictionary {
 public:
  // The dictionary is made writable at once, so each change inside the scope reaches an uncached
  // dictionary.
  explicit TnxWritableDictionary(TnxServerDataDict* aDictionary) : dict_(aDictionary) { dict_->ForceOffReadOnly(); }
  ~TnxWritableDictionary() { ReadOnly(); }
  TnxWritableDictionary(const TnxWritableDictionary&) = delete;
  TnxWritableDictionary& operator=(const TnxWritableDictionary&) = delete;
  // This can be called early to make the dictionary read-only before writing it to file. The
  // ReadOnly test makes the destructor's second call a no-op.
  void ReadOnly() noexcept {
    try {
      if (!dict_->ReadOnly()) dict_->ForceOnReadOnly();
    } catch (...) {
      // Caching the dictionary again failed: left writable and uncached it
      // is still right (only slower), and a scope's end cannot report.
    }
  }

 private:
  TnxServerDataDict* dict_;
};

// The own-transaction pattern: state check, pseudo-reference lock when
// asked, a level, the exclusive content lock, aWork, commit. On any failure
// aUndo runs inside the level (the transaction still there), then the level
// is rolled back.
template <class Work, class Undo>
TnxResult schemaOwnTransaction(TnxServerTableCursor* aCursor, bool aPseudoLock, bool aInternal, Work&& aWork,
                         Undo&& aUndo) {
  // The steps are ordered: the transaction state is checked first, then the pseudo-reference lock,
  // then the level. The objects are destroyed in reverse order, so the level is rolled back before
  // the pseudo lock is released.
  if (const TnxResult state = aCursor->sbcCheckTransactionState()) return state;
  TnxSchemaPseudoLock pseudo(aCursor);
  if (aPseudoLock)
    if (const TnxResult refused = pseudo.Take()) return refused;
  TnxSchemaLevel level(aCursor);
  // Result sets, unnamed tables and internal calls start their level with security overridden.
  const bool overrideSecurity = aCursor->IsResultSet || aCursor->IsUnnamed || aInternal;
  if (const TnxResult started = level.Start(false, overrideSecurity)) return started;
  TnxResult result = 0;
  bool worked = false;
  try {
    // The content lock is exclusive, and aInternal is passed on. worked becomes true only once the
    // lock is held, so aUndo never runs for work that never started.
    result = aCursor->sbcBeginContentLock(true, false, aInternal);
    if (result == 0) {
      worked = true;
      result = aWork(aCursor->GetActiveTrans());
    }
    // A failed commit also counts as a failure. aUndo then runs, and the level's destructor rolls
    // back what the commit left open.
    if (result == 0) result = level.Commit();
  } catch (const std::exception&) {
    result = aCursor->asoConvertException(std::current_exception());
  }
  // aUndo runs before this function returns, so it runs while the level still exists, before the
  // level's destructor rolls it back. Exceptions that do not derive from std::exception are not
  // caught here and pass through the destructors.
  if (result != 0 && worked) aUndo();
  return result;
}

// The form for operations whose in-memory state needs nothing put back: the undo is an empty
// lambda.
template <class Work>
TnxResult schemaOwnTransaction(TnxServerTableCursor* aCursor, bool aPseudoLock, bool aInternal, Work&& aWork) {
  return schemaOwnTransaction(aCursor, aPseudoLock, aInternal, std::forward<Work>(aWork), [] {});
}

// Builds every key of aIndices' indices (or of the one index aIndex) from
// the table's records in physical order, through the bulk builders.
TnxResult schemaFillIndices(TnxBaseTransaction* aTrans, TnxServerBaseTable* aTable, TnxBaseIndexEngine* aIndex) {
  // A table with no indices engine has no keys to build, so the answer is 0.
  TnxBaseIndicesEngine* indices = aTable->IndicesEngine();
  if (!indices) return 0;
  // With aIndex, only that index's builder is made; without it, the builder is made for the whole
  // indices engine. A null builder answers 0 and builds nothing.
  TnxOwned<TnxBaseBulkBuilder> builder(aIndex ? aIndex->CreateBulkBuilder(aTrans) : indices->CreateBulkBuilder(aTrans));
  if (!builder) return 0;
  const TnxMemoryPool& pool = aTable->RecordAllocator();
  // The record buffer comes from the table's record pool. The Dispose guard returns it to the pool
  // on every way out, including exceptions thrown by the iteration.
  PnxRecordBuffer record = static_cast<PnxRecordBuffer>(pool.Alloc());
  struct Dispose {
    const TnxMemoryPool& pool;
    PnxRecordBuffer record;
    ~Dispose() { pool.DisposeDirect(record); }
  } dispose{pool, record};
  PnxRecordBuffer slot = record;
  TnxResult result = 0;
  std::uint32_t seen = 0;
  // Each record's key goes to the builder under its reference number. The timeout is checked once
  // every 1000 records. The first failing insert is kept in result, and the walk stops there.
  const TnxRecordIterator put = [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) -> TnxRecordIteratorResult {
    result = builder->InsertKey(&aRefNr, aRecord, aTrans);
    if (++seen % 1000 == 0) nxCheckTimeout();
    return result == 0 ? rirContinue : rirStop;
  };
  TnxRefNr refNr = 0;
  // The walk starts at reference number 0 and covers the table's records in physical order.
  aTable->RecordEngine()->Iterate(aTrans, refNr, &slot, put, nullptr, nullptr, false, false);
  // Finalize runs only when every key went in. After a failed insert the builder is dropped
  // unfinished, and the error is answered.
  if (result == 0) result = builder->Finalize(aTrans);
  return result;
}

}  // namespace

// ---- Fields ------------------------------------------------------------------------------

TnxResult TnxServerTableCursor::stcAddField(TnxFieldDescriptor* aFieldDesc) {
  // The checks come in order, and each answers its own code before any change is made: transaction
  // state, support by the record engine, dictionary version 3 or higher, a valid descriptor, a
  // unique name, and the count of added fields.
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  TnxServerRootTable* root = stcTable->Root();
  TnxServerDataDict* dict = root->Dictionary();
  TnxBaseTableDescriptor* table = stcTable->TableDescriptor();
  TnxFieldsDescriptor* fields = table->FieldsDescriptor();
  if (!aFieldDesc || !stcTable->RecordEngine() || !stcTable->RecordEngine()->CanAddField(aFieldDesc))
    return nxErrNotSupported;
  if (dict->Version() < 3) return nxErrHigherTableLevel;
  if (!table->IsFieldDescValid(aFieldDesc)) return nxErrInvalidFieldDesc;
  if (fields->GetFieldFromName(aFieldDesc->Name()) >= 0) return nxErrNameNotUnique;
  // The count of fields added beyond the original ones may be at most 254 before this call. For
  // example, with 10 original fields and 264 present the difference is 254, so one more is allowed
  // and the total becomes 265. With 265 present the call is refused.
  if (fields->FieldCount() - fields->OriginalFieldCount() > 254) return nxErrTooManyFields;
  std::int32_t added = -1;
  // This puts back the field this call appended, by its number, under its own writable scope,
  // because the work's scope has already ended when this runs. The exchange makes a second run do
  // nothing.
  auto removeAdded = [&] {
    if (added < 0) return;
    TnxWritableDictionary writable(dict);
    fields->RemoveField(std::exchange(added, -1));
  };
  const TnxResult result = schemaOwnTransaction(
      this, false, false,
      [&](TnxBaseTransaction* aTrans) -> TnxResult {
        TnxWritableDictionary writable(dict);
        fields->AddField(aFieldDesc);
        added = fields->FieldCount() - 1;
        // A duplicate of the changed dictionary is validated and compared with it. A dictionary
        // that does not come back equal is refused with nxErrNotSupported, and the undo removes
        // the field again.
        TnxOwned<TnxDataDictionary> copy(dict->Duplicate());
        copy->CheckValid(false);
        if (!copy->IsEqual(dict)) return nxErrNotSupported;
        // The dictionary is made read-only again before the maximum ID is updated and before it is
        // written through the root's stream engine within this level.
        writable.ReadOnly();
        root->srtUpdateMaxID();
        dict->WriteToFile(root->StreamEngine(), aTrans, nxsr_server_engine_int::kInProcessVersion);
        return 0;
      },
      removeAdded);
  // Only a successful change is reported to the database, and never for a temporary unnamed table.
  // The flag tells whether the table is persistent.
  if (result == 0 && root->TableScope() != tsTempUnnamed)
    ServerDatabase()->sdStructureChanged(root->TableScope() == tsPersistent);
  return result;
}

TnxResult TnxServerTableCursor::sbcRenameField(std::int32_t aFieldNo, const nxString& aNewName) {
  TnxServerRootTable* root = stcTable->Root();
  // Only a temporary unnamed table open on one root cursor is renamed in place here. Anything else
  // goes to the base cursor's rename.
  if (root->TableScope() != tsTempUnnamed || root->RootCursorCount() != 1)
    return TnxServerBaseCursor::sbcRenameField(aFieldNo, aNewName);
  TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  if (aFieldNo < 0 || aFieldNo >= fields->FieldCount()) return nxErrInvalidDescNumber;
  const std::int32_t existing = fields->GetFieldFromName(aNewName);
  // A name already held by the same field is accepted, so renaming a field to its own name
  // succeeds.
  if (existing >= 0 && existing != aFieldNo) return nxErrNameNotUnique;
  try {
    // This rename has no transaction level and no file write. It changes only the in-memory
    // descriptor, under a writable dictionary scope.
    TnxWritableDictionary writable(root->Dictionary());
    fields->Fields(aFieldNo)->ChangeName(aNewName);
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
  return 0;
}

// ---- Indices -----------------------------------------------------------------------------

void TnxServerTableCursor::stcResetSpecialIndexPaths() {
  // All three paths are freed and their engines cleared first, so a table with no indices engine
  // is left with no special paths at all.
  platform::TObject::free(stcSeqAccessIndexPath.release());
  platform::TObject::free(stcRefNrIndexPath.release());
  platform::TObject::free(stcLSNIndexPath.release());
  stcSeqAccessIndexEngine = stcRefNrIndexEngine = stcLSNIndexEngine = nullptr;
  TnxBaseIndicesEngine* indices = stcTable->IndicesEngine();
  if (!indices) return;
  if (indices->biseSeqIndexEngine) {
    stcSeqAccessIndexEngine = indices->biseSeqIndexEngine;
    stcSeqAccessIndexPath.reset(stcSeqAccessIndexEngine->CreateIndexPath());
    // The sequential-access engine also serves reference-number lookups, each through a path of
    // its own.
    stcRefNrIndexEngine = stcSeqAccessIndexEngine;
    stcRefNrIndexPath.reset(stcSeqAccessIndexEngine->CreateIndexPath());
  }
  // The LSN index is found again by the table's current index list.
  TnxBaseTableDescriptor* descriptor = stcTable->TableDescriptor();
  PnxCacheableInfo info = nullptr;
  // Cache cursors ask for the cache's info (tcsIsCache), all other cursors for the cacheable info.
  descriptor->IsCacheable(info, acStates.contains(acsIsCache) ? tcsIsCache : tcsCacheable, false);
  // The LSN index number is used only when it lies inside the current index count. An index number
  // left over from before a drop sets no LSN path.
  if (info && info->ciModifyLSNIndex >= 0 && info->ciModifyLSNIndex < indices->IndexCount()) {
    stcLSNIndexEngine = indices->biseGetIndex(info->ciModifyLSNIndex);
    stcLSNIndexPath.reset(stcLSNIndexEngine->CreateIndexPath());
  }
  nxReleaseCacheableInfo(info);
}

namespace {

// Moves the schema generation on when an index operation on a named table
// ends, whatever its outcome: a half-done change counts as a change. The
// indices of result sets change no schema.
struct TstcSchemaChangeNote {
  // A null table counts as named, so the note is made.
  explicit TstcSchemaChangeNote(TnxServerBaseTable* aTable)
      : Note(!aTable || aTable->Root()->TableScope() != tsTempUnnamed) {}
  ~TstcSchemaChangeNote() {
    if (Note) nxSchemaChanged();
  }
  const bool Note;
  TstcSchemaChangeNote(const TstcSchemaChangeNote&) = delete;
  TstcSchemaChangeNote& operator=(const TstcSchemaChangeNote&) = delete;
};

}  // namespace

TnxResult TnxServerTableCursor::stcAddIndex(TnxIndexDescriptor* aIndexDesc, bool aIsNewDefault) {
  // Declared first, so its destructor runs last on every return, including the early refusals
  // below.
  const TstcSchemaChangeNote note(stcTable);
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  TnxServerRootTable* root = stcTable->Root();
  TnxServerDataDict* dict = root->Dictionary();
  TnxBaseTableDescriptor* table = stcTable->TableDescriptor();
  // Refusals come before any change: dictionary version below 3, an invalid descriptor, a name
  // already in use, or a list already holding 256 indices.
  if (dict->Version() < 3) return nxErrHigherTableLevel;
  if (!aIndexDesc || !table->IsIndexDescValid(aIndexDesc)) return nxErrInvalidIndexDesc;
  if (TnxMainIndicesDescriptor* list = table->IndicesDescriptor()) {
    if (list->GetIndexFromName(aIndexDesc->Name()) >= 0) return nxErrIndexExists;
    if (list->IndexCount() >= 256) return nxErrTooManyIndices;
  }
  // What a failure puts back.
  const bool hadList = table->IndicesDescriptor() != nullptr;
  const bool hadEngine = stcTable->IndicesEngine() != nullptr;
  const std::int32_t oldDefault = hadList ? table->IndicesDescriptor()->DefaultIndex() : -1;
  const std::int32_t oldID = dict->CurrentID();
  std::int32_t number = -1;
  bool engineChanged = false;
  // A negative number means the work never appended the index, so there is nothing to undo.
  // Setting it back to -1 at the end makes a second run do nothing.
  auto undo = [&] {
    if (number < 0) return;
    try {
      TnxBaseTransaction* trans = GetActiveTrans();
      TnxWritableDictionary writable(dict);
      TnxMainIndicesDescriptor* list = table->IndicesDescriptor();
      // The old default is restored before the new index is removed, and only when it still lies
      // inside the list. An old default of -1, from a table without a list, is never out of range.
      if (list->DefaultIndex() != oldDefault && oldDefault < list->IndexCount()) list->SetDefaultIndex(oldDefault);
      list->RemoveIndex(number);
      // engineChanged is set only after the dictionary was written. An engine this call created is
      // freed whole. In an engine that existed before, the index is removed only when the engine
      // actually reached that number.
      if (engineChanged) {
        if (!hadEngine) {
          platform::TObject::free(stcTable->sbtIndicesEngine.release());
        } else if (stcTable->IndicesEngine()->IndexCount() > number) {
          stcTable->IndicesEngine()->RemoveIndex(trans, number);
        }
      }
      if (!hadList) table->RemoveIndicesDescriptor();
      dict->RestoreID(oldID);
      root->srtUpdateMaxID();
    } catch (...) {
      // The rollback below restores the files; the open table keeps what
      // could not be undone until it is opened again.
    }
    number = -1;
  };
  const TnxResult result = schemaOwnTransaction(
      this, false, false,
      [&](TnxBaseTransaction* aTrans) -> TnxResult {
        {
          // The inner block ends the writable scope before the engine work, so the indices engine
          // is built against a read-only dictionary.
          TnxWritableDictionary writable(dict);
          TnxMainIndicesDescriptor* list = table->EnsureIndicesDescriptor();
          list->AddIndex(aIndexDesc);
          number = list->IndexCount() - 1;
          if (aIsNewDefault) list->SetDefaultIndex(number);
          dict->IncID();
          writable.ReadOnly();
          root->srtUpdateMaxID();
          dict->WriteToFile(root->StreamEngine(), aTrans, nxsr_server_engine_int::kInProcessVersion);
        }
        // Set before the engine is touched, so the undo also cleans up an engine change that
        // failed halfway.
        engineChanged = true;
        // With an existing engine, the new index is added at its number and only that index is
        // filled from the records.
        if (TnxBaseIndicesEngine* indices = stcTable->IndicesEngine()) {
          indices->AddIndex(aTrans, number);
          return schemaFillIndices(aTrans, stcTable, indices->biseGetIndex(number));
        }
        // A table without indices gets a whole engine created from the updated descriptor. Every
        // index is then filled, which here is the new one alone.
        stcTable->sbtIndicesEngine.reset(TnxBaseIndicesEngine::CreateEngine(table, stcTable->sbtBlockAccess,
                                                                            stcTable->RecordEngine(), aTrans, true));
        return schemaFillIndices(aTrans, stcTable, nullptr);
      },
      undo);
  if (result != 0) return result;
  // Done only on success: the new index may be the one the cacheable info names for LSNs.
  stcResetSpecialIndexPaths();
  if (root->TableScope() != tsTempUnnamed) ServerDatabase()->sdStructureChanged(root->TableScope() == tsPersistent);
  return 0;
}

TnxResult TnxServerTableCursor::stcDropIndex(const nxString& aIndexName, std::int32_t aIndexID) {
  const TstcSchemaChangeNote note(stcTable);
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  TnxServerRootTable* root = stcTable->Root();
  TnxServerDataDict* dict = root->Dictionary();
  TnxBaseTableDescriptor* table = stcTable->TableDescriptor();
  TnxMainIndicesDescriptor* list = table->IndicesDescriptor();
  std::int32_t number = aIndexID;
  // A non-empty name takes precedence over aIndexID. It is looked up before the version check, and
  // an unknown name becomes -1, which is answered below with nxErrNoSuchIndex.
  if (!aIndexName.empty()) number = list ? list->GetIndexFromName(aIndexName) : -1;
  if (dict->Version() < 3) return nxErrHigherTableLevel;
  if (!list) return nxErrTableNotIndexed;
  if (number < 0 || number >= list->IndexCount()) return nxErrNoSuchIndex;
  TnxBaseIndicesEngine* indices = stcTable->IndicesEngine();
  // The dropped index's engine is sought only when the engine has an index at that number. Without
  // one, the check for other cursors is skipped.
  TnxBaseIndexEngine* dropped = indices && number < indices->IndexCount() ? indices->biseGetIndex(number) : nullptr;
  if (dropped) {
    // Another cursor standing on the index would keep its freed engine.
    TnxPadlockGuard guard(*stcTable->CursorsPadlock());
    // The walk over the table's cursors runs under the cursors padlock. The first other cursor
    // whose current, sequential, LSN or reference-number engine is the dropped one refuses the
    // drop, before any transaction starts.
    for (TnxServerTableCursor* other = stcTable->CursorsHead(); other; other = other->stcTableNext)
      if (other != this && (other->stcIndexEngine == dropped || other->stcSeqAccessIndexEngine == dropped ||
                            other->stcLSNIndexEngine == dropped || other->stcRefNrIndexEngine == dropped))
        return EnxBaseException::nxSetMessage(
            nxErrNoExclusiveAccess, nxGetOrgPlaceholder() + u" The index is in use by another cursor");
  }
  const TnxResult result = schemaOwnTransaction(this, false, false, [&](TnxBaseTransaction* aTrans) -> TnxResult {
    // This cursor first leaves any index, since index -1 means none, so its own current engine no
    // longer refers to the one being removed.
    if (const TnxResult left = sbcSwitchToIndex(nxString(), -1, porFalse)) return left;
    // The paths may stand on the index that goes.
    platform::TObject::free(stcSeqAccessIndexPath.release());
    platform::TObject::free(stcRefNrIndexPath.release());
    platform::TObject::free(stcLSNIndexPath.release());
    stcSeqAccessIndexEngine = stcRefNrIndexEngine = stcLSNIndexEngine = nullptr;
    TnxWritableDictionary writable(dict);
    list->RemoveIndex(number);
    if (indices) indices->RemoveIndex(aTrans, number);
    // Dropping the last index frees the whole engine and removes the indices descriptor, so the
    // table reads as not indexed afterwards.
    if (list->IndexCount() == 0) {
      platform::TObject::free(stcTable->sbtIndicesEngine.release());
      table->RemoveIndicesDescriptor();
    }
    // The dictionary ID is moved on and the maximum ID updated before the dictionary becomes
    // read-only and is written within the level.
    dict->IncID();
    root->srtUpdateMaxID();
    writable.ReadOnly();
    dict->WriteToFile(root->StreamEngine(), aTrans, nxsr_server_engine_int::kInProcessVersion);
    return 0;
  });
  // This runs whatever the outcome: the work may already have freed the special paths, so they are
  // found again from the table as it now stands.
  stcResetSpecialIndexPaths();
  if (result != 0) return result;
  // After a successful drop with indices left, the cursor goes to the remaining default index.
  // That switch's answer is not passed on.
  if (TnxMainIndicesDescriptor* remaining = table->IndicesDescriptor(); remaining && stcTable->IndicesEngine())
    sbcSwitchToIndex(nxString(), remaining->DefaultIndex(), porFalse);
  if (root->TableScope() != tsTempUnnamed) ServerDatabase()->sdStructureChanged(root->TableScope() == tsPersistent);
  return 0;
}

// ---- Physical sort -----------------------------------------------------------------------

TnxResult TnxServerTableCursor::stcSortRecords(TnxIndexDescriptor* aIndexDesc) {
  // Full-text indices name records by reference: refused before anything
  // changes.
  if (stcFulltextEngine || stcTable->FulltextEngine() || nxFindFulltextDescriptor(stcTable->TableDescriptor()))
    return EnxBaseException::nxSetMessage(nxErrNotSupported,
                                          u"Sorting is not supported for tables with full-text indices");
  // The sort engine class is read with acquire ordering. No class registered means no sort at all.
  const platform::ClassInfo* sortClass = nxDefaultSortEngineClass.load(std::memory_order_acquire);
  if (!sortClass) return nxErrNotSupported;
  TnxServerRootTable* root = stcTable->Root();
  TnxOwned<TnxBaseSortEngine> sorter;
  try {
    // The sort engine is created from the database, the dictionary and the descriptor before the
    // transaction state is checked. A failure here changes nothing.
    sorter.reset(nxCreateSortEngine(*sortClass, acDatabase, root->Dictionary(), aIndexDesc));
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  TnxSchemaLevel level(this);
  // Tables that are not persistent start the level overriding a forced fail-safe mode; result sets
  // and unnamed tables also override security.
  if (const TnxResult started = level.Start(root->TableScope() != tsPersistent, IsResultSet || IsUnnamed))
    return started;
  TnxResult result = 0;
  try {
    // Exclusive from the first read to the commit: nobody else changes the
    // table between the read and the replacement.
    result = sbcBeginContentLock(true, false, false);
    TnxBaseTransaction* trans = GetActiveTrans();
    if (result == 0) {
      PnxRecordBuffer slot = sbcRecordBuffer;
      // Each record read is handed to the sort engine. A refused Put is thrown as an exception to
      // stop the walk, and the catch below turns it back into a result.
      const TnxRecordIterator put = [&](void*, TnxRefNr, PnxRecordBuffer aRecord) -> TnxRecordIteratorResult {
        if (const TnxResult refused = sorter->Put(aRecord)) throw EnxServerEngineException(refused);
        return rirContinue;
      };
      // Every record, whatever filter the cursor has.
      result = stcIterate(&slot, TnxKeyIterator(), put, false, nullptr, false, nullptr);
    }
    if (result == 0) {
      // The record engine takes its records back from the sort engine in sorted order. Any record
      // the sort engine still holds afterwards means the counts disagree: Get(nullptr) must answer
      // nxErrEOF, or the sort fails with nxErrGeneral.
      stcTable->RecordEngine()->ReplaceAllRecords(trans, [&](PnxRecordBuffer aRecord) { return sorter->Get(aRecord); });
      if (sorter->Get(nullptr) != nxErrEOF) result = nxErrGeneral;
    }
    if (result == 0)
      if (TnxBaseIndicesEngine* indices = stcTable->IndicesEngine()) {
        // Every key of every index is deleted before the indices are built again from the records
        // in their new places.
        for (std::int32_t i = 0; i < indices->IndexCount(); ++i) indices->biseGetIndex(i)->DeleteAllKeys(trans);
        result = schemaFillIndices(trans, stcTable, nullptr);
      }
    if (result == 0) result = level.Commit();
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  if (result != 0) return result;
  // Positions taken before the sort no longer refer to the same records, so the cursor starts
  // again at the beginning.
  stcIndexPath->SetToBof();
  return 0;
}

// ---- Fixed-length texts of an older table -------------------------------------------------

namespace {

// Strips the trailing blanks (U+0020) of aRecord's fixed-length texts in
// place, as the write of such a value does; True when one changed.
bool stripFixedText(TnxFieldsDescriptor* aFields, PnxRecordBuffer aRecord) {
  // Only fields with a positive fdDecPl and a non-null value are handled. Any other type passes
  // through unchanged.
  bool changed = false;
  for (std::int32_t i = 0; i < aFields->FieldCount(); ++i) {
    const TnxFieldDescriptor* field = aFields->Fields(i);
    if (field->fdDecPl <= 0 || aFields->IsRecordFieldNull(i, aRecord)) continue;
    std::uint8_t* p = aRecord + field->fdOffset;
    const std::size_t length = std::size_t(std::max<std::int32_t>(field->fdLength, 0));
    switch (field->fdType) {
      case nxtNullString: {
        std::size_t n = 0;
        while (n < length && p[n] != 0) ++n;
        // For a null-terminated text the value ends at the first zero inside fdLength. Trailing
        // blanks are then zeroed from the end. For example, "ab  " with its terminator at 4 ends
        // with n = 2, and the two blanks become zeros.
        for (; n > 0 && p[n - 1] == ' '; changed = true) p[--n] = 0;
        break;
      }
      case nxtShortString: {
        if (length == 0) break;
        // The first byte holds the length, clamped to fdLength - 1. The characters are p[1]..p[n].
        // For example, p[0] = 4 with "ab  " zeroes p[4] and p[3], then stores 2 in p[0].
        std::size_t n = std::min<std::size_t>(p[0], length - 1);
        for (; n > 0 && p[n] == ' '; changed = true) p[n--] = 0;
        p[0] = std::uint8_t(n);
        break;
      }
      case nxtWideString: {
        // Wide texts are read as little-endian 16-bit units, fdLength / 2 of them at most. Both
        // bytes of each trailing blank unit are zeroed.
        const auto unit = [p](std::size_t k) { return std::uint16_t(p[2 * k] | (p[2 * k + 1] << 8)); };
        std::size_t n = 0;
        while (n < length / 2 && unit(n) != 0) ++n;
        for (; n > 0 && unit(n - 1) == u' '; changed = true) {
          --n;
          p[2 * n] = p[2 * n + 1] = 0;
        }
        break;
      }
      default:
        break;
    }
  }
  return changed;
}

}  // namespace

TnxResult TnxServerTableCursor::stcStripFixedText(bool& aDeferred) {
  // Cleared first, so every answer other than the deferral leaves it false.
  aDeferred = false;
  TnxServerRootTable* root = stcTable->Root();
  TnxServerDataDict* dict = root->Dictionary();
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  // A journaled level: a crash before its commit leaves every row and key as
  // it was, and the mark unset, so the next open strips them again.
  TnxSchemaLevel level(this);
  // The third argument starts the level fail-safe, and security is overridden.
  if (const TnxResult started = level.Start(false, true, true)) return started;
  bool marked = false;
  TnxResult result = 0;
  try {
    // Another holder of the table (a transaction that read it) is not
    // waited for: a later open strips.
    if (sbcBeginContentLock(true, true, true) != 0) {
      // The content lock is asked for without waiting. A refused lock answers 0 with aDeferred
      // set, and the level's destructor rolls back the empty level.
      aDeferred = true;
      return 0;
    }
    TnxBaseTransaction* trans = GetActiveTrans();
    TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
    const TnxMemoryPool& pool = stcTable->RecordAllocator();
    struct Buffers {
      const TnxMemoryPool& pool;
      PnxRecordBuffer stored, data;
      ~Buffers() {
        pool.DisposeDirect(stored);
        pool.DisposeDirect(data);
      }
    } buffers{pool, static_cast<PnxRecordBuffer>(pool.Alloc()), static_cast<PnxRecordBuffer>(pool.Alloc())};
    const std::size_t recordLength = std::size_t(fields->RecordLength());
    // The records to change first: each is then read, stripped and written
    // with its keys as a modify writes them.
    std::vector<TnxRefNr> blanked;
    // First pass: every record is copied and stripped in a scratch buffer, and the reference
    // numbers whose records would change are collected. The table is not written while it is being
    // iterated.
    if (result == 0) {
      PnxRecordBuffer slot = buffers.stored;
      const TnxRecordIterator note = [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) -> TnxRecordIteratorResult {
        std::memcpy(buffers.data, aRecord, recordLength);
        if (stripFixedText(fields, buffers.data)) blanked.push_back(aRefNr);
        return rirContinue;
      };
      TnxRefNr refNr = 0;
      stcTable->RecordEngine()->Iterate(trans, refNr, &slot, note, nullptr, nullptr, false, false);
    }
    // Second pass: each collected record is read again, stripped, and rewritten from its stored
    // image to its new one, so its keys follow as in a modify. The first failure stops the pass,
    // and the timeout is checked after every 1000 records.
    for (std::size_t i = 0; result == 0 && i < blanked.size(); ++i) {
      stcTable->RecordEngine()->ReadRecord(trans, blanked[i], buffers.stored);
      std::memcpy(buffers.data, buffers.stored, recordLength);
      stripFixedText(fields, buffers.data);
      result = stcRewriteRecord(trans, blanked[i], buffers.stored, buffers.data);
      if (i % 1000 == 999) nxCheckTimeout();
    }
    if (result == 0) {
      TnxWritableDictionary writable(dict);
      // The mark goes into the dictionary's custom strings only after every record was rewritten.
      // The dictionary is written within the same level, so it is committed with the rows.
      dict->CustomStrings().setValue(nxString(TnxServerRootTable::kFixedTextStrippedMark), u"1");
      marked = true;
      writable.ReadOnly();
      dict->WriteToFile(root->StreamEngine(), trans, nxsr_server_engine_int::kInProcessVersion);
    }
    if (result == 0) result = level.Commit();
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  // A failure after the mark was set removes it from the in-memory custom strings again, so the
  // table does not claim a strip that was rolled back.
  if (result != 0 && marked) {
    try {
      TnxWritableDictionary writable(dict);
      platform::TStringList& strings = dict->CustomStrings();
      const int at = strings.indexOfName(nxString(TnxServerRootTable::kFixedTextStrippedMark));
      if (at >= 0) strings.deleteAt(at);
    } catch (...) {
      // The table keeps the mark in memory only; its file has none.
    }
  }
  // On success the cursor starts again at the beginning, because records it may have stood on were
  // rewritten.
  if (result == 0) stcIndexPath->SetToBof();
  return result;
}

// ---- Copying records ---------------------------------------------------------------------

namespace {

// Takes the destination's exclusive content lock, then the source's shared
// one; aSourceLocked tells whether the source's was taken.
TnxResult copyLockBoth(TnxServerTableCursor& aSource, TnxServerTableCursor& aDest, bool& aSourceLocked) {
  // The destination's exclusive lock is always taken first and the source's shared lock second.
  // When the destination's lock fails, aSourceLocked is left as the caller had it.
  TnxResult result = aDest.sbcBeginContentLock(true, false, false);
  if (result == 0) {
    result = aSource.sbcBeginContentLock(false, false, false);
    aSourceLocked = result == 0;
  }
  return result;
}

// The BLOBs of a record read from aSource, copied for aDest's table as
// aMode says; the record then holds the new numbers (nxbcmNoCopy: NULL).
TnxResult copyRecordBlobs(TnxServerTableCursor& aSource, TnxServerTableCursor& aDest, TnxBaseTransaction* aTrans,
                          TnxBlobCopyMode aMode, const TnxBlobFields& aBlobFields, PnxRecordBuffer aRecord) {
  // The source's field layout is used on the record; the caller has checked that both tables have
  // the same fields.
  TnxFieldsDescriptor* fields = aSource.Table()->FieldsDescriptor();
  TnxResult result = 0;
  for (const std::int32_t field : aBlobFields) {
    // Null BLOB fields are skipped and stay null.
    if (fields->IsRecordFieldNull(field, aRecord)) continue;
    TnxBlobNr blobNr = 0;
    bool isNull = false;
    fields->GetRecordField(field, aRecord, isNull, &blobNr);
    TnxBlobNr newNr = 0;
    // A value the source keeps goes over as a value where the target keeps
    // them: a link to it would last only as long as the source.
    if (aMode != nxbcmNoCopy) {
      auto* sourceBlobs = platform::objectAs<TnxSegmentedBlobEngine>(aSource.Table()->BlobEngine());
      auto* destBlobs = platform::objectAs<TnxSegmentedBlobEngine>(aDest.Table()->BlobEngine());
      // The source's engine is asked for a held value only when it is segmented. When the
      // destination is also segmented and accepts the bytes, the new number is stored and no mode
      // applies.
      const std::string_view* held = sourceBlobs ? sourceBlobs->HeldValue(blobNr) : nullptr;
      if (held && destBlobs && destBlobs->AddHeldValue(held->data(), static_cast<std::uint32_t>(held->size()), newNr)) {
        fields->SetRecordField(field, aRecord, &newNr);
        continue;
      }
    }
    switch (aMode) {
      // nxbcmNoCopy makes the field null instead of copying its BLOB.
      case nxbcmNoCopy:
        fields->SetRecordFieldNull(field, aRecord, true);
        continue;
      case nxbcmCopyFull:
        // A full copy goes through the destination cursor's BLOB copy, with the same field number
        // on both sides.
        result = aDest.sbcBlobCopyPrim(&aSource, field, blobNr, field, newNr, -1);
        break;
      case nxbcmCreateLink:
        // The link names this table: the database resolves it there.
        aDest.Table()->BlobEngine()->AddBlobLink(aTrans, aSource.Table()->FullName(), blobNr, newNr);
        break;
    }
    // The first failing copy stops the loop. Fields already handled keep their new numbers in the
    // record.
    if (result != 0) break;
    fields->SetRecordField(field, aRecord, &newNr);
  }
  return result;
}

// Adds a copied record to aDest's table as an insert does: the extenders
// are told before and after; revision, reference and LSN fields, keys,
// full-text entries and the graveyard follow the new record.
TnxResult copyInsertRecord(TnxServerTableCursor& aDest, TnxBaseTransaction* aTrans,
                           const TnxServerBaseTable::TnxNextLSNFunc& aNextLSN, PnxRecordBuffer aRecord) {
  // The before-notice carries no lock, the record and reference number 0, since the record has
  // none yet.
  const platform::FormatArg before[] = {platform::FormatArg(static_cast<std::int32_t>(nxltNoLock)),
                                        platform::FormatArg(static_cast<const void*>(aRecord)),
                                        platform::FormatArg(static_cast<std::int64_t>(0))};
  TnxResult result = aDest.NotifyExtenders(eaRecordInsert, true, before);
  if (result != 0) return result;
  TnxServerBaseTable* destTable = aDest.Table();
  // The revision, reference and LSN fields are set for the destination table before the add, so
  // the record stored and its keys carry them.
  destTable->sbtInitRecRev(aRecord);
  destTable->sbtInitRefNr(aRecord);
  destTable->sbtInitLSNFields(aNextLSN, aRecord);
  TnxRefNr refNr = 0;
  // AddRecord assigns the new reference number used by the keys, the full-text index, the
  // graveyard and the after-notice.
  destTable->RecordEngine()->AddRecord(aTrans, refNr, aRecord);
  if (TnxBaseIndicesEngine* indices = destTable->IndicesEngine())
    result = indices->InsertKeys(aTrans, refNr, aRecord, nullptr);
  if (result == 0 && aDest.FulltextEngine())
    result = aDest.FulltextEngine()->UpdateIndex(aTrans, nullptr, 0, aRecord, refNr);
  // The record is resurrected in the destination's graveyard. A failure at any step returns at
  // once, and the after-notice is sent only when every step succeeded.
  if (result == 0) result = aDest.stcRecordResurrect(refNr, aRecord);
  if (result == 0) {
    const platform::FormatArg after[] = {platform::FormatArg(static_cast<std::int32_t>(nxltNoLock)),
                                         platform::FormatArg(static_cast<const void*>(aRecord)),
                                         platform::FormatArg(static_cast<std::int64_t>(refNr))};
    result = aDest.NotifyExtenders(eaRecordInsert, false, after);
  }
  return result;
}

}  // namespace

TnxResult TnxServerTableCursor::sbcCopyRecords(TnxAbstractCursor* aDestCursor, TnxBlobCopyMode aBlobCopyMode,
                                               std::uint32_t aMaxTransSize, bool aCheckValFields) {
  // Refusals before anything changes: no destination server cursor, a cursor of another session,
  // the same table, a cache cursor, or a field layout different from this table's.
  auto* dest = aDestCursor ? platform::objectAs<TnxServerTableCursor>(aDestCursor) : nullptr;
  if (!dest) return nxErrInvalidHandle;
  if (dest->SessionLock() != SessionLock()) return nxErrDifferentSessions;
  if (dest->stcTable == stcTable) return nxErrSameTable;
  if (dest->acStates.contains(acsIsCache)) return nxErrNotSupported;
  TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  TnxFieldsDescriptor* destFields = dest->stcTable->FieldsDescriptor();
  if (!destFields->HasSameFields(fields, nullptr)) return nxErrIncompatibleDictionaries;

  // Both paths come back whatever happens.
  struct Paths {
    // Each cursor's index path is duplicated. The destructor assigns both copies back and frees
    // them, so every return after this point, including the refusals below, restores both
    // positions. Declared before the lock and the level, so it runs last.
    TnxServerTableCursor* source;
    TnxServerTableCursor* dest;
    TnxBaseIndexPath* sourcePath;
    TnxBaseIndexPath* destPath;
    ~Paths() {
      source->stcIndexPath->Assign(sourcePath);
      dest->stcIndexPath->Assign(destPath);
      nxFreeAndNil(sourcePath);
      nxFreeAndNil(destPath);
    }
  } paths{this, dest, stcIndexPath->Duplicate(), dest->stcIndexPath->Duplicate()};

  if (dest->sbcIsReadOnly) return dest->sbcReadOnlyError();
  if (const TnxResult state = dest->sbcCheckTransactionState()) return state;
  // Destination tables need dictionary version 2 or higher.
  if (dest->stcTable->Root()->Dictionary()->Version() < 2) return nxErrHigherTableLevel;
  TnxSchemaPseudoLock pseudo(dest);
  if (const TnxResult refused = pseudo.Take()) return refused;

  TnxSchemaLevel level(dest);
  if (const TnxResult started = level.Start(false, dest->IsResultSet || dest->IsUnnamed)) return started;
  TnxBaseAutoIncEngine* autoInc = dest->stcTable->AutoIncEngine();
  TnxSpecialFieldsInfo* destSFI = dest->stcTable->SFI();
  // The auto-increment field is known only through the destination's special fields; without them
  // it is -1 and no highest value is tracked from records.
  const std::int32_t autoIncField = destSFI ? destSFI->sfiFields[sftAutoInc] : -1;
  const TnxBlobFields noBlobs;
  // The source's BLOB fields drive the BLOB copy. A source without special fields copies no BLOBs.
  const TnxBlobFields& blobFields = stcTable->SFI() ? stcTable->SFI()->sfiBlobFields : noBlobs;
  // Validation is done on the destination's handler and only when aCheckValFields is set. A failed
  // validation stops the copy with its converted error.
  TnxValidationsHandler* validations = aCheckValFields ? dest->ValidationsHandler() : nullptr;
  bool sourceLocked = false;
  sbcDisableFilterTimeout();
  TnxResult result = 0;
  try {
    result = copyLockBoth(*this, *dest, sourceLocked);
    if (result == 0) {
      stcIndexPath->SetToBof();
      // highest starts at the destination's current auto-increment value, so copied values can
      // only raise it.
      std::uint32_t highest = autoInc ? autoInc->ReadAutoIncValue(dest->GetActiveTrans()) : 0;
      PnxRecordBuffer record = sbcRecordBuffer;
      // Each copied record's LSN comes from GetNextLSN on this cursor, with 1 when it answers
      // false.
      auto nextLSN = [this]() -> TnxLSN {
        TnxLSN lsn = 1;
        return GetNextLSN(lsn) ? lsn : 1;
      };
      // Records are read through this cursor from its beginning, without locks, until nxErrEOF.
      result = sbcRecordGetNext(nxltNoLock, record);
      while (result == 0) {
        TnxBaseTransaction* trans = dest->GetActiveTrans();
        if (validations) {
          try {
            validations->ValidateRecord(nullptr, record);
          } catch (const std::exception&) {
            result = asoConvertException(std::current_exception());
            break;
          }
        }
        // Each record first gets its BLOBs for the destination, then is inserted. The first
        // failure ends the loop.
        result = copyRecordBlobs(*this, *dest, trans, aBlobCopyMode, blobFields, record);
        if (result == 0) result = copyInsertRecord(*dest, trans, nextLSN, record);
        if (result != 0) break;
        // A non-null auto-increment value in a copied record raises highest, which is written back
        // at each commit.
        if (autoIncField >= 0 && !fields->IsRecordFieldNull(autoIncField, record)) {
          std::uint32_t value = 0;
          bool isNull = false;
          fields->GetRecordField(autoIncField, record, isNull, &value);
          highest = std::max(highest, value);
        }
        // A level that grew past aMaxTransSize is committed and a new one
        // taken, with both locks again.
        if (static_cast<std::int32_t>(aMaxTransSize) > 0 &&
            trans->TransLevel()->BlockCount() > static_cast<std::int32_t>(aMaxTransSize)) {
          // The batch boundary applies only when aMaxTransSize, read as a signed 32-bit value, is
          // positive, so 0 never batches. Before the commit, the auto-increment value is stored
          // and the source's lock is released. Both locks are taken again in the new level.
          if (autoInc) autoInc->SetAutoIncValue(trans, highest);
          if (sourceLocked) {
            sbcEndContentLock();
            sourceLocked = false;
          }
          // Records of batches committed here stay in the destination even if a later batch fails.
          result = level.Commit();
          if (result == 0) result = level.Start(false, dest->IsResultSet || dest->IsUnnamed);
          if (result == 0) result = copyLockBoth(*this, *dest, sourceLocked);
          if (result != 0) break;
          // The new level's stored auto-increment value is folded in, in case it is already higher
          // than highest.
          if (autoInc) highest = std::max(highest, autoInc->ReadAutoIncValue(dest->GetActiveTrans()));
        }
        result = sbcRecordGetNext(nxltNoLock, record);
      }
      // Reading past the last record is the normal end of the copy.
      if (result == nxErrEOF) result = 0;
      if (result == 0) {
        // The final auto-increment value is stored and the source's lock is released before the
        // last commit.
        if (autoInc) autoInc->SetAutoIncValue(dest->GetActiveTrans(), highest);
        if (sourceLocked) {
          sbcEndContentLock();
          sourceLocked = false;
        }
        result = level.Commit();
      }
    }
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  // The source's shared lock is released on every way out that still holds it, including
  // exceptions.
  if (sourceLocked) sbcEndContentLock();
  sbcEnableFilterTimeout();
  // When the failure leaves no open level for the destructor to roll back, the destination is
  // marked corrupted through stcMarkCorrupted.
  if (result != 0 && !level.Open()) result = dest->stcMarkCorrupted(result);
  return result;
}

// ---- Deleting records --------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcDeleteRecords() {
  if (sbcIsWriteOnly) return sbcWriteOnlyError();
  if (sbcIsReadOnly) return sbcReadOnlyError();
  if (const TnxResult state = sbcCheckTransactionState()) return state;
  TnxBaseTransaction* outer = GetActiveTrans();
  // A level of its own is opened when the cursor uses nested transactions, when there is no active
  // transaction, or when the transaction forces nesting. Otherwise the deletes belong to the
  // caller's transaction.
  const bool needLevel =
      UseNestedTransaction() || !outer || static_cast<TnxServerTransaction*>(outer)->stForceNested > 0;
  TnxSchemaLevel level(this);
  if (needLevel)
    if (const TnxResult started = level.Start(false, IsResultSet || IsUnnamed)) return started;
  TnxResult result = 0;
  bool written = false;
  sbcDisableFilterTimeout();
  try {
    result = sbcBeginContentLock(true, false, false);
    TnxBaseTransaction* trans = GetActiveTrans();
    TnxTableLockContainer* locks = stcTable->Locks();
    PnxRecordBuffer record = sbcRecordBuffer;
    std::uint64_t count = 0;
    // Freed slots are reused last-freed first: a result table emptied from
    // its end is filled again in the order of its first fill.
    const bool backwards = IsResultSet || IsUnnamed;
    const auto step = [&] {
      return backwards ? sbcRecordGetPrior(nxltNoLock, record) : sbcRecordGetNext(nxltNoLock, record);
    };
    // A result read by no other cursor counts its records first: the walk
    // stops at the last one instead of reading on to the table's start.
    const bool alone = backwards && stcTable->CursorCount() == 1;
    std::uint32_t left = 0;
    // The count is read only for a lone result read backwards, and it bounds the walk below.
    if (result == 0 && alone) stcTable->RecordEngine()->GetRecordCount(trans, left);
    if (result == 0) {
      if (backwards)
        stcIndexPath->SetToEof();
      else
        stcIndexPath->SetToBof();
      // An empty lone result ends at once with nxErrBOF, without a read.
      result = alone && left == 0 ? nxErrBOF : step();
    }
    while (result == 0) {
      // The timeout is checked before the first record and then every 500 records.
      if (count % 500 == 0) nxCheckTimeout();
      ++count;
      const TnxRefNr refNr = stcIndexPath->RefNr;
      TnxRecID recID = acGetRecID(record);
      // For cache cursors the record ID names the cache's reference number; otherwise it is the
      // path's.
      recID.ridRefNr = acStates.contains(acsIsCache) ? stcIndexPath->CacheRefNr : refNr;
      // Each record is locked in the transaction before anything else. A conflict stops the walk
      // with nxErrRecordLockedByOther as the default error.
      const TnxLockResult lock = locks->GetRecordLock(trans, LockCursor(), refNr, false, sbcLockFailureReason);
      if (lock >= lrConflictUnknown) {
        result = sbcLockFailureError(nxErrRecordLockedByOther);
        break;
      }
      struct Release {
        TnxServerTableCursor* cursor;
        TnxTableLockContainer* locks;
        TnxRefNr refNr;
        TnxBaseTransaction* trans;
        bool release;
        ~Release() {
          if (release) locks->ReleaseRecordLock(cursor->LockCursor(), refNr, trans);
        }
      } release{this, locks, refNr, trans, lock == lrGrantedNew};
      const platform::FormatArg args[] = {platform::FormatArg(static_cast<const void*>(record)),
                                          platform::FormatArg(static_cast<std::int64_t>(refNr))};
      result = NotifyExtenders(eaRecordDelete, true, args);
      // Keys are deleted with this cursor's path, then full-text entries. All of this happens
      // before the record itself goes, so a failure here leaves the record in place.
      if (result == 0)
        if (TnxBaseIndicesEngine* indices = stcTable->IndicesEngine())
          result = indices->DeleteKeys(trans, refNr, record, stcIndexPath.get());
      if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, record, refNr, nullptr, 0);
      if (result != 0) break;
      // From here on, a failure leaves a record already gone. This is what decides marking the
      // table corrupted at the end.
      written = true;
      stcTable->RecordEngine()->DeleteRecord(trans, refNr);
      // Without an index engine, the path is marked as standing on a deleted record before it
      // steps on.
      if (!stcIndexEngine) stcIndexPath->SetToDeleted();
      result = NotifyExtenders(eaRecordDelete, false, args);
      if (result == 0) result = stcBlobHandler->AfterDelete(trans, recID, record);
      // The deleted record is buried in the graveyard, after the extenders' after-notice and the
      // BLOB handler.
      if (result == 0) result = stcRecordBury(refNr, record);
      if (result != 0) break;
      // For a lone result the count ends the walk. For example, with 3 records the third delete
      // brings left to 0, and the walk ends with nxErrBOF without reading on.
      result = alone && --left == 0 ? nxErrBOF : step();
    }
    // Running off either end is the normal finish.
    if (result == nxErrEOF || result == nxErrBOF) result = 0;
    // Only a level this call opened is committed here; otherwise the caller's transaction commits.
    if (result == 0 && level.Open()) result = level.Commit();
    // A result emptied for its next fill, with no other cursor left to read
    // a value it kept, lets go of them: else they pile up run after run. (A
    // fill that fails frees its table before its transaction goes back; a
    // number let go of reads as no BLOB, never as another value.)
    if (result == 0 && alone && left == 0)
      if (auto* blobs = platform::objectAs<TnxSegmentedBlobEngine>(stcTable->BlobEngine())) blobs->FreeHeldValues();
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  sbcEnableFilterTimeout();
  // When a failure follows a delete and no level of this call is left open to roll back, the table
  // is marked corrupted.
  if (result != 0 && written && !level.Open()) result = stcMarkCorrupted(result);
  return result;
}

// ---- Named streams -----------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcTableStreamGetList(platform::TStringList& aStreams, bool aInternal) {
  // The names are read under a shared content lock. The lock is ended by the End guard inside the
  // try, on every way out.
  TnxResult result = 0;
  platform::TStringList names;
  try {
    result = sbcBeginContentLock(false, false, aInternal);
    if (result == 0) {
      struct End {
        TnxServerTableCursor* cursor;
        ~End() { cursor->sbcEndContentLock(); }
      } end{this};
      result = stcTable->Root()->StreamEngine()->GetNamedStreamList(GetActiveTrans(), names);
    }
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  // A failed read answers with an empty list.
  if (result != 0) {
    aStreams.clear();
    return result;
  }
  // The check's refusals only filter: they leave the thread's message.
  TnxResult keptCode = 0;
  nxString keptMessage;
  // The thread's last converted exception is saved before the loop and restored after it.
  EnxBaseException::GetLastConvertedException(keptCode, keptMessage);
  // The walk runs backwards, so deleting a name does not move names not yet checked. Names that
  // fail identifier validation are dropped from the list without an error.
  for (int i = names.count() - 1; i >= 0; --i)
    if (nxValidateIdentifier(names.strings(i), nxErrInvalidName, false, aInternal) != 0) names.deleteAt(i);
  EnxBaseException::SetLastConvertedException(keptCode, keptMessage);
  aStreams.assign(names);
  return 0;
}

TnxResult TnxServerTableCursor::sbcTableStreamRead(const nxString& aName, TStream& aStream, bool aInternal) {
  // The name is validated before any lock is taken. The shared content lock is then ended by the
  // guard on every way out.
  if (const TnxResult invalid = nxValidateIdentifier(aName, nxErrInvalidName, false, aInternal)) return invalid;
  try {
    const TnxResult locked = sbcBeginContentLock(false, false, aInternal);
    if (locked != 0) return locked;
    struct End {
      TnxServerTableCursor* cursor;
      ~End() { cursor->sbcEndContentLock(); }
    } end{this};
    return stcTable->Root()->StreamEngine()->ReadNamedStream(GetActiveTrans(), aName, aStream);
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxServerTableCursor::sbcTableStreamWrite(const nxString& aName, TStream& aStream, bool aInternal) {
  if (const TnxResult invalid = nxValidateIdentifier(aName, nxErrInvalidName, false, aInternal)) return invalid;
  // The write runs in its own level with the pseudo-reference lock. aInternal is passed on to the
  // content lock and the security override.
  return schemaOwnTransaction(this, true, aInternal, [&](TnxBaseTransaction* aTrans) {
    return stcTable->Root()->StreamEngine()->WriteNamedStream(aTrans, aName, aStream);
  });
}

TnxResult TnxServerTableCursor::sbcTableStreamDelete(const nxString& aName, bool aInternal) {
  if (const TnxResult invalid = nxValidateIdentifier(aName, nxErrInvalidName, false, aInternal)) return invalid;
  // The delete goes the same way as the write: its own level, the pseudo lock, and the name
  // validated first.
  return schemaOwnTransaction(this, true, aInternal, [&](TnxBaseTransaction* aTrans) {
    return stcTable->Root()->StreamEngine()->DeleteNamedStream(aTrans, aName);
  });
}

// ---- Password ----------------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcChangePassword(const nxString& aNewPassword) {
  if (sbcIsReadOnly) return sbcReadOnlyError();
  // Read-only cursors are refused before any lock. The change runs in its own level with the
  // pseudo lock, never as an internal call.
  return schemaOwnTransaction(this, true, false, [&](TnxBaseTransaction* aTrans) {
    return stcTable->Root()->srtChangePassword(aTrans, aNewPassword);
  });
}

// ---- Bulk builder ------------------------------------------------------------------------

TnxResult TnxServerTableCursor::stcCreateBulkBuilder(TnxBaseBulkBuilder*& aBulkBuilder) {
  aBulkBuilder = nullptr;
  TnxBaseIndicesEngine* indices = stcTable->IndicesEngine();
  // A table without an indices engine answers 0, with the builder left null.
  if (!indices) return 0;
  try {
    aBulkBuilder = indices->CreateBulkBuilder(GetActiveTrans());
    return 0;
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
}

// ---- LSN queries of table caches ---------------------------------------------------------

TnxLSN TnxServerTableCursor::stcGetCurrentLSN() { return stcTable->sbtCurrentLSN(GetActiveTrans()); }

TnxResult TnxServerTableCursor::stcContainsLSNRefNr(TnxLSN& aLSN, TnxRefNr& aRefNr) {
  if (sbcIsWriteOnly) {
    const TnxResult refused = sbcWriteOnlyError();
    // When the write-only error itself answers 0, the refusal becomes nxErrInsufficientRights.
    return refused ? refused : nxErrInsufficientRights;
  }
  TnxSpecialFieldsInfo* sfi = stcTable->SFI();
  const std::int32_t lsnField = sfi ? sfi->sfiFields[sftModifyLSN] : -1;
  TnxFieldsDescriptor* fields = stcTable->FieldsDescriptor();
  const bool isCache = acStates.contains(acsIsCache);
  // The second record buffer is allocated on first use and kept on the cursor for later calls.
  if (!sbcRecordBuffer2) sbcRecordBuffer2 = static_cast<PnxRecordBuffer>(stcTable->RecordAllocator().Alloc());
  PnxRecordBuffer record = sbcRecordBuffer2;
  // A key is allocated from the index's key engine for the lookup and freed by the guard when
  // aFill returns or throws.
  auto withKey = [&](TnxBaseIndexEngine* aIndex, auto&& aFill) -> TnxResult {
    TnxBaseKeyEngine* keys = aIndex->bieKeyEngine.get();
    PnxKeyBuffer key = keys->AllocKey();
    struct Free {
      TnxBaseKeyEngine* keys;
      PnxKeyBuffer key;
      ~Free() { keys->FreeKey(key); }
    } freeKey{keys, key};
    return aFill(keys, key);
  };
  try {
    // A non-zero LSN is looked up first, through the LSN index. This needs an LSN path and an LSN
    // field, and runs under a shared content lock.
    if (aLSN != 0 && stcLSNIndexPath && lsnField >= 0) {
      const TnxResult locked = sbcBeginContentLock(false, false, false);
      if (locked != 0) return locked;
      struct End {
        TnxServerTableCursor* cursor;
        ~End() { cursor->sbcEndContentLock(); }
      } end{this};
      return withKey(stcLSNIndexEngine, [&](TnxBaseKeyEngine* aKeys, PnxKeyBuffer aKey) -> TnxResult {
        fields->InitRecord(record);
        const std::int64_t lsn = static_cast<std::int64_t>(aLSN);
        fields->SetRecordField(lsnField, record, &lsn);
        // The key is built from a blank record that holds only the LSN, and any equal key is
        // sought.
        aKeys->BuildKey(record, aKey, 0, true);
        if (!stcLSNIndexEngine->FindKey(GetActiveTrans(), aKey, 0, 0, 0, stcLSNIndexPath.get(), skaAnyEqual, nullptr) ||
            !stcLSNIndexPath->IsOnKey())
          return nxErrRecordNotFound;
        // Cache cursors answer the cache's reference number.
        const TnxRefNr found = isCache ? stcLSNIndexPath->CacheRefNr : stcLSNIndexPath->RefNr;
        // A given aRefNr is only compared: a different record holding that LSN answers
        // nxErrKeyOrRecDeleted. With aRefNr 0, the found number is filled in.
        if (aRefNr != 0) return found == aRefNr ? 0 : nxErrKeyOrRecDeleted;
        aRefNr = found;
        return 0;
      });
    }
    // Reached when no LSN lookup applied: a non-zero reference number is looked up through the
    // reference-number path.
    if (aRefNr != 0 && stcRefNrIndexPath) {
      const TnxResult locked = sbcBeginContentLock(false, false, false);
      if (locked != 0) return locked;
      struct End {
        TnxServerTableCursor* cursor;
        ~End() { cursor->sbcEndContentLock(); }
      } end{this};
      return withKey(stcRefNrIndexEngine, [&](TnxBaseKeyEngine* aKeys, PnxKeyBuffer aKey) -> TnxResult {
        TnxBaseTransaction* trans = GetActiveTrans();
        fields->InitRecord(record);
        // The key is built from the reference number alone, on a blank record.
        aKeys->BuildKey(record, aKey, aRefNr, true);
        if (!stcRefNrIndexEngine->FindKey(trans, aKey, 0, 0, 0, stcRefNrIndexPath.get(), skaAnyEqual, nullptr) ||
            !stcRefNrIndexPath->IsOnKey())
          return nxErrRecordNotFound;
        // The record found is read to get its LSN. With no LSN field, or a null one, the answer is
        // 0 and aLSN is left as it was.
        stcTable->RecordEngine()->ReadRecord(trans, stcRefNrIndexPath->RefNr, record);
        if (lsnField < 0 || fields->IsRecordFieldNull(lsnField, record)) return 0;
        std::int64_t stored = 0;
        bool isNull = false;
        fields->GetRecordField(lsnField, record, isNull, &stored);
        // For example, aLSN = 0 with aRefNr = 7 fills aLSN with record 7's stored LSN. A non-zero
        // aLSN must equal it, or the answer is nxErrKeyOrRecDeleted.
        if (aLSN != 0) return static_cast<TnxLSN>(stored) == aLSN ? 0 : nxErrKeyOrRecDeleted;
        aLSN = static_cast<TnxLSN>(stored);
        return 0;
      });
    }
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
  // Neither lookup applied, because the inputs are zero or the paths are missing.
  return nxErrNoAssociatedIndex;
}

namespace {

// What stcGetDeletedRecords collects.
struct TnxDeletedRecordsCookie {
  // The caller's list that receives the entries; it is grown as keys come in.
  TnxRecordCacheInfos* infos;
  // Entries filled so far, which is also the next slot to fill.
  std::size_t count;
  // The caller's aMaxCount, which no fill goes past.
  std::size_t max;
};

}  // namespace

TnxKeyIteratorResult TnxServerTableCursor::stcGetDeletedRecordsKeyIterator(void* aCookie, TnxRefNr aRefNr,
                                                                           PnxKeyBuffer aKey) {
  auto& cookie = *static_cast<TnxDeletedRecordsCookie*>(aCookie);
  // The walk stops at once when the maximum is already reached.
  if (cookie.count >= cookie.max) return kirStop;
  TnxRecordCacheInfos& infos = *cookie.infos;
  // A full list is doubled, starting from 1 and never beyond max. For example, with max 5 the
  // sizes go 1, 2, 4, 5.
  if (cookie.count == infos.size()) infos.resize(std::min(cookie.max, std::max<std::size_t>(1, infos.size() * 2)));
  std::int64_t lsn = 0;
  // The key's first eight bytes are read as the 64-bit LSN.
  std::memcpy(&lsn, aKey, sizeof lsn);
  infos[cookie.count].rciRefNr = aRefNr;
  infos[cookie.count].rciModifyLSN = static_cast<TnxLSN>(lsn);
  ++cookie.count;
  // The iterator answers kirStop once the maximum is reached, and kirSkipKey until then.
  return cookie.count >= cookie.max ? kirStop : kirSkipKey;
}

TnxResult TnxServerTableCursor::stcGetDeletedRecords(TnxLSN aFromLSN, TnxRecordCacheInfos& aCacheInfos,
                                                     std::int32_t aMaxCount, TnxLSN* aCurrentLSN) {
  // The outputs are cleared first, so any refusal answers an empty list and a current LSN of 0.
  aCacheInfos.clear();
  if (aCurrentLSN) *aCurrentLSN = 0;
  if (sbcIsWriteOnly) {
    const TnxResult refused = sbcWriteOnlyError();
    return refused ? refused : nxErrInsufficientRights;
  }
  // Without a graveyard LSN path there is nothing to query.
  if (!stcGraveyardLSNIndexPath) return nxErrNoAssociatedIndex;
  // A non-positive maximum answers 0 with nothing collected.
  if (aMaxCount <= 0) return 0;
  try {
    const TnxResult locked = sbcBeginContentLock(false, false, false);
    if (locked != 0) return locked;
    struct End {
      TnxServerTableCursor* cursor;
      ~End() { cursor->sbcEndContentLock(); }
    } end{this};
    const auto max = static_cast<std::size_t>(aMaxCount);
    // Space is set aside for up to 1048576 entries at first; the iterator grows the list past that
    // when it has to.
    aCacheInfos.resize(std::min<std::size_t>(max, 1048576));
    TnxDeletedRecordsCookie cookie{&aCacheInfos, 0, max};
    std::int64_t from = static_cast<std::int64_t>(aFromLSN);
    TnxRangeInfo start;
    // A non-zero aFromLSN starts the range just after that LSN, exclusive, so only later deletions
    // are answered. With 0, the walk starts at the index's beginning.
    if (aFromLSN != 0) {
      start.riKey = &from;
      start.riFieldCount = 1;
      start.riExclusive = true;
      start.riValid = true;
    }
    bool stopped = false;
    const TnxKeyIterator keys = [&](void* aCookie, TnxRefNr aRefNr, PnxKeyBuffer aKey) {
      const TnxKeyIteratorResult answer = stcGetDeletedRecordsKeyIterator(aCookie, aRefNr, aKey);
      // Each answer overwrites stopped, so it ends true only when the last key reached the
      // maximum.
      stopped = answer == kirStop;
      return answer;
    };
    PnxRecordBuffer slot = sbcRecordBuffer;
    stcGraveyardLSNIndexPath->SetToBof();
    stcGraveyardLSNIndexEngine->Iterate(GetActiveTrans(), stcGraveyardLSNIndexPath.get(), slot, keys, TnxRecordIterator(),
                                        &cookie, start, TnxRangeInfo(), nullptr, nullptr, false);
    // The list is trimmed to the entries actually filled.
    aCacheInfos.resize(cookie.count);
    // No entries and no stop means no deletion after aFromLSN, which answers nxErrEOF.
    if (cookie.count == 0 && !stopped) return nxErrEOF;
    // When stopped, the current LSN is the last entry's, so a call from it goes on where this one
    // ended. Otherwise it is the table's current LSN. For example, max 2 with graveyard LSNs 5, 8,
    // 9 answers 5 and 8 with 8; a call from 8 then answers 9 with the table's LSN.
    if (aCurrentLSN) *aCurrentLSN = stopped ? aCacheInfos.back().rciModifyLSN : stcGetCurrentLSN();
    return 0;
  } catch (const std::exception&) {
    aCacheInfos.clear();
    return asoConvertException(std::current_exception());
  }
}

// ---- The SQL layer's schema operations ----------------------------------------------

TnxResult TnxServerTableCursor::sacAddIndex(TnxIndexDescriptor* aIndexDesc, bool aIsNewDefault) {
  // The SQL layer's index, drop and sort calls go to this cursor's own operations unchanged.
  return stcAddIndex(aIndexDesc, aIsNewDefault);
}

TnxResult TnxServerTableCursor::sacDropIndex(const nxString& aIndexName, std::int32_t aIndexID) {
  return stcDropIndex(aIndexName, aIndexID);
}

TnxResult TnxServerTableCursor::sacSortRecords(TnxIndexDescriptor* aIndexDesc) { return stcSortRecords(aIndexDesc); }

// A cursor without a table leaves aStats as it was.
void TnxServerTableCursor::sacGetTableStats(TnxServerTableStats& aStats) {
  if (Table()) Table()->sbtGetStats(GetActiveTrans(), aStats);
}

TnxResult TnxServerTableCursor::sacRebuildIndex(std::int32_t aIndex) {
  // The rebuild runs as a task on this thread. Its completed flag is not looked at; only its
  // result is answered.
  auto* task = platform::create<TnxBaseServerRebuildIndexTaskInfo>(this, aIndex);
  TnxResult result = 0;
  try {
    bool completed = false;
    result = task->ExecuteHere(completed);
  } catch (...) {
    // The task is freed before a caught exception is thrown on, and freed as well after a normal
    // return.
    TnxAbstractServerObject::Free(task);
    throw;
  }
  TnxAbstractServerObject::Free(task);
  return result;
}
