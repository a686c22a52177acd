/*
 * Implements the per-session lock that serialises calls on a session's objects, the time-out
 * objects built on it, and the guarded call that wraps each public operation. A TnxGuardedCall
 * sets the call's time-out through a replaceable hook and takes the object's lock. On Finish, or
 * on leaving with an exception, it counts the call and releases the lock. The lock is re-entrant
 * for its owning thread, tracked by thread id and a hold count; a small spinlock guards the
 * failure state shared with Failed, which other threads call to cancel a running call or fail the
 * session for good. On the first entry the thread's cancel flag is tied to the lock's failed state
 * and restored on the last release, and a permanent failure runs the cleanup callback at most
 * once, from whichever path claims it.
 */
#include "nxsdServerEngine.h"
#include "nxsdServerEngineInt.h"

#include "nxllConvertException.h"
#include "plOs.h"

using namespace nxsd_server_engine_int;

PL_CLASS_INFO_IMPL(TnxSimpleLock, TnxInterfacedObject, "TnxSimpleLock", nullptr)
PL_CLASS_INFO_IMPL(TnxAbstractTimeoutObject, TnxExtendableServerObject, "TnxAbstractTimeoutObject", nullptr)

// ---- Time-out hooks ---------------------------------------------------------------

bool nxDefaultSetTimeoutHook(TnxWord32, bool) { return false; }
// The defaults set no time-out (false), track no nesting and give no thread a cancel flag (nil),
// so Lock then hands over no flag.
void nxDefaultTimeoutNestingHook() {}
std::atomic<bool>* nxDefaultGetThreadCancelFlagHook() { return nullptr; }

// Atomic pointers so the hooks can be replaced while calls run; each caller loads the pointer at
// every use, and nxResetTimeoutHooks stores the defaults again.
std::atomic<TnxSetTimeoutHookProc> nxSetTimeoutHook{&nxDefaultSetTimeoutHook};
std::atomic<TnxTimeoutNestingHookProc> nxEnterTimeoutNestingHook{&nxDefaultTimeoutNestingHook};
std::atomic<TnxTimeoutNestingHookProc> nxLeaveTimeoutNestingHook{&nxDefaultTimeoutNestingHook};
std::atomic<TnxGetThreadCancelFlagHookProc> nxGetThreadCancelFlagHook{&nxDefaultGetThreadCancelFlagHook};

// Once set, every Lock refuses with nxErrTransactionCorrupt; the lock never clears it.
std::atomic<bool> nxFatalError{false};

namespace {
// serverCallEnded bumps both the process-wide and the per-thread count for every guarded call,
// whether it finished or left with an exception.
std::atomic<std::uint64_t> gServerCallsEnded{0};
thread_local std::uint64_t tServerCallsEnded = 0;
}  // namespace

void nxsd_server_engine_int::serverCallEnded() {
  ++tServerCallsEnded;
  gServerCallsEnded.fetch_add(1, std::memory_order_acq_rel);
}

std::uint64_t nxServerCallsEnded() { return gServerCallsEnded.load(std::memory_order_acquire); }
std::uint64_t nxServerCallsEndedOnThisThread() { return tServerCallsEnded; }

void nxResetTimeoutHooks() {
  nxSetTimeoutHook.store(&nxDefaultSetTimeoutHook, std::memory_order_release);
  nxEnterTimeoutNestingHook.store(&nxDefaultTimeoutNestingHook, std::memory_order_release);
  nxLeaveTimeoutNestingHook.store(&nxDefaultTimeoutNestingHook, std::memory_order_release);
  nxGetThreadCancelFlagHook.store(&nxDefaultGetThreadCancelFlagHook, std::memory_order_release);
}

// ---- Session lock -----------------------------------------------------------------

namespace {

const char16_t kFatalText[] =
    u"A fatal error has occurred. Server operations are suspended until the server is restarted. Check exception "
    u"log at server for further information";
const char16_t kPermanentText[] = u"This session has been marked as permanently failed";
const char16_t kCancelledText[] = u"Processing cancelled";
const char16_t kCancelledWhileRunningText[] = u"Processing cancelled. Operation may have partially or fully succeeded";

// How long Failed(true, true) waits for the cleanup to be reported done: 60 s.
constexpr std::uint32_t kCleanupWaitMs = 60000;

}  // namespace

TnxSimpleLock::TnxSimpleLock(TnxFailedCleanupEvent aFailedCleanup, TnxSessionStats* aStats)
    : slStats(aStats), slFailedCleanup(aFailedCleanup) {
  // Guards only slExceptionHookInfo, which other threads may set or copy while the owner runs a
  // call.
  slExceptionHookInfoLock = platform::create<TnxPadlock>();
}

TnxSimpleLock::~TnxSimpleLock() { platform::TObject::free(std::exchange(slExceptionHookInfoLock, nullptr)); }

const TnxInterfaceEntry* TnxSimpleLock::interfaceTable() const {
  // One entry, InxSimpleLock, then the nil terminator.
  static const TnxInterfaceEntry table[] = {
      {&InxSimpleLock::IID,
       [](TnxInterfacedObject* o) -> InxInterface* {
         return static_cast<InxSimpleLock*>(static_cast<TnxSimpleLock*>(o));
       }},
      {nullptr, nullptr},
  };
  return table;
}

void TnxSimpleLock::beforeDestruction() {
  // Exchanged so the statistics hear of the close once; setting the event wakes any Failed(true,
  // true) still waiting for the cleanup.
  if (TnxSessionStats* stats = std::exchange(slStats, nullptr)) stats->SessionClosed();
  slFailedCleanupDone.set();
  TnxInterfacedObject::beforeDestruction();
}

// Sleeps 1 ms between tries; expected is reset because a failed compare-exchange writes the
// current value into it, and the weak form may also fail spuriously.
void TnxSimpleLock::acquireSpin() {
  std::uint32_t expected = 0;
  while (!slFailedSpinlock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    platform::sleepMs(1);
  }
}

// True when the guard was held; false means it was cleared meanwhile, which callers treat as
// reentry.
bool TnxSimpleLock::releaseSpin() { return slFailedSpinlock.exchange(0, std::memory_order_release) == 1; }

void TnxSimpleLock::callCleanup() noexcept {
  if (!slFailedCleanup) return;
  try {
    slFailedCleanup(this);
  } catch (...) {
    // The session is failed for good either way; nobody waits for an answer.
  }
}

// Claims the cleanup under the guard so only one path runs it, then calls it after releasing the
// guard so other threads are not kept spinning during the callback.
void TnxSimpleLock::runCleanupIfDue() {
  bool run = false;
  acquireSpin();
  if (slFailedPermanent.load(std::memory_order_acquire) && !slFailedCleanedup) {
    slFailedCleanedup = true;
    run = true;
  }
  releaseSpin();
  if (run) callCleanup();
}

// While the exception is built the thread's hook info points at the copy, so its construction sees
// the owner's context; the thread's own info is restored before the throw.
void TnxSimpleLock::raiseReentered() {
  // The owner's context, copied: the owner may change it meanwhile.
  TnxExceptionHookInfo info = ExceptionHookInfo();
  const PnxExceptionHookInfo previous = nxGetThreadExceptionHookInfo();
  nxSetThreadExceptionHookInfo(&info);
  EnxBaseException e(nxErrReentered);
  nxSetThreadExceptionHookInfo(previous);
  throw e;
}

// Undoes a first entry that cannot proceed: restores the thread's cancel flag, zeroes the hold
// count, and clears the owner only if aThreadID still holds it.
void TnxSimpleLock::giveBack(std::uint32_t aThreadID) {
  acquireSpin();
  if (slFailedFlag) slFailedFlag->store(slFailedOrg, std::memory_order_relaxed);
  slFailedFlag = nullptr;
  slLockCount.store(0, std::memory_order_release);
  releaseSpin();
  std::uint32_t expected = aThreadID;
  slLockingThread.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

void TnxSimpleLock::Lock() {
  // Refusals in order: fatal error, permanent failure, then a pending cancellation, which the
  // exchange consumes so only one Lock reports it; e.g. Failed(false, false) between calls makes
  // the next Lock throw nxErrTimeout and the one after succeed.
  if (nxFatalError.load(std::memory_order_acquire)) throw EnxBaseException(nxErrTransactionCorrupt, kFatalText);
  if (slFailedPermanent.load(std::memory_order_acquire)) throw EnxBaseException(nxErrInvalidHandle, kPermanentText);
  if (slFailed.load(std::memory_order_acquire) && slFailed.exchange(false, std::memory_order_acq_rel))
    throw EnxBaseException(nxErrTimeout, kCancelledText);

  const std::uint32_t me = platform::currentThreadId();
  std::uint32_t owner = 0;
  // Ownership is claimed from 0; another thread's ownership is refused as reentry, while this
  // thread's own is a nested entry.
  if (!slLockingThread.compare_exchange_strong(owner, me, std::memory_order_acq_rel)) {
    if (owner != me) raiseReentered();
    nxAssert(slLockCount.load(std::memory_order_relaxed) >= 1, "Session lock: re-entry without a hold");
  } else if (slLockCount.load(std::memory_order_relaxed) != 0) {
    // Freshly claimed yet with a hold count: the claim is undone before asserting.
    slLockingThread.store(0, std::memory_order_release);
    nxAssert(false, "Session lock: a free lock with a hold count");
  }
  // Nested entries only point the thread at the session's hook info; the cancel flag, failure
  // re-checks and statistics belong to the first entry.
  if (slLockCount.fetch_add(1, std::memory_order_acq_rel) > 0) {
    nxSetThreadExceptionHookInfo(&slExceptionHookInfo);
    return;
  }

  // First entry: hand the thread's cancel flag to Failed.
  acquireSpin();
  // The thread's flag keeps its own value in slFailedOrg and takes the lock's failed state, so a
  // later Failed can raise it mid-call; giveBack and Unlock restore slFailedOrg.
  std::atomic<bool>* flag = nxGetThreadCancelFlagHook.load(std::memory_order_acquire)();
  if (flag) {
    slFailedOrg = flag->load(std::memory_order_relaxed);
    flag->store(slFailed.load(std::memory_order_acquire), std::memory_order_relaxed);
  }
  slFailedFlag = flag;
  // An unheld guard here means the state changed under this entry; the hold is given back before
  // refusing.
  if (!releaseSpin()) {
    giveBack(me);
    raiseReentered();
  }

  // Failed on another thread between the first checks and now.
  if (slFailedPermanent.load(std::memory_order_acquire)) {
    giveBack(me);
    // Failed may have skipped the cleanup while this entry held a count; with the count given
    // back, runCleanupIfDue runs it unless another path already claimed it.
    runCleanupIfDue();
    throw EnxBaseException(nxErrInvalidHandle, kPermanentText);
  }
  if (slFailed.load(std::memory_order_acquire) && slFailed.exchange(false, std::memory_order_acq_rel)) {
    giveBack(me);
    throw EnxBaseException(nxErrTimeout, kCancelledText);
  }
  // Statistics start only once the entry is certain; if CallStarted throws, the hold is given back
  // so the lock is not left owned.
  if (slStats) {
    try {
      slStats->CallStarted();
    } catch (...) {
      giveBack(me);
      throw;
    }
  }
  // Kept for the last release to restore.
  slPreviousHookInfo = nxGetThreadExceptionHookInfo();
  nxSetThreadExceptionHookInfo(&slExceptionHookInfo);
}

TnxResult TnxSimpleLock::Unlock(TnxResult aResult) {
  const std::uint32_t me = platform::currentThreadId();
  // Only the owner may release.
  if (slLockingThread.load(std::memory_order_acquire) != me) raiseReentered();
  // Nested releases only drop the count and pass aResult through.
  if (slLockCount.fetch_sub(1, std::memory_order_acq_rel) > 1) return aResult;

  if (slStats) slStats->CallEnded();
  bool runCleanup = false;
  acquireSpin();
  if (slFailedFlag) slFailedFlag->store(slFailedOrg, std::memory_order_relaxed);
  slFailedFlag = nullptr;
  // The last release claims a permanent failure's cleanup that Failed could not run during the
  // call. A plain cancellation that came mid-call is consumed, and a success becomes nxErrTimeout
  // with the partial-success text; an error result is kept.
  if (slFailedPermanent.load(std::memory_order_acquire)) {
    if (!slFailedCleanedup) {
      slFailedCleanedup = true;
      runCleanup = true;
    }
  } else if (slFailed.load(std::memory_order_acquire)) {
    slFailed.store(false, std::memory_order_release);
    if (aResult == 0) aResult = EnxBaseException::nxSetMessage(nxErrTimeout, kCancelledWhileRunningText);
  }
  const bool spinHeld = releaseSpin();
  // Still the owner: no other call can start while the cleanup runs.
  if (runCleanup) callCleanup();
  // Stamped before the owner is cleared, so LastLocked answers the new tick as soon as the lock
  // reads as free.
  slLastLocked.store(platform::engineTickCount64(), std::memory_order_release);
  std::uint32_t owner = me;
  const bool owned = slLockingThread.compare_exchange_strong(owner, 0, std::memory_order_acq_rel);
  nxSetThreadExceptionHookInfo(std::exchange(slPreviousHookInfo, nullptr));
  // Checked last so the owner is cleared and the hook info restored even when the release is
  // refused.
  if (!spinHeld || !owned) raiseReentered();
  return aResult;
}

// Called from other threads while the owner runs. The permanent flag is set first so a concurrent
// Lock refuses; repeating a plain cancellation does nothing more.
void TnxSimpleLock::Failed(bool aPermanent, bool aWait) {
  if (aPermanent) slFailedPermanent.store(true, std::memory_order_release);
  bool run = false;
  if (!slFailed.load(std::memory_order_acquire) || aPermanent) {
    acquireSpin();
    slFailed.store(true, std::memory_order_release);
    // The running call stops at its next time-out check.
    if (slFailedFlag) slFailedFlag->store(true, std::memory_order_relaxed);
    // Cleanup runs here only when no call holds the lock; otherwise the last Unlock or an aborted
    // Lock claims it.
    if (aPermanent && !slFailedCleanedup && slLockCount.load(std::memory_order_acquire) == 0) {
      slFailedCleanedup = true;
      run = true;
    }
    if (!releaseSpin()) raiseReentered();
  }
  if (run) callCleanup();
  // Waits up to kCleanupWaitMs for SetFailedCleanupDone or the lock's destruction; a time-out is
  // ignored.
  if (aPermanent && aWait) slFailedCleanupDone.wait(kCleanupWaitMs);
}

void TnxSimpleLock::SetFailedCleanupDone() { slFailedCleanupDone.set(); }

// While owned, the current tick, so a running call never looks idle.
std::uint64_t TnxSimpleLock::LastLocked() {
  if (slLockingThread.load(std::memory_order_acquire) != 0) return platform::engineTickCount64();
  return slLastLocked.load(std::memory_order_acquire);
}

std::int32_t TnxSimpleLock::LockCountOfCurrentThread() const {
  // 0 for any thread but the owner.
  if (slLockingThread.load(std::memory_order_acquire) != platform::currentThreadId()) return 0;
  return slLockCount.load(std::memory_order_acquire);
}

void TnxSimpleLock::SetExceptionHookInfo(const TnxExceptionHookInfo& aInfo) {
  // Locked because raiseReentered copies this info on another thread.
  TnxPadlockGuard guard(*slExceptionHookInfoLock);
  slExceptionHookInfo = aInfo;
}

void TnxSimpleLock::SetExceptionHookClient(const nxString& aClient) {
  TnxPadlockGuard guard(*slExceptionHookInfoLock);
  slExceptionHookInfo.ehiClient = aClient;
}

TnxExceptionHookInfo TnxSimpleLock::ExceptionHookInfo() const {
  TnxPadlockGuard guard(*slExceptionHookInfoLock);
  return slExceptionHookInfo;
}

// ---- Time-out objects -------------------------------------------------------------

TnxAbstractTimeoutObject::TnxAbstractTimeoutObject(TnxExtendableServerObject* aParent, InxSimpleLock* aLock,
                                                   TnxWord32 aTimeout)
    : TnxExtendableServerObject(aParent), atoLock(aLock), atoTimeout(aTimeout) {}

// Nothing joins the session's time-out batch list in process: batches are a
// transport's affair.
TnxAbstractTimeoutObject::~TnxAbstractTimeoutObject() = default;

namespace {

// The object's session as a time-out object; nil when there is none or it is of another kind.
TnxAbstractTimeoutObject* timeoutSession(TnxAbstractServerObject* aObject) {
  TnxAbstractSession* session = aObject->Session();
  if (session && session->inheritsFrom(TnxAbstractTimeoutObject::staticClassInfo()))
    return static_cast<TnxAbstractTimeoutObject*>(static_cast<TnxAbstractServerObject*>(session));
  return nullptr;
}

// Without an engine, the generic conversion for the in-process client version.
TnxResult convertWithEngine(TnxBaseServerEngine* aEngine, std::exception_ptr aException) {
  if (aEngine) return aEngine->ConvertException(aException, nullptr);
  return nxConvertException(aException, nullptr, nullptr, kInProcessVersion);
}

}  // namespace

// Forwarded to the session, 0 without one; the batch calls below answer -1 in that case.
std::int32_t TnxAbstractTimeoutObject::atoSessionRequest(std::int32_t aArg) {
  TnxAbstractTimeoutObject* session = timeoutSession(this);
  return session ? session->atoSessionRequest(aArg) : 0;
}

std::int32_t TnxAbstractTimeoutObject::BeginTimeoutBatch() {
  TnxAbstractTimeoutObject* session = timeoutSession(this);
  return session ? session->BeginTimeoutBatch() : -1;
}

std::int32_t TnxAbstractTimeoutObject::EndTimeoutBatch() {
  TnxAbstractTimeoutObject* session = timeoutSession(this);
  return session ? session->EndTimeoutBatch() : -1;
}

void TnxAbstractTimeoutObject::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                            bool aIncludeChildren) {
  TnxExtendableServerObject::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddInteger(u"Timeout", Timeout());
}

TnxResult TnxAbstractTimeoutObject::OptionClear(const nxString& aName) {
  // Option calls take only the session lock: no time-out is set and no nesting entered, yet each
  // is counted as ended.
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  return call.Finish(TnxExtendableServerObject::OptionClear(aName));
}

TnxResult TnxAbstractTimeoutObject::OptionSet(const nxString& aName, const nxString& aValue) {
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  return call.Finish(TnxExtendableServerObject::OptionSet(aName, aValue));
}

TnxResult TnxAbstractTimeoutObject::OptionGet(const nxString& aName, nxString& aValue) {
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  return call.Finish(TnxExtendableServerObject::OptionGet(aName, aValue));
}

TnxResult TnxAbstractTimeoutObject::OptionGetEffective(const nxString& aName, nxString& aValue) {
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  return call.Finish(TnxExtendableServerObject::OptionGetEffective(aName, aValue));
}

TnxResult TnxAbstractTimeoutObject::OptionList(platform::TStringList& aList) {
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  return call.Finish(TnxExtendableServerObject::OptionList(aList));
}

TnxResult TnxAbstractTimeoutObject::OptionListEffective(platform::TStringList& aList) {
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  return call.Finish(TnxExtendableServerObject::OptionListEffective(aList));
}

std::uint64_t TnxAbstractTimeoutObject::LastLocked() { return atoLock ? atoLock->LastLocked() : 0; }

// The engine and the lock are read into locals because the object is freed below.
TnxResult TnxAbstractTimeoutObject::asoClose() {
  TnxBaseServerEngine* engine = GetServerEngine();
  TnxIntfPtr<InxSimpleLock> lock = atoLock;
  // A permanently failed lock would refuse Lock, so the close proceeds unlocked.
  if (lock && lock->IsFailedPermanent()) lock.reset();
  if (lock) {
    try {
      lock->Lock();
    } catch (...) {
      return convertWithEngine(engine, std::current_exception());
    }
  }
  TnxResult result = 0;
  try {
    // For a session, failing it for good while the hold is counted leaves the cleanup to this
    // Unlock, the last release; the session is then freed unlocked.
    if (lock && inheritsFrom(TnxAbstractSession::staticClassInfo())) {
      // The session's children go with the failed-session cleanup, run by
      // the unlock; then the session itself.
      lock->Failed(true, false);
      // Failed for good: nothing can cancel this call any more.
      static_cast<void>(lock->Unlock(0));
      lock.reset();
    }
    // Other objects are freed under the lock and released below.
    Free(this);
  } catch (...) {
    result = convertWithEngine(engine, std::current_exception());
  }
  if (lock) {
    try {
      result = lock->Unlock(result);
    } catch (...) {
      result = convertWithEngine(engine, std::current_exception());
    }
  }
  return result;
}

// ---- The guarded call -----------------------------------------------------------

TnxGuardedCall::TnxGuardedCall(TnxAbstractTimeoutObject& aObject)
    : gcCall(&aObject), gcLock(aObject.atoLock.get()), gcNesting(true) {
  // The time-out is set before locking and nesting entered only once the lock is held; if Lock
  // throws, the constructor fails and no leave is made.
  nxSetTimeoutHook.load(std::memory_order_acquire)(aObject.Timeout(), false);
  if (gcLock) gcLock->Lock();
  nxEnterTimeoutNestingHook.load(std::memory_order_acquire)();
}

TnxGuardedCall::TnxGuardedCall(TnxAbstractTimeoutObject& aObject, LockOnly)
    : gcCall(&aObject), gcLock(aObject.atoLock.get()), gcNesting(false) {
  if (gcLock) gcLock->Lock();
}

// Runs its steps only when Finish was not called, i.e. on leaving with an exception: counts the
// call, leaves nesting and releases with result 0.
TnxGuardedCall::~TnxGuardedCall() {
  if (gcFinished) return;
  nxsd_server_engine_int::serverCallEnded();
  if (gcNesting) nxLeaveTimeoutNestingHook.load(std::memory_order_acquire)();
  if (gcLock) {
    try {
      // Leaving with an exception, which outranks a cancellation.
      static_cast<void>(gcLock->Unlock(0));
    } catch (...) {
      // Already leaving with an exception; the lost lock cannot be mended.
    }
  }
}

TnxResult TnxGuardedCall::Finish(TnxResult aResult) {
  // Marked first so the destructor does nothing more, even if Unlock throws.
  gcFinished = true;
  nxsd_server_engine_int::serverCallEnded();
  if (gcNesting) nxLeaveTimeoutNestingHook.load(std::memory_order_acquire)();
  return gcLock ? gcLock->Unlock(aResult) : aResult;
}
