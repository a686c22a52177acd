#include "plRandom.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nxTestWatchdog.h"

using namespace platform;

namespace {

std::uint64_t draw64() {
  std::uint64_t value = 0;
  bufferedRandomBytes(&value, sizeof value);
  return value;
}

bool allZero(const std::uint8_t* aBytes, std::size_t aCount) {
  return std::all_of(aBytes, aBytes + aCount, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Served bytes are cleared in the buffer, so bytes served twice or a region
// never filled come back as zeros. Sizes around the buffer's end force
// refills with bytes left over; the last sizes exceed the buffer.
TEST(PlatformRandom, BufferedRequestsOfEverySizeAreFilledOnce) {
  const std::size_t sizes[] = {8, 500, 20, 8, 511, 16, 512, 9, 513, 8, 300, 300, 300, 4096, 8};
  for (int round = 0; round < 4; ++round)
    for (std::size_t size : sizes) {
      std::vector<std::uint8_t> bytes(size + 2, 0xEE);
      bufferedRandomBytes(bytes.data() + 1, size);
      EXPECT_FALSE(allZero(bytes.data() + 1, size)) << "size " << size;
      EXPECT_EQ(bytes.front(), 0xEE) << "written before the request, size " << size;
      EXPECT_EQ(bytes.back(), 0xEE) << "written past the request, size " << size;
    }
}

TEST(PlatformRandom, BufferedValuesDoNotRepeatAcrossRefills) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) EXPECT_TRUE(seen.insert(draw64()).second) << "value " << i << " repeated";
}

TEST(PlatformRandom, ThreadsAreNeverServedTheSameBytes) {
  std::mutex guard;
  std::set<std::uint64_t> seen;
  bool repeated = false;
  nxtest::runThreads(4, [&](int) {
    std::vector<std::uint64_t> mine(3000);
    for (auto& v : mine) v = draw64();
    const std::lock_guard<std::mutex> lock(guard);
    for (std::uint64_t v : mine) repeated |= !seen.insert(v).second;
  });
  EXPECT_FALSE(repeated);
}

// The parent's buffer holds bytes when it forks; the child must not serve
// the same ones.
TEST(PlatformRandom, ForkedChildRefillsBeforeServing) {
  (void)draw64();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipeEnds[0]);
    std::array<std::uint8_t, 32> bytes{};
    bufferedRandomBytes(bytes.data(), bytes.size());
    _exit(write(pipeEnds[1], bytes.data(), bytes.size()) == ssize_t(bytes.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::array<std::uint8_t, 32> mine{};
  bufferedRandomBytes(mine.data(), mine.size());
  // A child that hangs is killed, not waited for.
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    FAIL() << "the child hung";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::array<std::uint8_t, 32> theirs{};
  ASSERT_EQ(read(pipeEnds[0], theirs.data(), theirs.size()), ssize_t(theirs.size()));
  close(pipeEnds[0]);
  EXPECT_NE(std::memcmp(mine.data(), theirs.data(), mine.size()), 0) << "parent and child served the same bytes";
}
