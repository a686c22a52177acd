// Joined tables: TnxSqlJoinTableExp (two table references combined by
// CROSS, INNER, LEFT, RIGHT or FULL join, with ON, USING or NATURAL), its
// USING list and its result columns. Family of the module nxsqlTableExp
// (nxsqlTableExp.h).
//
// Binding opens both operands through their FROM items, decides the result
// columns (the common columns of NATURAL and USING merged) and the generated
// equality; execution materialises the rows into a temporary result table
// through a row builder (nxsqlTableExpRowBuilder.h).
// Ownership: the join owns its operands (FROM items), its ON condition, its
// USING list, the equality it generates, its row builder and its merged
// column expressions; an operand's table belongs to its FROM item. The
// result table, with the step its rows were made in, is its tree's run
// state (TnxSqlTableRun, nxsqlTableExpRuns.h), made by binding with the
// columns and filled by the runs.
// Life: Bind holds the operand tables (watched: a table that goes away is
// forgotten) until Unbind; a close request of an operand table unbinds the
// join when it is not in use.
// Node streams: the layout is given at each class.
// Thread safety: a node tree is used by one thread at a time; the qualifier
// look-up depth is per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExpNames.h"
#include "nxsqlTableExpTableRef.h"

class TnxSqlRowBuilder;
class TnxSqlTableInput;
struct TnxSqlTableRun;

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
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, const nxString& TableName, const nxString& DatabaseName);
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
  // The binding gives a derived operand its rows (a fill binding again),
  // else its columns only.
  bool OperandRowsAtBind() const { return FOperandRowsAtBind; }
  const std::vector<TnxSqlJoinColumn>& Columns() const { return FColumns; }
  // The operand tables of the current binding.
  TnxSqlTableProxy* LeftTable() const { return TL2; }
  TnxSqlTableProxy* RightTable() const { return TR2; }
  TnxSqlCondExp* UsingCondExp() const { return FUsingCondExp.get(); }
  // The result table (nil before the binding made it).
  TnxSqlTableProxy* ResultTable() const;
  TnxSqlRowBuilder* RowBuilder() const { return FRowBuilder.get(); }
  // The row builder with a plan, planned now (no row read) when no run
  // planned it yet: what a plan printed before the rows are made shows.
  TnxSqlRowBuilder* PlannedRowBuilder(TnxSqlContext* Context);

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
  // Bind's steps.
  void CheckJoinClauses();
  void UnbindOnCondition();
  void OpenOperands(TnxSqlContext* Context);
  void BindNaturalColumns(TnxSqlContext* Context);
  void CheckUsingReferences(const nxString& aColumn);
  void BindUsingColumns(TnxSqlContext* Context);
  void BindOnColumns(TnxSqlContext* Context);
  void LogColumnCounts();
  // The rows into aReuse when given (emptied first), else into a new table;
  // the table is the held result from the start of the fill, gone again
  // when the fill fails.
  void BuildResultTable(bool NeedData, TnxSqlContext* Context, TnxOwned<TnxSqlTableProxy> aReuse,
                        std::int32_t& RecordsRead);
  // Before a fill: one input per operand, owned by the fill (aLeft,
  // aRight) and opened: a new run or round of the statement makes what the
  // operands made current (a derived table's or nested join's rows, a view,
  // external indices); an operand read anew per outer row or round runs its
  // refresher. False when an operand table went (its rows came in another).
  bool OpenOperandInputs(TnxSqlContext* Context, std::unique_ptr<TnxSqlTableInput>& aLeft,
                         std::unique_ptr<TnxSqlTableInput>& aRight);
  void ClearColumns() { FColumns.clear(); }
  // The result's rows go (its stamps stay: they tell the next fill whether
  // a new round came); aGone: the node ends, its run state with it.
  void FreeResultTable(bool aGone = false);
  TnxSqlTableRun& Run();
  void ReleaseOperands();
  void RequestClose();
  std::int32_t ColumnIndex(const nxString& aName) const;
  // aNode lies within one of the two operands.
  bool IsInsideOperand(const TnxSqlNode* aNode) const;

  TnxIntfPtr<InxRequestCloseHandler> sjteRequestClose;  // made once, given to both operand tables
  TnxOwned<TnxSqlTableRef> FTableRef1;
  TnxOwned<TnxSqlTableRef> FTableRef2;
  TnxOwned<TnxSqlCondExp> FCondExp;
  TnxSqlJoinType FJoinType = jtInner;
  bool FNatural = false;
  bool FBound = false;
  bool FBinding = false;
  bool FOperandRowsAtBind = false;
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
  bool FIsDependent = false;
  bool fHasMetatable = false;
  bool fHaveCheckedMetaTables = false;
};
