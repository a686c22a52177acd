// The tree builder of stored routines: CREATE [OR ALTER] FUNCTION and
// PROCEDURE, DROP ROUTINE/PROCEDURE/FUNCTION, CALL and the routine call
// (statement codes 17 and 18, and TABLE(routine call)). CREATE and DROP
// take statement codes 4 and 5 over and hand the forms they do not build to
// the builders that held the codes before.
//
// Source text: "CREATE " and the statement's own tokens from the FUNCTION
// or PROCEDURE keyword, so CREATE OR ALTER is recorded as CREATE; up to the
// END of a function's BEGIN ... END body, else up to the ";" that follows
// the routine.
#include "nxSQLBuildRoutine.h"

#include <array>

#include "nxSQLBuildDataType.h"
#include "nxSQLBuildInt.h"
#include "nxSQLBuildPSM.h"
#include "nxSQLParse.h"
#include "nxllLockedFuncs.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlPSM.h"
#include "nxsqlTableExp.h"

namespace {

// Throws the internal SQL exception that names the rule whose step record did not have the shape
// this builder reads. It never returns, so callers can use it in a default branch or before
// indexing a table.
[[noreturn]] void rbInvalid(const char16_t* aRule) {
  throw EnxInternalSQLException(u"Invalid build record in rule %s", {nxString(aRule)});
}

// Reads the next step as a Node of class T and moves it under aParent. A missing step, or a step
// of another kind, throws at once. A node of another class is freed before the throw, because the
// reader has already handed it over.
template <class T>
T* rbTake(TSqlStepReader& r, TnxSqlNode* aParent, const char16_t* aRule) {
  if (r.AtEnd() || r.PeekKind() != TSqlStepKind::Node) rbInvalid(aRule);
  TnxSqlNode* n = r.Node();
  T* t = platform::objectAs<T>(n);
  if (!t) {
    platform::TObject::free(n);
    rbInvalid(aRule);
  }
  return nxSqlMoveNode(t, aParent);
}

// Name [ '.' Name ]: the second name is the routine's, the first its
// database's.
void rbQualifiedName(TSqlStepReader& r, PTokenRecord& aDatabase, PTokenRecord& aName) {
  // Reset first, so that a single name leaves the database null.
  aDatabase = nullptr;
  aName = nxSqlReadName(r);
  // The option is the "." and a second name. For "db.f" the first name moves to aDatabase and f
  // becomes aName; for "f" aDatabase stays null.
  if (r.Option()) {
    r.Token();
    aDatabase = aName;
    aName = nxSqlReadName(r);
  }
}

// A null token gives an empty string. aUnquote picks the unquoted text over the raw token text.
nxString rbText(PTokenRecord aToken, bool aUnquote) {
  if (!aToken) return {};
  return aUnquote ? TokenRecUnquoted(aToken) : TokenRecToStr(aToken);
}

// RoutineCharacteristics = { LanguageClause | DeterministicClause
//   | ( NO SQL | CONTAINS SQL | READS SQL DATA | MODIFIES SQL DATA ) | NullCallClause }
TnxSqlRoutineCharacteristics rbCharacteristics(TSqlStepReader& r) {
  // The defaults hold when no characteristic is written. Each pass of the repetition (code 1)
  // reads one characteristic, so a later one of the same kind overwrites an earlier one.
  TnxSqlRoutineCharacteristics c;
  c.NullBehavior = nbNone;
  c.SqlAccess = saContainsSQL;
  while (r.Code() == 1) {
    switch (r.Alternative()) {
      case 0:
        r.Token();
        // Only alternative 1 between the two tokens sets IsCLR. Any other alternative clears it.
        c.IsCLR = r.Alternative() == 1;
        r.Token();
        break;
      case 1:
        // The option is the NOT in front. When it is taken, its token is stepped over before the
        // keyword itself.
        c.IsDeterministic = !r.Option();
        if (!c.IsDeterministic) r.Token();
        r.Token();
        break;
      case 2: {
        static constexpr std::array<TnxSqlAccessIndicator, 4> kAccess = {saNoSQL, saContainsSQL, saReadsData,
                                                                         saModifiesData};
        // The number of tokens in each access alternative: NO SQL and CONTAINS SQL have two, READS
        // SQL DATA and MODIFIES SQL DATA have three.
        static constexpr std::array<std::int32_t, 4> kTokens = {2, 2, 3, 3};
        const std::int32_t a = r.Alternative();
        // The range is checked before indexing, so a bad alternative throws rather than reading
        // past the arrays.
        if (a < 0 || a > 3) rbInvalid(u"RoutineCharacteristics");
        c.SqlAccess = kAccess[std::size_t(a)];
        for (std::int32_t i = 0; i < kTokens[std::size_t(a)]; ++i) r.Token();
        break;
      }
      case 3: {
        const std::int32_t a = r.Alternative();
        // Alternative 0 maps to nbNullOnNull and steps over five tokens. Every other alternative
        // maps to nbCalledWithNulls and steps over four.
        c.NullBehavior = a == 0 ? nbNullOnNull : nbCalledWithNulls;
        for (std::int32_t i = 0; i < (a == 0 ? 5 : 4); ++i) r.Token();
        break;
      }
      default:
        rbInvalid(u"RoutineCharacteristics");
    }
  }
  return c;
}

// [ DESCRIPTION <character_string_literal> ] [ AS ]
PTokenRecord rbDescriptionAndAs(TSqlStepReader& r) {
  // Answers the DESCRIPTION literal token, or null when it is absent. A following AS is stepped
  // over and not recorded.
  PTokenRecord description = nullptr;
  if (r.Option()) {
    r.Token();
    description = r.Token();
  }
  if (r.Option()) r.Token();
  return description;
}

// EXTERNAL [ NAME Name [ '.' Name [ '.' Name ] ] ]: the names are stepped over.
void rbExternal(TSqlStepReader& r) {
  // The names are read only to keep the reader in step with the record; nothing is stored.
  r.Token();
  if (!r.Option()) return;
  r.Token();
  nxSqlReadName(r);
  if (r.Option()) {
    r.Token();
    nxSqlReadName(r);
    if (r.Option()) {
      r.Token();
      nxSqlReadName(r);
    }
  }
}

// "CREATE " and the routine's text; aWithFollowing adds the ";" after it.
nxString rbSource(TnxSqlTreeBuilder& b, const TSqlBuildFrame& f, bool aWithFollowing) {
  // The text runs from the frame's first token to the parser's current token. It takes one more
  // token only when that token exists and is exactly ";". The TokenList null check and the count
  // check keep the lookahead in range.
  TBaseParser& parser = b.Parser();
  std::int32_t last = parser.CurToken();
  if (aWithFollowing && parser.TokenList() && last + 1 < parser.TokenList()->TokenCount() &&
      parser.TokenList()->TokenStr(last + 1) == u";")
    ++last;
  return u"CREATE " + parser.SourceExtract(f.FirstToken, last);
}

// NestedSelect = '(' NestedSelect ')' | SelectStatement
TnxSqlRootNode* rbNestedSelect(TSqlStepReader& r, TnxSqlNode* aParent) {
  // Each alternative 0 is one "(" wrapped around the select. For "((SELECT 1))" two "(" tokens are
  // counted, the select node is taken, and two ")" tokens are read back.
  std::int32_t parens = 0;
  while (r.Alternative() == 0) {
    r.Token();
    ++parens;
  }
  TnxSqlRootNode* select = rbTake<TnxSqlRootNode>(r, aParent, u"CreateFunction");
  for (; parens > 0; --parens) r.Token();
  return select;
}

// The node is created on entry so that nodes built by nested rules, such as data types and the
// block, can take it as their parent. The leave hook collects it.
void functionEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlCREATEFUNC>(b.ParentNode(f));
}

// CreateFunction = FUNCTION Name [ '.' Name ] '(' [ { Name [ AS ] DataType // ',' } ] ')'
//   RETURNS ( DataType | TABLE ) RoutineCharacteristics [ DESCRIPTION <string> ] [ AS ]
//   ( Block | RETURN ( NestedSelect | CondExp ) | EXTERNAL [ NAME ... ] )
TnxSqlNode* functionLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* node = static_cast<TnxSqlCREATEFUNC*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  PTokenRecord database = nullptr;
  PTokenRecord name = nullptr;
  rbQualifiedName(r, database, name);
  node->SetFuncName(name);
  node->SetDatabaseName(database);
  // The "(" token. The parameter list is entered only when the option is taken and its repetition
  // code is 1.
  r.Token();
  if (r.Option() && r.Code() == 1) {
    for (;;) {
      const nxString parm = TokenRecUnquoted(nxSqlReadName(r));
      if (r.Option()) r.Token();
      TnxSqlDataTypeClause type;
      nxSqlReadDataType(r, node, type);
      node->AddParam(parm, type.DataType, type.Decimals, type.Size, rbText(type.CharacterSet, true), type.Codepage,
                     rbText(type.CollationName, true), type.Locale, dtNull, nullptr);
      // Code 0 ends the list. Otherwise a "," token follows and the next code begins the next
      // parameter.
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();
  }
  // The ")" and RETURNS tokens.
  r.Token();
  r.Token();
  // Alternative 0 is a scalar return data type. Any other alternative is TABLE, which marks a
  // table function.
  if (r.Alternative() == 0) {
    TnxSqlDataTypeClause type;
    nxSqlReadDataType(r, node, type);
    node->SetReturnType(type.DataType, type.Decimals, type.Size, rbText(type.CharacterSet, true), type.Codepage,
                        rbText(type.CollationName, true), type.Locale);
  } else {
    r.Token();
    node->SetIsTableFunction(true);
  }
  node->Characteristics() = rbCharacteristics(r);
  node->SetDescription(rbDescriptionAndAs(r));
  // A block body ends with its own END, so only non-block bodies extend the source to the
  // following ";".
  bool block = false;
  switch (r.Alternative()) {
    case 0:
      node->SetBlock(nxSqlBuildBlock(r, node));
      block = true;
      break;
    case 1:
      r.Token();
      if (r.Alternative() == 0)
        node->SetSelect(rbNestedSelect(r, node));
      else
        node->SetValueExp(rbTake<TnxSqlCondExp>(r, node, u"CreateFunction"));
      break;
    default:
      rbExternal(r);
      break;
  }
  node->SetSource(rbSource(b, f, !block));
  // Clearing the frame's node hands ownership to the returned pointer.
  f.Node = nullptr;
  return node;
}

void procedureEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlCREATEPROC>(b.ParentNode(f));
}

// CreateProcedure = PROCEDURE Name [ '.' Name ] '(' { ParameterMode Name DataType // ',' } ')'
//   RoutineCharacteristics [ DESCRIPTION <string> ] [ AS ]
//   ( ( Block | SqlStatement ) | EXTERNAL [ NAME ... ] )
TnxSqlNode* procedureLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* node = static_cast<TnxSqlCREATEPROC*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  PTokenRecord database = nullptr;
  PTokenRecord name = nullptr;
  rbQualifiedName(r, database, name);
  node->SetProcName(name);
  node->SetDatabaseName(database);
  r.Token();
  // Unlike the function rule there is no option around the list here; a repetition code of 1 alone
  // opens it.
  if (r.Code() == 1) {
    for (;;) {
      // ParameterMode = [ IN | OUT | INOUT ]; none is IN.
      TnxSqlParmMode mode = pmIn;
      if (r.Option()) {
        static constexpr std::array<TnxSqlParmMode, 3> kModes = {pmIn, pmOut, pmInOut};
        const std::int32_t a = r.Alternative();
        if (a < 0 || a > 2) rbInvalid(u"ParameterMode");
        mode = kModes[std::size_t(a)];
        r.Token();
      }
      const nxString parm = TokenRecUnquoted(nxSqlReadName(r));
      TnxSqlDataTypeClause type;
      nxSqlReadDataType(r, node, type);
      node->AddParam(parm, type.DataType, type.Decimals, type.Size, rbText(type.CharacterSet, true), type.Codepage,
                     rbText(type.CollationName, true), type.Locale, mode, dtNull, nullptr);
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();
  }
  r.Token();
  node->Characteristics() = rbCharacteristics(r);
  node->SetDescription(rbDescriptionAndAs(r));
  // The outer alternative 0 is the SQL body. The inner alternative 0 within it is a Block.
  if (r.Alternative() == 0) {
    if (r.Alternative() == 0) {
      node->SetBlock(nxSqlBuildBlock(r, node));
    } else {
      // A single statement is the body's one statement.
      TnxOwned<TnxSqlStatementBlock> body(platform::create<TnxSqlStatementBlock>(node));
      body->AddStatement(rbTake<TnxSqlRootNode>(r, body.get(), u"CreateProcedure"));
      node->SetBlock(body.release());
    }
  } else {
    rbExternal(r);
  }
  // A procedure's source always takes the ";" that follows it, even after a block.
  node->SetSource(rbSource(b, f, true));
  f.Node = nullptr;
  return node;
}

// CALL and the routine call: Name [ '.' Name ] '(' { SimpleExpression // ',' } ')'
void rbCallTail(TSqlStepReader& r, TnxSqlExecStatement& aNode) {
  PTokenRecord database = nullptr;
  PTokenRecord name = nullptr;
  rbQualifiedName(r, database, name);
  aNode.SetProcName(name);
  aNode.SetDatabaseName(database);
  // The tokens around the arguments are "(" here and ")" at the end. Each argument node is moved
  // under the call node.
  r.Token();
  if (r.Code() == 1) {
    for (;;) {
      aNode.AddParm(rbTake<TnxSqlSimpleExpression>(r, &aNode, u"CallStatement"));
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();
  }
  r.Token();
}

void routineCallEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Only nodes made by the RoutineCall rule get the function-call flag; rbCall's node does not.
  auto* call = platform::create<TnxSqlExecStatement>(b.ParentNode(f));
  call->SetFunctionCall(true);
  f.Node = call;
}

TnxSqlNode* routineCallLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* node = static_cast<TnxSqlExecStatement*>(f.Node);
  TSqlStepReader r(b, f);
  rbCallTail(r, *node);
  f.Node = nullptr;
  return node;
}

// The statement code of EXPLAIN TableExp.
constexpr std::int32_t kExplainCode = 32;

// The statement nodes (code 17 has no rule builder of its own, so its
// arguments are made under the statement's parent and moved).
TnxSqlRootNode* rbCall(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // Owned until returned, so a throw while reading the tail frees the node. The first token
  // stepped over is the one before the routine name.
  TnxOwned<TnxSqlExecStatement> node(platform::create<TnxSqlExecStatement>(aBuilder.ParentNode(aFrame)));
  r.Token();
  rbCallTail(r, *node);
  return node.release();
}

// "explain((SELECT ...))" is EXPLAIN of the parenthesised query, not a call
// of a routine named explain (CALL, or a quoted name, reaches that one).
TnxSqlRootNode* rbRoutineCall(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& r) {
  // Alternative 0 hands the same reader to whatever builder holds code 32. If no builder is
  // registered, the record is reported invalid.
  if (r.Alternative() == 0) {
    const TSqlStatementBuilder explain = nxSqlStatementBuilder(kExplainCode);
    if (!explain) rbInvalid(u"RoutineCall");
    return explain(aBuilder, aFrame, r);
  }
  // Otherwise the node is the one routineCallLeave already built, moved under the statement's
  // parent.
  return rbTake<TnxSqlExecStatement>(r, aBuilder.ParentNode(aFrame), u"RoutineCall");
}

constexpr std::int32_t kRoutineCreateCode = 4;
constexpr std::int32_t kRoutineDropCode = 5;

// Holds the builders that held codes 4 and 5 before this module. The index is the code minus 4, so
// CREATE is at 0 and DROP (code 5) at 1.
std::array<TSqlStatementBuilder, 2> gRoutinePrevious{};

TnxSqlRootNode* rbOther(std::int32_t aCode, TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame,
                        TSqlStepReader& aSteps) {
  if (TSqlStatementBuilder previous = gRoutinePrevious[std::size_t(aCode - kRoutineCreateCode)])
    return previous(aBuilder, aFrame, aSteps);
  throw EnxInternalSQLException(u"No tree builder for statement code %d (%s)",
                                {aCode, nxString(aCode == kRoutineCreateCode ? u"CreateStatement" : u"DropStatement")});
}

// CREATE ( 0: [ OR ALTER ] ( CreateFunction | CreateProcedure | ... ) | 1: ... )
TnxSqlRootNode* rbCreate(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  // Reading is done on a copy of the reader. aSteps therefore stays at its start, and a fallback
  // builder can read the whole record from the beginning.
  TSqlStepReader r(aSteps);
  if (r.PeekKind() == TSqlStepKind::Token) {
    r.Token();
    if (r.Alternative() == 0) {
      const bool orAlter = r.Option();
      if (orAlter) {
        r.Token();
        r.Token();
      }
      const std::int32_t kind = r.Alternative();
      // Only kinds 0 and 1, function and procedure, are taken here. Their nodes were built by the
      // rule builders and are only marked with the CREATE and OR ALTER flags.
      if (kind == 0 || kind == 1) {
        auto* node = rbTake<TnxSqlRootNode>(r, aBuilder.ParentNode(aFrame), u"CreateStatement");
        node->IsCreate = true;
        node->IsAlter = orAlter;
        return node;
      }
    }
  }
  return rbOther(kRoutineCreateCode, aBuilder, aFrame, aSteps);
}

// DROP ( ... | 2: DropRoutine | ... )
// DropRoutine = ( ROUTINE | PROCEDURE | FUNCTION ) IfExists Name [ '.' Name ] [ RESTRICT ] [ NORESTRICT ]
TnxSqlRootNode* rbDrop(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  TSqlStepReader r(aSteps);
  if (r.PeekKind() == TSqlStepKind::Token) {
    r.Token();
    if (r.Alternative() == 2) {
      TnxOwned<TnxSqlDROPROUTINE> node(platform::create<TnxSqlDROPROUTINE>(aBuilder.ParentNode(aFrame)));
      // ROUTINE maps to rtAny, PROCEDURE to rtProcedure and FUNCTION to rtFunction.
      static constexpr std::array<TnxSqlRoutineType, 3> kTypes = {rtAny, rtProcedure, rtFunction};
      const std::int32_t a = r.Alternative();
      if (a < 0 || a > 2) rbInvalid(u"DropRoutine");
      node->SetRoutineType(kTypes[std::size_t(a)]);
      r.Token();
      if (r.Option()) {
        r.Token();
        r.Token();
        node->SetCheckExists(true);
      }
      PTokenRecord database = nullptr;
      PTokenRecord name = nullptr;
      rbQualifiedName(r, database, name);
      node->SetRoutineName(name);
      node->SetDatabaseName(database);
      // RESTRICT is only stepped over. Restrict is cleared solely by NORESTRICT, so both "DROP
      // FUNCTION f" and "DROP FUNCTION f RESTRICT" drop restricted.
      if (r.Option()) r.Token();
      const bool noRestrict = r.Option();
      if (noRestrict) r.Token();
      node->SetRestrict(!noRestrict);
      return node.release();
    }
  }
  return rbOther(kRoutineDropCode, aBuilder, aFrame, aSteps);
}

// A rule's name paired with its hooks. The middle hook slot holds the alternative hook, which
// these rules leave null.
struct TRoutineRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

const TRoutineRule kRoutineRules[] = {
    {"CreateFunction", {functionEnter, nullptr, functionLeave}},
    {"CreateProcedure", {procedureEnter, nullptr, procedureLeave}},
    {"RoutineCall", {routineCallEnter, nullptr, routineCallLeave}},
};

// Counts nested start-ups. Registration runs only on the first start and unregistration only on
// the last finish; the listed modules are started along with it.
TnxUseCount gRoutineBuildUseCount{0};

constexpr TnxModuleDependency kRoutineBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxSQLBuildPSMInitialize, nxSQLBuildPSMFinalize},
    {nxsqlPSMInitialize, nxsqlPSMFinalize},
};

}  // namespace

void nxSQLBuildRoutineInitialize() {
  nxUseCountStart(gRoutineBuildUseCount, kRoutineBuildDependencies, [] {
    for (const TRoutineRule& rule : kRoutineRules) nxSqlRegisterRuleBuilder(rule.Name, rule.Hooks);
    nxSqlRegisterStatementBuilder(17, rbCall);
    nxSqlRegisterStatementBuilder(18, rbRoutineCall);
    // Registering answers the builder that held the code before. It is kept for the fallback and
    // for restoring at finalisation.
    gRoutinePrevious[0] = nxSqlRegisterStatementBuilder(kRoutineCreateCode, rbCreate);
    gRoutinePrevious[1] = nxSqlRegisterStatementBuilder(kRoutineDropCode, rbDrop);
  });
}

void nxSQLBuildRoutineFinalize() {
  nxUseCountFinish(gRoutineBuildUseCount, kRoutineBuildDependencies, [] {
    // Undoes the registrations in reverse order. Each of codes 5 and 4 either gets its earlier
    // builder back or, when there was none, is unregistered.
    for (std::int32_t code : {kRoutineDropCode, kRoutineCreateCode}) {
      TSqlStatementBuilder& previous = gRoutinePrevious[std::size_t(code - kRoutineCreateCode)];
      if (previous)
        nxSqlRegisterStatementBuilder(code, previous);
      else
        nxSqlUnregisterStatementBuilder(code);
      previous = nullptr;
    }
    nxSqlUnregisterStatementBuilder(18);
    nxSqlUnregisterStatementBuilder(17);
    for (const TRoutineRule& rule : kRoutineRules) nxSqlUnregisterRuleBuilder(rule.Name);
  });
}
