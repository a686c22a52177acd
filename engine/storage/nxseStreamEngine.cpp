// Stream chains, named streams and the dictionary stored in them.
#include "nxseStreamEngine.h"

#include <algorithm>
#include <cstring>

#include "nxseHeaderAccess.h"
#include "plGuid.h"

NX_IMPLEMENT_EXCEPTION(EnxseStreamEngineExcpetion, EnxStreamEngineException)
NX_IMPLEMENT_EXCEPTION(EnxServerDataDictException, EnxDataDictionaryException)

PL_CLASS_INFO_IMPL_TABLE(TnxSimpleStreamEngine, TnxBaseStreamEngine, "TnxSimpleStreamEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxSimpleStreamEngine>))
PL_CLASS_INFO_IMPL(TnxServerDataDict, TnxDataDictionary, "TnxServerDataDict",
                   [] { return static_cast<platform::TObject*>(platform::create<TnxServerDataDict>()); })

namespace {

// Byte offsets, within the 8-byte header section, of the first block of "DICT" and of the first
// block of the stream map.
constexpr std::uint32_t kDictField = 0, kMapField = 4;
// Stream signatures stamped at offset 20 of every block of a chain: the dictionary, user named
// streams and the map.
constexpr TnxBlockSignature kDICT{'D', 'I', 'C', 'T'};
constexpr TnxBlockSignature kUSER{'U', 'S', 'E', 'R'};
constexpr TnxBlockSignature kSMAP{'S', 'M', 'A', 'P'};

// Folds only ASCII A–Z; every other character, Latin-1 letters included, stays as it is, so map
// order and lookup ignore ASCII case only.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
nxString lowerName(const nxString& aName) {
  nxString s = aName;
  for (char16_t& c : s) c = lower(c);
  return s;
}
// "DICT", "dict" and "Dict" all name the dictionary stream, which is never put into the map.
bool isDict(const nxString& aName) { return lowerName(aName) == u"dict"; }

}  // namespace

TnxSimpleStreamEngine::TnxSimpleStreamEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction* aTrans,
                                             TnxBlockAccess* aDataFile)
    : TnxBaseStreamEngine(aDescriptor, aTrans, aDataFile) {
  // A descriptor of another class falls back to the section name "Stream".
  auto* descriptor = platform::objectAs<TnxBaseStreamDescriptor>(aDescriptor);
  const nxString name = descriptor ? platform::fromUtf8(descriptor->HeaderSection()) : nxString(u"Stream");
  TnxOwned<TnxBaseFileHeaderAccess> access(bseDataFile->HeaderAccess(aTrans, aTrans != nullptr));
  // Creating a table: both block fields of the new section start at 0, meaning no dictionary and
  // no map yet.
  if (aTrans) {
    seHeaderSection = access->RegisterHeaderSection(name, 8, true, false);
    std::memset(access->Header + seHeaderSection, 0, 8);
  } else {
    seHeaderSection = access->RegisterHeaderSection(name, 8, false, false);
  }
}

void TnxSimpleStreamEngine::RaiseChain(TnxBlockNumber aBlock) {
  throw EnxseStreamEngineExcpetion(nxErrCorruptFile, u"The stream chain at block %d in file \"%s\" is corrupt",
                                   {static_cast<std::int64_t>(aBlock), bseDataFile->baFile->FileName()});
}

PnxBlock TnxSimpleStreamEngine::ReadBlock(TnxBaseTransaction* aTrans, TnxBlockNumber aBlock, bool aMarkDirty,
                                          TnxReleaseMethod& aRelease) {
  // The number is checked against the file before any fetch, so a damaged link never reaches
  // GetBlock.
  if (!bseDataFile->ValidBlock(aBlock, aTrans))
    throw EnxseStreamEngineExcpetion(nxErrInvalidBlockNumber, u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                     {bseDataFile->baFile->FileName(), static_cast<std::int64_t>(static_cast<std::int32_t>(aBlock))});
  TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return bseDataFile->GetBlock(aTrans, aBlock, aMarkDirty, r, bseID); });
  // Besides the signature, the block must carry its own number, so a link that lands on some other
  // block is refused rather than read as data.
  if (!nxseHasSignature(pin.Block(), "NXSH") || nxseThisBlock(pin.Block()) != aBlock)
    throw EnxseStreamEngineExcpetion(nxErrNotAStreamBlock, u"Block just read from file is not a valid stream block [%s, block %d]",
                                     {bseDataFile->baFile->FileName(), static_cast<std::int64_t>(aBlock)});
  // The pin passes its release duty to the caller through aRelease, so the block stays fetched
  // after this returns.
  return pin.HandOver(aRelease);
}

PnxBlock TnxSimpleStreamEngine::NewBlock(TnxBaseTransaction* aTrans, TnxBaseFileHeaderAccess& aAccess,
                                         PnxBlock aPrevious, TnxReleaseMethod& aRelease) {
  PnxBlock block = aAccess.GetNewBlock(aTrans, bseID, aRelease);
  // Zeroing from 16 leaves a follower's length field (24) at 0, which ReadStream demands of every
  // block but the head; next is -1 until a later NewBlock links the block to its successor.
  std::memset(block + 16, 0, bseDataFile->fiBlockSizeBytes() - 16);
  nxseSetSignature(block, "NXSH");
  nxsePutU64(block + 8, 0);
  nxsePutI32(block + 16, -1);
  if (aPrevious) nxsePutU32(aPrevious + 16, nxseThisBlock(block));
  return block;
}

void TnxSimpleStreamEngine::FreeChain(TnxBaseTransaction* aTrans, TnxBlockNumber aFirst, bool aKeepFirst) {
  TnxOwned<TnxBaseFileHeaderAccess> access(bseDataFile->HeaderAccess(aTrans, true));
  // A chain with more steps than the file has used blocks must loop, so the walk raises a chain
  // fault instead of spinning.
  const std::uint32_t limit = access->UsedBlocks();
  TnxBlockNumber current = aFirst;
  for (std::uint32_t steps = 0;; ++steps) {
    if (steps > limit) RaiseChain(aFirst);
    TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return ReadBlock(aTrans, current, true, r); });
    // The next link is taken before the block is deleted, so the walk does not read the block
    // after it is freed.
    const std::int32_t next = nxseGetI32(pin.Block() + 16);
    // With aKeepFirst the head survives, fetched for change, so WriteStream can reuse it and keep
    // the stream number.
    if (!(aKeepFirst && steps == 0)) access->DeleteBlock(aTrans, pin.Block());
    if (next == -1) break;
    current = static_cast<TnxBlockNumber>(next);
  }
}

void TnxSimpleStreamEngine::DeleteStream(TnxBaseTransaction* aTrans, TnxBlockNumber aStreamNr) {
  FreeChain(aTrans, aStreamNr, false);
}

void TnxSimpleStreamEngine::ReadStream(TnxBaseTransaction* aTrans, TnxBlockNumber aStreamNr, TStream& aStream) {
  aStream.SetSize(0);
  const std::uint32_t per = DataPerBlock();
  // The head stays pinned for the whole loop; block points into it until a follower takes over in
  // current.
  TnxPinnedBlock first([&](TnxReleaseMethod& r) { return ReadBlock(aTrans, aStreamNr, false, r); });
  const std::uint32_t length = nxseGetU32(first.Block() + 24);
  const std::uint32_t used = bseDataFile->baFile->UsedBlocksFor(aTrans);
  // A length the file cannot hold is damage, not a reason to allocate.
  if (length > 0x7FFFFFFFu || static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(used) * per)
    RaiseChain(aStreamNr);
  std::uint32_t remaining = length;
  PnxBlock block = first.Block();
  TnxPinnedBlock current;
  for (std::uint32_t steps = 0;; ++steps) {
    // Example with 4096-byte blocks (4064 data bytes each) and length 10000: 4064, 4064, then 1872
    // bytes, after which remaining is 0 and no further link is read.
    const std::uint32_t n = std::min(per, remaining);
    if (n > 0) aStream.WriteBuffer(block + 32, static_cast<std::int32_t>(n));
    remaining -= n;
    if (remaining == 0) break;
    const std::int32_t next = nxseGetI32(block + 16);
    // A chain that ends before the length is used up, or takes more steps than the file has used
    // blocks, is damage.
    if (next == -1 || steps > used) RaiseChain(aStreamNr);
    TnxPinnedBlock following([&](TnxReleaseMethod& r) {
      return ReadBlock(aTrans, static_cast<TnxBlockNumber>(next), false, r);
    });
    // Each follower must name this stream at 28 and hold length 0, so a link into another stream's
    // chain, or into any stream's head, is refused.
    if (nxseGetU32(following.Block() + 28) != aStreamNr || nxseGetU32(following.Block() + 24) != 0)
      RaiseChain(aStreamNr);
    // The previous follower is released only after the new one is pinned.
    current = std::move(following);
    block = current.Block();
  }
  // The caller reads from the start of what was just appended.
  aStream.SetPosition(0);
}

void TnxSimpleStreamEngine::WriteStream(TnxBaseTransaction* aTrans, TnxBlockNumber& aStreamNr, TStream& aStream,
                                        bool aCreateNew, const TnxBlockSignature& aStreamSig) {
  const std::int64_t size = aStream.Size();
  // Refused before any block is freed or allocated, so an oversized stream leaves the old chain
  // untouched.
  if (size < 0 || size > 0x7FFFFFFF) throw EnxseStreamEngineExcpetion(nxErrWriteFailure);
  // Rewriting: every block but the head is freed first; the head is reused so the stream number
  // held by the map or header section stays valid.
  if (!aCreateNew) FreeChain(aTrans, aStreamNr, true);
  TnxOwned<TnxBaseFileHeaderAccess> access(bseDataFile->HeaderAccess(aTrans, true));
  const std::uint32_t per = DataPerBlock();
  TnxPinnedBlock previous;
  if (aCreateNew) {
    previous.Pin([&](TnxReleaseMethod& r) { return NewBlock(aTrans, *access, nullptr, r); });
    // A new stream's number is its head's block number, written at 28 like in every follower.
    aStreamNr = nxseThisBlock(previous.Block());
    nxsePutU32(previous.Block() + 28, aStreamNr);
  } else {
    previous.Pin([&](TnxReleaseMethod& r) { return ReadBlock(aTrans, aStreamNr, true, r); });
    // The old followers are gone, so the head must no longer link to them.
    nxsePutI32(previous.Block() + 16, -1);
  }
  std::memcpy(previous.Block() + 20, aStreamSig.data(), 4);
  nxsePutU32(previous.Block() + 24, static_cast<std::uint32_t>(size));
  aStream.SetPosition(0);
  std::uint32_t remaining = static_cast<std::uint32_t>(size);
  // An empty stream copies nothing and the loop is skipped, leaving one block of length 0.
  std::uint32_t n = std::min(per, remaining);
  if (n > 0) aStream.ReadBuffer(previous.Block() + 32, static_cast<std::int32_t>(n));
  remaining -= n;
  while (remaining > 0) {
    // NewBlock links previous to the new block before previous is replaced, so the chain is whole
    // after each step.
    TnxPinnedBlock block([&](TnxReleaseMethod& r) { return NewBlock(aTrans, *access, previous.Block(), r); });
    nxsePutU32(block.Block() + 28, aStreamNr);
    std::memcpy(block.Block() + 20, aStreamSig.data(), 4);
    n = std::min(per, remaining);
    aStream.ReadBuffer(block.Block() + 32, static_cast<std::int32_t>(n));
    remaining -= n;
    previous = std::move(block);
  }
}

TnxBlockNumber TnxSimpleStreamEngine::SectionField(TnxBaseTransaction* aTrans, std::uint32_t aField) {
  TnxOwned<TnxBaseFileHeaderAccess> access(bseDataFile->HeaderAccess(aTrans, false));
  // aField is kDictField or kMapField; the header is read without asking for change.
  return nxseGetU32(access->Header + seHeaderSection + aField);
}

void TnxSimpleStreamEngine::SetSectionField(TnxBaseTransaction* aTrans, std::uint32_t aField, TnxBlockNumber aValue) {
  TnxOwned<TnxBaseFileHeaderAccess> access(bseDataFile->HeaderAccess(aTrans, true));
  nxsePutU32(access->Header + seHeaderSection + aField, aValue);
}

TnxSimpleStreamEngine::StreamMap TnxSimpleStreamEngine::LoadMap(TnxBaseTransaction* aTrans) {
  StreamMap map;
  const TnxBlockNumber first = SectionField(aTrans, kMapField);
  // No map stream means no named streams besides "DICT".
  if (first == 0) return map;
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  ReadStream(aTrans, first, *stream);
  const auto* p = static_cast<const std::uint8_t*>(stream->Memory());
  const std::uint32_t size = static_cast<std::uint32_t>(stream->Size());
  auto corrupt = [&]() { RaiseChain(first); };
  // A map needs at least its count word.
  if (size < 4) corrupt();
  const std::uint32_t count = nxseGetU32(p);
  std::uint32_t pos = 4;
  // Each entry takes at least 6 bytes.
  if (count > (size - 4) / 6) corrupt();
  // Example: a 16-byte stream leaves 12 bytes, so at most 2 entries; a count of 3 is refused
  // before the loop.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (pos + 1 > size) corrupt();
    const std::uint8_t len = p[pos];
    // A zero-length name or an entry running past the stream end is refused; an entry "abc" takes
    // 1 + 3 + 4 = 8 bytes.
    if (len == 0 || pos + 1u + len + 4u > size) corrupt();
    nxString name;
    // Each stored byte widens to one character, the inverse of SaveMap's narrowing.
    for (std::uint8_t k = 0; k < len; ++k) name.push_back(static_cast<char16_t>(p[pos + 1 + k]));
    const TnxBlockNumber block = nxseGetU32(p + pos + 1 + len);
    // Every entry's first block must be a block of this file.
    if (!bseDataFile->ValidBlock(block, aTrans)) corrupt();
    // Names must rise strictly without regard to ASCII case, which refuses both disorder and
    // duplicates such as "Log" after "LOG"; the lower_bound in WriteNamedStream relies on this
    // order.
    if (!map.empty() && lowerName(map.back().first) >= lowerName(name)) corrupt();
    map.emplace_back(name, block);
    pos += 1u + len + 4u;
  }
  return map;
}

void TnxSimpleStreamEngine::SaveMap(TnxBaseTransaction* aTrans, const StreamMap& aMap) {
  TnxBlockNumber first = SectionField(aTrans, kMapField);
  // An empty map frees its stream and clears the field instead of storing a zero count.
  if (aMap.empty()) {
    if (first != 0) {
      DeleteStream(aTrans, first);
      SetSectionField(aTrans, kMapField, 0);
    }
    return;
  }
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  std::uint8_t word[4];
  nxsePutU32(word, static_cast<std::uint32_t>(aMap.size()));
  stream->WriteBuffer(word, 4);
  for (const auto& [name, block] : aMap) {
    // WriteNamedStream keeps names to 1–255 characters of at most 0xFF, so the length byte and the
    // one-byte characters hold them.
    const std::uint8_t len = static_cast<std::uint8_t>(name.size());
    stream->WriteBuffer(&len, 1);
    for (char16_t c : name) {
      const auto b = static_cast<std::uint8_t>(c);
      stream->WriteBuffer(&b, 1);
    }
    nxsePutU32(word, block);
    stream->WriteBuffer(word, 4);
  }
  // An existing map stream is rewritten in place; only a new one needs its number stored in the
  // section.
  const bool create = first == 0;
  WriteStream(aTrans, first, *stream, create, kSMAP);
  if (create) SetSectionField(aTrans, kMapField, first);
}

TnxResult TnxSimpleStreamEngine::WriteNamedStream(TnxBaseTransaction* aTrans, const nxString& aName,
                                                  TStream& aStream) {
  if (isDict(aName)) {
    // The file copy takes over from any deferred dictionary.
    seDeferredDict = nullptr;
    TnxBlockNumber first = SectionField(aTrans, kDictField);
    const bool create = first == 0;
    WriteStream(aTrans, first, aStream, create, kDICT);
    if (create) SetSectionField(aTrans, kDictField, first);
    return 0;
  }
  // The map's one-byte length and characters cannot hold an empty name, one over 255 characters,
  // or a character above 0xFF; such names get 8712 before anything is read.
  if (aName.empty() || aName.size() > 255 ||
      std::any_of(aName.begin(), aName.end(), [](char16_t c) { return c > 0xFF; }))
    return 8712;
  StreamMap map = LoadMap(aTrans);
  const nxString key = lowerName(aName);
  // Binary search by lowercased key over the map's case-insensitive order; the result is also the
  // insert position for a new name.
  auto it = std::lower_bound(map.begin(), map.end(), key,
                             [](const auto& aEntry, const nxString& aKey) { return lowerName(aEntry.first) < aKey; });
  // A name differing only in case reuses the entry: writing "NOTES" over "Notes" rewrites that
  // chain and keeps the stored spelling "Notes".
  if (it != map.end() && lowerName(it->first) == key) {
    WriteStream(aTrans, it->second, aStream, false, kUSER);
  } else {
    TnxBlockNumber first = 0;
    WriteStream(aTrans, first, aStream, true, kUSER);
    map.insert(it, {aName, first});
  }
  // The map is saved even when only an existing stream was rewritten.
  SaveMap(aTrans, map);
  return 0;
}

TnxResult TnxSimpleStreamEngine::ReadNamedStream(TnxBaseTransaction* aTrans, const nxString& aName, TStream& aStream) {
  TnxBlockNumber first = 0;
  // A deferred dictionary is serialized on each read in its recorded format, and nothing is read
  // from the file.
  if (isDict(aName) && seDeferredDict) {
    seDeferredDict->WriteToStream(aStream, seDeferredVersion);
    return 0;
  }
  if (isDict(aName)) {
    first = SectionField(aTrans, kDictField);
  } else {
    // Linear scan; a name found nowhere leaves first at 0, answered with 8712.
    for (const auto& [name, block] : LoadMap(aTrans))
      if (lowerName(name) == lowerName(aName)) first = block;
  }
  if (first == 0) return 8712;
  ReadStream(aTrans, first, aStream);
  return 0;
}

TnxResult TnxSimpleStreamEngine::DeleteNamedStream(TnxBaseTransaction* aTrans, const nxString& aName) {
  // Deleting a deferred dictionary only drops the deferral; the file keeps whatever "DICT" chain
  // it has.
  if (isDict(aName) && std::exchange(seDeferredDict, nullptr)) return 0;
  if (isDict(aName)) {
    const TnxBlockNumber first = SectionField(aTrans, kDictField);
    if (first == 0) return 8712;
    DeleteStream(aTrans, first);
    SetSectionField(aTrans, kDictField, 0);
    return 0;
  }
  StreamMap map = LoadMap(aTrans);
  auto it = std::find_if(map.begin(), map.end(),
                         [&](const auto& aEntry) { return lowerName(aEntry.first) == lowerName(aName); });
  if (it == map.end()) return 8712;
  // The chain is freed before the map is rewritten without the entry.
  DeleteStream(aTrans, it->second);
  map.erase(it);
  SaveMap(aTrans, map);
  return 0;
}

TnxResult TnxSimpleStreamEngine::GetNamedStreamList(TnxBaseTransaction* aTrans, platform::TStringList& aStreams) {
  aStreams.clear();
  for (const auto& entry : LoadMap(aTrans)) aStreams.add(entry.first);
  // "DICT" is listed last, after the map's names in their stored order, whether it is in the file
  // or deferred.
  if (seDeferredDict || SectionField(aTrans, kDictField) != 0) aStreams.add(u"DICT");
  return 0;
}

TnxResult TnxSimpleStreamEngine::GetNamedStreamCount(TnxBaseTransaction* aTrans, std::int32_t& aCount) {
  // Counts only map entries; "DICT" is not included, unlike in the list.
  aCount = static_cast<std::int32_t>(LoadMap(aTrans).size());
  return 0;
}

// ---- Server dictionary -------------------------------------------------------------------------

namespace {

// The first item whose ID lies above aCurrentID or among the owner IDs the
// file keeps for its own blocks; nil when every ID is sound.
TnxDictionaryItem* firstUnsoundItemID(TnxDictionaryItem* aItem, std::int32_t aCurrentID) {
  // Depth-first: an item is checked before its children, and the first unsound one met is
  // returned.
  const std::int32_t id = aItem->ID();
  if (id > aCurrentID || id >= nxseHdr::OverflowID) return aItem;
  for (std::int32_t i = 0; i < aItem->ChildCount(); ++i)
    if (TnxDictionaryItem* bad = firstUnsoundItemID(aItem->Childs(i), aCurrentID)) return bad;
  return nullptr;
}

}  // namespace

void TnxServerDataDict::ReadFromFile(TnxBaseStreamEngine* aStreamEngine, TnxBaseTransaction* aTrans) {
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  TnxBaseFile* file = aStreamEngine->bseDataFile->baFile;
  if (aStreamEngine->ReadNamedStream(aTrans, u"DICT", *stream) != 0)
    throw EnxServerDataDictException(nxErrCannotOpenFile, u"The data dictionary is missing (%s)", {file->FileName()});
  stream->SetPosition(0);
  // The IDs are checked only after the whole stream is parsed, against the counter the stream
  // itself supplies.
  ReadFromStream(*stream, aStreamEngine->bseDataFile->BaseName());
  // Item IDs own blocks: one the counter never handed out, or a reserved
  // owner, would let the next commit write blocks under a wrong owner.
  if (const TnxDictionaryItem* bad = firstUnsoundItemID(this, CurrentID()))
    throw EnxServerDataDictException(nxErrCorruptFile,
                                     u"The data dictionary of file \"%s\" holds item ID %d beyond its counter %d",
                                     {file->FileName(), bad->ID(), CurrentID()});
  // The header signature follows the file, not the stream.
  SetHeaderSignature(file->HeaderSignature());
  ForceOnReadOnly();
}

void TnxServerDataDict::WriteToFile(TnxBaseStreamEngine* aStreamEngine, TnxBaseTransaction* aTrans,
                                    std::int32_t aVersion) {
  // Checked with aForBuild false before it is serialized.
  CheckValid(false);
  // The base name is taken from the file the engine writes to.
  _BaseName(aStreamEngine->bseDataFile->BaseName());
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  WriteToStream(*stream, aVersion);
  // Going through the named stream also clears any deferral of "DICT" on that engine.
  aStreamEngine->WriteNamedStream(aTrans, u"DICT", *stream);
  ForceOnReadOnly();
}

void TnxServerDataDict::DeferToFile(TnxBaseStreamEngine* aStreamEngine, TnxBaseTransaction* aTrans,
                                    std::int32_t aVersion) {
  auto* simple = platform::objectAs<TnxSimpleStreamEngine>(aStreamEngine);
  if (!simple) {
    // Only our own engine knows how to defer.
    WriteToFile(aStreamEngine, aTrans, aVersion);
    return;
  }
  // The table's build has just checked it.
  _BaseName(aStreamEngine->bseDataFile->BaseName());
  // Nothing is serialized now; the engine serializes this dictionary on each later read of "DICT".
  simple->DeferDictionary(this, aVersion);
  ForceOnReadOnly();
}

void TnxServerDataDict::CheckValid(bool aForBuild) {
  // The checks run in order: dictionary rules, header format, then every sub-engine family.
  TnxDataDictionary::CheckValid(aForBuild);
  TnxBaseFileHeaderAccessFactory::CheckValid(this, aForBuild);
  TnxBaseSubEngine::CheckValidAll(this);
}

std::int32_t TnxServerDataDict::UsableBlockSize(TnxBlockSize aBlockSize) {
  // The encryption reserve counts only when an encryption engine is named.
  std::int32_t size = static_cast<std::int32_t>(nxBlockBytes(aBlockSize));
  if (!EncryptionEngine().empty())
    size -= TnxBaseEncryptionEngine::ReservedSpacePerBlock(EncryptionEngine(), false, aBlockSize);
  return size - TnxBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(HeaderSignature());
}

bool TnxServerDataDict::IsCompatibleClass(const TnxDictionaryItem* aItem) const {
  // An object that is exactly a TnxServerDataDict accepts an item that is exactly a plain
  // TnxDataDictionary; subclasses and other items fall to the base rule.
  if (aItem && &classInfo() == &staticClassInfo() && &aItem->classInfo() == &TnxDataDictionary::staticClassInfo())
    return true;
  return TnxDataDictionary::IsCompatibleClass(aItem);
}

// A fresh GUID from the platform generator replaces the current one.
void TnxServerDataDict::RecreateGuid() { SetGuid(platform::newGuid()); }

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gStreamEngineModuleStarts{0};
}  // namespace

void nxseStreamEngineInitialize() {
  TnxCountedStart started(gStreamEngineModuleStarts);
  // Nested start-ups return here and leave the registration as it is.
  if (!started) return;
  TnxBaseSubEngine::RegisterSubEngine(TnxSimpleStreamEngine::staticClassInfo(), "nx1xDefault");
}

void nxseStreamEngineFinalize() {
  // Returns early until the last matching finalisation.
  if (!nxUseCountLeave(gStreamEngineModuleStarts)) return;
  TnxBaseSubEngine::UnregisterSubEngine(TnxSimpleStreamEngine::staticClassInfo());
}
