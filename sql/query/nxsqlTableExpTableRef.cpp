// FROM items (table references), the FROM list with its flattening of
// CROSS and simple INNER joins, and joined tables with their USING lists.
#include <algorithm>

#include "nxllUtils.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"
#include "nxsqlTableExpValues.h"

using namespace nxsqlte;

// ---------------------------------------------------------------- table reference

TnxSqlTableRef::~TnxSqlTableRef() { Clear(); }

void TnxSqlTableRef::AddParm(TnxSqlSimpleExpression* ValueExp) {
  FParmList.emplace_back(platform::create<TnxSqlExecParm>(ValueExp));
}
void TnxSqlTableRef::SetTableExp(TnxSqlTableExp* aExp) { FTableExp.reset(aExp); }

// An explicit database name wins. Otherwise the parents are walked up to the first root node that
// has a database, and that database's default name is returned. The result is empty when no such
// root exists. The const_cast is there only because the parent walk goes through non-const nodes.
nxString TnxSqlTableRef::DatabaseNameStr() const {
  if (!FDatabaseName.Empty()) return FDatabaseName.Get();
  auto* self = const_cast<TnxSqlTableRef*>(this);
  for (TnxSqlNode* p = self; p; p = p->Parent())
    if (auto* root = platform::objectAs<TnxSqlRootNode>(p))
      if (TnxSqlDatabaseProxy* db = root->Database()) return db->DefaultDatabaseStr();
  return nxString();
}
// A derived table or a TABLE(function) item with no alias has neither an alias nor a table name,
// so it gets the literal "UNNAMED".
nxString TnxSqlTableRef::SQLName() const {
  if (nxString a = AliasStr(); !a.empty()) return a;
  if (nxString t = TablenameStr(); !t.empty()) return t;
  return u"UNNAMED";
}
// The result is empty when the name carries no token, as after Assign or LoadFromStream. Assign
// keeps the text location in FAssignedLocation for that case.
nxString TnxSqlTableRef::LocationStr() const { return FTablename.Tok ? TokenRecLocation(FTablename.Tok) : nxString(); }
nxString TnxSqlTableRef::AliasLocationStr() const { return FAlias.Tok ? TokenRecLocation(FAlias.Tok) : nxString(); }

namespace {

// The database proxy of the statement that owns aNode.
TnxSqlDatabaseProxy* trStatementDatabase(TnxSqlNode* aNode) {
  // The first ancestor root with a database decides. The owner's binding database is used only
  // when no ancestor root has one, and null comes back when neither exists.
  for (TnxSqlNode* p = aNode; p; p = p->Parent())
    if (auto* root = platform::objectAs<TnxSqlRootNode>(p))
      if (TnxSqlDatabaseProxy* db = root->Database()) return db;
  if (TnxSqlRootNode* owner = aNode->Owner()) return owner->BindingDatabase();
  return nullptr;
}

// "$$UNNAMED", else "$$UNNAMED_n" with the smallest free n from 2.
nxString trUnnamed(const TnxInternalTableRefList& aList) {
  // Names are looked up with an empty database name. For example, if "$$UNNAMED" and "$$UNNAMED_2"
  // are both taken, the result is "$$UNNAMED_3". The loop ends because the list is finite.
  const nxString base = u"$$UNNAMED";
  if (aList.IndexOf(nxString(), base) < 0) return base;
  for (std::int32_t n = 2;; ++n) {
    nxString name = base;
    name += u"_";
    name += nxIntToStr(n);
    if (aList.IndexOf(nxString(), name) < 0) return name;
  }
}

// How many rows a query gives at most, known without running it: a block
// the product of its sources' counts (one row when it only aggregates), a
// UNION the sum of its operands', an EXCEPT its first operand's, an
// INTERSECT its smallest operand's; -1 where a part is unknown (a join as a
// query, a table function). REQUIRES: the query is bound.
constexpr std::int64_t kEstimateCap = std::int64_t(1) << 40;
std::int64_t trEstimate(TnxSqlTableExp* aExp);

// An ungrouped aggregate or HAVING gives exactly one row, so 1 is returned before any table is
// looked at. Otherwise the result is the product of each FROM entry's PlanRecordCount. It is -1
// when the list is missing, an entry has no table, or any count is negative.
std::int64_t trEstimate(TnxSqlSELECT* aSelect) {
  const bool grouped = aSelect->GroupColumnList() && aSelect->GroupColumnList()->Count() > 0;
  if ((aSelect->HaveAggregates() || aSelect->CondExpHaving()) && !grouped) return 1;
  TnxInternalTableRefList* list = aSelect->TablesReferencedByOrder();
  if (!list) return -1;
  std::int64_t rows = 1;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    TnxSqlTableProxy* t = list->GetItem(i)->Table();
    if (!t) return -1;
    const std::int64_t n = t->PlanRecordCount();
    if (n < 0) return -1;
    // A zero count makes the product 0. Comparing rows against cap/n before multiplying keeps the
    // product from overflowing. For example, with n = 2^20 and rows = 2^21, rows exceeds
    // 2^40/2^20, so the cap is taken instead of computing 2^41.
    rows = n == 0 ? 0 : std::min(kEstimateCap, rows > kEstimateCap / n ? kEstimateCap : rows * n);
  }
  return rows;
}

// This is declared ahead because the primary overload calls the term overload, which calls the
// primary overload in turn.
std::int64_t trEstimate(TnxSqlNonJoinTableTerm* aTerm);

// A primary is either a SELECT block or a parenthesised non-join expression, whose term is
// estimated. A null primary or any other form gives -1.
std::int64_t trEstimate(TnxSqlNonJoinTablePrimary* aPrimary) {
  if (!aPrimary) return -1;
  if (aPrimary->SelectSt()) return trEstimate(aPrimary->SelectSt());
  if (aPrimary->NonJoinTableExp()) return trEstimate(aPrimary->NonJoinTableExp()->NonJoinTableTerm());
  return -1;
}

// Each further set primary narrows the count to the smallest seen. For example, 10, 4 and 7 give
// 4. Once any part is unknown, the loop stops and -1 is returned.
std::int64_t trEstimate(TnxSqlNonJoinTableTerm* aTerm) {
  if (!aTerm) return -1;
  std::int64_t rows = trEstimate(aTerm->NonJoinTablePrimary());
  for (std::int32_t i = 0; i < aTerm->SetPrimariesCount() && rows >= 0; ++i) {
    const std::int64_t n = trEstimate(aTerm->SetPrimary(i));
    rows = n < 0 ? -1 : std::min(rows, n);
  }
  return rows;
}

// A join's rows at most: its operands' product (a derived operand counts
// with its own estimate).
std::int64_t trEstimate(TnxSqlJoinTableExp* aJoin) {
  // This uses the same capped product as a SELECT, over the two operand tables' PlanRecordCount
  // values. A missing operand table or a negative count gives -1.
  std::int64_t rows = 1;
  for (TnxSqlTableProxy* t : {aJoin->LeftTable(), aJoin->RightTable()}) {
    if (!t) return -1;
    const std::int64_t n = t->PlanRecordCount();
    if (n < 0) return -1;
    rows = n == 0 ? 0 : std::min(kEstimateCap, rows > kEstimateCap / n ? kEstimateCap : rows * n);
  }
  return rows;
}

// The first present form decides: nested expression, then join, then non-join expression. With
// none of them, rows stays -1 and the set-term loop does not run.
std::int64_t trEstimate(TnxSqlTableExp* aExp) {
  std::int64_t rows = -1;
  if (aExp->NestedTableExp())
    rows = trEstimate(aExp->NestedTableExp());
  else if (aExp->JoinTableExp())
    rows = trEstimate(aExp->JoinTableExp());
  else if (aExp->NonJoinTableExp())
    rows = trEstimate(aExp->NonJoinTableExp()->NonJoinTableTerm());
  // Any unknown set term makes the whole result -1. An EXCEPT term adds nothing, because its rows
  // come from the left side. Every other term adds its count, capped. For example, 5 UNION 3
  // EXCEPT 8 gives 8.
  for (std::int32_t i = 0; i < aExp->SetTermCount() && rows >= 0; ++i) {
    TnxSqlNonJoinTableTerm* t = aExp->SetTerm(i);
    const std::int64_t n = trEstimate(t);
    if (n < 0) return -1;
    if (t->SetOp() != soExcept) rows = std::min(kEstimateCap, rows + n);
  }
  return rows;
}

}  // namespace

std::int64_t nxSqlEstimatedRows(TnxSqlTableExp* aExp) { return trEstimate(aExp); }

// The statement database's view-loader hook builds the table. Null is returned when there is no
// hook or no database. The loader gets the nearest enclosing block (null if none), the table name,
// the target database and aRows, which chooses full rows or columns only.
TnxOwned<TnxSqlTableProxy> TnxSqlTableRef::LoadView(TnxSqlContext* Context, bool aRows) {
  TnxSqlDatabaseProxy* db = trStatementDatabase(this);
  const TnxSqlViewLoader loader = nxSqlHooksOf(db).ViewLoader;
  if (!loader || !db) return nullptr;
  TnxSqlNode* block = Parent();
  while (block && !block->is<TnxSqlBlock>()) block = block->Parent();
  return loader(block, Context, TablenameStr(), db->GetDatabase(DatabaseNameStr()), aRows);
}

// The view is reloaded at most once per context ID and generation. When the loader returns
// nothing, the held rows stay and only the stamp moves. A null context always reloads.
void TnxSqlTableRef::RefreshView(TnxSqlContext* Context) {
  TnxSqlTableProxy* held = Table();
  if (!held) return;
  if (Context && FViewContextID == Context->ContextID && FViewGeneration == Context->Generation) return;
  if (TnxOwned<TnxSqlTableProxy> fresh = LoadView(Context, true)) {
    // Bound fields point into the held table: the rows must come in its
    // columns.
    bool same = fresh->FieldCount() == held->FieldCount();
    // Only the field count and each field's type are compared, position by position. Names are not
    // checked.
    for (std::int32_t i = 0; same && i < held->FieldCount(); ++i)
      same = fresh->FieldNC(i)->GetType() == held->FieldNC(i)->GetType();
    if (!same)
      throw EnxInternalSQLException(u"The rows of view \"%s\" do not fit the columns it was bound with",
                                    {TablenameStr()});
    // release hands the fresh proxy over to TransplantCursorFrom. Only its rows survive in the
    // held proxy.
    held->TransplantCursorFrom(fresh.release());
    // Its external indices copy keys of the rows it held before.
    held->RefreshExternalIndices();
  }
  // The stamp is set even when no fresh view came, so the next call in the same generation skips
  // the reload.
  StampView(Context);
}

// A null context stamps -1 in both fields. GetTable does this when it binds a view by its columns
// alone, so the first run compares against -1.
void TnxSqlTableRef::StampView(TnxSqlContext* Context) {
  FViewContextID = Context ? Context->ContextID : -1;
  FViewGeneration = Context ? Context->Generation : -1;
}

// The function is resolved once through the named database's PSM dictionary resolver hub, then
// cached in FTargetFunc, which owns it from then on. This throws when there is no statement
// database, no function is found, or the function is intrinsic. The function is bound to that
// database and reparented under this item.
TnxSqlAbstractFunc* TnxSqlTableRef::GetTargetFunc() {
  if (auto* f = platform::objectAs<TnxSqlAbstractFunc>(FTargetFunc.get())) return f;
  TnxSqlDatabaseProxy* db = trStatementDatabase(this);
  if (!db) throw EnxSqlDatabaseProxyException(u"Database is nil!!");
  TnxSqlDatabaseProxy* database = db->GetDatabase(DatabaseNameStr());
  TnxSqlPSMDictionary* psm = database->PsmDictionary();
  TnxBaseResolverHub* hub = psm ? psm->FunctionResolverHub() : nullptr;
  TnxBaseSqlFunctionResolver* storage = nullptr;
  TnxSqlAbstractFunc* f = hub ? hub->LookupFunction(FuncNameStr(), this, storage) : nullptr;
  if (!f) throw EnxInternalSQLException(u"Function \"%s\" not found", {FuncNameStr()});
  // Only a stored function (a copy loaded for this item) returns a table.
  if (f->Intrinsic()) throw EnxInternalSQLException(u"Invalid function call");
  f->SetDatabase(database);
  if (f->Parent() != this) f->Reparent(this);
  FTargetFunc.reset(f);
  return f;
}

// Both determinism flags start true on every call, so they describe the latest evaluation only.
// Parameters beyond the function's argument count are ignored. Arguments the item does not supply
// are left unset in the list.
TnxOwned<TnxSqlTableProxy> TnxSqlTableRef::EvaluateFunctionTable(TnxSqlContext* Context) {
  TnxSqlAbstractFunc* f = GetTargetFunc();
  FTargetFuncIsDeterministic = true;
  FTargetFuncIsDeterministicWithinRow = true;
  TnxIntfPtr<InxVariantList> args;
  if (f->GetArgCount() > 0) {
    nxNewVariantList(f->GetArgCount(), args);
    for (std::int32_t i = 0; i < f->GetArgCount() && i < ParmCount(); ++i) {
      TnxSqlSimpleExpression* arg = GetParm(i)->ValueExp();
      nxString local;
      // A local variable passes its current value and locale straight from the context, or an
      // empty variant for an OUT parameter. Local variables never clear the determinism flags.
      if (Context && arg->IsLocalVariable(Context, local)) {
        if (f->GetParm(i)->Mode() == pmOut)
          args->SetValue(i, platform::Variant(), nullptr);
        else
          args->SetValue(i, Context->GetValue(local), Context->LookUpLocalLocaleDesc(local));
        continue;
      }
      // Each non-local argument clears FTargetFuncIsDeterministic when it is not deterministic
      // with false, and FTargetFuncIsDeterministicWithinRow when it is not deterministic with
      // true.
      if (!arg->IsDeterministic(Context, false)) FTargetFuncIsDeterministic = false;
      if (!arg->IsDeterministic(Context, true)) FTargetFuncIsDeterministicWithinRow = false;
      platform::Variant value;
      arg->GetValue(Context, value);
      args->SetValue(i, value, arg->GetLocaleDesc(Context));
    }
  }
  // args stays null when the function takes no arguments.
  return f->GetResultTable(Context, args.get());
}

// RecordsRead is stored as well, so RefreshFunctionTable can tell whether rows were read since the
// last evaluation. A null context stamps -1 in all three fields.
void TnxSqlTableRef::StampFunctionTable(TnxSqlContext* Context) {
  FFuncTableContextID = Context ? Context->ContextID : -1;
  FFuncTableGeneration = Context ? Context->Generation : -1;
  FFuncTableRecordsRead = Context ? Context->RecordsRead : -1;
}

// The table is re-evaluated unless it is the same context and generation, the arguments were
// deterministic within a row, and either they were fully deterministic or RecordsRead has not
// moved since the stamp. For example, an argument that is deterministic within a row but not fully
// re-evaluates once RecordsRead advances. A null context always re-evaluates.
void TnxSqlTableRef::RefreshFunctionTable(TnxSqlContext* Context) {
  if (!Table()) return;
  if (Context && FFuncTableContextID == Context->ContextID && FFuncTableGeneration == Context->Generation &&
      FTargetFuncIsDeterministicWithinRow &&
      (FTargetFuncIsDeterministic || FFuncTableRecordsRead == Context->RecordsRead))
    return;
  // The held proxy stays (bound fields point into it): the fresh rows move in.
  Table()->TransplantCursorFrom(EvaluateFunctionTable(Context).release());
  StampFunctionTable(Context);
}

// Derived tables and joins leave their whole refresh to their expression. A view reloads and a
// function item re-evaluates. A plain named table only has its external indices refreshed.
void TnxSqlTableRef::RefreshForRun(TnxSqlContext* Context) {
  if (FTableExp) {
    FTableExp->RefreshForRun(Context);
    return;
  }
  if (IsView)
    RefreshView(Context);
  else if (FTablename.Empty())
    RefreshFunctionTable(Context);
  if (TnxSqlTableProxy* t = Table()) t->RefreshExternalIndices();
}

// There are three kinds of item. A derived table or join returns its expression's result, which is
// not held here. A TABLE(function) item holds its evaluated table in FMadeTable. A named table is
// opened once and reused, falling back to a view when no table opens.
TnxSqlTableProxy* TnxSqlTableRef::GetTable(TnxSqlContext* Context, TnxSqlOpenmode aOpenMode) {
  if (FTablename.Empty() && FTableExp) {
    // A derived table or a join read by a join: the expression's result,
    // not held here, its columns only (the join's fill makes its rows, and
    // its plan counts with the estimate in print and run alike), but for a
    // fill that binds the join again.
    const auto* join = platform::objectAs<TnxSqlJoinTableExp>(Parent());
    // Rows are made now only when the parent join asks for its operands' rows at bind. Otherwise
    // only the columns come, counted by the query's estimate.
    const bool rows = join && join->OperandRowsAtBind();
    TnxSqlTableProxy* result = FTableExp->GetResultTable(Context, rows);
    if (result && !rows) result->SetPlanRecordCount(trEstimate(FTableExp.get()));
    // The alias is set only when it differs ignoring case, so repeated calls leave the proxy
    // alone.
    if (result && !FAlias.Empty() && !sameText(result->Alias(), AliasStr())) result->SetAlias(AliasStr());
    return result;
  }
  // The first call evaluates and stamps the function table. Later calls go through
  // RefreshFunctionTable, which may skip the evaluation.
  if (FTablename.Empty()) {
    // TABLE(function): the function's result table, this item's.
    if (FMadeTable) {
      RefreshFunctionTable(Context);
    } else {
      FMadeTable = EvaluateFunctionTable(Context);
      StampFunctionTable(Context);
    }
  } else if (!Table()) {
    TnxSqlDatabaseProxy* db = trStatementDatabase(this);
    if (!db) throw EnxSqlDatabaseProxyException(u"Database is nil!!");
    TnxSqlTableProxy* t = nullptr;
    try {
      t = db->TableByName(DatabaseNameStr(), TablenameStr(), AliasStr(), aOpenMode, false, nxString());
    } catch (const EnxSqlDatabaseProxyException& e) {
      // Only error 10018 is rethrown with the database name and its token location. Every other
      // proxy error propagates unchanged.
      if (e.ErrorCode() != 10018) throw;
      const nxString location = FDatabaseName.Tok ? TokenRecLocation(FDatabaseName.Tok) : nxString();
      throw EnxSqlDatabaseProxyException(10018, nxGetOrgPlaceholder() + u" (\"%s\"%s)", {DatabaseNameStr(), location});
    }
    FOpenedTable.reset(t);
    IsView = false;
    if (t) {
      t->SetIndex(nxString());
    } else {
      // No view of that name: the table's own cause is what the caller raises.
      TnxResult code = 0;
      nxString cause;
      // The recorded open failure is taken before the view attempt and put back only when no view
      // is found. A view found therefore leaves no pending failure.
      const bool noted = nxSqlTakeTableOpenFailure(code, cause);
      // Its columns alone: the run makes its rows (MakeViewRows).
      FMadeTable = LoadView(Context, false);
      IsView = bool(FMadeTable);
      // Stamping -1 makes the first RefreshView with a real context load the view's rows.
      if (IsView) StampView(nullptr);
      if (!IsView && noted) nxSqlNoteTableOpenFailure(code, cause);
    }
  }
  TnxSqlTableProxy* result = Table();
  if (result && !FAlias.Empty() && !sameText(result->Alias(), AliasStr())) result->SetAlias(AliasStr());
  // Only items with a column list get here, so the renamed copy replaces whatever table was held.
  if (result && FColumnList) {
    // The item's own column names, in order, over the table's columns.
    std::vector<nxString> names;
    for (std::int32_t i = 0; i < FColumnList->Count(); ++i)
      names.push_back(static_cast<TnxSqlInsertItem*>(FColumnList->GetItem(i))->ColumnNameStr());
    // The copy replaces the held table, which goes now. A view bound by its
    // columns alone has no row to copy: the copy is counted as the view is.
    TnxOwned<TnxSqlTableProxy> renamed(
        result->RenameColumns(names, true, !IsView || result->GetRecordCount() != 0));
    if (IsView) renamed->SetPlanRecordCount(result->PlanRecordCount());
    // The copy is made before the opened table is released. Move-assigning FMadeTable frees any
    // earlier made table.
    FOpenedTable.reset();
    FMadeTable = std::move(renamed);
    result = FMadeTable.get();
  }
  return result;
}

// Exactly one entry is added to the SELECT's ordered table list: a named table, a derived table or
// join, or a function table. The alias is registered last, and a duplicate alias raises a
// statement error that includes the alias location.
void TnxSqlTableRef::AddTableReference(TnxSqlContext* Context, TnxSqlNode* Select) {
  auto* select = platform::objectAs<TnxSqlSELECT>(Select);
  nxAssert(select && select->TablesReferencedByOrder(), "a FROM item registers in a SELECT with a table list");
  TnxSqlNodeUse use(*this);
  TnxInternalTableRefList& list = *select->TablesReferencedByOrder();
  std::int32_t index;
  if (!FTablename.Empty()) {
    // Whether the name is a view is known only once the table opens, which
    // may come after this: the refresher asks then.
    TnxSqlTableRefresher refresh = [this](TnxSqlContext* aContext) {
      if (IsView) RefreshView(aContext);
    };
    index = list.Add(platform::create<TnxInternalTableRef>(DatabaseNameStr(), TablenameStr(), this, nullptr, false,
                                                           std::move(refresh), nullptr));
  } else if (FTableExp) {
    // A derived table or a join: its result stands in the FROM list under an
    // unnamed entry, its columns only; the run makes its rows (binding, or
    // printing a plan, runs no query).
    const bool rows = !select->NoteDerivedRowsDue();
    FTableExp->PrepareResultTables(Context, rows, Select);
    TnxSqlTableProxy* t = FTableExp->GetResultTable(Context, rows);
    // Planned before its rows are made, printed or run alike: counted by
    // its query's estimate.
    if (t && !rows) t->SetPlanRecordCount(trEstimate(FTableExp.get()));
    if (t && !FAlias.Empty() && !sameText(t->Alias(), AliasStr())) t->SetAlias(AliasStr());
    // The entry gets a name not yet used in the list. It carries no back reference to this item,
    // but it holds the result table, the expression and the expression's refresher.
    auto* entry = platform::create<TnxInternalTableRef>(DatabaseNameStr(), trUnnamed(list), nullptr, t, true,
                                                        FTableExp->GetRefresh(), FTableExp.get());
    index = list.Add(entry);
    // NestedJoin marks the entry as the result of a join, not of a derived query.
    if (NestedJoin()) entry->SetIsJoinResult(true);
  } else {
    // TABLE(function): refreshed from the function at each execution.
    index = list.Add(platform::create<TnxInternalTableRef>(
        DatabaseNameStr(), trUnnamed(list), this, nullptr, false,
        [this](TnxSqlContext* aContext) { RefreshFunctionTable(aContext); }, nullptr));
  }
  if (!FAlias.Empty() && !select->AddTableAlias(AliasStr(), index))
    StatementError(u"Ambiguous table reference:" + AliasStr() + AliasLocationStr());
}

// A named item compares its table name ignoring case. A derived item asks its expression, and a
// function item gives false.
bool TnxSqlTableRef::RefersTo(const nxString& aTableName) {
  if (!FTablename.Empty()) return sameText(TablenameStr(), aTableName);
  return FTableExp && FTableExp->RefersTo(aTableName);
}
// Only a derived table or join can match a table and column pair. Named and function items give
// false.
bool TnxSqlTableRef::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}
// A function item answers through its target function only when that function is a root node.
// Otherwise the check falls through to the table expression.
bool TnxSqlTableRef::RefersToContextVars(TnxSqlContext* Context) {
  if (FTargetFunc)
    if (auto* root = platform::objectAs<TnxSqlRootNode>(FTargetFunc.get())) return root->RefersToContextVars(Context);
  return FTableExp && FTableExp->RefersToContextVars(Context);
}
bool TnxSqlTableRef::RefersToTemp() const {
  const nxString t = TablenameStr();
  // A name counts as temporary when it starts with '#', is longer than one character and is not a
  // meta-table name. For example, "#t" counts and "#" does not.
  if (t.size() > 1 && t[0] == u'#' && !nxIsMetaTableName(t)) return true;
  return FTableExp && FTableExp->RefersToTemp();
}
bool TnxSqlTableRef::Simplify(TnxSqlContext* Context) { return FTableExp && FTableExp->Simplify(Context); }
// The target function and the parse tree stay, so a later GetTable reopens the table or evaluates
// the function again.
void TnxSqlTableRef::Unbind() {
  FMadeTable.reset();
  FOpenedTable.reset();
  if (FTableExp) FTableExp->Unbind();
}
// After the tables and function, the parameters, expressions and all three names are emptied. The
// item is then as if freshly created.
void TnxSqlTableRef::Clear() {
  // The tables first: a function's result goes before the function.
  FMadeTable.reset();
  FOpenedTable.reset();
  FTargetFunc.reset();
  FParmList.clear();
  FTableExp.reset();
  FColumnList.reset();
  FTablename = TnxSqlNameRef{};
  FFuncName = TnxSqlNameRef{};
  FDatabaseName = TnxSqlNameRef{};
}

// Names are copied as text without tokens, so the source location is kept as a string in
// FAssignedLocation. When the source itself has no token, its own assigned location carries
// forward. The database name is copied only when explicit, so the copy resolves its default from
// its new parents. Bound tables and the target function are not copied.
void TnxSqlTableRef::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlTableRef>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlLockNode::Assign(Source);
  Clear();
  FTablename.Str = s->TablenameStr();
  if (!s->FDatabaseName.Empty()) FDatabaseName.Str = s->FDatabaseName.Get();
  FAssignedLocation = s->LocationStr().empty() ? s->FAssignedLocation : s->LocationStr();
  FAlias = TnxSqlNameRef{nullptr, s->AliasStr()};
  FTableExp.reset(cloneOf(s->FTableExp.get(), this));
  FColumnList.reset(cloneOf(s->FColumnList.get(), this));
  FFuncName.Str = s->FuncNameStr();
  for (const auto& p : s->FParmList) AddParm(static_cast<TnxSqlSimpleExpression*>(p->ValueExp()->Clone(this)));
}
TnxSqlNode* TnxSqlTableRef::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlTableRef>(AParent);
  n->Assign(*this);
  return n.release();
}
bool TnxSqlTableRef::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlTableRef>(ANode);
  return o && sameText(TablenameStr(), o->TablenameStr()) && sameText(DatabaseNameStr(), o->DatabaseNameStr()) &&
         sameText(AliasStr(), o->AliasStr()) && same(FTableExp.get(), o->FTableExp.get()) &&
         same(FColumnList.get(), o->FColumnList.get());
}
// Fields are read in the order SaveToStream writes them. Column-list items must be insert items,
// because GetTable casts them to that class. Parameters are required nodes, not optional ones.
void TnxSqlTableRef::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FTablename.Str = Stream.ReadLString();
  FDatabaseName.Str = Stream.ReadLString();
  FTableExp.reset(readNode<TnxSqlTableExp>(Stream, this, true));
  FColumnList.reset(readNode<TnxSqlNodeList>(Stream, this, true));
  for (std::int32_t i = 0; FColumnList && i < FColumnList->Count(); ++i)
    if (!FColumnList->GetItem(i)->is<TnxSqlInsertItem>()) Stream.Corrupt(u"column name of an unexpected class");
  FAlias = TnxSqlNameRef{nullptr, Stream.ReadLString()};
  FFuncName.Str = Stream.ReadLString();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) AddParm(readNode<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlTableRef::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(TablenameStr());
  // The resolved name is written, so a default database taken from the parents becomes an explicit
  // name once the item is reloaded.
  Stream.WriteLString(DatabaseNameStr());
  Stream.WriteNodeOpt(FTableExp.get());
  Stream.WriteNodeOpt(FColumnList.get());
  Stream.WriteLString(AliasStr());
  Stream.WriteLString(FuncNameStr());
  Stream.WriteInt(ParmCount());
  for (const auto& p : FParmList) Stream.WriteNode(p->ValueExp());
}
// The column list is written for both kinds of item that may carry one.
nxString TnxSqlTableRef::ToString() const {
  const nxString db = DatabaseNameStr();
  const nxString dbPart = db.empty() ? nxString() : db + u".";
  const nxString alias = AliasStr();
  const nxString aliasPart = alias.empty() ? nxString() : cat({u" AS ", alias});
  const nxString columns = FColumnList ? cat({u" (", FColumnList->ToString(), u")"}) : nxString();
  if (!FTablename.Empty()) return cat({u" ", dbPart, TablenameStr(), aliasPart, columns});
  if (FTableExp) return cat({u" (", FTableExp->ToString(), u")", aliasPart, columns});
  nxString s = cat({u" TABLE(", dbPart, FuncNameStr(), u"("});
  for (std::size_t i = 0; i < FParmList.size(); ++i) {
    if (i) s += u", ";
    s += trimmed(FParmList[i]->ToString());
  }
  s += u") )";
  s += aliasPart;
  return s;
}
// The item itself is visited first. The nested expression is visited only when IncludeNested is
// set, while the column list is always visited. Parameters and the target function are not
// visited.
void TnxSqlTableRef::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (IncludeNested && FTableExp) FTableExp->Traverse(Callback, UserData, IncludeNested);
  if (FColumnList) FColumnList->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- FROM list

TnxSqlTableRef* TnxSqlTableRefList::GetItem(std::int32_t Index) const {
  // The cast is unchecked. Add's assertion is what keeps every item a table reference.
  return static_cast<TnxSqlTableRef*>(TnxSqlNodeList::GetItem(Index));
}
TnxSqlNode* TnxSqlTableRefList::Add(TnxSqlNode* Item) {
  nxAssert(Item && Item->is<TnxSqlTableRef>(), "a FROM list holds table references only");
  return TnxSqlNodeList::Add(Item);
}
// The comparison ignores case. Items without an alias have an empty alias, so an empty aAlias
// matches them.
bool TnxSqlTableRefList::HasSuchAlias(const nxString& aAlias) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (sameText(GetItem(i)->AliasStr(), aAlias)) return true;
  return false;
}
bool TnxSqlTableRefList::RefersTo(const nxString& aTableName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName)) return true;
  return false;
}
bool TnxSqlTableRefList::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersTo(aTableName, aColumnName)) return true;
  return false;
}
bool TnxSqlTableRefList::RefersToContextVars(TnxSqlContext* Context) {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersToContextVars(Context)) return true;
  return false;
}
bool TnxSqlTableRefList::RefersToTemp() const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->RefersToTemp()) return true;
  return false;
}
void TnxSqlTableRefList::Unbind() {
  for (std::int32_t i = 0; i < Count(); ++i) GetItem(i)->Unbind();
}
TnxSqlNode* TnxSqlTableRefList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlTableRefList>(AParent);
  n->Assign(*this);
  return n.release();
}
// Items are joined by "," with no space, since each item's text begins with its own space.
nxString TnxSqlTableRefList::ToString() const {
  nxString s;
  for (std::int32_t i = 0; i < Count(); ++i) {
    if (i) s += u",";
    s += GetItem(i)->ToString();
  }
  return s;
}

namespace {

// The join of a FROM item whose nested expression is a join, else null.
TnxSqlJoinTableExp* trJoinOf(TnxSqlTableRef* aRef) {
  // Only a bare join qualifies: no nested expression, no non-join expression and no set terms.
  TnxSqlTableExp* e = aRef->TableExp();
  return e && !e->NestedTableExp() && !e->NonJoinTableExp() && e->SetTermCount() == 0 ? e->JoinTableExp() : nullptr;
}

// Takes item aIndex out of aList and frees it.
void trDelete(TnxSqlTableRefList& aList, std::int32_t aIndex) {
  // The list is rebuilt without the item. Ownership is switched off while clearing, so the other
  // nodes survive. The kept nodes go back through the base Add, and only the removed item is
  // freed.
  TnxSqlNode* item = aList.GetItem(aIndex);
  std::vector<TnxSqlNode*> rest;
  for (std::int32_t i = 0; i < aList.Count(); ++i)
    if (i != aIndex) rest.push_back(aList.GetItem(i));
  aList.SetOwnsItems(false);
  aList.Clear();
  aList.SetOwnsItems(true);
  for (TnxSqlNode* n : rest) aList.TnxSqlNodeList::Add(n);
  platform::TObject::free(item);
}

}  // namespace

// At most one rewrite is made per call, and true means the list changed. NATURAL joins and joins
// with USING are left intact.
bool TnxSqlTableRefList::Simplify(TnxSqlContext* Context) {
  for (std::int32_t i = 0; i < Count(); ++i) {
    TnxSqlJoinTableExp* join = trJoinOf(GetItem(i));
    if (!join || join->Natural() || join->UsingList()) continue;
    auto* select = platform::objectAs<TnxSqlSELECT>(ListOwner());
    // The operands take the join's place: SELECT * lists the columns in the
    // order the FROM list names the tables.
    if (join->JoinType() == jtCross) {
      nxAssert(select != nullptr, "a flattened join's list belongs to a SELECT");
      Insert(i, join->TableRef2()->Clone(ListOwner()));
      // Inserting the second operand and then the first at i leaves the order first operand,
      // second operand, then the join at i + 2, which is deleted.
      Insert(i, join->TableRef1()->Clone(ListOwner()));
      trDelete(*this, i + 2);
      return true;
    }
    if (join->JoinType() != jtInner) continue;
    TnxSqlCondExp* on = join->CondExp();
    // Only an INNER join whose ON has exactly one term, with no OR at its top, is flattened. Outer
    // joins are skipped.
    if (!on || on->CondTermCount() != 1) continue;
    nxAssert(select != nullptr, "a flattened join's list belongs to a SELECT");
    Insert(i, join->TableRef2()->Clone(ListOwner()));
    Insert(i, join->TableRef1()->Clone(ListOwner()));
    // Without a WHERE, one is created with a single empty term, so the ON factors have a term to
    // go into.
    if (!select->CondExpWhere()) {
      auto where = nxCreateOwned<TnxSqlCondExp>(select);
      where->AddCondTerm(platform::create<TnxSqlCondTerm>(where.get()));
      select->SetCondExpWhere(where.release());
    }
    TnxSqlCondExp* where = select->CondExpWhere();
    TnxSqlCondTerm* onTerm = on->GetCondTerm(0);
    // The ON factors are copied into every WHERE term, which distributes the AND over the OR. For
    // example, WHERE a OR b with ON c becomes (a AND c) OR (b AND c).
    for (std::int32_t t = 0; t < where->CondTermCount(); ++t) {
      TnxSqlCondTerm* term = where->GetCondTerm(t);
      for (std::int32_t f = 0; f < onTerm->CondFactorCount(); ++f)
        term->AddCondFactor(static_cast<TnxSqlCondFactor*>(onTerm->GetCondFactor(f)->Clone(term)));
    }
    trDelete(*this, i + 2);
    return true;
  }
  // When no join could be flattened, each item is asked to simplify itself, stopping at the first
  // change.
  for (std::int32_t i = 0; i < Count(); ++i)
    if (GetItem(i)->Simplify(Context)) return true;
  return false;
}

// ---------------------------------------------------------------- USING

void TnxSqlUsingItem::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlUsingItem>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Only the column name is copied, as text with no token.
  FColumnName = TnxSqlNameRef{nullptr, s->ColumnNameStr()};
}
TnxSqlNode* TnxSqlUsingItem::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlUsingItem>(AParent);
  n->Assign(*this);
  return n.release();
}
bool TnxSqlUsingItem::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlUsingItem>(ANode);
  return o && sameText(ColumnNameStr(), o->ColumnNameStr());
}
void TnxSqlUsingItem::LoadFromStream(TnxSqlPSMReader& Stream) {
  FColumnName = TnxSqlNameRef{nullptr, Stream.ReadLString()};
}
nxString TnxSqlUsingItem::ToString() const {
  nxString s(u" ");
  s += ColumnNameStr();
  return s;
}
void TnxSqlUsingItem::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(ColumnNameStr()); }

TnxSqlUsingItem* TnxSqlUsingList::GetItem(std::int32_t Index) const {
  return static_cast<TnxSqlUsingItem*>(TnxSqlNodeList::GetItem(Index));
}
// Names are compared ignoring case.
bool TnxSqlUsingList::ReferencesFieldName(const nxString& aName) const {
  for (std::int32_t i = 0; i < Count(); ++i)
    if (sameText(GetItem(i)->ColumnNameStr(), aName)) return true;
  return false;
}
// The table name is ignored, so a USING column matches by its name alone.
bool TnxSqlUsingList::RefersTo(const nxString&, const nxString& aColumnName) const {
  return ReferencesFieldName(aColumnName);
}
TnxSqlNode* TnxSqlUsingList::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlUsingList>(AParent);
  n->Assign(*this);
  return n.release();
}

// ---------------------------------------------------------------- joins

bool TnxSqlJoinTableExp::RefersTo(const nxString& aTableName) {
  // The USING list is not consulted here, because it names columns only.
  return (FTableRef1 && FTableRef1->RefersTo(aTableName)) || (FTableRef2 && FTableRef2->RefersTo(aTableName)) ||
         (FCondExp && FCondExp->RefersTo(aTableName));
}
bool TnxSqlJoinTableExp::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return (FTableRef1 && FTableRef1->RefersTo(aTableName, aColumnName)) ||
         (FTableRef2 && FTableRef2->RefersTo(aTableName, aColumnName)) ||
         (FCondExp && FCondExp->RefersTo(aTableName, aColumnName)) ||
         (FUsingList && FUsingList->RefersTo(aTableName, aColumnName));
}
bool TnxSqlJoinTableExp::RefersToContextVars(TnxSqlContext* Context) {
  return (FTableRef1 && FTableRef1->RefersToContextVars(Context)) ||
         (FTableRef2 && FTableRef2->RefersToContextVars(Context)) ||
         (FCondExp && FCondExp->RefersToContextVars(Context));
}
// Only the operands are checked; the ON condition is not.
bool TnxSqlJoinTableExp::RefersToTemp() const {
  return (FTableRef1 && FTableRef1->RefersToTemp()) || (FTableRef2 && FTableRef2->RefersToTemp());
}
bool TnxSqlJoinTableExp::Simplify(TnxSqlContext* Context) {
  // The condition is simplified first, then the operands. The first change stops the search.
  if (FCondExp && FCondExp->Simplify(Context)) return true;
  return (FTableRef1 && FTableRef1->Simplify(Context)) || (FTableRef2 && FTableRef2->Simplify(Context));
}
void TnxSqlJoinTableExp::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlJoinTableExp>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlLockNode::Assign(Source);
  Clear();
  FTableRef1.reset(cloneOf(s->FTableRef1.get(), this));
  FTableRef2.reset(cloneOf(s->FTableRef2.get(), this));
  FCondExp.reset(cloneOf(s->FCondExp.get(), this));
  FJoinType = s->FJoinType;
  FNatural = s->FNatural;
  FUsingList.reset(cloneOf(s->FUsingList.get(), this));
}
TnxSqlNode* TnxSqlJoinTableExp::Clone(TnxSqlNode* AParent) const {
  auto n = nxCreateOwned<TnxSqlJoinTableExp>(AParent);
  n->Assign(*this);
  return n.release();
}
bool TnxSqlJoinTableExp::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlJoinTableExp>(ANode);
  return o && o->FJoinType == FJoinType && o->FNatural == FNatural && same(FTableRef1.get(), o->FTableRef1.get()) &&
         same(FTableRef2.get(), o->FTableRef2.get()) && same(FCondExp.get(), o->FCondExp.get()) &&
         same(FUsingList.get(), o->FUsingList.get());
}
// The join type is checked to lie between jtCross and jtFullOuter before the cast. Both operands
// are required, while the condition and USING list are optional. A USING list with no columns is
// corrupt.
void TnxSqlJoinTableExp::LoadFromStream(TnxSqlPSMReader& Stream) {
  const std::int32_t jt = Stream.ReadInt();
  if (jt < jtCross || jt > jtFullOuter) Stream.Corrupt(u"join of an unknown type");
  FJoinType = TnxSqlJoinType(jt);
  FNatural = Stream.ReadBool();
  FTableRef1.reset(readNode<TnxSqlTableRef>(Stream, this, false));
  FTableRef2.reset(readNode<TnxSqlTableRef>(Stream, this, false));
  FCondExp.reset(readNode<TnxSqlCondExp>(Stream, this, true));
  FUsingList.reset(readNode<TnxSqlUsingList>(Stream, this, true));
  if (FUsingList && FUsingList->Count() == 0) Stream.Corrupt(u"USING without columns");
}
// Fields are written in the order LoadFromStream reads them.
void TnxSqlJoinTableExp::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(FJoinType);
  Stream.WriteBool(FNatural);
  Stream.WriteNode(FTableRef1.get());
  Stream.WriteNode(FTableRef2.get());
  Stream.WriteNodeOpt(FCondExp.get());
  Stream.WriteNodeOpt(FUsingList.get());
}
// A CROSS join prints its own keyword. Other joins take their keyword from kinds, indexed by join
// type. For example, a natural left join prints as " t1 NATURAL LEFT OUTER JOIN t2".
nxString TnxSqlJoinTableExp::ToString() const {
  nxString s(u" ");
  if (FTableRef1) s += FTableRef1->ToString();
  if (FJoinType == jtCross) {
    s += u" CROSS JOIN ";
  } else {
    if (FNatural) s += u" NATURAL";
    static const char16_t* const kinds[] = {u"", u" INNER", u" LEFT OUTER", u" RIGHT OUTER", u" FULL OUTER"};
    s += kinds[FJoinType];
    s += u" JOIN";
  }
  if (FTableRef2) s += FTableRef2->ToString();
  if (FCondExp) s += cat({u" ON", FCondExp->ToString()});
  if (FUsingList) s += cat({u" USING (", FUsingList->ToString(), u")"});
  return s;
}
// The join itself is visited first, then the operands, the condition and the USING list, with
// IncludeNested passed down unchanged.
void TnxSqlJoinTableExp::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FTableRef1) FTableRef1->Traverse(Callback, UserData, IncludeNested);
  if (FTableRef2) FTableRef2->Traverse(Callback, UserData, IncludeNested);
  if (FCondExp) FCondExp->Traverse(Callback, UserData, IncludeNested);
  if (FUsingList) FUsingList->Traverse(Callback, UserData, IncludeNested);
}
