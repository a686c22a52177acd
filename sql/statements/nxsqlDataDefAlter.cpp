// ALTER TABLE: one alteration per statement.
//
// Stream (version 2, 3 with an autoinc value): Int alteration; Bool IF
// EXISTS; optional column; Int default type; optional default literal; Bool
// DROP DEFAULT, SET NOT NULL, drop NOT NULL; optional column definition;
// LString table, database; WString table and column description; optional
// constraint; LString constraint to drop, constraint name; Int access
// qualifier; Bool type change, name change; LString new name; with a type
// change Int type, decimals, size, LString character set, Int code page,
// LString collation, Int locale, compare-flags node; [optional autoinc value].
//
// Every restructure leaves the table proxy closed, so an alteration that
// needs the table again reopens it.
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlDataDefInt.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlALTERTABLE, TnxSqlALTER)

TnxSqlALTERTABLE::TnxSqlALTERTABLE(TnxSqlNode* AParent) : TnxSqlALTER(AParent) {}
TnxSqlALTERTABLE::~TnxSqlALTERTABLE() = default;

// Frees the owned sub-nodes and drops the token of the constraint to drop. Scalars, names and
// FCompareFlags keep their values, so callers that need a full reset set those themselves after
// Clear.
void TnxSqlALTERTABLE::Clear() {
  FCol.reset();
  FDefaultValue.reset();
  FElementToAdd.reset();
  FConstraintToAdd.reset();
  FAutoIncValue.reset();
  FConstraintToDrop.Tok = nullptr;
}

// Each setter takes ownership of the node given and frees the one held before; passing null clears
// the slot.
void TnxSqlALTERTABLE::SetCol(TnxSqlColumn* aCol) { FCol.reset(aCol); }
void TnxSqlALTERTABLE::SetDefaultValue(TnxSqlLiteral* aLiteral) { FDefaultValue.reset(aLiteral); }
void TnxSqlALTERTABLE::SetElementToAdd(TnxSqlTableElement* aElement) { FElementToAdd.reset(aElement); }
void TnxSqlALTERTABLE::SetConstraintToAdd(TnxSqlTableConstraint* aConstraint) { FConstraintToAdd.reset(aConstraint); }
void TnxSqlALTERTABLE::SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }
void TnxSqlALTERTABLE::SetAutoIncValue(TnxSqlSimpleExpression* aValue) { FAutoIncValue.reset(aValue); }

// Looked up lazily and cached: with a zero locale and a collation name, the name is resolved once.
// A -1 from the lookup is kept and later refused by CastColumn.
std::int32_t TnxSqlALTERTABLE::GetLocale() {
  if (FLocale == 0 && !FCollationName.Get().empty()) FLocale = nxLocaleFromName(FCollationName.Get());
  return FLocale;
}

// Same caching as GetLocale: a zero code page with a character set name is resolved once, and -1
// is kept for CastColumn to refuse.
std::int32_t TnxSqlALTERTABLE::GetCodepage() {
  if (FCodepage == 0 && !FCharacterSet.Get().empty()) FCodepage = nxCodePageFromName(FCharacterSet.Get());
  return FCodepage;
}

void TnxSqlALTERTABLE::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlALTERTABLE>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlALTER::Assign(Source);
  // Clear runs after the base Assign and before the sub-node copies, so nodes this object owned
  // before are freed and not mixed with the copies.
  Clear();
  FAlteration = s->FAlteration;
  FCheckExists = s->FCheckExists;
  FDefaultType = s->FDefaultType;
  // Sub-nodes are deep copies parented to this node, and a null source slot stays null.
  FCol.reset(nxsqlDataDefCloneOpt(s->FCol.get(), this));
  FDefaultValue.reset(nxsqlDataDefCloneOpt(s->FDefaultValue.get(), this));
  FDropDefault = s->FDropDefault;
  FElementToAdd.reset(nxsqlDataDefCloneOpt(s->FElementToAdd.get(), this));
  FTableName = s->FTableName;
  FTableDescription = s->FTableDescription;
  FAddRequired = s->FAddRequired;
  FDropRequired = s->FDropRequired;
  FConstraintToAdd.reset(nxsqlDataDefCloneOpt(s->FConstraintToAdd.get(), this));
  // The constraint's name is set from the source after cloning, so the copy carries the same name
  // as the source's constraint.
  if (FConstraintToAdd && s->FConstraintToAdd) FConstraintToAdd->FName = s->FConstraintToAdd->FName;
  FConstraintToDrop = s->FConstraintToDrop;
  FColumnDescription = s->FColumnDescription;
  FConstraintName = s->FConstraintName;
  FAutoIncValue.reset(nxsqlDataDefCloneOpt(s->FAutoIncValue.get(), this));
  // A copy runs as the original: the rename and type change with their
  // settings, and the database, come along.
  FDatabaseName = s->FDatabaseName;
  FChangeType = s->FChangeType;
  FChangeName = s->FChangeName;
  FNewName = s->FNewName;
  FDataType = s->FDataType;
  FDecimalPlaces = s->FDecimalPlaces;
  FSize = s->FSize;
  FCharacterSet = s->FCharacterSet;
  FCodepage = s->FCodepage;
  FCollationName = s->FCollationName;
  FLocale = s->FLocale;
  FCompareFlags.reset(nxsqlDataDefCloneOpt(s->FCompareFlags.get(), this));
  AccessQualifier = s->AccessQualifier;
  BestFit = s->BestFit;
}

TnxSqlNode* TnxSqlALTERTABLE::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// Table and constraint names compare ignoring ASCII case, while descriptions compare exactly. The
// database name, rename, type-change settings and access qualifier are not compared.
bool TnxSqlALTERTABLE::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlALTERTABLE>(ANode);
  return o && FAlteration == o->FAlteration && FCheckExists == o->FCheckExists && FDefaultType == o->FDefaultType &&
         NodesIdentical(FCol.get(), o->FCol.get()) && NodesIdentical(FDefaultValue.get(), o->FDefaultValue.get()) &&
         FDropDefault == o->FDropDefault && FAddRequired == o->FAddRequired && FDropRequired == o->FDropRequired &&
         NodesIdentical(FElementToAdd.get(), o->FElementToAdd.get()) &&
         platform::sameTextAscii(FTableName.Get(), o->FTableName.Get()) &&
         FTableDescription.Get() == o->FTableDescription.Get() &&
         FColumnDescription.Get() == o->FColumnDescription.Get() &&
         NodesIdentical(FConstraintToAdd.get(), o->FConstraintToAdd.get()) &&
         platform::sameTextAscii(FConstraintToDrop.Get(), o->FConstraintToDrop.Get()) &&
         platform::sameTextAscii(FConstraintName.Get(), o->FConstraintName.Get()) &&
         NodesIdentical(FAutoIncValue.get(), o->FAutoIncValue.get());
}

// Writes the version-2 layout. The type-change block is written only when FChangeType is set,
// matching the branch in LoadFromStream.
void TnxSqlALTERTABLE::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(FAlteration);
  Stream.WriteBool(FCheckExists);
  Stream.WriteNodeOpt(FCol.get());
  Stream.WriteInt(FDefaultType);
  Stream.WriteNodeOpt(FDefaultValue.get());
  Stream.WriteBool(FDropDefault);
  Stream.WriteBool(FAddRequired);
  Stream.WriteBool(FDropRequired);
  Stream.WriteNodeOpt(FElementToAdd.get());
  Stream.WriteLString(FTableName.Get());
  Stream.WriteLString(FDatabaseName.Get());
  Stream.WriteWString(FTableDescription.Get());
  Stream.WriteWString(FColumnDescription.Get());
  Stream.WriteNodeOpt(FConstraintToAdd.get());
  Stream.WriteLString(FConstraintToDrop.Get());
  Stream.WriteLString(FConstraintName.Get());
  Stream.WriteInt(AccessQualifier);
  Stream.WriteBool(FChangeType);
  Stream.WriteBool(FChangeName);
  Stream.WriteLString(FNewName.Get());
  if (FChangeType) {
    Stream.WriteInt(FDataType);
    Stream.WriteInt(FDecimalPlaces);
    Stream.WriteInt(FSize);
    Stream.WriteLString(FCharacterSet.Get());
    Stream.WriteInt(FCodepage);
    Stream.WriteLString(FCollationName.Get());
    Stream.WriteInt(FLocale);
    Stream.WriteNodeOpt(FCompareFlags.get());
  }
  // The autoinc value is appended only when present, and LoadFromStream reads it only for version
  // 3 or later. The writer's stream version must therefore match whether it is there.
  if (FAutoIncValue) Stream.WriteNodeOpt(FAutoIncValue.get());
}

void TnxSqlALTERTABLE::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  // The layout version comes from the reader, not from this node's data.
  const std::int32_t version = Stream.Version();
  const std::int32_t alteration = Stream.ReadInt();
  // Enum values are range-checked before the cast, so a damaged stream raises "Invalid node
  // stream" instead of yielding an out-of-range alteration; a value past saSetCurrentAutoInc, for
  // instance, is refused.
  if (alteration < saAdd || alteration > saSetCurrentAutoInc)
    throw EnxInternalSQLException(u"Invalid node stream: alteration");
  FAlteration = TnxSqlAlteration(alteration);
  FCheckExists = Stream.ReadBool();
  FCol.reset(nxsqlDataDefReadNodeOpt<TnxSqlColumn>(Stream, this));
  const std::int32_t defaultType = Stream.ReadInt();
  if (defaultType < dtNull || defaultType > dtNextLSN) throw EnxInternalSQLException(u"Invalid node stream: default");
  FDefaultType = TnxSqlDefaultType(defaultType);
  FDefaultValue.reset(nxsqlDataDefReadNodeOpt<TnxSqlLiteral>(Stream, this));
  FDropDefault = Stream.ReadBool();
  FAddRequired = Stream.ReadBool();
  FDropRequired = Stream.ReadBool();
  FElementToAdd.reset(nxsqlDataDefReadNodeOpt<TnxSqlTableElement>(Stream, this));
  FTableName.Set(Stream.ReadLString());
  FDatabaseName.Set(Stream.ReadLString());
  FTableDescription.Set(Stream.ReadWString());
  FColumnDescription.Set(Stream.ReadWString());
  FConstraintToAdd.reset(nxsqlDataDefReadNodeOpt<TnxSqlTableConstraint>(Stream, this));
  FConstraintToDrop.Set(Stream.ReadLString());
  FConstraintName.Set(Stream.ReadLString());
  // Version-1 streams end after the constraint name. The qualifier, rename and type-change fields
  // then keep the values they had before the load, since Clear does not reset them.
  if (version < 2) return;
  const std::int32_t qualifier = Stream.ReadInt();
  if (qualifier < aqNopref || qualifier > aqRestrict) throw EnxInternalSQLException(u"Invalid node stream: qualifier");
  AccessQualifier = TnxSqlAccessQualifier(qualifier);
  FChangeType = Stream.ReadBool();
  FChangeName = Stream.ReadBool();
  FNewName.Set(Stream.ReadLString());
  if (FChangeType) {
    const std::int32_t type = Stream.ReadInt();
    // The field type must lie in 0 to nxFieldTypeCount-1; for example, nxFieldTypeCount itself is
    // refused.
    if (type < 0 || type >= nxFieldTypeCount) throw EnxInternalSQLException(u"Invalid node stream: field type");
    FDataType = TnxFieldType(type);
    FDecimalPlaces = Stream.ReadInt();
    FSize = Stream.ReadInt();
    FCharacterSet.Set(Stream.ReadLString());
    FCodepage = Stream.ReadInt();
    FCollationName.Set(Stream.ReadLString());
    FLocale = Stream.ReadInt();
    FCompareFlags.reset(nxsqlDataDefReadNodeOpt<TnxSqlCompareFlags>(Stream, this));
  }
  if (version >= 3) FAutoIncValue.reset(nxsqlDataDefReadNodeOpt<TnxSqlSimpleExpression>(Stream, this));
}

// Produces an outline: ADD and DROP CONSTRAINT omit the constraint, and the description,
// rename-table and other alterations without a case add nothing after the table name.
nxString TnxSqlALTERTABLE::ToString() const {
  nxString s = u"ALTER TABLE ";
  if (!FDatabaseName.Get().empty()) s += FDatabaseName.Get() + u".";
  s += FTableName.Get();
  switch (FAlteration) {
    case saAdd:
      s += u" ADD" + (FElementToAdd ? FElementToAdd->ToString() : nxString());
      break;
    case saAlter:
      s += u" ALTER " + (FCol ? FCol->ToString() : nxString());
      if (FDropDefault)
        s += u" DROP DEFAULT";
      else
        s += u" SET DEFAULT " + (FDefaultValue ? FDefaultValue->ToString() : nxString(u"NULL"));
      break;
    case saDrop:
      s += u" DROP " + (FCol ? FCol->ToString() : nxString());
      break;
    case saAddConstraint:
      s += u" ADD CONSTRAINT";
      break;
    case saDropConstraint:
      s += u" DROP CONSTRAINT";
      break;
    case saSetNextAutoInc:
      s += u" SET NEXT AUTOINC TO " + (FAutoIncValue ? FAutoIncValue->ToString() : nxString());
      break;
    case saSetCurrentAutoInc:
      s += u" SET CURRENT AUTOINC TO " + (FAutoIncValue ? FAutoIncValue->ToString() : nxString());
      break;
    default:
      break;
  }
  return s;
}

// Visits this node first, then each present sub-node in the same order as the stream.
// FCompareFlags is not visited.
void TnxSqlALTERTABLE::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCol) FCol->Traverse(Callback, UserData, IncludeNested);
  if (FDefaultValue) FDefaultValue->Traverse(Callback, UserData, IncludeNested);
  if (FElementToAdd) FElementToAdd->Traverse(Callback, UserData, IncludeNested);
  if (FConstraintToAdd) FConstraintToAdd->Traverse(Callback, UserData, IncludeNested);
  if (FAutoIncValue) FAutoIncValue->Traverse(Callback, UserData, IncludeNested);
}

// Only the autoinc expression is simplified, and the result is false when there is none.
bool TnxSqlALTERTABLE::Simplify(TnxSqlContext* Context) { return FAutoIncValue && FAutoIncValue->Simplify(Context); }

namespace {

// Zero is success; any other engine code is raised as an EnxSqlException carrying that code.
void atRaise(TnxResult aResult) {
  if (aResult != 0) throw EnxSqlException(aResult);
}

// The six dependency refusals of a column: routines and views, then an
// index of the table, then another table. aVerb: "renamed", "recast", "dropped".
void atColumnDependencies(TnxSqlDatabaseProxy& aDatabase, TnxSqlTableProxy& aTable, const nxString& aTableName,
                          const nxString& aColumn, const char16_t* aVerb) {
  // The checks stop at the first hit and name the referrer. For example, a dropped column C of
  // table T that an index IX uses gives: The column "C" cannot be dropped. It is referred to from
  // the index "IX".
  TnxSqlDependencyKind kind{};
  nxString name;
  if (nxsqlDataDefRoutineRefersTo(aDatabase, aTableName, aColumn, kind, name))
    throw EnxInternalSQLException(nxString(u"The column \"%s.%s\" cannot be ") + aVerb +
                                      u". It is referred to from the " + nxsqlDataDefKindText(kind) + u" \"%s\"",
                                  {platform::FormatArg(aTableName), platform::FormatArg(aColumn),
                                   platform::FormatArg(name)});
  if (aTable.AnyKeyRefersTo(aColumn, name))
    throw EnxInternalSQLException(nxString(u"The column \"%s\" cannot be ") + aVerb +
                                      u". It is referred to from the index \"%s\"",
                                  {platform::FormatArg(aColumn), platform::FormatArg(name)});
  if (aDatabase.AnyTableRefersTo(aTableName, aColumn, name))
    throw EnxInternalSQLException(nxString(u"The column \"%s.%s\" cannot be ") + aVerb +
                                      u". It is referred to from the table \"%s\"",
                                  {platform::FormatArg(aTableName), platform::FormatArg(aColumn),
                                   platform::FormatArg(name)});
}

[[noreturn]] void atIndexReferenced(const nxString& aTable, const nxString& aIndex, const nxString& aReferring) {
  throw EnxInternalSQLException(u"Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                                {platform::FormatArg(aTable), platform::FormatArg(aIndex),
                                 platform::FormatArg(aReferring)});
}

// Strips every character at or below space, control characters included, from both ends. An
// all-blank input gives an empty string.
nxString atTrim(const nxString& aText) {
  std::size_t b = 0, e = aText.size();
  while (b < e && aText[b] <= u' ') ++b;
  while (e > b && aText[e - 1] <= u' ') --e;
  return aText.substr(b, e - b);
}

// Key definitions over aColumns as ADD CONSTRAINT makes them: ascending,
// case-sensitive, NULLs on top, with the field's locale and compare flags.
std::vector<TnxIndexFieldDef> atKeyDefinitions(TnxSqlTableProxy& aTable, const std::vector<nxString>& aColumns) {
  std::vector<TnxIndexFieldDef> keys;
  for (const nxString& column : aColumns) {
    TnxSqlFieldProxy* field = aTable.FieldByName(column);
    // An unknown column raises an error naming both the column and the table before any key is
    // built.
    if (!field)
      throw EnxInternalSQLException(u"Column %s referenced in table constraint not found in table %s",
                                    {platform::FormatArg(column), platform::FormatArg(aTable.Name())});
    const TnxLocaleDescriptor* locale = field->GetLocaleDesc();
    // A field without a locale descriptor gets 0 for both the compare flags and the locale.
    keys.emplace_back(field->Index(), false, false, locale ? locale->Flags() : 0u, locale ? locale->Locale() : 0u,
                      nbTop);
  }
  return keys;
}

}  // namespace

// The table one ALTER TABLE changes, reopened exclusively between steps that
// restructure it.
struct TnxSqlALTERTABLE::AlterRun {
  TnxSqlContext* Context;
  TnxSqlDatabaseProxy& Target;
  // This refers to the node's own FTableName, so Reopen opens the name the statement was built
  // with; the node must outlive the run.
  const TnxSqlNameRef& TableNamePair;
  // This is owned. It is replaced or reset whenever a restructure leaves the table proxy closed.
  TnxOwned<TnxSqlTableProxy> Table;
  nxString TableName;
  // This is the name of FCol's column, empty when the statement names no column.
  nxString Column;

  // Frees the current proxy and opens the same table again for exclusive write, so steps after a
  // restructure work on a live table.
  void Reopen() { Table = nxsqlDataDefOpenOrFail(Target, TableNamePair, somWriteExclusive); }
};

TnxResult TnxSqlALTERTABLE::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                    std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"ALTER TABLE");
  CheckNotInAtomicBlock();
  TnxSqlDatabaseProxy& target = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  // Only the two autoinc alterations open the table shared for write; every other alteration needs
  // it exclusively.
  const bool autoInc = FAlteration == saSetNextAutoInc || FAlteration == saSetCurrentAutoInc;
  const TnxSqlOpenmode mode = autoInc ? somWriteShared : somWriteExclusive;
  // The first open happens here, before the switch; each alteration then works on run.Table or
  // reopens it.
  AlterRun run{Context, target, FTableName, nxsqlDataDefOpenOrFail(target, FTableName, mode), FTableName.Get(),
               FCol ? FCol->ColumnNameStr() : nxString()};
  // The statement's boundary: a rename the engine refuses answers its code.
  return nxsqlAnswerCode([&] {
    switch (FAlteration) {
      case saAdd: AddColumn(run); break;
      case saAlter: AlterColumn(run); break;
      case saDrop: DropColumn(run); break;
      case saAddConstraint: AddConstraint(run); break;
      case saDropConstraint: DropConstraint(run); break;
      case saSetColumnDescription:
        atRaise(run.Table->SetColumnDescription(run.Column, FColumnDescription.Get()));
        break;
      case saSetTableDescription: atRaise(run.Table->SetDescription(FTableDescription.Get())); break;
      case saRenameTable: RenameTable(run); break;
      case saSetNextAutoInc:
      case saSetCurrentAutoInc: SetAutoInc(run); break;
    }
  });
}

// ADD column: the field, then its constraints as ADD CONSTRAINT applies them.
void TnxSqlALTERTABLE::AddColumn(AlterRun& aRun) {
  // The saAdd case requires FElementToAdd to be set, because it is dereferenced without a check.
  TnxSqlTableElement& e = *FElementToAdd;
  const nxString name = e.ColumnNameStr();
  // A CHECK is refused before anything changes.
  if (e.Check() && !e.Check()->IsValidFilterStatement())
    throw EnxInternalSQLException(u"The check condition \"%s\" is invalid", {platform::FormatArg(e.Check()->ToString())});
  const TnxSqlCompareFlags* f = e.CompareFlags();
  // Absent compare flags pass false for all five options.
  atRaise(aRun.Table->AddField(name, e.FDataType, e.FSize, e.FDecimalPlaces, e.FIncStart, e.FIncStep,
                               e.FDescription.Get(), e.GetLocale(), e.GetCodepage(), e.FDefaultType,
                               e.GetActualDefaultValue(aRun.Context), e.FRequired, f && f->FIgnoreSymbols,
                               f && f->FIgnoreNonSpace, f && f->FIgnoreWidth, f && f->FIgnoreKanaType,
                               f && f->FUseStringSort));
  if (e.FPrimaryKey || e.FUniqueKey) {
    // AddField leaves the proxy closed, so each follow-up constraint reopens the table first.
    aRun.Reopen();
    TnxSqlTableProxy& table = *aRun.Table;
    // A primary key uses the fixed index name, while a unique key asks the table for a free name
    // built on kSqlUniqueKeyIndex. A missing constraint name falls back to the index name.
    const nxString index = e.FPrimaryKey ? nxString(kSqlPrimaryKeyIndex) : table.UniqueKeyName(kSqlUniqueKeyIndex);
    const nxString constraint = e.FPrimaryKey ? e.FConstraintNamePrimary.Get() : e.FConstraintNameUnique.Get();
    table.AddIndex(index, nxString(), idNull, e.FPrimaryKey, atKeyDefinitions(table, {name}),
                   constraint.empty() ? index : constraint);
  }
  if (e.FForeignKey) {
    aRun.Reopen();
    TnxSqlTableProxy& table = *aRun.Table;
    TnxSqlForeignKeyConstraint fk;
    fk.Name = e.FForeignConstraintName.Get();
    fk.UpdateAction = e.FUpdateAction;
    fk.DeleteAction = e.FDeleteAction;
    fk.TableName = e.FForeignKeyTable.Get();
    TnxSqlFieldProxy* field = table.FieldByName(name);
    if (!field) ErrorUnknownColumn(name);
    fk.AddColumn(field->Index(), e.FDataType);
    std::vector<nxString> referenced;
    // With no referenced column named, the list stays empty and the count passed below is 1, the
    // number of local columns; with one named, the count is 0.
    if (e.ForeignKeyColumn()) referenced.push_back(atTrim(e.ForeignKeyColumn()->ColumnNameStr()));
    // Only a reference to the table itself passes the open proxy, compared ignoring ASCII case;
    // any other table gets null.
    const bool self = platform::sameTextAscii(fk.TableName, aRun.TableName);
    fk.IndexName = aRun.Target.IndexNameFromColumnList(fk.TableName, aRun.TableName, referenced,
                                                       referenced.empty() ? 1 : 0, self ? &table : nullptr, fk, {name},
                                                       FTableName.Location());
    if (e.ForeignKeyColumn()) fk.AddForeignColumnName(atTrim(e.ForeignKeyColumn()->ColumnNameStr()));
    table.AddForeignKeyConstraint(fk, &table);
  }
  if (e.Check()) {
    aRun.Reopen();
    aRun.Table->AddCheckConstraint(e.FConstraintNameCheck.Get(), e.Check()->ToString());
  }
}

// ALTER column: a new name, a new type, the required flag or the default.
void TnxSqlALTERTABLE::AlterColumn(AlterRun& aRun) {
  TnxSqlTableProxy& table = *aRun.Table;
  const nxString& column = aRun.Column;
  // One change per statement, chosen in this priority: rename, type change, add NOT NULL, drop NOT
  // NULL, drop or NULL default, literal default, special default.
  if (FChangeName) {
    // Dependencies are checked only under RESTRICT; with any other qualifier, the rename goes
    // ahead regardless of referrers.
    if (AccessQualifier == aqRestrict) atColumnDependencies(aRun.Target, table, aRun.TableName, column, u"renamed");
    atRaise(table.RenameField(column, FNewName.Get()));
  } else if (FChangeType) {
    CastColumn(aRun);
  } else if (FAddRequired) {
    atRaise(table.AlterRequiredConstraint(column, true));
  } else if (FDropRequired) {
    atRaise(table.AlterRequiredConstraint(column, false));
  } else if (FDropDefault || FDefaultType == dtNull) {
    atRaise(table.ClearDefaultValue(column));
  } else if (FDefaultType == dtLiteral) {
    platform::Variant value;
    // With no literal, value stays a default-constructed Variant.
    if (FDefaultValue) FDefaultValue->GetValue(aRun.Context, value);
    atRaise(table.SetDefaultValue(column, value));
  } else {
    // Exactly one flag is true, the one matching FDefaultType; dtEmpty, for instance, sets only
    // the first.
    atRaise(table.SetDefaultSpecial(column, FDefaultType == dtEmpty, FDefaultType == dtDate, FDefaultType == dtTime,
                                    FDefaultType == dtDateTime, FDefaultType == dtNewGuid,
                                    FDefaultType == dtCurrentUser, FDefaultType == dtNextLSN));
  }
}

// The column recast: an unknown collation or character set is refused
// before anything is restructured.
void TnxSqlALTERTABLE::CastColumn(AlterRun& aRun) {
  TnxSqlTableProxy& table = *aRun.Table;
  if (AccessQualifier == aqRestrict) atColumnDependencies(aRun.Target, table, aRun.TableName, aRun.Column, u"recast");
  const std::int32_t locale = GetLocale();
  // GetLocale gives 0 when no collation is named and -1 when the name is not known; only -1 is
  // refused.
  if (locale == -1)
    throw EnxInternalSQLException(u"Invalid collation name:%s", {platform::FormatArg(FCollationName.Get())});
  const std::int32_t codepage = GetCodepage();
  if (codepage == -1)
    throw EnxInternalSQLException(u"Invalid character set:%s", {platform::FormatArg(FCharacterSet.Get())});
  TnxOwned<TnxLocaleDescriptor> descriptor;
  // A locale descriptor is built only when a locale, code page or compare flags were given;
  // otherwise CastField receives null.
  if (locale != 0 || codepage != 0 || FCompareFlags) {
    descriptor.reset(platform::create<TnxLocaleDescriptor>(nullptr));
    if (locale != 0) descriptor->SetLocale(std::uint32_t(locale));
    // The code page is set even when 0, so a collation given without a character set passes code
    // page 0.
    descriptor->SetOverrideStorageCodepage(std::uint16_t(codepage));
    if (const TnxSqlCompareFlags* f = FCompareFlags.get()) {
      descriptor->SetIgnoreKanaType(f->FIgnoreKanaType);
      descriptor->SetIgnoreNonSpace(f->FIgnoreNonSpace);
      descriptor->SetIgnoreSymbols(f->FIgnoreSymbols);
      descriptor->SetIgnoreWidth(f->FIgnoreWidth);
      descriptor->SetUseStringSort(f->FUseStringSort);
    }
  }
  atRaise(table.CastField(aRun.Column, FDataType, FDecimalPlaces, FSize, descriptor.get(), BestFit));
}

// DROP column: refused while anything refers to it.
void TnxSqlALTERTABLE::DropColumn(AlterRun& aRun) {
  TnxSqlTableProxy& table = *aRun.Table;
  if (!table.FieldByName(aRun.Column)) {
    // IF EXISTS makes a missing column a silent success.
    if (FCheckExists) return;
    throw EnxInternalSQLException(u"Column \"%s\".\"%s\" not found",
                                  {platform::FormatArg(aRun.TableName), platform::FormatArg(aRun.Column)});
  }
  atColumnDependencies(aRun.Target, table, aRun.TableName, aRun.Column, u"dropped");
  const TnxResult result = table.DeleteField(aRun.Column);
  // This code gets its own message, which says the table must keep at least one column; other
  // codes are raised unchanged by atRaise.
  if (result == nxErrInvalidRecordStruct)
    throw EnxSqlException(result, u"The table descriptor requires a minimum of one column definition");
  atRaise(result);
}

// ADD CONSTRAINT: a CHECK, a primary or unique key, or a foreign key.
void TnxSqlALTERTABLE::AddConstraint(AlterRun& aRun) {
  TnxSqlTableConstraint& c = *FConstraintToAdd;
  std::vector<nxString> columns;
  // Column names are trimmed before use, so " ID " and "ID" name the same column.
  for (std::int32_t i = 0; i < c.ColCount(); ++i) columns.push_back(atTrim(c.GetCol(i)->ColumnNameStr()));
  if (c.IsCheck()) {
    // An invalid CHECK is refused before the table changes.
    if (!c.Check()->IsValidFilterStatement())
      throw EnxInternalSQLException(u"The check condition \"%s\" is invalid", {platform::FormatArg(c.Check()->ToString())});
    aRun.Table->AddCheckConstraint(c.FName.Get(), c.Check()->ToString());
  } else if (c.FPrimaryKey || c.FUnique) {
    AddKeyConstraint(aRun, columns);
  } else {
    AddForeignKeyConstraint(aRun, columns);
  }
}

// A primary key makes its columns required; when that fails the key goes
// again.
void TnxSqlALTERTABLE::AddKeyConstraint(AlterRun& aRun, const std::vector<nxString>& aColumns) {
  TnxSqlTableConstraint& c = *FConstraintToAdd;
  TnxSqlTableProxy& table = *aRun.Table;
  const std::vector<TnxIndexFieldDef> keys = atKeyDefinitions(table, aColumns);
  const nxString index = c.FPrimaryKey ? nxString(kSqlPrimaryKeyIndex) : table.UniqueKeyName(kSqlUniqueKeyIndex);
  // An existing unique key over the same fields stops the statement before any index is added.
  table.CheckThatUniqueKeyDoesNotExist(keys);
  const nxString name = c.FName.Get().empty() ? index : c.FName.Get();
  table.AddIndex(index, nxString(), idNull, c.FPrimaryKey, keys, name);
  // AddIndex leaves the proxy closed, so it is released; a unique key is finished here.
  aRun.Table.reset();
  if (!c.FPrimaryKey) return;
  aRun.Reopen();
  // If making the key columns required fails, the table is reopened, the new index is deleted and
  // the original error is rethrown, so the table ends without the half-made key.
  try {
    aRun.Table->EnsureRequired(aColumns);
  } catch (...) {
    aRun.Reopen();
    aRun.Table->DeleteIndex(index);
    throw;
  }
}

void TnxSqlALTERTABLE::AddForeignKeyConstraint(AlterRun& aRun, const std::vector<nxString>& aColumns) {
  TnxSqlTableConstraint& c = *FConstraintToAdd;
  TnxSqlTableProxy& table = *aRun.Table;
  TnxSqlForeignKeyConstraint fk;
  fk.TableName = c.FForeignKeyTable.Get();
  fk.Name = c.FName.Get();
  fk.UpdateAction = c.FUpdateAction;
  fk.DeleteAction = c.FDeleteAction;
  for (const nxString& name : aColumns) {
    TnxSqlFieldProxy* field = table.FieldByName(name);
    if (!field)
      throw EnxInternalSQLException(u"Column %s referenced in table constraint not found in table %s",
                                    {platform::FormatArg(name), platform::FormatArg(aRun.TableName)});
    // Local columns carry their own field types, unlike AddColumn, which uses the declared type.
    fk.AddColumn(field->Index(), field->GetType());
  }
  std::vector<nxString> referenced;
  for (std::int32_t i = 0; i < c.ForeignColCount(); ++i) referenced.push_back(atTrim(c.GetForeignCol(i)->ColumnNameStr()));
  for (const nxString& r : referenced) fk.AddForeignColumnName(r);
  std::vector<nxString> keyColumns = referenced;
  // With no referenced columns named, the local column count is passed, e.g. 2 for a two-column
  // key; otherwise 0 is passed.
  fk.IndexName = aRun.Target.IndexNameFromColumnList(fk.TableName, aRun.TableName, keyColumns,
                                                     referenced.empty() ? std::int32_t(aColumns.size()) : 0, &table,
                                                     fk, aColumns, FTableName.Location());
  table.AddForeignKeyConstraint(fk, &table);
}

// DROP CONSTRAINT: a CHECK by its name; a key unless something refers to
// it; a foreign key on both of its tables.
void TnxSqlALTERTABLE::DropConstraint(AlterRun& aRun) {
  const nxString name = FConstraintToDrop.Get();
  if (name.empty()) throw EnxInternalSQLException(u"Name of constraint to drop cannot be blank");
  // CHECK constraints are tried first by name, and a match ends the statement.
  if (aRun.Table->DropCheckConstraintByName(name)) return;
  // The name is used directly when an index has it; otherwise it is looked up as a constraint
  // property. An empty result ends the statement without error.
  const nxString index =
      aRun.Table->IndexExists(name) ? name : aRun.Table->IndexNameByProperty(name, FCheckExists);
  if (index.empty()) return;
  const nxString& tableName = aRun.TableName;
  nxString referring;
  // The kind is read from the index name: the primary or unique key markers mean a key, the
  // foreign key detail marker means a foreign key, and anything else is a plain index.
  if (index.find(kSqlUniqueKeyIndex) != nxString::npos || index.find(kSqlPrimaryKeyIndex) != nxString::npos) {
    if (aRun.Table->IndexHasReferences(index, referring)) atIndexReferenced(tableName, index, referring);
    // With IF EXISTS, the delete is skipped when the index is already gone.
    if (!FCheckExists || aRun.Table->IndexExists(index)) aRun.Table->DeleteIndex(index);
  } else if (index.find(kSqlForeignKeyDetailIndex) != nxString::npos) {
    // The master table's name comes from the detail index name; it is opened separately only when
    // it differs from this table.
    nxString master = nxsqlDataDefDetailIndexTable(index);
    TnxOwned<TnxSqlTableProxy> masterTable;
    if (!platform::sameTextAscii(master, aRun.Table->Name())) {
      masterTable = nxsqlDataDefOpen(aRun.Target, master, somWriteExclusive);
      if (!masterTable) master = tableName;  // goes on as for a reference to itself
    }
    // Order matters: remove the constraint on this table, reopen it, delete the detail index, then
    // remove the constraint on the master. Each removal leaves its proxy closed.
    aRun.Table->RemoveConstraint(master, nxString(), index);
    aRun.Reopen();
    if (!FCheckExists || aRun.Table->IndexExists(index)) aRun.Table->DeleteIndex(index);
    if (masterTable) {
      masterTable->RemoveConstraint(tableName, index, nxString());
      // The master is reopened to confirm it still opens after the change; if it cannot be opened,
      // ErrorUnableToOpenTable is called.
      masterTable = nxsqlDataDefOpen(aRun.Target, master, somWriteExclusive);
      if (!masterTable) ErrorUnableToOpenTable(master, nxString());
    } else {
      aRun.Table->RemoveConstraint(tableName, index, nxString());
    }
  } else if (aRun.Table->IndexExists(index)) {
    // A plain index is deleted only when nothing refers to it; a reference raises with the
    // referring table's name.
    if (aRun.Table->IndexHasReferences(index, referring)) atIndexReferenced(tableName, index, referring);
    aRun.Table->DeleteIndex(index);
  } else if (!FCheckExists) {
    throw EnxInternalSQLException(u"Invalid DROP CONSTRAINT statement");
  }
}

// RENAME: refused while a routine or a table refers to the table.
void TnxSqlALTERTABLE::RenameTable(AlterRun& aRun) {
  // The proxy is released before the rename, so this statement holds no open table while the
  // server database renames it.
  aRun.Table.reset();
  const nxString& tableName = aRun.TableName;
  if (AccessQualifier == aqRestrict) {
    TnxSqlDependencyKind kind{};
    nxString name;
    if (nxsqlDataDefRoutineRefersTo(aRun.Target, tableName, nxString(), kind, name))
      throw EnxInternalSQLException(nxString(u"The table \"%s\" cannot be renamed. It is referred to from the ") +
                                        nxsqlDataDefKindText(kind) + u" \"%s\"",
                                    {platform::FormatArg(tableName), platform::FormatArg(name)});
    if (aRun.Target.AnyTableRefersTo(tableName, name))
      throw EnxInternalSQLException(u"The table \"%s\" cannot be renamed. It is referred to from the table \"%s\"",
                                    {platform::FormatArg(tableName), platform::FormatArg(name)});
  }
  TnxSqlAbstractDatabase* database = aRun.Target.ServerDatabase();
  if (!database) throw EnxInternalSQLException(u"Statement is not bound to a database");
  // An engine refusal goes through nxsqlCheckResult, which the boundary in Execute answers as the
  // statement's code.
  nxsqlCheckResult(database->TableRename(tableName, FNewName.Get(), nxString()));
}

// SET NEXT or CURRENT AUTOINC: nothing for a NULL value.
void TnxSqlALTERTABLE::SetAutoInc(AlterRun& aRun) {
  if (!FAutoIncValue) return;
  // The expression is typed as a 32-bit word before evaluation. A NULL or empty value leaves the
  // counter unchanged, so SET NEXT AUTOINC TO NULL does nothing.
  FAutoIncValue->MatchType(aRun.Context, nxtWord32);
  platform::Variant value;
  FAutoIncValue->GetValue(aRun.Context, value);
  if (value.isNull() || value.isEmpty()) return;
  const std::int64_t v = value.toInt64();
  // The value is read as 64 bits; the alteration picks the counter, next or current, and a
  // non-zero engine result raises.
  atRaise(FAlteration == saSetNextAutoInc ? aRun.Table->SetNextAutoInc(v) : aRun.Table->SetCurrentAutoInc(v));
}
