// Sub-engine bases, their registries and the bookmark handler.
#include "nxsrSubEngineBase.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "nxllUtils.h"
#include "nxsdKeyEngineBase.h"
#include "nxsrFileImplWin32.h"
#include "nxsrFileHandling.h"
#include "plFileSystem.h"
#include "plFormat.h"

// Each family's exception derives from EnxBaseSubEngineException, so a handler that catches the
// base also catches failures from the record, stream, auto-increment and BLOB engines.
NX_IMPLEMENT_EXCEPTION(EnxBaseSubEngineException, EnxServerException)
NX_IMPLEMENT_EXCEPTION(EnxBaseAutoIncEngineException, EnxBaseSubEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseBlobEngineException, EnxBaseSubEngineException)
NX_IMPLEMENT_EXCEPTION(EnxStreamEngineException, EnxBaseSubEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseRecordEngineException, EnxBaseSubEngineException)

PL_CLASS_INFO_IMPL(TnxBaseSubEngine, TnxPersistent, "TnxBaseSubEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxBaseRecordEngine, TnxBaseSubEngine, "TnxBaseRecordEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxBaseRecordEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxBaseStreamEngine, TnxBaseSubEngine, "TnxBaseStreamEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxBaseStreamEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxBaseAutoIncEngine, TnxBaseSubEngine, "TnxBaseAutoIncEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxBaseAutoIncEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxBaseBlobEngine, TnxBaseSubEngine, "TnxBaseBlobEngine", nullptr,
                         platform::bindClassTable(nxSubEngineFuncs<TnxBaseBlobEngine>))
PL_CLASS_INFO_IMPL(TnxBookmarkHandler, TnxObject, "TnxBookmarkHandler", nullptr)

namespace {

// Class list of each family, handed out by reference from that family's GetList. Each starts null
// and is freed by nxFreeClassList in the module finalisation.
TnxClassList gRecordEngines = nullptr;
TnxClassList gStreamEngines = nullptr;
TnxClassList gAutoIncEngines = nullptr;
TnxClassList gBlobEngines = nullptr;
// Family bases registered through RegisterSubEngineBase, which CheckValidAll walks. The vector is
// created at the first registration and reset when the last one leaves, so null means no family is
// registered.
std::unique_ptr<std::vector<const platform::ClassInfo*>> gFamilyBases;
// Handler with index ID -1 and no key engine. It is made once at module start-up and handed out by
// nxNoIndexBookmarkHandler, and it is null before start-up and after finalisation.
TnxBookmarkHandler* gNoIndexBookmarkHandler = nullptr;

// The class lists are searched by narrow names, so descriptor names are converted to UTF-8 before
// the lookup.
std::string asciiName(const nxString& aName) { return platform::toUtf8(aName); }

// A descriptor's file number indexes the table's file array; a number outside the array stops at
// the assertion instead of reading past it.
TnxBlockAccess* fileOf(const TnxBlockAccessArray& aFiles, std::int32_t aNumber) {
  nxAssert(aNumber >= 0 && static_cast<std::size_t>(aNumber) < aFiles.size(), "File number without a file access");
  return aFiles[static_cast<std::size_t>(aNumber)];
}

// Version of the table's first file. It is 0 when the array is empty or its first entry is null,
// and it serves as the base version of the record, auto-increment and BLOB engines.
std::int32_t tableVersion(const TnxBlockAccessArray& aFiles) {
  return aFiles.empty() || !aFiles[0] ? 0 : aFiles[0]->baFile->VadurVersion();
}

}  // namespace

// ---- Base and registries ---------------------------------------------------------------------

TnxClassList& TnxBaseSubEngine::GetList() {
  // Only a family base owns a class list. Asking the root base for one is a programming error that
  // ends in this assertion.
  nxAssertionFailed("GetList of TnxBaseSubEngine", "nxsrSubEngineBase", __LINE__);
}

// Reads the class-function table bound into the class info, as the PL_CLASS_INFO_IMPL_TABLE lines
// above bind it. Every call through Funcs therefore needs a class declared with such a table.
const TnxSubEngineClassFuncs& TnxBaseSubEngine::Funcs(const platform::ClassInfo& aClass) {
  const auto* funcs = aClass.table<TnxSubEngineClassFuncs>();
  nxAssert(funcs != nullptr, "Sub-engine class without class functions");
  return *funcs;
}

// The Funcs call checks up front that the base carries a function table, so CheckValidAll can
// later call checkDictionary without a check. push_back does not look for duplicates: a base
// registered twice has its dictionary check run twice.
void TnxBaseSubEngine::RegisterSubEngineBase(const platform::ClassInfo& aFamilyBase) {
  (void)Funcs(aFamilyBase);
  if (!gFamilyBases) gFamilyBases = std::make_unique<std::vector<const platform::ClassInfo*>>();
  gFamilyBases->push_back(&aFamilyBase);
}

// std::erase removes every copy of the pointer, and the vector is freed once empty, so a later
// registration starts from a fresh vector.
void TnxBaseSubEngine::UnregisterSubEngineBase(const platform::ClassInfo& aFamilyBase) {
  if (!gFamilyBases) return;
  std::erase(*gFamilyBases, &aFamilyBase);
  if (gFamilyBases->empty()) gFamilyBases.reset();
}

// The class goes into the list named by its own function table, so a concrete engine lands in its
// family's list under aShortName.
void TnxBaseSubEngine::RegisterSubEngine(const platform::ClassInfo& aClass, std::string_view aShortName) {
  nxRegisterClassIn(Funcs(aClass).getList(), aClass, aShortName);
}

void TnxBaseSubEngine::UnregisterSubEngine(const platform::ClassInfo& aClass) {
  nxUnregisterClassIn(Funcs(aClass).getList(), aClass);
}

// Returns null when no class of the family has that short name. The OrRaise variant below turns
// that null into nxErrUnsupportedSubEngine, with the family word and the name in the message.
const platform::ClassInfo* TnxBaseSubEngine::FindSubEngineClass(const platform::ClassInfo& aFamily,
                                                                const nxString& aName) {
  return nxFindClassIn(Funcs(aFamily).getList(), asciiName(aName));
}

const platform::ClassInfo& TnxBaseSubEngine::FindSubEngineClassOrRaise(const platform::ClassInfo& aFamily,
                                                                       const nxString& aName,
                                                                       const char16_t* aFamilyWord) {
  const platform::ClassInfo* cls = FindSubEngineClass(aFamily, aName);
  if (!cls) throw EnxBaseSubEngineException(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"", {nxString(aFamilyWord), aName});
  return *cls;
}

// Runs the dictionary check of each registered family on this table, then recurses into the nested
// tables of a tables descriptor, so a whole tree is checked depth first. With no family
// registered, only the recursion happens.
void TnxBaseSubEngine::CheckValidAll(TnxBaseTableDescriptor* aDictionary) {
  if (gFamilyBases)
    for (const platform::ClassInfo* family : *gFamilyBases) Funcs(*family).checkDictionary(aDictionary);
  if (TnxTablesDescriptor* tables = aDictionary->TablesDescriptor())
    for (std::int32_t i = 0; i < tables->TableCount(); ++i) CheckValidAll(tables->Tables(i));
}

// ---- Record family -------------------------------------------------------------------------

TnxClassList& TnxBaseRecordEngine::GetList() { return gRecordEngines; }

// The base takes the descriptor ID and the table version. The data file comes from the
// descriptor's file number, and the record length and allocator come from the fields of the parent
// table. A RefNr field is adopted only for tables that are not caches.
TnxBaseRecordEngine::TnxBaseRecordEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction*,
                                         const TnxBlockAccessArray& aFiles)
    : TnxBaseSubEngine(aDescriptor->ID(), tableVersion(aFiles)) {
  auto* descriptor = platform::objectAs<TnxBaseRecordDescriptor>(aDescriptor);
  nxAssert(descriptor != nullptr, "Record engine without a record descriptor");
  breDataFile = fileOf(aFiles, descriptor->FileNumber());
  auto* table = platform::objectAs<TnxBaseTableDescriptor>(descriptor->ParentItem());
  nxAssert(table != nullptr, "Record descriptor outside a table");
  breFieldsDescriptor = table->FieldsDescriptor();
  breRecordLength = static_cast<std::uint16_t>(breFieldsDescriptor->RecordLength());
  breRecordAllocator = breFieldsDescriptor->RecordAllocator();
  // Stays -1 unless HasRefNrField finds a field, and only a found field is stored in
  // breRefNrField.
  std::int32_t field = -1;
  if (table->CachingState() != tcsIsCache && breFieldsDescriptor->HasRefNrField(field)) breRefNrField = field;
}

TnxBaseRecordEngine::~TnxBaseRecordEngine() = default;

// Delivers a walked record. Without a destination pointer it does nothing. A null destination
// receives a pointer to wroOwn, which lends the buffer without copying. A destination holding
// another buffer receives a copy of wroLength bytes. A destination that already holds wroOwn is
// left alone.
void TnxWalkRecordOut::Hand() const {
  if (!wroData) return;
  if (!*wroData)
    *wroData = wroOwn;
  else if (*wroData != wroOwn)
    std::memcpy(*wroData, wroOwn, wroLength);
}

// Tables without a record descriptor are skipped. An unknown engine name raises, and a known class
// then checks the table itself.
void TnxBaseRecordEngine::CheckDictionary(TnxBaseTableDescriptor* aTable) {
  TnxBaseRecordDescriptor* descriptor = aTable->RecordDescriptor();
  if (!descriptor) return;
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), descriptor->RecordEngine(), u"Record");
  Funcs(cls).checkEngineDescriptor(aTable);
}

TnxBaseRecordEngine* TnxBaseRecordEngine::CreateEngine(TnxBaseTableDescriptor* aTable,
                                                       const TnxBlockAccessArray& aFiles, TnxBaseTransaction* aTrans) {
  return CreateEngine(aTable->RecordDescriptor(), aFiles, aTrans);
}

// A null descriptor yields null. A class registered without a create function is abstract and
// stops at the assertion.
TnxBaseRecordEngine* TnxBaseRecordEngine::CreateEngine(TnxBaseRecordDescriptor* aDescriptor,
                                                       const TnxBlockAccessArray& aFiles, TnxBaseTransaction* aTrans) {
  if (!aDescriptor) return nullptr;
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), aDescriptor->RecordEngine(), u"Record");
  nxAssert(Funcs(cls).create != nullptr, "Abstract record engine class");
  return static_cast<TnxBaseRecordEngine*>(Funcs(cls).create(aDescriptor, aTrans, aFiles));
}

// lent starts null, so each record reaches the visitor in the walk's own buffer, lent rather than
// copied (see TnxWalkRecordOut::Hand). The lambda only forwards to aVisitor, so the visitor's
// answer steers the walk.
void TnxBaseRecordEngine::IterateLent(TnxBaseTransaction* aTrans, TnxRefNr& aRefNr, const TnxRecordVisitor& aVisitor,
                                      void* aCookie, TnxBaseFilterEngine* aFilter, bool aBackward) {
  PnxRecordBuffer lent = nullptr;
  const TnxRecordIterator visit = [&](void* aRecCookie, TnxRefNr aRecRefNr, PnxRecordBuffer aRecord) {
    return aVisitor(aRecCookie, aRecRefNr, aRecord);
  };
  if (aBackward)
    IterateBackward(aTrans, aRefNr, &lent, visit, aCookie, aFilter, false, false);
  else
    Iterate(aTrans, aRefNr, &lent, visit, aCookie, aFilter, false, false);
}

// Reads one record into a scratch buffer of this engine. A record the filter rejects answers
// rirContinue without a visit. The scratch buffer lives only for this call, so the visitor must
// not keep the pointer.
TnxRecordIteratorResult TnxBaseRecordEngine::VisitLent(TnxBaseTransaction* aTrans, TnxRefNr aRefNr,
                                                       const TnxRecordVisitor& aVisitor, void* aCookie,
                                                       TnxBaseFilterEngine* aFilter) {
  const TnxRecordScratch record(*this);
  ReadRecord(aTrans, aRefNr, record.Get());
  if (aFilter && !aFilter->MatchesBuffer(record.Get())) return rirContinue;
  return aVisitor(aCookie, aRefNr, record.Get());
}

// Writes only when the engine has a RefNr field and a buffer is given. The constructor never sets
// the field for cache tables, so there this does nothing.
void TnxBaseRecordEngine::SetRecordRefNr(PnxRecordBuffer aRecData, TnxRefNr aRefNr) {
  if (breRefNrField >= 0 && aRecData) breFieldsDescriptor->SetRecordField(breRefNrField, aRecData, &aRefNr);
}

// count starts at 0, so 0 comes back if GetRecordCount leaves it untouched.
std::uint32_t TnxBaseRecordEngine::breGetRecordCount(TnxBaseTransaction* aTrans) {
  std::uint32_t count = 0;
  GetRecordCount(aTrans, count);
  return count;
}

// Writes one line per record: the RefNr, followed by ": " and the stored RefNr field when the
// engine has one. For example, record 5 storing 5 gives the line "5: 5". The default target is
// RecordDump.txt in the temp folder. The whole text is built in memory before the file is opened.
void TnxBaseRecordEngine::_SaveAll(TnxBaseTransaction* aTrans, const nxString& aFileName) {
  nxString name = aFileName;
  if (name.empty()) name = nxCombinePath(nxTempFolder(), u"RecordDump.txt");
  std::string text;
  TnxRefNr refNr = 0;
  PnxRecordBuffer data = nullptr;
  Iterate(
      aTrans, refNr, &data,
      [&](void*, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
        text += std::to_string(aRefNr);
        if (breRefNrField >= 0) {
          bool isNull = false;
          TnxRefNr stored = 0;
          breFieldsDescriptor->GetRecordField(breRefNrField, aRecord, isNull, &stored);
          text += ": " + std::to_string(stored);
        }
        text += "\n";
        return rirContinue;
      },
      nullptr, nullptr, false, false);
  platform::FileSystem& fs = platform::currentFileSystem();
  platform::FileOpenOptions options;
  options.create = true;
  // -1 marks "not opened". fs.open reports its failure through the return value, which becomes
  // nxErrFileAccess.
  platform::FileId file = -1;
  if (const int err = fs.open(platform::toUtf8(name), options, file))
    throw EnxBaseRecordEngineException(nxErrFileAccess, u"%s", {nxSystemErrorMessage(static_cast<TnxWord32>(err))});
  std::size_t written = 0;
  const int err = fs.writeAt(file, text.data(), text.size(), 0, written);
  // The file is closed before the write result is checked, so the handle is released even when
  // nxErrWriteFailure is thrown.
  fs.close(file);
  if (err) throw EnxBaseRecordEngineException(nxErrWriteFailure, u"%s", {nxSystemErrorMessage(static_cast<TnxWord32>(err))});
}

// ---- Stream family -------------------------------------------------------------------------

TnxClassList& TnxBaseStreamEngine::GetList() { return gStreamEngines; }

// A null descriptor or file is tolerated here, and the base then gets ID 0 and version 0.
TnxBaseStreamEngine::TnxBaseStreamEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction*,
                                         TnxBlockAccess* aDataFile)
    : TnxBaseSubEngine(aDescriptor ? aDescriptor->ID() : 0, aDataFile ? aDataFile->baFile->VadurVersion() : 0),
      bseDataFile(aDataFile) {}

// Only data dictionaries carry a stream descriptor. Other tables, or dictionaries without one, are
// skipped.
void TnxBaseStreamEngine::CheckDictionary(TnxBaseTableDescriptor* aTable) {
  auto* dictionary = platform::objectAs<TnxDataDictionary>(aTable);
  if (!dictionary || !dictionary->StreamDescriptor()) return;
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), dictionary->StreamDescriptor()->StreamEngine(), u"stream");
  Funcs(cls).checkEngineDescriptor(dictionary->StreamDescriptor());
}

// The class is chosen by the stream engine name stored in the data file, not by the descriptor,
// and aDataFile is dereferenced, so it must not be null. The descriptor may be null; the overload
// below passes null when there is no dictionary.
TnxBaseStreamEngine* TnxBaseStreamEngine::CreateEngine(TnxBaseStreamDescriptor* aDescriptor,
                                                       TnxBlockAccess* aDataFile, TnxBaseTransaction* aTrans) {
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), aDataFile->baFile->StreamEngineName(), u"stream");
  nxAssert(Funcs(cls).create != nullptr, "Abstract stream engine class");
  return static_cast<TnxBaseStreamEngine*>(Funcs(cls).create(aDescriptor, aTrans, {aDataFile}));
}

TnxBaseStreamEngine* TnxBaseStreamEngine::CreateEngine(TnxDataDictionary* aDictionary, TnxBlockAccess* aDataFile,
                                                       TnxBaseTransaction* aTrans) {
  return CreateEngine(aDictionary ? aDictionary->StreamDescriptor() : nullptr, aDataFile, aTrans);
}

// ---- Auto-increment and BLOB families --------------------------------------------------------

TnxClassList& TnxBaseAutoIncEngine::GetList() { return gAutoIncEngines; }

// Mirrors the record engine: the base takes the ID and the table version, and the data file is
// picked by the descriptor's file number.
TnxBaseAutoIncEngine::TnxBaseAutoIncEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction*,
                                           const TnxBlockAccessArray& aFiles)
    : TnxBaseSubEngine(aDescriptor->ID(), tableVersion(aFiles)) {
  auto* descriptor = platform::objectAs<TnxBaseAutoIncDescriptor>(aDescriptor);
  nxAssert(descriptor != nullptr, "Auto-increment engine without its descriptor");
  baieDataFile = fileOf(aFiles, descriptor->FileNumber());
}

void TnxBaseAutoIncEngine::CheckDictionary(TnxBaseTableDescriptor* aTable) {
  TnxBaseAutoIncDescriptor* descriptor = aTable->AutoIncDescriptor();
  if (!descriptor) return;
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), descriptor->AutoIncEngine(), u"autoinc");
  Funcs(cls).checkEngineDescriptor(descriptor);
}

// Returns null when the table has no auto-increment descriptor, so callers must allow for a table
// without this engine.
TnxBaseAutoIncEngine* TnxBaseAutoIncEngine::CreateEngine(TnxBaseTableDescriptor* aTable,
                                                         const TnxBlockAccessArray& aFiles,
                                                         TnxBaseTransaction* aTrans) {
  TnxBaseAutoIncDescriptor* descriptor = aTable->AutoIncDescriptor();
  if (!descriptor) return nullptr;
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), descriptor->AutoIncEngine(), u"autoinc");
  nxAssert(Funcs(cls).create != nullptr, "Abstract auto-increment engine class");
  return static_cast<TnxBaseAutoIncEngine*>(Funcs(cls).create(descriptor, aTrans, aFiles));
}

TnxClassList& TnxBaseBlobEngine::GetList() { return gBlobEngines; }

// The BLOB file comes from the descriptor's file number in the table's file array, asserted to be
// in range.
TnxBaseBlobEngine::TnxBaseBlobEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction*,
                                     const TnxBlockAccessArray& aFiles)
    : TnxBaseSubEngine(aDescriptor->ID(), tableVersion(aFiles)) {
  auto* descriptor = platform::objectAs<TnxBaseBlobDescriptor>(aDescriptor);
  nxAssert(descriptor != nullptr, "BLOB engine without its descriptor");
  bbeBlobFile = fileOf(aFiles, descriptor->FileNumber());
}

namespace {
// The bytes of a BLOB read whole, for Modify.
class TnxBlobBytesBuffer final : public TStream, public TnxBlobBytes {
 public:
  // Only writes carry data: reading gives nothing and seeking stays put, so writes append in the
  // order they arrive.
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  std::int32_t Write(const void* aBuffer, std::int32_t aCount) override {
    const auto* bytes = static_cast<const std::uint8_t*>(aBuffer);
    bbbBytes.insert(bbbBytes.end(), bytes, bytes + aCount);
    return aCount;
  }
  // The length is the number of bytes collected so far, which is what Modify compares with the
  // stored BLOB length.
  std::uint32_t Length() override { return static_cast<std::uint32_t>(bbbBytes.size()); }
  // Grow only ever lengthens, padding with zero bytes; a smaller length leaves the buffer
  // unchanged.
  void Grow(std::uint32_t aLength) override {
    if (aLength > bbbBytes.size()) bbbBytes.resize(aLength, 0);
  }
  // Offsets at or past the current length stop at the assertion; aChange must Grow first to reach
  // new bytes.
  std::uint8_t& At(std::uint32_t aOffset) override {
    nxAssert(aOffset < bbbBytes.size(), "BLOB byte beyond the length");
    return bbbBytes[aOffset];
  }
  std::vector<std::uint8_t> bbbBytes;
};
}  // namespace

// File BLOBs and links are refused as read-only. Otherwise the whole BLOB is read into memory,
// aChange edits it there, and the result is written back from offset 0. For example, a 10-byte
// BLOB that aChange grows to 16 is rewritten as 16 bytes. When the content after the change is
// empty, nothing is written.
void TnxBaseBlobEngine::Modify(TnxBaseTransaction* aTrans, TnxBlobNr aBlobNr, const TnxBlobChange& aChange) {
  nxString name;
  TnxBlobNr source = 0;
  if (IsFileBlob(aTrans, aBlobNr, name) || IsBlobLink(aTrans, aBlobNr, name, source))
    throw EnxBaseBlobEngineException(nxErrReadOnlyField);
  std::uint32_t length = 0;
  if (const TnxResult r = GetBlobLength(aTrans, aBlobNr, {}, length)) throw EnxBaseBlobEngineException(r);
  TnxBlobBytesBuffer buffer;
  if (length > 0)
    if (const TnxResult r = Read(aTrans, aBlobNr, 0, length, {}, buffer)) throw EnxBaseBlobEngineException(r);
  // A read that delivered a different number of bytes than the reported length fails with
  // nxErrBlobGeneral before aChange runs.
  if (buffer.Length() != length) throw EnxBaseBlobEngineException(nxErrBlobGeneral);
  aChange(buffer);
  if (buffer.Length() > 0) Write(aTrans, aBlobNr, 0, buffer.Length(), buffer.bbbBytes.data());
}

void TnxBaseBlobEngine::CheckDictionary(TnxBaseTableDescriptor* aTable) {
  TnxBaseBlobDescriptor* descriptor = aTable->BlobDescriptor();
  if (!descriptor) return;
  const platform::ClassInfo& cls = FindSubEngineClassOrRaise(staticClassInfo(), descriptor->BlobEngine(), u"BLOB");
  Funcs(cls).checkEngineDescriptor(descriptor);
}

TnxBaseBlobEngine* TnxBaseBlobEngine::CreateEngine(TnxBaseTableDescriptor* aTable, const TnxBlockAccessArray& aFiles,
                                                   TnxBaseTransaction* aTrans) {
  TnxBaseBlobDescriptor* descriptor = aTable->BlobDescriptor();
  if (!descriptor) return nullptr;
  const platform::ClassInfo& cls = FindSubEngineClassOrRaise(staticClassInfo(), descriptor->BlobEngine(), u"BLOB");
  nxAssert(Funcs(cls).create != nullptr, "Abstract BLOB engine class");
  return static_cast<TnxBaseBlobEngine*>(Funcs(cls).create(descriptor, aTrans, aFiles));
}

namespace {

// Runs aBody on the external file opened read-only and shared; maps the
// file layer's failures to the file-BLOB results.
template <class Body>
TnxResult withFileBlob(TnxBlockAccess* aBlobFile, const nxString& aFileName, Body aBody) {
  // The name is resolved against the BLOB file's location, and the external file is opened
  // read-only and shared. It is owned by TnxOwned, so it is freed when this function leaves,
  // whatever the path.
  const nxString name = aBlobFile->baFile->ExpandRelativeFileName(aFileName);
  TnxOwned<TnxBaseFile> file(TnxBaseFile::Alloc(false, name, aBlobFile->baFile->BufMgr()));
  try {
    file->OpenFile(omReadOnly, smShared, false, false);
    aBody(*file);
    file->CloseFile();
  } catch (const EnxBaseException& e) {
    switch (e.ErrorCode()) {
      // Codes 9217, 9221 and 15363 become 15441, 15440 and 15442; every other exception propagates
      // unchanged.
      case 9217: return 15441;
      case 9221: return 15440;
      case 15363: return 15442;
      default: throw;
    }
  }
  return 0;
}

}  // namespace

TnxResult TnxBaseBlobEngine::ReadFileBlob(const nxString& aFileName, std::uint32_t aOffset, std::uint32_t aLen,
                                          TStream& aStream) {
  return withFileBlob(bbeBlobFile, aFileName, [&](TnxBaseFile& aFile) {
    // The length comes from the caller (a whole BLOB is read with 4 GB):
    // only what the file holds is read, in pieces of a bounded buffer.
    const std::int64_t size = aFile.FileSize();
    // left = min(aLen, max(0, size - offset)). For example, a 100000-byte file read from 30000
    // with a 4 GB length gives 70000, read as 65536 and then 4464. An offset past the end gives 0:
    // the buffer stays empty, nothing is written and the result is 0.
    std::int64_t left = std::min<std::int64_t>(aLen, std::max<std::int64_t>(0, size - aOffset));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(left, 65536)));
    std::int64_t at = aOffset;
    while (left > 0) {
      const auto piece = static_cast<std::uint32_t>(std::min<std::int64_t>(left, 65536));
      const std::uint32_t read = aFile.ReadFileAt(piece, buffer.data(), at);
      // A zero-byte read ends the loop, so a file that shrinks during the read cannot keep it
      // spinning.
      if (read == 0) break;
      aStream.WriteBuffer(buffer.data(), static_cast<std::int32_t>(read));
      left -= read;
      at += read;
    }
  });
}

TnxResult TnxBaseBlobEngine::GetFileBlobLength(const nxString& aFileName, std::uint32_t& aLength) {
  return withFileBlob(bbeBlobFile, aFileName, [&](TnxBaseFile& aFile) {
    // Files of 4 GB or more report 0xFFFFFFFF, the largest length the 32-bit result can hold.
    aLength = static_cast<std::uint32_t>(std::min<std::int64_t>(aFile.FileSize(), 0xFFFFFFFFll));
  });
}

// ---- Bookmarks ------------------------------------------------------------------------------

std::int32_t TnxBookmarkHandler::BookmarkSize() const {
  // From the code below, the layout is: 0 checksum, 4 index ID, 8 position, 9 key-valid flag, 12
  // RefNr, 20 key length, and the key from 24 on. A handler without a key engine uses the 24 bytes
  // alone.
  return 24 + (bmhKeyEngine ? bmhKeyEngine->KeyLength() : 0);
}

// ELF hash over bytes 4 through the end of the key (20 + key length bytes), stored at offset 0.
// The key length is read from offset 20, so that field must be written before this is called.
void TnxBookmarkHandler::SetChecksum(std::uint8_t* aBookmark) {
  std::uint32_t keyLength;
  std::memcpy(&keyLength, aBookmark + 20, 4);
  const std::uint32_t hash = nxElfHash(aBookmark + 4, keyLength + 20);
  std::memcpy(aBookmark, &hash, 4);
}

// Every failure answers 10021: a null pointer, a short size, a wrong index ID, a stored key length
// different from the key engine's, or a wrong checksum.
TnxResult TnxBookmarkHandler::CheckBookmark(const std::uint8_t* aBookmark, std::int32_t aSize) {
  if (!aBookmark) return 10021;
  const std::int32_t keyLength = bmhKeyEngine ? bmhKeyEngine->KeyLength() : 0;
  // The size is checked before any field is read.
  if (aSize < 24 + keyLength) return 10021;
  std::int32_t indexID, storedLength;
  std::uint32_t checksum;
  std::memcpy(&indexID, aBookmark + 4, 4);
  std::memcpy(&storedLength, aBookmark + 20, 4);
  std::memcpy(&checksum, aBookmark, 4);
  // A handler without a key engine accepts only ID -1, which matches the no-index handler created
  // at module start-up.
  if (bmhKeyEngine ? indexID != bmhIndexID : indexID != -1) return 10021;
  if (storedLength != keyLength) return 10021;
  if (checksum != nxElfHash(aBookmark + 4, static_cast<std::size_t>(keyLength) + 20)) return 10021;
  return 0;
}

namespace {
// Orders the positions that share a RefNr: crack-before sorts below the key, and every other
// position (crack-after) sorts above it.
int crackRank(std::uint8_t aPosition) {
  switch (aPosition) {
    case ippOnCrackBefore: return 0;
    case ippOnKey: return 1;
    default: return 2;
  }
}
}  // namespace

// Both bookmarks are checked first. BOF sorts lowest and EOF highest, and an unknown position
// answers 10021. Keys are then compared if there is a key engine, then RefNrs, then crack ranks.
// For example, equal keys with RefNr 7 and 9 give -1. p2 is examined only after p1's BOF and EOF
// cases, so BOF against an unknown position still gives -1.
TnxResult TnxBookmarkHandler::CompareBookmarks(const std::uint8_t* aBookmark1, const std::uint8_t* aBookmark2,
                                               std::int32_t aSize, std::int32_t& aCompResult) {
  aCompResult = 0;
  if (TnxResult r = CheckBookmark(aBookmark1, aSize)) return r;
  if (TnxResult r = CheckBookmark(aBookmark2, aSize)) return r;
  const std::uint8_t p1 = aBookmark1[8], p2 = aBookmark2[8];
  if (p1 == ippUnknown) return 10021;
  if (p1 == ippBof) {
    aCompResult = p2 == ippBof ? 0 : -1;
    return 0;
  }
  if (p1 == ippEof) {
    aCompResult = p2 == ippEof ? 0 : 1;
    return 0;
  }
  if (p2 == ippUnknown) return 10021;
  if (p2 == ippBof) {
    aCompResult = 1;
    return 0;
  }
  if (p2 == ippEof) {
    aCompResult = -1;
    return 0;
  }
  if (bmhKeyEngine) {
    if (!aBookmark1[9] || !aBookmark2[9]) return 10021;
    // Keys built under another collation version cannot be ordered, so the comparison answers
    // 12289 instead of comparing them.
    if (bmhKeyEngine->NLSVersionChanged()) return 12289;
    aCompResult = static_cast<std::int32_t>(bmhKeyEngine->CompareKey(aBookmark1 + 24, aBookmark2 + 24, 0, 0));
    if (aCompResult != 0) return 0;
  }
  TnxRefNr r1, r2;
  std::memcpy(&r1, aBookmark1 + 12, 8);
  std::memcpy(&r2, aBookmark2 + 12, 8);
  if (r1 != r2) {
    aCompResult = r1 < r2 ? -1 : 1;
    return 0;
  }
  const int c1 = crackRank(p1), c2 = crackRank(p2);
  aCompResult = c1 == c2 ? 0 : (c1 < c2 ? -1 : 1);
  return 0;
}

// BOF and EOF give an empty parameter. Without a key engine the RefNr comes back as an integer.
// Otherwise the key comes back as a variant, which requires the key-valid flag at offset 9.
TnxResult TnxBookmarkHandler::BookmarkAsVariant(const std::uint8_t* aBookmark, std::int32_t aSize,
                                                platform::Variant& aVariant) {
  if (TnxResult r = CheckBookmark(aBookmark, aSize)) return r;
  switch (aBookmark[8]) {
    case ippUnknown: return 10021;
    case ippBof:
    case ippEof: aVariant = platform::Variant::emptyParam(); return 0;
    default: break;
  }
  if (!bmhKeyEngine) {
    TnxRefNr refNr;
    std::memcpy(&refNr, aBookmark + 12, 8);
    aVariant = platform::Variant(static_cast<long long>(refNr));
    return 0;
  }
  if (!aBookmark[9]) return 10021;
  aVariant = bmhKeyEngine->KeyAsVariant(aBookmark + 24, -1);
  return 0;
}

TnxBookmarkHandler* nxNoIndexBookmarkHandler() { return gNoIndexBookmarkHandler; }

// ---- Module life ------------------------------------------------------------------------------

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
// Counts the starts of this module, so that only the first start registers and only the last
// finalisation tears down.
TnxUseCount gSubEngineBaseModuleStarts{0};
}  // namespace

// TnxCountedStart is true only for the first start. The four family bases are registered once, and
// the shared no-index handler is created if it is missing.
void nxsrSubEngineBaseInitialize() {
  TnxCountedStart started(gSubEngineBaseModuleStarts);
  if (!started) return;
  TnxBaseSubEngine::RegisterSubEngineBase(TnxBaseAutoIncEngine::staticClassInfo());
  TnxBaseSubEngine::RegisterSubEngineBase(TnxBaseBlobEngine::staticClassInfo());
  TnxBaseSubEngine::RegisterSubEngineBase(TnxBaseStreamEngine::staticClassInfo());
  TnxBaseSubEngine::RegisterSubEngineBase(TnxBaseRecordEngine::staticClassInfo());
  if (!gNoIndexBookmarkHandler) gNoIndexBookmarkHandler = platform::create<TnxBookmarkHandler>(-1, nullptr);
}

// Returns early unless this is the last leave. The last leave frees the handler, unregisters the
// bases in the reverse order of registration and frees the four class lists, leaving each one
// null.
void nxsrSubEngineBaseFinalize() {
  if (!nxUseCountLeave(gSubEngineBaseModuleStarts)) return;
  platform::TObject::free(std::exchange(gNoIndexBookmarkHandler, nullptr));
  TnxBaseSubEngine::UnregisterSubEngineBase(TnxBaseRecordEngine::staticClassInfo());
  TnxBaseSubEngine::UnregisterSubEngineBase(TnxBaseStreamEngine::staticClassInfo());
  TnxBaseSubEngine::UnregisterSubEngineBase(TnxBaseBlobEngine::staticClassInfo());
  TnxBaseSubEngine::UnregisterSubEngineBase(TnxBaseAutoIncEngine::staticClassInfo());
  nxFreeClassList(gRecordEngines);
  nxFreeClassList(gStreamEngines);
  nxFreeClassList(gBlobEngines);
  nxFreeClassList(gAutoIncEngines);
}

// ---- Read runs -------------------------------------------------------------------

namespace {
// Per-thread stack of active read runs, linked through irOuter, with the innermost run on top.
thread_local TnxReadRun* tInnermostReadRun = nullptr;
}  // namespace

// Frees the kept state through its own free function, then clears the owner and both pointers so
// nothing is freed twice.
void TnxReadRunKept::Drop() noexcept {
  if (rkState && rkFreeState) rkFreeState(rkState);
  rkEngine = nullptr;
  rkState = nullptr;
  rkFreeState = nullptr;
}

// Pushes this run onto the thread's stack. State kept for the same engine is taken over, and state
// kept for another engine is dropped. Either way aKept ends up empty while the run is active.
TnxReadRun::TnxReadRun(const void* aEngine, const void* aSubject, TnxReadRunKept* aKept)
    : irEngine(aEngine), irSubject(aSubject), irOuter(tInnermostReadRun), irKept(aKept) {
  if (aKept && aKept->rkEngine == aEngine) {
    irState = std::exchange(aKept->rkState, nullptr);
    irFreeState = std::exchange(aKept->rkFreeState, nullptr);
  }
  if (aKept) aKept->Drop();
  tInnermostReadRun = this;
}

// Hands the run's state back to aKept, stamped with this engine, so the next run of that engine
// can resume it. Without aKept the state is freed. Restoring irOuter pops the stack, so runs must
// end on their own thread in the reverse order of their start.
TnxReadRun::~TnxReadRun() {
  if (irKept) {
    irKept->Drop();
    irKept->rkEngine = irEngine;
    irKept->rkState = std::exchange(irState, nullptr);
    irKept->rkFreeState = std::exchange(irFreeState, nullptr);
  }
  DropState();
  tInnermostReadRun = irOuter;
}

// The state is freed only when it has a free function, and both pointers are cleared so that a
// later call does nothing.
void TnxReadRun::DropState() noexcept {
  if (irState && irFreeState) irFreeState(irState);
  irState = nullptr;
  irFreeState = nullptr;
}

// Searches from the innermost run outward for a run with the same engine and subject, and returns
// null when none is active on this thread.
TnxReadRun* TnxReadRun::Find(const void* aEngine, const void* aSubject) {
  for (TnxReadRun* run = tInnermostReadRun; run; run = run->irOuter)
    if (run->irEngine == aEngine && run->irSubject == aSubject) return run;
  return nullptr;
}
