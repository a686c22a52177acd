/*
 * Implements the server cursor over one table, or over a temporary unnamed result-set table that
 * it creates itself. The constructor resolves the cache state, the record buffer, the blob,
 * fulltext and referential-integrity engines, then links the cursor into the table's cursor chain
 * and picks an index. That step always leaves an index path, plus any sequential-access, LSN and
 * graveyard paths. Destruction releases all of this in reverse, and the final detach frees an
 * unnamed root table that has become inactive. Transactions and content locks go through the
 * transaction context chosen at construction. Without a transaction, a cursor whose share mode is
 * not smExclusive reads under the root's content portal, and stcPortalReads counts those reads so
 * that the destructor can end any that are left.
 */
#include "nxsrServerEngineCursor.h"

#include "nxsdDataDictionaryRefInt.h"
#include "nxsdValidationEngine.h"
#include "nxsrBlobHandlerBase.h"
#include "nxseRefIntEngine.h"
#include "nxsrServerEngineInt.h"
#include "nxsrTableLockContainer.h"
#include "nxsrTimeoutHandling.h"

PL_CLASS_INFO_IMPL(TnxServerTableCursor, TnxServerBaseCursor, "TnxServerTableCursor", nullptr)

namespace {

// AddDebugInfo indexes this array directly by stcShareMode.
const char16_t* const kShareModeNames[] = {u"smExclusive", u"smShared", u"smShareRead"};

// Upper half of each cursor's own reference number; the constructor puts the lock ID into the
// lower half as an unsigned 32-bit value, so lock ID 5 gives 0x7FFFFFFF00000005. sbcAutoIncSet
// takes its record lock on that number.
constexpr TnxRefNr kSelfRefNrHigh = TnxRefNr(0x7FFFFFFF) << 32;

// Cleared before it is freed, as the cursor's other engines.
void freePath(TnxOwned<TnxBaseIndexPath>& aPath) noexcept { platform::TObject::free(aPath.release()); }

// The referential-integrity engine takes its arguments as 64-bit words:
// pointers and integers as they are, anything else as 0.
std::uint64_t notifyArgOf(const platform::FormatArg& aArg) {
  switch (aArg.kind()) {
    case platform::FormatArg::Kind::Int32:
    case platform::FormatArg::Kind::Int64:
      // Signed values are sign-extended, so an Int32 of -1 is passed on as 0xFFFFFFFFFFFFFFFF.
      return static_cast<std::uint64_t>(aArg.asInt64());
    case platform::FormatArg::Kind::UInt64:
    case platform::FormatArg::Kind::Pointer:
      return aArg.asUInt64();
    default:
      return 0;
  }
}

}  // namespace

// ---- Construction ------------------------------------------------------------------------

TnxOpenMode TnxServerTableCursor::stcOpenModeFor(TnxServerBaseTable* aTable, TnxOpenMode aOpenMode) {
  // A root whose files could only be opened for reading makes every
  // cursor on it read-only.
  return aTable->Root()->OpenMode() == omReadOnly ? omReadOnly : aOpenMode;
}

TnxServerTableCursor::TnxServerTableCursor(TnxServerDatabase* aDatabase, TnxServerBaseTable* aTable,
                                           std::uint32_t aTimeout, TnxOpenMode aOpenMode, TnxShareMode aShareMode,
                                           const nxString& aIndexName, std::int32_t aIndexID, bool aBlobCache,
                                           bool aInternal)
    : TnxServerBaseCursor(aDatabase, aTimeout, stcOpenModeFor(aTable, aOpenMode),
                          stcTransContextFor(aDatabase, aTable)) {
  // Internal cursors, such as those made by stcCreateResultSet, skip security checks from
  // construction onwards.
  if (aInternal) BeginIgnoreSecurity();
  stcTable = aTable;
  stcLockID = GetRemoteID();
  // Distinct lock IDs give distinct self reference numbers, so two cursors on one table never
  // share that lock.
  stcSelfRefNr = kSelfRefNrHigh + static_cast<std::uint32_t>(stcLockID);
  TnxBaseTableDescriptor* descriptor = aTable->TableDescriptor();
  // A table whose descriptor is in the cache state makes the cursor a cache cursor; cacheability
  // is then asked for as tcsIsCache rather than tcsCacheable.
  if (descriptor->CachingState() == tcsIsCache) acStates.include(acsIsCache);
  const bool isCache = acStates.contains(acsIsCache);
  if (descriptor->IsCacheable(acCacheableInfo, isCache ? tcsIsCache : tcsCacheable, false))
    acStates.include(acsIsCacheable);
  // Thrown before the record buffer and the try block, so there is nothing of this cursor to undo
  // yet.
  if (isCache && !acStates.contains(acsIsCacheable))
    throw EnxServerEngineException(nxErrNotApplicable, u"Cache Table is not Cacheable");
  stcShareMode = aShareMode;
  // Taken from the table's record allocator; the destructor returns it there with DisposeDirect.
  sbcRecordBuffer = static_cast<PnxRecordBuffer>(aTable->RecordAllocator().Alloc());
  acInitFieldsInfo();
  try {
    sbcSetUpHandlers();
    TnxBaseIndicesEngine* indices = aTable->IndicesEngine();
    TnxBaseIndicesEngine* internal = aTable->InternalIndicesEngine();
    // Keys stored under another NLS version make the cursor read-only with nxErrHigherTableLevel
    // instead of failing to open.
    if ((indices && indices->biseNLSVersionChanged) || (internal && internal->biseNLSVersionChanged))
      sbcMarkReadonlyWith(nxErrHigherTableLevel,
                          u"Table contains one or more indices where NLS version of stored keys differs from "
                          u"current NLS version. Table must be packed to enable write access");
    stcCreateBlobHandler(aBlobCache);
    // Cache cursors get neither a fulltext nor a referential-integrity engine, so for them
    // NotifyExtenders goes straight to the base class.
    if (!isCache) {
      stcFulltextEngine.reset(TnxBaseFulltextCursorEngine::CreateFor(aTable->FulltextEngine(), this));
      if (TnxRefIntegrityDescriptor* refInt = nxFindRefIntegrityDescriptor(descriptor))
        stcRefIntEngine.reset(platform::create<TnxRefIntegrityEngine>(refInt, this));
    }
    // -1 when there is no indices engine or no indices descriptor; a negative aIndexID asks for
    // this default.
    const std::int32_t defaultIndex =
        indices && descriptor->IndicesDescriptor() ? descriptor->IndicesDescriptor()->DefaultIndex() : -1;
    if (aIndexID < 0) aIndexID = defaultIndex;
    // From here on the cursor is linked into the table; before this point the detach in the catch
    // only clears stcTable, because stcAttached is still false.
    stcAttachToTable();
    // Tries the requested index, then the default, then -1, and ignores the last result. For
    // example, an unknown name with default index 2 ends on index 2 when that switch succeeds.
    if (sbcSwitchToIndex(aIndexName, aIndexID, porFalse) != 0)
      if (sbcSwitchToIndex(nxString(), defaultIndex, porFalse) != 0) sbcSwitchToIndex(nxString(), -1, porFalse);
    // Guarantees a current path whatever the index switch did; sbcSetToBegin, sbcSetToEnd,
    // SavePath and sacSetRefNr use stcIndexPath without a null check.
    if (!stcIndexPath) stcIndexPath.reset(TnxBaseIndexPath::CreateStandalone());
    if (indices) {
      // The sequential index engine serves both sequential access and reference-number lookup,
      // each through a path of its own.
      if (indices->biseSeqIndexEngine) {
        stcSeqAccessIndexEngine = indices->biseSeqIndexEngine;
        stcSeqAccessIndexPath.reset(stcSeqAccessIndexEngine->CreateIndexPath());
        stcRefNrIndexEngine = stcSeqAccessIndexEngine;
        stcRefNrIndexPath.reset(stcSeqAccessIndexEngine->CreateIndexPath());
      }
      // The LSN index is used only when its number lies within the indices engine's index count.
      if (acCacheableInfo && acCacheableInfo->ciModifyLSNIndex >= 0 &&
          acCacheableInfo->ciModifyLSNIndex < indices->IndexCount()) {
        stcLSNIndexEngine = indices->biseGetIndex(acCacheableInfo->ciModifyLSNIndex);
        stcLSNIndexPath.reset(stcLSNIndexEngine->CreateIndexPath());
      }
    }
    // The graveyard indices come from the internal indices engine, only for non-cache cursors, and
    // each number is range-checked on its own.
    if (internal && !isCache && acCacheableInfo) {
      const std::int32_t lsn = acCacheableInfo->ciGraveyardLSNIndex;
      const std::int32_t ref = acCacheableInfo->ciGraveyardRefNrIndex;
      if (lsn >= 0 && lsn < internal->IndexCount()) {
        stcGraveyardLSNIndexEngine = internal->biseGetIndex(lsn);
        stcGraveyardLSNIndexPath.reset(stcGraveyardLSNIndexEngine->CreateIndexPath());
      }
      if (ref >= 0 && ref < internal->IndexCount()) {
        stcGraveyardRefNrIndexEngine = internal->biseGetIndex(ref);
        stcGraveyardRefNrIndexPath.reset(stcGraveyardRefNrIndexEngine->CreateIndexPath());
      }
    }
  } catch (...) {
    // Undone in the destructor's order, with the detach last, because the detach can free an
    // unnamed root whose index engines the paths still use.
    stcFreeBlobHandler();
    stcFreeKeys();
    stcFreePaths();
    stcFreeEngines();
    stcDetachFromTable();
    throw;
  }
}

TnxServerTableCursor* TnxServerTableCursor::CreateResultSet(TnxServerDatabase* aDatabase,
                                                            TnxDataDictionary* aDictionary, std::uint32_t aTimeout,
                                                            bool aStatementResult) {
  // This overload borrows the dictionary; the other one hands ownership to the new table.
  return stcCreateResultSet(aDatabase, aDictionary, nullptr, aTimeout, aStatementResult);
}

TnxServerTableCursor* TnxServerTableCursor::CreateResultSet(TnxServerDatabase* aDatabase,
                                                            TnxOwned<TnxServerDataDict> aDictionary,
                                                            std::uint32_t aTimeout, bool aStatementResult) {
  // The raw pointer is read before the call, since the order in which arguments are evaluated is
  // unspecified and the move could otherwise empty aDictionary first.
  TnxServerDataDict* dictionary = aDictionary.get();
  return stcCreateResultSet(aDatabase, dictionary, std::move(aDictionary), aTimeout, aStatementResult);
}

TnxAbstractTransContext* TnxServerTableCursor::stcTransContextFor(TnxServerDatabase* aDatabase,
                                                                  TnxServerBaseTable* aTable) {
  // Cursors on statement-result tables work in the database's result transaction context; all
  // others use its ordinary one.
  return aTable->Root()->srtStatementResult ? aDatabase->ResultTransContext() : aDatabase->TransContext();
}

TnxServerTableCursor* TnxServerTableCursor::stcCreateResultSet(TnxServerDatabase* aDatabase,
                                                               TnxDataDictionary* aDictionary,
                                                               TnxOwned<TnxServerDataDict> aTaken,
                                                               std::uint32_t aTimeout, bool aStatementResult) {
  TnxServerFolder* folder = aDatabase->Folder();
  // The folder's tables stay locked for the whole creation; Unlock releases them on every exit,
  // including a throw.
  folder->LockTables();
  struct Unlock {
    TnxServerFolder* folder;
    ~Unlock() { folder->UnlockTables(); }
  } unlock{folder};
  // Block size 0: the storage engine chooses.
  TnxFilesDescriptor* files = aDictionary->FilesDescriptor();
  // Runs on aDictionary itself before any copy is made, so a borrowed dictionary has its files
  // changed as well.
  for (std::int32_t i = 0; i < files->FileCount(); ++i) files->Files(i)->SetBlockSize(nxbs4k);
  TnxServerRootTable* table = nullptr;
  TnxResult result = 0;
  // When the dictionary is owned, it passes to sfTableCreate. Otherwise a dictionary that is not a
  // TnxServerDataDict is copied with Assign into one that is freed when its block ends.
  if (aTaken) {
    result = folder->sfTableCreate(nxString(), nxString(), false, std::move(aTaken), tsTempUnnamed, table);
  } else {
    TnxOwned<TnxServerDataDict> own;
    auto* dictionary = platform::objectAs<TnxServerDataDict>(aDictionary);
    if (!dictionary) {
      own.reset(platform::create<TnxServerDataDict>());
      own->Assign(aDictionary);
      dictionary = own.get();
    }
    result = folder->sfTableCreate(nxString(), nxString(), false, dictionary, tsTempUnnamed, table);
  }
  // The folder lock is still released by Unlock as this exception leaves.
  if (result != 0) throw EnxServerEngineException(result);
  table->srtStatementResult = aStatementResult;
  // The table is unused until its cursor attaches: the counter keeps the
  // cleanup away meanwhile.
  table->sbtLockIsInactive.fetch_add(1);
  struct Drop {
    TnxServerRootTable* table;
    ~Drop() { table->sbtLockIsInactive.fetch_sub(1); }
  };
  TnxServerTableCursor* cursor = nullptr;
  try {
    // Scoped inside the try, so the counter is already back down when the catch runs its
    // inactivity test, and on success only after the cursor has attached.
    Drop drop{table};
    cursor = platform::create<TnxServerTableCursor>(aDatabase, table, aTimeout, omReadWrite, smExclusive, nxString(),
                                                    -1, false, true);
  } catch (...) {
    // A failed cursor leaves the new table unused, so it is freed once it tests inactive, while
    // the folder lock is still held.
    if (table->srtIsInactive(false, false, 0)) platform::TObject::free(table);
    throw;
  }
  // Marks the cursor as unnamed; sbcAutoIncSet uses this flag to override security for such
  // cursors.
  cursor->IsUnnamed = true;
  return cursor;
}

void TnxServerTableCursor::stcAttachToTable() {
  TnxServerBaseTable* table = stcTable;
  TnxServerRootTable* root = table->Root();
  // The padlocks of a tree are taken one at a time: the inactivity test
  // holds the root's while it takes its children's. The root counts the
  // cursor before any chain shows it, so the test never misses it.
  {
    TnxPadlockGuard rootGuard(*root->sbtCursorsPadlock);
    root->srtCursorOpened();
  }
  TnxPadlockGuard guard(*table->sbtCursorsPadlock);
  // Appends the cursor at the tail of the table's doubly linked chain, which is empty when the
  // head is null.
  stcTablePrev = table->sbtCursorsTail;
  stcTableNext = nullptr;
  if (stcTablePrev)
    stcTablePrev->stcTableNext = this;
  else
    table->sbtCursorsHead = this;
  table->sbtCursorsTail = this;
  table->sbtCursorCount.fetch_add(1, std::memory_order_acq_rel);
  // Tells the detach that the links are valid and that the root counted this cursor.
  stcAttached = true;
}

void TnxServerTableCursor::stcDetachFromTable() noexcept {
  // Clearing stcTable first makes any second call a no-op.
  TnxServerBaseTable* table = std::exchange(stcTable, nullptr);
  if (!table) return;
  if (!std::exchange(stcAttached, false)) return;
  TnxServerRootTable* root = table->Root();
  // Raised while the padlocks are taken one after another, so that the table cannot be judged
  // inactive while this cursor is between the steps.
  table->sbtLockIsInactive.fetch_add(1);
  bool freeRoot = false;
  {
    TnxPadlockGuard guard(*table->sbtCursorsPadlock);
    if (stcTablePrev)
      stcTablePrev->stcTableNext = stcTableNext;
    else
      table->sbtCursorsHead = stcTableNext;
    if (stcTableNext)
      stcTableNext->stcTablePrev = stcTablePrev;
    else
      table->sbtCursorsTail = stcTablePrev;
    stcTablePrev = stcTableNext = nullptr;
    table->sbtCursorCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  {
    // Only the root's padlock: the test below takes its children's next.
    TnxPadlockGuard rootGuard(*root->sbtCursorsPadlock);
    root->srtCursorClosed();
    // The test passes 1 while this call's own increment of sbtLockIsInactive is still held, and
    // the second test below passes 0 after it has been dropped. Only an unnamed temporary root
    // that is not already being destroyed is considered.
    freeRoot = root->srtIsInactive(false, false, 1) && !root->Destroying() && root->TableScope() == tsTempUnnamed;
  }
  if (!freeRoot) {
    table->sbtLockIsInactive.fetch_sub(1);
    return;
  }
  TnxServerFolder* folder = root->Folder();
  // The state can change between the padlock and the folder lock, for instance if another cursor
  // attaches, so inactivity is tested again under the folder's table lock before the root is
  // freed.
  folder->LockTables();
  table->sbtLockIsInactive.fetch_sub(1);
  if (root->srtIsInactive(false, false, 0)) platform::TObject::free(root);
  folder->UnlockTables();
}

void TnxServerTableCursor::stcAllocKeys() {
  // Without a key engine no keys are allocated and the three pointers stay null.
  if (!stcIndexEngine || !stcIndexEngine->bieKeyEngine) return;
  TnxBaseKeyEngine* keys = stcIndexEngine->bieKeyEngine.get();
  stcKeyBuffer = keys->AllocKey();
  stcRangeStart.riKey = keys->AllocKey();
  stcRangeEnd.riKey = keys->AllocKey();
}

void TnxServerTableCursor::stcFreeKeys() noexcept {
  if (stcIndexEngine && stcIndexEngine->bieKeyEngine) {
    TnxBaseKeyEngine* keys = stcIndexEngine->bieKeyEngine.get();
    if (stcKeyBuffer) keys->FreeKey(stcKeyBuffer);
    if (stcRangeStart.riKey) keys->FreeKey(stcRangeStart.riKey);
    if (stcRangeEnd.riKey) keys->FreeKey(stcRangeEnd.riKey);
  }
  stcKeyBuffer = nullptr;
  // Resetting the range ends also clears their valid flags.
  stcRangeStart = {};
  stcRangeEnd = {};
}

void TnxServerTableCursor::stcFreePaths() noexcept {
  freePath(stcIndexPath);
  freePath(stcSavePath);
  freePath(stcTempPath);
}

void TnxServerTableCursor::stcFreeEngines() noexcept {
  platform::TObject::free(stcFulltextEngine.release());
  platform::TObject::free(stcRefIntEngine.release());
  freePath(stcSeqAccessIndexPath);
  freePath(stcLSNIndexPath);
  freePath(stcRefNrIndexPath);
  freePath(stcGraveyardLSNIndexPath);
  freePath(stcGraveyardRefNrIndexPath);
}

// ---- Destruction -------------------------------------------------------------------------

void TnxServerTableCursor::PrepareDestroy() {
  // Runs ahead of the destructor and frees the blob handler and both extension engines while the
  // table is still attached.
  TnxServerBaseCursor::PrepareDestroy();
  stcFreeBlobHandler();
  platform::TObject::free(stcFulltextEngine.release());
  platform::TObject::free(stcRefIntEngine.release());
}

TnxServerTableCursor::~TnxServerTableCursor() {
  nxAssert(stcInUseCount == 0, "nxsrServerEngine: table cursor destroyed during an iteration");
  stcRecordKept.Drop();
  // Clears every lock held under this cursor's lock ID and session.
  if (stcTable && stcTable->Locks()) stcTable->Locks()->ClearAllLocks(LockCursor());
  if (stcTransLink) stcDetach();
  // A portal read must not outlive the cursor.
  while (stcPortalReads > 0 && stcTable) {
    --stcPortalReads;
    stcTable->Root()->ContentPortal()->EndRead();
  }
  stcFreeBlobHandler();
  sbcFreeOwned();
  stcFreeKeys();
  stcFreePaths();
  if (stcTable) {
    // The buffers go back to the table's allocator, and only while the table is still known.
    if (sbcRecordBuffer) stcTable->RecordAllocator().DisposeDirect(sbcRecordBuffer);
    if (sbcRecordBuffer2) stcTable->RecordAllocator().DisposeDirect(sbcRecordBuffer2);
  }
  sbcRecordBuffer = sbcRecordBuffer2 = nullptr;
  // The paths use the table's index engines: they go before the detach,
  // which frees an unnamed table with its last cursor.
  stcFreeEngines();
  stcDetachFromTable();
}

// ---- Accessors ---------------------------------------------------------------------------

TnxServerDatabase* TnxServerTableCursor::ServerDatabase() const { return static_cast<TnxServerDatabase*>(acDatabase); }

// The same pair identifies this cursor whenever it takes or releases a lock.
TnxLockCursor TnxServerTableCursor::LockCursor() { return {stcLockID, Session()}; }

TnxDataDictionary* TnxServerTableCursor::Get_Dictionary() {
  return stcTable ? stcTable->Root()->Dictionary() : nullptr;
}

TnxBaseTableDescriptor* TnxServerTableCursor::GetTableDescriptor() {
  return stcTable ? stcTable->TableDescriptor() : nullptr;
}

nxString TnxServerTableCursor::acGetFullName() { return stcTable ? stcTable->FullName() : nxString(); }

nxString TnxServerTableCursor::acGetAliasName() {
  nxString alias;
  if (!acDatabase || acDatabase->GetAlias(alias) != 0) return nxString();
  return alias;
}

nxString TnxServerTableCursor::sbcGetRootName() { return stcTable ? stcTable->Root()->Name() : nxString(); }

TnxIndexPathPosition TnxServerTableCursor::sbcGetPosition() {
  return stcIndexPath ? stcIndexPath->Position : ippUnknown;
}

nxString TnxServerTableCursor::sbcExtractPassword() {
  return stcTable ? stcTable->Root()->ExtractPassword() : nxString();
}

void TnxServerTableCursor::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                        bool aIncludeChildren) {
  TnxServerBaseCursor::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddObject(u"Table", stcTable, aIncludeChildren);
  // Uses the share mode as an index into kShareModeNames.
  aContainer->AddString(u"ShareMode", kShareModeNames[stcShareMode]);
  if (stcIndexPath)
    aContainer->AddObject(u"IndexPath", stcIndexPath.get(), aIncludeChildren);
  else
    aContainer->AddObject(u"IndexEngine", stcIndexEngine, aIncludeChildren);
  TnxIntfPtr<InxExceptionDataContainer> range = aContainer->AddContainer(u"Range");
  const auto addEnd = [&](const char16_t* aName, const TnxRangeInfoEnd& aEnd) {
    TnxIntfPtr<InxExceptionDataContainer> end = range->AddContainer(aName);
    end->AddBoolean(u"Valid", aEnd.riValid);
    end->AddInt64(u"FieldCount", aEnd.riFieldCount);
    end->AddInt64(u"Partitial", aEnd.riPartitial);
    end->AddBoolean(u"Exclusive", aEnd.riExclusive);
  };
  addEnd(u"Start", stcRangeStart);
  addEnd(u"End", stcRangeEnd);
}

std::int32_t TnxServerTableCursor::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                     InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                     void** aInterface) {
  // "<Table>.X" is forwarded to the table as "X", and a bare "<Table>" as "<Self>". Any other
  // head, compared as ASCII text without regard to case, goes to the base class with the full
  // name.
  const std::size_t dot = aName.find(u'.');
  const nxString head = dot == nxString::npos ? aName : aName.substr(0, dot);
  const nxString rest = dot == nxString::npos ? nxString(u"<Self>") : aName.substr(dot + 1);
  if (stcTable && platform::sameTextAscii(head, u"<Table>"))
    return stcTable->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TnxServerBaseCursor::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

TnxResult TnxServerTableCursor::esoOptionGetParent(const nxString& aName, nxString& aValue) {
  if (stcTable) {
    const TnxResult result = stcTable->esoOptionGetEffective(aName, aValue);
    // The table's effective value wins; only nxErrObjectNotFound falls back to the base class, and
    // any other error is returned as it is.
    if (result != nxErrObjectNotFound) return result;
  }
  return TnxServerBaseCursor::esoOptionGetParent(aName, aValue);
}

TnxResult TnxServerTableCursor::esoOptionListParent(platform::TStringList& aList) {
  if (!stcTable) return TnxServerBaseCursor::esoOptionListParent(aList);
  TnxResult result = stcTable->esoOptionList(aList);
  if (result != 0) return result;
  platform::TStringList parent;
  result = TnxServerBaseCursor::esoOptionListParent(parent);
  if (result != 0) return result;
  // The table's options come first and the base class's list is merged into them.
  return esoOptionListMerge(aList, parent);
}

TnxResult TnxServerTableCursor::NotifyExtenders(TnxEngineAction aAction, bool aBefore, TnxEngineArgs aArgs) {
  if (stcRefIntEngine) {
    TnxResult result = 0;
    // Nesting is entered and left around the call, and any exception becomes a result, so the
    // leave always runs. A nonzero result stops the notification before the base extenders.
    nxEnterTimeoutNesting();
    try {
      std::vector<std::uint64_t> args;
      args.reserve(aArgs.size());
      for (const platform::FormatArg& arg : aArgs) args.push_back(notifyArgOf(arg));
      result = stcRefIntEngine->Notify(aAction, aBefore, args);
    } catch (...) {
      result = asoConvertException(std::current_exception());
    }
    nxLeaveTimeoutNesting();
    if (result != 0) return result;
  }
  return TnxServerBaseCursor::NotifyExtenders(aAction, aBefore, aArgs);
}

// ---- Paths and keys ----------------------------------------------------------------------

TnxResult TnxServerTableCursor::SavePath() {
  // The temporary path is reused as the save slot where one exists; Assign copies the current
  // position into it, and only otherwise is the current path duplicated.
  if (!stcSavePath) stcSavePath = std::move(stcTempPath);
  if (stcSavePath)
    stcSavePath->Assign(stcIndexPath.get());
  else
    stcSavePath.reset(stcIndexPath->Duplicate());
  return 0;
}

TnxResult TnxServerTableCursor::RestorePath() {
  if (!stcSavePath) return nxErrNoCurrentRecord;
  // Swaps the paths round: the current path becomes the temporary one and the saved path becomes
  // current. The save slot is then empty, so a second RestorePath fails until SavePath is called
  // again.
  freePath(stcTempPath);
  stcTempPath = std::move(stcIndexPath);
  stcIndexPath = std::move(stcSavePath);
  return 0;
}

TnxResult TnxServerTableCursor::BuildKey(const void* aRecord, PnxKeyBuffer aKey, bool aIgnoreFilter) {
  if (!stcIndexEngine || !stcIndexEngine->bieKeyEngine) return nxErrNoAssociatedIndex;
  return stcIndexEngine->bieKeyEngine->BuildKey(aRecord, aKey, 0, aIgnoreFilter);
}

TnxResult TnxServerTableCursor::KeyToRecord(const void* aKey, PnxRecordBuffer aRecord) {
  if (!stcIndexEngine || !stcIndexEngine->bieKeyEngine) return nxErrNoAssociatedIndex;
  return stcIndexEngine->bieKeyEngine->KeyToRecord(aKey, aRecord);
}

TnxResult TnxServerTableCursor::sbcGetIndexID(std::int32_t& aIndexID) {
  // -1 when the cursor has no index engine.
  aIndexID = stcIndexEngine ? stcIndexEngine->bieIndexNumber : -1;
  return 0;
}

TnxResult TnxServerTableCursor::sbcSetToBegin() {
  stcIndexPath->SetToBof();
  return 0;
}

TnxResult TnxServerTableCursor::sbcSetToEnd() {
  stcIndexPath->SetToEof();
  return 0;
}

TnxRefNr TnxServerTableCursor::sacGetRefNr() { return stcIndexPath ? stcIndexPath->RefNr : 0; }

void TnxServerTableCursor::sacSetRefNr(TnxRefNr aRefNr) { stcIndexPath->SetToRecord(nullptr, aRefNr); }

TnxResult TnxServerTableCursor::sacGetRecordByID(TnxRefNr aRefNr, PnxRecordBuffer aRecordBuffer) {
  // The caller gets the positioning result; the record is read into aRecordBuffer whatever that
  // result is.
  const TnxResult result = stcIndexPath->SetToRecord(nullptr, aRefNr);
  stcTable->RecordEngine()->ReadRecord(GetActiveTrans(), aRefNr, aRecordBuffer);
  return result;
}

bool TnxServerTableCursor::sacHasKey(std::int32_t aIndex, platform::Variant& aValue) {
  if (!stcIndexEngine || !stcIndexEngine->bieKeyEngine || !stcKeyBuffer) return false;
  try {
    // Writes aValue into field aIndex of the cursor's own record buffer, then searches for any key
    // equal to the one built from it; a conversion error means "no key".
    SetFieldAsVariantSelf(sbcRecordBuffer, aIndex, aValue);
  } catch (const std::exception&) {
    return false;
  }
  if (stcIndexEngine->bieKeyEngine->BuildKey(sbcRecordBuffer, stcKeyBuffer, 0, true) != 0) return false;
  return stcIndexEngine->FindKey(GetActiveTrans(), stcKeyBuffer, 1, 0, 0, stcIndexPath.get(), skaAnyEqual, nullptr);
}

// ---- LSNs --------------------------------------------------------------------------------

bool TnxServerTableCursor::GetNextLSN(TnxLSN& aLSN) {
  TnxBaseTransaction* trans = GetActiveTrans();
  // Without a transaction no LSN is drawn. Otherwise the transaction's LSN only rises: with btLSN
  // 40 and a next LSN of 45, btLSN becomes 45, and a level at 42 is raised to 45 as well.
  if (!trans) return false;
  aLSN = ServerDatabase()->ServerEngine()->BufferManager()->NextLSN();
  if (trans->btLSN < aLSN) trans->btLSN = aLSN;
  if (TnxBaseTransactionLevel* level = trans->TransLevel(); level && level->tlLSN < aLSN) level->tlLSN = trans->btLSN;
  return true;
}

TnxResult TnxServerTableCursor::ContainsLSNRefNr(TnxLSN& aLSN, TnxRefNr& aRefNr) {
  // Needs at least one nonzero value with its index: an LSN of 7 without an LSN index and a
  // reference number of 0 gives nxErrNoAssociatedIndex.
  if (aLSN == 0 && aRefNr == 0) return nxErrNoCurrentRecord;
  if ((aLSN == 0 || !stcLSNIndexPath) && (aRefNr == 0 || !stcRefNrIndexPath)) return nxErrNoAssociatedIndex;
  return sbcGuarded(true, [&] { return stcContainsLSNRefNr(aLSN, aRefNr); });
}

TnxResult TnxServerTableCursor::GetDeletedRecords(TnxLSN aFromLSN, TnxRecordCacheInfos& aCacheInfos,
                                                  std::int32_t aMaxCount, TnxLSN* aCurrentLSN) {
  // aCacheInfos starts empty on every call, whatever happens after.
  aCacheInfos.clear();
  return sbcGuarded(true, [&] { return stcGetDeletedRecords(aFromLSN, aCacheInfos, aMaxCount, aCurrentLSN); });
}

// ---- Auto-increment ----------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcAutoIncGet(std::uint32_t& aValue) {
  TnxBaseAutoIncEngine* engine = stcTable->AutoIncEngine();
  // A table without an auto-increment engine reads as 0 with success.
  aValue = engine ? engine->ReadAutoIncValue(GetActiveTrans()) : 0;
  return 0;
}

void TnxServerTableCursor::sbcAutoIncSetDirect(std::uint32_t aValue) {
  // Sets the value directly, with no transaction state check, no lock and no transaction of its
  // own.
  if (TnxBaseAutoIncEngine* engine = stcTable->AutoIncEngine()) engine->SetAutoIncValue(GetActiveTrans(), aValue);
}

TnxResult TnxServerTableCursor::sbcAutoIncSet(std::uint32_t aValue) {
  TnxResult result = sbcCheckTransactionState();
  if (result != 0) return result;
  TnxTableLockContainer* locks = stcTable->Locks();
  TnxLockResult lock = lrGrantedExisting;
  // Cursors that are not exclusive serialise through a record lock on stcSelfRefNr. An exclusive
  // cursor starts with lrGrantedExisting, so it takes no lock and releases none.
  if (stcShareMode != smExclusive) {
    lock = locks->GetRecordLock(GetActiveTrans(), LockCursor(), stcSelfRefNr, false, sbcLockFailureReason);
    if (lock >= lrConflictUnknown) return sbcLockFailureError(nxErrFileLocked);
  }
  // Nesting is refused, and security is overridden for result sets and unnamed cursors.
  result = sbcTransactionStart(false, false, false, true, false, IsResultSet || IsUnnamed);
  if (result == 0) {
    try {
      result = sbcBeginContentLock(true, false, false);
      if (result == 0) {
        if (TnxBaseAutoIncEngine* engine = stcTable->AutoIncEngine()) {
          engine->SetAutoIncValue(GetActiveTrans(), aValue);
          result = sbcTransactionCommit();
        } else {
          result = EnxBaseException::nxSetMessage(
              nxErrNotSupported, u"AutoIncSet is only supported for tables with autoinc engines");
        }
      }
    } catch (const std::exception&) {
      result = asoConvertException(std::current_exception());
    }
    // Rolls back on any failure after the start, including a failed commit.
    if (result != 0) sbcTransactionRollback();
  }
  // Only a lock newly granted in this call is released; a lock the cursor already held is kept.
  if (lock == lrGrantedNew) locks->ReleaseRecordLock(LockCursor(), stcSelfRefNr, nullptr);
  return result;
}

// ---- Content lock and transactions -------------------------------------------------------

TnxBaseTransaction* TnxServerTableCursor::GetActiveTrans() {
  // Null when the cursor has no transaction context.
  auto* context = static_cast<TnxServerTransContext*>(sbcTransContextObject);
  return context ? context->Transaction() : nullptr;
}

TnxResult TnxServerTableCursor::sbcTransactionStart(bool aFailSafe, bool aSnapShot, bool aOverrideForceFailsafe,
                                                    bool aNoMoreNested, bool aForceNested, bool aOverrideSecurity) {
  auto* context = static_cast<TnxServerTransContext*>(sbcTransContextObject);
  return context->stcTransactionStart(aFailSafe, aSnapShot, aOverrideForceFailsafe, aNoMoreNested, aForceNested,
                                      aOverrideSecurity);
}

TnxResult TnxServerTableCursor::sbcTransactionCommit() {
  return static_cast<TnxServerTransContext*>(sbcTransContextObject)->stcTransactionCommit();
}

TnxResult TnxServerTableCursor::sbcTransactionRollback() {
  return static_cast<TnxServerTransContext*>(sbcTransContextObject)->stcTransactionRollback();
}

TnxTransactionStates TnxServerTableCursor::sbcActiveTransStates() {
  TnxBaseTransaction* trans = GetActiveTrans();
  return trans ? trans->State() : TnxTransactionStates{};
}

void TnxServerTableCursor::sbcMarkActiveTransForBlobRead() {
  if (TnxBaseTransaction* trans = GetActiveTrans()) trans->btState.include(tsForBlobRead);
}

TnxResult TnxServerTableCursor::sbcCheckTransactionState() {
  TnxBaseTransaction* trans = GetActiveTrans();
  if (!trans) return 0;
  if (trans->btState.contains(tsSnapshot)) {
    // Only a pure temporary file may change under a snapshot.
    TnxBaseFile* file = stcTable->Root()->MainFile();
    TnxFileAttributes attributes = file ? file->Attributes() : TnxFileAttributes{};
    attributes.exclude(nxfaTransWriteThrough);
    attributes.exclude(nxfaReplicationLog);
    if (!(attributes == TnxFileAttributes{nxfaTemporary})) return nxErrTableReadOnly;
  }
  return trans->CheckState();
}

TnxResult TnxServerTableCursor::sbcBeginContentLock(bool aExclusive, bool aConditional, bool aInternal) {
  try {
    // The read-only check applies only to exclusive locks requested from outside the engine.
    if (sbcIsReadOnly && aExclusive && !aInternal) return sbcReadOnlyError();
    auto* trans = static_cast<TnxServerTransaction*>(GetActiveTrans());
    if (!stcTransLink && !trans) {
      // With neither a link nor a transaction, an exclusive request fails, a non-exclusive share
      // mode takes one portal read counted in stcPortalReads, and an exclusive share mode takes
      // nothing.
      if (aExclusive) return nxErrNoTransaction;
      if (stcShareMode != smExclusive) {
        stcTable->Root()->ContentPortal()->BeginRead();
        ++stcPortalReads;
      }
      return 0;
    }
    const TnxResult result =
        sbcBeginTransContentLock(trans, stcTable->Root(), aExclusive, aConditional, sbcLockFailureReason);
    // A refused link carries its reason; 10254 within the session.
    return result == nxErrLockTimeout ? sbcLockFailureError(result) : result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

void TnxServerTableCursor::sbcEndContentLock() {
  // Ends a read only under the same conditions in which sbcBeginContentLock took one; a count of
  // zero makes any extra call harmless.
  if (stcShareMode == smExclusive || stcTransLink || GetActiveTrans() || stcPortalReads == 0) return;
  --stcPortalReads;
  stcTable->Root()->ContentPortal()->EndRead();
}
