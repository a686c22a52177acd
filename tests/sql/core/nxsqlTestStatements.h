// Statement nodes for the tests of root nodes and blocks: a statement that
// records its calls in a journal, returns a chosen result, raises on demand,
// answers the DDL and unbinding questions, reports chosen counts and can
// insert a row through a table proxy; START TRANSACTION, COMMIT and ROLLBACK
// stand-ins; and a column reference that takes a table name. The lock-node
// tests use the real SELECT and table expression of the query module.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxsdValidationEngine.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlBaseStream.h"

namespace sqlstmt {

// What the test statements did, in order ("exec a", "bind a", "unbind a").
std::vector<std::string>& journal();

class TTestStatement : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TTestStatement() override;

  // A new statement named aName appended to aBlock.
  template <class T = TTestStatement>
  static T* AddTo(TnxSqlStatementBlock* aBlock, const std::string& aName) {
    auto* s = platform::create<T>(aBlock);
    s->Name = aName;
    aBlock->AddStatement(s);
    return s;
  }
  template <class T = TTestStatement>
  T* AddChild(const std::string& aName) {
    auto* s = platform::create<T>(this);
    s->Name = aName;
    Kids.push_back(s);
    return s;
  }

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
  bool IsDDLStatement() const override { return DDL; }
  bool NeedsUnbinding() const override { return Unbinding; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;
  TnxSqlTriStateBool EvaluateWhere(TnxSqlContext*) override { return tsbTrue; }
  platform::Variant EvaluateFirst(TnxSqlContext*) override { return platform::Variant(std::int32_t(42)); }

  std::string Name;
  TnxResult Result = 0;
  bool Raise = false;
  bool DDL = false;
  bool Unbinding = false;
  std::int32_t ReadCount = 0;
  std::int32_t AffectedCount = 0;
  // Simplify answers True this many times, renaming the statement each time.
  std::int32_t Changes = 0;
  // When set, Execute inserts one row with this key into table InsertTable.
  nxString InsertTable;
  std::int32_t InsertKey = 0;
  // NoProcessingCount as Execute saw it.
  std::int32_t SeenNoProcessing = -1;
  std::vector<TnxSqlNode*> Kids;  // owned
};

// START TRANSACTION, COMMIT and ROLLBACK as the script block counts them;
// they run against the context's database proxy.
class TTestBegin : public TTestStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TTestStatement::TTestStatement;
  std::int32_t TransactionDepthChange() const override { return 1; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};
class TTestCommit : public TTestStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TTestStatement::TTestStatement;
  std::int32_t TransactionDepthChange() const override { return -1; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};
class TTestRollback : public TTestStatement {
  PL_CLASS_INFO_DECL()
 public:
  using TTestStatement::TTestStatement;
  std::int32_t TransactionDepthChange() const override { return -1; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
};

// A plain lock node (a query part that is not a statement).
class TTestLockPart : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLockNode::TnxSqlLockNode;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override { return ANode && ANode->is<TTestLockPart>(); }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u"part"; }
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
  std::string Name;
};

// A column reference: takes a table name when it has none.
class TTestColumn : public TTestLockPart, public InxSqlQualifiableColumn {
  PL_CLASS_INFO_DECL()
 public:
  using TTestLockPart::TTestLockPart;
  void QualifyColumn(const nxString& aTableName) override {
    if (TableName.empty()) TableName = aTableName;
  }
  nxString TableName;
};

// Registers the classes above (and starts the node module) for one suite.
void registerTestStatements();
void unregisterTestStatements();

// The message of the exception of type E that aCall raises ("" when none).
template <class E>
std::string errorOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

// The CHECK statement of the schema and metatable tests: "<column> <op>
// <number>", op > or <; a NULL column passes.
class TTestCheck : public TnxBaseSqlCheckStatement {
  PL_CLASS_INFO_DECL()
 public:
  TTestCheck(TnxFieldsDescriptor* aFieldsDescriptor, TnxFieldDescriptor* aFieldDescriptor, TnxAbstractCursor* aCursor,
             const nxString& aSqlText);

 protected:
  bool EvaluateCheck() override;

 private:
  std::int32_t handle_ = -1;
  std::string op_;
  std::int64_t limit_ = 0;
};

}  // namespace sqlstmt
