// Stand-in metatables: no columns, no rows.
#include "nxsqlProxiesMetaPending.h"

namespace {

template <class T>
TnxSqlDicTable* pendingCreate(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase) {
  return platform::create<T>(aOwner, aDataBase);
}

}  // namespace

namespace {
// Class table for #META: its Create entry is the virtual constructor through which the registry
// makes this metatable.
constexpr TnxSqlDicTableClass kTnxSqlDicTableMetaClass{&pendingCreate<TnxSqlDicTableMeta>};
}
// Registers TnxSqlDicTableMeta under its own class name, with TnxSqlDicTable as parent, and binds
// the class table so registry creation goes through pendingCreate.
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableMeta, TnxSqlDicTable, "TnxSqlDicTableMeta", nullptr, platform::bindClassTable(kTnxSqlDicTableMetaClass))
TnxSqlDicTableMeta::TnxSqlDicTableMeta(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#META") {}
// First marks the row as real and restarts the record count, so RecordNumber reads 0 afterwards.
// It then reports that there is no row, so a scan ends before any field is read.
bool TnxSqlDicTableMeta::First() {
  Positioned();
  RecID = 0;
  return false;
}
// There is never a row to step to; RecID is left as First set it.
bool TnxSqlDicTableMeta::Next() { return false; }

namespace {
// Class table for #DUMMY, built the same way as the others through pendingCreate.
constexpr TnxSqlDicTableClass kTnxSqlDicTableNullClass{&pendingCreate<TnxSqlDicTableNull>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableNull, TnxSqlDicTable, "TnxSqlDicTableNull", nullptr, platform::bindClassTable(kTnxSqlDicTableNullClass))
TnxSqlDicTableNull::TnxSqlDicTableNull(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#DUMMY") {}
// Empty scan: Positioned clears Nulled and RecID drops to 0 before false is returned.
bool TnxSqlDicTableNull::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableNull::Next() { return false; }

namespace {
constexpr TnxSqlDicTableClass kTnxSqlDicTableFunctionsClass{&pendingCreate<TnxSqlDicTableFunctions>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableFunctions, TnxSqlDicTable, "TnxSqlDicTableFunctions", nullptr, platform::bindClassTable(kTnxSqlDicTableFunctionsClass))
TnxSqlDicTableFunctions::TnxSqlDicTableFunctions(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#FUNCTIONS") {}
// Same empty scan as #META: the state is reset, then no first row is reported.
bool TnxSqlDicTableFunctions::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableFunctions::Next() { return false; }

namespace {
constexpr TnxSqlDicTableClass kTnxSqlDicTableProceduresClass{&pendingCreate<TnxSqlDicTableProcedures>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableProcedures, TnxSqlDicTable, "TnxSqlDicTableProcedures", nullptr, platform::bindClassTable(kTnxSqlDicTableProceduresClass))
TnxSqlDicTableProcedures::TnxSqlDicTableProcedures(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#PROCEDURES") {}
// First of #PROCEDURES: resets Nulled and RecID, then returns false.
bool TnxSqlDicTableProcedures::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableProcedures::Next() { return false; }

namespace {
// Class table for #PROCEDURE_ARGUMENTS; its constructor passes the registry name through to
// TnxSqlDicTable.
constexpr TnxSqlDicTableClass kTnxSqlDicTableProcedureArgsClass{&pendingCreate<TnxSqlDicTableProcedureArgs>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableProcedureArgs, TnxSqlDicTable, "TnxSqlDicTableProcedureArgs", nullptr, platform::bindClassTable(kTnxSqlDicTableProcedureArgsClass))
TnxSqlDicTableProcedureArgs::TnxSqlDicTableProcedureArgs(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#PROCEDURE_ARGUMENTS") {}
// Even with zero rows, First still clears Nulled so a later NullRecord/First sequence reads as
// positioned.
bool TnxSqlDicTableProcedureArgs::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableProcedureArgs::Next() { return false; }

namespace {
// Class table for #TRIGGERS.
constexpr TnxSqlDicTableClass kTnxSqlDicTableTriggersClass{&pendingCreate<TnxSqlDicTableTriggers>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableTriggers, TnxSqlDicTable, "TnxSqlDicTableTriggers", nullptr, platform::bindClassTable(kTnxSqlDicTableTriggersClass))
TnxSqlDicTableTriggers::TnxSqlDicTableTriggers(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#TRIGGERS") {}
// First of #TRIGGERS: an empty scan, and RecordNumber is 0 afterwards.
bool TnxSqlDicTableTriggers::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableTriggers::Next() { return false; }

namespace {
// Class table for #VIEWS.
constexpr TnxSqlDicTableClass kTnxSqlDicTableViewsClass{&pendingCreate<TnxSqlDicTableViews>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableViews, TnxSqlDicTable, "TnxSqlDicTableViews", nullptr, platform::bindClassTable(kTnxSqlDicTableViewsClass))
TnxSqlDicTableViews::TnxSqlDicTableViews(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#VIEWS") {}
// First of #VIEWS: no row; Next below also returns false without touching RecID.
bool TnxSqlDicTableViews::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableViews::Next() { return false; }

namespace {
// Class table for #COLLATIONS.
constexpr TnxSqlDicTableClass kTnxSqlDicTableCollationsClass{&pendingCreate<TnxSqlDicTableCollations>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableCollations, TnxSqlDicTable, "TnxSqlDicTableCollations", nullptr, platform::bindClassTable(kTnxSqlDicTableCollationsClass))
TnxSqlDicTableCollations::TnxSqlDicTableCollations(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#COLLATIONS") {}
// First of #COLLATIONS: same reset-and-fail sequence.
bool TnxSqlDicTableCollations::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableCollations::Next() { return false; }

namespace {
// Class table for #CODEPAGES.
constexpr TnxSqlDicTableClass kTnxSqlDicTableCodePagesClass{&pendingCreate<TnxSqlDicTableCodePages>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableCodePages, TnxSqlDicTable, "TnxSqlDicTableCodePages", nullptr, platform::bindClassTable(kTnxSqlDicTableCodePagesClass))
TnxSqlDicTableCodePages::TnxSqlDicTableCodePages(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#CODEPAGES") {}
// First of #CODEPAGES: reports no row.
bool TnxSqlDicTableCodePages::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableCodePages::Next() { return false; }

namespace {
// Class table for #FUNCTION_ARGUMENTS.
constexpr TnxSqlDicTableClass kTnxSqlDicTableFunctionArgsClass{&pendingCreate<TnxSqlDicTableFunctionArgs>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableFunctionArgs, TnxSqlDicTable, "TnxSqlDicTableFunctionArgs", nullptr, platform::bindClassTable(kTnxSqlDicTableFunctionArgsClass))
TnxSqlDicTableFunctionArgs::TnxSqlDicTableFunctionArgs(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#FUNCTION_ARGUMENTS") {}
// First of #FUNCTION_ARGUMENTS: empty scan.
bool TnxSqlDicTableFunctionArgs::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableFunctionArgs::Next() { return false; }

namespace {
// Class table for #SCHEMAS.
constexpr TnxSqlDicTableClass kTnxSqlDicTableSchemasClass{&pendingCreate<TnxSqlDicTableSchemas>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableSchemas, TnxSqlDicTable, "TnxSqlDicTableSchemas", nullptr, platform::bindClassTable(kTnxSqlDicTableSchemasClass))
TnxSqlDicTableSchemas::TnxSqlDicTableSchemas(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#SCHEMAS") {}
// First of #SCHEMAS: empty scan.
bool TnxSqlDicTableSchemas::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableSchemas::Next() { return false; }

namespace {
// Class table for #ASSEMBLIES.
constexpr TnxSqlDicTableClass kTnxSqlDicTableAssembliesClass{&pendingCreate<TnxSqlDicTableAssemblies>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableAssemblies, TnxSqlDicTable, "TnxSqlDicTableAssemblies", nullptr, platform::bindClassTable(kTnxSqlDicTableAssembliesClass))
TnxSqlDicTableAssemblies::TnxSqlDicTableAssemblies(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#ASSEMBLIES") {}
// First of #ASSEMBLIES: empty scan.
bool TnxSqlDicTableAssemblies::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableAssemblies::Next() { return false; }

namespace {
// Class table for #ASSEMBLYFUNCTIONS.
constexpr TnxSqlDicTableClass kTnxSqlDicTableAssemblyFunctionsClass{&pendingCreate<TnxSqlDicTableAssemblyFunctions>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableAssemblyFunctions, TnxSqlDicTable, "TnxSqlDicTableAssemblyFunctions", nullptr, platform::bindClassTable(kTnxSqlDicTableAssemblyFunctionsClass))
TnxSqlDicTableAssemblyFunctions::TnxSqlDicTableAssemblyFunctions(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#ASSEMBLYFUNCTIONS") {}
// First of #ASSEMBLYFUNCTIONS: empty scan.
bool TnxSqlDicTableAssemblyFunctions::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicTableAssemblyFunctions::Next() { return false; }

namespace {
// Class table for #SERVER_SETTINGS.
constexpr TnxSqlDicTableClass kTnxSqlDicServerSettingsClass{&pendingCreate<TnxSqlDicServerSettings>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicServerSettings, TnxSqlDicTable, "TnxSqlDicServerSettings", nullptr, platform::bindClassTable(kTnxSqlDicServerSettingsClass))
TnxSqlDicServerSettings::TnxSqlDicServerSettings(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#SERVER_SETTINGS") {}
// First of #SERVER_SETTINGS: empty scan, RecID 0.
bool TnxSqlDicServerSettings::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicServerSettings::Next() { return false; }

namespace {
// Class table for #SESSIONS_STATS.
constexpr TnxSqlDicTableClass kTnxSqlDicSessionStatsClass{&pendingCreate<TnxSqlDicSessionStats>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicSessionStats, TnxSqlDicTable, "TnxSqlDicSessionStats", nullptr, platform::bindClassTable(kTnxSqlDicSessionStatsClass))
TnxSqlDicSessionStats::TnxSqlDicSessionStats(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#SESSIONS_STATS") {}
// First of #SESSIONS_STATS: empty scan.
bool TnxSqlDicSessionStats::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicSessionStats::Next() { return false; }

namespace {
// Class table for #CURRENT_SESSION_STATS.
constexpr TnxSqlDicTableClass kTnxSqlDicCurrentSessionStatsClass{&pendingCreate<TnxSqlDicCurrentSessionStats>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicCurrentSessionStats, TnxSqlDicTable, "TnxSqlDicCurrentSessionStats", nullptr, platform::bindClassTable(kTnxSqlDicCurrentSessionStatsClass))
TnxSqlDicCurrentSessionStats::TnxSqlDicCurrentSessionStats(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#CURRENT_SESSION_STATS") {}
// First of #CURRENT_SESSION_STATS: empty scan.
bool TnxSqlDicCurrentSessionStats::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicCurrentSessionStats::Next() { return false; }

namespace {
// Class table for #USERS.
constexpr TnxSqlDicTableClass kTnxSqlDicUsersClass{&pendingCreate<TnxSqlDicUsers>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicUsers, TnxSqlDicTable, "TnxSqlDicUsers", nullptr, platform::bindClassTable(kTnxSqlDicUsersClass))
TnxSqlDicUsers::TnxSqlDicUsers(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#USERS") {}
// First of #USERS: empty scan.
bool TnxSqlDicUsers::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicUsers::Next() { return false; }

namespace {
// Class table for #USERTABLEPASSWORDS.
constexpr TnxSqlDicTableClass kTnxSqlDicUserTablePasswordsClass{&pendingCreate<TnxSqlDicUserTablePasswords>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicUserTablePasswords, TnxSqlDicTable, "TnxSqlDicUserTablePasswords", nullptr, platform::bindClassTable(kTnxSqlDicUserTablePasswordsClass))
TnxSqlDicUserTablePasswords::TnxSqlDicUserTablePasswords(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#USERTABLEPASSWORDS") {}
// First of #USERTABLEPASSWORDS: empty scan; since there are no fields, nothing is ever read.
bool TnxSqlDicUserTablePasswords::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicUserTablePasswords::Next() { return false; }

namespace {
constexpr TnxSqlDicTableClass kTnxSqlDicUserAccessClass{&pendingCreate<TnxSqlDicUserAccess>};
}
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicUserAccess, TnxSqlDicTable, "TnxSqlDicUserAccess", nullptr, platform::bindClassTable(kTnxSqlDicUserAccessClass))
TnxSqlDicUserAccess::TnxSqlDicUserAccess(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aOwner, aDataBase, u"#USERACCESS") {}
bool TnxSqlDicUserAccess::First() {
  Positioned();
  RecID = 0;
  return false;
}
bool TnxSqlDicUserAccess::Next() { return false; }
