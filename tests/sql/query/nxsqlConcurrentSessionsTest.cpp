// Sessions on several threads reading and changing one table through SQL
// text at once: writers move value between rows, so every read inside a
// transaction (shared content lock or snapshot) must see the committed
// total and every row once. Lock requests wait their turn: every script
// succeeds, and no transaction keeps a lock past its end.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxTestWatchdog.h"

namespace {

using sqlharness::TSqlOutcome;

constexpr std::int32_t kSessionRows = 300;
constexpr std::int64_t kTotal = std::int64_t{kSessionRows} * 100;
// Each statement's deadline, beyond the watchdog's limit: lock requests
// wait for their turn and never run out first; a hang ends by the watchdog.
constexpr auto kStatementTimeoutMs = static_cast<std::uint32_t>(2 * nxtest::kWatchdogLimit.count());

struct SharedTable {
  const char* name;
  TnxBlockSize blockSize;
};

class ConcurrentSessionsTest : public sqlharness::SqlHarness, public ::testing::WithParamInterface<SharedTable> {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary({{u"id", nxtInt32}, {u"v", nxtInt32}}));
    dict->FilesDescriptor()->Files(0)->SetBlockSize(GetParam().blockSize);
    nxtest::addIndex(dict.get(), u"ById", idNone, {0});
    std::vector<std::vector<platform::Variant>> rows;
    for (std::int32_t id = 1; id <= kSessionRows; ++id) rows.push_back({platform::Variant(id), platform::Variant(100)});
    MakeTable(u"acct", dict.get(), rows);
  }

  // A session and database of its own for one thread.
  struct Client {
    TnxAbstractSession* session = nullptr;
    TnxServerDatabase* db = nullptr;
    ~Client() {
      if (session) TnxAbstractServerObject::Free(session);
    }
  };
  void Open(Client& aClient) {
    ASSERT_EQ(engine_->SessionOpenEx(aClient.session, u"user", u"pw", u"test", 0, 47501), 0);
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(aClient.session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    aClient.db = static_cast<TnxServerDatabase*>(db);
  }

  // What a read saw, or empty when it was whole.
  static std::string Check(const TSqlOutcome& aOut, bool aRows) {
    if (aOut.Code != 0) return "failed: " + aOut.Message;
    if (!aRows) {
      const std::string whole = std::to_string(kTotal) + "|" + std::to_string(kSessionRows);
      return aOut.Rows == std::vector<std::string>{whole} ? std::string() : "sum|count " + aOut.Rows.at(0);
    }
    if (aOut.Rows.size() != static_cast<std::size_t>(kSessionRows)) return "rows " + std::to_string(aOut.Rows.size());
    std::vector<bool> seen(kSessionRows + 1, false);
    std::int64_t sum = 0;
    for (const std::string& row : aOut.Rows) {
      const std::size_t bar = row.find('|');
      const std::int32_t id = std::stoi(row.substr(0, bar));
      if (id < 1 || id > kSessionRows || seen[id]) return "id " + std::to_string(id) + " twice or out of range";
      seen[id] = true;
      sum += std::stoll(row.substr(bar + 1));
    }
    return sum == kTotal ? std::string() : "row sum " + std::to_string(sum);
  }
};

TEST_P(ConcurrentSessionsTest, EveryReadInATransactionSeesTheCommittedTotal) {
  constexpr int kReaders = 8, kWriters = 4;
  constexpr int kReads = 150, kMoves = 40;
  std::vector<Client> clients(kReaders + kWriters);
  for (Client& c : clients) ASSERT_NO_FATAL_FAILURE(Open(c));
  std::atomic<int> commits{0}, writersLeft{kWriters};
  std::mutex faultsMutex;
  std::vector<std::string> faults;
  nxtest::runThreads(kReaders + kWriters, [&](int aIndex) {
    TnxServerDatabase* db = clients[static_cast<std::size_t>(aIndex)].db;
    // Every other session runs without a deadline: its lock requests are
    // refused at once instead of waiting, and it asks again.
    const bool waits = aIndex % 2 == 0;
    auto run = [db, waits](std::u16string_view aText) {
      return RunOn(db, aText, omReadOnly, waits ? kStatementTimeoutMs : 0);
    };
    auto refused = [waits](const TSqlOutcome& aOut) { return !waits && aOut.Code == nxErrLockTimeout; };
    if (aIndex < kReaders) {
      for (int i = 0; i < kReads || writersLeft.load() > 0;) {
        const bool snapshot = (i + aIndex) % 2 == 0, rows = i % 3 == 0;
        const nxString script = nxString(snapshot ? u"START TRANSACTION SNAPSHOT; " : u"START TRANSACTION; ") +
                                (rows ? u"SELECT id, v FROM acct" : u"SELECT SUM(v), COUNT(*) FROM acct") +
                                u"; COMMIT";
        const TSqlOutcome out = run(script);
        if (refused(out)) continue;  // no read
        ++i;
        std::string fault = Check(out, rows);
        if (out.Live) fault = "a live result";
        if (!fault.empty()) {
          std::lock_guard<std::mutex> lock(faultsMutex);
          faults.push_back(std::string(snapshot ? "snapshot " : "shared ") + fault);
        }
      }
      return;
    }
    // Moves k from one row to another in one transaction, which also adds
    // and removes a row of its own: the commit changes the table's header
    // too. A refused move goes back whole and is made again.
    std::uint32_t seed = 977u * static_cast<std::uint32_t>(aIndex);
    auto next = [&seed](std::uint32_t aRange) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % aRange;
    };
    for (int i = 0; i < kMoves; ++i) {
      const std::uint32_t from = 1 + next(kSessionRows), to = 1 + (from + next(kSessionRows - 1)) % kSessionRows, k = 1 + next(9);
      const nxString move = nxIntToStr(std::int32_t(k));
      const nxString passing = nxIntToStr(1000 * aIndex + i + kSessionRows + 1);
      const nxString script = u"START TRANSACTION; UPDATE acct SET v = v - " + move + u" WHERE id = " +
                              nxIntToStr(std::int32_t(from)) + u"; INSERT INTO acct VALUES (" + passing +
                              u", 7); UPDATE acct SET v = v + " + move + u" WHERE id = " +
                              nxIntToStr(std::int32_t(to)) + u"; DELETE FROM acct WHERE id = " + passing +
                              u"; COMMIT";
      TSqlOutcome out = run(script);
      while (refused(out)) out = run(script);
      EXPECT_EQ(out.Code, 0) << out.Message;
      if (out.Code == 0) ++commits;
    }
    --writersLeft;
  });
  EXPECT_TRUE(faults.empty()) << faults.size() << " reads not whole, first: " << faults.front();
  EXPECT_EQ(commits.load(), kWriters * kMoves);
  EXPECT_EQ(Check(Run(u"SELECT SUM(v), COUNT(*) FROM acct"), false), "");
}

INSTANTIATE_TEST_SUITE_P(Blocks, ConcurrentSessionsTest,
                         ::testing::Values(SharedTable{"blocks4k", nxbs4k}, SharedTable{"blocks64k", nxbs64k}),
                         [](const ::testing::TestParamInfo<SharedTable>& aInfo) { return aInfo.param.name; });

}  // namespace
