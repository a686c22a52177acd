// Compiled trees kept for reuse: a statement freed after its text ran hands
// its tree, unbound, to the engine; the next statement of the same database
// that prepares the same text takes it instead of tokenizing, parsing,
// compiling and simplifying again. Binding and execution stay per statement.
#include <utility>
#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlEngine.h"

namespace {

bool sqeKeptIsStale(const TnxSqlKeptTree& aTree, std::uint64_t aGeneration) {
  return aTree.SchemaGeneration != aGeneration || !aTree.DatabaseMonitor || !aTree.DatabaseMonitor->IsAlive();
}

}  // namespace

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
  }
  // Trees are freed outside the padlock.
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

void TnxSqlEngine::KeepTree(TnxSqlKeptTree&& aTree) {
  std::vector<TnxSqlKeptTree> dropped;
  TnxPadlockGuard guard(*sqeKeptPadlock);
  for (const TnxSqlKeptTree& kept : sqeKept) {
    if (kept.Database == aTree.Database && kept.Locale == aTree.Locale && kept.Text == aTree.Text) {
      // One tree per text is enough for a text run again and again.
      dropped.push_back(std::move(aTree));
      return;
    }
  }
  sqeKept.push_back(std::move(aTree));
  while (sqeKept.size() > kKeptTreeLimit) {
    dropped.push_back(std::move(sqeKept.front()));
    sqeKept.erase(sqeKept.begin());
  }
}
