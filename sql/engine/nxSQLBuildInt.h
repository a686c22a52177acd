// Shared by the files of the tree builder module.
#pragma once

#include "nxSQLBuild.h"
#include "nxsqlBase.h"
#include "nxsqlCondExp.h"

// The script, statement and pragma rules and statement code 31.
void nxSqlRegisterScriptBuilders();
// The builder of aCode, null when none is registered.
TSqlStatementBuilder nxSqlStatementBuilder(std::int32_t aCode);

// Raises "Too many <aWhat>: more than <aLimit> at line %d, pos %d" when aCount
// passes aLimit; aPlace is where the construct starts.
void nxSqlCheckSizeLimit(std::int32_t aCount, std::int32_t aLimit, const char16_t* aWhat, PTokenRecord aPlace);

// ---- reading helpers shared by the families

// Name = Identifier | <quoted_name> | <quoted_temp_name>: the name's token.
PTokenRecord nxSqlReadName(TSqlStepReader& aSteps);

// The node of the next Node step as a T; null stays null, another class
// raises "Invalid build record: unexpected node" (the node is freed).
template <class T>
T* nxSqlTakeNode(TSqlStepReader& aSteps) {
  TnxSqlNode* n = aSteps.Node();
  if (!n) return nullptr;
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  throw EnxInternalSQLException(u"Invalid build record: unexpected node");
}

// As nxSqlTakeNode, but a missing node raises too.
template <class T>
T* nxSqlTakeRequired(TSqlStepReader& aSteps) {
  if (T* t = nxSqlTakeNode<T>(aSteps)) return t;
  throw EnxInternalSQLException(u"Invalid build record: missing node");
}

// aNode under aParent: the builder makes some nodes before their parent.
template <class T>
T* nxSqlMoveNode(T* aNode, TnxSqlNode* aParent) {
  if (aNode && aNode->Parent() != aParent) aNode->Reparent(aParent);
  return aNode;
}

// Whether the steps of a SelectStatement frame so far end right after its
// WHERE keyword (the condition that begins now is the WHERE condition).
bool nxSqlSelectAtWhere(TnxSqlTreeBuilder& aBuilder, const TSqlBuildFrame& aSelect);

// ---- the value-expression builder's rules (nxSQLBuildExpr*.cpp)

// Registers (or unregisters) the rule builders of conditions, expressions,
// factors, literals and aggregates; and of the syntax functions.
void nxSqlRegisterExprBuilders(bool aRegister);
void nxSqlRegisterExprFuncBuilders(bool aRegister);
