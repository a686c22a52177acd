// The restructure and recovery tasks: containers, nodes and task infos, and
// the table cursor's record copy of the recovery.
#include "nxsrServerEngine.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nxllConvertException.h"
#include "nxllStreams.h"
#include "nxsdValidationEngine.h"
#include "nxsrEngineBases.h"
#include "nxsrFieldMapper.h"
#include "nxsrTimeoutHandling.h"

PL_CLASS_INFO_IMPL(TnxServerRestructureNode, TnxObject, "TnxServerRestructureNode", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRestructureContainer, TnxObject, "TnxServerRestructureContainer", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRestructureTaskInfo, TnxServerTaskInfo, "TnxServerRestructureTaskInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRecoverNode, TnxObject, "TnxServerRecoverNode", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRecoverContainer, TnxObject, "TnxServerRecoverContainer", nullptr)
PL_CLASS_INFO_IMPL(TnxServerRecoverTaskInfo, TnxServerTaskInfo, "TnxServerRecoverTaskInfo", nullptr)

namespace {

constexpr TnxWord32 kTaskRecoveryDeadlineMs = 86400000;

// Takes the pointer out of the caller's variable before freeing it, so a second call or a later
// destructor finds null and does nothing. Errors from Free are swallowed because this runs from
// destructors and catch blocks and is noexcept.
void taskFreeCursor(TnxServerTableCursor*& aCursor) noexcept {
  if (TnxServerTableCursor* cursor = std::exchange(aCursor, nullptr)) {
    try {
      TnxAbstractServerObject::Free(cursor);
    } catch (...) {
      // A cursor that fails to go is left to its database's end.
    }
  }
}

// The holder gives up its pointer first, so it will not free the cursor a second time; an empty
// holder gives null, which the overload below ignores.
void taskFreeCursor(TnxServerObjectOwned<TnxServerTableCursor>& aCursor) noexcept {
  TnxServerTableCursor* cursor = aCursor.release();
  taskFreeCursor(cursor);
}

// An empty holder releases null and nothing is freed; a raised error is swallowed so that
// destructors and cleanup paths can call this.
void taskFreeDatabase(TnxServerObjectOwned<TnxServerDatabase>& aDatabase) noexcept {
  if (TnxServerDatabase* database = aDatabase.release()) {
    try {
      TnxAbstractServerObject::Free(database);
    } catch (...) {
      // Nothing else holds it: a failure here only loses the object.
    }
  }
}

// Every file of the cursor's table writes through its transactions, unless
// the table lives in memory.
void taskSetWriteThrough(TnxServerTableCursor* aCursor) {
  TnxServerRootTable* root = aCursor->Table()->Root();
  TnxBaseFile* main = root->MainFile();
  // A temporary or in-memory main file stops the whole table, so no other file of it gets the
  // attribute either.
  if (!main || main->IsTemporary() || main->Attributes().contains(nxfaMemTable)) return;
  // Some file slots may be null and are skipped.
  for (std::int32_t i = 0; i < root->FileCount(); ++i)
    if (TnxBaseFile* file = root->Files(i)) {
      // The attribute set is read, extended and written back, so the file's other attributes are
      // kept.
      TnxFileAttributes attributes = file->Attributes();
      attributes.include(nxfaTransWriteThrough);
      file->SetAttributes(attributes);
    }
}

// A cursor on aTableName of aDatabase, exclusive, default index; raises.
TnxServerTableCursor* taskOpenTable(TnxServerDatabase* aDatabase, const nxString& aTableName,
                                 const nxString& aPassword, TnxOpenMode aOpenMode) {
  TnxAbstractCursor* cursor = nullptr;
  // A nonzero result is raised by nxCheckErrorCode, so the caller gets either a cursor or an
  // exception, never null.
  nxCheckErrorCode(aDatabase->sdCursorOpen(cursor, aTableName, aPassword, false, aOpenMode, smExclusive, false,
                                           aDatabase->Timeout(), u"", -1, false, false));
  // The cast relies on a server database handing out server table cursors.
  return static_cast<TnxServerTableCursor*>(cursor);
}

// Copies each named stream of the source table into the target table through a memory stream. If
// the list cannot be read, nothing is copied; a stream that fails to read is skipped, and the
// write's result is not checked.
void taskCopyTableStreams(TnxServerTableCursor* aSource, TnxServerTableCursor* aTarget) {
  platform::TStringList streams;
  if (aSource->sbcTableStreamGetList(streams, true) != 0) return;
  for (int i = 0; i < streams.count(); ++i) {
    const nxString name = streams.strings(i);
    // The comparison ignores ASCII case. The target keeps its own DICT and $TableName streams.
    if (platform::sameTextAscii(name, u"DICT") || platform::sameTextAscii(name, u"$TableName")) continue;
    try {
      TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
      if (aSource->sbcTableStreamRead(name, *stream, true) != 0) continue;
      // The read leaves the position at the end, so it is rewound for the write to read from the
      // start.
      stream->SetPosition(0);
      aTarget->sbcTableStreamWrite(name, *stream, true);
    } catch (const std::exception&) {
      // A stream that cannot be carried over does not stop the copy.
    }
  }
}

}  // namespace

// ---- Recovery mode -------------------------------------------------------------------

TnxRecoveryModeGuard::TnxRecoveryModeGuard() : rmgPrevious(nxsrInRecoveryMode()) { nxsrSetRecoveryMode(true); }
// Restores the state found at construction rather than clearing it, so nested guards unwind
// correctly.
TnxRecoveryModeGuard::~TnxRecoveryModeGuard() { nxsrSetRecoveryMode(rmgPrevious); }

// An empty aMapTo becomes "." so part[0] is always valid. With root "T", path ":A:B": mapTo ""
// gives "T:A:B:.", mapTo ".x" gives "T:A:B:.x", and mapTo "Y" gives "T:Y", which drops the path.
nxString nxRestructureTargetName(const nxString& aTargetRoot, const nxString& aPath, const nxString& aMapTo) {
  const nxString part = aMapTo.empty() ? nxString(u".") : aMapTo;
  if (part[0] == u'.') return aTargetRoot + aPath + u":" + part;
  return aTargetRoot + u":" + part;
}

// ---- Restructure node ------------------------------------------------------------------

TnxServerRestructureNode::TnxServerRestructureNode(TnxServerRestructureContainer* aOwner,
                                                   TnxServerTableCursor* aSourceCursor,
                                                   TnxServerTableCursor* aTargetCursor,
                                                   TnxBaseRecordMapperDescriptor* aMapperDesc)
    : srnOwner(aOwner), srnMapperDesc(aMapperDesc) {
  // Only nodes with a mapper count their records. Execute does nothing without one, and the
  // container sums these counts for the task's total.
  if (aMapperDesc) nxCheckErrorCode(aSourceCursor->sbcGetRecordCount(rcoTotalRecordCount, srnRecordCount, false));
  // Taken over last: a constructor that raises leaves the cursors with the caller.
  srnSourceCursor.reset(aSourceCursor);
  srnTargetCursor.reset(aTargetCursor);
}

// The target cursor is freed before the source; each free leaves its holder empty.
TnxServerRestructureNode::~TnxServerRestructureNode() {
  taskFreeCursor(srnTargetCursor);
  taskFreeCursor(srnSourceCursor);
}

// Called by sbcIterate for each source record. The record is mapped into the cleared target
// buffer, validated, and given its revision, reference number and LSN fields. It is then added
// through the table's record engine, which gives it a refNr that the bulk key builder and the
// fulltext index use. Any nonzero srnError stops the walk.
TnxRecordIteratorResult TnxServerRestructureNode::RecordStep(PnxRecordBuffer aRecord) {
  ++RecordsRead;
  TnxServerTableCursor* target = srnTargetCursor.get();
  PnxRecordBuffer buffer = srnBuffer.data();
  target->RecordBufferClear(buffer);
  srnError = RecordMapper->MapRecord(aRecord, buffer);
  if (srnError == 0) {
    try {
      if (TnxValidationsHandler* validations = target->ValidationsHandler())
        validations->ValidateRecord(nullptr, buffer);
      TnxServerBaseTable* table = target->Table();
      table->sbtInitRecRev(buffer);
      table->sbtInitRefNr(buffer);
      table->sbtInitLSNFields(
          [target]() -> TnxLSN {
            // If GetNextLSN fails, the field gets 1 instead of an error.
            TnxLSN lsn = 1;
            return target->GetNextLSN(lsn) ? lsn : 1;
          },
          buffer);
      TnxBaseTransaction* trans = target->GetActiveTrans();
      TnxRefNr refNr = 0;
      // The record is written inside the transaction that Execute started; refNr is filled here
      // for the key and fulltext steps below.
      table->RecordEngine()->AddRecord(trans, refNr, buffer);
      if (srnBulkBuilder) srnError = srnBulkBuilder->InsertKey(&refNr, buffer, trans);
      if (srnError == 0)
        if (TnxBaseFulltextCursorEngine* fulltext = target->FulltextEngine())
          srnError = fulltext->UpdateIndex(trans, nullptr, 0, buffer, refNr);
    } catch (const std::exception&) {
      // An exception becomes an error code, so the walk stops through the return value instead of
      // unwinding through sbcIterate.
      srnError = target->asoConvertException(std::current_exception());
    }
  }
  // Progress goes to the container every tenth record, for example at 10, 20 and 30. RecordsRead
  // includes the current record, and a true answer from MakeSnapshot turns into
  // nxErrUpdateAborted.
  if (srnError == 0 && RecordsRead % 10 == 0 && srnOwner->MakeSnapshot(RecordsRead, RecordsWritten, 0))
    srnError = nxErrUpdateAborted;
  return srnError == 0 ? rirContinue : rirStop;
}

// Steps in order: switch the source to its default index, create the mapper, start a transaction
// on the target, take a content lock, size the buffer, create the bulk builder, walk every record,
// finalize keys, and commit. Each step runs only if all earlier ones returned 0. Cleanup, a record
// count check and the final progress report follow. The error is then raised to the container.
void TnxServerRestructureNode::Execute() {
  // A node without a mapper copies nothing and reports nothing.
  if (!srnMapperDesc) return;
  srnError = 0;
  RecordsRead = 0;
  RecordsWritten = 0;
  TnxServerTableCursor* source = srnSourceCursor.get();
  TnxServerTableCursor* target = srnTargetCursor.get();
  try {
    // An empty name with -1 selects the default index, which fixes the order of the walk.
    srnError = source->sbcSwitchToIndex(u"", -1, porFalse);
    if (srnError == 0) RecordMapper = TnxBaseRecordMapperEngine::CreateFor(srnMapperDesc, source, target);
    if (srnError == 0 && RecordMapper) {
      srnError = target->sbcTransactionStart(false, false, false, true, false, target->IsResultSet);
      // The flag tells the cleanup below whether a rollback is still owed.
      TransactionStarted = srnError == 0;
      if (srnError == 0) srnError = target->sbcBeginContentLock(true, false, false);
      if (srnError == 0) {
        // One record length of the target plus 16 spare bytes, zero-filled; RecordStep reuses this
        // buffer for every record.
        srnBuffer.assign(static_cast<std::size_t>(target->Table()->FieldsDescriptor()->RecordLength()) + 16, 0);
        // The builder may stay null; every later use checks for it.
        srnError = target->stcCreateBulkBuilder(srnBulkBuilder);
      }
      if (srnError == 0) {
        RecordMapper->BeforeFirstRecord();
        srnError = source->sbcSetToBegin();
      }
      if (srnError == 0) {
        const TnxResult walked = source->sbcIterate(
            nullptr, nullptr,
            [this](void*, TnxRefNr, PnxRecordBuffer aRecord) { return RecordStep(aRecord); }, false, nullptr, false);
        // An error set by RecordStep wins over the walk's result; otherwise nxErrEOF means the
        // walk ended normally and counts as success.
        if (srnError == 0) srnError = walked == nxErrEOF ? 0 : walked;
      }
      if (srnError == 0) {
        // Keys gathered during the walk are written before the commit so they go in with the
        // records.
        if (srnBulkBuilder) srnError = srnBulkBuilder->Finalize(target->GetActiveTrans());
        if (srnError == 0) RecordMapper->BeforeCommit();
        if (srnError == 0) {
          srnError = target->sbcTransactionCommit();
          if (srnError == 0) {
            TransactionStarted = false;
            // Records count as written only once the commit succeeds, and then all of them at
            // once.
            RecordsWritten = RecordsRead;
          }
        }
      }
    }
  } catch (const std::exception&) {
    srnError = target->asoConvertException(std::current_exception());
  }
  // Runs on every path, including after an exception.
  nxFreeAndNil(srnBulkBuilder);
  // Reached whenever the commit did not succeed, so the target keeps none of this node's records.
  if (TransactionStarted) {
    TransactionStarted = false;
    target->sbcTransactionRollback();
  }
  if (srnError == 0 && RecordMapper) {
    std::uint32_t sourceCount = 0, targetCount = 0;
    TnxResult counted = source->sbcGetRecordCount(rcoTotalRecordCount, sourceCount, false);
    if (counted == 0) counted = target->sbcGetRecordCount(rcoTotalRecordCount, targetCount, false);
    // After a successful copy, the source and target totals must match. For example, 500 against
    // 499 gives nxErrCorruptFile, and a failed count gives its own error.
    srnError = counted != 0 ? counted : sourceCount != targetCount ? nxErrCorruptFile : 0;
  }
  // A stop request is honoured even after success. The second call below then reports the final
  // code.
  if (srnOwner->MakeSnapshot(RecordsRead, RecordsWritten, 0)) srnError = nxErrUpdateAborted;
  srnOwner->MakeSnapshot(RecordsRead, RecordsWritten, srnError);
  nxFreeAndNil(RecordMapper);
  // Raises the node's error so that the container's loop can catch it and stop.
  nxCheckErrorCode(srnError);
}

// ---- Restructure container -----------------------------------------------------------

TnxServerRestructureContainer::TnxServerRestructureContainer(TnxServerTableCursor* aSourceCursor,
                                                             TnxBaseTableMapperDescriptor* aMapperDesc,
                                                             TnxServerTableCursor* aTargetCursor) {
  // The container owns its own copy of the descriptor. Each node keeps a pointer into it, so the
  // copy must outlive all nodes, which the destructor's order ensures.
  srcMapperDesc.reset(aMapperDesc->Duplicate());
  TnxServerRestructureNode* root = nullptr;
  try {
    srcNodes.reserve(1);  // the push below cannot fail once the node holds the cursors
    root = platform::create<TnxServerRestructureNode>(this, aSourceCursor, aTargetCursor,
                                                      srcMapperDesc->RecordMapper());
    srcNodes.emplace_back(root);
    // When both cursors share one database, only the source holder is filled. An empty target
    // holder is what Execute later reads as "swap in place".
    srcSourceDatabase.reset(aSourceCursor->ServerDatabase());
    if (aTargetCursor->ServerDatabase() != srcSourceDatabase.get())
      srcTargetDatabase.reset(aTargetCursor->ServerDatabase());
    srcPassword = aSourceCursor->sbcExtractPassword();
    srcSourceName = aSourceCursor->Table()->Root()->Name();
    srcTargetName = aTargetCursor->Table()->Root()->Name();
    taskSetWriteThrough(aTargetCursor);
    // Adds a node for each nested table, depth first, after the root node.
    srcAddNested(srcMapperDesc.get(), nxString());
  } catch (...) {
    // The caller keeps its cursors and databases.
    if (root) {
      // The root took over the caller's cursors last in its constructor. Releasing them here hands
      // them back before the root is freed.
      root->srnSourceCursor.release();
      root->srnTargetCursor.release();
    }
    // Released, not freed: the databases still belong to the caller.
    srcSourceDatabase.release();
    srcTargetDatabase.release();
    // Frees in reverse, so nested nodes go before the root.
    srcFreeNodes(true);
    platform::TObject::free(srcMapperDesc.release());
    throw;
  }
}

// Walks the mapping depth first, building paths such as ":B" and then ":B:A". It opens the source
// table read-only and its mapped target read-write, and appends one node per nested table before
// going down into that table's own nested tables.
void TnxServerRestructureContainer::srcAddNested(TnxBaseTableMapperDescriptor* aMapping, const nxString& aPath) {
  for (std::int32_t i = 0; i < aMapping->TableCount(); ++i) {
    TnxBaseTableMapperDescriptor* nested = aMapping->Tables(i);
    const nxString path = aPath + u":" + nested->Name();
    TnxServerTableCursor* source = taskOpenTable(srcSourceDatabase.get(), srcSourceName + path, srcPassword, omReadOnly);
    TnxServerTableCursor* target = nullptr;
    try {
      target = taskOpenTable(srcTarget(), nxRestructureTargetName(srcTargetName, path, nested->MapTo()),
                          srcPassword, omReadWrite);
      // Reserving first means emplace_back cannot throw once the new node owns the two cursors.
      srcNodes.reserve(srcNodes.size() + 1);
      srcNodes.emplace_back(platform::create<TnxServerRestructureNode>(this, source, target, nested->RecordMapper()));
    } catch (...) {
      // A node constructor that raises has not yet taken its cursors, so both are freed here.
      // Target may still be null, which taskFreeCursor ignores. Nodes added earlier are freed by
      // the constructor's catch.
      taskFreeCursor(target);
      taskFreeCursor(source);
      throw;
    }
    srcAddNested(nested, path);
  }
}

// Nodes, and with them their cursors, go before the databases; the descriptor the nodes point into
// goes last.
TnxServerRestructureContainer::~TnxServerRestructureContainer() {
  srcFreeNodes(false);
  srcFreeDatabases();
  platform::TObject::free(srcMapperDesc.release());
}

void TnxServerRestructureContainer::srcFreeNodes(bool aBackward) noexcept {
  // Reversing frees the most recently added, deepest nodes first.
  if (aBackward) std::reverse(srcNodes.begin(), srcNodes.end());
  for (TnxOwned<TnxServerRestructureNode>& node : srcNodes) {
    try {
      platform::TObject::free(node.release());
    } catch (...) {
      // The node's cursors go with their databases.
    }
  }
  // Clearing leaves the list empty, so a later call, such as the destructor's, has nothing left to
  // free.
  srcNodes.clear();
}

void TnxServerRestructureContainer::srcFreeDatabases() noexcept {
  taskFreeDatabase(srcTargetDatabase);
  taskFreeDatabase(srcSourceDatabase);
}

// Sums each node's count taken at construction; the restructure task uses the sum as its total.
std::uint32_t TnxServerRestructureContainer::GetRecordCount() const {
  std::uint32_t total = 0;
  for (const TnxServerRestructureNode* node : nxOwnedItems(srcNodes)) total += node->RecordCount();
  return total;
}

// Node counts start at zero for each node, so they are added to a base the container carries
// forward. For example, after a first node of 1000 records, the second node's 10 is reported as
// 1010. Returns true only when an owner asks to stop.
bool TnxServerRestructureContainer::MakeSnapshot(std::uint32_t aRead, std::uint32_t aWritten, TnxResult aErrorCode) {
  srcCurrentRecordsRead = srcBaseRecordsRead + aRead;
  srcCurrentRecordsWritten = srcBaseRecordsWritten + aWritten;
  return srcOwner && srcOwner->MakeSnapshot(srcCurrentRecordsRead, srcCurrentRecordsWritten, aErrorCode);
}

void TnxServerRestructureContainer::Execute() {
  TnxResult result = 0;
  try {
    // Only the root table's streams are copied.
    if (!srcNodes.empty()) taskCopyTableStreams(srcNodes.front()->SourceCursor(), srcNodes.front()->TargetCursor());
    srcBaseRecordsRead = 0;
    srcBaseRecordsWritten = 0;
    for (TnxServerRestructureNode* node : nxOwnedItems(srcNodes)) {
      try {
        // Nodes run in order. The first failure ends the loop, so the nodes after it are not run.
        node->Execute();
      } catch (const std::exception&) {
        result = srcOwner ? srcOwner->asoConvertException(std::current_exception())
                          : nxConvertException(std::current_exception(), nullptr, nullptr, 0);
      }
      // The base moves on even after a failure, so the final report includes the failing node's
      // progress.
      srcBaseRecordsRead = srcCurrentRecordsRead;
      srcBaseRecordsWritten = srcCurrentRecordsWritten;
      if (result != 0) break;
    }
    // Within one database, the target replaces the source. Across databases, the target is left as
    // it is, and only inactive tables in its folder are closed.
    if (!srcTargetDatabase) {
      result = srcSwap(result);
    } else {
      srcFreeNodes(true);
      srcTargetDatabase->Folder()->sfCloseInactiveTables();
    }
    srcFreeDatabases();
  } catch (const std::exception&) {
    result = srcOwner ? srcOwner->asoConvertException(std::current_exception())
                      : nxConvertException(std::current_exception(), nullptr, nullptr, 0);
  }
  // The final report carries the result with no further counts.
  MakeSnapshot(0, 0, result);
}

// Puts the target in the source's place, or deletes it after a failure.
// Through the database, so that its own temporary tables swap in its map.
TnxResult TnxServerRestructureContainer::srcSwap(TnxResult aResult) {
  TnxServerDatabase* db = srcSourceDatabase.get();
  TnxServerFolder* folder = db->Folder();
  // No other thread opens either table between the closing and the renames.
  folder->LockTables();
  // The destructor unlocks on every return below.
  struct Unlock {
    TnxServerFolder* f;
    ~Unlock() { f->UnlockTables(); }
  } unlock{folder};
  // Read before the nodes are freed, since the root's target cursor goes with them.
  const bool persistent =
      !srcNodes.empty() && srcNodes.front()->TargetCursor()->Table()->Root()->TableScope() == tsPersistent;
  // Closes every cursor so that the tables can be renamed or deleted.
  srcFreeNodes(false);
  // A rename whose table has moved counts as done even when the new name's
  // stream could not be written: undoing on that answer would lose the table.
  const auto rename = [&](const nxString& aOld, const nxString& aNew) {
    const TnxResult result = db->sdTableRename(aOld, aNew, srcPassword);
    if (result == 0) return result;
    // A zero answer from sdTableExists stands for a table found, so "moved" means the old name is
    // gone and the new one exists.
    const bool moved =
        db->sdTableExists(aOld, srcPassword, true) != 0 && db->sdTableExists(aNew, srcPassword, true) == 0;
    return moved ? TnxResult(0) : result;
  };
  // After a failure, the source stays as it was and the target is dropped.
  if (aResult != 0) {
    db->sdTableDelete(srcTargetName, srcPassword);
    return aResult;
  }
  // For memory-only folders and non-persistent tables, the source is deleted outright and no
  // backup is kept.
  if (folder->InMemOnly() || !persistent) {
    TnxResult result = db->sdTableDelete(srcSourceName, srcPassword);
    if (result == 0) result = rename(srcTargetName, srcSourceName);
    return result;
  }
  nxString backup;
  // The backup name is based on the source name, for example "$Orders_Backup" for "Orders", made
  // unique within the folder.
  TnxResult result = folder->sfTableMakeUniqueName(u"$" + srcSourceName + u"_Backup", backup);
  if (result == 0) result = rename(srcSourceName, backup);
  // If no backup was made, the source keeps its place and the target is dropped.
  if (result != 0) {
    db->sdTableDelete(srcTargetName, srcPassword);
    return result;
  }
  result = rename(srcTargetName, srcSourceName);
  if (result != 0) {
    // Tries to put the backup back under the source name; the result of that rename is not
    // checked.
    rename(backup, srcSourceName);
    db->sdTableDelete(srcTargetName, srcPassword);
    return result;
  }
  // Success no longer depends on deleting the backup: its result is ignored and 0 is returned.
  db->sdTableDelete(backup, srcPassword);
  return 0;
}

// ---- Restructure task ------------------------------------------------------------------

TnxServerRestructureTaskInfo::TnxServerRestructureTaskInfo(TnxServerRestructureContainer* aContainer)
    : TnxServerTaskInfo(static_cast<TnxServerSession*>(aContainer->SourceDatabase()->Session()),
                        aContainer->GetRecordCount(), platform::ThreadPriority::normal),
      rtiContainer(aContainer) {
  // From here on, the container's snapshots go to this task.
  aContainer->srcOwner = this;
}

TnxServerRestructureTaskInfo::~TnxServerRestructureTaskInfo() { platform::TObject::free(rtiContainer.release()); }

void TnxServerRestructureTaskInfo::Execute() {
  TnxServerTaskRun run(this);
  try {
    rtiContainer->Execute();
  } catch (const std::exception&) {
    // An exception escaping the container becomes the task's final report.
    MakeSnapshot(0, 0, asoConvertException(std::current_exception()));
  }
}

// ---- Recovery node -----------------------------------------------------------------------

TnxServerRecoverNode::TnxServerRecoverNode(TnxServerRecoverContainer* aOwner, TnxServerTableCursor* aSourceCursor,
                                           TnxServerTableCursor* aTargetCursor, TnxServerTableCursor* aFailedCursor)
    : srnOwner(aOwner) {
  TnxServerBaseTable* table = aSourceCursor->Table();
  // -1 marks a table without a record engine; such nodes stay out of the container's ID map.
  srnID = table->RecordEngine() ? table->RecordEngine()->GetRecoverID() : -1;
  if (TnxBaseRecordDescriptor* records = table->TableDescriptor()->RecordDescriptor())
    srnFileNumber = records->FileNumber();
  TnxList blobs;
  // The blob field numbers come back stored in the list's pointer slots and are turned back into
  // integers. They are collected only when the target has the same fields as the source.
  if (aTargetCursor->Table()->FieldsDescriptor()->HasSameFields(table->FieldsDescriptor(), &blobs))
    for (std::int32_t i = 0; i < blobs.Count(); ++i)
      srnBlobFields.push_back(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(blobs.Items(i))));
  // The source's auto-increment value is carried to both target and failed tables; a table that
  // does not support it is not an error.
  std::uint32_t autoInc = 0;
  nxCheckErrorCode(aSourceCursor->sbcAutoIncGet(autoInc));
  for (TnxServerTableCursor* target : {aTargetCursor, aFailedCursor}) {
    const TnxResult set = target->sbcAutoIncSet(autoInc);
    if (set != 0 && set != nxErrNotSupported) nxCheckErrorCode(set);
  }
  // Taken over last, as in the restructure node, so an exception above leaves the cursors with the
  // caller.
  srnSourceCursor.reset(aSourceCursor);
  srnTargetCursor.reset(aTargetCursor);
  srnFailedCursor.reset(aFailedCursor);
}

TnxServerRecoverNode::~TnxServerRecoverNode() {
  taskFreeCursor(srnFailedCursor);
  taskFreeCursor(srnTargetCursor);
  taskFreeCursor(srnSourceCursor);
}

// ---- Recovery container ----------------------------------------------------------------

TnxServerRecoverContainer::TnxServerRecoverContainer(TnxServerTableCursor* aSourceCursor,
                                                     TnxServerTableCursor* aTargetCursor,
                                                     TnxServerTableCursor* aFailedCursor) {
  // The failed cursor's database is never kept on its own; it relies on being the target's.
  nxAssert(aTargetCursor->ServerDatabase() == aFailedCursor->ServerDatabase(),
           "Recovery targets in different databases");
  TnxServerRecoverNode* root = nullptr;
  try {
    srcNodes.reserve(1);  // the push below cannot fail once the node holds the cursors
    root = platform::create<TnxServerRecoverNode>(this, aSourceCursor, aTargetCursor, aFailedCursor);
    srcNodes.emplace_back(root);
    srcSourceRootTable = aSourceCursor->Table()->Root();
    srcSourceDatabase.reset(aSourceCursor->ServerDatabase());
    if (aTargetCursor->ServerDatabase() != srcSourceDatabase.get())
      srcTargetDatabase.reset(aTargetCursor->ServerDatabase());
    srcPassword = aSourceCursor->sbcExtractPassword();
    srcSourceName = srcSourceRootTable->Name();
    srcTargetName = aTargetCursor->Table()->Root()->Name();
    srcFailedName = aFailedCursor->Table()->Root()->Name();
    // A by-name mapping is used only to find nested tables; it is freed when the constructor ends,
    // since recovery nodes keep no mapper.
    TnxOwned<TnxTableMapperDescriptor> mapping(platform::create<TnxTableMapperDescriptor>());
    mapping->MapAllTablesAndFieldsByName(aSourceCursor->Table()->TableDescriptor(),
                                         aTargetCursor->Table()->TableDescriptor(), dlaFail);
    srcAddNested(mapping.get(), nxString());
    // Builds a [file][id] table of nodes, grown as needed. A node in file 2 with ID 5 makes the
    // table three rows long and row 2 six entries long, with nullptr in every empty slot.
    for (TnxServerRecoverNode* node : nxOwnedItems(srcNodes)) {
      if (node->srnID < 0) continue;
      const auto file = static_cast<std::size_t>(node->srnFileNumber);
      const auto id = static_cast<std::size_t>(node->srnID);
      if (srcIDMap.size() <= file) srcIDMap.resize(file + 1);
      if (srcIDMap[file].size() <= id) srcIDMap[file].resize(id + 1, nullptr);
      srcIDMap[file][id] = node;
    }
    // srcFiles lines up with the ID map. Only files holding at least one node and within the root
    // table's file count are filled; null entries are skipped during recovery.
    srcFiles.assign(srcIDMap.size(), nullptr);
    for (std::size_t i = 0; i < srcIDMap.size(); ++i)
      if (!srcIDMap[i].empty() && static_cast<std::int32_t>(i) < srcSourceRootTable->FileCount())
        srcFiles[i] = srcSourceRootTable->Files(static_cast<std::int32_t>(i));
    taskSetWriteThrough(aTargetCursor);
    taskSetWriteThrough(aFailedCursor);
  } catch (...) {
    // Hands the caller's three cursors back before the root node is freed.
    if (root) {
      root->srnSourceCursor.release();
      root->srnTargetCursor.release();
      root->srnFailedCursor.release();
    }
    srcSourceDatabase.release();
    srcTargetDatabase.release();
    srcFreeNodes();
    throw;
  }
}

// Same depth-first walk as the restructure container, but each nested table gets three cursors:
// the source read-only, and its recovered and failed counterparts write-only.
void TnxServerRecoverContainer::srcAddNested(TnxBaseTableMapperDescriptor* aMapping, const nxString& aPath) {
  for (std::int32_t i = 0; i < aMapping->TableCount(); ++i) {
    TnxBaseTableMapperDescriptor* nested = aMapping->Tables(i);
    const nxString path = aPath + u":" + nested->Name();
    TnxServerTableCursor* source = nullptr;
    TnxServerTableCursor* target = nullptr;
    TnxServerTableCursor* failed = nullptr;
    try {
      source = taskOpenTable(srcSourceDatabase.get(), srcSourceName + path, srcPassword, omReadOnly);
      target = taskOpenTable(srcTarget(), nxRestructureTargetName(srcTargetName, path, nested->MapTo()),
                          srcPassword, omWriteOnly);
      failed = taskOpenTable(srcTarget(), nxRestructureTargetName(srcFailedName, path, nested->MapTo()),
                          srcPassword, omWriteOnly);
      srcNodes.reserve(srcNodes.size() + 1);
      srcNodes.emplace_back(platform::create<TnxServerRecoverNode>(this, source, target, failed));
    } catch (...) {
      // Any of these may still be null; each free ignores null.
      taskFreeCursor(failed);
      taskFreeCursor(target);
      taskFreeCursor(source);
      throw;
    }
    srcAddNested(nested, path);
  }
}

TnxServerRecoverContainer::~TnxServerRecoverContainer() {
  // Inactive tables in the target's folder are closed before the nodes are freed.
  if (TnxServerDatabase* target = srcTarget()) target->Folder()->sfCloseInactiveTables();
  srcFreeNodes();
  srcFreeDatabases();
}

void TnxServerRecoverContainer::srcFreeNodes() noexcept {
  for (TnxOwned<TnxServerRecoverNode>& node : srcNodes) {
    try {
      platform::TObject::free(node.release());
    } catch (...) {
      // The node's cursors go with their databases.
    }
  }
  srcNodes.clear();
}

void TnxServerRecoverContainer::srcFreeDatabases() noexcept {
  taskFreeDatabase(srcTargetDatabase);
  taskFreeDatabase(srcSourceDatabase);
}

std::uint32_t TnxServerRecoverContainer::GetTotalBlockCount() const {
  // Summed in 64 bits and capped to fit the result. For example, 5,000,000,000 blocks report as
  // 4,294,967,295.
  std::int64_t total = 0;
  for (TnxBaseFile* file : srcFiles)
    if (file) total += file->PhysicalBlockCount();
  return static_cast<std::uint32_t>(std::min<std::int64_t>(total, 0xFFFFFFFFll));
}

bool TnxServerRecoverContainer::MakeSnapshot(std::uint32_t aRead, std::uint32_t aWritten, TnxResult aErrorCode) {
  srcCurrentBlocksRead = srcBaseBlocksRead + aRead;
  srcCurrentBlocksWritten = srcBaseBlocksWritten + aWritten;
  return srcOwner && srcOwner->MakeSnapshot(srcCurrentBlocksRead, srcCurrentBlocksWritten, aErrorCode);
}

// Called by IterateBlocks for each block of one file. Each block counts as read, and a non-null
// block also counts as written. The block's header ID selects the node whose table owns it, and
// that node's cursors and blob fields go into the cookie. RecoverIterate then hands each record in
// the block to stcRecoverRecordCopy.
TnxBlockIteratorResult TnxServerRecoverContainer::srcBlockStep(TnxRecoverCookie& aCookie, TnxBlockNumber aBlockNr,
                                                               PnxBlock aBlock) {
  ++srcBlocksRead;
  bool stop = false;
  if (aBlock) {
    ++srcBlocksWritten;
    // Execute only walks files whose entry is non-null, so this lookup finds a file.
    TnxBaseFile* file = srcFiles[static_cast<std::size_t>(aCookie.rcFileIndex)];
    const std::int32_t id = file->HeaderAccessFactory()->GetID(aBlock);
    const auto& row = srcIDMap[static_cast<std::size_t>(aCookie.rcFileIndex)];
    TnxServerRecoverNode* node =
        id >= 0 && static_cast<std::size_t>(id) < row.size() ? row[static_cast<std::size_t>(id)] : nullptr;
    if (node) {
      TnxServerTableCursor* source = node->srnSourceCursor.get();
      aCookie.rcTarget = node->srnTargetCursor.get();
      aCookie.rcFailed = node->srnFailedCursor.get();
      aCookie.rcBlobFields = &node->srnBlobFields;
      aCookie.rcBlockNr = aBlockNr;
      aCookie.rcRecord = nullptr;
      try {
        const TnxRecordIteratorResult walked = source->Table()->RecordEngine()->RecoverIterate(
            aBlock, aBlockNr, &aCookie.rcRecord,
            [source](void* aCk, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
              return source->stcRecoverRecordCopy(aCk, aRefNr, aRecord);
            },
            &aCookie);
        stop = walked == rirStop;
      } catch (const std::exception&) {
        // An exception is stored in the cookie, so the check below stops the walk.
        aCookie.rcError = source->asoConvertException(std::current_exception());
      }
    }
  }
  // Progress is reported for every block; a stop request ends the walk with nxErrUpdateAborted.
  if (MakeSnapshot(srcBlocksRead, srcBlocksWritten, 0)) {
    aCookie.rcError = nxErrUpdateAborted;
    return birStop;
  }
  return aCookie.rcError != 0 || stop ? birStop : birContinue;
}

void TnxServerRecoverContainer::Execute() {
  TnxResult result = 0;
  // Errors copying streams are swallowed, like those inside the copy itself.
  if (!srcNodes.empty()) {
    try {
      taskCopyTableStreams(srcNodes.front()->srnSourceCursor.get(), srcNodes.front()->srnTargetCursor.get());
    } catch (const std::exception&) {
      // A damaged stream list is no reason to stop the recovery.
    }
  }
  TnxRecoverCookie cookie;
  nxEnterTimeoutNesting();
  try {
    // The deadline holds inside the timeout nesting opened above, which is closed again after the
    // walk.
    nxSetTimeout(kTaskRecoveryDeadlineMs, true);
    TnxServerTableCursor* target = srcNodes.front()->srnTargetCursor.get();
    // A single outer transaction on the root target holds everything. rcLevels 1 records that
    // depth, which stcRecoverRecordCopy asserts.
    result = target->sbcTransactionStart(false, false, false, false, false,
                                         target->IsResultSet || target->acGetFullName().empty());
    if (result == 0) {
      cookie.rcLevels = 1;
      srcBaseBlocksRead = 0;
      srcBaseBlocksWritten = 0;
      try {
        // Files are walked in index order. Block counters restart per file, while the base carries
        // the totals across files.
        for (std::size_t i = 0; i < srcFiles.size(); ++i) {
          if (!srcFiles[i]) continue;
          srcBlocksRead = 0;
          srcBlocksWritten = 0;
          cookie.rcFileIndex = static_cast<std::int32_t>(i);
          TnxBlockIterator step;
          step.Object = this;
          step.Code = [](void* aObject, void* aCookie, TnxBlockNumber aBlockNr, PnxBlock aBlock) {
            return static_cast<TnxServerRecoverContainer*>(aObject)->srcBlockStep(
                *static_cast<TnxRecoverCookie*>(aCookie), aBlockNr, aBlock);
          };
          if (srcFiles[i]->IterateBlocks(&cookie, step) == birStop) {
            // A stop without an error of its own, such as a record copy that returned rirStop, is
            // reported as nxErrRecoveryFailed.
            if (cookie.rcError == 0) cookie.rcError = nxErrRecoveryFailed;
            break;
          }
          srcBaseBlocksRead = srcCurrentBlocksRead;
          srcBaseBlocksWritten = srcCurrentBlocksWritten;
        }
      } catch (const std::exception&) {
        cookie.rcError = target->asoConvertException(std::current_exception());
      }
      // What was rescued stays, whatever ended the walk.
      const TnxResult committed = target->sbcTransactionCommit();
      // If the commit fails, its error wins over the walk's; otherwise the walk's error is the
      // result.
      if (committed != 0) {
        target->sbcTransactionRollback();
        result = committed;
      } else {
        result = cookie.rcError;
      }
      // Any transaction still open here is rolled back. If the result so far was success, it
      // becomes nxErrGeneral.
      while (target->GetActiveTrans()) {
        target->sbcTransactionRollback();
        if (result == 0) result = nxErrGeneral;
      }
    }
  } catch (const std::exception&) {
    result = srcOwner ? srcOwner->asoConvertException(std::current_exception())
                      : nxConvertException(std::current_exception(), nullptr, nullptr, 0);
  }
  nxLeaveTimeoutNesting();
  // The source was opened without its indices: it must not stay open so.
  TnxServerFolder* folder = srcTarget() ? srcTarget()->Folder() : nullptr;
  srcFreeNodes();
  if (folder) folder->sfCloseInactiveTables();
  srcFreeDatabases();
  // Reports the final result once everything is freed.
  MakeSnapshot(0, 0, result);
}

// ---- Recovery task ----------------------------------------------------------------------

TnxServerRecoverTaskInfo::TnxServerRecoverTaskInfo(TnxServerRecoverContainer* aContainer)
    : TnxServerTaskInfo(
          static_cast<TnxServerSession*>(aContainer->Node(0)->SourceCursor()->ServerDatabase()->Session()),
                        aContainer->GetTotalBlockCount(), platform::ThreadPriority::normal),
      rtiContainer(aContainer) {
  aContainer->srcOwner = this;
}

TnxServerRecoverTaskInfo::~TnxServerRecoverTaskInfo() { platform::TObject::free(rtiContainer.release()); }

// The names are used only for the message set after a successful run.
void TnxServerRecoverTaskInfo::SetTableNames(const nxString& aRecovered, const nxString& aFailed) {
  rtiRecoveredName = aRecovered;
  rtiFailedName = aFailed;
}

void TnxServerRecoverTaskInfo::Execute() {
  TnxServerTaskRun run(this);
  try {
    rtiContainer->Execute();
  } catch (const std::exception&) {
    MakeSnapshot(0, 0, asoConvertException(std::current_exception()));
  }
  if (!rtiRecoveredName.empty()) {
    // Under the task's padlock, the cancel flag and status are read and the message written
    // together.
    TnxPadlockGuard guard(*stiPadlock);
    // The message is set only for an uncancelled run that ended without an error.
    if (!stiCancelled.load() && stiStatus.tsErrorCode == 0)
      stiStatus.tsErrorMessage =
          u"Records recovered into \"" + rtiRecoveredName + u"\", failed records into \"" + rtiFailedName + u"\"";
  }
}

// ---- The table cursor's record copy of the recovery ----------------------------------------

namespace {

// Copies the BLOBs of aRecord from aSource into aTarget's table, each in a
// nested level; a BLOB that fails becomes NULL. aAll: go on after a failure.
bool taskCopyRecoveredBlobs(TnxServerTableCursor* aSource, TnxServerTableCursor* aTarget, PnxRecordBuffer aRecord,
                        const std::vector<std::int32_t>& aBlobFields, bool aAll) {
  // For each non-null blob field, the blob is copied into the target inside its own nested
  // transaction, and the record gets the new blob number. A blob whose transaction, copy or commit
  // fails is rolled back if needed and made NULL. Returns true only if no blob failed.
  bool failed = false;
  TnxFieldsDescriptor* fields = aTarget->Table()->FieldsDescriptor();
  for (const std::int32_t field : aBlobFields) {
    bool isNull = true;
    TnxBlobNr blobNr = 0;
    fields->GetRecordField(field, aRecord, isNull, &blobNr);
    if (isNull) continue;
    TnxResult result = aTarget->sbcTransactionStart(false, false, false, false, false, true);
    bool started = result == 0;
    TnxBlobNr newNr = 0;
    if (result == 0) {
      try {
        result = aTarget->sbcBlobCopyPrim(aSource, field, blobNr, field, newNr, -1);
      } catch (const std::exception&) {
        result = aTarget->asoConvertException(std::current_exception());
      }
    }
    if (result == 0) {
      fields->SetRecordField(field, aRecord, &newNr);
      result = aTarget->sbcTransactionCommit();
      // After a successful commit nothing is left to roll back. After a failed commit the nested
      // transaction is still open, so the branch below rolls it back.
      started = result != 0;
    }
    if (result != 0) {
      if (started) aTarget->sbcTransactionRollback();
      fields->SetRecordFieldNull(field, aRecord, true);
      failed = true;
      if (!aAll) break;
    }
  }
  return !failed;
}

}  // namespace

// Called for each record of a block. The record first goes to the recovered table with validation,
// all its blobs copied, in a nested transaction at rcLevels 2. If any blob or the insert fails,
// that attempt is rolled back and the record goes to the failed table without validation, with
// failed blobs set to NULL. Any error is stored in the cookie and stops the walk.
TnxRecordIteratorResult TnxServerTableCursor::stcRecoverRecordCopy(void* aCookie, TnxRefNr, PnxRecordBuffer aRecord) {
  auto& cookie = *static_cast<TnxRecoverCookie*>(aCookie);
  nxAssert(cookie.rcLevels == 1, "Recovery record copy at the wrong transaction depth");
  TnxServerTableCursor* target = cookie.rcTarget;
  const std::size_t length = static_cast<std::size_t>(stcTable->FieldsDescriptor()->RecordLength());
  // Both targets have the source's fields; the buffer fits the longest record.
  std::size_t room = length;
  for (TnxServerTableCursor* cursor : {cookie.rcTarget, cookie.rcFailed})
    room = std::max(room, static_cast<std::size_t>(cursor->Table()->FieldsDescriptor()->RecordLength()));
  // The buffer takes the longest of the three record lengths plus 16 bytes, and the bytes past the
  // source record stay zero.
  std::vector<std::uint8_t> record(room + 16, 0);
  const std::vector<std::int32_t> none;
  const std::vector<std::int32_t>& blobs = cookie.rcBlobFields ? *cookie.rcBlobFields : none;

  TnxResult result = target->sbcTransactionStart(false, false, false, false, false, true);
  if (result != 0) {
    cookie.rcError = result;
    return rirStop;
  }
  cookie.rcLevels = 2;
  std::memcpy(record.data(), aRecord, length);
  // Stops at the first failing blob, since any failure sends the whole record to the failed table.
  bool stored = taskCopyRecoveredBlobs(this, target, record.data(), blobs, false);
  if (stored) stored = target->sbcRecordInsert(nxltNoLock, TnxInsertOptions{ioValidate}, record.data(), nullptr) == 0;
  if (!stored) {
    target->sbcTransactionRollback();
    cookie.rcLevels = 1;
    target = cookie.rcFailed;
    result = target->sbcTransactionStart(false, false, false, false, false, true);
    if (result != 0) {
      cookie.rcError = result;
      return rirStop;
    }
    cookie.rcLevels = 2;
    // Copied again, since the first attempt may have changed blob numbers or set fields to NULL in
    // the buffer.
    std::memcpy(record.data(), aRecord, length);
    // Tries every blob even after a failure; whatever fails is stored as NULL.
    taskCopyRecoveredBlobs(this, target, record.data(), blobs, true);
    result = target->sbcRecordInsert(nxltNoLock, TnxInsertOptions{}, record.data(), nullptr);
  }
  if (result == 0) result = target->sbcTransactionCommit();
  else target->sbcTransactionRollback();
  // Back at the outer transaction's depth, as the next record's assert requires.
  cookie.rcLevels = 1;
  if (result != 0) cookie.rcError = result;
  return cookie.rcError != 0 ? rirStop : rirContinue;
}
