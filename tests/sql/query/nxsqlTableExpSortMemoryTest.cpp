// A grouping by sort over an answer history many times the block cache:
// its grouping table, sort runs and key containers go through the cache, and
// the cache's mapped pages stay within twice its budget however many blocks
// the sort cannot evict at a time. The clock stands still (a trim's time
// limits never run out), so the bound holds for the work alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExp.h"
#include "nxsrTimeoutHandling.h"

namespace {

using platform::Variant;

std::uint64_t sortMemoryStillClock() { return 5000000; }

class SortedGroupCacheTest : public sqlharness::SqlHarness {
 protected:
  SortedGroupCacheTest() {
    cacheMB_ = 10;
    tempStoreMB_ = 100;
  }
  void SetUp() override {
    previousTicks_ = nxSetTickSource(&sortMemoryStillClock);
    SqlHarness::SetUp();
  }
  void TearDown() override {
    SqlHarness::TearDown();
    nxSetTickSource(previousTicks_);
  }

  TnxTickSource previousTicks_ = nullptr;
};

TEST_F(SortedGroupCacheTest, GroupingByASortOfManyRowsStaysWithinTwiceTheCacheBudget) {
  // The answer history's shape: 2,000 questions, each answered 50 times
  // (10 in the sanitizer build, where the same cache shows the same fault).
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::int32_t kRows = 20000;
#else
  constexpr std::int32_t kRows = 100000;
#endif
  constexpr std::int32_t kQuestions = 2000;
  std::int32_t firstWrong = 0;
  std::vector<std::vector<Variant>> rows;
  rows.reserve(kRows);
  for (std::int32_t i = 0; i < kRows; ++i) {
    const std::int32_t id = 1 + (i * 7919) % kQuestions;
    rows.push_back({Variant(id), Variant(nxString(id % 2 ? u"令和5年度 春期" : u"令和4年度 秋期")), Variant(id % 80),
                    Variant(nxString(u"分類") + platform::fromUtf8(std::to_string(id % 23))),
                    Variant(nxString(u"キーワード") + platform::fromUtf8(std::to_string(id))), Variant(i % 3 == 0 ? 1 : 0)});
    firstWrong += id == 1 && i % 3 == 0;
  }
  // One transaction: a commit per row would copy the test file system's
  // files again and again.
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  MakeTable(u"answers",
            {{u"id", nxtInt32},
             {u"exam_name", nxtWideString, 40},
             {u"number", nxtInt32},
             {u"category", nxtWideString, 60},
             {u"keyword", nxtWideString, 100},
             {u"mis", nxtInt32}},
            rows);
  ASSERT_EQ(db_->TransactionCommit(), 0);
  rows.clear();
  sql_->Switches().GroupByHashing = false;
  TnxBufferManager* cache = engine_->BufferManager();
  cache->ResetPeakMappedPages();
  const sqlharness::TSqlOutcome out =
      Run(u"SELECT id,count(id) as ansa,sum(mis) as misa FROM answers group by id,exam_name,number,category,keyword");
  ASSERT_EQ(out.Code, 0) << out.Message;
  ASSERT_EQ(out.Rows.size(), std::size_t{kQuestions});
  EXPECT_EQ(out.Rows[0], "1|" + std::to_string(kRows / kQuestions) + "|" + std::to_string(firstWrong));
  EXPECT_LE(cache->PeakMappedPages(), 2 * cache->MappedBudget())
      << "mapped pages at most, against a budget of " << cache->MappedBudget();
}

}  // namespace
