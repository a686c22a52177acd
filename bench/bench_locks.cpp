// Lock costs in one run, each against a peer, with the ratios printed:
// - an uncontended record lock taken and released in a table's lock
//   container, against a std::mutex lock/unlock pair;
// - a transaction holding one shared content link on a root table, started
//   and committed through its context, against SQLite's BEGIN, a SELECT
//   that takes the database's shared lock but reads no row (WHERE 0), and
//   COMMIT on an in-memory database: a lock and its release on both sides,
//   no read on either.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "nxllHandleTable.h"
#include "nxllMemoryManager.h"
#include "nxsrServerEngine.h"
#include "nxsrTableLockContainer.h"
#include "nxsrTimeoutHandling.h"
#include "plFaultFileSystem.h"

namespace {

void BM_RecordLock(benchmark::State& state) {
  TnxTableLockContainer* locks = platform::create<TnxTableLockContainer>();
  // The address of this static is a tag for the handle table; the same address has to be passed
  // again when the handle is removed.
  static const int kind = 0;
  // Registering the state pointer in the handle table yields the cursor ID that the lock container
  // keys its locks by.
  const TnxLockCursor cursor{nxHandleTable().Add(&state, &kind), nullptr};
  TnxRefNr refNr = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(locks->GetRecordLock(nullptr, cursor, refNr, false, nullptr));
    locks->ReleaseRecordLock(cursor, refNr, nullptr);
    // refNr cycles 1 to 1024: 1024 % 1024 + 1 gives 1 again, so the container is asked for
    // different records.
    refNr = refNr % 1024 + 1;
  }
  nxHandleTable().Remove(cursor.lcID, &kind);
  platform::TObject::free(locks);
}

void BM_StdMutex(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    // ClobberMemory keeps the compiler from dropping the empty critical section between lock and
    // unlock.
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}

// A link cursor that always reports the one context it was built with, so sbcBeginTransContentLock
// works within that context's transaction.
class BenchCursor : public TnxServerTransLinkCursor {
 public:
  explicit BenchCursor(TnxServerTransContext* aContext) : context_(aContext) {}
  TnxAbstractTransContext* sbcTransContext() override { return context_; }

 private:
  TnxServerTransContext* context_;
};

// An engine on an in-memory file system with one built and opened table.
struct EngineSetup {
  platform::FaultFileSystem fs;
  platform::FileSystem* previous = nullptr;
  TnxServerEngine* engine = nullptr;
  TnxServerFolder* folder = nullptr;
  TnxServerRootTable* table = nullptr;
  TnxAbstractSession* session = nullptr;
  TnxServerTransContext* context = nullptr;

  // The in-memory file system gets /tmp and /data and is made current before the engine is
  // created, so the table is built and opened in memory.
  EngineSetup() {
    nxsrServerEngineInitialize();
    fs.makeDirectory("/tmp");
    fs.makeDirectory("/data");
    previous = platform::setCurrentFileSystem(&fs);
    engine = platform::create<TnxServerEngine>(nullptr);
    engine->SetTempStorePath(u"/tmp");
    engine->SetMaxRAM(16);
    engine->SetActive(true);
    folder = platform::create<TnxServerFolder>(engine, u"/data", false);
    TnxServerDataDict* dict = platform::create<TnxServerDataDict>();
    dict->FieldsDescriptor()->AddField(u"ID", u"", nxtInt32, 0, 0, false);
    // Builds the persistent table "bench" with one Int32 field; the dictionary is freed once the
    // build is done.
    folder->sfTableBuild(false, u"bench", u"", false, dict, tsPersistent);
    platform::TObject::free(dict);
    folder->LockTables();
    table = platform::create<TnxServerRootTable>(folder, u"bench", omReadWrite, smShared, tsPersistent);
    bool readOnly = false;
    // If the files fail to open, the program aborts, since without an open table there is nothing
    // to lock.
    if (table->srtOpenFiles(nullptr, {}, false, TnxFileAttributes{}, readOnly) != 0) std::abort();
    // The counter raised here is lowered again in the destructor before the folder is freed.
    table->sbtLockIsInactive.fetch_add(1);
    folder->UnlockTables();
    engine->SessionOpen(session, u"bench", u"", u"bench", 0);
    TnxAbstractTransContext* c = nullptr;
    session->TransContextCreate(c, 0);
    context = static_cast<TnxServerTransContext*>(c);
  }
  // Teardown frees the context, lowers the counter, frees the folder and then the engine, and
  // restores the previous file system; the posix one is restored by passing nullptr.
  ~EngineSetup() {
    platform::TObject::free(context);
    table->sbtLockIsInactive.fetch_sub(1);
    platform::TObject::free(folder);
    platform::TObject::free(engine);
    platform::setCurrentFileSystem(previous == &platform::posixFileSystem() ? nullptr : previous);
    nxsrServerEngineFinalize();
  }
};

void BM_SharedTransaction(benchmark::State& state) {
  // The setup is built for each benchmark run, outside the timed loop.
  EngineSetup setup;
  BenchCursor cursor(setup.context);
  nxSetTimeout(0, true);
  for (auto _ : state) {
    // Each pass starts a transaction, takes one shared content lock on the root table and commits.
    setup.context->TransactionStart(false, false);
    benchmark::DoNotOptimize(
        cursor.sbcBeginTransContentLock(setup.context->Transaction(), setup.table, false, false, nullptr));
    setup.context->TransactionCommit();
  }
}

void BM_SqliteTransaction(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "INSERT INTO t VALUES(1, 42)", nullptr, nullptr, nullptr);
  sqlite3_stmt *begin = nullptr, *select = nullptr, *commit = nullptr;
  sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr);
  // WHERE 0 lets the SELECT take the shared lock without returning a row; a step that gives
  // anything but SQLITE_DONE marks the run as failed.
  sqlite3_prepare_v2(db, "SELECT v FROM t WHERE 0", -1, &select, nullptr);
  sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
  for (auto _ : state) {
    sqlite3_step(begin);
    sqlite3_reset(begin);
    if (sqlite3_step(select) != SQLITE_DONE) state.SkipWithError("the lock-only SELECT returned a row");
    sqlite3_reset(select);
    sqlite3_step(commit);
    sqlite3_reset(commit);
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(select);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

// CPU time per benchmark name (wall time means little on a shared machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by function name alone, since none of these benchmarks takes arguments.
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& r : aRuns)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        times[r.run_name.function_name] = r.GetAdjustedCPUTime();
  }
  std::map<std::string, double> times;
};

void printRatio(RatioReporter& aReporter, const char* aOurs, const char* aOther, const char* aWhat) {
  // operator[] yields 0 for a benchmark that did not run, for example one filtered out, so the
  // other > 0 test leaves that ratio unprinted.
  const double ours = aReporter.times[aOurs], other = aReporter.times[aOther];
  if (other > 0) std::printf("%s: %.2f (%.1f ns against %.1f ns)\n", aWhat, ours / other, ours, other);
}

}  // namespace

int main(int argc, char** argv) {
  nxMemoryManagerAttach();
  benchmark::RegisterBenchmark("RecordLock", BM_RecordLock);
  benchmark::RegisterBenchmark("StdMutex", BM_StdMutex);
  benchmark::RegisterBenchmark("SharedTransaction", BM_SharedTransaction);
  benchmark::RegisterBenchmark("SqliteTransaction", BM_SqliteTransaction);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  printRatio(reporter, "RecordLock", "StdMutex", "record lock take+release / std::mutex lock+unlock");
  printRatio(reporter, "SharedTransaction", "SqliteTransaction",
             "transaction with one shared content link / SQLite BEGIN+shared lock (SELECT ... WHERE 0)+COMMIT");
  benchmark::Shutdown();
  return 0;
}
