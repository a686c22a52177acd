/*
 * Builds the stored-routine metatables. #FUNCTIONS, #PROCEDURES, #VIEWS and #TRIGGERS share
 * TnxSqlDicTableRoutineList, which is steered by a kind record: table name, which name list, a
 * column table with a value function per column, and a field factory. The argument tables walk
 * every routine and its parameters, loading each routine node through the stored-procedures
 * resolver. The assembly tables list the hub's function storages. Each FirstRow reloads its list
 * from the routine dictionary, and each field's InnerGetValue reads the owner's current position.
 */
#include "nxsqlProxiesMetaRoutines.h"

#include <memory>
#include <span>

#include "nxsdTypes.h"
#include "nxsqlBaseStream.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxiesPSMDictionary.h"

// ---------------------------------------------------------------------------
// Texts

nxString nxSqlRoutineTypeName(TnxFieldType aType, std::int32_t aDecimals) {
  // A type index beyond the names table gives "<Unknown>" instead of indexing past the table's
  // end.
  if (std::size_t(aType) >= nxFieldTypeSqlNames.size()) return u"<Unknown>";
  const auto& names = nxFieldTypeSqlNames[std::size_t(aType)];
  // Short, null and wide strings with aDecimals 0 take names[2]; every other case takes names[1].
  // Example: nxtWideString with 0 gives names[2], and with 5 gives names[1].
  const bool varying = (aType == nxtShortString || aType == nxtNullString || aType == nxtWideString) && aDecimals == 0;
  return nxString(varying ? names[2] : names[1]);
}

// Any mode other than the three listed gives an empty string.
nxString nxSqlParmModeName(TnxSqlParmMode aMode) {
  switch (aMode) {
    case pmIn: return u"IN";
    case pmOut: return u"OUT";
    case pmInOut: return u"INOUT";
  }
  return {};
}

// A function that returns a table is named "<TABLE>" before its return kind is looked at; cursor
// returns give the same text, and promoted kinds are unknown.
nxString nxSqlFunctionResultTypeName(TnxSqlAbstractFunc& aFunc) {
  if (aFunc.ReturnsTable()) return u"<TABLE>";
  switch (aFunc.ReturnTypeType()) {
    case rttExplicit: return nxSqlRoutineTypeName(aFunc.ReturnType2(), aFunc.ReturnDecimals());
    case rttAsArg1x: return u"<as first argument>";
    case rttAsArg2x: return u"<as second argument>";
    case rttCursor: return u"<TABLE>";
    case rttPromotedInt:
    case rttPromotedFloat:
    case rttPromotedText: return u"<Unknown>";
  }
  return u"<Unknown>";
}

// Each event is followed by a space: INSERT plus DELETE gives "INSERT DELETE " with the trailing
// space, and no events give an empty string.
nxString nxSqlTriggerEventsText(const InxSqlTriggerDefinition& aTrigger) {
  nxString text;
  if (aTrigger.HasTriggerEvent(tiInsert)) text += u"INSERT ";
  if (aTrigger.HasTriggerEvent(tiUpdate)) text += u"UPDATE ";
  if (aTrigger.HasTriggerEvent(tiDelete)) text += u"DELETE ";
  return text;
}

// Strips leading and trailing characters up to and including space, control characters too.
// Example: "  a b \n" gives "a b", and an all-blank text gives an empty string.
nxString nxSqlTrimmedText(const nxString& aText) {
  std::size_t first = 0, last = aText.size();
  while (first < last && aText[first] <= u' ') ++first;
  while (last > first && aText[last - 1] <= u' ') --last;
  return aText.substr(first, last - first);
}

// ---------------------------------------------------------------------------
// Class registration

namespace {

// Virtual constructor for the classes registered below; it passes only the database proxy.
template <class T>
TnxSqlDicTable* routineMetaCreate(TnxSqlDatabaseProxy* aDataBase) {
  return platform::create<T>(aDataBase);
}

// One column of an argument or assembly table, as listed in NX_SQL_ROUTINE_META_COLUMNS; its
// position becomes the field's index.
struct TRoutineMetaColumn {
  const char16_t* Name;
  TnxFieldType Type;
  std::int32_t Size;
};

// Keeps at most the first 128 characters; shorter texts come back whole.
nxString routineMetaName128(const nxString& aText) { return aText.substr(0, 128); }

// A null list gives an empty vector; otherwise the names are copied in list order.
std::vector<nxString> routineMetaNames(const TnxSqlStringList& aList) {
  std::vector<nxString> names;
  if (aList)
    for (int i = 0; i < aList->count(); ++i) names.push_back(aList->strings(i));
  return names;
}

// The routine dictionary of aDataBase; raises when there is none.
TnxSqlPSMDictionary& routineMetaDictionary(TnxSqlDatabaseProxy* aDataBase) {
  // A null database proxy raises the same error as a database that has no dictionary.
  TnxSqlPSMDictionary* dictionary = aDataBase ? aDataBase->PsmDictionary() : nullptr;
  if (!dictionary) throw EnxInternalSQLException(u"The database has no stored-routine dictionary");
  return *dictionary;
}

TnxBaseResolverHub* routineMetaHub(TnxSqlDatabaseProxy* aDataBase) {
  return routineMetaDictionary(aDataBase).FunctionResolverHub();
}

// Stored procedures and functions load through the hub's resolver over the
// database's routines (a hub itself loads nothing).
TnxSqlCREATE* routineMetaLoad(TnxSqlDatabaseProxy* aDataBase, const nxString& aName) {
  // Without a resolver, this raises the "does not exist" error with aName filled in, before any
  // load is attempted.
  TnxStoredProcsResolver* resolver = routineMetaDictionary(aDataBase).StoredProcsResolver();
  if (!resolver) throw EnxInternalSQLException(u"A stored procedure with the name %s does not exist", {aName});
  return resolver->LoadProcedure(aDataBase, aName, false, nullptr);
}

// Name, description and source of a routine; a failed query gives an empty
// description and a NULL source.
enum class TRoutineKind { function, procedure, view };
// The dictionary lock is held only around the query and is released before the Variant is built.
// With aSource, the result is the source or NULL; otherwise it is the description cut to 128
// characters, or an empty text when the query fails.
platform::Variant routineMetaInfo(TnxSqlDatabaseProxy* aDataBase, TRoutineKind aKind, const nxString& aName,
                                  bool aSource) {
  TnxSqlPSMDictionary& dictionary = routineMetaDictionary(aDataBase);
  nxString description, source;
  bool found = false;
  {
    TnxSqlPSMLock lock(dictionary);
    switch (aKind) {
      case TRoutineKind::function: found = dictionary.FunctionQueryInfo(aName, description, source); break;
      case TRoutineKind::procedure: found = dictionary.ProcedureQueryInfo(aName, description, source); break;
      case TRoutineKind::view: found = dictionary.ViewQueryInfo(aName, description, source); break;
    }
  }
  if (aSource) return found ? platform::Variant(source) : platform::Variant::null();
  return platform::Variant(found ? routineMetaName128(description) : nxString());
}

}  // namespace

// Defines a constexpr class table whose Create is routineMetaCreate<Cls>, and registers Cls with
// the given parent.
#define NX_SQL_ROUTINE_META_CLASS(Cls, Parent)                              \
  namespace {                                                             \
  constexpr TnxSqlDicTableClass kRoutineMeta##Cls{&routineMetaCreate<Cls>}; \
  }                                                                       \
  PL_CLASS_INFO_IMPL_TABLE(Cls, Parent, #Cls, nullptr, platform::bindClassTable(kRoutineMeta##Cls))

// The shared base is registered without a class table, so it has no virtual constructor of its
// own; only its four subclasses do.
PL_CLASS_INFO_IMPL(TnxSqlDicTableRoutineList, TnxSqlDicTable, "TnxSqlDicTableRoutineList", nullptr)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableFunctions, TnxSqlDicTableRoutineList)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableProcedures, TnxSqlDicTableRoutineList)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableViews, TnxSqlDicTableRoutineList)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableTriggers, TnxSqlDicTableRoutineList)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableProcedureArgs, TnxSqlDicTable)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableFunctionArgs, TnxSqlDicTable)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableAssemblies, TnxSqlDicTable)
NX_SQL_ROUTINE_META_CLASS(TnxSqlDicTableAssemblyFunctions, TnxSqlDicTable)

PL_CLASS_INFO_IMPL(TnxSqlDicFieldRoutine, TnxSqlDicField, "TnxSqlDicFieldRoutine", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldFunction, TnxSqlDicFieldRoutine, "TnxSqlDicFieldFunction", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldProcedure, TnxSqlDicFieldRoutine, "TnxSqlDicFieldProcedure", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldView, TnxSqlDicFieldRoutine, "TnxSqlDicFieldView", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldTrigger, TnxSqlDicFieldRoutine, "TnxSqlDicFieldTrigger", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldProcedureArg, TnxSqlDicField, "TnxSqlDicFieldProcedureArg", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldFunctionArg, TnxSqlDicField, "TnxSqlDicFieldFunctionArg", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldAssembly, TnxSqlDicField, "TnxSqlDicFieldAssembly", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldAssemblyFunctions, TnxSqlDicField, "TnxSqlDicFieldAssemblyFunctions", nullptr)

#define NX_SQL_ROUTINE_META_COLUMNS(F, ...)                                              \
  do {                                                                                   \
    const TRoutineMetaColumn columns[] = {__VA_ARGS__};                                  \
    std::int32_t index = 0;                                                              \
    for (const TRoutineMetaColumn& c : columns)                                          \
      AddDicField(platform::create<F>(this, index++, c.Type, c.Size, nxString(c.Name))); \
  } while (false)

// ---------------------------------------------------------------------------
// The routine lists: #FUNCTIONS, #PROCEDURES, #VIEWS, #TRIGGERS

enum class TRoutineListOf { functions, procedures, views, triggers };

// One column of a routine list: name, type, size and the function that computes its value.
struct TRoutineListColumn {
  const char16_t* Name;
  TnxFieldType Type;
  std::int32_t Size;
  // The value for the routine aName at aTable's current row.
  platform::Variant (*Value)(TnxSqlDicTableRoutineList& aTable, const nxString& aName);
};

// Everything that tells the four routine lists apart; each table keeps a reference to one of the
// constants below.
struct TnxSqlRoutineListKind {
  const char16_t* TableName;
  TRoutineListOf List;
  std::span<const TRoutineListColumn> Columns;
  TnxSqlDicField* (*MakeField)(TnxSqlTableProxy* aOwner, std::int32_t aIndex, TnxFieldType aType, std::int32_t aSize,
                               const nxString& aName);
};

namespace {

template <class F>
TnxSqlDicField* routineListField(TnxSqlTableProxy* aOwner, std::int32_t aIndex, TnxFieldType aType,
                                 std::int32_t aSize, const nxString& aName) {
  return platform::create<F>(aOwner, aIndex, aType, aSize, aName);
}

// The position of the row in the name list (RecIX), not RecID.
platform::Variant routineListIndex(TnxSqlDicTableRoutineList& aTable, const nxString&) {
  return platform::Variant::fromLongWord(std::uint32_t(aTable.RecIX));
}
platform::Variant routineListName(TnxSqlDicTableRoutineList&, const nxString& aName) {
  return platform::Variant(routineMetaName128(aName));
}
platform::Variant routineListAlias(TnxSqlDicTableRoutineList& aTable, const nxString&) {
  return platform::Variant(routineMetaName128(aTable.DatabaseAlias()));
}
// Each read of a description or source column queries the dictionary again under its lock; nothing
// is kept between columns.
template <TRoutineKind Kind, bool Source>
platform::Variant routineListInfo(TnxSqlDicTableRoutineList& aTable, const nxString& aName) {
  return routineMetaInfo(aTable.Database(), Kind, aName, Source);
}

// Target, description or source of a trigger from the dictionary; a failed
// query gives empty texts and a NULL source.
enum class TTriggerInfo { target, description, source };
// All three trigger columns run the same query and keep only the part named by Info.
template <TTriggerInfo Info>
platform::Variant routineListTriggerInfo(TnxSqlDicTableRoutineList& aTable, const nxString& aName) {
  TnxSqlPSMDictionary& dictionary = routineMetaDictionary(aTable.Database());
  nxString target, description, source;
  bool found;
  {
    TnxSqlPSMLock lock(dictionary);
    found = dictionary.TriggerQueryInfo(aName, target, description, source);
  }
  if constexpr (Info == TTriggerInfo::source) return found ? platform::Variant(source) : platform::Variant::null();
  else return platform::Variant(found ? routineMetaName128(Info == TTriggerInfo::target ? target : description)
                                      : nxString());
}

// A detail of the current trigger's node; NULL when no node is loaded.
template <platform::Variant (*Detail)(const InxSqlTriggerDefinition&)>
platform::Variant routineListTriggerDetail(TnxSqlDicTableRoutineList& aTable, const nxString&) {
  // The static_cast holds because these detail columns appear only in kTriggerColumns, which only
  // TnxSqlDicTableTriggers uses.
  const InxSqlTriggerDefinition* trigger = static_cast<TnxSqlDicTableTriggers&>(aTable).CurTrigDefinition();
  return trigger ? Detail(*trigger) : platform::Variant::null();
}
// A trigger without a condition gives NULL; otherwise the condition's text, trimmed.
platform::Variant triggerCondition(const InxSqlTriggerDefinition& aTrigger) {
  TnxSqlNode* cond = aTrigger.TriggerCond();
  return cond ? platform::Variant(nxSqlTrimmedText(cond->ToString())) : platform::Variant::null();
}
platform::Variant triggerUpdateColumns(const InxSqlTriggerDefinition& aTrigger) {
  TnxSqlNode* list = aTrigger.UpdateColumnList();
  return list ? platform::Variant(nxSqlTrimmedText(list->ToString())) : platform::Variant::null();
}
// Any timing other than ttBefore is reported as AFTER.
platform::Variant triggerTiming(const InxSqlTriggerDefinition& aTrigger) {
  return platform::Variant(nxString(aTrigger.TriggerType() == ttBefore ? u"BEFORE" : u"AFTER"));
}
platform::Variant triggerEvents(const InxSqlTriggerDefinition& aTrigger) {
  return platform::Variant(nxSqlTriggerEventsText(aTrigger));
}
platform::Variant triggerNewRef(const InxSqlTriggerDefinition& aTrigger) {
  return platform::Variant(routineMetaName128(aTrigger.NewAliasStr()));
}
platform::Variant triggerOldRef(const InxSqlTriggerDefinition& aTrigger) {
  return platform::Variant(routineMetaName128(aTrigger.OldAliasStr()));
}
// A constant: every trigger row reports ROW.
platform::Variant routineListForEachRow(TnxSqlDicTableRoutineList&, const nxString&) {
  return platform::Variant(nxString(u"ROW"));
}

// The order in each column table is the field index: ColumnValue looks up Columns[FIndex].
constexpr TRoutineListColumn kFunctionColumns[] = {
    {u"FUNCTION_INDEX", nxtWord32, 4, &routineListIndex},
    {u"FUNCTION_NAME", nxtWideString, 128, &routineListName},
    {u"FUNCTION_DESCRIPTION", nxtWideString, 128, &routineListInfo<TRoutineKind::function, false>},
    {u"FUNCTION_SOURCE", nxtBlobWideMemo, 0, &routineListInfo<TRoutineKind::function, true>},
};
constexpr TRoutineListColumn kProcedureColumns[] = {
    {u"PROCEDURE_INDEX", nxtWord32, 4, &routineListIndex},
    {u"PROCEDURE_NAME", nxtWideString, 128, &routineListName},
    {u"PROCEDURE_DESCRIPTION", nxtWideString, 128, &routineListInfo<TRoutineKind::procedure, false>},
    {u"PROCEDURE_SOURCE", nxtBlobWideMemo, 0, &routineListInfo<TRoutineKind::procedure, true>},
};
constexpr TRoutineListColumn kViewColumns[] = {
    {u"VIEW_INDEX", nxtWord32, 4, &routineListIndex},
    {u"VIEW_NAME", nxtWideString, 128, &routineListName},
    {u"VIEW_DESCRIPTION", nxtWideString, 128, &routineListInfo<TRoutineKind::view, false>},
    {u"VIEW_SOURCE", nxtBlobWideMemo, 0, &routineListInfo<TRoutineKind::view, true>},
    {u"TABLE_SCHEMA", nxtWideString, 128, &routineListAlias},
};
// Condition and update-column list are declared with size 0, unlike the 128-character texts.
constexpr TRoutineListColumn kTriggerColumns[] = {
    {u"TRIGGER_INDEX", nxtWord32, 4, &routineListIndex},
    {u"TRIGGER_NAME", nxtWideString, 128, &routineListName},
    {u"TRIGGER_TARGET", nxtWideString, 128, &routineListTriggerInfo<TTriggerInfo::target>},
    {u"TRIGGER_DESCRIPTION", nxtWideString, 128, &routineListTriggerInfo<TTriggerInfo::description>},
    {u"TRIGGER_DATABASEALIAS", nxtWideString, 128, &routineListAlias},
    {u"TRIGGER_SOURCE", nxtBlobWideMemo, 0, &routineListTriggerInfo<TTriggerInfo::source>},
    {u"TRIGGER_CONDITION", nxtWideString, 0, &routineListTriggerDetail<&triggerCondition>},
    {u"TRIGGER_FOR_UPDATE_OF_COLUMN_LIST", nxtWideString, 0, &routineListTriggerDetail<&triggerUpdateColumns>},
    {u"TRIGGER_TIMING", nxtWideString, 128, &routineListTriggerDetail<&triggerTiming>},
    {u"TRIGGER_EVENTS", nxtWideString, 128, &routineListTriggerDetail<&triggerEvents>},
    {u"TRIGGER_NEW_REF", nxtWideString, 128, &routineListTriggerDetail<&triggerNewRef>},
    {u"TRIGGER_OLD_REF", nxtWideString, 128, &routineListTriggerDetail<&triggerOldRef>},
    {u"TRIGGER_FOR_EACH", nxtWideString, 128, &routineListForEachRow},
};

// The four kinds tie a table name, its name list, its columns and its field class together.
constexpr TnxSqlRoutineListKind kFunctionsKind{u"#FUNCTIONS", TRoutineListOf::functions, kFunctionColumns,
                                               &routineListField<TnxSqlDicFieldFunction>};
constexpr TnxSqlRoutineListKind kProceduresKind{u"#PROCEDURES", TRoutineListOf::procedures, kProcedureColumns,
                                                &routineListField<TnxSqlDicFieldProcedure>};
constexpr TnxSqlRoutineListKind kViewsKind{u"#VIEWS", TRoutineListOf::views, kViewColumns,
                                           &routineListField<TnxSqlDicFieldView>};
constexpr TnxSqlRoutineListKind kTriggersKind{u"#TRIGGERS", TRoutineListOf::triggers, kTriggerColumns,
                                              &routineListField<TnxSqlDicFieldTrigger>};

}  // namespace

// The fields are added in column-table order, so each field's FIndex equals its position in
// aKind.Columns.
TnxSqlDicTableRoutineList::TnxSqlDicTableRoutineList(TnxSqlDatabaseProxy* aDataBase, const TnxSqlRoutineListKind& aKind)
    : TnxSqlDicTable(aDataBase, aKind.TableName), rlKind(aKind) {
  std::int32_t index = 0;
  for (const TRoutineListColumn& column : aKind.Columns)
    AddDicField(aKind.MakeField(this, index++, column.Type, column.Size, nxString(column.Name)));
}

// Triggers fall through to the default return of TriggerList.
std::vector<nxString>& TnxSqlDicTableRoutineList::Names() {
  switch (rlKind.List) {
    case TRoutineListOf::functions: return FunctionList;
    case TRoutineListOf::procedures: return ProcedureList;
    case TRoutineListOf::views: return ViewList;
    case TRoutineListOf::triggers: break;
  }
  return TriggerList;
}

const std::vector<nxString>& TnxSqlDicTableRoutineList::RoutineNames() { return Names(); }

// RowLeft runs before the list is reloaded. The lock is released before RowEntered, which for
// triggers takes it again. An empty list returns false without entering a row.
bool TnxSqlDicTableRoutineList::FirstRow() {
  RecIX = 0;
  RowLeft();
  {
    TnxSqlPSMDictionary& dictionary = routineMetaDictionary(FDataBase);
    TnxSqlPSMLock lock(dictionary);
    switch (rlKind.List) {
      case TRoutineListOf::functions: FunctionList = routineMetaNames(dictionary.FunctionList()); break;
      case TRoutineListOf::procedures: ProcedureList = routineMetaNames(dictionary.ProcedureList()); break;
      case TRoutineListOf::views: ViewList = routineMetaNames(dictionary.ViewList()); break;
      case TRoutineListOf::triggers: TriggerList = routineMetaNames(dictionary.GetTriggerList()); break;
    }
  }
  if (Names().empty()) return false;
  RowEntered();
  return true;
}

// RowLeft runs even at the last row; StepRow then returns false and RecIX stays there, so
// RowEntered is skipped.
bool TnxSqlDicTableRoutineList::NextRow() {
  RowLeft();
  if (!StepRow(RecIX, Names().size())) return false;
  RowEntered();
  return true;
}

// A row or column out of range gives NULL instead of calling a value function.
platform::Variant TnxSqlDicTableRoutineList::ColumnValue(std::int32_t aColumn) {
  const std::vector<nxString>& names = Names();
  if (std::size_t(RecIX) >= names.size() || std::size_t(aColumn) >= rlKind.Columns.size())
    return platform::Variant::null();
  return rlKind.Columns[std::size_t(aColumn)].Value(*this, names[std::size_t(RecIX)]);
}

void TnxSqlDicFieldRoutine::InnerGetValue(platform::Variant& Value) {
  Value = static_cast<TnxSqlDicTableRoutineList*>(DicTable())->ColumnValue(FIndex);
}

TnxSqlDicTableFunctions::TnxSqlDicTableFunctions(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableRoutineList(aDataBase, kFunctionsKind) {}

TnxSqlDicTableProcedures::TnxSqlDicTableProcedures(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableRoutineList(aDataBase, kProceduresKind) {}

TnxSqlDicTableViews::TnxSqlDicTableViews(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableRoutineList(aDataBase, kViewsKind) {}

TnxSqlDicTableTriggers::TnxSqlDicTableTriggers(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableRoutineList(aDataBase, kTriggersKind) {}

// Drops the current trigger node before the base class is destroyed.
TnxSqlDicTableTriggers::~TnxSqlDicTableTriggers() { CurTrig.reset(); }

// Null when no trigger node is loaded, or when the node is not a trigger definition.
const InxSqlTriggerDefinition* TnxSqlDicTableTriggers::CurTrigDefinition() const {
  return dynamic_cast<const InxSqlTriggerDefinition*>(CurTrig.get());
}

// The old node is dropped first, so a failed load leaves none. On failure, the partly read node is
// freed and the stream is ended before rethrowing; on success, the stream is ended before the node
// is kept.
void TnxSqlDicTableTriggers::RowEntered() {
  CurTrig.reset();
  TnxSqlPSMDictionary& dictionary = routineMetaDictionary(FDataBase);
  TnxSqlPSMLock lock(dictionary);
  TnxMemoryStream* stream = dictionary.TriggerLoadBegin(TriggerList[std::size_t(RecIX)]);
  TnxSqlNode* node = nullptr;
  try {
    TnxSqlPSMReader reader(*stream);
    node = reader.ReadNode(nullptr);
    // Only a node whose class name is TnxSqlCREATETRIGGER and that implements
    // InxSqlTriggerDefinition is accepted.
    if (!node->classNameIs("TnxSqlCREATETRIGGER") || !dynamic_cast<InxSqlTriggerDefinition*>(node))
      throw EnxInternalSQLException(u"Invalid class typecast");
  } catch (...) {
    platform::TObject::free(node);
    dictionary.TriggerLoadEnd(stream);
    throw;
  }
  dictionary.TriggerLoadEnd(stream);
  CurTrig.reset(node);
}

// ---------------------------------------------------------------------------
// #PROCEDURE_ARGUMENTS

TnxSqlDicTableProcedureArgs::TnxSqlDicTableProcedureArgs(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#PROCEDURE_ARGUMENTS") {
  NX_SQL_ROUTINE_META_COLUMNS(
      TnxSqlDicFieldProcedureArg, {u"PROCEDURE_INDEX", nxtWord32, 4}, {u"PROCEDURE_NAME", nxtWideString, 128},
      {u"PROCEDURE_ARGUMENT_INDEX", nxtWord32, 4}, {u"PROCEDURE_ARGUMENT_NAME", nxtWideString, 128},
      {u"PROCEDURE_ARGUMENT_TYPE", nxtWideString, 128}, {u"PROCEDURE_ARGUMENT_KIND", nxtWideString, 128},
      {u"PROCEDURE_ARGUMENT_UNITS", nxtWord32, 4}, {u"PROCEDURE_ARGUMENT_DECIMALS", nxtWord32, 4});
}

// Frees the loaded procedure node before the table is destroyed.
TnxSqlDicTableProcedureArgs::~TnxSqlDicTableProcedureArgs() {
  CurProc.reset();
}

const InxSqlProcedureDefinition* TnxSqlDicTableProcedureArgs::CurProcDefinition() const {
  return dynamic_cast<const InxSqlProcedureDefinition*>(CurProc.get());
}

// Loads procedures from SPIX onward until one with parameters turns up. Example: [A with 0
// parameters, B with 2] and SPIX 0 gives SPIX 1 with B loaded. The previous node is freed before
// each load. Reaching the end leaves no node.
bool TnxSqlDicTableProcedureArgs::LoadWithParms() {
  for (; std::size_t(SPIX) < ProcedureList.size(); ++SPIX) {
    CurProc.reset();
    CurProc.reset(routineMetaLoad(FDataBase, ProcedureList[std::size_t(SPIX)]));
    const InxSqlProcedureDefinition* definition = CurProcDefinition();
    if (definition && definition->ProcParmCount() > 0) return true;
  }
  CurProc.reset();
  return false;
}

// The first row is parameter 0 of the first procedure that has any; parameterless procedures give
// no rows.
bool TnxSqlDicTableProcedureArgs::FirstRow() {
  SPIX = 0;
  ArgIX = 0;
  {
    TnxSqlPSMDictionary& dictionary = routineMetaDictionary(FDataBase);
    TnxSqlPSMLock lock(dictionary);
    ProcedureList = routineMetaNames(dictionary.ProcedureList());
  }
  return LoadWithParms();
}

// Steps to the next parameter, otherwise to the next procedure with parameters. Example: B with 2
// parameters gives ArgIX 0 then 1, then SPIX+1 and ArgIX 0. RecID is raised here because StepRow
// is not used.
bool TnxSqlDicTableProcedureArgs::NextRow() {
  const InxSqlProcedureDefinition* definition = CurProcDefinition();
  if (!definition) return false;
  if (ArgIX + 1 < definition->ProcParmCount()) {
    ++ArgIX;
  } else {
    ++SPIX;
    ArgIX = 0;
    if (!LoadWithParms()) return false;
  }
  ++RecID;
  return true;
}

// Everything is NULL when no procedure is loaded or ArgIX is past its parameters.
void TnxSqlDicFieldProcedureArg::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicTableProcedureArgs*>(DicTable());
  Value = platform::Variant::null();
  const InxSqlProcedureDefinition* definition = table->CurProcDefinition();
  if (!definition || table->ArgIX >= definition->ProcParmCount()) return;
  const TnxSqlParmDef& parm = *definition->GetParm(table->ArgIX);
  switch (FIndex) {
    // SPIX counts positions in the full procedure list, parameterless procedures included.
    case 0: Value = platform::Variant::fromLongWord(std::uint32_t(table->SPIX)); break;
    case 1: Value = platform::Variant(routineMetaName128(table->RoutineNames()[std::size_t(table->SPIX)])); break;
    case 2: Value = platform::Variant::fromLongWord(std::uint32_t(table->ArgIX)); break;
    case 3: Value = platform::Variant(routineMetaName128(parm.FNameStr)); break;
    case 4: Value = platform::Variant(nxSqlRoutineTypeName(parm.FDataType, parm.FDecimals)); break;
    case 5: Value = platform::Variant(nxSqlParmModeName(parm.FMode)); break;
    case 6: Value = platform::Variant::fromLongWord(std::uint32_t(parm.FSize)); break;
    case 7: Value = platform::Variant::fromLongWord(std::uint32_t(parm.FDecimals)); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// #FUNCTION_ARGUMENTS

TnxSqlDicTableFunctionArgs::TnxSqlDicTableFunctionArgs(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#FUNCTION_ARGUMENTS") {
  NX_SQL_ROUTINE_META_COLUMNS(
      TnxSqlDicFieldFunctionArg, {u"FUNCTION_INDEX", nxtWord32, 4}, {u"FUNCTION_NAME", nxtWideString, 128},
      {u"FUNCTION_ARGUMENT_INDEX", nxtWord32, 4}, {u"FUNCTION_ARGUMENT_NAME", nxtWideString, 128},
      {u"FUNCTION_ARGUMENT_TYPE", nxtWideString, 128}, {u"FUNCTION_ARGUMENT_KIND", nxtWideString, 128},
      {u"FUNCTION_ARGUMENT_UNITS", nxtWord32, 4}, {u"FUNCTION_ARGUMENT_DECIMALS", nxtWord32, 4});
}

// Frees the loaded function node before the table is destroyed.
TnxSqlDicTableFunctionArgs::~TnxSqlDicTableFunctionArgs() {
  CurFunc.reset();
}

namespace {

// The function node of aName as the database's hub loads it.
TnxSqlAbstractFunc* routineMetaLoadFunction(TnxSqlDatabaseProxy* aDataBase, const nxString& aName) {
  // A loaded node that is not a function is freed before raising; a null node passes through as
  // null.
  TnxSqlCREATE* node = routineMetaLoad(aDataBase, aName);
  if (node && !node->is<TnxSqlAbstractFunc>()) {
    platform::TObject::free(node);
    throw EnxInternalSQLException(u"Invalid class typecast");
  }
  return static_cast<TnxSqlAbstractFunc*>(node);
}

}  // namespace

// ArgIX -1 marks the result row. Each function yields its result row first and then one row per
// parameter, so a function with 2 parameters gives ArgIX -1, 0, 1.
bool TnxSqlDicTableFunctionArgs::FirstRow() {
  SFIX = 0;
  ArgIX = -1;
  CurFunc.reset();
  {
    TnxSqlPSMDictionary& dictionary = routineMetaDictionary(FDataBase);
    TnxSqlPSMLock lock(dictionary);
    FunctionList = routineMetaNames(dictionary.FunctionList());
  }
  if (FunctionList.empty()) return false;
  CurFunc.reset(routineMetaLoadFunction(FDataBase, FunctionList[0]));
  return true;
}

bool TnxSqlDicTableFunctionArgs::NextRow() {
  if (!CurFunc) return false;
  // Example with ParmDefCount 2: -1 becomes 0, then 1; after that the next function is loaded.
  if (ArgIX < CurFunc->ParmDefCount() - 1) {
    ++ArgIX;
  } else {
    // At the last function, false is returned and CurFunc stays loaded, so field reads still see
    // it.
    if (std::size_t(SFIX) + 1 >= FunctionList.size()) return false;
    ++SFIX;
    ArgIX = -1;
    CurFunc.reset();
    CurFunc.reset(routineMetaLoadFunction(FDataBase, FunctionList[std::size_t(SFIX)]));
    if (!CurFunc) return false;
  }
  ++RecID;
  return true;
}

// Columns 0 and 1 are filled on every row. The result row fills 4 to 7 from the function's return
// type and leaves 2 and 3 NULL.
void TnxSqlDicFieldFunctionArg::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicTableFunctionArgs*>(DicTable());
  Value = platform::Variant::null();
  TnxSqlAbstractFunc* func = table->CurFunc.get();
  if (!func) return;
  switch (FIndex) {
    case 0: Value = platform::Variant::fromLongWord(std::uint32_t(table->SFIX)); return;
    case 1: Value = platform::Variant(routineMetaName128(table->RoutineNames()[std::size_t(table->SFIX)])); return;
    default: break;
  }
  if (table->ArgIX < 0) {
    switch (FIndex) {
      case 4: Value = platform::Variant(nxSqlFunctionResultTypeName(*func)); break;
      case 5: Value = platform::Variant(nxString(u"RESULT")); break;
      case 6: Value = platform::Variant::fromLongWord(std::uint32_t(func->ReturnSize())); break;
      case 7: Value = platform::Variant::fromLongWord(std::uint32_t(func->ReturnDecimals())); break;
      default: break;
    }
    return;
  }
  // An ArgIX beyond the parameters gives NULL for the remaining columns.
  if (table->ArgIX >= func->ParmDefCount()) return;
  const TnxSqlParmDef& parm = *func->GetParm(table->ArgIX);
  switch (FIndex) {
    case 2: Value = platform::Variant::fromLongWord(std::uint32_t(table->ArgIX)); break;
    case 3: Value = platform::Variant(routineMetaName128(parm.FNameStr)); break;
    case 4: Value = platform::Variant(nxSqlRoutineTypeName(parm.FDataType, parm.FDecimals)); break;
    case 5: Value = platform::Variant(nxSqlParmModeName(parm.FMode)); break;
    case 6: Value = platform::Variant::fromLongWord(std::uint32_t(parm.FSize)); break;
    case 7: Value = platform::Variant::fromLongWord(std::uint32_t(parm.FDecimals)); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// #ASSEMBLIES, #ASSEMBLYFUNCTIONS

namespace {

// Each function storage of aDataBase's hub once per SQL name (case ignored).
std::vector<std::pair<nxString, TnxBaseSqlFunctionResolver*>> routineMetaStorages(TnxSqlDatabaseProxy* aDataBase) {
  // Only resolvers that are function storages are listed. A name equal to an earlier one, ignoring
  // case, is skipped, so the first resolver of that name is kept.
  std::vector<std::pair<nxString, TnxBaseSqlFunctionResolver*>> list;
  routineMetaHub(aDataBase)->IterateResolvers(
      [&list](TnxBaseSqlFunctionResolver* aResolver, void*) {
        if (!platform::objectAs<TnxBaseFunctionStorage>(aResolver)) return;
        const nxString name = aResolver->SqlName();
        for (const auto& entry : list)
          if (nxCompareText(entry.first, name) == 0) return;
        list.emplace_back(name, aResolver);
      },
      nullptr);
  return list;
}

}  // namespace

TnxSqlDicTableAssemblies::TnxSqlDicTableAssemblies(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#ASSEMBLIES") {
  // Columns in field-index order; InnerGetValue below switches on these positions.
  NX_SQL_ROUTINE_META_COLUMNS(TnxSqlDicFieldAssembly, {u"METATABLE_INDEX", nxtWord32, 4},
                              {u"ASSEMBLY_NAME", nxtWideString, 128}, {u"ASSEMBLY_TYPE", nxtWideString, 32},
                              {u"ASSEMBLY_LOCATION", nxtWideString, 1024}, {u"ASSEMBLY_UNLOADABLE", nxtBoolean, 0});
}

// The storage list is rebuilt on every scan; with no storages, the scan is empty.
bool TnxSqlDicTableAssemblies::FirstRow() {
  RecIX = 0;
  FAssemblyList = routineMetaStorages(FDataBase);
  return !FAssemblyList.empty();
}

bool TnxSqlDicTableAssemblies::NextRow() {
  return StepRow(RecIX, FAssemblyList.size());
}

// Type and location are cut to 32 and 1024 characters to match the declared sizes.
void TnxSqlDicFieldAssembly::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicTableAssemblies*>(DicTable());
  Value = platform::Variant::null();
  if (std::size_t(table->RecIX) >= table->FAssemblyList.size()) return;
  const auto& [name, resolver] = table->FAssemblyList[std::size_t(table->RecIX)];
  switch (FIndex) {
    case 0: Value = platform::Variant::fromLongWord(std::uint32_t(table->RecIX)); break;
    case 1: Value = platform::Variant(routineMetaName128(name)); break;
    case 2: Value = platform::Variant(resolver->FunctionTypeStr().substr(0, 32)); break;
    case 3: Value = platform::Variant(resolver->StorageInfo().substr(0, 1024)); break;
    case 4: Value = platform::Variant(resolver->CanRemove()); break;
    default: break;
  }
}

TnxSqlDicTableAssemblyFunctions::TnxSqlDicTableAssemblyFunctions(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTable(aDataBase, u"#ASSEMBLYFUNCTIONS") {
  NX_SQL_ROUTINE_META_COLUMNS(TnxSqlDicFieldAssemblyFunctions, {u"METATABLE_INDEX", nxtWord32, 4},
                              {u"ASSEMBLY_NAME", nxtWideString, 128}, {u"ASSEMBLY_FUNCTION_NAME", nxtWideString, 128},
                              {u"ASSEMBLY_FUNCTION_ENABLED", nxtBoolean, 0});
}

// Flattens every storage's functions into (storage name, function) pairs. FAssemblyName is set
// before IterateFunctions because the callback reads it. A storage without functions contributes
// no rows.
bool TnxSqlDicTableAssemblyFunctions::FirstRow() {
  RecIX = 0;
  FAssemblyList.clear();
  for (const auto& [name, resolver] : routineMetaStorages(FDataBase)) {
    FAssemblyName = name;
    resolver->IterateFunctions(
        [this](TnxBaseSqlFunction* aFunction, void*) { FAssemblyList.emplace_back(FAssemblyName, aFunction); },
        nullptr);
  }
  return !FAssemblyList.empty();
}

bool TnxSqlDicTableAssemblyFunctions::NextRow() {
  return StepRow(RecIX, FAssemblyList.size());
}

// An out-of-range RecIX gives NULL; column 0 is the position in the flattened list.
void TnxSqlDicFieldAssemblyFunctions::InnerGetValue(platform::Variant& Value) {
  auto* table = static_cast<TnxSqlDicTableAssemblyFunctions*>(DicTable());
  Value = platform::Variant::null();
  if (std::size_t(table->RecIX) >= table->FAssemblyList.size()) return;
  const auto& [name, function] = table->FAssemblyList[std::size_t(table->RecIX)];
  switch (FIndex) {
    case 0: Value = platform::Variant::fromLongWord(std::uint32_t(table->RecIX)); break;
    case 1: Value = platform::Variant(routineMetaName128(name)); break;
    case 2: Value = platform::Variant(routineMetaName128(function->FunctionName())); break;
    case 3: Value = platform::Variant(function->Enabled()); break;
    default: break;
  }
}
