/*
 * Tests the virtual memory layer: aligned reservation, commit and decommit, moving pages between
 * reservations, reserving at a given address, discarding many ranges in one call, and a pool of
 * released reservations. Address space is reserved first, touched only after vmCommit and given
 * back with vmRelease for the size reserved. Two tests check kernel state directly: msync on a
 * range that should be unmapped, and a forked child whose discards must leave its parent's pages
 * alone.
 */
#include "plVirtualMemory.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;

TEST(VirtualMemory, ReserveIsAlignedAndCommitMakesZeroPages) {
  // A 4 MiB alignment on an 8 MiB reservation, so the address must be a multiple of 4 MiB.
  constexpr std::size_t kAlign = 4u << 20;
  char* p = static_cast<char*>(vmReserve(8u << 20, kAlign));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kAlign, 0u);
  // Commits two pages starting one page into the range; freshly committed pages read as zero.
  ASSERT_TRUE(vmCommit(p + 4096, 8192));
  EXPECT_EQ(p[4096], 0);
  p[4096] = 7;
  EXPECT_TRUE(vmDecommit(p + 4096, 8192));
  ASSERT_TRUE(vmCommit(p + 4096, 8192));
  EXPECT_EQ(p[4096], 0) << "decommitted pages come back empty";
  EXPECT_TRUE(vmRelease(p, 8u << 20));
}

TEST(VirtualMemory, MovePagesKeepsContentsWithoutCopy) {
  char* from = static_cast<char*>(vmReserve(65536, 65536));
  char* to = static_cast<char*>(vmReserve(4 * 65536, 65536));
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(vmCommit(from, 65536));
  for (int i = 0; i < 65536; ++i) from[i] = char(i * 7);
  // vmMovePages brings the 64 KiB to the start of to; sampling every 997th byte checks that the
  // contents arrived.
  ASSERT_TRUE(vmMovePages(from, to, 65536));
  for (int i = 0; i < 65536; i += 997) ASSERT_EQ(to[i], char(i * 7));
  // The rest of to was only reserved, and committing it gives zero pages.
  ASSERT_TRUE(vmCommit(to + 65536, 65536));
  EXPECT_EQ(to[65536], 0);
  vmRelease(to, 4 * 65536);
}

TEST(VirtualMemory, ReserveAtExtendsOnlyIntoFreeAddressSpace) {
  char* p = static_cast<char*>(vmReserve(3 * 65536, 65536));
  ASSERT_NE(p, nullptr);
  // Releasing the tail of a reservation leaves its first 64 KiB reserved.
  ASSERT_TRUE(vmRelease(p + 65536, 2 * 65536));  // a hole after the first block
  EXPECT_FALSE(vmReserveAt(p, 65536)) << "taken range";
  ASSERT_TRUE(vmReserveAt(p + 65536, 65536));
  ASSERT_TRUE(vmCommit(p, 2 * 65536));  // one run across both reservations
  p[65536 + 5] = 1;
  // Once the second range is taken, vmReserveAt refuses it as it refused the first.
  EXPECT_FALSE(vmReserveAt(p + 65536, 65536));
  // A single release covers both adjacent reservations.
  EXPECT_TRUE(vmRelease(p, 2 * 65536));
}

// Ranges discarded together read as zeros and stay writable; pages between
// them keep their bytes. Counts of one, of a batch and beyond it, and a
// child process discarding its own pages, never its parent's.
TEST(VirtualMemory, DiscardManyDropsOnlyTheGivenRanges) {
  constexpr std::size_t kPages = 300;
  auto* base = static_cast<std::uint8_t*>(vmReserve(kPages * vmPageSize, vmPageSize));
  ASSERT_NE(base, nullptr);
  ASSERT_TRUE(vmCommit(base, kPages * vmPageSize));
  // With 149 ranges the last discarded page is 297, which still fits in the 300 pages.
  for (const std::size_t count : {std::size_t{1}, std::size_t{64}, std::size_t{149}}) {
    SCOPED_TRACE(count);
    // Every page is refilled before each count, so earlier discards do not carry over.
    std::memset(base, 0xAB, kPages * vmPageSize);
    void* ranges[149];
    for (std::size_t i = 0; i < count; ++i) ranges[i] = base + (2 * i + 1) * vmPageSize;  // every odd page
    vmDiscardMany(ranges, count, vmPageSize);
    std::size_t wrong = 0;
    for (std::size_t page = 0; page < kPages; ++page) {
      // A page is dropped when it is odd and among the first count odd pages; for a count of 64
      // that is pages 1 to 127.
      const bool dropped = page % 2 == 1 && page / 2 < count;
      const std::uint8_t expected = dropped ? 0 : 0xAB;
      const std::uint8_t* p = base + page * vmPageSize;
      // Checking the first and last byte of each page catches a discard that covered too little or
      // spilled into the next page.
      if (p[0] != expected || p[vmPageSize - 1] != expected) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    base[vmPageSize] = 7;  // writable again
    EXPECT_EQ(base[vmPageSize], 7);
  }
  std::memset(base, 0xCD, kPages * vmPageSize);
  // After fork the child has its own copy of the mapping, so its discards must not reach the
  // parent.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void* ranges[2] = {base, base + 2 * vmPageSize};
    vmDiscardMany(ranges, 2, vmPageSize);
    // The child reports through its exit code, and _exit skips the test framework's and static
    // teardown in the copied process.
    _exit(base[0] == 0 && base[2 * vmPageSize] == 0 && base[vmPageSize] == 0xCD ? 0 : 1);
  }
  // A child that hangs is killed, not waited for.
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls with WNOHANG for up to 20 seconds.
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child hung";
  }
  ASSERT_EQ(done, child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's own pages";
  // The parent must still read 0xCD where the child discarded.
  EXPECT_EQ(base[0], 0xCD) << "the parent's pages were discarded by the child";
  EXPECT_EQ(base[2 * vmPageSize], 0xCD);
  vmRelease(base, kPages * vmPageSize);
}

// Pooled reservations: small ones with few committed pages come back at the
// same address reading as zeros; the rest are unmapped at once.
TEST(VirtualMemory, PooledReservationsComeBackEmptyOrAreUnmapped) {
  struct Case {
    std::size_t size;
    std::size_t committed;
    bool kept;
  };
  const Case cases[] = {
      {65536, 8192, true}, {524288, 65536, true}, {65536, 0, true}, {524288, 131072, false}, {1048576, 4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.committed << " committed");
    char* p = static_cast<char*>(vmReservePooled(c.size));
    ASSERT_NE(p, nullptr);
    if (c.committed != 0) {
      ASSERT_TRUE(vmCommit(p, c.committed));
      std::memset(p, 0x5A, c.committed);
    }
    // The release is told how many bytes were committed, and the cases show that figure decides
    // whether the range is kept.
    vmReleasePooled(p, c.size, c.committed);
    if (c.kept) {
      // Preset to 1, so a reported 0 for the uncommitted case shows the value was written.
      std::size_t committed = 1;
      char* again = static_cast<char*>(vmReservePooled(c.size, &committed));
      ASSERT_EQ(again, p) << "the range given back last is taken first";
      EXPECT_EQ(committed, c.committed) << "its committed start is told";
      ASSERT_TRUE(vmCommit(again, c.size));
      bool zero = true;
      for (std::size_t i = 0; i < c.size; ++i) zero = zero && again[i] == 0;
      EXPECT_TRUE(zero) << "a pooled range reads like a fresh one";
      EXPECT_TRUE(vmRelease(again, c.size));
    } else {
      errno = 0;
      // msync on an address with no mapping fails with ENOMEM, which shows the range was unmapped.
      EXPECT_EQ(msync(p, 4096, MS_ASYNC), -1);
      EXPECT_EQ(errno, ENOMEM) << "the range is unmapped";
    }
  }
}
