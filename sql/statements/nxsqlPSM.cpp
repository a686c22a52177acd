// The start-up of the routine and procedural statement module.
#include "nxsqlPSM.h"

#include <iterator>

#include "nxllLockedFuncs.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlPSMAssembly.h"
#include "nxsqlPSMTrigger.h"
#include "nxsqlTableExp.h"

namespace {

TnxUseCount gPSMUseCount{0};

constexpr TnxModuleDependency kPSMDependencies[] = {
    {nxsqlBaseInitialize, nxsqlBaseFinalize},
};

// The module's classes in registration order. The trigger and assembly
// statements take their places here as they arrive: CREATETRIGGER before
// REPEAT; DROPTRIGGER, CREATEASSEMBLY, DROPASSEMBLY before ExecuteStatement.
const platform::ClassInfo* const kPSMClasses[] = {
    &TnxSqlCREATEFUNC::staticClassInfo(),
    &TnxSqlExecStatement::staticClassInfo(),
    &TnxSqlLogStatement::staticClassInfo(),
    &TnxSqlRETURN::staticClassInfo(),
    &TnxSqlDECLAREStatement::staticClassInfo(),
    &TnxSqlSETStatement::staticClassInfo(),
    &TnxSqlWHILE::staticClassInfo(),
    &TnxSqlIfStatement::staticClassInfo(),
    &TnxSqlElseIfBlock::staticClassInfo(),
    &TnxSqlBreakStatement::staticClassInfo(),
    &TnxSqlContinueStatement::staticClassInfo(),
    &TnxSqlCREATEPROC::staticClassInfo(),
    &TnxSqlCREATETRIGGER::staticClassInfo(),
    &TnxSqlREPEAT::staticClassInfo(),
    &TnxSqlDROPROUTINE::staticClassInfo(),
    &TnxSqlDROPTRIGGER::staticClassInfo(),
    &TnxsqlCREATEASSEMBLY::staticClassInfo(),
    &TnxsqlDROPASSEMBLY::staticClassInfo(),
    &TnxSqlExecuteStatement::staticClassInfo(),
    &TnxSqlOpenStatement::staticClassInfo(),
    &TnxSqlCloseStatement::staticClassInfo(),
    &TnxSqlFetchStatement::staticClassInfo(),
    &TnxSqlUseAlias::staticClassInfo(),
    &TnxSqlUserOp::staticClassInfo(),
    &TnxSqlCREATEUSER::staticClassInfo(),
};

TnxSqlTableProxy* psmCallTable(TnxSqlRootNode* aCall, TnxSqlContext* Context) {
  auto* call = platform::objectAs<TnxSqlExecStatement>(aCall);
  if (!call) throw EnxInternalSQLException(u"Invalid routine call as a table source");
  return call->GetResultTable(Context);
}

void psmRegisterClasses() {
  for (const platform::ClassInfo* c : kPSMClasses) RegisterSqlNodeClass(*c);
  nxSqlLibraryHooks().CallTableSource = psmCallTable;
}

void psmUnregisterClasses() {
  nxSqlLibraryHooks().CallTableSource = nullptr;
  for (auto it = std::rbegin(kPSMClasses); it != std::rend(kPSMClasses); ++it) UnregisterSqlNodeClass(**it);
}

}  // namespace

void nxsqlPSMInitialize() { nxUseCountStart(gPSMUseCount, kPSMDependencies, psmRegisterClasses); }

void nxsqlPSMFinalize() { nxUseCountFinish(gPSMUseCount, kPSMDependencies, psmUnregisterClasses); }
