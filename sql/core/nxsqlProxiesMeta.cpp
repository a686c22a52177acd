// The metatable framework: registry, TnxSqlDicTable, TnxSqlDicField and the
// trigger-row proxy.
#include "nxsqlProxiesMeta.h"

#include <cassert>
#include <span>
#include <utility>

#include "nxsdServerEngineNames.h"
#include "nxsqlProxiesCopier.h"
#include "nxsqlProxiesMetaPending.h"
#include "nxsqlProxiesMetaSchema.h"
#include "plStringList.h"

PL_CLASS_INFO_IMPL(TnxSqlDicTable, TnxSqlTableProxy, "TnxSqlDicTable", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlDicField, TnxSqlFieldProxy, "TnxSqlDicField", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlTableProxyForTriggers, TnxSqlTableProxy, "TnxSqlTableProxyForTriggers", nullptr)

// ---- Registry ---------------------------------------------------------------------

const std::array<TnxSqlMetaTableName, nxSqlMetaTableCount> nxSqlMetaTableNames{{
    {u"#META", u"This table"},
    {u"#TABLES", u"Base tables"},
    {u"#FIELDS", u"Fields"},
    {u"#INDICES", u"Indices"},
    {u"#INDEXES", u"Indexes"},
    {u"#INDEXFIELDS", u"Index segments"},
    {u"#FILES", u"Physical files"},
    {u"#DUMMY", u"Virtual test table with NULL as only row/column"},
    {u"#FUNCTIONS", u"User-defined functions"},
    {u"#PROCEDURES", u"Stored procedures"},
    {u"#PROCEDURE_ARGUMENTS", u"Stored procedure arguments"},
    {u"#TRIGGERS", u"Triggers"},
    {u"#VIEWS", u"Views"},
    {u"#COLLATIONS", u"Supported collations"},
    {u"#CODEPAGES", u"Supported code pages"},
    {u"#CHECK_CONSTRAINTS", u"Check constraints"},
    {u"#REFERENCES", u"Referential constraints"},
    {u"#FUNCTION_ARGUMENTS", u"Stored function arguments"},
    {u"#SCHEMAS", u"Known database aliases"},
    {u"#FOREIGNKEY_CONSTRAINTS", u"Foreign Key Constraints"},
    {u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS", u"Foreign Key Constraints Referencing Columns"},
    {u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS", u"Foreign Key Constraints Referenced Columns"},
    {u"#ASSEMBLIES", u"Known assemblies"},
    {u"#ASSEMBLYFUNCTIONS", u"Functions of an Assembly"},
    {u"#SERVER_SETTINGS", u"Server Settings"},
    {u"#SESSIONS_STATS", u"Sessions Statistics"},
    {u"#CURRENT_SESSION_STATS", u"Current Session Statistics"},
    {u"#USERS", u"Users"},
    {u"#USERTABLEPASSWORDS", u"Table Passwords stored for Users"},
    {u"#USERACCESS", u"Access Rights for Users"},
}};

namespace {

using TnxMetaClassGetter = const platform::ClassInfo& (*)();

// Kept in step with nxSqlMetaTableNames, so entry i is the class opened for name i; #INDICES and
// #INDEXES share one class and so open the same kind of table.
constexpr TnxMetaClassGetter kMetaClasses[nxSqlMetaTableCount] = {
    &TnxSqlDicTableMeta::staticClassInfo,
    &TnxSqlDicTableTables::staticClassInfo,
    &TnxSqlDicTableFields::staticClassInfo,
    &TnxSqlDicTableIndices::staticClassInfo,
    &TnxSqlDicTableIndices::staticClassInfo,
    &TnxSqlDicTableIndexFields::staticClassInfo,
    &TnxSqlDicTableFiles::staticClassInfo,
    &TnxSqlDicTableNull::staticClassInfo,
    &TnxSqlDicTableFunctions::staticClassInfo,
    &TnxSqlDicTableProcedures::staticClassInfo,
    &TnxSqlDicTableProcedureArgs::staticClassInfo,
    &TnxSqlDicTableTriggers::staticClassInfo,
    &TnxSqlDicTableViews::staticClassInfo,
    &TnxSqlDicTableCollations::staticClassInfo,
    &TnxSqlDicTableCodePages::staticClassInfo,
    &TnxSqlDicTableChecks::staticClassInfo,
    &TnxSqlDicTableReferences::staticClassInfo,
    &TnxSqlDicTableFunctionArgs::staticClassInfo,
    &TnxSqlDicTableSchemas::staticClassInfo,
    &TnxSqlDicTableForeignKeys::staticClassInfo,
    &TnxSqlDicTableForeignKeysReferencingColumns::staticClassInfo,
    &TnxSqlDicTableForeignKeysReferencedColumns::staticClassInfo,
    &TnxSqlDicTableAssemblies::staticClassInfo,
    &TnxSqlDicTableAssemblyFunctions::staticClassInfo,
    &TnxSqlDicServerSettings::staticClassInfo,
    &TnxSqlDicSessionStats::staticClassInfo,
    &TnxSqlDicCurrentSessionStats::staticClassInfo,
    &TnxSqlDicUsers::staticClassInfo,
    &TnxSqlDicUserTablePasswords::staticClassInfo,
    &TnxSqlDicUserAccess::staticClassInfo,
};

// Equality only, as judged by nxCompareText.
bool metaSameText(const nxString& a, const nxString& b) { return nxCompareText(a, b) == 0; }

// Only the ASCII letters a to z are upper-cased and every other character stays as it is, so
// TryToLimit ignores case for those letters only.
nxString metaUpper(const nxString& a) {
  nxString result = a;
  for (char16_t& c : result)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return result;
}

}  // namespace

const platform::ClassInfo& nxSqlMetaTableClass(std::int32_t aIndex) {
  // The index is checked only by this debug assert; callers pass a position taken from the
  // registry.
  assert(aIndex >= 0 && aIndex < nxSqlMetaTableCount);
  return kMetaClasses[aIndex]();
}

// A name is looked up only when nxIsLocalTempTableName accepts it; the result is its registry
// position, or -1 when no entry matches.
std::int32_t nxSqlMetaTableIndex(const nxString& aName) {
  if (!nxIsLocalTempTableName(aName)) return -1;
  for (std::int32_t i = 0; i < nxSqlMetaTableCount; ++i)
    if (metaSameText(aName, nxSqlMetaTableNames[std::size_t(i)].Name)) return i;
  return -1;
}

TnxSqlTableProxy* nxSqlCreateMetaTable(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase, const nxString& aName) {
  const std::int32_t index = nxSqlMetaTableIndex(aName);
  // A name that is not a metatable gives null; otherwise the class's registered constructor builds
  // the table and it is flagged as a metatable.
  if (index < 0) return nullptr;
  const auto* table = nxSqlMetaTableClass(index).table<TnxSqlDicTableClass>();
  assert(table && "a metatable class carries its constructor");
  TnxSqlDicTable* meta = table->Create(aOwner, aDataBase);
  meta->SetIsMetaTable(true);
  return meta;
}

// Opening metatables works only while this hook is installed; shutdown clears it again.
void nxSqlMetaTablesStartup() { nxSqlLibraryHooks().OpenMetaTable = &nxSqlCreateMetaTable; }

void nxSqlMetaTablesShutdown() { nxSqlLibraryHooks().OpenMetaTable = nullptr; }

// ---- TnxSqlDicTable ------------------------------------------------------------------

TnxSqlDicTable::TnxSqlDicTable(TnxSqlNode* aOwner, TnxSqlDatabaseProxy* aDataBase, const nxString& aName)
    : TnxSqlTableProxy(aOwner, aDataBase, aName) {
  assert(aOwner && "a metatable needs an owner");
  // The dictionary-cache reference is recorded in FDictCacheReferenced, so beforeDestruction
  // releases it exactly once; the table list is loaded here, which means a listing error raises
  // during construction.
  FIsMetaTable = true;
  if (FDataBase) {
    FDataBase->AddRefDictCache();
    FDictCacheReferenced = true;
  }
  LoadTableList();
}

TnxSqlDicTable::~TnxSqlDicTable() = default;

void TnxSqlDicTable::beforeDestruction() {
  // The cache's owner is cleared before the cache is freed, and the flag is reset afterwards so
  // that a second call releases nothing.
  if (FCache) {
    FCache->SetOwner(nullptr);
    platform::TObject::free(std::exchange(FCache, nullptr));
  }
  if (FDictCacheReferenced && FDataBase) FDataBase->ReleaseDictCache();
  FDictCacheReferenced = false;
  dtDictionary = nullptr;
  TnxSqlTableProxy::beforeDestruction();
}

void TnxSqlDicTable::AddDicField(TnxSqlFieldProxy* aField) { FieldList->AddField(aField); }

void TnxSqlDicTable::LoadTableList() {
  // Table names containing $SQL$ are left out, and each remaining name enters dtTableList with
  // FullIndex 0; without a server database both lists stay empty.
  dtFullTableList.clear();
  dtTableList.clear();
  TnxSqlAbstractDatabase* database = FDataBase ? FDataBase->ServerDatabase() : nullptr;
  if (!database) return;
  platform::TStringList names;
  if (const TnxResult result = database->TableGetList(names)) throw EnxSqlTableProxyException(result);
  for (int i = 0; i < names.count(); ++i) {
    const nxString name = names.strings(i);
    if (name.find(u"$SQL$") == nxString::npos) dtFullTableList.push_back(name);
  }
  for (const nxString& name : dtFullTableList) dtTableList.push_back({name, 0});
}

// There is no range check, so dtTableIndex must already point into dtTableList.
nxString TnxSqlDicTable::CurrentTableName() const { return dtTableList[std::size_t(dtTableIndex)].Name; }

// Comes back empty when there is no server database or when the alias request fails.
nxString TnxSqlDicTable::DatabaseAlias() {
  nxString alias;
  if (TnxSqlAbstractDatabase* database = FDataBase ? FDataBase->ServerDatabase() : nullptr)
    if (database->GetAlias(alias) != 0) alias.clear();
  return alias;
}

TnxSqlTableProxy* TnxSqlDicTable::RequireCache() {
  // Index, range and segment requests can only be answered by the cache; debug builds assert and
  // release builds raise.
  assert(FCache && "index, range and segment requests on a metatable need its cache");
  if (!FCache) throw EnxInternalSQLException(u"Metatable %s has no cache", {platform::FormatArg(FName)});
  return FCache;
}

// Without a cache a metatable reports no indices and falls back to the base proxy's cursor.
std::int32_t TnxSqlDicTable::GetIndexCount() { return FCache ? FCache->GetIndexCount() : 0; }

TnxSqlAbstractCursor* TnxSqlDicTable::GetCursor() {
  return FCache ? FCache->GetCursor() : TnxSqlTableProxy::GetCursor();
}

void TnxSqlDicTable::AddIndex(const nxString& Name, const nxString& Engine, const std::vector<nxString>& ColumnList,
                              TnxIndexDups aDups, bool Default, bool CaseInsensitive) {
  RequireCache()->AddIndex(Name, Engine, ColumnList, aDups, Default, CaseInsensitive);
}

// Uncached, the id is RecID, which First resets to 0.
std::int64_t TnxSqlDicTable::GetCurrentRecordID() { return FCached ? FCache->GetCurrentRecordID() : RecID; }

std::int32_t TnxSqlDicTable::GetIndexIndex(const nxString& IndexName) {
  return RequireCache()->GetIndexIndex(IndexName);
}

void TnxSqlDicTable::GetIndexProperties(const nxString& aIndexName, TnxIndexDups& aDups, bool& aFiltered,
                                        std::int32_t& aIndexFieldCount, TnxSqlIndexSegmentInfoArray& SegmentInfo,
                                        nxString& aConstraintName, std::int32_t* aIndex) {
  RequireCache()->GetIndexProperties(aIndexName, aDups, aFiltered, aIndexFieldCount, SegmentInfo, aConstraintName,
                                     aIndex);
}

TnxResult TnxSqlDicTable::GetRecordByID(std::int64_t, TnxLockType) {
  throw EnxInternalSQLException(u"GetRecordByID is not supported on virtual meta-tables");
}

std::uint32_t TnxSqlDicTable::GetRecordCount() {
  // Uncached, the rows are counted by walking them, which moves the current position; three rows,
  // for example, give First plus two successful Next calls, for a count of 3.
  if (FCached) return FCache->GetRecordCount();
  std::uint32_t count = 0;
  if (First()) {
    ++count;
    while (Next()) ++count;
  }
  return count;
}

std::int32_t TnxSqlDicTable::GetSegments() { return RequireCache()->GetSegments(); }

std::int32_t TnxSqlDicTable::IndexesOnField(TnxSqlFieldProxy* F, bool MustBeCaseInsensitive, bool MustHaveNulls,
                                            bool MustSupportRangeIntervals, TnxSqlStringArray& IndexRefs) {
  // Without a cache no index applies, so the list is emptied and 0 is returned.
  if (!FCache) {
    IndexRefs.clear();
    return 0;
  }
  // The cache answers for its own field of the same name.
  TnxSqlFieldProxy* own = FCache->FieldByName(F->Name());
  return FCache->IndexesOnField(own ? own : F, MustBeCaseInsensitive, MustHaveNulls, MustSupportRangeIntervals,
                                IndexRefs);
}

void TnxSqlDicTable::Iterate(const TnxSqlTableIterator& Iterator, void* Cookie, bool Backward, bool CopyData) {
  // Backward iteration raises. With no table filter the rows are copied into the cache once and
  // iterated there; with a filter from TryToLimit the table list is narrowed and rows are
  // generated directly, stopping when the iterator returns false or Next finds no row.
  if (Backward)
    throw EnxSqlTableProxyException(12289, u"TnxSqlDicTable.Iterate does not support reverse iteration");
  if (dtTableFilterCount == 0) {
    ForceCache();
    if (FCache && !FCached) FillCache();
  }
  if (FCached && dtTableFilterCount == 0) {
    FCache->Iterate(Iterator, Cookie, false, CopyData);
    return;
  }
  SetTableList();
  if (!First()) return;
  while (Iterator(Cookie) && Next()) {
  }
}

bool TnxSqlDicTable::First() {
  // Positioned runs before either path; uncached, RecID restarts at 0 and the first row comes from
  // FirstRow.
  Positioned();
  if (FCached) return FCache->First();
  RecID = 0;
  return FirstRow();
}

bool TnxSqlDicTable::Next() {
  Positioned();
  if (FCached) return FCache->Next();
  return NextRow();
}

void TnxSqlDicTable::NullRecord() {
  if (FCached) FCache->NullRecord();
  // Nulled is set in both modes; while uncached it makes every TnxSqlDicField read null.
  Nulled = true;
}

void TnxSqlDicTable::SetIndex(const nxString& IndexName) {
  // Without a cache, SetIndex is ignored, whereas range and index queries raise.
  if (FCache) FCache->SetIndex(IndexName);
}

void TnxSqlDicTable::SetRange(const TnxSqlVariantArray& StartValues, const TnxSqlVariantArray& EndValues,
                              std::int32_t LowCount, std::int32_t HighCount, bool IncludeLowLimit,
                              bool IncludeHighLimit, std::int32_t PartialLength) {
  RequireCache()->SetRange(StartValues, EndValues, LowCount, HighCount, IncludeLowLimit, IncludeHighLimit,
                           PartialLength);
}

nxString TnxSqlDicTable::IndexName(std::int32_t aIndex) { return RequireCache()->IndexName(aIndex); }

void TnxSqlDicTable::SetCloseNotification(const TnxIntfPtr<InxRequestCloseHandler>& aRequestCloseHandler) {
  if (FCache) FCache->SetCloseNotification(aRequestCloseHandler);
}

void TnxSqlDicTable::ForceCache() {
  // The cache is created at most once, and only when caching is allowed and there is a database;
  // the extracted field definitions are freed once the temporary table has been made from them.
  if (FCache || !FCanCache || !FDataBase) return;
  std::unique_ptr<TnxSqlFieldDefList, void (*)(TnxSqlFieldDefList*)> defs(
      ExtractFieldDef(), [](TnxSqlFieldDefList* p) { platform::TObject::free(p); });
  FCache = FDataBase->CreateTemporaryTableWithoutIndex(FOwner, *defs);
  FIsTemp = true;
}

// Copies every row into the cache inside one transaction, field i to cache field i. FCached is set
// only after the copy, so First and Next still generate rows while it runs.
void TnxSqlDicTable::FillCache() {
  assert(FCache && "FillCache needs the cache");
  if (!FCache || FCached) return;
  TnxOwned<TnxSqlRecordCopier> copier(platform::create<TnxSqlRecordCopier>(true, false));
  for (std::int32_t i = 0; i < FieldCount(); ++i) copier->Add(FieldNC(i), FCache->FieldNC(i));
  FDataBase->RunInTransaction(
      [&] {
        if (First()) do {
            FCache->Insert();
            copier->Execute();
            FCache->Post();
          } while (Next());
      },
      false);
  FCached = true;
}

TnxDataDictionary* TnxSqlDicTable::GetDictionary() {
  // The dictionary is fetched again only when the current table changes; an index outside the list
  // gives null.
  if (dtTableIndex != dtLastTableIndex || !dtDictionary) {
    dtLastTableIndex = dtTableIndex;
    dtDictionary = nullptr;
    if (FDataBase && dtTableIndex >= 0 && std::size_t(dtTableIndex) < dtTableList.size())
      dtDictionary = FDataBase->GetDictionary(CurrentTableName());
  }
  return dtDictionary;
}

std::int32_t TnxSqlDicTable::GetTableIndex() {
  // When the list has been narrowed to a single name, FullIndex holds that name's position in the
  // full list and 0 means dtTableIndex is used; a single match at full position 0 still gives 0,
  // because dtTableIndex is 0 too.
  if (dtTableIndex >= 0 && std::size_t(dtTableIndex) < dtTableList.size()) {
    const std::int32_t full = dtTableList[std::size_t(dtTableIndex)].FullIndex;
    if (full != 0) return full;
  }
  return dtTableIndex;
}

void TnxSqlDicTable::SetTableList() {
  // Resetting dtLastTableIndex makes GetDictionary fetch again. Exactly one filter without % keeps
  // only the matching table, or no table at all; any other count, or a pattern, keeps every table.
  dtLastTableIndex = -1;
  dtDictionary = nullptr;
  dtTableList.clear();
  if (dtTableFilterCount == 1 && dtTableFilter.find(u'%') == nxString::npos) {
    for (std::size_t i = 0; i < dtFullTableList.size(); ++i)
      if (metaSameText(dtFullTableList[i], dtTableFilter)) {
        dtTableList.push_back({dtFullTableList[i], std::int32_t(i)});
        break;
      }
    return;
  }
  for (const nxString& name : dtFullTableList) dtTableList.push_back({name, 0});
}

void TnxSqlDicTable::TryToLimit(TnxSqlNode* aSQLSelect) {
  const TnxSqlMetaFilterFinder finder = nxSqlHooksOf(FDataBase).MetaFilterFinder;
  if (!finder || !aSQLSelect) return;
  // Each TABLE_NAME constant that differs from the current filter, ignoring ASCII case, replaces
  // it and raises the count; two different names give a count of 2, so SetTableList keeps all
  // tables. A null constant becomes an empty name.
  for (const platform::Variant& constant : finder(aSQLSelect, u"TABLE_NAME")) {
    const nxString candidate = constant.isNull() ? nxString() : constant.toString();
    if (metaUpper(candidate) != metaUpper(dtTableFilter)) {
      dtTableFilter = candidate;
      ++dtTableFilterCount;
    }
  }
}

// ---- TnxSqlDicField -------------------------------------------------------------------

TnxSqlDicField::TnxSqlDicField(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex, TnxFieldType aType,
                               std::int32_t aSize, const nxString& aName)
    : TnxSqlFieldProxy(aOwnerTable, aIndex, aType, aSize), FName(aName) {}

TnxSqlDicTable* TnxSqlDicField::DicTable() const { return static_cast<TnxSqlDicTable*>(FOwnerTable); }

bool TnxSqlDicField::IsNull() {
  // Whether the field is null is decided by fetching its whole value.
  platform::Variant value;
  GetValue(nullptr, false, FType, false, value);
  return value.isNull();
}

void TnxSqlDicField::GetValue(TnxSqlContext*, bool, TnxFieldType, bool, platform::Variant& Value) {
  // A cached table answers from its own field of the same name, a nulled table gives null, and any
  // other case goes to InnerGetValue.
  TnxSqlDicTable* table = DicTable();
  if (table->Cached()) {
    TnxSqlFieldProxy* cached = table->Cache()->FieldByName(FName);
    cached->GetValue(nullptr, false, cached->GetType(), true, Value);
    return;
  }
  if (table->IsNulled()) {
    Value = platform::Variant::null();
    return;
  }
  InnerGetValue(Value);
}

// This implementation yields null for every row.
void TnxSqlDicField::InnerGetValue(platform::Variant& Value) { Value = platform::Variant::null(); }
