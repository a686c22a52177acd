#include "plVirtualMemory.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

void* vmReserve(std::size_t aSize, std::size_t aAlignment) {
  if (aSize == 0) return nullptr;
  if (aAlignment < vmPageSize) aAlignment = vmPageSize;
  const std::size_t span = aSize + (aAlignment > vmPageSize ? aAlignment : 0);
  void* p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto raw = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (raw + aAlignment - 1) & ~(std::uintptr_t(aAlignment) - 1);
  // Trim the slack on both sides so the reservation is exactly aSize bytes.
  if (aligned > raw) munmap(p, aligned - raw);
  const std::uintptr_t end = raw + span;
  if (end > aligned + aSize) munmap(reinterpret_cast<void*>(aligned + aSize), end - (aligned + aSize));
  return reinterpret_cast<void*>(aligned);
}

bool vmReserveAt(void* aAddress, std::size_t aSize) {
  if (aSize == 0) return false;
  void* p = mmap(aAddress, aSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return false;
  if (p != aAddress) {  // a kernel that took the address as a hint only
    munmap(p, aSize);
    return false;
  }
  return true;
}

bool vmRelease(void* aAddress, std::size_t aSize) { return munmap(aAddress, aSize) == 0; }

namespace {
std::atomic<std::uint64_t> gCommitCalls{0};
}  // namespace

bool vmCommit(void* aAddress, std::size_t aSize) {
  gCommitCalls.fetch_add(1, std::memory_order_relaxed);
  return mprotect(aAddress, aSize, PROT_READ | PROT_WRITE) == 0;
}

std::uint64_t vmCommitCalls() { return gCommitCalls.load(std::memory_order_relaxed); }

bool vmDecommit(void* aAddress, std::size_t aSize) {
  if (madvise(aAddress, aSize, MADV_DONTNEED) != 0) return false;
  return mprotect(aAddress, aSize, PROT_NONE) == 0;
}

bool vmDecommitReadable(void* aAddress, std::size_t aSize) {
  if (madvise(aAddress, aSize, MADV_DONTNEED) != 0) return false;
  return mprotect(aAddress, aSize, PROT_READ) == 0;
}

bool vmReset(void* aAddress, std::size_t aSize) {
#ifdef MADV_FREE
  if (madvise(aAddress, aSize, MADV_FREE) == 0) return true;
#endif
  return true;  // a hint only: keeping the contents is always correct
}

bool vmDiscard(void* aAddress, std::size_t aSize) { return madvise(aAddress, aSize, MADV_DONTNEED) == 0; }

namespace {

// This process's pidfd for process_madvise, with the process it was opened
// in: a child after fork opens its own (the parent's would discard the
// parent's pages). -1 once the system refused the call.
std::atomic<int> gDiscardPidfd{-2};
std::atomic<pid_t> gDiscardPid{0};

int discardPidfd() {
  const pid_t pid = getpid();
  int fd = gDiscardPidfd.load(std::memory_order_acquire);
  if (fd == -1) return -1;
  if (fd >= 0 && gDiscardPid.load(std::memory_order_acquire) == pid) return fd;
  const int opened = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (opened < 0) {
    gDiscardPidfd.store(-1, std::memory_order_release);
    return -1;
  }
  if (!gDiscardPidfd.compare_exchange_strong(fd, opened, std::memory_order_acq_rel)) {
    close(opened);  // another thread was first
    return gDiscardPidfd.load(std::memory_order_acquire);
  }
  gDiscardPid.store(pid, std::memory_order_release);
  return opened;
}

}  // namespace

void vmDiscardMany(void* const* aAddresses, std::size_t aCount, std::size_t aSize) {
  constexpr std::size_t kBatch = 64;
  iovec ranges[kBatch];
  for (std::size_t first = 0; first < aCount; first += kBatch) {
    const std::size_t n = aCount - first < kBatch ? aCount - first : kBatch;
    const int fd = n > 1 ? discardPidfd() : -1;
    if (fd >= 0) {
      std::size_t bytes = 0;
      for (std::size_t i = 0; i < n; ++i) {
        ranges[i].iov_base = aAddresses[first + i];
        ranges[i].iov_len = aSize;
        bytes += aSize;
      }
      const long done = syscall(SYS_process_madvise, fd, ranges, n, MADV_DONTNEED, 0u);
      if (done == static_cast<long>(bytes)) continue;
      if (done < 0) gDiscardPidfd.store(-1, std::memory_order_release);  // refused: one range per call from now
    }
    // Again one by one: discarding a range twice does no harm.
    for (std::size_t i = 0; i < n; ++i) vmDiscard(aAddresses[first + i], aSize);
  }
}

bool vmProtectReadOnly(void* aAddress, std::size_t aSize) { return mprotect(aAddress, aSize, PROT_READ) == 0; }

bool vmLock(void* aAddress, std::size_t aSize) { return mlock(aAddress, aSize) == 0; }

bool vmMovePages(void* aFrom, void* aTo, std::size_t aSize) {
  if (aSize == 0 || aFrom == aTo) return true;
  void* p = mremap(aFrom, aSize, aSize, MREMAP_MAYMOVE | MREMAP_FIXED, aTo);
  return p == aTo;
}

namespace {

constexpr std::size_t kPoolRangeLimit = 524288;   // the largest reservation kept
constexpr std::size_t kPoolCommitLimit = 65536;   // more committed: zeroing costs more than unmapping
constexpr std::size_t kPoolCapacity = 64;

struct VmPoolEntry {
  void* address;
  std::size_t size;
  std::size_t committed;  // from the start, zeroed
};

struct VmPool {
  std::mutex lock;
  std::size_t count = 0;
  VmPoolEntry entries[kPoolCapacity];
};

VmPool& vmPool() {
  static VmPool pool;  // a function-local object: made on first use, never torn down before its users
  return pool;
}

}  // namespace

void* vmReservePooled(std::size_t aSize, std::size_t* aCommitted) {
  if (aCommitted) *aCommitted = 0;
  if (aSize <= kPoolRangeLimit) {
    VmPool& pool = vmPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    for (std::size_t i = pool.count; i-- > 0;)
      if (pool.entries[i].size == aSize) {
        void* p = pool.entries[i].address;
        if (aCommitted) *aCommitted = pool.entries[i].committed;
        pool.entries[i] = pool.entries[--pool.count];
        return p;
      }
  }
  return vmReserve(aSize);
}

void vmReleasePooled(void* aAddress, std::size_t aSize, std::size_t aCommitted) {
  if (!aAddress) return;
  if (aSize <= kPoolRangeLimit && aCommitted <= kPoolCommitLimit && aCommitted <= aSize) {
    VmPool& pool = vmPool();
    std::unique_lock<std::mutex> guard(pool.lock);
    if (pool.count < kPoolCapacity) {
      guard.unlock();
      std::memset(aAddress, 0, aCommitted);
      guard.lock();
      if (pool.count < kPoolCapacity) {
        pool.entries[pool.count++] = {aAddress, aSize, aCommitted};
        return;
      }
    }
  }
  vmRelease(aAddress, aSize);
}

}  // namespace platform
