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

class TnxSqlSimpleExpression;
class TnxSqlFieldProxy;

// ---- the assignment rule of INSERT and UPDATE

// Strict: equal types or the same family (character, blob, numeric; the
// others only with themselves). Non-strict: all but blob-family sources into
// non-character, non-blob targets and memo sources outside the character family.
bool nxsqlAssignmentCompatible(TnxFieldType aSource, TnxFieldType aTarget, bool aNonStrict);
// The strict rule's exceptions for a parameter: a date or time target takes
// a date-time, a GUID target a character-family value, any target a NULL.
bool nxsqlParameterAssignable(TnxFieldType aSource, TnxFieldType aTarget, bool aValueIsNull);
// Raises the type-mismatch message when aExpression may not go to aField.
void nxsqlCheckAssignment(TnxSqlContext* aContext, TnxSqlSimpleExpression& aExpression, TnxSqlFieldProxy& aField,
                          bool aNonStrict);
