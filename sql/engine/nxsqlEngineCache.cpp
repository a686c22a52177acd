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

}  // namespace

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
    dropped.push_back(std::move(kept[i]));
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
    sqeKeptBytes = 0;
  }
  // Trees are freed outside the padlock.
  ClearParkedProxies();
}

bool TnxSqlEngine::TakeKeptTree(TnxSqlAbstractDatabase* aDatabase, TnxLocaleDescriptor* aLocale,
                                const nxString& aText, TnxSqlKeptTree& aTree) {
  // Declared before the guard: the dropped trees are freed after it is let go.
  std::vector<TnxSqlKeptTree> dropped;
  bool found = false;
  const std::uint64_t generation = nxSchemaGeneration();
  TnxPadlockGuard guard(*sqeKeptPadlock);
  for (std::size_t i = 0; i < sqeKept.size();) {
    TnxSqlKeptTree& kept = sqeKept[i];
    const bool stale = sqeKeptIsStale(kept, generation);
    const bool match = !stale && !found && kept.Database == aDatabase && kept.Locale == aLocale && kept.Text == aText;
    if (!stale && !match) {
      ++i;
      continue;
    }
    sqeKeptBytes -= kept.Bytes;
    if (match) {
      aTree = std::move(kept);
      found = true;
    } else {
      dropped.push_back(std::move(kept));
    }
    sqeKept.erase(sqeKept.begin() + std::ptrdiff_t(i));
  }
  return found;
}

void TnxSqlEngine::KeepTree(TnxSqlKeptTree&& aTree, std::int64_t aByteLimit) {
  std::vector<TnxSqlKeptTree> dropped;
  TnxPadlockGuard guard(*sqeKeptPadlock);
  // A schema change after the statement's check: the listener has run or
  // waits for this padlock, and must find no stale tree after it.
  const bool stale = sqeKeptIsStale(aTree, nxSchemaGeneration());
  const auto sameText = [&](const TnxSqlKeptTree& kept) {
    return kept.Database == aTree.Database && kept.Locale == aTree.Locale && kept.Text == aTree.Text;
  };
  // One tree per text is enough for a text run again and again.
  if (stale || aTree.Bytes > aByteLimit || std::any_of(sqeKept.begin(), sqeKept.end(), sameText)) {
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
    dropped.push_back(std::move(*victim));
    sqeKept.erase(victim);
  }
}

// ---- parked proxies

namespace {

bool sqeParkedIsDead(const TnxSqlParkedProxy& aParked) {
  return !aParked.DatabaseMonitor || !aParked.DatabaseMonitor->IsAlive();
}

void sqeFreeParked(std::vector<TnxSqlParkedProxy>& aList) {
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
  }
  sqeFreeParked(dropped);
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
  }
  sqeFreeParked(dropped);
}

void TnxSqlEngine::ClearParkedProxies() {
  std::vector<TnxSqlParkedProxy> dropped;
  {
    TnxPadlockGuard guard(*sqeKeptPadlock);
    dropped.swap(sqeParked);
  }
  sqeFreeParked(dropped);
}
