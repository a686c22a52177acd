/*
 * Tests the server table cursor's call protocol, and how it behaves when opening, reading options,
 * making result sets, locking, running transactions and checking referential integrity.
 * ProbeCursor overrides most sbc primitives so that each writes into a shared static log its name
 * and whether the current thread holds the session lock, then runs a test-supplied action.
 * recordingSetTimeout, once installed in nxSetTimeoutHook, adds "deadline" entries to the same
 * log, so tests can compare whole traces. The ServerCursorTest fixture starts the engine and opens
 * one session and one read-write database. It builds tables through the database folder, and on
 * teardown restores the default timeout hook and frees the sessions it opened, newest first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "nxsdDataDictionaryRefInt.h"
#include "nxsdDefaultValueEngine.h"
#include "nxsrServerEngineCursorTestSupport.h"
#include "nxsrServerEngineTableTestSupport.h"
#include "nxTestWatchdog.h"
#include "plString.h"

namespace {

using nxtest::ServerEngineFixture;

// What the protocol did, in order: "deadline", "prim(locked)" and the like.
std::vector<std::string>& cursorProtocolLog() {
  // A function-local static, created on first use and shared by every test in the process. Tests
  // clear it right before the calls whose trace they compare.
  static std::vector<std::string> log;
  return log;
}

// Ignores both arguments and always reports success. Its only effect is the "deadline" entry,
// which shows where the deadline is set relative to the lock and the primitives.
bool recordingSetTimeout(TnxWord32, bool) {
  cursorProtocolLog().push_back("deadline");
  return true;
}

// A table cursor whose primitives record whether the session lock is held
// and then do what the test asks.
class ProbeCursor : public TnxServerTableCursor {
 public:
  using TnxServerTableCursor::TnxServerTableCursor;
  // The default answers 0, so primitives succeed unless a test swaps in a lambda that throws,
  // returns another code or acts on the lock.
  std::function<TnxResult()> action = [] { return TnxResult(0); };

  // Writes the log entry before action runs, so a throwing action still leaves its trace. The
  // result, or the exception, of action becomes the primitive's answer. "(locked)" means the
  // calling thread holds the session lock at least once.
  TnxResult Probe(const char* aName) {
    auto* lock = static_cast<TnxSimpleLock*>(SessionLock());
    cursorProtocolLog().push_back(std::string(aName) + (lock->LockCountOfCurrentThread() > 0 ? "(locked)" : "(free)"));
    return action();
  }
  // Each override below ignores its arguments and reduces the primitive to a Probe call, so out
  // parameters such as the index ID are left as the caller set them.
  TnxResult sbcGetIndexID(std::int32_t&) override { return Probe("GetIndexID"); }
  TnxResult sbcRecordGet(TnxLockType, PnxRecordBuffer) override { return Probe("RecordGet"); }
  TnxResult sbcSetToCursor(TnxAbstractCursor*) override { return Probe("SetToCursor"); }
  TnxResult sbcBlobWrite(const TnxRecID&, std::int32_t, TnxBlobNr, std::uint32_t, std::uint32_t,
                         const void*) override {
    return Probe("BlobWrite");
  }
  TnxResult sbcAutoIncSet(std::uint32_t) override { return Probe("AutoIncSet"); }
  TnxResult sbcChangePassword(const nxString&) override { return Probe("ChangePassword"); }
  TnxResult sbcRecordInsertBatch(TnxMemoryStream*) override { return Probe("RecordInsertBatch"); }
  TnxResult sbcTableStreamWrite(const nxString&, TStream&, bool) override { return Probe("TableStreamWrite"); }
  TnxResult sbcSetToBegin() override { return Probe("SetToBegin"); }
  TnxResult sbcRecordGetForKey(std::int32_t, std::int32_t, bool, const void*, PnxRecordBuffer, bool, bool) override {
    return Probe("RecordGetForKey");
  }
  TnxResult sbcRecordGetForKeyBatch(std::int32_t, TnxRecordGetBatchExOptions, TnxBatchStreamAccess*&,
                                    const TnxDataSetKeyBufferArray&, bool, bool) override {
    return Probe("RecordGetForKeyBatch");
  }
  // The dictionary the cursor reports, when set before the cursor is made.
  static inline TnxDataDictionary* reportedDictionary = nullptr;
  // reportedDictionary is static and so applies to every ProbeCursor at once. Tests set it only
  // around the Probe() calls that create cursors and reset it to nullptr, after which
  // Get_Dictionary answers the base class's dictionary again.
  TnxDataDictionary* Get_Dictionary() override {
    return reportedDictionary ? reportedDictionary : TnxServerTableCursor::Get_Dictionary();
  }
  // Sets the inherited write-only fields directly. The write-only test passes a result of 0 with
  // an empty message to let the refused calls reach the primitive again.
  void MarkWriteOnly(TnxResult aResult, const nxString& aMessage) {
    sbcIsWriteOnly = true;
    sbcWriteOnlyResult = aResult;
    sbcWriteOnlyResultMessage = aMessage;
  }
  TnxResult sbcRecNoGet(std::uint32_t&, bool) override { return Probe("RecNoGet"); }
  TnxResult sbcAutoIncGet(std::uint32_t&) override { return Probe("AutoIncGet"); }
  // Probe's result is discarded; whenever action returns, the answer is lpNotAtAll.
  TnxLockPresent sbcTableIsLocked(TnxLockType) override {
    Probe("TableIsLocked");
    return lpNotAtAll;
  }
  TnxResult sbcDuplicate(TnxOpenMode, TnxAbstractCursor*&, bool) override { return Probe("Duplicate"); }
  TnxResult sbcRangeSet(std::int32_t, std::int32_t, bool, const void*, bool, std::int32_t, std::int32_t, bool,
                        const void*, bool) override {
    return Probe("RangeSet");
  }
  // Records only when recordReset is set. Otherwise it succeeds silently, so traces in other tests
  // hold no reset entries.
  TnxResult sbcRangeReset() override {
    if (recordReset) return Probe("RangeReset");
    return 0;
  }
  // The content lock is only recorded; beginResult is its answer.
  TnxResult sbcBeginContentLock(bool aExclusive, bool aConditional, bool aInternal) override {
    // When recordContentLock is off, begin and end both defer to the base class. A begin and its
    // matching end come from the same implementation only if the flag is not switched between
    // them.
    if (!recordContentLock) return TnxServerTableCursor::sbcBeginContentLock(aExclusive, aConditional, aInternal);
    auto* lock = static_cast<TnxSimpleLock*>(SessionLock());
    cursorProtocolLog().push_back(lock->LockCountOfCurrentThread() > 0 ? "begin(locked)" : "begin(free)");
    return beginResult;
  }
  void sbcEndContentLock() override {
    if (!recordContentLock) return TnxServerTableCursor::sbcEndContentLock();
    auto* lock = static_cast<TnxSimpleLock*>(SessionLock());
    cursorProtocolLog().push_back(lock->LockCountOfCurrentThread() > 0 ? "end(locked)" : "end(free)");
  }
  // Both flags start off, so only the row-kind test sees content-lock and range-reset entries.
  bool recordReset = false;
  bool recordContentLock = false;
  // 0 lets the call go on to the primitive. The row-kind test sets 10245 to check that a failed
  // begin ends the call.
  TnxResult beginResult = 0;
};

// One session with a database on "/data/db" whose tables are built through
// the folder on the fault file system.
class ServerCursorTest : public ::testing::Test {
 protected:
  // nxSetTimeout runs through whichever hook is installed at that moment. The directory must exist
  // before DatabaseOpen is given "/data/db". session_ and db_ are the defaults used by the Open,
  // Probe and Lock helpers.
  void SetUp() override {
    nxSetTimeout(0, true);
    engine_ = fixture_.Started();
    fixture_.Fs().makeDirectory("/data/db");
    session_ = Session();
    db_ = Database(session_, omReadWrite);
  }
  // The hook is process-wide and many tests leave recordingSetTimeout installed, so it is reset
  // before the next test's SetUp.
  void TearDown() override {
    nxSetTimeoutHook.store(&nxDefaultSetTimeoutHook);
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) TnxAbstractServerObject::Free(*it);
  }
  // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
  // returning void. A failed open still records and returns the null session.
  TnxServerSession* Session() {
    TnxAbstractSession* session = nullptr;
    EXPECT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
    sessions_.push_back(session);
    return static_cast<TnxServerSession*>(session);
  }
  // Opens the same "/data/db" path in shared mode with the given open mode. Calling it more than
  // once gives several databases on one table set, which the share and stats tests rely on.
  TnxServerDatabase* Database(TnxAbstractSession* aSession, TnxOpenMode aMode) {
    TnxAbstractDatabase* db = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(db, u"Path", u"/data/db", nullptr, aMode, smShared, 0), 0);
    return static_cast<TnxServerDatabase*>(db);
  }
  // TnxOwned takes aDict over, so callers pass a freshly made dictionary and do not use it
  // afterwards. A failing ASSERT here leaves only Build, not the calling test.
  void Build(const nxString& aName, TnxServerDataDict* aDict) {
    TnxOwned<TnxServerDataDict> dict(aDict);
    ASSERT_EQ(db_->Folder()->sfTableBuild(false, aName, u"", false, dict.get(), tsPersistent), 0);
  }
  // Besides returning CursorOpen's result, it checks that a failed open leaves the cursor null.
  // aFilterTimeout defaults to 500, which the open test reads back through FilterTimeout().
  TnxResult Open(TnxServerDatabase* aDb, const nxString& aName, TnxOpenMode aMode, TnxShareMode aShare,
                 TnxServerTableCursor*& aCursor, const nxString& aIndex = u"", std::uint32_t aFilterTimeout = 500) {
    TnxAbstractCursor* cursor = nullptr;
    const TnxResult result =
        aDb->CursorOpen(cursor, aName, u"", aMode, aShare, 0, aIndex, -1, false, {}, aFilterTimeout, nullptr);
    aCursor = static_cast<TnxServerTableCursor*>(cursor);
    if (result != 0) {
      EXPECT_EQ(cursor, nullptr);
    }
    return result;
  }
  TnxServerTableCursor* Open(const nxString& aName, TnxOpenMode aMode = omReadWrite,
                             TnxShareMode aShare = smShared) {
    TnxServerTableCursor* cursor = nullptr;
    EXPECT_EQ(Open(db_, aName, aMode, aShare, cursor), 0);
    return cursor;
  }
  // A probe cursor on table aName (built before).
  ProbeCursor* Probe(const nxString& aName, TnxOpenMode aMode = omReadWrite) {
    // Creates the ProbeCursor directly on the table object from sdGetTable instead of through
    // CursorOpen. The table must have been built first, and the caller frees the probe.
    TnxServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(db_->sdGetTable(table, aName, u"", false, readOnly, false, false), 0);
    return platform::create<ProbeCursor>(db_, table, 0, aMode, smShared, nxString(), -1, false, false);
  }
  // The same lock object Probe inspects through SessionLock(). Tests read its count after each
  // call to check that the lock is released on every path.
  TnxSimpleLock* Lock() { return static_cast<TnxSimpleLock*>(db_->SessionLock()); }

  ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  std::vector<TnxAbstractSession*> sessions_;
  TnxServerSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
};

// ---- The protocol ------------------------------------------------------------------

TEST_F(ServerCursorTest, ConvertingAndNonConvertingRowsAroundDeadlineAndLock) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  ProbeCursor* probe = Probe(u"qbnk");
  // Installed after SetUp, so the log holds only the deadlines of the calls made here.
  nxSetTimeoutHook.store(&recordingSetTimeout);
  std::int32_t id = 0;

  cursorProtocolLog().clear();
  // With neither recording flag set, the trace is just the deadline followed by the primitive
  // under the lock. The count of 0 afterwards shows the lock was released.
  EXPECT_EQ(probe->GetIndexID(id), 0);
  EXPECT_EQ(cursorProtocolLog(), (std::vector<std::string>{"deadline", "GetIndexID(locked)"}));
  EXPECT_EQ(Lock()->LockCountOfCurrentThread(), 0);

  // A converting row: the engine exception becomes its code.
  probe->action = []() -> TnxResult { throw EnxServerEngineException(8709, u"probe"); };
  EXPECT_EQ(probe->GetIndexID(id), 8709);
  EXPECT_EQ(Lock()->LockCountOfCurrentThread(), 0);
  // A non-converting row lets the exception through; the lock still goes.
  EXPECT_THROW(probe->RecordGet(nxltNoLock, nullptr), EnxServerEngineException);
  EXPECT_EQ(Lock()->LockCountOfCurrentThread(), 0);

  // A cancel during the primitive turns 0 into 15461.
  probe->action = [&] {
    // Lock()->Failed runs while the primitive holds the session lock. The test expects the call to
    // answer nxErrTimeout even though action returned 0, and to leave a pending message containing
    // "Processing cancelled".
    Lock()->Failed(false, false);
    return TnxResult(0);
  };
  EXPECT_EQ(probe->GetIndexID(id), nxErrTimeout);
  EXPECT_NE(platform::toUtf8(nxtest::pendingMessage()).find("Processing cancelled"), std::string::npos);

  // SetToCursor with itself and RecNoSupported: no deadline, no lock.
  cursorProtocolLog().clear();
  EXPECT_EQ(probe->SetToCursor(probe), 0);
  EXPECT_EQ(probe->RecNoSupported(), 0);
  EXPECT_TRUE(cursorProtocolLog().empty());
  TnxAbstractServerObject::Free(probe);
}

// Each kind of row of the operation table around a primitive that raises:
// the deadline first, then the lock, the content lock inside it, the range
// reset before the unlock; converting rows answer the code, the others let
// the exception through; the lock is free afterwards either way.
TEST_F(ServerCursorTest, EveryRowKindKeepsTheOrderOfDeadlineLockAndPrimitive) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  ProbeCursor* probe = Probe(u"qbnk");
  // Both flags on, so the expected traces below include the content-lock begin and end and the
  // range reset.
  probe->recordReset = true;
  probe->recordContentLock = true;
  nxSetTimeoutHook.store(&recordingSetTimeout);
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  std::uint32_t value = 0;
  std::int32_t id = 0;
  // Starts at a value other than lpNotAtAll, so the check after the loop sees that the out
  // parameter was written.
  TnxLockPresent present = lpYesByAnother;
  TnxAbstractCursor* duplicate = nullptr;
  using Log = std::vector<std::string>;
  // kind labels the row in SCOPED_TRACE; call makes the public cursor call; converts says whether
  // the thrown engine exception must come back as its code; log is the expected trace.
  struct Row {
    const char* kind;
    std::function<TnxResult()> call;
    bool converts;
    Log log;
  };
  // Example, the "content lock" row: deadline, begin, RecNoGet, end, all under the lock. The end
  // is logged even though RecNoGet throws, so it also runs on the failure path. The "read-only
  // refused" rows run on a read-write probe, so they reach their primitive.
  const std::vector<Row> rows = {
      {"plain", [&] { return probe->GetIndexID(id); }, true, {"deadline", "GetIndexID(locked)"}},
      {"plain, read-only refused", [&] { return probe->AutoIncSet(5); }, true, {"deadline", "AutoIncSet(locked)"}},
      {"procedure", [&] { return probe->SetToBegin(); }, true, {"deadline", "SetToBegin(locked)"}},
      {"content lock",
       [&] { return probe->RecNoGet(value, false); },
       true,
       {"deadline", "begin(locked)", "RecNoGet(locked)", "end(locked)"}},
      {"content lock, value as result",
       [&] { return probe->AutoIncGet(value, false); },
       true,
       {"deadline", "begin(locked)", "AutoIncGet(locked)", "end(locked)"}},
      {"range reset on failure",
       [&] { return probe->RangeSet(0, 0, false, nullptr, true, 0, 0, false, nullptr, true); },
       true,
       {"deadline", "RangeSet(locked)", "RangeReset(locked)"}},
      {"lock state answered",
       [&] { return probe->TableIsLocked(nxltNoLock, present); },
       true,
       {"deadline", "TableIsLocked(locked)"}},
      {"not converting", [&] { return probe->RecordGet(nxltNoLock, nullptr); }, false, {"deadline", "RecordGet(locked)"}},
      {"not converting, read-only refused",
       [&] { return probe->RecordInsertBatch(stream.get()); },
       false,
       {"deadline", "RecordInsertBatch(locked)"}},
      {"stream, read-only refused",
       [&] { return probe->TableStreamWrite(u"s", *stream); },
       false,
       {"deadline", "TableStreamWrite(locked)"}},
      {"duplicate", [&] { return probe->Duplicate(omReadOnly, duplicate); }, false, {"deadline", "Duplicate(locked)"}},
  };
  // One throwing action for all rows, so every primitive fails with 8709 and each row shows how
  // its kind handles the failure.
  probe->action = []() -> TnxResult { throw EnxServerEngineException(8709, u"probe"); };
  // The log is cleared per row. Whether the code came back or the exception escaped, the lock
  // count must be 0 afterwards.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    cursorProtocolLog().clear();
    if (row.converts) {
      EXPECT_EQ(row.call(), 8709);
    } else {
      EXPECT_THROW(row.call(), EnxServerEngineException);
    }
    EXPECT_EQ(cursorProtocolLog(), row.log);
    EXPECT_EQ(Lock()->LockCountOfCurrentThread(), 0);
  }
  // The TableIsLocked row threw before the override could return, so this value was written by the
  // cursor's own handling, not by the override.
  EXPECT_EQ(present, lpNotAtAll);

  // A content lock that fails is the answer; neither primitive nor end runs.
  probe->action = [] { return TnxResult(0); };
  probe->beginResult = 10245;
  cursorProtocolLog().clear();
  EXPECT_EQ(probe->RecNoGet(value, false), 10245);
  EXPECT_EQ(cursorProtocolLog(), (Log{"deadline", "begin(locked)"}));

  // Cleared before Free, so any range reset or content-lock end during Free goes to the base class
  // rather than the log.
  probe->recordReset = false;
  probe->recordContentLock = false;
  TnxAbstractServerObject::Free(probe);
}

TEST_F(ServerCursorTest, ExceptionOfTakingTheLockReachesTheCaller) {
  nxtest::Watchdog watchdog;
  Build(u"qbnk", nxtest::tableDictionary(true));
  ProbeCursor* probe = Probe(u"qbnk");
  cursorProtocolLog().clear();
  // Another thread holds the session: taking the lock raises 8455.
  std::promise<void> held, done;
  // holder takes the session lock, signals held, and keeps the lock until done is set. Waiting on
  // held makes sure the lock is taken before GetIndexID runs on this thread.
  std::thread holder([&] {
    Lock()->Lock();
    held.set_value();
    done.get_future().wait();
    EXPECT_EQ(Lock()->Unlock(0), 0);
  });
  held.get_future().wait();
  std::int32_t id = 0;
  TnxResult raised = 0;
  // GetIndexID turns a primitive's exception into a code, yet this failure is expected as an
  // exception. Catching it keeps the test running, so done is always set and the holder can unlock
  // and join.
  try {
    probe->GetIndexID(id);
  } catch (const EnxBaseException& e) {
    raised = e.ErrorCode();
  }
  done.set_value();
  holder.join();
  EXPECT_EQ(raised, 8455);
  // No timeout hook is installed in this test, so the empty log shows that the primitive never
  // ran.
  EXPECT_TRUE(cursorProtocolLog().empty());
  TnxAbstractServerObject::Free(probe);
}

TEST_F(ServerCursorTest, ReadOnlyRefusalsComeBeforeDeadlineAndLock) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  // Opened omReadOnly, so every call below is a write the cursor must refuse.
  ProbeCursor* probe = Probe(u"qbnk", omReadOnly);
  nxSetTimeoutHook.store(&recordingSetTimeout);
  cursorProtocolLog().clear();
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  const std::vector<std::pair<const char*, std::function<TnxResult()>>> rows = {
      {"BlobWrite", [&] { return probe->BlobWrite(TnxRecID{1, 0}, 2, 1, 0, 0, nullptr); }},
      {"TableStreamWrite", [&] { return probe->TableStreamWrite(u"s", *stream); }},
      {"ChangePassword", [&] { return probe->ChangePassword(u"x"); }},
      {"RecordInsertBatch", [&] { return probe->RecordInsertBatch(stream.get()); }},
      {"AutoIncSet", [&] { return probe->AutoIncSet(5); }},
  };
  // The log is cleared once, before all five calls. It staying empty shows that none of them set a
  // deadline or reached its primitive.
  for (const auto& [name, call] : rows) EXPECT_EQ(call(), nxErrTableReadOnly) << name;
  EXPECT_TRUE(cursorProtocolLog().empty());
  TnxAbstractServerObject::Free(probe);
}

// The write-only rows refuse before the deadline and the lock with the
// cursor's code and message; without a code the primitive answers.
TEST_F(ServerCursorTest, WriteOnlyRefusalsComeBeforeDeadlineAndLock) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  ProbeCursor* probe = Probe(u"qbnk");
  nxSetTimeoutHook.store(&recordingSetTimeout);
  // nxErrRecordNotFound differs from the refusal code, so the second loop can tell that the
  // primitive answered.
  probe->action = [] { return TnxResult(nxErrRecordNotFound); };
  std::uint8_t key[16] = {};
  TnxBatchStreamAccess* access = nullptr;
  const TnxDataSetKeyBufferArray keys;
  const std::vector<std::pair<const char*, std::function<TnxResult()>>> rows = {
      {"RecordGetForKey", [&] { return probe->RecordGetForKey(1, 0, true, key, nullptr, true, true); }},
      {"RecordGetForKeyBatch", [&] { return probe->RecordGetForKeyBatch(0, {}, access, keys, true, true); }},
  };
  // The probe itself is read-write, so only the write-only state refuses. The refusal carries the
  // cursor's code and its message.
  probe->MarkWriteOnly(nxErrInsufficientRights, u"probe: write only");
  for (const auto& [name, call] : rows) {
    SCOPED_TRACE(name);
    cursorProtocolLog().clear();
    EXPECT_EQ(call(), nxErrInsufficientRights);
    EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()), "probe: write only");
    EXPECT_TRUE(cursorProtocolLog().empty());
  }
  // With the flag still set but a result of 0, both calls go through. Their trace, deadline and
  // then the primitive under the lock, is the same as an ordinary call's.
  probe->MarkWriteOnly(0, u"");
  for (const auto& [name, call] : rows) {
    SCOPED_TRACE(name);
    cursorProtocolLog().clear();
    EXPECT_EQ(call(), nxErrRecordNotFound);
    EXPECT_EQ(cursorProtocolLog(), (std::vector<std::string>{"deadline", std::string(name) + "(locked)"}));
  }
  TnxAbstractServerObject::Free(probe);
}

namespace {

// aDict written in the oldest layout: the version-2 layout of old clients
// with the version byte set to 1 and without the aligned record length.
std::vector<std::uint8_t> versionOneStream(TnxServerDataDict* aDict) {
  // Copies Size() bytes starting at Memory(), the whole written content whatever the stream's
  // position.
  auto bytesOf = [](TnxMemoryStream& aStream) {
    const auto* data = static_cast<const std::uint8_t*>(aStream.Memory());
    return std::vector<std::uint8_t>(data, data + aStream.Size());
  };
  TnxMemoryStream written;
  // In this layout the version value is expected to read 2; it is overwritten with 1 after the
  // check.
  aDict->WriteToStream(written, nxOldDictionaryClientVersion - 1);
  std::vector<std::uint8_t> bytes = bytesOf(written);
  // The signature ident (tag, length, text), then the version as a tagged byte.
  const std::size_t version = 2 + std::size_t{bytes.at(1)} + 1;
  EXPECT_EQ(bytes.at(version), 2);
  bytes.at(version) = 1;
  // pieces holds the byte pattern expected in the stream: the logical record length as TnxWriter
  // encodes it, followed by the CustomDescriptor ident. FlushBuffer inside the scope makes the
  // writer's bytes reach the stream before it is copied.
  TnxMemoryStream pieces;
  {
    TnxWriter writer(pieces);
    writer.WriteInteger(aDict->FieldsDescriptor()->LogicalRecordLength());
    writer.WriteIdent(u"CustomDescriptor");
    writer.FlushBuffer();
  }
  const std::vector<std::uint8_t> tail = bytesOf(pieces);
  const auto at = std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end());
  EXPECT_NE(at, bytes.end());
  // The ident takes 2 bytes plus its 16 characters, so alignLength is the encoded integer's size.
  // If the integer took 5 bytes, tail is 23 long and 23 - 2 - 16 = 5 bytes are erased, leaving the
  // ident in place.
  const std::size_t alignLength = tail.size() - 2 - std::char_traits<char>::length("CustomDescriptor");
  if (at != bytes.end()) bytes.erase(at, at + static_cast<std::ptrdiff_t>(alignLength));
  return bytes;
}

}  // namespace

// A cursor whose table reports a dictionary of version 1 (read from a
// stream in the oldest layout) is read-only with 12040.
TEST_F(ServerCursorTest, VersionOneDictionaryGivesReadOnlyCursors) {
  Build(u"qbnk", nxtest::tableDictionary(false));
  TnxOwned<TnxServerDataDict> modern(nxtest::tableDictionary(false));
  const std::vector<std::uint8_t> bytes = versionOneStream(modern.get());
  // Starts empty and is filled only from the patched bytes. The Version() check proves that the
  // patch was read as version 1.
  TnxOwned<TnxServerDataDict> old(platform::create<TnxServerDataDict>());
  {
    TnxMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    stream.SetPosition(0);
    old->ReadFromStream(stream, u"qbnk");
  }
  ASSERT_EQ(old->Version(), 1);
  // outdated and readOnly are made while the version-1 dictionary is reported, and current while
  // the modern one is. The static is reset before the checks, so the read-only state seen later
  // was settled when each cursor was made.
  ProbeCursor::reportedDictionary = old.get();
  ProbeCursor* outdated = Probe(u"qbnk");
  ProbeCursor* readOnly = Probe(u"qbnk", omReadOnly);
  ProbeCursor::reportedDictionary = modern.get();
  ProbeCursor* current = Probe(u"qbnk");
  ProbeCursor::reportedDictionary = nullptr;

  EXPECT_TRUE(outdated->IsReadOnly());
  EXPECT_EQ(outdated->ReadOnlyResult(), nxErrHigherTableLevel);
  nxSetTimeoutHook.store(&recordingSetTimeout);
  cursorProtocolLog().clear();
  // The refusal arrives with its message, and the empty log shows it came before the deadline and
  // the lock.
  EXPECT_EQ(outdated->AutoIncSet(5), nxErrHigherTableLevel);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()),
            "Table format outdated. Table must be packed to enable write access");
  EXPECT_TRUE(cursorProtocolLog().empty());
  // Records are never copied into it.
  Build(u"source", nxtest::tableDictionary(false));
  TnxServerTableCursor* source = Open(u"source");
  // Both copy variants are refused with the target's own code.
  EXPECT_EQ(source->CopyRecords(outdated, nxbcmCopyFull, 0), nxErrHigherTableLevel);
  EXPECT_EQ(source->CopyRecordsEx(outdated, nxbcmCopyFull, 0, true), nxErrHigherTableLevel);
  // Opened read-only, the cursor keeps its own refusal.
  EXPECT_EQ(readOnly->ReadOnlyResult(), nxErrTableReadOnly);
  // current is on the same table but with the modern dictionary, so the refusal follows the
  // reported dictionary's version, not the table.
  EXPECT_FALSE(current->IsReadOnly());
  for (ProbeCursor* cursor : {outdated, readOnly, current}) TnxAbstractServerObject::Free(cursor);
}

// ---- Cursor open ---------------------------------------------------------------------

TEST_F(ServerCursorTest, OpenNameRulesAndReadOnlyDatabase) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* cursor = nullptr;
  // Taken before the refused opens so the count check further down covers all of them.
  const std::int32_t before = engine_->CursorCount();
  // An empty name and a missing table both answer nxErrNoSuchTable, while a name containing "::"
  // is nxErrInvalidTableName. Each failure also checks that the cursor stayed null.
  EXPECT_EQ(Open(db_, u"", omReadWrite, smShared, cursor), nxErrNoSuchTable);
  EXPECT_EQ(Open(db_, u"qbnk::b", omReadWrite, smShared, cursor), nxErrInvalidTableName);
  EXPECT_EQ(Open(db_, u"missing", omReadWrite, smShared, cursor), nxErrNoSuchTable);
  TnxAbstractCursor* cacheCursor = nullptr;
  // The database refuses cache cursors with 9221 and the message below, and leaves the cursor
  // null.
  EXPECT_EQ(db_->CursorCacheOpen(cacheCursor, u"qbnk", u"", omReadOnly, smShared, 0, u"", -1, true, {}, 500), 9221);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()), "Database does not support opening of cache cursors");
  EXPECT_EQ(cacheCursor, nullptr);
  // A second database on the same session, opened read-only. Read-write cursors on it are refused
  // with nxErrDatabaseReadOnly, and the unchanged cursor count shows that none of the refused
  // opens left a cursor.
  TnxServerDatabase* readOnlyDb = Database(session_, omReadOnly);
  EXPECT_EQ(Open(readOnlyDb, u"qbnk", omReadWrite, smShared, cursor), nxErrDatabaseReadOnly);
  EXPECT_EQ(engine_->CursorCount(), before);
  ASSERT_EQ(Open(readOnlyDb, u"qbnk", omReadOnly, smShared, cursor), 0);
  // The default filter timeout of 500 reaches the cursor, and an explicit 1234 replaces it.
  EXPECT_EQ(cursor->FilterTimeout(), 500u);
  TnxServerTableCursor* other = nullptr;
  ASSERT_EQ(Open(db_, u"qbnk", omReadOnly, smShared, other, u"", 1234), 0);
  EXPECT_EQ(other->FilterTimeout(), 1234u);
}

TEST_F(ServerCursorTest, ReadOnlyRootRefusesWritableCursors) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  // Inactive tables are closed before the file is marked read-only on the fault file system, so
  // the following open meets the read-only file.
  ASSERT_EQ(db_->Folder()->sfCloseInactiveTables(), 0);
  fixture_.Fs().setReadOnly("/data/db/qbnk.nx1", true);
  TnxServerTableCursor* cursor = nullptr;
  // The file opens read-only: the cursor is read-only, refused as such.
  ASSERT_EQ(Open(db_, u"qbnk", omReadWrite, smShareRead, cursor), 0);
  EXPECT_TRUE(cursor->IsReadOnly());
  // Refused with nxErrTableReadOnly, the same code a cursor opened omReadOnly gives.
  EXPECT_EQ(cursor->AutoIncSet(3), nxErrTableReadOnly);
}

// first* describes the open already standing on the table, new* the open tried from another
// session's database, and conflict whether that second open must fail with nxErrNoExclusiveAccess.
struct ShareCase {
  TnxOpenMode firstMode;
  TnxShareMode firstShare;
  TnxOpenMode newMode;
  TnxShareMode newShare;
  bool conflict;
};

TEST_F(ServerCursorTest, ShareMatrixAcrossDatabases) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerDatabase* otherDb = Database(Session(), omReadWrite);
  // Example: a first open of omReadOnly with smShareRead conflicts with a second
  // omReadWrite/smShared open, but not with a second omReadOnly/smShared one. Reading is shared,
  // writing is not.
  const ShareCase cases[] = {
      {omReadOnly, smExclusive, omReadOnly, smShared, true},   {omReadOnly, smShared, omReadOnly, smExclusive, true},
      {omReadOnly, smShared, omReadWrite, smShared, false},    {omReadWrite, smShared, omReadWrite, smShared, false},
      {omReadOnly, smShareRead, omReadWrite, smShared, true},  {omReadOnly, smShareRead, omReadOnly, smShared, false},
      {omReadWrite, smShared, omReadOnly, smShareRead, true},  {omReadOnly, smShared, omReadOnly, smShareRead, false},
      {omReadOnly, smShareRead, omReadWrite, smShareRead, true},
  };
  // Both cursors are freed at the end of each case, so no case sees another's cursors.
  for (const ShareCase& c : cases) {
    TnxServerTableCursor* first = nullptr;
    ASSERT_EQ(Open(db_, u"qbnk", c.firstMode, c.firstShare, first), 0);
    TnxServerTableCursor* second = nullptr;
    const std::int32_t count = engine_->CursorCount();
    // The four modes are streamed as integers to identify a failing case.
    EXPECT_EQ(Open(otherDb, u"qbnk", c.newMode, c.newShare, second), c.conflict ? nxErrNoExclusiveAccess : 0)
        << int(c.firstMode) << int(c.firstShare) << int(c.newMode) << int(c.newShare);
    // A refused open leaves no cursor behind.
    EXPECT_EQ(engine_->CursorCount(), count + (c.conflict ? 0 : 1));
    TnxAbstractServerObject::Free(second);
    TnxAbstractServerObject::Free(first);
  }
}

TEST_F(ServerCursorTest, IdleCursorThatClosesOnRequestMakesRoom) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* idle = Open(u"qbnk");
  ASSERT_NE(idle, nullptr);
  int asked = 0;
  // The handler counts the request, then frees the cursor it is asked to close.
  idle->SetOnRequestClose(nxCreateRequestCloseHandler([&](platform::TObject* aSender) {
    ++asked;
    TnxAbstractServerObject::Free(static_cast<TnxServerTableCursor*>(aSender));
  }));
  TnxServerDatabase* otherDb = Database(Session(), omReadWrite);
  TnxServerTableCursor* exclusive = nullptr;
  // The exclusive open from another session is expected to succeed, the handler to have been asked
  // once, and the table to hold only the new cursor.
  ASSERT_EQ(Open(otherDb, u"qbnk", omReadWrite, smExclusive, exclusive), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(exclusive->Table()->CursorCount(), 1);
}

// ---- Construction -------------------------------------------------------------------

TEST_F(ServerCursorTest, UnknownIndexFallsBackToTheDefaultThenToRecordOrder) {
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  // withdefault names index 0 as its default; nodefault has no indices descriptor at all.
  dict->IndicesDescriptor()->SetDefaultIndex(0);
  Build(u"withdefault", dict);
  TnxServerDataDict* plain = nxtest::tableDictionary(false);
  plain->RemoveIndicesDescriptor();
  Build(u"nodefault", plain);
  TnxServerTableCursor* cursor = nullptr;
  // An unknown index name still opens. id starts at -5, so both answers are visible: 0, the
  // default index, on withdefault and -1, record order, on nodefault.
  ASSERT_EQ(Open(db_, u"withdefault", omReadWrite, smShared, cursor, u"NoSuchIndex"), 0);
  std::int32_t id = -5;
  EXPECT_EQ(cursor->GetIndexID(id), 0);
  EXPECT_EQ(id, 0);
  ASSERT_EQ(Open(db_, u"nodefault", omReadWrite, smShared, cursor, u"NoSuchIndex"), 0);
  EXPECT_EQ(cursor->GetIndexID(id), 0);
  EXPECT_EQ(id, -1);
  // Without an index, BuildKey answers nxErrNoAssociatedIndex, yet IndexPath is still non-null.
  std::vector<std::uint8_t> key(64), record(cursor->RecordLength() + 4);
  EXPECT_EQ(cursor->BuildKey(record.data(), key.data(), false), nxErrNoAssociatedIndex);
  ASSERT_NE(cursor->IndexPath(), nullptr);
}

TEST_F(ServerCursorTest, InsertOptionsFollowTheCursorOptions) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* cursor = Open(u"qbnk");
  // ioValidate is on by default. The option name and the values "TRUE" and "false" are matched
  // regardless of case, and an unknown option name is accepted with 0 without touching
  // ioSetDefault.
  EXPECT_TRUE(cursor->InsertOptions().contains(ioValidate));
  ASSERT_EQ(cursor->OptionSet(u"INSERT_OPTIONS_VALIDATE", u"false"), 0);
  EXPECT_FALSE(cursor->InsertOptions().contains(ioValidate));
  ASSERT_EQ(cursor->OptionSet(u"insert_options_validate", u"TRUE"), 0);
  EXPECT_TRUE(cursor->InsertOptions().contains(ioValidate));
  ASSERT_EQ(cursor->OptionSet(u"OTHER", u"false"), 0);
  EXPECT_TRUE(cursor->InsertOptions().contains(ioSetDefault));
}

TEST_F(ServerCursorTest, UnsetOptionIsReadFromTheTableThenTheDatabase) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* cursor = Open(u"qbnk");
  // Set only on the database at first, so the effective value comes from there. Once the table
  // sets its own value, the table's value wins.
  ASSERT_EQ(db_->OptionSet(u"Level", u"database"), 0);
  nxString value;
  EXPECT_EQ(cursor->OptionGetEffective(u"Level", value), 0);
  EXPECT_EQ(platform::toUtf8(value), "database");
  ASSERT_EQ(cursor->Table()->OptionSet(u"Level", u"table"), 0);
  EXPECT_EQ(cursor->OptionGetEffective(u"Level", value), 0);
  EXPECT_EQ(platform::toUtf8(value), "table");
}

TEST_F(ServerCursorTest, PathsAndKeyTest) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* cursor = nullptr;
  ASSERT_EQ(Open(db_, u"qbnk", omReadWrite, smShared, cursor, u"ByID"), 0);
  // Two saves, then two restores: the first restore succeeds and the second answers
  // nxErrNoCurrentRecord.
  EXPECT_EQ(cursor->SavePath(), 0);
  EXPECT_EQ(cursor->SavePath(), 0);
  EXPECT_EQ(cursor->RestorePath(), 0);
  EXPECT_EQ(cursor->RestorePath(), nxErrNoCurrentRecord);
  platform::Variant bad(u"not a number");
  // A variant that is not a number is not a key value for field 0.
  EXPECT_FALSE(cursor->sacHasKey(0, bad));
  // The upper 32 bits of SelfRefNr are 0x7FFFFFFF, and two cursors on one table get different
  // numbers.
  EXPECT_EQ(cursor->SelfRefNr() >> 32, 0x7FFFFFFFu);
  TnxServerTableCursor* other = Open(u"qbnk");
  EXPECT_NE(cursor->SelfRefNr(), other->SelfRefNr());
}

// ---- Result sets --------------------------------------------------------------------

TEST_F(ServerCursorTest, ResultSetTableLivesAsLongAsItsCursors) {
  TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true));
  // The dictionary asks for 16k blocks. Making the result set changes the caller's own dictionary
  // to 4k and adds one open table.
  dict->FilesDescriptor()->Files(0)->SetBlockSize(nxbs16k);
  const std::int32_t tables = db_->Folder()->OpenTableCount();
  auto* first = static_cast<TnxServerTableCursor*>(db_->sadCreateResultSet(dict.get(), 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dict->FilesDescriptor()->Files(0)->BlockSize(), nxbs4k);
  EXPECT_TRUE(first->IsUnnamed);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables + 1);
  // A second cursor made directly on first's table. The table stays open after first is freed and
  // closes only with second.
  auto* second = platform::create<TnxServerTableCursor>(db_, first->Table(), 0, omReadWrite, smShared, nxString(),
                                                         -1, false, true);
  TnxAbstractServerObject::Free(first);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables + 1);
  TnxAbstractServerObject::Free(second);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables);
}

// A copy of a cursor on a result set opens on the very table the cursor
// holds: it stands where the cursor stood, reads the same records, keeps the
// cursor's read-only mode, and keeps the table after the cursor goes.
TEST_F(ServerCursorTest, ACopyOfAResultSetCursorReadsItsTableAndOutlivesTheCursor) {
  TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary());
  const std::int32_t tables = db_->Folder()->OpenTableCount();
  auto* first = static_cast<TnxServerTableCursor*>(db_->sadCreateResultSet(dict.get(), 0));
  ASSERT_NE(first, nullptr);
  TnxFieldsDescriptor* fields = first->Table()->TableDescriptor()->FieldsDescriptor();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16, 0);
  // Inserted out of order; the checks below compare positions and sorted contents, not insert
  // order.
  for (std::int32_t id : {7, 3, 5}) {
    fields->InitRecord(record.data());
    fields->SetRecordField(0, record.data(), &id);
    ASSERT_EQ(first->RecordInsert(nxltNoLock, record.data(), nullptr), 0);
  }
  // Reads field 0 of the shared record buffer, which the latest read filled.
  const auto id = [&] {
    std::int32_t value = 0;
    bool isNull = true;
    fields->GetRecordField(0, record.data(), isNull, &value);
    return value;
  };
  // Reads forward until the first non-zero answer, collecting IDs, and leaves the cursor past its
  // last record.
  const auto rest = [&](TnxAbstractCursor* aCursor) {
    std::vector<std::int32_t> ids;
    while (aCursor->RecordGetNext(nxltNoLock, record.data()) == 0) ids.push_back(id());
    return ids;
  };
  ASSERT_EQ(first->sbcSetToBegin(), 0);
  ASSERT_EQ(first->RecordGetNext(nxltNoLock, record.data()), 0);
  const std::int32_t at = id();
  TnxAbstractCursor* copied = nullptr;
  // The copy must stand on the record first was on, and share its table without opening another.
  ASSERT_EQ(first->Duplicate(omReadWrite, copied), 0);
  auto* copy = static_cast<TnxServerTableCursor*>(copied);
  EXPECT_EQ(copy->Table(), first->Table());
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables + 1);
  ASSERT_EQ(copy->RecordGet(nxltNoLock, record.data()), 0);
  EXPECT_EQ(id(), at);
  // Three records with one already read leave two. The copy, starting from the same place, must
  // read the same two in the same order.
  const std::vector<std::int32_t> after = rest(first);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(rest(copy), after);
  TnxAbstractCursor* readOnly = nullptr;
  // A read-only copy stays read-only even when its own copy asks for omReadWrite, and every copy
  // keeps the same table.
  ASSERT_EQ(first->Duplicate(omReadOnly, readOnly), 0);
  EXPECT_TRUE(static_cast<TnxServerTableCursor*>(readOnly)->IsReadOnly());
  TnxAbstractCursor* again = nullptr;
  ASSERT_EQ(readOnly->Duplicate(omReadWrite, again), 0);
  EXPECT_TRUE(static_cast<TnxServerTableCursor*>(again)->IsReadOnly());
  EXPECT_EQ(static_cast<TnxServerTableCursor*>(again)->Table(), first->Table());
  TnxAbstractServerObject::Free(first);
  TnxAbstractServerObject::Free(readOnly);
  TnxAbstractServerObject::Free(again);
  // first and both read-only copies are gone, but copy still holds the table, so it stays open.
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables + 1);
  ASSERT_EQ(copy->sbcSetToBegin(), 0);
  std::vector<std::int32_t> all = rest(copy);
  // Sorted because the cursor's order is not what is checked, only that all three records are
  // there.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::int32_t>{3, 5, 7}));
  TnxAbstractServerObject::Free(copy);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables);
}

// A result set whose cursor closed inside a transaction is out of every
// cursor's reach: it goes at the next commit of a nested level, not at the
// end of the transaction, so that a statement building a result per outer
// row keeps one at a time.
TEST_F(ServerCursorTest, ResultSetClosedInATransactionGoesAtTheNextNestedCommit) {
  TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true));
  const std::int32_t tables = db_->Folder()->OpenTableCount();
  auto* context = static_cast<TnxServerTransContext*>(db_->TransContext());
  // Outer transaction. Each round starts a nested level, makes a result set, takes an exclusive
  // content lock, adds a record straight through the record engine, commits the nested level, then
  // frees the result cursor while the outer transaction stays open.
  ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
  for (std::int32_t round = 0; round < 3; ++round) {
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false, true), 0);
    auto* result = static_cast<TnxServerTableCursor*>(db_->sadCreateResultSet(dict.get(), 0));
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->sbcBeginContentLock(true, false, false), 0);
    TnxFieldsDescriptor* fields = result->Table()->TableDescriptor()->FieldsDescriptor();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(fields->RecordLength()) + 16, 0);
    fields->InitRecord(record.data());
    fields->SetRecordField(0, record.data(), &round);
    TnxRefNr refNr = 0;
    result->Table()->RecordEngine()->AddRecord(context->Transaction(), refNr, record.data());
    // The commit frees the result set closed in the round before.
    ASSERT_EQ(context->stcTransactionCommit(), 0);
    // The count never rises above tables + 1 across the three rounds.
    EXPECT_EQ(db_->Folder()->OpenTableCount(), tables + 1) << round;
    TnxAbstractServerObject::Free(result);
  }
  // The outer commit closes the result set of the last round, bringing the count back to the
  // start.
  ASSERT_EQ(context->stcTransactionCommit(), 0);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables);
}

// A result set made from a dictionary its caller hands over keeps that very
// object as its table's dictionary instead of a copy, stores the same
// dictionary a copy would, works, and frees the dictionary with its table;
// when the table cannot be made, the dictionary goes at once.
TEST_F(ServerCursorTest, AResultSetKeepsAHandedOverDictionary) {
  // Each call gives an equal dictionary: field 1 hidden from clients and a fixed GUID. Any
  // difference between the two tables then comes from how the dictionary was handed over.
  const auto make = [] {
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary(true, true));
    dict->FieldsDescriptor()->Fields(1)->fdNoClientAccess = true;
    dict->SetGuid(platform::Guid{0x1234, 5, 6, {7, 8, 9, 10, 11, 12, 13, 14}});
    return dict;
  };
  // What the table's file holds, but the files' identities.
  const auto stored = [](TnxServerTableCursor* aCursor) {
    // Reads the dictionary back from the table root's stream engine, clears read-only and every
    // file ID, and serializes it, so the two tables can be compared byte for byte.
    TnxOwned<TnxServerDataDict> read(platform::create<TnxServerDataDict>());
    read->ReadFromFile(aCursor->Table()->Root()->StreamEngine(), nullptr);
    read->ForceOffReadOnly();
    for (std::int32_t i = 0; i < read->FilesDescriptor()->FileCount(); ++i)
      read->FilesDescriptor()->Files(i)->SetFileID(nxString());
    TnxMemoryStream stream;
    read->WriteToStream(stream, nxInProcessCopyClientVersion);
    const auto* data = static_cast<const std::uint8_t*>(stream.Memory());
    return std::vector<std::uint8_t>(data, data + stream.Size());
  };
  const std::int32_t tables = db_->Folder()->OpenTableCount();
  TnxOwned<TnxServerDataDict> copied = make();
  TnxOwned<TnxServerDataDict> handed = make();
  TnxServerDataDict* handedObject = handed.get();
  // The same content goes in once by pointer and once by moving the owner; the checks below expect
  // the moved object itself to become the table's dictionary.
  TnxServerTableCursor* viaCopy = TnxServerTableCursor::CreateResultSet(db_, copied.get(), 0);
  TnxServerTableCursor* viaHandOver = TnxServerTableCursor::CreateResultSet(db_, std::move(handed), 0);
  ASSERT_NE(viaHandOver, nullptr);
  // The move empties handed. The 4k block-size change then shows up on the handed object itself.
  EXPECT_FALSE(handed);
  EXPECT_EQ(viaHandOver->Table()->Root()->Dictionary(), handedObject);
  EXPECT_NE(viaCopy->Table()->Root()->Dictionary(), copied.get());
  EXPECT_EQ(handedObject->FilesDescriptor()->Files(0)->BlockSize(), nxbs4k);
  EXPECT_EQ(stored(viaHandOver), stored(viaCopy));
  EXPECT_TRUE(viaHandOver->Get_Dictionary()->FieldsDescriptor()->Fields(1)->fdNoClientAccess);

  PnxRecordBuffer record = viaHandOver->RecordBufferAlloc();
  for (std::int32_t id : {3, 1, 2}) {
    viaHandOver->RecordBufferClear(record);
    viaHandOver->SetFieldAsVariantSelf(record, 0, platform::Variant(id));
    ASSERT_EQ(viaHandOver->RecordInsert(nxltNoLock, record, nullptr), 0);
  }
  std::vector<std::int32_t> ids;
  // Stops at the first non-zero answer of SetToBegin or RecordGetNext, so an empty or failed read
  // gives an empty list.
  for (TnxResult r = viaHandOver->SetToBegin(); r == 0 && viaHandOver->RecordGetNext(nxltNoLock, record) == 0;)
    ids.push_back(viaHandOver->GetFieldAsVariantSelf(record, 0).toInt32());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));  // along the dictionary's index
  viaHandOver->RecordBufferFree(record);
  TnxAbstractServerObject::Free(viaHandOver);
  TnxAbstractServerObject::Free(viaCopy);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables);

  TnxOwned<TnxServerDataDict> refused = make();
  refused->SetEncryptionEngine(u"NoSuchEngine");
  // An unknown encryption engine makes the table impossible to create: CreateResultSet throws and
  // the open-table count stays where it was.
  EXPECT_THROW(TnxServerTableCursor::CreateResultSet(db_, std::move(refused), 0), EnxBaseException);
  EXPECT_EQ(db_->Folder()->OpenTableCount(), tables);
}

// ---- Auto-increment and lock failures -------------------------------------------------------

TEST_F(ServerCursorTest, AutoIncSetAndGet) {
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  dict->AddAutoIncDescriptor();
  Build(u"counted", dict);
  Build(u"plain", nxtest::tableDictionary(true));
  TnxServerTableCursor* counted = Open(u"counted");
  // With an autoinc descriptor, a value set with AutoIncSet reads back unchanged.
  ASSERT_EQ(counted->AutoIncSet(41), 0);
  std::uint32_t value = 0;
  ASSERT_EQ(counted->AutoIncGet(value, false), 0);
  EXPECT_EQ(value, 41u);

  TnxServerTableCursor* plain = Open(u"plain");
  // Without an autoinc descriptor, AutoIncSet is refused with nxErrNotSupported and the message
  // below.
  EXPECT_EQ(plain->AutoIncSet(3), nxErrNotSupported);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()), "AutoIncSet is only supported for tables with autoinc engines");
  std::int32_t level = -5;
  // level starts at -5. With no transaction open, the database answers nxErrNoTransaction.
  EXPECT_EQ(db_->TransactionGetLevel(level), nxErrNoTransaction);
}

TEST_F(ServerCursorTest, LockFailureMessageNamesReasonAndTable) {
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  dict->AddAutoIncDescriptor();
  Build(u"counted", dict);
  TnxServerTableCursor* holder = Open(u"counted");
  // holder takes a read lock either through TableLockAcquire or, if that fails, directly through
  // the table's lock manager. The check passes when either answer shows success, GetReadLock's
  // being below lrConflictUnknown.
  ASSERT_EQ(holder->TableLockAcquire(nxltReadLock) == 0 ||
                holder->Table()->Locks()->GetReadLock(nullptr, holder->LockCursor(), false, nullptr) < lrConflictUnknown,
            true);
  // A write from another session is refused with nxErrFileLocked; one from the holder's own
  // session with nxErrLockConflict.
  struct Row {
    bool sameSession;
    TnxResult code;
  } rows[] = {{false, nxErrFileLocked}, {true, nxErrLockConflict}};
  for (const Row& row : rows) {
    TnxServerDatabase* db = row.sameSession ? db_ : Database(Session(), omReadWrite);
    TnxServerTableCursor* cursor = nullptr;
    ASSERT_EQ(Open(db, u"counted", omReadWrite, smShared, cursor), 0);
    EXPECT_EQ(cursor->AutoIncSet(7), row.code);
    const std::string message = platform::toUtf8(nxtest::pendingMessage());
    // Both codes carry the same message shape: it starts with "<[!Org!]>" and two carriage
    // returns, and contains the TableName line both as plain text and in nxEncodeCustomInfo's
    // form.
    EXPECT_EQ(message.rfind("<[!Org!]>\r\r", 0), 0u) << message;
    EXPECT_NE(message.find("\r\rTableName: counted"), std::string::npos) << message;
    EXPECT_NE(message.find(platform::toUtf8(nxEncodeCustomInfo(u"TableName", u"counted"))), std::string::npos);
    TnxAbstractServerObject::Free(cursor);
  }
}

// ---- Transactions for BLOB reads and client defaults -----------------------------------------

TEST_F(ServerCursorTest, SnapshotTransactionForBlobReads) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* cursor = Open(u"qbnk");
  // Outside a transaction a snapshot is needed and the cursor has nothing of its own to roll back.
  // After it starts its own, the states include tsSnapshot and tsForBlobRead, no snapshot is
  // needed, and rolling back leaves no active transaction.
  EXPECT_TRUE(cursor->acSnapshotRequiredForBlobRead(TnxRecID{}, 0, 0, false));
  EXPECT_EQ(cursor->acTransactionRollbackForBlobReadSnapshoted(), nxErrNoTransaction);
  ASSERT_EQ(cursor->acTransactionStartForBlobReadSnapshoted(), 0);
  EXPECT_TRUE(cursor->sbcActiveTransStates().contains(tsSnapshot));
  EXPECT_TRUE(cursor->sbcActiveTransStates().contains(tsForBlobRead));
  EXPECT_FALSE(cursor->acSnapshotRequiredForBlobRead(TnxRecID{}, 0, 0, false));
  EXPECT_EQ(cursor->acTransactionRollbackForBlobReadSnapshoted(), 0);
  EXPECT_EQ(cursor->GetActiveTrans(), nullptr);
  // A transaction of the user's is not the cursor's to end.
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  EXPECT_EQ(cursor->acTransactionRollbackForBlobReadSnapshoted(), nxErrNoTransaction);
  EXPECT_EQ(db_->TransactionRollback(), 0);
}

TEST_F(ServerCursorTest, RecordBufferClearAppliesClientDefaults) {
  TnxServerDataDict* dict = nxtest::tableDictionary(true);
  TnxFieldDescriptor* id = dict->FieldsDescriptor()->Fields(0);
  // A constant default of 77 on field 0, applied at the client, so RecordBufferClear must fill it
  // in.
  auto* def = static_cast<TnxConstDefaultValueDescriptor*>(
      id->AddDefaultValue(&TnxConstDefaultValueDescriptor::staticClassInfo()));
  def->SetAsVariant(platform::Variant(std::int32_t(77)));
  def->SetApplyAt(nxApplyAtBit(aaClient));
  Build(u"qbnk", dict);
  TnxServerTableCursor* cursor = Open(u"qbnk");
  PnxRecordBuffer buffer = cursor->RecordBufferAlloc();
  cursor->RecordBufferClear(buffer);
  EXPECT_EQ(cursor->GetFieldAsVariantSelf(buffer, 0).toInt32(), 77);
  cursor->RecordBufferFree(buffer);
}

TEST_F(ServerCursorTest, TableStatsCountDistinctDatabasesAndSessions) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* first = Open(u"qbnk");
  // The second cursor is not kept; it only adds to the counts.
  Open(u"qbnk");
  TnxServerDatabase* sameSession = Database(session_, omReadWrite);
  TnxServerTableCursor* cursor = nullptr;
  ASSERT_EQ(Open(sameSession, u"qbnk", omReadOnly, smShared, cursor), 0);
  // Four cursors: two on db_, one on a second database of session_, one on a database of a new
  // session. That makes 4 cursors, 3 databases and 2 sessions.
  ASSERT_EQ(Open(Database(Session(), omReadWrite), u"qbnk", omReadOnly, smShared, cursor), 0);
  TnxServerTableStats stats;
  first->Table()->sbtGetStats(nullptr, stats);
  EXPECT_EQ(stats.OpenCursors, 4);
  EXPECT_EQ(stats.Databases, 3);
  EXPECT_EQ(stats.Sessions, 2);
}

TEST_F(ServerCursorTest, NextLsnOnlyInsideATransactionAndRaisesIt) {
  Build(u"qbnk", nxtest::tableDictionary(true));
  TnxServerTableCursor* cursor = Open(u"qbnk");
  TnxLSN lsn = 0;
  // No LSN outside a transaction. Inside one, the LSN is above 0, and both the transaction and its
  // level record an LSN at least as large.
  EXPECT_FALSE(cursor->GetNextLSN(lsn));
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  ASSERT_TRUE(cursor->GetNextLSN(lsn));
  EXPECT_GT(lsn, 0u);
  TnxBaseTransaction* trans = cursor->GetActiveTrans();
  EXPECT_GE(trans->btLSN, lsn);
  EXPECT_GE(trans->TransLevel()->tlLSN, lsn);
  EXPECT_EQ(db_->TransactionRollback(), 0);
}

// Records the actions it hears.
class RecordingCursorExtender : public TnxBaseEngineExtender {
 public:
  // Registers only for eaRecordInsert, with no engine, and keeps a reference to the caller's
  // vector, which must outlive the extender.
  RecordingCursorExtender(TnxExtendableServerObject* aObject, std::vector<TnxEngineAction>& aHeard)
      : TnxBaseEngineExtender(nullptr, aObject, TnxEngineActions{eaRecordInsert}), heard_(aHeard) {}
  // Always answers 0, so the extender never refuses and only shows whether it was reached.
  TnxResult Notify(TnxEngineAction aAction, bool, TnxEngineArgs) override {
    heard_.push_back(aAction);
    return 0;
  }

 private:
  std::vector<TnxEngineAction>& heard_;
};

TEST_F(ServerCursorTest, ReferentialIntegrityAnswersBeforeTheExtenders) {
  TnxServerDataDict* master = nxtest::tableDictionary(true);
  Build(u"customers", master);
  TnxServerDataDict* detail = nxtest::tableDictionary(false);
  detail->RemoveIndicesDescriptor();
  // details field 0 must match a customers row through ByID. The required action makes a missing
  // target a refusal.
  TnxReferenceDescriptor* ref = nxEnsureRefIntegrityDescriptor(detail)->AddReference();
  static_cast<TnxTableTargetCursorDescriptor*>(ref->TargetCursor())->SetTableName(u"customers");
  ref->SetTargetIndex(u"ByID");
  static_cast<TnxFieldSourceDescriptor*>(ref->AddSource())->SetFieldNumber(0);
  ref->AddAction(&TnxTargetRequiredActionDescriptor::staticClassInfo());
  Build(u"details", detail);
  TnxServerTableCursor* cursor = Open(u"details");
  ASSERT_NE(cursor->RefIntEngine(), nullptr);
  std::vector<TnxEngineAction> heard;
  // Attached to the cursor before NotifyExtenders runs, so the heard list shows whether the notice
  // got past the integrity engine.
  auto* extender = platform::create<RecordingCursorExtender>(cursor, heard);
  PnxRecordBuffer record = cursor->RecordBufferAlloc();
  cursor->SetFieldAsVariantSelf(record, 0, platform::Variant(std::int32_t(9)));
  const platform::FormatArg args[] = {0, static_cast<const void*>(record), 1};
  const TnxResult result = cursor->NotifyExtenders(eaRecordInsert, false, args);
  // No customer 9: the engine's refusal is the answer, with its message, and
  // no extender hears the insert.
  EXPECT_EQ(result, 9733);
  EXPECT_EQ(platform::toUtf8(nxtest::pendingMessage()),
            "Referential Integrity Violation. details(ID) -> customers(ID): <[!Org!]>");
  EXPECT_TRUE(heard.empty());
  // A phase the engine does not check reaches the extenders.
  EXPECT_EQ(cursor->NotifyExtenders(eaRecordInsert, true, args), 0);
  EXPECT_EQ(heard, std::vector<TnxEngineAction>{eaRecordInsert});
  cursor->RecordBufferFree(record);
  // Freed with TObject::free rather than the server-object Free.
  platform::TObject::free(extender);
}

// A table whose Grp names the ID of another row of it: each row needs its
// parent, and a deleted or re-keyed parent changes its children, whose own
// cursors then change theirs in turn.
TEST_F(ServerCursorTest, SelfReferenceReachesChildrenAndGrandchildren) {
  struct Case {
    const char* what;
    const platform::ClassInfo& action;
    std::optional<std::int32_t> newID;  // none: delete row 1
    std::vector<std::string> rows;      // "ID|Grp" by ID
  };
  const Case cases[] = {
      {"cascade delete", TnxCascadeDeleteActionDescriptor::staticClassInfo(), std::nullopt, {"5|-", "6|5"}},
      {"clear delete", TnxClearDeleteActionDescriptor::staticClassInfo(), std::nullopt,
       {"2|-", "3|2", "4|3", "5|-", "6|5"}},
      {"cascade modify", TnxCascadeModifyActionDescriptor::staticClassInfo(), 10,
       {"2|10", "3|2", "4|3", "5|-", "6|5", "10|-"}},
      {"clear modify", TnxClearModifyActionDescriptor::staticClassInfo(), 10,
       {"2|-", "3|2", "4|3", "5|-", "6|5", "10|-"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh table per case, tree0 to tree3, so the rows of one case never reach another.
    const nxString name = u"tree" + nxIntToStr(round++);
    TnxServerDataDict* dict = nxtest::cursorTestDictionary();
    TnxRefIntegrityDescriptor* refInt = nxEnsureRefIntegrityDescriptor(dict);
    // Both references target a clone of the table's own cursor. The ByID one requires Grp (field
    // 2) to name an existing ID; the ByGrp one applies the case's action to rows whose Grp matches
    // field 0. Null sources and actions are skipped, so rows without a Grp pass.
    auto addClone = [&](const nxString& aIndex, std::int32_t aSource, const platform::ClassInfo& aAction) {
      TnxReferenceDescriptor* ref = refInt->AddReference(nullptr, &TnxCloneTargetCursorDescriptor::staticClassInfo());
      ref->SetTargetIndex(aIndex);
      auto* source = static_cast<TnxFieldSourceDescriptor*>(ref->AddSource());
      source->SetFieldNumber(aSource);
      source->SetSkipOnNull(true);
      ref->AddAction(&aAction)->SetSkipOnNull(true);
    };
    addClone(u"ByID", 2, TnxTargetRequiredActionDescriptor::staticClassInfo());
    addClone(u"ByGrp", 0, c.action);
    Build(name, dict);
    TnxServerTableCursor* cursor = Open(name);
    ASSERT_NE(cursor, nullptr);
    PnxRecordBuffer record = cursor->RecordBufferAlloc();
    // A missing Grp is written as a null variant, which the skip-on-null settings let through.
    auto set = [&](std::int32_t aID, std::optional<std::int32_t> aGrp) {
      cursor->RecordBufferClear(record);
      cursor->SetFieldAsVariantSelf(record, 0, platform::Variant(aID));
      cursor->SetFieldAsVariantSelf(record, 2, aGrp ? platform::Variant(*aGrp) : platform::Variant::null());
    };
    // 1 <- 2 <- 3 <- 4; 5 <- 6 stays out of it.
    const std::pair<std::int32_t, std::optional<std::int32_t>> rows[] = {
        {1, std::nullopt}, {2, 1}, {3, 2}, {4, 3}, {5, std::nullopt}, {6, 5}};
    for (const auto& [id, grp] : rows) {
      set(id, grp);
      ASSERT_EQ(cursor->RecordInsert(nxltNoLock, record, nullptr), 0) << id;
    }
    set(7, 99);
    EXPECT_EQ(cursor->RecordInsert(nxltNoLock, record, nullptr), 9733);

    ASSERT_EQ(cursor->SetToBegin(), 0);
    // The first record read is expected to be row 1. It is write-locked because it is then
    // modified or deleted.
    ASSERT_EQ(cursor->RecordGetNext(nxltWriteLock, record), 0);
    ASSERT_EQ(cursor->GetFieldAsVariantSelf(record, 0).toInt32(), 1);
    if (c.newID) {
      cursor->SetFieldAsVariantSelf(record, 0, platform::Variant(*c.newID));
      EXPECT_EQ(cursor->RecordModify(record, true, nullptr), 0) << platform::toUtf8(nxtest::pendingMessage());
    } else {
      EXPECT_EQ(cursor->RecordDelete(record, 0), 0) << platform::toUtf8(nxtest::pendingMessage());
    }

    // Each row becomes "ID|Grp", with "-" for a null Grp. Example: cascade delete of 1 removes 2,
    // then 3 through 2, then 4, leaving "5|-" and "6|5"; clear delete only nulls 2's Grp; cascade
    // modify to 10 rewrites 2's Grp to 10.
    std::vector<std::string> left;
    for (TnxResult r = cursor->SetToBegin(); r == 0 && cursor->RecordGetNext(nxltNoLock, record) == 0;) {
      const platform::Variant grp = cursor->GetFieldAsVariantSelf(record, 2);
      left.push_back(std::to_string(cursor->GetFieldAsVariantSelf(record, 0).toInt32()) + "|" +
                     (grp.isNullOrEmpty() ? std::string("-") : std::to_string(grp.toInt32())));
    }
    EXPECT_EQ(left, c.rows);
    cursor->RecordBufferFree(record);
    TnxAbstractServerObject::Free(cursor);
  }
}

}  // namespace
