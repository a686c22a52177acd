// Full-text cursor engines: the token indices.
#include <cstring>

#include "nxsdDataDictionaryKeys.h"
#include "nxsdFilterEngineBase.h"
#include "nxseFulltextEngineCursorInt.h"
#include "nxseIndexEngineStaticKeyBstarTree.h"

using namespace nxFulltextCursor;

namespace {
// Class-function table whose single entry constructs a T from the five cursor-engine constructor
// arguments; each concrete engine binds its own instance below, so a create call reaches the right
// constructor.
template <class T>
constexpr TnxTokenIndexCursorClassFuncs kTokenIndexFuncs{
    [](TnxFulltextIndexCursorEngine* aIndex, TnxTokenIndexHubCursorEngine* aParent,
       TnxBaseTokenIndexTableEngine* aTableEngine, TnxBaseTokenSourceCursorEngine* aOld,
       TnxBaseTokenSourceCursorEngine* aNew) -> TnxBaseTokenIndexCursorEngine* {
      return platform::create<T>(aIndex, aParent, aTableEngine, aOld, aNew);
    }};

// Flag ORed into the locale comparer's flags in SetupProcessing when a main-index descriptor asks
// for IgnoreCase.
constexpr std::uint32_t nxNORM_IGNORECASE = 1;
}  // namespace

// Only the hub, bit-array and main-index engines are registered with a create table; the two base
// classes get class info alone.
PL_CLASS_INFO_IMPL(TnxBaseTokenIndexCursorEngine, TnxBaseRegisterableEngine, "TnxBaseTokenIndexCursorEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxTokenIndexHubCursorEngine, TnxBaseTokenIndexCursorEngine, "TnxTokenIndexHubCursorEngine",
                         nullptr, platform::bindClassTable(kTokenIndexFuncs<TnxTokenIndexHubCursorEngine>))
PL_CLASS_INFO_IMPL(TnxBaseProcessingTokenIndexCursorEngine, TnxBaseTokenIndexCursorEngine,
                   "TnxBaseProcessingTokenIndexCursorEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxBitArrayTokenIndexCursorEngine, TnxBaseProcessingTokenIndexCursorEngine,
                         "TnxBitArrayTokenIndexCursorEngine", nullptr,
                         platform::bindClassTable(kTokenIndexFuncs<TnxBitArrayTokenIndexCursorEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxMainIndexTokenIndexCursorEngine, TnxBaseProcessingTokenIndexCursorEngine,
                         "TnxMainIndexTokenIndexCursorEngine", nullptr,
                         platform::bindClassTable(kTokenIndexFuncs<TnxMainIndexTokenIndexCursorEngine>))

namespace {

// The table's field holding the record location of a full-text index: the
// first key field of its location index; -1 when there is none.
std::int32_t locationField(TnxFulltextIndexTableEngine* aIndex) {
  TnxIndexDescriptor* index = aIndex->fiteFulltextIndexDescriptor->LocationIndex();
  auto* key = platform::objectAs<TnxCompKeyDescriptor>(index ? index->KeyDescriptor() : nullptr);
  // A null location index, a key descriptor that is not a compound key, and a key with no fields
  // all end here as -1.
  if (!key || key->KeyFieldCount() == 0) return -1;
  return key->KeyFields(0)->FieldNumber();
}

// Fields descriptor of the full-text index; readLocation uses it to test the location field for
// NULL and to find its byte offset.
TnxFieldsDescriptor* fieldsOf(TnxFulltextIndexTableEngine* aIndex) {
  return static_cast<TnxFieldsDescriptor*>(aIndex->fiteFulltextIndexDescriptor->GetRelatedDescriptorOfType(
      TnxFieldsDescriptor::staticClassInfo()));
}

// The 32-bit location of a record; false without a record or for NULL.
bool readLocation(TnxFieldsDescriptor* aFields, std::int32_t aField, PnxRecordBuffer aRecord,
                  std::uint32_t& aLocation) {
  // Zeroed first, so a caller that ignores the false result still sees location 0.
  aLocation = 0;
  if (!aRecord || aField < 0 || aFields->IsRecordFieldNull(aField, aRecord)) return false;
  // Raw four bytes at the field's offset, copied with memcpy so the record buffer needs no
  // alignment for a 32-bit read.
  std::memcpy(&aLocation, aRecord + aFields->Fields(aField)->fdOffset, sizeof aLocation);
  return true;
}

// The words of a record come in key order: a B*-tree path remembers the
// leaf of each search for the next.
TnxBaseIndexPath* newPath(TnxBaseIndexEngine* aEngine) {
  TnxBaseIndexPath* path = aEngine ? aEngine->CreateIndexPath() : nullptr;
  // Only static-key B*-tree paths get the flag; any other path comes back unchanged, and a null
  // engine yields a null path.
  if (auto* tree = platform::objectAs<TnxStaticKeyBstarTreeIndexPath>(path)) tree->bpipRememberLeaf = true;
  return path;
}

}  // namespace

// ===========================================================================
// TnxBaseTokenIndexCursorEngine

TnxBaseTokenIndexCursorEngine::TnxBaseTokenIndexCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                             TnxTokenIndexHubCursorEngine* aParent,
                                                             TnxBaseTokenIndexTableEngine* aTableEngine,
                                                             TnxBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                             TnxBaseTokenSourceCursorEngine* aTokenSourceNew)
    : bticeParentFulltextIndexCursorEngine(aIndex),
      bticeParentTokenIndexHubCursorEngine(aParent),
      bticeTokenIndexTableEngine(aTableEngine),
      bticeTokenSourceOld(aTokenSourceOld),
      bticeTokenSourceNew(aTokenSourceNew) {
  // With a filter hub on the table engine, two filter hubs are built, one over the old token
  // source and one over the new.
  if (TnxTokenFilterHubTableEngine* hub = aTableEngine->btiteTokenFilterHub.get()) {
    bticeTokenFilterHubOld.reset(TnxTokenFilterHubCursorEngine::CreateHub(aIndex, aTokenSourceOld, hub));
    // If the second hub fails, the first is freed here, because a throwing constructor never runs
    // the destructor.
    try {
      bticeTokenFilterHubNew.reset(TnxTokenFilterHubCursorEngine::CreateHub(aIndex, aTokenSourceNew, hub));
    } catch (...) {
      nxFreeAndNil(bticeTokenFilterHubOld);
      throw;
    }
    // From here on tokens are read through the filters: the raw sources are replaced by the hubs,
    // which this engine owns.
    bticeTokenSourceOld = bticeTokenFilterHubOld.get();
    bticeTokenSourceNew = bticeTokenFilterHubNew.get();
  }
}

TnxBaseTokenIndexCursorEngine::~TnxBaseTokenIndexCursorEngine() {
  nxFreeAndNil(bticeTokenFilterHubNew);
  nxFreeAndNil(bticeTokenFilterHubOld);
}

// Class registry that CreateFor also searches.
TnxClassList& TnxBaseTokenIndexCursorEngine::GetList() { return TokenIndexClasses(); }

TnxBaseTokenIndexCursorEngine* TnxBaseTokenIndexCursorEngine::CreateFor(
    TnxFulltextIndexCursorEngine* aIndex, TnxTokenIndexHubCursorEngine* aParent,
    TnxBaseTokenIndexTableEngine* aTableEngine, TnxBaseTokenSourceCursorEngine* aTokenSourceOld,
    TnxBaseTokenSourceCursorEngine* aTokenSourceNew) {
  // The lookup is keyed by the table engine's class info, so the kind of table engine decides
  // which cursor engine class is built.
  return EngineFuncs<EnxBaseTokenIndexCursorEngineException, TnxTokenIndexCursorClassFuncs>(
             TokenIndexClasses(), aTableEngine->classInfo(), u"TokenIndex")
      .create(aIndex, aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew);
}

// Default for engines that cannot update: sets nxErrNotSupported with this class's name and
// returns that result.
TnxResult TnxBaseTokenIndexCursorEngine::bticeUpdateIndex(TnxBaseTransaction*, PnxRecordBuffer, const TnxRecID&,
                                                          PnxRecordBuffer, const TnxRecID&) {
  return EnxBaseException::nxSetMessage(nxErrNotSupported, u"bticeUpdateIndex is not supported by %s",
                                        {platform::fromUtf8(classInfo().name)});
}

// Null when there is no filter hub; likewise the counts below are 0.
TnxBaseTokenSourceCursorEngine* TnxBaseTokenIndexCursorEngine::TokenFilterOld(std::int32_t aIndex) const {
  return bticeTokenFilterHubOld ? bticeTokenFilterHubOld->tfhceGetTokenFilter(aIndex) : nullptr;
}
TnxBaseTokenSourceCursorEngine* TnxBaseTokenIndexCursorEngine::TokenFilterNew(std::int32_t aIndex) const {
  return bticeTokenFilterHubNew ? bticeTokenFilterHubNew->tfhceGetTokenFilter(aIndex) : nullptr;
}
std::int32_t TnxBaseTokenIndexCursorEngine::TokenFilterOldCount() const {
  return bticeTokenFilterHubOld ? bticeTokenFilterHubOld->TokenFilterCount() : 0;
}
std::int32_t TnxBaseTokenIndexCursorEngine::TokenFilterNewCount() const {
  return bticeTokenFilterHubNew ? bticeTokenFilterHubNew->TokenFilterCount() : 0;
}

// ===========================================================================
// TnxTokenIndexHubCursorEngine

TnxTokenIndexHubCursorEngine::TnxTokenIndexHubCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                           TnxTokenIndexHubCursorEngine* aParent,
                                                           TnxBaseTokenIndexTableEngine* aTableEngine,
                                                           TnxBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                           TnxBaseTokenSourceCursorEngine* aTokenSourceNew)
    : TnxBaseTokenIndexCursorEngine(aIndex, aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew),
      tihceTokenIndexHubTableEngine(CastOrRaise<TnxTokenIndexHubTableEngine>(aTableEngine)) {
  // Children already created are freed when a later one throws.
  try {
    CreateChildEngines();
  } catch (...) {
    FreeAll(tihceTokenIndexs);
    throw;
  }
}

// Owns every child engine.
TnxTokenIndexHubCursorEngine::~TnxTokenIndexHubCursorEngine() { FreeAll(tihceTokenIndexs); }

void TnxTokenIndexHubCursorEngine::CreateChildEngines() {
  // One child per table-engine child, in the table engine's order; tihceGetTokenIndex indexes into
  // this same order.
  for (TnxBaseTokenIndexTableEngine* child : nxOwnedItems(tihceTokenIndexHubTableEngine->tihteTokenIndexs)) {
    // The slot is added before the child is built, so a failing push can never leak a child that
    // already exists.
    tihceTokenIndexs.emplace_back();
    // Children get this engine as parent and its token sources, which are already the filter hubs
    // when this hub has filters, so filters stack.
    tihceTokenIndexs.back().reset(TnxBaseTokenIndexCursorEngine::CreateFor(
        bticeParentFulltextIndexCursorEngine, this, child, bticeTokenSourceOld, bticeTokenSourceNew));
  }
}

TnxBaseTokenIndexCursorEngine* TnxTokenIndexHubCursorEngine::tihceGetTokenIndex(std::int32_t aIndex) const {
  // -1 stands for the hub itself; any other index is range-checked by at(), which throws
  // std::out_of_range.
  if (aIndex == -1) return const_cast<TnxTokenIndexHubCursorEngine*>(this);
  return tihceTokenIndexs.at(static_cast<std::size_t>(aIndex)).get();
}

TnxResult TnxTokenIndexHubCursorEngine::bticeUpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer aOldRecord,
                                                         const TnxRecID& aOldRecID, PnxRecordBuffer aNewRecord,
                                                         const TnxRecID& aNewRecID) {
  // Children update in order; the first nonzero result is returned at once and later children are
  // not updated.
  for (TnxBaseTokenIndexCursorEngine* child : nxOwnedItems(tihceTokenIndexs)) {
    const TnxResult result = child->bticeUpdateIndex(aTrans, aOldRecord, aOldRecID, aNewRecord, aNewRecID);
    if (result != 0) return result;
  }
  return 0;
}

// ===========================================================================
// TnxBaseProcessingTokenIndexCursorEngine

void TnxBaseProcessingTokenIndexCursorEngine::SetupProcessing() {
  // GetMaxTokenSize reads the subclass's key engines, so subclasses call this only after those are
  // set up.
  const std::int32_t maxTokenSize = GetMaxTokenSize();
  // With a locale, tokens are compared by that locale using the subclass flags ORed with the
  // locale's own, and are only truncated.
  if (TnxLocaleDescriptor* locale = bticeTokenIndexTableEngine->btiteTokenIndexDescriptor->UsedLocaleDescriptor()) {
    bpticeComparer = nxNewWideStringComparer<TnxWideStringCompareStringWComparer>(
        locale->Locale(), static_cast<std::uint32_t>(GetCompareFlags()) | locale->Flags());
    bpticeTransformer = nxNewWideStringTransformer<TnxWideStringTruncateTransformer>(maxTokenSize);
  } else {
    // Without a locale, comparison is bytewise and tokens are pre-composed and then truncated, in
    // that order.
    bpticeComparer = nxNewWideStringComparer<TnxWideStringByteComparer>();
    const TnxWideStringTransformerPtr parts[] = {
        nxNewWideStringTransformer<TnxWideStringPreComposeTransformer>(),
        nxNewWideStringTransformer<TnxWideStringTruncateTransformer>(maxTokenSize)};
    bpticeTransformer = nxNewWideStringTransformer<TnxWideStringTransformerHub>(
        std::span<const TnxWideStringTransformerPtr>(parts));
  }
  // The transformer is wrapped by Cached before any container is made with it.
  bpticeTransformer = Cached(std::move(bpticeTransformer));
}

TnxOwned<TnxUniqueTokenContainer> TnxBaseProcessingTokenIndexCursorEngine::TakeTokens(
    TnxOwned<TnxUniqueTokenContainer>& aKept, TnxBaseTokenSourceCursorEngine* aSource, bool aCombined,
    bool aPerField) {
  // The container kept from the previous update is reused when present; a new one is made with
  // this engine's comparer and transformer only when there is none.
  TnxOwned<TnxUniqueTokenContainer> tokens = std::move(aKept);
  if (!tokens) tokens.reset(platform::create<TnxUniqueTokenContainer>(bpticeComparer, bpticeTransformer));
  // aCombined and aPerField select whether the combined list and the per-field lists are filled.
  tokens->Fill(aSource, aCombined, aPerField);
  return tokens;
}

void TnxBaseProcessingTokenIndexCursorEngine::ProcessList(TnxBaseTransaction* aTrans, const TnxTokenTexts* aList,
                                                          bool aAdd, const TnxTokenLocation& aLocation,
                                                          std::int16_t aField) {
  // A part of the container with no list adds or removes nothing.
  if (!aList) return;
  for (const TnxWideString& token : *aList) ProcessToken(aTrans, token, aAdd, aLocation, aField);
}

void TnxBaseProcessingTokenIndexCursorEngine::ProcessAllTokens(TnxBaseTransaction* aTrans,
                                                               const TnxUniqueTokenContainer& aContainer, bool aAdd,
                                                               const TnxTokenLocation& aLocation) {
  // Combined tokens go under field -1, and per-field lists under their position as field number.
  ProcessList(aTrans, aContainer.Combined(), aAdd, aLocation, -1);
  for (std::int32_t i = 0; i < aContainer.PerFieldCount(); ++i)
    ProcessList(aTrans, aContainer.PerField(i), aAdd, aLocation, static_cast<std::int16_t>(i));
}

// Merge of two lists that must be sorted by bpticeComparer: only differences reach ProcessToken.
// Example: old [apple, cat] and new [cat, dog] remove apple, skip cat, then add dog.
void TnxBaseProcessingTokenIndexCursorEngine::ProcessListChanges(TnxBaseTransaction* aTrans,
                                                                 const TnxTokenTexts* aOld,
                                                                 const TnxTokenLocation& aLocation,
                                                                 std::int16_t aField, const TnxTokenTexts* aNew) {
  // When one side has no list there is nothing to match: every old token is removed and every new
  // one added.
  if (!aOld || !aNew) {
    ProcessList(aTrans, aOld, false, aLocation, aField);
    ProcessList(aTrans, aNew, true, aLocation, aField);
    return;
  }
  std::size_t o = 0, n = 0;
  while (o < aOld->size() && n < aNew->size()) {
    const TnxWideString& a = (*aOld)[o];
    const TnxWideString& b = (*aNew)[n];
    const std::int8_t c = bpticeComparer->Compare(a, b);
    if (c < 0) {
      ProcessToken(aTrans, a, false, aLocation, aField);
      ++o;
    } else if (c == 0) {
      ++o;
      ++n;
    } else {
      ProcessToken(aTrans, b, true, aLocation, aField);
      ++n;
    }
  }
  // Whatever is left after one list runs out exists on one side only.
  for (; o < aOld->size(); ++o) ProcessToken(aTrans, (*aOld)[o], false, aLocation, aField);
  for (; n < aNew->size(); ++n) ProcessToken(aTrans, (*aNew)[n], true, aLocation, aField);
}

void TnxBaseProcessingTokenIndexCursorEngine::ProcessTokenChanges(TnxBaseTransaction* aTrans,
                                                                  const TnxUniqueTokenContainer& aOld,
                                                                  const TnxTokenLocation& aLocation,
                                                                  const TnxUniqueTokenContainer& aNew) {
  ProcessListChanges(aTrans, aOld.Combined(), aLocation, -1, aNew.Combined());
  // Fields in both containers are diffed; surplus fields are handled whole. Example: three old
  // per-field lists and one new diff field 0 and remove fields 1 and 2.
  const std::int32_t common = std::min(aOld.PerFieldCount(), aNew.PerFieldCount());
  for (std::int32_t i = 0; i < common; ++i)
    ProcessListChanges(aTrans, aOld.PerField(i), aLocation, static_cast<std::int16_t>(i), aNew.PerField(i));
  for (std::int32_t i = common; i < aOld.PerFieldCount(); ++i)
    ProcessList(aTrans, aOld.PerField(i), false, aLocation, static_cast<std::int16_t>(i));
  for (std::int32_t i = common; i < aNew.PerFieldCount(); ++i)
    ProcessList(aTrans, aNew.PerField(i), true, aLocation, static_cast<std::int16_t>(i));
}

// ===========================================================================
// TnxBitArrayTokenIndexCursorEngine

TnxBitArrayTokenIndexCursorEngine::TnxBitArrayTokenIndexCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                                     TnxTokenIndexHubCursorEngine* aParent,
                                                                     TnxBaseTokenIndexTableEngine* aTableEngine,
                                                                     TnxBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                                     TnxBaseTokenSourceCursorEngine* aTokenSourceNew)
    : TnxBaseProcessingTokenIndexCursorEngine(aIndex, aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew),
      baticeBitArrayTokenIndexTableEngine(CastOrRaise<TnxBitArrayTokenIndexTableEngine>(aTableEngine)) {
  // Settings of the bit-array descriptor and the location field of the record are read once and
  // kept for every update.
  TnxBitArrayTokenIndexDescriptor* descriptor = baticeBitArrayTokenIndexTableEngine->batiteBitArrayTokenIndexDescriptor;
  TnxFulltextIndexTableEngine* index = aIndex->ficeFulltextIndexTableEngine;
  baticeFieldsDescriptor = fieldsOf(index);
  baticeLocationField = locationField(index);
  baticePerFieldIndex = descriptor->PerFieldIndex();
  baticePerLocationIndex = descriptor->PerLocationIndex();
  baticeSegmentIndex = descriptor->SegmentIndex();
  try {
    // Index engines are taken only when a per-field or per-location index is asked for, and the
    // storage handler only when an index engine exists; without it bticeUpdateIndex does nothing.
    if (baticePerFieldIndex || baticePerLocationIndex) {
      baticeIndexEngine = baticeBitArrayTokenIndexTableEngine->batiteIndexEngine;
      baticeReverseIndexEngine = baticeBitArrayTokenIndexTableEngine->batiteReverseIndexEngine;
      if (baticeIndexEngine || baticeReverseIndexEngine)
        baticeBitArrayStorageHandlerTableEngine =
            baticeBitArrayTokenIndexTableEngine->batiteBitArrayStorageHandlerTableEngine.get();
    }
    // The forward index gets its key engine, a leaf-remembering path and a key buffer; the reverse
    // index gets the same below.
    if (baticeIndexEngine) {
      baticeKeyEngine = CastOrRaise<TnxBitArrayTokenKeyEngine>(baticeIndexEngine->bieKeyEngine.get());
      baticeIndexPath.reset(newPath(baticeIndexEngine));
      baticeKeyBuffer = baticeKeyEngine->AllocKey();
    }
    if (baticeReverseIndexEngine) {
      baticeReverseKeyEngine = CastOrRaise<TnxBitArrayTokenKeyEngine>(baticeReverseIndexEngine->bieKeyEngine.get());
      baticeReverseIndexPath.reset(newPath(baticeReverseIndexEngine));
      baticeReverseKeyBuffer = baticeReverseKeyEngine->AllocKey();
    }
    // Last, because GetMaxTokenSize needs the key engines set above.
    SetupProcessing();
  } catch (...) {
    // Frees buffers and paths made so far; the destructor would not run for a throwing
    // constructor.
    FreeParts();
    throw;
  }
}

TnxBitArrayTokenIndexCursorEngine::~TnxBitArrayTokenIndexCursorEngine() { FreeParts(); }

void TnxBitArrayTokenIndexCursorEngine::FreeParts() noexcept {
  // A buffer is allocated only after its key engine is set, so a non-null buffer always has an
  // engine to free it.
  if (baticeKeyBuffer) baticeKeyEngine->FreeKey(baticeKeyBuffer);
  if (baticeReverseKeyBuffer) baticeReverseKeyEngine->FreeKey(baticeReverseKeyBuffer);
  nxFreeAndNil(baticeIndexPath);
  nxFreeAndNil(baticeReverseIndexPath);
}

std::int32_t TnxBitArrayTokenIndexCursorEngine::GetMaxTokenSize() {
  // The forward key engine decides the size when present, else the reverse one; with neither, 0.
  if (baticeKeyEngine) return baticeKeyEngine->MaxTokenSize();
  if (baticeReverseKeyEngine) return baticeReverseKeyEngine->MaxTokenSize();
  return 0;
}

TnxResult TnxBitArrayTokenIndexCursorEngine::bticeUpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer aOldRecord,
                                                              const TnxRecID& aOldRecID, PnxRecordBuffer aNewRecord,
                                                              const TnxRecID& aNewRecID) {
  // No storage handler means neither index is in use.
  if (!baticeBitArrayStorageHandlerTableEngine) return 0;
  TnxTokenLocation oldLoc, newLoc;
  oldLoc.tlRecID = aOldRecID;
  newLoc.tlRecID = aNewRecID;
  // A side whose record is absent or whose location field is NULL is left out entirely: no tokens
  // are taken for it.
  const bool hasOld = readLocation(baticeFieldsDescriptor, baticeLocationField, aOldRecord, oldLoc.tlLocation);
  const bool hasNew = readLocation(baticeFieldsDescriptor, baticeLocationField, aNewRecord, newLoc.tlLocation);
  TnxOwned<TnxUniqueTokenContainer> oldTokens, newTokens;
  // The combined list is filled for the per-location index and per-field lists for the per-field
  // index.
  if (hasOld) oldTokens = TakeTokens(bpticeKeptOld, bticeTokenSourceOld, baticePerLocationIndex, baticePerFieldIndex);
  if (hasNew) newTokens = TakeTokens(bpticeKeptNew, bticeTokenSourceNew, baticePerLocationIndex, baticePerFieldIndex);
  // Only the location is compared: when unchanged, just the token differences touch the bit
  // arrays; otherwise all old tokens are cleared at the old location and all new ones set at the
  // new.
  if (hasOld && hasNew && oldLoc.tlLocation == newLoc.tlLocation) {
    ProcessTokenChanges(aTrans, *oldTokens, oldLoc, *newTokens);
  } else {
    if (hasOld) ProcessAllTokens(aTrans, *oldTokens, false, oldLoc);
    if (hasNew) ProcessAllTokens(aTrans, *newTokens, true, newLoc);
  }
  // Containers go back to be reused by the next update.
  if (oldTokens) bpticeKeptOld = std::move(oldTokens);
  if (newTokens) bpticeKeptNew = std::move(newTokens);
  return 0;
}

void TnxBitArrayTokenIndexCursorEngine::ProcessToken(TnxBaseTransaction* aTrans, const TnxWideString& aToken,
                                                     bool aAdd, const TnxTokenLocation& aLocation,
                                                     std::int16_t aField) {
  // A location is split into its upper 13 bits as segment and its low 19 bits as the bit in that
  // segment. Example: 0x80005 gives segment 1 and bit 5.
  ProcessSegment(aTrans, aToken, aAdd, static_cast<std::uint16_t>(aLocation.tlLocation >> 19),
                 aLocation.tlLocation & 0x7FFFF, aField);
}

TnxBitArrayTokenIndexCursorEngine::RefStamp TnxBitArrayTokenIndexCursorEngine::CurrentRefStamp(
    const TnxBaseTransaction* aTrans) const {
  // Kept references are valid only for the same transaction object, serial, undo epoch, header
  // epoch and shared key-change count.
  const TnxBufferManager* manager = aTrans->btBufferManager;
  return {aTrans, aTrans->btSerial, manager->UndoEpoch(), manager->HeaderEpoch(),
          baticeBitArrayTokenIndexTableEngine->batiteKeyChanges.load(std::memory_order_acquire)};
}

std::uint64_t TnxBitArrayTokenIndexCursorEngine::RefHash::operator()(const RefProbe& aProbe) const noexcept {
  // FNV-1a over the units: words are short.
  std::uint64_t h = 14695981039346656037ull;
  for (const char16_t c : aProbe.rpToken) h = (h ^ c) * 1099511628211ull;
  // Segment and field are mixed in as whole values; field -1 hashes as 0xFFFF.
  h = (h ^ aProbe.rpSegment) * 1099511628211ull;
  return (h ^ static_cast<std::uint16_t>(aProbe.rpField)) * 1099511628211ull;
}

TnxBitArrayTokenIndexCursorEngine::RefTable& TnxBitArrayTokenIndexCursorEngine::KeptRefs(
    const TnxBaseTransaction* aTrans) {
  const RefStamp now = CurrentRefStamp(aTrans);
  // Any part of the stamp differing drops every kept reference before the table is handed out.
  if (!(now == baticeRefStamp)) {
    baticeRefs.Clear();
    baticeRefStamp = now;
  }
  return baticeRefs;
}

void TnxBitArrayTokenIndexCursorEngine::KeyChanged() {
  // The count is shared through the table engine, so other engines' key changes also show up here.
  const std::uint64_t before = baticeBitArrayTokenIndexTableEngine->batiteKeyChanges.fetch_add(1);
  // When no one else changed keys since the stamp was taken, the stamp moves with the count and
  // kept references survive. Example: stamp 7 and count 7 give count 8 and stamp 8; count 9 clears
  // them.
  if (before == baticeRefStamp.rsKeyChanges)
    baticeRefStamp.rsKeyChanges = before + 1;
  else
    baticeRefs.Clear();
}

void TnxBitArrayTokenIndexCursorEngine::ProcessSegment(TnxBaseTransaction* aTrans, const TnxWideString& aToken,
                                                       bool aAdd, std::uint16_t aSegment, std::uint32_t aBit,
                                                       std::int16_t aField) {
  // Every inconsistency between token, index and bit array ends in this key-violation exception.
  const auto violation = [] { throw EnxBitArrayTokenIndexCursorEngineException(nxErrKeyViolation); };
  // Lookups use the forward index when present, else the reverse index alone; with both, the
  // reverse index is kept in step.
  const bool forward = baticeIndexEngine != nullptr;
  TnxBaseIndexEngine* e = forward ? baticeIndexEngine : baticeReverseIndexEngine;
  TnxBitArrayTokenKeyEngine* keys = forward ? baticeKeyEngine : baticeReverseKeyEngine;
  PnxKeyBuffer key = forward ? baticeKeyBuffer : baticeReverseKeyBuffer;
  TnxBaseIndexPath* path = forward ? baticeIndexPath.get() : baticeReverseIndexPath.get();
  const bool withReverse = forward && baticeReverseIndexEngine != nullptr;
  const auto buildReverse = [&] {
    baticeReverseKeyEngine->ClearKey(baticeReverseKeyBuffer);
    baticeReverseKeyEngine->InternalBuildKey(aSegment, aToken, aField, baticeReverseKeyBuffer);
  };
  const auto buildKey = [&] {
    keys->ClearKey(key);
    keys->InternalBuildKey(aSegment, aToken, aField, key);
  };
  const auto findKey = [&] { return e->FindKey(aTrans, key, 0, 0, 0, path, skaEqualFirst, nullptr) && path->IsOnKey(); };

  // Without a transaction nothing is kept.
  const TnxRefNr* kept = aTrans ? KeptRefs(aTrans).Find(RefProbe{aToken, aSegment, aField}) : nullptr;
  TnxRefNr ref = 0;
  bool found = false, keyBuilt = false;
  // A kept reference skips both building the key and searching, so then the key buffer and path do
  // not hold this token; keyBuilt records that.
  if (kept) {
    ref = *kept;
    found = true;
  } else {
    buildKey();
    keyBuilt = true;
    found = findKey();
    if (found) {
      // The reference stored under a token's key is the blob number of its bit array.
      ref = path->RefNr;
      // KeptRefs was already called above for this transaction, so the table is current and is
      // filled directly.
      if (aTrans) baticeRefs.Put(RefProbe{aToken, aSegment, aField}, ref);
    }
  }
  bool segmentChanged = false;
  if (!found) {
    // Removing a token that has no key is a key violation.
    if (!aAdd) violation();
    // A new bit array with just aBit set; its blob number becomes the key's reference.
    const TnxBlobNr blob = baticeBitArrayStorageHandlerTableEngine->CreateNew(aTrans, aBit);
    if (!e->InsertKey(aTrans, key, static_cast<TnxRefNr>(blob), 0, path)) violation();
    // Counted after each insert, so other engines drop references kept before it.
    KeyChanged();
    if (withReverse) {
      buildReverse();
      if (!baticeReverseIndexEngine->InsertKey(aTrans, baticeReverseKeyBuffer, static_cast<TnxRefNr>(blob), 0,
                                               baticeReverseIndexPath.get()))
        violation();
      KeyChanged();
    }
    // Emplaced after the count moved: the stamp takes the new count first.
    if (aTrans) KeptRefs(aTrans).Put(RefProbe{aToken, aSegment, aField}, static_cast<TnxRefNr>(blob));
    segmentChanged = true;
  } else if (aAdd) {
    // An existing array just gets the bit set; keys are unchanged.
    baticeBitArrayStorageHandlerTableEngine->SetBit(aTrans, aBit, static_cast<TnxBlobNr>(ref));
  } else if (baticeBitArrayStorageHandlerTableEngine->ClearBit(aTrans, aBit, static_cast<TnxBlobNr>(ref))) {
    // The array is gone: its key goes, found again for the path. Words
    // rarely go: what is kept goes with it.
    baticeRefs.Clear();
    // With a kept reference the key was never built or searched, so that is done now; a key whose
    // reference differs from the kept one is a violation.
    if (!keyBuilt) {
      buildKey();
      if (!findKey() || path->RefNr != ref) violation();
    }
    // The forward key is deleted with the path positioned by the search above.
    if (!e->DeleteKey(aTrans, key, ref, 0, path)) violation();
    KeyChanged();
    if (withReverse) {
      buildReverse();
      // The reverse key is searched for first and deleted with the reference found at its path.
      if (!baticeReverseIndexEngine->FindKey(aTrans, baticeReverseKeyBuffer, 0, 0, 0, baticeReverseIndexPath.get(),
                                             skaEqualFirst, nullptr) ||
          !baticeReverseIndexPath->IsOnKey())
        violation();
      if (!baticeReverseIndexEngine->DeleteKey(aTrans, baticeReverseKeyBuffer, baticeReverseIndexPath->RefNr, 0,
                                               baticeReverseIndexPath.get()))
        violation();
      KeyChanged();
    }
    // Only creating or deleting an array counts: the segment index changes just when a word first
    // enters or last leaves a segment.
    segmentChanged = true;
  }
  // The segment index keeps per word the segments it occurs in.
  if (segmentChanged && baticeSegmentIndex && aSegment != nxFulltextSegmentIndexSegment)
    ProcessSegment(aTrans, aToken, aAdd, nxFulltextSegmentIndexSegment, aSegment, aField);
}

// ===========================================================================
// TnxMainIndexTokenIndexCursorEngine

TnxMainIndexTokenIndexCursorEngine::TnxMainIndexTokenIndexCursorEngine(TnxFulltextIndexCursorEngine* aIndex,
                                                                       TnxTokenIndexHubCursorEngine* aParent,
                                                                       TnxBaseTokenIndexTableEngine* aTableEngine,
                                                                       TnxBaseTokenSourceCursorEngine* aTokenSourceOld,
                                                                       TnxBaseTokenSourceCursorEngine* aTokenSourceNew)
    : TnxBaseProcessingTokenIndexCursorEngine(aIndex, aParent, aTableEngine, aTokenSourceOld, aTokenSourceNew),
      miticeMainIndexTokenIndexTableEngine(CastOrRaise<TnxMainIndexTokenIndexTableEngine>(aTableEngine)),
      miticeIndexEngine(miticeMainIndexTokenIndexTableEngine->mititeMainIndexEngine),
      miticeKeyEngine(nullptr) {
  // Without the main index engine nothing has been allocated yet, so this throws before the
  // cleanup block.
  if (!miticeIndexEngine) throw EnxMainIndexTokenIndexCursorEngineException(nxErrNoSuchIndex);
  try {
    // Key engine, leaf-remembering path and key buffer of the main index, freed by FreeParts on
    // failure.
    miticeKeyEngine = CastOrRaise<TnxMainIndexTokenKeyEngine>(miticeIndexEngine->bieKeyEngine.get());
    miticeIndexPath.reset(newPath(miticeIndexEngine));
    miticeKeyBuffer = miticeKeyEngine->AllocKey();
    // Location field and fields descriptor are looked up only for keys that include the location;
    // otherwise they are never read.
    if (miticeKeyEngine->IncludeLocation()) {
      miticeFieldsDescriptor = fieldsOf(aIndex->ficeFulltextIndexTableEngine);
      miticeLocationField = locationField(aIndex->ficeFulltextIndexTableEngine);
    }
    // Without a cursor, miticeNotify is left unset and ProcessToken sends no notification.
    if (TnxAbstractCursor* cursor = aIndex->ficeParentFulltextCursorEngine->ftceFulltextCursor)
      miticeNotify = cursor->GetNotifyFor(eaRecordFulltextUpdate);
    // Last, because GetMaxTokenSize reads miticeKeyEngine.
    SetupProcessing();
  } catch (...) {
    FreeParts();
    throw;
  }
}

TnxMainIndexTokenIndexCursorEngine::~TnxMainIndexTokenIndexCursorEngine() { FreeParts(); }

void TnxMainIndexTokenIndexCursorEngine::FreeParts() noexcept {
  // Non-null buffer implies the key engine was cast before it was allocated.
  if (miticeKeyBuffer) miticeKeyEngine->FreeKey(miticeKeyBuffer);
  nxFreeAndNil(miticeIndexPath);
}

// Used only by the locale comparer built in SetupProcessing.
std::int32_t TnxMainIndexTokenIndexCursorEngine::GetCompareFlags() {
  return miticeMainIndexTokenIndexTableEngine->mititeMainIndexTokenIndexDescriptor->IgnoreCase()
             ? static_cast<std::int32_t>(nxNORM_IGNORECASE)
             : 0;
}

// Token length is bounded by what the main-index key can hold.
std::int32_t TnxMainIndexTokenIndexCursorEngine::GetMaxTokenSize() { return miticeKeyEngine->MaxTokenSize(); }

TnxResult TnxMainIndexTokenIndexCursorEngine::bticeUpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer aOldRecord,
                                                               const TnxRecID& aOldRecID, PnxRecordBuffer aNewRecord,
                                                               const TnxRecID& aNewRecID) {
  // A record ref number of 0 means that side has no record.
  bool hasOld = aOldRecID.ridRefNr != 0, hasNew = aNewRecID.ridRefNr != 0;
  // With an active filter, a record that does not match counts as absent, so its tokens are
  // neither removed nor added.
  if (TnxBaseFilterEngine* filter = miticeKeyEngine->Filter(); filter && filter->GetActive()) {
    if (hasOld && !filter->MatchesBuffer(aOldRecord)) hasOld = false;
    if (hasNew && !filter->MatchesBuffer(aNewRecord)) hasNew = false;
  }
  TnxTokenLocation oldLoc, newLoc;
  oldLoc.tlRecID = aOldRecID;
  newLoc.tlRecID = aNewRecID;
  // The readLocation result is unused: a NULL or absent location stays 0, and without location in
  // the key both sides stay 0.
  if (miticeKeyEngine->IncludeLocation()) {
    if (hasOld) readLocation(miticeFieldsDescriptor, miticeLocationField, aOldRecord, oldLoc.tlLocation);
    if (hasNew) readLocation(miticeFieldsDescriptor, miticeLocationField, aNewRecord, newLoc.tlLocation);
  }
  TnxOwned<TnxUniqueTokenContainer> oldTokens, newTokens;
  // The main index takes only the combined list, never per-field lists.
  if (hasOld) oldTokens = TakeTokens(bpticeKeptOld, bticeTokenSourceOld, true, false);
  if (hasNew) newTokens = TakeTokens(bpticeKeptNew, bticeTokenSourceNew, true, false);
  // Diffing needs both the same record ref and the same location, since both are part of what each
  // key is stored with.
  if (hasOld && hasNew && aOldRecID.ridRefNr == aNewRecID.ridRefNr && oldLoc.tlLocation == newLoc.tlLocation) {
    ProcessTokenChanges(aTrans, *oldTokens, oldLoc, *newTokens);
  } else {
    if (hasOld) ProcessAllTokens(aTrans, *oldTokens, false, oldLoc);
    if (hasNew) ProcessAllTokens(aTrans, *newTokens, true, newLoc);
  }
  // Containers go back to be reused by the next update.
  if (oldTokens) bpticeKeptOld = std::move(oldTokens);
  if (newTokens) bpticeKeptNew = std::move(newTokens);
  return 0;
}

void TnxMainIndexTokenIndexCursorEngine::ProcessToken(TnxBaseTransaction* aTrans, const TnxWideString& aToken,
                                                      bool aAdd, const TnxTokenLocation& aLocation, std::int16_t) {
  // The key holds the token and the location; the field number is not used by this index.
  miticeKeyEngine->ClearKey(miticeKeyBuffer);
  miticeKeyEngine->InternalBuildKey(aToken, aLocation.tlLocation, miticeKeyBuffer);
  // The notification is sent before the key changes, carrying the main index number, the addresses
  // of the token and record id, the location and 1 for add or 0 for remove.
  if (miticeNotify) {
    const platform::FormatArg args[] = {
        platform::FormatArg(miticeMainIndexTokenIndexTableEngine->mititeMainIndexTokenIndexDescriptor->MainIndexNumber()),
        platform::FormatArg(static_cast<const void*>(&aToken)),
        platform::FormatArg(static_cast<const void*>(&aLocation.tlRecID)),
        platform::FormatArg(static_cast<long long>(aLocation.tlLocation)),
        platform::FormatArg(aAdd ? 1 : 0)};
    miticeNotify(eaRecordFulltextUpdate, true, args);
  }
  // The record ref number is the key's reference; a failed insert or delete is a key violation.
  const bool done = aAdd ? miticeIndexEngine->InsertKey(aTrans, miticeKeyBuffer, aLocation.tlRecID.ridRefNr, 0,
                                                        miticeIndexPath.get())
                         : miticeIndexEngine->DeleteKey(aTrans, miticeKeyBuffer, aLocation.tlRecID.ridRefNr, 0,
                                                        miticeIndexPath.get());
  if (!done) throw EnxMainIndexTokenIndexCursorEngineException(nxErrKeyViolation);
}
