/*
 * Implements the shared base of the server objects: handle registration, deferred freeing,
 * path-based interface lookup, options that fall back to the parent chain, extender notification,
 * and the task infos' links into their session. A client's id reaches an object through the
 * process handle table. LookupByID and TnxServerObjectCall count running calls in asoCallState,
 * and Free hands the actual release to whichever call ends last by setting kFreePending. Each
 * extender sits on two doubly linked lists at once, its monitor's and its object's, each guarded
 * by its owner's padlock. The object's esoExtendersActions lets a notification skip the walk when
 * no extender takes the action.
 */
#include "nxsdServerEngine.h"
#include "nxsdServerEngineInt.h"

using namespace nxsd_server_engine_int;

#include "nxllBde.h"
#include "nxllConvertException.h"
#include "nxllException.h"
#include "nxllUtils.h"
#include "plOs.h"

PL_CLASS_INFO_IMPL(TnxAbstractServerObject, TnxLifetimeTrackedPersistent, "TnxAbstractServerObject", nullptr)
PL_CLASS_INFO_IMPL(TnxExtendableServerObject, TnxAbstractServerObject, "TnxExtendableServerObject", nullptr)
PL_CLASS_INFO_IMPL(TnxLockedOptionsExtendableServerObject, TnxExtendableServerObject,
                   "TnxLockedOptionsExtendableServerObject", nullptr)
PL_CLASS_INFO_IMPL(TnxBaseEngineExtender, TnxLifetimeTrackedPersistent, "TnxBaseEngineExtender", nullptr)
PL_CLASS_INFO_IMPL(TnxAbstractTaskInfo, TnxExtendableServerObject, "TnxAbstractTaskInfo", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlAbstractTaskInfo, TnxAbstractTaskInfo, "TnxSqlAbstractTaskInfo", nullptr)

namespace {

// Kind tag of server object handles in the process's handle table.
const char kServerObjectHandleKind = 0;

}  // namespace


TnxAbstractServerObject::TnxAbstractServerObject(TnxAbstractSession* aSession) : asoSession(aSession) {
  // The handle is what GetRemoteID answers and what LookupByID resolves; the address of the kind
  // tag keeps these entries apart from other kinds in the same table.
  asoHandle = nxHandleTable().Add(this, &kServerObjectHandleKind);
}

TnxAbstractServerObject::~TnxAbstractServerObject() {
  // Also reached without beforeDestruction when construction failed.
  if (asoHandle) nxHandleTable().Remove(std::exchange(asoHandle, 0), &kServerObjectHandleKind);
  asoSession = nullptr;
}

std::int32_t TnxAbstractServerObject::QueryInterface(const platform::Guid& aIID, void** aObj) {
  // Only this one interface is answered here; every other identity goes to the base class.
  if (aIID == InxAbstractServerObject41100::IID) {
    *aObj = static_cast<InxAbstractServerObject41100*>(this);
    return nxS_OK;
  }
  return TnxLifetimeTrackedPersistent::QueryInterface(aIID, aObj);
}

void TnxAbstractServerObject::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                           bool aIncludeChildren) {
  TnxLifetimeTrackedPersistent::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddBoolean(u"Destroying", Destroying());
}

TnxBaseID TnxAbstractServerObject::GetRemoteID() { return asoHandle; }

std::int32_t TnxAbstractServerObject::GetMinVersion() {
  // A session's objects follow the session's minimum version; an object without a session uses the
  // calling thread's.
  if (asoSession) return asoSession->GetMinVersion();
  return nxGetThreadVersion();
}

std::int32_t TnxAbstractServerObject::CreateInstanceByClassID(const platform::Guid& aClassID, InxInterface*,
                                                              const platform::Guid& aInterfaceID,
                                                              void** aInterface) {
  // The out pointer is cleared first, so the nxE_NOINTERFACE path leaves it nil.
  clearOut(aInterface);
  if (aClassID == nxServerObjectSelfClassID) return QueryInterface(aInterfaceID, aInterface);
  return nxE_NOINTERFACE;
}

TnxResult TnxAbstractServerObject::asoConvertException(std::exception_ptr aException) {
  // Without an engine the conversion runs with no engine context and version 0.
  if (TnxBaseServerEngine* engine = GetServerEngine()) return engine->ConvertException(aException, this);
  return nxConvertException(aException, nullptr, this, 0);
}

TnxAbstractSession* TnxAbstractServerObject::asoSessionOrSelf() {
  // When asoSession is nil and the object is itself a session, it stands for its own session; any
  // other sessionless object answers nil.
  if (asoSession) return asoSession;
  if (inheritsFrom(TnxAbstractSession::staticClassInfo())) return static_cast<TnxAbstractSession*>(this);
  return nullptr;
}

std::int32_t TnxAbstractServerObject::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                        InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                        void** aInterface) {
  clearOut(aInterface);
  nxString head, rest;
  // The first path element decides the route. The self marker either ends the walk (when the rest
  // is the marker again) or continues on the rest. "<Session>" hands the rest to the session.
  // Anything else goes to the engine.
  splitPath(aName, head, rest);
  if (platform::sameTextAscii(head, kSelf)) {
    if (platform::sameTextAscii(rest, kSelf))
      return CreateInstanceByClassID(aClassID, aOuter, aInterfaceID, aInterface);
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  if (platform::sameTextAscii(head, u"<Session>")) {
    TnxAbstractSession* session = asoSessionOrSelf();
    if (!session) return nxE_NOINTERFACE;
    return session->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  TnxBaseServerEngine* engine = GetServerEngine();
  if (!engine) return nxE_NOINTERFACE;
  // The engine gets the whole name, not the rest, with this object's session (or the object
  // itself) as context.
  return engine->CreateInstanceFor(asoSessionOrSelf(), aName, aClassID, aOuter, aInterfaceID, aInterface);
}

TnxResult TnxAbstractServerObject::LookupByID(const platform::ClassInfo& aClass, TnxSessionID aSessionID,
                                              TnxBaseID aBaseID, TnxServerObjectCall& aCall,
                                              TnxAbstractServerObject*& aBase) {
  // Both outputs are reset first, so every failure returns with no object and no counted call.
  aBase = nullptr;
  aCall = TnxServerObjectCall();
  // One step under the table's lock: a Free on another thread removes the
  // handle under the same lock before it looks at the calls, so it either
  // comes first (not found) or sees this call and leaves the release to it.
  TnxAbstractServerObject* object = nullptr;
  if (!nxHandleTable().LookupAndTake(aBaseID, &kServerObjectHandleKind, [&](void* aObject) {
        object = static_cast<TnxAbstractServerObject*>(aObject);
        object->asoCallState.fetch_add(kCallUnit);
        return true;
      }))
    return nxErrInvalidHandle;
  // From here the local call owns the count taken inside the lookup. Each early return below ends
  // it, and if a Free arrived meanwhile, that end releases the object.
  TnxServerObjectCall call(object, TnxServerObjectCall::AlreadyCounted{});
  // A handle of another class, or one whose object is already being destroyed, answers the same
  // error as an unknown handle.
  if (!object->inheritsFrom(aClass) || object->Destroying()) return nxErrInvalidHandle;
  // An object without a session compares as session 0, so only a caller passing 0 finds it.
  const TnxSessionID sessionID = object->asoSession ? object->asoSession->GetRemoteID() : 0;
  if (sessionID != aSessionID) return nxErrInvalidHandle;
  // Only on full success does the caller's call take over the count; the caller keeps the object
  // alive for as long as it holds that call.
  aCall = std::move(call);
  aBase = object;
  return 0;
}

TnxResult TnxAbstractServerObject::Close(TnxAbstractServerObject* aObject) {
  if (!aObject) return 0;
  // An object already being destroyed answers nxErrReentered instead of entering its close a
  // second time.
  if (aObject->Destroying()) return nxErrReentered;
  return aObject->asoClose();
}

TnxResult TnxAbstractServerObject::asoClose() {
  // The engine is fetched before Free because Free may release this object, and the catch below
  // must not touch it afterwards.
  TnxBaseServerEngine* engine = GetServerEngine();
  try {
    Free(this);
  } catch (...) {
    if (engine) return engine->ConvertException(std::current_exception(), nullptr);
    return nxConvertException(std::current_exception(), nullptr, nullptr, kInProcessVersion);
  }
  return 0;
}

void TnxAbstractServerObject::Free(TnxAbstractServerObject* aObject) {
  if (!aObject) return;
  // One releaser only, however many ask at once.
  if (aObject->asoDestroying.exchange(true, std::memory_order_acq_rel)) return;
  aObject->asoMarkDestroying();
  // With one call running, the loop sets kFreePending and returns, and when that call ends, End
  // sees only kFreePending left and frees. With no call counted, the object is freed right here.
  std::uint32_t state = aObject->asoCallState.load();
  while (state >= kCallUnit) {
    // Calls on the object are still running: the last one releases it.
    if (aObject->asoCallState.compare_exchange_weak(state, state | kFreePending)) return;
  }
  platform::TObject::free(aObject);
}

void TnxAbstractServerObject::asoMarkDestroying() {
  asoDestroying.store(true, std::memory_order_release);
  // asoDestroyFlag, when set, points at a flag outside the object that is set as destruction
  // begins.
  if (asoDestroyFlag) *asoDestroyFlag = true;
  // From now on a client's id no longer reaches the object.
  if (asoHandle) nxHandleTable().Remove(std::exchange(asoHandle, 0), &kServerObjectHandleKind);
}

void TnxAbstractServerObject::beforeDestruction() {
  asoMarkDestroying();
  // The destruction steps call out; the object must not be released under
  // them even when someone frees it from inside.
  {
    TnxServerObjectCall call(this);
    // Extenders and the parent hear of the destruction first, then PrepareDestroy runs; both come
    // before the base class's destruction step.
    asoDestroyStarted();
    PrepareDestroy();
  }
  TnxLifetimeTrackedPersistent::beforeDestruction();
}

nxString TnxAbstractServerObject::GetEncodedExceptionData(bool aIncludeChildren) {
  TnxDynObjectArray related;
  // The engine is passed as a related object so the encoded data carries its context as well.
  if (TnxBaseServerEngine* engine = GetServerEngine()) related.push_back(engine);
  auto container = nxCreateExceptionDataContainer(u"ExceptionData", this, related);
  AddDebugInfo(container, aIncludeChildren);
  // The container is encoded for the calling thread's minimum version.
  return container->ToTransportString(nxGetThreadMinVersion());
}

TnxServerObjectCall::TnxServerObjectCall(TnxAbstractServerObject* aObject) : object_(aObject) {
  // Each call adds one kCallUnit; End takes it off again.
  object_->asoCallState.fetch_add(TnxAbstractServerObject::kCallUnit);
}

void TnxServerObjectCall::End() noexcept {
  TnxAbstractServerObject* object = std::exchange(object_, nullptr);
  if (!object) return;
  // fetch_sub answers the old value, so subtracting kCallUnit once more gives the state after this
  // call has ended.
  std::uint32_t state = object->asoCallState.fetch_sub(TnxAbstractServerObject::kCallUnit) -
                        TnxAbstractServerObject::kCallUnit;
  // Only an ender that leaves exactly kFreePending (no calls, a free pending) releases the object.
  // The exchange to 0 claims the release and fails if the state changed after the subtraction, for
  // example because a new call began.
  if (state == TnxAbstractServerObject::kFreePending &&
      object->asoCallState.compare_exchange_strong(state, 0)) {
    try {
      platform::TObject::free(object);
    } catch (...) {
      // The close that asked for this already answered its caller; nobody is
      // left to hear of the failure.
    }
  }
}

// ---- Extendable server objects ------------------------------------------------

namespace {

TnxAbstractSession* sessionOfParent(TnxExtendableServerObject* aParent) {
  if (!aParent) return nullptr;
  // A session parent is its children's session; any other parent passes on the session it belongs
  // to.
  if (aParent->inheritsFrom(TnxAbstractSession::staticClassInfo())) return static_cast<TnxAbstractSession*>(aParent);
  return aParent->Session();
}

}  // namespace

TnxExtendableServerObject::TnxExtendableServerObject(TnxExtendableServerObject* aParent)
    : TnxAbstractServerObject(sessionOfParent(aParent)), esoParent(aParent) {}

TnxExtendableServerObject::~TnxExtendableServerObject() {
  // The padlock itself goes with the object.
  if (TnxPadlock* lock = esoExtendersLock.Peek()) {
    for (;;) {
      TnxBaseEngineExtender* extender = nullptr;
      bool othersLeft = false;
      {
        TnxPadlockGuard guard(*lock);
        for (TnxBaseEngineExtender* e = esoExtendersHead; e; e = e->beeExtendableObjectNext) {
          // beeClaim decides whether this destructor may free the extender; one it cannot claim is
          // counted in othersLeft and left to its monitor.
          if (e->beeClaim()) {
            extender = e;
            break;
          }
          othersLeft = true;
        }
        // Once unlinked, the extender's own destructor finds no object and does not take this
        // padlock again; it is freed outside the lock.
        if (extender) extender->beeUnlinkFromObject();
      }
      if (extender) {
        extender->beeDetachFromMonitor();
        platform::TObject::free(extender);
        continue;
      }
      // The rest is being freed by its stopping monitor, which unlinks it
      // from this object under the lock that must outlive it.
      if (!othersLeft) break;
      // Polls once per millisecond until the monitor has unlinked every extender it claimed.
      platform::sleepMs(1);
    }
  }
  // Only an object announced at creation is reported as destroyed, and the exchange makes sure it
  // is reported once.
  if (TnxBaseServerEngine* engine = std::exchange(esoAnnouncedTo, nullptr)) engine->NotifyObjectDestroyed(this);
  platform::TObject::free(std::exchange(esoOptions, nullptr));
}

void TnxExtendableServerObject::afterConstruction() {
  TnxAbstractServerObject::afterConstruction();
  TnxBaseServerEngine* engine = GetServerEngine();
  TnxResult result = 0;
  bool closed;
  {
    // Monitors and extenders may close the new object from their callbacks;
    // it must not go away under the constructor's caller.
    TnxServerObjectCall call(this);
    if (engine && esoAnnounceToMonitors()) {
      // The engine is recorded so the destructor reports to the same engine it announced to.
      esoAnnouncedTo = engine;
      engine->NotifyObjectCreated(this);
    }
    if (esoParent) {
      const platform::FormatArg args[] = {static_cast<const void*>(this)};
      // The parent's extenders hear of the child first. The object's own eaCreate goes out only if
      // that succeeded, and the first non-zero result fails the construction.
      result = esoParent->NotifyExtenders(eaChildCreate, false, args);
    }
    if (result == 0) result = NotifyExtenders(eaCreate, false, {});
    closed = call.ObjectClosed();
    // Construction fails below; the failed construction disposes of the
    // object, not the deferred close.
    asoCallState.fetch_and(~kFreePending);
  }
  // A close from inside a callback, with no error, still fails the construction, with
  // nxErrReentered.
  if (result == 0 && closed) result = nxErrReentered;
  if (result != 0) {
    // With an engine, the error is raised in the engine's form; the throw below covers the case
    // with no engine, or an engine raise that returns.
    if (engine) engine->RaiseEngineException(result);
    throw EnxBaseException(result);
  }
}

void TnxExtendableServerObject::asoDestroyStarted() {
  // Both notifications go out with aBefore true, and their results are dropped: destruction goes
  // on whatever the extenders answer.
  NotifyExtenders(eaDestroy, true, {});
  if (esoParent) {
    const platform::FormatArg args[] = {static_cast<const void*>(this)};
    esoParent->NotifyExtenders(eaChildDestroy, true, args);
  }
}

void TnxExtendableServerObject::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                             bool aIncludeChildren) {
  TnxAbstractServerObject::AddDebugInfo(aContainer, aIncludeChildren);
  platform::TStringList options;
  esoOptionList(options);  // under the options padlock where there is one
  aContainer->AddObject(u"Options", &options, aIncludeChildren);
}

void TnxExtendableServerObject::PrepareDestroy() {
  TnxAbstractServerObject::PrepareDestroy();
  TnxPadlock* lock = esoExtendersLock.Peek();
  if (!lock) return;
  TnxPadlockGuard guard(*lock);
  // Each extender's PrepareDestroy runs under the padlock. An exception is converted and its
  // result dropped, so one failing extender does not stop the rest.
  for (TnxBaseEngineExtender* extender = esoExtendersHead; extender; extender = extender->beeExtendableObjectNext) {
    try {
      extender->PrepareDestroy();
    } catch (...) {
      asoConvertException(std::current_exception());
    }
  }
}

std::int32_t TnxExtendableServerObject::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                          InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                          void** aInterface) {
  // "<Extenders>" is compared with the whole name, not with a path head, and each extender is
  // asked in turn.
  if (platform::sameTextAscii(aName, u"<Extenders>")) {
    clearOut(aInterface);
    return esoCreateInstanceByExtenders(aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TnxAbstractServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

TnxBaseServerEngine* TnxExtendableServerObject::GetServerEngine() {
  // Walks up the parent chain; an object without a parent answers nil.
  return esoParent ? esoParent->GetServerEngine() : nullptr;
}

TnxResult TnxExtendableServerObject::esoOptionClear(const nxString& aName) {
  // indexOfName answers -1 for an absent name, and a missing list counts as absent.
  const int index = esoOptions ? esoOptions->indexOfName(aName) : -1;
  if (index < 0) return nxErrObjectNotFound;
  esoOptions->deleteAt(index);
  // The list is freed when its last entry goes, so an object with no options left holds no list.
  if (esoOptions->empty()) platform::TObject::free(std::exchange(esoOptions, nullptr));
  // Listeners hear of a cleared option as a change to the empty value.
  esoOptionChanged(aName, nxString());
  return 0;
}

TnxResult TnxExtendableServerObject::esoOptionSet(const nxString& aName, const nxString& aValue) {
  // The list is created on first use.
  if (!esoOptions) esoOptions = platform::create<platform::TStringList>();
  esoOptions->setValue(aName, aValue);
  esoOptionChanged(aName, aValue);
  return 0;
}

void TnxExtendableServerObject::esoOptionChanged(const nxString&, const nxString&) {}

TnxResult TnxExtendableServerObject::esoOptionGet(const nxString& aName, nxString& aValue) {
  const int index = esoOptions ? esoOptions->indexOfName(aName) : -1;
  if (index < 0) return nxErrObjectNotFound;
  aValue = esoOptions->valueFromIndex(index);
  return 0;
}

TnxResult TnxExtendableServerObject::esoOptionGetParent(const nxString& aName, nxString& aValue) {
  TnxExtendableServerObject* parent = esoGetParent();
  if (!parent) return nxErrObjectNotFound;
  return parent->esoOptionGetEffective(aName, aValue);
}

TnxResult TnxExtendableServerObject::esoOptionGetEffective(const nxString& aName, nxString& aValue) {
  const TnxResult result = esoOptionGet(aName, aValue);
  // Only "not found" falls through to the parent; any other result, success or error, is final.
  // Example: when the object lacks X, the parent's effective X is answered, which may itself come
  // from the grandparent.
  if (result != nxErrObjectNotFound) return result;
  return esoOptionGetParent(aName, aValue);
}

TnxResult TnxExtendableServerObject::esoOptionList(platform::TStringList& aList) {
  aList.clear();
  if (esoOptions)
    for (int i = 0; i < esoOptions->count(); ++i) aList.add(esoOptions->strings(i));
  return 0;
}

TnxResult TnxExtendableServerObject::esoOptionListParent(platform::TStringList& aList) {
  TnxExtendableServerObject* parent = esoGetParent();
  // With no parent, the list stays as it was given and the answer is 0, so the merge adds nothing.
  if (!parent) return 0;
  return parent->esoOptionList(aList);
}

TnxResult TnxExtendableServerObject::esoOptionListEffective(platform::TStringList& aList) {
  TnxResult result = esoOptionList(aList);
  if (result != 0) return result;
  platform::TStringList parentList;
  result = esoOptionListParent(parentList);
  if (result != 0) return result;
  // The object's own entries come first and win over the parent's.
  return esoOptionListMerge(aList, parentList);
}

TnxResult TnxExtendableServerObject::esoOptionListMerge(platform::TStringList& aTarget,
                                                        const platform::TStringList& aSource) {
  // Example: a target holding A=1 and a source holding A=2, B= and C=3. A keeps 1, B is skipped
  // for its empty value, and C=3 is appended, giving A=1, C=3.
  for (int i = 0; i < aSource.count(); ++i) {
    const nxString value = aSource.valueFromIndex(i);
    if (value.empty()) continue;
    const nxString name = aSource.names(i);
    if (aTarget.indexOfName(name) < 0) aTarget.add(name + u"=" + value);
  }
  return 0;
}

std::int32_t TnxExtendableServerObject::esoCreateInstanceByExtenders(const platform::Guid& aClassID,
                                                                     InxInterface* aOuter,
                                                                     const platform::Guid& aInterfaceID,
                                                                     void** aInterface) {
  clearOut(aInterface);
  TnxPadlock* lock = esoExtendersLock.Peek();
  if (!lock) return nxE_NOINTERFACE;
  TnxPadlockGuard guard(*lock);
  // The first extender to answer nxS_OK wins; later ones are not asked.
  for (TnxBaseEngineExtender* extender = esoExtendersHead; extender; extender = extender->beeExtendableObjectNext)
    if (extender->CreateInstanceByClassID(aClassID, aOuter, aInterfaceID, aInterface) == nxS_OK) return nxS_OK;
  return nxE_NOINTERFACE;
}

TnxResult TnxExtendableServerObject::callExtender(TnxBaseEngineExtender* aExtender, TnxEngineAction aAction,
                                                  bool aBefore, TnxEngineArgs aArgs) {
  try {
    return aExtender->Notify(aAction, aBefore, aArgs);
  } catch (...) {
    // An extender's exception becomes a result, so it stops the walk in NotifyExtenders just like
    // an error code.
    return asoConvertException(std::current_exception());
  }
}

TnxResult TnxExtendableServerObject::NotifyExtenders(TnxEngineAction aAction, bool aBefore, TnxEngineArgs aArgs) {
  // esoExtendersActions is the union of the actions of the extenders linked so far, and unlinking
  // removes no bits. A miss here skips the padlock altogether.
  if (static_cast<int>(aAction) > nxEngineActionMax || !esoExtendersActions.contains(aAction)) return 0;
  TnxPadlock* lock = esoExtendersLock.Peek();
  if (!lock || !esoExtendersHead) return 0;
  // An extender may close this object; it stays in memory until the walk and
  // the unlock are done.
  TnxServerObjectCall call(this);
  TnxResult result = 0;
  try {
    TnxPadlockGuard guard(*lock);
    // The walk stops at the first extender that answers non-zero; later extenders are not told.
    for (TnxBaseEngineExtender* extender = esoExtendersHead; extender && result == 0;
         extender = extender->beeExtendableObjectNext)
      if (extender->beeActions.contains(aAction)) result = callExtender(extender, aAction, aBefore, aArgs);
  } catch (...) {
    // Catches what is raised outside callExtender, such as while taking the padlock.
    result = asoConvertException(std::current_exception());
  }
  return result;
}

TnxResult TnxExtendableServerObject::OptionGet(const nxString& aName, nxString& aValue) {
  // The out value is cleared first, so a "not found" answer leaves it empty.
  aValue.clear();
  return esoOptionGet(aName, aValue);
}

TnxResult TnxExtendableServerObject::OptionGetEffective(const nxString& aName, nxString& aValue) {
  aValue.clear();
  return esoOptionGetEffective(aName, aValue);
}

void TnxExtendableServerObject::BeginIgnoreSecurity() { esoIgnoreSecurity.fetch_add(1, std::memory_order_acq_rel); }

void TnxExtendableServerObject::EndIgnoreSecurity() { esoIgnoreSecurity.fetch_sub(1, std::memory_order_acq_rel); }

bool TnxExtendableServerObject::IgnoreSecurity() {
  // Security is ignored while any Begin is still unmatched on this object or on any of its
  // ancestors.
  if (esoIgnoreSecurity.load(std::memory_order_acquire) >= 1) return true;
  TnxExtendableServerObject* parent = esoGetParent();
  return parent && parent->IgnoreSecurity();
}

TnxResult TnxExtendableServerObject::notifyThunk(void* aTarget, TnxEngineAction aAction, bool aBefore,
                                                 TnxEngineArgs aArgs) {
  // Gives NotifyExtenders the plain routine form of TnxEngineNotify, with the object as its
  // target.
  return static_cast<TnxExtendableServerObject*>(aTarget)->NotifyExtenders(aAction, aBefore, aArgs);
}

namespace {

TnxResult extenderNotifyThunk(void* aTarget, TnxEngineAction aAction, bool aBefore, TnxEngineArgs aArgs) {
  return static_cast<TnxBaseEngineExtender*>(aTarget)->Notify(aAction, aBefore, aArgs);
}

}  // namespace

TnxEngineNotify TnxExtendableServerObject::GetNotifyFor(TnxEngineAction aAction) {
  // The answer is empty when no extender takes the action. It is a direct route to the extender's
  // Notify when exactly one does, and the object's NotifyExtenders walk when two or more do. The
  // direct form skips the padlock, the call guard and the exception conversion when it is invoked.
  if (static_cast<int>(aAction) > nxEngineActionMax || !esoExtendersActions.contains(aAction)) return {};
  TnxPadlock* lock = esoExtendersLock.Peek();
  if (!lock) return {};
  TnxPadlockGuard guard(*lock);
  TnxBaseEngineExtender* found = nullptr;
  for (TnxBaseEngineExtender* extender = esoExtendersHead; extender; extender = extender->beeExtendableObjectNext) {
    if (!extender->beeActions.contains(aAction)) continue;
    if (found) return TnxEngineNotify(this, &notifyThunk);
    found = extender;
  }
  if (!found) return {};
  return TnxEngineNotify(found, &extenderNotifyThunk);
}

TnxBaseEngineExtender* TnxExtendableServerObject::GetExtenderOfType(const platform::ClassInfo& aClass) {
  TnxPadlock* lock = esoExtendersLock.Peek();
  if (!lock) return nullptr;
  TnxPadlockGuard guard(*lock);
  for (TnxBaseEngineExtender* extender = esoExtendersHead; extender; extender = extender->beeExtendableObjectNext)
    if (extender->inheritsFrom(aClass)) return extender;
  return nullptr;
}

// ---- Locked options -------------------------------------------------------------

// The options padlock goes with the object.
TnxLockedOptionsExtendableServerObject::~TnxLockedOptionsExtendableServerObject() = default;

TnxResult TnxLockedOptionsExtendableServerObject::esoOptionClear(const nxString& aName) {
  // Each locked operation takes loesoOptionsLock for one list access. esoOptionGetEffective calls
  // the locked esoOptionGet and then the parent's, without holding the lock across both.
  TnxPadlockGuard guard(loesoOptionsLock);
  // esoOptionChanged is called while loesoOptionsLock is still held.
  return TnxExtendableServerObject::esoOptionClear(aName);
}

TnxResult TnxLockedOptionsExtendableServerObject::esoOptionSet(const nxString& aName, const nxString& aValue) {
  TnxPadlockGuard guard(loesoOptionsLock);
  return TnxExtendableServerObject::esoOptionSet(aName, aValue);
}

TnxResult TnxLockedOptionsExtendableServerObject::esoOptionGet(const nxString& aName, nxString& aValue) {
  TnxPadlockGuard guard(loesoOptionsLock);
  return TnxExtendableServerObject::esoOptionGet(aName, aValue);
}

TnxResult TnxLockedOptionsExtendableServerObject::esoOptionList(platform::TStringList& aList) {
  TnxPadlockGuard guard(loesoOptionsLock);
  return TnxExtendableServerObject::esoOptionList(aList);
}

// ---- Extenders -------------------------------------------------------------------

TnxBaseEngineExtender::TnxBaseEngineExtender(TnxBaseEngineMonitor* aMonitor,
                                             TnxExtendableServerObject* aExtendableObject, TnxEngineActions aActions)
    : beeMonitor(aMonitor), beeExtendableObject(aExtendableObject), beeActions(aActions) {
  // An extender created with no actions takes allActionsButFulltext.
  if (beeActions.empty()) beeActions = allActionsButFulltext();
  // The monitor's list first, then the object's.
  if (beeMonitor) {
    // The extender is appended at the monitor's tail under the monitor's padlock.
    TnxPadlockGuard guard(*beeMonitor->bemExtendersLock);
    beeMonitorPrev = beeMonitor->bemExtendersTail;
    if (beeMonitorPrev)
      beeMonitorPrev->beeMonitorNext = this;
    else
      beeMonitor->bemExtendersHead = this;
    beeMonitor->bemExtendersTail = this;
  }
  if (!beeExtendableObject) return;
  // The padlock is used directly here, not peeked as the readers do.
  TnxPadlockGuard guard(beeExtendableObject->esoExtendersLock);
  beeExtendableObjectPrev = beeExtendableObject->esoExtendersTail;
  if (beeExtendableObjectPrev)
    beeExtendableObjectPrev->beeExtendableObjectNext = this;
  else
    beeExtendableObject->esoExtendersHead = this;
  beeExtendableObject->esoExtendersTail = this;
  // Every action the extender takes is added to the object's union, which NotifyExtenders and
  // GetNotifyFor test first.
  for (int a = 0; a < nxEngineActionCount; ++a)
    if (beeActions.contains(static_cast<TnxEngineAction>(a)))
      beeExtendableObject->esoExtendersActions.include(static_cast<TnxEngineAction>(a));
}

// An extender freed by its own caller (neither its object nor its monitor
// freeing it) leaves both lists here.
TnxBaseEngineExtender::~TnxBaseEngineExtender() {
  // Both detaches do nothing for a list already left, since each unlink clears its pointer.
  beeDetachFromObject();
  beeDetachFromMonitor();
}

void TnxBaseEngineExtender::beeUnlinkFromObject() {
  // The caller holds the object's padlock. Clearing beeExtendableObject first makes a second
  // unlink do nothing.
  TnxExtendableServerObject* object = std::exchange(beeExtendableObject, nullptr);
  if (!object) return;
  if (beeExtendableObjectPrev)
    beeExtendableObjectPrev->beeExtendableObjectNext = beeExtendableObjectNext;
  else
    object->esoExtendersHead = beeExtendableObjectNext;
  if (beeExtendableObjectNext)
    beeExtendableObjectNext->beeExtendableObjectPrev = beeExtendableObjectPrev;
  else
    object->esoExtendersTail = beeExtendableObjectPrev;
  beeExtendableObjectPrev = beeExtendableObjectNext = nullptr;
}

void TnxBaseEngineExtender::beeDetachFromMonitor() {
  // A monitor that is gone, or whose padlock is gone, is not touched.
  if (!beeMonitor || !beeMonitor->bemExtendersLock) return;
  TnxPadlockGuard guard(*beeMonitor->bemExtendersLock);
  beeUnlinkFromMonitor();
}

void TnxBaseEngineExtender::beeDetachFromObject() {
  if (!beeExtendableObject) return;
  TnxPadlock* lock = beeExtendableObject->esoExtendersLock.Peek();
  // Peek does not create a padlock; when there is none, the unlink is skipped.
  if (!lock) return;
  TnxPadlockGuard guard(*lock);
  beeUnlinkFromObject();
}

void TnxBaseEngineExtender::beeUnlinkFromMonitor() {
  // Same shape as beeUnlinkFromObject, for the monitor's list; the caller holds the monitor's
  // padlock.
  TnxBaseEngineMonitor* monitor = std::exchange(beeMonitor, nullptr);
  if (!monitor) return;
  if (beeMonitorPrev)
    beeMonitorPrev->beeMonitorNext = beeMonitorNext;
  else
    monitor->bemExtendersHead = beeMonitorNext;
  if (beeMonitorNext)
    beeMonitorNext->beeMonitorPrev = beeMonitorPrev;
  else
    monitor->bemExtendersTail = beeMonitorPrev;
  beeMonitorPrev = beeMonitorNext = nullptr;
}

void TnxBaseEngineExtender::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                         bool aIncludeChildren) {
  TnxLifetimeTrackedPersistent::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddObject(u"Monitor", beeMonitor, aIncludeChildren);
  aContainer->AddObject(u"ExtendableObject", beeExtendableObject, aIncludeChildren);
}

std::int32_t TnxBaseEngineExtender::CreateInstanceByClassID(const platform::Guid&, InxInterface*,
                                                            const platform::Guid&, void** aInterface) {
  clearOut(aInterface);
  // The base extender answers no class.
  return nxE_NOINTERFACE;
}

// ---- Task handles ----------------------------------------------------------------

TnxAbstractTaskInfo::TnxAbstractTaskInfo(TnxAbstractSession* aSession) : TnxExtendableServerObject(aSession) {
  // A task info without a session is on no list.
  if (!aSession) return;
  // The task info is appended at the session's tail under the session's task-info padlock.
  TnxPadlockGuard guard(*aSession->asTaskInfosPadlock);
  atiSessionPrev = aSession->asTaskInfosTail;
  if (atiSessionPrev)
    atiSessionPrev->atiSessionNext = this;
  else
    aSession->asTaskInfosHead = this;
  aSession->asTaskInfosTail = this;
}

TnxAbstractTaskInfo::~TnxAbstractTaskInfo() {
  TnxAbstractSession* session = Session();
  if (!session) return;
  // The unlink uses the same padlock that guarded the link.
  TnxPadlockGuard guard(*session->asTaskInfosPadlock);
  if (atiSessionPrev)
    atiSessionPrev->atiSessionNext = atiSessionNext;
  else
    session->asTaskInfosHead = atiSessionNext;
  if (atiSessionNext)
    atiSessionNext->atiSessionPrev = atiSessionPrev;
  else
    session->asTaskInfosTail = atiSessionPrev;
  atiSessionPrev = atiSessionNext = nullptr;
}

void TnxAbstractTaskInfo::PrepareDestroy() {
  // Cancel runs before the inherited steps reach the extenders.
  Cancel();
  TnxExtendableServerObject::PrepareDestroy();
}

std::int32_t TnxAbstractTaskInfo::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                    InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                    void** aInterface) {
  nxString head, rest;
  splitPath(aName, head, rest);
  // A "<TaskInfo>" head is stripped and the rest is resolved on this task info again; any other
  // name goes to the base.
  if (platform::sameTextAscii(head, u"<TaskInfo>")) {
    clearOut(aInterface);
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TnxExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

void TnxAbstractTaskInfo::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                       bool aIncludeChildren) {
  TnxExtendableServerObject::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddObject(u"Session", Session(), aIncludeChildren);
}

TnxResult TnxSqlAbstractTaskInfo::ExecuteHere(bool& aCompleted) {
  Execute();
  // aCompleted is reset, then GetStatus fills it along with the status.
  aCompleted = false;
  TnxTaskStatus status{};
  const TnxResult result = GetStatus(aCompleted, status);
  // A failing GetStatus wins; otherwise the status's own error code is the result.
  return result != 0 ? result : static_cast<TnxResult>(status.tsErrorCode);
}
