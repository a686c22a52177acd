// The cursor wrapper: a small dataset-like record interface over one engine
// cursor, used inside the engine (the statement log writes its table through
// it). It works only through the public cursor operations, so it serves any
// TnxAbstractCursor.
//
// States: browse, insert and edit. Insert, Edit and EditBuffer leave browse;
// Post, PostBuffer, Cancel and every navigation return to it (navigation
// does not write the pending record). Leaving edit releases the cursor's
// record locks. Field setters work only in insert and edit.
//
// Two call forms: the InxCursor interface answers 0 or nxE_UNEXPECTED
// (0x8000FFFF) and keeps no text of the failure; the plain methods (_First,
// _Post, ...) call the interface form and raise EnxSafeCallException on a
// negative code. The raising primitives (First, Post, GetBlob, FindKey ...)
// are public for callers that want the original exception.
//
// Memo BLOBs: nxtBlobMemo text is stored in the field's storage code page,
// nxtBlobWideMemo text as UTF-16 bytes.
//
// Ownership: the wrapper owns its cursor (FOwnCursor) and its record buffer.
// Thread safety: one thread at a time, like the cursor it wraps.
#pragma once

#include <cstdint>
#include <vector>

#include "nxllBase.h"
#include "nxllException.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseVariantList.h"  // nxE_UNEXPECTED
#include "plVariant.h"

class TnxAbstractCursor;
class TnxFieldsDescriptor;
class TnxFieldDescriptor;

// Raised by the plain methods when the interface form answered a failure.
NX_DECLARE_EXCEPTION(EnxSafeCallException, EnxBaseException)

class InxErrorInt : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x2D4E6A10, 0x7B3C, 0x4F52, {0x8E, 0x11, 0x94, 0x0A, 0x3C, 0x5D, 0x61, 0x01}};
  // The last error text, then emptied.
  virtual nxString LastError() = 0;

 protected:
  ~InxErrorInt() = default;
};

// Marks an object as an extension of a server object; no operations.
class InxExtendableServerObject : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x2D4E6A10, 0x7B3C, 0x4F52, {0x8E, 0x11, 0x94, 0x0A, 0x3C, 0x5D, 0x61, 0x02}};

 protected:
  ~InxExtendableServerObject() = default;
};

// Every operation answers 0 or nxE_UNEXPECTED; results travel in the
// out parameters. The order of the operations is the interface's slot order.
class InxCursor : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x2D4E6A10, 0x7B3C, 0x4F52, {0x8E, 0x11, 0x94, 0x0A, 0x3C, 0x5D, 0x61, 0x03}};
  virtual std::int32_t GetTableName(nxString& aResult) = 0;
  virtual std::int32_t GetFieldCount(std::int32_t& aResult) = 0;
  virtual std::int32_t GetFieldIndex(const nxString& aName, std::int32_t& aResult) = 0;
  virtual std::int32_t GetFieldName(std::int32_t aIndex, nxString& aResult) = 0;
  virtual std::int32_t Eof(bool& aResult) = 0;
  virtual std::int32_t Bof(bool& aResult) = 0;
  virtual std::int32_t First() = 0;
  virtual std::int32_t Last() = 0;
  virtual std::int32_t Next() = 0;
  virtual std::int32_t Prior() = 0;
  virtual std::int32_t Edit() = 0;
  virtual std::int32_t EditBuffer() = 0;
  virtual std::int32_t Insert() = 0;
  virtual std::int32_t Post() = 0;
  virtual std::int32_t PostBuffer() = 0;
  virtual std::int32_t Cancel() = 0;
  virtual std::int32_t Delete() = 0;
  virtual std::int32_t RecordCount(std::uint32_t& aResult) = 0;
  virtual std::int32_t EmptyTable() = 0;
  virtual std::int32_t GetFieldByName(const nxString& aName, platform::Variant& aResult) = 0;
  virtual std::int32_t SetFieldByName(const nxString& aName, const platform::Variant& aValue) = 0;
  virtual std::int32_t GetFieldByIndex(std::int32_t aIndex, platform::Variant& aResult) = 0;
  virtual std::int32_t SetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue) = 0;
  virtual std::int32_t GetFieldType(std::int32_t aIndex, std::int32_t& aResult) = 0;
  virtual std::int32_t GetFieldLength(std::int32_t aIndex, std::int32_t& aResult) = 0;
  virtual std::int32_t GetFieldRequired(std::int32_t aIndex, bool& aResult) = 0;

 protected:
  ~InxCursor() = default;
};

class TnxBasewrapper : public TnxInterfacedObject, public InxErrorInt {
  PL_CLASS_INFO_DECL()
 public:
  TnxBasewrapper() = default;
  NX_INTERFACED_OBJECT_BASICS()
  nxString LastError() override;

 protected:
  const TnxInterfaceEntry* interfaceTable() const override;

  nxString FLastError;
};

enum TnxsdCursorWrapperState : std::uint8_t { nxdsBrowse, nxdsInsert, nxdsEdit };

class TnxsdCursorWrapper : public TnxBasewrapper, public InxExtendableServerObject, public InxCursor {
  PL_CLASS_INFO_DECL()
 public:
  // Takes aCursor over; DoFirst reads the first record.
  TnxsdCursorWrapper(TnxAbstractCursor* aCursor, const nxString& aTableName, bool aDoFirst);
  ~TnxsdCursorWrapper() override;
  TnxsdCursorWrapper(const TnxsdCursorWrapper&) = delete;
  TnxsdCursorWrapper& operator=(const TnxsdCursorWrapper&) = delete;

  NX_INTERFACED_OBJECT_BASICS()

  // ---- InxCursor
  std::int32_t GetTableName(nxString& aResult) override;
  std::int32_t GetFieldCount(std::int32_t& aResult) override;
  std::int32_t GetFieldIndex(const nxString& aName, std::int32_t& aResult) override;
  std::int32_t GetFieldName(std::int32_t aIndex, nxString& aResult) override;
  std::int32_t Eof(bool& aResult) override;
  std::int32_t Bof(bool& aResult) override;
  std::int32_t First() override;
  std::int32_t Last() override;
  std::int32_t Next() override;
  std::int32_t Prior() override;
  std::int32_t Edit() override;
  std::int32_t EditBuffer() override;
  std::int32_t Insert() override;
  std::int32_t Post() override;
  std::int32_t PostBuffer() override;
  std::int32_t Cancel() override;
  std::int32_t Delete() override;
  std::int32_t RecordCount(std::uint32_t& aResult) override;
  std::int32_t EmptyTable() override;
  std::int32_t GetFieldByName(const nxString& aName, platform::Variant& aResult) override;
  std::int32_t SetFieldByName(const nxString& aName, const platform::Variant& aValue) override;
  std::int32_t GetFieldByIndex(std::int32_t aIndex, platform::Variant& aResult) override;
  std::int32_t SetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue) override;
  std::int32_t GetFieldType(std::int32_t aIndex, std::int32_t& aResult) override;
  std::int32_t GetFieldLength(std::int32_t aIndex, std::int32_t& aResult) override;
  std::int32_t GetFieldRequired(std::int32_t aIndex, bool& aResult) override;

  // ---- the plain methods: the interface form, raising on failure
  void _First();
  void _Last();
  void _Next();
  void _Prior();
  void _Edit();
  void _EditBuffer();
  void _Insert();
  void _Post();
  void _PostBuffer();
  void _Cancel();
  void _Delete();
  void _EmptyTable();
  std::uint32_t _RecordCount();
  bool _Eof();
  bool _Bof();
  nxString _GetFieldName(std::int32_t aIndex);
  platform::Variant _GetFieldByName(const nxString& aName);
  void _SetFieldByName(const nxString& aName, const platform::Variant& aValue);
  platform::Variant _GetFieldByIndex(std::int32_t aIndex);
  void _SetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue);

  // ---- raising primitives
  void DoFirst();
  void DoLast();
  void DoNext();
  void DoPrior();
  // Reads the current record with a write lock; on failure raises and stays
  // in browse with the buffer untouched.
  void DoEdit();
  void DoEditBuffer();
  void DoInsert();
  void DoPost();
  void DoPostBuffer();
  void DoCancel();
  void DoDelete();
  void DoEmptyTable();
  void DoSetFieldByName(const nxString& aName, const platform::Variant& aValue);
  void DoSetFieldByIndex(std::int32_t aIndex, const platform::Variant& aValue);
  // Text of a memo field of the current record; NULL gives "".
  nxString GetBlob(const nxString& aFieldName);
  void SetBlobValue(const nxString& aFieldName, const nxString& aValue);
  // Positions on the active index at the first key equal to values[0],
  // values[1] (the index name is not used); on success reads that record
  // with a read lock. At least two values are required.
  bool FindKey(const nxString& aIndexName, const std::vector<platform::Variant>& aValues);
  // A non-zero code raises EnxBaseDictionaryException with it.
  static void cwCheck(TnxResult aErrorCode);

  TnxsdCursorWrapperState State() const { return cwState; }
  TnxAbstractCursor* Cursor() const { return cwCursor; }

 protected:
  const TnxInterfaceEntry* interfaceTable() const override;
  std::int32_t queryParentInterface(const platform::Guid& aIID, void** aObj) override;
  void cwSetState(TnxsdCursorWrapperState aState);
  void cwCheckEditable() const;
  // 9999 for an index outside the fields.
  TnxFieldDescriptor* cwField(std::int32_t aIndex) const;
  void cwRelease() noexcept;
  // The memo field of aFieldName (10038 unknown, 10000 not a memo type).
  std::int32_t cwMemoField(const nxString& aFieldName) const;
  TnxBlobNr cwBlobNr(std::int32_t aField) const;

  bool FOwnCursor = true;
  TnxAbstractCursor* cwCursor = nullptr;
  TnxFieldsDescriptor* cwFieldsDescriptor = nullptr;
  PnxRecordBuffer cwRecordBuffer = nullptr;
  std::size_t cwBufferSize = 0;
  nxString cwTableName;
  TnxsdCursorWrapperState cwState = nxdsBrowse;
  bool cwBof = false;
  bool cwEof = false;
};
