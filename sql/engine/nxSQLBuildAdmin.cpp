// The tree builder of aliases, users, passwords and USE.
#include "nxSQLBuildAdmin.h"

#include <array>

#include "nxSQLBuild.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlDataDefAdmin.h"
#include "nxsqlPSM.h"

namespace {

// Name = Identifier | <quoted_name> | <quoted_temp_name>
PTokenRecord adbName(TSqlStepReader& aSteps) {
  // The Alternative step only says which of the three name forms was written. It is read and
  // dropped, so the Token step that follows is the name itself, returned for every form.
  aSteps.Alternative();
  return aSteps.Token();
}

// [ keyword ]: true when present.
bool adbOptionalToken(TSqlStepReader& aSteps) {
  // Reads the Option step and, only when it is set, the keyword's Token step. The token is
  // dropped, so callers learn only whether the keyword was written.
  if (!aSteps.Option()) return false;
  aSteps.Token();
  return true;
}

// IF EXISTS
bool adbIfExists(TSqlStepReader& aSteps) {
  // When present, both the IF and the EXISTS tokens are read and dropped, which keeps the reads
  // that follow in line with the grammar.
  if (!aSteps.Option()) return false;
  aSteps.Token();
  aSteps.Token();
  return true;
}

// Never returns. Every malformed record found by the builders here ends in this exception, with
// aRule naming the rule being read.
[[noreturn]] void adbInvalid(const char16_t* aRule) {
  throw EnxInternalSQLException(u"Invalid build record in rule %s", {nxString(aRule)});
}

// A SimpleExpression: the node its rule builder answered.
TnxSqlSimpleExpression* adbExpression(TSqlStepReader& aSteps) {
  // The next step must be a Node made by the value-expression builders. An end of steps, or a
  // Token or other step there, means no such builder ran; this throws before any step is taken.
  if (aSteps.AtEnd() || aSteps.PeekKind() != TSqlStepKind::Node)
    throw EnxInternalSQLException(u"No tree builder for value expressions");
  TnxSqlNode* n = aSteps.Node();
  auto* expression = platform::objectAs<TnxSqlSimpleExpression>(n);
  // A node of another class is freed before the throw, since no caller would take it. The error
  // names UserOperation whichever rule called this helper.
  if (!expression) {
    platform::TObject::free(n);
    adbInvalid(u"UserOperation");
  }
  return expression;
}

// The node of a rule this family builds, as the Node step of the statement.
template <class T>
T* adbTake(TSqlStepReader& aSteps, const char16_t* aRule) {
  // Makes the same check as adbExpression, but both a missing node and a node of the wrong class
  // are reported as an invalid record of aRule. A wrong node is freed first.
  if (aSteps.AtEnd() || aSteps.PeekKind() != TSqlStepKind::Node) adbInvalid(aRule);
  TnxSqlNode* n = aSteps.Node();
  auto* node = platform::objectAs<T>(n);
  if (!node) {
    platform::TObject::free(n);
    adbInvalid(aRule);
  }
  return node;
}

// ---------------------------------------------------------------- aliases

// CreateAlias = ALIAS Name FROM ( <character_string_literal> [ ENFORCE ] | MEMORY )
TnxSqlNode* adbCreateAliasLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  // TnxOwned holds the node while the steps are read, so it is freed if anything throws before
  // release, which hands it to the caller after the last step. The ALIAS and FROM tokens are read
  // and dropped.
  TSqlStepReader r(aBuilder, aFrame);
  TnxOwned<TnxSqlCREATEALIAS> node(platform::create<TnxSqlCREATEALIAS>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetAliasName(adbName(r));
  r.Token();
  // Alternative 0 is the path string, kept as its token, with ENFORCE as a flag. Alternative 1 is
  // MEMORY, which sets the in-memory flag and leaves the path unset.
  if (r.Alternative() == 0) {
    node->SetAliasPath(r.Token());
    node->SetEnforce(adbOptionalToken(r));
  } else {
    r.Token();
    node->SetInMemory(true);
  }
  return node.release();
}

// AlterAlias = ALIAS Name SET ( PATH TO ( <character_string_literal> [ ENFORCE ] | MEMORY ) | NAME TO Name )
TnxSqlNode* adbAlterAliasLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  TSqlStepReader r(aBuilder, aFrame);
  // Reads ALIAS, the name and SET, then one of two changes. Each node records either a path or a
  // new name, never both.
  TnxOwned<TnxSqlALTERALIAS> node(platform::create<TnxSqlALTERALIAS>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetAliasName(adbName(r));
  r.Token();
  if (r.Alternative() == 0) {
    // PATH and TO are dropped; only the string and the ENFORCE flag that follow are kept.
    r.Token();
    r.Token();
    if (r.Alternative() == 0) {
      node->SetAliasPath(r.Token());
      node->SetEnforce(adbOptionalToken(r));
    } else {
      r.Token();  // MEMORY: not recorded, the path stays nil
    }
  } else {
    // NAME and TO are dropped before the new name is read.
    r.Token();
    r.Token();
    node->SetAliasNewName(adbName(r));
  }
  return node.release();
}

// AlterSystemPassword =
//   SYSTEMPASSWORD TO <character_string_literal> [ ENCRYPTION [ ENGINE ] <character_string_literal> ]
TnxSqlNode* adbAlterSystemPasswordLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  TSqlStepReader r(aBuilder, aFrame);
  TnxOwned<TnxSqlAlterSystemPassword> node(
      platform::create<TnxSqlAlterSystemPassword>(aBuilder.ParentNode(aFrame)));
  // SYSTEMPASSWORD and TO are dropped; the third token is the password literal itself.
  r.Token();
  r.Token();
  node->SetSystemPassword(r.Token());
  if (r.Option()) {
    r.Token();
    // ENGINE is optional and dropped, so 'ENCRYPTION ENGINE x' and 'ENCRYPTION x' both give engine
    // token x.
    adbOptionalToken(r);
    node->SetEncryptionEngine(r.Token());
  }
  return node.release();
}

// ---------------------------------------------------------------- users

// AccessRights = NONE | '(' [ { AccessRight // ',' }+ ] ')'
// AccessRight = READ | WRITE | ADMIN
TnxSecurityTokens adbAccessRights(TSqlStepReader& aSteps) {
  // NONE and an empty pair of parentheses both give an empty token set. Otherwise each right is
  // added in order: '(READ, ADMIN)' reads alternatives 0 and 2 and gives stRead and stAdmin. Any
  // alternative index above 1 maps to stAdmin.
  TnxSecurityTokens tokens;
  if (aSteps.Alternative() == 0) {
    aSteps.Token();
    return tokens;
  }
  aSteps.Token();
  if (aSteps.Option()) {
    // A Code step opens the list. After each right, a Code of 0 ends it; any other value means a
    // comma token and another Code follow. A final Code and the ')' token close the list.
    aSteps.Code();
    for (;;) {
      switch (aSteps.Alternative()) {
        case 0: tokens.include(stRead); break;
        case 1: tokens.include(stWrite); break;
        default: tokens.include(stAdmin); break;
      }
      aSteps.Token();
      if (aSteps.Code() == 0) break;
      aSteps.Token();
      aSteps.Code();
    }
    aSteps.Code();
  }
  aSteps.Token();
  return tokens;
}

// Name [ '.' Name ]: the alias (nil without one) and the table.
void adbTableRef(TSqlStepReader& aSteps, PTokenRecord& aAlias, PTokenRecord& aTable) {
  // 'a.t' gives alias a and table t, while 't' alone gives a nil alias and table t. The dot token
  // is dropped.
  PTokenRecord first = adbName(aSteps);
  if (aSteps.Option()) {
    aSteps.Token();
    aAlias = first;
    aTable = adbName(aSteps);
  } else {
    aAlias = nullptr;
    aTable = first;
  }
}

// '*' | Name: nil for '*'.
PTokenRecord adbStarOrName(TSqlStepReader& aSteps) {
  // Alternative 0 is the '*' token. It is dropped and answered as nil, so to the callers a star
  // and an absent part look alike.
  if (aSteps.Alternative() == 0) {
    aSteps.Token();
    return nullptr;
  }
  return adbName(aSteps);
}

// [ [ FOR ] ( '*' | Name ) '.' ( '*' | Name ) ]
void adbPasswordTarget(TSqlStepReader& aSteps, PTokenRecord& aAlias, PTokenRecord& aTable) {
  // Both outputs are cleared first, so without the optional target the operation gets a nil alias
  // and a nil table. 'FOR * . t' gives a nil alias and table t; the FOR and the dot are dropped.
  aAlias = nullptr;
  aTable = nullptr;
  if (!aSteps.Option()) return;
  adbOptionalToken(aSteps);
  aAlias = adbStarOrName(aSteps);
  aSteps.Token();
  aTable = adbStarOrName(aSteps);
}

// UserOperation (transparent: its steps are the user definition's).
void adbUserOperation(TSqlStepReader& r, TnxSqlCREATEUSER& aUser) {
  // alias and table are filled only by the branches that read a table reference or a target;
  // elsewhere they stay nil. Each branch reads its keywords in grammar order and adds exactly one
  // operation to aUser.
  PTokenRecord alias = nullptr;
  PTokenRecord table = nullptr;
  switch (r.Alternative()) {
    case 0:  // SET
      r.Token();
      switch (r.Alternative()) {
        case 0:  // PASSWORD [ TO ] SimpleExpression
          r.Token();
          adbOptionalToken(r);
          // The expression node passes straight to the user node. If no suitable node is there,
          // adbExpression throws before anything is added.
          aUser.AddOpSetPassword(adbExpression(r));
          break;
        case 1:  // GLOBAL ACCESS [ TO ] AccessRights
          r.Token();
          r.Token();
          adbOptionalToken(r);
          aUser.AddOpSetGlobalAccess(adbAccessRights(r));
          break;
        case 2: {  // ALIAS ACCESS [ FOR ] Name [ TO ] AccessRights
          r.Token();
          r.Token();
          adbOptionalToken(r);
          alias = adbName(r);
          adbOptionalToken(r);
          aUser.AddOpSetAliasAccess(alias, adbAccessRights(r));
          break;
        }
        default:  // TABLE ACCESS [ FOR ] Name [ '.' Name ] [ TO ] AccessRights
          r.Token();
          r.Token();
          adbOptionalToken(r);
          adbTableRef(r, alias, table);
          adbOptionalToken(r);
          aUser.AddOpSetTableAccess(alias, table, adbAccessRights(r));
          break;
      }
      break;
    case 1: {  // ADD TABLE PASSWORD SimpleExpression [ target ]
      r.Token();
      r.Token();
      r.Token();
      // The password is held until the target has been read and only then released to the
      // operation, so it is freed if anything throws in between.
      TnxOwned<TnxSqlSimpleExpression> password(adbExpression(r));
      adbPasswordTarget(r, alias, table);
      aUser.AddOpAddTablePassword(alias, table, password.release());
      break;
    }
    case 2:  // DROP
      r.Token();
      switch (r.Alternative()) {
        case 0: {  // TABLE PASSWORD [ SimpleExpression ] [ target ]
          r.Token();
          r.Token();
          TnxOwned<TnxSqlSimpleExpression> password;
          // Without the optional expression the pointer stays empty, and the operation is given
          // nil.
          if (r.Option()) password.reset(adbExpression(r));
          adbPasswordTarget(r, alias, table);
          aUser.AddOpDropTablePassword(alias, table, password.release());
          break;
        }
        case 1:  // ALIAS ACCESS [ FOR ] Name
          r.Token();
          r.Token();
          adbOptionalToken(r);
          aUser.AddOpDropAliasAccess(adbName(r));
          break;
        case 2:  // TABLE ACCESS [ FOR ] Name [ '.' Name ]
          r.Token();
          r.Token();
          adbOptionalToken(r);
          adbTableRef(r, alias, table);
          aUser.AddOpDropTableAccess(alias, table);
          break;
        default:  // ALL ( TABLE PASSWORDS | ACCESS )
          r.Token();
          if (r.Alternative() == 0) {
            r.Token();
            r.Token();
            aUser.AddOpDropAllTablePasswords();
          } else {
            r.Token();
            aUser.AddOpDropAllAccess();
          }
          break;
      }
      break;
    // Alternatives 3 and 4 are a single keyword each, turned into an enable or a disable
    // operation.
    case 3:
      r.Token();
      aUser.AddOpEnable();
      break;
    default:
      r.Token();
      aUser.AddOpDisable();
      break;
  }
}

// The user node is made when the rule begins, so the password expressions
// are made under it.
void adbUserEnter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  aFrame.Node = platform::create<TnxSqlCREATEUSER>(aBuilder.ParentNode(aFrame));
}

// UserDefinition = USER [ IF [ NOT ] EXISTS ] Name '(' { UserOperation // ',' }+ ')'
// IsCreate and IsAlter are the statement's to set.
TnxSqlNode* adbUserDefinitionLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  // aFrame.Node is the node adbUserEnter made. The rule table pairs the two builders, which is
  // what makes this cast hold.
  auto* node = static_cast<TnxSqlCREATEUSER*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  r.Token();
  // With the option, the first token is IF. An optional NOT then selects CheckNotExists, otherwise
  // CheckExists, so 'IF NOT EXISTS' sets only CheckNotExists. The last token read here is EXISTS.
  if (r.Option()) {
    r.Token();
    if (adbOptionalToken(r))
      node->SetCheckNotExists(true);
    else
      node->SetCheckExists(true);
    r.Token();
  }
  node->SetUserName(adbName(r));
  // The '(' token and an opening Code precede at least one operation. The list is then read like
  // the access-rights list: a Code of 0 ends it, and any other value is followed by a comma token
  // and another Code.
  r.Token();
  r.Code();
  for (;;) {
    adbUserOperation(r, *node);
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  r.Code();
  r.Token();
  // The frame no longer refers to the node, which is returned as the rule's result.
  aFrame.Node = nullptr;
  return node;
}

// AlterCurrentUser = CURRENT_USER [ SET ] PASSWORD [ TO ] SimpleExpression
TnxSqlNode* adbAlterCurrentUserLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  // Reuses the user node from adbUserEnter. CURRENT_USER, SET, PASSWORD and TO are dropped; SET
  // and TO are optional.
  auto* node = static_cast<TnxSqlCREATEUSER*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  r.Token();
  adbOptionalToken(r);
  r.Token();
  adbOptionalToken(r);
  node->SetCurrentUser(true);
  // IsAlter is set here because adbAlter returns this node as it stands, unlike its UserDefinition
  // branch.
  node->IsAlter = true;
  node->AddOpSetPassword(adbExpression(r));
  aFrame.Node = nullptr;
  return node;
}

// ---------------------------------------------------------------- statement codes

constexpr std::int32_t kAdminCreateCode = 4;
constexpr std::int32_t kAdminDropCode = 5;
constexpr std::int32_t kAdminAlterCode = 6;
constexpr std::int32_t kAdminSetPasswordsCode = 24;
constexpr std::int32_t kAdminUseCode = 25;

// The builders of codes 4, 5 and 6 before this family started.
std::array<TSqlStatementBuilder, 3> gAdminPrevious{};

// Hands a form this family does not build to the builder that held the code before. The index is
// the code minus kAdminCreateCode, so DROP code 5 uses gAdminPrevious[1]; the three codes must
// therefore stay consecutive. With no previous builder it throws, naming the statement's rule.
TnxSqlRootNode* adbOther(std::int32_t aCode, TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame,
                         TSqlStepReader& aSteps) {
  if (TSqlStatementBuilder previous = gAdminPrevious[std::size_t(aCode - kAdminCreateCode)])
    return previous(aBuilder, aFrame, aSteps);
  static constexpr const char16_t* kRules[] = {u"CreateStatement", u"DropStatement", u"AlterStatement"};
  throw EnxInternalSQLException(u"No tree builder for statement code %d (%s)",
                                {aCode, nxString(kRules[aCode - kAdminCreateCode])});
}

// CREATE ( 0: [ OR ALTER ] ( ... | UserDefinition ) | 1: ( ... | CreateAlias ) )
TnxSqlRootNode* adbCreate(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  // The reads go through the separate reader r. When the form is not one of this family's, aSteps
  // itself, not r, is what adbOther hands on.
  TSqlStepReader r(aSteps);
  // A statement whose first step is not a Token is never one of these forms and goes straight to
  // the fallback.
  if (r.PeekKind() == TSqlStepKind::Token) {
    r.Token();
    // Group 0 carries the optional OR ALTER, two tokens, and its alternative 3 is UserDefinition;
    // in group 1, alternative 4 is CreateAlias. 'CREATE OR ALTER USER' yields IsCreate and IsAlter
    // both true.
    const std::int32_t group = r.Alternative();
    if (group == 0) {
      const bool orAlter = r.Option();
      if (orAlter) {
        r.Token();
        r.Token();
      }
      if (r.Alternative() == 3) {
        auto* user = adbTake<TnxSqlCREATEUSER>(r, u"UserDefinition");
        user->IsCreate = true;
        user->IsAlter = orAlter;
        return user;
      }
    } else if (r.Alternative() == 4) {
      return adbTake<TnxSqlCREATEALIAS>(r, u"CreateAlias");
    }
  }
  return adbOther(kAdminCreateCode, aBuilder, aFrame, aSteps);
}

// DROP ( ... | 6: ALIAS IfExists Name | 7: USER IfExists Name )
TnxSqlRootNode* adbDrop(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  TSqlStepReader r(aSteps);
  if (r.PeekKind() == TSqlStepKind::Token) {
    r.Token();
    const std::int32_t kind = r.Alternative();
    // Alternatives 6 and 7 are built here in full from the remaining steps, after their ALIAS or
    // USER keyword is dropped.
    if (kind == 6) {
      r.Token();
      TnxOwned<TnxSqlDROPALIAS> node(platform::create<TnxSqlDROPALIAS>(aBuilder.ParentNode(aFrame)));
      node->SetCheckExists(adbIfExists(r));
      node->SetAliasName(adbName(r));
      return node.release();
    }
    if (kind == 7) {
      r.Token();
      TnxOwned<TnxSqlDROPUser> node(platform::create<TnxSqlDROPUser>(aBuilder.ParentNode(aFrame)));
      node->SetCheckExists(adbIfExists(r));
      node->SetUserName(adbName(r));
      return node.release();
    }
  }
  return adbOther(kAdminDropCode, aBuilder, aFrame, aSteps);
}

// ALTER ( AlterTable | AlterAlias | AlterSystemPassword | UserDefinition | AlterCurrentUser )
TnxSqlRootNode* adbAlter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  // Alternatives 1 to 4 are taken as nodes already built by this family's rule builders.
  // Alternative 0, AlterTable, and any other form fall back.
  TSqlStepReader r(aSteps);
  if (r.PeekKind() == TSqlStepKind::Token) {
    r.Token();
    switch (r.Alternative()) {
      case 1:
        return adbTake<TnxSqlALTERALIAS>(r, u"AlterAlias");
      case 2:
        return adbTake<TnxSqlAlterSystemPassword>(r, u"AlterSystemPassword");
      case 3: {
        auto* user = adbTake<TnxSqlCREATEUSER>(r, u"UserDefinition");
        // ALTER USER marks the shared user node as an alteration only, where CREATE sets IsCreate.
        user->IsCreate = false;
        user->IsAlter = true;
        return user;
      }
      case 4:
        return adbTake<TnxSqlCREATEUSER>(r, u"AlterCurrentUser");
      default:
        break;
    }
  }
  return adbOther(kAdminAlterCode, aBuilder, aFrame, aSteps);
}

// SetPasswords = SET PASSWORDS [ [ ADD | REMOVE ] PasswordList ]
// PasswordList = { <character_string_literal> // ',' }+
TnxSqlRootNode* adbSetPasswords(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  // Reads straight from aSteps, since nothing here falls back. The mode goes from remove-all to
  // replace, then to add or remove. 'SET PASSWORDS' removes all, "SET PASSWORDS 'a','b'" replaces
  // with two, and "SET PASSWORDS REMOVE 'a'" removes one.
  TnxOwned<TnxSqlSetPasswords> node(platform::create<TnxSqlSetPasswords>(aBuilder.ParentNode(aFrame)));
  aSteps.Token();
  aSteps.Token();
  node->SetMode(spRemoveAll);
  if (aSteps.Option()) {
    node->SetMode(spReplaceWithList);
    if (aSteps.Option()) {
      node->SetMode(aSteps.Alternative() == 0 ? spAddList : spRemoveList);
      aSteps.Token();
    }
    // The list has the same shape as the others: each password token is added in order, a Code of
    // 0 ends the list, and a final Code closes it.
    aSteps.Code();
    for (;;) {
      node->AddPassword(aSteps.Token());
      if (aSteps.Code() == 0) break;
      aSteps.Token();
      aSteps.Code();
    }
    aSteps.Code();
  }
  return node.release();
}

// UseStatement = USE ( Name | DEFAULT_ALIAS )
TnxSqlRootNode* adbUse(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  // Alternative 1, DEFAULT_ALIAS, drops its token and leaves the alias unset on the node.
  TnxOwned<TnxSqlUseAlias> node(platform::create<TnxSqlUseAlias>(aBuilder.ParentNode(aFrame)));
  aSteps.Token();
  if (aSteps.Alternative() == 0)
    node->SetAlias(adbName(aSteps));
  else
    aSteps.Token();
  return node.release();
}

// Pairs a rule name with its hooks. In every entry here the first slot is an enter builder or nil,
// the middle slot is nil, and the third is the leave builder.
struct TAdminRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

// UserDefinition and AlterCurrentUser need enter hooks because their leave builders cast
// aFrame.Node, which only adbUserEnter sets.
const TAdminRule kAdminRules[] = {
    {"CreateAlias", {nullptr, nullptr, adbCreateAliasLeave}},
    {"AlterAlias", {nullptr, nullptr, adbAlterAliasLeave}},
    {"AlterSystemPassword", {nullptr, nullptr, adbAlterSystemPasswordLeave}},
    {"UserDefinition", {adbUserEnter, nullptr, adbUserDefinitionLeave}},
    {"AlterCurrentUser", {adbUserEnter, nullptr, adbAlterCurrentUserLeave}},
};

// The use count for the counted start-up and finalisation declared in the header, passed with the
// dependency list to nxUseCountStart and nxUseCountFinish.
TnxUseCount gAdminBuildUseCount{0};

constexpr TnxModuleDependency kAdminBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxsqlPSMInitialize, nxsqlPSMFinalize},
};

}  // namespace

// The previous builders of codes 4, 5 and 6 are kept in gAdminPrevious, in that order, both for
// the fallback and for restoring them at finalisation. Codes 24 and 25 keep no previous builder.
void nxSQLBuildAdminInitialize() {
  nxUseCountStart(gAdminBuildUseCount, kAdminBuildDependencies, [] {
    for (const TAdminRule& rule : kAdminRules) nxSqlRegisterRuleBuilder(rule.Name, rule.Hooks);
    gAdminPrevious[0] = nxSqlRegisterStatementBuilder(kAdminCreateCode, adbCreate);
    gAdminPrevious[1] = nxSqlRegisterStatementBuilder(kAdminDropCode, adbDrop);
    gAdminPrevious[2] = nxSqlRegisterStatementBuilder(kAdminAlterCode, adbAlter);
    nxSqlRegisterStatementBuilder(kAdminSetPasswordsCode, adbSetPasswords);
    nxSqlRegisterStatementBuilder(kAdminUseCode, adbUse);
  });
}

// Undoes the start in reverse. USE and SET PASSWORDS go first; then codes 6, 5 and 4 get back
// their previous builder, or are unregistered if there was none. Each saved entry is cleared so
// that a later start records afresh, and the rule builders go last.
void nxSQLBuildAdminFinalize() {
  nxUseCountFinish(gAdminBuildUseCount, kAdminBuildDependencies, [] {
    nxSqlUnregisterStatementBuilder(kAdminUseCode);
    nxSqlUnregisterStatementBuilder(kAdminSetPasswordsCode);
    // What held the shared codes before comes back.
    for (std::int32_t code : {kAdminAlterCode, kAdminDropCode, kAdminCreateCode}) {
      TSqlStatementBuilder& previous = gAdminPrevious[std::size_t(code - kAdminCreateCode)];
      if (previous)
        nxSqlRegisterStatementBuilder(code, previous);
      else
        nxSqlUnregisterStatementBuilder(code);
      previous = nullptr;
    }
    for (const TAdminRule& rule : kAdminRules) nxSqlUnregisterRuleBuilder(rule.Name);
  });
}
