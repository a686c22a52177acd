// The client dataset over one engine cursor. Part of nxdb: include nxdb.h,
// not this header.
//
// Contracts:
// - TnxDataset presents one engine cursor (TnxAbstractCursor) to the dataset
//   framework. It owns one TnxCursor component (named "<name>_Cursor") that
//   ties it below its database component; opening the dataset starts that
//   component (and so the database and the session) and then asks the
//   descendant to open the engine cursor (dsOpenEngineCursor).
// - Record buffer (one per framework buffer, dsRecordBufferSize bytes, taken
//   from an engine memory pool at open and given back when the framework
//   frees it; dsRecordBufferCount counts those outstanding):
//     [0, dsRecordLength)              the engine record, null bitmap last
//     [dsOffsetBookmark, +bookmark)    the engine bookmark of the record
//     [dsOffsetCalcFlds, +calc size)   per calculated field: a flag byte (bit 0:
//                                      has a value), then the value's bytes
//     [dsOffsetRecInfos, +5)           a 32-bit word (cleared at every fetch or
//                                      initialisation), then the bookmark flag
// - Every non-zero engine result that the dataset does not map itself is
//   raised as EnxDatabaseError naming the dataset (dsCheck).
// - Client message reduction applies unless dsoDisableClientMessageReduction
//   is set: the dataset then folds calls and records hint options on the
//   cursor (the in-process cursor ignores them, so only the calls change).
// - FlipOrder presents the cursor's order reversed: next and prior, the end
//   codes 8705/8706 and bookmark comparison signs swap.
// - A BLOB field read in browse state through a read stream (not the cached
//   or the old-value kind) reads the current row's value once, whole when it
//   fits one chunk, and keeps it: a later read stream of the same field on
//   the same row takes the kept bytes without asking the engine. The kept
//   values (and the row's record id) go with the row: a fetch into its
//   buffer, a change of state, bookmark or BLOB number, freeing the buffer
//   and closing forget them, and so does any other operation of any server
//   object that ends (another dataset's change included); only the dataset's
//   own reads of the row's values on its thread keep them.
// - Filters: the Filter text (compiled in the thread's ANSI code page) and
//   OnFilterRecord are engine filters on the cursor (dsExprFilter,
//   dsFuncFilter), registered at open and forgotten when the cursor closes;
//   the cursor skips what they reject. Locate and Lookup position with a
//   one-off equality filter.
// Thread safety: none of its own; one thread uses a dataset, its cursor
// component and its engine cursor at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nxdbComponent.h"
#include "nxdbConversion.h"
#include "nxllMemoryManager.h"
#include "nxllOwners.h"
#include "nxllStreams.h"
#include "nxsdServerEngine.h"
#include "plDataSet.h"

class TnxBaseSession;
class TnxDatabase;
class TnxCursor;
class TnxDefaultValueHandler;
class TnxValidationsHandler;
class TnxAbstractTaskInfo;
class TnxBaseBlobStream;

enum TnxDataSetOption : std::uint8_t {
  dsoOptimisticLocks,
  dsoAddKeyAsVariantField,
  dsoRecNoSupport,
  dsoSetKeyFieldCountForPSSetParams,
  dsoKeepExistingRangeForPSSetParams,
  dsoAllowPartialMatchIndexedLocateForIntegers,
  dsoSwitchToIndexImplicitFirst,
  dsoBuildKeyOnQueue,
  dsoDisableClientMessageReduction,
  dsoCachedBlobStreams,
  dsoPreCacheMarkedBlobs,
  dsoAutoMarkBlobsOnReadAccess,
};
using TnxDataSetOptions = TnxEnumSet<TnxDataSetOption, 2>;

enum TnxDataSetInternalState : std::uint8_t {
  disClosing,
  disShutdownFromCursor,
  disIndexInvalid,
  disJustOpenedCursor,
  disFirstRecordGetNextPriorAfterOpen,
  disGetBookmarkAfterFirst,
  disGetBookmarkNotNeeded,
  disInGetRecords,
  disInMoveBy,
  disInFilterClientBlockRead,
  disDelayedBufferFillingOnOpen,
  dsiBlockReadNeedsFirst,
  dsiInGotoQueuedKeys,
  dsiInsertSuccessful,
};
using TnxDataSetInternalStates = TnxEnumSet<TnxDataSetInternalState, 2>;

enum TnxDataSetInOperation : std::uint8_t {
  dioNone,
  dioCancel,
  dioClose,
  dioDelete,
  dioEdit,
  dioInsert,
  dioOpen,
  dioPost,
  dioPostAndEdit,
  dioRefresh,
  dioScroll,
};

// ftSimple: the framework's filter expression; ftSqlWhere: an SQL condition
// handed to the engine.
enum TnxFilterType : std::uint8_t { ftSimple, ftSqlWhere };

// Sender, var Cancel.
using TnxServerFilterTimeoutEvent = TnxMethod<platform::TObject*, bool&>;

// The size of the record-info part at the end of a record buffer.
inline constexpr int nxRecInfoSize = 5;

class TnxDataset : public platform::TDataSet {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxDataset(platform::TComponent* aOwner = nullptr);
  ~TnxDataset() override;
  TnxDataset(const TnxDataset&) = delete;
  TnxDataset& operator=(const TnxDataset&) = delete;
  void afterConstruction() override;
  void beforeDestruction() override;
  void Loaded() override;
  // The cursor component follows: "<name>_Cursor".
  void SetName(const platform::UnicodeString& aName) override;

  // ---- Properties
  bool ActiveRuntime() const { return dsActiveRuntime; }
  void SetActiveRuntime(bool aValue);
  bool ActiveDesigntime() const { return dsActiveDesigntime; }
  void SetActiveDesigntime(bool aValue);
  // Reading synchronises with the database's session first.
  TnxBaseSession* Session();
  void SetSession(TnxBaseSession* aValue);
  const nxString& AliasName() const { return dsAliasName; }
  void SetAliasName(const nxString& aValue);
  // Reading resolves the alias first.
  TnxDatabase* Database();
  virtual void SetDatabase(TnxDatabase* aValue);
  std::int32_t Timeout() const { return dsTimeout; }
  void SetTimeout(std::int32_t aValue);
  // Timeout when 0 or more; else the database's, the session's, 10000 ms.
  std::int32_t dsEffectiveTimeout();
  TnxDataSetOptions Options() const { return dsOptions; }
  void SetOptions(TnxDataSetOptions aValue);
  bool AddDataSetOption(TnxDataSetOption aOption);
  bool RemoveDataSetOption(TnxDataSetOption aOption);
  bool AddDataSetOptions(TnxDataSetOptions aOptions);
  bool RemoveDataSetOptions(TnxDataSetOptions aOptions);
  bool HasAnyDataSetOptions(TnxDataSetOptions aOptions) const;
  bool HasAllDataSetOptions(TnxDataSetOptions aOptions) const;
  TnxRecordGetBatchExOptions BlockReadOptions() const { return dsBlockReadOptions; }
  void SetBlockReadOptions(TnxRecordGetBatchExOptions aValue) { dsBlockReadOptions = aValue; }
  // True when the set changed.
  bool AddBlockReadOption(TnxRecordGetBatchExOption aOption) { return AddBlockReadOptions({aOption}); }
  bool RemoveBlockReadOption(TnxRecordGetBatchExOption aOption) { return RemoveBlockReadOptions({aOption}); }
  bool AddBlockReadOptions(TnxRecordGetBatchExOptions aOptions);
  bool RemoveBlockReadOptions(TnxRecordGetBatchExOptions aOptions);
  bool HasAnyBlockReadOptions(TnxRecordGetBatchExOptions aOptions) const;
  bool HasAllBlockReadOptions(TnxRecordGetBatchExOptions aOptions) const;
  bool FlipOrder() const { return dsFlipOrder; }
  void SetFlipOrder(bool aValue);
  bool FilterResync() const { return dsFilterResync; }
  void SetFilterResync(bool aValue) { dsFilterResync = aValue; }
  bool FilterResyncDoesFirst() const { return dsFilterResyncDoesFirst; }
  void SetFilterResyncDoesFirst(bool aValue) { dsFilterResyncDoesFirst = aValue; }
  std::uint32_t FilterTimeout() const { return dsFilterTimeout; }
  // Passed on to an open cursor (its answer is ignored).
  void SetFilterTimeout(std::uint32_t aValue);
  TnxServerFilterTimeoutEvent OnServerFilterTimeout;
  nxString Version() const;

  // ---- Public state
  TnxAbstractCursor* AbstractCursor() const { return dsAbstractCursor; }
  TnxCursor* CursorComponent() const { return dsCursor.get(); }
  TnxDataDictionary* _Dictionary() const { return ds_Dictionary; }
  TnxBaseTableDescriptor* TableDescriptor() const { return dsTableDescriptor; }
  TnxFieldsDescriptor* FieldsDescriptor() const { return dsFieldsDescriptor; }
  bool Exists() const { return Active(); }
  // Descendants decide.
  bool CanModify() const override { return false; }
  TnxDataSetInternalStates InternalState() const { return dsInternalState; }
  TnxDataSetInOperation InOperation() const { return dsInOperation; }
  // Record buffer layout (valid while open).
  std::int32_t RecordLength() const { return dsRecordLength; }
  std::int32_t OffsetBookmark() const { return dsOffsetBookmark; }
  std::int32_t OffsetCalcFlds() const { return dsOffsetCalcFlds; }
  std::int32_t OffsetRecInfos() const { return dsOffsetRecInfos; }
  std::int32_t RecordBufferSize() const { return dsRecordBufferSize; }
  std::int32_t RecordBufferCount() const { return dsRecordBufferCount; }
  bool dsMessageReductionOff() const { return dsOptions.contains(dsoDisableClientMessageReduction); }

  // ---- Fetching and navigation
  void First() override;
  int MoveBy(int aDistance) override;
  void Resync(platform::TResyncMode aMode) override;
  int RecordCount() override { return GetRecordCount(); }
  int GetRecordCount();
  // Engine's asynchronous count; a non-zero result raises.
  void RecordCountAsync(TnxAbstractTaskInfo*& aTaskInfo);
  bool IsSequenced() override;
  int RecNo() override;
  void SetRecNo(int aValue) override;

  // ---- Field access
  bool GetFieldData(platform::TField* aField, void* aBuffer) override;
  void DataEvent(platform::TDataEvent aEvent, std::intptr_t aInfo) override;
  void SetActive(bool aValue) override;

  // ---- Hooks of the cursor component
  // Framework CheckInactive on behalf of the cursor component.
  virtual void dsCursorCheckInactive();
  // Finds the database component of the dataset's alias, if it has one.
  virtual void dsResolveAliasDatabase();
  // Closes the dataset because its cursor component stops.
  virtual void dsCursorShutdown();
  // Hands the effective time-out to the engine cursor.
  virtual void dsApplyTimeout();
  // The default session and its default database when none is set.
  virtual void dsInitSessionAndDatabase();

  // Raises aResult (non-zero) as the dataset's exception class.
  void dsCheck(TnxResult aResult) const;
  [[noreturn]] void dsRaise(TnxResult aResult) const;
  [[noreturn]] void dsRaiseMessage(const nxString& aMessage) const;
  [[noreturn]] void dsRaiseCodeMessage(TnxResult aResult, const nxString& aMessage) const;

  // ---- Editing and bookmarks (declared by the editing family)
  // ===== BEGIN editing and bookmark declarations (nxdbDatasetEdit.cpp) =====
  void Post() override;
  // Posts and stays in edit state on the same record, which stays locked.
  void PostAndEdit();
  // Positions on the record of aDataSet (same session: 10020 otherwise).
  void GotoCurrent(TnxDataset* aDataSet);
  // The active record's key as a variant (its RefNr without an index); Null
  // without a current record.
  platform::Variant KeyAsVariant();
  // All ones when the active buffer holds no stored record.
  TnxRecID RecID();
  // False (and an empty info) without an active record.
  bool GetCacheInfo(TnxRecordCacheInfo& aCacheInfo);
  TnxRecordCacheInfo GetCacheInfo();

  bool GetCurrentRecord(platform::TRecordBuffer aBuffer) override;
  void SetFieldData(platform::TField* aField, const void* aBuffer) override;
  bool BookmarkValid(const platform::TBookmark& aBookmark) override;
  // Empty bookmarks sort last; a bookmark the cursor refuses raises.
  int CompareBookmarks(const platform::TBookmark& aBookmark1, const platform::TBookmark& aBookmark2) override;
  // The bookmark part of a record buffer as a byte array; one of another
  // size zero-fills it and flags the buffer EOF.
  void GetBookmarkData(platform::TRecordBuffer aBuffer, platform::TBookmark& aData);
  void SetBookmarkData(platform::TRecordBuffer aBuffer, const platform::TBookmark& aData);
  // ===== END editing and bookmark declarations =====

  // ===== BEGIN block read and batch append declarations (nxdbDatasetBlockRead.cpp) =====
  // A positive size on an open dataset reads forward in batches of about
  // that many bytes, serving the records in place; 0 returns to the first
  // record (reduction) or re-synchronises. Kept while closed.
  void SetBlockReadSize(int aValue) override;
  // In block read they need gboBookmarks (12289 otherwise).
  platform::TBookmark GetBookmark() override;
  platform::UnicodeString GetBookmarkStr() override;
  // Posted records collect in one stream that goes to the cursor when it
  // grows beyond aCutoffSize or the outermost level ends; levels nest.
  void BeginBatchAppend(std::int32_t aCutoffSize);
  void BatchPost();
  void FlushBatchAppend();
  // Drops the records posted since the matching BeginBatchAppend.
  void CancelBatchAppend();
  void EndBatchAppend();
  bool InBatchAppend() const { return dsBatchAppend > 0; }
  // ===== END block read and batch append declarations =====

  // ===== BEGIN filter, locate and table declarations (nxdbDatasetFilter.cpp) =====
  // Filters become engine filters on the cursor; on a closed dataset the
  // properties are only stored and registered at open.
  TnxFilterType FilterType() const { return dsFilterType; }
  void SetFilterType(TnxFilterType aValue);
  void SetFiltered(bool aValue) override;
  void SetFilterOptions(platform::TFilterOptions aValue) override;
  void SetOnFilterRecord(platform::TFilterRecordEvent aValue) override;
  // Stored only: no cursor of this system reads ahead for a client filter.
  std::int32_t FilterClientBlockReadCount() const { return dsFilterClientBlockReadCountMx; }
  void SetFilterClientBlockReadCount(std::int32_t aValue);
  platform::TLocateOptions LookupOptions() const { return dsLookupOptions; }
  void SetLookupOptions(platform::TLocateOptions aValue) { dsLookupOptions = aValue; }

  // A record deleted between positioning and reading (8708) is located
  // again, up to 100 times more.
  bool Locate(platform::UnicodeStringView aKeyFields, const platform::Variant& aKeyValues,
              platform::TLocateOptions aOptions) override;
  // Leaves the position and the record buffers as they are.
  platform::Variant Lookup(platform::UnicodeStringView aKeyFields, const platform::Variant& aKeyValues,
                           platform::UnicodeStringView aResultFields) override;
  // The equality filter of a locate over aFields (owned by the caller).
  TnxBaseFilterDescriptor* dsBuildLocateFilter(const std::vector<platform::TField*>& aFields,
                                               const platform::Variant& aValues, platform::TLocateOptions aOptions);

  // Table-level operations; non-zero engine results raise.
  void LockTable(TnxLockType aLockType);
  void UnlockTable(TnxLockType aLockType);
  void UnlockTableAll();
  bool IsTableLocked(TnxLockType aLockType);
  bool IsRecordLocked();
  void GetAutoIncValue(std::uint32_t& aValue, bool aAllowCached = false);
  std::uint32_t GetAutoIncValue(bool aAllowCached = false);
  void SetAutoIncValue(std::uint32_t aValue);
  void GetStreamList(platform::TStringList& aStreams);
  void WriteStream(const nxString& aName, TStream& aStream);
  void ReadStream(const nxString& aName, TStream& aStream);
  TnxResult ReadStreamEx(const nxString& aName, TStream& aStream);
  void DeleteStream(const nxString& aName);
  // Copies the records aSrcTable shows into this dataset's table; both in
  // one session (10760 otherwise).
  void CopyRecords(TnxDataset* aSrcTable, bool aCopyBLOBs = true, std::uint32_t aMaxTransSize = 0);
  void CopyRecordsEx(TnxDataset* aSrcTable, bool aCopyBLOBs, std::uint32_t aMaxTransSize, bool aCheckValFields);
  // Deletes every record the dataset shows.
  void DeleteRecords();

  // Provider support.
  void PSStartTransaction() override;
  void PSEndTransaction(bool aCommit) override;
  bool PSInTransaction() override;
  bool PSIsSQLBased() override { return true; }
  bool PSIsSQLSupported() override { return true; }
  platform::UnicodeString PSGetQuoteChar() override { return u"\""; }
  void PSReset() override;
  platform::EUpdateError PSGetUpdateException(std::exception_ptr aError,
                                              const platform::EUpdateError* aPrevious) override;
  // Runs aSql with its "?" markers (outside quotes and comments) numbered
  // ":P1", ":P2", ... and aParams in that order; the rows affected.
  int PSExecuteStatement(platform::UnicodeStringView aSql, const platform::TParams& aParams) override;
  // Hands the query to the caller as aResultSet (the caller frees it).
  int PSExecuteStatement(platform::UnicodeStringView aSql, const platform::TParams& aParams,
                         platform::TDataSet*& aResultSet) override;
  // aSql with every "?" outside quotes and comments replaced by ":P" and its
  // running number, by the scanning rules of the query's parameter parser.
  static nxString dsNumberQuestionMarks(platform::UnicodeStringView aSql);
  // ===== END filter, locate and table declarations =====

  // ---- BLOBs (declared by the BLOB family, nxdbBlob.cpp)
  ::TStream* CreateBlobStream(platform::TField* aField, platform::TBlobStreamMode aMode) override;
  // A short memo a result keeps in its BLOB number, lent by the cursor
  // while the dataset browses with plain streams.
  bool LendBlobBytes(platform::TField* aField, std::string_view& aBytes) override;
  void CloseBlob(platform::TField* aField) override;
  // Copies the whole BLOB of aField into aStream in chunks; aSnapshot reads
  // one consistent version outside edit and insert.
  TnxResult ReadBlobIntoStreamEx(platform::TField* aField, TStream* aStream, bool aSnapshot = false,
                                 bool aReadOrg = false);
  void ReadBlobIntoStream(platform::TField* aField, TStream* aStream, bool aSnapshot = false, bool aReadOrg = false);
  // A new memory stream owned by the caller (free it).
  TnxMemoryStream* ReadBlobAsStream(platform::TField* aField, bool aSnapshot = false, bool aReadOrg = false);
  TnxResult AddFileBlobEx(platform::TField* aField, const nxString& aFileName);
  void AddFileBlob(platform::TField* aField, const nxString& aFileName);
  bool BlobMarked(platform::TField* aField) { return dsGetBlobMarked(aField); }
  void SetBlobMarked(platform::TField* aField, bool aValue) { dsSetBlobMarked(aField, aValue); }
  void MarkAllBlobs();
  void ClearMarkedBlobs();
  bool dsGetBlobMarked(platform::TField* aField);
  void dsSetBlobMarked(platform::TField* aField, bool aValue);
  // The bitmap the cursor gets (empty: nothing marked).
  const TnxMarkedBlobsByBlobIdx& MarkedBlobsByBlobIdx() const { return dsMarkedBlobsByBlobIdx; }
  // The open BLOB streams, oldest first.
  TnxBaseBlobStream* BlobStreamsHead() const { return dsBlobStreamsHead; }

  // Record-level BLOB operations on aBuffer's field aField.
  TnxResult dsGetBlobNr(platform::TRecordBuffer aBuffer, platform::TField* aField, TnxRecID& aRecID,
                        TnxBlobNr& aBlobNr);
  TnxResult dsBlobCreateIfNull(platform::TRecordBuffer aBuffer, platform::TField* aField);
  TnxResult dsBlobFree(platform::TRecordBuffer aBuffer, platform::TField* aField);
  void dsSetBlobNr(platform::TRecordBuffer aBuffer, platform::TField* aField, TnxBlobNr aBlobNr);
  TnxResult dsBlobTruncate(platform::TRecordBuffer aBuffer, platform::TField* aField, std::uint32_t aNewLength);
  // ===== END BLOB declarations =====

 protected:
  // ---- Opening and closing
  // Opens the engine cursor into dsAbstractCursor and calls dsReadDictionary.
  virtual void dsOpenEngineCursor() = 0;
  virtual void dsCloseEngineCursor();
  virtual void dsClearDictionary();
  virtual void dsReadDictionary();
  virtual void dsCreateMappers();
  virtual void dsFreeMappers();
  virtual void dsCalcBookmarkSize();
  virtual void dsInitRecordBuffers();
  virtual void dsBindFields(bool aBinding);
  virtual void dsBuildBlobFieldList(bool aBinding);
  virtual void dsBindFieldMappers(bool aBinding);
  virtual void dsAfterBuffersAllocated() {}
  virtual void dsAfterInternalClose() {}
  virtual void dsAddFieldDef(TnxFieldDescriptor& aFieldDescriptor, std::int32_t aFieldNo);
  virtual void dsAdjustFieldDef(TnxFieldDescriptor& aFieldDescriptor, platform::TFieldDef& aFieldDef);
  // Whether the default fields of this close wait for the next open: they
  // serve again when it has the same field definitions (a prepared
  // statement run again), instead of being freed and made anew.
  virtual bool dsKeepsDefaultFields() const { return false; }
  void dsFreeKeptFields();
  bool dsFieldDefsMatchDescriptor();
  void dsKeepFields();
  // The kept fields back on the dataset when they fit this open's
  // definitions one for one; else they are freed (false).
  bool dsReuseKeptFields();
  virtual bool dsCheckMasterRange(bool /*aFirst*/) { return false; }
  virtual TnxDatabase* dsGetDatabase() const;
  // The buffer that field access uses in the current state.
  virtual bool dsGetActiveRecBuf(platform::TRecordBuffer& aBuffer);
  virtual platform::TRecordBuffer dsGetKeyRecBuf() { return nullptr; }
  virtual bool dsGetBlockReadErrorRecBuf(platform::TRecordBuffer& aBuffer) {
    aBuffer = nullptr;
    return false;
  }
  virtual void dsBeforeFilterChange() {}

  // ---- Fetching
  virtual TnxResult dsRecordGetCurrent(platform::TRecordBuffer aBuffer);
  virtual TnxResult dsRecordGetNextPrior(bool aBackward, TnxLockType aLockType, platform::TRecordBuffer aBuffer);
  virtual int dsGetPriorRecordsUpTo(int aCount);
  // The SetToBookmark hint group.
  void dsRemoveSetToBookmarkHints();
  bool dsHasSetToBookmarkHints() const;
  void dsAddHint(TnxAbstractCursorOption aOption);

  // ---- Framework overrides
  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& aBuffer) override;
  platform::TGetResult GetRecord(platform::TRecordBuffer aBuffer, platform::TGetMode aGetMode,
                                 bool aDoCheck) override;
  void OpenCursor(bool aInfoQuery) override;
  void CloseCursor() override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return dsAbstractCursor != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(platform::TRecordBuffer aBuffer) override;
  void InternalInitFieldDefs() override;
  void InternalHandleException() override;
  void SetCurrentRecord(int aIndex) override;
  bool GetNextRecord() override;
  const platform::ClassInfo* GetFieldClass(platform::TFieldType aFieldType) override;
  void CreateFields() override;
  void BindFields(bool aBinding) override;
  void CheckFieldCompatibility(platform::TField* aField, const platform::TFieldDef& aFieldDef) override;
  void ClearCalcFields(platform::TRecordBuffer aBuffer) override;
  void RefreshInternalCalcFields(platform::TRecordBuffer) override {}
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer aBuffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer aBuffer, platform::TBookmarkFlag aValue) override;
  int GetRecordSize() const override { return dsRecordLength; }
  void DoAfterOpen() override;
  void Notification(platform::TComponent* aComponent, platform::TOperation aOperation) override;

  // ---- Record buffer parts
  // Clears the record-info word (unaligned: the parts before it have any size).
  void dsClearRecInfoWord(platform::TRecordBuffer aBuffer) const;
  std::uint8_t& dsRecInfoFlag(platform::TRecordBuffer aBuffer) const;
  platform::TRecordBuffer dsBookmarkOf(platform::TRecordBuffer aBuffer) const { return aBuffer + dsOffsetBookmark; }
  platform::TRecordBuffer dsCalcOf(platform::TRecordBuffer aBuffer) const { return aBuffer + dsOffsetCalcFlds; }

  // ---- State (names are the system's)
  bool dsActiveRuntime = false;
  bool dsActiveDesigntime = false;
  bool dsDeactivating = false;
  std::int32_t dsTimeout = -1;
  TnxBaseSession* dsSession = nullptr;  // not owned
  nxString dsAliasName;
  TnxOwned<TnxCursor> dsCursor;
  // The open calls' out-parameter; freed by hand on close (dsCloseEngineCursor, the statement).
  TnxAbstractCursor* dsAbstractCursor = nullptr;
  TnxDataDictionary* ds_Dictionary = nullptr;      // the cursor's
  TnxBaseTableDescriptor* dsTableDescriptor = nullptr;
  TnxFieldsDescriptor* dsFieldsDescriptor = nullptr;
  // Default fields of the last close, in their order, on no dataset (owned
  // as components); dsFieldDefsKept: this open found the definitions of the
  // last one unchanged.
  std::vector<platform::TField*> dsKeptFields;
  bool dsFieldDefsKept = false;
  TnxOwned<TnxDefaultValueHandler> dsDefaultValueHandler;  // set while open
  TnxOwned<TnxValidationsHandler> dsValidationsHandler;    // set while open
  PnxSpecialFieldsInfo dsSFI = nullptr;                     // counted
  bool dsWriteOnly = false;
  bool dsInternalWriteOnly = false;
  TnxDataSetOptions dsOptions;
  TnxDataSetInternalStates dsInternalState;
  bool dsIgnoreDataEvents = false;
  bool dsFlipOrder = false;
  // Per engine field number (1-based; index 0 unused).
  std::vector<TnxVclMapperMethod> dsMapperVadurToVcl;
  std::vector<TnxVclMapperMethod> dsMapperVclToVadur;
  std::vector<std::int32_t> dsMapperFieldOffset;
  std::vector<TnxBaseVclFieldMapper*> dsMappers;
  std::vector<TnxOwned<TnxBaseVclFieldMapper>> dsMapperList;
  std::vector<platform::TField*> dsBlobFields;
  std::int32_t dsIgnoreReadOnly = 0;
  bool dsFilterResync = true;
  bool dsFilterResyncDoesFirst = true;
  std::uint32_t dsFilterTimeout = 500;
  TnxFilterID dsExprFilter = 0;
  TnxFilterID dsFuncFilter = 0;
  void* dsRecordToFilter = nullptr;
  std::int32_t dsRecordLength = 0;
  std::int32_t dsOffsetBookmark = 0;
  std::int32_t dsOffsetCalcFlds = 0;
  std::int32_t dsOffsetRecInfos = 0;
  std::int32_t dsRecordBufferSize = 0;
  TnxMemoryPool dsRecordBufferPool;
  std::int32_t dsRecordBufferCount = 0;
  platform::TRecordBuffer dsOldValuesBuffer = nullptr;
  TnxRecordGetBatchExOptions dsBlockReadOptions{gboBlobs, gboBookmarks};
  std::int32_t dsBlockReadCurrentError = 0;
  bool dsInsideScroll = false;
  std::int32_t dsMoveByDistance = 0;
  TnxDataSetInOperation dsInOperation = dioNone;

  // ===== BEGIN editing and bookmark members (nxdbDatasetEdit.cpp) =====
  virtual void dsPostKeepLock();
  virtual void dsInternalPost(bool aKeepLock);
  // Runs aOperation as the framework's operations do (retry, abort or fail
  // by aErrorEvent); dsInOperation is dioNone afterwards in every case.
  template <class F>
  void dsCheckOperation(F&& aOperation, const platform::TDataSetErrorEvent& aErrorEvent);
  // The framework's Edit and Delete run through dsCheckOperation too.
  void CheckDataOperation(const platform::TDataOperation& aOperation,
                          const platform::TDataSetErrorEvent& aErrorEvent) override;
  // Refuses an operation while a BLOB stream of the dataset is open, or
  // detaches the streams first (aFreeThem). BLOB streams hook in here.
  virtual void dsCheckBlobStreamsFreed(bool aFreeThem);
  // The bookkeeping of every after-notification.
  void dsEndOperation(bool aRemoveHints);
  TnxRecID dsGetRecID(platform::TRecordBuffer aBuffer);
  void dsSetToBookmark(const void* aBookmark);
  // The bookmark the cursor last wrote, and into which buffer: while that
  // buffer holds the same bytes their checksum is the cursor's own, and
  // dsGetRecID need not hash the key again.
  platform::TRecordBuffer dsFreshBookmarkBuffer = nullptr;
  std::vector<std::uint8_t> dsFreshBookmark;
  void dsNoteFreshBookmark(platform::TRecordBuffer aBuffer);
  bool dsBookmarkIsFresh(platform::TRecordBuffer aBuffer) const;

  void InternalEdit() override;
  void InternalPost() override;
  void InternalAddRecord(platform::TRecordBuffer aBuffer, bool aAppend) override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalInitRecord(platform::TRecordBuffer aBuffer) override;
  void InternalGotoBookmark(const platform::TBookmark& aBookmark) override;
  void GetBookmarkData(platform::TRecordBuffer aBuffer, void* aData) override;
  void SetBookmarkData(platform::TRecordBuffer aBuffer, const void* aData) override;

  void DoBeforeCancel() override;
  void DoBeforeClose() override;
  void DoBeforeDelete() override;
  void DoBeforeEdit() override;
  void DoBeforeInsert() override;
  void DoBeforePost() override;
  void DoBeforeRefresh() override;
  void DoBeforeScroll() override;
  void DoAfterCancel() override;
  void DoAfterClose() override;
  void DoAfterDelete() override;
  void DoAfterEdit() override;
  void DoAfterInsert() override;
  void DoAfterPost() override;
  void DoAfterRefresh() override;
  void DoAfterScroll() override;
  // ===== END editing and bookmark members =====

  // ===== BEGIN block read and batch append members (nxdbDatasetBlockRead.cpp) =====
  void BlockReadNext() override;
  // Drops the current batch and, in block-read state, reads the first one.
  virtual void dsRestartBlockRead();
  // Asks the cursor for the next batch into dsBlockReadAccess; False when
  // there is nothing left to ask for.
  virtual bool dsBlockReadRequest(TnxRecordGetBatchExOptions aOptions, bool aFirstCall, TnxResult& aResult);
  void dsFreeBlockReadAccess();
  // Whether the reader of the used-up batch decodes a batch read with
  // aOptions the same way (then it takes that batch into its stream).
  bool dsBlockReadReusable(TnxRecordGetBatchExOptions aOptions) const;
  // The batch options of the next request.
  TnxRecordGetBatchExOptions dsBlockReadBatchOptions();
  // Whether the current batch was read with bookmarks; 12289 with aMessage
  // otherwise.
  void dsCheckBlockReadBookmarks(const char16_t* aMessage);
  // Where calculated fields of the current block-read record live.
  platform::TRecordBuffer dsBlockReadCalcBuffer() const;
  std::int32_t dsBlockReadCount = 0;
  std::int32_t dsBlockReadPos = 0;
  std::int32_t dsBlockReadTotalPos = 0;
  std::int32_t dsBlockReadQueuedKeyPos = 0;
  bool dsBlockReadEof = false;
  std::int32_t dsBatchAppendCutoff = 0;
  TnxOwned<TnxMemoryStream> dsBatchAppendData;
  // A flushed stream kept for the next records until the outermost level
  // ends.
  TnxOwned<TnxMemoryStream> dsBatchAppendSpare;
  // Per level: stream size and record count when the level began.
  std::vector<std::int64_t> dsBatchAppendStartOffset;
  std::vector<std::int32_t> dsBatchAppendRecordCount;
  // ===== END block read and batch append members =====

  // ===== BEGIN filter, locate and table members (nxdbDatasetFilter.cpp) =====
  void SetFilterText(const platform::UnicodeString& aValue) override;
  bool FindRecord(bool aRestart, bool aGoForward) override;
  // Registers the filters of the properties on a newly opened cursor.
  void dsOpenFilters();
  void dsActivateFilters();
  void dsDeactivateFilters();
  void dsSetExpressionFilter(const nxString& aText, platform::TFilterOptions aOptions, bool aActivated);
  void dsSetCallbackFilter(bool aHasCallback, bool aActivated);
  void dsSetFilterParams(TnxFilterType aType, const nxString& aText, platform::TFilterOptions aOptions);
  // The engine's callback: OnFilterRecord on aRecord (the cookie is the dataset).
  static bool dsFilterRecordCallback(void* aDataset, const void* aRecord);
  // Positions on the first match in the dataset's order; with aLocateOnly
  // False also reads it into the spare buffer.
  virtual bool dsLocateRecord(platform::UnicodeStringView aKeyFields, const platform::Variant& aKeyValues,
                              bool aLocateOnly, platform::TLocateOptions aOptions);
  void dsLockUnlockTable(TnxLockType aLockType, bool aLock);
  // The checks of both copy forms around aCopy (the source cursor's call).
  void dsCopyRecordsFrom(TnxDataset* aSrcTable,
                         const std::function<TnxResult(TnxAbstractCursor&, TnxBlobCopyMode)>& aCopy, bool aCopyBLOBs);
  void dsRefillBuffers();
  void dsRemoveFilterHints();
  void dsRepositionAfterFilterChange();
  TnxFilterType dsFilterType = ftSimple;
  std::int32_t dsFilterClientBlockReadCountMx = 0;
  std::int32_t dsFilterClientBlockReadCountCr = 0;
  platform::TLocateOptions dsLookupOptions;
  // Set while Lookup reads result fields from the spare buffer.
  platform::TRecordBuffer dsLookupBuffer = nullptr;
  // ===== END filter, locate and table members =====

  // ===== BEGIN BLOB members (nxdbBlob.cpp) =====
  // Stream classes (class references with TnxBlobStreamClassFuncs).
  virtual const platform::ClassInfo& dsBlockModeBlobStreamClass() const;
  virtual const platform::ClassInfo& dsBatchAppendBlobStreamClass() const;
  virtual const platform::ClassInfo& dsBlobStreamClass() const;
  virtual const platform::ClassInfo& dsMemoBlobStreamClass() const;
  // In block-read state: whether the current batch carries aField's data
  // (gboBlobs, and with gboBlobsOnlyMarked the field's mark in the batch).
  bool dsBlockReadCarriesBlob(platform::TField* aField);
  // The length word of aField's BLOB in the batch for the active buffer
  // (nil: no buffer or a null field); an error block gives its code, a block
  // reaching outside the batch 15520.
  TnxResult dsBlockReadBlob(platform::TField* aField, const std::uint8_t*& aBlob);
  // Frees the batch-append BLOB values (leaving insert state).
  void dsFreeBatchAppendBlobs();
  // Binds the engine field classes (memo, string) to their engine fields.
  void dsBindEngineFieldClasses(bool aBinding);
  void FreeFieldBuffers() override;
  void dsCollectBlobFields();
  void dsLinkBlobStream(TnxBaseBlobStream* aStream);
  void dsUnlinkBlobStream(TnxBaseBlobStream* aStream);
  // Sends the bitmap to the cursor (nothing marked: an empty one).
  void dsApplyMarkedBlobs();
  std::int32_t dsBlobIndexOf(platform::TField* aField) const;
  bool dsIsEngineBlobField(platform::TField* aField) const;
  TnxBaseBlobStream* dsBlobStreamsHead = nullptr;
  TnxBaseBlobStream* dsBlobStreamsTail = nullptr;
  // Sorted, case-insensitive, without duplicates; absent: nothing marked.
  std::unique_ptr<std::vector<nxString>> dsMarkedBlobsByFieldName;
  TnxMarkedBlobsByBlobIdx dsMarkedBlobsByBlobIdx;
  // Filled by block read: the reader of the current batch (nil when none;
  // block read owns and frees it) and its current entry.
  TnxBatchStreamAccess* dsBlockReadAccess = nullptr;
  TnxBatchStreamEntry dsBlockReadEntry{};
  // Batch append: the nesting level (0: none) and, per engine field, the
  // BLOB value of the record being appended (owned; freed on leaving insert).
  std::int32_t dsBatchAppend = 0;
  std::vector<TnxMemoryStream*> dsBatchAppendBlobs;
  // The current row's BLOB values (see the contract): the row's record
  // buffer, its record id once computed, per engine field the value with
  // the BLOB number it was read under (shared with the streams reading it),
  // and the count of ended server operations (nxServerCallsEnded) up to
  // which the values are current.
  struct TnxRowBlobValue {
    std::int32_t fieldNo = 0;
    TnxBlobNr blobNr = 0;
    std::shared_ptr<TnxAnsiStringStream> bytes;
  };
  platform::TRecordBuffer dsRowBlobBuffer = nullptr;
  bool dsRowRecIDKnown = false;
  TnxRecID dsRowRecID{};
  std::uint64_t dsRowBlobCalls = 0;
  std::vector<TnxRowBlobValue> dsRowBlobValues;
  // Streams of values let go that nobody else holds, for the next rows' reads:
  // a grid reads every memo of every row.
  std::vector<std::shared_ptr<TnxAnsiStringStream>> dsSpareRowBlobStreams;
  // Forgets the row's values and record id when they belong to aBuffer (nil:
  // in any case).
  void dsForgetRowBlobs(platform::TRecordBuffer aBuffer = nullptr);
  // Empties dsRowBlobValues, keeping the streams only they held as spares.
  void dsDropRowBlobValues();
  // A stream for a row value, a spare or a new one; the read empties it.
  std::shared_ptr<TnxAnsiStringStream> dsTakeRowBlobStream();
  // The record id of the row in aBuffer, computed once for the row.
  TnxRecID dsRowRecIDOf(platform::TRecordBuffer aBuffer);
  // The kept value of engine field aFieldNo read under aBlobNr for the row in
  // aBuffer; nil when there is none or it is no longer current.
  std::shared_ptr<TnxAnsiStringStream> dsRowBlobValue(platform::TRecordBuffer aBuffer, std::int32_t aFieldNo,
                                                        TnxBlobNr aBlobNr);
  // Keeps aBytes, just read, as that value. aCallsBefore and aCallsAfter:
  // nxServerCallsEnded() around the read; aOnlyOwn: every operation that
  // ended meanwhile ran on this thread (the read and what it ran itself).
  void dsKeepRowBlobValue(platform::TRecordBuffer aBuffer, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                          std::shared_ptr<TnxAnsiStringStream> aBytes, std::uint64_t aCallsBefore,
                          std::uint64_t aCallsAfter, bool aOnlyOwn);
  friend class TnxBaseBlobStream;
  friend class TnxBlobStream;
  friend class TnxBlockModeBlobStream;
  friend class TnxBatchAppendBlobStream;
  friend class TnxMemoBlobStream;
  // ===== END BLOB members =====

 private:
  // Frees what a failed open left: engine cursor, mappers, the started
  // cursor component.
  void dsAbandonOpen();
  void dsCopyActiveToStored();
  void dsFreeOldValues();
};
