// The tree builder: turns the recognizer's accepted record into a node tree,
// a TnxSqlBlock holding one root node per statement, with the pragmas of the
// script applied.
//
// CONTRACT FOR BUILDER FAMILIES (query, expression, data change, procedural,
// schema ... builders plug in here; nothing else is needed):
//
// 1. The builder is a TSqlReplayActions: the replay walks the record and
//    reports rules, choices, other codes and tokens. It never looks at token
//    kinds or texts to decide anything; every decision is a recorded code.
//
// 2. Frames and steps. A rule that has a rule builder (registered by rule
//    name) opens a frame while it is replayed; a rule without one is
//    transparent: its steps land in the nearest open frame. A frame's steps
//    are, in record order:
//      Token        a token stepped over (its PTokenRecord)
//      Alternative  the index of a choice taken (0 = first alternative)
//      Code         any other code, with its op: Option 1/0; Repeat 1 per
//                   pass then 0; List 1, item, (2, separator, 1, item)*, 0, 0
//      Node         what a nested rule builder answered (may be null); one
//                   Node step per nested frame, always
//    TSqlStepReader reads them in order, the way a hand-written builder reads
//    NextCode and steps over tokens; a step of the wrong kind raises
//    "Invalid build record in rule <name>" (EnxInternalSQLException).
//
// 3. Hooks of a rule builder (any may be null):
//      Enter(b, f)           the rule begins; may make f.Node, created with
//                            b.ParentNode(f) as parent, so nested nodes get
//                            it as their parent
//      Alternative(b, f, a)  a choice read directly in the frame (inline
//                            transparent rules included), before what it
//                            announces
//      Leave(b, f)           the rule ended; all its steps are in f; answers
//                            the rule's node (f.Node, a new node, or null),
//                            which becomes one Node step of the enclosing frame
//    f.User is the hook's own scratch word (0 at Enter). A frame reference
//    is valid only during the hook call. Rules that stand for a single token
//    (Name, ColumnName, ...) stay transparent: their readers take the token.
//
// 4. Ownership. A Node step belongs to the builder until a reader takes it
//    (TSqlStepReader::Node); the taker attaches it at once. f.Node belongs to
//    the builder until Leave returns; Leave answers it or frees it. Untaken
//    Node steps are freed after Leave. When anything raises, the builder
//    frees every untaken Node step and the f.Node of every open frame, so a
//    failed build leaks nothing and the statement keeps no tree.
//
// 5. Statement dispatch. Script, statement and pragma rules belong to this
//    module. The statement alternatives 0..31 of SqlStatement dispatch
//    through a table of statement builders: when alternative c is read, the
//    table must hold a builder for c, else the build fails with "No tree
//    builder for statement code <c> (<rule name>)"; at the end of the
//    statement the builder is called with the SqlStatement frame and a
//    reader positioned after the alternative, and answers the statement's
//    root node or null (no statement). Its parent is b.ParentNode(f): the
//    script block, or the enclosing compound statement's node. Code 31
//    (ENABLE or DISABLE ...) is this module's and answers null.
//
// 6. Registration happens at a family's start-up, after nxSQLBuildInitialize
//    (which starts the grammar): nxSqlRegisterRuleBuilder and
//    nxSqlRegisterStatementBuilder; the family's finalisation unregisters
//    what it registered. Registering a rule the grammar does not have raises.
//    The tables are read-only while statements compile (no locks).
//
// Thread safety: one builder per compile, on the calling thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "CocoaBaseW.h"
#include "nxSQLParse.h"
#include "nxllOwners.h"

class TnxSqlNode;
class TnxSqlRootNode;
class TnxSqlBlock;
class TnxSqlTreeBuilder;
class TSqlStepReader;

enum class TSqlStepKind : std::uint8_t { Token, Alternative, Code, Node };

struct TSqlBuildStep {
  TSqlStepKind Kind;
  TSqlGrammarOp Op;         // Code: the op that read it
  std::int32_t Value;       // Alternative: index; Code: code; Token: token index; Node: rule
  PTokenRecord Token;       // Token
  TnxSqlNode* Node;         // Node (null once taken)
};

struct TSqlBuildFrame {
  std::int32_t Rule = -1;
  std::int32_t FirstStep = 0;   // index of the frame's first step in the builder
  std::int32_t FirstToken = 0;  // index of the rule's first token
  PTokenRecord Location = nullptr;  // the token stepped over last before the rule
  TnxSqlNode* Node = nullptr;
  std::int64_t User = 0;
};

struct TSqlRuleBuilder {
  void (*Enter)(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) = nullptr;
  void (*Alternative)(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, std::int32_t aAlternative) = nullptr;
  TnxSqlNode* (*Leave)(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) = nullptr;
};

// Answers the statement's root node (parent aBuilder.ParentNode(aFrame)) or
// null; aSteps starts after the statement alternative.
using TSqlStatementBuilder = TnxSqlRootNode* (*)(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame,
                                                 TSqlStepReader& aSteps);

inline constexpr std::int32_t kSqlStatementCodes = 33;

// ---- registration (start-up and finalisation only). Each register answers
// what it replaces (empty hooks / null), so a test can put it back.
TSqlRuleBuilder nxSqlRegisterRuleBuilder(std::string_view aRuleName, const TSqlRuleBuilder& aHooks);
void nxSqlUnregisterRuleBuilder(std::string_view aRuleName);
TSqlStatementBuilder nxSqlRegisterStatementBuilder(std::int32_t aCode, TSqlStatementBuilder aBuilder);
void nxSqlUnregisterStatementBuilder(std::int32_t aCode);
bool nxSqlHasStatementBuilder(std::int32_t aCode);

// Counted start-up: the grammar it needs, then the script, statement and
// pragma rules and statement code 31.
void nxSQLBuildInitialize();
void nxSQLBuildFinalize();

// Counted start-up of the data-change family: INSERT and the transaction
// statements (codes 0, 19, 20, 21).
void nxSQLBuildDataManipInitialize();
void nxSQLBuildDataManipFinalize();

// Counted start-up of the schema family: CREATE TABLE, CREATE INDEX, ALTER
// TABLE, DROP TABLE and DROP INDEX, and the dispatch of statement codes 4
// (CREATE), 5 (DROP) and 6 (ALTER). CREATE and ALTER answer the node of the
// rule their alternative chose; DROP builds TABLE and INDEX. A family that
// starts later may take the codes over and hand its other forms back here.
void nxSQLBuildDataDefInitialize();
void nxSQLBuildDataDefFinalize();

// Counted start-up of the trigger, view and assembly family: the CREATE
// TRIGGER, VIEW and ASSEMBLY rules and the DROP forms of the three; it takes
// statement code 5 over and hands the other DROP forms to the builder that
// held it before.
void nxSQLBuildTrigViewInitialize();
void nxSQLBuildTrigViewFinalize();

// Builds the tree of aParser's accepted record (its Parse answered True);
// every code must be read and the walk end at end-of-text ("Invalid parse
// record" otherwise). The caller owns the block.
TnxOwned<TnxSqlBlock> nxSqlCompile(TBaseParser& aParser);

// Reads the steps of one frame in order (see the contract above).
class TSqlStepReader {
 public:
  TSqlStepReader(TnxSqlTreeBuilder& aBuilder, const TSqlBuildFrame& aFrame);
  // Starts at aStep steps into the frame.
  TSqlStepReader(TnxSqlTreeBuilder& aBuilder, const TSqlBuildFrame& aFrame, std::int32_t aStep);

  bool AtEnd() const { return FPos >= FEnd; }
  TSqlStepKind PeekKind() const;
  std::int32_t Position() const { return FPos - FFirst; }

  PTokenRecord Token();
  std::int32_t Alternative();
  std::int32_t Code();
  bool Option() { return Code() == 1; }
  // Takes the node of the next Node step (the caller owns it now; may be null).
  TnxSqlNode* Node();
  // Skips the next step, whatever it is.
  void Skip();

 private:
  const TSqlBuildStep& Next(TSqlStepKind aKind);
  TnxSqlTreeBuilder& FBuilder;
  std::int32_t FRule;
  std::int32_t FFirst;
  std::int32_t FPos;
  std::int32_t FEnd;
};

class TnxSqlTreeBuilder final : public TSqlReplayActions {
 public:
  // aRoot: the parent of the outermost nodes of a record that does not
  // start with the script (a tree compiled on its own needs a root node to
  // hang from); not owned.
  explicit TnxSqlTreeBuilder(TBaseParser& aParser, TnxSqlNode* aRoot = nullptr);
  ~TnxSqlTreeBuilder() override;
  TnxSqlTreeBuilder(const TnxSqlTreeBuilder&) = delete;
  TnxSqlTreeBuilder& operator=(const TnxSqlTreeBuilder&) = delete;

  // Replays the record once; the caller owns the block. The record must
  // start with the script rule.
  TnxOwned<TnxSqlBlock> Build();
  // The same for a record of any start rule: what its outermost rule
  // builder answered (null when the rule has none). The caller owns it.
  TnxSqlNode* BuildNode();

  TBaseParser& Parser() const { return FParser; }
  // The script block being built (parent of every statement).
  TnxSqlBlock* Block() const;
  // The nearest f.Node of the frames enclosing aFrame (aFrame excluded), else
  // the root given at construction.
  TnxSqlNode* ParentNode(const TSqlBuildFrame& aFrame) const;
  // The frame enclosing aFrame; null for the outermost.
  TSqlBuildFrame* Enclosing(const TSqlBuildFrame& aFrame);
  std::string_view RuleName(std::int32_t aRule) const;
  // Steps of the frame so far (its own and of inline transparent rules).
  std::int32_t StepCount(const TSqlBuildFrame& aFrame) const;
  TSqlBuildStep& Step(std::int32_t aIndex) { return FSteps[std::size_t(aIndex)]; }

  void EnterRule(TBaseParser& aParser, std::int32_t aRule) override;
  void LeaveRule(TBaseParser& aParser, std::int32_t aRule) override;
  void Alternative(TBaseParser& aParser, std::int32_t aAlternative) override;
  void Token(TBaseParser& aParser) override;
  void Code(TBaseParser& aParser, TSqlGrammarOp aOp, std::int32_t aCode) override;

 private:
  void FreeLoose() noexcept;

  TBaseParser& FParser;
  std::vector<TSqlBuildFrame> FFrames;  // open frames, outermost first
  std::vector<TSqlBuildStep> FSteps;
  std::vector<std::int32_t> FOpen;      // per rule entered: 1 when it opened a frame
  TnxSqlNode* FResult = nullptr;
  TnxSqlNode* FRoot = nullptr;
};
