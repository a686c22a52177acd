// The schema metatables.
#include "nxsqlProxiesMetaSchema.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxsdServerEngineNames.h"
#include "plDateTime.h"

namespace {

// One column of a schema metatable: its name, its field type and its size. Each table below keeps
// its columns in an array of these, and a column's position in that array is the column index its
// ColumnValue switches on.
struct TnxSchemaColumn {
  const char16_t* Name;
  TnxFieldType Type;
  std::int32_t Size;
};

// The create function stored in each table's class record, so that the class table can build a
// metatable of type T from a database proxy alone.
template <class T>
TnxSqlDicTable* schemaCreate(TnxSqlDatabaseProxy* aDataBase) {
  return platform::create<T>(aDataBase);
}

// Adds one field of class TField per column, in array order, with the array position as the field
// index. aCount is capped at N, so a table can take just the first columns of a longer array; the
// foreign-key column tables take two this way.
template <class TField, std::size_t N>
void schemaAddColumns(TnxSqlDicTable* aTable, const TnxSchemaColumn (&aColumns)[N], std::size_t aCount) {
  for (std::size_t i = 0; i < aCount && i < N; ++i)
    aTable->AddDicField(platform::create<TField>(aTable, std::int32_t(i), aColumns[i].Type, aColumns[i].Size,
                                          nxString(aColumns[i].Name)));
}

// Text values are cut to aMax UTF-16 units, which by default matches the 128 width most text
// columns declare. A 200-unit description therefore comes back as its first 128 units.
platform::Variant schemaText(const nxString& aText, std::size_t aMax = 128) {
  return platform::Variant(aText.size() > aMax ? aText.substr(0, aMax) : aText);
}

// Word columns keep only the low 32 bits, read as unsigned: 5 stays 5, while -1 becomes
// 4294967295.
platform::Variant schemaWord(std::int64_t aValue) { return platform::Variant(unsigned(std::uint32_t(aValue))); }

// Turns a block size ordinal into bytes by shifting 4096 left: ordinal 0 gives 4096 and ordinal 2
// gives 16384.
std::int64_t schemaBlockBytes(TnxBlockSize aSize) { return std::int64_t(4096) << int(aSize); }

// The collation name of a locale. Without a locale descriptor the column shows "<Default>" rather
// than NULL.
void schemaLocaleName(TnxLocaleDescriptor* aLocale, platform::Variant& Value) {
  Value = aLocale ? platform::Variant(nxLocaleToName(std::int32_t(aLocale->Locale())))
                  : platform::Variant(u"<Default>");
}

// The character set name of a locale's storage code page, again "<Default>" when there is no
// locale.
void schemaCodePageName(TnxLocaleDescriptor* aLocale, platform::Variant& Value) {
  Value = aLocale ? platform::Variant(nxCodePageToName(aLocale->StorageCodepage()))
                  : platform::Variant(u"<Default>");
}

// The five locale flags of columns in a row: kana, non-space, symbols, width, string sort.
platform::Variant schemaLocaleFlag(TnxLocaleDescriptor* aLocale, std::int32_t aFlag) {
  // With no locale every flag column is NULL. Flags 0 to 3 pick the first four flags, and any
  // higher number falls to UseStringSort.
  if (!aLocale) return platform::Variant::null();
  switch (aFlag) {
    case 0:
      return aLocale->IgnoreKanaType();
    case 1:
      return aLocale->IgnoreNonSpace();
    case 2:
      return aLocale->IgnoreSymbols();
    case 3:
      return aLocale->IgnoreWidth();
    default:
      return aLocale->UseStringSort();
  }
}

// Wraps the text in single quotes and doubles every quote inside it, so it's becomes 'it''s'.
nxString schemaQuoted(const nxString& aText) {
  nxString result = u"'";
  for (char16_t c : aText) {
    result += c;
    if (c == u'\'') result += u'\'';
  }
  return result + u"'";
}

// Renders a field's default value as SQL literal text. aNull is set when the default yields no
// value: a constant that is NULL, or a current date/time default on a column that is not a date,
// time or timestamp. Any other default kind that is not matched below gives "<Unknown>".
nxString schemaDefaultText(TnxFieldDescriptor* aField, bool& aNull) {
  aNull = false;
  TnxBaseDefaultValueDescriptor* def = aField->DefaultValue();
  if (auto* constant = platform::objectAs<TnxConstDefaultValueDescriptor>(def)) {
    const platform::Variant value = constant->AsVariant();
    // A constant NULL default is reported as no value, so the caller leaves FIELD_DEFAULTVALUE
    // NULL instead of writing text.
    if (value.isNull()) {
      aNull = true;
      return {};
    }
    switch (aField->fdType) {
      case nxtBoolean:
        // Boolean constants render as the keywords TRUE or FALSE.
        return value.toBoolean() ? u"TRUE" : u"FALSE";
      case nxtChar:
      case nxtWideChar:
      case nxtShortString:
      case nxtNullString:
      case nxtWideString:
        // All character and string types become quoted SQL strings.
        return schemaQuoted(value.toString());
      case nxtByte:
      case nxtWord16:
      case nxtWord32:
      case nxtInt8:
      case nxtInt16:
      case nxtInt32:
      case nxtAutoInc:
      case nxtRecRev:
        // Integer types go through a 64-bit Variant, so a default of 42 renders as 42, with no
        // decimals or exponent.
        return platform::Variant(value.toInt64()).toString();
      case nxtSingle:
      case nxtDouble:
      case nxtExtended:
      case nxtCurrency:
      case nxtBCD:
      case nxtFmtBCD:
        // Floating, currency and BCD types use the exponent form of nxSqlMetaFormatNumber: 1.5
        // renders as 1.5E0.
        return nxSqlMetaFormatNumber(value.toDouble());
      case nxtDate:
        // Dates, times and timestamps are typed literals, with the keyword in front of the quoted
        // formatted value.
        return u"DATE'" + platform::formatDateTime(u"yyyy-mm-dd", value.toDateTime()) + u"'";
      case nxtTime:
        return u"TIME'" + platform::formatDateTime(u"hh:nn:ss.zzz", value.toDateTime()) + u"'";
      case nxtDateTime:
        return u"TIMESTAMP'" + platform::formatDateTime(u"yyyy-mm-dd hh:nn:ss", value.toDateTime()) + u"'";
      case nxtGuid:
        return u"GUID'" + value.toString() + u"'";
      default:
        return value.toString();
    }
  }
  // A current date/time default maps to the SQL function that matches the column type.
  if (platform::objectAs<TnxCurrentDateTimeDefaultValueDescriptor>(def)) {
    switch (aField->fdType) {
      case nxtDate:
        return u"CURRENT_DATE";
      case nxtTime:
        return u"CURRENT_TIME";
      case nxtDateTime:
        return u"CURRENT_TIMESTAMP";
      default:
        aNull = true;
        return {};
    }
  }
  if (platform::objectAs<TnxAutoGuidDefaultValueDescriptor>(def)) return u"NEWGUID";
  if (platform::objectAs<TnxEmptyDefaultValueDescriptor>(def)) return u"EMPTY";
  if (platform::objectAs<TnxNextLSNDefaultValueDescriptor>(def)) return u"NEXTLSN";
  if (platform::objectAs<TnxCurrentUserDefaultValueDescriptor>(def)) return u"CURRENT_USER";
  return u"<Unknown>";
}

// The index of aDictionary named aName, or nil.
TnxIndexDescriptor* schemaIndexByName(TnxDataDictionary* aDictionary, const nxString& aName) {
  // Returns the first index whose name nxCompareText finds equal to aName. A null dictionary, a
  // dictionary without an indices descriptor, or no match all give nil.
  TnxMainIndicesDescriptor* indices = aDictionary ? aDictionary->IndicesDescriptor() : nullptr;
  if (!indices) return nullptr;
  for (std::int32_t i = 0; i < indices->IndexCount(); ++i)
    if (nxCompareText(indices->Indices(i)->Name(), aName) == 0) return indices->Indices(i);
  return nullptr;
}

platform::Variant schemaConstraintOf(TnxIndexDescriptor* aIndex) {
  // No index gives NULL. An index with an empty constraint name reports its index name instead.
  if (!aIndex) return platform::Variant::null();
  return schemaText(aIndex->ConstraintName().empty() ? aIndex->Name() : aIndex->ConstraintName());
}

// True when the action is any of the eight delete or modify rule kinds. NextTable lists only
// references that carry at least one such action.
bool schemaIsRuleAction(TnxBaseActionDescriptor* aAction) {
  return aAction->is<TnxCascadeDeleteActionDescriptor>() || aAction->is<TnxClearDeleteActionDescriptor>() ||
         aAction->is<TnxSetDefaultDeleteActionDescriptor>() || aAction->is<TnxBlockDeleteActionDescriptor>() ||
         aAction->is<TnxCascadeModifyActionDescriptor>() || aAction->is<TnxClearModifyActionDescriptor>() ||
         aAction->is<TnxSetDefaultModifyActionDescriptor>() || aAction->is<TnxBlockModifyActionDescriptor>();
}

// The word of the first delete (or modify) action of aRef; Null when none.
platform::Variant schemaRule(TnxReferenceDescriptor* aRef, bool aDelete) {
  // Actions are scanned in their stored order, and the first one on the requested side wins;
  // actions of the other side are passed over. A reference with only delete actions therefore has
  // a NULL update rule.
  for (std::int32_t i = 0; i < aRef->ActionCount(); ++i) {
    TnxBaseActionDescriptor* a = aRef->Actions(i);
    if (aDelete) {
      if (a->is<TnxCascadeDeleteActionDescriptor>()) return u"CASCADE";
      if (a->is<TnxClearDeleteActionDescriptor>()) return u"SET NULL";
      if (a->is<TnxSetDefaultDeleteActionDescriptor>()) return u"SET DEFAULT";
      if (a->is<TnxBlockDeleteActionDescriptor>()) return u"RESTRICT";
    } else {
      if (a->is<TnxCascadeModifyActionDescriptor>()) return u"CASCADE";
      if (a->is<TnxClearModifyActionDescriptor>()) return u"SET NULL";
      if (a->is<TnxSetDefaultModifyActionDescriptor>()) return u"SET DEFAULT";
      if (a->is<TnxBlockModifyActionDescriptor>()) return u"RESTRICT";
    }
  }
  return platform::Variant::null();
}

// Only field sources have a column name. Any other source kind, or a field source without a field,
// gives an empty name.
nxString schemaSourceName(TnxBaseSourceDescriptor* aSource) {
  auto* field = platform::objectAs<TnxFieldSourceDescriptor>(aSource);
  TnxFieldDescriptor* descriptor = field ? field->Field() : nullptr;
  return descriptor ? descriptor->fdName : nxString();
}

nxString schemaTrimmed(const nxString& aText) {
  // Strips every character at or below the space character from both ends, which removes blanks,
  // tabs and line breaks alike. For example, "  CHECK (x > 0)\r\n" becomes "CHECK (x > 0)".
  std::size_t begin = 0, end = aText.size();
  while (begin < end && aText[begin] <= u' ') ++begin;
  while (end > begin && aText[end - 1] <= u' ') --end;
  return aText.substr(begin, end - begin);
}

// The #TABLES columns, in the order of the cases in TnxSqlDicTableTables::ColumnValue.
// TABLE_NAME's size of 1 is a floor only: the constructor replaces it with the length of the
// longest table name.
constexpr TnxSchemaColumn kTablesColumns[] = {
    {u"TABLE_INDEX", nxtWord32, 4},          {u"TABLE_NAME", nxtWideString, 1},
    {u"RECORD_LENGTH", nxtWord32, 4},        {u"FILES", nxtWord32, 4},
    {u"COLUMNS", nxtWord32, 4},              {u"INDICES", nxtWord32, 4},
    {u"ENCRYPTION_ENGINE", nxtWideString, 128}, {u"STREAM_ENGINE", nxtWideString, 128},
    {u"AUTOINC_ENGINE", nxtWideString, 128}, {u"RECORD_ENGINE", nxtWideString, 128},
    {u"INDEX_ENGINE", nxtWideString, 128},   {u"TABLE_DESCRIPTION", nxtWideString, 128},
    {u"TABLE_SCHEMA", nxtWideString, 128},   {u"TABLE_TYPE", nxtWideString, 20},
    {u"IS_INSERTABLE_INTO", nxtWideString, 5}, {u"COMMIT_ACTION", nxtWideString, 10},
    {u"BLOCK_SIZE", nxtWord32, 4},           {u"INITIAL_SIZE", nxtWord32, 4},
    {u"GROW_SIZE", nxtWord32, 4},            {u"DEFAULT_LOCALE", nxtWord32, 4},
    {u"DEFAULT_COLLATION", nxtWideString, 128}, {u"DEFAULT_CODEPAGE", nxtWord32, 4},
    {u"DEFAULT_CHARACTERSET", nxtWideString, 128}, {u"AUTOINC_STARTING_VALUE", nxtWord32, 4},
    {u"AUTOINC_INCREMENT_VALUE", nxtWord32, 4}, {u"IGNORE_KANA_TYPE", nxtBoolean, 1},
    {u"IGNORE_NONSPACE", nxtBoolean, 1},     {u"IGNORE_SYMBOLS", nxtBoolean, 1},
    {u"IGNORE_WIDTH", nxtBoolean, 1},        {u"USE_STRING_SORT", nxtBoolean, 1},
    {u"RECORD_COUNT", nxtWord32, 4},         {u"USED_BLOCKS", nxtWord32, 4},
    {u"AVAILABLE_BLOCKS", nxtWord32, 4},     {u"PHYSICAL_FILE_NAME", nxtWideString, 270},
    {u"FILE_SIZE", nxtInt64, 4},             {u"OPEN_CURSORS", nxtWord32, 4},
    {u"OPEN_BY_DATABASES_COUNT", nxtWord32, 4}, {u"OPEN_BY_SESSIONS_COUNT", nxtWord32, 4},
    {u"NAMED_STREAM_COUNT", nxtWord32, 4},   {u"FILE_VERSION", nxtWord32, 4},
    {u"HEADER_SIGNATURE", nxtWideString, 4},
};

// The #FIELDS columns. The first three are filled by StartColumn (table index, table name and
// field position), and the rest follow the cases of TnxSqlDicTableFields::ColumnValue.
constexpr TnxSchemaColumn kFieldsColumns[] = {
    {u"TABLE_INDEX", nxtWord32, 4},          {u"TABLE_NAME", nxtWideString, 128},
    {u"FIELD_INDEX", nxtWord32, 4},          {u"FIELD_NAME", nxtWideString, 128},
    {u"FIELD_TYPE_SQL", nxtWideString, 64},  {u"FIELD_TYPE_VADUR", nxtWideString, 64},
    {u"FIELD_LENGTH", nxtWord32, 4},         {u"FIELD_UNITS", nxtWord32, 4},
    {u"FIELD_DECIMALS", nxtWord32, 4},       {u"FIELD_OFFSET", nxtWord32, 4},
    {u"FIELD_REQUIRED", nxtBoolean, 1},      {u"FIELD_DESC", nxtWideString, 128},
    {u"FIELD_HASDEFAULT", nxtBoolean, 1},    {u"FIELD_LOCALE", nxtWord32, 4},
    {u"FIELD_COLLATION", nxtWideString, 128}, {u"FIELD_CODEPAGE", nxtWord32, 4},
    {u"FIELD_CHARACTERSET", nxtWideString, 128}, {u"FIELD_DATABASEALIAS", nxtWideString, 128},
    {u"FIELD_DEFAULTVALUE", nxtWideString, 128}, {u"IGNORE_KANA_TYPE", nxtBoolean, 1},
    {u"IGNORE_NONSPACE", nxtBoolean, 1},     {u"IGNORE_SYMBOLS", nxtBoolean, 1},
    {u"IGNORE_WIDTH", nxtBoolean, 1},        {u"USE_STRING_SORT", nxtBoolean, 1},
    {u"LOCALE_DEFINED_AT", nxtWideString, 6},
};

// The #INDICES columns. StartColumn fills the first three, with the index position as INDEX_INDEX.
constexpr TnxSchemaColumn kIndicesColumns[] = {
    {u"TABLE_INDEX", nxtWord32, 4},          {u"TABLE_NAME", nxtWideString, 128},
    {u"INDEX_INDEX", nxtWord32, 4},          {u"INDEX_NAME", nxtWideString, 128},
    {u"INDEX_ALLOWSDUPS", nxtWideString, 20}, {u"INDEX_FILENUMBER", nxtWord32, 4},
    {u"INDEX_ENGINE", nxtWideString, 128},   {u"INDEX_KEYDESCRIPTOR", nxtWideString, 128},
    {u"INDEX_DATABASEALIAS", nxtWideString, 128}, {u"INDEX_ISDEFAULT", nxtBoolean, 1},
    {u"CONSTRAINT_NAME", nxtWideString, 128},
};

// The #INDEXFIELDS columns. Here StartColumn's position column is the index position, and the
// segment position is column 4.
constexpr TnxSchemaColumn kIndexFieldsColumns[] = {
    {u"TABLE_INDEX", nxtWord32, 4},          {u"TABLE_NAME", nxtWideString, 128},
    {u"INDEX_INDEX", nxtWord32, 4},          {u"INDEX_NAME", nxtWideString, 128},
    {u"SEGMENT_INDEX", nxtWord32, 4},        {u"SEGMENT_FIELD", nxtWideString, 128},
    {u"SEGMENT_ASCENDING", nxtBoolean, 1},   {u"SEGMENT_NULLBEHAVIOR", nxtWideString, 24},
    {u"SEGMENT_IGNORECASE", nxtBoolean, 1},  {u"LOCALE", nxtWord32, 4},
    {u"COLLATION", nxtWideString, 128},      {u"IGNORE_KANA_TYPE", nxtBoolean, 1},
    {u"IGNORE_NONSPACE", nxtBoolean, 1},     {u"IGNORE_SYMBOLS", nxtBoolean, 1},
    {u"IGNORE_WIDTH", nxtBoolean, 1},        {u"USE_STRING_SORT", nxtBoolean, 1},
    {u"LOCALE_DEFINED_AT", nxtWideString, 12},
};

// The #FILES columns, one row per file of a table. StartColumn fills the first three.
constexpr TnxSchemaColumn kFilesColumns[] = {
    {u"TABLE_INDEX", nxtWord32, 4},     {u"TABLE_NAME", nxtWideString, 128}, {u"FILE_INDEX", nxtWord32, 4},
    {u"FILE_EXTENSION", nxtWideString, 3}, {u"FILE_BLOCKSIZE", nxtWord32, 4},
};

// The check clause is a wide memo column, so it has no declared size and is not cut to 128 like
// the other text columns.
constexpr TnxSchemaColumn kChecksColumns[] = {
    {u"CHECK_CONSTRAINT_NAME", nxtWideString, 128},
    {u"CHECK_CONSTRAINT_TABLE_NAME", nxtWideString, 128},
    {u"CHECK_CONSTRAINT_CHECK_CLAUSE", nxtBlobWideMemo, 0},
    {u"CHECK_CONSTRAINT_DATABASEALIAS", nxtWideString, 128},
};

// One row per referential-integrity descriptor of a table. ColumnValue reads these columns itself,
// not through StartColumn.
constexpr TnxSchemaColumn kReferencesColumns[] = {
    {u"REFERENCING_TABLE", nxtWideString, 128},
    {u"REFERENCE_COUNT", nxtInt32, 4},
    {u"TABLE_SCHEMA", nxtWideString, 128},
};

// The #FOREIGNKEY_CONSTRAINTS columns. The two foreign-key column tables take only the first two
// entries and then add their own index and name columns at positions 2 and 3.
constexpr TnxSchemaColumn kForeignKeysColumns[] = {
    {u"FK_CONSTRAINT_TABLE_NAME", nxtWideString, 128},
    {u"FK_CONSTRAINT_NAME", nxtWideString, 128},
    {u"FK_CONSTRAINT_REFERENCES_TABLE_NAME", nxtWideString, 128},
    {u"FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME", nxtWideString, 128},
    {u"FK_CONSTRAINT_UPDATE_RULE", nxtWideString, 128},
    {u"FK_CONSTRAINT_DELETE_RULE", nxtWideString, 128},
};

// Defines a constexpr class-table record for each metatable, holding its create function. The
// class-info entries below bind these records to their classes.
#define NX_SCHEMA_CLASS(Cls)                                                \
  constexpr TnxSqlDicTableClass k##Cls##Class{&schemaCreate<Cls>};
NX_SCHEMA_CLASS(TnxSqlDicTableTables)
NX_SCHEMA_CLASS(TnxSqlDicTableFields)
NX_SCHEMA_CLASS(TnxSqlDicTableIndices)
NX_SCHEMA_CLASS(TnxSqlDicTableIndexFields)
NX_SCHEMA_CLASS(TnxSqlDicTableFiles)
NX_SCHEMA_CLASS(TnxSqlDicTableChecks)
NX_SCHEMA_CLASS(TnxSqlDicTableReferences)
NX_SCHEMA_CLASS(TnxSqlDicTableForeignKeys)
NX_SCHEMA_CLASS(TnxSqlDicTableForeignKeysReferencingColumns)
NX_SCHEMA_CLASS(TnxSqlDicTableForeignKeysReferencedColumns)
#undef NX_SCHEMA_CLASS

}  // namespace

// Class registration. Only the classes given a class-table record get a factory.
// TnxSqlDicTableForeignKeysColumns is registered without one, so only its two subclasses can be
// created through the class table.
PL_CLASS_INFO_IMPL(TnxSqlDicSchemaTable, TnxSqlDicTable, "TnxSqlDicSchemaTable", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicSchemaRowsTable, TnxSqlDicSchemaTable, "TnxSqlDicSchemaRowsTable", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldTable, TnxSqlDicField, "TnxSqlDicFieldTable", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldField, TnxSqlDicField, "TnxSqlDicFieldField", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldIndex, TnxSqlDicField, "TnxSqlDicFieldIndex", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldIndexSegment, TnxSqlDicField, "TnxSqlDicFieldIndexSegment", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldFile, TnxSqlDicField, "TnxSqlDicFieldFile", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldCheck, TnxSqlDicField, "TnxSqlDicFieldCheck", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldRef, TnxSqlDicField, "TnxSqlDicFieldRef", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldForeignKey, TnxSqlDicField, "TnxSqlDicFieldForeignKey", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicFieldForeignKeyColumns, TnxSqlDicField, "TnxSqlDicFieldForeignKeyColumns", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableTables, TnxSqlDicSchemaTable, "TnxSqlDicTableTables", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableTablesClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableFields, TnxSqlDicSchemaRowsTable, "TnxSqlDicTableFields", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableFieldsClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableIndices, TnxSqlDicSchemaRowsTable, "TnxSqlDicTableIndices", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableIndicesClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableIndexFields, TnxSqlDicSchemaTable, "TnxSqlDicTableIndexFields", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableIndexFieldsClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableFiles, TnxSqlDicSchemaRowsTable, "TnxSqlDicTableFiles", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableFilesClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableChecks, TnxSqlDicSchemaRowsTable, "TnxSqlDicTableChecks", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableChecksClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableReferences, TnxSqlDicSchemaRowsTable, "TnxSqlDicTableReferences", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableReferencesClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableForeignKeys, TnxSqlDicSchemaTable, "TnxSqlDicTableForeignKeys", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableForeignKeysClass))
PL_CLASS_INFO_IMPL(TnxSqlDicTableForeignKeysColumns, TnxSqlDicTableForeignKeys, "TnxSqlDicTableForeignKeysColumns",
                   nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableForeignKeysReferencingColumns, TnxSqlDicTableForeignKeysColumns,
                         "TnxSqlDicTableForeignKeysReferencingColumns", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableForeignKeysReferencingColumnsClass))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlDicTableForeignKeysReferencedColumns, TnxSqlDicTableForeignKeysColumns,
                         "TnxSqlDicTableForeignKeysReferencedColumns", nullptr,
                         platform::bindClassTable(kTnxSqlDicTableForeignKeysReferencedColumnsClass))

// Field classes: every one asks its table.
#define NX_SCHEMA_FIELD_IMPL(Cls)                                                         \
  void Cls::InnerGetValue(platform::Variant& Value) {                                     \
    static_cast<TnxSqlDicSchemaTable*>(FOwnerTable)->ColumnValue(FIndex, Value);          \
  }
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldTable)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldField)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldIndex)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldIndexSegment)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldFile)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldCheck)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldRef)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldForeignKey)
NX_SCHEMA_FIELD_IMPL(TnxSqlDicFieldForeignKeyColumns)
#undef NX_SCHEMA_FIELD_IMPL

// The per-table metatables' constructors: each makes its columns from its
// table, with its field class.
#define NX_SCHEMA_CONSTRUCTOR(Cls, Base, Name, Field, Columns)       \
  Cls::Cls(TnxSqlDatabaseProxy* aDataBase) : Base(aDataBase, Name) { \
    schemaAddColumns<Field>(this, Columns, std::size(Columns));      \
  }
NX_SCHEMA_CONSTRUCTOR(TnxSqlDicTableFields, TnxSqlDicSchemaRowsTable, u"#FIELDS", TnxSqlDicFieldField, kFieldsColumns)
NX_SCHEMA_CONSTRUCTOR(TnxSqlDicTableIndices, TnxSqlDicSchemaRowsTable, u"#INDICES", TnxSqlDicFieldIndex,
                      kIndicesColumns)
NX_SCHEMA_CONSTRUCTOR(TnxSqlDicTableIndexFields, TnxSqlDicSchemaTable, u"#INDEXFIELDS", TnxSqlDicFieldIndexSegment,
                      kIndexFieldsColumns)
NX_SCHEMA_CONSTRUCTOR(TnxSqlDicTableFiles, TnxSqlDicSchemaRowsTable, u"#FILES", TnxSqlDicFieldFile, kFilesColumns)
NX_SCHEMA_CONSTRUCTOR(TnxSqlDicTableChecks, TnxSqlDicSchemaRowsTable, u"#CHECK_CONSTRAINTS", TnxSqlDicFieldCheck,
                      kChecksColumns)
NX_SCHEMA_CONSTRUCTOR(TnxSqlDicTableReferences, TnxSqlDicSchemaRowsTable, u"#REFERENCES", TnxSqlDicFieldRef,
                      kReferencesColumns)
#undef NX_SCHEMA_CONSTRUCTOR

// ---- number text ------------------------------------------------------------------

nxString nxSqlMetaFormatNumber(double aValue) {
  // Prints with 14 digits after the point in exponent form, then rewrites the result. For 100 the
  // printed "1.00000000000000E+02" becomes "1E2", and for -0.25 the printed
  // "-2.50000000000000E-01" becomes "-2.5E-1".
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.14E", aValue);
  std::string text = buffer;
  const std::size_t e = text.find('E');
  // Infinities and NaNs print without an 'E' under %E, so they are returned exactly as printed.
  if (e == std::string::npos) return nxString(text.begin(), text.end());
  std::string mantissa = text.substr(0, e);
  // stoi accepts the sign and leading zeros, so "+02" gives 2 and "-01" gives -1.
  const int exponent = std::stoi(text.substr(e + 1));
  while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
  if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  text = mantissa + "E" + std::to_string(exponent);
  return nxString(text.begin(), text.end());
}

// ---- shared walk ----------------------------------------------------------------------

TnxDataDictionary* TnxSqlDicSchemaTable::StartColumn(std::int32_t aColumn, std::int32_t aTableIndex,
                                                     std::int32_t aPosition, platform::Variant& Value) {
  // Every column starts as NULL, so without a dictionary even the first three columns stay NULL.
  // The dictionary is returned only for columns 3 and up, which tells the caller to fill those
  // itself.
  Value = platform::Variant::null();
  TnxDataDictionary* d = GetDictionary();
  if (!d) return nullptr;
  switch (aColumn) {
    case 0:
      Value = schemaWord(aTableIndex);
      return nullptr;
    case 1:
      Value = schemaText(CurrentTableName());
      return nullptr;
    case 2:
      Value = schemaWord(aPosition);
      return nullptr;
    default:
      return d;
  }
}

// Starting at aFrom, finds the first table whose LoadTable reports at least one row, and positions
// on that table's first row. When no table has rows, dtTableIndex ends at the list size and the
// result is false.
bool TnxSqlDicSchemaRowsTable::SeekTable(std::int32_t aFrom) {
  for (dtTableIndex = aFrom; std::size_t(dtTableIndex) < dtTableList.size(); ++dtTableIndex)
    if ((RowCount = LoadTable()) > 0) {
      Row = 0;
      return true;
    }
  return false;
}

bool TnxSqlDicSchemaRowsTable::FirstRow() {
  // Tables with no rows are skipped. If none has rows, dtTableIndex is left past the end, and
  // NextRow then returns false straight away.
  Row = 0;
  return SeekTable(0);
}

// Steps through the rows of one table, then moves on to the next table that has rows. For tables
// with 3, 0 and 2 rows, the rows come out as (0,0), (0,1), (0,2), (2,0), (2,1).
bool TnxSqlDicSchemaRowsTable::NextRow() {
  if (std::size_t(dtTableIndex) >= dtTableList.size()) return false;
  if (Row + 1 < RowCount) {
    ++Row;
    ++RecID;
    return true;
  }
  // At the end, the last table with rows is restored and its lists reloaded, with Row on its final
  // row, so the last row stays current: in the example, table 2 and row 1.
  const std::int32_t keep = dtTableIndex;
  if (SeekTable(dtTableIndex + 1)) {
    ++RecID;
    return true;
  }
  dtTableIndex = keep;
  RowCount = LoadTable();
  Row = std::max<std::int32_t>(0, RowCount - 1);
  return false;
}

// ---- #TABLES -----------------------------------------------------------------------------

TnxSqlDicTableTables::TnxSqlDicTableTables(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicSchemaTable(aDataBase, u"#TABLES") {
  // Sizes TABLE_NAME to the longest table name, at least 1. Names "A" and "Orders" give a width of
  // 6.
  std::int32_t longest = 1;
  for (const TnxSqlDicTableEntry& entry : dtTableList) longest = std::max(longest, std::int32_t(entry.Name.size()));
  TnxSchemaColumn columns[std::size(kTablesColumns)];
  std::copy(std::begin(kTablesColumns), std::end(kTablesColumns), columns);
  columns[1].Size = longest;
  schemaAddColumns<TnxSqlDicFieldTable>(this, columns, std::size(columns));
}

// Loads the current table's storage statistics and record count once per row, so that reading its
// columns does not open further cursors. Each failure leaves zeros, and an exception resets the
// statistics.
void TnxSqlDicTableTables::LoadStats() {
  Stats = {};
  recordCount = 0;
  TnxSqlAbstractDatabase* database = FDataBase ? FDataBase->ServerDatabase() : nullptr;
  if (!database) return;
  TnxAbstractCursor* cursor = nullptr;
  try {
    // The cursor is opened read-only and shared on the current table's name. A nonzero result or a
    // null cursor means no statistics are loaded.
    if (database->CursorOpen(cursor, CurrentTableName(), nxString(), omReadOnly, smShared, 0, nxString(), -1, false,
                             {}, 500, nullptr) != 0 ||
        !cursor)
      return;
    // Statistics come only when the cursor is a TnxSqlAbstractCursor. The record count is read
    // separately and kept only when that call returns 0.
    if (auto* table = platform::objectAs<TnxSqlAbstractCursor>(cursor)) table->sacGetTableStats(Stats);
    std::uint32_t count = 0;
    if (cursor->GetRecordCount(count, false) == 0) recordCount = count;
  } catch (const EnxBaseException&) {
    Stats = {};
  }
  // The cursor is also freed after an exception is caught above.
  if (cursor) TnxAbstractServerObject::Free(cursor);
}

bool TnxSqlDicTableTables::FirstRow() {
  // One row per table in list order. Each move loads that table's statistics before returning.
  dtTableIndex = 0;
  if (dtTableList.empty()) return false;
  LoadStats();
  return true;
}

bool TnxSqlDicTableTables::NextRow() {
  // On the last table it returns false without moving, so the last row and its statistics stay
  // current.
  if (std::size_t(dtTableIndex) + 1 >= dtTableList.size()) return false;
  ++dtTableIndex;
  ++RecID;
  LoadStats();
  return true;
}

void TnxSqlDicTableTables::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  Value = platform::Variant::null();
  // Columns 0 and 1 are answered before the dictionary is fetched, so they have values even when
  // the dictionary is missing.
  if (aColumn == 0) {
    Value = schemaWord(GetTableIndex());
    return;
  }
  const nxString name = CurrentTableName();
  if (aColumn == 1) {
    Value = name;
    return;
  }
  TnxDataDictionary* d = GetDictionary();
  if (!d) return;
  TnxFieldsDescriptor* fields = d->FieldsDescriptor();
  TnxFilesDescriptor* files = d->FilesDescriptor();
  TnxFileDescriptor* file0 = files && files->FileCount() > 0 ? files->Files(0) : nullptr;
  TnxLocaleDescriptor* locale = d->LocaleDescriptor();
  TnxBaseAutoIncDescriptor* autoInc = d->AutoIncDescriptor();
  auto* advAutoInc = platform::objectAs<TnxAdvAutoIncDescriptor>(autoInc);
  switch (aColumn) {
    case 2:
      Value = schemaWord(fields ? fields->RecordLength() : 0);
      break;
    case 3:
      Value = schemaWord(files ? files->FileCount() : 0);
      break;
    case 4:
      Value = schemaWord(fields ? fields->FieldCount() : 0);
      break;
    case 5:
      Value = schemaWord(d->IndicesDescriptor() ? d->IndicesDescriptor()->IndexCount() : 0);
      break;
    case 6:
      Value = schemaText(d->EncryptionEngine());
      break;
    case 7:
      // Without a stream descriptor the engine shows as "nx1xDefault".
      Value = schemaText(d->StreamDescriptor() ? d->StreamDescriptor()->StreamEngine() : nxString(u"nx1xDefault"));
      break;
    case 8:
      if (autoInc) Value = schemaText(autoInc->AutoIncEngine());
      break;
    case 9: {
      nxString engine = d->RecordDescriptor() ? d->RecordDescriptor()->RecordEngine() : nxString(u"nx1xDefault");
      // The default record engine name is shown as "Static".
      if (engine == u"nx1xDefault") engine = u"Static";
      Value = schemaText(engine);
      break;
    }
    case 10:
      Value = schemaText(d->IndicesDescriptor() ? d->IndicesDescriptor()->IndicesEngine() : nxString(u"nx1xDefault"));
      break;
    case 11:
      Value = schemaText(file0 ? file0->Desc() : nxString());
      break;
    case 12:
      Value = schemaText(DatabaseAlias());
      break;
    case 13:
      // The type comes from the name's prefix. "Orders" is a BASE TABLE, "###Work" is GLOBAL
      // TEMPORARY, and "#Work" or "##Work" is LOCAL TEMPORARY; "###" alone, being only three
      // characters, also counts as LOCAL.
      if (name.empty() || name[0] != u'#')
        Value = u"BASE TABLE";
      else if (name.size() > 3 && name.compare(0, 3, u"###") == 0)
        Value = u"GLOBAL TEMPORARY";
      else
        Value = u"LOCAL TEMPORARY";
      break;
    case 14:
      Value = u"YES";
      break;
    case 15:
      // Only tables named with a leading '#' have a commit action, and other tables leave it NULL.
      if (!name.empty() && name[0] == u'#') Value = u"PRESERVE";
      break;
    case 16:
      Value = schemaWord(file0 ? schemaBlockBytes(file0->BlockSize()) : 0);
      break;
    case 17:
      // The initial and grow sizes are block counts converted to bytes: 10 blocks of 4096 bytes
      // give 40960. The result passes through schemaWord, so it is cut to 32 bits.
      Value = schemaWord(file0 ? std::int64_t(file0->InitialSize()) * schemaBlockBytes(file0->BlockSize()) : 0);
      break;
    case 18:
      Value = schemaWord(file0 ? std::int64_t(file0->GrowSize()) * schemaBlockBytes(file0->BlockSize()) : 0);
      break;
    case 19:
      Value = schemaWord(locale ? locale->Locale() : 0);
      break;
    case 20:
      schemaLocaleName(locale, Value);
      break;
    case 21:
      Value = schemaWord(locale ? locale->StorageCodepage() : 0);
      break;
    case 22:
      schemaCodePageName(locale, Value);
      break;
    case 23:
      // NULL without an auto-increment descriptor. A plain descriptor reports 1 for both the start
      // and the step, and only the advanced kind has its own values.
      if (autoInc) Value = schemaWord(advAutoInc ? advAutoInc->InitialValue() : 1);
      break;
    case 24:
      if (autoInc) Value = schemaWord(advAutoInc ? advAutoInc->Step() : 1);
      break;
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
      // Columns 25 to 29 map to flags 0 to 4, in the order of the table's columns.
      Value = schemaLocaleFlag(locale, aColumn - 25);
      break;
    case 30:
      Value = schemaWord(recordCount);
      break;
    case 31:
      Value = schemaWord(Stats.UsedBlocks);
      break;
    case 32:
      Value = schemaWord(Stats.AvailableBlocks);
      break;
    case 33:
      Value = schemaText(Stats.MainFileName, 270);
      break;
    case 34:
      // The file size is passed as a 64-bit value, not through schemaWord, so large files keep
      // their full size.
      Value = platform::Variant(static_cast<long long>(Stats.MainFileSize));
      break;
    case 35:
      Value = schemaWord(Stats.OpenCursors);
      break;
    case 36:
      Value = schemaWord(Stats.Databases);
      break;
    case 37:
      Value = schemaWord(Stats.Sessions);
      break;
    case 38:
      Value = schemaWord(Stats.NamedStreams);
      break;
    case 39:
      Value = schemaWord(Stats.FileVersion);
      break;
    case 40: {
      nxString signature;
      // Reads at most four bytes of HeaderSignature in memory order and stops at the first zero
      // byte. Each byte becomes one character.
      for (std::size_t i = 0; i < sizeof(Stats.HeaderSignature) && i < 4; ++i) {
        const auto c = reinterpret_cast<const std::uint8_t*>(&Stats.HeaderSignature)[i];
        if (c == 0) break;
        signature += char16_t(c);
      }
      Value = signature;
      break;
    }
    default:
      break;
  }
}

// ---- #FIELDS ----------------------------------------------------------------------------

std::int32_t TnxSqlDicTableFields::LoadTable() {
  TnxDataDictionary* d = GetDictionary();
  // One row per field. A table without a dictionary or without a fields descriptor has no rows and
  // is skipped by SeekTable.
  return d && d->FieldsDescriptor() ? d->FieldsDescriptor()->FieldCount() : 0;
}

void TnxSqlDicTableFields::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  // Row is the field's position. It also becomes FIELD_INDEX through StartColumn.
  TnxDataDictionary* d = StartColumn(aColumn, GetTableIndex(), Row, Value);
  if (!d) return;
  TnxFieldDescriptor* f = d->FieldsDescriptor()->Fields(Row);
  TnxLocaleDescriptor* locale = f->UsedLocaleDescriptor();
  // Nonzero decimals mark a fixed-length string type, in the same way nxSqlRoutineTypeName treats
  // aDecimals.
  const bool fixed = f->fdDecPl != 0;
  switch (aColumn) {
    case 3:
      Value = schemaText(f->fdName);
      break;
    case 4: {
      // Each type's row of names: entry 0 fills FIELD_TYPE_VADUR, entry 1 is the SQL name, and
      // entry 2 is the varying form used for text types without decimals.
      const auto& names = nxFieldTypeSqlNames[std::size_t(f->fdType)];
      const bool text = f->fdType == nxtShortString || f->fdType == nxtNullString || f->fdType == nxtWideString;
      nxString sql(text && !fixed ? names[2] : names[1]);
      // A short string is a CHARACTER column of SQL as well.
      if (f->fdType == nxtShortString) sql = fixed ? u"CHARACTER" : u"CHARACTER VARYING";
      Value = sql;
      break;
    }
    case 5:
      Value = nxString(nxFieldTypeSqlNames[std::size_t(f->fdType)][0]);
      break;
    case 6:
      Value = schemaWord(f->fdLength);
      break;
    case 7:
      Value = schemaWord(f->fdUnits);
      break;
    case 8:
      Value = schemaWord(f->fdDecPl);
      break;
    case 9:
      Value = schemaWord(f->fdOffset);
      break;
    case 10:
      Value = f->fdRequired;
      break;
    case 11:
      Value = schemaText(f->fdDesc);
      break;
    case 12:
      // True whenever the field has any default descriptor, even one whose text below comes out
      // NULL.
      Value = f->DefaultValue() != nullptr;
      break;
    case 13:
      Value = schemaWord(locale ? locale->Locale() : 0);
      break;
    case 14:
      schemaLocaleName(locale, Value);
      break;
    case 15:
      Value = schemaWord(locale ? locale->StorageCodepage() : 0);
      break;
    case 16:
      schemaCodePageName(locale, Value);
      break;
    case 17:
      Value = schemaText(DatabaseAlias());
      break;
    case 18:
      // FIELD_DEFAULTVALUE is NULL both when there is no default and when schemaDefaultText
      // reports no value.
      if (f->DefaultValue()) {
        bool isNull = false;
        const nxString text = schemaDefaultText(f, isNull);
        if (!isNull) Value = schemaText(text);
      }
      break;
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
      Value = schemaLocaleFlag(locale, aColumn - 19);
      break;
    case 24:
      // Reports where the locale in use is defined: "COLUMN" when the field has its own locale
      // descriptor, otherwise "TABLE".
      Value = f->LocaleDescriptor() ? u"COLUMN" : u"TABLE";
      break;
    default:
      break;
  }
}

// ---- #INDICES ---------------------------------------------------------------------------

std::int32_t TnxSqlDicTableIndices::LoadTable() {
  TnxDataDictionary* d = GetDictionary();
  // One row per index of the current table.
  return d && d->IndicesDescriptor() ? d->IndicesDescriptor()->IndexCount() : 0;
}

void TnxSqlDicTableIndices::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  TnxDataDictionary* d = StartColumn(aColumn, dtTableIndex, Row, Value);
  if (!d) return;
  TnxMainIndicesDescriptor* indices = d->IndicesDescriptor();
  TnxIndexDescriptor* index = indices->Indices(Row);
  switch (aColumn) {
    case 3:
      Value = schemaText(index->Name());
      break;
    case 4:
      // idNone gives "NO", idNull gives "NO (NULLS IGNORED)", and any other duplicate setting
      // gives "YES".
      Value = index->Dups() == idNone ? u"NO" : index->Dups() == idNull ? u"NO (NULLS IGNORED)" : u"YES";
      break;
    case 5:
      Value = schemaWord(index->FileNumber());
      break;
    case 6:
      Value = schemaText(index->IndexEngine());
      break;
    case 7:
      if (index->KeyDescriptor()) {
        // Reports the key descriptor's class name. It is NULL when the index has no key
        // descriptor.
        const std::string_view cls = index->KeyDescriptor()->className();
        Value = schemaText(nxString(cls.begin(), cls.end()));
      }
      break;
    case 8:
      Value = schemaText(DatabaseAlias());
      break;
    case 9:
      // True only for the row whose position equals the default index number.
      Value = indices->DefaultIndex() == Row;
      break;
    case 10:
      Value = schemaText(index->ConstraintName());
      break;
    default:
      break;
  }
}

// ---- #INDEXFIELDS -----------------------------------------------------------------------

bool TnxSqlDicTableIndexFields::Settle(bool aStep) {
  // Moves to the next existing segment, scanning indexes and then tables. Only indexes with a
  // composite key descriptor have segments, so others are skipped. For a table whose index 0 has
  // two segments and whose index 1 is not composite, followed by a table with one single-segment
  // index, the rows are (0,0,0), (0,0,1), (1,0,0).
  if (aStep) ++SegmentIndex;
  while (std::size_t(dtTableIndex) < dtTableList.size()) {
    TnxDataDictionary* d = GetDictionary();
    TnxMainIndicesDescriptor* indices = d ? d->IndicesDescriptor() : nullptr;
    if (indices) {
      while (IndexIndex < indices->IndexCount()) {
        auto* key = platform::objectAs<TnxCompKeyDescriptor>(indices->Indices(IndexIndex)->KeyDescriptor());
        if (key && SegmentIndex < key->KeyFieldCount()) return true;
        ++IndexIndex;
        SegmentIndex = 0;
      }
    }
    // When a table runs out of segments, the next table starts at its first index and first
    // segment.
    ++dtTableIndex;
    IndexIndex = 0;
    SegmentIndex = 0;
  }
  return false;
}

bool TnxSqlDicTableIndexFields::FirstRow() {
  dtTableIndex = 0;
  IndexIndex = 0;
  SegmentIndex = 0;
  // aStep is false so that the first segment of the first table counts as a row itself.
  return Settle(false);
}

bool TnxSqlDicTableIndexFields::NextRow() {
  if (std::size_t(dtTableIndex) >= dtTableList.size()) return false;
  // If no further segment exists, the previous position is restored so that the last row stays
  // current.
  const std::int32_t keepTable = dtTableIndex, keepIndex = IndexIndex, keepSegment = SegmentIndex;
  if (!Settle(true)) {
    dtTableIndex = keepTable;
    IndexIndex = keepIndex;
    SegmentIndex = keepSegment;
    return false;
  }
  ++RecID;
  return true;
}

void TnxSqlDicTableIndexFields::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  // INDEX_INDEX is IndexIndex, and the segment position appears separately in column 4.
  TnxDataDictionary* d = StartColumn(aColumn, GetTableIndex(), IndexIndex, Value);
  if (!d) return;
  TnxIndexDescriptor* index = d->IndicesDescriptor()->Indices(IndexIndex);
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  // Settle only stops on a composite key with SegmentIndex in range, so key and segment are set
  // whenever the table has a current row.
  TnxKeyFieldDescriptor* segment = key->KeyFields(SegmentIndex);
  auto* text = platform::objectAs<TnxTextKeyFieldDescriptor>(segment);
  TnxLocaleDescriptor* locale = segment->UsedLocaleDescriptor();
  // Null behaviours indexed by their ordinal. An ordinal outside this list leaves
  // SEGMENT_NULLBEHAVIOR NULL.
  static constexpr const char16_t* kNulls[] = {u"NULLS AT TOP", u"NULLS AT BOTTOM", u"NULLS AS ASCEND",
                                               u"FILTER NULLS", u"FILTER NON-NULLS"};
  switch (aColumn) {
    case 3:
      Value = schemaText(index->Name());
      break;
    case 4:
      Value = schemaWord(SegmentIndex);
      break;
    case 5:
      Value = schemaText(segment->Field() ? segment->Field()->fdName : nxString());
      break;
    case 6:
      Value = segment->Ascend();
      break;
    case 7:
      if (std::size_t(segment->NullBehaviour()) < std::size(kNulls)) Value = kNulls[segment->NullBehaviour()];
      break;
    case 8:
      // Only text segments carry a case setting. Every other segment reports false.
      Value = text ? text->IgnoreCase() : false;
      break;
    case 9:
      if (locale) Value = schemaWord(locale->Locale());
      break;
    case 10:
      if (locale) schemaLocaleName(locale, Value);
      break;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      Value = schemaLocaleFlag(locale, aColumn - 11);
      break;
    case 16:
      // NULL when no locale is used. Otherwise "INDEXSEGMENT" when a text segment has its own
      // locale descriptor, and "OTHER" in every other case.
      if (locale) Value = text && segment->LocaleDescriptor() ? u"INDEXSEGMENT" : u"OTHER";
      break;
    default:
      break;
  }
}

// ---- #FILES -------------------------------------------------------------------------------

std::int32_t TnxSqlDicTableFiles::LoadTable() {
  TnxDataDictionary* d = GetDictionary();
  return d && d->FilesDescriptor() ? d->FilesDescriptor()->FileCount() : 0;
}

void TnxSqlDicTableFiles::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  TnxDataDictionary* d = StartColumn(aColumn, GetTableIndex(), Row, Value);
  if (!d) return;
  TnxFileDescriptor* file = d->FilesDescriptor()->Files(Row);
  switch (aColumn) {
    case 3:
      // The first file's extension comes from the server engine, falling back to "nx1". Later
      // files report the extension stored in their descriptor.
      if (Row == 0) {
        TnxSqlAbstractDatabase* database = FDataBase ? FDataBase->ServerDatabase() : nullptr;
        TnxAbstractSession* session = database ? database->Session() : nullptr;
        TnxBaseServerEngine* engine = session ? session->ServerEngine() : nullptr;
        Value = engine ? engine->GetTableExtension() : nxString(u"nx1");
      } else {
        Value = file->Extension();
      }
      break;
    case 4:
      Value = schemaWord(schemaBlockBytes(file->BlockSize()));
      break;
    default:
      break;
  }
}

// ---- #CHECK_CONSTRAINTS --------------------------------------------------------------------

std::int32_t TnxSqlDicTableChecks::LoadTable() {
  // Keeps only the SQL check validations of the fields descriptor. Row indexes this list, and
  // other validation kinds give no rows.
  CheckList.clear();
  TnxDataDictionary* d = GetDictionary();
  TnxFieldsDescriptor* fields = d ? d->FieldsDescriptor() : nullptr;
  TnxFieldsValidationsDescriptor* validations = fields ? fields->Validations() : nullptr;
  if (!validations) return 0;
  for (std::int32_t i = 0; i < validations->ValidationCount(); ++i)
    if (auto* check = platform::objectAs<TnxSqlCheckValidationDescriptor>(validations->Validations(i)))
      CheckList.push_back(check);
  return std::int32_t(CheckList.size());
}

void TnxSqlDicTableChecks::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  Value = platform::Variant::null();
  // Beyond the list every column is NULL. This also covers reads made before any table has been
  // loaded.
  if (std::size_t(Row) >= CheckList.size()) return;
  TnxSqlCheckValidationDescriptor* check = CheckList[std::size_t(Row)];
  switch (aColumn) {
    case 0:
      Value = schemaText(check->Name());
      break;
    case 1:
      Value = schemaText(CurrentTableName());
      break;
    case 2:
      Value = schemaTrimmed(check->Constraint());
      break;
    case 3:
      Value = schemaText(DatabaseAlias());
      break;
    default:
      break;
  }
}

// ---- #REFERENCES -----------------------------------------------------------------------------

std::int32_t TnxSqlDicTableReferences::LoadTable() {
  // One row per referential-integrity descriptor among the table's custom descriptors.
  RefList.clear();
  TnxDataDictionary* d = GetDictionary();
  TnxCustomDescsDescriptor* customs = d ? d->CustomDescsDescriptor() : nullptr;
  if (!customs) return 0;
  for (std::int32_t i = 0; i < customs->CustomCount(); ++i)
    if (auto* ref = platform::objectAs<TnxRefIntegrityDescriptor>(customs->Customs(i))) RefList.push_back(ref);
  return std::int32_t(RefList.size());
}

void TnxSqlDicTableReferences::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  Value = platform::Variant::null();
  if (std::size_t(Row) >= RefList.size()) return;
  switch (aColumn) {
    case 0:
      Value = schemaText(CurrentTableName());
      break;
    case 1:
      Value = RefList[std::size_t(Row)]->ReferenceCount();
      break;
    case 2:
      Value = schemaText(DatabaseAlias());
      break;
    default:
      break;
  }
}

// ---- #FOREIGNKEY_CONSTRAINTS and its column tables ---------------------------------------

TnxSqlDicTableForeignKeys::TnxSqlDicTableForeignKeys(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableForeignKeys(aDataBase, u"#FOREIGNKEY_CONSTRAINTS", std::int32_t(std::size(kForeignKeysColumns))) {}

// A column count equal to the full foreign-key array builds the six #FOREIGNKEY_CONSTRAINTS
// columns. Any other count, 2 from the column tables, takes only the first columns and gives them
// the column field class.
TnxSqlDicTableForeignKeys::TnxSqlDicTableForeignKeys(TnxSqlDatabaseProxy* aDataBase, const nxString& aName,
                                                     std::int32_t aColumnCount)
    : TnxSqlDicSchemaTable(aDataBase, aName) {
  if (aColumnCount == std::int32_t(std::size(kForeignKeysColumns)))
    schemaAddColumns<TnxSqlDicFieldForeignKey>(this, kForeignKeysColumns, std::size_t(aColumnCount));
  else
    schemaAddColumns<TnxSqlDicFieldForeignKeyColumns>(this, kForeignKeysColumns, std::size_t(aColumnCount));
}

TnxReferenceDescriptor* TnxSqlDicTableForeignKeys::CurrentReference() const {
  // Nil when FKIndex is past the list, including after the list has been cleared at the end of the
  // walk.
  return std::size_t(FKIndex) < FKList.size() ? FKList[std::size_t(FKIndex)] : nullptr;
}

bool TnxSqlDicTableForeignKeys::NextTable() {
  // Walks forward from the current table. For each table it collects, from the custom descriptor
  // named "RefIntegrity", the references that have at least one rule action, and then skips
  // references that AcceptReference rejects.
  for (++dtTableIndex; std::size_t(dtTableIndex) < dtTableList.size(); ++dtTableIndex) {
    FKList.clear();
    FKIndex = 0;
    TnxDataDictionary* d = GetDictionary();
    TnxCustomDescsDescriptor* customs = d ? d->CustomDescsDescriptor() : nullptr;
    if (!customs) continue;
    const std::int32_t at = customs->GetCustomDescriptorFromName(u"RefIntegrity");
    auto* refInt = at >= 0 ? platform::objectAs<TnxRefIntegrityDescriptor>(customs->Customs(at)) : nullptr;
    if (!refInt) continue;
    for (std::int32_t r = 0; r < refInt->ReferenceCount(); ++r) {
      TnxReferenceDescriptor* ref = refInt->References_(r);
      for (std::int32_t a = 0; a < ref->ActionCount(); ++a)
        if (schemaIsRuleAction(ref->Actions(a))) {
          FKList.push_back(ref);
          break;
        }
    }
    while (std::size_t(FKIndex) < FKList.size() && !AcceptReference()) ++FKIndex;
    if (std::size_t(FKIndex) < FKList.size()) return true;
  }
  // With no table left, the list is emptied, so NextRow's first check returns false.
  FKList.clear();
  return false;
}

bool TnxSqlDicTableForeignKeys::FirstRow() {
  // Starting at -1 makes NextTable's pre-increment begin with table 0.
  dtTableIndex = -1;
  return NextTable();
}

bool TnxSqlDicTableForeignKeys::NextRow() {
  if (FKList.empty()) return false;
  const std::int32_t keepIndex = FKIndex;
  // Tries the remaining references of the current table before moving on to the next table.
  for (++FKIndex; std::size_t(FKIndex) < FKList.size(); ++FKIndex)
    if (AcceptReference()) {
      ++RecID;
      return true;
    }
  const std::int32_t keepTable = dtTableIndex;
  std::vector<TnxReferenceDescriptor*> keepList = FKList;
  if (NextTable()) {
    ++RecID;
    return true;
  }
  // At the end the last row stays current.
  dtTableIndex = keepTable;
  FKList = std::move(keepList);
  FKIndex = keepIndex;
  // Called again on the restored reference so that a column table's Columns are refilled for that
  // final reference.
  AcceptReference();
  return false;
}

bool TnxSqlDicTableForeignKeys::DetailIndexFields(std::vector<nxString>& aNames) {
  aNames.clear();
  TnxReferenceDescriptor* ref = CurrentReference();
  if (!ref || !ref->TargetCursor() || !FDataBase) return false;
  // Reads the key of the index named TargetIndex in the dictionary of the target cursor's
  // referenced table. It fails when the reference, the cursor, the index or a composite key is
  // missing.
  TnxIndexDescriptor* index =
      schemaIndexByName(FDataBase->GetDictionary(ref->TargetCursor()->ReferencedTableName()), ref->TargetIndex());
  auto* key = index ? platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor()) : nullptr;
  if (!key) return false;
  for (std::int32_t i = 0; i < key->KeyFieldCount(); ++i)
    aNames.push_back(key->KeyFields(i)->Field() ? key->KeyFields(i)->Field()->fdName : nxString());
  return true;
}

void TnxSqlDicTableForeignKeys::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  Value = platform::Variant::null();
  TnxReferenceDescriptor* ref = CurrentReference();
  if (!ref) return;
  // The target cursor's referenced table fills FK_CONSTRAINT_TABLE_NAME, while the table being
  // walked fills the REFERENCES columns.
  const nxString detail = ref->TargetCursor() ? ref->TargetCursor()->ReferencedTableName() : nxString();
  switch (aColumn) {
    case 0:
      Value = schemaText(detail);
      break;
    case 1:
      // The constraint of the target index, looked up by name in the referenced table's
      // dictionary.
      Value = schemaConstraintOf(schemaIndexByName(FDataBase->GetDictionary(detail), ref->TargetIndex()));
      break;
    case 2:
      Value = schemaText(CurrentTableName());
      break;
    case 3: {
      TnxDataDictionary* d = GetDictionary();
      TnxMainIndicesDescriptor* indices = d ? d->IndicesDescriptor() : nullptr;
      // Finds the first index of this table that is not idAll and has a composite key matching the
      // reference's sources, field by field in order, and reports its constraint. If none matches,
      // the column stays NULL.
      for (std::int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
        TnxIndexDescriptor* index = indices->Indices(i);
        auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
        if (index->Dups() == idAll || !key || key->KeyFieldCount() != ref->SourceCount()) continue;
        bool same = true;
        for (std::int32_t k = 0; same && k < key->KeyFieldCount(); ++k) {
          TnxFieldDescriptor* field = key->KeyFields(k)->Field();
          same = field && nxCompareText(field->fdName, schemaSourceName(ref->Sources(k))) == 0;
        }
        if (same) {
          Value = schemaConstraintOf(index);
          break;
        }
      }
      break;
    }
    case 4:
      // Update rules come from the modify actions and delete rules from the delete actions.
      Value = schemaRule(ref, false);
      break;
    case 5:
      Value = schemaRule(ref, true);
      break;
    default:
      break;
  }
}

// Builds only the first two foreign-key columns. The constructors of the subclasses then add the
// index and name columns through AddColumnFields.
TnxSqlDicTableForeignKeysColumns::TnxSqlDicTableForeignKeysColumns(TnxSqlDatabaseProxy* aDataBase,
                                                                   const nxString& aName)
    : TnxSqlDicTableForeignKeys(aDataBase, aName, 2) {}

void TnxSqlDicTableForeignKeysColumns::AddColumnFields() {
  // Both extra columns get names from ColumnPrefix, such as the prefix followed by "_INDEX", with
  // field indexes 2 and 3 matching ColumnValue.
  const nxString prefix = ColumnPrefix();
  AddDicField(platform::create<TnxSqlDicFieldForeignKeyColumns>(this, 2, nxtInt32, 0, prefix + u"_INDEX"));
  AddDicField(platform::create<TnxSqlDicFieldForeignKeyColumns>(this, 3, nxtWideString, 128, prefix + u"_NAME"));
}

// Refills Columns for the current reference and starts at its first column. A reference with no
// columns is rejected, so it yields no rows.
bool TnxSqlDicTableForeignKeysColumns::AcceptReference() {
  FillColumns();
  ColumnIndex = 0;
  return !Columns.empty();
}

bool TnxSqlDicTableForeignKeysColumns::NextRow() {
  // Steps through the columns of the current reference before asking the base class for the next
  // reference.
  if (std::size_t(ColumnIndex) + 1 < Columns.size()) {
    ++ColumnIndex;
    ++RecID;
    return true;
  }
  const std::int32_t keep = ColumnIndex;
  // The base NextRow ends in AcceptReference, which resets ColumnIndex to 0 for the new reference.
  if (TnxSqlDicTableForeignKeys::NextRow()) return true;
  // At the end the base restores the last reference and refills its columns. ColumnIndex returns
  // to its last column, so the final row stays current.
  ColumnIndex = std::max<std::int32_t>(keep, std::int32_t(Columns.size()) - 1);
  return false;
}

void TnxSqlDicTableForeignKeysColumns::ColumnValue(std::int32_t aColumn, platform::Variant& Value) {
  // Columns 0 and 1 come from the foreign-key table: the referencing table and the constraint
  // name.
  if (aColumn < 2) {
    TnxSqlDicTableForeignKeys::ColumnValue(aColumn, Value);
    return;
  }
  Value = platform::Variant::null();
  if (std::size_t(ColumnIndex) >= Columns.size()) return;
  // Column 2 is the column's position within the key, and column 3 is its name.
  if (aColumn == 2)
    Value = ColumnIndex;
  else
    Value = schemaText(Columns[std::size_t(ColumnIndex)]);
}

TnxSqlDicTableForeignKeysReferencingColumns::TnxSqlDicTableForeignKeysReferencingColumns(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableForeignKeysColumns(aDataBase, u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS") {
  // The column fields are added here, after the base constructor has built the two shared columns.
  AddColumnFields();
}

void TnxSqlDicTableForeignKeysReferencingColumns::FillColumns() {
  // Columns are the key fields of the target index in the referenced table. An empty list makes
  // AcceptReference skip the reference.
  if (!DetailIndexFields(Columns)) Columns.clear();
}

TnxSqlDicTableForeignKeysReferencedColumns::TnxSqlDicTableForeignKeysReferencedColumns(TnxSqlDatabaseProxy* aDataBase)
    : TnxSqlDicTableForeignKeysColumns(aDataBase, u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS") {
  // Adds the index and name columns after the two shared ones.
  AddColumnFields();
}

void TnxSqlDicTableForeignKeysReferencedColumns::FillColumns() {
  // Columns are the field names of the reference's sources, in source order. Non-field sources
  // give empty names.
  Columns.clear();
  if (TnxReferenceDescriptor* ref = CurrentReference())
    for (std::int32_t i = 0; i < ref->SourceCount(); ++i) Columns.push_back(schemaSourceName(ref->Sources(i)));
}
