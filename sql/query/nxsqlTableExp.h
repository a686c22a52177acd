// The query nodes: the SELECT of one query block with its select
// list, the FROM list of table references, joined tables, table expressions
// with their set operations, GROUP BY and ORDER BY items, the aggregate list
// and order-by scope, the rows of VALUES, the SELECT's resolved FROM entries
// and call arguments. Module nxsqlTableExp; its families live in
// nxsqlTableExp<Family>.cpp around nxsqlTableExpInt.h.
//
// This module holds the structure of the nodes: fields, construction,
// Assign, Clone, Equals, Traverse, the text they regenerate and their layout
// in the node stream, and the binding and plain execution of a query block
// (nxsqlTableExpBind.cpp, nxsqlTableExpExecute.cpp) with its row builder
// (nxsqlTableExpRowBuilder.h). Grouping, aggregates, DISTINCT, ORDER BY, TOP
// PERCENT, joined and nested items, set operations, sub-query answers and
// live results raise "not implemented" until they are built.
//
// Names: a name is held as a token of the statement text or as a string;
// reading prefers the token's text without one pair of enclosing quotes;
// writing a value that differs from what reading gives stores the string and
// drops the token. Copies and streams carry strings only.
//
// Ownership: every node owns the nodes it holds in its fields and lists
// (TnxOwned or a node list); FParent is a plain back pointer. The SELECT's
// internal FROM entries do not own their FROM items.
//
// Node streams (versions 1; the SELECT 2): each class's layout is given at
// its SaveToStream. Every count read is checked against what remains.
//
// Life: nxsqlTableExpInitialize registers the node classes under their exact
// names (counted start-up; it starts the expressions module first); nothing
// is unregistered by the finalisation but the count.
//
// Thread safety: a node tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "nxllOwners.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesTable.h"

class TnxSqlTableRef;
class TnxSqlTableRefList;
class TnxSqlJoinTableExp;
class TnxSqlNonJoinTableExp;
class TnxSqlNonJoinTableTerm;
class TnxSqlNonJoinTablePrimary;
class TnxSqlTableExp;
class TnxSqlSELECT;
class TnxSqlSelectionList;
class TnxSqlGroupColumnList;
class TnxSqlOrderList;
class TnxSqlUsingList;
class TnxSqlCondExp;
class TnxSqlRowBuilder;
class TnxSqlFieldDefList;
class TnxRequestCloseHandlerEvent;

// A name held as a token of the statement text or as a string.
struct TnxSqlNameRef {
  PTokenRecord Tok = nullptr;
  nxString Str;
  // The token's text without one pair of quotes, else the string.
  nxString Get() const;
  // Stores aValue and drops the token, only when it differs from Get().
  void Set(const nxString& aValue);
  bool Empty() const { return !Tok && Str.empty(); }
};

// ---------------------------------------------------------------- routines

// Whether D1 and D2 may be compared together; Common the descriptor to use
// (nil when incompatible or when it has no locale).
bool nxSqlCommonLocaleDescriptor(TnxLocaleDescriptor* D1, TnxLocaleDescriptor* D2, TnxLocaleDescriptor*& Common);
bool nxSqlLocaleDescriptorsCompatible(TnxLocaleDescriptor* D1, TnxLocaleDescriptor* D2);
// Splits Name at the first Separator; both parts upper-cased.
void nxSqlSplitQualifiedNameUpper(const nxString& Separator, const nxString& Name, nxString& Rest,
                                  nxString& Qualifier);
// " (" + Alias + ")", empty for an empty alias.
nxString nxSqlAliasSuffix(const nxString& Alias);
// Loads view aName of aDatabase for one FROM reference (the table belongs to
// aTableRef; null when there is no such view). The view statements, which
// sit above this folder, install it at start-up; null until then.
using TnxSqlViewLoader = TnxSqlTableProxy* (*)(TnxSqlTableRef* aTableRef, TnxSqlNode* aParent,
                                               TnxSqlContext* aContext, const nxString& aName,
                                               TnxSqlDatabaseProxy* aDatabase);
void nxSqlSetViewLoader(TnxSqlViewLoader aLoader);

// ---------------------------------------------------------------- call arguments

// One argument expression of a routine call, a TABLE(function) item or
// LOGMESSAGE.
class TnxSqlExecParm : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // Takes aValueExp over; it must exist.
  explicit TnxSqlExecParm(TnxSqlSimpleExpression* aValueExp);
  TnxSqlExecParm(const TnxSqlExecParm&) = delete;
  TnxSqlExecParm& operator=(const TnxSqlExecParm&) = delete;

  TnxSqlSimpleExpression* ValueExp() const { return FValueExp.get(); }
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  nxString ToString() const;
  void Unbind();

 private:
  TnxOwned<TnxSqlSimpleExpression> FValueExp;
};

// ---------------------------------------------------------------- value lists

// One item of a VALUES row: DEFAULT, NULL (no expression) or an expression.
// Stream: Bool DEFAULT, optional node expression.
class TnxSqlValueItem : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlValueItem() override;

  bool Default() const { return FDefault; }
  void SetDefault(bool aValue) { FDefault = aValue; }
  TnxSqlSimpleExpression* Simplex() const { return FSimplex.get(); }
  // Takes aExp over (the old one is freed).
  void SetSimplex(TnxSqlSimpleExpression* aExp) { FSimplex.reset(aExp); }

  // "undefined" for an item without expression.
  TnxFieldType GetType(TnxSqlContext* Context) override;
  std::int32_t GetSize(TnxSqlContext* Context) override;
  std::int32_t GetDecimals(TnxSqlContext* Context) override;
  bool IsDeterministic(bool aWithinRow);
  bool IsNull() const { return !FSimplex; }
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  bool FDefault = false;
  TnxOwned<TnxSqlSimpleExpression> FSimplex;
};

// One row of VALUES. Deterministic while every item is; recomputed when the
// row is read from a stream.
class TnxSqlValueList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;

  // Item must be a TnxSqlValueItem (assertion).
  TnxSqlNode* Add(TnxSqlNode* Item) override;
  TnxSqlValueItem* GetItem(std::int32_t Index) const;
  bool IsDeterministic() const { return FIsDeterministic; }
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  nxString ToString() const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlValueItem>(); }

 private:
  bool FIsDeterministic = true;
};

// All rows of VALUES.
class TnxSqlValueListList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  ~TnxSqlValueListList() override;

  // Item must be a TnxSqlValueList (assertion).
  TnxSqlNode* Add(TnxSqlNode* Item) override;
  TnxSqlValueList* GetItem(std::int32_t Index) const;
  bool IsDeterministic() const { return FIsDeterministic; }
  // Moves every row of aList to the end of this list; aList ends empty. The
  // deterministic flag of this list stays as it was.
  void Merge(TnxSqlValueListList* aList);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  void Unbind();
  TnxSqlTableProxy* ResultTable() const { return FResultTable; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  nxString ToString() const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlValueList>(); }

 private:
  void FreeResultTable();
  TnxSqlTableProxy* FResultTable = nullptr;  // a result slot: freed with the list when it owns it
  bool FIsDeterministic = true;
};

// ---------------------------------------------------------------- resolved FROM entries

// How a FROM entry renews its rows before the next execution; empty when
// it never needs renewing.
using TnxSqlTableRefresher = std::function<void(TnxSqlContext* Context)>;

// One resolved FROM entry of a SELECT.
class TnxInternalTableRef : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  // REQUIRES: aTable given when aTakeOwnership.
  TnxInternalTableRef(const nxString& aDatabaseName, const nxString& aName, TnxSqlTableRef* aTableRef,
                      TnxSqlTableProxy* aTable, bool aUnnamed, bool aTakeOwnership, TnxSqlTableRefresher aRefresh,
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
  TnxSqlTableProxy* fTableInternal = nullptr;  // freed here only if fOwnsTable, else borrowed: no sole owner
  bool fOwnsTable = false;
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

// ---------------------------------------------------------------- group and order columns

// One GROUP BY item. Stream: table, field, optional compare flags, Int
// locale, LString collation name.
class TnxSqlGroupColumn : public TnxSqlBaseColumn {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlBaseColumn::TnxSqlBaseColumn;
  ~TnxSqlGroupColumn() override;

  nxString QualifiedName(TnxSqlContext* Context) const;
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }
  std::int32_t LocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(std::int32_t aValue) { FLocaleInt = aValue; }
  // The locale id; from the collation name when none was given.
  std::uint32_t Locale();
  nxString CollationNameStr() const { return FCollationName.Get(); }
  void SetCollationNameStr(const nxString& aValue) { FCollationName.Set(aValue); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.Tok = aToken; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

 private:
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  std::int32_t FLocaleInt = 0;
  TnxSqlNameRef FCollationName;
};

class TnxSqlGroupColumnList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlGroupColumn* GetItem(std::int32_t Index) const;
  // True for "*"; else some item's field name equals aColName.
  bool Contains(TnxSqlContext* Context, const nxString& aColName) const;
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName) const;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlGroupColumn>(); }
};

// The column of an ORDER BY item. Stream: table, field.
class TnxSqlOrderColumn : public TnxSqlBaseColumn {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlBaseColumn::TnxSqlBaseColumn;
  // The field name in double quotes when it holds a blank or is reserved.
  nxString QualifiedName() const;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};


// One ORDER BY item: a column or a 1-based select-list position.
// Stream: the column as a node, or for a position item the single byte 0
// in its place; Bool DESC, Int index, Bool IGNORE CASE, optional compare
// flags, Int locale, Int null behaviour, LString collation name.
class TnxSqlOrderItem : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  ~TnxSqlOrderItem() override;

  TnxSqlOrderColumn* Column() const { return FColumn.get(); }
  void SetColumn(TnxSqlOrderColumn* aColumn) { FColumn.reset(aColumn); }
  std::int32_t Index() const { return FIndex; }
  void SetIndex(std::int32_t aIndex) { FIndex = aIndex; }
  bool Descending() const { return FDescending; }
  void SetDescending(bool aValue) { FDescending = aValue; }
  bool IgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool aValue) { FIgnoreCase = aValue; }
  TnxSqlCompareFlags* CompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TnxSqlCompareFlags* aFlags) { FCompareFlags.reset(aFlags); }
  std::int32_t LocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(std::int32_t aValue) { FLocaleInt = aValue; }
  std::uint32_t Locale();
  TnxNullBehaviour NullBehaviour() const { return FNullBehaviour; }
  void SetNullBehaviour(TnxNullBehaviour aValue) { FNullBehaviour = aValue; }
  nxString CollationNameStr() const { return FCollationName.Get(); }
  void SetCollationNameStr(const nxString& aValue) { FCollationName.Set(aValue); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.Tok = aToken; }
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlOrderColumn> FColumn;
  std::int32_t FIndex = 0;
  bool FDescending = false;
  TnxOwned<TnxSqlCompareFlags> FCompareFlags;
  bool FIgnoreCase = false;
  std::int32_t FLocaleInt = 0;
  TnxNullBehaviour FNullBehaviour = nbTop;
  TnxSqlNameRef FCollationName;
};

class TnxSqlOrderList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlOrderItem* GetItem(std::int32_t Index) const;
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName) const;
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlOrderItem>(); }
};

// The aggregates of a SELECT (not owned by the list).
class TnxSqlAggregateList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlAggregateList(TnxSqlNode* AOwner);
  TnxSqlAggregate* GetItem(std::int32_t Index) const;
  // Whether a grouped SELECT must read the rows for its aggregates: every
  // aggregate but COUNT(*) needs them (the index walk counts rows only).
  bool NeedToReadRecords(TnxSqlContext* Context) const;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlAggregate>(); }
};

// The unqualified result-column names an ORDER BY is judged by, each with
// its position of first addition; ASCII case-insensitive.
class TnxSqlOrderByScope : public TnxObject {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlOrderByScope() = default;
  void Clear() { FUnqualColumnList.clear(); }
  // A name already present keeps its first position.
  void AddColumn(const nxString& ColumnName);
  // The position, -1 when absent; MustExist raises "Unknown column in
  // ORDER BY clause:%s" instead.
  std::int32_t FindColumn(const nxString& ColumnName, bool MustExist) const;
  std::int32_t Count() const { return std::int32_t(FUnqualColumnList.size()); }

 private:
  struct Entry {
    nxString Key;  // upper-cased (ASCII)
    std::int32_t Position;
  };
  std::vector<Entry> FUnqualColumnList;  // sorted by Key
  std::int32_t FAdded = 0;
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
  TnxSqlTableProxy* Table() const { return FTableInternal; }
  // The held table is a view's result, loaded by GetTable.
  bool HoldsView() const { return IsView && FTableInternal; }
  // The alias, else the table name, else "UNNAMED".
  nxString SQLName() const;
  nxString LocationStr() const;
  nxString AliasLocationStr() const;
  const nxString& AssignedLocation() const { return FAssignedLocation; }

  // Opens a named item (stored, nested "parent:child", temporary "#x" or
  // virtual system table) in the statement's database and holds it until
  // Unbind; aOwner owns a proxy opened here. Nil for a name that is no
  // table. Nested and TABLE(function) items need the executor (not here).
  TnxSqlTableProxy* GetTable(TnxSqlContext* Context, TnxSqlNode* aOwner, TnxSqlOpenmode aOpenMode);
  // TABLE(function): the stored function, loaded on first use and owned here.
  TnxSqlAbstractFunc* GetTargetFunc();
  TnxSqlTableProxy* EvaluateFunctionTable(TnxSqlContext* Context);
  // Keeps the held function table while the stamp of its evaluation still
  // holds for Context, else moves a fresh result's rows into it.
  void RefreshFunctionTable(TnxSqlContext* Context);
  // Registers the item in Select's FROM entries and alias list; an alias
  // used twice raises "Ambiguous table reference:".
  void AddTableReference(TnxSqlContext* Context, TnxSqlNode* Select);

  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context) { return GetTable(Context, this, somReadOnly); }
  // Look-ups for the SELECT and join binders (nxsqlTableExpJoin.cpp).
  TnxSqlFieldProxy* FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName);
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, TnxSqlNode* aOwner, const nxString& TableName,
                                     const nxString& DatabaseName);
  TnxSqlFieldProxy* MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field);
  bool HasColumn(const nxString& ColumnName) const;
  bool IsAmbiguousColumn(const nxString& ColumnName);
  bool IsFullJoin(TnxSqlJoinTableExp*& aJoinTableExp);
  bool IsLeftOrRightJoin(TnxSqlJoinTableExp*& aJoinTableExp);
  bool IsResultTable(TnxSqlTableProxy* T);
  // The nested expression's refresher; empty otherwise.
  TnxSqlTableRefresher Refresh();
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
  void SetTableInternal(TnxSqlTableProxy* aTable);
  static void TableDestroyed(void* aData, platform::TObject* aSender);
  // A view is read afresh into the held table at each refresh.
  TnxSqlTableProxy* LoadView(TnxSqlContext* Context);
  void RefreshView(TnxSqlContext* Context);
  TnxSqlTableProxy* FTableInternal = nullptr;  // watched; freed here only if its Owner() is this node
  bool IsView = false;
  bool FIsAutoFilter = false;  // nothing sets it
  // Stamp of the held function table's evaluation (-1: no context).
  void StampFunctionTable(TnxSqlContext* Context);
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
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, TnxSqlNode* aOwner, const nxString& TableName,
                                     const nxString& DatabaseName);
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

// ---------------------------------------------------------------- joins

enum TnxSqlJoinType : std::int32_t { jtCross = 0, jtInner = 1, jtLeftOuter = 2, jtRightOuter = 3, jtFullOuter = 4 };

// One USING column. Stream: LString name.
class TnxSqlUsingItem : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  nxString ColumnNameStr() const { return FColumnName.Get(); }
  void SetColumnNameStr(const nxString& aValue) { FColumnName.Set(aValue); }
  void SetColumnName(PTokenRecord aToken) { FColumnName.Tok = aToken; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }

 private:
  TnxSqlNameRef FColumnName;
};

class TnxSqlUsingList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNodeList::TnxSqlNodeList;
  TnxSqlUsingItem* GetItem(std::int32_t Index) const;
  bool ReferencesFieldName(const nxString& aName) const;
  // The table name is not looked at.
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName) const;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlUsingItem>(); }
};

// The per-thread depth of qualifier look-ups a join makes while it binds a
// column; the SELECT's rebinding check stands still while it is above 0.
std::int32_t& nxSqlQualifierLookupDepth();

// One result column of a join: its name with either an operand's field
// (not owned) or a merged-column expression (owned).
struct TnxSqlJoinColumn {
  nxString Name;
  TnxSqlFieldProxy* Field = nullptr;
  TnxOwned<TnxSqlSimpleExpression> Exp;
};

// A joined table: two table references combined by a join. Binding opens
// both operands, decides the result columns (the common columns of NATURAL
// and USING merged) and the generated equality; execution materialises the
// rows into a temporary result table through a row builder
// (nxsqlTableExpJoin.cpp).
// Stream: Int join type, Bool NATURAL, left node, right node, Bool + ON
// condition node, Bool + USING list node.
class TnxSqlJoinTableExp : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlJoinTableExp(TnxSqlNode* AParent);
  ~TnxSqlJoinTableExp() override;

  TnxSqlTableRef* TableRef1() const { return FTableRef1.get(); }
  TnxSqlTableRef* TableRef2() const { return FTableRef2.get(); }
  // Each takes the node over.
  void SetTableRef1(TnxSqlTableRef* aRef);
  void SetTableRef2(TnxSqlTableRef* aRef);
  TnxSqlTableRef* ReleaseTableRef1() { return FTableRef1.release(); }
  TnxSqlCondExp* CondExp() const { return FCondExp.get(); }
  void SetCondExp(TnxSqlCondExp* aCond) { FCondExp.reset(aCond); }
  TnxSqlJoinType JoinType() const { return FJoinType; }
  void SetJoinType(TnxSqlJoinType aType) { FJoinType = aType; }
  bool Natural() const { return FNatural; }
  void SetNatural(bool aValue) { FNatural = aValue; }
  TnxSqlUsingList* UsingList() const { return FUsingList.get(); }
  void SetUsingList(TnxSqlUsingList* aList) { FUsingList.reset(aList); }

  // ---- binding and results (nxsqlTableExpJoin.cpp)
  void Bind(TnxSqlContext* Context);
  bool Bound() const { return FBound; }
  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override;
  // A column of the join's result for a qualified or plain name.
  TnxSqlFieldProxy* FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName);
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, TnxSqlNode* aOwner, const nxString& TableName,
                                     const nxString& DatabaseName);
  // The result column that carries Field of an operand (or of a table
  // inside one), nil when none does.
  TnxSqlFieldProxy* MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field);
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context);
  void EnsureResultTable(bool NeedData, TnxSqlContext* Context);
  // The columns of a star qualified by TableName, appended to List; the
  // result table, nil when no operand is so named.
  TnxSqlTableProxy* GetFieldsFromTable(const nxString& TableName, std::vector<TnxSqlFieldProxy*>& List,
                                       TnxSqlContext* Context);
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  // Empty unless the rows depend on an outer query or a routine or loop
  // runs the join again.
  TnxSqlTableRefresher Refresh();
  void RefreshResult(TnxSqlContext* Context);
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead);
  bool HasMetaTableBase();
  bool IsAmbiguousColumn(const nxString& ColumnName);
  bool IsResultTable(TnxSqlTableProxy* T);
  // aTable is an operand table of this join or of a join nested in it that
  // is joined with USING or NATURAL.
  bool IsUsingOrNaturalOperand(TnxSqlTableProxy* aTable);
  const std::vector<TnxSqlJoinColumn>& Columns() const { return FColumns; }
  // The operand tables of the current binding.
  TnxSqlTableProxy* LeftTable() const { return TL2; }
  TnxSqlTableProxy* RightTable() const { return TR2; }
  TnxSqlCondExp* UsingCondExp() const { return FUsingCondExp.get(); }
  TnxSqlTableProxy* ResultTable() const { return FResultTable; }
  TnxSqlRowBuilder* RowBuilder() const { return FRowBuilder.get(); }

  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool RefersToTemp() const;
  bool Simplify(TnxSqlContext* Context);
  void Unbind();
  void Clear();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  void BuildResultTable(bool NeedData, TnxSqlContext* Context, TnxSqlTableProxy* Table, std::int32_t& RecordsRead);
  void ClearColumns() { FColumns.clear(); }
  void FreeResultTable();
  void ReleaseOperands();
  void RequestClose();
  std::int32_t ColumnIndex(const nxString& aName) const;

  TnxIntfPtr<InxRequestCloseHandler> sjteRequestClose;  // made once, given to both operand tables
  TnxOwned<TnxSqlTableRef> FTableRef1;
  TnxOwned<TnxSqlTableRef> FTableRef2;
  TnxOwned<TnxSqlCondExp> FCondExp;
  TnxSqlJoinType FJoinType = jtInner;
  bool FNatural = false;
  bool FBound = false;
  bool FBinding = false;
  TnxSqlTableProxy* TL2 = nullptr;  // watched through TL2Monitor; freed here only while its owner is this join
  TnxSqlTableProxy* TR2 = nullptr;  // likewise
  TnxIntfPtr<InxLifetimeMonitorRef> TL2Monitor;
  TnxIntfPtr<InxLifetimeMonitorRef> TR2Monitor;
  TnxSqlTableRefresher RL;
  TnxSqlTableRefresher RR;
  std::vector<TnxSqlJoinColumn> FColumns;
  TnxOwned<TnxSqlRowBuilder> FRowBuilder;
  TnxOwned<TnxSqlUsingList> FUsingList;
  TnxOwned<TnxSqlCondExp> FUsingCondExp;
  TnxSqlTableProxy* FResultTable = nullptr;  // freed here only while its owner is this join
  bool HaveData = false;
  bool FIsDependent = false;
  bool fHasMetatable = false;
  bool fHaveCheckedMetaTables = false;
  TnxSqlContext* FLastContext = nullptr;  // compared, never followed
  std::int64_t FLastContextID = -1;
  std::int64_t FLastGeneration = -1;
  std::int64_t FLastRecordsRead = -1;
};

// ---------------------------------------------------------------- table expressions

enum TnxSqlSetOp : std::int32_t { soUnion = 0, soExcept = 1 };

// The rows of a routine call statement as a table. The statements layer
// above sets it at start-up; nil until then.
using TnxSqlCallTableSource = TnxSqlTableProxy* (*)(TnxSqlRootNode* aCall, TnxSqlContext* Context);
void nxSqlSetCallTableSource(TnxSqlCallTableSource aSource);

// One operand of INTERSECT: a SELECT, a routine call or a parenthesised
// non-join expression. Stream: optional non-join expression, optional
// SELECT, optional routine call, Bool ALL.
class TnxSqlNonJoinTablePrimary : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLockNode::TnxSqlLockNode;
  ~TnxSqlNonJoinTablePrimary() override;

  TnxSqlRootNode* ExecStatement() const { return FExecStatement.get(); }
  void SetExecStatement(TnxSqlRootNode* aNode) { FExecStatement.reset(aNode); }
  TnxSqlSELECT* SelectSt() const { return FSelectSt.get(); }
  void SetSelectSt(TnxSqlSELECT* aSelect);
  TnxSqlNonJoinTableExp* NonJoinTableExp() const { return FNonJoinTableExp.get(); }
  void SetNonJoinTableExp(TnxSqlNonJoinTableExp* aExp);
  bool All() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }

  // ---- results (nxsqlTableExpSetOp.cpp)
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData);
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead);
  void PrepareResultTable(TnxSqlContext* Context, bool NeedData);
  TnxSqlTableRefresher GetRefresh();
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);

  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlRootNode> FExecStatement;
  TnxOwned<TnxSqlSELECT> FSelectSt;
  TnxOwned<TnxSqlNonJoinTableExp> FNonJoinTableExp;
  bool FAll = false;
};

// A primary followed by INTERSECT operands; as a set term also the ALL and
// operation that join it to its table expression.
// Stream: first primary node, Bool ALL, Int operation, Int count, each
// further primary node.
class TnxSqlNonJoinTableTerm : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLockNode::TnxSqlLockNode;
  ~TnxSqlNonJoinTableTerm() override;

  TnxSqlNonJoinTablePrimary* NonJoinTablePrimary() const { return FNonJoinTablePrimary.get(); }
  void SetNonJoinTablePrimary(TnxSqlNonJoinTablePrimary* aPrimary);
  bool All() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }
  TnxSqlSetOp SetOp() const { return FSetOp; }
  void SetSetOp(TnxSqlSetOp aOp) { FSetOp = aOp; }
  // Takes aPrimary over as the next INTERSECT operand.
  void AddSetPrimary(TnxSqlNonJoinTablePrimary* aPrimary, bool aAll);
  std::int32_t SetPrimariesCount() const { return std::int32_t(FSetPrimaries.size()); }
  TnxSqlNonJoinTablePrimary* SetPrimary(std::int32_t Index) const { return FSetPrimaries.at(std::size_t(Index)).get(); }

  // ---- results (nxsqlTableExpSetOp.cpp): the first primary's, or the
  // INTERSECT result the term owns.
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData);
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead);
  void EnsureResultTable(TnxSqlContext* Context, bool NeedData);
  TnxSqlTableRefresher GetRefresh();
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  TnxSqlTableProxy* ResultTable() const { return FResultTable; }

  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlNonJoinTablePrimary> FNonJoinTablePrimary;
  bool FAll = false;
  TnxSqlSetOp FSetOp = soUnion;
  std::vector<TnxOwned<TnxSqlNonJoinTablePrimary>> FSetPrimaries;
  TnxSqlTableProxy* FResultTable = nullptr;  // freed by the term while its owner is the term
  // When FResultTable was last built (one build per execution step).
  std::int64_t FBuiltContextID = 0, FBuiltGeneration = -1, FBuiltRecordsRead = -1;
  TnxSqlTableProxy* BuildIntersectResult(TnxSqlContext* Context);
  void FreeResultTable();
};

// A non-join table expression: one term. Stream: the term node.
class TnxSqlNonJoinTableExp : public TnxSqlLockNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlLockNode::TnxSqlLockNode;
  ~TnxSqlNonJoinTableExp() override;

  TnxSqlNonJoinTableTerm* NonJoinTableTerm() const { return FNonJoinTableTerm.get(); }
  void SetNonJoinTableTerm(TnxSqlNonJoinTableTerm* aTerm);

  // ---- results (nxsqlTableExpSetOp.cpp): the term's
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData);
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead);
  void EnsureResultTable(TnxSqlContext* Context, bool NeedData);
  TnxSqlTableRefresher GetRefresh();
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table);
  TnxSqlTableProxy* ResultTable() const;

  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool Simplify(TnxSqlContext* Context);
  void Unbind();

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlNonJoinTableTerm> FNonJoinTableTerm;
};

// A table expression: a joined table, a non-join expression or a nested
// table expression, then set terms (UNION / EXCEPT).
// Stream: Bool + join node, Bool + non-join node, Bool + nested node, Int
// count, each set term node.
class TnxSqlTableExp : public TnxSqlTableExpBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlTableExpBase::TnxSqlTableExpBase;
  ~TnxSqlTableExp() override;

  // Filter hooks: answered by the plain SELECT this expression is, else
  // refused (nxsqlTableExpFilter.cpp).
  TnxSqlSELECT* PlainSelect() const;
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TnxSqlContext* aContext) override;
  TnxSqlTriStateBool EvaluateWhere(TnxSqlContext* Context) override;
  platform::Variant EvaluateFirst(TnxSqlContext* Context) override;

  TnxSqlJoinTableExp* JoinTableExp() const { return FJoinTableExp.get(); }
  TnxSqlNonJoinTableExp* NonJoinTableExp() const { return FNonJoinTableExp.get(); }
  TnxSqlTableExp* NestedTableExp() const { return FNestedTableExp.get(); }
  // Each takes the node over; the three operands exclude each other.
  void SetJoinTableExp(TnxSqlJoinTableExp* aJoin);
  void SetNonJoinTableExp(TnxSqlNonJoinTableExp* aExp);
  void SetNestedTableExp(TnxSqlTableExp* aExp);
  TnxSqlJoinTableExp* ReleaseJoinTableExp() { return FJoinTableExp.release(); }
  void AddSetTerm(TnxSqlNonJoinTableTerm* aTerm, TnxSqlSetOp aOp, bool aAll);
  std::int32_t SetTermCount() const { return std::int32_t(FSetTerms.size()); }
  TnxSqlNonJoinTableTerm* SetTerm(std::int32_t Index) const { return FSetTerms.at(std::size_t(Index)).get(); }
  void Clear();

  // ---- results and set operations (nxsqlTableExpSetOp.cpp)
  // A single operand hands its result through; set terms build a new table
  // (UNION, EXCEPT; INTERSECT in the terms) that this expression keeps.
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData);
  void PrepareResultTables(TnxSqlContext* Context, bool NeedData, TnxSqlNode* Select);
  TnxSqlTableRefresher GetRefresh();
  TnxSqlTableProxy* ResultTable() const { return FResultTable; }
  bool CheckNoDups(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;

  // ---- look-ups through the first operand (nxsqlTableExpSet.cpp)
  TnxSqlFieldProxy* FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName);
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, TnxSqlNode* aOwner, const nxString& TableName,
                                     const nxString& DatabaseName);
  TnxSqlFieldProxy* MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field);
  TnxSqlTableProxy* GetFieldsFromTable(TnxSqlContext* Context, const nxString& TableName,
                                       std::vector<TnxSqlFieldProxy*>& List);
  bool IsResultTable(TnxSqlTableProxy* T);
  bool IsFullJoin(TnxSqlJoinTableExp*& aJoinTableExp);
  bool IsLeftOrRightJoin(TnxSqlJoinTableExp*& aJoinTableExp);
  bool IsAmbiguousColumn(const nxString& ColumnName);
  bool RefersToTemp();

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
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlJoinTableExp> FJoinTableExp;
  TnxOwned<TnxSqlNonJoinTableExp> FNonJoinTableExp;
  TnxOwned<TnxSqlTableExp> FNestedTableExp;
  std::vector<TnxOwned<TnxSqlNonJoinTableTerm>> FSetTerms;
  TnxSqlTableProxy* FResultTable = nullptr;  // the last set result; freed while its owner is this expression
  // When FResultTable was last built: a FROM item asks once when it
  // registers and again when it opens, and one build serves both.
  std::int64_t FBuiltContextID = 0, FBuiltGeneration = -1;
  std::int64_t FBuiltRecordsRead = -1;
  TnxSqlTableProxy* BuildSetResult(TnxSqlContext* Context);
  TnxSqlTableProxy* FirstOperandResult(TnxSqlContext* Context, bool aNeedData);
  void FreeResultTable();
};

// ---------------------------------------------------------------- SELECT

// One select item. Stream: the expression node, optional column node.
class TnxSqlSelection : public TnxSqlColumnDefiner {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlColumnDefiner::TnxSqlColumnDefiner;
  ~TnxSqlSelection() override;

  TnxSqlColumn* Column() const { return FColumn.get(); }
  void SetColumn(TnxSqlColumn* aColumn) { FColumn.reset(aColumn); }
  TnxSqlSimpleExpression* SimpleExpression() const { return FSimpleExpression.get(); }
  void SetSimpleExpression(TnxSqlSimpleExpression* aExp) { FSimpleExpression.reset(aExp); }
  bool NotQualifiable() const { return fNotQualifiable; }
  void SetNotQualifiable(bool aValue) { fNotQualifiable = aValue; }

  // The result column: the AS name, else the expression's title made an
  // identifier; a taken name gets "_2", "_3", ... within 128 characters.
  void AddColumnDef(TnxSqlColumnListOwner* Target) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  bool IsAggregateExpression(bool Strict);
  bool IsColumnRefExpr();
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool Simplify(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;

 private:
  TnxOwned<TnxSqlColumn> FColumn;
  TnxOwned<TnxSqlSimpleExpression> FSimpleExpression;
  bool fNotQualifiable = false;
};

// The select list; frees each distinct item once.
class TnxSqlSelectionList : public TnxSqlNodeList {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlSelectionList(TnxSqlNode* AOwner);
  ~TnxSqlSelectionList() override;

  TnxSqlSelection* GetItem(std::int32_t Index) const;
  // Takes the item out without freeing it.
  TnxSqlSelection* Remove(std::int32_t anIndex);
  // At most one change per call.
  bool Simplify(TnxSqlContext* Context);
  bool RefersTo(const nxString& aTableName);
  bool RefersTo(const nxString& aTableName, const nxString& aColumnName);
  bool RefersToContextVars(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList);
  bool IsQualifiedColumnList(const nxString& AliasName) const;
  bool IsStarSelection() const;
  void QualifyColumns(const nxString& aTableName);
  void AddSelectAll();

  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;

 protected:
  bool AcceptsItem(const TnxSqlNode& aItem) const override { return aItem.is<TnxSqlSelection>(); }
};

enum TnxSqlVolatile : std::uint8_t { svUnchecked, svNo, svContext, svGeneration, svRecord, svAlways };

// One query block (SELECT ... FROM ... WHERE ...). Stream (version 2): Bool DISTINCT, Int -102,
// Int TOP start, Bool PERCENT, optional select list, LString INTO table,
// LString INTO database, FROM list node, optional WHERE, optional GROUP
// BY, optional HAVING, optional ORDER BY, optional TOP count parameter, Int
// TOP count, optional TOP count expression. An older stream holds the TOP
// count in place of -102 and nothing after ORDER BY.
class TnxSqlSELECT : public TnxSqlSelectBase {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlSELECT(TnxSqlNode* AParent);
  ~TnxSqlSELECT() override;

  // ---- clauses (each setter takes the node over)
  TnxSqlSelectionList* SelectionList() const { return FSelectionList.get(); }
  void SetSelectionList(TnxSqlSelectionList* aList) { FSelectionList.reset(aList); }
  TnxSqlTableRefList* TableRefList() const { return FTableRefList.get(); }
  void SetTableRefList(TnxSqlTableRefList* aList) { FTableRefList.reset(aList); }
  TnxSqlCondExp* CondExpWhere() const { return FCondExpWhere.get(); }
  void SetCondExpWhere(TnxSqlCondExp* aCond) { FCondExpWhere.reset(aCond); }
  TnxSqlCondExp* CondExpHaving() const { return FCondExpHaving.get(); }
  void SetCondExpHaving(TnxSqlCondExp* aCond) { FCondExpHaving.reset(aCond); }
  TnxSqlGroupColumnList* GroupColumnList() const { return FGroupColumnList.get(); }
  void SetGroupColumnList(TnxSqlGroupColumnList* aList) { FGroupColumnList.reset(aList); }
  TnxSqlOrderList* OrderList() const { return FOrderList.get(); }
  void SetOrderList(TnxSqlOrderList* aList) { FOrderList.reset(aList); }
  bool Distinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  bool SpecialDistinct() const { return FSpecialDistinct; }
  void SetSpecialDistinct(bool aValue) { FSpecialDistinct = aValue; }
  bool InWhere() const { return FInWhere; }
  void SetInWhere(bool aValue) { FInWhere = aValue; }
  bool SpecialInSubquery() const { return FSpecialInSubquery; }
  // Rows built before the mark changed are built again.
  void SetSpecialInSubquery(bool aValue) override;

  // ---- TOP: what was written, and the values in effect (Bind)
  // FLimitInt when not negative, else the written number.
  std::int32_t LimitInt() const { return FLimitInt >= 0 ? FLimitInt : FFixedLimitInt; }
  std::int32_t LimitStart() const { return FLimitStart >= 0 ? FLimitStart : FFixedLimitStart; }
  void SetLimitInt(std::int32_t aValue) { FLimitInt = aValue; }
  void SetLimitStart(std::int32_t aValue) { FLimitStart = aValue; }
  bool LimitPercent() const { return FLimitPercent; }
  void SetLimitPercent(bool aValue) { FLimitPercent = aValue; }
  std::int32_t FixedLimitInt() const { return FFixedLimitInt; }
  void SetFixedLimitInt(std::int32_t aValue) { FFixedLimitInt = aValue; }
  std::int32_t FixedLimitStart() const { return FFixedLimitStart; }
  void SetFixedLimitStart(std::int32_t aValue) { FFixedLimitStart = aValue; }
  TnxSqlFacParm* LimitIntFactor() const { return fLimitIntFactor.get(); }
  void SetLimitIntFactor(TnxSqlFacParm* aParm) { fLimitIntFactor.reset(aParm); }
  TnxSqlFacParm* LimitStartFactor() const { return fLimitStartFactor.get(); }
  void SetLimitStartFactor(TnxSqlFacParm* aParm) { fLimitStartFactor.reset(aParm); }
  TnxSqlSimpleExpression* LimitIntExp() const { return fLimitIntExp.get(); }
  void SetLimitIntExp(TnxSqlSimpleExpression* aExp) { fLimitIntExp.reset(aExp); }
  TnxSqlSimpleExpression* LimitStartExp() const { return fLimitStartExp.get(); }
  void SetLimitStartExp(TnxSqlSimpleExpression* aExp) { fLimitStartExp.reset(aExp); }

  // ---- INTO
  nxString TargetTablestr() const { return FTargetTable.Get(); }
  void SetTargetTablestr(const nxString& aValue) { FTargetTable.Set(aValue); }
  void SetTargetTable(PTokenRecord aToken) { FTargetTable.Tok = aToken; }
  nxString TargetDatabasestr() const { return FTargetDatabase.Get(); }
  void SetTargetDatabasestr(const nxString& aValue) { FTargetDatabase.Set(aValue); }
  void SetTargetDatabase(PTokenRecord aToken) { FTargetDatabase.Tok = aToken; }

  TnxInternalTableRefList* TablesReferencedByOrder() const { return FTablesReferencedByOrder.get(); }
  TnxSqlOrderByScope* OrderByScope() const { return FOrderByScope.get(); }
  // The alias list: a duplicate raises "Ambiguous table reference:".
  // Answers whether aAlias was added (False when it was present).
  bool AddTableAlias(const nxString& aAlias, std::int32_t aIndex);
  std::int32_t TableAliasIndex(const nxString& aAlias) const;

  bool RefersToTemp() const;
  bool IsSelection() const;
  bool IsView() const;
  std::int32_t GetCodepage() const { return 0; }

  // ---- structure answers of the base
  bool FromListRefersTo(const nxString& aTableName) override;
  std::int32_t FromItemCount() const override;
  void FromItemNames(std::int32_t Index, nxString& aDatabaseName, nxString& aTableName) const override;
  std::int32_t SelectionCount() const override;
  TnxSqlSimpleExpression* SelectionExpression(std::int32_t Index) const override;
  TnxSqlCondExp* WhereCondition() const override { return FCondExpWhere.get(); }
  // Filter hooks of a SELECT compiled from a condition text: only the WHERE
  // is bound and evaluated (nxsqlTableExpFilter.cpp).
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TnxSqlContext* aContext) override;
  TnxSqlTriStateBool EvaluateWhere(TnxSqlContext* Context) override;
  platform::Variant EvaluateFirst(TnxSqlContext* Context) override;
  // Nothing marks a FROM item as an automatic filter.
  bool IsAutoFilterAlias(const nxString&) override { return false; }
  // Some FROM item's join (or a join nested in it) joins aTable with USING
  // or NATURAL.
  bool IsUsingOrNaturalJoinOperand(TnxSqlTableProxy* aTable) override;
  // The refresher of a derived table: RefreshResult when correlated or in a
  // routine or loop, else empty.
  TnxSqlTableRefresher GetRefresh();
  void RefreshResult(TnxSqlContext* Context);
  bool AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) override;

  // ---- answers that need binding and execution (not yet here: they raise)
  bool CheckNonEmpty(TnxSqlContext* Context) override;
  bool CheckForValue(TnxSqlContext* Context, const platform::Variant& Value, bool aPadSpace) override;
  bool ColumnHasNull(TnxSqlContext* Context) override;
  platform::Variant CheckAllValues(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val) override;
  platform::Variant CheckAnyValue(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val) override;
  bool Match(TnxSqlContext* Context, const platform::Variant& Value, bool Unique,
             TnxSqlMatchOption MatchOption) override;
  void MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType, bool AllowMultiple) override;
  TnxSqlTableProxy* GetResultTable(TnxSqlContext* Context, bool aNeedData) override;
  TnxFieldType GetType(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlTableProxy* Table, TnxSqlContext* Context) override;

  // ---- node protocol
  std::int32_t GetVersion() const override { return 2; }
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
  bool RefersToContextVars(TnxSqlContext* Context) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

  // ---- binding (nxsqlTableExpBind.cpp)
  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override;
  std::int32_t ResultColumnCount() override;
  void ExpandWildcards();
  void CheckRebind(TnxSqlContext* Context);
  void ReleaseTableRefs();
  // Some context parent is a SELECT, UPDATE, DELETE, INSERT or CREATE TRIGGER.
  bool IsNestedInStatement();
  bool IsDependent() const { return FIsDependent; }
  bool HaveAggregates() const { return FHaveAggregates; }
  std::int64_t Bound() const { return FBound; }

  // ---- execution (nxsqlTableExpExecute.cpp)
  TnxSqlTableProxy* BuildResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly,
                                TnxSqlTableProxy* aReuseTable, std::int32_t& RecordsRead);
  TnxSqlTableProxy* BuildPlainResult(TnxSqlContext* Context, bool aNeedData, TnxSqlAggregateList* aAggList,
                                     bool aFirstRowsOnly, TnxSqlTableProxy* aReuseTable, std::int32_t& RecordsRead);
  void BuildResultFieldDefs(TnxSqlFieldDefList& aDefs, TnxSqlContext* Context);
  void NumberSystemRows(TnxSqlTableProxy* aResult);
  bool KeepSourcesOpen();
  TnxSqlRowBuilder* RowBuilder() const { return FRowBuilder.get(); }
  // A base table asks its users to let go: unbinds unless in use.
  void RequestClose();

  // ---- live results (nxsqlTableExpLive.cpp)
  // A cursor on the base table itself (owned by this SELECT) in aResult, or
  // False with the reason in the log.
  bool TryLiveResult(TnxSqlContext* Context, TnxSqlTableProxy*& aResult);
  // The 0-based depth of the last key segment the range of aTerm covers,
  // -1 for none; the values, the partial length and the factors used are
  // filled in place.
  std::int32_t BuildKeyRange(TnxSqlContext* Context, TnxSqlTableProxy* aTable, std::int32_t aDepth,
                             std::int32_t& aPartialLength, TnxSqlBlock* aBlock, TnxSqlVariantArray& aEndValues,
                             TnxSqlVariantArray& aStartValues, std::vector<TnxSqlCondFactor*>& aFactors,
                             TnxSqlCondTerm* aTerm, const TnxSqlIndexSegmentInfoArray& aSegments,
                             std::int32_t aSegmentCount);
  bool FindClosingRelation(TnxSqlContext* Context, TnxSqlTableProxy* aTable, std::int32_t aDepth, TnxSqlBlock* aBlock,
                           TnxSqlVariantArray& aValues, std::vector<TnxSqlCondFactor*>& aFactors,
                           TnxSqlRelOp aWanted, TnxSqlCondTerm* aTerm, const TnxSqlIndexSegmentInfoArray& aSegments);

  // ---- grouping and aggregates (nxsqlTableExpGroup.cpp)
  TnxSqlTableProxy* BuildGroupedResult(TnxSqlContext* Context, bool aNeedData, std::int32_t& RecordsRead);
  TnxSqlTableProxy* BuildAggregateResult(TnxSqlContext* Context, bool aNeedData, TnxSqlTableProxy* aReuseTable,
                                         std::int32_t& RecordsRead);
  // Empties aList and fills it from the select list and HAVING.
  void CollectAggregates(TnxSqlContext* Context, TnxSqlAggregateList* aList);
  void CheckGroupedSelection(TnxSqlContext* Context);
  void CheckAggregateSelection(TnxSqlContext* Context);
  // A lone MIN or MAX of a field with a fitting index reads along it until
  // the first value that is not NULL; False when it does not apply.
  bool MinMaxByIndex(TnxSqlContext* Context, TnxSqlAggregateList* aAggs, std::int32_t& RecordsRead);

  // ---- DISTINCT, ORDER BY and TOP (nxsqlTableExpSort.cpp)
  // ORDER BY names that are no result columns (upper-cased, sorted, unique).
  std::vector<nxString> OrderColumnsNotSelected();
  // Adds the ORDER BY names that are not selected as hidden columns; with
  // DISTINCT such a name is refused.
  void AddHiddenOrderColumns();
  TnxIndexDescriptor* BuildOrderByIndexDescriptor(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict);
  std::int32_t OrderFieldIndex(TnxSqlContext* Context, TnxBaseTableDescriptor* Dict, const nxString& aName);
  void SortByOrderList(TnxSqlContext* Context, TnxSqlTableProxy* aResult, bool aNeedData);
  void SortResultIfNeeded(TnxSqlContext* Context, TnxSqlTableProxy* aResult);
  void ApplyLimit(TnxSqlTableProxy* aResult);
  bool DistinctByUniqueKey(TnxSqlContext* Context);
  // The index whose leading fields are the selected fields of the one FROM
  // table; empty when the rows cannot come from an index walk.
  nxString FindIterationIndex(TnxSqlContext* Context, TnxSqlTableProxy*& aTable);
  // Writes one row per distinct key of the walked index into aResult; False
  // (nothing written) when no index serves. aFirstRowsOnly stops after two rows.
  bool DistinctByIndexWalk(TnxSqlContext* Context, TnxSqlTableProxy* aResult, bool aFirstRowsOnly);
  // The rows are the values of an IN key range without TOP: built distinct,
  // their order left to the copy that makes them so.
  bool InKeyValues() const;
  // The steps after the rows are written: DISTINCT copy, ORDER BY, then TOP.
  void FinishResult(TnxSqlContext* Context, TnxSqlTableProxy* aResult, bool aNeedData, bool aDistinctDone,
                    bool aApplyLimit);

  // ---- sub-query answers and the result cache (nxsqlTableExpAnswer.cpp)
  void EnsureResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly);
  bool Volatile(TnxSqlContext* Context);
  void ParametersChanged() override;
  platform::Variant GetValue(TnxSqlContext* Context) override;
  TnxLocaleDescriptor* GetLocaleDesc(TnxSqlContext* Context) override;
  // How many times the rows were built (for tests of the cache).
  std::int64_t BuildCount() const { return FBuildCount; }
  TnxSqlTableProxy* ResultTable() const { return FResultTable; }

 private:
  void ClearClauses();
  // Binding helpers (nxsqlTableExpBind.cpp).
  void BindTables(TnxSqlContext* Context);
  void TopValues(TnxSqlContext* Context);
  TnxSqlFieldProxy* FindField(TnxSqlTableProxy* aTable, const nxString& ColumnName);

  bool FSelectStarFromSingleTable = false;
  bool FDistinct = false;
  bool FSpecialDistinct = false;
  TnxOwned<TnxSqlSelectionList> FSelectionList;
  TnxOwned<TnxSqlTableRefList> FTableRefList;
  TnxOwned<TnxSqlGroupColumnList> FGroupColumnList;
  TnxOwned<TnxSqlCondExp> FCondExpWhere;
  TnxOwned<TnxSqlCondExp> FCondExpHaving;
  TnxOwned<TnxSqlOrderList> FOrderList;
  std::int32_t FLimitInt = -1;
  std::int32_t FLimitStart = -1;
  bool FLimitPercent = false;
  TnxOwned<TnxInternalTableRefList> FTablesReferencedByOrder;
  struct AliasEntry {
    nxString Key;  // upper-cased (ASCII)
    std::int32_t Index;
  };
  std::vector<AliasEntry> TableAliases;  // sorted by Key
  bool FInWhere = false;
  TnxSqlNameRef FTargetTable;
  TnxSqlNameRef FTargetDatabase;
  bool FSpecialInSubquery = false;
  TnxOwned<TnxSqlOrderByScope> FOrderByScope;
  std::int32_t FFixedLimitInt = -1;
  std::int32_t FFixedLimitStart = -1;
  TnxOwned<TnxSqlFacParm> fLimitIntFactor;
  TnxOwned<TnxSqlFacParm> fLimitStartFactor;
  TnxOwned<TnxSqlSimpleExpression> fLimitIntExp;
  TnxOwned<TnxSqlSimpleExpression> fLimitStartExp;
  TnxSqlVolatile FVolatile = svUnchecked;
  // Binding and execution state.
  TnxOwned<TnxSqlSelectionList> fOrigSelectionList;  // the select list as written
  std::int64_t FBound = -1;
  std::int64_t FBoundGen = -1;
  bool fBinding = false;
  bool fFirstSimplify = true;
  bool RequestLive = false;
  bool BindingDown = false;
  TnxSqlTableProxy* FResultTable = nullptr;  // freed with the SELECT only while its owner is the SELECT
  TnxOwned<TnxSqlRowBuilder> FRowBuilder;
  // The result cache: whether the table holds rows and the context stamp
  // they were built in.
  bool FHaveData = false;
  std::int64_t FLastContextID = -1;
  std::int64_t FLastGeneration = -1;
  std::int64_t FLastRecordsRead = -1;
  std::int64_t FBuildCount = 0;
  // Whether the single visible result column holds a NULL: -1 not known yet.
  std::int8_t FColumnHasNull = -1;
  bool FPartialData = false;  // built for the first rows only
  // The sorted non-NULL values of the one visible column (IN answers).
  bool FInValuesReady = false;
  std::vector<platform::Variant> FInValues;
  std::uint32_t FInLocale = 0;
  std::uint32_t FInFlags = 0;
  void LearnInValues(TnxSqlContext* Context);
  void MakeRowBuilder(TnxSqlContext* Context);
  TnxIntfPtr<InxRequestCloseHandler> ssRequestClose;  // made once, given to each base table
  TnxRequestCloseHandlerEvent* ssRequestCloseEvent = nullptr;  // held by ssRequestClose
};

// Whether GROUP BY may group by hashing (on by default); off, every grouped
// query sorts its grouping table. A process-wide seam for comparisons.
void nxSqlSetGroupByHashing(bool aOn);
bool nxSqlGroupByHashing();
// The most memory (bytes, estimated from the sources' sizes) grouping by hash
// may hold; answers the limit it replaces.
std::uint64_t nxSqlSetGroupByHashMemoryLimit(std::uint64_t aBytes);

// Counted start-up: registers the node classes in this order.
void nxsqlTableExpInitialize();
void nxsqlTableExpFinalize();
const platform::ClassInfo* const* nxsqlTableExpClasses();
