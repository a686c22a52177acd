// Shared by the files of the routine and procedural statement module.
#pragma once

#include "nxsdServerEngine.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlPSM.h"

// Whether a cursor's query may keep the binding it has: in a stored
// function's run, while the schema is the one the run started under.
inline bool nxsqlPSMKeepsBinding(const TnxSqlContext* Context) {
  return Context && Context->KeptBindingsGeneration != 0 && Context->KeptBindingsGeneration == nxSchemaGeneration();
}

// Whether aNode is a query (a SELECT or a table expression): what a RETURN,
// a table function or a cursor runs; a stored stream that names another
// statement there is corrupt.
inline bool nxsqlPSMIsQuery(const TnxSqlNode& aNode) {
  return aNode.is<TnxSqlSelectBase>() || aNode.is<TnxSqlTableExpBase>();
}

// A new node of class T under AParent holding a copy of aSource.
template <class T>
TnxSqlNode* nxsqlPSMClone(const T& aSource, TnxSqlNode* AParent) {
  return nxSqlNewCopy(aSource, AParent);
}
