/*
 * Provides the library's hook table and picks the table for a database proxy or a context.
 */
#include "nxsqlBaseHooks.h"

#include "nxsqlBaseContext.h"
#include "nxsqlProxiesDatabase.h"

TnxSqlEngineHooks& nxSqlLibraryHooks() {
  // A function-local static, built on first call.
  static TnxSqlEngineHooks hooks;
  return hooks;
}

const TnxSqlEngineHooks& nxSqlHooksOf(const TnxSqlDatabaseProxy* aDatabase) {
  // A null proxy falls back to the library's table.
  return aDatabase ? aDatabase->Hooks() : nxSqlLibraryHooks();
}

const TnxSqlEngineHooks& nxSqlHooksOf(const TnxSqlContext* aContext) {
  return nxSqlHooksOf(aContext ? aContext->DatabaseProxy() : nullptr);
}
