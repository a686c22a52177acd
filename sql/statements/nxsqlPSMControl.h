// The conditional and loop statements: IF with ELSEIF and ELSE, WHILE,
// REPEAT, LEAVE, ITERATE, and LOGMESSAGE. A family of the routine and
// procedural statement module nxsqlPSM.
//
// Control moves through the context's execution scopes: IF runs its branch
// in a block scope, a loop runs each round in its own loop scope, LEAVE
// breaks the scopes up to the innermost loop (the loop ends), ITERATE ends
// them without the break (the loop goes on with its next condition test).
// Conditions are three-valued; only True counts as true.
//
// WHILE and REPEAT report what their condition and body refer to, so the
// dependency checks of DROP see tables used inside loops. A LOGMESSAGE
// argument that is neither NULL nor text joins as its text.
//
// Node streams:
//   IF: condition node; optional THEN block; optional ELSE block; int32
//     ELSEIF count; that many ELSEIF nodes (condition node, block node).
//   WHILE, REPEAT: condition node; body node.
//   LEAVE, ITERATE: nothing.
//   LOGMESSAGE: int32 argument count; one expression node each.
#pragma once

#include <cstdint>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlPSMBlock.h"
#include "nxsqlTableExpValues.h"

class TnxSqlCondExp;
class TnxSqlSimpleExpression;

class TnxSqlElseIfBlock : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlElseIfBlock() override;

  TnxSqlCondExp* Condition() const { return FCondition.get(); }
  TnxSqlStatementBlock* Block() const { return FBlock.get(); }
  // Each takes its argument over.
  void SetCondition(TnxSqlCondExp* aValue);
  void SetBlock(TnxSqlStatementBlock* aValue);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlCondExp> FCondition;
  TnxOwned<TnxSqlStatementBlock> FBlock;
};

class TnxSqlIfStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlIfStatement() override;

  TnxSqlCondExp* Condition() const { return FCondition.get(); }
  TnxSqlStatementBlock* Block1() const { return FBlock1.get(); }
  TnxSqlStatementBlock* Block2() const { return FBlock2.get(); }
  // Each takes its argument over.
  void SetCondition(TnxSqlCondExp* aValue);
  void SetBlock1(TnxSqlStatementBlock* aValue);
  void SetBlock2(TnxSqlStatementBlock* aValue);
  // Appends an ELSEIF (taking both over) and answers it.
  TnxSqlElseIfBlock* AddElseIfBlock(TnxSqlCondExp* aCond, TnxSqlStatementBlock* aBlock);
  std::int32_t ElseIfCount() const { return std::int32_t(FElseIfBlocks.size()); }
  TnxSqlElseIfBlock* ElseIf(std::int32_t Index) const { return FElseIfBlocks.at(std::size_t(Index)).get(); }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlCondExp> FCondition;
  TnxOwned<TnxSqlStatementBlock> FBlock1;
  TnxOwned<TnxSqlStatementBlock> FBlock2;
  std::vector<TnxOwned<TnxSqlElseIfBlock>> FElseIfBlocks;
};

// WHILE and REPEAT: a condition and a body.
class TnxSqlLoopStatement : public TnxPSMSqlStatementBlock {
  PL_CLASS_INFO_DECL()
 public:
  using TnxPSMSqlStatementBlock::TnxPSMSqlStatementBlock;
  ~TnxSqlLoopStatement() override;

  TnxSqlCondExp* Cond() const { return FCond.get(); }
  TnxSqlStatementBlock* Body() const { return FBlock.get(); }
  // Each takes its argument over.
  void SetCond(TnxSqlCondExp* aValue);
  void SetBody(TnxSqlStatementBlock* aValue);

  void Assign(const TnxSqlNode& Source) override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 protected:
  // The condition tested before (WHILE) or after (REPEAT) each round.
  bool CondIsTrue(TnxSqlContext* Context);
  // One round in aScope; false when the loop must end (non-zero code in
  // aResult, or LEAVE).
  bool RunRound(TnxSqlContext* Context, TnxSqlExecScope& aScope, TnxResult& aResult, bool& aLiveResult,
                TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead, std::int32_t& RowsAffected);

  TnxOwned<TnxSqlCondExp> FCond;
  TnxOwned<TnxSqlStatementBlock> FBlock;
};

class TnxSqlWHILE : public TnxSqlLoopStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLoopStatement::TnxSqlLoopStatement;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

class TnxSqlREPEAT : public TnxSqlLoopStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLoopStatement::TnxSqlLoopStatement;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

// LEAVE and ITERATE: no fields.
class TnxSqlLoopExit : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  void Assign(const TnxSqlNode& Source) override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};

class TnxSqlBreakStatement : public TnxSqlLoopExit {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLoopExit::TnxSqlLoopExit;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override { return u"BREAK"; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

class TnxSqlContinueStatement : public TnxSqlLoopExit {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLoopExit::TnxSqlLoopExit;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  nxString ToString() const override { return u"CONTINUE"; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

class TnxSqlLogStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlLogStatement() override;

  // Wraps aValueExp (taken over) as the next argument.
  void AddParm(TnxSqlSimpleExpression* aValueExp);
  TnxSqlExecParm* GetParm(std::int32_t Index) const { return FParmList.at(std::size_t(Index)).get(); }
  std::int32_t LogParmCount() const { return std::int32_t(FParmList.size()); }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  // Always raises "Method not implemented:".
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override;

 private:
  std::vector<TnxOwned<TnxSqlExecParm>> FParmList;
};
