/*
 * Keeps parked block images in one unnamed scratch file divided into 4 MB chunks, each chunk
 * serving a single size class. WriteBlock takes a slot from a chunk chosen by FindChunk and either
 * gathers the image in the write-behind buffer or writes it at once. ReadPrim serves a read from
 * that buffer, from a read-ahead window or from the file. ReleaseBlock frees the slot, moves the
 * chunk between the partial list, the empty list and no list, and shrinks or punches the file. The
 * pending buffer, the read-ahead window and the chunk lists are shared state that every write and
 * release keeps consistent with each other.
 */
#include "nxseTemporaryStorageChunked.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nxllComponent.h"

NX_IMPLEMENT_EXCEPTION(EnxChunkedTempStorageException, EnxBaseTempStorageException)
PL_CLASS_INFO_IMPL_TABLE(TnxChunkedTempStorage, TnxBaseTempStorage, "TnxChunkedTempStorage", nullptr,
                         platform::bindClassTable(nxTempStorageFuncs<TnxChunkedTempStorage>))

namespace {

// Pages per slot and slots per chunk for each size code. Each pair multiplies to 1024 pages of
// 4096 bytes, so every chunk is ChunkBytes long.
constexpr std::uint16_t kStride[6] = {1, 2, 4, 8, 16, 1024};
constexpr std::uint16_t kCapacity[6] = {1024, 512, 256, 128, 64, 1};

[[noreturn]] void raiseInvalid() {
  throw EnxChunkedTempStorageException(nxErrTempStorageInvalidBlock, u"Temporary Storage: Invalid block number");
}

}  // namespace

TnxChunkedTempStorage::TnxChunkedTempStorage(const nxString& aDir)
    : TnxBaseTempStorage(aDir), tsFileSystem(platform::currentFileSystem()) {
  // -1 marks an empty list. Chunk links use the same value for no neighbour.
  tsPartialChunkHeads.fill(-1);
  if (const int err = tsFileSystem.openUnnamed(platform::toUtf8(aDir), tsFile)) RaiseOSError(err);
}

TnxChunkedTempStorage::~TnxChunkedTempStorage() {
  // A file id below zero means no file was opened.
  if (tsFile >= 0) tsFileSystem.close(tsFile);
}

int TnxChunkedTempStorage::ReadAt(void* aBuffer, std::size_t aCount, std::int64_t aOffset) {
  std::size_t done = 0;
  if (const int err = tsFileSystem.readAt(tsFile, aBuffer, aCount, aOffset, done)) return err;
  return done == aCount ? 0 : EIO;
}

int TnxChunkedTempStorage::WriteAt(const void* aBuffer, std::size_t aCount, std::int64_t aOffset) {
  std::size_t done = 0;
  if (const int err = tsFileSystem.writeAt(tsFile, aBuffer, aCount, aOffset, done)) return err;
  return done == aCount ? 0 : EIO;
}

void TnxChunkedTempStorage::RaiseOSError(int aError) {
  throw EnxChunkedTempStorageException(
      nxErrInvalidFileData, u"%s", {nxOSErrorText(static_cast<TnxWord32>(aError), nxString(u"nxseTemporaryStorageChunked"),
                                   nxString(u"Temporary Storage Manager"))});
}

// The file length follows this value: FindChunk and TrimEmptyTail truncate the file to it after
// changing tsChunks.
std::int64_t TnxChunkedTempStorage::Size() { return static_cast<std::int64_t>(tsChunks.size()) * ChunkBytes; }

// A chunk without a predecessor is the list head, so the head moves to its successor. The links
// are reset so that Push can take the chunk again.
void TnxChunkedTempStorage::Unlink(TnxChunkIndex aChunk, TnxChunkIndex& aHead) {
  Chunk& c = tsChunks[static_cast<std::size_t>(aChunk)];
  if (c.prev >= 0)
    tsChunks[static_cast<std::size_t>(c.prev)].next = c.next;
  else
    aHead = c.next;
  if (c.next >= 0) tsChunks[static_cast<std::size_t>(c.next)].prev = c.prev;
  c.prev = c.next = -1;
}

// Pushes at the front, so the chunk pushed last is the first one FindChunk reuses.
void TnxChunkedTempStorage::Push(TnxChunkIndex aChunk, TnxChunkIndex& aHead) {
  Chunk& c = tsChunks[static_cast<std::size_t>(aChunk)];
  c.prev = -1;
  c.next = aHead;
  if (aHead >= 0) tsChunks[static_cast<std::size_t>(aHead)].prev = aChunk;
  aHead = aChunk;
}

void TnxChunkedTempStorage::Format(TnxChunkIndex aChunk, TnxBlockSizeAll aSize) {
  Chunk& c = tsChunks[static_cast<std::size_t>(aChunk)];
  c.sizeCode = aSize;
  c.inUse = 0;
  // Slots are stacked in increasing page order: a stride-4 chunk gets 0, 4, 8, ... 1020, and
  // WriteBlock takes them from index inUse upwards.
  for (std::uint16_t i = 0; i < kCapacity[aSize]; ++i) c.freeStack[i] = static_cast<std::uint16_t>(i * kStride[aSize]);
  std::memset(c.bitmap, 0, sizeof c.bitmap);
  Push(aChunk, tsPartialChunkHeads[aSize]);
}

// Prefers a chunk of this size that has a free slot, then an emptied chunk, and only then grows
// the file by one chunk.
TnxChunkIndex TnxChunkedTempStorage::FindChunk(TnxBlockSizeAll aSize) {
  TnxChunkIndex head = tsPartialChunkHeads[aSize];
  if (head >= 0) {
    nxAssert(static_cast<std::size_t>(head) < tsChunks.size(), "Partial chunk head beyond the chunks");
    return head;
  }
  TnxChunkIndex chunk = tsEmptyChunkHead;
  if (chunk >= 0) {
    Unlink(chunk, tsEmptyChunkHead);
  } else {
    chunk = static_cast<TnxChunkIndex>(tsChunks.size());
    nxAssert(chunk < (1 << 21), "Temporary storage full");
    tsChunks.emplace_back();
    // The file is grown before the chunk is used. On failure the new entry is dropped again, so
    // Size and the file length agree.
    if (const int err = tsFileSystem.truncate(tsFile, Size())) {
      tsChunks.pop_back();
      RaiseOSError(err);
    }
    tsChunks.back().prev = tsChunks.back().next = -1;
  }
  Format(chunk, aSize);
  return chunk;
}

// Only trailing empty chunks go; an empty chunk followed by a used one stays. Each trailing chunk
// is unlinked from the empty list, so it must be on it.
void TnxChunkedTempStorage::TrimEmptyTail() {
  bool removed = false;
  while (!tsChunks.empty() && tsChunks.back().inUse == 0) {
    Unlink(static_cast<TnxChunkIndex>(tsChunks.size() - 1), tsEmptyChunkHead);
    tsChunks.pop_back();
    removed = true;
  }
  if (removed) {
    if (const int err = tsFileSystem.truncate(tsFile, Size())) RaiseOSError(err);
  }
}

int TnxChunkedTempStorage::WritePending() {
  if (tsPendingPages == 0) return 0;
  // Slots are page offsets, so the first gathered slot times 4096 is its byte offset in the file.
  const std::int64_t offset = std::int64_t{tsPendingFirst} * 4096;
  if (const int err = WriteAt(tsPending.data(), std::size_t(tsPendingPages) * 4096, offset)) return err;
  // A read-ahead window taken while these pages were only in memory holds
  // their old bytes.
  if (tsPendingFirst + tsPendingPages > tsAheadFirst && tsPendingFirst < tsAheadFirst + tsAheadPages) tsAheadPages = 0;
  tsPendingPages = 0;
  return 0;
}

void TnxChunkedTempStorage::FlushPending() {
  if (const int err = WritePending()) RaiseOSError(err);
}

TnxBlockTmpNum TnxChunkedTempStorage::WriteBlock(const void* aBlock, TnxBlockSizeAll aBlockSize) {
  const TnxChunkIndex index = FindChunk(aBlockSize);
  Chunk& c = tsChunks[static_cast<std::size_t>(index)];
  // The next free slot is the stack entry just above the used count, and its bitmap bit must still
  // be clear.
  const std::uint16_t slot = c.freeStack[c.inUse];
  nxAssert((c.bitmap[slot >> 3] & (1u << (slot & 7))) == 0, "Temporary storage slot already in use");
  // Example: chunk 3, slot 8 gives 3080, stored at byte 3080 x 4096, which is eight pages into
  // chunk 3.
  const TnxBlockTmpNum number = (index << 10) | slot;
  const std::int32_t stride = kStride[aBlockSize];
  // A read-ahead window covering any page of this slot holds the slot's old bytes, so it is
  // dropped.
  if (number + stride > tsAheadFirst && number < tsAheadFirst + tsAheadPages) tsAheadPages = 0;
  const auto write = [&]() -> int {
    const bool follows = tsPendingPages > 0 && number == tsPendingFirst + tsPendingPages;
    // On failure the gathered blocks stay and this one is not taken.
    if (tsPendingPages > 0 && (!follows || tsPendingPages + stride > kWriteBehindPages))
      if (const int err = WritePending()) return err;
    // Strides 16 and 1024 exceed the buffer and go straight to the file.
    if (stride > kWriteBehindPages) return WriteAt(aBlock, nxBlockBytes(aBlockSize), std::int64_t{number} * 4096);
    if (tsPendingPages == 0) {
      tsPending.resize(std::size_t{kWriteBehindPages} * 4096);
      tsPendingFirst = number;
    }
    std::memcpy(tsPending.data() + std::size_t(tsPendingPages) * 4096, aBlock, nxBlockBytes(aBlockSize));
    tsPendingPages += stride;
    return 0;
  };
  if (const int err = write()) {
    if (c.inUse == 0) {
      // A chunk formatted for this write goes back to being empty.
      Unlink(index, tsPartialChunkHeads[aBlockSize]);
      Push(index, tsEmptyChunkHead);
      // The trim may cut the chunk off the file again when it was the new last one.
      TrimEmptyTail();
    }
    RaiseOSError(err);
  }
  // The slot is taken only once its bytes are in the buffer or the file, so a failed write leaves
  // the bitmap and the count unchanged.
  c.bitmap[slot >> 3] |= static_cast<std::uint8_t>(1u << (slot & 7));
  // A full chunk leaves the partial list and sits in no list until a release frees one of its
  // slots.
  if (++c.inUse == kCapacity[aBlockSize]) Unlink(index, tsPartialChunkHeads[aBlockSize]);
  tsInUse += nxBlockBytes(aBlockSize);
  tsTotalWrite += nxBlockBytes(aBlockSize);
  return number;
}

// Raises the invalid-block exception for a negative number, a chunk beyond the file, an empty
// chunk, a chunk of another size class, or a slot whose bit is clear. Reads and releases call it
// before touching anything.
TnxChunkedTempStorage::Chunk& TnxChunkedTempStorage::Validate(TnxBlockTmpNum aBlockNum, TnxBlockSizeAll aBlockSize) {
  if (aBlockNum < 0) raiseInvalid();
  const auto index = static_cast<std::size_t>(aBlockNum >> 10);
  const std::uint32_t slot = static_cast<std::uint32_t>(aBlockNum) & 1023;
  if (index >= tsChunks.size()) raiseInvalid();
  Chunk& c = tsChunks[index];
  if (c.inUse == 0 || c.sizeCode != aBlockSize || (c.bitmap[slot >> 3] & (1u << (slot & 7))) == 0) raiseInvalid();
  return c;
}

bool TnxChunkedTempStorage::ReadAhead(TnxBlockTmpNum aBlockNum, std::uint32_t aBytes, void* aBlock) {
  // Only blocks of at most one page are served from the window. Larger ones return false and are
  // read directly.
  if (aBytes > 4096) return false;
  const TnxBlockTmpNum last = tsLastRead;
  tsLastRead = aBlockNum;
  if (aBlockNum < tsAheadFirst || aBlockNum >= tsAheadFirst + tsAheadPages) {
    // Only a read close to the one before starts a window: scattered reads
    // stay one block each.
    if (last < 0 || aBlockNum - last >= kReadAheadPages || last - aBlockNum >= kReadAheadPages) return false;
    // The window stops at the chunk's end: block 1020 gives chunkEnd 1024 and a window of 4 pages
    // instead of 32.
    const TnxBlockTmpNum chunkEnd = ((aBlockNum >> 10) + 1) << 10;
    const auto pages = static_cast<std::int32_t>(std::min<TnxBlockTmpNum>(kReadAheadPages, chunkEnd - aBlockNum));
    tsAhead.resize(std::size_t{kReadAheadPages} * 4096);
    // Cleared before the read, so a failed read leaves no window and the caller falls back to a
    // direct read.
    tsAheadPages = 0;
    if (ReadAt(tsAhead.data(), std::size_t(pages) * 4096, std::int64_t{aBlockNum} * 4096) != 0) return false;
    tsAheadFirst = aBlockNum;
    tsAheadPages = pages;
  }
  std::memcpy(aBlock, tsAhead.data() + std::size_t(aBlockNum - tsAheadFirst) * 4096, aBytes);
  return true;
}

void TnxChunkedTempStorage::ReadPrim(TnxBlockTmpNum aBlockNum, TnxBlockSizeAll aBlockSize, void* aBlock) {
  Validate(aBlockNum, aBlockSize);
  // Gathered blocks are not in the file yet, so the pending buffer is checked before the window or
  // the file.
  if (aBlockNum >= tsPendingFirst && aBlockNum < tsPendingFirst + tsPendingPages) {
    std::memcpy(aBlock, tsPending.data() + std::size_t(aBlockNum - tsPendingFirst) * 4096, nxBlockBytes(aBlockSize));
  } else if (!ReadAhead(aBlockNum, nxBlockBytes(aBlockSize), aBlock)) {
    if (const int err = ReadAt(aBlock, nxBlockBytes(aBlockSize), std::int64_t{aBlockNum} * 4096))
      RaiseOSError(err);
  }
  tsTotalRead += nxBlockBytes(aBlockSize);
}

// The slot is freed only after its bytes have been copied out.
void TnxChunkedTempStorage::ReadBlock(TnxBlockTmpNum aBlockNum, TnxBlockSizeAll aBlockSize, void* aBlock) {
  ReadPrim(aBlockNum, aBlockSize, aBlock);
  ReleaseBlock(aBlockNum, aBlockSize);
}

void TnxChunkedTempStorage::PeekBlock(TnxBlockTmpNum aBlockNum, TnxBlockSizeAll aBlockSize, void* aBlock) {
  ReadPrim(aBlockNum, aBlockSize, aBlock);
}

void TnxChunkedTempStorage::PeekBlocks(std::size_t aCount, const TnxBlockTmpNum* aBlockNums,
                                       TnxBlockSizeAll aBlockSize, void* const* aBlocks) {
  // A gap of a few unwanted pages costs less to read along than a call.
  constexpr TnxBlockTmpNum kMaxGapPages = 8;
  const std::uint32_t bytes = nxBlockBytes(aBlockSize);
  const TnxBlockTmpNum stride = kStride[aBlockSize];
  // A permutation is sorted, so the caller's arrays keep their order. Every number is validated
  // first, so an invalid one raises before any block is copied.
  std::vector<std::size_t> order(aCount);
  for (std::size_t i = 0; i < aCount; ++i) {
    Validate(aBlockNums[i], aBlockSize);
    order[i] = i;
  }
  std::sort(order.begin(), order.end(),
            [aBlockNums](std::size_t a, std::size_t b) { return aBlockNums[a] < aBlockNums[b]; });
  for (std::size_t first = 0; first < aCount;) {
    const TnxBlockTmpNum start = aBlockNums[order[first]];
    const bool pending = start >= tsPendingFirst && start < tsPendingFirst + tsPendingPages;
    std::size_t end = first + 1;
    // A run never starts inside the pending range. A later block over pending pages ends the run
    // and is read from memory by PeekBlock instead.
    if (!pending && stride <= kReadAheadPages) {
      // Neighbours within one read, none of them waiting to be written.
      while (end < aCount) {
        const TnxBlockTmpNum n = aBlockNums[order[end]];
        // Example with stride 1 and numbers 5, 7, 20: 7 spans 3 pages with a gap of 1 page, so it
        // joins. 20 would leave a gap of 12 pages after page 7, more than kMaxGapPages, so 5 and 7
        // are read as 3 pages and 20 starts its own group.
        if (n + stride - start > kReadAheadPages || n - (aBlockNums[order[end - 1]] + stride) > kMaxGapPages ||
            (n + stride > tsPendingFirst && n < tsPendingFirst + tsPendingPages))
          break;
        ++end;
      }
    }
    if (end - first == 1) {
      PeekBlock(start, aBlockSize, aBlocks[order[first]]);
    } else {
      const TnxBlockTmpNum last = aBlockNums[order[end - 1]];
      const std::size_t span = std::size_t(last + stride - start) * 4096;
      tsAhead.resize(std::size_t{kReadAheadPages} * 4096);
      tsAheadPages = 0;  // the window's bytes are replaced
      if (const int err = ReadAt(tsAhead.data(), span, std::int64_t{start} * 4096)) RaiseOSError(err);
      for (std::size_t k = first; k < end; ++k)
        std::memcpy(aBlocks[order[k]], tsAhead.data() + std::size_t(aBlockNums[order[k]] - start) * 4096, bytes);
      // Single blocks are counted inside PeekBlock; this counts only the grouped ones.
      tsTotalRead += std::int64_t{bytes} * static_cast<std::int64_t>(end - first);
    }
    first = end;
  }
}

void TnxChunkedTempStorage::ReleaseBlock(TnxBlockTmpNum aBlockNum, TnxBlockSizeAll aBlockSize) {
  Chunk& c = Validate(aBlockNum, aBlockSize);
  const TnxChunkIndex index = aBlockNum >> 10;
  const auto slot = static_cast<std::uint16_t>(aBlockNum & 1023);
  if (tsPendingPages > 0) {
    const TnxBlockTmpNum chunkFirst = index << 10;
    // inChunk means the whole gathered range lies in this block's chunk; touches means any part of
    // it does.
    const bool inChunk = tsPendingFirst >= chunkFirst && tsPendingFirst + tsPendingPages <= chunkFirst + 1024;
    const bool touches = tsPendingFirst < chunkFirst + 1024 && tsPendingFirst + tsPendingPages > chunkFirst;
    if (c.inUse == 1 && inChunk)
      tsPendingPages = 0;  // every slot of the emptied chunk is free: nothing to write
    else if (c.inUse == 1 && touches)
      FlushPending();  // before the emptied chunk is cut off or punched out
    else if (aBlockNum + kStride[aBlockSize] == tsPendingFirst + tsPendingPages)
      tsPendingPages -= kStride[aBlockSize];  // the last gathered block needs no write
  }
  tsInUse -= nxBlockBytes(aBlockSize);
  c.bitmap[slot >> 3] &= static_cast<std::uint8_t>(~(1u << (slot & 7)));
  // A full chunk is in no list, so wasFull decides whether the chunk is unlinked from, or pushed
  // onto, the partial list.
  const bool wasFull = c.inUse == kCapacity[aBlockSize];
  --c.inUse;
  if (c.inUse == 0) {
    if (!wasFull) Unlink(index, tsPartialChunkHeads[aBlockSize]);
    // Pushed before trimming, because TrimEmptyTail unlinks trailing chunks from the empty list.
    Push(index, tsEmptyChunkHead);
    TrimEmptyTail();
    // A chunk that survived the trim lies inside the file. Its pages are punched out while the
    // file keeps its length.
    if (static_cast<std::size_t>(index) < tsChunks.size()) {
      if (const int err = tsFileSystem.punchHole(tsFile, std::int64_t{index} * ChunkBytes, ChunkBytes))
        RaiseOSError(err);
    }
    return;
  }
  // The freed slot goes on top of the stack, so the next write reuses it. Example: with inUse 2,
  // freeing slot 0 makes inUse 1 and freeStack[1] = 0, so WriteBlock takes slot 0 next.
  c.freeStack[c.inUse] = slot;
  if (wasFull) Push(index, tsPartialChunkHeads[aBlockSize]);
}

void TnxChunkedTempStorage::GetStatsCaptions(platform::TStringList& aList) {
  TnxBaseTempStorage::GetStatsCaptions(aList);
  aList.add(u"Temporary Storage Total Written");
  aList.add(u"Temporary Storage Total Read");
}

void TnxChunkedTempStorage::GetStatsValues(platform::TStringList& aList) {
  TnxBaseTempStorage::GetStatsValues(aList);
  // The totals are kept in bytes and shown in whole kilobytes, rounded down.
  aList.add(nxFormatInt64(tsTotalWrite / 1024) + u" kbyte");
  aList.add(nxFormatInt64(tsTotalRead / 1024) + u" kbyte");
}

void TnxChunkedTempStorage::GetStatsValuesStatic(platform::TStringList& aList) {
  TnxBaseTempStorage::GetStatsValuesStatic(aList);
  // One zero value for each of the two captions that GetStatsCaptions adds.
  aList.add(u"0 kbyte");
  aList.add(u"0 kbyte");
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gTemporaryStorageChunkedModuleStarts{0};
}  // namespace

void nxseTemporaryStorageChunkedInitialize() {
  TnxCountedStart started(gTemporaryStorageChunkedModuleStarts);
  // Only the first start goes on; later nested starts are only counted.
  if (!started) return;
  // A storage class that is already registered stays registered.
  if (!TnxBaseTempStorage::RegisteredClass())
    TnxBaseTempStorage::RegisterClass(&TnxChunkedTempStorage::staticClassInfo());
}

void nxseTemporaryStorageChunkedFinalize() {
  if (!nxUseCountLeave(gTemporaryStorageChunkedModuleStarts)) return;
  if (TnxBaseTempStorage::RegisteredClass() == &TnxChunkedTempStorage::staticClassInfo())
    TnxBaseTempStorage::RegisterClass(nullptr);
}
