// The helpers the schema statements share and the start-up
// of the module. The nodes live in the family files: column definitions,
// constraints and index key columns (nxsqlDataDefElement.cpp), CREATE TABLE
// (nxsqlDataDefTable.cpp), CREATE INDEX and the DROP statements
// (nxsqlDataDefIndex.cpp) and ALTER TABLE (nxsqlDataDefAlter.cpp).
#include "nxsqlDataDef.h"

#include "nxllLockedFuncs.h"
#include "nxsqlDataDefAdmin.h"
#include "nxsqlDataDefInt.h"

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlDROP, TnxSqlDDLRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlALTER, TnxSqlDDLRootNode)

// ---------------------------------------------------------------- helpers

TnxSqlDatabaseProxy& nxsqlDataDefDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  // Uses the statement's own proxy when it has one, else the context's, and asks the context only
  // when one is passed. With neither, it raises instead of returning a null reference.
  TnxSqlDatabaseProxy* proxy = aNode.Database();
  if (!proxy && aContext) proxy = aContext->DatabaseProxy();
  if (!proxy) throw EnxInternalSQLException(u"Statement is not bound to a database");
  return *proxy;
}

TnxSqlDatabaseProxy& nxsqlDataDefTarget(const TnxSqlRootNode& aNode, TnxSqlContext* aContext, const nxString& aName) {
  // Resolving the statement's proxy first means an unbound statement raises before any database
  // lookup. An empty name selects the proxy's default database.
  TnxSqlDatabaseProxy& own = nxsqlDataDefDatabase(aNode, aContext);
  // A statement that names no database acts on the default one USE set.
  return *own.GetDatabase(aName.empty() ? own.DefaultDatabaseStr() : aName);
}

void nxsqlDataDefCheckProcessing(const char16_t* aStatement) {
  // Any count above zero refuses the statement. aStatement fills the %s, so "DROP TABLE" gives
  // "DROP TABLE not supported in no processing mode".
  if (NoProcessingCount > 0)
    throw EnxInternalSQLException(u"%s not supported in no processing mode", {platform::FormatArg(nxString(aStatement))});
}

TnxOwned<TnxSqlTableProxy> nxsqlDataDefOpen(TnxSqlDatabaseProxy& aDatabase, const nxString& aTable,
                                            TnxSqlOpenmode aMode) {
  // Opens by table name alone, passing empty strings for the other names. The caller owns the
  // returned proxy, which is empty when the table could not be opened.
  return TnxOwned<TnxSqlTableProxy>(aDatabase.TableByName(nxString(), aTable, nxString(), aMode, false, nxString()));
}

TnxOwned<TnxSqlTableProxy> nxsqlDataDefOpenOrFail(TnxSqlDatabaseProxy& aDatabase, const TnxSqlNameRef& aName,
                                                  TnxSqlOpenmode aMode) {
  TnxOwned<TnxSqlTableProxy> table = nxsqlDataDefOpen(aDatabase, aName.Get(), aMode);
  // A failed open reports through the positioned message when the name still holds its token; the
  // plain message follows.
  if (!table) {
    if (aName.Tok) TnxSqlNode::ErrorUnableToOpenTableAt(aName.Get(), aName.Tok);
    TnxSqlNode::ErrorUnableToOpenTable(aName.Get(), nxString());
  }
  return table;
}

bool nxsqlDataDefRoutineRefersTo(TnxSqlDatabaseProxy& aDatabase, const nxString& aTable, const nxString& aColumn,
                                 TnxSqlDependencyKind& aKind, nxString& aName) {
  TnxSqlPSMDictionary* dictionary = aDatabase.PsmDictionary();
  if (!dictionary) return false;
  // The dictionary lock is held for all four lookups and released on return. Without a dictionary
  // the result is false and aKind is left unchanged.
  TnxSqlPSMLock lock(*dictionary);
  const bool column = !aColumn.empty();
  // Triggers, then functions, procedures and views are tested. The first kind that refers to the
  // table stops the search, so aKind and aName describe only that one. A non-empty aColumn
  // switches each test to its column form.
  if (column ? dictionary->AnyTriggerRefersTo(aTable, aColumn, aName) : dictionary->AnyTriggerRefersTo(aTable, aName)) {
    aKind = dkTrigger;
    return true;
  }
  if (column ? dictionary->AnyFunctionRefersTo(aTable, aColumn, aName)
             : dictionary->AnyFunctionRefersTo(aTable, aName)) {
    aKind = dkFunction;
    return true;
  }
  if (column ? dictionary->AnyProcedureRefersTo(aTable, aColumn, aName)
             : dictionary->AnyProcedureRefersTo(aTable, aName)) {
    aKind = dkProcedure;
    return true;
  }
  if (column ? dictionary->AnyViewRefersTo(aTable, aColumn, aName) : dictionary->AnyViewRefersTo(aTable, aName)) {
    aKind = dkView;
    return true;
  }
  return false;
}

const char16_t* nxsqlDataDefKindText(TnxSqlDependencyKind aKind) {
  switch (aKind) {
    case dkTrigger:
      return u"trigger";
    case dkFunction:
      return u"user-defined function";
    case dkProcedure:
      return u"stored procedure";
    case dkView:
      return u"view";
  }
  // A kind outside the four cases gives empty text.
  return u"";
}

nxString nxsqlDataDefDetailIndexTable(const nxString& aIndexName) {
  // The table name is the text after the first '$' found at or after the prefix's length, so a '$'
  // inside the prefix is skipped. For prefix P, "P" + "x$Orders" gives "Orders". A name no longer
  // than the prefix, or one with no later '$', gives an empty string.
  const std::size_t start = std::char_traits<char16_t>::length(kSqlForeignKeyDetailIndex);
  if (aIndexName.size() <= start) return nxString();
  const std::size_t dollar = aIndexName.find(u'$', start);
  return dollar == nxString::npos ? nxString() : aIndexName.substr(dollar + 1);
}

// ---------------------------------------------------------------- start-up

namespace {

// In the order the node stream registry expects them.
const platform::ClassInfo* dataDefClasses[] = {
    &TnxSqlALTERTABLE::staticClassInfo(),     &TnxSqlCREATEINDEX::staticClassInfo(),
    &TnxSqlCREATETABLE::staticClassInfo(),    &TnxSqlDROPINDEX::staticClassInfo(),
    &TnxSqlDROPTABLE::staticClassInfo(),      &TnxSqlIndexElement::staticClassInfo(),
    &TnxSqlTableConstraint::staticClassInfo(), &TnxSqlTableElement::staticClassInfo(),
    &TnxSqlCloneName::staticClassInfo(),
};

TnxUseCount gDataDefUseCount{0};

constexpr TnxModuleDependency kDataDefDependencies[] = {
    {nxsqlBaseInitialize, nxsqlBaseFinalize},
};

}  // namespace

void nxsqlDataDefInitialize() {
  // The lambda registers the table node classes in array order, then the administration classes.
  // Finalize undoes this in reverse.
  nxUseCountStart(gDataDefUseCount, kDataDefDependencies, [] {
    for (const platform::ClassInfo* c : dataDefClasses) RegisterSqlNodeClass(*c);
    // The alias and user classes of the module, after the table classes.
    nxsqlDataDefRegisterAdminClasses();
  });
}

void nxsqlDataDefFinalize() {
  nxUseCountFinish(gDataDefUseCount, kDataDefDependencies, [] {
    // Teardown mirrors start-up: the administration classes are unregistered first, then the table
    // classes from the last array entry back to the first.
    nxsqlDataDefUnregisterAdminClasses();
    for (auto it = std::rbegin(dataDefClasses); it != std::rend(dataDefClasses); ++it)
      UnregisterSqlNodeClass(**it);
  });
}
