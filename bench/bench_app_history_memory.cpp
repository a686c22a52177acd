// Memory of one of the drill program's selector texts executed again and
// again through the client query, on a bank of 2,000 questions and N answer
// records (default 500,000) with a small block cache (default 10 MB), as a
// learner's long history meets the program's cache. Prints, after each
// execution, its rows, time and CPU time, the process's resident memory and
// its peak, the most pages the cache mapped during it and the image blocks
// it holds after it, and any failure; at the end the first and last resident
// figures and the peak.
// Usage: bench_app_history_memory [--answers N] [--runs K] [--cache MB]
//        [--text rate0..rate5|wrong1..wrong8|right1..right8|random1] [--sort]
//        [--temp MB] [--no-timeout] [--keep] [folder]
// --sort groups by sort where hashing would take a smaller history; --temp
// sets the temporary storage (0: none, images of temporary tables stay in
// memory); --no-timeout runs the statements without the client's time-out
// (on a loaded machine a long history's statement takes longer than it).
// A folder that holds a bank (qbnk.nx1) is used as it is and kept; else the
// bank is built in a new folder inside it (default $TMPDIR or /tmp), which
// --keep keeps.
#include <chrono>
#include <fstream>

#include "FormTessarineInt.h"
#include "benchAppSupport.h"
#include "nxdb.h"
#include "nxsqlEngine.h"
#include "nxsqlTableExp.h"
#include "nxsrServerEngine.h"

using namespace benchapp;

namespace {

// Resident and peak resident kilobytes of this process.
void residentKb(long& aNow, long& aPeak) {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  aNow = aPeak = 0;
  while (status >> key) {
    if (key == "VmRSS:" && status >> value) aNow = value;
    else if (key == "VmHWM:" && status >> value) aPeak = value;
    status.ignore(1 << 20, '\n');
  }
}

UnicodeString textNamed(const std::string& aName) {
  const auto item = [&](std::size_t aPrefix) { return std::atoi(aName.c_str() + aPrefix); };
  if (aName.rfind("rate", 0) == 0) return tessarine::RateStatement(item(4));
  if (aName.rfind("wrong", 0) == 0) return tessarine::CountStatement(false, item(5) - 1);
  if (aName.rfind("right", 0) == 0) return tessarine::CountStatement(true, item(5) - 1);
  return tessarine::RandomStatement(1, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int answers = 500000, runs = 50, cacheMb = 10;
  std::string textName = "rate4";
  bool keep = false;
  bool noTimeout = false;  // the statement without the client's time-out
  bool sortRoad = false;  // grouping by sort, never by hashing
  int tempMb = -1;        // the temporary storage: the engine's choice
  std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--answers" && i + 1 < argc) answers = std::atoi(argv[++i]);
    else if (arg == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (arg == "--cache" && i + 1 < argc) cacheMb = std::atoi(argv[++i]);
    else if (arg == "--text" && i + 1 < argc) textName = argv[++i];
    else if (arg == "--keep") keep = true;
    else if (arg == "--no-timeout") noTimeout = true;
    else if (arg == "--sort") sortRoad = true;
    else if (arg == "--temp" && i + 1 < argc) tempMb = std::atoi(argv[++i]);
    else base = arg;
  }
  nxdbClientLibraryInitialize();
  nxSQLLibraryInitialize();
  // A folder that already holds a bank is used as it is and kept.
  const bool reuse = std::filesystem::exists(base + "/qbnk.nx1");
  const std::string folder = reuse ? base : base + "/bench-app-history-memory-" + std::to_string(::getpid());
  if (reuse) {
    std::printf("the bank in %s\n", folder.c_str());
  } else {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::printf("building the bank: %d questions, %d answer records ...\n", gQuestions, answers);
    std::vector<Answer> history;
    const DateTime first = encodeDateTime(2023, 10, 1, 9, 0, 0, 0);
    for (int i = 0; i < answers; ++i)
      history.push_back({(i * 7919) % gQuestions + 1, i % 3 == 0 ? kTessWrongMark : kTessCorrectMark,
                         first + i * (500.0 / answers), encodeTime(0, i % 3, i % 60, 0)});
    buildBank(folder, makeQuestions(), history);
  }
  long rss0 = 0, peak0 = 0;
  residentKb(rss0, peak0);
  std::printf("built; resident %ld KB, peak %ld KB\n", rss0, peak0);
  {
    TnxOwned<TnxSqlEngine> sqlEngine(create<TnxSqlEngine>(nullptr));
    TnxOwned<TnxServerEngine> engine(create<TnxServerEngine>(nullptr));
    engine->SetTableExtension(kTessTableExtension);
    engine->SetSqlEngine(sqlEngine.get());
    engine->SetMaxRAM(cacheMb);
    engine->SetTempStoreSize(tempMb);
    engine->SetActive(true);
    if (sqlEngine->State() != nxsStarted) sqlEngine->SetActive(true);
    TnxOwned<TnxSession> session(create<TnxSession>(nullptr));
    session->SetServerEngine(engine.get());
    session->SetPassword(kTessPassword);
    TnxOwned<TnxDatabase> database(create<TnxDatabase>(nullptr));
    database->SetSession(session.get());
    database->SetAliasPath(fromUtf8(folder));
    database->Open();
    TnxOwned<TnxQuery> query(create<TnxQuery>(nullptr));
    query->SetDatabase(database.get());
    if (noTimeout) query->SetTimeout(0);
    const UnicodeString text = textNamed(textName);
    if (sortRoad) sqlEngine->Switches().GroupByHashing = false;
    std::printf("%s, %d MB cache: %s\n", textName.c_str(), cacheMb, toUtf8(text).c_str());
    long first = 0, last = 0, peak = 0;
    int failures = 0;
    TnxBufferManager* cache = engine->BufferManager();
    for (int r = 0; r < runs; ++r) {
      cache->ResetPeakMappedPages();
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = cpuMs();
      int rows = 0;
      std::string failure;
      try {
        query->Close();
        query->SQL().clear();
        query->SQL().add(text);
        query->Open();
        for (query->First(); !query->Eof(); query->Next()) ++rows;
        query->Close();
      } catch (const std::exception& e) {
        failure = e.what();
        ++failures;
      }
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      const double cpu = cpuMs() - c0;
      long rss = 0;
      residentKb(rss, peak);
      if (r == 0) first = rss;
      last = rss;
      std::size_t held = 0;
      {
        TnxPadlockGuard guard(cache->Padlock());
        held = cache->bmHeldImages.size();
      }
      std::printf("run %2d: %5d rows %8.1f ms (cpu %8.1f ms)  resident %8ld KB  peak %8ld KB  cache: %lld pages mapped "
                  "at most, %zu blocks held%s%s\n",
                  r + 1, rows, ms, cpu, rss, peak, static_cast<long long>(cache->PeakMappedPages()), held,
                  failure.empty() ? "" : "  FAILED: ", failure.c_str());
      std::fflush(stdout);
    }
    std::printf("resident after run 1 %ld KB, after run %d %ld KB (%+.1f %%), peak %ld KB, %d failed\n", first, runs,
                last, first ? (last - first) * 100.0 / first : 0.0, peak, failures);
    query.reset();
    database->Close();
  }
  if (!reuse && !keep) std::filesystem::remove_all(folder);
  if (keep) std::printf("the bank stays in %s\n", folder.c_str());
  nxSQLLibraryFinalize();
  nxdbClientLibraryFinalize();
  return 0;
}
