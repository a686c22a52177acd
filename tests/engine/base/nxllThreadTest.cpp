/*
 * Exercises the engine thread module: the mapping between thread priorities and identifiers,
 * exception handling in the base thread, default names and exception classes, the init and wait
 * threads that block their creator until start-up ends, message-aware waits, and timer threads.
 * Probe subclasses override the thread hooks to record what ran, and which exceptions reached the
 * handler, into state the test reads after the thread ends. Steps is kept by the test so it
 * outlives the thread that writes it. RecordingWaitHook replaces the platform's message-aware wait
 * to count which threads wait through it.
 */
#include "nxllThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plOs.h"
#include "nxTestWatchdog.h"

using platform::ThreadPriority;
using platform::TObject;

namespace {

template <class F>
bool threadEventually(F aCondition) {
  // Polls for up to about two seconds in 1 ms steps, then checks once more.
  for (int i = 0; i < 2000 && !aCondition(); ++i) platform::sleepMs(1);
  return aCondition();
}

// Scales to nanoseconds through a 128-bit intermediate, since counter times 10^9 overflows 64 bits
// once the counter passes about 9.2e9. For example, a counter of 10^10 at a frequency of 10^7
// gives 10^10 * 10^9 / 10^7 = 10^12 ns.
std::int64_t nowNs() {
  return static_cast<std::int64_t>(static_cast<__int128>(platform::performanceCounter()) * 1000000000 /
                                   platform::performanceFrequency());
}

// A plain engine thread with a replaceable body; records what its handler got.
class ProbeThread : public TnxThread {
  PL_CLASS_INFO_DECL()
 public:
  explicit ProbeThread(std::function<void()> aBody, nxString aName = {})
      : TnxThread(true, ThreadPriority::normal), body(std::move(aBody)) {
    // An empty name makes Name() fall back to the registered class name, as the names test checks.
    nxtName = std::move(aName);
  }
  std::function<void()> body;
  std::vector<std::string> handled;

 protected:
  void DoExecute() override { body(); }
  // Keeps each handled exception's what() text so the test can check which failures reached the
  // handler.
  void DoHandleException(const std::exception& aException) override { handled.emplace_back(aException.what()); }
};
PL_CLASS_INFO_IMPL(ProbeThread, TnxThread, "ProbeThread", nullptr)

// What an init-family probe did, owned by the test so it outlives the thread.
struct Steps {
  std::function<void()> beforeBody;
  std::function<void()> innerBody;
  // The flags are atomic because the thread sets them while the test reads them.
  std::atomic<bool> before{false};
  std::atomic<bool> inner{false};
  std::atomic<bool> after{false};
  std::vector<std::string> handled;
};

template <class Base>
class InitProbe : public Base {
 public:
  explicit InitProbe(Steps& aSteps) : Base(ThreadPriority::normal), steps(aSteps) {}
  Steps& steps;

 protected:
  void DoBeforeExecute() override {
    // beforeBody runs before the flag is set, so a start-up that throws leaves before false.
    if (steps.beforeBody) steps.beforeBody();
    steps.before = true;
  }
  void InnerExecute() override {
    // The flag is set before innerBody runs, so it is true even when the work throws.
    steps.inner = true;
    if (steps.innerBody) steps.innerBody();
  }
  void DoAfterExecute() override {
    steps.after = true;
    // Calls the base after-step so the base class keeps its own behaviour.
    Base::DoAfterExecute();
  }
  void DoHandleException(const std::exception& aException) override {
    steps.handled.emplace_back(aException.what());
  }
};

// Receives timer calls; an action may make a call slow or raise.
struct TimerProbe {
  std::atomic<int> calls{0};
  TObject* sender = nullptr;
  std::vector<std::int64_t> starts, ends;
  std::function<void(int)> action;

  void OnTimer(TObject* aSender) {
    // The count is raised before the action runs, so a call whose action throws is still counted.
    const int n = ++calls;
    sender = aSender;
    starts.push_back(nowNs());
    if (action) action(n);
    ends.push_back(nowNs());
  }
  // Binds OnTimer to this probe. The timer passes itself as the sender.
  TnxThreadNotifyEvent callback() { return TnxThreadNotifyEvent::Of<&TimerProbe::OnTimer>(this); }
};

// A timer whose calls run an action and whose handler counts what it got.
class CountingTimer : public TnxTimerThread {
 public:
  CountingTimer(std::int32_t aInterval, std::function<void()> aAction)
      : TnxTimerThread(aInterval, ThreadPriority::normal), action(std::move(aAction)) {}
  std::function<void()> action;
  std::atomic<int> calls{0};
  std::atomic<int> handled{0};

 protected:
  void DoTimer() override {
    // Counts before the action, so a tick that throws is still counted.
    ++calls;
    action();
  }
  void DoHandleException(const std::exception&) override { ++handled; }
};

// Installs a message-aware wait hook that records the waiting threads.
class RecordingWaitHook {
 public:
  // The hook is one static function, so its records live in function-local statics guarded by a
  // mutex. The constructor clears records left by an earlier test.
  RecordingWaitHook() {
    threads().clear();
    platform::setMessageAwareWaitHook(&wait);
  }
  ~RecordingWaitHook() { platform::setMessageAwareWaitHook(nullptr); }
  RecordingWaitHook(const RecordingWaitHook&) = delete;
  RecordingWaitHook& operator=(const RecordingWaitHook&) = delete;

  static int callsFrom(std::uint32_t aThreadId) {
    std::lock_guard guard(mutex());
    return static_cast<int>(std::count(threads().begin(), threads().end(), aThreadId));
  }

 private:
  static platform::WaitResult wait(platform::Event& aEvent, std::uint32_t aTimeout) {
    {
      std::lock_guard guard(mutex());
      threads().push_back(platform::currentThreadId());
    }
    // Forwards to the plain wait, so hooked waits still behave normally and only record the
    // caller.
    return aEvent.wait(aTimeout);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::uint32_t>& threads() {
    static std::vector<std::uint32_t> v;
    return v;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Priority identifiers

TEST(NxThreadPriority, IdentifiersBothWays) {
  // The seven priorities that have identifiers, from -15 to 15, each checked in both directions.
  const struct {
    TnxThreadPriority value;
    const char16_t* ident;
  } cases[] = {{-15, u"IDLE"},        {-2, u"LOWEST"}, {-1, u"BELOW_NORMAL"},   {0, u"NORMAL"},
               {1, u"ABOVE_NORMAL"}, {2, u"HIGHEST"}, {15, u"TIME_CRITICAL"}};
  for (const auto& c : cases) {
    nxString ident;
    EXPECT_TRUE(nxThreadPriorityToIdent(c.value, ident));
    EXPECT_EQ(ident, c.ident);
    EXPECT_EQ(nxThreadPriorityToString(c.value), c.ident);
    EXPECT_EQ(nxStringToThreadPriority(c.ident), c.value);
  }
  TnxThreadPriority value = 99;
  // Identifier lookup ignores case, and an unknown identifier returns false.
  EXPECT_TRUE(nxIdentToThreadPriority(u"time_Critical", value));
  EXPECT_EQ(value, 15);
  EXPECT_FALSE(nxIdentToThreadPriority(u"CRITICAL", value));
}

TEST(NxThreadPriority, ValuesWithoutIdentifierTravelAsNumbers) {
  nxString ident;
  EXPECT_FALSE(nxThreadPriorityToIdent(3, ident));
  // Priorities without an identifier turn into and back from plain decimal text.
  EXPECT_EQ(nxThreadPriorityToString(3), u"3");
  EXPECT_EQ(nxThreadPriorityToString(-7), u"-7");
  EXPECT_EQ(nxStringToThreadPriority(u"3"), 3);
  EXPECT_EQ(nxStringToThreadPriority(u"-7"), -7);
  EXPECT_EQ(nxStringToThreadPriority(u"15"), 15);

  // Numbers outside -15..15, including one too large for any integer, raise RangeError.
  EXPECT_THROW(nxStringToThreadPriority(u"16"), platform::RangeError);
  EXPECT_THROW(nxStringToThreadPriority(u"-16"), platform::RangeError);
  EXPECT_THROW(nxStringToThreadPriority(u"99999999999999999999"), platform::RangeError);
  // Malformed text raises ConvertError instead. That includes an empty string, a leading space, a
  // lone minus sign and a non-ASCII letter.
  for (const char16_t* bad : {u"", u"FAST", u"1x", u" 1", u"-", u"\u00e9"})
    EXPECT_THROW(nxStringToThreadPriority(bad), platform::ConvertError) << platform::toUtf8(bad);
}

// ---------------------------------------------------------------------------
// Thread base

TEST(NxThread, ExceptionFamilyGoesToTheHandlerOtherObjectsEndTheThread) {
  // Both engine and runtime exceptions reach DoHandleException and leave no fatal exception. A
  // thrown int bypasses the handler and is kept as fatalException so the owner can rethrow it.
  nxtest::Watchdog watchdog;
  const struct {
    const char* name;
    std::function<void()> body;
    bool handled;
  } cases[] = {
      {"engine", [] { throw EnxBaseException(u"engine failure"); }, true},
      {"runtime", [] { throw platform::ConvertError("conversion failure"); }, true},
      {"foreign", [] { throw 42; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* t = platform::create<ProbeThread>(c.body);
    t->start();
    t->WaitForEx(-1);
    ASSERT_TRUE(t->finished());
    if (c.handled) {
      ASSERT_EQ(t->handled.size(), 1u);
      EXPECT_NE(t->handled[0].find("failure"), std::string::npos);
      EXPECT_EQ(t->fatalException(), nullptr);
    } else {
      EXPECT_TRUE(t->handled.empty());
      ASSERT_NE(t->fatalException(), nullptr);
      EXPECT_THROW(std::rethrow_exception(t->fatalException()), int);
    }
    TObject::free(t);
  }
}

TEST(NxThread, PendingMessageIsClearedWhenTheBodyEnds) {
  nxtest::Watchdog watchdog;
  constexpr TnxResult code = 12345;
  // The mechanism the thread relies on: a pending text becomes the message.
  EnxBaseException::nxSetMessage(code, u"left behind");
  EXPECT_NE(platform::toUtf8(EnxBaseException(code).Message()).find("left behind"), std::string::npos);

  // The body leaves a pending message behind. onTerminate runs in the ending thread and sees it
  // already cleared.
  auto* t = platform::create<ProbeThread>([] { EnxBaseException::nxSetMessage(code, u"left behind"); });
  std::string messageAfterBody;
  std::uint32_t handlerThread = 0;
  t->onTerminate = [&](TObject*) {
    handlerThread = platform::currentThreadId();
    messageAfterBody = platform::toUtf8(EnxBaseException(code).Message());
  };
  t->start();
  t->WaitForEx(-1);
  EXPECT_EQ(handlerThread, t->threadId());  // in the ending thread, not the owner's
  EXPECT_EQ(messageAfterBody.find("left behind"), std::string::npos) << messageAfterBody;
  TObject::free(t);
}

TEST(NxThread, NamesAndExceptionClasses) {
  nxtest::Watchdog watchdog;
  auto* named = platform::create<ProbeThread>([] {}, u"cleanup");
  auto* unnamed = platform::create<ProbeThread>([] {});
  EXPECT_EQ(named->Name(), u"cleanup");
  EXPECT_EQ(unnamed->Name(), u"ProbeThread");
  // A plain probe thread reports EnxThread as its exception class.
  EXPECT_EQ(unnamed->ExceptionClass().name, "EnxThread");
  TObject::free(named);
  TObject::free(unnamed);

  TnxThread* threads[] = {
      platform::create<TnxInternalInitThread>(ThreadPriority::normal),
      platform::create<TnxInternalWaitThread>(ThreadPriority::normal),
      platform::create<TnxInitThread>(ThreadPriority::normal),
      platform::create<TnxSimpleTimerThread>(0, ThreadPriority::normal, TnxThreadNotifyEvent{}),
  };
  // The simple timer thread shares EnxInitThread as its exception class. Every class inherits from
  // EnxThread.
  const char* exceptionClasses[] = {"EnxInternalInitThread", "EnxInternalWaitThread", "EnxInitThread",
                                    "EnxInitThread"};
  const char16_t* names[] = {u"TnxInternalInitThread", u"TnxInternalWaitThread", u"TnxInitThread",
                             u"TnxSimpleTimerThread"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(threads[i]->ExceptionClass().name, exceptionClasses[i]);
    EXPECT_TRUE(threads[i]->ExceptionClass().inheritsFrom(EnxThread::staticClassInfo()));
    EXPECT_EQ(threads[i]->Name(), names[i]);
    TObject::free(threads[i]);
  }
}

// ---------------------------------------------------------------------------
// Init and wait threads

TEST(NxInitThread, CreatorWaitsUntilStartUpHasFinished) {
  // beforeBody sleeps 20 ms. Because create returns only after start-up finishes, before is
  // already true when it returns.
  nxtest::Watchdog watchdog;
  Steps steps;
  steps.beforeBody = [] { platform::sleepMs(20); };
  auto* t = platform::create<InitProbe<TnxInitThread>>(steps);
  EXPECT_TRUE(steps.before.load());  // a plain start would return before the 20 ms
  // An init thread ends as soon as its work is done.
  t->WaitForEx(2000);
  EXPECT_TRUE(t->finished());
  EXPECT_TRUE(steps.inner.load());
  EXPECT_TRUE(steps.after.load());
  TObject::free(t);
}

TEST(NxInitThread, StartUpFailureRaisesTheVeryExceptionInTheCreator) {
  nxtest::Watchdog watchdog;
  const struct {
    const char* name;
    std::function<void(const void*&)> raise;
  } failures[] = {
      {"engine",
       [](const void*& aThrown) {
         try {
           throw EnxInitThread(u"start-up failed");
         } catch (const EnxInitThread& e) {
           // Records the address of the thrown object before rethrowing. The creator catching the
           // same address proves the very object crossed threads rather than a copy.
           aThrown = &e;
           throw;
         }
       }},
      {"runtime",
       [](const void*& aThrown) {
         try {
           throw platform::OutOfMemory();
         } catch (const platform::OutOfMemory& e) {
           aThrown = &e;
           throw;
         }
       }},
  };
  for (const auto& f : failures) {
    for (bool parking : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (parking ? " wait thread" : " init thread"));
      Steps steps;
      const void* thrown = nullptr;
      steps.beforeBody = [&] { f.raise(thrown); };
      const void* caught = nullptr;
      std::string caughtClass;
      try {
        if (parking)
          platform::create<InitProbe<TnxInternalWaitThread>>(steps);
        else
          platform::create<InitProbe<TnxInitThread>>(steps);
        ADD_FAILURE() << "construction succeeded";
      } catch (const EnxBaseException& e) {
        caught = &e;
        caughtClass = e.className();
      } catch (const platform::OutOfMemory& e) {
        caught = &e;
        caughtClass = "OutOfMemory";
      }
      EXPECT_EQ(caught, thrown);
      EXPECT_EQ(caughtClass, std::string(f.name) == "engine" ? "EnxInitThread" : "OutOfMemory");
      // Start-up threw inside beforeBody before any flag was set, so none of the steps is
      // recorded.
      EXPECT_FALSE(steps.before.load());
      EXPECT_FALSE(steps.inner.load());
      EXPECT_FALSE(steps.after.load());
    }
  }
}

TEST(NxInitThread, AfterStepRunsWhenTheWorkRaises) {
  nxtest::Watchdog watchdog;
  Steps steps;
  steps.innerBody = [] { throw EnxBaseException(u"work failed"); };
  auto* t = platform::create<InitProbe<TnxInitThread>>(steps);
  t->WaitForEx(2000);
  ASSERT_TRUE(t->finished());
  // The after-step still runs when InnerExecute throws, and the handler receives the work's
  // exception.
  EXPECT_TRUE(steps.after.load());
  ASSERT_EQ(steps.handled.size(), 1u);
  EXPECT_NE(steps.handled[0].find("work failed"), std::string::npos);
  TObject::free(t);
}

TEST(NxWaitThread, ParksAfterItsWorkUntilFreed) {
  nxtest::Watchdog watchdog;
  Steps steps;
  auto* t = platform::create<InitProbe<TnxInternalWaitThread>>(steps);
  // A wait thread finishes its steps and then parks. Waiting turns true, and a 20 ms wait does not
  // see it finish.
  ASSERT_TRUE(threadEventually([&] { return t->Waiting(); }));
  EXPECT_TRUE(steps.after.load());
  t->WaitForEx(20);
  EXPECT_FALSE(t->finished());

  std::atomic<bool> ended{false};
  t->onTerminate = [&](TObject*) { ended = true; };
  // Freeing the parked thread releases it. onTerminate has already run by the time free returns.
  TObject::free(t);
  EXPECT_TRUE(ended.load());
}

TEST(NxThreadWaits, MessageAwareInTheMainThreadAndWhileParked) {
  nxtest::Watchdog watchdog;
  ASSERT_TRUE(nxIsMainThread());
  RecordingWaitHook hook;
  const std::uint32_t mainThread = platform::currentThreadId();

  Steps steps;
  auto* t = platform::create<InitProbe<TnxInitThread>>(steps);  // start-up wait: message-aware here
  // On the main thread, the creator's start-up wait goes through the hook once, and WaitForEx adds
  // a second call.
  EXPECT_EQ(RecordingWaitHook::callsFrom(mainThread), 1);
  t->WaitForEx(2000);
  EXPECT_EQ(RecordingWaitHook::callsFrom(mainThread), 2);
  ASSERT_TRUE(t->finished());
  // The thread passed its (pre-released) park through the hook as well.
  EXPECT_EQ(RecordingWaitHook::callsFrom(t->threadId()), 1);
  TObject::free(t);

  // Another thread creating and waiting uses plain waits.
  std::uint32_t otherThread = 0;
  bool otherFinished = false;
  // A creator on another thread makes no hooked calls. Joining the thread before the checks makes
  // its writes visible.
  std::thread([&] {
    otherThread = platform::currentThreadId();
    Steps otherSteps;
    auto* o = platform::create<InitProbe<TnxInitThread>>(otherSteps);
    o->WaitForEx(2000);
    otherFinished = o->finished();
    TObject::free(o);
  }).join();
  EXPECT_TRUE(otherFinished);
  EXPECT_EQ(RecordingWaitHook::callsFrom(otherThread), 0);
}

// ---------------------------------------------------------------------------
// Timer threads

TEST(NxSimpleTimerThread, CallsOneIntervalAfterTheEndOfTheLastCall) {
  nxtest::Watchdog watchdog;
  // Each call sleeps 8 ms, longer than the 5 ms interval. Each start still trails the previous
  // call's end by at least the interval, so the interval runs from the end of a call.
  constexpr std::int64_t intervalNs = 5'000'000;
  TimerProbe probe;
  probe.action = [](int) { platform::sleepMs(8); };
  const std::int64_t created = nowNs();
  auto* t = platform::create<TnxSimpleTimerThread>(5, ThreadPriority::normal, probe.callback());
  EXPECT_EQ(t->Interval(), 5);
  ASSERT_TRUE(threadEventually([&] { return probe.calls.load() >= 4; }));
  // The thread is freed before the recorded times are read, so the timer is no longer writing
  // them. Afterwards the sender is compared only as a pointer value.
  TObject::free(t);

  EXPECT_EQ(probe.sender, t);
  ASSERT_EQ(probe.starts.size(), probe.ends.size());
  EXPECT_GE(probe.starts[0] - created, intervalNs);
  for (std::size_t i = 1; i < probe.starts.size(); ++i)
    EXPECT_GE(probe.starts[i] - probe.ends[i - 1], intervalNs) << "call " << i;
}

TEST(NxSimpleTimerThread, FreeWhileWaitingStopsAtOnceWithoutACall) {
  nxtest::Watchdog watchdog;
  // With an interval of 0 and with a very long one, freeing after 10 ms returns within a second
  // and no call has been made.
  for (std::int32_t interval : {0, 600000}) {
    SCOPED_TRACE(interval);
    TimerProbe probe;
    auto* t = platform::create<TnxSimpleTimerThread>(interval, ThreadPriority::normal, probe.callback());
    platform::sleepMs(10);
    const std::int64_t start = nowNs();
    TObject::free(t);
    EXPECT_LT(nowNs() - start, 1'000'000'000);
    EXPECT_EQ(probe.calls.load(), 0);
  }
}

TEST(NxSimpleTimerThread, FreeDuringACallWaitsForItAndStartsNoOther) {
  nxtest::Watchdog watchdog;
  TimerProbe probe;
  platform::Event entered(platform::Event::Kind::manualReset);
  std::atomic<bool> done{false};
  probe.action = [&](int) {
    entered.set();
    platform::sleepMs(30);
    done = true;
  };
  auto* t = platform::create<TnxSimpleTimerThread>(2, ThreadPriority::normal, probe.callback());
  ASSERT_EQ(entered.wait(2000), platform::WaitResult::signaled);
  // Freeing during a call waits for the action to end and starts no second call.
  TObject::free(t);
  EXPECT_TRUE(done.load());
  EXPECT_EQ(probe.calls.load(), 1);
}

TEST(NxTimerThread, FamilyExceptionsAreHandledAndTheTimerGoesOn) {
  nxtest::Watchdog watchdog;
  auto* t = platform::create<CountingTimer>(2, [] { throw EnxBaseException(u"tick failed"); });
  // An engine exception from DoTimer reaches the handler and the timer keeps ticking.
  EXPECT_TRUE(threadEventually([&] { return t->handled.load() >= 3; }));
  EXPECT_FALSE(t->finished());
  TObject::free(t);

  // The simple timer drops them and goes on as well.
  TimerProbe probe;
  // Exceptions thrown from a simple timer's callback are dropped, and the calls go on.
  probe.action = [](int) { throw platform::RangeError("tick failed"); };
  auto* simple = platform::create<TnxSimpleTimerThread>(2, ThreadPriority::normal, probe.callback());
  EXPECT_TRUE(threadEventually([&] { return probe.calls.load() >= 3; }));
  TObject::free(simple);
}

TEST(NxTimerThread, ForeignObjectEndsTheLoopAndTheThread) {
  nxtest::Watchdog watchdog;
  auto* t = platform::create<CountingTimer>(2, [] { throw 7; });
  // A thrown int ends the loop after the first call. The handler never sees it, and it is kept as
  // the fatal exception.
  t->WaitForEx(2000);
  ASSERT_TRUE(t->finished());
  EXPECT_EQ(t->calls.load(), 1);
  EXPECT_EQ(t->handled.load(), 0);
  EXPECT_THROW(std::rethrow_exception(t->fatalException()), int);
  TObject::free(t);
}
