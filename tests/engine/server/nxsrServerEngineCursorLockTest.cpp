// The locks of a table cursor that ends abruptly: freed by itself, with its
// database or its session, or by a kick of its session, while another
// session waits for what it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "nxsrServerEngineCursorTestSupport.h"
#include "nxTestWatchdog.h"

namespace {

enum class AbruptEnd { CursorFreed, DatabaseFreed, SessionFreed, SessionKicked };
enum class HeldLock { Record, Table, Both };

const char* endName(AbruptEnd aEnd) {
  switch (aEnd) {
    case AbruptEnd::CursorFreed:
      return "cursor freed";
    case AbruptEnd::DatabaseFreed:
      return "database freed";
    case AbruptEnd::SessionFreed:
      return "session freed";
    case AbruptEnd::SessionKicked:
      return "session kicked";
  }
  return "";
}

const char* heldName(HeldLock aHeld) {
  switch (aHeld) {
    case HeldLock::Record:
      return "record lock";
    case HeldLock::Table:
      return "table lock";
    case HeldLock::Both:
      return "record and table lock";
  }
  return "";
}

class CursorAbruptEndTest : public nxtest::CursorTableTest {
 protected:
  // Frees the session of aDb and forgets it (the fixture frees the rest).
  void FreeSession(TnxAbstractSession* aSession) {
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), aSession), sessions_.end());
    TnxAbstractServerObject::Free(aSession);
  }
  // Runs one row: a holder of aHeld ends by aEnd while a cursor of another
  // session waits for the first record's lock.
  void Run(AbruptEnd aEnd, HeldLock aHeld, bool aInTransaction) {
    SCOPED_TRACE(std::string(endName(aEnd)) + ", " + heldName(aHeld) + (aInTransaction ? ", in a transaction" : ""));
    TnxServerDatabase* holderDb = NewDatabase();
    TnxAbstractSession* holderSession = holderDb->Session();
    TnxServerTableCursor* holder = Open(holderDb);
    ASSERT_NE(holder, nullptr);
    if (aInTransaction) {
      ASSERT_EQ(holderDb->TransactionStart(false, false), 0);
    }
    std::vector<std::uint8_t> record = Record(holder);
    if (aHeld != HeldLock::Table) {
      ASSERT_EQ(holder->RecordGetNext(nxltWriteLock, record.data()), 0);
    }
    if (aHeld != HeldLock::Record) {
      ASSERT_EQ(holder->TableLockAcquire(nxltWriteLock), 0);
    }

    // Long enough that only a release, never the time-out, can end the wait.
    TnxServerTableCursor* waiter = Open(NewDatabase(), u"ByID", 10000);
    ASSERT_NE(waiter, nullptr);
    TnxTableLockContainer* locks = waiter->Table()->Locks();
    auto waited = std::async(std::launch::async, [&] {
      std::vector<std::uint8_t> mine = Record(waiter);
      const TnxResult result = waiter->RecordGetNext(nxltWriteLock, mine.data());
      return result == 0 ? ID(waiter, mine.data()) * 100000 : result;
    });
    while (locks->WaitingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    switch (aEnd) {
      case AbruptEnd::CursorFreed:
        TnxAbstractServerObject::Free(holder);
        break;
      case AbruptEnd::DatabaseFreed:
        TnxAbstractServerObject::Free(holderDb);
        break;
      case AbruptEnd::SessionFreed:
        FreeSession(holderSession);
        break;
      case AbruptEnd::SessionKicked:
        static_cast<TnxServerSession*>(holderSession)->Kick();
        break;
    }
    // Granted on the first record: the holder's locks went with it.
    EXPECT_EQ(waited.get(), 100000);
    ASSERT_EQ(waiter->RecordLockRelease(true, false), 0);

    // A session made afterwards (maybe where the holder's was) takes both
    // kinds of lock without conflict.
    TnxServerTableCursor* later = Open(NewDatabase(), u"ByID", 0);
    ASSERT_NE(later, nullptr);
    std::vector<std::uint8_t> again = Record(later);
    EXPECT_EQ(later->RecordGetNext(nxltWriteLock, again.data()), 0);
    EXPECT_EQ(later->TableLockAcquire(nxltWriteLock), 0);
    EXPECT_EQ(later->TableLockRelease(nxltNoLock, true), 0);
    EXPECT_EQ(later->RecordLockRelease(true, false), 0);
  }
};

TEST_F(CursorAbruptEndTest, LocksGoWithTheCursorHoweverItEnds) {
  nxtest::Watchdog watchdog;
  Fill(10);
  for (AbruptEnd end : {AbruptEnd::CursorFreed, AbruptEnd::DatabaseFreed, AbruptEnd::SessionFreed,
                        AbruptEnd::SessionKicked})
    for (HeldLock held : {HeldLock::Record, HeldLock::Table, HeldLock::Both})
      for (bool inTransaction : {false, true}) Run(end, held, inTransaction);
}

}  // namespace
