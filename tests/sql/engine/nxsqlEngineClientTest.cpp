// The client query component over the real SQL engine: ExecSQL of an
// unprepared query executes directly and reads back the counters, and a
// prepared one runs through prepare, parameters and execution.
#include <gtest/gtest.h>

#include "nxClientTestKit.h"
#include "nxSQLBuildTestSupport.h"
#include "nxdb.h"
#include "nxsqlEngine.h"
#include "nxsqlEngineTestSupport.h"

namespace {

// Fixture that plugs a real TnxSqlEngine into the kit's engine and opens the kit's database;
// TearDown undoes the SetUp steps in reverse order.
class SqlEngineClientTest : public SqlBuildFixture {
 protected:
  SqlEngineClientTest() { nxdbConversionInitialize(); }
  ~SqlEngineClientTest() override { nxdbConversionFinalize(); }
  void SetUp() override {
    SqlBuildFixture::SetUp();
    // Kept alive until the very end of TearDown, after the SQL engine and every query have been
    // freed.
    fake_ = std::make_unique<StatementBuilderScope>(8, fakeEngineStatement);
    sql_ = platform::create<TnxSqlEngine>(nullptr);
    // The engine is switched off while its SQL engine is replaced and then switched on again;
    // TearDown uses the same off-then-swap pattern to detach it.
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(sql_);
    kit.engine->SetActive(true);
    db = kit.Database();
    db->Open();
  }
  void TearDown() override {
    // Queries are freed newest first, and before the database closes and the SQL engine they ran
    // on is freed.
    for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) platform::TObject::free(*it);
    queries_.clear();
    db->Close();
    kit.engine->SetActive(false);
    kit.engine->SetSqlEngine(nullptr);
    platform::TObject::free(std::exchange(sql_, nullptr));
    fake_.reset();
    SqlBuildFixture::TearDown();
  }
  // Makes an unprepared query on the open database and records it for TearDown to free. Names come
  // from the running count, so the third query made in a test is named "q3".
  TnxQuery* Query(const nxString& aSql) {
    TnxQuery* q = platform::create<TnxQuery>(nullptr);
    queries_.push_back(q);
    q->SetName(u"q" + platform::fromUtf8(std::to_string(queries_.size())));
    q->SetDatabase(db);
    q->SQL().setText(aSql);
    return q;
  }

  nxtest::ClientTestKit kit;
  TnxDatabase* db = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  std::vector<TnxQuery*> queries_;
  std::unique_ptr<StatementBuilderScope> fake_;
};

TEST_F(SqlEngineClientTest, ExecSqlByExecuteDirectReadsBackTheCounters) {
  TnxQuery* q = Query(u"SELECT * FROM rows");
  // The query is not prepared, so ExecSQL runs the statement directly and reads back the counters
  // the test checks.
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 5);
  EXPECT_EQ(q->RecordsRead(), 7);
  EXPECT_FALSE(q->Active());
  // Execute-direct frees its statement.
  EXPECT_EQ(sql_->StatementCount(), 0);
}

// Each case must make ExecSQL throw a std::exception whose text contains the engine's message.
TEST_F(SqlEngineClientTest, FailuresReachTheClientWithTheEngineText) {
  struct Case {
    const char16_t* text;
    const char* message;
  };
  const Case cases[] = {
      {u"SELECT * FROM fail", "fake failure"},
      {u"SELEC * FROM t", "Syntax error at line 1 pos 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TnxQuery* q = Query(c.text);
    try {
      q->ExecSQL();
      // Reached only if ExecSQL returned without throwing.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The parameters are set before Prepare. The prepared query holds one engine statement from
// Prepare until Unprepare, including while ExecSQL runs.
TEST_F(SqlEngineClientTest, PreparedQueryWithParametersRuns) {
  TnxQuery* q = Query(u"SELECT * FROM params WHERE a = :x AND b = :y");
  q->ParamByName(u"x").SetAsInteger(1);
  q->ParamByName(u"y").SetAsInteger(2);
  q->Prepare();
  EXPECT_EQ(sql_->StatementCount(), 1);
  q->ExecSQL();
  EXPECT_EQ(q->RowsAffected(), 0);
  q->Unprepare();
  EXPECT_EQ(sql_->StatementCount(), 0);
}

}  // namespace

// The drill program's three updates run unprepared through the real engine,
// with typed parameters, against a question bank made from SQL text.
class SqlEngineClientUpdateTest : public SqlEngineClientTest {
 protected:
  // Builds a two-row table through unprepared queries. The base TearDown frees these queries with
  // the rest. Row 12 is the one the updates target, and row 11 is the control row.
  void SetUp() override {
    SqlEngineClientTest::SetUp();
    Query(u"CREATE TABLE QBNK (id FLOAT, hantei VARCHAR(4), ckmark VARCHAR(2), study_date DATE)")->ExecSQL();
    Query(u"INSERT INTO QBNK (id, hantei, ckmark) VALUES (11, 'x', ' '), (12, 'x', ' ')")->ExecSQL();
  }
  // How many rows match aWhere, counted by an UPDATE that changes nothing.
  std::int32_t Matching(const nxString& aWhere) {
    // aWhere is pasted into the SQL text, so callers pass complete predicates with literals.
    TnxQuery* q = Query(u"UPDATE QBNK SET id = id WHERE " + aWhere);
    q->ExecSQL();
    return q->RowsAffected();
  }
};

TEST_F(SqlEngineClientUpdateTest, TheProgramsUpdatesChangeOneRow) {
  TnxQuery* hantei = Query(u"update QBNK set hantei=:nowhantei where id=:nowid");
  hantei->ParamByName(u"nowhantei").SetAsString(u"○");
  // id is a FLOAT column, so the id parameter is bound as the float 12.0 to match row 12.
  hantei->ParamByName(u"nowid").SetAsFloat(12.0);
  hantei->ExecSQL();
  EXPECT_EQ(hantei->RowsAffected(), 1);

  TnxQuery* check = Query(u"update QBNK set ckmark=:nowckmark where id=:nowid");
  check->ParamByName(u"nowckmark").SetAsString(u"◆");
  check->ParamByName(u"nowid").SetAsFloat(12.0);
  check->ExecSQL();
  EXPECT_EQ(check->RowsAffected(), 1);

  TnxQuery* date = Query(u"update QBNK set study_date=:nowstudy_date where id=:nowid");
  date->ParamByName(u"nowstudy_date").SetAsDate(platform::encodeDate(2026, 12, 12));
  date->ParamByName(u"nowid").SetAsFloat(12.0);
  date->ExecSQL();
  EXPECT_EQ(date->RowsAffected(), 1);

  // All three updates must have landed on row 12 together.
  EXPECT_EQ(Matching(u"id = 12 AND hantei = '○' AND ckmark = '◆' AND study_date = DATE '2026-12-12'"), 1);
  // Row 11 must be untouched, with its study_date still NULL.
  EXPECT_EQ(Matching(u"id = 11 AND hantei = 'x' AND ckmark = ' ' AND study_date IS NULL"), 1);

  // An unknown id changes nothing and still commits.
  hantei->ParamByName(u"nowid").SetAsFloat(99.0);
  // Only nowid changes here, so the query reruns with the hantei value it already has.
  hantei->ExecSQL();
  EXPECT_EQ(hantei->RowsAffected(), 0);
  EXPECT_FALSE(db->InTransaction());
}
