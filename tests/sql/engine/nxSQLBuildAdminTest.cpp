// The tree builder of aliases, users, SET PASSWORDS and USE: the nodes and
// fields each form gives, and the hand-over of the other CREATE, ALTER and
// DROP forms to the builders that held those codes before.
#include "nxSQLBuildAdmin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nxSQLBuildTestSupport.h"
#include "nxsqlDataDefAdmin.h"
#include "nxsqlPSM.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives the UTF-8 form of an engine string, so that every comparison below can use a narrow
// literal and gtest can print both sides.
std::string adminText(const nxString& s) { return platform::toUtf8(s); }

// Each test builds statements through Single, which checks the shape shared by every admin
// statement before the test looks at the node's own fields.
class AdminBuildTest : public SqlBuildFixture {
 protected:
  // The single statement of aText, of class T, whose parent is the block.
  template <class T>
  T* Single(Compiled& aCompiled, std::u16string_view aText) {
    // The result goes into the caller's aCompiled, so the block that owns the returned node stays
    // alive as long as the caller keeps that object.
    aCompiled = compile(aText);
    auto list = aCompiled.block->StatementList();
    // The count is an EXPECT and not an ASSERT, so a mismatch is reported and the first statement
    // is still examined.
    EXPECT_EQ(std::distance(list.begin(), list.end()), 1);
    TnxSqlRootNode* root = *list.begin();
    // Each top-level statement hangs directly from the script block, with no wrapping node in
    // between.
    EXPECT_EQ(root->Parent(), aCompiled.block.get());
    // objectAs gives null when the root is not a T, and the printed class name then shows what the
    // builder made instead; every caller ASSERTs the result is not null before using it.
    auto* node = platform::objectAs<T>(root);
    EXPECT_NE(node, nullptr) << root->className();
    return node;
  }
};

// Each SET PASSWORDS form maps to its own mode, and its quoted list is kept in text order; the
// bare form removes all and keeps an empty list.
TEST_F(AdminBuildTest, SetPasswordsModes) {
  struct Case {
    const char16_t* sql;
    TnxSqlSetPasswordsMode mode;
    std::vector<std::string> passwords;
  };
  const Case cases[] = {
      {u"SET PASSWORDS", spRemoveAll, {}},
      {u"SET PASSWORDS 'a', 'b c'", spReplaceWithList, {"a", "b c"}},
      {u"SET PASSWORDS ADD 'a'", spAddList, {"a"}},
      {u"SET PASSWORDS REMOVE 'a', 'b', 'c'", spRemoveList, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    // Every failure inside this iteration is tagged with the SQL text, so the failing case can be
    // told apart.
    SCOPED_TRACE(adminText(c.sql));
    Compiled compiled;
    auto* node = Single<TnxSqlSetPasswords>(compiled, c.sql);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Mode(), c.mode);
    std::vector<std::string> passwords;
    // The passwords come back without their quotes and with inner spaces kept: 'b c' reads as "b
    // c".
    for (const nxString& p : node->Passwords()) passwords.push_back(adminText(p));
    EXPECT_EQ(passwords, c.passwords);
  }
}

TEST_F(AdminBuildTest, AliasSystemPasswordAndUseForms) {
  Compiled c;
  // ENFORCE sets only Enforce; an alias with a path is not in memory.
  auto* create = Single<TnxSqlCREATEALIAS>(c, u"CREATE ALIAS Sales FROM '/data/sales' ENFORCE");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(adminText(create->AliasNameStr()), "Sales");
  EXPECT_EQ(adminText(create->AliasPathStr()), "/data/sales");
  EXPECT_TRUE(create->Enforce());
  EXPECT_FALSE(create->InMemory());

  // The quoted name loses its quotes, and FROM MEMORY leaves the path empty instead of storing a
  // word.
  create = Single<TnxSqlCREATEALIAS>(c, u"CREATE ALIAS \"Mem\" FROM MEMORY");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(adminText(create->AliasNameStr()), "Mem");
  EXPECT_TRUE(create->AliasPathStr().empty());
  EXPECT_TRUE(create->InMemory());
  EXPECT_FALSE(create->Enforce());

  // SET PATH TO MEMORY gives an empty path, the same result as CREATE ALIAS ... FROM MEMORY.
  auto* alter = Single<TnxSqlALTERALIAS>(c, u"ALTER ALIAS Sales SET PATH TO MEMORY");
  ASSERT_NE(alter, nullptr);
  EXPECT_TRUE(alter->AliasPathStr().empty());
  alter = Single<TnxSqlALTERALIAS>(c, u"ALTER ALIAS Sales SET NAME TO Orders");
  ASSERT_NE(alter, nullptr);
  EXPECT_EQ(adminText(alter->AliasNewNameStr()), "Orders");
  EXPECT_TRUE(alter->IsDDLStatement());

  // IF EXISTS sets CheckExists; the DROP USER below has no such clause and leaves it false.
  auto* drop = Single<TnxSqlDROPALIAS>(c, u"DROP ALIAS IF EXISTS Sales");
  ASSERT_NE(drop, nullptr);
  EXPECT_TRUE(drop->CheckExists());
  EXPECT_EQ(adminText(drop->AliasNameStr()), "Sales");
  auto* dropUser = Single<TnxSqlDROPUser>(c, u"DROP USER Ann");
  ASSERT_NE(dropUser, nullptr);
  EXPECT_FALSE(dropUser->CheckExists());
  EXPECT_EQ(adminText(dropUser->UserNameStr()), "Ann");

  auto* system = Single<TnxSqlAlterSystemPassword>(c, u"ALTER SYSTEMPASSWORD TO 'pw' ENCRYPTION ENGINE 'nx1xdefault'");
  ASSERT_NE(system, nullptr);
  // Both values are tokens, and TokenRecUnquoted gives their text without the quotes, so 'pw'
  // reads as pw.
  EXPECT_EQ(adminText(TokenRecUnquoted(system->SystemPassword())), "pw");
  EXPECT_EQ(adminText(TokenRecUnquoted(system->EncryptionEngine())), "nx1xdefault");
  system = Single<TnxSqlAlterSystemPassword>(c, u"ALTER SYSTEMPASSWORD TO 'pw'");
  ASSERT_NE(system, nullptr);
  // Without the ENCRYPTION ENGINE clause there is no token at all, rather than an empty one.
  EXPECT_EQ(system->EncryptionEngine(), nullptr);

  // USE DEFAULT_ALIAS gives neither an alias node nor a name.
  auto* use = Single<TnxSqlUseAlias>(c, u"USE DEFAULT_ALIAS");
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(use->Alias(), nullptr);
  EXPECT_TRUE(use->AliasNameStr().empty());
  use = Single<TnxSqlUseAlias>(c, u"USE \"Sales\"");
  ASSERT_NE(use, nullptr);
  EXPECT_EQ(adminText(use->AliasNameStr()), "Sales");
  // A copy names the same alias; the source keeps it.
  TnxOwned<TnxSqlNode> copy(use->Clone(c.block.get()));
  EXPECT_EQ(adminText(static_cast<TnxSqlUseAlias*>(copy.get())->AliasNameStr()), "Sales");
  EXPECT_EQ(adminText(use->AliasNameStr()), "Sales");
  // The clone and its source name the same alias, yet Equals between them is false for this node
  // class.
  EXPECT_FALSE(copy->Equals(use));
}

TEST_F(AdminBuildTest, UserStatementForms) {
  struct Case {
    const char16_t* sql;
    bool isCreate, isAlter, checkExists, checkNotExists, currentUser;
    std::vector<TnxSqlUserOpKind> kinds;
  };
  // CREATE OR ALTER sets both IsCreate and IsAlter. IF EXISTS and IF NOT EXISTS each set their own
  // flag, even on CREATE.
  const Case cases[] = {
      {u"CREATE USER IF NOT EXISTS Ann (SET PASSWORD TO 'x')", true, false, false, true, false, {uokSetPassword}},
      {u"CREATE USER IF EXISTS Ann (ENABLE)", true, false, true, false, false, {uokEnable}},
      {u"CREATE OR ALTER USER Ann (DISABLE, DROP ALL ACCESS)", true, true, false, false, false,
       {uokDisable, uokDropAllAccess}},
      {u"ALTER USER Ann (SET GLOBAL ACCESS TO NONE, DROP ALL TABLE PASSWORDS)", false, true, false, false, false,
       {uokSetGlobalAccess, uokDropAllTablePasswords}},
      {u"ALTER CURRENT_USER PASSWORD 'x'", false, true, false, false, true, {uokSetPassword}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(adminText(c.sql));
    Compiled compiled;
    // CREATE USER, ALTER USER and CREATE OR ALTER USER all build one class, told apart only by
    // IsCreate and IsAlter.
    auto* user = Single<TnxSqlCREATEUSER>(compiled, c.sql);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->IsCreate, c.isCreate);
    EXPECT_EQ(user->IsAlter, c.isAlter);
    EXPECT_EQ(user->CheckExists(), c.checkExists);
    EXPECT_EQ(user->CheckNotExists(), c.checkNotExists);
    EXPECT_EQ(user->CurrentUser(), c.currentUser);
    // CURRENT_USER leaves the user name empty; every other case names Ann.
    EXPECT_EQ(adminText(user->UserNameStr()), c.currentUser ? "" : "Ann");
    std::vector<TnxSqlUserOpKind> kinds;
    // The operations come in text order, and each is a child of the user node; a password
    // expression is a child of its operation.
    for (std::int32_t i = 0; i < user->OpCount(); ++i) {
      kinds.push_back(user->GetOp(i)->Kind());
      EXPECT_EQ(user->GetOp(i)->Parent(), user);
      if (auto* password = user->GetOp(i)->Password()) {
        EXPECT_EQ(password->Parent(), user->GetOp(i));
      }
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(AdminBuildTest, UserOperationNamesAndRights) {
  struct Case {
    const char16_t* op;
    TnxSqlUserOpKind kind;
    const char* alias;
    const char* table;
    TnxSecurityTokens tokens;
    bool password;
  };
  // The rows show that the FOR keyword may be left out. A missing or * alias or table reads as an
  // empty name. An empty right list gives no tokens. A repeated right is kept once: (ADMIN, ADMIN)
  // gives just stAdmin.
  const Case cases[] = {
      {u"SET TABLE ACCESS FOR t TO (READ, WRITE)", uokSetTableAccess, "", "t", {stRead, stWrite}, false},
      {u"SET TABLE ACCESS s.t ()", uokSetTableAccess, "s", "t", {}, false},
      {u"SET ALIAS ACCESS s (ADMIN, ADMIN)", uokSetAliasAccess, "s", "", {stAdmin}, false},
      {u"SET GLOBAL ACCESS (WRITE)", uokSetGlobalAccess, "", "", {stWrite}, false},
      {u"ADD TABLE PASSWORD 'p' FOR *.*", uokAddTablePassword, "", "", {}, true},
      {u"ADD TABLE PASSWORD 'p' s.*", uokAddTablePassword, "s", "", {}, true},
      {u"ADD TABLE PASSWORD 'p'", uokAddTablePassword, "", "", {}, true},
      {u"DROP TABLE PASSWORD FOR *.t", uokDropTablePassword, "", "t", {}, false},
      {u"DROP TABLE PASSWORD 'q' FOR s.t", uokDropTablePassword, "s", "t", {}, true},
      {u"DROP ALIAS ACCESS FOR s", uokDropAliasAccess, "s", "", {}, false},
      {u"DROP TABLE ACCESS t", uokDropTableAccess, "", "t", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(adminText(c.op));
    Compiled compiled;
    // Each operation text is wrapped in ALTER USER Ann ( ... ), so it is built as the only
    // operation of one statement.
    auto* user = Single<TnxSqlCREATEUSER>(compiled, u"ALTER USER Ann (" + std::u16string(c.op) + u")");
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(user->OpCount(), 1);
    const TnxSqlUserOp* op = user->GetOp(0);
    EXPECT_EQ(op->Kind(), c.kind);
    EXPECT_EQ(adminText(op->AliasNameStr()), c.alias);
    EXPECT_EQ(adminText(op->TableNameStr()), c.table);
    EXPECT_EQ(op->Tokens(), c.tokens);
    // A password node exists only where the text has a quoted password; DROP TABLE PASSWORD FOR
    // *.t has none.
    EXPECT_EQ(op->Password() != nullptr, c.password);
  }
}

TEST_F(AdminBuildTest, UserStatementWithoutAnExpressionBuilderFailsWhole) {
  // While this scope lives, the SimpleExpression rule has no builders.
  RuleBuilderScope none("SimpleExpression", {});
  try {
    // ENABLE needs no expression, but it shares the statement with SET PASSWORD, so the whole
    // statement fails rather than being built without the password.
    compile(u"CREATE USER Ann (ENABLE, SET PASSWORD 'x')");
    ADD_FAILURE() << "no failure";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_THAT(e.what(), HasSubstr("No tree builder for value expressions"));
  }
  // Forms without an expression still build.
  Compiled c;
  EXPECT_NE(Single<TnxSqlCREATEUSER>(c, u"CREATE USER Ann (ENABLE)"), nullptr);
}

// Stand-ins of the schema builders: a bare root for CREATE, a failure for DROP.
TnxSqlRootNode* adminTestSchemaBuilder(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  while (!aSteps.AtEnd()) aSteps.Skip();
  // Every step is skipped, so no part of whichever CREATE form arrives is left unread. The result
  // is a bare root under the frame's parent node.
  return platform::create<sqltest::TnxTestExprRoot>(aBuilder.ParentNode(aFrame));
}

// Always throws, so any DROP form that reaches this builder fails with this text.
TnxSqlRootNode* adminTestDropBuilder(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader&) {
  throw EnxInternalSQLException(u"stand-in DROP");
}

// Returns the message of the internal SQL exception that compile raises, or "<no failure>" when
// the text compiles; other exception types pass through.
std::string adminFailure(std::u16string_view aText) {
  try {
    compile(aText);
  } catch (const EnxInternalSQLException& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST_F(AdminBuildTest, OtherSchemaFormsGoToTheBuilderStartedBefore) {
  // Restart the family over stand-ins for CREATE and DROP and nothing for ALTER.
  nxSQLBuildAdminFinalize();
  {
    StatementBuilderScope create(4, adminTestSchemaBuilder);
    StatementBuilderScope drop(5, adminTestDropBuilder);
    StatementBuilderScope alter(6, nullptr);
    // Once started, the admin builders take the alias and user forms of these codes and hand every
    // other form to what held the code before.
    nxSQLBuildAdminInitialize();
    Compiled c = compile(u"CREATE TABLE t (a INT); CREATE ALIAS a FROM '/x'; CREATE USER Ann (ENABLE); DROP ALIAS a");
    std::vector<std::string> classes;
    for (TnxSqlRootNode* s : c.block->StatementList()) classes.emplace_back(s->className());
    EXPECT_THAT(classes, ElementsAre("TnxTestExprRoot", "TnxSqlCREATEALIAS", "TnxSqlCREATEUSER", "TnxSqlDROPALIAS"));
    EXPECT_THAT(adminFailure(u"DROP TABLE t"), HasSubstr("stand-in DROP"));
    // Nothing held code 6 before, so an ALTER form that is not an alias form finds no builder.
    EXPECT_THAT(adminFailure(u"ALTER TABLE t ADD b INT"),
                HasSubstr("No tree builder for statement code 6 (AlterStatement)"));
    // ALTER ALIAS still builds, although nothing held code 6 before.
    EXPECT_NE(Single<TnxSqlALTERALIAS>(c, u"ALTER ALIAS a SET NAME TO b"), nullptr);
    nxSQLBuildAdminFinalize();
    // The stand-in is back in its place.
    Compiled back = compile(u"CREATE ALIAS a FROM '/x'");
    EXPECT_EQ((*back.block->StatementList().begin())->className(), std::string_view("TnxTestExprRoot"));
  }
  // Started again after the scopes are gone, CREATE ALIAS builds its own node as before.
  nxSQLBuildAdminInitialize();
  Compiled c;
  EXPECT_NE(Single<TnxSqlCREATEALIAS>(c, u"CREATE ALIAS a FROM '/x'"), nullptr);
}

}  // namespace
