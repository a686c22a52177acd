/*
 * Wraps a server cursor as a scriptable record object (InxCursor) with one record buffer allocated
 * from that cursor, browse, edit and insert states, and Bof/Eof flags. Navigation reads into the
 * buffer. Field access goes through the cursor's fields descriptor, and memo blobs are read and
 * written as text. Values may be set only after Edit, EditBuffer or Insert. Post or Cancel returns
 * to browse, and leaving edit releases the record lock. Each interface method turns any exception
 * into a result code through cwSafeCall, and each underscored method turns a failing code back
 * into an EnxSafeCallException.
 */
#include "nxsrSystemStorage.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "nxllBde.h"
#include "nxllStreams.h"
#include "plCodePage.h"

// EnxSafeCallException is what the underscored methods raise when their interface method answers a
// negative code.
NX_IMPLEMENT_EXCEPTION(EnxSafeCallException, EnxBaseException)
PL_CLASS_INFO_IMPL(TnxBasewrapper, TnxInterfacedObject, "TnxBasewrapper", nullptr)
PL_CLASS_INFO_IMPL(TnxsdCursorWrapper, TnxBasewrapper, "TnxsdCursorWrapper", nullptr)

namespace {

// Texts of the state checks: the first is raised when Edit, EditBuffer or Insert finds the wrapper
// out of browse state, the second when a write finds it in browse state.
constexpr std::u16string_view kAlreadyEditing = u"Already in Insert or Edit mode";
constexpr std::u16string_view kNotEditing = u"Not in Insert or Edit mode";

// The interface form: any failure becomes nxE_UNEXPECTED; its text is not kept.
template <class F>
std::int32_t cwSafeCall(F&& aBody) {
  try {
    aBody();
    return nxS_OK;
  } catch (...) {
    return nxE_UNEXPECTED;
  }
}

void cwRaiseOnFailure(std::int32_t aResult) {
  // Only negative codes count as failures. The code goes through uint32 so its bit pattern stays
  // positive in the 64-bit value: -1 becomes 4294967295.
  if (aResult < 0) throw EnxSafeCallException(std::int64_t(std::uint32_t(aResult)), u"Exception in safecall method");
}

// A scratch record buffer of the cursor, freed on every path.
class TScratchRecord {
 public:
  // The buffer comes from aCursor and goes back to the same cursor. Copying is deleted so it is
  // freed exactly once.
  explicit TScratchRecord(TnxAbstractCursor* aCursor) : srCursor(aCursor), srBuffer(aCursor->RecordBufferAlloc()) {}
  ~TScratchRecord() { srCursor->RecordBufferFree(srBuffer); }
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  PnxRecordBuffer get() const { return srBuffer; }

 private:
  TnxAbstractCursor* srCursor;
  PnxRecordBuffer srBuffer;
};

}  // namespace

// ---------------------------------------------------------------- TnxBasewrapper

nxString TnxBasewrapper::LastError() { return std::exchange(FLastError, nxString()); }

// This table lists InxErrorInt alone; lookups stop at the null entry.
const TnxInterfaceEntry* TnxBasewrapper::interfaceTable() const {
  static const TnxInterfaceEntry table[] = {
      {&InxErrorInt::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxErrorInt*>(static_cast<TnxBasewrapper*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

// ------------------------------------------------------------ TnxsdCursorWrapper

TnxsdCursorWrapper::TnxsdCursorWrapper(TnxAbstractCursor* aCursor, const nxString& aTableName, bool aDoFirst)
    : cwCursor(aCursor), cwTableName(aTableName) {
  try {
    cwFieldsDescriptor = cwCursor->FieldsDescriptor();
    // cwBufferSize is the byte count DoEdit copies and DoInsert clears, so both stay within the
    // record buffer.
    cwBufferSize = std::size_t(cwFieldsDescriptor->RecordLength()) + 4;
    cwRecordBuffer = cwCursor->RecordBufferAlloc();
    // With aDoFirst the first record is read at once. If positioning raises, the catch below
    // returns the buffer.
    if (aDoFirst) DoFirst();
  } catch (...) {
    // The destructor does not run for a failed construction.
    cwRelease();
    throw;
  }
}

TnxsdCursorWrapper::~TnxsdCursorWrapper() { cwRelease(); }

// std::exchange leaves nil behind, so a second call finds nothing to free. The buffer is returned
// before the cursor can be freed.
void TnxsdCursorWrapper::cwRelease() noexcept {
  // The buffer comes from the cursor, so it goes first.
  if (cwRecordBuffer) cwCursor->RecordBufferFree(std::exchange(cwRecordBuffer, nullptr));
  // The cursor is freed only when FOwnCursor is set; otherwise it stays with whoever passed it.
  if (FOwnCursor && cwCursor) TnxAbstractServerObject::Free(std::exchange(cwCursor, nullptr));
}

const TnxInterfaceEntry* TnxsdCursorWrapper::interfaceTable() const {
  static const TnxInterfaceEntry table[] = {
      {&InxExtendableServerObject::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxExtendableServerObject*>(static_cast<TnxsdCursorWrapper*>(o));
       }},
      {&InxCursor::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxCursor*>(static_cast<TnxsdCursorWrapper*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

// The base wrapper's entries (InxErrorInt) are searched here with this object. A found interface
// is AddRef'd before it is handed out, and anything else goes to the base lookup.
std::int32_t TnxsdCursorWrapper::queryParentInterface(const platform::Guid& aIID, void** aObj) {
  for (const TnxInterfaceEntry* e = TnxBasewrapper::interfaceTable(); e->ieIID; ++e) {
    if (*e->ieIID == aIID) {
      InxInterface* intf = e->ieGet(this);
      intf->AddRef();
      *aObj = intf;
      return nxS_OK;
    }
  }
  return TnxBasewrapper::queryParentInterface(aIID, aObj);
}

void TnxsdCursorWrapper::cwCheck(TnxResult aErrorCode) {
  // Any non-zero code raises, carrying that code.
  if (aErrorCode != 0) throw EnxBaseDictionaryException(aErrorCode);
}

void TnxsdCursorWrapper::cwSetState(TnxsdCursorWrapperState aState) {
  // Only edit state holds the write lock that DoEdit took, so leaving edit releases it. Insert
  // state has no lock to release. Every navigation passes through here, so moving while editing
  // drops both the lock and the unposted changes.
  if (cwState == nxdsEdit && aState != nxdsEdit) cwCursor->RecordLockRelease(true, true);
  cwState = aState;
}

void TnxsdCursorWrapper::cwCheckEditable() const {
  // Both edit and insert state pass this check.
  if (cwState == nxdsBrowse) throw EnxBaseException(kNotEditing);
}

TnxFieldDescriptor* TnxsdCursorWrapper::cwField(std::int32_t aIndex) const {
  // Validates the index before the descriptor sees it. Some callers use it only for this check and
  // discard the result.
  if (aIndex < 0 || aIndex >= cwFieldsDescriptor->FieldCount()) throw EnxBaseException(nxErrInvalidDescNumber);
  return cwFieldsDescriptor->Fields(aIndex);
}

// ---- navigation

void TnxsdCursorWrapper::DoFirst() {
  // Bof starts true. Any non-zero code from the first read (an empty table, say) sets Eof, so an
  // empty table shows Bof and Eof together. A failing SetToBegin raises instead.
  cwEof = false;
  cwBof = true;
  cwSetState(nxdsBrowse);
  cwCheck(cwCursor->SetToBegin());
  if (cwCursor->RecordGetNext(nxltNoLock, cwRecordBuffer) != 0) cwEof = true;
}

void TnxsdCursorWrapper::DoLast() {
  cwEof = false;
  cwBof = false;
  cwSetState(nxdsBrowse);
  cwCheck(cwCursor->SetToEnd());
  // Eof ends up true after DoLast in both branches; Bof is set as well only when no record could
  // be read.
  if (cwCursor->RecordGetPrior(nxltNoLock, cwRecordBuffer) == 0) {
    cwEof = true;
  } else {
    cwBof = true;
    cwEof = true;
  }
}

void TnxsdCursorWrapper::DoNext() {
  cwEof = false;
  cwBof = false;
  cwSetState(nxdsBrowse);
  // A failing read marks Eof; Bof stays cleared.
  if (cwCursor->RecordGetNext(nxltNoLock, cwRecordBuffer) != 0) cwEof = true;
}

void TnxsdCursorWrapper::DoPrior() {
  cwEof = false;
  cwBof = false;
  cwSetState(nxdsBrowse);
  // A failing read marks Bof; Eof stays cleared.
  if (cwCursor->RecordGetPrior(nxltNoLock, cwRecordBuffer) != 0) cwBof = true;
}

// ---- states

void TnxsdCursorWrapper::DoEdit() {
  if (cwState != nxdsBrowse) throw EnxBaseException(kAlreadyEditing);
  // Read into a scratch buffer: a record locked elsewhere or gone must leave
  // the wrapper as it was, else Post would write stale contents over it.
  TScratchRecord locked(cwCursor);
  // RecordGet reads the cursor's current record with a write lock. The lock is kept until
  // cwSetState leaves edit (Post, Cancel or a move).
  cwCheck(cwCursor->RecordGet(nxltWriteLock, locked.get()));
  // Both buffers come from the same cursor, so cwBufferSize bytes fit in each.
  std::memcpy(cwRecordBuffer, locked.get(), cwBufferSize);
  cwState = nxdsEdit;
}

void TnxsdCursorWrapper::DoEditBuffer() {
  if (cwState != nxdsBrowse) throw EnxBaseException(kAlreadyEditing);
  // Enters edit without reading or locking, so Post writes the buffer as it stands. Leaving this
  // state still calls RecordLockRelease because the state is nxdsEdit.
  cwState = nxdsEdit;
}

void TnxsdCursorWrapper::DoInsert() {
  if (cwState != nxdsBrowse) throw EnxBaseException(kAlreadyEditing);
  // The whole buffer is zeroed before the descriptor initialises the record, so no bytes of the
  // previous record survive.
  std::fill_n(cwRecordBuffer, cwBufferSize, std::uint8_t{0});
  cwFieldsDescriptor->InitRecord(cwRecordBuffer);
  cwState = nxdsInsert;
}

void TnxsdCursorWrapper::DoPostBuffer() {
  cwCheckEditable();
  // The state is left unchanged, so in insert state a second PostBuffer inserts the buffer again.
  if (cwState == nxdsInsert)
    cwCheck(cwCursor->RecordInsert(nxltNoLock, cwRecordBuffer, nullptr));
  else
    cwCheck(cwCursor->RecordModify(cwRecordBuffer, true, nullptr));
}

void TnxsdCursorWrapper::DoPost() {
  // If the write raises, the wrapper stays editable and the caller can still Cancel. The reread
  // below ignores its code; it refreshes the buffer before browse state releases the lock.
  DoPostBuffer();
  cwCursor->RecordGet(nxltNoLock, cwRecordBuffer);
  cwSetState(nxdsBrowse);
}

void TnxsdCursorWrapper::DoCancel() {
  cwCheckEditable();
  // The state changes first, releasing any edit lock, and then the current record is reread over
  // the discarded changes.
  cwSetState(nxdsBrowse);
  cwCursor->RecordGet(nxltNoLock, cwRecordBuffer);
}

void TnxsdCursorWrapper::DoDelete() {
  cwCheck(cwCursor->RecordDelete(cwRecordBuffer, 0));
  cwSetState(nxdsBrowse);
  cwBof = false;
  cwEof = false;
  // After a delete the wrapper moves to the prior record. If there is none, Bof is set and the
  // next record is tried, and when that fails too (the table is now empty) Eof is set as well.
  if (cwCursor->RecordGetPrior(nxltNoLock, cwRecordBuffer) == 0) return;
  cwBof = true;
  if (cwCursor->RecordGetNext(nxltNoLock, cwRecordBuffer) != 0) cwEof = true;
}

void TnxsdCursorWrapper::DoEmptyTable() {
  cwCheck(cwCursor->DeleteRecords());
  // DoFirst sets Bof/Eof for the now empty table.
  DoFirst();
}

// ---- fields

void TnxsdCursorWrapper::DoSetFieldByName(const nxString& aName, const platform::Variant& aValue) {
  cwCheckEditable();
  cwFieldsDescriptor->fsdSetFieldByNameAsVariant(cwRecordBuffer, aName, aValue);
}

void TnxsdCursorWrapper::DoSetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue) {
  cwCheckEditable();
  // Called only for its range check; a bad index raises nxErrInvalidDescNumber.
  cwField(aIndex);
  cwFieldsDescriptor->fsdSetFieldByIndexAsVariant(cwRecordBuffer, aIndex, aValue);
}

std::int32_t TnxsdCursorWrapper::cwMemoField(const nxString& aFieldName) const {
  const std::int32_t field = cwFieldsDescriptor->GetFieldFromName(aFieldName);
  // GetFieldFromName answers a negative number for an unknown name. Other blob types are refused
  // below.
  if (field < 0) throw EnxBaseException(nxErrInvalidFieldName);
  const TnxFieldType type = cwFieldsDescriptor->Fields(field)->fdType;
  if (type != nxtBlobMemo && type != nxtBlobWideMemo) throw EnxBaseException(nxErrInvalidFieldType);
  return field;
}

TnxBlobNr TnxsdCursorWrapper::cwBlobNr(std::int32_t aField) const {
  TnxBlobNr blobNr = 0;
  bool isNull = false;
  cwFieldsDescriptor->GetRecordField(aField, cwRecordBuffer, isNull, &blobNr);
  // A null field gives blob number 0.
  return isNull ? 0 : blobNr;
}

// The whole blob is read into a stream by the buffer's record id. Null or zero length gives empty
// text. A memo is decoded from its field's storage code page; a wide memo's bytes are copied as
// UTF-16 units, two bytes each, so 10 bytes give 5 characters.
nxString TnxsdCursorWrapper::GetBlob(const nxString& aFieldName) {
  const std::int32_t field = cwMemoField(aFieldName);
  if (cwFieldsDescriptor->IsRecordFieldNull(field, cwRecordBuffer)) return nxString();
  const TnxBlobNr blobNr = cwBlobNr(field);
  const TnxRecID recID = cwCursor->acGetRecID(cwRecordBuffer);
  std::uint32_t length = 0;
  nxCheckErrorCode(cwCursor->BlobGetLength(recID, field, blobNr, length, false, nullptr));
  if (length == 0) return nxString();
  TnxMemoryStream stream;
  nxCheckErrorCode(cwCursor->BlobRead(recID, field, blobNr, 0, length, stream, false, nullptr));
  const auto* bytes = static_cast<const char*>(stream.Memory());
  const std::size_t size = std::size_t(stream.Size());
  const TnxFieldDescriptor* descriptor = cwFieldsDescriptor->Fields(field);
  if (descriptor->fdType == nxtBlobMemo)
    return platform::decodeText(std::string_view(bytes, size),
                                const_cast<TnxFieldDescriptor*>(descriptor)->GetFieldStorageCodePage());
  nxAssert(size % 2 == 0, "wide memo of odd length");
  nxString text(size / 2, u'\0');
  std::memcpy(text.data(), bytes, size);
  return text;
}

// A memo is encoded to the field's storage code page; a wide memo takes two bytes per character.
void TnxsdCursorWrapper::SetBlobValue(const nxString& aFieldName, const nxString& aValue) {
  const std::int32_t field = cwMemoField(aFieldName);
  TnxFieldDescriptor* descriptor = cwFieldsDescriptor->Fields(field);
  std::string bytes;
  if (descriptor->fdType == nxtBlobMemo) {
    bytes = platform::encodeText(aValue, descriptor->GetFieldStorageCodePage());
  } else {
    bytes.resize(aValue.size() * 2);
    std::memcpy(bytes.data(), aValue.data(), bytes.size());
  }
  // Empty bytes make the field null in the buffer, and the blob itself is left untouched.
  if (bytes.empty()) {
    cwFieldsDescriptor->SetRecordField(field, cwRecordBuffer, nullptr);
    return;
  }
  const TnxRecID recID = cwCursor->acGetRecID(cwRecordBuffer);
  const auto size = std::uint32_t(bytes.size());
  if (!cwFieldsDescriptor->IsRecordFieldNull(field, cwRecordBuffer)) {
    const TnxBlobNr blobNr = cwBlobNr(field);
    std::uint32_t length = 0;
    nxCheckErrorCode(cwCursor->BlobGetLength(recID, field, blobNr, length, false, nullptr));
    // An existing blob is cut to the new size when the new data is shorter and then overwritten
    // from offset 0: 100 old bytes and 40 new ones give truncate to 40, then a 40-byte write.
    if (size < length) nxCheckErrorCode(cwCursor->BlobTruncate(recID, field, blobNr, size));
    nxCheckErrorCode(cwCursor->BlobWrite(recID, field, blobNr, 0, size, bytes.data()));
    return;
  }
  TnxBlobNr blobNr = 0;
  nxCheckErrorCode(cwCursor->BlobCreate(recID, field, blobNr));
  nxCheckErrorCode(cwCursor->BlobWrite(recID, field, blobNr, 0, size, bytes.data()));
  // A new blob gets its data through the cursor, but its number goes into the buffer only, so it
  // reaches the record when the buffer is posted.
  cwFieldsDescriptor->SetRecordField(field, cwRecordBuffer, &blobNr);
}

bool TnxsdCursorWrapper::FindKey(const nxString& /*aIndexName*/, const std::vector<platform::Variant>& aValues) {
  // Only the first two values are used, as fields 0 and 1 of a scratch key.
  if (aValues.size() < 2) throw EnxBaseException(u"FindKey needs two key values");
  TScratchRecord key(cwCursor);
  cwCursor->SetFieldAsVariantSelf(key.get(), 0, aValues[0]);
  cwCursor->SetFieldAsVariantSelf(key.get(), 1, aValues[1]);
  // A key not found answers False and leaves buffer, state and Bof/Eof alone. A found key's record
  // is read with a read lock, and a failing read raises.
  if (cwCursor->SetToKey(skaEqualFirst, 2, 0, false, key.get()) != 0) return false;
  cwCheck(cwCursor->RecordGetNext(nxltReadLock, cwRecordBuffer));
  return true;
}

// ---- InxCursor

std::int32_t TnxsdCursorWrapper::GetTableName(nxString& aResult) {
  // Every interface method runs its body through cwSafeCall, so its out argument is written only
  // when the body completes.
  return cwSafeCall([&] { aResult = cwTableName; });
}
std::int32_t TnxsdCursorWrapper::GetFieldCount(std::int32_t& aResult) {
  return cwSafeCall([&] { aResult = cwFieldsDescriptor->FieldCount(); });
}
std::int32_t TnxsdCursorWrapper::GetFieldIndex(const nxString& aName, std::int32_t& aResult) {
  // An unknown name still answers nxS_OK, with the negative number GetFieldFromName gives.
  return cwSafeCall([&] { aResult = cwFieldsDescriptor->GetFieldFromName(aName); });
}
std::int32_t TnxsdCursorWrapper::GetFieldName(std::int32_t aIndex, nxString& aResult) {
  return cwSafeCall([&] { aResult = cwField(aIndex)->fdName; });
}
std::int32_t TnxsdCursorWrapper::Eof(bool& aResult) {
  return cwSafeCall([&] { aResult = cwEof; });
}
std::int32_t TnxsdCursorWrapper::Bof(bool& aResult) {
  return cwSafeCall([&] { aResult = cwBof; });
}
std::int32_t TnxsdCursorWrapper::First() { return cwSafeCall([&] { DoFirst(); }); }
std::int32_t TnxsdCursorWrapper::Last() { return cwSafeCall([&] { DoLast(); }); }
std::int32_t TnxsdCursorWrapper::Next() { return cwSafeCall([&] { DoNext(); }); }
std::int32_t TnxsdCursorWrapper::Prior() { return cwSafeCall([&] { DoPrior(); }); }
std::int32_t TnxsdCursorWrapper::Edit() { return cwSafeCall([&] { DoEdit(); }); }
std::int32_t TnxsdCursorWrapper::EditBuffer() { return cwSafeCall([&] { DoEditBuffer(); }); }
std::int32_t TnxsdCursorWrapper::Insert() { return cwSafeCall([&] { DoInsert(); }); }
std::int32_t TnxsdCursorWrapper::Post() { return cwSafeCall([&] { DoPost(); }); }
std::int32_t TnxsdCursorWrapper::PostBuffer() { return cwSafeCall([&] { DoPostBuffer(); }); }
std::int32_t TnxsdCursorWrapper::Cancel() { return cwSafeCall([&] { DoCancel(); }); }
std::int32_t TnxsdCursorWrapper::Delete() { return cwSafeCall([&] { DoDelete(); }); }
std::int32_t TnxsdCursorWrapper::RecordCount(std::uint32_t& aResult) {
  return cwSafeCall([&] {
    std::uint32_t count = 0;
    // The count stays 0 when the cursor sets none.
    cwCursor->GetRecordCount(count, false);  // its code is not a failure of the count
    aResult = count;
  });
}
std::int32_t TnxsdCursorWrapper::EmptyTable() { return cwSafeCall([&] { DoEmptyTable(); }); }
std::int32_t TnxsdCursorWrapper::GetFieldByName(const nxString& aName, platform::Variant& aResult) {
  return cwSafeCall([&] { aResult = cwFieldsDescriptor->fsdGetFieldByNameAsVariant(cwRecordBuffer, aName); });
}
std::int32_t TnxsdCursorWrapper::SetFieldByName(const nxString& aName, const platform::Variant& aValue) {
  return cwSafeCall([&] { DoSetFieldByName(aName, aValue); });
}
std::int32_t TnxsdCursorWrapper::GetFieldByIndex(std::int32_t aIndex, platform::Variant& aResult) {
  return cwSafeCall([&] {
    cwField(aIndex);
    aResult = cwFieldsDescriptor->fsdGetFieldByIndexAsVariant(cwRecordBuffer, aIndex);
  });
}
std::int32_t TnxsdCursorWrapper::SetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue) {
  return cwSafeCall([&] { DoSetFieldByIndex(aIndex, aValue); });
}
std::int32_t TnxsdCursorWrapper::GetFieldType(std::int32_t aIndex, std::int32_t& aResult) {
  // The type's ordinal is shifted by 100: ordinal 3 is reported as 103.
  return cwSafeCall([&] { aResult = std::int32_t(cwField(aIndex)->fdType) + 100; });
}
std::int32_t TnxsdCursorWrapper::GetFieldLength(std::int32_t aIndex, std::int32_t& aResult) {
  return cwSafeCall([&] { aResult = cwField(aIndex)->fdUnits; });
}
std::int32_t TnxsdCursorWrapper::GetFieldRequired(std::int32_t aIndex, bool& aResult) {
  return cwSafeCall([&] { aResult = cwField(aIndex)->fdRequired; });
}

// ---- plain methods

void TnxsdCursorWrapper::_First() { cwRaiseOnFailure(First()); }
// Each plain method calls its interface form and raises on a negative code. Because cwSafeCall has
// already turned any exception into nxE_UNEXPECTED, the caller sees only the text "Exception in
// safecall method".
void TnxsdCursorWrapper::_Last() { cwRaiseOnFailure(Last()); }
void TnxsdCursorWrapper::_Next() { cwRaiseOnFailure(Next()); }
void TnxsdCursorWrapper::_Prior() { cwRaiseOnFailure(Prior()); }
void TnxsdCursorWrapper::_Edit() { cwRaiseOnFailure(Edit()); }
void TnxsdCursorWrapper::_EditBuffer() { cwRaiseOnFailure(EditBuffer()); }
void TnxsdCursorWrapper::_Insert() { cwRaiseOnFailure(Insert()); }
void TnxsdCursorWrapper::_Post() { cwRaiseOnFailure(Post()); }
void TnxsdCursorWrapper::_PostBuffer() { cwRaiseOnFailure(PostBuffer()); }
void TnxsdCursorWrapper::_Cancel() { cwRaiseOnFailure(Cancel()); }
void TnxsdCursorWrapper::_Delete() { cwRaiseOnFailure(Delete()); }
void TnxsdCursorWrapper::_EmptyTable() { cwRaiseOnFailure(EmptyTable()); }
std::uint32_t TnxsdCursorWrapper::_RecordCount() {
  // On failure this raises, so the default 0 is never returned.
  std::uint32_t count = 0;
  cwRaiseOnFailure(RecordCount(count));
  return count;
}
bool TnxsdCursorWrapper::_Eof() {
  bool result = false;
  cwRaiseOnFailure(Eof(result));
  return result;
}
bool TnxsdCursorWrapper::_Bof() {
  bool result = false;
  cwRaiseOnFailure(Bof(result));
  return result;
}
nxString TnxsdCursorWrapper::_GetFieldName(std::int32_t aIndex) {
  nxString result;
  cwRaiseOnFailure(GetFieldName(aIndex, result));
  return result;
}
platform::Variant TnxsdCursorWrapper::_GetFieldByName(const nxString& aName) {
  platform::Variant result;
  cwRaiseOnFailure(GetFieldByName(aName, result));
  return result;
}
void TnxsdCursorWrapper::_SetFieldByName(const nxString& aName, const platform::Variant& aValue) {
  cwRaiseOnFailure(SetFieldByName(aName, aValue));
}
platform::Variant TnxsdCursorWrapper::_GetFieldByIndex(std::int32_t aIndex) {
  platform::Variant result;
  cwRaiseOnFailure(GetFieldByIndex(aIndex, result));
  return result;
}
void TnxsdCursorWrapper::_SetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue) {
  cwRaiseOnFailure(SetFieldByIndex(aIndex, aValue));
}
