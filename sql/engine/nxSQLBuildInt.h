// Shared by the files of the tree builder module.
#pragma once

#include "nxSQLBuild.h"

// The script, statement and pragma rules and statement code 31.
void nxSqlRegisterScriptBuilders();
// The builder of aCode, null when none is registered.
TSqlStatementBuilder nxSqlStatementBuilder(std::int32_t aCode);
