#include "nxsqlTableExpMerge.h"

#include <limits>

#include "nxsqlBase.h"
#include "nxllMemoryManager.h"
#include "nxsqlTableExpRowBuilder.h"

PL_CLASS_INFO_IMPL(TnxSqlRecPosList, TnxObject, "TnxSqlRecPosList", nullptr)

namespace {
constexpr std::int32_t rplGrowBy = 512;
}  // namespace

TnxSqlRecPosList::~TnxSqlRecPosList() {
  if (FBuffer) nxFreeMem(FBuffer);
}

void TnxSqlRecPosList::Add(std::int64_t aRefNr) {
  if (FCount == FBufferCount) {
    // A group larger than the 32-bit count cannot be held by reference.
    if (FBufferCount > std::numeric_limits<std::int32_t>::max() - rplGrowBy)
      throw EnxInternalSQLException(u"Merge join key group too large");
    const std::int32_t grown = FBufferCount + rplGrowBy;
    if (FBuffer)
      nxReallocMem(FBuffer, std::size_t(grown) * sizeof(std::int64_t));
    else
      nxGetMem(FBuffer, std::size_t(grown) * sizeof(std::int64_t));
    FBufferCount = grown;
  }
  FBuffer[FCount++] = aRefNr;
}

bool TnxSqlRowBuilder::TryMergeJoin(bool /*UseIndex*/, TnxSqlOuterJoinMode /*OuterJoinMode*/,
                                    std::int32_t& /*RecordsRead*/, void* /*UserData*/,
                                    TnxSqlRowBuilderCallback /*LoopProc*/) {
  return false;
}
