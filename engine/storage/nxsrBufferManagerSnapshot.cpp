// Snapshot transactions: IDs, file and block snapshot links, and the
// cross-file rule at commit. Everything here runs under the manager's padlock.
#include "nxsrBufferManagerInt.h"

PL_CLASS_INFO_IMPL(TnxFileSnapShotLink, TnxObject, "TnxFileSnapShotLink", nullptr)
PL_CLASS_INFO_IMPL(TnxBlockSnapShot, TnxBlockObject, "TnxBlockSnapShot", nullptr)
PL_CLASS_INFO_IMPL(TnxBlockSnapShotLink, TnxObject, "TnxBlockSnapShotLink", nullptr)

namespace {

// Keeps one bit per snapshot ID and does not grow the vector, so the byte must already exist. ID
// 11, for example, is byte 1 with mask 1 << 3 = 8.
void setBit(std::vector<std::uint8_t>& aFlags, std::int32_t aID, bool aValue) {
  const auto byte = static_cast<std::size_t>(aID) / 8;
  const auto bit = static_cast<std::uint8_t>(1u << (aID % 8));
  if (aValue)
    aFlags[byte] |= bit;
  else
    aFlags[byte] &= static_cast<std::uint8_t>(~bit);
}

// A byte past the end reads as unset. This lets a vector whose trailing zero bytes were dropped
// still answer for any ID.
bool bitOf(const std::vector<std::uint8_t>& aFlags, std::int32_t aID) {
  const auto byte = static_cast<std::size_t>(aID) / 8;
  return byte < aFlags.size() && (aFlags[byte] >> (aID % 8) & 1) != 0;
}

// Makes room for aID's byte, filled with zeros. ID 9 needs 9 / 8 + 1 = 2 bytes. The file link
// constructor asserts that this byte exists, so the room must be made first.
void growFlags(std::vector<std::uint8_t>& aFlags, std::int32_t aID) {
  const auto bytes = static_cast<std::size_t>(aID) / 8 + 1;
  if (aFlags.size() < bytes) aFlags.resize(bytes, 0);
}

}  // namespace

// ---- IDs --------------------------------------------------------------------------------

void TnxBufferManager::bmAddSnapShotTrans(TnxBaseTransaction* aTrans) {
  ++bmActiveSnapShotCount;
  std::int32_t id = 0;
  // The count was raised first. If every bit of the current bytes is taken, the new ID is the
  // first bit of a fresh byte. With one full byte (8 active), the ninth transaction gets ID 8.
  // Otherwise at least one bit is free, and the scan takes the lowest one.
  if (static_cast<std::int64_t>(bmSnapShotFlags.size()) * 8 < bmActiveSnapShotCount) {
    id = static_cast<std::int32_t>(bmSnapShotFlags.size()) * 8;
    bmSnapShotFlags.push_back(0);
  } else {
    while (bitOf(bmSnapShotFlags, id)) ++id;
  }
  setBit(bmSnapShotFlags, id, true);
  // The transaction table is indexed by ID and only ever grows.
  if (bmSnapShotTrans.size() <= static_cast<std::size_t>(id)) bmSnapShotTrans.resize(static_cast<std::size_t>(id) + 1);
  nxAssert(bmSnapShotTrans[static_cast<std::size_t>(id)] == nullptr, "Snapshot ID already taken");
  bmSnapShotTrans[static_cast<std::size_t>(id)] = aTrans;
  aTrans->btSnapshotID = id;
}

void TnxBufferManager::bmRemoveSnapShotTrans(TnxBaseTransaction* aTrans) {
  const std::int32_t id = aTrans->btSnapshotID;
  nxAssert(id >= 0 && bitOf(bmSnapShotFlags, id), "Snapshot ID not in use");
  nxAssert(bmSnapShotTrans[static_cast<std::size_t>(id)] == aTrans, "Snapshot ID of another transaction");
  bmSnapShotTrans[static_cast<std::size_t>(id)] = nullptr;
  --bmActiveSnapShotCount;
  setBit(bmSnapShotFlags, id, false);
  while (!bmSnapShotFlags.empty() && bmSnapShotFlags.back() == 0) bmSnapShotFlags.pop_back();
  // An ID of -1 marks the transaction as holding no ID. The transaction destructor tests for this.
  aTrans->btSnapshotID = -1;
}

// When a transaction touches two or more files, every one of those files is given a file link for
// each snapshot ID that any of them carries. Nothing happens without active snapshots or with
// fewer than two files.
void TnxBufferManager::bmSnapShotCrossFile(TnxBaseTransaction* aTrans) {
  if (bmActiveSnapShotCount == 0) return;
  TnxBaseFile* first = aTrans->btTransFileListHead;
  if (!first || !first->fiTransNext) return;
  // The union is sized to the manager's flags, so file bits beyond that size are ignored.
  std::vector<std::uint8_t> all(bmSnapShotFlags.size(), 0);
  for (TnxBaseFile* file = first; file; file = file->fiTransNext)
    for (std::size_t i = 0; i < all.size() && i < file->fiSnapShotFlags.size(); ++i) all[i] |= file->fiSnapShotFlags[i];
  while (!all.empty() && all.back() == 0) all.pop_back();
  for (TnxBaseFile* file = first; file; file = file->fiTransNext)
    for (std::int32_t id = 0; id < static_cast<std::int32_t>(all.size()) * 8; ++id)
      if (bitOf(all, id) && !file->HasSnapShotFlag(id)) {
        // Grows the flags before the link is made, because the link constructor asserts that the
        // byte exists.
        growFlags(file->fiSnapShotFlags, id);
        // The new link hangs itself into the file's list and the transaction's list, and is freed
        // from there.
        platform::create<TnxFileSnapShotLink>(file, bmSnapShotTrans[static_cast<std::size_t>(id)]);
      }
}

// ---- File links ---------------------------------------------------------------------------

TnxFileSnapShotLink::TnxFileSnapShotLink(TnxBaseFile* aFile, TnxBaseTransaction* aTrans)
    : fsslFile(aFile), fsslTrans(aTrans) {
  const std::int32_t id = aTrans->btSnapshotID;
  // Links are appended at the tail with a freshly raised file counter, so counters rise from head
  // to tail. nxsrSnapShotBeforeCommit relies on this order when it walks back from the tail.
  fsslFileCounter = ++aFile->fiSnapShotCounter;
  fsslFilePrev = aFile->fiSnapShotLinkTail;
  if (fsslFilePrev)
    fsslFilePrev->fsslFileNext = this;
  else
    aFile->fiSnapShotLinkHead = this;
  aFile->fiSnapShotLinkTail = this;
  nxAssert(!bitOf(aFile->fiSnapShotFlags, id) && aFile->fiSnapShotFlags.size() > static_cast<std::size_t>(id) / 8,
           "File snapshot link made twice");
  setBit(aFile->fiSnapShotFlags, id, true);
  if (aFile->fiSnapShotLinks.size() <= static_cast<std::size_t>(id))
    aFile->fiSnapShotLinks.resize(static_cast<std::size_t>(id) + 1, nullptr);
  aFile->fiSnapShotLinks[static_cast<std::size_t>(id)] = this;
  // Records the file's used-block count as it stood when the link was made.
  fsslUsedBlocks = aFile->fiUsedBlocks;
  fsslTransPrev = aTrans->btFileSnapShotLinksTail;
  if (fsslTransPrev)
    fsslTransPrev->fsslTransNext = this;
  else
    aTrans->btFileSnapShotLinksHead = this;
  aTrans->btFileSnapShotLinksTail = this;
}

TnxFileSnapShotLink::~TnxFileSnapShotLink() {
  TnxBaseFile* file = fsslFile;
  // The ID is read from the transaction, so links must be freed before bmRemoveSnapShotTrans sets
  // it to -1. The transaction destructor keeps that order.
  const std::int32_t id = fsslTrans->btSnapshotID;
  // Removing a link also raises the counter. A block whose counter is now lower gets checked again
  // at its next commit.
  ++file->fiSnapShotCounter;
  nxAssert(bitOf(file->fiSnapShotFlags, id), "File snapshot link without its flag");
  setBit(file->fiSnapShotFlags, id, false);
  nxAssert(file->fiSnapShotLinks[static_cast<std::size_t>(id)] == this, "File snapshot link slot of another");
  file->fiSnapShotLinks[static_cast<std::size_t>(id)] = nullptr;
  if (fsslFilePrev)
    fsslFilePrev->fsslFileNext = fsslFileNext;
  else
    file->fiSnapShotLinkHead = fsslFileNext;
  if (fsslFileNext)
    fsslFileNext->fsslFilePrev = fsslFilePrev;
  else
    file->fiSnapShotLinkTail = fsslFilePrev;
  if (fsslTransPrev)
    fsslTransPrev->fsslTransNext = fsslTransNext;
  else
    fsslTrans->btFileSnapShotLinksHead = fsslTransNext;
  if (fsslTransNext)
    fsslTransNext->fsslTransPrev = fsslTransPrev;
  else
    fsslTrans->btFileSnapShotLinksTail = fsslTransPrev;
}

void TnxBaseFile::FreeSnapShotLinks() {
  // A file going away: its blocks' links go first (they name the file's
  // blocks), then the file links.
  for (TnxReadOnlyBlock* block = fiBlockListHead; block; block = block->robFileNext) block->FreeSnapShots();
  // Block zero's snapshot links are freed here as well, alongside the blocks in the file's list.
  if (fiBlockZero) fiBlockZero->FreeSnapShots();
  while (fiSnapShotLinkHead) platform::TObject::free(fiSnapShotLinkHead);
}

// Freeing a head unlinks it, so each loop ends once its list is empty. Freeing a block link can
// also free its block snapshot.
void TnxBaseTransaction::FreeSnapShotLinks() {
  while (btBlockSnapShotLinksHead) platform::TObject::free(btBlockSnapShotLinksHead);
  while (btFileSnapShotLinksHead) platform::TObject::free(btFileSnapShotLinksHead);
}

// ---- Block snapshots ------------------------------------------------------------------------

TnxBlockSnapShot::TnxBlockSnapShot(TnxReadOnlyBlock* aBlock)
    : TnxBlockObject(aBlock->boBufferManager), bssReadOnlyBlock(aBlock) {
  // The shared count of snapshot blocks is optional and is atomic.
  if (aBlock->robFile->fiSnapshotBlockCount) aBlock->robFile->fiSnapshotBlockCount->fetch_add(1);
  // The record obtained here is the one the destructor later reaches through robSnapShots.
  TnxReadOnlyBlock::SnapShots& shots = aBlock->SnapShotsMade();
  bssBlockPrev = shots.blockTail;
  if (bssBlockPrev)
    bssBlockPrev->bssBlockNext = this;
  else
    shots.blockHead = this;
  shots.blockTail = this;
  // MoveFrom takes over the block's current state, so the image about to be overwritten stays with
  // the snapshot.
  MoveFrom(*aBlock);
}

TnxBlockSnapShot::~TnxBlockSnapShot() {
  TnxReadOnlyBlock* block = bssReadOnlyBlock;
  // The snapshot's last link frees it, so nothing may still refer to it here.
  nxAssert(bssLinkRefCount == 0, "Block snapshot freed while linked");
  TnxReadOnlyBlock::SnapShots& shots = *block->robSnapShots;
  if (bssBlockPrev)
    bssBlockPrev->bssBlockNext = bssBlockNext;
  else
    shots.blockHead = bssBlockNext;
  if (bssBlockNext)
    bssBlockNext->bssBlockPrev = bssBlockPrev;
  else
    shots.blockTail = bssBlockPrev;
  if (block->robFile->fiSnapshotBlockCount) block->robFile->fiSnapshotBlockCount->fetch_sub(1);
}

// The snapshot is never evicted while its read-only block is pinned. Busy follows the same rule.
TnxEvictResult TnxBlockSnapShot::CheckedEvict(bool) {
  if (bssReadOnlyBlock->Pins() > 0) return erNone;
  return Evict() ? erThis : erNone;
}

bool TnxBlockSnapShot::Busy() const { return bssReadOnlyBlock->Pins() > 0; }

PnxBlock TnxBlockSnapShot::Block() {
  // Without a cache image it answers the shared zero block and counts no access.
  if (!boCacheBlock) return static_cast<PnxBlock>(const_cast<void*>(nxZeroBlock()));
  PnxBlock image = boCacheBlock->Block();
  CountAccess();
  return image;
}

// The link is registered in three places: the block's list, the block's per-ID slot and the
// transaction's list. It also raises the snapshot's link count.
TnxBlockSnapShotLink::TnxBlockSnapShotLink(TnxBlockSnapShot* aBlockSnapShot, TnxBaseTransaction* aSnapShotTrans)
    : bsslBlockSnapShot(aBlockSnapShot), bsslBlock(aBlockSnapShot->bssReadOnlyBlock), bsslTrans(aSnapShotTrans) {
  TnxReadOnlyBlock* block = bsslBlock;
  const auto id = static_cast<std::size_t>(aSnapShotTrans->btSnapshotID);
  TnxReadOnlyBlock::SnapShots& shots = block->SnapShotsMade();
  bsslBlockPrev = shots.linkTail;
  if (bsslBlockPrev)
    bsslBlockPrev->bsslBlockNext = this;
  else
    shots.linkHead = this;
  shots.linkTail = this;
  // The slot index is the snapshot ID, so ID 5 grows the table to 6 entries.
  if (shots.links.size() <= id) shots.links.resize(id + 1, nullptr);
  nxAssert(shots.links[id] == nullptr, "Block snapshot link made twice");
  shots.links[id] = this;
  bsslTransPrev = aSnapShotTrans->btBlockSnapShotLinksTail;
  if (bsslTransPrev)
    bsslTransPrev->bsslTransNext = this;
  else
    aSnapShotTrans->btBlockSnapShotLinksHead = this;
  aSnapShotTrans->btBlockSnapShotLinksTail = this;
  ++aBlockSnapShot->bssLinkRefCount;
}

TnxBlockSnapShotLink::~TnxBlockSnapShotLink() {
  TnxReadOnlyBlock::SnapShots& shots = *bsslBlock->robSnapShots;
  if (bsslBlockPrev)
    bsslBlockPrev->bsslBlockNext = bsslBlockNext;
  else
    shots.linkHead = bsslBlockNext;
  if (bsslBlockNext)
    bsslBlockNext->bsslBlockPrev = bsslBlockPrev;
  else
    shots.linkTail = bsslBlockPrev;
  shots.links[static_cast<std::size_t>(bsslTrans->btSnapshotID)] = nullptr;
  if (bsslTransPrev)
    bsslTransPrev->bsslTransNext = bsslTransNext;
  else
    bsslTrans->btBlockSnapShotLinksHead = bsslTransNext;
  if (bsslTransNext)
    bsslTransNext->bsslTransPrev = bsslTransPrev;
  else
    bsslTrans->btBlockSnapShotLinksTail = bsslTransPrev;
  // The last link to go frees the block snapshot.
  if (--bsslBlockSnapShot->bssLinkRefCount == 0) platform::TObject::free(bsslBlockSnapShot);
}

// Each free unlinks the head, which moves the next link up.
void TnxReadOnlyBlock::FreeSnapShots() {
  while (TnxBlockSnapShotLink* link = SnapShotLinkHead()) platform::TObject::free(link);
}

// At a top-level commit of a block that has a committed image: the image
// about to be overwritten stays for every snapshot transaction whose file
// link is newer than the block's last snapshot.
void nxsrSnapShotBeforeCommit(TnxReadOnlyBlock* aBlock) {
  TnxBaseFile* file = aBlock->robFile;
  // A new block has no committed image to keep.
  if (aBlock->robNew) return;
  // A block counter below the file counter means that file links were made or removed since this
  // block was last handled. Temporary files are skipped unless they are memory tables.
  if (aBlock->robSnapShotCounter < file->fiSnapShotCounter &&
      !(file->IsTemporary() && !file->fiAttributes.contains(nxfaMemTable))) {
    TnxBlockSnapShot* snapshot = nullptr;
    // Walks back while a link is newer than the block. For example, with block counter 4 and link
    // counters 3, 5 and 6, the links with 6 and 5 get block links and the walk stops at 3.
    for (TnxFileSnapShotLink* link = file->fiSnapShotLinkTail;
         link && link->fsslFileCounter > aBlock->robSnapShotCounter; link = link->fsslFilePrev) {
      // A single block snapshot is made and shared by all the links found in this walk.
      if (!snapshot) snapshot = platform::create<TnxBlockSnapShot>(aBlock);
      platform::create<TnxBlockSnapShotLink>(snapshot, link->fsslTrans);
    }
  }
  // The counter is brought up to date even when nothing was kept, so later commits skip the walk
  // until the file's links change.
  aBlock->robSnapShotCounter = file->fiSnapShotCounter;
}
