// BLOBs as trees of heap segments: roots, reading, writing and truncation.
#include "nxseBlobEngineSegmented.h"

#include <algorithm>
#include <cstring>

#include "nxseHeaderAccess.h"

// Raised for every damaged tree (through RaiseTree), for invalid descriptors and for calls that
// cannot apply to a BLOB, such as writing a link or a value held in its number.
NX_IMPLEMENT_EXCEPTION(EnxSegmentedBlobEngineException, EnxBaseBlobEngineException)

PL_CLASS_INFO_IMPL(TnxSegmentedBlobHeapHeaderHandler, TnxHeapHeaderHandler, "TnxSegmentedBlobHeapHeaderHandler",
                   nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxSegmentedBlobEngine, TnxBaseBlobEngine, "TnxSegmentedBlobEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxSegmentedBlobEngine>))

namespace {

// The first byte of every root and tree segment is one of these tags. An empty root has no bytes.
// A tiny root keeps up to 11 bytes after the tag, with the length in byte 12. Data keeps its bytes
// after the tag. A list keeps 12-byte items after the tag. File and link roots keep a name, one
// byte per character for the 8 variants and two bytes per character for the 16 variants.
constexpr std::uint8_t kEmpty = 0, kFile8 = 1, kLink8 = 2, kTiny = 3, kData = 4, kList = 5, kFile16 = 6, kLink16 = 7;
// A root is at least 13 bytes: tag, 11 tiny bytes, length byte. A list item is an 8-byte heap
// reference followed by the 4-byte end offset of the bytes it covers.
constexpr std::uint32_t kRootSize = 13, kItemSize = 12;
// Four link-list levels under the root hold more than 4 GB in 4 KB blocks.
constexpr int kMaxDepth = 8;

// Process-wide statistics shared by every engine in the process. Relaxed ordering is enough
// because nothing else is ordered by them. gHeldBytesNow rises in AddHeldValue and falls in
// FreeHeldValues and the destructor.
std::atomic<std::uint64_t> gHeldValuesMade{0};
std::atomic<std::uint64_t> gHeldBytesNow{0};
std::atomic<std::uint64_t> gLinksMade{0};

}  // namespace

// ---- Header handler ------------------------------------------------------------------------------

TnxBlockNumber TnxSegmentedBlobHeapHeaderHandler::GetFirstManagementBlock(TnxBaseFileHeaderAccess* aHeader) {
  // The first management block number is a 32-bit value kept at the header section this engine
  // registered.
  return nxseGetU32(aHeader->Header + hhhHeaderSection);
}

// Counterpart of GetFirstManagementBlock: writes the same 32-bit value at the same header offset.
void TnxSegmentedBlobHeapHeaderHandler::SetFirstManagementBlock(TnxBaseFileHeaderAccess* aHeader,
                                                                TnxBlockNumber aBlockNumber) {
  nxsePutU32(aHeader->Header + hhhHeaderSection, aBlockNumber);
}

// ---- Pinned segments -----------------------------------------------------------------------------

struct TnxSegmentedBlobEngine::Segment {
  // The pin keeps the block resident while data points into it. A Segment must be refetched after
  // any heap operation on its block, because data and size are read once at fetch time.
  TnxPinnedBlock pin;
  std::uint8_t* data = nullptr;
  std::uint16_t size = 0;
  TnxSegmentRef slot = 0;
  PnxBlock Block() const { return pin.Block(); }
  // Drops the pin and clears data together, so no pointer into an unpinned block is left behind.
  void Release() {
    pin.Release();
    data = nullptr;
  }
};

// The root keeps its block pinned for the whole operation; its segment
// pointer is refreshed after every heap operation (compaction moves it).
struct TnxSegmentedBlobEngine::Root : Segment {
  // nr is the masked blob number. heap is the block heap engine, kept so that Refresh can look the
  // segment up again by block and slot.
  TnxBlobNr nr = 0;
  TnxBaseBlockHeapEngine* heap = nullptr;
  // Re-reads the root's address and size by block and slot. A ReAlloc or Free in the same block
  // can compact it, so every root operation that touches the heap calls this before using data.
  void Refresh() { data = heap->GetSegment(Block(), slot, size); }
};

// Accepts only a heap BLOB descriptor. It registers a 4-byte header section under the descriptor's
// name, then builds the heap engine with a header handler bound to that section. With a
// transaction the section's four bytes are also set to zero, so the first management block starts
// as 0.
TnxSegmentedBlobEngine::TnxSegmentedBlobEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction* aTrans,
                                               const TnxBlockAccessArray& aFiles)
    : TnxBaseBlobEngine(aDescriptor, aTrans, aFiles) {
  auto* descriptor = platform::objectAs<TnxHeapBlobDescriptor>(aDescriptor);
  if (!descriptor) throw EnxSegmentedBlobEngineException(nxErrInvalidDesc, u"TnxHeapBlobDescriptor is required", {});
  const nxString section = platform::fromUtf8(descriptor->HeaderSection());
  {
    // The inner block ends the header access's lifetime before the heap engine is created.
    TnxOwned<TnxBaseFileHeaderAccess> access(bbeBlobFile->HeaderAccess(aTrans, aTrans != nullptr));
    if (aTrans) {
      beHeaderSection = access->RegisterHeaderSection(section, 4, true, false);
      nxsePutU32(access->Header + beHeaderSection, 0);
    } else {
      beHeaderSection = access->RegisterHeaderSection(section, 4, false, false);
    }
  }
  beHeapEngine.reset(TnxBaseHeapEngine::CreateEngine(descriptor->HeapDescriptor(), bbeBlobFile, CreateHeaderHandler()));
  // Without a heap descriptor CreateEngine yields nothing, and the engine cannot work, so
  // construction fails here.
  if (!beHeapEngine) throw EnxSegmentedBlobEngineException(nxErrInvalidDesc, u"A HeapDescriptor is required", {});
  // From table version 47005 on, FetchRoot masks blob numbers with the heap reference mask,
  // matching the references IncBlobNr produces through the heap engine.
  if (bseTableVersion >= 47005) bbeBlobNrMask = static_cast<TnxBlobNr>(beHeapEngine->bheHeapRefMask);
}

// Removes this engine's held value bytes from the process-wide total. FreeHeldValues sets
// bseValueBytes to zero after subtracting, so no byte is subtracted twice.
TnxSegmentedBlobEngine::~TnxSegmentedBlobEngine() { gHeldBytesNow.fetch_sub(bseValueBytes, std::memory_order_relaxed); }

TnxHeapHeaderHandler* TnxSegmentedBlobEngine::CreateHeaderHandler() {
  // The handler receives the section offset, so Get/SetFirstManagementBlock read and write exactly
  // the four bytes the constructor registered.
  return platform::create<TnxSegmentedBlobHeapHeaderHandler>(beHeaderSection);
}

// Runs the same descriptor checks as the constructor, plus the heap engine's own check, without
// building anything.
void TnxSegmentedBlobEngine::CheckEngineDescriptor(TnxDictionaryItem* aDescriptor) {
  auto* descriptor = platform::objectAs<TnxHeapBlobDescriptor>(aDescriptor);
  if (!descriptor)
    throw EnxSegmentedBlobEngineException(nxErrInvalidDesc, u"Blob descriptor must be a TnxHeapBlobDescriptor is required", {});
  if (!descriptor->HeapDescriptor()) throw EnxSegmentedBlobEngineException(nxErrInvalidDesc, u"A HeapDescriptor is required", {});
  TnxBaseHeapEngine::CheckValidBaseFromDescriptor(descriptor->HeapDescriptor());
}

// Every tree inconsistency goes through here with a short reason and the file name. GetBlobLength
// and Read turn an exception whose code is 11896 into their return value and rethrow any other.
void TnxSegmentedBlobEngine::RaiseTree(const char16_t* aWhat) {
  throw EnxSegmentedBlobEngineException(nxErrBlobGeneral, u"General BLOB error. [%s, %s]",
                                        {bbeBlobFile->baFile->FileName(), nxString(aWhat)});
}

// ---- Segments and roots ----------------------------------------------------------------------------

void TnxSegmentedBlobEngine::Fetch(TnxBaseTransaction* aTrans, TnxHeapRef aRef, bool aMarkDirty, Segment& aSegment) {
  // Releasing first means a reused Segment never keeps an earlier pin. The reference is masked and
  // its block checked against the file before pinning, and a zero-size segment counts as damage
  // rather than an empty value.
  aSegment.Release();
  const TnxHeapRef ref = aRef & beHeapEngine->bheHeapRefMask;
  if (!bbeBlobFile->ValidBlock(nxHeapRefBlock(ref), aTrans)) RaiseTree(u"reference outside the file");
  aSegment.slot = nxHeapRefSegment(ref) & beHeapEngine->bheBlockHeapEngine->SegmentRefMask();
  aSegment.data = nxGetPinnedSegment(*beHeapEngine, aTrans, ref, aMarkDirty, aSegment.size, aSegment.pin);
  if (aSegment.size == 0) RaiseTree(u"empty segment");
}

// Pins the root and checks its size against its tag. Example: a list root of 37 bytes (1 + 3 × 12)
// passes, one of 36 fails. A tiny root needs exactly 13 bytes and a length byte of 1 to 11. A link
// root needs at least 9 bytes: the tag plus the 8-byte source number.
void TnxSegmentedBlobEngine::FetchRoot(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, bool aMarkDirty, Root& aRoot) {
  aRoot.nr = aBlobNr & bbeBlobNrMask;
  const auto ref = static_cast<TnxHeapRef>(aRoot.nr);
  aRoot.heap = beHeapEngine->bheBlockHeapEngine.get();
  aRoot.slot = nxHeapRefSegment(ref) & aRoot.heap->SegmentRefMask();
  aRoot.data = nxGetPinnedSegment(*beHeapEngine, aTrans, ref, aMarkDirty, aRoot.size, aRoot.pin);
  // A zero-size root maps to 0xFF, which no tag uses, so the default case rejects it without
  // reading data[0].
  const std::uint8_t tag = aRoot.size ? aRoot.data[0] : 0xFF;
  bool ok;
  switch (tag) {
    case kEmpty:
      ok = aRoot.size == kRootSize;
      break;
    case kTiny:
      ok = aRoot.size == kRootSize && aRoot.data[12] >= 1 && aRoot.data[12] <= 11;
      break;
    case kData:
      ok = aRoot.size >= kRootSize;
      break;
    case kList:
      ok = aRoot.size >= kRootSize && (aRoot.size - 1) % kItemSize == 0;
      break;
    case kFile8:
    case kFile16:
      ok = aRoot.size >= kRootSize;
      break;
    case kLink8:
    case kLink16:
      ok = aRoot.size >= 9;
      break;
    default:
      ok = false;
  }
  if (!ok) RaiseTree(u"root size does not match its tag");
}

// Decodes the items of a list segment: item i has its reference at 1 + 12i and its end at 9 + 12i.
// Example: size 37 gives 3 items. Because size is at least 13, the result always has at least one
// item, which the callers' items.back() relies on.
std::vector<TnxSegmentedBlobEngine::Item> TnxSegmentedBlobEngine::ItemsOf(const std::uint8_t* aSegment,
                                                                          std::uint16_t aSize) {
  if (aSize < kRootSize || (aSize - 1) % kItemSize != 0) RaiseTree(u"link list size");
  std::vector<Item> items((aSize - 1) / kItemSize);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].ref = nxseGetU64(aSegment + 1 + kItemSize * i);
    items[i].end = nxseGetU32(aSegment + 9 + kItemSize * i);
  }
  return items;
}

// Ends must rise strictly above the subtree's start, so every child covers at least one byte.
// Example: start 100 with ends 150, 200 passes; ends 150, 150 raise.
void TnxSegmentedBlobEngine::CheckEnds(const std::vector<Item>& aItems, std::uint32_t aStart) {
  std::uint32_t previous = aStart;
  for (const Item& item : aItems) {
    if (item.end <= previous) RaiseTree(u"link list ends do not rise");
    previous = item.end;
  }
}

// Writes the items back to back with no tag, so callers pass the segment's data plus 1.
void TnxSegmentedBlobEngine::PutItems(std::uint8_t* aTarget, const std::vector<Item>& aItems) {
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    nxsePutU64(aTarget + kItemSize * i, aItems[i].ref);
    nxsePutU32(aTarget + kItemSize * i + 8, aItems[i].end);
  }
}

// Picks the first child whose end lies beyond the offset. An offset at or past the last end clamps
// to the last child, which is how appends reach the rightmost path. Example: ends 10, 20, 30 give
// index 0 for offset 5, index 2 for offset 20, and index 2 for offset 30.
std::size_t TnxSegmentedBlobEngine::ChildFor(const std::vector<Item>& aItems, std::uint32_t aOffset) {
  std::size_t i = 0;
  while (i < aItems.size() && aItems[i].end <= aOffset) ++i;
  return std::min(i, aItems.size() - 1);
}

// The length follows the tag. Empty is 0, tiny is byte 12, and a list is the end of its last item
// after the ends are checked. Data and any other tag give size − 1.
std::uint32_t TnxSegmentedBlobEngine::StoredLength(const Root& aRoot) {
  switch (aRoot.data[0]) {
    case kEmpty:
      return 0;
    case kTiny:
      return aRoot.data[12];
    case kData:
      return aRoot.size - 1u;
    case kList: {
      const std::vector<Item> items = ItemsOf(aRoot.data, aRoot.size);
      CheckEnds(items, 0);
      return items.back().end;
    }
    default:
      return aRoot.size - 1u;
  }
}

// Reads a name starting at aFrom until a zero character or the end of the segment. A name may
// therefore fill the segment with no terminator, as link roots do. Wide names take two bytes per
// character.
nxString TnxSegmentedBlobEngine::NameOf(const Root& aRoot, std::uint32_t aFrom) {
  nxString name;
  const bool wide = aRoot.data[0] == kFile16 || aRoot.data[0] == kLink16;
  if (wide) {
    for (std::uint32_t at = aFrom; at + 1 < aRoot.size; at += 2) {
      const char16_t c = nxseGetU16(aRoot.data + at);
      if (c == 0) break;
      name.push_back(c);
    }
  } else {
    for (std::uint32_t at = aFrom; at < aRoot.size && aRoot.data[at] != 0; ++at) name.push_back(aRoot.data[at]);
  }
  return name;
}

// AllocSegment answers 0 when the pieces cannot form one segment. Because roots must live in one
// segment, that case is a BLOB error.
TnxBlobNr TnxSegmentedBlobEngine::Store(TnxBaseTransaction* aTrans, std::span<const TnxHeapPiece> aPieces) {
  const TnxHeapRef ref = beHeapEngine->AllocSegment(aTrans, aPieces);
  if (ref == 0) RaiseTree(u"root larger than a segment");
  return static_cast<TnxBlobNr>(ref);
}

// A segment size above 0xFFFF cannot be expressed, so such a resize fails without reaching the
// heap. The refresh runs whether or not the resize succeeded, because either path may have moved
// data.
bool TnxSegmentedBlobEngine::ResizeRoot(Root& aRoot, std::uint32_t aSize) {
  const bool done =
      aSize <= 0xFFFF && aRoot.heap->ReAllocSegment(aRoot.Block(), static_cast<std::uint16_t>(aSize), aRoot.slot);
  aRoot.Refresh();
  return done;
}

// The room is the block's free space plus the root's own current size: the largest the root could
// become by growing in place. Example: 100 free bytes and a 13-byte root give 113.
std::uint32_t TnxSegmentedBlobEngine::RootRoom(Root& aRoot) {
  aRoot.Refresh();
  return std::uint32_t{aRoot.heap->GetFreespace(aRoot.Block())} + aRoot.size;
}

// Callers first make sure RootRoom is at least 1 + 12 × items, grouping the items until they fit,
// so the resize is only asserted here.
void TnxSegmentedBlobEngine::StoreRootItems(Root& aRoot, const std::vector<Item>& aItems) {
  nxAssert(ResizeRoot(aRoot, 1 + kItemSize * static_cast<std::uint32_t>(aItems.size())),
           "The root cannot hold its link list");
  aRoot.data[0] = kList;
  PutItems(aRoot.data + 1, aItems);
}

// Frees one segment without looking at its tag. It is used only where the segment's children are
// already taken over.
void TnxSegmentedBlobEngine::FreeSegment(TnxBaseTransaction* aTrans, TnxHeapRef aRef) {
  Segment s;
  Fetch(aTrans, aRef, true, s);
  beHeapEngine->bheBlockHeapEngine->FreeSegment(s.Block(), s.slot);
}

// Frees the children first and the node last. The items are copied and the pin released before
// recursing, because freeing children can compact this block. The node is therefore fetched again
// before it is freed itself.
void TnxSegmentedBlobEngine::FreeTree(TnxBaseTransaction* aTrans, TnxHeapRef aRef, int aDepth) {
  if (aDepth > kMaxDepth) RaiseTree(u"tree too deep");
  Segment s;
  Fetch(aTrans, aRef, true, s);
  if (s.data[0] == kList) {
    const std::vector<Item> items = ItemsOf(s.data, s.size);
    s.Release();
    for (const Item& item : items) FreeTree(aTrans, item.ref, aDepth + 1);
    Fetch(aTrans, aRef, true, s);
  } else if (s.data[0] != kData) {
    RaiseTree(u"segment is neither data nor a link list");
  }
  beHeapEngine->bheBlockHeapEngine->FreeSegment(s.Block(), s.slot);
}

// ---- Simple operations ---------------------------------------------------------------------------

void TnxSegmentedBlobEngine::AddBlob(TnxBaseTransaction* aTrans, TnxBlobNr& aBlobNr) {
  // Thirteen zero bytes form a valid empty root, since kEmpty is 0.
  static const std::uint8_t empty[kRootSize] = {};
  const TnxHeapPiece pieces[] = {{empty, kRootSize}};
  aBlobNr = Store(aTrans, pieces);
}

// A link kept in its number holds the link table index in bits 56–59 and the source blob number in
// the low 56 bits. Example: 0xF3000000000000AB names table 3 with source 0xAB. An index not yet
// registered is an invalid handle.
bool TnxSegmentedBlobEngine::NumberLink(TnxBlobNr aBlobNr, nxString& aTableName, TnxBlobNr& aSourceNr) const {
  if (!IsNumberLink(aBlobNr)) return false;
  const auto nr = static_cast<std::uint64_t>(aBlobNr);
  const auto table = static_cast<std::uint32_t>((nr >> 56) & 0xF);
  if (table >= bseLinkTableCount.load(std::memory_order_acquire))
    throw EnxSegmentedBlobEngineException(nxErrInvalidBlobHandle);
  aTableName = bseLinkTables[table];
  aSourceNr = static_cast<TnxBlobNr>(nr & ((std::uint64_t{1} << 56) - 1));
  return true;
}

// Keeps a small value in memory and answers a number marked 0xE in its top nibble. It refuses when
// values in numbers are off, the value is too long, or the total would pass the limit. Places
// count from 1 across all values this engine ever held (freed ones included), so a number from
// before FreeHeldValues can never name a newer value. A place reaching bit 60 is refused.
bool TnxSegmentedBlobEngine::AddHeldValue(const void* aData, std::uint32_t aLen, TnxBlobNr& aBlobNr) {
  if (!bseValuesInNumbers || aLen > kHeldValueMax) return false;
  std::lock_guard<platform::CriticalSection> guard(bseValuesLock);
  if (bseValueBytes + aLen > kHeldBytesMax) return false;
  const std::uint64_t place = bseValuesFreed + bseValues.size() + 1;
  if (place >> 60) return false;
  constexpr std::size_t kChunk = std::size_t{64} << 10;
  static_assert(kChunk >= kHeldValueMax);
  // Values never span chunks. A value that does not fit in what is left starts a new 64 KB chunk,
  // and the old chunk's tail stays unused. Since a chunk is at least the largest value, one new
  // chunk is always enough.
  if (aLen > bseChunkLeft) {
    bseValueChunks.push_back(std::make_unique_for_overwrite<char[]>(kChunk));
    bseChunkLeft = kChunk;
  }
  char* at = bseValueChunks.back().get() + (kChunk - bseChunkLeft);
  if (aLen > 0) std::memcpy(at, aData, aLen);
  bseChunkLeft -= aLen;
  // Adding at the back of the deque leaves references to earlier elements valid, so pointers
  // already handed out by HeldValue stay good until FreeHeldValues.
  bseValues.emplace_back(at, aLen);
  bseValueBytes += aLen;
  // Example: place 5 gives 0xE000000000000005.
  aBlobNr = static_cast<TnxBlobNr>((std::uint64_t{0xE} << 60) | place);
  gHeldValuesMade.fetch_add(1, std::memory_order_relaxed);
  gHeldBytesNow.fetch_add(aLen, std::memory_order_relaxed);
  return true;
}

// Numbers that are not held values answer nullptr, so callers can try this after NumberLink.
// Example: with 10 places freed and 3 values held, places 11 to 13 map to indexes 0 to 2. Place 10
// or 14 is an invalid handle.
const std::string_view* TnxSegmentedBlobEngine::HeldValue(TnxBlobNr aBlobNr) const {
  if (!IsNumberValue(aBlobNr)) return nullptr;
  const std::uint64_t place = static_cast<std::uint64_t>(aBlobNr) & ((std::uint64_t{1} << 60) - 1);
  std::lock_guard<platform::CriticalSection> guard(bseValuesLock);
  if (place <= bseValuesFreed || place - bseValuesFreed > bseValues.size())
    throw EnxSegmentedBlobEngineException(nxErrInvalidBlobHandle);
  return &bseValues[place - bseValuesFreed - 1];
}

// Everything is swapped out under the lock. The views and chunks are then destroyed when the
// locals leave the block, after the lock is already released. Advancing bseValuesFreed makes
// HeldValue reject the numbers of the dropped values.
void TnxSegmentedBlobEngine::FreeHeldValues() {
  std::deque<std::string_view> freed;
  std::vector<std::unique_ptr<char[]>> freedChunks;
  {
    std::lock_guard<platform::CriticalSection> guard(bseValuesLock);
    bseValuesFreed += bseValues.size();
    freed.swap(bseValues);
    freedChunks.swap(bseValueChunks);
    bseChunkLeft = 0;
    gHeldBytesNow.fetch_sub(bseValueBytes, std::memory_order_relaxed);
    bseValueBytes = 0;
  }
}

// Read under the lock, because AddHeldValue and FreeHeldValues change the total under it.
std::size_t TnxSegmentedBlobEngine::HeldBytes() const {
  std::lock_guard<platform::CriticalSection> guard(bseValuesLock);
  return bseValueBytes;
}

std::uint64_t TnxSegmentedBlobEngine::HeldBytesNow() { return gHeldBytesNow.load(std::memory_order_relaxed); }

std::uint64_t TnxSegmentedBlobEngine::HeldValuesMade() { return gHeldValuesMade.load(std::memory_order_relaxed); }

std::uint64_t TnxSegmentedBlobEngine::LinksMade() { return gLinksMade.load(std::memory_order_relaxed); }

// Every call is counted. A link is kept in its number only when that is enabled and the source
// number is nonzero and fits in 56 bits. The table name must already be registered or find a free
// slot. Example: table index 2 with source 0x1234 gives 0xF200000000001234. Otherwise a root is
// stored: tag, 8-byte source number, then the name with no terminator.
void TnxSegmentedBlobEngine::AddBlobLink(TnxBaseTransaction* aTrans, const nxString& aTableName, TnxBlobNr aTableBlobNr,
                                         TnxBlobNr& aBlobNr) {
  gLinksMade.fetch_add(1, std::memory_order_relaxed);
  const auto source = static_cast<std::uint64_t>(aTableBlobNr);
  if (bseLinksInNumbers && source != 0 && (source >> 56) == 0) {
    const std::uint32_t count = bseLinkTableCount.load(std::memory_order_acquire);
    std::uint32_t table = 0;
    while (table < count && bseLinkTables[table] != aTableName) ++table;
    // The name is written before the count is published with release ordering. A reader that loads
    // the count with acquire ordering therefore also sees the name.
    if (table == count && count < bseLinkTables.size()) {
      bseLinkTables[table] = aTableName;
      bseLinkTableCount.store(count + 1, std::memory_order_release);
    }
    // Reading the count again covers a name just registered. When every slot is taken and the name
    // is absent, table equals count and the link falls through to a stored root.
    if (table < bseLinkTableCount.load(std::memory_order_acquire)) {
      aBlobNr = static_cast<TnxBlobNr>((std::uint64_t{0xF} << 60) | (std::uint64_t{table} << 56) | source);
      return;
    }
  }
  std::vector<std::uint8_t> root(9);
  // From table version 30000 on, names take two bytes per character, low byte first. Before that
  // they take one byte, and characters above 255 become '?'.
  const bool wide = bseTableVersion >= 30000;
  root[0] = wide ? kLink16 : kLink8;
  nxsePutU64(root.data() + 1, aTableBlobNr);
  for (char16_t c : aTableName) {
    if (wide) {
      root.push_back(static_cast<std::uint8_t>(c));
      root.push_back(static_cast<std::uint8_t>(c >> 8));
    } else {
      root.push_back(c < 256 ? static_cast<std::uint8_t>(c) : '?');
    }
  }
  const TnxHeapPiece pieces[] = {{root.data(), static_cast<std::uint32_t>(root.size())}};
  aBlobNr = Store(aTrans, pieces);
}

void TnxSegmentedBlobEngine::AddFileBlob(TnxBaseTransaction* aTrans, const nxString& aFileName, TnxBlobNr& aBlobNr) {
  std::vector<std::uint8_t> root(1);
  const bool wide = bseTableVersion >= 30000;
  root[0] = wide ? kFile16 : kFile8;
  for (char16_t c : aFileName) {
    if (wide) {
      root.push_back(static_cast<std::uint8_t>(c));
      root.push_back(static_cast<std::uint8_t>(c >> 8));
    } else {
      root.push_back(c < 256 ? static_cast<std::uint8_t>(c) : '?');
    }
  }
  // Short names are padded with zeros up to the minimum root size. NameOf stops at the first zero,
  // so the padding never shows in the name.
  if (root.size() < kRootSize) root.resize(kRootSize, 0);
  const TnxHeapPiece pieces[] = {{root.data(), static_cast<std::uint32_t>(root.size())}};
  aBlobNr = Store(aTrans, pieces);
}

void TnxSegmentedBlobEngine::DeleteBlob(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr) {
  // A link or a value kept in its number has nothing stored.
  if (IsHeldInNumber(aBlobNr)) return;
  Root root;
  // Only list roots own child segments. Truncating to 0 frees every child and zeroes the root.
  // Truncate works on its own Root, so this root is refreshed before it is freed in turn.
  FetchRoot(aTrans, aBlobNr, true, root);
  if (root.data[0] == kList) {
    Truncate(aTrans, aBlobNr, 0);
    root.Refresh();
  }
  root.heap->FreeSegment(root.Block(), root.slot);
}

bool TnxSegmentedBlobEngine::FreeBlob(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr) {
  // Frees only a root that is still empty, and only inside a transaction. The result says whether
  // anything was freed.
  if (!aTrans || IsHeldInNumber(aBlobNr)) return false;
  Root root;
  FetchRoot(aTrans, aBlobNr, true, root);
  if (root.data[0] != kEmpty) return false;
  root.heap->FreeSegment(root.Block(), root.slot);
  return true;
}

// Returns 0 with aLength set, or an error code. The sources are tried in order: a link in the
// number, a value in memory, then the stored root. File roots ask the file; link roots ask
// aLengthMethod, and without one they answer 11896.
std::uint32_t TnxSegmentedBlobEngine::GetBlobLength(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr,
                                                    const TnxBlobLinkGetLength& aLengthMethod, std::uint32_t& aLength) {
  nxString linked;
  TnxBlobNr linkedNr = 0;
  if (NumberLink(aBlobNr, linked, linkedNr)) return aLengthMethod ? aLengthMethod(linked, linkedNr, aLength) : 11896;
  if (const std::string_view* held = HeldValue(aBlobNr)) {
    aLength = static_cast<std::uint32_t>(held->size());
    return 0;
  }
  try {
    Root root;
    FetchRoot(aTrans, aBlobNr, false, root);
    switch (root.data[0]) {
      case kFile8:
      case kFile16: {
        const nxString name = NameOf(root, 1);
        root.Release();
        return GetFileBlobLength(name, aLength);
      }
      case kLink8:
      case kLink16: {
        const nxString name = NameOf(root, 9);
        const TnxBlobNr source = nxseGetU64(root.data + 1);
        root.Release();
        return aLengthMethod ? aLengthMethod(name, source, aLength) : 11896;
      }
      default:
        aLength = StoredLength(root);
        return 0;
    }
  } catch (const EnxSegmentedBlobEngineException& e) {
    // A damaged tree is the BLOB error this call answers.
    if (e.ErrorCode() != 11896) throw;
    return 11896;
  }
}

// A number-held value or link never names a file.
bool TnxSegmentedBlobEngine::IsFileBlob(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, nxString& aFileName) {
  if (IsHeldInNumber(aBlobNr)) return false;
  Root root;
  FetchRoot(aTrans, aBlobNr, false, root);
  if (root.data[0] != kFile8 && root.data[0] != kFile16) return false;
  aFileName = NameOf(root, 1);
  return true;
}

// Links kept in the number are decoded without touching the file. Held values are not links.
bool TnxSegmentedBlobEngine::IsBlobLink(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, nxString& aSrcTableName,
                                        TnxBlobNr& aSrcTableBlobNr) {
  if (NumberLink(aBlobNr, aSrcTableName, aSrcTableBlobNr)) return true;
  if (IsNumberValue(aBlobNr)) return false;
  Root root;
  FetchRoot(aTrans, aBlobNr, false, root);
  if (root.data[0] != kLink8 && root.data[0] != kLink16) return false;
  aSrcTableName = NameOf(root, 9);
  aSrcTableBlobNr = nxseGetU64(root.data + 1);
  return true;
}

// The heap engine rolls back before the base engine.
void TnxSegmentedBlobEngine::Rollback(TnxBaseTransaction* aTrans) {
  beHeapEngine->Rollback(aTrans);
  TnxBaseBlobEngine::Rollback(aTrans);
}

// Before version 47005, and for numbers that hold a value or link, the number is left as it is.
// Otherwise the heap engine adjusts the reference the number stands for.
void TnxSegmentedBlobEngine::IncBlobNr(TnxBlobNr& aBlobNr) {
  if (bseTableVersion < 47005 || IsHeldInNumber(aBlobNr)) return;
  auto ref = static_cast<TnxHeapRef>(aBlobNr);
  beHeapEngine->IncHeapRef(ref);
  aBlobNr = static_cast<TnxBlobNr>(ref);
}

// ---- Reading ------------------------------------------------------------------------------------------

void TnxSegmentedBlobEngine::ReadTree(TnxBaseTransaction* aTrans, const std::vector<Item>& aItems, std::uint32_t aStart,
                                      std::uint32_t& aOffset, std::uint32_t& aRemaining, const Sink& aSink,
                                      int aDepth) {
  // Feeds the sink contiguous slices starting at aOffset. aOffset and aRemaining are shared by
  // reference through the recursion, so a nested list continues where its parent stopped. Example:
  // ends 10, 20 from start 0, offset 15 and remaining 8: child 1 covers 10 to 20 and sends bytes
  // 15 to 19 (data + 1 + 5). Offset becomes 20 and remaining 3, and the loop ends.
  if (aDepth > kMaxDepth) RaiseTree(u"tree too deep");
  CheckEnds(aItems, aStart);
  for (std::size_t i = ChildFor(aItems, aOffset); aRemaining > 0 && i < aItems.size(); ++i) {
    // A child starts where its left sibling ends. The first child starts at the subtree's start.
    const std::uint32_t start = i ? aItems[i - 1].end : aStart;
    const std::uint32_t end = aItems[i].end;
    Segment s;
    Fetch(aTrans, aItems[i].ref, false, s);
    if (s.data[0] == kData) {
      // A data segment must hold exactly the bytes its item covers. Otherwise the offsets in the
      // tree above would not match what is stored.
      if (s.size < 2 || s.size - 1u != end - start) RaiseTree(u"data segment does not match its item");
      const std::uint32_t n = std::min(aRemaining, end - aOffset);
      aSink(s.data + 1 + (aOffset - start), n);
      aOffset += n;
      aRemaining -= n;
    } else if (s.data[0] == kList) {
      const std::vector<Item> items = ItemsOf(s.data, s.size);
      s.Release();
      // A nested list must end where its item ends. Its start is passed down so that CheckEnds
      // also checks its first end.
      if (items.back().end != end) RaiseTree(u"link list does not match its item");
      ReadTree(aTrans, items, start, aOffset, aRemaining, aSink, aDepth + 1);
    } else {
      RaiseTree(u"segment is neither data nor a link list");
    }
  }
}

std::uint32_t TnxSegmentedBlobEngine::Read(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                           std::uint32_t aLen, const TnxBlobLinkRead& aReadMethod, TStream& aStream) {
  nxString linked;
  TnxBlobNr linkedNr = 0;
  if (NumberLink(aBlobNr, linked, linkedNr))
    return aReadMethod ? aReadMethod(linked, linkedNr, aOffset, aLen, aStream) : 11896;
  if (const std::string_view* held = HeldValue(aBlobNr)) {
    // Reading at or past the end, or zero bytes, writes nothing and still succeeds.
    if (aOffset >= held->size() || aLen == 0) return 0;
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(aLen, held->size() - aOffset));
    aStream.WriteBuffer(held->data() + aOffset, static_cast<std::int32_t>(count));
    return 0;
  }
  try {
    Root root;
    FetchRoot(aTrans, aBlobNr, false, root);
    const std::uint8_t tag = root.data[0];
    if (tag == kFile8 || tag == kFile16) {
      const nxString name = NameOf(root, 1);
      root.Release();
      return ReadFileBlob(name, aOffset, aLen, aStream);
    }
    if (tag == kLink8 || tag == kLink16) {
      const nxString name = NameOf(root, 9);
      const TnxBlobNr source = nxseGetU64(root.data + 1);
      root.Release();
      return aReadMethod ? aReadMethod(name, source, aOffset, aLen, aStream) : 11896;
    }
    // Empty, tiny and data roots keep their bytes right after the tag. Example: a data root of
    // length 20 read at offset 15 for 10 bytes writes 5 bytes from data + 16.
    const std::uint32_t length = StoredLength(root);
    if (aOffset >= length || aLen == 0) return 0;
    std::uint32_t remaining = std::min(aLen, length - aOffset);
    if (tag != kList) {
      aStream.WriteBuffer(root.data + 1 + aOffset, static_cast<std::int32_t>(remaining));
      return 0;
    }
    const std::vector<Item> items = ItemsOf(root.data, root.size);
    root.Release();
    std::uint32_t offset = aOffset;
    ReadTree(
        aTrans, items, 0, offset, remaining,
        [&](const std::uint8_t* aData, std::uint32_t aCount) {
          aStream.WriteBuffer(aData, static_cast<std::int32_t>(aCount));
        },
        1);
    return 0;
  } catch (const EnxSegmentedBlobEngineException& e) {
    if (e.ErrorCode() != 11896) throw;
    return 11896;
  }
}

// Refuses links, file roots and anything longer than aMax, leaving aBytes unchanged. Tree errors
// propagate here, unlike in Read.
bool TnxSegmentedBlobEngine::ReadWhole(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::uint32_t aMax,
                                       std::string& aBytes) {
  if (IsNumberLink(aBlobNr)) return false;
  if (const std::string_view* held = HeldValue(aBlobNr)) {
    if (held->size() > aMax) return false;
    aBytes.assign(held->data(), held->size());
    return true;
  }
  Root root;
  FetchRoot(aTrans, aBlobNr, false, root);
  const std::uint8_t tag = root.data[0];
  if (tag != kEmpty && tag != kTiny && tag != kData && tag != kList) return false;
  if (tag != kList) {
    const std::uint32_t length = StoredLength(root);
    if (length > aMax) return false;
    aBytes.assign(reinterpret_cast<const char*>(root.data) + 1, length);
    return true;
  }
  const std::vector<Item> items = ItemsOf(root.data, root.size);
  root.Release();
  CheckEnds(items, 0);
  const std::uint32_t length = items.back().end;
  if (length > aMax) return false;
  aBytes.clear();
  aBytes.reserve(length);
  std::uint32_t offset = 0;
  std::uint32_t remaining = length;
  ReadTree(
      aTrans, items, 0, offset, remaining,
      [&](const std::uint8_t* aData, std::uint32_t aCount) {
        aBytes.append(reinterpret_cast<const char*>(aData), aCount);
      },
      1);
  // A tree that delivers fewer bytes than its ends claim gives false.
  return aBytes.size() == length;
}

// ---- Writing ------------------------------------------------------------------------------------------

TnxSegmentedBlobEngine::Item TnxSegmentedBlobEngine::AllocData(TnxBaseTransaction* aTrans, Cursor& aCursor,
                                                               std::uint32_t aStart) {
  // The heap stores as much of the cursor's rest as one segment takes, and size reports the bytes
  // stored including the tag. The cursor moves past the stored bytes. Example: aStart 1000 and
  // size 4001 store 4000 bytes, giving an item ending at 5000.
  const std::uint8_t tag = kData;
  const TnxHeapPiece pieces[] = {{&tag, 1}, {aCursor.src, aCursor.remaining}};
  std::uint16_t size = 0;
  const TnxHeapRef ref = beHeapEngine->AllocSegmentEx(aTrans, pieces, 2, size, 0, 1, false);
  nxAssert(ref != 0 && size >= 2, "No data segment could be made");
  aCursor.Advance(size - 1u);
  return {ref, aStart + size - 1u};
}

// Packs consecutive items into new list segments, as many per segment as the heap takes (counted
// from the size it reports). Each group becomes one item ending where its last member ends.
// Example: 700 items in segments of 340 become 3 items. Callers repeat until the list fits the
// root.
void TnxSegmentedBlobEngine::Group(TnxBaseTransaction* aTrans, std::vector<Item>& aItems) {
  std::vector<Item> grouped;
  std::vector<std::uint8_t> bytes;
  for (std::size_t from = 0; from < aItems.size();) {
    const std::vector<Item> rest(aItems.begin() + static_cast<std::ptrdiff_t>(from), aItems.end());
    bytes.assign(kItemSize * rest.size(), 0);
    PutItems(bytes.data(), rest);
    const std::uint8_t tag = kList;
    const TnxHeapPiece pieces[] = {{&tag, 1}, {bytes.data(), static_cast<std::uint32_t>(bytes.size())}};
    std::uint16_t size = 0;
    const TnxHeapRef ref = beHeapEngine->AllocSegmentEx(aTrans, pieces, 13, size, 1, kItemSize, true);
    nxAssert(ref != 0 && size >= 13, "No link list segment could be made");
    const std::size_t taken = (size - 1u) / kItemSize;
    from += taken;
    grouped.push_back({ref, aItems[from - 1].end});
  }
  aItems = std::move(grouped);
}

void TnxSegmentedBlobEngine::WriteSubtree(TnxBaseTransaction* aTrans, Item& aItem, std::uint32_t aStart, bool aLastPath,
                                          Cursor& aCursor, std::vector<Item>& aNewItems, int aDepth) {
  // Overwrites the subtree under aItem from the cursor's offset. Only the rightmost path
  // (aLastPath) may go past the current end. Items for appended bytes that this level cannot hold
  // go into aNewItems, for the parent to absorb or pass up. aItem's ref and end are updated in
  // place, and the parent writes them back.
  if (aDepth > kMaxDepth) RaiseTree(u"tree too deep");
  Segment s;
  Fetch(aTrans, aItem.ref, true, s);
  if (s.data[0] == kData) {
    const std::uint32_t size = s.size;
    if (size < 2 || size - 1 != aItem.end - aStart) RaiseTree(u"data segment does not match its item");
    // p is the position in the segment: the tag byte plus the offset within this segment.
    const std::uint32_t p = 1 + (aCursor.offset - aStart);
    // Example: a 101-byte segment covering 0 to 100 with the cursor at 60 gives p = 61. If the
    // reallocation grows it to 301, it keeps its first 61 bytes and takes 240 cursor bytes, and
    // the end moves from 100 to 300.
    if (aLastPath && aCursor.remaining > aItem.end - aCursor.offset) {
      // Grow the last data segment first (in place, or moved), then add.
      const TnxHeapPiece pieces[] = {{nullptr, p}, {aCursor.src, aCursor.remaining}};
      std::uint16_t grown = 0;
      const TnxHeapRef ref = beHeapEngine->ReAllocSegmentEx(aTrans, s.Block(), s.slot, pieces,
                                                            static_cast<std::uint16_t>(size), grown, 0, 1, false);
      s.Release();
      nxAssert(ref != 0 && grown >= size, "A data segment could not keep its size");
      aCursor.Advance(grown - p);
      aItem.ref = ref;
      aItem.end += grown - size;
      std::uint32_t end = aItem.end;
      // Bytes that did not fit in the grown segment go into new data segments, which follow it as
      // siblings.
      while (aCursor.remaining > 0) {
        aNewItems.push_back(AllocData(aTrans, aCursor, end));
        end = aNewItems.back().end;
      }
    } else {
      // Inside the current end, bytes are overwritten in place up to this segment's end. The
      // caller's loop carries the rest into the next sibling.
      const std::uint32_t n = std::min(aCursor.remaining, aItem.end - aCursor.offset);
      std::memcpy(s.data + p, aCursor.src, n);
      aCursor.Advance(n);
    }
    return;
  }
  if (s.data[0] != kList) RaiseTree(u"segment is neither data nor a link list");
  std::vector<Item> items = ItemsOf(s.data, s.size);
  // The pin is released before the children are written, since their reallocations can move this
  // segment. It is fetched again afterwards, and the items, whose refs and ends may have changed,
  // are written back.
  s.Release();
  CheckEnds(items, aStart);
  if (items.back().end != aItem.end) RaiseTree(u"link list does not match its item");
  std::vector<Item> childNew;
  for (std::size_t i = ChildFor(items, aCursor.offset); aCursor.remaining > 0 && i < items.size(); ++i)
    WriteSubtree(aTrans, items[i], i ? items[i - 1].end : aStart, aLastPath && i + 1 == items.size(), aCursor, childNew,
                 aDepth + 1);
  Fetch(aTrans, aItem.ref, true, s);
  PutItems(s.data + 1, items);
  if (childNew.empty()) {
    // With no new items the last child may still have grown in place, so the end follows its new
    // end.
    aItem.end = std::max(aItem.end, items.back().end);
    return;
  }
  // Absorb the new items of the last child as far as this list can grow.
  std::vector<std::uint8_t> bytes(kItemSize * childNew.size());
  PutItems(bytes.data(), childNew);
  // The list grows in place, keeping its current bytes and appending as many of the new items as
  // fit. Example: current 37 bytes (3 items) grown to 61 absorbs 2.
  const std::uint16_t current = s.size;
  const TnxHeapPiece pieces[] = {{nullptr, current}, {bytes.data(), static_cast<std::uint32_t>(bytes.size())}};
  std::uint16_t size = 0;
  const TnxHeapRef ref =
      beHeapEngine->ReAllocSegmentEx(aTrans, s.Block(), s.slot, pieces, current, size, 1, kItemSize, true);
  s.Release();
  nxAssert(ref != 0 && size >= current, "A link list could not keep its size");
  const std::size_t absorbed = (size - current) / kItemSize;
  aItem.ref = ref;
  // The end is that of the last absorbed new item, or else that of the last old child.
  aItem.end = absorbed ? childNew[absorbed - 1].end : items.back().end;
  // Items that could not be absorbed are grouped into new list segments and handed up as this
  // level's new items, so they become siblings of aItem.
  std::vector<Item> rest(childNew.begin() + static_cast<std::ptrdiff_t>(absorbed), childNew.end());
  if (!rest.empty()) {
    Group(aTrans, rest);
    aNewItems.insert(aNewItems.end(), rest.begin(), rest.end());
  }
}

void TnxSegmentedBlobEngine::Write(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                   std::uint32_t aLen, const void* aBlob) {
  // Values and links held in numbers, and file and link roots, cannot be written. An offset may
  // equal the length, which appends, but may not exceed it. A total past 32 bits is refused.
  if (IsHeldInNumber(aBlobNr)) throw EnxSegmentedBlobEngineException(nxErrReadOnlyField);
  Root root;
  FetchRoot(aTrans, aBlobNr, true, root);
  const std::uint8_t tag = root.data[0];
  if (tag == kFile8 || tag == kFile16 || tag == kLink8 || tag == kLink16) throw EnxSegmentedBlobEngineException(nxErrReadOnlyField);
  const std::uint32_t length = StoredLength(root);
  if (aOffset > length)
    throw EnxSegmentedBlobEngineException(
        nxErrInvalidBlobOffset, u"Offset value is greater than the length of the BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->baFile->FileName(), static_cast<std::int64_t>(root.nr), static_cast<std::int64_t>(aOffset),
         static_cast<std::int64_t>(length)});
  // A zero-length write changes nothing, not even the root's tag.
  if (aLen == 0) return;
  if (std::uint64_t{aOffset} + aLen > 0xFFFFFFFFu) throw EnxSegmentedBlobEngineException(nxErrBlobTooLarge);
  const std::uint32_t newLength = std::max(aOffset + aLen, length);
  Cursor cursor{static_cast<const std::uint8_t*>(aBlob), aLen, aOffset};

  if (tag != kList) {
    // Up to 11 bytes fit in the 13-byte root as tiny. Example: writing 5 bytes to an empty root
    // fills bytes 1 to 5, sets byte 12 to 5 and sets the tag to tiny.
    if (newLength <= 11) {
      std::memcpy(root.data + 1 + aOffset, aBlob, aLen);
      root.data[12] = static_cast<std::uint8_t>(newLength);
      root.data[0] = kTiny;
      return;
    }
    // The room test can promise up to 4 bytes more than the segment's
    // rounded footprint finds: a root that cannot grow becomes a link list.
    if (newLength == length ||
        (RootRoom(root) >= newLength + 1 && (newLength + 1 <= root.size || ResizeRoot(root, newLength + 1)))) {
      std::memcpy(root.data + 1 + aOffset, aBlob, aLen);
      root.data[0] = kData;
      return;
    }
    // The root becomes a link list over new data segments: first the kept
    // bytes before aOffset, then the new data.
    std::vector<std::uint8_t> kept(root.data + 1, root.data + 1 + aOffset);
    std::vector<Item> items;
    std::uint32_t end = 0, keptLeft = aOffset;
    // Each new segment takes kept bytes first and continues with new data in the same segment.
    // Example: 5000 kept bytes with 4000-byte segments: the first takes 4000 kept bytes; the
    // second takes the last 1000 kept and 3000 new, so the cursor advances 3000.
    while (keptLeft > 0) {
      const std::uint8_t dataTag = kData;
      const TnxHeapPiece pieces[] = {
          {&dataTag, 1}, {kept.data() + (aOffset - keptLeft), keptLeft}, {cursor.src, cursor.remaining}};
      std::uint16_t size = 0;
      const TnxHeapRef ref = beHeapEngine->AllocSegmentEx(aTrans, pieces, 2, size, 0, 1, false);
      nxAssert(ref != 0 && size >= 2, "No data segment could be made");
      const std::uint32_t n = size - 1u, fromKept = std::min(n, keptLeft);
      keptLeft -= fromKept;
      cursor.Advance(n - fromKept);
      end += n;
      items.push_back({ref, end});
    }
    while (cursor.remaining > 0) {
      items.push_back(AllocData(aTrans, cursor, end));
      end = items.back().end;
    }
    nxAssert(end == newLength, "New data segments do not add up to the length");
    while (RootRoom(root) < 1 + kItemSize * items.size()) Group(aTrans, items);
    StoreRootItems(root, items);
    return;
  }

  std::vector<Item> items = ItemsOf(root.data, root.size);
  std::vector<Item> added;
  // Only the last root item lies on the path that may extend the BLOB.
  for (std::size_t i = ChildFor(items, aOffset); cursor.remaining > 0 && i < items.size(); ++i)
    WriteSubtree(aTrans, items[i], i ? items[i - 1].end : 0, i + 1 == items.size(), cursor, added, 1);
  if (added.empty()) {
    // The child writes may have moved the root in its block. The item count is unchanged, so the
    // refreshed root takes the updated items at its current size.
    root.Refresh();
    PutItems(root.data + 1, items);
    return;
  }
  // Appended items become root items, grouped until they fit.
  items.insert(items.end(), added.begin(), added.end());
  while (RootRoom(root) < 1 + kItemSize * items.size()) Group(aTrans, items);
  StoreRootItems(root, items);
}

// ---- Changing in place --------------------------------------------------------------------------------

class TnxSegmentedBlobEngine::Bytes final : public TnxBlobBytes {
 public:
  // Byte access for Modify. Tiny and data roots hand out their own bytes. For a list, each data
  // segment reached stays pinned and dirty in held_, so every reference returned stays valid while
  // this object lives. Grow drops all pins before calling Write, since Write may move segments,
  // and then loads the root again.
  Bytes(TnxSegmentedBlobEngine& aEngine, TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr)
      : e_(aEngine), trans_(aTrans), nr_(aBlobNr) {
    Load();
  }
  std::uint32_t Length() override { return length_; }
  void Grow(std::uint32_t aLength) override {
    if (aLength <= length_) return;
    held_.clear();
    root_.Release();
    const std::vector<std::uint8_t> zeros(aLength - length_, 0);
    e_.Write(trans_, nr_, length_, aLength - length_, zeros.data());
    Load();
  }
  std::uint8_t& At(std::uint32_t aOffset) override {
    nxAssert(aOffset < length_, "BLOB byte beyond the length");
    // Tiny and data roots keep their bytes after the tag.
    if (!list_) return root_.data[1 + aOffset];
    // A byte in a segment already held is served without another descent.
    for (Held& h : held_)
      if (aOffset >= h.start && aOffset < h.end) return h.segment.data[1 + (aOffset - h.start)];
    std::vector<Item> items = rootItems_;
    std::uint32_t start = 0;
    // Descends by ChildFor, checking ends at each level. List segments are read clean. Only the
    // final data segment is fetched again as dirty, since only its bytes are handed out for
    // change.
    for (int depth = 1;; ++depth) {
      if (depth > kMaxDepth) e_.RaiseTree(u"tree too deep");
      const std::size_t i = ChildFor(items, aOffset);
      const std::uint32_t from = i ? items[i - 1].end : start, end = items[i].end;
      Segment s;
      e_.Fetch(trans_, items[i].ref, false, s);
      if (s.data[0] == kList) {
        std::vector<Item> below = e_.ItemsOf(s.data, s.size);
        e_.CheckEnds(below, from);
        if (below.back().end != end) e_.RaiseTree(u"link list does not match its item");
        items = std::move(below);
        start = from;
        continue;
      }
      if (s.data[0] != kData) e_.RaiseTree(u"segment is neither data nor a link list");
      if (s.size < 2 || s.size - 1u != end - from) e_.RaiseTree(u"data segment does not match its item");
      e_.Fetch(trans_, items[i].ref, true, s);
      held_.push_back({std::move(s), from, end});
      return held_.back().segment.data[1 + (aOffset - from)];
    }
  }

 private:
  // A pinned data segment and the absolute byte range [start, end) it covers.
  struct Held {
    Segment segment;
    std::uint32_t start, end;
  };
  // The root is pinned dirty for the object's lifetime. File and link roots cannot be changed.
  void Load() {
    e_.FetchRoot(trans_, nr_, true, root_);
    const std::uint8_t tag = root_.data[0];
    if (tag == kFile8 || tag == kFile16 || tag == kLink8 || tag == kLink16)
      throw EnxSegmentedBlobEngineException(nxErrReadOnlyField);
    length_ = e_.StoredLength(root_);
    list_ = tag == kList;
    if (list_) rootItems_ = e_.ItemsOf(root_.data, root_.size);
  }

  TnxSegmentedBlobEngine& e_;
  TnxBaseTransaction* trans_;
  TnxBlobNr nr_;
  Root root_;
  std::uint32_t length_ = 0;
  bool list_ = false;
  std::vector<Item> rootItems_;
  // The pins in held_ last until the object is destroyed or Grow runs.
  std::vector<Held> held_;
};

void TnxSegmentedBlobEngine::Modify(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, const TnxBlobChange& aChange) {
  if (IsHeldInNumber(aBlobNr)) throw EnxSegmentedBlobEngineException(nxErrReadOnlyField);
  // The Bytes object, and so every pin it holds, ends when the change callback returns.
  Bytes bytes(*this, aTrans, aBlobNr);
  aChange(bytes);
}

// ---- Truncation -------------------------------------------------------------------------------------

bool TnxSegmentedBlobEngine::TruncateSubtree(TnxBaseTransaction* aTrans, Item& aItem, std::uint32_t aStart,
                                             std::uint32_t aLen, int aDepth) {
  // Shortens the subtree under aItem to absolute length aLen. It returns false when nothing is
  // left and the segment is freed, so the parent drops the item. Example: data covering 100 to 200
  // with aLen 150 keeps 50 bytes in a 51-byte segment and ends at 150. With aLen at or below 100
  // the segment is freed.
  if (aDepth > kMaxDepth) RaiseTree(u"tree too deep");
  Segment s;
  Fetch(aTrans, aItem.ref, true, s);
  if (s.data[0] == kData) {
    if (s.size < 2 || s.size - 1u != aItem.end - aStart) RaiseTree(u"data segment does not match its item");
    const std::uint32_t keep = aLen > aStart ? aLen - aStart : 0;  // data bytes left
    if (keep >= 1) {
      nxAssert(beHeapEngine->bheBlockHeapEngine->ReAllocSegment(s.Block(), static_cast<std::uint16_t>(keep + 1), s.slot),
               "A data segment could not shrink");
      aItem.end = aLen;
      return true;
    }
    beHeapEngine->bheBlockHeapEngine->FreeSegment(s.Block(), s.slot);
    return false;
  }
  if (s.data[0] != kList) RaiseTree(u"segment is neither data nor a link list");
  std::vector<Item> items = ItemsOf(s.data, s.size);
  s.Release();
  CheckEnds(items, aStart);
  if (items.back().end != aItem.end) RaiseTree(u"link list does not match its item");
  // Children go from the back while the last one still reaches past aLen. A child that keeps bytes
  // ends at aLen, and that stops the loop.
  while (!items.empty() && aLen < items.back().end) {
    const std::uint32_t start = items.size() >= 2 ? items[items.size() - 2].end : aStart;
    if (!TruncateSubtree(aTrans, items.back(), start, aLen, aDepth + 1)) items.pop_back();
  }
  // The list is fetched again because the children's changes may have moved it. It is freed when
  // empty, and otherwise shrunk to the items that remain.
  Fetch(aTrans, aItem.ref, true, s);
  if (items.empty()) {
    beHeapEngine->bheBlockHeapEngine->FreeSegment(s.Block(), s.slot);
    return false;
  }
  std::uint8_t* p = beHeapEngine->bheBlockHeapEngine->ReAllocSegment(
      s.Block(), static_cast<std::uint16_t>(1 + kItemSize * items.size()), s.slot);
  nxAssert(p != nullptr, "A link list could not shrink");
  PutItems(p + 1, items);
  aItem.end = items.back().end;
  return true;
}

void TnxSegmentedBlobEngine::Truncate(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, std::uint32_t aLen) {
  // Number-held BLOBs cannot be truncated. File and link roots only pass with a length of 0. A
  // length beyond the BLOB is an error, and the same length changes nothing.
  if (IsHeldInNumber(aBlobNr)) throw EnxSegmentedBlobEngineException(nxErrReadOnlyField);
  Root root;
  FetchRoot(aTrans, aBlobNr, true, root);
  const std::uint8_t tag = root.data[0];
  const bool reference = tag == kFile8 || tag == kFile16 || tag == kLink8 || tag == kLink16;
  if (reference && aLen != 0) throw EnxSegmentedBlobEngineException(nxErrReadOnlyField);
  const std::uint32_t length = StoredLength(root);
  if (aLen > length)
    throw EnxSegmentedBlobEngineException(
        nxErrInvalidBlobLength, u"Truncate length is greater than length of BLOB [%s, (%d), offset %d, length %d]",
        {bbeBlobFile->baFile->FileName(), static_cast<std::int64_t>(root.nr), static_cast<std::int64_t>(aLen),
         static_cast<std::int64_t>(length)});
  if (aLen == length) return;

  if (tag != kList) {
    // Lengths under 12 take the 13-byte tiny layout, and longer ones aLen + 1 bytes. Example: a
    // 20-byte data root truncated to 5 becomes a 13-byte tiny root with its first 5 bytes and
    // length byte 5. A length of 12 or more stays data.
    nxAssert(ResizeRoot(root, aLen < 12 ? kRootSize : aLen + 1), "The root could not shrink");
    if (aLen == 0) {
      root.data[0] = kEmpty;
    } else if (aLen < 12) {
      root.data[0] = kTiny;
      root.data[12] = static_cast<std::uint8_t>(aLen);
    }
    return;
  }

  std::vector<Item> items = ItemsOf(root.data, root.size);
  CheckEnds(items, 0);
  // The same back-to-front shortening as TruncateSubtree, at root level starting from 0.
  while (!items.empty() && aLen < items.back().end) {
    const std::uint32_t start = items.size() >= 2 ? items[items.size() - 2].end : 0;
    if (!TruncateSubtree(aTrans, items.back(), start, aLen, 1)) items.pop_back();
  }
  // Two or more children stay a list root.
  if (items.size() >= 2) {
    StoreRootItems(root, items);
    return;
  }
  // With no children left, the root returns to the 13 zero bytes of an empty root.
  if (items.empty()) {
    nxAssert(ResizeRoot(root, kRootSize), "The root could not shrink");
    std::memset(root.data, 0, kRootSize);
    return;
  }
  // One child left: bring small data back into the root.
  if (aLen <= beHeapEngine->bheBlockHeapEngine->MaxSegmentSize()) {
    // With one child left whose bytes fit in one segment, the bytes are read into memory. If the
    // root can grow to hold them, they become a tiny or data root and the child's whole subtree is
    // freed. If it cannot, the list is kept.
    std::vector<std::uint8_t> data;
    data.reserve(aLen);
    std::uint32_t offset = 0, remaining = aLen;
    ReadTree(
        aTrans, items, 0, offset, remaining,
        [&](const std::uint8_t* aData, std::uint32_t aCount) { data.insert(data.end(), aData, aData + aCount); }, 1);
    if (data.size() != aLen) RaiseTree(u"tree holds less than its ends say");
    if (ResizeRoot(root, std::max(kRootSize, aLen + 1))) {
      std::memcpy(root.data + 1, data.data(), aLen);
      if (aLen < 12) {
        root.data[0] = kTiny;
        root.data[12] = static_cast<std::uint8_t>(aLen);
      } else {
        root.data[0] = kData;
      }
      FreeTree(aTrans, items[0].ref, 1);
      return;
    }
  }
  // Pull single link-list children up while the root's block holds them.
  for (int depth = 1; items.size() == 1; ++depth) {
    if (depth > kMaxDepth) RaiseTree(u"tree too deep");
    Segment child;
    Fetch(aTrans, items[0].ref, false, child);
    if (child.data[0] != kList) break;
    std::vector<Item> below = ItemsOf(child.data, child.size);
    child.Release();
    CheckEnds(below, 0);
    if (below.back().end != items[0].end) RaiseTree(u"link list does not match its item");
    if (RootRoom(root) < 1 + kItemSize * below.size()) break;
    const TnxHeapRef childRef = items[0].ref;
    StoreRootItems(root, below);
    FreeSegment(aTrans, childRef);
    items = std::move(below);
  }
  // Writes the final items back: either the single item left, or those pulled up.
  StoreRootItems(root, items);
}

// ---- Module ---------------------------------------------------------------------------------------------

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gBlobEngineSegmentedModuleStarts{0};
}  // namespace

void nxseBlobEngineSegmentedInitialize() {
  TnxCountedStart started(gBlobEngineSegmentedModuleStarts);
  if (!started) return;
  // The class is registered under the name "nx1xDefault".
  TnxBaseSubEngine::RegisterSubEngine(TnxSegmentedBlobEngine::staticClassInfo(), "nx1xDefault");
}

void nxseBlobEngineSegmentedFinalize() {
  // Each finalisation pairs with one start, and unregistering waits for the count to reach zero.
  if (!nxUseCountLeave(gBlobEngineSegmentedModuleStarts)) return;
  TnxBaseSubEngine::UnregisterSubEngine(TnxSegmentedBlobEngine::staticClassInfo());
}
