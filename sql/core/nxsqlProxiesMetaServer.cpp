/*
 * Serves the server-level SQL metatables: the list of metatables, a one-row dummy, collations,
 * code pages, schemas (aliases), server settings, session statistics, users, user table passwords
 * and user access. Each constructor declares its columns through NX_SQL_SERVER_META_COLUMNS.
 * FirstRow and NextRow move the table's own cursor (RecIX, FIndex, a stats node or an enumerator),
 * and each field class's InnerGetValue reads the row under that cursor, answering NULL where no
 * row is current. FirstRow must run before any field is read. Alongside them are helpers that
 * reach user administration through the session's extenders, and TnxListConfiguration, which
 * gathers every server component's declared settings and reported values into one flat list.
 */
#include "nxsqlProxiesMetaServer.h"

#include <algorithm>
#include <array>

#include "nxllList.h"
#include "plBeep.h"
#include "plString.h"

// Both setting classes register a factory; TnxListConfiguration registers with nullptr, so the
// class registry cannot create it.
PL_CLASS_INFO_IMPL(TnxSettingsForSqlDic, TnxBaseSettings, "TnxSettingsForSqlDic",
                   &platform::factoryFor<TnxSettingsForSqlDic>)
PL_CLASS_INFO_IMPL(TnxSettingForListConfiguration, TnxSetting, "TnxSettingForListConfiguration",
                   &platform::factoryFor<TnxSettingForListConfiguration>)
PL_CLASS_INFO_IMPL(TnxListConfiguration, TnxBaseComponentConfiguration, "TnxListConfiguration", nullptr)

// ---------------------------------------------------------------------------
// User administration

TnxIntfPtr<InxUserAdministration> nxSqlUserAdministration(TnxAbstractSession* aSession) {
  // Asks the session's extenders for the user administration host. A null session, a failed
  // CreateInstanceFor or a null object gives an empty pointer.
  if (!aSession) return {};
  void* obj = nullptr;
  if (aSession->CreateInstanceFor(u"<Extenders>", nxUserAdministrationClassID, nullptr, InxUserAdministrationHost::IID,
                                  &obj) != nxS_OK ||
      !obj)
    return {};
  TnxIntfPtr<InxUserAdministrationHost> host(static_cast<InxUserAdministrationHost*>(obj), false);
  TnxIntfPtr<InxInterface> admin = host->GetUserAdministration();
  // The host's administration object, asked through nxSupports for InxUserAdministration.
  return nxSupports<InxUserAdministration>(admin.get());
}

// Makes the same extender lookup as nxSqlUserAdministration, but answers the host's logged-in
// user.
TnxIntfPtr<InxLoggedInUser31000> nxSqlLoggedInUser(TnxAbstractSession* aSession) {
  if (!aSession) return {};
  void* obj = nullptr;
  if (aSession->CreateInstanceFor(u"<Extenders>", nxUserAdministrationClassID, nullptr, InxUserAdministrationHost::IID,
                                  &obj) != nxS_OK ||
      !obj)
    return {};
  TnxIntfPtr<InxUserAdministrationHost> host(static_cast<InxUserAdministrationHost*>(obj), false);
  return host->GetLoggedInUser();
}

// An administrator only when the logged-in user also supports InxLoggedInAdministrator31000; an
// empty user stays empty.
TnxIntfPtr<InxLoggedInAdministrator31000> nxSqlLoggedInAdministrator(TnxAbstractSession* aSession) {
  TnxIntfPtr<InxLoggedInUser31000> user = nxSqlLoggedInUser(aSession);
  return nxSupports<InxLoggedInAdministrator31000>(user.get());
}

// The index is the #USERS column number declared further down: 0 USERID through 5 GLOBAL_ADMIN.
// Any other index answers NULL.
platform::Variant nxSqlUserColumn(InxUserEnumerator& aEnum, std::int32_t aIndex) {
  switch (aIndex) {
    case 0: return aEnum.GetUserID();
    case 1: return aEnum.GetUserName();
    case 2: return aEnum.GetDisabled();
    case 3: return aEnum.GetGlobalRead();
    case 4: return aEnum.GetGlobalWrite();
    case 5: return aEnum.GetGlobalAdmin();
    default: return platform::Variant::null();
  }
}

// The index follows the #USERTABLEPASSWORDS columns, 0 USERID, 1 ALIASNAME, 2 TABLENAME; any other
// index answers NULL.
platform::Variant nxSqlUserTablePasswordColumn(InxUserTablePasswordsEnumerator& aEnum, std::int32_t aIndex) {
  switch (aIndex) {
    case 0: return aEnum.GetUserID();
    case 1: return aEnum.GetAliasName();
    case 2: return aEnum.GetTableName();
    default: return platform::Variant::null();
  }
}

// The index follows the #USERACCESS columns, 0 to 5; any other index answers NULL.
platform::Variant nxSqlUserAccessColumn(InxUserAccessEnumerator& aEnum, std::int32_t aIndex) {
  switch (aIndex) {
    case 0: return aEnum.GetUserID();
    case 1: return aEnum.GetAliasName();
    case 2: return aEnum.GetTableName();
    case 3: return aEnum.GetRead();
    case 4: return aEnum.GetWrite();
    case 5: return aEnum.GetAdmin();
    default: return platform::Variant::null();
  }
}

// ---------------------------------------------------------------------------
// TnxSettingsForSqlDic

TnxSettingsForSqlDic::~TnxSettingsForSqlDic() { Clear(); }

// at() throws std::out_of_range for an index outside the list. A negative index becomes a huge
// size_t, so it throws too.
TnxBaseSetting* TnxSettingsForSqlDic::GetSetting(std::int32_t anIndex) {
  return sfsdList.at(std::size_t(anIndex)).get();
}

// Settings cannot be replaced in place; only the assertion runs.
void TnxSettingsForSqlDic::SetSetting(std::int32_t, TnxBaseSetting*) {
  nxAssert(false, "TnxSettingsForSqlDic.SetSetting not implemented");
}

// The list takes ownership of aSetting, and a null setting is ignored. Adding after Lookup has
// sorted would append out of order and break its binary search, hence the assertion.
TnxBaseSetting* TnxSettingsForSqlDic::AddSetting(TnxBaseSetting* aSetting) {
  if (!aSetting) return nullptr;
  nxAssert(!sfsdSorted, "settings added after the first look-up");
  sfsdList.emplace_back(aSetting);
  return aSetting;
}

void TnxSettingsForSqlDic::RemoveSetting(std::int32_t anIndex) {
  // The setting is moved out before erase and destroyed only once the list is consistent. An index
  // out of range throws from at() before anything is erased.
  TnxOwned<TnxBaseSetting> setting = std::move(sfsdList.at(std::size_t(anIndex)));
  sfsdList.erase(sfsdList.begin() + anIndex);
  setting.reset();
}

void TnxSettingsForSqlDic::Clear() {
  // Dropping the sorted flag makes the next Lookup sort again and lets AddSetting run without
  // tripping its assertion.
  sfsdSorted = false;
  for (TnxOwned<TnxBaseSetting>& setting : sfsdList) setting.reset();
  sfsdList.clear();
}

// On the first look-up after a Clear, sorts the list by nxCompareText on the names, then
// binary-searches it. stable_sort keeps duplicates in the order they were added, and lower_bound
// finds the first of them. For example, adding Port, Name, Port sorts to Name, Port, Port, and
// Lookup("Port") answers the first Port added.
TnxBaseSetting* TnxSettingsForSqlDic::Lookup(const nxString& aName) {
  const auto less = [](const TnxOwned<TnxBaseSetting>& a, const TnxOwned<TnxBaseSetting>& b) {
    return nxCompareText(a->Name(), b->Name()) < 0;
  };
  if (!sfsdSorted) {
    std::stable_sort(sfsdList.begin(), sfsdList.end(), less);
    sfsdSorted = true;
  }
  const auto nameLess = [](const TnxOwned<TnxBaseSetting>& s, const nxString& n) {
    return nxCompareText(s->Name(), n) < 0;
  };
  const auto it = std::lower_bound(sfsdList.begin(), sfsdList.end(), aName, nameLess);
  // Not found: either every name sorts before aName, or the first one not before it differs.
  if (it == sfsdList.end() || nxCompareText((*it)->Name(), aName) != 0) return nullptr;
  return it->get();
}

// ---------------------------------------------------------------------------
// TnxListConfiguration

TnxListConfiguration::TnxListConfiguration(TnxBaseServerConfiguration* aConfig)
    : TnxBaseComponentConfiguration(aConfig), FCurrentSettings(platform::create<TnxSettingsForSqlDic>()) {}

// The collected entries are destroyed before the settings of the last component.
TnxListConfiguration::~TnxListConfiguration() {
  FList.clear();
  FCurrentSettings.reset();
}

// These component classes are skipped while iterating the engine's dependents.
std::span<const std::string_view> TnxListConfiguration::IgnoredClasses() {
  static constexpr std::array<std::string_view, 3> kIgnored{"TnxSession", "TnxDatabase", "TnxCursor"};
  return kIgnored;
}

// Called back by a component's SaveConfig during CollectComponent. aName must be one of the
// settings the same component declared in GetConfigSettings, or it is reported as undeclared.
void TnxListConfiguration::SetValue(const nxString& aName, const platform::Variant& aValue) {
  TnxBaseSetting* setting = FCurrentSettings->Lookup(aName);
  if (!setting) {
    // A component reporting what it never declared is a fault of that
    // component: sound it and name it in the log.
    platform::messageBeep(0);
    if (FLogTo)
      FLogTo->lcLog(u"Server settings: component \"" + FCurrentComponent + u"\" reported the undeclared setting \"" +
                        aName + u"\"",
                    0, lpWarn);
    return;
  }
  // Settings marked not queryable or hidden from the GUI are dropped without a warning.
  if (setting->NotQueryable() || setting->HideFromGUI()) return;
  // Each entry is its own copy: Assign, then min and max set separately, then tagged with the
  // component and the reported value.
  auto entry = nxCreateOwned<TnxSettingForListConfiguration>();
  entry->Assign(*setting);
  entry->SetMin(setting->Min());
  entry->SetMax(setting->Max());
  entry->ComponentName = FCurrentComponent;
  entry->CurrentValue = aValue;
  FList.push_back(std::move(entry));
}

// The order is needed: clear the previous component's settings, let this one declare its own, then
// let SaveConfig report values that SetValue looks up among them. A component with an empty name
// is listed under its class name.
void TnxListConfiguration::CollectComponent(TnxComponent* aComponent) {
  FCurrentComponent = aComponent->Name();
  if (FCurrentComponent.empty()) FCurrentComponent = platform::fromUtf8(aComponent->className());
  FCurrentSettings->Clear();
  aComponent->GetConfigSettings(*FCurrentSettings);
  aComponent->SaveConfig(*this);
}

// A null engine collects nothing and leaves FLogTo as it was. Otherwise the engine receives the
// undeclared-setting warnings, and the final Clear leaves no settings of the last component
// behind.
void TnxListConfiguration::Collect(TnxStateComponent* aEngine) {
  if (!aEngine) return;
  FLogTo = aEngine;
  TnxIterationListPtr components = aEngine->IterateDependentsEx(IgnoredClasses());
  for (std::int32_t i = 0; i < components->Count(); ++i) CollectComponent(components->Items(i));
  FCurrentSettings->Clear();
}

// ---------------------------------------------------------------------------
// The metatables

namespace {

// The factory kept in each metatable's class table; it builds T for the given database proxy.
template <class T>
TnxSqlDicTable* serverMetaCreate(TnxSqlDatabaseProxy* aDataBase) {
  return platform::create<T>(aDataBase);
}

// One declared column: its name, field type and the size handed to the field constructor.
struct TServerMetaColumn {
  const char16_t* Name;
  TnxFieldType Type;
  std::int32_t Size;
};

// The first 128 characters, as the name and description columns hold.
nxString serverMetaName128(const nxString& aText) { return aText.substr(0, 128); }

// The session behind the proxy's server database; nullptr when the proxy or its database is
// missing.
TnxAbstractSession* serverMetaSession(TnxSqlDatabaseProxy* aDataBase) {
  TnxSqlAbstractDatabase* database = aDataBase ? aDataBase->ServerDatabase() : nullptr;
  return database ? database->Session() : nullptr;
}

}  // namespace

// Registers a metatable under its own class name, with a class table holding its factory.
#define NX_SQL_SERVER_META_CLASS(Cls)                                                 \
  namespace {                                                                         \
  constexpr TnxSqlDicTableClass kServerMeta##Cls{&serverMetaCreate<Cls>};             \
  }                                                                                   \
  PL_CLASS_INFO_IMPL_TABLE(Cls, TnxSqlDicTable, #Cls, nullptr, platform::bindClassTable(kServerMeta##Cls))

NX_SQL_SERVER_META_CLASS(TnxSqlDicTableMeta)
NX_SQL_SERVER_META_CLASS(TnxSqlDicTableNull)
NX_SQL_SERVER_META_CLASS(TnxSqlDicTableCollations)
NX_SQL_SERVER_META_CLASS(TnxSqlDicTableCodePages)
NX_SQL_SERVER_META_CLASS(TnxSqlDicTableSchemas)
NX_SQL_SERVER_META_CLASS(TnxSqlDicServerSettings)
NX_SQL_SERVER_META_CLASS(TnxSqlDicSessionStats)
NX_SQL_SERVER_META_CLASS(TnxSqlDicUsers)
NX_SQL_SERVER_META_CLASS(TnxSqlDicUserTablePasswords)
NX_SQL_SERVER_META_CLASS(TnxSqlDicUserAccess)
namespace {
// Registered by hand rather than through the macro, because its parent class is
// TnxSqlDicSessionStats, not TnxSqlDicTable.
constexpr TnxSqlDicTableClass kServerMetaTnxSqlDicCurrentSessionStats{
    &serverMetaCreate<TnxSqlDicCurrentSessionStats>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicCurrentSessionStats, TnxSqlDicSessionStats, "TnxSqlDicCurrentSessionStats", nullptr,
                         platform::bindClassTable(kServerMetaTnxSqlDicCurrentSessionStats))

PL_CLASS_INFO_IMPL(TnxSqlDicFieldMeta, TnxSqlDicField, "TnxSqlDicFieldMeta", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldNull, TnxSqlDicField, "TnxSqlDicFieldNull", nullptr)
PL_CLASS_INFO_IMPL(TnxsqlDicFieldCollation, TnxSqlDicField, "TnxsqlDicFieldCollation", nullptr)
PL_CLASS_INFO_IMPL(TnxsqlDicFieldCodePage, TnxSqlDicField, "TnxsqlDicFieldCodePage", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldSchema, TnxSqlDicField, "TnxSqlDicFieldSchema", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldServerSettings, TnxSqlDicField, "TnxSqlDicFieldServerSettings", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldSessionStats, TnxSqlDicField, "TnxSqlDicFieldSessionStats", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldUsers, TnxSqlDicField, "TnxSqlDicFieldUsers", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldUserTablePasswords, TnxSqlDicField, "TnxSqlDicFieldUserTablePasswords", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldUserAccess, TnxSqlDicField, "TnxSqlDicFieldUserAccess", nullptr)

// Adds the columns of aColumns as field class F, numbered in order.
#define NX_SQL_SERVER_META_COLUMNS(F, ...)                                                     \
  do {                                                                                         \
    const TServerMetaColumn columns[] = {__VA_ARGS__};                                         \
    std::int32_t index = 0;                                                                    \
    for (const TServerMetaColumn& c : columns)                                                 \
      AddDicField(platform::create<F>(this, index++, c.Type, c.Size, nxString(c.Name)));        \
  } while (false)

// ---- #META

TnxSqlDicTableMeta::TnxSqlDicTableMeta(TnxSqlDatabaseProxy* aDataBase) : TnxSqlDicTable(aDataBase, u"#META") {
  // The macro numbers the columns 0, 1, 2 in order of appearance; that number is the FIndex each
  // field switches on.
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldMeta, {u"METATABLE_INDEX", nxtWord32, 4},
                             {u"METATABLE_NAME", nxtWideString, 128}, {u"METATABLE_DESCRIPTION", nxtWideString, 256});
}

// Always reports a first row.
bool TnxSqlDicTableMeta::FirstRow() {
  RecIX = 0;
  return true;
}

bool TnxSqlDicTableMeta::NextRow() {
  // With N metatables, the rows are 0 to N-1; at N-1 the step fails and RecIX stays on the last
  // row.
  if (RecIX >= nxSqlMetaTableCount - 1) return false;
  ++RecIX;
  ++RecID;
  return true;
}

void TnxSqlDicFieldMeta::InnerGetValue(platform::Variant& Value) {
  const auto* table = static_cast<TnxSqlDicTableMeta*>(DicTable());
  // at() throws if RecIX lies outside the name list.
  const TnxSqlMetaTableName& entry = nxSqlMetaTableNames.at(std::size_t(table->RecIX));
  switch (FIndex) {
    case 0: Value = platform::Variant::fromLongWord(std::uint32_t(table->RecIX)); break;
    case 1: Value = platform::Variant(nxString(entry.Name)); break;
    case 2: Value = platform::Variant(nxString(entry.Description)); break;
    default: Value = platform::Variant::null();
  }
}

// ---- #DUMMY

TnxSqlDicTableNull::TnxSqlDicTableNull(TnxSqlDatabaseProxy* aDataBase) : TnxSqlDicTable(aDataBase, u"#DUMMY") {
  // A single boolean column.
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldNull, {u"#DUMMY", nxtBoolean, 1});
}

// Exactly one row: FirstRow is always true, NextRow always false, and the column is always NULL.
bool TnxSqlDicTableNull::FirstRow() {
  return true;
}

bool TnxSqlDicTableNull::NextRow() { return false; }

void TnxSqlDicFieldNull::InnerGetValue(platform::Variant& Value) { Value = platform::Variant::null(); }

// ---- #COLLATIONS and #CODEPAGES

namespace {
// Column aColumn (0 the id, 1 the name) of row aRow of a catalogue; NULL past its end.
void serverMetaNameIdValue(const TnxNameIdList& aList, std::int32_t aRow, std::int32_t aColumn,
                           platform::Variant& Value) {
  // A row past the end answers NULL. Column 0 is the id; any other column is the name, cut to 128
  // characters.
  if (aRow >= aList.Count()) {
    Value = platform::Variant::null();
    return;
  }
  if (aColumn == 0)
    Value = platform::Variant::fromLongWord(std::uint32_t(aList.Ids(aRow)));
  else
    Value = platform::Variant(serverMetaName128(aList.Names(aRow)));
}
}  // namespace

TnxSqlDicTableCollations::TnxSqlDicTableCollations(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#COLLATIONS") {
  NX_SQL_SERVER_META_COLUMNS(TnxsqlDicFieldCollation, {u"COLLATION_ID", nxtWord32, 4},
                             {u"COLLATION_NAME", nxtWideString, 128});
}

// No rows when the locale list is empty.
bool TnxSqlDicTableCollations::FirstRow() {
  RecIX = 0;
  return nxGetLocaleList().Count() > 0;
}

bool TnxSqlDicTableCollations::NextRow() {
  // The count is read from the list again on each step.
  return StepRow(RecIX, std::size_t(nxGetLocaleList().Count()));
}

void TnxsqlDicFieldCollation::InnerGetValue(platform::Variant& Value) {
  // Reads the global locale list at the table's RecIX.
  serverMetaNameIdValue(nxGetLocaleList(), static_cast<TnxSqlDicTableCollations*>(DicTable())->RecIX, FIndex, Value);
}

TnxSqlDicTableCodePages::TnxSqlDicTableCodePages(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#CODEPAGES") {
  NX_SQL_SERVER_META_COLUMNS(TnxsqlDicFieldCodePage, {u"CODEPAGE_ID", nxtWord32, 4},
                             {u"CODEPAGE_NAME", nxtWideString, 128});
}

bool TnxSqlDicTableCodePages::FirstRow() {
  RecIX = 0;
  return nxGetCodePageList().Count() > 0;
}

bool TnxSqlDicTableCodePages::NextRow() {
  return StepRow(RecIX, std::size_t(nxGetCodePageList().Count()));
}

void TnxsqlDicFieldCodePage::InnerGetValue(platform::Variant& Value) {
  serverMetaNameIdValue(nxGetCodePageList(), static_cast<TnxSqlDicTableCodePages*>(DicTable())->RecIX, FIndex, Value);
}

// ---- #SCHEMAS

TnxSqlDicTableSchemas::TnxSqlDicTableSchemas(TnxSqlDatabaseProxy* aDataBase) : TnxSqlDicTable(aDataBase, u"#SCHEMAS") {
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldSchema, {u"SCHEMA_NAME", nxtWideString, 128},
                             {u"SCHEMA_PATH", nxtWideString, 260});
  // The alias list is read once, at construction. Without a session it stays empty, and the table
  // has no rows.
  if (TnxAbstractSession* session = serverMetaSession(aDataBase)) session->AliasGetList(Aliases);
}

bool TnxSqlDicTableSchemas::FirstRow() {
  RecIX = 0;
  return !Aliases.empty();
}

bool TnxSqlDicTableSchemas::NextRow() {
  return StepRow(RecIX, Aliases.size());
}

void TnxSqlDicFieldSchema::InnerGetValue(platform::Variant& Value) {
  const auto* table = static_cast<TnxSqlDicTableSchemas*>(DicTable());
  // Past the end answers NULL. Column 0 is the alias name; any other column is its path.
  if (std::size_t(table->RecIX) >= table->Aliases.size()) {
    Value = platform::Variant::null();
    return;
  }
  const TnxAliasDescriptor& alias = *table->Aliases[std::size_t(table->RecIX)];
  Value = platform::Variant(FIndex == 0 ? alias.adAlias : alias.adPath);
}

// ---- #SERVER_SETTINGS

TnxSqlDicServerSettings::TnxSqlDicServerSettings(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#SERVER_SETTINGS"), FSettings(platform::create<TnxListConfiguration>()) {
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldServerSettings, {u"Component", nxtWideString, 256},
                             {u"Name", nxtWideString, 256}, {u"Value", nxtBlobMemo, 0});
  // The settings are collected once, at construction, from the server engine. Without a server
  // database the list stays empty.
  TnxSqlAbstractDatabase* database = aDataBase ? aDataBase->ServerDatabase() : nullptr;
  if (database) FSettings->Collect(database->GetServerEngine());
}

bool TnxSqlDicServerSettings::FirstRow() {
  // Here FIndex is the table's row position, not the field's column number of the same name. An
  // empty list gives no rows.
  FIndex = 0;
  return FIndex < FSettings->Count();
}

bool TnxSqlDicServerSettings::NextRow() {
  // FIndex is advanced before the check, so after the last row it sits one past the end;
  // InnerGetValue guards against that.
  ++FIndex;
  if (FIndex >= FSettings->Count()) return false;
  ++RecID;
  return true;
}

void TnxSqlDicFieldServerSettings::InnerGetValue(platform::Variant& Value) {
  const auto* table = static_cast<TnxSqlDicServerSettings*>(DicTable());
  if (table->FIndex >= table->FSettings->Count()) {
    Value = platform::Variant::null();
    return;
  }
  const TnxSettingForListConfiguration* entry = table->FSettings->Item(table->FIndex);
  switch (FIndex) {
    case 0: Value = platform::Variant(entry->ComponentName); break;
    case 1: Value = platform::Variant(entry->Name()); break;
    // Column 2, and any higher column, answers the reported value as it was collected.
    default: Value = entry->CurrentValue;
  }
}

// ---- #SESSIONS_STATS and #CURRENT_SESSION_STATS

TnxSqlDicSessionStats::TnxSqlDicSessionStats(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicSessionStats(aDataBase, u"#SESSIONS_STATS") {}

TnxSqlDicSessionStats::TnxSqlDicSessionStats(TnxSqlDatabaseProxy* aDataBase, const nxString& aName)
    : TnxSqlDicTable(aDataBase, aName) {
  // 17 columns: five describe the session, and columns 5 to 16 read the snapshot counters in
  // order.
  NX_SQL_SERVER_META_COLUMNS(
      TnxSqlDicFieldSessionStats, {u"NUMBER", nxtInt32, 0}, {u"STARTED", nxtDateTime, 0}, {u"CLOSED", nxtDateTime, 0},
      {u"USERNAME", nxtWideString, 256}, {u"CONNECTED_FROM", nxtWideString, 0}, {u"EXECUTED_CALLS", nxtInt64, 0},
      {u"EXECUTED_QUERIES", nxtInt64, 0}, {u"EXECUTED_FOR_MSEC", nxtInt64, 0}, {u"EXECUTED_FOR_CYCLES", nxtInt64, 0},
      {u"BLOCKS_READ", nxtInt64, 0}, {u"BLOCKS_WRITTEN", nxtInt64, 0}, {u"TRANSACTIONS_COMMIT", nxtInt64, 0},
      {u"TRANSACTIONS_ROLLBACK", nxtInt64, 0}, {u"TRANSACTIONS_NESTED_COMMIT", nxtInt64, 0},
      {u"TRANSACTIONS_NESTED_ROLLBACK", nxtInt64, 0}, {u"TRANSACTIONS_DEADLOCK", nxtInt64, 0},
      {u"TRANSACTIONS_CORRUPTED", nxtInt64, 0});
}

// Makes aStats the current row and takes one snapshot of its counters through Update, so all
// counter columns of a row come from the same read. A null node ends the walk, and the fields then
// answer NULL.
bool TnxSqlDicSessionStats::Reached(TnxSessionStats* aStats) {
  FCurrent = aStats;
  if (!aStats) return false;
  FCounters = aStats->Update();
  return true;
}

bool TnxSqlDicSessionStats::FirstRow() {
  return Reached(TnxSessionStats::Head());
}

bool TnxSqlDicSessionStats::NextRow() {
  if (!FCurrent) return false;
  // Follows the stats chain with Next. At its end, FCurrent stays on the last node.
  TnxSessionStats* next = FCurrent->Next();
  if (!next) return false;
  ++RecID;
  return Reached(next);
}

TnxSqlDicCurrentSessionStats::TnxSqlDicCurrentSessionStats(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicSessionStats(aDataBase, u"#CURRENT_SESSION_STATS") {}

// A single row: the statistics of the current session only.
bool TnxSqlDicCurrentSessionStats::FirstRow() {
  return Reached(TnxSessionStats::Current());
}

bool TnxSqlDicCurrentSessionStats::NextRow() { return false; }

void TnxSqlDicFieldSessionStats::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicSessionStats*>(DicTable());
  TnxSessionStats* stats = table->FCurrent;
  if (!stats) {
    Value = platform::Variant::null();
    return;
  }
  switch (FIndex) {
    case 0: Value = platform::Variant(stats->SessionNumber()); break;
    case 1: Value = platform::Variant::fromDate(stats->Started()); break;
    case 2: {
      const platform::DateTime closed = stats->ExtClosed();
      // A zero close time means the session is still open, which answers NULL.
      Value = closed == 0 ? platform::Variant::null() : platform::Variant::fromDate(closed);
      break;
    }
    case 3: Value = platform::Variant(stats->UserName()); break;
    case 4: Value = platform::Variant(stats->ConnectedFrom()); break;
    default:
      // For example, FIndex 7 (EXECUTED_FOR_MSEC) reads FCounters[2]. Columns beyond the counter
      // count answer NULL.
      if (FIndex >= 5 && FIndex < 5 + nxSessionStatsCounterCount)
        Value = platform::Variant(table->FCounters[std::size_t(FIndex - 5)]);
      else
        Value = platform::Variant::null();
  }
}

// ---- #USERS, #USERTABLEPASSWORDS, #USERACCESS

namespace {

// The enumerator to walk: asked of the extenders on the first walk only.
template <class I, class Make>
bool serverMetaUsersFirst(TnxSqlDatabaseProxy* aDataBase, bool& aAsked, TnxIntfPtr<I>& aEnum, Make aMake) {
  // The extenders are asked only on the first walk. If that fails, aAsked stays true, so every
  // later FirstRow answers false without asking again. Each FirstRow resets the enumerator and
  // moves to its first item, giving false when it has none.
  if (!aAsked) {
    aAsked = true;
    if (TnxIntfPtr<InxUserAdministration> admin = nxSqlUserAdministration(serverMetaSession(aDataBase)); admin.get())
      aEnum = aMake(*admin.get());
  }
  if (!aEnum.get()) return false;
  aEnum->Reset();
  return aEnum->MoveNext();
}

}  // namespace

TnxSqlDicUsers::TnxSqlDicUsers(TnxSqlDatabaseProxy* aDataBase) : TnxSqlDicTable(aDataBase, u"#USERS") {
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldUsers, {u"USERID", nxtGuid, 0}, {u"USERNAME", nxtWideString, 256},
                             {u"DISABLED", nxtBoolean, 0}, {u"GLOBAL_READ", nxtBoolean, 0},
                             {u"GLOBAL_WRITE", nxtBoolean, 0}, {u"GLOBAL_ADMIN", nxtBoolean, 0});
}

bool TnxSqlDicUsers::FirstRow() {
  // The lambda chooses which enumerator the shared helper asks the administration for.
  return serverMetaUsersFirst(FDataBase, FAsked, FUsers,
                              [](InxUserAdministration& a) { return a.CreateUserEnumerator(); });
}

bool TnxSqlDicUsers::NextRow() {
  // With no enumerator there are no rows; RecID counts the rows past the first.
  if (!FUsers.get() || !FUsers->MoveNext()) return false;
  ++RecID;
  return true;
}

void TnxSqlDicFieldUsers::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicUsers*>(DicTable());
  // Reads the enumerator's current item by column number.
  Value = table->FUsers.get() ? nxSqlUserColumn(*table->FUsers.get(), FIndex) : platform::Variant::null();
}

TnxSqlDicUserTablePasswords::TnxSqlDicUserTablePasswords(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#USERTABLEPASSWORDS") {
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldUserTablePasswords, {u"USERID", nxtGuid, 0},
                             {u"ALIASNAME", nxtWideString, 256}, {u"TABLENAME", nxtWideString, 256});
}

bool TnxSqlDicUserTablePasswords::FirstRow() {
  // Uses the same walk as #USERS, with the table-passwords enumerator.
  return serverMetaUsersFirst(FDataBase, FAsked, FUserTablePasswords,
                              [](InxUserAdministration& a) { return a.CreateUserTablePasswordsEnumerator(); });
}

bool TnxSqlDicUserTablePasswords::NextRow() {
  if (!FUserTablePasswords.get() || !FUserTablePasswords->MoveNext()) return false;
  ++RecID;
  return true;
}

void TnxSqlDicFieldUserTablePasswords::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicUserTablePasswords*>(DicTable());
  Value = table->FUserTablePasswords.get() ? nxSqlUserTablePasswordColumn(*table->FUserTablePasswords.get(), FIndex)
                                           : platform::Variant::null();
}

TnxSqlDicUserAccess::TnxSqlDicUserAccess(TnxSqlDatabaseProxy* aDataBase) : TnxSqlDicTable(aDataBase, u"#USERACCESS") {
  NX_SQL_SERVER_META_COLUMNS(TnxSqlDicFieldUserAccess, {u"USERID", nxtGuid, 0}, {u"ALIASNAME", nxtWideString, 256},
                             {u"TABLENAME", nxtWideString, 256}, {u"READ", nxtBoolean, 0},
                             {u"WRITE", nxtBoolean, 0}, {u"ADMIN", nxtBoolean, 0});
}

bool TnxSqlDicUserAccess::FirstRow() {
  // Uses the same walk as #USERS, with the user-access enumerator.
  return serverMetaUsersFirst(FDataBase, FAsked, FUserAccess,
                              [](InxUserAdministration& a) { return a.CreateUserAccessEnumerator(); });
}

bool TnxSqlDicUserAccess::NextRow() {
  if (!FUserAccess.get() || !FUserAccess->MoveNext()) return false;
  ++RecID;
  return true;
}

void TnxSqlDicFieldUserAccess::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicUserAccess*>(DicTable());
  // Without an enumerator every column answers NULL.
  Value = table->FUserAccess.get() ? nxSqlUserAccessColumn(*table->FUserAccess.get(), FIndex) : platform::Variant::null();
}
