#include "nxsrBlobHandlerCaching.h"

#include <cstring>
#include <vector>

#include "nxllException.h"
#include "nxllSync.h"
#include "nxseBlobEngineSegmented.h"
#include "nxsrServerEngine.h"
#include "nxsrTimeoutHandling.h"

PL_CLASS_INFO_IMPL(TnxCachingBlobHandler, TnxBaseBlobHandler, "TnxCachingBlobHandler", nullptr)

namespace {

// Fields of the BLOB cache.
constexpr std::int32_t kBlobNr = 0;
// Each constant is the position of the field added in the same order in cacheDictionary; changing
// one side without the other misreads every cache record.
constexpr std::int32_t kUnmaskedBlobNr = 1;
constexpr std::int32_t kBlobStateInfo = 2;
constexpr std::int32_t kCachedBlob = 3;
constexpr std::int32_t kFieldNo = 4;
constexpr std::int32_t kRefNr = 5;
constexpr std::int32_t kInsertLSN = 6;

// Values of the BlobStateInfo byte. Any other value read back makes the operations below return
// nxErrBlobGeneral.
constexpr std::uint8_t kCreated = 0;
constexpr std::uint8_t kDeletePending = 1;
constexpr std::uint8_t kChanged = 2;

// The lock serializes building and freeing the dictionary; once the atomic is set, readers take it
// without locking.
TnxPadlock gCacheDictionaryLock;
std::atomic<TnxServerDataDict*> gCacheDictionary{nullptr};

TnxServerDataDict* cacheDictionary() {
  // Fast path: an acquire load that pairs with the release store below, so a non-null pointer is
  // seen only with its fields and index in place.
  if (TnxServerDataDict* dict = gCacheDictionary.load(std::memory_order_acquire)) return dict;
  TnxPadlockGuard guard(gCacheDictionaryLock);
  // Checked again under the lock so that two threads arriving together build only one dictionary.
  if (TnxServerDataDict* dict = gCacheDictionary.load(std::memory_order_acquire)) return dict;
  // TnxOwned frees the half-built dictionary if anything below throws before release.
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  fields->AddField(u"BlobNr", u"", nxtInt64, 0, 0, true);
  fields->AddField(u"UnmaskedBlobNr", u"", nxtInt64, 0, 0, true);
  fields->AddField(u"BlobStateInfo", u"", nxtByte, 0, 0, true);
  fields->AddField(u"CachedBlob", u"", nxtBlob, 0, 0, false);
  fields->AddField(u"FieldNo", u"", nxtInt32, 0, 0, false);
  fields->AddField(u"RefNr", u"", nxtInt64, 0, 0, false);
  fields->AddField(u"InsertLSN", u"", nxtInt64, 0, 0, false);
  // Gives the CachedBlob field a heap with block storage, where the working copies of changed
  // BLOBs live.
  auto* blob = platform::objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor());
  blob->AddHeapDescriptor()->AddBlockHeapDescriptor();
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  // The sequential index is replaced by a key on BlobNr alone, which is the key that
  // FindCacheEntry fills in.
  indices->RemoveIndex(u"Sequential Access Index");
  TnxIndexDescriptor* index = indices->AddIndex(u"Default", 0, idNone, u"");
  platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor())->Add(kBlobNr);
  gCacheDictionary.store(dict.release(), std::memory_order_release);
  return gCacheDictionary.load();
}

// "$BlobNrCounter", where the engine keeps counter bits (else none).
std::int32_t blobNrCounterIndex(TnxServerTableCursor* aOwner, TnxBaseBlobEngine* aBlobEngine) {
  const PnxCacheableInfo info = aOwner->CacheableInfo();
  return aBlobEngine->bbeBlobNrMask != ~TnxBlobNr{0} && info ? info->ciBlobNrCounterIndex : -1;
}

// A null field reads as 0, the same value that AddCacheEntry turns into null, so 0 round-trips
// through the cache.
std::int64_t readInt64(TnxFieldsDescriptor* aFields, std::int32_t aField, const void* aRecord, bool& aIsNull) {
  std::int64_t value = 0;
  aFields->GetRecordField(aField, aRecord, aIsNull, &value);
  return aIsNull ? 0 : value;
}

// Lets AddCacheEntry keep "no value" (0, or -1 for the field number) as null, which
// FindCacheEntry's consistency checks then skip.
void writeOrNull(TnxFieldsDescriptor* aFields, std::int32_t aField, void* aRecord, const void* aValue, bool aNull) {
  if (aNull)
    aFields->SetRecordFieldNull(aField, aRecord, true);
  else
    aFields->SetRecordField(aField, aRecord, aValue);
}

}  // namespace

// Clears the pointer under the same lock used for creation, so a later cacheDictionary call builds
// a new dictionary rather than using the freed one.
void nxsrBlobHandlerCachingFinalize() {
  TnxPadlockGuard guard(gCacheDictionaryLock);
  TnxServerDataDict* dict = gCacheDictionary.exchange(nullptr);
  nxFreeAndNil(dict);
}

// ---- Life --------------------------------------------------------------------------------

TnxCachingBlobHandler::TnxCachingBlobHandler(TnxServerTableCursor* aOwner, TnxBaseBlobEngine* aBlobEngine,
                                             TnxBaseBlobLinkHandler* aBlobLinkHandler,
                                             TnxFieldsDescriptor* aFieldsDescriptor)
    : TnxBlobCacheHandlerBase(aOwner, aBlobEngine, aBlobLinkHandler, aFieldsDescriptor,
                              blobNrCounterIndex(aOwner, aBlobEngine)),
      cbhBlobNrMask(aBlobEngine->bbeBlobNrMask) {
  // Builds the shared layout when the handler is made; CacheDictionary returns that same pointer
  // afterwards.
  cacheDictionary();
}

// ---- The BLOB cache ----------------------------------------------------------------------

TnxServerDataDict* TnxCachingBlobHandler::CacheDictionary() { return cacheDictionary(); }

// Looks the masked number up in the cache and copies the state, working-copy number and full
// number into aEntry. The found record stays in cbhCacheRecord, and DeleteFoundEntry deletes
// whatever that buffer holds, so a delete must follow its lookup with no other cache read or
// AddCacheEntry in between.
bool TnxCachingBlobHandler::FindCacheEntry(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aMasked,
                                           Entry& aEntry) {
  // An empty cache answers without a key search.
  if (!NeedNested()) return false;
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  // Clears the key buffer so that only BlobNr is set for the search.
  fields->InitRecord(cbhCacheRecordAsKey.get());
  const auto key = static_cast<std::int64_t>(aMasked);
  fields->SetRecordField(kBlobNr, cbhCacheRecordAsKey.get(), &key);
  // Any nonzero result, whether the key was not found or the read failed, is answered as "no
  // entry".
  if (cbhCache->RecordGetForKey(1, 0, false, cbhCacheRecordAsKey.get(), cbhCacheRecord.get(), true, true) != 0) return false;
  bool isNull = false;
  std::uint8_t state = 0;
  fields->GetRecordField(kBlobStateInfo, cbhCacheRecord.get(), isNull, &state);
  aEntry.state = state;
  aEntry.cachedBlob = static_cast<TnxBlobNr>(readInt64(fields, kCachedBlob, cbhCacheRecord.get(), isNull));
  aEntry.unmasked = static_cast<TnxBlobNr>(readInt64(fields, kUnmaskedBlobNr, cbhCacheRecord.get(), isNull));
  std::int32_t fieldNo = 0;
  fields->GetRecordField(kFieldNo, cbhCacheRecord.get(), isNull, &fieldNo);
  // Each check is skipped when either side is unknown: aFieldNo -1, a zero record reference or
  // LSN, or a null stored field. BlobsCancel passes -1 and nxNullRecID, so none of the three
  // checks applies there.
  nxAssert(aFieldNo == -1 || isNull || fieldNo == aFieldNo, "BLOB cache entry of another field");
  const std::int64_t refNr = readInt64(fields, kRefNr, cbhCacheRecord.get(), isNull);
  nxAssert(aRecID.ridRefNr == 0 || isNull || static_cast<TnxRefNr>(refNr) == aRecID.ridRefNr,
           "BLOB cache entry of another record");
  const std::int64_t insertLSN = readInt64(fields, kInsertLSN, cbhCacheRecord.get(), isNull);
  nxAssert(aRecID.ridInsertLSN == 0 || isNull || insertLSN == aRecID.ridInsertLSN,
           "BLOB cache entry of another record version");
  return true;
}

// Inserts one entry. aMasked must be Masked(aFull), and a zero aCachedBlob, a -1 field or a zero
// reference is stored as null.
TnxResult TnxCachingBlobHandler::AddCacheEntry(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aCachedBlob,
                                               std::uint8_t aState, TnxBlobNr aFull, TnxBlobNr aMasked) {
  // The cache table is made on the first entry; a failure to make it is returned as is.
  if (const TnxResult made = EnsureCache()) return made;
  nxAssert((aMasked & ~cbhBlobNrMask) == 0 && aMasked == Masked(aFull), "BLOB number outside the mask");
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  fields->InitRecord(cbhCacheRecord.get());
  const auto masked = static_cast<std::int64_t>(aMasked);
  const auto full = static_cast<std::int64_t>(aFull);
  const auto cached = static_cast<std::int64_t>(aCachedBlob);
  const std::int64_t refNr = static_cast<std::int64_t>(aRecID.ridRefNr);
  const std::int64_t insertLSN = aRecID.ridInsertLSN;
  fields->SetRecordField(kBlobNr, cbhCacheRecord.get(), &masked);
  fields->SetRecordField(kUnmaskedBlobNr, cbhCacheRecord.get(), &full);
  fields->SetRecordField(kBlobStateInfo, cbhCacheRecord.get(), &aState);
  writeOrNull(fields, kCachedBlob, cbhCacheRecord.get(), &cached, aCachedBlob == 0);
  writeOrNull(fields, kFieldNo, cbhCacheRecord.get(), &aFieldNo, aFieldNo == -1);
  writeOrNull(fields, kRefNr, cbhCacheRecord.get(), &refNr, refNr == 0);
  writeOrNull(fields, kInsertLSN, cbhCacheRecord.get(), &insertLSN, insertLSN == 0);
  return cbhCache->RecordInsert(nxltNoLock, cbhCacheRecord.get(), nullptr);
}

// Acts on cbhCacheRecord as left by the last FindCacheEntry; see the ordering rule there.
TnxResult TnxCachingBlobHandler::DeleteFoundEntry() { return cbhCache->RecordDelete(cbhCacheRecord.get(), 0); }

// aFull arrives as the number the engine just assigned. If the counter index holds a number for
// its masked location, that key is removed and aFull continues from it. For example, with key M
// holding L, aFull becomes L advanced by IncBlobNr, while aMasked stays M.
void TnxCachingBlobHandler::TakeBlobNrCounter(TnxBaseTransaction* aTrans, TnxBlobNr& aFull, TnxBlobNr& aMasked) {
  aMasked = Masked(aFull);
  // Without a counter index, the engine's number is kept unchanged.
  if (!cbhIndexPath) return;
  const auto key = static_cast<std::int64_t>(aMasked);
  if (!cbhIndexEngine->FindKey(aTrans, &key, 0, 0, 0, cbhIndexPath.get(), skaEqualFirst,
                                            nullptr))
    return;
  const TnxBlobNr last = cbhIndexPath->RefNr;
  nxAssert(Masked(last) == aMasked, "BLOB number counter of another location");
  // Removing the key leaves the location free for the next StoreBlobNrCounter insert.
  cbhIndexEngine->DeleteKey(aTrans, &key, last, 0, cbhIndexPath.get());
  aFull = last;
  cbhBlobEngine->IncBlobNr(aFull);
}

// Records aFull as the last number used at its masked location, so that a later TakeBlobNrCounter
// there continues past it.
void TnxCachingBlobHandler::StoreBlobNrCounter(TnxBaseTransaction* aTrans, TnxBlobNr aFull, TnxBlobNr aMasked) {
  nxAssert((aMasked & ~cbhBlobNrMask) == 0 && aMasked == Masked(aFull), "BLOB number outside the mask");
  if (!cbhIndexPath) return;
  const auto key = static_cast<std::int64_t>(aMasked);
  if (cbhIndexEngine->InsertKey(aTrans, &key, aFull, 0, cbhIndexPath.get())) return;
  // A counter of the location exists: the newer number replaces it.
  if (cbhIndexEngine->FindKey(aTrans, &key, 0, 0, 0, cbhIndexPath.get(), skaEqualFirst,
                                           nullptr))
    cbhIndexEngine->DeleteKey(aTrans, &key, cbhIndexPath->RefNr, 0,
                                           cbhIndexPath.get());
  // Inserted again after any existing counter of the location has been removed.
  cbhIndexEngine->InsertKey(aTrans, &key, aFull, 0, cbhIndexPath.get());
}

// True only when the cache table exists and holds at least one record in its active transaction.
// FindCacheEntry and the insert and modify hooks skip all work otherwise.
bool TnxCachingBlobHandler::NeedNested() {
  if (!cbhCache) return false;
  std::uint32_t count = 0;
  cbhCache->Table()->RecordEngine()->GetRecordCount(cbhCache->GetActiveTrans(), count);
  return count > 0;
}

// ---- Operations --------------------------------------------------------------------------

TnxResult TnxCachingBlobHandler::Created(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                         TnxBlobNr& aBlobNr) {
  TnxBlobNr masked = 0;
  // The counter may replace the unmasked bits of aBlobNr; the caller gets the final number through
  // the reference.
  TakeBlobNrCounter(aTrans, aBlobNr, masked);
  return AddCacheEntry(aRecID, aFieldNo, 0, kCreated, aBlobNr, masked);
}

TnxResult TnxCachingBlobHandler::BlobCreate(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                            std::int32_t aFieldNo, TnxBlobNr& aBlobNr) {
  TimeoutNesting nesting;
  // Every engine call here that names an existing BLOB passes the masked number, so Created may
  // change the unmasked bits without losing the new BLOB.
  cbhBlobEngine->AddBlob(aTrans, aBlobNr);
  return Created(aTrans, aRecID, aFieldNo, aBlobNr);
}

TnxResult TnxCachingBlobHandler::BlobCreateFile(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                                std::int32_t aFieldNo, const nxString& aFileName,
                                                TnxBlobNr& aBlobNr) {
  TimeoutNesting nesting;
  cbhBlobEngine->AddFileBlob(aTrans, aFileName, aBlobNr);
  return Created(aTrans, aRecID, aFieldNo, aBlobNr);
}

TnxResult TnxCachingBlobHandler::BlobCreateLink(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                                std::int32_t aFieldNo, const nxString& aTableName,
                                                TnxBlobNr aTableBlobNr, TnxBlobNr& aBlobNr) {
  TimeoutNesting nesting;
  cbhBlobEngine->AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
  return Created(aTrans, aRecID, aFieldNo, aBlobNr);
}

TnxResult TnxCachingBlobHandler::BlobDelete(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                            std::int32_t aFieldNo, TnxBlobNr aBlobNr) {
  TimeoutNesting nesting;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  // A stored BLOB is not removed now: the delete-pending entry lets AfterModify remove it once the
  // record no longer names it.
  if (!FindCacheEntry(aRecID, aFieldNo, masked, entry))
    return AddCacheEntry(aRecID, aFieldNo, 0, kDeletePending, aBlobNr, masked);
  switch (entry.state) {
    // A BLOB created here was never owned by a record, so it is removed at once and its number is
    // offered for reuse.
    case kCreated:
      cbhBlobEngine->DeleteBlob(aTrans, masked);
      StoreBlobNrCounter(aTrans, aBlobNr, masked);
      return DeleteFoundEntry();
    // The working copy's entry is replaced by a delete-pending one, so the edits are dropped and
    // the stored BLOB is removed later.
    case kChanged: {
      const TnxResult deleted = DeleteFoundEntry();
      if (deleted != 0) return deleted;
      return AddCacheEntry(aRecID, aFieldNo, 0, kDeletePending, aBlobNr, masked);
    }
    // Deleting a BLOB that is already delete pending fails.
    default:
      return nxErrBlobGeneral;
  }
}

// Forgets any pending change to a BLOB; aBlobDeleted stays false on every path.
TnxResult TnxCachingBlobHandler::BlobFree(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                          TnxBlobNr aBlobNr, bool& aBlobDeleted) {
  TimeoutNesting nesting;
  aBlobDeleted = false;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  // With no entry there is nothing to undo, and the stored BLOB is left as it is.
  if (!FindCacheEntry(aRecID, aFieldNo, masked, entry)) return 0;
  if (entry.state == kCreated) {
    cbhBlobEngine->DeleteBlob(aTrans, masked);
    StoreBlobNrCounter(aTrans, aBlobNr, masked);
  }
  // For a delete-pending or changed entry, only the entry goes; the stored BLOB itself is kept.
  return DeleteFoundEntry();
}

TnxResult TnxCachingBlobHandler::BlobWrite(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                           std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                           std::uint32_t aLen, const void* aBlob) {
  TimeoutNesting nesting;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  // Created BLOBs are written in place in the engine, changed ones in their working copy, and
  // delete-pending ones refuse the write.
  if (FindCacheEntry(aRecID, aFieldNo, masked, entry)) {
    if (entry.state == kCreated) {
      cbhBlobEngine->Write(aTrans, masked, aOffset, aLen, aBlob);
      return 0;
    }
    if (entry.state == kChanged)
      return cbhCache->sbcBlobWrite(nxNullRecID, kCachedBlob, entry.cachedBlob, aOffset, aLen, aBlob);
    return nxErrBlobGeneral;
  }
  // The first change of a stored BLOB: a working copy takes it.
  if (const TnxResult made = EnsureCache()) return made;
  if (const TnxResult locked = cbhCache->sbcBeginContentLock(true, false, false)) return locked;
  TnxBlobNr copy = 0;
  // Copies the stored content into a new CachedBlob value. It passes -1 where BlobTruncate passes
  // the target length.
  TnxResult result = cbhCache->sbcBlobCopyPrim(cbhOwner, aFieldNo, masked, kCachedBlob, copy, -1);
  // The entry is added only after the copy succeeded, so it always names an existing working copy.
  if (result == 0) result = AddCacheEntry(aRecID, aFieldNo, copy, kChanged, aBlobNr, masked);
  if (result == 0) result = cbhCache->sbcBlobWrite(nxNullRecID, kCachedBlob, copy, aOffset, aLen, aBlob);
  return result;
}

TnxResult TnxCachingBlobHandler::BlobTruncate(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                              std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aBlobLength) {
  TimeoutNesting nesting;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  if (FindCacheEntry(aRecID, aFieldNo, masked, entry)) {
    if (entry.state == kCreated) {
      cbhBlobEngine->Truncate(aTrans, masked, aBlobLength);
      return 0;
    }
    if (entry.state == kChanged)
      return cbhCache->sbcBlobTruncate(nxNullRecID, kCachedBlob, entry.cachedBlob, aBlobLength);
    return nxErrBlobGeneral;
  }
  // As in BlobWrite, except that the copy is cut to aBlobLength as it is made, so no separate
  // truncate follows.
  if (const TnxResult made = EnsureCache()) return made;
  if (const TnxResult locked = cbhCache->sbcBeginContentLock(true, false, false)) return locked;
  TnxBlobNr copy = 0;
  TnxResult result = cbhCache->sbcBlobCopyPrim(cbhOwner, aFieldNo, masked, kCachedBlob, copy, aBlobLength);
  if (result == 0) result = AddCacheEntry(aRecID, aFieldNo, copy, kChanged, aBlobNr, masked);
  return result;
}

TnxResult TnxCachingBlobHandler::BlobReplace(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                             std::int32_t aFieldNo, TnxBlobNr& aBlobNr, std::uint32_t aLen,
                                             const void* aBlob) {
  TimeoutNesting nesting;
  // Zero-length content leaves an absent BLOB absent and empties an existing one.
  if (aLen == 0) return aBlobNr == 0 ? 0 : BlobTruncate(aTrans, aRecID, aFieldNo, aBlobNr, 0);
  // Without a BLOB, a new one is created and filled. It is addressed through the number as Created
  // left it.
  if (aBlobNr == 0) {
    cbhBlobEngine->AddBlob(aTrans, aBlobNr);
    const TnxResult result = Created(aTrans, aRecID, aFieldNo, aBlobNr);
    cbhBlobEngine->Write(aTrans, Masked(aBlobNr), 0, aLen, aBlob);
    return result;
  }
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  if (FindCacheEntry(aRecID, aFieldNo, masked, entry)) {
    if (entry.state == kCreated) {
      // Writing and then truncating cuts longer old content. For example, with 100 old bytes and
      // aLen 40, bytes 0 to 40 are overwritten, then the length is set to 40.
      cbhBlobEngine->Write(aTrans, masked, 0, aLen, aBlob);
      cbhBlobEngine->Truncate(aTrans, masked, aLen);
      return 0;
    }
    if (entry.state == kChanged) {
      TnxResult result = cbhCache->sbcBlobWrite(nxNullRecID, kCachedBlob, entry.cachedBlob, 0, aLen, aBlob);
      if (result == 0) result = cbhCache->sbcBlobTruncate(nxNullRecID, kCachedBlob, entry.cachedBlob, aLen);
      return result;
    }
    return nxErrBlobGeneral;
  }
  // A replacement needs no copy of the old content.
  if (const TnxResult made = EnsureCache()) return made;
  TnxBlobNr copy = 0;
  TnxResult result = cbhCache->sbcBlobCreate(nxNullRecID, kCachedBlob, copy);
  if (result == 0) result = AddCacheEntry(aRecID, aFieldNo, copy, kChanged, aBlobNr, masked);
  if (result != 0) return result;
  result = cbhCache->sbcBlobWrite(nxNullRecID, kCachedBlob, copy, 0, aLen, aBlob);
  // If the write fails, the entry just added is looked up and removed, leaving the stored BLOB
  // unchanged; the result of that delete is not checked.
  if (result != 0 && FindCacheEntry(aRecID, aFieldNo, masked, entry)) DeleteFoundEntry();
  return result;
}

TnxResult TnxCachingBlobHandler::BlobGetLength(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                               std::int32_t aFieldNo, bool aReadOld, TnxBlobNr aBlobNr,
                                               std::uint32_t& aLength) {
  TimeoutNesting nesting;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  // aReadOld skips the cache so that the stored length is returned even while a working copy
  // exists; a created entry also falls through to the engine.
  if (!aReadOld && FindCacheEntry(aRecID, aFieldNo, masked, entry)) {
    if (entry.state == kChanged)
      return cbhCache->sbcBlobGetLength(nxNullRecID, kCachedBlob, entry.cachedBlob, aLength, false, nullptr);
    if (entry.state != kCreated) return nxErrBlobGeneral;
  }
  return static_cast<TnxResult>(
      cbhBlobEngine->GetBlobLength(aTrans, masked, nxBlobLinkLengthOf(cbhBlobLinkHandler), aLength));
}

bool TnxCachingBlobHandler::BlobIsLink(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                       TnxBlobNr aBlobNr, nxString& aSrcTableName, TnxBlobNr& aSrcTableBlobNr) {
  TimeoutNesting nesting;
  // Cleared first, so the name is empty whenever no link is reported from the cache paths.
  aSrcTableName.clear();
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  if (FindCacheEntry(aRecID, aFieldNo, masked, entry)) {
    if (entry.state == kChanged)
      return cbhCache->sbcBlobIsLink(nxNullRecID, kCachedBlob, entry.cachedBlob, aSrcTableName, aSrcTableBlobNr);
    // A delete-pending BLOB is reported as no link.
    if (entry.state != kCreated) return false;
  }
  return cbhBlobEngine->IsBlobLink(aTrans, masked, aSrcTableName, aSrcTableBlobNr);
}

TnxResult TnxCachingBlobHandler::BlobRead(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                          bool aReadOld, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                          std::uint32_t aLen, TStream& aStream, std::uint32_t* aBlobLen) {
  TimeoutNesting nesting;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  // As in BlobGetLength, aReadOld reads the stored BLOB. When aBlobLen is given, it is filled
  // before the content is read, from the same source.
  if (!aReadOld && FindCacheEntry(aRecID, aFieldNo, masked, entry)) {
    if (entry.state == kChanged) {
      if (aBlobLen) {
        const TnxResult length =
            cbhCache->sbcBlobGetLength(nxNullRecID, kCachedBlob, entry.cachedBlob, *aBlobLen, false, nullptr);
        if (length != 0) return length;
      }
      return cbhCache->sbcBlobRead(nxNullRecID, kCachedBlob, entry.cachedBlob, aOffset, aLen, aStream, false,
                                   nullptr);
    }
    if (entry.state != kCreated) return nxErrBlobGeneral;
  }
  if (aBlobLen) {
    const auto length = static_cast<TnxResult>(
        cbhBlobEngine->GetBlobLength(aTrans, masked, nxBlobLinkLengthOf(cbhBlobLinkHandler), *aBlobLen));
    if (length != 0) return length;
  }
  return static_cast<TnxResult>(
      cbhBlobEngine->Read(aTrans, masked, aOffset, aLen, nxBlobLinkReadOf(cbhBlobLinkHandler), aStream));
}

bool TnxCachingBlobHandler::BlobReadWhole(TnxBaseTransaction* aTrans, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                          std::uint32_t aMax, std::string& aBytes) {
  TimeoutNesting nesting;
  const TnxBlobNr masked = Masked(aBlobNr);
  Entry entry;
  // Returns false for any BLOB with a cache entry, whatever its state, so only BLOBs with no
  // pending change are read whole from the engine.
  if (FindCacheEntry(nxNullRecID, aFieldNo, masked, entry)) return false;
  return cbhBlobEngine->ReadWhole(aTrans, masked, aMax, aBytes);
}

bool TnxCachingBlobHandler::BlobVerifyNr(TnxBaseTransaction*, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                         TnxBlobNr aBlobNr) {
  TimeoutNesting nesting;
  Entry entry;
  // True only for created or changed entries; a stored BLOB without an entry also gives false.
  return FindCacheEntry(aRecID, aFieldNo, Masked(aBlobNr), entry) && entry.state != kDeletePending;
}

TnxResult TnxCachingBlobHandler::BlobModified(TnxBaseTransaction*, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                              TnxBlobNr aBlobNr, bool& aChanged) {
  TimeoutNesting nesting;
  Entry entry;
  // Every entry counts as a change, delete pending included; the result is always 0.
  aChanged = FindCacheEntry(aRecID, aFieldNo, Masked(aBlobNr), entry);
  return 0;
}

TnxResult TnxCachingBlobHandler::BlobsCancel(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
  TimeoutNesting nesting;
  // aRefNr 0 cancels every entry. An entry whose RefNr is null matches any aRefNr, since only
  // non-null values that differ are skipped.
  if (!NeedNested()) return 0;
  // The walk deletes: first the keys of the entries present now, then each
  // one visited once.
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  std::vector<TnxBlobNr> keys;
  TnxResult result = cbhCache->SetToBegin();
  while (result == 0 && cbhCache->RecordGetNext(nxltNoLock, cbhCacheRecord.get()) == 0) {
    bool isNull = false;
    const std::int64_t refNr = readInt64(fields, kRefNr, cbhCacheRecord.get(), isNull);
    if (aRefNr != 0 && !isNull && static_cast<TnxRefNr>(refNr) != aRefNr) continue;
    keys.push_back(static_cast<TnxBlobNr>(readInt64(fields, kBlobNr, cbhCacheRecord.get(), isNull)));
  }
  for (const TnxBlobNr masked : keys) {
    Entry entry;
    // Looked up again by key, with no field or record checks. A key whose entry is no longer there
    // is skipped.
    if (!FindCacheEntry(nxNullRecID, -1, masked, entry)) continue;
    if (entry.state == kCreated && masked != 0) {
      cbhBlobEngine->DeleteBlob(aTrans, masked);
      // The full number kept in the entry feeds the counter, since the key holds only the masked
      // bits.
      StoreBlobNrCounter(aTrans, entry.unmasked, masked);
    }
    const TnxResult deleted = DeleteFoundEntry();
    if (deleted != 0) return deleted;
  }
  return 0;
}

// ---- Hooks -------------------------------------------------------------------------------


TnxResult TnxCachingBlobHandler::BeforeInsert(TnxBaseTransaction* aTrans, void* aRecord) {
  // With an empty cache, no field of the new record can name a pending BLOB.
  if (!NeedNested()) return 0;
  return Hook(aTrans, [&]() -> TnxResult {
    for (const std::int32_t field : cbhBlobFields) {
      if (cbhFieldsDescriptor->IsRecordFieldNull(field, aRecord)) continue;
      const TnxBlobNr masked = Masked(FieldBlobNr(cbhFieldsDescriptor, field, aRecord));
      // A number whose masked part is 0 names no BLOB, so the field is written null.
      if (masked == 0) {
        cbhFieldsDescriptor->SetRecordFieldNull(field, aRecord, true);
        continue;
      }
      Entry entry;
      const bool found = FindCacheEntry(nxNullRecID, field, masked, entry);
      // A record not yet inserted cannot own a delete-pending or changed BLOB.
      if (found && entry.state != kCreated) return nxErrBlobGeneral;
      // When FreeBlob returns true, the field is written null; the entry is dropped in either
      // case.
      if (cbhBlobEngine->FreeBlob(aTrans, masked)) cbhFieldsDescriptor->SetRecordFieldNull(field, aRecord, true);
      // The record owns the BLOB now.
      if (found && DeleteFoundEntry() != 0) return nxErrBlobGeneral;
    }
    return 0;
  });
}

TnxResult TnxCachingBlobHandler::BeforeModify(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                              const void* aOldRecord, void* aNewRecord) {
  // Runs before the record write and prepares the new record so that AfterModify can settle each
  // field by comparing the old and new numbers.
  if (!NeedNested()) return 0;
  return Hook(aTrans, [&]() -> TnxResult {
    for (const std::int32_t field : cbhBlobFields) {
      if (cbhFieldsDescriptor->IsRecordFieldNull(field, aNewRecord)) continue;
      TnxBlobNr value = FieldBlobNr(cbhFieldsDescriptor, field, aNewRecord);
      const TnxBlobNr masked = Masked(value);
      const TnxBlobNr old = FieldBlobNr(cbhFieldsDescriptor, field, aOldRecord);
      // A zero masked number is written null, as in BeforeInsert.
      if (masked == 0) {
        cbhFieldsDescriptor->SetRecordFieldNull(field, aNewRecord, true);
        continue;
      }
      Entry entry;
      // With no entry, only the FreeBlob check applies and the field keeps its BLOB.
      if (!FindCacheEntry(aRecID, field, masked, entry)) {
        if (cbhBlobEngine->FreeBlob(aTrans, masked)) cbhFieldsDescriptor->SetRecordFieldNull(field, aNewRecord, true);
        continue;
      }
      switch (entry.state) {
        // A created entry is kept unless FreeBlob nulls the field; AfterModify's takeNew needs
        // that entry to hand the BLOB to the record.
        case kCreated:
          if (cbhBlobEngine->FreeBlob(aTrans, masked)) {
            if (DeleteFoundEntry() != 0) return nxErrBlobGeneral;
            cbhFieldsDescriptor->SetRecordFieldNull(field, aNewRecord, true);
          }
          break;
        // An emptied working copy becomes a deletion, and an edited one with an unchanged number
        // gets a new number. Any other case leaves the field as it is.
        case kChanged: {
          std::uint32_t length = 0;
          const TnxResult got =
              cbhCache->sbcBlobGetLength(nxNullRecID, kCachedBlob, entry.cachedBlob, length, false, nullptr);
          if (got != 0) return got;
          if (length == 0) {
            // The stored BLOB goes once the record no longer names it.
            if (DeleteFoundEntry() != 0) return nxErrBlobGeneral;
            // Keyed by the same masked number, so AfterModify, seeing the nulled new field, finds
            // this entry and deletes the stored BLOB.
            const TnxResult added = AddCacheEntry(aRecID, field, 0, kDeletePending, value, masked);
            if (added != 0) return added;
            cbhFieldsDescriptor->SetRecordFieldNull(field, aNewRecord, true);
          } else if (old == value) {
            // Readers holding the old number learn that the BLOB changed.
            cbhBlobEngine->IncBlobNr(value);
            cbhFieldsDescriptor->SetRecordField(field, aNewRecord, &value);
          }
          break;
        }
        default:
          return nxErrBlobGeneral;
      }
    }
    return 0;
  });
}

TnxResult TnxCachingBlobHandler::AfterModify(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                             const void* aOldRecord, const void* aNewRecord) {
  // Compares the masked numbers of the old and new record per field. From 0 to a BLOB takes a
  // created BLOB, from a BLOB to 0 removes a pending delete, and equal numbers write a working
  // copy back. Two different BLOBs drop the old one and take the new.
  if (!NeedNested()) return 0;
  return Hook(aTrans, [&]() -> TnxResult {
    for (const std::int32_t field : cbhBlobFields) {
      const TnxBlobNr oldFull = FieldBlobNr(cbhFieldsDescriptor, field, aOldRecord);
      // A value kept in its number has no entry here: a change away from it
      // drops nothing and a change to it takes nothing.
      const auto unkept = [](TnxBlobNr aNr) { return TnxSegmentedBlobEngine::IsNumberValue(aNr) ? 0 : aNr; };
      const TnxBlobNr om = unkept(Masked(oldFull));
      const TnxBlobNr nm = unkept(Masked(FieldBlobNr(cbhFieldsDescriptor, field, aNewRecord)));
      Entry entry;
      // The new BLOB must be one created here; the record owns it now.
      auto takeNew = [&]() -> TnxResult {
        // The new number must have a created entry; otherwise the record would name a BLOB that
        // nothing made here.
        if (!FindCacheEntry(aRecID, field, nm, entry) || entry.state != kCreated) return nxErrBlobGeneral;
        return DeleteFoundEntry() == 0 ? 0 : nxErrBlobGeneral;
      };
      auto dropOld = [&]() -> TnxResult {
        cbhBlobEngine->DeleteBlob(aTrans, om);
        StoreBlobNrCounter(aTrans, oldFull, om);
        return 0;
      };
      // Neither side names a stored BLOB, so nothing changes for this field.
      if (om == 0 && nm == 0) continue;
      if (om == 0) {
        if (const TnxResult taken = takeNew()) return taken;
      } else if (nm == 0) {
        // No entry means no delete was asked for, and the old BLOB is left in place.
        if (!FindCacheEntry(aRecID, field, om, entry)) continue;
        if (entry.state != kDeletePending) return nxErrBlobGeneral;
        dropOld();
        if (DeleteFoundEntry() != 0) return nxErrBlobGeneral;
      } else if (om == nm) {
        // Equal numbers need a changed entry; a field with no entry was not edited.
        if (!FindCacheEntry(aRecID, field, om, entry)) continue;
        if (entry.state != kChanged) return nxErrBlobGeneral;
        // The content lock is held only for the copy and is ended before the copy's result is
        // checked.
        if (const TnxResult locked = cbhCache->sbcBeginContentLock(false, false, false)) return locked;
        const TnxResult copied = cbhOwner->sbcBlobCopyContentPrim(cbhCache.get(), kCachedBlob, entry.cachedBlob, field,
                                                                  nm, -1);
        cbhCache->sbcEndContentLock();
        if (copied != 0) return copied;
        // Looked up again so that DeleteFoundEntry acts on a freshly read record after the copy.
        if (!FindCacheEntry(aRecID, field, om, entry) || DeleteFoundEntry() != 0) return nxErrBlobGeneral;
      } else {
        nxString fileName;
        // The old BLOB is dropped when a delete is pending or when it is a file BLOB; any other
        // old BLOB blocks the change with nxErrBlobGeneral.
        if (FindCacheEntry(aRecID, field, om, entry) && entry.state == kDeletePending) {
          dropOld();
          if (DeleteFoundEntry() != 0) return nxErrBlobGeneral;
        } else if (cbhBlobEngine->IsFileBlob(aTrans, om, fileName)) {
          dropOld();
        } else {
          return nxErrBlobGeneral;
        }
        if (const TnxResult taken = takeNew()) return taken;
      }
    }
    return 0;
  });
}

TnxResult TnxCachingBlobHandler::AfterDelete(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                             const void* aRecord) {
  // Runs even with an empty cache: every non-zero BLOB of the deleted record is removed from the
  // engine.
  return Hook(aTrans, [&]() -> TnxResult {
    for (const std::int32_t field : cbhBlobFields) {
      const TnxBlobNr full = FieldBlobNr(cbhFieldsDescriptor, field, aRecord);
      const TnxBlobNr masked = Masked(full);
      if (masked == 0) continue;
      Entry entry;
      // A pending entry for the BLOB goes first, so no entry names a removed BLOB.
      if (FindCacheEntry(aRecID, field, masked, entry))
        if (const TnxResult deleted = DeleteFoundEntry()) return deleted;
      // The full number from the record goes to the counter, so a later create at this location
      // continues past it.
      cbhBlobEngine->DeleteBlob(aTrans, masked);
      StoreBlobNrCounter(aTrans, full, masked);
    }
    return 0;
  });
}
