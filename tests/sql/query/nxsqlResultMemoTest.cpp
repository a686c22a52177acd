// Memo values of a statement's result: short ones are kept by the result
// itself (no link to the base row's BLOB), so a result held open reads the
// values it was filled with whatever later becomes of the base rows; a memo
// past the bound still reads through its link; a live result reads the
// base rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxseBlobEngineSegmented.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

// Longer than any value a result keeps, in either memo type (a wide memo
// holds two bytes a character).
const std::u16string kLong(TnxSegmentedBlobEngine::kHeldValueMax + 100, u'L');

class ResultKeptMemoTest : public sqlharness::SqlHarness {
 protected:
  // m: a short value, empty values, NULLs, a long value (never changed by
  // the cases) and Japanese text.
  void Fill() {
    Run(u"DROP TABLE m");
    Script(u"CREATE TABLE m (id INTEGER, n NCLOB, c CLOB)");
    Script(u"INSERT INTO m VALUES (1, 'alpha', 'beta')");
    Script(u"INSERT INTO m VALUES (2, '', '')");
    Script(u"INSERT INTO m VALUES (3, NULL, NULL)");
    Script(u"INSERT INTO m VALUES (4, '" + kLong + u"', '" + kLong + u"')");
    Script(u"INSERT INTO m VALUES (5, '基礎理論の問題', 'plain')");
  }

  // A query executed with its result held open, read later.
  struct Held {
    TnxAbstractStatement* s = nullptr;
    TnxSqlStatement* statement = nullptr;
    TnxAbstractCursor* cursor = nullptr;
    TnxOwned<TnxMemoryStream> stream{platform::create<TnxMemoryStream>()};
    ~Held() {
      if (s) TnxAbstractServerObject::Free(s);
    }
  };
  void Open(std::u16string_view aText, Held& aHeld, TnxOpenMode aMode = omReadOnly) {
    ASSERT_EQ(db_->StatementAlloc(aHeld.s, 0), 0);
    aHeld.statement = platform::objectAs<TnxSqlStatement>(aHeld.s);
    ASSERT_NE(aHeld.statement, nullptr);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    ASSERT_EQ(aHeld.statement->ssPrepare(stQuery, nxString(aText), prep.get()), 0);
    ASSERT_EQ(aHeld.statement->ssExec(aHeld.cursor, aMode, aHeld.stream.get()), 0);
    ASSERT_NE(aHeld.cursor, nullptr);
  }
  std::vector<std::string> Read(Held& aHeld) {
    TSqlOutcome out;
    ReadExecuted(db_, aHeld.statement, aHeld.cursor, *aHeld.stream, out);
    EXPECT_EQ(out.Code, 0) << out.Message;
    return sorted(out.Rows);
  }
};

TEST_F(ResultKeptMemoTest, AResultHeldOpenKeepsTheMemoValuesItWasFilledWith) {
  TnxAbstractSession* other = nullptr;
  ASSERT_EQ(engine_->SessionOpenEx(other, u"user", u"pw", u"other", 0, 47501), 0);
  struct FreeSession {
    TnxAbstractSession* s;
    ~FreeSession() { TnxAbstractServerObject::Free(s); }
  } freeOther{other};
  TnxAbstractDatabase* abstractDb = nullptr;
  ASSERT_EQ(other->DatabaseOpen(abstractDb, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  auto* otherDb = static_cast<TnxServerDatabase*>(abstractDb);

  const char16_t* const queries[] = {
      u"SELECT id, n, c FROM m",
      u"SELECT id, n, c FROM m ORDER BY id DESC",
      u"SELECT * FROM (SELECT id, n, c FROM m WHERE id > 0) d",
      u"SELECT id, n, c FROM m UNION ALL SELECT id + 10, c, n FROM m",
  };
  const char16_t* const changes[] = {
      u"UPDATE m SET n = 'changed', c = 'changed' WHERE id <> 4",
      u"UPDATE m SET n = NULL, c = NULL WHERE id <> 4",
      u"DELETE FROM m WHERE id <> 4",
  };
  for (const char16_t* query : queries) {
    for (const char16_t* change : changes) {
      for (const bool sameTransaction : {false, true}) {
        SCOPED_TRACE(platform::toUtf8(nxString(query)) + " / " + platform::toUtf8(nxString(change)) +
                     (sameTransaction ? " / in the result's transaction" : " / by another session"));
        Fill();
        const TSqlOutcome before = Run(query);
        ASSERT_EQ(before.Code, 0) << before.Message;
        ASSERT_GE(before.Rows.size(), 5u);
        if (sameTransaction) {
          ASSERT_EQ(db_->TransactionStart(false, false), 0);
        }
        {
          Held held;
          Open(query, held);
          const TSqlOutcome changed = sameTransaction ? Run(change, omReadWrite) : RunOn(otherDb, change, omReadWrite);
          ASSERT_EQ(changed.Code, 0) << changed.Message;
          EXPECT_NE(sorted(Run(query).Rows), sorted(before.Rows)) << "the change reached the base rows";
          EXPECT_EQ(Read(held), sorted(before.Rows));
        }
        if (sameTransaction) {
          ASSERT_EQ(db_->TransactionRollback(), 0);
        }
      }
    }
  }
}

// A result filled from changes its transaction then rolls back, or commits,
// reads what it was filled with: the values the rolled-back change wrote,
// not the ones the rollback brought back or a later change wrote.
TEST_F(ResultKeptMemoTest, AResultFilledInsideATransactionKeepsWhatItReadAfterTheTransactionEnds) {
  const char16_t* const query = u"SELECT id, n, c FROM m WHERE id = 1 OR id = 5";
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed, then changed again" : "rolled back");
    Fill();
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    ASSERT_EQ(Run(u"UPDATE m SET n = 'pending', c = 'pending too' WHERE id = 1", omReadWrite).Code, 0);
    ASSERT_EQ(Run(u"DELETE FROM m WHERE id = 5", omReadWrite).Code, 0);
    ASSERT_EQ(Run(u"INSERT INTO m VALUES (5, 'inserted', 'new')", omReadWrite).Code, 0);
    Held held;
    Open(query, held);
    if (commit) {
      ASSERT_EQ(db_->TransactionCommit(), 0);
      Script(u"UPDATE m SET n = 'later', c = 'later' WHERE id = 1 OR id = 5");
    } else {
      ASSERT_EQ(db_->TransactionRollback(), 0);
    }
    EXPECT_NE(sorted(Run(query).Rows), (std::vector<std::string>{"1|pending|pending too", "5|inserted|new"}));
    EXPECT_EQ(Read(held), (std::vector<std::string>{"1|pending|pending too", "5|inserted|new"}));
  }
}

TEST_F(ResultKeptMemoTest, ShortLongEmptyAndNullMemosReadBackInPlainAndLiveResults) {
  Fill();
  const std::string longText = platform::toUtf8(nxString(kLong));
  const std::vector<std::string> expected = {
      "1|alpha|beta", "2|NULL|NULL", "3|NULL|NULL", "4|" + longText + "|" + longText, "5|基礎理論の問題|plain"};
  // An empty memo is stored as NULL. The long memo reads through its link;
  // the others are kept. A live result keeps nothing.
  struct Case {
    const char16_t* text;
    TnxOpenMode mode;
    bool live;
    std::uint64_t kept;  // rows 1 and 5, two memos each
  };
  const Case cases[] = {{u"SELECT id, n, c FROM m", omReadOnly, false, 4},
                        {u"#L+ SELECT id, n, c FROM m", omReadWrite, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(nxString(c.text)));
    const std::uint64_t keptBefore = TnxSegmentedBlobEngine::HeldValuesMade();
    const TSqlOutcome out = Run(c.text, c.mode);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(out.Live, c.live) << out.Log;
    EXPECT_EQ(sorted(out.Rows), expected);
    EXPECT_EQ(TnxSegmentedBlobEngine::HeldValuesMade() - keptBefore, c.kept);
  }
}

TEST_F(ResultKeptMemoTest, AResultOf2000MemoRowsKeepsItsValuesInsteadOfALinkPerValue) {
  constexpr std::int32_t kRows = 2000;
  std::vector<std::vector<Variant>> ids;
  for (std::int32_t i = 1; i <= kRows; ++i) ids.push_back({Variant(i)});
  MakeTable(u"ids", {{u"id", nxtInt32}}, ids);
  Script(u"CREATE TABLE q (id INTEGER, n NCLOB, c CLOB)");
  Script(u"INSERT INTO q SELECT id, 'question ' || CAST(id AS VARCHAR(8)), 'note' FROM ids");
  const std::uint64_t linksBefore = TnxSegmentedBlobEngine::LinksMade();
  const std::uint64_t keptBefore = TnxSegmentedBlobEngine::HeldValuesMade();
  const TSqlOutcome out = Run(u"SELECT * FROM q");
  ASSERT_EQ(out.Code, 0) << out.Message;
  ASSERT_EQ(out.Rows.size(), std::size_t(kRows));
  EXPECT_EQ(out.Rows.front(), "1|question 1|note");
  EXPECT_EQ(out.Rows.back(), "2000|question 2000|note");
  EXPECT_EQ(TnxSegmentedBlobEngine::LinksMade() - linksBefore, 0u);
  EXPECT_EQ(TnxSegmentedBlobEngine::HeldValuesMade() - keptBefore, 2u * kRows);
}

// Each way a memo is stored (in its root, in one data segment, in a tree of
// segments) reads into the result as it is, up to the bound a result keeps
// and past it through a link, in either memo type; a derived table's kept
// values read into the outer result as they were kept.
TEST_F(ResultKeptMemoTest, EveryStoredShapeOfAMemoReadsIntoTheResultAsItIs) {
  constexpr std::uint32_t kMax = TnxSegmentedBlobEngine::kHeldValueMax;
  const auto text = [](std::size_t aLength) {
    std::u16string t;
    for (std::size_t i = 0; i < aLength; ++i) t.push_back(char16_t(u'a' + (i * 7 + i / 26) % 26));
    return t;
  };
  struct Case {
    std::size_t nLength;  // characters of the wide memo (two bytes each)
    std::size_t cLength;  // characters of the narrow memo
    std::uint64_t kept;   // of the row's two values
  };
  const Case cases[] = {
      {1, 1, 2},                    // in the root
      {5, 11, 2},                   // the most the root holds
      {6, 12, 2},                   // one data segment
      {300, 900, 2},                //
      {3000, 6000, 2},              // a tree of segments
      {kMax / 2, kMax, 2},          // the bound
      {kMax / 2 + 1, kMax + 1, 0},  // past it: links
      {kMax / 2 + 1, 40, 1},
  };
  for (const bool derived : {false, true}) {
    const char16_t* const query = derived ? u"SELECT * FROM (SELECT id, n, c FROM s) d" : u"SELECT id, n, c FROM s";
    for (const Case& c : cases) {
      SCOPED_TRACE(platform::toUtf8(nxString(query)) + " / " + std::to_string(c.nLength) + " / " +
                   std::to_string(c.cLength));
      Run(u"DROP TABLE s");
      Script(u"CREATE TABLE s (id INTEGER, n NCLOB, c CLOB)");
      const std::u16string n = text(c.nLength);
      const std::u16string v = text(c.cLength + 3).substr(3);
      Script(u"INSERT INTO s VALUES (1, '" + n + u"', '" + v + u"')");
      const std::uint64_t keptBefore = TnxSegmentedBlobEngine::HeldValuesMade();
      const TSqlOutcome out = Run(query);
      ASSERT_EQ(out.Code, 0) << out.Message;
      ASSERT_EQ(out.Rows.size(), 1u);
      EXPECT_EQ(out.Rows[0], "1|" + platform::toUtf8(nxString(n)) + "|" + platform::toUtf8(nxString(v)));
      if (!derived) {
        EXPECT_EQ(TnxSegmentedBlobEngine::HeldValuesMade() - keptBefore, c.kept);
      }
    }
  }
}

// A result table filled again for the next run of its text lets go of the
// values the last run kept: after many runs, prepared once or sent again as
// text, the values kept stay those of one run, and every run reads its own.
// A run whose rows are still read keeps its values.
TEST_F(ResultKeptMemoTest, AResultFilledAgainKeepsOnlyItsLastRunsValues) {
  Fill();
  constexpr int kRuns = 30;
  const char16_t* const query = u"SELECT id, n, c FROM m WHERE id <> 4";
  for (const bool prepared : {true, false}) {
    SCOPED_TRACE(prepared ? "prepared once" : "sent as text");
    Prepared statement;
    if (prepared) Prepare(query, statement);
    const auto runOnce = [&](int aRun) {
      const nxString value = u"run " + platform::fromUtf8(std::to_string(aRun));
      Script(u"UPDATE m SET n = '" + value + u"' WHERE id = 1");
      const TSqlOutcome out = prepared ? RunPrepared(db_, statement.Statement) : Run(query);
      ASSERT_EQ(out.Code, 0) << out.Message;
      EXPECT_EQ(sorted(out.Rows), (std::vector<std::string>{"1|" + platform::toUtf8(nxString(value)) + "|beta",
                                                             "2|NULL|NULL", "3|NULL|NULL", "5|基礎理論の問題|plain"}));
    };
    // A run may take a table an earlier one left: one run's values are the
    // most the values kept grew by in one run.
    const std::uint64_t before = TnxSegmentedBlobEngine::HeldBytesNow();
    const std::uint64_t madeBefore = TnxSegmentedBlobEngine::HeldValuesMade();
    std::int64_t oneRun = 0;
    for (int run = 10; run < 10 + kRuns; ++run) {
      const std::uint64_t runBefore = TnxSegmentedBlobEngine::HeldBytesNow();
      runOnce(run);
      oneRun = std::max(oneRun, std::int64_t(TnxSegmentedBlobEngine::HeldBytesNow() - runBefore));
    }
    ASSERT_GE(TnxSegmentedBlobEngine::HeldValuesMade() - madeBefore, std::uint64_t{4 * kRuns});
    EXPECT_LE(std::int64_t(TnxSegmentedBlobEngine::HeldBytesNow() - before), oneRun);
    if (!prepared) continue;
    // Held open while the statement runs again: the next run fills a table
    // of its own, and the held rows stay as they were filled.
    Held held;
    held.statement = statement.Statement;
    ASSERT_EQ(statement.Statement->ssExec(held.cursor, omReadOnly, held.stream.get()), 0);
    for (int run = 50; run < 55; ++run) runOnce(run);
    EXPECT_EQ(Read(held), (std::vector<std::string>{"1|run 39|beta", "2|NULL|NULL", "3|NULL|NULL",
                                                    "5|基礎理論の問題|plain"}));
    held.statement = nullptr;
  }
}

}  // namespace
