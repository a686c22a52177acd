// The engine's tick clock owned by a test. Deadlines, lock waits, the
// once-a-second thread callback and the cache's back-off read
// platform::engineTickCount64() and remember what they read (per thread,
// per buffer manager); a test that steers the clock for part of its run
// mixes those memories with the real clock (milliseconds since boot), and
// its verdict then depends on the machine's uptime. So a test that steers
// the clock installs it before it starts the engine or makes the state it
// steers, and keeps it until that is gone:
//
//   class Clocked : public ::testing::Test {
//     nxtest::TestClock clock_;  // a member: from before SetUp to after TearDown
//   };
//   nxtest::TestClock::Advance(2000);         // still until the test moves it
//   nxtest::TestClock::SetStepPerRead(1001);  // or: each read moves it on
//
// One clock at a time per process (a second one fails the test); its state
// is atomic, so engine threads may read it while the test moves it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "plOs.h"

namespace nxtest {

// Later than any real clock (about 31 years after boot): entering a test
// clock only moves time forward, whatever the machine's uptime, as a real
// clock does.
inline constexpr std::uint64_t kTestClockStart = 1'000'000'000'000;

class TestClock {
 public:
  explicit TestClock(std::uint64_t aStart = kTestClockStart, std::uint64_t aStepPerRead = 0) {
    tcNow().store(aStart);
    tcStep().store(aStepPerRead);
    Install(&Read);
  }
  // A source of the test's own (one that records its readers, say), owned
  // the same way.
  explicit TestClock(platform::TickSource aSource) { Install(aSource); }
  // The system's clock again: no test clock was there before this one.
  ~TestClock() { platform::setTickSource(nullptr); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // The clock's value: what reads of a still clock answer.
  static std::uint64_t Now() { return tcNow().load(); }
  static void Set(std::uint64_t aNow) { tcNow().store(aNow); }
  static void Advance(std::uint64_t aMs) { tcNow().fetch_add(aMs); }
  // Every read first moves the clock on by aStep (0: a still clock).
  static void SetStepPerRead(std::uint64_t aStep) { tcStep().store(aStep); }

  // The tick source itself.
  static std::uint64_t Read() {
    const std::uint64_t step = tcStep().load();
    return tcNow().fetch_add(step) + step;
  }

 private:
  static std::atomic<std::uint64_t>& tcNow() {
    static std::atomic<std::uint64_t> now{kTestClockStart};
    return now;
  }
  static std::atomic<std::uint64_t>& tcStep() {
    static std::atomic<std::uint64_t> step{0};
    return step;
  }
  static void Install(platform::TickSource aSource) {
    if (platform::setTickSource(aSource) != &platform::coarseTickCount64) ADD_FAILURE() << "two test clocks at once";
  }
};

}  // namespace nxtest
