// Records as heap segments with forward references.
#include "nxseRecordEngineVariable.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "nxsdFilterEngineBase.h"
#include "nxseHeaderAccess.h"
#include "nxsrTimeoutHandling.h"

NX_IMPLEMENT_EXCEPTION(EnxVariableRecordEngineException, EnxBaseRecordEngineException)

PL_CLASS_INFO_IMPL(TnxVariableRecordHeapHeaderHandler, TnxHeapHeaderHandler, "TnxVariableRecordHeapHeaderHandler",
                   nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxVariableRecordEngine, TnxBaseRecordEngine, "TnxVariableRecordEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxVariableRecordEngine>))

namespace {

// Header section fields.
constexpr std::uint32_t kVariableCount = 0, kVariableFirst = 4, kVariableLast = 8, kFirstManagement = 12;
// The section is 24 bytes, but only the four u32 fields at 0, 4, 8 and 12 are read here: the
// record count, the first and last data block of the chain, and the first management block.
// Creating the section clears all 24 bytes to zero.
constexpr std::uint8_t kVariableSectionSize = 24;
// Data block fields.
constexpr std::uint32_t kVariableNext = 16, kVariablePrev = 20;
// Flag bits of a record segment.
constexpr std::uint8_t kMoved = 1, kRaw = 2, kForward = 4, kPadded = 8, kUnknownFlags = 0xF0;

// A RefNr is the heap reference of the record's home segment, with nxMakeHeapRef packing the block
// number and the slot.
TnxRefNr makeVariableRefNr(TnxBlockNumber aBlock, TnxSegmentRef aSlot) {
  return static_cast<TnxRefNr>(nxMakeHeapRef(aBlock, aSlot));
}

// An inactive filter counts as none, so callers skip decoding records only to test them.
TnxBaseFilterEngine* variableActiveFilter(TnxBaseFilterEngine* aFilter) {
  return aFilter && aFilter->GetActive() ? aFilter : nullptr;
}

}  // namespace

// A record as the pieces of its segment: the flag byte, the payload and
// the padding of a short raw record.
struct TnxVariableRecordEngine::Encoded {
  // pieces[0] points at this array, and a compressed pieces[1] points into reRecordBuffer. The
  // span is valid only while this Encoded lives and no other Encode has rewritten the buffer.
  std::uint8_t flags[2] = {0, 0};  // the flag word, little-endian
  // [0] is the flag word of reFormat.flagSize bytes, [1] the payload (compressed in reRecordBuffer
  // or the caller's raw record), and [2] the raw padding, when there is any.
  TnxHeapPiece pieces[3];
  // This is 2 for a compressed record, or for a raw one without padding, and 3 when raw padding
  // follows.
  std::size_t count = 0;
  // This is the sum of the piece sizes: the segment size asked of the heap and the room Write
  // needs.
  std::uint32_t total = 0;
  std::span<const TnxHeapPiece> span() const { return {pieces, count}; }
  // Copies the pieces back to back. aTarget must hold total bytes, as a segment from
  // ReAllocSegment of that size does.
  void Write(std::uint8_t* aTarget) const {
    for (std::size_t i = 0; i < count; ++i) {
      std::memcpy(aTarget, pieces[i].hpData, pieces[i].hpSize);
      aTarget += pieces[i].hpSize;
    }
  }
};

// ---- Header handler ---------------------------------------------------------------------------

void TnxVariableRecordHeapHeaderHandler::RaiseChain(TnxBlockNumber aBlock) {
  // Block 0 stands for the header section, used when the header's own ends disagree.
  throw EnxVariableRecordEngineException(nxErrCorruptFile, u"Record block chain is corrupt at block %d",
                                         {static_cast<std::int64_t>(aBlock)});
}

// Appends aBlock as the new tail of the doubly linked data block chain whose ends live in the
// header section. Example: with chain 3<->5 and new block 9, block 5's next becomes 9, block 9's
// prev becomes 5, and the header's last becomes 9.
void TnxVariableRecordHeapHeaderHandler::LinkDataBlock(TnxBaseTransaction* aTrans, TnxBaseFileHeaderAccess* aHeader,
                                                       PnxBlock aBlock) {
  std::uint8_t* section = aHeader->Header + hhhHeaderSection;
  const TnxBlockNumber number = nxseThisBlock(aBlock);
  const TnxBlockNumber last = nxseGetU32(section + kVariableLast);
  if (last != 0) {
    TnxPinnedBlock previous([&](TnxReleaseMethod& r) { return hhhEngine->ReadBlockHeap(aTrans, last, true, r); });
    // The old tail must have no successor. Writing over a nonzero next link would cut off the
    // blocks after it.
    if (nxseGetU32(previous.Block() + kVariableNext) != 0) RaiseChain(last);
    nxsePutU32(previous.Block() + kVariableNext, number);
  } else if (nxseGetU32(section + kVariableFirst) != 0) {
    RaiseChain(0);
  } else {
    nxsePutU32(section + kVariableFirst, number);
  }
  // The new block's own links are set here: no successor, and the old tail (0 when the chain was
  // empty) as predecessor.
  nxsePutU32(aBlock + kVariableNext, 0);
  nxsePutU32(aBlock + kVariablePrev, last);
  nxsePutU32(section + kVariableLast, number);
}

// Removes aBlock from anywhere in the chain. Each neighbour, or the header end that stands for a
// missing neighbour, must point back at aBlock before it is rewritten, so a damaged link raises
// instead of splicing in the wrong block. Example: unlinking 5 from 3<->5<->9 sets block 3's next
// to 9 and block 9's prev to 3.
void TnxVariableRecordHeapHeaderHandler::UnlinkDataBlock(TnxBaseTransaction* aTrans,
                                                         TnxBaseFileHeaderAccess* aHeader, PnxBlock aBlock) {
  std::uint8_t* section = aHeader->Header + hhhHeaderSection;
  const TnxBlockNumber number = nxseThisBlock(aBlock);
  const TnxBlockNumber next = nxseGetU32(aBlock + kVariableNext), prev = nxseGetU32(aBlock + kVariablePrev);
  if (prev != 0) {
    TnxPinnedBlock p([&](TnxReleaseMethod& r) { return hhhEngine->ReadBlockHeap(aTrans, prev, true, r); });
    if (nxseGetU32(p.Block() + kVariableNext) != number) RaiseChain(prev);
    nxsePutU32(p.Block() + kVariableNext, next);
  } else {
    if (nxseGetU32(section + kVariableFirst) != number) RaiseChain(number);
    nxsePutU32(section + kVariableFirst, next);
  }
  if (next != 0) {
    TnxPinnedBlock n([&](TnxReleaseMethod& r) { return hhhEngine->ReadBlockHeap(aTrans, next, true, r); });
    if (nxseGetU32(n.Block() + kVariablePrev) != number) RaiseChain(next);
    nxsePutU32(n.Block() + kVariablePrev, prev);
  } else {
    if (nxseGetU32(section + kVariableLast) != number) RaiseChain(number);
    nxsePutU32(section + kVariableLast, prev);
  }
}

// The first management block is kept in this engine's header section at offset 12, on behalf of
// the heap engine.
TnxBlockNumber TnxVariableRecordHeapHeaderHandler::GetFirstManagementBlock(TnxBaseFileHeaderAccess* aHeader) {
  return nxseGetU32(aHeader->Header + hhhHeaderSection + kFirstManagement);
}

void TnxVariableRecordHeapHeaderHandler::SetFirstManagementBlock(TnxBaseFileHeaderAccess* aHeader,
                                                                 TnxBlockNumber aBlockNumber) {
  nxsePutU32(aHeader->Header + hhhHeaderSection + kFirstManagement, aBlockNumber);
}

// ---- Life ----------------------------------------------------------------------------------------

TnxVariableRecordEngine::TnxVariableRecordEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction* aTrans,
                                                 const TnxBlockAccessArray& aFiles)
    : TnxVariableRecordEngine(aDescriptor, aTrans, aFiles, TnxVariableRecordFormat{}) {}

// The constructor requires a TnxHeapRecordDescriptor that has a heap descriptor. With a
// transaction, the header is opened for change and the section is registered and cleared; without
// one, it is only registered. reHeaderSection must be set before the heap engine is created,
// because CreateHeaderHandler binds the handler to that offset.
TnxVariableRecordEngine::TnxVariableRecordEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction* aTrans,
                                                 const TnxBlockAccessArray& aFiles,
                                                 const TnxVariableRecordFormat& aFormat)
    : TnxBaseRecordEngine(aDescriptor, aTrans, aFiles), reFormat(aFormat) {
  const std::uint32_t kMinPayload = reFormat.minPayload;
  auto* descriptor = platform::objectAs<TnxHeapRecordDescriptor>(aDescriptor);
  if (!descriptor) throw EnxVariableRecordEngineException(nxErrInvalidDesc, u"TnxHeapRecordDescriptor is required");
  if (!descriptor->HeapDescriptor()) throw EnxVariableRecordEngineException(nxErrInvalidDesc, u"A HeapDescriptor is required");
  // A record shorter than minPayload gets raw padding up to minPayload, with the last padding byte
  // holding the pad count. Example: minPayload 8 and record length 5 give 3 bytes of padding, with
  // reRawPadding[2] = 3.
  if (breRecordLength < kMinPayload) {
    reRawPaddingSize = static_cast<std::uint16_t>(kMinPayload - breRecordLength);
    reRawPadding[reRawPaddingSize - 1u] = static_cast<std::uint8_t>(reRawPaddingSize);
  }
  const nxString section = platform::fromUtf8(descriptor->HeaderSection());
  {
    // The header access lives only in this block and is gone before the heap engine is built.
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, aTrans != nullptr));
    if (aTrans) {
      reHeaderSection = access->RegisterHeaderSection(section, kVariableSectionSize, true, false);
      std::memset(access->Header + reHeaderSection, 0, kVariableSectionSize);
    } else {
      reHeaderSection = access->RegisterHeaderSection(section, kVariableSectionSize, false, false);
    }
  }
  reHeapEngine.reset(TnxBaseHeapEngine::CreateEngine(descriptor->HeapDescriptor(), breDataFile, CreateHeaderHandler()));
  reCompressionEngine.reset(
      TnxBaseRecordCompressionEngine::CreateEngine(descriptor->RecordCompressionDescriptor(), bseTableVersion));
  // With the null compression engine, every record is stored raw, so Decode treats a compressed
  // segment as damage.
  reStoresRaw = platform::objectAs<TnxNullRecordCompressionEngine>(reCompressionEngine.get()) != nullptr;
  // Each buffer from this pool is the larger of the record length plus 4 and minPayload. Encode
  // uses it as the compression target and pads short output up to minPayload inside it.
  reRecordAllocator = nxGetPool(std::max<std::size_t>(std::size_t{breRecordLength} + 4, reFormat.minPayload));
  reRecordBuffer = static_cast<std::uint8_t*>(reRecordAllocator.Alloc());
}

TnxVariableRecordEngine::~TnxVariableRecordEngine() {
  // The scratch buffer goes back to the pool it came from.
  if (reRecordBuffer) reRecordAllocator.DisposeDirect(reRecordBuffer);
}

// The handler carries the section offset, so its chain edits address this engine's section.
TnxHeapHeaderHandler* TnxVariableRecordEngine::CreateHeaderHandler() {
  return platform::create<TnxVariableRecordHeapHeaderHandler>(reHeaderSection);
}

// Checks the descriptors and finds the smallest block size, from nxbs4k up to nxbs64k, whose
// usable size holds the record length plus 25 bytes. When the record's file descriptor is found,
// its block size is raised to that size if smaller. A missing dictionary, missing files descriptor
// or out-of-range file number leaves the file unchanged.
void TnxVariableRecordEngine::CheckEngineDescriptor(TnxDictionaryItem* aTable) {
  auto* table = platform::objectAs<TnxBaseTableDescriptor>(aTable);
  nxAssert(table != nullptr, "Record engine check without a table");
  auto* record = platform::objectAs<TnxHeapRecordDescriptor>(table->RecordDescriptor());
  if (!record)
    throw EnxVariableRecordEngineException(nxErrInvalidDesc, u"Record descriptor must be a TnxHeapRecordDescriptor is required");
  if (!record->HeapDescriptor()) throw EnxVariableRecordEngineException(nxErrInvalidDesc, u"A HeapDescriptor is required");
  TnxBaseHeapEngine::CheckValidBaseFromDescriptor(record->HeapDescriptor());
  const std::int32_t length = table->FieldsDescriptor()->RecordLength();
  int code = -1;
  for (int k = nxbs4k; k <= nxbs64k; ++k)
    if (table->DictionaryUsableBlockSize(static_cast<TnxBlockSize>(k)) >= length + 25) {
      code = k;
      break;
    }
  // No block size up to nxbs64k fits the record.
  if (code < 0) throw EnxVariableRecordEngineException(nxErrRecordTooLarge);
  // The record's file is described by the enclosing data dictionary, found by walking up the
  // parent items.
  TnxDictionaryItem* root = table;
  while (root && !root->IsDataDictionary()) root = root->ParentItem();
  auto* dictionary = platform::objectAs<TnxDataDictionary>(root);
  if (!dictionary || !dictionary->FilesDescriptor()) return;
  const std::int32_t number = record->FileNumber();
  if (number < 0 || number >= dictionary->FilesDescriptor()->FileCount()) return;
  TnxFileDescriptor* file = dictionary->FilesDescriptor()->Files(number);
  // The block size is only ever raised, never lowered.
  if (file->BlockSize() < code) file->SetBlockSize(static_cast<TnxBlockSize>(code));
}

// ---- Helpers ---------------------------------------------------------------------------------------

void TnxVariableRecordEngine::RaiseCorrupt(TnxRefNr aRefNr, const char16_t* aWhat) {
  // The message names the RefNr and the file. Salvage decodes with RefNr 0.
  throw EnxVariableRecordEngineException(nxErrCorruptFile, u"Record %d in file \"%s\" is corrupt: %s",
                                         {static_cast<std::int64_t>(aRefNr), breDataFile->baFile->FileName(),
                                          nxString(aWhat)});
}

void TnxVariableRecordEngine::RaiseBlock(TnxBlockNumber aBlock) {
  throw EnxVariableRecordEngineException(nxErrCorruptFile, u"Data block %d in file \"%s\" is corrupt",
                                         {static_cast<std::int64_t>(aBlock), breDataFile->baFile->FileName()});
}

// The segment part of the RefNr, cut to the block heap's segment mask.
TnxSegmentRef TnxVariableRecordEngine::Slot(TnxRefNr aRefNr) const {
  return nxHeapRefSegment(static_cast<TnxHeapRef>(aRefNr)) & reHeapEngine->bheBlockHeapEngine->SegmentRefMask();
}

// The number of blocks the file uses as this transaction sees it. Walk bounds its block steps by
// it.
std::uint32_t TnxVariableRecordEngine::UsedBlocks(TnxBaseTransaction* aTrans) {
  TnxBaseFile* file = breDataFile->baFile;
  return file->UsedBlocksFor(aTrans);
}

// Compresses into reRecordBuffer. A size of 0 means the compression engine gave no output, and the
// record is stored raw with kRaw. Compressed output shorter than minPayload is zero-filled up to
// it, with its last byte holding the pad count and kPadded set. Example: minPayload 8 and
// compressed size 5 fill bytes 5 to 7, set byte 7 to 3 and make the size 8.
void TnxVariableRecordEngine::Encode(PnxRecordBuffer aRecord, std::uint8_t aExtraFlags, Encoded& aResult) {
  aResult = {};
  const std::uint32_t kMinPayload = reFormat.minPayload;
  std::uint16_t flags = 0;
  std::uint32_t size = reCompressionEngine->CompressRecord(aRecord, reRecordBuffer);
  if (size > 0) {
    if (size < kMinPayload) {
      std::memset(reRecordBuffer + size, 0, kMinPayload - size);
      reRecordBuffer[kMinPayload - 1] = static_cast<std::uint8_t>(kMinPayload - size);
      flags = kPadded;
      size = kMinPayload;
    }
    aResult.pieces[1] = {reRecordBuffer, size};
    aResult.count = 2;
  } else {
    flags = kRaw;
    aResult.pieces[1] = {aRecord, breRecordLength};
    aResult.count = 2;
    if (reRawPaddingSize) {
      flags |= kPadded;
      aResult.pieces[2] = {reRawPadding.data(), reRawPaddingSize};
      aResult.count = 3;
    }
  }
  // The flag word joins the kind bits, aExtraFlags and whatever WriteFlags adds.
  flags = static_cast<std::uint16_t>(flags | aExtraFlags | WriteFlags());
  aResult.flags[0] = static_cast<std::uint8_t>(flags);
  aResult.flags[1] = static_cast<std::uint8_t>(flags >> 8);
  // Only flagSize bytes of the word go into the segment. With a flag size of 1, that is the low
  // byte alone.
  aResult.pieces[0] = {aResult.flags, reFormat.flagSize};
  for (std::size_t i = 0; i < aResult.count; ++i) aResult.total += aResult.pieces[i].hpSize;
  // The heap answers 0 for a segment it cannot hold: refuse before any
  // change, so no zero reference is ever stored.
  if (aResult.total > reHeapEngine->bheBlockHeapEngine->MaxSegmentSize())
    throw EnxVariableRecordEngineException(nxErrRecordTooLarge);
}

// Rebuilds the record buffer from a segment. A forward bit is rejected here because DecodeHome
// resolves references before calling this. A raw payload is copied for RawLength bytes, and any
// padding after it is ignored. A compressed payload loses its padding first. Example: a payload of
// length 8 ending in 3 leaves 5 bytes to decompress, while a count of 0, or one at least the
// payload length, is damage.
void TnxVariableRecordEngine::Decode(TnxRefNr aRefNr, const std::uint8_t* aSegment, std::uint16_t aSize,
                                     PnxRecordBuffer aTarget) {
  if (aSize < reFormat.flagSize + reFormat.minPayload) RaiseCorrupt(aRefNr, u"record segment too short");
  const std::uint8_t flags = aSegment[0];
  if (flags & (kUnknownFlags | kForward)) RaiseCorrupt(aRefNr, u"record flags");
  // With a two-byte flag size the whole little-endian word is read, and RawLength and AfterDecode
  // get it. Otherwise only the first byte is used.
  const std::uint16_t word = reFormat.flagSize == 2 ? nxseGetU16(aSegment) : flags;
  const std::uint8_t* payload = aSegment + reFormat.flagSize;
  std::uint32_t length = aSize - std::uint32_t{reFormat.flagSize};
  if (flags & kRaw) {
    const std::uint32_t n = RawLength(word);
    if (length < n) RaiseCorrupt(aRefNr, u"raw record shorter than the record");
    std::memcpy(aTarget, payload, n);
    AfterDecode(aRefNr, word, aTarget);
    return;
  }
  // A table without compression stores every record raw.
  if (reStoresRaw) RaiseCorrupt(aRefNr, u"compressed record in a table without compression");
  if (flags & kPadded) {
    const std::uint32_t padding = payload[length - 1];
    if (padding == 0 || padding >= length) RaiseCorrupt(aRefNr, u"padding count");
    length -= padding;
  }
  reCompressionEngine->DecompressRecord(payload, static_cast<std::uint16_t>(length), aTarget);
  AfterDecode(aRefNr, word, aTarget);
}

// A reference segment is exactly the flag bytes plus an 8-byte heap reference. A zero reference is
// rejected, since AllocSegment answers 0 for failure.
TnxHeapRef TnxVariableRecordEngine::ForwardOf(TnxRefNr aRefNr, const std::uint8_t* aSegment, std::uint16_t aSize) {
  if (aSize != reFormat.flagSize + 8u) RaiseCorrupt(aRefNr, u"forward reference of the wrong size");
  const TnxHeapRef body = nxseGetU64(aSegment + reFormat.flagSize);
  if (body == 0) RaiseCorrupt(aRefNr, u"forward reference is zero");
  return body;
}

// The body is pinned for reading only. The pin lasts through Decode because the segment points
// into the pinned block.
void TnxVariableRecordEngine::ReadBody(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, TnxHeapRef aBody,
                                       PnxRecordBuffer aTarget) {
  TnxPinnedBlock body;
  std::uint16_t size = 0;
  const std::uint8_t* segment = nxGetPinnedSegment(*reHeapEngine, aTrans, aBody, false, size, body);
  // One level only: the body must be a moved record, never a reference.
  if (size < 1 || (segment[0] & kForward) || !(segment[0] & kMoved))
    RaiseCorrupt(aRefNr, u"forward reference does not name a moved record");
  Decode(aRefNr, segment, size, aTarget);
}

// The body's block is pinned for change and checked to be a moved record, then its slot is freed
// in that block.
void TnxVariableRecordEngine::FreeBody(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, TnxHeapRef aBody) {
  TnxPinnedBlock body;
  std::uint16_t size = 0;
  const std::uint8_t* segment = nxGetPinnedSegment(*reHeapEngine, aTrans, aBody, true, size, body);
  if (size < 1 || (segment[0] & kForward) || !(segment[0] & kMoved))
    RaiseCorrupt(aRefNr, u"forward reference does not name a moved record");
  reHeapEngine->bheBlockHeapEngine->FreeSegment(body.Block(), Slot(static_cast<TnxRefNr>(aBody)));
}

// Resolves at most one forward reference, then writes the home RefNr into the record. A moved
// record therefore always reports the RefNr it was added under.
void TnxVariableRecordEngine::DecodeHome(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, const std::uint8_t* aSegment,
                                         std::uint16_t aSize, PnxRecordBuffer aTarget) {
  if (aSize >= 1 && (aSegment[0] & kForward))
    ReadBody(aTrans, aRefNr, ForwardOf(aRefNr, aSegment, aSize), aTarget);
  else
    Decode(aRefNr, aSegment, aSize, aTarget);
  SetRecordRefNr(aTarget, aRefNr);
}

// A decrement on a zero count raises rather than wrapping to 0xFFFFFFFF.
void TnxVariableRecordEngine::AddToCount(TnxBaseTransaction* aTrans, std::int32_t aDelta) {
  // Only the count changes: searches in this transaction keep their header values.
  TnxLeasedHeaderAccess access(breDataFile, aTrans, /*aSearched=*/false);
  std::uint8_t* count = access->Header + reHeaderSection + kVariableCount;
  const std::uint32_t value = nxseGetU32(count);
  if (aDelta < 0 && value == 0) throw EnxVariableRecordEngineException(nxErrCorruptHeader);
  nxsePutU32(count, value + static_cast<std::uint32_t>(aDelta));
}

// A nonzero link must name a valid block of the file. Otherwise the error names the block that
// holds the bad link.
TnxBlockNumber TnxVariableRecordEngine::ChainLink(TnxBaseTransaction* aTrans, PnxBlock aBlock, bool aBackward) {
  const TnxBlockNumber link = nxseGetU32(aBlock + (aBackward ? kVariablePrev : kVariableNext));
  if (link != 0 && !breDataFile->ValidBlock(link, aTrans)) RaiseBlock(nxseThisBlock(aBlock));
  return link;
}

// Visits the record segments block by block along the chain, skipping moved bodies and calling
// aVisit with each home RefNr. The walk ends when aVisit returns false. With aFrom nonzero, the
// walk resumes in aFrom's block from aFrom's slot, as GetNextSegment and GetPrevSegment move on
// from a slot. With aFrom 0, it starts at the header's first or last block.
template <class Visit>
void TnxVariableRecordEngine::Walk(TnxBaseTransaction* aTrans, TnxRefNr aFrom, bool aBackward, bool aCheckTimeout,
                                   Visit&& aVisit) {
  TnxBaseBlockHeapEngine& blockHeap = *reHeapEngine->bheBlockHeapEngine;
  // Slot 0 going forward and 0xFFFFFFFF going backward are the positions before the first segment
  // of a block.
  const TnxSegmentRef startOfBlock = aBackward ? 0xFFFFFFFFu : 0u;
  // This is the link each block must carry back to the block visited before it.
  const std::uint32_t backLink = aBackward ? kVariableNext : kVariablePrev;
  TnxBlockNumber current;
  TnxSegmentRef slot;
  // A walk from one end must meet every record the header counts and end at
  // the chain's other end, and each block must link back to the one before:
  // one damaged link would otherwise hide records without an error. The
  // checks hold while nothing in the file changes under the walk (a visit
  // may change the table itself).
  const bool fromEnd = aFrom == 0;
  std::uint32_t headerCount = 0;
  TnxBlockNumber otherEnd = 0;
  const TnxKeptImageStamp stamp = TnxKeptImageStamp::Of(breDataFile->baFile, aTrans);
  if (!fromEnd) {
    current = nxHeapRefBlock(static_cast<TnxHeapRef>(aFrom));
    slot = Slot(aFrom);
  } else {
    TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
    const std::uint8_t* section = access->Header + reHeaderSection;
    current = nxseGetU32(section + (aBackward ? kVariableLast : kVariableFirst));
    otherEnd = nxseGetU32(section + (aBackward ? kVariableFirst : kVariableLast));
    headerCount = nxseGetU32(section + kVariableCount);
    // An empty chain with a nonzero count means the header is damaged.
    if (current == 0 && headerCount != 0) throw EnxVariableRecordEngineException(nxErrCorruptHeader);
    slot = startOfBlock;
  }
  const std::uint32_t limit = UsedBlocks(aTrans);
  std::uint32_t visited = 0;
  std::uint64_t chainCount = 0;
  TnxBlockNumber previous = 0, last = 0;
  for (std::uint32_t steps = 0; current != 0; ++steps) {
    // More block steps than the file has used blocks can only be a cycle.
    if (steps > limit) RaiseBlock(current);
    if (aCheckTimeout && steps > 0) nxCheckTimeout();
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return reHeapEngine->ReadBlockHeap(aTrans, current, false, r); });
    // The first block's back link is checked only when the walk starts at an end, where it must be
    // 0. Starting mid-chain, the walk does not know the block before. The check is skipped once
    // the file's image has changed under a visit.
    if ((steps > 0 || fromEnd) && nxseGetU32(pin.Block() + backLink) != previous &&
        TnxKeptImageStamp::Of(breDataFile->baFile, aTrans) == stamp)
      RaiseBlock(current);
    std::uint16_t size = 0;
    while (const std::uint8_t* segment = aBackward ? blockHeap.GetPrevSegment(pin.Block(), slot, size)
                                                   : blockHeap.GetNextSegment(pin.Block(), slot, size)) {
      // Counting begins at the first segment, so the timeout is checked at the 2nd, 1002nd, 2002nd
      // segment and so on.
      if (aCheckTimeout && ++visited % 1000 == 2) nxCheckTimeout();
      // Moved bodies are reached only through their homes, so they are neither visited nor
      // counted.
      if (size >= 1 && (segment[0] & kMoved)) continue;
      ++chainCount;
      if (!aVisit(makeVariableRefNr(current, slot), segment, size)) return;
    }
    previous = last = current;
    current = ChainLink(aTrans, pin.Block(), aBackward);
    slot = startOfBlock;
  }
  // The count and end checks apply only to a whole walk from an end with the image unchanged. A
  // walk stopped by aVisit has already returned.
  if (!fromEnd || !(TnxKeptImageStamp::Of(breDataFile->baFile, aTrans) == stamp)) return;
  // Only a shortfall is raised: the chain holding fewer records than the header counts.
  if (chainCount < headerCount)
    throw EnxVariableRecordEngineException(
        nxErrCorruptFile, u"The data block chain of file \"%s\" holds %d records, its header counts %d",
        {breDataFile->baFile->FileName(), static_cast<std::int64_t>(chainCount),
         static_cast<std::int64_t>(headerCount)});
  // The last block reached must be the header's other end.
  if (last != otherEnd) RaiseBlock(last);
}

// ---- Records -----------------------------------------------------------------------------------

void TnxVariableRecordEngine::AddRecord(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PnxRecordBuffer aRecData) {
  // Encoding comes first, so a record too large for a segment fails before any change.
  Encoded encoded;
  Encode(aRecData, 0, encoded);
  const TnxHeapRef ref = reHeapEngine->AllocSegment(aTrans, encoded.span());
  if (ref == 0) throw EnxVariableRecordEngineException(nxErrRecordTooLarge);
  aRefNr = static_cast<TnxRefNr>(ref);
  // The record's RefNr field is set only after the heap has given the reference.
  SetRecordRefNr(aRecData, aRefNr);
  AddToCount(aTrans, 1);
}

void TnxVariableRecordEngine::DeleteRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr) {
  {
    // The home pin ends with this block, before AddToCount opens the header.
    TnxPinnedBlock home;
    std::uint16_t size = 0;
    const std::uint8_t* segment =
        nxGetPinnedSegment(*reHeapEngine, aTrans, static_cast<TnxHeapRef>(aRefNr), true, size, home);
    if (size < 1) RaiseCorrupt(aRefNr, u"empty segment");
    // A moved body is reached through its home only; freeing it here would
    // leave the home pointing at nothing.
    if (segment[0] & kMoved) throw EnxVariableRecordEngineException(nxErrInvalidRefNr);
    // For a moved record, the body is freed first, then the home that held the reference.
    if (segment[0] & kForward) FreeBody(aTrans, aRefNr, ForwardOf(aRefNr, segment, size));
    reHeapEngine->bheBlockHeapEngine->FreeSegment(home.Block(), Slot(aRefNr));
  }
  AddToCount(aTrans, -1);
}

// The home block a read run keeps between its reads, with what says that it
// is still the image a fetch would give: the manager's epoch, the file's
// change count (read before the block was) and the transaction.
struct TnxVariableRecordEngine::ReadRunState {
  // The read run calls this through irFreeState when it drops its state.
  static void Free(void* aState) noexcept { delete static_cast<ReadRunState*>(aState); }

  TnxPinnedBlock pin;
  TnxBlockNumber number = 0;
  TnxKeptImageStamp stamp;
};

// Outside a read run, each call pins the home block afresh. Inside one, the run's state keeps the
// last home block pinned.
void TnxVariableRecordEngine::ReadRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aRecData) {
  // Without a buffer the record is still decoded (and so checked).
  std::optional<TnxRecordScratch> scratch;
  if (!aRecData) scratch.emplace(*this);
  PnxRecordBuffer target = aRecData ? aRecData : scratch->Get();
  TnxReadRun* run = TnxReadRun::Find(static_cast<const TnxBaseRecordEngine*>(this), nullptr);
  if (!run) {
    TnxPinnedBlock home;
    std::uint16_t size = 0;
    const std::uint8_t* segment =
        nxGetPinnedSegment(*reHeapEngine, aTrans, static_cast<TnxHeapRef>(aRefNr), false, size, home);
    DecodeHome(aTrans, aRefNr, segment, size, target);
    return;
  }
  // Records read in index order often share their home block: within a run
  // the block is fetched and checked once while nothing changes it.
  const TnxKeptImageStamp stamp = TnxKeptImageStamp::Of(breDataFile->baFile, aTrans);
  const TnxBlockNumber number = nxHeapRefBlock(static_cast<TnxHeapRef>(aRefNr));
  auto* state = static_cast<ReadRunState*>(run->irState);
  // The block is fetched again when there is no state, the pin is empty, the record lies in
  // another block, or the stamp shows the kept image is no longer current.
  if (!state || !state->pin || state->number != number || !(state->stamp == stamp)) {
    if (!state) {
      state = new ReadRunState;
      run->irState = state;
      run->irFreeState = &ReadRunState::Free;
    }
    try {
      state->pin.Pin([&](TnxReleaseMethod& r) { return reHeapEngine->ReadBlockHeap(aTrans, number, false, r); });
    } catch (...) {
      run->DropState();
      throw;
    }
    state->number = number;
    state->stamp = stamp;
  }
  std::uint16_t size = 0;
  // Read from the kept block. Forward references still go through ReadBody to the body's block.
  const std::uint8_t* segment = reHeapEngine->bheBlockHeapEngine->GetSegment(state->pin.Block(), Slot(aRefNr), size);
  DecodeHome(aTrans, aRefNr, segment, size, target);
}

// Updates in place where the home block has room. Otherwise the record moves to a new body and the
// home shrinks to a forward reference. The home is pinned for change throughout, and a moved
// body's RefNr is refused like a deleted one.
void TnxVariableRecordEngine::UpdateRecord(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aNewRecord,
                                           PnxRecordBuffer aOldRecord) {
  TnxPinnedBlock home;
  std::uint16_t size = 0;
  const std::uint8_t* segment =
      nxGetPinnedSegment(*reHeapEngine, aTrans, static_cast<TnxHeapRef>(aRefNr), true, size, home);
  if (size < 1) RaiseCorrupt(aRefNr, u"empty segment");
  const std::uint8_t flags = segment[0];
  if (flags & kMoved) throw EnxVariableRecordEngineException(nxErrInvalidRefNr);
  // The new form first: a record that cannot be stored changes nothing.
  SetRecordRefNr(aNewRecord, aRefNr);
  Encoded encoded;
  Encode(aNewRecord, 0, encoded);
  // An old body is read into aOldRecord if wanted and then freed. After this, the home slot is
  // rewritten with either the whole new record or a fresh reference.
  if (flags & kForward) {
    const TnxHeapRef body = ForwardOf(aRefNr, segment, size);
    if (aOldRecord) {
      ReadBody(aTrans, aRefNr, body, aOldRecord);
      SetRecordRefNr(aOldRecord, aRefNr);
    }
    FreeBody(aTrans, aRefNr, body);
  } else if (aOldRecord) {
    DecodeHome(aTrans, aRefNr, segment, size, aOldRecord);
  }
  TnxBaseBlockHeapEngine& blockHeap = *reHeapEngine->bheBlockHeapEngine;
  const TnxSegmentRef slot = Slot(aRefNr);
  // The home segment is resized to the new size. A null answer means the home block has no room
  // for it.
  if (std::uint8_t* payload = blockHeap.ReAllocSegment(home.Block(), static_cast<std::uint16_t>(encoded.total), slot)) {
    encoded.Write(payload);
    return;
  }
  // No room in the home block: the record moves to a body elsewhere and the
  // home keeps a forward reference, so the RefNr stays.
  encoded.flags[0] |= kMoved;
  const TnxHeapRef body = reHeapEngine->AllocSegment(aTrans, encoded.span());
  if (body == 0) throw EnxVariableRecordEngineException(nxErrRecordTooLarge);
  // The home shrinks to flagSize plus 8 bytes. The assertion holds that this resize never fails.
  std::uint8_t* reference = blockHeap.ReAllocSegment(home.Block(), static_cast<std::uint16_t>(reFormat.flagSize + 8u), slot);
  nxAssert(reference != nullptr, "A record segment cannot shrink to a forward reference");
  // A reference carries no version: flags 4 only.
  reference[0] = kForward;
  // The high byte of a two-byte flag word is cleared, so the reference's word is exactly kForward.
  if (reFormat.flagSize == 2) reference[1] = 0;
  nxsePutU64(reference + reFormat.flagSize, body);
}

// The count is read from the header, not counted along the chain.
void TnxVariableRecordEngine::GetRecordCount(TnxBaseTransaction* aTrans, std::uint32_t& aCount) {
  TnxOwned<TnxBaseFileHeaderAccess> access(breDataFile->HeaderAccess(aTrans, false));
  aCount = nxseGetU32(access->Header + reHeaderSection + kVariableCount);
}

// ---- Walks -----------------------------------------------------------------------------------------

void TnxVariableRecordEngine::ReadNeighbour(TnxBaseTransaction* aTrans, TnxRefNr aFromRefNr, TnxRefNr& aRefNr,
                                            PnxRecordBuffer aRecData, bool aBackward) {
  // aRefNr stays 0 when no record lies beyond aFromRefNr. With aFromRefNr 0, the walk begins at an
  // end, giving the first or last record.
  aRefNr = 0;
  Walk(aTrans, aFromRefNr, aBackward, false, [&](TnxRefNr aRef, const std::uint8_t* aSegment, std::uint16_t aSize) {
    if (aRecData) DecodeHome(aTrans, aRef, aSegment, aSize, aRecData);
    aRefNr = aRef;
    return false;
  });
}

void TnxVariableRecordEngine::ReadNextRecord(TnxBaseTransaction* aTrans, TnxRefNr aFromRefNr, TnxRefNr& aRefNr,
                                             PnxRecordBuffer aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, false);
}

void TnxVariableRecordEngine::ReadPrevRecord(TnxBaseTransaction* aTrans, TnxRefNr aFromRefNr, TnxRefNr& aRefNr,
                                             PnxRecordBuffer aRecData) {
  ReadNeighbour(aTrans, aFromRefNr, aRefNr, aRecData, true);
}

// With aKeepPosition, the walk resumes from aRefNr; otherwise it starts at an end. Each home is
// decoded into a scratch record, tested against the active filter and handed on through out before
// aIterator sees it. aRefNr ends at the record where aIterator returned rirStop, or at 0 when the
// walk ran to its end.
void TnxVariableRecordEngine::IteratePrim(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PPnxRecordBuffer aData,
                                          const TnxRecordIterator& aIterator, void* aCookie,
                                          TnxBaseFilterEngine* aFilter, bool aKeepPosition, bool aSkipFirst,
                                          bool aBackward) {
  TnxBaseFilterEngine* filter = variableActiveFilter(aFilter);
  const TnxRefNr start = aRefNr;
  const TnxRefNr from = aKeepPosition ? aRefNr : 0;
  aRefNr = 0;
  bool stopped = false;
  const TnxRecordScratch record(*this);
  const TnxWalkRecordOut out(aData, record.Get(), breRecordLength);
  Walk(aTrans, from, aBackward, true, [&](TnxRefNr aRef, const std::uint8_t* aSegment, std::uint16_t aSize) {
    aRefNr = aRef;
    // The caller gets a copy with its RefNr field set.
    DecodeHome(aTrans, aRef, aSegment, aSize, record.Get());
    if (filter && !filter->MatchesBuffer(record.Get())) return true;
    out.Hand();
    // With aSkipFirst and aKeepPosition, the record at the starting RefNr is passed over without
    // calling aIterator.
    if (aSkipFirst && aKeepPosition && aRef == start) return true;
    if (aIterator(aCookie, aRef, record.Get()) == rirStop) {
      stopped = true;
      return false;
    }
    return true;
  });
  // A walk that ran to its end leaves aRefNr at 0, even though the callback set it at every
  // record.
  if (!stopped) aRefNr = 0;
}

void TnxVariableRecordEngine::Iterate(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PPnxRecordBuffer aData,
                                      const TnxRecordIterator& aIterator, void* aCookie, TnxBaseFilterEngine* aFilter,
                                      bool aKeepPosition, bool aSkipFirst) {
  IteratePrim(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, aKeepPosition, aSkipFirst, false);
}

void TnxVariableRecordEngine::IterateBackward(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, PPnxRecordBuffer aData,
                                              const TnxRecordIterator& aIterator, void* aCookie,
                                              TnxBaseFilterEngine* aFilter, bool aKeepPosition, bool aSkipFirst) {
  IteratePrim(aTrans, aRefNr, aData, aIterator, aCookie, aFilter, aKeepPosition, aSkipFirst, true);
}

// Counts accepted records from the chosen end up to and including aRefNr, compared after masking
// with bheHeapRefMask. The result is 0 when the target is reached and accepted, 8709 when it is
// reached but filtered out, and 8706 when the walk never meets it. Example: records A, B, C with
// the filter rejecting B give aRecNo 2 and 0 for C, and aRecNo 1 and 8709 for B.
TnxResult TnxVariableRecordEngine::RecNoGetPrim(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                TnxBaseFilterEngine* aFilter, std::uint32_t& aRecNo, bool aBackward) {
  aRecNo = 0;
  TnxBaseFilterEngine* filter = variableActiveFilter(aFilter);
  const TnxHeapRef target = static_cast<TnxHeapRef>(aRefNr) & reHeapEngine->bheHeapRefMask;
  TnxResult result = 8706;
  std::optional<TnxRecordScratch> record;
  // A scratch record is needed only to test the filter. Without one, segments are counted without
  // being decoded.
  if (filter) record.emplace(*this);
  Walk(aTrans, 0, aBackward, true, [&](TnxRefNr aRef, const std::uint8_t* aSegment, std::uint16_t aSize) {
    bool accepted = true;
    if (filter) {
      DecodeHome(aTrans, aRef, aSegment, aSize, record->Get());
      accepted = filter->MatchesBuffer(record->Get());
    }
    if (accepted) ++aRecNo;
    if (static_cast<TnxHeapRef>(aRef) == target) {
      result = accepted ? 0 : 8709;
      return false;
    }
    return true;
  });
  return result;
}

// aRecNo counts from 1 at the chosen end, over accepted records only, so 0 fails at once with
// 8706. Example: with aRecNo 3 and no filter, remaining goes 3, 2, 1, 0 and the third record is
// taken. Fewer records than aRecNo leave aRefNr 0 and return 8706.
TnxResult TnxVariableRecordEngine::RecNoSetPrim(TnxBaseTransaction* aTrans, std::uint32_t aRecNo, TnxRefNr& aRefNr,
                                                TnxBaseFilterEngine* aFilter, bool aBackward) {
  aRefNr = 0;
  if (aRecNo == 0) return 8706;
  TnxBaseFilterEngine* filter = variableActiveFilter(aFilter);
  std::uint32_t remaining = aRecNo;
  std::optional<TnxRecordScratch> record;
  if (filter) record.emplace(*this);
  Walk(aTrans, 0, aBackward, true, [&](TnxRefNr aRef, const std::uint8_t* aSegment, std::uint16_t aSize) {
    if (filter) {
      DecodeHome(aTrans, aRef, aSegment, aSize, record->Get());
      if (!filter->MatchesBuffer(record->Get())) return true;
    }
    if (--remaining > 0) return true;
    aRefNr = aRef;
    return false;
  });
  return aRefNr != 0 ? 0 : 8706;
}

TnxResult TnxVariableRecordEngine::RecNoGet(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, TnxBaseFilterEngine* aFilter,
                                            std::uint32_t& aRecNo, bool aFlipOrder) {
  // A flipped order counts from the last record instead of the first.
  if (aFlipOrder) return RecNoGetBackward(aTrans, aRefNr, aFilter, aRecNo);
  return RecNoGetPrim(aTrans, aRefNr, aFilter, aRecNo, false);
}

TnxResult TnxVariableRecordEngine::RecNoSet(TnxBaseTransaction* aTrans, std::uint32_t aRecNo, TnxRefNr& aRefNr,
                                            TnxBaseFilterEngine* aFilter, bool aFlipOrder) {
  if (aFlipOrder) return RecNoSetBackward(aTrans, aRecNo, aRefNr, aFilter);
  return RecNoSetPrim(aTrans, aRecNo, aRefNr, aFilter, false);
}

TnxResult TnxVariableRecordEngine::RecNoGetBackward(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                    TnxBaseFilterEngine* aFilter, std::uint32_t& aRecNo) {
  return RecNoGetPrim(aTrans, aRefNr, aFilter, aRecNo, true);
}

TnxResult TnxVariableRecordEngine::RecNoSetBackward(TnxBaseTransaction* aTrans, std::uint32_t aRecNo,
                                                    TnxRefNr& aRefNr, TnxBaseFilterEngine* aFilter) {
  return RecNoSetPrim(aTrans, aRecNo, aRefNr, aFilter, true);
}

// ---- Recovery and the rest ------------------------------------------------------------------------

std::int32_t TnxVariableRecordEngine::GetRecoverID() { return reHeapEngine->bseID; }

// Salvages records from a raw block image: anything without the "NXHD" signature, or not naming
// aBlockNumber as its own number, is passed over. Forward references are skipped while moved
// bodies are decoded where they lie, so a moved record is met once, in its body's block. Records
// are handed on with RefNr 0.
TnxRecordIteratorResult TnxVariableRecordEngine::RecoverIterate(PnxBlock aBlock, TnxBlockNumber aBlockNumber,
                                                                PPnxRecordBuffer aData,
                                                                const TnxRecordIterator& aIterator, void* aCookie) {
  if (!aBlock || !nxseHasSignature(aBlock, "NXHD") || nxseThisBlock(aBlock) != aBlockNumber) return rirContinue;
  TnxBaseBlockHeapEngine& blockHeap = *reHeapEngine->bheBlockHeapEngine;
  TnxRecordIteratorResult result = rirContinue;
  TnxSegmentRef slot = 0;
  const TnxRecordScratch record(*this);
  const TnxWalkRecordOut out(aData, record.Get(), breRecordLength);
  for (std::uint32_t visited = 1;; ++visited) {
    // visited starts at 1, so the timeout is checked at the 1000th, 2000th segment and so on.
    if (visited % 1000 == 0) nxCheckTimeout();
    std::uint16_t size = 0;
    const std::uint8_t* segment;
    try {
      segment = blockHeap.GetNextSegment(aBlock, slot, size);
    } catch (const EnxBaseException&) {
      break;  // a damaged slot directory: salvage what came before
    }
    // A segment too short for the flag bytes and one payload byte ends the scan of this block.
    if (!segment || size < reFormat.flagSize + 1u) break;
    if (segment[0] & kForward) continue;
    // The caller's buffer is used when one is given. Otherwise the scratch record is decoded into
    // and handed out through out.
    PnxRecordBuffer target = aData && *aData ? *aData : record.Get();
    try {
      Decode(0, segment, size, target);
    } catch (const EnxBaseException& e) {
      if (e.ErrorCode() == 8962) continue;  // one damaged record does not end the salvage
      throw;
    }
    if (target == record.Get()) out.Hand();
    result = aIterator(aCookie, 0, target);
    if (result == rirStop) break;
  }
  return result;
}

// Goes through ReadRecord, so a read run's kept block is used here too. A filter, when given, must
// already be active.
TnxRecordIteratorResult TnxVariableRecordEngine::ReadRecordForIterate(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                                      PPnxRecordBuffer aData,
                                                                      const TnxRecordIterator& aIterator,
                                                                      void* aCookie, TnxBaseFilterEngine* aFilter) {
  nxAssert(!aFilter || aFilter->GetActive(), "ReadRecordForIterate with an inactive filter");
  const TnxRecordScratch record(*this);
  ReadRecord(aTrans, aRefNr, record.Get());
  if (aFilter && !aFilter->MatchesBuffer(record.Get())) return rirContinue;
  const TnxLentRecord lent(aData, record.Get());
  return aIterator(aCookie, aRefNr, record.Get());
}

void TnxVariableRecordEngine::ReplaceAllRecords(TnxBaseTransaction*, const TnxGetRecordCallback&) {
  throw EnxVariableRecordEngineException(nxErrNotSupported, u"ReplaceAllRecords is not supported by TnxVariableRecordEngine");
}

// The base engine rolls back first, then the heap engine.
void TnxVariableRecordEngine::Rollback(TnxBaseTransaction* aTrans) {
  TnxBaseRecordEngine::Rollback(aTrans);
  reHeapEngine->Rollback(aTrans);
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
// This count of module starts is shared by the two functions below.
TnxUseCount gRecordEngineVariableModuleStarts{0};
}  // namespace

void nxseRecordEngineVariableInitialize() {
  TnxCountedStart started(gRecordEngineVariableModuleStarts);
  if (!started) return;
  // The engine is registered under the name "Variable".
  TnxBaseSubEngine::RegisterSubEngine(TnxVariableRecordEngine::staticClassInfo(), "Variable");
}

void nxseRecordEngineVariableFinalize() {
  if (!nxUseCountLeave(gRecordEngineVariableModuleStarts)) return;
  TnxBaseSubEngine::UnregisterSubEngine(TnxVariableRecordEngine::staticClassInfo());
}
