/*
 * Implements a B-tree index engine over fixed-size index blocks. Leaves hold sorted key entries,
 * each optionally followed by an 8-byte record reference, and are linked both ways; internal nodes
 * pair each separator key with a 4-byte child block number. A search descends from the root by
 * binary search in each node, or jumps straight to a remembered leaf hint, and then steps along
 * the leaf chain to honour the search action and the key filter. Each path records page, slot, the
 * node's ident counter and LSN, so Validate can later reposition a stale path, first inside its
 * old leaf and otherwise by a fresh search. NextKey and PrevKey also keep the last leaf pinned and
 * step inside it while the file's stamp is unchanged.
 */
#include "nxseIndexEngineStaticKeyBstarTreeOp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>

#include "nxseHeaderAccess.h"
#include "nxseIndexEngineStaticKeyBstarTreeBulk.h"
#include "nxsrTimeoutHandling.h"
#include "plRandom.h"

// Engine exception derived from the base index engine exception; raised for damaged blocks,
// oversized keys, unsupported cache tables and failed key builds.
NX_IMPLEMENT_EXCEPTION(EnxStaticKeyBstarTreeIndexEngineException, EnxBaseIndexEngineException)

namespace {

// Class functions bound into the class table below: list, dictionary check and descriptor check,
// with no fourth function.
inline constexpr TnxSubEngineClassFuncs kStaticKeyFuncs{&TnxStaticKeyBstarTreeIndexEngine::GetList,
                                                    &TnxStaticKeyBstarTreeIndexEngine::CheckDictionary,
                                                    &TnxStaticKeyBstarTreeIndexEngine::CheckEngineDescriptor, nullptr};

// The upper half of a new node's ident counter: random, so a reused block
// never looks like the old node. Buffered: one system call per many nodes.
std::uint16_t nextNodeSalt() {
  // Zero-initialised, so the value is defined even if fewer bytes were filled.
  std::uint32_t value = 0;
  platform::bufferedRandomBytes(&value, sizeof value);
  // The modulo gives a salt in 0..65534; it fills bits 48..63 of the ident in NewNodeBlock.
  return static_cast<std::uint16_t>(value % 65535);
}

// Actions that settle on the first of several equal keys; SearchNode keeps searching left of an
// equal entry for these.
bool firstKind(TnxSearchKeyAction a) { return a == skaEqualFirst || a == skaGreaterEqual || a == skaGreater; }
// Actions that settle on the last of several equal keys; SearchNode keeps searching right of an
// equal entry for these.
bool lastKind(TnxSearchKeyAction a) { return a == skaEqualLast || a == skaSmallerEqual || a == skaSmaller; }
// Actions that move forward from a missing key, and that leave an empty tree at Eof.
bool greaterKind(TnxSearchKeyAction a) {
  return a == skaGreaterEqual || a == skaGreater || a == skaAnyGreaterEqual || a == skaAnyGreater;
}
// Actions that move backward from a missing key, and that leave an empty tree at Bof.
bool smallerKind(TnxSearchKeyAction a) {
  return a == skaSmallerEqual || a == skaSmaller || a == skaAnySmallerEqual || a == skaAnySmaller;
}

}  // namespace

// Registers runtime class information for the path and the engine; the engine's entry carries the
// function table above.
PL_CLASS_INFO_IMPL(TnxStaticKeyBstarTreeIndexPath, TnxBaseIndexPath, "TnxStaticKeyBstarTreeIndexPath", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxStaticKeyBstarTreeIndexEngine, TnxBaseIndexEngine, "TnxStaticKeyBstarTreeIndexEngine",
                         nullptr, platform::bindClassTable(kStaticKeyFuncs))

// ---- Path --------------------------------------------------------------------------------

TnxStaticKeyBstarTreeIndexPath::~TnxStaticKeyBstarTreeIndexPath() { ReleaseKeptLeaf(); }

// Resets the tree position fields after the base reset, so a cleared path names no page, slot,
// ident or LSN.
void TnxStaticKeyBstarTreeIndexPath::Clear() {
  TnxBaseIndexPath::Clear();
  bpipPage = 0;
  bpipItem = 0;
  bpipIdentCounter = 0;
  bpipLSN = 0;
}

// The tree position is copied only from a different path of this class over the same engine;
// otherwise only the base fields are taken.
void TnxStaticKeyBstarTreeIndexPath::Assign(TnxPersistent* aSource) {
  TnxBaseIndexPath::Assign(aSource);
  if (auto* source = platform::objectAs<TnxStaticKeyBstarTreeIndexPath>(aSource);
      source && source != this && source->bipIndexEngine == bipIndexEngine) {
    bpipPage = source->bpipPage;
    bpipItem = source->bpipItem;
    bpipIdentCounter = source->bpipIdentCounter;
    bpipLSN = source->bpipLSN;
  }
}

// New paths are bound to the same engine, as AsPath requires.
TnxBaseIndexPath* TnxStaticKeyBstarTreeIndexPath::NewOfSameClass() {
  return platform::create<TnxStaticKeyBstarTreeIndexPath>(bipIndexEngine);
}

// ---- Construction and descriptor check ---------------------------------------------------

namespace {
// Key lengths above 32 bytes are rounded up to a multiple of 4; shorter ones stay as they are. For
// example 33 gives 36, 32 stays 32 and 10 stays 10.
std::uint32_t descKeyLength(std::uint32_t aKeyLen) { return aKeyLen > 32 ? (aKeyLen + 3) & ~3u : aKeyLen; }
}  // namespace

// Takes the node layout explicitly; the public constructor below passes Keys and then sizes the
// nodes.
TnxStaticKeyBstarTreeIndexEngine::TnxStaticKeyBstarTreeIndexEngine(TnxBaseIndicesEngine* aIndicesEngine,
                                                                   TnxIndexDescriptor* aDescriptor,
                                                                   TnxBaseKeyEngine* aKeyEngine,
                                                                   TnxBstarTreeLayout aLayout)
    : TnxBaseIndexEngine(aIndicesEngine, aDescriptor, aKeyEngine), ieLayout(aLayout) {
  // Collects the releases of blocks read by operations of this engine.
  ieReleaseList.reset(platform::create<TnxReleaseList>());
  // Record engine used by ReadPathKey and Validate to rebuild path keys from records.
  ieRecordEngine = aIndicesEngine->biseRecordEngine;
}

// Rejects cache tables with a main-indices descriptor unless the index is the sequential-access
// one, then sizes nodes from the smaller of the file's block size and the descriptor's usable
// block size.
TnxStaticKeyBstarTreeIndexEngine::TnxStaticKeyBstarTreeIndexEngine(TnxBaseIndicesEngine* aIndicesEngine,
                                                                   TnxIndexDescriptor* aDescriptor,
                                                                   TnxBaseKeyEngine* aKeyEngine)
    : TnxStaticKeyBstarTreeIndexEngine(aIndicesEngine, aDescriptor, aKeyEngine, TnxBstarTreeLayout::Keys) {
  if (aIndicesEngine->biseIsCache) {
    // The name is compared as ASCII text; only this index of a cache table gets sequential-access
    // handling.
    if (platform::sameTextAscii(bieIndexName, u"Sequential Access Index"))
      ieIsCacheSeqAccess = true;
    else if (platform::objectAs<TnxMainIndicesDescriptor>(aIndicesEngine->biseDescriptor))
      throw EnxStaticKeyBstarTreeIndexEngineException(nxErrNotSupported, u"%s is not supported for cache tables",
                                                      {nxString(u"TnxStaticKeyBstarTreeIndexEngine")});
  }
  std::uint32_t usable = bieIndexFile->fiBlockSizeBytes();
  if (TnxFileDescriptor* file = aDescriptor->IndexFile())
    usable = std::min(usable, static_cast<std::uint32_t>(file->UsableBlockSize()));
  // Geometry may throw when the key is too large for this block size.
  Geometry(usable);
}

// Derives the entry sizes and node capacities from the usable block bytes. Internal nodes reserve
// 44 header bytes and leaves reserve 40, and every internal pair is a 4-byte child number followed
// by a node key.
void TnxStaticKeyBstarTreeIndexEngine::Geometry(std::uint32_t aUsable) {
  const std::uint32_t usable = aUsable;
  // Keyless trees store only the 8-byte reference, so the key engine's length plays no part.
  if (Keyless()) {
    // Entries and separators are 8-byte references at the key's place.
    ieDescKeyLength = 0;
    // In a keyless tree references follow the key exactly when duplicates are allowed.
    ieAddKeyRefsToKeys = bieDups;
    ieNodeKeyLength = 8;
    ieSizeOfInternalNodeKeyPair = 12;
    ieSizeOfLeafNodeKeyPair = 8;
    // For 4096 usable bytes: (4096-44)/12 = 337 internal pairs and (4096-40)/8 = 507 leaf entries.
    ieMaxInternalNodeKeyCount = static_cast<std::uint16_t>((usable - 44) / 12);
    ieMaxLeafNodeKeyCount = static_cast<std::uint16_t>((usable - 40) / 8);
    ieTempInsertKey.assign(8, 0);
    return;
  }
  // Internal keys use the rounded descriptor length, so all node offsets scale with it.
  ieDescKeyLength = static_cast<std::uint16_t>(descKeyLength(bieKeyEngine->KeyLength()));
  // Duplicates need a reference in internal keys to keep separators unique, unless the key already
  // is a reference.
  ieAddKeyRefsToKeys = bieDups && !bieKeysAreRefs;
  // Example: key length 20 with duplicates and no reference keys gives node key 28, internal pair
  // 32 and leaf pair 28.
  ieNodeKeyLength = static_cast<std::uint16_t>(ieDescKeyLength + (ieAddKeyRefsToKeys ? 8 : 0));
  ieSizeOfInternalNodeKeyPair = static_cast<std::uint16_t>(ieNodeKeyLength + 4);
  ieSizeOfLeafNodeKeyPair = static_cast<std::uint16_t>(ieDescKeyLength + (bieKeysAreRefs ? 0 : 8));
  // Continuing the example with 4096 usable bytes: (4096-44)/32 = 126 internal pairs and
  // (4096-40)/28 = 144 leaf entries.
  ieMaxInternalNodeKeyCount = static_cast<std::uint16_t>((usable - 44) / ieSizeOfInternalNodeKeyPair);
  ieMaxLeafNodeKeyCount = static_cast<std::uint16_t>((usable - 40) / ieSizeOfLeafNodeKeyPair);
  // These minimums match the size CheckEngineDescriptor demands, so a descriptor it accepted
  // passes here.
  if (ieMaxInternalNodeKeyCount < 4 || ieMaxLeafNodeKeyCount < 3)
    throw EnxStaticKeyBstarTreeIndexEngineException(nxErrKeyTooLarge, u"Maximum key size has been exceeded. Index: #%d %s",
                                                    {static_cast<std::int64_t>(bieIndexNumber), bieIndexName});
  // Scratch key of full node-key width, zero-filled.
  ieTempInsertKey.assign(ieNodeKeyLength, 0);
}

TnxStaticKeyBstarTreeIndexEngine::~TnxStaticKeyBstarTreeIndexEngine() = default;

// Grows the descriptor's index-file block size until the key fits with the same minimums Geometry
// enforces: 4 internal pairs plus 44 bytes, and 3 leaf entries plus 40 bytes.
void TnxStaticKeyBstarTreeIndexEngine::CheckEngineDescriptor(TnxDictionaryItem* aDescriptor) {
  TnxBaseIndexEngine::CheckEngineDescriptor(aDescriptor);
  auto* index = platform::objectAs<TnxIndexDescriptor>(aDescriptor);
  if (!index || !index->KeyDescriptor()) return;
  TnxBaseKeyDescriptor* key = index->KeyDescriptor();
  const bool refKey = platform::objectAs<TnxRefKeyDescriptor>(key) != nullptr;
  // References are added to keys for duplicates unless the key is itself a reference.
  bool refs = index->Dups() != idNone && !refKey;
  // With null-only duplicates, a key that cannot hold nulls is never duplicated, so no reference
  // is needed.
  if (index->Dups() == idNull && !key->CanContainNulls()) refs = false;
  const std::uint32_t l = descKeyLength(key->KeyLen());
  // 4*l+60 is 4*(l+4)+44, and the 32 bytes are 4 more 8-byte references; 3*(l+8)+40 is three leaf
  // entries. For l = 100 with references: max(492, 364) = 492.
  const std::uint32_t need = std::max(4 * l + 32 * (refs ? 1 : 0) + 60, 3 * (l + (refKey ? 0 : 8)) + 40);
  TnxFileDescriptor* file = index->IndexFile();
  if (!file) return;
  // Starts at the current block size, so a size that already fits is left unchanged; otherwise the
  // first larger code that fits stays set on the descriptor.
  for (int code = file->BlockSize(); code <= nxbs64k; ++code) {
    file->SetBlockSize(static_cast<TnxBlockSize>(code));
    if (static_cast<std::uint32_t>(file->UsableBlockSize()) >= need) return;
  }
  // Raised when even the 64k block size is too small.
  throw EnxStaticKeyBstarTreeIndexEngineException(nxErrKeyTooLarge, u"Maximum key size has been exceeded. Index: #%d %s",
                                                  {static_cast<std::int64_t>(index->Number()), index->Name()});
}

TnxBaseIndexPath* TnxStaticKeyBstarTreeIndexEngine::CreateIndexPath() {
  return platform::create<TnxStaticKeyBstarTreeIndexPath>(this);
}

TnxBaseBulkBuilder* TnxStaticKeyBstarTreeIndexEngine::CreateBulkBuilder(TnxBaseTransaction* aTrans) {
  return platform::create<TnxStaticKeyBstarTreeIndexBulkBuilder>(aTrans, this);
}

// ---- Key supply of reference-only entries --------------------------------------------------

// A tree with keys in its nodes never asks for these.
void TnxStaticKeyBstarTreeIndexEngine::OpBegin(Op&, TnxBaseIndexPath*) {}
// Nothing to release: this class never begins key supply.
void TnxStaticKeyBstarTreeIndexEngine::OpEnd(Op&) noexcept {}

// Keyed nodes are compared in place; reaching this stops with an assertion.
std::int32_t TnxStaticKeyBstarTreeIndexEngine::CompareRefEntry(Op&, const void*, TnxRefNr, std::int32_t,
                                                               std::int32_t, TnxRefNr&) {
  nxAssert(false, "Key supply of a tree with keys");
  return 0;
}

void TnxStaticKeyBstarTreeIndexEngine::LoadRefEntry(Op&, TnxRefNr, TnxBaseIndexPath*) {
  nxAssert(false, "Key supply of a tree with keys");
}

void TnxStaticKeyBstarTreeIndexEngine::CopyRefEntryKey(Op&, TnxRefNr, std::vector<std::uint8_t>&, TnxRefNr&) {
  nxAssert(false, "Key supply of a tree with keys");
}

// Maps a cache reference to its record reference through the sequential-access lookup.
TnxRefNr TnxStaticKeyBstarTreeIndexEngine::ResolveCacheRef(Op& aOp, TnxBaseIndexPath* aPath) {
  return static_cast<TnxRefNr>(SeqAccessLookup(aOp.trans, aPath->CacheRefNr, nullptr));
}

// ---- Node access -------------------------------------------------------------------------

void TnxStaticKeyBstarTreeIndexEngine::RaiseCorrupt(TnxBlockNumber aBlock) {
  // Names the index file and block number in the message.
  throw EnxStaticKeyBstarTreeIndexEngineException(nxErrCorruptFile, u"Index block is damaged [%s, block %d]",
                                                  {bieIndexFile->fiName(), static_cast<std::int64_t>(aBlock)});
}

// Reads a node and checks its header. A read-only request may be answered by the operation's cache
// of checked nodes; a read for change is always read anew and never cached.
PnxBlock TnxStaticKeyBstarTreeIndexEngine::Fetch(Op& aOp, TnxBlockNumber aBlock, bool aMarkDirty) {
  if (!aMarkDirty)
    if (PnxBlock node = aOp.ReadNode(aBlock)) return node;
  // Cleared before the block is read.
  aOp.lastNode = nullptr;
  TnxReleaseMethod release;
  PnxBlock node =
      aOp.ReadIndexBlock(aMarkDirty, aBlock, release);
  aOp.release->Add(node, release);
  // Checks on every fetched node: the index number byte, and for a leaf that First+Count stays
  // within capacity. An internal node must have First 0 and 1..max keys; any other kind byte means
  // corruption.
  const std::uint8_t kind = node[nxIdx::Kind];
  const std::uint32_t first = nxseGetU16(node + nxIdx::First), count = nxseGetU16(node + nxIdx::Count);
  // Only the low 8 bits of the index number are stored in a node.
  bool ok = node[nxIdx::IndexNumber] == static_cast<std::uint8_t>(bieIndexNumber);
  if (kind == nxIdx::KindLeaf)
    ok = ok && first + count <= ieMaxLeafNodeKeyCount;
  else if (kind == nxIdx::KindInternal)
    ok = ok && first == 0 && count >= 1 && count <= ieMaxInternalNodeKeyCount;
  else
    ok = false;
  // Raises an exception, so corrupt nodes are never returned to callers.
  if (!ok) RaiseCorrupt(aBlock);
  // Later read-only fetches of this block in the same operation reuse the checked image.
  if (!aMarkDirty) aOp.RememberReadNode(aBlock, node);
  return node;
}

// Reference-key and keyless trees store the reference at the entry's start; otherwise it follows
// the descriptor-length key.
TnxRefNr TnxStaticKeyBstarTreeIndexEngine::LeafRef(PnxBlock aNode, std::int32_t aSlot) const {
  const std::uint8_t* p = LeafKey(aNode, aSlot);
  return static_cast<TnxRefNr>(nxseGetU64(bieKeysAreRefs || Keyless() ? p : p + ieDescKeyLength));
}

// Internal keys carry a reference only when references were added to keys; otherwise 0 is
// returned, which ties with nothing else.
TnxRefNr TnxStaticKeyBstarTreeIndexEngine::NodeRef(PnxBlock aNode, std::int32_t aIndex) const {
  return ieAddKeyRefsToKeys ? static_cast<TnxRefNr>(nxseGetU64(NodeKey(aNode, aIndex) + ieDescKeyLength)) : 0;
}

// Child i occupies the first 4 bytes of internal pair i; with Count keys the node has Count+1
// children, so index Count is the rightmost child.
TnxBlockNumber TnxStaticKeyBstarTreeIndexEngine::Child(PnxBlock aNode, std::int32_t aIndex) const {
  return nxseGetU32(aNode + nxIdx::Entries + static_cast<std::uint32_t>(aIndex) * ieSizeOfInternalNodeKeyPair);
}

void TnxStaticKeyBstarTreeIndexEngine::SetChild(PnxBlock aNode, std::int32_t aIndex, TnxBlockNumber aBlock) const {
  nxsePutU32(aNode + nxIdx::Entries + static_cast<std::uint32_t>(aIndex) * ieSizeOfInternalNodeKeyPair, aBlock);
}

// Registers the new block's release with the operation so it is freed with the operation's other
// blocks.
PnxBlock TnxStaticKeyBstarTreeIndexEngine::NewNode(Op& aOp, bool aLeaf) {
  TnxReleaseMethod release;
  PnxBlock node = NewNodeBlock(aOp.Header(), aOp.trans, aLeaf, release);
  aOp.release->Add(node, release);
  return node;
}

// Takes a fresh block from the file header, writes the signature, an empty leaf chain, zero First
// and Count, the node kind and the index number, and raises the page count by one.
PnxBlock TnxStaticKeyBstarTreeIndexEngine::NewNodeBlock(TnxBaseIndexHeaderAccess* aHeader, TnxBaseTransaction* aTrans,
                                                        bool aLeaf, TnxReleaseMethod& aRelease) {
  PnxBlock node = aHeader->FileHeader()->GetNewBlock(aTrans, bseID, aRelease);
  nxseSetSignature(node, "NXIH");
  // Ident layout: bits 48..63 random salt, bits 32..47 the low 16 bits of the transaction LSN, and
  // bits 0..31 a counter starting at 0. Validate and HintedLeaf compare these.
  const std::uint64_t ident = (static_cast<std::uint64_t>(nextNodeSalt()) << 48) |
                              (static_cast<std::uint64_t>(static_cast<std::uint16_t>(aTrans->btLSN)) << 32);
  nxsePutU64(node + nxIdx::Ident, ident);
  // A new node belongs to no leaf chain until the caller links it.
  nxsePutU32(node + nxIdx::PrevLeaf, nxIdx::NoBlock);
  nxsePutU32(node + nxIdx::NextLeaf, nxIdx::NoBlock);
  nxsePutU16(node + nxIdx::First, 0);
  nxsePutU16(node + nxIdx::Count, 0);
  node[nxIdx::Kind] = aLeaf ? nxIdx::KindLeaf : nxIdx::KindInternal;
  node[nxIdx::IndexNumber] = static_cast<std::uint8_t>(bieIndexNumber);
  // Header bytes 38 and 39 are zeroed.
  node[38] = node[39] = 0;
  // The header's page count tracks live nodes; FreeNode lowers it.
  aHeader->SetIndexPageCount(aHeader->GetIndexPageCount() + 1);
  return node;
}

// Reads the block for change, returns it to the file header's free blocks and lowers the page
// count.
void TnxStaticKeyBstarTreeIndexEngine::FreeNode(Op& aOp, TnxBlockNumber aBlock) {
  // An emptied node is freed: no field checks here.
  TnxReleaseMethod release;
  PnxBlock node =
      nxReadIndexBlock(aOp.trans, bieIndexFile, aOp.Header()->FileHeader(), bseID, true, aBlock, release);
  aOp.release->Add(node, release);
  aOp.Header()->FileHeader()->DeleteBlock(aOp.trans, node);
  const std::uint32_t pages = aOp.Header()->GetIndexPageCount();
  // Clamped at zero, so the count cannot wrap below zero.
  aOp.Header()->SetIndexPageCount(pages ? pages - 1 : 0);
}

// ---- Node searches -----------------------------------------------------------------------

bool TnxStaticKeyBstarTreeIndexEngine::SearchNode(Op& aOp, PnxBlock aNode, Mode aMode, const void* aKey, TnxRefNr aRefNr,
                                                  TnxSearchKeyAction aAction, std::int32_t aFC, std::int32_t aPL,
                                                  std::int32_t& aPos) {
  // Binary search over a node's entries. Leaves search slots First..First+Count-1, internal nodes
  // keys 0..Count-1. On a miss aPos is the insertion point, which for an internal node is the
  // child to descend.
  const bool leaf = aNode[nxIdx::Kind] == nxIdx::KindLeaf;
  const std::int32_t first = nxseGetU16(aNode + nxIdx::First), count = nxseGetU16(aNode + nxIdx::Count);
  // remembered holds the last equal entry seen by an Action search that kept going past it.
  std::int32_t lo = leaf ? first : 0, hi = lo + count - 1, remembered = -1;
  TnxBaseKeyEngine* keys = bieKeyEngine.get();
  // Example with keys 10, 20, 30 at 0..2 and key 25: mid 1 gives lo 2, mid 2 gives hi 1, so the
  // result is false with aPos 2.
  while (lo <= hi) {
    const std::int32_t mid = (lo + hi) >> 1;
    const std::uint8_t* entry = leaf ? LeafKey(aNode, mid) : NodeKey(aNode, mid);
    std::int32_t c;
    if (Keyless()) {
      // The key of the entry comes from its record; aTie orders equal keys.
      const auto ref = static_cast<TnxRefNr>(nxseGetU64(entry));
      TnxRefNr tie = 0;
      const bool partial = aMode == Mode::Partial || aMode == Mode::Action;
      // Partial field count and length apply only to Partial and Action searches; the other modes
      // compare whole keys.
      c = CompareRefEntry(aOp, aKey, ref, partial ? aFC : 0, partial ? aPL : 0, tie);
      // Equal keys are ordered by reference for KeyRef searches, and for NullDups searches when
      // the key contains nulls.
      if (c == 0 && (aMode == Mode::KeyRef || (aMode == Mode::NullDups && keys->KeyContainsNulls(aKey))))
        c = nxIdxTree::cmpRef(aRefNr, tie);
      // Example for a first-kind action over 5, 5, 5 at 0..2: mid 1 is remembered and pushed left,
      // then mid 0 is remembered and pushed left, so the result is true with aPos 0, the leftmost
      // equal entry.
      if (c == 0 && aMode == Mode::Action) {
        remembered = mid;
        if (firstKind(aAction))
          c = -1;
        else if (lastKind(aAction))
          c = 1;
      }
    } else switch (aMode) {
      // Plain full-key compare, with no tie on reference.
      case Mode::Key:
        c = keys->CompareKey(aKey, entry, 0, 0);
        break;
      // A full-key compare, with the entry's reference breaking ties so duplicates are found
      // exactly.
      case Mode::KeyRef:
        c = keys->CompareKey(aKey, entry, 0, 0);
        if (c == 0) c = nxIdxTree::cmpRef(aRefNr, leaf ? LeafRef(aNode, mid) : NodeRef(aNode, mid));
        break;
      // References break ties only for keys containing nulls.
      case Mode::NullDups:
        c = keys->CompareKey(aKey, entry, 0, 0);
        if (c == 0 && keys->KeyContainsNulls(aKey))
          c = nxIdxTree::cmpRef(aRefNr, leaf ? LeafRef(aNode, mid) : NodeRef(aNode, mid));
        break;
      // Partial and Action modes honour the operation's field count and partial length.
      default:
        c = keys->CompareKey(aKey, entry, aFC, aPL);
        if (c == 0 && aMode == Mode::Action) {
          remembered = mid;
          if (firstKind(aAction))
            c = -1;
          else if (lastKind(aAction))
            c = 1;
        }
        break;
    }
    // Any mode stops at once on a tie that was not redirected; Action searches with other actions
    // stop at the first equal entry found.
    if (c == 0) {
      aPos = mid;
      return true;
    }
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  // A first-kind or last-kind search that met an equal entry reports the last one it remembered as
  // found.
  if (remembered >= 0) {
    aPos = remembered;
    return true;
  }
  aPos = lo;
  return false;
}

// Follows child pointers from the root until a leaf and returns that leaf's block. With aLevels
// given, it records each internal block and the child index taken.
TnxBlockNumber TnxStaticKeyBstarTreeIndexEngine::DescendToLeaf(Op& aOp, Mode aMode, const void* aKey,
                                                               TnxRefNr aRefNr, TnxSearchKeyAction aAction,
                                                               std::vector<Level>* aLevels) {
  TnxBlockNumber block = aOp.Root();
  const std::uint32_t limit = aOp.Limit();
  // The depth bound stops a cycle of child pointers from looping forever.
  for (std::uint32_t depth = 0;; ++depth) {
    if (depth > limit) RaiseCorrupt(block);
    PnxBlock node = Fetch(aOp, block, false);
    if (node[nxIdx::Kind] == nxIdx::KindLeaf) return block;
    std::int32_t pos;
    SearchNode(aOp, node, aMode, aKey, aRefNr, aAction, aOp.FC(), aOp.PL(), pos);
    // The recorded position is the child index, as found by SearchNode.
    if (aLevels) aLevels->push_back({block, pos});
    block = Child(node, pos);
  }
}

// ---- Path placement and stepping -----------------------------------------------------------

void TnxStaticKeyBstarTreeIndexEngine::TakeEntry(Op& aOp, Path* aPath, PnxBlock aLeaf, TnxBlockNumber aBlock,
                                                 std::int32_t aSlot, const void* aKnownKey) {
  // Keyed trees take the key straight from the leaf.
  if (!Keyless()) {
    PlaceOnEntry(aPath, aLeaf, aBlock, aSlot);
    return;
  }
  // Keyless trees record position, ident and LSN from the leaf, then take the key from the caller
  // or load it for the entry's reference.
  aPath->bpipPage = aBlock;
  aPath->bpipItem = aSlot;
  aPath->bpipIdentCounter = static_cast<std::int64_t>(nxseGetU64(aLeaf + nxIdx::Ident));
  aPath->bpipLSN = static_cast<TnxLSN>(nxseGetU64(aLeaf + 8));
  aPath->RefNr = LeafRef(aLeaf, aSlot);
  // A known key skips the load and leaves no cache reference.
  if (aKnownKey) {
    bieKeyEngine->CopyKey(aKnownKey, aPath->Key);
    aPath->CacheRefNr = 0;
  } else {
    LoadRefEntry(aOp, aPath->RefNr, aPath);
  }
  aPath->KeyValid = true;
}

// The entry of a tree with keys in its nodes: everything comes from the leaf.
void TnxStaticKeyBstarTreeIndexEngine::PlaceOnEntry(Path* aPath, PnxBlock aLeaf, TnxBlockNumber aBlock,
                                                    std::int32_t aSlot) const {
  aPath->bpipPage = aBlock;
  aPath->bpipItem = aSlot;
  aPath->bpipIdentCounter = static_cast<std::int64_t>(nxseGetU64(aLeaf + nxIdx::Ident));
  // The LSN is read from leaf offset 8.
  aPath->bpipLSN = static_cast<TnxLSN>(nxseGetU64(aLeaf + 8));
  aPath->RefNr = LeafRef(aLeaf, aSlot);
  bieKeyEngine->CopyKey(LeafKey(aLeaf, aSlot), aPath->Key);
  aPath->KeyValid = true;
  // In the sequential-access index the cache reference is the first 8 bytes of the leaf key.
  if (ieIsCacheSeqAccess) aPath->CacheRefNr = static_cast<TnxRefNr>(nxseGetU64(LeafKey(aLeaf, aSlot)));
}

// True with no filter or a matching key. A rejected key also counts as accepted when the timeout
// callback returns true, which ends the step on that entry.
bool TnxStaticKeyBstarTreeIndexEngine::Accept(TnxBaseFilterEngine* aKeyFilter, const void* aKey) {
  if (!aKeyFilter || aKeyFilter->MatchesKey(aKey)) return true;
  // The callback receives the filter's result, or a local dummy when there is none.
  if (aKeyFilter->kfCheckTimeOut) {
    TnxResult dummy = 0;
    return aKeyFilter->kfCheckTimeOut(aKeyFilter->kfResult ? *aKeyFilter->kfResult : dummy);
  }
  return false;
}

// Moves to the next entry in key order that the filter accepts. From Bof it starts at the leftmost
// leaf, from any other place at the path's leaf. At the end of the chain the path is set to Eof
// and false is returned.
bool TnxStaticKeyBstarTreeIndexEngine::StepNext(Op& aOp, Path* aPath, TnxBaseFilterEngine* aKeyFilter) {
  if (aPath->Position == ippEof) return false;
  TnxBlockNumber block;
  PnxBlock leaf;
  const std::uint32_t limit = aOp.Limit();
  // Descends child 0 at each level to reach the leftmost leaf.
  if (aPath->Position == ippBof) {
    block = aOp.Root();
    if (block == nxIdx::NoBlock) return false;
    for (std::uint32_t depth = 0;; ++depth) {
      if (depth > limit) RaiseCorrupt(block);
      leaf = Fetch(aOp, block, false);
      if (leaf[nxIdx::Kind] == nxIdx::KindLeaf) break;
      block = Child(leaf, 0);
    }
    // Leaves reached by the tree are never empty; an empty one counts as corruption.
    if (nxseGetU16(leaf + nxIdx::Count) == 0) RaiseCorrupt(block);
    aPath->Position = ippOnCrackBefore;
    aPath->bpipPage = block;
    aPath->bpipItem = nxseGetU16(leaf + nxIdx::First);
  } else {
    // Only on a key or on a crack can the stored page and slot be resumed.
    nxAssert(aPath->Position == ippOnKey || aPath->IsOnCrack(), "StepNext from an unknown position");
    block = aPath->bpipPage;
    leaf = Fetch(aOp, block, false);
    if (leaf[nxIdx::Kind] != nxIdx::KindLeaf) RaiseCorrupt(block);
  }
  // Counts leaves crossed, so a looping chain is caught by the same bound as depth.
  std::uint32_t leaves = 0;
  std::int32_t slot = aPath->bpipItem;
  // A crack before a slot inside the leaf names the next entry itself, so the first pass takes
  // that slot without advancing. Every other start advances first.
  bool advance = !(aPath->Position == ippOnCrackBefore && slot >= nxseGetU16(leaf + nxIdx::First) &&
                   slot < nxseGetU16(leaf + nxIdx::First) + nxseGetU16(leaf + nxIdx::Count));
  for (;;) {
    if (advance) {
      ++slot;
      // Past the last used slot the step continues in the next leaf.
      if (slot >= nxseGetU16(leaf + nxIdx::First) + nxseGetU16(leaf + nxIdx::Count)) {
        const TnxBlockNumber next = nxseGetU32(leaf + nxIdx::NextLeaf);
        if (next == nxIdx::NoBlock) {
          aPath->SetToEof();
          return false;
        }
        if (++leaves > limit) RaiseCorrupt(next);
        leaf = Fetch(aOp, next, false);
        // The next leaf must be a non-empty leaf that links back to this one.
        if (leaf[nxIdx::Kind] != nxIdx::KindLeaf || nxseGetU16(leaf + nxIdx::Count) == 0 ||
            nxseGetU32(leaf + nxIdx::PrevLeaf) != block)
          RaiseCorrupt(next);
        block = next;
        slot = nxseGetU16(leaf + nxIdx::First);
      }
    }
    // Later passes always advance, so a rejected entry is skipped.
    advance = true;
    TakeEntry(aOp, aPath, leaf, block, slot);
    aPath->Deleted = false;
    aPath->Position = ippOnKey;
    // The path stays on rejected entries while the loop goes on; only an accepted one ends the
    // step.
    if (Accept(aKeyFilter, aPath->Key)) return true;
  }
}

// Mirror of StepNext going backward: from Eof it starts at the rightmost leaf, and at the chain's
// start the path is set to Bof.
bool TnxStaticKeyBstarTreeIndexEngine::StepPrior(Op& aOp, Path* aPath, TnxBaseFilterEngine* aKeyFilter) {
  if (aPath->Position == ippBof) return false;
  TnxBlockNumber block;
  PnxBlock leaf;
  const std::uint32_t limit = aOp.Limit();
  // Descends child Count at each level, the rightmost child, to reach the last leaf.
  if (aPath->Position == ippEof) {
    block = aOp.Root();
    if (block == nxIdx::NoBlock) return false;
    for (std::uint32_t depth = 0;; ++depth) {
      if (depth > limit) RaiseCorrupt(block);
      leaf = Fetch(aOp, block, false);
      if (leaf[nxIdx::Kind] == nxIdx::KindLeaf) break;
      block = Child(leaf, nxseGetU16(leaf + nxIdx::Count));
    }
    if (nxseGetU16(leaf + nxIdx::Count) == 0) RaiseCorrupt(block);
    aPath->Position = ippOnCrackAfter;
    aPath->bpipPage = block;
    // Placed on the crack after the leaf's last entry, so the first pass takes that entry without
    // stepping back.
    aPath->bpipItem = nxseGetU16(leaf + nxIdx::First) + nxseGetU16(leaf + nxIdx::Count) - 1;
  } else {
    nxAssert(aPath->Position == ippOnKey || aPath->IsOnCrack(), "StepPrior from an unknown position");
    block = aPath->bpipPage;
    leaf = Fetch(aOp, block, false);
    if (leaf[nxIdx::Kind] != nxIdx::KindLeaf) RaiseCorrupt(block);
  }
  std::uint32_t leaves = 0;
  std::int32_t slot = aPath->bpipItem;
  // A crack after a slot inside the leaf names the previous entry itself, so no step back is
  // needed on the first pass.
  bool advance = !(aPath->Position == ippOnCrackAfter && slot >= nxseGetU16(leaf + nxIdx::First) &&
                   slot < nxseGetU16(leaf + nxIdx::First) + nxseGetU16(leaf + nxIdx::Count));
  for (;;) {
    if (advance) {
      --slot;
      if (slot < nxseGetU16(leaf + nxIdx::First)) {
        const TnxBlockNumber prev = nxseGetU32(leaf + nxIdx::PrevLeaf);
        if (prev == nxIdx::NoBlock) {
          aPath->SetToBof();
          return false;
        }
        if (++leaves > limit) RaiseCorrupt(prev);
        leaf = Fetch(aOp, prev, false);
        // The previous leaf must be a non-empty leaf whose next link points back here.
        if (leaf[nxIdx::Kind] != nxIdx::KindLeaf || nxseGetU16(leaf + nxIdx::Count) == 0 ||
            nxseGetU32(leaf + nxIdx::NextLeaf) != block)
          RaiseCorrupt(prev);
        block = prev;
        // Resumes at the previous leaf's last used slot.
        slot = nxseGetU16(leaf + nxIdx::First) + nxseGetU16(leaf + nxIdx::Count) - 1;
      }
    }
    advance = true;
    TakeEntry(aOp, aPath, leaf, block, slot);
    aPath->Deleted = false;
    aPath->Position = ippOnKey;
    if (Accept(aKeyFilter, aPath->Key)) return true;
  }
}

// Tries to skip the descent by choosing a remembered leaf that must hold aKey. It returns that
// leaf's block, or NoBlock when no hint is sure, and it marks the chosen hint in bpipHintUsed.
TnxBlockNumber TnxStaticKeyBstarTreeIndexEngine::HintedLeaf(Op& aOp, Path* aPath, Mode aMode, const void* aKey,
                                                            TnxRefNr aRefNr) {
  aPath->bpipHintUsed = -1;
  // Hints exist only for keyed trees and only serve the Partial, KeyRef and Action modes.
  if (aPath->bpipHints.empty() || Keyless() ||
      (aMode != Mode::Partial && aMode != Mode::KeyRef && aMode != Mode::Action))
    return nxIdx::NoBlock;
  TnxBaseKeyEngine* keys = bieKeyEngine.get();
  // Reference stored with a hint's copied entry: at the start for reference keys, otherwise after
  // the key.
  const auto entryRef = [&](const std::uint8_t* aEntry) {
    return static_cast<TnxRefNr>(nxseGetU64(bieKeysAreRefs ? aEntry : aEntry + ieDescKeyLength));
  };
  const auto compare = [&](const std::vector<std::uint8_t>& aEntry) -> std::int32_t {
    if (aMode != Mode::KeyRef) return keys->CompareKey(aKey, aEntry.data(), aOp.FC(), aOp.PL());
    const std::int32_t c = keys->CompareKey(aKey, aEntry.data(), 0, 0);
    return c != 0 ? c : nxIdxTree::cmpRef(aRefNr, entryRef(aEntry.data()));
  };
  // The last remembered leaf whose first entry is not above aKey is the one
  // that may hold it; the checks below decide.
  std::size_t lo = 0, hi = aPath->bpipHints.size();
  // The compare with the first entry of the hint that lo last passed: it is
  // the chosen hint's, so it is not made again below.
  std::int32_t first = 0;
  // Finds the count of hints whose first entry is not above aKey. Example with firsts A, F, M and
  // key H: mid 1 (F) gives lo 2, then mid 2 (M) gives hi 2, so hint 1 is chosen.
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const std::int32_t c = compare(aPath->bpipHints[mid].lhFirst);
    if (c >= 0) {
      lo = mid + 1;
      first = c;
    } else {
      hi = mid;
    }
  }
  // aKey lies below every hint's first entry.
  if (lo == 0) return nxIdx::NoBlock;
  const Path::LeafHint& hint = aPath->bpipHints[lo - 1];
  const TnxBlockNumber page = hint.lhPage;
  // Unique keys, or key and RefNr, put every entry equal to aKey in one
  // leaf, so the leaf's own first and last entries may match. Partial keys
  // and duplicates may run on into a neighbour: there only a key strictly
  // inside the leaf is sure to find all its equals here.
  const std::int32_t last = compare(hint.lhLast);
  // Example: an Action search for a key equal to the hint's first entry is refused and falls back
  // to the descent.
  const bool within = aMode == Mode::Action ? first > 0 && last < 0 : first >= 0 && last <= 0;
  if (!within || !aOp.ValidBlock(page)) return nxIdx::NoBlock;
  TnxReleaseMethod release;
  PnxBlock leaf = nullptr;
  // The block is read unchecked; the header checks below decide whether it is still the hinted
  // leaf.
  try {
    leaf = bieIndexFile->GetBlock(aOp.trans, page, false, release, bseID);
  } catch (const EnxBaseException&) {
    // Freed or taken over by another owner: the root knows.
    return nxIdx::NoBlock;
  }
  aOp.release->Add(leaf, release);
  // Any change to a node fetches it for change, which bumps its ident; the
  // LSN tells an image of another transaction.
  const std::uint32_t start = nxseGetU16(leaf + nxIdx::First), count = nxseGetU16(leaf + nxIdx::Count);
  // An unchanged ident and LSN, plus a sound leaf header, mean the leaf holds exactly the entries
  // the hint copied.
  if (nxseGetU64(leaf + nxIdx::Ident) != hint.lhIdent || static_cast<TnxLSN>(nxseGetU64(leaf + 8)) != hint.lhLSN ||
      !nxseHasSignature(leaf, "NXIH") || nxseThisBlock(leaf) != page || leaf[nxIdx::Kind] != nxIdx::KindLeaf ||
      leaf[nxIdx::IndexNumber] != static_cast<std::uint8_t>(bieIndexNumber) || count == 0 ||
      start + count > ieMaxLeafNodeKeyCount)
    return nxIdx::NoBlock;
  // Lets the Fetch that follows reuse this image without reading it again.
  aOp.RememberReadNode(page, leaf);
  aPath->bpipHintUsed = static_cast<std::int32_t>(lo - 1);
  ++ieHintedSearches;
  return page;
}

// Adds the leaf just searched to the path's hints, which stay sorted by first entry with
// non-overlapping ranges and at most kLeafHints entries.
void TnxStaticKeyBstarTreeIndexEngine::RememberLeaf(Path* aPath, PnxBlock aLeaf, TnxBlockNumber aBlock) const {
  const std::uint64_t ident = nxseGetU64(aLeaf + nxIdx::Ident);
  const auto lsn = static_cast<TnxLSN>(nxseGetU64(aLeaf + 8));
  std::vector<Path::LeafHint>& hints = aPath->bpipHints;
  // A search that started from its hint leaves it as it is.
  if (aPath->bpipHintUsed >= 0) {
    // Only reached when bpipHintUsed was set by HintedLeaf for this same list.
    const Path::LeafHint& used = hints[static_cast<std::size_t>(aPath->bpipHintUsed)];
    if (used.lhPage == aBlock && used.lhIdent == ident && used.lhLSN == lsn) return;
  }
  // Callers pass leaves with Count above zero, so first and last slots exist.
  const std::int32_t first = nxseGetU16(aLeaf + nxIdx::First), count = nxseGetU16(aLeaf + nxIdx::Count);
  const std::uint8_t* lo = LeafKey(aLeaf, first);
  const std::uint8_t* hi = LeafKey(aLeaf, first + count - 1);
  TnxBaseKeyEngine* keys = bieKeyEngine.get();
  // The leaf as it was is out of date, and so are the leaves this one
  // overlaps: in the order of first entries, those are its neighbours, so a
  // few compares find them however many leaves are kept.
  std::erase_if(hints, [&](const Path::LeafHint& h) { return h.lhPage == aBlock; });
  // Position by first entry among the remaining hints, using a full-key compare.
  auto at = std::lower_bound(hints.begin(), hints.end(), lo, [&](const Path::LeafHint& h, const std::uint8_t* aKey) {
    return keys->CompareKey(h.lhFirst.data(), aKey, 0, 0) < 0;
  });
  // Earlier hints whose last entry reaches this leaf's first entry overlap it and are removed.
  auto from = at;
  while (from != hints.begin() && keys->CompareKey(std::prev(from)->lhLast.data(), lo, 0, 0) >= 0) --from;
  // Later hints whose first entry lies within this leaf's range are removed too.
  auto to = at;
  while (to != hints.end() && keys->CompareKey(to->lhFirst.data(), hi, 0, 0) <= 0) ++to;
  at = hints.erase(from, to);
  // Example with 8 hints and insertion index 2: drop (2+4)%8 = 6, index stays 2. With index 7:
  // drop (7+4)%8 = 3, index becomes 6.
  if (hints.size() >= Path::kLeafHints) {
    // Full: the hint furthest from the new one goes.
    const auto index = static_cast<std::size_t>(at - hints.begin());
    const std::size_t drop = (index + hints.size() / 2) % hints.size();
    hints.erase(hints.begin() + static_cast<std::ptrdiff_t>(drop));
    at = hints.begin() + static_cast<std::ptrdiff_t>(drop < index ? index - 1 : index);
  }
  Path::LeafHint hint;
  hint.lhPage = aBlock;
  hint.lhIdent = ident;
  hint.lhLSN = lsn;
  // First and last are stored as whole leaf entries, reference included, so KeyRef compares can
  // tie-break on them.
  hint.lhFirst.assign(lo, lo + ieSizeOfLeafNodeKeyPair);
  hint.lhLast.assign(hi, hi + ieSizeOfLeafNodeKeyPair);
  hints.insert(at, std::move(hint));
  // The new hint is not the one a search started from.
  aPath->bpipHintUsed = -1;
}

// Positions the path for aKey and aAction within one operation and returns whether it ends on an
// accepted entry. Steps: choose a compare mode, find the leaf, search it, then step across equal
// keys as the action needs.
bool TnxStaticKeyBstarTreeIndexEngine::InternalFindKey(Op& aOp, TnxBaseFilterEngine* aKeyFilter,
                                                       TnxSearchKeyAction aAction, Path* aPath, TnxRefNr aRefNr,
                                                       const void* aKey, bool aUseHint) {
  const std::int32_t fc = aOp.FC(), pl = aOp.PL();
  Mode mode;
  // Example: a whole-key search with a reference, on a tree whose keys carry references, uses
  // KeyRef. A field count equal to bieMaxFieldCount counts as a whole key, so a unique whole-key
  // search uses Partial.
  if (ieAddKeyRefsToKeys && aRefNr != 0 && fc == 0 && pl == 0)
    mode = Mode::KeyRef;
  else if (bieDups || pl != 0 || (fc != 0 && fc != bieMaxFieldCount))
    mode = Mode::Action;
  else
    mode = Mode::Partial;
  // Every search starts from a cleared path, so no old position leaks into the result.
  aPath->Clear();
  if (aOp.Root() == nxIdx::NoBlock) return false;
  // A refused or stale hint falls back to a full descent.
  TnxBlockNumber block = aUseHint ? HintedLeaf(aOp, aPath, mode, aKey, aRefNr) : nxIdx::NoBlock;
  if (block == nxIdx::NoBlock) block = DescendToLeaf(aOp, mode, aKey, aRefNr, aAction, nullptr);
  PnxBlock leaf = Fetch(aOp, block, false);
  const std::int32_t first = nxseGetU16(leaf + nxIdx::First), count = nxseGetU16(leaf + nxIdx::Count);
  if (count == 0) RaiseCorrupt(block);
  // Recorded before the leaf search, so the next search can reuse this leaf.
  if (aUseHint && !Keyless()) RememberLeaf(aPath, leaf, block);
  std::int32_t pos;
  const bool found = SearchNode(aOp, leaf, mode, aKey, aRefNr, aAction, fc, pl, pos);
  TnxBaseKeyEngine* keys = bieKeyEngine.get();
  // Compares aKey with the path's current key under the same field count and partial length.
  auto equal = [&] { return keys->CompareKey(aKey, aPath->Key, fc, pl) == 0; };
  bool result;
  // The path still stands on the entry the leaf search found equal to aKey:
  // the closing check need not compare it again. A keyless tree reads the
  // entry's key anew from its record, so there the check stays.
  bool onFound = false;
  if (found) {
    TakeEntry(aOp, aPath, leaf, block, pos);
    aPath->Position = ippOnKey;
    onFound = !Keyless();
    const bool any = aAction == skaAnyEqual || aAction == skaAnyGreaterEqual || aAction == skaAnySmallerEqual;
    // The strict actions, "Any" ones included, never end on an equal key.
    const bool strict = aAction == skaGreater || aAction == skaSmaller || aAction == skaAnyGreater ||
                        aAction == skaAnySmaller;
    // The leaf search ends on the leaf's first equal entry; past the leaf's
    // first slot, the entry before it differs, so the path is already on the
    // first equal entry and only the filter is left to apply.
    const bool firstInLeaf = mode == Mode::Action && pos > first &&
                             (aAction == skaEqualFirst || aAction == skaGreaterEqual);
    // Only the filter remains: a rejected entry steps on to the next accepted one.
    if (firstInLeaf) {
      if (aKeyFilter && !Accept(aKeyFilter, aPath->Key)) {
        StepNext(aOp, aPath, aKeyFilter);
        onFound = false;
      }
    } else if ((strict || (bieDups && mode != Mode::KeyRef) || fc != 0 || pl != 0) && !any) {
      // Example skaGreater: step forward past every equal key with no filter and stop on the first
      // greater. skaEqualFirst: step back to the first smaller key or Bof, then one filtered
      // StepNext returns to the first equal one.
      onFound = false;
      // The steps go backward for the first-kind and smaller actions, and forward for the rest.
      const bool backward = aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaSmaller ||
                            aAction == skaAnySmaller;
      // Unfiltered steps walk across equal keys even when they span several leaves.
      for (;;) {
        const bool stepped = backward ? StepPrior(aOp, aPath, nullptr) : StepNext(aOp, aPath, nullptr);
        if (!stepped || !equal()) break;
      }
      // One filtered step back over the boundary lands on the outermost equal key the action asks
      // for.
      if (aAction == skaEqualFirst || aAction == skaGreaterEqual)
        StepNext(aOp, aPath, aKeyFilter);
      else if (aAction == skaEqualLast || aAction == skaSmallerEqual)
        StepPrior(aOp, aPath, aKeyFilter);
    }
    // The path can end at Bof or Eof after the stepping, which makes the result false.
    result = aPath->Position == ippOnKey;
  } else {
    // A miss stands on a crack: before the insertion slot, or after the last entry when the key
    // sorts past the leaf.
    if (pos < first + count) {
      TakeEntry(aOp, aPath, leaf, block, pos);
      aPath->Position = ippOnCrackBefore;
    } else {
      // Example: first 0 and count 4 with insertion point 4 places the path on the crack after
      // slot 3.
      TakeEntry(aOp, aPath, leaf, block, first + count - 1);
      aPath->Position = ippOnCrackAfter;
    }
    // Equal-only actions on a miss leave the path on the crack with a false result.
    if (greaterKind(aAction))
      result = StepNext(aOp, aPath, aKeyFilter);
    else if (smallerKind(aAction))
      result = StepPrior(aOp, aPath, aKeyFilter);
    else
      result = false;
  }
  // Equal actions succeed only on an entry equal to aKey; otherwise the path is left on the crack
  // on the side the action implies.
  if (aAction == skaEqualFirst || aAction == skaEqualLast || aAction == skaAnyEqual) {
    // onFound spares the compare when the leaf search already proved equality.
    if (aPath->Position == ippOnKey && !onFound && !equal()) {
      aPath->Position = aAction == skaEqualLast ? ippOnCrackAfter : ippOnCrackBefore;
      result = false;
    } else if (aPath->Position != ippOnKey) {
      result = false;
    }
  }
  return result;
}

// Asserts that the path has this class and belongs to this engine.
TnxStaticKeyBstarTreeIndexEngine::Path* TnxStaticKeyBstarTreeIndexEngine::AsPath(TnxBaseIndexPath* aPath) const {
  auto* path = platform::objectAs<Path>(aPath);
  nxAssert(path != nullptr && path->bipIndexEngine == this, "Index path of another engine");
  return path;
}

// An inactive filter is treated as none, so Accept passes every key.
TnxBaseFilterEngine* TnxStaticKeyBstarTreeIndexEngine::ActiveOrNil(TnxBaseFilterEngine* aFilter) const {
  return aFilter && aFilter->GetActive() ? aFilter : nullptr;
}

// Public search: wraps InternalFindKey in an operation and handles an empty tree. On any exception
// it sets the path to Eof or Bof before rethrowing.
bool TnxStaticKeyBstarTreeIndexEngine::FindKey(TnxBaseTransaction* aTrans, const void* aKey,
                                               std::int32_t aFieldCount, std::int32_t aPartialLen, TnxRefNr aRefNr,
                                               TnxBaseIndexPath* aPath, TnxSearchKeyAction aAction,
                                               TnxBaseFilterEngine* aKeyFilter) {
  Path* path = AsPath(aPath);
  aKeyFilter = ActiveOrNil(aKeyFilter);
  // Equal keys of a cache-ordered tree go by cache reference, which a
  // search does not have.
  if (ieLayout == TnxBstarTreeLayout::CacheRefs) aRefNr = 0;
  // A read-only operation carrying the search's field count and partial length.
  Op op(this, aTrans, false, aFieldCount, aPartialLen, nullptr, path);
  // Example: on an empty tree skaGreaterEqual returns true at Eof and skaSmaller true at Bof,
  // while skaEqualFirst returns false.
  if (op.Root() == nxIdx::NoBlock) {
    if (greaterKind(aAction)) {
      path->SetToEof();
      return true;
    }
    if (smallerKind(aAction)) {
      path->SetToBof();
      return true;
    }
    return false;
  }
  try {
    // Hints are used only when the path asks to remember leaves.
    return InternalFindKey(op, aKeyFilter, aAction, path, aRefNr, aKey, path->bpipRememberLeaf);
  } catch (...) {
    // Forward and last-kind actions leave the path at Eof after a failure, and the rest at Bof.
    if (aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaEqualLast ||
        aAction == skaAnyGreaterEqual || aAction == skaAnyGreater)
      path->SetToEof();
    else
      path->SetToBof();
    throw;
  }
}

// ---- Steps with a kept leaf ----------------------------------------------------------------
//
// Every image of an index block a reader can be given changes only in one
// of these ways, and each moves the stamp:
// - a transaction takes a block of the file for a change (an insert, a
//   delete, a split or merge, a freed or new node, a bulk build, a header):
//   the buffer manager's MakeDirty, the only way to a writable image, raises
//   the file's change count first; the changes follow within that call;
// - a commit of any level makes other images the ones handed out, a
//   rollback of any level drops a transaction's copies, a failed flush
//   drops committed images, a file is added or removed: each raises the
//   manager's epoch once it is in place, under the padlock;
// - the reader is another transaction (or none): the transaction serial.
// An image that is replaced, parked or dropped while pinned is kept as it
// was until its last pin goes, so the kept pointer stays readable; eviction
// and reloading give the same bytes. The stamp is read before the step reads
// anything, so a change that lands during the step leaves an older stamp.

TnxStaticKeyBstarTreeIndexPath::Stamp TnxStaticKeyBstarTreeIndexEngine::CurrentStamp(TnxBaseTransaction* aTrans) const {
  // The stamp joins the file's change count, the manager's epoch and the transaction, as the notes
  // above describe.
  return TnxKeptImageStamp::Of(bieIndexFile->baFile, aTrans);
}

// Moves one accepted entry along the kept leaf without an operation. Returns false whenever the
// full step is needed: no kept leaf, a changed path or stamp, or the leaf's edge.
bool TnxStaticKeyBstarTreeIndexEngine::StepInKeptLeaf(TnxBaseTransaction* aTrans, Path* aPath,
                                                      TnxBaseFilterEngine* aKeyFilter, bool aForward) {
  // The kept image stays pinned by the path, so it is readable here without a fetch.
  PnxBlock leaf = aPath->bpipKeptLeaf;
  // On an entry the last step took from this leaf, with the key a
  // validation would not rebuild.
  if (!leaf || aPath->Position != ippOnKey || aPath->Deleted || !aPath->KeyValid || aPath->RefNr == 0 ||
      (ieIsCacheSeqAccess && aPath->CacheRefNr == 0) || aPath->bpipPage != aPath->bpipKeptPage ||
      aPath->bpipIdentCounter != aPath->bpipKeptIdent || aPath->bpipLSN != aPath->bpipKeptLSN ||
      !(CurrentStamp(aTrans) == aPath->bpipKeptStamp))
    return false;
  // end is one past the last used slot.
  const std::int32_t first = nxseGetU16(leaf + nxIdx::First), end = first + nxseGetU16(leaf + nxIdx::Count);
  std::int32_t slot = aPath->bpipItem;
  // The slot must still hold the path's reference, which confirms the image matches the path.
  if (slot < first || slot >= end || LeafRef(leaf, slot) != aPath->RefNr) return false;
  for (;;) {
    // Example: slot 7 of slots 0..7 stepping forward gives 8, which is past end, so the full step
    // takes over.
    slot += aForward ? 1 : -1;
    if (slot < first || slot >= end) return false;
    // The path's page, ident and LSN stay those of the kept leaf, so the next call still sees a
    // match.
    PlaceOnEntry(aPath, leaf, aPath->bpipPage, slot);
    if (Accept(aKeyFilter, aPath->Key)) return true;
  }
}

// After a full step, pins the leaf the path now stands on and records its page, ident, LSN and the
// stamp taken before the step. Keyless trees and paths not on a key keep nothing.
void TnxStaticKeyBstarTreeIndexEngine::KeepLeaf(Op& aOp, Path* aPath, const Path::Stamp& aStamp) {
  PnxBlock leaf = nullptr;
  TnxReleaseMethod release;
  // Only a node this operation already read and checked can be kept.
  if (!Keyless() && aPath->Position == ippOnKey) {
    leaf = aOp.ReadNode(aPath->bpipPage);
    // The pin moves from the operation's release list to the path; if it cannot be taken over, no
    // leaf is kept.
    if (leaf && !aOp.release->TakeOver(leaf, release)) leaf = nullptr;
  }
  // Drops any leaf kept before, so at most one leaf stays pinned per path.
  aPath->ReleaseKeptLeaf();
  aPath->bpipKeptLeaf = leaf;
  aPath->bpipKeptRelease = release;
  aPath->bpipKeptPage = aPath->bpipPage;
  aPath->bpipKeptIdent = aPath->bpipIdentCounter;
  aPath->bpipKeptLSN = aPath->bpipLSN;
  // A stamp read before the step keeps a change made during the step from going unnoticed.
  aPath->bpipKeptStamp = aStamp;
}

// Steps forward: first inside the kept leaf, otherwise by validating the path and a full StepNext.
// At the end it returns false at Eof and releases the kept leaf.
bool TnxStaticKeyBstarTreeIndexEngine::NextKey(TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath,
                                               TnxBaseFilterEngine* aKeyFilter) {
  Path* path = AsPath(aPath);
  if (path->Position == ippEof) return false;
  aKeyFilter = ActiveOrNil(aKeyFilter);
  try {
    // Any failure leaves the path at Eof before rethrowing.
    if (StepInKeptLeaf(aTrans, path, aKeyFilter, true)) return true;
  } catch (...) {
    path->SetToEof();
    throw;
  }
  // Taken before the operation reads anything, as the kept-leaf check requires.
  const Path::Stamp stamp = CurrentStamp(aTrans);
  try {
    Op op(this, aTrans, false, 0, 0, nullptr, path);
    // An unknown position starts from Bof, so the step finds the first entry.
    if (path->Position == ippUnknown)
      path->SetToBof();
    else
      Validate(op, path);
    // Example: on the last entry of the last leaf, StepNext finds no next leaf, and the path ends
    // at Eof with nothing kept.
    if (!StepNext(op, path, aKeyFilter)) {
      path->SetToEof();
      path->ReleaseKeptLeaf();
      return false;
    }
    // The leaf is kept only after a successful step.
    KeepLeaf(op, path, stamp);
    return true;
  } catch (...) {
    path->SetToEof();
    throw;
  }
}

// Mirror of NextKey going backward, with Bof in place of Eof and StepPrior in place of StepNext.
bool TnxStaticKeyBstarTreeIndexEngine::PrevKey(TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath,
                                               TnxBaseFilterEngine* aKeyFilter) {
  Path* path = AsPath(aPath);
  if (path->Position == ippBof) return false;
  aKeyFilter = ActiveOrNil(aKeyFilter);
  try {
    // Any failure leaves the path at Bof before rethrowing.
    if (StepInKeptLeaf(aTrans, path, aKeyFilter, false)) return true;
  } catch (...) {
    path->SetToBof();
    throw;
  }
  const Path::Stamp stamp = CurrentStamp(aTrans);
  try {
    Op op(this, aTrans, false, 0, 0, nullptr, path);
    // An unknown position starts from Eof, so the step finds the last entry.
    if (path->Position == ippUnknown)
      path->SetToEof();
    else
      Validate(op, path);
    // At the chain's start the path rests at Bof and the kept leaf is released.
    if (!StepPrior(op, path, aKeyFilter)) {
      path->SetToBof();
      path->ReleaseKeptLeaf();
      return false;
    }
    KeepLeaf(op, path, stamp);
    return true;
  } catch (...) {
    path->SetToBof();
    throw;
  }
}

// The count comes from the operation in a read-only pass.
void TnxStaticKeyBstarTreeIndexEngine::GetKeyCount(TnxBaseTransaction* aTrans, std::uint32_t& aCount) {
  Op op(this, aTrans, false, 0, 0, nullptr);
  // The tree itself is not walked here.
  aCount = op.KeyCount();
}

// ---- Stale paths ---------------------------------------------------------------------------

void TnxStaticKeyBstarTreeIndexEngine::ValidateIndexPath(TnxBaseTransaction* aTrans, TnxBaseIndexPath* aPath) {
  // Runs Validate in its own read-only operation.
  Path* path = AsPath(aPath);
  Op op(this, aTrans, false, 0, 0, nullptr, path);
  Validate(op, path);
}

// The value that orders the path's entry among equal keys.
TnxRefNr TnxStaticKeyBstarTreeIndexEngine::EntryTie(Op&, Path* aPath) {
  // Cache-ordered trees break ties among equal keys by cache reference, and all others by record
  // reference.
  return ieLayout == TnxBstarTreeLayout::CacheRefs ? aPath->CacheRefNr : aPath->RefNr;
}

// Rebuilds the path's key (and cache reference) from its record.
void TnxStaticKeyBstarTreeIndexEngine::ReadPathKey(Op& aOp, Path* aPath) {
  // Reads the path's record and rebuilds its key, and fills a missing cache reference from the
  // record.
  bool rebuilt = false;
  const bool wantKey = !aPath->KeyValid;
  // The callback runs once per record read; r tells whether the iteration stopped.
  const TnxRecordIteratorResult r = ieRecordEngine->ReadRecordForIterate(
      aOp.trans, aPath->RefNr, nullptr,
      [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
        // Keyed trees always rebuild; keyless trees rebuild only when the key is not valid.
        if (wantKey || !Keyless()) {
          // A failed build is raised with its own result code.
          const TnxResult built = bieKeyEngine->BuildKey(aRecord, aPath->Key, aRefNr, true);
          if (built != 0) throw EnxStaticKeyBstarTreeIndexEngineException(built);
          rebuilt = true;
        }
        // Copies 8 bytes at the record's reference offset, only when no cache reference is known
        // and the offset is set.
        if (aPath->CacheRefNr == 0 && bieRefNrOffset >= 0) std::memcpy(&aPath->CacheRefNr, aRecord + bieRefNrOffset, 8);
        return rirContinue;
      },
      nullptr, nullptr);
  // A stopped iteration or no rebuild leaves KeyValid as it was.
  if (r != rirStop && rebuilt) aPath->KeyValid = true;
}

// Brings a path from an earlier operation back into line with the tree. It first rebuilds a
// missing key, then checks the old leaf: unchanged, or changed but still holding the key's place.
// Failing that it searches the tree, and a path whose entry is gone ends marked deleted, on the
// crack where the entry was.
void TnxStaticKeyBstarTreeIndexEngine::Validate(Op& aOp, Path* aPath) {
  // Paths at Bof, Eof or unknown need no repair.
  if (aPath->Position != ippOnKey && !aPath->IsOnCrack()) return;
  const bool cacheOrdered = ieLayout == TnxBstarTreeLayout::CacheRefs;
  // A path known only by cache reference gets its record reference first.
  if (aPath->RefNr == 0 && aPath->CacheRefNr != 0) aPath->RefNr = ResolveCacheRef(aOp, aPath);
  if (Keyless()) {
    // Keyless paths rebuild their key from the record, deleted or not.
    if (aPath->RefNr != 0 && (!aPath->KeyValid || (cacheOrdered && aPath->CacheRefNr == 0))) ReadPathKey(aOp, aPath);
  } else if (ieRecordEngine && !aPath->Deleted && aPath->RefNr != 0 &&
             (!aPath->KeyValid || (ieIsCacheSeqAccess && aPath->CacheRefNr == 0))) {
    // Deleted paths keep their stored key, since their record may be gone.
    ReadPathKey(aOp, aPath);
  }
  // Fast check: the remembered leaf alone.
  if (aPath->bpipPage != 0 && aOp.ValidBlock(aPath->bpipPage)) {
    // Fast path: the path's own leaf.
    TnxReleaseMethod release;
    PnxBlock leaf = nullptr;
    try {
      // A read failure is ignored here, and the search below takes over.
      leaf = bieIndexFile->GetBlock(aOp.trans, aPath->bpipPage, false, release, bseID);
    } catch (const EnxBaseException&) {
      // Freed or taken over by another owner: only the search can tell.
    }
    // Registered only when the read succeeded.
    if (leaf) aOp.release->Add(leaf, release);
    const std::uint32_t first = leaf ? nxseGetU16(leaf + nxIdx::First) : 0;
    const std::uint32_t count = leaf ? nxseGetU16(leaf + nxIdx::Count) : 0;
    // The same header checks as HintedLeaf, except for the ident.
    if (leaf && nxseHasSignature(leaf, "NXIH") && nxseThisBlock(leaf) == aPath->bpipPage &&
        leaf[nxIdx::Kind] == nxIdx::KindLeaf && leaf[nxIdx::IndexNumber] == static_cast<std::uint8_t>(bieIndexNumber) &&
        first + count <= ieMaxLeafNodeKeyCount && count > 0) {
      const std::uint64_t ident = nxseGetU64(leaf + nxIdx::Ident);
      const auto lsn = static_cast<TnxLSN>(nxseGetU64(leaf + 8));
      const auto pathIdent = static_cast<std::uint64_t>(aPath->bpipIdentCounter);
      // Ident and LSN unchanged: the leaf is exactly as the path left it.
      if (ident == pathIdent && lsn == aPath->bpipLSN) {
        // Checked as a fetch checks it: the step that follows takes it again.
        aOp.RememberReadNode(aPath->bpipPage, leaf);
        return;
      }
      // Upper 32 bits equal means the same node incarnation, with the same salt and LSN bits; a
      // larger counter means it changed since. Example: counter 5 recorded and 9 now allows a
      // repair in this leaf, while a different upper half means the block was reused.
      if (aPath->KeyValid && (ident >> 32) == (pathIdent >> 32) &&
          static_cast<std::uint32_t>(ident) > static_cast<std::uint32_t>(pathIdent)) {
        std::int32_t pos;
        // Searched with the path's tie, so duplicates find the path's own entry.
        const bool found = SearchNode(aOp, leaf, ieAddKeyRefsToKeys || Keyless() ? Mode::KeyRef : Mode::Key,
                                      aPath->Key, EntryTie(aOp, aPath), skaEqualFirst, 0, 0, pos);
        // A miss is trusted only strictly inside the leaf. Example: first 0 and count 10 accept
        // insertion points 1..8; at 0 or 9 the place may belong to a neighbouring leaf.
        if (found || (pos > static_cast<std::int32_t>(first) && pos < static_cast<std::int32_t>(first + count) - 1)) {
          aPath->bpipItem = pos;
          aPath->bpipIdentCounter = static_cast<std::int64_t>(ident);
          aPath->bpipLSN = lsn;
          // The entry is still there: its fields are refreshed, but deleted state and position are
          // kept.
          if (found) {
            const bool wasDeleted = aPath->Deleted;
            const TnxIndexPathPosition position = aPath->Position;
            TakeEntry(aOp, aPath, leaf, aPath->bpipPage, pos);
            aPath->Deleted = wasDeleted;
            aPath->Position = position;
          } else {
            // The entry is gone: the path stands on the crack where it was.
            aPath->Deleted = true;
            // A crack after names the entry before the gap.
            if (aPath->Position == ippOnCrackAfter)
              aPath->bpipItem = pos - 1;
            else
              aPath->Position = ippOnCrackBefore;
          }
          // Counts repairs done inside the old leaf.
          ++ieFastRepairs;
          return;
        }
      }
    }
  }
  // Slow path: search the tree for the path's key.
  if (aOp.Root() == nxIdx::NoBlock) {
    // An emptied tree leaves only Bof.
    aPath->SetToBof();
    return;
  }
  // Without a key there is nothing to search for, so the path is cleared.
  if (!aPath->KeyValid) {
    aPath->Clear();
    return;
  }
  // Saved because InternalFindKey clears the path.
  const TnxIndexPathPosition position = aPath->Position;
  const bool deleted = aPath->Deleted;
  const TnxRefNr refNr = aPath->RefNr, cacheRefNr = aPath->CacheRefNr;
  std::vector<std::uint8_t> key(aPath->Key, aPath->Key + bieKeyEngine->KeyLength());
  bool nowDeleted = deleted;
  // The key is copied first, since InternalFindKey clears the path whose key buffer it would read.
  if (InternalFindKey(aOp, nullptr, skaEqualFirst, aPath, EntryTie(aOp, aPath), key.data()) &&
      aPath->RefNr == refNr) {
    aPath->Position = position;
  } else {
    // The same key under another RefNr is a neighbour, not the entry.
    if (aPath->Position == ippOnKey) aPath->Position = ippOnCrackBefore;
    // Keeps the crack on the side the path had. Example: a crack before that the search left as a
    // crack after steps to the next entry and becomes a crack before it.
    if (position == ippOnCrackBefore && aPath->Position == ippOnCrackAfter) {
      if (StepNext(aOp, aPath, nullptr)) aPath->Position = ippOnCrackBefore;
    } else if (position == ippOnCrackAfter && aPath->Position == ippOnCrackBefore) {
      if (StepPrior(aOp, aPath, nullptr)) aPath->Position = ippOnCrackAfter;
    }
    // The original entry was not found, so the path now marks a deleted entry.
    nowDeleted = true;
  }
  // Counts repairs that needed a tree search.
  ++ieSlowRepairs;
  // A deleted path keeps the old reference and key, so a later Validate can search again.
  if (nowDeleted) {
    // At Bof or Eof no entry is marked deleted.
    aPath->Deleted = aPath->Position != ippBof && aPath->Position != ippEof;
    aPath->RefNr = refNr;
    bieKeyEngine->CopyKey(key.data(), aPath->Key);
    aPath->KeyValid = true;
    // The cache reference is restored only where it orders or locates entries.
    if (ieIsCacheSeqAccess || cacheOrdered) aPath->CacheRefNr = cacheRefNr;
  }
}

// ---- Module ----------------------------------------------------------------------------------

namespace {
// Factory registered for this engine.
TnxBaseIndexEngine* createStaticKey(TnxBaseIndicesEngine* aIndicesEngine, TnxIndexDescriptor* aDescriptor,
                                 TnxBaseKeyEngine* aKeyEngine) {
  return platform::create<TnxStaticKeyBstarTreeIndexEngine>(aIndicesEngine, aDescriptor, aKeyEngine);
}
}  // namespace

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
// Shared start counter for this module's initialise and finalise calls.
TnxUseCount gIndexEngineStaticKeyBstarTreeModuleStarts{0};
}  // namespace

void nxseIndexEngineStaticKeyBstarTreeInitialize() {
  TnxCountedStart started(gIndexEngineStaticKeyBstarTreeModuleStarts);
  if (!started) return;
  // Registered under the engine name "nx1xDefault" with the factory above.
  TnxBaseIndexEngine::RegisterIndexEngine(TnxStaticKeyBstarTreeIndexEngine::staticClassInfo(), "nx1xDefault",
                                          {&createStaticKey});
}

void nxseIndexEngineStaticKeyBstarTreeFinalize() {
  // Returns early unless this is the last finalisation.
  if (!nxUseCountLeave(gIndexEngineStaticKeyBstarTreeModuleStarts)) return;
  TnxBaseIndexEngine::UnregisterIndexEngine(TnxStaticKeyBstarTreeIndexEngine::staticClassInfo());
}
