// The plan of one row build and of one query block, made before any row is
// read and the only input of the loops and joins that run it. Family of the
// module nxsqlTableExp (nxsqlTableExp.h).
//
// TnxSqlJoinPlan is what the row builder's planner (TnxSqlRowBuilder::
// MakePlan) returns: the strategy (hash join, merge join, nested loop, or
// none at all because no row can exist), what decided it (the reasons of
// the strategies tried before it, in the order tried) and what it runs on:
// the hash join's driving source, each side's constant filters and the
// secondary's join range index; the merge join's access per side (its own
// join index or a sorted indirection table); the nested loop's ordered
// sources per OR term (inner to outer, each with the key relation it is
// reached through, or none: read whole or through its filter range), the
// automatic join indexes the planner added and the unplanned loop's level
// order; the index whose walk gives the
// rows in the ORDER BY's order, and whether a TOP is left to the owner's
// sort. A strategy that can still refuse while it runs (the hash join, when
// its pools cannot be had) carries the plan that takes over
// (AlternativePlan, planned with it); the run takes it without deciding
// anything itself. Conditions only a run can know are named here and read
// by the run: a source whose emptiness ends the join (EmptyEnds), the hash
// join's probing range (applied when it halves the probing side).
//
// A plan is made once per binding of its row builder's owner and serves
// every execution with the same inputs (outer values and parameters are
// read by the run); it goes with the row builder when the owner unbinds,
// and is made again when the inputs change or an index it names is gone.
//
// TnxSqlSelectPlan is what the executor of a query block plans before its
// fill: the family (plain, grouped, aggregate-only, live), how groups,
// DISTINCT, ORDER BY and TOP are made. With the row builder's plan below it
// it prints as the plan tree (nxSqlPlanText) without running the query.
// The SELECT keeps it for its binding, with the inputs it was made for
// (TnxSqlSelectPlanInputs): a run with the same inputs takes it as it is;
// other inputs, or a source whose indexes changed, make it again. Each run
// also leaves its account in its execution's run store (nxsqlTableExpRuns.h;
// the SELECT's LastPlan reads the last execution's): the plan with what only
// the run knows, TOP's values of the run and the road that ran where a
// planned one gave up.
//
// TnxSqlBinaryJoinShape is what the hash and the merge join both ask of a
// two-source join before they decide: whether the condition is one AND term
// of equalities between the two tables plus constant filters, its join
// relations, the column pairs they relate and each side's constant filters.
// The planner computes it once per plan; each strategy reads it and logs
// its own reasons.
//
// Ownership: the plan owns the ordered source lists of the nested loop (and
// through them the key relations; a run reads them only, its walk of a
// list is its own TnxSqlRowRangeJoin) and the cloned filters of the
// two-source joins; every table, factor and column it names belongs to the row
// builder's sources and condition and lives as long as they do. The side
// filters are a run's (TnxSqlJoinRun): made by the planning and again by
// each run that finds them gone; a run frees them when it ends.
// Thread safety: used by the thread executing the statement only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlCondExpRowRange.h"

class TnxSqlCondFactor;
class TnxSqlFieldProxy;
class TnxSqlTableProxy;
namespace nxsqlte {
class TFilterList;
}

enum TnxSqlJoinStrategy : std::uint8_t {
  jsNone,        // not planned yet
  jsHashJoin,
  jsMergeJoin,
  jsNestedLoop,
};

// "hash join", "merge join", ...
const char16_t* nxSqlJoinStrategyText(TnxSqlJoinStrategy aStrategy);

// Whether rows read as planned come in the ORDER BY's order (a row builder
// without an ORDER BY wants any order: ordered).
enum TnxSqlSortedState : std::uint8_t { ssUnordered, ssReversed, ssOrdered };

// An automatic join index the planner added: its table, key columns and
// estimated keys (the table's records when planned). Planning only names
// it; the run that first reads through it copies the keys.
struct TnxSqlPlannedJoinIndex {
  TnxSqlTableProxy* Table = nullptr;
  nxString Name;
  std::vector<nxString> Columns;
  std::int64_t EstimatedKeys = 0;
};

class TnxSqlJoinPlan {
 public:
  TnxSqlJoinPlan();
  ~TnxSqlJoinPlan();
  TnxSqlJoinPlan(TnxSqlJoinPlan&&) noexcept;
  TnxSqlJoinPlan& operator=(TnxSqlJoinPlan&&) noexcept;
  TnxSqlJoinPlan(const TnxSqlJoinPlan&) = delete;
  TnxSqlJoinPlan& operator=(const TnxSqlJoinPlan&) = delete;

  TnxSqlJoinStrategy Strategy = jsNone;
  // What decided it: why each strategy tried before it declined, in the
  // order tried ("hash join: Not a binary join").
  std::vector<nxString> Declined;
  // The strategy that takes over when this one refuses while it runs (the
  // hash join whose pools cannot be had); jsNone: it cannot refuse. Its
  // plan, made with this one: what the planner takes without the hash join.
  TnxSqlJoinStrategy Alternative = jsNone;
  std::unique_ptr<TnxSqlJoinPlan> AlternativePlan;
  // Per side (FROM position) of a two-source join: an empty source there
  // means no row can exist (the other side is not preserved). The run
  // checks the counts before it reads a row.
  std::array<bool, 2> EmptyEnds{};
  // The rows come out of the ORDER BY's order: a TOP is cut after the
  // owner's sort, not by the row builder.
  bool LimitDropped = false;

  // ---- nested loop
  // Some OR term reaches a source through a key relation: the planned loop
  // runs; else the unplanned one (FROM order). A full outer join is never
  // keyed.
  bool Keyed = false;
  std::vector<TnxSqlPlannedJoinIndex> JoinIndexes;
  // The unplanned loop's FROM position of the source at each level, inner
  // (0) to outer: a source that a sub-query factor of the one AND term reads
  // alone goes outermost, so that the factor is tested once per row of it.
  // Empty: FROM order.
  std::vector<std::int32_t> LevelSource;

  // ---- hash and merge join: each side's (FROM position's) constant
  // filters, the join term's own and the owner's WHERE's, as the planning
  // found them (their text); the clones a run filters with are the run's
  // (TnxSqlJoinRun).
  std::array<std::vector<nxString>, 2> FilterLines;

  // ---- hash join
  std::int32_t Driver = -1;  // FROM position (0 or 1) of the hashed source
  // The index of the secondary the hashed keys' lowest and highest value on
  // join column SecondaryRangeColumn bound, applied by the run when that
  // halves the secondary and its filters gave it no range; empty: none.
  nxString SecondaryRangeIndex;
  std::int32_t SecondaryRangeColumn = -1;

  // ---- merge join
  // Per side (FROM position), the join index it is read through; empty: a
  // sorted indirection table.
  std::array<nxString, 2> SideIndex;

  // ---- result order
  // The index of the only source whose walk gives the rows in the owner's
  // ORDER BY order (read backwards when OrderReversed): the rows need no
  // sort and a TOP ends the walk. Empty: the owner sorts.
  nxString OrderIndex;
  bool OrderReversed = false;
  // The nested loop's output against the ORDER BY (ssOrdered without one).
  TnxSqlSortedState Order = ssUnordered;

  // Per OR term, its ordered sources, inner (0) to outer (last). A run
  // reads them (Term); what it writes while it joins them is its own
  // (TnxSqlRowRangeJoin). Only the planning edits them.
  std::int32_t TermCount() const { return std::int32_t(FTerms.size()); }
  // The ordered sources of OR term aTerm; nil out of range.
  const TnxSqlRowRangeList* Term(std::int32_t aTerm) const;
  TnxSqlRowRangeList* EditTerm(std::int32_t aTerm);
  void AddTerm(TnxOwned<TnxSqlRowRangeList> aSources) { FTerms.push_back(std::move(aSources)); }
  void ClearTerms() { FTerms.clear(); }
  // The access-path lines of OR term aTerm, outermost source first: "Table:"
  // with the source's log name and estimated records, then its key relation
  // ("Index name:" and a line per segment) or "no relation".
  std::vector<nxString> AccessPathLines(std::int32_t aTerm) const;
  // The plan as text, one line per entry, aSources naming the FROM
  // positions: the strategy, what it declined, its sides, paths and order.
  std::vector<nxString> Lines(const TnxSqlRowRangeList* aSources) const;

 private:
  std::vector<TnxOwned<TnxSqlRowRangeList>> FTerms;
};

// What one run of a join plan makes and frees when it ends: each side's
// constant filters cloned and bound to the sources (the planning makes them
// too and leaves them to the run that follows it).
struct TnxSqlJoinRun {
  // The plan the run runs: the builder's kept plan (nil), or the hash
  // join's alternative while that one runs.
  const TnxSqlJoinPlan* Plan = nullptr;
  std::array<std::unique_ptr<nxsqlte::TFilterList>, 2> Filters;
  TnxList* SideFilters(std::int32_t aSide) const;
  // Both sides' lists, made empty where absent.
  void MakeFilters();
  void Release();
};

struct TnxSqlBinaryJoinShape {
  TnxSqlTableProxy* Table1 = nullptr;
  TnxSqlTableProxy* Table2 = nullptr;
  bool MetaTable = false;   // either table is a metatable
  bool OneTerm = false;     // the condition is one AND term
  // The term split into join relations and constant filters (SplitJoinTerm);
  // when it failed, the position of the factor that fitted neither (-1: none
  // relates the tables). Only tried for a one-term condition of ordinary
  // tables with rows.
  bool Split = false;
  std::int32_t FailedFactor = -1;
  std::vector<TnxSqlCondFactor*> Relations;
  std::vector<TnxSqlCondFactor*> Filters1, Filters2;  // the term's own factors: clone before use
  // The columns each relation joins (table 1, table 2), in relation order up
  // to the first relation that is not a simple relation to both tables
  // (ColumnsOk false then: a strategy checks the pairs before it and
  // declines).
  std::vector<std::pair<TnxSqlFieldProxy*, TnxSqlFieldProxy*>> Columns;
  bool ColumnsOk = false;
};

enum TnxSqlSelectFamily : std::uint8_t { sfNone, sfPlain, sfGrouped, sfAggregate, sfLive };
enum TnxSqlGrouping : std::uint8_t {
  sgNone,        // no group columns, or no rows wanted
  sgHash,        // by a hash on the group key, in memory
  sgSort,        // the grouping table sorted on the group columns
  sgIndexRuns,   // the source read along an index that gives the groups as runs
};
enum TnxSqlDistinctRoad : std::uint8_t {
  sdNone,
  sdUniqueKey,  // a unique key on the selected fields: the rows are distinct already
  sdIndexWalk,  // one row per key of an index leading with the selected fields
  sdCopy,       // the rows copied without duplicates after the fill
};
enum TnxSqlTopRoad : std::uint8_t {
  stNone,
  stRowBuilder,  // the row builder stops after the rows wanted
  stAfter,       // the rows are cut after ordering
};

struct TnxSqlSelectPlan {
  TnxSqlSelectFamily Family = sfNone;
  // How the groups are made, and the road that takes over when the planned
  // one gives up while it runs (counters that outgrow memory fill the
  // grouping table, sorted then; an index whose runs did not come sorts).
  // The hash road that keeps every row gives up before it reads when the
  // sources' records, each kept whole, now outgrow GroupingMemoryBound: the
  // grouping table is sorted then (it was planned by the counts at planning).
  TnxSqlGrouping Grouping = sgNone;
  TnxSqlGrouping GroupingAlternative = sgNone;
  // Each group keeps one set of counters, not its rows (by hash, or along
  // GroupIndex); counters that outgrow memory take the alternative.
  bool Accumulate = false;
  // The bytes the hashed roads may hold (the grouping switches' bound when
  // planned); past it they give up.
  std::uint64_t GroupingMemoryBound = 0;
  nxString GroupIndex;  // the index the source is read along for its groups' runs
  TnxSqlDistinctRoad Distinct = sdNone;
  nxString WalkIndex;            // the index a DISTINCT walk reads; empty: none
  bool FromRecordCount = false;  // COUNT(*) alone, answered by the record count
  // A lone MIN or MAX of a field of the one source, with no WHERE: the first
  // value along this index that is not NULL (from its end for MAX); the row
  // builder reads nothing. Empty: not this road.
  nxString MinMaxIndex;
  bool MinMaxFromEnd = false;
  bool Ordered = false;          // there is an ORDER BY (its road: the row builder's order, else a sort)
  TnxSqlTopRoad Top = stNone;
  // As planned; a run's account holds that run's values (a parameter's).
  std::int64_t TopCount = -1, TopStart = -1;
  bool TopPercent = false;
  bool StaticFalse = false;  // the WHERE is false for every row: nothing is read
  // The live family: the rows are a cursor on the one base table, read
  // along this index (the ORDER BY's; empty: none asked, the run takes the
  // index of the WHERE's key range or the table's first).
  nxString LiveIndex;

  // The block's part of the plan tree as text.
  std::vector<nxString> Lines() const;
};

// What a block plan was made for: a run with other inputs plans again.
struct TnxSqlSelectPlanInputs {
  bool NeedData = false;
  bool FirstRowsOnly = false;
  bool Live = false;  // the caller asked for a live result of this query
  bool Reused = false;  // a DISTINCT's previous result is filled again (no index walk then)
  bool UseIndexes = false;
  bool StaticFalse = false;
  bool Top = false;  // a TOP holds a count
  bool GroupByHashing = false;
  bool GroupByAccumulating = false;
  std::uint64_t GroupByHashMemoryLimit = 0;
  // Per FROM source, its index names: the unique keys, group and walk
  // indexes the plan chose among.
  std::vector<std::vector<nxString>> Indexes;
  bool operator==(const TnxSqlSelectPlanInputs&) const = default;
};

// A query block's kept plan: made once per binding and taken by every run
// with the same inputs. Only Take writes it; a run reads it through the
// const reference Take answers, its account is the run's (nxsqlTableExpRuns.h).
class TnxSqlBlockPlan {
 public:
  // The kept plan when it was made for aInputs, else aMake makes it anew.
  const TnxSqlSelectPlan& Take(TnxSqlSelectPlanInputs aInputs, const std::function<void(TnxSqlSelectPlan&)>& aMake);
  // The next Take makes the plan again (an index it names is gone).
  void Forget() { FInputs.reset(); }
  // The plan goes with its binding.
  void Drop();
  // The kept plan (Family sfNone: none yet), and how many plans were made.
  const TnxSqlSelectPlan& Plan() const { return FPlan; }
  std::int64_t Made() const { return FMade; }

 private:
  TnxSqlSelectPlan FPlan;
  std::optional<TnxSqlSelectPlanInputs> FInputs;
  std::int64_t FMade = 0;
};

// The plan tree as text: the query block's plan, then its row builder's
// (aRows, nil when it reads no rows through one) indented below it.
nxString nxSqlPlanText(const TnxSqlSelectPlan& aSelect, const TnxSqlJoinPlan* aRows, const TnxSqlRowRangeList* aSources);
