// The start-up of the routine and procedural statement module.
#include "nxsqlPSM.h"

#include "nxllLockedFuncs.h"

namespace {

TnxUseCount gPSMUseCount{0};

constexpr TnxModuleDependency kPSMDependencies[] = {
    {nxsqlBaseInitialize, nxsqlBaseFinalize},
};

}  // namespace

void nxsqlPSMInitialize() { nxUseCountStart(gPSMUseCount, kPSMDependencies, nxsqlPSMRegisterUserClasses); }

void nxsqlPSMFinalize() { nxUseCountFinish(gPSMUseCount, kPSMDependencies, nxsqlPSMUnregisterUserClasses); }
