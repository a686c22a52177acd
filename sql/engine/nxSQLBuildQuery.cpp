/*
 * Builds the query parts of the syntax tree (table expressions, joins, SELECT, FROM items, GROUP
 * BY, ORDER BY and VALUES) from the steps recorded for each grammar rule. Each rule has an enter
 * hook that creates its node under the builder's parent node and stores it in the frame. It has a
 * leave hook that replays the frame's steps through a TSqlStepReader, takes the child nodes built
 * by nested rules and returns the finished node after clearing f.Node. The reader walks the steps
 * in order, so every leave hook must read them exactly in grammar order, including tokens it does
 * not keep. Initialize registers the rule hooks by name, the builders for statement codes 8 and 32
 * and the Compile up-call. Finalize removes them again.
 */
#include "nxSQLBuildQuery.h"

#include <algorithm>
#include <vector>

#include "nxSQLBuildDataType.h"
#include "nxSQLBuildExpr.h"
#include "nxSQLBuildInt.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlProxiesSchema.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlTableExp.h"

namespace {

// Name = Identifier | <quoted_name> | <quoted_temp_name>
PTokenRecord qbName(TSqlStepReader& r) {
  // The alternative index is read and dropped: all three forms arrive as a single token.
  r.Alternative();
  return r.Token();
}

// [ AS ] Name, after its option code was read as present.
PTokenRecord qbAlias(TSqlStepReader& r) {
  // The caller has already read the outer option; this inner option says whether AS was written,
  // and its token is read only to keep the step order.
  if (r.Option()) r.Token();  // AS
  return qbName(r);
}

// Takes the next recorded child node, and the caller owns it. When no node was recorded it answers
// nullptr. A node of the wrong class is freed before the throw, so a mismatched record leaks
// nothing.
template <class T>
T* qbTake(TSqlStepReader& r) {
  TnxSqlNode* n = r.Node();
  if (!n) return nullptr;
  if (T* t = platform::objectAs<T>(n)) return t;
  platform::TObject::free(n);
  throw EnxInternalSQLException(u"Invalid build record: unexpected node");
}

// aNode moved under aParent (nodes are made before their parent's class is
// known; a copy would number its parameter markers again).
template <class T>
T* qbMove(T* aNode, TnxSqlNode* aParent) {
  return nxSqlMoveNode(aNode, aParent);
}

// The alias written after a table expression belongs to its FROM item.
void qbAliasOfTableExp(TnxSqlTableExp* aExp, PTokenRecord aAlias) {
  // The alias is only valid when the expression's parent is a FROM item; under any other parent it
  // is rejected.
  auto* ref = platform::objectAs<TnxSqlTableRef>(aExp->Parent());
  if (!ref) throw EnxInternalSQLException(u"Table alias not allowed here");
  ref->SetAlias(aAlias);
}

// ---------------------------------------------------------------- table expressions

void tableExpEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { f.Node = platform::create<TnxSqlTableExp>(b.ParentNode(f)); }

// Joins nest to the left: each earlier join becomes the derived first
// operand of the next one.
void qbJoinChain(TnxSqlTableExp* aExp, TSqlStepReader& r) {
  // The first operand is taken before the join clauses; the owning wrappers free every taken node
  // if a later take throws.
  TnxOwned<TnxSqlTableRef> first(qbTake<TnxSqlTableRef>(r));
  std::vector<TnxOwned<TnxSqlJoinTableExp>> joins;
  // At least one join clause always follows the first operand; each further code of 1 means
  // another clause.
  joins.emplace_back(qbTake<TnxSqlJoinTableExp>(r));
  while (r.Code() == 1) joins.emplace_back(qbTake<TnxSqlJoinTableExp>(r));
  TnxSqlJoinTableExp* j1 = joins[0].get();
  // Example A JOIN B JOIN C: joins holds J1 (B) and J2 (C), and J1 gets A as its first operand.
  // J2's first operand becomes a new FROM item whose table expression holds J1, giving
  // J2(TableRef(TableExp(J1(A, B))), C).
  j1->SetTableRef1(qbMove(first.release(), j1));
  // Releasing from the vector makes each join owned by exactly one place: its slot until released,
  // then the wrapper it is moved into.
  TnxSqlJoinTableExp* previous = joins[0].release();
  for (std::size_t k = 1; k < joins.size(); ++k) {
    TnxSqlJoinTableExp* jk = joins[k].get();
    // A FROM item and table expression are made only to wrap the earlier join as a derived first
    // operand.
    auto* ref = platform::create<TnxSqlTableRef>(jk);
    jk->SetTableRef1(ref);
    auto* exp = platform::create<TnxSqlTableExp>(ref);
    ref->SetTableExp(exp);
    exp->SetJoinTableExp(qbMove(previous, exp));
    previous = joins[k].release();
  }
  // The last, outermost join becomes the table expression's own join.
  aExp->SetJoinTableExp(qbMove(previous, aExp));
}

// Three bodies are possible: a join chain with optional alias, a non-join expression, or a
// parenthesised table expression with optional alias. When aSetTerms is true, any trailing UNION
// or EXCEPT terms are read as well.
TnxSqlNode* tableExpLeave(TnxSqlTreeBuilder&, TSqlBuildFrame& f, TSqlStepReader& r, bool aSetTerms) {
  auto* exp = static_cast<TnxSqlTableExp*>(f.Node);
  switch (r.Alternative()) {
    case 0:
      qbJoinChain(exp, r);
      // The alias goes on the FROM item that holds exp, not on exp itself.
      if (r.Option()) qbAliasOfTableExp(exp, qbAlias(r));
      break;
    case 1:
      exp->SetNonJoinTableExp(qbTake<TnxSqlNonJoinTableExp>(r));
      break;
    default:
      // The '(' and ')' tokens are read only to keep the step order.
      r.Token();
      exp->SetNestedTableExp(qbTake<TnxSqlTableExp>(r));
      r.Token();
      if (r.Option()) qbAliasOfTableExp(exp, qbAlias(r));
      break;
  }
  if (aSetTerms) {
    // count starts at 2 because the body above is the first operand. A UNION B UNION C checks 2
    // and then 3 against kSqlMaxCompoundTerms.
    for (std::int32_t count = 2; r.Code() == 1; ++count) {  // ( UNION | EXCEPT ) [ ALL | DISTINCT ] term
      const TnxSqlSetOp op = r.Alternative() == 0 ? soUnion : soExcept;
      PTokenRecord at = r.Token();
      bool all = false;
      if (r.Option()) {
        // Alternative 0 (ALL) sets all. Alternative 1 (DISTINCT) leaves it false, the same as
        // writing no quantifier.
        all = r.Alternative() == 0;
        r.Token();
      }
      exp->AddSetTerm(qbTake<TnxSqlNonJoinTableTerm>(r), op, all);
      // A limit failure is reported at the UNION or EXCEPT token just read; the term is already
      // attached to exp at that point.
      nxSqlCheckSizeLimit(count, kSqlMaxCompoundTerms, u"operands of UNION and EXCEPT", at);
    }
  }
  // f.Node is cleared before returning, so the frame no longer holds the node once the caller owns
  // it.
  TnxSqlNode* n = f.Node;
  f.Node = nullptr;
  return n;
}

// The leave hook registered for TableExp always reads set terms.
TnxSqlNode* tableExpLeaveAll(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  return tableExpLeave(b, f, r, true);
}

// JoinTableExp (a FROM item): the same bodies without set terms, in a FROM
// item of its own.
void joinTableExpEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // f.Node points at the inner expression, which is what the frame builds into. f.User keeps the
  // FROM item so the leave hook can return the outer node.
  auto* ref = platform::create<TnxSqlTableRef>(b.ParentNode(f));
  f.User = reinterpret_cast<std::int64_t>(ref);
  auto* exp = platform::create<TnxSqlTableExp>(ref);
  ref->SetTableExp(exp);
  f.Node = exp;
}
TnxSqlNode* joinTableExpLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // The FROM item is recovered from the integer slot where the enter hook stored it.
  auto* ref = reinterpret_cast<TnxSqlTableRef*>(f.User);
  TSqlStepReader r(b, f);
  // After this line only ref owns the tree, so the catch block can free the whole item once.
  f.Node = nullptr;  // the FROM item owns it from here
  try {
    // JoinTableExp = JoinOperand JoinClause { JoinClause } [ TableAlias ] | '(' TableExp ')' [ TableAlias ]
    if (r.Alternative() == 0) {
      // The join chain is written into the FROM item's own table expression.
      qbJoinChain(ref->TableExp(), r);
    } else {
      r.Token();
      ref->TableExp()->SetNestedTableExp(qbMove(qbTake<TnxSqlTableExp>(r), ref->TableExp()));
      r.Token();
    }
    // Here the alias goes straight onto the FROM item made by the enter hook.
    if (r.Option()) ref->SetAlias(qbAlias(r));
  } catch (...) {
    // On any failure the frame no longer owns anything, so the item is freed before the exception
    // is rethrown.
    platform::TObject::free(ref);
    throw;
  }
  return ref;
}

// JoinOperand = TableRef | '(' TableExp ')' [ TableAlias ]
void joinOperandAlternative(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::int32_t a) {
  // Only the parenthesised form needs a FROM item of its own. The !f.Node guard makes a second
  // call for the same frame reuse the first item.
  if (a == 1 && !f.Node) f.Node = platform::create<TnxSqlTableRef>(b.ParentNode(f));
}
TnxSqlNode* joinOperandLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  // Alternative 0 passes the child TableRef node through unchanged; this frame built nothing.
  if (r.Alternative() == 0) return r.Node();
  auto* ref = static_cast<TnxSqlTableRef*>(f.Node);
  r.Token();
  ref->SetTableExp(qbTake<TnxSqlTableExp>(r));
  r.Token();
  if (r.Option()) ref->SetAlias(qbAlias(r));
  f.Node = nullptr;
  return ref;
}

void joinClauseEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlJoinTableExp>(b.ParentNode(f));
}
// Builds one join clause: CROSS JOIN with its operand, or [NATURAL] [type] JOIN with its operand
// and an optional ON or USING part.
TnxSqlNode* joinClauseLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* join = static_cast<TnxSqlJoinTableExp*>(f.Node);
  TSqlStepReader r(b, f);
  // The CROSS and JOIN tokens are read and dropped.
  if (r.Alternative() == 0) {  // CROSS JOIN operand
    r.Token();
    r.Token();
    join->SetJoinType(jtCross);
    join->SetTableRef2(qbTake<TnxSqlTableRef>(r));
  } else {
    // The first option is NATURAL.
    if (r.Option()) {
      r.Token();
      join->SetNatural(true);
    }
    TnxSqlJoinType type = jtInner;
    if (r.Option()) {
      // k indexes kTypes: 0 INNER, 1 LEFT, 2 RIGHT, 3 FULL. OUTER can follow only the last three.
      // LEFT OUTER JOIN gives k = 1 and reads OUTER, giving jtLeftOuter. With no type words the
      // join stays jtInner.
      const std::int32_t k = r.Alternative();
      r.Token();
      if (k > 0 && r.Option()) r.Token();  // OUTER
      static constexpr TnxSqlJoinType kTypes[] = {jtInner, jtLeftOuter, jtRightOuter, jtFullOuter};
      type = kTypes[k];
    }
    join->SetJoinType(type);
    r.Token();  // JOIN
    join->SetTableRef2(qbTake<TnxSqlTableRef>(r));
    // With neither ON nor USING, no condition or using list is set.
    if (r.Option()) {
      if (r.Alternative() == 0) {
        r.Token();
        join->SetCondExp(qbTake<TnxSqlCondExp>(r));
      } else {
        r.Token();
        // USING and '(' are read here, and ')' after the list.
        r.Token();
        join->SetUsingList(qbTake<TnxSqlUsingList>(r));
        r.Token();
      }
    }
  }
  f.Node = nullptr;
  return join;
}

// { Name // ',' }+ into a list of aItem nodes made by aMake.
template <class Make>
void qbNameList(TSqlStepReader& r, Make aMake) {
  // A first code other than 1 means an empty list and nothing more is read. After each name, a
  // code of 0 ends the list; any other code is followed by the ',' token and one more code before
  // the next name.
  if (r.Code() != 1) return;
  for (;;) {
    aMake(qbName(r));
    if (r.Code() == 0) break;
    r.Token();
    r.Code();
  }
  // One final code closes the list after the loop. Every list reader in this file reads the same
  // layout.
  r.Code();  // the list's closing code
}

// A list of names: one item node per name, each under the list.
template <class TList>
void nameListEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TList>(b.ParentNode(f));
}
template <class TList, class TItem>
TnxSqlNode* nameListLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Each name becomes one item node, created under the list and added to it. The registrations use
  // this for USING lists and for FROM-item column lists.
  auto* list = static_cast<TList*>(f.Node);
  TSqlStepReader r(b, f);
  qbNameList(r, [list](PTokenRecord aName) {
    auto* item = platform::create<TItem>(list);
    item->SetColumnName(aName);
    list->Add(item);
  });
  f.Node = nullptr;
  return list;
}

// NonJoinTableExp = NonJoinTableTerm
void nonJoinExpEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlNonJoinTableExp>(b.ParentNode(f));
}
TnxSqlNode* nonJoinExpLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* exp = static_cast<TnxSqlNonJoinTableExp*>(f.Node);
  TSqlStepReader r(b, f);
  exp->SetNonJoinTableTerm(qbTake<TnxSqlNonJoinTableTerm>(r));
  f.Node = nullptr;
  return exp;
}

// NonJoinTableTerm = NonJoinTablePrimary { INTERSECT [ ALL | DISTINCT ] NonJoinTablePrimary }
void nonJoinTermEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlNonJoinTableTerm>(b.ParentNode(f));
}
TnxSqlNode* nonJoinTermLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* term = static_cast<TnxSqlNonJoinTableTerm*>(f.Node);
  TSqlStepReader r(b, f);
  term->SetNonJoinTablePrimary(qbTake<TnxSqlNonJoinTablePrimary>(r));
  // The count works as in tableExpLeave: the first primary is operand 1, so the check begins at 2,
  // reporting at each INTERSECT token.
  for (std::int32_t count = 2; r.Code() == 1; ++count) {
    PTokenRecord at = r.Token();
    bool all = false;
    if (r.Option()) {
      // Alternative 0 is ALL; DISTINCT leaves all false.
      all = r.Alternative() == 0;
      r.Token();
    }
    term->AddSetPrimary(qbTake<TnxSqlNonJoinTablePrimary>(r), all);
    nxSqlCheckSizeLimit(count, kSqlMaxCompoundTerms, u"operands of INTERSECT", at);
  }
  f.Node = nullptr;
  return term;
}

// NonJoinTablePrimary = SelectStatement | '(' NonJoinTableExp ')' | TABLE '(' RoutineCall ')'
void nonJoinPrimaryEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlNonJoinTablePrimary>(b.ParentNode(f));
}
// The three grammar forms set the select statement, a parenthesised non-join expression, or a
// routine call.
TnxSqlNode* nonJoinPrimaryLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* primary = static_cast<TnxSqlNonJoinTablePrimary*>(f.Node);
  TSqlStepReader r(b, f);
  switch (r.Alternative()) {
    case 0:
      primary->SetSelectSt(qbTake<TnxSqlSELECT>(r));
      break;
    case 1:
      r.Token();
      primary->SetNonJoinTableExp(qbTake<TnxSqlNonJoinTableExp>(r));
      r.Token();
      break;
    default: {
      // The TABLE and '(' tokens come before the call's node; the ')' is read after it.
      r.Token();
      r.Token();
      // The routine call's builder (procedural statements) answers its node.
      TnxSqlNode* call = r.Node();
      if (call && !call->is<TnxSqlRootNode>()) {
        platform::TObject::free(call);
        throw EnxInternalSQLException(u"Invalid build record: unexpected node");
      }
      if (!call) throw EnxInternalSQLException(u"No tree builder for TABLE(routine call)");
      primary->SetExecStatement(static_cast<TnxSqlRootNode*>(call));
      r.Token();
      break;
    }
  }
  f.Node = nullptr;
  return primary;
}

// ---------------------------------------------------------------- SELECT

void selectEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlSELECT>(b.ParentNode(f));
  // The markers counted before this SELECT: TOP's come next in the text.
  TnxSqlRootNode* owner = f.Node->Owner();
  // f.User holds how many markers the owning root node had when this SELECT began, or -1 when
  // there is no owner or no parent block. For example, with three earlier markers f.User is 3, and
  // TOP's markers later take numbers from 3 on. The value -1 turns that renumbering off.
  f.User = owner && owner->ParentBlock() ? owner->GetParameters() : -1;
}

// The value of an expression that is one unsigned integer literal within
// Integer, else -1.
std::int64_t qbPlainInteger(TnxSqlSimpleExpression* aExp) {
  // Only an expression with one term holding one factor qualifies, and that factor must be a
  // literal without a unary minus.
  if (!aExp || aExp->TermCount() != 1 || aExp->Term(0)->FactorCount() != 1) return -1;
  auto* fac = platform::objectAs<TnxSqlFacLit>(aExp->Term(0)->Factor(0));
  if (!fac || fac->UnaryMinus()) return -1;
  auto* lit = platform::objectAs<TnxSqlIntegerLiteral>(fac->Literal());
  // The range keeps the later 32-bit cast exact. 3000000000 answers -1, so it stays an expression.
  return lit && lit->Value() >= 0 && lit->Value() <= 2147483647 ? lit->Value() : -1;
}

// The tables one FROM clause joins: named tables, routine results and
// derived tables, through nested joins but not inside sub-queries.
std::int32_t qbFromTableCount(TnxSqlSELECT* aSelect) {
  // Counts the table references whose nearest enclosing SELECT is aSelect.
  std::int32_t n = 0;
  TnxSqlTableRefList* list = aSelect->TableRefList();
  if (!list) return 0;
  list->Traverse(
      [&n, aSelect](TnxSqlNode* aNode, platform::TObject*) {
        auto* ref = platform::objectAs<TnxSqlTableRef>(aNode);
        // References whose table expression has no non-join expression only wrap joins or nested
        // expressions, so they are skipped. For A JOIN B JOIN C this counts A, B and C and skips
        // both wrappers.
        if (!ref || (ref->TableExp() && !ref->TableExp()->NonJoinTableExp())) return;  // a join's own item
        // Walking up stops at the first SELECT. A reference inside a sub-query meets its own
        // SELECT first and is not counted.
        for (TnxSqlNode* p = ref->Parent(); p; p = p->Parent()) {
          if (p == aSelect) ++n;
          if (p->is<TnxSqlSELECT>()) break;
        }
      },
      nullptr, true);
  return n;
}

// One TOP operand: ( '?' | ':' Name ) | SimpleExpression | <unsigned_integer_literal>
void qbTopOperand(TSqlStepReader& r, TnxSqlSELECT* aSelect, bool aStart) {
  switch (r.Alternative()) {
    case 0: {
      // The marker is made under the SELECT's parent when there is one, else under the SELECT.
      // qbTopMarkersFirst adjusts its number later.
      TnxSqlNode* parent = aSelect->Parent() ? aSelect->Parent() : aSelect;
      if (r.Alternative() == 0) {
        r.Token();
      } else {
        r.Token();
        qbName(r);  // the name is not kept
      }
      auto* parm = platform::create<TnxSqlFacParm>(parent);
      if (aStart)
        aSelect->SetLimitStartFactor(parm);
      else
        aSelect->SetLimitIntFactor(parm);
      break;
    }
    case 1: {
      // The expression is taken first. Because it is owned here, the plain-number case below can
      // free it.
      auto* exp = qbTake<TnxSqlSimpleExpression>(r);
      // The expression form comes first in the grammar, so a plain number
      // arrives as an expression: it is the written number.
      if (const std::int64_t n = qbPlainInteger(exp); n >= 0) {
        platform::TObject::free(exp);
        if (aStart)
          aSelect->SetFixedLimitStart(std::int32_t(n));
        else
          aSelect->SetFixedLimitInt(std::int32_t(n));
        break;
      }
      // Any other expression becomes the limit expression and is owned by the SELECT.
      if (aStart)
        aSelect->SetLimitStartExp(exp);
      else
        aSelect->SetLimitIntExp(exp);
      break;
    }
    default: {
      // A literal that arrives as its own alternative becomes the fixed limit directly.
      const auto n = std::int32_t(nxSqlTokenInteger(r.Token()));
      if (aStart)
        aSelect->SetFixedLimitStart(n);
      else
        aSelect->SetFixedLimitInt(n);
      break;
    }
  }
}

// TOP's markers are made at the SELECT's end, after the markers of its
// selection list, WHERE and the rest; in the text they come first, so they
// take the numbers from aFirst on and the others move up behind them.
void qbTopMarkersFirst(TnxSqlSELECT* aSelect, std::int64_t aFirst) {
  // -1 from selectEnter leaves all numbering as made.
  if (aFirst < 0) return;
  std::vector<TnxSqlFacParm*> top;
  // The count marker comes before the start marker, as in the text, so the count gets aFirst and
  // the start gets aFirst + 1.
  for (TnxSqlFacParm* parm : {aSelect->LimitIntFactor(), aSelect->LimitStartFactor()})
    if (parm) top.push_back(parm);
  if (top.empty()) return;
  const auto first = std::int32_t(aFirst), moved = std::int32_t(top.size());
  aSelect->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        auto* parm = platform::objectAs<TnxSqlFacParm>(aNode);
        // Every other marker of the SELECT numbered aFirst or higher moves up by the number of TOP
        // markers. Example: aFirst 3, a WHERE marker numbered 3 and the TOP marker made later as
        // 4; the WHERE marker becomes 4 and the TOP marker 3.
        if (parm && std::find(top.begin(), top.end(), parm) == top.end() && parm->ParmIndex() >= first)
          parm->SetParmIndex(parm->ParmIndex() + moved);
      },
      nullptr, true);
  for (std::int32_t i = 0; i < moved; ++i) top[std::size_t(i)]->SetParmIndex(first + i);
}

// Skips one TOP operand's steps.
void qbSkipTopOperand(TSqlStepReader& r) {
  // Reads the same steps as qbTopOperand without building anything; the expression form skips its
  // recorded node.
  switch (r.Alternative()) {
    case 0:
      if (r.Alternative() == 0) {
        r.Token();
      } else {
        r.Token();
        qbName(r);
      }
      break;
    case 1:
      r.Skip();
      break;
    default:
      r.Token();
      break;
  }
}

}  // namespace

// Whether the steps of the SELECT frame so far end right after WHERE.
bool nxSqlSelectAtWhere(TnxSqlTreeBuilder& aBuilder, const TSqlBuildFrame& aSelect) {
  // Replays a SELECT frame's steps in selectLeave's order up to WHERE. The frame may still be
  // incomplete, so running past its steps throws, and that counts as not at WHERE.
  TSqlStepReader r(aBuilder, aSelect);
  try {
    // This follows selectLeave step for step: the SELECT token, the quantifier, then TOP with its
    // optional PERCENT and start operand.
    r.Token();
    if (r.Option()) {
      r.Alternative();
      r.Token();
    }
    if (r.Option()) {
      r.Token();
      qbSkipTopOperand(r);
      if (r.Option()) r.Token();
      if (r.Option()) {
        r.Token();
        qbSkipTopOperand(r);
      }
    }
    r.Skip();  // the selection list
    if (r.Option()) {
      r.Token();
      qbName(r);
      if (r.Option()) {
        r.Token();
        qbName(r);
      }
    }
    r.Token();
    r.Skip();  // the FROM list
    // Without WHERE the answer is false.
    if (!r.Option()) return false;
    r.Token();
    // The answer is true only when WHERE's token is the last recorded step, that is, before its
    // condition exists.
    return r.AtEnd();
  } catch (const EnxInternalSQLException&) {
    return false;  // the frame's steps end before WHERE
  }
}

namespace {

TnxSqlNode* selectLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* s = static_cast<TnxSqlSELECT*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();  // SELECT
  if (r.Option()) {
    // Alternative 1 sets distinct; alternative 0 leaves it unset.
    s->SetDistinct(r.Alternative() == 1);
    r.Token();
  }
  if (r.Option()) {  // TOP
    r.Token();
    // The first TOP operand is the row count, then PERCENT, then an optional start operand after
    // its keyword.
    qbTopOperand(r, s, false);
    if (r.Option()) {
      r.Token();
      s->SetLimitPercent(true);
    }
    if (r.Option()) {
      r.Token();
      qbTopOperand(r, s, true);
    }
  }
  s->SetSelectionList(qbTake<TnxSqlSelectionList>(r));
  // With one name it is the target table; with two, the first is the database and the second the
  // table.
  if (r.Option()) {  // INTO Name [ . Name ]
    r.Token();
    PTokenRecord first = qbName(r);
    if (r.Option()) {
      r.Token();
      s->SetTargetDatabase(first);
      s->SetTargetTable(qbName(r));
    } else {
      s->SetTargetTable(first);
    }
  }
  // The FROM token is kept as the place to report the join-table limit.
  PTokenRecord from = r.Token();
  s->SetTableRefList(qbTake<TnxSqlTableRefList>(r));
  // The limit is checked after the whole FROM list is built, so nested joins and derived tables
  // are all counted.
  nxSqlCheckSizeLimit(qbFromTableCount(s), kSqlMaxJoinTables, u"tables in one FROM clause", from);
  if (r.Option()) {
    r.Token();
    s->SetCondExpWhere(qbTake<TnxSqlCondExp>(r));
  }
  if (r.Option()) {
    // GROUP and BY are two tokens, as are ORDER and BY below.
    r.Token();
    r.Token();
    s->SetGroupColumnList(qbTake<TnxSqlGroupColumnList>(r));
  }
  if (r.Option()) {
    r.Token();
    s->SetCondExpHaving(qbTake<TnxSqlCondExp>(r));
  }
  if (r.Option()) {
    r.Token();
    r.Token();
    s->SetOrderList(qbTake<TnxSqlOrderList>(r));
  }
  // Renumbering must come last; markers made by any later part would be missed.
  qbTopMarkersFirst(s, f.User);  // once every part is in place
  f.Node = nullptr;
  return s;
}

void selectionListEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlSelectionList>(b.ParentNode(f));
}
TnxSqlNode* selectionListLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* list = static_cast<TnxSqlSelectionList*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Code() == 1) {
    for (std::int32_t count = 1;; ++count) {
      list->Add(qbTake<TnxSqlSelection>(r));
      // The limit is checked after each column is added and reported at the frame's location.
      nxSqlCheckSizeLimit(count, kSqlMaxSelectColumns, u"columns in one select list", f.Location);
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();  // the list's closing code
  }
  f.Node = nullptr;
  return list;
}

// Selection = '*' | CondExp [ ColumnAlias ]
void selectionEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlSelection>(b.ParentNode(f));
}
TnxSqlNode* selectionLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* sel = static_cast<TnxSqlSelection*>(f.Node);
  TSqlStepReader r(b, f);
  // Every selection gets the same shape: expression, one term, one factor. The expression is owned
  // here until handed to the selection.
  auto exp = nxCreateOwned<TnxSqlSimpleExpression>(sel);
  TnxSqlTerm* term = exp->AddTerm(platform::create<TnxSqlTerm>(exp.get()));
  if (r.Alternative() == 0) {  // "*": one column factor with an empty reference
    r.Token();
    auto* fac = static_cast<TnxSqlFacColumn*>(term->AddFactor(platform::create<TnxSqlFacColumn>(term)));
    fac->SetFieldRef(platform::create<TnxSqlFieldRef>(fac));
  } else {  // the search condition wrapped as expression, term and condition factor
    auto* fac = static_cast<TnxSqlFacCond*>(term->AddFactor(platform::create<TnxSqlFacCond>(term)));
    // The condition is moved under the condition factor rather than copied.
    fac->SetCondExp(qbMove(qbTake<TnxSqlCondExp>(r), fac));
    if (r.Option()) {  // [ AS ] ColumnName
      // The inner option is AS; the column name follows either way.
      if (r.Option()) r.Token();
      auto* col = platform::create<TnxSqlColumn>(sel);
      col->SetColumnName(qbName(r));
      sel->SetColumn(col);
    }
  }
  sel->SetSimpleExpression(exp.release());
  f.Node = nullptr;
  return sel;
}

// ---------------------------------------------------------------- FROM

void tableRefListEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlTableRefList>(b.ParentNode(f));
}
// TableRefList = { FromItem // ',' }+ ; FromItem = ( JoinTableExp | TableRef ) [ '(' ColumnNameList ')' ]
TnxSqlNode* tableRefListLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* list = static_cast<TnxSqlTableRefList*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Code() == 1) {
    for (;;) {
      // Both FROM item forms answer a TnxSqlTableRef, so the alternative is dropped.
      r.Alternative();
      auto* item = qbMove(qbTake<TnxSqlTableRef>(r), list);
      list->Add(item);
      if (r.Option()) {
        r.Token();
        // The column name list is moved under its FROM item.
        item->SetColumnList(qbMove(qbTake<TnxSqlNodeList>(r), item));
        r.Token();
      }
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();  // the list's closing code
  }
  f.Node = nullptr;
  return list;
}

void tableRefEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { f.Node = platform::create<TnxSqlTableRef>(b.ParentNode(f)); }
// TableRef = Name [ '.' Name ] [ TableAlias ]
//          | TABLE '(' Name [ '.' Name ] '(' { SimpleExpression // ',' } ')' ')' TableAlias
TnxSqlNode* tableRefLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* ref = static_cast<TnxSqlTableRef*>(f.Node);
  TSqlStepReader r(b, f);
  // Takes one name or Name '.' Name; the first of two names is the database. The setter comes as a
  // member pointer, so the table form and the routine form share this code.
  auto qualified = [&](void (TnxSqlTableRef::*aSetName)(PTokenRecord)) {
    PTokenRecord first = qbName(r);
    if (r.Option()) {
      r.Token();
      ref->SetDatabaseName(first);
      (ref->*aSetName)(qbName(r));
    } else {
      (ref->*aSetName)(first);
    }
  };
  if (r.Alternative() == 0) {
    qualified(&TnxSqlTableRef::SetTablename);
    if (r.Option()) ref->SetAlias(qbAlias(r));
  } else {
    // The TABLE and '(' tokens come first; the next '(' opens the argument list, which may be
    // empty.
    r.Token();
    r.Token();
    qualified(&TnxSqlTableRef::SetFuncName);
    r.Token();
    if (r.Code() == 1) {
      for (;;) {
        ref->AddParm(qbTake<TnxSqlSimpleExpression>(r));
        if (r.Code() == 0) break;
        r.Token();
        r.Code();
      }
      r.Code();  // the list's closing code
    }
    // Two ')' tokens close the arguments and the TABLE form; the alias is then read without an
    // outer option, because this form requires one.
    r.Token();
    r.Token();
    ref->SetAlias(qbAlias(r));
  }
  f.Node = nullptr;
  return ref;
}

// ---------------------------------------------------------------- GROUP BY, ORDER BY

template <class List, class Item>
void qbListEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<List>(b.ParentNode(f));
}
template <class List, class Item>
TnxSqlNode* qbListLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Shared leave hook for GROUP BY and ORDER BY lists, using the same list layout as qbNameList,
  // with child nodes in place of names.
  auto* list = static_cast<List*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Code() == 1) {
    for (;;) {
      list->Add(qbTake<Item>(r));
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();  // the list's closing code
  }
  f.Node = nullptr;
  return list;
}

// GroupColumn = Name [ '.' Name ] Collation
void groupColumnEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlGroupColumn>(b.ParentNode(f));
}
TnxSqlNode* groupColumnLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* col = static_cast<TnxSqlGroupColumn*>(f.Node);
  TSqlStepReader r(b, f);
  PTokenRecord first = qbName(r);
  if (r.Option()) {
    r.Token();
    col->SetTableName(first);
    col->SetFieldName(qbName(r));
  } else {
    col->SetFieldName(first);
  }
  // Collation, locale and flags start empty and are passed by reference to nxSqlReadCollation with
  // the collation steps. The flags stay owned here until given to the column.
  PTokenRecord collation = nullptr;
  std::int32_t locale = 0;
  TnxOwned<TnxSqlCompareFlags> flags;
  nxSqlReadCollation(r, col, collation, locale, flags);
  col->SetCollationName(collation);
  col->SetLocaleInt(locale);
  col->SetCompareFlags(flags.release());
  f.Node = nullptr;
  return col;
}

// OrderItem = ( OrderColumn | <unsigned_integer_literal> ) OrderOptions
// OrderColumn = Name [ '.' Name ]
// OrderOptions = Collation { IGNORE CASE } [ ASC | DESC ] [ NULLS ( FIRST | LAST | ONLY ) | NO NULLS ]
void orderItemEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlOrderItem>(b.ParentNode(f));
}
TnxSqlNode* orderItemLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* item = static_cast<TnxSqlOrderItem*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Alternative() == 0) {
    auto* col = platform::create<TnxSqlOrderColumn>(item);
    item->SetColumn(col);
    PTokenRecord first = qbName(r);
    if (r.Option()) {
      r.Token();
      col->SetTableName(first);
      col->SetFieldName(qbName(r));
    } else {
      col->SetFieldName(first);
    }
  } else {
    // A column number written in place of a name becomes the item's index.
    item->SetIndex(std::int32_t(nxSqlTokenInteger(r.Token())));
  }
  PTokenRecord collation = nullptr;
  std::int32_t locale = 0;
  TnxOwned<TnxSqlCompareFlags> flags;
  // The collation steps are read the same way as for a group column.
  nxSqlReadCollation(r, item, collation, locale, flags);
  item->SetCollationName(collation);
  item->SetLocaleInt(locale);
  item->SetCompareFlags(flags.release());
  // IGNORE CASE may be repeated. Each repetition reads two tokens and sets the same flag.
  while (r.Code() == 1) {
    r.Token();
    r.Token();
    item->SetIgnoreCase(true);
  }
  if (r.Option()) {
    // Alternative 1 is DESC; ASC leaves descending unset.
    item->SetDescending(r.Alternative() == 1);
    r.Token();
  }
  if (r.Option()) {
    if (r.Alternative() == 0) {
      r.Token();
      // NULLS FIRST gives nbTop, LAST gives nbBottom and ONLY gives nbFilterNonNull. NO NULLS, the
      // other alternative, gives nbFilterNull.
      const std::int32_t k = r.Alternative();
      r.Token();
      item->SetNullBehaviour(k == 0 ? nbTop : k == 1 ? nbBottom : nbFilterNonNull);
    } else {
      r.Token();
      r.Token();
      item->SetNullBehaviour(nbFilterNull);
    }
  }
  f.Node = nullptr;
  return item;
}

// ---------------------------------------------------------------- VALUES

// ValuesClause = VALUES { '(' ValueList ')' // ',' }+
void valuesEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlValueListList>(b.ParentNode(f));
}
TnxSqlNode* valuesLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* rows = static_cast<TnxSqlValueListList*>(f.Node);
  TSqlStepReader r(b, f);
  // The VALUES token comes first; each row is enclosed in its own '(' and ')' tokens.
  r.Token();
  if (r.Code() == 1) {
    for (;;) {
      r.Token();
      rows->Add(qbTake<TnxSqlValueList>(r));
      r.Token();
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();  // the list's closing code
  }
  f.Node = nullptr;
  return rows;
}
// ValueList = { ValueItem // ',' }+ ; ValueItem = DEFAULT | NULL | SimpleExpression
void valueListEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlValueList>(b.ParentNode(f));
}
TnxSqlNode* valueListLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* row = static_cast<TnxSqlValueList*>(f.Node);
  TSqlStepReader r(b, f);
  if (r.Code() == 1) {
    for (;;) {
      // The item is owned here until added. NULL leaves it with neither the default flag nor an
      // expression.
      auto item = nxCreateOwned<TnxSqlValueItem>(row);
      switch (r.Alternative()) {
        case 0:
          r.Token();
          item->SetDefault(true);
          break;
        case 1:
          r.Token();
          break;
        default:
          // The expression is moved under the item.
          item->SetSimplex(qbMove(qbTake<TnxSqlSimpleExpression>(r), item.get()));
          break;
      }
      row->Add(item.release());
      if (r.Code() == 0) break;
      r.Token();
      r.Code();
    }
    r.Code();  // the list's closing code
  }
  f.Node = nullptr;
  return row;
}

// ---------------------------------------------------------------- statement code 8

TnxSqlRootNode* queryStatement(TnxSqlTreeBuilder&, TSqlBuildFrame&, TSqlStepReader& aSteps) {
  // Statement code 8: the recorded table expression is itself the statement's root. This answers
  // nullptr when no node was recorded.
  return qbTake<TnxSqlTableExp>(aSteps);
}

// ---------------------------------------------------------------- statement code 32

// EXPLAIN TableExp
TnxSqlRootNode* explainStatement(TnxSqlTreeBuilder& aBuilder, TSqlBuildFrame& aFrame, TSqlStepReader& aSteps) {
  // The EXPLAIN token is dropped. The node stays owned until returned, and it gets a query only
  // when one was recorded.
  aSteps.Token();
  TnxOwned<TnxSqlEXPLAIN> node(platform::create<TnxSqlEXPLAIN>(aBuilder.ParentNode(aFrame)));
  if (TnxSqlTableExp* query = qbTake<TnxSqlTableExp>(aSteps)) node->SetQuery(qbMove(query, node.get()));
  return node.release();
}

// Pairs a grammar rule's name with its hooks, in the order enter, alternative, leave.
struct QueryRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

// Hooks that are nullptr are left unset for that rule.
const QueryRule kQueryRules[] = {
    {"TableExp", {tableExpEnter, nullptr, tableExpLeaveAll}},
    {"JoinTableExp", {joinTableExpEnter, nullptr, joinTableExpLeave}},
    {"JoinOperand", {nullptr, joinOperandAlternative, joinOperandLeave}},
    {"JoinClause", {joinClauseEnter, nullptr, joinClauseLeave}},
    {"UsingList", {nameListEnter<TnxSqlUsingList>, nullptr, nameListLeave<TnxSqlUsingList, TnxSqlUsingItem>}},
    {"ColumnNameList", {nameListEnter<TnxSqlNodeList>, nullptr, nameListLeave<TnxSqlNodeList, TnxSqlInsertItem>}},
    {"NonJoinTableExp", {nonJoinExpEnter, nullptr, nonJoinExpLeave}},
    {"NonJoinTableTerm", {nonJoinTermEnter, nullptr, nonJoinTermLeave}},
    {"NonJoinTablePrimary", {nonJoinPrimaryEnter, nullptr, nonJoinPrimaryLeave}},
    {"SelectStatement", {selectEnter, nullptr, selectLeave}},
    {"SelectionList", {selectionListEnter, nullptr, selectionListLeave}},
    {"Selection", {selectionEnter, nullptr, selectionLeave}},
    {"TableRefList", {tableRefListEnter, nullptr, tableRefListLeave}},
    {"TableRef", {tableRefEnter, nullptr, tableRefLeave}},
    {"GroupColumnList",
     {qbListEnter<TnxSqlGroupColumnList, TnxSqlGroupColumn>, nullptr,
      qbListLeave<TnxSqlGroupColumnList, TnxSqlGroupColumn>}},
    {"GroupColumn", {groupColumnEnter, nullptr, groupColumnLeave}},
    {"OrderList",
     {qbListEnter<TnxSqlOrderList, TnxSqlOrderItem>, nullptr, qbListLeave<TnxSqlOrderList, TnxSqlOrderItem>}},
    {"OrderItem", {orderItemEnter, nullptr, orderItemLeave}},
    {"ValuesClause", {valuesEnter, nullptr, valuesLeave}},
    {"ValueList", {valueListEnter, nullptr, valueListLeave}},
};

// The compile of the condition texts the dictionary layer stores (CHECK
// constraints): "SELECT * FROM x WHERE <text>;" as a script block.
TnxSqlBlock* qbCompileCondition(TnxSQLParser& aParser) { return nxSqlCompile(aParser).release(); }

// Use count shared by Initialize and Finalize.
TnxUseCount gBuildQueryUseCount{0};

}  // namespace

// The lambda registers every entry of kQueryRules, the builders for statement codes 8 and 32, and
// the Compile up-call. It is passed to nxUseCountStart with the use count and the modules this one
// depends on.
void nxSQLBuildQueryInitialize() {
  static const TnxModuleDependency deps[] = {{nxSQLBuildInitialize, nxSQLBuildFinalize},
                                             {nxSQLBuildExprInitialize, nxSQLBuildExprFinalize},
                                             {nxsqlTableExpInitialize, nxsqlTableExpFinalize}};
  nxUseCountStart(gBuildQueryUseCount, deps, [] {
    for (const QueryRule& q : kQueryRules) nxSqlRegisterRuleBuilder(q.Name, q.Hooks);
    nxSqlRegisterStatementBuilder(8, queryStatement);
    nxSqlRegisterStatementBuilder(32, explainStatement);
    nxSqlLibraryHooks().Compile = qbCompileCondition;
  });
}

// Undoes the registrations in reverse order: the Compile up-call first, then the statement
// builders, then the rule hooks.
void nxSQLBuildQueryFinalize() {
  static const TnxModuleDependency deps[] = {{nxSQLBuildInitialize, nxSQLBuildFinalize},
                                             {nxSQLBuildExprInitialize, nxSQLBuildExprFinalize},
                                             {nxsqlTableExpInitialize, nxsqlTableExpFinalize}};
  nxUseCountFinish(gBuildQueryUseCount, deps, [] {
    nxSqlLibraryHooks().Compile = nullptr;
    nxSqlUnregisterStatementBuilder(8);
    nxSqlUnregisterStatementBuilder(32);
    for (const QueryRule& q : kQueryRules) nxSqlUnregisterRuleBuilder(q.Name);
  });
}
