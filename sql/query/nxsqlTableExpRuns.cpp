// The run store of one execution (nxsqlTableExpRuns.h).
#include "nxsqlTableExpRuns.h"

#include "nxsqlBaseContext.h"

TnxSqlRunStore& nxSqlRunsOf(TnxSqlContext& aContext) {
  if (!aContext.Runs()) aContext.SetRuns(std::make_shared<TnxSqlRunStore>());
  return *aContext.Runs();
}
