// The tree builder of INSERT and of the transaction statements (statement
// codes 0, 19, 20 and 21).
//
// Consecutive INSERT ... VALUES statements are never merged into one node:
// each statement keeps its own implicit transaction and its own count.
#include "nxSQLBuildInt.h"
#include "nxSQLBuildQuery.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlDataManip.h"

namespace {

PTokenRecord dmReadName(TSqlStepReader& aSteps) { return nxSqlReadName(aSteps); }

// START TRANSACTION [ SERIALIZABLE | SNAPSHOT ]
TnxSqlRootNode* buildStartTransaction(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  aSteps.Token();
  aSteps.Token();
  bool snapshot = false;
  if (aSteps.Option()) {
    snapshot = aSteps.Alternative() == 1;
    aSteps.Token();
  }
  auto* node = platform::create<TnxSqlBeginTransaction>(aBuilder.ParentNode(aFrame));
  node->SetSnapshot(snapshot);
  return node;
}

// COMMIT [ WORK ] and ROLLBACK [ WORK ]
template <class T>
TnxSqlRootNode* buildEndTransaction(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  aSteps.Token();
  if (aSteps.Option()) aSteps.Token();
  return platform::create<T>(aBuilder.ParentNode(aFrame));
}

// The column list is the node of the query builder's rule ColumnNameList.
TnxSqlNodeList* dmReadColumnList(TSqlStepReader& aSteps) {
  TnxSqlNode* n = aSteps.Node();
  if (n && n->is<TnxSqlNodeList>()) return static_cast<TnxSqlNodeList*>(n);
  platform::TObject::free(n);
  throw EnxInternalSQLException(u"Invalid build record in rule InsertStatement");
}

// INSERT INTO Name [ '.' Name ]
//   ( DEFAULT VALUES | [ '(' ColumnNameList ')' ] ( ValuesClause | TableExp ) )
// The node is made when the rule begins, so the nodes of its column list,
// VALUES rows and query are made with it as their parent.
void insertEnter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  aFrame.Node = platform::create<TnxSqlINSERT>(aBuilder.ParentNode(aFrame));
}

TnxSqlNode* insertLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  auto* node = static_cast<TnxSqlINSERT*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  r.Token();
  r.Token();
  PTokenRecord first = dmReadName(r);
  if (r.Option()) {
    r.Token();
    node->SetDatabaseName(first);
    node->SetTableName(dmReadName(r));
  } else {
    node->SetTableName(first);
  }
  if (r.Alternative() == 0) {
    r.Token();
    r.Token();
    node->SetDefaultValues(true);
  } else {
    if (r.Option()) {
      r.Token();
      node->SetInsertColumnList(dmReadColumnList(r));
      r.Token();
    }
    // The VALUES rows (rule ValuesClause), the column list and the query
    // (rule TableExp) are the nodes of the query builder's rules.
    const bool values = r.Alternative() == 0;
    if (r.PeekKind() != TSqlStepKind::Node)
      throw EnxInternalSQLException(values ? u"No tree builder for the VALUES rows of INSERT"
                                           : u"No tree builder for the query of INSERT");
    if (values)
      node->SetValueListList(r.Node());
    else
      node->SetTableExp(r.Node());
  }
  aFrame.Node = nullptr;
  return node;
}

// Statement code 0: the node of the InsertStatement rule.
TnxSqlRootNode* buildInsert(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& aSteps) {
  TnxSqlNode* n = aSteps.Node();
  if (n && !n->is<TnxSqlINSERT>()) {
    platform::TObject::free(n);
    throw EnxInternalSQLException(u"Invalid build record in rule InsertStatement");
  }
  return static_cast<TnxSqlRootNode*>(n);
}

TnxUseCount gDataManipBuildUseCount{0};

constexpr TnxModuleDependency kDataManipBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxSQLBuildQueryInitialize, nxSQLBuildQueryFinalize},
    {nxsqlDataManipInitialize, nxsqlDataManipFinalize},
};

constexpr std::int32_t kInsertCode = 0;
constexpr std::int32_t kStartTransactionCode = 19;
constexpr std::int32_t kCommitCode = 20;
constexpr std::int32_t kRollbackCode = 21;

}  // namespace

void nxSQLBuildDataManipInitialize() {
  nxUseCountStart(gDataManipBuildUseCount, kDataManipBuildDependencies, [] {
    nxSqlRegisterRuleBuilder("InsertStatement", {insertEnter, nullptr, insertLeave});
    nxSqlRegisterStatementBuilder(kInsertCode, buildInsert);
    nxSqlRegisterStatementBuilder(kStartTransactionCode, buildStartTransaction);
    nxSqlRegisterStatementBuilder(kCommitCode, buildEndTransaction<TnxSqlCommitTransaction>);
    nxSqlRegisterStatementBuilder(kRollbackCode, buildEndTransaction<TnxSqlRollbackTransaction>);
  });
}

void nxSQLBuildDataManipFinalize() {
  nxUseCountFinish(gDataManipBuildUseCount, kDataManipBuildDependencies, [] {
    nxSqlUnregisterRuleBuilder("InsertStatement");
    for (std::int32_t code : {kInsertCode, kStartTransactionCode, kCommitCode, kRollbackCode})
      nxSqlUnregisterStatementBuilder(code);
  });
}
