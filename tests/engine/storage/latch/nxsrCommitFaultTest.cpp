// One journaled commit (two changed blocks and one that grows the file)
// with an I/O error injected into one or two of its writes, syncs,
// truncates or unlinks. Each case starts as a fresh process would (the
// fatal-error latch clear) and ends with a crash, a restart and recovery:
// a commit that reported success must be there, a failed one must not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>

#include "nxExpectCode.h"
#include "nxseJournalEngine.h"
#include "nxsrTestSupport.h"

namespace {

using Op = platform::FaultFileSystem::Op;

struct Fault {
  Op op;
  int nth;  // from the commit's first operation of the kind; negative: from its last
  int err;
};

enum class Outcome { commits, failsBeforeTables, failsWithLatch };

struct Case {
  const char* name;
  std::vector<Fault> faults;
  Outcome outcome;
};

// Operations of one such commit: writes: the journal (its header with the
// complete flag and 4 records in one piece, under a writing name), table
// blocks 8, 2, 5 and 0, the cleared flag; syncs: the journal, the table, the
// cleared flag; one truncate (growth); two renames (the journal gets its
// name; retired, a spare name); one folder sync, after the first rename.
const Case kCases[] = {
    {"JournalWrite", {{Op::write, 1, EIO}}, Outcome::failsBeforeTables},
    {"JournalWriteDiskFull", {{Op::write, 1, ENOSPC}}, Outcome::failsBeforeTables},
    {"JournalSync", {{Op::sync, 1, EIO}}, Outcome::failsBeforeTables},
    {"JournalRename", {{Op::rename, 1, EIO}}, Outcome::failsBeforeTables},
    {"JournalFolderSync", {{Op::syncDirectory, 1, EIO}}, Outcome::failsBeforeTables},
    {"FileGrowthDiskFull", {{Op::truncate, 1, ENOSPC}}, Outcome::failsWithLatch},
    {"FirstTableWrite", {{Op::write, -5, EIO}}, Outcome::failsWithLatch},
    {"HeaderBlockWriteDiskFull", {{Op::write, -2, ENOSPC}}, Outcome::failsWithLatch},
    {"TableSync", {{Op::sync, -2, EIO}}, Outcome::failsWithLatch},
    {"ClearedFlagWrite", {{Op::write, -1, EIO}}, Outcome::commits},
    {"ClearedFlagSync", {{Op::sync, -1, EIO}}, Outcome::commits},
    // The cleared flag is durable: neither the spare name nor the unlink
    // that replaces it need be.
    {"SpareRename", {{Op::rename, 2, EIO}}, Outcome::commits},
    {"SpareRenameAndJournalUnlink", {{Op::rename, 2, EIO}, {Op::remove, 1, EIO}}, Outcome::commits},
    // Without a durable cleared flag the unlink and a folder sync must hold.
    {"ClearedFlagSyncAndFolderSyncAfterUnlink", {{Op::sync, -1, EIO}, {Op::syncDirectory, 2, EIO}},
     Outcome::failsWithLatch},
    // The journal is not written through: a cleared flag whose sync failed
    // is not durable, so with the unlink lost the commit cannot stand.
    {"ClearedFlagSyncAndUnlink", {{Op::sync, -1, EIO}, {Op::remove, 1, EIO}}, Outcome::failsWithLatch},
    {"ClearedFlagWriteAndUnlink", {{Op::write, -1, EIO}, {Op::remove, 1, EIO}}, Outcome::failsWithLatch},
    {"ClearedFlagWriteAndFolderSync", {{Op::write, -1, ENOSPC}, {Op::syncDirectory, 2, EIO}},
     Outcome::failsWithLatch},
};

constexpr Op kKinds[] = {Op::write, Op::sync, Op::truncate, Op::rename, Op::remove, Op::syncDirectory};

class CommitFaultTest : public nxtest::StorageTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    nxFatalError = false;
    fs_.makeDirectory("/dry");
  }
  void TearDown() override {
    StorageTest::TearDown();
    nxFatalError = false;
  }

  // The commit under test on a fresh 8-block table in aFolder: blocks 2 and
  // 5 change, block 8 is added. Arms aFaults just before the commit;
  // answers the error code it raised (0: none) and, in aCounts, the
  // operations of each kind it ran.
  TnxResult commitOnce(const std::string& aFolder, const std::vector<Fault>& aFaults,
                       std::map<Op, int>* aCounts = nullptr, const std::map<Op, int>& aTotals = {}) {
    file_ = tableOf(8, aFolder + "/t.nx1");
    trans_.reset(newTransaction());
    setByte(file_, trans_.get(), 2, 0x92);
    setByte(file_, trans_.get(), 5, 0x95);
    {
      TnxBlockAccess access(file_, nullptr, u"t", 0);
      TnxOwned<TnxBaseFileHeaderAccess> header(access.HeaderAccess(trans_.get(), true));
      TnxPinnedBlock blockPin([&](TnxReleaseMethod& r) { return header->GetNewBlock(trans_.get(), 0, r); });
      PnxBlock block = blockPin.Block();
      block[16] = 0x98;
      blockPin.Release();
    }
    trans_->SetJournal(platform::create<Tnx1xRollbackJournalEngine>(platform::fromUtf8(aFolder + "/1.n$2")));
    std::map<Op, std::uint64_t> before;
    for (Op kind : kKinds) before[kind] = fs_.operationCount(kind);
    for (const Fault& f : aFaults) fs_.failNext(f.op, f.nth > 0 ? f.nth : aTotals.at(f.op) + 1 + f.nth, f.err);
    TnxResult code = 0;
    try {
      trans_->Commit();
    } catch (const EnxBaseException& e) {
      code = e.ErrorCode();
      message_ = platform::toUtf8(e.Message());
    }
    if (aCounts)
      for (Op kind : kKinds) (*aCounts)[kind] = static_cast<int>(fs_.operationCount(kind) - before[kind]);
    return code;
  }

  // Closes the table as the server does at shutdown; no queued write may
  // stop that.
  void closeTable() {
    trans_.reset();
    manager_->RemoveFile(file_);
    file_->CloseFile();
    platform::TObject::free(file_);
    files_.erase(std::find(files_.begin(), files_.end(), file_));
    file_ = nullptr;
  }

  TnxBaseFile* file_ = nullptr;
  TnxOwned<nxtest::TestTransaction> trans_;
  std::string message_;
};

TEST_P(CommitFaultTest, TheCommitReportsWhatRecoveryWillKeep) {
  const Case& c = GetParam();
  // A commit without faults counts the operations, so that a case can aim at
  // the last one of a kind.
  std::map<Op, int> totals;
  ASSERT_EQ(commitOnce("/dry", {}, &totals), 0) << message_;
  EXPECT_EQ(totals[Op::write], 6);
  EXPECT_EQ(totals[Op::sync], 3);
  EXPECT_EQ(totals[Op::truncate], 1);
  EXPECT_EQ(totals[Op::rename], 2);
  EXPECT_EQ(totals[Op::remove], 0);
  EXPECT_EQ(totals[Op::syncDirectory], 1);
  closeTable();

  const TnxResult code = commitOnce("/db", c.faults, nullptr, totals);
  fs_.clearFailures();
  if (c.outcome == Outcome::commits) {
    EXPECT_EQ(code, 0) << message_;
    EXPECT_FALSE(nxFatalError.load());
    EXPECT_EQ(committedByte(file_, 2), 0x92);
  } else {
    EXPECT_EQ(code, 9218) << message_;
    const int err = c.faults.front().err;
    EXPECT_NE(message_.find("error " + std::to_string(err)), std::string::npos) << message_;
    EXPECT_EQ(nxFatalError.load(), c.outcome == Outcome::failsWithLatch);
  }
  if (c.outcome == Outcome::failsBeforeTables) {
    // Nothing reached the table: the transaction rolls back.
    trans_->Rollback();
    EXPECT_EQ(committedByte(file_, 2), 0x42);
  }
  if (c.outcome == Outcome::failsWithLatch) {
    // Every later write is refused.
    TnxOwned<nxtest::TestTransaction> later(newTransaction());
    setByte(file_, later.get(), 3, 0x33);
    nxtest::expectCode([&] { later->Commit(); }, 15443, u"A fatal error has occurred.");
    later->Rollback();
  }
  closeTable();

  // The process dies; its successor recovers the folder and opens the table.
  fs_.crash();
  nxFatalError = false;
  Tnx1xRollbackJournalEngine::Check(u"db", u"/db");
  std::vector<std::string> names;
  fs_.listDirectory("/db", names);
  EXPECT_EQ(names, std::vector<std::string>{"t.nx1"}) << "a journal stayed";
  TnxBaseFile* file = openTable("/db/t.nx1");
  const bool committed = c.outcome == Outcome::commits;
  EXPECT_EQ(file->UsedBlocks(), committed ? 9u : 8u);
  EXPECT_EQ(committedByte(file, 2), committed ? 0x92 : 0x42);
  EXPECT_EQ(committedByte(file, 5), committed ? 0x95 : 0x45);
  EXPECT_EQ(committedByte(file, 4), 0x44);
  if (committed) {
    EXPECT_EQ(committedByte(file, 8), 0x98);
  }
}

// ---- readers after a failed flush --------------------------------------------------------------

// A journaled commit changes every block of three tables larger together
// than a 1 MB cache; each of its syncs fails in turn. A reader in the same
// process must then see all of the commit or none of it, also once the
// cache dropped and read back what it could: never a block of the state
// before beside one of the failed commit; a table closed meanwhile does
// not open again until restart.
class FailedFlushReadTest : public nxtest::StorageTest {
 protected:
  static constexpr std::uint32_t kBlocks = 100;
  static constexpr const char* kTables[] = {"/db/a.nx1", "/db/b.nx1", "/db/c.nx1"};
  void SetUp() override {
    StorageTest::SetUp();
    nxFatalError = false;
    manager_->SetMaxRAM(1);
  }
  void TearDown() override {
    StorageTest::TearDown();
    nxFatalError = false;
  }
  // Commits byte 17 := 0xEE in blocks 1.. of every table with the n-th of
  // its syncs failing (0: none); answers the error code (0: committed).
  TnxResult commitFailingSync(int aNth, std::vector<TnxBaseFile*>& aFiles) {
    aFiles.clear();
    for (const char* path : kTables) {
      fs_.putFile(path, nxtest::tableImage(kBlocks));
      aFiles.push_back(openTable(path));
    }
    TnxOwned<nxtest::TestTransaction> trans(newTransaction());
    for (TnxBaseFile* file : aFiles)
      for (TnxBlockNumber n = 1; n < kBlocks; ++n) {
        TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, trans.get(), n, true, r); });
        pin.Block()[17] = 0xEE;
        pin.Release();
      }
    trans->SetJournal(platform::create<Tnx1xRollbackJournalEngine>(platform::fromUtf8("/db/1.n$2")));
    if (aNth > 0) fs_.failNext(Op::sync, aNth, EIO);
    TnxResult code = 0;
    try {
      trans->Commit();
    } catch (const EnxBaseException& e) {
      code = e.ErrorCode();
      trans->Rollback();
    }
    fs_.clearFailures();
    return code;
  }
  // The values of byte 17 a reader without transaction sees, with counts.
  std::map<int, int> seen(const std::vector<TnxBaseFile*>& aFiles) {
    std::map<int, int> values;
    for (TnxBaseFile* file : aFiles)
      for (TnxBlockNumber n = 1; n < kBlocks; ++n) {
        TnxPinnedBlock pin([&](TnxReleaseMethod& r) { return manager_->GetBlock(file, nullptr, n, false, r); });
        ++values[pin.Block()[17]];
        pin.Release();
      }
    return values;
  }
  void closeTables(std::vector<TnxBaseFile*>& aFiles) {
    for (TnxBaseFile* file : aFiles) {
      manager_->RemoveFile(file);
      file->CloseFile();
      platform::TObject::free(file);
      files_.erase(std::find(files_.begin(), files_.end(), file));
    }
    aFiles.clear();
  }
};

TEST_F(FailedFlushReadTest, AReaderSeesTheWholeFailedCommitOrNoneOfIt) {
  std::vector<TnxBaseFile*> files;
  const std::uint64_t before = fs_.operationCount(Op::sync);
  ASSERT_EQ(commitFailingSync(0, files), 0);
  const int syncs = static_cast<int>(fs_.operationCount(Op::sync) - before);
  EXPECT_EQ(syncs, 5) << "the journal, three tables, the cleared flag";
  closeTables(files);
  int failed = 0;
  for (int nth = 1; nth <= syncs; ++nth) {
    SCOPED_TRACE(::testing::Message() << "sync " << nth << " of " << syncs);
    nxFatalError = false;
    fs_.remove("/db/1.n$2");
    const TnxResult code = commitFailingSync(nth, files);
    if (code != 0) ++failed;
    for (int pass = 0; pass < 2; ++pass) {
      const std::map<int, int> values = seen(files);
      EXPECT_EQ(values.size(), 1u) << "blocks of the commit " << (values.contains(0xEE) ? values.at(0xEE) : 0) << ", before it "
                                     << (values.contains(0) ? values.at(0) : 0);
      if (code == 0) {
        EXPECT_EQ(values.count(0), 0u) << "a commit that reported success";
      }
      manager_->Trim();  // what can go goes, and is read again
    }
    if (nxFatalError.load()) {
      // Closed and opened again, a table would read the disk: refused
      // until restart.
      std::vector<TnxBaseFile*> first{files.front()};
      files.erase(files.begin());
      closeTables(first);
      TnxOwned<TnxBaseFile> again(TnxBaseFile::Alloc(true, platform::fromUtf8(kTables[0]), manager_));
      nxtest::expectCode([&] { again->OpenFile(omReadWrite, smExclusive, false, false); }, 15443,
                         u"stays closed until the server is restarted");
    }
    closeTables(files);
  }
  EXPECT_GE(failed, 3);
}

INSTANTIATE_TEST_SUITE_P(Faults, CommitFaultTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& aInfo) { return std::string(aInfo.param.name); });

}  // namespace
