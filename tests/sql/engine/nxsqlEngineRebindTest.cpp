// A prepared statement run again answers as a statement prepared afresh
// from the same text with the same values: whatever changed between its runs
// (views and tables made again, parameters of other types or sizes, the
// transaction of an earlier run rolled back), it binds again before it reads
// a row. A run whose inputs did not change keeps its binding. A result, and
// a cursor held on it, outlive the rollback of the transaction they were
// filled in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdNativeVariantConverter.h"

namespace nxsqlenginerebindtest {

using platform::Variant;
using sqlharness::TSqlOutcome;

// One parameter as a client sends it: the type it names and the value (a
// null Variant sends NULL of that type).
struct TParm {
  // The named type is sent even when Value is null, so a NULL parameter still carries a type.
  TnxFieldType Type;
  Variant Value;
};

TParm I(std::int32_t v) { return {nxtInt32, Variant(v)}; }
TParm S(const char* v) { return {nxtNullString, Variant(platform::fromUtf8(v))}; }
TParm W(const char* v) { return {nxtWideString, Variant(platform::fromUtf8(v))}; }
TParm F(double v) { return {nxtDouble, Variant(v)}; }
// N(nxtInt32), for example, sends an integer NULL.
TParm N(TnxFieldType aType) { return {aType, Variant::null()}; }

// statement_ is the kept statement that a test runs again and again; held_ collects cursors that a
// test keeps open beyond a single run.
class RebindTest : public sqlharness::SqlHarness {
 protected:
  void TearDown() override {
    // Held cursors are freed first, then the kept statement, and only then does the harness tear
    // down.
    for (TnxAbstractCursor* c : held_) TnxAbstractServerObject::Free(c);
    held_.clear();
    statement_.reset();
    SqlHarness::TearDown();
  }
  // With this deleter, a unique_ptr releases its statement through Free instead of delete.
  struct TFree {
    void operator()(TnxSqlStatement* s) const { TnxAbstractServerObject::Free(s); }
  };
  using TStatement = std::unique_ptr<TnxSqlStatement, TFree>;

  // A statement of aText; a refusal of the preparation goes to aFailure
  // when given, else fails the test.
  TStatement Prepare(const nxString& aText, TSqlOutcome* aFailure = nullptr) {
    TnxAbstractStatement* s = nullptr;
    EXPECT_EQ(db_->StatementAlloc(s, 0), 0);
    TStatement statement(platform::objectAs<TnxSqlStatement>(s));
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    // The stream receives the details of a refusal; it is read only when a caller asked for the
    // failure.
    const TnxResult code = statement->ssPrepare(stQuery, aText, stream.get());
    if (aFailure) {
      aFailure->Code = code;
      // Rewound so that readFailure parses the refusal from its start.
      stream->SetPosition(0);
      if (code != 0) aFailure->Message = sqlharness::readFailure(*stream, code);
    } else {
      EXPECT_EQ(code, 0) << platform::toUtf8(aText);
    }
    return statement;
  }
  static void SetParams(TnxSqlStatement* aStatement, const std::vector<TParm>& aParms) {
    // Each parameter is an input and carries its type; a null Value leaves piData unset, so that
    // parameter goes as NULL of its type.
    TnxSqlParamList params(aParms.size());
    for (std::size_t i = 0; i < aParms.size(); ++i) {
      params[i].piParamType = nxptInput;
      params[i].piDataType = aParms[i].Type;
      if (!aParms[i].Value.isNull())
        nxVariantToBytes(aParms[i].Type, 65001, 0, 0, aParms[i].Value, params[i].piData);
    }
    EXPECT_EQ(aStatement->ssSetParams(params, nullptr), 0);
  }
  // The kept statement run with aParms.
  TSqlOutcome RunKept(const std::vector<TParm>& aParms = {}) {
    SetParams(statement_.get(), aParms);
    return RunPrepared(db_, statement_.get());
  }
  // A statement prepared for this one run, as the oracle.
  TSqlOutcome RunFresh(const nxString& aText, const std::vector<TParm>& aParms = {}) {
    // A refused preparation is returned as the outcome itself, so ExpectAsFresh compares the kept
    // statement's refusal code and message with the fresh one's.
    TSqlOutcome refused;
    TStatement fresh = Prepare(aText, &refused);
    if (refused.Code != 0) return refused;
    SetParams(fresh.get(), aParms);
    return RunPrepared(db_, fresh.get());
  }
  // The kept statement of aText answers as a fresh one, code, message and rows.
  void ExpectAsFresh(const nxString& aText, const std::vector<TParm>& aParms, const char* aWhere) {
    SCOPED_TRACE(aWhere);
    // The fresh statement runs first, so both runs see the same data; for an INSERT, the kept run
    // writes after the fresh one.
    const TSqlOutcome fresh = RunFresh(aText, aParms);
    const TSqlOutcome kept = RunKept(aParms);
    EXPECT_EQ(kept.Code, fresh.Code) << kept.Message << " / " << fresh.Message;
    EXPECT_EQ(kept.Message, fresh.Message);
    EXPECT_EQ(kept.Rows, fresh.Rows);
    EXPECT_EQ(kept.Types, fresh.Types);
  }

  // Assigning a new statement here frees the previous one through TFree.
  TStatement statement_;
  std::vector<TnxAbstractCursor*> held_;
};

// ---- views and tables made again

struct TRedefineCase {
  const char* name;
  const char16_t* before;  // the view's first definition
  const char16_t* after;   // and the one it is made again with
  const char16_t* query;
  std::vector<TParm> parms;
  std::vector<std::string> rowsAfter;
};

// Each case makes v from before, prepares query, and runs it once so that it binds; it then makes
// v again from after and runs the same statement. In "fewer columns", for example, v shrinks from
// (a, b) to a alone, which holds x, so SELECT * gives "p" and "q".
TEST_F(RebindTest, AViewMadeAgainIsReadAsItIsNow) {
  Script(u"CREATE TABLE u (x VARCHAR(5), y INTEGER); INSERT INTO u VALUES ('p', 1), ('q', 2)");
  const TRedefineCase cases[] = {
      {"same count, other types", u"SELECT y AS a, y AS b FROM u", u"SELECT y AS a, x AS b FROM u",
       u"SELECT * FROM v ORDER BY 1", {}, {"1|p", "2|q"}},
      {"three columns reordered", u"SELECT y AS a, x AS b, y AS c FROM u", u"SELECT x AS a, y AS b, x AS c FROM u",
       u"SELECT * FROM v ORDER BY 2", {}, {"p|1|p", "q|2|q"}},
      {"fewer columns", u"SELECT y AS a, x AS b FROM u", u"SELECT x AS a FROM u", u"SELECT * FROM v ORDER BY 1",
       {}, {"p", "q"}},
      {"more columns", u"SELECT x AS a FROM u", u"SELECT y AS a, x AS b, y * 10 AS c FROM u",
       u"SELECT * FROM v ORDER BY 1", {}, {"1|p|10", "2|q|20"}},
      {"through a derived table", u"SELECT y AS a FROM u", u"SELECT x AS b, y + 1 AS a FROM u",
       u"SELECT d.a FROM (SELECT a FROM v WHERE a > ?) d ORDER BY 1", {I(1)}, {"2", "3"}},
  };
  for (const TRedefineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // IF EXISTS lets the first case start without a view, while each later case removes the view
    // left by the one before.
    Script(u"DROP VIEW IF EXISTS v");
    Script(u"CREATE VIEW v AS " + nxString(c.before));
    statement_ = Prepare(c.query);
    const TSqlOutcome first = RunKept(c.parms);
    ASSERT_EQ(first.Code, 0) << first.Message;
    Script(u"DROP VIEW v");
    Script(u"CREATE VIEW v AS " + nxString(c.after));
    const TSqlOutcome again = RunKept(c.parms);
    ASSERT_EQ(again.Code, 0) << again.Message;
    EXPECT_EQ(again.Rows, c.rowsAfter);
    // A third run must still match a freshly prepared statement, code, message, rows and types.
    ExpectAsFresh(c.query, c.parms, "once more");
  }
}

TEST_F(RebindTest, AViewDroppedIsRefusedAsOnAFreshStatement) {
  Script(u"CREATE TABLE u (x VARCHAR(5), y INTEGER); INSERT INTO u VALUES ('p', 1), ('q', 2)");
  Script(u"CREATE VIEW v AS SELECT y AS a FROM u");
  const nxString text = u"SELECT COUNT(*) FROM v";
  statement_ = Prepare(text);
  EXPECT_EQ(RunKept().Rows, std::vector<std::string>{"2"});
  Script(u"DROP VIEW v");
  const TSqlOutcome fresh = RunFresh(text);
  // A fresh statement over the dropped view is refused with code 10024; the kept one must give the
  // same code and message.
  ASSERT_EQ(fresh.Code, 10024) << fresh.Message;
  const TSqlOutcome kept = RunKept();
  EXPECT_EQ(kept.Code, fresh.Code);
  EXPECT_EQ(kept.Message, fresh.Message);
}

TEST_F(RebindTest, ASubQuerysTableMadeAgainWithOtherTypesIsReadAsItIsNow) {
  const char16_t* texts[] = {u"SELECT a FROM t WHERE a IN (SELECT a FROM w) ORDER BY a",
                             u"SELECT a FROM t WHERE a = (SELECT MAX(a) FROM w)",
                             u"DELETE FROM t WHERE a IN (SELECT a FROM w)"};
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::toUtf8(nxString(text)));
    Script(u"DROP TABLE IF EXISTS t; DROP TABLE IF EXISTS w");
    Script(u"CREATE TABLE t (a INTEGER, c VARCHAR(5)); INSERT INTO t (a) VALUES (1), (2)");
    Script(u"CREATE TABLE w (a INTEGER); INSERT INTO w VALUES (1)");
    statement_ = Prepare(text);
    ASSERT_EQ(RunKept().Code, 0);
    // w is made again with a text column, so comparing t's integer a against it is refused on a
    // fresh statement, and the kept one must refuse it in the same way.
    Script(u"DROP TABLE w; CREATE TABLE w (a VARCHAR(5)); INSERT INTO w VALUES ('2')");
    const TSqlOutcome fresh = RunFresh(text);
    EXPECT_NE(fresh.Code, 0) << "a fresh statement refuses the comparison";
    const TSqlOutcome kept = RunKept();
    EXPECT_EQ(kept.Code, fresh.Code);
    EXPECT_EQ(kept.Message, fresh.Message);
    // The first run deleted the row with a = 1, and the refused run deletes nothing, so one of the
    // two rows remains.
    if (nxString(text).starts_with(u"DELETE")) {
      EXPECT_EQ(Run(u"SELECT COUNT(*) FROM t").Rows, std::vector<std::string>{"1"}) << "the first run's delete only";
    }
  }
}

// b comes back as an integer, so the kept insert writes 7 as a number; the earlier row reads NULL
// in the re-added column, which is why the rows are "5|NULL|50" and "6|7|60".
TEST_F(RebindTest, AColumnDroppedAndAddedWithAnotherTypeIsWrittenAsItIsNow) {
  Script(u"CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER)");
  const nxString text = u"INSERT INTO t (a, b, c) VALUES (?, ?, ?)";
  statement_ = Prepare(text);
  ASSERT_EQ(RunKept({I(5), S("five"), I(50)}).Code, 0);
  Script(u"ALTER TABLE t DROP COLUMN b");
  Script(u"ALTER TABLE t ADD COLUMN b INTEGER");
  const TSqlOutcome kept = RunKept({I(6), I(7), I(60)});
  ASSERT_EQ(kept.Code, 0) << kept.Message;
  EXPECT_EQ(Run(u"SELECT a, b, c FROM t ORDER BY a").Rows, (std::vector<std::string>{"5|NULL|50", "6|7|60"}));
}

// ---- parameters of other types and sizes

struct TParmCase {
  const char* name;
  const char16_t* table;
  const char16_t* text;
  std::vector<std::vector<TParm>> runs;  // each run's values, in order
};

TEST_F(RebindTest, ParametersOfAnotherTypeOrSizeAnswerAsOnAFreshStatement) {
  const char16_t* table =
      u"CREATE TABLE t (a INTEGER, b VARCHAR(10), c INTEGER); "
      u"INSERT INTO t VALUES (1, '1', 10), (2, '2', 20), (3, '3', 30)";
  const TParmCase cases[] = {
      {"integer then text against text", table, u"SELECT a FROM t WHERE b = ? ORDER BY a",
       {{I(2)}, {S("3")}, {N(nxtInt32)}, {S("1")}, {W("2")}, {I(3)}}},
      {"integer then text against integer", table, u"SELECT COUNT(*) FROM t WHERE a > ?",
       {{I(1)}, {S("2")}, {N(nxtNullString)}, {I(2)}, {F(1.5)}}},
      {"a wider text", table, u"SELECT COALESCE(?, 'none') FROM t WHERE a = 1",
       {{S("x")}, {S("longer text")}, {N(nxtNullString)}, {W("ワイド")}, {I(7)}}},
      {"insert of other types", table, u"INSERT INTO t (a, b, c) VALUES (?, ?, ?)",
       {{I(5), S("five"), I(50)}, {S("6"), I(6), F(60.0)}, {I(7), S("seven"), I(70)}}},
  };
  for (const TParmCase& c : cases) {
    SCOPED_TRACE(c.name);
    Script(u"DROP TABLE IF EXISTS t");
    Script(c.table);
    statement_ = Prepare(c.text);
    // Runs are made in order on the one statement, so each run meets the types left bound by the
    // run before it, such as text after integer, or NULL after text.
    for (std::size_t r = 0; r < c.runs.size(); ++r)
      ExpectAsFresh(c.text, c.runs[r], ("run " + std::to_string(r)).c_str());
  }
}

// After an integer run, the text '3' must find row 3 just as it would on a fresh statement.
TEST_F(RebindTest, ATextParameterAfterAnIntegerFindsItsRow) {
  Script(u"CREATE TABLE t (a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (2, '2'), (3, '3')");
  statement_ = Prepare(u"SELECT a FROM t WHERE b = ?");
  RunKept({I(2)});
  const TSqlOutcome text = RunKept({S("3")});
  EXPECT_EQ(text.Code, 0) << text.Message;
  EXPECT_EQ(text.Rows, std::vector<std::string>{"3"});
}

// ---- the kept road

TEST_F(RebindTest, ARunWhoseInputsDidNotChangeKeepsItsBinding) {
  Script(u"CREATE TABLE t (a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'x')");
  statement_ = Prepare(u"SELECT a, b FROM t WHERE a >= ? ORDER BY a");
  // The count right after preparation is the baseline that each later step is measured against.
  const std::int64_t prepared = statement_->Bindings();
  EXPECT_EQ(RunKept({I(2)}).Rows, (std::vector<std::string>{"2|two", "3|x"}));
  EXPECT_EQ(RunKept({I(1)}).Rows, (std::vector<std::string>{"1|one", "2|two", "3|x"}));
  EXPECT_EQ(RunKept({I(3)}).Rows, std::vector<std::string>{"3|x"});
  EXPECT_EQ(statement_->Bindings(), prepared) << "values of the same type bind nothing again";
  // Data changes are no schema change.
  Script(u"INSERT INTO t VALUES (4, 'four')");
  EXPECT_EQ(RunKept({I(4)}).Rows, std::vector<std::string>{"4|four"});
  EXPECT_EQ(statement_->Bindings(), prepared);
  // Each input of the binding, changed, binds once; the run after keeps it.
  Script(u"CREATE INDEX tb ON t (b)");
  EXPECT_EQ(RunKept({I(4)}).Rows, std::vector<std::string>{"4|four"});
  EXPECT_EQ(statement_->Bindings(), prepared + 1);
  EXPECT_EQ(RunKept({I(4)}).Rows, std::vector<std::string>{"4|four"});
  EXPECT_EQ(statement_->Bindings(), prepared + 1);
  // A double after integers changes the parameter's type and so binds once more; a >= 2.5 keeps
  // rows 3 and 4.
  EXPECT_EQ(RunKept({F(2.5)}).Rows, (std::vector<std::string>{"3|x", "4|four"}));
  EXPECT_EQ(statement_->Bindings(), prepared + 2);
  // A second double has the same type as the first, so the count stays at prepared + 2.
  EXPECT_EQ(RunKept({F(1.5)}).Rows, (std::vector<std::string>{"2|two", "3|x", "4|four"}));
  EXPECT_EQ(statement_->Bindings(), prepared + 2);
}

// ---- results and rollbacks

TEST_F(RebindTest, ARunInsideARolledBackTransactionLeavesTheStatementWhole) {
  // The rows are inserted before the transaction starts, so the rollback leaves them, and each run
  // before or after it sees "1" and "2".
  Script(u"CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (2), (1)");
  const nxString text = u"SELECT a FROM t ORDER BY a";
  statement_ = Prepare(text);
  ASSERT_EQ(db_->TransactionStart(false, false), 0);
  const TSqlOutcome inside = RunKept();
  ASSERT_EQ(db_->TransactionRollback(), 0);
  EXPECT_EQ(inside.Rows, (std::vector<std::string>{"1", "2"}));
  // Two runs after the rollback: the first of them binds again if it needs to, and the second must
  // still answer the same.
  for (int run = 0; run < 2; ++run) {
    const TSqlOutcome after = RunKept();
    EXPECT_EQ(after.Code, 0) << after.Message;
    EXPECT_EQ(after.Rows, (std::vector<std::string>{"1", "2"}));
  }
}

// Every row of a held cursor from its start, its fields joined by "|".
std::vector<std::string> heldRows(TnxServerDatabase* aDb, TnxAbstractCursor* aCursor) {
  std::vector<std::string> rows;
  auto* proxyDb = nxAcquireDatabaseProxy(aDb, 0, dmDisabled);
  {
    TnxOwned<TnxSqlTableProxy> t(platform::create<TnxSqlTableProxy>(
        proxyDb, platform::objectAs<TnxSqlAbstractCursor>(aCursor), u"held", nxString(), somReadOnly, false));
    // The proxy leaves the cursor open when it goes, so a cursor can be read several times and is
    // later freed through held_.
    t->SetLeaveCursorOpen(true);
    for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
      std::string row;
      for (std::int32_t i = 0; i < t->FieldCount(); ++i)
        if (!t->FieldNC(i)->IsHidden()) row += (row.empty() ? "" : "|") + sqlharness::valueText(t->FieldNC(i)->GetValue());
      rows.push_back(row);
    }
  }
  nxReleaseDatabaseProxy(proxyDb);
  return rows;
}

TEST_F(RebindTest, ACursorHeldAcrossARollbackKeepsTheRowsItWasOpenedOn) {
  Script(u"CREATE TABLE t (a INTEGER, b VARCHAR(10)); INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, 'three')");
  const char16_t* texts[] = {u"SELECT a, b FROM t WHERE a >= ? ORDER BY a", u"SELECT a, b FROM t WHERE a >= ?",
                             u"SELECT b, COUNT(*) FROM t WHERE a >= ? GROUP BY b"};
  for (const char16_t* text : texts) {
    SCOPED_TRACE(platform::toUtf8(nxString(text)));
    statement_ = Prepare(text);
    ASSERT_EQ(db_->TransactionStart(false, false), 0);
    // Row 4 is written inside the transaction, so the cursor opened next sees it and the rollback
    // removes it from the table.
    Script(u"INSERT INTO t VALUES (4, 'four')");
    SetParams(statement_.get(), {I(2)});
    TnxAbstractCursor* cursor = nullptr;
    TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
    ASSERT_EQ(statement_->ssExec(cursor, omReadOnly, stream.get()), 0);
    ASSERT_NE(cursor, nullptr);
    held_.push_back(cursor);
    const std::vector<std::string> opened = sqlharness::sorted(heldRows(db_, cursor));
    // With a >= 2, each text yields three rows, 2, 3 and 4; under GROUP BY b these are three
    // groups of one row each.
    EXPECT_EQ(opened.size(), 3u);
    ASSERT_EQ(db_->TransactionRollback(), 0);
    EXPECT_EQ(sqlharness::sorted(heldRows(db_, cursor)), opened);
    // The statement run again after the rollback: the held cursor stays.
    const TSqlOutcome again = RunKept({I(2)});
    EXPECT_EQ(again.Code, 0) << again.Message;
    // The rerun sees the table without row 4, so 2 rows, while the held cursor keeps its three.
    EXPECT_EQ(again.Rows.size(), 2u);
    EXPECT_EQ(sqlharness::sorted(heldRows(db_, cursor)), opened);
  }
}

}  // namespace nxsqlenginerebindtest
