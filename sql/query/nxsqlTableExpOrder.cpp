// GROUP BY and ORDER BY items, the aggregate list and the order-by scope.
#include <algorithm>

#include "nxllUtils.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOrder.h"

using namespace nxsqlte;

namespace {

// The locale id of a COLLATE name, kept in aLocaleInt once known.
std::uint32_t ordLocale(std::int32_t& aLocaleInt, const nxString& aCollationName) {
  // The id is resolved only while aLocaleInt is 0 and a collation name is present, and the result
  // is cached in aLocaleInt. A nonzero id, whether set or read from a stream, wins over the name.
  // With no name and 0 stored, the answer is 0. An id of -1 from the lookup means the name is
  // unknown.
  if (aLocaleInt == 0 && !aCollationName.empty()) {
    aLocaleInt = nxLocaleFromName(aCollationName);
    if (aLocaleInt == -1) throw EnxInternalSQLException(u"Unknown collation:%s", {aCollationName});
  }
  return std::uint32_t(aLocaleInt);
}

// Both forms start with a blank, for example " T.A", or " A" with no table;
// TnxSqlOrderItem::ToString trims it away.
nxString ordColumnText(const TnxSqlBaseColumn& aColumn) {
  const nxString t = aColumn.TableNameStr();
  return t.empty() ? cat({u" ", aColumn.FieldNameStr()}) : cat({u" ", t, u".", aColumn.FieldNameStr()});
}

// Table and field must both match by sameText, so an unqualified column never equals a qualified
// one.
bool ordSameColumn(const TnxSqlBaseColumn& a, const TnxSqlBaseColumn& b) {
  return sameText(a.TableNameStr(), b.TableNameStr()) && sameText(a.FieldNameStr(), b.FieldNameStr());
}

// A column reference names aColumnName of aTableName (no table: any).
bool ordRefersTo(const TnxSqlBaseColumn& c, const nxString& aTableName, const nxString& aColumnName) {
  // The field is checked first; an unqualified reference then matches whatever table is asked
  // about.
  if (!sameText(c.FieldNameStr(), aColumnName)) return false;
  const nxString t = c.TableNameStr();
  return t.empty() || sameText(t, aTableName);
}

}  // namespace

// ---------------------------------------------------------------- group column

TnxSqlGroupColumn::~TnxSqlGroupColumn() = default;

// Unlike TnxSqlOrderColumn::QualifiedName, nothing is quoted and there is no leading blank; the
// context goes unused.
nxString TnxSqlGroupColumn::QualifiedName(TnxSqlContext*) const {
  const nxString t = TableNameStr();
  return t.empty() ? FieldNameStr() : cat({t, u".", FieldNameStr()});
}
// The first call may cache a resolved id in FLocaleInt, which SaveToStream then writes.
std::uint32_t TnxSqlGroupColumn::Locale() { return ordLocale(FLocaleInt, CollationNameStr()); }

// Takes the names only: the collation options stay as they were.
void TnxSqlGroupColumn::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlGroupColumn>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetTableNameStr(s->TableNameStr());
  SetFieldNameStr(s->FieldNameStr());
}
// Assign copies names only, so the clone starts with no compare flags, locale 0 and no collation
// name; Equals still counts it equal to the original.
TnxSqlNode* TnxSqlGroupColumn::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlGroupColumn>(AParent);
  n->Assign(*this);
  return n.release();
}
// Only table and field names are compared, so compare flags, locale and collation do not affect
// equality.
bool TnxSqlGroupColumn::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlGroupColumn>(ANode);
  return o && ordSameColumn(*this, *o);
}
// The read order must mirror SaveToStream: base column, optional compare flags, locale id,
// collation name.
void TnxSqlGroupColumn::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlBaseColumn::LoadFromStream(Stream);
  FCompareFlags.reset(readNode<TnxSqlCompareFlags>(Stream, this, true));
  FLocaleInt = Stream.ReadInt();
  SetCollationNameStr(Stream.ReadLString());
}
void TnxSqlGroupColumn::SaveToStream(TnxSqlPSMWriter& Stream) const {
  TnxSqlBaseColumn::SaveToStream(Stream);
  Stream.WriteNodeOpt(FCompareFlags.get());
  Stream.WriteInt(FLocaleInt);
  Stream.WriteLString(CollationNameStr());
}
nxString TnxSqlGroupColumn::ToString() const { return ordColumnText(*this); }

TnxSqlGroupColumn* TnxSqlGroupColumnList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlGroupColumn*>(TnxSqlNodeList::GetItem(Index));
}
// Only field names are compared, so "T.A" and "U.A" both count as containing "A".
bool TnxSqlGroupColumnList::Contains(TnxSqlContext*, const nxString& aColName) const {
  if (aColName == u"*") return true;
  for (std::int32_t i = 0; i < Count(); ++i)
    if (sameText(GetItem(i)->FieldNameStr(), aColName)) return true;
  return false;
}
// Any item that passes ordRefersTo is enough; an unqualified GROUP BY column matches every table
// name.
bool TnxSqlGroupColumnList::RefersTo(const nxString& aTableName, const nxString& aColumnName) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (ordRefersTo(*GetItem(i), aTableName, aColumnName)) return true;
  return false;
}
TnxSqlNode* TnxSqlGroupColumnList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlGroupColumnList>(AParent);
  n->Assign(*this);
  return n.release();
}

// ---------------------------------------------------------------- order column

nxString TnxSqlOrderColumn::QualifiedName() const {
  // Only the field is quoted: table "T" with field "ORDER DATE" gives T."ORDER DATE".
  nxString f = FieldNameStr();
  if (f.find(u' ') != nxString::npos || nxSqlIsReservedWord(f)) f = u"\"" + f + u"\"";
  const nxString t = TableNameStr();
  return t.empty() ? f : cat({t, u".", f});
}
// An unqualified column answers false. A qualified column answers true either way, but its field
// name goes into QualRefList only when the table is AliasName and the list is a TStringList. With
// alias "A", "A.X" adds X and "B.Y" adds nothing.
bool TnxSqlOrderColumn::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  const nxString t = TableNameStr();
  if (t.empty()) return false;
  if (sameText(t, AliasName))
    if (auto* list = platform::objectAs<platform::TStringList>(QualRefList)) list->add(FieldNameStr());
  return true;
}
void TnxSqlOrderColumn::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlOrderColumn>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetTableNameStr(s->TableNameStr());
  SetFieldNameStr(s->FieldNameStr());
}
TnxSqlNode* TnxSqlOrderColumn::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlOrderColumn>(AParent);
  n->Assign(*this);
  return n.release();
}
bool TnxSqlOrderColumn::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlOrderColumn>(ANode);
  return o && ordSameColumn(*this, *o);
}
nxString TnxSqlOrderColumn::ToString() const { return ordColumnText(*this); }

// ---------------------------------------------------------------- order item

TnxSqlOrderItem::~TnxSqlOrderItem() = default;

// The same lazy resolution as the group column uses, cached in FLocaleInt.
std::uint32_t TnxSqlOrderItem::Locale() { return ordLocale(FLocaleInt, CollationNameStr()); }

// A position item (one with no column) counts as qualified.
bool TnxSqlOrderItem::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return !FColumn || FColumn->AllColumnReferencesQualified(AliasName, QualRefList);
}
// The collation name is not taken.
void TnxSqlOrderItem::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlOrderItem>(&Source);
  if (!s) ErrorNotCompatible(Source);
  if (s->FColumn) FColumn.reset(cloneOf(s->FColumn.get(), this));
  FIndex = s->FIndex;
  FDescending = s->FDescending;
  FIgnoreCase = s->FIgnoreCase;
  FCompareFlags.reset(cloneOf(s->FCompareFlags.get(), this));
  FLocaleInt = s->FLocaleInt;
  FNullBehaviour = s->FNullBehaviour;
}
TnxSqlNode* TnxSqlOrderItem::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlOrderItem>(AParent);
  n->Assign(*this);
  return n.release();
}
// Every option except the collation name takes part; the column and the flags are compared through
// same().
bool TnxSqlOrderItem::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlOrderItem>(ANode);
  return o && o->FDescending == FDescending && o->FIndex == FIndex && same(FColumn.get(), o->FColumn.get()) &&
         o->FIgnoreCase == FIgnoreCase && same(FCompareFlags.get(), o->FCompareFlags.get()) &&
         o->FLocaleInt == FLocaleInt && o->FNullBehaviour == FNullBehaviour;
}
// A position item has no column: a single byte 0 stands where the column
// node would be (a node never starts with 0 in streams written here).
void TnxSqlOrderItem::LoadFromStream(TnxSqlPSMReader& Stream) {
  // The position is saved so the byte can be put back: a nonzero first byte belongs to the column
  // node, which must be read from its start.
  TStream& s = Stream.SourceStream();
  const std::int64_t at = s.Position();
  if (Stream.ReadByte() == 0) {
    FColumn.reset();
  } else {
    s.SetPosition(at);
    FColumn.reset(readNode<TnxSqlOrderColumn>(Stream, this, false));
  }
  FDescending = Stream.ReadBool();
  FIndex = Stream.ReadInt();
  FIgnoreCase = Stream.ReadBool();
  FCompareFlags.reset(readNode<TnxSqlCompareFlags>(Stream, this, true));
  FLocaleInt = Stream.ReadInt();
  const std::int32_t nb = Stream.ReadInt();
  // The value is range-checked before the cast, so a damaged stream cannot leave an out-of-range
  // enum.
  if (nb < nbTop || nb > nbFilterNonNull) Stream.Corrupt(u"order item with an unknown null behaviour");
  FNullBehaviour = TnxNullBehaviour(nb);
  SetCollationNameStr(Stream.ReadLString());
}
// The write order must match LoadFromStream exactly, including the single byte 0 for a position
// item.
void TnxSqlOrderItem::SaveToStream(TnxSqlPSMWriter& Stream) const {
  if (FColumn)
    Stream.WriteNode(FColumn.get());
  else
    Stream.WriteByte(0);
  Stream.WriteBool(FDescending);
  Stream.WriteInt(FIndex);
  Stream.WriteBool(FIgnoreCase);
  Stream.WriteNodeOpt(FCompareFlags.get());
  Stream.WriteInt(FLocaleInt);
  Stream.WriteInt(FNullBehaviour);
  Stream.WriteLString(CollationNameStr());
}
// A column item with table T, field A, DESC and nbBottom gives "T.A DESC NULLS LAST". Position 2
// with nothing else gives " 2", with its leading blank. nbTop is the default and adds no text.
nxString TnxSqlOrderItem::ToString() const {
  nxString s = FColumn ? trimmed(FColumn->ToString()) : cat({u" ", nxIntToStr(FIndex)});
  if (FDescending) s += u" DESC";
  if (FLocaleInt != 0) s += cat({u" LOCALE ", nxIntToStr(FLocaleInt)});
  if (FIgnoreCase) s += u" IGNORE CASE";
  if (FCompareFlags) s += FCompareFlags->ToString();
  switch (FNullBehaviour) {
    case nbBottom: s += u" NULLS LAST"; break;
    case nbAsAscend: s += u" NULLS AS ASCEND"; break;
    case nbFilterNull: s += u" NO NULLS"; break;
    case nbFilterNonNull: s += u" NULLS ONLY"; break;
    case nbTop: break;
  }
  return s;
}
// The item is visited before its column; a position item visits only itself.
void TnxSqlOrderItem::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FColumn) FColumn->Traverse(Callback, UserData, IncludeNested);
}

TnxSqlOrderItem* TnxSqlOrderList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlOrderItem*>(TnxSqlNodeList::GetItem(Index));
}
// Position items have no column and never match.
bool TnxSqlOrderList::RefersTo(const nxString& aTableName, const nxString& aColumnName) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (TnxSqlOrderColumn* c = GetItem(i)->Column())
      if (ordRefersTo(*c, aTableName, aColumnName)) return true;
  return false;
}
// The walk stops at the first unqualified item, though earlier items may already have added names
// to QualRefList.
bool TnxSqlOrderList::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (!GetItem(i)->AllColumnReferencesQualified(AliasName, QualRefList)) return false;
  return true;
}
TnxSqlNode* TnxSqlOrderList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlOrderList>(AParent);
  n->Assign(*this);
  return n.release();
}

// ---------------------------------------------------------------- aggregates

TnxSqlAggregateList::TnxSqlAggregateList(TnxSqlNode* AOwner) : TnxSqlNodeList(AOwner) { SetOwnsItems(false); }

TnxSqlAggregate* TnxSqlAggregateList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlAggregate*>(TnxSqlNodeList::GetItem(Index));
}
// Only COUNT(*) can be answered by walking the groups' keys: a COUNT with
// an argument must skip NULLs and may be DISTINCT, so it reads the rows.
bool TnxSqlAggregateList::NeedToReadRecords(TnxSqlContext*) const {
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TnxSqlAggregate* a = GetItem(i);
    if (a->AgFunction() != agCount || a->SimpleExpression()) return true;
  }
  return false;
}
TnxSqlNode* TnxSqlAggregateList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlAggregateList>(AParent);
  // The same aggregate pointers are added, not copies, which fits the list not owning its items.
  for (std::int32_t i = 0; i < Count(); ++i) n->Add(GetItem(i));
  return n.release();
}

// ---------------------------------------------------------------- order-by scope

void TnxSqlOrderByScope::AddColumn(const nxString& ColumnName) {
  // The vector stays sorted by upper-cased key so that FindColumn can search it in halves. A new
  // name's position is the number of distinct names before it. Adding "b", then "a", then "B"
  // gives A→1 and B→0; the second "B" is ignored.
  const nxString key = upperAscii(ColumnName);
  auto it = std::lower_bound(FUnqualColumnList.begin(), FUnqualColumnList.end(), key,
                             [](const Entry& e, const nxString& k) { return e.Key < k; });
  if (it != FUnqualColumnList.end() && it->Key == key) return;
  FUnqualColumnList.insert(it, Entry{key, std::int32_t(FUnqualColumnList.size())});
}
// The same ASCII upper-casing is applied, so FindColumn("a") finds the entry that AddColumn("A")
// made.
std::int32_t TnxSqlOrderByScope::FindColumn(const nxString& ColumnName, bool MustExist) const {
  const nxString key = upperAscii(ColumnName);
  auto it = std::lower_bound(FUnqualColumnList.begin(), FUnqualColumnList.end(), key,
                             [](const Entry& e, const nxString& k) { return e.Key < k; });
  if (it != FUnqualColumnList.end() && it->Key == key) return it->Position;
  if (MustExist) throw EnxInternalSQLException(u"Unknown column in ORDER BY clause:%s", {ColumnName});
  return -1;
}
