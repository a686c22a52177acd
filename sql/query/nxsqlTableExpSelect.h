// The SELECT of one query block (TnxSqlSELECT) with its select list
// (TnxSqlSelection, TnxSqlSelectionList): select list, FROM list, WHERE,
// GROUP BY, HAVING, ORDER BY, DISTINCT, TOP and INTO. Family of the module
// nxsqlTableExp (nxsqlTableExp.h).
//
// The node binds (nxsqlTableExpBind.cpp), keeps its row builder from the
// first build after a Bind until Unbind, and answers the questions of an
// enclosing query from its held result (nxsqlTableExpAnswer.cpp); BuildResult
// hands the rows' production to the executor of its families
// (nxsqlTableExpExecute.cpp and the files it names). What its runs make
// (result and spare tables, answers, TOP's values) is its run state
// (TnxSqlSelectRun), kept in the run states of its tree, not in the node.
// Ownership: the SELECT owns its clauses, its select lists (the list as
// written too), the TOP parameter and expression nodes, its order-by
// scope, its resolved FROM entries and its row builder; its run state owns
// the result table it holds; a FROM item owns the tables it opened, the
// SELECT only those its FROM entries made for it.
// Life: Bind resolves the FROM list and the columns and stamps the binding
// with the context id and generation; when they moved, CheckRebind keeps
// the binding and marks the derived and join rows due, which the next
// build's inputs make (MakeSourceRows); Unbind lets every table go. A close
// request of a base table unbinds the SELECT while it is not in use.
// Node stream: the layout is given at TnxSqlSELECT.
// Thread safety: a node tree is used by one thread at a time; the two
// grouping switches are process-wide atomics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpOrder.h"
#include "nxsqlTableExpPlan.h"
#include "nxsqlTableExpTableRef.h"

class TnxSqlRowBuilder;
class TnxSqlTableInput;
class TnxSqlFieldRef;
class TnxSqlFieldDefList;
class TnxRequestCloseHandlerEvent;

// ---------------------------------------------------------------- SELECT

// One select item. Stream: the expression node, optional column node.
class TnxSqlSelection : public TnxSqlColumnDefiner {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlColumnDefiner::TnxSqlColumnDefiner;
  ~TnxSqlSelection() override;

  TnxSqlColumn* Column() const { return FColumn.get(); }
  void SetColumn(TnxSqlColumn* aColumn) { FColumn.reset(aColumn); }
  TnxSqlSimpleExpression* SimpleExpression() const { return FSimpleExpression.get(); }
  void SetSimpleExpression(TnxSqlSimpleExpression* aExp) { FSimpleExpression.reset(aExp); }
  bool NotQualifiable() const { return fNotQualifiable; }
  void SetNotQualifiable(bool aValue) { fNotQualifiable = aValue; }

  // The result column: the AS name, else the expression's title made an
  // identifier; a taken name gets "_2", "_3", ... within 128 characters.
  void AddColumnDef(TnxSqlColumnListOwner* Target) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  bool IsAggregateExpression(bool Strict);
  bool IsColumnRefExpr();
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool Simplify(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlColumn> FColumn;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExpression;
  bool fNotQualifiable = false;
};

// The select list; frees each distinct item once.
class TnxSqlSelectionList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlSelectionList(TnxSqlNode* AOwner);
  ~TnxSqlSelectionList() override;

  TnxSqlSelection* GetItem(std::int32_t Index) const;
  // Takes the item out without freeing it.
  TnxSqlSelection* Remove(std::int32_t anIndex);
  // At most one change per call.
  bool Simplify(TnxSqlContext* Context);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsQualifiedColumnList(const nxString& AliasName) const;
  bool IsStarSelection() const;
  void QualifyColumns(const nxString& aTableName);
  void AddSelectAll();

  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlSelection>(); }
};

enum TnxSqlVolatile : std::uint8_t { svUnchecked, svNo, svContext, svGeneration, svRecord, svAlways };

// What the runs of one query block make and keep for the next: the run
// state. The SELECT's members are its bound tree, its binding and its plans;
// the run writes here (and its account into its execution's run store),
// never into the plans. Held by the run states of the SELECT's tree
// (nxsqlTableExpRuns.h), one per node; emptied by Unbind, dropped with the
// node.
struct TnxSqlSelectRun {
  // The context id and generation what a run reads of the binding (the rows
  // of derived tables and joins, external indices) was made for.
  std::int64_t RunContextID = -1;
  std::int64_t RunGeneration = -1;
  // What the next build makes of its FROM entries' rows before it reads
  // them (MakeSourceRows): the binding's derived tables, bound without rows
  // (DerivedRowsDue); every derived and joined table read once per
  // execution, a new execution having come (RunRowsDue); the outer joins',
  // a new round having come (RoundRowsDue).
  bool DerivedRowsDue = false;
  bool RunRowsDue = false;
  bool RoundRowsDue = false;
  // While the binding a run asked for (a derived table's rows came in a
  // table of other columns) binds: its derived tables are made with their
  // rows.
  bool RowsAtBind = false;
  // TOP's values in effect (given by a parameter or an expression, read
  // again by each run); -1: the written ones.
  std::int32_t LimitInt = -1;
  std::int32_t LimitStart = -1;
  // The caller asked for a live result; after a build, whether it got one.
  bool LiveRequested = false;
  TnxOwned<TnxSqlTableProxy> ResultTable;  // the result the last build handed over
  // The planned loop's walk states, kept for the next run's.
  TnxSqlRowRangeWalks Walks;
  // The table of the last statement run with a cursor of its own, and the
  // watch on the cursor the caller took: once the caller has let go, the
  // next run empties and fills this table instead of making one.
  TnxOwned<TnxSqlTableProxy> SpareTable;
  TnxIntfPtr<InxLifetimeMonitorRef> SpareWatch;
  // The table the row builder's column list was last mapped to, with the
  // list's generation then; SpareMapped: the spare is that table and the
  // list is still that mapping; ReuseMapped: the table this run refills
  // is (both are only compared, never followed).
  TnxSqlTableProxy* MappedTable = nullptr;
  std::uint64_t MappedGeneration = 0;
  bool SpareMapped = false;
  // The caller's cursor of the spare went out read-only: its table is as
  // this SELECT left it, and may serve another statement's result.
  bool SpareReadOnly = false;
  // The spare handed to the database proxy with a claim (its caller's
  // watch), and whether it was the mapped table then.
  TnxIntfPtr<InxLifetimeMonitorRef> PassedWatch;
  bool PassedMapped = false;
  // The binding (FBindings) and width rule the spare's fields were last
  // checked under (-1: none known), kept while it is passed: a run under
  // the same binding and rule takes it without checking each column. The
  // Checked ones: this run's spare as TakeSpareTable checked it (compared
  // only, never followed).
  std::int64_t SpareShapedBindings = -1;
  bool SpareShapedWide = false;
  std::int64_t PassedShapedBindings = -1;
  bool PassedShapedWide = false;
  const TnxSqlTableProxy* CheckedTable = nullptr;
  std::int64_t CheckedBindings = -1;
  bool CheckedWide = false;
  bool ReuseMapped = false;
  // The spare handed to this run's build was checked against the columns'
  // types, sizes and decimals under the binding the build runs with.
  bool ReuseShaped = false;
  // The result cache: whether the table holds rows and the context stamp
  // they were built in.
  bool HaveData = false;
  std::int64_t LastContextID = -1;
  std::int64_t LastGeneration = -1;
  std::int64_t LastRecordsRead = -1;
  std::int64_t BuildCount = 0;
  // A correlated answer is kept while the outer values it reads are those
  // it was built with (nxsqlTableExpAnswer.cpp): the references that read
  // them, found once per binding (OuterRefsFor: the binding they were found
  // for), and their values at the last build.
  std::int64_t OuterRefsFor = -1;
  bool OuterRefsUsable = false;
  std::vector<TnxSqlFieldRef*> OuterRefs;  // nodes of the query's tree
  bool OuterValuesKept = false;
  std::vector<platform::Variant> OuterValues;
  // The ALL or ANY answers given from the result as it is, by compared
  // value: an outer query asks again for each of its rows.
  struct TQuantifiedAnswer {
    TnxSqlRelOp RelOp;
    platform::Variant Val;
    platform::Variant Answer;
  };
  std::vector<TQuantifiedAnswer> Quantified;
  // Answers built for other outer values of this run, least recently used
  // first; only for a query that answers a predicate or stands for a value
  // (a derived table's readers hold its one result table).
  struct TKeptAnswer {
    std::vector<platform::Variant> Key;
    TnxOwned<TnxSqlTableProxy> Table;
    bool Partial = false;
    std::vector<TQuantifiedAnswer> Quantified;
  };
  std::vector<TKeptAnswer> KeptAnswers;
  // Answers are kept once an outer value comes back after another: until
  // then each build refills the one result table. The values left so far.
  bool KeepingAnswers = false;
  std::vector<std::vector<platform::Variant>> LeftOuterValues;
  // Whether the single visible result column holds a NULL: -1 not known yet.
  std::int8_t ColumnHasNull = -1;
  bool PartialData = false;  // built for the first rows only
  // The sorted non-NULL values of the one visible column (IN answers).
  bool InValuesReady = false;
  std::vector<platform::Variant> InValues;
  std::uint32_t InLocale = 0;
  std::uint32_t InFlags = 0;
  // The values trimmed at both ends and sorted, made at the first search
  // that compares trimmed texts.
  bool InTrimmedReady = false;
  std::vector<platform::Variant> InTrimmed;
};

// One query block (SELECT ... FROM ... WHERE ...). Stream (version 2): Bool DISTINCT, Int -102,
// Int TOP start, Bool PERCENT, optional select list, LString INTO table,
// LString INTO database, FROM list node, optional WHERE, optional GROUP
// BY, optional HAVING, optional ORDER BY, optional TOP count parameter, Int
// TOP count, optional TOP count expression. An older stream holds the TOP
// count in place of -102 and nothing after ORDER BY.
class TnxSqlSELECT : public TnxSqlSelectBase {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlSELECT(TnxSqlNode* AParent);
  ~TnxSqlSELECT() override;

  // ---- clauses (each setter takes the node over)
  TnxSqlSelectionList* SelectionList() const { return FSelectionList.get(); }
  void SetSelectionList(TnxSqlSelectionList* aList) { FSelectionList.reset(aList); }
  TnxSqlTableRefList* TableRefList() const { return FTableRefList.get(); }
  void SetTableRefList(TnxSqlTableRefList* aList) { FTableRefList.reset(aList); }
  TnxSqlCondExp* CondExpWhere() const { return FCondExpWhere.get(); }
  void SetCondExpWhere(TnxSqlCondExp* aCond) { FCondExpWhere.reset(aCond); }
  TnxSqlCondExp* CondExpHaving() const { return FCondExpHaving.get(); }
  void SetCondExpHaving(TnxSqlCondExp* aCond) { FCondExpHaving.reset(aCond); }
  TnxSqlGroupColumnList* GroupColumnList() const { return FGroupColumnList.get(); }
  void SetGroupColumnList(TnxSqlGroupColumnList* aList) { FGroupColumnList.reset(aList); }
  TnxSqlOrderList* OrderList() const { return FOrderList.get(); }
  void SetOrderList(TnxSqlOrderList* aList) { FOrderList.reset(aList); }
  bool Distinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  bool SpecialDistinct() const { return FSpecialDistinct; }
  void SetSpecialDistinct(bool aValue) { FSpecialDistinct = aValue; }
  bool InWhere() const { return FInWhere; }
  void SetInWhere(bool aValue) { FInWhere = aValue; }
  bool SpecialInSubquery() const { return FSpecialInSubquery; }
  // Rows built before the mark changed are built again.
  void SetSpecialInSubquery(bool aValue) override;

  // ---- TOP: what was written, and the values in effect (Bind)
  // The run's value when not negative, else the written number.
  std::int32_t LimitInt() const;
  std::int32_t LimitStart() const;
  bool LimitPercent() const { return FLimitPercent; }
  void SetLimitPercent(bool aValue) { FLimitPercent = aValue; }
  std::int32_t FixedLimitInt() const { return FFixedLimitInt; }
  void SetFixedLimitInt(std::int32_t aValue) { FFixedLimitInt = aValue; }
  std::int32_t FixedLimitStart() const { return FFixedLimitStart; }
  void SetFixedLimitStart(std::int32_t aValue) { FFixedLimitStart = aValue; }
  TnxSqlFacParm* LimitIntFactor() const { return fLimitIntFactor.get(); }
  void SetLimitIntFactor(TnxSqlFacParm* aParm) { fLimitIntFactor.reset(aParm); }
  TnxSqlFacParm* LimitStartFactor() const { return fLimitStartFactor.get(); }
  void SetLimitStartFactor(TnxSqlFacParm* aParm) { fLimitStartFactor.reset(aParm); }
  TnxSqlSimpleExpression* LimitIntExp() const { return fLimitIntExp.get(); }
  void SetLimitIntExp(TnxSqlSimpleExpression* aExp) { fLimitIntExp.reset(aExp); }
  TnxSqlSimpleExpression* LimitStartExp() const { return fLimitStartExp.get(); }
  void SetLimitStartExp(TnxSqlSimpleExpression* aExp) { fLimitStartExp.reset(aExp); }

  // ---- INTO
  nxString TargetTablestr() const { return FTargetTable.Get(); }
  void SetTargetTablestr(const nxString& aValue) { FTargetTable.Set(aValue); }
  void SetTargetTable(PTokenRecord aToken) { FTargetTable.Tok = aToken; }
  nxString TargetDatabasestr() const { return FTargetDatabase.Get(); }
  void SetTargetDatabasestr(const nxString& aValue) { FTargetDatabase.Set(aValue); }
  void SetTargetDatabase(PTokenRecord aToken) { FTargetDatabase.Tok = aToken; }

  TnxInternalTableRefList* TablesReferencedByOrder() const { return FTablesReferencedByOrder.get(); }
  TnxSqlOrderByScope* OrderByScope() const { return FOrderByScope.get(); }
  // The alias list: a duplicate raises "Ambiguous table reference:".
  // Answers whether aAlias was added (False when it was present).
  bool AddTableAlias(const nxString& aAlias, std::int32_t aIndex);
  std::int32_t TableAliasIndex(const nxString& aAlias) const;

  bool RefersToTemp() const;
  bool IsSelection() const;
  bool IsView() const;
  std::int32_t GetCodepage() const { return 0; }

  // ---- structure answers of the base
  bool FromListRefersTo(const nxString& aTableName) override;
  std::int32_t FromItemCount() const override;
  void FromItemNames(std::int32_t Index, nxString& aDatabaseName, nxString& aTableName) const override;
  nxString FromItemAlias(std::int32_t Index) const override;
  std::int32_t SelectionCount() const override;
  TnxSqlSimpleExpression* SelectionExpression(std::int32_t Index) const override;
  TnxSqlCondExp* WhereCondition() const override { return FCondExpWhere.get(); }
  // Filter hooks of a SELECT compiled from a condition text: only the WHERE
  // is bound and evaluated (nxsqlTableExpFilter.cpp).
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TnxSqlContext* aContext) override;
  TnxSqlTriStateBool EvaluateWhere(TnxSqlContext* Context) override;
  platform::Variant EvaluateFirst(TnxSqlContext* Context) override;
  // Nothing marks a FROM item as an automatic filter.
  bool IsAutoFilterAlias(const nxString&) override { return false; }
  // Some FROM item's join (or a join nested in it) joins aTable with USING
  // or NATURAL.
  bool IsUsingOrNaturalJoinOperand(TnxSqlTableProxy* aTable) override;
  // The refresher of a derived table: RefreshResult when correlated or in a
  // routine or loop, else empty.
  TnxSqlTableRefresher GetRefresh();
  void RefreshResult(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;

  // ---- sub-query answers (nxsqlTableExpAnswer.cpp)
  bool CheckNonEmpty(TnxSqlContext* Context) override;
  bool CheckForValue(TnxSqlContext* Context, const platform::Variant& Value, bool aPadSpace) override;
  bool ColumnHasNull(TnxSqlContext* Context) override;
  platform::Variant CheckAllValues(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                   const TnxSqlQuantifiedSides& Sides) override;
  platform::Variant CheckAnyValue(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                  const TnxSqlQuantifiedSides& Sides) override;
  bool Match(TnxSqlContext* Context, const platform::Variant& Value, bool Unique,
             TnxSqlMatchOption MatchOption) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType, bool AllowMultiple) override;
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  // Size and decimals of the first result column.
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlTableProxy* Table, TnxSqlContext* Context) override;
  // Binds when needed and resolves every column reference of the query and
  // of the queries nested in it first: a reference marks the query
  // dependent only once it is resolved. True also when some reference
  // cannot be resolved yet.
  bool IsCorrelatedSubquery(TnxSqlContext* Context) override;

  // ---- node protocol
  std::int32_t GetVersion() const override { return 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  // Hands the spare result table to the database proxy (as an unbinding
  // does) while the binding stays: a binding kept idle holds no result.
  // aClaim: the binding may take it back (ReclaimSpareTable).
  void PassSpareTable(bool aClaim = false);
  // The spare passed with a claim, back from aProxy when no other result
  // would take it first.
  void ReclaimSpareTable(TnxSqlDatabaseProxy* aProxy);

  // ---- binding (nxsqlTableExpBind.cpp)
  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override;
  std::int32_t ResultColumnCount() override;
  void ExpandWildcards();
  void CheckRebind(TnxSqlContext* Context);
  // A FROM item bound a derived table by its columns: its rows are due.
  // False while a binding must make them with their rows.
  bool NoteDerivedRowsDue();
  // The rows of the FROM entries the run makes before its build reads them
  // (the binding's derived tables left without rows, the derived and joined
  // tables of a new execution, the outer joins of a new round), each made by
  // an input the build owns (aInputs, closed when the build ends); when one
  // came in a table of other columns, the query binds again with its rows.
  void MakeSourceRows(TnxSqlContext* Context, std::vector<std::unique_ptr<TnxSqlTableInput>>& aInputs);
  // The rows of the views among the FROM entries, bound by their columns
  // alone, for this run (those made in its step already stay).
  void MakeViewRows(TnxSqlContext* Context);
  void ReleaseTableRefs();
  // Some context parent is a SELECT, UPDATE, DELETE, INSERT or CREATE TRIGGER.
  bool IsNestedInStatement();
  bool IsDependent() const { return FIsDependent; }
  // The caller asked for a live result (Execute); after a build, whether it
  // got one.
  bool LiveRequested() const;
  // The select list is * alone over one FROM table (Bind).
  bool SelectStarFromSingleTable() const { return FSelectStarFromSingleTable; }
  bool HaveAggregates() const { return FHaveAggregates; }
  std::int64_t Bound() const { return FBound; }

  // ---- execution (nxsqlTableExpExecute.cpp): the rows are built by the
  // executor of the SELECT's families (nxsqlTableExpExecute.h); the table
  // it builds is handed over to this SELECT, which holds it as its result
  // (answered; valid until the next build, Unbind or the SELECT's end).
  // aReuseTable, the previous result of a volatile query, is the build's
  // to empty and fill again or to free.
  // The spare table when its caller let go and it still has this run's
  // fields; else nil, and the spare is dropped.
  TnxOwned<TnxSqlTableProxy> TakeSpareTable(TnxSqlContext* Context);
  // Keeps the run's result as the spare and gives the caller a cursor of its
  // own on it; False when the result is not one to keep.
  bool KeepSpareTable(TnxSqlContext* Context, TnxOwned<TnxSqlTableProxy>& aResult,
                      TnxAbstractCursor*& aCursor);
  TnxSqlTableProxy* BuildResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly,
                                TnxOwned<TnxSqlTableProxy> aReuseTable, std::int32_t& RecordsRead);
  bool KeepSourcesOpen();
  TnxSqlRowBuilder* RowBuilder() const { return FRowBuilder.get(); }
  // What the build of the statement's last execution ran (the account its
  // run store keeps): its block plan with that run's values and the roads
  // that ran where a planned one gave up; Family sfNone when that execution
  // built no rows here.
  const TnxSqlSelectPlan& LastPlan() const;
  // The block plan kept for this binding (Family sfNone: none yet), and
  // how many the binding made.
  const TnxSqlSelectPlan& Plan() const { return FBlockPlan.Plan(); }
  std::int64_t PlansMade() const { return FBlockPlan.Made(); }
  // The plan tree of the next build as text, made without reading a row
  // (binds first when unbound); the plan is Context's execution's account.
  // aLive: the build of a run the caller asked a live result of.
  nxString PlanText(TnxSqlContext* Context, bool aLive = false);
  // The last build's account in PlanText's form: LastPlan, with the row
  // builder's plan when that build read its rows through it.
  nxString AccountText() const;
  // A base table asks its users to let go: unbinds unless in use.
  void RequestClose();

  // ---- grouping and aggregates (nxsqlTableExpGroup.cpp)
  // Empties aList and fills it from the select list and HAVING.
  void CollectAggregates(TnxSqlContext* Context, TnxSqlAggregateList* aList);
  void CheckGroupedSelection(TnxSqlContext* Context);
  void CheckAggregateSelection(TnxSqlContext* Context);

  // ---- ORDER BY (nxsqlTableExpSort.cpp)
  // ORDER BY names that are no result columns (upper-cased, sorted, unique).
  std::vector<nxString> OrderColumnsNotSelected();
  // Adds the ORDER BY names that are not selected as hidden columns; with
  // DISTINCT such a name is refused.
  void AddHiddenOrderColumns();
  TnxIndexDescriptor* BuildOrderByIndexDescriptor(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict);
  std::int32_t OrderFieldIndex(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict, const nxString& aName);
  // The rows are the values of an IN key range without TOP: built distinct,
  // their order left to the copy that makes them so.
  bool InKeyValues() const;

  // ---- sub-query answers and the result cache (nxsqlTableExpAnswer.cpp)
  void EnsureResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly);
  // Each FROM entry that reads again per run (a view, a derived table of the
  // outer row, a table function) reads again now.
  void RefreshSources(TnxSqlContext* Context);
  bool Volatile(TnxSqlContext* Context);
  void ParametersChanged() override;
  platform::Variant GetValue(TnxSqlContext* Context) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  // How many times the rows were built (for tests of the cache).
  std::int64_t BuildCount() const;
  TnxSqlTableProxy* ResultTable() const;

 private:
  friend class TnxSqlSelectExecutor;
  void ClearClauses();
  // Binds when needed and hands aVisit the field of every column reference
  // of the select list, FROM (ON conditions, nested queries), WHERE and
  // HAVING, nil where one does not resolve; false when a reference failed
  // to resolve.
  bool ResolveColumnRefs(TnxSqlContext* Context, const std::function<void(TnxSqlFieldProxy*)>& aVisit);
  // Binding helpers (nxsqlTableExpBind.cpp).
  void BindTables(TnxSqlContext* Context);
  void TopValues(TnxSqlContext* Context);
  TnxSqlFieldProxy* FindField(TnxSqlTableProxy* aTable, const nxString& ColumnName);

  bool FSelectStarFromSingleTable = false;
  bool FDistinct = false;
  bool FSpecialDistinct = false;
  TnxOwned<TnxSqlSelectionList> FSelectionList;
  TnxOwned<TnxSqlTableRefList> FTableRefList;
  TnxOwned<TnxSqlGroupColumnList> FGroupColumnList;
  TnxOwned<TnxSqlCondExp> FCondExpWhere;
  TnxOwned<TnxSqlCondExp> FCondExpHaving;
  TnxOwned<TnxSqlOrderList> FOrderList;
  bool FLimitPercent = false;
  TnxOwned<TnxInternalTableRefList> FTablesReferencedByOrder;
  struct AliasEntry {
    nxString Key;  // upper-cased (ASCII)
    std::int32_t Index;
  };
  std::vector<AliasEntry> TableAliases;  // sorted by Key
  bool FInWhere = false;
  TnxSqlNameRef FTargetTable;
  TnxSqlNameRef FTargetDatabase;
  bool FSpecialInSubquery = false;
  TnxOwned<TnxSqlOrderByScope> FOrderByScope;
  std::int32_t FFixedLimitInt = -1;
  std::int32_t FFixedLimitStart = -1;
  TnxOwned<TnxSqlFacParm> fLimitIntFactor;
  TnxOwned<TnxSqlFacParm> fLimitStartFactor;
  TnxOwned<TnxSqlSimpleExpression> fLimitIntExp;
  TnxOwned<TnxSqlSimpleExpression> fLimitStartExp;
  TnxSqlVolatile FVolatile = svUnchecked;
  // Binding and execution state.
  TnxOwned<TnxSqlSelectionList> fOrigSelectionList;  // the select list as written
  std::int64_t FBound = -1;
  std::int64_t FBoundGen = -1;
  bool fBinding = false;
  // True while BindTables binds the FROM list.
  bool fBindingTables = false;
  bool fFirstSimplify = true;
  bool BindingDown = false;
  // What the runs of this block made and keep for the next, in the run
  // states of its tree: made at the first use.
  TnxSqlSelectRun& RunState();
  // Nil before the first use.
  TnxSqlSelectRun* FindRunState() const;
  using TQuantifiedAnswer = TnxSqlSelectRun::TQuantifiedAnswer;
  using TKeptAnswer = TnxSqlSelectRun::TKeptAnswer;
  // The block plan and the row builder with its plan live as long as the
  // binding (DropPlans).
  TnxSqlBlockPlan FBlockPlan;
  TnxOwned<TnxSqlRowBuilder> FRowBuilder;
  void DropPlans();
  // How many times the SELECT was bound (the answers' outer references are
  // found once per binding).
  std::int64_t FBindings = 0;
  const platform::Variant* QuantifiedAnswer(TnxSqlRelOp RelOp, const platform::Variant& Val) const;
  void KeepQuantifiedAnswer(TnxSqlRelOp RelOp, const platform::Variant& Val, const platform::Variant& aAnswer);
  void ForgetKeptAnswers();
  bool SwitchKeptAnswer(TnxSqlContext* Context, bool aFirstRowsOnly);
  bool FindOuterRefs(TnxSqlContext* Context);
  bool ReadOuterValues(TnxSqlContext* Context, std::vector<platform::Variant>& aValues);
  bool OuterValuesUnchanged(TnxSqlContext* Context);
  void KeepOuterValues(TnxSqlContext* Context);
  void LearnInValues(TnxSqlContext* Context);
  TnxIntfPtr<InxRequestCloseHandler> ssRequestClose;  // made once, given to each base table
  TnxRequestCloseHandlerEvent* ssRequestCloseEvent = nullptr;  // held by ssRequestClose
};

// How many SELECT bindings this process has made (a work count: a query
// run again on a kept binding adds none).
std::int64_t nxSqlSelectBindings();
