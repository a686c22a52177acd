// BLOB handlers: every table cursor owns one, and every BLOB operation of
// the cursor and its record-change hooks pass through it. The handler class
// decides when a BLOB change reaches the table's BLOB engine: never (null
// handler), at once (passthrough) or when the owning record is written
// (caching handler).
//
// Contracts:
// - A handler lives exactly as long as its cursor (its parent object) and is
//   called only from the cursor's primitives under the cursor's lock; it has
//   no lock of its own.
// - Every operation takes the cursor's current transaction first (nil
//   outside one). Offsets and lengths are 32-bit unsigned; a negative field
//   number names no field.
// - Engine errors are returned; engine exceptions travel to the calling
//   primitive, which converts them.
// - The base answers 12289 ("%s not supported by %s") for the cache-info
//   operations; the null handler for every BLOB operation.
#pragma once

#include <cstdint>
#include <exception>

#include "nxllOwners.h"
#include "nxsdServerEngine.h"
#include "nxsrSubEngineBase.h"
#include "nxsrTimeoutHandling.h"

class TnxServerBaseCursor;
class TnxServerTableCursor;
class TnxServerDataDict;
class TnxBaseTransaction;
class TnxBaseIndexEngine;
class TnxBaseIndexPath;

// Resolves BLOB links: reads a BLOB of another table of the same database.
class TnxBaseBlobLinkHandler : public TnxExtendableServerObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseBlobLinkHandler(TnxExtendableServerObject* aParent) : TnxExtendableServerObject(aParent) {}

  virtual TnxResult BlobLinkRead(const nxString& aTableName, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                 std::uint32_t aLen, TStream& aStream) = 0;
  virtual TnxResult BlobLinkGetLength(const nxString& aTableName, TnxBlobNr aBlobNr, std::uint32_t& aLength) = 0;

  // The two operations bound to this handler, as the BLOB engine takes them.
  TnxBlobLinkRead ReadMethod();
  TnxBlobLinkGetLength LengthMethod();
};

// The link methods of aHandler; empty methods for nil.
TnxBlobLinkRead nxBlobLinkReadOf(TnxBaseBlobLinkHandler* aHandler);
TnxBlobLinkGetLength nxBlobLinkLengthOf(TnxBaseBlobLinkHandler* aHandler);

class TnxBaseBlobHandler : public TnxExtendableServerObject {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseBlobHandler(TnxServerBaseCursor* aOwner);

  // The numbers of the record's BLOB fields that are neither NULL nor 0
  // (only the fields whose bit is set in aMarkedBlobs, when given).
  // aBlobCount: capacity in, count out. 9986 for a nil record, 9985 past
  // the capacity or without an array (the count then holds what was found).
  virtual TnxResult GetBlobs(TnxBaseTransaction* aTrans, const void* aData, const TnxMarkedBlobsByBlobIdx* aMarkedBlobs,
                             std::uint16_t& aBlobCount, TnxBlobNr* aBlobNrs);
  virtual TnxResult BlobsCancel(TnxBaseTransaction* aTrans, TnxRefNr aRefNr);
  virtual bool BlobVerifyNr(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                            TnxBlobNr aBlobNr) = 0;
  virtual TnxResult GetBlobCacheInfos(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, TnxBlobCacheInfos& aBCIs);
  virtual TnxResult BlobCacheFlushed(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                     TnxBlobNr aBlobNr, TnxBlobNr* aNewBlobNr);
  virtual TnxResult BlobCreate(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                               TnxBlobNr& aBlobNr) = 0;
  virtual TnxResult BlobCreateFile(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                   const nxString& aFileName, TnxBlobNr& aBlobNr) = 0;
  virtual TnxResult BlobCreateLink(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                   const nxString& aTableName, TnxBlobNr aTableBlobNr, TnxBlobNr& aBlobNr) = 0;
  virtual TnxResult BlobDelete(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                               TnxBlobNr aBlobNr) = 0;
  virtual TnxResult BlobFree(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                             TnxBlobNr aBlobNr, bool& aBlobDeleted) = 0;
  virtual TnxResult BlobTruncate(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                 TnxBlobNr aBlobNr, std::uint32_t aBlobLength) = 0;
  virtual TnxResult BlobWrite(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                              TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen, const void* aBlob) = 0;
  virtual TnxResult BlobReplace(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                TnxBlobNr& aBlobNr, std::uint32_t aLen, const void* aBlob) = 0;
  virtual TnxResult BlobGetLength(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                  bool aReadOld, TnxBlobNr aBlobNr, std::uint32_t& aLength) = 0;
  virtual bool BlobIsLink(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                          TnxBlobNr aBlobNr, nxString& aSrcTableName, TnxBlobNr& aSrcTableBlobNr) = 0;
  // aBlobLen, when given, receives the BLOB's whole length first.
  virtual TnxResult BlobRead(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                             bool aReadOld, TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                             TStream& aStream, std::uint32_t* aBlobLen) = 0;
  // The whole current value of aBlobNr (no record named), at most aMax
  // bytes, into aBytes as BlobRead would give it, without a stream; false
  // (aBytes unspecified) when this handler leaves the value to BlobRead.
  virtual bool BlobReadWhole(TnxBaseTransaction* /*aTrans*/, std::int32_t /*aFieldNo*/, TnxBlobNr /*aBlobNr*/,
                             std::uint32_t /*aMax*/, std::string& /*aBytes*/) {
    return false;
  }
  virtual TnxResult BlobModified(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                 TnxBlobNr aBlobNr, bool& aChanged) = 0;
  virtual TnxResult BlobAddToCache(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                   TnxBlobNr aBlobNr, std::uint32_t aLen, const void* aBlob);
  // The record-change hooks: a non-zero result fails the change.
  virtual TnxResult AfterDelete(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, const void* aRecord) = 0;
  virtual TnxResult BeforeInsert(TnxBaseTransaction* aTrans, void* aRecord) = 0;
  virtual TnxResult BeforeModify(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, const void* aOldRecord,
                                 void* aNewRecord) = 0;
  virtual TnxResult AfterModify(TnxBaseTransaction* aTrans, const TnxRecID& aRecID, const void* aOldRecord,
                                const void* aNewRecord) = 0;
  // True while the handler has pending state: record changes then run in a
  // transaction level of their own.
  virtual bool NeedNested() = 0;

  TnxServerBaseCursor* Owner() const { return bbhOwner; }

 protected:
  // 12289 with "%s with aReadOld = True is not supported by %s".
  TnxResult ReadOldNotSupported(const char16_t* aOperation) const;
  // The BLOB number a record field holds; 0 for NULL.
  static TnxBlobNr FieldBlobNr(TnxFieldsDescriptor* aFields, std::int32_t aFieldNo, const void* aRecord);

  TnxServerBaseCursor* bbhOwner;
};

class TnxNullBlobHandler : public TnxBaseBlobHandler {
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseBlobHandler::TnxBaseBlobHandler;

  TnxResult GetBlobs(TnxBaseTransaction* aTrans, const void* aData, const TnxMarkedBlobsByBlobIdx* aMarkedBlobs,
                     std::uint16_t& aBlobCount, TnxBlobNr* aBlobNrs) override;
  bool BlobVerifyNr(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr) override { return false; }
  TnxResult BlobCreate(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr&) override;
  TnxResult BlobCreateFile(TnxBaseTransaction*, const TnxRecID&, std::int32_t, const nxString&, TnxBlobNr&) override;
  TnxResult BlobCreateLink(TnxBaseTransaction*, const TnxRecID&, std::int32_t, const nxString&, TnxBlobNr,
                           TnxBlobNr&) override;
  TnxResult BlobDelete(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr) override;
  TnxResult BlobFree(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, bool&) override;
  TnxResult BlobTruncate(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, std::uint32_t) override;
  TnxResult BlobWrite(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, std::uint32_t, std::uint32_t,
                      const void*) override;
  TnxResult BlobReplace(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr&, std::uint32_t,
                        const void*) override;
  TnxResult BlobGetLength(TnxBaseTransaction*, const TnxRecID&, std::int32_t, bool, TnxBlobNr,
                          std::uint32_t&) override;
  bool BlobIsLink(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, nxString& aSrcTableName,
                  TnxBlobNr&) override;
  TnxResult BlobRead(TnxBaseTransaction*, const TnxRecID&, std::int32_t, bool, TnxBlobNr, std::uint32_t,
                     std::uint32_t, TStream&, std::uint32_t*) override;
  TnxResult BlobModified(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr, bool&) override;
  TnxResult AfterDelete(TnxBaseTransaction*, const TnxRecID&, const void*) override { return 0; }
  TnxResult BeforeInsert(TnxBaseTransaction*, void*) override { return 0; }
  TnxResult BeforeModify(TnxBaseTransaction*, const TnxRecID&, const void*, void*) override { return 0; }
  TnxResult AfterModify(TnxBaseTransaction*, const TnxRecID&, const void*, const void*) override { return 0; }
  bool NeedNested() override { return false; }
};

// A record buffer from a table's allocator, given back on reset.
// REQUIRES: the allocator outlives the buffer.
class TnxOwnedRecordBuffer {
 public:
  TnxOwnedRecordBuffer() = default;
  ~TnxOwnedRecordBuffer() { reset(); }
  TnxOwnedRecordBuffer(const TnxOwnedRecordBuffer&) = delete;
  TnxOwnedRecordBuffer& operator=(const TnxOwnedRecordBuffer&) = delete;
  void allocate(const TnxMemoryPool& aPool);
  PnxRecordBuffer get() const { return orbRecord; }
  void reset() noexcept;

 private:
  const TnxMemoryPool* orbPool = nullptr;
  PnxRecordBuffer orbRecord = nullptr;
};

// What the two handlers that keep a per-cursor result set share (the
// caching handler's BLOB cache, the cache cursor's cache-info table): the
// owner's parts, one internal index of the owner's table with a path of its
// own, and the result set with a work record and a key-source record,
// opened on first use and closed by PrepareDestroy while the owner is whole.
class TnxBlobCacheHandlerBase : public TnxBaseBlobHandler {
  PL_CLASS_INFO_DECL()
 public:
  // aInternalIndex: the number of the internal index (none when negative or
  // past the owner's internal indices).
  TnxBlobCacheHandlerBase(TnxServerTableCursor* aOwner, TnxBaseBlobEngine* aBlobEngine,
                          TnxBaseBlobLinkHandler* aBlobLinkHandler, TnxFieldsDescriptor* aFieldsDescriptor,
                          std::int32_t aInternalIndex);
  ~TnxBlobCacheHandlerBase() override;
  TnxBlobCacheHandlerBase(const TnxBlobCacheHandlerBase&) = delete;
  TnxBlobCacheHandlerBase& operator=(const TnxBlobCacheHandlerBase&) = delete;
  void PrepareDestroy() override;

  // The result set (nil before its first use).
  TnxServerTableCursor* Cache() const { return cbhCache.get(); }

 protected:
  // Keeps the caller's deadline for the public operations on the result set.
  struct TimeoutNesting {
    TimeoutNesting() { nxEnterTimeoutNesting(); }
    ~TimeoutNesting() { nxLeaveTimeoutNesting(); }
    TimeoutNesting(const TimeoutNesting&) = delete;
    TimeoutNesting& operator=(const TimeoutNesting&) = delete;
  };
  // The dictionary of the result set, shared by the handlers of one class.
  virtual TnxServerDataDict* CacheDictionary() = 0;
  // Opens the result set unless open: a copy of CacheDictionary() (the
  // result set adjusts what it is given) on its default index. On failure
  // nothing is left open.
  TnxResult EnsureCache();
  // Runs a record-change hook inside a time-out nesting scope; a failure (or
  // an exception, converted) marks the level corrupted.
  template <class Body>
  TnxResult Hook(TnxBaseTransaction* aTrans, Body&& aBody);

  TnxServerTableCursor* cbhOwner;
  TnxBaseBlobEngine* cbhBlobEngine;
  TnxBaseBlobLinkHandler* cbhBlobLinkHandler;
  TnxFieldsDescriptor* cbhFieldsDescriptor;
  TnxBlobFields cbhBlobFields;
  TnxBaseIndexEngine* cbhIndexEngine = nullptr;  // the internal index (nil: none)
  TnxOwned<TnxBaseIndexPath> cbhIndexPath;
  TnxServerObjectOwned<TnxServerTableCursor> cbhCache;
  TnxOwnedRecordBuffer cbhCacheRecord;       // the work record of the result set
  TnxOwnedRecordBuffer cbhCacheRecordAsKey;  // the key source of lookups

 private:
  void CloseCache() noexcept;
};

template <class Body>
TnxResult TnxBlobCacheHandlerBase::Hook(TnxBaseTransaction* aTrans, Body&& aBody) {
  TnxResult result = 0;
  try {
    TimeoutNesting nesting;
    result = aBody();
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  if (result != 0 && aTrans) aTrans->MarkCorrupted();
  return result;
}
