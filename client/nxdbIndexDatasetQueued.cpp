// Queued keys of the index dataset (see nxdbIndexDataset.h): keys collected
// one by one and then answered together by one batch key search in block
// read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "nxdbIndexDataset.h"
#include "nxdbInt.h"
#include "nxllBde.h"

using namespace platform;

namespace {

// The key or record data begins right after the fixed-size header of each key buffer.
std::uint8_t* keyData(void* aBuffer) { return static_cast<std::uint8_t*>(aBuffer) + nxDataSetKeyBufferHeaderSize; }

TnxDataSetKeyBuffer* header(PnxKeyBuffer aBuffer) { return reinterpret_cast<TnxDataSetKeyBuffer*>(aBuffer); }

}  // namespace

// ---------------------------------------------------------------------------
// Queueing

bool TnxIndexDataSet::QueueKey() {
  // An unmodified search buffer is not queued, and the method answers false.
  CheckBiDirectional();
  CheckBrowseMode();
  TnxDataSetKeyBuffer* search = idKeyBuffers[kbsSearch];
  if (!search->kbModified) return false;
  if (!search->kbDirectKey && dsOptions.contains(dsoBuildKeyOnQueue)) {
    // Built once here, so the engine need not build it per read; the
    // index's key filter does not decide what may be queued.
    auto* key = static_cast<PnxKeyBuffer>(nxAllocMem(static_cast<std::size_t>(idKeyBufferSizeKey)));
    TnxResult result = 0;
    try {
      result = dsAbstractCursor->BuildKey(keyData(search), keyData(key), true);
      if (result == 0) {
        std::memcpy(key, search, nxDataSetKeyBufferHeaderSize);
        header(key)->kbDirectKey = true;
        idKeyBufferQueue.push_back(key);
      }
    } catch (...) {
      nxFreeMem(key);
      throw;
    }
    if (result == 0) {
      // The key already holds a copy of the header and data, so the search buffer is reset and
      // stays in its slot.
      idInitKeyBuffer(search);
      return true;
    }
    // No key could be built: the record form goes into the queue.
    nxFreeMem(key);
  }
  // Record form: the search buffer itself moves into the queue, and this new buffer replaces it.
  // If push_back throws, the new buffer is freed and the search buffer stays where it was.
  auto* fresh = static_cast<TnxDataSetKeyBuffer*>(nxAllocMem(static_cast<std::size_t>(idKeyBufferSize)));
  try {
    idInitKeyBuffer(fresh);
    idKeyBufferQueue.push_back(reinterpret_cast<PnxKeyBuffer>(search));
  } catch (...) {
    nxFreeMem(fresh);
    throw;
  }
  idKeyBuffers[kbsSearch] = fresh;
  return true;
}

bool TnxIndexDataSet::QueueKey(TnxConstArgs aKeyValues, TnxSetKeyOptions aOptions) {
  CheckBiDirectional();
  CheckBrowseMode();
  // The values are set in the search slot, then queued as by the plain overload.
  idSetKeyFields(kbsSearch, aKeyValues, {}, aOptions);
  return QueueKey();
}

void TnxIndexDataSet::ClearQueuedKeys() {
  // An entry under edit goes with the queue: the edit ends first, so no
  // edited buffer points into freed memory.
  if (State() == dsSetKey && (idKeyBufferEditQueued || std::find(idKeyBufferQueue.begin(), idKeyBufferQueue.end(),
                                                                 reinterpret_cast<PnxKeyBuffer>(idKeyBuffer)) !=
                                                                    idKeyBufferQueue.end())) {
    SetState(dsBrowse);
    idKeyBuffer = nullptr;
    idKeyBufferEditQueued = nullptr;
    DataEvent(deDataSetChange, 0);
  }
  // Every entry is freed, including search buffers that were moved into the queue.
  for (PnxKeyBuffer& key : idKeyBufferQueue) nxFreeMem(key);
  idKeyBufferQueue.clear();
}

void TnxIndexDataSet::idCheckQueueIndex(std::int32_t aIndex) const {
  // Valid positions run from 0 to QueuedKeyCount() - 1; anything else raises nxErrOutOfRange.
  if (aIndex < 0 || aIndex >= QueuedKeyCount()) dsRaise(nxErrOutOfRange);
}

void TnxIndexDataSet::DeleteQueuedKey(std::int32_t aIndex) {
  idCheckQueueIndex(aIndex);
  const auto at = static_cast<std::size_t>(aIndex);
  PnxKeyBuffer entry = idKeyBufferQueue[at];
  // If the entry is being edited, the edit ends before the entry is erased and freed, so
  // idKeyBuffer never points at freed memory.
  if (State() == dsSetKey && (reinterpret_cast<PnxKeyBuffer>(idKeyBuffer) == entry ||
                              reinterpret_cast<PnxKeyBuffer>(idKeyBufferEditQueued) == entry)) {
    SetState(dsBrowse);
    idKeyBuffer = nullptr;
    idKeyBufferEditQueued = nullptr;
    DataEvent(deDataSetChange, 0);
  }
  idKeyBufferQueue.erase(idKeyBufferQueue.begin() + aIndex);
  nxFreeMem(entry);
}

// ---------------------------------------------------------------------------
// Editing a queued key

void TnxIndexDataSet::SetQueuedKey(std::int32_t aIndex) { idBeginQueuedKeyEdit(aIndex, true); }

void TnxIndexDataSet::EditQueuedKey(std::int32_t aIndex) { idBeginQueuedKeyEdit(aIndex, false); }

// aClear starts the entry empty (SetQueuedKey); otherwise its values are kept (EditQueuedKey).
// kbsSaved takes a copy of the buffer being edited.
void TnxIndexDataSet::idBeginQueuedKeyEdit(std::int32_t aIndex, bool aClear) {
  CheckBrowseMode();
  idCheckQueueIndex(aIndex);
  PnxKeyBuffer entry = idKeyBufferQueue[static_cast<std::size_t>(aIndex)];
  // A key built on queueing (the active index itself takes record-form
  // keys) is edited as a record in slot 6.
  const bool keyForm = header(entry)->kbDirectKey && !idIndexDirectKey;
  if (keyForm) {
    TnxDataSetKeyBuffer* work = idKeyBuffers[kbsQueuedEdit];
    if (aClear) {
      idInitKeyBuffer(work);
    } else {
      const TnxDataSetKeyBuffer* source = header(entry);
      // The header is zeroed first, so only the four copied fields carry over from the entry.
      std::memset(work, 0, nxDataSetKeyBufferHeaderSize);
      work->kbFieldCount = source->kbFieldCount;
      work->kbPartialLen = source->kbPartialLen;
      work->kbModified = source->kbModified;
      work->kbExclusive = source->kbExclusive;
      dsFieldsDescriptor->InitRecord(keyData(work));
      dsCheck(dsAbstractCursor->KeyToRecord(keyData(entry), keyData(work)));
    }
    std::memcpy(idKeyBuffers[kbsSaved], work, static_cast<std::size_t>(idKeyBufferSizeRec));
    idKeyBufferEditQueued = reinterpret_cast<TnxDataSetKeyBuffer*>(entry);
    idKeyBuffer = work;
  } else {
    idKeyBuffer = header(entry);
    std::memcpy(idKeyBuffers[kbsSaved], idKeyBuffer, static_cast<std::size_t>(idKeyBufferSize));
    if (aClear) idInitKeyBuffer(idKeyBuffer);
  }
  SetState(dsSetKey);
  // The dataset's modified flag follows the flag stored in the edited buffer.
  SetModified(idKeyBuffer->kbModified);
  DataEvent(deDataSetChange, 0);
}

void TnxIndexDataSet::idPostQueuedKeyEdit() {
  TnxDataSetKeyBuffer* work = idKeyBuffers[kbsQueuedEdit];
  const auto size = static_cast<std::size_t>(idKeyBufferSizeKey);
  std::vector<std::uint8_t> rebuilt(size);
  // The key is rebuilt from the edited record before the entry is touched, so a BuildKey failure
  // raises through dsCheck and leaves the queued entry unchanged.
  dsCheck(dsAbstractCursor->BuildKey(keyData(work), keyData(rebuilt.data()), true));
  TnxDataSetKeyBuffer head = *work;
  head.kbModified = Modified();
  head.kbDirectKey = true;
  std::memcpy(rebuilt.data(), &head, nxDataSetKeyBufferHeaderSize);
  // The entry was allocated with idKeyBufferSizeKey bytes in QueueKey, so the rebuilt key and
  // header fill it exactly.
  std::memcpy(idKeyBufferEditQueued, rebuilt.data(), size);
}

// ---------------------------------------------------------------------------
// Reading the queued keys

bool TnxIndexDataSet::GotoQueuedKeys(std::int32_t aBlockReadSize) {
  if (idKeyBufferQueue.empty()) return false;
  dsInternalState.include(dsiInGotoQueuedKeys);
  // A size of 0 or less is taken as 1.
  SetBlockReadSize(aBlockReadSize > 0 ? aBlockReadSize : 1);
  return true;
}

bool TnxIndexDataSet::dsBlockReadRequest(TnxRecordGetBatchExOptions aOptions, bool aFirstCall, TnxResult& aResult) {
  if (!dsInternalState.contains(dsiInGotoQueuedKeys)) return TnxDataset::dsBlockReadRequest(aOptions, aFirstCall, aResult);
  // The batch covers the keys from the current queue position to the end; a position outside the
  // queue ends the request.
  if (dsBlockReadQueuedKeyPos < 0 || dsBlockReadQueuedKeyPos >= QueuedKeyCount()) return false;
  const TnxDataSetKeyBufferArray keys(idKeyBufferQueue.begin() + dsBlockReadQueuedKeyPos, idKeyBufferQueue.end());
  // The key batch always hands back a new reader: a kept one would be lost.
  dsFreeBlockReadAccess();
  aResult = dsAbstractCursor->RecordGetForKeyBatch(BlockReadSize(), aOptions, dsBlockReadAccess, keys, !dsFlipOrder, true);
  return true;
}

bool TnxIndexDataSet::QueuedKeyFound() {
  // dsBlockReadTotalPos counts from 1 into the queue. A key is found only while queued keys are
  // being read, the current record has a buffer, and its read reported no error.
  if (!dsInternalState.contains(dsiInGotoQueuedKeys) || State() != dsBlockRead || dsBlockReadTotalPos <= 0 ||
      QueuedKeyCount() < dsBlockReadTotalPos)
    return false;
  TRecordBuffer buffer = nullptr;
  return dsGetActiveRecBuf(buffer) && dsBlockReadCurrentError == 0;
}

bool TnxIndexDataSet::dsGetBlockReadErrorRecBuf(TRecordBuffer& aBuffer) {
  if (!dsInternalState.contains(dsiInGotoQueuedKeys) || State() != dsBlockRead || dsBlockReadTotalPos <= 0 ||
      QueuedKeyCount() < dsBlockReadTotalPos)
    return TnxDataset::dsGetBlockReadErrorRecBuf(aBuffer);
  // The key that found nothing shows what was queued.
  PnxKeyBuffer entry = idKeyBufferQueue[static_cast<std::size_t>(dsBlockReadTotalPos - 1)];
  aBuffer = nullptr;
  // A record-form entry already holds a record. A built key is converted back only when the active
  // index takes record-form keys and keys are built on queueing; otherwise there is no buffer and
  // the answer is false.
  if (!header(entry)->kbDirectKey) {
    aBuffer = keyData(entry);
  } else if (!idIndexDirectKey && dsOptions.contains(dsoBuildKeyOnQueue)) {
    TRecordBuffer record = TempBuffer();
    dsFieldsDescriptor->InitRecord(record);
    dsCheck(dsAbstractCursor->KeyToRecord(keyData(entry), record));
    aBuffer = record;
  }
  return aBuffer != nullptr;
}
