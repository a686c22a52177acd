/*
 * CREATE VIEW checks its query and stores the whole statement node as a stream in the database's
 * routine dictionary, and nxSqlLoadView reads that node back and turns it into a table. Loading
 * holds the dictionary lock throughout and puts the view on a per-thread loading list so that a
 * view reached again during its own load fails as circular. The stored node is then given the
 * database, simplified until nothing changes, and materialised, and its columns are renamed when a
 * column list was given. DROP VIEW refuses to drop a view that any trigger, function, procedure,
 * view or table refers to. Start-up registers the two node classes and installs the loader hook,
 * and finalisation undoes this in reverse.
 */
#include "nxsqlViews.h"

#include <vector>

#include "nxllLockedFuncs.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExp.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEVIEW, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPVIEW, TnxSqlDROP)

namespace {

// Whether any FROM item inside aExp names a "#" temporary table.
bool vwRefersToTemp(TnxSqlTableExp& aExp) {
  bool found = false;
  // The walk includes nested nodes, so a temporary table inside a subquery also counts. It does
  // not stop at the first match.
  aExp.Traverse(
      [&found](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* ref = platform::objectAs<TnxSqlTableRef>(aNode))
          if (ref->RefersToTemp()) found = true;
      },
      nullptr, true);
  return found;
}

// Whether aExp holds a "?" parameter marker.
bool vwHasParameterMarker(TnxSqlTableExp& aExp) {
  bool found = false;
  aExp.Traverse(
      [&found](TnxSqlNode* aNode, platform::TObject*) {
        // Any TnxSqlFacParm node counts, however deeply it is nested.
        if (aNode->is<TnxSqlFacParm>()) found = true;
      },
      nullptr, true);
  return found;
}

// Gives one name per list item, in list order. A TnxSqlInsertItem gives its column name and any
// other node gives its text. For example, a list (a, b) gives {"a", "b"}.
std::vector<nxString> vwColumnNames(const TnxSqlNodeList& aList) {
  std::vector<nxString> names;
  for (std::int32_t i = 0; i < aList.Count(); ++i) {
    TnxSqlNode* item = aList.GetItem(i);
    if (auto* column = platform::objectAs<TnxSqlInsertItem>(item))
      names.push_back(column->ColumnNameStr());
    else
      names.push_back(item->ToString());
  }
  return names;
}

// The views this thread is loading, innermost last: a view met again while
// it loads is defined over itself.
struct VwLoading {
  TnxSqlDatabaseProxy* Database;
  nxString Name;
};
// Each thread has its own list, so two threads loading the same view at the same time are not
// taken for a cycle.
thread_local std::vector<VwLoading> tVwLoading;

[[noreturn]] void vwCircular(const nxString& aViewName) {
  throw EnxInternalSQLException(u"View \"%s\" is circularly defined", {aViewName});
}

// Holds aViewName on the loading list while the view loads.
class VwLoadingMark {
 public:
  // The view is rejected before it is pushed, so a throwing constructor leaves the list unchanged.
  // For example, if A is defined over B and B over A, loading A pushes A, loading B pushes B, and
  // meeting A again throws.
  VwLoadingMark(TnxSqlDatabaseProxy* aDatabase, const nxString& aViewName) {
    for (const VwLoading& v : tVwLoading)
      if (v.Database == aDatabase && nxCompareText(v.Name, aViewName) == 0) vwCircular(aViewName);
    tVwLoading.push_back({aDatabase, aViewName});
  }
  // This pops the last entry, which is correct because marks live in nested scopes and are
  // destroyed in the reverse order of their creation.
  ~VwLoadingMark() { tVwLoading.pop_back(); }
  VwLoadingMark(const VwLoadingMark&) = delete;
  VwLoadingMark& operator=(const VwLoadingMark&) = delete;
};

// Frees the stream of a view load on every exit.
struct VwLoadEnd {
  TnxSqlPSMDictionary& Dictionary;
  TnxMemoryStream* Stream;
  // Ends the load with the stream even when reading or materialising throws.
  ~VwLoadEnd() { Dictionary.ViewLoadEnd(Stream); }
};

}  // namespace

// ---------------------------------------------------------------- CREATE VIEW

TnxSqlCREATEVIEW::~TnxSqlCREATEVIEW() = default;

void TnxSqlCREATEVIEW::SetColumnList(TnxSqlNodeList* aList) { FColumnList.reset(aList); }
void TnxSqlCREATEVIEW::SetTableExp(TnxSqlTableExp* aExp) { FTableExp.reset(aExp); }

// Without a query only the view itself gets the database.
void TnxSqlCREATEVIEW::PropagateDatabase(TnxSqlDatabaseProxy* aDatabase) {
  SetDatabase(aDatabase);
  if (!FTableExp) return;
  FTableExp->Traverse(
      [aDatabase](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* root = platform::objectAs<TnxSqlRootNode>(aNode)) root->SetDatabase(aDatabase);
      },
      nullptr, true);
}

void TnxSqlCREATEVIEW::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCREATEVIEW>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlCREATE::Assign(Source);
  FViewName = s->FViewName;
  FDatabaseName = s->FDatabaseName;
  // Children are cloned with this node as their parent, so the copy owns separate nodes, and a
  // null child stays null.
  FColumnList.reset(s->FColumnList ? static_cast<TnxSqlNodeList*>(s->FColumnList->Clone(this)) : nullptr);
  FTableExp.reset(s->FTableExp ? static_cast<TnxSqlTableExp*>(s->FTableExp->Clone(this)) : nullptr);
}

TnxSqlNode* TnxSqlCREATEVIEW::Clone(TnxSqlNode* AParent) const { return nxSqlNewCopy(*this, AParent); }

bool TnxSqlCREATEVIEW::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCREATEVIEW>(ANode);
  // The description and the source text take no part in equality.
  return o && platform::sameTextAscii(FViewName.Get(), o->FViewName.Get()) &&
         platform::sameTextAscii(FDatabaseName.Get(), o->FDatabaseName.Get()) &&
         TnxSqlNodeList::Identical(FColumnList.get(), o->FColumnList.get()) &&
         NodesIdentical(FTableExp.get(), o->FTableExp.get());
}

void TnxSqlCREATEVIEW::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(FViewName.Get());
  nxString database = FDatabaseName.Get();
  // An empty database name is written as the proxy's default database, so the stored view stays
  // tied to the database in use when it was created.
  if (database.empty() && Database()) database = Database()->DefaultDatabaseStr();
  Stream.WriteLString(database);
  Stream.WriteNodeOpt(FColumnList.get());
  Stream.WriteNode(FTableExp.get());
  Stream.WriteWString(FDescription.Get());
}

void TnxSqlCREATEVIEW::LoadFromStream(TnxSqlPSMReader& Stream) {
  FViewName.Set(Stream.ReadLString());
  FDatabaseName.Set(Stream.ReadLString());
  TnxSqlNode* list = Stream.ReadNodeOpt(this);
  // A node of the wrong class is freed before the throw, because nothing else owns it yet.
  if (list && !list->is<TnxSqlNodeList>()) {
    platform::TObject::free(list);
    throw EnxInternalSQLException(u"Invalid node stream: unexpected node class");
  }
  FColumnList.reset(static_cast<TnxSqlNodeList*>(list));
  TnxSqlNode* query = Stream.ReadNode(this);
  if (!query->is<TnxSqlTableExp>()) {
    platform::TObject::free(query);
    throw EnxInternalSQLException(u"Invalid node stream: unexpected node class");
  }
  FTableExp.reset(static_cast<TnxSqlTableExp*>(query));
  FDescription.Set(Stream.ReadWString());
}

nxString TnxSqlCREATEVIEW::ToString() const {
  nxString s = u"VIEW " + FViewName.Get();
  // The result is "VIEW " + name, then "(" + column list text + ")" if there is a list, then " AS
  // " + query text.
  if (FColumnList) {
    // Appended piecewise: GCC 12 warns falsely on u"(" + a temporary.
    s += u'(';
    s += FColumnList->ToString();
    s += u')';
  }
  s += u" AS ";
  if (FTableExp) s += FTableExp->ToString();
  return s;
}

bool TnxSqlCREATEVIEW::RefersTo(const nxString& aTableName) { return FTableExp && FTableExp->RefersTo(aTableName); }
bool TnxSqlCREATEVIEW::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FTableExp && FTableExp->RefersTo2(aTableName, aColumnName);
}
bool TnxSqlCREATEVIEW::Simplify(TnxSqlContext* Context) { return FTableExp && FTableExp->Simplify(Context); }
void TnxSqlCREATEVIEW::Unbind() {
  if (FTableExp) FTableExp->Unbind();
}

TnxResult TnxSqlCREATEVIEW::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                    std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"CREATE VIEW");
  TnxSqlDatabaseProxy& database = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  const nxString name = FViewName.Get();
  // A table of the same name blocks creation, because view names and table names would clash on
  // lookup.
  if (database.TableExists(name, nxString()))
    throw EnxInternalSQLException(u"Error%s: A table named \"%s\" already exists in this database",
                                  {platform::FormatArg(ViewNameLocation()), platform::FormatArg(name)});
  // A query that names the view itself would recurse on every load, so it is refused here with the
  // same error the loader raises.
  if (FTableExp && FTableExp->RefersTo(name)) vwCircular(name);
  if (FTableExp && vwRefersToTemp(*FTableExp))
    throw EnxInternalSQLException(u"Views on temporary tables are not supported");
  // What a marker would stand for when the view is read is not defined.
  if (FTableExp && vwHasParameterMarker(*FTableExp))
    throw EnxInternalSQLException(u"Parameters are not allowed in a view definition");
  // The whole statement node is stored, including its column list and description.
  nxSqlStoreView(database, name, FDescription.Get(), *this, FSource);
  return 0;
}

// ---------------------------------------------------------------- DROP VIEW

void TnxSqlDROPVIEW::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlDROPVIEW>(&Source);
  if (!s) ErrorNotCompatible(Source);
  TnxSqlDROP::Assign(Source);
  FCheckExists = s->FCheckExists;
  FViewName = s->FViewName;
  FDatabaseName = s->FDatabaseName;
}

TnxSqlNode* TnxSqlDROPVIEW::Clone(TnxSqlNode* AParent) const { return nxSqlNewCopy(*this, AParent); }

bool TnxSqlDROPVIEW::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlDROPVIEW>(ANode);
  return o && FCheckExists == o->FCheckExists && platform::sameTextAscii(FViewName.Get(), o->FViewName.Get()) &&
         platform::sameTextAscii(FDatabaseName.Get(), o->FDatabaseName.Get());
}

void TnxSqlDROPVIEW::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(FViewName.Get());
  Stream.WriteLString(FDatabaseName.Get());
  Stream.WriteBool(FCheckExists);
}

void TnxSqlDROPVIEW::LoadFromStream(TnxSqlPSMReader& Stream) {
  FViewName.Set(Stream.ReadLString());
  FDatabaseName.Set(Stream.ReadLString());
  FCheckExists = Stream.ReadBool();
}

nxString TnxSqlDROPVIEW::ToString() const {
  nxString s = u"DROP VIEW " + FViewName.Get();
  // " IF EXISTS" is appended after the name, for example "DROP VIEW V IF EXISTS".
  if (FCheckExists) s += u" IF EXISTS";
  return s;
}

TnxResult TnxSqlDROPVIEW::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) {
  nxsqlDataDefCheckProcessing(u"DROP VIEW");
  TnxSqlDatabaseProxy& database = nxsqlDataDefTarget(*this, Context, FDatabaseName.Get());
  TnxSqlPSMDictionary* dictionary = database.PsmDictionary();
  if (!dictionary) throw EnxInternalSQLException(u"No view table is available for this database");
  TnxSqlPSMLock lock(*dictionary);
  const nxString name = FViewName.Get();
  // With IF EXISTS a missing view is not an error and the statement returns 0.
  if (!dictionary->ViewExists(name)) {
    if (FCheckExists) return 0;
    throw EnxInternalSQLException(u"Unknown view:\"%s\"", {platform::FormatArg(name)});
  }
  // Always throws. For example, a trigger T that uses view V gives "...referred to from the
  // trigger "T"".
  auto refused = [&name](const char16_t* aKind, const nxString& aReferrer) {
    throw EnxInternalSQLException(nxString(u"The view \"%s\" cannot be dropped. It is referred to from ") + aKind +
                                      u" \"%s\"",
                                  {platform::FormatArg(name), platform::FormatArg(aReferrer)});
  };
  nxString referrer;
  {
    // Takes the same dictionary lock a second time on this thread, which the dictionary's
    // re-entrant lock allows.
    TnxSqlPSMLock nested(*dictionary);
    if (dictionary->AnyTriggerRefersTo(name, referrer)) refused(u"the trigger", referrer);
    if (dictionary->AnyFunctionRefersTo(name, referrer)) refused(u"the user-defined function", referrer);
    if (dictionary->AnyProcedureRefersTo(name, referrer)) refused(u"the stored procedure", referrer);
    if (dictionary->AnyViewRefersTo(name, referrer)) refused(u"the view", referrer);
  }
  // Only the first referrer found is reported, with triggers checked first and tables last.
  if (database.AnyTableRefersTo(name, referrer)) refused(u"The table", referrer);
  // Runs only after every reference check has passed, and still under the outer lock.
  dictionary->ViewDrop(name);
  return 0;
}

// ---------------------------------------------------------------- storing and loading

void nxSqlStoreView(TnxSqlDatabaseProxy& aDatabase, const nxString& aViewName, const nxString& aDescription,
                    const TnxSqlCREATEVIEW& aView, const nxString& aSource) {
  TnxSqlPSMDictionary* dictionary = aDatabase.PsmDictionary();
  if (!dictionary) throw EnxInternalSQLException(u"No view table is available for this database");
  TnxSqlPSMLock lock(*dictionary);
  // If writing fails, the stream is freed here and the exception is passed on. On success it goes
  // to ViewAddEnd and is not freed here.
  TnxMemoryStream* stream = dictionary->ViewAddBegin(aViewName);
  try {
    TnxSqlPSMWriter writer(*stream);
    writer.WriteNode(&aView);
  } catch (...) {
    platform::TObject::free(stream);
    throw;
  }
  dictionary->ViewAddEnd(aViewName, aDescription, aSource, stream);
}

TnxOwned<TnxSqlTableProxy> nxSqlLoadView(TnxSqlNode* aParent, TnxSqlContext* aContext, const nxString& aViewName,
                                         TnxSqlDatabaseProxy* aDatabase, bool aRows) {
  TnxSqlPSMDictionary* dictionary = aDatabase ? aDatabase->PsmDictionary() : nullptr;
  // Returns null when the database is null, has no dictionary, or has no such view.
  if (!dictionary) return nullptr;
  // Held until the table is made: the view's query runs under it.
  TnxSqlPSMLock lock(*dictionary);
  if (!dictionary->ViewExists(aViewName)) return nullptr;
  // The mark is set only after the view is known to exist and before its stream is read. Locals
  // are destroyed in reverse order, so the load ends first, then the nesting level and the mark,
  // and the lock is released last.
  VwLoadingMark loading(aDatabase, aViewName);
  TnxSqlNestingLevel level(u"view " + aViewName);
  VwLoadEnd loadEnd{*dictionary, dictionary->ViewLoadBegin(aViewName)};
  TnxOwned<TnxSqlNode> node;
  {
    TnxSqlPSMReader reader(*loadEnd.Stream);
    // The reader is scoped so it is finished before the node is used.
    node.reset(reader.ReadNode(aParent));
  }
  auto* view = platform::objectAs<TnxSqlCREATEVIEW>(node.get());
  // Rejects a stream that holds another class, or a view without a query.
  if (!view || !view->TableExp()) throw EnxInternalSQLException(u"Invalid class typecast");
  if (aParent && aParent->VerboseLogging()) aParent->LogVerbose(u"View definition:" + view->ToString());
  view->PropagateDatabase(aDatabase);
  // Simplify runs again as long as it reports a change, because one pass can make another
  // possible.
  while (view->Simplify(aContext)) {
  }
  TnxOwned<TnxSqlTableProxy> table;
  std::int64_t estimate = -1;
  {
    TnxSqlNodeUse use(*view->TableExp());
    TnxSqlTableProxy* result = view->TableExp()->GetResultTable(aContext, aRows);
    if (!result) throw EnxInternalSQLException(u"The query of view \"%s\" gave no result table", {aViewName});
    // The result table is duplicated so the returned table belongs to this reference. The view
    // node it came from is freed when this function returns.
    table.reset(result->Duplicate());
    // The estimate is taken only when no rows are made; otherwise it stays -1 and is not used.
    if (!aRows) estimate = nxSqlEstimatedRows(view->TableExp());
  }
  if (TnxSqlNodeList* columns = view->ColumnList()) {
    // For example, a view declared with columns (a, b) over a query that yields three fields fails
    // here.
    if (table->FieldCount() != columns->Count())
      throw EnxInternalSQLException(
          u"Mismatch between the number of column in the view definition and in the source table expression");
    // The renamed table replaces the previous one.
    table.reset(table->RenameColumns(vwColumnNames(*columns), true, aRows));
  }
  // Planned before its rows are made, in print and run alike.
  if (!aRows) table->SetPlanRecordCount(estimate);
  return table;
}

// ---------------------------------------------------------------- start-up

namespace {

TnxUseCount gViewsUseCount{0};

constexpr TnxModuleDependency kViewsDependencies[] = {
    {nxsqlTableExpInitialize, nxsqlTableExpFinalize},
};

}  // namespace

void nxsqlViewsInitialize() {
  // Registration runs through the use counter, after the table-expression module has been started.
  nxUseCountStart(gViewsUseCount, kViewsDependencies, [] {
    RegisterSqlNodeClass(TnxSqlCREATEVIEW::staticClassInfo());
    RegisterSqlNodeClass(TnxSqlDROPVIEW::staticClassInfo());
    nxSqlLibraryHooks().ViewLoader = nxSqlLoadView;
  });
}

void nxsqlViewsFinalize() {
  nxUseCountFinish(gViewsUseCount, kViewsDependencies, [] {
    // The hook is cleared first, and the classes are then removed in the reverse order of their
    // registration.
    nxSqlLibraryHooks().ViewLoader = nullptr;
    UnregisterSqlNodeClass(TnxSqlDROPVIEW::staticClassInfo());
    UnregisterSqlNodeClass(TnxSqlCREATEVIEW::staticClassInfo());
  });
}
