// The run store of one execution (nxsqlTableExpRuns.h).
#include "nxsqlTableExpRuns.h"

#include "nxsqlBaseContext.h"
#include "nxsqlTableExpSelect.h"

TnxSqlRunStore& nxSqlRunsOf(TnxSqlContext& aContext) {
  if (!aContext.Runs()) aContext.SetRuns(std::make_shared<TnxSqlRunStore>());
  return *aContext.Runs();
}

TnxSqlRunStates::TnxSqlRunStates() = default;
TnxSqlRunStates::~TnxSqlRunStates() = default;

TnxSqlSelectRun& TnxSqlRunStates::State(const TnxSqlSELECT* aSelect) {
  if (aSelect == FLastKey) return *FLast;
  std::unique_ptr<TnxSqlSelectRun>& slot = FStates[aSelect];
  if (!slot) slot = std::make_unique<TnxSqlSelectRun>();
  FLastKey = aSelect;
  FLast = slot.get();
  return *slot;
}

TnxSqlSelectRun* TnxSqlRunStates::Find(const TnxSqlSELECT* aSelect) const {
  if (aSelect == FLastKey) return FLast;
  const auto it = FStates.find(aSelect);
  if (it == FStates.end()) return nullptr;
  FLastKey = aSelect;
  FLast = it->second.get();
  return FLast;
}

void TnxSqlRunStates::Drop(const TnxSqlSELECT* aSelect) {
  const auto it = FStates.find(aSelect);
  if (it == FStates.end()) return;
  // Out of the map first: freeing its tables may reach other states.
  std::unique_ptr<TnxSqlSelectRun> gone = std::move(it->second);
  FStates.erase(it);
  FLastKey = nullptr;
  FLast = nullptr;
}

TnxSqlRunStates& nxSqlRunStatesOf(TnxSqlRootNode& aRoot) {
  std::unique_ptr<TnxSqlTreeRuns>& runs = aRoot.TopRoot()->TreeRuns();
  if (!runs) runs = std::make_unique<TnxSqlRunStates>();
  return static_cast<TnxSqlRunStates&>(*runs);
}

TnxSqlRunStates* nxSqlFindRunStates(const TnxSqlRootNode& aRoot) {
  return static_cast<TnxSqlRunStates*>(aRoot.TopRoot()->TreeRuns().get());
}
