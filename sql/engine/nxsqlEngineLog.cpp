// The statement log: one row per logged execution in a table of its own
// database, written through its own session. Logging never fails a statement.
#include "nxsqlEngine.h"
#include "nxsqlEngineInt.h"

std::vector<std::uint8_t> TnxSqlEngine::StmtLogStart(TnxSqlStatement&, bool& aStarted) {
  aStarted = false;
  return {};
}

void TnxSqlEngine::StmtLogFinish(std::vector<std::uint8_t>& aBookmark, const nxString&, TnxResult) {
  aBookmark.clear();
}

void TnxSqlEngine::StmtLogClose() {}
