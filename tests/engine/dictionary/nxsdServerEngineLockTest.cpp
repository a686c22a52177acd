// Session lock, guarded call, time-out hooks, fatal latch and session
// statistics, with hooks that stand in for the storage layer's deadline
// routines and record what the lock does with them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxsdServerEngine.h"
#include "plOs.h"
#include "plString.h"
#include "nxExpectCode.h"
#include "nxFakeServerEngine.h"
#include "nxTestClock.h"
#include "nxTestWatchdog.h"

namespace {

// ---- Recording hooks ------------------------------------------------------------

thread_local std::atomic<bool> tCancelFlag{false};
// Counts calls to the cancel-flag hook, so a test can check that the lock fetches the flag at its
// outermost entry only and not at each nested one.
std::atomic<int> gCancelFlagFetches{0};
// Filled only while gTraceOn is set and only from the thread stored in gTraceThread, so hook calls
// made on helper threads never appear in the expected sequences.
std::vector<std::string> gHookTrace;  // the main thread's hook calls
std::atomic<bool> gTraceOn{false};
std::atomic<std::uint32_t> gTraceThread{0};

// Appends only when tracing is on and the caller is the thread recorded in SetUp; calls from any
// other thread are dropped, so the plain vector is only written from that one thread.
void trace(const std::string& aText) {
  if (gTraceOn && platform::currentThreadId() == gTraceThread) gHookTrace.push_back(aText);
}

// Records the deadline and the force marker as text, for example "timeout 5000", and returns true.
bool recordSetTimeout(TnxWord32 aTimeout, bool aForce) {
  trace("timeout " + std::to_string(aTimeout) + (aForce ? " force" : ""));
  return true;
}
void recordEnterNesting() { trace("enter"); }
void recordLeaveNesting() { trace("leave"); }
// Hands out the calling thread's own thread_local flag, so each thread that takes the lock gets a
// different flag, and counts each fetch.
std::atomic<bool>* recordCancelFlag() {
  ++gCancelFlagFetches;
  return &tCancelFlag;
}

// Points all four storage-layer hooks at the recorders; TearDown puts the defaults back with
// nxResetTimeoutHooks.
void installRecordingHooks() {
  nxSetTimeoutHook = &recordSetTimeout;
  nxEnterTimeoutNestingHook = &recordEnterNesting;
  nxLeaveTimeoutNestingHook = &recordLeaveNesting;
  nxGetThreadCancelFlagHook = &recordCancelFlag;
}

// Builds an exception from the code alone and returns its message, which is the text the exception
// class gives that code when no message is passed.
nxString pendingMessage(TnxResult aCode) { return EnxBaseException(aCode).Message(); }

// Failed-cleanup handler that records how many times it ran and on which thread, so tests can
// check that it runs once and where.
struct Cleanup {
  std::atomic<int> runs{0};
  std::atomic<std::uint32_t> thread{0};
  void Run(platform::TObject*) {
    ++runs;
    thread = platform::currentThreadId();
  }
};

// Fixture with one fake engine and session, a statistics record, a lock whose failed-cleanup event
// calls cleanup.Run, and a time-out object with a 5000 deadline whose operations go through that
// lock.
class SessionLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks, counters and trace thread are set before the lock and object exist, so nothing
    // they do can reach the previous test's state.
    installRecordingHooks();
    gCancelFlagFetches = 0;
    gHookTrace.clear();
    gTraceThread = platform::currentThreadId();
    // Assigns the main thread's copy only, since the flag is thread_local.
    tCancelFlag = false;
    engine = platform::create<TnxFakeServerEngine>();
    session = platform::create<TnxFakeSession>(engine);
    stats = platform::create<TnxSessionStats>(u"learner", u"test");
    lockObject = platform::create<TnxSimpleLock>(TnxFailedCleanupEvent::Of<&Cleanup::Run>(&cleanup), stats);
    // Owned through the interface pointer from here on; lock.reset() in TearDown releases it.
    lock = TnxIntfPtr<InxSimpleLock>(static_cast<InxSimpleLock*>(lockObject));
    // The deadline 5000 is what the set-timeout hook later records as "timeout 5000".
    object = platform::create<TnxFakeTimeoutObject>(session, lock.get(), 5000);
  }
  void TearDown() override {
    gTraceOn = false;
    // Frees in the reverse order of creation: the object was made with the session and the lock,
    // so it goes first, and the engine goes last.
    TnxAbstractServerObject::Free(object);
    lock.reset();
    TnxAbstractServerObject::Free(session);
    platform::TObject::free(engine);
    nxResetTimeoutHooks();
    // Cleared so that a latch set by one test does not refuse the calls of the tests after it.
    nxFatalError = false;
  }

  // Runs aBody on another thread and waits for it.
  template <class F>
  static void onOtherThread(F&& aBody) {
    std::thread t(std::forward<F>(aBody));
    // Joined at once, so the body's expectations have all run before the test goes on.
    t.join();
  }

  Cleanup cleanup;
  TnxFakeServerEngine* engine = nullptr;
  TnxFakeSession* session = nullptr;
  TnxSessionStats* stats = nullptr;  // the process-wide list keeps it
  TnxSimpleLock* lockObject = nullptr;
  TnxIntfPtr<InxSimpleLock> lock;
  TnxFakeTimeoutObject* object = nullptr;
};

// ---- Exclusion ------------------------------------------------------------------

TEST_F(SessionLock, SecondThreadIsRefusedAtOnce) {
  nxtest::Watchdog watchdog;
  // The main thread holds the lock for the whole time the other thread tries to get in.
  lock->Lock();
  onOtherThread([&] {
    const auto start = std::chrono::steady_clock::now();
    // A second thread is refused with nxErrReentered instead of being made to wait.
    nxtest::expectCode([&] { lock->Lock(); }, nxErrReentered);
    // Through a public operation of an object of the same session too.
    nxtest::expectCode([&] { object->Call([] { return 0; }); }, nxErrReentered);
    nxtest::expectCode([&] { object->OptionSet(u"a", u"b"); }, nxErrReentered);
    // Not waiting for the holder: well under the time the holder keeps it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    TnxResult result = 0;
    // Unlocking from a thread that does not hold the lock is refused as well, and leaves the
    // holder's count untouched.
    nxtest::expectCode([&] { result = lock->Unlock(result); }, nxErrReentered);
  });
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 1);
  TnxResult result = 0;
  // Unlock takes the running result and hands it back, here 0 unchanged because nothing was
  // cancelled.
  result = lock->Unlock(result);
  EXPECT_EQ(result, 0);
  // Free again: the other thread gets in.
  onOtherThread([&] { EXPECT_EQ(object->Call([] { return 0; }), 0); });
}

// Eight threads make 2000 calls each; every attempt either enters or is refused at once.
TEST_F(SessionLock, ManyThreadsNeverShareTheLock) {
  nxtest::Watchdog watchdog;
  std::atomic<int> inside{0}, overlaps{0}, entered{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        try {
          object->Call([&] {
            // A nonzero value before the increment means another thread was inside the work at the
            // same moment.
            if (inside.fetch_add(1) != 0) ++overlaps;
            inside.fetch_sub(1);
            return 0;
          });
          ++entered;
        } catch (const EnxBaseException& e) {
          EXPECT_EQ(e.ErrorCode(), nxErrReentered);
          ++refused;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  // Every attempt is accounted for: 8 × 2000 = 16000 entered plus refused.
  EXPECT_EQ(entered + refused, 8 * 2000);
  EXPECT_GT(entered, 0);
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 0);
  // Only entered calls reach the statistics; refused attempts add nothing to sscCalls.
  EXPECT_EQ(stats->Update()[sscCalls], entered.load());
}

TEST_F(SessionLock, ReentryTouchesStatisticsAndCancelFlagOnce) {
  tCancelFlag = true;  // the thread's own value, kept across the call
  // The outermost Lock saves the thread's flag value and puts the lock's own state, not failed, in
  // its place.
  lock->Lock();
  EXPECT_FALSE(tCancelFlag);  // the lock's (not failed) state while held
  lock->Lock();
  lock->Lock();
  // Three Locks but one fetch: the nested entries do not touch the cancel flag again.
  EXPECT_EQ(gCancelFlagFetches, 1);
  EXPECT_EQ(TnxSessionStats::Current(), stats);
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 3);
  TnxResult result = 0;
  result = lock->Unlock(result);
  result = lock->Unlock(result);
  // After two of three Unlocks the count is still 1, so the statistics stay current.
  EXPECT_EQ(TnxSessionStats::Current(), stats);
  EXPECT_FALSE(tCancelFlag);
  result = lock->Unlock(result);
  // The final Unlock clears the current statistics and restores the thread's saved true.
  EXPECT_EQ(TnxSessionStats::Current(), nullptr);
  EXPECT_TRUE(tCancelFlag);
  // The three nested Locks count as one call.
  EXPECT_EQ(stats->Update()[sscCalls], 1);
}

// ---- Cancelling -------------------------------------------------------------------

TEST_F(SessionLock, FailedDuringACallCancelsItOnce) {
  nxtest::Watchdog watchdog;
  bool flagSeen = false;
  const TnxResult result = object->Call([&] {
    // Failed from another thread while this one holds the lock sets the flag fetched at this
    // thread's entry.
    onOtherThread([&] { lock->Failed(false, false); });
    // The storage layer's next time-out check sees this.
    flagSeen = tCancelFlag;
    return 0;
  });
  EXPECT_TRUE(flagSeen);
  // The work returned 0, but the pending cancel replaces it with nxErrTimeout at the unlock.
  EXPECT_EQ(result, nxErrTimeout);
  EXPECT_EQ(platform::toUtf8(pendingMessage(nxErrTimeout)),
            "DazavAV: Processing cancelled. Operation may have partially or fully succeeded [$3C65/15461]");
  // The final unlock put back the main thread's saved value, false.
  EXPECT_FALSE(tCancelFlag);
  // A failing call keeps its own code; the next call runs normally.
  EXPECT_EQ(object->Call([] { return 0; }), 0);
  const TnxResult failing = object->Call([&] {
    lock->Failed(false, false);
    return nxErrObjectNotFound;
  });
  // The work's own nonzero code is kept instead of being replaced by nxErrTimeout, and the cancel
  // does not carry over to the next call.
  EXPECT_EQ(failing, nxErrObjectNotFound);
  EXPECT_EQ(object->Call([] { return 0; }), 0);
}

TEST_F(SessionLock, FailedWhenIdleRefusesTheNextCallOnce) {
  // Failed while no thread holds the lock leaves a cancel that the next Lock turns into a refusal.
  lock->Failed(false, false);
  nxtest::expectCode([&] { object->Call([] { return 0; }); }, nxErrTimeout, u"Processing cancelled [");
  EXPECT_EQ(object->Call([] { return 0; }), 0);
  // A non-permanent failure never runs the failed-cleanup handler.
  EXPECT_EQ(cleanup.runs, 0);
  // The refused call is not counted; only the call after it is.
  EXPECT_EQ(stats->Update()[sscCalls], 1);
}

TEST_F(SessionLock, PermanentFailureWhenIdleRunsTheCleanupAtOnceAndWaits) {
  nxtest::Watchdog watchdog;
  std::thread signaller;
  std::atomic<bool> signalled{false};
  // Handler that checks its sender is the failing lock and starts a thread which, after 50 ms,
  // sets signalled and calls SetFailedCleanupDone.
  struct Signalling {
    InxSimpleLock* lock = nullptr;
    std::thread* signaller;
    std::atomic<bool>* signalled;
    int runs = 0;
    void Run(platform::TObject* aSender) {
      ++runs;
      // The sender is the TnxSimpleLock itself, cast to the interface to compare with the stored
      // pointer.
      EXPECT_EQ(static_cast<InxSimpleLock*>(static_cast<TnxSimpleLock*>(aSender)), lock);
      *signaller = std::thread([this] {
        platform::sleepMs(50);
        *signalled = true;
        lock->SetFailedCleanupDone();
      });
    }
  } signalling{nullptr, &signaller, &signalled};
  // Made with no statistics record, which the lock accepts.
  auto* failing = platform::create<TnxSimpleLock>(TnxFailedCleanupEvent::Of<&Signalling::Run>(&signalling), nullptr);
  TnxIntfPtr<InxSimpleLock> failingLock(static_cast<InxSimpleLock*>(failing));
  // Filled in after creation, since the handler needs the interface pointer that only exists once
  // the lock does.
  signalling.lock = failingLock.get();
  // Permanent with the lock idle: the handler runs at once, and with the second argument true
  // Failed returns only after SetFailedCleanupDone, so signalled is already set.
  failingLock->Failed(true, true);
  EXPECT_TRUE(signalled);  // returned only after the signal
  EXPECT_EQ(signalling.runs, 1);
  failingLock->Failed(true, false);
  failingLock->Failed(false, false);
  // Further failures, permanent or not, do not run the handler a second time.
  EXPECT_EQ(signalling.runs, 1);
  EXPECT_TRUE(failingLock->IsFailedPermanent());
  nxtest::expectCode([&] { failingLock->Lock(); }, nxErrInvalidHandle,
                     u"This session has been marked as permanently failed");
  // Joins the thread the handler started, which has finished its work by now.
  signaller.join();
}

TEST_F(SessionLock, PermanentFailureDuringACallRunsTheCleanupAtTheFinalUnlock) {
  nxtest::Watchdog watchdog;
  lock->Lock();
  lock->Lock();
  // A permanent failure while the lock is held sets the holder's flag but puts off the cleanup.
  onOtherThread([&] { lock->Failed(true, false); });
  EXPECT_TRUE(tCancelFlag);
  EXPECT_EQ(cleanup.runs, 0);
  TnxResult result = 0;
  // The inner Unlock leaves the count at 1, so the cleanup still waits.
  result = lock->Unlock(result);
  EXPECT_EQ(cleanup.runs, 0);
  // The final Unlock runs the cleanup, on the thread that held the lock.
  result = lock->Unlock(result);
  EXPECT_EQ(cleanup.runs, 1);
  EXPECT_EQ(cleanup.thread, platform::currentThreadId());
  EXPECT_EQ(result, 0);  // a permanent failure does not rewrite the result
  nxtest::expectCode([&] { object->Call([] { return 0; }); }, nxErrInvalidHandle,
                     u"This session has been marked as permanently failed");
  // A repeated permanent failure after the cleanup does not run it again.
  lock->Failed(true, false);
  EXPECT_EQ(cleanup.runs, 1);
}

TEST_F(SessionLock, PermanentFailureRacingWithEntriesRunsTheCleanupExactlyOnce) {
  nxtest::Watchdog watchdog;
  // Fifty rounds give the failure many chances to land between a worker's Lock and Unlock.
  for (int round = 0; round < 50; ++round) {
    Cleanup counted;
    auto* raced = platform::create<TnxSimpleLock>(TnxFailedCleanupEvent::Of<&Cleanup::Run>(&counted), nullptr);
    TnxIntfPtr<InxSimpleLock> racedLock(static_cast<InxSimpleLock*>(raced));
    // Four workers plus the main thread, so the failure is sent while the entries are under way.
    std::latch start(5);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 50; ++i) {
          // Once the lock has failed, Lock raises; the workers swallow that and keep trying.
          try {
            racedLock->Lock();
            TnxResult result = 0;
            result = racedLock->Unlock(result);
          } catch (const EnxBaseException&) {
          }
        }
      });
    start.arrive_and_wait();
    // Whether the cleanup runs here at once or at a worker's final Unlock, the round expects
    // exactly one run.
    racedLock->Failed(true, false);
    for (auto& t : threads) t.join();
    EXPECT_EQ(counted.runs, 1) << "round " << round;
    // The main thread never took this lock, so its count stays 0.
    EXPECT_EQ(raced->LockCountOfCurrentThread(), 0);
  }
}

// ---- Fatal latch and hooks ------------------------------------------------------

TEST_F(SessionLock, FatalLatchRefusesEveryCall) {
  // The global latch makes every guarded call raise nxErrTransactionCorrupt.
  nxFatalError = true;
  nxtest::expectCode([&] { object->Call([] { return 0; }); }, nxErrTransactionCorrupt,
                     u"A fatal error has occurred. Server operations are suspended until the server is restarted. "
                     u"Check exception log at server for further information");
  // The refused call never took the lock.
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 0);
  nxFatalError = false;
  EXPECT_EQ(object->Call([] { return 0; }), 0);
}

TEST_F(SessionLock, GuardedCallOrderAndConversion) {
  // Records the main thread's hook calls from here on.
  gTraceOn = true;
  const TnxResult result = object->Call([&] {
    trace("work");
    EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 1);
    return 0;
  });
  EXPECT_EQ(result, 0);
  // The deadline is set, then the nesting is entered, the work runs and the nesting is left.
  EXPECT_EQ(gHookTrace, (std::vector<std::string>{"timeout 5000", "enter", "work", "leave"}));
  // An exception of the work becomes the result; the lock is free afterwards.
  gHookTrace.clear();
  // With deadline 0 the hook records "timeout 0", which shows the deadline comes from the object.
  object->SetTimeout(0);
  const TnxResult failed = object->Call([&]() -> TnxResult {
    trace("work");
    throw EnxBaseException(nxErrInvalidTableName, u"no such thing");
  });
  // The thrown exception does not escape Call; its code becomes the result and the nesting is
  // still left.
  EXPECT_EQ(failed, nxErrInvalidTableName);
  EXPECT_EQ(gHookTrace, (std::vector<std::string>{"timeout 0", "enter", "work", "leave"}));
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 0);
  // A refused lock raises before the nesting is entered.
  gHookTrace.clear();
  lock->Failed(false, false);
  nxtest::expectCode([&] { object->Call([] { return 0; }); }, nxErrTimeout);
  // The deadline is set before the Lock, but the refusal raises before "enter", so there is no
  // "leave" either.
  EXPECT_EQ(gHookTrace, (std::vector<std::string>{"timeout 0"}));
}

// Every ended call counts, a failed and a nested one too; the thread's own
// count leaves out another thread's calls.
TEST_F(SessionLock, EndedCallsAreCountedForTheProcessAndTheThread) {
  const std::uint64_t all = nxServerCallsEnded();
  const std::uint64_t mine = nxServerCallsEndedOnThisThread();
  EXPECT_EQ(object->Call([] { return 0; }), 0);
  EXPECT_EQ(object->Call([]() -> TnxResult { throw EnxBaseException(nxErrInvalidTableName, u"no such thing"); }),
            nxErrInvalidTableName);
  // The outer call and the nested one both count: 1 + 1 + 2 = 4 ended calls.
  EXPECT_EQ(object->Call([&] { return object->Call([] { return 0; }); }), 0);
  EXPECT_EQ(nxServerCallsEnded() - all, 4u);
  EXPECT_EQ(nxServerCallsEndedOnThisThread() - mine, 4u);
  onOtherThread([&] { EXPECT_EQ(object->Call([] { return 0; }), 0); });
  EXPECT_EQ(nxServerCallsEnded() - all, 5u);
  // The other thread's call raises the process total to 5 but leaves this thread's count at 4.
  EXPECT_EQ(nxServerCallsEndedOnThisThread() - mine, 4u);
}

TEST_F(SessionLock, DefaultHooksSetNoDeadlineAndHandOutNoFlag) {
  nxResetTimeoutHooks();
  // The default flag hook hands out null, so the lock has no thread flag to set.
  EXPECT_EQ(nxGetThreadCancelFlagHook.load()(), nullptr);
  EXPECT_EQ(nxSetTimeoutHook.load(), &nxDefaultSetTimeoutHook);
  EXPECT_EQ(nxEnterTimeoutNestingHook.load(), &nxDefaultTimeoutNestingHook);
  EXPECT_EQ(nxLeaveTimeoutNestingHook.load(), &nxDefaultTimeoutNestingHook);
  tCancelFlag = false;
  // Without a flag a cancel still reaches the result at the unlock.
  const TnxResult result = object->Call([&] {
    onOtherThread([&] { lock->Failed(false, false); });
    return 0;
  });
  // Even without a flag, the cancel turns the work's 0 into nxErrTimeout at the unlock.
  EXPECT_EQ(result, nxErrTimeout);
  EXPECT_FALSE(tCancelFlag);
  // The recording flag hook is no longer installed, so it is never called.
  EXPECT_EQ(gCancelFlagFetches, 0);
}

// ---- Time-out object operations -------------------------------------------------

TEST_F(SessionLock, CloseRunsUnderTheLock) {
  nxtest::Watchdog watchdog;
  // A second object on the same session and lock, with deadline 0.
  auto* other = platform::create<TnxFakeTimeoutObject>(session, lock.get(), 0);
  lock->Lock();
  // Close returns nxErrReentered instead of raising while another thread holds the lock, and the
  // object is left alone.
  onOtherThread([&] { EXPECT_EQ(TnxAbstractServerObject::Close(other), nxErrReentered); });
  EXPECT_FALSE(other->Destroying());
  TnxResult result = 0;
  result = lock->Unlock(result);
  // Once the lock is free, Close succeeds and does not leave the lock held.
  EXPECT_EQ(TnxAbstractServerObject::Close(other), 0);
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 0);
  // Closing a null object returns 0.
  EXPECT_EQ(TnxAbstractServerObject::Close(nullptr), 0);
}

TEST_F(SessionLock, ObjectClosedInsideItsOwnCallIsReleasedAfterTheUnlock) {
  auto* other = platform::create<TnxFakeTimeoutObject>(session, lock.get(), 0);
  bool flag = false;
  // The flag becomes true once the object is destroyed.
  other->SetDestroyFlag(&flag);
  const TnxResult result = other->Call([&] {
    // Closing the object inside its own call returns 0 and destroys it before the call ends.
    EXPECT_EQ(TnxAbstractServerObject::Close(other), 0);
    EXPECT_TRUE(flag);
    // A second Close of the same object is refused with nxErrReentered.
    EXPECT_EQ(TnxAbstractServerObject::Close(other), nxErrReentered);
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lockObject->LockCountOfCurrentThread(), 0);
}

// A still clock, the test's from before the lock is made.
class SessionLockClock : public SessionLock {
 protected:
  // A member of the fixture, so it is set up before SetUp runs and the lock and object are made
  // while the clock reads 5000.
  nxtest::TestClock clock_{5000};
};

TEST_F(SessionLockClock, OptionOperationsAndLastLocked) {
  // Each option operation is a guarded call of its own.
  EXPECT_EQ(object->OptionSet(u"Mode", u"fast"), 0);
  nxString value;
  EXPECT_EQ(object->OptionGet(u"Mode", value), 0);
  EXPECT_EQ(platform::toUtf8(value), "fast");
  // A missing option returns nxErrObjectNotFound and clears the output value.
  EXPECT_EQ(object->OptionGetEffective(u"Missing", value), nxErrObjectNotFound);
  EXPECT_TRUE(value.empty());
  EXPECT_EQ(stats->Update()[sscCalls], 3);  // option operations are calls too
  // The end of the last call, and the clock itself while the lock is held.
  nxtest::TestClock::Set(6000);
  // At 6000 with the lock free, LastLocked still gives 5000, the time the last call ended.
  EXPECT_EQ(object->LastLocked(), 5000u);
  lock->Lock();
  nxtest::TestClock::Set(7000);
  // While the lock is held, LastLocked follows the clock, here 7000.
  EXPECT_EQ(object->LastLocked(), 7000u);
  TnxResult result = 0;
  result = lock->Unlock(result);
  nxtest::TestClock::Set(8000);
  // The Unlock at 7000 is what is kept; moving the clock on to 8000 does not change it.
  EXPECT_EQ(object->LastLocked(), 7000u);
  EXPECT_EQ(object->atoSessionRequest(7), 0);
  EXPECT_EQ(object->BeginTimeoutBatch(), -1);
  EXPECT_EQ(object->EndTimeoutBatch(), -1);
}

// ---- Statistics -------------------------------------------------------------------

TEST(SessionStats, CountOutsideACallChangesNothing) {
  auto* stats = platform::create<TnxSessionStats>(u"u", u"here");
  const TnxSessionStatsCounters before = stats->Update();
  // With no call running on this thread, Count is dropped.
  TnxSessionStats::Count(sscBlocksRead, 5);
  EXPECT_EQ(stats->Update(), before);
  // CallStarted makes this record current for the thread, so Count adds to it.
  stats->CallStarted();
  TnxSessionStats::Count(sscBlocksRead, 5);
  TnxSessionStats::Count(sscStatements, 1);
  stats->CallEnded();
  // After CallEnded, Count is dropped again, so blocks read stays 5 and not 10.
  TnxSessionStats::Count(sscBlocksRead, 5);
  const TnxSessionStatsCounters after = stats->Update();
  EXPECT_EQ(after[sscBlocksRead], 5);
  EXPECT_EQ(after[sscStatements], 1);
  EXPECT_EQ(after[sscCalls], 1);
  EXPECT_EQ(TnxSessionStats::Current(), nullptr);
}

TEST(SessionStats, UpdateDuringACallIncludesTheTimeSoFarAndTheEndAddsTheRest) {
  nxtest::Watchdog watchdog;
  auto* stats = platform::create<TnxSessionStats>(u"u", u"here");
  stats->CallStarted();
  // 40 ms of wall time pass inside the call before the read.
  platform::sleepMs(40);
  // A reader on another thread, as a monitoring tool would be.
  TnxSessionStatsCounters during{};
  const auto beforeRead = std::chrono::steady_clock::now();
  // A read from another thread during the call includes the time the running call has taken so
  // far.
  std::thread([&] { during = stats->Update(); }).join();
  const auto afterRead = std::chrono::steady_clock::now();
  EXPECT_GE(during[sscTime], 40);
  EXPECT_EQ(stats->CurrentThread(), platform::currentThreadId());
  // Spend 30 ms of CPU time inside the call.
  const std::uint64_t cpuStart = platform::threadCpuTimeNs();
  // Spins until both 30 ms of thread CPU time and 30 ms of wall time since the read have passed.
  while (platform::threadCpuTimeNs() - cpuStart < 30'000'000 ||
         std::chrono::steady_clock::now() - afterRead < std::chrono::milliseconds(30)) {
  }
  stats->CallEnded();
  const auto end = std::chrono::steady_clock::now();
  const auto sinceRead = std::chrono::duration_cast<std::chrono::milliseconds>(end - beforeRead).count();
  const TnxSessionStatsCounters after = stats->Update();
  // The end adds at least the 30 ms after the read, less 1 ms for rounding.
  EXPECT_GE(after[sscTime], during[sscTime] + 30 - 1);
  EXPECT_LE(after[sscTime], during[sscTime] + sinceRead + 1);  // the first part is not counted twice
  EXPECT_GE(after[sscCycles] - during[sscCycles], 30'000'000);  // CPU nanoseconds of the busy part
  EXPECT_EQ(stats->CurrentThread(), 0u);
  EXPECT_EQ(stats->Update(), after);  // nothing runs any more
}

TEST(SessionStats, ListNumbersAndClose) {
  auto* first = platform::create<TnxSessionStats>(u"a", u"x");
  auto* second = platform::create<TnxSessionStats>(u"b", u"y");
  // The newest record is at the head, linked to the older one.
  EXPECT_EQ(TnxSessionStats::Head(), second);
  EXPECT_EQ(second->Next(), first);
  // Each new record gets the next session number.
  EXPECT_EQ(second->SessionNumber(), first->SessionNumber() + 1);
  EXPECT_EQ(platform::toUtf8(second->UserName()), "b");
  EXPECT_EQ(platform::toUtf8(second->ConnectedFrom()), "y");
  EXPECT_GT(second->Started(), 0);
  second->CallStarted();
  second->SessionClosed();  // ends the running call
  EXPECT_EQ(TnxSessionStats::Current(), nullptr);
  EXPECT_GT(second->Closed(), 0);
  // ExtClosed stays 0 until Update, which copies the close time and the counters into the Ext
  // fields.
  EXPECT_EQ(second->ExtClosed(), 0);
  const TnxSessionStatsCounters counters = second->Update();
  EXPECT_EQ(second->ExtClosed(), second->Closed());
  EXPECT_EQ(second->ExtCounters(), counters);
  // Closed: calls are no longer counted.
  second->CallStarted();
  second->CallEnded();
  // A closed record ignores later calls; the count stays at the one from before the close.
  EXPECT_EQ(second->Update()[sscCalls], 1);
}

TEST(SessionStats, TheLockClosesItsStatistics) {
  auto* stats = platform::create<TnxSessionStats>(u"u", u"here");
  {
    TnxIntfPtr<InxSimpleLock> lock(
        static_cast<InxSimpleLock*>(platform::create<TnxSimpleLock>(TnxFailedCleanupEvent(), stats)));
    lock->Lock();
    TnxResult result = 0;
    result = lock->Unlock(result);
    // The statistics stay open for as long as the lock lives.
    EXPECT_EQ(stats->Closed(), 0);
  }
  // Releasing the lock at the end of the block closes its statistics.
  EXPECT_GT(stats->Closed(), 0);
  EXPECT_EQ(stats->Update()[sscCalls], 1);
}

}  // namespace
