// The procedural statements built from text: the fields each form fills,
// the statement lists, and the texts the nodes render.
#include <gtest/gtest.h>

#include "ExprBuilder.h"
#include "nxSQLBuildTestSupport.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlPSM.h"
#include "nxsqlTest.h"

namespace {

// Uses the fixture's compile, which returns a Compiled whose block lists the top-level statements.
class SqlBuildPSMTest : public SqlBuildFixture {};

// Records a failure and returns null unless the block holds exactly one statement. It also returns
// null when that statement is not a T.
template <class T>
T* only(const Compiled& c) {
  EXPECT_EQ(c.block->StatementList().size(), 1u);
  if (c.block->StatementList().size() != 1) return nullptr;
  return platform::objectAs<T>(c.block->StatementList()[0]);
}

TEST_F(SqlBuildPSMTest, DeclareGivesOneLocalPerNameWithItsOwnDefault) {
  // One DECLARE with two names gives two locals. Each gets the INTEGER type, pmInOut mode and its
  // own copy of the default, which is why the two pointers below differ.
  Compiled c = compile(u"DECLARE a, b INTEGER DEFAULT 5");
  auto* d = only<TnxSqlDECLAREStatement>(c);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->LocalCount(), 2);
  for (std::int32_t i = 0; i < 2; ++i) {
    TnxSqlParmDef* def = d->GetLocal(i);
    EXPECT_EQ(def->DataType(), nxtInt32);
    EXPECT_EQ(def->Mode(), pmInOut);
    EXPECT_EQ(def->DefaultType(), dtLiteral);
    ASSERT_NE(def->DefaultValue(), nullptr);
  }
  EXPECT_NE(d->GetLocal(0)->DefaultValue(), d->GetLocal(1)->DefaultValue());
  EXPECT_EQ(d->GetLocal(1)->NameStr(), u"b");
  // The rendered text lists only the names, not the type or the default.
  EXPECT_EQ(d->ToString(), u"DECLARE a, b");
}

TEST_F(SqlBuildPSMTest, DeclareDefaultKinds) {
  const struct {
    const char16_t* Text;
    TnxSqlDefaultType Kind;
    TnxFieldType Type;
  } cases[] = {
      {u"DECLARE d DATE DEFAULT CURRENT_DATE", dtDate, nxtDate},
      {u"DECLARE t TIME DEFAULT LOCALTIME", dtTime, nxtTime},
      {u"DECLARE s TIMESTAMP DEFAULT CURRENT_TIMESTAMP", dtDateTime, nxtDateTime},
      {u"DECLARE g VARCHAR(40) DEFAULT NEWGUID", dtNewGuid, nxtNullString},
      {u"DECLARE u VARCHAR(40) DEFAULT CURRENT_USER", dtCurrentUser, nxtNullString},
      {u"DECLARE e VARCHAR(40) DEFAULT EMPTY", dtEmpty, nxtNullString},
      {u"DECLARE n INTEGER DEFAULT NULL", dtNull, nxtInt32},
      {u"DECLARE m INTEGER", dtNull, nxtInt32},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(sqltest::u8(k.Text));
    Compiled c = compile(k.Text);
    auto* d = only<TnxSqlDECLAREStatement>(c);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetLocal(0)->DefaultType(), k.Kind);
    EXPECT_EQ(d->GetLocal(0)->DefaultValue(), nullptr);
    EXPECT_EQ(d->GetLocal(0)->DataType(), k.Type);
  }
}

TEST_F(SqlBuildPSMTest, SetForms) {
  const struct {
    const char16_t* Text;
    TnxSqlValueSourceType Kind;
    bool IsNew;
    const char16_t* Alias;
    const char16_t* Rendered;
  } cases[] = {
      {u"SET x = 1", vstExpression, false, u"", u"SET x =  1"},
      {u"SET NEW.x = 1", vstExpression, true, u"NEW", u"SET NEW.x =  1"},
      {u"SET x = NULL", vstNull, false, u"", u"SET x =  NULL"},
      {u"SET x = DEFAULT", vstDefault, false, u"", u"SET x =  NULL"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(sqltest::u8(k.Text));
    Compiled c = compile(k.Text);
    auto* s = only<TnxSqlSETStatement>(c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->TargetStr(), u"x");
    EXPECT_EQ(s->ValueSourceType(), k.Kind);
    EXPECT_EQ(s->IsNew(), k.IsNew);
    EXPECT_EQ(s->TargetAliasStr(), k.Alias);
    EXPECT_EQ(s->Source() != nullptr, k.Kind == vstExpression);
    EXPECT_EQ(s->ToString(), k.Rendered);
  }
}

TEST_F(SqlBuildPSMTest, StatementListsBelongToTheirStatements) {
  Compiled c = compile(
      u"IF a = 1 THEN SET a = 1; ELSEIF a = 2 THEN SET a = 2; LEAVE; ELSE ITERATE; END IF;"
      u"WHILE a < 3 DO SET a = a + 1; END WHILE;"
      u"REPEAT SET a = a + 1; UNTIL a > 3 END REPEAT;"
      u"BEGIN ATOMIC SET a = 1; END; BEGIN NOT ATOMIC SET a = 1; END; BEGIN SET a = 1; END");
  // The six statements are IF, WHILE, REPEAT and three blocks; each nested statement list belongs
  // to its own statement, not to the top block.
  const auto list = c.block->StatementList();
  ASSERT_EQ(list.size(), 6u);
  auto* i = platform::objectAs<TnxSqlIfStatement>(list[0]);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->Block1()->StatementList().size(), 1u);
  ASSERT_EQ(i->ElseIfCount(), 1);
  EXPECT_EQ(i->ElseIf(0)->Block()->StatementList().size(), 2u);
  EXPECT_EQ(i->ElseIf(0)->Parent(), i);
  ASSERT_NE(i->Block2(), nullptr);
  // ITERATE builds a continue statement, and LEAVE renders as BREAK in the text below.
  EXPECT_TRUE(i->Block2()->StatementList()[0]->is<TnxSqlContinueStatement>());
  EXPECT_EQ(i->Block1()->StatementList()[0]->Parent(), i->Block1());
  EXPECT_EQ(i->ToString(),
            u"IF  a = 1 THEN SET a =  1;  ELSEIF  a = 2 THEN SET a =  2; BREAK;  ELSE CONTINUE;  END IF");
  auto* w = platform::objectAs<TnxSqlWHILE>(list[1]);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->IsPsmBlock());
  // A WHILE keeps its statements in Body, and its own StatementList is empty.
  EXPECT_TRUE(w->StatementList().empty());
  EXPECT_EQ(w->Body()->StatementList().size(), 1u);
  EXPECT_EQ(w->ToString(), u"WHILE  a < 3 DO SET a =  a +  1;  END WHILE");
  auto* r = platform::objectAs<TnxSqlREPEAT>(list[2]);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->ToString(), u" REPEAT SET a =  a +  1;  UNTIL  a > 3 END REPEAT");
  // Only "BEGIN ATOMIC" gives Atomic true; "NOT ATOMIC" and a bare BEGIN both give false.
  const bool atomic[] = {true, false, false};
  for (std::size_t k = 0; k < 3; ++k) {
    auto* b = platform::objectAs<TnxSqlStatementBlock>(list[3 + k]);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Atomic(), atomic[k]) << k;
    EXPECT_EQ(b->StatementList().size(), 1u);
  }
}

TEST_F(SqlBuildPSMTest, ReturnAndLogMessage) {
  Compiled c = compile(u"RETURN; RETURN a + 1; LOGMESSAGE('a', NULL, 1); LOGMESSAGE()");
  const auto list = c.block->StatementList();
  ASSERT_EQ(list.size(), 4u);
  auto* bare = platform::objectAs<TnxSqlRETURN>(list[0]);
  ASSERT_NE(bare, nullptr);
  // A bare RETURN has no condition expression; LOGMESSAGE renders as LOG and counts a NULL
  // argument. An empty list counts 0.
  EXPECT_EQ(bare->CondExp(), nullptr);
  auto* value = platform::objectAs<TnxSqlRETURN>(list[1]);
  ASSERT_NE(value, nullptr);
  ASSERT_NE(value->CondExp(), nullptr);
  EXPECT_EQ(value->ToString(), u" RETURN  a +  1");
  auto* log = platform::objectAs<TnxSqlLogStatement>(list[2]);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->LogParmCount(), 3);
  EXPECT_EQ(log->ToString(), u"LOG('a',  NULL,  1)");
  EXPECT_EQ(platform::objectAs<TnxSqlLogStatement>(list[3])->LogParmCount(), 0);
}

TEST_F(SqlBuildPSMTest, CursorDynamicAndAssertForms) {
  Compiled c = compile(
      u"DECLARE c, d CURSOR FOR SELECT a FROM t; OPEN c; FETCH FROM c INTO v; FETCH RELATIVE 2 FROM c INTO v, w;"
      u"CLOSE c; CLOSE INACTIVE FOLDERS; EXECUTE IMMEDIATE 'SET a = 1'; ASSERT TABLE x = TABLE y IGNORE ORDER;"
      u"SIGNAL 'boom'");
  const auto list = c.block->StatementList();
  ASSERT_EQ(list.size(), 9u);
  auto* d = platform::objectAs<TnxSqlDECLAREStatement>(list[0]);
  ASSERT_NE(d, nullptr);
  // "DECLARE c, d CURSOR" builds one local, c, which shares the statement's cursor select.
  ASSERT_EQ(d->LocalCount(), 1);
  EXPECT_EQ(d->GetLocal(0)->NameStr(), u"c");
  EXPECT_EQ(d->GetLocal(0)->CursorSelect(), d->CursorSelect());
  EXPECT_EQ(list[1]->ToString(), u"OPEN c");
  auto* f = platform::objectAs<TnxSqlFetchStatement>(list[2]);
  ASSERT_NE(f, nullptr);
  // A FETCH without a position gets fpCurrent and renders CURRENT.
  EXPECT_EQ(f->Position(), fpCurrent);
  EXPECT_EQ(f->ToString(), u"FETCH CURRENT FROM c INTO v");
  auto* r = platform::objectAs<TnxSqlFetchStatement>(list[3]);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Position(), fpRelative);
  EXPECT_EQ(r->Targets(), (std::vector<nxString>{u"v", u"w"}));
  EXPECT_EQ(list[4]->ToString(), u"CLOSE c");
  EXPECT_EQ(list[5]->ToString(), u"CLOSE INACTIVE FOLDERS");
  EXPECT_TRUE(list[6]->is<TnxSqlExecuteStatement>());
  EXPECT_EQ(list[7]->ToString(), u"ASSERT TABLE x = y IGNORE ORDER");
  // ASSERT renders its second table without TABLE. RefersTo matches the table named "y" through
  // the upper-case "Y".
  EXPECT_TRUE(list[7]->RefersTo(u"Y"));
  EXPECT_TRUE(list[8]->is<TnxSqlTHROW>());
  // Starts at 1, so the cursor DECLARE is not round-tripped.
  for (std::size_t i = 1; i < list.size(); ++i) {
    SCOPED_TRACE(sqltest::u8(list[i]->ToString()));
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(list[i]), c.block.get()));
    EXPECT_TRUE(back->Equals(list[i]));
  }
}

// Each statement written to a node stream reads back equal (LOGMESSAGE has
// no equality: its text is compared).
TEST_F(SqlBuildPSMTest, NodeStreamsRoundTrip) {
  Compiled c = compile(
      u"DECLARE a, b INTEGER DEFAULT 5; DECLARE s VARCHAR(20); SET a = b + 1; SET NEW.x = DEFAULT; RETURN a;"
      u"RETURN; IF a = 1 THEN SET a = 2; ELSEIF a = 3 THEN LEAVE; ELSE ITERATE; END IF;"
      u"WHILE a < 3 DO SET a = a + 1; END WHILE; REPEAT SET a = 1; UNTIL TRUE END REPEAT; LOGMESSAGE('x', a)");
  for (TnxSqlRootNode* s : c.block->StatementList()) {
    SCOPED_TRACE(sqltest::u8(s->ToString()));
    TnxOwned<TnxSqlNode> back;
    try {
      // A load error is recorded as a failure, and the null pointer left behind then stops the
      // case at the ASSERT.
      back.reset(sqltest::loadedNode(sqltest::savedNode(s), c.block.get()));
    } catch (const EnxBaseException& e) {
      ADD_FAILURE() << sqltest::u8(e.Message());
    }
    ASSERT_NE(back.get(), nullptr);
    // The classes are compared by the address of their class info, so the same class must come
    // back.
    EXPECT_EQ(&back->classInfo(), &s->classInfo());
    EXPECT_EQ(back->ToString(), s->ToString());
    if (!s->is<TnxSqlLogStatement>()) {
      EXPECT_TRUE(back->Equals(s));
      TnxOwned<TnxSqlNode> copy(s->Clone(c.block.get()));
      EXPECT_TRUE(copy->Equals(s));
    }
  }
}

TEST_F(SqlBuildPSMTest, DeclareStreamWithACorruptCountIsRefused) {
  Compiled c = compile(u"DECLARE a INTEGER");
  std::vector<std::uint8_t> bytes = sqltest::savedNode(c.block->StatementList()[0]);
  // The local count follows the node header (marker, version, class name)
  // and the -3 layout mark; make it huge.
  const std::size_t at = 1 + 4 + 1 + std::string_view("TnxSqlDECLAREStatement").size() + 4;
  ASSERT_EQ(bytes[at], 1);
  ASSERT_LT(at, bytes.size());
  bytes[at] = 0xFF;
  bytes[at + 1] = 0xFF;
  bytes[at + 2] = 0xFF;
  bytes[at + 3] = 0x7F;
  // Loading must throw an error whose message contains "invalid item count"; a load that returns
  // instead is reported as a failure.
  try {
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(bytes, c.block.get()));
    ADD_FAILURE() << "a corrupt count was read";
  } catch (const EnxBaseException& e) {
    EXPECT_NE(sqltest::u8(e.Message()).find("invalid item count"), std::string::npos) << sqltest::u8(e.Message());
  }
}

}  // namespace
