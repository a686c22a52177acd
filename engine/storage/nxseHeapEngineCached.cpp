// The heap with its cached management chain.
#include "nxseHeapEngineCached.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "nxseHeaderAccess.h"

// Keeps a heap of data blocks whose free space is listed in a chain of management blocks. It also
// keeps an in-memory copy of that chain, ordered both by block number and by free space.
// LoadManagementBlocks reads the chain into the copy, checking every entry. PickListedBlock
// chooses the listed block with the most room. BlockHeapChanged runs after the block heap changes
// a data block: it adds, updates or removes that block's entry, and frees data and management
// blocks that became empty. Allocation and writes record their transaction in heCurrentTrans for
// the block and chain changes that follow. A Rollback of that transaction drops the copy, so it is
// read again. A TnxHeapReadReuse scope lets repeated reads of one block on a thread share a kept
// pin.
NX_IMPLEMENT_EXCEPTION(EnxCachedHeapEngineException, EnxBaseHeapEngineException)

PL_CLASS_INFO_IMPL_TABLE(TnxCachedHeapEngine, TnxBaseHeapEngine, "TnxCachedHeapEngine", nullptr,
                         platform::bindClassTable(nxHeapEngineFuncs<TnxCachedHeapEngine>))

namespace {

// The innermost read-reuse scope of this thread.
thread_local TnxHeapReadReuse* gHeapReadReuse = nullptr;

// Management block fields.
constexpr std::uint32_t kHeapNext = 16, kHeapCount = 20, kEntries = 22, kEntrySize = 6;

// Packs a management block's index in the cache vector into the high 16 bits and an entry number
// into the low 16, so index 2, entry 5 gives 0x20005; both ordered sets store these positions, so
// each part must fit in 16 bits.
std::uint32_t position(std::uint32_t aBlockIndex, std::uint32_t aEntry) { return (aBlockIndex << 16) | aEntry; }

// Sums in 64 bits so that many large pieces cannot wrap before callers compare the total with the
// largest segment size.
std::uint64_t totalOf(std::span<const TnxHeapPiece> aPieces) {
  std::uint64_t total = 0;
  for (const TnxHeapPiece& p : aPieces) total += p.hpSize;
  return total;
}

// Copies the pieces into aTarget (aSize bytes), each as far as room is left;
// nil pieces are taken from aOld (aOldSize bytes) at the same place, when
// given.
void copyPieces(std::uint8_t* aTarget, std::uint32_t aSize, std::span<const TnxHeapPiece> aPieces,
                const std::uint8_t* aOld, std::uint32_t aOldSize) {
  std::uint32_t at = 0;
  for (const TnxHeapPiece& p : aPieces) {
    // Pieces beyond aSize are dropped and a piece crossing the end is cut: with aSize 10 and
    // pieces of 6 and 8 bytes, the second copies only 4.
    if (at >= aSize) break;
    const std::uint32_t n = std::min(p.hpSize, aSize - at);
    // A piece with data is copied from its own buffer; a nil piece keeps the old segment's bytes
    // at the same offset, only as far as the old segment reaches, and otherwise leaves the target
    // as it is.
    if (p.hpData)
      std::memmove(aTarget + at, p.hpData, n);
    else if (aOld && at < aOldSize)
      std::memcpy(aTarget + at, aOld + at, std::min(n, aOldSize - at));
    // The offset advances by the clipped length even when nothing was copied, so later pieces land
    // at their own offsets.
    at += n;
  }
}

}  // namespace

// heMaxEntries is how many 6-byte entries fit after the 22-byte management header: a 4096-byte
// block gives (4096 - 22) / 6 = 679. Both ordered sets get comparators over heManagmentBlocks, so
// they order positions by looking up the entries those positions name.
TnxCachedHeapEngine::TnxCachedHeapEngine(TnxBaseHeapDescriptor* aDescriptor, TnxBlockAccess* aDataFile,
                                         TnxHeapHeaderHandler* aHeaderHandler)
    : TnxBaseHeapEngine(aDescriptor, aDataFile, aHeaderHandler),
      heMaxEntries(static_cast<std::uint16_t>((aDataFile->fiBlockSizeBytes() - kEntries) / kEntrySize)),
      heByBlockNumber(TnxHeapBlockBlockNumberOrder(&heManagmentBlocks)),
      heByFreeSpace(TnxHeapBlockFreeSpaceOrder(&heManagmentBlocks)) {
  // From table version 47005 the heap reference mask keeps the upper 32 bits plus the segment bits
  // the block heap engine reports; earlier versions leave bheHeapRefMask as it was.
  if (bseTableVersion >= 47005) bheHeapRefMask = 0xFFFFFFFF00000000ull | bheBlockHeapEngine->SegmentRefMask();
}

// Always throws nxErrCorruptFile naming the block and the file, so callers use it as a step that
// does not return.
void TnxCachedHeapEngine::RaiseCorrupt(TnxBlockNumber aBlock, const char16_t* aWhat) {
  throw EnxCachedHeapEngineException(
      nxErrCorruptFile, u"Heap block %d in file \"%s\" is corrupt: %s",
      {static_cast<std::int64_t>(aBlock), bheDataFile->baFile->FileName(), nxString(aWhat)});
}

// Fetches a heap block under this engine's ID and checks that it carries aSig and records its own
// block number, so a misplaced or stale block is reported instead of used.
PnxBlock TnxCachedHeapEngine::ReadHeapBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                                            const char (&aSig)[5], bool aMarkDirty, TnxReleaseMethod& aReleaseMethod) {
  // A change through this heap may copy an image a scope keeps: the scopes
  // let it go.
  if (aMarkDirty)
    for (TnxHeapReadReuse* reuse = gHeapReadReuse; reuse; reuse = reuse->hrrOuter)
      if (reuse->hrrHeap == this) {
        // Every enclosing scope on this thread that holds this heap is cleared, not only the
        // innermost, so no scope hands out this image for reads after the change.
        reuse->hrrPin.Release();
        reuse->hrrHeap = nullptr;
      }
  // The bound and the fetch under one padlock of the manager.
  TnxPinnedBlock pin([&](TnxReleaseMethod& r) {
    return bheDataFile->GetUsedBlock(aTrans, aBlockNumber, aMarkDirty, r, bseID);
  });
  // A null block means GetUsedBlock refused the number; it is printed as signed so a wrapped value
  // shows as negative.
  if (!pin)
    throw EnxCachedHeapEngineException(
        nxErrInvalidBlockNumber, u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
        {bheDataFile->baFile->FileName(), static_cast<std::int64_t>(static_cast<std::int32_t>(aBlockNumber))});
  // Both the signature and the self-recorded number must match; for example, a data block read
  // where a management block was expected fails here.
  if (!nxseHasSignature(pin.Block(), aSig) || nxseThisBlock(pin.Block()) != aBlockNumber)
    throw EnxCachedHeapEngineException(nxErrNotAHeapBlock, u"Block just read from file is not a valid heap block [%s, block %d]",
                                       {bheDataFile->baFile->FileName(), static_cast<std::int64_t>(aBlockNumber)});
  // The pin passes to the caller through aReleaseMethod; on a throw above, pin still holds the
  // block and releases it itself.
  return pin.HandOver(aReleaseMethod);
}

PnxBlock TnxCachedHeapEngine::ReadBlockHeap(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber, bool aMarkDirty,
                                            TnxReleaseMethod& aReleaseMethod) {
  // Data blocks carry "NXHD"; management blocks are read as "NXHM" through ReadHeapBlock directly.
  return ReadHeapBlock(aTrans, aBlockNumber, "NXHD", aMarkDirty, aReleaseMethod);
}

// Returns a writable image of a block. It reuses the transaction's kept image in aSlot when that
// is the same block number. Otherwise it reads the block marked dirty into aPin and passes it to
// KeepBlock for that slot, so later changes in this transaction find it.
PnxBlock TnxCachedHeapEngine::BlockForChange(TnxBaseTransaction* aTrans, TnxBlockNumber aBlockNumber,
                                             const char (&aSig)[5], std::size_t aSlot, TnxPinnedBlock& aPin) {
  if (PnxBlock kept = bheDataFile->KeptBlock(aTrans, aSlot, aBlockNumber)) return kept;
  PnxBlock image = aPin.Pin([&](TnxReleaseMethod& r) { return ReadHeapBlock(aTrans, aBlockNumber, aSig, true, r); });
  bheDataFile->KeepBlock(aTrans, aSlot, aBlockNumber, aPin);
  return image;
}

// ---- The in-memory copy ------------------------------------------------------------------------

void TnxCachedHeapEngine::ClearCache() {
  // The two sets are emptied before the vector their comparators read; the copy is marked not
  // loaded so the next use reads the chain again.
  heByBlockNumber.clear();
  heByFreeSpace.clear();
  heManagmentBlocks.clear();
  heFirstNonFullIndex = 0xFFFF;
  heManagmentBlocksLoaded = false;
}

// Scans from the chain's start for the first management block with room for another entry; 0xFFFF
// means every block is full, so the next listing makes a new management block.
void TnxCachedHeapEngine::RecomputeFirstNonFull() {
  heFirstNonFullIndex = 0xFFFF;
  for (std::size_t i = 0; i < heManagmentBlocks.size(); ++i)
    if (heManagmentBlocks[i].hmpiBlockInfos.size() < heMaxEntries) {
      heFirstNonFullIndex = static_cast<std::uint16_t>(i);
      return;
    }
}

// Reads the whole chain only when the copy is not loaded; after any throw the copy is cleared, so
// a half-read chain is never used.
void TnxCachedHeapEngine::LoadManagementBlocks() {
  if (heManagmentBlocksLoaded) return;
  ClearCache();
  // The chain is read for the transaction recorded by the last allocation or write.
  TnxBaseTransaction* trans = heCurrentTrans;
  try {
    TnxBlockNumber next;
    {
      // The header access is held only to read the chain head and is let go before the walk.
      TnxOwned<TnxBaseFileHeaderAccess> access(bheDataFile->HeaderAccess(trans, false));
      next = GetFirstManagementBlock(access.get());
    }
    const TnxBaseFile* file = bheDataFile->baFile;
    // A chain longer than the file's used blocks must loop, and more than 0xFFFF blocks cannot be
    // addressed by a position, so either limit stops the walk as corrupt.
    const std::uint32_t limit = file->UsedBlocksFor(trans);
    const std::uint16_t maxFree = bheBlockHeapEngine->MaxSegmentSize();
    for (std::uint32_t steps = 0; next != 0; ++steps) {
      if (steps >= limit || heManagmentBlocks.size() >= 0xFFFF) RaiseCorrupt(next, u"management chain loops");
      TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return ReadHeapBlock(trans, next, "NXHM", false, r); });
      const std::uint32_t count = nxseGetU16(pin.Block() + kHeapCount);
      // A count above what fits in one block would read past its entries.
      if (count > heMaxEntries) RaiseCorrupt(next, u"management entry count");
      const auto index = static_cast<std::uint32_t>(heManagmentBlocks.size());
      heManagmentBlocks.push_back({next, {}});
      auto& infos = heManagmentBlocks.back().hmpiBlockInfos;
      infos.reserve(count);
      for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = pin.Block() + kEntries + kEntrySize * i;
        const TnxBlockNumber data = nxseGetU32(e);
        const std::uint16_t free = nxseGetU16(e + 4);
        // Each entry must name a valid block of the file with no more free space than the largest
        // segment; a data block listed twice fails the insert into the block-number set.
        if (!bheDataFile->ValidBlock(data, trans) || free > maxFree) RaiseCorrupt(next, u"management entry");
        infos.push_back({data, free});
        if (!heByBlockNumber.insert(position(index, i)).second) RaiseCorrupt(next, u"data block listed twice");
        heByFreeSpace.insert(position(index, i));
      }
      // A next of 0 ends the chain.
      next = nxseGetU32(pin.Block() + kHeapNext);
    }
  } catch (...) {
    ClearCache();
    throw;
  }
  // The first non-full block is found only once the whole chain is in.
  RecomputeFirstNonFull();
  heManagmentBlocksLoaded = true;
}

void TnxCachedHeapEngine::Rollback(TnxBaseTransaction* aTrans) {
  // Only the transaction whose changes the copy may reflect drops it; rollbacks of other
  // transactions leave it loaded.
  if (aTrans == heCurrentTrans) ClearCache();
}

// ---- Blocks ---------------------------------------------------------------------------------------

PnxBlock TnxCachedHeapEngine::NewDataBlock(TnxBaseTransaction* aTrans, TnxPinnedBlock& aPin) {
  // Gets a block under this engine's ID, zeroes it after its 16-byte header, marks it "NXHD" and
  // lets the block heap lay it out before linking it. A failed link hands the block back to the
  // header access, so it is not left allocated but unlinked.
  TnxLeasedHeaderAccess access(bheDataFile, aTrans);
  aPin.Pin([&](TnxReleaseMethod& r) { return access->GetNewBlock(aTrans, bseID, r); });
  std::memset(aPin.Block() + 16, 0, bheDataFile->fiBlockSizeBytes() - 16);
  nxseSetSignature(aPin.Block(), "NXHD");
  bheBlockHeapEngine->InitBlock(aPin.Block());
  try {
    LinkDataBlock(aTrans, access.get(), aPin.Block());
  } catch (...) {
    access->DeleteBlock(aTrans, aPin.Block());
    aPin.Release();
    throw;
  }
  PnxBlock image = aPin.Block();
  // The new block is kept in the data slot, as BlockForChange would keep it, so later changes in
  // this transaction reuse its image.
  bheDataFile->KeepBlock(aTrans, kDataSlot, nxseThisBlock(image), aPin);
  return image;
}

void TnxCachedHeapEngine::FreeDataBlock(PnxBlock aBlock) {
  // A kept image stays pinned until the block is gone.
  TnxPinnedBlock kept = bheDataFile->TakeKeptBlock(nxseThisBlock(aBlock));
  // The block is unlinked before DeleteBlock takes it back, both under the transaction recorded in
  // heCurrentTrans.
  TnxLeasedHeaderAccess access(bheDataFile, heCurrentTrans);
  UnlinkDataBlock(heCurrentTrans, access.get(), aBlock);
  access->DeleteBlock(heCurrentTrans, aBlock);
}

// Appends an empty management block at the chain's end. The old last block's next, or the header's
// chain head when the chain is empty, must still be 0, else the file is reported corrupt. Returns
// the new block's cache index.
std::uint32_t TnxCachedHeapEngine::NewManagementBlock() {
  TnxBaseTransaction* trans = heCurrentTrans;
  TnxLeasedHeaderAccess access(bheDataFile, trans);
  TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return access->GetNewBlock(trans, bseID, r); });
  std::memset(pin.Block() + 16, 0, bheDataFile->fiBlockSizeBytes() - 16);
  nxseSetSignature(pin.Block(), "NXHM");
  const TnxBlockNumber number = nxseThisBlock(pin.Block());
  if (!heManagmentBlocks.empty()) {
    const TnxBlockNumber lastNumber = heManagmentBlocks.back().hmpiBlockNumber;
    TnxPinnedBlock pinned;
    PnxBlock last = BlockForChange(trans, lastNumber, "NXHM", kManagementSlot, pinned);
    if (nxseGetU32(last + kHeapNext) != 0) RaiseCorrupt(lastNumber, u"management chain does not end");
    nxsePutU32(last + kHeapNext, number);
  } else {
    if (GetFirstManagementBlock(access.get()) != 0) RaiseCorrupt(0, u"management chain head");
    SetFirstManagementBlock(access.get(), number);
  }
  const auto index = static_cast<std::uint32_t>(heManagmentBlocks.size());
  nxAssert(index < 0xFFFF, "Too many management blocks");
  heManagmentBlocks.push_back({number, {}});
  // The new block is empty, so it becomes the first with room unless an earlier block already has
  // room.
  if (heFirstNonFullIndex == 0xFFFF || index < heFirstNonFullIndex)
    heFirstNonFullIndex = static_cast<std::uint16_t>(index);
  return index;
}

// Frees empty management blocks from the chain's end only, then ends the chain at the new last
// block or clears the head. Empty blocks in the middle of the chain stay listed for reuse.
void TnxCachedHeapEngine::DropEmptyManagementBlocks() {
  TnxBaseTransaction* trans = heCurrentTrans;
  if (heManagmentBlocks.empty() || !heManagmentBlocks.back().hmpiBlockInfos.empty()) return;
  // The transaction's kept header access: a block is dropped as often as a
  // BLOB's data fills the last listed block.
  TnxLeasedHeaderAccess access(bheDataFile, trans);
  bool dropped = false;
  while (!heManagmentBlocks.empty() && heManagmentBlocks.back().hmpiBlockInfos.empty()) {
    const TnxBlockNumber number = heManagmentBlocks.back().hmpiBlockNumber;
    // Any kept image of the block is taken back before the block is freed, so no slot keeps a
    // freed block.
    TnxPinnedBlock kept = bheDataFile->TakeKeptBlock(number);
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return ReadHeapBlock(trans, number, "NXHM", true, r); });
    access->DeleteBlock(trans, pin.Block());
    heManagmentBlocks.pop_back();
    dropped = true;
  }
  if (!dropped) return;
  if (!heManagmentBlocks.empty()) {
    const TnxBlockNumber lastNumber = heManagmentBlocks.back().hmpiBlockNumber;
    TnxPinnedBlock pinned;
    PnxBlock last = BlockForChange(trans, lastNumber, "NXHM", kManagementSlot, pinned);
    // The block before the dropped ones must still point onward; a 0 there means the copy and the
    // file disagree.
    if (nxseGetU32(last + kHeapNext) == 0) RaiseCorrupt(lastNumber, u"management chain ends early");
    nxsePutU32(last + kHeapNext, 0);
  } else {
    if (GetFirstManagementBlock(access.get()) == 0) RaiseCorrupt(0, u"management chain head");
    SetFirstManagementBlock(access.get(), 0);
  }
  // A first non-full index that pointed at a dropped block is reset to none, so the next listing
  // appends a new block.
  if (heFirstNonFullIndex != 0xFFFF && heFirstNonFullIndex >= heManagmentBlocks.size()) heFirstNonFullIndex = 0xFFFF;
}

// Brings a data block's listing in line with its room f, free plus recoverable bytes, which the
// assert checks against the block heap. An unlisted block is freed when it has no segments,
// skipped when f is below heCutoffSize, and otherwise appended to the first management block with
// room. A listed block is updated while it keeps segments and stays at or above the cutoff;
// otherwise its entry is removed, and the block is freed when it is empty.
void TnxCachedHeapEngine::BlockHeapChanged(PnxBlock aBlock, std::uint16_t aSegmentCount, std::uint16_t aFreeSpaceSize,
                                           std::uint16_t aRecoverableSpace) {
  const std::uint32_t f = std::uint32_t{aFreeSpaceSize} + aRecoverableSpace;
  nxAssert(f == bheBlockHeapEngine->GetFreespace(aBlock), "Reported free space differs from the block's");
  LoadManagementBlocks();
  TnxBaseTransaction* trans = heCurrentTrans;
  const TnxBlockNumber blockNumber = nxseThisBlock(aBlock);
  // Most changes hit the block just picked or just listed: its remembered
  // position is taken when the entry there still names it.
  std::uint32_t pos = ListedPosition(blockNumber);
  if (pos == kNoPosition) {
    const auto found = heByBlockNumber.find(TnxHeapBlockKey{blockNumber});
    if (found != heByBlockNumber.end()) pos = *found;
  }
  if (pos == kNoPosition) {
    if (aSegmentCount == 0) {
      FreeDataBlock(aBlock);
      return;
    }
    // Blocks with less room than the cutoff are not listed: with a cutoff of 64, a block left with
    // 40 bytes stays unlisted until a later change gives it 64 or more.
    if (f < heCutoffSize) return;
    // When no management block has room a new one is made, so index is valid either way.
    const std::uint32_t index = heFirstNonFullIndex == 0xFFFF ? NewManagementBlock() : heFirstNonFullIndex;
    TnxHeapManagmentBlockInfo& info = heManagmentBlocks[index];
    TnxPinnedBlock pinned;
    PnxBlock m = BlockForChange(trans, info.hmpiBlockNumber, "NXHM", kManagementSlot, pinned);
    const std::uint32_t count = nxseGetU16(m + kHeapCount);
    // The on-disk count must match the copy and leave room for one more entry.
    nxAssert(count == info.hmpiBlockInfos.size() && count < heMaxEntries, "Management block differs from its copy");
    std::uint8_t* e = m + kEntries + kEntrySize * count;
    nxsePutU32(e, blockNumber);
    nxsePutU16(e + 4, static_cast<std::uint16_t>(f));
    nxsePutU16(m + kHeapCount, static_cast<std::uint16_t>(count + 1));
    info.hmpiBlockInfos.push_back({blockNumber, static_cast<std::uint16_t>(f)});
    heByBlockNumber.insert(position(index, count));
    heByFreeSpace.insert(position(index, count));
    // Remembered so the next change of this block skips the set lookup.
    heLastPosition = position(index, count);
    // Filling this block moves the first non-full index on to the next block with room, or to
    // none.
    if (count + 1 == heMaxEntries) RecomputeFirstNonFull();
    return;
  }
  heLastPosition = pos;
  const std::uint32_t index = pos >> 16, entry = pos & 0xFFFF;
  TnxHeapManagmentBlockInfo& info = heManagmentBlocks[index];
  nxAssert(info.hmpiBlockInfos[entry].hdbiBlockNumber == blockNumber, "Heap position names another block");
  // Unchanged room needs no write to the management block.
  if (f == info.hmpiBlockInfos[entry].hdbiFreeSpace) return;
  TnxPinnedBlock pin;
  PnxBlock m = BlockForChange(trans, info.hmpiBlockNumber, "NXHM", kManagementSlot, pin);
  const std::uint32_t count = nxseGetU16(m + kHeapCount);
  nxAssert(count == info.hmpiBlockInfos.size(), "Management block differs from its copy");
  if (aSegmentCount > 0 && f >= heCutoffSize) {
    // The entry moves within the free-space order in its own node: no
    // allocation per changed block.
    nxsePutU16(m + kEntries + kEntrySize * entry + 4, static_cast<std::uint16_t>(f));
    if (*heByFreeSpace.rbegin() == pos) {
      // The block just picked is the last of the order: while it keeps the
      // most room its entry changes in place, else it is moved from the end
      // (taken by position, without comparing its changed value).
      info.hmpiBlockInfos[entry].hdbiFreeSpace = static_cast<std::uint16_t>(f);
      // When the entry just before it in the order still compares below the changed one, the order
      // holds and nothing moves.
      if (heByFreeSpace.size() == 1 || heByFreeSpace.key_comp()(*std::next(heByFreeSpace.rbegin()), pos)) return;
      // Extracting the last node by iterator avoids a lookup by the changed value; reinserting
      // places it by its new room.
      heByFreeSpace.insert(heByFreeSpace.extract(std::prev(heByFreeSpace.end())));
      return;
    }
    // The node is extracted before the room changes, since the set can only find it by its old
    // value; a position that was not found is inserted fresh.
    auto node = heByFreeSpace.extract(pos);
    info.hmpiBlockInfos[entry].hdbiFreeSpace = static_cast<std::uint16_t>(f);
    if (node)
      heByFreeSpace.insert(std::move(node));
    else
      heByFreeSpace.insert(pos);
    return;
  }
  // Remove the entry: the last one of the block moves into its place.
  heByBlockNumber.erase(pos);
  heByFreeSpace.erase(pos);
  const std::uint32_t last = count - 1;
  if (entry != last) {
    const std::uint32_t lastPos = position(index, last);
    heByBlockNumber.erase(lastPos);
    heByFreeSpace.erase(lastPos);
    info.hmpiBlockInfos[entry] = info.hmpiBlockInfos[last];
    std::memcpy(m + kEntries + kEntrySize * entry, m + kEntries + kEntrySize * last, kEntrySize);
    heByBlockNumber.insert(pos);
    heByFreeSpace.insert(pos);
  }
  // The vacated last slot is zeroed on disk and the count lowered: removing entry 1 of 3 copies
  // entry 2 into slot 1 and leaves a count of 2.
  std::memset(m + kEntries + kEntrySize * last, 0, kEntrySize);
  info.hmpiBlockInfos.pop_back();
  nxsePutU16(m + kHeapCount, static_cast<std::uint16_t>(last));
  // The management block is unpinned here, before the data block may be freed and empty management
  // blocks dropped.
  pin.Release();
  if (aSegmentCount == 0) FreeDataBlock(aBlock);
  if (last > 0 || index + 1 < heManagmentBlocks.size()) {
    // Entries remain, or an empty block in the middle of the chain: reused.
    if (index < heFirstNonFullIndex) heFirstNonFullIndex = static_cast<std::uint16_t>(index);
  } else {
    // Only an empty last block reaches here; the drop removes it along with any empty blocks just
    // before it.
    DropEmptyManagementBlocks();
  }
}

// ---- Segments ----------------------------------------------------------------------------------

std::uint32_t TnxCachedHeapEngine::ListedPosition(TnxBlockNumber aBlock) const {
  // Returns heLastPosition only while it is in range and its entry still names aBlock. Entries
  // move when others are removed, so a stale position is refused.
  const std::uint32_t index = heLastPosition >> 16, entry = heLastPosition & 0xFFFF;
  if (index >= heManagmentBlocks.size()) return kNoPosition;
  const auto& infos = heManagmentBlocks[index].hmpiBlockInfos;
  return entry < infos.size() && infos[entry].hdbiBlockNumber == aBlock ? heLastPosition : kNoPosition;
}

// Looks only at the listed block with the most room. It returns 0 when aTotal exceeds the largest
// segment, nothing is listed, the best block is aExclude, or the best has less than aMinSize. A
// block with less room than aTotal is taken only when splitting is allowed, and then aTotal is
// lowered: asking 500 of a block with 300 free and a minimum of 100 gives 300.
TnxBlockNumber TnxCachedHeapEngine::PickListedBlock(std::uint32_t& aTotal, std::uint32_t aMinSize, bool aNoSplit,
                                                    TnxBlockNumber aExclude) {
  if (aTotal > bheBlockHeapEngine->MaxSegmentSize() || heByFreeSpace.empty()) return 0;
  const std::uint32_t bestPos = *heByFreeSpace.rbegin();
  const TnxHeapDataBlockInfo& best = heManagmentBlocks[bestPos >> 16].hmpiBlockInfos[bestPos & 0xFFFF];
  if (best.hdbiBlockNumber == aExclude || best.hdbiFreeSpace < aMinSize) return 0;
  // The pick is remembered so the BlockHeapChanged that follows the allocation finds the entry at
  // once.
  heLastPosition = bestPos;
  if (best.hdbiFreeSpace >= aTotal) return best.hdbiBlockNumber;
  if (aNoSplit) return 0;
  aTotal = best.hdbiFreeSpace;
  return best.hdbiBlockNumber;
}

// Returns 0 for an empty request or one larger than the largest segment. Otherwise it writes the
// pieces into one segment, in the roomiest listed block when that block can take all of it, else
// in a new data block.
TnxHeapRef TnxCachedHeapEngine::AllocSegment(TnxBaseTransaction* aTrans, std::span<const TnxHeapPiece> aPieces) {
  const std::uint64_t total = totalOf(aPieces);
  if (total == 0 || total > bheBlockHeapEngine->MaxSegmentSize()) return 0;
  heCurrentTrans = aTrans;
  LoadManagementBlocks();
  std::uint32_t size = static_cast<std::uint32_t>(total);
  TnxPinnedBlock pin;
  const TnxBlockNumber listed = PickListedBlock(size, size, true, 0);
  PnxBlock block = listed != 0 ? BlockForChange(aTrans, listed, "NXHD", kDataSlot, pin) : NewDataBlock(aTrans, pin);
  TnxSegmentRef segment = 0;
  std::uint8_t* payload = bheBlockHeapEngine->AllocSegment(block, static_cast<std::uint16_t>(size), segment);
  // A listed block that cannot hold what its entry promises means the listing is wrong.
  if (!payload) RaiseCorrupt(nxseThisBlock(block), u"listed free space is not there");
  copyPieces(payload, size, aPieces, nullptr, 0);
  return nxMakeHeapRef(nxseThisBlock(block), segment);
}

// Allocates a segment made of a header plus whole items. The segment is at least aMinSize and at
// most the pieces' total. Its size is returned in aSize, which is 0 when nothing was allocated.
TnxHeapRef TnxCachedHeapEngine::AllocSegmentEx(TnxBaseTransaction* aTrans, std::span<const TnxHeapPiece> aPieces,
                                               std::uint16_t aMinSize, std::uint16_t& aSize, std::uint16_t aHeaderSize,
                                               std::uint16_t aItemSize, bool aNoSplit) {
  nxAssert(aItemSize > 0 && aMinSize >= aHeaderSize + aItemSize, "Segment minimum below one item");
  aSize = 0;
  std::uint64_t total = std::max<std::uint64_t>(totalOf(aPieces), aMinSize);
  heCurrentTrans = aTrans;
  LoadManagementBlocks();
  const std::uint32_t maxSize = bheBlockHeapEngine->MaxSegmentSize();
  std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
  TnxPinnedBlock pin;
  PnxBlock block = nullptr;
  const TnxBlockNumber listed = PickListedBlock(size, aMinSize, aNoSplit, 0);
  if (listed != 0) {
    block = BlockForChange(aTrans, listed, "NXHD", kDataSlot, pin);
  } else {
    // A new block cannot help when even the minimum exceeds the largest segment.
    if (maxSize < aMinSize) return 0;
    block = NewDataBlock(aTrans, pin);
    // In a new block the request is capped at the largest segment size.
    size = std::min(size, maxSize);
  }
  // Rounded down to whole items: with header 8, item 12 and size 300, (300 - 8) / 12 = 24 items
  // give 8 + 288 = 296 bytes.
  const std::uint32_t chosen = aHeaderSize + aItemSize * ((size - aHeaderSize) / aItemSize);
  if (bheBlockHeapEngine->GetFreespace(block) < chosen)
    RaiseCorrupt(nxseThisBlock(block), u"listed free space is not there");
  TnxSegmentRef segment = 0;
  std::uint8_t* payload = bheBlockHeapEngine->AllocSegment(block, static_cast<std::uint16_t>(chosen), segment);
  if (!payload) RaiseCorrupt(nxseThisBlock(block), u"listed free space is not there");
  copyPieces(payload, chosen, aPieces, nullptr, 0);
  aSize = static_cast<std::uint16_t>(chosen);
  return nxMakeHeapRef(nxseThisBlock(block), segment);
}

// Resizes segment aSegment of aBlock. It first tries in place. Otherwise it allocates a segment
// elsewhere, copies the pieces into it with nil pieces taken from the old segment, and frees the
// old one. aSize returns the new size, or 0 when nothing was done.
TnxHeapRef TnxCachedHeapEngine::ReAllocSegmentEx(TnxBaseTransaction* aTrans, PnxBlock aBlock, TnxSegmentRef aSegment,
                                                 std::span<const TnxHeapPiece> aPieces, std::uint16_t aMinSize,
                                                 std::uint16_t& aSize, std::uint16_t aHeaderSize,
                                                 std::uint16_t aItemSize, bool aNoSplit) {
  nxAssert(aItemSize > 0 && aMinSize >= aHeaderSize + aItemSize, "Segment minimum below one item");
  aSize = 0;
  const std::uint64_t total = std::max<std::uint64_t>(totalOf(aPieces), aMinSize);
  nxAssert((total - aHeaderSize) % aItemSize == 0, "Segment size is not a whole number of items");
  heCurrentTrans = aTrans;
  LoadManagementBlocks();
  const std::uint32_t maxSize = bheBlockHeapEngine->MaxSegmentSize();
  // slot is the segment number as the block heap knows it; an in-place resize returns aSegment
  // with all its bits.
  const TnxSegmentRef slot = aSegment & bheBlockHeapEngine->SegmentRefMask();
  const TnxBlockNumber home = nxseThisBlock(aBlock);
  // In place first, at the largest whole size the block heap allows.
  std::uint32_t size = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, maxSize));
  std::uint32_t chosen = aHeaderSize + aItemSize * ((size - aHeaderSize) / aItemSize);
  if (std::uint8_t* payload = bheBlockHeapEngine->ReAllocSegment(aBlock, static_cast<std::uint16_t>(chosen), slot)) {
    copyPieces(payload, chosen, aPieces, nullptr, 0);
    aSize = static_cast<std::uint16_t>(chosen);
    return nxMakeHeapRef(home, aSegment);
  }
  size = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
  TnxPinnedBlock pin;
  PnxBlock block = nullptr;
  // The home block is excluded, since it has just failed to grow the segment in place.
  const TnxBlockNumber listed = PickListedBlock(size, aMinSize, aNoSplit, home);
  if (listed != 0) {
    block = BlockForChange(aTrans, listed, "NXHD", kDataSlot, pin);
  } else {
    if (maxSize < aMinSize) return 0;
    block = NewDataBlock(aTrans, pin);
    size = std::min(size, maxSize);
  }
  chosen = aHeaderSize + aItemSize * ((size - aHeaderSize) / aItemSize);
  if (bheBlockHeapEngine->GetFreespace(block) < chosen)
    RaiseCorrupt(nxseThisBlock(block), u"listed free space is not there");
  TnxSegmentRef segment = 0;
  std::uint8_t* payload = bheBlockHeapEngine->AllocSegment(block, static_cast<std::uint16_t>(chosen), segment);
  if (!payload) RaiseCorrupt(nxseThisBlock(block), u"listed free space is not there");
  std::uint16_t oldSize = 0;
  // The old segment is read only after the new one exists and is freed only after the copy, so nil
  // pieces can take its bytes.
  const std::uint8_t* old = bheBlockHeapEngine->GetSegment(aBlock, slot, oldSize);
  copyPieces(payload, chosen, aPieces, old, oldSize);
  aSize = static_cast<std::uint16_t>(chosen);
  const TnxHeapRef result = nxMakeHeapRef(nxseThisBlock(block), segment);
  bheBlockHeapEngine->FreeSegment(aBlock, slot);
  return result;
}

// Each scope pushes itself on this thread's chain and its destructor pops it, so scopes must end
// in reverse order of creation.
TnxHeapReadReuse::TnxHeapReadReuse() : hrrOuter(gHeapReadReuse) { gHeapReadReuse = this; }

TnxHeapReadReuse::~TnxHeapReadReuse() { gHeapReadReuse = hrrOuter; }

// Returns the segment and hands its pinned block to the caller. Within a read-reuse scope, a read
// of the block this heap kept for the same transaction and serial takes another pin on the kept
// image instead of fetching. Other reads fetch the block, and inside a scope the fetched block is
// kept when its image can be pinned again.
std::uint8_t* TnxCachedHeapEngine::GetSegment(TnxBaseTransaction* aTrans, TnxHeapRef aHeapRef, bool aMarkDirty,
                                              std::uint16_t& aSegmentSize, PnxBlock& aBlock,
                                              TnxReleaseMethod& aReleaseMethod) {
  const TnxBlockNumber number = nxHeapRefBlock(aHeapRef);
  // Reuse needs the same transaction object and the same serial; reads without a transaction use
  // serial 0.
  const std::uint64_t serial = aTrans ? aTrans->btSerial : 0;
  // Writes neither use nor fill the reuse scope.
  TnxHeapReadReuse* reuse = aMarkDirty ? nullptr : gHeapReadReuse;
  if (reuse && reuse->hrrHeap == this && reuse->hrrPin && reuse->hrrTrans == aTrans && reuse->hrrSerial == serial &&
      reuse->hrrBlock == number) {
    TnxReleaseMethod kept;
    // The kept pin is handed over and rebuilt so nxPinImageAgain can take a second pin through its
    // release method; the scope keeps its own pin either way.
    PnxBlock image = reuse->hrrPin.HandOver(kept);
    const bool again = nxPinImageAgain(kept);
    reuse->hrrPin = TnxPinnedBlock(image, kept);
    if (again) {
      // The caller's own pin on the kept image.
      TnxPinnedBlock pin(image, kept);
      std::uint8_t* segment = bheBlockHeapEngine->GetSegment(
          pin.Block(), nxHeapRefSegment(aHeapRef) & bheBlockHeapEngine->SegmentRefMask(), aSegmentSize);
      aBlock = pin.HandOver(aReleaseMethod);
      return segment;
    }
  }
  TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return ReadBlockHeap(aTrans, number, aMarkDirty, r); });
  // Only fetches for reading are counted.
  if (!aMarkDirty) ++heSegmentBlockFetches;
  if (reuse) {
    TnxReleaseMethod method;
    PnxBlock image = pin.HandOver(method);
    pin = TnxPinnedBlock(image, method);
    if (nxPinImageAgain(method)) {
      // The scope keeps this block from now on, with a pin of its own.
      reuse->hrrPin = TnxPinnedBlock(image, method);
      reuse->hrrHeap = this;
      reuse->hrrTrans = aTrans;
      reuse->hrrSerial = serial;
      reuse->hrrBlock = number;
    }
  }
  // A write through here makes aTrans the transaction for the changes that follow.
  if (aMarkDirty) heCurrentTrans = aTrans;
  std::uint8_t* segment = bheBlockHeapEngine->GetSegment(
      pin.Block(), nxHeapRefSegment(aHeapRef) & bheBlockHeapEngine->SegmentRefMask(), aSegmentSize);
  aBlock = pin.HandOver(aReleaseMethod);
  return segment;
}

// From table version 47005 the block heap advances the reference's segment part, and the reference
// is rebuilt with the same block; older tables leave it unchanged.
void TnxCachedHeapEngine::IncHeapRef(TnxHeapRef& aHeapRef) {
  if (bseTableVersion < 47005) return;
  TnxSegmentRef segment = nxHeapRefSegment(aHeapRef);
  bheBlockHeapEngine->IncSegmentRef(segment);
  aHeapRef = nxMakeHeapRef(nxHeapRefBlock(aHeapRef), segment);
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gHeapEngineCachedModuleStarts{0};
}  // namespace

void nxseHeapEngineCachedInitialize() {
  TnxCountedStart started(gHeapEngineCachedModuleStarts);
  if (!started) return;
  // The engine is registered under "nx1xDefault".
  TnxBaseHeapEngine::RegisterEngine(TnxCachedHeapEngine::staticClassInfo(), "nx1xDefault");
}

void nxseHeapEngineCachedFinalize() {
  if (!nxUseCountLeave(gHeapEngineCachedModuleStarts)) return;
  TnxBaseHeapEngine::UnregisterEngine(TnxCachedHeapEngine::staticClassInfo());
}
