// UPDATE and DELETE: binding to the target, the SET items, and the two
// phases (collect the ids, then change or delete each record by id).
#include <array>

#include "nxsdServerEngine.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlDataManipInt.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExp.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsrTimeoutHandling.h"

// Implements the UPDATE and DELETE statement nodes on top of TnxSqlSearchedChange, which owns the
// target table reference and the WHERE condition. Bind opens the target for shared writing through
// the table reference, refuses a view, registers a close notification, binds the SET items and
// makes WHERE boolean. Execute binds lazily, and its work runs inside nxsqlAnswerCode. RunChange
// opens an implicit transaction on the target and runs a walk. The walk first gathers the ids of
// every matching record through a row builder, then fetches each id with a write lock to delete or
// update it. Unbind and ReleaseTarget release the row builder before the table it reads.
NX_SQL_NODE_CLASS_IMPL(TnxSqlUpdateItem, TnxSqlColumnDefiner)
NX_SQL_NODE_CLASS_IMPL(TnxSqlUpdateList, TnxSqlNodeList)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlSearchedChange, TnxSqlColumnListOwner)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDELETE, TnxSqlSearchedChange)
NX_SQL_NODE_CLASS_IMPL(TnxSqlUPDATE, TnxSqlSearchedChange)

namespace {

// With aOptional a missing node returns null. A node of the wrong class is freed before
// Stream.Corrupt is called with aWhat.
template <class T>
T* dmReadPart(TnxSqlPSMReader& Stream, TnxSqlNode* aParent, bool aOptional, const char16_t* aWhat) {
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aParent) : Stream.ReadNode(aParent);
  if (!n) return nullptr;
  if (!n->is<T>()) {
    platform::TObject::free(n);
    Stream.Corrupt(aWhat);
  }
  return static_cast<T*>(n);
}

// Passing the value already held returns early, so the slot never frees what it is about to keep.
// The old value is freed only after the slot holds the new one.
template <class T>
void dmReplace(TnxOwned<T>& aSlot, T* aValue) {
  if (aValue == aSlot.get()) return;
  T* old = aSlot.release();
  aSlot.reset(aValue);
  platform::TObject::free(old);
}

}  // namespace

// ---------------------------------------------------------------- update item

TnxSqlUpdateItem::~TnxSqlUpdateItem() = default;

// The parser's token, when present, wins over the stored string.
nxString TnxSqlUpdateItem::ColumnNameStr() const {
  return FColumnName ? TokenRecToUnquoted(FColumnName) : FColumnNameStr;
}

// Dropping the token makes ColumnNameStr return the new string. An unchanged name keeps the token.
void TnxSqlUpdateItem::SetColumnNameStr(const nxString& aValue) {
  if (aValue == ColumnNameStr()) return;
  FColumnNameStr = aValue;
  FColumnName = nullptr;
}

void TnxSqlUpdateItem::SetSimplex(TnxSqlSimpleExpression* aExpression) { dmReplace(FSimplex, aExpression); }

// Registers this item as the column's info, by token when one exists and by name otherwise.
// BindItems later reads the item back from that info.
void TnxSqlUpdateItem::AddColumnDef(TnxSqlColumnListOwner* Target) {
  if (FColumnName)
    Target->Columns()->AddColumn(FColumnName, this);
  else
    Target->Columns()->AddColumn(ColumnNameStr(), this);
}

// The copy keeps the name only as a string, because the token is dropped. The expression is cloned
// with this item as its parent.
void TnxSqlUpdateItem::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlUpdateItem>(&Source);
  if (!source) ErrorNotCompatible(Source);
  SetColumnNameStr(source->ColumnNameStr());
  FDefault = source->FDefault;
  SetSimplex(source->FSimplex ? static_cast<TnxSqlSimpleExpression*>(source->FSimplex->Clone(this)) : nullptr);
}

TnxSqlNode* TnxSqlUpdateItem::Clone(TnxSqlNode* AParent) const {
  return nxsqlCloneNode<TnxSqlUpdateItem>(*this, AParent);
}

// Two items are equal when their DEFAULT flags match, their names match under sameTextAscii and
// their expressions are identical nodes.
bool TnxSqlUpdateItem::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlUpdateItem>(ANode);
  return other && other->FDefault == FDefault && platform::sameTextAscii(other->ColumnNameStr(), ColumnNameStr()) &&
         NodesIdentical(other->FSimplex.get(), FSimplex.get());
}

// The order is name, DEFAULT flag, optional expression. LoadFromStream reads them back in the same
// order.
void TnxSqlUpdateItem::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(ColumnNameStr());
  Stream.WriteBool(FDefault);
  Stream.WriteNodeOpt(FSimplex.get());
}

void TnxSqlUpdateItem::LoadFromStream(TnxSqlPSMReader& Stream) {
  // The stream carries only the name string, so no token survives a reload.
  FColumnName = nullptr;
  FColumnNameStr = Stream.ReadLString();
  FDefault = Stream.ReadBool();
  SetSimplex(dmReadPart<TnxSqlSimpleExpression>(Stream, this, true, u"SET value is not an expression"));
}

// DEFAULT is printed before any expression is considered; an item with neither prints as NULL.
nxString TnxSqlUpdateItem::ToString() const {
  nxString s = ColumnNameStr() + u" = ";
  if (FDefault)
    s += u"DEFAULT ";
  else if (FSimplex)
    s += FSimplex->ToString();
  else
    s += u"NULL ";
  return s;
}

void TnxSqlUpdateItem::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimplex) FSimplex->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlUpdateItem::CheckTypes(TnxSqlContext* Context, bool aNonStrict) {
  // Nothing is checked for an item with no expression (DEFAULT or NULL) or with no bound field.
  if (FSimplex && F) nxsqlCheckAssignment(Context, *FSimplex, *F, aNonStrict);
}

// An expression takes precedence, then DEFAULT using aDefault, and otherwise NULL. The expression
// path needs F bound, because it reads the column's type, size and decimals.
void TnxSqlUpdateItem::CalcNewValue(TnxSqlContext* Context, const platform::Variant& aDefault) {
  if (FSimplex) {
    FNewValue = nxsqlColumnValue(Context, *FSimplex, F->GetType(), F->GetSize(), F->GetDecimals());
  } else if (FDefault) {
    FNewValue = aDefault;
  } else {
    FNewValue = platform::Variant::null();
  }
}

void TnxSqlUpdateItem::AssignNewValue() {
  // Both a null and an empty Variant clear the field rather than being passed to SetValue.
  if (FNewValue.isNull() || FNewValue.isEmpty())
    F->SetFieldToNull();
  else
    F->SetValue(FNewValue, false, false);
}

void TnxSqlUpdateItem::Unbind() {
  if (FSimplex) FSimplex->Unbind();
  F = nullptr;
}

// ---------------------------------------------------------------- update list

TnxSqlNode* TnxSqlUpdateList::Clone(TnxSqlNode* AParent) const {
  return nxsqlCloneNode<TnxSqlUpdateList>(*this, AParent);
}

TnxSqlUpdateItem* TnxSqlUpdateList::Item(std::int32_t aIndex) const {
  // objectAs gives null for a list entry that is not an update item. AcceptsItem admits only
  // update items into the list.
  return platform::objectAs<TnxSqlUpdateItem>(GetItem(aIndex));
}
bool TnxSqlUpdateList::AcceptsItem(const TnxSqlNode& aItem) const { return aItem.is<TnxSqlUpdateItem>(); }

// ---------------------------------------------------------------- shared protocol

TnxSqlSearchedChange::TnxSqlSearchedChange(TnxSqlNode* AParent) : TnxSqlColumnListOwner(AParent) {}

// Disconnecting first stops the table's close notification from reaching RequestClose on a node
// being destroyed. Any exception from Unbind is swallowed before the parts are freed.
TnxSqlSearchedChange::~TnxSqlSearchedChange() {
  if (scRequestCloseEvent) scRequestCloseEvent->Disconnect();
  try {
    TnxSqlSearchedChange::Unbind();
  } catch (...) {  // a destructor lets nothing escape
  }
  ClearParts();
}

void TnxSqlSearchedChange::ClearParts() {
  // Frees the WHERE condition and the table reference and leaves both slots empty.
  platform::TObject::free(FCondExpWhere.release());
  platform::TObject::free(FTableRef.release());
}

TnxSqlTableRef* TnxSqlSearchedChange::TableRef() const { return static_cast<TnxSqlTableRef*>(FTableRef.get()); }

// The slot holds a TnxSqlNode, so the template argument is given explicitly for the TnxSqlTableRef
// argument.
void TnxSqlSearchedChange::SetTableRef(TnxSqlTableRef* aRef) { dmReplace<TnxSqlNode>(FTableRef, aRef); }

TnxSqlCondExp* TnxSqlSearchedChange::CondExpWhere() const {
  return static_cast<TnxSqlCondExp*>(FCondExpWhere.get());
}

void TnxSqlSearchedChange::SetCondExpWhere(TnxSqlCondExp* aCond) { dmReplace<TnxSqlNode>(FCondExpWhere, aCond); }

// A column resolves against the bound target when no table name is given or the name matches the
// table or its alias. Otherwise the context parent is asked, and last the call returns null or
// raises the unknown-column error with SourceLoc appended. Example: in "UPDATE t AS x ... WHERE
// x.a", x matches the alias.
TnxSqlFieldProxy* TnxSqlSearchedChange::BindColumn(TnxSqlContext* Context, bool aInAggregate,
                                                   const nxString& DatabaseName, const nxString& TableName,
                                                   const nxString& ColumnName, const nxString& SourceLoc,
                                                   TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle,
                                                   bool& aIsOuterReference, bool MustSucceed) {
  TnxSqlTableRef* ref = TableRef();
  if (FT && ref &&
      (TableName.empty() || platform::sameTextAscii(TableName, ref->TablenameStr()) ||
       platform::sameTextAscii(TableName, ref->AliasStr()))) {
    if (TnxSqlFieldProxy* f = FT->FieldByName(ColumnName)) return f;
  }
  if (TnxSqlNode* parent = GetContextParent())
    return parent->BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc, BindingNode,
                              BindingStyle, aIsOuterReference, MustSucceed);
  if (!MustSucceed) return nullptr;
  ErrorUnknownColumn(ColumnName + SourceLoc);
}

void TnxSqlSearchedChange::Bind(bool Prebinding, TnxSqlContext* Context) {
  // The prebinding pass does nothing. A call made while binding is already under way clears the
  // flag and returns at once.
  if (Prebinding) return;
  TnxSqlNodeUse use(*this);
  if (Binding) {
    Binding = false;
    return;
  }
  Binding = true;
  try {
    // Rebinding starts from nothing: no row builder, no columns, no open table.
    ReleaseTarget();
    TnxSqlTableRef* ref = TableRef();
    FT = ref ? ref->GetTable(Context, somWriteShared) : nullptr;
    if (!FT) ErrorUnableToOpenTable(ref ? ref->SQLName() : nxString(), u"");
    if (ref->HoldsView()) {
      // A view's result is a copy: a change to it would reach no table.
      const nxString name = ref->TablenameStr();
      // The view is released before the error is raised, so a failed bind keeps nothing open.
      ReleaseTarget();
      throw EnxInternalSQLException(nxErrTableReadOnly, u"The view \"%s\" cannot be the target of %s",
                                    {name, nxString(is<TnxSqlUPDATE>() ? u"UPDATE" : u"DELETE")});
    }
    // The handler is created once per node and reused on every rebind. Its lambda captures this,
    // which is why the destructor disconnects it.
    if (!scRequestClose) {
      scRequestCloseEvent =
          platform::create<TnxRequestCloseHandlerEvent>([this](platform::TObject*) { RequestClose(); });
      scRequestClose =
          TnxIntfPtr<InxRequestCloseHandler>(static_cast<InxRequestCloseHandlerEvent*>(scRequestCloseEvent));
    }
    FT->SetCloseNotification(scRequestClose);
    BindItems(Context);
    // WHERE is made to yield a boolean.
    if (TnxSqlCondExp* cond = CondExpWhere()) cond->MatchType(Context, nxtBoolean);
  } catch (...) {
    // A failed bind only clears Binding; the exception passes on unchanged.
    Binding = false;
    throw;
  }
  Bound = true;
  Binding = false;
}

void TnxSqlSearchedChange::ReleaseTarget() {
  // The row builder reads the target: it goes first.
  platform::TObject::free(RowBuilder.release());
  // The column list of the SET items is emptied together with the target.
  if (FColumnList) FColumnList->Clear();
  // The target is the FROM item's: it closes it as it unbinds.
  FT = nullptr;
  if (TnxSqlTableRef* ref = TableRef()) ref->Unbind();
}

void TnxSqlSearchedChange::RequestClose() {
  // A close request unbinds only while no use of the node's lock container is active; otherwise it
  // does nothing.
  if (LockContainer()->UseCount() == 0) Unbind();
}

void TnxSqlSearchedChange::Unbind() {
  TnxSqlNodeUse use(*this);
  UnbindItems();
  ReleaseTarget();
  if (TnxSqlCondExp* cond = CondExpWhere()) cond->Unbind();
  Bound = false;
}

bool TnxSqlSearchedChange::RefersTo(const nxString& aTableName) {
  // The table reference is asked first and WHERE only when it says no.
  if (TnxSqlTableRef* ref = TableRef(); ref && ref->RefersTo(aTableName)) return true;
  TnxSqlCondExp* cond = CondExpWhere();
  return cond && cond->RefersTo(aTableName);
}

bool TnxSqlSearchedChange::Simplify(TnxSqlContext* Context) {
  // Stops at the first part whose Simplify returns true.
  if (TnxSqlTableRef* ref = TableRef(); ref && ref->Simplify(Context)) return true;
  TnxSqlCondExp* cond = CondExpWhere();
  return cond && cond->Simplify(Context);
}

// The row builder is created once over a single row range of FT and kept until ReleaseTarget. Each
// run clears its column list and target table, then records the current record id for every row.
// Every id is gathered before any record changes, so the search runs over the table as it was.
std::vector<std::int64_t> TnxSqlSearchedChange::CollectIds(TnxSqlContext* Context, std::int32_t& RecordsRead) {
  TnxSqlDatabaseProxy& database = nxsqlStatementDatabase(*this, Context);
  if (!RowBuilder) {
    RowBuilder.reset(platform::create<TnxSqlRowBuilder>(Context, this, nullptr, &database, ParentBlock(),
                                                        CondExpWhere(), CopyBlobs(), false));
    RowBuilder->Sources()->Add(platform::create<TnxSqlRowRange>(FT));
  }
  RowBuilder->ClearColumnList();
  RowBuilder->SetTargetTable(nullptr);
  std::vector<std::int64_t> ids;
  auto collect = [&](void*) {
    ids.push_back(FT->GetCurrentRecordID());
    return true;
  };
  RowBuilder->Execute(Context, UseIndexes(), nxSqlRowCallback(collect), jmNone, nullptr, RecordsRead);
  // The walk reads by id: the table leaves the index the search used.
  FT->SetIndex(u"");
  return ids;
}

template <class Walk>
void TnxSqlSearchedChange::RunChange(TnxSqlContext* Context, std::int32_t& RecordsRead, std::int32_t& RowsAffected,
                                     Walk&& aWalk) {
  // A read-only target is refused before any transaction starts.
  if (FT->IsReadOnly()) throw EnxSqlResultCode(nxErrTableReadOnly);
  TnxSqlImplicitTransaction transaction(nxsqlStatementDatabase(*this, Context));
  const std::array<TnxSqlTableProxy*, 1> tables{FT};
  // A failing start raises through nxsqlCheckResult before the walk runs.
  nxsqlCheckResult(transaction.Start(tables));
  // RowsAffected stays 0 throughout the walk and on failure. It takes the count only after the
  // commit succeeds.
  RowsAffected = 0;
  std::int32_t changed = 0;
  try {
    aWalk(changed, RecordsRead);
    transaction.Commit();
  } catch (...) {
    RowsAffected = 0;
    throw;  // the guard rolls the changes back
  }
  RowsAffected = changed;
}

// ---------------------------------------------------------------- DELETE

TnxSqlDELETE::~TnxSqlDELETE() = default;

void TnxSqlDELETE::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlDELETE>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  // A bound node keeps its current parts until the setters below replace and free them. A source
  // part that is null leaves the slot empty.
  if (!Bound) ClearParts();
  SetTableRef(source->TableRef() ? static_cast<TnxSqlTableRef*>(source->TableRef()->Clone(this)) : nullptr);
  SetCondExpWhere(source->CondExpWhere() ? static_cast<TnxSqlCondExp*>(source->CondExpWhere()->Clone(this))
                                         : nullptr);
}

TnxSqlNode* TnxSqlDELETE::Clone(TnxSqlNode* AParent) const { return nxsqlCloneNode<TnxSqlDELETE>(*this, AParent); }

bool TnxSqlDELETE::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlDELETE>(ANode);
  return other && NodesIdentical(other->FTableRef.get(), FTableRef.get()) &&
         NodesIdentical(other->FCondExpWhere.get(), FCondExpWhere.get());
}

// The table reference is written as required and the condition as optional, matching the reads in
// LoadFromStream.
void TnxSqlDELETE::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FTableRef.get());
  Stream.WriteNodeOpt(FCondExpWhere.get());
}

void TnxSqlDELETE::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearParts();
  SetTableRef(dmReadPart<TnxSqlTableRef>(Stream, this, false, u"DELETE target is not a table reference"));
  SetCondExpWhere(dmReadPart<TnxSqlCondExp>(Stream, this, true, u"DELETE condition is not a condition"));
}

nxString TnxSqlDELETE::ToString() const {
  nxString s = u"DELETE FROM ";
  if (FTableRef) s += FTableRef->ToString();
  s += u" ";
  if (FCondExpWhere) s += u" WHERE " + FCondExpWhere->ToString();
  return s;
}

void TnxSqlDELETE::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FTableRef) FTableRef->Traverse(Callback, UserData, IncludeNested);
  if (FCondExpWhere) FCondExpWhere->Traverse(Callback, UserData, IncludeNested);
}

bool TnxSqlDELETE::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if (TnxSqlTableRef* ref = TableRef()) {
    // The target's column references are qualified with the table name before the reference itself
    // is asked.
    QualifyColumns(ref->TablenameStr());
    if (ref->RefersTo(aTableName, aColumnName)) return true;
  }
  TnxSqlCondExp* cond = CondExpWhere();
  return cond && cond->RefersTo(aTableName, aColumnName);
}

TnxResult TnxSqlDELETE::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t& RecordsRead,
                                std::int32_t& RowsAffected) {
  // No-processing mode is refused before binding or opening anything.
  if (NoProcessingCount > 0) throw EnxInternalSQLException(u"DELETE FROM not supported in no processing mode");
  TnxSqlNodeUse use(*this);
  // The statement's boundary: a failure that is a bare code becomes the
  // result; every other one passes on with its message.
  return nxsqlAnswerCode([&] {
    if (!Bound) Bind(false, Context);
    RunChange(Context, RecordsRead, RowsAffected, [&](std::int32_t& aDeleted, std::int32_t& aRead) {
      const std::vector<std::int64_t> ids = CollectIds(Context, aRead);
      for (const std::int64_t id : ids) {
        // Each collected id is read again with a write lock. A failing read or delete raises
        // through nxsqlCheckResult, so RunChange rolls back every deletion already made.
        nxsqlCheckResult(FT->GetRecordByID(id, nxltWriteLock));
        nxsqlCheckResult(FT->Delete());
        ++aDeleted;
        // Once every 100 deletions (after the 2nd, 102nd, ...), not per record.
        if (aDeleted % 100 == 2) nxCheckTimeout();
      }
    });
  });
}

// ---------------------------------------------------------------- UPDATE

TnxSqlUPDATE::TnxSqlUPDATE(TnxSqlNode* AParent) : TnxSqlSearchedChange(AParent) {}

TnxSqlUPDATE::~TnxSqlUPDATE() {
  // Only the SET items are unbound here. The base destructor then unbinds the target and WHERE.
  try {
    UnbindItems();
  } catch (...) {  // a destructor lets nothing escape
  }
}

void TnxSqlUPDATE::SetUpdateList(TnxSqlUpdateList* aList) { dmReplace(FUpdateList, aList); }

void TnxSqlUPDATE::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlUPDATE>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  // An unbound node also drops its SET list before the copy. A bound one has the list replaced by
  // SetUpdateList below.
  if (!Bound) {
    ClearParts();
    SetUpdateList(nullptr);
  }
  SetTableRef(source->TableRef() ? static_cast<TnxSqlTableRef*>(source->TableRef()->Clone(this)) : nullptr);
  SetUpdateList(source->FUpdateList ? static_cast<TnxSqlUpdateList*>(source->FUpdateList->Clone(this)) : nullptr);
  SetCondExpWhere(source->CondExpWhere() ? static_cast<TnxSqlCondExp*>(source->CondExpWhere()->Clone(this))
                                         : nullptr);
}

TnxSqlNode* TnxSqlUPDATE::Clone(TnxSqlNode* AParent) const { return nxsqlCloneNode<TnxSqlUPDATE>(*this, AParent); }

bool TnxSqlUPDATE::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlUPDATE>(ANode);
  return other && NodesIdentical(other->FTableRef.get(), FTableRef.get()) &&
         NodesIdentical(other->FCondExpWhere.get(), FCondExpWhere.get()) &&
         TnxSqlNodeList::Identical(other->FUpdateList.get(), FUpdateList.get());
}

// The order is table reference, SET list, then the optional condition, and all but the condition
// are required. LoadFromStream reads them back in this order.
void TnxSqlUPDATE::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FTableRef.get());
  Stream.WriteNode(FUpdateList.get());
  Stream.WriteNodeOpt(FCondExpWhere.get());
}

void TnxSqlUPDATE::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearParts();
  SetTableRef(dmReadPart<TnxSqlTableRef>(Stream, this, false, u"UPDATE target is not a table reference"));
  SetUpdateList(dmReadPart<TnxSqlUpdateList>(Stream, this, false, u"UPDATE SET list is not an update list"));
  SetCondExpWhere(dmReadPart<TnxSqlCondExp>(Stream, this, true, u"UPDATE condition is not a condition"));
}

nxString TnxSqlUPDATE::ToString() const {
  nxString s = u"UPDATE ";
  if (FTableRef) s += FTableRef->ToString();
  s += u" SET ";
  if (FUpdateList) s += FUpdateList->ToString();
  if (FCondExpWhere) s += u" WHERE " + FCondExpWhere->ToString();
  return s;
}

void TnxSqlUPDATE::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FTableRef) FTableRef->Traverse(Callback, UserData, IncludeNested);
  if (FUpdateList) FUpdateList->Traverse(Callback, UserData, IncludeNested);
  if (FCondExpWhere) FCondExpWhere->Traverse(Callback, UserData, IncludeNested);
}

// Adds the SET expressions to the base check. Items without an expression, such as DEFAULT or
// NULL, are skipped.
bool TnxSqlUPDATE::RefersTo(const nxString& aTableName) {
  if (TnxSqlSearchedChange::RefersTo(aTableName)) return true;
  if (!FUpdateList) return false;
  for (std::int32_t i = 0; i < FUpdateList->Count(); ++i) {
    TnxSqlUpdateItem* item = FUpdateList->Item(i);
    if (item && item->Simplex() && item->Simplex()->RefersTo(aTableName)) return true;
  }
  return false;
}

// Checks the table reference, then each SET expression, then WHERE, and returns at the first
// match.
bool TnxSqlUPDATE::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if (TnxSqlTableRef* ref = TableRef(); ref && ref->RefersTo(aTableName, aColumnName)) return true;
  if (FUpdateList) {
    for (std::int32_t i = 0; i < FUpdateList->Count(); ++i) {
      TnxSqlUpdateItem* item = FUpdateList->Item(i);
      if (item && item->Simplex() && item->Simplex()->RefersTo(aTableName, aColumnName)) return true;
    }
  }
  TnxSqlCondExp* cond = CondExpWhere();
  return cond && cond->RefersTo(aTableName, aColumnName);
}

bool TnxSqlUPDATE::Simplify(TnxSqlContext* Context) {
  // Stops at the first part or SET expression whose Simplify returns true.
  if (TnxSqlSearchedChange::Simplify(Context)) return true;
  if (!FUpdateList) return false;
  for (std::int32_t i = 0; i < FUpdateList->Count(); ++i) {
    TnxSqlUpdateItem* item = FUpdateList->Item(i);
    if (item && item->Simplex() && item->Simplex()->Simplify(Context)) return true;
  }
  return false;
}

// The first pass registers every item in FColumnList. The second maps each column's info back to
// its item and binds the field of that name. An unknown name is reported at the token when there
// is one, and otherwise qualified with the table's SQL name. Example: in "SET x = ?" the parameter
// takes x's type.
void TnxSqlUPDATE::BindItems(TnxSqlContext* Context) {
  UnbindItems();
  FColumnList->Clear();
  if (!FUpdateList) return;
  for (std::int32_t i = 0; i < FUpdateList->Count(); ++i)
    if (TnxSqlUpdateItem* item = FUpdateList->Item(i)) item->AddColumnDef(this);
  for (std::int32_t i = 0; i < FColumnList->Count(); ++i) {
    TnxColumn* column = FColumnList->Column(i);
    auto* item = static_cast<TnxSqlUpdateItem*>(column->Info());
    TnxSqlFieldProxy* field = FT->FieldByName(item->ColumnNameStr());
    if (!field) {
      if (item->ColumnName()) ErrorUnknownColumnAt(item->ColumnName());
      ErrorUnknownQualifiedColumn(TableRef()->SQLName(), item->ColumnNameStr());
    }
    item->SetField(field);
    // A parameter learns its type from the column; other values meet the
    // assignment rule when the statement runs (NONSTRICTASSIGNMENT widens it).
    if (item->Simplex() && item->Simplex()->IsParameter()) item->Simplex()->MatchType(Context, field->GetType());
  }
}

void TnxSqlUPDATE::UnbindItems() {
  if (!FUpdateList) return;
  for (std::int32_t i = 0; i < FUpdateList->Count(); ++i)
    if (TnxSqlUpdateItem* item = FUpdateList->Item(i)) item->Unbind();
}

TnxResult TnxSqlUPDATE::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*& aCursor,
                                std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  if (NoProcessingCount > 0) throw EnxInternalSQLException(u"UPDATE not supported in no processing mode");
  TnxSqlNodeUse use(*this);
  // UPDATE returns no result set, so any cursor handed in is freed and aCursor is returned as
  // null.
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
  // The statement's boundary, as DELETE's.
  return nxsqlAnswerCode([&] { UpdateRows(Context, RecordsRead, RowsAffected); });
}

void TnxSqlUPDATE::UpdateRows(TnxSqlContext* Context, std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  if (!Bound) Bind(false, Context);
  RunChange(Context, RecordsRead, RowsAffected, [&](std::int32_t& aChanged, std::int32_t& aRead) {
    // Types are checked on every run using the table's non-strict setting, because that setting
    // can differ from one run to the next.
    const bool nonStrict = FT->UseNonStrictAssignment();
    bool anyDefault = false;
    for (std::int32_t i = 0; i < FUpdateList->Count(); ++i) {
      TnxSqlUpdateItem* item = FUpdateList->Item(i);
      item->CheckTypes(Context, nonStrict);
      anyDefault = anyDefault || item->Default();
    }
    FRowsAffected = 0;
    const std::vector<std::int64_t> ids = CollectIds(Context, aRead);
    // = DEFAULT takes what an insert would give: the defaults of a fresh
    // record, taken before the walk reads the records into the buffer.
    std::vector<platform::Variant> defaults(std::size_t(FUpdateList->Count()));
    // A fresh record is set up only when at least one item is DEFAULT and at least one record
    // matched. The entries for items that are not DEFAULT stay empty Variants, which CalcNewValue
    // ignores.
    if (anyDefault && !ids.empty()) {
      FT->Insert();
      FT->SetDefaults();
      for (std::int32_t i = 0; i < FUpdateList->Count(); ++i) {
        TnxSqlUpdateItem* item = FUpdateList->Item(i);
        if (item->Default()) defaults[std::size_t(i)] = item->Field()->GetValue(Context);
      }
    }
    std::int32_t walked = 0;
    for (const std::int64_t id : ids) {
      // Once every 128 records (before the 1st, 129th, ...), not per record.
      if (walked++ % 128 == 0) nxCheckTimeout();
      nxsqlCheckResult(FT->GetRecordByID(id, nxltWriteLock));
      // The context count grows by one per record on top of aRead, which the search already
      // filled.
      ++Context->RecordsRead;
      // Every new value is computed before any is assigned, so every expression reads the record's
      // old values. Example: "SET a = b, b = a" swaps the two columns.
      for (std::int32_t i = 0; i < FUpdateList->Count(); ++i)
        FUpdateList->Item(i)->CalcNewValue(Context, defaults[std::size_t(i)]);
      for (std::int32_t i = 0; i < FUpdateList->Count(); ++i) FUpdateList->Item(i)->AssignNewValue();
      // A refused update raises, and RunChange then rolls back every record already changed.
      nxsqlCheckResult(FT->Update());
      ++FRowsAffected;
    }
    // The walk reports the count that RunChange copies to RowsAffected after the commit.
    aChanged = FRowsAffected;
  });
}
