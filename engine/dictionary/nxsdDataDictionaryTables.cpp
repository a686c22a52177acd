/*
 * Implements the table descriptors of a data dictionary. A base table owns its parts: fields,
 * record, blob, indices, internal indices, auto-increment, custom descriptors and nested tables. A
 * nested table adds a name, a tables descriptor holds the list of nested tables, and the
 * dictionary at the root adds stream and files parts. Saving and loading write tagged parts in a
 * fixed order, so every LoadFromReader must mirror its SaveToWriter step for step. The dictionary
 * also has a read-only mode, in which its serialized bytes are cached and may be shared and
 * patched among a family of dictionaries, and it can write and read an older layout for old
 * clients. The start-up functions at the end register and unregister the two descriptor classes.
 */
#include "nxsdDataDictionaryInt.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "nxllBde.h"
#include "nxllMemoryManager.h"
#include "plErrors.h"
#include "plString.h"

// Nested-table errors derive from base-table errors, and the other classes derive from the
// dictionary item error. Raise and the throw sites below choose among them by descriptor kind.
NX_IMPLEMENT_EXCEPTION(EnxTablesDescriptorException, EnxDictionaryItemException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTableDescriptorException, EnxDictionaryItemException)
NX_IMPLEMENT_EXCEPTION(EnxNestedTableDescriptorException, EnxBaseTableDescriptorException)
NX_IMPLEMENT_EXCEPTION(EnxDataDictionaryException, EnxDictionaryItemException)

PL_CLASS_INFO_IMPL(TnxBaseTableDescriptor, TnxLocalizedDictionaryItem, "TnxBaseTableDescriptor", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxNestedTableDescriptor, TnxBaseTableDescriptor, "TnxNestedTableDescriptor", nullptr,
                         platform::bindClassTable(nxTableDescriptorFuncs<TnxNestedTableDescriptor>))
PL_CLASS_INFO_IMPL_TABLE(TnxTablesDescriptor, TnxDictionaryItem, "TnxTablesDescriptor", nullptr,
                         platform::bindClassTable(nxTablesDescriptorFuncs<TnxTablesDescriptor>))
PL_CLASS_INFO_IMPL(TnxDataDictionary, TnxBaseTableDescriptor, "TnxDataDictionary", nullptr)

namespace {

// Class registries returned by the two GetList methods. The tables loader looks up nested table
// class names in the first. Both lists are freed by nxsdDataDictionaryTablesUnregister.
TnxClassList gTableDescriptorClasses = nullptr;
TnxClassList gTablesDescriptorClasses = nullptr;

// Written as the first and the last ident of every dictionary stream, and required in both places
// on read.
constexpr char16_t kSignatureIdent[] = u"DazavAV";
// Names of custom strings that carry dictionary state through the stream: StoreCustomStrings sets
// them before a write and ApplyCustomStrings reads them back after a read.
const nxString kGuid = u"$GUID";
const nxString kCacheGuid = u"$CacheGUID";
const nxString kCacheCurrentID = u"$CacheCurrentID";
const nxString kCachingState = u"$CachingState";
// Engine name that the old layout writes for each of the stream, auto-increment and indices parts
// that is absent.
const nxString kDefaultEngine = u"nx1xDefault";
// Message used when the old layout cannot hold a locale descriptor or a field type.
const nxString kHigherVersionRequired = u"Higher dictionary version required";

using nxdd::bothOrEqual;
using nxdd::writeClassName;
using nxdd::classNameText;
using nxdd::kMissingInformation;
using nxdd::readClass;
using nxdd::readCount;
using platform::sameTextAscii;

template <class T>
void freeAndNil(T*& aItem) noexcept {
  // Nulls the caller's pointer before freeing, so the owner never holds a freed object. An
  // exception from free is swallowed so that noexcept teardown paths can call this.
  if (T* item = std::exchange(aItem, nullptr)) {
    try {
      platform::TObject::free(item);
    } catch (...) {
    }
  }
}

template <class E>
void readIdent(TnxReader& aReader, platform::UnicodeStringView aIdent) {
  // Any ident other than the expected one means the stream is out of step with the layout being
  // read.
  if (aReader.ReadIdent() != aIdent) throw E(nxErrIncompatibleStream);
}

// A required Boolean, then the class name that must be exactly aPresent's.
template <class E>
void readFixedPart(TnxReader& aReader, const TnxDictionaryItem& aPresent) {
  // The Boolean is the presence flag that writeFixed always writes as true. False would mean an
  // absent part, which a fixed part cannot be.
  if (!aReader.ReadBoolean()) throw E(nxErrIncompatibleStream);
  if (aReader.ReadString() != classNameText(aPresent.classInfo())) throw E(nxErrIncompatibleStream);
}

void writeOptional(TnxWriter& aWriter, platform::UnicodeStringView aIdent, TnxDictionaryItem* aItem,
                   std::int32_t aClientVersion) {
  // Layout of an optional part: its ident, a presence flag, and, only when present, the class name
  // and the part's own data. The loaders read the flag, then call readClass before the matching
  // Add call.
  aWriter.WriteIdent(aIdent);
  aWriter.WriteBoolean(aItem != nullptr);
  if (aItem) {
    writeClassName(aWriter, aItem->classInfo());
    aItem->SaveToWriter(aWriter, aClientVersion);
  }
}

void writeFixed(TnxWriter& aWriter, platform::UnicodeStringView aIdent, TnxDictionaryItem* aItem,
                std::int32_t aClientVersion) {
  aWriter.WriteIdent(aIdent);
  // A fixed part is always present, so its flag is always true. On read, readFixedPart checks the
  // flag and the class name and loads into the existing object instead of creating a new one.
  aWriter.WriteBoolean(true);
  writeClassName(aWriter, aItem->classInfo());
  aItem->SaveToWriter(aWriter, aClientVersion);
}

// Writers of a read-only dictionary may run on several threads: a custom
// string is only touched when its value changes, and MakeReadOnly stores the
// values first.
void setCustomValue(TnxDictionaryItem& aItem, const nxString& aName, const nxString& aValue) {
  // With no list yet and an empty value there is nothing to store, so no list is created just to
  // hold nothing.
  if (!aItem.HasCustomStrings() && aValue.empty()) return;
  platform::TStringList& strings = aItem.CustomStrings();
  const int i = strings.indexOfName(aName);
  // An empty value whose name is absent, or a value equal to the stored one, leaves the list
  // untouched. For example, storing "True" twice writes only once.
  if (aValue.empty() ? i < 0 : (i >= 0 && strings.valueFromIndex(i) == aValue)) return;
  strings.setValue(aName, aValue);
}

void storeCachingStates(TnxBaseTableDescriptor& aTable) {
  // Recurses through every nested table, so MakeReadOnly stores each table's state and not only
  // the dictionary's.
  setCustomValue(aTable, kCachingState, nxTableCachingStateNames[aTable.CachingState()]);
  TnxTablesDescriptor* tables = aTable.TablesDescriptor();
  for (std::int32_t i = 0; i < tables->TableCount(); ++i) storeCachingStates(*tables->Tables(i));
}

TnxBaseTableDescriptor* enclosingTable(const TnxDictionaryItem* aItem) {
  TnxPersistent* parent = nullptr;
  // Walks up the owner chain. A table with no table above it gets null, which GetChild reports for
  // a ".." that goes past the top.
  if (!aItem->FindParentOfType(TnxBaseTableDescriptor::staticClassInfo(), parent)) return nullptr;
  return static_cast<TnxBaseTableDescriptor*>(parent);
}

}  // namespace

// ===========================================================================
// TnxBaseTableDescriptor

bool TnxBaseTableDescriptor::CaseLess::operator()(const nxString& a, const nxString& b) const {
  // Case-insensitive ASCII order for the constraint map, so "PK" and "pk" are the same key and
  // collide in RegisterConstraintName.
  return platform::compareTextAscii(a, b) < 0;
}

TnxBaseTableDescriptor::TnxBaseTableDescriptor(TnxPersistent* aParent) : TnxLocalizedDictionaryItem(aParent) {}

// FreeParts also runs from beforeDestruction. Whichever call comes second finds every pointer
// already null and does nothing.
TnxBaseTableDescriptor::~TnxBaseTableDescriptor() { FreeParts(); }

// Parts are made here so that a dictionary at the root hands out their IDs.
void TnxBaseTableDescriptor::afterConstruction() {
  TnxLocalizedDictionaryItem::afterConstruction();
  // Fields, custom descriptors and nested tables exist from here on, and the code below uses them
  // without null checks. The other parts start null and are added on demand.
  tdFieldsDescriptor = platform::create<TnxFieldsDescriptor>(this);
  tdCustomDescsDescriptor = platform::create<TnxCustomDescsDescriptor>(this);
  tdTablesDescriptor = platform::create<TnxTablesDescriptor>(this);
}

void TnxBaseTableDescriptor::beforeDestruction() {
  FreeParts();
  TnxLocalizedDictionaryItem::beforeDestruction();
}

// Subscribers first: indices and storage parts listen to fields and files.
void TnxBaseTableDescriptor::FreeParts() noexcept {
  // The constraint map holds raw pointers into the parts, so it is dropped before any part is
  // freed and no lookup can reach a freed descriptor.
  tdConstraints.reset();
  freeAndNil(tdCustomDescsDescriptor);
  freeAndNil(tdTablesDescriptor);
  freeAndNil(tdIndicesDescriptor);
  freeAndNil(tdInternalIndicesDescriptor);
  freeAndNil(tdAutoIncDescriptor);
  freeAndNil(tdBlobDescriptor);
  freeAndNil(tdRecordDescriptor);
  freeAndNil(tdFieldsDescriptor);
}

TnxClassList& TnxBaseTableDescriptor::GetList() { return gTableDescriptorClasses; }

// Raise always throws, so code after a Raise call never runs with the failed condition.
void TnxBaseTableDescriptor::Raise(TnxResult aCode) { throw EnxBaseTableDescriptorException(aCode); }
void TnxBaseTableDescriptor::Raise(TnxResult aCode, const nxString& aText, TnxFormatArgs aArgs) {
  throw EnxBaseTableDescriptorException(aCode, aText, aArgs);
}

template <class T>
void TnxBaseTableDescriptor::FreePart(T*& aPart, bool aNotify) {
  if (!aPart) return;
  // Indices parts are cleared first, so aNotify decides whether their removal is announced. Other
  // parts are freed directly.
  if constexpr (std::is_base_of_v<TnxBaseIndicesDescriptor, T>) aPart->Clear(aNotify);
  // The member is nulled before the free, so anything reached during the free sees the part as
  // already gone.
  T* part = std::exchange(aPart, nullptr);
  platform::TObject::free(part);
}

TnxBaseRecordDescriptor* TnxBaseTableDescriptor::AddRecordDescriptor(const platform::ClassInfo* aRecordClass) {
  // Each Add call replaces any existing part of its kind: the old part is freed with notification
  // before the new one is made.
  CheckReadOnly();
  FreePart(tdRecordDescriptor, true);
  // With no class given, the base record descriptor class is used.
  tdRecordDescriptor = TnxBaseRecordDescriptor::CreateOfClass(
      aRecordClass ? *aRecordClass : TnxBaseRecordDescriptor::staticClassInfo(), this, "Record");
  return tdRecordDescriptor;
}

TnxBaseBlobDescriptor* TnxBaseTableDescriptor::AddBlobDescriptor(const platform::ClassInfo* aBlobClass) {
  CheckReadOnly();
  FreePart(tdBlobDescriptor, true);
  // The default blob class is the heap blob class, not the base class.
  tdBlobDescriptor = TnxBaseBlobDescriptor::CreateOfClass(
      aBlobClass ? *aBlobClass : TnxHeapBlobDescriptor::staticClassInfo(), this, "Blob");
  return tdBlobDescriptor;
}

TnxMainIndicesDescriptor* TnxBaseTableDescriptor::AddIndicesDescriptor(const platform::ClassInfo* aIndicesClass) {
  CheckReadOnly();
  const platform::ClassInfo& cls = aIndicesClass ? *aIndicesClass : TnxMainIndicesDescriptor::staticClassInfo();
  // A class outside the main indices branch is refused before the old part is freed, so a refused
  // call leaves the table unchanged.
  if (!cls.inheritsFrom(TnxMainIndicesDescriptor::staticClassInfo()))
    Raise(nxErrUnsupportedDescriptor, u"%s class is not supported: %s",
          {nxString(u"IndicesDescriptor"), classNameText(cls)});
  FreePart(tdIndicesDescriptor, true);
  // The static_cast is backed by the inheritsFrom check above.
  tdIndicesDescriptor =
      static_cast<TnxMainIndicesDescriptor*>(TnxBaseIndicesDescriptor::CreateOfClass(cls, this, "Indices"));
  return tdIndicesDescriptor;
}

TnxInternalIndicesDescriptor* TnxBaseTableDescriptor::AddInternalIndicesDescriptor(
    const platform::ClassInfo* aInternalIndicesClass) {
  CheckReadOnly();
  const platform::ClassInfo& cls =
      aInternalIndicesClass ? *aInternalIndicesClass : TnxInternalIndicesDescriptor::staticClassInfo();
  // The same check for the internal branch: a main indices class passed here is refused with
  // nxErrUnsupportedDescriptor.
  if (!cls.inheritsFrom(TnxInternalIndicesDescriptor::staticClassInfo()))
    Raise(nxErrUnsupportedDescriptor, u"%s class is not supported: %s",
          {nxString(u"InternalIndicesDescriptor"), classNameText(cls)});
  FreePart(tdInternalIndicesDescriptor, true);
  tdInternalIndicesDescriptor = static_cast<TnxInternalIndicesDescriptor*>(
      TnxBaseIndicesDescriptor::CreateOfClass(cls, this, "InternalIndices"));
  return tdInternalIndicesDescriptor;
}

TnxBaseAutoIncDescriptor* TnxBaseTableDescriptor::AddAutoIncDescriptor(const platform::ClassInfo* aAutoIncClass) {
  CheckReadOnly();
  FreePart(tdAutoIncDescriptor, true);
  tdAutoIncDescriptor = TnxBaseAutoIncDescriptor::CreateOfClass(
      aAutoIncClass ? *aAutoIncClass : TnxBaseAutoIncDescriptor::staticClassInfo(), this, "AutoInc");
  return tdAutoIncDescriptor;
}

// A Remove call on an absent part does nothing, but the read-only check still runs and may throw.
void TnxBaseTableDescriptor::RemoveRecordDescriptor() {
  CheckReadOnly();
  FreePart(tdRecordDescriptor, true);
}
void TnxBaseTableDescriptor::RemoveBlobDescriptor() {
  CheckReadOnly();
  FreePart(tdBlobDescriptor, true);
}
void TnxBaseTableDescriptor::RemoveIndicesDescriptor() {
  CheckReadOnly();
  FreePart(tdIndicesDescriptor, true);
}
void TnxBaseTableDescriptor::RemoveInternalIndicesDescriptor() {
  CheckReadOnly();
  FreePart(tdInternalIndicesDescriptor, true);
}
void TnxBaseTableDescriptor::RemoveAutoIncDescriptor() {
  CheckReadOnly();
  FreePart(tdAutoIncDescriptor, true);
}

TnxMainIndicesDescriptor* TnxBaseTableDescriptor::EnsureIndicesDescriptor() {
  // Creates the default main indices part only when none exists. An existing part of any subclass
  // is returned as it is.
  return tdIndicesDescriptor ? tdIndicesDescriptor : AddIndicesDescriptor();
}

TnxInternalIndicesDescriptor* TnxBaseTableDescriptor::EnsureInternalIndicesDescriptor() {
  return tdInternalIndicesDescriptor ? tdInternalIndicesDescriptor : AddInternalIndicesDescriptor();
}

std::int32_t TnxBaseTableDescriptor::GetFieldFromName(const nxString& aFieldName) const {
  // std::as_const selects the const overload on the fields part.
  return std::as_const(*tdFieldsDescriptor).GetFieldFromName(aFieldName);
}

std::int32_t TnxBaseTableDescriptor::GetIndexFromName(const nxString& aIndexName) const {
  // Returns -1 when the table has no indices part at all, the same answer as for an unknown name.
  return tdIndicesDescriptor ? tdIndicesDescriptor->GetIndexFromName(aIndexName) : -1;
}

std::uint32_t TnxBaseTableDescriptor::tdGetKeyLen(std::int32_t aInx) {
  // Raises both when there is no indices part and when aInx lies outside 0..IndexCount()-1.
  if (!tdIndicesDescriptor || aInx < 0 || aInx >= tdIndicesDescriptor->IndexCount())
    Raise(nxErrInvalidDescNumber, u"Index out of bounds: %d", {aInx});
  return tdIndicesDescriptor->Indices(aInx)->KeyDescriptor()->KeyLen();
}

std::int32_t TnxBaseTableDescriptor::tdGetBookmarkSize(std::int32_t aInx) {
  // Without indices, a bookmark is the header alone. With indices, the key length of index aInx is
  // added, for example header plus 12 for a 12-byte key. A bad aInx raises through tdGetKeyLen.
  if (!tdIndicesDescriptor) return nxBookmarkHeaderSize;
  return nxBookmarkHeaderSize + static_cast<std::int32_t>(tdGetKeyLen(aInx));
}

std::uint32_t TnxBaseTableDescriptor::MaxKeyLen() {
  // While the cache is active, the snapshot taken by ActivateCache is returned, even if the
  // indices have changed since.
  if (CacheActive()) return tdMaxKeyLen;
  std::uint32_t result = 0;
  // The largest key length over all indices. It is 0 when there is no indices part or the part
  // holds no index.
  if (tdIndicesDescriptor)
    for (std::int32_t i = 0; i < tdIndicesDescriptor->IndexCount(); ++i)
      result = std::max(result, tdIndicesDescriptor->Indices(i)->KeyDescriptor()->KeyLen());
  return result;
}

TnxBaseTableDescriptor* TnxBaseTableDescriptor::GetChild(const nxString& aChildName) {
  // The path is colon-separated: "Orders:Lines" resolves "Orders" here and "Lines" inside it. An
  // empty path or empty rest ends at the current table, so "Orders:" gives Orders.
  if (aChildName.empty()) return this;
  const std::size_t colon = aChildName.find(u':');
  const nxString head = colon == nxString::npos ? aChildName : aChildName.substr(0, colon);
  const nxString rest = colon == nxString::npos ? nxString() : aChildName.substr(colon + 1);
  // "." stays at this level and ".." moves to the enclosing table, so "..:Other" names a sibling
  // table.
  if (head == u".") return GetChild(rest);
  if (head == u"..") {
    TnxBaseTableDescriptor* outer = enclosingTable(this);
    if (!outer) Raise(nxErrNoSuchTable);
    return outer->GetChild(rest);
  }
  // Any other segment must name a nested table. GetTableDescriptorFromName throws nxErrNoSuchTable
  // for an unknown name.
  return tdTablesDescriptor->GetTableDescriptorFromName(head)->GetChild(rest);
}

TnxDictionaryItem* TnxBaseTableDescriptor::GetConstraintByName(const nxString& aName) const {
  // No map means that no constraint was ever registered, or that all were unregistered.
  if (!tdConstraints) return nullptr;
  auto it = tdConstraints->find(aName);
  return it == tdConstraints->end() ? nullptr : it->second;
}

void TnxBaseTableDescriptor::GetConstraints(platform::TStringList& aStrings) const {
  aStrings.clear();
  if (!tdConstraints) return;
  // Names come in map order, which is case-insensitive ASCII name order, not registration order.
  for (const auto& [name, item] : *tdConstraints) aStrings.addObject(name, item);
}

bool TnxBaseTableDescriptor::HasAnyRefNrField() {
  for (std::int32_t i = 0; i < tdFieldsDescriptor->FieldCount(); ++i)
    if (tdFieldsDescriptor->Fields(i)->fdType == nxtRefNr) return true;
  return tdTablesDescriptor->HasAnyRefNrField();
}

bool TnxBaseTableDescriptor::HasCachingSupport(TnxTableCachingState aState) {
  // tcsNone asks whether any caching is set: any state other than tcsNone answers true. Other
  // values need an exact match. Nested tables are asked only when this level says no.
  if (tdCachingState != tcsNone && (aState == tcsNone || aState == tdCachingState)) return true;
  return tdTablesDescriptor->HasCachingSupport(aState);
}

void TnxBaseTableDescriptor::RegisterConstraintName(TnxDictionaryItem* aItem, const nxString& aName) {
  // The map is created on the first registration.
  if (!tdConstraints) tdConstraints = std::make_unique<std::map<nxString, TnxDictionaryItem*, CaseLess>>();
  // emplace leaves an existing entry in place, so a duplicate name raises and the first owner
  // keeps the name.
  if (!tdConstraints->emplace(aName, aItem).second)
    Raise(nxErrNameNotUnique, u"Constraint name already in use: \"%s\"", {aName});
}

void TnxBaseTableDescriptor::UnregisterConstraintName(TnxDictionaryItem* /*aItem*/, const nxString& aName) {
  if (!tdConstraints) return;
  // Only the name decides what is removed; aItem is not compared. The map is freed once it is
  // empty, which matches the null checks in the lookups.
  tdConstraints->erase(aName);
  if (tdConstraints->empty()) tdConstraints.reset();
}

std::int32_t TnxBaseTableDescriptor::DictionaryUsableBlockSize(TnxBlockSize aBlockSize) {
  TnxDictionaryItem* dictionary = FindDataDictionary();
  // A table inside a dictionary defers to the dictionary. The dictionary itself, or a table with
  // none found, uses the inherited rule rather than calling itself again.
  if (!dictionary || dictionary == this) return TnxLocalizedDictionaryItem::DictionaryUsableBlockSize(aBlockSize);
  return dictionary->DictionaryUsableBlockSize(aBlockSize);
}

void TnxBaseTableDescriptor::ActivateCache() {
  // The snapshot is taken before the base activates the cache, because MaxKeyLen returns
  // tdMaxKeyLen once the cache is active. An already active cache keeps its old snapshot.
  if (!CacheActive()) tdMaxKeyLen = MaxKeyLen();
  TnxLocalizedDictionaryItem::ActivateCache();
}

void TnxBaseTableDescriptor::InternalClear(bool /*aBare*/, bool aNotify) {
  // aBare is not used at this level. Fields, custom descriptors and nested tables are cleared but
  // kept, while the record, blob, indices and auto-increment parts are freed. The internal indices
  // part is left as it is.
  TnxLocalizedDictionaryItem::Clear(aNotify);
  tdCustomDescsDescriptor->Clear(aNotify);
  FreePart(tdIndicesDescriptor, aNotify);
  tdFieldsDescriptor->Clear(aNotify);
  FreePart(tdRecordDescriptor, aNotify);
  FreePart(tdBlobDescriptor, aNotify);
  RemoveLocaleDescriptor();
  FreePart(tdAutoIncDescriptor, aNotify);
  tdTablesDescriptor->Clear(aNotify);
  tdCachingState = tcsNone;
}

void TnxBaseTableDescriptor::Clear(bool aNotify) { InternalClear(false, aNotify); }

bool TnxBaseTableDescriptor::FindRelatedDescriptorOfType(const platform::ClassInfo& aType,
                                                         TnxDictionaryItem*& aDescriptor, TnxDictionaryItem* aFrom) {
  // A search from below stops at the nearest table level for these kinds,
  // found even when the part is absent.
  const auto answer = [&](TnxDictionaryItem* aPart) {
    // The part is reported only when it is of the requested type. An absent part, or one of
    // another class, yields null, and true is still returned.
    aDescriptor = aPart && aPart->inheritsFrom(aType) ? aPart : nullptr;
    return true;
  };
  if (aType.inheritsFrom(TnxTablesDescriptor::staticClassInfo())) return answer(tdTablesDescriptor);
  if (aType.inheritsFrom(TnxCustomDescsDescriptor::staticClassInfo())) return answer(tdCustomDescsDescriptor);
  if (aType.inheritsFrom(TnxFieldsDescriptor::staticClassInfo())) return answer(tdFieldsDescriptor);
  if (aType.inheritsFrom(TnxMainIndicesDescriptor::staticClassInfo())) return answer(tdIndicesDescriptor);
  if (aType.inheritsFrom(TnxInternalIndicesDescriptor::staticClassInfo()))
    return answer(tdInternalIndicesDescriptor);
  if (aType.inheritsFrom(TnxBaseBlobDescriptor::staticClassInfo())) return answer(tdBlobDescriptor);
  if (aType.inheritsFrom(TnxBaseRecordDescriptor::staticClassInfo())) return answer(tdRecordDescriptor);
  if (aType.inheritsFrom(TnxBaseAutoIncDescriptor::staticClassInfo())) return answer(tdAutoIncDescriptor);
  return TnxLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TnxBaseTableDescriptor::SaveToWriter(TnxWriter& aWriter, std::int32_t aClientVersion) {
  // The caching state is put into the custom strings before the base part is written.
  // LoadFromReader reads it back from there after the base part is read.
  setCustomValue(*this, kCachingState, nxTableCachingStateNames[tdCachingState]);
  TnxLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  if (aClientVersion < nxOldDictionaryClientVersion) Raise(nxErrIncompatibleVersion);
  // Layout 2 adds the internal indices part, and only when there are internal indices and the
  // client can read them. For example, three internal indices sent to an older client give layout
  // 1: the part is left out and the stripped flag is set.
  const bool internal = tdInternalIndicesDescriptor && tdInternalIndicesDescriptor->IndexCount() > 0;
  const bool withInternal = internal && aClientVersion >= nxInternalIndicesClientVersion;
  if (internal && !withInternal) nxsdSetStrippedInformation(true);
  aWriter.WriteInteger(std::int32_t{withInternal ? 2 : 1});
  // The steps below run in the order LoadFromReader expects, so a change on one side must also be
  // made on the other.
  aWriter.WriteIdent(u"LocaleDescriptor");
  SaveLocaleToWriter(aWriter, aClientVersion);
  writeOptional(aWriter, u"RecordDescriptor", tdRecordDescriptor, aClientVersion);
  writeOptional(aWriter, u"BlobDescriptor", tdBlobDescriptor, aClientVersion);
  writeFixed(aWriter, u"FieldsDescriptor", tdFieldsDescriptor, aClientVersion);
  writeOptional(aWriter, u"IndicesDescriptor", tdIndicesDescriptor, aClientVersion);
  if (withInternal) writeOptional(aWriter, u"InternalIndicesDescriptor", tdInternalIndicesDescriptor, aClientVersion);
  writeOptional(aWriter, u"AutoIncDescriptor", tdAutoIncDescriptor, aClientVersion);
  writeFixed(aWriter, u"CustomDescsDescriptor", tdCustomDescsDescriptor, aClientVersion);
  writeFixed(aWriter, u"TablesDescriptor", tdTablesDescriptor, aClientVersion);
}

void TnxBaseTableDescriptor::LoadFromReader(TnxReader& aReader) {
  using E = EnxBaseTableDescriptorException;
  TnxLocalizedDictionaryItem::LoadFromReader(aReader);
  // The reader learns from this number whether the internal indices part follows; version 2 is
  // written only when it does.
  const std::int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) Raise(nxErrIncompatibleStream);
  readIdent<E>(aReader, u"LocaleDescriptor");
  // Each optional part is removed before its flag is read, so a part absent from the stream leaves
  // none behind, not the old one.
  RemoveLocaleDescriptor();
  LoadLocaleFromReader(aReader);

  readIdent<E>(aReader, u"RecordDescriptor");
  RemoveRecordDescriptor();
  if (aReader.ReadBoolean())
    AddRecordDescriptor(&readClass<E>(aReader, TnxBaseRecordDescriptor::GetList(), u"RecordDescriptor",
                                      TnxBaseRecordDescriptor::staticClassInfo()))
        ->LoadFromReader(aReader);

  readIdent<E>(aReader, u"BlobDescriptor");
  RemoveBlobDescriptor();
  if (aReader.ReadBoolean())
    AddBlobDescriptor(&readClass<E>(aReader, TnxBaseBlobDescriptor::GetList(), u"BlobDescriptor",
                                    TnxBaseBlobDescriptor::staticClassInfo()))
        ->LoadFromReader(aReader);

  readIdent<E>(aReader, u"FieldsDescriptor");
  // A fixed part keeps its object and only its class name is checked, so a stream naming a
  // different class is refused.
  readFixedPart<E>(aReader, *tdFieldsDescriptor);
  tdFieldsDescriptor->LoadFromReader(aReader);

  readIdent<E>(aReader, u"IndicesDescriptor");
  RemoveIndicesDescriptor();
  // readClass searches the shared indices registry but checks against the main indices class, so
  // an internal indices class under this ident is refused.
  if (aReader.ReadBoolean())
    AddIndicesDescriptor(&readClass<E>(aReader, TnxBaseIndicesDescriptor::GetList(), u"IndicesDescriptor",
                                       TnxMainIndicesDescriptor::staticClassInfo()))
        ->LoadFromReader(aReader);

  if (version == 2) {
    readIdent<E>(aReader, u"InternalIndicesDescriptor");
    RemoveInternalIndicesDescriptor();
    if (aReader.ReadBoolean())
      AddInternalIndicesDescriptor(&readClass<E>(aReader, TnxBaseIndicesDescriptor::GetList(),
                                                 u"InternalIndicesDescriptor",
                                                 TnxInternalIndicesDescriptor::staticClassInfo()))
          ->LoadFromReader(aReader);
  }

  readIdent<E>(aReader, u"AutoIncDescriptor");
  RemoveAutoIncDescriptor();
  if (aReader.ReadBoolean())
    AddAutoIncDescriptor(&readClass<E>(aReader, TnxBaseAutoIncDescriptor::GetList(), u"AutoIncDescriptor",
                                       TnxBaseAutoIncDescriptor::staticClassInfo()))
        ->LoadFromReader(aReader);

  readIdent<E>(aReader, u"CustomDescsDescriptor");
  readFixedPart<E>(aReader, *tdCustomDescsDescriptor);
  tdCustomDescsDescriptor->LoadFromReader(aReader);

  readIdent<E>(aReader, u"TablesDescriptor");
  readFixedPart<E>(aReader, *tdTablesDescriptor);
  tdTablesDescriptor->LoadFromReader(aReader);

  // A missing or unknown state text leaves tcsNone. The loop compares the text with every name
  // from tcsNone to tcsIsCache.
  tdCachingState = tcsNone;
  if (HasCustomStrings()) {
    const nxString state = CustomStrings().values(kCachingState);
    for (std::uint8_t s = tcsNone; s <= tcsIsCache; ++s)
      if (state == nxTableCachingStateNames[s]) tdCachingState = static_cast<TnxTableCachingState>(s);
  }
}

void TnxBaseTableDescriptor::CheckValid(bool aForBuild) {
  TnxLocalizedDictionaryItem::CheckValid(aForBuild);
  // A valid table needs at least one field and a record part. The other optional parts are checked
  // only when they are present.
  if (tdFieldsDescriptor->FieldCount() == 0)
    Raise(nxErrInvalidRecordStruct, u"FieldsDescriptor requires a minimum of one field", {});
  if (!tdRecordDescriptor) Raise(nxErrInvalidDesc, u"A record descriptor is required", {});
  tdFieldsDescriptor->CheckValid(aForBuild);
  tdRecordDescriptor->CheckValid(aForBuild);
  if (tdBlobDescriptor) tdBlobDescriptor->CheckValid(aForBuild);
  if (tdIndicesDescriptor) tdIndicesDescriptor->CheckValid(aForBuild);
  if (tdInternalIndicesDescriptor) tdInternalIndicesDescriptor->CheckValid(aForBuild);
  if (tdAutoIncDescriptor) tdAutoIncDescriptor->CheckValid(aForBuild);
  tdCustomDescsDescriptor->CheckValid(aForBuild);
  tdTablesDescriptor->CheckValid(aForBuild);
}

// Parts are compared pairwise: bothOrEqual counts two absent parts as equal and one absent part as
// a difference.
bool TnxBaseTableDescriptor::IsEqual(const TnxDictionaryItem* aItem) const {
  if (!TnxLocalizedDictionaryItem::IsEqual(aItem)) return false;
  const auto* o = platform::objectAs<TnxBaseTableDescriptor>(aItem);
  return o && tdCachingState == o->tdCachingState && bothOrEqual(LocaleDescriptor(), o->LocaleDescriptor()) &&
         bothOrEqual(tdFieldsDescriptor, o->tdFieldsDescriptor) &&
         bothOrEqual(tdRecordDescriptor, o->tdRecordDescriptor) && bothOrEqual(tdBlobDescriptor, o->tdBlobDescriptor) &&
         bothOrEqual(tdAutoIncDescriptor, o->tdAutoIncDescriptor) &&
         bothOrEqual(tdIndicesDescriptor, o->tdIndicesDescriptor) &&
         bothOrEqual(tdInternalIndicesDescriptor, o->tdInternalIndicesDescriptor) &&
         bothOrEqual(tdCustomDescsDescriptor, o->tdCustomDescsDescriptor) &&
         bothOrEqual(tdTablesDescriptor, o->tdTablesDescriptor);
}

void TnxBaseTableDescriptor::AssignOnlyFields(TnxBaseTableDescriptor* aSource) {
  CheckReadOnly();
  // Everything except the internal indices part is cleared first, without notification. Only the
  // locale, fields and nested tables are then copied, so the source's indices, blob,
  // auto-increment and custom descriptors do not carry over.
  InternalClear(false, false);
  if (TnxLocaleDescriptor* locale = aSource->LocaleDescriptor())
    AddLocaleDescriptor(&locale->classInfo())->Assign(locale);
  TnxFieldsDescriptor* source = aSource->FieldsDescriptor();
  for (std::int32_t i = 0; i < source->FieldCount(); ++i) {
    TnxFieldDescriptor* from = source->Fields(i);
    // Each field is copied as not required, whatever the source says, and keeps the source field's
    // own class.
    TnxFieldDescriptor* field = tdFieldsDescriptor->AddField(from->fdName, from->fdDesc, from->fdType, from->fdUnits,
                                                             from->fdDecPl, false, &from->classInfo());
    if (TnxLocaleDescriptor* locale = from->LocaleDescriptor())
      field->AddLocaleDescriptor(&locale->classInfo())->Assign(locale);
  }
  TnxTablesDescriptor* tables = aSource->TablesDescriptor();
  for (std::int32_t i = 0; i < tables->TableCount(); ++i) {
    TnxNestedTableDescriptor* from = tables->Tables(i);
    // Nested tables are copied by recursion, each keeping its name and class.
    tdTablesDescriptor->AddTable(from->Name(), &from->classInfo())->AssignOnlyFields(from);
  }
  // The new record part is always a heap record with the "Variable" engine and "Smart"
  // compression, whatever the source used.
  auto* record = static_cast<TnxHeapRecordDescriptor*>(AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
  record->SetRecordEngine(u"Variable");
  record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(u"Smart");
}

bool TnxBaseTableDescriptor::IsIndexDescValid(TnxIndexDescriptor* aIndexDesc) {
  // A constraint name that is already registered on this table makes the descriptor invalid before
  // its own table check runs.
  if (!aIndexDesc->ConstraintName().empty() && GetConstraintByName(aIndexDesc->ConstraintName())) return false;
  return aIndexDesc->IsValidForTable(this);
}

bool TnxBaseTableDescriptor::IsFieldDescValid(TnxFieldDescriptor* aFieldDesc) {
  if (!aFieldDesc->ConstraintName().empty() && GetConstraintByName(aFieldDesc->ConstraintName())) return false;
  return aFieldDesc->IsValidForTable(this);
}

// ===========================================================================
// TnxNestedTableDescriptor

namespace {
const nxString& checkedTableName(const nxString& aName) {
  // Runs in the member initializer, so an invalid name throws before the table body is built. It
  // uses the nested-table exception class.
  if (nxValidateIdentifier(aName, nxErrInvalidTableName, false, true) != 0)
    throw EnxNestedTableDescriptorException(nxErrInvalidTableName);
  return aName;
}
}  // namespace

TnxNestedTableDescriptor::TnxNestedTableDescriptor(TnxPersistent* aParent, const nxString& aName)
    : TnxBaseTableDescriptor(aParent), ntdName(checkedTableName(aName)) {}


nxString TnxNestedTableDescriptor::btdFullName() const {
  // Walks outward until a table has no table above it, then joins the names with colons, outermost
  // first.
  const TnxBaseTableDescriptor* outer = enclosingTable(this);
  if (!outer) return ntdName;
  return outer->btdFullName() + u":" + ntdName;
}

bool TnxNestedTableDescriptor::IsEqual(const TnxDictionaryItem* aItem) const {
  const auto* other = platform::objectAs<TnxNestedTableDescriptor>(aItem);
  // The name check is case-insensitive and runs before the content comparison.
  return other && sameTextAscii(ntdName, other->ntdName) && TnxBaseTableDescriptor::IsEqual(aItem);
}

// ===========================================================================
// TnxTablesDescriptor

TnxTablesDescriptor::~TnxTablesDescriptor() { FreeTables(); }

void TnxTablesDescriptor::beforeDestruction() {
  FreeTables();
  TnxDictionaryItem::beforeDestruction();
}

void TnxTablesDescriptor::FreeTables() noexcept {
  // Frees from the back, so no remaining entry moves. Each pointer leaves the vector before it is
  // freed.
  while (!TableDescriptor.empty()) {
    TnxNestedTableDescriptor* table = TableDescriptor.back();
    TableDescriptor.pop_back();
    freeAndNil(table);
  }
}

TnxClassList& TnxTablesDescriptor::GetList() { return gTablesDescriptorClasses; }

TnxTablesDescriptor* TnxTablesDescriptor::CreateOfClass(const platform::ClassInfo& aClass, TnxPersistent* aParent) {
  const auto* funcs = aClass.table<TnxTablesDescriptorClassFuncs>();
  // A class needs both a function table and descent from TnxTablesDescriptor. The function table
  // supplies the create call.
  if (!funcs || !aClass.inheritsFrom(staticClassInfo()))
    throw EnxTablesDescriptorException(nxErrUnsupportedDescriptor, u"%s class is not supported: %s",
                                       {nxString(u"TablesDescriptor"), classNameText(aClass)});
  return funcs->create(aParent);
}

TnxNestedTableDescriptor* TnxTablesDescriptor::AddTable(const nxString& aName, const platform::ClassInfo* aClass) {
  CheckReadOnly();
  // All checks run before anything is created: a valid identifier, a name not yet used in any
  // ASCII case, and a class with a function table that descends from the nested table class.
  if (nxValidateIdentifier(aName, nxErrInvalidTableName, false, true) != 0)
    throw EnxTablesDescriptorException(nxErrInvalidTableName);
  if (GetTableIndexFromName(aName) >= 0)
    throw EnxTablesDescriptorException(nxErrNameNotUnique, u"Duplicated table name: %s", {aName});
  const platform::ClassInfo& cls = aClass ? *aClass : TnxNestedTableDescriptor::staticClassInfo();
  const auto* funcs = cls.table<TnxTableDescriptorClassFuncs>();
  if (!funcs || !cls.inheritsFrom(TnxNestedTableDescriptor::staticClassInfo()))
    throw EnxTablesDescriptorException(nxErrUnsupportedDescriptor, u"%s class is not supported: %s",
                                       {nxString(u"TableDescriptor"), classNameText(cls)});
  // Reserving first means push_back cannot throw after create, so a new table never lacks an
  // owner.
  TableDescriptor.reserve(TableDescriptor.size() + 1);
  TnxNestedTableDescriptor* table = funcs->create(this, aName);
  TableDescriptor.push_back(table);
  return table;
}

void TnxTablesDescriptor::RemoveTable(std::int32_t aInx) {
  CheckReadOnly();
  // An index out of range is silently ignored, which also makes RemoveTable(name) do nothing for
  // an unknown name.
  if (aInx < 0 || aInx >= TableCount()) return;
  TnxNestedTableDescriptor* table = TableDescriptor[static_cast<std::size_t>(aInx)];
  platform::TObject::free(table);
  TableDescriptor.erase(TableDescriptor.begin() + aInx);
}

void TnxTablesDescriptor::RemoveTable(const nxString& aName) { RemoveTable(GetTableIndexFromName(aName)); }

std::int32_t TnxTablesDescriptor::GetTableIndexFromName(const nxString& aName) const {
  for (std::int32_t i = 0; i < TableCount(); ++i)
    if (sameTextAscii(Tables(i)->Name(), aName)) return i;
  return -1;
}

TnxNestedTableDescriptor* TnxTablesDescriptor::GetTableDescriptorFromName(const nxString& aName) const {
  const std::int32_t i = GetTableIndexFromName(aName);
  if (i < 0) throw EnxTablesDescriptorException(nxErrNoSuchTable);
  return Tables(i);
}

void TnxTablesDescriptor::RenameTable(const nxString& aOldName, const nxString& aNewName) {
  CheckReadOnly();
  // An exact repeat of the current name changes nothing and skips the checks below.
  if (aOldName == aNewName) return;
  if (nxValidateIdentifier(aNewName, nxErrInvalidTableName, false, true) != 0)
    throw EnxTablesDescriptorException(nxErrInvalidTableName);
  // The new name is checked before the old one is looked up, so an unknown old name combined with
  // a name already in use reports the duplicate.
  if (GetTableIndexFromName(aNewName) >= 0)
    throw EnxTablesDescriptorException(nxErrNameNotUnique, u"Duplicated table name: %s", {aNewName});
  const std::int32_t i = GetTableIndexFromName(aOldName);
  if (i < 0) throw EnxTablesDescriptorException(nxErrNoSuchTable);
  Tables(i)->ntdName = aNewName;
}

void TnxTablesDescriptor::GetTables(platform::TStringList& aStrings) const {
  aStrings.clear();
  // Tables are listed in vector order.
  for (TnxNestedTableDescriptor* table : TableDescriptor) aStrings.addObject(table->Name(), table);
}

bool TnxTablesDescriptor::HasAnyRefNrField() {
  for (TnxNestedTableDescriptor* table : TableDescriptor)
    if (table->HasAnyRefNrField()) return true;
  return false;
}

bool TnxTablesDescriptor::HasCachingSupport(TnxTableCachingState aState) {
  for (TnxNestedTableDescriptor* table : TableDescriptor)
    if (table->HasCachingSupport(aState)) return true;
  return false;
}

// Unlike FreeTables, this loop calls free directly, so an exception from a free reaches the
// caller.
void TnxTablesDescriptor::Clear(bool aNotify) {
  TnxDictionaryItem::Clear(aNotify);
  while (!TableDescriptor.empty()) {
    TnxNestedTableDescriptor* table = TableDescriptor.back();
    TableDescriptor.pop_back();
    platform::TObject::free(table);
  }
}

void TnxTablesDescriptor::SaveToWriter(TnxWriter& aWriter, std::int32_t aClientVersion) {
  TnxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  if (aClientVersion < nxOldDictionaryClientVersion) throw EnxTablesDescriptorException(nxErrIncompatibleVersion);
  // Layout: version 1, the count, then for each table its class name, its name and its own data,
  // in the order LoadFromReader reads them.
  aWriter.WriteInteger(std::int32_t{1});
  aWriter.WriteInteger(TableCount());
  for (TnxNestedTableDescriptor* table : TableDescriptor) {
    aWriter.WriteString(classNameText(table->classInfo()));
    aWriter.WriteString(table->Name());
    table->SaveToWriter(aWriter, aClientVersion);
  }
}

void TnxTablesDescriptor::LoadFromReader(TnxReader& aReader) {
  using E = EnxTablesDescriptorException;
  // Existing tables are freed before the base part is read, so a stream always replaces the whole
  // list.
  FreeTables();
  TnxDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw E(nxErrIncompatibleStream);
  // readCount rejects a negative count; a large count fails once the stream runs out.
  const std::int32_t count = readCount<E>(aReader);
  for (std::int32_t i = 0; i < count; ++i) {
    // The class must be registered in the table descriptor list and descend from the nested table
    // class. A class without a function table is refused as well.
    const platform::ClassInfo& cls = readClass<E>(aReader, TnxBaseTableDescriptor::GetList(), u"TableDescriptor",
                                                  TnxNestedTableDescriptor::staticClassInfo());
    const auto* funcs = cls.table<TnxTableDescriptorClassFuncs>();
    if (!funcs)
      throw E(nxErrUnsupportedDescriptor, u"%s class is not supported: %s",
              {nxString(u"TableDescriptor"), classNameText(cls)});
    // The name is read after the class and validated by create. Duplicate names are not caught
    // here but by CheckValid.
    const nxString name = aReader.ReadString();
    // Reserved as in AddTable, so the new table is owned before its own data is read. A failure
    // partway through leaves the tables built so far in the list.
    TableDescriptor.reserve(TableDescriptor.size() + 1);
    TnxNestedTableDescriptor* table = funcs->create(this, name);
    TableDescriptor.push_back(table);
    table->LoadFromReader(aReader);
  }
}

void TnxTablesDescriptor::CheckValid(bool aForBuild) {
  TnxDictionaryItem::CheckValid(aForBuild);
  // Each table is compared with every earlier one, ignoring ASCII case. For example, "Lines"
  // followed by "LINES" raises with "LINES".
  for (std::int32_t i = 0; i < TableCount(); ++i)
    for (std::int32_t j = 0; j < i; ++j)
      if (sameTextAscii(Tables(j)->Name(), Tables(i)->Name()))
        throw EnxTablesDescriptorException(nxErrNameNotUnique, u"Duplicated table descriptor name: %s",
                                           {Tables(i)->Name()});
  for (TnxNestedTableDescriptor* table : TableDescriptor) table->CheckValid(aForBuild);
}

bool TnxTablesDescriptor::IsEqual(const TnxDictionaryItem* aItem) const {
  if (!TnxDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = platform::objectAs<TnxTablesDescriptor>(aItem);
  // Tables are compared by position, so the same tables in another order are not equal.
  if (!other || other->TableCount() != TableCount()) return false;
  for (std::int32_t i = 0; i < TableCount(); ++i)
    if (!Tables(i)->IsEqual(other->Tables(i))) return false;
  return true;
}

// ===========================================================================
// TnxDataDictionary

TnxDataDictionary::TnxDataDictionary() : TnxBaseTableDescriptor(nullptr) {}

TnxDataDictionary::~TnxDataDictionary() {
  // The read-only flag is cleared first. The table parts go next, and the stream and files parts
  // are freed last.
  ddReadOnly = false;
  FreeParts();
  // The files part is freed after the table parts and the stream part, as in beforeDestruction.
  freeAndNil(ddStreamDescriptor);
  freeAndNil(ddFilesDescriptor);
}

void TnxDataDictionary::afterConstruction() {
  TnxBaseTableDescriptor::afterConstruction();
  // The files part must exist before Clear, because the dictionary's InternalClear clears it and
  // adds the default data file.
  ddFilesDescriptor = platform::create<TnxFilesDescriptor>(this);
  // Builds the default content: a stream part, a record part, one data file and an indices part
  // holding the sequential access index.
  Clear(false);
}

void TnxDataDictionary::beforeDestruction() {
  ddReadOnly = false;
  // The stream part goes before the table parts and the files part after them, since storage parts
  // listen to files.
  freeAndNil(ddStreamDescriptor);
  TnxBaseTableDescriptor::beforeDestruction();
  freeAndNil(ddFilesDescriptor);
}


void TnxDataDictionary::CheckReadOnly() {
  if (ddReadOnly) throw EnxDataDictionaryException(nxErrDictionaryReadOnly);
}

void TnxDataDictionary::ForceOffReadOnly() {
  // A change may follow: the member no longer matches its family.
  if (ddReadOnly) ddStreamFamily.reset();
  ddReadOnly = false;
  // Dropping the cached bytes makes the next write serialize the changed content.
  ddStreamBytes.store(nullptr, std::memory_order_release);
  DeactivateCache();
}

void TnxDataDictionary::MakeReadOnly() {
  // Custom strings for the whole tree are stored before the flag is set, so later writes of the
  // read-only dictionary find them already in place (see setCustomValue).
  StoreCustomStrings();
  storeCachingStates(*this);
  ddReadOnly = true;
  // The cache is activated last, so its MaxKeyLen snapshot covers the final content.
  ActivateCache();
}

void TnxDataDictionary::SetVersion(std::int32_t aValue) {
  // Setting the current value returns early, so it does not throw even on a read-only dictionary.
  if (aValue == ddVersion) return;
  CheckReadOnly();
  ddVersion = aValue;
}

void TnxDataDictionary::SetUseByteOrderForWideString(bool aValue) {
  if (aValue == ddUseByteOrderForWideString) return;
  CheckReadOnly();
  ddUseByteOrderForWideString = aValue;
}

void TnxDataDictionary::SetHeaderSignature(const TnxBlockSignature& aValue) {
  if (aValue == HeaderSignature_) return;
  CheckReadOnly();
  HeaderSignature_ = aValue;
}

void TnxDataDictionary::SetEncryptionEngine(const nxString& aValue) {
  // Unlike the other setters, this one always checks, even when the value is unchanged.
  CheckReadOnly();
  EncryptionEngine_ = aValue;
}

std::int32_t TnxDataDictionary::NextID() {
  // Only a damaged stream brings the counter to its end.
  if (ddCurrentID == INT32_MAX) throw EnxDataDictionaryException(nxErrIncompatibleStream);
  // Pre-increment: a counter at 0 hands out 1, then 2.
  return ++ddCurrentID;
}

TnxBaseStreamDescriptor* TnxDataDictionary::AddStreamDescriptor(const platform::ClassInfo* aStreamClass) {
  CheckReadOnly();
  const platform::ClassInfo& cls = aStreamClass ? *aStreamClass : TnxBaseStreamDescriptor::staticClassInfo();
  const auto* funcs = cls.table<TnxStorageDescriptorClassFuncs>();
  if (!funcs || !cls.inheritsFrom(TnxBaseStreamDescriptor::staticClassInfo()))
    throw EnxDataDictionaryException(nxErrUnsupportedDescriptor, u"%s class is not supported: %s",
          {nxString(u"StreamDescriptor"), classNameText(cls)});
  // An existing stream part is replaced: it is freed before the new one is made.
  freeAndNil(ddStreamDescriptor);
  // The static_cast is backed by the inheritsFrom check above.
  ddStreamDescriptor = static_cast<TnxBaseStreamDescriptor*>(funcs->create(this, "Stream"));
  return ddStreamDescriptor;
}

void TnxDataDictionary::RemoveStreamDescriptor() {
  CheckReadOnly();
  freeAndNil(ddStreamDescriptor);
}

std::int32_t TnxDataDictionary::GetFileFromExt(const nxString& aFileExt) const {
  // Returns -1 when there is no files part.
  return ddFilesDescriptor ? ddFilesDescriptor->GetFileFromExt(aFileExt) : -1;
}

std::int32_t TnxDataDictionary::UsableBlockSize(TnxBlockSize aBlockSize) {
  // Each step of the block size value doubles the size: value 0 gives 4096, and value 2 gives
  // 16384.
  return 4096 << static_cast<int>(aBlockSize);
}

// A version below 2 always requires a pack, whatever the parts say.
bool TnxDataDictionary::OwnRequiresPack() { return ddVersion < 2 || TnxBaseTableDescriptor::OwnRequiresPack(); }

void TnxDataDictionary::Clear(bool aNotify) { InternalClear(false, aNotify); }

void TnxDataDictionary::InternalClear(bool aBare, bool aNotify) {
  // The GUID, cache data, flags and base name are reset, but ddCurrentID is not, so IDs keep
  // rising across clears.
  ddGuid = platform::Guid{};
  ddGuidDrawn = false;
  ddCacheGuid = platform::Guid{};
  ddCacheCurrentID = 0;
  // The default wide-string ordering follows the global locale fixes switch.
  ddUseByteOrderForWideString = !nxDisable30900LocaleFixes;
  ddReadOnly = false;
  ddBaseName.clear();
  TnxBaseTableDescriptor::InternalClear(aBare, aNotify);
  DeactivateCache();
  ddFilesDescriptor->Clear(aNotify);
  // A cleared dictionary is version 3, with the NX2 signature and no encryption engine.
  ddVersion = 3;
  freeAndNil(ddStreamDescriptor);
  HeaderSignature_ = nxSignatureNX2;
  EncryptionEngine_.clear();
  // A bare clear stops here, with no stream, record, file or indices part. ReadFromStream uses it
  // before reading.
  if (aBare) return;
  AddStreamDescriptor();
  AddRecordDescriptor();
  // The default data file has an empty extension and the 4k block size. The sequential access
  // index that follows uses the ref key class.
  ddFilesDescriptor->AddFile(nxString(), nxbs4k, u"Data/DataDict File");
  AddIndicesDescriptor()->AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                                   &TnxRefKeyDescriptor::staticClassInfo());
}

bool TnxDataDictionary::FindRelatedDescriptorOfType(const platform::ClassInfo& aType,
                                                    TnxDictionaryItem*& aDescriptor, TnxDictionaryItem* aFrom) {
  // The files and stream parts live only on the dictionary. As in the base class, these kinds
  // report true even when the part is absent.
  if (aType.inheritsFrom(TnxFilesDescriptor::staticClassInfo())) {
    aDescriptor = ddFilesDescriptor && ddFilesDescriptor->inheritsFrom(aType) ? ddFilesDescriptor : nullptr;
    return true;
  }
  if (aType.inheritsFrom(TnxBaseStreamDescriptor::staticClassInfo())) {
    aDescriptor = ddStreamDescriptor && ddStreamDescriptor->inheritsFrom(aType) ? ddStreamDescriptor : nullptr;
    return true;
  }
  return TnxBaseTableDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TnxDataDictionary::CheckValid(bool aForBuild) {
  if (aForBuild) {
    // A dictionary that had information stripped for an old client can still be checked, but never
    // built from.
    if (ddMissingInformation)
      throw EnxDataDictionaryException(nxErrUnsupportedDescriptor,
            u"This DataDictionary is missing information which was stripped to make it compatible with an older "
            u"client version and can't be used to restructure or create a table.",
            {});
    // Build checks raise the version step by step. Version 1 becomes 2, with the record length
    // alignment updated, and then 3. With locale fixes on, 3 becomes 4. For example, version 1
    // with fixes on and no caching goes 1, 2, 3, 4.
    if (ddVersion == 1) {
      // SetVersion runs the read-only check only when the value changes, so a build check on a
      // read-only dictionary throws only if an upgrade is needed.
      SetVersion(2);
      FieldsDescriptor()->UpdateLogRecLenAlign();
    }
    if (ddVersion == 2) SetVersion(3);
    if (!nxDisable30900LocaleFixes && ddVersion == 3) {
      SetVersion(4);
      SetUseByteOrderForWideString(true);
    }
    // Caching states or RefNr fields require version 5; without them, version 5 drops back to 4.
    // With locale fixes off, 4 then becomes 3 and ordering by code units is turned off.
    if (HasCachingSupport(tcsCacheable) || HasCachingSupport(tcsIsCache) || HasAnyRefNrField()) {
      if (ddVersion < 5) SetVersion(5);
    } else if (ddVersion == 5) {
      SetVersion(4);
    }
    if (nxDisable30900LocaleFixes && ddVersion == 4) {
      SetVersion(3);
      SetUseByteOrderForWideString(false);
    }
    // A build replaces the NX1 header signature with NX2.
    if (HeaderSignature_ == nxSignatureNX1) SetHeaderSignature(nxSignatureNX2);
  }
  // A stream part is required whether or not the check is for a build. It is checked before the
  // files part and the table parts.
  if (!ddStreamDescriptor) throw EnxDataDictionaryException(nxErrInvalidDesc, u"A stream descriptor is required", {});
  ddStreamDescriptor->CheckValid(aForBuild);
  ddFilesDescriptor->CheckValid(aForBuild);
  TnxBaseTableDescriptor::CheckValid(aForBuild);
}

bool TnxDataDictionary::IsEqual(const TnxDictionaryItem* aItem) const {
  const auto* other = platform::objectAs<TnxDataDictionary>(aItem);
  // The encryption engine is compared ignoring ASCII case. Version, header signature and
  // wide-string ordering are not compared here.
  return other && TnxBaseTableDescriptor::IsEqual(aItem) && sameTextAscii(EncryptionEngine_, other->EncryptionEngine_) &&
         bothOrEqual(ddStreamDescriptor, other->ddStreamDescriptor) &&
         bothOrEqual(ddFilesDescriptor, other->ddFilesDescriptor);
}

void TnxDataDictionary::AssignOnlyFields(TnxBaseTableDescriptor* aSource) {
  // A table file's stream engine is opened through the ID a new dictionary
  // gives its stream descriptor, before the stored dictionary is read: the
  // clear must not move it, or the table cannot be opened again.
  const std::int32_t streamID = ddStreamDescriptor ? ddStreamDescriptor->ID() : 0;
  TnxBaseTableDescriptor::AssignOnlyFields(aSource);
  // The indices part left behind by the clear is removed, so the result has no indices.
  RemoveIndicesDescriptor();
  // The earlier ID is restored only when there was one. A dictionary that had no stream part
  // before keeps the new ID.
  if (streamID != 0 && ddStreamDescriptor) ddStreamDescriptor->SetID(streamID);
}

void TnxDataDictionary::Assign(TnxPersistent* aSource) {
  CheckReadOnly();
  // Other sources go to the base Assign. A dictionary source is written to memory and read back,
  // so every part is rebuilt.
  auto* source = platform::objectAs<TnxDataDictionary>(aSource);
  if (!source) {
    TnxBaseTableDescriptor::Assign(aSource);
    return;
  }
  if (source == this) return;
  TnxMemoryStream stream;
  {
    TnxWriter writer(stream);
    // WriteToWriter caps the layout version by client version, so nxInProcessCopyClientVersion
    // decides the layout of the copy.
    source->WriteToWriter(writer, nxInProcessCopyClientVersion);
    writer.FlushBuffer();
  }
  stream.SetPosition(0);
  // The clear comes after the write, so a failed write leaves this dictionary unchanged. The read
  // takes the source's base name.
  Clear(false);
  ReadFromStream(stream, source->BaseName());
}

TnxDataDictionary* TnxDataDictionary::Duplicate() {
  TnxDataDictionary* result = platform::create<TnxDataDictionary>();
  try {
    // On failure the half-built copy is freed before the exception is rethrown.
    result->Assign(this);
  } catch (...) {
    platform::TObject::free(result);
    throw;
  }
  return result;
}

void TnxDataDictionary::WriteToStream(TStream& aStream, std::int32_t aClientVersion) {
  // A writable dictionary is serialized on every call, and nothing is cached.
  if (!ddReadOnly) {
    TnxWriter writer(aStream);
    WriteToWriter(writer, aClientVersion);
    writer.FlushBuffer();
    return;
  }
  // A read-only dictionary is written again and again (every result sent to
  // a client): the bytes are made once.
  std::shared_ptr<const TddStreamBytes> bytes = ddStreamBytes.load(std::memory_order_acquire);
  // Cached bytes fit only when the client version, the ID counter and the base name all match.
  const auto fits = [&](const TddStreamBytes* aBytes) {
    return aBytes && aBytes->ClientVersion == aClientVersion && aBytes->CurrentID == ddCurrentID &&
           aBytes->BaseName == ddBaseName;
  };
  // A family member without fitting bytes first tries to patch the bytes another member made. On
  // success, the result is cached here too.
  if (!fits(bytes.get()) && ddStreamFamily) {
    bytes = StreamBytesOfFamily(aClientVersion);
    if (bytes) ddStreamBytes.store(bytes, std::memory_order_release);
  }
  // If nothing fits yet, the dictionary is serialized once, cached, and offered to the family.
  if (!fits(bytes.get())) {
    TnxMemoryStream stream;
    {
      TnxWriter writer(stream);
      WriteToWriter(writer, aClientVersion);
      writer.FlushBuffer();
    }
    auto made = std::make_shared<TddStreamBytes>();
    made->ClientVersion = aClientVersion;
    made->CurrentID = ddCurrentID;
    made->BaseName = ddBaseName;
    made->Bytes.assign(static_cast<const char*>(stream.Memory()), std::size_t(stream.Size()));
    bytes = std::move(made);
    ddStreamBytes.store(bytes, std::memory_order_release);
    // The bytes are offered to the family only after this member's own cache holds them.
    if (ddStreamFamily) GiveStreamBytesToFamily(bytes);
  }
  // An empty byte image writes nothing.
  if (!bytes->Bytes.empty()) aStream.WriteBuffer(bytes->Bytes.data(), std::int32_t(bytes->Bytes.size()));
}

// Shared by the dictionaries of one family. Last holds the most recently offered image; it is
// replaced atomically and read without locks.
struct TnxDataDictionary::TnxStreamFamily {
  struct Image {
    std::shared_ptr<const TddStreamBytes> Bytes;
    std::vector<std::string> Marks;  // the writer's own texts, as StreamMarks gives them
    std::vector<std::size_t> At;     // where each stands in the bytes (found there once)
  };
  std::atomic<std::shared_ptr<const Image>> Last;
};

std::shared_ptr<TnxDataDictionary::TnxStreamFamily> TnxDataDictionary::NewStreamFamily() {
  return std::make_shared<TnxStreamFamily>();
}

std::vector<std::string> TnxDataDictionary::StreamMarks() {
  // Custom strings are ASCII here: the stream holds their characters as bytes.
  std::vector<std::string> marks{platform::toUtf8(kGuid + u"=" + platform::guidToString(Guid()))};
  for (std::int32_t i = 0; i < ddFilesDescriptor->FileCount(); ++i) {
    const nxString id = ddFilesDescriptor->Files(i)->FileID();
    marks.push_back(id.empty() ? std::string() : platform::toUtf8(u"$FileID=" + id));
  }
  return marks;
}

std::shared_ptr<const TnxDataDictionary::TddStreamBytes> TnxDataDictionary::StreamBytesOfFamily(
    std::int32_t aClientVersion) {
  // There is nothing to reuse when no image exists yet, or when the client version or the ID
  // counter differs.
  const std::shared_ptr<const TnxStreamFamily::Image> image = ddStreamFamily->Last.load(std::memory_order_acquire);
  // The base name (each member's own file) is not in the stream.
  if (!image || image->Bytes->ClientVersion != aClientVersion || image->Bytes->CurrentID != ddCurrentID)
    return nullptr;
  const std::vector<std::string> own = StreamMarks();
  // Marks must be equal in number and in length, because replacing text of equal length keeps the
  // positions recorded in the bytes valid. A file ID of a different length stops the reuse.
  if (own.size() != image->Marks.size()) return nullptr;
  for (std::size_t i = 0; i < own.size(); ++i)
    if (own[i].size() != image->Marks[i].size()) return nullptr;
  // Copies the family bytes, sets this dictionary's base name, and writes its marks at the
  // recorded positions. Empty marks are left as they are.
  auto made = std::make_shared<TddStreamBytes>(*image->Bytes);
  made->BaseName = ddBaseName;
  for (std::size_t i = 0; i < own.size(); ++i)
    if (!own[i].empty()) made->Bytes.replace(image->At[i], own[i].size(), own[i]);
  return made;
}

void TnxDataDictionary::GiveStreamBytesToFamily(const std::shared_ptr<const TddStreamBytes>& aBytes) {
  auto image = std::make_shared<TnxStreamFamily::Image>();
  image->Marks = StreamMarks();
  // Records the position of each mark in the bytes. Empty marks get npos and are never patched.
  for (const std::string& mark : image->Marks) {
    if (mark.empty()) {
      image->At.push_back(std::string::npos);
      continue;
    }
    // A text the stream does not hold exactly once cannot be put in place.
    const std::size_t at = aBytes->Bytes.find(mark);
    // Returning here leaves the family image unchanged, so these bytes are not shared.
    if (at == std::string::npos || aBytes->Bytes.find(mark, at + 1) != std::string::npos) return;
    image->At.push_back(at);
  }
  image->Bytes = aBytes;
  // The image is published only once every position is known.
  ddStreamFamily->Last.store(std::move(image), std::memory_order_release);
}

void TnxDataDictionary::ReadFromStream(TStream& aStream, const nxString& aBaseName) {
  // Readers may share a read-only dictionary: it is not reset under them.
  CheckReadOnly();
  // A reset keeps the internal indices; a read replaces everything, so a
  // stream without them must not inherit the old ones.
  const auto reset = [this](bool aBare) {
    InternalClear(aBare, false);
    RemoveInternalIndicesDescriptor();
  };
  // A failed read may leave the counter the stream gave, up to its limit;
  // the default content draws its IDs from the counter held before.
  const std::int32_t currentID = ddCurrentID;
  const auto resetAfterFailure = [&] {
    ddCurrentID = currentID;
    reset(false);
  };
  try {
    // The reset is bare because the stream supplies every part; ReadOldLayout adds the parts it
    // needs.
    reset(true);
    // The base name is set before reading, since it is not part of the stream.
    ddBaseName = aBaseName;
    {
      TnxReader reader(aStream);
      ReadFromReader(reader);
    }
    // ddReading is true only during CheckValid, and it is cleared even if CheckValid throws.
    struct ReadingGuard {
      bool& flag;
      explicit ReadingGuard(bool& aFlag) : flag(aFlag) { flag = true; }
      ~ReadingGuard() { flag = false; }
    } reading(ddReading);
    // This is not a build check, so no version upgrade happens on read.
    CheckValid(false);
  } catch (const EnxBaseException&) {
    // Known engine errors keep their own code after the reset.
    resetAfterFailure();
    throw;
  } catch (const platform::FilerError&) {
    // Bytes missing or a value of the wrong kind: the stream is damaged.
    resetAfterFailure();
    throw EnxDataDictionaryException(nxErrIncompatibleStream);
  } catch (...) {
    // Any other exception passes through after the same reset.
    resetAfterFailure();
    throw;
  }
}

void TnxDataDictionary::StoreCustomStrings() {
  // The GUID is always stored. The cache GUID, cache ID and missing-information flag are stored as
  // empty text when unset, and setCustomValue skips them when they were never stored.
  setCustomValue(*this, kGuid, platform::guidToString(Guid()));
  setCustomValue(*this, kCacheGuid, ddCacheGuid == platform::Guid{} ? nxString() : platform::guidToString(ddCacheGuid));
  setCustomValue(*this, kCacheCurrentID,
                 ddCacheCurrentID == 0 ? nxString() : platform::fromUtf8(std::to_string(ddCacheCurrentID)));
  setCustomValue(*this, kMissingInformation, ddMissingInformation ? nxString(u"True") : nxString());
}

void TnxDataDictionary::ApplyCustomStrings() {
  // Cache values are reset first, so a stream without these strings leaves them at zero.
  ddCacheGuid = platform::Guid{};
  ddCacheCurrentID = 0;
  if (!HasCustomStrings()) return;
  const platform::TStringList& strings = CustomStrings();
  const auto guidOf = [](const nxString& aText, platform::Guid& aGuid) {
    // Empty text leaves aGuid untouched, and malformed text becomes nxErrIncompatibleStream.
    if (aText.empty()) return;
    try {
      aGuid = platform::stringToGuid(platform::UnicodeStringView(aText));
    } catch (const std::exception&) {
      throw EnxDataDictionaryException(nxErrIncompatibleStream);
    }
  };
  const nxString guid = strings.values(kGuid);
  // Empty GUID text keeps the current GUID.
  if (!guid.empty()) {
    platform::Guid value{};
    guidOf(guid, value);
    SetGuid(value);
  }
  guidOf(strings.values(kCacheGuid), ddCacheGuid);
  const std::string id = platform::toUtf8(strings.values(kCacheCurrentID));
  std::int32_t value = 0;
  // The whole text must parse: "12" gives 12, while "12x", an empty text or a value beyond int32
  // give 0.
  const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
  ddCacheCurrentID = (ec == std::errc() && end == id.data() + id.size()) ? value : 0;
  // Only the presence of the name counts; its value is not read, and the flag is never cleared
  // here.
  if (strings.indexOfName(kMissingInformation) >= 0) ddMissingInformation = true;
}

void TnxDataDictionary::WriteToWriter(TnxWriter& aWriter, std::int32_t aClientVersion) {
  // The stripped flag is reset first. Parts set it during the write when they leave something out
  // for the client.
  nxsdSetStrippedInformation(false);
  StoreCustomStrings();
  aWriter.WriteIdent(kSignatureIdent);
  std::int32_t version = ddVersion;
  // Version 3 does not store the wide-string order and reads back False: a
  // dictionary that orders by code units must say so, or its indices are
  // searched in another order after a reopen.
  if (version == 3 && ddUseByteOrderForWideString) version = 4;
  // The version is capped by client version: at most 2 below nxOldDictionaryClientVersion, at most
  // 3 below nxLocaleFixesClientVersion, and at most 4 below nxInternalIndicesClientVersion. For
  // example, version 5 sent to a client between the last two goes out as 4.
  if (aClientVersion < nxOldDictionaryClientVersion)
    version = std::min(version, 2);
  else if (aClientVersion < nxLocaleFixesClientVersion)
    version = std::min(version, 3);
  else if (aClientVersion < nxInternalIndicesClientVersion)
    version = std::min(version, 4);
  aWriter.WriteInteger(version);
  // The header signature is written as 4 raw bytes, and ReadFromReader reads it back the same way.
  aWriter.Write(HeaderSignature_.data(), 4);
  aWriter.WriteString(EncryptionEngine_);
  // Versions 3 and above use the tagged layout; versions 1 and 2 use the old one.
  if (version >= 3) {
    // The wide-string ordering flag is stored only from version 4 on.
    if (version >= 4) aWriter.WriteBoolean(ddUseByteOrderForWideString);
    writeOptional(aWriter, u"StreamDescriptor", ddStreamDescriptor, aClientVersion);
    writeFixed(aWriter, u"FilesDescriptor", ddFilesDescriptor, aClientVersion);
    TnxBaseTableDescriptor::SaveToWriter(aWriter, aClientVersion);
    // The ID counter is written after all parts, so the reader sets it after the parts that draw
    // IDs while loading.
    aWriter.WriteIdent(u"CurrentID");
    aWriter.WriteInteger(ddCurrentID);
  } else {
    WriteOldLayout(aWriter, version, aClientVersion);
  }
  aWriter.WriteIdent(kSignatureIdent);
}

void TnxDataDictionary::WriteOldLayout(TnxWriter& aWriter, std::int32_t aVersion, std::int32_t aClientVersion) {
  // Three engine names come first, for stream, auto-increment and indices. Each is replaced by the
  // default engine name when its part is absent.
  aWriter.WriteString(ddStreamDescriptor ? ddStreamDescriptor->StreamEngine() : kDefaultEngine);
  aWriter.WriteString(AutoIncDescriptor() ? AutoIncDescriptor()->AutoIncEngine() : kDefaultEngine);
  aWriter.WriteString(IndicesDescriptor() ? IndicesDescriptor()->IndicesEngine() : kDefaultEngine);
  // The old layout has no place for a locale, so the write raises instead of dropping it.
  if (LocaleDescriptor()) throw EnxDataDictionaryException(nxErrIncompatibleStream, kHigherVersionRequired, {});
  // The old layout has no place for these.
  if (TablesDescriptor()->TableCount() > 0 ||
      (InternalIndicesDescriptor() && InternalIndicesDescriptor()->IndexCount() > 0))
    nxsdSetStrippedInformation(true);
  writeOptional(aWriter, u"RecordDescriptor", RecordDescriptor(), aClientVersion);
  writeOptional(aWriter, u"BlobDescriptor", BlobDescriptor(), aClientVersion);

  aWriter.WriteIdent(u"FileDescriptor");
  aWriter.WriteInteger(ddFilesDescriptor->FileCount());
  // -1 when there is no blob part, so no file is marked as the blob file.
  const std::int32_t blobFile = BlobDescriptor() ? BlobDescriptor()->FileNumber() : -1;
  for (std::int32_t i = 0; i < ddFilesDescriptor->FileCount(); ++i) {
    TnxFileDescriptor* file = ddFilesDescriptor->Files(i);
    aWriter.WriteString(classNameText(file->classInfo()));
    aWriter.WriteString(file->Extension());
    // File kind is 0 for the first file, 2 for the blob file and 1 otherwise. For example, three
    // files with the blob in file 2 give 0, 1, 2. The first file is still 0 when the blob lives
    // there.
    aWriter.WriteInteger(std::int32_t{i == 0 ? 0 : i == blobFile ? 2 : 1});
    file->SaveToWriter(aWriter, aClientVersion);
  }

  TnxFieldsDescriptor* fields = FieldsDescriptor();
  aWriter.WriteIdent(u"FieldDescriptor");
  aWriter.WriteInteger(fields->FieldCount());
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    TnxFieldDescriptor* field = fields->Fields(i);
    // These field types have no place in the old layout and stop the write.
    if (field->fdType == nxtGuid || field->fdType == nxtBCD || field->fdType == nxtFmtBCD)
      throw EnxDataDictionaryException(nxErrIncompatibleStream, kHigherVersionRequired, {});
    field->SaveHeader(aWriter, aClientVersion);
    field->SaveToWriter(aWriter, aClientVersion);
  }

  aWriter.WriteIdent(u"IndexDescriptor");
  if (TnxMainIndicesDescriptor* indices = IndicesDescriptor()) {
    aWriter.WriteInteger(indices->IndexCount());
    for (std::int32_t i = 0; i < indices->IndexCount(); ++i) {
      TnxIndexDescriptor* index = indices->Indices(i);
      aWriter.WriteString(classNameText(index->classInfo()));
      aWriter.WriteString(classNameText(index->KeyDescriptor()->classInfo()));
      aWriter.WriteString(index->Name());
      aWriter.WriteInteger(index->FileNumber());
      index->SaveToWriter(aWriter, aClientVersion);
    }
    // The default index follows the entries. Without indices, the count is 0 and the default is
    // -1.
    aWriter.WriteInteger(indices->DefaultIndex());
  } else {
    aWriter.WriteInteger(std::int32_t{0});
    aWriter.WriteInteger(std::int32_t{-1});
  }

  aWriter.WriteInteger(fields->fsdLogRecLen);
  // Only version 2 stores the alignment; version 1 reads it back as equal to the record length.
  if (aVersion == 2) aWriter.WriteInteger(fields->fsdLogRecLenAlign);

  TnxCustomDescsDescriptor* customs = CustomDescsDescriptor();
  aWriter.WriteIdent(u"CustomDescriptor");
  aWriter.WriteInteger(customs->CustomCount());
  for (std::int32_t i = 0; i < customs->CustomCount(); ++i) {
    TnxBaseCustomDescriptor* custom = customs->Customs(i);
    aWriter.WriteString(classNameText(custom->classInfo()));
    aWriter.WriteString(custom->Name());
    custom->SaveToWriter(aWriter, aClientVersion);
  }
}

void TnxDataDictionary::ReadFromReader(TnxReader& aReader) {
  using E = EnxDataDictionaryException;
  // Checked here as well, since ReadFromReader can also be called without going through
  // ReadFromStream.
  CheckReadOnly();
  readIdent<E>(aReader, kSignatureIdent);
  const std::int32_t version = aReader.ReadInteger();
  // Only versions 1 to 5 are accepted, and the stream's version is kept as it is.
  if (version < 1 || version > 5) throw EnxDataDictionaryException(nxErrIncompatibleStream);
  ddVersion = version;
  aReader.Read(HeaderSignature_.data(), 4);
  EncryptionEngine_ = aReader.ReadString();
  // The stream part is dropped before its flag is read. An older stream gets a default one in
  // ReadOldLayout.
  RemoveStreamDescriptor();
  // Stays false unless a version 4 or later stream stores the flag.
  ddUseByteOrderForWideString = false;
  if (version >= 3) {
    if (version >= 4) ddUseByteOrderForWideString = aReader.ReadBoolean();
    readIdent<E>(aReader, u"StreamDescriptor");
    if (aReader.ReadBoolean())
      AddStreamDescriptor(&readClass<E>(aReader, TnxBaseStreamDescriptor::GetList(), u"StreamDescriptor",
                                        TnxBaseStreamDescriptor::staticClassInfo()))
          ->LoadFromReader(aReader);
    readIdent<E>(aReader, u"FilesDescriptor");
    readFixedPart<E>(aReader, *ddFilesDescriptor);
    ddFilesDescriptor->LoadFromReader(aReader);
    TnxBaseTableDescriptor::LoadFromReader(aReader);
    readIdent<E>(aReader, u"CurrentID");
    ddCurrentID = aReader.ReadInteger();
    // A negative counter is refused, just as NextID refuses to go past INT32_MAX.
    if (ddCurrentID < 0) throw EnxDataDictionaryException(nxErrIncompatibleStream);
  } else {
    ReadOldLayout(aReader, version);
  }
  readIdent<E>(aReader, kSignatureIdent);
  // Custom strings are applied after the trailing signature is checked, once the whole stream has
  // been read.
  ApplyCustomStrings();
}

void TnxDataDictionary::ReadOldLayout(TnxReader& aReader, std::int32_t aVersion) {
  using E = EnxDataDictionaryException;
  // Expects the bare state left by ReadFromStream. The stream, auto-increment and indices parts
  // are always created and take the three engine names in the order WriteOldLayout writes them.
  AddStreamDescriptor()->SetStreamEngine(aReader.ReadString());
  AddAutoIncDescriptor()->SetAutoIncEngine(aReader.ReadString());
  TnxMainIndicesDescriptor* indices = AddIndicesDescriptor();
  indices->SetIndicesEngine(aReader.ReadString());

  readIdent<E>(aReader, u"RecordDescriptor");
  // An absent record part still gets a default record part.
  if (aReader.ReadBoolean())
    AddRecordDescriptor(&readClass<E>(aReader, TnxBaseRecordDescriptor::GetList(), u"RecordDescriptor",
                                      TnxBaseRecordDescriptor::staticClassInfo()))
        ->LoadFromReader(aReader);
  else
    AddRecordDescriptor();
  readIdent<E>(aReader, u"BlobDescriptor");
  TnxBaseBlobDescriptor* blob =
      aReader.ReadBoolean() ? AddBlobDescriptor(&readClass<E>(aReader, TnxBaseBlobDescriptor::GetList(),
                                                              u"BlobDescriptor",
                                                              TnxBaseBlobDescriptor::staticClassInfo()))
                            : nullptr;
  // An absent blob part gets a heap blob part, so the file kinds below always have a blob to mark.
  if (blob)
    blob->LoadFromReader(aReader);
  else
    blob = AddBlobDescriptor(&TnxHeapBlobDescriptor::staticClassInfo());

  readIdent<E>(aReader, u"FileDescriptor");
  const std::int32_t fileCount = readCount<E>(aReader);
  for (std::int32_t i = 0; i < fileCount; ++i) {
    const platform::ClassInfo& cls = readClass<E>(aReader, TnxFileDescriptor::GetList(), u"FileDescriptor",
                                                  TnxFileDescriptor::staticClassInfo());
    nxString extension = aReader.ReadString();
    const std::int32_t kind = aReader.ReadInteger();
    // Kind 0 is allowed only for the first file, and its extension is cleared. Any kind outside 0
    // to 2 is refused.
    if (kind < 0 || kind > 2 || (kind == 0 && i != 0)) throw EnxDataDictionaryException(nxErrIncompatibleStream);
    if (kind == 0) extension.clear();
    // A blob file number of 0 counts as not yet set, so the first kind 2 file claims it. A second
    // kind 2 file at another position raises.
    if (kind == 2 && blob->FileNumber() != 0 && blob->FileNumber() != i)
      throw EnxDataDictionaryException(nxErrInvalidDesc, u"A BLOB file has already been defined", {});
    // The old layout stores no block size, so every file gets 4k.
    ddFilesDescriptor->AddFile(extension, nxbs4k, nxString(), &cls)->LoadFromReader(aReader);
    if (kind == 2) blob->SetFileNumber(i);
  }

  TnxFieldsDescriptor* fields = FieldsDescriptor();
  readIdent<E>(aReader, u"FieldDescriptor");
  const std::int32_t fieldCount = readCount<E>(aReader);
  for (std::int32_t i = 0; i < fieldCount; ++i) {
    const platform::ClassInfo& cls = readClass<E>(aReader, TnxFieldDescriptor::GetList(), u"FieldDescriptor",
                                                  TnxFieldDescriptor::staticClassInfo());
    const nxString name = aReader.ReadString();
    const nxString desc = aReader.ReadString();
    TnxFieldType type{};
    // An unknown type name stops the read.
    if (!nxsdFieldTypeFromName(aReader.ReadString(), type)) throw EnxDataDictionaryException(nxErrIncompatibleStream);
    const std::int32_t units = aReader.ReadInteger();
    const std::int32_t decPl = aReader.ReadInteger();
    const bool required = aReader.ReadBoolean();
    fields->AddField(name, desc, type, units, decPl, required, &cls)->LoadFromReader(aReader);
  }

  readIdent<E>(aReader, u"IndexDescriptor");
  const std::int32_t indexCount = readCount<E>(aReader);
  for (std::int32_t i = 0; i < indexCount; ++i) {
    const platform::ClassInfo& indexClass = readClass<E>(aReader, TnxIndexDescriptor::GetList(), u"IndexDescriptor",
                                                         TnxIndexDescriptor::staticClassInfo());
    const platform::ClassInfo& keyClass = readClass<E>(aReader, TnxBaseKeyDescriptor::GetList(), u"KeyDescriptor",
                                                       TnxBaseKeyDescriptor::staticClassInfo());
    const nxString name = aReader.ReadString();
    const std::int32_t fileNumber = aReader.ReadInteger();
    // Each index is loaded with its class, key class, name and file number, in the order
    // WriteOldLayout writes them.
    indices->LoadIndex(indexClass, keyClass, name, fileNumber)->LoadFromReader(aReader);
  }
  indices->SetDefaultIndex(aReader.ReadInteger());
  // The indices part created at the start is dropped again when the stream held no index.
  if (indices->IndexCount() == 0) RemoveIndicesDescriptor();

  fields->fsdLogRecLen = aReader.ReadInteger();
  // Version 1 has no alignment value, so the record length is used.
  fields->fsdLogRecLenAlign = aVersion == 1 ? fields->fsdLogRecLen : aReader.ReadInteger();

  readIdent<E>(aReader, u"CustomDescriptor");
  const std::int32_t customCount = readCount<E>(aReader);
  for (std::int32_t i = 0; i < customCount; ++i) {
    const platform::ClassInfo& cls = readClass<E>(aReader, TnxBaseCustomDescriptor::GetList(), u"CustomDescriptor",
                                                  TnxBaseCustomDescriptor::staticClassInfo());
    // The custom descriptor's name is read as AddCustom's first argument, after its class.
    CustomDescsDescriptor()->AddCustom(aReader.ReadString(), &cls)->LoadFromReader(aReader);
  }
}

// ===========================================================================
// Start-up

void nxsdDataDictionaryTablesRegister() {
  // The tables descriptor class is registered first, then the nested table class. Unregister
  // undoes them in reverse order before freeing both class lists.
  TnxDescriptorClass<TnxTablesDescriptor>::Register();
  TnxDescriptorClass<TnxNestedTableDescriptor>::Register();
}

void nxsdDataDictionaryTablesUnregister() {
  TnxDescriptorClass<TnxNestedTableDescriptor>::Unregister();
  TnxDescriptorClass<TnxTablesDescriptor>::Unregister();
  // The class lists are freed only after both classes are unregistered.
  nxFreeClassList(gTableDescriptorClasses);
  nxFreeClassList(gTablesDescriptorClasses);
}
