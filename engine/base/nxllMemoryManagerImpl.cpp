/*
 * Builds the process allocator: TnxMemoryManagerImpl pairs its chunk and item layers with a
 * read-only zero block and a background cleanup thread, driven through a Control record of events
 * and flags. On its first reference, stdAddRef creates one instance under gStartLock, fills a
 * table of slots that forward to it, may wrap those slots with a hook library's before and after
 * calls, and starts the thread on 500 ms ticks; nxMemoryManagerShutdown deletes the instance on
 * the last release. Fork handlers hold every live manager's lock across fork, so the child
 * inherits consistent state and restarts its cleanup thread only when it next takes a chunk.
 */
#include "nxllMemoryManagerImpl.h"

#include <cfenv>
#include <cstring>
#include <new>

#include "plModule.h"
#include "plOs.h"
#include "plSync.h"
#include "plThread.h"
#include "plVirtualMemory.h"

// ---------------------------------------------------------------- cleanup thread

struct TnxMemoryManagerImpl::Control {
  // Auto-reset: one set wakes the thread for one wait, whether for a tick or for a request.
  platform::Event wake{platform::Event::Kind::autoReset};
  // Manual-reset: stays set for every requester until the next request resets it.
  platform::Event done{platform::Event::Kind::manualReset};
  std::atomic<bool> request{false};
  // True whenever no thread runs, so requestCleanup never waits on a thread that cannot answer.
  std::atomic<bool> ended{true};
  // The cleanup thread's id, which lets requestCleanup refuse to wait when it is called from that
  // thread.
  std::atomic<std::uint32_t> threadId{0};
};

class TnxCleanupThread : public platform::TThread {
 public:
  TnxCleanupThread(TnxMemoryManagerImpl& aOwner, TnxMemoryManagerImpl::Control& aControl, std::uint32_t aTickMs,
                   TnxCleanupClock& aClock)
      : TThread(false), ctOwner(aOwner), ctControl(aControl), ctTickMs(aTickMs), ctClock(aClock) {}

 protected:
  void execute() override {
    // As urgent as the system lets an unprivileged thread be; refused is fine.
    setPriority(platform::ThreadPriority::timeCritical);
    ctOwner.threadMain(ctControl, ctTickMs, ctClock, *this);
  }
  // Sets the terminated flag before waking the thread, so its waitTick returns and the loop sees
  // terminated before the base class finishes the shutdown.
  void shutdownThread() override {
    terminate();
    ctControl.wake.set();
    TThread::shutdownThread();
  }

 private:
  TnxMemoryManagerImpl& ctOwner;
  TnxMemoryManagerImpl::Control& ctControl;
  std::uint32_t ctTickMs;
  TnxCleanupClock& ctClock;

  friend class TnxMemoryManagerImpl;
};

namespace {
class SystemCleanupClock : public TnxCleanupClock {
 public:
  // Returns after aTickMs, or earlier when aWake is set by a request or a shutdown.
  void waitTick(platform::Event& aWake, std::uint32_t aTickMs) override { aWake.wait(aTickMs); }
};
}  // namespace

TnxCleanupClock& nxSystemCleanupClock() {
  static SystemCleanupClock clock;
  return clock;
}

// ---------------------------------------------------------------- fork

namespace {
std::mutex gStartLock;  // the process allocator's start and shutdown
}  // namespace

// Every live manager, so the fork handlers can take and release their locks.
struct TnxMemoryManagerForks {
  static std::mutex& lock() {
    static std::mutex* m = new std::mutex();  // never destroyed: forks may come late
    return *m;
  }
  static TnxMemoryManagerImpl*& first() {
    static TnxMemoryManagerImpl* head = nullptr;
    return head;
  }
  // Locks are taken in a fixed order: the start lock, then the list lock, then each manager's own
  // lock. The parent releases them in reverse; in the child, forkedChild releases each manager's
  // lock.
  static void prepare() {
    gStartLock.lock();
    lock().lock();
    for (TnxMemoryManagerImpl* m = first(); m; m = m->mmNextLive) m->mmLock.lock();
  }
  static void parent() {
    for (TnxMemoryManagerImpl* m = first(); m; m = m->mmNextLive) m->mmLock.unlock();
    lock().unlock();
    gStartLock.unlock();
  }
  static void child() {
    for (TnxMemoryManagerImpl* m = first(); m; m = m->mmNextLive) m->forkedChild();
    lock().unlock();
    gStartLock.unlock();
  }
  // The first manager registers the fork handlers, once per process.
  static void add(TnxMemoryManagerImpl* aImpl) {
    static std::once_flag registered;
    std::call_once(registered, [] { platform::atFork(prepare, parent, child); });
    std::lock_guard<std::mutex> guard(lock());
    aImpl->mmNextLive = first();
    first() = aImpl;
  }
  // Unlinks by walking the link pointers; a manager not in the list is ignored.
  static void remove(TnxMemoryManagerImpl* aImpl) {
    std::lock_guard<std::mutex> guard(lock());
    for (TnxMemoryManagerImpl** at = &first(); *at; at = &(*at)->mmNextLive)
      if (*at == aImpl) {
        *at = aImpl->mmNextLive;
        return;
      }
  }
};

// ---------------------------------------------------------------- allocator

TnxMemoryManagerImpl::TnxMemoryManagerImpl(std::uint32_t aChunkCount, bool aThreadCache)
    : mmChunks(aChunkCount), mmItems(mmChunks, aThreadCache) {
  // A 64 KB zero block of its own, reserved, committed and then made read-only. If reserving or
  // committing fails, whatever was reserved is released and std::bad_alloc is thrown.
  mmZeroBlock = platform::vmReserve(65536);
  if (!mmZeroBlock || !platform::vmCommit(mmZeroBlock, 65536)) {
    if (mmZeroBlock) platform::vmRelease(mmZeroBlock, 65536);
    throw std::bad_alloc();
  }
  platform::vmProtectReadOnly(mmZeroBlock, 65536);
  mmControl.store(new Control());
  // Running out of address space triggers a synchronous cleanup request, which waits up to 10 s
  // for the thread.
  mmChunks.setOutOfAddressSpaceCallback([](void* aSelf) { static_cast<TnxMemoryManagerImpl*>(aSelf)->requestCleanup(); },
                                        this);
  TnxMemoryManagerForks::add(this);
}

// The thread is stopped first, so no cleanup runs and nothing touches Control after this point.
// The callbacks that reach this manager are cleared before the control is deleted.
TnxMemoryManagerImpl::~TnxMemoryManagerImpl() {
  stopCleanupThread();
  TnxMemoryManagerForks::remove(this);
  mmChunks.setOutOfAddressSpaceCallback(nullptr, nullptr);
  mmChunks.setChunkTakenCallback(nullptr, nullptr);
  delete mmControl.load();
  platform::vmRelease(mmZeroBlock, 65536);
}

// Accepts only the six handles of this manager's block managers; any other handle returns null,
// which the entry point reports as OutOfMemory.
void* TnxMemoryManagerImpl::blockPoolCommittedAlloc(TnxBlockPoolHandle aPool) {
  for (int c = 0; c < 6; ++c)
    if (aPool == mmChunks.blockManager(TnxBlockSizeAll(c))) return mmChunks.blockAlloc(static_cast<nxmm::TnxBlockManager*>(aPool));
  return nullptr;
}

// Unknown handles return false, which the entry point reports as InvalidPointer.
bool TnxMemoryManagerImpl::blockPoolCommittedDispose(TnxBlockPoolHandle aPool, void* aBlock) {
  for (int c = 0; c < 6; ++c)
    if (aPool == mmChunks.blockManager(TnxBlockSizeAll(c)))
      return mmChunks.blockDispose(static_cast<nxmm::TnxBlockManager*>(aPool), aBlock);
  return false;
}

TnxMapableBlockHandle TnxMemoryManagerImpl::mapableBlockAlloc(TnxBlockSizeAll aClass) {
  if (aClass > nxbs4M) return 0;
  return reinterpret_cast<TnxMapableBlockHandle>(mmChunks.mapableBlockAlloc(aClass));
}

bool TnxMemoryManagerImpl::mapableBlockFree(TnxMapableBlockHandle aHandle) {
  return mmChunks.mapableBlockFree(reinterpret_cast<void*>(aHandle));
}

void TnxMemoryManagerImpl::statistics(TnxMemoryStatistics& aStatistics) const {
  const nxmm::TnxItemStatistics s = mmItems.statistics();
  aStatistics = {};
  aStatistics.msAddressSpace = s.isAddressSpace;
  // When committed exceeds the address space, this is clamped at 0 instead of subtracting.
  aStatistics.msUncommitted = s.isAddressSpace > s.isCommitted ? s.isAddressSpace - s.isCommitted : 0;
  aStatistics.msCommitted = s.isCommitted;
  aStatistics.msInUse = s.isInUse;
  aStatistics.msHeaders = s.isHeaders;
}

// Stages run 0, 1, 2, 3, 4, 5, 1, 2 and so on, because threadMain wraps 5 back to 1. Items are
// cleaned every tick, block managers at stages 1 and 3, chunks trimmed at stage 5, so with 500 ms
// ticks a trim comes every 2.5 s.
void TnxMemoryManagerImpl::cleanupTick(int aStage) {
  mmItems.cleanupTick();
  if (aStage == 1 || aStage == 3) mmChunks.blockManagerCleanup();
  if (aStage == 5) mmChunks.chunkTrim();
}

void TnxMemoryManagerImpl::cleanupCascade() {
  mmItems.cleanup();
  mmChunks.blockManagerCleanup();
  mmChunks.chunkTrim();
}

void TnxMemoryManagerImpl::startCleanupThread(std::uint32_t aTickMs, TnxCleanupClock* aClock) {
  std::lock_guard<std::mutex> guard(mmLock);
  startLocked(aTickMs, aClock);
}

// The caller holds mmLock. Any pending respawn is cleared even when a thread already runs.
// Otherwise the control is reset (request and ended off, done unset, error count 0) before the
// thread is created; if creation throws, ended is restored so requesters do not wait.
void TnxMemoryManagerImpl::startLocked(std::uint32_t aTickMs, TnxCleanupClock* aClock) {
  mmRespawn = false;
  if (mmThread) return;
  Control& c = *mmControl.load();
  mmTickMs = aTickMs;
  mmClock = aClock;
  c.request = false;
  c.ended = false;
  c.done.reset();
  mmErrors = 0;
  mmThreadRunning = true;
  try {
    mmThread = platform::create<TnxCleanupThread>(*this, c, aTickMs, aClock ? *aClock : nxSystemCleanupClock());
  } catch (...) {
    c.ended = true;
    mmThreadRunning = false;
    throw;
  }
}

// Checked once without the lock, so the usual case costs one atomic load, and again under the
// lock, since another thread may have started the thread in between.
void TnxMemoryManagerImpl::startPendingThread() {
  if (!mmRespawn.load()) return;
  std::lock_guard<std::mutex> guard(mmLock);
  if (mmRespawn.load()) startLocked(mmTickMs, mmClock);
}

// The pointer is taken under mmLock but freed outside it, because freeing waits for the thread,
// and the thread can reach requestCleanup, which takes mmLock, through the out-of-address-space
// callback.
void TnxMemoryManagerImpl::stopCleanupThread() {
  TnxCleanupThread* thread;
  {
    std::lock_guard<std::mutex> guard(mmLock);
    mmRespawn = false;
    thread = mmThread;
    mmThread = nullptr;
  }
  if (thread) platform::TObject::free(thread);  // terminates, wakes and joins it
}

void TnxMemoryManagerImpl::forkedChild() {
  // The parent's thread does not exist here; its object and its control are
  // abandoned (their locks may be held by threads the child does not have).
  if (mmThread) {
    mmThread = nullptr;
    mmControl.store(new Control());
    mmThreadRunning = false;
    // The thread comes back when the child next takes a chunk: that callback calls
    // startPendingThread, and threadMain clears the callback once it runs.
    mmRespawn = true;
    mmChunks.setChunkTakenCallback([](void* aSelf) { static_cast<TnxMemoryManagerImpl*>(aSelf)->startPendingThread(); },
                                   this);
  }
  // Releases the lock that the prepare handler took in the parent.
  mmLock.unlock();
}

// Blocks the caller until the thread has finished one requested cleanup, for at most 10 s.
void TnxMemoryManagerImpl::requestCleanup() {
  startPendingThread();
  Control* c;
  {
    std::lock_guard<std::mutex> guard(mmLock);
    c = mmControl.load();
    // The thread itself (or an allocation it makes) must not wait for itself.
    if (!mmThread || c->ended.load() || platform::currentThreadId() == c->threadId.load()) return;
    // done is reset before the request is raised, so the wait below cannot return on an earlier
    // request's completion.
    c->done.reset();
    c->request = true;
    c->wake.set();
  }
  // The control lives as long as the manager; stopping the thread or its end
  // sets the event.
  c->done.wait(10000);
}

void TnxMemoryManagerImpl::threadMain(Control& aControl, std::uint32_t aTickMs, TnxCleanupClock& aClock,
                                      const platform::TThread& aSelf) {
  aControl.threadId = platform::currentThreadId();
  // Clears the respawn callback that forkedChild may have set, since the thread is now running.
  mmChunks.setChunkTakenCallback(nullptr, nullptr);
  int stage = 0;
  for (;;) {
    aClock.waitTick(aControl.wake, aTickMs);
    if (aSelf.terminated()) break;
    // The exchange takes the request and clears it in one step; a request that arrives during a
    // cleanup sets wake again, so the next wait returns at once.
    const bool request = aControl.request.exchange(false);
    bool failed = false;
    try {
      if (auto probe = mmProbe.load()) probe(mmProbeContext);
      if (request) {
        // A request runs the item cleanup, then two full cascades.
        mmItems.cleanup();
        cleanupCascade();
        cleanupCascade();
      } else {
        cleanupTick(stage);
        if (stage == 5) stage = 0;
        ++stage;
      }
    } catch (...) {
      failed = true;
    }
    ++mmTicks;
    if (request) {
      // Also after a failed cascade: the requester must not wait for nothing.
      stage = 0;
      aControl.done.set();
    }
    // Failures are counted over the thread's whole life and reset only by startLocked, so the
    // eleventh failure ends the thread.
    if (failed && ++mmErrors > 10) break;
  }
  // ended and done are set on every exit from the loop, so requesters blocked on done return.
  aControl.ended = true;
  mmThreadRunning = false;
  aControl.done.set();
}

// ---------------------------------------------------------------- hook

const char* const nxMemoryManagerHookExports[16] = {
    "BeforeGetMem",
    "AfterGetMem",
    "BeforeFreeMem",
    "BeforeReallocMem",
    "AfterReallocMem",
    "BeforeGetAllocSize",
    "AfterGetAllocSize",
    "AfterBlockPoolCommittedAlloc",
    "BeforeBlockPoolCommittedDispose",
    "AfterBlockPoolCommittedLargeAlloc",
    "BeforeBlockPoolCommittedLargeDispose",
    "AfterBlockPoolPhysicalAlloc",
    "BeforeBlockPoolPhysicalDispose",
    "BeforeGetPool",
    "AfterMemoryPoolAlloc",
    "BeforeMemoryPoolDispose",
};

// All 16 names must resolve, or the call returns false and leaves aHook untouched. The addresses
// are copied in list order into the hook's 16 pointer slots, so the name list must follow the
// struct's field order.
bool nxResolveMemoryManagerHook(void* (*aLookup)(void*, const char*), void* aContext, TnxMemoryManagerHook& aHook) {
  static_assert(sizeof(TnxMemoryManagerHook) == 16 * sizeof(void*));
  void* found[16];
  for (int i = 0; i < 16; ++i)
    if (!(found[i] = aLookup(aContext, nxMemoryManagerHookExports[i]))) return false;
  std::memcpy(static_cast<void*>(&aHook), found, sizeof found);
  return true;
}

namespace {

// One hook per process: gInner keeps the unhooked table that the wrappers forward to.
TnxMemoryManagerHook gHook;
TnxMemoryManagerTable gInner;

// Before hooks get the arguments' addresses and may change them; after hooks see the result
// through its address and may replace it.
void* hookGetMem(std::size_t aSize) {
  gHook.BeforeGetMem(&aSize);
  void* result = gInner.GetMem(aSize);
  gHook.AfterGetMem(aSize, &result);
  return result;
}
std::int32_t hookFreeMem(void* aPointer) {
  gHook.BeforeFreeMem(&aPointer);
  return gInner.FreeMem(aPointer);
}
void* hookReallocMem(void* aPointer, std::size_t aSize) {
  gHook.BeforeReallocMem(&aPointer, &aSize);
  void* result = gInner.ReallocMem(aPointer, aSize);
  gHook.AfterReallocMem(aSize, &result);
  return result;
}
TnxMemoryPoolHandle hookGetPool(std::size_t aItemSize) {
  gHook.BeforeGetPool(&aItemSize);
  return gInner.GetPool(aItemSize);
}
std::size_t hookGetAllocSize(void* aPointer) {
  gHook.BeforeGetAllocSize(&aPointer);
  std::size_t result = gInner.GetAllocSize(aPointer);
  gHook.AfterGetAllocSize(aPointer, &result);
  return result;
}
void* hookBlockAlloc(TnxBlockPoolHandle aPool) {
  void* result = gInner.BlockPoolCommittedAlloc(aPool);
  gHook.AfterBlockPoolCommittedAlloc(result);
  return result;
}
bool hookBlockDispose(TnxBlockPoolHandle aPool, void* aBlock) {
  // A null block skips the before hook but still reaches the inner slot; hookPoolDispose treats a
  // null item the same way.
  if (aBlock) gHook.BeforeBlockPoolCommittedDispose(aBlock);
  return gInner.BlockPoolCommittedDispose(aPool, aBlock);
}
void* hookPoolAlloc(TnxMemoryPoolHandle aPool) {
  void* result = gInner.MemoryPoolAlloc(aPool);
  gHook.AfterMemoryPoolAlloc(aPool, &result);
  return result;
}
std::int32_t hookPoolDispose(TnxMemoryPoolHandle aPool, void* aItem) {
  if (aItem) gHook.BeforeMemoryPoolDispose(&aItem);
  return gInner.MemoryPoolDispose(aPool, aItem);
}

void* moduleLookup(void* aHandle, const char* aName) { return platform::moduleSymbol(aHandle, aName); }

// The program's (or a module's) path with its extension replaced.
std::string besidePath(const std::string& aPath) {
  const std::size_t slash = aPath.rfind('/');
  const std::size_t dot = aPath.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string result = aPath.substr(0, dot) + "_VadurMM5Hook.so";
  return result.size() < 260 ? result : std::string();
}

}  // namespace

// Saves the original table as gInner, then points nine slots at the wrappers; slots left alone
// still go straight to the allocator. Because GetMem and FreeMem are replaced, nxStandardItemsOf
// refuses the fast path for a hooked table.
void nxApplyMemoryManagerHook(TnxMemoryManagerTable& aTable, const TnxMemoryManagerHook& aHook) {
  gHook = aHook;
  gInner = aTable;
  aTable.GetMem = hookGetMem;
  aTable.FreeMem = hookFreeMem;
  aTable.ReallocMem = hookReallocMem;
  aTable.GetPool = hookGetPool;
  aTable.GetAllocSize = hookGetAllocSize;
  aTable.BlockPoolCommittedAlloc = hookBlockAlloc;
  aTable.BlockPoolCommittedDispose = hookBlockDispose;
  aTable.MemoryPoolAlloc = hookPoolAlloc;
  aTable.MemoryPoolDispose = hookPoolDispose;
  aTable.WipeOnFree = nullptr;
}

// The floating-point environment is saved before the load and restored after it, so a module's
// initialisers cannot leave its settings or raised exception flags changed.
void* nxSafeLoadLibrary(const std::string& aPath, std::uint32_t /*aErrorMode*/) {
  if (aPath.empty()) return nullptr;
  std::fenv_t env;
  std::fegetenv(&env);
  void* handle = platform::loadModule(aPath);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(&env);
  return handle;
}

// Search order: a module already loaded under the hook's name, then one beside the program, then
// one beside this module, then the path in the environment variable of that name if it is under
// 260 characters. The first module found must export every hook.
bool nxFindMemoryManagerHook(TnxMemoryManagerHook& aHook) {
  constexpr std::uint32_t kNoOpenFileErrorBox = 0x8000;
  void* handle = platform::findLoadedModule("VadurMM5Hook.so");
  if (!handle) handle = nxSafeLoadLibrary(besidePath(platform::programPath()), kNoOpenFileErrorBox);
  if (!handle)
    handle = nxSafeLoadLibrary(besidePath(platform::modulePathOf(reinterpret_cast<const void*>(&nxFindMemoryManagerHook))),
                               kNoOpenFileErrorBox);
  if (!handle) {
    std::string path;
    if (platform::environmentVariable("VadurMM5Hook", path) && path.size() < 260)
      handle = nxSafeLoadLibrary(path, kNoOpenFileErrorBox);
  }
  return handle && nxResolveMemoryManagerHook(moduleLookup, handle, aHook);
}

// ---------------------------------------------------------------- process allocator

namespace {

// Guarded by gStartLock, like gImpl: the number of ManagerAddRef calls not yet released.
int gMemoryManagerImplUseCount = 0;
TnxMemoryManagerImpl* gImpl = nullptr;
TnxMemoryManagerTable gManagerTable;
bool gWipeOnFree = false;

// These slots use gImpl directly, which is set between the first AddRef and the last release.
void* stdGetMem(std::size_t aSize) { return gImpl->getMem(aSize); }
std::int32_t stdFreeMem(void* aPointer) { return gImpl->freeMem(aPointer); }
void* stdReallocMem(void* aPointer, std::size_t aSize) { return gImpl->reallocMem(aPointer, aSize); }
// Same rounding to 8 as the system heap; stdPoolAlloc then allocates that rounded size from the
// item layer.
TnxMemoryPoolHandle stdGetPool(std::size_t aItemSize) { return (aItemSize + 7) & ~std::size_t(7); }
std::size_t stdGetAllocSize(void*) { return 0; }
void stdGetStatistics(TnxMemoryStatistics& aStatistics) { gImpl->statistics(aStatistics); }
void* stdBlockAlloc(TnxBlockPoolHandle aPool) { return gImpl->blockPoolCommittedAlloc(aPool); }
bool stdBlockDispose(TnxBlockPoolHandle aPool, void* aBlock) { return gImpl->blockPoolCommittedDispose(aPool, aBlock); }
void* stdPoolAlloc(TnxMemoryPoolHandle aPool) { return gImpl->getMem(aPool); }
std::int32_t stdPoolDispose(TnxMemoryPoolHandle, void* aItem) { return gImpl->freeMem(aItem); }
TnxMapableBlockHandle stdMapableAlloc(TnxBlockSizeAll aClass) { return gImpl->mapableBlockAlloc(aClass); }
bool stdMapableFree(TnxMapableBlockHandle aHandle) { return gImpl->mapableBlockFree(aHandle); }
// Mapable handles are the block addresses, so mapping is the identity.
void* stdMapableMap(TnxMapableBlockHandle aHandle) { return reinterpret_cast<void*>(aHandle); }
bool stdMapableUnmap(TnxMapableBlockHandle aHandle, void* aAddress) {
  return reinterpret_cast<void*>(aHandle) == aAddress;
}
void stdRequestCleanup() {
  if (TnxMemoryManagerImpl* impl = gImpl) impl->requestCleanup();
}

void stdAddRef() {
  std::lock_guard<std::mutex> guard(gStartLock);
  if (gMemoryManagerImplUseCount++ > 0) return;
  // Only the first reference builds the manager and its table; later ones return after counting.
  gImpl = new TnxMemoryManagerImpl(nxmm::nxMaxChunks, true);
  TnxMemoryManagerTable t{};
  t.GetMem = stdGetMem;
  t.FreeMem = stdFreeMem;
  t.ReallocMem = stdReallocMem;
  t.GetPool = stdGetPool;
  t.GetAllocSize = stdGetAllocSize;
  t.GetStatistics = stdGetStatistics;
  for (int c = 0; c < 6; ++c) t.CommittedBlockPools[c] = gImpl->committedBlockPool(TnxBlockSizeAll(c));
  t.ZeroBlock = gImpl->zeroBlock();
  t.BlockPoolCommittedAlloc = stdBlockAlloc;
  t.BlockPoolCommittedDispose = stdBlockDispose;
  t.MemoryPoolAlloc = stdPoolAlloc;
  t.MemoryPoolDispose = stdPoolDispose;
  t.MapableBlockAlloc = stdMapableAlloc;
  t.MapableBlockFree = stdMapableFree;
  t.MapableBlockMap = stdMapableMap;
  t.MapableBlockUnmap = stdMapableUnmap;
  t.ManagerAddRef = stdAddRef;
  // The release slot is the shutdown itself, so each module's ManagerRelease is one decrement of
  // the shared count.
  t.ManagerRelease = nxMemoryManagerShutdown;
  t.RequestCleanup = stdRequestCleanup;
  t.EmergencyCommitted = gImpl->chunks().emergencyWord();
  t.WipeOnFree = &gWipeOnFree;
  TnxMemoryManagerHook hook;
  // The table is hooked before it is stored in gManagerTable, so no module copies the unhooked
  // slots.
  if (nxFindMemoryManagerHook(hook)) nxApplyMemoryManagerHook(t, hook);
  gManagerTable = t;
  // The thread starts last, once gManagerTable is complete.
  gImpl->startCleanupThread(500);
}

}  // namespace

const TnxMemoryManagerTable& nxMemoryManagerStart() {
  stdAddRef();
  return gManagerTable;
}

void nxMemoryManagerShutdown() {
  TnxMemoryManagerImpl* impl;
  {
    std::lock_guard<std::mutex> guard(gStartLock);
    // Releases past 0 are ignored. The manager is deleted outside gStartLock, and its destructor
    // stops and joins the cleanup thread.
    if (gMemoryManagerImplUseCount == 0 || --gMemoryManagerImplUseCount > 0) return;
    impl = gImpl;
    gImpl = nullptr;
  }
  delete impl;
}

nxmm::TnxItemManager* nxStandardItemsOf(const TnxMemoryManagerTable& aTable) {
  std::lock_guard<std::mutex> guard(gStartLock);
  // Null while no manager exists, or when a hook has replaced GetMem or FreeMem, so the fast path
  // only ever skips the standard slots.
  if (!gImpl || aTable.GetMem != stdGetMem || aTable.FreeMem != stdFreeMem) return nullptr;
  return &gImpl->items();
}

void nxStandardMapableBlockDiscard(const TnxMemoryManagerTable& aTable, TnxMapableBlockHandle aHandle,
                                   TnxBlockSizeAll aClass, std::uint32_t aCount) {
  static constexpr std::size_t kBytes[6] = {4096, 8192, 16384, 32768, 65536, 4194304};
  // Acts only when the table has the standard map slot, where a handle is the block's address; the
  // size discarded is the class size times the count, so three 64 KB blocks give 196608 bytes.
  if (aTable.MapableBlockMap != stdMapableMap || aClass > nxbs4M) return;
  platform::vmDiscard(reinterpret_cast<void*>(aHandle), kBytes[aClass] * aCount);
}

void nxStandardMapableBlockDiscardMany(const TnxMemoryManagerTable& aTable, const TnxMapableBlockHandle* aHandles,
                                       std::size_t aCount, TnxBlockSizeAll aClass) {
  static constexpr std::size_t kBytes[6] = {4096, 8192, 16384, 32768, 65536, 4194304};
  if (aTable.MapableBlockMap != stdMapableMap || aClass > nxbs4M) return;
  void* addresses[64];
  // Sends at most 64 addresses per call: 150 handles go as 64, then 64, then 22.
  for (std::size_t first = 0; first < aCount; first += std::size(addresses)) {
    const std::size_t n = std::min(aCount - first, std::size(addresses));
    for (std::size_t i = 0; i < n; ++i) addresses[i] = reinterpret_cast<void*>(aHandles[first + i]);
    platform::vmDiscardMany(addresses, n, kBytes[aClass]);
  }
}

TnxMemoryManagerImpl* nxStandardMemoryManager() {
  std::lock_guard<std::mutex> guard(gStartLock);
  return gImpl;
}
