// The table file base, the header access bases and the header-format
// registry.
#include <algorithm>
#include <cstring>
#include <memory>

#include "nxllMemoryManager.h"
#include "nxsdDataDictionaryTables.h"
#include "nxsrBufferManagerInt.h"
#include "plFileSystem.h"
#include "plFormat.h"

// Supplies the base class for table files, the base classes for reading and changing a file's
// header block, and a process-wide registry that maps header signatures to factory classes. A file
// is opened through ReadHeader. It reads block 0, picks a factory by the first four bytes of that
// block, checks the used-block count and the stored LSN, and sets up an encryption engine when one
// is named. AddHeader does the same for a new file's block 0. A header access loads its header
// block through a block access and builds a nested access for the main block access when there is
// one, so dirty marks and change brackets reach both. The registry is created on the first
// Register and dropped when it empties or at finalization.
PL_CLASS_INFO_IMPL(TnxBaseFile, TnxObject, "TnxBaseFile", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFileHeaderAccess, TnxObject, "TnxBaseFileHeaderAccess", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFileHeaderAccessFactory, TnxObject, "TnxBaseFileHeaderAccessFactory", nullptr)

std::atomic<const platform::ClassInfo*> TnxBaseFile::DefaultFileInfoClass{nullptr};
// Alloc must find this set when it allocates a table file; all other files use
// DefaultFileInfoClass.
std::atomic<const platform::ClassInfo*> TnxBaseFile::TableFileInfoClass{nullptr};

namespace {

// Signatures (sorted, duplicates refused) with their factory classes.
struct FactoryRegistry {
  // A sorted list that raises an error on a duplicate, so one signature never maps to two classes.
  platform::TStringList signatures{platform::Duplicates::error, true};
  // Parallel to signatures: classes[i] belongs to signatures[i], so every insert or delete must
  // touch both at the same index.
  std::vector<const platform::ClassInfo*> classes;
};
// Null until the first Register; UnRegister resets it when the last entry goes, and so does the
// final nxsrBufferManagerFinalize.
std::unique_ptr<FactoryRegistry> gFactories;

// Each byte becomes one UTF-16 unit through unsigned char, so high bytes stay positive (byte 0xC1
// gives U+00C1 rather than a negative value), and equal byte sequences give equal keys.
nxString signatureText(const TnxBlockSignature& aSignature) {
  nxString s;
  for (char c : aSignature) s.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return s;
}

// Register calls this first, so a class without factory class functions is refused before it
// reaches the registry.
const TnxFileHeaderAccessFactoryClassFuncs& factoryFuncs(const platform::ClassInfo& aClass) {
  const auto* funcs = aClass.table<TnxFileHeaderAccessFactoryClassFuncs>();
  nxAssert(funcs != nullptr, "Header access factory class without class functions");
  return *funcs;
}

// The registered class of a signature; 15414 without a registry, nil when
// the signature is unknown.
const platform::ClassInfo* findFactory(const TnxBlockSignature& aSignature) {
  // A missing or empty registry throws. An unknown signature returns nullptr, so each caller
  // raises its own error: CreateFactory reports that it cannot open the file, while CheckValid and
  // GetAdditionalReservedSpace report an unsupported header.
  if (!gFactories || gFactories->signatures.empty()) throw EnxFileHeaderAccessException(nxErrNoFileHeaderAccess);
  int index;
  if (!gFactories->signatures.find(signatureText(aSignature), index)) return nullptr;
  // The sorted index is valid for classes only because Register and UnRegister keep the two lists
  // parallel.
  return gFactories->classes[static_cast<std::size_t>(index)];
}

// Holds one committed block from the pool for a given size and returns it in the destructor, also
// when an exception unwinds. Copies are deleted so the block is never disposed twice.
class BlockPoolBuffer {
 public:
  explicit BlockPoolBuffer(TnxBlockSizeAll aSize) : pool_(nxCommittedBlockPools(aSize)) {
    block_ = nxBlockPoolCommittedAlloc(pool_);
  }
  ~BlockPoolBuffer() { nxBlockPoolCommittedDispose(pool_, block_); }
  BlockPoolBuffer(const BlockPoolBuffer&) = delete;
  BlockPoolBuffer& operator=(const BlockPoolBuffer&) = delete;
  PnxBlock get() const { return static_cast<PnxBlock>(block_); }

 private:
  TnxBlockPoolHandle pool_;
  void* block_;
};

// Counts every character up to and including the space as trimmable, so control characters such as
// tab and newline are trimmed too.
bool isTrimmed(char16_t c) { return c <= u' '; }

}  // namespace

void nxRaiseBlockMismatch(TnxBlockNumber aExpected, TnxBlockNumber aFound, const nxString& aFileName) {
  throw EnxFileHeaderAccessException(nxErrCorruptFile, u"Block %d is identified as block %d in the block header in file \"%s\"",
                                     {static_cast<std::int64_t>(aExpected), static_cast<std::int64_t>(aFound),
                                      aFileName});
}

// Throws a corrupt-file error naming the block and the file when the LSN is at or above
// nxLSNLimit. Compared unsigned, a stored -1 becomes 2^64-1 and is refused.
void nxCheckStoredLSN(TnxLSN aLSN, TnxBlockNumber aBlockNum, const nxString& aFileName) {
  // Read as unsigned: a negative stored value is as far out.
  if (static_cast<std::uint64_t>(aLSN) < static_cast<std::uint64_t>(nxLSNLimit)) return;
  throw EnxFileHeaderAccessException(nxErrCorruptFile, u"Block %d in file \"%s\" carries the LSN %d, beyond what a table holds",
                                     {static_cast<std::int64_t>(aBlockNum), aFileName,
                                      static_cast<std::int64_t>(aLSN)});
}

// ---- Header access base -------------------------------------------------------------------

TnxBaseFileHeaderAccess::TnxBaseFileHeaderAccess(TnxBaseTransaction* aTrans, bool aMarkDirty,
                                                 TnxBlockAccess* aBlockAccess)
    : bfhaHeaderFile(aBlockAccess->baFile),
      bfhaIsDirty(aMarkDirty),
      bfhaBlockAccess(aBlockAccess),
      bfhaCreateTrans(aTrans) {
  // Only the change bracket is opened here; the header block itself is loaded later in
  // afterConstruction.
  if (aMarkDirty) BeginChange(aTrans);
}

void TnxBaseFileHeaderAccess::BeginChange(TnxBaseTransaction* aTrans) {
  // Does nothing while a bracket is already open or when there is no transaction, so
  // BeginHeaderChange runs once per open bracket of this object.
  if (bfhaChangingTrans || !aTrans) return;
  aTrans->BeginHeaderChange();
  bfhaChangingTrans = aTrans;
}

// Builds the nested access from this object's own class functions, with the same transaction and
// dirty flag, on the main block access. Only then does it load this access's header.
void TnxBaseFileHeaderAccess::afterConstruction() {
  if (TnxBlockAccess* main = bfhaBlockAccess->baMain) {
    const auto* funcs = classInfo().table<TnxFileHeaderAccessClassFuncs>();
    nxAssert(funcs != nullptr, "Header access class without class functions");
    bfhaMainHeader = funcs->create(bfhaCreateTrans, bfhaIsDirty, main);
  }
  LoadHeader(bfhaCreateTrans);
}

// The nested main header ends first. std::exchange clears the field before EndHeaderChange, so the
// destructor will not end the same bracket a second time.
void TnxBaseFileHeaderAccess::EndChange(bool aSearched) {
  if (bfhaMainHeader) bfhaMainHeader->EndChange(aSearched);
  if (bfhaChangingTrans) std::exchange(bfhaChangingTrans, nullptr)->EndHeaderChange(aSearched);
}

TnxBaseFileHeaderAccess::~TnxBaseFileHeaderAccess() {
  // Releases the header block with the method GetBlock reported, then frees the main header, which
  // ends its own bracket. After ChangesNoSearchedValues the bracket here ends with false.
  nxReleaseBlock(bfhaRelease, Header);
  platform::TObject::free(bfhaMainHeader);
  if (bfhaChangingTrans) bfhaChangingTrans->EndHeaderChange(!bfhaSearchedValuesKept);
}

// Fetches the header block with the current dirty flag; bfhaRelease receives how the block must
// later be given back.
void TnxBaseFileHeaderAccess::LoadHeader(TnxBaseTransaction* aTrans) {
  Header = bfhaBlockAccess->GetBlock(aTrans, bfhaBlockAccess->baHeaderBlock, bfhaIsDirty, bfhaRelease,
                                     bfhaBlockAccess->baID);
}

// The flag is set on this access and on the nested main access, so both destructors end their
// brackets with false.
void TnxBaseFileHeaderAccess::ChangesNoSearchedValues() {
  bfhaSearchedValuesKept = true;
  if (bfhaMainHeader) bfhaMainHeader->ChangesNoSearchedValues();
}

// A block fetched read-only cannot be written, so the block is released and fetched again. The
// flag is set before LoadHeader so that the second fetch asks for a dirty block.
void TnxBaseFileHeaderAccess::MarkDirty(TnxBaseTransaction* aTrans) {
  if (bfhaIsDirty) return;
  BeginChange(aTrans);
  nxReleaseBlock(bfhaRelease, Header);
  bfhaIsDirty = true;
  LoadHeader(aTrans);
}

// The base header format throws not-supported and names the concrete class, so the message shows
// which format refused.
void TnxBaseFileHeaderAccess::ChangePassword(const nxString&) {
  throw EnxFileHeaderAccessException(nxErrNotSupported, u"%s not supported by %s",
                                     {nxString(u"ChangePassword"), platform::fromUtf8(className())});
}

// ---- Factory base and registry -------------------------------------------------------------

TnxBaseFileHeaderAccessFactory::TnxBaseFileHeaderAccessFactory(const TnxBlockSignature&, TnxBaseFile* aFile,
                                                               PnxBlock)
    : bfhafFile(aFile) {}

// The base factory does nothing for dictionary validation or checksum setup.
void TnxBaseFileHeaderAccessFactory::ValidateDictionary(TnxDataDictionary*, bool) {}
void TnxBaseFileHeaderAccessFactory::SetupTableChecksum(PnxBlock, bool) {}

// Builds the header access from the class given by HeaderAccessClass. The assert ties the block
// access to the file this factory was made for.
TnxBaseFileHeaderAccess* TnxBaseFileHeaderAccessFactory::CreateFileHeaderAccess(TnxBaseTransaction* aTrans,
                                                                               bool aMarkDirty,
                                                                               TnxBlockAccess* aBlockAccess) {
  nxAssert(aBlockAccess->baFile == bfhafFile, "Block access of another file");
  const auto* funcs = HeaderAccessClass().table<TnxFileHeaderAccessClassFuncs>();
  nxAssert(funcs != nullptr, "Header access class without class functions");
  return funcs->create(aTrans, aMarkDirty, aBlockAccess);
}

void TnxBaseFileHeaderAccessFactory::VerifyID(const std::uint8_t* aBlock, TnxBlockNumber aBlockNum,
                                              std::int32_t aID) {
  const TnxBlockNumber found = nxBlockHeader(aBlock)->bchThisBlock;
  // With aID 0, a block whose header says 0 is accepted as well. For example, block 7 read with
  // aID 0 passes when the header says 0, but read with aID 5 it raises a mismatch of 7 against 0.
  if (found == aBlockNum || (aID == 0 && found == 0)) return;
  nxRaiseBlockMismatch(aBlockNum, found, bfhafFile->FileName());
}

// Stricter than VerifyID: the stored number must equal aBlockNum, with no exception for 0.
void TnxBaseFileHeaderAccessFactory::ValidateBlock(const std::uint8_t* aBlock, TnxBlockNumber aBlockNum) {
  const TnxBlockNumber found = nxBlockHeader(aBlock)->bchThisBlock;
  if (found != aBlockNum) nxRaiseBlockMismatch(aBlockNum, found, bfhafFile->FileName());
}

// Defaults: ID 0, no engine header area, no checksum area. A null checksum area makes
// fiUpdateTableChecksum skip the copy.
std::int32_t TnxBaseFileHeaderAccessFactory::GetID(const std::uint8_t*) { return 0; }
std::uint8_t* TnxBaseFileHeaderAccessFactory::GetEncryptionEngineHeader(PnxBlock) { return nullptr; }
std::uint8_t* TnxBaseFileHeaderAccessFactory::GetTableChecksum(PnxBlock) { return nullptr; }

// Gives 0 for a class without factory class functions, instead of asserting as factoryFuncs does.
std::int32_t TnxBaseFileHeaderAccessFactory::GetAdditionalReservedSpace() {
  const auto* funcs = classInfo().table<TnxFileHeaderAccessFactoryClassFuncs>();
  return funcs ? funcs->additionalReservedSpace() : 0;
}

// add throws on a duplicate before classes is changed, so the lists stay parallel. The class is
// then inserted at the sorted index add returned.
void TnxBaseFileHeaderAccessFactory::Register(const platform::ClassInfo& aClass,
                                              const TnxBlockSignature& aSignature) {
  (void)factoryFuncs(aClass);
  if (!gFactories) gFactories = std::make_unique<FactoryRegistry>();
  const int index = gFactories->signatures.add(signatureText(aSignature));
  gFactories->classes.insert(gFactories->classes.begin() + index, &aClass);
}

// Walks backwards so that deleteAt never shifts an entry not yet visited, and every signature of
// the class is removed. Once the registry is empty it is dropped, so later lookups throw instead
// of returning nullptr.
void TnxBaseFileHeaderAccessFactory::UnRegister(const platform::ClassInfo& aClass) {
  if (!gFactories) return;
  for (int i = gFactories->signatures.count() - 1; i >= 0; --i)
    if (gFactories->classes[static_cast<std::size_t>(i)] == &aClass) {
      gFactories->signatures.deleteAt(i);
      gFactories->classes.erase(gFactories->classes.begin() + i);
    }
  if (gFactories->signatures.empty()) gFactories.reset();
}

TnxBaseFileHeaderAccessFactory* TnxBaseFileHeaderAccessFactory::CreateFactory(const TnxBlockSignature& aSignature,
                                                                              PnxBlock aHeader, TnxBaseFile* aFile) {
  TnxBlockSignature signature = aSignature;
  // nxNoSignature means the signature is taken from the first four bytes of the header block
  // itself, which is how ReadHeader calls this.
  if (signature == nxNoSignature) std::memcpy(signature.data(), aHeader, 4);
  const platform::ClassInfo* cls = findFactory(signature);
  // An unknown signature means the file is not in a registered header format, or its header is
  // damaged.
  if (!cls)
    throw EnxFileHeaderAccessException(nxErrCannotOpenFile, u"\"%s\" is not a DazavAV formatted file, or its file header is corrupt",
                                       {aFile->FileName()});
  return factoryFuncs(*cls).create(aSignature, aFile, aHeader);
}

// Still throws when no class is registered, rather than returning false.
bool TnxBaseFileHeaderAccessFactory::HasSignature(const TnxBlockSignature& aSignature) {
  return findFactory(aSignature) != nullptr;
}

// The dictionary's header signature picks the class, and its class function validates without
// building a factory.
void TnxBaseFileHeaderAccessFactory::CheckValid(TnxDataDictionary* aDataDictionary, bool aForBuild) {
  const platform::ClassInfo* cls = findFactory(aDataDictionary->HeaderSignature());
  if (!cls) throw EnxFileHeaderAccessException(nxErrUnsupportedFileHeaderAccess);
  factoryFuncs(*cls).validateDictionary(aDataDictionary, aForBuild);
}

std::int32_t TnxBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(const TnxBlockSignature& aSignature) {
  const platform::ClassInfo* cls = findFactory(aSignature);
  if (!cls) throw EnxFileHeaderAccessException(nxErrUnsupportedFileHeaderAccess);
  return factoryFuncs(*cls).additionalReservedSpace();
}

// ---- Files ------------------------------------------------------------------------------------

TnxBaseFile::TnxBaseFile() = default;

// Snapshot links are freed under the buffer manager's padlock; without a buffer manager this step
// is skipped.
TnxBaseFile::~TnxBaseFile() {
  if (fiSnapShotLinkHead && fiBufMgr) {
    TnxPadlockGuard guard(fiBufMgr->Padlock());
    FreeSnapShotLinks();
  }
  platform::TObject::free(fiEncryptionEngine);
  platform::TObject::free(fiHeaderAccessFactory);
}

// TnxOwned frees the new object if SetName throws, and release hands ownership to the caller.
TnxBaseFile* TnxBaseFile::Alloc(bool aForTable, const nxString& aName, TnxBufferManager* aBufMgr) {
  const platform::ClassInfo* cls = aForTable ? TableFileInfoClass.load() : nullptr;
  if (aForTable) nxAssert(cls != nullptr, "TableFileInfoClass not defined");
  if (!cls) cls = DefaultFileInfoClass.load();
  nxAssert(cls != nullptr, "DefaultFileInfoClass not defined");
  TnxOwned<TnxBaseFile> file(platform::objectAs<TnxBaseFile>(cls->construct()));
  nxAssert(static_cast<bool>(file), "File class does not derive from TnxBaseFile");
  file->SetName(aName);
  file->fiBufMgr = aBufMgr;
  return file.release();
}

// fiPath becomes the absolute folder of the name with a trailing slash; a bare name uses the
// current folder ".". fiName keeps the name as given.
void TnxBaseFile::SetName(const nxString& aName) {
  platform::FileSystem& fs = platform::currentFileSystem();
  const std::string folder = platform::folderOf(platform::toUtf8(aName));
  std::string path = fs.absolutePath(folder.empty() ? std::string(".") : folder);
  if (path.empty() || path.back() != '/') path.push_back('/');
  fiName = aName;
  fiPath = platform::fromUtf8(path);
}

// Trims characters up to space from both ends and returns a name starting with '/' unchanged.
// Otherwise fiPath is made absolute, stored again and prefixed, so "  idx.dat\n" becomes fiPath +
// "idx.dat".
nxString TnxBaseFile::ExpandRelativeFileName(const nxString& aFileName) {
  std::size_t first = 0, last = aFileName.size();
  while (first < last && isTrimmed(aFileName[first])) ++first;
  while (last > first && isTrimmed(aFileName[last - 1])) --last;
  const nxString name = aFileName.substr(first, last - first);
  if (!name.empty() && name.front() == u'/') return name;
  std::string path = platform::currentFileSystem().absolutePath(platform::toUtf8(fiPath));
  if (path.empty() || path.back() != '/') path.push_back('/');
  fiPath = platform::fromUtf8(path);
  return fiPath + name;
}

nxString TnxBaseFile::FileName() const {
  // Only the last component of fiName is used; any folder part in it is replaced by fiPath.
  if (IsTemporary()) return u"(memory)";
  return fiPath + platform::fromUtf8(platform::fileNameOf(platform::toUtf8(fiName)));
}

nxString TnxBaseFile::GetFileID() {
  // A temporary file has no path, so its object address, as 16 hex digits, identifies it while the
  // object lives.
  if (IsTemporary())
    return platform::format(u"%.16x", {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this))});
  return FileName();
}

// Integer division drops a partial trailing block: a 10000-byte file of 4096-byte blocks counts 2.
std::int64_t TnxBaseFile::PhysicalBlockCount() { return FileSize() / BlockBytes(); }

std::int64_t TnxBaseFile::CachedBlockCount() const {
  // The leaves of the three-level lookup count their blocks.
  std::int64_t count = 0;
  // Empty slots at each level are null and are skipped; only leaf containers add their bcCount.
  for (const TnxBlockContainer* c2 : fiBlocks) {
    if (!c2) continue;
    for (const void* e3 : c2->bcBlocks) {
      if (!e3) continue;
      for (const void* leaf : static_cast<const TnxBlockContainer*>(e3)->bcBlocks)
        if (leaf) count += static_cast<const TnxBlockContainer*>(leaf)->bcCount;
    }
  }
  return count;
}

TnxResult TnxBaseFile::AddHeader(TnxBaseTransaction* aTrans, const TnxUnicodeStrings& aPasswords,
                                 const TnxBlockSignature& aSignature) {
  TnxReleaseMethod release;
  // Block 0 is added through the buffer manager and released on both the success and the exception
  // path.
  PnxBlock header = fiBufMgr->AddBlock(this, aTrans, 0, release);
  TnxResult result = 0;
  try {
    TnxBaseFileHeaderAccessFactory* factory = TnxBaseFileHeaderAccessFactory::CreateFactory(aSignature, header, this);
    // The new factory is stored before the old one is freed, so the field never points to a freed
    // object.
    platform::TObject::free(std::exchange(fiHeaderAccessFactory, factory));
    fiHeaderSignature = aSignature;
    if (!fiEncryptionEngineName.empty()) {
      platform::TObject::free(std::exchange(fiEncryptionEngine, nullptr));
      result = TnxBaseEncryptionEngine::CreateEngine(fiEncryptionEngineName, aPasswords,
                                                     factory->GetEncryptionEngineHeader(header), true, fiForServer,
                                                     fiEncryptionEngine);
      // The table checksum area is set up only when an engine was created and no error came back.
      if (result == 0 && fiEncryptionEngine) factory->SetupTableChecksum(header, true);
    }
  } catch (...) {
    nxReleaseBlock(release, header);
    throw;
  }
  nxReleaseBlock(release, header);
  return result;
}

TnxResult TnxBaseFile::ReadHeader(const TnxUnicodeStrings& aPasswords, bool& aIsReadOnly) {
  aIsReadOnly = false;
  platform::TObject::free(std::exchange(fiHeaderAccessFactory, nullptr));
  // A 64k buffer fits every block size this method accepts, since larger sizes are refused below.
  BlockPoolBuffer buffer(nxbs64k);
  TnxResult result = 0;
  try {
    // The first 4096 bytes are enough for the signature. The checks below then read fiBlockSize,
    // fiUsedBlocks and fiVadurVersion after the factory is built from this block.
    ReadFileExactAt(4096, buffer.get(), 0);
    std::memcpy(fiHeaderSignature.data(), buffer.get(), 4);
    fiHeaderAccessFactory = TnxBaseFileHeaderAccessFactory::CreateFactory(nxNoSignature, buffer.get(), this);
    if (fiBlockSize > nxbs64k) throw EnxFileHeaderAccessException(nxErrCorruptHeader);
    // For other block sizes the whole header block is read again at its real size.
    if (fiBlockSize != nxbs4k) ReadFileExactAt(BlockBytes(), buffer.get(), 0);
    // The used-block count decides where the file grows: above what the file
    // holds it is damage (below is fine: a file grows ahead of its use).
    const std::int64_t held = (FileSize() + BlockBytes() - 1) / BlockBytes();
    if (fiUsedBlocks == 0 || fiUsedBlocks > held)
      throw EnxFileHeaderAccessException(
          nxErrCorruptFile, u"The header of file \"%s\" counts %d used blocks, but the file holds %d",
          {FileName(), static_cast<std::int64_t>(fiUsedBlocks), held});
    nxCheckStoredLSN(nxBlockHeader(buffer.get())->bchLSN, 0, FileName());
    // A version above 47501 is reported through the result, not thrown; the result check at the
    // end then frees the factory.
    if (fiVadurVersion > 47501) {
      result = EnxBaseException::nxSetMessage(
          15415, u"Table \"%s\" was created with version %5.4f of DazavAV, which is newer than this server's version (%5.4f).",
          {FileName(), fiVadurVersion / 10000.0, 4.7501});
    } else {
      const std::int64_t maxSize = CalcMaxFileSize();
      // The byte limit is converted to blocks and capped so it fits 32 bits. A shift of 12 with a
      // limit of 2^44 gives 2^32, which is capped to 4294967295.
      fiMaxBlocks = static_cast<std::uint32_t>(
          std::min<std::int64_t>(0xFFFFFFFFll, maxSize >> nxBlockShift(fiBlockSize)));
      if (!fiEncryptionEngineName.empty()) {
        platform::TObject::free(std::exchange(fiEncryptionEngine, nullptr));
        result = TnxBaseEncryptionEngine::CreateEngine(
            fiEncryptionEngineName, aPasswords, fiHeaderAccessFactory->GetEncryptionEngineHeader(buffer.get()), false,
            fiForServer, fiEncryptionEngine);
        // This result does not fail the open: it only marks the file read-only, and the code goes
        // on with 0.
        if (result == 10763) {
          aIsReadOnly = true;
          result = 0;
        }
        if (result == 0 && fiEncryptionEngine) fiHeaderAccessFactory->SetupTableChecksum(buffer.get(), false);
      }
      if (result == 0 && fiEncryptionEngine) fiEncryptionEngine->VerifyHeaderChecksum(buffer.get(), BlockBytes());
    }
  } catch (...) {
    // The factory is dropped so a failed read leaves none behind; the buffer goes back to its pool
    // in its destructor.
    platform::TObject::free(std::exchange(fiHeaderAccessFactory, nullptr));
    throw;
  }
  if (result != 0) platform::TObject::free(std::exchange(fiHeaderAccessFactory, nullptr));
  return result;
}

void TnxBaseFile::ApplyHeaderChecksums(PnxBlock aHeader) {
  // Without an engine, neither checksum is written.
  if (!fiEncryptionEngine) return;
  // The table checksum is copied into the header before the header checksum is computed over the
  // block.
  if (!fiChecksum.empty()) fiUpdateTableChecksum(aHeader);
  fiEncryptionEngine->UpdateHeaderChecksum(aHeader, BlockBytes());
}

void TnxBaseFile::fiUpdateTableChecksum(PnxBlock aHeader) {
  nxAssert(fiEncryptionEngine != nullptr, "Table checksum without an encryption engine");
  nxAssert(fiChecksum.size() == fiCheckSumSize, "Table checksum of the wrong size");
  if (std::uint8_t* area = fiHeaderAccessFactory->GetTableChecksum(aHeader))
    std::memcpy(area, fiChecksum.data(), fiCheckSumSize);
}

// Reads every physical block into one reused buffer. A read that throws passes a null block to the
// callback instead of ending the walk. The result is that of the last callback, or birContinue for
// an empty file.
TnxBlockIteratorResult TnxBaseFile::Iterate(
    void* aCookie, bool aDecrypt,
    TnxBlockIteratorResult (*aCall)(const void*, void*, TnxBlockNumber, const std::vector<std::uint8_t>&, PnxBlock),
    const void* aIterator) {
  TnxBlockIteratorResult result = birContinue;
  const std::int64_t count = PhysicalBlockCount();
  if (count <= 0) return result;
  BlockPoolBuffer buffer(nxbs64k);
  std::vector<std::uint8_t> cookie;
  for (std::int64_t n = 0; n < count; ++n) {
    PnxBlock block = buffer.get();
    // The block number shifted by the block size's shift gives the byte offset, for example block
    // 3 with 4096-byte blocks is at offset 12288.
    const std::int64_t offset = n << nxBlockShift(fiBlockSize);
    try {
      if (aDecrypt)
        ReadDecryptFileExactAt(BlockBytes(), block, cookie, offset);
      else
        ReadFileExactAt(BlockBytes(), block, offset);
    } catch (const std::exception&) {
      block = nullptr;
    }
    result = aCall(aIterator, aCookie, static_cast<TnxBlockNumber>(n), cookie, block);
    if (result == birStop) break;
  }
  return result;
}

TnxBlockIteratorResult TnxBaseFile::IterateBlocks(void* aCookie, const TnxBlockIterator& aIterator) {
  // Decrypted walk. An empty iterator answers birContinue, so every block is still read.
  return Iterate(
      aCookie, true,
      [](const void* aIt, void* aCk, TnxBlockNumber aNr, const std::vector<std::uint8_t>&, PnxBlock aBlock) {
        const auto& it = *static_cast<const TnxBlockIterator*>(aIt);
        return it ? it.Code(it.Object, aCk, aNr, aBlock) : birContinue;
      },
      &aIterator);
}

TnxBlockIteratorResult TnxBaseFile::IterateBlocksRaw(void* aCookie, const TnxBlockIterator& aIterator) {
  // Same walk as IterateBlocks, but the blocks are passed as stored, without decryption.
  return Iterate(
      aCookie, false,
      [](const void* aIt, void* aCk, TnxBlockNumber aNr, const std::vector<std::uint8_t>&, PnxBlock aBlock) {
        const auto& it = *static_cast<const TnxBlockIterator*>(aIt);
        return it ? it.Code(it.Object, aCk, aNr, aBlock) : birContinue;
      },
      &aIterator);
}

TnxBlockIteratorResult TnxBaseFile::IterateBlockCookies(void* aCookie, const TnxBlockCookieIterator& aIterator) {
  // Decrypted walk that also passes the cookie the decrypting read filled in for each block.
  return Iterate(
      aCookie, true,
      [](const void* aIt, void* aCk, TnxBlockNumber aNr, const std::vector<std::uint8_t>& aBlockCookie,
         PnxBlock aBlock) {
        const auto& it = *static_cast<const TnxBlockCookieIterator*>(aIt);
        return it ? it.Code(it.Object, aCk, aNr, aBlockCookie, aBlock) : birContinue;
      },
      &aIterator);
}

void nxsrBufferManagerFinalize() {
  // Only the call that ends the last start of the buffer manager drops the registry.
  if (!nxUseCountLeave(gBufferManagerStarts)) return;
  gFactories.reset();
}
