// The value-expression builder: search conditions and their predicates,
// simple expressions, terms, factors, column references, literals,
// aggregates and the built-in functions with a syntax of their own (CASE,
// CAST, EXTRACT, SUBSTRING, DATE(...), ...), as rule builders of the tree
// builder. Family of the module nxSQLBuild.
//
// Rules with a builder: CondExp, CondTerm, CondFactor, CondPrimary,
// InClause, SimpleExpressionList, AllOrAnyClause, ExistsPredicate,
// UniquePredicate, ContainsPredicate, FullTextSearchTerm,
// FullTextSearchFactor, SimpleExpression, Term, Factor, FieldReference,
// ParenthesizedExpression, Aggregate, the literal rules, BuiltinFunction,
// WhenClause and SimpleWhenClause. Every other rule inside them (the
// comparison clauses, CaseBody, CastBody, DataType, the DATE parts ...) stays
// transparent and is read from the enclosing frame.
//
// Refusals made while building (EnxInternalSQLException):
//   "Comparing against literal NULL is not allowed ( at line L, pos P). Use
//   an IS NULL test instead" for a comparison whose right side is NULL;
//   "Aggregate functions may not be nested"; "Invalid factor" for ":name".
//
// Parents: every node is made under the node it ends in, so a parameter
// marker is numbered once, in text order. The tested value of a predicate is
// made before the predicate and moved under it.
#pragma once

#include "nxSQLBuild.h"

// Counted start-up: starts the tree builder and the expression nodes, then
// registers the rules; the finalisation unregisters them.
void nxSQLBuildExprInitialize();
void nxSQLBuildExprFinalize();
