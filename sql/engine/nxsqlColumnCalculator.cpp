// The calculated column of a live result, compiled once and evaluated per
// base-table record.
#include "nxsqlColumnCalculator.h"

#include <cstring>

#include "nxsdDataDictionary.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsdServerEngine.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlEngineFilter.h"
#include "nxsqlProxiesDatabase.h"
#include "plDateTime.h"

PL_CLASS_INFO_IMPL(TnxSqlColumnCalculator, TnxSqlAbstractColumnCalculator, "TnxSqlColumnCalculator", nullptr)

TnxSqlColumnCalculator::TnxSqlColumnCalculator(TnxFieldsDescriptor* aFieldsDescriptor, TnxAbstractCursor* aCursor,
                                               const nxString& aSqlText)
    : bsfsFieldsDescriptor(aFieldsDescriptor), sfsAbstractCursor(aCursor) {
  // The expression is parsed and compiled as the WHERE of a throwaway query, so the ordinary
  // parser and tree builder take it unchanged; sfsWideQuery holds the wrapped text for the
  // calculator's lifetime.
  sfsWideQuery = u"SELECT * FROM x WHERE " + aSqlText + u";";
  sfsRootNode = nxSqlCompileWrapped(sfsWideQuery, sfsTokens);
  // The proxy comes from the cursor; when there is one, the tree gets it as its database, and the
  // destructor finds it again through the root node to release it.
  TnxSqlDatabaseProxy* proxy = nxSqlAcquireCursorProxy(aCursor);
  if (proxy) sfsRootNode->SetDatabase(proxy);
  // A constructor that throws runs no destructor, so a failed context drops the tree and releases
  // the proxy here before rethrowing.
  try {
    sfsLocalContext = TnxOwned<TnxSqlContext>(platform::create<TnxSqlContext>(proxy, platform::now(), nullptr));
  } catch (...) {
    sfsRootNode.reset();
    if (proxy) nxReleaseDatabaseProxy(proxy);
    throw;
  }
  // Both callbacks capture this, so the context must not outlive the calculator; the destructor
  // resets it first for that reason.
  sfsLocalContext->SetExternalColumnResolver(
      [this](const nxString& aName, TnxFieldType& aType, std::int32_t& aSize, std::int32_t& aDec,
             TnxLocaleDescriptor*& aLocale) { return ResolveColumn(aName, aType, aSize, aDec, aLocale); });
  sfsLocalContext->SetExternalColumnGetter([this](std::int32_t aIndex) { return GetColumnValue(aIndex); });
}

TnxSqlColumnCalculator::~TnxSqlColumnCalculator() {
  // The proxy is read from the root before anything is freed, then the context (whose callbacks
  // point here), the tree and the tokens go, and the proxy is released last.
  TnxSqlDatabaseProxy* proxy = sfsRootNode ? sfsRootNode->Database() : nullptr;
  sfsLocalContext.reset();
  sfsRootNode.reset();
  sfsTokens.reset();
  if (proxy) nxReleaseDatabaseProxy(proxy);
}

platform::Variant TnxSqlColumnCalculator::GetValue(const std::uint8_t* aRowBuffer) {
  // The row pointer stays set after evaluation; GetColumnValue reads every column of this
  // evaluation from it.
  bsfsRecord = aRowBuffer;
  return sfsRootNode->EvaluateFirst(sfsLocalContext.get());
}

std::int32_t TnxSqlColumnCalculator::ResolveColumn(const nxString& aColumnName, TnxFieldType& aColType,
                                                   std::int32_t& aColSize, std::int32_t& aColDec,
                                                   TnxLocaleDescriptor*& aColLocaleDesc) {
  const std::int32_t field = bsfsFieldsDescriptor->GetFieldFromName(aColumnName);
  // A negative field number from the descriptor passes through unchanged.
  if (field < 0) return field;
  TnxFieldDescriptor* fd = bsfsFieldsDescriptor->Fields(field);
  // A BLOB's value can only be read through the cursor, so without one the column does not
  // resolve.
  if (nxFieldTypeIn(fd->fdType, nxBlobFieldTypes) && !HasCursor()) return -1;
  aColType = fd->fdType;
  aColSize = fd->fdUnits;
  aColDec = fd->fdDecPl;
  aColLocaleDesc = fd->UsedLocaleDescriptor();
  return field;
}

platform::Variant TnxSqlColumnCalculator::GetColumnValue(std::int32_t aIndex) {
  // With no record yet, or a field number outside the descriptor, the value is NULL rather than an
  // error.
  if (!bsfsRecord || aIndex < 0 || aIndex >= bsfsFieldsDescriptor->FieldCount()) return platform::Variant::null();
  const void* value = bsfsFieldsDescriptor->GetRecordFieldForFilter(aIndex, bsfsRecord);
  if (!value) return platform::Variant::null();
  TnxFieldDescriptor* fd = bsfsFieldsDescriptor->Fields(aIndex);
  if (nxFieldTypeIn(fd->fdType, nxBlobFieldTypes)) {
    TnxBlobNr blobNr = 0;
    // The record holds only the BLOB number; memcpy reads it whatever the buffer's alignment, and
    // the data is then fetched through the cursor in the field's storage code page.
    std::memcpy(&blobNr, value, sizeof blobNr);
    return nxSqlReadBlobValue(sfsAbstractCursor, aIndex, fd->fdType, std::uint16_t(fd->UsedStorageCodePage()),
                              blobNr);
  }
  // A fixed-length text comes as stored, without a pad, as a field
  // reference of a copied result reads it.
  const bool text = fd->fdType == nxtShortString || fd->fdType == nxtNullString || fd->fdType == nxtWideString;
  platform::Variant result;
  nxFieldBufferToVariant(fd->fdType, fd->UsedStorageCodePage(), fd->fdUnits, text ? 0 : fd->fdDecPl, value,
                         static_cast<std::size_t>(fd->fdLength), result);
  return result;
}

void nxsqlColumnCalculatorInstall() {
  // Each call makes a new calculator for one expression over one base table and cursor.
  nxSqlLibraryHooks().ColumnCalculator = [](TnxFieldsDescriptor* aFieldsDescriptor, TnxSqlAbstractCursor* aCursor,
                                            const nxString& aSqlText) -> TnxSqlAbstractColumnCalculator* {
    return platform::create<TnxSqlColumnCalculator>(aFieldsDescriptor, aCursor, aSqlText);
  };
}

// With the hook cleared no further calculators are made.
void nxsqlColumnCalculatorRemove() { nxSqlLibraryHooks().ColumnCalculator = nullptr; }
