// The run store of one execution (nxsqlTableExpRuns.h).
#include "nxsqlTableExpRuns.h"

#include "nxsqlBaseContext.h"
#include "nxsqlTableExpSelect.h"

// Lazily creates and caches run bookkeeping keyed by node pointers: each execution context gets
// one account store, and each tree's top root gets one set of run states. Select states keep a
// one-entry cache of the last key looked up, which State, Find and Drop keep consistent; table
// runs have no cache. The free functions reach the states through a root's top root, and their
// find and drop paths never create them.
TnxSqlRunStore& nxSqlRunsOf(TnxSqlContext& aContext) {
  if (!aContext.Runs()) aContext.SetRuns(std::make_shared<TnxSqlRunStore>());
  return *aContext.Runs();
}

TnxSqlRunStates::TnxSqlRunStates() = default;
TnxSqlRunStates::~TnxSqlRunStates() = default;

// Asking again for the same SELECT returns the cached state without hashing. On a miss the map is
// consulted, and the first call for a node inserts an empty state that the cache then points at.
// The cached pointer survives rehashing because the map holds unique_ptrs.
TnxSqlSelectRun& TnxSqlRunStates::State(const TnxSqlSELECT* aSelect) {
  if (aSelect == FLastKey) return *FLast;
  std::unique_ptr<TnxSqlSelectRun>& slot = FStates[aSelect];
  if (!slot) slot = std::make_unique<TnxSqlSelectRun>();
  FLastKey = aSelect;
  FLast = slot.get();
  return *slot;
}

// Works like State but never inserts: a miss returns nil and leaves the cache as it was. A hit
// updates the mutable cache even though the method is const.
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
  // The cache is cleared whatever it pointed at, since it may have named the state just moved out.
  FLastKey = nullptr;
  FLast = nullptr;
}

// All three stamps must match the context's current ones; a change in any of them, such as more
// records read, makes the rows count as made in another step.
bool TnxSqlTableRun::MadeIn(const TnxSqlContext& aContext) const {
  return aContext.ContextID == ContextID && aContext.Generation == Generation && aContext.RecordsRead == RecordsRead;
}

void TnxSqlTableRun::Stamp(const TnxSqlContext* aContext) {
  Context = aContext;
  // With no context, every stamp becomes -1.
  ContextID = aContext ? aContext->ContextID : -1;
  Generation = aContext ? aContext->Generation : -1;
  RecordsRead = aContext ? aContext->RecordsRead : -1;
}

TnxSqlTableRun& TnxSqlRunStates::TableRun(const TnxSqlNode* aNode) {
  std::unique_ptr<TnxSqlTableRun>& slot = FTableRuns[aNode];
  if (!slot) slot = std::make_unique<TnxSqlTableRun>();
  return *slot;
}

TnxSqlTableRun* TnxSqlRunStates::FindTableRun(const TnxSqlNode* aNode) const {
  const auto it = FTableRuns.find(aNode);
  return it == FTableRuns.end() ? nullptr : it->second.get();
}

void TnxSqlRunStates::DropTableRun(const TnxSqlNode* aNode) {
  const auto it = FTableRuns.find(aNode);
  if (it == FTableRuns.end()) return;
  // Out of the map first: freeing the table may reach other states.
  std::unique_ptr<TnxSqlTableRun> gone = std::move(it->second);
  FTableRuns.erase(it);
}

TnxSqlRunStates& nxSqlRunStatesOf(TnxSqlRootNode& aRoot) {
  std::unique_ptr<TnxSqlTreeRuns>& runs = aRoot.TopRoot()->TreeRuns();
  if (!runs) runs = std::make_unique<TnxSqlRunStates>();
  // The cast relies on the top root's slot holding a TnxSqlRunStates, the type created here.
  return static_cast<TnxSqlRunStates&>(*runs);
}

TnxSqlRunStates* nxSqlFindRunStates(const TnxSqlRootNode& aRoot) {
  return static_cast<TnxSqlRunStates*>(aRoot.TopRoot()->TreeRuns().get());
}

TnxSqlTableRun& nxSqlTableRunOf(TnxSqlRootNode* aRoot, const TnxSqlNode& aNode) {
  if (!aRoot) throw EnxInternalSQLException(u"Assertion failed in nxsqlTableExp: a table expression outside a statement");
  return nxSqlRunStatesOf(*aRoot).TableRun(&aNode);
}

// A nil root or a tree without states gives nil, so looking up never creates states.
TnxSqlTableRun* nxSqlFindTableRun(const TnxSqlRootNode* aRoot, const TnxSqlNode& aNode) {
  const TnxSqlRunStates* states = aRoot ? nxSqlFindRunStates(*aRoot) : nullptr;
  return states ? states->FindTableRun(&aNode) : nullptr;
}

void nxSqlDropTableRun(const TnxSqlRootNode* aRoot, const TnxSqlNode& aNode) {
  if (TnxSqlRunStates* states = aRoot ? nxSqlFindRunStates(*aRoot) : nullptr) states->DropTableRun(&aNode);
}
