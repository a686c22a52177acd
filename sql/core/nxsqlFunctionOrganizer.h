// Function registry and resolvers: how a statement finds a function or a
// procedure by name.
//
// One process-wide hub (nxGetServerWideResolverHub) holds the internal
// resolver of the built-in functions and every resolver that declares itself
// global. Each database has a hub of its own, made by its routine dictionary,
// whose list is (process-wide hub, the database's stored-procedures
// resolver): a built-in or global function shadows a stored function of the
// same name. A lookup answers a function node and the resolver that found
// it; built-in nodes are shared (their Release does nothing), stored ones
// are loaded for the caller, who releases them.
//
// Ownership: a resolver is freed by the hub that removes it last; the
// process-wide hub owns its internal resolver; the internal resolver owns its
// entries; an entry owns its function node. The database hub leaves the
// process-wide hub alive when it goes.
//
// Locks: each hub's resolver list and each resolver's hub list have their own
// padlock. A lookup holds the database hub's lock, then the process-wide
// hub's: always in that order. The name list of a multi-function resolver is
// filled at start-up and has no lock: callers must not enable, disable or
// delete entries while other threads look names up. Loading and storing
// routines is serialised by the routine dictionary's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "nxllComponent.h"
#include "nxllOwners.h"
#include "nxllList.h"
#include "nxllSync.h"
#include "nxsqlBaseFunc.h"

class TnxBaseServerEngine;
class TnxSqlDatabaseProxy;
class TnxBaseSqlFunctionResolver;
class TnxBaseResolverHub;

enum TnxSqlFunctionType : std::uint8_t { nxsft_Internal, nxsft_NET, nxsft_Stored, nxsft_Script };

// "Internal", ".NET Assembly", "STORED PROCEDURES", "SCRIPT Assembly".
nxString nxSqlFunctionTypeStr(TnxSqlFunctionType aType);

// One registered function as the outside sees it. Each method answers 0 and
// its result in the out argument.
class InxUdfFunction : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x3C8E5A12, 0x7B41, 0x4E6D, {0x91, 0x2F, 0x5A, 0x07, 0xC3, 0x18, 0x64, 0xB9}};
  virtual TnxResult ufReserved1() = 0;
  virtual TnxResult ufGetDescription(nxString& aValue) = 0;
  virtual TnxResult ufGetExample(nxString& aValue) = 0;
  virtual TnxResult ufGetSource(nxString& aValue) = 0;
  virtual TnxResult ufGetImplementationDetail(nxString& aValue) = 0;
  virtual TnxResult ufGetFunctionName(nxString& aValue) = 0;
  virtual TnxResult ufGetSyntax(nxString& aValue) = 0;
  virtual TnxResult ufGetFunctionType(TnxSqlFunctionType& aValue) = 0;
  virtual TnxResult ufReserved9() = 0;
  // Answers an unassigned variant in aResult.
  virtual TnxResult ufCall(const platform::Variant& aValue1, const platform::Variant& aValue2, InxInterface* aContext,
                           platform::Variant& aResult) = 0;

 protected:
  ~InxUdfFunction() = default;
};

// One entry of a multi-function resolver; owns its function node.
class TnxBaseSqlFunction : public TnxInterfacedObject, public InxUdfFunction {
  PL_CLASS_INFO_DECL()
 public:
  // Names the node after aFunctionName and gives it aDescription.
  TnxBaseSqlFunction(TnxBaseSqlFunctionResolver* aStorage, TnxSqlAbstractFunc* aSqlFunction, const nxString& aExample,
                     const nxString& aSyntax, const nxString& aReference, const nxString& aDescription,
                     const nxString& aFunctionName);
  ~TnxBaseSqlFunction() override;
  TnxBaseSqlFunction(const TnxBaseSqlFunction&) = delete;
  TnxBaseSqlFunction& operator=(const TnxBaseSqlFunction&) = delete;

  NX_INTERFACED_OBJECT_BASICS()

  TnxResult ufReserved1() override { return 0; }
  TnxResult ufGetDescription(nxString& aValue) override;
  TnxResult ufGetExample(nxString& aValue) override;
  TnxResult ufGetSource(nxString& aValue) override;
  TnxResult ufGetImplementationDetail(nxString& aValue) override;
  TnxResult ufGetFunctionName(nxString& aValue) override;
  TnxResult ufGetSyntax(nxString& aValue) override;
  TnxResult ufGetFunctionType(TnxSqlFunctionType& aValue) override;
  TnxResult ufReserved9() override { return 0; }
  TnxResult ufCall(const platform::Variant&, const platform::Variant&, InxInterface*,
                   platform::Variant& aResult) override;

  const nxString& Description() const { return FDescription; }
  const nxString& FunctionName() const { return FFunctionName; }
  TnxSqlAbstractFunc* SqlFunction() const { return FSqlFunction.get(); }
  const nxString& ImplementationDetail() const { return FImplementationDetail; }
  const nxString& Example() const { return FExample; }
  const nxString& Syntax() const { return FSyntax; }
  TnxBaseSqlFunctionResolver* Storage() const { return FStorage; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool aValue) { FEnabled = aValue; }

 protected:
  const TnxInterfaceEntry* interfaceTable() const override;

 private:
  nxString FDescription;
  nxString FFunctionName;
  TnxOwned<TnxSqlAbstractFunc> FSqlFunction;
  nxString FImplementationDetail;
  nxString FExample;
  nxString FSyntax;
  nxString FSource;
  TnxBaseSqlFunctionResolver* FStorage;  // not owned
  bool FEnabled = false;
};

using TnxBaseResolverIterator = std::function<void(TnxBaseSqlFunctionResolver* aResolver, void* aUserData)>;
using TnxBaseSqlFunctionIterator = std::function<void(TnxBaseSqlFunction* aFunction, void* aUserData)>;

class TnxBaseSqlFunctionResolver : public TnxComponent {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseSqlFunctionResolver(platform::TComponent* aOwner = nullptr);
  ~TnxBaseSqlFunctionResolver() override;
  // Leaves every hub, last first.
  void beforeDestruction() override;

  // ---- virtual operations, in slot order
  // True joins the process-wide hub, False leaves it.
  virtual void SetGlobalResolver(bool aValue);
  virtual void SetServerEngine(TnxBaseServerEngine* aValue);
  // Nil and aStorage nil when not found.
  virtual TnxSqlAbstractFunc* LookupFunction(const nxString& FuncName, TnxSqlNode* aParent,
                                             TnxBaseSqlFunctionResolver*& aStorage);
  virtual void SaveToStorage(TnxSqlDatabaseProxy*) {}
  virtual void LoadFromStorage(TnxSqlDatabaseProxy*) {}
  virtual void LoadAllFunctions(TnxSqlDatabaseProxy*) {}
  virtual TnxSqlCREATE* LoadProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& ProcName, bool Silent,
                                      TnxSqlNode* AOwner);
  virtual void IterateFunctions(const TnxBaseSqlFunctionIterator&, void*) {}

  // ---- properties
  TnxBaseServerEngine* ServerEngine() const { return FServerEngine; }
  TnxSqlFunctionType FunctionType() const { return FFunctionType; }
  nxString FunctionTypeStr() const { return nxSqlFunctionTypeStr(FFunctionType); }
  // FSqlName, else StorageInfo without its file-name extension.
  nxString SqlName() const;
  void SetSqlName(const nxString& aValue) { FSqlName = aValue; }
  const nxString& StorageInfo() const { return FStorageInfo; }
  void SetStorageInfo(const nxString& aValue) { FStorageInfo = aValue; }
  const nxString& UIName() const { return FUIName; }
  std::int32_t HubCount();
  bool CanRemove() const { return FCanRemove; }
  // Made by CREATE ASSEMBLY: the only resolvers DROP ASSEMBLY may free.
  bool CreatedByAssembly() const { return FCreatedByAssembly; }
  void SetCreatedByAssembly(bool aValue) { FCreatedByAssembly = aValue; }
  TnxSqlDatabaseProxy* Database() const { return FDatabase; }
  void SetDatabase(TnxSqlDatabaseProxy* aValue) { FDatabase = aValue; }
  bool ShowUI() const { return FShowUI; }
  bool GlobalResolver() const { return FGlobalResolver; }

 protected:
  friend class TnxBaseResolverHub;

  TnxBaseServerEngine* FServerEngine = nullptr;
  TnxSqlFunctionType FFunctionType = nxsft_Internal;
  nxString FSqlName;
  nxString FStorageInfo;
  nxString FUIName;
  TnxPadlock FHubsLock;
  std::vector<TnxBaseResolverHub*> FHubs;
  bool FCanRemove = true;
  bool FCreatedByAssembly = false;
  TnxSqlDatabaseProxy* FDatabase = nullptr;
  bool FShowUI = false;
  bool FGlobalResolver = false;
};

class TnxBaseResolverHub : public TnxBaseSqlFunctionResolver {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxBaseResolverHub(platform::TComponent* aOwner = nullptr);
  // Removes every resolver and frees those that now belong to no hub.
  void beforeDestruction() override;

  virtual void Initialize() { FInitialized = true; }
  // Each resolver, and the resolvers of hubs inside, in list order.
  virtual void IterateResolvers(const TnxBaseResolverIterator& aIterator, void* aUserData);

  // Once per resolver; the hub gives it its server engine when it has none.
  void AddResolver(TnxBaseSqlFunctionResolver* r);
  // REQUIRES (asserted): r is in the list.
  void RemoveResolver(TnxBaseSqlFunctionResolver* r);
  // The same for a resolver that may have left already.
  void RemoveResolverIfPresent(TnxBaseSqlFunctionResolver* r);
  std::int32_t ResolverCount();

  TnxSqlAbstractFunc* LookupFunction(const nxString& FuncName, TnxSqlNode* aParent,
                                     TnxBaseSqlFunctionResolver*& aStorage) override;
  void SaveToStorage(TnxSqlDatabaseProxy* aDatabase) override;
  void LoadFromStorage(TnxSqlDatabaseProxy* aDatabase) override;
  void LoadAllFunctions(TnxSqlDatabaseProxy* aDatabase) override;
  void IterateFunctions(const TnxBaseSqlFunctionIterator& aIterator, void* aUserData) override;

  bool Initialized() const { return FInitialized; }

 protected:
  void RemoveResolverLocked(TnxBaseSqlFunctionResolver* r);

  TnxPadlock FResolverListLock;
  std::vector<TnxBaseSqlFunctionResolver*> FResolverList;
  bool FInitialized = false;
};

// One per database: its list starts with the process-wide hub.
class TnxDatabaseResolverHub : public TnxBaseResolverHub {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxDatabaseResolverHub(platform::TComponent* aOwner = nullptr);
  // The process-wide hub leaves first, so that it survives.
  void beforeDestruction() override;
};

class TnxInternalSqlFunctionResolver;

class TnxServerWideResolverHub : public TnxBaseResolverHub {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxServerWideResolverHub(platform::TComponent* aOwner = nullptr);
  void beforeDestruction() override;

  TnxInternalSqlFunctionResolver* InternalFunctions() const { return FInternalFunctions; }

 private:
  TnxInternalSqlFunctionResolver* FInternalFunctions = nullptr;
};

class TnxBaseFunctionStorage : public TnxBaseSqlFunctionResolver {
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseSqlFunctionResolver::TnxBaseSqlFunctionResolver;

  virtual TnxBaseSqlFunction* AddFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName, bool aCanOverwrite,
                                          bool aStore, TnxSqlAbstractFunc* aNewFunc, TnxSqlFunctionType aType,
                                          const nxString& aExample, const nxString& aSyntax, const nxString& aReference,
                                          const nxString& aSource, const nxString& aDescription) = 0;
  virtual void DeleteFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName) = 0;
};

// A sorted, case-insensitive name list of entries.
class TnxMultiFunctionResolver : public TnxBaseFunctionStorage {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxMultiFunctionResolver(platform::TComponent* aOwner = nullptr);
  ~TnxMultiFunctionResolver() override;

  // A registered name answers its present entry and aNewFunc is not taken.
  TnxBaseSqlFunction* AddFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName, bool aCanOverwrite,
                                  bool aStore, TnxSqlAbstractFunc* aNewFunc, TnxSqlFunctionType aType,
                                  const nxString& aExample, const nxString& aSyntax, const nxString& aReference,
                                  const nxString& aSource, const nxString& aDescription) override;
  // "Function %s does not exist" for an unknown name.
  void DeleteFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName) override;
  virtual void EnableAll();
  virtual void DisableAll();
  // name=1 or name=0 per entry, in list order.
  virtual void GetEnabledMap(platform::TStringList& aList);
  // An entry is enabled exactly when its value in aList is "1".
  virtual void SetEnabledMap(const platform::TStringList& aList);

  TnxSqlAbstractFunc* LookupFunction(const nxString& FuncName, TnxSqlNode* aParent,
                                     TnxBaseSqlFunctionResolver*& aStorage) override;
  void IterateFunctions(const TnxBaseSqlFunctionIterator& aIterator, void* aUserData) override;

  std::int32_t FunctionCount() const { return FFunctionList.count(); }
  // Nil when absent.
  TnxBaseSqlFunction* FindFunction(const nxString& aName) const;

 protected:
  TnxFastStringListIC FFunctionList{platform::Duplicates::error};  // objects: entries, one reference each
};

using TnxInternalSqlFunctionAdder =
    std::function<void(TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName, TnxSqlAbstractFunc* aNewFunc)>;
using TnxInternalSqlFunctionDeleter = std::function<void(TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName)>;

class TnxInternalSqlFunctionResolver : public TnxMultiFunctionResolver {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxInternalSqlFunctionResolver(platform::TComponent* aOwner = nullptr);

  // The new entry is enabled.
  TnxBaseSqlFunction* AddFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName, bool aCanOverwrite,
                                  bool aStore, TnxSqlAbstractFunc* aNewFunc, TnxSqlFunctionType aType,
                                  const nxString& aExample, const nxString& aSyntax, const nxString& aReference,
                                  const nxString& aSource, const nxString& aDescription) override;
  TnxInternalSqlFunctionAdder GetInternalFunctionAdder();
  TnxInternalSqlFunctionDeleter GetInternalFunctionDeleter();
};

// A library of functions added by CREATE ASSEMBLY (.NET or script,
// function types 1 and 3), listed with its type text and location. No
// assembly can be loaded here: loading raises, and a listed function is a
// stand-in whose call raises "Assemblies are not supported".
class TnxAssemblyFunctionResolver : public TnxMultiFunctionResolver {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: aType is nxsft_NET or nxsft_Script.
  TnxAssemblyFunctionResolver(TnxSqlFunctionType aType, const nxString& aName, const nxString& aLocation);

  // Raises "Assemblies are not supported".
  void LoadAssembly();
  // Lists a function of the assembly (a stand-in of aArgCount arguments).
  TnxBaseSqlFunction* AddAssemblyFunction(const nxString& aFuncName, std::int32_t aArgCount);
};

// The stand-in of an assembly function.
class TnxSqlAssemblyFunc : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlAssemblyFunc(std::int32_t aArgCount);
  // Raises "Assemblies are not supported".
  platform::Variant GetValue(InxTypedVariantList* Args, platform::TObject* Owner, TnxSqlContext* Context) override;
};

// The database's stored procedures and functions, through its routine
// dictionary.
class TnxStoredProcsResolver : public TnxBaseFunctionStorage {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxStoredProcsResolver(platform::TComponent* aOwner = nullptr);

  // Stores aNewFunc (a TnxSqlCREATEFUNC) only when aStore; answers nil.
  TnxBaseSqlFunction* AddFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& aFuncName, bool aCanOverwrite,
                                  bool aStore, TnxSqlAbstractFunc* aNewFunc, TnxSqlFunctionType aType,
                                  const nxString& aExample, const nxString& aSyntax, const nxString& aReference,
                                  const nxString& aSource, const nxString& aDescription) override;
  void DeleteFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& FuncName) override;
  // Silent: a loaded node belongs to the caller.
  TnxSqlAbstractFunc* LookupFunction(const nxString& FuncName, TnxSqlNode* aParent,
                                     TnxBaseSqlFunctionResolver*& aStorage) override;
  // A procedure before a function of the same name.
  TnxSqlCREATE* LoadProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& ProcName, bool Silent,
                              TnxSqlNode* AOwner) override;

  // A node that fails to stream stores nothing: the routine stored before stays.
  void StoreProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& Name, bool aCanOverwrite, const TnxSqlNode* Node,
                      const nxString& Source, const nxString& Description);
  virtual void StoreGlobalFunction(TnxSqlDatabaseProxy* aDatabase, const nxString& Name, bool aCanOverwrite,
                                   const TnxSqlNode* Node, const nxString& Source, const nxString& Description);
  void StoreTrigger(TnxSqlDatabaseProxy* aDatabase, const nxString& TriggerName, bool aCanOverwrite,
                    const TnxSqlNode* Node, const nxString& Source, const nxString& Description,
                    const nxString& TargetTableName);
  void DeleteProcedure(TnxSqlDatabaseProxy* aDatabase, const nxString& Name);
  void DeleteTrigger(TnxSqlDatabaseProxy* aDatabase, const nxString& Name);
};

class TnxTriggerResolver : public TnxStoredProcsResolver {
  PL_CLASS_INFO_DECL()
 public:
  using TnxStoredProcsResolver::TnxStoredProcsResolver;
};

// The process-wide hub, created on first call; concurrent first calls agree
// on one hub.
TnxServerWideResolverHub* nxGetServerWideResolverHub();
// Nil until the first nxGetServerWideResolverHub.
TnxServerWideResolverHub* nxServerWideResolverHubIfAny();

// Counted; the last finalisation frees the process-wide hub.
void nxsqlFunctionOrganizerInitialize();
void nxsqlFunctionOrganizerFinalize();
