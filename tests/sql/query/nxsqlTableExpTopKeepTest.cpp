// TOP n over an ORDER BY no index gives: the fill writes a row only while it
// is among the n (plus the skipped start) best so far. Every answer, hidden
// order columns and memo values included, equals the answer of the fill that
// writes every row and sorts them all; the rows written are counted in the
// plan log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsqlTableExp.h"
#include "nxseBlobEngineSegmented.h"

namespace {

using sqlharness::TSqlOutcome;

// Longer than a value a result keeps itself: read through its link.
const std::u16string kLongMemo(TnxSegmentedBlobEngine::kHeldValueMax + 50, u'M');

class TopKeepTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // k: no index. a repeats with NULLs, d repeats, s differs in case,
    // m and n memos (NULL, empty, short, one long).
    Script(u"CREATE TABLE k (id INTEGER, a INTEGER, d DOUBLE PRECISION, s VARCHAR(12), m CLOB, n NCLOB)");
    for (std::int32_t i = 1; i <= 60; ++i) {
      const auto num = [](std::int32_t v) { return platform::fromUtf8(std::to_string(v)); };
      const std::u16string a = i % 9 == 0 ? u"NULL" : num(i * 5 % 7);
      const std::u16string d = num(i % 4) + u".25";
      const std::u16string s = (i % 2 ? u"'b" : u"'B") + num(i % 5) + u"'";
      const std::u16string m = i % 11 == 0 ? u"NULL" : i % 13 == 0 ? u"''" : i == 17 ? u"'" + kLongMemo + u"'"
                                                                                     : u"'memo " + num(i) + u"'";
      const std::u16string n = i % 7 == 0 ? u"NULL" : u"'基礎" + num(i) + u"'";
      Script(u"INSERT INTO k VALUES (" + num(i) + u", " + a + u", " + d + u", " + s + u", " + m + u", " + n + u")");
    }
    Script(u"CREATE TABLE j (ja INTEGER, v INTEGER)");
    for (std::int32_t i = 0; i < 7; ++i)
      Script(u"INSERT INTO j VALUES (" + platform::fromUtf8(std::to_string(i)) + u", " +
             platform::fromUtf8(std::to_string(i * 3 % 5)) + u")");
  }
  void TearDown() override {
    nxSqlTopKeeperOn = true;
    SqlHarness::TearDown();
  }
  // aQuery prepared and run twice (the second run refills the first's
  // table), with aTop as its one parameter when not negative.
  std::vector<TSqlOutcome> Runs(const std::u16string& aQuery, std::int32_t aTop) {
    Prepared p;
    Prepare(aQuery, p);
    std::vector<TSqlOutcome> outs;
    if (!p.Statement) return outs;
    if (aTop >= 0) {
      TnxSqlParamList params(1);
      params[0].piParamType = nxptInput;
      params[0].piDataType = nxtInt32;
      const auto v = std::uint32_t(aTop);
      params[0].piData = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
      EXPECT_EQ(p.Statement->ssSetParams(params, nullptr), 0);
    }
    for (int run = 0; run < 2; ++run) outs.push_back(RunPrepared(db_, p.Statement));
    return outs;
  }
};

TEST_F(TopKeepTest, AnswersEqualTheFillThatWritesEveryRow) {
  struct Case {
    const char16_t* query;
    std::int32_t top;  // the parameter's value; -1 without one
  };
  const Case cases[] = {
      // Ties and NULLs of one key, both directions.
      {u"SELECT TOP 5 id, a, m FROM k ORDER BY a", -1},
      {u"SELECT TOP 5 id, a, m FROM k ORDER BY a DESC", -1},
      {u"SELECT TOP 8 id, a, n FROM k ORDER BY a NULLS LAST", -1},
      {u"SELECT TOP 8 id, a, n FROM k ORDER BY a DESC NULLS FIRST", -1},
      // NULLS ONLY and NO NULLS leave rows out.
      {u"SELECT TOP 3 id, a FROM k ORDER BY a NULLS ONLY", -1},
      {u"SELECT TOP 4 id, a, m FROM k ORDER BY a NO NULLS", -1},
      // Several keys; a key that is not selected; a text key and its case.
      {u"SELECT TOP 7 id, d, a, m, n FROM k ORDER BY d DESC, a, id DESC", -1},
      {u"SELECT TOP 6 id, m FROM k ORDER BY d, a DESC", -1},
      {u"SELECT TOP 6 * FROM k ORDER BY s", -1},
      {u"SELECT TOP 6 id, s FROM k ORDER BY s IGNORE CASE DESC", -1},
      // A computed key; a key by position.
      {u"SELECT TOP 6 id, m, n, (id - 30) * (id - 30) AS key FROM k ORDER BY key", -1},
      {u"SELECT TOP 4 a + 1, id, m FROM k ORDER BY 1 DESC", -1},
      // The long memo among the kept rows.
      {u"SELECT TOP 3 id, m, (id - 17) * (id - 17) AS r FROM k ORDER BY r", -1},
      // A start; none, few, more than all rows.
      {u"SELECT TOP 4, 6 id, a, m FROM k ORDER BY a, d", -1},
      {u"SELECT TOP 4, 70 id, a FROM k ORDER BY a", -1},
      {u"SELECT TOP 0 id, m FROM k ORDER BY a", -1},
      {u"SELECT TOP 1 id, m FROM k ORDER BY a DESC", -1},
      {u"SELECT TOP 100 id, a, m FROM k ORDER BY a, d", -1},
      {u"SELECT TOP ? id, a, m FROM k ORDER BY a DESC", 0},
      {u"SELECT TOP ? id, a, m FROM k ORDER BY a DESC", 9},
      {u"SELECT TOP ? id, a, m FROM k ORDER BY a DESC", 1000},
      // The fill that writes every row: PERCENT, DISTINCT, a computed memo.
      {u"SELECT TOP 10 PERCENT id, a FROM k ORDER BY a", -1},
      {u"SELECT DISTINCT TOP 3 a FROM k ORDER BY a DESC", -1},
      {u"SELECT TOP 3 id, m || 'x' AS mx FROM k ORDER BY a", -1},
      // A filter, a join, groups.
      {u"SELECT TOP 5 id, m FROM k WHERE a > 2 ORDER BY d DESC", -1},
      {u"SELECT TOP 6 k.id, j.v, k.m FROM k, j WHERE k.a = j.ja ORDER BY j.v DESC, k.d", -1},
      {u"SELECT TOP 3 a, COUNT(*) AS c FROM k GROUP BY a ORDER BY c DESC, a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    nxSqlTopKeeperOn = false;
    const std::vector<TSqlOutcome> every = Runs(c.query, c.top);
    nxSqlTopKeeperOn = true;
    const std::vector<TSqlOutcome> kept = Runs(c.query, c.top);
    ASSERT_EQ(every.size(), 2u);
    ASSERT_EQ(kept.size(), 2u);
    for (std::size_t run = 0; run < 2; ++run) {
      ASSERT_EQ(every[run].Code, 0) << every[run].Message;
      ASSERT_EQ(kept[run].Code, 0) << kept[run].Message;
      EXPECT_EQ(kept[run].AllRows, every[run].AllRows) << "run " << run;
    }
  }
}

TEST_F(TopKeepTest, OnlyRowsAmongTheBestSoFarAreWritten) {
  // k's rows come in id order: along id only the first n (plus the start)
  // are ever among the best; against it every row is.
  struct Case {
    const char16_t* query;
    const char* written;
  };
  const Case cases[] = {
      {u"#L+ SELECT TOP 3 id, m, n FROM k ORDER BY id", "Rows written: 3\n"},
      {u"#L+ SELECT TOP 3, 4 id, m FROM k ORDER BY id", "Rows written: 7\n"},
      {u"#L+ SELECT TOP 0 id, m FROM k ORDER BY id", "Rows written: 0\n"},
      {u"#L+ SELECT TOP 2 id, m FROM k ORDER BY id DESC", "Rows written: 60\n"},
      {u"#L+ SELECT TOP 10 PERCENT id, m FROM k ORDER BY id", "Rows written: 60\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.query));
    const TSqlOutcome out = Run(c.query);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_NE(out.Log.find(c.written), std::string::npos) << out.Log;
  }
}

}  // namespace
