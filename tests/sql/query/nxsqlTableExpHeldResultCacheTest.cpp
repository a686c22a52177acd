// Results held open beside a table that fits in a small block cache: a
// result larger than the whole cache, plain or grouped by a sort, must not
// push the table's blocks out, so that a scan of the table run again reads
// no block from its file. The held result still reads back whole (its
// oldest blocks went to the temporary storage and come back).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using platform::Variant;

constexpr std::int32_t kHeldRows = 10000;

class HeldResultCacheTest : public sqlharness::SqlHarness {
 protected:
  HeldResultCacheTest() {
    cacheMB_ = 10;       // 2,560 blocks of 4 KB, as the program has
    tempStoreMB_ = 100;  // and room to park temporary blocks
  }
  void SetUp() override {
    SqlHarness::SetUp();
    // About 1,250 blocks: the table fits in the cache with room to spare.
    std::vector<std::vector<Variant>> rows;
    for (std::int32_t i = 0; i < kHeldRows; ++i)
      rows.push_back({Variant(i), Variant(i % 7), Variant(platform::fromUtf8(Text(i)))});
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    MakeTable(u"t", {{u"a", nxtInt32}, {u"g", nxtInt32}, {u"w", nxtWideString, 250}}, rows);
    ASSERT_EQ(db_->TransactionCommit(), 0);
  }
  // The text of row i's w.
  static std::string Text(std::int32_t i) { return "w" + std::to_string(i) + std::string(200, 'x'); }
  std::int64_t BlocksRead() { return engine_->BufferManager()->bmBlocksRead.load(); }
  // Blocks read from the files by a scan of every record of t.
  std::int64_t ScanReads() {
    const std::int64_t before = BlocksRead();
    const sqlharness::TSqlOutcome out = Run(u"SELECT count(*) FROM t WHERE w <> ''");
    EXPECT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Rows, std::vector<std::string>{std::to_string(kHeldRows)});
    return BlocksRead() - before;
  }
};

struct HeldCase {
  const char* name;
  const char16_t* text;
  bool hashGrouping;
};

TEST_F(HeldResultCacheTest, AResultHeldOpenLeavesTheTablesBlocksInTheCache) {
  // Each result takes about 3,700 blocks, more than the whole cache.
  const HeldCase cases[] = {
      {"plain", u"SELECT a, w, w AS w2, w AS w3 FROM t", true},
      {"grouped by a sort", u"SELECT a, max(w) AS w, min(w) AS w2, max(w) AS w3 FROM t GROUP BY a", false},
  };
  ScanReads();
  for (const HeldCase& c : cases) {
    SCOPED_TRACE(c.name);
    sql_->Switches().GroupByHashing = c.hashGrouping;
    ASSERT_EQ(ScanReads(), 0) << "the table is in the cache";
    TnxAbstractStatement* s = nullptr;
    ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
    auto* statement = platform::objectAs<TnxSqlStatement>(s);
    ASSERT_NE(statement, nullptr);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    ASSERT_EQ(statement->ssPrepare(stQuery, nxString(c.text), prep.get()), 0);
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(statement->ssExec(cursor, omReadOnly, stream.get()), 0);
    ASSERT_NE(cursor, nullptr);

    EXPECT_EQ(ScanReads(), 0) << "blocks of the table read again beside the held result";

    // The held result reads back whole, its parked blocks included.
    std::vector<std::string> rows;
    auto* proxyDb = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    {
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"held", nxString(), somReadOnly, false));
      for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next())
        rows.push_back(sqlharness::valueText(t->FieldNC(0)->GetValue()) + "|" +
                       sqlharness::valueText(t->FieldNC(1)->GetValue()) + "|" +
                       sqlharness::valueText(t->FieldNC(2)->GetValue()) + "|" +
                       sqlharness::valueText(t->FieldNC(3)->GetValue()));
    }
    nxReleaseDatabaseProxy(proxyDb);
    TnxAbstractServerObject::Free(s);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> expected;
    for (std::int32_t i = 0; i < kHeldRows; ++i) expected.push_back(std::to_string(i) + "|" + Text(i) + "|" + Text(i) + "|" + Text(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
