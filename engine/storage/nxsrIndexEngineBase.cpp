/*
 * Provides the shared base for index storage: a registry that maps indices and index engine
 * classes to creator functions, checked reads of index blocks, header access, bulk builders, the
 * indices engine that keeps every index of a table in step with record changes, and index paths
 * that hold a cursor position and turn it into bookmarks. CreateEngine resolves a class from the
 * engine name in a descriptor and calls the creator registered for it. The indices engine then
 * builds one index engine per descriptor entry, in number order, and allocates a pair of key
 * buffers per index. Insert, delete and update build keys into those buffers and apply them index
 * by index, undoing earlier indices when a later one fails. AddIndex and RemoveIndex free the
 * buffers and allocate them again around any change to the index list, because the buffers must
 * stay aligned with that list.
 */
#include "nxsrIndexEngineBase.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "nxllUtils.h"
#include "nxseHeaderAccess.h"

NX_IMPLEMENT_EXCEPTION(EnxBaseIndicesEngineException, EnxBaseSubEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseIndexEngineException, EnxBaseSubEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseBulkBuilder, EnxBaseException)
NX_IMPLEMENT_EXCEPTION(EnxBaseIndexBulkBuilder, EnxBaseBulkBuilder)

namespace {

// Table of the class-level checks (GetList, CheckDictionary, CheckEngineDescriptor) for T. It is
// bound to the class info of the two abstract engine classes below, and its last slot stays null.
template <class T>
inline constexpr TnxSubEngineClassFuncs nxAbstractSubEngineFuncs{&T::GetList, &T::CheckDictionary,
                                                                 &T::CheckEngineDescriptor, nullptr};

// Slot returned by reference from TnxBaseIndicesEngine::GetList; it starts out null.
TnxClassList gIndicesEngines = nullptr;
// Slot returned by reference from TnxBaseIndexEngine::GetList; it starts out null.
TnxClassList gIndexEngines = nullptr;
// The creator lists are allocated on the first registration. Entries are keyed by the address of
// the class info, and Register adds at most one entry per class.
std::unique_ptr<std::vector<std::pair<const platform::ClassInfo*, TnxIndicesEngineClassFuncs>>> gIndicesCreators;
std::unique_ptr<std::vector<std::pair<const platform::ClassInfo*, TnxIndexEngineClassFuncs>>> gIndexCreators;

// Linear search by the identity of the class info address, not by name. It returns null when the
// list was never allocated or the class is absent. The returned pointer points into the vector, so
// it is valid only until the next insert into or erase from that list.
template <class V>
const typename V::value_type::second_type* findCreator(const std::unique_ptr<V>& aList,
                                                       const platform::ClassInfo& aClass) {
  if (aList)
    for (const auto& entry : *aList)
      if (entry.first == &aClass) return &entry.second;
  return nullptr;
}

// Starts at the parent, so the item itself is never returned even if it is a table. It climbs
// until it reaches the nearest table descriptor ancestor, and yields null for a null item or when
// no ancestor is a table.
TnxBaseTableDescriptor* tableOf(TnxDictionaryItem* aItem) {
  for (TnxDictionaryItem* item = aItem ? aItem->ParentItem() : nullptr; item; item = item->ParentItem())
    if (auto* table = platform::objectAs<TnxBaseTableDescriptor>(item)) return table;
  return nullptr;
}

}  // namespace

PL_CLASS_INFO_IMPL(TnxBaseIndexHeaderAccess, TnxObject, "TnxBaseIndexHeaderAccess", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseBulkBuilder, TnxObject, "TnxBaseBulkBuilder", nullptr)
PL_CLASS_INFO_IMPL(TnxBulkBuilderHub, TnxBaseBulkBuilder, "TnxBulkBuilderHub", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseIndexBulkBuilder, TnxBaseBulkBuilder, "TnxBaseIndexBulkBuilder", nullptr)
PL_CLASS_INFO_IMPL(TnxDefaultIndexBulkBuilder, TnxBaseIndexBulkBuilder, "TnxDefaultIndexBulkBuilder", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxBaseIndexEngine, TnxBaseSubEngine, "TnxBaseIndexEngine", nullptr,
                         platform::bindClassTable(nxAbstractSubEngineFuncs<TnxBaseIndexEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxBaseIndicesEngine, TnxBaseSubEngine, "TnxBaseIndicesEngine", nullptr,
                         platform::bindClassTable(nxAbstractSubEngineFuncs<TnxBaseIndicesEngine>))
PL_CLASS_INFO_IMPL(TnxBaseIndexPath, TnxPersistent, "TnxBaseIndexPath", nullptr)

// ---- Index blocks ------------------------------------------------------------------------

namespace {
// The caller computes the range check and passes it in as aValid. The block is then pinned and
// must carry the "NXIH" signature and record its own number. HandOver passes the pin to the
// caller's release method and is reached only when both checks pass.
PnxBlock readIndexBlockChecked(bool aValid, TnxBaseTransaction* aTrans, TnxBlockAccess* aAccess, std::int32_t aID,
                               bool aMarkDirty, TnxBlockNumber aBlockNumber, TnxReleaseMethod& aRelease) {
  if (!aValid)
    throw EnxBaseIndexEngineException(nxErrInvalidBlockNumber,
                                      u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                      {aAccess->fiName(), static_cast<std::int64_t>(aBlockNumber)});
  // The lambda lets the pin object perform the fetch itself and receive the release method that
  // GetBlock fills in.
  TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return aAccess->GetBlock(aTrans, aBlockNumber, aMarkDirty, r, aID); });
  PnxBlock block = pin.Block();
  // A block whose stored self-number differs from the requested number is rejected even if its
  // signature matches.
  if (!nxseHasSignature(block, "NXIH") || nxseThisBlock(block) != aBlockNumber)
    throw EnxBaseIndexEngineException(nxErrNotAnIndexBlock, u"Block just read from file is not a valid index block [%s, block %d]",
                                      {aAccess->fiName(), static_cast<std::int64_t>(aBlockNumber)});
  // Each fetch for writing raises the Ident counter by one, so a block with Ident 41 leaves this
  // call with 42.
  if (aMarkDirty) nxsePutU64(block + nxIdx::Ident, nxseGetU64(block + nxIdx::Ident) + 1);
  return pin.HandOver(aRelease);
}
}  // namespace

// When a file header access is given, the block number is validated against it; otherwise it is
// validated through the transaction.
PnxBlock nxReadIndexBlock(TnxBaseTransaction* aTrans, TnxBlockAccess* aAccess, TnxBaseFileHeaderAccess* aHeader,
                          std::int32_t aID, bool aMarkDirty, TnxBlockNumber aBlockNumber, TnxReleaseMethod& aRelease) {
  const bool valid = aHeader ? aAccess->ValidBlock(aBlockNumber, aHeader) : aAccess->ValidBlock(aBlockNumber, aTrans);
  return readIndexBlockChecked(valid, aTrans, aAccess, aID, aMarkDirty, aBlockNumber, aRelease);
}

// Validates against an explicit used-block count. Block 0 is always rejected; with aUsedBlocks =
// 10, only blocks 1 to 9 pass.
PnxBlock nxReadIndexBlock(TnxBaseTransaction* aTrans, TnxBlockAccess* aAccess, std::uint32_t aUsedBlocks,
                          std::int32_t aID, bool aMarkDirty, TnxBlockNumber aBlockNumber, TnxReleaseMethod& aRelease) {
  const bool valid = aBlockNumber != 0 && aBlockNumber < aUsedBlocks;
  return readIndexBlockChecked(valid, aTrans, aAccess, aID, aMarkDirty, aBlockNumber, aRelease);
}

// ---- Header access -----------------------------------------------------------------------

TnxBaseIndexHeaderAccess::TnxBaseIndexHeaderAccess(TnxBaseTransaction* aTrans, TnxBaseIndexEngine* aIndex,
                                                   bool aFileMarkDirty, bool aIndexMarkDirty,
                                                   std::int32_t aFieldCount, std::int32_t aPartialLen)
    : bhaTrans(aTrans),
      bhaFileMarkDirty(aFileMarkDirty),
      bhaIndexMarkDirty(aIndexMarkDirty),
      bhaID(aIndex->bieIndicesEngine->bseID),
      bhaIndex(aIndex),
      bhaFieldCount(aFieldCount),
      bhaPartialLen(aPartialLen) {
  // A header change is begun only when the index header will be written and a transaction exists.
  // bhaChanging records this so that the destructor ends the change exactly once.
  if (aIndexMarkDirty && aTrans) {
    aTrans->BeginHeaderChange();
    bhaChanging = true;
  }
}

// The file header is released only if it was obtained. It is freed when owned and otherwise handed
// back to the index file. The header change is ended after the file header has been released.
TnxBaseIndexHeaderAccess::~TnxBaseIndexHeaderAccess() {
  if (bhaFileHeader && bhaFileHeaderOwned) platform::TObject::free(bhaFileHeader);
  if (bhaFileHeader && !bhaFileHeaderOwned) bhaIndex->bieIndexFile->ReturnHeaderAccess(bhaTrans);
  if (bhaChanging) bhaTrans->EndHeaderChange();
}

// Obtained lazily on the first call and cached afterwards. A dirty request leases the header and
// sets bhaFileHeaderOwned; a clean request reads it without marking it dirty.
TnxBaseFileHeaderAccess* TnxBaseIndexHeaderAccess::FileHeader() {
  if (!bhaFileHeader) {
    if (bhaFileMarkDirty)
      bhaFileHeader = bhaIndex->bieIndexFile->LeaseHeaderAccess(bhaTrans, bhaFileHeaderOwned);
    else
      bhaFileHeader = bhaIndex->bieIndexFile->HeaderAccess(bhaTrans, false);
  }
  return bhaFileHeader;
}

// ---- Bulk builders -----------------------------------------------------------------------

TnxBulkBuilderHub::TnxBulkBuilderHub(TnxBaseTransaction* aTrans, TnxBaseIndicesEngine* aEngine) {
  // If any builder creation throws, the builders already made are freed before the rethrow,
  // because a destructor does not run for an object whose constructor threw.
  try {
    for (TnxBaseIndexEngine* index : nxOwnedItems(aEngine->biseIndices)) {
      // The slot is added before the builder is created, so a failing emplace_back cannot leave a
      // created builder without an owner.
      bbhBulkBuilders.emplace_back();
      bbhBulkBuilders.back().reset(index->CreateBulkBuilder(aTrans));
    }
  } catch (...) {
    nxFreeAllAndClear(bbhBulkBuilders);
    throw;
  }
}

TnxBulkBuilderHub::~TnxBulkBuilderHub() {
  // Builders are freed in reverse order of creation.
  for (auto it = bbhBulkBuilders.rbegin(); it != bbhBulkBuilders.rend(); ++it) nxFreeAndNil(*it);
}

// Keys go to the builders in index order. The first nonzero result stops the loop and is returned,
// so later builders never see that record. The result is 0 when all builders succeed or when there
// are none.
TnxResult TnxBulkBuilderHub::InsertKey(const TnxRefNr* aRefNr, PnxRecordBuffer aRecord, TnxBaseTransaction* aTrans) {
  for (TnxBaseBulkBuilder* b : nxOwnedItems(bbhBulkBuilders))
    if (TnxResult r = b->InsertKey(aRefNr, aRecord, aTrans)) return r;
  return 0;
}

// Stops at the first builder whose Finalize fails and returns its result; later builders are not
// finalized.
TnxResult TnxBulkBuilderHub::Finalize(TnxBaseTransaction* aTrans) {
  for (TnxBaseBulkBuilder* b : nxOwnedItems(bbhBulkBuilders))
    if (TnxResult r = b->Finalize(aTrans)) return r;
  return 0;
}

// Requires an empty index: a root block, any page or any key makes the constructor throw
// nxErrIndexNotEmpty.
TnxBaseIndexBulkBuilder::TnxBaseIndexBulkBuilder(TnxBaseTransaction* aTrans, TnxBaseIndexEngine* aIndexEngine)
    : bibbIndexEngine(aIndexEngine),
      bibbKeyEngine(aIndexEngine->bieKeyEngine.get()),
      bibbRefNrOffest(aIndexEngine->bieRefNrOffset) {
  // The file header is not marked dirty but the index header is, so with a transaction this opens
  // a header change. The change closes when the owned access is freed at the end of the
  // constructor.
  TnxOwned<TnxBaseIndexHeaderAccess> header(aIndexEngine->CreateHeaderAccess(aTrans, false, true, 0, 0));
  if (header->GetIndexRoot() != nxIdx::NoBlock || header->GetIndexPageCount() > 0 || header->GetIndexKeyCount() > 0)
    throw EnxBaseIndexBulkBuilder(nxErrIndexNotEmpty);
}

TnxDefaultIndexBulkBuilder::TnxDefaultIndexBulkBuilder(TnxBaseTransaction* aTrans, TnxBaseIndexEngine* aIndexEngine)
    : TnxBaseIndexBulkBuilder(aTrans, aIndexEngine) {
  // One key buffer is reused for every record inserted; the destructor releases it.
  dibbKey = bibbKeyEngine->AllocKey();
}

TnxDefaultIndexBulkBuilder::~TnxDefaultIndexBulkBuilder() {
  if (dibbKey) bibbKeyEngine->FreeKey(dibbKey);
}

TnxResult TnxDefaultIndexBulkBuilder::InsertKey(const TnxRefNr* aRefNr, PnxRecordBuffer aRecord,
                                                TnxBaseTransaction* aTrans) {
  // A BuildKey result of 1 counts as success with nothing inserted. Any other nonzero result is
  // returned unchanged.
  const TnxResult built = bibbKeyEngine->BuildKey(aRecord, dibbKey, *aRefNr, false);
  if (built == 1) return 0;
  if (built != 0) return built;
  TnxRefNr cacheRefNr = 0;
  // The cache reference number is copied, 8 bytes, from the record only when the offset is not
  // negative. The indices engine sets that offset only for cache tables that have a reference
  // number field.
  if (bibbRefNrOffest >= 0) std::memcpy(&cacheRefNr, aRecord + bibbRefNrOffest, 8);
  // InsertKey reports success as true. On failure the error message is prepared by GetKeyError,
  // and the transaction is marked corrupted before the code is returned.
  if (bibbIndexEngine->InsertKey(aTrans, dibbKey, *aRefNr, cacheRefNr, nullptr)) return 0;
  const TnxResult error = bibbIndexEngine->GetKeyError(etInsert, dibbKey, *aRefNr);
  aTrans->MarkCorrupted();
  return error;
}

// ---- Index engine base -------------------------------------------------------------------

TnxBaseIndexEngine::TnxBaseIndexEngine(TnxBaseIndicesEngine* aIndicesEngine, TnxIndexDescriptor* aDescriptor,
                                       TnxBaseKeyEngine* aKeyEngine)
    : TnxBaseSubEngine(aDescriptor->ID(), aIndicesEngine->bseTableVersion),
      bieIndicesEngine(aIndicesEngine),
      bieKeyEngine(aKeyEngine),
      bieDescriptor(aDescriptor),
      bieIndexNumber(aDescriptor->Number()),
      bieIndexName(aDescriptor->Name()) {
  // The bookmark handler is built with this index's number, and RemoveIndex decrements its
  // bmhIndexID when earlier indices disappear.
  bieBookmarkHandler.reset(platform::create<TnxBookmarkHandler>(bieIndexNumber, aKeyEngine));
  // The descriptor's file number must lie in [0, FileCount()) of the indices engine; otherwise the
  // constructor throws.
  const std::int32_t file = aDescriptor->FileNumber();
  if (file < 0 || file >= aIndicesEngine->FileCount())
    throw EnxBaseIndexEngineException(nxErrIndexOutOfRange, u"Index number passed to routine is out of range [%d]",
                                      {static_cast<std::int64_t>(bieIndexNumber)});
  bieIndexFile = aIndicesEngine->biseGetFile(file);
  TnxBaseKeyDescriptor* key = aDescriptor->KeyDescriptor();
  // Keys count as references exactly when the key descriptor is a TnxRefKeyDescriptor; a null key
  // descriptor gives false.
  bieKeysAreRefs = platform::objectAs<TnxRefKeyDescriptor>(key) != nullptr;
  // Any duplicate setting other than idNone allows duplicates, and idNull further limits them to
  // null keys.
  bieDups = aDescriptor->Dups() != idNone;
  bieDupsNullOnly = aDescriptor->Dups() == idNull;
  // idNull only makes sense for keys that can hold nulls. For a key without nulls, or with no key
  // descriptor, both flags are cleared, so idNull then behaves like idNone.
  if (bieDupsNullOnly && !(key && key->CanContainNulls())) bieDups = bieDupsNullOnly = false;
  bieMaxFieldCount = aKeyEngine->MaxFieldCount();
  // Copied from the indices engine, which sets it only for cache tables. The bulk builder and
  // index paths read it from here.
  bieRefNrOffset = aIndicesEngine->biseRefNrOffset;
}

TnxBaseIndexEngine::~TnxBaseIndexEngine() = default;

// Gives the registry the address of the class list slot so it can update it in place.
TnxClassList& TnxBaseIndexEngine::GetList() { return gIndexEngines; }

// Only index descriptors that have a parent are checked, and the check is delegated to the key
// engine base for the index's key descriptor.
void TnxBaseIndexEngine::CheckEngineDescriptor(TnxDictionaryItem* aDescriptor) {
  auto* index = platform::objectAs<TnxIndexDescriptor>(aDescriptor);
  if (index && index->ParentItem()) TnxBaseKeyEngine::CheckValidBaseFromDescriptor(index->KeyDescriptor());
}

// The class is resolved from the descriptor's engine name, raising if none matches, and then that
// class's own CheckEngineDescriptor runs through its function table.
void TnxBaseIndexEngine::CheckValidBaseFromDescriptor(TnxIndexDescriptor* aDescriptor) {
  const platform::ClassInfo& cls = FindSubEngineClassOrRaise(staticClassInfo(), aDescriptor->IndexEngine(), u"index");
  Funcs(cls).checkEngineDescriptor(aDescriptor);
}

// A class that was registered as a sub-engine but has no creator entry trips the assertion. The
// creator takes the descriptor before the key engine, the reverse of this method's order.
TnxBaseIndexEngine* TnxBaseIndexEngine::CreateEngine(TnxBaseIndicesEngine* aIndicesEngine,
                                                     TnxBaseKeyEngine* aKeyEngine, TnxIndexDescriptor* aDescriptor) {
  const platform::ClassInfo& cls = FindSubEngineClassOrRaise(staticClassInfo(), aDescriptor->IndexEngine(), u"index");
  const TnxIndexEngineClassFuncs* funcs = findCreator(gIndexCreators, cls);
  nxAssert(funcs != nullptr, "Index engine class without a constructor");
  return funcs->create(aIndicesEngine, aDescriptor, aKeyEngine);
}

// A second registration of the same class keeps the first creator functions.
void TnxBaseIndexEngine::RegisterIndexEngine(const platform::ClassInfo& aClass, std::string_view aShortName,
                                             const TnxIndexEngineClassFuncs& aFuncs) {
  RegisterSubEngine(aClass, aShortName);
  if (!gIndexCreators) gIndexCreators = std::make_unique<decltype(gIndexCreators)::element_type>();
  if (!findCreator(gIndexCreators, aClass)) gIndexCreators->emplace_back(&aClass, aFuncs);
}

// All entries for the class are removed. The list stays allocated even when it becomes empty.
void TnxBaseIndexEngine::UnregisterIndexEngine(const platform::ClassInfo& aClass) {
  UnregisterSubEngine(aClass);
  if (gIndexCreators) std::erase_if(*gIndexCreators, [&](const auto& e) { return e.first == &aClass; });
}

// The indices engine supplies the header access factory, so the concrete indices engine decides
// which access class reads and writes index headers.
TnxBaseIndexHeaderAccess* TnxBaseIndexEngine::CreateHeaderAccess(TnxBaseTransaction* aTrans, bool aFileMarkDirty,
                                                                 bool aIndexMarkDirty, std::int32_t aFieldCount,
                                                                 std::int32_t aPartialLen) {
  return bieIndicesEngine->HeaderAccessClass()(aTrans, this, aFileMarkDirty, aIndexMarkDirty, aFieldCount,
                                               aPartialLen);
}

// Two caches serve the values. Without a transaction, an engine-wide copy is checked against the
// buffer manager's header epoch under bieKeptPadlock. With a transaction, a per-transaction copy
// is keyed by file, engine and index and checked against the transaction's header stamp.
bool TnxBaseIndexEngine::ReadHeaderValues(TnxBaseTransaction* aTrans, HeaderValues& aValues) {
  if (!aTrans) {
    // The epoch is taken before the header is read: a commit that changes it
    // meanwhile raises the epoch after, so these values are not used again.
    const std::uint64_t epoch = bieIndexFile->baFile->BufMgr()->HeaderEpoch();
    {
      TnxPadlockGuard guard(bieKeptPadlock);
      // A matching epoch means no header change has committed since the copy was stored.
      if (bieKeptEpoch == epoch) {
        aValues = bieKept;
        return true;
      }
    }
    // The header is read without holding the padlock; the lock is taken again only to store the
    // values with the epoch taken earlier.
    TnxOwned<TnxBaseIndexHeaderAccess> header(CreateHeaderAccess(nullptr, false, false, 0, 0));
    aValues = {header->GetIndexRoot(), header->GetIndexPageCount(), header->GetIndexKeyCount(),
               header->FileHeader()->UsedBlocks()};
    TnxPadlockGuard guard(bieKeptPadlock);
    bieKeptEpoch = epoch;
    bieKept = aValues;
    return true;
  }
  // While the transaction has a header change open, no cached values are offered and the call
  // returns false.
  if (aTrans->ChangingHeader()) return false;
  // The values belong to the file, the indices engine and the index number.
  const void* owner = bieIndexFile->baFile;
  // The engine ID fills the high 32 bits and the index number the low 32 bits, so ID 3 with index
  // 5 gives 0x0000000300000005. The cast to uint32 stops a negative index number from spreading
  // sign bits into the ID half.
  const std::int64_t key =
      (static_cast<std::int64_t>(bieIndicesEngine->bseID) << 32) | static_cast<std::uint32_t>(bieIndexNumber);
  // The stamp ties the stored values to the transaction's current header state, so
  // FindHeaderValues fails once that state has moved on.
  const TnxBaseTransaction::HeaderStamp stamp = aTrans->CurrentHeaderStamp();
  TnxBaseTransaction::HeaderValues kept;
  // On a miss, the four values are read from the header in one access and kept for later calls
  // under the same stamp.
  if (!aTrans->FindHeaderValues(owner, key, stamp, kept)) {
    TnxOwned<TnxBaseIndexHeaderAccess> header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    kept.hvValue[0] = header->GetIndexRoot();
    kept.hvValue[1] = header->GetIndexPageCount();
    kept.hvValue[2] = header->GetIndexKeyCount();
    kept.hvValue[3] = header->FileHeader()->UsedBlocks();
    aTrans->KeepHeaderValues(owner, key, stamp, kept);
  }
  aValues = {kept.hvValue[0], kept.hvValue[1], kept.hvValue[2], kept.hvValue[3]};
  return true;
}

// The default is the one-index builder, whose constructor throws if the index already holds data.
TnxBaseBulkBuilder* TnxBaseIndexEngine::CreateBulkBuilder(TnxBaseTransaction* aTrans) {
  return platform::create<TnxDefaultIndexBulkBuilder>(aTrans, this);
}

// Builds a multi-line message in which each field appears both as readable text and as encoded
// custom info. The message is stored under code 9729 and that code is returned. aErrorType indexes
// names directly, so the array order must follow the TnxKeyErrorType values used here.
TnxResult TnxBaseIndexEngine::GetKeyError(TnxKeyErrorType aErrorType, const void* aKey, TnxRefNr aRefNr) {
  static const char16_t* const names[] = {u"Insert", u"Delete", u"Modify/Delete", u"Modify/Insert", u"BulkCreate"};
  const nxString operation = names[aErrorType];
  // When the index has no file or no key was given, the empty string stands in for it.
  const nxString file = bieIndexFile ? bieIndexFile->fiName() : nxString();
  const nxString key = aKey ? bieKeyEngine->KeyAsString(aKey) : nxString();
  const nxString refNr = platform::fromUtf8(std::to_string(aRefNr));
  // The message begins with the placeholder returned by nxGetOrgPlaceholder, and each field is
  // added on its own line after it.
  nxString message = nxGetOrgPlaceholder();
  auto line = [&](const char16_t* aLabel, const nxString& aText, const char16_t* aName, const nxString& aValue) {
    message += u"\r\n";
    message += aLabel;
    message += aText;
    message += nxEncodeCustomInfo(aName, aValue);
  };
  line(u"Operation: ", operation, u"Operation", operation);
  // The file and index names are quoted in the readable text but passed unquoted to the custom
  // info.
  line(u"File: ", u"\"" + file + u"\"", u"File", file);
  line(u"Index: ", u"\"" + bieIndexName + u"\"", u"Index", bieIndexName);
  line(u"Key: ", key, u"Key", key);
  line(u"RefNr: ", refNr, u"RefNr", refNr);
  EnxBaseException::nxSetMessage(9729, message);
  return 9729;
}

// ---- Indices engine base -----------------------------------------------------------------

TnxBaseIndicesEngine::TnxBaseIndicesEngine(TnxBaseIndicesDescriptor* aDescriptor, const TnxBlockAccessArray& aFiles,
                                           TnxBaseRecordEngine* aRecordEngine)
    : TnxBaseSubEngine(aDescriptor->ID(), aFiles.empty() || !aFiles[0] ? 0 : aFiles[0]->baFile->VadurVersion()),
      biseDescriptor(aDescriptor),
      biseFiles(aFiles),
      biseRecordEngine(aRecordEngine) {
  // The cache flag and reference number offset come from the nearest table ancestor. The offset is
  // set only for a cache table whose fields include a reference number field, and otherwise keeps
  // its default.
  if (TnxBaseTableDescriptor* table = tableOf(aDescriptor)) {
    biseIsCache = table->CachingState() == tcsIsCache;
    std::int32_t field = -1;
    if (biseIsCache && table->FieldsDescriptor() && table->FieldsDescriptor()->HasRefNrField(field))
      biseRefNrOffset = table->FieldsDescriptor()->Fields(field)->fdOffset;
  }
}

// Keys are freed first because FreeKeys reaches each index's key engine. The index engines are
// then freed in reverse order.
TnxBaseIndicesEngine::~TnxBaseIndicesEngine() {
  FreeKeys();
  for (auto it = biseIndices.rbegin(); it != biseIndices.rend(); ++it) nxFreeAndNil(*it);
}

TnxClassList& TnxBaseIndicesEngine::GetList() { return gIndicesEngines; }

// Does nothing for a null table or a table without an indices descriptor.
void TnxBaseIndicesEngine::CheckDictionary(TnxBaseTableDescriptor* aTable) {
  if (aTable && aTable->IndicesDescriptor()) CheckValidBaseFromDescriptor(aTable->IndicesDescriptor());
}

// Descriptors that are not indices descriptors are ignored. Otherwise each index descriptor is
// checked against its own index engine class.
void TnxBaseIndicesEngine::CheckEngineDescriptor(TnxDictionaryItem* aDescriptor) {
  auto* indices = platform::objectAs<TnxBaseIndicesDescriptor>(aDescriptor);
  if (!indices) return;
  for (std::int32_t i = 0; i < indices->IndexCount(); ++i)
    TnxBaseIndexEngine::CheckValidBaseFromDescriptor(indices->Indices(i));
}

void TnxBaseIndicesEngine::CheckValidBaseFromDescriptor(TnxBaseIndicesDescriptor* aDescriptor) {
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), aDescriptor->IndicesEngine(), u"indices");
  Funcs(cls).checkEngineDescriptor(aDescriptor);
}

// A null descriptor yields null rather than an error. An engine name with no matching class
// raises, and a class without a creator trips the assertion.
TnxBaseIndicesEngine* TnxBaseIndicesEngine::CreateEngine(TnxBaseIndicesDescriptor* aDescriptor,
                                                         const TnxBlockAccessArray& aFiles,
                                                         TnxBaseRecordEngine* aRecordEngine,
                                                         TnxBaseTransaction* aTrans, bool aAddToExisting) {
  if (!aDescriptor) return nullptr;
  const platform::ClassInfo& cls =
      FindSubEngineClassOrRaise(staticClassInfo(), aDescriptor->IndicesEngine(), u"indices");
  const TnxIndicesEngineClassFuncs* funcs = findCreator(gIndicesCreators, cls);
  nxAssert(funcs != nullptr, "Indices engine class without a constructor");
  return funcs->create(aDescriptor, aFiles, aRecordEngine, aTrans, aAddToExisting);
}

// A null table descriptor passes null on and so also yields null.
TnxBaseIndicesEngine* TnxBaseIndicesEngine::CreateEngine(TnxBaseTableDescriptor* aDescriptor,
                                                         const TnxBlockAccessArray& aFiles,
                                                         TnxBaseRecordEngine* aRecordEngine,
                                                         TnxBaseTransaction* aTrans, bool aAddToExisting) {
  return CreateEngine(aDescriptor ? aDescriptor->IndicesDescriptor() : nullptr, aFiles, aRecordEngine, aTrans,
                      aAddToExisting);
}

// Same as the main overload but with no record engine.
TnxBaseIndicesEngine* TnxBaseIndicesEngine::CreateEngine(TnxBaseIndicesDescriptor* aDescriptor,
                                                         const TnxBlockAccessArray& aFiles,
                                                         TnxBaseTransaction* aTrans, bool aAddToExisting) {
  return CreateEngine(aDescriptor, aFiles, nullptr, aTrans, aAddToExisting);
}

void TnxBaseIndicesEngine::RegisterIndicesEngine(const platform::ClassInfo& aClass, std::string_view aShortName,
                                                 const TnxIndicesEngineClassFuncs& aFuncs) {
  RegisterSubEngine(aClass, aShortName);
  if (!gIndicesCreators) gIndicesCreators = std::make_unique<decltype(gIndicesCreators)::element_type>();
  if (!findCreator(gIndicesCreators, aClass)) gIndicesCreators->emplace_back(&aClass, aFuncs);
}

void TnxBaseIndicesEngine::UnregisterIndicesEngine(const platform::ClassInfo& aClass) {
  UnregisterSubEngine(aClass);
  if (gIndicesCreators) std::erase_if(*gIndicesCreators, [&](const auto& e) { return e.first == &aClass; });
}

// Descriptors must be numbered 0, 1, 2 … in list order, because AddIndexEngine asserts that each
// number equals the current index count. Keys are allocated once, after all engines exist.
void TnxBaseIndicesEngine::CreateIndexEngines() {
  for (std::int32_t i = 0; i < biseDescriptor->IndexCount(); ++i) AddIndexEngine(biseDescriptor->Indices(i));
  AllocKeys();
}

// The class lookup runs before the key engine is created. An unknown engine name therefore raises
// while no key engine exists that would need an owner.
void TnxBaseIndicesEngine::AddIndexEngine(TnxIndexDescriptor* aDescriptor) {
  nxAssert(aDescriptor->Number() == IndexCount(), "Index number out of order");
  // The engine owns the key engine from its construction on.
  (void)TnxBaseSubEngine::FindSubEngineClassOrRaise(TnxBaseIndexEngine::staticClassInfo(),
                                                    aDescriptor->IndexEngine(), u"index");
  // The owned wrapper holds the new engine until push_back, so a throw in between frees it.
  TnxOwned<TnxBaseIndexEngine> index(
      TnxBaseIndexEngine::CreateEngine(this, TnxBaseKeyEngine::CreateFor(aDescriptor->KeyDescriptor()), aDescriptor));
  TnxBaseKeyEngine* key = index->bieKeyEngine.get();
  // The flag is sticky: once any key engine reports a changed NLS version, it stays true.
  biseNLSVersionChanged = biseNLSVersionChanged || key->NLSVersionChanged();
  // The engine whose descriptor name matches this text is remembered as the sequential access
  // index. RemoveIndex clears the pointer when that engine goes.
  if (platform::sameTextAscii(aDescriptor->Name(), u"Sequential Access Index")) biseSeqIndexEngine = index.get();
  biseIndices.push_back(std::move(index));
}

// Old buffers are released first, and the arrays are sized to the current index count. The
// allocated flag is set before the loop so that a throwing AllocKey still leaves the buffers
// already made to be released by FreeKeys.
void TnxBaseIndicesEngine::AllocKeys() {
  FreeKeys();
  const std::size_t n = biseIndices.size();
  biseNewKeys.assign(n, nullptr);
  biseOldKeys.assign(n, nullptr);
  biseKeysAllocated = true;
  for (std::size_t i = 0; i < n; ++i) {
    biseNewKeys[i] = biseIndices[i]->bieKeyEngine->AllocKey();
    biseOldKeys[i] = biseIndices[i]->bieKeyEngine->AllocKey();
  }
  // Validity flags and comparison results start cleared for every index.
  biseNewKeysValid.assign(n, false);
  biseOldKeysValid.assign(n, false);
  biseComp.assign(n, 0);
}

// The loop is bounded by both sizes, because the index list can already differ from the key
// arrays. Validity and comparison arrays are left as they are, and AllocKeys resets them.
void TnxBaseIndicesEngine::FreeKeys() noexcept {
  if (!biseKeysAllocated) return;
  for (std::size_t i = 0; i < biseNewKeys.size() && i < biseIndices.size(); ++i) {
    if (biseNewKeys[i]) biseIndices[i]->bieKeyEngine->FreeKey(biseNewKeys[i]);
    if (biseOldKeys[i]) biseIndices[i]->bieKeyEngine->FreeKey(biseOldKeys[i]);
  }
  biseNewKeys.clear();
  biseOldKeys.clear();
  biseKeysAllocated = false;
}

// Returns 0 when the table has no reference number offset or the record is null.
TnxRefNr TnxBaseIndicesEngine::CacheRefNrOf(PnxRecordBuffer aRecord) const {
  TnxRefNr value = 0;
  if (biseRefNrOffset >= 0 && aRecord) std::memcpy(&value, aRecord + biseRefNrOffset, 8);
  return value;
}

// Clears the state describing the key operation in progress, which the key operations set through
// SetCurrent.
void TnxBaseIndicesEngine::ResetCurrent() noexcept {
  biseCurrentTrans = nullptr;
  biseCurrentRefNr = nxNoRefNr;
  biseCurrentCacheRefNr = nxNoRefNr;
  biseCurrentKey = nullptr;
}

namespace {
// Runs fn when it leaves scope, including when an exception passes through. This guarantees that
// the current-operation state is cleared on every exit from the key operations.
struct CurrentReset {
  std::function<void()> fn;
  ~CurrentReset() { fn(); }
};
}  // namespace

// For each index, a key is built, a BuildKey result of 1 skips that index, and any error stops the
// loop. Once a failure occurs, the indices that took the key in this call are undone in reverse.
// If an undo delete fails, the transaction is marked corrupted and undo stops. With three indices
// and a failure at index 2, the key is removed from index 1 and then index 0.
TnxResult TnxBaseIndicesEngine::InsertKeys(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aRecord,
                                           TnxBaseIndexPath* aPath) {
  CurrentReset reset{[this] { ResetCurrent(); }};
  biseCurrentTrans = aTrans;
  const TnxRefNr cacheRefNr = CacheRefNrOf(aRecord);
  const std::size_t n = biseIndices.size();
  // The flags are cleared up front so that undo touches only indices that received the key in this
  // call.
  for (std::size_t i = 0; i < n; ++i) biseNewKeysValid[i] = false;
  for (std::size_t i = 0; i < n; ++i) {
    TnxBaseIndexEngine* index = biseIndices[i].get();
    const TnxResult built = index->bieKeyEngine->BuildKey(aRecord, biseNewKeys[i], aRefNr, false);
    TnxResult failure = 0;
    if (built == 1) continue;
    if (built != 0) {
      failure = built;
    } else {
      SetCurrent(aRefNr, cacheRefNr, biseNewKeys[i]);
      if (index->InsertKey(aTrans, biseNewKeys[i], aRefNr, cacheRefNr, aPath))
        biseNewKeysValid[i] = true;
      else
        failure = index->GetKeyError(etInsert, biseNewKeys[i], aRefNr);
    }
    if (failure) {
      // Undo the indices that received the key, last first.
      for (std::size_t j = i; j-- > 0;) {
        if (!biseNewKeysValid[j]) continue;
        SetCurrent(aRefNr, cacheRefNr, biseNewKeys[j]);
        if (!biseIndices[j]->DeleteKey(aTrans, biseNewKeys[j], aRefNr, cacheRefNr, aPath)) {
          aTrans->MarkCorrupted();
          break;
        }
      }
      return failure;
    }
  }
  return 0;
}

// Has no undo. A build error or a failed delete marks the transaction corrupted and returns, and
// indices earlier in the list have already lost their key.
TnxResult TnxBaseIndicesEngine::DeleteKeys(TnxBaseTransaction* aTrans, TnxRefNr aRefNr, PnxRecordBuffer aRecord,
                                           TnxBaseIndexPath* aPath) {
  CurrentReset reset{[this] { ResetCurrent(); }};
  biseCurrentTrans = aTrans;
  const TnxRefNr cacheRefNr = CacheRefNrOf(aRecord);
  for (std::size_t i = 0; i < biseIndices.size(); ++i) {
    TnxBaseIndexEngine* index = biseIndices[i].get();
    const TnxResult built = index->bieKeyEngine->BuildKey(aRecord, biseOldKeys[i], aRefNr, false);
    if (built == 1) continue;
    TnxResult failure = built;
    if (built == 0) {
      SetCurrent(aRefNr, cacheRefNr, biseOldKeys[i]);
      if (!index->DeleteKey(aTrans, biseOldKeys[i], aRefNr, cacheRefNr, aPath))
        failure = index->GetKeyError(etDelete, biseOldKeys[i], aRefNr);
    }
    if (failure) {
      aTrans->MarkCorrupted();
      return failure;
    }
  }
  return 0;
}

// For each index, both keys are built and compared. An index whose key and reference number are
// unchanged is left alone; otherwise the old entry is deleted and the new one inserted. biseComp
// records which indices were touched, so that undo visits only those.
TnxResult TnxBaseIndicesEngine::UpdateKeys(TnxBaseTransaction* aTrans, TnxRefNr aOldRefNr, PnxRecordBuffer aOldRecord,
                                           TnxRefNr aNewRefNr, PnxRecordBuffer aNewRecord, TnxBaseIndexPath* aPath) {
  CurrentReset reset{[this] { ResetCurrent(); }};
  biseCurrentTrans = aTrans;
  const TnxRefNr oldCache = CacheRefNrOf(aOldRecord), newCache = CacheRefNrOf(aNewRecord);
  const std::size_t n = biseIndices.size();
  for (std::size_t i = 0; i < n; ++i) {
    biseComp[i] = 0;
    biseOldKeysValid[i] = biseNewKeysValid[i] = false;
  }
  // Walks from the failed index down to 0 and reverts only touched indices. For the failed index
  // its new key never went in, so only the old key is put back. For earlier indices the new entry
  // is deleted before the old one is reinserted. The first failure marks the transaction corrupted
  // and stops the walk.
  auto undo = [&](std::size_t aFailed) {
    for (std::size_t j = aFailed + 1; j-- > 0;) {
      if (!biseComp[j]) continue;
      TnxBaseIndexEngine* index = biseIndices[j].get();
      if (j != aFailed && biseNewKeysValid[j]) {
        SetCurrent(aNewRefNr, newCache, biseNewKeys[j]);
        if (!index->DeleteKey(aTrans, biseNewKeys[j], aNewRefNr, newCache, aPath)) {
          aTrans->MarkCorrupted();
          return;
        }
      }
      if (biseOldKeysValid[j]) {
        SetCurrent(aOldRefNr, oldCache, biseOldKeys[j]);
        if (!index->InsertKey(aTrans, biseOldKeys[j], aOldRefNr, oldCache, aPath)) {
          aTrans->MarkCorrupted();
          return;
        }
      }
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    TnxBaseIndexEngine* index = biseIndices[i].get();
    TnxBaseKeyEngine* keys = index->bieKeyEngine.get();
    // The new key is built only when the old build gave 0 or 1, so an old-key error reaches the
    // check below unchanged.
    TnxResult built = keys->BuildKey(aOldRecord, biseOldKeys[i], aOldRefNr, false);
    if (built == 0) biseOldKeysValid[i] = true;
    if (built == 0 || built == 1) {
      built = keys->BuildKey(aNewRecord, biseNewKeys[i], aNewRefNr, false);
      if (built == 0) biseNewKeysValid[i] = true;
    }
    // On a build error the failed index is marked untouched, so undo restores only the indices
    // before it.
    if (built != 0 && built != 1) {
      biseNewKeysValid[i] = false;
      biseComp[i] = 0;
      undo(i);
      return built;
    }
    std::int32_t comp;
    // The comparison is 1 when only one side has a key, the key comparison when both do, and 0
    // when neither does.
    if (biseOldKeysValid[i] != biseNewKeysValid[i])
      comp = 1;
    else if (biseOldKeysValid[i])
      comp = keys->CompareKey(biseOldKeys[i], biseNewKeys[i], 0, 0);
    else
      comp = 0;
    // Equal keys are still told apart by reference number, because each entry is stored with one.
    // For example, moving from reference 7 to 9 with the same key gives -1, and the entry is
    // rewritten.
    if (comp == 0 && (biseOldKeysValid[i] || biseNewKeysValid[i]))
      comp = aOldRefNr < aNewRefNr ? -1 : aOldRefNr > aNewRefNr ? 1 : 0;
    biseComp[i] = comp;
    if (!comp) continue;
    if (biseOldKeysValid[i]) {
      SetCurrent(aOldRefNr, oldCache, biseOldKeys[i]);
      // A failed delete returns without undo and marks the transaction corrupted.
      if (!index->DeleteKey(aTrans, biseOldKeys[i], aOldRefNr, oldCache, aPath)) {
        const TnxResult error = index->GetKeyError(etModifyDelete, biseOldKeys[i], aOldRefNr);
        aTrans->MarkCorrupted();
        return error;
      }
    }
    if (biseNewKeysValid[i]) {
      SetCurrent(aNewRefNr, newCache, biseNewKeys[i]);
      // A failed insert runs undo(i), which reinserts the old key just deleted and reverts the
      // earlier indices. The transaction is marked corrupted only if that undo fails.
      if (!index->InsertKey(aTrans, biseNewKeys[i], aNewRefNr, newCache, aPath)) {
        const TnxResult error = index->GetKeyError(etModifyInsert, biseNewKeys[i], aNewRefNr);
        undo(i);
        return error;
      }
    }
  }
  return 0;
}

// The descriptor must already contain the new index as its last entry, while the engine still has
// one index fewer. For example, with 3 engines and 4 descriptor entries, aIndex must be 3. Keys
// are freed before the list grows and allocated again afterwards.
void TnxBaseIndicesEngine::AddIndex(TnxBaseTransaction* aTrans, std::int32_t aIndex) {
  if (biseDescriptor->IndexCount() != aIndex + 1 || IndexCount() != aIndex)
    throw EnxBaseIndicesEngineException(nxErrIndexOutOfRange, u"Index number passed to routine is out of range [%d]",
                                        {static_cast<std::int64_t>(aIndex)});
  FreeKeys();
  AddIndexEngine(biseDescriptor->Indices(aIndex));
  InitIndexHeader(aTrans, aIndex);
  AllocKeys();
}

// The descriptor must already be one entry shorter than the engine list. The index's keys and
// header are removed, and key buffers are freed while the list still matches them. The engine is
// then destroyed, and every later engine is renumbered before buffers are allocated for the new
// list.
void TnxBaseIndicesEngine::RemoveIndex(TnxBaseTransaction* aTrans, std::int32_t aIndex) {
  if (aIndex < 0 || aIndex >= IndexCount() || biseDescriptor->IndexCount() != IndexCount() - 1)
    throw EnxBaseIndicesEngineException(nxErrIndexOutOfRange, u"Index number passed to routine is out of range [%d]",
                                        {static_cast<std::int64_t>(aIndex)});
  TnxBaseIndexEngine* index = biseIndices[static_cast<std::size_t>(aIndex)].get();
  index->DeleteAllKeys(aTrans);
  RemoveIndexHeader(aTrans, aIndex);
  FreeKeys();
  // The sequential index pointer is cleared before the engine it points to is freed.
  if (biseSeqIndexEngine == index) biseSeqIndexEngine = nullptr;
  // Ownership moves out of the vector slot before erase, so the engine is freed explicitly, after
  // it has been unlinked.
  TnxOwned<TnxBaseIndexEngine> removed(std::move(biseIndices[static_cast<std::size_t>(aIndex)]));
  biseIndices.erase(biseIndices.begin() + aIndex);
  nxFreeAndNil(removed);
  // Removing index 1 of 4 turns engines 2 and 3 into 1 and 2, and their bookmark handler IDs are
  // lowered to match.
  for (std::size_t i = static_cast<std::size_t>(aIndex); i < biseIndices.size(); ++i) {
    --biseIndices[i]->bieIndexNumber;
    --biseIndices[i]->bieBookmarkHandler->bmhIndexID;
    biseIndices[i]->IndexNumberChanged(aTrans);
  }
  AllocKeys();
}

// Returns null when there are no indices. A single index's builder is returned directly, and
// several indices are wrapped in a hub that feeds them all.
TnxBaseBulkBuilder* TnxBaseIndicesEngine::CreateBulkBuilder(TnxBaseTransaction* aTrans) {
  if (biseIndices.empty()) return nullptr;
  if (biseIndices.size() == 1) return biseIndices[0]->CreateBulkBuilder(aTrans);
  return platform::create<TnxBulkBuilderHub>(aTrans, this);
}

// ---- Index paths -------------------------------------------------------------------------

TnxBaseIndexPath::TnxBaseIndexPath(TnxBaseIndexEngine* aIndexEngine)
    : bipIndexEngine(aIndexEngine),
      bipBookmarkHandler(aIndexEngine ? aIndexEngine->bieBookmarkHandler.get() : nxNoIndexBookmarkHandler()) {
  // A path without an index engine has no key buffer and uses the shared no-index bookmark
  // handler.
  if (aIndexEngine) Key = aIndexEngine->bieKeyEngine->AllocKey();
}

TnxBaseIndexPath::~TnxBaseIndexPath() {
  if (Key && bipIndexEngine) bipIndexEngine->bieKeyEngine->FreeKey(Key);
}

// The standalone path has no engine and carries only position, reference numbers and flags.
TnxBaseIndexPath* TnxBaseIndexPath::CreateStandalone() { return platform::create<TnxBaseIndexPath>(nullptr); }

TnxBaseIndexPath* TnxBaseIndexPath::NewOfSameClass() { return platform::create<TnxBaseIndexPath>(bipIndexEngine); }

// The copy is made for the same engine, so Assign takes the field-by-field path.
TnxBaseIndexPath* TnxBaseIndexPath::Duplicate() {
  TnxBaseIndexPath* copy = NewOfSameClass();
  copy->Assign(this);
  return copy;
}

// A source from another engine, or one that is not an index path, goes to the base Assign. The
// qualified Clear call runs this class's version, and the key bytes are copied only when the
// source key is valid.
void TnxBaseIndexPath::Assign(TnxPersistent* aSource) {
  if (aSource == this) return;
  auto* source = platform::objectAs<TnxBaseIndexPath>(aSource);
  if (!source || source->bipIndexEngine != bipIndexEngine) {
    TnxPersistent::Assign(aSource);
    return;
  }
  TnxBaseIndexPath::Clear();
  RefNr = source->RefNr;
  CacheRefNr = source->CacheRefNr;
  Position = source->Position;
  KeyValid = source->KeyValid;
  if (KeyValid && bipIndexEngine) bipIndexEngine->bieKeyEngine->CopyKey(source->Key, Key);
  Deleted = source->Deleted;
}

// The key buffer is kept and only marked invalid.
void TnxBaseIndexPath::Clear() {
  RefNr = 0;
  CacheRefNr = 0;
  KeyValid = false;
  Position = ippUnknown;
  Deleted = false;
}

void TnxBaseIndexPath::SetToEof() {
  Clear();
  Position = ippEof;
}

void TnxBaseIndexPath::SetToBof() {
  Clear();
  Position = ippBof;
}

// The path moves onto a crack only from a key or a crack; BOF, EOF and unknown positions stay as
// they are.
void TnxBaseIndexPath::SetToCrackBefore() {
  if (Position == ippOnCrackBefore || Position == ippOnCrackAfter || Position == ippOnKey) {
    Position = ippOnCrackBefore;
    Deleted = false;
  }
}

void TnxBaseIndexPath::SetToCrackAfter() {
  if (Position == ippOnCrackBefore || Position == ippOnCrackAfter || Position == ippOnKey) {
    Position = ippOnCrackAfter;
    Deleted = false;
  }
}

// Only a path on a key can become deleted. It then sits on the crack before, with Deleted set.
void TnxBaseIndexPath::SetToDeleted() {
  if (Position == ippOnKey) {
    Position = ippOnCrackBefore;
    Deleted = true;
  }
}

// The key is built with the last argument true. Result 9986 is tolerated: the path still lands on
// the key, but with KeyValid false. Any other error returns with the path cleared.
TnxResult TnxBaseIndexPath::SetToRecord(PnxRecordBuffer aRecord, TnxRefNr aRefNr) {
  Clear();
  if (bipIndexEngine) {
    const TnxResult built = bipIndexEngine->bieKeyEngine->BuildKey(aRecord, Key, aRefNr, true);
    KeyValid = built == 0;
    if (built != 0 && built != 9986) return built;
    if (aRecord && bipIndexEngine->bieRefNrOffset >= 0)
      std::memcpy(&CacheRefNr, aRecord + bipIndexEngine->bieRefNrOffset, 8);
  }
  RefNr = aRefNr;
  Position = ippOnKey;
  return 0;
}

TnxResult TnxBaseIndexPath::CheckCurrentState() const {
  // Deleted is tested before position, so a deleted path reports 8708 whatever its position.
  // Positions other than BOF, on key and EOF give 8709.
  if (Deleted) return 8708;
  switch (Position) {
    case ippBof:
      return 8705;
    case ippOnKey:
      return 0;
    case ippEof:
      return 8706;
    default:
      return 8709;
  }
}

// Layout: bytes 0 to 3 start as zero, 4 to 7 hold the index number (-1 for a standalone path), 8
// the position, 9 KeyValid, 10 Deleted, 12 to 19 the reference number, 20 to 23 the key length,
// and the key starts at 24. A 16-byte key needs aSize of at least 40, otherwise 9986 is returned.
TnxResult TnxBaseIndexPath::GetBookmark(std::uint8_t* aBookmark, std::int32_t aSize, bool aIsCache) {
  const std::int32_t keyLength = bipIndexEngine ? bipIndexEngine->bieKeyEngine->KeyLength() : 0;
  if (!aBookmark || aSize < 24 + keyLength) return 9986;
  std::memset(aBookmark, 0, 24);
  const std::int32_t index = bipIndexEngine ? bipIndexEngine->bieIndexNumber : -1;
  std::memcpy(aBookmark + 4, &index, 4);
  aBookmark[8] = Position;
  aBookmark[9] = KeyValid;
  aBookmark[10] = Deleted;
  // The cache flag selects which reference number goes into the bookmark; SetToBookmark must be
  // called with the same flag.
  const TnxRefNr refNr = aIsCache ? CacheRefNr : RefNr;
  std::memcpy(aBookmark + 12, &refNr, 8);
  std::memcpy(aBookmark + 20, &keyLength, 4);
  if (bipIndexEngine) {
    if (KeyValid)
      bipIndexEngine->bieKeyEngine->CopyKey(Key, aBookmark + 24);
    else
      bipIndexEngine->bieKeyEngine->ClearKey(aBookmark + 24);
  }
  // The checksum is set last, after every field has been written.
  TnxBookmarkHandler::SetChecksum(aBookmark);
  return 0;
}

// Validation and comparison belong to the bookmark handler chosen at construction.
TnxResult TnxBaseIndexPath::CheckBookmark(const std::uint8_t* aBookmark, std::int32_t aSize) {
  return bipBookmarkHandler->CheckBookmark(aBookmark, aSize);
}

TnxResult TnxBaseIndexPath::CompareBookmarks(const std::uint8_t* aBookmark1, const std::uint8_t* aBookmark2,
                                             std::int32_t aSize, std::int32_t& aCompResult) {
  return bipBookmarkHandler->CompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
}

TnxResult TnxBaseIndexPath::BookmarkAsVariant(const std::uint8_t* aBookmark, std::int32_t aSize,
                                              platform::Variant& aVariant) {
  // The variant is emptied first, so it never keeps a value from an earlier call.
  aVariant = platform::Variant();
  return bipBookmarkHandler->BookmarkAsVariant(aBookmark, aSize, aVariant);
}

// The bookmark is validated first. If the path already matches its position, reference number and
// deleted state, the current state is kept and only a missing key is filled in. A bookmark without
// a key, or with an equal key, also counts as a match. Otherwise every field is replaced from the
// bookmark.
TnxResult TnxBaseIndexPath::SetToBookmark(const std::uint8_t* aBookmark, std::int32_t aSize, bool aIsCache) {
  if (TnxResult r = CheckBookmark(aBookmark, aSize)) return r;
  const auto position = static_cast<TnxIndexPathPosition>(aBookmark[8]);
  const bool keyValid = aBookmark[9] != 0, deleted = aBookmark[10] != 0;
  TnxRefNr refNr;
  std::memcpy(&refNr, aBookmark + 12, 8);
  const std::uint8_t* key = aBookmark + 24;
  // The reference number is compared as cache or regular according to aIsCache, matching how
  // GetBookmark wrote it.
  if (bipIndexEngine && Position == position && (aIsCache ? CacheRefNr : RefNr) == refNr && Deleted == deleted) {
    TnxBaseKeyEngine* keys = bipIndexEngine->bieKeyEngine.get();
    if (!KeyValid) {
      if (keyValid) {
        keys->CopyKey(key, Key);
        KeyValid = true;
      }
      return 0;
    }
    if (!keyValid || keys->CompareKey(Key, key) == 0) return 0;
  }
  // Only one of RefNr and CacheRefNr is taken from the bookmark, and the other stays 0 from Clear.
  Clear();
  Position = position;
  Deleted = deleted;
  KeyValid = keyValid;
  if (aIsCache)
    CacheRefNr = refNr;
  else
    RefNr = refNr;
  if (bipIndexEngine) {
    if (keyValid)
      bipIndexEngine->bieKeyEngine->CopyKey(key, Key);
    else
      bipIndexEngine->bieKeyEngine->ClearKey(Key);
  }
  return 0;
}

// ---- Module ------------------------------------------------------------------------------

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gIndexEngineBaseModuleStarts{0};
}  // namespace

// The base class is registered only on the first counted start; later starts only add to the
// count.
void nxsrIndexEngineBaseInitialize() {
  TnxCountedStart started(gIndexEngineBaseModuleStarts);
  if (!started) return;
  TnxBaseSubEngine::RegisterSubEngineBase(TnxBaseIndicesEngine::staticClassInfo());
}

// Registration is undone only when nxUseCountLeave returns true; every other call returns early.
void nxsrIndexEngineBaseFinalize() {
  if (!nxUseCountLeave(gIndexEngineBaseModuleStarts)) return;
  TnxBaseSubEngine::UnregisterSubEngineBase(TnxBaseIndicesEngine::staticClassInfo());
}
