// The end-to-end SQL harness: a started server engine with the SQL engine
// attached, one session and a database folder ("/data/db" on the test file
// system); tables made through the dictionary API and filled through
// cursors; statements run as text through the server statement (prepare,
// execute, result stream); result rows read back as text ("1|abc|NULL"),
// compared in order or as a multiset; failures compared by code and
// message.
// The SQL engine's start-up starts the expression and query builders, so
// the whole tree is the real one.
//
// Include from a test executable that has tests/engine/server and
// tests/sql/core on its include path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nxSQLLibrary.h"
#include "nxllStreams.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlEngine.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsqlTableExpPlan.h"
#include "nxsrTimeoutHandling.h"

namespace sqlharness {

// The plan of one row build a statement ran, as values: the strategy, the
// hash join's driving table and the secondary's range index, the merge join's join index per side (empty:
// an indirection table), the nested loop's access path per OR term
// (outermost first: table log name and key index, empty when read whole),
// the automatic join indexes ("table(col,col)") and the index read for the
// ORDER BY's order.
struct TPlanSeen {
  TnxSqlJoinStrategy Strategy = jsNone;
  bool Keyed = false;
  std::string Driver;
  std::string SecondaryRange;  // the hash join's range index on the secondary
  std::vector<std::string> SideIndex;
  std::vector<std::vector<std::pair<std::string, std::string>>> Paths;
  std::vector<std::string> JoinIndexes;
  std::string OrderIndex;  // the index whose walk gave the ORDER BY's order; empty: sorted after
  bool OrderReversed = false;
  std::int64_t PlansMade = 0;  // by its row builder, in its binding
};

// What one statement answered.
struct TSqlOutcome {
  TnxResult Code = 0;
  std::string Message;                // the failure text (empty on success)
  std::vector<std::string> Columns;   // result column names
  std::vector<TnxFieldType> Types;    // result column types
  std::vector<std::string> Rows;      // "v|v|..." in cursor order
  std::vector<std::string> AllRows;   // as Rows, hidden ORDER BY columns included
  std::int32_t RecordsRead = -1;
  std::int32_t RowsAffected = -1;
  bool IsResultSet = false;           // the cursor was marked a result set
  bool Live = false;                  // the result is a cursor on the base table
  std::int32_t IndexID = -1;          // the result cursor's index
  std::string Log;                    // the plan log, one line each
  std::vector<TPlanSeen> Plans;       // the plans of the row builders the tree keeps after the run
  std::vector<TnxSqlSelectPlan> Selects;  // what each SELECT's executor chose, in tree order
  std::vector<std::int64_t> Builds;   // how often each SELECT built its result, in tree order
  std::vector<std::int64_t> BlockPlans;  // how many block plans each SELECT made, in tree order
  // The first plan of aStrategy, nil when none.
  const TPlanSeen* PlanOf(TnxSqlJoinStrategy aStrategy) const {
    for (const TPlanSeen& p : Plans)
      if (p.Strategy == aStrategy) return &p;
    return nullptr;
  }
};

// The plans of the row builders of every SELECT and join in aRoot.
std::vector<TPlanSeen> plansOf(TnxSqlNode* aRoot);
// The executor's choices of every SELECT in aRoot that was built.
std::vector<TnxSqlSelectPlan> selectPlansOf(TnxSqlNode* aRoot);
// How often every SELECT in aRoot built its result, in tree order.
std::vector<std::int64_t> buildCountsOf(TnxSqlNode* aRoot);
// How many block plans every SELECT in aRoot made, in tree order.
std::vector<std::int64_t> blockPlansMadeOf(TnxSqlNode* aRoot);

// A value as the harness shows it: NULL, integers without decimals, strings
// as they are, booleans as TRUE/FALSE.
std::string valueText(const platform::Variant& aValue);
// Reads the success part of a result stream (positioned where the
// statement left it) into aOutcome: records read, rows affected, the log.
void readSuccess(TStream& aStream, bool aCursor, TSqlOutcome& aOutcome);
// The failure text of a result stream, as the client shows it (markers
// unescaped; with aCode, the code's standard text in place of the
// placeholder that stands for it).
std::string readFailure(TStream& aStream, TnxResult aCode = 0);
// A sorted copy, for multiset comparison.
std::vector<std::string> sorted(std::vector<std::string> aRows);

struct TFieldSpec {
  const char16_t* Name;
  TnxFieldType Type;
  std::int32_t Units = 0;
};

class SqlHarness : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }
  void SetUp() override {
    nxSetTimeout(0, true);
    sql_ = platform::create<TnxSqlEngine>(nullptr);
    engine_ = fixture_.Engine();
    engine_->SetSqlEngine(sql_);
    engine_->SetMaxRAM(cacheMB_);
    engine_->SetTempStoreSize(tempStoreMB_);
    engine_->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    fixture_.Fs().makeDirectory("/data/db");
    TnxAbstractSession* session = nullptr;
    ASSERT_EQ(engine_->SessionOpenEx(session, u"user", u"pw", u"test", 0, 47501), 0);
    session_ = session;
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(db);
  }
  void TearDown() override {
    if (session_) TnxAbstractServerObject::Free(std::exchange(session_, nullptr));
    engine_->SetActive(false);
    engine_->SetSqlEngine(nullptr);
    platform::TObject::free(std::exchange(sql_, nullptr));
  }

  // Builds aName with the fields and indexes (name, field numbers, dups)
  // and appends the rows (a null Variant leaves the field NULL).
  void MakeTable(const nxString& aName, const std::vector<TFieldSpec>& aFields,
                 const std::vector<std::vector<platform::Variant>>& aRows,
                 const std::vector<std::tuple<nxString, std::vector<std::int32_t>, TnxIndexDups>>& aIndexes = {}) {
    std::vector<nxtest::ProxyTestField> fields;
    for (const TFieldSpec& f : aFields) fields.push_back({f.Name, f.Type, f.Units});
    TnxOwned<TnxServerDataDict> dict(nxtest::proxyDictionary(fields));
    for (const auto& [name, cols, dups] : aIndexes) nxtest::addIndex(dict.get(), name, dups, cols);
    MakeTable(aName, dict.get(), aRows);
  }
  // Builds aName with the layout aDict (the caller's) and appends the rows.
  void MakeTable(const nxString& aName, TnxServerDataDict* aDict,
                 const std::vector<std::vector<platform::Variant>>& aRows) {
    ASSERT_EQ(db_->TableBuild(false, aName, u"", aDict, tsPersistent, false), 0);
    if (aRows.empty()) return;
    TnxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(db_->CursorOpen(cursor, aName, u"", omReadWrite, smShared, 0, u"", -1, true, {}, 500, nullptr), 0);
    auto* proxyDb = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
    // One commit for all the rows: a commit per row rewrote the in-memory file's
    // durable image each time, work of the rows' count squared (4,000 rows took
    // half a minute under the sanitizers).
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    {
      TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
          proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), aName, nxString(), somWriteShared, false));
      for (const auto& row : aRows) {
        t->Insert();
        for (std::size_t i = 0; i < row.size(); ++i)
          if (!row[i].isNull()) t->FieldNC(std::int32_t(i))->SetValue(row[i], false, true);
        ASSERT_EQ(t->Post(), 0);
      }
    }
    ASSERT_EQ(db_->TransactionCommit(), 0);
    nxReleaseDatabaseProxy(proxyDb);
  }

  // The engine stops and starts again; the session and database reopen.
  void Restart() {
    TnxAbstractServerObject::Free(std::exchange(session_, nullptr));
    engine_->SetActive(false);
    engine_->SetActive(true);
    if (sql_->State() != nxsStarted) sql_->SetActive(true);
    TnxAbstractSession* session = nullptr;
    ASSERT_EQ(engine_->SessionOpenEx(session, u"user", u"pw", u"test", 0, 47501), 0);
    session_ = session;
    TnxAbstractDatabase* db = nullptr;
    ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
    db_ = static_cast<TnxServerDatabase*>(db);
  }

  // Prepares and executes aText through a server statement; omReadWrite
  // asks for a live result. With aTimeout (milliseconds of the engine's tick
  // clock) the statement runs as a client's call does, under that deadline.
  TSqlOutcome Run(std::u16string_view aText, TnxOpenMode aMode = omReadOnly, std::uint32_t aTimeout = 0) {
    return RunOn(db_, aText, aMode, aTimeout);
  }
  // The same on another session's database (one thread per database), the
  // statement with a time-out in ms (0: none, and no lock waits). A
  // time-out is the calling thread's deadline for the whole statement, as
  // the server's public calls set it: lock requests wait within it.
  static TSqlOutcome RunOn(TnxServerDatabase* aDb, std::u16string_view aText, TnxOpenMode aMode = omReadOnly,
                           std::uint32_t aTimeout = 0) {
    TSqlOutcome out;
    TnxAbstractStatement* s = nullptr;
    EXPECT_EQ(aDb->StatementAlloc(s, aTimeout), 0);
    struct Deadline {
      bool set;
      explicit Deadline(std::uint32_t aMs) : set(aMs != 0) {
        if (!set) return;
        nxSetTimeout(aMs, true);
        nxEnterTimeoutNesting();  // the calls below keep it
      }
      ~Deadline() {
        if (set) nxLeaveTimeoutNesting();
      }
    } deadline(aTimeout);
    auto* statement = platform::objectAs<TnxSqlStatement>(s);
    if (!statement) return out;
    struct FreeStatement {
      TnxAbstractStatement* s;
      ~FreeStatement() { TnxAbstractServerObject::Free(s); }
    } freeStatement{s};
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    out.Code = aTimeout ? statement->Prepare(stQuery, nxString(aText), prep.get())
                        : statement->ssPrepare(stQuery, nxString(aText), prep.get());
    if (out.Code != 0) {
      prep->SetPosition(0);
      out.Message = readFailure(*prep, out.Code);
      return out;
    }
    if (aTimeout) {
      TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
      TnxAbstractCursor* cursor = nullptr;
      out.Code = statement->Exec(cursor, aMode, stream.get());
      ReadExecuted(aDb, statement, cursor, *stream, out);
    } else {
      out = RunPrepared(aDb, statement, aMode);
    }
    return out;
  }
  // A statement prepared once, to be executed again and again
  // (RunPrepared); freed with the holder.
  struct Prepared {
    TnxSqlStatement* Statement = nullptr;
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() {
      if (Statement) TnxAbstractServerObject::Free(Statement);
    }
  };
  // aQuery prepared on the harness's database into aInto; the preparation
  // must succeed.
  void Prepare(std::u16string_view aQuery, Prepared& aInto) {
    TnxAbstractStatement* s = nullptr;
    ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
    aInto.Statement = platform::objectAs<TnxSqlStatement>(s);
    ASSERT_NE(aInto.Statement, nullptr);
    TnxOwned<TnxMemoryStream> prep(platform::create<TnxMemoryStream>());
    ASSERT_EQ(aInto.Statement->ssPrepare(stQuery, nxString(aQuery), prep.get()), 0);
  }
  // Executes a prepared statement (again) on aDb: what it answered.
  static TSqlOutcome RunPrepared(TnxServerDatabase* aDb, TnxSqlStatement* aStatement,
                                 TnxOpenMode aMode = omReadOnly) {
    TSqlOutcome out;
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    TnxAbstractCursor* cursor = nullptr;
    out.Code = aStatement->ssExec(cursor, aMode, stream.get());
    ReadExecuted(aDb, aStatement, cursor, *stream, out);
    return out;
  }
  // The answer of an execution whose code is in aOutcome: the failure text,
  // or the result stream's counts and log, the plans and the rows.
  static void ReadExecuted(TnxServerDatabase* aDb, TnxSqlStatement* statement, TnxAbstractCursor* cursor,
                           TnxMemoryStream& aStream, TSqlOutcome& out) {
    if (out.Code != 0) {
      aStream.SetPosition(0);
      out.Message = readFailure(aStream, out.Code);
      return;
    }
    readSuccess(aStream, cursor != nullptr, out);
    out.Plans = plansOf(statement->RootNode());
    out.Selects = selectPlansOf(statement->RootNode());
    out.Builds = buildCountsOf(statement->RootNode());
    out.BlockPlans = blockPlansMadeOf(statement->RootNode());
    if (cursor) {
      out.IsResultSet = cursor->IsResultSet;
      auto* proxyDb = nxAcquireDatabaseProxy(aDb, 0, dmDisabled);
      // Released also when reading a row fails (a live cursor's row can).
      struct TRelease {
        decltype(proxyDb) db;
        ~TRelease() { nxReleaseDatabaseProxy(db); }
      } release{proxyDb};
      {
        TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
            proxyDb, platform::objectAs<TnxSqlAbstractCursor>(cursor), u"result", nxString(), somReadOnly, false));
        // Only what a client sees: hidden columns (ORDER BY columns that
        // are not selected) are left out.
        std::vector<std::int32_t> visible;
        for (std::int32_t i = 0; i < t->FieldCount(); ++i) {
          if (t->FieldNC(i)->IsHidden()) continue;
          visible.push_back(i);
          out.Columns.push_back(platform::toUtf8(t->FieldNC(i)->Name()));
          out.Types.push_back(t->FieldNC(i)->GetType());
        }
        for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
          std::string row, all;
          for (std::size_t k = 0; k < visible.size(); ++k)
            row += (k ? "|" : "") + valueText(t->FieldNC(visible[k])->GetValue());
          out.Rows.push_back(row);
          for (std::int32_t i = 0; i < t->FieldCount(); ++i)
            all += (i ? "|" : "") + valueText(t->FieldNC(i)->GetValue());
          out.AllRows.push_back(all);
        }
      }
    }
  }

  // A script that must succeed: the tables and rows a test makes with SQL.
  void Script(std::u16string_view aText) {
    const TSqlOutcome out = Run(aText);
    ASSERT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
  // aQuery as it is and with the hash join, the merge join and both switched
  // off: every run succeeds with aRows (compared as a multiset).
  void ExpectRowsUnderEverySwitch(std::u16string_view aQuery, const std::vector<std::string>& aRows) {
    for (const char16_t* s : {u"", u"SET $SQL$NO_HASH_JOIN = 1; ", u"SET $SQL$NO_MERGE_JOIN = 1; ",
                              u"SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; "}) {
      const std::u16string text = s + std::u16string(aQuery);
      const TSqlOutcome out = Run(text);
      EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(text)) << ": " << out.Message;
      EXPECT_EQ(sorted(out.Rows), sorted(aRows)) << platform::toUtf8(nxString(text));
    }
  }

  // The engine's cache and temporary storage in MB (0: none); a fixture
  // sets others in its constructor.
  std::int32_t cacheMB_ = 16;
  std::int32_t tempStoreMB_ = 0;
  nxtest::ServerEngineFixture fixture_;
  TnxServerEngine* engine_ = nullptr;
  TnxSqlEngine* sql_ = nullptr;
  TnxAbstractSession* session_ = nullptr;
  TnxServerDatabase* db_ = nullptr;
};

}  // namespace sqlharness
