/*
 * Keeps the SQL engine's function catalogue: entries pair a function node with its descriptive
 * text, resolvers look functions up by name, and hubs hold ordered lists of resolvers and ask each
 * in turn. Every resolver also keeps a list of the hubs that hold it, and both lists change
 * together under two locks, always taken in the order hub list lock then resolver hub lock. One
 * process-wide hub, created on first request, holds the internal function resolver and is added to
 * each database hub built after it. The stored-routine resolver reads and writes procedures,
 * functions and triggers as node streams through the database's PSM dictionary. Assembly resolvers
 * keep names and argument counts, but any attempt to load or run an assembly throws.
 */
#include "nxsqlFunctionOrganizer.h"

#include <algorithm>
#include <memory>

#include "nxllLockedFuncs.h"
#include "nxsdServerEngine.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxiesPSMDictionary.h"

PL_CLASS_INFO_IMPL(TnxBaseSqlFunction, TnxInterfacedObject, "TnxBaseSqlFunction", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseSqlFunctionResolver, TnxComponent, "TnxBaseSqlFunctionResolver", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseResolverHub, TnxBaseSqlFunctionResolver, "TnxBaseResolverHub", nullptr)
PL_CLASS_INFO_IMPL(TnxDatabaseResolverHub, TnxBaseResolverHub, "TnxDatabaseResolverHub", nullptr)
PL_CLASS_INFO_IMPL(TnxServerWideResolverHub, TnxBaseResolverHub, "TnxServerWideResolverHub", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseFunctionStorage, TnxBaseSqlFunctionResolver, "TnxBaseFunctionStorage", nullptr)
PL_CLASS_INFO_IMPL(TnxMultiFunctionResolver, TnxBaseFunctionStorage, "TnxMultiFunctionResolver", nullptr)
PL_CLASS_INFO_IMPL(TnxInternalSqlFunctionResolver, TnxMultiFunctionResolver, "TnxInternalSqlFunctionResolver", nullptr)
PL_CLASS_INFO_IMPL(TnxAssemblyFunctionResolver, TnxMultiFunctionResolver, "TnxAssemblyFunctionResolver", nullptr)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlAssemblyFunc, TnxSqlBuiltinFunc)
PL_CLASS_INFO_IMPL(TnxStoredProcsResolver, TnxBaseFunctionStorage, "TnxStoredProcsResolver", nullptr)
PL_CLASS_INFO_IMPL(TnxTriggerResolver, TnxStoredProcsResolver, "TnxTriggerResolver", nullptr)

namespace {

// The process-wide hub, null until nxGetServerWideResolverHub first runs and again after the
// finalize that frees it; atomic so that racing creators agree on one hub through
// compare-exchange.
std::atomic<TnxServerWideResolverHub*> gServerWideHub{nullptr};
// Counts initialize calls against finalize calls; the hub is freed only when nxUseCountLeave
// reports true.
TnxUseCount gOrganizerUseCount{0};

}  // namespace

// Display text for a function type; nxsft_Script, and any value the switch does not list, leave
// the switch and get the script text.
nxString nxSqlFunctionTypeStr(TnxSqlFunctionType aType) {
  switch (aType) {
    case nxsft_Internal:
      return u"Internal";
    case nxsft_NET:
      return u".NET Assembly";
    case nxsft_Stored:
      return u"STORED PROCEDURES";
    case nxsft_Script:
      break;
  }
  return u"SCRIPT Assembly";
}

// ---- entries

TnxBaseSqlFunction::TnxBaseSqlFunction(TnxBaseSqlFunctionResolver* aStorage, TnxSqlAbstractFunc* aSqlFunction,
                                       const nxString& aExample, const nxString& aSyntax, const nxString& aReference,
                                       const nxString& aDescription, const nxString& aFunctionName)
    : FDescription(aDescription),
      FFunctionName(aFunctionName),
      FSqlFunction(aSqlFunction),
      FImplementationDetail(aReference),
      FExample(aExample),
      FSyntax(aSyntax),
      FStorage(aStorage) {
  // A null node is allowed; the entry then holds only its texts. Otherwise the node takes the same
  // name and description as its entry.
  if (FSqlFunction) {
    FSqlFunction->SetFuncNameStr(aFunctionName);
    FSqlFunction->SetDescriptionStr(aDescription);
  }
}

// The node goes with its entry whatever its Release does.
TnxBaseSqlFunction::~TnxBaseSqlFunction() { FSqlFunction.reset(); }

// Static table built once and shared by every entry: it maps InxUdfFunction's IID to a cast of the
// object, and the null pair ends the table.
const TnxInterfaceEntry* TnxBaseSqlFunction::interfaceTable() const {
  static const TnxInterfaceEntry table[] = {
      {&InxUdfFunction::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxUdfFunction*>(static_cast<TnxBaseSqlFunction*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

// Each getter copies its field into the out value and returns 0 in every case; none of them can
// fail.
TnxResult TnxBaseSqlFunction::ufGetDescription(nxString& aValue) {
  aValue = FDescription;
  return 0;
}
TnxResult TnxBaseSqlFunction::ufGetExample(nxString& aValue) {
  aValue = FExample;
  return 0;
}
TnxResult TnxBaseSqlFunction::ufGetSource(nxString& aValue) {
  aValue = FSource;
  return 0;
}
TnxResult TnxBaseSqlFunction::ufGetImplementationDetail(nxString& aValue) {
  aValue = FImplementationDetail;
  return 0;
}
TnxResult TnxBaseSqlFunction::ufGetFunctionName(nxString& aValue) {
  aValue = FFunctionName;
  return 0;
}
TnxResult TnxBaseSqlFunction::ufGetSyntax(nxString& aValue) {
  aValue = FSyntax;
  return 0;
}
// The type comes from the owning resolver, so the same entry type reports internal, stored or
// assembly; an entry with no storage reports internal.
TnxResult TnxBaseSqlFunction::ufGetFunctionType(TnxSqlFunctionType& aValue) {
  aValue = FStorage ? FStorage->FunctionType() : nxsft_Internal;
  return 0;
}
TnxResult TnxBaseSqlFunction::ufCall(const platform::Variant&, const platform::Variant&, InxInterface*,
                                     platform::Variant& aResult) {
  aResult = platform::Variant();
  return 0;
}

// ---- resolvers

TnxBaseSqlFunctionResolver::TnxBaseSqlFunctionResolver(platform::TComponent* aOwner) : TnxComponent(aOwner) {}

TnxBaseSqlFunctionResolver::~TnxBaseSqlFunctionResolver() = default;

void TnxBaseSqlFunctionResolver::beforeDestruction() {
  // A hub's list lock comes before a resolver's hub lock on every path (as
  // in AddResolver), so the hub lock is let go before a hub is entered.
  for (;;) {
    TnxBaseResolverHub* hub = nullptr;
    {
      TnxPadlockGuard guard(FHubsLock);
      if (FHubs.empty()) break;
      hub = FHubs.back();
    }
    // RemoveResolverLocked erases the hub from FHubs, so each pass shortens the list and the loop
    // ends. The IfPresent form keeps the hub's assertion from firing when another thread dropped
    // this resolver between the unlock and this call.
    hub->RemoveResolverIfPresent(this);
  }
  TnxComponent::beforeDestruction();
}

// Returns early on no change, so the server-wide hub sees exactly one add or remove per change of
// the flag; the hub is created here on demand.
void TnxBaseSqlFunctionResolver::SetGlobalResolver(bool aValue) {
  if (aValue == FGlobalResolver) return;
  FGlobalResolver = aValue;
  if (aValue)
    nxGetServerWideResolverHub()->AddResolver(this);
  else
    nxGetServerWideResolverHub()->RemoveResolver(this);
}

// The old engine is unlinked before the field changes, so at most one engine is linked at any
// time; the early return stops the same engine being linked twice.
void TnxBaseSqlFunctionResolver::SetServerEngine(TnxBaseServerEngine* aValue) {
  if (aValue == FServerEngine) return;
  if (FServerEngine) UnlinkDependent(FServerEngine);
  FServerEngine = aValue;
  if (FServerEngine) LinkDependent(FServerEngine);
}

// The base resolver finds nothing; aStorage is cleared so a caller never keeps a stale value.
TnxSqlAbstractFunc* TnxBaseSqlFunctionResolver::LookupFunction(const nxString&, TnxSqlNode*,
                                                               TnxBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  return nullptr;
}

TnxSqlCREATE* TnxBaseSqlFunctionResolver::LoadProcedure(TnxSqlDatabaseProxy*, const nxString&, bool, TnxSqlNode*) {
  return nullptr;
}

// An explicit FSqlName wins; otherwise FStorageInfo loses its last dot and what follows:
// "Funcs.Lib.dll" gives "Funcs.Lib", and text with no dot comes back whole.
nxString TnxBaseSqlFunctionResolver::SqlName() const {
  if (!FSqlName.empty()) return FSqlName;
  const std::size_t dot = FStorageInfo.rfind(u'.');
  return dot == nxString::npos ? FStorageInfo : FStorageInfo.substr(0, dot);
}

// Read under the hubs lock; hub teardown uses a zero result to decide that a resolver may be
// freed.
std::int32_t TnxBaseSqlFunctionResolver::HubCount() {
  TnxPadlockGuard guard(FHubsLock);
  return std::int32_t(FHubs.size());
}

// ---- hubs

TnxBaseResolverHub::TnxBaseResolverHub(platform::TComponent* aOwner) : TnxBaseSqlFunctionResolver(aOwner) {
  SetName(u"TnxBaseResolverHub");
  SetDisplayName(nxString());
  SetDisplayCategory(u"Sql Engine");
}

// Each listed resolver is unlinked in both directions, and one that is left in no hub is freed, so
// a resolver shared with another hub lives on until its last hub goes. RemoveResolverLocked erases
// the front entry, so the loop always advances. Because HubCount is zero, the freed resolver's own
// teardown finds no hub to call back into.
void TnxBaseResolverHub::beforeDestruction() {
  {
    TnxPadlockGuard guard(FResolverListLock);
    while (!FResolverList.empty()) {
      TnxBaseSqlFunctionResolver* r = FResolverList.front();
      RemoveResolverLocked(r);
      if (r->HubCount() == 0) platform::TObject::free(r);
    }
  }
  TnxBaseSqlFunctionResolver::beforeDestruction();
}

// A resolver already listed is ignored, so both link lists stay free of duplicates. The list lock
// is held while the resolver's hubs lock is taken, which fixes the lock order. A resolver with no
// engine takes the hub's engine; an existing engine is kept.
void TnxBaseResolverHub::AddResolver(TnxBaseSqlFunctionResolver* r) {
  TnxPadlockGuard guard(FResolverListLock);
  if (std::find(FResolverList.begin(), FResolverList.end(), r) != FResolverList.end()) return;
  FResolverList.push_back(r);
  {
    TnxPadlockGuard hubs(r->FHubsLock);
    r->FHubs.push_back(this);
  }
  if (!r->ServerEngine()) r->SetServerEngine(ServerEngine());
}

// Asserts, through RemoveResolverLocked, that the resolver is listed; RemoveResolverIfPresent is
// the form for paths where it may already be gone.
void TnxBaseResolverHub::RemoveResolver(TnxBaseSqlFunctionResolver* r) {
  TnxPadlockGuard guard(FResolverListLock);
  RemoveResolverLocked(r);
}

void TnxBaseResolverHub::RemoveResolverIfPresent(TnxBaseSqlFunctionResolver* r) {
  TnxPadlockGuard guard(FResolverListLock);
  if (std::find(FResolverList.begin(), FResolverList.end(), r) != FResolverList.end()) RemoveResolverLocked(r);
}

// Caller must hold FResolverListLock. Both directions are unlinked. std::erase removes every
// occurrence, and AddResolver's duplicate check keeps that to one.
void TnxBaseResolverHub::RemoveResolverLocked(TnxBaseSqlFunctionResolver* r) {
  const auto it = std::find(FResolverList.begin(), FResolverList.end(), r);
  nxAssert(it != FResolverList.end(), "resolver is not in the hub");
  FResolverList.erase(it);
  TnxPadlockGuard hubs(r->FHubsLock);
  std::erase(r->FHubs, this);
}

std::int32_t TnxBaseResolverHub::ResolverCount() {
  TnxPadlockGuard guard(FResolverListLock);
  return std::int32_t(FResolverList.size());
}

// Resolvers are asked in insertion order and the first non-null answer wins, so an earlier
// resolver hides a later one with the same name. In a database hub the server-wide hub is added in
// the constructor, so an internal function named ABS is found before any ABS from a resolver added
// later. aStorage is the inner resolver's answer, which for a nested hub is the resolver that
// really holds the function.
TnxSqlAbstractFunc* TnxBaseResolverHub::LookupFunction(const nxString& FuncName, TnxSqlNode* aParent,
                                                       TnxBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  TnxPadlockGuard guard(FResolverListLock);
  for (TnxBaseSqlFunctionResolver* r : FResolverList) {
    TnxBaseSqlFunctionResolver* storage = nullptr;
    if (TnxSqlAbstractFunc* func = r->LookupFunction(FuncName, aParent, storage)) {
      aStorage = storage;
      return func;
    }
  }
  return nullptr;
}

// The hub's own state is saved before its resolvers, while LoadFromStorage below runs in the
// reverse order: resolvers first, then the hub's own state.
void TnxBaseResolverHub::SaveToStorage(TnxSqlDatabaseProxy* aDatabase) {
  TnxPadlockGuard guard(FResolverListLock);
  TnxBaseSqlFunctionResolver::SaveToStorage(aDatabase);
  for (TnxBaseSqlFunctionResolver* r : FResolverList) r->SaveToStorage(aDatabase);
}

void TnxBaseResolverHub::LoadFromStorage(TnxSqlDatabaseProxy* aDatabase) {
  TnxPadlockGuard guard(FResolverListLock);
  for (TnxBaseSqlFunctionResolver* r : FResolverList) r->LoadFromStorage(aDatabase);
  TnxBaseSqlFunctionResolver::LoadFromStorage(aDatabase);
}

// Initialize runs while FInitialized is false, before any resolver loads its functions.
void TnxBaseResolverHub::LoadAllFunctions(TnxSqlDatabaseProxy* aDatabase) {
  TnxPadlockGuard guard(FResolverListLock);
  if (!FInitialized) Initialize();
  for (TnxBaseSqlFunctionResolver* r : FResolverList) r->LoadAllFunctions(aDatabase);
}

// Passes the iterator down; nested hubs pass it on to their own resolvers, so every function
// reachable from this hub is visited.
void TnxBaseResolverHub::IterateFunctions(const TnxBaseSqlFunctionIterator& aIterator, void* aUserData) {
  TnxPadlockGuard guard(FResolverListLock);
  for (TnxBaseSqlFunctionResolver* r : FResolverList) r->IterateFunctions(aIterator, aUserData);
}

// Depth-first: each resolver is reported before the contents of a nested hub, which takes its own
// list lock while this one is still held. A database hub reports the server-wide hub and then the
// internal resolver.
void TnxBaseResolverHub::IterateResolvers(const TnxBaseResolverIterator& aIterator, void* aUserData) {
  TnxPadlockGuard guard(FResolverListLock);
  for (TnxBaseSqlFunctionResolver* r : FResolverList) {
    aIterator(r, aUserData);
    if (auto* hub = platform::objectAs<TnxBaseResolverHub>(r)) hub->IterateResolvers(aIterator, aUserData);
  }
}

// nxServerWideResolverHubIfAny only reads the global and creates nothing; while it is still null,
// no process-wide hub is linked here.
TnxDatabaseResolverHub::TnxDatabaseResolverHub(platform::TComponent* aOwner) : TnxBaseResolverHub(aOwner) {
  // The process-wide hub exists from the built-in functions' start-up on.
  if (TnxServerWideResolverHub* serverWide = nxServerWideResolverHubIfAny()) AddResolver(serverWide);
}

// The process-wide hub is unlinked before the base teardown, which frees any resolver left in no
// hub; in the last database hub it would otherwise be freed while gServerWideHub still points to
// it. The presence check covers a hub added before this one existed or already removed.
void TnxDatabaseResolverHub::beforeDestruction() {
  if (TnxServerWideResolverHub* serverWide = nxServerWideResolverHubIfAny()) {
    TnxPadlockGuard guard(FResolverListLock);
    if (std::find(FResolverList.begin(), FResolverList.end(), serverWide) != FResolverList.end())
      RemoveResolverLocked(serverWide);
  }
  TnxBaseResolverHub::beforeDestruction();
}

// The internal resolver is made with no owner and is listed first, so the first lookups through
// this hub reach the internal functions; FInternalFunctions keeps it for teardown.
TnxServerWideResolverHub::TnxServerWideResolverHub(platform::TComponent* aOwner) : TnxBaseResolverHub(aOwner) {
  SetSqlName(u"ServerWideResolver");
  FInternalFunctions = platform::create<TnxInternalSqlFunctionResolver>(nullptr);
  AddResolver(FInternalFunctions);
}

// The field is cleared first so teardown deals with the resolver only once. It is freed only when
// no hub holds it after this hub lets go, so a copy shared with another hub survives.
void TnxServerWideResolverHub::beforeDestruction() {
  if (TnxInternalSqlFunctionResolver* internal = std::exchange(FInternalFunctions, nullptr)) {
    if (internal->HubCount() > 0) RemoveResolver(internal);
    if (internal->HubCount() == 0) platform::TObject::free(internal);
  }
  TnxBaseResolverHub::beforeDestruction();
}

// ---- multi-function resolvers

TnxMultiFunctionResolver::TnxMultiFunctionResolver(platform::TComponent* aOwner) : TnxBaseFunctionStorage(aOwner) {
  FShowUI = true;
}

// Gives back the one reference AddFunction took for each entry, then empties the list so it holds
// no released pointers.
TnxMultiFunctionResolver::~TnxMultiFunctionResolver() {
  for (int i = 0; i < FFunctionList.count(); ++i) static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(i))->Release();
  FFunctionList.clear();
}

// Null when the name is not listed; index is only read on a hit.
TnxBaseSqlFunction* TnxMultiFunctionResolver::FindFunction(const nxString& aName) const {
  int index = 0;
  return FFunctionList.find(aName, index) ? static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(index)) : nullptr;
}

// An entry with the same name is returned unchanged and aNewFunc is not attached to it. The
// overwrite, store, database, type and source arguments are not read here. The AddRef is the
// list's own reference; if addObject throws, it is given back and the exception goes on, so the
// list never holds an entry without its reference. The returned pointer is borrowed.
TnxBaseSqlFunction* TnxMultiFunctionResolver::AddFunction(TnxSqlDatabaseProxy*, const nxString& aFuncName, bool, bool,
                                                          TnxSqlAbstractFunc* aNewFunc, TnxSqlFunctionType,
                                                          const nxString& aExample, const nxString& aSyntax,
                                                          const nxString& aReference, const nxString&,
                                                          const nxString& aDescription) {
  if (TnxBaseSqlFunction* present = FindFunction(aFuncName)) return present;
  auto* entry =
      platform::create<TnxBaseSqlFunction>(this, aNewFunc, aExample, aSyntax, aReference, aDescription, aFuncName);
  entry->AddRef();
  try {
    FFunctionList.addObject(aFuncName, entry);
  } catch (...) {
    entry->Release();
    throw;
  }
  return entry;
}

// Unknown names throw. The entry leaves the list before its reference is released, so the list
// never points to a released entry. Only a database that has a dictionary also drops the name
// there, under the PSM lock; with a null database only the in-memory entry goes.
void TnxMultiFunctionResolver::DeleteFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName) {
  int index = 0;
  if (!FFunctionList.find(FuncName, index)) throw EnxInternalSQLException(u"Function %s does not exist", {FuncName});
  auto* entry = static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(index));
  FFunctionList.deleteAt(index);
  entry->Release();
  if (aDatabase)
    if (TnxSqlPSMDictionary* dictionary = aDatabase->PsmDictionary()) {
      TnxSqlPSMLock lock(*dictionary);
      dictionary->FunctionDrop(FuncName);
    }
}

// A disabled entry stays listed, but LookupFunction treats it as absent.
void TnxMultiFunctionResolver::EnableAll() {
  for (int i = 0; i < FFunctionList.count(); ++i)
    static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(i))->SetEnabled(true);
}

void TnxMultiFunctionResolver::DisableAll() {
  for (int i = 0; i < FFunctionList.count(); ++i)
    static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(i))->SetEnabled(false);
}

// One line per entry in list order, NAME=1 when enabled and NAME=0 when not; for example "ABS=1".
void TnxMultiFunctionResolver::GetEnabledMap(platform::TStringList& aList) {
  aList.clear();
  for (int i = 0; i < FFunctionList.count(); ++i) {
    const auto* entry = static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(i));
    aList.add(entry->FunctionName() + (entry->Enabled() ? u"=1" : u"=0"));
  }
}

// An entry whose name is missing from aList, or whose value is anything other than "1", is
// disabled; names in aList that no entry has are ignored. With aList holding only "ABS=1", ABS is
// enabled and every other entry is disabled.
void TnxMultiFunctionResolver::SetEnabledMap(const platform::TStringList& aList) {
  for (int i = 0; i < FFunctionList.count(); ++i) {
    auto* entry = static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(i));
    entry->SetEnabled(aList.values(entry->FunctionName()) == u"1");
  }
}

// The returned node belongs to the entry and goes with it; aStorage is set to this only on a hit.
TnxSqlAbstractFunc* TnxMultiFunctionResolver::LookupFunction(const nxString& FuncName, TnxSqlNode*,
                                                             TnxBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  TnxBaseSqlFunction* entry = FindFunction(FuncName);
  if (!entry || !entry->Enabled()) return nullptr;
  aStorage = this;
  return entry->SqlFunction();
}

void TnxMultiFunctionResolver::IterateFunctions(const TnxBaseSqlFunctionIterator& aIterator, void* aUserData) {
  for (int i = 0; i < FFunctionList.count(); ++i)
    aIterator(static_cast<TnxBaseSqlFunction*>(FFunctionList.objects(i)), aUserData);
}

// Fixed identity of the built-in resolver: it cannot be removed, reports internal type, and its
// FSqlName overrides the StorageInfo rule in SqlName.
TnxInternalSqlFunctionResolver::TnxInternalSqlFunctionResolver(platform::TComponent* aOwner)
    : TnxMultiFunctionResolver(aOwner) {
  FStorageInfo = u"DazavAV Core";
  FSqlName = u"InternalStorage";
  FUIName = u"(Internal)";
  SetDisplayName(u"(Internal)");
  FCanRemove = false;
  FFunctionType = nxsft_Internal;
}

// Enables the entry the base returns, whether it was just created or was already listed under that
// name.
TnxBaseSqlFunction* TnxInternalSqlFunctionResolver::AddFunction(TnxSqlDatabaseProxy* aDatabase,
                                                                const nxString& aFuncName, bool aCanOverwrite,
                                                                bool aStore, TnxSqlAbstractFunc* aNewFunc,
                                                                TnxSqlFunctionType aType, const nxString& aExample,
                                                                const nxString& aSyntax, const nxString& aReference,
                                                                const nxString& aSource, const nxString& aDescription) {
  TnxBaseSqlFunction* entry =
      TnxMultiFunctionResolver::AddFunction(aDatabase, aFuncName, aCanOverwrite, aStore, aNewFunc, aType, aExample,
                                            aSyntax, aReference, aSource, aDescription);
  if (entry) entry->SetEnabled(true);
  return entry;
}

// The closure captures this, so it must not be called after the resolver is freed. It adds with no
// overwrite, no store and empty texts.
TnxInternalSqlFunctionAdder TnxInternalSqlFunctionResolver::GetInternalFunctionAdder() {
  return [this](TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName, TnxSqlAbstractFunc* aNewFunc) {
    if (TnxBaseSqlFunction* entry = AddFunction(aDatabase, aFuncName, false, false, aNewFunc, nxsft_Internal,
                                                nxString(), nxString(), nxString(), nxString(), nxString()))
      entry->SetEnabled(true);
  };
}

// Captures this like the adder; an unknown name throws from DeleteFunction.
TnxInternalSqlFunctionDeleter TnxInternalSqlFunctionResolver::GetInternalFunctionDeleter() {
  return [this](TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName) { DeleteFunction(aDatabase, FuncName); };
}

// ---- assemblies

namespace {

// Every assembly operation that would load or run code ends here.
[[noreturn]] void assembliesNotSupported() { throw EnxInternalSQLException(u"Assemblies are not supported"); }

}  // namespace

// No owner; the type must be one of the two assembly kinds. aName becomes both the SQL and the UI
// name, and aLocation goes into FStorageInfo.
TnxAssemblyFunctionResolver::TnxAssemblyFunctionResolver(TnxSqlFunctionType aType, const nxString& aName,
                                                         const nxString& aLocation)
    : TnxMultiFunctionResolver(nullptr) {
  nxAssert(aType == nxsft_NET || aType == nxsft_Script, "an assembly is a .NET or a script assembly");
  FFunctionType = aType;
  FSqlName = aName;
  FUIName = aName;
  FStorageInfo = aLocation;
  SetDisplayName(aName);
}

void TnxAssemblyFunctionResolver::LoadAssembly() { assembliesNotSupported(); }

// The existence check runs before the node is made, so a known name returns its entry and creates
// no node; a new entry is enabled at once.
TnxBaseSqlFunction* TnxAssemblyFunctionResolver::AddAssemblyFunction(const nxString& aFuncName,
                                                                      std::int32_t aArgCount) {
  if (TnxBaseSqlFunction* present = FindFunction(aFuncName)) return present;
  TnxBaseSqlFunction* entry = AddFunction(nullptr, aFuncName, false, false,
                                          platform::create<TnxSqlAssemblyFunc>(aArgCount), FFunctionType, nxString(),
                                          nxString(), nxString(), nxString(), nxString());
  entry->SetEnabled(true);
  return entry;
}

// The node only records its argument count; it has no owner.
TnxSqlAssemblyFunc::TnxSqlAssemblyFunc(std::int32_t aArgCount) : TnxSqlBuiltinFunc(nullptr) { FArgCount = aArgCount; }

// Throws on every call, so an assembly function resolves by name but fails when it is evaluated.
platform::Variant TnxSqlAssemblyFunc::GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) {
  assembliesNotSupported();
}

// ---- stored routines

namespace {

// A null database and a database without a dictionary both throw, so callers can use the reference
// without checks.
TnxSqlPSMDictionary& dictionaryOf(TnxSqlDatabaseProxy* aDatabase) {
  TnxSqlPSMDictionary* dictionary = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  if (!dictionary) throw EnxInternalSQLException(u"No routine dictionary for this database");
  return *dictionary;
}

// Deleter for RoutineStreamPtr, so a stream is freed through the platform on every exception path
// until ownership is handed on.
void freeRoutineStream(TnxMemoryStream* aStream) { platform::TObject::free(aStream); }
using RoutineStreamPtr = std::unique_ptr<TnxMemoryStream, void (*)(TnxMemoryStream*)>;

// Writes Node into the stream add-begin gave; a failure frees the stream
// unstored and propagates, so the routine stored before stays.
template <class AddEnd>
void storeNode(TnxMemoryStream* aStream, const TnxSqlNode* Node, AddEnd aAddEnd) {
  // Node must be non-null, as WriteNode requires. The writer's scope closes before release, so the
  // stream is complete when aAddEnd takes it.
  RoutineStreamPtr stream(aStream, &freeRoutineStream);
  {
    TnxSqlPSMWriter writer(*stream);
    writer.WriteNode(Node);
  }
  aAddEnd(stream.release());
}

// The node of aStream as aClassName (or a descendant); the platform's
// invalid-cast error otherwise.
TnxSqlCREATE* readRoutine(TnxMemoryStream* aStream, TnxSqlNode* AOwner, const char* aClassName) {
  // ReadNode never returns null and throws a corrupt-stream error on bad bytes before any class
  // check. An unregistered class name counts as a mismatch; the node must be both the named class
  // and a TnxSqlCREATE, or it is freed before the throw so no node escapes.
  TnxSqlPSMReader reader(*aStream);
  TnxSqlNode* node = reader.ReadNode(AOwner);
  const platform::ClassInfo* expected = FindSqlNodeClass(aClassName);
  if (!expected || !node->inheritsFrom(*expected) || !node->is<TnxSqlCREATE>()) {
    platform::TObject::free(node);
    throw EnxInternalSQLException(u"Invalid class typecast");
  }
  return static_cast<TnxSqlCREATE*>(node);
}

}  // namespace

TnxStoredProcsResolver::TnxStoredProcsResolver(platform::TComponent* aOwner) : TnxBaseFunctionStorage(aOwner) {
  FStorageInfo = u"Stored Procedure Storage";
  FSqlName = u"StoredProcs";
  FUIName = u"StoredProcs";
  SetDisplayName(u"StoredProcs");
  FCanRemove = false;
  FFunctionType = nxsft_Stored;
}

// Only stored calls do anything, and no entry is ever returned because routines live in the
// dictionary, not in a list. The node must descend from TnxSqlCREATEFUNC; a null node throws too.
// The type, example, syntax and reference arguments are not read.
TnxBaseSqlFunction* TnxStoredProcsResolver::AddFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName,
                                                        bool aCanOverwrite, bool aStore, TnxSqlAbstractFunc* aNewFunc,
                                                        TnxSqlFunctionType, const nxString&, const nxString&,
                                                        const nxString&, const nxString& aSource,
                                                        const nxString& aDescription) {
  if (!aStore) return nullptr;
  const platform::ClassInfo* expected = FindSqlNodeClass("TnxSqlCREATEFUNC");
  if (!aNewFunc || !expected || !aNewFunc->inheritsFrom(*expected))
    throw EnxInternalSQLException(u"Invalid class typecast");
  StoreGlobalFunction(aDatabase, aFuncName, aCanOverwrite, aNewFunc, aSource, aDescription);
  return nullptr;
}

// A null database makes this a silent no-op; otherwise the name is dropped under the PSM lock.
void TnxStoredProcsResolver::DeleteFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName) {
  if (!aDatabase) return;
  TnxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase);
  TnxSqlPSMLock lock(dictionary);
  dictionary.FunctionDrop(FuncName);
}

// Each call reads a new node from FDatabase, owned by aParent through ReadNode. Silent only covers
// unknown names: dictionaryOf still throws when FDatabase is null or has no dictionary.
TnxSqlAbstractFunc* TnxStoredProcsResolver::LookupFunction(const nxString& FuncName, TnxSqlNode* aParent,
                                                           TnxBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  TnxSqlCREATE* node = LoadProcedure(FDatabase, FuncName, true, aParent);
  if (!node) return nullptr;
  aStorage = this;
  // A procedure is not callable as a function: the caller sees nil.
  if (auto* func = platform::objectAs<TnxSqlAbstractFunc>(node)) return func;
  platform::TObject::free(node);
  aStorage = nullptr;
  return nullptr;
}

// Procedures are checked first, so a name stored as both kinds loads the procedure. The lock
// covers both the exists check and the load. If readRoutine throws, the smart pointer frees the
// stream and LoadEnd is never called.
TnxSqlCREATE* TnxStoredProcsResolver::LoadProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& ProcName,
                                                    bool Silent, TnxSqlNode* AOwner) {
  TnxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase);
  TnxSqlPSMLock lock(dictionary);
  if (dictionary.ProcedureExists(ProcName)) {
    RoutineStreamPtr stream(dictionary.ProcedureLoadBegin(ProcName), &freeRoutineStream);
    TnxSqlCREATE* node = readRoutine(stream.get(), AOwner, "TnxSqlCREATEPROC");
    dictionary.ProcedureLoadEnd(stream.release());
    return node;
  }
  if (dictionary.FunctionExists(ProcName)) {
    RoutineStreamPtr stream(dictionary.FunctionLoadBegin(ProcName), &freeRoutineStream);
    TnxSqlCREATE* node = readRoutine(stream.get(), AOwner, "TnxSqlCREATEFUNC");
    dictionary.FunctionLoadEnd(stream.release());
    return node;
  }
  if (!Silent) throw EnxInternalSQLException(u"A stored procedure with the name %s does not exist", {ProcName});
  return nullptr;
}

// The dictionary's add-begin supplies the stream, storeNode fills it, and add-end records it with
// its name, texts and overwrite flag.
void TnxStoredProcsResolver::StoreProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& Name, bool aCanOverwrite,
                                            const TnxSqlNode* Node, const nxString& Source,
                                            const nxString& Description) {
  TnxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase);
  storeNode(dictionary.ProcedureAddBegin(Name, aCanOverwrite), Node, [&](TnxMemoryStream* aStream) {
    dictionary.ProcedureAddEnd(Name, Description, Source, aStream, aCanOverwrite);
  });
}

// Same flow for functions; AddFunction reaches here once its node has passed the class check.
void TnxStoredProcsResolver::StoreGlobalFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& Name,
                                                 bool aCanOverwrite, const TnxSqlNode* Node, const nxString& Source,
                                                 const nxString& Description) {
  TnxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase);
  storeNode(dictionary.FunctionAddBegin(Name, aCanOverwrite), Node, [&](TnxMemoryStream* aStream) {
    dictionary.FunctionAddEnd(Name, Description, Source, aStream, aCanOverwrite);
  });
}

// The PSM lock is held across begin, writing and end; TargetTableName links the trigger to its
// table.
void TnxStoredProcsResolver::StoreTrigger(TnxSqlDatabaseProxy* aDatabase, const nxString& TriggerName,
                                          bool aCanOverwrite, const TnxSqlNode* Node, const nxString& Source,
                                          const nxString& Description, const nxString& TargetTableName) {
  TnxSqlPSMDictionary& dictionary = dictionaryOf(aDatabase);
  TnxSqlPSMLock lock(dictionary);
  storeNode(dictionary.TriggerAddBegin(TriggerName, aCanOverwrite), Node, [&](TnxMemoryStream* aStream) {
    dictionary.TriggerAddEnd(TriggerName, TargetTableName, Description, Source, aStream, aCanOverwrite);
  });
}

// Throws when the database has no dictionary.
void TnxStoredProcsResolver::DeleteProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& Name) {
  dictionaryOf(aDatabase).ProcedureDrop(Name);
}

void TnxStoredProcsResolver::DeleteTrigger(TnxSqlDatabaseProxy* aDatabase, const nxString& Name) {
  dictionaryOf(aDatabase).TriggerDrop(Name);
}

// ---- the process-wide hub

TnxServerWideResolverHub* nxServerWideResolverHubIfAny() { return gServerWideHub.load(std::memory_order_acquire); }

// Racing threads may each build a hub; compare-exchange lets one win, and the loser frees its own
// copy and returns the winner's, which acq_rel makes fully visible. The display name is set before
// publishing, so no other thread sees the hub without it.
TnxServerWideResolverHub* nxGetServerWideResolverHub() {
  if (TnxServerWideResolverHub* hub = gServerWideHub.load(std::memory_order_acquire)) return hub;
  auto* hub = platform::create<TnxServerWideResolverHub>(nullptr);
  hub->SetDisplayName(u"SQL Function Resolver");
  TnxServerWideResolverHub* expected = nullptr;
  if (!gServerWideHub.compare_exchange_strong(expected, hub, std::memory_order_acq_rel)) {
    platform::TObject::free(hub);
    return expected;
  }
  return hub;
}

// Each initialize must be matched by one finalize.
void nxsqlFunctionOrganizerInitialize() { nxUseCountEnter(gOrganizerUseCount); }

void nxsqlFunctionOrganizerFinalize() {
  // When nxUseCountLeave returns false nothing happens.
  if (!nxUseCountLeave(gOrganizerUseCount)) return;
  // The global is cleared before the hub is freed, so IfAny then sees null and a later
  // nxGetServerWideResolverHub builds a new hub.
  if (TnxServerWideResolverHub* hub = gServerWideHub.exchange(nullptr, std::memory_order_acq_rel))
    platform::TObject::free(hub);
}
