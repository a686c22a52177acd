/*
 * An in-memory fake of the server engine's objects for tests. A store holds folders keyed by
 * upper-cased path, and each folder holds tables keyed by upper-cased name; a table holds rows
 * (ref number, record bytes, deleted flag), blobs by number, named streams and counters. Sessions
 * resolve an alias or path to a folder and open databases on it, databases open cursors over
 * tables, and statements map canned query text to a cursor on a named table. Each cursor keeps
 * order_, a list of row indexes in its index and range order, and most changes rebuild that list;
 * a table with storage reloads its rows from there on each rebuild. Counters record calls, and
 * fail* fields let tests inject errors.
 */
#include "nxFakeServerEngine.h"

#include <algorithm>
#include <cstring>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxsdFilterEngineHub.h"
#include "nxsdKeyEngineBase.h"

PL_CLASS_INFO_IMPL(TnxFakeTransContext, TnxAbstractTransContext, "TnxFakeTransContext", nullptr)
PL_CLASS_INFO_IMPL(TnxFakeTask, TnxAbstractTaskInfo, "TnxFakeTask", nullptr)
PL_CLASS_INFO_IMPL(TnxFakeDatabase, TnxSqlAbstractDatabase, "TnxFakeDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxFakeCursor, TnxServerBaseCursor, "TnxFakeCursor", nullptr)
PL_CLASS_INFO_IMPL(TnxFakeStatement, TnxAbstractStatement, "TnxFakeStatement", nullptr)

nxString upperName(const nxString& aName) {
  // Only ASCII a to z are folded, so every lookup through this is case-insensitive for ASCII
  // alone: "Abc" and "ABC" share a key, while other letters keep their case.
  nxString result = aName;
  for (auto& c : result)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return result;
}

namespace {

std::vector<std::uint8_t> readAll(TStream& aStream) {
  // Reads from the stream's current position to its end; a position past the end clamps the count
  // to zero and yields an empty vector.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(aStream.Size() - aStream.Position(), 0)));
  if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return bytes;
}

void putU32(TStream* aStream, std::uint32_t aValue) {
  // A null stream is ignored; the value is written as 4 bytes in host byte order.
  if (aStream) aStream->WriteBuffer(&aValue, 4);
}

}  // namespace

// ---- Tables and folders --------------------------------------------------------------

TnxBlobNr TnxFakeTable::RenumberBlob(TnxBlobNr aOld) {
  // The content moves to a fresh number and renumbered records old to new. Later reads or length
  // queries of the old number then answer nxErrBlobModified along with the new number. An old
  // number that has no blob gives an empty blob under the new one.
  const TnxBlobNr fresh = nextBlobNr++;
  blobs[fresh] = blobs[aOld];
  blobs.erase(aOld);
  renumbered[aOld] = fresh;
  return fresh;
}

TnxFakeTable::Row* TnxFakeTable::FindRow(TnxRefNr aRefNr) {
  // A linear scan in which deleted rows are invisible; the first live row with the number wins.
  for (auto& row : rows)
    if (row.refNr == aRefNr && !row.deleted) return &row;
  return nullptr;
}

// Splits on ':', where ".." drops the previous part (at the root it is ignored) and "." is
// skipped. For example, "a:b:..:c" becomes "a:c" and "..:x" becomes "x".
nxString resolveTablePath(const nxString& aName) {
  std::vector<nxString> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = aName.find(u':', start);
    const nxString part = aName.substr(start, at == nxString::npos ? nxString::npos : at - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != u".") {
      parts.push_back(part);
    }
    if (at == nxString::npos) break;
    start = at + 1;
  }
  nxString result;
  for (const nxString& part : parts) result += (result.empty() ? u"" : u":") + part;
  return result;
}

TnxFakeTable* TnxFakeFolder::Find(const nxString& aName) {
  // Case-insensitive because both storing and lookup go through upperName.
  auto it = tables.find(upperName(aName));
  return it == tables.end() ? nullptr : it->second.get();
}

// ---- Store -----------------------------------------------------------------------------

TnxFakeFolder& TnxFakeStore::AddFolder(const nxString& aPath) {
  auto& folder = folders_[upperName(aPath)];
  // Creates the folder on first use; later calls return the same folder untouched.
  if (!folder) folder = std::make_unique<TnxFakeFolder>();
  return *folder;
}

TnxFakeFolder* TnxFakeStore::FindFolder(const nxString& aPath) {
  auto it = folders_.find(upperName(aPath));
  return it == folders_.end() ? nullptr : it->second.get();
}

TnxFakeTable& TnxFakeStore::AddTable(const nxString& aPath, const nxString& aName, TnxDataDictionary& aDictionary) {
  auto& table = AddFolder(aPath).tables[upperName(aName)];
  // Any table of the same name is replaced by a fresh one, so its rows, blobs and streams are
  // lost. The new table gets its own dictionary object, filled by Assign from aDictionary.
  table = std::make_unique<TnxFakeTable>();
  table->name = aName;
  table->dictionary.reset(platform::create<TnxDataDictionary>());
  table->dictionary->Assign(&aDictionary);
  return *table;
}

// ---- Transaction context ------------------------------------------------------------

TnxFakeTransContext::TnxFakeTransContext(TnxFakeSession* aSession, std::uint32_t aTimeout)
    : TnxAbstractTransContext(aSession, aTimeout) {
  // Paired with the destructor's transContextsFreed, so a test can check that every created
  // context was freed.
  ++counters().transContextsCreated;
}

TnxFakeTransContext::~TnxFakeTransContext() { ++counters().transContextsFreed; }

// Reaches the store through the session's engine; the cast relies on that engine being a
// TnxFakeServerEngine.
TnxFakeCounters& TnxFakeTransContext::counters() { return static_cast<TnxFakeServerEngine*>(Session()->ServerEngine())->feStore.counters; }

TnxResult TnxFakeTransContext::TransactionStart(bool, bool aSnapShot) {
  // Nested starts only raise level; each commit or rollback then lowers it by one.
  ++level;
  ++counters().transactionStarts;
  if (aSnapShot) ++counters().snapshotStarts;
  return 0;
}

TnxResult TnxFakeTransContext::TransactionStartWith(bool aFailSafe, bool aSnapShot, std::span<TnxAbstractCursor* const>) {
  return TransactionStart(aFailSafe, aSnapShot);
}

TnxResult TnxFakeTransContext::TransactionCommit() {
  // A commit with no open transaction fails and changes no counter.
  if (level == 0) return nxErrNoTransaction;
  --level;
  ++counters().commits;
  return 0;
}

TnxResult TnxFakeTransContext::TransactionRollback() {
  // An injected rollback failure is returned once and cleared by the exchange; level stays where
  // it was, so the next rollback proceeds normally.
  if (const TnxResult fail = std::exchange(failNextRollback, 0)) return fail;
  if (level == 0) return nxErrNoTransaction;
  --level;
  ++counters().rollbacks;
  return 0;
}

TnxResult TnxFakeTransContext::TransactionGetLevel(std::int32_t& aTransLevel) {
  aTransLevel = level;
  return 0;
}

TnxResult TnxFakeTransContext::TransactionGetInfo(TnxTransactionInfo& aTransInfo, bool) {
  aTransInfo.tiLevel = level;
  return 0;
}

void TnxFakeTransContext::atcForceRollback() {
  // Each open level counts as one forced rollback; for example, level 3 adds 3 and drops to 0.
  counters().forcedRollbacks += level;
  level = 0;
}

// ---- Session ----------------------------------------------------------------------------

TnxResult TnxFakeSession::AliasGetList(std::vector<TnxOwned<TnxAliasDescriptor>>& aList) {
  // Appends to aList without clearing it first.
  for (const auto& [alias, path] : Store().aliases)
    aList.emplace_back(platform::create<TnxAliasDescriptor>(alias, path));
  return 0;
}

TnxResult TnxFakeSession::AliasGetPath(const nxString& aAlias, nxString& aPath) {
  auto it = Store().aliases.find(upperName(aAlias));
  if (it == Store().aliases.end()) return nxErrUnknownDatabase;
  aPath = it->second;
  return 0;
}

// "Name" resolves a registered alias and "Path" uses aAlias as the folder path; both words compare
// case-insensitively in ASCII. The folder must already exist in the store and is never created
// here, and aDatabase stays null on every failure.
TnxResult TnxFakeSession::DatabaseOpen(TnxAbstractDatabase*& aDatabase, const nxString& aAliasType,
                                    const nxString& aAlias, TnxAbstractTransContext* aTransContext, TnxOpenMode,
                                    TnxShareMode, TnxWord32 aTimeout) {
  aDatabase = nullptr;
  nxString path;
  if (platform::sameTextAscii(aAliasType, u"Name")) {
    const TnxResult checked = nxCheckAliasName(aAlias, true);
    if (checked != 0) return checked;
    auto it = Store().aliases.find(upperName(aAlias));
    if (it == Store().aliases.end())
      return EnxBaseException::nxSetMessage(nxErrUnknownDatabase, u"Unknown alias: %s", {aAlias});
    path = it->second;
  } else if (platform::sameTextAscii(aAliasType, u"Path")) {
    path = aAlias;
  } else {
    return EnxBaseException::nxSetMessage(nxErrNotSupported, u"AliasType '%s' not supported", {aAliasType});
  }
  TnxFakeFolder* folder = Store().FindFolder(path);
  if (!folder) return nxErrAliasDirNotFound;
  try {
    aDatabase = platform::create<TnxFakeDatabase>(this, aTransContext, aTimeout, path, folder);
    return 0;
  } catch (...) {
    // A throwing constructor becomes an error code instead of escaping to the caller.
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxFakeSession::TransContextCreate(TnxAbstractTransContext*& aTransContext, TnxWord32 aTimeout) {
  aTransContext = nullptr;
  // An injected failure that is not cleared here, so every later call fails the same way until the
  // test resets it.
  if (Store().failTransContextCreate != 0) return Store().failTransContextCreate;
  try {
    aTransContext = platform::create<TnxFakeTransContext>(this, aTimeout);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// ---- Task ---------------------------------------------------------------------------------

TnxFakeTask::TnxFakeTask(TnxFakeSession* aSession) : TnxAbstractTaskInfo(aSession) {}

TnxFakeTask::~TnxFakeTask() {
  // Counted only while the task still has a session to reach the store through.
  if (TnxAbstractSession* session = Session()) ++static_cast<TnxFakeServerEngine*>(session->ServerEngine())->feStore.counters.tasksFreed;
}

TnxResult TnxFakeTask::GetStatus(bool& aCompleted, TnxTaskStatus& aStatus) {
  // Reports never completed, with a default status, so callers keep polling or cancel.
  aCompleted = false;
  aStatus = TnxTaskStatus{};
  return 0;
}

TnxResult TnxFakeTask::Cancel() {
  // onCancel lets a test act at the moment of cancellation, for example to free or signal
  // something.
  ++cancels;
  if (onCancel) onCancel();
  return 0;
}

// ---- Database ----------------------------------------------------------------------------

TnxFakeDatabase::TnxFakeDatabase(TnxFakeSession* aSession, TnxAbstractTransContext* aTransContext, std::uint32_t aTimeout,
                           const nxString& aPath, TnxFakeFolder* aFolder)
    : TnxSqlAbstractDatabase(aSession, aTransContext, aTimeout), path_(aPath), folder_(aFolder) {}

TnxFakeDatabase::~TnxFakeDatabase() {
  // Counted only if a session is still attached; Store() goes through it.
  if (Session()) ++Store().counters.databasesFreed;
}

TnxFakeServerEngine* TnxFakeDatabase::Engine() const { return static_cast<TnxFakeServerEngine*>(Session()->ServerEngine()); }

TnxFakeStore& TnxFakeDatabase::Store() const { return Engine()->feStore; }

TnxResult TnxFakeDatabase::TableBuild(bool aOverWrite, const nxString& aTableName, const nxString&,
                                   TnxDataDictionary* aDictionary, TnxTableScope, bool aAllowSystem) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    const TnxResult checked = nxCheckTableName(aTableName, true, aAllowSystem);
    if (checked != 0) return checked;
    // With aOverWrite, an existing table is replaced by AddTable and its rows are lost. path_
    // reaches the same folder as folder_, since both come from the path given at open and key on
    // its upper-cased form.
    if (folder_->Find(aTableName) && !aOverWrite) return nxErrTableExists;
    Store().AddTable(path_, aTableName, *aDictionary);
    return 0;
  });
}

// Each unsupported maintenance call clears its task out-parameter before failing, so callers never
// see a stale pointer.
TnxResult TnxFakeDatabase::TablePack(const nxString&, const nxString&, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"TablePack");
}
TnxResult TnxFakeDatabase::TableBackup(const nxString&, const nxString&, TnxAbstractDatabase*,
                                    TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"TableBackup");
}
TnxResult TnxFakeDatabase::TableRebuildIndex(const nxString&, const nxString&, const nxString&, std::int32_t,
                                          TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"TableRebuildIndex");
}
TnxResult TnxFakeDatabase::TableRestructure(const nxString&, const nxString&, TnxDataDictionary*,
                                         TnxBaseTableMapperDescriptor*, bool, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"TableRestructure");
}
TnxResult TnxFakeDatabase::TableAddField(const nxString&, const nxString&, TnxFieldDescriptor*) {
  return NotSupported(u"TableAddField");
}
TnxResult TnxFakeDatabase::TableAddIndex(const nxString&, const nxString&, TnxIndexDescriptor*, bool) {
  return NotSupported(u"TableAddIndex");
}
TnxResult TnxFakeDatabase::TableDropIndex(const nxString&, const nxString&, const nxString&, std::int32_t) {
  return NotSupported(u"TableDropIndex");
}
TnxResult TnxFakeDatabase::TableRename(const nxString&, const nxString&, const nxString&) {
  return NotSupported(u"TableRename");
}
TnxResult TnxFakeDatabase::TableRecover(const nxString&, const nxString&, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"TableRecover");
}
TnxResult TnxFakeDatabase::TableVerifyChecksum(const nxString&, const nxString&, bool, bool,
                                            TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"TableVerifyChecksum");
}
TnxResult TnxFakeDatabase::TableDelete(const nxString& aTableName, const nxString&) {
  // erase returns the number of entries removed, so 0 means the table was not there.
  return folder_->tables.erase(upperName(aTableName)) ? 0 : nxErrNoSuchTable;
}
TnxResult TnxFakeDatabase::TableEmpty(const nxString& aTableName, const nxString&) {
  TnxFakeTable* table = folder_->Find(aTableName);
  if (!table) return nxErrNoSuchTable;
  // Clears rows and blobs only; the dictionary, autoInc, nextRefNr and streams remain, so ref
  // numbers go on from where they were.
  table->rows.clear();
  table->blobs.clear();
  return 0;
}
TnxResult TnxFakeDatabase::TableChangePassword(const nxString&, const nxString&, const nxString&) {
  return NotSupported(u"TableChangePassword");
}

TnxResult TnxFakeDatabase::TableExists(const nxString& aTableName, const nxString&, bool& aExists, bool aAllowSystem) {
  aExists = false;
  // The name is validated before lookup; aExists stays false on any failure.
  const TnxResult checked = nxCheckTableName(aTableName, true, aAllowSystem);
  if (checked != 0) return checked;
  aExists = folder_->Find(aTableName) != nullptr;
  return 0;
}

TnxResult TnxFakeDatabase::TableGetDictionary(const nxString& aTableName, const nxString&,
                                           TnxDataDictionary* aDictionary) {
  TnxFakeTable* table = folder_->Find(aTableName);
  if (!table) return nxErrNoSuchTable;
  aDictionary->Assign(table->dictionary.get());
  return 0;
}

TnxResult TnxFakeDatabase::TableGetList(platform::TStringList& aList) {
  // Names come out in their creation case but in the order of the upper-cased keys.
  for (auto& [key, table] : folder_->tables) aList.add(table->name);
  return 0;
}

TnxResult TnxFakeDatabase::TableAutoIncGet(const nxString& aTableName, const nxString&, std::uint32_t& aValue) {
  TnxFakeTable* table = folder_->Find(aTableName);
  if (!table) return nxErrNoSuchTable;
  aValue = table->autoInc;
  return 0;
}

TnxResult TnxFakeDatabase::GetChangedTables(platform::TStringList&) { return 0; }

TnxSqlAbstractCursor* TnxFakeDatabase::sadCreateResultSet(TnxDataDictionary* aDictionary, std::uint32_t aTimeout) {
  // Each result set gets a table named from a per-folder counter ("~ResultSet1", "~ResultSet2",
  // ...) in the database's folder. If the cursor cannot be built, the table is removed and the
  // exception rethrown. Otherwise the folder is handed to the cursor so the table goes away with
  // it, as the destructor's dropFrom_ branch does.
  const nxString name = u"~ResultSet" + platform::fromUtf8(std::to_string(++folder_->resultSetsMade));
  auto& slot = folder_->tables[upperName(name)];
  slot = std::make_unique<TnxFakeTable>();
  slot->name = name;
  slot->dictionary.reset(platform::create<TnxDataDictionary>());
  slot->dictionary->Assign(aDictionary);
  TnxFakeCursor* cursor = nullptr;
  try {
    // Index -1 means no index: rows stay in insertion order.
    cursor = platform::create<TnxFakeCursor>(this, slot.get(), aTimeout, -1);
  } catch (...) {
    folder_->tables.erase(upperName(name));
    throw;
  }
  cursor->DropTableWithCursor(folder_);
  return cursor;
}

TnxResult TnxFakeDatabase::CursorOpen(TnxAbstractCursor*& aCursor, const nxString& aTableName, const nxString& aPassword,
                                   TnxOpenMode, TnxShareMode, std::uint32_t aTimeout, const nxString& aIndexName,
                                   std::int32_t aIndexID, bool aAllowSystem, TnxCursorOpenOptions, std::uint32_t,
                                   const platform::TStringList* aMarkedBlobs) {
  aCursor = nullptr;
  return nxGuardedCall(*this, [&]() -> TnxResult {
    // Nested tables are reached as root:child; "." and ".." parts step
    // within that path.
    const TnxResult checked = nxCheckTableNameWithChild(aTableName, true, aAllowSystem);
    if (checked != 0) return checked;
    // Table names may be nested as root:child, with "." and ".." resolved first, so "a:b:..:c"
    // opens the table stored as "a:c".
    TnxFakeTable* table = folder_->Find(resolveTablePath(aTableName));
    if (!table) return nxErrNoSuchTable;
    std::int32_t index = aIndexID;
    // An index name overrides aIndexID, and an unknown name fails instead of falling back to the
    // id.
    if (!aIndexName.empty()) {
      index = table->dictionary->GetIndexFromName(aIndexName);
      if (index < 0) return nxErrObjectNotFound;
    }
    TnxOwned<TnxFakeCursor> cursor(platform::create<TnxFakeCursor>(this, table, aTimeout, index));
    // Marked blob fields become a bitset of 32-bit words indexed by blob index; for example, blob
    // index 37 sets bit 5 of word 1. A name that is not a blob field fails the open, and TnxOwned
    // then frees the half-made cursor; release happens only on success.
    if (aMarkedBlobs && aMarkedBlobs->count() > 0) {
      TnxMarkedBlobsByBlobIdx marked;
      TnxFieldsDescriptor* fields = table->dictionary->FieldsDescriptor();
      for (int i = 0; i < aMarkedBlobs->count(); ++i) {
        const std::int32_t field = fields->GetFieldFromName(aMarkedBlobs->strings(i));
        if (field < 0 || fields->Fields(field)->fdBlobIndex < 0) return nxErrNotABlob;
        const std::int32_t blobIndex = fields->Fields(field)->fdBlobIndex;
        if (marked.size() <= static_cast<std::size_t>(blobIndex / 32)) marked.resize(blobIndex / 32 + 1);
        marked[blobIndex / 32] |= 1u << (blobIndex % 32);
      }
      const TnxResult result = cursor->BlobsSetMarked(marked);
      if (result != 0) return result;
    }
    cursor->SetPassword(aPassword);
    aCursor = cursor.release();
    return 0;
  });
}

TnxResult TnxFakeDatabase::StatementAlloc(TnxAbstractStatement*& aStatement, std::uint32_t aTimeout) {
  aStatement = nullptr;
  try {
    aStatement = platform::create<TnxFakeStatement>(this, aTimeout);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// aPhase records the last step entered, so on failure the caller can tell which step failed; it
// reaches sedFree only if every step succeeded. GetParams runs only when a stream for it is given.
// The statement is freed on every path after a successful alloc, while a cursor produced by Exec
// stays with the caller.
TnxResult TnxFakeDatabase::StatementExecDirect(std::uint32_t aTimeout, TnxStatementType aStatementType,
                                            const nxString& aQueryText, TStream* aPrepareStream,
                                            TnxSqlParamList& aParams, TStream* aSetParamsStream,
                                            TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aExecStream,
                                            TStream* aGetParamsStream, TnxStatementExecDirectPhase& aPhase) {
  aCursor = nullptr;
  aPhase = sedAlloc;
  TnxAbstractStatement* statement = nullptr;
  TnxResult result = StatementAlloc(statement, aTimeout);
  if (result != 0) return result;
  statement->SetExecDirect(true);
  aPhase = sedPrepare;
  result = statement->Prepare(aStatementType, aQueryText, aPrepareStream);
  if (result == 0) {
    aPhase = sedSetParams;
    result = statement->SetParams(aParams, aSetParamsStream);
  }
  if (result == 0) {
    aPhase = sedExec;
    result = statement->Exec(aCursor, aOpenMode, aExecStream);
  }
  if (result == 0 && aGetParamsStream) {
    aPhase = sedGetParams;
    result = statement->GetParams(aParams, aGetParamsStream);
  }
  if (result == 0) aPhase = sedFree;
  TnxAbstractServerObject::Free(statement);
  return result;
}

TnxResult TnxFakeDatabase::GetFreespace(std::int64_t& aFreeSpace) {
  // A fixed 2^30 bytes (1 GiB) whatever the folder holds.
  aFreeSpace = 1 << 30;
  return 0;
}

TnxResult TnxFakeDatabase::GetPath(nxString& aPath) {
  aPath = path_;
  return 0;
}

TnxResult TnxFakeDatabase::GetAlias(nxString& aAlias) {
  aAlias.clear();
  return 0;
}

TnxResult TnxFakeDatabase::sdTableRebuildIndex(const nxString&, const nxString&, const nxString&, std::int32_t,
                                            TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"sdTableRebuildIndex");
}

TnxResult TnxFakeDatabase::sdTableRestructure(const nxString&, const nxString&, TnxDataDictionary*,
                                           TnxBaseTableMapperDescriptor*, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"sdTableRestructure");
}

TnxIteratorResult TnxFakeDatabase::sdIterateDictionaries(const TnxDictionaryIterator& aIterator, bool, bool,
                                                      void* aCookie) {
  // Stops at the first dictionary for which the iterator answers irStop, and reports that stop to
  // the caller.
  for (auto& [key, table] : folder_->tables)
    if (aIterator(table->dictionary.get(), table->name, aCookie) == irStop) return irStop;
  return irContinue;
}

// ---- Cursor --------------------------------------------------------------------------------

TnxFakeCursor::TnxFakeCursor(TnxFakeDatabase* aDatabase, TnxFakeTable* aTable, std::uint32_t aTimeout, std::int32_t aIndexID)
    : TnxServerBaseCursor(aDatabase, aTimeout), table_(aTable) {
  // The cursor is marked cacheable only when the record has both a RefNr and a ModifyLSN special
  // field.
  acInitFieldsInfo();
  if (acSFI && acSFI->sfiOffsets[sftRefNr] >= 0 && acSFI->sfiOffsets[sftModifyLSN] >= 0)
    acStates.include(acsIsCacheable);
  // A failed switch throws, so a cursor on a bad index id is never handed out.
  if (aIndexID >= 0) {
    const TnxResult result = SwitchToIndex(nxString(), aIndexID, porFalse);
    if (result != 0) throw EnxBaseException(result);
  }
  // Builds the first order_ even with no index; the cursor starts before the first row.
  RebuildOrder();
}

TnxFakeCursor::~TnxFakeCursor() {
  // Each engine pointer is nulled before it is freed, so nothing reachable from the cursor points
  // at a freed engine.
  platform::TObject::free(std::exchange(filter_, nullptr));
  platform::TObject::free(std::exchange(keyFilter_, nullptr));
  platform::TObject::free(std::exchange(keyEngine_, nullptr));
  platform::TObject::free(std::exchange(defaultHandler_, nullptr));
  // Only result-set cursors have dropFrom_; their temporary table leaves the folder with them.
  if (dropFrom_) dropFrom_->tables.erase(upperName(table_->name));
}

TnxIntfPtr<InxFieldsSource> TnxFakeCursor::Source() {
  // The cast goes through InxFieldsAccess to pick that path to the InxFieldsSource base.
  return TnxIntfPtr<InxFieldsSource>(static_cast<InxFieldsSource*>(static_cast<InxFieldsAccess*>(this)));
}

// Recomputes order_ from scratch: first which rows are live, then key order and range when an
// index is set, and finally pos_ from currentRef_. Every positioning and change call relies on
// this.
void TnxFakeCursor::RebuildOrder() {
  order_.clear();
  bool indexOrdered = false;
  if (table_->storage) {
    // Read everything back from the table file, in the order of the index
    // the cursor is on.
    std::vector<bool> seen(table_->rows.size(), false);
    const nxString index =
        indexID_ >= 0 ? table_->dictionary->IndicesDescriptor()->Indices(indexID_)->Name() : nxString();
    // Each stored record is matched to an existing row by ref number, or appended if new, and its
    // bytes are refreshed. Rows the scan never reports are marked deleted afterwards. Scan's
    // result says whether its callbacks already came in index order.
    indexOrdered = table_->storage->Scan(index, [&](TnxRefNr aRefNr, const std::uint8_t* aData) {
      std::size_t at = 0;
      while (at < table_->rows.size() && table_->rows[at].refNr != aRefNr) ++at;
      if (at == table_->rows.size()) {
        table_->rows.push_back({aRefNr, {}, false});
        seen.push_back(false);
      }
      TnxFakeTable::Row& row = table_->rows[at];
      // Copies exactly RecordLength bytes from the storage's buffer.
      row.data.assign(aData, aData + RecordLength());
      row.deleted = false;
      seen[at] = true;
      order_.push_back(at);
    });
    for (std::size_t i = 0; i < table_->rows.size(); ++i)
      if (!seen[i]) table_->rows[i].deleted = true;
  } else {
    // Without storage, order_ is every live row in insertion order.
    for (std::size_t i = 0; i < table_->rows.size(); ++i)
      if (!table_->rows[i].deleted) order_.push_back(i);
  }
  if (keyEngine_) {
    std::vector<std::vector<std::uint8_t>> keys(table_->rows.size());
    for (std::size_t i : order_) {
      // Keys are built only for rows in order_; other entries in keys stay empty and are never
      // compared.
      keys[i].assign(keyEngine_->KeyLength(), 0);
      keyEngine_->BuildKey(table_->rows[i].data.data(), keys[i].data(), table_->rows[i].refNr, true);
    }
    // The storage answers in index order where it keeps the index.
    if (!indexOrdered)
      std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
        return keyEngine_->CompareKey(keys[a].data(), keys[b].data()) < 0;
      });
    if (hasRange_)
      std::erase_if(order_, [&](std::size_t i) {
        const int low = keyEngine_->CompareKey(keys[i].data(), rangeLow_.data(), rangeFields1_, rangePartial1_);
        const int high = keyEngine_->CompareKey(keys[i].data(), rangeHigh_.data(), rangeFields2_, rangePartial2_);
        // Rows below the low key or above the high key are dropped, and a bound equal to the key
        // is dropped too unless that bound is inclusive. For example, with a low of 10 inclusive
        // and a high of 20 exclusive, a key of 10 stays and a key of 20 goes.
        return low < 0 || (low == 0 && !rangeIncl1_) || high > 0 || (high == 0 && !rangeIncl2_);
      });
  }
  // If the current record is no longer in order_, the cursor ends up before the first row.
  pos_ = -1;
  if (currentRef_ != 0)
    for (std::size_t i = 0; i < order_.size(); ++i)
      if (table_->rows[order_[i]].refNr == currentRef_) pos_ = static_cast<std::int64_t>(i);
}

// With no filter installed, every row passes.
bool TnxFakeCursor::Passes(const TnxFakeTable::Row& aRow) { return !filter_ || filter_->MatchesBuffer(aRow.data.data()); }

TnxFakeTable::Row* TnxFakeCursor::Current() {
  // Null both before the first and after the last row, and for a row deleted since order_ was
  // built.
  if (pos_ < 0 || pos_ >= static_cast<std::int64_t>(order_.size())) return nullptr;
  TnxFakeTable::Row& row = table_->rows[order_[static_cast<std::size_t>(pos_)]];
  return row.deleted ? nullptr : &row;
}

// Writes only the special fields the record defines. An insert stamps RefNr with nextRefNr before
// RecordInsert increments it, plus InsertLSN; every stamp then bumps lsn again for ModifyLSN. For
// example, with lsn at 4 an insert gets InsertLSN 5 and ModifyLSN 6.
void TnxFakeCursor::Stamp(std::vector<std::uint8_t>& aData, bool aInsert) {
  if (!acSFI) return;
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  auto put = [&](TnxSpecialFieldType aKind, std::int64_t aValue) {
    if (acSFI->sfiFields[aKind] < 0) return;
    fields->SetRecordField(acSFI->sfiFields[aKind], aData.data(), &aValue);
  };
  if (aInsert) {
    put(sftRefNr, table_->nextRefNr);
    put(sftInsertLSN, ++table_->lsn);
  }
  put(sftModifyLSN, ++table_->lsn);
}

TnxResult TnxFakeCursor::SetToBegin() {
  // Clearing currentRef_ keeps a later rebuild from moving the cursor back onto a record.
  pos_ = -1;
  currentRef_ = 0;
  return 0;
}

TnxResult TnxFakeCursor::SetToEnd() {
  pos_ = static_cast<std::int64_t>(order_.size());
  currentRef_ = 0;
  return 0;
}

// Only a cursor over the same table is accepted; this cursor takes over its current record and
// finds that record in its own order, or goes to the start if the record is outside its range.
TnxResult TnxFakeCursor::SetToCursor(TnxAbstractCursor* aCursor) {
  auto* other = platform::objectAs<TnxFakeCursor>(aCursor);
  if (!other || other->table_ != table_) return nxErrInvalidParam;
  currentRef_ = other->currentRef_;
  RebuildOrder();
  return 0;
}

// The filter is built only for this search and is not installed; the cursor's own filter is not
// applied. The search runs from the first or last entry, and when nothing matches the position
// stays as it was.
TnxResult TnxFakeCursor::SetToFilter(TnxBaseFilterDescriptor* aFilter, TnxBaseFilterDescriptor*, bool aForward) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    TnxOwned<TnxBaseFilterEngine> engine(TnxBaseFilterEngine::CreateFor(aFilter, Source()));
    engine->SetActive(true);
    const auto n = static_cast<std::int64_t>(order_.size());
    for (std::int64_t p = aForward ? 0 : n - 1; p >= 0 && p < n; p += aForward ? 1 : -1) {
      const auto& row = table_->rows[order_[static_cast<std::size_t>(p)]];
      if (!row.deleted && engine->MatchesBuffer(row.data.data())) {
        pos_ = p;
        currentRef_ = row.refNr;
        return 0;
      }
    }
    return nxErrRecordNotFound;
  });
}

TnxResult TnxFakeCursor::sbcGetBookmarkSize(std::int32_t& aSize) {
  // A bookmark is the raw bytes of the row's ref number.
  aSize = sizeof(TnxRefNr);
  return 0;
}

TnxResult TnxFakeCursor::GetBookmark(PnxBookmarkBuffer aBookmark, std::int32_t aSize) {
  if (aSize < static_cast<std::int32_t>(sizeof(TnxRefNr))) return nxErrInvalidParam;
  const TnxFakeTable::Row* row = Current();
  if (!row) return nxErrNoCurrentRecord;
  std::memcpy(aBookmark, &row->refNr, sizeof(TnxRefNr));
  return 0;
}

TnxResult TnxFakeCursor::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, std::int32_t,
                                       TnxCompareResult& aCompResult) {
  TnxRefNr a, b;
  std::memcpy(&a, aBookmark1, sizeof(a));
  std::memcpy(&b, aBookmark2, sizeof(b));
  // A ref number not in order_ maps to -1, so it compares less than any present one.
  auto place = [&](TnxRefNr aRef) {
    for (std::size_t i = 0; i < order_.size(); ++i)
      if (table_->rows[order_[i]].refNr == aRef) return static_cast<std::int64_t>(i);
    return std::int64_t{-1};
  };
  const std::int64_t pa = place(a), pb = place(b);
  aCompResult = pa < pb ? crLess : pa == pb ? crEqual : crGreater;
  return 0;
}

TnxResult TnxFakeCursor::SetToBookmark(const void* aBookmark, std::int32_t) {
  TnxRefNr ref;
  std::memcpy(&ref, aBookmark, sizeof(ref));
  // The bookmark must name a live row; the rebuild then finds its place in the current order.
  if (!table_->FindRow(ref)) return nxErrRecordNotFound;
  currentRef_ = ref;
  RebuildOrder();
  return 0;
}

TnxResult TnxFakeCursor::BookmarkAsVariant(const void* aBookmark, std::int32_t, platform::Variant& aVariant) {
  TnxRefNr ref;
  std::memcpy(&ref, aBookmark, sizeof(ref));
  aVariant = platform::Variant(static_cast<long long>(ref));
  return 0;
}

TnxResult TnxFakeCursor::RecNoGet(std::uint32_t& aRecNo, bool) {
  if (!Current()) return nxErrNoCurrentRecord;
  // 1-based position in order_, which counts rows that the filter would skip.
  aRecNo = static_cast<std::uint32_t>(pos_ + 1);
  return 0;
}

TnxResult TnxFakeCursor::RecNoSet(std::uint32_t aRecNo, bool) {
  // Positions by order_ index alone, with no filter check.
  if (aRecNo == 0 || aRecNo > order_.size()) return nxErrRecordNotFound;
  pos_ = static_cast<std::int64_t>(aRecNo) - 1;
  currentRef_ = table_->rows[order_[static_cast<std::size_t>(pos_)]].refNr;
  return 0;
}

TnxResult TnxFakeCursor::RecordGet(TnxLockType, PnxRecordBuffer aData) {
  const TnxFakeTable::Row* row = Current();
  if (!row) return nxErrNoCurrentRecord;
  if (aData) std::memcpy(aData, row->data.data(), row->data.size());
  return 0;
}

TnxResult TnxFakeCursor::RecordGetNext(TnxLockType, PnxRecordBuffer aData) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    const auto n = static_cast<std::int64_t>(order_.size());
    // Starts after the current position and skips deleted and filtered rows. Running off the end
    // leaves the cursor after the last row with no current record.
    for (std::int64_t p = pos_ + 1; p < n; ++p) {
      const auto& row = table_->rows[order_[static_cast<std::size_t>(p)]];
      if (row.deleted || !Passes(row)) continue;
      pos_ = p;
      currentRef_ = row.refNr;
      if (aData) std::memcpy(aData, row.data.data(), row.data.size());
      return 0;
    }
    pos_ = n;
    currentRef_ = 0;
    return nxErrEOF;
  });
}

TnxResult TnxFakeCursor::RecordGetPrior(TnxLockType, PnxRecordBuffer aData) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    // From after the end (pos_ == n) the search begins at n-1; from before the first row (-1) the
    // loop does not run and BOF is returned.
    for (std::int64_t p = std::min<std::int64_t>(pos_, static_cast<std::int64_t>(order_.size())) - 1; p >= 0; --p) {
      const auto& row = table_->rows[order_[static_cast<std::size_t>(p)]];
      if (row.deleted || !Passes(row)) continue;
      pos_ = p;
      currentRef_ = row.refNr;
      if (aData) std::memcpy(aData, row.data.data(), row.data.size());
      return 0;
    }
    pos_ = -1;
    currentRef_ = 0;
    return nxErrBOF;
  });
}

TnxResult TnxFakeCursor::RecordInsert(TnxLockType, PnxRecordBuffer aData, std::int64_t* aAutoInc) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    if (!aData) return nxErrInvalidParam;
    // Injected failure for result-set cursors only (those with dropFrom_).
    if (dropFrom_ && dropFrom_->failResultSetInsert != 0) return dropFrom_->failResultSetInsert;
    TnxFakeTable::Row row;
    row.data.assign(aData, aData + RecordLength());
    Stamp(row.data, true);
    // The ref number matches the one Stamp wrote, since both read nextRefNr before this increment;
    // a storage may then assign its own number.
    row.refNr = table_->nextRefNr++;
    if (table_->storage) row.refNr = table_->storage->Insert(row.data.data());
    // The caller's buffer receives the stamped record, including RefNr and LSNs.
    std::memcpy(aData, row.data.data(), row.data.size());
    // autoInc advances only when the caller asks for the value.
    if (aAutoInc) *aAutoInc = ++table_->autoInc;
    currentRef_ = row.refNr;
    // With storage the row is not kept here: the following RebuildOrder reads it back from the
    // storage.
    if (!table_->storage) table_->rows.push_back(std::move(row));
    // The fast path applies only when no storage, index or range could change where the new row
    // belongs; otherwise the rebuild places it and finds it through currentRef_.
    if (dropFrom_ && !table_->storage && !keyEngine_ && !hasRange_) {
      // A result set has no other cursor: in insertion order the new row
      // simply comes last.
      order_.push_back(table_->rows.size() - 1);
      pos_ = static_cast<std::int64_t>(order_.size()) - 1;
    } else {
      RebuildOrder();
    }
    return 0;
  });
}

TnxResult TnxFakeCursor::RecordModify(PnxRecordBuffer aData, bool, PnxRecordDiff) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    TnxFakeTable::Row* row = Current();
    if (!row) return nxErrNoCurrentRecord;
    if (!aData) return nxErrInvalidParam;
    // Only ModifyLSN is stamped, and the storage gets both the new and the old record bytes.
    std::vector<std::uint8_t> data(aData, aData + RecordLength());
    Stamp(data, false);
    if (table_->storage) table_->storage->Update(row->refNr, data.data(), row->data.data());
    row->data = std::move(data);
    // Rebuilt because a changed key or range can move or remove the row in the order.
    RebuildOrder();
    return 0;
  });
}

TnxResult TnxFakeCursor::RecordDelete(PnxRecordBuffer, TnxLSN) {
  TnxFakeTable::Row* row = Current();
  if (!row) return nxErrNoCurrentRecord;
  if (table_->storage) table_->storage->Delete(row->refNr, row->data.data());
  // Rows are flagged rather than erased, so the indexes held in every cursor's order_ stay valid.
  row->deleted = true;
  currentRef_ = 0;
  const std::int64_t keep = pos_;
  RebuildOrder();
  // One before the deleted slot, so the next RecordGetNext lands on the row that followed it. For
  // example, deleting at position 2 leaves pos_ at 1, and the next read returns what was at
  // position 3.
  pos_ = keep - 1;
  return 0;
}

TnxResult TnxFakeCursor::RecordIsLocked(TnxLockType, TnxLockPresent& aLockPresent) {
  // The fake keeps no locks, so every record and table reports unlocked.
  aLockPresent = lpNotAtAll;
  return 0;
}

TnxResult TnxFakeCursor::AutoIncGet(std::uint32_t& aValue, bool) {
  aValue = table_->autoInc;
  return 0;
}

TnxResult TnxFakeCursor::AutoIncSet(std::uint32_t aValue) {
  table_->autoInc = aValue;
  return 0;
}

// The first engine is stored directly, a second turns aVariable into a hub holding both, and later
// ones join that hub. aIds maps each new id to the individual engine, not the hub. Filters and key
// filters share one id counter starting at 1, and aID stays 0 on failure.
TnxResult TnxFakeCursor::AddFilterEngine(TnxBaseFilterDescriptor* aDescriptor, TnxBaseFilterEngine*& aVariable,
                                      std::map<std::uint32_t, TnxBaseFilterEngine*>& aIds, std::uint32_t& aID,
                                      bool aActivated) {
  aID = 0;
  return nxGuardedCall(*this, [&]() -> TnxResult {
    TnxOwned<TnxBaseFilterEngine> engine(TnxBaseFilterEngine::CreateFor(aDescriptor, Source()));
    if (aActivated) engine->ActivateFilter(nullptr);
    // Kept before release because the map must name the engine itself even after it is moved into
    // a hub.
    TnxBaseFilterEngine* added = engine.get();
    if (!aVariable)
      aVariable = engine.release();
    else if (auto* hub = platform::objectAs<TnxFilterEngineHub>(aVariable))
      hub->AddFilter(engine.release());
    else
      aVariable = TnxFilterEngineHub::Create(aVariable, engine.release());
    aID = ++nextFilterId_;
    aIds[aID] = added;
    return 0;
  });
}

TnxResult TnxFakeCursor::RemoveFilterEngine(std::uint32_t aID, TnxBaseFilterEngine*& aVariable,
                                         std::map<std::uint32_t, TnxBaseFilterEngine*>& aIds) {
  auto it = aIds.find(aID);
  if (it == aIds.end() || !aVariable) return nxErrInvalidFilterHandle;
  // aVariable is passed by reference so RemoveFilter can replace it; the id is forgotten only on
  // success.
  const TnxResult result = aVariable->RemoveFilter(it->second, aVariable);
  if (result == 0) aIds.erase(it);
  return result;
}

TnxResult TnxFakeCursor::FilterAddCustom(TnxBaseFilterDescriptor* aFilter, TnxFilterID& aFilterID, bool aActivated) {
  return AddFilterEngine(aFilter, filter_, filterIds_, aFilterID, aActivated);
}

TnxResult TnxFakeCursor::FilterReplaceCustom(TnxBaseFilterDescriptor* aFilter, TnxFilterID& aFilterID, bool aActivated,
                                          bool aIgnoreDropError) {
  // A replace is a remove and then an add, so the filter gets a new id written to aFilterID. With
  // aIgnoreDropError, an unknown old id still ends in an add.
  const TnxResult removed = RemoveFilterEngine(aFilterID, filter_, filterIds_);
  if (removed != 0 && !aIgnoreDropError) return removed;
  return FilterAddCustom(aFilter, aFilterID, aActivated);
}

TnxResult TnxFakeCursor::FilterActivate(TnxFilterID aFilterID) {
  auto it = filterIds_.find(aFilterID);
  if (it == filterIds_.end() || !filter_) return nxErrInvalidFilterHandle;
  return filter_->ActivateFilter(it->second);
}

TnxResult TnxFakeCursor::FilterDeactivate(TnxFilterID aFilterID) {
  auto it = filterIds_.find(aFilterID);
  if (it == filterIds_.end() || !filter_) return nxErrInvalidFilterHandle;
  return filter_->DeactivateFilter(it->second);
}

TnxResult TnxFakeCursor::FilterRemove(TnxFilterID aFilterID) { return RemoveFilterEngine(aFilterID, filter_, filterIds_); }

TnxResult TnxFakeCursor::KeyFilterAddCustom(TnxBaseFilterDescriptor* aKeyFilter, TnxKeyFilterID& aKeyFilterID) {
  // Key filters are always added in an activated state.
  return AddFilterEngine(aKeyFilter, keyFilter_, keyFilterIds_, aKeyFilterID, true);
}

TnxResult TnxFakeCursor::KeyFilterActivate(TnxKeyFilterID aKeyFilterID) {
  auto it = keyFilterIds_.find(aKeyFilterID);
  if (it == keyFilterIds_.end() || !keyFilter_) return nxErrInvalidFilterHandle;
  return keyFilter_->ActivateFilter(it->second);
}

TnxResult TnxFakeCursor::KeyFilterDeactivate(TnxKeyFilterID aKeyFilterID) {
  auto it = keyFilterIds_.find(aKeyFilterID);
  if (it == keyFilterIds_.end() || !keyFilter_) return nxErrInvalidFilterHandle;
  return keyFilter_->DeactivateFilter(it->second);
}

TnxResult TnxFakeCursor::KeyFilterRemove(TnxKeyFilterID aKeyFilterID) {
  return RemoveFilterEngine(aKeyFilterID, keyFilter_, keyFilterIds_);
}

TnxResult TnxFakeCursor::SwitchToIndex(const nxString& aIndexName, std::int32_t aIndexID, TnxPosnOnRec aPosnOnRec) {
  std::int32_t index = aIndexID;
  // A name overrides the id; -1 means no index, giving insertion order.
  if (!aIndexName.empty()) index = table_->dictionary->GetIndexFromName(aIndexName);
  TnxMainIndicesDescriptor* indices = table_->dictionary->IndicesDescriptor();
  // An index id out of range fails before any state changes.
  if (index >= 0 && (!indices || index >= indices->IndexCount())) return nxErrObjectNotFound;
  platform::TObject::free(std::exchange(keyEngine_, nullptr));
  // Any range belongs to the old key layout, so switching always drops it.
  hasRange_ = false;
  if (index >= 0) keyEngine_ = TnxBaseKeyEngine::CreateFor(indices->Indices(index)->KeyDescriptor());
  indexID_ = index;
  // porFalse forgets the current record; otherwise the rebuild keeps that record at its new place.
  if (aPosnOnRec == porFalse) currentRef_ = 0;
  RebuildOrder();
  return 0;
}

TnxResult TnxFakeCursor::GetIndexID(std::int32_t& aIndexID) {
  aIndexID = indexID_;
  return 0;
}

TnxResult TnxFakeCursor::SetToKey(TnxSearchKeyAction, std::int32_t, std::int32_t, bool, const void*) {
  return NotSupported(u"SetToKey");
}
TnxResult TnxFakeCursor::RecordGetForKey(std::int32_t, std::int32_t, bool, const void*, PnxRecordBuffer, bool, bool) {
  return NotSupported(u"RecordGetForKey");
}
TnxResult TnxFakeCursor::RecordGetForKeyBatch(std::int32_t, TnxRecordGetBatchExOptions, TnxBatchStreamAccess*&,
                                           const TnxDataSetKeyBufferArray&, bool, bool) {
  return NotSupported(u"RecordGetForKeyBatch");
}
// Needs an index. Each bound is either copied as KeyLength bytes or built from a record buffer,
// and a BuildKey result of 1 counts as success. A new range replaces the old one and leaves the
// cursor before its first row.
TnxResult TnxFakeCursor::RangeSet(std::int32_t aFieldCount1, std::int32_t aPartialLen1, bool aDirectKey1,
                                  const void* aKeyData1, bool aKeyIncl1, std::int32_t aFieldCount2,
                                  std::int32_t aPartialLen2, bool aDirectKey2, const void* aKeyData2,
                                  bool aKeyIncl2) {
  if (!keyEngine_) return nxErrNoSuchIndex;
  auto keyOf = [&](bool aDirect, const void* aData, std::vector<std::uint8_t>& aKey) -> TnxResult {
    aKey.assign(keyEngine_->KeyLength(), 0);
    if (aDirect) {
      std::memcpy(aKey.data(), aData, aKey.size());
      return 0;
    }
    const TnxResult built = keyEngine_->BuildKey(aData, aKey.data(), 0, true);
    return built == 1 ? 0 : built;
  };
  TnxResult result = keyOf(aDirectKey1, aKeyData1, rangeLow_);
  if (result == 0) result = keyOf(aDirectKey2, aKeyData2, rangeHigh_);
  if (result != 0) return result;
  rangeFields1_ = aFieldCount1;
  rangeFields2_ = aFieldCount2;
  rangePartial1_ = aPartialLen1;
  rangePartial2_ = aPartialLen2;
  rangeIncl1_ = aKeyIncl1;
  rangeIncl2_ = aKeyIncl2;
  hasRange_ = true;
  currentRef_ = 0;
  RebuildOrder();
  return 0;
}

TnxResult TnxFakeCursor::RangeReset() {
  // currentRef_ is kept, so the cursor stays on its record in the wider order.
  hasRange_ = false;
  RebuildOrder();
  return 0;
}

TnxResult TnxFakeCursor::CompareKeys(std::int32_t aFieldCount, std::int32_t aPartialLen, bool aDirectKey1,
                                     const void* aKeyData1, bool aDirectKey2, const void* aKeyData2,
                                     std::int32_t& aResult) {
  if (!keyEngine_) return nxErrNoSuchIndex;
  // The BuildKey results below are not checked; the zeroed key buffers are compared as they end
  // up.
  std::vector<std::uint8_t> key1(keyEngine_->KeyLength()), key2(keyEngine_->KeyLength());
  if (aDirectKey1) std::memcpy(key1.data(), aKeyData1, key1.size());
  else keyEngine_->BuildKey(aKeyData1, key1.data(), 0, true);
  if (aDirectKey2) std::memcpy(key2.data(), aKeyData2, key2.size());
  else keyEngine_->BuildKey(aKeyData2, key2.data(), 0, true);
  aResult = keyEngine_->CompareKey(key1.data(), key2.data(), aFieldCount, aPartialLen);
  return 0;
}

void TnxFakeCursor::RequestNestedTransactions() {
  // The base request runs only when feNestedTransactions is off; the count rises either way.
  if (!feNestedTransactions) TnxAbstractCursor::RequestNestedTransactions();
  ++feNestedRequests;
}

// Copies a blob of another fake cursor into this cursor's table under a fresh number; a negative
// aMaxLength means no limit, and a larger blob is cut to that length.
TnxResult TnxFakeCursor::sbcBlobCopyPrim(TnxServerBaseCursor* aSrcCursor, std::int32_t, TnxBlobNr aBlobNr,
                                         std::int32_t, TnxBlobNr& aDestBlobNr, std::int64_t aMaxLength) {
  ++table_->blobCalls;
  auto* source = platform::objectAs<TnxFakeCursor>(aSrcCursor);
  if (!source) return nxErrInvalidParam;
  const auto found = source->table_->blobs.find(aBlobNr);
  if (found == source->table_->blobs.end()) return nxErrInvalidBlobHandle;
  std::vector<std::uint8_t> copy = found->second;
  if (aMaxLength >= 0 && copy.size() > static_cast<std::uint64_t>(aMaxLength))
    copy.resize(static_cast<std::size_t>(aMaxLength));
  aDestBlobNr = table_->nextBlobNr++;
  table_->blobs[aDestBlobNr] = std::move(copy);
  return 0;
}

TnxDefaultValueHandler* TnxFakeCursor::sbcDefaultValueHandler() {
  if (feNoDefaultHandler) return nullptr;
  // The handler is made once; even a null result is not retried. feNoDefaultHandler forces null
  // without building one.
  if (!defaultHandlerMade_) {
    defaultHandler_ = TnxDefaultValueHandler::CreateFor(FieldsDescriptor(), aaServer, this);
    defaultHandlerMade_ = true;
  }
  return defaultHandler_;
}

// The stream starts with an 8-byte header (inner error, record count) that is filled in at the
// end. Each entry is a 4-byte length, the record, an optional bookmark and optional blob blocks.
// Reading stops at aMaxRecords (0 or less means no limit), when the stream reaches aCutoffSize, or
// on a read error such as nxErrEOF, which goes into the header while the call still returns 0.
TnxResult TnxFakeCursor::RecordGetBatch(std::int32_t aCutoffSize, TnxRecordGetBatchExOptions aOptions,
                                     TnxBatchStreamAccess*& aAccess, std::int32_t aMaxRecords, bool aForward) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    if (!aAccess) aAccess = CreateBatchStreamAccess(nullptr, aOptions);
    const TnxRecordGetBatchExOptions options = aAccess->Options();
    TnxMemoryStream& stream = *aAccess->Stream();
    stream.SetSize(0);
    stream.SetPosition(0);
    std::uint32_t header[2] = {0, 0};
    stream.WriteBuffer(header, 8);
    TnxFieldsDescriptor* fields = FieldsDescriptor();
    const std::uint32_t rl = RecordLength();
    std::int32_t bookmarkSize = 0;
    // A bookmark (sizeof TnxRefNr bytes) is added per record only when asked for.
    if (options.contains(gboBookmarks)) sbcGetBookmarkSize(bookmarkSize);
    std::vector<std::uint8_t> record(rl);
    std::uint32_t innerError = 0;
    std::int32_t count = 0;
    const TnxMarkedBlobsByBlobIdx& marked = aAccess->MarkedBlobs();
    // The size is checked before each record, so the last record written can carry the stream past
    // the cutoff.
    while ((aMaxRecords <= 0 || count < aMaxRecords) && stream.Size() < aCutoffSize) {
      const TnxResult result = aForward ? RecordGetNext(nxltNoLock, record.data()) : RecordGetPrior(nxltNoLock, record.data());
      if (result != 0) {
        innerError = static_cast<std::uint32_t>(result);
        break;
      }
      const std::int64_t entryStart = stream.Size();
      std::vector<std::uint8_t> blocks;
      if (options.contains(gboBlobs)) {
        for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
          TnxFieldDescriptor* field = fields->Fields(i);
          if (!nxFieldTypeIn(field->fdType, nxBlobFieldTypes) || fields->IsRecordFieldNull(i, record.data())) continue;
          if (options.contains(gboBlobsOnlyMarked)) {
            const std::int32_t k = field->fdBlobIndex;
            // With only-marked blobs, a field is sent when its blob index bit is set in the marked
            // words, using the same layout as CursorOpen.
            if (k < 0 || static_cast<std::size_t>(k / 32) >= marked.size() || !((marked[k / 32] >> (k % 32)) & 1u))
              continue;
          }
          TnxBlobNr blobNr;
          std::memcpy(&blobNr, record.data() + field->fdOffset, sizeof(blobNr));
          // Blob number 0 means no blob, and such fields are left as they are.
          if (blobNr == 0) continue;
          const auto it = table_->blobs.find(blobNr);
          const std::vector<std::uint8_t> data = it == table_->blobs.end() ? std::vector<std::uint8_t>() : it->second;
          // The blob field in the record copy is overwritten with the stream offset of its block.
          // For example, with the entry at 8, a record length of 100 and an 8-byte bookmark, the
          // first blob block sits at 8 + 4 + 100 + 8 = 120.
          const std::int64_t offset = entryStart + 4 + rl + bookmarkSize + static_cast<std::int64_t>(blocks.size());
          std::memcpy(record.data() + field->fdOffset, &offset, sizeof(offset));
          const auto size = static_cast<std::uint32_t>(data.size());
          // Each block is a 4-byte size and the data, followed by the 8-byte blob number when
          // gboBlobNrs is set. An unknown blob number gives an empty block.
          blocks.insert(blocks.end(), reinterpret_cast<const std::uint8_t*>(&size),
                        reinterpret_cast<const std::uint8_t*>(&size) + 4);
          blocks.insert(blocks.end(), data.begin(), data.end());
          if (options.contains(gboBlobNrs))
            blocks.insert(blocks.end(), reinterpret_cast<const std::uint8_t*>(&blobNr),
                          reinterpret_cast<const std::uint8_t*>(&blobNr) + 8);
        }
      }
      const std::uint32_t n = rl + static_cast<std::uint32_t>(bookmarkSize) + static_cast<std::uint32_t>(blocks.size());
      stream.WriteBuffer(&n, 4);
      stream.WriteBuffer(record.data(), static_cast<std::int32_t>(rl));
      if (bookmarkSize > 0) {
        std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(bookmarkSize));
        GetBookmark(bookmark.data(), bookmarkSize);
        stream.WriteBuffer(bookmark.data(), bookmarkSize);
      }
      if (!blocks.empty()) stream.WriteBuffer(blocks.data(), static_cast<std::int32_t>(blocks.size()));
      ++count;
    }
    auto* memory = static_cast<std::uint8_t*>(stream.Memory());
    // Header patched in place now that the count and error are known.
    std::memcpy(memory, &innerError, 4);
    std::memcpy(memory + 4, &count, 4);
    aAccess->Reset(false);
    return 0;
  });
}

TnxResult TnxFakeCursor::RecordInsertBatch(TnxMemoryStream*) { return NotSupported(u"RecordInsertBatch"); }
TnxResult TnxFakeCursor::CopyRecords(TnxAbstractCursor*, TnxBlobCopyMode, std::uint32_t) {
  return NotSupported(u"CopyRecords");
}
TnxResult TnxFakeCursor::CopyRecordsEx(TnxAbstractCursor*, TnxBlobCopyMode, std::uint32_t, bool) {
  return NotSupported(u"CopyRecordsEx");
}
// Deletes every row in order_, that is within the index range, regardless of any filter.
TnxResult TnxFakeCursor::DeleteRecords() {
  // The records of the current range (all without one).
  return nxGuardedCall(*this, [&]() -> TnxResult {
    for (std::size_t i : order_) {
      TnxFakeTable::Row& row = table_->rows[i];
      if (table_->storage) table_->storage->Delete(row.refNr, row.data.data());
      row.deleted = true;
    }
    RebuildOrder();
    return 0;
  });
}

TnxResult TnxFakeCursor::BlobCreate(const TnxRecID&, std::int32_t, TnxBlobNr& aBlobNr) {
  ++table_->blobCalls;
  // Blob numbers only grow and are never reused, even after a delete.
  aBlobNr = table_->nextBlobNr++;
  // operator[] creates the empty blob.
  table_->blobs[aBlobNr];
  return 0;
}

TnxResult TnxFakeCursor::BlobCreateFile(const TnxRecID&, std::int32_t, const nxString&, TnxBlobNr& aBlobNr) {
  aBlobNr = 0;
  return NotSupported(u"BlobCreateFile");
}

TnxResult TnxFakeCursor::BlobDelete(const TnxRecID&, std::int32_t, TnxBlobNr aBlobNr) {
  ++table_->blobCalls;
  return table_->blobs.erase(aBlobNr) ? 0 : nxErrInvalidBlobHandle;
}

TnxResult TnxFakeCursor::sbcBlobRead(const TnxRecID&, std::int32_t, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                  std::uint32_t aLen, TStream& aStream, bool, PnxNewBlobNr aNewBlobNr) {
  ++table_->blobCalls;
  // renumbered is checked first, so an old number reports the move even though it no longer exists
  // in blobs.
  if (auto moved = table_->renumbered.find(aBlobNr); moved != table_->renumbered.end()) {
    if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{moved->second, true};
    return nxErrBlobModified;
  }
  auto it = table_->blobs.find(aBlobNr);
  if (it == table_->blobs.end()) return nxErrInvalidBlobHandle;
  const auto& data = it->second;
  // An offset equal to the size is allowed and reads nothing. The count is min(aLen, size -
  // offset); for example, size 10, offset 4 and length 100 read 6 bytes.
  if (aOffset > data.size()) return nxErrInvalidBlobLength;
  const std::uint32_t n = std::min<std::uint32_t>(aLen, static_cast<std::uint32_t>(data.size()) - aOffset);
  if (n) aStream.WriteBuffer(data.data() + aOffset, static_cast<std::int32_t>(n));
  return 0;
}

TnxResult TnxFakeCursor::BlobWrite(const TnxRecID&, std::int32_t, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                std::uint32_t aLen, const void* aBlob) {
  ++table_->blobCalls;
  // An injected failure that stays set until the test clears it.
  if (table_->failBlobWrite != 0) return table_->failBlobWrite;
  auto it = table_->blobs.find(aBlobNr);
  if (it == table_->blobs.end()) return nxErrInvalidBlobHandle;
  auto& data = it->second;
  // Writing past the end grows the blob and fills the gap with zeros; a write never shrinks it.
  // For example, size 5 with offset 8 and length 2 gives size 10, where bytes 5 to 7 are zero.
  if (data.size() < static_cast<std::size_t>(aOffset) + aLen) data.resize(static_cast<std::size_t>(aOffset) + aLen);
  if (aLen) std::memcpy(data.data() + aOffset, aBlob, aLen);
  return 0;
}

TnxResult TnxFakeCursor::BlobTruncate(const TnxRecID&, std::int32_t, TnxBlobNr aBlobNr, std::uint32_t aBlobLength) {
  auto it = table_->blobs.find(aBlobNr);
  if (it == table_->blobs.end()) return nxErrInvalidBlobHandle;
  // resize also grows a blob, zero-filled, when aBlobLength exceeds its size.
  it->second.resize(aBlobLength);
  return 0;
}

TnxResult TnxFakeCursor::sbcBlobGetLength(const TnxRecID&, std::int32_t, TnxBlobNr aBlobNr, std::uint32_t& aLength, bool,
                                       PnxNewBlobNr aNewBlobNr) {
  ++table_->blobCalls;
  aLength = 0;
  if (auto moved = table_->renumbered.find(aBlobNr); moved != table_->renumbered.end()) {
    if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{moved->second, true};
    return nxErrBlobModified;
  }
  auto it = table_->blobs.find(aBlobNr);
  if (it == table_->blobs.end()) return nxErrInvalidBlobHandle;
  aLength = static_cast<std::uint32_t>(it->second.size());
  return 0;
}

TnxResult TnxFakeCursor::BlobModified(const TnxRecID&, std::int32_t, TnxBlobNr, bool& aModified) {
  aModified = false;
  return 0;
}

TnxResult TnxFakeCursor::TableStreamGetList(platform::TStringList& aStreams) {
  // Reports the upper-cased keys, not the case used when writing.
  for (auto& [name, bytes] : table_->streams) aStreams.add(name);
  return 0;
}

TnxResult TnxFakeCursor::TableStreamWrite(const nxString& aName, TStream& aStream) {
  // Replaces any stream of the same name with the bytes from the stream's position to its end.
  table_->streams[upperName(aName)] = readAll(aStream);
  return 0;
}

TnxResult TnxFakeCursor::TableStreamRead(const nxString& aName, TStream& aStream) {
  auto it = table_->streams.find(upperName(aName));
  if (it == table_->streams.end()) return nxErrObjectNotFound;
  if (!it->second.empty()) aStream.WriteBuffer(it->second.data(), static_cast<std::int32_t>(it->second.size()));
  return 0;
}

TnxResult TnxFakeCursor::TableStreamDelete(const nxString& aName) {
  return table_->streams.erase(upperName(aName)) ? 0 : nxErrObjectNotFound;
}

TnxResult TnxFakeCursor::TableIsLocked(TnxLockType, TnxLockPresent& aLockPresent) {
  aLockPresent = lpNotAtAll;
  return 0;
}

TnxResult TnxFakeCursor::Duplicate(TnxOpenMode, TnxAbstractCursor*& aNewCursor) {
  aNewCursor = nullptr;
  return nxGuardedCall(*this, [&]() -> TnxResult {
    // The copy shares the table and index, but starts before the first row without filters or
    // range; only the password and the nested-transaction flag carry over.
    auto* copy = platform::create<TnxFakeCursor>(static_cast<TnxFakeDatabase*>(acDatabase), table_, Timeout(),
                                                 indexID_);
    copy->password_ = password_;
    copy->feNestedTransactions = feNestedTransactions;
    aNewCursor = copy;
    return 0;
  });
}

TnxResult TnxFakeCursor::ChangePassword(const nxString&) { return NotSupported(u"ChangePassword"); }

TnxResult TnxFakeCursor::GetRecordCount(std::uint32_t& aRecCount, bool) {
  aRecCount = 0;
  // Counts entries of order_ that pass the filter, so range and index apply.
  for (std::size_t i : order_)
    if (Passes(table_->rows[i])) ++aRecCount;
  return 0;
}

TnxResult TnxFakeCursor::GetRecordCountAsync(TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"GetRecordCountAsync");
}

TnxResult TnxFakeCursor::GetRecordCountEx(TnxRecordCountOption, std::uint32_t& aRecCount, bool aEstimate) {
  return GetRecordCount(aRecCount, aEstimate);
}

TnxResult TnxFakeCursor::GetRecordCountExAsync(TnxRecordCountOption, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  return NotSupported(u"GetRecordCountExAsync");
}

TnxResult TnxFakeCursor::ContainsLSNRefNr(TnxLSN& aLSN, TnxRefNr& aRefNr) {
  // Both zero means no record to check. The LSN is ignored and only the ref number is looked up; a
  // deleted row answers nxErrKeyOrRecDeleted.
  if (aLSN == 0 && aRefNr == 0) return nxErrNoCurrentRecord;
  for (const auto& row : table_->rows)
    if (row.refNr == aRefNr) return row.deleted ? nxErrKeyOrRecDeleted : 0;
  return nxErrRecordNotFound;
}

TnxResult TnxFakeCursor::ascGetBlobCacheInfos(const TnxRecID&, TnxBlobCacheInfos& aBCIs) {
  aBCIs.clear();
  return NotSupported(u"ascGetBlobCacheInfos");
}

TnxResult TnxFakeCursor::ascSetBlobCacheFlushed(const TnxRecID&, std::int32_t, TnxBlobNr, TnxBlobNr*) {
  return NotSupported(u"ascSetBlobCacheFlushed");
}

TnxIndexPathPosition TnxFakeCursor::sbcGetPosition() {
  // Worked out from pos_ alone: -1 is BOF, order_.size() is EOF and anything between is on a key.
  if (pos_ < 0) return ippBof;
  if (pos_ >= static_cast<std::int64_t>(order_.size())) return ippEof;
  return ippOnKey;
}

TnxResult TnxFakeCursor::sbcBlobCreateLink(const TnxRecID&, std::int32_t, const nxString&, TnxBlobNr, TnxBlobNr& aBlobNr) {
  aBlobNr = 0;
  return NotSupported(u"sbcBlobCreateLink");
}

TnxResult TnxFakeCursor::sbcIterate(PPnxRecordBuffer, const TnxKeyIterator&, const TnxRecordIterator& aRecIterator,
                                 bool aBackward, void* aCookie, bool) {
  // Walks a copy of order_, reversed for backward runs, with deleted and filtered rows skipped; a
  // callback answering rirStop ends the walk. The key iterator is not used.
  std::vector<std::size_t> rows = order_;
  if (aBackward) std::reverse(rows.begin(), rows.end());
  for (std::size_t i : rows) {
    auto& row = table_->rows[i];
    if (row.deleted || !Passes(row)) continue;
    if (aRecIterator && aRecIterator(aCookie, row.refNr, row.data.data()) == rirStop) break;
  }
  return 0;
}

TnxRefNr TnxFakeCursor::sacGetRefNr() {
  const TnxFakeTable::Row* row = Current();
  return row ? row->refNr : 0;
}

void TnxFakeCursor::sacSetRefNr(TnxRefNr aRefNr) {
  // Sets the record and rebuilds so pos_ finds it in the current order.
  currentRef_ = aRefNr;
  RebuildOrder();
}

TnxResult TnxFakeCursor::sacGetRecordByID(TnxRefNr aRefNr, PnxRecordBuffer aRecordBuffer) {
  // Only live rows are found; the whole row is copied into the buffer.
  const TnxFakeTable::Row* row = table_->FindRow(aRefNr);
  if (!row) return nxErrRecordNotFound;
  std::memcpy(aRecordBuffer, row->data.data(), row->data.size());
  return 0;
}

// ---- Statement ------------------------------------------------------------------------

TnxFakeStatement::TnxFakeStatement(TnxFakeDatabase* aDatabase, std::uint32_t aTimeout) : TnxAbstractStatement(aDatabase, aTimeout) {}

// Reaches the store through the statement's database, which must be a TnxFakeDatabase.
TnxFakeCounters& TnxFakeStatement::counters() { return static_cast<TnxFakeDatabase*>(Database())->Store().counters; }

TnxResult TnxFakeStatement::Prepare(TnxStatementType, const nxString& aQueryText, TStream* aStream) {
  // Every call is recorded by name, so tests can check the sequence of calls.
  counters().statementCalls.push_back("Prepare");
  text_ = aQueryText;
  prepared_ = true;
  putU32(aStream, 0);
  return 0;
}

TnxResult TnxFakeStatement::SetParams(TnxSqlParamList& aParams, TStream* aStream) {
  counters().statementCalls.push_back("SetParams");
  // A call before Prepare fails but is still recorded.
  if (!prepared_) return nxErrInvalidParam;
  params_ = aParams;
  putU32(aStream, static_cast<std::uint32_t>(aParams.size()));
  return 0;
}

// The prepared text is looked up exactly, with case counting, in the store's canned map. On a
// match, a cursor is opened on the named table and its row count is written to the stream; with no
// match there is no cursor, 0 rows are written and the call still succeeds.
TnxResult TnxFakeStatement::Exec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) {
  counters().statementCalls.push_back("Exec");
  aCursor = nullptr;
  if (!prepared_) return nxErrInvalidParam;
  auto* database = static_cast<TnxFakeDatabase*>(Database());
  auto it = database->Store().canned.find(text_);
  std::uint32_t rows = 0;
  if (it != database->Store().canned.end()) {
    const TnxResult result = database->CursorOpen(aCursor, it->second, nxString(), aOpenMode, smShared, Timeout(),
                                                  nxString(), -1, false, {}, 0, nullptr);
    if (result != 0) return result;
    aCursor->GetRecordCount(rows, false);
  }
  putU32(aStream, rows);
  return 0;
}

TnxResult TnxFakeStatement::GetParams(TnxSqlParamList& aParams, TStream* aStream) {
  counters().statementCalls.push_back("GetParams");
  // Output and input-output parameters receive the data stored at SetParams for the parameter of
  // the same name; input parameters are left as they are.
  for (auto& param : aParams)
    for (const auto& own : params_)
      if (param.piParamName == own.piParamName &&
          (param.piParamType == nxptOutput || param.piParamType == nxptInputOutput))
        param.piData = own.piData;
  putU32(aStream, static_cast<std::uint32_t>(aParams.size()));
  return 0;
}

