/*
 * Implements the SQL layer's database proxy, which maps database aliases to itself, to its
 * primary, or to secondary proxies it opens on demand. It opens regular, meta and temporary tables
 * as table proxies, and runs transaction levels through the server's transaction context, keeping
 * the first failure of a rolled-back nested level. CREATE TABLE builds a data dictionary in steps:
 * file and engine, locale, fields, key indexes, foreign-key references, then checks. That
 * dictionary goes to the server or to a local temporary result set, after which the master side of
 * each foreign key is added, with undo on failure. Small result tables are grouped by a shape
 * string so they can be kept as spares and reused. The server database is watched through a
 * lifetime monitor, so once it dies it reads as null instead of as a stale pointer.
 */
#include "nxsqlProxiesDatabase.h"

#include <atomic>
#include <utility>

#include "nxllBde.h"
#include "nxllUtils.h"
#include "nxllWideString.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxseStreamEngine.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsrServerEngine.h"
#include "nxsrServerTasks.h"
#include "nxsrTimeoutHandling.h"

PL_CLASS_INFO_IMPL(TnxSqlDictionaryCache, TnxObject, "TnxSqlDictionaryCache", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlSecondaryDatabase, TnxObject, "TnxSqlSecondaryDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDatabaseProxy, TnxLifetimeTrackedObject, "TnxSqlDatabaseProxy", nullptr)

namespace {

// Every alias and table-name match in this file goes through nxCompareText, so these matches
// follow that comparison's rules rather than raw string equality.
bool dbSameText(const nxString& a, const nxString& b) { return nxCompareText(a, b) == 0; }

// The engine's text for a code: the pending message when it is for that
// code, else the code's standard text.
// The engine's text for aCode as a reader sees it: a placeholder in it
// stands for the code's standard text.
nxString dbMessageOf(TnxResult aCode) { return EnxBaseException(aCode).ProcessedErrorString(); }

// Marked [[noreturn]] so that callers such as sdpLiveDatabase and GetDatabase can use it as a
// branch with no return statement after it.
[[noreturn]] void dbRaise(TnxResult aCode) { throw EnxSqlDatabaseProxyException(aCode); }

// With the engine's cause when the open noted one.
[[noreturn]] void dbRaiseCouldNotOpen(const nxString& aTableName) {
  // If this call returns instead of raising with the cause the open noted, the generic internal
  // exception below is thrown, so the function never returns normally.
  nxSqlRaiseTableOpenCause(u"Table \"" + aTableName + u"\" could not be opened");
  throw EnxInternalSQLException(u"Table \"%s\" could not be opened", {platform::FormatArg(aTableName)});
}

// Used by dbAddKeyIndex to refuse BLOB fields as key fields.
bool dbIsBlobType(TnxFieldType aType) { return nxFieldTypeIn(aType, nxBlobFieldTypes); }

// The character, string and memo types. nxtWideChar is in the set, so it counts as text when it is
// the referring type. As a master type it is caught earlier by the exact-match case in
// nxSqlForeignKeyTypesCompatible.
constexpr TnxFieldTypes kDbTextTypes = nxFieldTypeBit(nxtChar) | nxFieldTypeBit(nxtWideChar) |
                                     nxFieldTypeBit(nxtBlobMemo) | nxFieldTypeBit(nxtShortString) |
                                     nxFieldTypeBit(nxtNullString) | nxFieldTypeBit(nxtWideString) |
                                     nxFieldTypeBit(nxtBlobWideMemo);

// Relies on enum order: every value from nxtByte through nxtCurrency is included, plus RecRev, BCD
// and FmtBCD. The set is rebuilt at each call, and nxSqlForeignKeyTypesCompatible calls it up to
// twice.
TnxFieldTypes dbNumericTypes() {
  TnxFieldTypes set = 0;
  for (int t = nxtByte; t <= nxtCurrency; ++t) set |= nxFieldTypeBit(static_cast<TnxFieldType>(t));
  return set | nxFieldTypeBit(nxtRecRev) | nxFieldTypeBit(nxtBCD) | nxFieldTypeBit(nxtFmtBCD);
}

// The variant of a literal DEFAULT suits a field of aType.
bool dbDefaultSuits(TnxFieldType aType, const platform::Variant& aValue) {
  using namespace platform;
  // Booleans need varBoolean, the listed string types need a string variant, and date and time
  // types need varDate. A numeric field, nxtRefNr included, needs one of the numeric variant kinds
  // listed further down.
  const VarType vt = aValue.type();
  switch (aType) {
    case nxtBoolean:
      return vt == varBoolean;
    case nxtChar:
    case nxtWideChar:
    case nxtBlobMemo:
    case nxtShortString:
    case nxtNullString:
    case nxtWideString:
      return aValue.isString();
    case nxtDate:
    case nxtTime:
    case nxtDateTime:
      return vt == varDate;
    default:
      break;
  }
  const bool numeric = (aType >= nxtByte && aType <= nxtCurrency) || aType == nxtBCD || aType == nxtFmtBCD ||
                       aType == nxtRefNr;
  // A type in none of the cases above and not numeric passes without a variant check; any
  // conversion error is left to SetAsVariant in dbAddTableFields.
  if (!numeric) return true;
  // For example, a numeric field given a string or date variant gets false here, which
  // dbAddTableFields reports as a DEFAULT type mismatch.
  switch (vt) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64:
      return true;
    default:
      return false;
  }
}

// Frees a server object (cursor, database, task) that may be nil.
void dbFreeServerObject(TnxAbstractServerObject* aObject) {
  if (aObject) TnxAbstractServerObject::Free(aObject);
}

// Adds a composite-key index over aFields (field number, descending) to
// aIndices; BLOB key fields raise.
TnxIndexDescriptor* dbAddKeyIndex(TnxMainIndicesDescriptor* aIndices, TnxFieldsDescriptor* aFields,
                                const nxString& aName, TnxIndexDups aDups,
                                const std::vector<std::pair<std::int32_t, bool>>& aKeyFields) {
  // All key fields are checked before the index is added, so an out-of-range field number or a
  // BLOB field raises with aIndices left unchanged.
  for (const auto& keyField : aKeyFields) {
    const std::int32_t field = keyField.first;
    if (field < 0 || field >= aFields->FieldCount()) throw EnxInternalSQLException(nxErrInvalidParam);
    if (dbIsBlobType(aFields->Fields(field)->GetFieldType()))
      throw EnxSqlTableProxyException(
          u"Columns of large object type are not allowed in contexts where ordering is required: %s.",
          {platform::FormatArg(aFields->Fields(field)->Name())});
  }
  TnxIndexDescriptor* index = aIndices->AddIndex(aName, 0, aDups, u"SQL generated key");
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  // Key fields keep the order given and are ascending unless flagged. For example,
  // {(2,false),(0,true)} gives field 2 ascending, then field 0 descending; both sort nulls with
  // nbTop.
  for (const auto& [field, descending] : aKeyFields) {
    TnxKeyFieldDescriptor* keyField = key->Add(field);
    keyField->SetAscend(!descending);
    keyField->SetNullBehaviour(nbTop);
  }
  return index;
}

}  // namespace

// ---- Names and hooks -------------------------------------------------------------------

bool nxIsMetaTableName(const nxString& aName) {
  // A meta name must first be a local temporary name, so a server table with the same text is
  // never taken for a meta table.
  if (!nxIsLocalTempTableName(aName)) return false;
  for (const TnxSqlMetaTableName& entry : nxSqlMetaTableNames)
    if (dbSameText(aName, entry.Name)) return true;
  return false;
}

// A child is the parent's name followed by ':' and more text. "Orders:Lines" with "Orders" gives
// true, in either argument order. "Orders2" with "Orders" gives false because position 6 holds
// '2'. Two equal names give false because the child must be strictly longer.
bool nxIsNestedTablePair(const nxString& aName1, const nxString& aName2) {
  auto nestedIn = [](const nxString& aChild, const nxString& aParent) {
    // The length test comes first, so indexing aChild at aParent.size() stays in range.
    return aChild.size() > aParent.size() && aChild[aParent.size()] == u':' &&
           dbSameText(aChild.substr(0, aParent.size()), aParent);
  };
  return nestedIn(aName1, aName2) || nestedIn(aName2, aName1);
}

bool nxSqlForeignKeyTypesCompatible(TnxFieldType aMasterType, TnxFieldType aReferringType) {
  // Not symmetric. A master nxtInterval accepts a referring nxtDateTime, but a master nxtDateTime
  // falls in the exact-match group and refuses a referring nxtInterval.
  switch (aMasterType) {
    case nxtBoolean:
    case nxtWideChar:
    case nxtDate:
    case nxtTime:
    case nxtDateTime:
    case nxtByteArray:
    case nxtGuid:
      return aReferringType == aMasterType;
    case nxtInterval:
      return aReferringType == nxtDateTime || aReferringType == nxtInterval;
    case nxtBlob:
    case nxtBlobGraphic:
      return aReferringType == nxtBlob || aReferringType == nxtBlobGraphic;
    case nxtRefNr:
      return aReferringType == nxtInt64 || aReferringType == nxtRefNr;
    default:
      break;
  }
  // Text matches any text type and numeric matches any numeric type; every other master type
  // refuses.
  if (nxFieldTypeIn(aMasterType, kDbTextTypes)) return nxFieldTypeIn(aReferringType, kDbTextTypes);
  if (nxFieldTypeIn(aMasterType, dbNumericTypes())) return nxFieldTypeIn(aReferringType, dbNumericTypes());
  return false;
}

TnxSqlTableProxy* nxSqlOpenMetaTable(TnxSqlDatabaseProxy* aDatabase, const nxString& aName) {
  // Returns null when no hook is installed or the name is not a meta name, so TableByName can go
  // on to look for a temporary table.
  const TnxSqlOpenMetaTableFunc open = nxSqlHooksOf(aDatabase).OpenMetaTable;
  if (!open || !nxIsMetaTableName(aName)) return nullptr;
  TnxSqlTableProxy* table = open(aDatabase, aName);
  if (table) table->SetIsMetaTable(true);
  return table;
}

TnxSqlTableProxy* nxSqlOpenTempTable(TnxSqlDatabaseProxy* aDatabase, const nxString& aName) {
  // The stored cursor stays in sdpTempTables; each proxy gets its own duplicate, so closing the
  // proxy never closes the stored table.
  TnxSqlAbstractCursor* stored = aDatabase->TempTableCursor(aName);
  if (!stored) return nullptr;
  TnxAbstractCursor* duplicate = nullptr;
  // A duplicate can fail on a passing shortage; one more try.
  if (stored->sbcDuplicate(stored->sacGetOpenMode(), duplicate, false) != 0 || !duplicate) {
    // Cleared before the retry so that an out value left by the failed first call is not taken as
    // a result.
    duplicate = nullptr;
    if (stored->sbcDuplicate(stored->sacGetOpenMode(), duplicate, false) != 0 || !duplicate)
      throw EnxInternalSQLException(u"Can't open temporary table \"%s\"", {platform::FormatArg(aName)});
  }
  auto* cursor = platform::objectAs<TnxSqlAbstractCursor>(duplicate);
  // A duplicate that is not an SQL cursor is freed before raising, so it does not leak.
  if (!cursor) {
    dbFreeServerObject(duplicate);
    throw EnxInternalSQLException(u"Can't open temporary table \"%s\"", {platform::FormatArg(aName)});
  }
  // sdpNewTempProxy takes ownership of the cursor and frees it if the proxy cannot be made.
  return aDatabase->sdpNewTempProxy(cursor, aName);
}

// ---- Dictionary cache ---------------------------------------------------------------

TnxSqlDictionaryCache::TnxSqlDictionaryCache(TnxSqlAbstractDatabase* aDatabase) : FDatabase(aDatabase) {}

// GetDictionary hands each fetched dictionary over to FDictionaryList, so the list is cleared with
// its objects flag set.
TnxSqlDictionaryCache::~TnxSqlDictionaryCache() { FDictionaryList.Clear(true); }

// A hit returns the cached dictionary, which stays owned by the cache. On a miss the dictionary is
// fetched from FDatabase. A failed fetch, or no database, returns null, and TnxOwned frees the new
// dictionary. The failure is not cached, so the next call tries again.
TnxDataDictionary* TnxSqlDictionaryCache::GetDictionary(const nxString& aTableName) {
  int index = 0;
  if (FDictionaryList.find(aTableName, index)) return static_cast<TnxDataDictionary*>(FDictionaryList.objects(index));
  TnxOwned<TnxDataDictionary> dictionary(platform::create<TnxDataDictionary>());
  if (!FDatabase || FDatabase->TableGetDictionary(aTableName, u"", dictionary.get()) != 0) return nullptr;
  FDictionaryList.addObject(aTableName, dictionary.get());
  return dictionary.release();
}

// ---- Secondary databases ---------------------------------------------------------------

TnxSqlSecondaryDatabase::TnxSqlSecondaryDatabase(TnxSqlDatabaseProxy* aDatabase, const nxString& aAlias)
    : FDatabase(aDatabase), FDatabaseMonitor(aDatabase->GetLifetimeMonitor()), FAlias(aAlias) {}

TnxSqlSecondaryDatabase::~TnxSqlSecondaryDatabase() {
  // The proxy is released only while its monitor reports it alive, so a proxy already destroyed
  // elsewhere is not freed a second time.
  if (FDatabaseMonitor && FDatabaseMonitor->IsAlive()) nxReleaseDatabaseProxy(FDatabase);
}

TnxSqlDatabaseProxy* TnxSqlSecondaryDatabase::Database() const {
  // Null once the proxy has died, so GetDatabase skips dead entries instead of returning a
  // dangling pointer.
  return FDatabaseMonitor && FDatabaseMonitor->IsAlive() ? FDatabase : nullptr;
}

// ---- The proxy: life ------------------------------------------------------------------

TnxSqlDatabaseProxy::TnxSqlDatabaseProxy(const nxString& aAliasName, TnxSqlDatabaseProxy* aPrimary,
                                         TnxSqlAbstractDatabase* aDatabase, std::int32_t aLCID,
                                         TnxSqlPSMDictionaryMode aMode)
    : sdpAliasName(aAliasName),
      sdpMode(aMode),
      sdpDatabase(aDatabase),
      sdpLCID(aLCID),
      sdpPrimary(aPrimary),
      sdpHooks(aPrimary ? aPrimary->sdpHooks : nullptr) {
  // The settings start from the LCID's locale, then the date format and separators are fixed as
  // below, so SQL text parses the same whatever the locale. Hooks come from the primary; a proxy
  // with no primary gets them later through SetSharedHooks.
  sdpFormatSettings = platform::localeFormatSettings(static_cast<std::uint32_t>(aLCID));
  sdpFormatSettings.DateSeparator = u'-';
  sdpFormatSettings.ShortDateFormat = u"yyyy-mm-dd";
  sdpFormatSettings.DecimalSeparator = u'.';
  sdpFormatSettings.ThousandSeparator = u',';
  // Inside a snapshot the routine dictionary must not write its tables, but
  // the routines and views stored before are there as the tables are.
  if (TnxAbstractTransContext* context = sdpTransContext()) sdpSnapshotRead = context->atcSnapshotRunning();
  // ServerDatabase uses this monitor to notice the server database dying; without a database there
  // is no monitor.
  if (aDatabase) sdpDatabaseMonitor = aDatabase->GetLifetimeMonitor();
}

TnxSqlDatabaseProxy::~TnxSqlDatabaseProxy() = default;

// The flag is set first, and a dead database pointer is dropped before PrepareDestroy, so nothing
// below touches a freed database. The handle is closed only when this proxy owns it, which
// GetDatabase marks for secondaries, and only when the database is not already being destroyed.
// The base class runs last.
void TnxSqlDatabaseProxy::beforeDestruction() {
  sdpIsDestroying = true;
  if (sdpDatabaseMonitor && !sdpDatabaseMonitor->IsAlive()) sdpDatabase = nullptr;
  PrepareDestroy();
  if (MustCloseHandle && sdpDatabase && !sdpDatabase->Destroying()) {
    // The member is cleared before the free, so ServerDatabase reads null during and after it.
    TnxSqlAbstractDatabase* database = std::exchange(sdpDatabase, nullptr);
    // A result set handed to a client keeps the database until it closes.
    if (database->HasResultSetCursor())
      database->SetCursorAutoFree(true);
    else
      dbFreeServerObject(database);
  }
  TnxLifetimeTrackedObject::beforeDestruction();
}

void TnxSqlDatabaseProxy::PrepareDestroy() {
  // Runs once. After it, PsmDictionary no longer creates anything and KeepSpareResult refuses new
  // spares.
  if (sdpDestroyPrepared) return;
  sdpDestroyPrepared = true;
  // The count is forced to 1 so that the single ReleaseDictCache below frees the cache however
  // many references callers still hold.
  FDictCacheUseCount = 1;
  ReleaseDictCache();
  FPsmDictionary = nullptr;
  // The owner gives up the PSM dictionary this proxy created, and the platform free destroys it.
  // The borrowed one from the master proxy was only dropped on the line above.
  platform::TObject::free(FCreatedPsmDictionary.release());
  // Releases the master proxy acquired in PsmDictionary and nils sdpMasterProxy; a null pointer is
  // left alone.
  nxReleaseDatabaseProxy(sdpMasterProxy);
  sdpFreeSpareResults();
  ClearTempTables();
  sdpFreeSecondaries();
}

// Frees temporary tables and secondary databases and clears the explicit-transaction flag. Unlike
// PrepareDestroy, it keeps the dictionary cache, the PSM dictionary and the spare results.
void TnxSqlDatabaseProxy::CleanUp() {
  ClearTempTables();
  sdpFreeSecondaries();
  FExplicitTransInProgress = false;
}

void TnxSqlDatabaseProxy::ClearTempTables() {
  // Each stored cursor is freed, then the list is emptied. Temporary tables live until CleanUp,
  // PrepareDestroy or DeleteTableEx.
  for (int i = 0; i < sdpTempTables.count(); ++i)
    dbFreeServerObject(static_cast<TnxAbstractServerObject*>(sdpTempTables.objects(i)));
  sdpTempTables.clear();
}

void TnxSqlDatabaseProxy::sdpFreeSecondaries() {
  // The list is moved out before the entries are destroyed, so anything that reads
  // SecondaryDatabaseList while a secondary is being released sees an empty list.
  std::vector<TnxOwned<TnxSqlSecondaryDatabase>> list = std::exchange(SecondaryDatabaseList, {});
  for (TnxOwned<TnxSqlSecondaryDatabase>& entry : list) entry.reset();
}

TnxSqlAbstractDatabase* TnxSqlDatabaseProxy::ServerDatabase() {
  // Once the monitor reports the database dead, the pointer is nulled for good. Without a monitor
  // the pointer is returned as it stands.
  if (sdpDatabase && sdpDatabaseMonitor && !sdpDatabaseMonitor->IsAlive()) sdpDatabase = nullptr;
  return sdpDatabase;
}

TnxSqlAbstractDatabase* TnxSqlDatabaseProxy::sdpLiveDatabase() {
  // Like ServerDatabase, but a missing or dead database raises nxErrInvalidParam instead of
  // returning null.
  TnxSqlAbstractDatabase* database = ServerDatabase();
  if (!database) dbRaise(nxErrInvalidParam);
  return database;
}

TnxAbstractTransContext* TnxSqlDatabaseProxy::sdpTransContext() {
  TnxSqlAbstractDatabase* database = ServerDatabase();
  // Null when the server database is gone; StartTransaction, Commit and AbortTransaction each
  // handle that case their own way.
  return database ? database->TransContext() : nullptr;
}

TnxAbstractSession* TnxSqlDatabaseProxy::sdpSession() {
  TnxSqlAbstractDatabase* database = ServerDatabase();
  // Null when the server database is gone; User and the password methods then do nothing.
  return database ? database->Session() : nullptr;
}

TnxSqlPSMDictionary* TnxSqlDatabaseProxy::PsmDictionary() {
  // Built at the first call. If ServerDatabase is null, nothing is built and a later call tries
  // again.
  if (!FPsmDictionary && !sdpDestroyPrepared && ServerDatabase()) {
    if (TnxSqlAbstractDatabase* master = ServerDatabase()->MasterDatabase()) {
      // With a master database, the master's proxy is acquired once, kept in sdpMasterProxy, and
      // its PSM dictionary is shared; PrepareDestroy releases the proxy. Otherwise this proxy
      // creates its own PSM dictionary, passing the snapshot flag from the constructor.
      if (!sdpMasterProxy) sdpMasterProxy = nxAcquireDatabaseProxy(master, sdpLCID, sdpMode, sdpHooks);
      FPsmDictionary = sdpMasterProxy->PsmDictionary();
    } else {
      FCreatedPsmDictionary.reset(platform::create<TnxSqlPSMDictionary>(this, sdpMode, sdpSnapshotRead));
      FPsmDictionary = FCreatedPsmDictionary.get();
    }
  }
  return FPsmDictionary;
}

nxString TnxSqlDatabaseProxy::User() {
  TnxAbstractSession* session = sdpSession();
  // An empty name when no session is reachable.
  return session ? session->UserName() : nxString();
}

TnxSqlAbstractCursor* TnxSqlDatabaseProxy::TempTableCursor(const nxString& aName) const {
  int index = 0;
  // The cursor stays owned by sdpTempTables; callers only borrow it.
  if (!sdpTempTables.find(aName, index)) return nullptr;
  return static_cast<TnxSqlAbstractCursor*>(sdpTempTables.objects(index));
}

TnxSqlTableProxy* TnxSqlDatabaseProxy::sdpNewTempProxy(TnxSqlAbstractCursor* aCursor, const nxString& aName) {
  // A null cursor, for example from a failed result-set creation, raises here. From this point the
  // cursor is owned: it is freed if the proxy cannot be made.
  if (!aCursor) dbRaise(nxErrInvalidParam);
  TnxSqlTableProxy* table = nullptr;
  try {
    // Temporary proxies open write-shared with an empty key and have the name as given.
    table = platform::create<TnxSqlTableProxy>(this, aCursor, aName, nxString(), somWriteShared, false);
  } catch (...) {
    dbFreeServerObject(aCursor);
    throw;
  }
  table->SetIsTemp(true);
  return table;
}

// ---- Databases --------------------------------------------------------------------

TnxResult TnxSqlDatabaseProxy::sdpOpenDatabase(const nxString& AliasName, TnxAbstractDatabase*& aDatabase) {
  aDatabase = nullptr;
  TnxSqlAbstractDatabase* own = ServerDatabase();
  TnxAbstractSession* session = sdpSession();
  // The alias is tried first as a database name and then as a path. Both tries use this database's
  // transaction context, open mode, share mode and timeout, so the opened database joins the same
  // transaction context.
  if (!own || !session) return nxErrInvalidParam;
  TnxResult result = session->DatabaseOpen(aDatabase, u"Name", AliasName, own->TransContext(), own->OpenMode(),
                                           own->ShareMode(), own->Timeout());
  if (result != 0) {
    aDatabase = nullptr;
    result = session->DatabaseOpen(aDatabase, u"Path", AliasName, own->TransContext(), own->OpenMode(),
                                   own->ShareMode(), own->Timeout());
    // When both tries fail, the second result is returned and aDatabase is null.
    if (result != 0) aDatabase = nullptr;
  }
  return result;
}

TnxSqlDatabaseProxy* TnxSqlDatabaseProxy::GetDatabase(const nxString& AliasName) {
  TnxSqlAbstractDatabase* own = ServerDatabase();
  // Resolution order: an empty alias, the server database's alias or this proxy's own alias give
  // this proxy. A secondary defers to its primary, so every secondary is registered on the
  // primary. Then comes a live registered secondary, and last a newly opened database.
  if (AliasName.empty() || (own && dbSameText(AliasName, own->Alias())) || dbSameText(AliasName, sdpAliasName))
    return this;
  if (sdpIsSecondary && sdpPrimary) return sdpPrimary->GetDatabase(AliasName);
  for (TnxSqlSecondaryDatabase* entry : nxOwnedItems(SecondaryDatabaseList))
    if (dbSameText(entry->Alias(), AliasName) && entry->Database()) return entry->Database();
  TnxAbstractDatabase* opened = nullptr;
  if (const TnxResult result = sdpOpenDatabase(AliasName, opened)) dbRaise(result);
  auto* database = platform::objectAs<TnxSqlAbstractDatabase>(opened);
  // A database that is not an SQL database is freed before raising.
  if (!database) {
    dbFreeServerObject(opened);
    dbRaise(nxErrInvalidParam);
  }
  TnxSqlDatabaseProxy* proxy = nullptr;
  try {
    proxy = platform::create<TnxSqlDatabaseProxy>(AliasName, this, database, sdpLCID, sdpMode);
  } catch (...) {
    dbFreeServerObject(database);
    throw;
  }
  // The new proxy owns its server database: its beforeDestruction frees the database, or hands it
  // to a pending result set.
  proxy->MustCloseHandle = true;
  proxy->sdpIsSecondary = true;
  // Registered so that the next lookup of this alias returns the same proxy. The wrapper's monitor
  // keeps the list from releasing a proxy destroyed elsewhere.
  SecondaryDatabaseList.push_back(nxCreateOwned<TnxSqlSecondaryDatabase>(proxy, AliasName));
  return proxy;
}

bool TnxSqlDatabaseProxy::IsDatabaseName(const nxString& AliasName) {
  TnxSqlAbstractDatabase* own = ServerDatabase();
  // Same lookup order as GetDatabase, but it never raises for a bad alias and creates no proxy.
  if (AliasName.empty() || (own && dbSameText(AliasName, own->Alias())) || dbSameText(AliasName, sdpAliasName))
    return true;
  if (sdpIsSecondary && sdpPrimary) return sdpPrimary->IsDatabaseName(AliasName);
  for (TnxSqlSecondaryDatabase* entry : nxOwnedItems(SecondaryDatabaseList))
    if (dbSameText(entry->Alias(), AliasName)) return true;
  TnxAbstractDatabase* opened = nullptr;
  // A database opened only to test the alias is closed at once, so a later GetDatabase opens it
  // again.
  if (sdpOpenDatabase(AliasName, opened) != 0) return false;
  dbFreeServerObject(opened);
  return true;
}

// ---- Transactions -------------------------------------------------------------------

TnxResult TnxSqlDatabaseProxy::StartTransaction(std::span<TnxSqlTableProxy* const> Tables, bool Checked,
                                                bool aNoMoreNested, bool aForceNested, bool aForceWrite,
                                                bool aOverrideSecurity) {
  TnxAbstractTransContext* context = sdpTransContext();
  // With Checked set, failures come back as codes; without it they raise.
  if (!context) {
    if (!Checked) dbRaise(nxErrInvalidParam);
    return nxErrInvalidParam;
  }
  // Only the first entry decides tableless, so {nullptr, t} starts a level with no cursors. The
  // table t still counts in the temp and nesting checks below.
  const bool noTables = Tables.empty() || !Tables[0];
  bool allTemp = true;
  for (TnxSqlTableProxy* table : Tables) {
    if (!table) continue;
    if (!table->IsTemp()) allTemp = false;
    // Any table that forces nesting, or a context that forces it, overrides aNoMoreNested.
    if (table->IsForceNested()) aNoMoreNested = false;
  }
  if (context->atcNestingForced()) aNoMoreNested = false;
  // A new outermost level drops a failure kept from an earlier transaction.
  if (!context->atcTransactionRunning()) sdpLevelFailure = nullptr;
  TnxResult result = 0;
  // Inside a snapshot only levels over temporary tables may start. An empty span leaves allTemp
  // true, so it is not refused.
  if (context->atcSnapshotRunning() && !allTemp) {
    result = nxErrTableReadOnly;
  } else if (noTables) {
    // The other overload passes its snapshot flag in this first position. Here it receives
    // !aForceWrite, so a tableless level is a snapshot unless a write is forced.
    result = context->atcStartLevel(!aForceWrite, aNoMoreNested, aForceNested, aOverrideSecurity);
  } else {
    std::vector<TnxAbstractCursor*> cursors;
    // Only tables that have a cursor are passed to the transaction context.
    for (TnxSqlTableProxy* table : Tables)
      if (table && table->Cursor()) cursors.push_back(table->Cursor());
    result = context->atcStartLevelWith(cursors, aNoMoreNested, aForceNested, aOverrideSecurity);
  }
  if (result != 0 && !Checked) {
    // For nxErrTransactionCorrupt this rethrows the failure that corrupted the level; any other
    // code is raised as a plain database proxy exception.
    sdpRaiseKeptFailure(result);
    dbRaise(result);
  }
  return result;
}

TnxResult TnxSqlDatabaseProxy::StartTransaction(bool aSnapShot, bool aNoMoreNested, bool aForceNested,
                                                bool aOverrideSecurity) {
  // Never lets an EnxBaseException escape. A caught exception whose code is zero is returned as
  // nxErrInvalidParam, so a failure never reads as success.
  try {
    TnxAbstractTransContext* context = sdpTransContext();
    if (!context) return nxErrInvalidParam;
    if (context->atcNestingForced()) aNoMoreNested = false;
    return context->atcStartLevel(aSnapShot, aNoMoreNested, aForceNested, aOverrideSecurity);
  } catch (const EnxBaseException& e) {
    return e.ErrorCode() ? e.ErrorCode() : nxErrInvalidParam;
  }
}

void TnxSqlDatabaseProxy::Commit() {
  TnxAbstractTransContext* context = sdpTransContext();
  if (!context) dbRaise(nxErrInvalidParam);
  // A corrupt transaction brings back the kept failure; any other failing code raises as it
  // stands.
  if (const TnxResult result = context->atcCommitLevel()) {
    sdpRaiseKeptFailure(result);
    dbRaise(result);
  }
  // The kept failure is cleared only once the outermost level has committed.
  if (!context->atcTransactionRunning()) sdpLevelFailure = nullptr;
}

void TnxSqlDatabaseProxy::AbortTransaction() {
  TnxAbstractTransContext* context = sdpTransContext();
  // Without a running transaction this returns quietly, so callers may call it in any cleanup
  // path.
  if (!context || !context->atcTransactionRunning()) return;
  // Called from a catch handler, this captures the exception being handled. For example, an inner
  // statement throws X and its handler calls this method. The inner level rolls back while the
  // outer one still runs, so X is kept. When the outer Commit later fails with
  // nxErrTransactionCorrupt, X is rethrown instead of the bare code.
  const std::exception_ptr failure = std::current_exception();
  const TnxResult result = context->atcRollbackLevel();
  if (!context->atcTransactionRunning())
    sdpLevelFailure = nullptr;
  else if (failure && !sdpLevelFailure)
    sdpLevelFailure = failure;
  // A failing rollback raises only after the kept failure has been updated.
  if (result != 0) dbRaise(result);
}

// For any other code, or with nothing kept, it returns normally and the caller raises the code.
void TnxSqlDatabaseProxy::sdpRaiseKeptFailure(TnxResult aResult) {
  // Kept until no level runs: a caller may drop this one too, and the
  // corruption is met again.
  if (aResult == nxErrTransactionCorrupt && sdpLevelFailure) std::rethrow_exception(sdpLevelFailure);
}

void TnxSqlDatabaseProxy::AbortQuietly() noexcept {
  // Meant for catch handlers: AbortTransaction still sees the handled exception through
  // std::current_exception and can keep it.
  try {
    AbortTransaction();
  } catch (...) {
    // The failure being handled is the one to report.
  }
}

// ---- Tables -------------------------------------------------------------------------

TnxSqlTableProxy* TnxSqlDatabaseProxy::TableByName(const nxString& aDatabaseAlias, const nxString& aName,
                                                   const nxString& aAlias, TnxSqlOpenmode OpenMode, bool Fail,
                                                   const nxString& aKey) {
  // Cleared first so that a failure noted by an earlier open does not attach to this one.
  nxSqlClearTableOpenFailure();
  if (!aDatabaseAlias.empty())
    return GetDatabase(aDatabaseAlias)->TableByName(nxString(), aName, aAlias, OpenMode, Fail, aKey);
  // Local temporary names never reach the server. A meta table is tried, then a stored temporary
  // table; null is returned when neither exists, even with Fail set. The alias applies only to the
  // temporary table.
  if (nxIsLocalTempTableName(aName)) {
    if (TnxSqlTableProxy* meta = nxSqlOpenMetaTable(this, aName)) return meta;
    TnxSqlTableProxy* temp = nxSqlOpenTempTable(this, aName);
    if (temp) temp->SetAlias(aAlias);
    return temp;
  }
  TnxSqlAbstractDatabase* database = ServerDatabase();
  if (!database) {
    if (Fail) dbRaise(nxErrInvalidParam);
    return nullptr;
  }
  // somReadOnly opens read-only and every other mode read-write. Only somWriteExclusive opens
  // exclusive; for example, somWriteShared gives read-write and shared.
  const TnxOpenMode openMode = OpenMode == somReadOnly ? omReadOnly : omReadWrite;
  const TnxShareMode shareMode = OpenMode == somWriteExclusive ? smExclusive : smShared;
  TnxAbstractCursor* cursor = nullptr;
  const TnxResult result =
      database->CursorOpen(cursor, aName, aKey, openMode, shareMode, static_cast<std::uint32_t>(nxRemainingTimeout()),
                           nxString(), -1, true, {}, 500, nullptr);
  if (result != 0 || !cursor) {
    // Without Fail the failure is noted for the caller and null is returned; the noting happens
    // only when the server gave a code.
    if (!Fail) {
      // The engine's cause goes with the refusal the caller raises.
      if (result != 0) nxSqlNoteTableOpenFailure(result, EnxBaseException(result).TransportMessage());
      return nullptr;
    }
    // The cause keeps its markers, as in nxSqlRaiseTableOpenCause.
    const nxString cause = result != 0 ? EnxBaseException(result).TransportMessage() : nxString();
    // The prefix, with the table name in it, is escaped, so marker characters in a table name are
    // taken literally. The cause is appended unescaped, and an empty cause is replaced by
    // nxGetOrgPlaceholder().
    throw EnxSqlDatabaseProxyException(
        result, nxEscapeMarkers(u"Unable to open cursor on table \"" + aName + u"\". Reason: ") +
                    (cause.empty() ? nxGetOrgPlaceholder() : cause));
  }
  auto* sqlCursor = platform::objectAs<TnxSqlAbstractCursor>(cursor);
  // A cursor that is not an SQL cursor is freed; then the call raises or returns null according to
  // Fail.
  if (!sqlCursor) {
    dbFreeServerObject(cursor);
    if (Fail) dbRaise(nxErrInvalidParam);
    return nullptr;
  }
  try {
    // On success the new table proxy holds the cursor; if construction throws, the cursor is freed
    // here.
    return platform::create<TnxSqlTableProxy>(this, sqlCursor, aName, aAlias, OpenMode, false);
  } catch (...) {
    dbFreeServerObject(sqlCursor);
    throw;
  }
}

bool TnxSqlDatabaseProxy::TableExists(const nxString& aName, const nxString& aKey) {
  // Server tables: no database, a failed query or a negative answer all give false.
  if (!nxIsLocalTempTableName(aName)) {
    TnxSqlAbstractDatabase* database = ServerDatabase();
    bool exists = false;
    return database && database->TableExists(aName, aKey, exists, true) == 0 && exists;
  }
  // Meta names always exist; other local temporary names exist only while stored in sdpTempTables.
  if (nxIsMetaTableName(aName)) return true;
  return TempTableCursor(aName) != nullptr;
}

TnxResult TnxSqlDatabaseProxy::DeleteTableEx(const nxString& aTableName) {
  if (nxIsLocalTempTableName(aTableName)) {
    // The entry is removed before its cursor is freed, so the list never holds a freed cursor.
    int index = 0;
    if (!sdpTempTables.find(aTableName, index)) return nxErrNoSuchTable;
    auto* cursor = static_cast<TnxAbstractServerObject*>(sdpTempTables.objects(index));
    sdpTempTables.deleteAt(index);
    dbFreeServerObject(cursor);
    return 0;
  }
  TnxSqlAbstractDatabase* database = ServerDatabase();
  // Returns a code instead of raising; DeleteTable and the undo in sdpAddMasterSides rely on that.
  return database ? database->TableDelete(aTableName, nxString()) : nxErrInvalidParam;
}

void TnxSqlDatabaseProxy::DeleteTable(const nxString& aTableName) {
  if (const TnxResult result = DeleteTableEx(aTableName)) dbRaise(result);
}

namespace {

// The dictionary of a result table: one field per definition. Made as the
// server's own kind, so that the new table can keep it instead of a copy.
TnxDataDictionary* dbResultDictionary(const TnxSqlFieldDefList& FieldDef) {
  // Fields are added without descriptions and never as required; internal fields get
  // fdNoClientAccess. The caller receives ownership of the returned dictionary.
  TnxOwned<TnxServerDataDict> dictionary(platform::create<TnxServerDataDict>());
  TnxFieldsDescriptor* fields = dictionary->FieldsDescriptor();
  for (std::int32_t i = 0; i < FieldDef.Count(); ++i) {
    const TnxSqlFieldDefProxyRec* def = FieldDef.GetField(i);
    TnxFieldDescriptor* field = fields->AddField(def->fdName, nxString(), def->fdType, def->fdUnits,
                                                 def->fdDecimals, false);
    field->fdNoClientAccess = def->fdInternalField;
    if (def->fdLocaleDesc) field->AddLocaleDescriptor()->Assign(def->fdLocaleDesc.get());
  }
  // Storage is added once, after all fields exist.
  nxsqlAddFieldStorage(dictionary.get());
  // A result table keeps no index of its own: no key to maintain per row.
  dictionary->RemoveIndicesDescriptor();
  return dictionary.release();
}

}  // namespace

namespace {

// The shape of a result: what its dictionary takes from each definition.
// Empty for a result with a locale of its own, which no family or spare
// table serves.
nxString dbResultShape(const TnxSqlFieldDefList& aFieldDef) {
  // Per definition: the name, a 0 separator, the type, the low and then high 16 bits of the units,
  // the low 16 bits of the decimals, and the internal flag. For example, field "A" of type t,
  // units 10, decimals 0, not internal, adds 'A',0,t,10,0,0,0. Two lists share a shape exactly
  // when all these parts match.
  nxString shape;
  for (std::int32_t i = 0; i < aFieldDef.Count(); ++i) {
    const TnxSqlFieldDefProxyRec* def = aFieldDef.GetField(i);
    if (def->fdLocaleDesc) return nxString();
    shape += def->fdName;
    shape += char16_t(0);
    shape += char16_t(def->fdType);
    shape += char16_t(std::uint32_t(def->fdUnits) & 0xFFFF);
    shape += char16_t(std::uint32_t(def->fdUnits) >> 16);
    shape += char16_t(std::uint32_t(def->fdDecimals) & 0xFFFF);
    shape += char16_t(def->fdInternalField ? 1 : 0);
  }
  return shape;
}

}  // namespace

// One shared stream family per shape, found by a linear search under the lock. An empty shape gets
// null.
std::shared_ptr<TnxDataDictionary::TnxStreamFamily> TnxSqlDatabaseProxy::sdpResultFamily(const nxString& aShape) {
  if (aShape.empty()) return nullptr;
  constexpr std::size_t kMaxResultFamilies = 64;
  TnxPadlockGuard guard(sdpResultFamiliesLock);
  for (const auto& [known, family] : sdpResultFamilies)
    if (known == aShape) return family;
  // With 64 shapes known, the oldest is dropped. Tables that joined it keep the family through
  // their shared pointers, and a later request for that shape gets a new family.
  if (sdpResultFamilies.size() >= kMaxResultFamilies) sdpResultFamilies.erase(sdpResultFamilies.begin());
  sdpResultFamilies.emplace_back(aShape, TnxDataDictionary::NewStreamFamily());
  return sdpResultFamilies.back().second;
}

TnxSqlTableProxy* TnxSqlDatabaseProxy::CreateTemporaryTableWithoutIndex(const TnxSqlFieldDefList& FieldDef) {
  // The shape is worked out before the dictionary is built, because the dictionary is moved into
  // the server call below.
  const nxString shape = dbResultShape(FieldDef);
  TnxOwned<TnxDataDictionary> dictionary(dbResultDictionary(FieldDef));
  dictionary->JoinStreamFamily(sdpResultFamily(shape));
  TnxSqlTableProxy* table = sdpNewTempProxy(
      sdpLiveDatabase()->sadCreateResultSetFrom(std::move(dictionary), static_cast<std::uint32_t>(nxRemainingTimeout())),
      nxString());
  // The stored shape is what sdpFitsAsSpare and TakeSpareResult match on; an empty shape keeps the
  // table out of the spares.
  table->SetResultShape(shape);
  return table;
}

// A few small tables: what they hold stays in the cache while they wait,
// and emptying one deletes its rows one by one (about 5,000 instructions a
// row against some 190,000 for a new table made and freed).
namespace {
// At most four spares are kept; the oldest is dropped when a fifth arrives.
constexpr std::size_t kSpareResultLimit = 4;
// A table with 16 rows is kept and one with 17 is not. At about 5,000 instructions a row, emptying
// 16 rows costs some 80,000, still below the 190,000 of a new table.
constexpr std::uint32_t kSpareResultRowLimit = 16;
}  // namespace

bool TnxSqlDatabaseProxy::KeepSpareResult(TnxOwned<TnxSqlTableProxy> aTable,
                                          TnxIntfPtr<InxLifetimeMonitorRef> aWatch) {
  // aTable is owned from this point. On every refusal it is freed when the parameter goes out of
  // scope. The watch later tells whether the caller still reads the table.
  if (!aTable || !aWatch || sdpDestroyPrepared) return false;
  try {
    if (!sdpFitsAsSpare(aTable.get()) || aTable->GetRecordCount() > kSpareResultRowLimit) return false;
    // When full, the front entry, the oldest, is dropped and its table freed with it.
    if (sdpSpareResults.size() >= kSpareResultLimit) sdpSpareResults.erase(sdpSpareResults.begin());
    sdpSpareResults.push_back({std::move(aTable), std::move(aWatch)});
    return true;
  } catch (...) {
    // A table that cannot tell its rows is not kept: it goes with aTable.
    return false;
  }
}

TnxSqlTableProxy* TnxSqlDatabaseProxy::ReclaimSpareResult(const InxLifetimeMonitorRef* aWatch) {
  // A spare is free when its watch is no longer alive, it still fits as a spare, and its table is
  // alone on its cursor.
  const auto free = [this](const TnxSqlSpareResult& aSpare) {
    return !aSpare.Watch->IsAlive() && sdpFitsAsSpare(aSpare.Table.get()) && aSpare.Table->AloneOnTable();
  };
  for (auto it = sdpSpareResults.begin(); it != sdpSpareResults.end(); ++it) {
    // Only the first entry kept under this exact watch pointer is considered; no match, or a match
    // that is not free, returns null.
    if (it->Watch.get() != aWatch) continue;
    if (!free(*it)) return nullptr;
    // The table a result of its shape would take first (the oldest free one).
    const nxString shape = it->Table->ResultShape();
    // If an older free spare has the same shape, TakeSpareResult would hand that one out first, so
    // this one is left in place.
    for (auto older = sdpSpareResults.begin(); older != it; ++older)
      if (older->Table->ResultShape() == shape && free(*older)) return nullptr;
    // Ownership goes back to the caller and the entry is removed.
    TnxSqlTableProxy* table = it->Table.release();
    sdpSpareResults.erase(it);
    return table;
  }
  return nullptr;
}

// Only a table as a new one of its shape would be: no index (an ORDER BY's
// would order the next rows), no mapping, its cursor alive.
bool TnxSqlDatabaseProxy::sdpFitsAsSpare(TnxSqlTableProxy* aTable) {
  // All conditions must hold: the table belongs to this proxy, is temporary, has a shape, has no
  // mapping cursor, has a live cursor and has no index.
  return aTable->Database() == this && aTable->IsTemp() && !aTable->ResultShape().empty() &&
         !aTable->MappingCursor() && aTable->Cursor() && aTable->GetIndexCount() == 0;
}

TnxSqlTableProxy* TnxSqlDatabaseProxy::TakeSpareResult(const TnxSqlFieldDefList& aFieldDef) {
  if (sdpSpareResults.empty()) return nullptr;
  const nxString shape = dbResultShape(aFieldDef);
  // A result with a locale of its own has an empty shape and never takes a spare.
  if (shape.empty()) return nullptr;
  // Searched front to back, so the oldest free spare of the shape is taken first.
  for (auto it = sdpSpareResults.begin(); it != sdpSpareResults.end(); ++it) {
    // While the caller still reads a table's rows, they stay as they are.
    if (it->Table->ResultShape() != shape || it->Watch->IsAlive() || !sdpFitsAsSpare(it->Table.get()) ||
        !it->Table->AloneOnTable())
      continue;
    TnxSqlTableProxy* table = it->Table.release();
    sdpSpareResults.erase(it);
    // A new result is counted by its rows.
    table->SetPlanRecordCount(-1);
    return table;
  }
  return nullptr;
}

void TnxSqlDatabaseProxy::sdpFreeSpareResults() {
  // Moved out first, so the member is empty while the spare tables are freed.
  std::vector<TnxSqlSpareResult> spares = std::exchange(sdpSpareResults, {});
  spares.clear();
}

// True unless the global nxDisable30900LocaleFixes switch is set. The switch is read atomically at
// each call, so a change affects later calls.
bool TnxSqlDatabaseProxy::ResultTablesOrderWideTextByCodeUnits() { return !nxDisable30900LocaleFixes.load(); }

TnxSqlTableProxy* TnxSqlDatabaseProxy::CreateTemporaryTableWithIndex(const TnxSqlFieldDefList& FieldDef,
                                                                     std::int32_t IndexFields,
                                                                     const TnxSqlSortArray& IndexColumns,
                                                                     const nxString& IndexName) {
  TnxOwned<TnxDataDictionary> dictionary(dbResultDictionary(FieldDef));
  // dbResultDictionary removed the indices descriptor, so a fresh one is made here for this single
  // index, which allows duplicates. No shape is set, so this table never serves as a spare.
  TnxIndexDescriptor* index = dictionary->EnsureIndicesDescriptor()->AddIndex(IndexName, 0, idAll, nxString());
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  // The key takes the first IndexFields columns, capped by the array's size. For example,
  // IndexFields 3 with two columns gives a two-field key.
  for (std::int32_t i = 0; i < IndexFields && i < std::int32_t(IndexColumns.size()); ++i)
    key->Add(IndexColumns[std::size_t(i)]);
  return sdpNewTempProxy(sdpLiveDatabase()->sadCreateResultSetFrom(std::move(dictionary),
                                                                   static_cast<std::uint32_t>(nxRemainingTimeout())),
                         nxString());
}

void TnxSqlDatabaseProxy::MakeTempFromCursor(const nxString& aName, TnxSqlAbstractCursor* aCursor) {
  int index = 0;
  // A stored table of the same name is deleted and its cursor freed before aCursor takes the name.
  if (sdpTempTables.find(aName, index)) DeleteTableEx(aName);
  sdpTempTables.addObject(aName, aCursor);
}

namespace {

// The dictionary's file, record engine and encryption engine.
TnxOwned<TnxDataDictionary> dbNewTableDictionary(TnxBlockSize aBlockSize, TnxGrowSize aInitialSize,
                                                  TnxGrowSize aGrowSize, const nxString& aDescription,
                                                  const nxString& aStorageEngine, const nxString& aEncryptionEngine) {
  TnxOwned<TnxDataDictionary> dictionary(platform::create<TnxDataDictionary>());
  // Only the dictionary's first file is configured.
  TnxFileDescriptor* file = dictionary->FilesDescriptor()->Files(0);
  file->SetBlockSize(aBlockSize);
  file->SetInitialSize(aInitialSize);
  file->SetGrowSize(aGrowSize);
  file->SetDesc(aDescription);
  // Only "Variable" changes the record layout: it gets a heap record descriptor with a block heap
  // and compression. Any other engine name keeps the dictionary's own record descriptor.
  if (dbSameText(aStorageEngine, u"Variable")) {
    auto* record = platform::objectAs<TnxHeapRecordDescriptor>(
        dictionary->AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
    record->SetRecordEngine(u"Variable");
    record->AddHeapDescriptor()->AddBlockHeapDescriptor();
    record->AddRecordCompressionDescriptor();
  }
  // The encryption engine is set whatever its value.
  dictionary->SetEncryptionEngine(aEncryptionEngine);
  return dictionary;
}

// The table's default locale, code page and compare flags, when any is set
// (2048 is the system's default locale).
void dbSetDefaultLocale(TnxDataDictionary& aDictionary, std::int32_t aDefaultLocale, std::int32_t aDefaultCodepage,
                        bool AIgnoreSymbols, bool AIgnoreNonSpace, bool AIgnoreWidth, bool aIgnoreKanaType,
                        bool AUseStringSort) {
  // Locales 0 and 2048 both mean no specific locale. With that, code page 0 and no flags, no
  // locale descriptor is added.
  if ((aDefaultLocale == 0 || aDefaultLocale == 2048) && aDefaultCodepage == 0 && !AIgnoreSymbols &&
      !AIgnoreNonSpace && !AIgnoreWidth && !aIgnoreKanaType && !AUseStringSort)
    return;
  // Both ids are validated before the descriptor is added, so a bad id leaves the dictionary
  // untouched.
  if (aDefaultLocale != 0 && aDefaultLocale != 2048 && !nxIsValidLocale(aDefaultLocale))
    throw EnxInternalSQLException(u"Invalid locale id:%d", {platform::FormatArg(aDefaultLocale)});
  if (aDefaultCodepage != 0 && !nxIsValidCodePage(aDefaultCodepage))
    throw EnxInternalSQLException(u"Invalid code page id:%d", {platform::FormatArg(aDefaultCodepage)});
  TnxLocaleDescriptor* locale = aDictionary.AddLocaleDescriptor();
  // For example, locale 2048 with code page 0 and IgnoreWidth set adds a descriptor without
  // calling SetLocale, keeping code page 0 and setting only the width flag.
  if (aDefaultLocale != 0 && aDefaultLocale != 2048) locale->SetLocale(static_cast<std::uint32_t>(aDefaultLocale));
  locale->SetOverrideStorageCodepage(static_cast<std::uint16_t>(aDefaultCodepage));
  locale->SetIgnoreKanaType(aIgnoreKanaType);
  locale->SetIgnoreNonSpace(AIgnoreNonSpace);
  locale->SetIgnoreSymbols(AIgnoreSymbols);
  locale->SetIgnoreWidth(AIgnoreWidth);
  locale->SetUseStringSort(AUseStringSort);
}

// One field per definition, with its locale, default value and
// auto-increment start and step; then the fields' storage.
void dbAddTableFields(TnxDataDictionary& aDictionary, const TnxSqlFieldDefList& aFieldDef) {
  TnxFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  for (std::int32_t i = 0; i < aFieldDef.Count(); ++i) {
    const TnxSqlFieldDefProxyRec* def = aFieldDef.GetField(i);
    TnxFieldDescriptor* field =
        fields->AddField(def->fdName, def->fdDescription, def->fdType, def->fdUnits, def->fdDecimals, def->fdRequired);
    if (def->fdLocaleDesc) field->AddLocaleDescriptor()->Assign(def->fdLocaleDesc.get());
    field->fdNoClientAccess = def->fdInternalField;
    // Only a literal default with a non-null, non-empty value becomes a constant; every other
    // default type is added as a computed default.
    switch (def->fdDefaultType) {
      case dtLiteral:
        if (!def->fdDefaultValue.isNullOrEmpty()) {
          // Raised from inside the catch handlers below, it replaces the conversion error with the
          // DEFAULT mismatch message naming the field.
          auto mismatch = [def] {
            throw EnxInternalSQLException(u"Type mismatch in DEFAULT expression for field \"%s\"",
                                          {platform::FormatArg(def->fdName)});
          };
          if (!dbDefaultSuits(def->fdType, def->fdDefaultValue)) mismatch();
          // A value of the right kind that the field cannot hold is the same mismatch.
          try {
            platform::objectAs<TnxConstDefaultValueDescriptor>(field->AddDefaultValue())
                ->SetAsVariant(def->fdDefaultValue);
          } catch (const platform::RangeError&) {
            mismatch();
          } catch (const platform::ConvertError&) {
            mismatch();
          } catch (const platform::VariantTypeError&) {
            mismatch();
          } catch (const platform::ArithmeticError&) {
            mismatch();  // a double beyond FLOAT
          }
        }
        break;
      default:
        nxsqlAddComputedDefault(field, def->fdDefaultType);
    }
    // The descriptor is added only when start or step differs from 1. For example, start 100 and
    // step 1 adds one, while start 1 and step 1 adds none.
    if (def->fdType == nxtAutoInc && (def->fdIncStart != 1 || def->fdIncStep != 1)) {
      nxsqlAddAutoIncDescriptor(&aDictionary, def->fdIncStart, def->fdIncStep);
    }
  }
  // Storage is added after every field, and before the indexes that dbAddTableIndexes adds.
  nxsqlAddFieldStorage(&aDictionary);
}

// The key indexes, each a run: kind, primary flag, constraint-name
// position, (field, descending)..., -1. A primary or unique key without a
// name of its own is named like its index.
void dbAddTableIndexes(TnxDataDictionary& aDictionary, std::span<const std::int32_t> aIndexes,
                       std::span<const nxString> ConstraintNames) {
  TnxFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  TnxMainIndicesDescriptor* indices = nullptr;
  // An out-of-range position, such as -1, gives an empty name.
  auto constraintAt = [&](std::int32_t aPos) {
    return aPos >= 0 && std::size_t(aPos) < ConstraintNames.size() ? ConstraintNames[std::size_t(aPos)] : nxString();
  };
  std::int32_t primaryCount = 0, plainCount = 0, uniqueCount = 0;
  std::size_t pos = 0;
  // Each read checks the length, so a run cut short raises instead of reading past the span.
  auto next = [&]() -> std::int32_t {
    if (pos >= aIndexes.size()) throw EnxInternalSQLException(nxErrInvalidParam);
    return aIndexes[pos++];
  };
  // For example, [1,0,-1,3,0,-1] is kind 1 (duplicates allowed), not primary, no constraint name,
  // and field 3 ascending. It becomes "$SQL$INDEX#0" with no constraint name.
  while (pos < aIndexes.size()) {
    const std::int32_t kind = next();
    const bool primary = next() != 0;
    const std::int32_t namePos = next();
    std::vector<std::pair<std::int32_t, bool>> keyFields;
    // Each key field is followed by its descending flag; -1 ends the run.
    for (std::int32_t field = next(); field != -1; field = next()) keyFields.emplace_back(field, next() != 0);
    if (kind < 0 || kind > 2) throw EnxInternalSQLException(nxErrInvalidParam);
    // Kind 0 allows no duplicates, kind 1 allows all and kind 2 allows only nulls; any other kind
    // raises once its run has been read.
    const TnxIndexDups dups = kind == 0 ? idNone : kind == 1 ? idAll : idNull;
    nxString name;
    // The primary flag wins over the kind, and each naming family has its own counter.
    if (primary)
      name = u"$SQL$PRIMARYKEY$INDEX#" + nxIntToStr(primaryCount++);
    else if (dups == idAll)
      name = u"$SQL$INDEX#" + nxIntToStr(plainCount++);
    else
      name = u"$SQL$UNIQUE$INDEX#" + nxIntToStr(uniqueCount++);
    // The indices descriptor is made only when the first index arrives, so a table without keys
    // has none.
    if (!indices) indices = aDictionary.EnsureIndicesDescriptor();
    TnxIndexDescriptor* index = dbAddKeyIndex(indices, fields, name, dups, keyFields);
    nxString constraint = constraintAt(namePos);
    // For example, an unnamed unique key gets the constraint name "$SQL$UNIQUE$INDEX#0"; plain
    // indexes get a constraint name only when one is given.
    if (constraint.empty() && (primary || dups != idAll)) constraint = name;
    if (!constraint.empty()) index->SetConstraintName(constraint);
    // The primary index becomes the default index, which IndexNameFromColumnList reads for
    // implicit references.
    if (primary) indices->SetDefaultIndex(index->Number());
  }
}

// The new table's reference towards each master (a detail row needs its
// master row) and the detail index over its columns; answers the detail
// indexes with their constraints.
std::vector<std::pair<nxString, TnxSqlForeignKeyConstraint*>> dbAddDetailReferences(
    TnxDataDictionary& aDictionary, const nxString& aTableName,
    std::span<TnxSqlForeignKeyConstraint* const> ForeignKeyConstraints) {
  TnxFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  std::vector<std::pair<nxString, TnxSqlForeignKeyConstraint*>> detailIndexes;
  for (std::size_t i = 0; i < ForeignKeyConstraints.size(); ++i) {
    TnxSqlForeignKeyConstraint* fk = ForeignKeyConstraints[i];
    TnxReferenceDescriptor* reference = nullptr;
    TnxRefIntegrityDescriptor* refInt = nxEnsureRefIntegrityDescriptor(&aDictionary);
    // The target is a clone of the new table itself for a self reference, a relative target for a
    // nested pair, and otherwise the named master table.
    if (dbSameText(fk->TableName, aTableName)) {
      reference = refInt->AddReference(nullptr, &TnxCloneTargetCursorDescriptor::staticClassInfo());
    } else if (nxIsNestedTablePair(aTableName, fk->TableName)) {
      reference = refInt->AddReference(nullptr, &TnxRelativeTargetCursorDescriptor::staticClassInfo());
      static_cast<TnxRelativeTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(fk->TableName);
    } else {
      reference = refInt->AddReference(nullptr, &TnxTableTargetCursorDescriptor::staticClassInfo());
      static_cast<TnxTableTargetCursorDescriptor*>(reference->TargetCursor())->SetTableName(fk->TableName);
    }
    reference->SetTargetIndex(fk->IndexName);
    // One source per foreign-key column, in constraint order and marked skip-on-null; the action
    // added below has the same flag.
    for (std::int32_t c = 0; c < fk->ColumnCount(); ++c) {
      auto* source = static_cast<TnxFieldSourceDescriptor*>(reference->AddSource());
      source->SetFieldNumber(fk->GetColumn(c));
      source->SetSkipOnNull(true);
    }
    reference->AddAction(&TnxTargetRequiredActionDescriptor::staticClassInfo())->SetSkipOnNull(true);

    TnxMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
    std::vector<std::pair<std::int32_t, bool>> keyFields;
    // Each foreign key also gets an ascending detail index over its columns, with duplicates
    // allowed.
    for (std::int32_t c = 0; c < fk->ColumnCount(); ++c) keyFields.emplace_back(fk->GetColumn(c), false);
    // For example, the second foreign key (i = 1) towards "Orders" names its index
    // "$SQL$FOREIGNKEY$DETAIL$INDEX#1$Orders".
    const nxString name = u"$SQL$FOREIGNKEY$DETAIL$INDEX#" + nxIntToStr(std::int32_t(i)) + u"$" + fk->TableName;
    TnxIndexDescriptor* index = dbAddKeyIndex(indices, fields, name, idAll, keyFields);
    index->SetConstraintName(fk->Name.empty() ? name : fk->Name);
    // The pairs keep the constraints' order; sdpAddMasterSides uses them to add each master side.
    detailIndexes.emplace_back(name, fk);
  }
  return detailIndexes;
}

// The CHECK validations; an unnamed one is "$SQL$DEFAULTCHECK" and its
// position.
void dbAddTableChecks(TnxDataDictionary& aDictionary,
                      std::span<const std::pair<nxString, nxString>> CheckConstraints) {
  TnxFieldsDescriptor* fields = aDictionary.FieldsDescriptor();
  for (std::size_t i = 0; i < CheckConstraints.size(); ++i) {
    const auto& [checkName, expression] = CheckConstraints[i];
    // The position counts named checks too, so an unnamed third check is "$SQL$DEFAULTCHECK2".
    const nxString name = checkName.empty() ? u"$SQL$DEFAULTCHECK" + nxIntToStr(std::int32_t(i)) : checkName;
    auto* check = static_cast<TnxSqlCheckValidationDescriptor*>(
        fields->EnsureValidations()->AddValidation(name, &TnxSqlCheckValidationDescriptor::staticClassInfo()));
    check->SetConstraint(expression);
    check->SetErrorMessage(u"CHECK CONSTRAINT \"" + expression + u"\" failed");
  }
}

}  // namespace

void TnxSqlDatabaseProxy::CreateTable(
    TnxSqlNode* /*aOwner: the masters are opened for this call only*/, const nxString& aTableName, const TnxSqlFieldDefList& aFieldDef,
    std::span<const std::int32_t> aIndexes, TnxBlockSize aBlockSize, TnxGrowSize aInitialSize, TnxGrowSize aGrowSize,
    const nxString& aDescription, const nxString& aStorageEngine, const nxString& aEncryptionEngine,
    const nxString& /*aEncryptionKey: the table password is aTableKey*/,
    std::span<TnxSqlForeignKeyConstraint* const> ForeignKeyConstraints, std::int32_t aDefaultLocale,
    std::int32_t aDefaultCodepage, const nxString& aTableKey,
    std::span<const std::pair<nxString, nxString>> CheckConstraints, std::span<const nxString> ConstraintNames,
    TnxTableScope aTableScope, bool AIgnoreSymbols, bool AIgnoreNonSpace, bool AIgnoreWidth, bool aIgnoreKanaType,
    bool AUseStringSort) {
  // An unnamed-scope table counts as temporary even when its name is not a local temporary name;
  // it is still stored under aTableName.
  if (aTableName.empty()) throw EnxInternalSQLException(nxErrInvalidTableName);
  const bool temporary = nxIsLocalTempTableName(aTableName) || aTableScope == tsTempUnnamed;
  if (temporary) {
    // Refused before anything is built.
    if (nxIsMetaTableName(aTableName))
      throw EnxSqlProxyException(u"\"%s\" is a reserved table name", {platform::FormatArg(aTableName)});
    if (TempTableCursor(aTableName))
      throw EnxSqlProxyException(u"Temporary table \"%s\" already exists", {platform::FormatArg(aTableName)});
  }
  // Order matters: the fields must exist before the indexes, references and checks that name them
  // by number.
  TnxOwned<TnxDataDictionary> dictionary = dbNewTableDictionary(aBlockSize, aInitialSize, aGrowSize, aDescription,
                                                                aStorageEngine, aEncryptionEngine);
  dbSetDefaultLocale(*dictionary, aDefaultLocale, aDefaultCodepage, AIgnoreSymbols, AIgnoreNonSpace, AIgnoreWidth,
                     aIgnoreKanaType, AUseStringSort);
  dbAddTableFields(*dictionary, aFieldDef);
  dbAddTableIndexes(*dictionary, aIndexes, ConstraintNames);
  const std::vector<std::pair<nxString, TnxSqlForeignKeyConstraint*>> detailIndexes =
      dbAddDetailReferences(*dictionary, aTableName, ForeignKeyConstraints);
  dbAddTableChecks(*dictionary, CheckConstraints);

  // The database is checked only after the dictionary is built, so a dead database still raises
  // before anything is created.
  TnxSqlAbstractDatabase* database = ServerDatabase();
  if (!database) dbRaise(nxErrInvalidParam);
  if (temporary) {
    // The dictionary is lent to the server call rather than moved, because sdpAddMasterSides still
    // reads its fields afterwards.
    TnxSqlAbstractCursor* cursor =
        database->sadCreateResultSet(dictionary.get(), static_cast<std::uint32_t>(nxRemainingTimeout()));
    try {
      sdpTempTables.addObject(aTableName, cursor);
    } catch (...) {
      // A cursor that cannot be stored is freed before rethrowing.
      dbFreeServerObject(cursor);
      throw;
    }
  } else {
    // The error text joins the engine's message for the code with the table name.
    const TnxResult result = database->TableBuild(false, aTableName, aTableKey, dictionary.get(), aTableScope, true);
    if (result != 0)
      throw EnxSqlDatabaseProxyException(result, u"%s (Tablename: %s)",
                                         {platform::FormatArg(dbMessageOf(result)), platform::FormatArg(aTableName)});
  }

  // The master side of each foreign key, once the detail table exists; a
  // refusal takes back the masters already changed and the new table.
  sdpAddMasterSides(aTableName, dictionary->FieldsDescriptor(), detailIndexes);
}

void TnxSqlDatabaseProxy::sdpAddMasterSides(
    const nxString& aTableName, TnxFieldsDescriptor* fields,
    const std::vector<std::pair<nxString, TnxSqlForeignKeyConstraint*>>& detailIndexes) {
  // Only masters in other tables are recorded. A self reference needs no undo because
  // DeleteTableEx removes the new table with its constraint.
  std::vector<std::pair<nxString, nxString>> done;  // master, detail index
  try {
    for (const auto& [detailIndex, fk] : detailIndexes) {
      std::vector<nxString> columns = fk->ForeignColumns();
      // With the constraint's own master column list the flag is true; otherwise the detail column
      // names are passed with the flag false.
      const bool listHasMasterFields = !columns.empty();
      if (!listHasMasterFields)
        for (std::int32_t c = 0; c < fk->ColumnCount(); ++c)
          columns.push_back(fields->Fields(fk->GetColumn(c))->Name());
      if (dbSameText(fk->TableName, aTableName)) {
        // A self reference: the new table is its own master.
        TnxSqlTableProxy* self = TableByName(nxString(), aTableName, nxString(), somWriteExclusive, false, nxString());
        if (!self) dbRaiseCouldNotOpen(aTableName);
        TnxOwned<TnxSqlTableProxy> owned(self);
        self->AddMasterConstraint(aTableName, detailIndex, columns, listHasMasterFields, fk->UpdateAction,
                                  fk->DeleteAction);
      } else {
        AddMasterReference(fk->TableName, aTableName, detailIndex, columns, listHasMasterFields, fk->UpdateAction,
                           fk->DeleteAction);
        done.emplace_back(fk->TableName, detailIndex);
      }
    }
  } catch (...) {
    // Undo runs newest first. A failing undo is skipped so that the original failure is rethrown.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      try {
        // Opened without Fail, so a master that cannot be opened gives null and is skipped.
        TnxSqlTableProxy* master = TableByName(nxString(), it->first, nxString(), somWriteExclusive, false, nxString());
        TnxOwned<TnxSqlTableProxy> owned(master);
        if (master) master->RemoveConstraint(aTableName, it->second, nxString());
      } catch (const EnxBaseException&) {
        // The first failure is the one to report.
      }
    }
    // The new table is deleted after the masters are restored; its result code is ignored.
    DeleteTableEx(aTableName);
    throw;
  }
}

void TnxSqlDatabaseProxy::AddMasterReference(const nxString& aMasterTableName, const nxString& aDetailTableName,
                                             const nxString& aDetailIndexName, const std::vector<nxString>& aFieldList,
                                             bool aListHasMasterFields, TnxSqlReferenceAction aUpdateAction,
                                             TnxSqlReferenceAction aDeleteAction) {
  // Opened exclusively; the proxy is closed when this method returns or throws.
  TnxSqlTableProxy* master =
      TableByName(nxString(), aMasterTableName, nxString(), somWriteExclusive, false, nxString());
  if (!master) dbRaiseCouldNotOpen(aMasterTableName);
  TnxOwned<TnxSqlTableProxy> owned(master);
  master->AddMasterConstraint(aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields, aUpdateAction,
                              aDeleteAction);
}

bool TnxSqlDatabaseProxy::AnyTableRefersTo(const nxString& aTableName, nxString& RefTableName) {
  // A null column pointer asks about a reference to the table through any column.
  return sdpAnyTableRefersTo(aTableName, nullptr, RefTableName);
}

bool TnxSqlDatabaseProxy::AnyTableRefersTo(const nxString& aTableName, const nxString& aColumnName,
                                           nxString& RefTableName) {
  return sdpAnyTableRefersTo(aTableName, &aColumnName, RefTableName);
}

bool TnxSqlDatabaseProxy::sdpAnyTableRefersTo(const nxString& aTableName, const nxString* aColumnName,
                                              nxString& RefTableName) {
  platform::TStringList names;
  // Every server table is checked, except the one asked about and names containing "$SQL$".
  if (const TnxResult result = sdpLiveDatabase()->TableGetList(names)) dbRaise(result);
  for (int i = 0; i < names.count(); ++i) {
    const nxString name = names.strings(i);
    if (name.find(u"$SQL$") != nxString::npos || dbSameText(name, aTableName)) continue;
    // Opened with Fail set, so a table that cannot be opened raises instead of being skipped.
    TnxOwned<TnxSqlTableProxy> table(TableByName(nxString(), name, nxString(), somReadOnly, true, nxString()));
    const bool refers = aColumnName ? table->RefersTo(aTableName, *aColumnName) : table->RefersTo(aTableName);
    if (refers) {
      // The first referring table wins. With none, RefTableName is left unchanged and false is
      // returned.
      RefTableName = name;
      return true;
    }
  }
  return false;
}

nxString TnxSqlDatabaseProxy::IndexNameFromColumnList(const nxString& TableName, const nxString& RefTableName,
                                                      std::vector<nxString>& ColumnList, std::int32_t aColumnCount,
                                                      TnxSqlTableProxy* aRefTable,
                                                      const TnxSqlForeignKeyConstraint& FC,
                                                      const std::vector<nxString>& SrcCols,
                                                      const nxString& Position) {
  TnxOwned<TnxSqlTableProxy> opened;
  TnxSqlTableProxy* master = aRefTable;
  // The given proxy is used only for a self reference, when it exists and TableName equals
  // RefTableName. Otherwise the master is opened exclusively and closed on return.
  if (!master || !dbSameText(TableName, RefTableName)) {
    opened.reset(TableByName(nxString(), TableName, nxString(), somWriteExclusive, false, nxString()));
    if (!opened) dbRaiseCouldNotOpen(TableName + Position);
    master = opened.get();
  }
  TnxBaseTableDescriptor* table = master->Cursor()->GetTableDescriptor();
  TnxFieldsDescriptor* fields = table->FieldsDescriptor();
  TnxMainIndicesDescriptor* indices = table->IndicesDescriptor();
  // Only composite keys without a filter can match a reference.
  auto compositeKey = [](TnxIndexDescriptor* aIndex) -> TnxCompKeyDescriptor* {
    auto* key = platform::objectAs<TnxCompKeyDescriptor>(aIndex->KeyDescriptor());
    return key && !key->Filter() ? key : nullptr;
  };
  auto referringType = [&](std::int32_t i) {
    // A referring position beyond the constraint's columns is taken as nxtBoolean, which matches
    // only a Boolean master field.
    return i < FC.ColumnCount() ? FC.GetColumnType(i) : nxtBoolean;
  };
  if (!ColumnList.empty()) {
    // Every named column must exist before any index is considered.
    for (const nxString& column : ColumnList)
      if (table->GetFieldFromName(column) < 0)
        throw EnxInternalSQLException(u"Error: Table \"%s\" does not contain a column named \"%s\"",
                                      {platform::FormatArg(TableName), platform::FormatArg(column)});
    // Only indexes allowing no duplicates, or only null duplicates, qualify; the first whose key
    // matches wins.
    for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
      TnxIndexDescriptor* index = indices->Indices(i);
      if (index->Dups() != idNone && index->Dups() != idNull) continue;
      TnxCompKeyDescriptor* key = compositeKey(index);
      if (!key || key->KeyFieldCount() != std::int32_t(ColumnList.size())) continue;
      bool matches = true;
      // Names are compared in key order, so an index on (B, A) does not match the list (A, B), and
      // each type must be compatible with the referring column.
      for (std::int32_t k = 0; matches && k < key->KeyFieldCount(); ++k) {
        TnxFieldDescriptor* field = fields->Fields(key->KeyFields(k)->FieldNumber());
        matches = dbSameText(field->Name(), ColumnList[std::size_t(k)]) &&
                  nxSqlForeignKeyTypesCompatible(field->GetFieldType(), referringType(k));
      }
      if (matches) return index->Name();
    }
    // The error lists the referring columns from SrcCols, not ColumnList.
    nxString joined;
    for (std::size_t i = 0; i < SrcCols.size(); ++i) joined += (i ? u", " : u"") + SrcCols[i];
    throw EnxInternalSQLException(
        u"Table \"%s\" does not have a unique key, which matches the constraint column list. Referring table:%s. "
        u"Column(s):%s. Constraint name:%s",
        {platform::FormatArg(TableName), platform::FormatArg(RefTableName), platform::FormatArg(joined),
         platform::FormatArg(FC.Name)});
  }
  TnxIndexDescriptor* index = nullptr;
  if (indices && indices->DefaultIndex() >= 0 && indices->DefaultIndex() < indices->IndexCount())
    index = indices->Indices(indices->DefaultIndex());
  TnxCompKeyDescriptor* key = index ? compositeKey(index) : nullptr;
  // Without a column list the default index must allow only null duplicates, be an unfiltered
  // composite key and have exactly aColumnCount fields.
  if (!index || index->Dups() != idNull || !key || key->KeyFieldCount() != aColumnCount)
    throw EnxInternalSQLException(
        u"Error: Table %s does not have a primary key, which matches the requested implicit foreign key reference. "
        u"Referring table:%s. Constraint name:%s",
        {platform::FormatArg(TableName), platform::FormatArg(RefTableName), platform::FormatArg(FC.Name)});
  for (std::int32_t k = 0; k < key->KeyFieldCount(); ++k) {
    TnxFieldDescriptor* field = fields->Fields(key->KeyFields(k)->FieldNumber());
    if (!nxSqlForeignKeyTypesCompatible(field->GetFieldType(), referringType(k)))
      throw EnxInternalSQLException(
          u"Type mismatch on foreign reference key. Column:\"%s\" (Column type: %s - referring type: %s)",
          {platform::FormatArg(field->Name()), platform::FormatArg(nxString(nxFieldTypeSqlNames[field->GetFieldType()][1])),
           platform::FormatArg(nxString(nxFieldTypeSqlNames[referringType(k)][1]))});
    // Fills ColumnList with the master key's field names in key order, for the caller.
    ColumnList.push_back(field->Name());
  }
  return index->Name();
}

void TnxSqlDatabaseProxy::RebuildIndex(const nxString& aTableName, const nxString& aIndexName) {
  // Temporary tables rebuild through their stored cursor by index number. Only a table cursor can
  // do this; any other raises nxErrNotSupported.
  if (TnxSqlAbstractCursor* stored = TempTableCursor(aTableName)) {
    TnxBaseIndicesDescriptor* indices = stored->GetTableDescriptor()->IndicesDescriptor();
    const std::int32_t index = indices ? indices->GetIndexFromName(aIndexName) : -1;
    if (index < 0) throw EnxSqlTableProxyException(nxErrNoSuchIndex);
    if (!stored->sacIsTableCursor()) throw EnxSqlTableProxyException(nxErrNotSupported);
    if (const TnxResult result = stored->sacRebuildIndex(index)) throw EnxSqlTableProxyException(result);
    return;
  }
  TnxAbstractTaskInfo* task = nullptr;
  TnxSqlAbstractDatabase* database = ServerDatabase();
  if (!database) throw EnxSqlTableProxyException(nxErrInvalidParam);
  // Server tables rebuild through a task that runs here, on this thread. The task is freed on
  // every path, including failure.
  if (const TnxResult result = database->sdTableRebuildIndex(aTableName, nxString(), aIndexName, -1, task)) {
    dbFreeServerObject(task);
    throw EnxSqlTableProxyException(result);
  }
  auto* sqlTask = platform::objectAs<TnxSqlAbstractTaskInfo>(task);
  if (!sqlTask) {
    dbFreeServerObject(task);
    throw EnxSqlTableProxyException(nxErrNotSupported);
  }
  bool completed = false;
  const TnxResult result = sqlTask->ExecuteHere(completed);
  dbFreeServerObject(task);
  if (result != 0) throw EnxSqlTableProxyException(result);
}

platform::Variant TnxSqlDatabaseProxy::LastAutoincValue() {
  // A nonzero sdpLastAutoInc wins over the server's value. A value of 0 from either source gives a
  // null variant, so 0 is never reported as a number.
  if (sdpLastAutoInc != 0) return platform::Variant(static_cast<long long>(sdpLastAutoInc));
  TnxSqlAbstractDatabase* database = ServerDatabase();
  const std::uint32_t value = database ? database->LastAutoInc() : 0;
  return value == 0 ? platform::Variant::null() : platform::Variant(static_cast<long long>(value));
}

// ---- Passwords and dictionaries -------------------------------------------------------

void TnxSqlDatabaseProxy::AddPasswords(const std::vector<nxString>& List) {
  // With no session reachable, all three password methods do nothing.
  if (TnxAbstractSession* session = sdpSession())
    for (const nxString& password : List) session->PasswordAdd(password);
}

void TnxSqlDatabaseProxy::RemovePasswords(const std::vector<nxString>& List) {
  if (TnxAbstractSession* session = sdpSession())
    for (const nxString& password : List) session->PasswordRemove(password);
}

void TnxSqlDatabaseProxy::RemoveAllPasswords() {
  if (TnxAbstractSession* session = sdpSession()) session->PasswordRemoveAll();
}

void TnxSqlDatabaseProxy::AddRefDictCache() {
  // Reference counted: the first reference creates a cache bound to the current server database.
  if (FDictCacheUseCount++ == 0) FDictionaryCache = platform::create<TnxSqlDictionaryCache>(ServerDatabase());
}

void TnxSqlDatabaseProxy::ReleaseDictCache() {
  // For example, two adds and one release keep the cache; the second release frees it, and a third
  // release is ignored.
  if (FDictCacheUseCount <= 0) return;
  if (--FDictCacheUseCount == 0 && FDictionaryCache) nxFreeAndNil(FDictionaryCache);
}

TnxDataDictionary* TnxSqlDatabaseProxy::GetDictionary(const nxString& aTableName) {
  // Null unless a caller holds a cache reference through AddRefDictCache.
  return FDictionaryCache ? FDictionaryCache->GetDictionary(aTableName) : nullptr;
}

// ---- Acquire and release ---------------------------------------------------------------

TnxSqlDatabaseProxy* nxAcquireDatabaseProxy(TnxSqlAbstractDatabase* aDatabase, std::int32_t aLCID,
                                            TnxSqlPSMDictionaryMode aMode, TnxSqlSharedHooks aHooks) {
  // Each call makes a new primary proxy: no primary, and the database's alias or an empty one. The
  // constructor takes no hooks without a primary, so they are set right after construction.
  auto* proxy = platform::create<TnxSqlDatabaseProxy>(aDatabase ? aDatabase->Alias() : nxString(), nullptr,
                                                      aDatabase, aLCID, aMode);
  proxy->SetSharedHooks(std::move(aHooks));
  return proxy;
}

TnxSqlDatabaseProxy* nxAcquireDatabaseProxyForCursor(TnxSqlAbstractCursor* aCursor, std::int32_t aLCID,
                                                     TnxSqlPSMDictionaryMode aMode, TnxSqlSharedHooks aHooks) {
  // A null cursor, or a cursor whose database is not an SQL database, gives a proxy whose
  // ServerDatabase returns null.
  return nxAcquireDatabaseProxy(aCursor ? platform::objectAs<TnxSqlAbstractDatabase>(aCursor->Database()) : nullptr,
                                aLCID, aMode, std::move(aHooks));
}

void nxReleaseDatabaseProxy(TnxSqlDatabaseProxy*& aProxy) {
  // Frees the proxy and nils the caller's pointer; a null pointer is left alone.
  if (aProxy) nxFreeAndNil(aProxy);
}
