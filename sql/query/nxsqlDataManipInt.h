// Shared by the files of the data-change module.
#pragma once

#include "nxsqlDataManip.h"
#include "nxsqlProxiesDatabase.h"

// The database proxy a statement runs against: its own, else the context's.
TnxSqlDatabaseProxy& nxsqlStatementDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext);

// A new node of class T under AParent holding a copy of aSource.
template <class T>
TnxSqlNode* nxsqlCloneNode(const T& aSource, TnxSqlNode* AParent) {
  return nxSqlNewCopy(aSource, AParent);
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

// ---- VALUES rows

// One item of a VALUES row as INSERT reads it.
struct TnxSqlInsertValue {
  enum TKind : std::uint8_t { ivDefault, ivNull, ivExpression };
  TKind Kind = ivNull;
  TnxSqlSimpleExpression* Expression = nullptr;  // ivExpression only; not owned
};
using TnxSqlInsertRow = std::vector<TnxSqlInsertValue>;

// Inserts aRows into aTable, item i into column i of aColumns (whose infos
// are the target's field proxies): each row starts from the column defaults,
// DEFAULT keeps the default, NULL clears the field, an expression is type
// checked, evaluated and assigned; the row is posted without applying the
// defaults again. A refused post raises EnxSqlResultCode (the rows before it
// stay for the caller's transaction to undo); the column-count and type
// messages are raised as they are. REQUIRES: aTable is in a transaction.
void nxsqlInsertValueRows(TnxSqlContext* aContext, TnxSqlTableProxy& aTable, const TnxColumnList& aColumns,
                               bool aExplicitColumns, std::span<const TnxSqlInsertRow> aRows,
                               std::int32_t& aRowsAffected);
// The value aExpression gives a column of type aTarget (size aSize, aDecimals):
// a float literal into a decimal column keeps its exact decimal text; another
// float into nxtBCD goes through a currency at the column's scale ("BCD
// overflow" when its integer digits do not fit).
platform::Variant nxsqlColumnValue(TnxSqlContext* aContext, TnxSqlSimpleExpression& aExpression, TnxFieldType aTarget,
                                   std::int32_t aSize, std::int32_t aDecimals);
