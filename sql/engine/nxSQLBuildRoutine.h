// The tree builder of stored routines: CREATE [OR ALTER] FUNCTION and
// PROCEDURE, DROP ROUTINE/PROCEDURE/FUNCTION, CALL and the routine call
// (statement codes 17 and 18, TABLE(routine call)). It takes statement codes
// 4 and 5 over and hands the CREATE and DROP forms it does not build to the
// builders that held them before.
#pragma once

// Counted start-up and finalisation.
void nxSQLBuildRoutineInitialize();
void nxSQLBuildRoutineFinalize();
