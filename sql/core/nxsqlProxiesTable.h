// The table proxy: how every SQL node sees a table (a base table, a
// temporary result table, a metatable or a live query view). It wraps one
// server cursor, owns the record buffer its field proxies work in, and
// offers navigation, reads by record id, inserts (also in batches of 512
// records), updates, deletes, key ranges, the index choice and the index
// questions of the planner.
//
// Record-level operations (GetRecordByID, Update, Delete, PostNoDefaults,
// checked Post) return the server's result code; structural ones raise.
// Walks (First, Last, Next, Prior, RangeIsEmpty, Iterate, IterateIndex,
// GetRecordCount) end only at the end of the data; any other code of the
// cursor (a lock time-out, say) raises EnxSqlTableProxyException with it.
//
// Ownership: the proxy owns its cursor (closed when it goes, unless
// LeaveCursorOpen), its three buffers (record length + 4 bytes each), its
// field proxies and its external index tables. The database proxy outlives
// it; it is released by the table proxy only when owned (aOwnDatabase).
// Life: made with platform::create<TnxSqlTableProxy>(...), freed with
// platform::TObject::free; destroy notifications run first.
// Thread safety: used by the thread executing its statement only; takes no
// locks (the server cursor locks itself).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "nxllBase.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsdServerEngine.h"
#include "nxsdTypes.h"
#include "nxsqlProxiesField.h"
#include "plVariant.h"

class TnxSqlDatabaseProxy;
class TnxSqlAbstractCursor;
class TnxSqlFieldDefList;
class TnxSqlNode;
class TnxMemoryStream;
class TnxLocaleDescriptor;
class TnxCompKeyDescriptor;
class TnxIndexDescriptor;
class InxLifetimeMonitorRef;
class TnxSqlContext;
class TnxDataDictionary;
class TnxBaseTableDescriptor;
class TnxSqlLiveCursorMappingHandler;
struct TnxIndexFieldDef;
class TnxSqlForeignKeyConstraint;
enum TnxSqlReferenceAction : std::uint8_t;
enum TnxSqlDefaultType : std::uint8_t;

enum TnxSqlOpenmode : std::uint8_t { somReadOnly, somWriteShared, somWriteExclusive };

using TnxSqlVariantArray = std::vector<platform::Variant>;
using TnxSqlStringArray = std::vector<nxString>;

struct TnxSqlIndexSegmentInfo {
  std::int32_t FieldNo = 0;
  bool IgnoreCase = false;
  bool Ascending = true;
  bool IsTextKey = false;
  TnxNullBehaviour NullBehaviour = nbTop;
  TnxLocaleDescriptor* siLocale = nullptr;  // not owned
  // An 8-bit text key without a locale sorts by its code page bytes, which
  // is not the order comparisons give texts (UTF-16 code units). Where the
  // code page writes ASCII as itself and every other character from a byte
  // of 128 up (AsciiBoundsKeepOrder), an ASCII bound parts both orders
  // alike; no other bound of a value range (<, <=, >, >=) may be read along
  // such a key.
  bool ByteOrderedText = false;
  bool AsciiBoundsKeepOrder = false;
};

// Whether aValue may bound a value range along aSegment (see above).
bool nxSqlTextBoundKeepsOrder(const TnxSqlIndexSegmentInfo& aSegment, const platform::Variant& aValue);
// The same for a key field known only by ByteOrderedText and
// AsciiBoundsKeepOrder.
bool nxSqlTextBoundKeepsOrder(bool aByteOrderedText, bool aAsciiBoundsKeepOrder, const platform::Variant& aValue);
using TnxSqlIndexSegmentInfoArray = std::vector<TnxSqlIndexSegmentInfo>;

// Called for every record of a walk; answers True to go on. A two-word
// delegate (code and object), not a std::function: the join loops call it
// once per record. It holds the callable's address, so it is made where it is
// passed (a lambda written into the call lives to the end of that call) and
// never kept beyond the call.
struct TnxSqlTableIterator {
  bool (*Code)(void* aSelf, void* aCookie) = nullptr;
  void* Self = nullptr;

  TnxSqlTableIterator() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TnxSqlTableIterator>>>
  TnxSqlTableIterator(F&& aFunctor)  // NOLINT(google-explicit-constructor): lambdas go straight in
      : Code([](void* aSelf, void* aCookie) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(aSelf))(aCookie));
        }),
        Self(const_cast<void*>(static_cast<const void*>(&aFunctor))) {}

  explicit operator bool() const { return Code != nullptr; }
  bool operator()(void* aCookie) const { return Code(Self, aCookie); }
};
using TnxSqlIndexIterator = std::function<bool(void* aCookie, std::int64_t RefId, const std::uint8_t* aKey)>;
// Result-table reshaping (sorting, copies, external indices, live mapping).
// Builds the index descriptor a sort uses; owned by the caller.
using TnxSqlColumnResolver =
    std::function<std::int32_t(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict, const nxString& QualifiedName)>;
using TnxSqlIndexDescBuilder = std::function<TnxIndexDescriptor*(
    TnxSqlContext* Context, TnxBaseTableDescriptor* Dict, const TnxSqlColumnResolver& ResolveColumn,
    bool CaseSensitive, bool IgnoreComposites, bool BuildStandAlone)>;
// One column of a live result: a base field by name, or a computed column
// (Expression set, not owned) named Name, of the type, size and decimals the
// copied result gives that expression.
struct TnxSqlMappedColumn {
  nxString Name;
  TnxSqlNode* Expression = nullptr;
  TnxFieldType Type{};
  std::int32_t Size = 0;
  std::int32_t Decimals = 0;
};
// Called with the proxy being destroyed; the code address tells entries apart.
using TnxSqlDestroyNotification = void (*)(void* aData, platform::TObject* aSender);

class TnxSqlTableProxy : public TnxLifetimeTrackedObject {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: aCursor is not nil (an assertion). The cursor becomes the
  // proxy's.
  TnxSqlTableProxy(TnxSqlDatabaseProxy* aDataBase, TnxSqlAbstractCursor* aCursor, const nxString& aName,
                   const nxString& aAlias, TnxSqlOpenmode aOpenMode, bool aOwnDatabase);
  ~TnxSqlTableProxy() override;
  void beforeDestruction() override;
  TnxSqlTableProxy(const TnxSqlTableProxy&) = delete;
  TnxSqlTableProxy& operator=(const TnxSqlTableProxy&) = delete;

  // ---- virtual operations, in slot order (the metatables override them)
  virtual std::int32_t GetIndexCount();
  virtual TnxSqlAbstractCursor* GetCursor();
  virtual void TryToLimit(TnxSqlNode* /*aSQLSelect*/) {}
  virtual bool First();
  virtual bool Last();
  virtual std::int64_t GetCurrentRecordID();
  virtual std::int32_t GetIndexIndex(const nxString& IndexName);
  virtual void GetIndexProperties(const nxString& aIndexName, TnxIndexDups& aDups, bool& aFiltered,
                                  std::int32_t& aIndexFieldCount, TnxSqlIndexSegmentInfoArray& SegmentInfo,
                                  nxString& aConstraintName, std::int32_t* aIndex);
  virtual TnxResult GetRecordByID(std::int64_t ID, TnxLockType LockType);
  virtual std::uint32_t GetRecordCount();
  // The record count a plan counts with: the rows of a derived table are
  // made by the run after the plan is made or printed, so its plan counts
  // with the estimate its binding gave (SetPlanRecordCount), never with rows
  // a run happened to leave; any other table's count.
  std::int64_t PlanRecordCount() { return FPlanRecords >= 0 ? FPlanRecords : std::int64_t(GetRecordCount()); }
  void SetPlanRecordCount(std::int64_t aCount) { FPlanRecords = aCount; }
  virtual std::int32_t GetSegments();
  virtual std::int32_t IndexesOnField(TnxSqlFieldProxy* F, bool MustBeCaseInsensitive, bool MustHaveNulls,
                                      bool MustSupportRangeIntervals, TnxSqlStringArray& IndexRefs);
  virtual void Iterate(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward, bool CopyData);
  // Walks the whole current range as Iterate with CopyData does, but reads
  // each record where the cursor lends it (in the block cache, pinned for
  // the call of Iterator, when the table and its cursor allow): the record
  // buffer points at it during that call. A write into the record buffer
  // (field values, reads, inserts, changes) first copies the lent record
  // into the table's own buffer (ClaimRecordBuffer), so a caller that writes
  // sees what Iterate with CopyData shows. Whatever is kept past the call
  // must be copied from it. A walk stopped by Iterator leaves its record in
  // the table's buffer; one that runs to its end leaves the buffer as it was
  // before the walk.
  virtual void IterateLent(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward);
  virtual bool Next();
  virtual void NullRecord();
  virtual void SetIndex(const nxString& IndexName);
  virtual void SetRange(const TnxSqlVariantArray& StartValues, const TnxSqlVariantArray& EndValues,
                        std::int32_t LowCount, std::int32_t HighCount, bool IncludeLowLimit, bool IncludeHighLimit,
                        std::int32_t PartialLength);
  virtual nxString IndexName(std::int32_t aIndex);
  virtual void SetCloseNotification(const TnxIntfPtr<InxRequestCloseHandler>& aRequestCloseHandler);
  virtual void AddDestroyNotifification(TnxSqlDestroyNotification OnRequestDestroy, void* aData);
  virtual void RemoveDestroyNotifification(TnxSqlDestroyNotification OnRequestDestroy);

  // ---- life
  void Close();
  // Forgets the cursor without closing it.
  void ReleaseCursor();
  bool IsWrapper();
  bool IsForceNested();
  bool HasMetaTableBase();
  void SetAlias(const nxString& aAlias) { FAlias = aAlias; }
  void ClearNoRecordFlag() { NoRecord = false; }
  // Answers the previous buffer.
  std::uint8_t* SwapRecordBuffer(std::uint8_t* NewBuffer);

  // ---- fields
  std::int32_t FieldCount() const;
  TnxSqlFieldProxy* FieldNC(std::int32_t Index) const;
  // "Field Index out of range (n)" outside 0 .. FieldCount-1.
  TnxSqlFieldProxy* FieldC(std::int32_t Index) const;
  TnxSqlFieldProxy* FieldByName(const nxString& Name) const;
  std::int32_t VisibleFieldCount();
  TnxSqlFieldProxy* FirstVisibleField();
  // A new list the caller owns.
  TnxSqlFieldDefList* ExtractFieldDef();
  bool GetUseNonStrictAssignment();

  // ---- navigation and reading
  bool Prior();
  bool Eof();
  bool RangeIsEmpty();
  TnxResult GetRecordByIDDirect(std::int64_t ID);

  // ---- writing
  void Insert();
  void SetDefaults();
  TnxResult Post(bool ResultChecked = false);
  TnxResult PostNoDefaults();
  TnxResult Update();
  TnxResult Delete();
  void Empty();
  void BeginBatchPostMode();
  void EndBatchPostMode(bool aCancel);

  // ---- iteration
  void IterateIndex(const TnxSqlIndexIterator& Iterator, void* Cookie);

  // ---- ranges
  void SetRange1(const platform::Variant& Value);
  // Nothing for a table without cursor (a metatable that keeps no rows).
  void ClearRange();

  // ---- indexes
  std::int32_t GetCurrentIndexIndex();
  // The name last made current by SetIndex (empty: the default order).
  const nxString& CurrentIndexName() const { return CurIndex; }
  // Whether an index was made current since the cursor was opened.
  bool CurrentIndexKnown() const;
  // Grows whenever the table takes another cursor or lets its cursor go:
  // what was read of the old cursor's dictionary (indexes, locales) is stale.
  std::uint64_t CursorGeneration() const { return FCursorGeneration; }
  bool IndexExists(const nxString& IndexName);
  nxString DefaultIndex();
  bool HasDefaultIndex();
  bool CurrentIndexIsFulltext();
  bool IsSqlKey(std::int32_t aIndex);
  nxString IndexNameByProperty(const nxString& PropertyString, bool AcceptFailure);
  nxString UniqueKeyName(const nxString& aPrefix);
  nxString IndexOnFields(const std::vector<TnxSqlFieldProxy*>& aFieldList, bool MustBeCaseInsensitive,
                         bool MustHaveNulls, bool MustSupportRangeIntervals, TnxSqlStringArray& IndexRefs,
                         bool MustBeCaseSensitive);
  bool HasKeyOn(const std::vector<nxString>& aFieldList, std::int32_t StopAt);
  bool HasUniqueKeyOn(const std::vector<nxString>& aFieldList, bool AcceptNulls);

  // ---- schema changes and constraints (nxsqlProxiesSchema.cpp)
  // Each restructuring operation edits a copy of the table's dictionary,
  // closes the proxy and runs the server's restructure in this thread; the
  // proxy stays closed afterwards (an empty change keeps it open). The
  // TnxResult ones answer the restructure's code, the others raise.
  TnxResult AddField(const nxString& aName, TnxFieldType aType, std::int32_t aUnit, std::int32_t aDec,
                     std::int32_t aIncStart, std::int32_t aIncStep, const nxString& aDesc, std::int32_t aLocale,
                     std::int32_t aCodepage, TnxSqlDefaultType aDefaultType, const platform::Variant& aDefaultValue,
                     bool aRequired, bool aIgnoreSymbols, bool aIgnoreNonSpace, bool aIgnoreWidth,
                     bool aIgnoreKanaType, bool aUseStringSort);
  TnxResult DeleteField(const nxString& aName);
  TnxResult RenameField(const nxString& aOldName, const nxString& aNewName);
  // aIgnore: values that do not fit are converted as well as possible.
  TnxResult CastField(const nxString& aColumnName, TnxFieldType aNewType, std::int32_t aNewDecimalPlaces,
                      std::int32_t aNewSize, TnxLocaleDescriptor* aNewLocaleDesc, bool aIgnore);
  TnxResult ClearDefaultValue(const nxString& AFieldName);
  TnxResult AlterRequiredConstraint(const nxString& AFieldName, bool aNewRequired);
  TnxResult SetDefaultValue(const nxString& AFieldName, const platform::Variant& AValue);
  TnxResult SetDefaultSpecial(const nxString& AFieldName, bool Empty, bool Date, bool Time, bool Datetime,
                              bool NewGuid, bool CurrentUser, bool NextLSN);
  TnxResult SetColumnDescription(const nxString& aFieldName, const nxString& aNewDescription);
  TnxResult SetDescription(const nxString& aNewDescription);
  void AddCheckConstraint(const nxString& aName, const nxString& aExpression);
  // False (proxy left open) when no CHECK constraint has that name.
  bool DropCheckConstraintByName(const nxString& aName);
  void SetDefaultIndex(const nxString& aIndexName);
  void EnsureRequired(const std::vector<nxString>& aFieldList);
  // On the referring table: the detail side first, then the master's; a
  // master side that fails takes the detail side back before it raises.
  void AddForeignKeyConstraint(const TnxSqlForeignKeyConstraint& aConstraint, TnxSqlTableProxy* aMasterTable);
  void AddMasterConstraint(const nxString& aDetailTableName, const nxString& aDetailIndexName,
                           const std::vector<nxString>& aFieldList, bool aListHasMasterFields,
                           TnxSqlReferenceAction aUpdateAction, TnxSqlReferenceAction aDeleteAction);
  // Into aDictionary, which the caller restructures; this proxy's table is the master.
  void AddMasterConstraint2(const nxString& aDetailTableName, const nxString& aDetailIndexName,
                            const std::vector<nxString>& aFieldList, bool aListHasMasterFields,
                            TnxSqlReferenceAction aUpdateAction, TnxSqlReferenceAction aDeleteAction,
                            TnxDataDictionary* aDictionary);
  // Removes the first matching reference; restructures also when none matched.
  void RemoveConstraint(const nxString& aRefTableName, const nxString& aRefIndex, const nxString& aLocalIndex);
  TnxResult SetNextAutoInc(std::int64_t aNextAutoInc);
  TnxResult SetCurrentAutoInc(std::int64_t aCurrentAutoInc);
  // Raises when a named unique key (own or external) has exactly these key fields.
  void CheckThatUniqueKeyDoesNotExist(const std::vector<TnxIndexFieldDef>& ColumnList);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool AnyKeyRefersTo(const nxString& ColumnName, nxString& RefKey);
  bool IndexHasReferences(const nxString& aIndexName, nxString& aRefTableName);

  // ---- result tables, sorting, indices and live mapping (nxsqlProxiesResult.cpp)
  // CREATE INDEX and table constraints; aIndexProperty is the constraint name.
  void AddIndex(const nxString& Name, const nxString& Engine, TnxIndexDups aDups, bool Default,
                const std::vector<TnxIndexFieldDef>& ColumnList, const nxString& aIndexProperty);
  // The quick index of result tables: a key too wide for a page or a refused
  // add leaves the table without it and raises nothing.
  virtual void AddIndex(const nxString& Name, const nxString& Engine, const std::vector<nxString>& ColumnList,
                        TnxIndexDups aDups, bool Default, bool CaseInsensitive);
  // Takes ownership of IndexDescriptor.
  bool AddAndSetIndex(TnxIndexDescriptor* IndexDescriptor);
  bool IndexFitsBlockSize(TnxIndexDescriptor* anIndexDescriptor);
  void DeleteIndex(const nxString& IndexName);
  TnxIndexDescriptor* BuildIndexOnAllFields(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict,
                                            const TnxSqlColumnResolver& ResolveColumn, bool CaseSensitive,
                                            bool IgnoreComposites, bool BuildStandalone);
  TnxResult Sort(TnxSqlContext* Context, const TnxSqlIndexDescBuilder& InxBuilder,
                 const TnxSqlColumnResolver& ResolveColumn, bool CaseSensitive, bool IgnoreComposites);
  bool HasDuplicates(TnxSqlContext* Context, bool CaseSensitive);
  // The copies below answer a new temporary table proxy, the caller's.
  TnxSqlTableProxy* CopyUnique(TnxSqlContext* Context, bool CaseSensitive, bool aCopyBlobs, bool IgnoreComposites,
                               bool aIsView, bool IsPresorted);
  TnxSqlTableProxy* CopyLimited(std::int64_t RecordCount, std::int64_t LimitBegin, bool aCopyBlobs, bool aIsView);
  TnxSqlTableProxy* CopySortedOnAllFields();
  // A copy under new column names, the caller's; without aRows its columns
  // alone (no row read).
  TnxSqlTableProxy* RenameColumns(const std::vector<nxString>& NewNameList, bool aIsView, bool aRows = true);
  TnxSqlTableProxy* Duplicate();
  void CloneTable(const nxString& aTargetDatabase, const nxString& aNewTableName, bool aCopyData,
                  const std::vector<nxString>* aNewColumnNames, bool aThinCopy);
  // Takes over SourceTable's cursor and frees SourceTable.
  void TransplantCursorFrom(TnxSqlTableProxy* SourceTable);
  // Adds an external index (a copy of this table's keys in a table of its
  // own) without reading a record: its rows are copied at its first use.
  bool AddExternalIndex(const nxString& Name, const std::vector<nxString>& ColumnList);
  // The external indices are copies of this table's keys: this makes each
  // copy again at its next use, from the rows the table has then.
  void RefreshExternalIndices();
  void RemoveExternalIndices();
  bool HasExternalIndices() const { return !ExternalIndices.empty(); }
  void SetMappingCursor(const nxString& aFilterExpr, const std::vector<TnxSqlMappedColumn>& aFieldList);
  // The mapping cursor of a live result (owned by the handler's proxy), or nil.
  TnxSqlAbstractCursor* MappingCursor() const { return FMappingCursor; }
  TnxSqlTableProxy* MappedTable() const;

  // ---- properties
  TnxSqlAbstractCursor* Cursor() { return GetCursor(); }
  // No cursor but the proxy's own is open on its table: no reader of an
  // earlier result (its cursor, a duplicate or a copy of it) is left to see
  // the rows emptied and filled again.
  bool AloneOnTable() {
    TnxSqlAbstractCursor* own = Cursor();
    return own && own->sacTableCursorCount() == 1;
  }
  TnxSqlDatabaseProxy* Database() const { return FDataBase; }
  bool IsTemp() const { return FIsTemp; }
  void SetIsTemp(bool aValue) { FIsTemp = aValue; }
  // A result table's shape as its database proxy made it (names, types,
  // sizes, decimals, hidden marks); empty for any other table.
  const nxString& ResultShape() const { return FResultShape; }
  void SetResultShape(const nxString& aShape) { FResultShape = aShape; }
  const nxString& Alias() const { return FAlias; }
  std::int32_t IndexCount() { return GetIndexCount(); }
  bool LeaveCursorOpen() const { return FLeaveOpen; }
  void SetLeaveCursorOpen(bool aValue) { FLeaveOpen = aValue; }
  const nxString& Name() const { return FName; }
  bool IsOld() const { return FIsOld; }
  void SetIsOld(bool aValue) { FIsOld = aValue; }
  std::uint8_t* RecordBuffer() const { return FRecordBuffer; }
  std::uint8_t* RecBuffer() const { return FRecordBuffer; }
  // The variable that holds the current record buffer (followed as it moves).
  std::uint8_t* const* RecordBufferSlot() const { return &FRecordBuffer; }
  bool IsMetaTable() const { return FIsMetaTable; }
  void SetIsMetaTable(bool aValue) { FIsMetaTable = aValue; }
  bool IsReadOnly() const { return FIsReadOnly; }
  void SetIsReadOnly(bool aValue) { FIsReadOnly = aValue; }
  bool InSetRange() const { return FInSetRange; }
  bool OwnsRecordBuffer() const { return FRecordBuffer == FRecordBufferOrg; }
  // The record buffer becomes the table's own before a write: a record
  // IterateLent lends is copied there first. Every writer calls it.
  void ClaimRecordBuffer() {
    if (FLentRecord && FRecordBuffer == FLentRecord) CopyLentRecord();
  }
  std::int32_t RecordLen() const { return FRecordLen; }
  bool UseNonStrictAssignment() { return GetUseNonStrictAssignment(); }
  bool HasNoRecord() const { return NoRecord; }
  TnxSQLFieldList* Fields() const { return FieldList.get(); }
  TnxSqlOpenmode OpenMode() const { return stpOpenMode; }
  TnxFieldsDescriptor* FieldsDescriptor();
  bool InBatchPostMode() const { return BatchPostMode; }

  bool NoRecord = true;
  std::int64_t ExternalIndexIterationID = 0;
  TnxSqlTableProxy* ExternalIndexTable = nullptr;
  nxString DebugComment;
  bool IsJoinResult = false;
  bool Fetched = false;

 protected:
  // A proxy without a cursor (the metatables): no buffers, an empty field
  // list the subclass fills.
  TnxSqlTableProxy(TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
  // The key descriptor of the active index; nil when none or not composite.
  TnxCompKeyDescriptor* ActiveCompKey();
  TnxIndexDescriptor* OwnIndex(std::int32_t aIndex);
  void ForgetDeadCursor();
  void StartBatchStream();
  void FlushBatch();
  void ReadAutoInc(std::uint32_t& aValue);
  // The record buffer inserted unbatched (a failure raised with aRaise); the
  // auto-increment value it took is remembered for the database.
  TnxResult InsertRecord(TnxInsertOptions aOptions, bool aRaise);
  void CopyLentRecord();
  // Empties the external index table aIndex and copies this table's keys
  // and record references into it.
  void FillExternalIndex(TnxSqlTableProxy* aIndex);
  // The current external index table, its rows copied first where they are
  // due (ExternalIndicesDue).
  TnxSqlTableProxy* ReadyExternalIndex();

  TnxSqlAbstractCursor* stpCursor = nullptr;
  std::uint64_t FCursorGeneration = 0;
  TnxIntfPtr<InxLifetimeMonitorRef> stpCursorMonitor;
  nxString FName;
  nxString FAlias;
  std::vector<std::uint8_t> KeyBuffer1Data, KeyBuffer2Data, FRecordBufferData;
  std::uint8_t* KeyBuffer1 = nullptr;
  std::uint8_t* KeyBuffer2 = nullptr;
  std::uint8_t* FRecordBuffer = nullptr;
  std::uint8_t* FRecordBufferOrg = nullptr;
  // The record IterateLent lends now, and the buffer it is copied into
  // when claimed; nil outside that walk.
  std::uint8_t* FLentRecord = nullptr;
  std::uint8_t* FLentHome = nullptr;
  TnxSqlDatabaseProxy* FDataBase = nullptr;
  nxString CurIndex;
  bool FIsTemp = false;
  std::int64_t FPlanRecords = -1;  // -1: GetRecordCount
  nxString FResultShape;
  bool FLeaveOpen = false;
  std::int32_t FRecordLen = 0;
  bool FIsOld = false;
  bool FIsMetaTable = false;
  bool FIsReadOnly = false;
  bool FInSetRange = false;
  bool BatchPostMode = false;
  std::int32_t BatchPostCount = 0;
  std::unique_ptr<TnxMemoryStream, void (*)(TnxMemoryStream*)> BatchPostStream{nullptr, nullptr};
  // External index name (as registered) and its table; owned.
  std::vector<std::pair<nxString, TnxSqlTableProxy*>> ExternalIndices;
  // The external index tables whose rows are not copied yet: filled at their
  // first use, in the transaction of the run that reads them.
  std::vector<TnxSqlTableProxy*> ExternalIndicesDue;
  // A range set on a due external index (a planner's estimate sets one),
  // applied when its rows are copied.
  struct PendingRange {
    TnxSqlTableProxy* Index = nullptr;
    TnxSqlVariantArray Start, End;
    std::int32_t LowCount = 0, HighCount = 0, PartialLength = 0;
    bool IncludeLow = false, IncludeHigh = false, SameArray = false;
  };
  PendingRange FPendingRange;
  // A live result's handler (owned by FMappingCursor) and its cursor.
  TnxSqlLiveCursorMappingHandler* LiveCursorMappingHandler = nullptr;
  TnxSqlAbstractCursor* FMappingCursor = nullptr;
  struct DestroyEntry {
    TnxSqlDestroyNotification Code;
    void* Data;
  };
  std::vector<DestroyEntry> FDestroyNotification;
  nxString FUseNonstrict;
  bool FOwnDatabase = false;
  bool FHasMetaTableBase = false;
  std::unique_ptr<TnxSQLFieldList> FieldList;
  TnxSqlOpenmode stpOpenMode = somReadOnly;
};
