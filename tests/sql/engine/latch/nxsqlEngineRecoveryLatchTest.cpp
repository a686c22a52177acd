// A commit through SQL cut by an I/O error that stays, or by a power loss
// before a restart whose recovery meets such an error: what the client reads
// points to the exception log, and the log names the journal left for
// recovery, the I/O error and the table file. The fatal-error latch never
// clears: each test runs in a process of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nxClientTestKit.h"
#include "nxForwardingFileSystem.h"
#include "nxSQLLibrary.h"
#include "nxdb.h"
#include "nxllTestLog.h"
#include "nxsqlEngine.h"

using namespace platform;

namespace {

const char kFatalText[] =
    "A fatal error has occurred. Server operations are suspended until the server is restarted. Check exception "
    "log at server for further information";

// Over the kit's file system. Armed, the first write to a table file (the
// commit's journal is complete by then) takes a picture of what the disk
// holds, as a power loss there would leave it, and with failAtCut fails.
// Once failing, every write fails with EIO for good.
class CutFileSystem final : public nxtest::ForwardingFileSystem {
 public:
  explicit CutFileSystem(FaultFileSystem& aInner) : ForwardingFileSystem(aInner), fault_(aInner) {}

  int open(const std::string& aPath, const FileOpenOptions& aOptions, FileId& aFile) override {
    const int err = inner_.open(aPath, aOptions, aFile);
    if (err == 0) paths_[aFile] = aPath;
    return err;
  }
  int writeAt(FileId aFile, const void* aBuffer, std::size_t aCount, std::int64_t aOffset,
              std::size_t& aDone) override {
    const auto at = paths_.find(aFile);
    if (armed && at != paths_.end() && at->second.ends_with(".nx1")) {
      armed = false;
      std::vector<std::string> names;
      inner_.listDirectory("/data", names);
      for (const std::string& name : names)
        if (FaultFileSystem::Image image = fault_.durableImage("/data/" + name)) picture["/data/" + name] = image;
      failing = failing || failAtCut;
    }
    if (failing) {
      aDone = 0;
      return 5;  // EIO
    }
    return inner_.writeAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  // The disk as the picture shows it.
  void PowerLoss() {
    std::vector<std::string> names;
    inner_.listDirectory("/data", names);
    for (const std::string& name : names)
      if (!picture.contains("/data/" + name)) fault_.remove("/data/" + name);
    for (const auto& [path, image] : picture) fault_.putImage(path, image);
  }
  // The live journal of the picture; empty when none.
  std::string Journal() const {
    for (const auto& [path, image] : picture)
      if (path.ends_with(".n$2")) return path;
    return {};
  }

  bool armed = false;
  bool failAtCut = false;
  bool failing = false;
  std::map<std::string, FaultFileSystem::Image> picture;

 private:
  FaultFileSystem& fault_;
  std::map<FileId, std::string> paths_;
};

class RecoveryLatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
  RecoveryLatchTest() { nxdbConversionInitialize(); }
  ~RecoveryLatchTest() override { nxdbConversionFinalize(); }
  void SetUp() override {
    previous_ = setCurrentFileSystem(&fs);
    sql_ = create<TnxSqlEngine>(nullptr);
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(sql_);
    kit.engine->SetActive(true);
    log.reset(create<TTestLog>());
    kit.engine->SetEventLog(log.get());
    kit.engine->SetEventLogEnabled(true);
    db = kit.Database();
    db->Open();
    Exec(u"CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    Exec(u"INSERT INTO t (a, b) VALUES (1, 'one')");
  }
  void TearDown() override {
    fs.failing = false;
    try {
      db->Close();
    } catch (const EnxDatabaseError&) {
      // A database the latch refused to open.
    }
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(nullptr);
    kit.engine->SetEventLog(nullptr);
    TObject::free(sql_);
    setCurrentFileSystem(previous_);
  }
  void Exec(const nxString& aSql) {
    TnxOwned<TnxQuery> q(create<TnxQuery>(nullptr));
    q->SetDatabase(db);
    q->SQL().setText(aSql);
    q->ExecSQL();
  }
  // The log entries that hold every one of aParts.
  std::vector<std::string> EntriesWith(const std::vector<std::string>& aParts) const {
    std::vector<std::string> found;
    for (const TTestLogEntry& e : log->entries) {
      bool all = true;
      for (const std::string& part : aParts) all = all && e.text.find(part) != std::string::npos;
      if (all) found.push_back(e.text);
    }
    return found;
  }
  std::string LogText() const {
    std::string all;
    for (const TTestLogEntry& e : log->entries) all += e.text + "\n";
    return all;
  }

  nxtest::ClientTestKit kit;
  CutFileSystem fs{kit.Fs()};
  TnxOwned<TTestLog> log;
  TnxDatabase* db = nullptr;

 private:
  TnxSqlEngine* sql_ = nullptr;
  FileSystem* previous_ = nullptr;
};

TEST_F(RecoveryLatchTest, ACommitCutByAWriteErrorNamesItsJournalInTheExceptionLog) {
  fs.armed = true;
  fs.failAtCut = true;
  EXPECT_NE(nxtest::clientErrorCode([&] { Exec(u"INSERT INTO t (a, b) VALUES (2, 'two')"); }), TnxResult(-1));
  const std::string journal = fs.Journal();
  ASSERT_FALSE(journal.empty()) << "the commit's journal was complete at the cut";
  // The power goes; the next open on the same disk meets the same error.
  kit.Fs().crash();
  fs.failing = true;
  try {
    db->Close();
  } catch (const EnxDatabaseError&) {
    // Its files were closed by the crash.
  }
  kit.engine->SetActive(false);
  kit.engine->SetActive(true);
  EXPECT_EQ(nxtest::clientErrorCode([&] { db->Open(); }), nxErrTransactionCorrupt);
  const nxString message = nxtest::clientErrorMessage([&] { db->Open(); });
  EXPECT_NE(toUtf8(message).find(kFatalText), std::string::npos) << toUtf8(message);
  EXPECT_EQ(EntriesWith({journal, "error 5", "/data/t.nx1"}).size(), 1u) << LogText();
}

TEST_F(RecoveryLatchTest, ARecoveryThatCannotReplayNamesItsJournalInTheExceptionLog) {
  fs.armed = true;
  Exec(u"INSERT INTO t (a, b) VALUES (2, 'two')");
  const std::string journal = fs.Journal();
  ASSERT_FALSE(journal.empty()) << "the commit's journal was complete at the cut";
  // The power went at the cut; the restart's recovery cannot write.
  db->Close();
  kit.engine->SetActive(false);
  fs.PowerLoss();
  fs.failing = true;
  kit.engine->SetActive(true);
  db->Open();
  EXPECT_EQ(EntriesWith({"Recovery", journal, "error 5", "/data/t.nx1"}).size(), 1u) << LogText();
  // The table stays closed, and says why.
  const nxString message = nxtest::clientErrorMessage([&] { Exec(u"SELECT * FROM t"); });
  EXPECT_NE(toUtf8(message).find(journal), std::string::npos) << toUtf8(message);
  // Once the disk writes again, a retry replays the journal: the cut
  // commit is undone.
  fs.failing = false;
  TnxOwned<TnxQuery> q(create<TnxQuery>(nullptr));
  q->SetDatabase(db);
  q->SQL().setText(u"SELECT a FROM t");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 1);
  q->Close();
}

}  // namespace
