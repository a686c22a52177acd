// CREATE INDEX, DROP INDEX and DROP TABLE.
//
// Streams:
//   TnxSqlCREATEINDEX (1, or 2 with an index engine): Bool UNIQUE; Bool
//     PRIMARY; LString index; [LString engine, version 2]; LString table;
//     LString database; Int count and the key columns.
//   TnxSqlDROPINDEX (1): LString database, index, table; Bool IF EXISTS.
//   TnxSqlDROPTABLE (1): LString table; Bool IF EXISTS.
#include "nxsqlCondExpCast.h"
#include "nxsqlDataDefInt.h"
#include "nxsqlFunctionOrganizer.h"

// Implements the CREATE INDEX, DROP INDEX and DROP TABLE statement nodes. Each node can copy
// itself from a node of its own class, compare itself, write and read its fields in a fixed stream
// order, render SQL text and execute against a target database proxy. Every Execute here first
// calls nxsqlDataDefCheckProcessing and CheckNotInAtomicBlock and then resolves the target
// database through nxsqlDataDefTarget. CREATE INDEX turns its elements into key field definitions
// and removes a half-made index when adding fails. DROP INDEX and DROP TABLE check for references
// before deleting anything, and DROP TABLE also removes foreign-key constraints and triggers
// before it deletes the table.
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEINDEX, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPINDEX, TnxSqlDROP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPTABLE, TnxSqlDROP)

// ---------------------------------------------------------------- CREATE INDEX

TnxSqlCREATEINDEX::TnxSqlCREATEINDEX(TnxSqlNode* AParent) : TnxSqlCREATE(AParent) {}
TnxSqlCREATEINDEX::~TnxSqlCREATEINDEX() = default;

// Takes ownership of Element by storing it in ElementList and returns the same pointer, so the
// caller can go on setting it up.
TnxSqlIndexElement* TnxSqlCREATEINDEX::AddElement(TnxSqlIndexElement* Element) {
  ElementList.emplace_back(Element);
  return Element;
}

// A source of another class goes to ErrorNotCompatible. Clear runs after the base copy so the
// cloned elements replace the current ones rather than being appended to them, and each clone gets
// this node as its parent.
void TnxSqlCREATEINDEX::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCREATEINDEX>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlCREATE::Assign(Source);
  Clear();
  FPrimary = s->FPrimary;
  FIndexName = s->FIndexName;
  FIndexEngine = s->FIndexEngine;
  FTableName = s->FTableName;
  FDatabaseName = s->FDatabaseName;
  FUnique = s->FUnique;
  for (const auto& e : s->ElementList) AddElement(nxsqlDataDefClone(*e, this));
}

TnxSqlNode* TnxSqlCREATEINDEX::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// Index, engine, table and database names match ASCII case-insensitively. Elements must match
// pairwise in order, so the same columns listed in another order make the nodes unequal.
bool TnxSqlCREATEINDEX::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCREATEINDEX>(ANode);
  if (!o || FPrimary != o->FPrimary || FUnique != o->FUnique ||
      !platform::sameTextAscii(FIndexName.Get(), o->FIndexName.Get()) ||
      !platform::sameTextAscii(FIndexEngine.Get(), o->FIndexEngine.Get()) ||
      !platform::sameTextAscii(FTableName.Get(), o->FTableName.Get()) ||
      !platform::sameTextAscii(FDatabaseName.Get(), o->FDatabaseName.Get()) || ElementList.size() != o->ElementList.size())
    return false;
  for (std::size_t i = 0; i < ElementList.size(); ++i)
    if (!ElementList[i]->Equals(o->ElementList[i].get())) return false;
  return true;
}

// The field order here is the stream format and must stay in step with LoadFromStream. The engine
// name is written only from version 2 on.
void TnxSqlCREATEINDEX::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FUnique);
  Stream.WriteBool(FPrimary);
  Stream.WriteLString(FIndexName.Get());
  if (GetVersion() >= 2) Stream.WriteLString(FIndexEngine.Get());
  Stream.WriteLString(FTableName.Get());
  Stream.WriteLString(FDatabaseName.Get());
  Stream.WriteInt(std::int32_t(ElementList.size()));
  for (const auto& e : ElementList) Stream.WriteNode(e.get());
}

// A version 1 stream carries no engine, so the engine becomes empty and ToString then leaves out
// the ENGINE clause. Each element is read through nxsqlDataDefReadNode, which raises when the
// stored node is not a TnxSqlIndexElement.
void TnxSqlCREATEINDEX::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FUnique = Stream.ReadBool();
  FPrimary = Stream.ReadBool();
  FIndexName.Set(Stream.ReadLString());
  FIndexEngine.Set(Stream.Version() >= 2 ? Stream.ReadLString() : nxString());
  FTableName.Set(Stream.ReadLString());
  FDatabaseName.Set(Stream.ReadLString());
  for (std::int32_t n = Stream.ReadCount(2); n > 0; --n)
    AddElement(nxsqlDataDefReadNode<TnxSqlIndexElement>(Stream, this));
}

nxString TnxSqlCREATEINDEX::ToString() const {
  nxString s = u"CREATE";
  if (FUnique) s += u" UNIQUE";
  s += u" INDEX " + FIndexName.Get();
  // Single quotes inside the engine name are doubled so the quoted literal stays whole: an engine
  // a'b is rendered as ENGINE 'a''b'.
  if (!FIndexEngine.Get().empty()) {
    nxString engine;
    for (char16_t c : FIndexEngine.Get()) {
      engine += c;
      if (c == u'\'') engine += c;
    }
    s += u" ENGINE '" + engine + u"'";
  }
  s += u" ON " + FTableName.Get() + u" (";
  for (std::size_t i = 0; i < ElementList.size(); ++i) {
    if (i) s += u", ";
    s += ElementList[i]->ToString();
  }
  return s + u")";
}

TnxResult TnxSqlCREATEINDEX::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                     std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"CREATE INDEX");
  CheckNotInAtomicBlock();
  TnxSqlDatabaseProxy& target = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  const nxString tableName = FTableName.Get();
  const nxString indexName = FIndexName.Get();
  // The table must open for exclusive write; nxsqlDataDefOpenOrFail raises at the table name's
  // token when it cannot.
  TnxOwned<TnxSqlTableProxy> table = nxsqlDataDefOpenOrFail(target, FTableName, somWriteExclusive);
  // A table that nxIsLocalTempTableName reports as local temporary can get an index only while it
  // holds no records.
  if (nxIsLocalTempTableName(tableName) && table->GetRecordCount() > 0)
    throw EnxInternalSQLException(u"You cannot add an index to a non-empty # table. Use a ## or ### table instead");
  std::vector<TnxIndexFieldDef> keys;
  std::vector<nxString> columns;
  for (const auto& e : ElementList) {
    // An element without a column looks up an empty name.
    const nxString column = e->Col() ? e->Col()->ColumnNameStr() : nxString();
    TnxSqlFieldProxy* field = table->FieldByName(column);
    if (!field)
      throw EnxInternalSQLException(u"Column %s referenced in CREATE INDEX not found in table %s",
                                    {platform::FormatArg(column), platform::FormatArg(tableName)});
    const TnxSqlCompareFlags* f = e->CompareFlags();
    // Each key carries the field's position, not its name. When there is no compare-flags node,
    // all five flag arguments are false; direction, case, locale and null behaviour always come
    // from the element itself.
    keys.emplace_back(field->Index(), e->FDescending, e->FIgnoreCase, f && f->FIgnoreKanaType, f && f->FIgnoreNonSpace,
                      f && f->FIgnoreSymbols, f && f->FIgnoreWidth, std::uint32_t(e->GetLocale()), f && f->FUseStringSort,
                      e->FNullBehaviour);
    // The table's own spelling of each column name is kept for EnsureRequired below.
    columns.push_back(field->Name());
  }
  try {
    // Unique and primary indexes pass idNull and all other indexes pass idAll.
    table->AddIndex(indexName, FIndexEngine.Get(), FUnique || FPrimary ? idNull : idAll, FPrimary, keys, nxString());
  } catch (const EnxBaseException& e) {
    // An existing name keeps its index; any other failure leaves no index behind.
    if (e.ErrorCode() == nxErrIndexExists) throw;
    try {
      // Whether the failed index had become the default index is read before it is deleted, so the
      // default can then be moved to the sequential index.
      const bool wasDefault = platform::sameTextAscii(table->DefaultIndex(), indexName);
      if (table->IndexExists(indexName)) table->DeleteIndex(indexName);
      if (wasDefault) table->SetDefaultIndex(kSqlSequentialIndex);
    } catch (...) {  // the failure of AddIndex is the one to report
    }
    table.reset();
    throw;
  }
  // Columns become required only for a primary key and only after AddIndex succeeded; a failed
  // AddIndex leaves the columns as they were.
  if (FPrimary) {
    table->EnsureRequired(columns);
  }
  return 0;
}

// ---------------------------------------------------------------- DROP INDEX

void TnxSqlDROPINDEX::Assign(const TnxSqlNode& Source) {
  // Copies the if-exists flag and the three names after the base class copy; a source of another
  // class goes to ErrorNotCompatible.
  const auto* s = platform::objectAs<TnxSqlDROPINDEX>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlDROP::Assign(Source);
  FCheckExists = s->FCheckExists;
  FIndexName = s->FIndexName;
  FTableName = s->FTableName;
  FDatabaseName = s->FDatabaseName;
}

TnxSqlNode* TnxSqlDROPINDEX::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

bool TnxSqlDROPINDEX::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlDROPINDEX>(ANode);
  return o && FCheckExists == o->FCheckExists && platform::sameTextAscii(FIndexName.Get(), o->FIndexName.Get()) &&
         platform::sameTextAscii(FTableName.Get(), o->FTableName.Get()) &&
         platform::sameTextAscii(FDatabaseName.Get(), o->FDatabaseName.Get());
}

// Written in the order database, index, table, if-exists flag; LoadFromStream reads them back in
// that same order.
void TnxSqlDROPINDEX::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(FDatabaseName.Get());
  Stream.WriteLString(FIndexName.Get());
  Stream.WriteLString(FTableName.Get());
  Stream.WriteBool(FCheckExists);
}

void TnxSqlDROPINDEX::LoadFromStream(TnxSqlPSMReader& Stream) {
  FDatabaseName.Set(Stream.ReadLString());
  FIndexName.Set(Stream.ReadLString());
  FTableName.Set(Stream.ReadLString());
  FCheckExists = Stream.ReadBool();
}

// Renders database.table.index and drops the database prefix when its name is empty, e.g. DROP
// INDEX IF EXISTS t.i.
nxString TnxSqlDROPINDEX::ToString() const {
  nxString s = u"DROP INDEX ";
  if (FCheckExists) s += u"IF EXISTS ";
  if (!FDatabaseName.Get().empty()) s += FDatabaseName.Get() + u".";
  return s + FTableName.Get() + u"." + FIndexName.Get();
}

TnxResult TnxSqlDROPINDEX::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"DROP INDEX");
  CheckNotInAtomicBlock();
  TnxSqlDatabaseProxy& target = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  const nxString tableName = FTableName.Get();
  const nxString indexName = FIndexName.Get();
  // An index whose name contains the foreign-key detail marker is refused before the table is
  // opened, whatever the IF EXISTS flag says.
  if (indexName.find(kSqlForeignKeyDetailIndex) != nxString::npos)
    throw EnxInternalSQLException(
        u"Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE ... DROP CONSTRAINT instead");
  TnxOwned<TnxSqlTableProxy> table = nxsqlDataDefOpenOrFail(target, FTableName, somWriteExclusive);
  // IF EXISTS excuses only a missing index: the table itself must still open, or
  // nxsqlDataDefOpenOrFail raises.
  if (FCheckExists && !table->IndexExists(indexName)) return 0;
  nxString referring;
  // referring receives the name of the table whose reference blocks the drop, and that name goes
  // into the message.
  if (table->IndexHasReferences(indexName, referring))
    throw EnxInternalSQLException(u"Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                                  {platform::FormatArg(tableName), platform::FormatArg(indexName),
                                   platform::FormatArg(referring)});
  // Read before the delete so that a dropped default index is replaced by the sequential index.
  const bool wasDefault = platform::sameTextAscii(table->DefaultIndex(), indexName);
  table->DeleteIndex(indexName);
  if (wasDefault) table->SetDefaultIndex(kSqlSequentialIndex);
  return 0;
}

// ---------------------------------------------------------------- DROP TABLE

void TnxSqlDROPTABLE::Assign(const TnxSqlNode& Source) {
  // Copies the flag and both names after the base class copy; a source of another class goes to
  // ErrorNotCompatible.
  const auto* s = platform::objectAs<TnxSqlDROPTABLE>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlDROP::Assign(Source);
  FCheckExists = s->FCheckExists;
  FTableName = s->FTableName;
  FDatabaseName = s->FDatabaseName;
}

TnxSqlNode* TnxSqlDROPTABLE::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

bool TnxSqlDROPTABLE::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlDROPTABLE>(ANode);
  return o && FCheckExists == o->FCheckExists && platform::sameTextAscii(FTableName.Get(), o->FTableName.Get()) &&
         platform::sameTextAscii(FDatabaseName.Get(), o->FDatabaseName.Get());
}

// Only the table name and the flag are written, and LoadFromStream reads only these two, leaving
// the database name as it was.
void TnxSqlDROPTABLE::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(FTableName.Get());
  Stream.WriteBool(FCheckExists);
}

void TnxSqlDROPTABLE::LoadFromStream(TnxSqlPSMReader& Stream) {
  FTableName.Set(Stream.ReadLString());
  FCheckExists = Stream.ReadBool();
}

nxString TnxSqlDROPTABLE::ToString() const {
  return nxString(u"DROP TABLE ") + (FCheckExists ? u"IF EXISTS " : u"") + FTableName.Get();
}

TnxResult TnxSqlDROPTABLE::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"DROP TABLE");
  CheckNotInAtomicBlock();
  // own is the statement's own database and target is the one FDatabaseName names. Comparing their
  // addresses decides below whether error messages qualify the table name with the database name.
  TnxSqlDatabaseProxy& own = nxsqlDataDefDatabase(*this, Context);
  TnxSqlDatabaseProxy& target = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  const nxString name = FTableName.Get();
  // With IF EXISTS, a missing table ends the statement with no dependency check.
  if (FCheckExists && !target.TableExists(name, nxString())) return 0;
  // Names starting with # skip both dependency checks. For other names, a routine-dictionary
  // dependency is reported before a referring table is looked for.
  if (!name.starts_with(u"#")) {
    TnxSqlDependencyKind kind{};
    nxString referring;
    if (nxsqlDataDefRoutineRefersTo(target, name, nxString(), kind, referring))
      throw EnxInternalSQLException(nxString(u"The table \"%s\" cannot be dropped. It is referred to from the ") +
                                        nxsqlDataDefKindText(kind) + u" \"%s\"",
                                    {platform::FormatArg(name), platform::FormatArg(referring)});
    if (target.AnyTableRefersTo(name, referring))
      throw EnxInternalSQLException(u"The table \"%s\" cannot be dropped. It is referred to from the table \"%s\"",
                                    {platform::FormatArg(name), platform::FormatArg(referring)});
  }
  const bool ownDatabase = &target == &own;
  // A null result is not yet an error, because the table may exist but fail to open for exclusive
  // use.
  TnxOwned<TnxSqlTableProxy> table = nxsqlDataDefOpen(target, name, somWriteExclusive);
  if (!table) {
    // A second TableExists call tells an existing table from a missing one. Existing gives "Unable
    // to open table for exclusive use" and missing gives "No such table"; the name is quoted with
    // its database only when target is not own.
    const bool exists = target.TableExists(name, nxString());
    const nxString what = exists ? u"Unable to open table for exclusive use" : u"No such table";
    if (exists) {
      const nxString where = ownDatabase ? u"\"" + name + u"\"" : u"\"" + FDatabaseName.Get() + u"\".\"" + name + u"\"";
      // For an existing table, nxSqlRaiseTableOpenCause gets the full message first; the throws
      // below run if it returns or when the table is missing.
      nxSqlRaiseTableOpenCause(u"Can't DROP table. " + what + u":" + where + u" " + LocationStr());
    }
    if (ownDatabase)
      throw EnxInternalSQLException(u"Can't DROP table. " + what + u":\"%s\" %s",
                                    {platform::FormatArg(name), platform::FormatArg(LocationStr())});
    throw EnxInternalSQLException(u"Can't DROP table. " + what + u":\"%s\".\"%s\" %s",
                                  {platform::FormatArg(FDatabaseName.Get()), platform::FormatArg(name),
                                   platform::FormatArg(LocationStr())});
  }
  // The names are read first: reopening the table inside the walk shifts nothing.
  std::vector<nxString> indexNames;
  for (std::int32_t i = 0, n = table->IndexCount(); i < n; ++i) indexNames.push_back(table->IndexName(i));
  // Only foreign-key detail indexes are handled. nxsqlDataDefDetailIndexTable takes the referenced
  // table's name from the index name, and a self-reference removes its constraint through this
  // table.
  for (const nxString& index : indexNames) {
    if (index.find(kSqlForeignKeyDetailIndex) == nxString::npos) continue;
    const nxString master = nxsqlDataDefDetailIndexTable(index);
    if (platform::sameTextAscii(master, name)) {
      table->RemoveConstraint(name, nxString(), index);
      // After its own constraint is removed, this table is closed and opened again; a failed
      // reopen raises through ErrorUnableToOpenTable.
      table.reset();
      table = nxsqlDataDefOpen(target, name, somWriteExclusive);
      if (!table) ErrorUnableToOpenTable(name, nxString());
      continue;
    }
    // For another referenced table, that table is opened exclusively, the constraint is removed
    // there and the table is reopened; a failed open or reopen raises.
    TnxOwned<TnxSqlTableProxy> masterTable = nxsqlDataDefOpen(target, master, somWriteExclusive);
    if (!masterTable) ErrorUnableToOpenTable(master, nxString());
    masterTable->RemoveConstraint(name, index, nxString());
    masterTable.reset();
    masterTable = nxsqlDataDefOpen(target, master, somWriteExclusive);
    if (!masterTable) ErrorUnableToOpenTable(master, nxString());
  }
  // This table is closed before its triggers and the table itself are deleted.
  table.reset();
  if (TnxSqlPSMDictionary* dictionary = target.PsmDictionary()) {
    // The dictionary lock is held while the triggers that target this table are listed and deleted
    // one by one. When there is no list or no resolver, no trigger is deleted.
    TnxSqlPSMLock lock(*dictionary);
    TnxSqlStringList triggers = dictionary->TriggerListByTarget(name);
    if (triggers && dictionary->TriggerResolver())
      for (std::int32_t i = 0; i < triggers->count(); ++i)
        dictionary->TriggerResolver()->DeleteTrigger(&target, triggers->strings(i));
  }
  target.DeleteTable(name);
  return 0;
}
