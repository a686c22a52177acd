// The routine and procedural statement module. Its families so far: USE and
// the user statements (nxsqlPSMUser.h).
#pragma once

#include "nxsqlPSMUser.h"

// Counted start-up: registers the module's node classes.
void nxsqlPSMInitialize();
void nxsqlPSMFinalize();
