/*
 * Keeps the compiled stored procedures, functions, triggers and views of one database in four
 * system tables, one row per routine holding its name, description, SQL source and compiled code
 * stream. The constructor opens the four tables under the server's table lock, creates a missing
 * one when the dictionary may write, upgrades an older layout in place, and raises with the likely
 * cause when a table stays unopened. Each public family method forwards to a shared method that is
 * steered by the kind's kPsmKinds entry. Most operations assert that Lock is held. Saving goes
 * AddBegin, then filling the returned stream, then AddEnd; loading goes LoadBegin, then LoadEnd;
 * each End method takes the stream back and frees it.
 */
#include "nxsqlProxiesPSMDictionary.h"

#include <memory>

#include "nxllBde.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsdDataDictionaryStorage.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseStream.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsrFieldMapper.h"
#include "plFileSystem.h"
#include "plFormat.h"

NX_IMPLEMENT_EXCEPTION(EnxSqlPSMException, EnxBaseException)
PL_CLASS_INFO_IMPL(TnxSqlPSMDictionary, TnxObject, "TnxSqlPSMDictionary", nullptr)

namespace {

// Everything that differs between the four kinds of routine. kPsmKinds is indexed by Kind, so its
// entries must stay in that enum's order.
struct PsmKindInfo {
  const char16_t* table;      // system table name
  const char16_t* tableDesc;  // table description
  const char16_t* nameDesc;   // description of the Name field
  const char16_t* sourceDesc;
  const char16_t* noun;  // "Procedure", ... in messages
  const char16_t* lower;
  // noTable is raised when the kind's table is not open. notFound (used by Drop) and loadError
  // (used by LoadBegin) are formats that take the routine name as their one %s.
  const char16_t* noTable;
  const char16_t* notFound;
  const char16_t* loadError;
  // Looked up by FindSqlNodeClass in AnyRefersTo to check what a stored stream decodes to.
  const char* nodeClass;  // the CREATE class the stored stream must hold
};

constexpr PsmKindInfo kPsmKinds[] = {
    {u"$SQL$PROCEDURES", u"Stored procedures", u"The name of the stored procedure",
     u"The SQL source block the procedure was defined with", u"Procedure", u"procedure",
     u"No stored procedure table exists for this database", u"Procedure %s was not found",
     u"Error loading procedure %s", "TnxSqlCREATEPROC"},
    {u"$SQL$FUNCTIONS", u"Functions", u"The name of the function",
     u"The SQL source block the function was defined with", u"Function", u"function",
     u"No function table exists for this database", u"Function %s was not found", u"Error loading function %s",
     "TnxSqlCREATEFUNC"},
    {u"$SQL$TRIGGERS", u"Triggers", u"The name of the trigger", u"The SQL source block the trigger was defined with",
     u"Trigger", u"trigger", u"No trigger table is available for this database", u"Trigger %s was not found",
     u"Error loading trigger %s", "TnxSqlCREATETRIGGER"},
    {u"$SQL$VIEWS", u"Views", u"The name of the view", u"The SQL source block the view was defined with", u"View",
     u"view", u"No view table is available for this database", u"View %s was not found", u"Error loading view %s",
     "TnxSqlCREATEVIEW"},
};

// ixName orders and finds rows by Name. ixTarget exists on trigger tables only and orders them by
// Target. Both indexes ignore case.
constexpr char16_t kIxName[] = u"ixName";
constexpr char16_t kIxTarget[] = u"ixTarget";

// Names compare without regard to case, matching the case-insensitive indexes.
bool psmSameText(const nxString& a, const nxString& b) { return nxCompareText(a, b) == 0; }

// Name lists ignore case, like the name index they are filled from.
TnxOwned<platform::TStringList> psmNameList() {
  TnxOwned<platform::TStringList> list(platform::create<platform::TStringList>());
  list->setCaseSensitive(false);
  return list;
}

// PsmStreamPtr frees a stream through the platform's free, so the stream is released on every path
// out of the method that holds it.
void psmFreeStream(TnxMemoryStream* aStream) { platform::TObject::free(aStream); }
using PsmStreamPtr = std::unique_ptr<TnxMemoryStream, void (*)(TnxMemoryStream*)>;

// Whether the open that just failed was refused because another open (of
// another process) holds the table's file: its OS error says so.
bool psmHeldElsewhere() {
  TnxResult code = 0;
  nxString message;
  // Takes the failure the last table open recorded. With none recorded nothing is known, and the
  // answer is no.
  if (!nxSqlTakeTableOpenFailure(code, message)) return false;
  // The failure is rebuilt as an exception only to read its custom infos. An OSError entry that
  // parses as an integer and denotes a sharing conflict means the file is held elsewhere.
  const EnxBaseException cause(code, message);
  if (!cause.HasCustomInfos()) return false;
  std::int32_t osError = 0;
  return platform::tryStrToInt(cause.CustomInfos().values(u"OSError"), osError) &&
         platform::isShareConflict(osError);
}

// Asks the table's cursor to begin ignoring security when that cursor is an extendable server
// object; any other cursor is left as it is.
void psmIgnoreSecurity(TnxSqlTableProxy* aTable) {
  if (auto* object = platform::objectAs<TnxExtendableServerObject>(aTable->Cursor())) object->BeginIgnoreSecurity();
}

}  // namespace

// ---- life

TnxSqlPSMDictionary::TnxSqlPSMDictionary(TnxSqlDatabaseProxy* aDatabase, TnxSqlPSMDictionaryMode aMode,
                                         bool aReadOnly)
    : FDatabase(aDatabase), FMode(aMode), FReadOnly(aReadOnly) {
  // A proxy without a server database can hold no system tables. The system table password is
  // added so the tables built and opened below, which carry it, can be read.
  TnxSqlAbstractDatabase* server = FDatabase->ServerDatabase();
  if (!server) throw EnxSqlDatabaseProxyException(nxErrInvalidParam);
  FDatabase->AddPasswords({nxString(kNxSqlSystemTablePassword)});
  nxString heldTable;  // the first table another process holds
  bool unopened = false;  // a table that should be open is not
  // The server's table lock is held while the tables are looked up, created, upgraded and opened.
  // It is released on both the normal and the failing path.
  server->sadLockTables();
  try {
    // Writing needs both a writable dictionary and a server database not opened read-only.
    // Otherwise the tables are opened read-only, and none is created or upgraded.
    const bool writable = !FReadOnly && server->OpenMode() != omReadOnly;
    // The resolvers are made even for a disabled dictionary. After any failure from here on,
    // FreeParts frees them together with every table stored so far.
    FFunctionResolverHub = platform::create<TnxDatabaseResolverHub>(nullptr);
    FTriggerResolver = platform::create<TnxTriggerResolver>(nullptr);
    FStoredProcsResolver = platform::create<TnxStoredProcsResolver>(nullptr);
    FFunctionResolverHub->SetDatabase(FDatabase);
    FTriggerResolver->SetDatabase(FDatabase);
    FStoredProcsResolver->SetDatabase(FDatabase);
    FFunctionResolverHub->AddResolver(FStoredProcsResolver);
    // A disabled dictionary opens no table. Every table pointer then stays null, and the family
    // methods answer empty results or raise through CheckEnabled.
    if (FMode != dmDisabled) {
      // Security checks on the server database are suspended while the tables are opened, and
      // resumed on both paths.
      auto* secured = platform::objectAs<TnxExtendableServerObject>(server);
      if (secured) secured->BeginIgnoreSecurity();
      try {
        for (Kind kind : {kProcedure, kView, kFunction, kTrigger}) {
          bool inUse = false, missing = false;
          // OpenTable reports through inUse that another process held the file, and through
          // missing that the table did not exist.
          TableOf(kind) = OpenTable(kind, writable, inUse, missing);
          if (inUse && heldTable.empty()) heldTable = kPsmKinds[kind].table;
          // A read-only dictionary makes no table: a missing one holds nothing yet.
          if (!TableOf(kind) && !(FReadOnly && missing)) unopened = true;
        }
      } catch (...) {
        if (secured) secured->EndIgnoreSecurity();
        throw;
      }
      if (secured) secured->EndIgnoreSecurity();
    }
    server->sadUnlockTables();
  } catch (...) {
    server->sadUnlockTables();
    FreeParts();
    throw;
  }
  // These checks run after the lock is released. For example, if $SQL$VIEWS is held by another
  // process, a writable dictionary ends with heldTable set to $SQL$VIEWS and raises the
  // file-access error naming it. A read-only dictionary whose $SQL$TRIGGERS is missing simply
  // keeps no trigger table and does not raise.
  if (FMode != dmDisabled && unopened) {
    FreeParts();
    // Neither a password nor read-only access is the matter then.
    if (!heldTable.empty())
      throw EnxSqlPSMException(nxErrFileAccess,
                               u"One or more system tables can not be opened. The table \"%s\" is in use by another "
                               u"process.",
                               {platform::FormatArg(heldTable)});
    // Any other unopened table gets this error, whose text names a wrong or missing password and
    // read-only file access as causes.
    throw EnxSqlPSMException(nxErrEncryptionNotSupported,
                             u"One or more system tables can not be opened. Encrypted but no or wrong password, or "
                             u"check that file access is not read only?");
  }
}

TnxSqlPSMDictionary::~TnxSqlPSMDictionary() { FreeParts(); }

// Frees the resolvers, then the tables. Each pointer is set to null as it goes, so a second call
// frees nothing and TableOf then answers null for every kind.
void TnxSqlPSMDictionary::FreeParts() {
  platform::TObject::free(std::exchange(FTriggerResolver, nullptr));
  platform::TObject::free(std::exchange(FStoredProcsResolver, nullptr));
  platform::TObject::free(std::exchange(FFunctionResolverHub, nullptr));
  for (Kind kind : {kProcedure, kFunction, kTrigger, kView}) {
    TnxSqlTableProxy*& table = TableOf(kind);
    platform::TObject::free(std::exchange(table, nullptr));
  }
}

// Answers the member itself rather than its value, so OpenTable can store into it and FreeParts
// can null it. kView, and any value outside the four cases, lands on ViewTable.
TnxSqlTableProxy*& TnxSqlPSMDictionary::TableOf(Kind aKind) {
  switch (aKind) {
    case kProcedure:
      return ProcedureTable;
    case kFunction:
      return FunctionTable;
    case kTrigger:
      return TriggerTable;
    case kView:
      break;
  }
  return ViewTable;
}

namespace {

// Adds the one-field, case-insensitive index when the dictionary lacks it;
// True when it was added.
bool psmEnsureIndex(TnxDataDictionary* aDictionary, const nxString& aIndexName, const nxString& aFieldName,
                    bool aUnique) {
  // EnsureIndicesDescriptor gives the dictionary an indices descriptor when it has none. An index
  // of that name that is already there is left as it is, whatever its fields.
  TnxMainIndicesDescriptor* indices = aDictionary->EnsureIndicesDescriptor();
  if (indices->GetIndexFromName(aIndexName) >= 0) return false;
  // A unique index is added with idNone and a non-unique one with idAll. Its single key is the
  // named field.
  TnxIndexDescriptor* index = indices->AddIndex(aIndexName, 0, aUnique ? idNone : idAll, nxString());
  // When the added key field is not a text key descriptor, objectAs yields null and the
  // ignore-case setting is skipped.
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  auto* field = platform::objectAs<TnxTextKeyFieldDescriptor>(key->Add(
      aDictionary->FieldsDescriptor()->GetFieldFromName(aFieldName), &TnxTextKeyFieldDescriptor::staticClassInfo()));
  if (field) field->SetIgnoreCase(true);
  return true;
}

// Whether the name fields are null-terminated strings and the indices the
// upgrade would add are there.
bool psmIsCurrentLayout(TnxDataDictionary* aDictionary, const std::vector<nxString>& aNames, bool aTrigger) {
  TnxFieldsDescriptor* fields = aDictionary->FieldsDescriptor();
  // A missing name field, or one of any type other than a null-terminated string, marks the layout
  // as older.
  for (const nxString& name : aNames) {
    const std::int32_t index = fields->GetFieldFromName(name);
    if (index < 0 || fields->Fields(index)->fdType != nxtNullString) return false;
  }
  // Without an indices descriptor there is no ixName, so the table still needs the upgrade.
  // Triggers also need ixTarget.
  TnxMainIndicesDescriptor* indices = aDictionary->IndicesDescriptor();
  if (!indices || indices->GetIndexFromName(kIxName) < 0) return false;
  return !aTrigger || indices->GetIndexFromName(kIxTarget) >= 0;
}

}  // namespace

// ---- creation and upgrade of the system tables

TnxSqlTableProxy* TnxSqlPSMDictionary::OpenTable(Kind aKind, bool aWritable, bool& aInUse, bool& aMissing) {
  // Opening a missing table read-only answers null, with aMissing set and aInUse clear. A writable
  // open creates the missing table first.
  const PsmKindInfo& info = kPsmKinds[aKind];
  // Writers open the table shared for writing; readers open it read-only.
  const TnxSqlOpenmode mode = aWritable ? somWriteShared : somReadOnly;
  aInUse = false;
  const bool existed = FDatabase->TableExists(info.table, nxString());
  aMissing = !existed;
  if (!existed) {
    if (!aWritable) return nullptr;
    CreateTable(aKind);
  }
  // A failed open yields null. The recorded failure then tells whether another process holds the
  // file.
  TnxSqlTableProxy* table = FDatabase->TableByName(nxString(), info.table, nxString(), mode, false, nxString());
  if (!table) {
    aInUse = psmHeldElsewhere();
    return nullptr;
  }
  // A table of an older layout is upgraded, then opened again.
  if (existed && aWritable && ConvertNameFields(aKind, table)) {
    table = FDatabase->TableByName(nxString(), info.table, nxString(), mode, false, nxString());
    if (!table) {
      aInUse = psmHeldElsewhere();
      return nullptr;
    }
  }
  // ixName is made current last because Find asserts that it is current. On trigger tables
  // ixTarget is set first. A failing SetIndex frees the table here, since the caller has not
  // stored it yet.
  psmIgnoreSecurity(table);
  try {
    if (aKind == kTrigger) table->SetIndex(kIxTarget);
    table->SetIndex(kIxName);
  } catch (...) {
    platform::TObject::free(table);
    throw;
  }
  return table;
}

// Builds an empty system table in the current layout: Name, Target for triggers, Description, Code
// for the compiled stream, Source for the SQL text, Order and Disabled for triggers, and Filler.
// It gets the same indexes psmIsCurrentLayout requires.
void TnxSqlPSMDictionary::CreateTable(Kind aKind) {
  const PsmKindInfo& info = kPsmKinds[aKind];
  TnxOwned<TnxDataDictionary> dictionary(platform::create<TnxDataDictionary>());
  TnxFileDescriptor* file = dictionary->FilesDescriptor()->Files(0);
  file->SetBlockSize(nxbs4k);
  file->SetInitialSize(4);
  file->SetGrowSize(1);
  file->SetDesc(info.tableDesc);
  dictionary->SetEncryptionEngine(u"nx1xdefault");
  auto* heap = platform::objectAs<TnxHeapBlobDescriptor>(dictionary->AddBlobDescriptor());
  heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
  TnxFieldsDescriptor* fields = dictionary->FieldsDescriptor();
  // Name, and Target below, are 128-long null-terminated strings, the type ConvertNameFields gives
  // older name fields.
  fields->AddField(u"Name", info.nameDesc, nxtNullString, 128, 0, true);
  if (aKind == kTrigger)
    fields->AddField(u"Target", u"The name of the target table for the trigger", nxtNullString, 128, 0, true);
  fields->AddField(u"Description", u"A descriptive explanation", nxtWideString, 128, 0, false);
  fields->AddField(u"Code", u"The actual code", nxtBlob, 0, 0, false);
  fields->AddField(u"Source", info.sourceDesc, nxtBlobWideMemo, 0, 0, false);
  if (aKind == kTrigger) {
    fields->AddField(u"Order", u"Firing order. Zero is first. Placeholder - not currently utilized.", nxtWord32, 0, 0,
                     false);
    fields->AddField(u"Disabled", u"When true, prevents the trigger from firing. Placeholder - not currently utilized.",
                     nxtBoolean, 0, 0, false);
  }
  fields->AddField(u"Filler", u"Empty spaced for future enhancements", nxtByteArray, 16, 0, false);
  if (aKind == kTrigger) psmEnsureIndex(dictionary.get(), kIxTarget, u"Target", false);
  psmEnsureIndex(dictionary.get(), kIxName, u"Name", true);
  TnxSqlAbstractDatabase* server = FDatabase->ServerDatabase();
  // The table's scope follows the dictionary mode: each temporary mode maps to the matching
  // temporary scope, and any other mode makes a persistent table.
  const TnxTableScope scope = FMode == dmTemporaryGlobal     ? tsTempGlobal
                              : FMode == dmTemporaryDatabase ? tsTempDatabase
                                                             : tsPersistent;
  const TnxResult result =
      server->TableBuild(false, info.table, kNxSqlSystemTablePassword, dictionary.get(), scope, true);
  // A non-zero result raises with, for views, the text "Unable to create system table (Tablename:
  // $SQL$VIEWS)".
  if (result != 0)
    throw EnxSqlDatabaseProxyException(
        result, u"%s (Tablename: %s)",
        {platform::FormatArg(nxString(u"Unable to create system table")), platform::FormatArg(nxString(info.table))});
}

namespace {

// Runs the server's restructure of aTableName to aDictionary in this thread;
// the task's error is raised.
void psmRestructure(TnxSqlAbstractDatabase* aServer, const nxString& aTableName, TnxDataDictionary* aOld,
                    TnxDataDictionary* aNew) {
  // Fields and tables are mapped by name from the old dictionary to the new one, with dlaFail
  // passed as the mapping's action.
  TnxOwned<TnxTableMapperDescriptor> mapper(platform::create<TnxTableMapperDescriptor>());
  mapper->MapAllTablesAndFieldsByName(aOld, aNew, dlaFail);
  TnxAbstractTaskInfo* task = nullptr;
  // The server answers with a task instead of doing the work. On an error code the task, if one
  // was given, is freed before raising.
  TnxResult result = aServer->sdTableRestructure(aTableName, kNxSqlSystemTablePassword, aNew, mapper.get(), task);
  if (result != 0) {
    if (task) TnxAbstractServerObject::Free(task);
    throw EnxSqlDatabaseProxyException(result);
  }
  auto* sqlTask = platform::objectAs<TnxSqlAbstractTaskInfo>(task);
  nxAssert(sqlTask != nullptr, "restructure task expected");
  bool completed = false;
  // ExecuteHere runs the task on the calling thread. The task is freed before its result is
  // checked, and a zero result must come with completed set.
  result = sqlTask->ExecuteHere(completed);
  TnxAbstractServerObject::Free(task);
  nxAssert(completed || result != 0, "restructure task did not complete");
  if (result != 0) throw EnxSqlDatabaseProxyException(result);
}

}  // namespace

// Brings an existing table to the current layout. True means the table was restructured and aTable
// was freed and left null.
bool TnxSqlPSMDictionary::ConvertNameFields(Kind aKind, TnxSqlTableProxy*& aTable) {
  std::vector<nxString> names{u"Name"};
  if (aKind == kTrigger) names.push_back(u"Target");
  const nxString tableName = kPsmKinds[aKind].table;
  TnxDataDictionary* current = aTable->Cursor()->Get_Dictionary();
  // Every opening asks; a table of the current layout answers without the
  // two dictionary copies below.
  if (psmIsCurrentLayout(current, names, aKind == kTrigger)) return false;
  // oldDict keeps the current layout for the field mapping while newDict takes the changes. Both
  // are copies, so the open table's own dictionary is not touched.
  TnxOwned<TnxDataDictionary> oldDict(platform::create<TnxDataDictionary>());
  oldDict->Assign(current);
  TnxOwned<TnxDataDictionary> newDict(platform::create<TnxDataDictionary>());
  newDict->Assign(current);
  TnxFieldsDescriptor* fields = newDict->FieldsDescriptor();
  bool changed = false;
  for (const nxString& name : names) {
    const std::int32_t index = fields->GetFieldFromName(name);
    // For example, a trigger table without Target raises "Internal error. System table field not
    // found:Target".
    if (index < 0) throw EnxInternalSQLException(u"Internal error. System table field not found:%s", {name});
    TnxFieldDescriptor* field = fields->Fields(index);
    if (field->fdType == nxtNullString) continue;
    field->fdType = nxtNullString;
    // UpdateSetup refreshes each changed field. Offsets are recomputed once, after every name
    // field has been changed.
    field->UpdateSetup();
    changed = true;
  }
  if (changed) fields->UpdateSetupAndOffsets();
  // psmEnsureIndex comes first in each || so the index is still added when changed is already
  // true.
  if (aKind == kTrigger) changed = psmEnsureIndex(newDict.get(), kIxTarget, u"Target", false) || changed;
  changed = psmEnsureIndex(newDict.get(), kIxName, u"Name", true) || changed;
  // With nothing to change, aTable stays open and false is answered, so OpenTable keeps using that
  // table.
  if (!changed) return false;
  // The restructure opens the table exclusively and as a system table.
  platform::TObject::free(std::exchange(aTable, nullptr));
  TnxSqlAbstractDatabase* server = FDatabase->ServerDatabase();
  // ALLOWSYSTEMTABLEACCESS is set to 1 for the restructure. Afterwards it is restored to its
  // earlier value, or cleared when it had none, on both the failing and the normal path.
  nxString allowSystem;
  const bool hadOption = server->OptionGet(u"ALLOWSYSTEMTABLEACCESS", allowSystem) == 0;
  server->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1");
  try {
    psmRestructure(server, tableName, oldDict.get(), newDict.get());
  } catch (...) {
    if (hadOption)
      server->OptionSet(u"ALLOWSYSTEMTABLEACCESS", allowSystem);
    else
      server->OptionClear(u"ALLOWSYSTEMTABLEACCESS");
    throw;
  }
  if (hadOption)
    server->OptionSet(u"ALLOWSYSTEMTABLEACCESS", allowSystem);
  else
    server->OptionClear(u"ALLOWSYSTEMTABLEACCESS");
  return true;
}

// ---- lock and checks

void TnxSqlPSMDictionary::Lock() {
  // FLocked rises only after FLock is taken and falls before FLock is released, so it changes only
  // while the lock is held.
  FLock.Lock();
  ++FLocked;
}

void TnxSqlPSMDictionary::Unlock() {
  nxAssert(FLocked > 0, "routine dictionary unlocked more often than locked");
  --FLocked;
  FLock.Unlock();
}

void TnxSqlPSMDictionary::CheckEnabled() const {
  if (FMode == dmDisabled)
    throw EnxSqlPSMException(nxErrNotSupported, u"PSM Dictionary mode has been set to dmDisabled");
}

// Only the count of holds is checked.
void TnxSqlPSMDictionary::CheckLocked() const { nxAssert(FLocked > 0, "routine dictionary used without its lock"); }

void TnxSqlPSMDictionary::CheckWritable() const {
  if (FReadOnly) throw EnxSqlPSMException(nxErrTableReadOnly);
}

// Limits the table to the rows whose ixName key equals aName, ignoring case, and moves to the
// first of them. Answers true when such a row exists and is now current. The range stays set
// afterwards; List clears it.
bool TnxSqlPSMDictionary::Find(TnxSqlTableProxy* aTable, const nxString& aName) {
  nxAssert(psmSameText(aTable->IndexName(aTable->GetCurrentIndexIndex()), kIxName), "ixName must be current");
  aTable->SetRange1(platform::Variant(aName));
  return aTable->First();
}

// The first argument is not used. The new password replaces its entry in the database's password
// list, then each open table's cursor switches to it. The first table that fails raises, and the
// tables before it keep the new password.
void TnxSqlPSMDictionary::ChangeSystemPassword(const nxString&, const nxString& aPass) {
  CheckLocked();
  FDatabase->RemovePasswords({aPass});
  FDatabase->AddPasswords({aPass});
  for (Kind kind : {kProcedure, kFunction, kTrigger, kView})
    if (TnxSqlTableProxy* table = TableOf(kind))
      if (const TnxResult result = table->Cursor()->sbcChangePassword(aPass))
        throw EnxSqlDatabaseProxyException(result);
}

// ---- the families, shared

TnxMemoryStream* TnxSqlPSMDictionary::AddBegin(Kind aKind, const nxString& Name, bool aCanOverwrite) {
  // Checks the name, then answers a new empty stream. The caller fills it with the compiled
  // routine and hands it to AddEnd, which frees it.
  const PsmKindInfo& info = kPsmKinds[aKind];
  CheckEnabled();
  CheckWritable();
  CheckLocked();
  // For example, an empty trigger name raises "Trigger name cannot be blank".
  if (Name.empty()) throw EnxInternalSQLException(nxString(info.noun) + u" name cannot be blank");
  // Views are never overwritten. For other kinds, an existing name raises only when overwriting is
  // not allowed, e.g. "Error in ProcedureAddBegin: Procedure already exists: %s" with the name.
  if ((!aCanOverwrite || aKind == kView) && Exists(aKind, Name))
    throw EnxInternalSQLException(
        nxString(u"Error in ") + info.noun + u"AddBegin: " + info.noun + u" already exists: %s", {Name});
  return platform::create<TnxMemoryStream>();
}

void TnxSqlPSMDictionary::AddEnd(Kind aKind, const nxString& Name, const nxString& aTarget, const nxString& Description,
                                 const nxString& Source, TnxMemoryStream* PSMStream, bool aCanOverwrite) {
  // AddEnd owns PSMStream from its first line, so the stream is freed even when a check below
  // raises.
  PsmStreamPtr stream(PSMStream, &psmFreeStream);
  const PsmKindInfo& info = kPsmKinds[aKind];
  CheckEnabled();
  CheckWritable();
  CheckLocked();
  TnxSqlTableProxy* table = TableOf(aKind);
  if (!table) throw EnxInternalSQLException(info.noTable);
  bool found = false;
  // With overwriting, an existing row is edited in place. A trigger must keep its target table,
  // compared ignoring case, so naming another target raises.
  if (aCanOverwrite && aKind != kView) {
    found = Find(table, Name);
    if (found && aKind == kTrigger) {
      const nxString stored = table->FieldByName(u"Target")->GetValue().toString();
      if (!psmSameText(stored, aTarget))
        throw EnxInternalSQLException(u"Can't change target table of existing trigger %s from %s to %s",
                                      {Name, stored, aTarget});
    }
  }
  if (!found) table->Insert();
  table->FieldByName(u"Name")->SetValue(platform::Variant(Name), false, false);
  if (aKind == kTrigger) table->FieldByName(u"Target")->SetValue(platform::Variant(aTarget), false, false);
  table->FieldByName(u"Description")->SetValue(platform::Variant(Description), false, false);
  table->FieldByName(u"Source")->SetValue(platform::Variant(Source), false, false);
  // Code receives every byte of the stream's memory, from 0 up to Size, whatever the stream's
  // current position.
  const auto* bytes = static_cast<const std::uint8_t*>(stream->Memory());
  table->FieldByName(u"Code")->SetValue(platform::Variant::byteArray({bytes, static_cast<std::size_t>(stream->Size())}),
                                        false, false);
  // A found row is written back with Update and a new one with Post. A non-zero result raises.
  const TnxResult result = found ? table->Update() : table->Post(true);
  if (result != 0) throw EnxSqlDatabaseProxyException(result);
}

// A missing name raises the kind's notFound format, e.g. "View %s was not found" with the name.
void TnxSqlPSMDictionary::Drop(Kind aKind, const nxString& Name) {
  const PsmKindInfo& info = kPsmKinds[aKind];
  CheckEnabled();
  CheckWritable();
  CheckLocked();
  TnxSqlTableProxy* table = TableOf(aKind);
  if (!table) throw EnxInternalSQLException(info.noTable);
  if (!Find(table, Name)) throw EnxInternalSQLException(info.notFound, {Name});
  if (const TnxResult result = table->Delete()) throw EnxSqlDatabaseProxyException(result);
}

// A disabled dictionary answers false before the lock is checked. A kind with no open table also
// answers false.
bool TnxSqlPSMDictionary::Exists(Kind aKind, const nxString& Name) {
  if (FMode == dmDisabled) return false;
  CheckLocked();
  TnxSqlTableProxy* table = TableOf(aKind);
  return table && Find(table, Name);
}

// Answers a new stream at position 0 holding the stored Code bytes; the caller passes it to
// LoadEnd. A null or empty Code gives an empty stream. A missing row raises the kind's loadError.
TnxMemoryStream* TnxSqlPSMDictionary::LoadBegin(Kind aKind, const nxString& Name) {
  const PsmKindInfo& info = kPsmKinds[aKind];
  CheckEnabled();
  CheckLocked();
  TnxSqlTableProxy* table = TableOf(aKind);
  if (!table) throw EnxInternalSQLException(info.noTable);
  if (!Find(table, Name)) throw EnxInternalSQLException(info.loadError, {Name});
  const platform::Variant code = table->FieldByName(u"Code")->GetValue();
  // The stream is held by PsmStreamPtr until it is released to the caller, so a failing Write
  // frees it.
  PsmStreamPtr stream(platform::create<TnxMemoryStream>(), &psmFreeStream);
  if (!code.isNullOrEmpty()) {
    const std::span<const std::uint8_t> bytes = code.bytes();
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  stream->SetPosition(0);
  return stream.release();
}

// The stream is taken before CheckEnabled, so it is freed even when that check raises.
void TnxSqlPSMDictionary::LoadEnd(TnxMemoryStream* PSMStream) {
  PsmStreamPtr stream(PSMStream, &psmFreeStream);
  CheckEnabled();
}

// Copies Description and Source, and Target when aTarget is given, turning null values into empty
// strings. Answers false, leaving the outputs unchanged, when the dictionary is disabled, the
// table is not open or the name is not found.
bool TnxSqlPSMDictionary::QueryInfo(Kind aKind, const nxString& Name, nxString* aTarget, nxString& Description,
                                    nxString& Source) {
  if (FMode == dmDisabled) return false;
  CheckLocked();
  TnxSqlTableProxy* table = TableOf(aKind);
  if (!table || !Find(table, Name)) return false;
  auto text = [table](const char16_t* aField) {
    const platform::Variant value = table->FieldByName(aField)->GetValue();
    return value.isNullOrEmpty() ? nxString() : value.toString();
  };
  Description = text(u"Description");
  Source = text(u"Source");
  if (aTarget) *aTarget = text(u"Target");
  return true;
}

// The lock is checked even on a disabled dictionary. ClearRange drops any range Find left, so
// every row is walked in ixName order.
TnxSqlStringList TnxSqlPSMDictionary::List(Kind aKind) {
  CheckLocked();
  TnxSqlStringList list = psmNameList();
  TnxSqlTableProxy* table = TableOf(aKind);
  if (FMode == dmDisabled || !table) return list;
  table->ClearRange();
  for (bool more = table->First(); more; more = table->Next())
    list->add(table->FieldByName(u"Name")->GetValue().toString());
  return list;
}

// Walks ixTarget over the triggers of one target table, then makes ixName current again on both
// paths, as Find requires.
TnxSqlStringList TnxSqlPSMDictionary::TriggerListByTarget(const nxString& aTargetTableName) {
  CheckLocked();
  TnxSqlStringList list = psmNameList();
  TnxSqlTableProxy* table = TriggerTable;
  if (FMode == dmDisabled || !table) return list;
  table->SetIndex(kIxTarget);
  try {
    table->SetRange1(platform::Variant(aTargetTableName));
    for (bool more = table->First(); more; more = table->Next())
      list->add(table->FieldByName(u"Name")->GetValue().toString());
  } catch (...) {
    table->SetIndex(kIxName);
    throw;
  }
  table->SetIndex(kIxName);
  nxAssert(psmSameText(table->IndexName(table->GetCurrentIndexIndex()), kIxName), "ixName must be current again");
  return list;
}

// Loads and parses each routine of the kind in ixName order. The first one whose tree refers to
// aTableName, or to its column aColumnName when given, is written to Name and true is answered.
bool TnxSqlPSMDictionary::AnyRefersTo(Kind aKind, const nxString& aTableName, const nxString* aColumnName,
                                      nxString& Name) {
  if (FMode == dmDisabled || !TableOf(aKind)) return false;
  const TnxSqlStringList names = List(aKind);
  const bool tableOnly = aColumnName == nullptr;
  const platform::ClassInfo* expected = FindSqlNodeClass(kPsmKinds[aKind].nodeClass);
  for (int i = 0; i < names->count(); ++i) {
    const nxString& routine = names->strings(i);
    // In the table-only check, a procedure, function or view named like the table, ignoring case,
    // is skipped. For example, a check for table Orders passes over a view called Orders.
    if (tableOnly && aKind != kTrigger && psmSameText(routine, aTableName)) continue;
    PsmStreamPtr stream(LoadBegin(aKind, routine), &psmFreeStream);
    TnxSqlNode* node = nullptr;
    try {
      TnxSqlPSMReader reader(*stream);
      node = reader.ReadNode(nullptr);
      // The stream must decode to a root node of the kind's CREATE class. Anything else raises as
      // an invalid typecast, and the node read so far is then freed.
      if (!expected || !node->inheritsFrom(*expected) || !node->is<TnxSqlRootNode>())
        throw EnxInternalSQLException(u"Invalid class typecast");
    } catch (const EnxBaseException&) {
      platform::TObject::free(node);
      if (tableOnly && aKind == kView) continue;  // an unreadable view refers to nothing
      throw;
    }
    auto* root = static_cast<TnxSqlRootNode*>(node);
    bool refers = false;
    try {
      // RefersTo answers for the whole table and RefersTo2 for one column of it. The node is freed
      // on every path.
      refers = tableOnly ? root->RefersTo(aTableName) : root->RefersTo2(aTableName, *aColumnName);
    } catch (...) {
      platform::TObject::free(node);
      throw;
    }
    platform::TObject::free(node);
    if (refers) {
      Name = routine;
      return true;
    }
  }
  return false;
}

// ---- the families

TnxMemoryStream* TnxSqlPSMDictionary::ProcedureAddBegin(const nxString& Name, bool aCanOverwrite) {
  // The family methods fix the kind and pass everything through. Procedures and functions store no
  // target.
  return AddBegin(kProcedure, Name, aCanOverwrite);
}
void TnxSqlPSMDictionary::ProcedureAddEnd(const nxString& Name, const nxString& Description, const nxString& Source,
                                          TnxMemoryStream* PSMStream, bool aCanOverwrite) {
  AddEnd(kProcedure, Name, nxString(), Description, Source, PSMStream, aCanOverwrite);
}
void TnxSqlPSMDictionary::ProcedureDrop(const nxString& Name) { Drop(kProcedure, Name); }
bool TnxSqlPSMDictionary::ProcedureExists(const nxString& Name) { return Exists(kProcedure, Name); }
TnxMemoryStream* TnxSqlPSMDictionary::ProcedureLoadBegin(const nxString& Name) { return LoadBegin(kProcedure, Name); }
void TnxSqlPSMDictionary::ProcedureLoadEnd(TnxMemoryStream* PSMStream) { LoadEnd(PSMStream); }
bool TnxSqlPSMDictionary::ProcedureQueryInfo(const nxString& Name, nxString& Description, nxString& Source) {
  return QueryInfo(kProcedure, Name, nullptr, Description, Source);
}
TnxSqlStringList TnxSqlPSMDictionary::ProcedureList() { return List(kProcedure); }
bool TnxSqlPSMDictionary::AnyProcedureRefersTo(const nxString& aTableName, nxString& Name) {
  return AnyRefersTo(kProcedure, aTableName, nullptr, Name);
}
bool TnxSqlPSMDictionary::AnyProcedureRefersTo(const nxString& aTableName, const nxString& aColumnName,
                                               nxString& Name) {
  return AnyRefersTo(kProcedure, aTableName, &aColumnName, Name);
}

TnxMemoryStream* TnxSqlPSMDictionary::FunctionAddBegin(const nxString& Name, bool aCanOverwrite) {
  return AddBegin(kFunction, Name, aCanOverwrite);
}
void TnxSqlPSMDictionary::FunctionAddEnd(const nxString& Name, const nxString& Description, const nxString& Source,
                                         TnxMemoryStream* PSMStream, bool aCanOverwrite) {
  AddEnd(kFunction, Name, nxString(), Description, Source, PSMStream, aCanOverwrite);
}
void TnxSqlPSMDictionary::FunctionDrop(const nxString& Name) { Drop(kFunction, Name); }
bool TnxSqlPSMDictionary::FunctionExists(const nxString& Name) { return Exists(kFunction, Name); }
TnxMemoryStream* TnxSqlPSMDictionary::FunctionLoadBegin(const nxString& Name) { return LoadBegin(kFunction, Name); }
void TnxSqlPSMDictionary::FunctionLoadEnd(TnxMemoryStream* PSMStream) { LoadEnd(PSMStream); }
bool TnxSqlPSMDictionary::FunctionQueryInfo(const nxString& Name, nxString& Description, nxString& Source) {
  return QueryInfo(kFunction, Name, nullptr, Description, Source);
}
TnxSqlStringList TnxSqlPSMDictionary::FunctionList() { return List(kFunction); }
bool TnxSqlPSMDictionary::AnyFunctionRefersTo(const nxString& aTableName, nxString& Name) {
  return AnyRefersTo(kFunction, aTableName, nullptr, Name);
}
bool TnxSqlPSMDictionary::AnyFunctionRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name) {
  return AnyRefersTo(kFunction, aTableName, &aColumnName, Name);
}

TnxMemoryStream* TnxSqlPSMDictionary::TriggerAddBegin(const nxString& Name, bool aCanOverwrite) {
  return AddBegin(kTrigger, Name, aCanOverwrite);
}
void TnxSqlPSMDictionary::TriggerAddEnd(const nxString& aTriggerName, const nxString& aTargetTableName,
                                        const nxString& aDescription, const nxString& aSource,
                                        TnxMemoryStream* PSMStream, bool aCanOverwrite) {
  AddEnd(kTrigger, aTriggerName, aTargetTableName, aDescription, aSource, PSMStream, aCanOverwrite);
}
void TnxSqlPSMDictionary::TriggerDrop(const nxString& Name) { Drop(kTrigger, Name); }
bool TnxSqlPSMDictionary::TriggerExists(const nxString& Name) { return Exists(kTrigger, Name); }
TnxMemoryStream* TnxSqlPSMDictionary::TriggerLoadBegin(const nxString& Name) { return LoadBegin(kTrigger, Name); }
void TnxSqlPSMDictionary::TriggerLoadEnd(TnxMemoryStream* PSMStream) { LoadEnd(PSMStream); }
// Trigger info also returns the target table.
bool TnxSqlPSMDictionary::TriggerQueryInfo(const nxString& TriggerName, nxString& TargetTableName,
                                           nxString& Description, nxString& Source) {
  return QueryInfo(kTrigger, TriggerName, &TargetTableName, Description, Source);
}
TnxSqlStringList TnxSqlPSMDictionary::GetTriggerList() { return List(kTrigger); }
bool TnxSqlPSMDictionary::AnyTriggerRefersTo(const nxString& aTableName, nxString& Name) {
  return AnyRefersTo(kTrigger, aTableName, nullptr, Name);
}
bool TnxSqlPSMDictionary::AnyTriggerRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name) {
  return AnyRefersTo(kTrigger, aTableName, &aColumnName, Name);
}

// Views are always added without overwriting, so an existing view name raises in AddBegin.
TnxMemoryStream* TnxSqlPSMDictionary::ViewAddBegin(const nxString& ViewName) {
  return AddBegin(kView, ViewName, false);
}
void TnxSqlPSMDictionary::ViewAddEnd(const nxString& ViewName, const nxString& Description, const nxString& Source,
                                     TnxMemoryStream* PSMStream) {
  AddEnd(kView, ViewName, nxString(), Description, Source, PSMStream, false);
}
void TnxSqlPSMDictionary::ViewDrop(const nxString& Name) { Drop(kView, Name); }
bool TnxSqlPSMDictionary::ViewExists(const nxString& Name) { return Exists(kView, Name); }
TnxMemoryStream* TnxSqlPSMDictionary::ViewLoadBegin(const nxString& Name) { return LoadBegin(kView, Name); }
void TnxSqlPSMDictionary::ViewLoadEnd(TnxMemoryStream* PSMStream) { LoadEnd(PSMStream); }
bool TnxSqlPSMDictionary::ViewQueryInfo(const nxString& Name, nxString& Description, nxString& Source) {
  return QueryInfo(kView, Name, nullptr, Description, Source);
}
TnxSqlStringList TnxSqlPSMDictionary::ViewList() { return List(kView); }
bool TnxSqlPSMDictionary::AnyViewRefersTo(const nxString& aTableName, nxString& Name) {
  return AnyRefersTo(kView, aTableName, nullptr, Name);
}
bool TnxSqlPSMDictionary::AnyViewRefersTo(const nxString& aTableName, const nxString& aColumnName, nxString& Name) {
  return AnyRefersTo(kView, aTableName, &aColumnName, Name);
}
