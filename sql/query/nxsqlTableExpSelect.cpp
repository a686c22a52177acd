// The SELECT of one query block and its select list.
#include <algorithm>

#include "nxllUtils.h"
#include "nxsdServerEngine.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpRuns.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

// ---------------------------------------------------------------- selection

TnxSqlSelection::~TnxSqlSelection() = default;

// Adds this item's column to Target under a unique name: the AS name when there is one, else a
// valid identifier made from the expression's title. On a clash it appends _n, starting from the
// counter kept for that base name. So with PRICE taken and the counter at 1, PRICE_1 is tried,
// then PRICE_2; the first free name is added and the counter set one past it.
void TnxSqlSelection::AddColumnDef(TnxSqlColumnListOwner* Target) {
  TnxColumnList* columns = Target->Columns();
  nxString base = FColumn ? FColumn->ColumnNameStr()
                          : nxMakeValidIdentifier(FSimpleExpression ? FSimpleExpression->GetTitle(false) : nxString());
  if (!columns->Exists(base)) {
    columns->AddColumn(base, FSimpleExpression.get());
    return;
  }
  // This is a reference into the column list, so writing it makes the next clash on the same base
  // start where this one ended.
  std::int32_t& from = columns->SuffixFrom(base);
  for (std::int32_t n = from;; ++n) {
    nxString suffix(u"_");
    suffix += nxIntToStr(n);
    // The base is cut so that base plus suffix fits the identifier limit. A suffix of _12 leaves
    // room for the limit minus three characters of the base, and no base at all once the suffix
    // alone reaches the limit.
    const std::size_t keep = nxMaxIdentifierLength > suffix.size() ? nxMaxIdentifierLength - suffix.size() : 0;
    const nxString name = base.substr(0, keep) + suffix;
    if (!columns->Exists(name)) {
      from = n + 1;
      columns->AddColumn(name, FSimpleExpression.get());
      return;
    }
  }
}
// Precondition: the item has an expression. The forwards below instead answer false when there is
// none.
TnxFieldType TnxSqlSelection::GetType(TnxSqlContext* Context) { return FSimpleExpression->GetType(Context); }
bool TnxSqlSelection::IsAggregateExpression(bool Strict) {
  return FSimpleExpression && FSimpleExpression->IsAggregateExpression(Strict);
}
bool TnxSqlSelection::IsColumnRefExpr() { return FSimpleExpression && FSimpleExpression->IsColumnRefExpr(); }
bool TnxSqlSelection::RefersTo(const nxString& aTableName) {
  return FSimpleExpression && FSimpleExpression->RefersTo(aTableName);
}
bool TnxSqlSelection::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExpression && FSimpleExpression->RefersTo(aTableName, aColumnName);
}
bool TnxSqlSelection::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExpression && FSimpleExpression->RefersToContextVars(Context);
}
bool TnxSqlSelection::Simplify(TnxSqlContext* Context) {
  return FSimpleExpression && FSimpleExpression->Simplify(Context);
}
bool TnxSqlSelection::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSimpleExpression && FSimpleExpression->AllColumnReferencesQualified(AliasName, QualRefList);
}
// Source must be a selection (ErrorNotCompatible otherwise). The column and expression are
// deep-cloned with this item as their parent.
void TnxSqlSelection::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlSelection>(&Source);
  if (!s) ErrorNotCompatible(Source);
  FColumn.reset(cloneOf(s->FColumn.get(), this));
  FSimpleExpression.reset(cloneOf(s->FSimpleExpression.get(), this));
  fNotQualifiable = s->fNotQualifiable;
}
TnxSqlNode* TnxSqlSelection::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlSelection>(AParent);
  n->Assign(*this);
  return n.release();
}
// Two items are equal when both the expression and the AS column match per same().
bool TnxSqlSelection::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlSelection>(ANode);
  return o && same(FSimpleExpression.get(), o->FSimpleExpression.get()) && same(FColumn.get(), o->FColumn.get());
}
// Reads in the order SaveToStream writes: the expression, then the optional AS column.
void TnxSqlSelection::LoadFromStream(TnxSqlPSMReader& Stream) {
  FSimpleExpression.reset(readNode<TnxSqlSimpleExpression>(Stream, this, false));
  FColumn.reset(readNode<TnxSqlColumn>(Stream, this, true));
}
void TnxSqlSelection::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FSimpleExpression.get());
  Stream.WriteNodeOpt(FColumn.get());
}
nxString TnxSqlSelection::ToString() const {
  nxString s = FSimpleExpression ? FSimpleExpression->ToString() : nxString();
  if (FColumn) s += cat({u" AS", FColumn->ToString()});
  return s;
}
// Visits this item first, then its expression and its AS column, passing IncludeNested down.
void TnxSqlSelection::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExpression) FSimpleExpression->Traverse(Callback, UserData, IncludeNested);
  if (FColumn) FColumn->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- select list

TnxSqlSelectionList::TnxSqlSelectionList(TnxSqlNode* AOwner) : TnxSqlNodeList(AOwner) { SetOwnsItems(false); }

// The list does not own its items by flag, yet frees each distinct one once.
TnxSqlSelectionList::~TnxSqlSelectionList() {
  // Collects each distinct pointer once, since the same item can sit at several indexes. The list
  // is emptied before freeing so it never holds a freed pointer.
  std::vector<TnxSqlNode*> items;
  for (std::int32_t i = 0; i < Count(); ++i) {
    TnxSqlNode* n = TnxSqlNodeList::GetItem(i);
    if (std::find(items.begin(), items.end(), n) == items.end()) items.push_back(n);
  }
  Clear();
  for (TnxSqlNode* n : items) platform::TObject::free(n);
}
// The cast relies on the list holding only selections.
TnxSqlSelection* TnxSqlSelectionList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlSelection*>(TnxSqlNodeList::GetItem(Index));
}
// Rebuilds the list without the entry at anIndex and returns that item unfreed. The same pointer
// at other indexes stays in the list.
TnxSqlSelection* TnxSqlSelectionList::Remove(std::int32_t anIndex) {
  TnxSqlSelection* item = GetItem(anIndex);
  std::vector<TnxSqlNode*> rest;
  for (std::int32_t i = 0; i < Count(); ++i)
    if (i != anIndex) rest.push_back(TnxSqlNodeList::GetItem(i));
  Clear();
  for (TnxSqlNode* n : rest) TnxSqlNodeList::Add(n);
  return item;
}
// Stops at the first item that reports a change, so later items are not simplified in that call.
bool TnxSqlSelectionList::Simplify(TnxSqlContext* Context) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->Simplify(Context)) return true;
  return false;
}
bool TnxSqlSelectionList::RefersTo(const nxString& aTableName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName)) return true;
  return false;
}
bool TnxSqlSelectionList::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
bool TnxSqlSelectionList::RefersToContextVars(TnxSqlContext* Context) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersToContextVars(Context)) return true;
  return false;
}
// True for an empty list; false at the first item with an unqualified reference.
bool TnxSqlSelectionList::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (!GetItem(i)->AllColumnReferencesQualified(AliasName, QualRefList)) return false;
  return true;
}
// Checks the printed text, not the tree: each item must start with the alias and a dot, ignoring
// ASCII case and outer blanks. With alias t, the item T.NAME passes and NAME fails. An empty alias
// is never qualified, and an empty list with a non-empty alias always is.
bool TnxSqlSelectionList::IsQualifiedColumnList(const nxString& AliasName) const {
  if (AliasName.empty()) return false;
  const nxString prefix = upperAscii(AliasName) + u".";
  for (std::int32_t i = 0; i < Count(); ++i)
    if (upperAscii(trimmed(GetItem(i)->ToString())).rfind(prefix, 0) != 0) return false;
  return true;
}
// True for a single item whose text is blank, the same blank list that ToString prints as *.
bool TnxSqlSelectionList::IsStarSelection() const { return Count() == 1 && trimmed(GetItem(0)->ToString()).empty(); }
// Gives the table name to each field ref that has none and is not a function, walking nested nodes
// too. Items whose text already starts with the name and a dot, and items without an expression,
// are skipped.
void TnxSqlSelectionList::QualifyColumns(const nxString& aTableName) {
  if (aTableName.empty()) return;
  const nxString prefix = upperAscii(aTableName) + u".";
  for (std::int32_t i = 0; i < Count(); ++i) {
    TnxSqlSelection* item = GetItem(i);
    if (upperAscii(trimmed(item->ToString())).rfind(prefix, 0) == 0 || !item->SimpleExpression()) continue;
    item->SimpleExpression()->Traverse(
        [&aTableName](TnxSqlNode* aNode, platform::TObject*) {
          auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode);
          if (ref && ref->TableNameStr().empty() && !ref->IsFunction()) ref->SetTableNameStr(aTableName);
        },
        nullptr, true);
  }
}
// Builds the star item as a chain of selection, expression, term, column factor and a field ref
// with no names, each created under the one before it. The owned holders let go only once each
// link is handed on.
void TnxSqlSelectionList::AddSelectAll() {
  auto item = nxCreateOwned<TnxSqlSelection>(this);
  auto exp = nxCreateOwned<TnxSqlSimpleExpression>(item.get());
  TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
  auto* fac = static_cast<TnxSqlFacColumn*>(term->AddFactor(platform::create<TnxSqlFacColumn>(term)));
  fac->SetFieldRef(platform::create<TnxSqlFieldRef>(fac));
  item->SetSimpleExpression(exp.release());
  Add(item.release());
}
// Each entry is cloned under the new list, so a pointer repeated in this list becomes distinct
// copies.
TnxSqlNode* TnxSqlSelectionList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlSelectionList>(AParent);
  for (std::int32_t i = 0; i < Count(); ++i) n->Add(GetItem(i)->Clone(n.get()));
  return n.release();
}

// ---------------------------------------------------------------- SELECT

TnxSqlSELECT::TnxSqlSELECT(TnxSqlNode* AParent)
    : TnxSqlSelectBase(AParent),
      FTablesReferencedByOrder(nxCreateOwned<TnxInternalTableRefList>()),
      FOrderByScope(nxCreateOwned<TnxSqlOrderByScope>()) {}

// Teardown order: the close event is disconnected, then the row builder and the held result table
// go while the FROM references still exist. The references, clauses and plans follow, and the run
// state is dropped last. FindRunState is used rather than RunState, so destroying a node never
// creates states.
TnxSqlSELECT::~TnxSqlSELECT() {
  if (ssRequestCloseEvent) ssRequestCloseEvent->Disconnect();
  FRowBuilder.reset();
  if (TnxSqlSelectRun* run = FindRunState()) run->ResultTable.reset();
  ReleaseTableRefs();
  ClearClauses();
  DropPlans();
  if (TnxSqlRunStates* states = nxSqlFindRunStates(*this)) states->Drop(this);
}

// Creates the tree's run states and this node's state at first use. The read-only getters below
// use FindRunState instead, and so fall back to defaults before any run.
TnxSqlSelectRun& TnxSqlSELECT::RunState() { return nxSqlRunStatesOf(*this).State(this); }

TnxSqlSelectRun* TnxSqlSELECT::FindRunState() const {
  const TnxSqlRunStates* states = nxSqlFindRunStates(*this);
  return states ? states->Find(this) : nullptr;
}

std::int64_t TnxSqlSELECT::BuildCount() const {
  const TnxSqlSelectRun* run = FindRunState();
  return run ? run->BuildCount : 0;
}

TnxSqlTableProxy* TnxSqlSELECT::ResultTable() const {
  const TnxSqlSelectRun* run = FindRunState();
  return run ? run->ResultTable.get() : nullptr;
}

// A run value below 0 defers to the fixed TOP. A run that set 7 gives 7; a run state left at -1,
// or no state at all, gives FFixedLimitInt.
std::int32_t TnxSqlSELECT::LimitInt() const {
  const TnxSqlSelectRun* run = FindRunState();
  return run && run->LimitInt >= 0 ? run->LimitInt : FFixedLimitInt;
}

std::int32_t TnxSqlSELECT::LimitStart() const {
  const TnxSqlSelectRun* run = FindRunState();
  return run && run->LimitStart >= 0 ? run->LimitStart : FFixedLimitStart;
}

bool TnxSqlSELECT::LiveRequested() const {
  const TnxSqlSelectRun* run = FindRunState();
  return run && run->LiveRequested;
}

// Marks the derived rows as due only when the binding made no rows; the return value tells the
// caller whether it marked them.
bool TnxSqlSELECT::NoteDerivedRowsDue() {
  TnxSqlSelectRun& run = RunState();
  if (!run.RowsAtBind) run.DerivedRowsDue = true;
  return !run.RowsAtBind;
}

void TnxSqlSELECT::ClearClauses() {
  FSelectionList.reset();
  FTableRefList.reset();
  FGroupColumnList.reset();
  FCondExpWhere.reset();
  FCondExpHaving.reset();
  FOrderList.reset();
  fLimitIntFactor.reset();
  fLimitStartFactor.reset();
  fLimitIntExp.reset();
  fLimitStartExp.reset();
}

// Keeps TableAliases sorted by upper-cased alias for binary search. A duplicate ignoring ASCII
// case is refused with false and the first index is kept, so emp then EMP returns false.
bool TnxSqlSELECT::AddTableAlias(const nxString& aAlias, std::int32_t aIndex) {
  const nxString key = upperAscii(aAlias);
  auto it = std::lower_bound(TableAliases.begin(), TableAliases.end(), key,
                             [](const AliasEntry& e, const nxString& k) { return e.Key < k; });
  if (it != TableAliases.end() && it->Key == key) return false;
  TableAliases.insert(it, AliasEntry{key, aIndex});
  return true;
}
// Gives -1 when the alias was never added.
std::int32_t TnxSqlSELECT::TableAliasIndex(const nxString& aAlias) const {
  const nxString key = upperAscii(aAlias);
  auto it = std::lower_bound(TableAliases.begin(), TableAliases.end(), key,
                             [](const AliasEntry& e, const nxString& k) { return e.Key < k; });
  return it != TableAliases.end() && it->Key == key ? it->Index : -1;
}

bool TnxSqlSELECT::RefersToTemp() const { return FTableRefList && FTableRefList->RefersToTemp(); }
// A query block counts as a selection when its parent is a sub-query factor, an ALL or ANY clause,
// EXISTS, MATCH, or IN with a sub-query.
bool TnxSqlSELECT::IsSelection() const {
  TnxSqlNode* p = Parent();
  return p && (p->is<TnxSqlFacSub>() || p->is<TnxSqlAllOrAnyClause>() || p->is<TnxSqlCPExists>() ||
               p->is<TnxSqlCPMatch>() || p->is<TnxSqlInSub>());
}
// Looks up the view statement's class by name at run time. If it is not registered, nothing counts
// as a view; otherwise any ancestor of that class makes this block part of a view.
bool TnxSqlSELECT::IsView() const {
  const platform::ClassInfo* view = FindSqlNodeClass("TnxSqlCREATEVIEW");
  if (!view) return false;
  for (TnxSqlNode* p = Parent(); p; p = p->Parent())
    if (p->inheritsFrom(*view)) return true;
  return false;
}

bool TnxSqlSELECT::FromListRefersTo(const nxString& aTableName) {
  return FTableRefList && FTableRefList->RefersTo(aTableName);
}
std::int32_t TnxSqlSELECT::FromItemCount() const { return FTableRefList ? FTableRefList->Count() : 0; }
// Both outputs are cleared first and stay empty for an out-of-range index. The database name is
// filled only when the item has a table name.
void TnxSqlSELECT::FromItemNames(std::int32_t Index, nxString& aDatabaseName, nxString& aTableName) const {
  aDatabaseName.clear();
  aTableName.clear();
  if (!FTableRefList || Index < 0 || Index >= FTableRefList->Count()) return;
  TnxSqlTableRef* ref = FTableRefList->GetItem(Index);
  aTableName = ref->TablenameStr();
  if (!aTableName.empty()) aDatabaseName = ref->DatabaseNameStr();
}
nxString TnxSqlSELECT::FromItemAlias(std::int32_t Index) const {
  if (!FTableRefList || Index < 0 || Index >= FTableRefList->Count()) return {};
  return FTableRefList->GetItem(Index)->AliasStr();
}
std::int32_t TnxSqlSELECT::SelectionCount() const { return FSelectionList ? FSelectionList->Count() : 0; }
TnxSqlSimpleExpression* TnxSqlSELECT::SelectionExpression(std::int32_t Index) const {
  if (!FSelectionList || Index < 0 || Index >= FSelectionList->Count()) return nullptr;
  return FSelectionList->GetItem(Index)->SimpleExpression();
}
// A block without a select list is never qualified. WHERE, HAVING and ORDER BY count only when
// present, and GROUP BY is not consulted.
bool TnxSqlSELECT::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  if (!FSelectionList || !FSelectionList->AllColumnReferencesQualified(AliasName, QualRefList)) return false;
  if (FCondExpWhere && !FCondExpWhere->AllColumnReferencesQualified(AliasName, QualRefList)) return false;
  if (FCondExpHaving && !FCondExpHaving->AllColumnReferencesQualified(AliasName, QualRefList)) return false;
  return !FOrderList || FOrderList->AllColumnReferencesQualified(AliasName, QualRefList);
}

// A FROM alias equal to the name shadows it, so the answer is false at once even if the INTO
// target bears that name. Otherwise the INTO target is checked, then the select list, FROM, WHERE
// and HAVING.
bool TnxSqlSELECT::RefersTo(const nxString& aTableName) {
  if (FTableRefList && FTableRefList->HasSuchAlias(aTableName)) return false;
  if (sameText(TargetTablestr(), aTableName)) return true;
  return (FSelectionList && FSelectionList->RefersTo(aTableName)) ||
         (FTableRefList && FTableRefList->RefersTo(aTableName)) ||
         (FCondExpWhere && FCondExpWhere->RefersTo(aTableName)) ||
         (FCondExpHaving && FCondExpHaving->RefersTo(aTableName));
}
bool TnxSqlSELECT::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return (FSelectionList && FSelectionList->RefersTo(aTableName, aColumnName)) ||
         (FOrderList && FOrderList->RefersTo(aTableName, aColumnName)) ||
         (FGroupColumnList && FGroupColumnList->RefersTo(aTableName, aColumnName)) ||
         (FTableRefList && FTableRefList->RefersTo(aTableName, aColumnName)) ||
         (FCondExpWhere && FCondExpWhere->RefersTo(aTableName, aColumnName)) ||
         (FCondExpHaving && FCondExpHaving->RefersTo(aTableName, aColumnName));
}
bool TnxSqlSELECT::RefersToContextVars(TnxSqlContext* Context) {
  return (FSelectionList && FSelectionList->RefersToContextVars(Context)) ||
         (FTableRefList && FTableRefList->RefersToContextVars(Context)) ||
         (FCondExpWhere && FCondExpWhere->RefersToContextVars(Context)) ||
         (FCondExpHaving && FCondExpHaving->RefersToContextVars(Context));
}
// Copies TOP's settings and deep clones of the clauses. This node's run state is created here and
// takes the source's effective limit (from its run or its fixed value), but a start only from a
// run, or -1 when the source never ran. The FROM list is always created, so a clone has one even
// when the source had none.
void TnxSqlSELECT::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlSELECT>(&Source);
  if (!s) ErrorNotCompatible(Source);
  ClearClauses();
  FDistinct = s->FDistinct;
  {
    TnxSqlSelectRun& run = RunState();
    run.LimitInt = s->LimitInt();
    const TnxSqlSelectRun* from = s->FindRunState();
    run.LimitStart = from ? from->LimitStart : -1;
  }
  FLimitPercent = s->FLimitPercent;
  FFixedLimitInt = s->FFixedLimitInt;
  FFixedLimitStart = s->FFixedLimitStart;
  // TOP's factors are cloned under the parent rather than this block, just as LoadFromStream
  // creates its parameter under the parent.
  fLimitIntFactor.reset(cloneOf(s->fLimitIntFactor.get(), Parent()));
  fLimitStartFactor.reset(cloneOf(s->fLimitStartFactor.get(), Parent()));
  fLimitIntExp.reset(cloneOf(s->fLimitIntExp.get(), this));
  fLimitStartExp.reset(cloneOf(s->fLimitStartExp.get(), this));
  FSelectionList.reset(cloneOf(s->FSelectionList.get(), this));
  FCondExpWhere.reset(cloneOf(s->FCondExpWhere.get(), this));
  FGroupColumnList.reset(cloneOf(s->FGroupColumnList.get(), this));
  FCondExpHaving.reset(cloneOf(s->FCondExpHaving.get(), this));
  FOrderList.reset(cloneOf(s->FOrderList.get(), this));
  FTableRefList = nxCreateOwned<TnxSqlTableRefList>(this);
  if (s->FTableRefList) FTableRefList->Assign(*s->FTableRefList);
  // Target names are copied as text only, with no node.
  FTargetTable = TnxSqlNameRef{nullptr, s->TargetTablestr()};
  FTargetDatabase = TnxSqlNameRef{nullptr, s->TargetDatabasestr()};
}
// Assign runs after creation, so the clone's run state is made in the run states of the tree the
// clone was created in.
TnxSqlNode* TnxSqlSELECT::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlSELECT>(AParent);
  n->Assign(*this);
  return n.release();
}
// TOP is not compared.
bool TnxSqlSELECT::Equals(const TnxSqlNode* ANode) const {
  // Table names compare with sameText, and each clause must match per same().
  const auto* o = platform::objectAs<TnxSqlSELECT>(ANode);
  return o && o->FDistinct == FDistinct && sameText(TargetTablestr(), o->TargetTablestr()) &&
         sameText(TargetDatabasestr(), o->TargetDatabasestr()) &&
         same(FSelectionList.get(), o->FSelectionList.get()) && same(FTableRefList.get(), o->FTableRefList.get()) &&
         same(FCondExpWhere.get(), o->FCondExpWhere.get()) &&
         same(FGroupColumnList.get(), o->FGroupColumnList.get()) &&
         same(FCondExpHaving.get(), o->FCondExpHaving.get()) && same(FOrderList.get(), o->FOrderList.get());
}

namespace {

// Written in the slot that otherwise holds the fixed TOP count. A value below -100 tells
// LoadFromStream that the TOP parts follow at the end of the record.
constexpr std::int32_t kTopLayoutMarker = -102;

}  // namespace

void TnxSqlSELECT::LoadFromStream(TnxSqlPSMReader& Stream) {
  ClearClauses();
  FDistinct = Stream.ReadBool();
  // The second value is either the fixed TOP count, for a layout without trailing TOP parts, or a
  // layout marker.
  const std::int32_t marker = Stream.ReadInt();
  FFixedLimitInt = marker;
  FFixedLimitStart = Stream.ReadInt();
  FLimitPercent = Stream.ReadBool();
  FSelectionList.reset(readNode<TnxSqlSelectionList>(Stream, this, true));
  FTargetTable = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FTargetDatabase = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FTableRefList.reset(readNode<TnxSqlTableRefList>(Stream, this, false));
  FCondExpWhere.reset(readNode<TnxSqlCondExp>(Stream, this, true));
  FGroupColumnList.reset(readNode<TnxSqlGroupColumnList>(Stream, this, true));
  FCondExpHaving.reset(readNode<TnxSqlCondExp>(Stream, this, true));
  FOrderList.reset(readNode<TnxSqlOrderList>(Stream, this, true));
  // Below -100, the parameter factor and the fixed count follow the ORDER BY list; below -101, an
  // optional TOP expression follows as well. SaveToStream writes -102, so its own records carry
  // all three, while -101 has no expression.
  if (marker < -100) {
    // Reset so the marker value is not kept as the count.
    FFixedLimitInt = -1;
    if (TnxOwned<TnxSqlNode> parm{Stream.ReadNodeOpt(this)})
      // A new reference takes the next parameter number of the statement.
      fLimitIntFactor.reset(platform::create<TnxSqlFacParm>(Parent() ? Parent() : this));
    FFixedLimitInt = Stream.ReadInt();
    if (marker < -101) {
      TnxOwned<TnxSqlNode> exp{Stream.ReadNodeOpt(this)};
      // A node of any other class is freed with exp's holder.
      if (exp && exp->is<TnxSqlSimpleExpression>()) fLimitIntExp.reset(static_cast<TnxSqlSimpleExpression*>(exp.release()));
    }
  }
}
// Field order must match LoadFromStream: the marker takes the count's slot, and the real fixed
// count is written after the parameter factor. Of TOP's start, only the fixed value is written.
void TnxSqlSELECT::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FDistinct);
  Stream.WriteInt(kTopLayoutMarker);
  Stream.WriteInt(FFixedLimitStart);
  Stream.WriteBool(FLimitPercent);
  Stream.WriteNodeOpt(FSelectionList.get());
  Stream.WriteLString(TargetTablestr());
  Stream.WriteLString(TargetDatabasestr());
  if (FTableRefList)
    Stream.WriteNode(FTableRefList.get());
  else {
    // Every SELECT has a FROM list in the stream, an empty one if need be.
    TnxOwned<TnxSqlTableRefList> empty{platform::create<TnxSqlTableRefList>(const_cast<TnxSqlSELECT*>(this))};
    Stream.WriteNode(empty.get());
  }
  Stream.WriteNodeOpt(FCondExpWhere.get());
  Stream.WriteNodeOpt(FGroupColumnList.get());
  Stream.WriteNodeOpt(FCondExpHaving.get());
  Stream.WriteNodeOpt(FOrderList.get());
  Stream.WriteNodeOpt(fLimitIntFactor.get());
  Stream.WriteInt(FFixedLimitInt);
  Stream.WriteNodeOpt(fLimitIntExp.get());
}
// TOP is printed only when the effective limit is 0 or more. With 5, PERCENT and a start of 2, it
// reads SELECT TOP 5 PERCENT, 2. A blank select list prints as *.
nxString TnxSqlSELECT::ToString() const {
  nxString s = u"SELECT";
  if (FDistinct) s += u" DISTINCT";
  if (LimitInt() >= 0) {
    s += cat({u" TOP ", nxIntToStr(LimitInt())});
    if (FLimitPercent) s += u" PERCENT";
    if (LimitStart() != -1) s += cat({u", ", nxIntToStr(LimitStart())});
  }
  const nxString list = FSelectionList ? FSelectionList->ToString() : nxString();
  s += trimmed(list).empty() ? nxString(u" *") : list;
  if (!TargetTablestr().empty()) {
    s += u" INTO ";
    if (!TargetDatabasestr().empty()) s += TargetDatabasestr() + u".";
    s += TargetTablestr();
  }
  if (FTableRefList) s += cat({u" FROM", FTableRefList->ToString()});
  if (FCondExpWhere) s += cat({u" WHERE", FCondExpWhere->ToString()});
  if (FGroupColumnList) s += cat({u" GROUP BY", FGroupColumnList->ToString()});
  if (FCondExpHaving) s += cat({u" HAVING", FCondExpHaving->ToString()});
  if (FOrderList) s += cat({u" ORDER BY ", FOrderList->ToString()});
  return s;
}
// With IncludeNested false nothing is visited, this node included, so a walk that excludes nested
// nodes stops at a block.
void TnxSqlSELECT::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  if (!IncludeNested) return;
  Callback(this, UserData);
  if (FSelectionList) FSelectionList->Traverse(Callback, UserData, IncludeNested);
  if (FTableRefList) FTableRefList->Traverse(Callback, UserData, IncludeNested);
  if (FCondExpWhere) FCondExpWhere->Traverse(Callback, UserData, IncludeNested);
  if (FGroupColumnList) FGroupColumnList->Traverse(Callback, UserData, IncludeNested);
  if (FCondExpHaving) FCondExpHaving->Traverse(Callback, UserData, IncludeNested);
  if (FOrderList) FOrderList->Traverse(Callback, UserData, IncludeNested);
  // TOP's markers too: a kept tree's markers forget the list of the
  // statement that goes.
  if (fLimitIntFactor) fLimitIntFactor->Traverse(Callback, UserData, IncludeNested);
  if (fLimitIntExp) fLimitIntExp->Traverse(Callback, UserData, IncludeNested);
  if (fLimitStartFactor) fLimitStartFactor->Traverse(Callback, UserData, IncludeNested);
  if (fLimitStartExp) fLimitStartExp->Traverse(Callback, UserData, IncludeNested);
}
