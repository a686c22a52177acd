// The plan tree of a whole statement (one walk of the bound tree), its
// printed form, and the EXPLAIN statement.
#include "nxsqlTableExpPlanTree.h"

#include <algorithm>
#include <utility>

#include "nxsqlBase.h"
#include "nxsqlBaseContext.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesFieldDefs.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpRowBuilder.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

// ---------------------------------------------------------------- the node

std::int32_t TnxSqlPlanNode::Count(TnxSqlPlanNodeKind aKind) const {
  // Counts this node when its kind matches and adds every child's count recursively: a UNION of
  // two blocks, each with one sub-query, gives Count(pnBlock) == 4 and Count(pnSubquery) == 2.
  std::int32_t n = FKind == aKind ? 1 : 0;
  for (const TChild& c : FChildren) n += c->Count(aKind);
  return n;
}

// Each nesting level adds two blanks to its children's lines. A block under a set operation prints
// its lines at two blanks, and a sub-query inside that block prints its head at four and its own
// block's lines at six.
std::vector<nxString> TnxSqlPlanNode::TextLines() const {
  std::vector<nxString> lines;
  // A head's lines and children go two blanks in; a block's children too.
  const nxString in = FHead.empty() ? nxString() : nxString(u"  ");
  if (!FHead.empty()) lines.push_back(FHead);
  for (const nxString& l : FLines) lines.push_back(in + l);
  for (const TChild& c : FChildren)
    for (const nxString& l : c->TextLines()) lines.push_back(u"  " + l);
  return lines;
}

// Every line, the last one too, ends with a newline; a block with no lines and no children gives
// an empty string.
nxString TnxSqlPlanNode::Text() const {
  nxString text;
  for (const nxString& l : TextLines()) text += l + u"\n";
  return text;
}

// ---------------------------------------------------------------- the walk

namespace {

// The nearest node above aNode that makes rows of its own: a query block,
// a table expression or a joined table; nil at the top.
TnxSqlNode* ptOwnerQuery(TnxSqlNode* aNode) {
  // The search starts at the parent, so a query block is never its own owner; Nested relies on
  // this to find the queries directly below aOwner without taking aOwner itself.
  for (TnxSqlNode* p = aNode->Parent(); p; p = p->Parent())
    if (p->is<TnxSqlSELECT>() || p->is<TnxSqlTableExp>() || p->is<TnxSqlJoinTableExp>()) return p;
  return nullptr;
}

// The FROM item between aNode and its owner query, nil when aNode sits in a
// condition or the select list.
TnxSqlTableRef* ptFromItem(TnxSqlNode* aNode, TnxSqlNode* aOwner) {
  // Stops before reaching aOwner, so a table reference of an outer query is never taken; the
  // nearest reference on the way up wins.
  for (TnxSqlNode* p = aNode->Parent(); p && p != aOwner; p = p->Parent())
    if (auto* ref = platform::objectAs<TnxSqlTableRef>(p)) return ref;
  return nullptr;
}

// Splits at each newline. A final newline adds no empty line and empty text gives no lines, while
// two newlines in a row keep an empty line between them: "a\n\nb\n" gives "a", "", "b".
std::vector<nxString> ptSplitLines(const nxString& aText) {
  std::vector<nxString> lines;
  std::size_t from = 0;
  while (from < aText.size()) {
    std::size_t end = aText.find(u'\n', from);
    if (end == nxString::npos) end = aText.size();
    lines.push_back(aText.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The SELECT whose result a query statement hands out as it is (a live
// request reaches it), nil when a set operation or a join makes the result.
TnxSqlSELECT* ptResultSelect(TnxSqlNode* aNode) {
  // Follows the wrappers that pass one SELECT through unchanged: a nested table expression, then a
  // non-join expression, its term and its primary, looping until a primary holds a SELECT. Any set
  // term, any INTERSECT operand, or a missing term or primary ends the search with nil, and then
  // no block is planned live.
  if (auto* s = platform::objectAs<TnxSqlSELECT>(aNode)) return s;
  auto* e = platform::objectAs<TnxSqlTableExp>(aNode);
  if (!e || e->SetTermCount() != 0) return nullptr;
  if (e->NestedTableExp()) return ptResultSelect(e->NestedTableExp());
  TnxSqlNonJoinTableExp* nonJoin = e->NonJoinTableExp();
  for (;;) {
    TnxSqlNonJoinTableTerm* t = nonJoin ? nonJoin->NonJoinTableTerm() : nullptr;
    if (!t || t->SetPrimariesCount() != 0) return nullptr;
    TnxSqlNonJoinTablePrimary* p = t->NonJoinTablePrimary();
    if (!p) return nullptr;
    if (p->SelectSt()) return p->SelectSt();
    nonJoin = p->NonJoinTableExp();
  }
}

// The first query block of a node, for what marks a nested query.
TnxSqlSELECT* ptFirstSelect(TnxSqlNode* aNode) {
  // Returns aNode itself when it is a SELECT, else the first SELECT that Traverse reaches with
  // nested queries included. It returns nil when none is reached, and Marked then calls the child
  // materialised.
  if (auto* s = platform::objectAs<TnxSqlSELECT>(aNode)) return s;
  TnxSqlSELECT* first = nullptr;
  aNode->Traverse(
      [&first](TnxSqlNode* n, platform::TObject*) {
        if (!first) first = platform::objectAs<TnxSqlSELECT>(n);
      },
      nullptr, true);
  return first;
}

}  // namespace

// Builds the plan tree by a recursive walk of the bound statement. Account picks the source of
// every block's lines and every join's plan: what the last run took (AccountText, RowBuilder) or
// what a run would take now (PlanText, PlannedRowBuilder with Context).
class TnxSqlPlanTreeMaker {
 public:
  using TNode = std::unique_ptr<TnxSqlPlanNode>;

  TnxSqlPlanTreeMaker(TnxSqlContext* aContext, bool aAccount) : Context(aContext), Account(aAccount) {}

  // The statement's tree; the block whose result the statement hands out
  // (its one SELECT, not a set operation's) planned as a live run when aLive.
  TNode Top(TnxSqlNode* aNode, bool aLive) {
    // Only Top sets LiveSelect; nxSqlRunAccount calls Statement directly, so on the account path
    // no block is marked live.
    if (aLive) LiveSelect = ptResultSelect(aNode);
    return Statement(aNode);
  }

  // Any node other than a table expression or a SELECT gives nil, which Add drops, so the caller's
  // node just gets no child for it.
  TNode Statement(TnxSqlNode* aNode) {
    if (auto* e = platform::objectAs<TnxSqlTableExp>(aNode)) return TableExp(e);
    if (auto* s = platform::objectAs<TnxSqlSELECT>(aNode)) return Select(s);
    return nullptr;
  }

 private:
  TnxSqlContext* Context;
  bool Account;
  TnxSqlSELECT* LiveSelect = nullptr;

  static TNode Make(TnxSqlPlanNodeKind aKind, nxString aHead) {
    return std::make_unique<TnxSqlPlanNode>(aKind, std::move(aHead));
  }
  static void Add(TnxSqlPlanNode& aParent, TNode aChild) {
    // Nil children are skipped, so the builders below may return nil for parts they do not plan.
    if (aChild) aParent.FChildren.emplace_back(std::move(aChild));
  }
  // A child whose rows are made apart from its owner's: correlated when
  // its first block reads an outer row, else materialised once.
  static TNode Marked(TnxSqlPlanNodeKind aKind, const nxString& aWhat, TnxSqlNode* aQuery, TNode aTree) {
    // Correlation is judged by the first block only: a query whose first SELECT is dependent is
    // marked correlated even if later operands are not. Exactly one of the two flags is set.
    TnxSqlSELECT* first = ptFirstSelect(aQuery);
    const bool correlated = first && first->IsDependent();
    TNode n = Make(aKind, cat({aWhat, correlated ? u" (correlated)" : u" (materialised)"}));
    n->FCorrelated = correlated;
    n->FMaterialised = !correlated;
    Add(*n, std::move(aTree));
    return n;
  }

  // The first operand comes from the nested expression, the join or the non-join term, tried in
  // that order. With set terms, one node wraps all operands and its head lists the operators in
  // order: terms UNION ALL then EXCEPT give "Set operation: UNION ALL, EXCEPT (operands
  // materialised)" with three children.
  TNode TableExp(TnxSqlTableExp* e) {
    TNode first;
    if (e->NestedTableExp())
      first = TableExp(e->NestedTableExp());
    else if (e->JoinTableExp())
      first = Join(e->JoinTableExp());
    else if (e->NonJoinTableExp())
      first = Term(e->NonJoinTableExp()->NonJoinTableTerm());
    // Without set terms the first operand is returned bare, so a plain query has no set-operation
    // node.
    if (e->SetTermCount() == 0) return first;
    nxString ops;
    for (std::int32_t i = 0; i < e->SetTermCount(); ++i) {
      TnxSqlNonJoinTableTerm* t = e->SetTerm(i);
      // A term whose operator is not soExcept prints as UNION; INTERSECT operands sit inside a
      // term and are printed by Term.
      ops += cat({i ? u", " : u"", t->SetOp() == soExcept ? u"EXCEPT" : u"UNION", t->All() ? u" ALL" : u""});
    }
    TNode set = Make(pnSetOperation, cat({u"Set operation: ", ops, u" (operands materialised)"}));
    set->FMaterialised = true;
    Add(*set, std::move(first));
    for (std::int32_t i = 0; i < e->SetTermCount(); ++i) Add(*set, Term(e->SetTerm(i)));
    return set;
  }

  // A term's INTERSECT operands get a node of their own below any UNION or EXCEPT node, with ALL
  // taken from the term itself.
  TNode Term(TnxSqlNonJoinTableTerm* t) {
    if (!t) return nullptr;
    TNode first = Primary(t->NonJoinTablePrimary());
    if (t->SetPrimariesCount() == 0) return first;
    TNode set = Make(pnSetOperation, cat({u"Set operation: INTERSECT", t->All() ? u" ALL" : u"",
                                          u" (operands materialised)"}));
    set->FMaterialised = true;
    Add(*set, std::move(first));
    for (std::int32_t i = 0; i < t->SetPrimariesCount(); ++i) Add(*set, Primary(t->SetPrimary(i)));
    return set;
  }

  // A table function becomes a leaf with no lines, since no block plans its rows; a primary of
  // none of these kinds gives nil.
  TNode Primary(TnxSqlNonJoinTablePrimary* p) {
    if (!p) return nullptr;
    if (p->SelectSt()) return Select(p->SelectSt());
    if (p->NonJoinTableExp()) return Term(p->NonJoinTableExp()->NonJoinTableTerm());
    if (p->ExecStatement()) return Make(pnTableFunction, u"Table function (materialised)");
    return nullptr;
  }

  // The queries whose owner is aOwner, in tree order: derived tables,
  // joined tables and sub-queries.
  void Nested(TnxSqlPlanNode& aNode, TnxSqlNode* aOwner) {
    // Collects all nodes first and builds their subtrees afterwards, so the tree follows
    // Traverse's order. Only nodes whose nearest owner is aOwner are taken; deeper queries are
    // reached when Statement or Join builds their own owner. A joined table gets its node from
    // Join directly. Any other query is wrapped by Marked: as a derived table when a FROM item
    // lies between it and aOwner, else as a sub-query.
    std::vector<TnxSqlNode*> found;
    aOwner->Traverse(
        [&](TnxSqlNode* n, platform::TObject*) {
          if (n == aOwner || ptOwnerQuery(n) != aOwner) return;
          if (n->is<TnxSqlSELECT>() || n->is<TnxSqlTableExp>() || n->is<TnxSqlJoinTableExp>()) found.push_back(n);
        },
        nullptr, true);
    for (TnxSqlNode* n : found) {
      if (auto* j = platform::objectAs<TnxSqlJoinTableExp>(n)) {
        Add(aNode, Join(j));
        continue;
      }
      TNode tree = Statement(n);
      if (TnxSqlTableRef* ref = ptFromItem(n, aOwner)) {
        // The alias when set, else the table name, follows "Derived table " in the head.
        const nxString name = ref->AliasStr().empty() ? ref->TablenameStr() : ref->AliasStr();
        Add(aNode, Marked(pnDerivedTable, cat({u"Derived table ", name}), n, std::move(tree)));
      } else {
        Add(aNode, Marked(pnSubquery, u"Sub-query", n, std::move(tree)));
      }
    }
  }

  TNode Join(TnxSqlJoinTableExp* j) {
    // A joined table is always marked materialised. Its lines are the row builder's join plan,
    // left out when the builder is missing or its strategy is jsNone.
    TNode n = Make(pnJoinedTable, u"Joined table (materialised)");
    n->FMaterialised = true;
    TnxSqlRowBuilder* rows = Account ? j->RowBuilder() : j->PlannedRowBuilder(Context);
    if (rows && rows->Plan().Strategy != jsNone)
      n->FLines = rows->Plan().Lines(rows->Sources());
    Nested(*n, j);
    return n;
  }

  TNode Select(TnxSqlSELECT* s) {
    TNode n = Make(pnBlock, nxString());
    // The block's text is split into lines. When planning, only the block that Top found as the
    // result SELECT is planned live.
    n->FLines = ptSplitLines(Account ? s->AccountText() : s->PlanText(Context, s == LiveSelect));
    Nested(*n, s);
    return n;
  }
};

// A nil statement gives a nil tree; otherwise the tree is planned with Account off.
TnxSqlPlanTree nxSqlPlan(TnxSqlNode* aStatement, TnxSqlContext* Context, bool aLive) {
  if (!aStatement) return nullptr;
  return TnxSqlPlanTreeMaker(Context, false).Top(aStatement, aLive);
}

// No context is passed: the account reads only what the last run left in each SELECT and row
// builder.
TnxSqlPlanTree nxSqlRunAccount(TnxSqlNode* aStatement) {
  if (!aStatement) return nullptr;
  return TnxSqlPlanTreeMaker(nullptr, true).Statement(aStatement);
}

// ---------------------------------------------------------------- EXPLAIN

TnxSqlEXPLAIN::~TnxSqlEXPLAIN() = default;

void TnxSqlEXPLAIN::SetQuery(TnxSqlTableExp* aQuery) {
  // The cached plan goes first, so Execute never prints a tree of the previous query; the new
  // query is owned from here on.
  FPlan.reset();
  FQuery.reset(aQuery);
}

void TnxSqlEXPLAIN::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlEXPLAIN>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Copying from itself returns before anything changes. Otherwise the copy's query is a clone
  // parented to this node, and SetQuery drops the cached plan.
  if (s == this) return;
  TnxSqlRootNode::Assign(Source);
  SetQuery(cloneOf(s->FQuery.get(), this));
}

TnxSqlNode* TnxSqlEXPLAIN::Clone(TnxSqlNode* AParent) const {
  // The new node stays owned until Assign has run and is released to the caller only then.
  auto n = nxCreateOwned<TnxSqlEXPLAIN>(AParent);
  n->Assign(*this);
  return n.release();
}

bool TnxSqlEXPLAIN::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlEXPLAIN>(ANode);
  // Only the queries are compared; the cached plan and its live flag play no part.
  return o && same(FQuery.get(), o->FQuery.get());
}

void TnxSqlEXPLAIN::LoadFromStream(TnxSqlPSMReader& Stream) {
  // Loading goes through SetQuery, so a plan made for the query held before is dropped.
  SetQuery(readNode<TnxSqlTableExp>(Stream, this, false));
}

void TnxSqlEXPLAIN::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteNode(FQuery.get()); }

// With no query the text is "EXPLAIN " with nothing after it.
nxString TnxSqlEXPLAIN::ToString() const { return u"EXPLAIN " + (FQuery ? FQuery->ToString() : nxString()); }

void TnxSqlEXPLAIN::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // The statement is reported first, then the query's nodes in the query's own order.
  Callback(this, UserData);
  if (FQuery) FQuery->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlEXPLAIN::Bind(bool Prebinding, TnxSqlContext* Context) {
  // Only the query binds; the plan is made at the first Execute and cached until Unbind.
  if (FQuery) FQuery->Bind(Prebinding, Context);
}

TnxResult TnxSqlEXPLAIN::Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                                 std::int32_t& RecordsRead, std::int32_t&) {
  TnxSqlNodeUse use(*this);
  if (!FQuery) StatementError(u"EXPLAIN without a query.");
  // The cached tree is reused only when it was made for the same live flag the caller asks for
  // now; a request that switches between live and not live remakes it.
  if (!FPlan || FPlanLive != aLiveResult) {
    FPlan = nxSqlPlan(FQuery.get(), Context, aLiveResult);
    FPlanLive = aLiveResult;
  }
  // With no tree there are no lines, and the result has no rows.
  const std::vector<nxString> lines = FPlan ? FPlan->TextLines() : std::vector<nxString>();
  // The column is as wide as the longest line and at least 1 wide, so an empty result still gets a
  // valid column; lines of 12 and 40 characters give width 40.
  std::int32_t width = 1;
  for (const nxString& l : lines) width = std::max(width, std::int32_t(l.size()));
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  defs->AddField(u"PLAN", nxString(), nxtWideString, width, 0, 1, 1, false, dtNull, platform::Variant(), false,
                 nullptr, false, nullptr);
  // The result is a temporary table without an index, filled in batch mode with one row per line
  // in tree order.
  TnxOwned<TnxSqlTableProxy> table(FDatabase->CreateTemporaryTableWithoutIndex(*defs));
  table->BeginBatchPostMode();
  try {
    for (const nxString& l : lines) {
      table->Insert();
      table->FieldNC(0)->SetValue(platform::Variant(l), false, false);
      // A failing post is turned into an exception, so the catch below ends batch mode with true
      // before passing it on.
      if (const TnxResult r = table->Post(true)) throw EnxSqlTableProxyException(r);
    }
    table->EndBatchPostMode(false);
  } catch (...) {
    table->EndBatchPostMode(true);
    throw;
  }
  // A cursor the caller still holds is freed before it is replaced.
  if (aCursor) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
  aCursor = table->Cursor();
  // The result is always a table of its own, whatever the caller asked for.
  aLiveResult = false;
  // The proxy is released on the next line while the cursor in aCursor must stay readable by the
  // caller, so the cursor is kept open first.
  table->SetLeaveCursorOpen(true);
  table.reset();
  // No record of the query's tables is read.
  RecordsRead = 0;
  return 0;
}

bool TnxSqlEXPLAIN::RefersTo(const nxString& aTableName) { return FQuery && FQuery->RefersTo(aTableName); }

bool TnxSqlEXPLAIN::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FQuery && FQuery->RefersTo2(aTableName, aColumnName);
}

bool TnxSqlEXPLAIN::Simplify(TnxSqlContext* Context) { return FQuery && FQuery->Simplify(Context); }

void TnxSqlEXPLAIN::Unbind() {
  // The tree came from this binding, so it is dropped with it.
  FPlan.reset();
  if (FQuery) FQuery->Unbind();
}
