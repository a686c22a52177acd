// The server database's background operations that work on one table in
// place: the index rebuild and the checksum verification. Each opens a
// private database on the folder with an exclusive cursor on the table and
// hands both to its task; the public operation then starts the task's thread
// after the session lock is released. A step that fails before the task
// exists frees the cursor and the private database again.
#include "nxsrServerEngineInt.h"

#include "nxllBde.h"
#include "nxllException.h"
#include "nxllUtils.h"
#include "nxsrServerTasks.h"

namespace {

// The private database and the cursor of one operation until a task takes
// them over (Release).
struct TnxTaskCursor {
  // Owned here until Release; the destructor frees the cursor first, then the private database it
  // was opened on.
  TnxServerDatabase* database = nullptr;
  TnxServerTableCursor* cursor = nullptr;
  TnxTaskCursor() = default;
  TnxTaskCursor(const TnxTaskCursor&) = delete;
  TnxTaskCursor& operator=(const TnxTaskCursor&) = delete;
  ~TnxTaskCursor() {
    // std::exchange clears each field before its Free runs, so the destructor never hands the same
    // pointer on twice.
    TnxAbstractServerObject::Free(std::exchange(cursor, nullptr));
    TnxAbstractServerObject::Free(std::exchange(database, nullptr));
  }
  // Only forgets the two pointers and frees nothing. It is called once the task object exists and
  // has the cursor; if creating the task throws, the fields are still set and the destructor frees
  // both.
  void Release() { database = nullptr, cursor = nullptr; }
};

// A colon marks a child path: "Orders:Notes" answers true, "Orders" answers false.
bool hasChildPath(const nxString& aTableName) { return aTableName.find(u':') != nxString::npos; }

}  // namespace

// ---- The public frame ---------------------------------------------------------------

TnxResult TnxServerDatabase::TableRebuildIndex(const nxString& aTableName, const nxString& aPassword,
                                               const nxString& aIndexName, std::int32_t aIndexID,
                                               TnxAbstractTaskInfo*& aTaskInfo) {
  // The index name is checked only when the table name passed. Both checks run before sdTaskFrame,
  // which receives their result together with the work; the lambda captures by reference, and it
  // is called within the sdTaskFrame call.
  TnxResult check = nxCheckTableNameWithChild(aTableName, true, false);
  if (check == 0) check = nxValidateIdentifier(aIndexName, nxErrInvalidIndexName, true, true);
  return sdTaskFrame(check, aTaskInfo, [&](TnxAbstractTaskInfo*& aMade) {
    return sdTableRebuildIndex(aTableName, aPassword, aIndexName, aIndexID, aMade);
  });
}

TnxResult TnxServerDatabase::TableVerifyChecksum(const nxString& aTableName, const nxString& aPassword, bool aRaw,
                                                 bool aForceRecheck, TnxAbstractTaskInfo*& aTaskInfo) {
  return sdTaskFrame(nxCheckTableName(aTableName, true, false), aTaskInfo, [&](TnxAbstractTaskInfo*& aMade) {
    return sdTableVerifyChecksum(aTableName, aPassword, aRaw, aForceRecheck, aMade);
  });
}

// ---- The work -----------------------------------------------------------------------

TnxServerDatabase* TnxServerDatabase::sdOpenTaskDatabase(TnxAbstractTransContext* aTransContext) {
  // Opens a second database through the session with this database's alias, folder, open and share
  // modes and timeout. The open's result goes to nxCheckErrorCode, and the pointer is returned
  // with no further test.
  TnxAbstractDatabase* database = nullptr;
  nxCheckErrorCode(static_cast<TnxServerSession*>(Session())
                       ->ssDatabaseOpen(database, sdAlias, aTransContext, sdFolder, sdOpenMode, sdShareMode, true,
                                        Timeout()));
  auto* result = static_cast<TnxServerDatabase*>(database);
  // "##" tables of this database stay reachable from the task's.
  result->sdTables = sdTables;
  return result;
}

TnxResult TnxServerDatabase::sdTableRebuildIndex(const nxString& aTableName, const nxString& aPassword,
                                                 const nxString& aIndexName, std::int32_t aIndexID,
                                                 TnxAbstractTaskInfo*& aTaskInfo) {
  // Cleared first so that every early return leaves the caller with no task.
  aTaskInfo = nullptr;
  if (sdOpenMode == omReadOnly) return nxErrDatabaseReadOnly;
  TnxTaskCursor parts;
  // From here on, any return frees the private database through the destructor of parts.
  parts.database = sdOpenTaskDatabase();
  TnxAbstractCursor* opened = nullptr;
  // Exclusive read-write cursor; on failure parts still holds only the database and frees it.
  if (const TnxResult result = parts.database->sdCursorOpen(opened, aTableName, aPassword, false, omReadWrite,
                                                            smExclusive, false, Timeout(), u"", -1, false, false))
    return result;
  parts.cursor = static_cast<TnxServerTableCursor*>(opened);
  TnxServerBaseTable* table = parts.cursor->Table();
  TnxBaseIndicesDescriptor* indices = table->TableDescriptor()->IndicesDescriptor();
  // A table without an indices descriptor or an indices engine has no index to rebuild.
  if (!indices || !table->IndicesEngine()) return nxErrNoSuchIndex;
  // An empty name selects by number: name "" with aIndexID 2 gives index 2. A named index is
  // looked up in the descriptor instead.
  const std::int32_t index = aIndexName.empty() ? aIndexID : indices->GetIndexFromName(aIndexName);
  // Bounds the index whichever way it was chosen: with IndexCount 3, indexes 0 to 2 pass, while 3
  // or -1 is refused.
  if (index < 0 || index >= indices->IndexCount()) return nxErrNoSuchIndex;
  TnxBaseIndexEngine* engine = table->IndicesEngine()->biseGetIndex(index);
  if (!engine) return nxErrNoSuchIndex;
  const auto* funcs = engine->bieKeyEngine->classInfo().table<TnxKeyEngineClassFuncs>();
  // A key engine whose class has no function table is not refused; only one that reports no
  // reindex support is.
  if (funcs && !funcs->supportsReindex())
    return EnxBaseException::nxSetMessage(nxErrNotSupported, u"Rebuilding is not supported for this index");
  // A local copy, so that the extenders can be passed its address.
  TnxTableScope scope = table->Root()->TableScope();
  const platform::FormatArg args[] = {platform::FormatArg(aTableName), platform::FormatArg(index),
                                      platform::FormatArg(static_cast<const void*>(&scope))};
  // An extender's nonzero answer vetoes the rebuild; parts then frees both the cursor and the
  // database.
  if (const TnxResult result = NotifyExtenders(eaTableRebuildIndex, true, args)) return result;
  // The task receives the cursor and the resolved index number, not the name.
  aTaskInfo = platform::create<TnxServerRebuildIndexTaskInfo>(parts.cursor, index);
  parts.Release();
  return 0;
}

TnxResult TnxServerDatabase::sdTableVerifyChecksum(const nxString& aTableName, const nxString& aPassword, bool aRaw,
                                                   bool aForceRecheck, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // Only a whole table, never a child path, has its checksums verified.
  if (hasChildPath(aTableName)) return nxErrInvalidParam;
  const platform::FormatArg args[] = {platform::FormatArg(aTableName),
                                      platform::FormatArg(static_cast<const void*>(&aRaw)),
                                      platform::FormatArg(static_cast<const void*>(&aForceRecheck))};
  // Unlike the rebuild, the extenders are asked before anything is opened, so a veto costs no
  // database open. The two flags are passed by address.
  if (const TnxResult result = NotifyExtenders(eaTableVerifyChecksum, true, args)) return result;
  TnxTaskCursor parts;
  parts.database = sdOpenTaskDatabase();
  TnxAbstractCursor* opened = nullptr;
  // Verification only reads, but it still takes the table exclusively.
  if (const TnxResult result = parts.database->sdCursorOpen(opened, aTableName, aPassword, false, omReadOnly,
                                                            smExclusive, false, Timeout(), u"", -1, false, false))
    return result;
  parts.cursor = static_cast<TnxServerTableCursor*>(opened);
  TnxServerRootTable* root = parts.cursor->Table()->Root();
  // FileCount is tested before Files(0) is read. A first file whose checksum size is zero means
  // the table keeps no checksums.
  if (root->FileCount() == 0 || !root->Files(0) || root->Files(0)->CheckSumSize() == 0)
    return EnxBaseException::nxSetMessage(
        nxErrNotSupported, u"Table " + aTableName + u" is not using an encryption engine that supports file checksums.");
  aTaskInfo = platform::create<TnxServerVerifyChecksumTaskInfo>(parts.cursor, aRaw, aForceRecheck);
  parts.Release();
  return 0;
}
