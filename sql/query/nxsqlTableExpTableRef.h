// Table references: the FROM items of a query block (TnxSqlTableRef: a
// named table, a view, a nested table expression or TABLE(function)), the
// FROM list, and the SELECT's resolved FROM entries (TnxInternalTableRef),
// each with the table its rows come from and how they are renewed. Family of
// the module nxsqlTableExp (nxsqlTableExp.h).
//
// Ownership: a FROM item owns its arguments, its nested table expression,
// its column list and the function it calls; the table it opened it frees
// only while the table's owner is the item (a view's or a function's table),
// and it watches every held table through a destroy notification. A
// resolved FROM entry frees its table only when made with aTakeOwnership; it
// never owns the FROM item or the table expression it points at.
// Life: a FROM item holds its table from GetTable until Unbind; the view
// loader is installed by the view statements at start-up (null before).
// Node streams: the layout is given at each class; every count read is
// checked against what remains.
// Thread safety: a node tree is used by one thread at a time; the view
// loader is set once at start-up, before any statement runs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpValues.h"

class TnxSqlTableRef;
class TnxSqlTableExp;
class TnxSqlJoinTableExp;

// ---------------------------------------------------------------- resolved FROM entries

// How a FROM entry renews its rows before the next execution; empty when
// it never needs renewing.
using TnxSqlTableRefresher = std::function<void(TnxSqlContext* Context)>;

// One resolved FROM entry of a SELECT.
class TnxInternalTableRef : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // aTable (may be nil) stays its maker's: the entry only watches it.
  TnxInternalTableRef(const nxString& aDatabaseName, const nxString& aName, TnxSqlTableRef* aTableRef,
                      TnxSqlTableProxy* aTable, bool aUnnamed, TnxSqlTableRefresher aRefresh,
                      TnxSqlTableExp* aTableExp);
  ~TnxInternalTableRef() override;
  TnxInternalTableRef(const TnxInternalTableRef&) = delete;
  TnxInternalTableRef& operator=(const TnxInternalTableRef&) = delete;

  void SetTable(TnxSqlTableProxy* aTable);
  TnxSqlTableProxy* Table() const { return fTableInternal; }
  bool IsJoinResult() const { return fIsJoinResult; }
  void SetIsJoinResult(bool aValue);
  const TnxSqlTableRefresher& RefreshFunc() const { return FRefresh; }

  nxString DatabaseName;
  nxString Name;
  TnxSqlTableRef* TableRef2 = nullptr;  // not owned
  TnxSqlTableExp* TableExp = nullptr;   // not owned
  bool UnNamed = false;

 private:
  bool fIsJoinResult = false;
  TnxSqlTableProxy* fTableInternal = nullptr;  // watched, never freed here
  TnxSqlTableRefresher FRefresh;
};

class TnxInternalTableRefList : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxInternalTableRefList() = default;
  ~TnxInternalTableRefList() override { Clear(); }
  TnxInternalTableRefList(const TnxInternalTableRefList&) = delete;
  TnxInternalTableRefList& operator=(const TnxInternalTableRefList&) = delete;

  // Takes ITR over; answers its index.
  std::int32_t Add(TnxInternalTableRef* ITR);
  std::int32_t Count() const { return std::int32_t(FList.size()); }
  // "Index out of range" for a list that never had an entry.
  TnxInternalTableRef* GetItem(std::int32_t Index) const;
  // The first entry named TableName (and DatabaseName when not empty),
  // ASCII case-insensitive; -1 when none.
  std::int32_t IndexOf(const nxString& DatabaseName, const nxString& TableName) const;
  void Clear();

 private:
  std::vector<TnxOwned<TnxInternalTableRef>> FList;
  bool FEverAdded = false;
};

// ---------------------------------------------------------------- table references

// One FROM item: a named table (stored, temporary, virtual, view), a
// nested table expression, or TABLE(function(arguments)).
// Stream: LString table, LString database (through DatabaseNameStr),
// optional node table expression, optional node column list, LString
// alias, LString function name, Int argument count, each argument node.
class TnxSqlTableRef : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLockNode::TnxSqlLockNode;
  ~TnxSqlTableRef() override;

  void AddParm(TnxSqlSimpleExpression* ValueExp);
  TnxSqlExecParm* GetParm(std::int32_t Index) const { return FParmList.at(std::size_t(Index)).get(); }
  std::int32_t ParmCount() const { return std::int32_t(FParmList.size()); }

  nxString TablenameStr() const { return FTablename.Get(); }
  void SetTablenameStr(const nxString& aValue) { FTablename.Set(aValue); }
  void SetTablename(PTokenRecord aToken) { FTablename.Tok = aToken; }
  PTokenRecord Tablename() const { return FTablename.Tok; }
  nxString AliasStr() const { return FAlias.Get(); }
  void SetAliasStr(const nxString& aValue) { FAlias.Set(aValue); }
  void SetAlias(PTokenRecord aToken) { FAlias.Tok = aToken; }
  PTokenRecord Alias() const { return FAlias.Tok; }
  // The given name, else the statement database's default name.
  nxString DatabaseNameStr() const;
  void SetDatabaseNameStr(const nxString& aValue) { FDatabaseName.Set(aValue); }
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.Tok = aToken; }
  PTokenRecord DatabaseName() const { return FDatabaseName.Tok; }
  // A database name was written (or set), not the default one.
  bool HasDatabaseName() const { return !FDatabaseName.Empty(); }
  nxString FuncNameStr() const { return FFuncName.Get(); }
  void SetFuncNameStr(const nxString& aValue) { FFuncName.Set(aValue); }
  void SetFuncName(PTokenRecord aToken) { FFuncName.Tok = aToken; }
  TnxSqlTableExp* TableExp() const { return FTableExp.get(); }
  // Takes aExp over.
  void SetTableExp(TnxSqlTableExp* aExp);
  TnxSqlNodeList* ColumnList() const { return FColumnList.get(); }
  void SetColumnList(TnxSqlNodeList* aList) { FColumnList.reset(aList); }
  bool IsAutoFilter() const { return FIsAutoFilter; }
  // The held table: what the item made, else what it opened by name.
  TnxSqlTableProxy* Table() const { return FMadeTable ? FMadeTable.get() : FOpenedTable.get(); }
  // The held table is a view's result, loaded by GetTable with its columns
  // alone: the run makes its rows (MakeViewRows, the entry's refresher).
  bool HoldsView() const { return IsView && FMadeTable; }
  // A view's rows for Context's run, loaded unless made in it already.
  void MakeViewRows(TnxSqlContext* Context) {
    if (IsView) RefreshView(Context);
  }
  // aTable is the table this item opened by name (stored, temporary or
  // virtual), not one it made.
  bool IsOpenedTable(const TnxSqlTableProxy* aTable) const { return aTable && aTable == FOpenedTable.get(); }
  // Closes the table opened by name: the query lets its sources go. What
  // the item made stays until Unbind.
  void CloseOpenedTable() { FOpenedTable.reset(); }
  // The alias, else the table name, else "UNNAMED".
  nxString SQLName() const;
  nxString LocationStr() const;
  nxString AliasLocationStr() const;
  const nxString& AssignedLocation() const { return FAssignedLocation; }

  // Opens a named item (stored, nested "parent:child", temporary "#x" or
  // virtual system table) in the statement's database and holds it until
  // Unbind (or CloseOpenedTable). Nil for a name that is no table. Nested
  // and TABLE(function) items need the executor (not here).
  TnxSqlTableProxy* GetTable(TnxSqlContext* Context, TnxSqlOpenmode aOpenMode);
  // TABLE(function): the stored function, loaded on first use and owned here.
  TnxSqlAbstractFunc* GetTargetFunc();
  TnxOwned<TnxSqlTableProxy> EvaluateFunctionTable(TnxSqlContext* Context);
  // Keeps the held function table while the stamp of its evaluation still
  // holds for Context, else moves a fresh result's rows into it.
  void RefreshFunctionTable(TnxSqlContext* Context);
  // Registers the item in Select's FROM entries and alias list; an alias
  // used twice raises "Ambiguous table reference:".
  void AddTableReference(TnxSqlContext* Context, TnxSqlNode* Select);

  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context) { return GetTable(Context, somReadOnly); }
  // Look-ups for the SELECT and join binders (nxsqlTableExpJoin.cpp).
  TnxSqlFieldProxy* FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName);
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, const nxString& TableName, const nxString& DatabaseName);
  TnxSqlFieldProxy* MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field);
  bool HasColumn(const nxString& ColumnName) const;
  bool IsAmbiguousColumn(const nxString& ColumnName);
  bool IsFullJoin(TnxSqlJoinTableExp*& aJoinTableExp);
  bool IsLeftOrRightJoin(TnxSqlJoinTableExp*& aJoinTableExp);
  bool IsResultTable(TnxSqlTableProxy* T);
  // The nested expression's refresher; empty otherwise.
  TnxSqlTableRefresher Refresh();
  // A new run (or round) of the statement: what the item made holds the
  // rows of this one (a derived table's or a join's rows, a view, a
  // function's result), and the external indices of its table are filled
  // again.
  void RefreshForRun(TnxSqlContext* Context);
  // The join of a nested item that is exactly one join, else nil.
  TnxSqlJoinTableExp* NestedJoin() const;

  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool RefersToTemp() const;
  bool Simplify(TnxSqlContext* Context);
  void Unbind();
  // Frees the function, the arguments, the nested expression and the column
  // list; forgets the table; clears the names but the alias.
  void Clear();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxSqlNameRef FFuncName;
  std::vector<TnxOwned<TnxSqlExecParm>> FParmList;
  TnxOwned<TnxSqlNode> FTargetFunc;
  TnxSqlNameRef FAlias;
  TnxSqlNameRef FTablename;
  TnxOwned<TnxSqlTableExp> FTableExp;
  TnxOwned<TnxSqlNodeList> FColumnList;
  TnxSqlNameRef FDatabaseName;
  // A view is read afresh into the held table at each refresh (aRows; else
  // its columns alone, as binding loads it).
  TnxOwned<TnxSqlTableProxy> LoadView(TnxSqlContext* Context, bool aRows);
  void RefreshView(TnxSqlContext* Context);
  void StampView(TnxSqlContext* Context);
  // What the item opens or makes is its own from that moment: the table
  // opened by name, and what it made in its place (a view's result, a
  // function's result, a copy under the item's column names).
  TnxOwned<TnxSqlTableProxy> FOpenedTable;
  TnxOwned<TnxSqlTableProxy> FMadeTable;
  bool IsView = false;
  bool FIsAutoFilter = false;  // nothing sets it
  // Stamp of the held function table's evaluation (-1: no context).
  void StampFunctionTable(TnxSqlContext* Context);
  // The run (context and generation) whose rows a view holds: a view is
  // loaded again only for a new run or after a change within it; -1 while
  // it holds its columns alone.
  std::int64_t FViewContextID = -1;
  std::int64_t FViewGeneration = -1;
  std::int64_t FFuncTableContextID = -1;
  std::int64_t FFuncTableGeneration = -1;
  std::int64_t FFuncTableRecordsRead = -1;
  bool FTargetFuncIsDeterministic = true;
  bool FTargetFuncIsDeterministicWithinRow = true;
  nxString FAssignedLocation;
};

// The FROM list.
class TnxSqlTableRefList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlTableRef* GetItem(std::int32_t Index) const;
  // Item must be a TnxSqlTableRef (assertion).
  TnxSqlNode* Add(TnxSqlNode* Item) override;
  bool HasSuchAlias(const nxString& aAlias) const;
  // The first item's non-nil answer, in list order.
  TnxSqlFieldProxy* FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName);
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, const nxString& TableName, const nxString& DatabaseName);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool RefersToTemp() const;
  // One flattening step of CROSS and simple INNER joins, else one item's
  // Simplify; True when something changed.
  bool Simplify(TnxSqlContext* Context);
  void Unbind();
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  // Items joined by ","; each item's text starts with a blank.
  nxString ToString() const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlTableRef>(); }
};

// How many rows the bound query aExp gives at most, known without running
// it; -1 where a part is unknown (a join as a query, a table function).
std::int64_t nxSqlEstimatedRows(TnxSqlTableExp* aExp);
