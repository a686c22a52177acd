/*
 * Checks that a crash at any write or sync during a commit leaves a table either before or after
 * that commit. A first engine builds table "t" with two records, and its files are made durable. A
 * second engine inserts one more record while a crash recorder watches the filesystem. Each
 * recorded point is then restored and reopened by a fresh engine. The test expects a count of 2 or
 * 3, no ".n$2" file, and no checker report on the table file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../storage/nxseCrashTestSupport.h"
#include "nxTableChecker.h"
#include "nxsrServerEngineTableTestSupport.h"
#include "plString.h"

namespace {

using nxtest::ServerEngineFixture;

// The independent checker's report on a table image ("" when sound).
std::string crashTestCheckImage(const std::vector<std::uint8_t>& aImage, std::uint32_t aRecordLength) {
  // Runs the external Python checker script on the image with the record length; an empty
  // problems() string means it reported nothing.
  return nxtest::runTableCheckerOnImage(NX_PYTHON3, NX_TABLE_CHECKER, aImage,
                                        {"--record-length", std::to_string(aRecordLength)})
      .problems();
}

// The content lock a table cursor takes before it changes a table.
class CrashTestWriter : public TnxServerTransLinkCursor {
 public:
  // Both pointers are borrowed from the CrashTestServer and are never freed here.
  CrashTestWriter(TnxServerTransContext* aContext, TnxServerRootTable* aTable) : context_(aContext), table_(aTable) {}
  TnxAbstractTransContext* sbcTransContext() override { return context_; }
  // Takes the lock inside the context's current transaction; Insert calls this only after
  // TransactionStart.
  TnxResult Exclusive() { return sbcBeginTransContentLock(context_->Transaction(), table_, true, false, nullptr); }

 private:
  TnxServerTransContext* context_;
  TnxServerRootTable* table_;
};

// An engine of its own with a session and a database on "/db", freed
// before the next one starts.
class CrashTestServer {
 public:
  // aOpened holds the first nonzero result; the database is opened only if the session opened, so
  // db_ stays null otherwise.
  explicit CrashTestServer(TnxResult& aOpened) {
    engine_ = platform::create<TnxServerEngine>(nullptr);
    engine_->SetTempStorePath(u"/tmp");
    engine_->SetMaxRAM(16);
    engine_->SetTempStoreSize(0);
    engine_->SetActive(true);
    TnxAbstractSession* session = nullptr;
    aOpened = engine_->SessionOpen(session, u"user", u"pw", u"test", 0);
    TnxAbstractDatabase* db = nullptr;
    if (aOpened == 0) aOpened = session->DatabaseOpen(db, u"Path", u"/db", nullptr, omReadWrite, smShared, 0);
    db_ = static_cast<TnxServerDatabase*>(db);
  }
  // The database is freed before the engine it belongs to; db_ is null when opening failed.
  ~CrashTestServer() {
    if (db_) platform::TObject::free(db_);
    platform::TObject::free(engine_);
  }
  CrashTestServer(const CrashTestServer&) = delete;
  CrashTestServer& operator=(const CrashTestServer&) = delete;

  TnxServerDatabase* Db() const { return db_; }
  TnxServerTransContext* Context() const { return static_cast<TnxServerTransContext*>(db_->TransContext()); }
  // A failed lookup counts as a non-fatal test failure with the pending message, and the pointer
  // is returned unchecked.
  TnxServerRootTable* Table() {
    TnxServerBaseTable* table = nullptr;
    bool readOnly = false;
    const TnxResult result = db_->sdGetTable(table, u"t", u"", false, readOnly, false, false);
    EXPECT_EQ(result, 0) << platform::toUtf8(nxtest::pendingMessage());
    return static_cast<TnxServerRootTable*>(table);
  }
  // Inserts aCount records in one transaction; the commit's result.
  TnxResult Insert(int aCount) {
    TnxServerRootTable* table = Table();
    if (!table) return -1;
    EXPECT_EQ(db_->TransactionStart(false, false), 0);
    CrashTestWriter writer(Context(), table);
    EXPECT_EQ(writer.Exclusive(), 0);
    // The zero-filled buffer is 16 bytes longer than the table's record length, and every inserted
    // record uses it.
    std::vector<std::uint8_t> record(static_cast<std::size_t>(table->FieldsDescriptor()->RecordLength()) + 16, 0);
    for (int i = 0; i < aCount; ++i) {
      TnxRefNr refNr = 0;
      // AddRecord results are not checked, so the commit result stands for the whole batch.
      table->RecordEngine()->AddRecord(Context()->Transaction(), refNr, record.data());
    }
    return db_->TransactionCommit();
  }
  // The read happens in a transaction that is rolled back, so counting leaves the files unchanged;
  // it returns -1 when the table is missing.
  int Count(std::uint32_t* aRecordLength = nullptr) {
    TnxServerRootTable* table = Table();
    if (!table) return -1;
    if (aRecordLength) *aRecordLength = table->RecordEngine()->breRecordLength;
    EXPECT_EQ(db_->TransactionStart(false, false), 0);
    std::uint32_t n = 0;
    table->RecordEngine()->GetRecordCount(Context()->Transaction(), n);
    EXPECT_EQ(db_->TransactionRollback(), 0);
    return static_cast<int>(n);
  }

 private:
  TnxServerEngine* engine_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
};

class DatabaseCrashTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { fixture_.Fs().makeDirectory("/db"); }
  platform::FaultFileSystem& Fs() { return fixture_.Fs(); }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Fs().listDirectory("/db", names);
    return names;
  }
  // The files as they are, made durable (the set-up needs no crash safety).
  void MakeDurable() {
    for (const std::string& n : Names()) {
      std::vector<std::uint8_t> data;
      ASSERT_TRUE(Fs().contents("/db/" + n, data));
      Fs().putFile("/db/" + n, data);
    }
  }
  // The directory sync makes the removals hold before the point's files are written back under
  // their full paths.
  void Restore(const nxtest::Files& aFiles) {
    for (const std::string& n : Names()) Fs().remove("/db/" + n);
    Fs().syncDirectory("/db");
    for (const auto& [path, data] : aFiles) Fs().putFile(path, data);
  }

  ServerEngineFixture fixture_;
};

TEST_P(DatabaseCrashTest, CommitCutAtEveryWriteAndSyncLeavesTheTableBeforeOrAfterIt) {
  {
    TnxResult opened = 0;
    CrashTestServer server(opened);
    ASSERT_EQ(opened, 0);
    TnxOwned<TnxServerDataDict> dict(nxtest::tableDictionary());
    ASSERT_EQ(server.Db()->Folder()->sfTableBuild(false, u"t", u"", false, dict.get(), tsPersistent), 0);
    // This set-up runs outside the recorder, so every cut point starts from a table holding two
    // records.
    ASSERT_EQ(server.Insert(2), 0);
  }
  MakeDurable();
  // The parameter decides whether unsynced writes may survive a cut, as the suite names show.
  nxtest::CrashRecorder recorder(Fs(), GetParam(), 47);
  // The recorder sees every file of the run from its open on.
  platform::setCurrentFileSystem(&recorder);
  {
    TnxResult opened = 0;
    CrashTestServer server(opened);
    EXPECT_EQ(opened, 0);
    if (opened == 0) {
      EXPECT_EQ(server.Insert(1), 0);
    }
  }
  // The real filesystem is put back before inspection, so the reopens below are not recorded as
  // cut points.
  platform::setCurrentFileSystem(&Fs());
  // More than three points shows that the commit really produced writes and syncs to cut between.
  ASSERT_GT(recorder.points.size(), 3u);
  recorder.capture();  // after the commit, nothing cut

  std::vector<int> seen;
  std::set<std::vector<std::uint8_t>> checked;
  for (std::size_t i = 0; i < recorder.points.size(); ++i) {
    Restore(recorder.points[i]);
    TnxResult opened = 0;
    CrashTestServer server(opened);
    ASSERT_EQ(opened, 0) << "point " << i << ": " << platform::toUtf8(nxtest::pendingMessage());
    // The file as the first open after the crash left it, before any use.
    std::vector<std::uint8_t> image;
    // The image is taken right after the open, so any recovery that the open did is included.
    ASSERT_TRUE(Fs().contents("/db/t.nx1", image));
    std::uint32_t recordLength = 0;
    const int count = server.Count(&recordLength);
    // Each distinct image goes to the checker once; identical images from different points are
    // skipped.
    if (checked.insert(image).second) {
      EXPECT_EQ(crashTestCheckImage(image, recordLength), "") << "point " << i;
    }
    EXPECT_TRUE(count == 2 || count == 3) << "point " << i << ": " << count << " records";
    for (const std::string& n : Names()) EXPECT_EQ(n.find(".n$2"), std::string::npos) << "point " << i << ": " << n;
    seen.push_back(count);
  }
  // The cut points span the commit: the first leaves it out, the last has it.
  EXPECT_EQ(seen.front(), 2);
  EXPECT_EQ(seen.back(), 3);
}

// false gives the "SyncedOnly" case and true gives "SomeUnsyncedWritesKept".
INSTANTIATE_TEST_SUITE_P(SyncedAndUnsyncedWrites, DatabaseCrashTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& aInfo) {
                           return aInfo.param ? std::string("SomeUnsyncedWritesKept") : std::string("SyncedOnly");
                         });

}  // namespace
