// Conditions on single records without a query: the SQL filter of a cursor
// and the CHECK constraint of a field. Each compiles its condition once as
// the WHERE of "SELECT * FROM x WHERE <text>;" (x is never opened; columns
// come from the base class's callbacks), so error positions count in that
// wrapped text: position 23 of line 1 is the condition's first character.
//
// The engine's start-up installs both classes into the dictionary's class
// variables when they are empty; shutdown empties them again.
//
// Thread safety: one statement is evaluated by one thread at a time (the
// record buffers are fields of the base classes).
#pragma once

#include <memory>
#include <string>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsdValidationEngine.h"

class TnxSqlBlock;
class TnxSqlContext;
class TnxSqlAbstractCursor;
class TnxSqlDatabaseProxy;

NX_DECLARE_EXCEPTION(EnxSqlCheckStatementException, EnxBaseSqlCheckStatementException)

class TnxSqlFilterStatement : public TnxBaseSqlFilterStatement {
  PL_CLASS_INFO_DECL()
 public:
  // Compile failures raise EnxInternalSQLException; a condition that is not
  // a stand-alone filter is refused.
  TnxSqlFilterStatement(const TnxIntfPtr<InxFieldsSource>& aFieldsSource, const nxString& aSqlText);
  ~TnxSqlFilterStatement() override;

 protected:
  // True only when the condition is True for the current record.
  bool EvaluateFilter() override;

 private:
  TnxAbstractCursor* sfsAbstractCursor = nullptr;
  TnxOwned<TnxSqlBlock> sfsRootNode;
  TTokenListPtr sfsTokens;
  TnxOwned<TnxSqlContext> sfsLocalContext;
  nxString sfsWideQuery;
};

class TnxSqlCheckStatement : public TnxBaseSqlCheckStatement {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: aCursor belongs to an SQL-capable database.
  TnxSqlCheckStatement(TnxFieldsDescriptor* aFieldsDescriptor, TnxFieldDescriptor* aFieldDescriptor,
                       TnxAbstractCursor* aCursor, const nxString& aSqlText);
  ~TnxSqlCheckStatement() override;

  bool BlobsSupported() override { return bscsCursor != nullptr; }
  // Null for an empty BLOB; a memo decoded with the field's storage code
  // page, a wide memo as UTF-16, others as a byte array. A failing cursor
  // call raises EnxSqlCheckStatementException with its code.
  void GetBlobValue(TnxFieldDescriptor* aFieldDescriptor, bool aOld, platform::Variant& aValue,
                    TnxBlobNr aBlobNr) override;

 protected:
  // Passes unless the condition is False (a NULL outcome passes).
  bool EvaluateCheck() override;

 private:
  TnxSqlAbstractCursor* scsServerCursor = nullptr;
  TnxOwned<TnxSqlBlock> scsRootNode;
  TTokenListPtr scsTokens;
  TnxOwned<TnxSqlContext> scsLocalContext;
  nxString scsWideQuery;
};

// Tokenizes, parses and compiles aWideQuery into a block, keeping the token
// list in aTokens; failures raise EnxInternalSQLException with positions in
// aWideQuery. Shared with the column calculator.
TnxOwned<TnxSqlBlock> nxSqlCompileWrapped(const nxString& aWideQuery, TTokenListPtr& aTokens);
// A database proxy for aCursor's database when it is an SQL database (with
// the settings of its server engine's SQL engine); nil otherwise.
TnxSqlDatabaseProxy* nxSqlAcquireCursorProxy(TnxAbstractCursor* aCursor);

// Reads a whole BLOB through aCursor (a server cursor when it is one) as a
// value of aType: Null when empty. Shared with the column calculator.
platform::Variant nxSqlReadBlobValue(TnxAbstractCursor* aCursor, std::int32_t aFieldNo, TnxFieldType aType,
                                     std::uint16_t aCodePage, TnxBlobNr aBlobNr);

// Engine start-up and shutdown steps for the two class variables.
void nxsqlEngineFilterInstall();
void nxsqlEngineFilterRemove();
