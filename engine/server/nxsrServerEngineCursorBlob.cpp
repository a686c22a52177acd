// The table cursor's BLOB primitives: each wraps one call of the cursor's
// BLOB handler in the table's lock and transaction protocol and checks that
// the number the caller names still belongs to the named record.
#include <algorithm>
#include <cstring>

#include "nxllException.h"
#include "nxllStreams.h"
#include "nxseBlobEngineSegmented.h"
#include "nxsrBlobHandlerCached.h"
#include "nxsrBlobHandlerCaching.h"
#include "nxsrBlobHandlerPassthrough.h"
#include "nxsrServerEngineInt.h"
#include "nxsrTableLockContainer.h"

namespace {

// Implements the table cursor's BLOB calls around one handler object chosen per cursor. Each write
// call runs in stcBlobWriteFrame: it checks the transaction state, takes a record lock unless the
// share mode is exclusive, starts a transaction and a write content lock, optionally checks the
// BLOB number against the record, makes one handler call, then commits or rolls back. Each read
// call runs in stcBlobReadFrame: it holds a read content lock and may swap a stale number for the
// record's current one. Numbers that IsNumberValue accepts skip frames and handler and are read
// straight from the segmented engine's held values. Batches, BLOB lists and copies between two
// table cursors build on these frames and engines; kAllBytes marks a copy with no byte limit.
constexpr std::uint32_t kAllBytes = 0xFFFFFFFFu;

// Maps a caller's maximum length to the copy limit: negative or too large for 32 bits means
// kAllBytes. For example -1 gives kAllBytes, 0 gives 0 and 1000 gives 1000.
std::uint32_t copyLimitOf(std::int64_t aMaxLength) {
  if (aMaxLength < 0 || aMaxLength >= static_cast<std::int64_t>(kAllBytes)) return kAllBytes;
  return static_cast<std::uint32_t>(aMaxLength);
}

// A value a result keeps in its number never changes and is never freed:
// it is read without the check that the record still names it and without
// the handler. aStream nil: only the length.
TnxResult keptValueRead(TnxServerTableCursor& aCursor, TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                        TStream* aStream, std::uint32_t* aLength) {
  try {
    auto* blobs = platform::objectAs<TnxSegmentedBlobEngine>(aCursor.Table()->BlobEngine());
    const std::string_view* held = blobs ? blobs->HeldValue(aBlobNr) : nullptr;
    if (!held) return nxErrInvalidBlobHandle;
    // The length reported is the whole value's size, whatever the offset and length asked for.
    if (aLength) *aLength = static_cast<std::uint32_t>(held->size());
    // Writes min(aLen, size - offset) bytes from aOffset. For example size 10, offset 4, aLen 100
    // writes 6 bytes; an offset at or past the end writes nothing and still returns 0.
    if (aStream && aOffset < held->size() && aLen > 0)
      aStream->WriteBuffer(held->data() + aOffset,
                           static_cast<std::int32_t>(std::min<std::size_t>(aLen, held->size() - aOffset)));
    return 0;
  } catch (const std::exception&) {
    return aCursor.asoConvertException(std::current_exception());
  }
}

}  // namespace

// Called, when set, with the offset and byte count of each source read in stcBlobCopyLoop just
// before that read; it is loaded afresh on every round.
std::atomic<void (*)(std::uint32_t aOffset, std::uint32_t aLen)> nxsrBlobCopyReadTestHook{nullptr};

// ---- The handler -------------------------------------------------------------------------

void TnxServerTableCursor::stcCreateBlobHandler(bool aBlobCache) {
  TnxBaseBlobEngine* engine = stcTable->BlobEngine();
  TnxFieldsDescriptor* fields = stcTable->TableDescriptor()->FieldsDescriptor();
  TnxBaseBlobLinkHandler* links = ServerDatabase()->BlobLinkHandler();
  // The order decides the handler: no engine, no field info or no BLOB fields gives the null
  // handler; a cursor in the acsIsCache state gets the cached handler even when aBlobCache is
  // true; otherwise aBlobCache picks caching over passthrough.
  if (!engine || !acSFI || acSFI->sfiBlobFields.empty())
    stcBlobHandler.reset(platform::create<TnxNullBlobHandler>(this));
  else if (acStates.contains(acsIsCache))
    stcBlobHandler.reset(platform::create<TnxCachedBlobHandler>(this, engine, links, fields));
  else if (aBlobCache)
    stcBlobHandler.reset(platform::create<TnxCachingBlobHandler>(this, engine, links, fields));
  else
    stcBlobHandler.reset(platform::create<TnxPassthroughBlobHandler>(this, engine, links, fields));
}

void TnxServerTableCursor::stcFreeBlobHandler() noexcept {
  // Released first so the member is already empty when Free runs, even if Free throws.
  TnxBaseBlobHandler* handler = stcBlobHandler.release();
  if (!handler) return;
  try {
    TnxAbstractServerObject::Free(handler);
  } catch (...) {
    // The cursor goes on going; the handler's failure has nobody to reach.
  }
}

void TnxServerTableCursor::sbcSetOnRequestClose(const TnxIntfPtr<InxRequestCloseHandler>& aHandler) {
  // Without a table there is no cursors padlock to take, so the base setter runs unguarded.
  if (!stcTable) return TnxServerBaseCursor::sbcSetOnRequestClose(aHandler);
  TnxPadlockGuard guard(*stcTable->CursorsPadlock());
  TnxServerBaseCursor::sbcSetOnRequestClose(aHandler);
}

// ---- Frames ------------------------------------------------------------------------------

template <class Work>
TnxResult TnxServerTableCursor::stcBlobWriteFrame(bool aVerify, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                  TnxBlobNr aBlobNr, bool aFree, Work&& aWork) {
  // Order: transaction state, record lock, transaction, content lock, verification, the work, then
  // commit. Any nonzero result after the transaction has started ends in a rollback.
  TnxResult result = sbcCheckTransactionState();
  if (result != 0) return result;
  TnxTableLockContainer* locks = stcTable->Locks();
  // In exclusive share mode no lock is asked for, and lrGrantedExisting keeps the release below
  // from running.
  TnxLockResult lock = lrGrantedExisting;
  if (stcShareMode != smExclusive) {
    lock = locks->GetRecordLock(GetActiveTrans(), LockCursor(), stcSelfRefNr, false, sbcLockFailureReason);
    // Lock results from lrConflictUnknown upward count as failures; nothing has been started yet,
    // so nothing needs undoing.
    if (lock >= lrConflictUnknown) return sbcLockFailureError(nxErrFileLocked);
  }
  result = sbcTransactionStart(false, false, false, true, false, IsResultSet || IsUnnamed);
  if (result == 0) {
    try {
      result = sbcBeginContentLock(true, false, false);
      if (result == 0 && aVerify) {
        result = stcBlobVerifyNr(aRecID, aFieldNo, nullptr, aBlobNr);
        // For a free, a number the record no longer holds is reported as a deleted segment instead
        // of a modified BLOB.
        if (aFree && result == nxErrBlobModified) result = nxErrSegmentDeleted;
      }
      if (result == 0) result = aWork(GetActiveTrans());
      if (result == 0) result = sbcTransactionCommit();
    } catch (const std::exception&) {
      result = asoConvertException(std::current_exception());
    }
    if (result != 0) sbcTransactionRollback();
  }
  // Only a lock that this frame obtained is released; a lock the cursor already held stays. The
  // release also runs when the transaction start failed.
  if (lock == lrGrantedNew) locks->ReleaseRecordLock(LockCursor(), stcSelfRefNr, nullptr);
  return result;
}

template <class Work>
TnxResult TnxServerTableCursor::stcBlobReadFrame(bool aVerify, const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                 TnxBlobNr& aBlobNr, PnxNewBlobNr aNewBlobNr, Work&& aWork) {
  // Reads take no record lock and no transaction of their own, only a read content lock that is
  // ended below on every path.
  const TnxResult begun = sbcBeginContentLock(false, false, false);
  if (begun != 0) return begun;
  TnxResult result = 0;
  try {
    if (aVerify) {
      result = stcBlobVerifyNr(aRecID, aFieldNo, aNewBlobNr, aBlobNr);
      // A stale number: continue with the one the record holds now.
      if (result == nxErrBlobModified && aNewBlobNr && aNewBlobNr->nbnSet && aNewBlobNr->nbnBlobNr != aBlobNr) {
        // aBlobNr is the caller's variable by reference, and the read lambdas capture that same
        // variable, so the work reads the record's current BLOB. For example the record holds 17
        // and the caller names 12: the work runs with 17.
        aBlobNr = aNewBlobNr->nbnBlobNr;
        result = 0;
      }
    }
    if (result == 0) result = aWork(GetActiveTrans());
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  sbcEndContentLock();
  return result;
}

// ---- Verification ------------------------------------------------------------------------

TnxResult TnxServerTableCursor::stcBlobVerifyNr(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                PnxNewBlobNr aNewBlobNr, TnxBlobNr aBlobNr) {
  // With no record or no field there is nothing to check against, so any number passes, including
  // 0.
  if (aRecID.ridRefNr == 0 || aFieldNo < 0) return 0;
  if (aBlobNr == 0) return nxErrInvalidBlobHandle;
  bool read = false;
  const TnxResult result = stcBlobVerifyRecID(aRecID, read);
  if (result != 0) return result;
  return stcBlobVerifyNrInner(aRecID, aFieldNo, aNewBlobNr, aBlobNr, read);
}

// Loads the record named by aRecID into sbcRecordBuffer2 and checks its insert LSN. aRead tells
// the caller whether the buffer now holds that record, so later field checks can use it without
// reading again.
TnxResult TnxServerTableCursor::stcBlobVerifyRecID(const TnxRecID& aRecID, bool& aRead) {
  aRead = false;
  // A zero RefNr or an unknown RecID is no error; aRead stays false and later checks fall back to
  // the handler.
  if (aRecID.ridRefNr == 0 || nxRecIDIsUnknown(aRecID)) return 0;
  try {
    // The second record buffer is allocated on first use and then kept and reused by every later
    // check of this cursor.
    if (!sbcRecordBuffer2) sbcRecordBuffer2 = static_cast<PnxRecordBuffer>(stcTable->RecordAllocator().Alloc());
    // The record engine raises 8708 for a slot that holds no record.
    stcTable->RecordEngine()->ReadRecord(GetActiveTrans(), aRecID.ridRefNr, sbcRecordBuffer2);
    // Set as soon as the read succeeds, so it is true even when the LSN check below fails.
    aRead = true;
    // A negative offset means the table has no insert LSN field, and the check is skipped.
    if (acSFI && acSFI->sfiOffsets[sftInsertLSN] >= 0) {
      TnxLSN stored = 0;
      std::memcpy(&stored, sbcRecordBuffer2 + acSFI->sfiOffsets[sftInsertLSN], sizeof(stored));
      // The RefNr has been reused by another record.
      if (stored != aRecID.ridInsertLSN) return nxErrKeyOrRecDeleted;
    }
    return 0;
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
}

// Compares the number the record holds in aFieldNo with aBlobNr; if they differ, the handler gets
// a chance to accept the number before it is called stale.
TnxResult TnxServerTableCursor::stcBlobVerifyNrInner(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                     PnxNewBlobNr aNewBlobNr, TnxBlobNr aBlobNr, bool aRecordRead) {
  if (aFieldNo < 0) return 0;
  if (aBlobNr == 0) return nxErrInvalidBlobHandle;
  TnxBlobNr held = 0;
  if (aRecordRead) {
    TnxFieldsDescriptor* fields = stcTable->TableDescriptor()->FieldsDescriptor();
    // held stays 0 when the record was not read, the field number is beyond the table's fields, or
    // the field is null.
    if (aFieldNo < fields->FieldCount() && !fields->IsRecordFieldNull(aFieldNo, sbcRecordBuffer2))
      std::memcpy(&held, sbcRecordBuffer2 + fields->Fields(aFieldNo)->fdOffset, sizeof(held));
    if (held == aBlobNr) return 0;
  }
  // The handler may accept a number that the record buffer does not show; only when it declines is
  // the number stale.
  if (stcBlobHandler->BlobVerifyNr(GetActiveTrans(), aRecID, aFieldNo, aBlobNr)) return 0;
  // Reports the record's number, or 0 when it could not be read, flagged as set so the read frame
  // can switch to it.
  if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{held, true};
  return nxErrBlobModified;
}

// ---- Write primitives --------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcBlobCreate(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr& aBlobNr) {
  // The handler writes into a local, and aBlobNr changes only on success, so a failed create
  // leaves the caller's value as it was.
  TnxBlobNr number = 0;
  // No verification: a new BLOB has no number to check.
  const TnxResult result = stcBlobWriteFrame(false, aRecID, aFieldNo, 0, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobCreate(aTrans, aRecID, aFieldNo, number);
  });
  if (result == 0) aBlobNr = number;
  return result;
}

TnxResult TnxServerTableCursor::sbcBlobCreateFile(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                  const nxString& aFileName, TnxBlobNr& aBlobNr) {
  TnxBlobNr number = 0;
  const TnxResult result = stcBlobWriteFrame(false, aRecID, aFieldNo, 0, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobCreateFile(aTrans, aRecID, aFieldNo, aFileName, number);
  });
  if (result == 0) aBlobNr = number;
  return result;
}

TnxResult TnxServerTableCursor::sbcBlobCreateLink(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                  const nxString& aTableName, TnxBlobNr aTableBlobNr,
                                                  TnxBlobNr& aBlobNr) {
  // Unlike the frame, this path takes no record lock and starts a transaction only in the
  // statement-result case below.
  if (sbcIsReadOnly) return sbcReadOnlyError();
  // A statement's result is written in transactions of its own: outside
  // one, the link is made in a level of its own.
  bool own = false;
  try {
    TnxResult result = sbcCheckTransactionState();
    if (result != 0) return result;
    // With a transaction already active, the link joins it and this method neither commits nor
    // rolls back.
    if (!GetActiveTrans() && stcTable->Root()->srtStatementResult) {
      result = sbcTransactionStart(false, false, false, true, false, true);
      if (result != 0) return result;
      own = true;
    }
    result = sbcBeginContentLock(true, false, false);
    if (result == 0)
      result = stcBlobHandler->BlobCreateLink(GetActiveTrans(), aRecID, aFieldNo, aTableName, aTableBlobNr, aBlobNr);
    if (own) {
      // Cleared before commit and rollback, so an exception from either does not lead to a second
      // rollback in the handler below.
      own = false;
      if (result == 0) result = sbcTransactionCommit();
      if (result != 0) sbcTransactionRollback();
    }
    return result;
  } catch (const std::exception&) {
    const TnxResult result = asoConvertException(std::current_exception());
    if (own) sbcTransactionRollback();
    return result;
  }
}

TnxResult TnxServerTableCursor::sbcBlobDelete(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr) {
  return stcBlobWriteFrame(true, aRecID, aFieldNo, aBlobNr, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobDelete(aTrans, aRecID, aFieldNo, aBlobNr);
  });
}

TnxResult TnxServerTableCursor::sbcBlobFree(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr) {
  bool deleted = false;
  // The flag true makes a stale number come back as nxErrSegmentDeleted.
  const TnxResult result = stcBlobWriteFrame(true, aRecID, aFieldNo, aBlobNr, true, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobFree(aTrans, aRecID, aFieldNo, aBlobNr, deleted);
  });
  // The clients clear their BLOB field on this code.
  if (result == 0 && deleted) return nxErrBlobModified;
  return result;
}

TnxResult TnxServerTableCursor::sbcBlobWrite(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                             std::uint32_t aOffset, std::uint32_t aLen, const void* aBlob) {
  return stcBlobWriteFrame(true, aRecID, aFieldNo, aBlobNr, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobWrite(aTrans, aRecID, aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  });
}

TnxResult TnxServerTableCursor::sbcBlobTruncate(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                                std::uint32_t aBlobLength) {
  return stcBlobWriteFrame(true, aRecID, aFieldNo, aBlobNr, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobTruncate(aTrans, aRecID, aFieldNo, aBlobNr, aBlobLength);
  });
}

TnxResult TnxServerTableCursor::sbcBlobReplace(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr& aBlobNr,
                                               std::uint32_t aLen, const void* aBlob) {
  // A zero number means the handler makes a new BLOB, so verification runs only when a number is
  // given; the new or kept number is handed back on success.
  TnxBlobNr number = aBlobNr;
  const TnxResult result =
      stcBlobWriteFrame(aBlobNr != 0, aRecID, aFieldNo, aBlobNr, false, [&](TnxBaseTransaction* aTrans) {
        return stcBlobHandler->BlobReplace(aTrans, aRecID, aFieldNo, number, aLen, aBlob);
      });
  if (result == 0) aBlobNr = number;
  return result;
}

TnxResult TnxServerTableCursor::sbcBlobsCancel(TnxRefNr aRefNr) {
  // The null RecID and field -1 mean the cancel is tied to no single record or field.
  return stcBlobWriteFrame(false, nxNullRecID, -1, 0, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobsCancel(aTrans, aRefNr);
  });
}

TnxResult TnxServerTableCursor::sbcBlobAddToCache(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                                  std::uint32_t aLen, const void* aBlob) {
  // Adding to the cache skips verification and passes the number to the handler as given.
  return stcBlobWriteFrame(false, aRecID, aFieldNo, aBlobNr, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobAddToCache(aTrans, aRecID, aFieldNo, aBlobNr, aLen, aBlob);
  });
}

TnxResult TnxServerTableCursor::ascSetBlobCacheFlushed(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                       TnxBlobNr aBlobNr, TnxBlobNr* aNewBlobNr) {
  return stcBlobWriteFrame(true, aRecID, aFieldNo, aBlobNr, false, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobCacheFlushed(aTrans, aRecID, aFieldNo, aBlobNr, aNewBlobNr);
  });
}

// ---- Read primitives ---------------------------------------------------------------------

TnxResult TnxServerTableCursor::sbcBlobRead(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                            std::uint32_t aOffset, std::uint32_t aLen, TStream& aStream,
                                            bool aReadOrg, PnxNewBlobNr aNewBlobNr) {
  // The caller's slot starts as "not replaced"; only a stale-number check in the read frame sets
  // it.
  if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{aBlobNr, false};
  if (TnxSegmentedBlobEngine::IsNumberValue(aBlobNr))
    return keptValueRead(*this, aBlobNr, aOffset, aLen, &aStream, nullptr);
  // A positive sbcReadOrgOverride forces reading the original image even when the caller did not
  // ask for it.
  const bool readOld = aReadOrg || sbcReadOrgOverride > 0;
  return stcBlobReadFrame(true, aRecID, aFieldNo, aBlobNr, aNewBlobNr, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobRead(aTrans, aRecID, aFieldNo, readOld, aBlobNr, aOffset, aLen, aStream, nullptr);
  });
}

TnxResult TnxServerTableCursor::sbcBlobReadSnapshoted(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                      TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                                                      TStream& aStream, bool aReadOrg, std::uint32_t* aBlobLen,
                                                      PnxNewBlobNr aNewBlobNr) {
  if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{aBlobNr, false};
  // For a held value aBlobLen receives the whole value's length, as it does on the handler path.
  if (TnxSegmentedBlobEngine::IsNumberValue(aBlobNr))
    return keptValueRead(*this, aBlobNr, aOffset, aLen, &aStream, aBlobLen);
  const bool readOld = aReadOrg || sbcReadOrgOverride > 0;
  return stcBlobReadFrame(true, aRecID, aFieldNo, aBlobNr, aNewBlobNr, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobRead(aTrans, aRecID, aFieldNo, readOld, aBlobNr, aOffset, aLen, aStream, aBlobLen);
  });
}

TnxResult TnxServerTableCursor::sbcBlobGetLength(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                                 std::uint32_t& aLength, bool aReadOrg, PnxNewBlobNr aNewBlobNr) {
  if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{aBlobNr, false};
  // Offset and length 0 with no stream make keptValueRead report only the size.
  if (TnxSegmentedBlobEngine::IsNumberValue(aBlobNr)) return keptValueRead(*this, aBlobNr, 0, 0, nullptr, &aLength);
  const bool readOld = aReadOrg || sbcReadOrgOverride > 0;
  return stcBlobReadFrame(true, aRecID, aFieldNo, aBlobNr, aNewBlobNr, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobGetLength(aTrans, aRecID, aFieldNo, readOld, aBlobNr, aLength);
  });
}

TnxResult TnxServerTableCursor::sbcBlobModified(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                                bool& aModified) {
  // No new-number slot is passed, so a stale number ends as nxErrBlobModified instead of being
  // swapped.
  return stcBlobReadFrame(true, aRecID, aFieldNo, aBlobNr, nullptr, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->BlobModified(aTrans, aRecID, aFieldNo, aBlobNr, aModified);
  });
}

bool TnxServerTableCursor::sbcBlobIsLink(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                         nxString& aSrcTableName, TnxBlobNr& aSrcTableBlobNr) {
  // Runs without frame, content lock or verification. The name is cleared first so a false answer,
  // including one from an exception, leaves it empty.
  aSrcTableName.clear();
  try {
    return stcBlobHandler->BlobIsLink(GetActiveTrans(), aRecID, aFieldNo, aBlobNr, aSrcTableName, aSrcTableBlobNr);
  } catch (const std::exception&) {
    // The converted result is dropped; callers only see false.
    asoConvertException(std::current_exception());
    return false;
  }
}

// sbcBlobKeepValueOf reads values up to the cursor's limit and offers them to the engine, so the
// two limits are held equal at compile time.
static_assert(TnxSqlAbstractCursor::kBlobKeptValueMax == TnxSegmentedBlobEngine::kHeldValueMax);

bool TnxServerTableCursor::sbcBlobKeepValue(std::int32_t aFieldNo, const void* aData, std::uint32_t aLen,
                                            TnxBlobNr& aBlobNr) {
  // Only fields listed as BLOB fields of this cursor and a segmented engine can keep a value; the
  // engine's AddHeldValue decides the rest and fills aBlobNr.
  if (!stcTable || !acSFI) return false;
  const TnxBlobFields& fields = acSFI->sfiBlobFields;
  if (std::find(fields.begin(), fields.end(), aFieldNo) == fields.end()) return false;
  auto* blobs = platform::objectAs<TnxSegmentedBlobEngine>(stcTable->BlobEngine());
  return blobs && blobs->AddHeldValue(aData, aLen, aBlobNr);
}

bool TnxServerTableCursor::stcBlobReadWhole(std::int32_t aFieldNo, TnxBlobNr aBlobNr, std::uint32_t aMax,
                                            std::string& aBytes) {
  if (TnxSegmentedBlobEngine::IsNumberValue(aBlobNr)) {
    std::string_view held;
    // A held value larger than aMax counts as not readable, not as an error.
    if (sbcBlobKeptValue(aBlobNr, held) != 0 || held.size() > aMax) return false;
    aBytes.assign(held);
    return true;
  }
  // An original image asked for is sbcBlobRead's own road.
  if (sbcReadOrgOverride > 0 || !stcBlobHandler) return false;
  // Read content lock only; it is ended below whether or not the handler call threw.
  if (sbcBeginContentLock(false, false, false) != 0) return false;
  bool read = false;
  try {
    read = stcBlobHandler->BlobReadWhole(GetActiveTrans(), aFieldNo, aBlobNr, aMax, aBytes);
  } catch (const std::exception&) {
    // sbcBlobRead meets the failure again and answers it.
    read = false;
  }
  sbcEndContentLock();
  return read;
}

bool TnxServerTableCursor::sbcBlobKeepValueOf(std::int32_t aFieldNo, TnxSqlAbstractCursor* aSource,
                                              std::int32_t aSourceFieldNo, TnxBlobNr aSourceNr, TnxBlobNr& aBlobNr) {
  auto* source = platform::objectAs<TnxServerTableCursor>(aSource);
  // Works only between two table cursors; a zero source number has nothing to read.
  if (!source || aSourceNr == 0) return false;
  // stcKeptValueScratch belongs to this cursor and is reused between calls; the whole value is
  // copied into it before it is handed on.
  if (!source->stcBlobReadWhole(aSourceFieldNo, aSourceNr, kBlobKeptValueMax, stcKeptValueScratch)) return false;
  return sbcBlobKeepValue(aFieldNo, stcKeptValueScratch.data(), static_cast<std::uint32_t>(stcKeptValueScratch.size()),
                          aBlobNr);
}

TnxResult TnxServerTableCursor::sbcBlobKeptValue(TnxBlobNr aBlobNr, std::string_view& aBytes) {
  if (!stcTable || !TnxSegmentedBlobEngine::IsNumberValue(aBlobNr)) return nxErrInvalidBlobHandle;
  try {
    auto* blobs = platform::objectAs<TnxSegmentedBlobEngine>(stcTable->BlobEngine());
    const std::string_view* held = blobs ? blobs->HeldValue(aBlobNr) : nullptr;
    if (!held) return nxErrInvalidBlobHandle;
    // aBytes views the engine's stored bytes; no copy is made.
    aBytes = *held;
    return 0;
  } catch (const std::exception&) {
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxServerTableCursor::ascGetBlobCacheInfos(const TnxRecID& aRecID, TnxBlobCacheInfos& aBCIs) {
  // Cleared first so a failure leaves no entries from an earlier call.
  aBCIs.clear();
  TnxBlobNr unused = 0;
  // Field -1 with verification off: the infos are gathered per record, and the number argument is
  // unused.
  return stcBlobReadFrame(false, aRecID, -1, unused, nullptr, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->GetBlobCacheInfos(aTrans, aRecID, aBCIs);
  });
}

// ---- BLOB lists --------------------------------------------------------------------------

TnxResult TnxServerTableCursor::GetBlobs(const void* aData, bool aMarkedOnly, std::uint16_t& aBlobCount,
                                         TnxBlobNr* aBlobNrs) {
  // Only cursors in the acsIsCache state use the handler path; all others use the base class.
  if (!acStates.contains(acsIsCache)) return TnxServerBaseCursor::GetBlobs(aData, aMarkedOnly, aBlobCount, aBlobNrs);
  return sbcGuarded(true, [&] { return stcGetBlobs(aData, aMarkedOnly, aBlobCount, aBlobNrs); });
}

TnxResult TnxServerTableCursor::stcGetBlobs(const void* aData, bool aMarkedOnly, std::uint16_t& aBlobCount,
                                            TnxBlobNr* aBlobNrs) {
  // These cases answer an empty list without taking a content lock: marked-only with no marks, no
  // handler, or the null handler.
  if ((aMarkedOnly && acMarkedBlobs.empty()) || !stcBlobHandler ||
      platform::objectAs<TnxNullBlobHandler>(stcBlobHandler.get())) {
    aBlobCount = 0;
    return 0;
  }
  TnxBlobNr unused = 0;
  return stcBlobReadFrame(false, nxNullRecID, -1, unused, nullptr, [&](TnxBaseTransaction* aTrans) {
    return stcBlobHandler->GetBlobs(aTrans, aData, aMarkedOnly ? &acMarkedBlobs : nullptr, aBlobCount, aBlobNrs);
  });
}

// ---- Batches -----------------------------------------------------------------------------

TnxResult TnxServerTableCursor::BlobBatchProcess(const TnxBlobBatchRequest& aRequest, PnxBlobBatchReply& aReply) {
  // An invalid request is answered with success and nothing done; the reply is not touched.
  if (!nxBlobBatchRequestIsValid(aRequest)) return 0;
  if (sbcIsReadOnly) return sbcReadOnlyError();
  if (!aReply) return nxErrInvalidParam;
  return sbcGuarded(true, [&] { return stcBlobBatchProcess(aRequest, *aReply); });
}

TnxResult TnxServerTableCursor::stcBlobBatchProcess(const TnxBlobBatchRequest& aRequest, TnxBlobBatchReply& aReply) {
  aReply.bbrpCount = 0;
  // The frame verifies nothing by itself (field -1); the record is checked once below and each
  // entry against the buffer that check filled.
  return stcBlobWriteFrame(false, aRequest.bbrqRecID, -1, 0, false, [&](TnxBaseTransaction*) {
    bool read = false;
    // A failed record check leaves the loop unrun, so the count stays 0.
    TnxResult result = stcBlobVerifyRecID(aRequest.bbrqRecID, read);
    // At most 65535 entries are counted: the count is 16 bits wide.
    const std::size_t count = std::min<std::size_t>(aRequest.bbrqEntries.size(), 0xFFFF);
    // Entries run in order and stop at the first failure. For example, with 5 entries and the
    // third failing, bbrpCount is 2 and the frame then rolls back the whole transaction.
    for (std::size_t i = 0; result == 0 && i < count; ++i) {
      result = stcBlobBatchProcessEntry(aRequest.bbrqRecID, aRequest.bbrqEntries[i], aReply.bbrpEntries[i], read);
      if (result == 0) aReply.bbrpCount = static_cast<std::uint16_t>(i + 1);
    }
    return result;
  });
}

TnxResult TnxServerTableCursor::stcBlobBatchProcessEntry(const TnxRecID& aRecID,
                                                         const TnxBlobBatchRequestEntry& aEntry,
                                                         TnxBlobBatchReplyEntry& aReply, bool aRecordRead) {
  // The reply starts with the request's number, so a failed entry hands back the number it was
  // given.
  aReply.bbrpeBlobNr = aEntry.bbrqeBlobNr;
  const std::int32_t field = aEntry.bbrqeFieldNo;
  TnxResult result = stcBlobVerifyNrInner(aRecID, field, nullptr, aEntry.bbrqeBlobNr, aRecordRead);
  // A new BLOB has no number yet.
  if (result == nxErrInvalidBlobHandle && aEntry.bbrqeBlobNr == 0 &&
      (aEntry.bbrqeStateInfo == cbsiCreated || aEntry.bbrqeStateInfo == cbsiCreatedFile))
    result = 0;
  if (result != 0) return result;
  TnxBaseTransaction* trans = GetActiveTrans();
  // The reply is packed: its number is never bound to a reference.
  switch (aEntry.bbrqeStateInfo) {
    case cbsiCreatedFile: {
      TnxBlobNr number = 0;
      result = stcBlobHandler->BlobCreateFile(trans, aRecID, field, aEntry.bbrqeFileName, number);
      aReply.bbrpeBlobNr = number;
      return result;
    }
    case cbsiDeleted:
      return stcBlobHandler->BlobDelete(trans, aRecID, field, aReply.bbrpeBlobNr);
    case cbsiCreated:
    case cbsiModified: {
      TnxBlobNr number = aReply.bbrpeBlobNr;
      const auto length = static_cast<std::uint32_t>(aEntry.bbrqeData.size());
      result = stcBlobHandler->BlobReplace(trans, aRecID, field, number, length,
                                           length == 0 ? nullptr : aEntry.bbrqeData.data());
      aReply.bbrpeBlobNr = number;
      return result;
    }
  }
  // Any other state is accepted and changes nothing.
  return 0;
}

// ---- Copies ------------------------------------------------------------------------------

TnxResult TnxServerTableCursor::stcBlobCopyLoop(TnxServerTableCursor* aSource, TnxBlobNr aBlobNr,
                                                TnxBlobNr aDestBlobNr, std::uint32_t aSourceLength,
                                                std::uint32_t aLimit, std::uint32_t& aWritten) {
  // aWritten follows the total written after each round, so a failure leaves it at the bytes
  // already copied.
  aWritten = 0;
  TnxBaseBlobEngine* source = aSource->Table()->BlobEngine();
  TnxBaseBlobEngine* dest = stcTable->BlobEngine();
  TnxBaseTransaction* sourceTrans = aSource->GetActiveTrans();
  TnxBaseTransaction* destTrans = GetActiveTrans();
  const TnxBlobLinkRead links = nxBlobLinkReadOf(aSource->ServerDatabase()->BlobLinkHandler());
  // Each round moves at most min(limit, source length, piece size) bytes. For example, with length
  // 2500, limit 1000 and a piece size of at least 1000, one round copies 1000 bytes and the loop
  // ends. A limit of 0 makes no round run.
  const std::uint32_t chunk = std::min({aLimit, aSourceLength, nxBlobCopyPieceSize});
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>(static_cast<std::int32_t>(chunk)));
  std::uint32_t remaining = aLimit;
  std::uint32_t offset = 0;
  // Ends after a read that delivered nothing, or when the limit is reached.
  while (remaining > 0) {
    // The one memory stream is rewound each round, so the next read overwrites the previous bytes.
    stream->SetPosition(0);
    const std::uint32_t want = std::min(remaining, chunk);
    if (auto hook = nxsrBlobCopyReadTestHook.load()) hook(offset, want);
    const auto result = static_cast<TnxResult>(source->Read(sourceTrans, aBlobNr, offset, want, links, *stream));
    if (result != 0) return result;
    // The stream's position is how much the source read delivered; SetSize trims the buffer to
    // that amount.
    const auto got = static_cast<std::uint32_t>(stream->Position());
    stream->SetSize(got);
    // An empty source gives a chunk of 0, so the first read delivers nothing and the loop stops
    // here.
    if (got == 0) break;
    // Destination and source offsets are kept equal.
    dest->Write(destTrans, aDestBlobNr, offset, got, stream->Memory());
    offset += got;
    // min keeps remaining from wrapping below zero if a read delivered more than asked.
    remaining -= std::min(remaining, got);
    aWritten = offset;
  }
  return 0;
}

TnxResult TnxServerTableCursor::sbcBlobCopyPrim(TnxServerBaseCursor* aSrcCursor, std::int32_t, TnxBlobNr aBlobNr,
                                                std::int32_t, TnxBlobNr& aDestBlobNr, std::int64_t aMaxLength) {
  auto* source = platform::objectAs<TnxServerTableCursor>(aSrcCursor);
  if (!source) throw platform::ConvertError("Invalid class typecast");
  const std::uint32_t limit = copyLimitOf(aMaxLength);
  TnxBaseBlobEngine* sourceEngine = source->Table()->BlobEngine();
  TnxBaseBlobEngine* dest = stcTable->BlobEngine();
  nxString fileName;
  // File BLOBs are not copied byte by byte: limit 0 gives an empty BLOB, no limit gives a file
  // BLOB on the same file name, and any partial limit is refused with nxErrReadOnlyField.
  if (sourceEngine->IsFileBlob(source->GetActiveTrans(), aBlobNr, fileName)) {
    if (limit == 0)
      dest->AddBlob(GetActiveTrans(), aDestBlobNr);
    else if (limit == kAllBytes)
      dest->AddFileBlob(GetActiveTrans(), fileName, aDestBlobNr);
    else
      return nxErrReadOnlyField;
    return 0;
  }
  std::uint32_t length = 0;
  // The length is taken with the source database's link handler, so a linked BLOB reports the
  // length it resolves to.
  const auto result = static_cast<TnxResult>(sourceEngine->GetBlobLength(
      source->GetActiveTrans(), aBlobNr, nxBlobLinkLengthOf(source->ServerDatabase()->BlobLinkHandler()), length));
  if (result != 0) return result;
  // Makes a new BLOB in the destination and returns its number through aDestBlobNr before any
  // bytes move.
  dest->AddBlob(GetActiveTrans(), aDestBlobNr);
  std::uint32_t written = 0;
  return stcBlobCopyLoop(source, aBlobNr, aDestBlobNr, length, limit, written);
}

// Copies into an existing destination BLOB at the same offsets. The field numbers are not used.
TnxResult TnxServerTableCursor::sbcBlobCopyContentPrim(TnxServerBaseCursor* aSrcCursor, std::int32_t,
                                                       TnxBlobNr aBlobNr, std::int32_t, TnxBlobNr aDestBlobNr,
                                                       std::int64_t aMaxLength) {
  auto* source = platform::objectAs<TnxServerTableCursor>(aSrcCursor);
  if (!source) throw platform::ConvertError("Invalid class typecast");
  std::uint32_t length = 0;
  TnxResult result = static_cast<TnxResult>(source->Table()->BlobEngine()->GetBlobLength(
      source->GetActiveTrans(), aBlobNr, nxBlobLinkLengthOf(source->ServerDatabase()->BlobLinkHandler()), length));
  if (result != 0) return result;
  std::uint32_t written = 0;
  result = stcBlobCopyLoop(source, aBlobNr, aDestBlobNr, length, copyLimitOf(aMaxLength), written);
  // Cuts the destination to the bytes copied, so an older, longer content loses its tail. For
  // example, 300 bytes copied over an 800-byte BLOB leave 300; a failed copy is not truncated.
  if (result == 0) stcTable->BlobEngine()->Truncate(GetActiveTrans(), aDestBlobNr, written);
  return result;
}
