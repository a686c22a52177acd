// Full-text cursor engines: the roots, tokens, the unique token container
// and start-up.
#include <utility>

#include "nxllLockedFuncs.h"
#include "nxseFulltextEngineCursorInt.h"

using namespace nxFulltextCursor;

NX_IMPLEMENT_EXCEPTION(EnxFulltextCursorEngineException, EnxBaseFulltextCursorEngineException)
NX_IMPLEMENT_EXCEPTION(EnxFulltextIndexCursorEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenSourceCursorEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenExtractorCursorEngineException, EnxBaseTokenSourceCursorEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenFilterCursorEngineException, EnxBaseTokenSourceCursorEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenIndexCursorEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBitArrayTokenIndexCursorEngineException, EnxBaseTokenIndexCursorEngineException)
NX_IMPLEMENT_EXCEPTION(EnxMainIndexTokenIndexCursorEngineException, EnxBaseTokenIndexCursorEngineException)

PL_CLASS_INFO_IMPL(TnxToken, TnxInterfacedObject, "TnxToken", nullptr)
PL_CLASS_INFO_IMPL(TnxUniqueTokenContainer, TnxObject, "TnxUniqueTokenContainer", nullptr)
PL_CLASS_INFO_IMPL(nxFulltextCursor::TnxCachedTransformer, TnxWideStringTransformer, "TnxCachedTransformer", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxFulltextCursorEngine, TnxBaseFulltextCursorEngine, "TnxFulltextCursorEngine", nullptr,
                         platform::bindClassTable(nxFulltextCursorEngineFuncs<TnxFulltextCursorEngine>))
namespace {
constexpr TnxFulltextIndexCursorClassFuncs kIndexFuncs{
    [](TnxFulltextCursorEngine* aParent, TnxFulltextIndexTableEngine* aTableEngine) -> TnxFulltextIndexCursorEngine* {
      return platform::create<TnxFulltextIndexCursorEngine>(aParent, aTableEngine);
    }};
}  // namespace
PL_CLASS_INFO_IMPL_TABLE(TnxFulltextIndexCursorEngine, TnxBaseRegisterableEngine, "TnxFulltextIndexCursorEngine",
                         nullptr, platform::bindClassTable(kIndexFuncs))

namespace {
TnxClassList gIndexClasses = nullptr;
TnxClassList gExtractorClasses = nullptr;
TnxClassList gFilterClasses = nullptr;
TnxClassList gTokenIndexCursorClasses = nullptr;
}  // namespace

TnxClassList& nxFulltextCursor::IndexClasses() { return gIndexClasses; }
TnxClassList& nxFulltextCursor::ExtractorClasses() { return gExtractorClasses; }
TnxClassList& nxFulltextCursor::FilterClasses() { return gFilterClasses; }
TnxClassList& nxFulltextCursor::TokenIndexClasses() { return gTokenIndexCursorClasses; }

// ===========================================================================
// TnxToken

const TnxInterfaceEntry* TnxToken::interfaceTable() const {
  static const TnxInterfaceEntry table[] = {
      {&InxToken::IID,
       [](TnxInterfacedObject* o) -> InxInterface* { return static_cast<InxToken*>(static_cast<TnxToken*>(o)); }},
      {nullptr, nullptr},
  };
  return table;
}

TnxTokenPtr TnxToken::Make(TnxWideString aToken, std::int32_t aDistance, std::int16_t aField) {
  return TnxTokenPtr(platform::create<TnxToken>(std::move(aToken), aDistance, aField));
}

// Reuses the last token only when its reference count is 1, that is, when trHeld is the sole
// holder, so writing into it in place can change no token a caller still has. For example, the
// first call makes token A, held by both trHeld and the caller. If the caller drops it, the count
// is back to 1 and the next call rewrites A. If the caller keeps it, the count is 2, so a new
// token B is made and trHeld moves to B, leaving A to the caller alone.
TnxTokenPtr TnxTokenRecycler::Make(const char16_t* aBegin, const char16_t* aEnd, std::int32_t aDistance,
                                   std::int16_t aField) {
  if (trToken && trToken->RefCount() == 1) {
    trToken->tknToken.assign(aBegin, aEnd);
    trToken->tknDistance = aDistance;
    trToken->tknField = aField;
    return trHeld;
  }
  TnxTokenPtr token = TnxToken::Make(TnxWideString(aBegin, aEnd), aDistance, aField);
  // trToken points at the object trHeld refers to, so the reuse path can write its fields without
  // a cast; the two must always be updated together.
  trToken = static_cast<TnxToken*>(token.get());
  trHeld = token;
  return token;
}

// ===========================================================================
// TnxCachedTransformer

void nxFulltextCursor::TnxCachedTransformer::Transform(const TnxWideString& aInput, TnxWideString& aOutput) {
  // Apply may hand back aInput itself when the transform left it unchanged; if the caller passed
  // the same string as input and output, result then aliases aOutput and the copy is skipped.
  const TnxWideString& result = Apply(aInput);
  if (&result != &aOutput) aOutput.assign(result.begin(), result.end());
}

// A two-way set-associative cache of kLimit slots in kLimit / 2 sets, allocated on first use.
// Slots set*2 and set*2+1 form one set. A hit needs the slot in use, an equal hash and an equal
// input, so hash collisions cannot give a wrong answer. The returned reference points into a slot,
// or at aInput, so it stays valid only until a later miss in the same set overwrites that slot.
const TnxWideString& nxFulltextCursor::TnxCachedTransformer::Apply(const TnxWideString& aInput) {
  if (ctSlots.empty()) {
    ctSlots.resize(kLimit);
    ctNewest.resize(kLimit / 2);
  }
  const std::uint64_t hash = Hash(aInput);
  const std::size_t set = static_cast<std::size_t>(hash % (kLimit / 2));
  Slot* const ways = &ctSlots[set * 2];
  for (std::size_t way = 0; way < 2; ++way) {
    const Slot& slot = ways[way];
    if (slot.used && slot.hash == hash && slot.input == aInput) return slot.same ? aInput : slot.output;
  }
  TnxWideString result;
  ctInner->Transform(aInput, result);
  // Way choice: way 0 if it is free, else way 1 if it is free, else the way that is not the newest
  // in the set. For example, with both ways used and ctNewest[set] == 0, way 1 is replaced.
  const std::size_t way = ways[0].used ? (ways[1].used ? 1u - ctNewest[set] : 1u) : 0u;
  Slot& slot = ways[way];
  // The slot is marked unused while it is rewritten, so an exception from the string assignments
  // cannot leave a half-filled slot that later look-ups would match.
  slot.used = false;
  slot.hash = hash;
  slot.input = aInput;
  slot.output = std::move(result);
  // same records that the transform changed nothing, so hits return the caller's own string
  // instead of the stored copy.
  slot.same = slot.output == slot.input;
  slot.used = true;
  ctNewest[set] = static_cast<std::uint8_t>(way);
  return slot.same ? aInput : slot.output;
}

// ===========================================================================
// TnxUniqueTokenContainer

TnxUniqueTokenContainer::TnxUniqueTokenContainer(TnxWideStringComparerPtr aComparer,
                                                 TnxWideStringTransformerPtr aTransformer)
    : utcComparer(std::move(aComparer)), utcTransformer(std::move(aTransformer)) {
  // Without a comparer, texts are compared as bytes; a null transformer is kept as it is and means
  // texts are not transformed.
  if (!utcComparer) utcComparer = nxNewWideStringComparer<TnxWideStringByteComparer>();
}

TnxUniqueTokenContainer::TnxUniqueTokenContainer(TnxBaseTokenSourceCursorEngine* aTokenSource,
                                                 TnxWideStringComparerPtr aComparer,
                                                 TnxWideStringTransformerPtr aTransformer, bool aCombined,
                                                 bool aPerField)
    : TnxUniqueTokenContainer(std::move(aComparer), std::move(aTransformer)) {
  Fill(aTokenSource, aCombined, aPerField);
}

// Strings whose capacity exceeds kKeptRoom are dropped rather than pooled; the moved-from husks
// are removed by the clear.
void TnxUniqueTokenContainer::Recycle(TnxTokenTexts& aList) {
  // A text too long for a word is not worth keeping.
  constexpr std::size_t kKeptRoom = 256;
  for (TnxWideString& text : aList)
    if (text.capacity() <= kKeptRoom) utcSpare.push_back(std::move(text));
  aList.clear();
}

// Only lists below the old utcFieldCount can hold texts, so only those are recycled and unmarked;
// lists beyond it stay allocated as empty room for later fills.
void TnxUniqueTokenContainer::Fill(TnxBaseTokenSourceCursorEngine* aTokenSource, bool aCombined, bool aPerField) {
  Recycle(utcCombined);
  for (std::int32_t i = 0; i < utcFieldCount; ++i) {
    Recycle(utcPerField[static_cast<std::size_t>(i)]);
    utcFieldUsed[static_cast<std::size_t>(i)] = 0;
  }
  utcFieldCount = 0;
  utcHasCombined = aCombined;
  // With neither list wanted, the container stays empty, Combined() returns nil and no token is
  // read.
  if (!aCombined && !aPerField) return;
  utcCached = dynamic_cast<TnxCachedTransformer*>(utcTransformer.get());
  // The source is reset before reading, because it may already have been read by another token
  // index.
  aTokenSource->Reset();
  // An empty TnxTokenPtr ends the loop.
  while (TnxTokenPtr token = aTokenSource->NextToken()) {
    const TnxWideString* text = &token->GetToken();
    // A cached transformer's result is used by reference; any other transformer writes into
    // utcTransformed, whose room is reused for every token. In both cases text is consumed by Add
    // before the next transform can overwrite it.
    if (utcCached) {
      text = &utcCached->Apply(*text);
    } else if (utcTransformer) {
      utcTransformer->Transform(*text, utcTransformed);
      text = &utcTransformed;
    }
    if (aPerField) {
      // A negative field cannot index the array; such tokens count as
      // field 0's.
      const std::size_t field = static_cast<std::size_t>(std::max<std::int16_t>(token->GetField(), 0));
      // utcPerField and utcFieldUsed grow together so that their indices stay parallel. For
      // example, a first token from field 2 makes both size 3 and utcFieldCount 3, while fields 0
      // and 1 stay unmarked, so PerField returns nil for them.
      if (utcPerField.size() <= field) {
        utcPerField.resize(field + 1);
        utcFieldUsed.resize(field + 1, 0);
      }
      utcFieldCount = std::max(utcFieldCount, static_cast<std::int32_t>(field + 1));
      utcFieldUsed[field] = 1;
      Add(utcPerField[field], *text);
    } else {
      Add(utcCombined, *text);
    }
  }
  // With both kinds wanted, the tokens go only into the per-field lists. The combined list is then
  // merged from them, and Add drops texts that occur in several fields.
  if (aCombined && aPerField)
    for (std::int32_t i = 0; i < utcFieldCount; ++i)
      for (const TnxWideString& text : utcPerField[static_cast<std::size_t>(i)]) Add(utcCombined, text);
}

// Binary search over the list in comparer order. On an equal text it returns at once, so the first
// text stays. Otherwise lo ends at the insertion point that keeps the order.
void TnxUniqueTokenContainer::Add(TnxTokenTexts& aList, const TnxWideString& aText) {
  // Tokens come in any order; a record has few distinct ones.
  std::size_t lo = 0, hi = aList.size();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    const std::int8_t c = utcComparer->Compare(aList[mid], aText);
    if (c < 0)
      lo = mid + 1;
    else if (c > 0)
      hi = mid;
    else
      return;
  }
  const auto at = aList.begin() + static_cast<std::ptrdiff_t>(lo);
  // A spare string gets the text assigned into its existing buffer before it is moved into the
  // list, which avoids an allocation; without spares, the text is copied.
  if (utcSpare.empty()) {
    aList.insert(at, aText);
    return;
  }
  utcSpare.back().assign(aText.begin(), aText.end());
  aList.insert(at, std::move(utcSpare.back()));
  utcSpare.pop_back();
}

const TnxTokenTexts* TnxUniqueTokenContainer::PerField(std::int32_t aField) const {
  // A field inside the count that no token came from still returns nil.
  if (aField < 0 || aField >= PerFieldCount()) return nullptr;
  const std::size_t field = static_cast<std::size_t>(aField);
  return utcFieldUsed[field] ? &utcPerField[field] : nullptr;
}

// ===========================================================================
// TnxFulltextIndexCursorEngine

TnxFulltextIndexCursorEngine::TnxFulltextIndexCursorEngine(TnxFulltextCursorEngine* aParent,
                                                           TnxFulltextIndexTableEngine* aTableEngine)
    : ficeParentFulltextCursorEngine(aParent), ficeFulltextIndexTableEngine(aTableEngine) {
  // The old and the new pipelines are built from the same table engines. Each engine made is
  // handed to its owner at once, so when a later step throws, FreeParts frees everything made so
  // far before the exception is rethrown; the destructor does not run for a constructor that
  // throws.
  try {
    auto hubOf = [&](TnxBaseTokenExtractorTableEngine* aHub) {
      return CastOrRaise<TnxTokenExtractorHubCursorEngine>(
          TnxBaseTokenExtractorCursorEngine::CreateFor(this, nullptr, aHub));
    };
    if (aTableEngine->fiteTokenExtractorHub) {
      ficeTokenExtractorHubOld.reset(hubOf(aTableEngine->fiteTokenExtractorHub.get()));
      ficeTokenExtractorHubNew.reset(hubOf(aTableEngine->fiteTokenExtractorHub.get()));
    }
    if (aTableEngine->fiteTokenFilterHub) {
      ficeTokenFilterHubOld.reset(TnxTokenFilterHubCursorEngine::CreateHub(this, ficeTokenExtractorHubOld.get(),
                                                                           aTableEngine->fiteTokenFilterHub.get()));
      ficeTokenFilterHubNew.reset(TnxTokenFilterHubCursorEngine::CreateHub(this, ficeTokenExtractorHubNew.get(),
                                                                           aTableEngine->fiteTokenFilterHub.get()));
    }
    // Each token index reads the filter hub of its side when there is one, else the extractor hub;
    // with neither, its sources are nil.
    if (aTableEngine->fiteTokenIndexHub) {
      TnxBaseTokenSourceCursorEngine* old = ficeTokenFilterHubOld.get();
      TnxBaseTokenSourceCursorEngine* now = ficeTokenFilterHubNew.get();
      if (!old) old = ficeTokenExtractorHubOld.get();
      if (!now) now = ficeTokenExtractorHubNew.get();
      ficeTokenIndexHub.reset(CastOrRaise<TnxTokenIndexHubCursorEngine>(
          TnxBaseTokenIndexCursorEngine::CreateFor(this, nullptr, aTableEngine->fiteTokenIndexHub.get(), old, now)));
    }
  } catch (...) {
    FreeParts();
    throw;
  }
}

TnxFulltextIndexCursorEngine::~TnxFulltextIndexCursorEngine() { FreeParts(); }

// Freed in reverse order of creation: the token index hub reads the filter hubs, and the filter
// hubs read the extractor hubs, so each reader goes before what it reads.
void TnxFulltextIndexCursorEngine::FreeParts() noexcept {
  nxFreeAndNil(ficeTokenIndexHub);
  nxFreeAndNil(ficeTokenFilterHubNew);
  nxFreeAndNil(ficeTokenFilterHubOld);
  nxFreeAndNil(ficeTokenExtractorHubNew);
  nxFreeAndNil(ficeTokenExtractorHubOld);
}

TnxClassList& TnxFulltextIndexCursorEngine::GetList() { return gIndexClasses; }

TnxFulltextIndexCursorEngine* TnxFulltextIndexCursorEngine::CreateFor(TnxFulltextCursorEngine* aParent,
                                                                      TnxFulltextIndexTableEngine* aTableEngine) {
  // Looks up the cursor class for the table engine's class in gIndexClasses; u"FulltextIndex"
  // names the family in the unknown-engine error.
  return EngineFuncs<EnxFulltextIndexCursorEngineException, TnxFulltextIndexCursorClassFuncs>(
             gIndexClasses, aTableEngine->classInfo(), u"FulltextIndex")
      .create(aParent, aTableEngine);
}

TnxResult TnxFulltextIndexCursorEngine::ficeUpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer aOldRecord,
                                                        const TnxRecID& aOldRecID, PnxRecordBuffer aNewRecord,
                                                        const TnxRecID& aNewRecID) {
  // Both extractor hubs must get their records before the token index hub reads any token. The old
  // side passes true so that its BLOBs are read as they were before the change.
  if (ficeTokenExtractorHubOld) ficeTokenExtractorHubOld->Initialize(aOldRecord, aOldRecID, true);
  if (ficeTokenExtractorHubNew) ficeTokenExtractorHubNew->Initialize(aNewRecord, aNewRecID, false);
  // Without token indices nothing is stored, so the update succeeds with 0.
  if (!ficeTokenIndexHub) return 0;
  return ficeTokenIndexHub->bticeUpdateIndex(aTrans, aOldRecord, aOldRecID, aNewRecord, aNewRecID);
}

TnxBaseTokenExtractorCursorEngine* TnxFulltextIndexCursorEngine::ficeGetTokenExtractorOld(std::int32_t aIndex) const {
  // -1 asks for the hub itself, and with no hub the result is nil for any index. The filter
  // getters pass -1 on to the filter hub, which handles it.
  if (aIndex == -1 || !ficeTokenExtractorHubOld) return ficeTokenExtractorHubOld.get();
  return ficeTokenExtractorHubOld->tehceGetTokenExtractor(aIndex);
}
TnxBaseTokenExtractorCursorEngine* TnxFulltextIndexCursorEngine::ficeGetTokenExtractorNew(std::int32_t aIndex) const {
  if (aIndex == -1 || !ficeTokenExtractorHubNew) return ficeTokenExtractorHubNew.get();
  return ficeTokenExtractorHubNew->tehceGetTokenExtractor(aIndex);
}
TnxBaseTokenSourceCursorEngine* TnxFulltextIndexCursorEngine::ficeGetTokenFilterOld(std::int32_t aIndex) const {
  if (!ficeTokenFilterHubOld) return nullptr;
  return ficeTokenFilterHubOld->tfhceGetTokenFilter(aIndex);
}
TnxBaseTokenSourceCursorEngine* TnxFulltextIndexCursorEngine::ficeGetTokenFilterNew(std::int32_t aIndex) const {
  if (!ficeTokenFilterHubNew) return nullptr;
  return ficeTokenFilterHubNew->tfhceGetTokenFilter(aIndex);
}
TnxBaseTokenIndexCursorEngine* TnxFulltextIndexCursorEngine::ficeGetTokenIndex(std::int32_t aIndex) const {
  if (aIndex == -1 || !ficeTokenIndexHub) return ficeTokenIndexHub.get();
  return ficeTokenIndexHub->tihceGetTokenIndex(aIndex);
}
std::int32_t TnxFulltextIndexCursorEngine::TokenExtractorCount() const {
  // The counts come from the new side; both sides are built from the same table engines.
  return ficeTokenExtractorHubNew ? ficeTokenExtractorHubNew->TokenExtractorCount() : 0;
}
std::int32_t TnxFulltextIndexCursorEngine::TokenFilterCount() const {
  return ficeTokenFilterHubNew ? ficeTokenFilterHubNew->TokenFilterCount() : 0;
}
std::int32_t TnxFulltextIndexCursorEngine::TokenIndexCount() const {
  return ficeTokenIndexHub ? ficeTokenIndexHub->TokenIndexCount() : 0;
}

// ===========================================================================
// TnxFulltextCursorEngine

TnxFulltextCursorEngine::TnxFulltextCursorEngine(TnxBaseFulltextTableEngine* aTableEngine, TnxAbstractCursor* aCursor)
    : TnxBaseFulltextCursorEngine(aTableEngine, aCursor),
      ftceFulltextTableEngine(CastOrRaise<TnxFulltextTableEngine>(aTableEngine)),
      ftceFulltextCursor(aCursor) {
  // CreateChildEngines may throw after some indices were made; those are freed here because the
  // destructor will not run.
  try {
    CreateChildEngines();
  } catch (...) {
    FreeAll(ftceFulltextIndices);
    throw;
  }
}

TnxFulltextCursorEngine::~TnxFulltextCursorEngine() {
  FreeAll(ftceFulltextIndices);
  FreeUpdateHelpers();
}

// The empty owner slot is added before the engine is created, so growing the vector cannot throw
// while a created engine has no owner.
void TnxFulltextCursorEngine::CreateChildEngines() {
  for (TnxFulltextIndexTableEngine* index : nxOwnedItems(ftceFulltextTableEngine->ftteFulltextIndices)) {
    ftceFulltextIndices.emplace_back();
    ftceFulltextIndices.back().reset(TnxFulltextIndexCursorEngine::CreateFor(this, index));
  }
}

TnxResult TnxFulltextCursorEngine::UpdateIndex(TnxBaseTransaction* aTrans, PnxRecordBuffer aOldRecord,
                                               TnxRefNr aOldRefNr, PnxRecordBuffer aNewRecord, TnxRefNr aNewRefNr) {
  // This guard frees the update helpers on every return and on exceptions.
  struct FreeHelpers {
    TnxFulltextCursorEngine* e;
    ~FreeHelpers() { e->FreeUpdateHelpers(); }
  } freeHelpers{this};
  // Without a cursor the record ids stay {0, 0}; the reference numbers always come from the
  // parameters.
  TnxRecID oldID{0, 0}, newID{0, 0};
  if (ftceFulltextCursor) {
    oldID = ftceFulltextCursor->acGetRecID(aOldRecord);
    newID = ftceFulltextCursor->acGetRecID(aNewRecord);
  }
  oldID.ridRefNr = aOldRefNr;
  newID.ridRefNr = aNewRefNr;
  // Counts down from size, last index first; the i-- > 0 form also ends cleanly for an empty
  // vector. For example, size 3 gives 2, 1, 0.
  for (std::size_t i = ftceFulltextIndices.size(); i-- > 0;) {
    const TnxResult result = ftceFulltextIndices[i]->ficeUpdateIndex(aTrans, aOldRecord, oldID, aNewRecord, newID);
    if (result != 0) return result;
  }
  return 0;
}

platform::TObject* TnxFulltextCursorEngine::ftceGetTempUpdateHelper(const nxString& aName) const {
  // Nil when no helper was ever set or the name is absent.
  if (!ftceUpdateHelpers) return nullptr;
  auto it = ftceUpdateHelpers->find(aName);
  return it == ftceUpdateHelpers->end() ? nullptr : it->second;
}

void TnxFulltextCursorEngine::ftceSetTempUpdateHelper(const nxString& aName, platform::TObject* aObject) {
  // Nil removes: the entry is erased before its object is freed. Setting nil on a missing map or
  // name does nothing.
  if (!aObject) {
    if (!ftceUpdateHelpers) return;
    auto it = ftceUpdateHelpers->find(aName);
    if (it == ftceUpdateHelpers->end()) return;
    platform::TObject* old = it->second;
    ftceUpdateHelpers->erase(it);
    platform::TObject::free(old);
    return;
  }
  if (!ftceUpdateHelpers) ftceUpdateHelpers = std::make_unique<std::map<nxString, platform::TObject*>>();
  platform::TObject*& slot = (*ftceUpdateHelpers)[aName];
  // Storing the object that is already there must not free it, so it is a no-op; otherwise the
  // previous object is swapped out and freed.
  if (slot == aObject) return;
  platform::TObject* old = std::exchange(slot, aObject);
  platform::TObject::free(old);
}

void TnxFulltextCursorEngine::FreeUpdateHelpers() noexcept {
  // Frees every object, then drops the map, so the next set starts with a fresh one.
  if (!ftceUpdateHelpers) return;
  for (auto& [name, object] : *ftceUpdateHelpers) platform::TObject::free(object);
  ftceUpdateHelpers.reset();
}

// ===========================================================================
// Start-up

namespace {

// The use count makes nested Initialize/Finalize pairs register only when nxUseCountEnter says so,
// and unregister only when nxUseCountLeave says so.
TnxUseCount gFulltextEngineCursorUseCount{0};

template <class T>
void registerCursorEngine(TnxClassList& aList) {
  nxRegisterClassIn(aList, T::staticClassInfo());
}

void unregisterAllFulltextEngineCursor() noexcept {
  // The shared base list is not this module's, so only this module's class is taken out of it; the
  // four family lists are freed whole.
  nxUnregisterClassIn(TnxBaseFulltextCursorEngine::GetList(), TnxFulltextCursorEngine::staticClassInfo());
  nxFreeClassList(gIndexClasses);
  nxFreeClassList(gExtractorClasses);
  nxFreeClassList(gFilterClasses);
  nxFreeClassList(gTokenIndexCursorClasses);
}

}  // namespace

void nxseFulltextEngineCursorInitialize() {
  if (!nxUseCountEnter(gFulltextEngineCursorUseCount)) return;
  // If any registration throws, everything is unregistered and the use count is left again, so a
  // later Initialize starts over.
  try {
    registerCursorEngine<TnxFulltextCursorEngine>(TnxBaseFulltextCursorEngine::GetList());
    registerCursorEngine<TnxFulltextIndexCursorEngine>(gIndexClasses);
    registerCursorEngine<TnxTokenExtractorHubCursorEngine>(gExtractorClasses);
    registerCursorEngine<TnxFieldTokenExtractorCursorEngine>(gExtractorClasses);
    registerCursorEngine<TnxTokenFilterHubCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxWideCharSeparatorTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxCategorySeparatorTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxLowercaseLocaleMappingTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxUppercaseLocaleMappingTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxCustomLocaleMappingTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxPreComposeFoldStringTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxDecomposeFoldStringTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxCustomFoldStringTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxStringReplaceTokenFilterCursorEngine>(gFilterClasses);
    registerCursorEngine<TnxTokenIndexHubCursorEngine>(gTokenIndexCursorClasses);
    registerCursorEngine<TnxBitArrayTokenIndexCursorEngine>(gTokenIndexCursorClasses);
    registerCursorEngine<TnxMainIndexTokenIndexCursorEngine>(gTokenIndexCursorClasses);
  } catch (...) {
    unregisterAllFulltextEngineCursor();
    nxUseCountLeave(gFulltextEngineCursorUseCount);
    throw;
  }
}

void nxseFulltextEngineCursorFinalize() {
  if (nxUseCountLeave(gFulltextEngineCursorUseCount)) unregisterAllFulltextEngineCursor();
}
