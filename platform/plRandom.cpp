#include "plRandom.h"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "plErrors.h"

namespace platform {

void randomBytes(void* aBuffer, std::size_t aCount) {
  auto* p = static_cast<std::uint8_t*>(aBuffer);
  while (aCount > 0) {
    const ssize_t n = ::getrandom(p, aCount, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, "getrandom");
    }
    p += n;
    aCount -= static_cast<std::size_t>(n);
  }
}

namespace {

constexpr std::size_t kRandomBufferBytes = 512;

// Bumped in every forked child: a buffer filled under another value was
// filled in (and is still held by) the parent. getpid would cost a system
// call per request.
std::atomic<std::uint64_t> gRandomForkGeneration{1};
std::once_flag gRandomAtForkOnce;

void randomAfterForkInChild() { gRandomForkGeneration.fetch_add(1, std::memory_order_relaxed); }

struct RandomBuffer {
  std::uint8_t bytes[kRandomBufferBytes];
  std::size_t next = kRandomBufferBytes;  // the first byte not yet served
  std::uint64_t generation = 0;
};

thread_local RandomBuffer tRandomBuffer;

}  // namespace

void bufferedRandomBytes(void* aBuffer, std::size_t aCount) {
  if (aCount > kRandomBufferBytes) {
    randomBytes(aBuffer, aCount);
    return;
  }
  std::call_once(gRandomAtForkOnce, [] {
    if (const int rc = ::pthread_atfork(nullptr, nullptr, &randomAfterForkInChild); rc != 0)
      throw OsError(rc, "pthread_atfork");
  });
  RandomBuffer& buffer = tRandomBuffer;
  const std::uint64_t generation = gRandomForkGeneration.load(std::memory_order_relaxed);
  if (buffer.generation != generation || kRandomBufferBytes - buffer.next < aCount) {
    randomBytes(buffer.bytes, kRandomBufferBytes);
    buffer.next = 0;
    buffer.generation = generation;
  }
  std::memcpy(aBuffer, buffer.bytes + buffer.next, aCount);
  // Served bytes are not kept.
  std::memset(buffer.bytes + buffer.next, 0, aCount);
  buffer.next += aCount;
}

}  // namespace platform
