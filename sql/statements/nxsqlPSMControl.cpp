// IF, WHILE, REPEAT, LEAVE, ITERATE and LOGMESSAGE.
#include "nxsqlPSMControl.h"

#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlPSMInt.h"
#include "nxsqlTableExp.h"
#include "nxsrTimeoutHandling.h"

// Implements the procedural control statements as tree nodes: IF with its ELSEIF list and ELSE,
// the WHILE and REPEAT loops over a shared base, the field-less loop exits, and the log statement.
// Each node copies, compares, streams itself out and back in the same field order, prints itself
// as SQL text, and walks its children for traversal, binding and table or column reference checks.
// At run time every condition goes through one helper that accepts a bare NULL and counts only
// True. Each branch and each loop round runs under a scope pushed on the context and popped by a
// guard, and a loop reads its scope's break flag after each round.
NX_SQL_NODE_CLASS_IMPL(TnxSqlElseIfBlock, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlIfStatement, TnxSqlRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlLoopStatement, TnxPSMSqlStatementBlock)
NX_SQL_NODE_CLASS_IMPL(TnxSqlWHILE, TnxSqlLoopStatement)
NX_SQL_NODE_CLASS_IMPL(TnxSqlREPEAT, TnxSqlLoopStatement)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlLoopExit, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlBreakStatement, TnxSqlLoopExit)
NX_SQL_NODE_CLASS_IMPL(TnxSqlContinueStatement, TnxSqlLoopExit)
NX_SQL_NODE_CLASS_IMPL(TnxSqlLogStatement, TnxSqlRootNode)

namespace {

// Pops the scope it pushed on every exit.
class CtlScopeGuard {
 public:
  // Pushes aScope at construction; the destructor pops it, so an exception or early return out of
  // a branch or round still leaves the context's scope stack balanced.
  CtlScopeGuard(TnxSqlContext& aContext, TnxSqlExecScope& aScope) : cgContext(aContext) {
    cgContext.PushExecScope(aScope);
  }
  ~CtlScopeGuard() { cgContext.PopExecScope(false); }
  // Copying is deleted so that one push is matched by exactly one pop.
  CtlScopeGuard(const CtlScopeGuard&) = delete;
  CtlScopeGuard& operator=(const CtlScopeGuard&) = delete;

 private:
  // Held by reference; the guard must not outlive the context it pushed on.
  TnxSqlContext& cgContext;
};

// A null source clones to null, which lets optional children pass straight through; the
// static_cast relies on Clone answering a node of the same type as the source.
template <class T>
T* ctlClone(const T* aNode, TnxSqlNode* aParent) {
  return aNode ? static_cast<T*>(aNode->Clone(aParent)) : nullptr;
}

template <class T>
T* ctlRead(TnxSqlPSMReader& Stream, TnxSqlNode* aOwner, bool aOptional) {
  // An optional read may answer null for an absent node, and that null is passed on to the caller.
  TnxSqlNode* n = aOptional ? Stream.ReadNodeOpt(aOwner) : Stream.ReadNode(aOwner);
  if (!n) return nullptr;
  // A node of the wrong type is freed before the stream is marked corrupt, so it does not leak.
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  Stream.Corrupt(u"unexpected node");
}

// Runs aBlock inside a fresh block scope.
TnxResult ctlRunBranch(TnxSqlContext* Context, TnxSqlStatementBlock* aBlock, bool& aLiveResult,
                       TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  // A missing block is an empty branch: it runs nothing and answers 0, e.g. an IF without ELSE
  // whose condition is false.
  if (!aBlock) return 0;
  // The scope lives on this stack frame and is pushed for exactly the duration of the block's
  // Execute.
  TnxSqlExecScope scope(estBlock);
  CtlScopeGuard guard(*Context, scope);
  return aBlock->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
}

// A bare NULL is a valid condition here (WHILE NULL runs no round), so the
// context allows the NULL literal while the condition is evaluated.
bool ctlCondTrue(TnxSqlCondExp* aCond, TnxSqlContext* Context) {
  // No condition counts as not true, so WHILE with no condition runs no round.
  if (!aCond) return false;
  // The guard restores the previous AllowNull even if evaluation throws, so a condition evaluated
  // inside another keeps the outer setting.
  struct AllowNullGuard {
    TnxSqlContext* c;
    bool was;
    ~AllowNullGuard() { c->AllowNull = was; }
  } allowNull{Context, Context->AllowNull};
  Context->AllowNull = true;
  // Unknown and False both give false; e.g. WHILE NULL: AsBoolean is not tsbTrue, so the loop ends
  // before its first round.
  return aCond->AsBoolean(Context) == tsbTrue;
}

}  // namespace

// ---------------------------------------------------------------- ELSEIF

TnxSqlElseIfBlock::~TnxSqlElseIfBlock() = default;

void TnxSqlElseIfBlock::SetCondition(TnxSqlCondExp* aValue) { FCondition.reset(aValue); }

void TnxSqlElseIfBlock::SetBlock(TnxSqlStatementBlock* aValue) { FBlock.reset(aValue); }

// Copies by deep-cloning both children with this node as their parent; the old children are freed
// by reset.
void TnxSqlElseIfBlock::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlElseIfBlock>(&Source);
  if (!source) ErrorNotCompatible(Source);
  // Self-assignment would free the children before cloning them, so it is skipped.
  if (source == this) return;
  FCondition.reset(ctlClone(source->FCondition.get(), this));
  FBlock.reset(ctlClone(source->FBlock.get(), this));
}

TnxSqlNode* TnxSqlElseIfBlock::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

bool TnxSqlElseIfBlock::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlElseIfBlock>(ANode);
  return other && NodesIdentical(FCondition.get(), other->FCondition.get()) &&
         NodesIdentical(FBlock.get(), other->FBlock.get());
}

// Both children are written with WriteNode, as mandatory; the order must match LoadFromStream.
void TnxSqlElseIfBlock::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FCondition.get());
  Stream.WriteNode(FBlock.get());
}

void TnxSqlElseIfBlock::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCondition.reset(ctlRead<TnxSqlCondExp>(Stream, this, false));
  FBlock.reset(ctlRead<TnxSqlStatementBlock>(Stream, this, false));
}

// The leading space lets this text follow the THEN block directly in the IF's ToString.
nxString TnxSqlElseIfBlock::ToString() const {
  return u" ELSEIF " + (FCondition ? FCondition->ToString() : nxString()) + u" THEN " +
         (FBlock ? FBlock->ToString() : nxString());
}

void TnxSqlElseIfBlock::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCondition) FCondition->Traverse(Callback, UserData, IncludeNested);
  if (FBlock) FBlock->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- IF

TnxSqlIfStatement::~TnxSqlIfStatement() = default;

void TnxSqlIfStatement::SetCondition(TnxSqlCondExp* aValue) { FCondition.reset(aValue); }
void TnxSqlIfStatement::SetBlock1(TnxSqlStatementBlock* aValue) { FBlock1.reset(aValue); }
void TnxSqlIfStatement::SetBlock2(TnxSqlStatementBlock* aValue) { FBlock2.reset(aValue); }

// Both arguments are held by owners until handed over, so they are freed if creating or appending
// the ELSEIF throws.
TnxSqlElseIfBlock* TnxSqlIfStatement::AddElseIfBlock(TnxSqlCondExp* aCond, TnxSqlStatementBlock* aBlock) {
  TnxOwned<TnxSqlCondExp> cond(aCond);
  TnxOwned<TnxSqlStatementBlock> block(aBlock);
  TnxOwned<TnxSqlElseIfBlock> e(platform::create<TnxSqlElseIfBlock>(this));
  // The children are reparented to the new ELSEIF node, not to the IF, before that node takes them
  // over.
  if (cond) cond->Reparent(e.get());
  if (block) block->Reparent(e.get());
  e->SetCondition(cond.release());
  e->SetBlock(block.release());
  FElseIfBlocks.push_back(std::move(e));
  return FElseIfBlocks.back().get();
}

void TnxSqlIfStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlIfStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FCondition.reset(ctlClone(source->FCondition.get(), this));
  FBlock1.reset(ctlClone(source->FBlock1.get(), this));
  FBlock2.reset(ctlClone(source->FBlock2.get(), this));
  FElseIfBlocks.clear();
  // ELSEIF nodes are cloned in order with this IF as parent; the list is cleared first so the copy
  // replaces it rather than appending.
  for (const auto& e : source->FElseIfBlocks) FElseIfBlocks.emplace_back(ctlClone(e.get(), this));
}

TnxSqlNode* TnxSqlIfStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

bool TnxSqlIfStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlIfStatement>(ANode);
  // Equal means same class, identical condition and blocks, and the same number of ELSEIFs
  // compared pairwise in order.
  if (!other || !NodesIdentical(FCondition.get(), other->FCondition.get()) ||
      !NodesIdentical(FBlock1.get(), other->FBlock1.get()) || !NodesIdentical(FBlock2.get(), other->FBlock2.get()) ||
      FElseIfBlocks.size() != other->FElseIfBlocks.size())
    return false;
  for (std::size_t i = 0; i < FElseIfBlocks.size(); ++i)
    if (!FElseIfBlocks[i]->Equals(other->FElseIfBlocks[i].get())) return false;
  return true;
}

// The condition is mandatory, both blocks optional, then the ELSEIF count and nodes;
// LoadFromStream reads in this exact order.
void TnxSqlIfStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FCondition.get());
  Stream.WriteNodeOpt(FBlock1.get());
  Stream.WriteNodeOpt(FBlock2.get());
  Stream.WriteInt(std::int32_t(FElseIfBlocks.size()));
  for (const auto& e : FElseIfBlocks) Stream.WriteNode(e.get());
}

void TnxSqlIfStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCondition.reset(ctlRead<TnxSqlCondExp>(Stream, this, false));
  FBlock1.reset(ctlRead<TnxSqlStatementBlock>(Stream, this, true));
  FBlock2.reset(ctlRead<TnxSqlStatementBlock>(Stream, this, true));
  FElseIfBlocks.clear();
  // The ELSEIF list is cleared first so a reload replaces it; each entry read must be an ELSEIF
  // node or the stream is reported corrupt.
  const std::int32_t count = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < count; ++i) FElseIfBlocks.emplace_back(ctlRead<TnxSqlElseIfBlock>(Stream, this, false));
}

nxString TnxSqlIfStatement::ToString() const {
  nxString s = u"IF " + (FCondition ? FCondition->ToString() : nxString()) + u" THEN " +
               (FBlock1 ? FBlock1->ToString() : nxString());
  for (const auto& e : FElseIfBlocks) s += e->ToString();
  if (FBlock2) s += u" ELSE " + FBlock2->ToString();
  return s + u" END IF";
}

// Each ELSEIF's condition and block are walked directly; the ELSEIF nodes themselves are not
// handed to the callback.
void TnxSqlIfStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCondition) FCondition->Traverse(Callback, UserData, IncludeNested);
  if (FBlock1) FBlock1->Traverse(Callback, UserData, IncludeNested);
  if (FBlock2) FBlock2->Traverse(Callback, UserData, IncludeNested);
  for (const auto& e : FElseIfBlocks) {
    if (e->Condition()) e->Condition()->Traverse(Callback, UserData, IncludeNested);
    if (e->Block()) e->Block()->Traverse(Callback, UserData, IncludeNested);
  }
}

// Only the statement blocks are bound here; conditions are not bound by this method.
void TnxSqlIfStatement::Bind(bool Prebinding, TnxSqlContext* Context) {
  if (FBlock1) FBlock1->Bind(Prebinding, Context);
  if (FBlock2) FBlock2->Bind(Prebinding, Context);
  for (const auto& e : FElseIfBlocks)
    if (e->Block()) e->Block()->Bind(Prebinding, Context);
}

TnxResult TnxSqlIfStatement::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                     std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  // The first branch whose condition is True runs, and later conditions are not evaluated; e.g. IF
  // false, ELSEIF unknown, ELSEIF true runs the second ELSEIF's block. With none True the ELSE
  // runs, or nothing.
  if (ctlCondTrue(FCondition.get(), Context))
    return ctlRunBranch(Context, FBlock1.get(), aLiveResult, aCursor, RecordsRead, RowsAffected);
  for (const auto& e : FElseIfBlocks)
    if (ctlCondTrue(e->Condition(), Context))
      return ctlRunBranch(Context, e->Block(), aLiveResult, aCursor, RecordsRead, RowsAffected);
  return ctlRunBranch(Context, FBlock2.get(), aLiveResult, aCursor, RecordsRead, RowsAffected);
}

bool TnxSqlIfStatement::RefersTo(const nxString& aTableName) {
  if ((FCondition && FCondition->RefersTo(aTableName)) || (FBlock1 && FBlock1->RefersTo(aTableName))) return true;
  for (const auto& e : FElseIfBlocks)
    if ((e->Condition() && e->Condition()->RefersTo(aTableName)) || (e->Block() && e->Block()->RefersTo(aTableName)))
      return true;
  return FBlock2 && FBlock2->RefersTo(aTableName);
}

// Conditions are asked through their two-argument RefersTo, blocks through RefersTo2.
bool TnxSqlIfStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  if ((FCondition && FCondition->RefersTo(aTableName, aColumnName)) ||
      (FBlock1 && FBlock1->RefersTo2(aTableName, aColumnName)))
    return true;
  for (const auto& e : FElseIfBlocks)
    if ((e->Condition() && e->Condition()->RefersTo(aTableName, aColumnName)) ||
        (e->Block() && e->Block()->RefersTo2(aTableName, aColumnName)))
      return true;
  return FBlock2 && FBlock2->RefersTo2(aTableName, aColumnName);
}

bool TnxSqlIfStatement::Simplify(TnxSqlContext* Context) {
  // The || chain stops at the first part that answers true, so later parts are not simplified in
  // that call; ELSEIF branches are not visited here.
  return (FCondition && FCondition->Simplify(Context)) || (FBlock1 && FBlock1->Simplify(Context)) ||
         (FBlock2 && FBlock2->Simplify(Context));
}

void TnxSqlIfStatement::Unbind() {
  if (FCondition) FCondition->Unbind();
  if (FBlock1) FBlock1->Unbind();
  if (FBlock2) FBlock2->Unbind();
  for (const auto& e : FElseIfBlocks) {
    if (e->Condition()) e->Condition()->Unbind();
    if (e->Block()) e->Block()->Unbind();
  }
}

// ---------------------------------------------------------------- loops

TnxSqlLoopStatement::~TnxSqlLoopStatement() = default;

void TnxSqlLoopStatement::SetCond(TnxSqlCondExp* aValue) { FCond.reset(aValue); }
void TnxSqlLoopStatement::SetBody(TnxSqlStatementBlock* aValue) { FBlock.reset(aValue); }

void TnxSqlLoopStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlLoopStatement>(&Source);
  // Both the base type and the exact class must match, so a WHILE cannot be assigned from a
  // REPEAT.
  if (!source || &source->classInfo() != &classInfo()) ErrorNotCompatible(Source);
  if (source == this) return;
  FCond.reset(ctlClone(source->FCond.get(), this));
  FBlock.reset(ctlClone(source->FBlock.get(), this));
}

bool TnxSqlLoopStatement::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlLoopStatement>(ANode);
  // Exact class must match too, so a WHILE and a REPEAT with the same condition and body are not
  // equal.
  return other && &other->classInfo() == &classInfo() && NodesIdentical(FCond.get(), other->FCond.get()) &&
         NodesIdentical(FBlock.get(), other->FBlock.get());
}

// Both children are mandatory in the stream, condition first, body second.
void TnxSqlLoopStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FCond.get());
  Stream.WriteNode(FBlock.get());
}

void TnxSqlLoopStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FCond.reset(ctlRead<TnxSqlCondExp>(Stream, this, false));
  FBlock.reset(ctlRead<TnxSqlStatementBlock>(Stream, this, false));
}

void TnxSqlLoopStatement::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                   bool IncludeNested) {
  Callback(this, UserData);
  if (FCond) FCond->Traverse(Callback, UserData, IncludeNested);
  if (FBlock) FBlock->Traverse(Callback, UserData, IncludeNested);
}

// Only the body is bound; the condition is evaluated as it stands on each test.
void TnxSqlLoopStatement::Bind(bool Prebinding, TnxSqlContext* Context) {
  if (FBlock) FBlock->Bind(Prebinding, Context);
}

bool TnxSqlLoopStatement::RefersTo(const nxString& aTableName) {
  return (FCond && FCond->RefersTo(aTableName)) || (FBlock && FBlock->RefersTo(aTableName));
}

bool TnxSqlLoopStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return (FCond && FCond->RefersTo(aTableName, aColumnName)) || (FBlock && FBlock->RefersTo2(aTableName, aColumnName));
}

bool TnxSqlLoopStatement::Simplify(TnxSqlContext* Context) {
  return (FCond && FCond->Simplify(Context)) || (FBlock && FBlock->Simplify(Context));
}

void TnxSqlLoopStatement::Unbind() {
  if (FCond) FCond->Unbind();
  if (FBlock) FBlock->Unbind();
}

bool TnxSqlLoopStatement::CondIsTrue(TnxSqlContext* Context) { return ctlCondTrue(FCond.get(), Context); }

// The caller passes the same scope for every round of one loop; it is reset and pushed afresh each
// round and popped when the round ends.
bool TnxSqlLoopStatement::RunRound(TnxSqlContext* Context, TnxSqlExecScope& aScope, TnxResult& aResult,
                                   bool& aLiveResult, TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead,
                                   std::int32_t& RowsAffected) {
  // A round of an empty body runs no statement, whose start would check.
  nxCheckTimeout();
  // Reset runs before the push, so each round starts from the scope's reset state rather than what
  // the previous round left.
  aScope.Reset();
  {
    CtlScopeGuard guard(*Context, aScope);
    // An empty body counts as a successful round with code 0.
    aResult = FBlock ? FBlock->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected) : 0;
  }
  // A non-zero code or a LEAVE seen in the scope ends the loop; an ITERATE only ends the round, so
  // this answers true and the loop goes on.
  return aResult == 0 && !aScope.FBreakCalled;
}

TnxSqlNode* TnxSqlWHILE::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// WHILE prints as WHILE condition DO body END WHILE, each missing part as empty text.
nxString TnxSqlWHILE::ToString() const {
  return u"WHILE " + (FCond ? FCond->ToString() : nxString()) + u" DO " + (FBlock ? FBlock->ToString() : nxString()) +
         u" END WHILE";
}

TnxResult TnxSqlWHILE::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                               std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  TnxSqlExecScope scope(estLoop);
  TnxResult result = 0;
  // The condition is tested before each round, so a body may run zero times; the result is the
  // last round's code, or 0 if none ran.
  while (CondIsTrue(Context))
    if (!RunRound(Context, scope, result, aLiveResult, aCursor, RecordsRead, RowsAffected)) break;
  return result;
}

TnxSqlNode* TnxSqlREPEAT::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

nxString TnxSqlREPEAT::ToString() const {
  // REPEAT prints the body before the UNTIL condition, the order in which it runs them.
  return u" REPEAT " + (FBlock ? FBlock->ToString() : nxString()) + u" UNTIL " +
         (FCond ? FCond->ToString() : nxString()) + u" END REPEAT";
}

TnxResult TnxSqlREPEAT::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                std::int32_t& RecordsRead, std::int32_t& RowsAffected) {
  TnxSqlNodeUse use(*this);
  TnxSqlExecScope scope(estLoop);
  TnxResult result = 0;
  // The body runs before the first test, so it runs at least once; the loop stops when the
  // condition turns True, e.g. a condition already True after round one gives exactly one round.
  while (RunRound(Context, scope, result, aLiveResult, aCursor, RecordsRead, RowsAffected))
    if (CondIsTrue(Context)) break;
  return result;
}

// ---------------------------------------------------------------- LEAVE, ITERATE

void TnxSqlLoopExit::Assign(const TnxSqlNode& Source) {
  // LEAVE and ITERATE carry no fields, so assignment only checks that both nodes are of the same
  // exact class.
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
}

// Any two exits of the same class are equal; a null node is not.
bool TnxSqlLoopExit::Equals(const TnxSqlNode* ANode) const { return ANode && &ANode->classInfo() == &classInfo(); }

TnxSqlNode* TnxSqlBreakStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

TnxResult TnxSqlBreakStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                        std::int32_t&) {
  // Only sets the break state on the context; the enclosing loop sees it after the round and ends.
  // Code 0 keeps the statements in between from treating it as an error.
  Context->Break();
  return 0;
}

TnxSqlNode* TnxSqlContinueStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

TnxResult TnxSqlContinueStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                           std::int32_t&) {
  // Only sets the continue state on the context and answers 0, so the enclosing loop continues
  // with its next condition test.
  Context->Continue();
  return 0;
}

// ---------------------------------------------------------------- LOGMESSAGE

TnxSqlLogStatement::~TnxSqlLogStatement() = default;

// The expression is owned until the parameter wraps it, so it is freed if creating or appending
// the parameter throws; it is reparented only when another node owns it.
void TnxSqlLogStatement::AddParm(TnxSqlSimpleExpression* aValueExp) {
  TnxOwned<TnxSqlSimpleExpression> exp(aValueExp);
  if (exp && exp->Parent() != this) exp->Reparent(this);
  FParmList.emplace_back(platform::create<TnxSqlExecParm>(exp.get()));
  exp.release();
}

void TnxSqlLogStatement::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlLogStatement>(&Source);
  if (!source) ErrorNotCompatible(Source);
  if (source == this) return;
  FParmList.clear();
  // Each argument is cloned with this node as parent and appended through AddParm, after the old
  // list is cleared.
  for (const auto& p : source->FParmList) AddParm(ctlClone(p->ValueExp(), this));
}

TnxSqlNode* TnxSqlLogStatement::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

bool TnxSqlLogStatement::Equals(const TnxSqlNode*) const { ErrorNotImplemented(nxString()); }

void TnxSqlLogStatement::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // Count first, then one expression node per argument; LoadFromStream reads them back in the same
  // order.
  Stream.WriteInt(std::int32_t(FParmList.size()));
  for (const auto& p : FParmList) Stream.WriteNode(p->ValueExp());
}

void TnxSqlLogStatement::LoadFromStream(TnxSqlPSMReader& Stream) {
  FParmList.clear();
  const std::int32_t count = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  // Each node read must be a simple expression or the stream is reported corrupt.
  for (std::int32_t i = 0; i < count; ++i) AddParm(ctlRead<TnxSqlSimpleExpression>(Stream, this, false));
}

// Arguments print comma-separated inside LOG( ), e.g. LOG(a, 1).
nxString TnxSqlLogStatement::ToString() const {
  nxString s = u"LOG(";
  for (std::size_t i = 0; i < FParmList.size(); ++i) {
    if (i) s += u", ";
    s += FParmList[i]->ToString();
  }
  return s + u")";
}

TnxResult TnxSqlLogStatement::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                      std::int32_t&) {
  TnxSqlBlock* block = nullptr;
  // Walks up the parent chain to the nearest enclosing TnxSqlBlock, which decides whether logging
  // is on and receives the line.
  for (TnxSqlNode* n = FParent; n && !block; n = n->Parent()) block = platform::objectAs<TnxSqlBlock>(n);
  // With logging off the arguments are not evaluated.
  if (!block || !block->Logging()) return 0;
  nxString line;
  for (std::size_t i = 0; i < FParmList.size(); ++i) {
    if (i) line += u", ";
    platform::Variant v;
    FParmList[i]->ValueExp()->GetValue(Context, v);
    line += v.isNullOrEmpty() ? nxString(u"<null>") : v.toString();
  }
  block->LogNormal(line);
  return 0;
}

// True when any argument refers to the table; with no arguments the answer is false.
bool TnxSqlLogStatement::RefersTo(const nxString& aTableName) {
  for (const auto& p : FParmList)
    if (p->RefersTo(aTableName)) return true;
  return false;
}

bool TnxSqlLogStatement::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  for (const auto& p : FParmList)
    if (p->RefersTo(aTableName, aColumnName)) return true;
  return false;
}

void TnxSqlLogStatement::Unbind() {
  for (const auto& p : FParmList) p->Unbind();
}
