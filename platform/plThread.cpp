/*
 * Implements the thread layer: a process-wide hook that message-aware waits go through, stack-size
 * queries, a helper that runs work on a thread with a chosen stack, and TThread. A TThread's own
 * thread runs threadProc(), which publishes its kernel id, applies a non-normal priority, runs
 * execute() and doTerminate() with every exception caught, then marks the object finished and sets
 * the manual-reset finishedEvent_. waitFor() and shutdownThread() wait on that event and then
 * join. The destructor only joins a thread that is still joinable. A priority set before the
 * thread runs is stored and applied by threadProc() once the id is known.
 */
#include "plThread.h"

#include <pthread.h>
#include <sys/resource.h>

#include "plErrors.h"
#include "plOs.h"

namespace platform {

namespace {

// Atomic so that the hook can be swapped while other threads are inside messageAwareWait(); null
// selects the plain Event::wait.
std::atomic<MessageAwareWaitHook> gMessageAwareWaitHook{nullptr};

// Nice values per level: idle as low as Linux goes, time-critical as high.
int niceOf(ThreadPriority aPriority) {
  switch (aPriority) {
    case ThreadPriority::idle: return 19;
    case ThreadPriority::lowest: return 10;
    case ThreadPriority::lower: return 5;
    case ThreadPriority::normal: return 0;
    case ThreadPriority::higher: return -5;
    case ThreadPriority::highest: return -10;
    case ThreadPriority::timeCritical: return -20;
  }
  // Reached only for a value outside the seven levels, which then runs at the normal nice value.
  return 0;
}

}  // namespace

void setMessageAwareWaitHook(MessageAwareWaitHook aHook) { gMessageAwareWaitHook.store(aHook); }

MessageAwareWaitHook messageAwareWaitHook() { return gMessageAwareWaitHook.load(); }

WaitResult messageAwareWait(Event& aEvent, std::uint32_t aTimeoutMs) {
  // The hook is loaded once, so a swap to null between the test and the call cannot leave a null
  // pointer to call.
  if (MessageAwareWaitHook hook = gMessageAwareWaitHook.load()) return hook(aEvent, aTimeoutMs);
  return aEvent.wait(aTimeoutMs);
}

std::size_t defaultThreadStackSize() {
  pthread_attr_t attr;
  // A freshly initialised attribute object carries the default stack size; a failed init answers
  // 0, and a failed query leaves size at 0.
  if (pthread_attr_init(&attr) != 0) return 0;
  std::size_t size = 0;
  (void)pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

std::size_t stackRemaining() noexcept {
  // The low end of this thread's stack, found once per thread.
  thread_local const char* low = [] {
    // Runs once per thread; if pthread_getattr_np fails, addr stays null and stackRemaining()
    // answers 0 on this thread.
    pthread_attr_t attr;
    void* addr = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      (void)pthread_attr_getstack(&attr, &addr, &size);
      pthread_attr_destroy(&attr);
    }
    return static_cast<const char*>(addr);
  }();
  // The stack grows downward, so the bytes left are the frame's address minus the low end: with
  // the low end at 4096 and the frame at 20480, 16384 remain.
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (!low || here <= low) return 0;
  return std::size_t(here - low);
}

void runOnStack(std::size_t aStackBytes, const std::function<void()>& aWork) {
  // The new thread reaches job through a pointer; it stays valid because pthread_join below runs
  // before this function returns.
  struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
  } job{&aWork, nullptr};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) throw OsError(rc, "pthread_attr_init");
  // A refused size (below the minimum, say) skips pthread_create and is thrown below with that rc
  // under the pthread_create label.
  int rc = pthread_attr_setstacksize(&attr, aStackBytes);
  pthread_t thread{};
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* aJob) -> void* {
          // A lambda without captures converts to the plain function pointer pthread_create takes;
          // the catch keeps any exception from leaving the thread function.
          auto* j = static_cast<Job*>(aJob);
          try {
            (*j->work)();
          } catch (...) {
            j->failure = std::current_exception();
          }
          return nullptr;
        },
        &job);
  // Destroyed on both paths, whether creation succeeded or not.
  pthread_attr_destroy(&attr);
  if (rc != 0) throw OsError(rc, "pthread_create");
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}

PL_CLASS_INFO_IMPL(TThread, TObject, "TThread", nullptr)

TThread::TThread(bool aCreateSuspended) : createSuspended_(aCreateSuspended) {}

// Only a thread still joinable is stopped here. It is detached when the destructor runs on that
// thread, because a thread cannot join itself.
TThread::~TThread() {
  if (!thread_.joinable()) return;
  terminate();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // freed from its own thread: nothing left to wait for
  else
    thread_.join();
}

void TThread::afterConstruction() {
  if (!createSuspended_) start();
}

void TThread::beforeDestruction() { shutdownThread(); }

// started_ is a plain bool: only the owner thread starts the object.
void TThread::start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { threadProc(); });
}

void TThread::shutdownThread() {
  terminate();
  waitFor();
}

void TThread::waitFor() {
  if (!thread_.joinable()) return;
  // The event is set as threadProc's last step, so the join that follows does not wait on the
  // body.
  finishedEvent_.wait(kInfinite);
  if (thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TThread::setPriority(ThreadPriority aPriority) {
  priority_.store(aPriority, std::memory_order_relaxed);
  // A nonzero id means the thread is running; before that, threadProc applies the stored level
  // itself.
  if (threadId() != 0 && !finished()) applyPriority();
}

void TThread::applyPriority() {
  // Best effort: an unprivileged process may lower but not raise it.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), niceOf(priority()));
}

void TThread::doTerminate() {
  if (onTerminate) onTerminate(this);
}

void TThread::threadProc() {
  // The release store pairs with the acquire load in threadId(), so a reader that sees the id also
  // sees the thread has started.
  threadId_.store(currentThreadId(), std::memory_order_release);
  if (priority() != ThreadPriority::normal) applyPriority();
  try {
    // A thread terminated before it ran skips execute() but still runs doTerminate() and signals
    // its end.
    if (!terminated()) execute();
  } catch (...) {
    fatalException_ = std::current_exception();
  }
  try {
    doTerminate();
  } catch (...) {
    // The exception from execute() wins; one from onTerminate is kept only when execute() raised
    // none.
    if (!fatalException_) fatalException_ = std::current_exception();
  }
  // finished_ is stored before the event is set, and after fatalException_ is written, so a thread
  // released by the event sees finished() true and the kept exception.
  finished_.store(true, std::memory_order_release);
  finishedEvent_.set();  // the owner may free the object from here on
}

}  // namespace platform
