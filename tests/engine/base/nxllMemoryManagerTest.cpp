/*
 * Exercises the memory manager through its nx entry points. It covers the named section through
 * which modules of one process find a single shared table, and the entry points for items, pools,
 * committed blocks and mapable blocks. In builds with the own heap it also covers misuse detection
 * and the shutdown on the last detach. A multithreaded stress run closes the file. kSystemHeap and
 * NX_SYSTEM_HEAP choose which expectations apply: with the system heap, plain block alignment is
 * only checked to 4096, and the misuse, lifecycle and statistics checks are compiled out.
 */
#include "nxllMemoryManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plErrors.h"
#include "plOs.h"
#include "nxTestWatchdog.h"

namespace {
// Turns a pointer into an integer so alignment can be tested with %.
std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
#if NX_SYSTEM_HEAP
// Mirrors the build flag as a constant so an expression can pick the expected value without a
// preprocessor branch.
constexpr bool kSystemHeap = true;
#else
constexpr bool kSystemHeap = false;
#endif
}  // namespace

TEST(MemoryManagerSection, NameCarriesTheProcessIdLeastSignificantByteFirst) {
  // The process id's bytes, lowest first, follow the fixed prefix as hex: 0x12345678 gives 78 56
  // 34 12. For 0x00001A2B the zero high bytes still appear, as 2B 1A 00 00, so the suffix is
  // always eight digits.
  EXPECT_EQ(nxMemoryManagerSectionName(0x12345678), "__VadurMM6__78563412");
  EXPECT_EQ(nxMemoryManagerSectionName(0x00001A2B), "__VadurMM6__2B1A0000");
  // Neighbouring process ids must give different names, so two processes never open the same
  // section.
  EXPECT_NE(nxMemoryManagerSectionName(platform::currentProcessId()), nxMemoryManagerSectionName(platform::currentProcessId() + 1));
}

TEST(MemoryManagerSection, ModulesOfOneProcessShareOneTable) {
  // Two modules attached with the same process id stand for two modules loaded into one process.
  TnxMemoryManagerModule first, second;
  first.attach(platform::currentProcessId());
  second.attach(platform::currentProcessId());
  // The same function pointer and the same pool handle show that both see one table rather than
  // separate ones.
  EXPECT_EQ(first.table().GetMem, second.table().GetMem);
  EXPECT_EQ(first.table().CommittedBlockPools[nxbs4k], second.table().CommittedBlockPools[nxbs4k]);
  void* p = first.table().GetMem(100);
  // An item taken through one module's table is freed through the other's, and the zero result
  // shows the free was accepted.
  EXPECT_EQ(second.table().FreeMem(p), 0) << "one allocator behind both";
  second.detach();
  first.detach();
}

TEST(MemoryManagerSection, JoinerWaitsForTheReadyFlag) {
  nxtest::Watchdog watchdog;
  // An id other than this process's, so the section opened here is new; ASSERT_TRUE(created)
  // checks that.
  const std::uint32_t fakePid = 0x7FFF1234;
  const std::string name = nxMemoryManagerSectionName(fakePid);
  bool created = false;
  TnxMemoryManagerSection* section = nxOpenMemoryManagerSection(name, created);
  ASSERT_TRUE(created);
  // Static so it outlives the creator thread and the joiner's later call. GetPool returns size + 1
  // as a marker that only this table produces.
  static TnxMemoryManagerTable published{};
  published.GetPool = [](std::size_t aSize) -> TnxMemoryPoolHandle { return aSize + 1; };
  // The creator waits 50 ms, then stores the table pointer before it sets the ready flag. With
  // that order the joiner can never see the flag without the table.
  std::thread creator([section] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    section->msTable.store(&published);
    section->msReady.exchange(1);
  });
  TnxMemoryManagerModule joiner;
  const auto start = std::chrono::steady_clock::now();
  // attach has to block until the flag is set. Checking 40 ms, a little under the creator's 50 ms
  // delay, proves it waited.
  joiner.attach(fakePid);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));
  // 7 + 1 = 8 proves the joiner got the published table and not an empty one.
  EXPECT_EQ(joiner.table().GetPool(7), 8u) << "the complete table";
  creator.join();
  joiner.detach();
  // Closes the section opened for the fake id so it does not linger after the test.
  nxCloseMemoryManagerSection(name);
}

TEST(MemoryEntryPoints, ZeroSizesAndNilsDoNothing) {
  EXPECT_EQ(nxGetMem(0), nullptr);
  // Starts at the non-null value 1, so the checks prove the out-parameter forms overwrite the
  // variable.
  void* p = reinterpret_cast<void*>(1);
  nxGetMem(p, 0);
  EXPECT_EQ(p, nullptr);
  nxReallocMem(p, 0);
  EXPECT_EQ(p, nullptr);
  // Reallocating a nil pointer to 10 bytes allocates; reallocating it to 0 then frees and clears
  // it.
  nxReallocMem(p, 10);
  ASSERT_NE(p, nullptr);
  nxReallocMem(p, 0);
  EXPECT_EQ(p, nullptr) << "reallocating to 0 frees";
  // Freeing nil through each entry point, including a pool's DisposeDirect, must do nothing and
  // must not throw.
  nxFreeMem(nullptr);
  nxFreeMemAndNil(p);
  nxGetPool(24).DisposeDirect(nullptr);
}

TEST(MemoryEntryPoints, AllocMemZeroesEverySize) {
  // The sizes span a single byte up to beyond 64 KB.
  for (std::size_t size : {std::size_t(1), std::size_t(3), std::size_t(5), std::size_t(63), std::size_t(1001),
                           std::size_t(32735), std::size_t(70001)}) {
    // The block is first dirtied with 0xFF and freed, so AllocMem may get the same memory back.
    // Seeing zeros then shows it clears memory rather than relying on fresh pages.
    auto* dirty = static_cast<unsigned char*>(nxGetMem(size));
    std::memset(dirty, 0xFF, size);
    nxFreeMem(dirty);
    auto* p = static_cast<unsigned char*>(nxAllocMem(size));
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << size << " at " << i;
    nxFreeMem(p);
  }
}

TEST(MemoryEntryPoints, ReallocKeepsContentsAcrossKinds) {
  // 10 bytes copies the nine letters plus the literal's terminating NUL.
  void* p = nxGetMem(10);
  std::memcpy(p, "abcdefghi", 10);
  // The size grows from 10 bytes to 3 MB and then shrinks to 20. After every step the first 10
  // bytes must be unchanged.
  for (std::size_t size : {std::size_t(100), std::size_t(5000), std::size_t(100000), std::size_t(3000000), std::size_t(20)}) {
    nxReallocMem(p, size);
    ASSERT_EQ(std::memcmp(p, "abcdefghi", 10), 0) << size;
  }
  nxFreeMemAndNil(p);
  EXPECT_EQ(p, nullptr);
}

TEST(MemoryEntryPoints, PoolsAndBlocks) {
  // A 21-byte request yields the pool with handle 24.
  TnxMemoryPool pool = nxGetPool(21);
  EXPECT_EQ(pool.mpHandle, 24u);
  void* item = pool.Alloc();
  std::memset(item, 1, 21);
  // Dispose clears the caller's variable as well as freeing the item.
  pool.Dispose(item);
  EXPECT_EQ(item, nullptr);
  for (int c = 0; c < 6; ++c) {
    // c = 0..4 gives 4096 << c, from 4 KB to 64 KB. c = 5 is taken as 4 MB, not 128 KB.
    const std::size_t size = c == 5 ? (4u << 20) : (4096u << c);
    const TnxBlockPoolHandle blocks = nxCommittedBlockPools(TnxBlockSizeAll(c));
    void* block = nxBlockPoolCommittedAlloc(blocks);
    // Under the own heap a plain committed block is aligned to its own size; under the system heap
    // only to 4096.
    EXPECT_EQ(addr(block) % (kSystemHeap ? 4096 : size), 0u) << c;
    std::memset(block, 0x33, size);
    nxBlockPoolCommittedDispose(blocks, block);
    EXPECT_EQ(block, nullptr);
    // Past the 64 given-back blocks the sanitized variant keeps before it
    // hands them out again.
    for (int round = 0; round < 66; ++round) {
      // The aligned variant must be aligned to its block size in every build and every round.
      void* aligned = nxBlockPoolCommittedAllocAligned(blocks);
      ASSERT_EQ(addr(aligned) % size, 0u) << c << " " << round;
      std::memset(aligned, 0x44, size);
      // Keeps the address so the sanitized build can try a second dispose after the variable has
      // been cleared.
      [[maybe_unused]] void* copy = aligned;
      nxBlockPoolCommittedDisposeAligned(blocks, aligned);
      EXPECT_EQ(aligned, nullptr);
#if NX_SYSTEM_HEAP && NX_SANITIZE
      // In the sanitized system-heap build, disposing the same block twice must raise
      // InvalidPointer every round.
      EXPECT_THROW(nxBlockPoolCommittedDisposeAligned(blocks, copy), platform::InvalidPointer) << c << " " << round;
#endif
    }
  }
  // Under this allocator a mapped view's address equals its handle.
  const TnxMapableBlockHandle h = nxMapableBlockAlloc(nxbs8k);
  void* view = nxMapableBlockMap(h);
  EXPECT_EQ(addr(view), h);
  std::memset(view, 2, 8192);
  nxMapableBlockUnmap(h, view);
  nxMapableBlockFree(h);
  // Static to keep 256 handles off the stack; the batch call must fill every entry with a nonzero
  // handle.
  static TnxMapableBlockHandle batch[256];
  nxMapableBlockAllocBatch(nxbs4k, batch);
  for (TnxMapableBlockHandle b : batch) {
    ASSERT_NE(b, 0u);
    nxMapableBlockFree(b);
  }
  // This build reports no AWE, no forced allocation and no emergency, so a batch mapping has to
  // fail with OutOfMemory.
  EXPECT_FALSE(nxIsAweAvailable());
  EXPECT_FALSE(nxIsAweActive());
  EXPECT_FALSE(nxGetForceAllocated());
  EXPECT_FALSE(nxIsMemoryEmergency());
  EXPECT_THROW(nxMapableBlockMapBatch(batch), platform::OutOfMemory) << "the standard allocator has no batch view";
  auto* zeros = static_cast<const unsigned char*>(nxZeroBlock());
  // Samples the 64 KB zero block every 511 bytes rather than reading every byte.
  for (std::size_t i = 0; i < 65536; i += 511) ASSERT_EQ(zeros[i], 0);
  nxRequestMemoryCleanup();
}

#if !NX_SYSTEM_HEAP
TEST(MemoryEntryPoints, ForeignAndDoubleFreesRaiseInvalidPointer) {
  int local = 0;
  // A stack address was never handed out, so freeing it must be refused.
  EXPECT_THROW(nxFreeMem(&local), platform::InvalidPointer);
  void* p = nxGetMem(40);
  void* copy = p;
  nxFreeMemAndNil(p);
  EXPECT_THROW(nxFreeMem(copy), platform::InvalidPointer) << "a second free of a cached item";
  void* tiny = nxGetMem(3);
  nxFreeMem(tiny);
  EXPECT_THROW(nxFreeMem(tiny), platform::InvalidPointer) << "the same for a 4-byte item";
  void* mid = nxGetMem(100);
  EXPECT_THROW(nxFreeMem(static_cast<char*>(mid) + 16), platform::InvalidPointer) << "inside an item";
  nxFreeMem(mid);
  // The block comes from the 16 KB pool and is disposed into the 8 KB pool, which is refused. The
  // saved original is then disposed into the right pool.
  void* block = nxBlockPoolCommittedAlloc(nxCommittedBlockPools(nxbs16k));
  void* wrong = block;
  EXPECT_THROW(nxBlockPoolCommittedDispose(nxCommittedBlockPools(nxbs8k), wrong), platform::InvalidPointer);
  EXPECT_EQ(wrong, nullptr) << "the variable is cleared first";
  nxBlockPoolCommittedDispose(nxCommittedBlockPools(nxbs16k), block);
  // Neither 12345 nor 4096 was returned by nxMapableBlockAlloc, so both calls must be refused.
  EXPECT_THROW(nxMapableBlockFree(TnxMapableBlockHandle(12345)), platform::InvalidPointer);
  EXPECT_THROW(nxMapableBlockUnmap(TnxMapableBlockHandle(4096), &local), platform::InvalidPointer);
}

TEST(MemoryEntryPoints, SecondFreeOfAnItemBackInItsPageRaisesInvalidPointer) {
  nxRequestMemoryCleanup();  // this thread's cache starts empty
  // More items than the cache holds: the later frees go straight to the pages.
  std::vector<char*> keep, freed;
  std::vector<std::uintptr_t> pages;
  // Sixty 3000-byte items; shifting the address right by 16 groups them by 64 KB page.
  for (int i = 0; i < 60; ++i) {
    auto* p = static_cast<char*>(nxGetMem(3000));
    std::memset(p, 0x5A, 3000);
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(p) >> 16;
    if (std::find(pages.begin(), pages.end(), page) == pages.end()) {
      pages.push_back(page);
      keep.push_back(p);  // keeps its page from being given back
    } else {
      freed.push_back(p);
    }
  }
  // After the cleanup every freed item is back in its page, so a second free of each has to be
  // caught there and not in a cache.
  for (char* p : freed) nxFreeMem(p);
  nxRequestMemoryCleanup();  // the cached ones go back to their pages too
  for (char* p : freed) EXPECT_THROW(nxFreeMem(p), platform::InvalidPointer);
  // None was taken in twice: every item is handed out once.
  std::vector<void*> again;
  // Takes as many items again. Sorting and std::unique show that no address comes back twice, so
  // no item was put back twice.
  for (std::size_t i = 0; i < freed.size(); ++i) again.push_back(nxGetMem(3000));
  std::sort(again.begin(), again.end());
  EXPECT_EQ(std::unique(again.begin(), again.end()), again.end());
  for (void* p : again) nxFreeMem(p);
  // The first item of each page is freed last, so the pages stayed in use while the checks ran.
  for (char* p : keep) nxFreeMem(p);
}
#endif

#if !NX_SYSTEM_HEAP
// In a fresh process: the last detach shuts the allocator down and joins its
// cleanup thread.
TEST(MemoryManagerLifecycleDeathTest, LastDetachShutsDownTheAllocator) {
  // The threadsafe style re-runs the test binary for the child, so the allocator and its cleanup
  // thread start from scratch there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 2 means there is no manager or no cleanup thread, 3 means the manager vanished while
  // the second module was still attached, and 4 means it survived the last detach.
  EXPECT_EXIT(
      {
        nxMemoryManagerAttach();
        TnxMemoryManagerImpl* mm = nxStandardMemoryManager();
        if (!mm || !mm->cleanupThreadRunning()) std::exit(2);
        nxFreeMem(nxGetMem(10));
        TnxMemoryManagerModule other;
        other.attach(platform::currentProcessId());
        nxMemoryManagerDetach();
        if (nxStandardMemoryManager() != mm) std::exit(3);  // another module still uses it
        other.detach();
        std::exit(nxStandardMemoryManager() == nullptr ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

// Eight threads allocate random sizes, hand blocks to each other to free,
// reallocate and check fill patterns; at the end nothing is in use.
TEST(MemoryStress, EightThreadsRandomSizesCrossThreadFrees) {
  nxtest::Watchdog watchdog;
#if !NX_SYSTEM_HEAP
  // Attaches and empties this thread's cache first, so the snapshot taken before matches what is
  // in use after the final cleanup.
  nxMemoryManagerAttach();
  nxRequestMemoryCleanup();  // empties this thread's cache
  TnxMemoryStatistics before{};
  nxStandardMemoryManager()->statistics(before);
#endif
  constexpr int kThreads = 8;
  // Each thread owns one Box, a mutex-guarded inbox where the other threads drop items for the
  // owner to free.
  struct Box {
    std::mutex lock;
    std::vector<std::pair<unsigned char*, std::size_t>> items;
  };
  Box boxes[kThreads];
  std::atomic<int> corrupt{0};
  const auto start = std::chrono::steady_clock::now();
  auto fill = [](unsigned char* p, std::size_t n) {
    // The tag depends on the size, so data from another block or a lost size shows up. For n = 10
    // the tag is 317 mod 256 = 61.
    const unsigned char tag = static_cast<unsigned char>(n * 31 + 7);
    p[0] = tag;
    p[n - 1] = tag;
    // Only the first byte, the last byte and every 4093rd byte are touched, which keeps 1 MB
    // blocks cheap. For n = 1 the first and last byte are the same byte and the loop does not run.
    for (std::size_t i = 1; i < n - 1; i += 4093) p[i] = tag;
  };
  auto check = [](const unsigned char* p, std::size_t n) {
    const unsigned char tag = static_cast<unsigned char>(n * 31 + 7);
    if (p[0] != tag || p[n - 1] != tag) return false;
    for (std::size_t i = 1; i < n - 1; i += 4093)
      if (p[i] != tag) return false;
    return true;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A fixed seed per thread makes each thread's sequence repeatable.
      std::mt19937_64 rng{std::uint64_t(t) * 7919 + 1};
      std::vector<std::pair<unsigned char*, std::size_t>> mine;
      auto randomSize = [&] {
        // Mostly small, some up to 1 MB.
        const unsigned r = unsigned(rng() % 100);
        // About 70% of sizes are up to 256 bytes, 25% up to 32 KB and 5% up to 1 MB.
        if (r < 70) return std::size_t(1 + rng() % 256);
        if (r < 95) return std::size_t(1 + rng() % 32768);
        return std::size_t(1 + rng() % (1u << 20));
      };
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500)) {
        const unsigned op = unsigned(rng() % 10);
        // Half the operations allocate (and so does any operation while the list is empty), 20%
        // reallocate and 30% hand an item to another thread.
        if (op < 5 || mine.empty()) {
          const std::size_t n = randomSize();
          auto* p = static_cast<unsigned char*>(nxGetMem(n));
          fill(p, n);
          mine.emplace_back(p, n);
        } else if (op < 7) {
          auto& e = mine[rng() % mine.size()];
          if (!check(e.first, e.second)) corrupt.fetch_add(1);
          const std::size_t n = randomSize();
          void* p = e.first;
          nxReallocMem(p, n);
          auto* q = static_cast<unsigned char*>(p);
          const std::size_t keep = std::min(n, e.second);
          // After a reallocation the first byte must keep the old tag. The full check runs only
          // when the block did not shrink, because shrinking drops the old last byte.
          if (q[0] != static_cast<unsigned char>(e.second * 31 + 7) || (keep == e.second && !check(q, keep)))
            corrupt.fetch_add(1);
          fill(q, n);
          e = {q, n};
        } else {
          // Hand one to another thread, which frees it.
          const std::size_t k = rng() % mine.size();
          // Adding 1 to 7 modulo 8 always picks one of the other seven threads, never t itself.
          Box& box = boxes[(t + 1 + int(rng() % (kThreads - 1))) % kThreads];
          std::lock_guard<std::mutex> guard(box.lock);
          box.items.push_back(mine[k]);
          // Removes the item by moving the last entry into its slot.
          mine[k] = mine.back();
          mine.pop_back();
        }
        // Keeps at most 64 owned items, which bounds the memory each thread holds.
        if (mine.size() > 64) {
          auto e = mine.back();
          mine.pop_back();
          if (!check(e.first, e.second)) corrupt.fetch_add(1);
          nxFreeMem(e.first);
        }
        // The inbox is swapped out under the lock and its items freed afterwards, so the frees run
        // without holding the lock.
        std::vector<std::pair<unsigned char*, std::size_t>> given;
        {
          std::lock_guard<std::mutex> guard(boxes[t].lock);
          given.swap(boxes[t].items);
        }
        for (auto& e : given) {
          if (!check(e.first, e.second)) corrupt.fetch_add(1);
          nxFreeMem(e.first);
        }
      }
      for (auto& e : mine) {
        if (!check(e.first, e.second)) corrupt.fetch_add(1);
        nxFreeMem(e.first);
      }
    });
  for (auto& th : threads) th.join();
  // Items handed over after their owner's last pass are still in the boxes; the main thread checks
  // and frees them.
  for (Box& box : boxes)
    for (auto& e : box.items) {
      if (!check(e.first, e.second)) corrupt.fetch_add(1);
      nxFreeMem(e.first);
    }
  EXPECT_EQ(corrupt.load(), 0);
#if !NX_SYSTEM_HEAP
  // The cleanup returns cached items first. Then nothing may still be in use, and address space
  // may exceed the starting value by at most 1 MB.
  nxRequestMemoryCleanup();
  TnxMemoryStatistics after{};
  nxStandardMemoryManager()->statistics(after);
  EXPECT_EQ(after.msInUse, before.msInUse) << "nothing leaked";
  EXPECT_LE(after.msAddressSpace, before.msAddressSpace + (1 << 20)) << "the cleanup gave the pages back";
#endif
}
