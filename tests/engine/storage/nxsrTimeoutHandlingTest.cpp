/*
 * Tests the per-thread timeout state: deadline checks that raise code 15461, remaining-time
 * reporting, nested deadlines, the once-a-second callback, priority reduction scopes and hook
 * installation. Each body runs through onFreshThread on a new thread, so no deadline, cancel flag
 * or nesting level carries over from an earlier case. Time moves only through TestClock::Advance.
 */
#include "nxsrTimeoutHandling.h"

#include <gtest/gtest.h>

#include <thread>

#include "nxExpectCode.h"
#include "nxTestClock.h"
#include "nxTestWatchdog.h"
#include "nxllSync.h"
#include "nxsdServerEngine.h"
#include "plThreadPriority.h"

namespace {

// Every case runs on a fresh thread (the state is per thread) with the
// clock under the test's control.
class TimeoutTest : public ::testing::Test {
 protected:
  template <class F>
  void onFreshThread(F&& aBody) {
    nxtest::runThreads(1, [&](int) { aBody(); });
  }
  nxtest::TestClock clock_;
};

// Each row optionally sets a timeout, advances the clock, optionally raises the cancel flag and
// then expects nxCheckTimeout to raise or pass. With a 50 ms timeout, 5 ms left already raises but
// exactly 10 ms left does not. Both 0 and 0xFFFFFFFF mean no deadline, so even 100000000 ms pass.
TEST_F(TimeoutTest, DeadlineTable) {
  struct Case {
    const char* what;
    bool set;
    std::uint32_t timeout;
    std::uint64_t elapsed;
    bool cancelled;
    bool raises;
    const char16_t* text;
  };
  const Case cases[] = {
      {"45 ms into 50", true, 50, 45, false, true, u"The operation could not be completed in the allotted time."},
      {"30 ms into 50", true, 50, 30, false, false, nullptr},
      {"exactly 10 ms left", true, 50, 40, false, false, nullptr},
      {"never set", false, 0, 0, false, true, u"allotted time"},
      {"no deadline (0)", true, 0, 100000000, false, false, nullptr},
      {"no deadline (all ones)", true, 0xFFFFFFFFu, 100000000, false, false, nullptr},
      {"cancelled", true, 0, 0, true, true, u"Processing cancelled"},
  };
  for (const Case& c : cases) {
    // Each row gets its own thread, so the deadline or cancel flag from the row before cannot
    // affect it.
    onFreshThread([&] {
      if (c.set) nxSetTimeout(c.timeout, false);
      nxtest::TestClock::Advance(c.elapsed);
      if (c.cancelled) nxThreadCancelledFlag()->store(true);
      if (c.raises)
        nxtest::expectCode<EnxServerException>([] { nxCheckTimeout(); }, 15461, c.text);
      else
        EXPECT_NO_THROW(nxCheckTimeout()) << c.what;
    });
  }
}

// Remaining time is reported as 0 when no deadline is set, when there is none, and when only 1 ms
// is left.
TEST_F(TimeoutTest, RemainingTime) {
  onFreshThread([] {
    EXPECT_EQ(nxRemainingTimeout(), 0);  // never set
    nxSetTimeout(0, false);
    EXPECT_EQ(nxGetThreadDeadline(), nxNoDeadline);
    EXPECT_EQ(nxRemainingTimeout(), 0);
    nxSetTimeout(500, false);
    nxtest::TestClock::Advance(200);
    EXPECT_EQ(nxRemainingTimeout(), 300);
    nxtest::TestClock::Advance(299);
    EXPECT_EQ(nxRemainingTimeout(), 0);  // 1 ms left
    // 3 weeks is 1814400000 ms, which fits in a signed 32-bit result.
    nxSetTimeout(3u * 7 * 24 * 3600 * 1000, false);  // three weeks still fit
    EXPECT_EQ(nxRemainingTimeout(), 1814400000);
    // 4 weeks is 2419200000 ms, above 2147483647, so the result is clamped to that maximum.
    nxSetTimeout(4u * 7 * 24 * 3600 * 1000, false);  // four weeks do not
    EXPECT_EQ(nxRemainingTimeout(), 2147483647);
    // Once the thread is cancelled, remaining time reads 1.
    nxThreadCancelledFlag()->store(true);
    EXPECT_EQ(nxRemainingTimeout(), 1);
  });
}

// Inside a nesting, an unforced set returns false and keeps the outer deadline. A forced set
// replaces it with now + 5000.
TEST_F(TimeoutTest, NestingKeepsTheOuterDeadline) {
  onFreshThread([] {
    EXPECT_TRUE(nxSetTimeout(100, false));
    const std::int64_t outer = nxGetThreadDeadline();
    nxEnterTimeoutNesting();
    EXPECT_FALSE(nxSetTimeout(5000, false));
    EXPECT_EQ(nxGetThreadDeadline(), outer);
    EXPECT_FALSE(nxSetTimeout(5000, true));
    EXPECT_EQ(nxGetThreadDeadline(), static_cast<std::int64_t>(nxtest::TestClock::Now()) + 5000);
    nxLeaveTimeoutNesting();
    // Leaving more levels than were entered trips an assertion. After that, a set at the outer
    // level returns true again.
    EXPECT_THROW(nxLeaveTimeoutNesting(), platform::AssertionFailed);
    EXPECT_TRUE(nxSetTimeout(100, false));
  });
}

// The first check 2000 ms after the set calls back once. A second check at the same moment does
// not. 999 ms later there is still no call, and at 1001 ms the second call comes.
TEST_F(TimeoutTest, CallbackAtMostOncePerSecond) {
  onFreshThread([] {
    static int calls;
    calls = 0;
    TnxThreadCallback& callback = nxThreadCallback();
    callback.Code = [](void*) { ++calls; };
    callback.Object = &calls;
    nxSetTimeout(0, false);
    nxtest::TestClock::Advance(2000);
    nxCheckTimeout();
    nxCheckTimeout();
    EXPECT_EQ(calls, 1);
    nxtest::TestClock::Advance(999);
    nxCheckTimeout();
    EXPECT_EQ(calls, 1);
    nxtest::TestClock::Advance(2);
    nxCheckTimeout();
    EXPECT_EQ(calls, 2);
    callback = {};
  });
}

// Only the outermost end counts. The inner end just lowers the count, and the final end restores
// the starting priority.
TEST_F(TimeoutTest, PriorityReductionCountsItsScopes) {
  onFreshThread([] {
    const int start = platform::currentThreadPriority();
    nxSetTimeout(0, false);
    nxBeginPriorityReduction(100);
    nxBeginPriorityReduction(100);
    nxEndPriorityReduction();  // inner: only counted, still armed
    nxtest::TestClock::Advance(150);
    nxCheckTimeout();  // takes effect: priority saved, set to normal
    nxEndPriorityReduction();
    EXPECT_EQ(platform::currentThreadPriority(), start);
  });
}

// The module plugs its routines into the hooks of the engine interfaces.
TEST_F(TimeoutTest, HooksInstalledAtStartUpAndRestoredAtShutdown) {
  // After finalize, the cancel-flag hook returns null and the set-timeout hook leaves the deadline
  // at the earlier now + 70.
  onFreshThread([] {
    nxsrTimeoutHandlingInitialize();
    EXPECT_EQ(nxGetThreadCancelFlagHook.load()(), nxThreadCancelledFlag());
    nxSetTimeoutHook.load()(70, false);
    EXPECT_EQ(nxGetThreadDeadline(), static_cast<std::int64_t>(nxtest::TestClock::Now()) + 70);
    nxsrTimeoutHandlingFinalize();
    EXPECT_EQ(nxGetThreadCancelFlagHook.load()(), nullptr);
    nxSetTimeoutHook.load()(5, false);
    EXPECT_EQ(nxGetThreadDeadline(), static_cast<std::int64_t>(nxtest::TestClock::Now()) + 70);
  });
}

}  // namespace
