// Value lists (VALUES rows), the SELECT's resolved FROM entries.
#include "nxsqlProxies.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"
#include "nxsqlTableExpValues.h"

using namespace nxsqlte;

// ---------------------------------------------------------------- value item

TnxSqlValueItem::~TnxSqlValueItem() = default;

// An item with no expression (DEFAULT, or a bare NULL as ToString prints it) has no type to
// answer, so asking raises an internal error. Size and decimals instead fall back to 1 and 0 for
// such an item.
TnxFieldType TnxSqlValueItem::GetType(TnxSqlContext* Context) {
  if (!FSimplex) throw EnxInternalSQLException(u"undefined");
  return FSimplex->GetType(Context);
}
std::int32_t TnxSqlValueItem::GetSize(TnxSqlContext* Context) { return FSimplex ? FSimplex->GetSize(Context) : 1; }
std::int32_t TnxSqlValueItem::GetDecimals(TnxSqlContext* Context) {
  return FSimplex ? FSimplex->GetDecimals(Context) : 0;
}
// A DEFAULT item and an item without an expression count as deterministic. Otherwise the
// expression is asked with no context, and aWithinRow is passed through unchanged.
bool TnxSqlValueItem::IsDeterministic(bool aWithinRow) {
  return FDefault || !FSimplex || FSimplex->IsDeterministic(nullptr, aWithinRow);
}
bool TnxSqlValueItem::RefersTo(const nxString& aTableName) { return FSimplex && FSimplex->RefersTo(aTableName); }
bool TnxSqlValueItem::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return FSimplex && FSimplex->RefersTo(aTableName, aColumnName);
}
void TnxSqlValueItem::Unbind() {
  if (FSimplex) FSimplex->Unbind();
}
// The old expression is dropped before the clone is made. The clone is parented to this item, so
// it belongs to this tree rather than to Source's.
void TnxSqlValueItem::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlValueItem>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FSimplex.reset();
  FDefault = s->FDefault;
  FSimplex.reset(cloneOf(s->FSimplex.get(), this));
}
TnxSqlNode* TnxSqlValueItem::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlValueItem>(AParent);
  n->Assign(*this);
  return n.release();
}
// Equal only when ANode is a value item of this class with the same DEFAULT flag and expressions
// that `same` matches.
bool TnxSqlValueItem::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlValueItem>(ANode);
  return o && o->FDefault == FDefault && same(FSimplex.get(), o->FSimplex.get());
}
// Stream layout: Bool DEFAULT flag, then an optional expression node. This mirrors SaveToStream's
// WriteNodeOpt.
void TnxSqlValueItem::LoadFromStream(TnxSqlPSMReader& Stream) {
  FDefault = Stream.ReadBool();
  FSimplex.reset(readNode<TnxSqlSimpleExpression>(Stream, this, true));
}
void TnxSqlValueItem::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FDefault);
  Stream.WriteNodeOpt(FSimplex.get());
}
// DEFAULT is checked first, so it wins over an expression. Both fixed texts end with a blank, like
// the expression texts joined by the row.
nxString TnxSqlValueItem::ToString() const {
  if (FDefault) return u"DEFAULT ";
  if (FSimplex) return FSimplex->ToString();
  return u"NULL ";
}
// Pre-order: the callback sees the item before its expression.
void TnxSqlValueItem::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimplex) FSimplex->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- one row

TnxSqlNode* TnxSqlValueList::Add(TnxSqlNode* Item) {
  // The flag is folded with AND, so one non-deterministic item marks the whole row. It stays that
  // way until Assign or LoadFromStream resets it.
  auto* item = platform::objectAs<TnxSqlValueItem>(Item);
  nxAssert(item != nullptr, "a VALUES row holds value items only");
  FIsDeterministic = FIsDeterministic && item->IsDeterministic(false);
  return TnxSqlNodeList::Add(Item);
}
// The static_cast relies on Add and LoadFromStream having checked each item's class.
TnxSqlValueItem* TnxSqlValueList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlValueItem*>(TnxSqlNodeList::GetItem(Index));
}
bool TnxSqlValueList::RefersTo(const nxString& aTableName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName)) return true;
  return false;
}
bool TnxSqlValueList::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
void TnxSqlValueList::Unbind() {
  for (std::int32_t i = 0; i < Count(); ++i) GetItem(i)->Unbind();
}
// The flag is reset to true before the clones are re-added, because Add only ANDs into it. Without
// the reset, a stale false from the old items would stick.
void TnxSqlValueList::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlValueList>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FIsDeterministic = true;
  for (std::int32_t i = 0; i < s->Count(); ++i) Add(s->GetItem(i)->Clone(this));
}
TnxSqlNode* TnxSqlValueList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlValueList>(AParent);
  n->Assign(*this);
  return n.release();
}
// The flag is recomputed from the items read.
void TnxSqlValueList::LoadFromStream(TnxSqlPSMReader& Stream) {
  // The base loader adds items without going through Add, so each item's class is checked here and
  // the flag is rebuilt from scratch.
  TnxSqlNodeList::LoadFromStream(Stream);
  FIsDeterministic = true;
  for (std::int32_t i = 0; i < Count(); ++i) {
    auto* item = platform::objectAs<TnxSqlValueItem>(TnxSqlNodeList::GetItem(i));
    if (!item) Stream.Corrupt(u"a VALUES row holds an item of an unexpected class");
    FIsDeterministic = FIsDeterministic && item->IsDeterministic(false);
  }
}
// Example: items 1 and DEFAULT print as "(1, DEFAULT )", joined by ", ".
nxString TnxSqlValueList::ToString() const {
  nxString s = u"(";
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (i) s += u", ";
    s += GetItem(i)->ToString();
  }
  return s + u")";
}

// ---------------------------------------------------------------- all rows

TnxSqlNode* TnxSqlValueListList::Add(TnxSqlNode* Item) {
  // As for a row, one non-deterministic row makes the whole VALUES list non-deterministic.
  auto* row = platform::objectAs<TnxSqlValueList>(Item);
  nxAssert(row != nullptr, "VALUES holds rows only");
  FIsDeterministic = FIsDeterministic && row->IsDeterministic();
  return TnxSqlNodeList::Add(Item);
}
TnxSqlValueList* TnxSqlValueListList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlValueList*>(TnxSqlNodeList::GetItem(Index));
}
// Moves aList's rows to the end of this list and leaves aList empty. Ownership is switched off so
// aList's Clear detaches the rows without freeing them, then aList's setting is restored. The rows
// are appended through the base Add.
void TnxSqlValueListList::Merge(TnxSqlValueListList* aList) {
  const bool ownsItems = aList->OwnsItems();
  aList->SetOwnsItems(false);
  std::vector<TnxSqlNode*> rows;
  for (std::int32_t i = 0; i < aList->Count(); ++i) rows.push_back(aList->TnxSqlNodeList::GetItem(i));
  aList->Clear();
  aList->SetOwnsItems(ownsItems);
  for (TnxSqlNode* row : rows) TnxSqlNodeList::Add(row);
}
bool TnxSqlValueListList::RefersTo(const nxString& aTableName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName)) return true;
  return false;
}
bool TnxSqlValueListList::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
void TnxSqlValueListList::Unbind() {
  for (std::int32_t i = 0; i < Count(); ++i) GetItem(i)->Unbind();
}
// Resetting the flag before re-adding is needed for the same reason as in the row's Assign.
void TnxSqlValueListList::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlValueListList>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FIsDeterministic = true;
  for (std::int32_t i = 0; i < s->Count(); ++i) Add(s->GetItem(i)->Clone(this));
}
TnxSqlNode* TnxSqlValueListList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlValueListList>(AParent);
  n->Assign(*this);
  return n.release();
}
// Each row read is checked for its class, and the flag is recomputed from the rows read.
void TnxSqlValueListList::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlNodeList::LoadFromStream(Stream);
  FIsDeterministic = true;
  for (std::int32_t i = 0; i < Count(); ++i) {
    auto* row = platform::objectAs<TnxSqlValueList>(TnxSqlNodeList::GetItem(i));
    if (!row) Stream.Corrupt(u"VALUES holds a row of an unexpected class");
    FIsDeterministic = FIsDeterministic && row->IsDeterministic();
  }
}
// Example: rows (1) and (2) print as "VALUES (1)," then CRLF, then "(2)".
nxString TnxSqlValueListList::ToString() const {
  nxString s = u"VALUES ";
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (i) s += u",\r\n";
    s += GetItem(i)->ToString();
  }
  return s;
}

// ---------------------------------------------------------------- resolved FROM entries

namespace {

// Destroy notification from a watched table: the entry forgets the table, so it never keeps a
// pointer to a destroyed proxy.
void itrTableDestroyed(void* aData, platform::TObject*) {
  static_cast<TnxInternalTableRef*>(aData)->SetTable(nullptr);
}

}  // namespace

// A table is watched only when one is given; SetTable registers the notification.
TnxInternalTableRef::TnxInternalTableRef(const nxString& aDatabaseName, const nxString& aName,
                                         TnxSqlTableRef* aTableRef, TnxSqlTableProxy* aTable, bool aUnnamed,
                                         TnxSqlTableRefresher aRefresh, TnxSqlTableExp* aTableExp)
    : DatabaseName(aDatabaseName),
      Name(aName),
      TableRef2(aTableRef),
      TableExp(aTableExp),
      UnNamed(aUnnamed),
      FRefresh(std::move(aRefresh)) {
  if (aTable) SetTable(aTable);
}

// Unregistering here stops a table that outlives the entry from calling back into freed memory.
TnxInternalTableRef::~TnxInternalTableRef() { SetTable(nullptr); }

// The early return for the same table keeps its notification from being registered twice. The old
// table's notification is removed before the new one is added.
void TnxInternalTableRef::SetTable(TnxSqlTableProxy* aTable) {
  if (aTable == fTableInternal) return;
  if (TnxSqlTableProxy* old = std::exchange(fTableInternal, nullptr))
    old->RemoveDestroyNotifification(itrTableDestroyed);
  fTableInternal = aTable;
  if (aTable) aTable->AddDestroyNotifification(itrTableDestroyed, this);
}

// Only the table held at this moment is marked; SetTable does not copy the flag to a table given
// later.
void TnxInternalTableRef::SetIsJoinResult(bool aValue) {
  fIsJoinResult = aValue;
  if (fTableInternal) fTableInternal->IsJoinResult = aValue;
}

// The index is the new size minus one; for example, the third entry added answers 2.
std::int32_t TnxInternalTableRefList::Add(TnxInternalTableRef* ITR) {
  FEverAdded = true;
  FList.emplace_back(ITR);
  return std::int32_t(FList.size()) - 1;
}
// Only an empty list raises this message. An index outside a non-empty list fails in vector::at
// with std::out_of_range instead.
TnxInternalTableRef* TnxInternalTableRefList::GetItem(std::int32_t Index) const {
  if (FList.empty() && !FEverAdded) throw EnxInternalSQLException(u"Index out of range");
  return FList.at(std::size_t(Index)).get();
}
// The first match wins, and an empty DatabaseName matches any database. For example, with entries
// (db1, T) and (db2, t), IndexOf("", "T") answers 0 and IndexOf("db2", "T") answers 1.
std::int32_t TnxInternalTableRefList::IndexOf(const nxString& DatabaseName, const nxString& TableName) const {
  for (std::size_t i = 0; i < FList.size(); ++i) {
    const TnxInternalTableRef* e = FList[i].get();
    if (sameText(e->Name, TableName) && (DatabaseName.empty() || sameText(e->DatabaseName, DatabaseName)))
      return std::int32_t(i);
  }
  return -1;
}
// Frees each owned entry, whose destructor unregisters it from its table, and returns the list to
// its never-added state.
void TnxInternalTableRefList::Clear() {
  FList.clear();
  FEverAdded = false;
}
