// The plan tree of a whole statement, and EXPLAIN. Family of the module
// nxsqlTableExp (nxsqlTableExp.h).
//
// nxSqlPlan walks a bound query once and returns one immutable tree: a node
// per query block with its roads (family, groups with their alternative,
// DISTINCT, ORDER BY, TOP, COUNT(*) from the record count; the block plan,
// TnxSqlSelectPlan) and the row sources below it (the join of the row
// builder with its strategy, sides, access paths and alternative;
// TnxSqlJoinPlan); derived tables, sub-queries, joined tables and the terms
// of set operations are child nodes, each marked materialised (its rows are
// made once into a table of their own) or correlated (made again per outer
// row). Each block plans through the same TakePlan the run takes, so a run
// with the same inputs runs what the tree says.
//
// nxSqlRunAccount makes the tree of the same shape from what the last run
// of each block ran (the SELECT's LastPlan and its row builder's plan): a
// run that took the printed roads gives the same text.
//
// TnxSqlEXPLAIN is the statement "EXPLAIN <query>": its result is the
// tree's lines, one row each (column PLAN). Its tree is kept with the
// statement's binding and dropped with it (Unbind).
//
// Ownership: a node owns its children; the tree names tables and indexes by
// their names only and holds no pointer into the bound nodes, so it may
// outlive their rows (not their binding: a statement drops it then).
// Thread safety: a tree is immutable once made and may be read by any
// thread; making it uses the bound tree and so follows the tree's rule.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nxllOwners.h"
#include "nxsqlBaseRoot.h"
#include "plString.h"

class TnxSqlContext;
class TnxSqlNode;
class TnxSqlTableExp;

enum TnxSqlPlanNodeKind : std::uint8_t {
  pnBlock,         // a query block: its plan lines
  pnSetOperation,  // UNION, EXCEPT or INTERSECT: a child per operand
  pnDerivedTable,  // a FROM item that is a query: one child
  pnJoinedTable,   // a JOIN written in FROM, made by its own row builder
  pnSubquery,      // a query in a condition or the select list: one child
  pnTableFunction, // a routine's rows as a table
};

class TnxSqlPlanNode {
 public:
  using TChild = std::unique_ptr<const TnxSqlPlanNode>;

  TnxSqlPlanNode(TnxSqlPlanNodeKind aKind, nxString aHead) : FKind(aKind), FHead(std::move(aHead)) {}
  TnxSqlPlanNode(const TnxSqlPlanNode&) = delete;
  TnxSqlPlanNode& operator=(const TnxSqlPlanNode&) = delete;

  TnxSqlPlanNodeKind Kind() const { return FKind; }
  // The node's first line ("Derived table d (materialised)"); empty for a
  // block, whose lines say what it is.
  const nxString& Head() const { return FHead; }
  const std::vector<nxString>& Lines() const { return FLines; }
  bool Materialised() const { return FMaterialised; }
  bool Correlated() const { return FCorrelated; }
  std::int32_t ChildCount() const { return std::int32_t(FChildren.size()); }
  const TnxSqlPlanNode& Child(std::int32_t aIndex) const { return *FChildren.at(std::size_t(aIndex)); }
  // Every node of the tree of aKind, this one first, depth first.
  std::int32_t Count(TnxSqlPlanNodeKind aKind) const;
  // The tree as lines: the head, the lines, then each child two blanks in.
  std::vector<nxString> TextLines() const;
  nxString Text() const;

 private:
  friend class TnxSqlPlanTreeMaker;
  TnxSqlPlanNodeKind FKind;
  nxString FHead;
  std::vector<nxString> FLines;
  bool FMaterialised = false;
  bool FCorrelated = false;
  std::vector<TChild> FChildren;
};

using TnxSqlPlanTree = std::unique_ptr<const TnxSqlPlanNode>;

// The plan tree of a query statement (a TnxSqlTableExp or TnxSqlSELECT),
// binding it first when unbound; nil for any other node. Reads no row.
// aLive: planned as a run the caller asked a live result of.
TnxSqlPlanTree nxSqlPlan(TnxSqlNode* aStatement, TnxSqlContext* Context, bool aLive = false);
// The same tree made from each block's last run (see above).
TnxSqlPlanTree nxSqlRunAccount(TnxSqlNode* aStatement);

// EXPLAIN <query>. Stream: the query node.
class TnxSqlEXPLAIN : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  ~TnxSqlEXPLAIN() override;

  TnxSqlTableExp* Query() const { return FQuery.get(); }
  // Takes the node over (its parent must be this node).
  void SetQuery(TnxSqlTableExp* aQuery);
  // The tree the last run printed, kept until Unbind; nil before.
  const TnxSqlPlanNode* Plan() const { return FPlan.get(); }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  // The result: one row per line of the plan tree, made without reading a
  // record of the query's tables. Asked for live, the tree is the plan of
  // the query run live (its result is never live).
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxOwned<TnxSqlTableExp> FQuery;
  TnxSqlPlanTree FPlan;
  bool FPlanLive = false;  // FPlan is the plan of a live run
};
