// The executor of a query block: one build of a SELECT's rows, behind
// TnxSqlSELECT::BuildResult. Family of the module nxsqlTableExp; private to
// sql/query.
//
// Families: a query with HAVING, aggregates or GROUP BY is grouped
// (BuildGroupedResult: a grouping table, grouped by a hash, by a sort or
// along an index, then one row per group) or aggregate-only
// (BuildAggregateResult: counters updated while the row builder reads, or
// the record count for COUNT(*) alone); any other query is plain
// (BuildPlainResult: the row builder writes the rows, then DISTINCT, ORDER
// BY and TOP), or live when the caller asks and the plan found the query
// allows it (PlanLive, RunLive: a cursor on the base table itself). The steps every
// family shares are here once: the result table, the fill inside one
// transaction in batch-post mode, the row builder set up for a fill. What
// the executor plans is the SELECT's Plan, made once per binding and taken
// again by every run it was made for; what a run did is its account, kept
// per execution (nxsqlTableExpRuns.h).
//
// Ownership: every result table is a TnxOwned value from the moment it is
// made; a family hands it back to BuildResult, which hands it over to the
// SELECT's result slot. A table the executor is given to re-use is its own
// from the start: filled again when its shape fits, else given the new
// table's cursor when the fields match, freed otherwise (an enclosing query
// that read the previous rows points into that table). The row
// builder stays the SELECT's (made once per binding). No table changes
// hands by its owner field.
// Life: one executor per build, on the stack of BuildResult.
// Thread safety: the thread executing the statement only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"

class TnxCompKeyDescriptor;
class TnxSqlFieldDefList;
class TnxSqlTopKeeper;

class TnxSqlSelectExecutor {
 public:
  // REQUIRES: aSelect is bound.
  TnxSqlSelectExecutor(TnxSqlSELECT& aSelect, TnxSqlContext* aContext, bool aNeedData, bool aFirstRowsOnly,
                       TnxOwned<TnxSqlTableProxy> aReuseTable, std::int32_t& aRecordsRead);
  TnxSqlSelectExecutor(const TnxSqlSelectExecutor&) = delete;
  TnxSqlSelectExecutor& operator=(const TnxSqlSelectExecutor&) = delete;

  // The dispatch: the grouped or aggregate-only family, else the plain one.
  TnxOwned<TnxSqlTableProxy> BuildResult();
  // The plan tree of this build as text, made without reading a row: the
  // block's plan and its row builder's (nxSqlPlanText).
  nxString PlanText();
  // The reuse table was checked against the columns under this binding.
  void SetReuseShaped(bool aShaped) { ReuseShaped = aShaped; }
  // This build's account, in its execution's run store.
  const TnxSqlSelectPlan& RunAccount() const { return Account; }

 private:
  using TOwnedTable = TnxOwned<TnxSqlTableProxy>;

  // aResult, or the re-use table with aResult's cursor moved into it when
  // the build made a new table of the same fields.
  TOwnedTable KeepReuseTable(TOwnedTable aResult);

  // ---- shared steps (nxsqlTableExpExecute.cpp)
  // One definition per result column (name, type of its expression,
  // hidden flag, ...); the order-by scope gets the column names.
  void BuildResultFieldDefs(TnxSqlFieldDefList& aDefs);
  // The type and size of the result column of aExp, for a copied result and
  // a live cursor's calculated column alike (wide texts where the database
  // asks for them).
  void ResultColumnType(TnxSqlSimpleExpression* aExp, TnxFieldType& aType, std::int32_t& aSize);
  // A new temporary table of the result columns (their definitions adjusted
  // by aAdjust when given).
  TOwnedTable NewResultTable(const std::function<void(TnxSqlFieldDefList&)>& aAdjust = {});
  // The WHERE is false for every row: nothing is read.
  bool StaticFalse() const;
  // The SELECT's row builder, made once per binding over its FROM entries.
  TnxSqlRowBuilder& RowBuilder();
  // The block plan's inputs for this run (aLive: a live result is asked for).
  TnxSqlSelectPlanInputs PlanInputs(bool aReused, bool aFirstRowsOnly, bool aStaticFalse, bool aLive = false) const;
  // The SELECT's kept plan when it was made for aInputs, else aPlan makes it
  // anew into the SELECT's plan; then the run's account starts from it.
  void TakePlan(TnxSqlSelectPlanInputs aInputs, const std::function<void(TnxSqlSelectPlan&)>& aPlan);
  // aFill inside one transaction of the SELECT's database, with batch
  // posting on aTarget when given (aPrepare runs first, inside the
  // transaction); a failure ends the batch cancelled, runs aOnFailure and
  // aborts the transaction.
  void Fill(TnxSqlTableProxy* aTarget, const std::function<void()>& aFill, const std::function<void()>& aPrepare = {},
            const std::function<void()>& aOnFailure = {});
  // SYSTEM_ROW# as the first column: the rows numbered 1, 2, 3, ...
  void NumberSystemRows(TnxSqlTableProxy* aResult);

  // ---- the plain family (nxsqlTableExpExecute.cpp)
  TOwnedTable BuildPlainResult();
  // The re-use table when its shape still fits (still to be emptied), else
  // nil (kept for KeepReuseTable).
  TOwnedTable TakeReuseTable();
  // The row builder's column pairs for aResult's fields.
  void MapColumns(TnxSqlTableProxy* aResult);
  // Limit (the plan's TOP road), order descriptor (the plan's ORDER BY) and
  // CONTAINS search of a plain fill.
  void SetFillLimits(TnxSqlTableProxy* aResult, bool aFirstRowsOnly, bool aDistinct);
  // aEmptyFirst: a table kept from before is emptied in the fill's transaction.
  void FillPlainResult(TOwnedTable& aResult, bool aFirstRowsOnly, bool aDistinct, bool aEmptyFirst);
  // The plain family's plan: DISTINCT's road, ORDER BY and TOP.
  void PlanPlain(TnxSqlSelectPlan& aPlan, bool aDistinct, bool aReused, bool aStaticFalse, bool aFirstRowsOnly);
  // A TOP the row builder's plan left to the sort is cut after ordering
  // (in the run's account: the block plan keeps the TOP for the builder).
  void TopAfterDroppedLimit();

  // ---- DISTINCT, ORDER BY and TOP (nxsqlTableExpSort.cpp)
  void SortByOrderList(TnxSqlTableProxy* aResult);
  void SortResultIfNeeded(TnxSqlTableProxy* aResult);
  void ApplyLimit(TnxSqlTableProxy* aResult);
  // The bounded sorter of a plain fill's TOP over ORDER BY; nil where the
  // fill writes every row (PERCENT, DISTINCT, keys it cannot keep).
  std::unique_ptr<TnxSqlTopKeeper> MakeTopKeeper(TnxSqlTableProxy* aResult, bool aFirstRowsOnly, bool aDistinct);
  bool DistinctByUniqueKey();
  // The index whose leading fields are the selected fields of the one FROM
  // table; empty when the rows cannot come from an index walk.
  nxString FindIterationIndex(TnxSqlTableProxy*& aTable);
  // The index a DISTINCT walk can read (empty: none serves), logged.
  nxString PlanDistinctWalk();
  TnxCompKeyDescriptor* WalkKey(TnxSqlTableProxy* aTable, const nxString& aIndex);
  // Writes one row per distinct key of the plan's walk index into aResult.
  // aFirstRowsOnly stops after two rows.
  void DistinctByIndexWalk(TnxSqlTableProxy* aResult, bool aFirstRowsOnly);
  // The steps after the rows are written: DISTINCT copy, ORDER BY, then TOP.
  void FinishResult(TnxSqlTableProxy* aResult, bool aDistinctDone, bool aApplyLimit);

  // ---- grouping and aggregates (nxsqlTableExpGroup.cpp)
  // The grouping table and the roads that make its groups, each an
  // operator made from the plan.
  struct GroupingTable;
  struct GroupingOperator;
  struct HashedGroupsBase;
  struct HashGroups;
  struct AccumulatedGroups;
  struct SortedGroups;
  TOwnedTable BuildGroupedResult();
  // The grouping's road into aPlan (the grouping table is made for it and
  // goes again).
  void PlanGroupedFamily(TnxSqlSelectPlan& aPlan, bool aStaticFalse);
  TOwnedTable BuildAggregateResult();
  // COUNT(*) alone over one table, answered by the record count (the plan's
  // FromRecordCount): its aggregate factor, nil when the query is not that.
  TnxSqlFacAgg* CountAllFactor();
  TOwnedTable CountAllResult(TnxSqlFacAgg* aCount);
  // The aggregates of the select list and HAVING, in a list of the SELECT.
  TnxOwned<TnxSqlAggregateList> CollectAggregates();
  // A lone MIN or MAX of a field with a fitting index, no WHERE: the index
  // into aPlan (MinMaxIndex), read without the row builder.
  void PlanMinMaxByIndex(TnxSqlSelectPlan& aPlan, TnxSqlAggregateList* aAggs);
  // The plan's MIN or MAX road: reads along its index until the first value
  // that is not NULL.
  void MinMaxByIndex(TnxSqlAggregateList* aAggs);

  // ---- live results (nxsqlTableExpLive.cpp)
  // The caller asked for a live result of the statement's own query.
  bool LiveWanted() const;
  // The live road into aPlan (Family sfLive, LiveIndex) when the query
  // allows it and the cursor takes the WHERE as its filter; else False
  // with the reason in the log.
  bool PlanLive(TnxSqlSelectPlan& aPlan);
  // The planned live result: a cursor on the base table itself in aResult,
  // along the plan's index; False (logged) when the cursor refuses now what
  // it took when planned.
  bool RunLive(TOwnedTable& aResult);
  // The refusals in their order: the reason, or nil when the query allows a
  // live result.
  const char16_t* LiveRefusal(TnxSqlTableProxy* aTable);
  // The columns handed to the mapping cursor; False (logged) for a column a
  // live cursor cannot present.
  bool LiveColumns(TnxSqlTableProxy* aTable, std::vector<TnxSqlMappedColumn>& aColumns);
  // The index whose order is the ORDER BY's (empty when there is no ORDER
  // BY); False (logged) when none matches.
  bool LiveOrderIndex(TnxSqlTableProxy* aTable, nxString& aIndex);
  struct LiveRange;
  bool BuildLiveRange(TnxSqlTableProxy* aTable, const nxString& aIndex, LiveRange& aRange);
  // The live duplicate of aTable narrowed to a key range of the WHERE.
  TOwnedTable LiveRangedTable(TnxSqlTableProxy* aTable, const nxString& aOrderIndex);
  // The 0-based depth of the last key segment the range of aTerm covers,
  // -1 for none; the values, the partial length and the factors used are
  // filled in place.
  std::int32_t BuildKeyRange(TnxSqlTableProxy* aTable, std::int32_t aDepth, std::int32_t& aPartialLength,
                             TnxSqlVariantArray& aEndValues, TnxSqlVariantArray& aStartValues,
                             std::vector<TnxSqlCondFactor*>& aFactors, TnxSqlCondTerm* aTerm,
                             const TnxSqlIndexSegmentInfoArray& aSegments, std::int32_t aSegmentCount);
  bool FindClosingRelation(TnxSqlTableProxy* aTable, std::int32_t aDepth, TnxSqlVariantArray& aValues,
                           std::vector<TnxSqlCondFactor*>& aFactors, TnxSqlRelOp aWanted, TnxSqlCondTerm* aTerm,
                           const TnxSqlIndexSegmentInfoArray& aSegments);

  TnxSqlSELECT& S;
  TnxSqlContext* Context;
  bool NeedData;
  bool FirstRowsOnly;
  TOwnedTable Reuse;
  bool ReuseShaped = false;  // Reuse's fields were checked against the columns
  std::int32_t& RecordsRead;
  TnxSqlBlock* Block;  // the statement block whose logs the steps write, or nil
  // The SELECT's run state: what this build makes and leaves for the next.
  TnxSqlSelectRun& Run;
  // The account when no execution context is given (it goes with the build).
  TnxSqlSelectPlan OwnAccount;
  // The run's account: the block plan with what only this build knew, in
  // the run store of the execution it runs in (nxsqlTableExpRuns.h).
  TnxSqlSelectPlan& Account;
  // The block plan this build runs (TakePlan makes or takes it): read only.
  const TnxSqlSelectPlan& Plan() const { return S.FBlockPlan.Plan(); }
};
