/*
 * Keeps the tables of rule and statement builders and turns a parser's accepted record into a node
 * tree. nxSqlCompile runs Build, then BuildNode, then the parser's Replay, which calls EnterRule,
 * Alternative, Token, Code and LeaveRule on the builder. EnterRule opens a frame only for a rule
 * with hooks. The other callbacks append steps to the innermost frame. LeaveRule runs the Leave
 * hook, frees Node steps no reader took, and shrinks the frame's steps to one Node step in the
 * enclosing frame, or to FResult when it was the outermost frame. The tables must be filled before
 * any compile reads them.
 */
#include "nxSQLBuild.h"

#include <array>
#include <atomic>
#include <string>

#include "nxSQLBuildInt.h"
#include "nxSQLTok.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"

namespace {

// Rule builders by rule index; statement builders by code. Filled at
// start-up, read-only while statements compile.
std::vector<TSqlRuleBuilder> gRuleBuilders;
// A null slot means no builder for that statement code; valid codes are 0..32.
std::array<TSqlStatementBuilder, kSqlStatementCodes> gStatementBuilders{};

// A rule whose three hooks are all null is treated like an unregistered rule, so EnterRule opens
// no frame for it.
bool hasHooks(const TSqlRuleBuilder& aHooks) { return aHooks.Enter || aHooks.Alternative || aHooks.Leave; }

// Raises on an unknown name, so a registration never writes to index -1.
std::int32_t grammarRule(std::string_view aRuleName) {
  const std::int32_t rule = nxSqlGrammar().RuleIndex(aRuleName);
  if (rule < 0)
    throw EnxInternalSQLException(u"Unknown grammar rule for a tree builder: %s",
                                  {platform::fromUtf8(std::string(aRuleName))});
  return rule;
}

// Codes 0..kSqlStatementCodes-1 pass; for example 33 raises.
void checkCode(std::int32_t aCode) {
  if (aCode < 0 || aCode >= kSqlStatementCodes)
    throw EnxInternalSQLException(u"Invalid statement code %d", {aCode});
}

[[noreturn]] void invalidBuildRecord(std::string_view aRuleName) {
  throw EnxInternalSQLException(u"Invalid build record in rule %s", {platform::fromUtf8(std::string(aRuleName))});
}

// Counts starts and finishes; the lambdas below run inside the counted start and finish, with the
// tokenizer and parser modules as dependencies.
TnxUseCount gBuildUseCount{0};

constexpr TnxModuleDependency kBuildDependencies[] = {
    {nxSQLTokInitialize, nxSQLTokFinalize},
    {nxSQLParseInitialize, nxSQLParseFinalize},
};

}  // namespace

// ---------------------------------------------------------------- registration

TSqlRuleBuilder nxSqlRegisterRuleBuilder(std::string_view aRuleName, const TSqlRuleBuilder& aHooks) {
  const std::int32_t rule = grammarRule(aRuleName);
  // Grows the table when it is shorter than the grammar and keeps existing entries; an unknown
  // name has already raised, so nothing has changed in that case.
  if (gRuleBuilders.size() < std::size_t(nxSqlGrammar().RuleCount()))
    gRuleBuilders.resize(std::size_t(nxSqlGrammar().RuleCount()));
  // The replaced hooks are answered so a caller can put them back.
  const TSqlRuleBuilder previous = gRuleBuilders[std::size_t(rule)];
  gRuleBuilders[std::size_t(rule)] = aHooks;
  return previous;
}

void nxSqlUnregisterRuleBuilder(std::string_view aRuleName) {
  // Unlike registration this never raises: a stopped grammar, an unknown name or a rule outside
  // the table leave everything unchanged.
  if (!nxSqlGrammarStarted()) return;
  const std::int32_t rule = nxSqlGrammar().RuleIndex(aRuleName);
  if (rule >= 0 && std::size_t(rule) < gRuleBuilders.size()) gRuleBuilders[std::size_t(rule)] = {};
}

TSqlStatementBuilder nxSqlRegisterStatementBuilder(std::int32_t aCode, TSqlStatementBuilder aBuilder) {
  checkCode(aCode);
  const TSqlStatementBuilder previous = gStatementBuilders[std::size_t(aCode)];
  gStatementBuilders[std::size_t(aCode)] = aBuilder;
  return previous;
}

void nxSqlUnregisterStatementBuilder(std::int32_t aCode) {
  checkCode(aCode);
  gStatementBuilders[std::size_t(aCode)] = nullptr;
}

// Codes out of range answer false here and null below, rather than raising.
bool nxSqlHasStatementBuilder(std::int32_t aCode) {
  return aCode >= 0 && aCode < kSqlStatementCodes && gStatementBuilders[std::size_t(aCode)] != nullptr;
}

TSqlStatementBuilder nxSqlStatementBuilder(std::int32_t aCode) {
  return aCode >= 0 && aCode < kSqlStatementCodes ? gStatementBuilders[std::size_t(aCode)] : nullptr;
}

void nxSQLBuildInitialize() {
  nxUseCountStart(gBuildUseCount, kBuildDependencies, [] {
    // Resets every rule slot to empty hooks before the script builders register their own.
    gRuleBuilders.assign(std::size_t(nxSqlGrammar().RuleCount()), TSqlRuleBuilder{});
    gStatementBuilders.fill(nullptr);
    nxSqlRegisterScriptBuilders();
  });
}

void nxSQLBuildFinalize() {
  nxUseCountFinish(gBuildUseCount, kBuildDependencies, [] {
    // With the table empty, EnterRule treats every rule as transparent.
    gRuleBuilders.clear();
    gStatementBuilders.fill(nullptr);
  });
}

// ---------------------------------------------------------------- step reader

TSqlStepReader::TSqlStepReader(TnxSqlTreeBuilder& aBuilder, const TSqlBuildFrame& aFrame)
    : TSqlStepReader(aBuilder, aFrame, 0) {}

// FEnd is fixed here from StepCount, so steps added later are not seen. Example: FirstStep 10,
// four steps, aStep 1 gives FPos 11 and FEnd 14.
TSqlStepReader::TSqlStepReader(TnxSqlTreeBuilder& aBuilder, const TSqlBuildFrame& aFrame, std::int32_t aStep)
    : FBuilder(aBuilder),
      FRule(aFrame.Rule),
      FFirst(aFrame.FirstStep),
      FPos(aFrame.FirstStep + aStep),
      FEnd(aFrame.FirstStep + aBuilder.StepCount(aFrame)) {}

TSqlStepKind TSqlStepReader::PeekKind() const {
  if (AtEnd()) invalidBuildRecord(FBuilder.RuleName(FRule));
  return FBuilder.Step(FPos).Kind;
}

// FPos advances only when the kind matches; otherwise the reader raises and stays where it was.
const TSqlBuildStep& TSqlStepReader::Next(TSqlStepKind aKind) {
  if (AtEnd() || FBuilder.Step(FPos).Kind != aKind) invalidBuildRecord(FBuilder.RuleName(FRule));
  return FBuilder.Step(FPos++);
}

PTokenRecord TSqlStepReader::Token() { return Next(TSqlStepKind::Token).Token; }
std::int32_t TSqlStepReader::Alternative() { return Next(TSqlStepKind::Alternative).Value; }
std::int32_t TSqlStepReader::Code() { return Next(TSqlStepKind::Code).Value; }

// Clearing the step's pointer hands ownership to the caller, so neither LeaveRule nor FreeLoose
// frees the node later.
TnxSqlNode* TSqlStepReader::Node() {
  if (AtEnd() || FBuilder.Step(FPos).Kind != TSqlStepKind::Node) invalidBuildRecord(FBuilder.RuleName(FRule));
  TSqlBuildStep& s = FBuilder.Step(FPos++);
  TnxSqlNode* n = s.Node;
  s.Node = nullptr;
  return n;
}

void TSqlStepReader::Skip() {
  if (AtEnd()) invalidBuildRecord(FBuilder.RuleName(FRule));
  ++FPos;
}

// ---------------------------------------------------------------- builder

TnxSqlTreeBuilder::TnxSqlTreeBuilder(TBaseParser& aParser, TnxSqlNode* aRoot) : FParser(aParser), FRoot(aRoot) {}

TnxSqlTreeBuilder::~TnxSqlTreeBuilder() { FreeLoose(); }

// Frees untaken Node steps, then frame nodes innermost first, then FResult; it runs before and
// after a failed replay and in the destructor.
void TnxSqlTreeBuilder::FreeLoose() noexcept {
  for (TSqlBuildStep& s : FSteps) {
    if (s.Kind == TSqlStepKind::Node && s.Node) platform::TObject::free(s.Node);
    s.Node = nullptr;
  }
  FSteps.clear();
  for (std::size_t i = FFrames.size(); i > 0; --i) {
    platform::TObject::free(FFrames[i - 1].Node);
    FFrames[i - 1].Node = nullptr;
  }
  FFrames.clear();
  FOpen.clear();
  platform::TObject::free(FResult);
  FResult = nullptr;
}

// On success FResult is handed over and nulled so the destructor does not free it; on any
// exception everything is freed and the exception rethrown.
TnxSqlNode* TnxSqlTreeBuilder::BuildNode() {
  FreeLoose();
  try {
    FParser.Replay(*this);
  } catch (...) {
    FreeLoose();
    throw;
  }
  TnxSqlNode* result = FResult;
  FResult = nullptr;
  return result;
}

// A null node gives an empty result; a node that is not a block is freed by the owner when the
// throw unwinds.
TnxOwned<TnxSqlBlock> TnxSqlTreeBuilder::Build() {
  TnxOwned<TnxSqlNode> node(BuildNode());
  if (node && !node->is<TnxSqlBlock>()) throw EnxInternalSQLException(u"The record does not start with a script");
  return TnxOwned<TnxSqlBlock>(static_cast<TnxSqlBlock*>(node.release()));
}

// Answers null when the outermost frame's node is not a TnxSqlBlock.
TnxSqlBlock* TnxSqlTreeBuilder::Block() const {
  if (FFrames.empty()) return nullptr;
  return platform::objectAs<TnxSqlBlock>(FFrames.front().Node);
}

// Finds aFrame by address, then walks outward past frames with a null Node. Example: frames
// Script(block), Stmt(null), Expr; ParentNode(Expr) skips Stmt and answers the block.
TnxSqlNode* TnxSqlTreeBuilder::ParentNode(const TSqlBuildFrame& aFrame) const {
  for (std::size_t i = FFrames.size(); i > 0; --i) {
    const TSqlBuildFrame& f = FFrames[i - 1];
    if (&f == &aFrame) {
      for (std::size_t j = i - 1; j > 0; --j)
        if (FFrames[j - 1].Node) return FFrames[j - 1].Node;
      return FRoot;
    }
  }
  // Not an open frame: the innermost node.
  for (std::size_t i = FFrames.size(); i > 0; --i)
    if (FFrames[i - 1].Node) return FFrames[i - 1].Node;
  return FRoot;
}

// The loop stops before index 0, so the outermost frame, or a frame not found, gives null.
TSqlBuildFrame* TnxSqlTreeBuilder::Enclosing(const TSqlBuildFrame& aFrame) {
  for (std::size_t i = FFrames.size(); i > 1; --i)
    if (&FFrames[i - 1] == &aFrame) return &FFrames[i - 2];
  return nullptr;
}

std::string_view TnxSqlTreeBuilder::RuleName(std::int32_t aRule) const {
  const TSqlGrammar* g = FParser.Grammar();
  if (!g || aRule < 0 || aRule >= g->RuleCount()) return "?";
  return g->Rule(aRule).Name;
}

// Example: frames starting at steps 0 and 5 with 8 steps in all give 5 for the first frame and 3
// for the second.
std::int32_t TnxSqlTreeBuilder::StepCount(const TSqlBuildFrame& aFrame) const {
  // A frame's steps run to the next open frame's first step, or to the end.
  for (std::size_t i = 0; i + 1 < FFrames.size(); ++i)
    if (&FFrames[i] == &aFrame) return FFrames[i + 1].FirstStep - aFrame.FirstStep;
  return std::int32_t(FSteps.size()) - aFrame.FirstStep;
}

// A rule outside the table counts as transparent; FOpen gets an entry for every rule so LeaveRule
// can tell which ones opened a frame.
void TnxSqlTreeBuilder::EnterRule(TBaseParser& aParser, std::int32_t aRule) {
  const TSqlRuleBuilder* hooks =
      std::size_t(aRule) < gRuleBuilders.size() ? &gRuleBuilders[std::size_t(aRule)] : nullptr;
  if (!hooks || !hasHooks(*hooks)) {
    FOpen.push_back(0);
    return;
  }
  FOpen.push_back(1);
  TSqlBuildFrame f;
  f.Rule = aRule;
  f.FirstStep = std::int32_t(FSteps.size());
  f.FirstToken = aParser.TokenPtr;
  f.Location = aParser.TokenPtr > 0 ? aParser.CurTokenPtr() : nullptr;
  FFrames.push_back(f);
  if (hooks->Enter) hooks->Enter(*this, FFrames.back());
}

// With no open frame recorded for this rule, nothing is built; the rule's steps stay in the
// enclosing frame.
void TnxSqlTreeBuilder::LeaveRule(TBaseParser&, std::int32_t aRule) {
  const bool opened = !FOpen.empty() && FOpen.back() != 0;
  if (!FOpen.empty()) FOpen.pop_back();
  if (!opened) return;
  const TSqlRuleBuilder& hooks = gRuleBuilders[std::size_t(aRule)];
  TnxSqlNode* node = hooks.Leave ? hooks.Leave(*this, FFrames.back()) : FFrames.back().Node;
  TSqlBuildFrame& f = FFrames.back();
  f.Node = nullptr;  // answered (or freed) by Leave
  // The step that carries the answer, before anything can fail.
  TSqlBuildStep answer{TSqlStepKind::Node, TSqlGrammarOp::Rule, aRule, nullptr, node};
  // The step that holds the answer is skipped, so a Leave hook may answer a node it left in a
  // step.
  for (std::size_t i = std::size_t(f.FirstStep); i < FSteps.size(); ++i)
    if (FSteps[i].Kind == TSqlStepKind::Node && FSteps[i].Node) {
      // Freed only when the answer does not hold it.
      if (FSteps[i].Node != node) platform::TObject::free(FSteps[i].Node);
      FSteps[i].Node = nullptr;
    }
  // Drops the frame's steps, so the enclosing frame sees exactly one Node step per nested frame.
  FSteps.resize(std::size_t(f.FirstStep));
  FFrames.pop_back();
  if (FFrames.empty()) {
    platform::TObject::free(FResult);
    FResult = node;
  } else {
    FSteps.push_back(answer);
  }
}

// Choices made outside every frame are dropped; the step is pushed before the hook runs, so the
// hook's StepCount already includes it.
void TnxSqlTreeBuilder::Alternative(TBaseParser&, std::int32_t aAlternative) {
  if (FFrames.empty()) return;
  FSteps.push_back({TSqlStepKind::Alternative, TSqlGrammarOp::Choice, aAlternative, nullptr, nullptr});
  TSqlBuildFrame& f = FFrames.back();
  const TSqlRuleBuilder& hooks = gRuleBuilders[std::size_t(f.Rule)];
  if (hooks.Alternative) hooks.Alternative(*this, f, aAlternative);
}

// Value holds the parser's current token index and Token holds its record.
void TnxSqlTreeBuilder::Token(TBaseParser& aParser) {
  if (FFrames.empty()) return;
  FSteps.push_back({TSqlStepKind::Token, TSqlGrammarOp::Token, aParser.CurToken(), aParser.CurTokenPtr(), nullptr});
}

void TnxSqlTreeBuilder::Code(TBaseParser&, TSqlGrammarOp aOp, std::int32_t aCode) {
  if (FFrames.empty()) return;
  FSteps.push_back({TSqlStepKind::Code, aOp, aCode, nullptr, nullptr});
}

// Any node left in the builder is freed when it goes out of scope here.
TnxOwned<TnxSqlBlock> nxSqlCompile(TBaseParser& aParser) {
  TnxSqlTreeBuilder builder(aParser);
  return builder.Build();
}
