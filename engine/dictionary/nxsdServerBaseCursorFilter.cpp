// The server cursor's filter chains, the filter time-out, the base batch
// read and the BLOB blocks of batch streams.
#include <cstring>
#include <limits>

#include "nxllBde.h"
#include "nxllHandleTable.h"
#include "nxllOwners.h"
#include "nxsdFilterEngineBase.h"
#include "nxsdFilterEngineHub.h"
#include "nxsdServerBaseCursor.h"
#include "plOs.h"

namespace {

// Kind tag of filter IDs in the handle table.
const char kSbcFilterIDKind = 0;

// Adapter installed as the key filter's time-out callback by sbcFilterBeginTimeout, with the
// cursor as its context pointer; the key filter reaches the cursor only through this pointer.
bool sbcfCheckTimeoutThunk(void* aCursor, TnxResult& aResult) {
  return static_cast<TnxServerBaseCursor*>(aCursor)->sbcFilterCheckTimeout(aResult);
}

// Means no limit, both for a cutoff size and for the record count when aMaxRecords is zero or
// negative.
constexpr std::int32_t kBatchNoLimit = std::numeric_limits<std::int32_t>::max();
// Capacity reserved up front when the cutoff is kBatchNoLimit, instead of reserving the whole
// int32 range.
constexpr std::int64_t kSbcUnlimitedBatchCapacity = 524288;
// Written in place of a BLOB length when the BLOB cannot be read; the block then carries the error
// code in the next four bytes.
constexpr std::uint32_t kSbcBlobErrorBlock = 0x80000004u;

}  // namespace

// ---- IDs and chains ----------------------------------------------------------------------

bool TnxServerBaseCursor::sbcFilterFromID(TnxFilterID aID, bool aKey, TnxBaseFilterEngine*& aEngine) const {
  // The output is cleared first so that a failed lookup leaves no engine from an earlier call; ID
  // 0 counts as found, with a nil engine.
  aEngine = nullptr;
  if (aID == 0) return true;
  // Linear search of the key or record ID list, so its cost grows with the number of filters
  // added.
  for (const TnxFilterIDEntry& entry : aKey ? sbcKeyFilterIDs : sbcFilterIDs)
    if (entry.id == aID) {
      aEngine = entry.engine;
      return true;
    }
  return false;
}

// A nil aEngine drops every ID of the chosen list; otherwise only the entries that point at
// aEngine are dropped.
void TnxServerBaseCursor::sbcFilterIDsDrop(bool aKey, TnxBaseFilterEngine* aEngine) noexcept {
  std::vector<TnxFilterIDEntry>& ids = aKey ? sbcKeyFilterIDs : sbcFilterIDs;
  for (auto it = ids.begin(); it != ids.end();) {
    if (!aEngine || it->engine == aEngine) {
      nxHandleTable().Remove(it->id, &kSbcFilterIDKind);
      // erase returns the following element, so the loop visits every entry without skipping any.
      it = ids.erase(it);
    } else {
      ++it;
    }
  }
}

void TnxServerBaseCursor::sbcFilterChainFree(bool aKey) noexcept {
  // IDs go before the chain is freed, so the handle table never keeps an ID for a freed engine.
  sbcFilterIDsDrop(aKey, nullptr);
  nxFreeAndNil(aKey ? sbcKeyFilter : sbcFilter);
}

namespace {

// Appends aEngine to aChain (an engine, a hub or nil); ownership passes only
// when this returns.
void sbcfAppendToChain(TnxBaseFilterEngine*& aChain, TnxBaseFilterEngine* aEngine) {
  // The first filter is stored bare. The second wraps both in a new hub. From then on, filters are
  // added to that hub, so the chain is a single engine or a single hub.
  if (!aChain) {
    aChain = aEngine;
  } else if (auto* hub = platform::objectAs<TnxFilterEngineHub>(aChain)) {
    hub->AddFilter(aEngine);
  } else {
    // If Create throws, aChain is left unchanged and the caller still holds aEngine.
    aChain = TnxFilterEngineHub::Create(aChain, aEngine);
  }
}

}  // namespace

TnxResult TnxServerBaseCursor::sbcFilterAddCustom(TnxBaseFilterEngine* aFilter, TnxFilterID& aFilterID,
                                                  bool aActivated) {
  // Reserving first makes the later push_back unable to reallocate, so once the engine sits in the
  // chain its ID entry is recorded as well.
  sbcFilterIDs.reserve(sbcFilterIDs.size() + 1);
  const TnxFilterID id = nxHandleTable().Add(aFilter, &kSbcFilterIDKind);
  try {
    sbcfAppendToChain(sbcFilter, aFilter);
  } catch (...) {
    // Undoes the ID registration when the append fails; the caller's owner then frees the engine.
    nxHandleTable().Remove(id, &kSbcFilterIDKind);
    throw;
  }
  sbcFilterIDs.push_back({id, aFilter});
  aFilterID = id;
  // Activation happens only after the ID is published; its result is not checked, and the call
  // reports 0.
  if (aActivated) aFilter->ActivateFilter(aFilter);
  return 0;
}

TnxResult TnxServerBaseCursor::sbcKeyFilterAddCustomEngine(TnxBaseFilterEngine* aKeyFilter,
                                                           TnxKeyFilterID& aKeyFilterID) {
  sbcKeyFilterIDs.reserve(sbcKeyFilterIDs.size() + 1);
  const TnxFilterID id = nxHandleTable().Add(aKeyFilter, &kSbcFilterIDKind);
  try {
    sbcfAppendToChain(sbcKeyFilter, aKeyFilter);
  } catch (...) {
    nxHandleTable().Remove(id, &kSbcFilterIDKind);
    throw;
  }
  sbcKeyFilterIDs.push_back({id, aKeyFilter});
  aKeyFilterID = id;
  return 0;
}

TnxResult TnxServerBaseCursor::sbcKeyFilterAddCustom(TnxBaseFilterDescriptor* aKeyFilter,
                                                     TnxKeyFilterID& aKeyFilterID) {
  TnxOwned<TnxBaseFilterEngine> engine(
      TnxBaseFilterEngine::CreateFor(aKeyFilter, TnxIntfPtr<InxFieldsSource>(sbcGetKeyFieldsSource())));
  // Until this returns, the owner frees the engine on an exception; release then leaves it to the
  // chain.
  const TnxResult result = sbcKeyFilterAddCustomEngine(engine.get(), aKeyFilterID);
  engine.release();
  return result;
}

namespace {

TnxIntfPtr<InxFieldsSource> sbcfRecordFieldsSource(TnxServerBaseCursor* aCursor) {
  return TnxIntfPtr<InxFieldsSource>(aCursor->FieldsDescriptor());
}

// Activate, deactivate or remove by ID on one chain.
enum class TnxFilterOp { Activate, Deactivate, Remove };

}  // namespace

// ---- Public filter operations -------------------------------------------------------------

TnxResult TnxServerBaseCursor::FilterAddCustom(TnxBaseFilterDescriptor* aFilter, TnxFilterID& aFilterID,
                                               bool aActivated) {
  return sbcGuarded(true, [&] {
    // The engine works on the record's fields descriptor, while key filters use the key fields
    // source.
    TnxOwned<TnxBaseFilterEngine> engine(TnxBaseFilterEngine::CreateFor(aFilter, sbcfRecordFieldsSource(this)));
    const TnxResult result = sbcFilterAddCustom(engine.get(), aFilterID, aActivated);
    engine.release();
    return result;
  });
}

TnxResult TnxServerBaseCursor::FilterReplaceCustom(TnxBaseFilterDescriptor* aFilter, TnxFilterID& aFilterID,
                                                   bool aActivated, bool aIgnoreDropError) {
  return sbcGuarded(true, [&] {
    // The new engine is built before anything is removed, so a descriptor that CreateFor cannot
    // take throws while the old chain is still whole.
    TnxOwned<TnxBaseFilterEngine> engine(TnxBaseFilterEngine::CreateFor(aFilter, sbcfRecordFieldsSource(this)));
    TnxResult result = 0;
    if (aFilterID != 0) {
      TnxBaseFilterEngine* old = nullptr;
      // An empty chain and an unknown ID give the same error; IDs are dropped only after a removal
      // succeeds.
      if (!sbcFilter || !sbcFilterFromID(aFilterID, false, old)) {
        result = nxErrInvalidFilterHandle;
      } else {
        result = sbcFilter->RemoveFilter(old, sbcFilter);
        if (result == 0) sbcFilterIDsDrop(false, old);
      }
    } else {
      // ID 0 replaces the whole record chain instead of a single filter.
      sbcFilterChainFree(false);
    }
    // With aIgnoreDropError, a failed removal still leads to the add, and the old filter stays in
    // the chain. On an early return, the owner frees the new engine.
    if (aIgnoreDropError) result = 0;
    if (result != 0) return result;
    // Cleared so that, if the add throws, the caller does not keep the ID of a filter that may
    // already be gone.
    aFilterID = 0;
    result = sbcFilterAddCustom(engine.get(), aFilterID, aActivated);
    engine.release();
    return result;
  });
}

TnxResult TnxServerBaseCursor::FilterSetTimeout(std::uint32_t aTimeout) {
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  // Takes effect at the next sbcFilterBeginTimeout; 0 means no filter deadline.
  sbcFilterTimeout = aTimeout;
  return call.Finish(0);
}

namespace {

template <class Cursor>
TnxResult sbcfFilterByID(Cursor* aCursor, TnxBaseFilterEngine*& aChain, bool aKey, TnxFilterID aID, TnxFilterOp aOp) {
  // Remove with ID 0 frees the whole chain, even an empty one, and always succeeds.
  if (aOp == TnxFilterOp::Remove && aID == 0) {
    aCursor->FilterChainFree(aKey);
    return 0;
  }
  TnxBaseFilterEngine* engine = nullptr;
  if (!aChain || !aCursor->FilterFromID(aID, aKey, engine)) return nxErrInvalidFilterHandle;
  switch (aOp) {
    case TnxFilterOp::Activate:
      return aChain->ActivateFilter(engine);
    case TnxFilterOp::Deactivate:
      return aChain->DeactivateFilter(engine);
    case TnxFilterOp::Remove:
      break;
  }
  const TnxResult result = aChain->RemoveFilter(engine, aChain);
  // A failed removal keeps the filter reachable by its ID.
  if (result == 0) aCursor->FilterIDsDrop(aKey, engine);
  return result;
}

}  // namespace

// Adapter giving the helper above the cursor's protected members.
struct TnxServerBaseCursorFilterAccess {
  // Non-owning pointer to the cursor; the adapter lives only for a single guarded call.
  TnxServerBaseCursor* c;
  void FilterChainFree(bool aKey) { c->sbcFilterChainFree(aKey); }
  bool FilterFromID(TnxFilterID aID, bool aKey, TnxBaseFilterEngine*& aEngine) {
    return c->sbcFilterFromID(aID, aKey, aEngine);
  }
  void FilterIDsDrop(bool aKey, TnxBaseFilterEngine* aEngine) { c->sbcFilterIDsDrop(aKey, aEngine); }
};

TnxResult TnxServerBaseCursor::FilterActivate(TnxFilterID aFilterID) {
  return sbcGuarded(true, [&] {
    TnxServerBaseCursorFilterAccess access{this};
    return sbcfFilterByID(&access, sbcFilter, false, aFilterID, TnxFilterOp::Activate);
  });
}

TnxResult TnxServerBaseCursor::FilterDeactivate(TnxFilterID aFilterID) {
  return sbcGuarded(true, [&] {
    TnxServerBaseCursorFilterAccess access{this};
    return sbcfFilterByID(&access, sbcFilter, false, aFilterID, TnxFilterOp::Deactivate);
  });
}

TnxResult TnxServerBaseCursor::FilterRemove(TnxFilterID aFilterID) {
  return sbcGuarded(true, [&] {
    TnxServerBaseCursorFilterAccess access{this};
    return sbcfFilterByID(&access, sbcFilter, false, aFilterID, TnxFilterOp::Remove);
  });
}

TnxResult TnxServerBaseCursor::KeyFilterAddCustom(TnxBaseFilterDescriptor* aKeyFilter, TnxKeyFilterID& aKeyFilterID) {
  return sbcGuarded(true, [&] { return sbcKeyFilterAddCustom(aKeyFilter, aKeyFilterID); });
}

TnxResult TnxServerBaseCursor::KeyFilterActivate(TnxKeyFilterID aKeyFilterID) {
  return sbcGuarded(true, [&] {
    TnxServerBaseCursorFilterAccess access{this};
    return sbcfFilterByID(&access, sbcKeyFilter, true, aKeyFilterID, TnxFilterOp::Activate);
  });
}

TnxResult TnxServerBaseCursor::KeyFilterDeactivate(TnxKeyFilterID aKeyFilterID) {
  return sbcGuarded(true, [&] {
    TnxServerBaseCursorFilterAccess access{this};
    return sbcfFilterByID(&access, sbcKeyFilter, true, aKeyFilterID, TnxFilterOp::Deactivate);
  });
}

TnxResult TnxServerBaseCursor::KeyFilterRemove(TnxKeyFilterID aKeyFilterID) {
  return sbcGuarded(true, [&] {
    TnxServerBaseCursorFilterAccess access{this};
    return sbcfFilterByID(&access, sbcKeyFilter, true, aKeyFilterID, TnxFilterOp::Remove);
  });
}

TnxResult TnxServerBaseCursor::SetToFilter(TnxBaseFilterDescriptor* aFilter, TnxBaseFilterDescriptor* aKeyFilter,
                                           bool aForward) {
  return sbcGuarded(false, [&]() -> TnxResult {
    // A nil descriptor leaves its owner empty, so sbcSetToFilter receives nullptr for that chain.
    TnxOwned<TnxBaseFilterEngine> filter;
    TnxOwned<TnxBaseFilterEngine> keyFilter;
    // A descriptor no engine can take is a failed call, not an escape.
    try {
      if (aFilter) {
        filter.reset(TnxBaseFilterEngine::CreateFor(aFilter, sbcfRecordFieldsSource(this)));
        filter->ActivateFilter(nullptr);
      }
      if (aKeyFilter) {
        keyFilter.reset(
            TnxBaseFilterEngine::CreateFor(aKeyFilter, TnxIntfPtr<InxFieldsSource>(sbcGetKeyFieldsSource())));
        keyFilter->ActivateFilter(nullptr);
      }
    } catch (const std::exception&) {
      // Only exceptions derived from std::exception become a result; any others propagate.
      return asoConvertException(std::current_exception());
    }
    // Both engines stay owned here and are freed when the lambda ends, so sbcSetToFilter may use
    // them only during this call.
    return sbcSetToFilter(filter.get(), keyFilter.get(), aForward);
  });
}

// ---- Filter time-out ----------------------------------------------------------------------

std::uint64_t TnxServerBaseCursor::sbcTickCount() { return platform::engineTickCount64(); }

// With this maximum deadline, the minimum taken in sbcFilterBeginTimeout is the filter deadline,
// and the thread deadline check never fires.
std::int64_t TnxServerBaseCursor::sbcThreadDeadline() { return std::numeric_limits<std::int64_t>::max(); }

void TnxServerBaseCursor::sbcFilterBeginTimeout(TnxResult* aResult) {
  // Example: a timeout of 500 at tick 10000 gives until 10500, and with the maximum thread
  // deadline 10500 is stored. Zero stores 0, which means no filter deadline.
  if (sbcFilterTimeout > 0) {
    const std::int64_t until = static_cast<std::int64_t>(sbcTickCount()) + sbcFilterTimeout;
    const std::int64_t deadline = sbcThreadDeadline();
    sbcFilterUntil = static_cast<std::uint64_t>(deadline < until ? deadline : until);
  } else {
    sbcFilterUntil = 0;
  }
  // The callback is installed only when a deadline exists and a result slot is given. Otherwise it
  // is cleared, so the key filter cannot keep calling back with an earlier result pointer.
  if (sbcKeyFilter) {
    if (sbcFilterUntil > 0 && aResult) {
      sbcKeyFilter->kfCheckTimeOut = {&sbcfCheckTimeoutThunk, this};
      sbcKeyFilter->kfResult = aResult;
    } else {
      sbcKeyFilter->kfCheckTimeOut = {};
      sbcKeyFilter->kfResult = nullptr;
    }
  }
}

bool TnxServerBaseCursor::sbcFilterCheckTimeout(TnxResult& aResult) {
  const auto now = static_cast<std::int64_t>(sbcTickCount());
  const std::int64_t deadline = sbcThreadDeadline();
  // While sbcFilterTimeoutLock is above 0, the filter deadline is ignored, but the thread deadline
  // still applies. Example: until 10500 and now 10501 give nxErrFilterTimeout.
  if (sbcFilterTimeoutLock <= 0 && sbcFilterUntil != 0 && static_cast<std::int64_t>(sbcFilterUntil) < now) {
    aResult = nxErrFilterTimeout;
    return true;
  }
  if (deadline < now) {
    aResult = nxErrTimeout;
    return true;
  }
  return false;
}

// Pairs with sbcFilterBeginTimeout: it drops the deadline and the key filter's callback together.
void TnxServerBaseCursor::sbcFilterEndTimeout() {
  sbcFilterUntil = 0;
  if (sbcKeyFilter) {
    sbcKeyFilter->kfCheckTimeOut = {};
    sbcKeyFilter->kfResult = nullptr;
  }
}

// ---- Batch streams ------------------------------------------------------------------------

TnxResult TnxServerBaseCursor::sbcCopyBlobsToBatchStream(std::int32_t& aSize, std::int64_t aOffset,
                                                         TnxMemoryStream* aStream, bool aAddBlobNr,
                                                         bool aOnlyMarked) {
  // Both early exits return 0 and leave aSize unchanged.
  if (aOnlyMarked && acMarkedBlobs.empty()) return 0;
  if (!acSFI) return 0;
  TnxFieldsDescriptor* fields = FieldsDescriptor();
  const bool skipData = acOptions.contains(acoSkipReadingBlobDataForBatch);
  for (const std::int32_t field : acSFI->sfiBlobFields) {
    const TnxFieldDescriptor* descriptor = fields->Fields(field);
    if (aOnlyMarked) {
      const std::int32_t blobIndex = descriptor->fdBlobIndex;
      // Example: blobIndex 37 tests bit 5 of word 1. A negative index, or one beyond the bitmap,
      // counts as unmarked.
      const std::size_t word = blobIndex < 0 ? 0 : static_cast<std::size_t>(blobIndex) / 32;
      if (blobIndex < 0 || word >= acMarkedBlobs.size() || ((acMarkedBlobs[word] >> (blobIndex % 32)) & 1u) == 0)
        continue;
    }
    // The record moves when the stream grows: its address is taken anew.
    auto record = [&] { return static_cast<std::uint8_t*>(aStream->Memory()) + aOffset; };
    if (fields->IsRecordFieldNull(field, record())) continue;
    // The record's field holds the BLOB number; number 0 is turned into NULL without a block.
    TnxBlobNr blobNr = static_cast<TnxBlobNr>(nxBatchGetI64(record() + descriptor->fdOffset));
    if (blobNr == 0) {
      fields->SetRecordFieldNull(field, record(), true);
      continue;
    }
    const TnxRecID recID = acGetRecID(record());
    std::uint32_t length = 0;
    TnxResult result = 0;
    try {
      result = sbcBlobGetLength(recID, field, blobNr, length, false, nullptr);
    } catch (const std::exception&) {
      result = asoConvertException(std::current_exception());
    }
    // A zero-length BLOB also becomes NULL and adds no block.
    if (result == 0 && length == 0) {
      fields->SetRecordFieldNull(field, record(), true);
      continue;
    }
    // Each block starts at the current stream end with a 4-byte length word followed by the data.
    const std::int64_t blockStart = aStream->Size();
    std::uint32_t word = result != 0 ? kSbcBlobErrorBlock : length;
    if (result == 0) {
      // The length word goes first, and sbcBlobRead appends the data from the position just after
      // it.
      aStream->SetSize(blockStart + 4);
      nxBatchPutU32(static_cast<std::uint8_t*>(aStream->Memory()) + blockStart, word);
      aStream->SetPosition(blockStart + 4);
      if (skipData) {
        // Skipping the data still reserves its space, so the block sizes stay the same.
        aStream->SetSize(blockStart + 4 + length);
      } else {
        try {
          result = sbcBlobRead(recID, field, blobNr, 0, length, *aStream, false, nullptr);
        } catch (const std::exception&) {
          result = asoConvertException(std::current_exception());
        }
      }
      // The stream must have grown by exactly the length with its top bit cleared; any other
      // growth becomes nxErrReadFailure.
      if (result == 0 && aStream->Size() - blockStart - 4 != static_cast<std::int64_t>(length & 0x7FFFFFFFu))
        result = nxErrReadFailure;
    }
    if (result != 0) {
      // A BLOB that cannot be read travels as an error block, never as NULL.
      word = kSbcBlobErrorBlock;
      // Truncating to 8 bytes past the block start discards any partial data. With length set to
      // 4, aSize grows by 8, the error word plus the code.
      aStream->SetSize(blockStart + 8);
      std::uint8_t* block = static_cast<std::uint8_t*>(aStream->Memory()) + blockStart;
      nxBatchPutU32(block, word);
      nxBatchPutU32(block + 4, static_cast<std::uint32_t>(result));
      length = 4;
    } else if (aAddBlobNr) {
      const std::int64_t at = aStream->Size();
      aStream->SetSize(at + 8);
      nxBatchPutI64(static_cast<std::uint8_t*>(aStream->Memory()) + at, static_cast<std::int64_t>(blobNr));
      aSize += 8;
    }
    // The field now holds the block's absolute stream offset in place of the BLOB number, so the
    // receiver can find the block.
    nxBatchPutI64(record() + descriptor->fdOffset, blockStart);
    // Example: a 100-byte BLOB adds 104 to aSize, or 112 with BLOB numbers.
    aSize += static_cast<std::int32_t>(length) + 4;
    aStream->SetPosition(aStream->Size());
  }
  // Failures of single BLOBs travel inside their error blocks, so this always returns 0.
  return 0;
}

TnxResult TnxServerBaseCursor::sbcRecordGetBatch(std::int32_t aCutoffSize, TnxRecordGetBatchExOptions aOptions,
                                                 TnxBatchStreamAccess*& aAccess, std::int32_t aMaxRecords,
                                                 bool aForward) {
  TnxResult result = 0;
  try {
    // The End guard releases the content lock on every exit after a successful lock, including
    // exceptions.
    const TnxResult locked = sbcBeginContentLock(false, false, false);
    if (locked != 0) return locked;
    struct End {
      TnxServerBaseCursor* cursor;
      ~End() { cursor->sbcEndContentLock(); }
    } end{this};
    // Without BLOB fields, gboBlobs is cleared so that no entry calls sbcCopyBlobsToBatchStream.
    if (!acSFI || acSFI->sfiBlobFields.empty()) aOptions.exclude(gboBlobs);
    // A given access is reused after Clear; otherwise a new one is created and handed back through
    // aAccess.
    if (aAccess)
      aAccess->Clear(false);
    else
      aAccess = CreateBatchStreamAccess(nullptr, aOptions);
    TnxMemoryStream* stream = aAccess->Stream();
    // A cutoff of 0 or less reserves nothing, and because the stream already holds the header, the
    // loop then adds no record.
    if (aCutoffSize > 0) stream->SetCapacity(aCutoffSize == kBatchNoLimit ? kSbcUnlimitedBatchCapacity : aCutoffSize);
    stream->SetSize(nxBatchStreamHeaderSize);
    // The header is zeroed now and filled at the end with the status and the record count.
    std::memset(stream->Memory(), 0, nxBatchStreamHeaderSize);
    const std::int32_t recordLength = FieldsDescriptor()->RecordLength();
    std::int32_t entrySize = recordLength;
    std::int32_t bookmarkSize = 0;
    TnxResult running = 0;
    if (aOptions.contains(gboBookmarks)) {
      running = sbcGetBookmarkSize(bookmarkSize);
      entrySize += bookmarkSize;
    }
    if (running == 0 && aOptions.contains(gboSetToBeginOrEnd)) {
      if (aForward)
        sbcSetToBegin();
      else
        sbcSetToEnd();
    }
    const std::int32_t maxRecords = aMaxRecords <= 0 ? kBatchNoLimit : aMaxRecords;
    std::int32_t count = 0;
    // The cutoff is checked only before each entry, so the last entry, together with its BLOBs,
    // may run past it.
    while (running == 0 && stream->Size() < static_cast<std::int64_t>(aCutoffSize) && count < maxRecords) {
      const std::int64_t sizeAt = stream->Size();
      // Entry layout: a 4-byte size word, the record, the bookmark right after it, then any BLOB
      // blocks.
      const std::int64_t offset = sizeAt + 4;
      stream->SetSize(offset + entrySize);
      nxBatchPutU32(static_cast<std::uint8_t*>(stream->Memory()) + sizeAt, static_cast<std::uint32_t>(entrySize));
      std::uint8_t* data = static_cast<std::uint8_t*>(stream->Memory()) + offset;
      running = aForward ? sbcRecordGetNext(nxltNoLock, data) : sbcRecordGetPrior(nxltNoLock, data);
      if (running == 0 && bookmarkSize != 0)
        running = IsCache() ? sbcGetBookmarkCache(data + recordLength, bookmarkSize)
                            : sbcGetBookmark(data + recordLength, bookmarkSize);
      std::int32_t size = entrySize;
      if (running == 0 && aOptions.contains(gboBlobs)) {
        running = sbcCopyBlobsToBatchStream(size, offset, stream, aOptions.contains(gboBlobNrs),
                                            aOptions.contains(gboBlobsOnlyMarked));
        // The size word is rewritten so that it covers the BLOB blocks appended after the record.
        if (size != entrySize)
          nxBatchPutU32(static_cast<std::uint8_t*>(stream->Memory()) + sizeAt, static_cast<std::uint32_t>(size));
      }
      if (running != 0) {
        // A failed entry is cut off, so the stream ends at the last complete entry and its status
        // goes into the header.
        stream->SetSize(sizeAt);
      } else {
        stream->SetPosition(stream->Size());
        ++count;
      }
    }
    // A filter time-out becomes the call's result only when no record was fetched. Other stopping
    // statuses, such as the end of the cursor, appear only in the header.
    if (running == nxErrFilterTimeout && count == 0) result = nxErrFilterTimeout;
    std::uint8_t* header = static_cast<std::uint8_t*>(stream->Memory());
    nxBatchPutU32(header, static_cast<std::uint32_t>(running));
    nxBatchPutU32(header + 4, static_cast<std::uint32_t>(count));
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  // Runs on the exception path too; aAccess is nil here only if creating it failed.
  if (aAccess) aAccess->Reset(false);
  return result;
}
