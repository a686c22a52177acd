// The transaction statements, the implicit transaction guard and the start-up
// of the module. INSERT is in nxsqlDataManipInsert.cpp.
#include "nxsqlDataManip.h"

#include "nxllLockedFuncs.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlDataManipInt.h"
#include "nxsqlProxiesDatabase.h"

// Executes the transaction statements START TRANSACTION, COMMIT and ROLLBACK against the database
// proxy's single explicit-transaction mark, and provides the guard that data-change statements use
// for their implicit nested level. Every statement finds its database through
// nxsqlStatementDatabase: the node's own proxy first, then the context's. START sets the mark only
// after the engine has opened the transaction. COMMIT and ROLLBACK refuse to run without the mark
// and clear it only after the engine call returns. Module start-up registers the node classes in a
// fixed order and unregisters them in reverse.
NX_SQL_NODE_CLASS_IMPL(TnxSqlBeginTransaction, TnxSqlRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlEndTransaction, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCommitTransaction, TnxSqlEndTransaction)
NX_SQL_NODE_CLASS_IMPL(TnxSqlRollbackTransaction, TnxSqlEndTransaction)

// ---------------------------------------------------------------- implicit transaction

TnxSqlImplicitTransaction::~TnxSqlImplicitTransaction() {
  // A guard that never started, or that was committed, leaves the database alone.
  if (!itActive) return;
  try {
    // An abort raised here is swallowed, because the destructor may be running while the
    // statement's own exception unwinds.
    itDatabase.AbortTransaction();
  } catch (...) {  // the statement's own failure is the one to report
  }
}

TnxResult TnxSqlImplicitTransaction::Start(std::span<TnxSqlTableProxy* const> aTables) {
  // The level is marked active only on a zero result, so a level that failed to start is never
  // aborted by the destructor.
  const TnxResult result = itDatabase.StartTransaction(aTables, true, true, false, false, false);
  itActive = result == 0;
  return result;
}

void TnxSqlImplicitTransaction::Commit() {
  // The mark is cleared before committing: if Commit raises, the destructor then skips the abort.
  itActive = false;  // a failing commit has ended the level on the server's side too
  itDatabase.Commit();
}

TnxSqlDatabaseProxy& nxsqlStatementDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  // The node's own binding wins. The context's proxy is used only when the node has none, and
  // having neither raises.
  TnxSqlDatabaseProxy* proxy = aNode.Database();
  if (!proxy && aContext) proxy = aContext->DatabaseProxy();
  if (!proxy) throw EnxInternalSQLException(u"Statement is not bound to a database");
  return *proxy;
}

// ---------------------------------------------------------------- START TRANSACTION

void TnxSqlBeginTransaction::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlBeginTransaction>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  // The snapshot flag is the only field of its own, so it is copied after the base part.
  fSnapshot = source->fSnapshot;
}

TnxSqlNode* TnxSqlBeginTransaction::Clone(TnxSqlNode* AParent) const {
  return nxsqlCloneNode<TnxSqlBeginTransaction>(*this, AParent);
}

bool TnxSqlBeginTransaction::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlBeginTransaction>(ANode);
  // A null node or a node of another class compares unequal. Two START nodes differ only in the
  // snapshot flag.
  return other && other->fSnapshot == fSnapshot;
}

void TnxSqlBeginTransaction::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteBool(fSnapshot); }

void TnxSqlBeginTransaction::LoadFromStream(TnxSqlPSMReader& Stream) {
  // Version 1 streams carry no flag, so those nodes load as non-snapshot transactions.
  fSnapshot = Stream.Version() >= 2 ? Stream.ReadBool() : false;
}

TnxResult TnxSqlBeginTransaction::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                          std::int32_t&) {
  // The statement's boundary: a transaction that did not start answers
  // its code.
  return nxsqlAnswerCode([&] {
    TnxSqlDatabaseProxy& database = nxsqlStatementDatabase(*this, Context);
    // Only one explicit transaction may be open per proxy. A second START is refused before the
    // engine is asked.
    if (database.ExplicitTransInProgress())
      throw EnxInternalSQLException(
          u"Explicit transaction already in progress - nested transactions are not supported");
    // The mark is set only after the start succeeded, so a refused start leaves no explicit
    // transaction recorded.
    nxsqlCheckResult(database.StartTransaction(fSnapshot, false, false, false));
    database.SetExplicitTransInProgress(true);
  });
}

// ---------------------------------------------------------------- COMMIT and ROLLBACK

namespace {

void requireExplicitTransaction(const TnxSqlDatabaseProxy& aDatabase) {
  if (!aDatabase.ExplicitTransInProgress())
    throw EnxInternalSQLException(u"No explicit transaction is currently in progress");
}

}  // namespace

void TnxSqlEndTransaction::Assign(const TnxSqlNode& Source) {
  // COMMIT and ROLLBACK do not take each other's place.
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  // Neither subclass has fields, so the base part is all there is to copy.
  TnxSqlRootNode::Assign(Source);
}

bool TnxSqlEndTransaction::Equals(const TnxSqlNode* ANode) const {
  // Equality is purely by exact class, so COMMIT never equals ROLLBACK.
  return ANode && &ANode->classInfo() == &classInfo();
}

TnxSqlNode* TnxSqlCommitTransaction::Clone(TnxSqlNode* AParent) const {
  return nxsqlCloneNode<TnxSqlCommitTransaction>(*this, AParent);
}

TnxResult TnxSqlCommitTransaction::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                           std::int32_t&) {
  // Unlike ROLLBACK, COMMIT is refused in no-processing mode. Its failures are not wrapped in
  // nxsqlAnswerCode and pass on as exceptions.
  if (NoProcessingCount > 0) throw EnxInternalSQLException(u"COMMIT not supported in no processing mode");
  TnxSqlDatabaseProxy& database = nxsqlStatementDatabase(*this, Context);
  requireExplicitTransaction(database);
  database.Commit();  // a failing commit raises and leaves the mark set
  database.SetExplicitTransInProgress(false);
  return 0;
}

TnxSqlNode* TnxSqlRollbackTransaction::Clone(TnxSqlNode* AParent) const {
  return nxsqlCloneNode<TnxSqlRollbackTransaction>(*this, AParent);
}

TnxResult TnxSqlRollbackTransaction::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                             std::int32_t&) {
  TnxSqlDatabaseProxy& database = nxsqlStatementDatabase(*this, Context);
  requireExplicitTransaction(database);
  // The mark is cleared only after the abort returns. An abort that raises leaves it set.
  database.AbortTransaction();
  database.SetExplicitTransInProgress(false);
  return 0;
}

// ---------------------------------------------------------------- start-up

namespace {

// In the order node streams and the registry expect them.
const platform::ClassInfo* dataManipClasses[] = {
    &TnxSqlINSERT::staticClassInfo(),
    &TnxSqlBeginTransaction::staticClassInfo(),
    &TnxSqlCommitTransaction::staticClassInfo(),
    &TnxSqlRollbackTransaction::staticClassInfo(),
    &TnxSqlUpdateItem::staticClassInfo(),
    &TnxSqlUpdateList::staticClassInfo(),
    &TnxSqlDELETE::staticClassInfo(),
    &TnxSqlUPDATE::staticClassInfo(),
};

// The counter shared by nxUseCountStart and nxUseCountFinish, so that only the counted start and
// finish run the registration lambdas.
TnxUseCount gDataManipUseCount{0};

// The base module is a dependency started and finished together with this one.
constexpr TnxModuleDependency kDataManipDependencies[] = {
    {nxsqlBaseInitialize, nxsqlBaseFinalize},
};

}  // namespace

void nxsqlDataManipInitialize() {
  nxUseCountStart(gDataManipUseCount, kDataManipDependencies, [] {
    for (const platform::ClassInfo* c : dataManipClasses) RegisterSqlNodeClass(*c);
  });
}

void nxsqlDataManipFinalize() {
  nxUseCountFinish(gDataManipUseCount, kDataManipDependencies, [] {
    // Unregistering walks the array backwards, undoing the registration order.
    for (auto it = std::rbegin(dataManipClasses); it != std::rend(dataManipClasses); ++it)
      UnregisterSqlNodeClass(**it);
  });
}
