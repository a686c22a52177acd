// The query-expression builder: table expressions with joins and set
// operations, SELECT, FROM items, GROUP BY and ORDER BY items, USING and
// column-name lists and VALUES rows, as rule builders of the tree builder;
// statement code 8 answers the table expression, code 32 (EXPLAIN and a
// table expression) the EXPLAIN statement over it. The expressions and
// conditions inside come from the rules CondExp and SimpleExpression as Node
// steps (the expression builder's). Family of the module nxSQLBuild.
#pragma once

#include "nxSQLBuild.h"

// The rules ValuesClause, ValueList and ColumnNameList are this family's:
// INSERT takes their nodes.
//
// Counted start-up: starts the tree builder, the expression builder (whose
// rules answer the conditions and expressions) and the query nodes, then
// registers the rule builders, statement codes 8 and 32 and the Compile up-call of
// the condition texts and EXECUTE IMMEDIATE (nxSqlLibraryHooks); the finalisation
// unregisters them. The SQL engine's start-up starts it.
void nxSQLBuildQueryInitialize();
void nxSQLBuildQueryFinalize();
