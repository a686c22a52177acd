// Fixed-length records in slots of "NXDH" blocks.
#include "nxseRecordEngineStatic.h"

#include <cstring>

#include "nxsdFilterEngineBase.h"
#include "nxseHeaderAccess.h"
#include "nxsrTimeoutHandling.h"

// Errors this engine raises, as a kind of the base record engine's exception; FetchBlock,
// RaiseBlock, RaiseDeleted, ValidateRefNr, the header checks and Walk's chain count all throw it.
NX_IMPLEMENT_EXCEPTION(EnxStaticRecordEngineException, EnxBaseRecordEngineException)

PL_CLASS_INFO_IMPL_TABLE(TnxStaticRecordEngine, TnxBaseRecordEngine, "TnxStaticRecordEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxStaticRecordEngine>))

namespace {

// Header section fields.
constexpr std::uint32_t kStaticCount = 0, kStaticFirst = 4, kStaticLast = 8, kFreeSlots = 12, kFreeList = 16;
// Data block fields.
constexpr std::uint32_t kStaticNext = 16, kStaticPrev = 20, kNextFree = 24, kFirstFree = 28, kInUse = 30, kBitmap = 32;

// A RefNr puts the block number in the high 32 bits and the 1-based slot in the low 32. For
// example, block 5 and slot 3 give 0x0000000500000003, and blockOf and slotOf take these apart
// again.
TnxRefNr makeStaticRefNr(TnxBlockNumber aBlock, std::uint32_t aSlot) {
  return static_cast<TnxRefNr>((static_cast<std::uint64_t>(aBlock) << 32) | aSlot);
}
TnxBlockNumber blockOf(TnxRefNr aRefNr) { return static_cast<TnxBlockNumber>(static_cast<std::uint64_t>(aRefNr) >> 32); }
std::uint32_t slotOf(TnxRefNr aRefNr) { return static_cast<std::uint32_t>(aRefNr); }

// Slots are numbered from 1, so slot s uses bit (s - 1) of the bitmap at kBitmap. For example,
// slot 9 is bit 0 of the bitmap's second byte.
bool inUse(const std::uint8_t* aBlock, std::uint32_t aSlot) {
  return (aBlock[kBitmap + (aSlot - 1) / 8] >> ((aSlot - 1) % 8)) & 1;
}
// Sets or clears one slot's in-use bit and leaves the other seven bits of that byte as they are.
void setInUse(std::uint8_t* aBlock, std::uint32_t aSlot, bool aValue) {
  std::uint8_t& byte = aBlock[kBitmap + (aSlot - 1) / 8];
  const auto bit = static_cast<std::uint8_t>(1u << ((aSlot - 1) % 8));
  byte = aValue ? static_cast<std::uint8_t>(byte | bit) : static_cast<std::uint8_t>(byte & ~bit);
}

// An inactive filter counts as no filter, so every walk below that receives one tests no records
// against it.
TnxBaseFilterEngine* staticActiveFilter(TnxBaseFilterEngine* aFilter) {
  return aFilter && aFilter->GetActive() ? aFilter : nullptr;
}

}  // namespace

// A pinned data block with its number. Release drops the pin, and Data gives the pinned image
// while the pin is held.
struct TnxStaticRecordEngine::Block {
  TnxPinnedBlock pin;
  TnxBlockNumber number = 0;
  PnxBlock Data() const { return pin.Block(); }
  void Release() { pin.Release(); }
};

// Fixes the slot layout from the block size and record length, then registers the 20-byte header
// section. That section holds the record count, the first and last chain blocks, the free-slot
// count and the head of the free-block list.
TnxStaticRecordEngine::TnxStaticRecordEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction* aTrans,
                                             const TnxBlockAccessArray& aFiles)
    : TnxBaseRecordEngine(aDescriptor, aTrans, aFiles) {
  // GetRecoverID uses this flag: a file with the 'NX!1' header signature answers 0 there.
  reFileIsV1 = breDataFile->baFile->HeaderSignature() == TnxBlockSignature{'N', 'X', '!', '1'};
  const std::uint32_t usable = breDataFile->fiBlockSizeBytes();
  const std::uint32_t length = breRecordLength;
  // A block needs 32 header bytes, at least one bitmap byte and at least one record. So a usable
  // size below length + 33 cannot hold a single record.
  if (length == 0 || usable < length + 33) throw EnxStaticRecordEngineException(nxErrRecordTooLarge);
  // Each record costs its bytes plus one bitmap bit. For example, with 4096 usable bytes and
  // length 100 this gives (4064 * 8) / 801 = 40 slots.
  reRecsPerBlock = static_cast<std::uint16_t>((usable - 32) * 8 / (8 * length + 1));
  reInUseArraySize = static_cast<std::uint16_t>((reRecsPerBlock + 7) / 8);
  // The space left after the header and bitmap is shared among the slots. In the example the
  // bitmap takes (40 + 7) / 8 = 5 bytes, so each slot gets (4096 - 5 - 32) / 40 = 101 bytes.
  std::uint16_t slot = static_cast<std::uint16_t>((usable - reInUseArraySize - 32) / reRecsPerBlock);
  // Clears the slot width's low bits one at a time from bit 0 upward, and stops at the first bit
  // whose clearing would drop it below the record length. In the example, 101 becomes 100, and
  // clearing bit 2 would give 96 < 100.
  for (int bit = 0; bit < 16; ++bit) {
    const auto cleared = static_cast<std::uint16_t>(slot & ~(1u << bit));
    if (cleared < length) break;
    slot = cleared;
  }
  reRecordLength = slot;
  // The slots sit at the end of the block. In the example they start at 4096 - 100 * 40 = 96,
  // which is past the 37 bytes of header and bitmap.
  reFirstRecordOffset = static_cast<std::uint16_t>(usable - static_cast<std::uint32_t>(reRecordLength) * reRecsPerBlock);
  nxAssert(reFirstRecordOffset >= reInUseArraySize + 32, "Record slots overlap the block header");

  auto* descriptor = platform::objectAs<TnxBaseRecordDescriptor>(aDescriptor);
  const nxString section = platform::fromUtf8(descriptor->HeaderSection());
  TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, aTrans != nullptr));
  // When given a transaction, the section's 20 bytes are zeroed. This reads as an empty table: no
  // records, no chain blocks, no free slots and an empty free list.
  if (aTrans) {
    reHeaderSection = access->RegisterHeaderSection(section, 20, true, false);
    std::memset(access->Header + reHeaderSection, 0, 20);
  } else {
    reHeaderSection = access->RegisterHeaderSection(section, 20, false, false);
  }
}

// Picks the smallest block size, from nxbs4k up to nxbs64k, whose usable space holds one record
// with the header and bitmap. It throws when even the largest does not. When it can find the
// table's file descriptor, it raises that file's block size to this size, and it never lowers it.
void TnxStaticRecordEngine::CheckEngineDescriptor(TnxDictionaryItem* aTable) {
  auto* table = platform::objectAs<TnxBaseTableDescriptor>(aTable);
  nxAssert(table != nullptr, "Record engine check without a table");
  const std::int32_t length = table->FieldsDescriptor()->RecordLength();
  int code = -1;
  for (int k = nxbs4k; k <= nxbs64k; ++k)
    if (table->DictionaryUsableBlockSize(static_cast<TnxBlockSize>(k)) >= length + 33) {
      code = k;
      break;
    }
  if (code < 0) throw EnxStaticRecordEngineException(nxErrRecordTooLarge);
  // Climbs the parent items to the data dictionary. When the dictionary, its files descriptor, the
  // record descriptor or a valid file number is missing, the block-size check has passed and
  // nothing is changed.
  TnxDictionaryItem* root = table;
  while (root && !root->IsDataDictionary()) root = root->ParentItem();
  auto* dictionary = platform::objectAs<TnxDataDictionary>(root);
  if (!dictionary || !dictionary->FilesDescriptor() || !table->RecordDescriptor()) return;
  const std::int32_t number = table->RecordDescriptor()->FileNumber();
  if (number < 0 || number >= dictionary->FilesDescriptor()->FileCount()) return;
  TnxFileDescriptor* file = dictionary->FilesDescriptor()->Files(number);
  if (file->BlockSize() < code) file->SetBlockSize(static_cast<TnxBlockSize>(code));
}

// ---- Helpers -----------------------------------------------------------------------------------

void TnxStaticRecordEngine::RaiseDeleted(TnxRefNr aRefNr) {
  throw EnxStaticRecordEngineException(nxErrKeyOrRecDeleted, u"Record has been deleted, cannot read/delete/update it [%s, ref %d]",
                                       {breDataFile->baFile->FileName(), static_cast<std::int64_t>(aRefNr)});
}

void TnxStaticRecordEngine::RaiseBlock(TnxBlockNumber aBlock) {
  throw EnxStaticRecordEngineException(nxErrCorruptFile, u"Data block %d in file \"%s\" is corrupt",
                                       {static_cast<std::int64_t>(aBlock), breDataFile->baFile->FileName()});
}

// Callers use this as a bound on the steps of every chain walk. A chain that takes more steps than
// the file has blocks must loop, and is reported as a corrupt block.
std::uint32_t TnxStaticRecordEngine::UsedBlocks(TnxBaseTransaction* aTrans) {
  TnxBaseFile* file = breDataFile->baFile;
  return file->UsedBlocksFor(aTrans);
}

// The block must be a valid block of the file, and the slot must lie in 1..reRecsPerBlock. Slot 0
// is never a record, because the slot chains use 0 as their end mark.
void TnxStaticRecordEngine::ValidateRefNr(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
  const TnxBlockNumber block = blockOf(aRefNr);
  if (aRefNr < 0 || !breDataFile->ValidBlock(block, aTrans))
    throw EnxStaticRecordEngineException(nxErrInvalidBlockNumber,
                                         u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                         {breDataFile->baFile->FileName(), static_cast<std::int64_t>(static_cast<std::int32_t>(block))});
  const std::uint32_t slot = slotOf(aRefNr);
  if (slot < 1 || slot > reRecsPerBlock)
    throw EnxStaticRecordEngineException(nxErrInvalidRefNr, u"Number is not a valid DazavAV record reference number [%s, ref %d]",
                                         {breDataFile->baFile->FileName(), static_cast<std::int64_t>(aRefNr)});
}

// Any block held in aResult is released first, so one Block can be reused across the steps of a
// walk. aInRange skips the block-number check when the caller has already validated it, for
// example through ValidateRefNr.
void TnxStaticRecordEngine::FetchBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlock, bool aMarkDirty,
                                       Block& aResult, bool aInRange) {
  aResult.Release();
  if (!aInRange && !breDataFile->ValidBlock(aBlock, aTrans)) RaiseBlock(aBlock);
  aResult.pin.Pin([&](TnxReleaseMethod& r) { return breDataFile->GetBlock(aTrans, aBlock, aMarkDirty, r, bseID); });
  aResult.number = aBlock;
  // Only an "NXDH" block that names itself as aBlock is accepted. A block of another kind, or one
  // reached by a wrong link, is released before the throw.
  if (!nxseHasSignature(aResult.Data(), "NXDH") || nxseThisBlock(aResult.Data()) != aBlock) {
    aResult.Release();
    throw EnxStaticRecordEngineException(nxErrNotADataBlock, u"Block just read from file is not a valid data block [%s, block %d]",
                                         {breDataFile->baFile->FileName(), static_cast<std::int64_t>(aBlock)});
  }
  // The first-free slot and the in-use count are bounded by reRecsPerBlock, so the bitmap and slot
  // accesses made with them later stay inside the block.
  if (nxseGetU16(aResult.Data() + kFirstFree) > reRecsPerBlock || nxseGetU16(aResult.Data() + kInUse) > reRecsPerBlock)
    RaiseBlock(aBlock);
}

// A block link (next, previous, next free): 0 or a block of the file.
TnxBlockNumber TnxStaticRecordEngine::Link(TnxBaseTransaction* aTrans, PnxBlock aBlock, std::uint32_t aOffset) {
  // Each link is checked against the file before it is followed. The error names the block holding
  // the bad link, not the link's target.
  const TnxBlockNumber link = nxseGetU32(aBlock + aOffset);
  if (link != 0 && !breDataFile->ValidBlock(link, aTrans)) RaiseBlock(nxseThisBlock(aBlock));
  return link;
}

// The header keeps the invariant that the free-slot count is zero exactly when the free-block list
// is empty. Each change path checks this before it starts.
void TnxStaticRecordEngine::CheckFreeSlots(std::uint8_t* aSection) {
  if ((nxseGetU32(aSection + kFreeSlots) == 0) != (nxseGetU32(aSection + kFreeList) == 0))
    throw EnxStaticRecordEngineException(nxErrCorruptHeader);
}

// Precondition: the free-block list is empty. The new block is appended at the end of the chain
// and becomes the whole free list, so its next-free link stays 0 from the clearing below.
void TnxStaticRecordEngine::NewDataBlock(TnxBaseTransaction* aTrans, TnxBaseFileHeaderAccess& aAccess,
                                         std::uint8_t* aSection, Block& aResult) {
  nxAssert(nxseGetU32(aSection + kFreeList) == 0, "New data block while the free-slot list is not empty");
  const std::uint32_t usable = breDataFile->fiBlockSizeBytes();
  aResult.Release();
  aResult.pin.Pin([&](TnxReleaseMethod& r) { return aAccess.GetNewBlock(aTrans, bseID, r); });
  PnxBlock b = aResult.Data();
  aResult.number = nxseThisBlock(b);
  // A reused block keeps its old bytes; an image the buffer manager just
  // made is zero already.
  if (!aAccess.bfhaNewBlockCleared) std::memset(b + 16, 0, usable - 16);
  nxseSetSignature(b, "NXDH");
  const TnxBlockNumber last = nxseGetU32(aSection + kStaticLast);
  nxsePutU32(b + kStaticPrev, last);
  nxsePutU32(aSection + kStaticLast, aResult.number);
  // The old last block must end the chain (next 0) before it is linked to the new block. With no
  // last block the chain is empty, and then its first block must be 0 as well.
  if (last != 0) {
    Block previous;
    FetchBlock(aTrans, last, true, previous);
    if (nxseGetU32(previous.Data() + kStaticNext) != 0) RaiseBlock(last);
    nxsePutU32(previous.Data() + kStaticNext, aResult.number);
  } else {
    if (nxseGetU32(aSection + kStaticFirst) != 0) throw EnxStaticRecordEngineException(nxErrCorruptHeader);
    nxsePutU32(aSection + kStaticFirst, aResult.number);
  }
  nxsePutU32(aSection + kFreeList, aResult.number);
  nxsePutU16(b + kFirstFree, 1);
  // Threads every slot onto the block's free chain: slot n holds n + 1 and the last holds 0. With
  // 40 slots this gives 1, 2, ..., 40, then 0, and kFirstFree is 1.
  for (std::uint32_t n = 1; n <= reRecsPerBlock; ++n) nxsePutU32(Slot(b, n), n < reRecsPerBlock ? n + 1 : 0);
  nxsePutU32(aSection + kFreeSlots, nxseGetU32(aSection + kFreeSlots) + reRecsPerBlock);
}

// ---- Changes ------------------------------------------------------------------------------------

void TnxStaticRecordEngine::AddRecord(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PnxRecordBuffer aRecData) {
  // The transaction's kept header access: one insert after another.
  TnxLeasedHeaderAccess access(breDataFile, aTrans);
  // The header section is read and written through the leased access held by the transaction.
  std::uint8_t* section = access->Header + reHeaderSection;
  CheckFreeSlots(section);
  Block block;
  // The block at the head of the free-block list has at least one free slot. Only when the list is
  // empty does a new block get made.
  const TnxBlockNumber freeList = nxseGetU32(section + kFreeList);
  if (freeList == 0)
    NewDataBlock(aTrans, *access.get(), section, block);
  else
    FetchBlock(aTrans, freeList, true, block);
  PnxBlock b = block.Data();
  const std::uint32_t slot = nxseGetU16(b + kFirstFree);
  const std::uint32_t count = nxseGetU16(b + kInUse);
  // The slot taken must be free and nonzero, and the block must not already be full. Otherwise the
  // block's free chain disagrees with its bitmap and count.
  if (slot == 0 || inUse(b, slot) || count >= reRecsPerBlock) RaiseBlock(block.number);
  const std::uint32_t link = nxseGetU16(Slot(b, slot));
  if (link > reRecsPerBlock) RaiseBlock(block.number);
  const std::uint32_t freeBefore = nxseGetU32(section + kFreeSlots);
  nxsePutU16(b + kFirstFree, static_cast<std::uint16_t>(link));
  // Taking the block's last free slot removes the block from the free-block list. Its next-free
  // link becomes the new list head and is then cleared.
  if (link == 0) {
    nxsePutU32(section + kFreeList, Link(aTrans, b, kNextFree));
    nxsePutU32(b + kNextFree, 0);
  }
  aRefNr = makeStaticRefNr(block.number, slot);
  // The RefNr is written into the caller's buffer before the copy, so both the caller and the
  // stored slot carry the new record's number.
  SetRecordRefNr(aRecData, aRefNr);
  std::memcpy(Slot(b, slot), aRecData, breRecordLength);
  setInUse(b, slot, true);
  nxsePutU16(b + kInUse, static_cast<std::uint16_t>(count + 1));
  nxsePutU32(section + kStaticCount, nxseGetU32(section + kStaticCount) + 1);
  nxsePutU32(section + kFreeSlots, freeBefore - 1);
  // After the insert the invariant must hold again. Taking the file's last free slot (freeBefore
  // 1) must leave the free list empty, and any other count must leave it non-empty.
  if ((freeBefore == 1) != (nxseGetU32(section + kFreeList) == 0)) throw EnxStaticRecordEngineException(nxErrCorruptHeader);
}

// Frees the slot and pushes it onto its block's free chain, so it is the next one reused in that
// block.
void TnxStaticRecordEngine::DeleteRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
  ValidateRefNr(aTrans, aRefNr);
  // The transaction's kept header access, as for an insert: a table emptied
  // and filled again in one transaction builds it once.
  TnxLeasedHeaderAccess access(breDataFile, aTrans);
  std::uint8_t* section = access->Header + reHeaderSection;
  CheckFreeSlots(section);
  Block block;
  FetchBlock(aTrans, blockOf(aRefNr), true, block);
  PnxBlock b = block.Data();
  const std::uint32_t slot = slotOf(aRefNr);
  if (!inUse(b, slot)) RaiseDeleted(aRefNr);
  const std::uint32_t count = nxseGetU16(b + kInUse);
  if (count == 0) RaiseBlock(block.number);
  const std::uint32_t firstFree = nxseGetU16(b + kFirstFree);
  // A block with no free slot was full and therefore not on the free-block list. Its first freed
  // slot pushes it onto the head of that list, and its next-free link must still be 0 at that
  // point.
  if (firstFree == 0) {
    if (nxseGetU32(b + kNextFree) != 0) RaiseBlock(block.number);
    nxsePutU32(b + kNextFree, nxseGetU32(section + kFreeList));
    nxsePutU32(section + kFreeList, block.number);
  }
  nxsePutU32(Slot(b, slot), firstFree);
  nxsePutU16(b + kFirstFree, static_cast<std::uint16_t>(slot));
  nxsePutU16(b + kInUse, static_cast<std::uint16_t>(count - 1));
  setInUse(b, slot, false);
  nxsePutU32(section + kFreeSlots, nxseGetU32(section + kFreeSlots) + 1);
  nxsePutU32(section + kStaticCount, nxseGetU32(section + kStaticCount) - 1);
  // When the last record of the table is gone, every block's free chain is rebuilt in read order.
  // The block already pinned here is handed in for that.
  if (nxseGetU32(section + kStaticCount) == 0) RethreadFreeSlots(aTrans, section, block);
  CheckFreeSlots(section);
}

// Slots are reused last-freed first, so the order rows were deleted in would
// decide where the next ones go. An emptied table is filled again from its
// first slot on, in the order a read walks it, as if its blocks were new.
void TnxStaticRecordEngine::RethreadFreeSlots(TnxBaseTransaction* aTrans, std::uint8_t* aSection, Block& aHeld) {
  // The rethread requires that every chain block is empty. The free-slot count stays as it is,
  // since all slots are already counted free.
  const std::uint32_t limit = UsedBlocks(aTrans);
  TnxBlockNumber current = nxseGetU32(aSection + kStaticFirst);
  // The free-block list becomes the data chain itself, from the first block on. Each block's
  // next-free link then copies its next link.
  nxsePutU32(aSection + kFreeList, current);
  Block block;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    if (steps > limit) RaiseBlock(current);
    // The block the caller holds is written through its own pin, not pinned a second time.
    const bool held = aHeld.pin && aHeld.number == current;
    if (!held) FetchBlock(aTrans, current, true, block);
    PnxBlock b = held ? aHeld.Data() : block.Data();
    if (nxseGetU16(b + kInUse) != 0) RaiseBlock(current);
    const TnxBlockNumber next = Link(aTrans, b, kStaticNext);
    nxsePutU32(b + kNextFree, next);
    nxsePutU16(b + kFirstFree, 1);
    for (std::uint32_t n = 1; n <= reRecsPerBlock; ++n) nxsePutU32(Slot(b, n), n < reRecsPerBlock ? n + 1 : 0);
    current = next;
  }
}

// The block a read run keeps, with what says that it is still the image a
// fetch would give (see the index paths' kept leaves): the manager's epoch
// (commits, rollbacks, files added or removed) and the file's change count
// (a block taken for a change) read before the block was, and the transaction.
struct TnxStaticRecordEngine::ReadRunState {
  using Stamp = TnxKeptImageStamp;
  // The deleter stored in the read run, which frees the state when the run drops it.
  static void Free(void* aState) noexcept { delete static_cast<ReadRunState*>(aState); }

  Block block;
  Stamp stamp;
};

// Answers the image of the block holding aRefNr. Without a read run, the block is validated and
// pinned into aLocal. With one, the run's state keeps the last block, and aLocal stays empty,
// which VisitLent relies on.
PnxBlock TnxStaticRecordEngine::ReadBlockOf(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, Block& aLocal) {
  TnxReadRun* run = TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(this), nullptr);
  if (!run) {
    ValidateRefNr(aTrans, aRefNr);
    FetchBlock(aTrans, blockOf(aRefNr), false, aLocal, true);
    return aLocal.Data();
  }
  // The stamp is read before any fetch. If the epoch, the file's change count or the transaction
  // differ from those stored with the kept block, that block is fetched again.
  const TnxKeptImageStamp stamp = TnxKeptImageStamp::Of(breDataFile->baFile, aTrans);
  auto* state = static_cast<ReadRunState*>(run->irState);
  const std::uint32_t slot = slotOf(aRefNr);
  // A hit needs the same block, a slot in range and an equal stamp. The block-number check of
  // ValidateRefNr is skipped then, because the kept block was validated when it was fetched.
  if (state && aRefNr >= 0 && state->block.number == blockOf(aRefNr) && slot >= 1 && slot <= reRecsPerBlock &&
      state->stamp == stamp)
    return state->block.Data();
  if (!state) {
    state = new ReadRunState;
    run->irState = state;
    run->irFreeState = &ReadRunState::Free;
  }
  // The state is used again for the new block (no allocation per block).
  try {
    ValidateRefNr(aTrans, aRefNr);
    FetchBlock(aTrans, blockOf(aRefNr), false, state->block, true);
  } catch (...) {
    // If the fetch fails, the state has no valid block, so the whole state is dropped before the
    // error goes on.
    run->DropState();
    throw;
  }
  state->stamp = stamp;
  return state->block.Data();
}

// A null aRecData only checks that the record exists.
void TnxStaticRecordEngine::ReadRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aRecData) {
  Block local;
  PnxBlock block = ReadBlockOf(aTrans, aRefNr, local);
  if (!inUse(block, slotOf(aRefNr))) RaiseDeleted(aRefNr);
  if (aRecData) {
    std::memcpy(aRecData, Slot(block, slotOf(aRefNr)), breRecordLength);
    SetRecordRefNr(aRecData, aRefNr);
  }
}

// The block is fetched for change before the slot is tested. A deleted slot raises after that
// fetch and writes nothing.
void TnxStaticRecordEngine::UpdateRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aNewRecord,
                                         PnxRecordBuffer aOldRecord) {
  ValidateRefNr(aTrans, aRefNr);
  Block block;
  FetchBlock(aTrans, blockOf(aRefNr), true, block);
  std::uint8_t* slot = Slot(block.Data(), slotOf(aRefNr));
  if (!inUse(block.Data(), slotOf(aRefNr))) RaiseDeleted(aRefNr);
  if (aOldRecord) {
    std::memcpy(aOldRecord, slot, breRecordLength);
    SetRecordRefNr(aOldRecord, aRefNr);
  }
  // Like an insert, the caller's new buffer gets the RefNr before the copy, so the stored record
  // keeps its own number.
  SetRecordRefNr(aNewRecord, aRefNr);
  std::memcpy(slot, aNewRecord, breRecordLength);
}

// Answers the count kept in the header section without walking any block.
void TnxStaticRecordEngine::GetRecordCount(TnxBaseTransaction* aTrans, std::uint32_t& aCount) {
  TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
  aCount = nxseGetU32(access->Header + reHeaderSection + kStaticCount);
}

// ---- Walks ---------------------------------------------------------------------------------------

void TnxStaticRecordEngine::ReadNeighbour(TnxBaseTransaction* aTrans, TnxRefNr aFromRefNr, TnxRefNr& aRefNr,
                                          PnxRecordBuffer aRecData, bool aBackward) {
  aRefNr = 0;
  TnxBlockNumber current;
  std::uint32_t slot;
  // Only the first block has been validated, through ValidateRefNr. Blocks reached by links are
  // checked by Link and FetchBlock.
  bool inRange = aFromRefNr != 0;
  if (inRange) {
    ValidateRefNr(aTrans, aFromRefNr);
    current = blockOf(aFromRefNr);
    slot = slotOf(aFromRefNr);
  } else {
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
    current = nxseGetU32(access->Header + reHeaderSection + (aBackward ? kStaticLast : kStaticFirst));
    // The start slot sits one slot outside the block, so the scan covers slot 1 going forward or
    // the last slot going backward.
    slot = aBackward ? reRecsPerBlock + 1u : 0u;
  }
  const std::uint32_t limit = UsedBlocks(aTrans);
  Block block;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    if (steps > limit) RaiseBlock(current);
    FetchBlock(aTrans, current, false, block, inRange);
    inRange = false;
    if (aBackward) {
      // s is unsigned, so a start slot of 1 gives s = 0 and no iteration, and the loop ends when s
      // would go below 1.
      for (std::uint32_t s = slot - 1; s >= 1; --s)
        if (inUse(block.Data(), s)) {
          aRefNr = makeStaticRefNr(current, s);
          break;
        }
    } else {
      for (std::uint32_t s = slot + 1; s <= reRecsPerBlock; ++s)
        if (inUse(block.Data(), s)) {
          aRefNr = makeStaticRefNr(current, s);
          break;
        }
    }
    if (aRefNr != 0) {
      if (aRecData) {
        std::memcpy(aRecData, Slot(block.Data(), slotOf(aRefNr)), breRecordLength);
        SetRecordRefNr(aRecData, aRefNr);
      }
      return;
    }
    current = Link(aTrans, block.Data(), aBackward ? kStaticPrev : kStaticNext);
    slot = aBackward ? reRecsPerBlock + 1u : 0u;
  }
}

void TnxStaticRecordEngine::ReadNextRecord(TnxBaseTransaction* aTrans, TnxRefNr aFromRefNr, TnxRefNr& aRefNr,
                                           PnxRecordBuffer aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, false);
}

void TnxStaticRecordEngine::ReadPrevRecord(TnxBaseTransaction* aTrans, TnxRefNr aFromRefNr, TnxRefNr& aRefNr,
                                           PnxRecordBuffer aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, true);
}

// Tells whether the stored RefNr field already holds aRefNr, which decides if a stored record may
// be handed out without a copy. A table without a RefNr field always passes, and a null field
// never does.
bool TnxStaticRecordEngine::StoredRefNrIs(const std::uint8_t* aStored, TnxRefNr aRefNr) const {
  if (breRefNrField < 0) return true;
  bool isNull = false;
  TnxRefNr stored = 0;
  breFieldsDescriptor->GetRecordField(breRefNrField, aStored, isNull, &stored);
  return !isNull && stored == aRefNr;
}

// The walk behind Iterate, IterateBackward and IterateLent. It visits records in chain and slot
// order, optionally starting after aRefNr, and leaves aRefNr at the last record looked at. aRefNr
// becomes 0 when the walk ends without a stop.
void TnxStaticRecordEngine::Walk(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PPnxRecordBuffer aData,
                                 const TnxRecordVisitor& aVisitor, void* aCookie, TnxBaseFilterEngine* aFilter,
                                 bool aKeepPosition, bool aSkipFirst, bool aBackward, bool aLend) {
  TnxBaseFilterEngine* filter = staticActiveFilter(aFilter);
  const TnxRefNr start = aRefNr;
  TnxBlockNumber current;
  std::uint32_t startSlot;
  std::uint32_t headerCount;
  // A walk from one end of the chain must meet every record the header
  // counts: a damaged link would otherwise hide blocks without an error.
  bool fromEnd = true;
  {
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
    const std::uint8_t* section = access->Header + reHeaderSection;
    headerCount = nxseGetU32(section + kStaticCount);
    // An empty chain must come with a zero count. Anything else means the header itself is
    // corrupt.
    if (nxseGetU32(section + kStaticFirst) == 0) {
      if (nxseGetU32(section + kStaticCount) != 0) throw EnxStaticRecordEngineException(nxErrCorruptHeader);
      aRefNr = 0;
      return;
    }
    // Keeping the position starts in aRefNr's block after its slot. Such a walk sees only part of
    // the chain, so the chain count is not compared with the header count.
    if (aKeepPosition && aRefNr != 0) {
      ValidateRefNr(aTrans, aRefNr);
      current = blockOf(aRefNr);
      startSlot = slotOf(aRefNr);
      fromEnd = false;
    } else {
      aRefNr = 0;
      current = nxseGetU32(section + (aBackward ? kStaticLast : kStaticFirst));
      startSlot = aBackward ? reRecsPerBlock + 1u : 0u;
    }
  }
  const std::uint32_t limit = UsedBlocks(aTrans);
  std::uint64_t chainCount = 0;
  // The caller gets a copy with its RefNr field set; the cached image stays
  // as committed.
  const TnxRecordScratch record(*this);
  const TnxWalkRecordOut out(aData, record.Get(), breRecordLength);
  Block block;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    // The step bound catches a looping chain, and from the second block on each step checks the
    // timeout.
    if (steps > limit) RaiseBlock(current);
    if (steps > 0) nxCheckTimeout();
    FetchBlock(aTrans, current, false, block);
    // A committed image is never written over while pinned; the copy of a
    // transaction that has changed this file may be, by the visit itself.
    const bool lendBlock = aLend && MayLend(aTrans);
    const std::uint32_t count = nxseGetU16(block.Data() + kInUse);
    chainCount += count;
    std::uint32_t seen = 0;
    // seen counts the in-use slots met, so the scan of a block stops once its in-use count is
    // reached. Slots before the start slot are counted too, because they are still in use.
    for (std::uint32_t i = 1; i <= reRecsPerBlock && seen < count; ++i) {
      const std::uint32_t s = aBackward ? reRecsPerBlock + 1u - i : i;
      // Inside large blocks the timeout is checked at slots 2, 1002, 2002 and so on.
      if (s % 1000 == 2) nxCheckTimeout();
      if (!inUse(block.Data(), s)) continue;
      ++seen;
      if (aBackward ? s >= startSlot : s <= startSlot) continue;
      // aRefNr moves even for records the filter rejects. A stop then leaves it at the record
      // visited last.
      aRefNr = makeStaticRefNr(current, s);
      const std::uint8_t* stored = Slot(block.Data(), s);
      if (filter && !filter->MatchesBuffer(stored)) continue;
      // The slot is lent, not copied, only when lending is allowed for this transaction and the
      // stored RefNr field is already right.
      if (lendBlock && StoredRefNrIs(stored, aRefNr)) {
        if (aVisitor(aCookie, aRefNr, const_cast<std::uint8_t*>(stored)) == rirStop) return;
        continue;
      }
      std::memcpy(record.Get(), stored, breRecordLength);
      SetRecordRefNr(record.Get(), aRefNr);
      out.Hand();
      // The skipped start record is still copied and handed out. Only the visit is left out.
      if (aSkipFirst && aRefNr == start) continue;
      if (aVisitor(aCookie, aRefNr, record.Get()) == rirStop) return;
    }
    current = Link(aTrans, block.Data(), aBackward ? kStaticPrev : kStaticNext);
    startSlot = aBackward ? reRecsPerBlock + 1u : 0u;
  }
  // A full walk from an end that meets fewer records than the header counts means a link leaves
  // blocks out.
  if (fromEnd && chainCount < headerCount)
    throw EnxStaticRecordEngineException(
        8962, u"The data block chain of file \"%s\" holds %d records, its header counts %d",
        {breDataFile->baFile->FileName(), static_cast<std::int64_t>(chainCount),
         static_cast<std::int64_t>(headerCount)});
  aRefNr = 0;
}

void TnxStaticRecordEngine::Iterate(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PPnxRecordBuffer aData,
                                    const TnxRecordIterator& aIterator, void* aCookie, TnxBaseFilterEngine* aFilter,
                                    bool aKeepPosition, bool aSkipFirst) {
  Walk(aTrans, aRefNr, aData, TnxRecordVisitor(aIterator), aCookie, aFilter, aKeepPosition, aSkipFirst, false, false);
}

void TnxStaticRecordEngine::IterateBackward(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PPnxRecordBuffer aData,
                                            const TnxRecordIterator& aIterator, void* aCookie,
                                            TnxBaseFilterEngine* aFilter, bool aKeepPosition, bool aSkipFirst) {
  Walk(aTrans, aRefNr, aData, TnxRecordVisitor(aIterator), aCookie, aFilter, aKeepPosition, aSkipFirst, true, false);
}

void TnxStaticRecordEngine::IterateLent(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, const TnxRecordVisitor& aVisitor,
                                        void* aCookie, TnxBaseFilterEngine* aFilter, bool aBackward) {
  // A lent walk gets a local buffer pointer, so a copy is handed to nothing the caller holds.
  PnxRecordBuffer copied = nullptr;
  Walk(aTrans, aRefNr, &copied, aVisitor, aCookie, aFilter, false, false, aBackward, true);
}

// Finds aRefNr's 1-based position among the records, in chain order and counting only filter
// matches. For example, if the first block has 3 in-use records and the target is the second
// in-use slot of the next block, the answer is 5.
TnxResult TnxStaticRecordEngine::RecNoGetPrim(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                              TnxBaseFilterEngine* aFilter, std::uint32_t& aRecNo, bool aBackward) {
  aRecNo = 0;
  TnxBaseFilterEngine* filter = staticActiveFilter(aFilter);
  TnxBlockNumber current;
  {
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
    current = nxseGetU32(access->Header + reHeaderSection + (aBackward ? kStaticLast : kStaticFirst));
  }
  const TnxBlockNumber target = blockOf(aRefNr);
  const std::uint32_t targetSlot = slotOf(aRefNr);
  const std::uint32_t limit = UsedBlocks(aTrans);
  Block block;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    if (steps > limit) RaiseBlock(current);
    if (steps > 0) nxCheckTimeout();
    FetchBlock(aTrans, current, false, block);
    // Without a filter, every block other than the target adds its in-use count without a slot
    // scan.
    if (current == target || filter) {
      for (std::uint32_t i = 1; i <= reRecsPerBlock; ++i) {
        const std::uint32_t s = aBackward ? reRecsPerBlock + 1u - i : i;
        if (s % 1000 == 2) nxCheckTimeout();
        if (!inUse(block.Data(), s)) continue;
        const bool accepted = !filter || filter->MatchesBuffer(Slot(block.Data(), s));
        if (accepted) ++aRecNo;
        // Answers 0 when the target is found and accepted, and 8709 when it is filtered out or not
        // in use.
        if (current == target && s == targetSlot) return accepted ? 0 : 8709;
      }
      if (current == target) return 8709;
    } else {
      aRecNo += nxseGetU16(block.Data() + kInUse);
    }
    current = Link(aTrans, block.Data(), aBackward ? kStaticPrev : kStaticNext);
  }
  // The chain ended without reaching the target's block.
  return 8706;
}

// The reverse of RecNoGetPrim: answers the RefNr at 1-based position aRecNo. For example, aRecNo 5
// with a first block of 3 in-use records leaves 2 and picks the second in-use slot of the next
// block.
TnxResult TnxStaticRecordEngine::RecNoSetPrim(TnxBaseTransaction* aTrans, std::uint32_t aRecNo, TnxRefNr& aRefNr,
                                              TnxBaseFilterEngine* aFilter, bool aBackward) {
  aRefNr = 0;
  TnxBaseFilterEngine* filter = staticActiveFilter(aFilter);
  TnxBlockNumber current;
  {
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
    current = nxseGetU32(access->Header + reHeaderSection + (aBackward ? kStaticLast : kStaticFirst));
  }
  std::uint32_t remaining = aRecNo;
  // Position 0 never names a record and answers 8706, the same as a position past the last record.
  if (remaining == 0) return 8706;
  const std::uint32_t limit = UsedBlocks(aTrans);
  Block block;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    if (steps > limit) RaiseBlock(current);
    if (steps > 0) nxCheckTimeout();
    FetchBlock(aTrans, current, false, block);
    const std::uint32_t count = nxseGetU16(block.Data() + kInUse);
    // Without a filter, a whole block is skipped when it holds fewer records than remain. With a
    // filter, every slot has to be tested.
    if (!filter && count < remaining) {
      remaining -= count;
    } else {
      for (std::uint32_t i = 1; i <= reRecsPerBlock; ++i) {
        const std::uint32_t s = aBackward ? reRecsPerBlock + 1u - i : i;
        if (s % 1000 == 2) nxCheckTimeout();
        if (!inUse(block.Data(), s)) continue;
        if (filter && !filter->MatchesBuffer(Slot(block.Data(), s))) continue;
        if (--remaining == 0) {
          aRefNr = makeStaticRefNr(current, s);
          return 0;
        }
      }
    }
    current = Link(aTrans, block.Data(), aBackward ? kStaticPrev : kStaticNext);
  }
  return 8706;
}

TnxResult TnxStaticRecordEngine::RecNoGet(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, TnxBaseFilterEngine* aFilter,
                                          std::uint32_t& aRecNo, bool aFlipOrder) {
  // Reversed order goes through the Backward entries, which run the same search from the last
  // block and last slot.
  if (aFlipOrder) return RecNoGetBackward(aTrans, aRefNr, aFilter, aRecNo);
  return RecNoGetPrim(aTrans, aRefNr, aFilter, aRecNo, false);
}

TnxResult TnxStaticRecordEngine::RecNoSet(TnxBaseTransaction* aTrans, std::uint32_t aRecNo, TnxRefNr& aRefNr,
                                          TnxBaseFilterEngine* aFilter, bool aFlipOrder) {
  if (aFlipOrder) return RecNoSetBackward(aTrans, aRecNo, aRefNr, aFilter);
  return RecNoSetPrim(aTrans, aRecNo, aRefNr, aFilter, false);
}

TnxResult TnxStaticRecordEngine::RecNoGetBackward(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                  TnxBaseFilterEngine* aFilter, std::uint32_t& aRecNo) {
  return RecNoGetPrim(aTrans, aRefNr, aFilter, aRecNo, true);
}

TnxResult TnxStaticRecordEngine::RecNoSetBackward(TnxBaseTransaction* aTrans, std::uint32_t aRecNo, TnxRefNr& aRefNr,
                                                  TnxBaseFilterEngine* aFilter) {
  return RecNoSetPrim(aTrans, aRecNo, aRefNr, aFilter, true);
}

// Records of a file with the 'NX!1' header signature are recovered under ID 0, and all other files
// under this engine's ID.
std::int32_t TnxStaticRecordEngine::GetRecoverID() { return reFileIsV1 ? 0 : bseID; }

// Reads records from a raw block image while a file is recovered. Any image that is not a sane
// data block of this number is passed over, and records are handed out with RefNr 0.
TnxRecordIteratorResult TnxStaticRecordEngine::RecoverIterate(PnxBlock aBlock, TnxBlockNumber aBlockNumber,
                                                              PPnxRecordBuffer aData,
                                                              const TnxRecordIterator& aIterator, void* aCookie) {
  if (!aBlock || !nxseHasSignature(aBlock, "NXDH") || nxseThisBlock(aBlock) != aBlockNumber) return rirContinue;
  const std::uint32_t count = nxseGetU16(aBlock + kInUse);
  if (count == 0 || count > reRecsPerBlock) return rirContinue;
  TnxRecordIteratorResult result = rirContinue;
  for (std::uint32_t s = 1; s <= reRecsPerBlock; ++s) {
    if (!inUse(aBlock, s)) continue;
    PnxRecordBuffer record = Slot(aBlock, s);
    // A caller's buffer receives a copy. When the caller's pointer is empty it is set to the slot
    // in the image.
    if (aData) {
      if (*aData) {
        std::memcpy(*aData, record, breRecordLength);
        record = *aData;
      } else {
        *aData = record;
      }
    }
    result = aIterator(aCookie, 0, record);
    if (result == rirStop) break;
  }
  return result;
}

// Visits one record, lending the stored slot when this is allowed. When the block comes from the
// read run's state, it is borrowed for the visit and returned afterwards.
TnxRecordIteratorResult TnxStaticRecordEngine::VisitLent(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                         const TnxRecordVisitor& aVisitor, void* aCookie,
                                                         TnxBaseFilterEngine* aFilter) {
  Block held;
  ReadBlockOf(aTrans, aRefNr, held);
  TnxReadRun* run = nullptr;
  // An empty local block means ReadBlockOf answered the read run's kept block. A visit may start
  // another read of this engine, so the block is moved out of the state rather than used in place.
  if (!held.Data()) {
    // The read run's block: the visit takes it over and gives it back after.
    run = TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(this), nullptr);
    Block& kept = static_cast<ReadRunState*>(run->irState)->block;
    held = std::move(kept);
    kept.number = 0;  // no data block: the run reads its next block anew
  }
  struct GiveBack {
    TnxStaticRecordEngine* self;
    Block& held;
    bool fromRun;
    ~GiveBack() {
      if (!fromRun) return;
      TnxReadRun* now = TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(self), nullptr);
      auto* state = now ? static_cast<ReadRunState*>(now->irState) : nullptr;
      // The block is returned only if the run still exists and has no block. A block fetched by
      // the run during the visit is kept, and the borrowed one is then released with held.
      if (state && !state->block.Data()) state->block = std::move(held);
    }
  } giveBack{this, held, run != nullptr};
  const std::uint32_t slot = slotOf(aRefNr);
  if (!inUse(held.Data(), slot)) RaiseDeleted(aRefNr);
  std::uint8_t* stored = Slot(held.Data(), slot);
  if (aFilter && !aFilter->MatchesBuffer(stored)) return rirContinue;
  if (MayLend(aTrans) && StoredRefNrIs(stored, aRefNr)) return aVisitor(aCookie, aRefNr, stored);
  const TnxRecordScratch record(*this);
  std::memcpy(record.Get(), stored, breRecordLength);
  SetRecordRefNr(record.Get(), aRefNr);
  return aVisitor(aCookie, aRefNr, record.Get());
}

TnxRecordIteratorResult TnxStaticRecordEngine::ReadRecordForIterate(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                                    PPnxRecordBuffer aData,
                                                                    const TnxRecordIterator& aIterator, void* aCookie,
                                                                    TnxBaseFilterEngine* aFilter) {
  // The caller must pass an active filter or none.
  nxAssert(!aFilter || aFilter->GetActive(), "ReadRecordForIterate with an inactive filter");
  ValidateRefNr(aTrans, aRefNr);
  Block block;
  FetchBlock(aTrans, blockOf(aRefNr), false, block);
  if (!inUse(block.Data(), slotOf(aRefNr))) RaiseDeleted(aRefNr);
  const std::uint8_t* stored = Slot(block.Data(), slotOf(aRefNr));
  if (aFilter && !aFilter->MatchesBuffer(stored)) return rirContinue;
  const TnxRecordScratch record(*this);
  std::memcpy(record.Get(), stored, breRecordLength);
  SetRecordRefNr(record.Get(), aRefNr);
  // The scratch copy is what aData shows to the iterator during the call.
  const TnxLentRecord lent(aData, record.Get());
  return aIterator(aCookie, aRefNr, record.Get());
}

// Lets aCallback rewrite each record in place in its slot, block by block along the chain. Each
// block is fetched for change, and the first nonzero result is thrown.
void TnxStaticRecordEngine::ReplaceAllRecords(TnxBaseTransaction* aTrans, const TnxGetRecordCallback& aCallback) {
  TnxBlockNumber current;
  {
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
    current = nxseGetU32(access->Header + reHeaderSection + kStaticFirst);
  }
  const std::uint32_t limit = UsedBlocks(aTrans);
  Block block;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    if (steps > limit) RaiseBlock(current);
    FetchBlock(aTrans, current, true, block);
    for (std::uint32_t s = 1; s <= reRecsPerBlock; ++s) {
      if (!inUse(block.Data(), s)) continue;
      PnxRecordBuffer record = Slot(block.Data(), s);
      const TnxRefNr refNr = makeStaticRefNr(current, s);
      // The RefNr is set before the call so the callback sees the right number, and set again
      // after it so a callback cannot change the stored one.
      SetRecordRefNr(record, refNr);
      if (const TnxResult result = aCallback(record)) throw EnxStaticRecordEngineException(result);
      SetRecordRefNr(record, refNr);
    }
    current = Link(aTrans, block.Data(), kStaticNext);
  }
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
// Counts the module's start-ups, so that nested starts and finishes register and unregister the
// engine once.
TnxUseCount gRecordEngineStaticModuleStarts{0};
}  // namespace

void nxseRecordEngineStaticInitialize() {
  TnxCountedStart started(gRecordEngineStaticModuleStarts);
  if (!started) return;
  // The same class is registered under two names. Finalisation unregisters it with a single call
  // by class.
  TnxBaseSubEngine::RegisterSubEngine(TnxStaticRecordEngine::staticClassInfo(), "nx1xDefault");
  TnxBaseSubEngine::RegisterSubEngine(TnxStaticRecordEngine::staticClassInfo(), "Static");
}

void nxseRecordEngineStaticFinalize() {
  if (!nxUseCountLeave(gRecordEngineStaticModuleStarts)) return;
  TnxBaseSubEngine::UnregisterSubEngine(TnxStaticRecordEngine::staticClassInfo());
}
