/*
 * Exercises the platform lock and event primitives from several threads. CriticalSection is
 * checked with and without a spin count. Its owner can enter it again, and each entry needs its
 * own leave before another thread can take it. Under contention it guards a counter through
 * std::lock_guard. Event is checked in both kinds: an auto-reset event hands one signal to one
 * waiter and is then clear, while a manual-reset event releases every thread already waiting, even
 * when reset at once. The helper eventually lets a test poll waitingThreads until its waiters are
 * parked, and only then signal.
 */
#include "plSync.h"
#include "nxTestWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using platform::CriticalSection;
using platform::Event;
using platform::WaitResult;

namespace {

// Bounded wait until aCondition holds (2 s at most).
template <class F>
bool eventually(F aCondition) {
  // Polls every millisecond, 2000 times, so the bound is about two seconds plus the cost of the
  // checks. The check after the loop catches a condition that turned true during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (aCondition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return aCondition();
}

}  // namespace

TEST(PlatformSync, CriticalSectionIsReentrantAndExclusive) {
  nxtest::Watchdog watchdog;
  // The same ownership checks run with no spinning and with a spin count of 4000.
  for (std::uint32_t spin : {0u, 4000u}) {
    CriticalSection cs(spin);
    cs.enter();
    ASSERT_TRUE(cs.tryEnter());  // re-entry by the owner
    bool otherGotIt = true;
    // tryEnter from a separate thread must fail while the owner holds the section. Joining before
    // the check orders the read of otherGotIt after the thread's write.
    std::thread([&] { otherGotIt = cs.tryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);
    cs.leave();
    std::thread([&] { otherGotIt = cs.tryEnter(); }).join();
    EXPECT_FALSE(otherGotIt);  // still held once
    cs.leave();
    std::thread([&] {
      otherGotIt = cs.tryEnter();
      // On success the helper leaves again, so the section is not left owned by a thread that has
      // ended.
      if (otherGotIt) cs.leave();
    }).join();
    EXPECT_TRUE(otherGotIt);
  }
}

TEST(PlatformSync, CriticalSectionCountsUnderContention) {
  nxtest::Watchdog watchdog;
  // Four threads each add 20000, so 80000 is reached only if no increment is lost. counter is a
  // plain long, so any gap in exclusion shows as a smaller total.
  CriticalSection cs(100);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // std::lock_guard needs cs to offer lock and unlock, so those calls must follow the same
        // counting as enter and leave.
        std::lock_guard guard(cs);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(PlatformSync, AutoResetEventKeepsOneSignalForTheNextWaiter) {
  Event e(Event::Kind::autoReset);
  // wait(0) is a poll: it answers timeout at once while the event is clear.
  EXPECT_EQ(e.wait(0), WaitResult::timeout);
  e.set();
  e.set();  // already set: still one signal
  EXPECT_EQ(e.wait(0), WaitResult::signaled);
  EXPECT_EQ(e.wait(0), WaitResult::timeout);
  // The timed wait must last its full 30 ms; the check accepts 29 ms or more.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(e.wait(30), WaitResult::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(29));
}

TEST(PlatformSync, AutoResetEventReleasesOneWaiterPerSet) {
  nxtest::Watchdog watchdog;
  Event e(Event::Kind::autoReset);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      if (e.wait(5000) == WaitResult::signaled) ++released;
    });
  // Setting only after all three threads are parked in wait means each set meets a waiting thread
  // rather than an idle event.
  ASSERT_TRUE(eventually([&] { return e.waitingThreads() == 3; }));
  e.set();
  e.set();  // back to back: two waiters, neither has run yet
  ASSERT_TRUE(eventually([&] { return released == 2; }));
  // The pause gives a third waiter time to be released by mistake before released is checked to
  // still be 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(released, 2);
  EXPECT_FALSE(e.isSet());
  // The third set frees the last waiter, so every thread ends well within its 5000 ms wait and the
  // joins return.
  e.set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 3);
  EXPECT_FALSE(e.isSet());  // consumed by the last waiter
}

TEST(PlatformSync, ManualResetEventReleasesEveryWaiterEvenWhenResetAtOnce) {
  nxtest::Watchdog watchdog;
  Event e(Event::Kind::manualReset);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      if (e.wait(5000) == WaitResult::signaled) ++released;
    });
  // All four must be waiting before the set. The reset that follows at once then tests that a set
  // releases threads already waiting, not only threads that happen to look at the state in time.
  ASSERT_TRUE(eventually([&] { return e.waitingThreads() == 4; }));
  e.set();
  e.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released, 4);
  // After the reset, a later wait sees the event clear.
  EXPECT_EQ(e.wait(0), WaitResult::timeout);
  e.set();
  EXPECT_EQ(e.wait(0), WaitResult::signaled);
  EXPECT_EQ(e.wait(0), WaitResult::signaled);  // stays set
}

// Each wait(0) in order after the event's construction and the steps before it:
// an open manual gate passes without a lock, an auto event is still consumed.
TEST(PlatformSync, WaitAnswersTheStateLeftByTheLastSetOrReset) {
  struct Case {
    const char* name;
    Event::Kind kind;
    bool initially;
    std::vector<int> steps;  // 1 set, 0 reset, -1 wait expecting timeout, 2 wait expecting signaled
  };
  // Traced: in the fourth case the auto event starts set, and the reset clears it, so the wait
  // times out. The two sets leave one signal, the next wait takes it, and the last wait times out.
  const Case cases[] = {
      {"manual open from the start", Event::Kind::manualReset, true, {2, 2, 0, -1, 1, 2}},
      {"manual closed from the start", Event::Kind::manualReset, false, {-1, 1, 2, 2, 0, -1}},
      {"auto set from the start", Event::Kind::autoReset, true, {2, -1, 1, 2, -1}},
      {"auto reset before the wait", Event::Kind::autoReset, true, {0, -1, 1, 1, 2, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh event per case, built with its starting state, so the cases share no state.
    Event e(c.kind, c.initially);
    for (int step : c.steps) {
      if (step == 1) e.set();
      else if (step == 0) e.reset();
      else EXPECT_EQ(e.wait(0), step == 2 ? WaitResult::signaled : WaitResult::timeout);
    }
  }
}
