// Table expressions and set operations: TnxSqlTableExp (a joined table, a
// non-join expression or a nested table expression, then UNION and EXCEPT
// terms), TnxSqlNonJoinTableExp (one term), TnxSqlNonJoinTableTerm (a
// primary, then INTERSECT operands) and TnxSqlNonJoinTablePrimary (a SELECT,
// a routine call or a parenthesised non-join expression). Family of the
// module nxsqlTableExp (nxsqlTableExp.h).
//
// Results: a level with a single operand hands its operand's result table
// through without a copy; a level with set operations builds a new
// temporary table (UNION, EXCEPT at the table expression, INTERSECT at the
// term), which the run states of the tree keep for the node
// (TnxSqlTableRun, nxsqlTableExpRuns.h) until the next build or the
// unbinding. One build serves every request of the same execution step
// (context id, generation and records read). A build runs a set operation operator made from the
// nodes for it: it owns an input per operand, and an operand that is a set
// operation itself is an input owning its own operator, whose rows go when
// the build ends (no node keeps them).
// Ownership: every node owns its operands; the set result is its tree's run
// state's (a later build moves its cursor into the held result).
// Life: the routine-call table source is installed by the statements layer
// at start-up (null before).
// Node streams: the layout is given at each class.
// Thread safety: a node tree is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseRoot.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesTable.h"
#include "nxsqlTableExpTableRef.h"

class TnxSqlSELECT;
class TnxSqlJoinTableExp;
class TnxSqlNonJoinTableExp;

// ---------------------------------------------------------------- table expressions

enum TnxSqlSetOp : std::int32_t { soUnion = 0, soExcept = 1 };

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
  // The INTERSECT result the last build made; nil before it.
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
  TnxOwned<TnxSqlNonJoinTablePrimary> FNonJoinTablePrimary;
  bool FAll = false;
  TnxSqlSetOp FSetOp = soUnion;
  std::vector<TnxOwned<TnxSqlNonJoinTablePrimary>> FSetPrimaries;
  // aRows false: the result's columns only (binding makes no rows).
  TnxOwned<TnxSqlTableProxy> BuildIntersectResult(TnxSqlContext* Context, bool aRows = true);
  // aGone: the node ends, its run state with it.
  void FreeResultTable(bool aGone = false);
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
  // A new run (or round) of the statement: the result holds the rows of
  // this one (built again where its stamp is older); answers the result.
  TnxSqlTableProxy* RefreshForRun(TnxSqlContext* Context);
  // The set result the last build made; nil before it.
  TnxSqlTableProxy* ResultTable() const;
  bool CheckNoDups(TnxSqlContext* Context) override;
  bool DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) override;

  // ---- look-ups through the first operand (nxsqlTableExpSet.cpp)
  TnxSqlFieldProxy* FieldByQualifiedName(TnxSqlContext* Context, const nxString& DatabaseName,
                                         const nxString& TableName, const nxString& ColumnName);
  TnxSqlTableProxy* TableByQualifier(TnxSqlContext* Context, const nxString& TableName, const nxString& DatabaseName);
  TnxSqlFieldProxy* MapField(TnxSqlContext* Context, TnxSqlFieldProxy* Field);
  TnxSqlTableProxy* GetFieldsFromTable(TnxSqlContext* Context, const nxString& TableName,
                                       std::vector<TnxSqlFieldProxy*>& List);
  bool IsResultTable(TnxSqlTableProxy* T);
  // The SELECT whose own result T is, handed through this
  // expression unchanged; nil when T is another node's table.
  TnxSqlSELECT* SelectOfResult(TnxSqlTableProxy* T);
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
  // aRows false: the result's columns only (binding makes no rows).
  TnxOwned<TnxSqlTableProxy> BuildSetResult(TnxSqlContext* Context, bool aRows = true);
  TnxSqlTableProxy* FirstOperandResult(TnxSqlContext* Context, bool aNeedData);
  // aGone: the node ends, its run state with it.
  void FreeResultTable(bool aGone = false);
};
