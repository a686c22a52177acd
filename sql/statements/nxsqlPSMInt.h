// Shared by the files of the routine and procedural statement module.
#pragma once

#include "nxsqlCondExpPred.h"
#include "nxsqlPSM.h"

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
