/*
 * Implements the database and transaction-context components that a session owns. Starting a
 * database opens an engine database through the session's engine session, by alias name or else by
 * alias path, with the linked transaction context; stopping frees it. A TnxDatabase also attaches
 * a cache database, keeps lists of its dependent cursors, applies timeouts to them and unprepares
 * statement datasets before the engine database goes. Table operations, transactions and path
 * queries forward to the engine database: the Ex forms return the result code, and the plain forms
 * raise it. A TnxTransContext creates and frees an engine transaction context and runs
 * transactions on it.
 */
#include "nxdbInt.h"
#include "nxllBde.h"
#include "nxllUtils.h"

PL_CLASS_INFO_IMPL(TnxBaseDatabase, TnxSessionOwnedDataAccessStateComponent, "TnxBaseDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxDatabase, TnxBaseDatabase, "TnxDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxCacheDatabase, TnxDatabase, "TnxCacheDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxTransContext, TnxSessionOwnedDataAccessStateComponent, "TnxTransContext", nullptr)

namespace {

// Result codes that the methods below compare with engine results or return before any engine
// call; DeleteTable swallows kErrTableNotFound, and both InTransaction methods read
// kErrNoTransaction as "not in a transaction".
constexpr TnxResult kErrTableNotFound = 10024;
constexpr TnxResult kErrInvalidTableName = 10039;
constexpr TnxResult kErrNoTransaction = 10257;
constexpr TnxResult kErrOtherSession = 10760;
constexpr TnxResult kErrSameDatabase = 15508;
constexpr TnxResult kErrNotSupported = 12289;

// Drops every leading and trailing character with a code at or below the space, so control
// characters go too; u"  data\t" gives u"data", and an all-blank value gives an empty string
// because b reaches e.
nxString trimmedAlias(const nxString& aValue) {
  std::size_t b = 0, e = aValue.size();
  while (b < e && aValue[b] <= u' ') ++b;
  while (e > b && aValue[e - 1] <= u' ') --e;
  return aValue.substr(b, e - b);
}

// The table name without a file extension ("qbnk.nx1" -> "qbnk"); nested
// parts and the "." and ".." names stay as they are.
nxString withoutExtension(const nxString& aTableName) {
  const std::size_t dot = aTableName.rfind(u'.');
  // A name without a dot, with a leading dot (".x") or with a trailing dot ("a.") keeps its text.
  if (dot == nxString::npos || dot == 0 || dot + 1 == aTableName.size()) return aTableName;
  const std::size_t sep = aTableName.find_last_of(u":/");
  // A ':' or '/' after the last dot means the dot belongs to an earlier part: "a.b/c" stays
  // "a.b/c".
  if (sep != nxString::npos && sep > dot) return aTableName;
  // A dot right after another dot or after a drive colon is kept: "a..b" and "c:.x" come back
  // unchanged.
  if (aTableName[dot - 1] == u'.' || aTableName[dot - 1] == u':') return aTableName;
  return aTableName.substr(0, dot);
}

// Clears a list inside its own update bracket (the list has none here).
void clearList(platform::TStringList& aList) { aList.clear(); }

}  // namespace

// Gathers the abstract cursors in the order of aTables, so that index i of the result belongs to
// table i.
std::vector<TnxAbstractCursor*> nxdb_int::cursorsOfTables(const TnxComponent& aOwner,
                                                         std::span<TnxTable* const> aTables) {
  std::vector<TnxAbstractCursor*> cursors;
  cursors.reserve(aTables.size());
  for (std::size_t i = 0; i < aTables.size(); ++i) {
    TnxTable* table = aTables[i];
    // A null table, an inactive table or one without an engine cursor makes aOwner raise an error
    // naming its zero-based index and its table name (empty for a null entry).
    if (!table || !table->Active() || !table->AbstractCursor())
      aOwner.RaiseError(nxString(u"Table %d (%s) must be active"),
                        {static_cast<std::int32_t>(i), table ? table->TableName() : nxString()});
    cursors.push_back(table->AbstractCursor());
  }
  return cursors;
}

// =================================================================== base

void TnxBaseDatabase::beforeDestruction() {
  // Down before the links go: the engine database is freed by the stop.
  nxdb_int::ignoringErrors([this] { Close(); });
  TnxSessionOwnedDataAccessStateComponent::beforeDestruction();
}

// Shared setter for AliasName and AliasPath: aField is the one being set, and aOther is its
// counterpart.
void TnxBaseDatabase::bdbSetAlias(nxString& aField, nxString& aOther, const nxString& aValue) {
  // A value that differs only in ASCII letter case just takes the new spelling, skipping the
  // implicit and inactive checks, so recasing works even on an open or implicit database.
  if (platform::sameTextAscii(aValue, aField)) {
    aField = aValue;
    return;
  }
  if (bdbImplicit) RaiseError(nxString(u"AliasName can't be changed for an implicit database"));
  CheckInactive();
  aField = aValue;
  // Name and path exclude each other: setting one to a non-empty value clears the other, while
  // setting one to empty leaves the other as it is.
  if (!aValue.empty()) aOther.clear();
}

void TnxBaseDatabase::SetAliasPath(const nxString& aValue) {
  nxString path = trimmedAlias(aValue);
  // One delimiter goes; the root stays the root (an empty path would open a
  // memory folder).
  if (path.size() > 1 && path.back() == u'/') path.pop_back();
  bdbSetAlias(bdbAliasPath, bdbAliasName, path);
}

void TnxBaseDatabase::SetAliasName(const nxString& aValue) {
  bdbSetAlias(bdbAliasName, bdbAliasPath, trimmedAlias(aValue));
}

// An unchanged value returns before CheckInactive, so setting the current value is allowed while
// active; SetReadOnly below follows the same rule.
void TnxBaseDatabase::SetExclusive(bool aValue) {
  if (aValue == bdbExclusive) return;
  CheckInactive();
  bdbExclusive = aValue;
}

void TnxBaseDatabase::SetReadOnly(bool aValue) {
  if (aValue == bdbReadOnly) return;
  CheckInactive();
  bdbReadOnly = aValue;
}

// Moves the dependent link from the old context to the new one, and then lets the session follow
// the new context's session.
void TnxBaseDatabase::SetTransContext(TnxTransContext* aValue) {
  if (aValue == bdbTransContext) return;
  CheckInactive();
  UnlinkDependent(bdbTransContext);
  bdbTransContext = aValue;
  LinkDependent(bdbTransContext);
  // SetSession would only call back here if the context's session differed from soSession; after
  // it takes that session they match, so the two setters don't recurse.
  if (bdbTransContext && bdbTransContext->Session()) SetSession(bdbTransContext->Session());
}

// An implicit database keeps its session. Otherwise, after the session changes, a missing
// transaction context or one from another session is replaced by the new session's
// DefaultTransContext.
void TnxBaseDatabase::SetSession(TnxBaseSession* aValue) {
  if (bdbImplicit) return;
  TnxSessionOwnedDataAccessStateComponent::SetSession(aValue);
  if (soSession && (!bdbTransContext || bdbTransContext->Session() != soSession))
    SetTransContext(soSession->DefaultTransContext());
}

void TnxBaseDatabase::soBindDefaultSession() {
  TnxSessionOwnedDataAccessStateComponent::soBindDefaultSession();
  // Binding the default session fills in only a missing transaction context and keeps one that was
  // set explicitly.
  if (soSession && !bdbTransContext) SetTransContext(soSession->DefaultTransContext());
}

bool TnxBaseDatabase::DependsOn(TnxStateComponent* aComponent) const {
  return (aComponent && aComponent == bdbTransContext) ||
         TnxSessionOwnedDataAccessStateComponent::DependsOn(aComponent);
}

void TnxBaseDatabase::ProcessNotification(TnxComponent* aSender, TnxNotifyOp aOp, void* aParam) {
  TnxSessionOwnedDataAccessStateComponent::ProcessNotification(aSender, aOp, aParam);
  // The database is set inactive while the link is still in place, and only then is the pointer
  // dropped, so it never stays open on a context that is being destroyed.
  if (aOp == nxnDestroying && aSender && aSender == bdbTransContext) {
    SetActive(false);
    bdbTransContext = nullptr;
  }
}

void TnxBaseDatabase::bdbCheckAlias() const {
  if (bdbAliasName.empty() && bdbAliasPath.empty())
    RaiseError(nxString(u"AliasName or AliasPath must be specified"));
}

// The session and the alias are checked at initialisation, before scStarting dereferences
// soSession.
void TnxBaseDatabase::scInitializing() {
  TnxSessionOwnedDataAccessStateComponent::scInitializing();
  soCheckSession();
  bdbCheckAlias();
}

void TnxBaseDatabase::scStarting() {
  TnxSessionOwnedDataAccessStateComponent::scStarting();
  TnxAbstractTransContext* tc = bdbTransContext ? bdbTransContext->AbstractTransContext() : nullptr;
  // A non-empty AliasName wins; the engine receives the kind as the text "Name" or "Path" together
  // with the matching alias. tc stays nil when no transaction context is linked.
  const bool byName = !bdbAliasName.empty();
  TnxAbstractSession* session = soSession->AbstractSession();
  // The session's CheckStarted is called when the session has no engine session yet.
  if (!session) soSession->CheckStarted();
  const TnxOpenMode openMode = bdbReadOnly ? omReadOnly : omReadWrite;
  const TnxShareMode shareMode = bdbExclusive ? smExclusive : smShared;
  const auto timeout = static_cast<TnxWord32>(soEffectiveTimeout());
  const nxString type = byName ? u"Name" : u"Path";
  const nxString& alias = byName ? bdbAliasName : bdbAliasPath;
  // bdbOpensCache chooses between the engine's cache open and its plain open; both take the same
  // arguments.
  const TnxResult result =
      bdbOpensCache() ? session->DatabaseCacheOpen(bdbAbstractDatabase, type, alias, tc, openMode, shareMode, timeout)
                      : session->DatabaseOpen(bdbAbstractDatabase, type, alias, tc, openMode, shareMode, timeout);
  // On failure the out pointer is cleared before CheckError raises, so scStopping finds nothing to
  // free.
  if (result != 0) bdbAbstractDatabase = nullptr;
  CheckError(result);
}

void TnxBaseDatabase::scStopping() {
  // Errors of the base stop are ignored so that the engine database below is still freed.
  nxdb_int::ignoringErrors([this] { TnxSessionOwnedDataAccessStateComponent::scStopping(); });
  // Dropping the extension interface and resetting its asked flag makes the first
  // dbAbstractDatabase31000 call after the next start query the engine again.
  bdbAbstractDatabase31000 = nullptr;
  bdbAbstractDatabase31000Asked = false;
  nxdb_int::ignoringErrors(
      [this] { TnxAbstractServerObject::Free(std::exchange(bdbAbstractDatabase, nullptr)); });
}

// Answers without raising where it can: the open engine database's path first, then AliasPath,
// then the session's path for AliasName; with neither an engine path nor an alias path and no
// session, CheckStarted decides.
nxString TnxBaseDatabase::Path() {
  if (bdbAbstractDatabase) {
    nxString path;
    if (bdbAbstractDatabase->GetPath(path) == 0) return path;
  }
  if (!bdbAliasPath.empty()) return bdbAliasPath;
  if (!soSession) {
    CheckStarted();
    return {};
  }
  nxString path;
  // The lookup's result code is not checked, so the path returns as GetAliasPath left it.
  soSession->GetAliasPath(bdbAliasName, path);
  return path;
}

// Unlike Path, raises when the database is not started or when the engine can't give the path.
nxString TnxBaseDatabase::GetPath() {
  CheckStarted();
  nxString path;
  CheckError(bdbAbstractDatabase->GetPath(path));
  return path;
}

TnxResult TnxBaseDatabase::GetFreeDiskSpaceEx(std::int64_t& aFreeSpace) {
  CheckStarted();
  return bdbAbstractDatabase->GetFreespace(aFreeSpace);
}

std::int64_t TnxBaseDatabase::GetFreeDiskSpace() {
  std::int64_t value = 0;
  CheckError(GetFreeDiskSpaceEx(value));
  return value;
}

// Active means true. Without a session the answer is false; by name, the session's alias list
// decides; by path, a trial Open and Close decides, so an inactive database with a path is briefly
// opened.
bool TnxBaseDatabase::Exists() {
  if (Active()) return true;
  if (!soSession) return false;
  if (!bdbAliasName.empty()) return soSession->IsAlias(bdbAliasName);
  if (bdbAliasPath.empty()) return false;
  try {
    Open();
    Close();
    return true;
  } catch (const std::exception&) {
    nxdb_int::ignoringErrors([this] { Close(); });
    return false;
  }
}

// =============================================================== TnxDatabase

void TnxDatabase::Loaded() {
  TnxBaseDatabase::Loaded();
  // A Default value streamed in while loading is held in dbLoadedDefault and applied only now,
  // once the component is fully loaded.
  if (dbLoadedDefault) SetDefault(true);
}

// The default database lives in the session's bsDefaultDatabase, so a session has at most one, and
// setting another replaces it.
bool TnxDatabase::Default() const { return soSession && soSession->bsDefaultDatabase == this; }

void TnxDatabase::SetDefault(bool aValue) {
  if (ComponentState() & csLoading) {
    dbLoadedDefault = aValue;
    return;
  }
  // Setting false on a database that isn't the default returns here and so never clears another
  // database's default; without a session nothing changes.
  if (aValue == Default() || !soSession) return;
  soSession->bsDefaultDatabase = aValue ? this : nullptr;
}

void TnxDatabase::SetCacheDatabase(TnxCacheDatabase* aValue) {
  if (aValue == dbCacheDatabase) return;
  CheckInactive();
  UnlinkDependent(dbCacheDatabase);
  dbCacheDatabase = aValue;
  LinkDependent(dbCacheDatabase);
}

TnxDataset* TnxDatabase::DataSets(std::int32_t aIndex) const {
  // at() throws std::out_of_range for an index outside the list; a negative index becomes a huge
  // size_t and fails the same way. Tables and Queries below do likewise.
  return dbDataSets.at(static_cast<std::size_t>(aIndex))->DataSet();
}
TnxDataset* TnxDatabase::Tables(std::int32_t aIndex) const {
  return dbTables.at(static_cast<std::size_t>(aIndex))->DataSet();
}
TnxDataset* TnxDatabase::Queries(std::int32_t aIndex) const {
  return dbQueries.at(static_cast<std::size_t>(aIndex))->DataSet();
}

bool TnxDatabase::DependsOn(TnxStateComponent* aComponent) const {
  // A linked cache database counts as a dependency beside those the base knows.
  return (aComponent && aComponent == dbCacheDatabase) || TnxBaseDatabase::DependsOn(aComponent);
}

void TnxDatabase::ProcessNotification(TnxComponent* aSender, TnxNotifyOp aOp, void* aParam) {
  TnxBaseDatabase::ProcessNotification(aSender, aOp, aParam);
  // As with the transaction context: set inactive first, then the link to the destroyed cache
  // database is dropped.
  if (aOp == nxnDestroying && aSender && aSender == dbCacheDatabase) {
    SetActive(false);
    dbCacheDatabase = nullptr;
  }
}

// Only cursors are tracked: each goes into dbDataSets once, and additionally into dbTables or
// dbQueries when its dataset passes the classNamed test for "TnxTable" or "TnxStatementDataSet".
void TnxDatabase::AddDependent(TnxComponent* aComponent) {
  TnxBaseDatabase::AddDependent(aComponent);
  auto* cursor = platform::objectAs<TnxCursor>(aComponent);
  if (!cursor) return;
  nxdb_int::addOnce(dbDataSets, cursor);
  if (TnxDataset* ds = cursor->DataSet()) {
    if (nxdb_int::classNamed(*ds, "TnxTable"))
      nxdb_int::addOnce(dbTables, cursor);
    else if (nxdb_int::classNamed(*ds, "TnxStatementDataSet"))
      nxdb_int::addOnce(dbQueries, cursor);
  }
}

void TnxDatabase::RemoveDependent(TnxComponent* aComponent) {
  TnxBaseDatabase::RemoveDependent(aComponent);
  auto* cursor = platform::objectAs<TnxCursor>(aComponent);
  if (!cursor) return;
  // Removes the cursor from all three lists, whichever of them it was in.
  nxdb_int::removeItem(dbDataSets, cursor);
  nxdb_int::removeItem(dbTables, cursor);
  nxdb_int::removeItem(dbQueries, cursor);
}

void TnxDatabase::scStarting() {
  TnxBaseDatabase::scStarting();
  // The cache database is attached only when it already has an engine database, so a cache
  // database that has not started is skipped without an error.
  if (dbCacheDatabase && dbCacheDatabase->AbstractDatabase())
    bdbAbstractDatabase->SetCacheDatabase(dbCacheDatabase->AbstractDatabase());
}

void TnxDatabase::scStopping() {
  // Prepared statements live in the engine database that goes now.
  for (TnxCursor* cursor : std::vector<TnxCursor*>(dbQueries))
    if (auto* query = platform::objectAs<TnxStatementDataSet>(cursor->DataSet()))
      nxdb_int::ignoringErrors([query] { query->Unprepare(); });
  TnxBaseDatabase::scStopping();
}

// A no-op before start. The engine timeout and every dependent dataset's timeout are set inside
// one BeginTimeoutBatch/EndTimeoutBatch bracket, which is closed on both the normal and the
// raising path.
void TnxDatabase::soApplyTimeout() {
  if (!bdbAbstractDatabase) return;
  bdbAbstractDatabase->BeginTimeoutBatch();
  try {
    bdbAbstractDatabase->SetTimeout(static_cast<TnxWord32>(soEffectiveTimeout()));
    for (TnxCursor* cursor : std::vector<TnxCursor*>(dbDataSets))
      if (TnxDataset* ds = cursor->DataSet()) ds->dsApplyTimeout();
  } catch (...) {
    bdbAbstractDatabase->EndTimeoutBatch();
    throw;
  }
  bdbAbstractDatabase->EndTimeoutBatch();
}

// Asks the engine for the extension interface once per start: a failed CreateInstanceFor caches
// nil, and the flag stops further attempts until scStopping resets it.
InxAbstractDatabase31000* TnxDatabase::dbAbstractDatabase31000() {
  CheckStarted();
  if (!bdbAbstractDatabase31000Asked) {
    bdbAbstractDatabase31000Asked = true;
    void* intf = nullptr;
    if (bdbAbstractDatabase->CreateInstanceFor(u"<Self>", nxAbstractDatabase31000ClassID, nullptr,
                                               InxAbstractDatabase31000::IID, &intf) != nxS_OK)
      intf = nullptr;
    bdbAbstractDatabase31000 = static_cast<InxAbstractDatabase31000*>(intf);
  }
  return bdbAbstractDatabase31000;
}

// No start check here: every caller in this file has called CheckStarted before it.
bool TnxDatabase::dbAllowSystem() { return bdbAbstractDatabase->ExplicitAllowSystem(); }

// ------------------------------------------------------------- transactions

void TnxDatabase::StartTransaction(bool aSnapShot) {
  CheckStarted();
  // bdbFailSafe is passed with each start; Commit, Rollback and TransactionCorrupted below simply
  // forward and raise on a non-zero result.
  CheckError(bdbAbstractDatabase->TransactionStart(bdbFailSafe, aSnapShot));
}

void TnxDatabase::Commit() {
  CheckStarted();
  CheckError(bdbAbstractDatabase->TransactionCommit());
}

void TnxDatabase::Rollback() {
  CheckStarted();
  CheckError(bdbAbstractDatabase->TransactionRollback());
}

void TnxDatabase::TransactionCorrupted() {
  CheckStarted();
  CheckError(bdbAbstractDatabase->TransactionCorrupted());
}

// Unlike TnxTransContext::InTransaction, an inactive database answers false instead of raising; a
// non-negative level counts as being in a transaction.
bool TnxDatabase::InTransaction() {
  if (!Active() || !bdbAbstractDatabase) return false;
  std::int32_t level = -1;
  const TnxResult result = bdbAbstractDatabase->TransactionGetLevel(level);
  if (result == kErrNoTransaction) return false;
  CheckError(result);
  return level >= 0;
}

bool TnxDatabase::TryStartTransaction(bool aSnapShot) {
  // The check and the start are separate calls; when already in a transaction the answer is false
  // and no nested transaction is started.
  if (InTransaction()) return false;
  StartTransaction(aSnapShot);
  return true;
}

TnxResult TnxDatabase::StartTransactionWithEx(std::span<TnxTable* const> aTables, bool aSnapShot) {
  CheckStarted();
  // Cursors are gathered first, so an inactive table raises before the engine sees the request.
  const std::vector<TnxAbstractCursor*> cursors = nxdb_int::cursorsOfTables(*this, aTables);
  return bdbAbstractDatabase->TransactionStartWith(bdbFailSafe, aSnapShot, cursors);
}

void TnxDatabase::StartTransactionWith(std::span<TnxTable* const> aTables, bool aSnapShot) {
  CheckError(StartTransactionWithEx(aTables, aSnapShot));
}

// ---------------------------------------------------------- table operations

TnxResult TnxDatabase::AddFieldToTable(const nxString& aTableName, const nxString& aPassword,
                                       TnxFieldDescriptor* aFieldDesc) {
  // Argument errors come back as result codes before CheckStarted, so they are returned even while
  // the database is inactive.
  if (aTableName.empty()) return kErrInvalidTableName;
  if (!aFieldDesc) return nxErrInvalidParam;
  CheckStarted();
  return bdbAbstractDatabase->TableAddField(aTableName, aPassword, aFieldDesc);
}

TnxResult TnxDatabase::BackupTableEx(const nxString& aTableName, const nxString& aPassword, TnxDatabase* aTarget,
                                     TnxAbstractTaskInfo*& aTaskInfo) {
  // The task out-parameter is cleared first, so every early return leaves it nil; the Pack,
  // Recover, ReIndex, Restructure and VerifyChecksum Ex forms do the same.
  aTaskInfo = nullptr;
  if (aTableName.empty()) return kErrInvalidTableName;
  if (!aTarget) return nxErrInvalidParam;
  // The target must share this database's session; an exact match of both AliasName and AliasPath
  // is refused as the same database.
  if (aTarget->Session() != Session()) return kErrOtherSession;
  if (aTarget->AliasName() == AliasName() && aTarget->AliasPath() == AliasPath()) return kErrSameDatabase;
  CheckStarted();
  return bdbAbstractDatabase->TableBackup(aTableName, aPassword, aTarget->AbstractDatabase(), aTaskInfo);
}

TnxAbstractTaskInfo* TnxDatabase::BackupTable(const nxString& aTableName, const nxString& aPassword,
                                              TnxDatabase* aTarget) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(BackupTableEx(aTableName, aPassword, aTarget, task));
  return task;
}

TnxResult TnxDatabase::ChangePasswordEx(const nxString& aTableName, const nxString& aOldPassword,
                                        const nxString& aNewPassword) {
  CheckStarted();
  return bdbAbstractDatabase->TableChangePassword(aTableName, aOldPassword, aNewPassword);
}

void TnxDatabase::ChangePassword(const nxString& aTableName, const nxString& aOldPassword,
                                 const nxString& aNewPassword) {
  CheckStarted();
  CheckError(ChangePasswordEx(aTableName, aOldPassword, aNewPassword));
}

TnxResult TnxDatabase::CreateTableEx(bool aOverWrite, const nxString& aTableName, const nxString& aPassword,
                                     TnxDataDictionary* aDictionary, TnxTableScope aTableScope) {
  // Here the dictionary is checked before the name; the system-table permission comes from the
  // extension through dbAllowSystem.
  if (!aDictionary) return nxErrInvalidParam;
  if (aTableName.empty()) return kErrInvalidTableName;
  CheckStarted();
  return bdbAbstractDatabase->TableBuild(aOverWrite, aTableName, aPassword, aDictionary, aTableScope,
                                         dbAllowSystem());
}

void TnxDatabase::CreateTable(bool aOverWrite, const nxString& aTableName, const nxString& aPassword,
                              TnxDataDictionary* aDictionary, TnxTableScope aTableScope) {
  CheckError(CreateTableEx(aOverWrite, aTableName, aPassword, aDictionary, aTableScope));
}

void TnxDatabase::DeleteTable(const nxString& aTableName, const nxString& aPassword) {
  // An empty name is ignored silently, and a table that isn't found is not an error, so deleting a
  // missing table succeeds.
  if (aTableName.empty()) return;
  CheckStarted();
  const TnxResult result = bdbAbstractDatabase->TableDelete(aTableName, aPassword);
  if (result != kErrTableNotFound) CheckError(result);
}

void TnxDatabase::EmptyTable(const nxString& aTableName, const nxString& aPassword) {
  // Unlike DeleteTable, an empty name raises.
  if (aTableName.empty()) RaiseError(kErrInvalidTableName);
  CheckStarted();
  CheckError(bdbAbstractDatabase->TableEmpty(aTableName, aPassword));
}

std::uint32_t TnxDatabase::GetAutoIncValue(const nxString& aTableName, const nxString& aPassword) {
  CheckStarted();
  std::uint32_t value = 0;
  CheckError(bdbAbstractDatabase->TableAutoIncGet(aTableName, aPassword, value));
  return value;
}

void TnxDatabase::GetChangedTables(platform::TStringList* aList) {
  if (!aList) RaiseError(nxErrInvalidParam);
  CheckStarted();
  // The list is cleared before the engine fills it, so it holds only the names from this call;
  // GetTableNames does the same.
  clearList(*aList);
  CheckError(bdbAbstractDatabase->GetChangedTables(*aList));
}

TnxResult TnxDatabase::GetDataDictionaryEx(const nxString& aTableName, const nxString& aPassword,
                                           TnxDataDictionary* aDictionary) {
  if (aTableName.empty()) return kErrInvalidTableName;
  if (!aDictionary) return nxErrInvalidParam;
  CheckStarted();
  // Only the dictionary query strips the file extension: "qbnk.nx1" is asked for as "qbnk".
  return bdbAbstractDatabase->TableGetDictionary(withoutExtension(aTableName), aPassword, aDictionary);
}

void TnxDatabase::GetDataDictionary(const nxString& aTableName, const nxString& aPassword,
                                    TnxDataDictionary* aDictionary) {
  CheckError(GetDataDictionaryEx(aTableName, aPassword, aDictionary));
}

void TnxDatabase::GetTableNames(platform::TStringList* aList) {
  if (!aList) RaiseError(nxErrInvalidParam);
  CheckStarted();
  clearList(*aList);
  CheckError(bdbAbstractDatabase->TableGetList(*aList));
}

void TnxDatabase::GetTablesNeedingPack(platform::TStringList* aList) {
  InxAbstractDatabase31000* extension = dbAbstractDatabase31000();
  // Needs the extension interface: without it kErrNotSupported is raised even for a nil list. A
  // nil list skips the query itself.
  if (!extension) RaiseError(kErrNotSupported);
  if (aList) nxUnicodeStringsToStrings(extension->GetTablesNeedingPack(), *aList);
}

TnxResult TnxDatabase::PackTableEx(const nxString& aTableName, const nxString& aPassword,
                                   TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return kErrInvalidTableName;
  CheckStarted();
  return bdbAbstractDatabase->TablePack(aTableName, aPassword, aTaskInfo);
}

TnxAbstractTaskInfo* TnxDatabase::PackTable(const nxString& aTableName, const nxString& aPassword) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(PackTableEx(aTableName, aPassword, task));
  return task;
}

TnxResult TnxDatabase::RecoverTableEx(const nxString& aTableName, const nxString& aPassword,
                                      TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // The name is validated by nxCheckTableName before the start check, and its code is returned as
  // the result.
  if (const TnxResult r = nxCheckTableName(aTableName, true, false)) return r;
  CheckStarted();
  return bdbAbstractDatabase->TableRecover(aTableName, aPassword, aTaskInfo);
}

TnxAbstractTaskInfo* TnxDatabase::RecoverTable(const nxString& aTableName, const nxString& aPassword) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(RecoverTableEx(aTableName, aPassword, task));
  return task;
}

TnxResult TnxDatabase::ReIndexTableEx(const nxString& aTableName, const nxString& aPassword,
                                      const nxString& aIndexName, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return kErrInvalidTableName;
  CheckStarted();
  // The name form passes -1 as the index number; the number form below passes an empty name.
  return bdbAbstractDatabase->TableRebuildIndex(aTableName, aPassword, aIndexName, -1, aTaskInfo);
}

TnxResult TnxDatabase::ReIndexTableEx(const nxString& aTableName, const nxString& aPassword,
                                      std::int32_t aIndexNum, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return kErrInvalidTableName;
  CheckStarted();
  return bdbAbstractDatabase->TableRebuildIndex(aTableName, aPassword, nxString(), aIndexNum, aTaskInfo);
}

TnxAbstractTaskInfo* TnxDatabase::ReIndexTable(const nxString& aTableName, const nxString& aPassword,
                                               const nxString& aIndexName) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(ReIndexTableEx(aTableName, aPassword, aIndexName, task));
  return task;
}

TnxAbstractTaskInfo* TnxDatabase::ReIndexTable(const nxString& aTableName, const nxString& aPassword,
                                               std::int32_t aIndexNum) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(ReIndexTableEx(aTableName, aPassword, aIndexNum, task));
  return task;
}

void TnxDatabase::RenameTable(const nxString& aOldName, const nxString& aNewName, const nxString& aPassword) {
  // Either name being empty raises before the start check.
  if (aOldName.empty() || aNewName.empty()) RaiseError(kErrInvalidTableName);
  CheckStarted();
  CheckError(bdbAbstractDatabase->TableRename(aOldName, aNewName, aPassword));
}

TnxResult TnxDatabase::RestructureTableEx(const nxString& aTableName, const nxString& aPassword,
                                          TnxDataDictionary* aDictionary, TnxBaseTableMapperDescriptor* aMapperDesc,
                                          TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  if (aTableName.empty()) return kErrInvalidTableName;
  if (!aDictionary) return nxErrInvalidParam;
  CheckStarted();
  return bdbAbstractDatabase->TableRestructure(aTableName, aPassword, aDictionary, aMapperDesc, dbAllowSystem(),
                                               aTaskInfo);
}

TnxAbstractTaskInfo* TnxDatabase::RestructureTable(const nxString& aTableName, const nxString& aPassword,
                                                   TnxDataDictionary* aDictionary,
                                                   TnxBaseTableMapperDescriptor* aMapperDesc) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(RestructureTableEx(aTableName, aPassword, aDictionary, aMapperDesc, task));
  return task;
}

bool TnxDatabase::TableExists(const nxString& aTableName, const nxString& aPassword) {
  // An empty name answers false without any check, while a name that fails validation raises
  // instead of answering false.
  if (aTableName.empty()) return false;
  CheckStarted();
  const bool allowSystem = dbAllowSystem();
  CheckError(nxCheckTableNameWithChild(aTableName, true, allowSystem));
  bool exists = false;
  CheckError(bdbAbstractDatabase->TableExists(aTableName, aPassword, exists, allowSystem));
  return exists;
}

TnxResult TnxDatabase::TableStreamReadEx(const nxString& aTableName, const nxString& aPassword,
                                         const nxString& aStreamName, TStream& aStream) {
  CheckStarted();
  // Here the start check comes before the name check, and validation accepts child names and, when
  // the extension allows them, system tables.
  if (const TnxResult r = nxCheckTableNameWithChild(aTableName, true, dbAllowSystem())) return r;
  return bdbAbstractDatabase->TableStreamRead(aTableName, aPassword, aStreamName, aStream);
}

TnxResult TnxDatabase::TableStreamWriteEx(const nxString& aTableName, const nxString& aPassword,
                                          const nxString& aStreamName, TStream& aStream) {
  CheckStarted();
  if (const TnxResult r = nxCheckTableNameWithChild(aTableName, true, dbAllowSystem())) return r;
  return bdbAbstractDatabase->TableStreamWrite(aTableName, aPassword, aStreamName, aStream);
}

TnxOwned<TnxMemoryStream> TnxDatabase::TableStreamRead(const nxString& aTableName, const nxString& aPassword,
                                                       const nxString& aStreamName) {
  CheckStarted();
  // The new stream is held in TnxOwned from creation on, and ownership passes to the caller on
  // return.
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  CheckError(TableStreamReadEx(aTableName, aPassword, aStreamName, *stream));
  return stream;
}

TnxResult TnxDatabase::VerifyChecksumTableEx(const nxString& aTableName, const nxString& aPassword, bool aRaw,
                                             bool aForceRecheck, TnxAbstractTaskInfo*& aTaskInfo) {
  aTaskInfo = nullptr;
  // Validated like RecoverTableEx, before the start check.
  if (const TnxResult r = nxCheckTableName(aTableName, true, false)) return r;
  CheckStarted();
  return bdbAbstractDatabase->TableVerifyChecksum(aTableName, aPassword, aRaw, aForceRecheck, aTaskInfo);
}

TnxAbstractTaskInfo* TnxDatabase::VerifyChecksumTable(const nxString& aTableName, const nxString& aPassword,
                                                      bool aRaw, bool aForceRecheck) {
  TnxAbstractTaskInfo* task = nullptr;
  CheckError(VerifyChecksumTableEx(aTableName, aPassword, aRaw, aForceRecheck, task));
  return task;
}

// ========================================================== TnxTransContext

void TnxTransContext::Loaded() {
  TnxSessionOwnedDataAccessStateComponent::Loaded();
  // As for the database, a Default streamed in while loading is applied only after loading.
  if (tcLoadedDefault) SetDefault(true);
}

// The default context lives in the session's bsDefaultTransContext: at most one per session.
bool TnxTransContext::Default() const { return soSession && soSession->bsDefaultTransContext == this; }

void TnxTransContext::SetDefault(bool aValue) {
  if (ComponentState() & csLoading) {
    tcLoadedDefault = aValue;
    return;
  }
  // Setting false on a context that isn't the default changes nothing.
  if (aValue == Default() || !soSession) return;
  soSession->bsDefaultTransContext = aValue ? this : nullptr;
}

void TnxTransContext::AddDependent(TnxComponent* aComponent) {
  TnxSessionOwnedDataAccessStateComponent::AddDependent(aComponent);
  // Only databases are tracked in tcDatabases, each once.
  if (auto* db = platform::objectAs<TnxDatabase>(aComponent)) nxdb_int::addOnce(tcDatabases, db);
}

void TnxTransContext::RemoveDependent(TnxComponent* aComponent) {
  TnxSessionOwnedDataAccessStateComponent::RemoveDependent(aComponent);
  if (auto* db = platform::objectAs<TnxDatabase>(aComponent)) nxdb_int::removeItem(tcDatabases, db);
}

void TnxTransContext::scInitializing() {
  TnxSessionOwnedDataAccessStateComponent::scInitializing();
  // The session is checked at initialisation, before scStarting dereferences soSession.
  soCheckSession();
}

void TnxTransContext::scStarting() {
  TnxSessionOwnedDataAccessStateComponent::scStarting();
  TnxAbstractSession* session = soSession->AbstractSession();
  if (!session) soSession->CheckStarted();
  // The engine context is created with the effective timeout; on failure the pointer is cleared
  // before CheckError raises, so scStopping has nothing to free.
  const TnxResult result =
      session->TransContextCreate(tcAbstractTransContext, static_cast<TnxWord32>(soEffectiveTimeout()));
  if (result != 0) tcAbstractTransContext = nullptr;
  CheckError(result);
}

void TnxTransContext::scStopping() {
  // Base errors are ignored, and the engine context pointer is cleared through exchange before
  // Free runs.
  nxdb_int::ignoringErrors([this] { TnxSessionOwnedDataAccessStateComponent::scStopping(); });
  nxdb_int::ignoringErrors(
      [this] { TnxAbstractServerObject::Free(std::exchange(tcAbstractTransContext, nullptr)); });
}

void TnxTransContext::soApplyTimeout() {
  // Applies only while an engine context exists.
  if (tcAbstractTransContext) tcAbstractTransContext->SetTimeout(static_cast<TnxWord32>(soEffectiveTimeout()));
}

void TnxTransContext::StartTransaction(bool aSnapShot) {
  CheckStarted();
  // tcFailSafe goes with each start, as bdbFailSafe does for the database.
  CheckError(tcAbstractTransContext->TransactionStart(tcFailSafe, aSnapShot));
}

void TnxTransContext::Commit() {
  CheckStarted();
  CheckError(tcAbstractTransContext->TransactionCommit());
}

void TnxTransContext::Rollback() {
  CheckStarted();
  CheckError(tcAbstractTransContext->TransactionRollback());
}

void TnxTransContext::TransactionCorrupted() {
  CheckStarted();
  CheckError(tcAbstractTransContext->TransactionCorrupted());
}

bool TnxTransContext::InTransaction() {
  // Unlike TnxDatabase::InTransaction, raises when the context has not started.
  CheckStarted();
  std::int32_t level = -1;
  const TnxResult result = tcAbstractTransContext->TransactionGetLevel(level);
  if (result == kErrNoTransaction) return false;
  CheckError(result);
  return level >= 0;
}

TnxResult TnxTransContext::StartTransactionWithEx(std::span<TnxTable* const> aTables, bool aSnapShot) {
  CheckStarted();
  const std::vector<TnxAbstractCursor*> cursors = nxdb_int::cursorsOfTables(*this, aTables);
  return tcAbstractTransContext->TransactionStartWith(tcFailSafe, aSnapShot, cursors);
}

void TnxTransContext::StartTransactionWith(std::span<TnxTable* const> aTables, bool aSnapShot) {
  CheckError(StartTransactionWithEx(aTables, aSnapShot));
}

bool TnxTransContext::TryStartTransaction(bool aSnapShot) {
  // Answers false and starts nothing when a transaction is already open.
  if (InTransaction()) return false;
  StartTransaction(aSnapShot);
  return true;
}
