// Function resolvers: the process-wide hub of built-in functions, the
// database hubs over the stored routines of a real server database, enabled
// maps, lookups, loading and the life of hubs and resolvers.
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <thread>
#include <atomic>

#include "nxTestWatchdog.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxies.h"
#include "nxsqlRoutineTestNodes.h"
#include "nxsqlTestServer.h"

namespace organizertest {

using namespace routinetest;

// This converts a string list to UTF-8 lines so gtest can compare it with a vector and print it on
// failure.
std::vector<std::string> lines(const platform::TStringList& aList) {
  std::vector<std::string> result;
  for (int i = 0; i < aList.count(); ++i) result.push_back(platform::toUtf8(aList.strings(i)));
  return result;
}

class FunctionOrganizerTest : public ::testing::Test {
 protected:
  // Each test starts a fresh organizer and fetches the process-wide hub. It adds ABS, UPPER and
  // LOWER in that order through the built-in adder, so builtins[0] is ABS and builtins[1] is
  // UPPER.
  void SetUp() override {
    registerRoutineNodes();
    nxsqlFunctionOrganizerInitialize();
    hub = nxGetServerWideResolverHub();
    internal = hub->InternalFunctions();
    TnxInternalSqlFunctionAdder add = internal->GetInternalFunctionAdder();
    for (const char16_t* name : {u"ABS", u"UPPER", u"LOWER"}) {
      auto* f = platform::create<TTestBuiltin>();
      builtins.push_back(f);
      add(nullptr, name, f);
    }
  }
  void TearDown() override {
    // Proxies are released before the server that owns their databases goes, and only then is the
    // organizer finalized, in reverse of setup.
    for (TnxSqlDatabaseProxy*& p : proxies) nxReleaseDatabaseProxy(p);
    server.reset();
    nxsqlFunctionOrganizerFinalize();
    unregisterRoutineNodes();
  }
  // A database proxy with a routine dictionary over a real server database.
  TnxSqlPSMDictionary& Dictionary() {
    // The server is created on first use. Each call acquires another proxy, and TearDown releases
    // every one recorded here.
    if (!server) server = std::make_unique<sqlserver::SqlServer>();
    proxies.push_back(nxAcquireDatabaseProxy(server->Db(), 0, dmPersistant));
    return *proxies.back()->PsmDictionary();
  }
  template <class T>
  void Store(TnxSqlPSMDictionary& d, const nxString& aName) {
    // The node is built unparented and stored under a PSM lock held for the rest of the function.
    // Procedures and functions go through different store calls.
    TnxOwned<T> node(platform::create<T>(nullptr));
    node->Name = aName;
    TnxSqlPSMLock lock(d);
    if constexpr (std::is_same_v<T, TnxSqlCREATEPROC>)
      d.StoredProcsResolver()->StoreProcedure(d.Database(), aName, false, node.get(), u"", u"");
    else
      d.StoredProcsResolver()->StoreGlobalFunction(d.Database(), aName, false, node.get(), u"", u"");
  }

  // This is the process-wide hub, fetched anew by every SetUp.
  TnxServerWideResolverHub* hub = nullptr;
  // This is the hub's built-in resolver, into which SetUp adds the three test functions.
  TnxInternalSqlFunctionResolver* internal = nullptr;
  std::vector<TTestBuiltin*> builtins;  // owned by their entries
  std::unique_ptr<sqlserver::SqlServer> server;
  std::vector<TnxSqlDatabaseProxy*> proxies;
};

TEST_F(FunctionOrganizerTest, NamesFindOneEntryInAnyLetterCase) {
  // Lookups ignore case, and the out parameter reports which resolver answered. The entry keeps
  // the spelling it was registered with, "ABS".
  EXPECT_EQ(internal->FunctionCount(), 3);
  for (const char16_t* name : {u"abs", u"Abs", u"ABS"}) {
    TnxBaseSqlFunctionResolver* storage = nullptr;
    EXPECT_EQ(hub->LookupFunction(name, nullptr, storage), builtins[0]) << platform::toUtf8(name);
    EXPECT_EQ(storage, internal);
  }
  TnxBaseSqlFunction* entry = internal->FindFunction(u"abs");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->FunctionName(), u"ABS");
  EXPECT_EQ(entry->SqlFunction()->FuncNameStr(), u"ABS");
  EXPECT_TRUE(entry->Enabled());
  TnxSqlFunctionType type = nxsft_Stored;
  // ufGetFunctionType returns 0 and overwrites the preset nxsft_Stored with nxsft_Internal.
  EXPECT_EQ(entry->ufGetFunctionType(type), 0);
  EXPECT_EQ(type, nxsft_Internal);
  // A failed lookup resets storage to nullptr, even though it held a resolver on entry.
  TnxBaseSqlFunctionResolver* storage = internal;
  EXPECT_EQ(hub->LookupFunction(u"nothing", nullptr, storage), nullptr);
  EXPECT_EQ(storage, nullptr);
}

TEST_F(FunctionOrganizerTest, EnabledMapsSwitchEntries) {
  TnxOwned<platform::TStringList> map(platform::create<platform::TStringList>());
  auto found = [&](const char16_t* aName) {
    TnxBaseSqlFunctionResolver* storage = nullptr;
    return hub->LookupFunction(aName, nullptr, storage) != nullptr;
  };
  // DisableAll hides every entry from lookups. GetEnabledMap clears the list first, so "stale
  // line" is gone, and writes NAME=0/1 lines sorted by name.
  internal->DisableAll();
  for (const char16_t* name : {u"abs", u"upper", u"lower"}) EXPECT_FALSE(found(name));
  map->add(u"stale line");
  internal->GetEnabledMap(*map);
  EXPECT_EQ(lines(*map), (std::vector<std::string>{"ABS=0", "LOWER=0", "UPPER=0"}));
  map->clear();
  map->add(u"ABS=1");
  // ABS=1 switches ABS on; UPPER stays off because it was already off.
  internal->SetEnabledMap(*map);
  EXPECT_TRUE(found(u"abs"));
  EXPECT_FALSE(found(u"upper"));
  internal->GetEnabledMap(*map);
  EXPECT_EQ(lines(*map), (std::vector<std::string>{"ABS=1", "LOWER=0", "UPPER=0"}));
  internal->EnableAll();
  EXPECT_TRUE(found(u"lower"));
  std::vector<std::string> visited;
  // Iteration also runs in name order (ABS, LOWER, UPPER), not in the order SetUp added the names.
  internal->IterateFunctions(
      [&](TnxBaseSqlFunction* f, void*) { visited.push_back(platform::toUtf8(f->FunctionName())); }, nullptr);
  EXPECT_EQ(visited, (std::vector<std::string>{"ABS", "LOWER", "UPPER"}));
}

TEST_F(FunctionOrganizerTest, RegisteredNameKeepsItsEntryAndUnknownDeleteRaises) {
  TnxBaseSqlFunction* entry = internal->FindFunction(u"ABS");
  TnxOwned<TTestBuiltin> other(platform::create<TTestBuiltin>());
  // Adding under a name that exists in any case returns the existing entry and leaves its node in
  // place. failure returns the message of the error the lambda raises.
  EXPECT_EQ(internal->AddFunction(nullptr, u"abs", false, false, other.get(), nxsft_Internal, u"", u"", u"", u"", u"x"),
            entry);
  EXPECT_EQ(entry->SqlFunction(), builtins[0]);  // the new node was not taken
  EXPECT_EQ(failure([&] { internal->DeleteFunction(nullptr, u"nope"); }), u"Function nope does not exist");
  // The deleter matches "lower" to LOWER, and the count drops from 3 to 2.
  internal->GetInternalFunctionDeleter()(nullptr, u"lower");
  EXPECT_EQ(internal->FindFunction(u"LOWER"), nullptr);
  EXPECT_EQ(internal->FunctionCount(), 2);
}

TEST_F(FunctionOrganizerTest, DatabaseHubAsksBuiltinsFirstThenStoredRoutines) {
  TnxSqlPSMDictionary& d = Dictionary();
  // A stored function named abs is shadowed, because the database hub asks the built-ins first.
  Store<TnxSqlCREATEFUNC>(d, u"abs");
  Store<TnxSqlCREATEFUNC>(d, u"MyFunc");
  TnxDatabaseResolverHub* dbHub = d.FunctionResolverHub();
  TnxBaseSqlFunctionResolver* storage = nullptr;
  EXPECT_EQ(dbHub->LookupFunction(u"ABS", nullptr, storage), builtins[0]);
  EXPECT_EQ(storage, internal);
  // myfunc is found in the stored-procedures resolver in any case, and the node returned keeps the
  // stored spelling "MyFunc".
  TnxSqlAbstractFunc* loaded = dbHub->LookupFunction(u"myfunc", nullptr, storage);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(storage, d.StoredProcsResolver());
  EXPECT_EQ(static_cast<TnxSqlCREATEFUNC*>(loaded)->Name, u"MyFunc");
  TnxSqlAbstractFunc::Release(loaded);  // the caller's copy
  EXPECT_EQ(dbHub->LookupFunction(u"nope", nullptr, storage), nullptr);
  EXPECT_EQ(storage, nullptr);
}

TEST_F(FunctionOrganizerTest, LoadProcedurePrefersProceduresAndRaisesUnlessSilent) {
  TnxSqlPSMDictionary& d = Dictionary();
  // When "same" is stored both as a function and as a procedure, LoadProcedure returns the
  // procedure. A name stored only as a function loads as a function.
  Store<TnxSqlCREATEFUNC>(d, u"same");
  Store<TnxSqlCREATEPROC>(d, u"same");
  Store<TnxSqlCREATEFUNC>(d, u"onlyfunc");
  TnxStoredProcsResolver* resolver = d.StoredProcsResolver();
  TnxOwned<TnxSqlCREATE> proc(resolver->LoadProcedure(d.Database(), u"SAME", false, nullptr));
  ASSERT_NE(proc.get(), nullptr);
  EXPECT_EQ(proc->className(), "TnxSqlCREATEPROC");
  TnxOwned<TnxSqlCREATE> func(resolver->LoadProcedure(d.Database(), u"onlyfunc", false, nullptr));
  ASSERT_NE(func.get(), nullptr);
  EXPECT_EQ(func->className(), "TnxSqlCREATEFUNC");
  // An unknown name raises unless the silent flag is true, which returns nullptr instead.
  // LockCount 0 afterwards shows the lock is released on the raising path too.
  EXPECT_EQ(failure([&] { resolver->LoadProcedure(d.Database(), u"nope", false, nullptr); }),
            u"A stored procedure with the name nope does not exist");
  EXPECT_EQ(resolver->LoadProcedure(d.Database(), u"nope", true, nullptr), nullptr);
  EXPECT_EQ(d.LockCount(), 0);  // released on every path
}

TEST_F(FunctionOrganizerTest, StoredNodeOfTheWrongClassIsRefused) {
  TnxSqlPSMDictionary& d = Dictionary();
  {
    // Storing a view under a procedure name succeeds; only loading it raises "Invalid class
    // typecast", and that path also leaves the lock count at 0.
    TnxOwned<TnxSqlCREATEVIEW> view(platform::create<TnxSqlCREATEVIEW>(nullptr));
    TnxSqlPSMLock lock(d);
    d.StoredProcsResolver()->StoreProcedure(d.Database(), u"odd", false, view.get(), u"", u"");
  }
  EXPECT_EQ(failure([&] { d.StoredProcsResolver()->LoadProcedure(d.Database(), u"odd", false, nullptr); }),
            u"Invalid class typecast");
  EXPECT_EQ(d.LockCount(), 0);
}

TEST_F(FunctionOrganizerTest, StoredResolverStoresAndDropsFunctions) {
  TnxSqlPSMDictionary& d = Dictionary();
  TnxStoredProcsResolver* resolver = d.StoredProcsResolver();
  TnxOwned<TnxSqlCREATEFUNC> func(platform::create<TnxSqlCREATEFUNC>(nullptr));
  TnxOwned<TTestBuiltin> notStored(platform::create<TTestBuiltin>());
  {
    TnxSqlPSMLock lock(d);
    // With the store flag false, AddFunction returns nullptr and writes nothing. With it true, the
    // function is written. A node that is not a function node raises and leaves nothing stored.
    // FunctionExists is only called here while a TnxSqlPSMLock is held.
    EXPECT_EQ(
        resolver->AddFunction(d.Database(), u"f1", false, false, func.get(), nxsft_Stored, u"", u"", u"", u"", u""),
        nullptr);
    EXPECT_FALSE(d.FunctionExists(u"f1"));  // not asked to store
    resolver->AddFunction(d.Database(), u"f1", false, true, func.get(), nxsft_Stored, u"", u"", u"", u"src", u"about");
    EXPECT_TRUE(d.FunctionExists(u"f1"));
    EXPECT_EQ(failure([&] {
                resolver->AddFunction(d.Database(), u"f2", false, true, notStored.get(), nxsft_Stored, u"", u"", u"",
                                      u"", u"");
              }),
              u"Invalid class typecast");
    EXPECT_FALSE(d.FunctionExists(u"f2"));
  }
  // Deletion matches "F1" against the stored "f1".
  resolver->DeleteFunction(d.Database(), u"F1");
  TnxSqlPSMLock lock(d);
  EXPECT_FALSE(d.FunctionExists(u"f1"));
}

TEST_F(FunctionOrganizerTest, FreeingADatabaseHubLeavesTheProcessWideHub) {
  // A second AddResolver of the same resolver adds nothing. ResolverCount counts 2, while the walk
  // lists three names in order, the process-wide hub's among them. hub->HubCount() 1 means the
  // process-wide hub has joined dbHub.
  auto* dbHub = platform::create<TnxDatabaseResolverHub>(nullptr);
  auto* stored = platform::create<TnxStoredProcsResolver>(nullptr);
  dbHub->AddResolver(stored);
  dbHub->AddResolver(stored);  // once only
  EXPECT_EQ(dbHub->ResolverCount(), 2);
  EXPECT_EQ(hub->HubCount(), 1);
  EXPECT_EQ(stored->HubCount(), 1);
  std::vector<std::string> visited;
  dbHub->IterateResolvers(
      [&](TnxBaseSqlFunctionResolver* r, void*) { visited.push_back(platform::toUtf8(r->SqlName())); }, nullptr);
  EXPECT_EQ(visited, (std::vector<std::string>{"ServerWideResolver", "InternalStorage", "StoredProcs"}));
  platform::TObject::free(dbHub);  // frees the stored-procedures resolver with it
  // Freeing dbHub takes the process-wide hub out of it. That hub keeps its built-in resolver, and
  // lookups through it still work.
  EXPECT_EQ(hub->HubCount(), 0);
  EXPECT_EQ(hub->ResolverCount(), 1);
  TnxBaseSqlFunctionResolver* storage = nullptr;
  EXPECT_EQ(hub->LookupFunction(u"upper", nullptr, storage), builtins[1]);
}

TEST_F(FunctionOrganizerTest, ResolverLeavesEveryHubWhenFreed) {
  auto* first = platform::create<TnxDatabaseResolverHub>(nullptr);
  auto* second = platform::create<TnxDatabaseResolverHub>(nullptr);
  auto* shared = platform::create<TnxStoredProcsResolver>(nullptr);
  // A resolver may sit in several hubs, and HubCount counts them.
  first->AddResolver(shared);
  second->AddResolver(shared);
  EXPECT_EQ(shared->HubCount(), 2);
  // Removing a resolver from a hub that does not hold it fails an assertion.
  EXPECT_THROW(first->RemoveResolver(internal), platform::AssertionFailed);  // not in that hub
  // Freeing shared takes it out of both hubs, leaving one resolver in each.
  platform::TObject::free(shared);
  EXPECT_EQ(first->ResolverCount(), 1);
  EXPECT_EQ(second->ResolverCount(), 1);
  platform::TObject::free(first);
  platform::TObject::free(second);
}

TEST_F(FunctionOrganizerTest, GlobalResolversJoinAndLeaveTheProcessWideHub) {
  auto* global = platform::create<TnxMultiFunctionResolver>(nullptr);
  // SqlName is the storage path without its extension.
  global->SetStorageInfo(u"c:\\lib\\funcs.dll");
  EXPECT_EQ(global->SqlName(), u"c:\\lib\\funcs");
  // Joining twice adds the resolver once: the hub goes from 1 to 2 resolvers, and setting the flag
  // false takes it back to 1.
  global->SetGlobalResolver(true);
  global->SetGlobalResolver(true);
  EXPECT_EQ(hub->ResolverCount(), 2);
  EXPECT_EQ(global->HubCount(), 1);
  global->SetGlobalResolver(false);
  EXPECT_EQ(hub->ResolverCount(), 1);
  global->SetGlobalResolver(true);
  platform::TObject::free(global);  // leaves the hub on its way
  EXPECT_EQ(hub->ResolverCount(), 1);
}

TEST_F(FunctionOrganizerTest, AssemblyResolversAreListedButNothingOfThemRuns) {
  const std::vector<std::pair<TnxSqlFunctionType, const char*>> kinds{{nxsft_NET, ".NET Assembly"},
                                                                       {nxsft_Script, "SCRIPT Assembly"}};
  for (const auto& [type, text] : kinds) {
    SCOPED_TRACE(text);
    // Assembly resolvers keep their type, name and path and can be listed, but loading raises. The
    // same name in another case returns the entry already added.
    auto* assembly = platform::create<TnxAssemblyFunctionResolver>(type, u"MyLib", u"/opt/lib/mylib.dll");
    EXPECT_EQ(assembly->FunctionType(), type);
    EXPECT_EQ(platform::toUtf8(assembly->FunctionTypeStr()), text);
    EXPECT_EQ(assembly->SqlName(), u"MyLib");
    EXPECT_EQ(assembly->StorageInfo(), u"/opt/lib/mylib.dll");
    EXPECT_TRUE(assembly->CanRemove());
    EXPECT_EQ(failure([&] { assembly->LoadAssembly(); }), u"Assemblies are not supported");
    TnxBaseSqlFunction* entry = assembly->AddAssemblyFunction(u"Twice", 1);
    EXPECT_EQ(assembly->AddAssemblyFunction(u"TWICE", 1), entry);
    TnxSqlFunctionType reported = nxsft_Internal;
    entry->ufGetFunctionType(reported);
    EXPECT_EQ(reported, type);
    // A global assembly answers through the process-wide hub, after the built-ins.
    assembly->SetGlobalResolver(true);
    TnxBaseSqlFunctionResolver* storage = nullptr;
    // A global assembly answers through the process-wide hub, with storage set to it, but
    // evaluating its function raises.
    TnxSqlAbstractFunc* f = hub->LookupFunction(u"twice", nullptr, storage);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(storage, assembly);
    EXPECT_EQ(f->GetArgCount(), 1);
    TnxIntfPtr<InxTypedVariantList> args;
    nxNewTypedVariantList(1, args);
    args->SetValue(0, platform::Variant(2), nullptr, nxtInt32, 4);
    EXPECT_EQ(failure([&] { f->GetValue(args.get(), nullptr, nullptr); }), u"Assemblies are not supported");
    platform::TObject::free(assembly);  // leaves the hub
    EXPECT_EQ(hub->LookupFunction(u"twice", nullptr, storage), nullptr);
  }
}

TEST_F(FunctionOrganizerTest, ADatabaseWithAMasterUsesTheMastersRoutineDictionary) {
  TnxSqlPSMDictionary& own = Dictionary();
  TnxAbstractDatabase* opened = nullptr;
  // A second database is opened through the session and given the server's database as master.
  ASSERT_EQ(server->Session()->DatabaseOpen(opened, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  auto* cache = static_cast<TnxServerDatabase*>(opened);
  cache->SetMasterDatabase(server->Db());
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(cache, 0, dmPersistant);
  TnxSqlPSMDictionary* d = proxy->PsmDictionary();
  ASSERT_NE(d, nullptr);
  // With a master, the dictionary works on a proxy over the master database, not on the proxy it
  // was asked from. Asking again returns the same dictionary.
  EXPECT_NE(d->Database(), proxy);
  EXPECT_EQ(d->Database()->ServerDatabase(), server->Db());
  EXPECT_EQ(proxy->PsmDictionary(), d);  // taken once
  // A function stored through the master's dictionary is visible from the server database's own
  // dictionary, and the name matches in any case.
  Store<TnxSqlCREATEFUNC>(*d, u"ViaMaster");
  {
    TnxSqlPSMLock lock(own);
    EXPECT_TRUE(own.FunctionExists(u"viamaster"));
  }
  nxReleaseDatabaseProxy(proxy);  // releases the master's proxy too
  // Without a master the proxy makes its own dictionary.
  cache->SetMasterDatabase(nullptr);
  // Without a master, the dictionary belongs to the proxy itself.
  TnxSqlDatabaseProxy* plain = nxAcquireDatabaseProxy(cache, 0, dmPersistant);
  ASSERT_NE(plain->PsmDictionary(), nullptr);
  EXPECT_EQ(plain->PsmDictionary()->Database(), plain);
  nxReleaseDatabaseProxy(plain);
  TnxAbstractServerObject::Free(opened);
}

TEST(FunctionTypes, DisplayTexts) {
  const std::vector<std::pair<TnxSqlFunctionType, const char16_t*>> texts{{nxsft_Internal, u"Internal"},
                                                                          {nxsft_NET, u".NET Assembly"},
                                                                          {nxsft_Stored, u"STORED PROCEDURES"},
                                                                          {nxsft_Script, u"SCRIPT Assembly"}};
  for (const auto& [type, text] : texts) EXPECT_EQ(nxSqlFunctionTypeStr(type), text);
}

TEST(ServerWideResolverHub, ConcurrentFirstCallsAgreeOnOneHub) {
  // Twenty rounds give the race repeated chances. Initialize alone creates no hub, and the barrier
  // releases all eight threads into the first nxGetServerWideResolverHub call together.
  for (int round = 0; round < 20; ++round) {
    nxsqlFunctionOrganizerInitialize();
    ASSERT_EQ(nxServerWideResolverHubIfAny(), nullptr);
    constexpr int kThreads = 8;
    std::vector<TnxServerWideResolverHub*> seen(kThreads, nullptr);
    std::barrier start(kThreads);
    nxtest::runThreads(kThreads, [&](int i) {
      start.arrive_and_wait();
      seen[std::size_t(i)] = nxGetServerWideResolverHub();
    });
    // Every thread must get the hub that finally exists, holding one resolver, and Finalize must
    // clear it again.
    for (TnxServerWideResolverHub* h : seen) EXPECT_EQ(h, nxServerWideResolverHubIfAny());
    EXPECT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0]->ResolverCount(), 1);
    nxsqlFunctionOrganizerFinalize();
    EXPECT_EQ(nxServerWideResolverHubIfAny(), nullptr);
  }
}

// A resolver in two hubs is freed while another thread walks one of the
// hubs and asks each resolver for its hub count: the walk holds the hub's
// list lock and wants the resolver's hub lock, so freeing must not hold the
// resolver's hub lock while it waits for a hub's list lock.
TEST(ResolverHubLocks, FreeingAResolverBesideAWalkOfItsHubFinishes) {
  nxtest::Watchdog watchdog;
  nxsqlFunctionOrganizerInitialize();
  {
    // These hubs are owned in an inner block so they are destroyed before Finalize.
    TnxOwned<TnxDatabaseResolverHub> first(platform::create<TnxDatabaseResolverHub>(nullptr));
    TnxOwned<TnxDatabaseResolverHub> second(platform::create<TnxDatabaseResolverHub>(nullptr));
    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    // The walker keeps walking second, asking each resolver for its hub count, until told to stop.
    std::thread walker([&] {
      while (!stop) {
        second->IterateResolvers([](TnxBaseSqlFunctionResolver* r, void*) { r->HubCount(); }, nullptr);
        ++walks;
      }
    });
    constexpr int kRounds = 20000;
    // Each resolver joins both hubs and is freed at once. Freeing removes it from first and second
    // while the walker may be inside second.
    for (int i = 0; i < kRounds; ++i) {
      auto* r = platform::create<TnxBaseSqlFunctionResolver>(nullptr);
      first->AddResolver(r);
      second->AddResolver(r);
      platform::TObject::free(r);
    }
    // The walker ran beside the frees, not only after them.
    while (walks.load() < 2) std::this_thread::yield();
    stop = true;
    walker.join();
    // All the resolvers have left both hubs. Nothing in this test fetches the process-wide hub,
    // and unlike the fixture tests each hub ends with no resolver.
    EXPECT_EQ(first->ResolverCount(), 0);
    EXPECT_EQ(second->ResolverCount(), 0);
  }
  nxsqlFunctionOrganizerFinalize();
}

}  // namespace organizertest
