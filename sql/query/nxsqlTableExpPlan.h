// The plan of one row build: what the row builder's planner decided before
// its loops and joins read a row, as a value. Family of the module
// nxsqlTableExp (nxsqlTableExp.h).
//
// TnxSqlJoinPlan names the strategy that produced the rows (hash join, merge
// join, nested loop, or none at all because no row can exist) and what that
// strategy runs on: the hash join's driving source, the merge join's access
// per side (its own join index or a sorted indirection table), the nested
// loop's ordered sources per OR term (inner to outer, each with the key
// relation it is reached through, or none: read whole or through its filter
// range), the automatic join indexes the planner asked for and the index
// whose walk gives the rows in the ORDER BY's order. The loops and
// joins take their decisions from it; the access-path lines of the plan log
// are its printed form.
//
// TnxSqlSelectPlan is what the executor of a query block chose for its last
// build: the family (plain, grouped, aggregate-only, live), how a grouped
// build made its groups, the index a DISTINCT walk read and whether
// COUNT(*) came from the record count.
//
// TnxSqlBinaryJoinShape is what the hash and the merge join both ask of a
// two-source join before they decide: whether the condition is one AND term
// of equalities between the two tables plus constant filters, its join
// relations, the column pairs they relate and each side's constant filters.
// The planner computes it once per execution; each strategy reads it and
// logs its own reasons.
//
// Ownership: the plan owns the ordered source lists of the nested loop (and
// through them the key relations); every table, factor and column it names
// belongs to the row builder's sources and condition and lives as long as
// they do. A plan lives from its execution's planning until the next one
// (the row builder keeps the last for its owner and the tests to read).
// Thread safety: used by the thread executing the statement only.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlCondExpRowRange.h"

class TnxSqlCondFactor;
class TnxSqlFieldProxy;
class TnxSqlTableProxy;

enum TnxSqlJoinStrategy : std::uint8_t {
  jsNone,        // not planned yet
  jsNoRows,      // an inner join with an empty source: no row can exist
  jsHashJoin,
  jsMergeJoin,
  jsNestedLoop,
};

// An automatic join index the planner asked for: its table and key columns.
struct TnxSqlPlannedJoinIndex {
  TnxSqlTableProxy* Table = nullptr;
  std::vector<nxString> Columns;
};

class TnxSqlJoinPlan {
 public:
  TnxSqlJoinPlan() = default;
  TnxSqlJoinPlan(TnxSqlJoinPlan&&) = default;
  TnxSqlJoinPlan& operator=(TnxSqlJoinPlan&&) = default;
  TnxSqlJoinPlan(const TnxSqlJoinPlan&) = delete;
  TnxSqlJoinPlan& operator=(const TnxSqlJoinPlan&) = delete;

  TnxSqlJoinStrategy Strategy = jsNone;

  // ---- nested loop
  // Some OR term reaches a source through a key relation: the planned loop
  // runs; else the unplanned one (FROM order). A full outer join is never
  // keyed.
  bool Keyed = false;
  // Per OR term, its ordered sources, inner (0) to outer (last).
  std::vector<TnxOwned<TnxSqlRowRangeList>> Terms;
  std::vector<TnxSqlPlannedJoinIndex> JoinIndexes;

  // ---- hash join
  std::int32_t Driver = -1;  // FROM position (0 or 1) of the hashed source
  nxString SecondaryRangeIndex;  // index of the secondary's join range; empty: none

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

  std::int32_t TermCount() const { return std::int32_t(Terms.size()); }
  // The ordered sources of OR term aTerm; nil out of range.
  TnxSqlRowRangeList* Term(std::int32_t aTerm) const;
  // The access-path lines of OR term aTerm, outermost source first: "Table:"
  // with the source's log name and estimated records, then its key relation
  // ("Index name:" and a line per segment) or "no relation".
  std::vector<nxString> AccessPathLines(std::int32_t aTerm) const;
};

struct TnxSqlBinaryJoinShape {
  TnxSqlTableProxy* Table1 = nullptr;
  TnxSqlTableProxy* Table2 = nullptr;
  bool MetaTable = false;   // either table is a metatable
  bool EmptyInner = false;  // an inner join with an empty table: no row can exist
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
  sgNone,       // no group columns, or no rows wanted
  sgHash,       // by a hash on the group key, in memory
  sgSort,       // the grouping table sorted on the group columns
  sgIndexRuns,  // the source read along an index that gives the groups as runs
};

struct TnxSqlSelectPlan {
  TnxSqlSelectFamily Family = sfNone;
  TnxSqlGrouping Grouping = sgNone;
  nxString WalkIndex;            // the index a DISTINCT walk read; empty: none
  bool FromRecordCount = false;  // COUNT(*) alone, answered by the record count
};
