// Shared by the files of the data-change module.
#pragma once

#include "nxsqlDataManip.h"
#include "nxsqlProxiesDatabase.h"

// The database proxy a statement runs against: its own, else the context's.
TnxSqlDatabaseProxy& nxsqlStatementDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext);

// A new node of class T under AParent holding a copy of aSource.
template <class T>
TnxSqlNode* nxsqlCloneNode(const T& aSource, TnxSqlNode* AParent) {
  auto* n = platform::create<T>(AParent);
  try {
    n->Assign(aSource);
  } catch (...) {
    platform::TObject::free(n);
    throw;
  }
  return n;
}
