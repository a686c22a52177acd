// The tree builder of INSERT, UPDATE, DELETE and of the transaction
// statements (statement codes 0, 1, 2, 19, 20 and 21).
//
// Consecutive INSERT ... VALUES statements are never merged into one node:
// each statement keeps its own implicit transaction and its own count.
#include "nxSQLBuildInt.h"
#include "nxSQLBuildQuery.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlDataManip.h"
#include "nxsqlTableExp.h"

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

// A node of class T taken from the next Node step, else the build fails.
template <class T>
T* dmTake(TSqlStepReader& aSteps, const char16_t* aRule) {
  TnxSqlNode* n = aSteps.Node();
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  throw EnxInternalSQLException(u"Invalid build record in rule %s", {nxString(aRule)});
}

// UpdateItem = Name [ '.' Name ] '=' ( NULL | SimpleExpression | DEFAULT )
// Of a qualified name only the column's part counts.
void updateItemEnter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  aFrame.Node = platform::create<TnxSqlUpdateItem>(aBuilder.ParentNode(aFrame));
}

TnxSqlNode* updateItemLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  auto* item = static_cast<TnxSqlUpdateItem*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  PTokenRecord name = dmReadName(r);
  if (r.Option()) {
    r.Token();
    name = dmReadName(r);
  }
  item->SetColumnName(name);
  r.Token();
  switch (r.Alternative()) {
    case 0:
      r.Token();
      break;
    case 1:
      item->SetSimplex(dmTake<TnxSqlSimpleExpression>(r, u"UpdateItem"));
      break;
    default:
      r.Token();
      item->SetDefault(true);
      break;
  }
  aFrame.Node = nullptr;
  return item;
}

// UpdateList = { UpdateItem // ',' }+
void updateListEnter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  aFrame.Node = platform::create<TnxSqlUpdateList>(aBuilder.ParentNode(aFrame));
}

TnxSqlNode* updateListLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  auto* list = static_cast<TnxSqlUpdateList*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  if (r.Code() == 1) {
    for (;;) {
      list->Add(dmTake<TnxSqlUpdateItem>(r, u"UpdateList"));
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();  // the list's closing code
  }
  aFrame.Node = nullptr;
  return list;
}

// UPDATE TableRef SET UpdateList [ WHERE CondExp ] and
// DELETE FROM TableRef [ WHERE CondExp ]: the node is made when the rule
// begins, so its table reference, SET list and condition hang from it.
template <class T>
void searchedEnter(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  aFrame.Node = platform::create<T>(aBuilder.ParentNode(aFrame));
}

TnxSqlNode* updateLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  auto* node = static_cast<TnxSqlUPDATE*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  r.Token();
  node->SetTableRef(dmTake<TnxSqlTableRef>(r, u"UpdateStatement"));
  r.Token();
  node->SetUpdateList(dmTake<TnxSqlUpdateList>(r, u"UpdateStatement"));
  if (r.Option()) {
    r.Token();
    node->SetCondExpWhere(dmTake<TnxSqlCondExp>(r, u"UpdateStatement"));
  }
  aFrame.Node = nullptr;
  return node;
}

TnxSqlNode* deleteLeave(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame) {
  auto* node = static_cast<TnxSqlDELETE*>(aFrame.Node);
  TSqlStepReader r(aBuilder, aFrame);
  r.Token();
  r.Token();
  node->SetTableRef(dmTake<TnxSqlTableRef>(r, u"DeleteStatement"));
  if (r.Option()) {
    r.Token();
    node->SetCondExpWhere(dmTake<TnxSqlCondExp>(r, u"DeleteStatement"));
  }
  aFrame.Node = nullptr;
  return node;
}

// Statement codes 1 and 2: the node of the statement's rule.
template <class T>
TnxSqlRootNode* buildSearched(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& aSteps) {
  return dmTake<T>(aSteps, u"SqlStatement");
}

TnxUseCount gDataManipBuildUseCount{0};

constexpr TnxModuleDependency kDataManipBuildDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxSQLBuildQueryInitialize, nxSQLBuildQueryFinalize},
    {nxsqlDataManipInitialize, nxsqlDataManipFinalize},
};

constexpr std::int32_t kInsertCode = 0;
constexpr std::int32_t kUpdateCode = 1;
constexpr std::int32_t kDeleteCode = 2;
constexpr std::int32_t kStartTransactionCode = 19;
constexpr std::int32_t kCommitCode = 20;
constexpr std::int32_t kRollbackCode = 21;

}  // namespace

void nxSQLBuildDataManipInitialize() {
  nxUseCountStart(gDataManipBuildUseCount, kDataManipBuildDependencies, [] {
    nxSqlRegisterRuleBuilder("InsertStatement", {insertEnter, nullptr, insertLeave});
    nxSqlRegisterRuleBuilder("UpdateStatement", {searchedEnter<TnxSqlUPDATE>, nullptr, updateLeave});
    nxSqlRegisterRuleBuilder("UpdateList", {updateListEnter, nullptr, updateListLeave});
    nxSqlRegisterRuleBuilder("UpdateItem", {updateItemEnter, nullptr, updateItemLeave});
    nxSqlRegisterRuleBuilder("DeleteStatement", {searchedEnter<TnxSqlDELETE>, nullptr, deleteLeave});
    nxSqlRegisterStatementBuilder(kInsertCode, buildInsert);
    nxSqlRegisterStatementBuilder(kUpdateCode, buildSearched<TnxSqlUPDATE>);
    nxSqlRegisterStatementBuilder(kDeleteCode, buildSearched<TnxSqlDELETE>);
    nxSqlRegisterStatementBuilder(kStartTransactionCode, buildStartTransaction);
    nxSqlRegisterStatementBuilder(kCommitCode, buildEndTransaction<TnxSqlCommitTransaction>);
    nxSqlRegisterStatementBuilder(kRollbackCode, buildEndTransaction<TnxSqlRollbackTransaction>);
  });
}

void nxSQLBuildDataManipFinalize() {
  nxUseCountFinish(gDataManipBuildUseCount, kDataManipBuildDependencies, [] {
    for (const char* rule : {"InsertStatement", "UpdateStatement", "UpdateList", "UpdateItem", "DeleteStatement"})
      nxSqlUnregisterRuleBuilder(rule);
    for (std::int32_t code : {kInsertCode, kUpdateCode, kDeleteCode, kStartTransactionCode, kCommitCode, kRollbackCode})
      nxSqlUnregisterStatementBuilder(code);
  });
}
