// Shared by the files of the routine and procedural statement module.
#pragma once

#include "nxsqlPSM.h"

// A new node of class T under AParent holding a copy of aSource.
template <class T>
TnxSqlNode* nxsqlPSMClone(const T& aSource, TnxSqlNode* AParent) {
  return nxSqlNewCopy(aSource, AParent);
}
