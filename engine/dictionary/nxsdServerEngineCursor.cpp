/*
 * Provides the engine's base cursor, which links each cursor into its database's cursor list and
 * keeps the engine's cursor count. It exposes field metadata through a fields descriptor, either
 * the cached one or the table's. It allocates record buffers and wraps filter creation so that
 * exceptions become result codes. BLOB calls go to the sbc* methods, some under the deadline and
 * session lock through lockedCall, and snapshotted reads are bracketed by a transaction start and
 * rollback. Fields, BLOBs included, are converted to and from variants. Many operations only
 * report that they are not supported at this level.
 */
#include "nxsdServerEngineInt.h"

#include <algorithm>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxllMemoryManager.h"
#include "nxllUtils.h"
#include "nxsdFilterEngineCallback.h"
#include "nxsdFilterEngineSimpleExpression.h"
#include "plCodePage.h"

// Registers runtime class information for the three cursor classes, each naming its parent class.
PL_CLASS_INFO_IMPL(TnxAbstractCursor, TnxAbstractTimeoutObject, "TnxAbstractCursor", nullptr)
PL_CLASS_INFO_IMPL(TnxAbstractServerCursor, TnxAbstractCursor, "TnxAbstractServerCursor", nullptr)
PL_CLASS_INFO_IMPL(TnxAbstractRemoteCursor, TnxAbstractCursor, "TnxAbstractRemoteCursor", nullptr)

namespace {

// Counts the fields whose type is in nxBlobFieldTypes; a null descriptor yields 0.
std::int32_t blobFieldCountOf(TnxFieldsDescriptor* aFields) {
  std::int32_t count = 0;
  if (aFields)
    for (std::int32_t i = 0; i < aFields->FieldCount(); ++i)
      if (nxFieldTypeIn(aFields->Fields(i)->fdType, nxBlobFieldTypes)) ++count;
  return count;
}

// Marks are a bit set packed into 32-bit words, so blob index 37 is bit 5 of word 1. A negative
// index, or one past the stored words, counts as unmarked.
bool blobMarked(const TnxMarkedBlobsByBlobIdx& aMarked, std::int32_t aBlobIndex) {
  if (aBlobIndex < 0) return false;
  const std::size_t word = static_cast<std::size_t>(aBlobIndex) / 32;
  return word < aMarked.size() && ((aMarked[word] >> (aBlobIndex % 32)) & 1u) != 0;
}

[[noreturn]] void raiseCode(TnxResult aCode) { throw EnxBaseException(aCode); }

// The deadline nesting around a block.
class NestingScope {
 public:
  // The enter hook runs on construction and the leave hook on destruction, so the nesting is
  // undone even when the block throws.
  NestingScope() { nxEnterTimeoutNestingHook.load()(); }
  ~NestingScope() { nxLeaveTimeoutNestingHook.load()(); }
  // Copying is disabled because a copy would run the leave hook a second time.
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
};

// Deadline and session lock only: no nesting, no conversion (an exception
// of the work passes through after the unlock); counted as an ended public
// operation either way.
template <class Work>
TnxResult lockedCall(TnxAbstractTimeoutObject& aObject, InxSimpleLock* aLock, Work&& aWork) {
  // The deadline is set before anything else, so it covers the lock wait as well as the work.
  nxSetTimeoutHook.load()(aObject.Timeout(), false);
  // The destructor of this local reports the ended call on every exit path: the unlocked path, a
  // normal return and an exception.
  struct Ended {
    ~Ended() { nxsd_server_engine_int::serverCallEnded(); }
  } ended;
  // With no session lock the work's result is returned unchanged.
  if (!aLock) return aWork();
  aLock->Lock();
  TnxResult result = 0;
  try {
    result = aWork();
  } catch (...) {
    // The work's exception outranks a cancellation.
    static_cast<void>(aLock->Unlock(0));
    throw;
  }
  // The unlock receives the work's result and its own return is what the caller gets, so the
  // unlock may replace that result.
  return aLock->Unlock(result);
}

}  // namespace

// Appends the cursor at the tail of its database's doubly linked cursor list while holding the
// database's cursor padlock.
TnxAbstractCursor::TnxAbstractCursor(TnxAbstractDatabase* aDatabase, std::uint32_t aTimeout)
    : TnxAbstractTimeoutObject(aDatabase, aDatabase ? aDatabase->SessionLock() : nullptr, aTimeout),
      acDatabase(aDatabase) {
  // A cursor without a database is never linked, and the destructor then skips unlinking.
  if (!aDatabase) return;
  TnxPadlockGuard guard(aDatabase->adCursorsPadlock);
  acDatabasePrev = aDatabase->adCursorsTail;
  if (acDatabasePrev)
    acDatabasePrev->acDatabaseNext = this;
  else
    aDatabase->adCursorsHead = this;
  aDatabase->adCursorsTail = this;
  // Set only after the append, so the destructor unlinks only a cursor that really entered the
  // list.
  acLinked = true;
}

TnxAbstractCursor::~TnxAbstractCursor() {
  // Decided inside the padlock from the list state right after removal, but acted on only after
  // the padlock is released.
  bool freeDatabase = false;
  if (acLinked) {
    TnxPadlockGuard guard(acDatabase->adCursorsPadlock);
    if (acDatabasePrev)
      acDatabasePrev->acDatabaseNext = acDatabaseNext;
    else
      acDatabase->adCursorsHead = acDatabaseNext;
    if (acDatabaseNext)
      acDatabaseNext->acDatabasePrev = acDatabasePrev;
    else
      acDatabase->adCursorsTail = acDatabasePrev;
    acDatabasePrev = acDatabaseNext = nullptr;
    acLinked = false;
    // The database is freed only when this was its last cursor, the database is not already being
    // destroyed, and it was set to be freed automatically.
    freeDatabase = !acDatabase->adCursorsHead && !acDatabase->Destroying() && acDatabase->adCursorAutoFree;
  }
  if (freeDatabase) acStates.include(acsAutoFreeDatabase);
  // The cached infos are released before the database can be freed below.
  nxReleaseCacheableInfo(acCacheableInfo);
  nxReleaseSpecialFieldsInfo(acSFI);
  nxReleaseDiffCompressorInfo(acDCI);
  // The bases below release nothing that leads back to the database.
  if (freeDatabase) TnxAbstractServerObject::Free(acDatabase);
}

// The engine's cursor count is raised only when an engine is present, and acsLockedIncDone records
// that this happened.
void TnxAbstractCursor::afterConstruction() {
  TnxAbstractTimeoutObject::afterConstruction();
  if (TnxBaseServerEngine* engine = GetServerEngine()) {
    engine->bseCursorCount.fetch_add(1, std::memory_order_acq_rel);
    acStates.include(acsLockedIncDone);
  }
}

// Decrements only if afterConstruction incremented, and clears the flag first, so the count stays
// balanced even if this runs twice or there was no engine.
void TnxAbstractCursor::beforeDestruction() {
  TnxAbstractTimeoutObject::beforeDestruction();
  if (acStates.contains(acsLockedIncDone)) {
    acStates.exclude(acsLockedIncDone);
    if (TnxBaseServerEngine* engine = GetServerEngine()) engine->bseCursorCount.fetch_sub(1, std::memory_order_acq_rel);
  }
}

// Hands out the fields-access and fields-source interfaces of this object; any other interface is
// resolved by the base.
std::int32_t TnxAbstractCursor::QueryInterface(const platform::Guid& aIID, void** aObj) {
  if (aIID == InxFieldsAccess::IID) {
    *aObj = static_cast<InxFieldsAccess*>(this);
    return nxS_OK;
  }
  // The fields-source pointer is obtained through the fields-access subobject, so the pointer
  // handed out lies inside that subobject.
  if (aIID == InxFieldsSource::IID) {
    *aObj = static_cast<InxFieldsSource*>(static_cast<InxFieldsAccess*>(this));
    return nxS_OK;
  }
  return TnxAbstractTimeoutObject::QueryInterface(aIID, aObj);
}

// Every field helper below gives a neutral answer when there is no fields descriptor: false, -1, 0
// or nullptr.
bool TnxAbstractCursor::GetFieldForFilter(std::int32_t aField, const char* aName, const void* aData,
                                          std::uint16_t& aType, std::uint16_t& aSize, bool& aIsNull,
                                          const void*& aValue, std::uint16_t& aCodePage) {
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  if (!fields) return false;
  return fields->GetFieldForFilter(aField, aName, aData, aType, aSize, aIsNull, aValue, aCodePage);
}

std::int32_t TnxAbstractCursor::GetFieldFromName(const nxString& aFieldName) {
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  return fields ? fields->GetFieldFromName(aFieldName) : -1;
}

std::int32_t TnxAbstractCursor::GetFieldCount() {
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  return fields ? fields->FieldCount() : 0;
}

InxFieldDescriptor* TnxAbstractCursor::GetFieldDescriptor(std::int32_t aIndex) {
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  return fields ? fields->GetFieldDescriptor(aIndex) : nullptr;
}

// A head of <Cursor> is stripped and the rest is resolved again on this cursor, so repeated heads
// are peeled one at a time. A head of <Database> passes the rest to the database when there is
// one. Any other name goes whole to the base.
std::int32_t TnxAbstractCursor::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                  InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                  void** aInterface) {
  nxString head, rest;
  nxsd_server_engine_int::splitPath(aName, head, rest);
  if (platform::sameTextAscii(head, u"<Cursor>"))
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (platform::sameTextAscii(head, u"<Database>") && acDatabase)
    return acDatabase->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TnxAbstractTimeoutObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

void TnxAbstractCursor::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                     bool aIncludeChildren) {
  TnxAbstractTimeoutObject::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddObject(u"Database", acDatabase, aIncludeChildren);
}

// The descriptor cached by acInitFieldsInfo wins; otherwise the table's current descriptor is used
// on every call.
TnxFieldsDescriptor* TnxAbstractCursor::FieldsDescriptor() {
  if (acFieldsDescriptor) return acFieldsDescriptor;
  TnxBaseTableDescriptor* table = GetTableDescriptor();
  return table ? table->FieldsDescriptor() : nullptr;
}

// Refreshes acDCI from the descriptor on each call; the destructor releases it.
TnxDiffCompressorInfo* TnxAbstractCursor::DCI() {
  if (TnxFieldsDescriptor* fields = FieldsDescriptor()) fields->GetDiffCompressionInfo(acDCI);
  return acDCI;
}

// ---- Table access and record buffers

bool TnxAbstractCursor::acSnapshotRequiredForBlobRead(const TnxRecID&, std::int32_t, TnxBlobNr, bool) { return true; }

TnxResult TnxAbstractCursor::acTransactionStartForBlobReadSnapshoted() {
  // Without a database no transaction can start, so invalid parameter is reported.
  return acDatabase ? acDatabase->TransactionStart(false, true) : nxErrInvalidParam;
}

TnxResult TnxAbstractCursor::acTransactionRollbackForBlobReadSnapshoted() {
  return acDatabase ? acDatabase->TransactionRollback() : nxErrInvalidParam;
}

// Caches the table's fields descriptor, record length and special fields info. When the table has
// no descriptor the cache is cleared but acRecordLength keeps its old value.
void TnxAbstractCursor::acInitFieldsInfo() {
  TnxBaseTableDescriptor* table = GetTableDescriptor();
  acFieldsDescriptor = table ? table->FieldsDescriptor() : nullptr;
  if (!acFieldsDescriptor) return;
  acRecordLength = static_cast<std::uint32_t>(acFieldsDescriptor->RecordLength());
  acFieldsDescriptor->GetSpecialFieldsInfo(acSFI);
}

TnxResult TnxAbstractCursor::SavePath() { return NotSupported(u"SavePath"); }

TnxResult TnxAbstractCursor::RestorePath() { return NotSupported(u"RestorePath"); }

// Sets the message, then lets the engine raise. raiseCode makes sure the call still ends in an
// exception when there is no engine or the engine call returns.
void TnxAbstractCursor::RequestNestedTransactions() {
  EnxBaseException::nxSetMessage(nxErrNotSupported, u"RequestNestedTransactions is not supported by %s",
                                 {platform::fromUtf8(className())});
  if (TnxBaseServerEngine* engine = GetServerEngine()) engine->RaiseEngineException(nxErrNotSupported);
  raiseCode(nxErrNotSupported);
}

PnxRecordBuffer TnxAbstractCursor::RecordBufferAlloc() {
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  // acRecordLength is the fallback when no descriptor is available.
  const std::size_t length = fields ? static_cast<std::size_t>(fields->RecordLength()) : acRecordLength;
  // Four bytes beyond the record are allocated and zeroed, so a record length of 100 gives a
  // 104-byte buffer. InitRecord then sets the record part.
  auto* buffer = static_cast<PnxRecordBuffer>(nxGetMem(length + 4));
  std::fill_n(buffer, length + 4, std::uint8_t{0});
  RecordBufferClear(buffer);
  return buffer;
}

void TnxAbstractCursor::RecordBufferFree(PnxRecordBuffer aBuffer) {
  // A null buffer is ignored.
  if (aBuffer) nxFreeMem(aBuffer);
}

void TnxAbstractCursor::RecordBufferClear(PnxRecordBuffer aBuffer) {
  if (!aBuffer) return;
  if (TnxFieldsDescriptor* fields = FieldsDescriptor()) fields->InitRecord(aBuffer);
}

// ---- Not supported in the base

TnxResult TnxAbstractCursor::GetBookmarkCache(PnxBookmarkBuffer, std::int32_t) {
  return NotSupported(u"GetBookmarkCache");
}
TnxResult TnxAbstractCursor::SetToCacheBookmark(const void*, std::int32_t) {
  return NotSupported(u"SetToCacheBookmark");
}
TnxResult TnxAbstractCursor::BookmarkCheckLocal(const void*, std::int32_t) {
  return NotSupported(u"BookmarkCheckLocal");
}
TnxResult TnxAbstractCursor::BuildKey(const void*, PnxKeyBuffer, bool) { return NotSupported(u"BuildKey"); }
TnxResult TnxAbstractCursor::KeyToRecord(const void*, PnxRecordBuffer) { return NotSupported(u"KeyToRecord"); }
TnxResult TnxAbstractCursor::BlobBatchProcess(const TnxBlobBatchRequest&, PnxBlobBatchReply&) {
  return NotSupported(u"BlobBatchProcess");
}
TnxResult TnxAbstractCursor::BlobAddToCache(const TnxRecID&, std::int32_t, TnxBlobNr, std::uint32_t, const void*) {
  return NotSupported(u"BlobAddToCache");
}

TnxResult TnxAbstractCursor::ContainsLSNRefNr(TnxLSN& aLSN, TnxRefNr& aRefNr) {
  // With both numbers zero there is no record to look for, which is reported before the
  // not-supported result.
  if (aLSN == 0 && aRefNr == 0) return nxErrNoCurrentRecord;
  return NotSupported(u"ContainsLSNRefNr");
}

TnxResult TnxAbstractCursor::GetDeletedRecords(TnxLSN, TnxRecordCacheInfos& aCacheInfos, std::int32_t,
                                               TnxLSN* aCurrentLSN) {
  // Outputs are emptied first, so a caller ignoring the result still sees no deleted records and
  // LSN 0.
  aCacheInfos.clear();
  if (aCurrentLSN) *aCurrentLSN = 0;
  return NotSupported(u"GetDeletedRecords");
}

// ---- Filters

TnxResult TnxAbstractCursor::FilterAddExpression(const void* aExpression, TnxFilterID& aFilterID, bool aActivated) {
  // Cleared first so that any failure leaves the ID at 0. Exceptions from building the descriptor
  // or from FilterAddCustom become result codes.
  aFilterID = 0;
  try {
    TnxOwned<TnxSimpleExpressionFilterDescriptor> filter(
        platform::create<TnxSimpleExpressionFilterDescriptor>(aExpression, nxGetThreadAnsiCodePage()));
    return FilterAddCustom(filter.get(), aFilterID, aActivated);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxAbstractCursor::FilterAddCallback(void* aCookie, TnxFilterCallback aCallback, TnxFilterID& aFilterID,
                                               bool aActivated) {
  // Same pattern as the expression filter: ID cleared, descriptor built, exceptions converted to
  // codes.
  aFilterID = 0;
  try {
    TnxOwned<TnxCallbackFilterDescriptor> filter(platform::create<TnxCallbackFilterDescriptor>(aCookie, aCallback));
    return FilterAddCustom(filter.get(), aFilterID, aActivated);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxAbstractCursor::KeyFilterAddExpression(const void* aExpression, TnxKeyFilterID& aKeyFilterID) {
  // Key filters follow the record filters, with KeyFilterAddCustom as the target.
  aKeyFilterID = 0;
  try {
    TnxOwned<TnxSimpleExpressionFilterDescriptor> filter(
        platform::create<TnxSimpleExpressionFilterDescriptor>(aExpression, nxGetThreadAnsiCodePage()));
    return KeyFilterAddCustom(filter.get(), aKeyFilterID);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxAbstractCursor::KeyFilterAddCallback(void* aCookie, TnxFilterCallback aCallback,
                                                  TnxKeyFilterID& aKeyFilterID) {
  aKeyFilterID = 0;
  try {
    TnxOwned<TnxCallbackFilterDescriptor> filter(platform::create<TnxCallbackFilterDescriptor>(aCookie, aCallback));
    return KeyFilterAddCustom(filter.get(), aKeyFilterID);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// ---- BLOBs

TnxResult TnxAbstractCursor::BlobBatchApply(PnxRecordBuffer aData, const TnxBlobBatchRequest& aRequest,
                                            const TnxBlobBatchReply* aReply) {
  // A null reply applies nothing and succeeds.
  if (!aReply) return 0;
  TnxResult result = 0;
  // A reply longer than its request has nothing to apply its extra entries to.
  const std::size_t count = std::min<std::size_t>(aReply->bbrpCount, aRequest.bbrqEntries.size());
  // Every entry is applied even after one fails, and the result is the last nonzero entry code. A
  // reply of 5 entries against a request of 3 applies 3.
  for (std::size_t i = 0; i < count; ++i) {
    const TnxResult entry = BlobBatchEntryApply(aData, aRequest.bbrqRecID, aRequest.bbrqEntries[i], aReply->bbrpEntries[i]);
    if (entry != 0) result = entry;
  }
  return result;
}

TnxResult TnxAbstractCursor::BlobBatchEntryApply(PnxRecordBuffer aData, const TnxRecID&,
                                                 const TnxBlobBatchRequestEntry& aRequest,
                                                 const TnxBlobBatchReplyEntry& aReply) {
  // Without a record buffer there is nothing to write into.
  if (!aData) return 0;
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  // A reply BLOB number of 0 makes the field null; any other number is stored in the field.
  if (aReply.bbrpeBlobNr == 0)
    fields->SetRecordFieldNull(aRequest.bbrqeFieldNo, aData, true);
  else
    fields->SetRecordField(aRequest.bbrqeFieldNo, aData, &aReply.bbrpeBlobNr);
  return 0;
}

TnxResult TnxAbstractCursor::BlobRead(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                      std::uint32_t aOffset, std::uint32_t aLen, TStream& aStream, bool aReadOrg,
                                      PnxNewBlobNr aNewBlobNr) {
  // Deadline, session lock and call-ended reporting come from lockedCall; the reading itself is
  // done by sbcBlobRead.
  return lockedCall(*this, SessionLock(), [&] { return sbcBlobRead(aRecID, aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg, aNewBlobNr); });
}

TnxResult TnxAbstractCursor::BlobKeptValue(TnxBlobNr aBlobNr, std::string_view& aBytes) {
  // A kept value never changes and its table guards its own list: no
  // session lock, and no operation that could change what others read.
  return sbcBlobKeptValue(aBlobNr, aBytes);
}

TnxResult TnxAbstractCursor::BlobGetLength(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                           std::uint32_t& aLength, bool aReadOrg, PnxNewBlobNr aNewBlobNr) {
  return lockedCall(*this, SessionLock(), [&] { return sbcBlobGetLength(aRecID, aFieldNo, aBlobNr, aLength, aReadOrg, aNewBlobNr); });
}

TnxResult TnxAbstractCursor::BlobReadSnapshoted(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                                std::uint32_t aOffset, std::uint32_t aLen, TStream& aStream,
                                                bool aReadOrg, TnxBlobReadSnapshotState& aSnapshot,
                                                std::uint32_t* aBlobLen, PnxNewBlobNr aNewBlobNr) {
  // Failed and closed states are terminal; a new snapshot must begin from a request to start.
  if (aSnapshot == brssFailedToStart || aSnapshot == brssFailedToClose || aSnapshot == brssClosed)
    return nxErrInvalidParam;
  return nxGuardedCall(*this, [&]() -> TnxResult {
    const TnxBlobReadSnapshotState entry = aSnapshot;
    // Only a request to start can open a transaction. When none is needed the state becomes
    // brssUnneccesary and the read runs without one.
    if (entry == brssRequestStart) {
      if (!acSnapshotRequiredForBlobRead(aRecID, aFieldNo, aBlobNr, aReadOrg)) {
        aSnapshot = brssUnneccesary;
      } else {
        const TnxResult started = acTransactionStartForBlobReadSnapshoted();
        if (started != 0) {
          aSnapshot = brssFailedToStart;
          return started;
        }
        aSnapshot = brssStarted;
      }
    }
    const std::int64_t before = aStream.Position();
    std::uint32_t localLen = 0;
    // A local length is used when the caller passes none, so the end-of-BLOB test below always has
    // a real length.
    std::uint32_t* blobLen = aBlobLen ? aBlobLen : &localLen;
    TnxResult result = sbcBlobReadSnapshoted(aRecID, aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg, blobLen,
                                              aNewBlobNr);
    // The bytes read come from the stream's growth, clamped at 0.
    const std::uint64_t n = static_cast<std::uint64_t>(std::max<std::int64_t>(aStream.Position() - before, 0));
    // The snapshot closes on a request to close, or, once started, when a read is short or reaches
    // the end. With a 1000-byte BLOB, offset 0 and length 4096, n is 1000, below 4096, so the
    // rollback happens in the same call and the state becomes brssUnneccesary. With 10000 bytes
    // read in 4096-byte steps, the third call reads 1808 bytes and ends in brssClosed.
    if (aSnapshot == brssRequestClose ||
        (aSnapshot == brssStarted && (n < aLen || static_cast<std::uint64_t>(aOffset) + n == *blobLen))) {
      const TnxResult closed = acTransactionRollbackForBlobReadSnapshoted();
      if (closed != 0) {
        // A failed rollback replaces the read's result with its own code.
        aSnapshot = brssFailedToClose;
        result = closed;
      } else {
        aSnapshot = entry == brssRequestStart ? brssUnneccesary : brssClosed;
      }
    }
    return result;
  });
}

TnxResult TnxAbstractCursor::sbcBlobReadSnapshoted(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                                   std::uint32_t aOffset, std::uint32_t aLen, TStream& aStream,
                                                   bool aReadOrg, std::uint32_t* aBlobLen, PnxNewBlobNr aNewBlobNr) {
  // current tracks the BLOB number to use and may change when the BLOB was renumbered.
  TnxBlobNr current = aBlobNr;
  // A renumbered BLOB answers 13058 with its new number: follow it until
  // the number stops changing.
  auto follow = [&](auto&& aCall) {
    TnxResult result;
    for (;;) {
      // The output is reset before each try, so a stale new number cannot cause a retry.
      if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{current, false};
      result = aCall();
      // Without an output slot, or when the reported number is absent or unchanged, the result is
      // kept as it is, which also ends any loop.
      if (result != nxErrBlobModified || !aNewBlobNr || !aNewBlobNr->nbnSet || aNewBlobNr->nbnBlobNr == current) break;
      current = aNewBlobNr->nbnBlobNr;
    }
    if (aNewBlobNr && aNewBlobNr->nbnSet) current = aNewBlobNr->nbnBlobNr;
    return result;
  };
  TnxResult result = 0;
  // The length is fetched first and only when asked for. The read then uses whatever number the
  // length call settled on.
  if (aBlobLen)
    result = follow([&] { return sbcBlobGetLength(aRecID, aFieldNo, current, *aBlobLen, aReadOrg, aNewBlobNr); });
  if (result == 0)
    result = follow([&] { return sbcBlobRead(aRecID, aFieldNo, current, aOffset, aLen, aStream, aReadOrg, aNewBlobNr); });
  // Reports the final number and whether it differs from the caller's.
  if (aNewBlobNr) *aNewBlobNr = TnxNewBlobNr{current, current != aBlobNr};
  return result;
}

TnxResult TnxAbstractCursor::BlobReplace(const TnxRecID& aRecID, std::int32_t aFieldNo, TnxBlobNr& aBlobNr,
                                         std::uint32_t aLen, const void* aBlob) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    TnxResult result = 0;
    // For non-empty data an existing BLOB is truncated to 0, or a new one is created and its
    // number returned through aBlobNr, before the write.
    if (aLen > 0) {
      if (aBlobNr != 0)
        result = BlobTruncate(aRecID, aFieldNo, aBlobNr, 0);
      else
        result = BlobCreate(aRecID, aFieldNo, aBlobNr);
      if (result == 0) result = BlobWrite(aRecID, aFieldNo, aBlobNr, 0, aLen, aBlob);
    } else if (aBlobNr != 0) {
      result = BlobTruncate(aRecID, aFieldNo, aBlobNr, 0);
    }
    return result;
  });
}

TnxResult TnxAbstractCursor::BlobsSetMarked(const TnxMarkedBlobsByBlobIdx& aMarkedBlobs) {
  const std::int32_t blobs = blobFieldCountOf(FieldsDescriptor());
  // One 32-bit word per 32 BLOB fields, rounded up: 33 BLOB fields need (32 / 32) + 1 = 2 words.
  const std::size_t needed = blobs == 0 ? 0 : static_cast<std::size_t>((blobs - 1) / 32 + 1);
  // An empty set is accepted as clearing the marks. A longer set is accepted, a shorter one is
  // rejected.
  if (!aMarkedBlobs.empty() && aMarkedBlobs.size() < needed) return nxErrInvalidParam;
  acMarkedBlobs = aMarkedBlobs;
  // An all-zero set is stored as empty, so marked-only GetBlobs returns early.
  if (std::all_of(acMarkedBlobs.begin(), acMarkedBlobs.end(), [](std::uint32_t w) { return w == 0; }))
    acMarkedBlobs.clear();
  return 0;
}

TnxResult TnxAbstractCursor::GetBlobs(const void* aData, bool aMarkedOnly, std::uint16_t& aBlobCount,
                                      TnxBlobNr* aBlobNrs) {
  // aBlobCount is the array capacity on entry and the number of entries filled on return.
  const std::uint16_t capacity = aBlobCount;
  aBlobCount = 0;
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  // Returns success with 0 entries before the data is checked when nothing is marked or there are
  // no BLOB fields.
  if ((aMarkedOnly && acMarkedBlobs.empty()) || blobFieldCountOf(fields) == 0) return 0;
  if (!aData) return nxErrInvalidParam;
  for (std::int32_t i = 0; i < fields->FieldCount(); ++i) {
    TnxFieldDescriptor* field = fields->Fields(i);
    if (!nxFieldTypeIn(field->fdType, nxBlobFieldTypes)) continue;
    if (aMarkedOnly && !blobMarked(acMarkedBlobs, field->fdBlobIndex)) continue;
    // Null fields and fields holding BLOB number 0 are skipped.
    if (fields->IsRecordFieldNull(i, aData)) continue;
    TnxBlobNr value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(aData) + field->fdOffset, sizeof(value));
    if (value == 0) continue;
    // Running out of room, or having no array, fails with aBlobCount holding the entries already
    // written.
    if (!aBlobNrs || aBlobCount >= capacity) return nxErrOutOfRange;
    aBlobNrs[aBlobCount++] = value;
  }
  return 0;
}

TnxResult TnxAbstractCursor::GetBlobs(const void* aData, bool aMarkedOnly, TnxBlobNrs& aBlobNrs) {
  // Capacity is the BLOB field count, capped at 65535 to fit the 16-bit count.
  const std::int32_t blobs = std::min<std::int32_t>(blobFieldCountOf(FieldsDescriptor()), 65535);
  aBlobNrs.assign(static_cast<std::size_t>(blobs), 0);
  auto count = static_cast<std::uint16_t>(blobs);
  const TnxResult result = GetBlobs(aData, aMarkedOnly, count, aBlobNrs.data());
  // On failure the vector is emptied rather than left holding a partial list.
  aBlobNrs.resize(result == 0 ? count : 0);
  return result;
}

// ---- Options and identities

bool TnxAbstractCursor::AddCursorOption(TnxAbstractCursorOption aOption) {
  // Returns true only if the option was not already set.
  const bool was = acOptions.contains(aOption);
  acOptions.include(aOption);
  return !was;
}

bool TnxAbstractCursor::RemoveCursorOption(TnxAbstractCursorOption aOption) {
  // Returns true only if the option was set before removal.
  const bool was = acOptions.contains(aOption);
  acOptions.exclude(aOption);
  return was;
}

bool TnxAbstractCursor::AddCursorOptions(TnxAbstractCursorOptions aOptions) {
  const TnxAbstractCursorOptions before = acOptions;
  // Merges byte by byte; the result tells whether any bit changed.
  for (std::size_t i = 0; i < before.Bytes.size(); ++i)
    acOptions.Bytes[i] = static_cast<std::uint8_t>(acOptions.Bytes[i] | aOptions.Bytes[i]);
  return !(before == acOptions);
}

bool TnxAbstractCursor::RemoveCursorOptions(TnxAbstractCursorOptions aOptions) {
  const TnxAbstractCursorOptions before = acOptions;
  for (std::size_t i = 0; i < before.Bytes.size(); ++i)
    acOptions.Bytes[i] = static_cast<std::uint8_t>(acOptions.Bytes[i] & ~aOptions.Bytes[i]);
  return !(before == acOptions);
}

bool TnxAbstractCursor::HasAnyCursorOptions(TnxAbstractCursorOptions aOptions) const {
  // True when at least one given option is set; an empty set gives false.
  for (std::size_t i = 0; i < aOptions.Bytes.size(); ++i)
    if (acOptions.Bytes[i] & aOptions.Bytes[i]) return true;
  return false;
}

bool TnxAbstractCursor::HasAllCursorOptions(TnxAbstractCursorOptions aOptions) const {
  // True when every given option is set; an empty set gives true.
  for (std::size_t i = 0; i < aOptions.Bytes.size(); ++i)
    if ((acOptions.Bytes[i] & aOptions.Bytes[i]) != aOptions.Bytes[i]) return false;
  return true;
}

TnxRecID TnxAbstractCursor::acGetRecID(const void* aBuffer) {
  TnxRecID id{0, 0};
  if (!aBuffer) return id;
  // Special fields info is fetched lazily when acInitFieldsInfo has not run.
  if (!acSFI)
    if (TnxFieldsDescriptor* fields = FieldsDescriptor()) fields->GetSpecialFieldsInfo(acSFI);
  if (!acSFI) return id;
  const auto* data = static_cast<const std::uint8_t*>(aBuffer);
  // A special field with a negative offset is absent and its part of the ID stays 0.
  if (acSFI->sfiOffsets[sftRefNr] >= 0) std::memcpy(&id.ridRefNr, data + acSFI->sfiOffsets[sftRefNr], 8);
  if (acSFI->sfiOffsets[sftInsertLSN] >= 0) std::memcpy(&id.ridInsertLSN, data + acSFI->sfiOffsets[sftInsertLSN], 8);
  return id;
}

TnxResult TnxAbstractCursor::ExtractCacheInfo(const void* aData, TnxRecordCacheInfo& aCacheInfo) {
  // Cleared first, so every error leaves an empty cache info.
  nxRecordCacheInfoClear(aCacheInfo);
  if (!acStates.contains(acsIsCacheable)) return nxErrNotSupported;
  if (!aData) return nxErrNoCurrentRecord;
  // The cacheable info's special fields take precedence over the cursor's own.
  const TnxSpecialFieldsInfo* sfi = acCacheableInfo && acCacheableInfo->ciSFI ? acCacheableInfo->ciSFI : acSFI;
  if (!sfi || sfi->sfiOffsets[sftModifyLSN] < 0 || sfi->sfiOffsets[sftRefNr] < 0) return nxErrNoCurrentRecord;
  const auto* data = static_cast<const std::uint8_t*>(aData);
  std::memcpy(&aCacheInfo.rciModifyLSN, data + sfi->sfiOffsets[sftModifyLSN], 8);
  std::memcpy(&aCacheInfo.rciRefNr, data + sfi->sfiOffsets[sftRefNr], 8);
  // A zero LSN or reference number means the buffer holds no stored record.
  if (aCacheInfo.rciModifyLSN == 0 || aCacheInfo.rciRefNr == 0) return nxErrNoCurrentRecord;
  return 0;
}

TnxResult TnxAbstractCursor::ContainsCacheInfo(const TnxRecordCacheInfo& aCacheInfo) {
  if (nxRecordCacheInfoIsEmpty(aCacheInfo)) return nxErrNoCurrentRecord;
  // Copies are passed because ContainsLSNRefNr takes non-const references; anything it writes back
  // is dropped.
  TnxLSN lsn = aCacheInfo.rciModifyLSN;
  TnxRefNr refNr = aCacheInfo.rciRefNr;
  return ContainsLSNRefNr(lsn, refNr);
}

TnxBatchStreamAccess* TnxAbstractCursor::CreateBatchStreamAccess(TnxMemoryStream* aStream,
                                                                 TnxRecordGetBatchExOptions aOptions) {
  return platform::create<TnxBatchStreamAccess>(this, aOptions, aStream);
}

// ---- Variant access

platform::Variant TnxAbstractCursor::GetFieldAsVariantSelf(const void* aBuffer, std::int32_t aField) {
  // The nesting covers the whole conversion, including the BLOB length and read calls below.
  [[maybe_unused]] NestingScope nesting;
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  if (!fields) raiseCode(nxErrInvalidParam);
  if (aField < 0 || aField >= fields->FieldCount()) raiseCode(nxErrInvalidDescNumber);
  TnxFieldDescriptor* field = fields->Fields(aField);
  if (!nxFieldTypeIn(field->fdType, nxBlobFieldTypes)) return fields->fsdGetFieldByIndexAsVariant(aBuffer, aField);
  // A null buffer or a null field gives a null variant.
  if (!aBuffer || fields->IsRecordFieldNull(aField, aBuffer)) return platform::Variant::null();
  TnxBlobNr blobNr;
  std::memcpy(&blobNr, static_cast<const std::uint8_t*>(aBuffer) + field->fdOffset, sizeof(blobNr));
  const TnxRecID recID = acGetRecID(aBuffer);
  std::uint32_t length = 0;
  TnxResult result = BlobGetLength(recID, aField, blobNr, length, false, nullptr);
  if (result != 0) raiseCode(result);
  // A zero-length BLOB also gives null, so an empty BLOB and a null field convert alike.
  if (length == 0) return platform::Variant::null();
  TnxMemoryStream stream;
  result = BlobRead(recID, aField, blobNr, 0, length, stream, false, nullptr);
  if (result != 0) raiseCode(result);
  const auto* bytes = static_cast<const std::uint8_t*>(stream.Memory());
  // The size is the smaller of the stream size and the reported length.
  const std::size_t size = static_cast<std::size_t>(std::min<std::int64_t>(stream.Size(), length));
  switch (field->fdType) {
    case nxtBlobWideMemo: {
      // Wide memo bytes are read as 16-bit units, and an odd trailing byte is dropped: 7 bytes
      // give 3 characters.
      nxString text(size / 2, u'\0');
      std::memcpy(text.data(), bytes, text.size() * 2);
      return platform::Variant(std::move(text));
    }
    case nxtBlobMemo:
      // Memo bytes are decoded with the field's storage code page.
      return platform::Variant(platform::decodeText(
          std::string_view(reinterpret_cast<const char*>(bytes), size), field->UsedStorageCodePage()));
    default:
      return platform::Variant::byteArray(std::span<const std::uint8_t>(bytes, size));
  }
}

void TnxAbstractCursor::SetFieldAsVariantSelf(void* aBuffer, std::int32_t aField, const platform::Variant& aValue) {
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  if (!fields) raiseCode(nxErrInvalidParam);
  if (aField < 0 || aField >= fields->FieldCount()) raiseCode(nxErrInvalidDescNumber);
  TnxFieldDescriptor* field = fields->Fields(aField);
  if (!nxFieldTypeIn(field->fdType, nxBlobFieldTypes)) {
    fields->fsdSetFieldByIndexAsVariant(aBuffer, aField, aValue);
    return;
  }
  // A null or empty value leaves the contents empty, which leads to deletion below.
  std::vector<std::uint8_t> contents;
  if (!aValue.isNullOrEmpty()) {
    if (field->fdType == nxtBlobWideMemo) {
      const nxString text = aValue.toString();
      contents.resize(text.size() * 2);
      std::memcpy(contents.data(), text.data(), contents.size());
    } else if (field->fdType == nxtBlobMemo) {
      const std::string text = platform::encodeText(aValue.toString(), field->UsedStorageCodePage());
      contents.assign(text.begin(), text.end());
    } else if (aValue.isByteArray()) {
      const auto bytes = aValue.bytes();
      contents.assign(bytes.begin(), bytes.end());
    } else {
      const nxString text = aValue.toString();
      contents.resize(text.size() * 2);
      std::memcpy(contents.data(), text.data(), contents.size());
    }
  }
  auto* data = static_cast<std::uint8_t*>(aBuffer);
  const TnxRecID recID = acGetRecID(aBuffer);
  const bool isNull = fields->IsRecordFieldNull(aField, aBuffer);
  TnxBlobNr blobNr = 0;
  // The buffer's BLOB number is read only when the field is not null.
  if (!isNull) std::memcpy(&blobNr, data + field->fdOffset, sizeof(blobNr));
  if (!contents.empty()) {
    // A null field first gets a new BLOB, whose number is stored into the record.
    if (isNull) {
      TnxResult result = BlobCreate(recID, aField, blobNr);
      if (result != 0) raiseCode(result);
      fields->SetRecordField(aField, aBuffer, &blobNr);
    }
    const auto length = static_cast<std::uint32_t>(contents.size());
    TnxResult result = BlobWrite(recID, aField, blobNr, 0, length, contents.data());
    // Truncating at the new length drops old bytes past it: old contents of 100 bytes written with
    // 40 keep just 40.
    if (result == 0) result = BlobTruncate(recID, aField, blobNr, length);
    if (result != 0) raiseCode(result);
  } else if (!isNull) {
    // Empty contents on an existing BLOB delete it, then zero its number and mark the field null.
    // A null field with empty contents is left unchanged.
    const TnxResult result = BlobDelete(recID, aField, blobNr);
    if (result != 0) raiseCode(result);
    const TnxBlobNr zero = 0;
    std::memcpy(data + field->fdOffset, &zero, sizeof(zero));
    fields->SetRecordFieldNull(aField, aBuffer, true);
  }
}

// ---- Server and remote cursors

TnxResult TnxAbstractServerCursor::ascBlobRequestCache(const TnxRecID& aRecID, std::int32_t aFieldNo,
                                                       TnxBlobNr aBlobNr) {
  // Caching needs a remote cursor; without one the call is reported as not supported.
  if (!ascRemoteCursor) return NotSupported(u"ascBlobRequestCache");
  return ascRemoteCursor->rcCacheBlob(aRecID, aFieldNo, aBlobNr, nullptr);
}
