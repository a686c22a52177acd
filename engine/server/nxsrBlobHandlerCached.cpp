/*
 * Implements the BLOB handler of cache cursors on top of TnxBlobCacheHandlerBase, and keeps two
 * stores apart. The first is a per-cursor cache-info result set with one row per BLOB created,
 * changed or deleted here. The second is the "$CachedBlobs" index, which maps a 28-byte key to a
 * local BLOB holding fetched content. Reads try the cache-info entry first (unless the old value
 * is asked for), then the index, and return 3 when neither holds the BLOB. Writes either change
 * the entry's own local BLOB and clear Flushed, or copy the indexed content into a new local BLOB
 * under a cbsiModified entry. FindCacheEntry leaves the found row in cbhCacheRecord, and
 * RewriteFoundEntry, DeleteFoundEntry and Unflush act on that row, so they must follow a
 * successful FindCacheEntry with no other lookup in between.
 */
#include "nxsrBlobHandlerCached.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxllStreams.h"
#include "nxllSync.h"
#include "nxsrServerEngine.h"
#include "nxsrTimeoutHandling.h"

PL_CLASS_INFO_IMPL(TnxCachedBlobHandler, TnxBaseBlobHandler, "TnxCachedBlobHandler", nullptr)

namespace {

// Fields of the cache-info table.
constexpr std::int32_t kCiRefNr = 0;
// Each constant must equal the position at which infoDictionary adds its field. kCiRefNr to
// kCiBlobNr are also the Default index key fields, in that order.
constexpr std::int32_t kCiInsertLSN = 1;
constexpr std::int32_t kCiFieldNo = 2;
constexpr std::int32_t kCiBlobNr = 3;
constexpr std::int32_t kCiState = 4;
constexpr std::int32_t kCiCacheBlobNr = 5;
constexpr std::int32_t kCiCacheFileName = 6;
constexpr std::int32_t kCiFlushed = 7;
constexpr std::int32_t kCiEverFlushed = 8;

// Read paths return this when no cache-info entry and no "$CachedBlobs" copy exists for the key.
constexpr TnxResult kCiCacheInvalid = 3;
// NextTemporaryBlobNr ORs a counter value into the low half, and IsTemporaryBlobNr tests the high
// half. Example: counter value 1 gives 0xFFFFFFFF00000001.
constexpr auto kCiTemporaryHigh = static_cast<TnxBlobNr>(0xFFFFFFFF00000000ull);

// Taken only on the slow path of building the dictionary and when nxsrBlobHandlerCachedFinalize
// releases it.
TnxPadlock gInfoDictionaryLock;
// Shared by every handler. It is stored with release order, so a reader that loads a non-null
// pointer with acquire also sees the completed field and index descriptors.
std::atomic<TnxServerDataDict*> gInfoDictionary{nullptr};

// Double-checked creation: the first load serves the common case without locking, and the second
// load under the padlock keeps two first callers from each building a dictionary.
TnxServerDataDict* infoDictionary() {
  if (TnxServerDataDict* dict = gInfoDictionary.load(std::memory_order_acquire)) return dict;
  TnxPadlockGuard guard(gInfoDictionaryLock);
  if (TnxServerDataDict* dict = gInfoDictionary.load(std::memory_order_acquire)) return dict;
  // Held by TnxOwned until release() hands the pointer to the global below.
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
  // The order of these AddField calls defines the kCi field numbers, so a field added or moved
  // here shifts every constant after it.
  fields->AddField(u"RefNr", u"", nxtInt64, 0, 0, true);
  fields->AddField(u"InsertLSN", u"", nxtInt64, 0, 0, true);
  fields->AddField(u"FieldNo", u"", nxtInt32, 0, 0, true);
  fields->AddField(u"BlobNr", u"", nxtInt64, 0, 0, true);
  fields->AddField(u"BlobStateInfo", u"", nxtByte, 0, 0, true);
  fields->AddField(u"CacheBlobNr", u"", nxtInt64, 0, 0, false);
  fields->AddField(u"CacheFileName", u"", nxtWideString, 260, 0, false);
  fields->AddField(u"Flushed", u"", nxtBoolean, 0, 0, false);
  fields->AddField(u"EverFlushed", u"", nxtBoolean, 0, 0, false);
  TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
  // The sequential-access index is replaced by Default, whose composite key is the four key
  // fields, added in kCi order.
  indices->RemoveIndex(u"Sequential Access Index");
  TnxIndexDescriptor* index =
      indices->AddIndex(u"Default", 0, idNone, u"", &TnxNoNullCompKeyDescriptor::staticClassInfo());
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index->KeyDescriptor());
  for (std::int32_t field : {kCiRefNr, kCiInsertLSN, kCiFieldNo, kCiBlobNr}) key->Add(field);
  // Published only after all fields and the key are described.
  gInfoDictionary.store(dict.release(), std::memory_order_release);
  return gInfoDictionary.load();
}

// Reads one field into a T, or returns aDefault when the field is NULL. Callers pick T to match
// the type declared in infoDictionary (int64 for nxtInt64, uint8 for nxtByte).
template <class T>
T cachedFieldOr(TnxFieldsDescriptor* aFields, std::int32_t aField, const void* aRecord, T aDefault) {
  bool isNull = false;
  T value{};
  aFields->GetRecordField(aField, aRecord, isNull, &value);
  return isNull ? aDefault : value;
}

// The 28-byte "$CachedBlobs" key.
struct CachedBlobsKey {
  std::uint8_t bytes[28];
  CachedBlobsKey(TnxBlobNr aBlobNr, std::int32_t aFieldNo, const TnxRecID& aRecID) {
    // RefNr is widened to 64 bits so its slot is always 8 bytes.
    const auto refNr = static_cast<std::int64_t>(aRecID.ridRefNr);
    const std::int64_t insertLSN = aRecID.ridInsertLSN;
    std::memcpy(bytes, &aBlobNr, 8);
    std::memcpy(bytes + 8, &aFieldNo, 4);
    std::memcpy(bytes + 12, &refNr, 8);
    std::memcpy(bytes + 20, &insertLSN, 8);
  }
};

}  // namespace

// The pointer is swapped out under the same padlock that guards creation. Handlers built earlier
// must no longer touch the dictionary, because it is freed here.
void nxsrBlobHandlerCachedFinalize() {
  TnxPadlockGuard guard(gInfoDictionaryLock);
  TnxServerDataDict* dict = gInfoDictionary.exchange(nullptr);
  nxFreeAndNil(dict);
}

// ---- Life --------------------------------------------------------------------------------

TnxCachedBlobHandler::TnxCachedBlobHandler(TnxServerTableCursor* aOwner, TnxBaseBlobEngine* aBlobEngine,
                                           TnxBaseBlobLinkHandler* aBlobLinkHandler,
                                           TnxFieldsDescriptor* aFieldsDescriptor)
    : TnxBlobCacheHandlerBase(aOwner, aBlobEngine, aBlobLinkHandler, aFieldsDescriptor,
                              aOwner->CacheableInfo() ? aOwner->CacheableInfo()->ciCachedBlobsIndex : -1) {
  // Builds the shared dictionary now, so later cache-info work finds it through the lock-free
  // load.
  infoDictionary();
}

// ---- The cache-info table ----------------------------------------------------------------

TnxServerDataDict* TnxCachedBlobHandler::CacheDictionary() { return infoDictionary(); }

// Writes only the four key fields. Callers run InitRecord first, so every other field of the
// buffer starts out empty.
void TnxCachedBlobHandler::SetKeyFields(PnxRecordBuffer aRecord, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                        TnxBlobNr aBlobNr) {
  // A record copy not stored yet keys as zero: the fields hold 0, never NULL.
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  const auto refNr = static_cast<std::int64_t>(aRecID.ridRefNr);
  const std::int64_t insertLSN = aRecID.ridInsertLSN;
  const auto blobNr = static_cast<std::int64_t>(aBlobNr);
  fields->SetRecordField(kCiRefNr, aRecord, &refNr);
  fields->SetRecordField(kCiInsertLSN, aRecord, &insertLSN);
  fields->SetRecordField(kCiFieldNo, aRecord, &aFieldNo);
  fields->SetRecordField(kCiBlobNr, aRecord, &blobNr);
}

// Looks up the exact four-field key. On success cbhCacheRecord holds the found row until the next
// lookup. It returns false without a cache table or when the key is absent. NULL fields read back
// as state 0, cache BLOB 0 and not flushed.
bool TnxCachedBlobHandler::FindCacheEntry(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                          Entry& aEntry) {
  if (!cbhCache) return false;
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  // A separate key buffer keeps cbhCacheRecord free to receive the found row.
  fields->InitRecord(cbhCacheRecordAsKey.get());
  SetKeyFields(cbhCacheRecordAsKey.get(), aRecID, aFieldNo, aBlobNr);
  // The 4 matches the four key fields set above, just as RangeRecord passes 1 or 2 for a partial
  // key.
  if (cbhCache->RecordGetForKey(4, 0, false, cbhCacheRecordAsKey.get(), cbhCacheRecord.get(), true, true) != 0) return false;
  aEntry.state = static_cast<TnxCachedBlobStateInfo>(cachedFieldOr<std::uint8_t>(fields, kCiState, cbhCacheRecord.get(), 0));
  aEntry.cacheBlobNr = static_cast<TnxBlobNr>(cachedFieldOr<std::int64_t>(fields, kCiCacheBlobNr, cbhCacheRecord.get(), 0));
  aEntry.flushed = cachedFieldOr<bool>(fields, kCiFlushed, cbhCacheRecord.get(), false);
  aEntry.everFlushed = cachedFieldOr<bool>(fields, kCiEverFlushed, cbhCacheRecord.get(), false);
  return true;
}

// EnsureCache creates the cache table on first use, and any nonzero result from it is returned
// unchanged. The row is built in cbhCacheRecord, so a row found earlier is no longer held there
// afterwards.
TnxResult TnxCachedBlobHandler::AddCacheEntry(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                              const nxString& aFileName, TnxBlobNr aCacheBlobNr,
                                              TnxCachedBlobStateInfo aState, TnxBlobNr aBlobNr) {
  if (const TnxResult made = EnsureCache()) return made;
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  fields->InitRecord(cbhCacheRecord.get());
  SetKeyFields(cbhCacheRecord.get(), aRecID, aFieldNo, aBlobNr);
  const auto state = static_cast<std::uint8_t>(aState);
  fields->SetRecordField(kCiState, cbhCacheRecord.get(), &state);
  // An empty file name stays NULL, which GetBlobCacheInfos reads as no file name.
  if (!aFileName.empty())
    fields->fsdSetFieldByIndexAsVariant(cbhCacheRecord.get(), kCiCacheFileName, platform::Variant(aFileName));
  // Zero stays NULL, so a cbsiCreatedFile or cbsiDeleted entry has no local BLOB. FindCacheEntry
  // reads NULL back as 0.
  if (aCacheBlobNr != 0) {
    const auto cached = static_cast<std::int64_t>(aCacheBlobNr);
    fields->SetRecordField(kCiCacheBlobNr, cbhCacheRecord.get(), &cached);
  }
  return cbhCache->RecordInsert(nxltNoLock, cbhCacheRecord.get(), nullptr);
}

// Every nonzero modify result becomes nxErrBlobGeneral, so the engine's own code is lost.
TnxResult TnxCachedBlobHandler::RewriteFoundEntry() {
  return cbhCache->RecordModify(cbhCacheRecord.get(), true, nullptr) == 0 ? 0 : nxErrBlobGeneral;
}

// Removes the row held in cbhCacheRecord, mapping any failure to nxErrBlobGeneral as
// RewriteFoundEntry does.
TnxResult TnxCachedBlobHandler::DeleteFoundEntry() {
  return cbhCache->RecordDelete(cbhCacheRecord.get(), 0) == 0 ? 0 : nxErrBlobGeneral;
}

// No rewrite happens when Flushed is already clear. EverFlushed is left as it was.
TnxResult TnxCachedBlobHandler::Unflush(const Entry& aEntry) {
  if (!aEntry.flushed) return 0;
  cbhCache->FieldsDescriptor()->SetRecordFieldNull(kCiFlushed, cbhCacheRecord.get(), true);
  return RewriteFoundEntry();
}

// Counts the rows through the cache table's record engine in its active transaction. Without a
// cache table there are no entries.
bool TnxCachedBlobHandler::NeedNested() {
  if (!cbhCache) return false;
  std::uint32_t count = 0;
  cbhCache->Table()->RecordEngine()->GetRecordCount(cbhCache->GetActiveTrans(), count);
  return count > 0;
}

// fetch_add returns the value before the increment, so the first call yields low half 1 and the
// fifth yields 5.
TnxBlobNr TnxCachedBlobHandler::NextTemporaryBlobNr() {
  return kCiTemporaryHigh | (cbhCreatedBlobsCounter.fetch_add(1, std::memory_order_acq_rel) + 1);
}

// Without an index path (no "$CachedBlobs"), every lookup misses. On a hit, the path's RefNr is
// the reference stored with the key, which is the local BLOB.
bool TnxCachedBlobHandler::IndexLookup(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::int32_t aFieldNo,
                                       const TnxRecID& aRecID, TnxBlobNr& aLocalBlobNr) {
  if (!cbhIndexPath) return false;
  const CachedBlobsKey key(aBlobNr, aFieldNo, aRecID);
  if (!cbhIndexEngine->FindKey(aTrans, key.bytes, 0, 0, 0, cbhIndexPath.get(), skaEqualFirst,
                                          nullptr))
    return false;
  aLocalBlobNr = cbhIndexPath->RefNr;
  return true;
}

// Buffers the source in a memory stream, clamped to aMaxLength, then writes it into a freshly
// added BLOB. An empty source still yields a new, empty BLOB. Example: truncating 100 bytes to 40
// copies only the first 40.
TnxBlobNr TnxCachedBlobHandler::CopyLocal(TnxBaseTransaction* aTrans, TnxBlobNr aSource, std::uint32_t aMaxLength) {
  TnxOwned<TnxMemoryStream> content(platform::create<TnxMemoryStream>());
  std::uint32_t length = 0;
  cbhBlobEngine->GetBlobLength(aTrans, aSource, nxBlobLinkLengthOf(cbhBlobLinkHandler), length);
  length = std::min(length, aMaxLength);
  if (length > 0) cbhBlobEngine->Read(aTrans, aSource, 0, length, nxBlobLinkReadOf(cbhBlobLinkHandler), *content);
  TnxBlobNr copy = 0;
  cbhBlobEngine->AddBlob(aTrans, copy);
  // The stream's size, not the requested length, decides how much is written.
  const auto stored = static_cast<std::uint32_t>(content->Size());
  if (stored > 0) cbhBlobEngine->Write(aTrans, copy, 0, stored, content->Memory());
  return copy;
}

// ---- Creating ----------------------------------------------------------------------------

TnxResult TnxCachedBlobHandler::BlobCreate(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                           std::int32_t aFieldNo, TnxBlobNr& aBlobNr) {
  // The new local BLOB carries the content, while the temporary number only keys the cache-info
  // entry and is handed back through aBlobNr.
  TimeoutNesting nesting;
  aBlobNr = NextTemporaryBlobNr();
  TnxBlobNr local = 0;
  cbhBlobEngine->AddBlob(aTrans, local);
  return AddCacheEntry(aRecID, aFieldNo, nxString(), local, cbsiCreated, aBlobNr);
}

// No local BLOB is made: the entry holds only the file name. Reads and writes then fail on it,
// because its state is neither cbsiCreated nor cbsiModified.
TnxResult TnxCachedBlobHandler::BlobCreateFile(TnxBaseTransaction*, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                               const nxString& aFileName, TnxBlobNr& aBlobNr) {
  TimeoutNesting nesting;
  aBlobNr = NextTemporaryBlobNr();
  return AddCacheEntry(aRecID, aFieldNo, aFileName, 0, cbsiCreatedFile, aBlobNr);
}

TnxResult TnxCachedBlobHandler::BlobCreateLink(TnxBaseTransaction*, const TnxRecID&, std::int32_t, const nxString&,
                                               TnxBlobNr, TnxBlobNr&) {
  return NotSupported(u"BlobCreateLink");
}

// ---- Reading -----------------------------------------------------------------------------

TnxResult TnxCachedBlobHandler::BlobRead(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                         bool aReadOld, TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                                         TStream& aStream, std::uint32_t* aBlobLen) {
  TimeoutNesting nesting;
  TnxBlobNr local = 0;
  Entry entry;
  // With aReadOld the cache-info entry is skipped, and the unchanged copy comes from
  // "$CachedBlobs". An entry found for the current value must have local content: a deleted or
  // file entry fails with nxErrBlobGeneral instead of falling back to the index.
  if (!aReadOld && FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) {
    if (entry.state != cbsiCreated && entry.state != cbsiModified) return nxErrBlobGeneral;
    local = entry.cacheBlobNr;
  } else if (!cbhIndexPath) {
    return NotSupported(u"BlobRead");
  } else if (!IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local)) {
    return kCiCacheInvalid;
  }
  // The full length is fetched before the read, so a caller asking for part of the BLOB still
  // learns its size. A failing length request stops the read.
  if (aBlobLen) {
    const auto length = static_cast<TnxResult>(
        cbhBlobEngine->GetBlobLength(aTrans, local, nxBlobLinkLengthOf(cbhBlobLinkHandler), *aBlobLen));
    if (length != 0) return length;
  }
  return static_cast<TnxResult>(
      cbhBlobEngine->Read(aTrans, local, aOffset, aLen, nxBlobLinkReadOf(cbhBlobLinkHandler), aStream));
}

// Same lookup order and results as BlobRead, but it only asks for the length.
TnxResult TnxCachedBlobHandler::BlobGetLength(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                              std::int32_t aFieldNo, bool aReadOld, TnxBlobNr aBlobNr,
                                              std::uint32_t& aLength) {
  TimeoutNesting nesting;
  TnxBlobNr local = 0;
  Entry entry;
  if (!aReadOld && FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) {
    if (entry.state != cbsiCreated && entry.state != cbsiModified) return nxErrBlobGeneral;
    local = entry.cacheBlobNr;
  } else if (!cbhIndexPath) {
    return NotSupported(u"BlobGetLength");
  } else if (!IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local)) {
    return kCiCacheInvalid;
  }
  return static_cast<TnxResult>(
      cbhBlobEngine->GetBlobLength(aTrans, local, nxBlobLinkLengthOf(cbhBlobLinkHandler), aLength));
}

// Cached BLOBs are never reported as links here. The source table name is cleared and the source
// number is left as passed.
bool TnxCachedBlobHandler::BlobIsLink(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                      nxString& aSrcTableName, TnxBlobNr&) {
  aSrcTableName.clear();
  return false;
}

// aChanged is cleared before the error, so the caller never reads a value left over from before.
TnxResult TnxCachedBlobHandler::BlobModified(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                             bool& aChanged) {
  aChanged = false;
  return NotSupported(u"BlobModified");
}

// Unlike the reads, this consults the cache-info entry whatever the caller wants to read. A
// deleted or file entry makes the number invalid even when "$CachedBlobs" still holds a copy.
bool TnxCachedBlobHandler::BlobVerifyNr(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                        TnxBlobNr aBlobNr) {
  TimeoutNesting nesting;
  Entry entry;
  if (FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry))
    return entry.state == cbsiCreated || entry.state == cbsiModified;
  TnxBlobNr local = 0;
  return IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local);
}

// ---- Changing ----------------------------------------------------------------------------

TnxResult TnxCachedBlobHandler::BlobWrite(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                          TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                                          const void* aBlob) {
  TimeoutNesting nesting;
  Entry entry;
  // A live entry is written in place, and Flushed is cleared so the change counts as unsent again.
  if (FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) {
    if (entry.state != cbsiCreated && entry.state != cbsiModified) return nxErrBlobGeneral;
    cbhBlobEngine->Write(aTrans, entry.cacheBlobNr, aOffset, aLen, aBlob);
    return Unflush(entry);
  }
  if (const TnxResult made = EnsureCache()) return made;
  // A zero result means the key is in "$CachedBlobs", whether it was already there or was just
  // fetched by the owner. The lookup below then finds its local BLOB, or returns 3 if no copy
  // arrived.
  if (const TnxResult cached = BlobEnsureCached(aTrans, aRecID, aFieldNo, aBlobNr)) return cached;
  TnxBlobNr local = 0;
  if (!IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local)) return kCiCacheInvalid;
  // The limit of ~0 copies the whole old content, so bytes outside the written range keep their
  // old values. The "$CachedBlobs" copy stays unchanged as the old value.
  const TnxBlobNr copy = CopyLocal(aTrans, local, ~std::uint32_t{0});
  if (const TnxResult added = AddCacheEntry(aRecID, aFieldNo, nxString(), copy, cbsiModified, aBlobNr))
    return added;
  // The entry is added before the write, so a failed insert leaves no write in the copy.
  cbhBlobEngine->Write(aTrans, copy, aOffset, aLen, aBlob);
  return 0;
}

TnxResult TnxCachedBlobHandler::BlobTruncate(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                             std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aBlobLength) {
  TimeoutNesting nesting;
  Entry entry;
  // A live entry is cut in place and marked unsent, with no fetch.
  if (FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) {
    if (entry.state != cbsiCreated && entry.state != cbsiModified) return nxErrBlobGeneral;
    cbhBlobEngine->Truncate(aTrans, entry.cacheBlobNr, aBlobLength);
    return Unflush(entry);
  }
  if (const TnxResult made = EnsureCache()) return made;
  TnxBlobNr copy = 0;
  // Truncating to 0 needs none of the old content, so nothing is fetched and an empty BLOB is
  // added. Otherwise only the first aBlobLength bytes are copied.
  if (aBlobLength > 0) {
    if (const TnxResult cached = BlobEnsureCached(aTrans, aRecID, aFieldNo, aBlobNr)) return cached;
    TnxBlobNr local = 0;
    if (!IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local)) return kCiCacheInvalid;
    copy = CopyLocal(aTrans, local, aBlobLength);
  } else {
    cbhBlobEngine->AddBlob(aTrans, copy);
  }
  return AddCacheEntry(aRecID, aFieldNo, nxString(), copy, cbsiModified, aBlobNr);
}

TnxResult TnxCachedBlobHandler::BlobReplace(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                            std::int32_t aFieldNo, TnxBlobNr& aBlobNr, std::uint32_t aLen,
                                            const void* aBlob) {
  TimeoutNesting nesting;
  // Empty content with no BLOB does nothing. Otherwise it becomes a truncation to 0, so a replace
  // never creates an empty BLOB.
  if (aLen == 0) return aBlobNr == 0 ? 0 : BlobTruncate(aTrans, aRecID, aFieldNo, aBlobNr, 0);
  // A zero number means the field had no BLOB. BlobCreate sets aBlobNr to a temporary number, and
  // the entry is looked up again to reach its new local BLOB.
  if (aBlobNr == 0) {
    if (const TnxResult created = BlobCreate(aTrans, aRecID, aFieldNo, aBlobNr)) return created;
    Entry entry;
    if (!FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) return nxErrBlobGeneral;
    cbhBlobEngine->Write(aTrans, entry.cacheBlobNr, 0, aLen, aBlob);
    return 0;
  }
  Entry entry;
  if (FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) {
    if (entry.state != cbsiCreated && entry.state != cbsiModified) return nxErrBlobGeneral;
    cbhBlobEngine->Write(aTrans, entry.cacheBlobNr, 0, aLen, aBlob);
    // The truncate drops the tail of longer old content. Example: writing 10 bytes over 25 leaves
    // 10.
    cbhBlobEngine->Truncate(aTrans, entry.cacheBlobNr, aLen);
    return Unflush(entry);
  }
  if (const TnxResult made = EnsureCache()) return made;
  // None of the old content is needed, so unlike BlobWrite nothing is fetched or copied. The entry
  // keeps the caller's number.
  TnxBlobNr copy = 0;
  cbhBlobEngine->AddBlob(aTrans, copy);
  cbhBlobEngine->Write(aTrans, copy, 0, aLen, aBlob);
  return AddCacheEntry(aRecID, aFieldNo, nxString(), copy, cbsiModified, aBlobNr);
}

TnxResult TnxCachedBlobHandler::BlobDelete(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                           std::int32_t aFieldNo, TnxBlobNr aBlobNr) {
  TimeoutNesting nesting;
  Entry entry;
  // Without an entry, the deletion is recorded as a cbsiDeleted row with no local BLOB, so
  // GetBlobCacheInfos reports it.
  if (!FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry))
    return AddCacheEntry(aRecID, aFieldNo, nxString(), 0, cbsiDeleted, aBlobNr);
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  // The other side has the BLOB once a change was flushed: it must hear of
  // the deletion.
  auto becomeDeleted = [&](bool aClearFileName) {
    const auto state = static_cast<std::uint8_t>(cbsiDeleted);
    fields->SetRecordField(kCiState, cbhCacheRecord.get(), &state);
    fields->SetRecordFieldNull(kCiCacheBlobNr, cbhCacheRecord.get(), true);
    fields->SetRecordFieldNull(kCiFlushed, cbhCacheRecord.get(), true);
    if (aClearFileName) fields->SetRecordFieldNull(kCiCacheFileName, cbhCacheRecord.get(), true);
    return RewriteFoundEntry();
  };
  // A created BLOB that was never flushed disappears without a trace. A modified BLOB always
  // becomes a marker, because its number names the other table's BLOB. Deleting an entry that is
  // already cbsiDeleted reaches the default branch and fails.
  switch (entry.state) {
    case cbsiCreated:
      if (entry.cacheBlobNr != 0) cbhBlobEngine->DeleteBlob(aTrans, entry.cacheBlobNr);
      return entry.flushed ? becomeDeleted(false) : DeleteFoundEntry();
    // A file entry has no local BLOB to free. Its file name is cleared only when it becomes a
    // marker.
    case cbsiCreatedFile:
      return entry.flushed ? becomeDeleted(true) : DeleteFoundEntry();
    case cbsiModified:
      if (entry.cacheBlobNr != 0) cbhBlobEngine->DeleteBlob(aTrans, entry.cacheBlobNr);
      return becomeDeleted(false);
    default:
      return nxErrBlobGeneral;
  }
}

TnxResult TnxCachedBlobHandler::BlobFree(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                         TnxBlobNr aBlobNr, bool& aBlobDeleted) {
  TimeoutNesting nesting;
  aBlobDeleted = false;
  Entry entry;
  // Only local state goes: the entry and its local BLOB. The "$CachedBlobs" copy stays, and
  // aBlobDeleted is false on every path.
  if (!FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) return 0;
  if ((entry.state == cbsiCreated || entry.state == cbsiModified) && entry.cacheBlobNr != 0)
    cbhBlobEngine->DeleteBlob(aTrans, entry.cacheBlobNr);
  return DeleteFoundEntry();
}

// ---- Local copies ------------------------------------------------------------------------

TnxResult TnxCachedBlobHandler::BlobEnsureCached(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                                 std::int32_t aFieldNo, TnxBlobNr aBlobNr) {
  TnxBlobNr local = 0;
  // The owner is asked only when "$CachedBlobs" lacks the key, and its result is returned
  // unchanged.
  if (IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local)) return 0;
  return cbhOwner->ascBlobRequestCache(aRecID, aFieldNo, aBlobNr);
}

TnxResult TnxCachedBlobHandler::BlobAddToCache(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                               std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aLen,
                                               const void* aBlob) {
  if (!cbhIndexPath) return NotSupported(u"BlobAddToCache");
  TnxBlobNr local = 0;
  // An existing key is refused before any BLOB is made, so a present copy is never replaced.
  if (IndexLookup(aTrans, aBlobNr, aFieldNo, aRecID, local)) return nxErrKeyViolation;
  cbhBlobEngine->AddBlob(aTrans, local);
  if (aLen > 0) cbhBlobEngine->Write(aTrans, local, 0, aLen, aBlob);
  const CachedBlobsKey key(aBlobNr, aFieldNo, aRecID);
  // If the key cannot be inserted, the BLOB just written is deleted again and nxErrKeyViolation is
  // returned.
  if (!cbhIndexEngine->InsertKey(aTrans, key.bytes, local, 0, cbhIndexPath.get())) {
    cbhBlobEngine->DeleteBlob(aTrans, local);
    return nxErrKeyViolation;
  }
  return 0;
}

// ---- Cache infos -------------------------------------------------------------------------

TnxResult TnxCachedBlobHandler::RangeRecord(const TnxRecID& aRecID) {
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  fields->InitRecord(cbhCacheRecordAsKey.get());
  SetKeyFields(cbhCacheRecordAsKey.get(), aRecID, 0, 0);
  // The range covers only the leading key fields: RefNr alone when the insert LSN is 0, otherwise
  // RefNr and InsertLSN. Both bounds use the same key. Example: (7, 0) matches every entry with
  // RefNr 7, while (7, 12) matches only those with LSN 12.
  const std::int32_t count = aRecID.ridInsertLSN != 0 ? 2 : 1;
  return cbhCache->RangeSet(count, 0, false, cbhCacheRecordAsKey.get(), true, count, 0, false, cbhCacheRecordAsKey.get(), true);
}

TnxResult TnxCachedBlobHandler::GetBlobCacheInfos(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                                  TnxBlobCacheInfos& aBCIs) {
  TimeoutNesting nesting;
  aBCIs.clear();
  // Without a cache table, the list is empty and the call succeeds.
  if (!cbhCache) return 0;
  TnxResult result = RangeRecord(aRecID);
  if (result == 0) result = cbhCache->SetToBegin();
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  while (result == 0) {
    result = cbhCache->RecordGetNext(nxltNoLock, cbhCacheRecord.get());
    if (result != 0) break;
    TnxBlobCacheInfo info{};
    // A NULL field number reads as -1.
    info.bciFieldNo = cachedFieldOr<std::int32_t>(fields, kCiFieldNo, cbhCacheRecord.get(), -1);
    info.bciBlobNr = static_cast<TnxBlobNr>(cachedFieldOr<std::int64_t>(fields, kCiBlobNr, cbhCacheRecord.get(), 0));
    info.bciBlobNrInternal = IsTemporaryBlobNr(info.bciBlobNr);
    info.bciState = static_cast<TnxCachedBlobStateInfo>(cachedFieldOr<std::uint8_t>(fields, kCiState, cbhCacheRecord.get(), 0));
    info.bciCacheBlobNr = static_cast<TnxBlobNr>(cachedFieldOr<std::int64_t>(fields, kCiCacheBlobNr, cbhCacheRecord.get(), 0));
    const platform::Variant fileName = fields->fsdGetFieldByIndexAsVariant(cbhCacheRecord.get(), kCiCacheFileName);
    if (!fileName.isNullOrEmpty()) info.bciCacheFileName = fileName.toString();
    info.bciFlushed = cachedFieldOr<bool>(fields, kCiFlushed, cbhCacheRecord.get(), false);
    info.bciEverFlushed = cachedFieldOr<bool>(fields, kCiEverFlushed, cbhCacheRecord.get(), false);
    // The length is asked only for entries with local content. The others keep whatever bciLength
    // the value-initialised info holds.
    if ((info.bciState == cbsiCreated || info.bciState == cbsiModified) && info.bciCacheBlobNr != 0)
      cbhBlobEngine->GetBlobLength(aTrans, info.bciCacheBlobNr, nxBlobLinkLengthOf(cbhBlobLinkHandler),
                                   info.bciLength);
    aBCIs.push_back(std::move(info));
  }
  // Reaching the end is the normal stop and counts as success. The range is reset on every path,
  // and an error returns an empty list rather than a partial one.
  if (result == nxErrEOF) result = 0;
  cbhCache->RangeReset();
  if (result != 0) aBCIs.clear();
  return result;
}

TnxResult TnxCachedBlobHandler::BlobCacheFlushed(TnxBaseTransaction*, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                 TnxBlobNr aBlobNr, TnxBlobNr* aNewBlobNr) {
  TimeoutNesting nesting;
  Entry entry;
  // Marks the entry as flushed and ever flushed. When the other side assigned a different number,
  // the entry's BlobNr key field is rewritten, so later lookups must use the new number. Unlike
  // RewriteFoundEntry, the modify result is returned unmapped.
  if (!FindCacheEntry(aRecID, aFieldNo, aBlobNr, entry)) return nxErrBlobGeneral;
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  const bool yes = true;
  fields->SetRecordField(kCiFlushed, cbhCacheRecord.get(), &yes);
  fields->SetRecordField(kCiEverFlushed, cbhCacheRecord.get(), &yes);
  if (aNewBlobNr && *aNewBlobNr != aBlobNr) {
    const auto renumbered = static_cast<std::int64_t>(*aNewBlobNr);
    fields->SetRecordField(kCiBlobNr, cbhCacheRecord.get(), &renumbered);
  }
  return cbhCache->RecordModify(cbhCacheRecord.get(), true, nullptr);
}

TnxResult TnxCachedBlobHandler::GetBlobs(TnxBaseTransaction* aTrans, const void* aData,
                                         const TnxMarkedBlobsByBlobIdx* aMarkedBlobs, std::uint16_t& aBlobCount,
                                         TnxBlobNr* aBlobNrs) {
  if (!aData) return nxErrInvalidParam;
  // aBlobCount is the array capacity on entry and the number filled on exit. It is reset to 0
  // before any early return.
  const std::uint16_t capacity = aBlobCount;
  aBlobCount = 0;
  if (!cbhIndexPath) return 0;
  const TnxRecID recID = cbhOwner->acGetRecID(aData);
  for (std::size_t i = 0; i < cbhBlobFields.size(); ++i) {
    if (aMarkedBlobs) {
      const std::size_t word = i / 32;
      // aMarkedBlobs is a bit set over the positions in cbhBlobFields, 32 per word. Position 37 is
      // bit 5 of word 1. Positions past the end of the set count as unmarked.
      if (word >= aMarkedBlobs->size() || (((*aMarkedBlobs)[word] >> (i % 32)) & 1u) == 0) continue;
    }
    const std::int32_t field = cbhBlobFields[i];
    const TnxBlobNr number = FieldBlobNr(cbhFieldsDescriptor, field, aData);
    if (number == 0) continue;
    TnxBlobNr local = 0;
    // Only numbers with a "$CachedBlobs" copy are reported. Unset fields and numbers without a
    // copy are skipped.
    if (!IndexLookup(aTrans, number, field, recID, local)) continue;
    // Going past the capacity fails with nxErrOutOfRange, keeping the numbers already stored. A
    // null array fails at the first number to report.
    if (!aBlobNrs || aBlobCount >= capacity) return nxErrOutOfRange;
    aBlobNrs[aBlobCount++] = number;
  }
  return 0;
}

TnxResult TnxCachedBlobHandler::BlobsCancel(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
  TimeoutNesting nesting;
  if (!cbhCache) return 0;
  struct Key {
    TnxRecID recID;
    std::int32_t fieldNo;
    TnxBlobNr blobNr;
  };
  // The keys first: the walk must not run over the rows it deletes.
  std::vector<Key> keys;
  TnxFieldsDescriptor* fields = cbhCache->FieldsDescriptor();
  // The whole table is walked rather than a range. With aRefNr 0 every entry is cancelled,
  // otherwise every entry with that RefNr, whatever its insert LSN.
  TnxResult result = cbhCache->SetToBegin();
  while (result == 0 && cbhCache->RecordGetNext(nxltNoLock, cbhCacheRecord.get()) == 0) {
    Key key{};
    key.recID.ridRefNr = static_cast<TnxRefNr>(cachedFieldOr<std::int64_t>(fields, kCiRefNr, cbhCacheRecord.get(), 0));
    key.recID.ridInsertLSN = cachedFieldOr<std::int64_t>(fields, kCiInsertLSN, cbhCacheRecord.get(), 0);
    if (aRefNr != 0 && key.recID.ridRefNr != aRefNr) continue;
    key.fieldNo = cachedFieldOr<std::int32_t>(fields, kCiFieldNo, cbhCacheRecord.get(), -1);
    key.blobNr = static_cast<TnxBlobNr>(cachedFieldOr<std::int64_t>(fields, kCiBlobNr, cbhCacheRecord.get(), 0));
    keys.push_back(key);
  }
  for (const Key& key : keys) {
    Entry entry;
    if (!FindCacheEntry(key.recID, key.fieldNo, key.blobNr, entry)) continue;
    // Only live entries own a local BLOB to free. The first failed row delete stops the loop and
    // is returned.
    if ((entry.state == cbsiCreated || entry.state == cbsiModified) && entry.cacheBlobNr != 0)
      cbhBlobEngine->DeleteBlob(aTrans, entry.cacheBlobNr);
    if (const TnxResult deleted = DeleteFoundEntry()) return deleted;
  }
  return 0;
}

// ---- Hooks -------------------------------------------------------------------------------


TnxResult TnxCachedBlobHandler::AfterModify(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                            const void* aOldRecord, const void* aNewRecord) {
  // The hook needs the index and both record images to compare BLOB numbers.
  if (!cbhIndexPath || !aOldRecord || !aNewRecord) return 0;
  return Hook(aTrans, [&]() -> TnxResult {
    TnxResult result = 0;
    TnxBlobCacheInfos infos;
    // If GetBlobCacheInfos fails, the entries are left alone and only the pass over dropped
    // numbers below runs.
    if (GetBlobCacheInfos(aTrans, aRecID, infos) == 0) {
      for (const TnxBlobCacheInfo& info : infos) {
        if ((info.bciState != cbsiCreated && info.bciState != cbsiModified) || info.bciCacheBlobNr == 0) continue;
        bool kept = false;
        const TnxBlobNr before = FieldBlobNr(cbhFieldsDescriptor, info.bciFieldNo, aOldRecord);
        const TnxBlobNr value = FieldBlobNr(cbhFieldsDescriptor, info.bciFieldNo, aNewRecord);
        // Content is kept only if it was flushed and the new record names a different, nonzero
        // number. That number must equal the entry's own number or the one IncBlobNr makes from
        // it.
        if (info.bciFlushed && value != 0 && value != before) {
          TnxBlobNr advanced = info.bciBlobNr;
          cbhBlobEngine->IncBlobNr(advanced);
          if (value == info.bciBlobNr || value == advanced) {
            // The flushed content is the other side's BLOB now: keep it as
            // its local copy.
            const CachedBlobsKey key(value, info.bciFieldNo, aRecID);
            const bool inserted =
                cbhIndexEngine->InsertKey(aTrans, key.bytes, info.bciCacheBlobNr, 0,
                                                     cbhIndexPath.get());
            nxAssert(inserted, "nxsrBlobHandlerCached: local copy of a flushed BLOB exists already");
            kept = true;
          }
        }
        // Any local content not adopted as a "$CachedBlobs" copy is freed.
        if (!kept) cbhBlobEngine->DeleteBlob(aTrans, info.bciCacheBlobNr);
      }
      // Every entry of the record goes.
      for (const TnxBlobCacheInfo& info : infos) {
        Entry entry;
        if (!FindCacheEntry(aRecID, info.bciFieldNo, info.bciBlobNr, entry)) continue;
        result = DeleteFoundEntry();
        if (result != 0) break;
      }
    }
    // Local copies of BLOBs the record no longer names go.
    for (const std::int32_t field : cbhBlobFields) {
      const TnxBlobNr before = FieldBlobNr(cbhFieldsDescriptor, field, aOldRecord);
      const TnxBlobNr value = FieldBlobNr(cbhFieldsDescriptor, field, aNewRecord);
      if (before == 0 || before == value) continue;
      TnxBlobNr local = 0;
      if (!IndexLookup(aTrans, before, field, aRecID, local)) continue;
      const CachedBlobsKey key(before, field, aRecID);
      if (cbhIndexEngine->DeleteKey(aTrans, key.bytes, local, 0, cbhIndexPath.get()))
        cbhBlobEngine->DeleteBlob(aTrans, local);
    }
    return result;
  });
}

TnxResult TnxCachedBlobHandler::AfterDelete(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                            const void* aRecord) {
  return Hook(aTrans, [&]() -> TnxResult {
    // Entries of every insert LSN sharing the RefNr are cancelled first. Without the index or the
    // record image, nothing further is done.
    if (const TnxResult cancelled = BlobsCancel(aTrans, aRecID.ridRefNr)) return cancelled;
    if (!cbhIndexPath || !aRecord) return 0;
    for (const std::int32_t field : cbhBlobFields) {
      const TnxBlobNr number = FieldBlobNr(cbhFieldsDescriptor, field, aRecord);
      if (number == 0) continue;
      TnxBlobNr local = 0;
      if (!IndexLookup(aTrans, number, field, aRecID, local)) continue;
      const CachedBlobsKey key(number, field, aRecID);
      // The BLOB is freed only when its key could be removed, so the index never points at a
      // deleted BLOB.
      if (cbhIndexEngine->DeleteKey(aTrans, key.bytes, local, 0, cbhIndexPath.get()))
        cbhBlobEngine->DeleteBlob(aTrans, local);
    }
    return 0;
  });
}
