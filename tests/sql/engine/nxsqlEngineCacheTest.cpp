// Compiled trees kept by the SQL engine for texts run again: a text keeps
// its tree from its first run on, texts run once do not push out the trees of
// texts run again, the same text gives the same rows from the
// kept tree, the trees stay within their bound in bytes, a schema change (by
// this session or another) frees them and makes the text compile anew,
// parameters take their new values, and a text that failed is not kept.
// A prepared statement run again with new parameters: the cursor held from
// the run before stays as it was, the result's field definitions and its
// stored dictionary stay the same, a schema change between the runs binds
// anew, and a failure reads as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "nxClientTestKit.h"
#include "nxSQLLibrary.h"
#include "nxllMemoryManager.h"
#include "nxllMemoryManagerImpl.h"
#include "nxdb.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlEngine.h"
#include "nxsqlTableExpSelect.h"

using namespace platform;

namespace nxsqlenginecachetest {

class KeptTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
  KeptTreeTest() { nxdbConversionInitialize(); }
  ~KeptTreeTest() override { nxdbConversionFinalize(); }
  void SetUp() override {
    sql_ = create<TnxSqlEngine>(nullptr);
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(sql_);
    kit.engine->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    db = kit.Database();
    db->Open();
    MakeTable();
  }
  virtual void MakeTable() {
    Exec(db, u"CREATE TABLE t (a INTEGER, b VARCHAR(10))");
    Exec(db, u"INSERT INTO t (a, b) VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four')");
  }
  void TearDown() override {
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) TObject::free(*it);
    datasets_.clear();
    if (db2_) {
      db2_->Close();
      TObject::free(std::exchange(db2_, nullptr));
    }
    if (session2_) TObject::free(std::exchange(session2_, nullptr));
    if (db) db->Close();
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(nullptr);
    TObject::free(std::exchange(sql_, nullptr));
  }
  TnxQuery* Query(TnxDatabase* aDb, const nxString& aSql) {
    TnxQuery* q = create<TnxQuery>(nullptr);
    datasets_.push_back(q);
    q->SetName(u"q" + nxIntToStr(std::int32_t(datasets_.size())));
    q->SetDatabase(aDb);
    q->SQL().setText(aSql);
    return q;
  }
  void Exec(TnxDatabase* aDb, const nxString& aSql) { Query(aDb, aSql)->ExecSQL(); }
  // The count of kept trees while a statement of aSql is prepared (it takes
  // its text's tree, when kept); the statement is unprepared after.
  std::int32_t KeptWhilePrepared(const nxString& aSql) {
    TnxQuery* q = Query(db, aSql);
    q->Prepare();
    const std::int32_t kept = sql_->KeptTreeCount();
    q->Unprepare();
    return kept;
  }
  // Every row of aSql, its fields joined by "|".
  std::vector<std::string> Rows(TnxDatabase* aDb, const nxString& aSql) {
    TnxQuery* q = Query(aDb, aSql);
    q->Open();
    std::vector<std::string> rows;
    for (q->First(); !q->Eof(); q->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < q->Fields().Count(); ++i)
        row += (i ? "|" : "") + toUtf8(q->Fields()[i]->AsString());
      rows.push_back(row);
    }
    q->Close();
    return rows;
  }
  // A database of a second session on the same folder.
  TnxDatabase* SecondDatabase() {
    session2_ = create<TnxSession>(nullptr);
    session2_->SetName(u"nxSession2");
    session2_->SetServerEngine(kit.engine);
    db2_ = create<TnxDatabase>(nullptr);
    db2_->SetName(u"nxDatabase2");
    db2_->SetSession(session2_);
    db2_->SetAliasPath(u"/data");
    db2_->Open();
    return db2_;
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  std::vector<TnxDataset*> datasets_;
  TnxSession* session2_ = nullptr;
  TnxDatabase* db2_ = nullptr;
};

const char16_t kSelect[] = u"SELECT a, b FROM t WHERE a >= 2 ORDER BY a";

TEST_F(KeptTreeTest, TheSameTextTwiceGivesTheSameRowsFromTheKeptTree) {
  const std::vector<std::string> expected{"2|two", "3|three", "4|four"};
  sql_->ClearKeptTrees();
  EXPECT_EQ(Rows(db, kSelect), expected);
  // The statement of the first run is freed: its tree waits for the text.
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  EXPECT_GT(sql_->KeptTreeBytes(), 0);
  EXPECT_EQ(Rows(db, kSelect), expected);
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  TnxQuery* prepared = Query(db, kSelect);
  prepared->Prepare();
  EXPECT_EQ(sql_->KeptTreeCount(), 0) << "the second statement took the kept tree";
  prepared->Open();
  std::vector<std::string> rows;
  for (prepared->First(); !prepared->Eof(); prepared->Next())
    rows.push_back(toUtf8(prepared->Fields()[0]->AsString()) + "|" + toUtf8(prepared->Fields()[1]->AsString()));
  EXPECT_EQ(rows, expected);
  prepared->Close();
  prepared->Unprepare();
  EXPECT_EQ(sql_->KeptTreeCount(), 1);
  // Changed rows are read afresh by the kept tree.
  Exec(db, u"UPDATE t SET b = 'TWO' WHERE a = 2");
  Exec(db, u"DELETE FROM t WHERE a = 4");
  EXPECT_EQ(Rows(db, kSelect), (std::vector<std::string>{"2|TWO", "3|three"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Rows(db, kSelect), (std::vector<std::string>{"2|TWO", "3|three"}));
}

TEST_F(KeptTreeTest, ASchemaChangeMakesTheTextCompileAnew) {
  struct Case {
    const char* name;
    std::vector<const char16_t*> change;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"a column added", {u"ALTER TABLE t ADD c INTEGER", u"UPDATE t SET c = a * 10"}, {"3|three|30", "4|four|40"}},
      {"dropped and made again",
       {u"DROP TABLE t", u"CREATE TABLE t (b VARCHAR(10), a INTEGER)", u"INSERT INTO t (a, b) VALUES (3, 'x'), (9, 'y')"},
       {"x|3", "y|9"}},
      {"an index created", {u"CREATE INDEX ta ON t (a)"}, {"3|three", "4|four"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(db, u"DROP TABLE t");
    MakeTable();
    const nxString text = u"SELECT * FROM t WHERE a >= 3 ORDER BY a";
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, text), (std::vector<std::string>{"3|three", "4|four"}));
    ASSERT_GE(sql_->KeptTreeCount(), 1);
    for (const char16_t* change : c.change) Exec(db, change);
    EXPECT_EQ(Rows(db, text), c.rows);
    EXPECT_EQ(Rows(db, text), c.rows);
  }
}

TEST_F(KeptTreeTest, ASchemaChangeOutsideSqlFreesTheKeptTrees) {
  sql_->ClearKeptTrees();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  ASSERT_EQ(db->AbstractDatabase()->TableRename(u"t", u"t2", u""), 0u);
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
  EXPECT_EQ(sql_->KeptTreeBytes(), 0) << "the stale tree is freed at the change, not at the next prepare";
  EXPECT_FALSE(nxtest::clientErrorMessage([&] { Rows(db, kSelect); }).empty());
  EXPECT_EQ(Rows(db, u"SELECT a, b FROM t2 WHERE a >= 2 ORDER BY a").size(), 3u);
}

TEST_F(KeptTreeTest, TheNewIndexIsUsedByTheTextRunAgain) {
  const nxString text = u"SELECT b FROM t WHERE a = 3";
  TnxQuery* q = Query(db, text);
  q->Open();
  EXPECT_EQ(q->RecordsRead(), 4) << "no index: every record is read";
  q->Close();
  Exec(db, u"CREATE INDEX ta ON t (a)");
  TnxQuery* again = Query(db, text);
  again->Open();
  EXPECT_EQ(again->RecordCount(), 1);
  EXPECT_EQ(again->RecordsRead(), 1) << "the range on the new index reads one record";
  again->Close();
}

TEST_F(KeptTreeTest, AnotherSessionKeepsItsOwnTreesAndItsSchemaChangesCount) {
  TnxDatabase* other = SecondDatabase();
  sql_->ClearKeptTrees();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  // The other database does not take this database's tree: its own first
  // run compiles and keeps a tree of its own beside it.
  TnxQuery* q = Query(other, kSelect);
  q->Prepare();
  EXPECT_EQ(sql_->KeptTreeCount(), 1);
  q->Open();
  EXPECT_EQ(q->RecordCount(), 3);
  q->Close();
  q->Unprepare();
  EXPECT_EQ(sql_->KeptTreeCount(), 2);
  EXPECT_EQ(Rows(other, kSelect).size(), 3u);
  EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  EXPECT_EQ(sql_->KeptTreeCount(), 2);
  // A column added through the other session is seen by this one.
  Exec(other, u"ALTER TABLE t ADD c INTEGER");
  Exec(other, u"UPDATE t SET c = 7 WHERE a = 2");
  EXPECT_EQ(Rows(db, u"SELECT * FROM t WHERE a = 2"), (std::vector<std::string>{"2|two|7"}));
  EXPECT_EQ(Rows(db, kSelect), (std::vector<std::string>{"2|two", "3|three", "4|four"}));
}

TEST_F(KeptTreeTest, ParametersTakeTheirNewValues) {
  const nxString text = u"SELECT b FROM t WHERE a = :a OR b = :b";
  const struct {
    std::int32_t a;
    const char16_t* b;
    std::vector<std::string> rows;
  } cases[] = {{1, u"none", {"one"}}, {2, u"four", {"two", "four"}}, {9, u"three", {"three"}}, {9, u"none", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a);
    TnxQuery* q = Query(db, text);
    q->ParamByName(u"a").SetAsInteger(c.a);
    q->ParamByName(u"b").SetAsString(c.b);
    q->Open();
    std::vector<std::string> rows;
    for (q->First(); !q->Eof(); q->Next()) rows.push_back(toUtf8(q->Fields()[0]->AsString()));
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    q->Close();
  }
}

TEST_F(KeptTreeTest, AKeptTreeTakesParametersOfOtherTypes) {
  // Each run takes the tree the run before kept, with parameters of other
  // types: in the condition, and as a column whose type the parameter gives.
  const nxString text = u"SELECT :p AS v, b FROM t WHERE a = :a";
  const struct {
    const char* name;
    void (*set)(TnxQuery&);
    std::string row;
  } cases[] = {
      {"integers", [](TnxQuery& q) { q.ParamByName(u"p").SetAsInteger(7); q.ParamByName(u"a").SetAsInteger(2); },
       "7|two"},
      {"a text and a float",
       [](TnxQuery& q) { q.ParamByName(u"p").SetAsWideString(u"long text"); q.ParamByName(u"a").SetAsFloat(3.0); },
       "long text|three"},
      {"a float and a large integer",
       [](TnxQuery& q) { q.ParamByName(u"p").SetAsFloat(2.5); q.ParamByName(u"a").SetAsLargeInt(4); },
       "2.5|four"},
      {"a short text and a small integer",
       [](TnxQuery& q) { q.ParamByName(u"p").SetAsString(u"x"); q.ParamByName(u"a").SetAsSmallInt(1); },
       "x|one"},
  };
  sql_->ClearKeptTrees();
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(sql_->KeptTreeCount(), pass == 0 && &c == cases ? 0 : 1);
      TnxQuery* q = Query(db, text);
      c.set(*q);
      q->Open();
      std::vector<std::string> rows;
      for (q->First(); !q->Eof(); q->Next())
        rows.push_back(toUtf8(q->Fields()[0]->AsString()) + "|" + toUtf8(q->Fields()[1]->AsString()));
      EXPECT_EQ(rows, std::vector<std::string>{c.row});
      q->Close();
      q->Unprepare();
    }
}

TEST_F(KeptTreeTest, ATextThatFailedIsNotKept) {
  sql_->ClearKeptTrees();
  // Fails in binding: the column does not exist yet.
  const nxString missing = u"SELECT c FROM t WHERE a = 1";
  EXPECT_FALSE(nxtest::clientErrorMessage([&] { Rows(db, missing); }).empty());
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
  // Fails in parsing.
  EXPECT_FALSE(nxtest::clientErrorMessage([&] { Rows(db, u"SELECT a FROM t WHERE"); }).empty());
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
  // Fails while running.
  const nxString failing = u"SELECT a / (a - 2) FROM t";
  EXPECT_FALSE(nxtest::clientErrorMessage([&] { Rows(db, failing); }).empty());
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
  // Once the column exists the text runs.
  Exec(db, u"ALTER TABLE t ADD c VARCHAR(5)");
  Exec(db, u"UPDATE t SET c = 'c1' WHERE a = 1");
  EXPECT_EQ(Rows(db, missing), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(Rows(db, missing), (std::vector<std::string>{"c1"}));
}

TEST_F(KeptTreeTest, OnlyPlainStatementsAreKept) {
  sql_->ClearKeptTrees();
  // A live result, a script, a schema change: none is kept.
  TnxQuery* live = Query(db, kSelect);
  live->SetRequestLive(true);
  live->Open();
  live->Close();
  Exec(db, u"INSERT INTO t (a, b) VALUES (5, 'five'); INSERT INTO t (a, b) VALUES (6, 'six')");
  Exec(db, u"CREATE TABLE u (x INTEGER)");
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
  for (int run = 0; run < 2; ++run) {
    Exec(db, u"INSERT INTO u (x) VALUES (1)");
    Exec(db, u"UPDATE u SET x = x + 1");
    Exec(db, u"DELETE FROM u WHERE x > 5");
  }
  EXPECT_EQ(sql_->KeptTreeCount(), 3);
  // A data change with a query inside is not kept (its query holds tables).
  for (int i = 0; i < 3; ++i) Exec(db, u"INSERT INTO u (x) SELECT a FROM t WHERE a = 1");
  EXPECT_EQ(sql_->KeptTreeCount(), 3);
  // A view made by a statement drops what was kept.
  Exec(db, u"CREATE VIEW v AS SELECT a FROM t");
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
  EXPECT_EQ(Rows(db, u"SELECT * FROM u ORDER BY x"), (std::vector<std::string>{"1", "1", "1", "2", "3"}));
}

TEST_F(KeptTreeTest, TreesOfAClosedDatabaseAndAStoppedEngineAreDropped) {
  sql_->ClearKeptTrees();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  db->Close();
  db->Open();
  // The closed database's tree is not taken by the new one; it goes.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  EXPECT_EQ(sql_->KeptTreeCount(), 1);
  sql_->SetActive(false);
  EXPECT_EQ(sql_->KeptTreeCount(), 0);
}

TEST_F(KeptTreeTest, TheTreesOfADatabaseGoWhenItCloses) {
  sql_->ClearKeptTrees();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  TnxDatabase* other = SecondDatabase();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(other, u"SELECT a FROM t WHERE a = 1").size(), 1u);
  ASSERT_EQ(sql_->KeptTreeCount(), 2);
  const std::int64_t both = sql_->KeptTreeBytes();
  // The second session closes: its tree goes now, not at the next preparation.
  other->Close();
  EXPECT_EQ(sql_->KeptTreeCount(), 1);
  EXPECT_LT(sql_->KeptTreeBytes(), both);
  EXPECT_GT(sql_->KeptTreeBytes(), 0);
  db->Close();
  EXPECT_EQ(sql_->KeptTreeBytes(), 0);
}

// A SELECT of about aBytes characters whose text differs by aIndex; it
// finds no row.
nxString LongSelect(int aIndex, int aBytes) {
  nxString s = u"SELECT a, b FROM t WHERE a = " + nxIntToStr(-1 - aIndex);
  for (int k = 0; std::int32_t(s.size()) < aBytes; ++k)
    s += u" OR (a = " + nxIntToStr((aIndex + 1) * 1000 + k) + u" AND b <> 'v" + nxIntToStr(k) + u"')";
  return s;
}

TEST_F(KeptTreeTest, ATextIsKeptFromItsFirstRunAndTextsRunOnceDoNotPushOutTheOthers) {
  // A budget of 128 MB leaves the trees 1 MB: about a dozen of the texts
  // below.
  db->Close();
  kit.engine->SetActive(false);
  kit.engine->SetMaxRAM(128);
  kit.engine->SetActive(true);
  db->Open();
  sql_->ClearKeptTrees();
  // The first run keeps its tree; the second takes it.
  const nxString again = LongSelect(500, 1200);
  EXPECT_EQ(Rows(db, again).size(), 0u);
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  TnxQuery* q = Query(db, again);
  q->Prepare();
  EXPECT_EQ(sql_->KeptTreeCount(), 0) << "the second run takes the tree of the first";
  q->Open();
  EXPECT_EQ(q->RecordCount(), 0);
  q->Close();
  q->Unprepare();
  ASSERT_EQ(sql_->KeptTreeCount(), 1);
  // Far more texts run once than the bound holds: they push out one
  // another, not the tree of the text run again.
  std::int32_t most = 0;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Rows(db, LongSelect(i, 1200)).size(), 0u);
    most = std::max(most, sql_->KeptTreeCount());
  }
  ASSERT_LT(most, 40) << "the bytes bound the trees";
  const std::int32_t kept = sql_->KeptTreeCount();
  EXPECT_EQ(KeptWhilePrepared(again), kept - 1) << "the text run again still has its tree";
  // The newest text run once is kept, the oldest went.
  EXPECT_EQ(KeptWhilePrepared(LongSelect(39, 1200)), kept - 1);
  EXPECT_EQ(KeptWhilePrepared(LongSelect(0, 1200)), kept) << "the oldest text run once lost its tree";
}

TEST_F(KeptTreeTest, TheKeptTreesStayWithinTheirBytes) {
  // A budget of 128 MB leaves the trees 1 MB.
  db->Close();
  kit.engine->SetActive(false);
  kit.engine->SetMaxRAM(128);
  kit.engine->SetActive(true);
  db->Open();
  const std::int64_t bound = TnxSqlEngine::KeptTreeByteLimit(kit.engine->GetMemoryBudget());
  ASSERT_EQ(bound, std::int64_t{1} << 20);
  sql_->ClearKeptTrees();
  std::int32_t most = 0;
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const nxString text = LongSelect(i, 1200);
    for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, text).size(), 0u);
    EXPECT_LE(sql_->KeptTreeBytes(), bound);
    most = std::max(most, sql_->KeptTreeCount());
  }
  EXPECT_GE(most, 2) << "some trees are kept";
  EXPECT_LT(most, 24) << "the bytes bound them before the count does";
  // The newest text is among those kept; the oldest went first.
  EXPECT_EQ(Rows(db, LongSelect(23, 1200)).size(), 0u);
  const std::int32_t before = sql_->KeptTreeCount();
  EXPECT_EQ(KeptWhilePrepared(LongSelect(23, 1200)), before - 1);
  EXPECT_EQ(KeptWhilePrepared(LongSelect(0, 1200)), before);
  // A tree larger than the whole bound is not kept.
  const nxString huge = LongSelect(99, 12000);
  for (int run = 0; run < 3; ++run) EXPECT_EQ(Rows(db, huge).size(), 0u);
  EXPECT_LE(sql_->KeptTreeBytes(), bound);
}

// What the engine's allocator and the system heap hold in use, once the
// allocator gave back what it keeps for reuse: a kept tree's nodes, names,
// lists and texts come from the one or the other.
std::int64_t BytesInUse() {
  nxRequestMemoryCleanup();
  TnxMemoryStatistics stats{};
  if (TnxMemoryManagerImpl* manager = nxStandardMemoryManager()) manager->statistics(stats);
  std::int64_t heap = 0;
#if defined(__GLIBC__)
  const struct mallinfo2 info = mallinfo2();
  heap = std::int64_t(info.uordblks) + std::int64_t(info.hblkhd);
#endif
  return stats.msInUse + heap;
}

// The text of each shape a tree takes, made distinct by aIndex.
nxString ShapeText(int aShape, int aIndex) {
  const nxString n = nxIntToStr(aIndex);
  nxString s;
  switch (aShape) {
    case 0:
      return u"SELECT a, b FROM t WHERE a >= " + n + u" ORDER BY a";
    case 1:
      s = u"SELECT ";
      for (int k = 0; k < 200; ++k) s += (k ? u", a + " : u"a + ") + nxIntToStr(k) + u" AS c" + nxIntToStr(k);
      return s + u" FROM t WHERE a = " + n;
    case 2:
      s = u"SELECT a FROM t WHERE a = " + n;
      for (int k = 0; k < 150; ++k) s += u" OR a = " + nxIntToStr(1000 + k);
      return s;
    case 3:
      return u"SELECT x.a, y.b, z.a FROM t x JOIN t y ON x.a = y.a LEFT JOIN t z ON z.a = y.a + " + n +
             u" WHERE x.b <> 'q' ORDER BY x.a";
    case 4:
      return u"SELECT a, (SELECT MAX(u.b) FROM t u WHERE u.a < t.a) FROM t WHERE a IN (SELECT a FROM t WHERE b <> 'x" +
             n + u"') AND EXISTS (SELECT 1 FROM t v WHERE v.a = t.a + " + n + u")";
    case 5:
      return u"INSERT INTO t (a, b) VALUES (" + nxIntToStr(100 + aIndex) + u", 'x')";
    default:
      return u"UPDATE t SET b = 'y' WHERE a = " + nxIntToStr(1000 + aIndex);
  }
}

// The bytes a kept tree is counted at are within a quarter of what freeing
// it gives back, for every shape: a long select list or sub-queries hold
// nodes a walk of the tree does not reach.
TEST_F(KeptTreeTest, AKeptTreesEstimateIsWithinAQuarterOfWhatItHolds) {
#if NX_SYSTEM_HEAP || !defined(__GLIBC__)
  GTEST_SKIP() << "the system heap alone keeps no count of the engine's bytes in use";
#endif
  // A budget of 2 GB leaves the trees 16 MB: every tree of a shape is kept.
  db->Close();
  kit.engine->SetActive(false);
  kit.engine->SetMaxRAM(2048);
  kit.engine->SetActive(true);
  db->Open();
  constexpr int kCopies = 8;
  const char* const names[] = {"short query", "200 columns", "150 OR terms", "joins", "sub-queries", "INSERT", "UPDATE"};
  for (int shape = 0; shape < 7; ++shape) {
    SCOPED_TRACE(names[shape]);
    sql_->ClearKeptTrees();
    // A first text of the shape makes what the engine keeps besides trees.
    for (int run = 0; run < 2; ++run) Exec(db, ShapeText(shape, 0));
    sql_->ClearKeptTrees();
    for (TnxDataset* d : datasets_) TObject::free(d);
    datasets_.clear();
    for (int i = 1; i <= kCopies; ++i) {
      TnxQuery* q = Query(db, ShapeText(shape, i));
      q->ExecSQL();
      datasets_.pop_back();
      TObject::free(q);
    }
    ASSERT_EQ(sql_->KeptTreeCount(), kCopies);
    // The token pages come from the allocator's block pools, which its
    // count of bytes in use does not show.
    const std::int64_t estimated = (sql_->KeptTreeBytes() - sql_->KeptTokenPageBytes()) / kCopies;
    const std::int64_t kept = BytesInUse();
    sql_->ClearKeptTrees();
    const std::int64_t measured = (kept - BytesInUse()) / kCopies;
    EXPECT_LE(estimated, measured + measured / 4);
    EXPECT_GE(estimated, measured - measured / 4);
  }
}

TEST_F(KeptTreeTest, ASchemaChangeThroughSqlFreesTheStaleTreesAtOnce) {
  sql_->ClearKeptTrees();
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  ASSERT_GT(sql_->KeptTreeBytes(), 0);
  Exec(db, u"CREATE TABLE u (x INTEGER)");
  EXPECT_EQ(sql_->KeptTreeBytes(), 0);
  // The text compiles anew and is kept again from its next run on.
  for (int run = 0; run < 2; ++run) EXPECT_EQ(Rows(db, kSelect).size(), 3u);
  EXPECT_EQ(sql_->KeptTreeCount(), 1);
}

// ---- a prepared statement run again

// A statement of the engine's own, prepared once and run with new values.
class RerunTest : public KeptTreeTest {
 protected:
  void SetUp() override {
    KeptTreeTest::SetUp();
    ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(statement_, 0), 0);
  }
  void TearDown() override {
    for (TnxAbstractCursor* c : cursors_) TnxAbstractServerObject::Free(c);
    cursors_.clear();
    if (statement_) TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
    KeptTreeTest::TearDown();
  }
  void Prepare(const nxString& aText) {
    TnxMemoryStream stream;
    ASSERT_EQ(statement_->Prepare(stQuery, aText, &stream), 0);
  }
  // Runs with the parameter = aValue; the cursor stays open until the test
  // ends or Free. Without the result stream the cursor stays writable.
  TnxAbstractCursor* Run(std::int32_t aValue, bool aStream = true) {
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    for (int i = 0; i < 4; ++i) params[0].piData.push_back(std::uint8_t(std::uint32_t(aValue) >> (8 * i)));
    EXPECT_EQ(statement_->SetParams(params, nullptr), 0);
    TnxAbstractCursor* cursor = nullptr;
    TnxMemoryStream stream;
    EXPECT_EQ(statement_->Exec(cursor, omReadOnly, aStream ? &stream : nullptr), 0);
    if (cursor) cursors_.push_back(cursor);
    return cursor;
  }
  // r (i, n): i unique, n repeated and NULL, more rows than a block of a
  // result's file holds; an index on n and aIndex on i.
  void MakeOrderTable(const nxString& aIndex) {
    Exec(db, u"DROP TABLE IF EXISTS r");
    Exec(db, u"CREATE TABLE r (i INTEGER NOT NULL, n INTEGER)");
    Exec(db, u"INSERT INTO r (i, n) VALUES (5, 0), (9, 0), (100, 1), (8, NULL), (2, 3), (7, 1)");
    nxString more = u"INSERT INTO r (i, n) VALUES (200, 6)";
    for (std::int32_t i = 201; i < 700; ++i) more += u", (" + nxIntToStr(i) + u", " + nxIntToStr(i % 7) + u")";
    Exec(db, more);
    Exec(db, u"CREATE INDEX rn ON r (n)");
    Exec(db, aIndex);
  }
  // Runs with the parameters = aValues, one per mark; as Run.
  TnxAbstractCursor* RunWith(const std::vector<std::int32_t>& aValues, bool aStream = true) {
    TnxSqlParamList params(aValues.size());
    for (std::size_t p = 0; p < aValues.size(); ++p) {
      params[p].piParamType = nxptInput;
      params[p].piDataType = nxtInt32;
      for (int i = 0; i < 4; ++i) params[p].piData.push_back(std::uint8_t(std::uint32_t(aValues[p]) >> (8 * i)));
    }
    EXPECT_EQ(statement_->SetParams(params, nullptr), 0);
    TnxAbstractCursor* cursor = nullptr;
    TnxMemoryStream stream;
    EXPECT_EQ(statement_->Exec(cursor, omReadOnly, aStream ? &stream : nullptr), 0);
    if (cursor) cursors_.push_back(cursor);
    return cursor;
  }
  // The records of aText with its marks replaced by aValues, on a statement
  // of its own prepared for this one run.
  std::vector<std::string> FreshRecords(const nxString& aText, const std::vector<std::int32_t>& aValues) {
    nxString text;
    std::size_t next = 0;
    for (const char16_t ch : aText) {
      if (ch == u'?' && next < aValues.size()) text += nxIntToStr(aValues[next++]);
      else text += ch;
    }
    TnxAbstractStatement* fresh = nullptr;
    EXPECT_EQ(db->AbstractDatabase()->StatementAlloc(fresh, 0), 0);
    std::vector<std::string> records;
    if (!fresh) return records;
    TnxMemoryStream prepared;
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(fresh->Prepare(stQuery, text, &prepared), 0);
    TnxMemoryStream stream;
    EXPECT_EQ(fresh->Exec(cursor, omReadOnly, &stream), 0);
    if (cursor) {
      records = Records(cursor);
      TnxAbstractServerObject::Free(cursor);
    }
    TnxAbstractServerObject::Free(fresh);
    return records;
  }
  void Free(TnxAbstractCursor* aCursor) {
    cursors_.erase(std::find(cursors_.begin(), cursors_.end(), aCursor));
    TnxAbstractServerObject::Free(aCursor);
  }
  TnxResult RunFailing(std::int32_t aValue, std::string& aMessage) {
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtInt32;
    for (int i = 0; i < 4; ++i) params[0].piData.push_back(std::uint8_t(std::uint32_t(aValue) >> (8 * i)));
    EXPECT_EQ(statement_->SetParams(params, nullptr), 0);
    TnxAbstractCursor* cursor = nullptr;
    TnxMemoryStream stream;
    const TnxResult result = statement_->Exec(cursor, omReadOnly, &stream);
    if (cursor) cursors_.push_back(cursor);
    aMessage = Bytes(stream);
    return result;
  }
  static std::string Bytes(TnxMemoryStream& aStream) {
    std::string bytes(std::size_t(aStream.Size()), '\0');
    aStream.SetPosition(0);
    if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), std::int32_t(bytes.size()));
    return bytes;
  }
  // Every record of the cursor, as its bytes, from the start.
  static std::vector<std::string> Records(TnxAbstractCursor* aCursor) {
    std::vector<std::string> records;
    auto* sql = objectAs<TnxSqlAbstractCursor>(aCursor);
    EXPECT_NE(sql, nullptr);
    if (!sql) return records;
    std::string record(aCursor->RecordLength(), '\0');
    EXPECT_EQ(sql->sbcSetToBegin(), 0);
    while (sql->sbcRecordGetNext(nxltNoLock, reinterpret_cast<PnxRecordBuffer>(record.data())) == 0)
      records.push_back(record);
    return records;
  }
  static std::string Dictionary(TnxAbstractCursor* aCursor) {
    TnxMemoryStream stream;
    aCursor->Get_Dictionary()->WriteToStream(stream, 47501);
    return Bytes(stream);
  }
  // The result's fields: name, type, size and decimals each.
  static std::vector<std::string> Fields(TnxAbstractCursor* aCursor) {
    std::vector<std::string> fields;
    TnxFieldsDescriptor* d = aCursor->FieldsDescriptor();
    for (std::int32_t i = 0; i < d->FieldCount(); ++i) {
      TnxFieldDescriptor* f = d->Fields(i);
      fields.push_back(toUtf8(f->fdName) + " " + std::to_string(int(f->fdType)) + " " + std::to_string(f->fdUnits) +
                       " " + std::to_string(f->fdDecPl));
    }
    return fields;
  }

  TnxAbstractStatement* statement_ = nullptr;
  std::vector<TnxAbstractCursor*> cursors_;
};

TEST_F(RerunTest, TheCursorOfTheRunBeforeStaysAsItWas) {
  Prepare(u"SELECT * FROM t WHERE a = ?");
  TnxAbstractCursor* two = Run(2);
  ASSERT_NE(two, nullptr);
  const std::vector<std::string> twoRows = Records(two);
  ASSERT_EQ(twoRows.size(), 1u);
  const std::vector<std::string> fields = Fields(two);
  ASSERT_EQ(fields.size(), 2u);
  TnxAbstractCursor* three = Run(3);
  ASSERT_NE(three, nullptr);
  ASSERT_NE(three, two);
  const std::vector<std::string> threeRows = Records(three);
  ASSERT_EQ(threeRows.size(), 1u);
  EXPECT_NE(threeRows, twoRows);
  EXPECT_EQ(Records(two), twoRows) << "the held cursor still shows its own run";
  EXPECT_EQ(Fields(three), fields);
  // Let go of the last cursor: the next runs may fill its table again, and
  // still the earlier cursor keeps its rows.
  Free(three);
  TnxAbstractCursor* again = Run(3);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Records(again), threeRows);
  EXPECT_EQ(Fields(again), fields);
  Free(again);
  TnxAbstractCursor* none = Run(9);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(Records(none).empty());
  EXPECT_EQ(Fields(none), fields);
  Free(none);
  TnxAbstractCursor* four = Run(4);
  ASSERT_NE(four, nullptr);
  TnxAbstractCursor* one = Run(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Records(four).size(), 1u);
  EXPECT_NE(Records(four), Records(one));
  EXPECT_EQ(Records(two), twoRows);
  EXPECT_EQ(Fields(one), fields);
}

// Runs that refill the last table, runs while the caller holds earlier
// cursors (a new table each), a change of the table between runs: every run
// gives the rows of the text compiled anew with its value, and every held
// cursor keeps the rows of its own run.
TEST_F(RerunTest, EveryRunGivesItsRowsWhateverTheCallerHolds) {
  enum Action { runFree, runHold, freeHeld, change };
  struct Step {
    Action action;
    std::int32_t value;
  };
  const std::vector<Step> steps = {
      {runFree, 1}, {runFree, 3}, {runFree, 2},  {runHold, 1}, {runFree, 4}, {runHold, 2}, {runFree, 3},
      {freeHeld, 0}, {runFree, 1}, {runFree, 4}, {runHold, 3}, {freeHeld, 0}, {runFree, 2}, {change, 0},
      {runFree, 1}, {runHold, 2}, {runFree, 3}, {freeHeld, 0}, {runFree, 1}, {runFree, 5},
  };
  const nxString text = u"SELECT a, b FROM t WHERE a >= ? ORDER BY a";
  Prepare(text);
  std::vector<std::pair<TnxAbstractCursor*, std::vector<std::string>>> held;
  int at = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("step " + std::to_string(at++));
    switch (step.action) {
      case runFree:
      case runHold: {
        TnxAbstractCursor* cursor = Run(step.value);
        ASSERT_NE(cursor, nullptr);
        const std::vector<std::string> rows = Records(cursor);
        EXPECT_EQ(rows, FreshRecords(text, {step.value}));
        if (step.action == runHold)
          held.emplace_back(cursor, rows);
        else
          Free(cursor);
        break;
      }
      case freeHeld:
        for (auto& [cursor, rows] : held) Free(cursor);
        held.clear();
        break;
      case change:
        Exec(db, u"INSERT INTO t (a, b) VALUES (5, 'five'), (0, 'zero')");
        Exec(db, u"UPDATE t SET b = 'TWO' WHERE a = 2");
        break;
    }
    for (auto& [cursor, rows] : held) EXPECT_EQ(Records(cursor), rows) << "a held cursor";
  }
}

TEST_F(RerunTest, TheResultTableShowsItsDictionaryAsAStoredStream) {
  Prepare(u"SELECT * FROM t WHERE a = ?");
  TnxAbstractCursor* cursor = Run(2, false);
  ASSERT_NE(cursor, nullptr);
  TStringList streams;
  ASSERT_EQ(cursor->TableStreamGetList(streams), 0);
  EXPECT_GE(streams.indexOf(u"DICT"), 0);
  TnxMemoryStream stored;
  ASSERT_EQ(cursor->TableStreamRead(u"DICT", stored), 0);
  EXPECT_EQ(Bytes(stored), Dictionary(cursor));
  // The stream is the table's like any other: written over and deleted.
  TnxMemoryStream other;
  other.WriteBuffer("xyz", 3);
  other.SetPosition(0);
  ASSERT_EQ(cursor->TableStreamWrite(u"DICT", other), 0);
  TnxMemoryStream back;
  ASSERT_EQ(cursor->TableStreamRead(u"DICT", back), 0);
  EXPECT_EQ(Bytes(back), "xyz");
  ASSERT_EQ(cursor->TableStreamDelete(u"DICT"), 0);
  TnxMemoryStream gone;
  EXPECT_NE(cursor->TableStreamRead(u"DICT", gone), 0);
  // Deleted before anyone read it: gone as well.
  TnxAbstractCursor* fresh = Run(3, false);
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(fresh->TableStreamDelete(u"DICT"), 0);
  EXPECT_NE(fresh->TableStreamRead(u"DICT", gone), 0);
  EXPECT_NE(fresh->TableStreamDelete(u"DICT"), 0);
}

TEST_F(RerunTest, ASchemaChangeBetweenTheRunsBindsAnew) {
  Prepare(u"SELECT * FROM t WHERE a = ?");
  TnxAbstractCursor* before = Run(2);
  ASSERT_NE(before, nullptr);
  const std::vector<std::string> beforeRows = Records(before);
  Exec(db, u"ALTER TABLE t ADD c INTEGER");
  Exec(db, u"UPDATE t SET c = a * 10");
  TnxAbstractCursor* after = Run(3);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->FieldsDescriptor()->FieldCount(), 3);
  EXPECT_EQ(before->FieldsDescriptor()->FieldCount(), 2);
  EXPECT_EQ(Records(before), beforeRows);
  ASSERT_EQ(Records(after).size(), 1u);
}

// A column whose width the parameter gives: each run, its table let go of
// before the next, reads as a statement prepared for that one run does,
// whether the run before left a table of its width or another.
TEST_F(RerunTest, AColumnAsWideAsItsParameterReadsAsOnAFreshStatement) {
  const nxString text = u"SELECT ? AS s, b FROM t WHERE a <= 2";
  auto run = [&](TnxAbstractStatement* aStatement, const nxString& aValue, std::vector<std::string>& aFields) {
    TnxSqlParamList params(1);
    params[0].piParamType = nxptInput;
    params[0].piDataType = nxtWideString;
    nxVariantToBytes(params[0].piDataType, 0, 0, 0, platform::Variant(aValue), params[0].piData);
    EXPECT_EQ(aStatement->SetParams(params, nullptr), 0);
    TnxAbstractCursor* cursor = nullptr;
    TnxMemoryStream stream;
    EXPECT_EQ(aStatement->Exec(cursor, omReadOnly, &stream), 0);
    std::vector<std::string> records;
    if (!cursor) return records;
    aFields = Fields(cursor);
    records = Records(cursor);
    TnxAbstractServerObject::Free(cursor);
    return records;
  };
  Prepare(text);
  const nxString values[] = {u"ab", u"cd", u"a longer text", u"another text!", u"x", u"", u"a longer text"};
  for (const nxString& value : values) {
    SCOPED_TRACE(toUtf8(value));
    std::vector<std::string> fields;
    const std::vector<std::string> rows = run(statement_, value, fields);
    TnxAbstractStatement* fresh = nullptr;
    ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(fresh, 0), 0);
    TnxMemoryStream prepared;
    ASSERT_EQ(fresh->Prepare(stQuery, text, &prepared), 0);
    std::vector<std::string> freshFields;
    const std::vector<std::string> freshRows = run(fresh, value, freshFields);
    TnxAbstractServerObject::Free(fresh);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(fields, freshFields);
    EXPECT_EQ(rows, freshRows);
  }
}

TEST_F(RerunTest, AFailureReadsTheSameOnEveryRun) {
  Prepare(u"SELECT a / (a - ?) FROM t WHERE a = 2");
  ASSERT_NE(Run(1), nullptr);
  std::string first, second;
  const TnxResult firstCode = RunFailing(2, first);
  EXPECT_NE(firstCode, 0);
  EXPECT_GT(first.size(), 4u);
  ASSERT_NE(Run(1), nullptr);
  EXPECT_EQ(RunFailing(2, second), firstCode);
  EXPECT_EQ(second, first);
}


// The table kept from the run before is emptied by the next run, whether
// that run fills it, finds nothing to read, or fails half way.
TEST_F(RerunTest, TheKeptTableHoldsOnlyTheLastRunsRows) {
  struct Case {
    const char16_t* text;
    std::vector<std::int32_t> values;  // runs, each after the last cursor was let go
    std::vector<std::size_t> rows;     // rows per run; npos: the run fails
  };
  constexpr std::size_t kFails = std::string::npos;
  const Case cases[] = {
      {u"SELECT a, b FROM t WHERE a >= ?", {1, 3, 5, 2, 1}, {4, 2, 0, 3, 4}},
      {u"SELECT a, b FROM t WHERE ? = 1", {1, 0, 1, 0}, {4, 0, 4, 0}},
      {u"SELECT a, b, 12 / (a - ?) FROM t", {9, 3, 9, 1, 9}, {4, kFails, 4, kFails, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.text));
    Prepare(c.text);
    std::vector<std::string> full;
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      SCOPED_TRACE(c.values[i]);
      if (c.rows[i] == kFails) {
        std::string message;
        EXPECT_NE(RunFailing(c.values[i], message), 0);
        continue;
      }
      TnxAbstractCursor* cursor = Run(c.values[i]);
      ASSERT_NE(cursor, nullptr);
      // Rows without ORDER BY: in no particular order.
      std::vector<std::string> records = Records(cursor);
      std::sort(records.begin(), records.end());
      EXPECT_EQ(records.size(), c.rows[i]);
      if (c.rows[i] == 4) {
        if (full.empty()) full = records;
        EXPECT_EQ(records, full);
      }
      Free(cursor);
    }
    TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
    ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(statement_, 0), 0);
  }
}

// A refilled table hands out its freed rows again: a run gives its rows in
// the order the first run gave them, whatever the runs between left behind.
TEST_F(RerunTest, ARunGivesItsRowsInTheOrderOfTheFirstRun) {
  Prepare(u"SELECT a, b FROM t WHERE a >= ?");
  std::vector<std::string> first;
  for (const std::int32_t value : {1, 1, 3, 1, 5, 1}) {
    SCOPED_TRACE(value);
    TnxAbstractCursor* cursor = Run(value);
    ASSERT_NE(cursor, nullptr);
    const std::vector<std::string> records = Records(cursor);
    Free(cursor);
    if (value != 1) continue;
    if (first.empty()) first = records;
    EXPECT_EQ(records, first);
  }
}

// An ORDER BY served by an index, or sorted over one, reads the same on every
// run of the statement as the same text compiled anew with those values.
TEST_F(RerunTest, EveryRunKeepsItsOrderBy) {
  for (const char16_t* index : {u"CREATE INDEX ri ON r (i DESC)", u"CREATE INDEX ri ON r (i)"}) {
    SCOPED_TRACE(toUtf8(index));
    MakeOrderTable(index);
    struct Case {
      const char16_t* text;
      std::vector<std::vector<std::int32_t>> runs;
    };
    const Case cases[] = {
        {u"SELECT i FROM r WHERE n NOT IN (?) ORDER BY 1", {{1}, {0}, {3}, {1}, {9}}},
        {u"SELECT i FROM r WHERE n NOT IN (?) ORDER BY 1 DESC", {{1}, {0}, {3}, {1}}},
        {u"SELECT i, n FROM r WHERE n = ? ORDER BY i", {{0}, {1}, {0}, {3}}},
        {u"SELECT i, n FROM r WHERE n = ? ORDER BY i DESC", {{0}, {1}, {0}, {3}}},
        {u"SELECT i FROM r WHERE i BETWEEN ? AND ? ORDER BY i", {{2, 9}, {5, 100}, {0, 8}, {2, 9}}},
        {u"SELECT i FROM r WHERE i BETWEEN ? AND ? ORDER BY i DESC", {{2, 9}, {5, 100}, {0, 8}, {2, 9}}},
        {u"SELECT i, n FROM r WHERE i >= ? ORDER BY i", {{5}, {0}, {9}, {5}}},
        {u"SELECT i, n FROM r WHERE i >= ? ORDER BY i DESC", {{5}, {0}, {9}, {5}}},
        {u"SELECT TOP 3 i FROM r WHERE n NOT IN (?) ORDER BY i", {{1}, {0}, {3}, {1}}},
        {u"SELECT TOP 3 i FROM r WHERE n NOT IN (?) ORDER BY i DESC", {{1}, {0}, {3}, {1}}},
        {u"SELECT TOP 2 i FROM r WHERE i > ? ORDER BY i DESC", {{0}, {7}, {8}, {0}}},
        {u"SELECT i FROM r WHERE ? = ? ORDER BY i DESC", {{1, 1}, {1, 2}, {3, 3}}},
        {u"SELECT i FROM r WHERE n NOT IN (?) AND i < ? ORDER BY i", {{1, 300}, {0, 9}, {3, 800}, {1, 300}}},
        {u"SELECT i, n FROM r WHERE n >= ? ORDER BY n DESC, i", {{3}, {0}, {6}, {3}}},
        {u"SELECT DISTINCT n FROM r WHERE i > ? ORDER BY n DESC", {{5}, {600}, {0}, {5}}},
        {u"SELECT i FROM r WHERE n = ? OR i < ? ORDER BY i DESC", {{1, 9}, {6, 300}, {0, 0}, {1, 9}}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(toUtf8(c.text));
      Prepare(c.text);
      for (const std::vector<std::int32_t>& values : c.runs) {
        SCOPED_TRACE(::testing::PrintToString(values));
        TnxAbstractCursor* cursor = RunWith(values);
        ASSERT_NE(cursor, nullptr);
        const std::vector<std::string> rows = Records(cursor);
        Free(cursor);
        EXPECT_EQ(rows, FreshRecords(c.text, values));
      }
      TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
      ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(statement_, 0), 0);
    }
  }
}

// The reader of a result may delete its rows; the table filled again for the
// next run still gives that run's rows in the ORDER BY the index served.
TEST_F(RerunTest, RowsDeletedFromTheLastResultDoNotReorderTheNext) {
  MakeOrderTable(u"CREATE INDEX ri ON r (i DESC)");
  struct Case {
    const char16_t* text;
    std::int32_t value;
    std::size_t every;  // the reader deletes every such row, from the first on
  };
  const Case cases[] = {
      {u"SELECT i FROM r WHERE n NOT IN (?) ORDER BY 1", 9, 2},
      {u"SELECT i FROM r WHERE n NOT IN (?) ORDER BY 1 DESC", 9, 3},
      {u"SELECT i, n FROM r WHERE i >= ? ORDER BY i", 0, 5},
      {u"SELECT i FROM r WHERE i BETWEEN 2 AND ? ORDER BY i", 9, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.text));
    Prepare(c.text);
    TnxAbstractCursor* cursor = RunWith({c.value}, false);
    ASSERT_NE(cursor, nullptr);
    auto* sql = objectAs<TnxSqlAbstractCursor>(cursor);
    ASSERT_NE(sql, nullptr);
    std::string record(cursor->RecordLength(), '\0');
    const auto buffer = reinterpret_cast<PnxRecordBuffer>(record.data());
    ASSERT_EQ(sql->sbcSetToBegin(), 0);
    std::size_t seen = 0, deleted = 0;
    while (sql->sbcRecordGetNext(nxltNoLock, buffer) == 0)
      if (seen++ % c.every == 0 && sql->sbcRecordDelete(buffer, 0) == 0) ++deleted;
    ASSERT_GT(deleted, 1u);
    Free(cursor);
    for (const std::int32_t value : {c.value, c.value, 1, c.value}) {
      SCOPED_TRACE(value);
      TnxAbstractCursor* again = RunWith({value});
      ASSERT_NE(again, nullptr);
      const std::vector<std::string> rows = Records(again);
      Free(again);
      EXPECT_EQ(rows, FreshRecords(c.text, {value}));
    }
    TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
    ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(statement_, 0), 0);
  }
}

// Two results of one prepared statement, run with different values and both
// still open, read a row from each in turn: each gives the rows of its own
// run, whatever the other's run made, sub-queries, derived tables, grouping
// and set operations included; a third run while both are open leaves them
// as they were.
// The answers a correlated sub-query keeps for outer values that come back
// (each y.a meets every x) serve the run that built them only: runs with
// other values, each result held open while the next runs, read as
// statements prepared for their one run do, and so does each held result
// read again after all of them.
TEST_F(RerunTest, KeptAnswersOfASubQueryServeOnlyTheRunThatBuiltThem) {
  const char16_t* const texts[] = {
      u"SELECT x.a, y.a, (SELECT COUNT(*) FROM t u WHERE u.a <= y.a + ?) FROM t x, t y",
      u"SELECT x.a, y.a FROM t x, t y WHERE x.a IN (SELECT u.a FROM t u WHERE u.a >= y.a + ?)",
      u"SELECT x.a, y.a FROM t x, t y WHERE x.a > ALL (SELECT u.a FROM t u WHERE u.a < y.a + ?)",
      u"SELECT x.a, y.a FROM t x, t y WHERE EXISTS (SELECT 1 FROM t u WHERE u.a = y.a + ?)",
      u"SELECT x.a, d.n FROM t x, (SELECT COUNT(*) AS n FROM t u WHERE u.a > ?) d",
  };
  const std::int32_t values[] = {0, 1, 0, 2, -1, 1};
  const auto sorted = [](std::vector<std::string> aRows) {
    std::sort(aRows.begin(), aRows.end());
    return aRows;
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(toUtf8(text));
    Prepare(text);
    std::vector<TnxAbstractCursor*> held;
    std::vector<std::vector<std::string>> fresh;
    for (const std::int32_t value : values) {
      SCOPED_TRACE(value);
      fresh.push_back(sorted(FreshRecords(text, {value})));
      TnxAbstractCursor* cursor = Run(value);
      ASSERT_NE(cursor, nullptr);
      EXPECT_EQ(sorted(Records(cursor)), fresh.back());
      held.push_back(cursor);
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
      SCOPED_TRACE(values[i]);
      EXPECT_EQ(sorted(Records(held[i])), fresh[i]);
      Free(held[i]);
    }
    TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
    ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(statement_, 0), 0);
  }
}

TEST_F(RerunTest, TwoOpenResultsOfOneStatementReadInTurnGiveTheirOwnRows) {
  MakeOrderTable(u"CREATE INDEX ri ON r (i)");
  struct Case {
    const char16_t* text;
    std::int32_t first, second, third;
  };
  const Case cases[] = {
      {u"SELECT i, n FROM r WHERE n = ? ORDER BY i", 1, 3, 5},
      {u"SELECT i FROM r WHERE i < ?", 250, 400, 220},
      {u"SELECT DISTINCT n FROM r WHERE i > ?", 600, 0, 690},
      {u"SELECT n, COUNT(*), MIN(i) FROM r WHERE i > ? GROUP BY n", 300, 650, 0},
      {u"SELECT COUNT(*), MAX(i) FROM r WHERE n <> ?", 2, 9, 0},
      {u"SELECT TOP 40 i FROM r WHERE n >= ? ORDER BY i DESC", 3, 6, 0},
      {u"SELECT i FROM r WHERE n IN (SELECT n FROM r WHERE i = ?) ORDER BY i", 203, 205, 5},
      {u"SELECT i FROM r x WHERE i > (SELECT MIN(i) FROM r WHERE n = x.n AND i > ?)", 300, 500, 0},
      {u"SELECT d.k, d.c FROM (SELECT n AS k, COUNT(*) AS c FROM r WHERE i > ? GROUP BY n) d ORDER BY 2, 1", 100,
       600, 0},
      {u"SELECT x.i FROM r x JOIN r y ON x.i = y.i + 1 WHERE y.n = ? ORDER BY 1", 2, 5, 0},
      {u"SELECT i FROM r WHERE n = ? UNION SELECT i + 1000 FROM r WHERE i < 210", 4, 0, 6},
      {u"SELECT i FROM r WHERE i > ? EXCEPT SELECT i FROM r WHERE n = 1", 400, 600, 0},
      {u"SELECT d.i FROM (SELECT i FROM r WHERE n = ? UNION SELECT i FROM r WHERE i < 205) d ORDER BY 1", 4, 0, 6},
      {u"SELECT d.i FROM (SELECT i FROM r WHERE i > ? INTERSECT SELECT i FROM r WHERE n = 1) d ORDER BY 1", 400, 600,
       0},
      {u"SELECT x.i, d.c FROM r x LEFT JOIN (SELECT n, COUNT(*) AS c FROM r WHERE i > ? GROUP BY n) d ON x.n = d.n "
       u"WHERE x.i < 210 ORDER BY 1",
       400, 650, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.text));
    Prepare(c.text);
    const std::vector<std::string> firstRows = FreshRecords(c.text, {c.first});
    const std::vector<std::string> secondRows = FreshRecords(c.text, {c.second});
    ASSERT_FALSE(firstRows.empty());
    ASSERT_NE(firstRows, secondRows);
    TnxAbstractCursor* first = RunWith({c.first});
    ASSERT_NE(first, nullptr);
    TnxAbstractCursor* second = RunWith({c.second});
    ASSERT_NE(second, nullptr);
    auto* one = objectAs<TnxSqlAbstractCursor>(first);
    auto* two = objectAs<TnxSqlAbstractCursor>(second);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(first->RecordLength(), second->RecordLength());
    std::string record(first->RecordLength(), '\0');
    const auto buffer = reinterpret_cast<PnxRecordBuffer>(record.data());
    std::vector<std::string> readOne, readTwo;
    ASSERT_EQ(one->sbcSetToBegin(), 0);
    ASSERT_EQ(two->sbcSetToBegin(), 0);
    bool moreOne = true, moreTwo = true;
    for (int turn = 0; moreOne || moreTwo; ++turn) {
      if (turn == 3) {
        // A third run while both are open and half read.
        TnxAbstractCursor* third = RunWith({c.third});
        ASSERT_NE(third, nullptr);
        EXPECT_EQ(Records(third), FreshRecords(c.text, {c.third}));
        Free(third);
      }
      if (moreOne && (moreOne = one->sbcRecordGetNext(nxltNoLock, buffer) == 0)) readOne.push_back(record);
      if (moreTwo && (moreTwo = two->sbcRecordGetNext(nxltNoLock, buffer) == 0)) readTwo.push_back(record);
    }
    EXPECT_EQ(readOne, firstRows);
    EXPECT_EQ(readTwo, secondRows);
    Free(second);
    Free(first);
    TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
    ASSERT_EQ(db->AbstractDatabase()->StatementAlloc(statement_, 0), 0);
  }
}

// ---- spare result tables

// A text's result table, once its reader has let go, is emptied and filled
// for the next result of its shape (the same text or another) instead of a
// new table being made. Every result reads as from a new table.
class SpareResultTest : public RerunTest {
 protected:
  struct Read {
    std::vector<std::string> rows;    // every field as text, NULL as "-"
    std::vector<std::string> fields;  // the table's and the client's
    std::string dictionary;           // the result table's, its GUID included
  };
  // Opens aText as the program does and reads it; closed again unless aHold.
  Read Open(const nxString& aText, TnxQuery** aHold = nullptr) {
    TnxQuery* q = Query(db, aText);
    q->Open();
    Read read;
    TnxAbstractCursor* cursor = q->AbstractCursor();
    EXPECT_NE(cursor, nullptr);
    if (cursor) {
      read.fields = Fields(cursor);
      read.dictionary = Dictionary(cursor);
    }
    for (std::int32_t i = 0; i < q->FieldDefs().Count(); ++i) {
      const TFieldDef* f = &q->FieldDefs().Items(i);
      read.fields.push_back("client " + toUtf8(f->Name()) + " " + std::to_string(int(f->DataType())) + " " +
                            std::to_string(f->Size()));
    }
    for (q->First(); !q->Eof(); q->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < q->Fields().Count(); ++i) {
        TField* f = q->Fields()[i];
        row += (i ? "|" : "") + (f->IsNull() ? std::string("-") : toUtf8(f->AsString()));
      }
      read.rows.push_back(row);
    }
    if (aHold)
      *aHold = q;
    else
      q->Close();
    return read;
  }
};

TEST_F(SpareResultTest, EveryShapeReadsFromASpareTableAsFromANewOne) {
  Exec(db, u"CREATE TABLE x (k INTEGER, ti TINYINT, si SMALLINT, bi BIGINT, bo BOOLEAN, r REAL, f FLOAT, "
           u"n NUMERIC(12,3), mo MONEY, ch CHAR(6), vc VARCHAR(12), nc NCHAR(5), nv NVARCHAR(10), dt DATE, "
           u"tm TIME, ts TIMESTAMP, g GUID, cl CLOB, ncl NCLOB, bl BLOB, w CHAR(1200))");
  nxString rows = u"INSERT INTO x (k, ti, si, bi, bo, r, f, n, mo, ch, vc, nc, nv, dt, tm, ts, g, cl, ncl, bl, w) "
                  u"VALUES (0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                  u"NULL, NULL, NULL, NULL, NULL, NULL)";
  for (std::int32_t k = 1; k <= 300; ++k) {
    const nxString v = nxIntToStr(k);
    rows += u", (" + v + u", " + nxIntToStr(k % 100) + u", -" + v + u", " + v + u"000000000, " +
            (k % 2 ? u"TRUE" : u"FALSE") + u", " + v + u".5, " + v + u".25, " + v + u".125, " + v + u".75, 'c" +
            v + u"', 'v" + v + u"', 'n" + v + u"', '語" + v + u"', DATE '2024-01-" +
            nxIntToStr(10 + k % 18) + u"', TIME '10:" + nxIntToStr(10 + k % 50) + u":00', TIMESTAMP '2024-02-03 04:05:" +
            nxIntToStr(10 + k % 50) + u"', NULL, 'memo " + v + u" " + nxString(std::size_t(k % 3) * 3000, u'm') +
            u"', 'wide memo " + v + u"', NULL, '" + nxString(std::size_t(1 + k % 1100), u'w') + u"')";
  }
  Exec(db, rows);
  struct Case {
    const char16_t* before;  // read first, by a cursor of its own
    const char16_t* after;   // same shape
    bool spare;              // the table of `before` serves `after`
  };
  const Case cases[] = {
      // Every field type, NULLs, memos and BLOBs (the base's and long ones).
      {u"SELECT * FROM x WHERE k BETWEEN 1 AND 3", u"SELECT * FROM x WHERE k IN (0, 7, 8, 9, 10)", true},
      // Few rows before, many after: the refill grows the table past its blocks.
      {u"SELECT k, w, cl FROM x WHERE k = 5", u"SELECT k, w, cl FROM x WHERE k <= 250", true},
      {u"SELECT k, w, cl FROM x WHERE k <= 12", u"SELECT k, w, cl FROM x WHERE k IN (3, 4)", true},
      // Nothing before or after.
      {u"SELECT k, vc, nv FROM x WHERE k < 0", u"SELECT k, vc, nv FROM x WHERE k > 295", true},
      {u"SELECT k, vc, nv FROM x WHERE k < 3", u"SELECT k, vc, nv FROM x WHERE 1 = 0", true},
      // Expressions and a TOP.
      {u"SELECT k * 2 AS d, UPPER(vc) AS u FROM x WHERE k < 4", u"SELECT k * 2 AS d, UPPER(vc) AS u FROM x "
                                                               u"WHERE k > 290", true},
      {u"SELECT TOP 3 k, ch FROM x WHERE k > 0", u"SELECT TOP 2 k, ch FROM x WHERE k > 100", true},
      // Too many rows to hold on to: the next result gets a new table.
      {u"SELECT k, bo FROM x WHERE k <= 17", u"SELECT k, bo FROM x WHERE k = 1", false},
      {u"SELECT k, bo FROM x", u"SELECT k, bo FROM x WHERE k = 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.before) + " / " + toUtf8(c.after));
    // The rows of `after` from a new table: `before`'s is held meanwhile.
    TnxQuery* held = nullptr;
    const Read before = Open(c.before, &held);
    const Read fresh = Open(c.after);
    held->Close();
    // The first spare of the shape is `before`'s, now let go of.
    const Read again = Open(c.after);
    EXPECT_EQ(again.rows, fresh.rows);
    EXPECT_EQ(again.fields, fresh.fields);
    EXPECT_EQ(again.dictionary == before.dictionary, c.spare) << "which table served the result";
    EXPECT_EQ(Open(c.before).rows, before.rows);
  }
}

// A cursor the caller holds keeps its rows, whatever runs after it; the
// table it reads serves nothing else until it is let go of.
TEST_F(SpareResultTest, AHeldCursorKeepsItsRowsWhileItsTextRunsAgain) {
  TnxQuery* first = nullptr;
  const Read two = Open(u"SELECT a, b FROM t WHERE a = 2", &first);
  ASSERT_EQ(two.rows, std::vector<std::string>{"2|two"});
  TnxQuery* second = nullptr;
  const Read three = Open(u"SELECT a, b FROM t WHERE a = 3", &second);
  EXPECT_EQ(three.rows, std::vector<std::string>{"3|three"});
  EXPECT_NE(three.dictionary, two.dictionary) << "a held result's table served another";
  for (std::int32_t a : {4, 1, 2, 9, 3}) {
    SCOPED_TRACE(a);
    const Read read = Open(u"SELECT a, b FROM t WHERE a = " + nxIntToStr(a));
    EXPECT_NE(read.dictionary, two.dictionary);
    EXPECT_EQ(read.rows.size(), a == 9 ? 0u : 1u);
    first->First();
    EXPECT_EQ(toUtf8(first->Fields()[1]->AsString()), "two");
    first->Next();
    EXPECT_TRUE(first->Eof());
  }
  second->Close();
  first->Close();
  EXPECT_EQ(Open(u"SELECT a, b FROM t WHERE a = 4").rows, std::vector<std::string>{"4|four"});
}

// A copy of the caller's cursor reads the table as the cursor did: the
// table is not spare while any cursor but the SELECT's own is open on it.
TEST_F(SpareResultTest, ACopyOfTheCallersCursorKeepsItsRows) {
  for (const char16_t* text : {u"SELECT a, b FROM t WHERE a = 2", u"SELECT a, b FROM t WHERE a = :a"}) {
    SCOPED_TRACE(toUtf8(text));
    TnxQuery* held = Query(db, text);
    const bool prepared = held->Params().Count() > 0;
    if (prepared) {
      held->Prepare();
      held->ParamByName(u"a").SetAsInteger(2);
    }
    held->Open();
    TnxAbstractCursor* copy = nullptr;
    ASSERT_EQ(held->AbstractCursor()->Duplicate(omReadOnly, copy), 0);
    ASSERT_NE(copy, nullptr);
    const std::string dictionary = Dictionary(copy);
    held->Close();
    for (std::int32_t a : {1, 3}) {
      if (prepared) {
        held->ParamByName(u"a").SetAsInteger(a);
        held->Open();
        held->Close();
      }
      EXPECT_TRUE(Open(u"SELECT a, b FROM t WHERE a > " + nxIntToStr(a)).dictionary != dictionary)
          << "the table a copy still reads served another result";
    }
    std::uint32_t count = 0;
    EXPECT_EQ(copy->GetRecordCount(count, false), 0);
    EXPECT_EQ(count, 1u) << "the copy's table was filled again";
    platform::TObject::free(copy);
  }
}

// What a run leaves in its table goes with the table: an ORDER BY's index,
// and anything a writable cursor did (rows, streams).
TEST_F(SpareResultTest, ANextResultInheritsNothingFromTheTableBefore) {
  EXPECT_EQ(Open(u"SELECT a, b FROM t ORDER BY a DESC").rows,
            (std::vector<std::string>{"4|four", "3|three", "2|two", "1|one"}));
  EXPECT_EQ(Open(u"SELECT a, b FROM t").rows, (std::vector<std::string>{"1|one", "2|two", "3|three", "4|four"}));
  // A cursor handed on without a reply stream stays writable.
  TnxAbstractCursor* cursor = nullptr;
  TnxSqlParamList none;
  TnxStatementExecDirectPhase phase = sedAlloc;
  ASSERT_EQ(db->AbstractDatabase()->StatementExecDirect(0, stQuery, u"SELECT a, b FROM t WHERE a > 2", nullptr, none,
                                                        nullptr, cursor, omReadOnly, nullptr, nullptr, phase),
            0);
  ASSERT_NE(cursor, nullptr);
  TnxMemoryStream mine;
  mine.WriteBuffer("mine", 4);
  mine.SetPosition(0);
  ASSERT_EQ(cursor->TableStreamWrite(u"MINE", mine), 0);
  ASSERT_EQ(cursor->TableStreamWrite(u"DICT", mine), 0);
  const std::string written = Dictionary(cursor);
  TnxAbstractServerObject::Free(cursor);
  TnxQuery* q = Query(db, u"SELECT a, b FROM t WHERE a < 2");
  q->Open();
  TnxAbstractCursor* next = q->AbstractCursor();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(Dictionary(next), written);
  TStringList streams;
  ASSERT_EQ(next->TableStreamGetList(streams), 0);
  EXPECT_LT(streams.indexOf(u"MINE"), 0);
  TnxMemoryStream stored;
  ASSERT_EQ(next->TableStreamRead(u"DICT", stored), 0);
  EXPECT_EQ(Bytes(stored), Dictionary(next));
  q->First();
  EXPECT_EQ(toUtf8(q->Fields()[1]->AsString()), "one");
}

// A failure reads the same with spare tables about as without.
TEST_F(SpareResultTest, AFailureReadsAsWithoutSpareTables) {
  const nxString failing = u"SELECT a, CAST(b AS INTEGER) AS c FROM t WHERE a < 3";
  const auto failure = [&](TnxDatabase* aDb) {
    TnxQuery* q = Query(aDb, failing);
    q->SetName(u"failing");
    try {
      q->Open();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  const std::string alone = failure(SecondDatabase());
  ASSERT_NE(alone, "no failure");
  for (std::int32_t a : {1, 2, 3}) Open(u"SELECT a, a * 2 AS c FROM t WHERE a = " + nxIntToStr(a));
  EXPECT_EQ(failure(db), alone);
  EXPECT_EQ(Open(u"SELECT a, a * 2 AS c FROM t WHERE a > 2").rows, (std::vector<std::string>{"3|6", "4|8"}));
}

// Nothing of a result table reaches the disk, nor stays in memory after its
// database goes.
TEST_F(SpareResultTest, NothingIsLeftOnDiskAfterTheTables) {
  const auto files = [] {
    std::vector<std::string> names;
    for (const std::string folder : {"/data", "/tmp"}) {
      std::vector<std::string> entries;
      EXPECT_EQ(currentFileSystem().listDirectory(folder, entries), 0);
      for (const std::string& name : entries) names.push_back(folder + "/" + name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  for (std::int32_t a : {1, 2, 3, 2, 1}) Open(u"SELECT a, b FROM t WHERE a >= " + nxIntToStr(a));
  TnxQuery* held = nullptr;
  Open(u"SELECT a, b FROM t WHERE a >= 2", &held);
  EXPECT_EQ(files(), before);
  held->Close();
  // Closing the database frees its statements, this test's own too.
  TnxAbstractServerObject::Free(std::exchange(statement_, nullptr));
  db->Close();
  EXPECT_EQ(files(), before);
}

// ---- memos in result rows

// A result row's memo, kept by the result or a link to the base row's memo
// (a long one): read through the result, through copies made from it (sorted, distinct, limited, unions,
// derived tables, INTO) and through a held cursor while the statement runs
// again.
class ResultMemoTest : public KeptTreeTest {
 protected:
  void MakeTable() override {
    Exec(db, u"CREATE TABLE m (a INTEGER, n NCLOB, c CLOB, w VARCHAR(5))");
    Exec(db, u"INSERT INTO m (a, n, c, w) VALUES (1, 'first memo', 'c one', 'x'), (2, 'second memo', NULL, 'y'), "
             u"(3, NULL, 'c three', 'x')");
    // Longer than a block of the result table's file.
    Exec(db, u"INSERT INTO m (a, n, c, w) VALUES (4, '" + nxString(5000, u'L') + u"', 'c four', 'z')");
  }
  // The memos of every row of the open query, "n|c" each, NULL as "-".
  static std::vector<std::string> Memos(TDataSet* aQuery) {
    std::vector<std::string> rows;
    for (aQuery->First(); !aQuery->Eof(); aQuery->Next()) {
      std::string row;
      for (const char16_t* name : {u"n", u"c"}) {
        TField* f = aQuery->FieldByName(name);
        row += (row.empty() ? "" : "|") + (f->IsNull() ? std::string("-") : toUtf8(f->AsString()));
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(ResultMemoTest, EveryRoadOfTheResultReadsTheBaseMemos) {
  const std::string four = std::string(5000, 'L') + "|c four";
  struct Case {
    const char16_t* text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {u"SELECT * FROM m WHERE a <= 3 ORDER BY a", {"first memo|c one", "second memo|-", "-|c three"}},
      {u"SELECT * FROM m WHERE a = 4", {four}},
      {u"SELECT DISTINCT a, n, c FROM m WHERE a < 3", {"first memo|c one", "second memo|-"}},
      {u"SELECT TOP 2 n, c FROM m ORDER BY a DESC", {four, "-|c three"}},
      {u"SELECT n, c FROM (SELECT * FROM m WHERE w = 'x') d ORDER BY d.a", {"first memo|c one", "-|c three"}},
      {u"SELECT a, n, c FROM m WHERE a = 1 UNION ALL SELECT a, n, c FROM m WHERE a = 2",
       {"first memo|c one", "second memo|-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toUtf8(c.text));
    TnxQuery* q = Query(db, c.text);
    q->Open();
    std::vector<std::string> rows = Memos(q);
    if (nxString(c.text).find(u"UNION") != nxString::npos) std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.rows);
    q->Close();
  }
  // A copy into a table of its own keeps the memos themselves.
  Exec(db, u"SELECT a, n, c INTO kept FROM m WHERE a IN (1, 4)");
  Exec(db, u"UPDATE m SET n = 'gone', c = 'gone'");
  TnxQuery* kept = Query(db, u"SELECT * FROM kept ORDER BY a");
  kept->Open();
  EXPECT_EQ(Memos(kept), (std::vector<std::string>{"first memo|c one", four}));
}

TEST_F(ResultMemoTest, AHeldCursorReadsItsRunsMemosWhileTheStatementRunsAgain) {
  TnxQuery* held = Query(db, u"SELECT * FROM m WHERE a = :a");
  held->Prepare();
  held->ParamByName(u"a").SetAsInteger(1);
  held->Open();
  TnxQuery* again = Query(db, u"SELECT * FROM m WHERE a = :a");
  again->Prepare();
  for (const std::int32_t a : {2, 3, 2, 1, 4}) {
    again->Close();
    again->ParamByName(u"a").SetAsInteger(a);
    again->Open();
    ASSERT_EQ(again->FieldByName(u"a")->AsInteger(), a);
    EXPECT_EQ(Memos(held), (std::vector<std::string>{"first memo|c one"}));
  }
  held->Close();
  for (const std::int32_t a : {3, 1, 2}) {
    held->ParamByName(u"a").SetAsInteger(a);
    held->Open();
    const std::vector<std::string> expected{a == 1 ? "first memo|c one" : a == 2 ? "second memo|-" : "-|c three"};
    EXPECT_EQ(Memos(held), expected);
    EXPECT_EQ(Memos(again), (std::vector<std::string>{std::string(5000, 'L') + "|c four"}));
    held->Close();
  }
}

// A result keeps a short memo itself: a held cursor reads the memo its row
// was filled with whatever later becomes of the base row. A memo longer
// than a result keeps is a link to the base row's memo: the held cursor
// reads it as it is now, and fails to read one whose row is gone, rather
// than reading another row's.
TEST_F(ResultMemoTest, AHeldCursorReadsItsShortMemosAsFilledAndALongOneAsItIsNow) {
  const std::string longMemo(5000, 'L');
  const std::string changedLong(5000, 'M');
  TnxQuery* held = Query(db, u"SELECT * FROM m WHERE a = :a");
  held->Prepare();
  struct Case {
    std::int32_t a;
    std::string filled;   // the memos when the cursor opened
    std::string changed;  // read after the base row changed
  };
  const Case cases[] = {{1, "first memo|c one", "first memo|c one"},
                        {4, longMemo + "|c four", changedLong + "|c four"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a);
    held->Close();
    held->ParamByName(u"a").SetAsInteger(c.a);
    held->Open();
    ASSERT_EQ(Memos(held), (std::vector<std::string>{c.filled}));
    Exec(db, u"UPDATE m SET n = '" + nxString(c.a == 4 ? nxString(5000, u'M') : nxString(u"changed memo")) +
                 u"' WHERE a = " + nxIntToStr(c.a));
    EXPECT_EQ(Memos(held), (std::vector<std::string>{c.changed}));
    Exec(db, u"DELETE FROM m WHERE a = " + nxIntToStr(c.a));
    Exec(db, u"INSERT INTO m (a, n, c) VALUES (7, 'seventh', 'c seven')");
    held->First();
    if (c.a == 1) {
      EXPECT_EQ(Memos(held), (std::vector<std::string>{c.filled}));
    } else {
      // The long memo's row is gone; the short one beside it is kept.
      EXPECT_ANY_THROW(held->FieldByName(u"n")->AsString());
      EXPECT_EQ(toUtf8(held->FieldByName(u"c")->AsString()), "c four");
    }
    Exec(db, u"DELETE FROM m WHERE a = 7");
  }
}

// A text sent again as the program sends it (close, the text set anew, a
// value, open: the statement is made and freed each time) takes the binding
// kept with its tree while nothing it was made under changed.
class SentAgainTest : public KeptTreeTest {
 protected:
  // One send of aSql on aQuery; every row, its fields joined by "|".
  std::vector<std::string> Send(TnxQuery* aQuery, const nxString& aSql, void (*aSet)(TnxQuery&)) {
    aQuery->Close();
    aQuery->SQL().clear();
    aQuery->SQL().add(aSql);
    if (aSet) aSet(*aQuery);
    aQuery->Open();
    std::vector<std::string> rows;
    for (aQuery->First(); !aQuery->Eof(); aQuery->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < aQuery->Fields().Count(); ++i)
        row += (i ? "|" : "") + toUtf8(aQuery->Fields()[i]->AsString());
      rows.push_back(row);
    }
    aQuery->Close();
    return rows;
  }
};

const char16_t kSent[] = u"SELECT * FROM t WHERE a = :id";

void setIdTwo(TnxQuery& q) { q.ParamByName(u"id").SetAsInteger(2); }

TEST_F(SentAgainTest, SendsOfOneTextBindOnce) {
  TnxQuery* q = Query(db, kSent);
  EXPECT_EQ(Send(q, kSent, setIdTwo), (std::vector<std::string>{"2|two"}));
  const std::int64_t before = nxSqlSelectBindings();
  const struct {
    std::int32_t id;
    std::vector<std::string> rows;
  } sends[] = {{3, {"3|three"}}, {1, {"1|one"}}, {9, {}}, {4, {"4|four"}}};
  for (const auto& c : sends) {
    SCOPED_TRACE(c.id);
    q->Close();
    q->SQL().clear();
    q->SQL().add(kSent);
    q->ParamByName(u"id").SetAsInteger(c.id);
    q->Open();
    std::vector<std::string> rows;
    for (q->First(); !q->Eof(); q->Next())
      rows.push_back(toUtf8(q->Fields()[0]->AsString()) + "|" + toUtf8(q->Fields()[1]->AsString()));
    EXPECT_EQ(rows, c.rows);
    q->Close();
  }
  EXPECT_EQ(nxSqlSelectBindings() - before, 0) << "each send took the kept binding";
  // Changed rows are read afresh through the kept binding.
  Exec(db, u"UPDATE t SET b = 'TWO' WHERE a = 2");
  EXPECT_EQ(Send(q, kSent, setIdTwo), (std::vector<std::string>{"2|TWO"}));
}

TEST_F(SentAgainTest, WhatTheBindingWasMadeUnderChangedBindsAgain) {
  const nxString column = u"SELECT :id AS v, b FROM t WHERE a = 2";
  const struct {
    const char* name;
    const char16_t* text;
    std::vector<const char16_t*> change;
    void (*set)(TnxQuery&);
    std::vector<std::string> rows;
  } cases[] = {
      {"a column added", kSent, {u"ALTER TABLE t ADD c INTEGER", u"UPDATE t SET c = a * 10"}, setIdTwo, {"2|two|20"}},
      {"dropped and made again", kSent,
       {u"DROP TABLE t", u"CREATE TABLE t (b VARCHAR(10), a INTEGER)", u"INSERT INTO t (a, b) VALUES (2, 'x')"},
       setIdTwo, {"x|2"}},
      {"a column's type changed", kSent,
       {u"DROP TABLE t", u"CREATE TABLE t (a INTEGER, b INTEGER)", u"INSERT INTO t (a, b) VALUES (2, 22)"},
       setIdTwo, {"2|22"}},
      {"an index made", kSent, {u"CREATE INDEX ta ON t (a)"}, setIdTwo, {"2|two"}},
      {"a parameter as a float", kSent, {}, [](TnxQuery& q) { q.ParamByName(u"id").SetAsFloat(2.0); }, {"2|two"}},
      {"a parameter's column as a text", column.c_str(), {},
       [](TnxQuery& q) { q.ParamByName(u"id").SetAsWideString(u"a longer text"); }, {"a longer text|two"}},
      {"a parameter's column as a float", column.c_str(), {},
       [](TnxQuery& q) { q.ParamByName(u"id").SetAsFloat(2.5); }, {"2.5|two"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec(db, u"DROP TABLE t");
    MakeTable();
    TnxQuery* q = Query(db, c.text);
    const std::vector<std::string> first = Send(q, c.text, setIdTwo);
    EXPECT_EQ(Send(q, c.text, setIdTwo), first);
    for (const char16_t* change : c.change) Exec(db, change);
    const std::int64_t before = nxSqlSelectBindings();
    EXPECT_EQ(Send(q, c.text, c.set), c.rows);
    EXPECT_GT(nxSqlSelectBindings() - before, 0) << "bound again";
    const std::int64_t again = nxSqlSelectBindings();
    EXPECT_EQ(Send(q, c.text, c.set), c.rows);
    EXPECT_EQ(nxSqlSelectBindings() - again, 0) << "the new binding is kept in turn";
  }
}

TEST_F(SentAgainTest, AViewRedefinedBetweenSendsGivesItsNewColumns) {
  // A guard: a text over a view reads the view's definition of the moment.
  Exec(db, u"CREATE VIEW v AS SELECT a, b FROM t");
  const nxString text = u"SELECT * FROM v WHERE a = :id";
  TnxQuery* q = Query(db, text);
  for (int send = 0; send < 2; ++send) EXPECT_EQ(Send(q, text, setIdTwo), (std::vector<std::string>{"2|two"}));
  Exec(db, u"DROP VIEW v");
  Exec(db, u"CREATE VIEW v AS SELECT a, b, a * 3 AS c FROM t");
  EXPECT_EQ(Send(q, text, setIdTwo), (std::vector<std::string>{"2|two|6"}));
}

TEST_F(SentAgainTest, TwoDatabasesDoNotShareABinding) {
  // The second database's folder has a table t of other columns.
  TnxDatabase* other = kit.Database(u"nxDatabaseOther", u"/tmp");
  other->Open();
  Exec(other, u"CREATE TABLE t (a INTEGER, c FLOAT, d VARCHAR(5))");
  Exec(other, u"INSERT INTO t (a, c, d) VALUES (2, 2.5, 'z')");
  TnxQuery* mine = Query(db, kSent);
  TnxQuery* theirs = Query(other, kSent);
  for (int send = 0; send < 3; ++send) {
    SCOPED_TRACE(send);
    EXPECT_EQ(Send(mine, kSent, setIdTwo), (std::vector<std::string>{"2|two"}));
    EXPECT_EQ(Send(theirs, kSent, setIdTwo), (std::vector<std::string>{"2|2.5|z"}));
  }
  // A session of its own on the same folder binds for itself too.
  TnxQuery* second = Query(SecondDatabase(), kSent);
  for (int send = 0; send < 2; ++send) EXPECT_EQ(Send(second, kSent, setIdTwo), (std::vector<std::string>{"2|two"}));
  Exec(other, u"DROP TABLE t");
  EXPECT_EQ(Send(mine, kSent, setIdTwo), (std::vector<std::string>{"2|two"}));
  other->Close();
}

TEST_F(SentAgainTest, AFailedSendLeavesNoBindingBehind) {
  // A guard: the failure is the run's, and the next send binds afresh.
  const nxString text = u"SELECT b FROM t WHERE a = 10 / :d";
  TnxQuery* q = Query(db, text);
  EXPECT_FALSE(nxtest::clientErrorMessage([&] {
                 Send(q, text, [](TnxQuery& aQuery) { aQuery.ParamByName(u"d").SetAsInteger(0); });
               }).empty());
  const std::int64_t before = nxSqlSelectBindings();
  EXPECT_EQ(Send(q, text, [](TnxQuery& aQuery) { aQuery.ParamByName(u"d").SetAsInteger(5); }),
            (std::vector<std::string>{"two"}));
  EXPECT_GT(nxSqlSelectBindings() - before, 0);
  EXPECT_EQ(Send(q, text, [](TnxQuery& aQuery) { aQuery.ParamByName(u"d").SetAsInteger(10); }),
            (std::vector<std::string>{"one"}));
}

TEST_F(SentAgainTest, ALiveRequestDoesNotTakeABindingMadeForReading) {
  TnxQuery* q = Query(db, kSent);
  for (int send = 0; send < 2; ++send) EXPECT_EQ(Send(q, kSent, setIdTwo), (std::vector<std::string>{"2|two"}));
  const std::int64_t before = nxSqlSelectBindings();
  q->Close();
  q->SetRequestLive(true);
  q->SQL().clear();
  q->SQL().add(kSent);
  setIdTwo(*q);
  q->Open();
  EXPECT_GT(nxSqlSelectBindings() - before, 0);
  ASSERT_TRUE(q->CanModify());
  q->Edit();
  q->FieldByName(u"b")->SetAsString(u"deux");
  q->Post();
  q->Close();
  q->SetRequestLive(false);
  EXPECT_EQ(Send(q, kSent, setIdTwo), (std::vector<std::string>{"2|deux"}));
}

}  // namespace nxsqlenginecachetest

namespace nxsqlenginecachetest {

// A text run once hands its statement's database proxy to the next
// statement of the same database; a database closed while its proxy waits
// takes it along, and a database opened after it gets a proxy of its own.
using ParkedProxyTest = KeptTreeTest;

TEST_F(ParkedProxyTest, ADatabaseOpenedAfterOneClosedGetsAProxyOfItsOwn) {
  for (int round = 0; round < 3; ++round) {
    TnxDatabase* other = SecondDatabase();
    Exec(other, u"INSERT INTO t (a, b) VALUES (" + nxIntToStr(10 + round) + u", 'x')");
    for (auto it = datasets_.rbegin(); it != datasets_.rend(); ++it) TObject::free(*it);
    datasets_.clear();
    // The statement is freed: its proxy waits for the next one of db2.
    db2_->Close();
    TObject::free(std::exchange(db2_, nullptr));
    TObject::free(std::exchange(session2_, nullptr));
  }
  EXPECT_EQ(Rows(SecondDatabase(), u"SELECT COUNT(*) FROM t"), std::vector<std::string>{"7"});
  EXPECT_EQ(Rows(db, u"SELECT COUNT(*) FROM t WHERE b = 'x'"), std::vector<std::string>{"3"});
}

}  // namespace nxsqlenginecachetest
