// Stored functions and procedures end to end, all from SQL text: CREATE [OR
// ALTER] FUNCTION and PROCEDURE with their checks, functions as values and
// as statements, CALL with its argument binding and type checks, DROP
// ROUTINE, the routine metatables and routines kept across an engine
// restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"
#include "nxllTestLog.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlPSMRoutine.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlTableExp.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

class PSMRoutineTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // Other suites of this executable withdraw the metatable hook.
    nxSqlMetaTablesStartup();
    MakeTable(u"One", {{u"K", nxtInt32}}, {{platform::Variant(std::int32_t(1))}});
  }
  // Runs aText and expects success.
  TSqlOutcome Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
    return out;
  }
  // Runs aText and expects a failure whose message contains aMessage.
  void Fails(std::u16string_view aText, const std::string& aMessage) {
    TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0) << platform::toUtf8(nxString(aText));
    EXPECT_NE(out.Message.find(aMessage), std::string::npos)
        << platform::toUtf8(nxString(aText)) << "\n  got: " << out.Message << "\n  expected: " << aMessage;
  }
};

TEST_F(PSMRoutineTest, ScalarFunctionsComputeInSelect) {
  Ok(u"CREATE FUNCTION add1(x INTEGER) RETURNS INTEGER RETURN x + 1");
  Ok(u"CREATE FUNCTION firstOver(a INTEGER) RETURNS INTEGER BEGIN DECLARE r INTEGER; SET r = a;"
     u" WHILE TRUE DO SET r = r * 2; IF r > 50 THEN RETURN r; END IF; END WHILE; RETURN 0; END");
  EXPECT_EQ(Ok(u"SELECT add1(K), add1(add1(K) * 10), firstOver(K + 2) FROM One").Rows,
            (std::vector<std::string>{"2|21|96"}));
  // A function-call statement of a scalar function runs it and answers no rows.
  TSqlOutcome call = Ok(u"add1(5)");
  EXPECT_TRUE(call.Rows.empty());
}

TEST_F(PSMRoutineTest, TableFunctionsInFrom) {
  MakeTable(u"Nums", {{u"N", nxtInt32}},
            {{platform::Variant(std::int32_t(1))}, {platform::Variant(std::int32_t(2))},
             {platform::Variant(std::int32_t(3))}});
  Ok(u"CREATE FUNCTION above(m INTEGER) RETURNS TABLE READS SQL DATA RETURN (SELECT N FROM Nums WHERE N > m)");
  Ok(u"CREATE FUNCTION below(m INTEGER) RETURNS TABLE READS SQL DATA"
     u" BEGIN IF m IS NULL THEN RETURN SELECT N FROM Nums; END IF; RETURN SELECT N FROM Nums WHERE N < m; END");
  EXPECT_EQ(sqlharness::sorted(Ok(u"SELECT t.N FROM TABLE(above(1)) t").Rows), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(Ok(u"SELECT N FROM TABLE(below(2)) b").Rows, (std::vector<std::string>{"1"}));
  EXPECT_EQ(Ok(u"DECLARE n INTEGER; SELECT COUNT(*) FROM TABLE(below(n)) b").Rows, (std::vector<std::string>{"3"}));
  // Called as a statement, alone or as TABLE(...), a table function answers its rows.
  EXPECT_EQ(sqlharness::sorted(Ok(u"below(3)").Rows), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sqlharness::sorted(Ok(u"TABLE(above(2))").Rows), (std::vector<std::string>{"3"}));
  // A table function is no value of a select list.
  Fails(u"SELECT above(1) FROM One", "Functions that return a table as result may not be called in this context");
}

// TABLE(f(...)) as an operand of a set operation or a derived table: the
// call's rows are built as a table the outer query reads.
TEST_F(PSMRoutineTest, RoutineCallIsATableSourceInsideALargerQuery) {
  MakeTable(u"Nums", {{u"N", nxtInt32}},
            {{platform::Variant(std::int32_t(1))}, {platform::Variant(std::int32_t(2))},
             {platform::Variant(std::int32_t(3))}});
  Ok(u"CREATE FUNCTION above(m INTEGER) RETURNS TABLE READS SQL DATA RETURN (SELECT N FROM Nums WHERE N > m)");
  struct Case {
    const char16_t* Text;
    std::vector<std::string> Rows;  // sorted
  } cases[] = {
      {u"SELECT N FROM Nums WHERE N = 1 UNION TABLE(above(2))", {"1", "3"}},
      {u"SELECT N FROM Nums EXCEPT TABLE(above(1))", {"1"}},
      {u"SELECT N FROM Nums INTERSECT TABLE(above(1))", {"2", "3"}},
      {u"TABLE(above(2)) UNION ALL TABLE(above(1))", {"2", "3", "3"}},
      {u"SELECT COUNT(*) FROM (TABLE(above(0))) t", {"3"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sqlharness::sorted(Ok(c.Text).Rows), c.Rows) << platform::toUtf8(nxString(c.Text));
}

// A TABLE(f(...)) item keeps its rows only while nothing has moved since
// they were built: a loop that changes the argument sees new rows each turn.
TEST_F(PSMRoutineTest, FunctionTableItemsFollowTheirArgumentsAcrossExecutions) {
  MakeTable(u"Nums", {{u"N", nxtInt32}},
            {{platform::Variant(std::int32_t(1))}, {platform::Variant(std::int32_t(2))},
             {platform::Variant(std::int32_t(3))}});
  MakeTable(u"Seen", {{u"I", nxtInt32}, {u"C", nxtInt32}}, {});
  Ok(u"CREATE FUNCTION above(m INTEGER) RETURNS TABLE READS SQL DATA RETURN (SELECT N FROM Nums WHERE N > m)");
  Ok(u"DECLARE i INTEGER; DECLARE c INTEGER; SET i = 0;"
     u" WHILE i < 4 DO SET c = (SELECT COUNT(*) FROM TABLE(above(i)) t); INSERT INTO Seen VALUES (i, c);"
     u" SET i = i + 1; END WHILE");
  EXPECT_EQ(Ok(u"SELECT I, C FROM Seen ORDER BY I").Rows, (std::vector<std::string>{"0|3", "1|2", "2|1", "3|0"}));
  Ok(u"CREATE PROCEDURE countAbove(IN m INTEGER, OUT c INTEGER) READS SQL DATA"
     u" BEGIN SET c = (SELECT COUNT(*) FROM TABLE(above(m)) t); END");
  EXPECT_EQ(Ok(u"DECLARE a INTEGER; DECLARE b INTEGER; CALL countAbove(0, a); CALL countAbove(2, b);"
               u" SELECT a, b FROM One").Rows,
            (std::vector<std::string>{"3|1"}));
}

// What a stored function's call checks where it is bound: the declared
// parameter types against the argument columns, and a function that
// modifies data only outside a select list.
TEST_F(PSMRoutineTest, StoredFunctionArgumentsAndSelectList) {
  MakeTable(u"W", {{u"W", nxtWord16}, {u"S", nxtNullString, 5}},
            {{platform::Variant(std::int32_t(3)), platform::Variant(u"12")}});
  MakeTable(u"Log", {{u"V", nxtInt32}}, {});
  Ok(u"CREATE FUNCTION sf_int(x INTEGER) RETURNS INTEGER RETURN 1");
  Ok(u"CREATE FUNCTION sf_double(x DOUBLE PRECISION) RETURNS INTEGER RETURN 1");
  Ok(u"CREATE FUNCTION sf_modify(x INTEGER) RETURNS INTEGER MODIFIES SQL DATA"
     u" BEGIN INSERT INTO Log VALUES (x); RETURN x; END");
  struct Case {
    const char16_t* Text;
    const char* Error;  // null: accepted
  } cases[] = {
      {u"SELECT sf_int(t.S) FROM W t", nullptr},
      {u"SELECT sf_double(t.W) FROM W t",
       "Type mismatch between formal and actual argument at line 1, pos 8 (expression: \"t.W\")"},
      {u"SELECT sf_modify(K) FROM One", "Functions that modify data may not be called in this context:sf_modify"},
      // Outside a select list it runs.
      {u"DECLARE v INTEGER; SET v = sf_modify(1)", nullptr},
  };
  for (const Case& c : cases) {
    if (c.Error)
      Fails(c.Text, c.Error);
    else
      Ok(c.Text);
  }
  EXPECT_EQ(Ok(u"SELECT V FROM Log").Rows, (std::vector<std::string>{"1"}));
}

TEST_F(PSMRoutineTest, NullCallClauseDecidesWhetherTheBodyRuns) {
  Ok(u"CREATE FUNCTION strict1(a INTEGER) RETURNS INTEGER RETURNS NULL ON NULL INPUT"
     u" BEGIN SIGNAL 'body ran'; RETURN 1; END");
  Ok(u"CREATE FUNCTION lax1(a INTEGER) RETURNS INTEGER CALLED ON NULL INPUT BEGIN SIGNAL 'body ran'; RETURN 1; END");
  EXPECT_EQ(Ok(u"DECLARE n INTEGER; SELECT strict1(n) FROM One").Rows, (std::vector<std::string>{"NULL"}));
  Fails(u"SELECT strict1(K) FROM One", "body ran");
  Fails(u"DECLARE n INTEGER; SELECT lax1(n) FROM One", "body ran");
}

TEST_F(PSMRoutineTest, CreateFunctionRefusals) {
  Ok(u"CREATE PROCEDURE taken() BEGIN DECLARE d INTEGER; END");
  Ok(u"CREATE FUNCTION f0() RETURNS INTEGER RETURN 0");
  struct Case {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"CREATE FUNCTION noret() RETURNS INTEGER BEGIN DECLARE x INTEGER; END",
       "Semantic error: Function \"noret\" must return a value"},
      {u"CREATE FUNCTION empty1() RETURNS INTEGER BEGIN RETURN; END",
       "Semantic error: Return of function \"empty1\" must return a value"},
      {u"CREATE FUNCTION t1() RETURNS TABLE READS SQL DATA BEGIN RETURN 1; END",
       "Semantic error on function \"t1\" : Type mismatch between RETURNS and RETURN statement"},
      {u"CREATE FUNCTION s1() RETURNS INTEGER READS SQL DATA RETURN (SELECT K FROM One)",
       "Semantic error on function \"s1\" : Type mismatch between RETURNS and RETURN statement"},
      {u"CREATE FUNCTION alone() RETURNS INTEGER READS SQL DATA BEGIN SELECT K FROM One; RETURN 1; END",
       "Semantic error on function \"alone\" : Stand-alone table expressions cannot appear in functions"},
      {u"CREATE FUNCTION dup(a INTEGER, A INTEGER) RETURNS INTEGER RETURN 1",
       "Duplicate name in parameter list:\"A\"  at line 1, pos 17"},
      {u"CREATE OR ALTER FUNCTION taken() RETURNS INTEGER RETURN 1", "A procedure with the name taken already exists"},
      {u"CREATE FUNCTION f0() RETURNS INTEGER RETURN 1", "A function with the name f0 already exists"},
      {u"CREATE PROCEDURE f0() BEGIN DECLARE d INTEGER; END", "A function with the name f0 already exists"},
      {u"CREATE OR ALTER PROCEDURE f0() BEGIN DECLARE d INTEGER; END", "A function with the name f0 already exists"},
      {u"CREATE PROCEDURE taken() BEGIN DECLARE d INTEGER; END", "A procedure with the name taken already exists"},
      {u"CREATE FUNCTION ext() RETURNS INTEGER EXTERNAL NAME a.b", "EXTERNAL routine bodies are not supported"},
      {u"CREATE PROCEDURE extp() EXTERNAL", "EXTERNAL routine bodies are not supported"},
  };
  for (const Case& c : cases) Fails(c.Text, c.Message);
  // OR ALTER replaces a function of the same name.
  Ok(u"CREATE OR ALTER FUNCTION f0() RETURNS INTEGER RETURN 5");
  EXPECT_EQ(Ok(u"SELECT f0() FROM One").Rows, (std::vector<std::string>{"5"}));
}

TEST_F(PSMRoutineTest, AccessRulesOfCreateAndCall) {
  struct Case {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"CREATE PROCEDURE nosql() NO SQL BEGIN DECLARE d INTEGER; END",
       "Only CLR routines may specify NO SQL as SQL-data access indication"},
      {u"CREATE PROCEDURE sub1() CONTAINS SQL BEGIN DECLARE x INTEGER; SET x = (SELECT K FROM One); END",
       "Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may invoke SELECT"},
      {u"CREATE PROCEDURE ins1() READS SQL DATA BEGIN INSERT INTO One VALUES (2); END",
       "Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke INSERT, UPDATE, DELETE "
       "or SELECT INTO"},
      {u"CREATE PROCEDURE nc1() RETURNS NULL ON NULL INPUT BEGIN DECLARE d INTEGER; END",
       "Procedures may not specify a Null-call clause"},
  };
  for (const Case& c : cases) Fails(c.Text, c.Message);
  Ok(u"CREATE PROCEDURE writer() MODIFIES SQL DATA BEGIN INSERT INTO One VALUES (2); END");
  Ok(u"CREATE PROCEDURE reader() READS SQL DATA BEGIN CALL writer(); END");
  Fails(u"CALL reader()",
        "You only call procedures and functions with SQL Data access lower or equal to that of the calling scope");
  // A top-level CALL may call any procedure.
  Ok(u"CALL writer()");
  EXPECT_EQ(Ok(u"SELECT COUNT(*) FROM One").Rows, (std::vector<std::string>{"2"}));
}

TEST_F(PSMRoutineTest, CallBindsArgumentsAndWritesBackOutParameters) {
  Ok(u"CREATE PROCEDURE p(IN a INTEGER, OUT b INTEGER, INOUT c INTEGER)"
     u" BEGIN IF b IS NULL THEN SET b = -1000; END IF; SET a = a + 100; SET b = b + a; SET c = c * 10; END");
  // IN changes stay inside; OUT starts NULL although the local holds 7.
  EXPECT_EQ(Ok(u"DECLARE x INTEGER DEFAULT 1; DECLARE y INTEGER DEFAULT 7; DECLARE z INTEGER DEFAULT 3;"
               u" CALL p(x, y, z); SELECT x, y, z FROM One")
                .Rows,
            (std::vector<std::string>{"1|-899|30"}));
  Fails(u"CALL p(1, 2)",
        "Argument count mismatch between declaration (stored procedure: 3) and use (call statement:2)  at line 1, pos 6");
  Fails(u"CALL nothere(1)", "A stored procedure with the name nothere does not exist");
  Ok(u"CREATE FUNCTION fn1() RETURNS INTEGER RETURN 1");
  Fails(u"CALL fn1()", "Only proper stored procedures (not functions) may be invoked using the CALL construct");
}

TEST_F(PSMRoutineTest, ArgumentTypeChecks) {
  Ok(u"CREATE PROCEDURE pbyte(a BYTE) BEGIN DECLARE d INTEGER; END");
  Ok(u"CREATE PROCEDURE pbig(a BIGINT) BEGIN DECLARE d INTEGER; END");
  Ok(u"CREATE PROCEDURE pdbl(a DOUBLE PRECISION) BEGIN DECLARE d INTEGER; END");
  struct Case {
    const char16_t* Text;
    bool Passes;
  } cases[] = {
      {u"CALL pbyte(300)", false},
      {u"CALL pbyte(200)", true},
      {u"DECLARE n INTEGER; CALL pbyte(n)", true},
      // A literal NULL is typed as a routine argument may be, and passes the range check.
      {u"CALL pbyte(NULL)", true},
      {u"CALL pbig('abc')", false},
      {u"DECLARE i INTEGER DEFAULT 4; CALL pdbl(i)", true},
      {u"DECLARE w WORD DEFAULT 4; CALL pdbl(w)", false},
  };
  for (const Case& c : cases) {
    TSqlOutcome out = Run(c.Text);
    EXPECT_EQ(out.Code == 0, c.Passes) << platform::toUtf8(nxString(c.Text)) << ": " << out.Message;
    if (!c.Passes) {
      EXPECT_NE(out.Message.find("Type mismatch between formal and actual argument"), std::string::npos)
          << out.Message;
    }
  }
}

TEST_F(PSMRoutineTest, DropRoutine) {
  Ok(u"CREATE FUNCTION f1() RETURNS INTEGER RETURN 1");
  Ok(u"CREATE PROCEDURE x() BEGIN DECLARE d INTEGER; END");
  Ok(u"CREATE PROCEDURE y() BEGIN CALL x(); END");
  Ok(u"CREATE FUNCTION rec(n INTEGER) RETURNS INTEGER BEGIN IF n <= 0 THEN RETURN 0; END IF;"
     u" RETURN rec(n - 1) + 1; END");
  EXPECT_EQ(Ok(u"SELECT rec(3) FROM One").Rows, (std::vector<std::string>{"3"}));
  Fails(u"DROP PROCEDURE x RESTRICT",
        "The routine \"x\" cannot be dropped. It is referred to from the stored procedure \"y\"");
  Fails(u"DROP FUNCTION nof", "No function found with the name \"nof\"");
  Fails(u"DROP PROCEDURE nop", "No procedure found with the name \"nop\"");
  Fails(u"DROP ROUTINE nor", "No routine found with the name \"nor\"");
  Ok(u"DROP FUNCTION IF EXISTS nof");
  Ok(u"DROP FUNCTION rec RESTRICT");
  Ok(u"DROP ROUTINE f1");
  Ok(u"DROP PROCEDURE x NORESTRICT");
  Ok(u"DROP ROUTINE y");
  Fails(u"SELECT f1() FROM One", "f1");
  Fails(u"CALL y()", "A stored procedure with the name y does not exist");
}

TEST_F(PSMRoutineTest, DropInsideAStoredProcedure) {
  Ok(u"CREATE PROCEDURE x() BEGIN DECLARE d INTEGER; END");
  // The procedure that drops x also calls it: that reference does not count.
  Ok(u"CREATE PROCEDURE y() BEGIN CALL x(); DROP PROCEDURE x RESTRICT; END");
  Ok(u"CALL y()");
  Fails(u"CALL x()", "A stored procedure with the name x does not exist");
  // A stored DROP PROCEDURE is loaded as DROP ROUTINE: it drops a function too.
  Ok(u"CREATE FUNCTION fz() RETURNS INTEGER RETURN 1");
  Ok(u"CREATE PROCEDURE z() BEGIN DROP PROCEDURE fz; END");
  Ok(u"CALL z()");
  Fails(u"DROP FUNCTION fz", "No function found with the name \"fz\"");
}

// Routines stored without a body (as EXTERNAL ones would be) fail when
// called, with the text CREATE gives them.
TEST_F(PSMRoutineTest, ARoutineStoredWithoutABodyFailsWhenCalled) {
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  {
    TnxSqlPSMDictionary* dictionary = proxy->PsmDictionary();
    ASSERT_NE(dictionary, nullptr);
    TnxSqlPSMLock lock(*dictionary);
    TnxOwned<TnxSqlCREATEPROC> proc(platform::create<TnxSqlCREATEPROC>(nullptr));
    proc->SetProcNameStr(u"hollow");
    proc->Characteristics().SqlAccess = saContainsSQL;
    dictionary->StoredProcsResolver()->StoreProcedure(proxy, u"hollow", false, proc.get(), u"", u"");
    TnxOwned<TnxSqlCREATEFUNC> func(platform::create<TnxSqlCREATEFUNC>(nullptr));
    func->SetFuncNameStr(u"hollowf");
    func->SetReturnType(nxtInt32, 0, 4, u"", 0, u"", 0);
    func->Characteristics().SqlAccess = saContainsSQL;
    dictionary->StoredProcsResolver()->StoreGlobalFunction(proxy, u"hollowf", false, func.get(), u"", u"");
  }
  nxReleaseDatabaseProxy(proxy);
  Fails(u"CALL hollow()", "EXTERNAL routine bodies are not supported");
  Fails(u"SELECT hollowf() FROM One", "EXTERNAL routine bodies are not supported");
}

TEST_F(PSMRoutineTest, RoutinesAreListedAndSurviveARestart) {
  Ok(u"CREATE PROCEDURE keep(a INTEGER, OUT b VARCHAR(10)) BEGIN SET b = 'n' || CAST(a AS VARCHAR(5)); END");
  Ok(u"CREATE OR ALTER FUNCTION twice(v INTEGER) RETURNS INTEGER RETURN v * 2;");
  Restart();
  EXPECT_EQ(Ok(u"DECLARE s VARCHAR(10); CALL keep(4, s); SELECT s, twice(K) FROM One").Rows,
            (std::vector<std::string>{"n4|2"}));
  EXPECT_EQ(Ok(u"SELECT PROCEDURE_NAME, PROCEDURE_SOURCE FROM #PROCEDURES").Rows,
            (std::vector<std::string>{
                "keep|CREATE PROCEDURE keep(a INTEGER, OUT b VARCHAR(10)) BEGIN SET b = 'n' || CAST(a AS "
                "VARCHAR(5)); END"}));
  EXPECT_EQ(Ok(u"SELECT PROCEDURE_ARGUMENT_NAME, PROCEDURE_ARGUMENT_KIND FROM #PROCEDURE_ARGUMENTS").Rows,
            (std::vector<std::string>{"a|IN", "b|OUT"}));
  EXPECT_EQ(Ok(u"SELECT FUNCTION_ARGUMENT_NAME, FUNCTION_ARGUMENT_KIND FROM #FUNCTION_ARGUMENTS").Rows,
            (std::vector<std::string>{"NULL|RESULT", "v|IN"}));
  // The recorded source of CREATE OR ALTER drops "OR ALTER" and keeps the ";".
  EXPECT_EQ(Ok(u"SELECT FUNCTION_NAME, FUNCTION_SOURCE FROM #FUNCTIONS").Rows,
            (std::vector<std::string>{"twice|CREATE FUNCTION twice(v INTEGER) RETURNS INTEGER RETURN v * 2;"}));
}

// A statement prepared as a stored-procedure call (statement type 1) takes
// its arguments through SetParams and hands OUT and INOUT values back
// through GetParams.
TEST_F(PSMRoutineTest, StoredProcedureStatementMovesParameters) {
  Ok(u"CREATE PROCEDURE scale(IN f INTEGER, INOUT v INTEGER, OUT note VARCHAR(20))"
     u" BEGIN SET v = v * f; SET note = 'scaled'; SET f = 0; END");
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  auto* statement = platform::objectAs<TnxSqlStatement>(s);
  ASSERT_TRUE(statement);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  ASSERT_EQ(statement->ssPrepare(stStoredProcedure, u"scale", nullptr), 0);
  const auto bytes = [](TnxFieldType aType, const platform::Variant& aValue) {
    std::vector<std::uint8_t> b;
    nxVariantToBytes(aType, 65001, 0, 0, aValue, b);
    return b;
  };
  TnxSqlParamList params{
      {u"f", nxptInput, nxtInt32, bytes(nxtInt32, platform::Variant(std::int32_t(3)))},
      {u"v", nxptInputOutput, nxtInt32, bytes(nxtInt32, platform::Variant(std::int32_t(14)))},
      {u"note", nxptOutput, nxtNullString, {}},
  };
  ASSERT_EQ(statement->ssSetParams(params, nullptr), 0);
  TnxAbstractCursor* cursor = nullptr;
  ASSERT_EQ(statement->ssExec(cursor, omReadOnly, nullptr), 0);
  EXPECT_EQ(cursor, nullptr);
  ASSERT_EQ(statement->ssGetParams(params, nullptr), 0);
  const auto value = [](const TnxSqlParamDesc& p) {
    platform::Variant v;
    nxFieldBufferToVariant(p.piDataType, 65001, 0, 0, p.piData.data(), p.piData.size(), v);
    return sqlharness::valueText(v);
  };
  EXPECT_EQ(value(params[0]), "3");  // an input keeps its data
  EXPECT_EQ(value(params[1]), "42");
  EXPECT_EQ(value(params[2]), "scaled");
  // A missing procedure fails the preparation.
  TnxOwned<TnxMemoryStream> failure(platform::create<TnxMemoryStream>());
  EXPECT_NE(statement->ssPrepare(stStoredProcedure, u"nothere", failure.get()), 0);
  failure->SetPosition(0);
  EXPECT_NE(sqlharness::readFailure(*failure).find("A stored procedure with the name nothere does not exist"),
            std::string::npos);
}

// A failing execution leaves one line in the engine's event log: the
// procedure's name for a stored-procedure statement, the text for SQL.
TEST_F(PSMRoutineTest, AFailureIsLoggedWithTheProcedureNameOrTheText) {
  Ok(u"CREATE PROCEDURE fails() BEGIN DECLARE x INTEGER; SET x = 1 / 0; END");
  TnxOwned<TTestLog> log(platform::create<TTestLog>());
  sql_->SetEventLog(log.get());
  sql_->SetEventLogEnabled(true);
  struct Detach {
    TnxSqlEngine* e;
    ~Detach() {
      e->SetEventLogEnabled(false);
      e->SetEventLog(nullptr);
    }
  } detach{sql_};
  TnxAbstractStatement* s = nullptr;
  ASSERT_EQ(db_->StatementAlloc(s, 0), 0);
  auto* statement = platform::objectAs<TnxSqlStatement>(s);
  ASSERT_TRUE(statement);
  struct FreeStatement {
    TnxAbstractStatement* s;
    ~FreeStatement() { TnxAbstractServerObject::Free(s); }
  } freeStatement{s};
  // The statement ran SQL text before: the procedure's name is logged, not that text.
  ASSERT_EQ(statement->ssPrepare(stQuery, u"SELECT K FROM One", nullptr), 0);
  ASSERT_EQ(statement->ssPrepare(stStoredProcedure, u"fails", nullptr), 0);
  TnxAbstractCursor* cursor = nullptr;
  TnxOwned<TnxMemoryStream> failure(platform::create<TnxMemoryStream>());
  const TnxResult procCode = statement->ssExec(cursor, omReadOnly, failure.get());
  EXPECT_NE(procCode, 0);
  const TnxResult textCode = Run(u"SELECT 1 / 0 FROM One").Code;
  EXPECT_NE(textCode, 0);
  ASSERT_EQ(log->entries.size(), 2u);
  EXPECT_EQ(log->entries[0].text, "Store procedure that failed:\r\nfails");
  EXPECT_EQ(log->entries[0].msgNumber, TnxWord32(procCode));
  EXPECT_EQ(log->entries[0].priority, lpError);
  EXPECT_EQ(log->entries[1].text, "Query that failed:\r\nSELECT 1 / 0 FROM One");
  EXPECT_EQ(log->entries[1].msgNumber, TnxWord32(textCode));
}

}  // namespace
namespace {

// A query runs in a read-only snapshot: a function it calls cannot write,
// and the failure reads as the code's own text, to a client and in CATCH.
TEST_F(PSMRoutineTest, AFunctionThatWritesFailsInsideAQuery) {
  MakeTable(u"Log", {{u"V", nxtInt32}}, {});
  Ok(u"CREATE FUNCTION sf_modify(x INTEGER) RETURNS INTEGER MODIFIES SQL DATA"
     u" BEGIN INSERT INTO Log VALUES (x); RETURN x; END");
  const TSqlOutcome out = Run(u"SELECT K FROM One WHERE sf_modify(K) = 1");
  EXPECT_EQ(out.Code, nxErrTableReadOnly);
  EXPECT_EQ(out.Message, "Table is read only.");
  EXPECT_EQ(Ok(u"DECLARE m VARCHAR(200); DECLARE c INTEGER;"
               u" TRY SELECT K FROM One WHERE sf_modify(K) = 1; CATCH TRUE SET m = ERROR_MESSAGE; SET c = ERROR_CODE;"
               u" END; SELECT m, c FROM One").Rows,
            (std::vector<std::string>{"DazavAV: Table is read only. [$2A0B/10763]|10763"}));
  EXPECT_TRUE(Ok(u"SELECT V FROM Log").Rows.empty());
}

}  // namespace
namespace {

// A procedure body is loaded from its stored form and runs under the
// routine's scope; an IN over a derived table must bind there as in a script.
TEST_F(PSMRoutineTest, InOverADerivedTableRunsInsideAProcedure) {
  struct Case {
    const char16_t* Create;
    const char16_t* Call;
  } cases[] = {
      {u"CREATE PROCEDURE pin1() READS SQL DATA BEGIN SELECT K FROM One WHERE K IN (SELECT d.i FROM (SELECT K AS i FROM One) d); END",
       u"CALL pin1()"},
      {u"CREATE PROCEDURE pin2() READS SQL DATA BEGIN SELECT K FROM One WHERE K IN (SELECT i FROM (SELECT K AS i FROM One)); END",
       u"CALL pin2()"},
  };
  EXPECT_EQ(Ok(u"SELECT K FROM One WHERE K IN (SELECT d.i FROM (SELECT K AS i FROM One) d)").Rows,
            (std::vector<std::string>{"1"}));
  for (const Case& c : cases) {
    Ok(c.Create);
    EXPECT_EQ(Ok(c.Call).Rows, (std::vector<std::string>{"1"})) << platform::toUtf8(nxString(c.Create));
    EXPECT_EQ(Ok(c.Call).Rows, (std::vector<std::string>{"1"})) << platform::toUtf8(nxString(c.Create));
  }
  Restart();
  for (const Case& c : cases) {
    EXPECT_EQ(Ok(c.Call).Rows, (std::vector<std::string>{"1"})) << platform::toUtf8(nxString(c.Create));
  }
}

}  // namespace
namespace {

// A value that does not convert to its target fails the statement with the
// conversion's text, never as an unexpected runtime exception.
TEST_F(PSMRoutineTest, ConversionFailuresAreStatementErrors) {
  MakeTable(u"Nums", {{u"N", nxtInt32}}, {{platform::Variant(std::int32_t(1))}, {platform::Variant(std::int32_t(2))}});
  Ok(u"CREATE FUNCTION above(m INTEGER) RETURNS TABLE READS SQL DATA RETURN (SELECT N FROM Nums WHERE N > m)");
  Ok(u"CREATE PROCEDURE setflag() READS SQL DATA BEGIN DECLARE b BOOLEAN; SET b = above(0); END");
  Ok(u"CREATE PROCEDURE castarg(x INTEGER) BEGIN DECLARE d INTEGER; END");
  struct Case {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"DECLARE b BOOLEAN; SET b = above(0)", "is not a valid boolean value"},
      {u"CALL setflag()", "is not a valid boolean value"},
      {u"DECLARE b BOOLEAN DEFAULT 'xyz'; SELECT b FROM One", "'xyz' is not a valid boolean value"},
      {u"DECLARE i INTEGER; SET i = CAST('xyz' AS INTEGER)", "'xyz' is not a valid integer value"},
      {u"CALL castarg(CAST('xyz' AS INTEGER))", "'xyz' is not a valid integer value"},
      {u"SELECT CAST('xyz' AS INTEGER) FROM One", "'xyz' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    const TSqlOutcome out = Run(c.Text);
    EXPECT_EQ(out.Code, nxErrGeneral) << platform::toUtf8(nxString(c.Text)) << ": " << out.Message;
    EXPECT_EQ(out.Message.find("Unexpected exception"), std::string::npos) << out.Message;
    EXPECT_NE(out.Message.find(c.Message), std::string::npos) << platform::toUtf8(nxString(c.Text)) << ": " << out.Message;
  }
  // Inside TRY the failure is caught like any other.
  EXPECT_EQ(Ok(u"DECLARE m VARCHAR(200); DECLARE b BOOLEAN; TRY SET b = above(0); CATCH TRUE SET m = 'caught'; END;"
               u" SELECT m FROM One").Rows,
            (std::vector<std::string>{"caught"}));
}

// A stored function called per row runs its body on the binding of the
// first call: each OPEN builds its cursor's rows anew for this call's
// values (in the same call too), and the bindings made for a query do not
// grow with the rows that call it; a schema change binds the body again.
TEST_F(PSMRoutineTest, AFunctionCalledPerRowKeepsItsBodysBinding) {
  Ok(u"CREATE TABLE q (i0 INTEGER)");
  Ok(u"INSERT INTO q VALUES (1), (2), (3), (4), (5)");
  Ok(u"CREATE TABLE w10 (i INTEGER)");
  Ok(u"CREATE TABLE w200 (i INTEGER)");
  for (int i = 1; i <= 200; ++i) {
    const nxString row = u"(" + nxIntToStr(i % 8) + u")";
    if (i <= 10) Ok(u"INSERT INTO w10 VALUES " + row);
    Ok(u"INSERT INTO w200 VALUES " + row);
  }
  Ok(u"CREATE FUNCTION r1(p INTEGER) RETURNS INTEGER READS SQL DATA BEGIN DECLARE v INTEGER; DECLARE c CURSOR "
     u"FOR SELECT COUNT(*) FROM q WHERE q.i0 < p; OPEN c; FETCH NEXT FROM c INTO v; CLOSE c; RETURN v; END");
  Ok(u"CREATE FUNCTION r3(p INTEGER) RETURNS INTEGER READS SQL DATA BEGIN DECLARE v INTEGER; DECLARE t INTEGER; "
     u"DECLARE k INTEGER; DECLARE c CURSOR FOR SELECT COUNT(*) FROM q WHERE q.i0 < k; SET t = 0; SET k = p; "
     u"WHILE k > p - 2 DO OPEN c; FETCH NEXT FROM c INTO v; CLOSE c; SET t = t * 10 + v; SET k = k - 1; END WHILE; "
     u"RETURN t; END");
  // Each call answers for its own argument, in the row order of w10.
  EXPECT_EQ(Ok(u"SELECT i, r1(i), r3(i) FROM w10").Rows,
            (std::vector<std::string>{"1|0|0", "2|1|10", "3|2|21", "4|3|32", "5|4|43", "6|5|54", "7|5|55", "0|0|0",
                                      "1|0|0", "2|1|10"}));
  // The work of a call does not grow with the calls: a query over 200 rows
  // makes the bindings one over 10 rows makes.
  for (const char16_t* text : {u"SELECT COUNT(*) FROM %s a1 WHERE r1(-1) > -1", u"SELECT -1, r1(a1.i) FROM %s a1"}) {
    const auto over = [&](const char16_t* aTable) {
      nxString sql = text;
      sql.replace(sql.find(u"%s"), 2, aTable);
      const std::int64_t before = nxSqlSelectBindings();
      Ok(sql);
      return nxSqlSelectBindings() - before;
    };
    const std::int64_t ten = over(u"w10");
    SCOPED_TRACE(platform::toUtf8(nxString(text)));
    EXPECT_EQ(over(u"w200"), ten);
    EXPECT_LE(ten, 3);
  }
  // The table the body reads given another column and other rows: the next
  // calls read it.
  const char16_t* again = u"SELECT i, r1(i), r3(i) FROM w10 WHERE i < 3";
  EXPECT_EQ(Ok(again).Rows, (std::vector<std::string>{"1|0|0", "2|1|10", "0|0|0", "1|0|0", "2|1|10"}));
  Ok(u"ALTER TABLE q ADD COLUMN x VARCHAR(4)");
  Ok(u"DELETE FROM q");
  Ok(u"INSERT INTO q (x, i0) VALUES ('a', 1), ('b', 1)");
  EXPECT_EQ(Ok(again).Rows,
            (std::vector<std::string>{"1|0|0", "2|2|20", "0|0|0", "1|0|0", "2|2|20"}));
}

}  // namespace
