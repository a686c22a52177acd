// Column definitions, table constraints and index key columns: fields,
// resolving reads, copies, comparison, SQL text and node streams.
//
// Streams:
//   TnxSqlTableElement (1): node column; optional CHECK; optional compare
//     flags; Int type, size, decimals, default type; [node literal when the
//     default is a literal]; WString description; Bool NOT NULL; Int locale;
//     LString collation; Int code page; LString character set; Bool PRIMARY
//     KEY, UNIQUE, REFERENCES; LString referenced table; optional referenced
//     column; Int update and delete action; LString primary-key, unique,
//     check and foreign-key names; [Int autoinc start and step for AutoInc].
//   TnxSqlTableConstraint (2): optional CHECK; LString name; Int count and
//     the columns; Bool PRIMARY KEY, UNIQUE; LString referenced table; then
//     (version 2 only) Int count and the referenced columns, Int delete and
//     update action.
//   TnxSqlIndexElement (1): node column; Bool descending, ignore case;
//     optional compare flags; Int locale; Int null behaviour.
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlDataDefInt.h"

// Implements three parse-tree node kinds used in data definition: a column definition carrying its
// type, default, collation, character set and inline key and reference clauses; a table-level
// constraint over an ordered column list; and one key column of an index. Each kind follows the
// same node protocol: Assign deep-copies child nodes under the new parent and Clone goes through
// it, Equals compares field by field, SaveToStream and LoadFromStream must keep an identical field
// order, and ToString renders SQL text. Column definitions and index columns resolve a collation
// name to a locale number, and column definitions also resolve a character set to a code page.
// Each resolution happens lazily and is cached in the numeric field, so a column definition
// streams the resolved numbers.
NX_SQL_NODE_CLASS_IMPL(TnxSqlTableElement, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlTableConstraint, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlIndexElement, TnxSqlNode)

namespace {

// Formats an integer as decimal text for SQL output, e.g. 5 gives "5" and -1 gives "-1".
nxString ddIntText(std::int64_t aValue) { return platform::fromUtf8(std::to_string(aValue)); }

// Maps a reference action to its SQL keywords; a value outside the four listed cases falls through
// to an empty string.
const char16_t* ddActionText(TnxSqlReferenceAction aAction) {
  switch (aAction) {
    case raCascade:
      return u"CASCADE";
    case raRestrict:
      return u"RESTRICT";
    case raSetNull:
      return u"SET NULL";
    case raSetDefault:
      return u"SET DEFAULT";
  }
  return u"";
}

// Accepts only values from raCascade to raSetDefault inclusive, so a corrupt stream fails with an
// internal SQL exception before the value is cast to the enum.
TnxSqlReferenceAction ddReadAction(TnxSqlPSMReader& aStream) {
  const std::int32_t v = aStream.ReadInt();
  if (v < raCascade || v > raSetDefault) throw EnxInternalSQLException(u"Invalid node stream: reference action");
  return TnxSqlReferenceAction(v);
}

}  // namespace

// ---------------------------------------------------------------- TnxSqlTableElement

TnxSqlTableElement::TnxSqlTableElement(TnxSqlNode* AParent) : TnxSqlNode(AParent) {}
TnxSqlTableElement::~TnxSqlTableElement() = default;

// Each setter takes the passed node as the new child and releases the one held before; passing
// null clears that part.
void TnxSqlTableElement::SetCol(TnxSqlColumn* aCol) { FCol.reset(aCol); }
void TnxSqlTableElement::SetCheck(TnxSqlCondExp* aCheck) { FCheck.reset(aCheck); }
void TnxSqlTableElement::SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }
void TnxSqlTableElement::SetDefaultValue(TnxSqlLiteral* aLiteral) { FDefaultValue.reset(aLiteral); }
void TnxSqlTableElement::SetForeignKeyColumn(TnxSqlColumn* aCol) { FForeignKeyColumn.reset(aCol); }
// Yields an empty string when no column node is set.
nxString TnxSqlTableElement::ColumnNameStr() const { return FCol ? FCol->ColumnNameStr() : nxString(); }

// A nonzero FLocale is treated as already resolved and returned as is. Otherwise the collation
// name is looked up and the result is cached in FLocale, so later calls, Equals and SaveToStream
// reuse it. An empty name gives 0 and caches nothing, and a lookup result of -1 throws with the
// name in the message.
std::int32_t TnxSqlTableElement::GetLocale() {
  if (FLocale != 0) return FLocale;
  const nxString name = FCollationName.Get();
  if (name.empty()) return 0;
  const std::int32_t locale = nxLocaleFromName(name);
  if (locale == -1) throw EnxInternalSQLException(u"Invalid collation name:%s", {platform::FormatArg(name)});
  FLocale = locale;
  return FLocale;
}

// Same lazy scheme as GetLocale: a nonzero FCodepage is returned as is, an empty character set
// gives 0, an unknown name (-1) throws, and a found code page is cached in FCodepage.
std::int32_t TnxSqlTableElement::GetCodepage() {
  if (FCodepage != 0) return FCodepage;
  const nxString name = FCharacterSet.Get();
  if (name.empty()) return 0;
  const std::int32_t codepage = nxCodePageFromName(name);
  if (codepage == -1) throw EnxInternalSQLException(u"Invalid character set:%s", {platform::FormatArg(name)});
  FCodepage = codepage;
  return FCodepage;
}

// With no literal default the result is an empty Variant; otherwise the literal evaluates itself
// against Context into the value.
platform::Variant TnxSqlTableElement::GetActualDefaultValue(TnxSqlContext* Context) {
  platform::Variant value;
  if (FDefaultValue) FDefaultValue->GetValue(Context, value);
  return value;
}

// Children are deep-copied with this element as their new parent. The locale and code page come
// from the source's resolving reads, not its raw fields, so the copy receives resolved numbers,
// the source caches them as a side effect, and an unresolvable name on the source throws during
// the copy.
void TnxSqlTableElement::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlTableElement>(&Source);
  if (!s) ErrorNotCompatible(Source);
  auto* src = const_cast<TnxSqlTableElement*>(s);  // the resolving reads fill the source's cache
  FCheck.reset(nxsqlDataDefCloneOpt(s->FCheck.get(), this));
  FCol.reset(nxsqlDataDefCloneOpt(s->FCol.get(), this));
  FCompareFlags.reset(nxsqlDataDefCloneOpt(s->FCompareFlags.get(), this));
  FDefaultValue.reset(nxsqlDataDefCloneOpt(s->FDefaultValue.get(), this));
  FForeignKeyColumn.reset(nxsqlDataDefCloneOpt(s->FForeignKeyColumn.get(), this));
  FLocale = src->GetLocale();
  FCodepage = src->GetCodepage();
  FCharacterSet = s->FCharacterSet;
  FDataType = s->FDataType;
  FSize = s->FSize;
  FRequired = s->FRequired;
  FForeignKey = s->FForeignKey;
  FPrimaryKey = s->FPrimaryKey;
  FUniqueKey = s->FUniqueKey;
  FDecimalPlaces = s->FDecimalPlaces;
  FDefaultType = s->FDefaultType;
  FDescription = s->FDescription;
  FForeignKeyTable = s->FForeignKeyTable;
  FCollationName = s->FCollationName;
  FUpdateAction = s->FUpdateAction;
  FDeleteAction = s->FDeleteAction;
  FConstraintNamePrimary = s->FConstraintNamePrimary;
  FConstraintNameUnique = s->FConstraintNameUnique;
  FConstraintNameCheck = s->FConstraintNameCheck;
  FForeignConstraintName = s->FForeignConstraintName;
  FIncStart = s->FIncStart;
  FIncStep = s->FIncStep;
}

TnxSqlNode* TnxSqlTableElement::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// Children are compared with NodesIdentical and names by their text. Locale and code page are
// compared after resolving on both sides, so an element holding a cached number and one holding
// only the matching name agree on that field.
bool TnxSqlTableElement::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlTableElement>(ANode);
  if (!o) return false;
  auto* self = const_cast<TnxSqlTableElement*>(this);
  auto* other = const_cast<TnxSqlTableElement*>(o);
  return NodesIdentical(FCheck.get(), o->FCheck.get()) && NodesIdentical(FCompareFlags.get(), o->FCompareFlags.get()) &&
         NodesIdentical(FCol.get(), o->FCol.get()) && NodesIdentical(FDefaultValue.get(), o->FDefaultValue.get()) &&
         NodesIdentical(FForeignKeyColumn.get(), o->FForeignKeyColumn.get()) && FDataType == o->FDataType &&
         FSize == o->FSize && FRequired == o->FRequired && FPrimaryKey == o->FPrimaryKey &&
         FUniqueKey == o->FUniqueKey && FDescription.Get() == o->FDescription.Get() &&
         FForeignKey == o->FForeignKey && FForeignKeyTable.Get() == o->FForeignKeyTable.Get() &&
         FConstraintNamePrimary.Get() == o->FConstraintNamePrimary.Get() &&
         FConstraintNameUnique.Get() == o->FConstraintNameUnique.Get() &&
         FConstraintNameCheck.Get() == o->FConstraintNameCheck.Get() &&
         FForeignConstraintName.Get() == o->FForeignConstraintName.Get() && self->GetLocale() == other->GetLocale() &&
         FCollationName.Get() == o->FCollationName.Get() && self->GetCodepage() == other->GetCodepage() &&
         FCharacterSet.Get() == o->FCharacterSet.Get() && FUpdateAction == o->FUpdateAction &&
         FDeleteAction == o->FDeleteAction &&
         // Only an AutoInc column streams its start and step: others read back as 0.
         (FDataType != nxtAutoInc || (FIncStart == o->FIncStart && FIncStep == o->FIncStep));
}

// Locale and code page are written in resolved form, so a loaded element already carries the
// numbers without a lookup.
void TnxSqlTableElement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  auto* self = const_cast<TnxSqlTableElement*>(this);
  Stream.WriteNode(FCol.get());
  Stream.WriteNodeOpt(FCheck.get());
  Stream.WriteNodeOpt(FCompareFlags.get());
  Stream.WriteInt(FDataType);
  Stream.WriteInt(FSize);
  Stream.WriteInt(FDecimalPlaces);
  Stream.WriteInt(FDefaultType);
  // The literal node is present only for dtLiteral; LoadFromStream applies the same test to the
  // default type it has just read.
  if (FDefaultType == dtLiteral) Stream.WriteNode(FDefaultValue.get());
  Stream.WriteWString(FDescription.Get());
  Stream.WriteBool(FRequired);
  Stream.WriteInt(self->GetLocale());
  Stream.WriteLString(FCollationName.Get());
  Stream.WriteInt(self->GetCodepage());
  Stream.WriteLString(FCharacterSet.Get());
  Stream.WriteBool(FPrimaryKey);
  Stream.WriteBool(FUniqueKey);
  Stream.WriteBool(FForeignKey);
  Stream.WriteLString(FForeignKeyTable.Get());
  Stream.WriteNodeOpt(FForeignKeyColumn.get());
  Stream.WriteInt(FUpdateAction);
  Stream.WriteInt(FDeleteAction);
  Stream.WriteLString(FConstraintNamePrimary.Get());
  Stream.WriteLString(FConstraintNameUnique.Get());
  Stream.WriteLString(FConstraintNameCheck.Get());
  Stream.WriteLString(FForeignConstraintName.Get());
  // The increment pair exists only for AutoInc; LoadFromStream decides from the field type it read
  // earlier, so both sides must test the same condition.
  if (FDataType == nxtAutoInc) {
    Stream.WriteInt(FIncStart);
    Stream.WriteInt(FIncStep);
  }
}

// Reads strictly in the order SaveToStream writes. Each enum field is range-checked and a bad
// value throws. The field type must come before the trailing increment pair because it decides
// whether that pair is present.
void TnxSqlTableElement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCol.reset(nxsqlDataDefReadNode<TnxSqlColumn>(Stream, this));
  FCheck.reset(nxsqlDataDefReadNodeOpt<TnxSqlCondExp>(Stream, this));
  FCompareFlags.reset(nxsqlDataDefReadNodeOpt<TnxSqlCompareFlags>(Stream, this));
  const std::int32_t type = Stream.ReadInt();
  // Valid field types run from 0 to nxFieldTypeCount - 1.
  if (type < 0 || type >= nxFieldTypeCount) throw EnxInternalSQLException(u"Invalid node stream: field type");
  FDataType = TnxFieldType(type);
  FSize = Stream.ReadInt();
  FDecimalPlaces = Stream.ReadInt();
  const std::int32_t defaultType = Stream.ReadInt();
  // Default types must lie between dtNull and dtNextLSN inclusive.
  if (defaultType < dtNull || defaultType > dtNextLSN) throw EnxInternalSQLException(u"Invalid node stream: default");
  FDefaultType = TnxSqlDefaultType(defaultType);
  // For any default type other than dtLiteral the default value node is cleared.
  FDefaultValue.reset(FDefaultType == dtLiteral ? nxsqlDataDefReadNode<TnxSqlLiteral>(Stream, this) : nullptr);
  FDescription.Set(Stream.ReadWString());
  FRequired = Stream.ReadBool();
  FLocale = Stream.ReadInt();
  FCollationName.Set(Stream.ReadLString());
  FCodepage = Stream.ReadInt();
  FCharacterSet.Set(Stream.ReadLString());
  FPrimaryKey = Stream.ReadBool();
  FUniqueKey = Stream.ReadBool();
  FForeignKey = Stream.ReadBool();
  FForeignKeyTable.Set(Stream.ReadLString());
  FForeignKeyColumn.reset(nxsqlDataDefReadNodeOpt<TnxSqlColumn>(Stream, this));
  FUpdateAction = ddReadAction(Stream);
  FDeleteAction = ddReadAction(Stream);
  FConstraintNamePrimary.Set(Stream.ReadLString());
  FConstraintNameUnique.Set(Stream.ReadLString());
  FConstraintNameCheck.Set(Stream.ReadLString());
  FForeignConstraintName.Set(Stream.ReadLString());
  if (FDataType == nxtAutoInc) {
    FIncStart = Stream.ReadInt();
    FIncStep = Stream.ReadInt();
  } else {
    // Non-AutoInc columns are reset to 0 so a reused element keeps no earlier increment values.
    FIncStart = 0;
    FIncStep = 0;
  }
}

// Builds the column clause in a fixed order: the column text, then the type text from type,
// decimals and size. For AutoInc it also adds the start and step, e.g. start 1 and step 10 give
// "(1, 10)".
nxString TnxSqlTableElement::ToString() const {
  nxString s = FCol ? FCol->ToString() : nxString();
  s += nxSqlFieldTypeText(FDataType, FDecimalPlaces, FSize);
  if (FDataType == nxtAutoInc) s += u"(" + ddIntText(FIncStart) + u", " + ddIntText(FIncStep) + u")";
  if (FCompareFlags) s += FCompareFlags->ToString();
  // When the default type is dtLiteral but no literal node is present, "NULL " is written in its
  // place.
  if (FDefaultType == dtLiteral) s += u" DEFAULT " + (FDefaultValue ? FDefaultValue->ToString() : nxString(u"NULL "));
  if (FRequired) s += u" NOT NULL";
  if (FPrimaryKey) s += u" PRIMARY KEY";
  if (FUniqueKey) s += u" UNIQUE";
  if (FCheck) s += u"CHECK(" + FCheck->ToString() + u") ";
  if (FForeignKey) {
    s += u" FOREIGN KEY REFERENCES " + FForeignKeyTable.Get();
    if (FForeignKeyColumn) s += u" (" + FForeignKeyColumn->ToString() + u")";
    s += nxString(u" ON UPDATE ") + ddActionText(FUpdateAction);
    s += nxString(u" ON DELETE ") + ddActionText(FDeleteAction);
  }
  // A collation name takes precedence over a locale number and a character set over a code page; a
  // number is printed only when its name is empty.
  if (!FCollationName.Get().empty())
    s += u" COLLATION '" + FCollationName.Get() + u"'";
  else if (FLocale != 0)
    s += u" LOCALE " + ddIntText(FLocale);
  if (!FCharacterSet.Get().empty())
    s += u" CHARACTER SET '" + FCharacterSet.Get() + u"'";
  else if (FCodepage != 0)
    s += u" CODEPAGE " + ddIntText(FCodepage);
  return s;
}

// Visits this node first, then the column, the default literal, the check and the compare flags,
// each only when present.
void TnxSqlTableElement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCol) FCol->Traverse(Callback, UserData, IncludeNested);
  if (FDefaultValue) FDefaultValue->Traverse(Callback, UserData, IncludeNested);
  if (FCheck) FCheck->Traverse(Callback, UserData, IncludeNested);
  if (FCompareFlags) FCompareFlags->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- TnxSqlTableConstraint

TnxSqlTableConstraint::TnxSqlTableConstraint(TnxSqlNode* AParent) : TnxSqlNode(AParent) {}
TnxSqlTableConstraint::~TnxSqlTableConstraint() = default;

// The list takes ownership of ACol, and the same pointer is returned so the caller can keep
// configuring the column.
TnxSqlColumn* TnxSqlTableConstraint::AddColumn(TnxSqlColumn* ACol) {
  ColumnList.emplace_back(ACol);
  return ACol;
}

TnxSqlColumn* TnxSqlTableConstraint::AddForeignColumn(TnxSqlColumn* ACol) {
  ForeignColumnList.emplace_back(ACol);
  return ACol;
}

void TnxSqlTableConstraint::SetCheck(TnxSqlCondExp* aCheck) { FCheck.reset(aCheck); }

// Drops the check, the referenced table and both column lists. The flags, actions and name stay as
// they were until Assign or LoadFromStream sets them.
void TnxSqlTableConstraint::Clear() {
  FCheck.reset();
  FForeignKeyTable = TnxSqlNameRef{};
  ColumnList.clear();
  ForeignColumnList.clear();
}

// Clear runs first, so the copied columns replace the current lists instead of being appended to
// them. Column order is preserved.
void TnxSqlTableConstraint::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlTableConstraint>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FCheck.reset(nxsqlDataDefCloneOpt(s->FCheck.get(), this));
  for (const auto& c : s->ColumnList) AddColumn(nxsqlDataDefClone(*c, this));
  for (const auto& c : s->ForeignColumnList) AddForeignColumn(nxsqlDataDefClone(*c, this));
  FPrimaryKey = s->FPrimaryKey;
  FUnique = s->FUnique;
  FForeignKeyTable = s->FForeignKeyTable;
  FUpdateAction = s->FUpdateAction;
  FDeleteAction = s->FDeleteAction;
  // A copy is unnamed: the name belongs to the constraint it was made from.
  FName = TnxSqlNameRef{};
}

TnxSqlNode* TnxSqlTableConstraint::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// Both column lists are compared pairwise by position, so the same columns in a different order
// are unequal. The name is not compared, which matches Assign leaving copies unnamed.
bool TnxSqlTableConstraint::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlTableConstraint>(ANode);
  if (!o || !NodesIdentical(FCheck.get(), o->FCheck.get())) return false;
  if (ColumnList.size() != o->ColumnList.size() || ForeignColumnList.size() != o->ForeignColumnList.size())
    return false;
  for (std::size_t i = 0; i < ColumnList.size(); ++i)
    if (!ColumnList[i]->Equals(o->ColumnList[i].get())) return false;
  for (std::size_t i = 0; i < ForeignColumnList.size(); ++i)
    if (!ForeignColumnList[i]->Equals(o->ForeignColumnList[i].get())) return false;
  return FPrimaryKey == o->FPrimaryKey && FUnique == o->FUnique &&
         FForeignKeyTable.Get() == o->FForeignKeyTable.Get() && FDeleteAction == o->FDeleteAction &&
         FUpdateAction == o->FUpdateAction;
}

// Each column list is preceded by its size as a 32-bit Int. The delete action is written before
// the update action, the reverse of the column definition's order.
void TnxSqlTableConstraint::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNodeOpt(FCheck.get());
  Stream.WriteLString(FName.Get());
  Stream.WriteInt(std::int32_t(ColumnList.size()));
  for (const auto& c : ColumnList) Stream.WriteNode(c.get());
  Stream.WriteBool(FPrimaryKey);
  Stream.WriteBool(FUnique);
  Stream.WriteLString(FForeignKeyTable.Get());
  Stream.WriteInt(std::int32_t(ForeignColumnList.size()));
  for (const auto& c : ForeignColumnList) Stream.WriteNode(c.get());
  Stream.WriteInt(FDeleteAction);
  Stream.WriteInt(FUpdateAction);
}

// Clear runs first so both lists start empty before columns are appended. The reader's version
// selects the layout.
void TnxSqlTableConstraint::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t version = Stream.Version();
  FCheck.reset(nxsqlDataDefReadNodeOpt<TnxSqlCondExp>(Stream, this));
  FName.Set(Stream.ReadLString());
  // Reads a count and then that many column nodes; a count of zero or less reads none.
  for (std::int32_t n = Stream.ReadCount(2); n > 0; --n) AddColumn(nxsqlDataDefReadNode<TnxSqlColumn>(Stream, this));
  FPrimaryKey = Stream.ReadBool();
  FUnique = Stream.ReadBool();
  FForeignKeyTable.Set(Stream.ReadLString());
  // Version 1 streams end after the referenced table: the referenced column list stays empty and
  // both actions become raCascade.
  if (version < 2) {
    // The first layout had neither referenced columns nor actions.
    FDeleteAction = raCascade;
    FUpdateAction = raCascade;
    return;
  }
  for (std::int32_t n = Stream.ReadCount(2); n > 0; --n)
    AddForeignColumn(nxsqlDataDefReadNode<TnxSqlColumn>(Stream, this));
  // Delete comes before update here, matching SaveToStream.
  FDeleteAction = ddReadAction(Stream);
  FUpdateAction = ddReadAction(Stream);
}

// A check constraint renders as its CHECK clause alone. Otherwise the keyword is chosen in the
// order PRIMARY KEY, UNIQUE, then FOREIGN KEY. For example, a unique constraint whose columns
// render as a and b gives "UNIQUE (a, b) ", and " REFERENCES " plus the table name is added when
// IsForeignKey() holds.
nxString TnxSqlTableConstraint::ToString() const {
  if (FCheck) return u"CHECK(" + FCheck->ToString() + u")";
  nxString s = FPrimaryKey ? u"PRIMARY KEY (" : FUnique ? u"UNIQUE (" : u"FOREIGN KEY (";
  for (std::size_t i = 0; i < ColumnList.size(); ++i) {
    if (i) s += u", ";
    s += ColumnList[i]->ToString();
  }
  s += u") ";
  if (IsForeignKey()) s += u" REFERENCES " + FForeignKeyTable.Get();
  return s;
}

// Visits this node and its check only; the columns in both lists are not passed to the callback.
void TnxSqlTableConstraint::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                     bool IncludeNested) {
  Callback(this, UserData);
  if (FCheck) FCheck->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- TnxSqlIndexElement

TnxSqlIndexElement::TnxSqlIndexElement(TnxSqlNode* AParent) : TnxSqlNode(AParent) {}
TnxSqlIndexElement::~TnxSqlIndexElement() = default;

void TnxSqlIndexElement::SetCol(TnxSqlColumn* aCol) { FCol.reset(aCol); }
void TnxSqlIndexElement::SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }

// Uses the same lazy scheme as the column definition but caches in FLocaleInt: nonzero is returned
// as is, an empty collation gives 0, and an unknown name throws. The other methods of this class
// read FLocaleInt directly, so a name that has not been resolved is neither streamed nor compared.
std::int32_t TnxSqlIndexElement::GetLocale() {
  if (FLocaleInt != 0) return FLocaleInt;
  const nxString name = FCollationName.Get();
  if (name.empty()) return 0;
  const std::int32_t locale = nxLocaleFromName(name);
  if (locale == -1) throw EnxInternalSQLException(u"Unknown collation:%s", {platform::FormatArg(name)});
  FLocaleInt = locale;
  return FLocaleInt;
}

// Copies the cached locale number and the collation name as they stand, without resolving.
void TnxSqlIndexElement::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlIndexElement>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FCol.reset(nxsqlDataDefCloneOpt(s->FCol.get(), this));
  FDescending = s->FDescending;
  FIgnoreCase = s->FIgnoreCase;
  FCompareFlags.reset(nxsqlDataDefCloneOpt(s->FCompareFlags.get(), this));
  FLocaleInt = s->FLocaleInt;
  FNullBehaviour = s->FNullBehaviour;
  FCollationName = s->FCollationName;
}

TnxSqlNode* TnxSqlIndexElement::Clone(TnxSqlNode* AParent) const { return nxsqlDataDefClone(*this, AParent); }

// Compares the column, direction, case flag, compare flags and the raw locale number. Null
// behaviour and collation name take no part in the comparison.
bool TnxSqlIndexElement::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlIndexElement>(ANode);
  return o && NodesIdentical(FCol.get(), o->FCol.get()) && FDescending == o->FDescending &&
         FIgnoreCase == o->FIgnoreCase && NodesIdentical(FCompareFlags.get(), o->FCompareFlags.get()) &&
         FLocaleInt == o->FLocaleInt;
}

// The collation name is not written; only FLocaleInt represents the collation in the stream.
void TnxSqlIndexElement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FCol.get());
  Stream.WriteBool(FDescending);
  Stream.WriteBool(FIgnoreCase);
  Stream.WriteNodeOpt(FCompareFlags.get());
  Stream.WriteInt(FLocaleInt);
  Stream.WriteInt(FNullBehaviour);
}

// The collation name is not read, so it keeps whatever value the element held before.
void TnxSqlIndexElement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCol.reset(nxsqlDataDefReadNode<TnxSqlColumn>(Stream, this));
  FDescending = Stream.ReadBool();
  FIgnoreCase = Stream.ReadBool();
  FCompareFlags.reset(nxsqlDataDefReadNodeOpt<TnxSqlCompareFlags>(Stream, this));
  FLocaleInt = Stream.ReadInt();
  const std::int32_t nulls = Stream.ReadInt();
  // Null behaviour must lie between nbTop and nbFilterNonNull inclusive.
  if (nulls < nbTop || nulls > nbFilterNonNull) throw EnxInternalSQLException(u"Invalid node stream: null behaviour");
  FNullBehaviour = TnxNullBehaviour(nulls);
}

// Ascending order adds no keyword, and a nonzero locale is printed as a number. Exactly one null
// phrase is appended for each listed behaviour. For example, a descending column with locale 7 and
// nbBottom gives the column text followed by " DESC LOCALE:7 NULLS AT BOTTOM".
nxString TnxSqlIndexElement::ToString() const {
  nxString s = FCol ? FCol->ToString() : nxString();
  if (FDescending) s += u" DESC";
  if (FLocaleInt != 0) s += u" LOCALE:" + ddIntText(FLocaleInt);
  if (FCompareFlags) s += FCompareFlags->ToString();
  switch (FNullBehaviour) {
    case nbTop:
      s += u" NULLS AT TOP";
      break;
    case nbBottom:
      s += u" NULLS AT BOTTOM";
      break;
    case nbAsAscend:
      s += u" NULLS AS ASCEND";
      break;
    case nbFilterNull:
      s += u" NO NULLS";
      break;
    case nbFilterNonNull:
      s += u" NULLS ONLY";
      break;
  }
  return s;
}
