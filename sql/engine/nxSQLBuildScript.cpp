// The script level of the tree builder: pragmas, the statement list, the
// per-statement pragmas and the dispatch of the statement codes.
#include <memory>

#include "nxSQLBuildInt.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "plStringList.h"

namespace {

// ( '+' | '-' ) of a switch: alternative 0 is '+'.
bool readSign(TSqlStepReader& aSteps) {
  const bool on = aSteps.Alternative() == 0;
  aSteps.Token();
  return on;
}

// Name = Identifier | <quoted_name> | <quoted_temp_name>
PTokenRecord readName(TSqlStepReader& aSteps) {
  aSteps.Alternative();
  return aSteps.Token();
}

void scriptEnter(TnxSqlTreeBuilder&, TSqlBuildFrame& aFrame) { aFrame.Node = platform::create<TnxSqlBlock>(nullptr); }

// Script = { LoggingSwitch | TimeoutPragma | OptionPragma | VerboseLoggingSwitch | FeatureSwitch }
//          { [ Statement ] // ';' }+ [ ';' ] <eof>
TnxSqlNode* scriptLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  auto* block = static_cast<TnxSqlBlock*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  platform::TStringList features;
  features.setCaseSensitive(false);
  while (r.Code() == 1) {
    switch (r.Alternative()) {
      case 0:  // #L
        r.Token();
        block->SetLogging(readSign(r));
        break;
      case 1:  // #T <unsigned_integer_literal>
        r.Token();
        block->SetTimeoutStr(r.Token());
        break;
      case 2: {  // #OPT '::' group '::' item [ '=' <character_string_literal> ]
        r.Token();
        r.Token();
        PTokenRecord group = r.Token();
        r.Token();
        PTokenRecord item = r.Token();
        PTokenRecord value = nullptr;
        if (r.Option()) {
          r.Token();
          value = r.Token();
        }
        block->AddSwitch(group, item, value);
        break;
      }
      case 3:  // #V
        r.Token();
        block->SetVerboseLogging(readSign(r));
        break;
      default: {  // #F Name ( '+' | '-' )
        r.Token();
        PTokenRecord name = readName(r);
        // A non-null object stands for True.
        features.addObject(TokenRecToStr(name), readSign(r) ? block : nullptr);
        break;
      }
    }
  }
  block->SetFeatureSwitches(&features);
  // { [ Statement ] // ';' }+
  if (r.Code() == 1) {
    for (;;) {
      if (r.Option()) {
        TnxSqlNode* n = r.Node();
        if (n && !n->is<TnxSqlRootNode>()) {
          platform::TObject::free(n);
          throw EnxInternalSQLException(u"A statement builder answered no statement node");
        }
        block->AddStatement(static_cast<TnxSqlRootNode*>(n));
      }
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();
  }
  if (r.Option()) r.Token();
  r.Token();  // <eof>
  return block;
}

// Statement = { CopyBlobsSwitch | IndexesSwitch | SimplifySwitch } SqlStatement
TnxSqlNode* statementLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  TSqlStepReader r(aBuilder, aFrame);
  bool copyBlobs = false;
  bool useIndexes = true;
  bool allowSimplification = true;
  while (r.Code() == 1) {
    const std::int32_t kind = r.Alternative();
    r.Token();
    const bool on = readSign(r);
    if (kind == 0)
      copyBlobs = on;
    else if (kind == 1)
      useIndexes = on;
    else
      allowSimplification = on;
  }
  TnxSqlNode* n = r.Node();
  if (auto* root = platform::objectAs<TnxSqlRootNode>(n)) {
    root->SetUseIndexes(useIndexes);
    root->SetAllowSimplification(allowSimplification);
    root->SetCopyBlobs(copyBlobs);
  }
  return n;
}

// The first alternative read in SqlStatement is the statement code; a code
// without its builder fails before anything of the statement is built.
void sqlStatementAlternative(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, std::int32_t aAlternative) {
  if (aFrame.User != 0) return;
  aFrame.User = std::int64_t(aAlternative) + 1;
  if (nxSqlStatementBuilder(aAlternative)) return;
  // The name of the alternative's rule, from the grammar.
  std::string_view rule = "?";
  if (const TSqlGrammar* g = aBuilder.Parser().Grammar()) {
    const TSqlGrammarNode& body = g->Node(g->Rule(aFrame.Rule).Body);
    if (body.Op == TSqlGrammarOp::Choice && aAlternative < body.KidCount) {
      const TSqlGrammarNode& kid = g->Node(g->Kid(body, aAlternative));
      if (kid.Op == TSqlGrammarOp::Rule) rule = g->Rule(kid.Arg).Name;
    }
  }
  throw EnxInternalSQLException(u"No tree builder for statement code %d (%s)",
                                {aAlternative, platform::fromUtf8(std::string(rule))});
}

TnxSqlNode* sqlStatementLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  const std::int32_t code = std::int32_t(aFrame.User - 1);
  TSqlStatementBuilder build = nxSqlStatementBuilder(code);
  if (!build) throw EnxInternalSQLException(u"No tree builder for statement code %d", {code});
  TSqlStepReader r(aBuilder, aFrame, 1);
  return build(aBuilder, aFrame, r);
}

// ENABLE or DISABLE ...: accepted, does nothing.
TnxSqlRootNode* enableStatement(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader&) { return nullptr; }

}  // namespace

void nxSqlRegisterScriptBuilders() {
  nxSqlRegisterRuleBuilder("Script", {scriptEnter, nullptr, scriptLeave});
  nxSqlRegisterRuleBuilder("Statement", {nullptr, nullptr, statementLeave});
  nxSqlRegisterRuleBuilder("SqlStatement", {nullptr, sqlStatementAlternative, sqlStatementLeave});
  nxSqlRegisterStatementBuilder(31, enableStatement);
}
