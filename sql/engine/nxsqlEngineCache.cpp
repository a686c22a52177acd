// Compiled trees kept for reuse: a statement freed after its text ran hands
// its tree, unbound, to the engine; the next statement of the same database
// that prepares the same text takes it instead of tokenizing, parsing,
// compiling and simplifying again. Binding and execution stay per statement.
// A tree costs some hundred times its text: the trees share a bound in bytes,
// and those no statement took yet are the first to go.
#include <algorithm>
#include <utility>
#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlEngine.h"

namespace {

bool sqeKeptIsStale(const TnxSqlKeptTree& aTree, std::uint64_t aGeneration) {
  return aTree.SchemaGeneration != aGeneration || !aTree.DatabaseMonitor || !aTree.DatabaseMonitor->IsAlive();
}

bool sqeDatabaseIsDead(const TnxSqlKeptTree& aTree) {
  return !aTree.DatabaseMonitor || !aTree.DatabaseMonitor->IsAlive();
}

}  // namespace

void TnxSqlEngine::sqeRetire(TnxSqlKeptTree&& aTree, const TnxSqlAbstractDatabase* aCaller,
                             std::vector<TnxSqlKeptTree>& aDropped) {
  if (!aTree.Proxy || aTree.Database == aCaller || sqeDatabaseIsDead(aTree))
    aDropped.push_back(std::move(aTree));
  else
    sqeRetired.push_back(std::move(aTree));
}

void TnxSqlEngine::sqeSweepRetired(const TnxAbstractDatabase* aDatabase, std::vector<TnxSqlKeptTree>& aDropped) {
  for (std::size_t i = 0; i < sqeRetired.size();) {
    if (static_cast<const TnxAbstractDatabase*>(sqeRetired[i].Database) != aDatabase &&
        !sqeDatabaseIsDead(sqeRetired[i])) {
      ++i;
      continue;
    }
    aDropped.push_back(std::move(sqeRetired[i]));
    sqeRetired.erase(sqeRetired.begin() + std::ptrdiff_t(i));
  }
}

void TnxSqlEngine::sqeTakeTreesOf(const TnxSqlDatabaseProxy* aProxy, std::vector<TnxSqlKeptTree>& aTrees) {
  if (!aProxy) return;
  for (std::size_t i = 0; i < sqeKept.size();) {
    if (sqeKept[i].Proxy != aProxy) {
      ++i;
      continue;
    }
    sqeKeptBytes -= sqeKept[i].Bytes;
    aTrees.push_back(std::move(sqeKept[i]));
    sqeKept.erase(sqeKept.begin() + std::ptrdiff_t(i));
  }
  for (std::size_t i = 0; i < sqeRetired.size();) {
    if (sqeRetired[i].Proxy != aProxy) {
      ++i;
      continue;
    }
    aTrees.push_back(std::move(sqeRetired[i]));
    sqeRetired.erase(sqeRetired.begin() + std::ptrdiff_t(i));
  }
}

void TnxSqlEngine::ReleaseProxy(TnxSqlDatabaseProxy*& aProxy) {
  {
    std::vector<TnxSqlKeptTree> trees;
    {
      TnxPadlockGuard guard(*sqeKeptPadlock);
      sqeTakeTreesOf(aProxy, trees);
    }
  }
  nxReleaseDatabaseProxy(aProxy);
}

std::int32_t TnxSqlEngine::RetiredBoundTrees() {
  TnxPadlockGuard guard(*sqeKeptPadlock);
  return std::int32_t(sqeRetired.size());
}

std::int64_t TnxSqlEngine::KeptTreeByteLimit(std::int64_t aMemoryBudget) {
  return std::max<std::int64_t>(aMemoryBudget / 128, std::int64_t{1} << 20);
}

std::int64_t TnxSqlEngine::KeptTreeBytes() {
  TnxPadlockGuard guard(*sqeKeptPadlock);
  return sqeKeptBytes;
}

std::int64_t TnxSqlEngine::KeptTokenPageBytes() {
  TnxPadlockGuard guard(*sqeKeptPadlock);
  std::int64_t bytes = 0;
  for (const TnxSqlKeptTree& kept : sqeKept) bytes += kept.TokenPageBytes;
  return bytes;
}

void TnxSqlEngine::sqeSchemaChanged(void* aEngine) {
  auto* engine = static_cast<TnxSqlEngine*>(aEngine);
  // Declared before the guard: the dropped trees are freed after it is let go.
  std::vector<TnxSqlKeptTree> dropped;
  const std::uint64_t generation = nxSchemaGeneration();
  TnxPadlockGuard guard(*engine->sqeKeptPadlock);
  std::vector<TnxSqlKeptTree>& kept = engine->sqeKept;
  for (std::size_t i = 0; i < kept.size();) {
    if (!sqeKeptIsStale(kept[i], generation)) {
      ++i;
      continue;
    }
    engine->sqeKeptBytes -= kept[i].Bytes;
    engine->sqeRetire(std::move(kept[i]), nullptr, dropped);
    kept.erase(kept.begin() + std::ptrdiff_t(i));
  }
}

void TnxSqlEngine::DatabaseClosing(TnxAbstractDatabase* aDatabase) {
  std::vector<TnxSqlKeptTree> dropped;
  TnxPadlockGuard guard(*sqeKeptPadlock);
  for (std::size_t i = 0; i < sqeKept.size();) {
    if (static_cast<TnxAbstractDatabase*>(sqeKept[i].Database) != aDatabase) {
      ++i;
      continue;
    }
    sqeKeptBytes -= sqeKept[i].Bytes;
    dropped.push_back(std::move(sqeKept[i]));
    sqeKept.erase(sqeKept.begin() + std::ptrdiff_t(i));
  }
  sqeSweepRetired(aDatabase, dropped);
}

std::int32_t TnxSqlEngine::KeptTreeCount() {
  const std::uint64_t generation = nxSchemaGeneration();
  TnxPadlockGuard guard(*sqeKeptPadlock);
  std::int32_t count = 0;
  for (const TnxSqlKeptTree& kept : sqeKept)
    if (!sqeKeptIsStale(kept, generation)) ++count;
  return count;
}

void TnxSqlEngine::ClearKeptTrees() {
  std::vector<TnxSqlKeptTree> dropped;
  {
    TnxPadlockGuard guard(*sqeKeptPadlock);
    dropped.swap(sqeKept);
    for (TnxSqlKeptTree& retired : sqeRetired) dropped.push_back(std::move(retired));
    sqeRetired.clear();
    sqeKeptBytes = 0;
  }
  // Trees are freed outside the padlock, before the proxies they are bound to.
  dropped.clear();
  ClearParkedProxies();
}

bool TnxSqlEngine::TakeKeptTree(TnxSqlAbstractDatabase* aDatabase, TnxLocaleDescriptor* aLocale,
                                const nxString& aText, TnxSqlKeptTree& aTree, const TnxSqlDatabaseProxy* aProxy) {
  // Declared before the guard: the dropped trees are freed after it is let go.
  std::vector<TnxSqlKeptTree> dropped;
  bool found = false;
  const std::uint64_t generation = nxSchemaGeneration();
  TnxPadlockGuard guard(*sqeKeptPadlock);
  sqeSweepRetired(aDatabase, dropped);
  // A bound tree serves only the statement that holds its proxy.
  const auto serves = [&](const TnxSqlKeptTree& aKept) { return !aKept.Proxy || aKept.Proxy == aProxy; };
  for (std::size_t i = 0; i < sqeKept.size();) {
    TnxSqlKeptTree& kept = sqeKept[i];
    const bool stale = sqeKeptIsStale(kept, generation);
    const bool match = !stale && !found && kept.Database == aDatabase && kept.Locale == aLocale &&
                       kept.Text == aText && serves(kept);
    if (!stale && !match) {
      ++i;
      continue;
    }
    sqeKeptBytes -= kept.Bytes;
    if (match) {
      aTree = std::move(kept);
      found = true;
    } else {
      sqeRetire(std::move(kept), aDatabase, dropped);
    }
    sqeKept.erase(sqeKept.begin() + std::ptrdiff_t(i));
  }
  return found;
}

void TnxSqlEngine::KeepTree(TnxSqlKeptTree&& aTree, std::int64_t aByteLimit) {
  std::vector<TnxSqlKeptTree> dropped;
  TnxPadlockGuard guard(*sqeKeptPadlock);
  // Called on a call of the tree's own database.
  const TnxSqlAbstractDatabase* caller = aTree.Database;
  sqeSweepRetired(caller, dropped);
  // A schema change after the statement's check: the listener has run or
  // waits for this padlock, and must find no stale tree after it.
  const bool stale = sqeKeptIsStale(aTree, nxSchemaGeneration());
  const auto sameText = [&](const TnxSqlKeptTree& kept) {
    return kept.Database == aTree.Database && kept.Locale == aTree.Locale && kept.Text == aTree.Text;
  };
  // One tree per text is enough for a text run again and again; a bound one
  // takes an unbound one's place.
  auto same = std::find_if(sqeKept.begin(), sqeKept.end(), sameText);
  if (same != sqeKept.end() && aTree.Proxy && !same->Proxy && !stale && aTree.Bytes <= aByteLimit) {
    sqeKeptBytes -= same->Bytes;
    aTree.Uses = std::max(aTree.Uses, same->Uses);
    dropped.push_back(std::move(*same));
    sqeKept.erase(same);
    same = sqeKept.end();
  }
  if (stale || aTree.Bytes > aByteLimit || same != sqeKept.end()) {
    dropped.push_back(std::move(aTree));
    return;
  }
  sqeKeptBytes += aTree.Bytes;
  sqeKept.push_back(std::move(aTree));
  while (sqeKept.size() > kKeptTreeLimit || sqeKeptBytes > aByteLimit) {
    // The oldest tree never taken, the new one aside: a run of texts sent
    // once then costs at most one tree of a text run again.
    const auto newest = sqeKept.end() - 1;
    auto victim = std::find_if(sqeKept.begin(), newest, [](const TnxSqlKeptTree& kept) { return kept.Uses == 0; });
    if (victim == newest) victim = sqeKept.begin();
    sqeKeptBytes -= victim->Bytes;
    sqeRetire(std::move(*victim), caller, dropped);
    sqeKept.erase(victim);
  }
}

// ---- parked proxies

namespace {

bool sqeParkedIsDead(const TnxSqlParkedProxy& aParked) {
  return !aParked.DatabaseMonitor || !aParked.DatabaseMonitor->IsAlive();
}

void sqeFreeParked(std::vector<TnxSqlParkedProxy>& aList, std::vector<TnxSqlKeptTree>& aTrees) {
  // The trees bound to the proxies go first.
  aTrees.clear();
  for (TnxSqlParkedProxy& parked : aList) {
    try {
      nxReleaseDatabaseProxy(parked.Proxy);
    } catch (...) {
      // A proxy that fails to go must not stop the others.
    }
  }
}

}  // namespace

TnxSqlDatabaseProxy* TnxSqlEngine::TakeParkedProxy(TnxSqlAbstractDatabase* aDatabase, std::int32_t aLCID,
                                                   TnxSqlPSMDictionaryMode aMode, bool aSnapshotRead,
                                                   std::uint64_t aGeneration) {
  std::vector<TnxSqlParkedProxy> dropped;
  std::vector<TnxSqlKeptTree> trees;
  TnxSqlDatabaseProxy* found = nullptr;
  {
    TnxPadlockGuard guard(*sqeKeptPadlock);
    // Only a proxy of this database, or one whose database is gone, is freed
    // here: a live database's cursors are closed on its own calls.
    for (std::size_t i = 0; i < sqeParked.size();) {
      TnxSqlParkedProxy& parked = sqeParked[i];
      const bool dead = sqeParkedIsDead(parked);
      if (!dead && parked.Database != aDatabase) {
        ++i;
        continue;
      }
      if (!dead && !found && parked.SchemaGeneration == aGeneration && parked.Proxy->LCID() == aLCID &&
          parked.Proxy->Mode() == aMode && parked.Proxy->SnapshotRead() == aSnapshotRead)
        found = std::exchange(parked.Proxy, nullptr);
      else
        dropped.push_back(std::move(parked));
      sqeParked.erase(sqeParked.begin() + std::ptrdiff_t(i));
    }
    for (const TnxSqlParkedProxy& parked : dropped) sqeTakeTreesOf(parked.Proxy, trees);
  }
  sqeFreeParked(dropped, trees);
  return found;
}

void TnxSqlEngine::ParkProxy(TnxSqlAbstractDatabase* aDatabase, std::uint64_t aGeneration,
                             TnxSqlDatabaseProxy*& aProxy) {
  TnxSqlParkedProxy parked;
  parked.Database = aDatabase;
  parked.DatabaseMonitor = aDatabase->GetLifetimeMonitor();
  parked.SchemaGeneration = aGeneration;
  parked.Proxy = std::exchange(aProxy, nullptr);
  std::vector<TnxSqlParkedProxy> dropped;
  std::vector<TnxSqlKeptTree> trees;
  {
    TnxPadlockGuard guard(*sqeKeptPadlock);
    for (std::size_t i = 0; i < sqeParked.size();) {
      if (sqeParked[i].Database == aDatabase || sqeParkedIsDead(sqeParked[i])) {
        dropped.push_back(std::move(sqeParked[i]));
        sqeParked.erase(sqeParked.begin() + std::ptrdiff_t(i));
      } else {
        ++i;
      }
    }
    if (parked.DatabaseMonitor && parked.DatabaseMonitor->IsAlive())
      sqeParked.push_back(std::move(parked));
    else
      dropped.push_back(std::move(parked));
    for (const TnxSqlParkedProxy& gone : dropped) sqeTakeTreesOf(gone.Proxy, trees);
  }
  sqeFreeParked(dropped, trees);
}

void TnxSqlEngine::ClearParkedProxies() {
  std::vector<TnxSqlParkedProxy> dropped;
  std::vector<TnxSqlKeptTree> trees;
  {
    TnxPadlockGuard guard(*sqeKeptPadlock);
    dropped.swap(sqeParked);
    for (const TnxSqlParkedProxy& gone : dropped) sqeTakeTreesOf(gone.Proxy, trees);
  }
  sqeFreeParked(dropped, trees);
}
