// CREATE TABLE and its LIKE clauses.
//
// Streams:
//   TnxSqlCloneName (1): LString schema, LString table, Int position.
//   TnxSqlCREATETABLE (1): LString table; Int block size, grow size, initial
//     size; WString description; LString storage engine, encryption engine,
//     encryption key, default character set; Int default code page; LString
//     default collation; Int default locale; optional query; optional
//     column-name list; Bool WITH NO DATA; Int count and the column
//     definitions; Int count and the table constraints; Int count and the
//     LIKE clauses. The database name is not streamed.
//
// The definition form resolves the statement into the five inputs of the
// database proxy's CreateTable (field definitions, index runs, constraint
// names, CHECK texts, foreign keys); a foreign key to the new table itself
// is added afterwards by a generated ALTER TABLE.
#include <algorithm>

#include "nxsdDataDictionaryFields.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlDataDefInt.h"

// Implements the CREATE TABLE statement node and its LIKE clause node; both copy, compare, stream
// and render themselves. With a query, CREATE TABLE clones the query's result table under the new
// name. Otherwise it fills a CreateRun by calling DefineColumns, AddLikeColumns, DefineKeys and
// DefineForeignKeys in that order, because each later step looks up field positions in the list
// the earlier steps built. The run then feeds the proxy's CreateTable, after which the LIKE
// sources are released and the self-referencing ALTER TABLE statements run.
NX_SQL_NODE_CLASS_IMPL(TnxSqlCloneName, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATETABLE, TnxSqlCREATE)

// ---------------------------------------------------------------- TnxSqlCloneName

void TnxSqlCloneName::Assign(const TnxSqlNode& Source) {
  // Copies both name references and FIndex, which is the count of column definitions that come
  // before the LIKE clause.
  const auto* s = platform::objectAs<TnxSqlCloneName>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FTableName = s->FTableName;
  FSchemaName = s->FSchemaName;
  FIndex = s->FIndex;
}

TnxSqlNode* TnxSqlCloneName::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// Table and schema names match ASCII case-insensitively, and the insert positions must be equal.
bool TnxSqlCloneName::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCloneName>(ANode);
  return o && platform::sameTextAscii(TableNameStr(), o->TableNameStr()) &&
         platform::sameTextAscii(SchemaNameStr(), o->SchemaNameStr()) && FIndex == o->FIndex;
}

// Written as schema, table, position; LoadFromStream reads them in the same order.
void TnxSqlCloneName::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(SchemaNameStr());
  Stream.WriteLString(TableNameStr());
  Stream.WriteInt(FIndex);
}

void TnxSqlCloneName::LoadFromStream(TnxSqlPSMReader& Stream) {
  FSchemaName.Set(Stream.ReadLString());
  FTableName.Set(Stream.ReadLString());
  FIndex = Stream.ReadInt();
}

// Renders e.g. LIKE s.t, or LIKE t when there is no schema.
nxString TnxSqlCloneName::ToString() const {
  nxString s = u"LIKE ";
  if (!SchemaNameStr().empty()) s += SchemaNameStr() + u".";
  return s + TableNameStr();
}

// ---------------------------------------------------------------- TnxSqlCREATETABLE

TnxSqlCREATETABLE::TnxSqlCREATETABLE(TnxSqlNode* AParent) : TnxSqlCREATE(AParent) {}
TnxSqlCREATETABLE::~TnxSqlCREATETABLE() = default;

// Takes ownership of Element by storing it in ElementList and returns it.
TnxSqlTableElement* TnxSqlCREATETABLE::AddElement(TnxSqlTableElement* Element) {
  ElementList.emplace_back(Element);
  return Element;
}

TnxSqlTableConstraint* TnxSqlCREATETABLE::AddConstraint(TnxSqlTableConstraint* AConstraint) {
  Constraints.emplace_back(AConstraint);
  return AConstraint;
}

// FIndex records how many column definitions come before this LIKE clause; for (x, LIKE t, y) it
// is 1.
TnxSqlCloneName* TnxSqlCREATETABLE::AddCloneName(PTokenRecord CloneSchemaName, PTokenRecord CloneTableName) {
  auto* clone = platform::create<TnxSqlCloneName>(this);
  clone->FSchemaName.Tok = CloneSchemaName;
  clone->FTableName.Tok = CloneTableName;
  clone->FIndex = ElementCount();
  return AddCloneName(clone);
}

TnxSqlCloneName* TnxSqlCREATETABLE::AddCloneName(TnxSqlCloneName* aCloneNameObj) {
  CloneNames.emplace_back(aCloneNameObj);
  return aCloneNameObj;
}

// Only column definitions count here, not fields from LIKE sources. Names match ASCII
// case-insensitively, and -1 means no match.
std::int32_t TnxSqlCREATETABLE::ColumnIndex(const nxString& Column) const {
  for (std::size_t i = 0; i < ElementList.size(); ++i)
    if (platform::sameTextAscii(ElementList[i]->ColumnNameStr(), Column)) return std::int32_t(i);
  return -1;
}

// Frees only the owned child nodes. Names, sizes and cached defaults keep their values, which
// Assign and LoadFromStream overwrite next.
void TnxSqlCREATETABLE::Clear() {
  ElementList.clear();
  Constraints.clear();
  FSubQuery.reset();
  FSubQueryColumnList.reset();
  CloneNames.clear();
  FDefaultCompareFlags.reset();
}

void TnxSqlCREATETABLE::SetDefaultCompareFlags(TnxSqlCompareFlags* aFlags) { FDefaultCompareFlags.reset(aFlags); }
void TnxSqlCREATETABLE::SetSubQuery(TnxSqlSelectBase* aQuery) { FSubQuery.reset(aQuery); }
void TnxSqlCREATETABLE::SetSubQueryColumnList(TnxSqlNodeList* aList) { FSubQueryColumnList.reset(aList); }

// 0 means not yet resolved. A nonzero cached locale is returned at once, and an empty collation
// name gives 0. A name that nxLocaleFromName maps to -1 raises, with the token's location when the
// name came from a token. A resolved locale is cached.
std::int32_t TnxSqlCREATETABLE::DefaultLocale() {
  if (FDefaultLocale != 0) return FDefaultLocale;
  const nxString name = FDefaultCollationName.Get();
  if (name.empty()) return 0;
  const std::int32_t locale = nxLocaleFromName(name);
  if (locale == -1) {
    if (FDefaultCollationName.Tok)
      throw EnxInternalSQLException(u"Invalid collation name:%s %s",
                                    {platform::FormatArg(name), platform::FormatArg(FDefaultCollationName.Location())});
    throw EnxInternalSQLException(u"Invalid collation name:%s", {platform::FormatArg(name)});
  }
  FDefaultLocale = locale;
  return FDefaultLocale;
}

// Same scheme as DefaultLocale: 0 means not yet resolved, an empty character set gives 0, -1
// raises, and a resolved code page is cached.
std::int32_t TnxSqlCREATETABLE::DefaultCodepage() {
  if (FDefaultCodepage != 0) return FDefaultCodepage;
  const nxString name = FDefaultCharacterSet.Get();
  if (name.empty()) return 0;
  const std::int32_t codepage = nxCodePageFromName(name);
  if (codepage == -1) throw EnxInternalSQLException(u"Invalid character set:%s", {platform::FormatArg(name)});
  FDefaultCodepage = codepage;
  return FDefaultCodepage;
}

// Clear runs after the base copy so every owned child is replaced by a clone parented to this
// node.
void TnxSqlCREATETABLE::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCREATETABLE>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlCREATE::Assign(Source);
  Clear();
  FTableName = s->FTableName;
  FBlockSize = s->FBlockSize;
  FGrowSize = s->FGrowSize;
  FInitialSize = s->FInitialSize;
  FDefaultCharacterSet = s->FDefaultCharacterSet;
  FDefaultCodepage = s->FDefaultCodepage;
  FDefaultCollationName = s->FDefaultCollationName;
  FDefaultLocale = s->FDefaultLocale;
  FDefaultCompareFlags.reset(nxsqlDataDefCloneOpt(s->FDefaultCompareFlags.get(), this));
  FStorageEngine = s->FStorageEngine;
  FEncryptionEngine = s->FEncryptionEngine;
  FEncryptionKey = s->FEncryptionKey;
  FTableDescription = s->FTableDescription;
  FSubQuery.reset(nxsqlDataDefCloneOpt(s->FSubQuery.get(), this));
  // The database, the query form's column names and data flag and the LIKE
  // clauses are part of what the statement creates: a copy without them
  // would make another table.
  FDatabaseName = s->FDatabaseName;
  FEmptySubQuery = s->FEmptySubQuery;
  FSubQueryColumnList.reset(nxsqlDataDefCloneOpt(s->FSubQueryColumnList.get(), this));
  for (const auto& c : s->CloneNames) AddCloneName(nxsqlDataDefClone(*c, this));
  for (const auto& e : s->ElementList) AddElement(nxsqlDataDefClone(*e, this));
  for (const auto& c : s->Constraints) {
    TnxSqlTableConstraint* copy = AddConstraint(nxsqlDataDefClone(*c, this));
    copy->FName = c->FName;  // the statement keeps its constraints' names
  }
}

TnxSqlNode* TnxSqlCREATETABLE::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// The table name matches ASCII case-insensitively and the other strings exactly. Optional children
// compare through NodesIdentical, and list children compare pairwise in order.
bool TnxSqlCREATETABLE::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCREATETABLE>(ANode);
  if (!o) return false;
  if (!platform::sameTextAscii(FTableName.Get(), o->FTableName.Get()) || FBlockSize != o->FBlockSize ||
      FDefaultCharacterSet.Get() != o->FDefaultCharacterSet.Get() || FDefaultCodepage != o->FDefaultCodepage ||
      FDefaultCollationName.Get() != o->FDefaultCollationName.Get() || FDefaultLocale != o->FDefaultLocale ||
      !NodesIdentical(FDefaultCompareFlags.get(), o->FDefaultCompareFlags.get()) ||
      FEncryptionEngine.Get() != o->FEncryptionEngine.Get() || FEncryptionKey.Get() != o->FEncryptionKey.Get() ||
      FStorageEngine.Get() != o->FStorageEngine.Get() || ElementList.size() != o->ElementList.size() ||
      FEmptySubQuery != o->FEmptySubQuery || FGrowSize != o->FGrowSize || FInitialSize != o->FInitialSize ||
      !NodesIdentical(FSubQuery.get(), o->FSubQuery.get()) ||
      !NodesIdentical(FSubQueryColumnList.get(), o->FSubQueryColumnList.get()) ||
      FTableDescription.Get() != o->FTableDescription.Get() || Constraints.size() != o->Constraints.size() ||
      CloneNames.size() != o->CloneNames.size())
    return false;
  for (std::size_t i = 0; i < ElementList.size(); ++i)
    if (!ElementList[i]->Equals(o->ElementList[i].get())) return false;
  for (std::size_t i = 0; i < Constraints.size(); ++i)
    if (!Constraints[i]->Equals(o->Constraints[i].get())) return false;
  for (std::size_t i = 0; i < CloneNames.size(); ++i)
    if (!CloneNames[i]->Equals(o->CloneNames[i].get())) return false;
  return true;
}

// The order here is the stream format: LoadFromStream must read the same fields in the same order.
void TnxSqlCREATETABLE::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(FTableName.Get());
  Stream.WriteInt(FBlockSize);
  Stream.WriteInt(FGrowSize);
  Stream.WriteInt(FInitialSize);
  Stream.WriteWString(FTableDescription.Get());
  Stream.WriteLString(FStorageEngine.Get());
  Stream.WriteLString(FEncryptionEngine.Get());
  Stream.WriteLString(FEncryptionKey.Get());
  Stream.WriteLString(FDefaultCharacterSet.Get());
  Stream.WriteInt(FDefaultCodepage);
  Stream.WriteLString(FDefaultCollationName.Get());
  Stream.WriteInt(FDefaultLocale);
  Stream.WriteNodeOpt(FSubQuery.get());
  Stream.WriteNodeOpt(FSubQueryColumnList.get());
  Stream.WriteBool(FEmptySubQuery);
  Stream.WriteInt(std::int32_t(ElementList.size()));
  for (const auto& e : ElementList) Stream.WriteNode(e.get());
  Stream.WriteInt(std::int32_t(Constraints.size()));
  for (const auto& c : Constraints) Stream.WriteNode(c.get());
  Stream.WriteInt(std::int32_t(CloneNames.size()));
  for (const auto& c : CloneNames) Stream.WriteNode(c.get());
}

// Every child is read through nxsqlDataDefReadNode or its optional form, which frees the node and
// raises when it is of the wrong class.
void TnxSqlCREATETABLE::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FTableName.Set(Stream.ReadLString());
  FBlockSize = Stream.ReadInt();
  FGrowSize = Stream.ReadInt();
  FInitialSize = Stream.ReadInt();
  FTableDescription.Set(Stream.ReadWString());
  FStorageEngine.Set(Stream.ReadLString());
  FEncryptionEngine.Set(Stream.ReadLString());
  FEncryptionKey.Set(Stream.ReadLString());
  FDefaultCharacterSet.Set(Stream.ReadLString());
  FDefaultCodepage = Stream.ReadInt();
  FDefaultCollationName.Set(Stream.ReadLString());
  FDefaultLocale = Stream.ReadInt();
  FSubQuery.reset(nxsqlDataDefReadNodeOpt<TnxSqlSelectBase>(Stream, this));
  FSubQueryColumnList.reset(nxsqlDataDefReadNodeOpt<TnxSqlNodeList>(Stream, this));
  FEmptySubQuery = Stream.ReadBool();
  for (std::int32_t n = Stream.ReadCount(2); n > 0; --n)
    AddElement(nxsqlDataDefReadNode<TnxSqlTableElement>(Stream, this));
  for (std::int32_t n = Stream.ReadCount(2); n > 0; --n)
    AddConstraint(nxsqlDataDefReadNode<TnxSqlTableConstraint>(Stream, this));
  for (std::int32_t n = Stream.ReadCount(2); n > 0; --n)
    AddCloneName(nxsqlDataDefReadNode<TnxSqlCloneName>(Stream, this));
}

nxString TnxSqlCREATETABLE::ToString() const {
  // Uses the token text when the table name came from a token. BLOCKSIZE appears only for sizes
  // other than 4, e.g. BLOCKSIZE: 8 K, and the column list is left out when it is empty.
  nxString s = u"CREATE TABLE " + (FTableName.Tok ? TokenRecToStr(FTableName.Tok) : FTableName.Str) + u" ";
  if (FBlockSize != 4) s += u"BLOCKSIZE: " + platform::fromUtf8(std::to_string(FBlockSize)) + u" K ";
  if (!ElementList.empty()) {
    s += u"(";
    for (std::size_t i = 0; i < ElementList.size(); ++i) {
      if (i) s += u", ";
      s += ElementList[i]->ToString();
    }
    s += u") ";
  }
  for (const auto& c : Constraints) s += c->ToString();
  return s;
}

// Visits this node and then only the query, if there is one; column definitions and constraints
// are not visited.
void TnxSqlCREATETABLE::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSubQuery) FSubQuery->Traverse(Callback, UserData, IncludeNested);
}

// Binds only the query, and only once. After any failure the query is unbound and Bound stays
// false, so ExecuteQuery binds it again; only a message containing Ambiguous is passed on.
void TnxSqlCREATETABLE::Bind(bool Prebinding, TnxSqlContext* Context) {
  if (!FSubQuery || Bound) return;
  try {
    FSubQuery->Bind(Prebinding, Context);
    Bound = true;
  } catch (const EnxBaseException& e) {
    FSubQuery->Unbind();
    // An ambiguity stays an error; anything else is bound again by Execute.
    if (e.Message().find(u"Ambiguous") != nxString::npos) throw;
  }
}

void TnxSqlCREATETABLE::Unbind() {
  if (FSubQuery) FSubQuery->Unbind();
  Bound = false;
}

TnxResult TnxSqlCREATETABLE::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                     std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  nxsqlDataDefCheckProcessing(u"CREATE TABLE");
  Bind(false, Context);
  CheckNotInAtomicBlock();
  TnxSqlDatabaseProxy& target = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  const nxString name = FTableName.Get();
  // A view with the same name in the target's dictionary is checked under the dictionary lock,
  // before either form runs.
  if (TnxSqlPSMDictionary* dictionary = target.PsmDictionary()) {
    TnxSqlPSMLock lock(*dictionary);
    if (dictionary->ViewExists(name))
      throw EnxInternalSQLException(u"Error %s: A table (view) named \"%s\" already exists in the target database",
                                    {platform::FormatArg(TableNameLocation()), platform::FormatArg(name)});
  }
  if (FSubQuery)
    ExecuteQuery(Context, target);
  else
    ExecuteDefinition(Context, target, aLiveResult, aCursor, RecordsRead, RowsAffected);
  return 0;
}

// The query binds against the statement's own database, while the result is cloned into the target
// by its alias name. WITH NO DATA sets FEmptySubQuery, so false is passed for both row arguments.
// Names from the column list are passed in list order.
void TnxSqlCREATETABLE::ExecuteQuery(TnxSqlContext* Context, TnxSqlDatabaseProxy& aTarget) {
  const nxString name = FTableName.Get();
  if (aTarget.TableExists(name, nxString()))
    throw EnxInternalSQLException(u"Error %s: A table named \"%s\" already exists in the target database",
                                  {platform::FormatArg(TableNameLocation()), platform::FormatArg(name)});
  FSubQuery->SetDatabase(&nxsqlDataDefDatabase(*this, Context));
  TnxSqlNodeUse use(*FSubQuery);
  if (!Bound) {
    FSubQuery->Bind(false, Context);
    Bound = true;
  }
  TnxSqlTableProxy* result = FSubQuery->GetResultTable(Context, !FEmptySubQuery);
  if (!result) throw EnxInternalSQLException(u"The query of CREATE TABLE gave no result table");
  std::vector<nxString> names;
  if (FSubQueryColumnList)
    for (std::int32_t i = 0; i < FSubQueryColumnList->Count(); ++i)
      names.push_back(FSubQueryColumnList->GetItem(i)->ToString());
  result->CloneTable(aTarget.AliasName(), name, !FEmptySubQuery, FSubQueryColumnList ? &names : nullptr, true);
}

namespace {

// The field type a LIKE source field keeps: the first AutoInc and the first
// RecRev met keep theirs, every further one becomes a Word32.
TnxFieldType ctLikeFieldType(TnxFieldType aType, bool& aAutoIncSeen, bool& aRecRevSeen) {
  // seen refers to the flag of the type's own kind and is used only for AutoInc and RecRev.
  // Example: with two sources that each hold an AutoInc field, the one met first keeps nxtAutoInc
  // and the other becomes nxtWord32.
  bool& seen = aType == nxtAutoInc ? aAutoIncSeen : aRecRevSeen;
  if (aType != nxtAutoInc && aType != nxtRecRev) return aType;
  if (seen) return nxtWord32;
  seen = true;
  return aType;
}

// Maps a source field's default descriptor to a default kind; only a constant default fills
// aValue. A current-date-time default follows the field type and gives dtNull for any type other
// than date, time and date-time, as an unknown descriptor does.
TnxSqlDefaultType ctLikeDefault(const TnxFieldDescriptor& aField, platform::Variant& aValue) {
  TnxBaseDefaultValueDescriptor* d = aField.DefaultValue();
  if (!d) return dtNull;
  if (auto* c = platform::objectAs<TnxConstDefaultValueDescriptor>(d)) {
    aValue = c->AsVariant();
    return dtLiteral;
  }
  if (d->is<TnxNextLSNDefaultValueDescriptor>()) return dtNextLSN;
  if (d->is<TnxEmptyDefaultValueDescriptor>()) return dtEmpty;
  if (d->is<TnxAutoGuidDefaultValueDescriptor>()) return dtNewGuid;
  if (d->is<TnxCurrentUserDefaultValueDescriptor>()) return dtCurrentUser;
  if (d->is<TnxCurrentDateTimeDefaultValueDescriptor>()) {
    switch (aField.fdType) {
      case nxtDate:
        return dtDate;
      case nxtTime:
        return dtTime;
      case nxtDateTime:
        return dtDateTime;
      default:
        return dtNull;
    }
  }
  return dtNull;
}

// A locale descriptor for a column, or none when it names nothing.
TnxOwned<TnxLocaleDescriptor> ctLocaleDescriptor(std::int32_t aLocale, std::int32_t aCodepage,
                                                 const TnxSqlCompareFlags* aFlags) {
  // No locale, no code page and no flags give an empty descriptor. Otherwise the code page is
  // always set, even to 0, while the locale is set only when it is nonzero.
  if (aLocale == 0 && aCodepage == 0 && !aFlags) return TnxOwned<TnxLocaleDescriptor>();
  TnxOwned<TnxLocaleDescriptor> d(platform::create<TnxLocaleDescriptor>(nullptr));
  if (aLocale != 0) d->SetLocale(std::uint32_t(aLocale));
  d->SetOverrideStorageCodepage(std::uint16_t(aCodepage));
  if (aFlags) {
    d->SetIgnoreKanaType(aFlags->FIgnoreKanaType);
    d->SetIgnoreNonSpace(aFlags->FIgnoreNonSpace);
    d->SetIgnoreSymbols(aFlags->FIgnoreSymbols);
    d->SetIgnoreWidth(aFlags->FIgnoreWidth);
    d->SetUseStringSort(aFlags->FUseStringSort);
  }
  return d;
}

// The position of a field definition by name (ASCII case-insensitive); -1.
std::int32_t ctFieldPosition(const TnxSqlFieldDefList& aFields, const nxString& aName) {
  for (std::int32_t i = 0; i < aFields.Count(); ++i)
    if (platform::sameTextAscii(aFields.GetField(i)->fdName, aName)) return i;
  return -1;
}

// Strips every character up to and including the space code from both ends, e.g. "  a " becomes
// "a"; an all-blank text becomes empty.
nxString ctTrim(const nxString& aText) {
  std::size_t b = 0, e = aText.size();
  while (b < e && aText[b] <= u' ') ++b;
  while (e > b && aText[e - 1] <= u' ') --e;
  return aText.substr(b, e - b);
}

// Joins the names with a comma and a space, e.g. a, b.
nxString ctJoin(const std::vector<nxString>& aNames) {
  nxString s;
  for (std::size_t i = 0; i < aNames.size(); ++i) {
    if (i) s += u", ";
    s += aNames[i];
  }
  return s;
}

[[noreturn]] void ctMultipleUnique(const nxString& aColumns) {
  throw EnxInternalSQLException(u"Multiple unique constraints defined for columns %s", {platform::FormatArg(aColumns)});
}

// Raises when the condition is not a valid filter, quoting the condition's text in the message.
void ctCheckCondition(TnxSqlCondExp* aCheck) {
  if (!aCheck->IsValidFilterStatement())
    throw EnxInternalSQLException(u"The check condition \"%s\" is invalid", {platform::FormatArg(aCheck->ToString())});
}

}  // namespace

// What one CREATE TABLE defines before the table is made: the fields, the
// LIKE sources (open until the table exists), the keys (runs [kind 2,
// primary, name position, (field, 0)..., -1]) with their constraint names,
// the checks, the foreign keys and the references to the new table itself,
// which wait for it.
struct TnxSqlCREATETABLE::CreateRun {
  CreateRun(TnxSqlContext* aContext, TnxSqlDatabaseProxy& aTarget, const nxString& aTableName)
      : Context(aContext), Target(aTarget), TableName(aTableName) {}
  TnxSqlContext* Context;
  TnxSqlDatabaseProxy& Target;
  nxString TableName;
  // Owns the field definitions. The positions in this list are what Indexes, Runs and the foreign
  // keys refer to.
  TnxOwned<TnxSqlFieldDefList> Fields{platform::create<TnxSqlFieldDefList>()};
  // Held open read-only from AddLikeColumns until CreateTable has run.
  std::vector<TnxOwned<TnxSqlTableProxy>> Sources;
  // Flat key runs. Example: a primary key on the field at position 3, with no names before it,
  // gives 2, 1, 0, 3, 0, -1.
  std::vector<std::int32_t> Indexes;
  // The field positions of each key, used only to detect a second unique constraint on the same
  // columns.
  std::vector<std::vector<std::int32_t>> Runs;
  // Indexed by the name position stored in each run.
  std::vector<nxString> ConstraintNames;
  // Pairs of constraint name and condition text.
  std::vector<std::pair<nxString, nxString>> Checks;
  std::vector<TnxOwned<TnxSqlForeignKeyConstraint>> ForeignKeys;
  // Executed in order once the table exists.
  std::vector<TnxOwned<TnxSqlALTERTABLE>> SelfReferences;
};

void TnxSqlCREATETABLE::ExecuteDefinition(TnxSqlContext* Context, TnxSqlDatabaseProxy& aTarget, bool& aLiveResult,
                                          TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead,
                                          std::int32_t& RowsAffected) {
  CreateRun run(Context, aTarget, FTableName.Get());
  // BlockSizeOf and CheckOnePrimaryKey raise before any field is defined.
  const TnxBlockSize blockSize = BlockSizeOf();
  CheckOnePrimaryKey();
  DefineColumns(run);
  AddLikeColumns(run);
  DefineKeys(run);
  DefineForeignKeys(run);
  // 5. the table
  std::vector<TnxSqlForeignKeyConstraint*> keys;
  for (const auto& fk : run.ForeignKeys) keys.push_back(fk.get());
  const TnxSqlCompareFlags* flags = FDefaultCompareFlags.get();
  // DefaultLocale and DefaultCodepage resolve here, so an invalid collation or character set
  // raises only after all the definitions have been built.
  aTarget.CreateTable(this, run.TableName, *run.Fields, run.Indexes, blockSize, FInitialSize, FGrowSize,
                      FTableDescription.Get(), FStorageEngine.Get(), FEncryptionEngine.Get(), FEncryptionKey.Get(),
                      keys, DefaultLocale(), DefaultCodepage(), FEncryptionKey.Get(), run.Checks, run.ConstraintNames,
                      tsPersistent, flags && flags->FIgnoreSymbols, flags && flags->FIgnoreNonSpace,
                      flags && flags->FIgnoreWidth, flags && flags->FIgnoreKanaType, flags && flags->FUseStringSort);
  // The LIKE sources are released once the table exists and before the self-references run.
  run.Sources.clear();
  // Each self-reference runs against the statement's own database and is freed after it runs. If
  // one raises, the table stays created and the remaining ones do not run.
  for (auto& alter : run.SelfReferences) {
    alter->SetDatabase(&nxsqlDataDefDatabase(*this, Context));
    alter->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    alter.reset();
  }
}

// FBlockSize is in kilobytes; only 4, 8, 16, 32 and 64 are accepted.
TnxBlockSize TnxSqlCREATETABLE::BlockSizeOf() const {
  switch (FBlockSize) {
    case 4: return nxbs4k;
    case 8: return nxbs8k;
    case 16: return nxbs16k;
    case 32: return nxbs32k;
    case 64: return nxbs64k;
    default: throw EnxInternalSQLException(u"Invalid block size specified for CREATE TABLE");
  }
}

// Primary keys of column definitions and of table constraints are counted together, so one of each
// already raises.
void TnxSqlCREATETABLE::CheckOnePrimaryKey() const {
  std::int32_t primaryKeys = 0;
  for (const auto& e : ElementList) primaryKeys += e->FPrimaryKey ? 1 : 0;
  for (const auto& c : Constraints) primaryKeys += c->FPrimaryKey ? 1 : 0;
  if (primaryKeys > 1) throw EnxInternalSQLException(u"Only one primary key definition may exist per table");
}

// 1. field definitions of the column definitions; a failure names the
// column's place in the statement
void TnxSqlCREATETABLE::DefineColumns(CreateRun& aRun) {
  for (const auto& e : ElementList) {
    TnxOwned<TnxLocaleDescriptor> locale = ctLocaleDescriptor(e->GetLocale(), e->GetCodepage(), e->CompareFlags());
    try {
      const platform::Variant value = e->GetActualDefaultValue(aRun.Context);
      aRun.Fields->InsertField(aRun.Fields->Count(), e->ColumnNameStr(), e->FDescription.Get(), e->FDataType, e->FSize,
                               e->FDecimalPlaces, e->FIncStart, e->FIncStep, e->FRequired, e->FDefaultType, value,
                               false, locale.get(), false, nullptr);
    } catch (const EnxBaseException& x) {
      // The error is raised again with the column token's location appended, after its text has
      // passed through nxEscapeMarkers. Without a location, the error is rethrown unchanged.
      const nxString where = e->Col() ? TokenRecLocation(e->Col()->ColumnName()) : nxString();
      if (where.empty()) throw;
      throw EnxInternalSQLException(nxEscapeMarkers(x.ErrorString()) + where);
    }
  }
}

// 2. the LIKE sources, last clause first, each source's fields last first
void TnxSqlCREATETABLE::AddLikeColumns(CreateRun& aRun) {
  bool autoIncSeen = false, recRevSeen = false;
  for (auto it = CloneNames.rbegin(); it != CloneNames.rend(); ++it) {
    const TnxSqlCloneName& clause = **it;
    TnxOwned<TnxSqlTableProxy> source(aRun.Target.TableByName(clause.SchemaNameStr(), clause.TableNameStr(), nxString(),
                                                              somReadOnly, false, nxString()));
    if (!source) ErrorUnableToOpenTable(clause.TableNameStr(), nxString());
    for (std::int32_t f = source->FieldCount() - 1; f >= 0; --f) {
      TnxFieldDescriptor* d = source->FieldNC(f)->Descriptor();
      if (!d) continue;
      platform::Variant value;
      const TnxSqlDefaultType defaultType = ctLikeDefault(*d, value);
      // Inserting each field at the clause's position, last field first, keeps the source order.
      // For (x, LIKE t, y) with t holding a and b, [x, y] becomes [x, b, y] and then [x, a, b, y].
      // Clauses are handled last first, so a later clause's inserts never shift an earlier
      // clause's position; std::min clamps a position past the end.
      aRun.Fields->InsertField(std::min(clause.FIndex, aRun.Fields->Count()), d->fdName, nxString(),
                               ctLikeFieldType(d->fdType, autoIncSeen, recRevSeen), d->fdUnits, d->fdDecPl, 1, 1,
                               d->fdRequired, defaultType, value, false, d->UsedLocaleDescriptor(), false, nullptr);
    }
    aRun.Sources.push_back(std::move(source));
  }
}

// The field position of a constraint column.
std::int32_t TnxSqlCREATETABLE::ColumnPosition(CreateRun& aRun, const nxString& aName) {
  // Trims the name and prefers the spelling of a matching column definition. Otherwise it looks
  // the name up as it is, which lets a constraint name a field that came from a LIKE source; an
  // unknown name raises.
  const nxString name = ctTrim(aName);
  const std::int32_t element = ColumnIndex(name);
  const std::int32_t pos =
      ctFieldPosition(*aRun.Fields, element >= 0 ? ElementList[std::size_t(element)]->ColumnNameStr() : name);
  if (pos < 0) throw EnxInternalSQLException(u"Unknown constraint column:\"%s\"", {platform::FormatArg(name)});
  return pos;
}

// 3. the keys of column and table constraints (a primary key's columns
// become required; the same columns may carry one unique constraint), and
// the column checks
void TnxSqlCREATETABLE::DefineKeys(CreateRun& aRun) {
  // Column keys come first. For a unique column at position 2 with one name before it, Indexes
  // gains 2, 0, 1, 2, 0, -1, and the unique constraint name is stored at position 1.
  for (const auto& e : ElementList) {
    if (e->FPrimaryKey || e->FUniqueKey) {
      const std::int32_t pos = ColumnPosition(aRun, e->ColumnNameStr());
      for (const auto& run : aRun.Runs)
        if (run.size() == 1 && run[0] == pos) ctMultipleUnique(e->ColumnNameStr());
      aRun.Runs.push_back({pos});
      aRun.Indexes.insert(aRun.Indexes.end(),
                          {2, e->FPrimaryKey ? 1 : 0, std::int32_t(aRun.ConstraintNames.size()), pos, 0, -1});
      aRun.ConstraintNames.push_back(e->FPrimaryKey ? e->FConstraintNamePrimary.Get() : e->FConstraintNameUnique.Get());
      if (e->FPrimaryKey) aRun.Fields->SetRequired(aRun.Fields->GetField(pos)->fdName);
    }
    if (e->Check()) {
      ctCheckCondition(e->Check());
      aRun.Checks.emplace_back(e->FConstraintNameCheck.Get(), e->Check()->ToString());
    }
  }
  for (const auto& c : Constraints) {
    if (!c->FPrimaryKey && !c->FUnique) continue;
    std::vector<nxString> names;
    // A column repeated within one constraint is caught by name, ASCII case-insensitively, before
    // any position is resolved.
    for (std::int32_t i = 0; i < c->ColCount(); ++i) {
      const nxString name = ctTrim(c->GetCol(i)->ColumnNameStr());
      for (const nxString& n : names)
        if (platform::sameTextAscii(n, name))
          throw EnxInternalSQLException(u"Compound constraints may refer to the same column only once");
      names.push_back(name);
    }
    aRun.Indexes.insert(aRun.Indexes.end(), {2, c->FPrimaryKey ? 1 : 0, std::int32_t(aRun.ConstraintNames.size())});
    aRun.ConstraintNames.push_back(c->FName.Get());
    std::vector<std::int32_t> run;
    for (const nxString& name : names) {
      const std::int32_t pos = ColumnPosition(aRun, name);
      run.push_back(pos);
      aRun.Indexes.insert(aRun.Indexes.end(), {pos, 0});
      if (c->FPrimaryKey) aRun.Fields->SetRequired(aRun.Fields->GetField(pos)->fdName);
    }
    aRun.Indexes.push_back(-1);
    // The whole ordered run must match. UNIQUE(a, b) after UNIQUE(a, b) raises while UNIQUE(b, a)
    // does not, and a table UNIQUE(a) matches an earlier column key on a.
    if (std::find(aRun.Runs.begin(), aRun.Runs.end(), run) != aRun.Runs.end()) ctMultipleUnique(ctJoin(names));
    aRun.Runs.push_back(std::move(run));
  }
}

// A reference to the new table itself: an ALTER TABLE ... ADD CONSTRAINT
// run once the table exists.
void TnxSqlCREATETABLE::AddSelfReference(CreateRun& aRun, const nxString& aName, TnxSqlReferenceAction aUpdate,
                                         TnxSqlReferenceAction aDelete, const std::vector<nxString>& aColumns,
                                         const std::vector<nxString>& aReferenced) {
  // The ALTER is parented to this node and targets the new table in the statement's database; its
  // constraint's referenced table is the new table itself.
  TnxOwned<TnxSqlALTERTABLE> alter(platform::create<TnxSqlALTERTABLE>(this));
  alter->FTableName.Set(aRun.TableName);
  alter->FDatabaseName.Set(FDatabaseName.Get());
  alter->FAlteration = saAddConstraint;
  auto* fk = platform::create<TnxSqlTableConstraint>(alter.get());
  alter->SetConstraintToAdd(fk);
  fk->FName.Set(aName);
  fk->FUpdateAction = aUpdate;
  fk->FDeleteAction = aDelete;
  fk->FForeignKeyTable.Set(aRun.TableName);
  for (const nxString& c : aColumns) fk->AddColumn(platform::create<TnxSqlColumn>(fk))->SetColumnNameStr(c);
  for (const nxString& c : aReferenced) fk->AddForeignColumn(platform::create<TnxSqlColumn>(fk))->SetColumnNameStr(c);
  aRun.SelfReferences.push_back(std::move(alter));
}

void TnxSqlCREATETABLE::AddForeignKey(CreateRun& aRun, const nxString& aName, const nxString& aTable,
                                      TnxSqlReferenceAction aUpdate, TnxSqlReferenceAction aDelete,
                                      const std::vector<nxString>& aColumns,
                                      const std::vector<nxString>& aReferenced) {
  // Each column resolves to its field position and type in the run. IndexNameFromColumnList gets a
  // copy of the referenced names, plus the column count when no names were given and 0 otherwise;
  // the names as given are added afterwards.
  TnxOwned<TnxSqlForeignKeyConstraint> fk(platform::create<TnxSqlForeignKeyConstraint>());
  fk->Name = aName;
  fk->TableName = aTable;
  fk->UpdateAction = aUpdate;
  fk->DeleteAction = aDelete;
  for (const nxString& c : aColumns) {
    const std::int32_t pos = ColumnPosition(aRun, c);
    fk->AddColumn(pos, aRun.Fields->GetField(pos)->fdType);
  }
  std::vector<nxString> referenced = aReferenced;
  fk->IndexName = aRun.Target.IndexNameFromColumnList(aTable, aRun.TableName, referenced,
                                                      aReferenced.empty() ? std::int32_t(aColumns.size()) : 0, nullptr,
                                                      *fk, aColumns, TableNameLocation());
  for (const nxString& r : aReferenced) fk->AddForeignColumnName(r);
  aRun.ForeignKeys.push_back(std::move(fk));
}

// 4. foreign keys of column and table constraints (a reference to the new
// table itself waits for the table), and the table checks
void TnxSqlCREATETABLE::DefineForeignKeys(CreateRun& aRun) {
  // A column foreign key with no referenced column names the column itself when the reference is
  // to the new table; for other tables the empty list goes on to AddForeignKey.
  for (const auto& e : ElementList) {
    if (!e->FForeignKey) continue;
    const nxString master = e->FForeignKeyTable.Get();
    std::vector<nxString> referenced;
    if (e->ForeignKeyColumn()) referenced.push_back(ctTrim(e->ForeignKeyColumn()->ColumnNameStr()));
    if (platform::sameTextAscii(master, aRun.TableName))
      AddSelfReference(aRun, e->FForeignConstraintName.Get(), e->FUpdateAction, e->FDeleteAction, {e->ColumnNameStr()},
                       referenced.empty() ? std::vector<nxString>{e->ColumnNameStr()} : referenced);
    else
      AddForeignKey(aRun, e->FForeignConstraintName.Get(), master, e->FUpdateAction, e->FDeleteAction,
                    {e->ColumnNameStr()}, referenced);
  }
  for (const auto& c : Constraints) {
    // Table checks are validated and collected here, after DefineKeys added the column checks, so
    // Checks lists column checks first.
    if (c->IsCheck()) {
      ctCheckCondition(c->Check());
      aRun.Checks.emplace_back(c->FName.Get(), c->Check()->ToString());
      continue;
    }
    if (!c->IsForeignKey()) continue;
    std::vector<nxString> columns, referenced;
    for (std::int32_t i = 0; i < c->ColCount(); ++i) columns.push_back(ctTrim(c->GetCol(i)->ColumnNameStr()));
    for (std::int32_t i = 0; i < c->ForeignColCount(); ++i)
      referenced.push_back(ctTrim(c->GetForeignCol(i)->ColumnNameStr()));
    const nxString master = c->FForeignKeyTable.Get();
    // A self-reference with no referenced columns uses the constraint's own columns.
    if (platform::sameTextAscii(master, aRun.TableName))
      AddSelfReference(aRun, c->FName.Get(), c->FUpdateAction, c->FDeleteAction, columns,
                       referenced.empty() ? columns : referenced);
    else
      AddForeignKey(aRun, c->FName.Get(), master, c->FUpdateAction, c->FDeleteAction, columns, referenced);
  }
}
