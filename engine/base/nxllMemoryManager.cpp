/*
 * Routes every engine allocation entry point through one table of function slots, and turns the
 * slots' null, false or non-zero answers into platform::OutOfMemory or platform::InvalidPointer.
 * Without NX_SYSTEM_HEAP the table is the main module's copy of the process allocator's table.
 * That table is published through a process-local named section, so the first module to attach
 * starts the allocator and later ones reuse it. gTable and gItems cache it for lock-free reads.
 * With NX_SYSTEM_HEAP a static table backed by malloc, free and aligned_alloc takes its place, and
 * size-aligned blocks under the address checker wait poisoned in per-class queues before they are
 * freed.
 */
#include "nxllMemoryManager.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "plErrors.h"
#include "plOs.h"

#if defined(__SANITIZE_ADDRESS__)
#define NX_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NX_ADDRESS_CHECKER 1
#endif
#endif
#if NX_SYSTEM_HEAP && NX_ADDRESS_CHECKER
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Both helpers throw, so the entry points below report failure by exception and never hand a null
// or an error code back to their callers.
[[noreturn]] void outOfMemory() { throw platform::OutOfMemory(); }
[[noreturn]] void invalidPointer() { throw platform::InvalidPointer(); }

#if NX_SYSTEM_HEAP

// The system heap behind the same table, so memory checkers see every block.
alignas(65536) const unsigned char kZeros[65536] = {};

// Precondition: aClass is 0 to 5; handleClass guarantees this for handles before any lookup.
std::size_t classSize(TnxBlockSizeAll aClass) {
  static constexpr std::size_t sizes[6] = {4096, 8192, 16384, 32768, 65536, 4194304};
  return sizes[aClass];
}
// Encodes class c as the non-null pointer value c + 1 (class 0 gives 1, class 5 gives 6), so a
// handle is never null and handleClass can reverse it.
TnxBlockPoolHandle classHandle(TnxBlockSizeAll aClass) {
  return reinterpret_cast<TnxBlockPoolHandle>(std::uintptr_t(aClass) + 1);
}
// Accepts only the six values classHandle produces; any other handle, null included, returns false
// and leaves aClass untouched.
bool handleClass(TnxBlockPoolHandle aPool, TnxBlockSizeAll& aClass) {
  const auto v = reinterpret_cast<std::uintptr_t>(aPool);
  if (v < 1 || v > 6) return false;
  aClass = TnxBlockSizeAll(v - 1);
  return true;
}

void* sysGetMem(std::size_t aSize) { return std::malloc(aSize); }
std::int32_t sysFreeMem(void* aPointer) {
  std::free(aPointer);
  return 0;
}
void* sysReallocMem(void* aPointer, std::size_t aSize) { return std::realloc(aPointer, aSize); }
// Rounds the item size up to a multiple of 8 (13 gives 16, 16 stays 16, 0 stays 0); that rounded
// size is the handle, and sysPoolAlloc allocates exactly it.
TnxMemoryPoolHandle sysGetPool(std::size_t aItemSize) { return (aItemSize + 7) & ~std::size_t(7); }
std::size_t sysGetAllocSize(void*) { return 0; }
void sysGetStatistics(TnxMemoryStatistics& aStatistics) { aStatistics = {}; }
// Blocks are aligned to a page only: the address checker serves an alignment
// above a page from a mapping of its own, a page fault per page and an unmap
// that flushes every core (20,000 blocks of 64 KB: 58 CPU-s, 2.3 page-aligned).
constexpr std::size_t kSystemBlockAlign = 4096;

// An unknown handle returns null, which nxBlockPoolCommittedAlloc reports as OutOfMemory.
void* sysBlockAlloc(TnxBlockPoolHandle aPool) {
  TnxBlockSizeAll c;
  if (!handleClass(aPool, c)) return nullptr;
  return std::aligned_alloc(kSystemBlockAlign, classSize(c));
}
// Only the handle is checked, not the block; false makes the entry point raise InvalidPointer.
bool sysBlockDispose(TnxBlockPoolHandle aPool, void* aBlock) {
  TnxBlockSizeAll c;
  if (!handleClass(aPool, c)) return false;
  std::free(aBlock);
  return true;
}
#if NX_ADDRESS_CHECKER
// Under the address checker a block aligned to its size costs that mapping
// once: given back, it waits poisoned in its class's queue, and only a full
// queue hands out its oldest. A use after the give-back still faults while the
// block waits, through the next 64 give-backs of its class (4 MB of 64 KB).
struct AlignedQueue {
  static constexpr std::size_t kSlots = 64;
  // A ring: the waiting blocks are count slots starting at first, with indices taken modulo the
  // class's capacity, which never changes for a class.
  void* slots[kSlots];
  std::size_t first = 0;
  std::size_t count = 0;
};
// Guards all six queues; poisoning and unpoisoning run outside it, since only the queue
// bookkeeping is shared.
std::mutex gAlignedLock;
AlignedQueue gAligned[6];

// Keeps about 4 MB of waiting blocks per class, at least one and at most 64: the 4 KB to 64 KB
// classes get 64 slots (4 MB / 64 KB = 64), the 4 MB class gets 1.
std::size_t queueCapacity(TnxBlockSizeAll aClass) {
  return std::clamp<std::size_t>((std::size_t(4) << 20) / classSize(aClass), 1, AlignedQueue::kSlots);
}

// Precondition: count > 0 and gAlignedLock held; returns the block queued earliest and moves first
// on around the ring.
void* takeOldest(AlignedQueue& aQueue, std::size_t aCapacity) {
  void* block = aQueue.slots[aQueue.first];
  aQueue.first = (aQueue.first + 1) % aCapacity;
  --aQueue.count;
  return block;
}
#endif

// Reuses a queued block only when the queue is full, so each disposed block waits out a whole
// capacity of later give-backs before it is handed out again; otherwise a fresh block aligned to
// its own size.
void* sysAlignedAlloc(TnxBlockPoolHandle aPool) {
  TnxBlockSizeAll c;
  if (!handleClass(aPool, c)) return nullptr;
  const std::size_t size = classSize(c);
#if NX_ADDRESS_CHECKER
  void* reused = nullptr;
  {
    std::lock_guard<std::mutex> guard(gAlignedLock);
    const std::size_t capacity = queueCapacity(c);
    if (gAligned[c].count == capacity) reused = takeOldest(gAligned[c], capacity);
  }
  if (reused) {
    // Unpoisoned after the lock is dropped: the block has already left the queue, so no other
    // thread can reach it.
    ASAN_UNPOISON_MEMORY_REGION(reused, size);
    return reused;
  }
#endif
  return std::aligned_alloc(size, size);
}

// Rejects an unknown handle and any address not aligned to the class size; false becomes
// InvalidPointer at the entry point.
bool sysAlignedDispose(TnxBlockPoolHandle aPool, void* aBlock) {
  TnxBlockSizeAll c;
  if (!handleClass(aPool, c)) return false;
  const std::size_t size = classSize(c);
  if (reinterpret_cast<std::uintptr_t>(aBlock) & (size - 1)) return false;
#if NX_ADDRESS_CHECKER
  // Poisoned: waiting in the queue or freed, so given back before.
  if (__asan_address_is_poisoned(aBlock)) return false;
  // Poisoned before it is queued, so from here on any access through a stale pointer faults.
  ASAN_POISON_MEMORY_REGION(aBlock, size);
  void* oldest = nullptr;
  {
    std::lock_guard<std::mutex> guard(gAlignedLock);
    const std::size_t capacity = queueCapacity(c);
    AlignedQueue& q = gAligned[c];
    // A full queue gives up its oldest block to make room. That block is the one freed below,
    // while aBlock stays queued.
    if (q.count == capacity) oldest = takeOldest(q, capacity);
    q.slots[(q.first + q.count) % capacity] = aBlock;
    ++q.count;
  }
  // The queue had room, so nothing is freed this time.
  if (!oldest) return true;
  ASAN_UNPOISON_MEMORY_REGION(oldest, size);
  aBlock = oldest;
#endif
  std::free(aBlock);
  return true;
}

// A handle of 0 (item size 0) asks malloc for one byte, so malloc is never asked for zero bytes.
void* sysPoolAlloc(TnxMemoryPoolHandle aPool) { return std::malloc(aPool ? aPool : 1); }
std::int32_t sysPoolDispose(TnxMemoryPoolHandle, void* aItem) { return sysFreeMem(aItem); }
TnxMapableBlockHandle sysMapableAlloc(TnxBlockSizeAll aClass) {
  // Classes above nxbs4M answer 0, which nxMapableBlockAlloc reports as OutOfMemory.
  if (aClass > nxbs4M) return 0;
  return reinterpret_cast<TnxMapableBlockHandle>(std::aligned_alloc(kSystemBlockAlign, classSize(aClass)));
}
bool sysMapableFree(TnxMapableBlockHandle aHandle) {
  // Every handle handed out is page-aligned, so a handle with any of its low 12 bits set is
  // refused.
  if (aHandle & 4095) return false;
  std::free(reinterpret_cast<void*>(aHandle));
  return true;
}
// Handles are the block addresses here, so mapping is the identity and unmapping only checks that
// the address matches its handle.
void* sysMapableMap(TnxMapableBlockHandle aHandle) { return reinterpret_cast<void*>(aHandle); }
bool sysMapableUnmap(TnxMapableBlockHandle aHandle, void* aAddress) {
  return reinterpret_cast<void*>(aHandle) == aAddress;
}
// This word stays 0, so nxIsMemoryEmergency reports false with the system heap.
const std::uintptr_t kNoEmergency = 0;

// Value-initialised first, so every slot not set here stays null: ManagerAddRef, ManagerRelease,
// RequestCleanup, the batch map slots and others. The entry points check those optional slots
// before calling them.
TnxMemoryManagerTable makeSystemTable() {
  TnxMemoryManagerTable t{};
  t.GetMem = sysGetMem;
  t.FreeMem = sysFreeMem;
  t.ReallocMem = sysReallocMem;
  t.GetPool = sysGetPool;
  t.GetAllocSize = sysGetAllocSize;
  t.GetStatistics = sysGetStatistics;
  for (int c = 0; c < 6; ++c) t.CommittedBlockPools[c] = classHandle(TnxBlockSizeAll(c));
  t.ZeroBlock = kZeros;
  t.BlockPoolCommittedAlloc = sysBlockAlloc;
  t.BlockPoolCommittedDispose = sysBlockDispose;
  t.MemoryPoolAlloc = sysPoolAlloc;
  t.MemoryPoolDispose = sysPoolDispose;
  t.MapableBlockAlloc = sysMapableAlloc;
  t.MapableBlockFree = sysMapableFree;
  t.MapableBlockMap = sysMapableMap;
  t.MapableBlockUnmap = sysMapableUnmap;
  t.EmergencyCommitted = &kNoEmergency;
  return t;
}

// Built during static initialisation, so the system table needs no attach and table() reads it
// without a lock.
const TnxMemoryManagerTable gSystemTable = makeSystemTable();

inline const TnxMemoryManagerTable& table() { return gSystemTable; }

#else

// Set once the main module is attached and cleared by its last detach; table() reads it under
// initLock to tell a finished attach from one not yet made.
std::atomic<bool> gReady{false};
int gUses = 0;  // attach/detach use count, under initLock()

std::mutex& initLock() {
  static std::mutex lock;
  return lock;
}

// Never destroyed: engine memory may still be freed during static destruction.
TnxMemoryManagerModule& mainModule() {
  static TnxMemoryManagerModule* module = new TnxMemoryManagerModule();
  return *module;
}

// Null until the first attach and again after the last detach. The acquire load in table() pairs
// with the release store in nxMemoryManagerAttach, so a reader that sees the pointer also sees the
// filled table.
std::atomic<const TnxMemoryManagerTable*> gTable{nullptr};
// Set while the table's GetMem and FreeMem are the standard ones: the hot
// entry points then skip one indirection.
std::atomic<nxmm::TnxItemManager*> gItems{nullptr};

inline const TnxMemoryManagerTable& table() {
  const TnxMemoryManagerTable* t = gTable.load(std::memory_order_acquire);
  if (__builtin_expect(t != nullptr, 1)) return *t;
  {
    // First use before the module's start-up attached it: attach now.
    std::lock_guard<std::mutex> guard(initLock());
    // Another thread may have finished attaching between the failed load and the lock; then this
    // call returns the table without counting a second attach.
    if (gReady.load()) return mainModule().table();
  }
  // Called with initLock released, since nxMemoryManagerAttach takes that lock itself.
  nxMemoryManagerAttach();
  return mainModule().table();
}

#endif

}  // namespace

// Only the first of nested attaches does any work; later calls just count. gItems is stored before
// gTable and gReady last, so once table() can see the table, the fast-path choice is already made.
void nxMemoryManagerAttach() {
#if !NX_SYSTEM_HEAP
  std::lock_guard<std::mutex> guard(initLock());
  if (gUses++ > 0) return;
  mainModule().attach(platform::currentProcessId());
  // Null when the table is hooked, so nxGetMem and nxFreeMem then go through the table's slots.
  gItems.store(nxStandardItemsOf(mainModule().table()), std::memory_order_release);
  gTable.store(&mainModule().table(), std::memory_order_release);
  gReady.store(true, std::memory_order_release);
#endif
}

// A detach with the count already at 0 is ignored. Only the call that brings the count to 0 clears
// the caches, in the reverse order of attach, before the module releases the allocator.
void nxMemoryManagerDetach() {
#if !NX_SYSTEM_HEAP
  std::lock_guard<std::mutex> guard(initLock());
  if (gUses == 0 || --gUses > 0) return;
  gReady.store(false);
  gTable.store(nullptr);
  gItems.store(nullptr);
  mainModule().detach();
#endif
}

// ---------------------------------------------------------------- entry points

void nxGetMem(void*& aPointer, std::size_t aSize) { aPointer = nxGetMem(aSize); }

namespace {
// The entry points' slow halves, out of line so the cached paths stay leaf
// functions without a frame.
[[gnu::noinline, gnu::cold]] void* getMemSlow(std::size_t aSize) {
  // A zero-byte request returns null without consulting the allocator; nxAllocMem then skips its
  // memset.
  if (aSize == 0) return nullptr;
#if !NX_SYSTEM_HEAP
  nxmm::TnxItemManager* items = gItems.load(std::memory_order_acquire);
  // Uses the item layer's uncached path when it is cached, otherwise the table slot; a null from
  // either means no memory.
  void* p = items ? items->getMem(aSize) : table().GetMem(aSize);
#else
  void* p = table().GetMem(aSize);
#endif
  if (!p) outOfMemory();
  return p;
}

[[gnu::noinline, gnu::cold]] void freeMemSlow(void* aPointer) {
#if !NX_SYSTEM_HEAP
  nxmm::TnxItemManager* items = gItems.load(std::memory_order_acquire);
  // A non-zero answer means the allocator did not recognise the pointer.
  if ((items ? items->freeMem(aPointer) : table().FreeMem(aPointer)) != 0) invalidPointer();
#else
  if (table().FreeMem(aPointer) != 0) invalidPointer();
#endif
}
}  // namespace

// A hit in the item layer's cache returns without entering the slow half; a miss, or a module not
// yet attached, falls through to getMemSlow.
void* nxGetMem(std::size_t aSize) {
#if !NX_SYSTEM_HEAP
  if (nxmm::TnxItemManager* items = gItems.load(std::memory_order_acquire))
    if (void* p = items->cachedGetMem(aSize)) return p;
#endif
  return getMemSlow(aSize);
}

void nxAllocMem(void*& aPointer, std::size_t aSize) { aPointer = nxAllocMem(aSize); }

void* nxAllocMem(std::size_t aSize) {
  void* p = nxGetMem(aSize);
  if (p) std::memset(p, 0, aSize);
  return p;
}

// Null with size 0 stays null; null with a size allocates; a pointer with size 0 is freed and
// cleared; anything else is reallocated. The free and realloc cases always go through the table,
// never through the cached item layer.
void nxReallocMem(void*& aPointer, std::size_t aNewSize) {
  if (!aPointer) {
    if (aNewSize) aPointer = nxGetMem(aNewSize);
    return;
  }
  if (aNewSize == 0) {
    // The caller's variable is cleared before FreeMem runs, so it is null even when InvalidPointer
    // is thrown.
    void* old = aPointer;
    aPointer = nullptr;
    if (table().FreeMem(old) != 0) invalidPointer();
    return;
  }
  void* p = table().ReallocMem(aPointer, aNewSize);
  // On failure aPointer is left as it was and OutOfMemory is thrown.
  if (!p) outOfMemory();
  aPointer = p;
}

void nxFreeMem(void* aPointer) {
  if (!aPointer) return;
#if !NX_SYSTEM_HEAP
  if (nxmm::TnxItemManager* items = gItems.load(std::memory_order_acquire))
    if (items->cachedFreeMem(aPointer)) return;
#endif
  freeMemSlow(aPointer);
}

void nxFreeMemAndNil(void*& aPointer) { nxFreeMem(__atomic_exchange_n(&aPointer, nullptr, __ATOMIC_ACQ_REL)); }

TnxMemoryPool nxGetPool(std::size_t aItemSize) { return TnxMemoryPool{table().GetPool(aItemSize)}; }

void* TnxMemoryPool::Alloc() const {
  void* p = table().MemoryPoolAlloc(mpHandle);
  if (!p) outOfMemory();
  return p;
}

void TnxMemoryPool::Dispose(void*& aItem) const { DisposeDirect(__atomic_exchange_n(&aItem, nullptr, __ATOMIC_ACQ_REL)); }

void TnxMemoryPool::DisposeDirect(void* aItem) const {
  // Null items are ignored; a non-zero answer from the slot means the pool did not recognise the
  // item.
  if (aItem && table().MemoryPoolDispose(mpHandle, aItem) != 0) invalidPointer();
}

TnxBlockPoolHandle nxCommittedBlockPools(TnxBlockSizeAll aClass) { return table().CommittedBlockPools[aClass]; }

void* nxBlockPoolCommittedAlloc(TnxBlockPoolHandle aPool) {
  void* p = table().BlockPoolCommittedAlloc(aPool);
  if (!p) outOfMemory();
  return p;
}

void nxBlockPoolCommittedDispose(TnxBlockPoolHandle aPool, void*& aBlock) {
  void* block = __atomic_exchange_n(&aBlock, nullptr, __ATOMIC_ACQ_REL);
  // If aBlock was already null, for example because another thread took it first, nothing happens.
  if (block && !table().BlockPoolCommittedDispose(aPool, block)) invalidPointer();
}

// With the system heap the ordinary committed blocks are only page-aligned, so this path goes
// around the table to sysAlignedAlloc.
void* nxBlockPoolCommittedAllocAligned(TnxBlockPoolHandle aPool) {
#if NX_SYSTEM_HEAP
  void* p = sysAlignedAlloc(aPool);
  if (!p) outOfMemory();
  return p;
#else
  return nxBlockPoolCommittedAlloc(aPool);
#endif
}

// Must pair with the aligned allocation above: a block from sysAlignedAlloc never reaches the
// table's dispose slot.
void nxBlockPoolCommittedDisposeAligned(TnxBlockPoolHandle aPool, void*& aBlock) {
#if NX_SYSTEM_HEAP
  void* block = __atomic_exchange_n(&aBlock, nullptr, __ATOMIC_ACQ_REL);
  if (block && !sysAlignedDispose(aPool, block)) invalidPointer();
#else
  nxBlockPoolCommittedDispose(aPool, aBlock);
#endif
}

TnxMapableBlockHandle nxMapableBlockAlloc(TnxBlockSizeAll aClass) {
  const TnxMapableBlockHandle h = table().MapableBlockAlloc(aClass);
  if (!h) outOfMemory();
  return h;
}

// Errors while rolling back are swallowed, so the exception that escapes is the original
// allocation failure; each rolled-back slot is reset to 0.
void nxMapableBlockAllocBatch(TnxBlockSizeAll aClass, TnxMapableBlockHandle (&aHandles)[256]) {
  int taken = 0;
  try {
    for (; taken < 256; ++taken) aHandles[taken] = nxMapableBlockAlloc(aClass);
  } catch (...) {
    while (taken > 0) {
      --taken;
      try {
        nxMapableBlockFree(aHandles[taken]);
      } catch (...) {
      }
      aHandles[taken] = 0;
    }
    throw;
  }
}

void nxMapableBlockFree(TnxMapableBlockHandle aHandle) {
  if (!table().MapableBlockFree(aHandle)) invalidPointer();
}

void nxMapableBlockDiscardMany([[maybe_unused]] const TnxMapableBlockHandle* aHandles,
                               [[maybe_unused]] std::size_t aCount, [[maybe_unused]] TnxBlockSizeAll aClass) {
#if !NX_SYSTEM_HEAP
  // With the system heap this does nothing; otherwise nxStandardMapableBlockDiscardMany acts only
  // for the standard table.
  if (aCount) nxStandardMapableBlockDiscardMany(table(), aHandles, aCount, aClass);
#endif
}

void nxMapableBlockDiscard([[maybe_unused]] TnxMapableBlockHandle aHandle, [[maybe_unused]] TnxBlockSizeAll aClass,
                           [[maybe_unused]] std::uint32_t aCount) {
#if !NX_SYSTEM_HEAP
  if (aHandle && aCount) nxStandardMapableBlockDiscard(table(), aHandle, aClass, aCount);
#endif
}

void* nxMapableBlockMap(TnxMapableBlockHandle aHandle) {
  void* p = table().MapableBlockMap(aHandle);
  if (!p) outOfMemory();
  return p;
}

void nxMapableBlockUnmap(TnxMapableBlockHandle aHandle, void* aAddress) {
  if (!table().MapableBlockUnmap(aHandle, aAddress)) invalidPointer();
}

// The system and standard tables leave the batch slot null, so with them this always raises
// OutOfMemory.
void* nxMapableBlockMapBatch(const TnxMapableBlockHandle (&aHandles)[256]) {
  auto map = table().MapableBlockMapBatch;
  void* p = map ? map(aHandles) : nullptr;
  if (!p) outOfMemory();
  return p;
}

void nxMapableBlockUnmapBatch(void* aView) {
  auto unmap = table().MapableBlockUnmapBatch;
  // A missing slot and a refused view both raise InvalidPointer.
  if (!unmap || !unmap(aView)) invalidPointer();
}

bool nxIsAweAvailable() { return table().PhysicalAvailable != 0; }
bool nxIsAweActive() { return table().PhysicalActive != 0; }

bool nxGetForceAllocated() {
  auto get = table().GetForceAllocated;
  return get ? get() : false;
}

// Each emergency slot, when present, is the address of a pointer-sized word. It counts as an
// emergency while either word is non-null; with the system heap the word is kNoEmergency, always
// 0.
bool nxIsMemoryEmergency() {
  const TnxMemoryManagerTable& t = table();
  auto drawn = [](const void* aWord) {
    return aWord && __atomic_load_n(static_cast<void* const*>(aWord), __ATOMIC_ACQUIRE) != nullptr;
  };
  return drawn(t.EmergencyCommitted) || drawn(t.EmergencyPhysical);
}

void nxRequestMemoryCleanup() {
  const TnxMemoryManagerTable& t = table();
#if !NX_SYSTEM_HEAP
  // The caller's cached items go back first so their pages can be released.
  if (TnxMemoryManagerImpl* impl = nxStandardMemoryManager()) impl->items().flushThreadCache();
#endif
  if (t.RequestCleanup) t.RequestCleanup();
}

const void* nxZeroBlock() { return table().ZeroBlock; }

// ---------------------------------------------------------------- section

std::string nxMemoryManagerSectionName(std::uint32_t aProcessId) {
  // Eight hex digits plus the terminator. Each snprintf writes two digits and a null that the next
  // call overwrites: id 0x12345678 gives 78563412.
  char digits[9];
  for (int i = 0; i < 4; ++i) std::snprintf(digits + 2 * i, 3, "%02X", unsigned((aProcessId >> (8 * i)) & 0xFF));
  return std::string("__VadurMM6__") + digits;
}

namespace {
// opens counts nxOpenMemoryManagerSection calls not yet closed; the section is deleted when it
// reaches 0.
struct SectionEntry {
  TnxMemoryManagerSection* section;
  int opens;
};
std::mutex gSectionLock;
// Never destroyed, like mainModule, so sections can still be closed during static destruction.
std::map<std::string, SectionEntry>& sections() {
  static auto* map = new std::map<std::string, SectionEntry>();
  return *map;
}
}  // namespace

TnxMemoryManagerSection* nxOpenMemoryManagerSection(const std::string& aName, bool& aCreated) {
  std::lock_guard<std::mutex> guard(gSectionLock);
  auto& map = sections();
  auto it = map.find(aName);
  aCreated = it == map.end();
  if (aCreated) it = map.emplace(aName, SectionEntry{new TnxMemoryManagerSection(), 0}).first;
  ++it->second.opens;
  return it->second.section;
}

void nxCloseMemoryManagerSection(const std::string& aName) {
  std::lock_guard<std::mutex> guard(gSectionLock);
  auto& map = sections();
  auto it = map.find(aName);
  // Closing a name that is not open raises InvalidPointer.
  if (it == map.end()) invalidPointer();
  if (--it->second.opens == 0) {
    delete it->second.section;
    map.erase(it);
  }
}

// A second attach of the same module is ignored.
void TnxMemoryManagerModule::attach(std::uint32_t aProcessId) {
  if (mmAttached) return;
  // An optional module that, when present, publishes the allocator as it loads.
  nxSafeLoadLibrary("vazivi.so", 0x8000);
  mmSectionName = nxMemoryManagerSectionName(aProcessId);
  bool created = false;
  TnxMemoryManagerSection* section = nxOpenMemoryManagerSection(mmSectionName, created);
  const TnxMemoryManagerTable* published;
  // The creator starts the allocator and stores its table before raising msReady. The release
  // store pairs with the acquire load below, so a waiter that sees ready reads a complete pointer.
  if (created) {
    published = &nxMemoryManagerStart();
    section->msTable.store(published, std::memory_order_release);
    section->msReady.exchange(1);
    mmKeepsSection = true;
  } else {
    std::int32_t expected = 1;
    // Succeeds only when msReady is already 1, writing the same 1 back. While the creator is still
    // starting it fails and overwrites expected with the current 0, so expected is reset before
    // each 10 ms sleep and retry.
    while (!section->msReady.compare_exchange_strong(expected, 1)) {
      expected = 1;
      platform::sleepMs(10);
    }
    published = section->msTable.load(std::memory_order_acquire);
    // A module that did not create the section drops its open at once; the creator's open keeps
    // the section alive until the creator detaches.
    nxCloseMemoryManagerSection(mmSectionName);
  }
  mmTable = *published;
  for (auto& r : mmTable.Reserved) r = nullptr;
  // Reference count traced: the creator's start makes it 1, this AddRef makes 2, and the release
  // below brings it back to 1. Each later module's AddRef adds one, so the last attached module's
  // release shuts the allocator down.
  if (mmTable.ManagerAddRef) mmTable.ManagerAddRef();
  // The creator's start reference: every attached module holds exactly one.
  if (created && mmTable.ManagerRelease) mmTable.ManagerRelease();
  mmAttached = true;
}

// The release runs first, then the creator closes its section; the release that takes the count to
// 0 runs the table's shutdown slot.
void TnxMemoryManagerModule::detach() {
  if (!mmAttached) return;
  mmAttached = false;
  if (mmTable.ManagerRelease) mmTable.ManagerRelease();
  if (mmKeepsSection) {
    mmKeepsSection = false;
    nxCloseMemoryManagerSection(mmSectionName);
  }
}
