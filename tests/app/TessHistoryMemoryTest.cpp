// A selector text executed again and again on a bank whose answer history
// outgrows a small block cache: the grouping's temporary tables park their
// blocks in the temporary storage, and what the cache took for them goes
// back when the statement's tables go. Fifty executions give the same rows,
// and neither the process's memory nor the cache's own grow with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime answers it (its header is not always installed).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "FormTessarineInt.h"
#include "TessBankSchema.h"
#include "TessEngineSuite.h"
#include "TessStandIn.h"
#include "nxSQLLibrary.h"
#include "nxTestWatchdog.h"
#include "nxdb.h"
#include "nxdbClientLibrary.h"
#include "nxsqlEngine.h"
#include "nxsqlTableExp.h"
#include "nxsrServerEngine.h"
#include "nxsrTimeoutHandling.h"

using namespace platform;
using namespace tesstest;

namespace {

// The engine's clock stands still: no trim runs out of time and no
// statement times out, however slow the build.
std::uint64_t historyMemoryStillClock() { return 7000000; }

// Bytes the process holds: what the heap has handed out in the sanitizer
// build (its freed blocks wait in a quarantine that is no one's memory),
// else the resident pages.
std::int64_t processMemoryBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
#endif
}

class HistoryMemoryTest : public TessEngineSuite {
 protected:
  void SetUp() override {
    folder_ = (std::filesystem::temp_directory_path() / ("tess-history-memory-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    previousTicks_ = nxSetTickSource(&historyMemoryStillClock);
  }
  void TearDown() override {
    nxSetTickSource(previousTicks_);
    std::filesystem::remove_all(folder_);
  }

  std::string folder_;
  TnxTickSource previousTicks_ = nullptr;
};

TEST_F(HistoryMemoryTest, ARateSelectorRunFiftyTimesKeepsMemoryFlat) {
  nxtest::Watchdog watchdog(std::chrono::minutes(10), "ARateSelectorRunFiftyTimesKeepsMemoryFlat");
  // The bank's shape: 2,000 questions, each answered five times; every
  // third answer wrong. (The smallest history whose
  // grouping, with this cache, left blocks taken execution after execution.)
  constexpr int kQuestions = 2000, kAnswers = 10000;
  std::vector<Question> questions;
  for (int i = 0; i < kQuestions; ++i) {
    const TessCategory& c = kTessCategories[std::size_t(i % 23)];
    questions.push_back({i + 1, kTessExams[std::size_t(i % 34)], i % 80 + 1, c.name, c.number, c.major,
                         u"キーワード" + fromUtf8(std::to_string(i)), kTessChoices[std::size_t(i % 4)], Variant::null()});
  }
  std::vector<Answer> answers;
  std::map<int, std::pair<int, int>> tally;  // id: answers, wrong ones
  const DateTime first = encodeDateTime(2024, 10, 1, 9, 0, 0, 0);
  for (int i = 0; i < kAnswers; ++i) {
    const int id = (i * 7919) % kQuestions + 1;
    const bool wrong = i % 3 == 0;
    answers.push_back({id, wrong ? kTessWrongMark : kTessCorrectMark, first + i * 0.01, encodeTime(0, 0, i % 60, 0)});
    ++tally[id].first;
    tally[id].second += wrong;
  }
  buildBank(folder_, questions, answers);
  // The rate band of 60 % to 79 %.
  std::size_t expected = 0;
  for (const auto& [id, t] : tally) {
    const double rate = (1 - double(t.second) / t.first) * 100;
    expected += rate >= 60 && rate < 80;
  }
  ASSERT_GT(expected, 0u);

  TnxOwned<TnxSqlEngine> sqlEngine(create<TnxSqlEngine>(nullptr));
  TnxOwned<TnxServerEngine> engine(create<TnxServerEngine>(nullptr));
  engine->SetTableExtension(kTessTableExtension);
  engine->SetSqlEngine(sqlEngine.get());
  // A cache of 4 MB: the grouping's tables are a few times larger.
  engine->SetMaxRAM(4);
  engine->SetActive(true);
  if (sqlEngine->State() != nxsStarted) sqlEngine->SetActive(true);
  TnxOwned<TnxSession> session(create<TnxSession>(nullptr));
  session->SetServerEngine(engine.get());
  session->SetPassword(kTessPassword);
  TnxOwned<TnxDatabase> database(create<TnxDatabase>(nullptr));
  database->SetSession(session.get());
  database->SetAliasPath(fromUtf8(folder_));
  database->Open();
  TnxOwned<TnxQuery> query(create<TnxQuery>(nullptr));
  query->SetDatabase(database.get());
  // The road a long history takes: by sort through the grouping table.
  sqlEngine->Switches().GroupByHashing = false;
  TnxBufferManager* cache = engine->BufferManager();
  // Pages of the memory the cache took from the memory manager and keeps.
  auto cacheKeeps = [&] {
    TnxPadlockGuard guard(cache->Padlock());
    std::int64_t pages = cache->MappedPages();
    for (const auto& held : cache->bmHeldImages) pages += nxBlockPages(held.size);
    return pages;
  };
  constexpr int kWarmUp = 3;
  std::int64_t settled = 0, settledKeeps = 0;
  for (int run = 1; run <= 50; ++run) {
    SCOPED_TRACE("execution " + std::to_string(run));
    query->Close();
    query->SQL().clear();
    query->SQL().add(tessarine::RateStatement(4));
    std::size_t rows = 0;
    try {
      query->Open();
      for (query->First(); !query->Eof(); query->Next()) ++rows;
      query->Close();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    ASSERT_EQ(rows, expected);
    ASSERT_EQ(cache->ParkedImages(), 0) << "the statement's tables went";
    const std::int64_t memory = processMemoryBytes(), keeps = cacheKeeps();
    if (run == kWarmUp) {
      settled = memory;
      settledKeeps = keeps;
    }
    if (run > kWarmUp) {
      ASSERT_LE(memory, settled + settled / 10) << "memory after the warm-up " << settled;
      ASSERT_LE(keeps, settledKeeps + settledKeeps / 10) << "pages the cache kept after the warm-up " << settledKeeps;
    }
  }
  query.reset();
  database->Close();
}

}  // namespace
