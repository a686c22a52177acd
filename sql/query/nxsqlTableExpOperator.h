// The operators a row build or a grouping runs, made from the plan.
// Family of the module nxsqlTableExp; private to sql/query.
//
// An operator's state is its own and its input the plan: Open takes what
// its rows need (a hash table, indirection tables, a grouping's memory) and
// answers False when it refuses while running (the plan names the
// alternative that takes over); Fill hands every row on; Close gives back
// what Open took. Run does the three, Close on every way out. A join
// (HashJoinOperator, MergeJoinOperator) owns one input per side, whose
// Open readies the side's rows for this run (the hash join's: the side's
// table narrowed by its filters; the merge join's: its walk in join-key
// order) and whose Close lets them go; a grouping road
// (HashGroups, AccumulatedGroups, SortedGroups) reads its groups in Open
// through the input it owns (the block's rows as the row builder gives
// them) and hands them on in Fill, with the result table made in between.
//
// An operator's input (TnxSqlTableInput) is owned by the operator that
// reads it: Open makes its rows and answers the table they stand in, which
// stays until Close. A set operation owns one input per operand; an
// operand that is itself a set operation is an input owning its own; a
// join owns one per side. A query block's build owns one input per FROM
// entry whose rows it makes (a derived or joined table: the binding gave
// its columns only, or a new execution or round came), opened before its
// rows are read; a join's fill owns one per side.
//
// Life: one operator per run, held by the strategy or the executor that
// runs it.
// Thread safety: the thread executing the statement only.
#pragma once

class TnxSqlContext;
class TnxSqlTableProxy;

class TnxSqlRowOperator {
 public:
  TnxSqlRowOperator() = default;
  TnxSqlRowOperator(const TnxSqlRowOperator&) = delete;
  TnxSqlRowOperator& operator=(const TnxSqlRowOperator&) = delete;

  virtual bool Open() = 0;
  virtual void Fill() = 0;
  virtual void Close() = 0;

  // Open, then Fill when it opened; Close always. False: Open refused.
  bool Run() {
    struct Closer {
      TnxSqlRowOperator* op;
      ~Closer() { op->Close(); }
    } closer{this};
    if (!Open()) return false;
    Fill();
    return true;
  }

 protected:
  ~TnxSqlRowOperator() = default;
};

class TnxSqlTableInput {
 public:
  TnxSqlTableInput() = default;
  TnxSqlTableInput(const TnxSqlTableInput&) = delete;
  TnxSqlTableInput& operator=(const TnxSqlTableInput&) = delete;
  virtual ~TnxSqlTableInput() = default;

  // The rows, made for this run; nil only from an input of a FROM entry or
  // a join's side whose rows came in a table of other columns (its reader
  // binds again).
  virtual TnxSqlTableProxy* Open(TnxSqlContext* aContext) = 0;
  virtual void Close() {}
};
