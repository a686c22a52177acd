// Triggers, views and assemblies built from text: the fields each CREATE
// form fills, the recorded source texts, the DROP forms of the three, and
// ENABLE/DISABLE compiling to nothing.
#include <gtest/gtest.h>

#include "nxSQLBuildTestSupport.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlPSMAssembly.h"
#include "nxsqlPSMTrigger.h"
#include "nxsqlViews.h"

namespace {

// Adds nothing to SqlBuildFixture, so every test here compiles with the fake code-8 query
// expression builder in place.
class SqlBuildTrigViewTest : public SqlBuildFixture {};

// Records a non-fatal failure and returns null when the block holds no statement. Otherwise it
// returns what objectAs gives for the first statement, which each caller checks against null
// before using it.
template <class T>
T* firstOf(const Compiled& c) {
  EXPECT_GE(c.block->StatementList().size(), 1u);
  if (c.block->StatementList().empty()) return nullptr;
  return platform::objectAs<T>(c.block->StatementList()[0]);
}

// The text is CREATE OR ALTER, so IsAlter is set. The recorded source begins at CREATE without OR
// ALTER, keeps the body's semicolon, and leaves out the SELECT that follows.
TEST_F(SqlBuildTrigViewTest, TriggerFieldsAndSourceWithoutOrAlter) {
  Compiled c = compile(
      u"CREATE OR ALTER TRIGGER d.tr AFTER INSERT, DELETE ON t REFERENCING OLD ROW AS o NEW n"
      u" DESCRIPTION 'logs' FOR EACH ROW WHEN (n.a > 1) SET n.a = 1; SELECT 1 FROM t");
  auto* tr = firstOf<TnxSqlCREATETRIGGER>(c);
  ASSERT_NE(tr, nullptr);
  EXPECT_TRUE(tr->IsCreate);
  EXPECT_TRUE(tr->IsAlter);
  EXPECT_EQ(tr->FDatabaseName.Get(), u"d");
  EXPECT_EQ(tr->FTriggerName.Get(), u"tr");
  EXPECT_EQ(tr->FTargetTable.Get(), u"t");
  EXPECT_EQ(tr->TriggerType(), ttAfter);
  // Each event sets one bit, shifted by its enum value. INSERT and DELETE give two bits, and
  // UPDATE is absent.
  EXPECT_EQ(tr->TriggerIntercept(), (1u << tiInsert) | (1u << tiDelete));
  EXPECT_EQ(tr->OldAliasStr(), u"o");
  EXPECT_EQ(tr->NewAliasStr(), u"n");
  EXPECT_EQ(tr->FDescription.Get(), u"logs");
  EXPECT_NE(tr->TriggerCond(), nullptr);
  // Without UPDATE OF there is no column list, so this is null rather than an empty list.
  EXPECT_EQ(tr->UpdateColumnList(), nullptr);
  // A single statement body gets a block of its own.
  ASSERT_NE(tr->Block(), nullptr);
  EXPECT_EQ(tr->Block()->StatementList().size(), 1u);
  EXPECT_EQ(tr->FSource, u"CREATE TRIGGER d.tr AFTER INSERT, DELETE ON t REFERENCING OLD ROW AS o NEW n"
                         u" DESCRIPTION 'logs' FOR EACH ROW WHEN (n.a > 1) SET n.a = 1;");
}

// UPDATE OF a, b fills the column list with two nodes. The BEGIN...END body keeps both SETs in one
// block. With no statement after it, the source is the whole text.
TEST_F(SqlBuildTrigViewTest, UpdateOfColumnsAndABlockBody) {
  Compiled c = compile(u"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t BEGIN SET NEW.a = 1; SET NEW.b = 2; END");
  auto* tr = firstOf<TnxSqlCREATETRIGGER>(c);
  ASSERT_NE(tr, nullptr);
  // A plain CREATE leaves IsAlter false; only OR ALTER sets it.
  EXPECT_FALSE(tr->IsAlter);
  EXPECT_EQ(tr->TriggerType(), ttBefore);
  EXPECT_EQ(tr->TriggerIntercept(), 1u << tiUpdate);
  auto* columns = platform::objectAs<TnxSqlNodeList>(tr->UpdateColumnList());
  ASSERT_NE(columns, nullptr);
  EXPECT_EQ(columns->Count(), 2);
  ASSERT_NE(tr->Block(), nullptr);
  EXPECT_EQ(tr->Block()->StatementList().size(), 2u);
  EXPECT_EQ(tr->FSource, u"CREATE TRIGGER tr BEFORE UPDATE OF a, b ON t BEGIN SET NEW.a = 1; SET NEW.b = 2; END");
}

TEST_F(SqlBuildTrigViewTest, ViewFieldsAndSourceFromCreate) {
  Compiled c = compile(u"CREATE VIEW d.v (x, y) DESCRIPTION 'two' AS SELECT a, b FROM t; SELECT 1 FROM t");
  auto* v = firstOf<TnxSqlCREATEVIEW>(c);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->FDatabaseName.Get(), u"d");
  EXPECT_EQ(v->FViewName.Get(), u"v");
  EXPECT_EQ(v->FDescription.Get(), u"two");
  ASSERT_NE(v->ColumnList(), nullptr);
  EXPECT_EQ(v->ColumnList()->Count(), 2);
  EXPECT_NE(v->TableExp(), nullptr);
  // As with the trigger, the view's source ends at its own semicolon and drops the statement that
  // follows.
  EXPECT_EQ(v->Source(), u"CREATE VIEW d.v (x, y) DESCRIPTION 'two' AS SELECT a, b FROM t;");
  // A copy is equal.
  TnxOwned<TnxSqlNode> copy(v->Clone(nullptr));
  // Clone(nullptr) gives a copy owned by TnxOwned, and Equals compares it with the original.
  EXPECT_TRUE(copy->Equals(v));
}

// The SCRIPT keyword fills AssemblyType. The path is stored without its quotes, and ToString
// leaves out the AUTHORIZATION clause.
TEST_F(SqlBuildTrigViewTest, AssemblyFieldsAndText) {
  Compiled c = compile(u"CREATE SCRIPT ASSEMBLY tools AUTHORIZATION someone FROM 'c:\\x'");
  auto* a = firstOf<TnxsqlCREATEASSEMBLY>(c);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->AssemblyType(), u"SCRIPT");
  EXPECT_EQ(a->AssemblyNameStr(), u"tools");
  EXPECT_EQ(a->AssemblyPathStr(), u"c:\\x");
  EXPECT_EQ(a->ToString(), u"CREATE SCRIPT ASSEMBLY tools FROM 'c:\\x'");
  Compiled plain = compile(u"CREATE ASSEMBLY tools FROM 'p'");
  auto* p = firstOf<TnxsqlCREATEASSEMBLY>(plain);
  ASSERT_NE(p, nullptr);
  // Without a type keyword, AssemblyType is an empty string.
  EXPECT_EQ(p->AssemblyType(), u"");
}

// Each DROP form is compiled in a block of its own so that its Compiled is freed before the next
// one.
TEST_F(SqlBuildTrigViewTest, DropFormsAndTheFormsHandedOn) {
  {
    Compiled c = compile(u"DROP TRIGGER IF EXISTS d.tr");
    auto* n = firstOf<TnxSqlDROPTRIGGER>(c);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->FCheckExists);
    EXPECT_EQ(n->FDatabaseName.Get(), u"d");
    EXPECT_EQ(n->FTriggerName.Get(), u"tr");
  }
  {
    Compiled c = compile(u"DROP VIEW v RESTRICT");
    auto* n = firstOf<TnxSqlDROPVIEW>(c);
    ASSERT_NE(n, nullptr);
    // Without IF EXISTS, FCheckExists is false; RESTRICT is accepted but not kept, as ToString
    // shows.
    EXPECT_FALSE(n->FCheckExists);
    EXPECT_EQ(n->FViewName.Get(), u"v");
    EXPECT_EQ(n->ToString(), u"DROP VIEW v");
  }
  {
    Compiled c = compile(u"DROP ASSEMBLY IF EXISTS tools");
    auto* n = firstOf<TnxsqlDROPASSEMBLY>(c);
    ASSERT_NE(n, nullptr);
    EXPECT_TRUE(n->CheckExists());
    EXPECT_EQ(n->AssemblyNameStr(), u"tools");
  }
  // The other DROP forms still reach their own builders.
  Compiled table = compile(u"DROP TABLE t");
  EXPECT_NE(firstOf<TnxSqlDROPTABLE>(table), nullptr);
}

TEST_F(SqlBuildTrigViewTest, EnableAndDisableCompileToNothing) {
  // SCOPED_TRACE labels any failure with the text that produced it. A text that compiles to
  // nothing leaves the block's statement list empty.
  for (const char16_t* text : {u"ENABLE TRIGGER tr", u"DISABLE TRIGGER ALL", u"ENABLE PROCEDURE p"}) {
    SCOPED_TRACE(platform::toUtf8(text));
    Compiled c = compile(text);
    EXPECT_TRUE(c.block->StatementList().empty());
  }
}

// Each statement is compiled normally and then run with NoProcessingCount at 1, and the message of
// the refusal is caught.
TEST_F(SqlBuildTrigViewTest, NoProcessingModeRefusesEachStatement) {
  const struct {
    const char16_t* Text;
    const char* Message;
  } cases[] = {
      {u"CREATE TRIGGER tr BEFORE INSERT ON t SET NEW.a = 1", "CREATE TRIGGER not supported in no processing mode"},
      {u"DROP TRIGGER tr", "DROP TRIGGER not supported in no processing mode"},
      {u"CREATE VIEW v AS SELECT a FROM t", "CREATE VIEW not supported in no processing mode"},
      {u"DROP VIEW v", "DROP VIEW not supported in no processing mode"},
      {u"CREATE ASSEMBLY a FROM 'p'", "CREATE ASSEMBLY not supported in no processing mode"},
      {u"DROP ASSEMBLY a", "DROP ASSEMBLY not supported in no processing mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.Text));
    Compiled compiled = compile(c.Text);
    auto* statement = firstOf<TnxSqlRootNode>(compiled);
    ASSERT_NE(statement, nullptr);
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t read = 0, affected = 0;
    std::string refused;
    // The global is set just for the Execute call and put back to 0 afterwards, so later cases and
    // tests run in normal mode.
    NoProcessingCount = 1;
    try {
      statement->Execute(nullptr, live, cursor, read, affected);
    } catch (const EnxBaseException& e) {
      refused = platform::toUtf8(e.ErrorString());
    }
    NoProcessingCount = 0;
    // If Execute throws nothing, refused stays empty, find returns npos, and the expectation fails
    // with the empty text.
    EXPECT_NE(refused.find(c.Message), std::string::npos) << refused;
  }
}

}  // namespace
