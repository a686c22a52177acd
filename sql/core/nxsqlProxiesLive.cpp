/*
 * Builds and runs the translation behind a live result. SetMappingCursor lays out an external
 * dictionary from the requested columns: plain ones are copied from the base fields, computed ones
 * are backed by a column calculator, and the active index's key fields are added as hidden
 * columns. It then builds the two field-number maps by name and wraps the base cursor in a mapping
 * cursor that takes the handler. During a mapping the handler points its two table proxies at the
 * caller's buffers and copies field by field, filling computed columns only on the way out.
 */
#include "nxsqlProxiesLive.h"

#include <utility>

#include "nxsdDataDictionaryFields.h"
#include "nxsdDataDictionaryIndices.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsdDataDictionaryTables.h"
#include "nxsdFilterEngineSQL.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlProxies.h"

PL_CLASS_INFO_IMPL(TnxSqlAbstractColumnCalculator, TnxObject, "TnxSqlAbstractColumnCalculator", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlLiveCursorMappingHandler, TnxBaseMappingHandler, "TnxSqlLiveCursorMappingHandler", nullptr)

namespace {

// A CurIndex equal to this marker means no active index is known, so SetMappingCursor adds no
// hidden key fields.
const char16_t kLiveUnknownIndex[] = u"$$$UnKnOwN$$$";

// Gives -1 both for a number outside the map and for a field mapped to nothing, so callers see one
// answer for "no counterpart".
std::int32_t liveMapAt(const std::vector<std::int32_t>& aMap, std::int32_t aFieldNo) {
  return aFieldNo >= 0 && std::size_t(aFieldNo) < aMap.size() ? aMap[std::size_t(aFieldNo)] : -1;
}

// Points a proxy's record buffer at a record for the length of a mapping.
struct LiveBufferSwap {
  TnxSqlTableProxy* table;
  std::uint8_t* saved;
  // The proxy's previous buffer is saved here and put back by the destructor, so the proxy is
  // restored even when a field copy throws; the const_cast lets a read-only source record go
  // through the same proxy interface.
  LiveBufferSwap(TnxSqlTableProxy* aTable, const void* aRecord)
      : table(aTable), saved(aTable->SwapRecordBuffer(static_cast<std::uint8_t*>(const_cast<void*>(aRecord)))) {}
  ~LiveBufferSwap() { table->SwapRecordBuffer(saved); }
  LiveBufferSwap(const LiveBufferSwap&) = delete;
  LiveBufferSwap& operator=(const LiveBufferSwap&) = delete;
};

// One field's value from aFrom into aTo (BLOBs by number).
void liveCopyField(TnxSqlFieldProxy* aFrom, TnxSqlFieldProxy* aTo) {
  // When both sides are BLOBs only the BLOB number is passed on, so the BLOB data is not read
  // here; a BLOB on one side only takes the general value path.
  if (aFrom->IsBlob() && aTo->IsBlob()) {
    aTo->SetBLOBNo(aFrom->GetBLOBNo());
    return;
  }
  aTo->SetValue(aFrom->GetValue(), false, true);
}

}  // namespace

TnxSqlLiveCursorMappingHandler::TnxSqlLiveCursorMappingHandler(TnxDataDictionary* aDictionary)
    : TnxBaseMappingHandler(aDictionary) {}

TnxSqlLiveCursorMappingHandler::~TnxSqlLiveCursorMappingHandler() = default;

void TnxSqlLiveCursorMappingHandler::beforeDestruction() {
  // The calculators are dropped before the proxies, and the base class teardown runs only after
  // both.
  FExprEvaluator.clear();
  // External first; each member is cleared before its proxy is freed.
  for (TnxOwned<TnxSqlTableProxy>* proxy : {&ExternalCursorProxy, &InternalCursorProxy}) nxFreeAndNil(*proxy);
  TnxBaseMappingHandler::beforeDestruction();
}

std::int32_t TnxSqlLiveCursorMappingHandler::MapFieldNoIn(std::int32_t aFieldNo) {
  return liveMapAt(ExternalToInternalMap, aFieldNo);
}

std::int32_t TnxSqlLiveCursorMappingHandler::MapFieldNoOut(std::int32_t aFieldNo) {
  return liveMapAt(InternalToExternalMap, aFieldNo);
}

TnxResult TnxSqlLiveCursorMappingHandler::MapRecordIn(const void* aSource, void* aTarget) {
  LiveBufferSwap external(ExternalCursorProxy.get(), aSource);
  LiveBufferSwap internal(InternalCursorProxy.get(), aTarget);
  // Each external field that has an internal counterpart is written into the target; computed
  // columns map to -1 and are skipped, so they never reach the base record.
  for (std::size_t e = 0; e < ExternalToInternalMap.size(); ++e) {
    const std::int32_t i = ExternalToInternalMap[e];
    if (i < 0) continue;
    liveCopyField(ExternalCursorProxy->FieldNC(std::int32_t(e)), InternalCursorProxy->FieldNC(i));
  }
  return 0;
}

TnxResult TnxSqlLiveCursorMappingHandler::MapRecordOut(const void* aSource, void* aTarget) {
  try {
    LiveBufferSwap internal(InternalCursorProxy.get(), aSource);
    LiveBufferSwap external(ExternalCursorProxy.get(), aTarget);
    // The target is initialised first, so external fields with no internal source start from a
    // clean record before any value is set.
    bmhDictionary->FieldsDescriptor()->InitRecord(aTarget);
    for (std::size_t i = 0; i < InternalToExternalMap.size(); ++i) {
      const std::int32_t e = InternalToExternalMap[i];
      if (e < 0) continue;
      liveCopyField(InternalCursorProxy->FieldNC(std::int32_t(i)), ExternalCursorProxy->FieldNC(e));
    }
    // Computed columns are evaluated over the raw internal record aSource, not through a proxy,
    // and are written after the plain copies.
    for (std::size_t e = 0; e < FExprEvaluator.size(); ++e) {
      if (!FExprEvaluator[e]) continue;
      const platform::Variant value = FExprEvaluator[e]->GetValue(static_cast<const std::uint8_t*>(aSource));
      ExternalCursorProxy->FieldNC(std::int32_t(e))->SetValue(value, false, true);
    }
    return 0;
  } catch (...) {
    if (bmhMappingCursor) return bmhMappingCursor->asoConvertException(std::current_exception());
    throw;
  }
}

// ------------------------------------------------------------ table proxy

TnxSqlTableProxy* TnxSqlTableProxy::MappedTable() const {
  return LiveCursorMappingHandler ? LiveCursorMappingHandler->ExternalCursorProxy.get() : nullptr;
}

void TnxSqlTableProxy::SetMappingCursor(const nxString& aFilterExpr,
                                        const std::vector<TnxSqlMappedColumn>& aFieldList) {
  // Only a server base cursor can be wrapped; any other cursor raises "not supported".
  auto* base = platform::objectAs<TnxServerBaseCursor>(GetCursor());
  if (!base) throw EnxSqlTableProxyException(nxErrNotSupported);
  const std::int32_t lcid = FDataBase ? FDataBase->LCID() : 0;
  const TnxSqlPSMDictionaryMode mode = FDataBase ? FDataBase->Mode() : dmDisabled;
  TnxFieldsDescriptor* baseFields = FieldsDescriptor();

  // The handler stays owned here until the mapping cursor takes it, so an exception before that
  // point frees it together with its dictionary.
  TnxOwned<TnxSqlLiveCursorMappingHandler> handler(
      platform::create<TnxSqlLiveCursorMappingHandler>(platform::create<TnxDataDictionary>()));
  handler->InternalFieldsDescriptor = baseFields;
  {
    TnxSqlDatabaseProxy* database =
        nxAcquireDatabaseProxyForCursor(base, lcid, mode, FDataBase ? FDataBase->SharedHooks() : nullptr);
    handler->InternalCursorProxy.reset(
        platform::create<TnxSqlTableProxy>(database, base, FName, FAlias, somWriteShared, true));
    handler->InternalCursorProxy->SetLeaveCursorOpen(true);
  }
  TnxFieldsDescriptor* external = handler->bmhDictionary->FieldsDescriptor();
  // Copies a base field's definition and locale into the external layout and pushes an empty
  // calculator slot, keeping FExprEvaluator index-aligned with the external fields.
  const auto copyBaseField = [&](TnxFieldDescriptor* aField, bool aHidden) {
    TnxFieldDescriptor* field = external->AddField(aField->fdName, aField->fdDesc, aField->fdType, aField->fdUnits,
                                                   aField->fdDecPl, aField->fdRequired);
    if (TnxLocaleDescriptor* locale = aField->LocaleDescriptor()) field->AddLocaleDescriptor()->Assign(locale);
    field->fdNoClientAccess = aHidden;
    handler->FExprEvaluator.emplace_back();
  };
  for (const TnxSqlMappedColumn& column : aFieldList) {
    if (column.Expression) {
      const TnxSqlColumnCalculatorMaker& maker = nxSqlHooksOf(FDataBase).ColumnCalculator;
      if (!maker) throw EnxSqlTableProxyException(nxErrNotSupported);
      TnxSqlNode* node = column.Expression;
      // The external field and its calculator are appended at the same position, which keeps the
      // alignment; the calculator is built from the expression's text.
      external->AddField(nxSqlSanitizeName(column.Name), nxString(), column.Type, column.Size, column.Decimals, false);
      handler->FExprEvaluator.emplace_back(maker(baseFields, base, node->ToString()));
      continue;
    }
    // A plain column must name a base field; otherwise the statement fails.
    const std::int32_t number = baseFields->GetFieldFromName(column.Name);
    if (number < 0)
      throw EnxInternalSQLException(u"Error in AddIndex list. Unknown column:%s", {platform::FormatArg(column.Name)});
    copyBaseField(baseFields->Fields(number), false);
  }
  // The key fields of the active index stay reachable so the mapped cursor
  // can keep that index.
  if (CurIndex != kLiveUnknownIndex) {
    TnxMainIndicesDescriptor* indices = base->GetTableDescriptor()->IndicesDescriptor();
    const std::int32_t active = indices ? indices->GetIndexFromName(CurIndex) : -1;
    auto* key = active >= 0 ? platform::objectAs<TnxCompKeyDescriptor>(indices->Indices(active)->KeyDescriptor())
                            : nullptr;
    // Key fields that were already selected are skipped; the others are added with no client
    // access.
    for (std::int32_t k = 0; key && k < key->KeyFieldCount(); ++k) {
      TnxFieldDescriptor* field = baseFields->Fields(key->KeyFields(k)->FieldNumber());
      if (external->GetFieldFromName(field->fdName) < 0) copyBaseField(field, true);
    }
  }
  // The filter is installed on the base cursor itself, so it restricts the rows seen through both
  // proxies; a failure to add or activate it raises with its result code.
  if (!aFilterExpr.empty()) {
    TnxOwned<TnxSqlFilterDescriptor> filter(platform::create<TnxSqlFilterDescriptor>(aFilterExpr));
    TnxFilterID id{};
    TnxResult result = base->FilterAddCustom(filter.get(), id, false);
    if (result == 0) result = base->FilterActivate(id);
    if (result != 0) throw EnxSqlDatabaseProxyException(result);
  }
  // Maps by field name, with -1 where a base field is absent from the external layout; for example
  // base fields A, B, C and external A, C give [0, -1, 1].
  handler->InternalToExternalMap.assign(std::size_t(baseFields->FieldCount()), -1);
  for (std::int32_t i = 0; i < baseFields->FieldCount(); ++i)
    handler->InternalToExternalMap[std::size_t(i)] = external->GetFieldFromName(baseFields->Fields(i)->fdName);
  // Computed columns keep -1 here, so MapRecordIn never writes them back.
  handler->ExternalToInternalMap.assign(std::size_t(external->FieldCount()), -1);
  for (std::int32_t e = 0; e < external->FieldCount(); ++e)
    if (!handler->FExprEvaluator[std::size_t(e)])
      handler->ExternalToInternalMap[std::size_t(e)] = baseFields->GetFieldFromName(external->Fields(e)->fdName);

  // The raw pointer is taken before release because ownership moves into the mapping cursor on the
  // next line.
  TnxSqlLiveCursorMappingHandler* live = handler.get();
  auto* mapping = platform::create<TnxServerMappingCursor>(base, handler.release());
  // The mapping cursor owns the base cursor from now on.
  stpCursor->sbcSetOnRequestClose(nullptr);
  FMappingCursor = mapping;
  LiveCursorMappingHandler = live;
  // The external proxy is created over the mapping cursor only after the mapping is in place, so
  // everything it reads passes through the handler.
  TnxSqlDatabaseProxy* database =
      nxAcquireDatabaseProxyForCursor(mapping, lcid, mode, FDataBase ? FDataBase->SharedHooks() : nullptr);
  live->ExternalCursorProxy.reset(
      platform::create<TnxSqlTableProxy>(database, mapping, FName, FAlias, somWriteShared, true));
  live->ExternalCursorProxy->SetLeaveCursorOpen(true);
}
