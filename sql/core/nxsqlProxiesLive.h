// Live results: a base table's cursor seen through a mapping cursor, so that
// the client reads the selected columns and edits the base rows.
//
// TnxSqlLiveCursorMappingHandler translates between the base (internal)
// record and the mapped (external) record: plain columns by field name,
// computed columns through a column calculator evaluated over the base
// record.
//
// Ownership: the mapping cursor owns the handler and the base cursor; the
// handler owns its two table proxies (each over a cursor it leaves open),
// its external dictionary (through the base class) and its calculators.
// The table proxy that built the mapping owns the mapping cursor until it
// goes.
// Thread safety: the mapping cursor serialises its calls; a handler is used
// under its lock only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlProxiesTable.h"
#include "nxsrServerCursorMapping.h"

// A computed column of a live result: one value expression, evaluated over
// a raw record of the base table. The SQL engine supplies the real
// calculator (it compiles the expression's text once).
class TnxSqlAbstractColumnCalculator : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlAbstractColumnCalculator() = default;
  TnxSqlAbstractColumnCalculator(const TnxSqlAbstractColumnCalculator&) = delete;
  TnxSqlAbstractColumnCalculator& operator=(const TnxSqlAbstractColumnCalculator&) = delete;
  virtual platform::Variant GetValue(const std::uint8_t* aRowBuffer) = 0;
};

// Computed columns are made by the ColumnCalculator up-call of the table's
// database proxy (nxsqlBaseHooks.h), installed by the SQL engine's start-up.

class TnxSqlLiveCursorMappingHandler : public TnxBaseMappingHandler {
  PL_CLASS_INFO_DECL()
 public:
  // Takes ownership of aDictionary (the external layout).
  explicit TnxSqlLiveCursorMappingHandler(TnxDataDictionary* aDictionary);
  ~TnxSqlLiveCursorMappingHandler() override;

  std::int32_t MapFieldNoIn(std::int32_t aFieldNo) override;
  std::int32_t MapFieldNoOut(std::int32_t aFieldNo) override;
  TnxResult MapRecordIn(const void* aSource, void* aTarget) override;
  TnxResult MapRecordOut(const void* aSource, void* aTarget) override;

  std::vector<std::int32_t> InternalToExternalMap;
  std::vector<std::int32_t> ExternalToInternalMap;
  std::vector<TnxOwned<TnxSqlAbstractColumnCalculator>> FExprEvaluator;
  TnxOwned<TnxSqlTableProxy> InternalCursorProxy;
  TnxOwned<TnxSqlTableProxy> ExternalCursorProxy;
  TnxFieldsDescriptor* InternalFieldsDescriptor = nullptr;

 protected:
  void beforeDestruction() override;
};
