/*
 * Builds the runtime engine tree of a full-text table from its descriptors and keeps bit arrays
 * for bit-array token indices. The table engine owns an indices engine, a BLOB engine and one
 * full-text index engine per index descriptor. Each index engine owns an extractor hub, a filter
 * hub and a token-index hub, and each hub builds its children through per-family class lists.
 * CreateFor finds the engine class from the descriptor's class name and calls the create function
 * bound to it, so Initialize must fill those lists first. The simple storage handler stores each
 * bit array as a BLOB holding a 4-byte set-bit count followed by a bitmap.
 */
#include "nxseFulltextEngineTable.h"

#include <cstring>
#include <string>
#include <vector>

#include "nxllBde.h"
#include "nxllLockedFuncs.h"
#include "nxseHeaderAccess.h"
#include "plErrors.h"

// The family exceptions derive from EnxBaseRegisterableEngineException, and the simple storage
// handler's exception derives from the base storage handler's exception, so a catch of a base type
// also catches the more specific ones raised below.
NX_IMPLEMENT_EXCEPTION(EnxFulltextTableEngineException, EnxBaseFulltextTableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxFulltextIndexTableEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenExtractorTableEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenFilterTableEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseTokenIndexTableEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseBitArrayStorageHandlerTableEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxSimpleBitArrayStorageHandlerTableEngineException,
                       EnxBaseBitArrayStorageHandlerTableEngineException)

using TnxIndexFuncs =
    TnxFulltextTableClassFuncs<TnxFulltextIndexTableEngine, TnxFulltextTableEngine, TnxFulltextIndexDescriptor>;
using TnxExtractorFuncs = TnxFulltextTableClassFuncs<TnxBaseTokenExtractorTableEngine, TnxTokenExtractorHubTableEngine,
                                                     TnxBaseTokenExtractorDescriptor>;
using TnxFilterFuncs = TnxFulltextTableClassFuncs<TnxBaseTokenFilterTableEngine, TnxTokenFilterHubTableEngine,
                                                  TnxBaseTokenFilterDescriptor>;
using TnxTokenIndexFuncs = TnxFulltextTableClassFuncs<TnxBaseTokenIndexTableEngine, TnxTokenIndexHubTableEngine,
                                                      TnxBaseTokenIndexDescriptor>;
using TnxStorageFuncs =
    TnxFulltextTableClassFuncs<TnxBaseBitArrayStorageHandlerTableEngine, TnxBitArrayTokenIndexTableEngine,
                               TnxBaseBitArrayStorageHandlerDescriptor>;

// Binds the create table for T with the extractor family's base, hub and descriptor types.
// engineFuncs later reads this table back as TnxExtractorFuncs, so these three arguments must
// match that alias.
#define NX_EXTRACTOR_TABLE(T)                                                                          \
  platform::bindClassTable(nxFulltextTableFuncs<T, TnxBaseTokenExtractorTableEngine,                   \
                                                TnxTokenExtractorHubTableEngine, TnxBaseTokenExtractorDescriptor>)
// The same binding for token filters; its base, hub and descriptor arguments must match
// TnxFilterFuncs.
#define NX_FILTER_TABLE(T)                                                                                      \
  platform::bindClassTable(nxFulltextTableFuncs<T, TnxBaseTokenFilterTableEngine, TnxTokenFilterHubTableEngine, \
                                                TnxBaseTokenFilterDescriptor>)
// The same binding for token indices; its arguments must match TnxTokenIndexFuncs.
#define NX_TOKEN_INDEX_TABLE(T)                                                                                 \
  platform::bindClassTable(nxFulltextTableFuncs<T, TnxBaseTokenIndexTableEngine, TnxTokenIndexHubTableEngine, \
                                                TnxBaseTokenIndexDescriptor>)

// Only the classes given a table here have create functions for the CreateFor lookups. Classes
// registered with PL_CLASS_INFO_IMPL alone are bases that Initialize never adds to a family list.
PL_CLASS_INFO_IMPL_TABLE(TnxFulltextTableEngine, TnxBaseFulltextTableEngine, "TnxFulltextTableEngine", nullptr,
                         platform::bindClassTable(nxFulltextTableEngineFuncs<TnxFulltextTableEngine>))
PL_CLASS_INFO_IMPL_TABLE(TnxFulltextIndexTableEngine, TnxBaseRegisterableEngine, "TnxFulltextIndexTableEngine",
                         nullptr,
                         platform::bindClassTable(nxFulltextTableFuncs<TnxFulltextIndexTableEngine,
                                                                       TnxFulltextIndexTableEngine,
                                                                       TnxFulltextTableEngine,
                                                                       TnxFulltextIndexDescriptor>))
PL_CLASS_INFO_IMPL(TnxBaseTokenSourceTableEngine, TnxBaseRegisterableEngine, "TnxBaseTokenSourceTableEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseTokenExtractorTableEngine, TnxBaseTokenSourceTableEngine,
                   "TnxBaseTokenExtractorTableEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxTokenExtractorHubTableEngine, TnxBaseTokenExtractorTableEngine,
                         "TnxTokenExtractorHubTableEngine", nullptr,
                         NX_EXTRACTOR_TABLE(TnxTokenExtractorHubTableEngine))
PL_CLASS_INFO_IMPL_TABLE(TnxFieldTokenExtractorTableEngine, TnxBaseTokenExtractorTableEngine,
                         "TnxFieldTokenExtractorTableEngine", nullptr,
                         NX_EXTRACTOR_TABLE(TnxFieldTokenExtractorTableEngine))
PL_CLASS_INFO_IMPL(TnxBaseTokenFilterTableEngine, TnxBaseTokenSourceTableEngine, "TnxBaseTokenFilterTableEngine",
                   nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxTokenFilterHubTableEngine, TnxBaseTokenFilterTableEngine, "TnxTokenFilterHubTableEngine",
                         nullptr, NX_FILTER_TABLE(TnxTokenFilterHubTableEngine))
PL_CLASS_INFO_IMPL(TnxBaseSeparatorTokenFilterTableEngine, TnxBaseTokenFilterTableEngine,
                   "TnxBaseSeparatorTokenFilterTableEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseLocaleMappingTokenFilterTableEngine, TnxBaseTokenFilterTableEngine,
                   "TnxBaseLocaleMappingTokenFilterTableEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFoldStringTokenFilterTableEngine, TnxBaseTokenFilterTableEngine,
                   "TnxBaseFoldStringTokenFilterTableEngine", nullptr)
#define NX_FILTER_CLASS(Cls, Base) \
  PL_CLASS_INFO_IMPL_TABLE(Cls, Base, #Cls, nullptr, NX_FILTER_TABLE(Cls))
NX_FILTER_CLASS(TnxWideCharSeparatorTokenFilterTableEngine, TnxBaseSeparatorTokenFilterTableEngine)
NX_FILTER_CLASS(TnxCategorySeparatorTokenFilterTableEngine, TnxBaseSeparatorTokenFilterTableEngine)
NX_FILTER_CLASS(TnxLowercaseLocaleMappingTokenFilterTableEngine, TnxBaseLocaleMappingTokenFilterTableEngine)
NX_FILTER_CLASS(TnxUppercaseLocaleMappingTokenFilterTableEngine, TnxBaseLocaleMappingTokenFilterTableEngine)
NX_FILTER_CLASS(TnxCustomLocaleMappingTokenFilterTableEngine, TnxBaseLocaleMappingTokenFilterTableEngine)
NX_FILTER_CLASS(TnxPreComposeFoldStringTokenFilterTableEngine, TnxBaseFoldStringTokenFilterTableEngine)
NX_FILTER_CLASS(TnxDecomposeFoldStringTokenFilterTableEngine, TnxBaseFoldStringTokenFilterTableEngine)
NX_FILTER_CLASS(TnxCustomFoldStringTokenFilterTableEngine, TnxBaseFoldStringTokenFilterTableEngine)
NX_FILTER_CLASS(TnxStringReplaceTokenFilterTableEngine, TnxBaseTokenFilterTableEngine)
#undef NX_FILTER_CLASS
PL_CLASS_INFO_IMPL(TnxBaseTokenIndexTableEngine, TnxBaseRegisterableEngine, "TnxBaseTokenIndexTableEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxTokenIndexHubTableEngine, TnxBaseTokenIndexTableEngine, "TnxTokenIndexHubTableEngine",
                         nullptr, NX_TOKEN_INDEX_TABLE(TnxTokenIndexHubTableEngine))
PL_CLASS_INFO_IMPL_TABLE(TnxBitArrayTokenIndexTableEngine, TnxBaseTokenIndexTableEngine,
                         "TnxBitArrayTokenIndexTableEngine", nullptr,
                         NX_TOKEN_INDEX_TABLE(TnxBitArrayTokenIndexTableEngine))
PL_CLASS_INFO_IMPL_TABLE(TnxMainIndexTokenIndexTableEngine, TnxBaseTokenIndexTableEngine,
                         "TnxMainIndexTokenIndexTableEngine", nullptr,
                         NX_TOKEN_INDEX_TABLE(TnxMainIndexTokenIndexTableEngine))
PL_CLASS_INFO_IMPL(TnxBaseBitArrayStorageHandlerTableEngine, TnxBaseRegisterableEngine,
                   "TnxBaseBitArrayStorageHandlerTableEngine", nullptr)
PL_CLASS_INFO_IMPL_TABLE(TnxSimpleBitArrayStorageHandlerTableEngine, TnxBaseBitArrayStorageHandlerTableEngine,
                         "TnxSimpleBitArrayStorageHandlerTableEngine", nullptr,
                         platform::bindClassTable(nxFulltextTableFuncs<TnxSimpleBitArrayStorageHandlerTableEngine,
                                                                       TnxBaseBitArrayStorageHandlerTableEngine,
                                                                       TnxBitArrayTokenIndexTableEngine,
                                                                       TnxBaseBitArrayStorageHandlerDescriptor>))
PL_CLASS_INFO_IMPL(TnxCountStream, TStream, "TnxCountStream", nullptr)
PL_CLASS_INFO_IMPL(TnxCurrentByteStream, TStream, "TnxCurrentByteStream", nullptr)

namespace {

// One class list per engine family. Each starts nil, is filled by
// nxseFulltextEngineTableInitialize, is returned by its family's GetList and is freed by
// unregisterAllFulltextEngineTable.
TnxClassList gFulltextIndexClasses = nullptr;
TnxClassList gTokenExtractorClasses = nullptr;
TnxClassList gTokenFilterClasses = nullptr;
TnxClassList gTokenIndexTableClasses = nullptr;
TnxClassList gStorageHandlerClasses = nullptr;

// The engine of a descriptor by name in a family; none: the family's
// exception, 15503.
template <class Exception, class Funcs>
const Funcs& engineFuncs(TnxClassList& aList, const platform::ClassInfo& aDescriptorClass, const char16_t* aFamily) {
  // The engine class name comes from the descriptor's class name and the "TableEngine" suffix. The
  // lookup therefore works only while descriptor and engine class names follow the pattern that
  // nxDescriptorToEngineName expects.
  const std::string name = nxDescriptorToEngineName(aDescriptorClass.name, "TableEngine");
  const platform::ClassInfo* cls = nxFindClassIn(aList, name);
  // A class that is found but has no table of this family's Funcs type is reported in the same way
  // as a class that is missing.
  const Funcs* funcs = cls ? cls->template table<Funcs>() : nullptr;
  if (!funcs)
    throw Exception(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"",
                    {nxString(aFamily), platform::fromUtf8(name)});
  return *funcs;
}

// A nil object passes through as nil. A non-nil object of the wrong class raises ConvertError
// instead of returning nil, so callers can use a non-nil result without checking it again.
template <class T>
T* castOrRaise(platform::TObject* aObject) {
  if (!aObject) return nullptr;
  auto* result = platform::objectAs<T>(aObject);
  if (!result) throw platform::ConvertError("Invalid class typecast");
  return result;
}

// Frees an engine made by a hub's or parent's CreateFor and not yet kept.
template <class T>
struct Owned {
  // Holds a newly created engine until a member takes it over, so a throw before that hand-off (a
  // failed cast or a failed emplace_back) frees the engine.
  T* h = nullptr;
  ~Owned() { platform::TObject::free(h); }
  // Returns the pointer and leaves h nil, so the destructor then has nothing to free.
  T* release() { return std::exchange(h, nullptr); }
};

// Accesses to the files of aFiles for the engine of descriptor ID aID.
TnxBlockAccessArray accessesFor(const TnxBlockAccessArray& aFiles, std::int32_t aID,
                                std::vector<TnxOwned<TnxBlockAccess>>& aOwned) {
  // The result lines up with aFiles position by position: a nil entry stays nil. Each non-nil file
  // gets a new access created for aID, and aOwned keeps these accesses, so the returned pointers
  // are borrowed and live only as long as aOwned.
  TnxBlockAccessArray result;
  for (TnxBlockAccess* file : aFiles) {
    if (!file) {
      result.push_back(nullptr);
      continue;
    }
    // When the file is itself a sub-access, the new access attaches to the file's main access, so
    // accesses are never chained through one another.
    TnxBlockAccess* main = file->baMain ? file->baMain : file;
    aOwned.emplace_back(platform::create<TnxBlockAccess>(file->baFile, main, file->baBaseName, aID));
    result.push_back(aOwned.back().get());
  }
  return result;
}

}  // namespace

// ===========================================================================
// TnxFulltextTableEngine

TnxFulltextTableEngine::TnxFulltextTableEngine(TnxDictionaryItem* aDescriptor, TnxBaseTransaction* aTrans,
                                               TnxBaseIndicesEngine* aMainIndicesEngine,
                                               const TnxBlockAccessArray& aFiles)
    : TnxBaseFulltextTableEngine(aDescriptor, aTrans, aMainIndicesEngine, aFiles),
      ftteFulltextDescriptor(castOrRaise<TnxFulltextDescriptor>(aDescriptor)),
      ftteFiles(aFiles),
      ftteMainIndicesEngine(aMainIndicesEngine) {
  // The indices engine and the BLOB engine are created before the full-text indices, because
  // token-index engines look up ftteIndicesEngine and the simple storage handler copies
  // ftteBlobEngine while they are being constructed.
  try {
    // With no indices descriptor, ftteIndicesEngine stays nil and tokenIndexEngine later gives nil
    // for every index.
    if (TnxTokenIndicesDescriptor* indices = ftteFulltextDescriptor->IndicesDescriptor())
      ftteIndicesEngine.reset(TnxBaseIndicesEngine::CreateEngine(
          indices, accessesFor(aFiles, indices->ID(), ftteIndicesFiles), aTrans, false));
    // FindSubEngineClassOrRaise resolves the BLOB engine named by the descriptor among the
    // subclasses of TnxBaseBlobEngine and raises if it is unknown. The new engine works over
    // accesses created for the BLOB descriptor's ID.
    if (TnxBaseBlobDescriptor* blob = ftteFulltextDescriptor->BlobDescriptor()) {
      const platform::ClassInfo& cls = TnxBaseSubEngine::FindSubEngineClassOrRaise(
          TnxBaseBlobEngine::staticClassInfo(), blob->BlobEngine(), u"BLOB");
      ftteBlobEngine.reset(static_cast<TnxBaseBlobEngine*>(
          TnxBaseSubEngine::Funcs(cls).create(blob, aTrans, accessesFor(aFiles, blob->ID(), ftteBlobFiles))));
    }
    // One index engine per full-text index descriptor, each with this table as its parent, in
    // descriptor order, so the position in ftteFulltextIndices matches the descriptor's index i.
    for (std::int32_t i = 0; i < ftteFulltextDescriptor->FulltextIndexCount(); ++i) {
      ftteFulltextIndices.emplace_back();
      ftteFulltextIndices.back().reset(
          TnxFulltextIndexTableEngine::CreateFor(this, ftteFulltextDescriptor->FulltextIndex(i), aTrans));
    }
  } catch (...) {
    // The destructor does not run when a constructor throws, so the members built so far are freed
    // here before the exception is rethrown.
    FreeParts();
    throw;
  }
}

TnxFulltextTableEngine::~TnxFulltextTableEngine() { FreeParts(); }

// Index engines go first because they hold borrowed pointers into the indices and BLOB engines.
// The per-ID accesses are cleared last, after the engines built on them are gone.
void TnxFulltextTableEngine::FreeParts() noexcept {
  nxFreeAllAndClear(ftteFulltextIndices);
  nxFreeAndNil(ftteIndicesEngine);
  nxFreeAndNil(ftteBlobEngine);
  ftteIndicesFiles.clear();
  ftteBlobFiles.clear();
}

// ===========================================================================
// TnxFulltextIndexTableEngine

TnxFulltextIndexTableEngine::TnxFulltextIndexTableEngine(TnxFulltextIndexTableEngine*,
                                                         TnxFulltextTableEngine* aParent,
                                                         TnxFulltextIndexDescriptor* aDescriptor,
                                                         TnxBaseTransaction* aTrans)
    : fiteParentFulltextTableEngine(aParent), fiteFulltextIndexDescriptor(aDescriptor) {
  // The unnamed first parameter fills the family's create signature (index, parent, descriptor,
  // transaction); CreateFor passes nullptr for it. The three hubs are built in order, and each
  // receives this engine as its full-text index.
  try {
    fiteTokenExtractorHub.reset(
        TnxTokenExtractorHubTableEngine::CreateFor(this, aDescriptor->TokenExtractorHub(), aTrans));
    fiteTokenFilterHub.reset(TnxTokenFilterHubTableEngine::CreateFor(this, aDescriptor->TokenFilterHub(), aTrans));
    fiteTokenIndexHub.reset(TnxTokenIndexHubTableEngine::CreateFor(this, aDescriptor->TokenIndexHub(), aTrans));
  } catch (...) {
    // On failure, frees the hubs already built; FreeParts frees in the reverse of the order the
    // hubs were built.
    FreeParts();
    throw;
  }
}

TnxFulltextIndexTableEngine::~TnxFulltextIndexTableEngine() { FreeParts(); }

void TnxFulltextIndexTableEngine::FreeParts() noexcept {
  nxFreeAndNil(fiteTokenIndexHub);
  nxFreeAndNil(fiteTokenFilterHub);
  nxFreeAndNil(fiteTokenExtractorHub);
}

TnxClassList& TnxFulltextIndexTableEngine::GetList() { return gFulltextIndexClasses; }

// The descriptor's class chooses the engine class; if no class matches,
// EnxFulltextIndexTableEngineException is raised with nxErrUnsupportedSubEngine.
TnxFulltextIndexTableEngine* TnxFulltextIndexTableEngine::CreateFor(TnxFulltextTableEngine* aParent,
                                                                    TnxFulltextIndexDescriptor* aDescriptor,
                                                                    TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxFulltextIndexTableEngineException, TnxIndexFuncs>(
      gFulltextIndexClasses, aDescriptor->classInfo(), u"FulltextIndex");
  return funcs.create(nullptr, aParent, aDescriptor, aTrans);
}

TnxBaseTokenExtractorTableEngine* TnxFulltextIndexTableEngine::fiteGetTokenExtractor(std::int32_t aIndex) const {
  // Index -1 gives the hub itself. Without a hub, every index gives nil. Otherwise the hub's
  // lookup is used, which raises std::out_of_range for an index outside 0 to count-1.
  if (aIndex == -1 || !fiteTokenExtractorHub) return fiteTokenExtractorHub.get();
  return fiteTokenExtractorHub->tehteGetTokenExtractor(aIndex);
}
TnxBaseTokenFilterTableEngine* TnxFulltextIndexTableEngine::fiteGetTokenFilter(std::int32_t aIndex) const {
  if (aIndex == -1 || !fiteTokenFilterHub) return fiteTokenFilterHub.get();
  return fiteTokenFilterHub->tfhteGetTokenFilter(aIndex);
}
TnxBaseTokenIndexTableEngine* TnxFulltextIndexTableEngine::fiteGetTokenIndex(std::int32_t aIndex) const {
  if (aIndex == -1 || !fiteTokenIndexHub) return fiteTokenIndexHub.get();
  return fiteTokenIndexHub->tihteGetTokenIndex(aIndex);
}
// Each count is 0 when its hub was not created, which matches the getters returning nil.
std::int32_t TnxFulltextIndexTableEngine::TokenExtractorCount() const {
  return fiteTokenExtractorHub ? fiteTokenExtractorHub->TokenExtractorCount() : 0;
}
std::int32_t TnxFulltextIndexTableEngine::TokenFilterCount() const {
  return fiteTokenFilterHub ? fiteTokenFilterHub->TokenFilterCount() : 0;
}
std::int32_t TnxFulltextIndexTableEngine::TokenIndexCount() const {
  return fiteTokenIndexHub ? fiteTokenIndexHub->TokenIndexCount() : 0;
}

// ===========================================================================
// Token extractors

namespace {
// A filter hub for an extractor's or token index's own filters; nil when
// the hub descriptor holds none.
TnxTokenFilterHubTableEngine* ownFilterHub(TnxFulltextIndexTableEngine* aIndex, TnxTokenFilterHubDescriptor* aHub,
                                           TnxBaseTransaction* aTrans) {
  // An extractor or token index whose filter hub descriptor is missing or holds no filters gets no
  // filter hub engine, so its getter returns nil and its filter count is 0.
  if (!aHub || aHub->TokenFilterCount() == 0) return nullptr;
  return TnxTokenFilterHubTableEngine::CreateFor(aIndex, aHub, aTrans);
}
}  // namespace

// The token source base stores aIndex, which hub-built children later read as
// btsteParentFulltextIndex.
TnxBaseTokenExtractorTableEngine::TnxBaseTokenExtractorTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                                   TnxTokenExtractorHubTableEngine* aParent,
                                                                   TnxBaseTokenExtractorDescriptor* aDescriptor,
                                                                   TnxBaseTransaction* aTrans)
    : TnxBaseTokenSourceTableEngine(aIndex), bteteParent(aParent), bteteTokenExtractorDescriptor(aDescriptor) {
  // If building the filter hub throws, only the base subobject has been constructed, and it is
  // destroyed by the language rules.
  bteteTokenFilterHub.reset(ownFilterHub(aIndex, aDescriptor->TokenFilterHub(), aTrans));
}

TnxBaseTokenExtractorTableEngine::~TnxBaseTokenExtractorTableEngine() { nxFreeAndNil(bteteTokenFilterHub); }

TnxClassList& TnxBaseTokenExtractorTableEngine::GetList() { return gTokenExtractorClasses; }

// Builds an extractor that has no hub parent; the hub's own CreateFor goes through here.
TnxBaseTokenExtractorTableEngine* TnxBaseTokenExtractorTableEngine::CreateFor(
    TnxFulltextIndexTableEngine* aIndex, TnxBaseTokenExtractorDescriptor* aDescriptor, TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxBaseTokenExtractorTableEngineException, TnxExtractorFuncs>(
      gTokenExtractorClasses, aDescriptor->classInfo(), u"TokenExtractor");
  return funcs.create(aIndex, nullptr, aDescriptor, aTrans);
}

TnxBaseTokenExtractorTableEngine* TnxBaseTokenExtractorTableEngine::CreateFor(
    TnxTokenExtractorHubTableEngine* aParent, TnxBaseTokenExtractorDescriptor* aDescriptor,
    TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxBaseTokenExtractorTableEngineException, TnxExtractorFuncs>(
      gTokenExtractorClasses, aDescriptor->classInfo(), u"TokenExtractor");
  // A child takes its full-text index from the hub, so callers never pass the index separately.
  return funcs.create(aParent->btsteParentFulltextIndex, aParent, aDescriptor, aTrans);
}

TnxBaseTokenFilterTableEngine* TnxBaseTokenExtractorTableEngine::bteteGetTokenFilter(std::int32_t aIndex) const {
  // Checks nil before -1; the result matches the index engine's getters: nil without a hub, the
  // hub for -1, otherwise a child checked by at().
  if (!bteteTokenFilterHub || aIndex == -1) return bteteTokenFilterHub.get();
  return bteteTokenFilterHub->tfhteGetTokenFilter(aIndex);
}
std::int32_t TnxBaseTokenExtractorTableEngine::TokenFilterCount() const {
  return bteteTokenFilterHub ? bteteTokenFilterHub->TokenFilterCount() : 0;
}

// The base constructor runs first and builds any filter hub of the hub's own. A wrong descriptor
// class then raises ConvertError from castOrRaise.
TnxTokenExtractorHubTableEngine::TnxTokenExtractorHubTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                                 TnxTokenExtractorHubTableEngine* aParent,
                                                                 TnxBaseTokenExtractorDescriptor* aDescriptor,
                                                                 TnxBaseTransaction* aTrans)
    : TnxBaseTokenExtractorTableEngine(aIndex, aParent, aDescriptor, aTrans),
      tehteTokenExtractorHubDescriptor(castOrRaise<TnxTokenExtractorHubDescriptor>(aDescriptor)) {
  try {
    for (std::int32_t i = 0; i < tehteTokenExtractorHubDescriptor->TokenExtractorCount(); ++i) {
      // Owned keeps the child until it is moved into the vector, so a failing emplace_back cannot
      // leak it.
      Owned<TnxBaseTokenExtractorTableEngine> child{
          TnxBaseTokenExtractorTableEngine::CreateFor(this, tehteTokenExtractorHubDescriptor->tehdGetTokenExtractor(i),
                                                      aTrans)};
      tehteTokenExtractors.emplace_back();
      tehteTokenExtractors.back().reset(child.release());
    }
  } catch (...) {
    // The destructor will not run for a constructor that throws, so the children made so far are
    // freed here; the base subobject's filter hub is freed by the base destructor.
    for (auto& e : tehteTokenExtractors) nxFreeAndNil(e);
    throw;
  }
}

TnxTokenExtractorHubTableEngine::~TnxTokenExtractorHubTableEngine() {
  for (auto& e : tehteTokenExtractors) nxFreeAndNil(e);
}

// The descriptor's class decides which engine is built. If that engine is not a hub, castOrRaise
// throws ConvertError and Owned frees the engine, so no wrong-class engine is returned.
TnxTokenExtractorHubTableEngine* TnxTokenExtractorHubTableEngine::CreateFor(
    TnxFulltextIndexTableEngine* aIndex, TnxBaseTokenExtractorDescriptor* aDescriptor, TnxBaseTransaction* aTrans) {
  Owned<TnxBaseTokenExtractorTableEngine> engine{TnxBaseTokenExtractorTableEngine::CreateFor(aIndex, aDescriptor, aTrans)};
  auto* hub = castOrRaise<TnxTokenExtractorHubTableEngine>(engine.h);
  engine.release();
  return hub;
}

// -1 means the hub itself, and const_cast lets this const getter return it. Other indexes go
// through at(): with 3 children, indexes 0 to 2 are valid and 3 raises std::out_of_range.
TnxBaseTokenExtractorTableEngine* TnxTokenExtractorHubTableEngine::tehteGetTokenExtractor(std::int32_t aIndex) const {
  if (aIndex == -1) return const_cast<TnxTokenExtractorHubTableEngine*>(this);
  return tehteTokenExtractors.at(static_cast<std::size_t>(aIndex)).get();
}

// Beyond the base's work, this constructor only checks that the descriptor is a field extractor
// descriptor, raising ConvertError otherwise.
TnxFieldTokenExtractorTableEngine::TnxFieldTokenExtractorTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                                     TnxTokenExtractorHubTableEngine* aParent,
                                                                     TnxBaseTokenExtractorDescriptor* aDescriptor,
                                                                     TnxBaseTransaction* aTrans)
    : TnxBaseTokenExtractorTableEngine(aIndex, aParent, aDescriptor, aTrans),
      fteteFieldTokenExtractorDescriptor(castOrRaise<TnxFieldTokenExtractorDescriptor>(aDescriptor)) {}

// ===========================================================================
// Token filters

TnxBaseTokenFilterTableEngine::TnxBaseTokenFilterTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                             TnxTokenFilterHubTableEngine* aParent,
                                                             TnxBaseTokenFilterDescriptor* aDescriptor,
                                                             TnxBaseTransaction*)
    : TnxBaseTokenSourceTableEngine(aIndex), btfteParent(aParent), btfteTokenFilterDescriptor(aDescriptor) {}

// The list searched by both CreateFor overloads; it is filled in
// nxseFulltextEngineTableInitialize.
TnxClassList& TnxBaseTokenFilterTableEngine::GetList() { return gTokenFilterClasses; }

TnxBaseTokenFilterTableEngine* TnxBaseTokenFilterTableEngine::CreateFor(TnxFulltextIndexTableEngine* aIndex,
                                                                        TnxBaseTokenFilterDescriptor* aDescriptor,
                                                                        TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxBaseTokenFilterTableEngineException, TnxFilterFuncs>(
      gTokenFilterClasses, aDescriptor->classInfo(), u"TokenFilter");
  // A filter built without a hub gets a nil parent.
  return funcs.create(aIndex, nullptr, aDescriptor, aTrans);
}

TnxBaseTokenFilterTableEngine* TnxBaseTokenFilterTableEngine::CreateFor(TnxTokenFilterHubTableEngine* aParent,
                                                                        TnxBaseTokenFilterDescriptor* aDescriptor,
                                                                        TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxBaseTokenFilterTableEngineException, TnxFilterFuncs>(
      gTokenFilterClasses, aDescriptor->classInfo(), u"TokenFilter");
  // As with extractors, the child's full-text index comes from the hub's btsteParentFulltextIndex.
  return funcs.create(aParent->btsteParentFulltextIndex, aParent, aDescriptor, aTrans);
}

TnxTokenFilterHubTableEngine::TnxTokenFilterHubTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                           TnxTokenFilterHubTableEngine* aParent,
                                                           TnxBaseTokenFilterDescriptor* aDescriptor,
                                                           TnxBaseTransaction* aTrans)
    : TnxBaseTokenFilterTableEngine(aIndex, aParent, aDescriptor, aTrans),
      tfhteTokenFilterHubDescriptor(castOrRaise<TnxTokenFilterHubDescriptor>(aDescriptor)) {
  // Builds the filter children in descriptor order, with the same Owned hand-off and cleanup on
  // failure as the extractor hub.
  try {
    for (std::int32_t i = 0; i < tfhteTokenFilterHubDescriptor->TokenFilterCount(); ++i) {
      Owned<TnxBaseTokenFilterTableEngine> child{
          TnxBaseTokenFilterTableEngine::CreateFor(this, tfhteTokenFilterHubDescriptor->tfhdGetTokenFilter(i), aTrans)};
      tfhteTokenFilters.emplace_back();
      tfhteTokenFilters.back().reset(child.release());
    }
  } catch (...) {
    for (auto& f : tfhteTokenFilters) nxFreeAndNil(f);
    throw;
  }
}

TnxTokenFilterHubTableEngine::~TnxTokenFilterHubTableEngine() {
  for (auto& f : tfhteTokenFilters) nxFreeAndNil(f);
}

TnxTokenFilterHubTableEngine* TnxTokenFilterHubTableEngine::CreateFor(TnxFulltextIndexTableEngine* aIndex,
                                                                      TnxBaseTokenFilterDescriptor* aDescriptor,
                                                                      TnxBaseTransaction* aTrans) {
  // Frees the new engine and raises ConvertError when the filter hub descriptor resolves to a
  // non-hub engine.
  Owned<TnxBaseTokenFilterTableEngine> engine{TnxBaseTokenFilterTableEngine::CreateFor(aIndex, aDescriptor, aTrans)};
  auto* hub = castOrRaise<TnxTokenFilterHubTableEngine>(engine.h);
  engine.release();
  return hub;
}

TnxBaseTokenFilterTableEngine* TnxTokenFilterHubTableEngine::tfhteGetTokenFilter(std::int32_t aIndex) const {
  // -1 returns the hub itself; other indexes are checked by at() and raise std::out_of_range
  // outside 0 to count-1.
  if (aIndex == -1) return const_cast<TnxTokenFilterHubTableEngine*>(this);
  return tfhteTokenFilters.at(static_cast<std::size_t>(aIndex)).get();
}

// ===========================================================================
// Token indices

TnxBaseTokenIndexTableEngine::TnxBaseTokenIndexTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                           TnxTokenIndexHubTableEngine* aParent,
                                                           TnxBaseTokenIndexDescriptor* aDescriptor,
                                                           TnxBaseTransaction* aTrans)
    : btiteParentFulltextIndex(aIndex), btiteParent(aParent), btiteTokenIndexDescriptor(aDescriptor) {
  // Token indices are not token sources, so this class stores its own full-text index pointer
  // (btiteParentFulltextIndex), which children and storage handlers read.
  btiteTokenFilterHub.reset(ownFilterHub(aIndex, aDescriptor->TokenFilterHub(), aTrans));
}

TnxBaseTokenIndexTableEngine::~TnxBaseTokenIndexTableEngine() { nxFreeAndNil(btiteTokenFilterHub); }

TnxClassList& TnxBaseTokenIndexTableEngine::GetList() { return gTokenIndexTableClasses; }

TnxBaseTokenIndexTableEngine* TnxBaseTokenIndexTableEngine::CreateFor(TnxFulltextIndexTableEngine* aIndex,
                                                                      TnxBaseTokenIndexDescriptor* aDescriptor,
                                                                      TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxBaseTokenIndexTableEngineException, TnxTokenIndexFuncs>(
      gTokenIndexTableClasses, aDescriptor->classInfo(), u"TokenIndex");
  return funcs.create(aIndex, nullptr, aDescriptor, aTrans);
}

TnxBaseTokenIndexTableEngine* TnxBaseTokenIndexTableEngine::CreateFor(TnxTokenIndexHubTableEngine* aParent,
                                                                      TnxBaseTokenIndexDescriptor* aDescriptor,
                                                                      TnxBaseTransaction* aTrans) {
  const auto& funcs = engineFuncs<EnxBaseTokenIndexTableEngineException, TnxTokenIndexFuncs>(
      gTokenIndexTableClasses, aDescriptor->classInfo(), u"TokenIndex");
  // Children take their full-text index from the hub's btiteParentFulltextIndex.
  return funcs.create(aParent->btiteParentFulltextIndex, aParent, aDescriptor, aTrans);
}

TnxBaseTokenFilterTableEngine* TnxBaseTokenIndexTableEngine::btiteGetTokenFilter(std::int32_t aIndex) const {
  if (!btiteTokenFilterHub || aIndex == -1) return btiteTokenFilterHub.get();
  return btiteTokenFilterHub->tfhteGetTokenFilter(aIndex);
}
std::int32_t TnxBaseTokenIndexTableEngine::TokenFilterCount() const {
  return btiteTokenFilterHub ? btiteTokenFilterHub->TokenFilterCount() : 0;
}

TnxTokenIndexHubTableEngine::TnxTokenIndexHubTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                         TnxTokenIndexHubTableEngine* aParent,
                                                         TnxBaseTokenIndexDescriptor* aDescriptor,
                                                         TnxBaseTransaction* aTrans)
    : TnxBaseTokenIndexTableEngine(aIndex, aParent, aDescriptor, aTrans),
      tihteTokenIndexHubDescriptor(castOrRaise<TnxTokenIndexHubDescriptor>(aDescriptor)) {
  // Builds the token-index children in descriptor order, with the same Owned hand-off and cleanup
  // on failure as the other hubs.
  try {
    for (std::int32_t i = 0; i < tihteTokenIndexHubDescriptor->TokenIndexCount(); ++i) {
      Owned<TnxBaseTokenIndexTableEngine> child{
          TnxBaseTokenIndexTableEngine::CreateFor(this, tihteTokenIndexHubDescriptor->tihdGetTokenIndex(i), aTrans)};
      tihteTokenIndexs.emplace_back();
      tihteTokenIndexs.back().reset(child.release());
    }
  } catch (...) {
    for (auto& t : tihteTokenIndexs) nxFreeAndNil(t);
    throw;
  }
}

TnxTokenIndexHubTableEngine::~TnxTokenIndexHubTableEngine() {
  for (auto& t : tihteTokenIndexs) nxFreeAndNil(t);
}

TnxTokenIndexHubTableEngine* TnxTokenIndexHubTableEngine::CreateFor(TnxFulltextIndexTableEngine* aIndex,
                                                                    TnxBaseTokenIndexDescriptor* aDescriptor,
                                                                    TnxBaseTransaction* aTrans) {
  // Raises ConvertError and frees the engine when the descriptor resolves to a token index that is
  // not a hub.
  Owned<TnxBaseTokenIndexTableEngine> engine{TnxBaseTokenIndexTableEngine::CreateFor(aIndex, aDescriptor, aTrans)};
  auto* hub = castOrRaise<TnxTokenIndexHubTableEngine>(engine.h);
  engine.release();
  return hub;
}

TnxBaseTokenIndexTableEngine* TnxTokenIndexHubTableEngine::tihteGetTokenIndex(std::int32_t aIndex) const {
  // -1 gives the hub itself; other indexes use at() and raise std::out_of_range outside the valid
  // range.
  if (aIndex == -1) return const_cast<TnxTokenIndexHubTableEngine*>(this);
  return tihteTokenIndexs.at(static_cast<std::size_t>(aIndex)).get();
}

namespace {
// The index of the full-text's indices engine numbered as aDescriptor; nil
// when there is none.
TnxBaseIndexEngine* tokenIndexEngine(TnxFulltextIndexTableEngine* aIndex, TnxIndexDescriptor* aDescriptor) {
  // A nil descriptor, a missing indices engine, or a number outside the range all give nil instead
  // of raising. For example, with 3 indexes, number 2 returns biseGetIndex(2) and number 3 returns
  // nil.
  if (!aDescriptor) return nullptr;
  // Reads the table engine's indices engine, which the table constructor creates before any
  // full-text index engine.
  TnxBaseIndicesEngine* indices = aIndex->fiteParentFulltextTableEngine->ftteIndicesEngine.get();
  const std::int32_t number = aDescriptor->Number();
  if (!indices || number < 0 || number >= indices->IndexCount()) return nullptr;
  return indices->biseGetIndex(number);
}
}  // namespace

TnxBitArrayTokenIndexTableEngine::TnxBitArrayTokenIndexTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                                   TnxTokenIndexHubTableEngine* aParent,
                                                                   TnxBaseTokenIndexDescriptor* aDescriptor,
                                                                   TnxBaseTransaction* aTrans)
    : TnxBaseTokenIndexTableEngine(aIndex, aParent, aDescriptor, aTrans),
      batiteBitArrayTokenIndexDescriptor(castOrRaise<TnxBitArrayTokenIndexDescriptor>(aDescriptor)) {
  // Returns nil when the descriptor names no storage handler. The handler reads its parent's
  // btiteParentFulltextIndex, which the base constructor has already set.
  batiteBitArrayStorageHandlerTableEngine.reset(TnxBaseBitArrayStorageHandlerTableEngine::CreateFor(
      this, batiteBitArrayTokenIndexDescriptor->BitArrayStorageHandler(), aTrans));
  // The forward and reverse index engines are borrowed from the table's indices engine; either can
  // be nil.
  batiteIndexEngine = tokenIndexEngine(aIndex, batiteBitArrayTokenIndexDescriptor->IndexDescriptor());
  batiteReverseIndexEngine = tokenIndexEngine(aIndex, batiteBitArrayTokenIndexDescriptor->ReverseIndexDescriptor());
}

TnxBitArrayTokenIndexTableEngine::~TnxBitArrayTokenIndexTableEngine() {
  nxFreeAndNil(batiteBitArrayStorageHandlerTableEngine);
}

// The main index is looked up in the indices engine passed to the table engine, not in the
// full-text's own indices engine. A negative or out-of-range number leaves mititeMainIndexEngine
// nil.
TnxMainIndexTokenIndexTableEngine::TnxMainIndexTokenIndexTableEngine(TnxFulltextIndexTableEngine* aIndex,
                                                                     TnxTokenIndexHubTableEngine* aParent,
                                                                     TnxBaseTokenIndexDescriptor* aDescriptor,
                                                                     TnxBaseTransaction* aTrans)
    : TnxBaseTokenIndexTableEngine(aIndex, aParent, aDescriptor, aTrans),
      mititeMainIndexTokenIndexDescriptor(castOrRaise<TnxMainIndexTokenIndexDescriptor>(aDescriptor)),
      mititeMainIndexEngine(nullptr) {
  TnxBaseIndicesEngine* main = aIndex->fiteParentFulltextTableEngine->ftteMainIndicesEngine;
  const std::int32_t number = mititeMainIndexTokenIndexDescriptor->MainIndexNumber();
  if (main && number >= 0 && number < main->IndexCount()) mititeMainIndexEngine = main->biseGetIndex(number);
}

// ===========================================================================
// Bit-array storage

TnxBaseBitArrayStorageHandlerTableEngine::TnxBaseBitArrayStorageHandlerTableEngine(
    TnxFulltextIndexTableEngine*, TnxBitArrayTokenIndexTableEngine* aParent,
    TnxBaseBitArrayStorageHandlerDescriptor* aDescriptor, TnxBaseTransaction*)
    : bbashBitArrayStorageHandlerDescriptor(aDescriptor), bbashParentBitArrayTokenIndexTableEngine(aParent) {}

// The list searched by CreateFor; Initialize adds TnxSimpleBitArrayStorageHandlerTableEngine to
// it.
TnxClassList& TnxBaseBitArrayStorageHandlerTableEngine::GetList() { return gStorageHandlerClasses; }

TnxBaseBitArrayStorageHandlerTableEngine* TnxBaseBitArrayStorageHandlerTableEngine::CreateFor(
    TnxBitArrayTokenIndexTableEngine* aParent, TnxBaseBitArrayStorageHandlerDescriptor* aDescriptor,
    TnxBaseTransaction* aTrans) {
  // A nil descriptor means the token index has no storage handler; this case is not an error.
  if (!aDescriptor) return nullptr;
  const auto& funcs = engineFuncs<EnxBaseBitArrayStorageHandlerTableEngineException, TnxStorageFuncs>(
      gStorageHandlerClasses, aDescriptor->classInfo(), u"BitArrayStorageHandler");
  return funcs.create(aParent->btiteParentFulltextIndex, aParent, aDescriptor, aTrans);
}

// Borrows the table's BLOB engine, which is nil when the full-text descriptor has no BLOB
// descriptor. In that case every operation below raises a key violation.
TnxSimpleBitArrayStorageHandlerTableEngine::TnxSimpleBitArrayStorageHandlerTableEngine(
    TnxFulltextIndexTableEngine* aIndex, TnxBitArrayTokenIndexTableEngine* aParent,
    TnxBaseBitArrayStorageHandlerDescriptor* aDescriptor, TnxBaseTransaction* aTrans)
    : TnxBaseBitArrayStorageHandlerTableEngine(aIndex, aParent, aDescriptor, aTrans),
      sbashBlobEngine(aIndex->fiteParentFulltextTableEngine->ftteBlobEngine.get()) {}

// Raises nxErrKeyViolation in every case below: a missing BLOB engine, a general BLOB error, a
// damaged array, setting a set bit and clearing a clear bit.
void TnxSimpleBitArrayStorageHandlerTableEngine::KeyViolation() {
  throw EnxSimpleBitArrayStorageHandlerTableEngineException(nxErrKeyViolation);
}

namespace {
// The set-bit count in the array's first 4 bytes (little-endian).
std::uint32_t bitArrayCount(TnxBlobBytes& aBytes) {
  // Uses the fast path when the first 4 bytes are one contiguous run. Otherwise the count is built
  // byte by byte: bytes 03 01 00 00 give 3 + (1 << 8) = 259.
  if (const std::uint8_t* bytes = aBytes.Contiguous(0, 4)) return nxseGetU32(bytes);
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < 4; ++i) count |= static_cast<std::uint32_t>(aBytes.At(i)) << (8 * i);
  return count;
}
void putBitArrayCount(TnxBlobBytes& aBytes, std::uint32_t aCount) {
  // Writes the count in the same byte order that bitArrayCount reads it.
  if (std::uint8_t* bytes = aBytes.Contiguous(0, 4)) {
    nxsePutU32(bytes, aCount);
    return;
  }
  for (std::uint32_t i = 0; i < 4; ++i) aBytes.At(i) = static_cast<std::uint8_t>(aCount >> (8 * i));
}
}  // namespace

// Sends the edit to the BLOB engine. Only nxErrBlobGeneral becomes a key violation; KeyViolation
// throws, so the rethrow below runs only for other BLOB error codes.
void TnxSimpleBitArrayStorageHandlerTableEngine::Modify(TnxBaseTransaction* aTrans, TnxBlobNr aRef,
                                                        const TnxBlobChange& aChange) {
  if (!sbashBlobEngine) KeyViolation();
  try {
    sbashBlobEngine->Modify(aTrans, aRef, aChange);
  } catch (const EnxBaseBlobEngineException& e) {
    if (e.ErrorCode() == nxErrBlobGeneral) KeyViolation();
    throw;
  }
}

// Returns the reference of a new BLOB that holds only aBit.
TnxBlobNr TnxSimpleBitArrayStorageHandlerTableEngine::CreateNew(TnxBaseTransaction* aTrans, std::uint32_t aBit) {
  if (!sbashBlobEngine) KeyViolation();
  // The count 1, zero bytes up to the bit's byte, the bit.
  std::vector<std::uint8_t> bytes(4 + (aBit >> 3) + 1, 0);
  // For aBit 10 the array is 6 bytes: count 01 00 00 00, then byte 4 is 00, and byte 5 is 1 << (10
  // & 7) = 04.
  bytes[0] = 1;
  bytes.back() = static_cast<std::uint8_t>(1u << (aBit & 7));
  TnxBlobNr ref = 0;
  // AddBlob assigns the new reference through ref.
  sbashBlobEngine->AddBlob(aTrans, ref);
  try {
    sbashBlobEngine->Write(aTrans, ref, 0, static_cast<std::uint32_t>(bytes.size()), bytes.data());
  } catch (...) {
    // A failed write deletes the new BLOB, so no array without a valid count is left behind.
    sbashBlobEngine->DeleteBlob(aTrans, ref);
    throw;
  }
  return ref;
}

void TnxSimpleBitArrayStorageHandlerTableEngine::SetBit(TnxBaseTransaction* aTrans, std::uint32_t aBit,
                                                        TnxBlobNr aBitArrayRef) {
  // Bit n is in byte 4 + n / 8 after the count, under mask 1 << (n % 8): bit 13 is byte 5, mask
  // 0x20.
  const std::uint32_t byte = 4 + (aBit >> 3);
  const auto mask = static_cast<std::uint8_t>(1u << (aBit & 7));
  Modify(aTrans, aBitArrayRef, [&](TnxBlobBytes& aBytes) {
    // A BLOB too short for its count is damaged.
    if (aBytes.Length() < 4) KeyViolation();
    // The bitmap grows up to the byte; the new bytes are clear.
    const bool had = byte < aBytes.Length();
    // Bytes added by Grow are clear, so the bit can only be set already when its byte existed
    // before.
    if (!had) aBytes.Grow(byte + 1);
    // Mostly the count and the bit's byte are one run of the first block.
    if (std::uint8_t* run = aBytes.Contiguous(0, byte + 1)) {
      // Setting a bit that is already set raises a key violation, so the count stays equal to the
      // number of set bits.
      if (run[byte] & mask) KeyViolation();
      run[byte] |= mask;
      nxsePutU32(run, nxseGetU32(run) + 1);
      return;
    }
    // The slow path reads and writes through At, and checks the old bit only when its byte existed
    // before Grow.
    if (had && (aBytes.At(byte) & mask)) KeyViolation();
    const std::uint32_t count = bitArrayCount(aBytes);
    aBytes.At(byte) |= mask;
    putBitArrayCount(aBytes, count + 1);
  });
}

bool TnxSimpleBitArrayStorageHandlerTableEngine::ClearBit(TnxBaseTransaction* aTrans, std::uint32_t aBit,
                                                          TnxBlobNr aBitArrayRef) {
  const std::uint32_t byte = 4 + (aBit >> 3);
  const auto mask = static_cast<std::uint8_t>(1u << (aBit & 7));
  bool last = false;
  Modify(aTrans, aBitArrayRef, [&](TnxBlobBytes& aBytes) {
    // A byte past the end means the bit cannot be set, so clearing it is a key violation.
    if (byte >= aBytes.Length()) KeyViolation();
    if (std::uint8_t* run = aBytes.Contiguous(0, byte + 1)) {
      const std::uint32_t count = nxseGetU32(run);
      // A count of 0 or a clear bit both raise here before anything changes, which is the same as
      // the slow path's checks.
      if (count == 0 || !(run[byte] & mask)) KeyViolation();
      last = count == 1;
      // Clearing the only set bit leaves the bytes unchanged; the whole BLOB is deleted after
      // Modify returns.
      if (last) return;
      nxsePutU32(run, count - 1);
      run[byte] &= static_cast<std::uint8_t>(~mask);
      return;
    }
    const std::uint32_t count = bitArrayCount(aBytes);
    // A count of 0 would wrap: the array is damaged.
    if (count == 0) KeyViolation();
    // The bit is checked before the last one goes too: clearing a clear bit
    // must not delete the array of the one bit that is set.
    if (!(aBytes.At(byte) & mask)) KeyViolation();
    last = count == 1;
    if (last) return;
    putBitArrayCount(aBytes, count - 1);
    aBytes.At(byte) &= static_cast<std::uint8_t>(~mask);
  });
  // Deleted after Modify returns, outside the callback that was editing this BLOB. sbashBlobEngine
  // is not nil here, because Modify would have raised. The true result tells the caller the
  // reference no longer exists.
  if (last) sbashBlobEngine->DeleteBlob(aTrans, aBitArrayRef);
  return last;
}

// ===========================================================================
// Stream sinks

std::int32_t TnxCountStream::Read(void*, std::int32_t) { return 0; }
// TnxCountStream accepts writes only: Read and Seek do nothing and return 0. Each 4-byte Write
// replaces csCount with the raw bytes in host byte order.
std::int64_t TnxCountStream::Seek(std::int64_t, TSeekOrigin) { return 0; }
std::int32_t TnxCountStream::Write(const void* aBuffer, std::int32_t aCount) {
  nxAssert(aCount == 4, "TnxCountStream takes exactly 4 bytes");
  std::memcpy(&csCount, aBuffer, 4);
  return aCount;
}

std::int32_t TnxCurrentByteStream::Read(void*, std::int32_t) { return 0; }
// Like TnxCountStream, this stream accepts writes only. Each 1-byte Write replaces cbsCurrentByte,
// so after a series of writes it holds the last byte written.
std::int64_t TnxCurrentByteStream::Seek(std::int64_t, TSeekOrigin) { return 0; }
std::int32_t TnxCurrentByteStream::Write(const void* aBuffer, std::int32_t aCount) {
  nxAssert(aCount == 1, "TnxCurrentByteStream takes exactly 1 byte");
  cbsCurrentByte = *static_cast<const std::uint8_t*>(aBuffer);
  return aCount;
}

// ===========================================================================
// Start-up

namespace {

// Counts Initialize calls that are not yet matched by Finalize, so the lists are filled and freed
// once across nested users.
TnxUseCount gFulltextEngineTableUseCount{0};

template <class T>
void registerTableEngine(TnxClassList& aList) {
  nxRegisterClassIn(aList, T::staticClassInfo());
}

// TnxFulltextTableEngine is in the base full-text list, which this code does not own, so only that
// class is unregistered there. The five family lists are owned here and are freed whole, which
// also undoes a partial registration.
void unregisterAllFulltextEngineTable() noexcept {
  nxUnregisterClassIn(TnxBaseFulltextTableEngine::GetList(), TnxFulltextTableEngine::staticClassInfo());
  nxFreeClassList(gFulltextIndexClasses);
  nxFreeClassList(gTokenExtractorClasses);
  nxFreeClassList(gTokenFilterClasses);
  nxFreeClassList(gTokenIndexTableClasses);
  nxFreeClassList(gStorageHandlerClasses);
}

}  // namespace

void nxseFulltextEngineTableInitialize() {
  // When nxUseCountEnter returns false, nothing is registered again.
  if (!nxUseCountEnter(gFulltextEngineTableUseCount)) return;
  try {
    // Each concrete engine goes into the list its family's CreateFor searches. A class left out
    // would make CreateFor raise nxErrUnsupportedSubEngine for its descriptors.
    registerTableEngine<TnxFulltextTableEngine>(TnxBaseFulltextTableEngine::GetList());
    registerTableEngine<TnxFulltextIndexTableEngine>(gFulltextIndexClasses);
    registerTableEngine<TnxTokenExtractorHubTableEngine>(gTokenExtractorClasses);
    registerTableEngine<TnxFieldTokenExtractorTableEngine>(gTokenExtractorClasses);
    registerTableEngine<TnxTokenFilterHubTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxWideCharSeparatorTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxCategorySeparatorTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxLowercaseLocaleMappingTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxUppercaseLocaleMappingTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxCustomLocaleMappingTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxPreComposeFoldStringTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxDecomposeFoldStringTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxCustomFoldStringTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxStringReplaceTokenFilterTableEngine>(gTokenFilterClasses);
    registerTableEngine<TnxTokenIndexHubTableEngine>(gTokenIndexTableClasses);
    registerTableEngine<TnxSimpleBitArrayStorageHandlerTableEngine>(gStorageHandlerClasses);
    registerTableEngine<TnxBitArrayTokenIndexTableEngine>(gTokenIndexTableClasses);
    registerTableEngine<TnxMainIndexTokenIndexTableEngine>(gTokenIndexTableClasses);
  } catch (...) {
    // A failed registration undoes everything and gives back the use count, so a later Initialize
    // starts again from empty lists.
    unregisterAllFulltextEngineTable();
    nxUseCountLeave(gFulltextEngineTableUseCount);
    throw;
  }
}

void nxseFulltextEngineTableFinalize() {
  // The lists are freed only when nxUseCountLeave returns true, so earlier Finalize calls by
  // nested users keep the registrations.
  if (nxUseCountLeave(gFulltextEngineTableUseCount)) unregisterAllFulltextEngineTable();
}
