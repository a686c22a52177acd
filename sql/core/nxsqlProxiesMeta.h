// Metatables: virtual tables through which SQL reads the engine's own
// description ("#TABLES", "#FIELDS", ...). A metatable is a table proxy
// without a server cursor; its rows are produced on demand by First/Next
// and read through its TnxSqlDicField proxies. When a query needs more than
// a forward scan (an index, a range, a second pass) the rows are copied into
// a temporary cache table that then serves every request. Part of
// nxsqlProxies: include nxsqlProxies.h, not this header.
//
// Ownership: a metatable owns its field proxies, its table lists and its
// cache table; it holds one reference on the database proxy's dictionary
// cache for its life (the cache owns the dictionaries).
// Life: made by the registry through the class's own table
// (TnxSqlDicTableClass), freed with platform::TObject::free.
// Thread safety: a metatable belongs to one statement and its thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nxllBase.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"
#include "plObject.h"
#include "plVariant.h"

class TnxDataDictionary;
class TnxSqlDicTable;

// ---- Registry ---------------------------------------------------------------

// The class-level table every metatable class carries: its virtual
// constructor.
struct TnxSqlDicTableClass {
  TnxSqlDicTable* (*Create)(TnxSqlDatabaseProxy* aDataBase);
};

struct TnxSqlMetaTableName {
  const char16_t* Name;
  const char16_t* Description;
};

inline constexpr std::int32_t nxSqlMetaTableCount = 30;

// Names and descriptions in registry order; the position is the
// metatable's index.
extern const std::array<TnxSqlMetaTableName, nxSqlMetaTableCount> nxSqlMetaTableNames;

// The class registered at aIndex (#INDICES and #INDEXES share one).
const platform::ClassInfo& nxSqlMetaTableClass(std::int32_t aIndex);
// Registry position of a metatable name (upper-case comparison), -1 when
// aName is no metatable.
std::int32_t nxSqlMetaTableIndex(const nxString& aName);
// Creates the metatable aName, the caller's; nil when aName is none.
TnxSqlTableProxy* nxSqlCreateMetaTable(TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
// Start-up: installs nxSqlCreateMetaTable as the library's OpenMetaTable
// up-call; the shutdown removes it.
void nxSqlMetaTablesStartup();
void nxSqlMetaTablesShutdown();

// The constants a SELECT's WHERE compares for equality with column aColumn,
// one per top-level AND factor "column = constant" (either side; the column
// alone or under UPPER or LOWER; names compared without regard to ASCII
// case), in order. Conditions are the expressions' business: they install
// the finder (the MetaFilterFinder up-call, nxsqlBaseHooks.h) at start-up;
// without one a metatable lists every table.

// ---- TnxSqlDicTable -------------------------------------------------------------

// A table the metatable walks: its name and its position in the full list
// (0 when the walk is the full list itself).
struct TnxSqlDicTableEntry {
  nxString Name;
  std::int32_t FullIndex = 0;
};

class TnxSqlDicTable : public TnxSqlTableProxy {
  PL_CLASS_INFO_DECL()
 public:
  // aName: the registry name. Loads the table list.
  TnxSqlDicTable(TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
  ~TnxSqlDicTable() override;
  void beforeDestruction() override;

  // ---- overrides of the table proxy
  std::int32_t GetIndexCount() override;
  TnxSqlAbstractCursor* GetCursor() override;
  void TryToLimit(TnxSqlNode* aSQLSelect) override;
  using TnxSqlTableProxy::AddIndex;
  void AddIndex(const nxString& Name, const nxString& Engine, const std::vector<nxString>& ColumnList,
                TnxIndexDups aDups, bool Default, bool CaseInsensitive) override;
  std::int64_t GetCurrentRecordID() override;
  std::int32_t GetIndexIndex(const nxString& IndexName) override;
  void GetIndexProperties(const nxString& aIndexName, TnxIndexDups& aDups, bool& aFiltered,
                          std::int32_t& aIndexFieldCount, TnxSqlIndexSegmentInfoArray& SegmentInfo,
                          nxString& aConstraintName, std::int32_t* aIndex) override;
  TnxResult GetRecordByID(std::int64_t ID, TnxLockType LockType) override;
  std::uint32_t GetRecordCount() override;
  std::int32_t GetSegments() override;
  std::int32_t IndexesOnField(TnxSqlFieldProxy* F, bool MustBeCaseInsensitive, bool MustHaveNulls,
                              bool MustSupportRangeIntervals, TnxSqlStringArray& IndexRefs) override;
  void Iterate(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward, bool CopyData) override;
  // A metatable's rows are made for the walk: Iterate with CopyData.
  void IterateLent(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward) override {
    Iterate(Iterator, Cookie, Backward, true);
  }
  void NullRecord() override;
  void SetIndex(const nxString& IndexName) override;
  void SetRange(const TnxSqlVariantArray& StartValues, const TnxSqlVariantArray& EndValues,
                std::int32_t LowCount, std::int32_t HighCount, bool IncludeLowLimit, bool IncludeHighLimit,
                std::int32_t PartialLength) override;
  nxString IndexName(std::int32_t aIndex) override;
  void SetCloseNotification(const TnxIntfPtr<InxRequestCloseHandler>& aRequestCloseHandler) override;
  // Once cached, First and Next move the cache (field values then come from
  // there); else the row is real again and FirstRow (with RecID 0) or
  // NextRow positions it: every metatable class walks its rows itself.
  bool First() override;
  bool Next() override;
  virtual bool FirstRow() = 0;
  virtual bool NextRow() = 0;

  // ---- own virtual operations
  virtual void LoadTableList();

  // ---- the cache
  void ForceCache();
  // REQUIRES: ForceCache made a cache.
  void FillCache();
  bool Cached() const { return FCached; }
  TnxSqlTableProxy* Cache() const { return FCache; }

  // ---- the table walk
  // The current table's dictionary (nil when it cannot be read).
  TnxDataDictionary* GetDictionary();
  TnxDataDictionary* Dictionary() { return GetDictionary(); }
  // The current table's position in the full list.
  std::int32_t GetTableIndex();
  void SetTableList();
  // The current entry of dtTableList; REQUIRES: a valid dtTableIndex.
  nxString CurrentTableName() const;
  bool IsNulled() const { return Nulled; }
  std::int64_t RecordNumber() const { return RecID; }
  const std::vector<TnxSqlDicTableEntry>& TableList() const { return dtTableList; }
  // The database's alias (the name SQL knows it by).
  nxString DatabaseAlias();

  // The subclass constructors add their fields through this, in column order.
  void AddDicField(TnxSqlFieldProxy* aField);

 protected:
  // Each First/Next of a subclass starts with this: the row is real again.
  void Positioned() { Nulled = false; }
  // Next of a walk over aCount rows held in aIndex: False at the last row.
  bool StepRow(std::int32_t& aIndex, std::size_t aCount) {
    if (std::size_t(aIndex) + 1 >= aCount) return false;
    ++aIndex;
    ++RecID;
    return true;
  }

  std::vector<TnxSqlDicTableEntry> dtTableList;
  std::vector<nxString> dtFullTableList;
  std::int32_t dtTableIndex = 0;
  std::vector<nxString> FunctionList, ProcedureList, ViewList, TriggerList;
  std::int64_t RecID = 0;
  bool Nulled = false;
  TnxSqlTableProxy* FCache = nullptr;
  bool FCanCache = true;
  bool FCached = false;
  std::int32_t dtLastTableIndex = -1;
  std::int32_t dtTableFilterCount = 0;
  nxString dtTableFilter;
  TnxDataDictionary* dtDictionary = nullptr;

 private:
  TnxSqlTableProxy* RequireCache();
  bool FDictCacheReferenced = false;
};

// ---- TnxSqlDicField --------------------------------------------------------------

// A metatable column: no descriptor, no buffer; the value comes from the
// owner's current row (InnerGetValue) or, once cached, from the cache's
// field of the same name.
class TnxSqlDicField : public TnxSqlFieldProxy {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicField(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex, TnxFieldType aType, std::int32_t aSize,
                 const nxString& aName);

  nxString Name() override { return FName; }
  nxString Description() override { return {}; }
  bool IsNull() override;
  std::int32_t GetSize() override { return FFieldBufferLength; }
  std::int32_t GetDecimals() override { return 0; }
  void GetValue(TnxSqlContext* aContext, bool cast, TnxFieldType asType, bool pad, platform::Variant& Value) override;
  using TnxSqlFieldProxy::GetValue;

  // The value of column FIndex for the owner's current row; Null here.
  virtual void InnerGetValue(platform::Variant& Value);

 protected:
  TnxSqlDicTable* DicTable() const;
  nxString FName;
};

// ---- Trigger rows ---------------------------------------------------------------

// The OLD and NEW rows of a firing trigger: a proxy over the firing cursor
// with the trigger's record buffer swapped in. The trigger executor takes
// the cursor back (ReleaseCursor) before freeing it, so it never closes it.
class TnxSqlTableProxyForTriggers : public TnxSqlTableProxy {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTableProxy::TnxSqlTableProxy;
  void SetCloseNotification(const TnxIntfPtr<InxRequestCloseHandler>&) override {}
};
