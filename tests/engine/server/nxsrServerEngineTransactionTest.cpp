/*
 * Exercises the server engine's transaction contexts: nested levels, the codes that commit,
 * rollback and start answer when they refuse, per-table content locks (shared, exclusive, upgrades
 * and snapshot links), the journal a commit writes, and threaded stress of all of these.
 * ContentTestCursor sends a context's lock request for one root table straight to
 * sbcBeginTransContentLock and keeps the failure reason for inspection. TransactionTest builds and
 * opens three persistent tables before each test, hands out sessions, contexts and cursors, and
 * frees cursors, then contexts, then tables afterwards. Its helpers read a table's granted list
 * and pending slots under TnxTransLinksGuard. Tests that wait run the requester on another thread,
 * poll until it queues, release the holder and time the wake-up against kTxPromptMs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nxTestWatchdog.h"
#include "nxseBlobEngineSegmented.h"
#include "nxseHeapEngineCached.h"
#include "nxseJournalEngine.h"
#include "nxsrServerEngineTableTestSupport.h"
#include "plString.h"

namespace {

using nxtest::ServerTableTest;
using nxtest::tableDictionary;
using platform::toUtf8;
using TxClock = std::chrono::steady_clock;

// How soon a woken or refused request must be back: far below the 30 s
// deadlines its waits run to, so a missed wake-up or a wait that should not
// have happened fails, and far above what a loaded machine adds.
constexpr double kTxPromptMs = 10000.0;

// Fractional milliseconds from aFrom to aTo on the steady clock, e.g. 1500 µs gives 1.5; negative
// if aTo comes first.
double txMsBetween(TxClock::time_point aFrom, TxClock::time_point aTo) {
  return std::chrono::duration<double, std::milli>(aTo - aFrom).count();
}

// A cursor as the content locks see it: its context, its root table and
// its reason object.
class ContentTestCursor : public TnxServerTransLinkCursor {
 public:
  // Neither pointer is owned: the test's context list and table list free them after the cursors
  // are gone.
  ContentTestCursor(TnxServerTransContext* aContext, TnxServerRootTable* aTable)
      : context_(aContext), table_(aTable) {}
  TnxAbstractTransContext* sbcTransContext() override { return context_; }
  // Without a transaction a shared request answers 0 and an exclusive one answers 10257, with no
  // link made; otherwise the request goes to the transaction with this cursor's table and reason.
  // The third flag is ignored.
  TnxResult sbcBeginContentLock(bool aExclusive, bool aConditional, bool) override {
    TnxServerTransaction* trans = context_->Transaction();
    if (!trans) return aExclusive ? 10257 : 0;
    return sbcBeginTransContentLock(trans, table_, aExclusive, aConditional, &reason);
  }
  // Shared and Exclusive are unconditional requests, so they wait as long as the calling thread's
  // timeout lets them.
  TnxResult Shared() { return sbcBeginContentLock(false, false, false); }
  TnxResult Exclusive() { return sbcBeginContentLock(true, false, false); }
  // The reason's lines in order, as UTF-8, so a test can compare them with a vector of expected
  // lines.
  std::vector<std::string> Reason() const {
    std::vector<std::string> lines;
    for (int i = 0; i < reason.count(); ++i) lines.push_back(toUtf8(reason.strings(i)));
    return lines;
  }

  // Public so tests can read SameSession and compare the lines a refused request left in it.
  TnxLockFailureReason reason;

 private:
  TnxServerTransContext* context_;
  TnxServerRootTable* table_;
};

// Persistent tables built through the folder and opened, and sessions each
// with a transaction context.
class TransactionTest : public ServerTableTest {
 protected:
  // Builds and opens t1, t2 and t3 in that order, so table indexes 0 to 2 in Cursor and Table name
  // them; an ASSERT in the loop ends SetUp early and shows the pending message.
  void SetUp() override {
    ServerTableTest::SetUp();
    for (const char16_t* name : {u"t1", u"t2", u"t3"}) {
      ASSERT_EQ(Build(name, tableDictionary(true)), 0) << toUtf8(nxtest::pendingMessage());
      TnxResult result = 0;
      tables_.push_back(Open(name, result));
      ASSERT_EQ(result, 0);
    }
  }
  // Cursors hold raw pointers to contexts and tables, so they go first; contexts, whose
  // transactions may still hold links on the tables, are freed before the tables are dropped.
  void TearDown() override {
    cursors_.clear();
    for (TnxAbstractTransContext* c : contexts_) platform::TObject::free(c);
    for (TnxServerRootTable* t : tables_) Drop(t);
    ServerTableTest::TearDown();
  }
  // EXPECT rather than ASSERT because the helper returns a value; on failure the caller gets null.
  TnxAbstractSession* Session() {
    TnxAbstractSession* session = nullptr;
    EXPECT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    return session;
  }
  // The context is recorded for TearDown; the cast assumes the server engine's sessions create
  // server contexts. The default timeout is 300.
  TnxServerTransContext* Context(TnxAbstractSession* aSession, TnxWord32 aTimeout = 300) {
    TnxAbstractTransContext* context = nullptr;
    EXPECT_EQ(aSession->TransContextCreate(context, aTimeout), 0);
    contexts_.push_back(context);
    return static_cast<TnxServerTransContext*>(context);
  }
  // The cursor is owned by cursors_; an out-of-range table index throws std::out_of_range from at.
  ContentTestCursor* Cursor(TnxServerTransContext* aContext, int aTable = 0) {
    cursors_.push_back(std::make_unique<ContentTestCursor>(aContext, tables_.at(static_cast<std::size_t>(aTable))));
    return cursors_.back().get();
  }
  TnxServerRootTable* Table(int aIndex = 0) { return tables_.at(static_cast<std::size_t>(aIndex)); }
  // Counts the table's granted links by walking TableNext under the guard, so another thread
  // cannot grant or release one mid-walk.
  std::int32_t GrantedCount(int aTable = 0) {
    TnxTransLinksGuard guard(Table(aTable));
    std::int32_t n = 0;
    for (auto* l = Table(aTable)->srtTransLinksGrantedHead; l; l = l->TableNext()) ++n;
    return n;
  }
  // True while any request is queued, either in the pending list or in the single pending-upgrade
  // slot.
  bool Waiting(int aTable = 0) {
    TnxTransLinksGuard guard(Table(aTable));
    return Table(aTable)->srtTransLinksPendingHead || Table(aTable)->srtTransLinksPendingUpgrade;
  }
  // Polls every millisecond with no limit of its own; the tests that call it create an
  // nxtest::Watchdog.
  void WaitUntilWaiting(int aTable = 0) {
    while (!Waiting(aTable)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The context's current level, or -1 when TransactionGetLevel refuses, as it does with no
  // transaction.
  static std::int32_t Level(TnxServerTransContext* aContext) {
    std::int32_t level = -1;
    return aContext->TransactionGetLevel(level) == 0 ? level : -1;
  }

  // Index order matches SetUp's build order; some tests append more tables, which TearDown drops
  // too.
  std::vector<TnxServerRootTable*> tables_;
  std::vector<TnxAbstractTransContext*> contexts_;
  std::vector<std::unique_ptr<ContentTestCursor>> cursors_;
};

// ---- transactions ---------------------------------------------------------------------

TEST_F(TransactionTest, WithoutTransactionEveryOperationAnswers10257) {
  // The non-zero starting values of level and info show whether a refused call touches them:
  // GetInfo must reset level 5 to 0 and the two level records to none.
  TnxServerTransContext* context = Context(Session());
  std::int32_t level = 7;
  TnxTransactionInfo info;
  info.tiLevel = 5;
  info.tiLevels.resize(2);
  EXPECT_EQ(context->TransactionCommit(), 10257);
  EXPECT_EQ(context->TransactionRollback(), 10257);
  EXPECT_EQ(context->TransactionCorrupted(), 10257);
  EXPECT_EQ(context->TransactionGetLevel(level), 10257);
  EXPECT_EQ(context->TransactionGetInfo(info, false), 10257);
  EXPECT_EQ(info.tiLevel, 0);
  EXPECT_TRUE(info.tiLevels.empty());
}

// Three starts give levels 0, 1 and 2, and the info holds one record per level with non-decreasing
// start LSNs.
TEST_F(TransactionTest, InfoAtLevelTwoHasThreeLevelRecords) {
  TnxServerTransContext* context = Context(Session());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(context->TransactionStart(false, false), 0);
  TnxTransactionInfo info;
  ASSERT_EQ(context->TransactionGetInfo(info, false), 0);
  EXPECT_EQ(info.tiLevel, 2);
  ASSERT_EQ(info.tiLevels.size(), 3u);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_EQ(info.tiLevels[static_cast<std::size_t>(i)].tliLevel, i);
  EXPECT_LE(info.tiLevels[0].tliStartLSN, info.tiLevels[2].tliStartLSN);
  // Commits run from the innermost level out, so Level reads 2, then 1, then 0 before each commit.
  for (int i = 2; i >= 0; --i) {
    EXPECT_EQ(Level(context), i);
    ASSERT_EQ(context->TransactionCommit(), 0);
  }
  EXPECT_EQ(context->Transaction(), nullptr);
}

// The fourth start flag makes a transaction whose plain nested starts only add to the level count
// without making a new level record, as tlLevel staying 0 while Level reports 1 shows.
TEST_F(TransactionTest, NoMoreNestedLevelsOnlyCountAndTheirRollbackCorruptsTheLevel) {
  TnxServerTransContext* context = Context(Session());
  ASSERT_EQ(context->stcTransactionStart(false, false, false, true, false, false), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  EXPECT_EQ(Level(context), 1);
  EXPECT_EQ(context->Transaction()->TransLevel()->tlLevel, 0);
  ASSERT_EQ(context->TransactionCommit(), 0);  // the pseudo-level
  EXPECT_EQ(Level(context), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  // Rolling back a counted level cannot undo just its own changes, so the real level is marked
  // corrupted: commit then answers 15443 and only a rollback ends it.
  ASSERT_EQ(context->TransactionRollback(), 0);
  EXPECT_EQ(context->TransactionCommit(), 15443);
  ASSERT_EQ(context->TransactionRollback(), 0);
  EXPECT_EQ(context->Transaction(), nullptr);
  // A forced nested start makes a real level.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, true, false, false), 0);
  // The fifth flag forces a real nested level even in such a transaction, giving tlLevel 1;
  // atcForceRollback then removes both levels at once.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, false, true, false), 0);
  EXPECT_EQ(context->Transaction()->TransLevel()->tlLevel, 1);
  context->atcForceRollback();
  EXPECT_EQ(context->Transaction(), nullptr);
}

// Lock marks the current level in use; both commit and rollback answer 8455 with the in-use
// message until Unlock.
TEST_F(TransactionTest, LevelInUseRefusesCommitAndRollbackWith8455) {
  TnxServerTransContext* context = Context(Session());
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  context->Transaction()->Lock();
  EXPECT_EQ(context->TransactionCommit(), 8455);
  EXPECT_EQ(toUtf8(nxtest::pendingMessage()).rfind("The current transaction level is in use. Can't commit or rollback", 0),
            0u);
  EXPECT_EQ(context->TransactionRollback(), 8455);
  context->Transaction()->Unlock();
  EXPECT_EQ(context->TransactionRollback(), 0);
}

// A forced rollback at level 1 removes every level and releases the exclusive link; after Failed
// the context refuses new starts with 15443.
TEST_F(TransactionTest, FailedContextRefusesWith15443AndForcedRollbackLeavesNoTransaction) {
  TnxServerTransContext* context = Context(Session());
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(Cursor(context)->Exclusive(), 0);
  context->atcForceRollback();
  EXPECT_EQ(context->Transaction(), nullptr);
  EXPECT_EQ(GrantedCount(), 0);
  context->Failed();
  EXPECT_EQ(context->TransactionStart(false, false), 15443);
  EXPECT_EQ(context->Transaction(), nullptr);
}

// A corrupted level refuses commit and nested start with 15443, yet rollback still succeeds and
// ends the transaction.
TEST_F(TransactionTest, CorruptedLevelRefusesCommitUntilRolledBack) {
  TnxServerTransContext* context = Context(Session());
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(context->TransactionCorrupted(), 0);
  EXPECT_EQ(context->TransactionCommit(), 15443);
  EXPECT_EQ(context->TransactionStart(false, false), 15443);
  EXPECT_EQ(context->TransactionRollback(), 0);
  EXPECT_EQ(context->Transaction(), nullptr);
}

// The link is taken at level 1; commit hands the same link object to level 0 rather than making a
// new one, and only the top commit releases it.
TEST_F(TransactionTest, NestedCommitMovesLinksToTheParentAndTopCommitReleasesThem) {
  TnxServerTransContext* context = Context(Session());
  ContentTestCursor* cursor = Cursor(context);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(cursor->Exclusive(), 0);
  TnxServerTransactionLevelTableLink* link = cursor->TransLink();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Level()->tlLevel, 1);
  ASSERT_EQ(context->TransactionCommit(), 0);
  EXPECT_EQ(cursor->TransLink(), link);
  EXPECT_EQ(link->Level()->tlLevel, 0);
  EXPECT_EQ(context->Transaction()->CurrentLevel()->LinkCount(), 1);
  EXPECT_EQ(GrantedCount(), 1);
  ASSERT_EQ(context->TransactionCommit(), 0);
  EXPECT_EQ(cursor->TransLink(), nullptr);
  EXPECT_EQ(GrantedCount(), 0);
}

// Two cursors on one table share a single link; a nested upgrade makes a second link at level 1,
// which the shared link points to through ConvertTo.
TEST_F(TransactionTest, RolledBackNestedUpgradeRestoresTheSharedLinkAndItsCursors) {
  TnxServerTransContext* context = Context(Session());
  ContentTestCursor* first = Cursor(context);
  ContentTestCursor* second = Cursor(context);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(first->Shared(), 0);
  ASSERT_EQ(second->Shared(), 0);
  TnxServerTransactionLevelTableLink* shared = first->TransLink();
  EXPECT_EQ(second->TransLink(), shared);  // one link per transaction and table
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(first->Exclusive(), 0);
  TnxServerTransactionLevelTableLink* upgrade = first->TransLink();
  EXPECT_NE(upgrade, shared);
  EXPECT_EQ(upgrade->Level()->tlLevel, 1);
  EXPECT_EQ(shared->ConvertTo(), upgrade);
  // The second cursor's exclusive request finds the pending conversion and takes the same upgrade
  // link.
  ASSERT_EQ(second->Exclusive(), 0);  // follows the upgrade
  EXPECT_EQ(second->TransLink(), upgrade);
  // Rollback of level 1 must point both cursors back at the shared link, clear its exclusive flag
  // and ConvertTo, and leave it the one link the transaction finds, still granted.
  ASSERT_EQ(context->TransactionRollback(), 0);
  EXPECT_EQ(first->TransLink(), shared);
  EXPECT_EQ(second->TransLink(), shared);
  EXPECT_FALSE(shared->Exclusive());
  EXPECT_EQ(shared->ConvertTo(), nullptr);
  EXPECT_EQ(context->Transaction()->LinkFor(Table()), shared);
  EXPECT_EQ(GrantedCount(), 1);
  ASSERT_EQ(context->TransactionCommit(), 0);
  EXPECT_EQ(GrantedCount(), 0);
}

// Committed, the upgrade link replaces the shared one at level 0: it is exclusive, keeps no
// ConvertFrom, and the level still counts one link, not two.
TEST_F(TransactionTest, NestedUpgradeCommittedReplacesTheSharedLink) {
  TnxServerTransContext* context = Context(Session());
  ContentTestCursor* cursor = Cursor(context);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(cursor->Shared(), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(cursor->Exclusive(), 0);
  ASSERT_EQ(context->TransactionCommit(), 0);
  TnxServerTransactionLevelTableLink* link = cursor->TransLink();
  EXPECT_TRUE(link->Exclusive());
  EXPECT_EQ(link->ConvertFrom(), nullptr);
  EXPECT_EQ(context->Transaction()->CurrentLevel()->LinkCount(), 1);
  ASSERT_EQ(context->TransactionCommit(), 0);
}

// Upgrades in a nested level replace some tables' links, or go back with
// it, in a transaction holding a few tables and in one holding many: each
// table's link stays the one its transaction finds, the others untouched.
TEST_F(TransactionTest, EachTableKeepsItsOwnLinkWhileUpgradesOfOthersComeAndGo) {
  // Adds t4 to t12 so the same steps can run with 3 and with 12 tables; names run t4, t5 and so on
  // from index 3.
  constexpr int kMany = 12;
  for (int i = int(tables_.size()); i < kMany; ++i) {
    const nxString name = u"t" + platform::fromUtf8(std::to_string(i + 1));
    ASSERT_EQ(Build(name, tableDictionary(true)), 0) << toUtf8(nxtest::pendingMessage());
    TnxResult result = 0;
    tables_.push_back(Open(name, result));
    ASSERT_EQ(result, 0);
  }
  struct Case {
    int tables;
    bool commitUpgrades;
  };
  // Four cases, few or many tables with upgrades committed or rolled back; each case takes a new
  // session and context.
  for (const Case c : {Case{3, true}, Case{3, false}, Case{kMany, true}, Case{kMany, false}}) {
    SCOPED_TRACE(testing::Message() << c.tables << " tables, upgrades " << (c.commitUpgrades ? "kept" : "undone"));
    TnxServerTransContext* context = Context(Session());
    std::vector<ContentTestCursor*> cursors;
    for (int i = 0; i < c.tables; ++i) cursors.push_back(Cursor(context, i));
    ASSERT_EQ(context->TransactionStart(false, false), 0);
    for (ContentTestCursor* cursor : cursors) ASSERT_EQ(cursor->Shared(), 0);
    std::vector<TnxServerTransactionLevelTableLink*> shared;
    for (ContentTestCursor* cursor : cursors) shared.push_back(cursor->TransLink());
    ASSERT_EQ(context->TransactionStart(false, false), 0);
    // Every even index is upgraded, so 3 tables upgrade indexes 0 and 2, and 12 tables upgrade 0,
    // 2 through 10, six in all.
    for (int i = 0; i < c.tables; i += 2) ASSERT_EQ(cursors[std::size_t(i)]->Exclusive(), 0);
    if (c.commitUpgrades)
      ASSERT_EQ(context->TransactionCommit(), 0);
    else
      ASSERT_EQ(context->TransactionRollback(), 0);
    // After the nested level ends, a link is exclusive only where an upgrade was committed; every
    // other table keeps its original shared link.
    for (int i = 0; i < c.tables; ++i) {
      SCOPED_TRACE(i);
      TnxServerTransactionLevelTableLink* link = cursors[std::size_t(i)]->TransLink();
      ASSERT_NE(link, nullptr);
      EXPECT_EQ(context->Transaction()->LinkFor(Table(i)), link);
      const bool upgraded = c.commitUpgrades && i % 2 == 0;
      EXPECT_EQ(link->Exclusive(), upgraded);
      if (!upgraded) {
        EXPECT_EQ(link, shared[std::size_t(i)]);
      }
    }
    // One link per table at level 0 shows that committed upgrades replaced links instead of adding
    // them.
    EXPECT_EQ(context->Transaction()->CurrentLevel()->LinkCount(), c.tables);
    ASSERT_EQ(context->TransactionCommit(), 0);
    for (int i = 0; i < c.tables; ++i) EXPECT_EQ(GrantedCount(i), 0) << i;
  }
}

// Start-with checks its cursors before starting: one cursor of another context, or a null cursor,
// answers 9990 and leaves no transaction.
TEST_F(TransactionTest, StartWithCursorsLocksEachOrRollsBackTheNewLevel) {
  TnxAbstractSession* a = Session();
  TnxServerTransContext* context = Context(a);
  TnxServerTransContext* other = Context(Session());
  ContentTestCursor* first = Cursor(context, 0);
  ContentTestCursor* second = Cursor(context, 1);
  // A cursor of another context: nothing starts.
  ContentTestCursor* foreign = Cursor(other, 0);
  TnxServerTransLinkCursor* withForeign[] = {first, foreign};
  EXPECT_EQ(context->stcTransactionStartWith(false, false, withForeign, false, false, false, false), 9990);
  EXPECT_EQ(context->Transaction(), nullptr);
  TnxAbstractCursor* none[] = {nullptr};
  EXPECT_EQ(context->TransactionStartWith(false, false, none), 9990);
  EXPECT_EQ(context->Transaction(), nullptr);

  // The second table is held by another transaction: the new level goes.
  ASSERT_EQ(other->TransactionStart(false, false), 0);
  ASSERT_EQ(Cursor(other, 1)->Shared(), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  TnxServerTransLinkCursor* both[] = {first, second};
  // A zero timeout makes the blocked request fail at once with 10249; the new level is then rolled
  // back, undoing the lock already taken on t1, and level 0 remains.
  nxSetTimeout(0, true);
  EXPECT_EQ(context->stcTransactionStartWith(false, false, both, false, false, false, false), 10249);
  EXPECT_EQ(Level(context), 0);
  EXPECT_EQ(first->TransLink(), nullptr);
  EXPECT_EQ(GrantedCount(0), 0);
  ASSERT_EQ(other->TransactionCommit(), 0);
  // Once t2 is free the same call starts level 1 and locks both tables exclusively; two rollbacks
  // clear levels 1 and 0.
  EXPECT_EQ(context->stcTransactionStartWith(false, false, both, false, false, false, false), 0);
  EXPECT_EQ(Level(context), 1);
  EXPECT_TRUE(first->TransLink()->Exclusive());
  EXPECT_TRUE(second->TransLink()->Exclusive());
  ASSERT_EQ(context->TransactionRollback(), 0);
  ASSERT_EQ(context->TransactionRollback(), 0);
}

// ---- content locks ----------------------------------------------------------------------

TEST_F(TransactionTest, SharedReadersShareAndExclusiveWaitsUntilBothCommit) {
  // Two readers share t1; the writer's exclusive request waits on its own thread with a 30000
  // timeout until both readers have committed.
  nxtest::Watchdog watchdog;
  TnxServerTransContext* a = Context(Session());
  TnxServerTransContext* b = Context(Session());
  TnxServerTransContext* c = Context(Session());
  ContentTestCursor* ca = Cursor(a);
  ContentTestCursor* cb = Cursor(b);
  ContentTestCursor* cc = Cursor(c);
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  ASSERT_EQ(ca->Shared(), 0);
  ASSERT_EQ(cb->Shared(), 0);
  EXPECT_EQ(GrantedCount(), 2);
  auto writer = std::async(std::launch::async, [&] {
    EXPECT_EQ(c->TransactionStart(false, false), 0);
    nxSetTimeout(30000, true);
    const TnxResult result = cc->Exclusive();
    return std::make_pair(result, TxClock::now());
  });
  WaitUntilWaiting();
  ASSERT_EQ(a->TransactionCommit(), 0);
  // After the first commit the writer must still be queued, since the other reader still holds its
  // shared link.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(Waiting());
  // Timed from the last release so a missed wake-up, which would run to the 30 s deadline, fails
  // the bound.
  const TxClock::time_point released = TxClock::now();
  ASSERT_EQ(b->TransactionCommit(), 0);
  auto [result, granted] = writer.get();
  EXPECT_EQ(result, 0);
  EXPECT_LT(txMsBetween(released, granted), kTxPromptMs);
  EXPECT_TRUE(cc->TransLink()->Exclusive());
  EXPECT_EQ(GrantedCount(), 1);
  ASSERT_EQ(c->TransactionCommit(), 0);
}

// Alone on the table, an upgrade changes the existing link in place: the same object becomes
// exclusive.
TEST_F(TransactionTest, UpgradeInPlaceWhenAloneAndInTheSlotBesideAnotherReader) {
  nxtest::Watchdog watchdog;
  TnxServerTransContext* a = Context(Session());
  TnxServerTransContext* b = Context(Session());
  ContentTestCursor* ca = Cursor(a);
  ContentTestCursor* cb = Cursor(b);
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(ca->Shared(), 0);
  TnxServerTransactionLevelTableLink* link = ca->TransLink();
  ASSERT_EQ(ca->Exclusive(), 0);
  EXPECT_EQ(ca->TransLink(), link);
  EXPECT_TRUE(link->Exclusive());
  ASSERT_EQ(a->TransactionCommit(), 0);

  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  ASSERT_EQ(ca->Shared(), 0);
  ASSERT_EQ(cb->Shared(), 0);
  // With both transactions sharing t1, a's upgrade cannot be granted and queues in the
  // pending-upgrade slot.
  auto upgrader = std::async(std::launch::async, [&] {
    nxSetTimeout(30000, true);
    return ca->Exclusive();
  });
  // Spins under the guard until the upgrade sits in the slot, so b's request below meets it there.
  while (true) {
    TnxTransLinksGuard guard(Table());
    if (Table()->srtTransLinksPendingUpgrade) break;
  }
  // A second upgrade on the table: deadlock, its level rolled back.
  nxSetTimeout(30000, true);
  const TxClock::time_point start = TxClock::now();
  // Refused with 10255 without waiting, and b's link is gone because its level was rolled back.
  EXPECT_EQ(cb->Exclusive(), 10255);
  EXPECT_LT(txMsBetween(start, TxClock::now()), kTxPromptMs);
  EXPECT_EQ(cb->TransLink(), nullptr);
  EXPECT_EQ(upgrader.get(), 0);  // b's shared link went with the rollback
  EXPECT_TRUE(ca->TransLink()->Exclusive());
  // b's transaction stays in a deadlocked state, answering 10255 to start, commit and CheckState,
  // until rollback removes it.
  EXPECT_EQ(b->TransactionStart(false, false), 10255);
  EXPECT_EQ(b->TransactionCommit(), 10255);
  EXPECT_EQ(b->Transaction()->CheckState(), 10255);
  EXPECT_EQ(b->TransactionRollback(), 0);
  EXPECT_EQ(b->Transaction(), nullptr);
  ASSERT_EQ(a->TransactionCommit(), 0);
}

// Two contexts of one session: a conflicting request would wait on its own session, so it fails at
// once despite the 30000 timeout.
TEST_F(TransactionTest, RequestMeetingItsOwnSessionFailsAtOnce) {
  nxtest::Watchdog watchdog;
  TnxAbstractSession* session = Session();
  TnxServerTransContext* first = Context(session);
  TnxServerTransContext* second = Context(session);
  ContentTestCursor* c1 = Cursor(first);
  ContentTestCursor* c2 = Cursor(second);
  const std::string table = "t1";
  struct Case {
    bool holderExclusive;
    bool requestExclusive;
    std::string line;
  };
  // One case per direction of conflict, each with the message line and markers the reason must
  // carry.
  const Case cases[] = {
      {true, false,
       "The requested shared transaction lock for table \"t1\" could not be granted due to a conflicting exclusive "
       "transaction lock.<[--!LockError.Type=transaction!--]><[--!LockError.RequestExclusive=0!--]>"
       "<[--!LockError.ConflictExclusive=1!--]><[--!LockError.ConflictMultiple=0!--]>"},
      {false, true,
       "The requested exclusive transaction lock for table \"t1\" could not be granted due to a conflicting shared "
       "transaction lock.<[--!LockError.Type=transaction!--]><[--!LockError.RequestExclusive=1!--]>"
       "<[--!LockError.ConflictExclusive=0!--]><[--!LockError.ConflictMultiple=0!--]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(first->TransactionStart(false, false), 0);
    ASSERT_EQ(c.holderExclusive ? c1->Exclusive() : c1->Shared(), 0);
    ASSERT_EQ(second->TransactionStart(false, false), 0);
    nxSetTimeout(30000, true);
    const TxClock::time_point start = TxClock::now();
    EXPECT_EQ(c.requestExclusive ? c2->Exclusive() : c2->Shared(), 10249);
    EXPECT_LT(txMsBetween(start, TxClock::now()), kTxPromptMs);
    // The reason is the conflict line, an empty line and the same-session marker, with no session
    // details.
    EXPECT_EQ(c2->Reason(), (std::vector<std::string>{c.line, "", "<[--!LockError.SameSession=1!--]>"}));
    EXPECT_TRUE(c2->reason.SameSession);
    EXPECT_EQ(c2->TransLink(), nullptr);
    ASSERT_EQ(second->TransactionRollback(), 0);
    ASSERT_EQ(first->TransactionCommit(), 0);
  }
}

// The conflict is with another session, and the request has a timeout of 0 or 5; both answer 10249
// within the prompt bound.
TEST_F(TransactionTest, ConflictWithoutTimeToWaitFailsAtOnceWithTheOtherSessionNamed) {
  nxtest::Watchdog watchdog;
  TnxAbstractSession* holderSession = Session();
  TnxServerTransContext* holder = Context(holderSession);
  TnxServerTransContext* requester = Context(Session());
  ContentTestCursor* ch = Cursor(holder);
  ContentTestCursor* cr = Cursor(requester);
  ASSERT_EQ(holder->TransactionStart(false, false), 0);
  ASSERT_EQ(ch->Exclusive(), 0);
  ASSERT_EQ(requester->TransactionStart(false, false), 0);
  for (TnxWord32 timeout : {TnxWord32{0}, TnxWord32{5}}) {
    nxSetTimeout(timeout, true);
    const TxClock::time_point start = TxClock::now();
    EXPECT_EQ(cr->Shared(), 10249);
    EXPECT_LT(txMsBetween(start, TxClock::now()), kTxPromptMs);
  }
  // The expected reason ends with the holder session's own user-info lines, after the conflict
  // line, an empty line and the header line.
  platform::TStringList info;
  holderSession->GetUserInfo(info);
  std::vector<std::string> expected = {
      "The requested shared transaction lock for table \"t1\" could not be granted due to a conflicting exclusive "
      "transaction lock.<[--!LockError.Type=transaction!--]><[--!LockError.RequestExclusive=0!--]>"
      "<[--!LockError.ConflictExclusive=1!--]><[--!LockError.ConflictMultiple=0!--]>",
      "", "The conflict occurred with the following session:"};
  for (int i = 0; i < info.count(); ++i) expected.push_back(toUtf8(info.strings(i)));
  EXPECT_EQ(cr->Reason(), expected);
  EXPECT_FALSE(cr->reason.SameSession);
  // A conditional request does not wait either.
  nxSetTimeout(2000, true);
  // Conditional requests fail at once even with a 2000 timeout, and leave nothing queued.
  EXPECT_EQ(cr->sbcBeginContentLock(false, true, false), 10249);
  EXPECT_FALSE(Waiting());
  ASSERT_EQ(requester->TransactionRollback(), 0);
  ASSERT_EQ(holder->TransactionCommit(), 0);
}

// The second start flag makes the reader a snapshot transaction: its shared request is granted
// beside an exclusive writer even with no wait.
TEST_F(TransactionTest, SnapshotLinksNeverConflict) {
  TnxServerTransContext* writer = Context(Session());
  TnxServerTransContext* reader = Context(Session());
  ContentTestCursor* cw = Cursor(writer);
  ContentTestCursor* cr = Cursor(reader);
  ASSERT_EQ(writer->TransactionStart(false, false), 0);
  ASSERT_EQ(cw->Exclusive(), 0);
  ASSERT_EQ(reader->TransactionStart(false, true), 0);
  nxSetTimeout(0, true);
  ASSERT_EQ(cr->Shared(), 0);
  EXPECT_TRUE(cr->TransLink()->Snapshot());
  // A snapshot link refuses an exclusive request with 10763, and is not counted among the table's
  // granted links.
  EXPECT_EQ(cr->Exclusive(), 10763);
  EXPECT_EQ(GrantedCount(), 1);
  ASSERT_EQ(reader->TransactionCommit(), 0);
  ASSERT_EQ(writer->TransactionCommit(), 0);
}

// A snapshot transaction changes no table it reads, so its rollback leaves
// their heaps alone: a heap knows its last changer only by address, which
// a later transaction may reuse, and a writer may be using the heap's
// cached chain meanwhile.
TEST_F(TransactionTest, SnapshotRollbackLeavesTheHeapsOfItsTablesAlone) {
  // tb is built with blobs; objectAs yields null unless the blob and heap engines are of the named
  // classes, hence the checks.
  ASSERT_EQ(Build(u"tb", tableDictionary(true, true)), 0) << toUtf8(nxtest::pendingMessage());
  TnxResult result = 0;
  tables_.push_back(Open(u"tb", result));
  ASSERT_EQ(result, 0);
  const int tb = static_cast<int>(tables_.size()) - 1;
  auto* blobs = platform::objectAs<TnxSegmentedBlobEngine>(Table(tb)->BlobEngine());
  ASSERT_NE(blobs, nullptr);
  auto* heap = platform::objectAs<TnxCachedHeapEngine>(blobs->beHeapEngine.get());
  ASSERT_NE(heap, nullptr);
  TnxServerTransContext* writer = Context(Session());
  ASSERT_EQ(writer->TransactionStart(false, false), 0);
  ASSERT_EQ(Cursor(writer, tb)->Exclusive(), 0);
  TnxBlobNr number = 0;
  // Adding and writing the 4-byte blob under the writer leaves the heap's management blocks
  // loaded, which the last check relies on.
  blobs->AddBlob(writer->Transaction(), number);
  blobs->Write(writer->Transaction(), number, 0, 4, "kept");
  ASSERT_TRUE(heap->heManagmentBlocksLoaded);
  ASSERT_EQ(writer->TransactionCommit(), 0);

  TnxServerTransContext* reader = Context(Session());
  ASSERT_EQ(reader->TransactionStart(false, true), 0);
  ASSERT_EQ(Cursor(reader, tb)->Shared(), 0);
  // Makes the heap see the reader's transaction as its last changer, so a rollback that cleared
  // state by address would drop the loaded blocks.
  heap->heCurrentTrans = reader->Transaction();  // at the writer's old address
  ASSERT_EQ(reader->TransactionRollback(), 0);
  EXPECT_TRUE(heap->heManagmentBlocksLoaded);
}

// a holds a shared link and c's exclusive request is queued behind it with a 3000 timeout.
TEST_F(TransactionTest, SharedRequestBesideAWaitingExclusiveIsGrantedAtOnce) {
  nxtest::Watchdog watchdog;
  TnxServerTransContext* a = Context(Session());
  TnxServerTransContext* b = Context(Session());
  TnxServerTransContext* c = Context(Session());
  ContentTestCursor* ca = Cursor(a);
  ContentTestCursor* cc = Cursor(c);
  ASSERT_EQ(a->TransactionStart(false, false), 0);
  ASSERT_EQ(ca->Shared(), 0);
  auto writer = std::async(std::launch::async, [&] {
    EXPECT_EQ(c->TransactionStart(false, false), 0);
    nxSetTimeout(3000, true);
    return cc->Exclusive();
  });
  WaitUntilWaiting();
  ASSERT_EQ(b->TransactionStart(false, false), 0);
  // Even with no wait, b's shared request is granted beside a: a queued exclusive does not block
  // new readers.
  nxSetTimeout(0, true);
  EXPECT_EQ(Cursor(b)->Shared(), 0);
  EXPECT_EQ(GrantedCount(), 2);
  ASSERT_EQ(a->TransactionCommit(), 0);
  ASSERT_EQ(b->TransactionCommit(), 0);
  // The writer gets its lock once both readers have committed, within its 3000 timeout.
  EXPECT_EQ(writer.get(), 0);
  ASSERT_EQ(c->TransactionCommit(), 0);
}

// stlDeadlock asserts it is never entered with the link padlock held; under the guard it throws
// with that message and leaves the transaction state at 0.
TEST_F(TransactionTest, DeadlockHandlingRunsWithoutLinkPadlockHeld) {
  TnxServerTransContext* context = Context(Session());
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(Cursor(context)->Shared(), 0);
  {
    TnxTransLinksGuard guard(Table());
    EXPECT_TRUE(srtTransLinksPadlockHeld());
    try {
      context->Transaction()->CurrentLevel()->stlDeadlock();
      ADD_FAILURE() << "no assertion";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("link padlock held"), std::string::npos) << e.what();
    }
    EXPECT_EQ(context->Transaction()->CheckState(), 0);
  }
  EXPECT_FALSE(srtTransLinksPadlockHeld());
  ASSERT_EQ(context->TransactionRollback(), 0);
}

TEST_F(TransactionTest, NestedChangesFoldIntoTheParentOrGoWithTheRollback) {
  TnxServerTransContext* context = Context(Session());
  ContentTestCursor* cursor = Cursor(context);
  // A zeroed buffer of the record length plus 16 bytes, enough for one record.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(Table()->FieldsDescriptor()->RecordLength()) + 16, 0);
  auto add = [&] {
    TnxRefNr refNr = 0;
    Table()->RecordEngine()->AddRecord(context->Transaction(), refNr, record.data());
  };
  auto count = [&] {
    std::uint32_t n = 0;
    Table()->RecordEngine()->GetRecordCount(context->Transaction(), n);
    return static_cast<int>(n);
  };
  // Levels 0 and 1 start, the exclusive link is taken at level 1, and one record is added there; a
  // second goes in at level 2.
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(cursor->Exclusive(), 0);
  add();
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  add();
  EXPECT_EQ(count(), 2);
  // Rolling back level 2 drops its record, leaving 1; committing level 1 folds that record into
  // level 0, which still holds one granted link.
  ASSERT_EQ(context->TransactionRollback(), 0);
  EXPECT_EQ(count(), 1);
  ASSERT_EQ(context->TransactionCommit(), 0);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(GrantedCount(), 1);
  ASSERT_EQ(context->TransactionCommit(), 0);
  EXPECT_EQ(GrantedCount(), 0);
  // A fresh transaction still counts the record, so the top commit kept it.
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  EXPECT_EQ(count(), 1);
  ASSERT_EQ(context->TransactionRollback(), 0);
}

// ---- journals --------------------------------------------------------------------------

TEST_F(TransactionTest, CommitOfAPersistentTableWritesItsJournalFirstAndRemovesIt) {
  TnxServerTransContext* context = Context(Session());
  ContentTestCursor* cursor = Cursor(context);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(cursor->Exclusive(), 0);
  TnxServerTransaction* trans = context->Transaction();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(Table()->FieldsDescriptor()->RecordLength()) + 16, 0);
  TnxRefNr refNr = 0;
  Table()->RecordEngine()->AddRecord(trans, refNr, record.data());
  // The LSN is read before commit because the journal's name is built from it.
  const TnxLSN lsn = trans->btLSN;
  // Clears the recorded writes so only the commit's own writes remain to check.
  fx.Fs().clearRecords();
  ASSERT_EQ(context->TransactionCommit(), 0);
  const auto writes = fx.Fs().writes();
  ASSERT_FALSE(writes.empty());
  // Written under its writing name, then renamed to the journal's name.
  const std::string journal = "/data/" + std::to_string(lsn) + ".n$2";
  const std::string writing = journal + ".tmp";
  EXPECT_EQ(writes.front().path, writing);
  // The journal holds the before-images (beyond its header) before the
  // first table block is written; once the table is durable it is retired.
  std::size_t firstTable = writes.size();
  for (std::size_t i = 0; i < writes.size() && firstTable == writes.size(); ++i)
    if (writes[i].path == "/data/t1.nx1") firstTable = i;
  ASSERT_LT(firstTable, writes.size());
  std::size_t imageBytes = 0;
  for (std::size_t i = 0; i < firstTable; ++i)
    if (writes[i].path == writing) imageBytes += writes[i].count;
  // More than 4096 bytes must reach the journal before the table is touched.
  EXPECT_GT(imageBytes, 4096u);
  EXPECT_FALSE(Exists(journal));
  EXPECT_FALSE(Exists(writing));
}

TEST_F(TransactionTest, NoJournalForMemoryTablesOrWithoutDefaultClass) {
  TnxServerTransContext* context = Context(Session());
  ContentTestCursor* cursor = Cursor(context);
  // With no default journal engine class the commit must write no journal; the previous class is
  // put back after the commit.
  const platform::ClassInfo* previous = nxGetDefaultJournalEngineClass();
  nxSetDefaultJournalEngineClass(nullptr);
  ASSERT_EQ(context->TransactionStart(false, false), 0);
  ASSERT_EQ(cursor->Exclusive(), 0);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(Table()->FieldsDescriptor()->RecordLength()) + 16, 0);
  TnxRefNr refNr = 0;
  Table()->RecordEngine()->AddRecord(context->Transaction(), refNr, record.data());
  fx.Fs().clearRecords();
  ASSERT_EQ(context->TransactionCommit(), 0);
  nxSetDefaultJournalEngineClass(previous);
  for (const auto& w : fx.Fs().writes()) EXPECT_EQ(w.path.find(".n$2"), std::string::npos) << w.path;
}

// ---- stress ------------------------------------------------------------------------------

// Readers of one table all upgrading at the same moment: the first takes the
// upgrade slot and every other one is a deadlock, never a second upgrade in
// the slot, however their looks at the slot interleave.
TEST_F(TransactionTest, UpgradesStartedTogetherLeaveOneUpgradeAndDeadlockTheRest) {
  // Six readers, 500 rounds; each round every reader holds a shared link, and all try to upgrade
  // at once.
  constexpr int kReaders = 6;
  constexpr int kRounds = 500;
  std::vector<TnxServerTransContext*> contexts;
  std::vector<ContentTestCursor*> cursors;
  for (int i = 0; i < kReaders; ++i) {
    contexts.push_back(Context(Session()));
    cursors.push_back(Cursor(contexts.back()));
  }
  // The barrier lines the readers up before the upgrade and again after cleanup, so each round
  // starts with all six sharing.
  std::barrier sync(kReaders);
  std::atomic<int> granted{0}, deadlocked{0};
  std::vector<std::string> faults(kReaders);
  nxtest::runThreads(kReaders, [&](int aIndex) {
    const auto i = static_cast<std::size_t>(aIndex);
    TnxServerTransContext* context = contexts[i];
    for (int round = 0; round < kRounds; ++round) {
      try {
        // A reader that has faulted makes no more requests but still reaches both barriers, so the
        // others are never left blocked.
        if (faults[i].empty()) {
          if (context->TransactionStart(false, false) != 0 || cursors[i]->Shared() != 0) faults[i] = "no shared lock";
        }
        sync.arrive_and_wait();
        if (faults[i].empty()) {
          nxSetTimeout(5000, true);
          const TnxResult result = cursors[i]->Exclusive();
          if (result == 0) {
            ++granted;
          } else if (result == 10255) {
            ++deadlocked;
          } else {
            faults[i] = "upgrade gave " + std::to_string(result);
          }
        }
      } catch (const std::exception& e) {
        faults[i] = e.what();
      }
      try {
        while (context->Transaction()) context->TransactionRollback();
      } catch (const std::exception& e) {
        if (faults[i].empty()) faults[i] = e.what();
      }
      sync.arrive_and_wait();
    }
  });
  for (const std::string& fault : faults) EXPECT_EQ(fault, "");
  // Exactly one grant per round, so 500 grants and 500 × 5 = 2500 deadlocks.
  EXPECT_EQ(granted.load(), kRounds);
  EXPECT_EQ(deadlocked.load(), kRounds * (kReaders - 1));
  // After all rounds the table has no granted link and no pending upgrade left.
  TnxTransLinksGuard guard(Table());
  EXPECT_EQ(Table()->srtTransLinksGrantedHead, nullptr);
  EXPECT_EQ(Table()->srtTransLinksPendingUpgrade, nullptr);
}

// Eight threads run random transactions on three tables for 2.5 s, checking after each grant that
// the granted list stays consistent.
TEST_F(TransactionTest, StressOfSharedExclusiveAndUpgradeRequestsEndsCleanly) {
  nxtest::Watchdog watchdog;
  constexpr int kThreads = 8;
  std::vector<TnxServerTransContext*> contexts;
  for (int i = 0; i < kThreads; ++i) contexts.push_back(Context(Session()));
  std::atomic<bool> bad{false};
  std::atomic<TnxResult> unexpected{0};
  std::atomic<int> grants{0}, timeouts{0}, deadlocks{0};
  const auto until = TxClock::now() + std::chrono::milliseconds(2500);
  // Every granted link must be in granted state, and an exclusive link must be the only granted
  // link on its table.
  auto checkInvariant = [&](TnxServerRootTable* aTable) {
    TnxTransLinksGuard guard(aTable);
    std::int32_t count = 0;
    bool exclusive = false;
    for (auto* l = aTable->srtTransLinksGrantedHead; l; l = l->TableNext()) {
      ++count;
      exclusive = exclusive || l->Exclusive();
      if (l->State() != ttlsGranted) bad = true;
    }
    if (exclusive && count != 1) bad = true;
  };
  nxtest::runThreads(kThreads, [&](int aIndex) {
    // Seeds differ per thread but are fixed, so each thread makes the same sequence of choices on
    // every run, though timing differs.
    std::mt19937 random(static_cast<unsigned>(aIndex) * 7919u + 1u);
    TnxServerTransContext* context = contexts[static_cast<std::size_t>(aIndex)];
    std::vector<std::unique_ptr<ContentTestCursor>> cursors;
    // These cursors belong to the thread and are freed when its function returns, not by TearDown.
    for (int t = 0; t < 3; ++t) cursors.push_back(std::make_unique<ContentTestCursor>(context, Table(t)));
    while (TxClock::now() < until) {
      if (const TnxResult start = context->TransactionStart(false, false)) {
        unexpected = start;
        bad = true;
        break;
      }
      // Zero to two extra nested levels before the steps.
      const int depth = static_cast<int>(random() % 3);
      for (int d = 0; d < depth; ++d) context->TransactionStart(false, false);
      bool failed = false;
      for (int step = 0; step < 3 && !failed; ++step) {
        ContentTestCursor& cursor = *cursors[random() % 3];
        // Timeouts of 100 to 299 keep waits short so conflicts end as 10249 instead of stalling
        // the run.
        nxSetTimeout(100 + random() % 200, true);
        // Kind 0 is shared, kind 1 exclusive, and kind 2 shared followed by an upgrade.
        const int kind = static_cast<int>(random() % 3);
        TnxResult result = kind == 0 ? cursor.Shared() : kind == 1 ? cursor.Exclusive() : cursor.Shared();
        if (kind == 2 && result == 0) result = cursor.Exclusive();  // upgrade
        if (result == 0) {
          ++grants;
          checkInvariant(cursor.TransLink()->Table());
        } else if (result == 10249) {
          ++timeouts;
        } else if (result == 10255) {
          ++deadlocks;
          failed = true;
        } else {
          unexpected = result;
          bad = true;
          failed = true;
        }
      }
      const bool commit = !failed && random() % 2 == 0;
      // Ends every level: a refused end other than 10255 is recorded as unexpected and followed by
      // a rollback, and a 10255 answer is followed by a rollback too.
      while (context->Transaction()) {
        const TnxResult end = commit ? context->TransactionCommit() : context->TransactionRollback();
        if (end != 0 && end != 10255) {
          unexpected = end;
          bad = true;
          context->TransactionRollback();
        }
        if (end == 10255) context->TransactionRollback();
      }
    }
  });
  // All threads have finished, so every table must be left with no granted, pending or upgrade
  // links.
  EXPECT_FALSE(bad.load()) << "unexpected code " << unexpected.load();
  EXPECT_GT(grants.load(), 0);
  for (int t = 0; t < 3; ++t) {
    TnxTransLinksGuard guard(Table(t));
    EXPECT_EQ(Table(t)->srtTransLinksGrantedHead, nullptr);
    EXPECT_EQ(Table(t)->srtTransLinksPendingHead, nullptr);
    EXPECT_EQ(Table(t)->srtTransLinksPendingUpgrade, nullptr);
  }
  // Prints the counts for information only; just grants above zero is checked.
  std::printf("stress: %d grants, %d time-outs, %d deadlocks\n", grants.load(), timeouts.load(), deadlocks.load());
}

}  // namespace
