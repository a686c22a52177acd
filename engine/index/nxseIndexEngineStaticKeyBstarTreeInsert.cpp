// The static-key B*-tree: inserting an entry, splitting full nodes.
#include "nxseIndexEngineStaticKeyBstarTreeOp.h"

#include <cstring>
#include <vector>

#include "nxseHeaderAccess.h"

// ---- Insert ----------------------------------------------------------------------------------

void TnxStaticKeyBstarTreeIndexEngine::MoveLeafEntries(PnxBlock aLeaf, std::int32_t aFrom, std::int32_t aCount,
                                                       std::int32_t aTo) const {
  // memmove is needed because a shift by a few slots moves a range onto itself; moving nothing, or
  // moving onto the same slot, is skipped.
  if (aCount > 0 && aFrom != aTo)
    std::memmove(LeafKey(aLeaf, aTo), LeafKey(aLeaf, aFrom), static_cast<std::size_t>(aCount) * ieSizeOfLeafNodeKeyPair);
}

// A leaf slot holds the key, zero-padded to ieDescKeyLength, then the reference as 8 bytes unless
// the keys are the references themselves. A keyless tree stores only the reference.
void TnxStaticKeyBstarTreeIndexEngine::WriteLeafEntry(PnxBlock aLeaf, std::int32_t aSlot, const void* aKey,
                                                      TnxRefNr aRefNr) const {
  std::uint8_t* p = LeafKey(aLeaf, aSlot);
  if (Keyless()) {
    nxsePutU64(p, static_cast<std::uint64_t>(aRefNr));
    return;
  }
  std::memcpy(p, aKey, bieKeyEngine->KeyLength());
  // The tail between the key length and ieDescKeyLength is zeroed, so the slot keeps no bytes of
  // the entry that held it before.
  if (ieDescKeyLength > bieKeyEngine->KeyLength())
    std::memset(p + bieKeyEngine->KeyLength(), 0, ieDescKeyLength - bieKeyEngine->KeyLength());
  if (!bieKeysAreRefs) nxsePutU64(p + ieDescKeyLength, static_cast<std::uint64_t>(aRefNr));
}

// A leaf's entries occupy slots First to First+Count-1 of ieMaxLeafNodeKeyCount, and the free
// slots may lie on either side. The caller guarantees that Count is below the maximum. An insert
// at aPos shifts the side it falls in by one slot when there is room on that side. Otherwise the
// whole run is recentred around the new entry, so the leaf keeps free slots at both ends.
void TnxStaticKeyBstarTreeIndexEngine::InsertIntoLeaf(Op& aOp, PnxBlock aLeaf, TnxBlockNumber aBlock, std::int32_t aPos,
                                                      const void* aKey, TnxRefNr aRefNr, Path* aPath) {
  const std::int32_t a = nxseGetU16(aLeaf + nxIdx::First), b = nxseGetU16(aLeaf + nxIdx::Count);
  const std::int32_t max = ieMaxLeafNodeKeyCount;
  std::int32_t target, first = a;
  // Example with max 8, First 2, Count 4 and aPos 3: aPos lies in the left half, so slot 2 moves
  // to 1, the entry goes to slot 2 and First becomes 1.
  if (aPos <= a + (b >> 1)) {
    if (a > 0) {
      MoveLeafEntries(aLeaf, a, aPos - a, a - 1);
      target = aPos - 1;
      first = a - 1;
    } else {
      // There is no room on the left, so c is half of the free slots left after the insert.
      // Example with max 8, Count 4 and aPos 1: c is 1, slots 1..3 move to 3..5, slot 0 moves to
      // 1, the entry goes to 2 and First becomes 1. The upper part moves first because the lower
      // part's destination overlaps the upper part's source.
      const std::int32_t c = (max - b - 1) >> 1;
      MoveLeafEntries(aLeaf, aPos, b - aPos, aPos + c + 1);
      MoveLeafEntries(aLeaf, 0, aPos, c);
      target = aPos + c;
      first = c;
    }
  } else if (a + b >= max) {
    // The run touches the leaf's end, so it is recentred the same way but moving down, which is
    // why the lower part goes first. Example with max 8, First 4, Count 4 and aPos 7: c is 1,
    // slots 4..6 go to 1..3, slot 7 goes to 5 and the entry goes to 4.
    const std::int32_t c = (max - b - 1) >> 1;
    MoveLeafEntries(aLeaf, a, aPos - a, c);
    MoveLeafEntries(aLeaf, aPos, a + b - aPos, aPos - a + c + 1);
    target = aPos + c - a;
    first = c;
  } else {
    // There is room after the run, so only the entries from aPos on move up by one.
    MoveLeafEntries(aLeaf, aPos, a + b - aPos, aPos + 1);
    target = aPos;
  }
  WriteLeafEntry(aLeaf, target, aKey, aRefNr);
  nxsePutU16(aLeaf + nxIdx::First, static_cast<std::uint16_t>(first));
  nxsePutU16(aLeaf + nxIdx::Count, static_cast<std::uint16_t>(b + 1));
  // With a path given, the path ends on the new entry, marked not deleted.
  if (aPath) {
    TakeEntry(aOp, aPath, aLeaf, aBlock, target, aKey);
    aPath->Position = ippOnKey;
    aPath->Deleted = false;
  }
}

// The first entry of an empty tree: a leaf that is the root, the entry in
// its middle so that it can grow both ways.
void TnxStaticKeyBstarTreeIndexEngine::StartTree(Op& aOp, const void* aKey, TnxRefNr aRefNr, Path* aPath) {
  PnxBlock leaf = NewNode(aOp, true);
  const TnxBlockNumber block = nxseThisBlock(leaf);
  aOp.Header()->SetIndexRoot(block);
  const std::int32_t s = ieMaxLeafNodeKeyCount >> 1;
  WriteLeafEntry(leaf, s, aKey, aRefNr);
  nxsePutU16(leaf + nxIdx::First, static_cast<std::uint16_t>(s));
  nxsePutU16(leaf + nxIdx::Count, 1);
  if (aPath) {
    TakeEntry(aOp, aPath, leaf, block, s, aKey);
    aPath->Position = ippOnKey;
  }
  // The count is set to 1 rather than incremented because the tree was empty.
  aOp.Header()->SetIndexKeyCount(1);
}

// Whether the leaf beside aLeaf at the edge aPos stands on (before its
// first or after its last entry) holds an entry equal to aKey in aMode; a
// descent by reference can end beside the leaf that holds the equal key.
bool TnxStaticKeyBstarTreeIndexEngine::NeighbourHolds(Op& aOp, PnxBlock aLeaf, std::int32_t aPos, Mode aMode,
                                                      const void* aKey, TnxRefNr aRefNr) {
  // Only a position at either edge of the leaf's run can have an equal key in a neighbour. A
  // position inside the run gives NoBlock and so false.
  const std::int32_t first = nxseGetU16(aLeaf + nxIdx::First), count = nxseGetU16(aLeaf + nxIdx::Count);
  const TnxBlockNumber neighbour = aPos == first           ? nxseGetU32(aLeaf + nxIdx::PrevLeaf)
                                   : aPos == first + count ? nxseGetU32(aLeaf + nxIdx::NextLeaf)
                                                           : nxIdx::NoBlock;
  if (neighbour == nxIdx::NoBlock) return false;
  std::int32_t other;
  PnxBlock next = Fetch(aOp, neighbour, false);
  // The leaf chain must link only leaves; any other kind is reported as corruption of that block.
  if (next[nxIdx::Kind] != nxIdx::KindLeaf) RaiseCorrupt(neighbour);
  // The slot found by the equality search goes to other and is not used.
  return SearchNode(aOp, next, aMode, aKey, aRefNr, skaEqualFirst, 0, 0, other);
}

// Descends to the leaf where aKey goes (aLevels: the internal nodes on the
// way) and finds its slot there; true when the index refuses the entry as
// a duplicate.
bool TnxStaticKeyBstarTreeIndexEngine::FindInsertSlot(Op& aOp, const void* aKey, TnxRefNr aRefNr, TnxRefNr aTie,
                                                      std::vector<Level>& aLevels, TnxBlockNumber& aLeafBlock,
                                                      std::int32_t& aPos) {
  // When entries are ordered by key and tie together (refs added to keys, or keyless), the descent
  // uses both, so it lands at the exact slot among equal keys.
  const Mode descent = ieAddKeyRefsToKeys || Keyless() ? Mode::KeyRef : Mode::Key;
  aLeafBlock = DescendToLeaf(aOp, descent, aKey, aTie, skaEqualFirst, &aLevels);
  PnxBlock leaf = Fetch(aOp, aLeafBlock, false);
  TnxBaseKeyEngine* keys = bieKeyEngine.get();
  // This branch covers a keyless tree that refuses duplicates, either always or except for keys
  // with nulls. An equal key is searched by key alone (NullDups mode for the null-only rule),
  // first in the leaf found and then in its neighbour, because the descent by tie may have stopped
  // beside the leaf that holds it.
  if (Keyless() && !(bieDups && !bieDupsNullOnly)) {
    const Mode mode = bieDupsNullOnly ? Mode::NullDups : Mode::Key;
    if (SearchNode(aOp, leaf, mode, aKey, aTie, skaEqualFirst, 0, 0, aPos)) return true;
    // Under the null-only rule, a key with nulls is taken without the neighbour check.
    return !(bieDupsNullOnly && keys->KeyContainsNulls(aKey)) && NeighbourHolds(aOp, leaf, aPos, mode, aKey, aTie);
  }
  // The same two checks apply to a keyed tree whose entries carry the reference in the key, under
  // the null-only duplicate rule.
  if (ieAddKeyRefsToKeys && bieDupsNullOnly) {
    if (SearchNode(aOp, leaf, Mode::NullDups, aKey, aRefNr, skaEqualFirst, 0, 0, aPos)) return true;
    return !keys->KeyContainsNulls(aKey) && NeighbourHolds(aOp, leaf, aPos, Mode::NullDups, aKey, aRefNr);
  }
  // Otherwise the leaf search alone gives both the slot and the refusal.
  return SearchNode(aOp, leaf, descent, aKey, aTie, skaEqualFirst, 0, 0, aPos);
}

// Splits the full leaf aLeafBlock: the right half goes to a new leaf,
// centred, and the entry into the half where aPos falls. The separator to
// carry up is left in ieTempInsertKey; the new leaf's block is returned.
TnxBlockNumber TnxStaticKeyBstarTreeIndexEngine::SplitLeafAndInsert(Op& aOp, PnxBlock aLeaf, TnxBlockNumber aLeafBlock,
                                                                    std::int32_t aPos, const void* aKey,
                                                                    TnxRefNr aRefNr, Path* aPath) {
  // This is called only when the leaf is full, so its run must start at slot 0; any other First is
  // reported as corruption.
  const std::int32_t max = ieMaxLeafNodeKeyCount;
  if (nxseGetU16(aLeaf + nxIdx::First) != 0) RaiseCorrupt(aLeafBlock);
  PnxBlock right = NewNode(aOp, true);
  const TnxBlockNumber rightBlock = nxseThisBlock(right);
  // With an odd max, the larger half goes to the side the entry does not join. For example, max 7
  // and aPos 5 give s 4, so the left leaf keeps 4 entries and the right gets 3 plus the entry.
  std::int32_t s = max >> 1;
  if (aPos > s && (max & 1)) ++s;
  // Entries s..max-1 go to the new leaf starting at slot s/2, which leaves free slots on both
  // sides. For example, max 8 gives s 4, and the right leaf holds slots 2..5.
  std::memcpy(LeafKey(right, s >> 1), LeafKey(aLeaf, s), static_cast<std::size_t>(max - s) * ieSizeOfLeafNodeKeyPair);
  nxsePutU16(right + nxIdx::First, static_cast<std::uint16_t>(s >> 1));
  nxsePutU16(right + nxIdx::Count, static_cast<std::uint16_t>(max - s));
  nxsePutU16(aLeaf + nxIdx::Count, static_cast<std::uint16_t>(s));
  // The new leaf is linked after aLeaf in the leaf chain, and the old next leaf's back link is
  // turned to point at it.
  const TnxBlockNumber oldNext = nxseGetU32(aLeaf + nxIdx::NextLeaf);
  nxsePutU32(right + nxIdx::NextLeaf, oldNext);
  nxsePutU32(right + nxIdx::PrevLeaf, aLeafBlock);
  nxsePutU32(aLeaf + nxIdx::NextLeaf, rightBlock);
  if (oldNext != nxIdx::NoBlock) {
    PnxBlock next = Fetch(aOp, oldNext, true);
    if (next[nxIdx::Kind] != nxIdx::KindLeaf) RaiseCorrupt(oldNext);
    nxsePutU32(next + nxIdx::PrevLeaf, rightBlock);
  }
  // An aPos in the right half is mapped into the right leaf, shifted by that leaf's new First.
  // When aPos equals s, the entry goes before the right leaf's first entry if the left half is not
  // smaller, and otherwise after the left leaf's last entry.
  if (aPos > s)
    InsertIntoLeaf(aOp, right, rightBlock, aPos - s + (s >> 1), aKey, aRefNr, aPath);
  else if (aPos < s)
    InsertIntoLeaf(aOp, aLeaf, aLeafBlock, aPos, aKey, aRefNr, aPath);
  else if (s >= max - s)
    InsertIntoLeaf(aOp, right, rightBlock, s >> 1, aKey, aRefNr, aPath);
  else
    InsertIntoLeaf(aOp, aLeaf, aLeafBlock, s, aKey, aRefNr, aPath);
  // The separator is the left leaf's last entry after the insert, taken ieNodeKeyLength bytes
  // long.
  std::memcpy(ieTempInsertKey.data(),
              LeafKey(aLeaf, nxseGetU16(aLeaf + nxIdx::First) + nxseGetU16(aLeaf + nxIdx::Count) - 1),
              ieNodeKeyLength);
  // The left block is kept so that a new root can take it as its first child.
  ieTempInsertBlock = aLeafBlock;
  return rightBlock;
}

// Carries the separator in ieTempInsertKey, with the new node aRightBlock
// on its right, up the internal nodes aLevels from the leaf aLeafBlock:
// each full node splits in two and passes its middle key on; past the root
// a new root takes it.
void TnxStaticKeyBstarTreeIndexEngine::CarrySeparatorUp(Op& aOp, const std::vector<Level>& aLevels,
                                                        TnxBlockNumber aLeafBlock, TnxBlockNumber aRightBlock) {
  // An internal node's entries start with child 0 as 4 bytes, followed by pairs of a key and the
  // child to its right. Key i sits at offset 4+i*pair, and child i+1 sits at offset (i+1)*pair.
  const std::uint32_t pair = ieSizeOfInternalNodeKeyPair;
  const std::int32_t maxI = ieMaxInternalNodeKeyCount;
  TnxBlockNumber rightBlock = aRightBlock;
  // The loop walks from the leaf's parent up to the root.
  for (std::size_t l = aLevels.size(); l-- > 0;) {
    PnxBlock parent = Fetch(aOp, aLevels[l].block, true);
    const std::int32_t idx = aLevels[l].index, count = nxseGetU16(parent + nxIdx::Count);
    // The parent must point at the node just below it at the recorded index; otherwise its block
    // is reported as corrupt.
    if (idx > count || Child(parent, idx) != (l + 1 < aLevels.size() ? aLevels[l + 1].block : aLeafBlock))
      RaiseCorrupt(aLevels[l].block);
    // When there is room, the keys from idx on move one pair to the right, each with the child
    // after it, and the separator and its right child take their place.
    if (count < maxI) {
      std::memmove(NodeKey(parent, idx + 1), NodeKey(parent, idx), static_cast<std::size_t>(count - idx) * pair);
      std::memcpy(NodeKey(parent, idx), ieTempInsertKey.data(), ieNodeKeyLength);
      SetChild(parent, idx + 1, rightBlock);
      nxsePutU16(parent + nxIdx::Count, static_cast<std::uint16_t>(count + 1));
      return;
    }
    // When the node is full, all its keys plus the separator (maxI+1 keys) are laid out in
    // scratch, which is sized with one spare pair.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(maxI + 2) * pair + 4, 0);
    std::memcpy(scratch.data(), parent + nxIdx::Entries, static_cast<std::size_t>(count) * pair + 4);
    std::memmove(scratch.data() + 4 + static_cast<std::size_t>(idx + 1) * pair,
                 scratch.data() + 4 + static_cast<std::size_t>(idx) * pair, static_cast<std::size_t>(count - idx) * pair);
    std::memcpy(scratch.data() + 4 + static_cast<std::size_t>(idx) * pair, ieTempInsertKey.data(), ieNodeKeyLength);
    nxsePutU32(scratch.data() + static_cast<std::size_t>(idx + 1) * pair, rightBlock);
    // The left node keeps half keys, key half goes up, and the new node gets the other maxI-half
    // keys, starting with child half+1. Example with maxI 5: keys 0..1 stay, key 2 rises and keys
    // 3..5 move.
    const std::int32_t half = maxI >> 1;
    PnxBlock added = NewNode(aOp, false);
    std::memcpy(parent + nxIdx::Entries, scratch.data(), static_cast<std::size_t>(half) * pair + 4);
    nxsePutU16(parent + nxIdx::Count, static_cast<std::uint16_t>(half));
    std::memcpy(added + nxIdx::Entries, scratch.data() + static_cast<std::size_t>(half + 1) * pair,
                static_cast<std::size_t>(maxI - half) * pair + 4);
    nxsePutU16(added + nxIdx::Count, static_cast<std::uint16_t>(maxI - half));
    std::memcpy(ieTempInsertKey.data(), scratch.data() + 4 + static_cast<std::size_t>(half) * pair, ieNodeKeyLength);
    // The split node's block stays the left half; if the root splits, that block becomes the new
    // root's first child.
    ieTempInsertBlock = aLevels[l].block;
    rightBlock = nxseThisBlock(added);
  }
  // This is reached only when the root split, or when the split leaf was itself the root. A new
  // root then holds one key and the two halves.
  PnxBlock root = NewNode(aOp, false);
  SetChild(root, 0, ieTempInsertBlock);
  std::memcpy(NodeKey(root, 0), ieTempInsertKey.data(), ieNodeKeyLength);
  SetChild(root, 1, rightBlock);
  nxsePutU16(root + nxIdx::Count, 1);
  aOp.Header()->SetIndexRoot(nxseThisBlock(root));
}

bool TnxStaticKeyBstarTreeIndexEngine::InsertKey(TnxBaseTransaction* aTrans, const void* aKey, TnxRefNr aRefNr,
                                                 TnxRefNr aCacheRefNr, TnxBaseIndexPath* aPath) {
  // A path that belongs to another engine is ignored and not written.
  Path* path = platform::objectAs<Path>(aPath);
  if (path && path->bipIndexEngine != this) path = nullptr;
  if (path) path->Clear();
  // This is a writing operation; for keyless trees the path, if any, serves as the key source.
  Op op(this, aTrans, true, 0, 0, ieReleaseList.get(), path);
  if (op.Root() == nxIdx::NoBlock) {
    StartTree(op, aKey, aRefNr, path);
    return true;
  }
  // Equal keys are ordered by this value.
  const TnxRefNr tie = ieLayout == TnxBstarTreeLayout::CacheRefs ? aCacheRefNr : aRefNr;
  std::vector<Level> levels;
  TnxBlockNumber leafBlock;
  std::int32_t pos;
  // A true result means the entry is refused as a duplicate: nothing is written and the key count
  // stays the same.
  if (FindInsertSlot(op, aKey, aRefNr, tie, levels, leafBlock, pos)) return false;
  PnxBlock leaf = Fetch(op, leafBlock, true);
  // Count alone decides, because InsertIntoLeaf recentres the run when the free slots lie only on
  // the other side.
  if (nxseGetU16(leaf + nxIdx::Count) < ieMaxLeafNodeKeyCount) {
    InsertIntoLeaf(op, leaf, leafBlock, pos, aKey, aRefNr, path);
  } else {
    // A full leaf splits, and its separator then goes up, splitting parents as needed.
    const TnxBlockNumber rightBlock = SplitLeafAndInsert(op, leaf, leafBlock, pos, aKey, aRefNr, path);
    CarrySeparatorUp(op, levels, leafBlock, rightBlock);
  }
  op.Header()->SetIndexKeyCount(op.Header()->GetIndexKeyCount() + 1);
  return true;
}
