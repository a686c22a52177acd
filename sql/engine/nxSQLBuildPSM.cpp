// The tree builder of the procedural statements.
#include "nxSQLBuildPSM.h"
#include "nxSQLBuildQuery.h"

#include <array>
#include <vector>

#include "nxSQLBuildDataType.h"
#include "nxSQLBuildInt.h"
#include "nxllLockedFuncs.h"
#include "nxSQLParse.h"
#include "nxsqlProxiesSchema.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlPSM.h"
#include "nxsqlTest.h"

namespace {

// Raises the rule's "Invalid build record" error. [[noreturn]] lets callers continue as if the
// check had passed.
[[noreturn]] void pbInvalid(const char16_t* aRule) {
  throw EnxInternalSQLException(u"Invalid build record in rule %s", {nxString(aRule)});
}

// The node of the next Node step as a T, moved under aParent.
template <class T>
T* pbTake(TSqlStepReader& aSteps, TnxSqlNode* aParent, const char16_t* aRule) {
  // The next step has to be a Node step. A node of the wrong class is freed before raising, and a
  // good node is moved under aParent, since the builder may make it before its parent.
  if (aSteps.AtEnd() || aSteps.PeekKind() != TSqlStepKind::Node) pbInvalid(aRule);
  TnxSqlNode* n = aSteps.Node();
  T* t = platform::objectAs<T>(n);
  if (!t) {
    platform::TObject::free(n);
    pbInvalid(aRule);
  }
  return nxSqlMoveNode(t, aParent);
}

}  // namespace

// StatementList = { SqlStatement // ';' }+ ';' into a new block under aParent.
TnxSqlStatementBlock* nxSqlBuildStatementList(TSqlStepReader& r, TnxSqlNode* aParent) {
  // The block stays owned here until release, so a raise while reading statements does not leave
  // it dangling.
  TnxOwned<TnxSqlStatementBlock> block(platform::create<TnxSqlStatementBlock>(aParent));
  // A Node step may be null, as for an empty statement between two ';'; it is skipped. A Code of 0
  // ends the loop, and the final ';' token is consumed after the closing Code step.
  r.Code();
  for (;;) {
    TnxSqlNode* n = r.Node();
    if (n) {
      auto* statement = platform::objectAs<TnxSqlRootNode>(n);
      if (!statement) {
        platform::TObject::free(n);
        pbInvalid(u"StatementList");
      }
      block->AddStatement(nxSqlMoveNode(statement, block.get()));
    }
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  r.Code();
  r.Token();
  return block.release();
}

// Steps over BEGIN. For the [ [ NOT ] ATOMIC ] part, an inner Option that is set means NOT was
// written. BEGIN ATOMIC gives true and steps over one token, BEGIN NOT ATOMIC gives false and
// steps over two, and a bare BEGIN gives false; END is consumed last.
TnxSqlStatementBlock* nxSqlBuildBlock(TSqlStepReader& r, TnxSqlNode* aParent) {
  r.Token();
  bool atomic = false;
  if (r.Option()) {
    atomic = !r.Option();
    if (!atomic) r.Token();
    r.Token();
  }
  TnxOwned<TnxSqlStatementBlock> block(nxSqlBuildStatementList(r, aParent));
  block->SetAtomic(atomic);
  r.Token();
  return block.release();
}

namespace {

// Reads a StatementList into a new block under aParent, as nested lists of IF, WHILE, REPEAT and
// TRY need.
TnxSqlStatementBlock* pbStatementList(TSqlStepReader& r, TnxSqlNode* aParent) {
  return nxSqlBuildStatementList(r, aParent);
}

// { Identifier // ',' }+: the names' texts.
std::vector<nxString> pbIdentifierList(TSqlStepReader& r) {
  // Names are unquoted into their texts in text order; the list always holds at least one.
  std::vector<nxString> names;
  r.Code();
  for (;;) {
    names.push_back(TokenRecUnquoted(r.Token()));
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  r.Code();
  return names;
}

// DefaultValue: the kind and, for a literal, its node.
void pbDefault(TSqlStepReader& r, TnxSqlNode* aParent, TnxSqlDefaultType& aType, TnxOwned<TnxSqlLiteral>& aLiteral) {
  // Alternative 0 is NULL. Alternative 1 is a literal, except that the literal's alternative 11 is
  // stepped over as a token and gives dtNull. Every other alternative is a keyword mapped through
  // kKinds.
  const std::int32_t a = r.Alternative();
  if (a == 0) {
    r.Token();
    aType = dtNull;
    return;
  }
  if (a == 1) {
    if (r.Alternative() == 11) {
      r.Token();
      aType = dtNull;
      return;
    }
    // The literal node is moved under aParent and held by the caller's owner.
    aLiteral.reset(pbTake<TnxSqlLiteral>(r, aParent, u"DefaultValue"));
    aType = dtLiteral;
    return;
  }
  r.Token();
  static constexpr std::array<TnxSqlDefaultType, 14> kKinds = {
      dtNull, dtNull,     dtEmpty,       dtDate,        dtTime,        dtTime,   dtDateTime,
      dtDateTime, dtDateTime, dtNewGuid, dtCurrentUser, dtCurrentUser, dtCurrentUser, dtNextLSN};
  // kKinds is indexed by the same a, so entries 0 and 1 are never reached because those cases
  // return earlier. For example, a = 9 gives dtNewGuid, and an index past the table gives dtNull.
  aType = a < std::int32_t(kKinds.size()) ? kKinds[std::size_t(a)] : dtNull;
}

// ---------------------------------------------------------------- statements

// LogStatement = LOGMESSAGE '(' { SimpleExpression // ',' } ')'
TnxSqlRootNode* pbLog(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // LOGMESSAGE and '(' are stepped over first. A Code of 1 means at least one parameter, each
  // moved under the node; the list steps follow the same pattern as COALESCE.
  TnxOwned<TnxSqlLogStatement> node(platform::create<TnxSqlLogStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  r.Token();
  if (r.Code() == 1) {
    for (;;) {
      node->AddParm(pbTake<TnxSqlSimpleExpression>(r, node.get(), u"LogStatement"));
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();
  }
  r.Token();
  return node.release();
}

// ReturnStatement = RETURN [ CondExp | NestedTableExp ]
TnxSqlRootNode* pbReturn(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // After RETURN, alternative 0 is a condition. Otherwise each Alternative 0 step is one '(' that
  // is counted, and the same number of ')' tokens is consumed after the table expression; RETURN
  // ((SELECT ...)), for example, steps over two of each.
  TnxOwned<TnxSqlRETURN> node(platform::create<TnxSqlRETURN>(aBuilder.ParentNode(aFrame)));
  r.Token();
  if (r.Option()) {
    if (r.Alternative() == 0) {
      node->SetCondExp(pbTake<TnxSqlCondExp>(r, node.get(), u"ReturnStatement"));
    } else {
      // NestedTableExp = '(' NestedTableExp ')' | TableExp
      std::int32_t parens = 0;
      while (r.Alternative() == 0) {
        r.Token();
        ++parens;
      }
      node->SetSelect(pbTake<TnxSqlRootNode>(r, node.get(), u"ReturnStatement"));
      for (; parens > 0; --parens) r.Token();
    }
  }
  return node.release();
}

// DeclareStatement = DECLARE { Identifier // ',' }+
//   ( DataType [ DEFAULT DefaultValue ] | CURSOR FOR SelectStatement )
TnxSqlRootNode* pbDeclare(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // After DECLARE and the names, alternative 1 steps over CURSOR and FOR and takes the select
  // node. The data-type form reads its type and then an optional DEFAULT value.
  TnxOwned<TnxSqlDECLAREStatement> node(platform::create<TnxSqlDECLAREStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  const std::vector<nxString> names = pbIdentifierList(r);
  if (r.Alternative() == 1) {
    r.Token();
    r.Token();
    // Further names of a cursor declaration are not used.
    node->AddCursor(names.front(), pbTake<TnxSqlRootNode>(r, node.get(), u"DeclareStatement"));
    return node.release();
  }
  TnxSqlDataTypeClause type;
  nxSqlReadDataType(r, node.get(), type);
  TnxSqlDefaultType kind = dtNull;
  TnxOwned<TnxSqlLiteral> literal;
  if (r.Option()) {
    r.Token();
    pbDefault(r, node.get(), kind, literal);
  }
  // The character set and collation tokens are passed as unquoted texts, or as empty strings when
  // absent.
  node->AddLocals(names, type.DataType, type.Decimals, type.Size,
                  type.CharacterSet ? TokenRecUnquoted(type.CharacterSet) : nxString(), type.Codepage,
                  type.CollationName ? TokenRecUnquoted(type.CollationName) : nxString(), type.Locale, kind,
                  literal.get());
  return node.release();
}

// SetStatement = SET Name [ '.' Name ] '=' ( NULL | DEFAULT | CondExp )
TnxSqlRootNode* pbSet(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // SET a.b gives alias a, target b and IsNew true, while SET b gives just target b. The '=' comes
  // next, then alternative 0 NULL, 1 DEFAULT, or an expression.
  TnxOwned<TnxSqlSETStatement> node(platform::create<TnxSqlSETStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  PTokenRecord first = nxSqlReadName(r);
  if (r.Option()) {
    r.Token();
    node->SetIsNew(true);
    node->SetTargetAlias(first);
    node->SetTarget(nxSqlReadName(r));
  } else {
    node->SetTarget(first);
  }
  r.Token();
  switch (r.Alternative()) {
    case 0:
      r.Token();
      node->SetValueSourceType(vstNull);
      break;
    case 1:
      r.Token();
      node->SetValueSourceType(vstDefault);
      break;
    default:
      node->SetValueSourceType(vstExpression);
      node->SetSource(pbTake<TnxSqlCondExp>(r, node.get(), u"SetStatement"));
      break;
  }
  return node.release();
}

// BREAK or CONTINUE: a single keyword, then a node with no content.
template <class T>
TnxSqlRootNode* pbLoopExit(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  r.Token();
  return platform::create<T>(aBuilder.ParentNode(aFrame));
}

// IfStatement = IF CondExp THEN StatementList { ELSEIF CondExp THEN StatementList }
//   [ ELSE StatementList ] END IF
TnxSqlRootNode* pbIf(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // Each ELSEIF condition stays owned while its statement list is read, so a raise there frees it.
  // END IF is the two last tokens.
  TnxOwned<TnxSqlIfStatement> node(platform::create<TnxSqlIfStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetCondition(pbTake<TnxSqlCondExp>(r, node.get(), u"IfStatement"));
  r.Token();
  node->SetBlock1(pbStatementList(r, node.get()));
  while (r.Code() == 1) {
    r.Token();
    TnxOwned<TnxSqlCondExp> cond(pbTake<TnxSqlCondExp>(r, node.get(), u"IfStatement"));
    r.Token();
    TnxSqlStatementBlock* block = pbStatementList(r, node.get());
    node->AddElseIfBlock(cond.release(), block);
  }
  if (r.Option()) {
    r.Token();
    node->SetBlock2(pbStatementList(r, node.get()));
  }
  r.Token();
  r.Token();
  return node.release();
}

// WhileStatement = WHILE CondExp DO StatementList END WHILE
TnxSqlRootNode* pbWhile(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // WHILE condition DO list END WHILE, consumed in that order.
  TnxOwned<TnxSqlWHILE> node(platform::create<TnxSqlWHILE>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetCond(pbTake<TnxSqlCondExp>(r, node.get(), u"WhileStatement"));
  r.Token();
  node->SetBody(pbStatementList(r, node.get()));
  r.Token();
  r.Token();
  return node.release();
}

// RepeatStatement = REPEAT StatementList UNTIL CondExp END REPEAT
TnxSqlRootNode* pbRepeat(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // REPEAT list UNTIL condition END REPEAT; here the body precedes the condition.
  TnxOwned<TnxSqlREPEAT> node(platform::create<TnxSqlREPEAT>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetBody(pbStatementList(r, node.get()));
  r.Token();
  node->SetCond(pbTake<TnxSqlCondExp>(r, node.get(), u"RepeatStatement"));
  r.Token();
  r.Token();
  return node.release();
}

// CompoundStatement = Block; Block = BEGIN [ [ NOT ] ATOMIC ] StatementList END
TnxSqlRootNode* pbCompound(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // A compound statement is a block made directly under the frame's parent node.
  return nxSqlBuildBlock(r, aBuilder.ParentNode(aFrame));
}

// TryStatement = TRY StatementList { CATCH CondExp [ StatementList ] }+ END
TnxSqlRootNode* pbTry(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // A Code of 1 precedes each CATCH. The handler list is optional and passes null when absent,
  // while the catch phrase stays owned until both are added.
  TnxOwned<TnxSqlTRY> node(platform::create<TnxSqlTRY>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetProtectedBlock(pbStatementList(r, node.get()));
  while (r.Code() == 1) {
    r.Token();
    TnxOwned<TnxSqlCondExp> phrase(pbTake<TnxSqlCondExp>(r, node.get(), u"TryStatement"));
    TnxSqlStatementBlock* handler = r.Option() ? pbStatementList(r, node.get()) : nullptr;
    node->AddCatchBlock(phrase.release(), handler);
  }
  r.Token();
  return node.release();
}

// SignalStatement = SIGNAL SimpleExpression
TnxSqlRootNode* pbSignal(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // Steps over SIGNAL; the expression gives the exception text.
  TnxOwned<TnxSqlTHROW> node(platform::create<TnxSqlTHROW>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetExceptionTextExp(pbTake<TnxSqlSimpleExpression>(r, node.get(), u"SignalStatement"));
  return node.release();
}

// ExecuteImmediate = EXECUTE IMMEDIATE SimpleExpression
TnxSqlRootNode* pbExecute(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // EXECUTE is stepped over; the IMMEDIATE token gives the location.
  TnxOwned<TnxSqlExecuteStatement> node(platform::create<TnxSqlExecuteStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetLocation(r.Token());
  node->SetSimplex(pbTake<TnxSqlSimpleExpression>(r, node.get(), u"ExecuteImmediate"));
  return node.release();
}

// Assertion = ASSERT TABLE Name '=' TABLE Name [ IGNORE ORDER ]
TnxSqlRootNode* pbAssert(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // ASSERT TABLE name '=' TABLE name; the optional IGNORE ORDER is two tokens.
  TnxOwned<TnxSqlAssertion> node(platform::create<TnxSqlAssertion>(aBuilder.ParentNode(aFrame)));
  r.Token();
  r.Token();
  node->SetTableName1(nxSqlReadName(r));
  r.Token();
  r.Token();
  node->SetTableName2(nxSqlReadName(r));
  if (r.Option()) {
    r.Token();
    r.Token();
    node->SetIgnoreOrder(true);
  }
  return node.release();
}

// The line of the token stepped over last before the statement.
std::int32_t pbSourceLine(const TSqlBuildFrame& aFrame) {
  return aFrame.Location ? TokenRecStartLine(aFrame.Location) : 0;
}

// OpenStatement = OPEN Identifier
TnxSqlRootNode* pbOpen(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // Steps over OPEN; the cursor name token and the source line are recorded.
  TnxOwned<TnxSqlOpenStatement> node(platform::create<TnxSqlOpenStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  node->SetCursorName(r.Token());
  node->SetSourceLine(pbSourceLine(aFrame));
  return node.release();
}

// CloseStatement = CLOSE ( INACTIVE ( TABLES | FOLDERS ) | Identifier )
TnxSqlRootNode* pbClose(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // Alternative 0 is INACTIVE followed by TABLES (0) or FOLDERS. Only the cursor form records a
  // source line.
  TnxOwned<TnxSqlCloseStatement> node(platform::create<TnxSqlCloseStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  if (r.Alternative() == 0) {
    r.Token();
    node->SetCloseInactive(r.Alternative() == 0 ? ciaTables : ciaFolders);
    r.Token();
  } else {
    node->SetCursorName(r.Token());
    node->SetSourceLine(pbSourceLine(aFrame));
  }
  return node.release();
}

// FetchStatement = FETCH [ CURRENT | NEXT | PRIOR | FIRST | LAST | ABSOLUTE SimpleExpression
//   | RELATIVE SimpleExpression ] FROM Identifier INTO { Identifier // ',' }+
TnxSqlRootNode* pbFetch(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // The position index is checked against 0..6 before kPositions is indexed. ABSOLUTE (5) and
  // RELATIVE (6) read an expression; then come FROM, the cursor name, INTO and the target names.
  TnxOwned<TnxSqlFetchStatement> node(platform::create<TnxSqlFetchStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  if (r.Option()) {
    static constexpr TnxSqlFetchPosition kPositions[] = {fpCurrent, fpNext,     fpPrior,   fpFirst,
                                                         fpLast,    fpAbsolute, fpRelative};
    const std::int32_t a = r.Alternative();
    if (a < 0 || a > 6) pbInvalid(u"FetchStatement");
    node->SetPosition(kPositions[a]);
    r.Token();
    if (a >= 5) node->SetPosExpr(pbTake<TnxSqlSimpleExpression>(r, node.get(), u"FetchStatement"));
  }
  r.Token();
  node->SetCursorName(r.Token());
  node->SetSourceLine(pbSourceLine(aFrame));
  r.Token();
  node->AddTargets(pbIdentifierList(r));
  return node.release();
}

// Binds a statement code to the builder that makes its node.
struct PSMStatement {
  std::int32_t Code;
  TSqlStatementBuilder Builder;
};

// Each code appears once, and both registration and unregistration use this same table.
constexpr PSMStatement kPSMStatements[] = {
    {3, pbLog},
    {7, pbAssert},
    {9, pbReturn},
    {10, pbDeclare},
    {11, pbSet},
    {12, pbLoopExit<TnxSqlBreakStatement>},
    {13, pbLoopExit<TnxSqlContinueStatement>},
    {14, pbIf},
    {15, pbWhile},
    {16, pbRepeat},
    {22, pbTry},
    {23, pbSignal},
    {26, pbCompound},
    {27, pbExecute},
    {28, pbOpen},
    {29, pbFetch},
    {30, pbClose},
};

// The count shared by nxSQLBuildPSMInitialize and nxSQLBuildPSMFinalize.
TnxUseCount gPSMBuildUseCount{0};

// The modules that nxUseCountStart and nxUseCountFinish handle along with this one's count.
constexpr TnxModuleDependency kPSMBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    // EXECUTE IMMEDIATE compiles through the hook the query builder sets.
    {nxSQLBuildQueryInitialize, nxSQLBuildQueryFinalize},
    {nxsqlPSMInitialize, nxsqlPSMFinalize},
    {nxsqlTestInitialize, nxsqlTestFinalize},
};

}  // namespace

// The registration lambda is handed to nxUseCountStart together with the count and the dependency
// table.
void nxSQLBuildPSMInitialize() {
  nxUseCountStart(gPSMBuildUseCount, kPSMBuildDependencies, [] {
    for (const PSMStatement& s : kPSMStatements) nxSqlRegisterStatementBuilder(s.Code, s.Builder);
  });
}

// Removes the builders by the same codes through nxUseCountFinish.
void nxSQLBuildPSMFinalize() {
  nxUseCountFinish(gPSMBuildUseCount, kPSMBuildDependencies, [] {
    for (const PSMStatement& s : kPSMStatements) nxSqlUnregisterStatementBuilder(s.Code);
  });
}
