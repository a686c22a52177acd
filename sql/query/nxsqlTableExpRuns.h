// What one execution of a statement leaves of its query blocks' runs: each
// SELECT's account (the block plan with what only the run knew: TOP's values
// of the run, the road that ran where a planned one gave up). Family of the
// module nxsqlTableExp (nxsqlTableExp.h).
//
// An execution context (TnxSqlContext) holds one store, made at the first
// SELECT it runs; every build writes its account there, keyed by its node,
// so a plan printed or a run made under another context leaves this
// execution's accounts as they were. The statement's root block keeps the
// store of its last execution (TnxSqlBlock::KeepLastRuns) for what reads
// the account after the run (TnxSqlSELECT::LastPlan, nxSqlRunAccount).
//
// What a run makes and keeps for the next (result and spare tables, sub-query
// answers, the marks of the run the binding's rows were made for) is apart
// from both the nodes and the accounts: each SELECT's run state, and the
// rows a run made for a join or a set operation (TnxSqlTableRun), live in the
// run states of its tree (TnxSqlRunStates), held by the tree's top root and
// keyed by the node; the node reaches it through its top root, made at the
// first use and dropped with the node. An enclosing query's bound fields
// point into a held result table across executions, so the states live as
// long as the tree does; a routine's body called at another call site (a
// recursive call included) is a tree of its own, with states of its own.
//
// Ownership: the store is shared between the context and the root that
// keeps it; its keys are nodes of the tree it was made for, only compared,
// never followed (the root drops the store with its tree's binding).
// Thread safety: the thread executing the statement only.
#pragma once

#include <memory>
#include <unordered_map>

#include "nxsqlBaseRoot.h"
#include "nxsqlTableExpPlan.h"

class TnxSqlContext;
class TnxSqlSELECT;
class TnxSqlTableProxy;
struct TnxSqlSelectRun;

class TnxSqlRunStore {
 public:
  // The account of aSelect's run in this execution, made empty at first use.
  TnxSqlSelectPlan& Account(const TnxSqlSELECT* aSelect) { return FAccounts[aSelect]; }
  // Nil when aSelect ran no build in this execution.
  const TnxSqlSelectPlan* FindAccount(const TnxSqlSELECT* aSelect) const {
    const auto it = FAccounts.find(aSelect);
    return it == FAccounts.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<const TnxSqlSELECT*, TnxSqlSelectPlan> FAccounts;
};

// The store of aContext's execution, made at the first call.
TnxSqlRunStore& nxSqlRunsOf(TnxSqlContext& aContext);

// The rows a run made for a join or a set operation (UNION, EXCEPT,
// INTERSECT), and the execution step they were made in: one build serves
// every request of the same step (context id, generation, records read).
// The FROM entry that reads them holds the table and its bound fields point
// into it, so a later run refills it or moves its new rows' cursor in.
struct TnxSqlTableRun {
  TnxOwned<TnxSqlTableProxy> Result;
  // A join's: Result holds rows, not only the columns its binding made.
  bool HaveData = false;
  // A join's: its binding gave the operands new tables of their columns
  // only; the next fill makes their rows whatever step they stand for.
  bool OperandRowsDue = false;
  const TnxSqlContext* Context = nullptr;  // compared, never followed
  std::int64_t ContextID = -1;
  std::int64_t Generation = -1;
  std::int64_t RecordsRead = -1;
  // A join's planned loop's walk states, kept for the next run's.
  TnxSqlRowRangeWalks Walks;
  // Result was made in aContext's current step.
  bool MadeIn(const TnxSqlContext& aContext) const;
  void Stamp(const TnxSqlContext* aContext);
};

// The run states of one tree's query blocks, joins and set operations,
// keyed by node.
class TnxSqlRunStates final : public TnxSqlTreeRuns {
 public:
  TnxSqlRunStates();
  ~TnxSqlRunStates() override;
  // aSelect's state, made empty at first use.
  TnxSqlSelectRun& State(const TnxSqlSELECT* aSelect);
  // Nil before aSelect's first use.
  TnxSqlSelectRun* Find(const TnxSqlSELECT* aSelect) const;
  // aSelect's state goes (its tables with it): the node ends.
  void Drop(const TnxSqlSELECT* aSelect);
  // The rows made for aNode (a join or a set operation), made empty at
  // first use; nil before it (Find); gone with the node (Drop).
  TnxSqlTableRun& TableRun(const TnxSqlNode* aNode);
  TnxSqlTableRun* FindTableRun(const TnxSqlNode* aNode) const;
  void DropTableRun(const TnxSqlNode* aNode);

 private:
  std::unordered_map<const TnxSqlSELECT*, std::unique_ptr<TnxSqlSelectRun>> FStates;
  std::unordered_map<const TnxSqlNode*, std::unique_ptr<TnxSqlTableRun>> FTableRuns;
  // The state found last: a query asks for its own again and again.
  mutable const TnxSqlSELECT* FLastKey = nullptr;
  mutable TnxSqlSelectRun* FLast = nullptr;
};

// The run states of the tree aRoot is in, made at the first call.
TnxSqlRunStates& nxSqlRunStatesOf(TnxSqlRootNode& aRoot);
// Nil while the tree aRoot is in has none.
TnxSqlRunStates* nxSqlFindRunStates(const TnxSqlRootNode& aRoot);
// The rows made for aNode in the run states of aRoot's tree (aRoot: the node
// itself when it is a root, else its owner; "a table expression outside a
// statement" when nil), made at first use; nil before it (Find). Drop: the
// node ends.
TnxSqlTableRun& nxSqlTableRunOf(TnxSqlRootNode* aRoot, const TnxSqlNode& aNode);
TnxSqlTableRun* nxSqlFindTableRun(const TnxSqlRootNode* aRoot, const TnxSqlNode& aNode);
void nxSqlDropTableRun(const TnxSqlRootNode* aRoot, const TnxSqlNode& aNode);
