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
// Ownership: the store is shared between the context and the root that
// keeps it; its keys are nodes of the tree it was made for, only compared,
// never followed (the root drops the store with its tree's binding).
// Thread safety: the thread executing the statement only.
#pragma once

#include <memory>
#include <unordered_map>

#include "nxsqlTableExpPlan.h"

class TnxSqlContext;
class TnxSqlSELECT;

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
