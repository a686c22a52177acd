// The calculated column of a live result: one value expression compiled
// once (as the WHERE of "SELECT * FROM x WHERE <text>;", so error positions
// count in that wrapped text) and evaluated per raw base-table record.
// Columns are read straight from the record; BLOB columns through the base
// table's cursor. The engine's start-up installs it as the maker of the
// live mapping.
//
// Thread safety: one calculator is used by the one thread reading through
// its mapping cursor; GetValue is not reentrant (the record is a field).
#pragma once

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsqlProxiesLive.h"

class TnxSqlBlock;
class TnxSqlContext;

class TnxSqlColumnCalculator : public TnxSqlAbstractColumnCalculator {
  PL_CLASS_INFO_DECL()
 public:
  // aCursor may be nil (BLOB columns then do not resolve). Compile failures
  // raise EnxInternalSQLException.
  TnxSqlColumnCalculator(TnxFieldsDescriptor* aFieldsDescriptor, TnxAbstractCursor* aCursor,
                         const nxString& aSqlText);
  ~TnxSqlColumnCalculator() override;

  platform::Variant GetValue(const std::uint8_t* aRowBuffer) override;
  bool HasCursor() const { return sfsAbstractCursor != nullptr; }

  // The context's callbacks: the field number of aColumnName (negative when
  // unknown, -1 for a BLOB without a cursor) and the value of a field in
  // the current record (NULL without one).
  std::int32_t ResolveColumn(const nxString& aColumnName, TnxFieldType& aColType, std::int32_t& aColSize,
                             std::int32_t& aColDec, TnxLocaleDescriptor*& aColLocaleDesc);
  platform::Variant GetColumnValue(std::int32_t aIndex);

 private:
  TnxFieldsDescriptor* bsfsFieldsDescriptor = nullptr;
  const std::uint8_t* bsfsRecord = nullptr;
  TnxAbstractCursor* sfsAbstractCursor = nullptr;
  TnxOwned<TnxSqlBlock> sfsRootNode;
  TTokenListPtr sfsTokens;
  TnxOwned<TnxSqlContext> sfsLocalContext;
  nxString sfsWideQuery;
};

// Engine start-up and shutdown: install and remove the maker.
void nxsqlColumnCalculatorInstall();
void nxsqlColumnCalculatorRemove();
