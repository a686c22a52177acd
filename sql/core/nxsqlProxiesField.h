// Field proxies: the only way SQL code reads or writes one field of the
// current record of a table proxy, and the field list a table proxy keeps.
//
// A proxy works in place in its table proxy's current record buffer: fixed
// values convert between the buffer and variants, BLOB fields go through the
// table proxy's server cursor, NULL is the field's bit in the null bitmap.
// SQL NULL reads as the Null variant, never as Empty; writing Empty behaves
// as writing Null.
//
// Ownership: a table proxy owns its TnxSQLFieldList, the list owns its
// proxies, a proxy owns nothing (its table, descriptor and cursor are
// borrowed).
// Life: proxies are made through the FieldProxy up-call of the table's
// database proxy (nxsqlBaseHooks.h; default nxCreateDefaultSqlFieldProxy)
// and freed by their list.
// Thread safety: used only by the thread executing the proxy's statement;
// nothing here locks (the cursor locks itself).
#pragma once

#include <cstdint>
#include <vector>

#include "nxllBase.h"
#include "nxllException.h"
#include "nxsdTypes.h"
#include "nxsqlBase.h"
#include "plFormatSettings.h"
#include "plVariant.h"

class TnxSqlTableProxy;
class TnxSqlAbstractCursor;
class TnxSqlContext;
class TnxFieldDescriptor;
class TnxFieldsDescriptor;
class TnxLocaleDescriptor;

// The proxy exceptions carry the server's result code and the engine's
// message for it (or a text of their own).
NX_DECLARE_EXCEPTION(EnxSqlProxyException, EnxBaseException)
NX_DECLARE_EXCEPTION(EnxSqlDatabaseProxyException, EnxSqlProxyException)
NX_DECLARE_EXCEPTION(EnxSqlTableProxyException, EnxSqlProxyException)
NX_DECLARE_EXCEPTION(EnxSqlFieldProxyException, EnxSqlProxyException)

class TnxCompKeyDescriptor;
class TnxBaseKeyEngine;

// What a grouped SELECT walking an index puts in its context's fIteratorData
// while field proxies read group columns from the current key
// (fIteratorValues).
struct TnxSqlIndexWalkData {
  TnxCompKeyDescriptor* KeyDescriptor = nullptr;
  TnxBaseKeyEngine* KeyEngine = nullptr;
};

class TnxSqlFieldProxy : public TnxLifetimeTrackedObject, public InxSqlNativeField {
  PL_CLASS_INFO_DECL()
 public:
  // Binds to field aIndex of aOwnerTable's current cursor.
  TnxSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex);
  ~TnxSqlFieldProxy() override = default;
  TnxSqlFieldProxy(const TnxSqlFieldProxy&) = delete;
  TnxSqlFieldProxy& operator=(const TnxSqlFieldProxy&) = delete;

  // ---- virtual operations, in slot order
  virtual nxString Name();
  virtual nxString Description();
  virtual bool IsNull();
  virtual std::int32_t GetSize();
  virtual std::int32_t GetPhysicalSize();
  virtual std::int32_t GetHashBufferSize();
  virtual std::int32_t GetDecimals();
  // aContext may be nil. cast: convert to asType instead of the proxy's type.
  virtual void GetValue(TnxSqlContext* aContext, bool cast, TnxFieldType asType, bool pad, platform::Variant& Value);
  // True when Value was neither Empty nor Null.
  virtual bool SetValue(const platform::Variant& Value, bool Truncate, bool TrimBlanks);
  virtual void SetFieldToNull();

  // ---- non-virtual operations
  platform::Variant GetValue(TnxSqlContext* aContext = nullptr, bool pad = false);
  nxString QualName();
  void SetDefault();
  std::uint8_t* GetFieldBuffer();
  std::int64_t GetBLOBNo();
  void SetBLOBNo(std::int64_t aValue);
  std::uint32_t GetLocale();
  TnxLocaleDescriptor* GetLocaleDesc();
  std::int32_t GetCodepage();
  std::uint32_t GetLocaleFlags();
  bool IsHidden();
  void Invalidate() {}
  // Follows the owner table's new cursor (a table of the same layout).
  void Rebind();
  // BLOB read and write; failures of the server raise
  // EnxSqlFieldProxyException with its code.
  void GetBLOBValue(platform::Variant& Value);
  void SetBLOBValue(const platform::Variant& Value);
  void DeleteBLOB();

  // InxSqlNativeField
  bool NativeIsNull() override { return IsNull(); }
  const std::uint8_t* NativeFieldBuffer() override { return GetFieldBuffer(); }
  TnxFieldType NativeFieldType() override { return FType; }
  std::int32_t NativeUnits() override { return sfpUnits; }
  std::int32_t NativeDecimals() override { return sfpDecPl; }
  TnxLocaleDescriptor* NativeLocaleDesc() override { return GetLocaleDesc(); }
  bool NativeAccess(TnxSqlNativeFieldAccess& aAccess) override;

  // ---- properties
  bool IsBlob() const { return FIsBlob; }
  bool IsBlobRef();
  bool IsFieldBound() const { return FIsFieldBound; }
  void SetIsFieldBound(bool aValue) { FIsFieldBound = aValue; }
  bool CalculatedField() const { return FCalculatedField; }
  std::int32_t Index() const { return FIndex; }
  TnxFieldDescriptor* Descriptor() const { return FDescriptor; }
  TnxFieldType GetType() const { return FType; }
  TnxFieldType GetRealType() const { return FRealType; }
  TnxSqlTableProxy* OwnerTable() const { return FOwnerTable; }
  std::int32_t FieldBufferOffset() const { return FFieldBufferOffset; }
  std::int32_t FieldBufferLength() const { return FFieldBufferLength; }
  TnxSqlFieldProxy* SlaveField() const { return FSlaveField; }
  void SetSlaveField(TnxSqlFieldProxy* aValue) { FSlaveField = aValue; }
  void* Cookie() const { return FCookie; }
  void SetCookie(void* aValue) { FCookie = aValue; }
  bool ExactReference() const { return FExactReference; }
  void SetExactReference(bool aValue) { FExactReference = aValue; }

 protected:
  // A calculated proxy of type aType (the metatable columns): no descriptor,
  // no buffer.
  TnxSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex, TnxFieldType aType, std::int32_t aSize);

  bool FExactReference = false;
  bool FIsBlob = false;
  bool FIsFieldBound = false;
  bool FCalculatedField = false;
  std::int32_t FFieldBufferOffset = 0;
  std::int32_t FFieldBufferLength = 0;
  std::int32_t FIndex = 0;
  TnxSqlTableProxy* FOwnerTable = nullptr;
  TnxFieldType FType = nxtBoolean;
  TnxFieldType FRealType = nxtBoolean;
  TnxFieldDescriptor* FDescriptor = nullptr;
  TnxSqlAbstractCursor* FCursor = nullptr;
  TnxFieldsDescriptor* FFieldsDescriptor = nullptr;
  const platform::FormatSettings* FFormatSettings = nullptr;
  std::uint16_t sfpCodepage = 0;
  std::int32_t sfpUnits = 0;
  std::int32_t sfpDecPl = 0;
  TnxSqlFieldProxy* FSlaveField = nullptr;
  void* FCookie = nullptr;
};

// The default maker of field proxies: a TnxSqlFieldProxy.
TnxSqlFieldProxy* nxCreateDefaultSqlFieldProxy(TnxSqlTableProxy* aOwnerTable, std::int32_t aIndex);

// Field names and proxies in field order; look-ups ignore case and find the
// first match. Owns its proxies.
class TnxFieldStringList {
 public:
  struct Entry {
    nxString Name;
    TnxSqlFieldProxy* Field;
  };
  std::int32_t Count() const { return std::int32_t(FEntries.size()); }
  const Entry& operator[](std::int32_t aIndex) const { return FEntries[std::size_t(aIndex)]; }
  std::int32_t Add(nxString aName, TnxSqlFieldProxy* aField);
  void Reserve(std::int32_t aCount) { FEntries.reserve(aCount > 0 ? std::size_t(aCount) : 0); }
  // -1 when absent.
  std::int32_t IndexOf(const nxString& aName) const;
  void Clear() { FEntries.clear(); }

 private:
  std::vector<Entry> FEntries;
};

class TnxSQLFieldList {
 public:
  explicit TnxSQLFieldList(TnxSqlTableProxy* aOwnerTable) : FOwnerTable(aOwnerTable) {}
  ~TnxSQLFieldList();
  TnxSQLFieldList(const TnxSQLFieldList&) = delete;
  TnxSQLFieldList& operator=(const TnxSQLFieldList&) = delete;

  std::int32_t AddField(TnxSqlFieldProxy* aItem);
  void Reserve(std::int32_t aCount) { FNormalList.Reserve(aCount); }
  void Clear();
  // Nil when absent.
  TnxSqlFieldProxy* FieldByName(const nxString& aName) const;
  TnxSqlFieldProxy* GetItem(std::int32_t Index) const { return FNormalList[Index].Field; }
  std::int32_t Count() const { return FNormalList.Count(); }
  const TnxFieldStringList& List() const { return FNormalList; }
  TnxSqlTableProxy* OwnerTable() const { return FOwnerTable; }

 private:
  TnxFieldStringList FNormalList;
  bool FUseSorted = false;
  TnxSqlTableProxy* FOwnerTable;
};
