// Error handling and test statements: TRY with its CATCH parts, SIGNAL,
// ASSERT TABLE, and the exceptions they raise.
//
// TRY runs its protected block in a main-block scope of its own (RETURN
// cannot cross it; LEAVE and ITERATE pass through to the enclosing loop). A
// failure of the block, or a non-zero result code (turned into an
// EnxSqlTestException of that code), is recorded in the context
// (ERROR_MESSAGE, ERROR_CODE) and handled by the first CATCH part whose
// condition is True; without one the failure goes on unchanged. Engine
// exceptions and standard exceptions (code 0) are caught; anything else
// passes. Handlers are not protected. The recorded failure stays in the
// context after the statement.
//
// The tree walk visits each CATCH part with its condition and handler, and
// the text shows them, so DECLAREs inside handlers are defined and
// references inside them are seen.
//
// Node streams:
//   TRY: protected block node; int32 CATCH count; that many CATCH nodes.
//   CATCH part: condition node; Bool present and the handler node.
//   SIGNAL: expression node.
//   ASSERT TABLE: LString first table, LString second table, Bool IGNORE ORDER.
//
// ASSERT TABLE reads both tables and changes nothing: columns first (count,
// names case-sensitive, types, sizes), then the rows in order (or both
// sorted on all fields with IGNORE ORDER); the first difference fails.
#pragma once

#include <cstdint>
#include <vector>

#include "nxllException.h"
#include "nxllOwners.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseRoot.h"

class TnxSqlCondExp;
class TnxSqlSimpleExpression;

// Raised by SIGNAL, code 15507.
NX_DECLARE_EXCEPTION(EnxSqlSignalException, EnxBaseException)
// Raised by TRY for a failing result code and its binding check.
NX_DECLARE_EXCEPTION(EnxSqlTestException, EnxBaseException)

class TnxSqlCatchBlock : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlCatchBlock() override;

  TnxSqlCondExp* CatchPhrase() const { return FCatchPhrase.get(); }
  // Null for a CATCH part without statements.
  TnxSqlStatementBlock* Handler() const { return FHandler.get(); }
  // Each takes its argument over.
  void SetCatchPhrase(TnxSqlCondExp* aValue);
  void SetHandler(TnxSqlStatementBlock* aValue);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  // " CATCH " + condition + " " + handler.
  nxString ToString() const override;
  // Itself, its condition, its handler.
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

  bool RefersTo(const nxString& aTableName);
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

 private:
  TnxOwned<TnxSqlStatementBlock> FHandler;
  TnxOwned<TnxSqlCondExp> FCatchPhrase;
};

class TnxSqlTRY : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlTRY() override;

  TnxSqlStatementBlock* ProtectedBlock() const { return FProtectedBlock.get(); }
  // Takes aBlock over.
  void SetProtectedBlock(TnxSqlStatementBlock* aBlock);
  // Appends a CATCH part made under this statement, taking both over.
  TnxSqlCatchBlock* AddCatchBlock(TnxSqlCondExp* aPhrase, TnxSqlStatementBlock* aHandler);
  TnxSqlCatchBlock* GetCatchBlock(std::int32_t Index) const { return FCatchBlocks.at(std::size_t(Index)).get(); }
  std::int32_t CatchBlockCount() const { return std::int32_t(FCatchBlocks.size()); }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  // Checks that every CATCH condition is Boolean.
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  // Runs aBlock in a fresh main-block scope.
  TnxResult RunBlock(TnxSqlStatementBlock* aBlock, TnxSqlContext* Context, bool& aLiveResult,
                     TnxAbstractCursor*& aCursor, std::int32_t& RecordsRead, std::int32_t& RowsAffected);

  TnxOwned<TnxSqlStatementBlock> FProtectedBlock;
  std::vector<TnxOwned<TnxSqlCatchBlock>> FCatchBlocks;
};

// SIGNAL expression: raises EnxSqlSignalException with the value's text.
class TnxSqlTHROW : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlTHROW() override;

  // Takes aValue over.
  void SetExceptionTextExp(TnxSqlSimpleExpression* aValue);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlSimpleExpression> FExceptionTextExp;
};

// ASSERT TABLE a = TABLE b [IGNORE ORDER]; failures are EnxSqlTestException
// without an error code.
class TnxSqlAssertion : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  void SetTableName1(PTokenRecord aToken) { FTableName1.Tok = aToken; }
  nxString TableName1Str() const;
  void SetTableName1Str(const nxString& aValue);
  void SetTableName2(PTokenRecord aToken) { FTableName2.Tok = aToken; }
  nxString TableName2Str() const;
  void SetIgnoreOrder(bool aValue) { FIgnoreOrder = aValue; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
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
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

 private:
  TnxSqlNameRef FTableName1;
  TnxSqlNameRef FTableName2;
  bool FIgnoreOrder = false;
};

// Counted start-up: registers the module's node classes in their fixed
// order; finalisation removes them.
void nxsqlTestInitialize();
void nxsqlTestFinalize();
