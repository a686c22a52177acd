// The builder of CREATE TRIGGER, CREATE VIEW and CREATE ASSEMBLY and of
// their DROP forms. The CREATE forms are rule builders (the schema family's
// CREATE dispatch takes the rule's node and marks OR ALTER); DROP TRIGGER,
// VIEW and ASSEMBLY take statement code 5 and hand every other DROP form to
// the builder that held the code before.
#include <array>

#include "nxSQLBuildInt.h"
#include "nxSQLBuildPSM.h"
#include "nxllLockedFuncs.h"
#include "nxsqlPSM.h"
#include "nxsqlPSMAssembly.h"
#include "nxsqlPSMTrigger.h"
#include "nxsqlViews.h"

namespace {

[[noreturn]] void tvInvalid(const char16_t* aRule) {
  throw EnxInternalSQLException(u"Invalid build record in rule %s", {nxString(aRule)});
}

// The node of the next Node step as a T, moved under aParent.
template <class T>
T* tvTake(TSqlStepReader& aSteps, TnxSqlNode* aParent, const char16_t* aRule) {
  if (aSteps.AtEnd() || aSteps.PeekKind() != TSqlStepKind::Node) tvInvalid(aRule);
  TnxSqlNode* n = aSteps.Node();
  T* t = platform::objectAs<T>(n);
  if (!t) {
    platform::TObject::free(n);
    tvInvalid(aRule);
  }
  return nxSqlMoveNode(t, aParent);
}

// Name [ '.' Name ]: the database (when two names) and the object name.
void tvQualifiedName(TSqlStepReader& r, TnxSqlNameRef& aDatabase, TnxSqlNameRef& aName) {
  PTokenRecord first = nxSqlReadName(r);
  if (r.Option()) {
    r.Token();
    aDatabase.Tok = first;
    aName.Tok = nxSqlReadName(r);
  } else {
    aName.Tok = first;
  }
}

// IfExists = [ IF EXISTS ]
bool tvIfExists(TSqlStepReader& r) {
  if (!r.Option()) return false;
  r.Token();
  r.Token();
  return true;
}

// The text of tokens aFirst .. the last token read so far, and the token
// that follows it (the ";" ending the statement; nothing at end of text).
nxString tvSource(TnxSqlTreeBuilder& b, std::int32_t aFirst) {
  TBaseParser& parser = b.Parser();
  std::int32_t last = parser.CurToken();
  TTokenList* tokens = parser.TokenList();
  if (last + 1 < tokens->TokenCount() &&
      tokens->GetTokenBufferEnd(last + 1) > tokens->GetTokenBufferStart(last + 1))
    ++last;
  return parser.SourceExtract(aFirst, last);
}

// ( Block | SqlStatement ): the body; a single statement gets a block of its own.
TnxSqlStatementBlock* tvBody(TSqlStepReader& r, TnxSqlNode* aParent) {
  if (r.Alternative() == 0) return nxSqlBuildBlock(r, aParent);  // BEGIN [ [ NOT ] ATOMIC ] StatementList END
  TnxOwned<TnxSqlStatementBlock> block(platform::create<TnxSqlStatementBlock>(aParent));
  block->AddStatement(tvTake<TnxSqlRootNode>(r, block.get(), u"CreateTrigger"));
  return block.release();
}

// ---------------------------------------------------------------- CREATE VIEW

void viewEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { f.Node = platform::create<TnxSqlCREATEVIEW>(b.ParentNode(f)); }

// VIEW Name [ '.' Name ] [ '(' ColumnNameList ')' ] [ DESCRIPTION string ] AS TableExp
TnxSqlNode* viewLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* view = static_cast<TnxSqlCREATEVIEW*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  tvQualifiedName(r, view->FDatabaseName, view->FViewName);
  if (r.Option()) {
    r.Token();
    view->SetColumnList(tvTake<TnxSqlNodeList>(r, view, u"CreateView"));
    r.Token();
  }
  if (r.Option()) {
    r.Token();
    view->FDescription.Tok = r.Token();
  }
  r.Token();
  view->SetTableExp(tvTake<TnxSqlTableExp>(r, view, u"CreateView"));
  // From the CREATE keyword just before the rule.
  view->SetSource(tvSource(b, f.FirstToken - 1));
  f.Node = nullptr;
  return view;
}

// ---------------------------------------------------------------- CREATE TRIGGER

void triggerEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlCREATETRIGGER>(b.ParentNode(f));
}

// TRIGGER Name [ '.' Name ] ( BEFORE | AFTER )
// { ( INSERT | UPDATE [ OF ColumnNameList ] | DELETE ) // ',' }+ ON Name
// [ REFERENCING { OLD [ ROW ] [ AS ] Name | NEW [ ROW ] [ AS ] Name }+ ]
// [ DESCRIPTION string ] [ AS ] [ FOR EACH ROW ] [ WHEN '(' CondExp ')' ] ( Block | SqlStatement )
TnxSqlNode* triggerLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* trigger = static_cast<TnxSqlCREATETRIGGER*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  tvQualifiedName(r, trigger->FDatabaseName, trigger->FTriggerName);
  trigger->FTriggerType = r.Alternative() == 0 ? ttBefore : ttAfter;
  r.Token();
  r.Code();
  for (;;) {
    switch (r.Alternative()) {
      case 0:
        r.Token();
        trigger->AddIntercept(tiInsert);
        break;
      case 1:
        r.Token();
        trigger->AddIntercept(tiUpdate);
        if (r.Option()) {
          r.Token();
          trigger->SetUpdateColumnList(tvTake<TnxSqlNodeList>(r, trigger, u"CreateTrigger"));
        }
        break;
      default:
        r.Token();
        trigger->AddIntercept(tiDelete);
        break;
    }
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  r.Code();
  r.Token();
  trigger->FTargetTable.Tok = nxSqlReadName(r);
  if (r.Option()) {  // REFERENCING
    r.Token();
    while (r.Code() == 1) {
      const bool old = r.Alternative() == 0;
      r.Token();
      if (r.Option()) r.Token();
      if (r.Option()) r.Token();
      (old ? trigger->FOldAlias : trigger->FNewAlias).Tok = nxSqlReadName(r);
    }
  }
  if (r.Option()) {
    r.Token();
    trigger->FDescription.Tok = r.Token();
  }
  if (r.Option()) r.Token();
  if (r.Option()) {
    r.Token();
    r.Token();
    r.Token();
  }
  if (r.Option()) {
    r.Token();
    r.Token();
    trigger->SetTriggerCond(tvTake<TnxSqlCondExp>(r, trigger, u"CreateTrigger"));
    r.Token();
  }
  trigger->SetBlock(tvBody(r, trigger));
  // From the TRIGGER keyword: a trigger written CREATE OR ALTER is kept as CREATE TRIGGER.
  trigger->FSource = u"CREATE " + tvSource(b, f.FirstToken);
  f.Node = nullptr;
  return trigger;
}

// ---------------------------------------------------------------- CREATE ASSEMBLY

// [ SCRIPT | NET ] ASSEMBLY Name [ AUTHORIZATION Name ] FROM string
TnxSqlNode* assemblyLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  TnxOwned<TnxsqlCREATEASSEMBLY> node(platform::create<TnxsqlCREATEASSEMBLY>(b.ParentNode(f)));
  if (r.Option()) {
    node->SetAssemblyType(r.Alternative() == 0 ? u"SCRIPT" : u"NET");
    r.Token();
  }
  r.Token();
  node->SetAssemblyName(nxSqlReadName(r));
  if (r.Option()) {
    r.Token();
    nxSqlReadName(r);
  }
  r.Token();
  node->SetAssemblyPath(r.Token());
  return node.release();
}

// ---------------------------------------------------------------- DROP

TSqlStatementBuilder gTrigViewPreviousDrop = nullptr;

// DROP ( ... | 3: TRIGGER IfExists Name [ '.' Name ] | 4: VIEW IfExists Name [ '.' Name ] [ RESTRICT ]
//        | 5: ASSEMBLY IfExists Name | ... )
TnxSqlRootNode* tvDrop(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, TSqlStepReader& aSteps) {
  TSqlStepReader r(aSteps);
  if (r.PeekKind() == TSqlStepKind::Token) {
    r.Token();
    switch (r.Alternative()) {
      case 3: {
        auto node = nxCreateOwned<TnxSqlDROPTRIGGER>(b.ParentNode(f));
        r.Token();
        node->FCheckExists = tvIfExists(r);
        tvQualifiedName(r, node->FDatabaseName, node->FTriggerName);
        return node.release();
      }
      case 4: {
        auto node = nxCreateOwned<TnxSqlDROPVIEW>(b.ParentNode(f));
        r.Token();
        node->FCheckExists = tvIfExists(r);
        tvQualifiedName(r, node->FDatabaseName, node->FViewName);
        if (r.Option()) r.Token();  // RESTRICT: a view is always dropped restricted
        return node.release();
      }
      case 5: {
        auto node = nxCreateOwned<TnxsqlDROPASSEMBLY>(b.ParentNode(f));
        r.Token();
        node->SetCheckExists(tvIfExists(r));
        node->SetAssemblyName(nxSqlReadName(r));
        return node.release();
      }
      default:
        break;
    }
  }
  if (!gTrigViewPreviousDrop)
    throw EnxInternalSQLException(u"No tree builder for statement code %d (%s)", {5, nxString(u"DropStatement")});
  return gTrigViewPreviousDrop(b, f, aSteps);
}

struct TrigViewRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

const TrigViewRule kTrigViewRules[] = {
    {"CreateView", {viewEnter, nullptr, viewLeave}},
    {"CreateTrigger", {triggerEnter, nullptr, triggerLeave}},
    {"CreateAssembly", {nullptr, nullptr, assemblyLeave}},
};

constexpr std::int32_t kTrigViewDropCode = 5;

TnxUseCount gTrigViewBuildUseCount{0};

constexpr TnxModuleDependency kTrigViewBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxSQLBuildDataDefInitialize, nxSQLBuildDataDefFinalize},
    {nxsqlPSMInitialize, nxsqlPSMFinalize},
    {nxsqlViewsInitialize, nxsqlViewsFinalize},
};

}  // namespace

void nxSQLBuildTrigViewInitialize() {
  nxUseCountStart(gTrigViewBuildUseCount, kTrigViewBuildDependencies, [] {
    for (const TrigViewRule& rule : kTrigViewRules) nxSqlRegisterRuleBuilder(rule.Name, rule.Hooks);
    gTrigViewPreviousDrop = nxSqlRegisterStatementBuilder(kTrigViewDropCode, tvDrop);
  });
}

void nxSQLBuildTrigViewFinalize() {
  nxUseCountFinish(gTrigViewBuildUseCount, kTrigViewBuildDependencies, [] {
    if (gTrigViewPreviousDrop)
      nxSqlRegisterStatementBuilder(kTrigViewDropCode, gTrigViewPreviousDrop);
    else
      nxSqlUnregisterStatementBuilder(kTrigViewDropCode);
    gTrigViewPreviousDrop = nullptr;
    for (const TrigViewRule& rule : kTrigViewRules) nxSqlUnregisterRuleBuilder(rule.Name);
  });
}
