// Server objects: destroy protocol, name-addressed lookup, options,
// extenders and task handles, against a fake engine whose monitor role
// attaches the extenders a test asks for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxllUtils.h"
#include "nxsdServerEngine.h"
#include "plString.h"
#include "nxFakeServerEngine.h"
#include "nxTestWatchdog.h"

namespace {

using EngineHandler = std::function<TnxResult(TnxEngineAction, bool, TnxEngineArgs)>;

std::vector<std::string> gLog;

class TestExtender : public TnxBaseEngineExtender {
 public:
  TestExtender(std::string aName, TnxExtendableServerObject* aObject, TnxEngineActions aActions, EngineHandler aHandler)
      : TnxBaseEngineExtender(nullptr, aObject, aActions), name_(std::move(aName)), handler_(std::move(aHandler)) {}
  ~TestExtender() override { gLog.push_back(name_ + ":freed"); }
  TnxResult Notify(TnxEngineAction aAction, bool aBefore, TnxEngineArgs aArgs) override {
    gLog.push_back(name_ + ":" + std::to_string(aAction) + (aBefore ? "b" : "a"));
    return handler_ ? handler_(aAction, aBefore, aArgs) : 0;
  }
  void PrepareDestroy() override { gLog.push_back(name_ + ":prepare"); }
  std::int32_t CreateInstanceByClassID(const platform::Guid& aClassID, InxInterface* aOuter,
                                       const platform::Guid& aInterfaceID, void** aInterface) override {
    if (name_ == "provider" && aClassID == nxServerObjectSelfClassID) {
      *aInterface = &marker;
      return nxS_OK;
    }
    return TnxBaseEngineExtender::CreateInstanceByClassID(aClassID, aOuter, aInterfaceID, aInterface);
  }
  static inline int marker = 0;

 private:
  std::string name_;
  EngineHandler handler_;
};

class SpecialExtender : public TestExtender {
  PL_CLASS_INFO_DECL()
 public:
  using TestExtender::TestExtender;
};
PL_CLASS_INFO_IMPL(SpecialExtender, TnxBaseEngineExtender, "SpecialExtender", nullptr)

// What the fake engine's monitor attaches to each new object.
struct ExtenderPlan {
  std::string name;
  TnxEngineActions actions;
  EngineHandler handler;
};

class FakeEngine : public TnxFakeServerEngine {
 public:
  void NotifyObjectCreated(TnxExtendableServerObject* aObject) override {
    ++created;
    for (auto& plan : plans) platform::create<TestExtender>(plan.name, aObject, plan.actions, plan.handler);
  }
  void NotifyObjectDestroyed(TnxExtendableServerObject*) override { ++destroyed; }
  std::int32_t CreateInstanceFor(TnxAbstractSession* aSession, const nxString& aName, const platform::Guid& aClassID,
                                 InxInterface* aOuter, const platform::Guid& aInterfaceID, void** aInterface) override {
    lastName = aName;
    lastSession = aSession;
    return TnxFakeServerEngine::CreateInstanceFor(aSession, aName, aClassID, aOuter, aInterfaceID, aInterface);
  }

  std::vector<ExtenderPlan> plans;
  int created = 0;
  std::atomic<int> destroyed{0};  // objects die on whichever thread releases them last
  nxString lastName;
  TnxAbstractSession* lastSession = nullptr;
};

class TestSession : public TnxFakeSession {
 public:
  using TnxFakeSession::TnxFakeSession;
};

class TestObject : public TnxExtendableServerObject {
 public:
  using TnxExtendableServerObject::TnxExtendableServerObject;
  void esoOptionChanged(const nxString& aName, const nxString& aValue) override {
    changes.push_back(platform::toUtf8(aName) + "=" + platform::toUtf8(aValue));
  }
  void setDestroyFlag(bool* aFlag) { asoDestroyFlag = aFlag; }
  std::vector<std::string> changes;
};

class LockedObject : public TnxLockedOptionsExtendableServerObject {
 public:
  using TnxLockedOptionsExtendableServerObject::TnxLockedOptionsExtendableServerObject;
};

class TestTask : public TnxAbstractTaskInfo {
 public:
  using TnxAbstractTaskInfo::TnxAbstractTaskInfo;
  TnxResult GetStatus(bool& aCompleted, TnxTaskStatus&) override {
    aCompleted = false;
    return 0;
  }
  TnxResult Cancel() override {
    gLog.push_back("task:cancel");
    return 0;
  }
};

TnxEngineActions only(std::initializer_list<TnxEngineAction> aList) { return TnxEngineActions(aList); }

const void* argPointer(TnxEngineArgs aArgs, std::size_t aIndex) {
  return reinterpret_cast<const void*>(aArgs[aIndex].asUInt64());
}

class ServerObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    gLog.clear();
    engine = platform::create<FakeEngine>();
    session = platform::create<TestSession>(engine);
  }
  void TearDown() override {
    TnxAbstractServerObject::Free(session);
    platform::TObject::free(engine);
    gLog.clear();
  }
  FakeEngine* engine = nullptr;
  TestSession* session = nullptr;
};

// ---- Destroy protocol ------------------------------------------------------------

TEST_F(ServerObjects, ClosedFromItsOwnCallbackIsReleasedWhenTheCallEnds) {
  // The closer's handler closes the object from inside that object's own notification: the first
  // Close marks it and answers 0, and the second Close on the marked object reports reentry.
  TestObject* object = nullptr;
  TnxResult innerClose = -1, secondClose = -1;
  engine->plans = {{"closer", only({eaRecordGet}),
                    [&](TnxEngineAction, bool, TnxEngineArgs) {
                      innerClose = TnxAbstractServerObject::Close(object);
                      secondClose = TnxAbstractServerObject::Close(object);
                      return 0;
                    }},
                   {"after", only({eaRecordGet}), nullptr}};
  object = platform::create<TestObject>(session);
  // This snapshot lets the test count only this object's release, since the session and other
  // creations also pass through the engine's counters.
  const int destroyedBefore = engine->destroyed;
  {
    // The call guard keeps the object in memory: a Close made while the guard lives only marks the
    // object as destroying, and the release waits until the guard's scope ends.
    TnxServerObjectCall call(object);
    // The walk goes on after the closer has closed the object, so the "after" extender is still
    // notified and the walk still answers 0.
    EXPECT_EQ(object->NotifyExtenders(eaRecordGet, true, {}), 0);
    EXPECT_TRUE(call.ObjectClosed());
    EXPECT_EQ(innerClose, 0);
    EXPECT_EQ(secondClose, nxErrReentered);
    // Marked, still in memory, not yet released.
    EXPECT_TRUE(object->Destroying());
    EXPECT_EQ(engine->destroyed, destroyedBefore);
    TnxAbstractServerObject::Free(object);  // nothing for a destroying object
  }
  // Ending the guard releases the marked object. Prepare runs on each extender in attach order,
  // and then each extender is freed, as the expected log shows.
  EXPECT_EQ(engine->destroyed, destroyedBefore + 1);
  // The extender after the closer still ran; both were freed with the object.
  EXPECT_EQ(gLog, (std::vector<std::string>{"closer:35b", "after:35b", "closer:prepare", "after:prepare",
                                            "closer:freed", "after:freed"}));
}

TEST_F(ServerObjects, ClosedInsideANotificationWithoutCallerGuard) {
  // No TnxServerObjectCall is held here, so a Close from inside the notification destroys the
  // object before NotifyExtenders returns. The closer's answer of 0 leaves the walk's result at 0.
  TestObject* object = nullptr;
  engine->plans = {{"closer", only({eaRecordInsert}), [&](TnxEngineAction, bool, TnxEngineArgs) {
                      return TnxAbstractServerObject::Close(object);
                    }}};
  object = platform::create<TestObject>(session);
  bool flag = false;
  object->setDestroyFlag(&flag);
  EXPECT_EQ(object->NotifyExtenders(eaRecordInsert, true, {}), 0);
  EXPECT_TRUE(flag);
  EXPECT_EQ(engine->destroyed, engine->created - 1);  // the session remains
}

TEST_F(ServerObjects, ClosedFromAnotherObjectsCallback) {
  TestObject* a = nullptr;
  TestObject* b = nullptr;
  // b's extender calls into a; a's extender closes b while b walks its list.
  engine->plans = {{"relay", only({eaRecordGet, eaRecordDelete}),
                    [&](TnxEngineAction aAction, bool, TnxEngineArgs) -> TnxResult {
                      if (aAction == eaRecordGet) return a->NotifyExtenders(eaRecordDelete, true, {});
                      return TnxAbstractServerObject::Close(b);
                    }}};
  a = platform::create<TestObject>(session);
  b = platform::create<TestObject>(session);
  bool closed;
  {
    // Two nested guards on b: the inner one sees the close, and when it ends it passes the pending
    // release to the outer one instead of freeing b.
    TnxServerObjectCall outer(b);
    {
      TnxServerObjectCall inner(b);
      EXPECT_EQ(b->NotifyExtenders(eaRecordGet, true, {}), 0);
      EXPECT_TRUE(inner.ObjectClosed());
    }
    closed = outer.ObjectClosed();  // handed on to the enclosing call
    EXPECT_TRUE(b->Destroying());
  }
  // b was released when the outer guard ended, while a, whose extender made the close, was left
  // intact.
  EXPECT_TRUE(closed);
  EXPECT_FALSE(a->Destroying());
  EXPECT_EQ(TnxAbstractServerObject::Close(a), 0);
  // After a is closed too, created minus destroyed is 1, which is the session.
  EXPECT_EQ(engine->created - engine->destroyed, 1);
}

TEST_F(ServerObjects, ChildClosedByItsParentsCreateCallbackFailsConstruction) {
  // The parent is created before any plan is set, so the monitor gives it no extenders.
  TestObject* parent = platform::create<TestObject>(session);
  engine->plans = {{"killer", only({eaChildCreate}), [&](TnxEngineAction, bool, TnxEngineArgs aArgs) {
                      // Argument 0 of eaChildCreate holds the child as a 64-bit value, and the
                      // handler closes that child while it is still being constructed.
                      auto* child = static_cast<TnxAbstractServerObject*>(const_cast<void*>(argPointer(aArgs, 0)));
                      return TnxAbstractServerObject::Close(child);
                    }}};
  // Only the parent carries the killer: add it by hand.
  platform::create<TestExtender>("killer", parent, only({eaChildCreate}), engine->plans[0].handler);
  // Clearing the plans keeps the child from getting a killer of its own from the monitor.
  engine->plans.clear();
  // Construction throws with nxErrReentered. The count check at the end shows the half-built child
  // was still destroyed and did not outlive the failure.
  try {
    platform::create<TestObject>(parent);
    FAIL() << "construction should fail";
  } catch (const EnxBaseException& e) {
    EXPECT_EQ(e.ErrorCode(), nxErrReentered);
  }
  TnxAbstractServerObject::Free(parent);
  EXPECT_EQ(engine->created - engine->destroyed, 1);
}

TEST_F(ServerObjects, CloseOfNilAndFreeOfNil) {
  // Both calls accept null: Close answers 0 and Free does nothing.
  EXPECT_EQ(TnxAbstractServerObject::Close(nullptr), 0);
  TnxAbstractServerObject::Free(nullptr);
}

TEST_F(ServerObjects, DestructionFailureIsConvertedByClose) {
  struct Failing : TestObject {
    using TestObject::TestObject;
    // The base PrepareDestroy runs first, and then the throw aborts destruction.
    void PrepareDestroy() override {
      TestObject::PrepareDestroy();
      throw EnxBaseException(nxErrInvalidTableName);
    }
  };
  auto* object = platform::create<Failing>(session);
  // Close catches the exception from destruction and returns its error code instead of letting it
  // propagate.
  EXPECT_EQ(TnxAbstractServerObject::Close(object), nxErrInvalidTableName);
  // The failing object stays (destroying); free it the hard way.
  EXPECT_TRUE(object->Destroying());
  // The object is already marked as destroying, so a second Close is refused as a reentry.
  EXPECT_EQ(TnxAbstractServerObject::Close(object), nxErrReentered);
  // Close will not retry destruction, so the object is deleted directly.
  delete object;
}

TEST_F(ServerObjects, SharedObjectFreedWhileOtherThreadsCallIt) {
  nxtest::Watchdog watchdog;
  // Calls from several threads on one object (as on a table), freed from
  // yet another: released exactly once, after the last call.
  for (int round = 0; round < 20; ++round) {
    // Twenty rounds, each on a fresh locked object, give the race several chances to show up.
    auto* table = platform::create<LockedObject>(session);
    const int destroyedBefore = engine->destroyed;
    // The main thread waits for started to reach 3, so all three guards exist before the closer
    // starts. go then releases the callers together.
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        // Each worker holds its guard across its whole loop, so the object can be released only
        // after the last worker leaves its lambda.
        TnxServerObjectCall call(table);
        ++started;
        while (!go.load()) std::this_thread::yield();
        // A worker stops after 50 notifications, or sooner once its guard reports the object
        // closed.
        for (int i = 0; i < 50 && !call.ObjectClosed(); ++i) table->NotifyExtenders(eaRecordGet, true, {});
      });
    while (started.load() < 3) std::this_thread::yield();
    // Close answers 0 from a fourth thread even while the three calls are still in progress.
    std::thread closer([&] { EXPECT_EQ(TnxAbstractServerObject::Close(table), 0); });
    go = true;
    closer.join();
    for (auto& t : threads) t.join();
    // Three guards and one close still produce exactly one release per round.
    EXPECT_EQ(engine->destroyed, destroyedBefore + 1);
  }
}

TEST_F(ServerObjects, FailingExtenderPrepareDoesNotStopTheOthers) {
  struct Failing : TestExtender {
    using TestExtender::TestExtender;
    void PrepareDestroy() override {
      TestExtender::PrepareDestroy();
      throw EnxBaseException(nxErrInvalidName);
    }
  };
  auto* object = platform::create<TestObject>(session);
  // Only the first extender throws from PrepareDestroy. The second is an ordinary TestExtender
  // attached after it.
  platform::create<Failing>("first", object, only({eaRecordGet}), nullptr);
  platform::create<TestExtender>("second", object, only({eaRecordGet}), nullptr);
  // The log is cleared so that only entries written during destruction are compared.
  gLog.clear();
  EXPECT_EQ(TnxAbstractServerObject::Close(object), 0);
  // Both extenders are prepared and freed despite the throw, and Close still answers 0.
  EXPECT_EQ(gLog, (std::vector<std::string>{"first:prepare", "second:prepare", "first:freed", "second:freed"}));
}

// ---- Creation and destruction notifications ---------------------------------

TEST_F(ServerObjects, CreateAndDestroyNotifications) {
  TestObject* parent = platform::create<TestObject>(session);
  const void* seen = nullptr;
  // The parent's extender listens for child creation and destruction and records argument 0, the
  // child pointer.
  platform::create<TestExtender>("parent", parent, only({eaChildCreate, eaChildDestroy}),
                                 [&](TnxEngineAction, bool, TnxEngineArgs aArgs) {
                                   seen = argPointer(aArgs, 0);
                                   return 0;
                                 });
  // The plan only affects objects created after this point, so the child gets "own" and the parent
  // does not.
  engine->plans = {{"own", only({eaCreate, eaDestroy}), nullptr}};
  gLog.clear();
  TestObject* child = platform::create<TestObject>(parent);
  EXPECT_EQ(seen, child);
  // Creation fires after-notifications: first the parent's child-create, then the child's own
  // create.
  EXPECT_EQ(gLog, (std::vector<std::string>{"parent:2a", "own:0a"}));
  EXPECT_EQ(child->Session(), session);
  gLog.clear();
  seen = nullptr;
  TnxAbstractServerObject::Free(child);
  EXPECT_EQ(seen, child);
  // Destruction fires before-notifications in the opposite order: the child's own destroy first,
  // then the parent's child-destroy, and then prepare and free of the child's extender.
  EXPECT_EQ(gLog, (std::vector<std::string>{"own:1b", "parent:3b", "own:prepare", "own:freed"}));
  // Plans are cleared before the parent is freed, so no later creation picks up "own".
  engine->plans.clear();
  TnxAbstractServerObject::Free(parent);
}

TEST_F(ServerObjects, CreateRefusedByAnExtenderFailsConstruction) {
  // The veto extender answers an error to eaCreate, and that answer makes construction fail.
  engine->plans = {{"veto", only({eaCreate}), [](TnxEngineAction, bool, TnxEngineArgs) { return nxErrInvalidName; }}};
  const int before = engine->created - engine->destroyed;
  EXPECT_THROW(
      {
        try {
          platform::create<TestObject>(session);
        } catch (const EnxBaseException& e) {
          EXPECT_EQ(e.ErrorCode(), nxErrInvalidName);
          throw;
        }
      },
      EnxBaseException);
  // The refused object was destroyed, so the live count is what it was before.
  EXPECT_EQ(engine->created - engine->destroyed, before);
  // The veto extender is freed last, together with the object it refused.
  EXPECT_EQ(gLog.back(), "veto:freed");
}

TEST_F(ServerObjects, DestroyAnswersAreIgnored) {
  // Any error answered to eaDestroy is dropped: Close still answers 0.
  engine->plans = {{"no", only({eaDestroy}), [](TnxEngineAction, bool, TnxEngineArgs) { return nxErrInvalidName; }}};
  auto* object = platform::create<TestObject>(session);
  EXPECT_EQ(TnxAbstractServerObject::Close(object), 0);
}

// ---- Extender notification ----------------------------------------------------

TEST_F(ServerObjects, NotificationOrderFilterAndStop) {
  auto* object = platform::create<TestObject>(session);
  // x, y and z are attached in that order, and that order is the order of the notification walk.
  platform::create<TestExtender>("x", object, only({eaTablePack, eaTableEmpty}), nullptr);
  platform::create<TestExtender>("y", object, only({eaTablePack}),
                                 [](TnxEngineAction aAction, bool, TnxEngineArgs) {
                                   return aAction == eaTablePack ? nxErrInvalidName : 0;
                                 });
  platform::create<TestExtender>("z", object, only({eaTablePack, eaTableEmpty}), nullptr);
  gLog.clear();

  // Each case gives an action code, the expected walk result, and the exact log it should produce.
  struct Case {
    int action;
    TnxResult result;
    std::vector<std::string> log;
  } cases[] = {
      {eaTableEmpty, 0, {"x:28b", "z:28b"}},                       // y does not want it
      {eaTablePack, nxErrInvalidName, {"x:17b", "y:17b"}},         // y stops the walk
      {eaTableRename, 0, {}},                                      // nobody asked for it
      {48, 0, {}},                                                 // beyond the set
      {200, 0, {}},
  };
  for (const auto& c : cases) {
    gLog.clear();
    // Each case is sent as a before-notification, so every log entry ends in "b".
    EXPECT_EQ(object->NotifyExtenders(static_cast<TnxEngineAction>(c.action), true, {}), c.result) << c.action;
    EXPECT_EQ(gLog, c.log) << c.action;
  }
  TnxAbstractServerObject::Free(object);
}

TEST_F(ServerObjects, ExtenderExceptionBecomesItsAnswer) {
  auto* object = platform::create<TestObject>(session);
  platform::create<TestExtender>("thrower", object, only({eaRecordModify}),
                                 [](TnxEngineAction, bool, TnxEngineArgs) -> TnxResult {
                                   // The handler throws instead of returning an answer.
                                   throw EnxBaseException(nxErrInvalidTableName);
                                 });
  platform::create<TestExtender>("later", object, only({eaRecordModify}), nullptr);
  gLog.clear();
  // The exception's code becomes the walk's answer and ends the walk, so "later" is never called.
  // The after-notification logs as "a".
  EXPECT_EQ(object->NotifyExtenders(eaRecordModify, false, {}), nxErrInvalidTableName);
  EXPECT_EQ(gLog, (std::vector<std::string>{"thrower:37a"}));
  TnxAbstractServerObject::Free(object);
}

TEST_F(ServerObjects, DefaultActionSetLeavesOutFulltextUpdate) {
  auto* object = platform::create<TestObject>(session);
  // An empty action set at construction gives the default set. That set includes
  // eaStatementGetParams and eaRecordDelete, but not eaRecordFulltextUpdate.
  auto* extender = platform::create<TestExtender>("all", object, TnxEngineActions{}, nullptr);
  EXPECT_TRUE(extender->Actions().contains(eaStatementGetParams));
  EXPECT_TRUE(extender->Actions().contains(eaRecordDelete));
  EXPECT_FALSE(extender->Actions().contains(eaRecordFulltextUpdate));
  gLog.clear();
  // The default set leaves out eaRecordFulltextUpdate, so no extender hears it and the walk
  // answers 0.
  EXPECT_EQ(object->NotifyExtenders(eaRecordFulltextUpdate, true, {}), 0);
  EXPECT_TRUE(gLog.empty());
  // Detaching does not shrink the object's set.
  platform::TObject::free(extender);
  EXPECT_TRUE(object->ExtendersActions().contains(eaRecordDelete));
  // Once the extender is gone, notifying eaRecordDelete reaches no one and answers 0.
  EXPECT_EQ(object->NotifyExtenders(eaRecordDelete, true, {}), 0);
  TnxAbstractServerObject::Free(object);
}

TEST_F(ServerObjects, GetNotifyForAndGetExtenderOfType) {
  auto* object = platform::create<TestObject>(session);
  // With no extenders attached, GetNotifyFor returns an empty notify.
  EXPECT_FALSE(object->GetNotifyFor(eaTableBuild));
  auto* first = platform::create<TestExtender>("a", object, only({eaTableBuild, eaTableDelete}), nullptr);
  auto* special = platform::create<SpecialExtender>("b", object, only({eaTableDelete}), nullptr);

  EXPECT_FALSE(object->GetNotifyFor(eaTableRename));
  EXPECT_FALSE(object->GetNotifyFor(static_cast<TnxEngineAction>(48)));
  // When only one extender wants the action, the notify targets that extender directly.
  TnxEngineNotify one = object->GetNotifyFor(eaTableBuild);
  ASSERT_TRUE(one);
  EXPECT_EQ(one.Target(), static_cast<void*>(first));
  gLog.clear();
  EXPECT_EQ(one(eaTableBuild, true, {}), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"a:16b"}));

  // When two extenders want the action, the notify targets the object, which walks its extenders
  // in attach order.
  TnxEngineNotify both = object->GetNotifyFor(eaTableDelete);
  ASSERT_TRUE(both);
  EXPECT_EQ(both.Target(), static_cast<void*>(object));
  gLog.clear();
  EXPECT_EQ(both(eaTableDelete, false, {}), 0);
  EXPECT_EQ(gLog, (std::vector<std::string>{"a:27a", "b:27a"}));

  EXPECT_EQ(object->GetExtenderOfType(SpecialExtender::staticClassInfo()), special);
  // A lookup by the base class info returns the first matching extender, here "a", because it was
  // attached before the special one.
  EXPECT_EQ(object->GetExtenderOfType(TnxBaseEngineExtender::staticClassInfo()), first);
  platform::TObject::free(special);
  // Freeing the special extender detaches it, so the type lookup then finds nothing.
  EXPECT_EQ(object->GetExtenderOfType(SpecialExtender::staticClassInfo()), nullptr);
  TnxAbstractServerObject::Free(object);
}

// ---- Options ---------------------------------------------------------------------

template <class T>
void optionScenario(TnxAbstractSession* aSession) {
  // T sets the class of grand and parent, so the same chain is run with plain and with locked
  // ancestors. The child is always a TestObject so that its change log can be read.
  auto* grand = platform::create<T>(aSession);
  auto* parent = platform::create<T>(grand);
  auto* child = platform::create<TestObject>(parent);
  nxString value;

  // The child has no options yet, so both calls answer nxErrObjectNotFound.
  EXPECT_EQ(child->OptionClear(u"A"), nxErrObjectNotFound);
  EXPECT_EQ(child->OptionGet(u"A", value), nxErrObjectNotFound);

  // Set, clear, set again: the list goes with its last line and comes back.
  EXPECT_EQ(child->OptionSet(u"A", u"1"), 0);
  EXPECT_TRUE(child->HasOptions());
  // Names are matched ignoring case, so clearing "a" removes "A". Removing the last line drops the
  // list, which turns HasOptions false.
  EXPECT_EQ(child->OptionClear(u"a"), 0);
  EXPECT_FALSE(child->HasOptions());
  EXPECT_EQ(child->OptionSet(u"A", u"2"), 0);
  EXPECT_EQ(child->OptionGet(u"A", value), 0);
  EXPECT_EQ(value, u"2");
  // The change callback gets the name as it was passed, so the clear shows up as "a=" with an
  // empty value.
  EXPECT_EQ(child->changes, (std::vector<std::string>{"A=1", "a=", "A=2"}));

  // Inheritance through the whole chain; own values win.
  EXPECT_EQ(grand->OptionSet(u"G", u"grand"), 0);
  EXPECT_EQ(grand->OptionSet(u"P", u"grand"), 0);
  EXPECT_EQ(parent->OptionSet(u"P", u"parent"), 0);
  // An effective lookup climbs the parent chain until it finds the name: G is set only on grand
  // and is still found from the child.
  EXPECT_EQ(child->OptionGetEffective(u"G", value), 0);
  EXPECT_EQ(value, u"grand");
  EXPECT_EQ(child->OptionGetEffective(u"P", value), 0);
  EXPECT_EQ(value, u"parent");
  EXPECT_EQ(child->OptionSet(u"P", u"child"), 0);
  EXPECT_EQ(child->OptionGetEffective(u"P", value), 0);
  EXPECT_EQ(value, u"child");
  // An empty value removes the line: the parent's shows through again.
  EXPECT_EQ(child->OptionSet(u"P", u""), 0);
  // OptionGet looks only at the object's own lines, and it empties value when the name is not
  // there.
  EXPECT_EQ(child->OptionGet(u"P", value), nxErrObjectNotFound);
  EXPECT_TRUE(value.empty());
  EXPECT_EQ(child->OptionGetEffective(u"P", value), 0);
  EXPECT_EQ(value, u"parent");
  EXPECT_EQ(child->OptionGetEffective(u"Nowhere", value), nxErrObjectNotFound);

  // The effective list: own lines, then the parent's own lines (one level).
  EXPECT_EQ(parent->OptionSet(u"A", u"parent"), 0);
  platform::TStringList list;
  // This leftover line shows that OptionListEffective replaces the list's contents instead of
  // appending to them.
  list.add(u"stale");
  // The result holds own lines first, then the parent's own lines. The child's A=2 wins over the
  // parent's A, and grand's G is missing because only one level is merged.
  EXPECT_EQ(child->OptionListEffective(list), 0);
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.strings(0), u"A=2");
  EXPECT_EQ(list.strings(1), u"P=parent");
  EXPECT_EQ(list.indexOfName(u"G"), -1);

  // Emptied by its last set: the list stays.
  EXPECT_EQ(child->OptionClear(u"A"), 0);
  EXPECT_EQ(child->OptionSet(u"Z", u"1"), 0);
  EXPECT_EQ(child->OptionSet(u"Z", u""), 0);
  // Unlike clearing the last line, setting the last line to an empty value leaves an empty list in
  // place, so HasOptions stays true.
  EXPECT_TRUE(child->HasOptions());
  EXPECT_EQ(child->OptionList(list), 0);
  EXPECT_EQ(list.count(), 0);

  // Objects are freed child first, then up the chain.
  TnxAbstractServerObject::Free(child);
  TnxAbstractServerObject::Free(parent);
  TnxAbstractServerObject::Free(grand);
}

TEST_F(ServerObjects, OptionsPlain) { optionScenario<TestObject>(session); }
TEST_F(ServerObjects, OptionsLocked) { optionScenario<LockedObject>(session); }

TEST_F(ServerObjects, MergeSkipsLinesWithoutValue) {
  auto* object = platform::create<TestObject>(session);
  platform::TStringList target, source;
  target.add(u"A=mine");
  source.add(u"A=theirs");
  source.add(u"B=");
  source.add(u"novalue");
  source.add(u"C=3");
  // The merge adds a source line only if it has a value and the target lacks its name: A stays
  // "mine", "B=" and "novalue" are skipped, and C=3 is added.
  EXPECT_EQ(object->esoOptionListMerge(target, source), 0);
  ASSERT_EQ(target.count(), 2);
  EXPECT_EQ(target.strings(0), u"A=mine");
  EXPECT_EQ(target.strings(1), u"C=3");
  TnxAbstractServerObject::Free(object);
}

TEST_F(ServerObjects, LockedOptionsFromSeveralThreads) {
  nxtest::Watchdog watchdog;
  auto* table = platform::create<LockedObject>(session);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([table, t] {
      // Each thread owns its own name, T0 to T3, so the threads contend only on the shared list.
      const nxString name = u"T" + platform::fromUtf8(std::to_string(t));
      nxString value;
      for (int i = 0; i < 500; ++i) {
        table->OptionSet(name, platform::fromUtf8(std::to_string(i)));
        table->OptionGet(name, value);
        // Every seventh iteration clears the thread's own line in the middle of other threads'
        // writes.
        if (i % 7 == 0) table->OptionClear(name);
      }
      // Each thread finishes with a set, so all four names exist once the threads have joined.
      table->OptionSet(name, u"done");
    });
  for (auto& t : threads) t.join();
  platform::TStringList list;
  table->OptionList(list);
  EXPECT_EQ(list.count(), 4);
  TnxAbstractServerObject::Free(table);
}

TEST_F(ServerObjects, IgnoreSecurityFollowsTheParentChain) {
  auto* parent = platform::create<TestObject>(session);
  auto* child = platform::create<TestObject>(parent);
  EXPECT_FALSE(child->IgnoreSecurity());
  // Ignore-security started on the parent is seen by the child through the chain, and ending it on
  // the parent turns it off for the child again.
  parent->BeginIgnoreSecurity();
  EXPECT_TRUE(child->IgnoreSecurity());
  parent->EndIgnoreSecurity();
  EXPECT_FALSE(child->IgnoreSecurity());
  TnxAbstractServerObject::Free(child);
  TnxAbstractServerObject::Free(parent);
}

// ---- Name-addressed lookup --------------------------------------------------------

TEST_F(ServerObjects, CreateInstanceForAcrossTheGraph) {
  auto* object = platform::create<TestObject>(session);
  // The orphan has no parent, so it has no session to answer "<Session>" and no engine to take any
  // other name.
  auto* orphan = platform::create<TestObject>(nullptr);
  void* intf = nullptr;
  const auto iid = InxAbstractServerObject41100::IID;
  // Expected answers are interface pointers reached by casting to InxAbstractServerObject41100,
  // because that is the pointer the lookup writes out.
  auto self = [](TnxAbstractServerObject* o) { return static_cast<void*>(static_cast<InxAbstractServerObject41100*>(o)); };

  struct Case {
    TnxAbstractServerObject* on;
    const char16_t* name;
    std::int32_t result;
    void* answer;
  } cases[] = {
      {object, u"<Self>", nxS_OK, self(object)},
      {object, u"<sELF>.<self>", nxS_OK, self(object)},     // ASCII case ignored
      {object, u"<Self>.<Self>.<Self>", nxS_OK, self(object)},
      {object, u"<Session>", nxS_OK, self(session)},
      {object, u"<Self>.<Session>.<Self>", nxS_OK, self(session)},
      {session, u"<Session>", nxS_OK, self(session)},       // a session is its own
      {orphan, u"<Session>", nxE_NOINTERFACE, nullptr},
      {orphan, u"Somebody", nxE_NOINTERFACE, nullptr},      // no engine
      {object, u"<Extenders>", nxE_NOINTERFACE, nullptr},  // no provider yet
  };
  for (const auto& c : cases) {
    // The output is preset to a non-null value, so a failing case that expects nullptr shows that
    // the call cleared it.
    intf = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.on->CreateInstanceFor(c.name, nxServerObjectSelfClassID, nullptr, iid, &intf), c.result)
        << platform::toUtf8(c.name);
    EXPECT_EQ(intf, c.answer) << platform::toUtf8(c.name);
  }

  // Another class id on <Self> is refused.
  EXPECT_EQ(object->CreateInstanceFor(u"<Self>", nxComponentInfoClassID, nullptr, iid, &intf), nxE_NOINTERFACE);

  // Any other head goes to the engine with the whole name and the session.
  EXPECT_EQ(object->CreateInstanceFor(u"Monitor1.<Self>", nxServerObjectSelfClassID, nullptr, iid, &intf),
            nxE_NOINTERFACE);
  // A head the object does not resolve itself is passed to the engine as the whole dotted name,
  // along with the object's session.
  EXPECT_EQ(engine->lastName, u"Monitor1.<Self>");
  EXPECT_EQ(engine->lastSession, session);
  // "<Session>." is resolved locally, and only the rest of the name reaches the engine, which
  // answers nxE_NOTIMPL for it.
  EXPECT_EQ(object->CreateInstanceFor(u"<Session>.<ServerEngine>", nxServerObjectSelfClassID, nullptr, iid, &intf),
            nxE_NOTIMPL);
  EXPECT_EQ(engine->lastName, u"<ServerEngine>");

  // "<Extenders>" asks the extenders in order.
  platform::create<TestExtender>("quiet", object, only({eaRecordGet}), nullptr);
  platform::create<TestExtender>("provider", object, only({eaRecordGet}), nullptr);
  EXPECT_EQ(object->CreateInstanceFor(u"<extenders>", nxServerObjectSelfClassID, nullptr, iid, &intf), nxS_OK);
  EXPECT_EQ(intf, &TestExtender::marker);

  TnxAbstractServerObject::Free(orphan);
  TnxAbstractServerObject::Free(object);
}

// ---- Identities ------------------------------------------------------------------

TEST_F(ServerObjects, LookupByIDRefusesStaleForeignAndDyingIds) {
  auto* object = platform::create<TestObject>(session);
  auto* otherSession = platform::create<TestSession>(engine);
  // The session id and the object id together address the object in lookups.
  const TnxSessionID sessionID = session->RemoteID();
  const TnxBaseID id = object->RemoteID();
  ASSERT_NE(id, 0u);

  TnxAbstractServerObject* found = nullptr;
  // On success the lookup fills this guard, which then holds the object for as long as the guard
  // lives.
  TnxServerObjectCall call;
  EXPECT_EQ(
      TnxAbstractServerObject::LookupByID(TnxExtendableServerObject::staticClassInfo(), sessionID, id, call, found), 0);
  EXPECT_EQ(found, object);
  EXPECT_EQ(call.Object(), object);
  // Assigning an empty guard ends the held call.
  call = TnxServerObjectCall();

  TnxAbstractSession* foundSession = nullptr;
  TnxServerObjectCall sessionCall;
  EXPECT_EQ(TnxAbstractSession::LookupByID(sessionID, sessionCall, foundSession), 0);
  EXPECT_EQ(foundSession, session);
  sessionCall = TnxServerObjectCall();

  // Every case must be refused with nxErrInvalidHandle, with both outputs reset to null.
  struct Case {
    const char* what;
    const platform::ClassInfo* cls;
    TnxSessionID session;
    TnxBaseID id;
  } cases[] = {
      {"other session", &TnxAbstractServerObject::staticClassInfo(), otherSession->RemoteID(), id},
      {"no session", &TnxAbstractServerObject::staticClassInfo(), 0, id},
      {"wrong class", &TnxAbstractTaskInfo::staticClassInfo(), sessionID, id},
      {"made-up number", &TnxAbstractServerObject::staticClassInfo(), sessionID, 0x12345678u},
      {"zero", &TnxAbstractServerObject::staticClassInfo(), sessionID, 0},
  };
  for (const auto& c : cases) {
    // found is preset to a non-null value, so the test can see that the lookup reset it.
    found = object;
    EXPECT_EQ(TnxAbstractServerObject::LookupByID(*c.cls, c.session, c.id, call, found), nxErrInvalidHandle) << c.what;
    EXPECT_EQ(found, nullptr) << c.what;
    EXPECT_EQ(call.Object(), nullptr) << c.what;
  }

  // Dying: refused from inside its own destruction.
  TnxResult whileDying = -1;
  // The probe looks the object up from inside its own eaDestroy notification and stores the
  // result.
  platform::create<TestExtender>("probe", object, only({eaDestroy}), [&](TnxEngineAction, bool, TnxEngineArgs) {
    TnxAbstractServerObject* f = nullptr;
    TnxServerObjectCall c;
    whileDying = TnxAbstractServerObject::LookupByID(TnxAbstractServerObject::staticClassInfo(), sessionID, id, c, f);
    return 0;
  });
  EXPECT_EQ(TnxAbstractServerObject::Close(object), 0);
  EXPECT_EQ(whileDying, nxErrInvalidHandle);

  // Stale: the id of a closed object stays refused even when a new object
  // takes its place.
  auto* successor = platform::create<TestObject>(session);
  // The successor gets a new id, and the closed object's id stays refused.
  EXPECT_NE(successor->RemoteID(), id);
  EXPECT_EQ(TnxAbstractServerObject::LookupByID(TnxAbstractServerObject::staticClassInfo(), sessionID, id, call, found),
            nxErrInvalidHandle);
  TnxAbstractServerObject::Free(successor);
  TnxAbstractServerObject::Free(otherSession);
}

TEST_F(ServerObjects, LookupByIdAndCallWhileOthersCloseNeverReachesFreedMemory) {
  nxtest::Watchdog watchdog;
  // Clients dispatch by id on several threads while others close the objects
  // behind those ids: every lookup either fails with 9990 or holds the object
  // until its call ends; each object is released exactly once.
  constexpr int kObjects = 64, kCallers = 4, kClosers = 2, kRounds = 5;
  const TnxSessionID sessionID = session->RemoteID();
  for (int round = 0; round < kRounds; ++round) {
    std::vector<TnxBaseID> ids;
    std::vector<LockedObject*> objects;
    for (int i = 0; i < kObjects; ++i) {
      objects.push_back(platform::create<LockedObject>(session));
      ids.push_back(objects.back()->RemoteID());
    }
    const int destroyedBefore = engine->destroyed;
    std::atomic<int> nextToClose{0};
    std::atomic<int> calls{0}, refused{0};
    // Threads with an index below kClosers close objects, and the others look them up and call
    // them.
    nxtest::runThreads(kCallers + kClosers, [&](int aThread) {
      if (aThread < kClosers) {
        while (calls.load() < kCallers) std::this_thread::yield();  // the callers are busy
        // fetch_add gives each index to exactly one closer, and each closer's final fetch_add goes
        // one past the end. With two closers the counter therefore ends at kObjects + kClosers.
        for (int i; (i = nextToClose.fetch_add(1)) < kObjects;) {
          EXPECT_EQ(TnxAbstractServerObject::Close(objects[static_cast<std::size_t>(i)]), 0);
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        return;
      }
      // Callers keep going until that final counter value shows both closers are done.
      for (int n = 0; nextToClose.load() < kObjects + kClosers; ++n) {
        TnxServerObjectCall call;
        LockedObject* object = nullptr;
        // n * 7 + aThread spreads the threads over different objects, wrapping modulo kObjects.
        const TnxBaseID id = ids[static_cast<std::size_t>((n * 7 + aThread) % kObjects)];
        // This overload takes no explicit class info and returns a typed LockedObject pointer. A
        // nonzero answer counts as a refusal.
        if (TnxAbstractServerObject::LookupByID(sessionID, id, call, object) != 0) {
          ++refused;
          continue;
        }
        // An object that was closed while held is not notified, but it stays readable until the
        // guard ends.
        if (!call.ObjectClosed()) object->NotifyExtenders(eaRecordGet, true, {});
        EXPECT_EQ(object->Session(), session) << "the object stays readable while the call lives";
        ++calls;
      }
    });
    // Each object in the round is released exactly once.
    EXPECT_EQ(engine->destroyed, destroyedBefore + kObjects);
    EXPECT_GT(refused.load(), 0) << "no lookup met a closed object";
  }
}

// ---- Task handles ----------------------------------------------------------------

TEST_F(ServerObjects, TaskHandlesAreCancelledOnDestruction) {
  // Both tasks register with the session, which is why the count is 2.
  auto* task = platform::create<TestTask>(session);
  auto* second = platform::create<TestTask>(session);
  EXPECT_EQ(session->TaskInfoCount(), 2);
  // The extender is attached to the task so that destruction ordering can be seen in the log.
  platform::create<TestExtender>("ext", task, only({eaTablePack}), nullptr);
  gLog.clear();
  EXPECT_EQ(TnxAbstractServerObject::Close(task), 0);
  // Cancelled before the extenders are prepared.
  EXPECT_EQ(gLog, (std::vector<std::string>{"task:cancel", "ext:prepare", "ext:freed"}));
  // The closed task is no longer counted by the session.
  EXPECT_EQ(session->TaskInfoCount(), 1);

  void* intf = nullptr;
  // "<TaskInfo>" on a task resolves to that task, matched ignoring case as the next call shows.
  EXPECT_EQ(second->CreateInstanceFor(u"<TaskInfo>", nxServerObjectSelfClassID, nullptr,
                                      InxAbstractServerObject41100::IID, &intf),
            nxS_OK);
  EXPECT_EQ(intf, static_cast<void*>(static_cast<InxAbstractServerObject41100*>(second)));
  EXPECT_EQ(second->CreateInstanceFor(u"<taskinfo>.<Session>", nxServerObjectSelfClassID, nullptr,
                                      InxAbstractServerObject41100::IID, &intf),
            nxS_OK);
  EXPECT_EQ(intf, static_cast<void*>(static_cast<InxAbstractServerObject41100*>(session)));

  // The session's end cancels (in every round of its cleanup, while the
  // handle stays) and frees what is left.
  gLog.clear();
  // Freeing the session cancels the remaining task, possibly more than once, and frees it. That
  // task has no extenders, so every log entry must be a cancel.
  TnxAbstractServerObject::Free(session);
  // Setting session to null keeps TearDown from freeing it a second time.
  session = nullptr;
  EXPECT_FALSE(gLog.empty());
  EXPECT_EQ(std::count(gLog.begin(), gLog.end(), "task:cancel"), static_cast<std::ptrdiff_t>(gLog.size()));
}

TEST_F(ServerObjects, TaskClosedDuringACallOutlivesItsSession) {
  auto* task = platform::create<TestTask>(session);
  {
    // The guard keeps the task in memory past the end of its session.
    TnxServerObjectCall call(task);
    TnxAbstractServerObject::Free(session);  // marks the task, cannot release it yet
    session = nullptr;
    EXPECT_TRUE(call.ObjectClosed());
    // The task's link to its session is cleared, even though the task itself lives until the guard
    // ends.
    EXPECT_EQ(task->Session(), nullptr);
  }
}

// ---- Exception data --------------------------------------------------------------

TEST_F(ServerObjects, EncodedExceptionDataDescribesTheObject) {
  auto* object = platform::create<TestObject>(session);
  object->OptionSet(u"Mode", u"fast");
  // The encoded data is decoded back, and its name and text are checked.
  const nxString encoded = object->GetEncodedExceptionData(false);
  auto value = nxExceptionDataFromString(encoded);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->GetName(), u"ExceptionData");
  const std::string text = platform::toUtf8(value->ToString());
  // The text describes the object's destroying state and its options, written as "Mode: fast".
  EXPECT_NE(text.find("Destroying"), std::string::npos) << text;
  EXPECT_NE(text.find("Mode: fast"), std::string::npos) << text;
  TnxAbstractServerObject::Free(object);
}

}  // namespace
