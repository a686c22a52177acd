// Binding of a query block: TOP values, the FROM entries and their tables,
// wildcard expansion, the column list, column resolution and unbinding.
#include <atomic>
#include <utility>

#include "nxllUtils.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlProxies.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpOperator.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

namespace {

std::atomic<std::int64_t> bdBindings{0};

std::int32_t bdIntValue(TnxSqlContext* Context, TnxSqlNode* aNode) {
  platform::Variant v;
  if (auto* p = platform::objectAs<TnxSqlFacParm>(aNode))
    p->GetValue(Context, v);
  else if (auto* e = platform::objectAs<TnxSqlSimpleExpression>(aNode))
    e->GetValue(Context, v);
  if (v.isNullOrEmpty()) return -1;
  return std::int32_t(v.toInt64());
}

// The column factor's reference when aItem is exactly one column factor.
TnxSqlFieldRef* bdColumnRef(TnxSqlSelection* aItem) {
  TnxSqlSimpleExpression* e = aItem ? aItem->SimpleExpression() : nullptr;
  if (!e || e->TermCount() < 1 || e->Term(0)->FactorCount() < 1) return nullptr;
  auto* fac = platform::objectAs<TnxSqlFacColumn>(e->Term(0)->Factor(0));
  return fac ? fac->FieldRef() : nullptr;
}

// A new select item of one column factor table.field, marked as added by a wildcard.
TnxSqlSelection* bdColumnSelection(TnxSqlSelectionList* aList, const nxString& aTable, const nxString& aField) {
  auto item = nxCreateOwned<TnxSqlSelection>(aList);
  auto exp = nxCreateOwned<TnxSqlSimpleExpression>(item.get());
  TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
  auto* fac = static_cast<TnxSqlFacColumn*>(term->AddFactor(platform::create<TnxSqlFacColumn>(term)));
  auto* ref = platform::create<TnxSqlFieldRef>(fac);
  ref->SetTableNameStr(aTable);
  ref->SetFieldNameStr(aField);
  ref->SetAddedByWildcard(true);
  fac->SetFieldRef(ref);
  item->SetSimpleExpression(exp.release());
  return item.release();
}

// A FROM entry whose rows the binding left to the run: a derived table
// bound by its columns alone.
bool bdDerivedDue(const TnxSqlSelectRun& aRun, const TnxInternalTableRef& aEntry) {
  return aRun.DerivedRowsDue && aEntry.UnNamed && aEntry.TableExp;
}

// A FROM entry whose rows the next build makes again for a new execution
// or round (TnxSqlSelectRun's marks): the derived and joined tables read
// once per execution (those read anew per outer row or round have
// refreshers of their own), an outer join's also per round.
bool bdRunDue(const TnxSqlSelectRun& aRun, const TnxInternalTableRef& aEntry) {
  if (!aEntry.TableExp || aEntry.RefreshFunc()) return false;
  if (aRun.RunRowsDue) return true;
  TnxSqlJoinTableExp* join = nullptr;
  return aRun.RoundRowsDue && (aEntry.TableExp->IsLeftOrRightJoin(join) || aEntry.TableExp->IsFullJoin(join));
}

// The rows of one FROM entry its query makes (a derived or joined table),
// owned by the build that reads them: Open makes them for this run (through
// the entry's refresher when it reads anew per outer row) and answers the
// table they stand in, nil when they came in a table of other columns;
// aIndices: the table's external indices are filled again after.
class TFromEntryInput final : public TnxSqlTableInput {
 public:
  TFromEntryInput(TnxInternalTableRef& aEntry, bool aIndices) : fiEntry(aEntry), fiIndices(aIndices) {}
  TnxSqlTableProxy* Open(TnxSqlContext* aContext) override {
    if (const TnxSqlTableRefresher& refresh = fiEntry.RefreshFunc())
      refresh(aContext);
    else
      fiEntry.TableExp->RefreshForRun(aContext);
    TnxSqlTableProxy* t = fiEntry.Table();
    if (t && fiIndices) t->RefreshExternalIndices();
    return t;
  }

 private:
  TnxInternalTableRef& fiEntry;
  bool fiIndices;
};

nxString bdLabel(TnxSqlTableProxy* aTable) { return aTable->Alias().empty() ? aTable->Name() : aTable->Alias(); }

// Some ancestor is a routine, a trigger or a loop.
bool bdInRoutineOrLoop(TnxSqlNode* aNode) {
  for (TnxSqlNode* p = aNode->Parent(); p; p = p->Parent()) {
    const std::string_view n = p->className();
    if (n == "TnxSqlCREATEPROC" || n == "TnxSqlCREATEFUNC" || n == "TnxSqlCREATETRIGGER" || n == "TnxSqlWHILE" ||
        n == "TnxSqlREPEAT")
      return true;
  }
  return false;
}

// The star items of the tables inside a join, in the order of its
// operands: the merged columns of USING and NATURAL once and unqualified,
// every other column qualified by its table's label.
struct bdStarWalk {
  TnxSqlSelectionList* list;
  nxString qualifier;
  std::vector<std::pair<nxString, TnxSqlSelection*>> items;
  std::vector<TnxSqlJoinTableExp*> joins;  // enclosing joins, innermost last

  bool has(const nxString& aKey) const {
    for (const auto& [key, item] : items)
      if (sameText(key, aKey)) return true;
    return false;
  }
  void add(const nxString& aKey, const nxString& aLabel, const nxString& aField, bool aNotQualifiable) {
    if (has(aKey)) return;
    TnxSqlSelection* item = bdColumnSelection(list, aLabel, aField);
    item->SetNotQualifiable(aNotQualifiable);
    items.emplace_back(aKey, item);
  }
  // A column that the join merges: named in its USING list, or common to
  // both sides of a NATURAL join.
  static bool sharedBy(TnxSqlJoinTableExp* aJoin, const nxString& aName) {
    if (aJoin->UsingList() && aJoin->UsingList()->ReferencesFieldName(aName)) return true;
    return aJoin->Natural() && aJoin->LeftTable() && aJoin->RightTable() && aJoin->LeftTable()->FieldByName(aName) &&
           aJoin->RightTable()->FieldByName(aName);
  }
  bool shared(const nxString& aName) const {
    for (TnxSqlJoinTableExp* j : joins)
      if (sharedBy(j, aName)) return true;
    return false;
  }
  void collect(TnxSqlTableProxy* aTable, const nxString& aLabel) {
    if (!aTable) return;
    if (!qualifier.empty() && !sameText(qualifier, aLabel)) return;
    TnxSqlJoinTableExp* own = joins.back();
    if (qualifier.empty())
      for (std::int32_t f = 0; f < aTable->FieldCount(); ++f) {
        const nxString name = aTable->FieldNC(f)->Name();
        if (sharedBy(own, name)) add(name, nxString(), name, own->UsingList() != nullptr);
      }
    for (std::int32_t f = 0; f < aTable->FieldCount(); ++f) {
      const nxString name = aTable->FieldNC(f)->Name();
      if (shared(name)) {
        if (qualifier.empty()) add(name, nxString(), name, false);
      } else if (aLabel.empty()) {
        add(name, nxString(), name, false);
      } else {
        add(cat({aLabel, u".", name}), aLabel, name, false);
      }
    }
  }
  void walk(TnxSqlJoinTableExp* aJoin) {
    joins.push_back(aJoin);
    for (std::int32_t side = 0; side < 2; ++side) {
      TnxSqlTableRef* ref = side == 0 ? aJoin->TableRef1() : aJoin->TableRef2();
      if (TnxSqlJoinTableExp* nested = ref->NestedJoin()) {
        walk(nested);
        continue;
      }
      const nxString label = ref->AliasStr().empty() ? ref->TablenameStr() : ref->AliasStr();
      collect(side == 0 ? aJoin->LeftTable() : aJoin->RightTable(), label);
    }
    joins.pop_back();
  }
};

}  // namespace

std::int64_t nxSqlSelectBindings() { return bdBindings.load(std::memory_order_relaxed); }

bool TnxSqlSELECT::IsNestedInStatement() {
  for (TnxSqlNode* p = GetContextParent(); p; p = p->GetContextParent()) {
    const std::string_view n = p->className();
    if (n == "TnxSqlSELECT" || n == "TnxSqlUPDATE" || n == "TnxSqlDELETE" || n == "TnxSqlINSERT" ||
        n == "TnxSqlCREATETRIGGER")
      return true;
  }
  return false;
}

std::int32_t TnxSqlSELECT::ResultColumnCount() { return FSelectionList ? FSelectionList->Count() : 0; }

void TnxSqlSELECT::TopValues(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  if (fLimitIntFactor)
    run.LimitInt = bdIntValue(Context, fLimitIntFactor.get());
  else if (fLimitIntExp)
    run.LimitInt = bdIntValue(Context, fLimitIntExp.get());
  else
    run.LimitInt = FFixedLimitInt;
  if (fLimitStartFactor)
    run.LimitStart = bdIntValue(Context, fLimitStartFactor.get());
  else if (fLimitStartExp)
    run.LimitStart = bdIntValue(Context, fLimitStartExp.get());
  else
    run.LimitStart = FFixedLimitStart;
  if (run.LimitInt != -1) {
    if (run.LimitInt < 0) StatementError(u"TOP must specify a value >= 0");
    if (run.LimitStart != -1 && run.LimitStart < 1)
      StatementError(u"The optional start value on TOP must be 1 or greater");
  }
}

void TnxSqlSELECT::ReleaseTableRefs() {
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TnxInternalTableRef* e = list.GetItem(i);
    TnxSqlTableProxy* t = e->Table();
    e->SetTable(nullptr);
    // The query closes the tables its FROM items opened by name; what they
    // made (a view's or a function's result) stays until they unbind.
    if (e->TableRef2 && e->TableRef2->IsOpenedTable(t)) e->TableRef2->CloseOpenedTable();
  }
  list.Clear();
  TableAliases.clear();
  FBound = -1;
  FBoundGen = -1;
}

void TnxSqlSELECT::BindTables(TnxSqlContext* Context) {
  if (!FTableRefList) return;
  {
    fBindingTables = true;
    struct EndBindingTables {
      bool& b;
      ~EndBindingTables() { b = false; }
    } endBindingTables{fBindingTables};
    for (std::int32_t i = 0; i < FTableRefList->Count(); ++i)
      FTableRefList->GetItem(i)->AddTableReference(Context, this);
  }
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  // The same table twice needs an alias on one of them.
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TnxInternalTableRef* a = list.GetItem(i);
    if (a->UnNamed || !a->TableRef2 || !a->TableRef2->AliasStr().empty()) continue;
    for (std::int32_t k = i + 1; k < list.Count(); ++k) {
      TnxInternalTableRef* b = list.GetItem(k);
      if (b->UnNamed || !b->TableRef2 || !b->TableRef2->AliasStr().empty()) continue;
      if (sameText(a->Name, b->Name)) StatementError(u"Ambiguous table reference: " + b->Name);
    }
  }
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TnxInternalTableRef* e = list.GetItem(i);
    if (e->UnNamed) {
      // A derived table inside another statement needs a name to be
      // referred to by.
      TnxSqlTableProxy* t = e->Table();
      nxAssert(t != nullptr, "a derived table has its result");
      TnxSqlSELECT* inner = e->TableExp ? e->TableExp->SelectOfResult(t) : nullptr;
      if (inner && t->Alias().empty() && inner->IsNestedInStatement() && !bdInRoutineOrLoop(inner))
        throw EnxSqlException(u"Correlation name for subquery expected:\r%s", {inner->ToString()});
      continue;
    }
    if (!e->TableRef2) continue;
    if (e->TableRef2->TablenameStr().empty()) {
      // TABLE(function): the function's result table, run now.
      if (!e->TableRef2->FuncNameStr().empty() && !e->TableRef2->TableExp())
        e->SetTable(e->TableRef2->GetTable(Context, somReadOnly));
      continue;
    }
    TnxSqlTableProxy* t = e->TableRef2->GetTable(Context, LiveRequested() ? somWriteShared : somReadOnly);
    if (!t) ErrorUnableToOpenTable(e->TableRef2->TablenameStr(), e->TableRef2->LocationStr());
    e->SetTable(t);
    if (!ssRequestClose) {
      ssRequestCloseEvent =
          platform::create<TnxRequestCloseHandlerEvent>([this](platform::TObject*) { RequestClose(); });
      ssRequestClose = TnxIntfPtr<InxRequestCloseHandler>(static_cast<InxRequestCloseHandlerEvent*>(ssRequestCloseEvent));
    }
    t->SetCloseNotification(ssRequestClose);
  }
}

void TnxSqlSELECT::ExpandWildcards() {
  FSelectStarFromSingleTable = true;
  if (fOrigSelectionList) {
    FSelectionList.reset(cloneOf(fOrigSelectionList.get(), this));
  } else if (FSelectionList) {
    fOrigSelectionList.reset(cloneOf(FSelectionList.get(), this));
  }
  if (!FSelectionList) return;
  if (FSelectionList->Count() != 1) FSelectStarFromSingleTable = false;
  LogVerbose(u"* ExpandWildcards");
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  for (std::int32_t i = FSelectionList->Count() - 1; i >= 0; --i) {
    TnxSqlSelection* item = FSelectionList->GetItem(i);
    TnxSqlFieldRef* ref = bdColumnRef(item);
    if (!ref || !ref->FieldNameStr().empty() || ref->IsFunction()) {
      FSelectStarFromSingleTable = false;
      continue;
    }
    const nxString qualifier = ref->TableNameStr();
    std::vector<TnxSqlSelection*> items;
    for (std::int32_t k = 0; k < list.Count(); ++k) {
      TnxInternalTableRef* entry = list.GetItem(k);
      TnxSqlTableProxy* t = entry->Table();
      if (!t) ErrorNotImplemented(u"TnxSqlSELECT.ExpandWildcards of a function item");
      TnxSqlJoinTableExp* join = entry->TableExp ? entry->TableExp->JoinTableExp() : nullptr;
      if (join && entry->TableExp->SetTermCount() == 0 && !(!qualifier.empty() && sameText(qualifier, t->Alias()))) {
        bdStarWalk walk{FSelectionList.get(), qualifier, {}, {}};
        walk.walk(join);
        for (auto& entryItem : walk.items) items.push_back(entryItem.second);
        continue;
      }
      // A derived table goes by its alias only; a view's result table, made
      // under a name of its own, by the name the FROM item gives it.
      const bool view = !entry->UnNamed && t->Alias().empty() && entry->TableRef2 && entry->TableRef2->HoldsView();
      const nxString label = entry->UnNamed ? t->Alias() : view ? entry->Name : bdLabel(t);
      if (!qualifier.empty() && !sameText(label, qualifier)) continue;
      for (std::int32_t f = 0; f < t->FieldCount(); ++f)
        items.push_back(bdColumnSelection(FSelectionList.get(), label, t->FieldNC(f)->Name()));
    }
    if (!qualifier.empty() && items.empty() && TableAliasIndex(qualifier) < 0 && list.IndexOf(nxString(), qualifier) < 0)
      StatementError(u"Unable to resolve table or alias " + qualifier + u".");
    if (!qualifier.empty() && list.Count() != 1) FSelectStarFromSingleTable = false;
    platform::TObject::free(FSelectionList->Remove(i));
    for (std::size_t k = 0; k < items.size(); ++k) FSelectionList->Insert(i + std::int32_t(k), items[k]);
  }
  if (VerboseLogging()) LogVerbose(u"Expanded to :\r" + ToString());
}

void TnxSqlSELECT::Bind(bool /*Prebinding*/, TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  // Sub-queries nest their binding and their runs on the stack.
  nxSqlCheckStack(u"a sub-query");
  if (!FDatabase)
    if (TnxSqlRootNode* owner = Owner()) SetDatabase(owner->Database());
  if (fFirstSimplify) {
    fFirstSimplify = false;
    while (Simplify(Context)) {
    }
  }
  TopValues(Context);
  TnxSqlNodeUse use(*this);
  if (fBinding) {
    fBinding = false;
    return;
  }
  fBinding = true;
  struct EndBinding {
    bool& b;
    ~EndBinding() { b = false; }
  } endBinding{fBinding};
  // 5. references in WHERE and HAVING resolve afresh
  if (!IsNestedInStatement()) {
    if (FCondExpWhere) FCondExpWhere->Unbind();
    if (FCondExpHaving) FCondExpHaving->Unbind();
  }
  DropPlans();
  ReleaseTableRefs();
  run.DerivedRowsDue = run.RunRowsDue = run.RoundRowsDue = false;
  BindTables(Context);
  ExpandWildcards();
  if (FCondExpWhere) FCondExpWhere->MatchType(Context, nxtBoolean);
  if (FCondExpHaving) FCondExpHaving->MatchType(Context, nxtBoolean);
  Columns()->Clear();
  if (FSelectionList)
    for (std::int32_t i = 0; i < FSelectionList->Count(); ++i) FSelectionList->GetItem(i)->AddColumnDef(this);
  FHaveAggregates = false;
  if (FSelectionList)
    FSelectionList->Traverse(
        [this](TnxSqlNode* aNode, platform::TObject*) {
          if (auto* agg = platform::objectAs<TnxSqlAggregate>(aNode)) agg->FlagAggregate(this);
        },
        nullptr, false);
  AddHiddenOrderColumns();
  FVolatile = svUnchecked;
  ++FBindings;
  bdBindings.fetch_add(1, std::memory_order_relaxed);
  FBound = Context->ContextID;
  FBoundGen = Context->Generation;
  run.RunContextID = FBound;
  run.RunGeneration = FBoundGen;
}

TnxSqlFieldProxy* TnxSqlSELECT::FindField(TnxSqlTableProxy* aTable, const nxString& ColumnName) {
  return aTable ? aTable->FieldByName(ColumnName) : nullptr;
}

TnxSqlFieldProxy* TnxSqlSELECT::BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                                           const nxString& TableName, const nxString& ColumnName,
                                           const nxString& SourceLoc, TnxSqlNode* BindingNode,
                                           TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                                           bool MustSucceed) {
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  const auto outer = [&](bool aMustSucceed) -> TnxSqlFieldProxy* {
    TnxSqlNode* parent = GetContextParent();
    if (!parent) return nullptr;
    try {
      return parent->BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc, this,
                                bsCorrelation, aIsOuterReference, aMustSucceed);
    } catch (const EnxBaseException&) {
      return nullptr;
    }
  };
  if (!TableName.empty()) {
    TnxSqlTableProxy* table = nullptr;
    const std::int32_t at = list.IndexOf(nxString(), TableName);
    if (at >= 0 && list.GetItem(at)->Table() && list.GetItem(at)->Table()->Alias().empty()) {
      table = list.GetItem(at)->Table();
    } else {
      const std::int32_t alias = TableAliasIndex(TableName);
      if (alias < 0 && !BindingDown && BindingStyle != bsEmbedded && FTableRefList) {
        // A table inside a join or a derived table: its FROM item maps the
        // column to the item's result.
        BindingDown = true;
        TnxSqlFieldProxy* f = nullptr;
        try {
          f = FTableRefList->FieldByQualifiedName(Context, DatabaseName, TableName, ColumnName);
        } catch (...) {
          BindingDown = false;
          throw;
        }
        BindingDown = false;
        if (f) return f;
      }
      if (alias < 0) {
        if (IsNestedInStatement()) {
          TnxSqlFieldProxy* f = outer(false);
          aIsOuterReference = true;
          FIsDependent = true;
          if (f || !MustSucceed) return f;
        }
        if (!MustSucceed) return nullptr;
        ErrorInvalidColumnReference(TableName + u"." + ColumnName + SourceLoc);
      }
      table = list.GetItem(alias)->Table();
      if (!table) {
        if (!MustSucceed) return nullptr;
        ErrorInvalidColumnReference(TableName + u"." + ColumnName + SourceLoc);
      }
    }
    TnxSqlFieldProxy* f = FindField(table, ColumnName);
    if (!f && MustSucceed) StatementError(u"Unknown column: " + TableName + u"." + ColumnName + SourceLoc);
    return f;
  }
  // A query block whose FROM list is not bound yet (a planner asking about
  // a sub-query before it runs) cannot tell whether a bare name is its own:
  // the name stays unresolved rather than bind to an outer query's column.
  if (list.Count() == 0 && FTableRefList && FTableRefList->Count() > 0 && !MustSucceed) return nullptr;
  TnxSqlFieldProxy* found = nullptr;
  TnxSqlTableProxy* foundTable = nullptr;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TnxSqlTableProxy* t = list.GetItem(i)->Table();
    TnxSqlFieldProxy* f = FindField(t, ColumnName);
    if (!f) continue;
    if (TnxSqlTableExp* exp = list.GetItem(i)->TableExp; exp && exp->IsAmbiguousColumn(ColumnName))
      StatementError(nxString(u"Ambiguous column reference:\"") + ColumnName + u"\" " + SourceLoc);
    if (found)
      StatementError(nxString(u"Ambiguous column reference:\"") + ColumnName + u"\" - member of " + bdLabel(t) +
                     u" and " + bdLabel(foundTable) + u" " + SourceLoc);
    found = f;
    foundTable = t;
  }
  if (found) return found;
  // While the FROM list binds, a join's build may plan with this query's
  // WHERE: a name there that no table bound so far holds may be a column of
  // a FROM item still to come (a join's merged USING column), never one of
  // an outer query. Names of a nested query block or a join's ON condition
  // go on outwards.
  if (fBindingTables && BindingStyle == bsNormal && !platform::objectAs<TnxSqlSelectBase>(BindingNode)) {
    if (MustSucceed) StatementError(u"Unknown column: " + ColumnName + SourceLoc);
    return nullptr;
  }
  TnxSqlFieldProxy* f = outer(MustSucceed);
  if (f) {
    FIsDependent = aIsOuterReference;
    if (!aIsOuterReference && IsNestedInStatement()) FIsDependent = true;
    return f;
  }
  if (MustSucceed) StatementError(u"Unknown column: " + ColumnName + SourceLoc);
  return nullptr;
}

void TnxSqlSELECT::RequestClose() {
  if (LockContainer()->UseCount() == 0) Unbind();
}

void TnxSqlSELECT::CheckRebind(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  if (nxSqlQualifierLookupDepth() > 0) return;
  if (FBound < 1 || (run.RunContextID == Context->ContextID && run.RunGeneration == Context->Generation)) return;
  // The binding and the plans made for it stay; what a run reads is made
  // current for this one. A new execution (context) makes the rows of the
  // derived tables and joins again, a new round (generation) those of an
  // outer join: the next build's inputs make them (MakeSourceRows); items
  // read anew per outer row or per round have their own refreshers. The
  // external indices are copies of their tables' keys and are filled again
  // at either, those of rows made again once their rows are.
  const bool newRun = run.RunContextID != Context->ContextID;
  run.RunContextID = Context->ContextID;
  run.RunGeneration = Context->Generation;
  if (newRun)
    run.RunRowsDue = true;
  else
    run.RoundRowsDue = true;
  // TOP given as a parameter or an expression takes this run's value.
  TopValues(Context);
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  bool gone = false;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TnxInternalTableRef* e = list.GetItem(i);
    if (TnxSqlTableProxy* t = e->Table()) {
      if (!bdRunDue(run, *e)) t->RefreshExternalIndices();
    } else {
      gone = gone || e->UnNamed;
    }
  }
  if (!gone) return;
  // A derived table whose rows came in a table of other columns: the
  // query binds again. The result table outlives the new binding: an
  // enclosing query read through it, and its bound fields and row sources
  // still point into it. The next build refills it.
  TnxOwned<TnxSqlTableProxy> keep = std::move(run.ResultTable);
  Unbind();
  run.ResultTable = std::move(keep);
  run.HaveData = false;
}

void TnxSqlSELECT::MakeSourceRows(TnxSqlContext* Context, std::vector<std::unique_ptr<TnxSqlTableInput>>& aInputs) {
  TnxSqlSelectRun& run = RunState();
  if (!run.DerivedRowsDue && !run.RunRowsDue && !run.RoundRowsDue) return;
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  for (std::int32_t i = 0; i < list.Count(); ++i) {
    TnxInternalTableRef* e = list.GetItem(i);
    const bool again = bdRunDue(run, *e);
    if (again || bdDerivedDue(run, *e)) aInputs.push_back(std::make_unique<TFromEntryInput>(*e, again));
  }
  run.DerivedRowsDue = run.RunRowsDue = run.RoundRowsDue = false;
  bool gone = false;
  for (const std::unique_ptr<TnxSqlTableInput>& input : aInputs) gone = !input->Open(Context) || gone;
  for (std::int32_t i = 0; i < list.Count() && !gone; ++i) gone = list.GetItem(i)->UnNamed && !list.GetItem(i)->Table();
  if (!gone) return;
  // The rows came in a table of other columns: the query binds again, its
  // derived tables made with their rows this once.
  for (const std::unique_ptr<TnxSqlTableInput>& input : aInputs) input->Close();
  aInputs.clear();
  TnxOwned<TnxSqlTableProxy> keep = std::move(run.ResultTable);
  Unbind();
  run.ResultTable = std::move(keep);
  run.RowsAtBind = true;
  struct EndRowsAtBind {
    bool& b;
    ~EndRowsAtBind() { b = false; }
  } endRowsAtBind{run.RowsAtBind};
  Bind(false, Context);
  run.DerivedRowsDue = false;
}

void TnxSqlSELECT::MakeViewRows(TnxSqlContext* Context) {
  if (!FTablesReferencedByOrder) return;
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  for (std::int32_t i = 0; i < list.Count(); ++i)
    if (TnxInternalTableRef* e = list.GetItem(i); !e->UnNamed && e->TableRef2) e->TableRef2->MakeViewRows(Context);
}

void TnxSqlSELECT::DropPlans() {
  FRowBuilder.reset();
  FBlockPlan.Drop();
}

void TnxSqlSELECT::Unbind() {
  TnxSqlNodeUse use(*this);
  if (FTableRefList) FTableRefList->Unbind();
  DropPlans();
  if (FCondExpWhere) FCondExpWhere->Unbind();
  if (FCondExpHaving) FCondExpHaving->Unbind();
  if (FSelectionList)
    for (std::int32_t i = 0; i < FSelectionList->Count(); ++i)
      if (TnxSqlSimpleExpression* e = FSelectionList->GetItem(i)->SimpleExpression()) e->Unbind();
  ReleaseTableRefs();
  ForgetKeptAnswers();
  TnxSqlSelectRun* run = FindRunState();
  if (!run) return;
  run->OuterValuesKept = false;
  run->ResultTable.reset();
  PassSpareTable();
}

void TnxSqlSELECT::PassSpareTable(bool aClaim) {
  TnxSqlSelectRun* run = FindRunState();
  if (!run) return;
  run->PassedWatch = nullptr;
  run->PassedMapped = false;
  // A spare whose caller could not change it outlives the binding in its
  // database proxy, for the next result of its shape (this text run again,
  // or another).
  if (run->SpareTable && run->SpareReadOnly && run->SpareTable->Database()) {
    TnxSqlDatabaseProxy* proxy = run->SpareTable->Database();
    TnxIntfPtr<InxLifetimeMonitorRef> watch = run->SpareWatch;
    if (proxy->KeepSpareResult(std::move(run->SpareTable), std::move(run->SpareWatch)) && aClaim) {
      run->PassedWatch = std::move(watch);
      run->PassedMapped = run->SpareMapped;
      run->PassedShapedBindings = run->SpareShapedBindings;
      run->PassedShapedWide = run->SpareShapedWide;
    }
  }
  run->SpareTable.reset();
  run->SpareWatch = nullptr;
  run->SpareMapped = false;
  run->SpareReadOnly = false;
  run->SpareShapedBindings = -1;
  if (!run->PassedWatch) run->MappedTable = nullptr;
}

void TnxSqlSELECT::ReclaimSpareTable(TnxSqlDatabaseProxy* aProxy) {
  TnxSqlSelectRun* run = FindRunState();
  if (!run || !run->PassedWatch) return;
  TnxIntfPtr<InxLifetimeMonitorRef> watch = std::move(run->PassedWatch);
  const bool mapped = std::exchange(run->PassedMapped, false);
  const std::int64_t shaped = std::exchange(run->PassedShapedBindings, -1);
  TnxSqlTableProxy* table = aProxy ? aProxy->ReclaimSpareResult(watch.get()) : nullptr;
  if (!table) {
    run->MappedTable = nullptr;
    return;
  }
  run->SpareTable.reset(table);
  run->SpareWatch = std::move(watch);
  run->SpareReadOnly = true;
  run->SpareMapped = mapped;
  run->SpareShapedBindings = shaped;
  run->SpareShapedWide = run->PassedShapedWide;
}
