// The query-expression builder: table expressions with joins and set
// operations, SELECT, FROM items, GROUP BY and ORDER BY items, USING and
// column-name lists and VALUES rows, as rule builders of the tree builder;
// statement code 8 answers the table expression. The expressions and
// conditions inside come from the rules CondExp and SimpleExpression as Node
// steps (the expression builder's). Family of the module nxSQLBuild.
#pragma once

#include "nxSQLBuild.h"

// Counted start-up: starts the tree builder and the query nodes, then
// registers the rule builders and statement code 8; the finalisation
// unregisters them. Not yet part of the SQL library's start-up: its readers
// take the conditions and expressions as nodes, so it waits for the
// expression builder's rules (CondExp, SimpleExpression).
void nxSQLBuildQueryInitialize();
void nxSQLBuildQueryFinalize();
