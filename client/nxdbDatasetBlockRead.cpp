// Block read and batch append of TnxDataset: the two bulk paths that trade
// one cursor call per record for batch streams.
#include <algorithm>
#include <cstring>

#include "nxdbInt.h"
#include "nxsdValidationEngine.h"

using namespace platform;

namespace {

// Inner error codes a batch reader reports when reading has reached the beginning or the end in
// the cursor's direction; BlockReadNext swaps the two when dsFlipOrder reverses the reading.
constexpr TnxResult kBlockReadAtBeginning = 8705;
constexpr TnxResult kBlockReadAtEnd = 8706;
// 1 << 20 is 1,048,576 bytes: BatchPost copies each BLOB value in pieces no larger than this, so
// each WriteBuffer count fits its int32 argument.
constexpr std::int32_t kBatchCopyChunk = 1 << 20;

}  // namespace

// ---------------------------------------------------------------------------
// Block read

void TnxDataset::SetBlockReadSize(int aValue) {
  // A negative size is treated as 0; any positive size makes the dataset unidirectional, and 0
  // turns that off again.
  aValue = std::max(aValue, 0);
  SetUniDirectional(aValue > 0);
  // Clearing the queued-keys flag on a switch to zero lets a later restart position the cursor
  // again, since dsRestartBlockRead skips positioning while the flag is set.
  if (aValue == 0) dsInternalState.exclude(dsiInGotoQueuedKeys);
  // While inactive, only the stored size changes and no cursor or reader work is done.
  if (!Active()) {
    TDataSet::SetBlockReadSize(aValue);
    return;
  }
  // toZero has to be read before the base setter changes BlockReadSize(); it is true only when
  // block reading was on and is now switched off.
  const bool toZero = aValue == 0 && BlockReadSize() != 0;
  TDataSet::SetBlockReadSize(aValue);
  dsRestartBlockRead();
  if (!toZero) return;
  // After block reading ends, the dataset repositions: a Resync when message reduction is off,
  // otherwise First.
  if (dsMessageReductionOff())
    Resync({});
  else
    First();
}

void TnxDataset::dsFreeBlockReadAccess() {
  // std::exchange nulls the member before the free, so a second call finds nothing to free; the
  // entry, which refers to the reader's batch, is cleared with it.
  TObject::free(std::exchange(dsBlockReadAccess, nullptr));
  dsBlockReadEntry = {};
}

void TnxDataset::dsRestartBlockRead() {
  dsInternalState.exclude(dsiBlockReadNeedsFirst);
  // Block reading again keeps the reader for its memory (see BlockReadNext).
  if (State() == dsBlockRead)
    dsBlockReadEntry = {};
  else
    dsFreeBlockReadAccess();
  dsBlockReadCount = 0;
  dsBlockReadPos = 0;
  dsBlockReadTotalPos = 0;
  dsBlockReadQueuedKeyPos = 0;
  dsBlockReadEof = false;
  dsBlockReadCurrentError = nxErrNotApplicable;
  // Outside the dsBlockRead state, resetting the counters and the reader is all a restart does.
  if (State() != dsBlockRead) return;
  ActivateBuffers();
  FBOF = true;
  try {
    // Positioning is skipped in queued-keys mode and for a write-only dataset. With message
    // reduction on, the flag defers positioning into the first batch request (gboSetToBeginOrEnd);
    // otherwise the cursor moves to the end when the order is flipped, else to the beginning.
    if (!dsInternalState.contains(dsiInGotoQueuedKeys) && !dsInternalWriteOnly) {
      if (!dsMessageReductionOff())
        dsInternalState.include(dsiBlockReadNeedsFirst);
      else
        dsCheck(dsFlipOrder ? dsAbstractCursor->SetToEnd() : dsAbstractCursor->SetToBegin());
    }
    BlockReadNext();
    if (!IsEmpty()) FBOF = true;
  } catch (...) {
    // On any failure the dataset falls back to normal reading, and also goes to the first record
    // when message reduction is off.
    ClearBuffers();
    // Leaving block read must not hide why it failed.
    try {
      SetBlockReadSize(0);
      if (dsMessageReductionOff()) First();
    } catch (...) {
      // The first failure is rethrown below; this one is its consequence.
    }
    throw;
  }
}

// The options are derived from dsBlockReadOptions. Example: on a table without BLOB fields with
// message reduction on, gboBlobs is dropped, then gboBlobsOnlyMarked, then gboBlobNrs, so no BLOB
// data is requested.
TnxRecordGetBatchExOptions TnxDataset::dsBlockReadBatchOptions() {
  TnxRecordGetBatchExOptions options = dsBlockReadOptions;
  // A null dsSFI counts as a table without BLOB fields.
  const bool tableHasBlobs = dsSFI && !dsSFI->sfiBlobFields.empty();
  if (!tableHasBlobs && !dsMessageReductionOff()) options.exclude(gboBlobs);
  if (!options.contains(gboBlobs)) options.exclude(gboBlobsOnlyMarked);
  // Asking only for marked BLOBs when no marked word is nonzero would bring no BLOB at all, so
  // gboBlobs is dropped.
  if (options.contains(gboBlobsOnlyMarked) &&
      std::none_of(dsMarkedBlobsByBlobIdx.begin(), dsMarkedBlobsByBlobIdx.end(), [](auto aWord) { return aWord != 0; }))
    options.exclude(gboBlobs);
  if (!options.contains(gboBlobs)) {
    options.exclude(gboBlobNrs);
    options.exclude(gboBlobsOnlyMarked);
  }
  // The pending-first flag is used once: only the next request positions the cursor, and the end
  // flag is cleared because reading starts again from the edge.
  if (dsInternalState.contains(dsiBlockReadNeedsFirst)) {
    dsInternalState.exclude(dsiBlockReadNeedsFirst);
    dsBlockReadEof = false;
    options.include(gboSetToBeginOrEnd);
  } else {
    options.exclude(gboSetToBeginOrEnd);
  }
  return options;
}

bool TnxDataset::dsBlockReadRequest(TnxRecordGetBatchExOptions aOptions, bool /*aFirstCall*/, TnxResult& aResult) {
  // The direction argument is the inverse of dsFlipOrder; the cursor's code is returned through
  // aResult, and the method itself always reports true.
  aResult = dsAbstractCursor->RecordGetBatch(BlockReadSize(), aOptions, dsBlockReadAccess, -1, !dsFlipOrder);
  return true;
}

// Moves to the next record of the block read. It takes the next entry of the current batch,
// otherwise requests batches until one yields an entry or the read ends, then activates the
// buffers, computes calculated fields and signals a scroll.
void TnxDataset::BlockReadNext() {
  TnxRecordGetBatchExOptions options = dsBlockReadBatchOptions();
  bool haveEntry = false;
  // Next advances dsBlockReadPos and dsBlockReadTotalPos and returns false when the batch has no
  // further entry.
  if (dsBlockReadAccess && dsBlockReadPos < dsBlockReadCount)
    haveEntry = dsBlockReadAccess->Next(dsBlockReadEntry, &dsBlockReadPos, &dsBlockReadTotalPos);
  bool firstCall = true;
  while (!haveEntry) {
    if (dsBlockReadAccess) {
      // The current batch is used up. Its reader takes the next batch when
      // it decodes the same way: its stream keeps the memory it has grown to.
      dsBlockReadEntry = {};
      if (!dsBlockReadReusable(options)) dsFreeBlockReadAccess();
      dsBlockReadCount = 0;
      dsBlockReadPos = 0;
    }
    // For a write-only dataset, or once the end has been reached, no request is made and the
    // dataset shows no record.
    if (dsInternalWriteOnly || dsBlockReadEof) {
      ClearBuffers();
      return;
    }
    TnxResult result = 0;
    // A filter timeout repeats the request unless the handler sets cancel. Each retry frees the
    // reader so that the request starts with a new one; a cancel leaves result at
    // nxErrFilterTimeout, which is raised below.
    for (;;) {
      if (!dsBlockReadRequest(options, firstCall, result)) {
        ClearBuffers();
        return;
      }
      // A repeated or following request continues where the cursor is.
      options.exclude(gboSetToBeginOrEnd);
      firstCall = false;
      if (result != nxErrFilterTimeout) break;
      bool cancel = false;
      if (OnServerFilterTimeout) OnServerFilterTimeout(this, cancel);
      if (cancel) break;
      dsFreeBlockReadAccess();
    }
    if (result != 0) {
      dsFreeBlockReadAccess();
      dsRaise(result);
    }
    // A successful request that left no reader is raised as not applicable.
    if (!dsBlockReadAccess) dsRaise(nxErrNotApplicable);
    dsBlockReadAccess->Reset(false);
    TnxResult inner = static_cast<TnxResult>(dsBlockReadAccess->InnerError());
    const std::int32_t count = dsBlockReadAccess->Count();
    dsBlockReadCount = count;
    // dsBlockReadQueuedKeyPos sums the record counts of all batches fetched since the restart.
    dsBlockReadQueuedKeyPos += count;
    dsBlockReadPos = 0;
    haveEntry = dsBlockReadAccess->Next(dsBlockReadEntry, &dsBlockReadPos, &dsBlockReadTotalPos);
    // With dsFlipOrder the cursor reads backwards, so its beginning is the dataset's end. For
    // example, kBlockReadAtBeginning becomes kBlockReadAtEnd and ends the read.
    if (dsFlipOrder) {
      if (inner == kBlockReadAtBeginning)
        inner = kBlockReadAtEnd;
      else if (inner == kBlockReadAtEnd)
        inner = kBlockReadAtBeginning;
    }
    // At the end, the entries of this last batch are still shown and the end flag only stops
    // further requests; an empty last batch clears the buffers.
    if (inner == kBlockReadAtEnd) {
      dsBlockReadEof = true;
      if (!haveEntry) {
        ClearBuffers();
        return;
      }
    } else if (inner != 0 && inner != nxErrFilterTimeout) {
      dsFreeBlockReadAccess();
      dsBlockReadCount = 0;
      dsRaise(inner);
    }
  }
  ActivateBuffers();
  // Calculated fields need a record to work from: the spare buffer gets a copy of the entry's
  // record when the entry has one and carries no error.
  if (CalcFieldsSize() > 0 || OnCalcFields) {
    TRecordBuffer spare = dsBlockReadCalcBuffer();
    if (spare && dsBlockReadEntry.bseRecord && dsBlockReadEntry.bseResult == 0)
      std::memcpy(spare, dsBlockReadEntry.bseRecord, static_cast<std::size_t>(dsRecordLength));
    GetCalcFields(spare);
  }
  DataEvent(deDataSetScroll, -1);
}

// Decides whether the current reader can take the next batch: gboSetToBeginOrEnd is ignored on
// both sides, the remaining options must be equal, and for marked-only BLOB reading the reader's
// marked set must match the cursor's. It expects dsBlockReadAccess to be non-null, as it is at its
// call in BlockReadNext.
bool TnxDataset::dsBlockReadReusable(TnxRecordGetBatchExOptions aOptions) const {
  // The reader's options as its constructor settles them.
  if (!dsSFI || dsSFI->sfiBlobFields.empty()) aOptions.exclude(gboBlobs);
  if (!aOptions.contains(gboBlobs)) aOptions.exclude(gboBlobNrs);
  aOptions.exclude(gboSetToBeginOrEnd);
  TnxRecordGetBatchExOptions held = dsBlockReadAccess->Options();
  held.exclude(gboSetToBeginOrEnd);
  if (!(held == aOptions)) return false;
  if (aOptions.contains(gboBlobs) && aOptions.contains(gboBlobsOnlyMarked))
    return dsBlockReadAccess->MarkedBlobs() == dsAbstractCursor->MarkedBlobs();
  return true;
}

TRecordBuffer TnxDataset::dsBlockReadCalcBuffer() const {
  // The buffer at index FRecordCount, one past the buffers holding records, serves as scratch for
  // calculated fields; there is none when the list has no such slot.
  const auto spare = static_cast<std::size_t>(FRecordCount);
  return spare < FBuffers.size() ? FBuffers[spare] : nullptr;
}

void TnxDataset::dsCheckBlockReadBookmarks(const char16_t* aMessage) {
  // The live reader's options take precedence over the configured ones, since they are what the
  // current batch was read with.
  const TnxRecordGetBatchExOptions options = dsBlockReadAccess ? dsBlockReadAccess->Options() : dsBlockReadOptions;
  if (!options.contains(gboBookmarks)) dsRaiseCodeMessage(nxErrNotSupported, aMessage);
}

TBookmark TnxDataset::GetBookmark() {
  if (State() != dsBlockRead) return TDataSet::GetBookmark();
  dsCheckBlockReadBookmarks(
      u"GetBookmark is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions");
  TBookmark bookmark;
  // The bookmark is empty when the dataset is empty, the entry carries no bookmark, or the
  // bookmark size is zero.
  if (!IsEmpty() && dsBlockReadEntry.bseBookmark && BookmarkSize() > 0)
    bookmark.assign(dsBlockReadEntry.bseBookmark, dsBlockReadEntry.bseBookmark + BookmarkSize());
  return bookmark;
}

UnicodeString TnxDataset::GetBookmarkStr() {
  if (State() != dsBlockRead) return TDataSet::GetBookmarkStr();
  dsCheckBlockReadBookmarks(
      u"GetBookmarkStr is not supported in BlockRead mode without specifying gboBookmarks in BlockReadOptions");
  const TBookmark bookmark = GetBookmark();
  return UnicodeString(bookmark.begin(), bookmark.end());
}

// ---------------------------------------------------------------------------
// Batch append

void TnxDataset::BeginBatchAppend(std::int32_t aCutoffSize) {
  // Each call opens one nesting level. The per-level vectors record the stream size and the record
  // count at that moment, so CancelBatchAppend can cut the stream back to them.
  CheckBiDirectional();
  ++dsBatchAppend;
  const auto levels = static_cast<std::size_t>(dsBatchAppend);
  dsBatchAppendStartOffset.resize(levels, nxBatchStreamHeaderSize);
  dsBatchAppendRecordCount.resize(levels, 0);
  if (dsBatchAppendData) {
    // With a stream already built, the level saves the header's record count, a 32-bit word at
    // byte 4, together with the current stream size.
    dsBatchAppendRecordCount[levels - 1] =
        static_cast<std::int32_t>(nxBatchGetU32(static_cast<const std::uint8_t*>(dsBatchAppendData->Memory()) + 4));
    dsBatchAppendStartOffset[levels - 1] = dsBatchAppendData->Size();
    dsBatchAppendData->Seek(0, soEnd);
  } else {
    dsBatchAppendStartOffset[levels - 1] = nxBatchStreamHeaderSize;
    dsBatchAppendRecordCount[levels - 1] = 0;
  }
  // The cutoff is shared by every level; the newest call's value is the one used.
  dsBatchAppendCutoff = aCutoffSize;
  // A stream already larger than the new cutoff is sent right away.
  if (dsBatchAppendData && dsBatchAppendData->Size() > dsBatchAppendCutoff) FlushBatchAppend();
}

void TnxDataset::BatchPost() {
  CheckBiDirectional();
  CheckActive();
  if (dsBatchAppend <= 0) dsRaiseMessage(u"BeginBatchAppend was not called");
  DoBeforePost();
  TRecordBuffer buffer = ActiveBuffer();
  if (!buffer) dsRaiseMessage(u"Could not retrieve the active buffer");
  // The record is validated with no old values, the way an insert is.
  if (dsValidationsHandler) dsValidationsHandler->ValidateRecord(nullptr, buffer);

  // The record copy: a written BLOB value's field holds the stream offset of
  // its length word, every other BLOB field is null (a BLOB number means
  // nothing inside a batch).
  const auto recordLength = static_cast<std::size_t>(dsRecordLength);
  std::vector<std::uint8_t> copy(buffer, buffer + recordLength);
  // A new entry starts at the end of the stream, or right after the header when no stream exists
  // yet.
  const std::int64_t entryStart = dsBatchAppendData ? dsBatchAppendData->Size() : nxBatchStreamHeaderSize;
  std::uint64_t entrySize = recordLength;
  std::vector<std::pair<std::int32_t, TnxMemoryStream*>> values;
  if (dsSFI)
    for (const std::int32_t field : dsSFI->sfiBlobFields) {
      const auto at = static_cast<std::size_t>(field);
      TnxMemoryStream* value = at < dsBatchAppendBlobs.size() ? dsBatchAppendBlobs[at] : nullptr;
      if (value && value->Size() > 0) {
        // The field holds the offset of the value's length word. Example: entryStart S and a
        // 100-byte record put the first BLOB's word at S+4+100; a 50-byte value raises entrySize
        // to 154, so a second BLOB's word lands at S+4+154.
        const auto offset = static_cast<std::int64_t>(entryStart + 4 + static_cast<std::int64_t>(entrySize));
        dsFieldsDescriptor->SetRecordField(field, copy.data(), &offset);
        entrySize += 4 + static_cast<std::uint64_t>(value->Size());
        values.emplace_back(field, value);
      } else {
        dsFieldsDescriptor->SetRecordFieldNull(field, copy.data(), true);
      }
    }
  // The entry's size must fit nxBatchSizeMask, and the stream's end after this entry must stay
  // within INT32_MAX.
  if (entrySize > nxBatchSizeMask ||
      static_cast<std::uint64_t>(entryStart) + 4 + entrySize > static_cast<std::uint64_t>(INT32_MAX))
    dsRaise(nxErrInvalidParam);

  if (dsBatchAppendData) {
    // An existing stream gets its header count raised by one in place; the write position then
    // returns to the end.
    auto* count = static_cast<std::uint8_t*>(dsBatchAppendData->Memory()) + 4;
    nxBatchPutU32(count, nxBatchGetU32(count) + 1);
    dsBatchAppendData->Seek(0, soEnd);
  } else {
    // The stream of an earlier flush keeps the memory it has touched.
    dsBatchAppendData = std::move(dsBatchAppendSpare);
    // Only the first stream is created, with the cutoff as its argument; later ones reuse the
    // spare. The header is written with inner error 0 and count 1 for this record.
    if (!dsBatchAppendData) dsBatchAppendData.reset(create<TnxMemoryStream>(dsBatchAppendCutoff));
    dsBatchAppendData->SetSize(0);
    const TnxBatchStreamHeader header{0, 1};
    dsBatchAppendData->WriteBuffer(&header.bshInnerError, 4);
    dsBatchAppendData->WriteBuffer(&header.bshCount, 4);
  }
  // Each entry is written as a size word, the record copy, then for each written BLOB a length
  // word and its bytes, in sfiBlobFields order.
  const auto word = static_cast<std::uint32_t>(entrySize);
  dsBatchAppendData->WriteBuffer(&word, 4);
  dsBatchAppendData->WriteBuffer(copy.data(), static_cast<std::int32_t>(recordLength));
  for (const auto& [field, value] : values) {
    const auto length = static_cast<std::uint32_t>(value->Size());
    dsBatchAppendData->WriteBuffer(&length, 4);
    const auto* bytes = static_cast<const std::uint8_t*>(value->Memory());
    for (std::uint32_t done = 0; done < length;) {
      const auto chunk = static_cast<std::int32_t>(std::min<std::uint32_t>(length - done, kBatchCopyChunk));
      dsBatchAppendData->WriteBuffer(bytes + done, chunk);
      done += static_cast<std::uint32_t>(chunk);
    }
  }
  // The post ends here: the record stays in the stream until a flush sends it.
  SetState(dsBrowse);
  DoAfterPost();
  // The cutoff is checked after writing, so a stream can exceed it by the last entry before it is
  // sent.
  if (dsBatchAppendData && dsBatchAppendData->Size() > dsBatchAppendCutoff) FlushBatchAppend();
}

void TnxDataset::FlushBatchAppend() {
  CheckBiDirectional();
  // With nothing built there is nothing to send, and no active check is made.
  if (!dsBatchAppendData) return;
  CheckActive();
  dsBatchAppendData->SetPosition(0);
  const TnxResult result = dsAbstractCursor->RecordInsertBatch(dsBatchAppendData.get());
  // The stream becomes the emptied spare before the result is checked, so a failed insert still
  // discards the batch and the next post starts a new stream.
  dsBatchAppendSpare = std::move(dsBatchAppendData);
  dsBatchAppendSpare->SetSize(0);
  // Every open level goes on in a new stream, which begins after its header.
  std::fill(dsBatchAppendStartOffset.begin(), dsBatchAppendStartOffset.end(), nxBatchStreamHeaderSize);
  std::fill(dsBatchAppendRecordCount.begin(), dsBatchAppendRecordCount.end(), 0);
  dsCheck(result);
}

void TnxDataset::CancelBatchAppend() {
  if (!dsBatchAppendData) return;
  // After the decrement, dsBatchAppend is the index of the level being cancelled. Example: after
  // two Begins, one Cancel uses index 1 and cuts away every record posted since the second Begin,
  // restoring the saved count.
  --dsBatchAppend;
  const auto level = static_cast<std::size_t>(std::max(dsBatchAppend, 0));
  if (dsBatchAppend > 0 && level < dsBatchAppendStartOffset.size()) {
    dsBatchAppendData->SetSize(dsBatchAppendStartOffset[level]);
    nxBatchPutU32(static_cast<std::uint8_t*>(dsBatchAppendData->Memory()) + 4,
                  static_cast<std::uint32_t>(dsBatchAppendRecordCount[level]));
    dsBatchAppendData->Seek(0, soEnd);
  } else {
    dsBatchAppend = std::max(dsBatchAppend, 0);
    dsBatchAppendData.reset();
    dsBatchAppendSpare.reset();
    dsBatchAppendStartOffset.clear();
    dsBatchAppendRecordCount.clear();
  }
}

void TnxDataset::EndBatchAppend() {
  CheckBiDirectional();
  // An inner End only closes its level; its records stay in the stream for the outermost End.
  if (--dsBatchAppend > 0) return;
  dsBatchAppend = 0;
  dsBatchAppendStartOffset.clear();
  dsBatchAppendRecordCount.clear();
  // The guard releases the spare stream on every way out of this method, including a flush that
  // raises.
  struct FreeSpare {
    TnxDataset* dataset;
    ~FreeSpare() { dataset->dsBatchAppendSpare.reset(); }
  } freeSpare{this};
  FlushBatchAppend();
}
