// Stored routines built from text: CREATE [OR ALTER] FUNCTION and
// PROCEDURE with their parameters, characteristics, bodies and recorded
// source; DROP ROUTINE/PROCEDURE/FUNCTION; CALL.
#include <gtest/gtest.h>

#include "ExprBuilder.h"
#include "nxSQLBuildTestSupport.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlPSM.h"

namespace {

// Adds nothing to SqlBuildFixture; each test holds its own Compiled values, whose blocks own the
// nodes it inspects.
class SqlBuildRoutineTest : public SqlBuildFixture {};

// Returns the first statement as T, or nullptr when the block is empty; the GE check records the
// empty case as a test failure.
template <class T>
T* first(const Compiled& c) {
  EXPECT_GE(c.block->StatementList().size(), 1u);
  if (c.block->StatementList().empty()) return nullptr;
  return platform::objectAs<T>(c.block->StatementList()[0]);
}

TEST_F(SqlBuildRoutineTest, FunctionBodiesAndRecordedSource) {
  {
    // OR ALTER sets both IsCreate and IsAlter, while the recorded Source drops "OR ALTER" but
    // keeps the trailing semicolon.
    Compiled c = compile(u"CREATE OR ALTER FUNCTION f() RETURNS INT RETURN 1;");
    auto* f = first<TnxSqlCREATEFUNC>(c);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsCreate);
    EXPECT_TRUE(f->IsAlter);
    EXPECT_EQ(f->FuncNameStr(), u"f");
    EXPECT_EQ(f->Source(), u"CREATE FUNCTION f() RETURNS INT RETURN 1;");
    // A RETURN expression body is held as ValueExp and leaves Block null.
    EXPECT_NE(f->ValueExp(), nullptr);
    EXPECT_EQ(f->Block(), nullptr);
    // INT as return type maps to nxtInt32.
    EXPECT_EQ(f->ReturnType2(), nxtInt32);
    EXPECT_FALSE(f->IsTableFunction());
  }
  {
    // A second statement follows the function, so Source must stop where the function's text ends.
    Compiled c = compile(u"CREATE FUNCTION d.t(a INTEGER, b AS VARCHAR(5)) RETURNS TABLE DESCRIPTION 'rows'"
                         u" BEGIN RETURN SELECT * FROM x; END; SELECT 1 FROM y");
    auto* f = first<TnxSqlCREATEFUNC>(c);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->IsAlter);
    // "d.t" splits into database "d" and function name "t".
    EXPECT_EQ(f->DatabaseNameStr(), u"d");
    EXPECT_EQ(f->FuncNameStr(), u"t");
    EXPECT_EQ(f->DescriptionStr(), u"rows");
    EXPECT_TRUE(f->IsTableFunction());
    ASSERT_NE(f->Block(), nullptr);
    EXPECT_TRUE(f->ReturnsTable());
    ASSERT_EQ(f->ArgCount(), 2);
    // "b AS VARCHAR(5)" takes AS before the type; with no mode written the parameter is pmIn, and
    // VARCHAR(5) gives size 5.
    EXPECT_EQ(f->GetParm(1)->NameStr(), u"b");
    EXPECT_EQ(f->GetParm(1)->Mode(), pmIn);
    EXPECT_EQ(f->GetParm(1)->Size(), 5);
    // A BEGIN ... END body ends the text at END.
    EXPECT_EQ(f->Source(), u"CREATE FUNCTION d.t(a INTEGER, b AS VARCHAR(5)) RETURNS TABLE DESCRIPTION 'rows'"
                           u" BEGIN RETURN SELECT * FROM x; END");
  }
  {
    // EXTERNAL NAME gives a function with no block, no value expression and no select.
    Compiled c = compile(u"CREATE FUNCTION e() RETURNS INT EXTERNAL NAME a.b.c");
    auto* f = first<TnxSqlCREATEFUNC>(c);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Block(), nullptr);
    EXPECT_EQ(f->ValueExp(), nullptr);
    EXPECT_EQ(f->Select(), nullptr);
  }
}

TEST_F(SqlBuildRoutineTest, RoutineCharacteristicsLastOfAKindWins) {
  // Where a kind appears twice, the later clause decides: "LANGUAGE CLR LANGUAGE SQL" ends up not
  // CLR, and "DETERMINISTIC NOT DETERMINISTIC" ends up not deterministic; with no clauses, access
  // is saContainsSQL.
  const struct {
    const char16_t* Clauses;
    TnxSqlNullBehavior Null;
    TnxSqlAccessIndicator Access;
    bool Clr;
    bool Deterministic;
  } cases[] = {
      {u"", nbNone, saContainsSQL, false, false},
      {u"LANGUAGE CLR LANGUAGE SQL", nbNone, saContainsSQL, false, false},
      {u"LANGUAGE CLR NO SQL", nbNone, saNoSQL, true, false},
      {u"DETERMINISTIC READS SQL DATA", nbNone, saReadsData, false, true},
      {u"DETERMINISTIC NOT DETERMINISTIC MODIFIES SQL DATA", nbNone, saModifiesData, false, false},
      {u"RETURNS NULL ON NULL INPUT CONTAINS SQL", nbNullOnNull, saContainsSQL, false, false},
      {u"RETURNS NULL ON NULL INPUT CALLED ON NULL INPUT", nbCalledWithNulls, saContainsSQL, false, false},
  };
  for (const auto& k : cases) {
    // The clauses go between RETURNS INTEGER and the RETURN body.
    const nxString text = u"CREATE FUNCTION f(x INTEGER) RETURNS INTEGER " + nxString(k.Clauses) + u" RETURN x";
    SCOPED_TRACE(sqltest::u8(text));
    Compiled c = compile(text);
    auto* f = first<TnxSqlCREATEFUNC>(c);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Characteristics().NullBehavior, k.Null);
    EXPECT_EQ(f->Characteristics().SqlAccess, k.Access);
    EXPECT_EQ(f->Characteristics().IsCLR, k.Clr);
    EXPECT_EQ(f->Characteristics().IsDeterministic, k.Deterministic);
  }
}

TEST_F(SqlBuildRoutineTest, ProcedureParametersBodiesAndSource) {
  Compiled c = compile(u"CREATE PROCEDURE p(a INTEGER, IN b INTEGER, OUT c INTEGER, INOUT d INTEGER)"
                       u" READS SQL DATA SET c = a;");
  auto* p = first<TnxSqlCREATEPROC>(c);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->ProcParmCount(), 4);
  // A parameter with no mode, a, is pmIn just like the explicit IN b.
  const TnxSqlParmMode modes[] = {pmIn, pmIn, pmOut, pmInOut};
  for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(p->GetParm(i)->Mode(), modes[i]) << i;
  EXPECT_EQ(p->Characteristics().SqlAccess, saReadsData);
  // A single statement becomes the body block's one statement.
  ASSERT_NE(p->Block(), nullptr);
  ASSERT_EQ(p->Block()->StatementList().size(), 1u);
  EXPECT_NE(platform::objectAs<TnxSqlSETStatement>(p->Block()->StatementList()[0]), nullptr);
  EXPECT_EQ(p->Source(),
            u"CREATE PROCEDURE p(a INTEGER, IN b INTEGER, OUT c INTEGER, INOUT d INTEGER) READS SQL DATA SET c = a;");
  // ToString lists only parameter names and writes the body after AS; only the first 34 characters
  // are compared.
  EXPECT_EQ(p->ToString().substr(0, 34), u"CREATE PROCEDURE p(a, b, c, d) AS ");

  // An EXTERNAL procedure has no body block; Source drops OR ALTER, and since no semicolon was
  // written it ends without one.
  Compiled e = compile(u"CREATE OR ALTER PROCEDURE q() EXTERNAL");
  auto* q = first<TnxSqlCREATEPROC>(e);
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->IsAlter);
  EXPECT_EQ(q->Block(), nullptr);
  EXPECT_EQ(q->Source(), u"CREATE PROCEDURE q() EXTERNAL");
}

TEST_F(SqlBuildRoutineTest, DropRoutineForms) {
  // NORESTRICT clears Restrict, while DROP ROUTINE with no clause gives Restrict true and type
  // rtAny; an unqualified name leaves the database empty.
  const struct {
    const char16_t* Text;
    TnxSqlRoutineType Type;
    bool IfExists;
    bool Restrict;
    const char16_t* Database;
    const char16_t* Name;
  } cases[] = {
      {u"DROP PROCEDURE p NORESTRICT", rtProcedure, false, false, u"", u"p"},
      {u"DROP FUNCTION IF EXISTS d.f RESTRICT", rtFunction, true, true, u"d", u"f"},
      {u"DROP ROUTINE r", rtAny, false, true, u"", u"r"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(sqltest::u8(k.Text));
    Compiled c = compile(k.Text);
    auto* d = first<TnxSqlDROPROUTINE>(c);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->RoutineType(), k.Type);
    EXPECT_EQ(d->CheckExists(), k.IfExists);
    EXPECT_EQ(d->Restrict(), k.Restrict);
    EXPECT_EQ(d->DatabaseNameStr(), k.Database);
    EXPECT_EQ(d->RoutineNameStr(), k.Name);
  }
}

TEST_F(SqlBuildRoutineTest, CallAndRoutineCallStatements) {
  // Three statements: CALL with a qualified name and two arguments, a bare function-style call,
  // and CALL with no arguments.
  Compiled c = compile(u"CALL d.p(1, x); f(2); CALL q()");
  ASSERT_EQ(c.block->StatementList().size(), 3u);
  auto* call = platform::objectAs<TnxSqlExecStatement>(c.block->StatementList()[0]);
  auto* func = platform::objectAs<TnxSqlExecStatement>(c.block->StatementList()[1]);
  auto* empty = platform::objectAs<TnxSqlExecStatement>(c.block->StatementList()[2]);
  ASSERT_TRUE(call && func && empty);
  // All three are TnxSqlExecStatement; FunctionCall tells the bare form apart from CALL.
  EXPECT_FALSE(call->FunctionCall());
  EXPECT_EQ(call->ExecParmCount(), 2);
  // Each argument shows its own expression text.
  EXPECT_EQ(call->ToString(), u"CALL d.p( 1,  x)");
  EXPECT_TRUE(func->FunctionCall());
  EXPECT_EQ(func->ProcNameStr(), u"f");
  EXPECT_EQ(func->ExecParmCount(), 1);
  EXPECT_EQ(empty->ExecParmCount(), 0);
}

}  // namespace
