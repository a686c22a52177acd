// The database proxy: the SQL layer's only view of one server database. A
// statement acquires one proxy, opens base, temporary, result and meta
// tables through it as table proxies, runs its transactions through the
// database's transaction context and releases the proxy when it ends. Part
// of nxsqlProxies: include nxsqlProxies.h, not this header.
//
// Ownership: the proxy owns its local temporary tables (the result-set
// cursors registered by name), its secondary databases (one proxy per other
// alias, each owning its server database) and the dictionary cache; the
// primary proxy's server database is not owned. References to server objects
// are watched through lifetime monitors, not owned.
// Transactions belong to the database's transaction context, which the
// secondary databases share: one transaction spans all of them.
// Thread safety: a proxy belongs to one statement and is used only by the
// thread executing it; it takes no locks. Server calls lock for themselves.
// The metatables arrive later and reach the proxy through the up-call it
// carries (nxsqlBaseHooks.h); unset, metatable names are unknown temporary
// names.
//
// What the database proxy uses of the table proxy: the constructor
// (aDataBase, aCursor, aName, aAlias, aOpenMode, aOwnDatabase),
// Cursor(), IsTemp()/SetIsTemp(), SetAlias(), SetIsMetaTable() and
// IsForceNested().
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "nxllBase.h"
#include "nxllException.h"
#include "nxllList.h"
#include "nxllOwners.h"
#include "nxllSync.h"
#include "nxsdDataDictionary.h"
#include "nxsdServerEngine.h"
#include "nxsqlBase.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlProxiesTable.h"
#include "plFormatSettings.h"
#include "plString.h"
#include "plVariant.h"

class TnxSqlDatabaseProxy;
class TnxSqlTableProxy;
class TnxSqlPSMDictionary;

enum TnxSqlPSMDictionaryMode : std::uint8_t { dmPersistant, dmTemporaryGlobal, dmTemporaryDatabase, dmDisabled };

// Field numbers of an index built over a result table.
using TnxSqlSortArray = std::array<std::int32_t, 64>;

// True for the names of the catalogue's virtual tables ("#TABLES", ...),
// compared in upper case.
bool nxIsMetaTableName(const nxString& aName);
// One of the two names is a nested table (parent:child) of the other.
bool nxIsNestedTablePair(const nxString& aName1, const nxString& aName2);
// Master key field type against the referring column type of a foreign key.
bool nxSqlForeignKeyTypesCompatible(TnxFieldType aMasterType, TnxFieldType aReferringType);

// ---- Metatables and temporary tables -------------------------------------------------

// The metatable of that name through aDatabase's OpenMetaTable up-call; nil
// without one.
TnxSqlTableProxy* nxSqlOpenMetaTable(TnxSqlDatabaseProxy* aDatabase, const nxString& aName);
// A new proxy over the registered temporary table aName (its own cursor over
// the same rows), or nil when aName is not registered.
TnxSqlTableProxy* nxSqlOpenTempTable(TnxSqlDatabaseProxy* aDatabase, const nxString& aName);

// ---- The dictionary cache -------------------------------------------------------

// Table name to dictionary, read once per table while metatables list many.
class TnxSqlDictionaryCache : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlDictionaryCache(TnxSqlAbstractDatabase* aDatabase);
  ~TnxSqlDictionaryCache() override;
  TnxSqlDictionaryCache(const TnxSqlDictionaryCache&) = delete;
  TnxSqlDictionaryCache& operator=(const TnxSqlDictionaryCache&) = delete;

  // The cached dictionary, or read now; nil (nothing cached) on failure.
  TnxDataDictionary* GetDictionary(const nxString& aTableName);

 private:
  TnxFastStringListIC FDictionaryList{platform::Duplicates::error};  // objects: owned dictionaries
  TnxSqlAbstractDatabase* FDatabase;
};

// ---- Secondary databases ---------------------------------------------------------

class TnxSqlSecondaryDatabase : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlSecondaryDatabase(TnxSqlDatabaseProxy* aDatabase, const nxString& aAlias);
  ~TnxSqlSecondaryDatabase() override;
  TnxSqlSecondaryDatabase(const TnxSqlSecondaryDatabase&) = delete;
  TnxSqlSecondaryDatabase& operator=(const TnxSqlSecondaryDatabase&) = delete;

  TnxSqlDatabaseProxy* Database() const;
  const nxString& Alias() const { return FAlias; }

 private:
  TnxSqlDatabaseProxy* FDatabase;  // released only while its monitor says it is alive, so no plain owner
  TnxIntfPtr<InxLifetimeMonitorRef> FDatabaseMonitor;
  nxString FAlias;
};

// ---- The database proxy -----------------------------------------------------------

class TnxSqlDatabaseProxy : public TnxLifetimeTrackedObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDatabaseProxy(const nxString& aAliasName, TnxSqlDatabaseProxy* aPrimary, TnxSqlAbstractDatabase* aDatabase,
                      std::int32_t aLCID, TnxSqlPSMDictionaryMode aMode);
  ~TnxSqlDatabaseProxy() override;
  TnxSqlDatabaseProxy(const TnxSqlDatabaseProxy&) = delete;
  TnxSqlDatabaseProxy& operator=(const TnxSqlDatabaseProxy&) = delete;

  void beforeDestruction() override;

  // ---- life
  // Runs once: the dictionary cache, the created routine dictionary, the
  // temporary tables and the secondary databases go.
  void PrepareDestroy();
  // Between statement executions: temporary tables and secondary databases
  // go, the explicit transaction mark is cleared.
  void CleanUp();
  void ClearTempTables();

  // ---- spare result tables
  // A result table handed on with a cursor of its own (aWatch watches the
  // caller's): kept for a later result of its shape once the caller has let
  // go, so that one is filled into it instead of a new table. A table with an
  // index, or too many rows to hold on to, goes at once.
  // True when the table was kept.
  bool KeepSpareResult(TnxOwned<TnxSqlTableProxy> aTable, TnxIntfPtr<InxLifetimeMonitorRef> aWatch);
  // The kept table handed on with aWatch, when its caller has let go and
  // no older table of its shape would serve first; else nil, the table left
  // kept.
  TnxSqlTableProxy* ReclaimSpareResult(const InxLifetimeMonitorRef* aWatch);
  // A kept table of the shape of aFieldDef whose caller has let go, its rows
  // still in it; nil when none.
  TnxSqlTableProxy* TakeSpareResult(const TnxSqlFieldDefList& aFieldDef);
  std::size_t SpareResultCount() const { return sdpSpareResults.size(); }

  // ---- databases
  // This proxy for an empty name or its own alias (any case); else the
  // secondary proxy of that alias, opened on first use in this database's
  // transaction context.
  TnxSqlDatabaseProxy* GetDatabase(const nxString& AliasName);
  bool IsDatabaseName(const nxString& AliasName);

  // ---- transactions
  // A snapshot transaction without tables unless aForceWrite; 10763 for a
  // base table inside a running snapshot. Checked: the code is returned,
  // else a failure raises.
  TnxResult StartTransaction(std::span<TnxSqlTableProxy* const> Tables, bool Checked, bool aNoMoreNested,
                             bool aForceNested, bool aForceWrite, bool aOverrideSecurity);
  // Never raises.
  TnxResult StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested, bool aOverrideSecurity);
  void Commit();
  // Rolls back only when a transaction runs. Called on a failure path
  // inside an enclosing level, it keeps that failure: a caller that drops
  // it (a bind that only asks) leaves the enclosing level corrupted, and
  // the next start or commit that meets the corruption raises the failure
  // itself, not the corruption.
  void AbortTransaction();
  // A statement's execution starts: a failure kept by an earlier one is no
  // cause of a corruption this one meets (the engine does not tell the
  // proxy of every transaction's end).
  void ForgetLevelFailure() { sdpLevelFailure = nullptr; }
  // Runs aBody in a level without tables (a snapshot; aNoMoreNested as for
  // StartTransaction) and commits it; a failure of aBody rolls the level back
  // and propagates: a failed rollback does not replace it.
  template <class F>
  void RunInTransaction(F&& aBody, bool aNoMoreNested = true) {
    StartTransaction(std::span<TnxSqlTableProxy* const>{}, false, aNoMoreNested, false, false, false);
    try {
      aBody();
    } catch (...) {
      AbortQuietly();
      throw;
    }
    Commit();
  }
  // AbortTransaction for a failure path: its own failure is dropped, so the
  // failure being handled is the one reported.
  void AbortQuietly() noexcept;

  // ---- tables
  // A non-empty aDatabaseAlias asks that database. Local temporary names:
  // the metatable, else the registered table, else nil whatever Fail says.
  TnxSqlTableProxy* TableByName(const nxString& aDatabaseAlias, const nxString& aName, const nxString& aAlias,
                                TnxSqlOpenmode OpenMode, bool Fail, const nxString& aKey);
  bool TableExists(const nxString& aName, const nxString& aKey);
  // Raises on failure.
  void DeleteTable(const nxString& aTableName);
  // 10024 for an unregistered local temporary name.
  TnxResult DeleteTableEx(const nxString& aTableName);
  TnxSqlTableProxy* CreateTemporaryTableWithoutIndex(const TnxSqlFieldDefList& FieldDef);
  // Whether the indices of a result table made now order wide text by its
  // code units (the engine started with the locale fixes off orders it by
  // its locale): a planner asks before it makes the table.
  static bool ResultTablesOrderWideTextByCodeUnits();
  TnxSqlTableProxy* CreateTemporaryTableWithIndex(const TnxSqlFieldDefList& FieldDef, std::int32_t IndexFields,
                                                  const TnxSqlSortArray& IndexColumns, const nxString& IndexName);
  // Registers aCursor (a result set, owned from now on) as temporary table
  // aName, replacing a registration of that name.
  void MakeTempFromCursor(const nxString& aName, TnxSqlAbstractCursor* aCursor);
  // CHECK constraints come as (name, expression) pairs; an empty name is
  // "$SQL$DEFAULTCHECK" and the position. Each foreign key refers to its
  // master, which learns of the new table once it exists. A failure leaves
  // no table, no registration and no changed master behind.
  void CreateTable(TnxSqlNode* aOwner, const nxString& aTableName, const TnxSqlFieldDefList& aFieldDef,
                   std::span<const std::int32_t> aIndexes, TnxBlockSize aBlockSize, TnxGrowSize aInitialSize,
                   TnxGrowSize aGrowSize, const nxString& aDescription, const nxString& aStorageEngine,
                   const nxString& aEncryptionEngine, const nxString& aEncryptionKey,
                   std::span<TnxSqlForeignKeyConstraint* const> ForeignKeyConstraints, std::int32_t aDefaultLocale,
                   std::int32_t aDefaultCodepage, const nxString& aTableKey,
                   std::span<const std::pair<nxString, nxString>> CheckConstraints,
                   std::span<const nxString> ConstraintNames, TnxTableScope aTableScope, bool AIgnoreSymbols,
                   bool AIgnoreNonSpace, bool AIgnoreWidth, bool aIgnoreKanaType, bool AUseStringSort);
  // The name of the master index a foreign key of RefTableName refers to;
  // ColumnList (empty: the master's default index) is filled with its key
  // field names.
  nxString IndexNameFromColumnList(const nxString& TableName, const nxString& RefTableName,
                                   std::vector<nxString>& ColumnList, std::int32_t aColumnCount,
                                   TnxSqlTableProxy* aRefTable, const TnxSqlForeignKeyConstraint& FC,
                                   const std::vector<nxString>& SrcCols, const nxString& Position);
  // Opens the master exclusively and adds the master side of a foreign key
  // of aDetailTableName (restructuring the master); failures raise.
  void AddMasterReference(const nxString& aMasterTableName, const nxString& aDetailTableName,
                          const nxString& aDetailIndexName, const std::vector<nxString>& aFieldList,
                          bool aListHasMasterFields, TnxSqlReferenceAction aUpdateAction,
                          TnxSqlReferenceAction aDeleteAction);
  // Another table (no "$SQL$" table) whose references or CHECK texts refer
  // to aTableName (and aColumnName); its name in RefTableName.
  bool AnyTableRefersTo(const nxString& aTableName, nxString& RefTableName);
  bool AnyTableRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& RefTableName);
  // Synchronously, in the calling thread; failures raise.
  void RebuildIndex(const nxString& aTableName, const nxString& aIndexName);
  // NULL before any auto-increment value was made.
  platform::Variant LastAutoincValue();
  void SetLastAutoInc(std::uint32_t aValue) { sdpLastAutoInc = aValue; }

  // ---- passwords and dictionaries
  void AddPasswords(const std::vector<nxString>& List);
  void RemovePasswords(const std::vector<nxString>& List);
  void RemoveAllPasswords();
  void AddRefDictCache();
  void ReleaseDictCache();
  // REQUIRES: AddRefDictCache was called.
  TnxDataDictionary* GetDictionary(const nxString& aTableName);

  // ---- properties
  nxString User();
  bool ExplicitTransInProgress() const { return FExplicitTransInProgress; }
  void SetExplicitTransInProgress(bool aValue) { FExplicitTransInProgress = aValue; }
  // Nil once the server database is gone.
  TnxSqlAbstractDatabase* ServerDatabase();
  // The routine dictionary, created on first use (system tables are opened
  // or made then); nil once PrepareDestroy ran. A database with a master
  // database uses the dictionary of a proxy acquired for the master.
  TnxSqlPSMDictionary* PsmDictionary();
  // The routine dictionary this proxy made, if it made one yet.
  TnxSqlPSMDictionary* CreatedPsmDictionary() const { return FCreatedPsmDictionary.get(); }
  TnxSqlPSMDictionaryMode Mode() const { return sdpMode; }
  // Made inside a snapshot transaction: its routine dictionary reads the
  // routines stored before and changes none.
  bool SnapshotRead() const { return sdpSnapshotRead; }
  const platform::FormatSettings& FormatSettings() const { return sdpFormatSettings; }
  std::int32_t LCID() const { return sdpLCID; }
  const nxString& DefaultDatabaseStr() const { return FDefaultDatabaseStr; }
  void SetDefaultDatabaseStr(const nxString& aValue) { FDefaultDatabaseStr = aValue; }
  const nxString& AliasName() const { return sdpAliasName; }
  bool IsSecondary() const { return sdpIsSecondary; }
  TnxSqlDatabaseProxy* Primary() const { return sdpPrimary; }
  // The up-calls and switches of the engine that acquired the proxy (a
  // secondary proxy: its primary's); without an engine, the library's table.
  const TnxSqlEngineHooks& Hooks() const { return sdpHooks ? *sdpHooks : nxSqlLibraryHooks(); }
  // The engine's table the proxy shares; nil when it reads the library's.
  const TnxSqlSharedHooks& SharedHooks() const { return sdpHooks; }
  void SetSharedHooks(TnxSqlSharedHooks aHooks) { sdpHooks = std::move(aHooks); }
  // The registered cursor of temporary table aName, or nil.
  TnxSqlAbstractCursor* TempTableCursor(const nxString& aName) const;

  bool CorrectDestruction = false;

 private:
  friend TnxSqlTableProxy* nxSqlOpenTempTable(TnxSqlDatabaseProxy*, const nxString&);

  // The server database; raises once it is gone.
  TnxSqlAbstractDatabase* sdpLiveDatabase();
  TnxAbstractTransContext* sdpTransContext();
  TnxAbstractSession* sdpSession();
  // Opens AliasName through the session in this database's context.
  TnxResult sdpOpenDatabase(const nxString& AliasName, TnxAbstractDatabase*& aDatabase);
  void sdpFreeSecondaries();
  void sdpAddMasterSides(const nxString& aTableName, TnxFieldsDescriptor* fields,
                         const std::vector<std::pair<nxString, TnxSqlForeignKeyConstraint*>>& detailIndexes);
  bool sdpAnyTableRefersTo(const nxString& aTableName, const nxString* aColumnName, nxString& RefTableName);
  TnxSqlTableProxy* sdpNewTempProxy(TnxSqlAbstractCursor* aCursor, const nxString& aName);

  nxString FDefaultDatabaseStr;
  bool sdpDestroyPrepared = false;
  nxString sdpAliasName;
  bool sdpIdle = false;
  TnxSqlPSMDictionaryMode sdpMode = dmPersistant;
  bool sdpSnapshotRead = false;
  TnxSqlAbstractDatabase* sdpDatabase = nullptr;
  TnxIntfPtr<InxLifetimeMonitorRef> sdpDatabaseMonitor;
  TnxFastStringListIC sdpTempTables{platform::Duplicates::error};  // objects: owned result-set cursors
  std::uint32_t sdpLastAutoInc = 0;
  std::int32_t sdpLCID = 0;
  platform::FormatSettings sdpFormatSettings;
  // The first failure whose rollback left an enclosing level running (see
  // AbortTransaction); forgotten when no level runs.
  std::exception_ptr sdpLevelFailure;
  // Raises the kept failure when aResult is the corruption it caused.
  void sdpRaiseKeptFailure(TnxResult aResult);
  bool FExplicitTransInProgress = false;
  std::vector<TnxOwned<TnxSqlSecondaryDatabase>> SecondaryDatabaseList;
  bool MustCloseHandle = false;
  TnxSqlPSMDictionary* FPsmDictionary = nullptr;
  TnxOwned<TnxSqlPSMDictionary> FCreatedPsmDictionary;
  // Acquired for the master database whose routine dictionary is used; a
  // counted proxy, given back with nxReleaseDatabaseProxy in PrepareDestroy.
  TnxSqlDatabaseProxy* sdpMasterProxy = nullptr;
  TnxSqlDictionaryCache* FDictionaryCache = nullptr;
  std::int32_t FDictCacheUseCount = 0;
  bool sdpIsDestroying = false;
  bool sdpIsSecondary = false;
  TnxSqlDatabaseProxy* sdpPrimary = nullptr;
  void* sdpExtender = nullptr;
  TnxSqlSharedHooks sdpHooks;  // nil: the library's table
  // The stream families of the result tables made here, by shape: a result
  // of a shape seen before sends the bytes of its dictionary made once.
  TnxPadlock sdpResultFamiliesLock;
  std::vector<std::pair<nxString, std::shared_ptr<TnxDataDictionary::TnxStreamFamily>>> sdpResultFamilies;
  std::shared_ptr<TnxDataDictionary::TnxStreamFamily> sdpResultFamily(const nxString& aShape);
  struct TnxSqlSpareResult {
    TnxOwned<TnxSqlTableProxy> Table;
    TnxIntfPtr<InxLifetimeMonitorRef> Watch;
  };
  std::vector<TnxSqlSpareResult> sdpSpareResults;  // the oldest first
  void sdpFreeSpareResults();
  bool sdpFitsAsSpare(TnxSqlTableProxy* aTable);
};

// A new proxy per call, with the database's alias, sharing aHooks (an
// engine's table; nil: the library's).
TnxSqlDatabaseProxy* nxAcquireDatabaseProxy(TnxSqlAbstractDatabase* aDatabase, std::int32_t aLCID,
                                            TnxSqlPSMDictionaryMode aMode, TnxSqlSharedHooks aHooks = nullptr);
// The same for the database of aCursor.
TnxSqlDatabaseProxy* nxAcquireDatabaseProxyForCursor(TnxSqlAbstractCursor* aCursor, std::int32_t aLCID,
                                                     TnxSqlPSMDictionaryMode aMode,
                                                     TnxSqlSharedHooks aHooks = nullptr);
// Frees the proxy and clears the variable; nil is left alone.
void nxReleaseDatabaseProxy(TnxSqlDatabaseProxy*& aProxy);
