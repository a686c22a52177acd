/*
 * Tests the table lock container with write, read and record locks taken by cursors of three
 * sessions of one started engine. The tests check result codes and failure-reason lines for each
 * conflict case, counted releases and clears, presence answers, binding of the container to a
 * transaction that released a change, and waits on other threads under per-thread deadlines set
 * with nxSetTimeout. The fixture opens the sessions and registers the cursors in the handle table.
 * Each test either uses the shared container that TearDown frees or creates its own per case.
 * Threaded tests poll WaitingCount until a request is queued, then release the blocker and compare
 * the time from release to grant with kLockPromptMs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nxTestWatchdog.h"
#include "nxllHandleTable.h"
#include "nxsrServerEngineTestSupport.h"
#include "nxsrTableLockContainer.h"
#include "nxsrTimeoutHandling.h"
#include "plString.h"

namespace {

using nxtest::ServerEngineFixture;
using platform::toUtf8;
using Clock = std::chrono::steady_clock;

// Only its address is used: it is passed as the kind to both Add and Remove, so the removal names
// the kind the cursor was added under.
const int kLockCursorKindTag = 0;

// A cursor as the container sees it: a handle-table id and a session.
class LockTestCursor {
 public:
  // The id comes from the handle table, so which cursor gets the lower id is not fixed; the
  // permutation test below covers every order for that reason.
  explicit LockTestCursor(TnxAbstractSession* aSession)
      : id_(nxHandleTable().Add(this, &kLockCursorKindTag)), session_(aSession) {}
  // For fixture members this runs after TearDown has freed the shared container, because members
  // are destroyed after TearDown returns.
  ~LockTestCursor() { nxHandleTable().Remove(id_, &kLockCursorKindTag); }
  // A copy would hold the same id and remove it from the handle table a second time when
  // destroyed.
  LockTestCursor(const LockTestCursor&) = delete;
  LockTestCursor& operator=(const LockTestCursor&) = delete;
  // The session in the pair is what the same-session expectations rest on: cursors A1 and A2 share
  // a_, so a conflict between them is expected to be marked SameSession.
  TnxLockCursor Ref() const { return {id_, session_}; }
  // Lets tests pass *a1_ straight to container calls that take a TnxLockCursor.
  operator TnxLockCursor() const { return Ref(); }

 private:
  TnxBaseID id_;
  TnxAbstractSession* session_;
};

// A transaction of the storage layer owned by a session; levels are
// simply dropped.
class LockTestTransaction : public TnxBaseTransaction {
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseTransaction::TnxBaseTransaction;
  // Both levels return 0 and do nothing; the tests only need a transaction object that can bind
  // the container and later be ended.
  TnxResult Commit() override { return 0; }
  TnxResult Rollback() override { return 0; }
};
PL_CLASS_INFO_IMPL(LockTestTransaction, TnxBaseTransaction, "LockTestTransaction", nullptr)

// Three sessions (A, B, C) of one engine, cursors A1, A2 of A, B1 of B, C1
// of C, and a container. Deadlines are per thread: none unless a test sets one.
class LockContainerTest : public ::testing::Test {
 protected:
  // Runs before every test; ASSERT_EQ inside the loop ends SetUp at the first session that fails
  // to open.
  void SetUp() override {
    engine_ = fixture_.Started();
    for (TnxAbstractSession** s : {&a_, &b_, &c_})
      ASSERT_EQ(engine_->SessionOpen(*s, u"user", u"pw", u"lock test", 0), 0);
    // Cursors are made after the sessions, because each one stores its session pointer.
    a1_ = std::make_unique<LockTestCursor>(a_);
    a2_ = std::make_unique<LockTestCursor>(a_);
    b1_ = std::make_unique<LockTestCursor>(b_);
    c1_ = std::make_unique<LockTestCursor>(c_);
    locks_ = platform::create<TnxTableLockContainer>();
    // Clears this thread's deadline, so a conflicting request on the main thread is refused at
    // once unless a test sets a deadline itself.
    nxSetTimeout(0, true);
  }
  // Frees every transaction made through Trans and then the shared container; containers created
  // inside a test are freed by that test.
  void TearDown() override {
    for (TnxBaseTransaction* t : trans_) platform::TObject::free(t);
    platform::TObject::free(locks_);
  }
  // Each call creates a new transaction on the engine's buffer manager and records it in trans_,
  // which TearDown frees.
  TnxBaseTransaction* Trans(TnxAbstractSession* aSession) {
    trans_.push_back(platform::create<LockTestTransaction>(engine_->BufferManager(), aSession, false, false));
    return trans_.back();
  }
  // The lines other sessions' user info adds to a reason.
  static std::vector<std::string> UserInfo(TnxAbstractSession* aSession) {
    platform::TStringList list;
    aSession->GetUserInfo(list);
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < list.count(); ++i) lines.push_back(toUtf8(list.strings(i)));
    return lines;
  }
  // Converts the reason's lines to UTF-8 so a whole refusal can be compared with one vector.
  static std::vector<std::string> Lines(const TnxLockFailureReason& aReason) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < aReason.count(); ++i) lines.push_back(toUtf8(aReason.strings(i)));
    return lines;
  }

  ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxAbstractSession* a_ = nullptr;
  TnxAbstractSession* b_ = nullptr;
  TnxAbstractSession* c_ = nullptr;
  // A1 and A2 belong to session a_, B1 to b_, and C1 to c_.
  std::unique_ptr<LockTestCursor> a1_, a2_, b1_, c1_;
  TnxTableLockContainer* locks_ = nullptr;
  std::vector<TnxBaseTransaction*> trans_;
};

// Chooses the wording by the result name. For example, ("write lock", "read lock", "lrtWriteLock",
// "lrConflictCursorReadLockMultiple") yields "The requested content write lock could not be
// granted due to multiple read lock conflicts." followed by the Type=content, Request=lrtWriteLock
// and Result markers. A name without "Multiple" yields "a read lock conflict." instead.
std::string firstLine(const char* aRequest, const char* aConflict, const char* aRequestName,
                      const char* aResultName) {
  const bool multiple = std::string(aResultName).find("Multiple") != std::string::npos;
  return std::string("The requested content ") + aRequest + " could not be granted due to " +
         (multiple ? std::string("multiple ") + aConflict + " conflicts." : std::string("a ") + aConflict + " conflict.") +
         "<[--!LockError.Type=content!--]><[--!LockError.Request=" + aRequestName +
         "!--]><[--!LockError.Result=" + aResultName + "!--]>";
}

// Every row runs on a fresh container: the held locks are taken, then the row's request is made
// with a reason that already holds a line, and the result and the reason are checked.
TEST_F(LockContainerTest, RequestAgainstExistingLocksGivesTheResultAndItsReason) {
  // Indexes both cursors[] and ids, so the enum order must match the order of both arrays.
  enum Who { A1, A2, B1 };
  // Indexes requestKinds and requestNames; Record5 and Record6 differ only in the record number
  // requested.
  enum Op { Write, Read, Record5, Record6 };
  struct Row {
    const char* name;
    std::vector<std::pair<Who, Op>> held;
    Who who;
    Op op;
    TnxLockResult result;
    const char* conflictKind;  // for the first line of a refusal
    // A1 or A2 means the refusal should carry the same-session marker. B1 means it should name
    // session b_ and list its user info.
    Who conflictWith;          // A1/A2: same session, B1: other session
  };
  // As written, a cursor's own read lock refuses its record request, but its own write lock does
  // not. When locks of both sessions conflict and one is of the requester's session (conflictWith
  // A2), the same-session form is expected rather than b_'s info.
  const std::vector<Row> rows = {
      {"write on nothing", {}, A1, Write, lrGrantedNew, nullptr, A1},
      {"write again by its holder", {{A1, Write}}, A1, Write, lrGrantedExisting, nullptr, A1},
      {"write against another session's write", {{B1, Write}}, A1, Write, lrConflictCursorWriteLock, "write lock", B1},
      {"write against a write of the same session", {{A2, Write}}, A1, Write, lrConflictCursorWriteLock, "write lock",
       A2},
      {"write over its own read lock", {{A1, Read}}, A1, Write, lrGrantedNew, nullptr, A1},
      {"write against one other read lock", {{B1, Read}}, A1, Write, lrConflictCursorReadLockSingle, "read lock", B1},
      {"write against its own and one other read lock", {{A1, Read}, {B1, Read}}, A1, Write,
       lrConflictCursorReadLockSingle, "read lock", B1},
      {"write against two other read locks", {{A2, Read}, {B1, Read}}, A1, Write, lrConflictCursorReadLockMultiple,
       "read lock", A2},
      {"write over its own record lock", {{A1, Record5}}, A1, Write, lrGrantedNew, nullptr, A1},
      {"write against one other record lock", {{B1, Record5}}, A1, Write, lrConflictCursorRecordLockSingle,
       "record lock", B1},
      {"write against two other record locks", {{B1, Record5}, {B1, Record6}}, A1, Write,
       lrConflictCursorRecordLockMultiple, "record lock", B1},
      {"write against record locks of both sessions", {{A2, Record5}, {B1, Record6}}, A1, Write,
       lrConflictCursorRecordLockMultiple, "record lock", A2},
      {"read on nothing", {}, A1, Read, lrGrantedNew, nullptr, A1},
      {"read again", {{A1, Read}}, A1, Read, lrGrantedExisting, nullptr, A1},
      {"read beside other readers", {{B1, Read}}, A1, Read, lrGrantedNew, nullptr, A1},
      {"read under its own write lock", {{A1, Write}}, A1, Read, lrGrantedNew, nullptr, A1},
      {"read against another write lock", {{B1, Write}}, A1, Read, lrConflictCursorWriteLock, "write lock", B1},
      {"read against its own record lock", {{A1, Record5}}, A1, Read, lrConflictCursorRecordLockSingle,
       "record lock", A1},
      {"read against two record locks", {{B1, Record5}, {B1, Record6}}, A1, Read,
       lrConflictCursorRecordLockMultiple, "record lock", B1},
      {"read against record locks of both sessions", {{B1, Record5}, {A2, Record6}}, A1, Read,
       lrConflictCursorRecordLockMultiple, "record lock", A2},
      {"record on nothing", {}, A1, Record5, lrGrantedNew, nullptr, A1},
      {"record again", {{A1, Record5}}, A1, Record5, lrGrantedExisting, nullptr, A1},
      {"record beside another cursor's record", {{B1, Record6}}, A1, Record5, lrGrantedNew, nullptr, A1},
      {"record held by another session", {{B1, Record5}}, A1, Record5, lrConflictCursorRecordLockSingle,
       "record lock", B1},
      {"record held by the same session", {{A2, Record5}}, A1, Record5, lrConflictCursorRecordLockSingle,
       "record lock", A2},
      {"record under the reader's own read lock", {{A1, Read}}, A1, Record5, lrConflictCursorReadLockSingle,
       "read lock", A1},
      {"record under two read locks", {{A1, Read}, {B1, Read}}, A1, Record5, lrConflictCursorReadLockMultiple,
       "read lock", A1},
      {"record under another write lock", {{B1, Write}}, A1, Record5, lrConflictCursorWriteLock, "write lock", B1},
      {"record under its own write lock", {{A1, Write}}, A1, Record5, lrGrantedNew, nullptr, A1},
  };
  // Indexed by Op; both record ops map to the same kind and request name.
  const char* requestKinds[] = {"write lock", "read lock", "record lock", "record lock"};
  const char* requestNames[] = {"lrtWriteLock", "lrtReadLock", "lrtRecordLock", "lrtRecordLock"};
  // The lists are ordered by cursor id, and ids come in any order (a handle
  // table reuses slots): every order of A1, A2, B1 gives the same answers.
  std::vector<TnxBaseID> ids = {1, 2, 3};
  // next_permutation starting from the sorted {1, 2, 3} walks all six orders and returns false
  // after {3, 2, 1}, which ends the loop.
  do {
    SCOPED_TRACE("ids A1, A2, B1: " + std::to_string(ids[A1]) + ", " + std::to_string(ids[A2]) + ", " +
                 std::to_string(ids[B1]));
    // Built from plain ids rather than LockTestCursor objects, so every id order can be tried;
    // only the session is taken from the fixture.
    const TnxLockCursor cursors[] = {{ids[A1], a_}, {ids[A2], a_}, {ids[B1], b_}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // A container per row keeps one row's leftover locks out of the next row.
      TnxTableLockContainer* locks = platform::create<TnxTableLockContainer>();
      // The trailing lrConflictUnknown is reached only if aOp is outside the four enumerators.
      auto take = [&](Who aWho, Op aOp, TnxLockFailureReason* aReason) {
        const TnxLockCursor c = cursors[aWho];
        switch (aOp) {
          case Write:
            return locks->GetWriteLock(nullptr, c, false, aReason);
          case Read:
            return locks->GetReadLock(nullptr, c, false, aReason);
          case Record5:
            return locks->GetRecordLock(nullptr, c, 5, false, aReason);
          case Record6:
            return locks->GetRecordLock(nullptr, c, 6, false, aReason);
        }
        return lrConflictUnknown;
      };
      // Every result below lrConflictUnknown counts as a grant, here and in the other tests, so a
      // held lock that is refused stops the test.
      for (auto [who, op] : row.held) ASSERT_LT(take(who, op, nullptr), lrConflictUnknown);
      TnxLockFailureReason reason;
      // The pre-filled line shows two things: a grant leaves the reason untouched, and a refusal
      // replaces its content, since the expected refusal lines do not include it.
      reason.add(u"stale line");
      EXPECT_EQ(take(row.who, row.op, &reason), row.result);
      if (row.result < lrConflictUnknown) {
        EXPECT_EQ(Lines(reason), std::vector<std::string>{"stale line"});
      } else {
        // The expected refusal is the first line, then an empty line, then either the conflicting
        // session's block or the same-session marker.
        std::vector<std::string> expected = {firstLine(requestKinds[row.op], row.conflictKind, requestNames[row.op],
                                                       toUtf8(nxLockResultName(row.result)).c_str()),
                                             ""};
        if (row.conflictWith == B1) {
          expected.push_back("The conflict occurred with the following session:");
          for (const std::string& line : UserInfo(b_)) expected.push_back(line);
        } else {
          expected.push_back("<[--!LockError.SameSession=1!--]>");
        }
        EXPECT_EQ(Lines(reason), expected);
        // The flag must agree with the lines: set exactly when the expected conflict is with A1 or
        // A2.
        EXPECT_EQ(reason.SameSession, row.conflictWith != B1);
      }
      // Clears all three cursors whichever of them took locks, so the container is empty before it
      // is freed.
      for (const TnxLockCursor& c : cursors) locks->ClearAllLocks(c);
      platform::TObject::free(locks);
    }
  } while (std::next_permutation(ids.begin(), ids.end()));
}

// Write locks are counted per cursor: three grants need three releases, while ClearCursorLocks
// drops the whole count and the cursor's read lock in one call.
TEST_F(LockContainerTest, WriteLockTakenThreeTimesNeedsThreeReleasesOrOneClear) {
  for (int i = 0; i < 3; ++i) ASSERT_LT(locks_->GetWriteLock(nullptr, *a1_, false, nullptr), lrConflictUnknown);
  // B1 holds nothing, so its release fails and leaves A1's count as it was.
  EXPECT_FALSE(locks_->ReleaseWriteLock(*b1_));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(locks_->ReleaseWriteLock(*a1_));
    // After each of the first two releases the lock is still held, as seen from B1.
    EXPECT_EQ(locks_->IsWriteLocked(*b1_), lpYesByAnother);
  }
  EXPECT_TRUE(locks_->ReleaseWriteLock(*a1_));
  EXPECT_EQ(locks_->IsWriteLocked(*a1_), lpNotAtAll);
  // With the count at zero, a further release reports false instead of going below zero.
  EXPECT_FALSE(locks_->ReleaseWriteLock(*a1_));

  for (int i = 0; i < 3; ++i) ASSERT_LT(locks_->GetWriteLock(nullptr, *a1_, false, nullptr), lrConflictUnknown);
  ASSERT_EQ(locks_->GetReadLock(nullptr, *a1_, false, nullptr), lrGrantedNew);
  // A1's own read lock refuses its record request, as in the table above; the test then checks
  // that the clear removes the write count and the read lock together.
  ASSERT_EQ(locks_->GetRecordLock(nullptr, *a1_, 7, false, nullptr), lrConflictCursorReadLockSingle);
  locks_->ClearCursorLocks(*a1_);
  EXPECT_EQ(locks_->IsWriteLocked(*a1_), lpNotAtAll);
  EXPECT_EQ(locks_->IsReadLocked(*a1_), lpNotAtAll);
  // B1 gets a new grant only because the clear left nothing of A1's behind.
  EXPECT_EQ(locks_->GetWriteLock(nullptr, *b1_, false, nullptr), lrGrantedNew);
}

// Presence is answered relative to the asking cursor: lpYesByUs for the holder and lpYesByAnother
// for any other cursor.
TEST_F(LockContainerTest, LockPresenceAnswersByCursor) {
  EXPECT_EQ(locks_->IsRecordLocked(*a1_, 9), lpNotAtAll);
  ASSERT_EQ(locks_->GetRecordLock(nullptr, *b1_, 9, false, nullptr), lrGrantedNew);
  ASSERT_EQ(locks_->GetRecordLock(nullptr, *b1_, -3, false, nullptr), lrGrantedNew);  // signed order
  EXPECT_EQ(locks_->IsRecordLocked(*a1_, 9), lpYesByAnother);
  EXPECT_EQ(locks_->IsRecordLocked(*b1_, 9), lpYesByUs);
  EXPECT_EQ(locks_->IsRecordLocked(*b1_, static_cast<TnxRefNr>(-3)), lpYesByUs);
  // A cursor cannot release a record lock another cursor holds.
  EXPECT_FALSE(locks_->ReleaseRecordLock(*a1_, 9, nullptr));
  // Clears both of B1's record locks, 9 and -3, in one call.
  locks_->ClearRecordLocks(*b1_);
  EXPECT_EQ(locks_->IsRecordLocked(*a1_, 9), lpNotAtAll);

  EXPECT_EQ(locks_->IsReadLocked(*a1_), lpNotAtAll);
  ASSERT_EQ(locks_->GetReadLock(nullptr, *b1_, false, nullptr), lrGrantedNew);
  EXPECT_EQ(locks_->IsReadLocked(*a1_), lpYesByAnother);
  EXPECT_EQ(locks_->IsReadLocked(*b1_), lpYesByUs);
  // A second read by the same cursor is counted: after one release the lock is still reported as
  // held by B1.
  ASSERT_EQ(locks_->GetReadLock(nullptr, *b1_, false, nullptr), lrGrantedExisting);
  EXPECT_TRUE(locks_->ReleaseReadLock(*b1_));
  EXPECT_EQ(locks_->IsReadLocked(*b1_), lpYesByUs);
  EXPECT_TRUE(locks_->ReleaseReadLock(*b1_));
  EXPECT_FALSE(locks_->ReleaseReadLock(*b1_));
}

// After a record lock is released under transaction ta, the container stays bound to ta. Requests
// of other transactions are then refused with lrConflictTransaction until ta ends.
TEST_F(LockContainerTest, ReleasedChangeKeepsOtherTransactionsOutUntilItsTransactionEnds) {
  TnxBaseTransaction* ta = Trans(a_);
  TnxBaseTransaction* tb = Trans(b_);
  ASSERT_EQ(locks_->GetRecordLock(ta, *a1_, 5, false, nullptr), lrGrantedNew);
  // Releasing with a transaction, rather than with nullptr, is what binds the container here.
  ASSERT_TRUE(locks_->ReleaseRecordLock(*a1_, 5, ta));
  EXPECT_EQ(locks_->BoundTransaction(), ta);

  TnxLockFailureReason reason;
  // The refusal names session a_, which owns the bound transaction, even though no lock is held at
  // this point.
  EXPECT_EQ(locks_->GetRecordLock(tb, *b1_, 6, false, &reason), lrConflictTransaction);
  std::vector<std::string> expected = {firstLine("record lock", "transaction", "lrtRecordLock", "lrConflictTransaction"),
                                       "", "The conflict occurred with the following session:"};
  for (const std::string& line : UserInfo(a_)) expected.push_back(line);
  EXPECT_EQ(Lines(reason), expected);
  EXPECT_EQ(locks_->GetReadLock(tb, *b1_, false, nullptr), lrConflictTransaction);
  EXPECT_EQ(locks_->GetWriteLock(tb, *b1_, false, nullptr), lrConflictTransaction);
  // Its own transaction goes on; a second cursor of the same session gets
  // the refusal at once, marked.
  EXPECT_EQ(locks_->GetRecordLock(ta, *a2_, 6, false, nullptr), lrGrantedNew);
  // This release passes nullptr, so the container remains bound to ta.
  ASSERT_TRUE(locks_->ReleaseRecordLock(*a2_, 6, nullptr));
  TnxBaseTransaction* ta2 = Trans(a_);
  // ta2 belongs to the same session as the bound ta but is another transaction, so it is refused
  // at once and marked SameSession.
  EXPECT_EQ(locks_->GetRecordLock(ta2, *a2_, 6, false, &reason), lrConflictTransaction);
  EXPECT_TRUE(reason.SameSession);

  // Ending a transaction other than the bound one leaves the binding in place.
  locks_->EndTransaction(tb);  // not the bound one
  EXPECT_EQ(locks_->BoundTransaction(), ta);
  locks_->EndTransaction(ta);
  EXPECT_EQ(locks_->BoundTransaction(), nullptr);
  // Once ta has ended, tb's record request is granted.
  EXPECT_EQ(locks_->GetRecordLock(tb, *b1_, 6, false, nullptr), lrGrantedNew);
}

// Same steps as the binding test above, but the transaction is marked corrupted first, so
// releasing under it must leave the container unbound.
TEST_F(LockContainerTest, CorruptedLevelDoesNotBindTheContainer) {
  TnxBaseTransaction* ta = Trans(a_);
  ta->MarkCorrupted();
  ASSERT_EQ(locks_->GetRecordLock(ta, *a1_, 5, false, nullptr), lrGrantedNew);
  ASSERT_TRUE(locks_->ReleaseRecordLock(*a1_, 5, ta));
  EXPECT_EQ(locks_->BoundTransaction(), nullptr);
}

TEST_F(LockContainerTest, RefusalWithoutConflictingSessionSaysSo) {
  // An id with a null session: a refusal caused by its lock cannot name a session.
  const TnxLockCursor orphan{4242, nullptr};
  ASSERT_EQ(locks_->GetWriteLock(nullptr, orphan, false, nullptr), lrGrantedNew);
  TnxLockFailureReason reason;
  EXPECT_EQ(locks_->GetReadLock(nullptr, *a1_, false, &reason), lrConflictCursorWriteLock);
  // The unknown-session line and marker take the place of the session block, and SameSession stays
  // false.
  EXPECT_EQ(Lines(reason), (std::vector<std::string>{
                               firstLine("read lock", "write lock", "lrtReadLock", "lrConflictCursorWriteLock"), "",
                               "The conflict occurred with an unknown session.<[--!LockError.UnknownSession=1!--]>"}));
  EXPECT_FALSE(reason.SameSession);
  locks_->ClearAllLocks(orphan);
}

// A1's read lock is taken twice, and B1's record request for 77 waits behind it on another thread.
// The dump is read while that request is queued.
TEST_F(LockContainerTest, ExceptionDataListsLocksAndWaitingRequests) {
  ASSERT_EQ(locks_->GetReadLock(nullptr, *a1_, false, nullptr), lrGrantedNew);
  ASSERT_EQ(locks_->GetReadLock(nullptr, *a1_, false, nullptr), lrGrantedExisting);
  nxtest::Watchdog watchdog;
  auto waiter = std::async(std::launch::async, [&] {
    // The deadline is per thread, so it is set inside the async task; 2000 ms bounds the wait if
    // the releases below fail.
    nxSetTimeout(2000, true);
    return locks_->GetRecordLock(nullptr, *b1_, 77, false, nullptr);
  });
  while (locks_->WaitingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  TnxIntfPtr<InxExceptionDataContainer> data = nxCreateExceptionDataContainer(u"Locks", nullptr, {});
  locks_->GetExceptionData(data);
  const std::string dump = toUtf8(data->ToString());
  const std::string a1 = std::to_string(a1_->Ref().lcID);
  const std::string b1 = std::to_string(b1_->Ref().lcID);
  // Each part must appear somewhere in the dump: the section names, the request type, both cursor
  // ids and the record number. The full dump is printed on a failure.
  for (const std::string& part : {std::string("ActiveLocks"), std::string("TableLocks"), std::string("WriteLock"),
                                  std::string("ReadLocks"), std::string("RecordLocks"),
                                  std::string("WaitingLockRequest"), std::string("lrtRecordLock"), a1, b1,
                                  std::string("77")})
    EXPECT_NE(dump.find(part), std::string::npos) << part << "\n" << dump;
  // Two releases, because the read lock was granted twice; only after the second does the waiter
  // get the record.
  ASSERT_TRUE(locks_->ReleaseReadLock(*a1_));
  ASSERT_TRUE(locks_->ReleaseReadLock(*a1_));
  EXPECT_EQ(waiter.get(), lrGrantedNew);
  // A granted waiter leaves the queue.
  EXPECT_EQ(locks_->WaitingCount(), 0);
}

// ---- waits on threads ------------------------------------------------------------

// How soon a woken or refused request must be back: far below the 30 s
// deadlines its waits run to, so a missed wake-up or a wait that should not
// have happened fails, and far above what a loaded machine adds.
constexpr double kLockPromptMs = 10000.0;

// Returns fractional milliseconds from a steady clock, so the measured times are not affected by
// changes to the wall clock.
double msBetween(Clock::time_point aFrom, Clock::time_point aTo) {
  return std::chrono::duration<double, std::milli>(aTo - aFrom).count();
}
double msSince(Clock::time_point aStart) { return msBetween(aStart, Clock::now()); }

// The waiter has a 30 s deadline. A grant well under kLockPromptMs after the release shows it was
// woken by the release rather than by the deadline.
TEST_F(LockContainerTest, WaitingRecordLockIsGrantedSoonAfterTheRelease) {
  nxtest::Watchdog watchdog;
  ASSERT_EQ(locks_->GetRecordLock(nullptr, *b1_, 5, false, nullptr), lrGrantedNew);
  auto waiter = std::async(std::launch::async, [&] {
    nxSetTimeout(30000, true);
    const TnxLockResult result = locks_->GetRecordLock(nullptr, *a1_, 5, false, nullptr);
    return std::make_pair(result, Clock::now());
  });
  while (locks_->WaitingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Taken before the release call, so the measured interval also includes the release itself.
  const Clock::time_point released = Clock::now();
  ASSERT_TRUE(locks_->ReleaseRecordLock(*b1_, 5, nullptr));
  auto [result, granted] = waiter.get();
  EXPECT_EQ(result, lrGrantedNew);
  EXPECT_LT(msBetween(released, granted), kLockPromptMs);
}

TEST_F(LockContainerTest, ConflictComesBackAtOnceWithoutTimeToWait) {
  nxtest::Watchdog watchdog;
  ASSERT_EQ(locks_->GetRecordLock(nullptr, *b1_, 5, false, nullptr), lrGrantedNew);
  // A zero deadline and small nonzero deadlines are tried in turn; each must return the conflict
  // promptly and leave no request queued.
  for (TnxWord32 timeout : {TnxWord32{0}, TnxWord32{4}, TnxWord32{5}}) {
    SCOPED_TRACE(timeout);
    nxSetTimeout(timeout, true);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(locks_->GetRecordLock(nullptr, *a1_, 5, false, nullptr), lrConflictCursorRecordLockSingle);
    EXPECT_LT(msSince(start), kLockPromptMs);
    EXPECT_EQ(locks_->WaitingCount(), 0);
  }
  // A conditional request never waits, deadline or not.
  nxSetTimeout(30000, true);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(locks_->GetRecordLock(nullptr, *a1_, 5, true, nullptr), lrConflictCursorRecordLockSingle);
  EXPECT_LT(msSince(start), kLockPromptMs);
}

TEST_F(LockContainerTest, SameSessionConflictIsAnsweredAtOnce) {
  nxtest::Watchdog watchdog;
  // Ids chosen so that each scan meets the other session's lock first: the
  // own session's lock behind it still must not be waited for.
  const TnxLockCursor lowOther{1, b_}, own{2, a_}, highOther{3, b_}, requester{4, a_};
  using Take = std::function<TnxLockResult(TnxTableLockContainer*, TnxLockFailureReason*)>;
  auto write = [&](const TnxLockCursor& c) {
    return Take([c](TnxTableLockContainer* l, TnxLockFailureReason* r) { return l->GetWriteLock(nullptr, c, false, r); });
  };
  auto read = [&](const TnxLockCursor& c) {
    return Take([c](TnxTableLockContainer* l, TnxLockFailureReason* r) { return l->GetReadLock(nullptr, c, false, r); });
  };
  auto record = [&](const TnxLockCursor& c, TnxRefNr n) {
    return Take(
        [c, n](TnxTableLockContainer* l, TnxLockFailureReason* r) { return l->GetRecordLock(nullptr, c, n, false, r); });
  };
  // held locks are taken before the deadline is set, then request runs with a 30 s deadline and
  // must come back promptly with the same-session marker.
  struct Case {
    const char* name;
    std::vector<Take> held;
    Take request;
    TnxLockResult result;
  };
  const std::vector<Case> cases = {
      {"record held by another cursor of the session", {record(own, 5)}, record(requester, 5),
       lrConflictCursorRecordLockSingle},
      {"write against read locks, the other session's scanned first", {read(own), read(highOther)}, write(requester),
       lrConflictCursorReadLockMultiple},
      {"record against read locks, the other session's scanned first", {read(lowOther), read(own)},
       record(requester, 5), lrConflictCursorReadLockMultiple},
      {"write against record locks, the other session's scanned first", {record(own, 5), record(highOther, 6)},
       write(requester), lrConflictCursorRecordLockMultiple},
      {"read against record locks, the other session's scanned first", {record(lowOther, 5), record(own, 6)},
       read(requester), lrConflictCursorRecordLockMultiple},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TnxTableLockContainer* locks = platform::create<TnxTableLockContainer>();
    for (const Take& take : c.held) ASSERT_LT(take(locks, nullptr), lrConflictUnknown);
    // Without this deadline a prompt answer would prove nothing, since a zero deadline never
    // waits.
    nxSetTimeout(30000, true);
    TnxLockFailureReason reason;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(c.request(locks, &reason), c.result);
    EXPECT_LT(msSince(start), kLockPromptMs);
    EXPECT_TRUE(reason.SameSession);
    EXPECT_EQ(Lines(reason).back(), "<[--!LockError.SameSession=1!--]>");
    // Reset before the next case so that its held locks, taken before the deadline is set again,
    // are refused at once instead of waiting 30 s if they conflict.
    nxSetTimeout(0, true);
    for (const TnxLockCursor& cursor : {lowOther, own, highOther, requester}) locks->ClearAllLocks(cursor);
    platform::TObject::free(locks);
  }
}

// With a 100 ms deadline the read request waits and then reports the write-lock conflict. The
// lower bound of 90 ms shows it did wait, and the zero count shows the timed-out request left the
// queue.
TEST_F(LockContainerTest, TimedOutWaitEndsWithTheConflict) {
  nxtest::Watchdog watchdog;
  ASSERT_EQ(locks_->GetWriteLock(nullptr, *b1_, false, nullptr), lrGrantedNew);
  nxSetTimeout(100, true);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(locks_->GetReadLock(nullptr, *a1_, false, nullptr), lrConflictCursorWriteLock);
  EXPECT_GE(msSince(start), 90.0);
  EXPECT_EQ(locks_->WaitingCount(), 0);
}

// A woken request that is still blocked hands the wake-up on: a record
// request whose blocker is gone does not sleep behind it.
TEST_F(LockContainerTest, StillBlockedWaiterPassesTheWakeUpOn) {
  // C's read lock under tc blocks B's write request under tb, and A's record request under ta
  // waits behind the same read lock. Releasing the read lock must reach the record request while
  // the writer is still blocked.
  nxtest::Watchdog watchdog;
  TnxBaseTransaction* tc = Trans(c_);
  TnxBaseTransaction* tb = Trans(b_);
  ASSERT_EQ(locks_->GetReadLock(tc, *c1_, false, nullptr), lrGrantedNew);
  auto writer = std::async(std::launch::async, [&] {
    nxSetTimeout(1500, true);
    return locks_->GetWriteLock(tb, *b1_, false, nullptr);
  });
  while (locks_->WaitingCount() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The table now holds changes of a's transaction: the writer stays blocked
  // once the read lock goes, the record request of that transaction does not.
  TnxBaseTransaction* ta = Trans(a_);
  locks_->ReleaseRecordLock(*a2_, 1, ta);
  auto recorder = std::async(std::launch::async, [&] {
    nxSetTimeout(1500, true);
    const TnxLockResult result = locks_->GetRecordLock(ta, *a1_, 5, false, nullptr);
    return std::make_pair(result, Clock::now());
  });
  while (locks_->WaitingCount() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Clock::time_point released = Clock::now();
  // Releasing C's read lock wakes the waiters; the record request must then be granted within
  // kLockPromptMs.
  ASSERT_TRUE(locks_->ReleaseReadLock(*c1_));
  auto [result, granted] = recorder.get();
  EXPECT_EQ(result, lrGrantedNew);
  EXPECT_LT(msBetween(released, granted), kLockPromptMs);
  // Releasing A1's record lock and ending ta together remove what still blocks the writer, which
  // is then granted within its 1500 ms deadline.
  ASSERT_TRUE(locks_->ReleaseRecordLock(*a1_, 5, nullptr));
  locks_->EndTransaction(ta);
  EXPECT_EQ(writer.get(), lrGrantedNew);
  // Drops the writer's grant before TearDown frees the container.
  locks_->ClearAllLocks(*b1_);
}

}  // namespace
