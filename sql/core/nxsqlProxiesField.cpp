/*
 * Gives the SQL layer one column of a table proxy, read and written in the owner table's current
 * record buffer, with BLOB contents moved through the table's cursor. A field proxy caches the
 * owner's cursor, fields descriptor, offset, length, codepage, units and decimals when it is made.
 * GetValue turns buffer bytes into a Variant, or during an index walk reads the grouped value from
 * the walked key. SetValue claims the record buffer, checks read-only cases and converts the
 * Variant back into the buffer. The named field list at the end owns the proxies it holds.
 */
#include "nxsqlProxiesField.h"

#include <cstring>
#include <memory>
#include <vector>

#include "nxllStreams.h"
#include "nxsdKeyEngineBase.h"
#include "nxsdFmtBcd.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesMeta.h"
#include "plCodePage.h"
#include "plFormat.h"

// Database, table and field proxy exceptions all derive from EnxSqlProxyException, so one handler
// can catch any proxy failure.
NX_IMPLEMENT_EXCEPTION(EnxSqlProxyException, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxSqlDatabaseProxyException, EnxSqlProxyException)
NX_IMPLEMENT_EXCEPTION(EnxSqlTableProxyException, EnxSqlProxyException)
NX_IMPLEMENT_EXCEPTION(EnxSqlFieldProxyException, EnxSqlProxyException)

PL_CLASS_INFO_IMPL(TnxSqlFieldProxy, TnxLifetimeTrackedObject, "TnxSqlFieldProxy", nullptr)

namespace {

// The fixed-length text types: GetValue gives them a pad length of 0 when no padding is wanted.
bool isFixedCharType(TnxFieldType aType) {
  return aType == nxtShortString || aType == nxtNullString || aType == nxtWideString;
}

// The field proxies always name the record by the empty id.
const TnxRecID kNoRecID{};

// Without a database proxy: the settings the proxies use for SQL text.
const platform::FormatSettings& sqlFormatSettings() {
  // Made once, on first use: invariant settings with yyyy-mm-dd dates and '.' decimals, for field
  // proxies whose table has no database proxy.
  static const platform::FormatSettings settings = [] {
    platform::FormatSettings s = platform::invariantFormatSettings();
    s.DateSeparator = u'-';
    s.ShortDateFormat = u"yyyy-mm-dd";
    s.DecimalSeparator = u'.';
    return s;
  }();
  return settings;
}

// A BLOB call succeeds only with 0; any other code is raised with that code.
void checkBlobCall(TnxResult aCode) {
  if (aCode != 0) throw EnxSqlFieldProxyException(aCode);
}

}  // namespace

TnxSqlFieldProxy* nxCreateDefaultSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex) {
  return platform::create<TnxSqlFieldProxy>(aOwnerTable, aIndex);
}

TnxSqlFieldProxy::TnxSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex)
    : FIndex(aIndex), FOwnerTable(aOwnerTable) {
  FCursor = aOwnerTable->Cursor();
  FFieldsDescriptor = aOwnerTable->FieldsDescriptor();
  FDescriptor = FFieldsDescriptor->Fields(aIndex);
  FRealType = FDescriptor->fdType;
  // FType is the type the SQL layer sees and FRealType the stored one: AutoInc and RecRev read as
  // Word32, RefNr as Int64.
  switch (FRealType) {
    case nxtAutoInc:
    case nxtRecRev:
      FType = nxtWord32;
      break;
    case nxtRefNr:
      FType = nxtInt64;
      break;
    default:
      FType = FRealType;
  }
  FIsBlob = nxFieldTypeIn(FType, nxBlobFieldTypes);
  FFormatSettings = aOwnerTable->Database() ? &aOwnerTable->Database()->FormatSettings() : &sqlFormatSettings();
  FFieldBufferLength = FDescriptor->fdLength;
  FFieldBufferOffset = FDescriptor->fdOffset;
  // Without a locale descriptor, sfpCodepage keeps its initial value.
  if (TnxLocaleDescriptor* locale = FDescriptor->UsedLocaleDescriptor()) sfpCodepage = locale->StorageCodepage();
  sfpUnits = FDescriptor->fdUnits;
  sfpDecPl = FDescriptor->fdDecPl;
}

// A calculated field: aSize is both its buffer length and its units. No descriptor, offset or
// cursor is set here; GetLocaleDesc and IsHidden test for a missing descriptor.
TnxSqlFieldProxy::TnxSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex, TnxFieldType aType,
                                   std::int32_t aSize)
    : FCalculatedField(true), FFieldBufferLength(aSize), FIndex(aIndex), FOwnerTable(aOwnerTable), FType(aType),
      FRealType(aType), sfpUnits(aSize) {
  FIsBlob = nxFieldTypeIn(aType, nxBlobFieldTypes);
  FFormatSettings = aOwnerTable->Database() ? &aOwnerTable->Database()->FormatSettings() : &sqlFormatSettings();
}

// Refreshes the cursor and descriptors after the owner table changes them; offset, length and
// types cached at construction are kept.
void TnxSqlFieldProxy::Rebind() {
  FCursor = FOwnerTable->Cursor();
  FFieldsDescriptor = FOwnerTable->FieldsDescriptor();
  FDescriptor = FFieldsDescriptor->Fields(FIndex);
}

nxString TnxSqlFieldProxy::Name() { return FDescriptor->fdName; }

nxString TnxSqlFieldProxy::Description() { return FDescriptor->fdDesc; }

bool TnxSqlFieldProxy::IsNull() {
  return FFieldsDescriptor->IsRecordFieldNullFast(FIndex, FOwnerTable->RecordBuffer());
}

std::int32_t TnxSqlFieldProxy::GetSize() { return FDescriptor->fdUnits; }

std::int32_t TnxSqlFieldProxy::GetPhysicalSize() { return FDescriptor->fdLength; }

// Example: a ShortString of physical size 21 gives 168, a four-byte integer 16, a GUID always 320.
std::int32_t TnxSqlFieldProxy::GetHashBufferSize() {
  if (FType == nxtGuid) return 320;
  switch (FType) {
    case nxtBlobMemo:
    case nxtShortString:
    case nxtNullString:
    case nxtWideString:
    case nxtBlobWideMemo:
      return GetPhysicalSize() * 8;
    default:
      return GetPhysicalSize() * 4;
  }
}

std::int32_t TnxSqlFieldProxy::GetDecimals() { return FDescriptor->fdDecPl; }

nxString TnxSqlFieldProxy::QualName() { return FOwnerTable->Name() + u"." + Name(); }

// No cast: the value comes as the column's SQL type.
platform::Variant TnxSqlFieldProxy::GetValue(TnxSqlContext* aContext, bool pad) {
  platform::Variant value;
  GetValue(aContext, false, FType, pad, value);
  return value;
}

void TnxSqlFieldProxy::GetValue(TnxSqlContext* aContext, bool cast, TnxFieldType asType, bool pad,
                                platform::Variant& Value) {
  // Padding needs both the caller's request and a context that allows it; with no context the
  // request alone decides.
  const bool padRequested = pad && (!aContext || aContext->PadValues);
  // Example: a fixed text column with sfpDecPl 10 read without padding gets pad length 0; every
  // other case uses sfpDecPl.
  const std::int32_t padLength = (!padRequested && isFixedCharType(FType)) ? 0 : sfpDecPl;
  if (aContext && aContext->fIteratorData) {
    // A group's output is read from the key of the index being walked, as
    // the record would give it: a result column keeps what it is given, so
    // a pad here would stay in the row.
    const auto* walk = static_cast<const TnxSqlIndexWalkData*>(aContext->fIteratorData);
    // The column is found among the key fields by name, ASCII case-insensitively; its position k
    // locates both its null bit and its bytes in the key.
    const std::int32_t count = walk->KeyDescriptor->KeyFieldCount();
    std::int32_t k = 0;
    while (k < count && !platform::sameTextAscii(walk->KeyDescriptor->KeyFields(k)->Field()->fdName, FDescriptor->fdName))
      ++k;
    if (k == count)
      throw EnxInternalSQLException(u"Referenced field \"%s\" must be in the grouping list.", {FDescriptor->fdName});
    Value = platform::Variant::null();
    const std::uint8_t* key = aContext->fIteratorValues;
    // The key starts with a null bitmap: k = 10 tests bit 2 of byte 1. In this branch cast and
    // asType are ignored.
    if ((key[k >> 3] >> (k & 7)) & 1) return;
    nxFieldBufferToVariant(FType, sfpCodepage, sfpUnits, padLength, key + walk->KeyEngine->GetKeyFieldOffset(k),
                           std::size_t(FFieldBufferLength), Value);
    return;
  }
  if (IsNull()) {
    Value = platform::Variant::null();
    return;
  }
  if (FIsBlob) {
    GetBLOBValue(Value);
    return;
  }
  // Null goes before BLOBs, so a null BLOB field never reaches the cursor.
  nxFieldBufferToVariant(cast ? asType : FType, sfpCodepage, sfpUnits, padLength, GetFieldBuffer(),
                         std::size_t(FFieldBufferLength), Value);
}

// Returns true when a value was stored, false when the field was set to null.
bool TnxSqlFieldProxy::SetValue(const platform::Variant& Value, bool Truncate, bool TrimBlanks) {
  FOwnerTable->ClaimRecordBuffer();
  // A trigger's OLD row, and its NEW row after the change, are never written.
  if (FOwnerTable->IsReadOnly() && FOwnerTable->is<TnxSqlTableProxyForTriggers>())
    throw EnxSqlException(nxErrTableReadOnly, u"Table is read only.");
  if (FOwnerTable->IsReadOnly() && !FOwnerTable->InSetRange() && FOwnerTable->OwnsRecordBuffer())
    throw EnxInternalSQLException(u"The value of column %s.%s cannot be modified in this context",
                                  {FOwnerTable->Name(), Name()});
  // A fixed-length (CHAR) column of a table is written without its trailing
  // blanks on every road, range keys too: 'abc' and 'abc ' are one stored
  // value, so index keys, native comparers, grouping and DISTINCT see one
  // value. A temporary table's column takes its decimals from literals too,
  // so it keeps them unless the text does not fit.
  const bool fixedText = nxSqlIsStringType(FType) && sfpDecPl > 0;
  // Decimals are 0 only for text written without TrimBlanks that is not a fixed text column of a
  // base table. Example: a fixed text column of a temporary table written without TrimBlanks gets
  // 0, the same column of a base table gets sfpDecPl.
  const std::int32_t decimals =
      (TrimBlanks || !nxSqlIsStringType(FType) || (fixedText && !FOwnerTable->IsTemp())) ? sfpDecPl : 0;
  // A null or empty Variant first deletes an existing BLOB, then sets the null bit.
  if (Value.isNullOrEmpty()) {
    if (FIsBlob) DeleteBLOB();
    SetFieldToNull();
    return false;
  }
  if (FIsBlob) {
    SetBLOBValue(Value);
    return true;
  }
  // The null bit is cleared before the bytes are written.
  FFieldsDescriptor->SetRecordFieldNull(FIndex, FOwnerTable->RecordBuffer(), false);
  try {
    try {
      nxVariantToFieldBufferEx(*FFormatSettings, FType, sfpCodepage, Truncate, std::size_t(FFieldBufferLength),
                               GetFieldBuffer(), Value, decimals, sfpUnits);
    } catch (const std::exception&) {
      // A padded read written back loses its trailing blanks where its
      // bytes do not fit (wide characters).
      if (!fixedText || decimals != 0) throw;
      // The retry uses sfpDecPl and applies only to fixed text first written with 0 decimals.
      nxVariantToFieldBufferEx(*FFormatSettings, FType, sfpCodepage, Truncate, std::size_t(FFieldBufferLength),
                               GetFieldBuffer(), Value, sfpDecPl, sfpUnits);
    }
  } catch (const EnxBcdOverflow& e) {
    // Kept a BCD overflow, so that a computed column names its expression.
    throw EnxBcdOverflow(e.ErrorCode(), u"%s [Field: %s]", {e.ErrorString(), Name()});
  } catch (const std::exception& e) {
    // Every other failure is wrapped with the field's name.
    throw EnxInternalSQLException(nxExceptionMessage(e) + u" [Field: " + Name() + u"]");
  }
  return true;
}

// Only the null bit changes; the field's bytes stay as they were.
void TnxSqlFieldProxy::SetFieldToNull() {
  FOwnerTable->ClaimRecordBuffer();
  FFieldsDescriptor->SetRecordFieldNull(FIndex, FOwnerTable->RecordBuffer(), true);
}

void TnxSqlFieldProxy::SetDefault() {
  FOwnerTable->ClaimRecordBuffer();
  FCursor->sacSetDefault(FOwnerTable->RecordBuffer(), FIndex);
}

std::uint8_t* TnxSqlFieldProxy::GetFieldBuffer() { return FOwnerTable->RecordBuffer() + FFieldBufferOffset; }

// Reads go through the table's buffer slot, so they follow a replaced buffer. The null bitmap
// follows the logical record: field 10 gives NullOffset LogicalRecordLength + 1 and mask 0x04.
bool TnxSqlFieldProxy::NativeAccess(TnxSqlNativeFieldAccess& aAccess) {
  aAccess.RecordBuffer = const_cast<const std::uint8_t* const*>(FOwnerTable->RecordBufferSlot());
  aAccess.FieldOffset = FFieldBufferOffset;
  aAccess.NullOffset = FFieldsDescriptor->LogicalRecordLength() + FIndex / 8;
  aAccess.NullMask = std::uint8_t(1u << (FIndex % 8));
  return true;
}

// The BLOB number is the first eight bytes of the field; a null field reads as 0, which means no
// BLOB.
std::int64_t TnxSqlFieldProxy::GetBLOBNo() {
  if (IsNull()) return 0;
  std::int64_t value = 0;
  std::memcpy(&value, GetFieldBuffer(), sizeof value);
  return value;
}

// Number 0 is stored as null, matching GetBLOBNo.
void TnxSqlFieldProxy::SetBLOBNo(std::int64_t aValue) {
  if (aValue == 0) {
    SetFieldToNull();
    return;
  }
  FOwnerTable->ClaimRecordBuffer();
  std::memcpy(GetFieldBuffer(), &aValue, sizeof aValue);
  FFieldsDescriptor->SetRecordFieldNull(FIndex, FOwnerTable->RecordBuffer(), false);
}

// The cursor reports whether the BLOB is a link; the link's source outputs are discarded.
bool TnxSqlFieldProxy::IsBlobRef() {
  if (IsNull()) return false;
  nxString source;
  TnxBlobNr sourceNr = 0;
  return FCursor->sbcBlobIsLink(kNoRecID, FDescriptor->fdNumber, GetBLOBNo(), source, sourceNr);
}

TnxLocaleDescriptor* TnxSqlFieldProxy::GetLocaleDesc() {
  // The metatables' computed fields have no descriptor and no locale.
  return FDescriptor ? FDescriptor->UsedLocaleDescriptor() : nullptr;
}

std::uint32_t TnxSqlFieldProxy::GetLocale() {
  TnxLocaleDescriptor* locale = GetLocaleDesc();
  return locale ? locale->Locale() : 0;
}

// Unlike GetLocale, this reads the descriptor's own locale, not the one it uses, and does not test
// for a missing descriptor.
std::int32_t TnxSqlFieldProxy::GetCodepage() {
  TnxLocaleDescriptor* own = FDescriptor->LocaleDescriptor();
  return own ? own->StorageCodepage() : 0;
}

std::uint32_t TnxSqlFieldProxy::GetLocaleFlags() {
  TnxLocaleDescriptor* own = FDescriptor->LocaleDescriptor();
  return own ? own->Flags() : 0;
}

bool TnxSqlFieldProxy::IsHidden() { return FDescriptor && FDescriptor->fdNoClientAccess; }

// A table marked old reads the original BLOB version. A zero length gives null. The stream is
// freed on every exit, including a raise.
void TnxSqlFieldProxy::GetBLOBValue(platform::Variant& Value) {
  const TnxBlobNr blobNr = GetBLOBNo();
  Value = platform::Variant::null();
  if (blobNr == 0) return;
  const bool readOrg = FOwnerTable->IsOld();
  std::uint32_t length = 0;
  checkBlobCall(FCursor->sbcBlobGetLength(kNoRecID, FDescriptor->fdNumber, blobNr, length, readOrg, nullptr));
  if (length == 0) return;
  std::unique_ptr<TnxMemoryStream, void (*)(TnxMemoryStream*)> stream(
      platform::create<TnxMemoryStream>(std::int32_t(length)), [](TnxMemoryStream* s) { platform::TObject::free(s); });
  checkBlobCall(FCursor->sbcBlobRead(kNoRecID, FDescriptor->fdNumber, blobNr, 0, length, *stream, readOrg, nullptr));
  const auto* bytes = static_cast<const std::uint8_t*>(stream->Memory());
  const std::size_t size = std::size_t(stream->Size());
  switch (FDescriptor->fdType) {
    // Bytes are taken as UTF-16 units; an odd trailing byte is dropped, so 7 bytes give 3
    // characters.
    case nxtBlobWideMemo: {
      nxString text(size / 2, u'\0');
      std::memcpy(text.data(), bytes, text.size() * 2);
      Value = platform::Variant(std::move(text));
      break;
    }
    case nxtBlobMemo:
      Value = platform::Variant(platform::decodeText(
          std::string_view(reinterpret_cast<const char*>(bytes), size), FDescriptor->UsedStorageCodePage()));
      break;
    default:
      Value = platform::Variant::byteArray(std::span<const std::uint8_t>(bytes, size));
  }
}

// Byte arrays go in as they are. A string Variant is encoded to the column codepage for a memo,
// otherwise written as raw UTF-16. Other Variants become text first, raw UTF-16 only for a wide
// memo.
void TnxSqlFieldProxy::SetBLOBValue(const platform::Variant& Value) {
  std::vector<std::uint8_t> bytes;
  const auto appendWide = [&](platform::UnicodeStringView aText) {
    bytes.resize(aText.size() * 2);
    if (!aText.empty()) std::memcpy(bytes.data(), aText.data(), bytes.size());
  };
  const auto appendAnsi = [&](platform::UnicodeStringView aText) {
    const std::string encoded = platform::encodeText(aText, sfpCodepage);
    bytes.assign(encoded.begin(), encoded.end());
  };
  if (Value.isByteArray()) {
    const auto span = Value.bytes();
    bytes.assign(span.begin(), span.end());
  } else if (Value.type() == platform::varOleStr || Value.type() == platform::varUString) {
    if (FDescriptor->fdType == nxtBlobMemo)
      appendAnsi(Value.ustring());
    else
      appendWide(Value.ustring());
  } else {
    const nxString text = Value.toString(*FFormatSettings);
    if (FDescriptor->fdType == nxtBlobWideMemo)
      appendWide(text);
    else
      appendAnsi(text);
  }
  const std::int32_t fieldNo = FDescriptor->fdNumber;
  const TnxBlobNr current = GetBLOBNo();
  const auto length = std::uint32_t(bytes.size());
  // No BLOB yet: an empty value leaves the field null, else a new BLOB is made and written.
  if (current == 0) {
    if (bytes.empty()) {
      SetFieldToNull();
      return;
    }
    TnxBlobNr created = 0;
    checkBlobCall(FCursor->BlobCreate(kNoRecID, fieldNo, created));
    const TnxResult written = FCursor->sbcBlobWrite(kNoRecID, fieldNo, created, 0, length, bytes.data());
    if (written != 0) {
      // The new BLOB goes again; the field keeps what it held.
      FCursor->sbcBlobDelete(kNoRecID, fieldNo, created);
      throw EnxSqlFieldProxyException(written);
    }
    SetBLOBNo(created);
    return;
  }
  // An empty value removes the existing BLOB and nulls the field.
  if (bytes.empty()) {
    checkBlobCall(FCursor->sbcBlobDelete(kNoRecID, fieldNo, current));
    SetFieldToNull();
    return;
  }
  // The existing BLOB is overwritten from offset 0. Old 100 bytes, new 40: truncate to 40, then
  // write 40; a longer value writes past the old end.
  std::uint32_t oldLength = 0;
  checkBlobCall(FCursor->sbcBlobGetLength(kNoRecID, fieldNo, current, oldLength, false, nullptr));
  if (length < oldLength) checkBlobCall(FCursor->sbcBlobTruncate(kNoRecID, fieldNo, current, length));
  checkBlobCall(FCursor->sbcBlobWrite(kNoRecID, fieldNo, current, 0, length, bytes.data()));
}

// The field keeps its BLOB number; SetValue nulls the field right after.
void TnxSqlFieldProxy::DeleteBLOB() {
  const TnxBlobNr blobNr = GetBLOBNo();
  if (blobNr == 0) return;
  checkBlobCall(FCursor->sbcBlobDelete(kNoRecID, FDescriptor->fdNumber, blobNr));
}

// ---------------------------------------------------------------- field list

std::int32_t TnxFieldStringList::Add(nxString aName, TnxSqlFieldProxy* aField) {
  // Duplicate names are appended too; the new entry's position is returned.
  FEntries.push_back({std::move(aName), aField});
  return std::int32_t(FEntries.size()) - 1;
}

// The first match wins, compared ASCII case-insensitively; -1 when none.
std::int32_t TnxFieldStringList::IndexOf(const nxString& aName) const {
  for (std::size_t i = 0; i < FEntries.size(); ++i)
    if (platform::sameTextAscii(FEntries[i].Name, aName)) return std::int32_t(i);
  return -1;
}

TnxSQLFieldList::~TnxSQLFieldList() { Clear(); }

// The key is the field's name at the time it is added.
std::int32_t TnxSQLFieldList::AddField(TnxSqlFieldProxy* aItem) { return FNormalList.Add(aItem->Name(), aItem); }

void TnxSQLFieldList::Clear() {
  // The list owns its proxies: each one is freed here and by the destructor.
  for (std::int32_t i = 0; i < FNormalList.Count(); ++i) platform::TObject::free(FNormalList[i].Field);
  FNormalList.Clear();
}

TnxSqlFieldProxy* TnxSQLFieldList::FieldByName(const nxString& aName) const {
  const std::int32_t i = FNormalList.IndexOf(aName);
  // Nil for an unknown name.
  return i < 0 ? nullptr : FNormalList[i].Field;
}
