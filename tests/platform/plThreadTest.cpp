/*
 * Drives TThread through its life: create, started at once or suspended until start, running until
 * terminate, then waitFor and TObject::free. The tests rely on free to stop and join a thread that
 * is still running. LoopThread's body polls terminated once per round and publishes running and
 * rounds as atomics that the test thread reads. ThrowingThread lets an exception escape its body,
 * so fatalException and onTerminate can be checked. Other tests read the kernel nice value after
 * setPriority and swap the function that messageAwareWait calls through a global hook.
 */
#include "plThread.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <stdexcept>

#include "plOs.h"
#include "nxTestWatchdog.h"

using namespace platform;

namespace {

// Loops until terminated; counts its rounds.
class LoopThread : public TThread {
 public:
  using TThread::TThread;
  // These are atomics because the thread body writes them while the test thread polls them.
  std::atomic<int> rounds{0};
  std::atomic<bool> running{false};

 protected:
  void execute() override {
    running = true;
    // terminated is checked once per one-millisecond round, so terminate ends the loop within
    // about a round.
    while (!terminated()) {
      ++rounds;
      sleepMs(1);
    }
  }
};

class ThrowingThread : public TThread {
 public:
  using TThread::TThread;

 protected:
  // Throws at once, so the exception escapes execute and TThread has to catch and keep it.
  void execute() override { throw std::logic_error("body failed"); }
};

template <class F>
bool threadEventually(F aCondition) {
  // Polls for about two seconds with the library's sleepMs; the last call rechecks the condition
  // after the final sleep.
  for (int i = 0; i < 2000 && !aCondition(); ++i) sleepMs(1);
  return aCondition();
}

}  // namespace

TEST(PlThread, StartsAtOnceRunsUntilTerminatedAndFreeJoins) {
  nxtest::Watchdog watchdog;
  auto* t = create<LoopThread>(false);
  ASSERT_TRUE(threadEventually([&] { return t->running.load(); }));
  // threadId is nonzero once the thread has started and differs from the caller's id, so the body
  // runs on a thread of its own.
  EXPECT_NE(t->threadId(), 0u);
  EXPECT_NE(t->threadId(), currentThreadId());
  EXPECT_FALSE(t->finished());
  // handle is an event that stays clear while the thread runs and is set once it has finished.
  EXPECT_EQ(t->handle().wait(0), WaitResult::timeout);

  t->terminate();
  t->waitFor();
  EXPECT_TRUE(t->finished());
  EXPECT_EQ(t->handle().wait(0), WaitResult::signaled);
  // A body that returns normally leaves no stored exception.
  EXPECT_EQ(t->fatalException(), nullptr);
  TObject::free(t);
}

TEST(PlThread, FreeTerminatesARunningThread) {
  nxtest::Watchdog watchdog;
  auto* t = create<LoopThread>(false);
  ASSERT_TRUE(threadEventually([&] { return t->rounds.load() > 0; }));
  TObject::free(t);  // would hang if free did not set the flag before joining
}

TEST(PlThread, SuspendedThreadRunsOnlyAfterStart) {
  nxtest::Watchdog watchdog;
  // Created suspended: after 5 ms the body still has not run and the thread has no id yet.
  auto* t = create<LoopThread>(true);
  sleepMs(5);
  EXPECT_FALSE(t->running.load());
  EXPECT_EQ(t->threadId(), 0u);
  t->start();
  EXPECT_TRUE(threadEventually([&] { return t->running.load(); }));
  TObject::free(t);

  // Freed without a start: the body never runs and nothing waits forever.
  auto* never = create<LoopThread>(true);
  TObject::free(never);
}

TEST(PlThread, EscapedExceptionIsKeptAndTerminationHandlerRunsInTheThread) {
  nxtest::Watchdog watchdog;
  auto* t = create<ThrowingThread>(true);
  std::uint32_t handlerThread = 0;
  TObject* sender = nullptr;
  // The handler records its sender and the thread it runs on; both are read only after waitFor
  // returns.
  t->onTerminate = [&](TObject* aSender) {
    sender = aSender;
    handlerThread = currentThreadId();
  };
  t->start();
  t->waitFor();
  ASSERT_NE(t->fatalException(), nullptr);
  // Rethrowing the stored pointer yields the original logic_error with its message.
  try {
    std::rethrow_exception(t->fatalException());
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "body failed");
  }
  EXPECT_EQ(sender, t);
  // The handler ran on the worker itself, whose id is threadId.
  EXPECT_EQ(handlerThread, t->threadId());
  TObject::free(t);
}

TEST(PlThread, LowerPriorityReachesTheKernelThread) {
  nxtest::Watchdog watchdog;
  // Lowering is always permitted, so the nice value must follow.
  auto* t = create<LoopThread>(true);
  t->setPriority(ThreadPriority::lowest);  // before the start: applied by the thread
  t->start();
  ASSERT_TRUE(threadEventually([&] { return t->running.load(); }));
  errno = 0;
  // On Linux, getpriority with PRIO_PROCESS and a thread id reads that thread's nice value. errno
  // is cleared first because -1 is also a valid nice value.
  const int niceBefore = getpriority(PRIO_PROCESS, static_cast<id_t>(t->threadId()));
  EXPECT_EQ(errno, 0);
  // A positive nice value means a lower priority than the default of zero.
  EXPECT_GT(niceBefore, 0);

  t->setPriority(ThreadPriority::idle);  // while running
  EXPECT_EQ(t->priority(), ThreadPriority::idle);
  // idle must map to a higher nice value than lowest.
  EXPECT_GT(getpriority(PRIO_PROCESS, static_cast<id_t>(t->threadId())), niceBefore);
  TObject::free(t);
}

TEST(PlThread, MessageAwareWaitGoesThroughTheHookWhenInstalled) {
  nxtest::Watchdog watchdog;
  // Static, so the hook lambda can reach it without a capture.
  static std::atomic<int> hookCalls;
  hookCalls = 0;
  Event e(Event::Kind::autoReset);
  e.set();
  EXPECT_EQ(messageAwareWait(e, 0), WaitResult::signaled);
  EXPECT_EQ(messageAwareWait(e, 0), WaitResult::timeout);  // the plain wait consumed it
  // Without a hook, messageAwareWait never calls one, so the counter stays at zero.
  EXPECT_EQ(hookCalls.load(), 0);

  // The hook forwards to the plain wait, so results match the unhooked case and only the counter
  // shows the hook ran.
  setMessageAwareWaitHook([](Event& aEvent, std::uint32_t aTimeout) {
    ++hookCalls;
    return aEvent.wait(aTimeout);
  });
  e.set();
  EXPECT_EQ(messageAwareWait(e, 0), WaitResult::signaled);
  EXPECT_EQ(hookCalls.load(), 1);
  // Removing the hook restores the global state for later tests.
  setMessageAwareWaitHook(nullptr);
  EXPECT_EQ(messageAwareWaitHook(), nullptr);
}
