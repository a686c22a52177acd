// Full-text, referential-integrity, sort and SQL engine bases.
#include "nxsrEngineBases.h"

#include "nxsdKeyEngineBase.h"

// Keeps the class lists of the full-text table, full-text cursor and referential-integrity engine
// families, and builds engines from them. Each CreateFor returns nil for a nil input, finds a
// registered class by name and calls the virtual constructor stored in that class's table. The
// cursor engine's class name is derived from its table engine's own class name. The sort engine
// base builds its private dictionaries and key engine from the caller's dictionary and index, and
// nxCreateSortEngine builds a sorter of a given class.
NX_IMPLEMENT_EXCEPTION(EnxBaseFulltextTableEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseFulltextCursorEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseRefIntegrityEngineException, EnxBaseRegisterableEngineException)
NX_IMPLEMENT_EXCEPTION(EnxBaseSortEngineException, EnxServerException)

PL_CLASS_INFO_IMPL(TnxBaseFulltextTableEngine, TnxBaseRegisterableEngine, "TnxBaseFulltextTableEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFulltextCursorEngine, TnxBaseRegisterableEngine, "TnxBaseFulltextCursorEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseRefIntegrityEngine, TnxBaseRegisterableEngine, "TnxBaseRefIntegrityEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseSortEngine, TnxObject, "TnxBaseSortEngine", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseSqlEngine, TnxStateComponent, "TnxBaseSqlEngine", nullptr)

namespace {
// Each list starts nil; GetList hands out a reference to it, so registration and lookup work on
// the same list.
TnxClassList gFulltextTableEngines = nullptr;
TnxClassList gFulltextCursorEngines = nullptr;
TnxClassList gRefIntegrityEngines = nullptr;

// Returns the virtual-constructor table of a registered class, asserting when it has none; each
// engine class must therefore carry its family's Funcs table.
template <class Funcs>
const Funcs& funcsOf(const platform::ClassInfo& aClass) {
  const auto* funcs = aClass.table<Funcs>();
  nxAssert(funcs != nullptr, "Engine class without its virtual constructor");
  return *funcs;
}
}  // namespace

TnxClassList& TnxBaseFulltextTableEngine::GetList() { return gFulltextTableEngines; }
TnxClassList& TnxBaseFulltextCursorEngine::GetList() { return gFulltextCursorEngines; }
TnxClassList& TnxBaseRefIntegrityEngine::GetList() { return gRefIntegrityEngines; }

TnxBaseFulltextTableEngine* TnxBaseFulltextTableEngine::CreateFor(TnxDictionaryItem* aDescriptor,
                                                                  const TnxBlockAccessArray& aFiles,
                                                                  TnxBaseIndicesEngine* aMainIndicesEngine,
                                                                  TnxBaseTransaction* aTrans) {
  if (!aDescriptor) return nullptr;
  const platform::ClassInfo& cls =
      nxFindEngineForDescriptor(GetList(), aDescriptor->className(), "Fulltext", "TableEngine");
  return funcsOf<TnxFulltextTableEngineClassFuncs>(cls).create(aDescriptor, aTrans, aMainIndicesEngine, aFiles);
}

TnxBaseFulltextCursorEngine* TnxBaseFulltextCursorEngine::CreateFor(TnxBaseFulltextTableEngine* aTableEngine,
                                                                    TnxAbstractCursor* aCursor) {
  if (!aTableEngine) return nullptr;
  // Derives the cursor class name: "XTableEngine" becomes "XCursorEngine" (11 is the length of
  // "TableEngine"). Only the first occurrence is replaced; a name without it is looked up
  // unchanged.
  std::string name(aTableEngine->className());
  const std::size_t at = name.find("TableEngine");
  if (at != std::string::npos) name.replace(at, 11, "CursorEngine");
  const platform::ClassInfo* cls = nxFindClassIn(GetList(), name);
  // An unregistered name raises nxErrUnsupportedSubEngine, naming the Fulltext family and the name
  // sought.
  if (!cls)
    throw EnxBaseFulltextCursorEngineException(nxErrUnsupportedSubEngine, u"Unknown %s engine: \"%s\"",
                                               {nxString(u"Fulltext"), platform::fromUtf8(name)});
  return funcsOf<TnxFulltextCursorEngineClassFuncs>(*cls).create(aTableEngine, aCursor);
}

TnxBaseRefIntegrityEngine* TnxBaseRefIntegrityEngine::CreateFor(TnxDictionaryItem* aDescriptor,
                                                                TnxAbstractCursor* aCursor) {
  if (!aDescriptor) return nullptr;
  const platform::ClassInfo& cls = nxFindEngineForDescriptor(GetList(), aDescriptor->className(), "RefIntegrity");
  return funcsOf<TnxRefIntegrityEngineClassFuncs>(cls).create(aDescriptor, aCursor);
}

TnxBaseSortEngine::TnxBaseSortEngine(TnxAbstractDatabase* aDB, TnxDataDictionary* aDict,
                                     TnxIndexDescriptor* aIndexDesc)
    : bsDB(aDB) {
  // Indices are removed from the copy, and the index-free copy is duplicated before aIndexDesc is
  // added back, so bsDictNoIdx holds no index and bsDict holds only aIndexDesc.
  TnxOwned<TnxDataDictionary> dict(aDict->Duplicate());
  dict->RemoveIndicesDescriptor();
  TnxOwned<TnxDataDictionary> noIndex(dict->Duplicate());
  dict->AddIndicesDescriptor()->AddIndex(aIndexDesc);
  bsRecLen = static_cast<std::uint32_t>(aDict->FieldsDescriptor()->RecordLength());
  // Rounds the record length up to a multiple of 16: 37 gives 48, and 48 stays 48.
  bsRecLenBuf = (bsRecLen + 15) & ~15u;
  // Index 0 of the copy is aIndexDesc, the only index it holds.
  bsKeyEngine.reset(TnxBaseKeyEngine::CreateFor(dict->IndicesDescriptor()->Indices(0)->KeyDescriptor()));
  // The copy is moved into the member only after its last use above.
  bsDict = std::move(dict);
  bsDictNoIdx = std::move(noIndex);
}

TnxBaseSortEngine::~TnxBaseSortEngine() {
  nxFreeAndNil(bsKeyEngine);
  nxFreeAndNil(bsDict);
  nxFreeAndNil(bsDictNoIdx);
}

std::atomic<const platform::ClassInfo*> nxDefaultSortEngineClass{nullptr};

TnxBaseSortEngine* nxCreateSortEngine(const platform::ClassInfo& aClass, TnxAbstractDatabase* aDB,
                                      TnxDataDictionary* aDict, TnxIndexDescriptor* aIndexDesc) {
  // Asserts that aClass derives from the sort engine base before its table is read as a sort
  // engine's.
  nxAssert(aClass.inheritsFrom(TnxBaseSortEngine::staticClassInfo()), "Not a sort engine class");
  return funcsOf<TnxSortEngineClassFuncs>(aClass).create(aDB, aDict, aIndexDesc);
}

// Frees the three family lists.
void nxsrEngineBasesFinalize() {
  nxFreeClassList(gFulltextTableEngines);
  nxFreeClassList(gFulltextCursorEngines);
  nxFreeClassList(gRefIntegrityEngines);
}
