// The tree builder of the administration statements: CREATE, ALTER and DROP
// ALIAS, ALTER SYSTEMPASSWORD, CREATE, ALTER and DROP USER, ALTER
// CURRENT_USER, SET PASSWORDS (code 24) and USE (code 25).
//
// CREATE, ALTER and DROP (codes 4, 5, 6) are shared with the other schema
// statements: this family builds only its own forms and hands every other
// form to the builder that held the code when it started. So it must start
// after the other builders of those codes, and finish before them.
#pragma once

// Counted start-up and finalisation.
void nxSQLBuildAdminInitialize();
void nxSQLBuildAdminFinalize();
