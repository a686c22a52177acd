/*
 * Implements the shared BLOB handler parts. The link handler exposes its two virtual operations as
 * bound methods. The base handler collects a record's BLOB numbers and refuses the cache-info
 * operations. The null handler accepts every record change and refuses every BLOB operation. The
 * cache handler base opens its result set lazily: EnsureCache allocates the work and key records
 * from the result set's table. CloseCache releases those records before the result set itself, and
 * PrepareDestroy does this before the owner goes.
 */
#include "nxsrBlobHandlerBase.h"

#include <cstring>

#include "nxllException.h"
#include "nxsdServerBaseCursor.h"
#include "nxsrServerEngine.h"

PL_CLASS_INFO_IMPL(TnxBaseBlobLinkHandler, TnxExtendableServerObject, "TnxBaseBlobLinkHandler", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseBlobHandler, TnxExtendableServerObject, "TnxBaseBlobHandler", nullptr)
PL_CLASS_INFO_IMPL(TnxNullBlobHandler, TnxBaseBlobHandler, "TnxNullBlobHandler", nullptr)

// ---- Link handler base -------------------------------------------------------------------

TnxBlobLinkRead TnxBaseBlobLinkHandler::ReadMethod() {
  // The lambda captures this, so the returned method must not be called after the handler is
  // destroyed; it calls the virtual, so a subclass override runs.
  return [this](const nxString& aTableName, TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                TStream& aStream) { return BlobLinkRead(aTableName, aBlobNr, aOffset, aLen, aStream); };
}

TnxBlobLinkGetLength TnxBaseBlobLinkHandler::LengthMethod() {
  return [this](const nxString& aTableName, TnxBlobNr aBlobNr, std::uint32_t& aLength) {
    return BlobLinkGetLength(aTableName, aBlobNr, aLength);
  };
}

TnxBlobLinkRead nxBlobLinkReadOf(TnxBaseBlobLinkHandler* aHandler) {
  // A nil handler yields a default-constructed method instead of a lambda bound to nil.
  return aHandler ? aHandler->ReadMethod() : TnxBlobLinkRead();
}

TnxBlobLinkGetLength nxBlobLinkLengthOf(TnxBaseBlobLinkHandler* aHandler) {
  return aHandler ? aHandler->LengthMethod() : TnxBlobLinkGetLength();
}

// ---- Handler base ------------------------------------------------------------------------

TnxBaseBlobHandler::TnxBaseBlobHandler(TnxServerBaseCursor* aOwner)
    : TnxExtendableServerObject(aOwner), bbhOwner(aOwner) {}

// Reads the capacity before clearing aBlobCount because both share one reference. Field i of
// sfiBlobFields is marked by bit i % 32 of word i / 32; for example, i = 35 is bit 3 of word 1. A
// word past the end of aMarkedBlobs counts as unmarked.
TnxResult TnxBaseBlobHandler::GetBlobs(TnxBaseTransaction*, const void* aData,
                                       const TnxMarkedBlobsByBlobIdx* aMarkedBlobs, std::uint16_t& aBlobCount,
                                       TnxBlobNr* aBlobNrs) {
  const std::uint16_t capacity = aBlobCount;
  aBlobCount = 0;
  // The count is already 0 here, so a nil record reports no BLOBs along with the error.
  if (!aData) return nxErrInvalidParam;
  TnxSpecialFieldsInfo* sfi = bbhOwner->SFI();
  TnxFieldsDescriptor* fields = bbhOwner->FieldsDescriptor();
  // Without special-field info or a field descriptor there are no BLOB fields to scan, which is
  // success with a count of 0.
  if (!sfi || !fields) return 0;
  for (std::size_t i = 0; i < sfi->sfiBlobFields.size(); ++i) {
    if (aMarkedBlobs) {
      const std::size_t word = i / 32;
      if (word >= aMarkedBlobs->size() || (((*aMarkedBlobs)[word] >> (i % 32)) & 1u) == 0) continue;
    }
    const TnxBlobNr number = FieldBlobNr(fields, sfi->sfiBlobFields[i], aData);
    // NULL fields and zero numbers are skipped before the capacity test, so a record without live
    // BLOBs needs no array.
    if (number == 0) continue;
    // On this error aBlobCount holds the numbers stored so far, at most the capacity.
    if (!aBlobNrs || aBlobCount >= capacity) return nxErrOutOfRange;
    aBlobNrs[aBlobCount++] = number;
  }
  return 0;
}

TnxResult TnxBaseBlobHandler::BlobsCancel(TnxBaseTransaction*, TnxRefNr) { return 0; }

// Clears aBCIs first, so the caller never sees stale entries beside the error.
TnxResult TnxBaseBlobHandler::GetBlobCacheInfos(TnxBaseTransaction*, const TnxRecID&, TnxBlobCacheInfos& aBCIs) {
  aBCIs.clear();
  return NotSupported(u"GetBlobCacheInfos");
}

TnxResult TnxBaseBlobHandler::BlobCacheFlushed(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                               TnxBlobNr*) {
  return NotSupported(u"BlobCacheFlushed");
}

TnxResult TnxBaseBlobHandler::BlobAddToCache(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                             std::uint32_t, const void*) {
  return NotSupported(u"BlobAddToCache");
}

TnxResult TnxBaseBlobHandler::ReadOldNotSupported(const char16_t* aOperation) const {
  // Names the operation and the run-time class, for example "BlobRead with aReadOld = True is not
  // supported by TnxNullBlobHandler".
  return EnxBaseException::nxSetMessage(nxErrNotSupported, u"%s with aReadOld = True is not supported by %s",
                                        {nxString(aOperation), platform::fromUtf8(className())});
}

TnxBlobNr TnxBaseBlobHandler::FieldBlobNr(TnxFieldsDescriptor* aFields, std::int32_t aFieldNo, const void* aRecord) {
  // A NULL field and a nil record both give 0, the same value as an unset number, so callers treat
  // them alike.
  if (!aRecord || aFields->IsRecordFieldNull(aFieldNo, aRecord)) return 0;
  TnxBlobNr number = 0;
  // memcpy reads sizeof(TnxBlobNr) bytes at the field offset without needing that offset to be
  // aligned for TnxBlobNr.
  std::memcpy(&number, static_cast<const std::uint8_t*>(aRecord) + aFields->Fields(aFieldNo)->fdOffset,
              sizeof(number));
  return number;
}

// ---- Null handler ------------------------------------------------------------------------

TnxResult TnxNullBlobHandler::GetBlobs(TnxBaseTransaction*, const void*, const TnxMarkedBlobsByBlobIdx*,
                                       std::uint16_t& aBlobCount, TnxBlobNr*) {
  // The null handler holds no BLOBs: it gives a count of 0 without checking the record or the
  // capacity, and never fails.
  aBlobCount = 0;
  return 0;
}

TnxResult TnxNullBlobHandler::BlobCreate(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr&) {
  return NotSupported(u"BlobCreate");
}

TnxResult TnxNullBlobHandler::BlobCreateFile(TnxBaseTransaction*, const TnxRecID&, std::int32_t, const nxString&,
                                             TnxBlobNr&) {
  return NotSupported(u"BlobCreateFile");
}

TnxResult TnxNullBlobHandler::BlobCreateLink(TnxBaseTransaction*, const TnxRecID&, std::int32_t, const nxString&,
                                             TnxBlobNr, TnxBlobNr&) {
  return NotSupported(u"BlobCreateLink");
}

TnxResult TnxNullBlobHandler::BlobDelete(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr) {
  return NotSupported(u"BlobDelete");
}

TnxResult TnxNullBlobHandler::BlobFree(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, bool&) {
  return NotSupported(u"BlobFree");
}

TnxResult TnxNullBlobHandler::BlobTruncate(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                           std::uint32_t) {
  return NotSupported(u"BlobTruncate");
}

TnxResult TnxNullBlobHandler::BlobWrite(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, std::uint32_t,
                                        std::uint32_t, const void*) {
  return NotSupported(u"BlobWrite");
}

TnxResult TnxNullBlobHandler::BlobReplace(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr&,
                                          std::uint32_t, const void*) {
  return NotSupported(u"BlobReplace");
}

TnxResult TnxNullBlobHandler::BlobGetLength(TnxBaseTransaction*, const TnxRecID&, std::int32_t, bool, TnxBlobNr,
                                            std::uint32_t&) {
  return NotSupported(u"BlobGetLength");
}

bool TnxNullBlobHandler::BlobIsLink(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                    nxString& aSrcTableName, TnxBlobNr&) {
  // Clears the name, so a caller reusing the string sees no earlier table name.
  aSrcTableName.clear();
  return false;
}

TnxResult TnxNullBlobHandler::BlobRead(TnxBaseTransaction*, const TnxRecID&, std::int32_t, bool, TnxBlobNr,
                                       std::uint32_t, std::uint32_t, TStream&, std::uint32_t*) {
  return NotSupported(u"BlobRead");
}

TnxResult TnxNullBlobHandler::BlobModified(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, bool&) {
  return NotSupported(u"BlobModified");
}

void TnxOwnedRecordBuffer::allocate(const TnxMemoryPool& aPool) {
  // Releases a buffer already held, to its own pool, before taking one from aPool.
  reset();
  orbRecord = static_cast<PnxRecordBuffer>(aPool.Alloc());
  orbPool = &aPool;
}

void TnxOwnedRecordBuffer::reset() noexcept {
  // std::exchange clears the pointer before disposal, so a second reset (or the destructor after
  // reset) does nothing.
  if (orbRecord) orbPool->DisposeDirect(std::exchange(orbRecord, nullptr));
}

// ---- The handlers with a result set --------------------------------------------------------

PL_CLASS_INFO_IMPL(TnxBlobCacheHandlerBase, TnxBaseBlobHandler, "TnxBlobCacheHandlerBase", nullptr)

TnxBlobCacheHandlerBase::TnxBlobCacheHandlerBase(TnxServerTableCursor* aOwner, TnxBaseBlobEngine* aBlobEngine,
                                                 TnxBaseBlobLinkHandler* aBlobLinkHandler,
                                                 TnxFieldsDescriptor* aFieldsDescriptor, std::int32_t aInternalIndex)
    : TnxBaseBlobHandler(aOwner),
      cbhOwner(aOwner),
      cbhBlobEngine(aBlobEngine),
      cbhBlobLinkHandler(aBlobLinkHandler),
      cbhFieldsDescriptor(aFieldsDescriptor) {
  cbhFieldsDescriptor->HasBlobFields(cbhBlobFields);
  TnxBaseIndicesEngine* internal = aOwner->Table()->InternalIndicesEngine();
  // A negative number, a number past IndexCount, or an owner table without internal indices leaves
  // cbhIndexEngine nil and creates no index path.
  if (aInternalIndex >= 0 && internal && aInternalIndex < internal->IndexCount()) {
    cbhIndexEngine = internal->biseGetIndex(aInternalIndex);
    if (cbhIndexEngine) cbhIndexPath.reset(cbhIndexEngine->CreateIndexPath());
  }
}

// Reached without PrepareDestroy only when construction failed.
TnxBlobCacheHandlerBase::~TnxBlobCacheHandlerBase() { CloseCache(); }

void TnxBlobCacheHandlerBase::PrepareDestroy() {
  // The cache goes first, while the owner is still whole, then the index path, then the base's own
  // teardown.
  CloseCache();
  cbhIndexPath.reset();
  TnxBaseBlobHandler::PrepareDestroy();
}

void TnxBlobCacheHandlerBase::CloseCache() noexcept {
  // The records go back to the result set's allocator while it exists.
  cbhCacheRecord.reset();
  cbhCacheRecordAsKey.reset();
  cbhCache.reset();
}

TnxResult TnxBlobCacheHandlerBase::EnsureCache() {
  // Already open: repeated calls cost nothing.
  if (cbhCache) return 0;
  TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
  dict->Assign(CacheDictionary());
  TnxServerObjectOwned<TnxServerTableCursor> cache(
      TnxServerTableCursor::CreateResultSet(cbhOwner->ServerDatabase(), dict.get(), cbhOwner->Timeout()));
  // On failure the local owner releases the new result set on return, so cbhCache stays nil and
  // the next call tries again.
  if (const TnxResult switched = cache->SwitchToIndex(nxString(), 0, porFalse)) return switched;
  // Stored only after the index switch succeeds, so cbhCache never holds a cursor that is not
  // positioned on its default index.
  cbhCache = std::move(cache);
  // Both records come from the result set's table allocator, which is why CloseCache resets them
  // before cbhCache.
  cbhCacheRecord.allocate(cbhCache->Table()->RecordAllocator());
  cbhCacheRecordAsKey.allocate(cbhCache->Table()->RecordAllocator());
  return 0;
}
