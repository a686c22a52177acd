/*
 * Keeps each thread's time-out state in one thread_local record: deadline, nesting depth, last
 * callback time, cancel flag and priority-reduction bookkeeping. nxSetTimeout sets the deadline,
 * and nxCheckTimeout and nxRemainingTimeout compare it with the coarse tick clock; both also apply
 * a priority reduction once it falls due. nxBeginPriorityReduction and nxEndPriorityReduction must
 * be paired, and only the outermost pair arms and restores. Initialisation publishes four of these
 * routines through engine hooks, counted so that only the first start and the last finalisation
 * act.
 */
#include "nxsrTimeoutHandling.h"

#include <climits>

#include "nxllSync.h"
#include "plOs.h"
#include "plThreadPriority.h"

namespace {

// Marks that no priority was saved, so nxEndPriorityReduction knows there is nothing to restore.
constexpr std::int32_t kNoSavedPriority = INT32_MIN;  // hex 80000000

struct ThreadTimeoutState {
  std::int64_t deadline = 0;
  std::int32_t nesting = 0;
  std::int64_t lastCallback = 0;
  std::atomic<bool> cancelled{false};
  std::int32_t reductionCount = 0;
  bool reductionArmed = false;
  std::int64_t reductionDeadline = 0;
  std::int32_t savedPriority = kNoSavedPriority;
  std::int32_t reducedPriority = 0;  // THREAD_PRIORITY_NORMAL
};

// Each thread gets its own copy; only cancelled is touched by other threads, which is why it is
// atomic.
thread_local ThreadTimeoutState tState;

// The platform's clock seam: by default the coarse clock (a few ms of
// resolution, like the tick counter deadlines were defined on), read on
// every public call and in filter loops, where the precise clock's cost
// showed as a tenth of a filtered read.
std::int64_t now() { return static_cast<std::int64_t>(platform::engineTickCount64()); }

void applyDueReduction(ThreadTimeoutState& s, std::int64_t aNow) {
  // Acts once, on the first check after the armed reduction deadline has passed; disarming keeps a
  // later check from overwriting the saved priority with the already reduced one.
  if (s.reductionArmed && s.reductionDeadline < aNow) {
    s.reductionArmed = false;
    s.savedPriority = platform::currentThreadPriority();
    platform::setCurrentThreadPriority(s.reducedPriority);
  }
}

}  // namespace

TnxTickSource nxSetTickSource(TnxTickSource aSource) { return platform::setTickSource(aSource); }

std::uint64_t nxTickCount64() { return static_cast<std::uint64_t>(now()); }

bool nxSetTimeout(TnxWord32 aTimeout, bool aForce) {
  ThreadTimeoutState& s = tState;
  const bool outer = s.nesting <= 0;
  if (aForce || outer)
    s.deadline = aTimeout == 0 || aTimeout == 0xFFFFFFFFu ? nxNoDeadline : now() + aTimeout;
  return outer;
}

void nxCheckTimeout() {
  ThreadTimeoutState& s = tState;
  const std::int64_t t = now();
  // The callback runs only when more than 1000 ms have passed since the last one; the clock is
  // read again afterwards so the callback's own duration does not count.
  if (s.lastCallback + 1000 < t) {
    nxCallThreadCallback();
    s.lastCallback = now();
  } else if (s.lastCallback > t) {
    s.lastCallback = t;
  }
  if (s.cancelled.load(std::memory_order_relaxed)) throw EnxServerException(nxErrTimeout, u"Processing cancelled");
  // A deadline of 0 (never set) fails here at once.
  if (s.deadline < t || s.deadline - t < 10) throw EnxServerException(nxErrTimeout);
  applyDueReduction(s, t);
}

std::int32_t nxRemainingTimeout() {
  ThreadTimeoutState& s = tState;
  if (s.cancelled.load(std::memory_order_relaxed)) return 1;
  if (s.deadline == nxNoDeadline || s.deadline == 0) return 0;
  const std::int64_t t = now();
  // A remainder of 1 ms or less is reported as 0, the same answer as no deadline.
  if (s.deadline - t <= 1) return 0;
  applyDueReduction(s, t);
  const std::int64_t left = s.deadline - t;
  // Clamped so that a deadline far ahead does not wrap when narrowed to 32 bits.
  return left > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(left);
}

std::int64_t nxGetThreadDeadline() { return tState.deadline; }

std::atomic<bool>* nxThreadCancelledFlag() { return &tState.cancelled; }

void nxEnterTimeoutNesting() { ++tState.nesting; }

void nxLeaveTimeoutNesting() {
  nxAssert(tState.nesting > 0, "Timeout nesting count below 0");
  --tState.nesting;
}

void nxBeginPriorityReduction(std::uint32_t aTimeout) {
  ThreadTimeoutState& s = tState;
  // Only the first of nested begins acts; inner calls just count.
  if (++s.reductionCount != 1) return;
  s.savedPriority = kNoSavedPriority;
  // 0 and 0xFFFFFFFF mean no time limit, so no reduction is armed.
  if (aTimeout > 0 && aTimeout != 0xFFFFFFFFu) {
    s.reductionArmed = true;
    s.reductionDeadline = now() + aTimeout;
  } else {
    s.reductionArmed = false;
    s.reductionDeadline = 0;
    s.reducedPriority = 0;
  }
}

void nxEndPriorityReduction() {
  ThreadTimeoutState& s = tState;
  if (--s.reductionCount > 0) return;
  // Restores only when the reduction was actually applied, which is shown by a disarmed state
  // together with a saved priority.
  if (!s.reductionArmed && s.savedPriority != kNoSavedPriority) platform::setCurrentThreadPriority(s.savedPriority);
  s.reductionCount = 0;
  s.reductionArmed = false;
  s.reductionDeadline = 0;
  s.savedPriority = kNoSavedPriority;
  s.reducedPriority = 0;
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gTimeoutHandlingModuleStarts{0};
}  // namespace

void nxsrTimeoutHandlingInitialize() {
  // Only the first start installs the hooks; later starts just count.
  TnxCountedStart started(gTimeoutHandlingModuleStarts);
  if (!started) return;
  nxSetTimeoutHook.store(&nxSetTimeout);
  nxEnterTimeoutNestingHook.store(&nxEnterTimeoutNesting);
  nxLeaveTimeoutNestingHook.store(&nxLeaveTimeoutNesting);
  nxGetThreadCancelFlagHook.store(&nxThreadCancelledFlag);
}

void nxsrTimeoutHandlingFinalize() {
  // The hooks are reset only when the last started user finalises.
  if (!nxUseCountLeave(gTimeoutHandlingModuleStarts)) return;
  nxResetTimeoutHooks();
}
