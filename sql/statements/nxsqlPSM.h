// The routine and procedural statement module. Its families: the local
// statements (nxsqlPSMBlock.h), the conditional and loop statements
// (nxsqlPSMControl.h), dynamic SQL and cursors (nxsqlPSMDynamic.h), USE and the user statements (nxsqlPSMUser.h),
// stored functions and procedures, CALL and DROP ROUTINE (nxsqlPSMRoutine.h).
#pragma once

#include "nxsqlPSMBlock.h"
#include "nxsqlPSMControl.h"
#include "nxsqlPSMDynamic.h"
#include "nxsqlPSMRoutine.h"
#include "nxsqlPSMUser.h"

// Counted start-up: registers the module's node classes in their fixed
// order (the node stream recreates them by name); finalisation removes them.
void nxsqlPSMInitialize();
void nxsqlPSMFinalize();
