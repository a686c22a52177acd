// Client caching of a table level: the test for what a cacheable source or a
// cache copy needs, the conversion into a cacheable source and into a cache
// copy. A cacheable source has a reference number per record, the insert and
// modify LSN of each record, an index over the modify LSN and the internal
// graveyard and BLOB-number indices; a cache copy keeps the LSN index with
// duplicates, plain storage and, with BLOB fields, the cached-BLOBs index.
// Part of nxsdDataDictionary.
#include <array>

#include "nxllBde.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryInt.h"

namespace {

// IsCacheable looks up the internal indices only by these names, and MakeCacheable and
// MarkAsInCache add them under the same names; the LSN and RefNr fields are found by their type
// and default value, not by name.
const nxString kModifyLSN = u"$ModifyLSN";
const nxString kInsertLSN = u"$InsertLSN";
const nxString kRefNr = u"$RefNr";
const nxString kGraveyardLSN = u"$GraveyardLSN";
const nxString kGraveyardRefNr = u"$GraveyardRefNr";
const nxString kCachedBlobs = u"$CachedBlobs";
const nxString kBlobNrCounter = u"$BlobNrCounter";
const nxString kImplicit = u"$Implicit";
const nxString kCacheable = u"$Cacheable";

// Marked noreturn so callers can use it as the body of an if, with no else needed for the failing
// branch.
[[noreturn]] void notSupported(const char16_t* aText) {
  throw EnxBaseTableDescriptorException(nxErrNotSupported, nxString(aText));
}

// Tags a field or index added by caching with the custom string pair $Implicit=$Cacheable, and
// returns the same item so the tag can wrap the call that creates it.
template <class T>
T* markImplicit(T* aItem) {
  aItem->CustomStrings().setValue(kImplicit, kCacheable);
  return aItem;
}

// Owns a cacheable info for the length of one operation.
class TnxCacheableInfoHolder {
 public:
  // Releases the info on every exit from MakeCacheable and MarkAsInCache, including the throws
  // from notSupported; copying is deleted so the info is released exactly once.
  TnxCacheableInfoHolder() = default;
  ~TnxCacheableInfoHolder() { nxReleaseCacheableInfo(info); }
  TnxCacheableInfoHolder(const TnxCacheableInfoHolder&) = delete;
  TnxCacheableInfoHolder& operator=(const TnxCacheableInfoHolder&) = delete;
  PnxCacheableInfo info = nullptr;
};

// Returns the field number of a special kind from the info's special-fields array; callers treat a
// negative value as no such field.
std::int32_t specialField(PnxCacheableInfo aInfo, TnxSpecialFieldType aKind) {
  return aInfo->ciSFI->sfiFields[static_cast<std::size_t>(aKind)];
}

TnxFieldDescriptor* addLSNField(TnxFieldsDescriptor* aFields, const nxString& aName, bool aApplyOnModify) {
  // An Int64 field with a NextLSN default; FillSpecialFieldsInfo treats it as the modify LSN when
  // aApplyOnModify is true, otherwise as the insert LSN.
  TnxFieldDescriptor* field = markImplicit(aFields->AddField(aName, u"", nxtInt64, 20, 0, false));
  field->AddDefaultValue(&TnxNextLSNDefaultValueDescriptor::staticClassInfo())->SetApplyOnModify(aApplyOnModify);
  return field;
}

}  // namespace

// Always replaces aCacheableInfo with a fresh info, even when it answers false, so the caller owns
// it and must release it. tcsNone asks whether the table qualifies as a source now, tcsCacheable
// whether it is already marked as one, and tcsIsCache whether it is a cache copy.
bool TnxBaseTableDescriptor::IsCacheable(PnxCacheableInfo& aCacheableInfo, TnxTableCachingState aState,
                                         bool aAcceptCachable) {
  nxReleaseCacheableInfo(aCacheableInfo);
  aCacheableInfo = nxNewCacheableInfo();
  PnxCacheableInfo info = aCacheableInfo;
  tdFieldsDescriptor->GetSpecialFieldsInfo(info->ciSFI);

  // A cache copy accepts an LSN index with any duplicate setting. A source needs one whose
  // duplicate setting is idNone or idNull.
  const TnxIndexDupsSet dups =
      aState == tcsIsCache ? nxIndexDupsBit(idAll) : TnxIndexDupsSet(nxIndexDupsBit(idNone) | nxIndexDupsBit(idNull));
  const std::int32_t modifyLSN = specialField(info, sftModifyLSN);
  if (modifyLSN >= 0 && tdIndicesDescriptor) {
    const std::array<std::int32_t, 1> key{modifyLSN};
    tdIndicesDescriptor->HasIndex(key, info->ciModifyLSNIndex, dups);
  }
  if (tdInternalIndicesDescriptor) {
    info->ciGraveyardLSNIndex = tdInternalIndicesDescriptor->GetIndexFromName(kGraveyardLSN);
    info->ciGraveyardRefNrIndex = tdInternalIndicesDescriptor->GetIndexFromName(kGraveyardRefNr);
    info->ciCachedBlobsIndex = tdInternalIndicesDescriptor->GetIndexFromName(kCachedBlobs);
    info->ciBlobNrCounterIndex = tdInternalIndicesDescriptor->GetIndexFromName(kBlobNrCounter);
  }

  // Every state needs the modify LSN field with its index, the insert LSN field and the RefNr
  // field.
  if (modifyLSN < 0 || info->ciModifyLSNIndex < 0 || specialField(info, sftInsertLSN) < 0 ||
      specialField(info, sftRefNr) < 0)
    return false;
  // Only a source needs the graveyard and BLOB-counter indices; MarkAsInCache drops all internal
  // indices from a cache copy.
  if (aState != tcsIsCache &&
      (info->ciGraveyardLSNIndex < 0 || info->ciGraveyardRefNrIndex < 0 || info->ciBlobNrCounterIndex < 0))
    return false;
  switch (aState) {
    case tcsNone:
      return tdCachingState != tcsIsCache;
    case tcsCacheable:
      return tdCachingState == tcsCacheable;
    case tcsIsCache:
      // A cache copy with BLOB fields also needs the cached-BLOBs index.
      if (info->ciCachedBlobsIndex < 0 && tdFieldsDescriptor->HasBlobFields(static_cast<TnxList*>(nullptr)))
        return false;
      // Lets MarkAsInCache accept a table that is still tcsCacheable, because it checks before it
      // sets tcsIsCache.
      if (aAcceptCachable) return tdCachingState == tcsCacheable || tdCachingState == tcsIsCache;
      return tdCachingState == tcsIsCache;
  }
  // Reported under the dictionary module, whose family this file is.
  nxAssertionFailed("Invalid caching state", "nxsdDataDictionary", __LINE__);
}

// With aCanChange false this only checks the table and marks it. Otherwise it adds whatever is
// missing: the modify LSN field and index, the insert LSN, the three internal indices and RefNr.
// Then it checks again, and the state changes only if that check passes.
void TnxBaseTableDescriptor::MakeCacheable(bool aCanChange) {
  CheckReadOnly();
  if (tdCachingState == tcsIsCache) notSupported(u"Can't make a InCache table Cachable");
  TnxCacheableInfoHolder holder;
  bool cacheable = IsCacheable(holder.info, tcsNone, false);
  TnxIndexDescriptor* lsnIndex =
      holder.info->ciModifyLSNIndex >= 0 ? tdIndicesDescriptor->Indices(holder.info->ciModifyLSNIndex) : nullptr;
  // Only a key without null flags serves the change scan.
  if (cacheable && !platform::objectAs<TnxNoNullCompKeyDescriptor>(lsnIndex->KeyDescriptor())) cacheable = false;

  if (!cacheable && aCanChange) {
    PnxCacheableInfo info = holder.info;
    if (!lsnIndex) {
      std::int32_t field = specialField(info, sftModifyLSN);
      if (field < 0) field = addLSNField(tdFieldsDescriptor, kModifyLSN, true)->fdNumber;
      TnxIndexDescriptor* index = markImplicit(EnsureIndicesDescriptor()->AddIndex(
          kModifyLSN, 0, idNone, u"", &TnxNoNullCompKeyDescriptor::staticClassInfo()));
      static_cast<TnxCompKeyDescriptor*>(index->KeyDescriptor())->Add(field);
    } else if (!platform::objectAs<TnxNoNullCompKeyDescriptor>(lsnIndex->KeyDescriptor())) {
      auto* key = static_cast<TnxCompKeyDescriptor*>(
          lsnIndex->ReplaceKeyDescriptor(TnxNoNullCompKeyDescriptor::staticClassInfo()));
      key->Add(specialField(info, sftModifyLSN));
    }
    if (specialField(info, sftInsertLSN) < 0) addLSNField(tdFieldsDescriptor, kInsertLSN, false);
    const std::array<std::pair<const nxString*, std::int32_t>, 3> internals{
        {{&kGraveyardLSN, info->ciGraveyardLSNIndex},
         {&kGraveyardRefNr, info->ciGraveyardRefNrIndex},
         {&kBlobNrCounter, info->ciBlobNrCounterIndex}}};
    for (const auto& [name, present] : internals)
      if (present < 0)
        markImplicit(EnsureInternalIndicesDescriptor()->AddIndex(*name, 0, idNone, u"",
                                                                 &TnxInt64KeyDescriptor::staticClassInfo()));
    if (specialField(info, sftRefNr) < 0)
      markImplicit(tdFieldsDescriptor->AddField(kRefNr, u"", nxtRefNr, 0, 0, false));
  }

  // Also the failure path when aCanChange is false and the table did not qualify.
  if (!IsCacheable(holder.info, tcsNone, false)) notSupported(u"Failed to make table cachable");
  tdCachingState = tcsCacheable;
}

// Turns a table level into a cache copy. The table keeps its fields, LSN defaults and indices, but
// loses other defaults, validations, custom descriptors and internal indices, and gets compressed
// variable storage.
void TnxBaseTableDescriptor::MarkAsInCache(bool aSilent) {
  if (tdCachingState == tcsIsCache) return;
  CheckReadOnly();
  // Walks from the last nested table to the first, so removing table i leaves the indices of the
  // tables still to visit unchanged. A nested table that cannot be a cache copy is removed.
  for (std::int32_t i = tdTablesDescriptor->TableCount() - 1; i >= 0; --i) {
    TnxNestedTableDescriptor* table = tdTablesDescriptor->Tables(i);
    table->MarkAsInCache(aSilent);
    if (!table->HasCachingSupport(tcsIsCache)) tdTablesDescriptor->RemoveTable(i);
  }
  if (tdIndicesDescriptor) tdIndicesDescriptor->MakeIndicesCacheable();
  tdFieldsDescriptor->MakeFieldsCacheable();
  // Referential integrity, audit and full-text descriptors mean nothing in a cache.
  while (tdCustomDescsDescriptor->CustomCount() > 0) tdCustomDescsDescriptor->RemoveCustom(0);

  auto* record = static_cast<TnxHeapRecordDescriptor*>(AddRecordDescriptor(&TnxHeapRecordDescriptor::staticClassInfo()));
  record->SetRecordEngine(u"Variable");
  TnxBaseRecordCompressionDescriptor* compression = record->AddRecordCompressionDescriptor();
  compression->SetRecordCompressionEngine(u"Compressor");
  compression->SetCompressType(11);

  // Internal indices are dropped first, so a cache copy holds at most the cached-BLOBs index.
  RemoveInternalIndicesDescriptor();
  if (tdFieldsDescriptor->HasBlobFields(static_cast<TnxList*>(nullptr))) {
    TnxInternalIndicesDescriptor* internals = EnsureInternalIndicesDescriptor();
    if (internals->GetIndexFromName(kCachedBlobs) < 0)
      internals->AddIndex(kCachedBlobs, 0, idNone, u"", &TnxBlobCacheKeyDescriptor::staticClassInfo());
  }

  TnxCacheableInfoHolder holder;
  if (IsCacheable(holder.info, tcsIsCache, true)) {
    tdCachingState = tcsIsCache;
  } else {
    // A silent call leaves the table non-cacheable instead of throwing.
    if (!aSilent) notSupported(u"Only Cachable tables can be marked as InCache");
    tdCachingState = tcsNone;
  }
}

// ddCacheCurrentID takes the current ID before the tables change. It is reset to 0 when marking
// throws or leaves the dictionary without cache support, and a new cache GUID is set only on
// success.
void TnxDataDictionary::MakeCache(bool aSilent) {
  if (HasCachingSupport(tcsIsCache)) return;
  ddCacheCurrentID = ddCurrentID;
  try {
    MarkAsInCache(aSilent);
  } catch (...) {
    ddCacheCurrentID = 0;
    throw;
  }
  SetEncryptionEngine(nxString());
  if (HasCachingSupport(tcsIsCache))
    ddCacheGuid = Guid();
  else
    ddCacheCurrentID = 0;
}
