/*
 * Turns the recorded steps of the SQL expression grammar into parse-tree nodes: search conditions
 * and their predicates, arithmetic expressions, factors, field references, aggregates and
 * literals. Each rule name in kExprRules gets up to three hooks. An enter or alternative hook
 * creates the rule's node under b.ParentNode, so nested rules build beneath it. A leave hook
 * replays the rule's steps through a TSqlStepReader in written order, takes the finished child
 * nodes and tokens, fills the node and returns it with f.Node cleared. f.User holds per-rule
 * state, such as the chosen alternatives or a count of AND factors, and nxSQLBuildExprInitialize
 * and nxSQLBuildExprFinalize register and unregister these hooks together with the
 * expression-function builders.
 */
#include "nxSQLBuildExpr.h"

#include "nxSQLBuildDataType.h"
#include "nxSQLBuildInt.h"
#include "nxllLockedFuncs.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpContains.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInterval.h"
#include "nxsqlCondExpLike.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlTableExp.h"

namespace {

// Reads { item // separator }+ (or the List0 form): aItem for each item,
// aSeparator for each separator (after the list's code 2).
template <class Item, class Sep>
void exList(TSqlStepReader& r, Item aItem, Sep aSeparator) {
  // A first code other than 1 means the list has no items: nothing more is read, not even the
  // closing code.
  if (r.Code() != 1) return;
  for (;;) {
    aItem();
    // Code 0 ends the list after the item just read, and any other code means a separator follows.
    // Trace for "a, b": code 1, item a, non-zero code, separator ',', code, item b, code 0,
    // closing code.
    if (r.Code() == 0) break;
    aSeparator();
    // Consumes the code that stands between the separator and the next item.
    r.Code();
  }
  r.Code();  // the list's closing code
}

// ---------------------------------------------------------------- search conditions

// A SELECT is "in WHERE" while its WHERE condition is built.
void exCondExpEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // The condition node is made on entry, so the terms built while the rule runs are created under
  // it.
  f.Node = platform::create<TnxSqlCondExp>(b.ParentNode(f));
  TSqlBuildFrame* up = b.Enclosing(f);
  // InWhere is switched on only when this CondExp sits directly in a SELECT frame and that SELECT
  // is at its WHERE clause. Conditions in the SELECT's other clauses leave it off.
  if (auto* select = up ? platform::objectAs<TnxSqlSELECT>(up->Node) : nullptr)
    if (nxSqlSelectAtWhere(b, *up)) select->SetInWhere(true);
}
// CondExp = { CondTerm // OR }+
TnxSqlNode* exCondExpLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* c = static_cast<TnxSqlCondExp*>(f.Node);
  // InWhere is switched off again for any CondExp whose parent node is a SELECT, before its terms
  // are read.
  if (auto* select = platform::objectAs<TnxSqlSELECT>(c->Parent())) select->SetInWhere(false);
  TSqlStepReader r(b, f);
  // Each CondTerm is taken in written order, and the OR tokens between them are read and dropped.
  exList(r, [&] { c->AddCondTerm(nxSqlTakeRequired<TnxSqlCondTerm>(r)); }, [&] { r.Token(); });
  // Clearing f.Node hands the finished node to the caller through the return value alone. The
  // leave hooks below end the same way.
  f.Node = nullptr;
  return c;
}

void exCondTermEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* t = platform::create<TnxSqlCondTerm>(b.ParentNode(f));
  t->SetLocation(f.Location);
  f.Node = t;
}
// CondTerm = { CondFactor // AND }+
TnxSqlNode* exCondTermLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* t = static_cast<TnxSqlCondTerm*>(f.Node);
  TSqlStepReader r(b, f);
  exList(r, [&] { t->AddCondFactor(nxSqlTakeRequired<TnxSqlCondFactor>(r)); }, [&] { r.Token(); });
  f.Node = nullptr;
  return t;
}

void exCondFactorEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Counted as each factor begins, so a text far past the limit is refused
  // before the rest of its factors are built.
  TSqlBuildFrame* term = b.Enclosing(f);
  // term->User counts the factors begun so far in the enclosing CondTerm, whose own hooks never
  // touch User. With a limit of N, the factor that brings the count to N+1 throws, citing the term
  // frame's location.
  if (term && platform::objectAs<TnxSqlCondTerm>(term->Node))
    nxSqlCheckSizeLimit(std::int32_t(++term->User), kSqlMaxAndTerms, u"conditions joined by AND", term->Location);
  auto* fac = platform::create<TnxSqlCondFactor>(b.ParentNode(f));
  fac->SetLocation(f.Location);
  f.Node = fac;
}
// CondFactor = [ NOT ] CondPrimary
TnxSqlNode* exCondFactorLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* fac = static_cast<TnxSqlCondFactor*>(f.Node);
  TSqlStepReader r(b, f);
  // The optional NOT: its token is read and dropped, and only the flag is kept.
  if (r.Option()) {
    r.Token();
    fac->SetUnaryNot(true);
  }
  fac->SetCondPrimary(nxSqlTakeRequired<TnxSqlCP>(r));
  f.Node = nullptr;
  return fac;
}

// CondPrimary: f.User holds the primary's alternative + 1 and, from bit 8,
// the clause's alternative + 1. The predicate of a clause is made when its
// alternative is read, so the clause's operands are made under it; the
// tested value, made before, moves under it when the rule ends.
void exCondPrimaryAlternative(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::int32_t a) {
  // The first alternative reported belongs to the primary itself. It is stored as a+1, so 0 still
  // means that none has been read yet.
  if (f.User == 0) {
    f.User = a + 1;
    return;
  }
  // Value 4 stands for primary alternative 3. Once the clause bits are or-ed in, User is no longer
  // 4, so later alternatives reported to this hook make no second node. Trace for "x BETWEEN 1 AND
  // 2": calls with 3 and then 1 give User 4, then 4 | (2 << 8) = 516, and a TnxSqlCPBetween.
  if (f.User != 4) return;  // only the value-expression form has clauses
  f.User |= std::int64_t(a + 1) << 8;
  TnxSqlNode* parent = b.ParentNode(f);
  // The cases follow the clause alternatives of the grammar in order. 6 and above make the IS
  // predicate.
  switch (a) {
    case 0: f.Node = platform::create<TnxSqlCPSimple>(parent); break;
    case 1: f.Node = platform::create<TnxSqlCPBetween>(parent); break;
    case 2: f.Node = platform::create<TnxSqlCPLike>(parent); break;
    case 3: f.Node = platform::create<TnxSqlCPSimilar>(parent); break;
    case 4: f.Node = platform::create<TnxSqlCPIn>(parent); break;
    case 5: f.Node = platform::create<TnxSqlCPMatch>(parent); break;
    default: f.Node = platform::create<TnxSqlCPIs>(parent); break;
  }
}

// [ KEYWORD ] or [ '-' ]: whether it was written.
bool exOptionalToken(TSqlStepReader& r) {
  if (!r.Option()) return false;
  r.Token();
  return true;
}

// expression comparison-operator ( ALL | ANY | SOME (...) | expression )
void exComparison(TSqlStepReader& r, TnxSqlCPSimple* cp) {
  // Indexed by the operator alternative, so the order of this table must follow the grammar's
  // operator order.
  static constexpr TnxSqlRelOp kOps[] = {roEQ, roLE, roL, roG, roGE, roNE, roBeginsWith, roDoesNotBeginWith};
  const std::int32_t op = r.Alternative();
  PTokenRecord opTok = r.Token();
  cp->SetRelOp(kOps[op]);
  cp->SetRelOpTok(opTok);
  // Alternative 0 is the ALL/ANY/SOME subquery form. Any other alternative is a second expression.
  if (r.Alternative() == 0) {
    cp->SetAllOrAnyClause(nxSqlTakeRequired<TnxSqlAllOrAnyClause>(r));
    return;
  }
  auto* right = nxSqlTakeRequired<TnxSqlSimpleExpression>(r);
  cp->SetSimpleExp2(right);
  // A right side that is the literal NULL throws, citing the location of the operator token.
  if (right->IsNullLiteral())
    throw EnxInternalSQLException(u"Comparing against literal NULL is not allowed (" + TokenRecToLocation(opTok) +
                                  u"). Use an IS NULL test instead");
}

TnxSqlNode* exCondPrimaryLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  if (r.Alternative() != 3) return nxSqlTakeRequired<TnxSqlCP>(r);  // EXISTS, UNIQUE, CONTAINS
  // The tested expression was built before its clause was known. It is held in an owner until it
  // is moved under the predicate node.
  TnxOwned<TnxSqlSimpleExpression> tested(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
  // Without a clause the alternative hook made no predicate, so a plain TnxSqlCPSimple holding
  // only the expression is made here.
  if (!r.Option()) {  // the expression alone
    auto* cp = platform::create<TnxSqlCPSimple>(b.ParentNode(f));
    cp->SetSimpleExp1(nxSqlMoveNode(tested.release(), cp));
    return cp;
  }
  // f.Node is the predicate that exCondPrimaryAlternative made for the clause alternative read
  // next, which is what makes the casts below match.
  TnxSqlNode* node = f.Node;
  TnxSqlSimpleExpression* e = nxSqlMoveNode(tested.release(), node);
  switch (r.Alternative()) {
    case 0: {
      auto* cp = static_cast<TnxSqlCPSimple*>(node);
      cp->SetSimpleExp1(e);
      exComparison(r, cp);
      break;
    }
    case 1: {
      auto* cp = static_cast<TnxSqlCPBetween*>(node);
      // SetOperands receives the tested value together with both bounds, so e is held in an owner
      // like them until that call.
      TnxOwned<TnxSqlSimpleExpression> owned(e);
      cp->SetNegated(exOptionalToken(r));
      // Reads BETWEEN. The Token() between the two bounds reads AND.
      r.Token();
      TnxOwned<TnxSqlSimpleExpression> low(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
      r.Token();
      TnxOwned<TnxSqlSimpleExpression> high(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
      cp->SetOperands(owned.release(), low.release(), high.release());
      break;
    }
    case 2: {
      auto* cp = static_cast<TnxSqlCPLike*>(node);
      cp->SetSimpleExp(e);
      cp->SetNegated(exOptionalToken(r));
      // The LIKE keyword.
      r.Token();
      cp->SetPatternExp(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
      // The optional ESCAPE clause: its keyword, then the escape expression.
      if (r.Option()) {
        r.Token();
        cp->SetEscapeExp(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
      }
      // An optional two-token suffix that turns on case-insensitive matching.
      if (r.Option()) {
        r.Token();
        r.Token();
        cp->SetIgnoreCase(true);
      }
      break;
    }
    case 3: {
      auto* cp = static_cast<TnxSqlCPSimilar*>(node);
      cp->SetSimpleExp(e);
      cp->SetNegated(exOptionalToken(r));
      // The SIMILAR keyword. An optional TO may follow it.
      r.Token();
      if (r.Option()) r.Token();  // TO
      cp->SetPatternExp(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
      if (r.Option()) {
        r.Token();
        r.Token();
        cp->SetIgnoreCase(true);
      }
      break;
    }
    case 4: {
      auto* cp = static_cast<TnxSqlCPIn*>(node);
      cp->SetSimpleExp(e);
      // NOT is read before the IN clause is taken, but it is stored on the TnxSqlIn node rather
      // than on the predicate.
      const bool negated = exOptionalToken(r);
      TnxSqlIn* in = nxSqlTakeRequired<TnxSqlIn>(r);
      cp->SetInClause(in);
      in->SetNegated(negated);
      break;
    }
    case 5: {  // MATCH [ UNIQUE ] [ PARTIAL | FULL | SIMPLE ] ( query )
      auto* cp = static_cast<TnxSqlCPMatch*>(node);
      cp->SetSimpleExp(e);
      r.Token();
      if (r.Option()) {
        r.Token();
        cp->SetUnique(true);
      }
      if (r.Option()) {
        // Alternative 0 gives moPartial, 1 gives moFull and any other gives moUnspec. Without the
        // option, SetOption is not called.
        const std::int32_t k = r.Alternative();
        r.Token();
        cp->SetOption(k == 0 ? moPartial : k == 1 ? moFull : moUnspec);
      }
      // The opening parenthesis; the Token() after the subquery reads the closing one.
      r.Token();
      cp->SetSubQuery(nxSqlTakeRequired<TnxSqlSelectBase>(r));
      r.Token();
      break;
    }
    default: {  // IS [ NOT ] ( NULL | TRUE | FALSE | UNKNOWN )
      auto* cp = static_cast<TnxSqlCPIs*>(node);
      cp->SetSimpleExp(e);
      r.Token();
      cp->SetUnaryNot(exOptionalToken(r));
      static constexpr TnxSqlIsOp kIs[] = {ioNull, ioTrue, ioFalse, ioUnknown};
      // The alternatives must come in the order of kIs: NULL, TRUE, FALSE, UNKNOWN.
      cp->SetIsOp(kIs[r.Alternative()]);
      r.Token();
      break;
    }
  }
  f.Node = nullptr;
  return node;
}

// InClause = IN '(' ( SelectStatement | SimpleExpressionList ) ')'
void exInClauseAlternative(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::int32_t a) {
  // Only the first alternative reported makes the node. Alternatives read later inside the clause
  // find f.Node set and are ignored.
  if (f.Node) return;
  if (a == 0)
    f.Node = platform::create<TnxSqlInSub>(b.ParentNode(f));
  else
    f.Node = platform::create<TnxSqlInSimple>(b.ParentNode(f));
}
TnxSqlNode* exInClauseLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  // IN and the opening parenthesis.
  r.Token();
  r.Token();
  // Alternative 0 is the subquery, which matches the TnxSqlInSub that the alternative hook made.
  if (r.Alternative() == 0)
    static_cast<TnxSqlInSub*>(f.Node)->SetSubQuery(nxSqlTakeRequired<TnxSqlSelectBase>(r));
  else
    static_cast<TnxSqlInSimple*>(f.Node)->SetSimpleExpList(nxSqlTakeRequired<TnxSqlSimpleExpressionList>(r));
  r.Token();
  TnxSqlNode* n = f.Node;
  f.Node = nullptr;
  return n;
}

void exExpListEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlSimpleExpressionList>(b.ParentNode(f));
}
// SimpleExpressionList = { SimpleExpression // ',' }+
TnxSqlNode* exExpListLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* list = static_cast<TnxSqlSimpleExpressionList*>(f.Node);
  TSqlStepReader r(b, f);
  exList(r, [&] { list->Add(nxSqlTakeRequired<TnxSqlSimpleExpression>(r)); }, [&] { r.Token(); });
  f.Node = nullptr;
  return list;
}

void exAllOrAnyEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<TnxSqlAllOrAnyClause>(b.ParentNode(f));
}
// AllOrAnyClause = ( ALL | ANY | SOME ) '(' SelectStatement ')'
TnxSqlNode* exAllOrAnyLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* c = static_cast<TnxSqlAllOrAnyClause*>(f.Node);
  TSqlStepReader r(b, f);
  // Alternative 0 is ALL. ANY and SOME both give a clause that is not ALL.
  c->SetAll(r.Alternative() == 0);
  // The quantifier keyword and the opening parenthesis.
  r.Token();
  r.Token();
  c->SetSubQuery(nxSqlTakeRequired<TnxSqlSelectBase>(r));
  r.Token();
  f.Node = nullptr;
  return c;
}

// The enter hook for rules whose node type is fixed: a T is made under the builder's parent on
// entry.
template <class T>
void exCreateEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<T>(b.ParentNode(f));
}

// ExistsPredicate = EXISTS '(' SelectStatement ')'
TnxSqlNode* exExistsLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* cp = static_cast<TnxSqlCPExists*>(f.Node);
  TSqlStepReader r(b, f);
  // EXISTS and the opening parenthesis. The closing one is read after the subquery.
  r.Token();
  r.Token();
  cp->SetSubQuery(nxSqlTakeRequired<TnxSqlSelectBase>(r));
  r.Token();
  f.Node = nullptr;
  return cp;
}

// UniquePredicate = UNIQUE '(' TableExp ')'
TnxSqlNode* exUniqueLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* cp = static_cast<TnxSqlCPUnique*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  r.Token();
  // UNIQUE takes a table expression rather than a full select statement.
  cp->SetSubQuery(nxSqlTakeRequired<TnxSqlTableExpBase>(r));
  r.Token();
  f.Node = nullptr;
  return cp;
}

// ContainsPredicate = CONTAINS '(' Name ',' FullTextSearchCondition ')'
// FullTextSearchCondition = { FullTextSearchTerm // OR }
TnxSqlNode* exContainsLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* cp = static_cast<TnxSqlCPContains*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  r.Token();
  // The index name.
  cp->SetIndexName(nxSqlReadName(r));
  r.Token();
  // The search terms, possibly none, with the OR separators dropped.
  exList(r, [&] { cp->AddTerm(nxSqlTakeRequired<TnxSqlFullTextSearchTerm>(r)); }, [&] { r.Token(); });
  r.Token();
  f.Node = nullptr;
  return cp;
}

// FullTextSearchTerm = { FullTextSearchFactor // AND }
TnxSqlNode* exFtsTermLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* t = static_cast<TnxSqlFullTextSearchTerm*>(f.Node);
  TSqlStepReader r(b, f);
  exList(r, [&] { t->AddFactor(nxSqlTakeRequired<TnxSqlFullTextSearchFactor>(r)); }, [&] { r.Token(); });
  f.Node = nullptr;
  return t;
}

// FullTextSearchFactor = [ NOT ] [ STARTS WITH ] SimpleExpression
TnxSqlNode* exFtsFactorLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* fac = static_cast<TnxSqlFullTextSearchFactor*>(f.Node);
  TSqlStepReader r(b, f);
  // The optional NOT.
  fac->SetNegated(exOptionalToken(r));
  // The two-token STARTS WITH option.
  if (r.Option()) {
    r.Token();
    r.Token();
    fac->SetStartsWith(true);
  }
  fac->SetExpr(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
  f.Node = nullptr;
  return fac;
}

// ---------------------------------------------------------------- simple expressions

void exSimpleExpEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* e = platform::create<TnxSqlSimpleExpression>(b.ParentNode(f));
  e->SetLocation(f.Location);
  f.Node = e;
}
// SimpleExpression = { Term // ( '+' | '-' | '||' ) }+ ; the operator goes
// into the term after it.
TnxSqlNode* exSimpleExpLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* e = static_cast<TnxSqlSimpleExpression*>(f.Node);
  TSqlStepReader r(b, f);
  // The first term gets aoPlus with no token, and each separator stores its operator for the term
  // that follows. Trace for "a - b || c": a gets aoPlus, b gets aoMinus and c gets aoConcat.
  TnxSqlAddOp op = aoPlus;
  PTokenRecord opTok = nullptr;
  exList(
      r,
      [&] {
        TnxSqlTerm* term = e->AddTerm(nxSqlTakeRequired<TnxSqlTerm>(r));
        term->SetAddOp(op);
        term->SetAddOpTok(opTok);
      },
      [&] {
        // Separator alternatives '+', '-' and '||', in that order.
        static constexpr TnxSqlAddOp kOps[] = {aoPlus, aoMinus, aoConcat};
        op = kOps[r.Alternative()];
        opTok = r.Token();
      });
  f.Node = nullptr;
  return e;
}

void exTermEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) { f.Node = platform::create<TnxSqlTerm>(b.ParentNode(f)); }
// Term = { Factor // ( '*' | '/' ) }+ ; the operator goes into the factor after it.
TnxSqlNode* exTermLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* t = static_cast<TnxSqlTerm*>(f.Node);
  TSqlStepReader r(b, f);
  // The same scheme as SimpleExpression: the first factor gets moMul with no token, and in "a / b"
  // b gets moDiv.
  TnxSqlMulOp op = moMul;
  PTokenRecord opTok = nullptr;
  exList(
      r,
      [&] {
        TnxSqlFac* fac = t->AddFactor(nxSqlTakeRequired<TnxSqlFac>(r));
        fac->SetMulOp(op);
        fac->SetMulOpTok(opTok);
      },
      [&] {
        op = r.Alternative() == 0 ? moMul : moDiv;
        opTok = r.Token();
      });
  f.Node = nullptr;
  return t;
}

// Factor = [ '-' ] ( literal | BuiltinFunction | FieldReference | Aggregate
//                  | ParenthesizedExpression | '?' | ':' Name )
// The factor is made when its alternative is read (the parenthesised form
// makes its own); f.User is the alternative + 1.
void exFactorAlternative(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::int32_t a) {
  // Only the first alternative reported belongs to the factor, so later ones leave the node alone.
  if (f.User != 0) return;
  f.User = a + 1;
  TnxSqlNode* parent = b.ParentNode(f);
  // Alternative 4, the parenthesised form, makes its node in its own rule. Alternative 6, ':'
  // Name, makes none, so f.Node stays empty for both.
  switch (a) {
    case 0: f.Node = platform::create<TnxSqlFacLit>(parent); break;
    case 1: f.Node = platform::create<TnxSqlFacFunc>(parent); break;
    case 2: f.Node = platform::create<TnxSqlFacColumn>(parent); break;
    case 3: f.Node = platform::create<TnxSqlFacAgg>(parent); break;
    case 5: f.Node = platform::create<TnxSqlFacParm>(parent); break;
    default: break;
  }
}
// Declared ahead because exFactorLeave uses it before the literal helpers are defined.
TnxSqlLiteral* exBigintMinimum(TnxSqlFacLit* aFac, TnxSqlLiteral* aLit, bool& aMinus);

TnxSqlNode* exFactorLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  // The optional leading '-'. It is applied as unary minus at the end, unless exBigintMinimum
  // takes it over.
  bool minus = exOptionalToken(r);
  TnxSqlFac* fac = nullptr;
  switch (r.Alternative()) {
    case 0: {
      auto* lit = static_cast<TnxSqlFacLit*>(f.Node);
      // Literal alternative 12 is the NULL keyword, which has no literal rule of its own, so its
      // node is made here.
      if (r.Alternative() == 12) {
        r.Token();
        lit->SetLiteral(platform::create<TnxSqlNullLiteral>(lit));
      } else {
        // The literal may be swapped for the BIGINT minimum, and in that case minus is cleared.
        lit->SetLiteral(exBigintMinimum(lit, nxSqlTakeRequired<TnxSqlLiteral>(r), minus));
      }
      fac = lit;
      break;
    }
    case 1: {
      auto* ff = static_cast<TnxSqlFacFunc*>(f.Node);
      ff->SetScalarFunc(nxSqlTakeRequired<TnxSqlSimpleFunc>(r));
      fac = ff;
      break;
    }
    case 2: {
      auto* col = static_cast<TnxSqlFacColumn*>(f.Node);
      col->SetFieldRef(nxSqlTakeRequired<TnxSqlFieldRef>(r));
      fac = col;
      break;
    }
    case 3: {
      auto* agg = static_cast<TnxSqlFacAgg*>(f.Node);
      agg->SetAggregate(nxSqlTakeRequired<TnxSqlAggregate>(r));
      fac = agg;
      break;
    }
    case 4:
      // The parenthesised node was built by its own rule and is taken as it is.
      fac = nxSqlTakeNode<TnxSqlFac>(r);
      break;
    case 5:
      // The '?' token. Its TnxSqlFacParm was already made by the alternative hook.
      r.Token();
      fac = static_cast<TnxSqlFac*>(f.Node);
      break;
    default:
      break;
  }
  // A factor form that gives no node (":" name) is refused.
  if (!fac) throw EnxInternalSQLException(u"Invalid factor");
  f.Node = nullptr;
  // Unary minus is set after the null check, on whichever node was chosen.
  fac->SetUnaryMinus(minus);
  return fac;
}

// ParenthesizedExpression = '(' ( CondExp | SelectStatement ) ')'
void exParenAlternative(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::int32_t a) {
  // Only the first alternative reported makes the node: alternative 0 gives the condition form,
  // any other gives a subquery.
  if (f.Node) return;
  if (a == 0)
    f.Node = platform::create<TnxSqlFacCond>(b.ParentNode(f));
  else
    f.Node = platform::create<TnxSqlFacSub>(b.ParentNode(f));
}
TnxSqlNode* exParenLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  r.Token();
  if (r.Alternative() == 0)
    static_cast<TnxSqlFacCond*>(f.Node)->SetCondExp(nxSqlTakeRequired<TnxSqlCondExp>(r));
  else
    static_cast<TnxSqlFacSub*>(f.Node)->SetSubQuery(nxSqlTakeRequired<TnxSqlSelectBase>(r));
  r.Token();
  TnxSqlNode* n = f.Node;
  f.Node = nullptr;
  return n;
}

// FieldReference = Name [ '.' ( Name [ '.' Name ] | '*' ) ] [ ArgumentList ]
// ArgumentList = '(' { SimpleExpression // ',' } ')'
TnxSqlNode* exFieldRefLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* ref = static_cast<TnxSqlFieldRef*>(f.Node);
  TSqlStepReader r(b, f);
  // The role of the first name depends on what follows it: the field when alone, the table in a.b,
  // the database in a.b.c.
  PTokenRecord first = nxSqlReadName(r);
  if (r.Option()) {
    r.Token();
    if (r.Alternative() == 0) {
      PTokenRecord second = nxSqlReadName(r);
      if (r.Option()) {
        r.Token();
        ref->SetDatabaseName(first);
        ref->SetTableName(second);
        ref->SetFieldName(nxSqlReadName(r));
      } else {
        ref->SetTableName(first);
        ref->SetFieldName(second);
      }
    } else {  // t.*: all columns of that table
      // The '*' token.
      r.Token();
      ref->SetTableName(first);
      ref->SetWasWildcard(true);
    }
  } else {
    ref->SetFieldName(first);
  }
  if (r.Option()) {
    r.Token();
    // For "f()", Args holds only the null entry. For "f(x, y)", it holds null, x, y.
    ref->AddArg(nullptr);  // marks the argument list, maybe empty
    exList(r, [&] { ref->AddArg(nxSqlTakeRequired<TnxSqlSimpleExpression>(r)); }, [&] { r.Token(); });
    r.Token();
  }
  f.Node = nullptr;
  return ref;
}

// Aggregate = COUNT '(' ( '*' | [ ALL | DISTINCT ] SimpleExpression ) ')'
//           | ( MIN | MAX | ... ) '(' [ ALL | DISTINCT ] SimpleExpression ')'
TnxSqlNode* exAggregateLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  auto* agg = static_cast<TnxSqlAggregate*>(f.Node);
  TSqlStepReader r(b, f);
  // The optional ALL or DISTINCT. Only alternative 1, DISTINCT, sets the flag, and ALL leaves it
  // as it is.
  auto quantifier = [&] {
    if (r.Option()) {
      agg->SetDistinct(r.Alternative() == 1);
      r.Token();
    }
  };
  if (r.Alternative() == 0) {
    // COUNT and the opening parenthesis.
    r.Token();
    r.Token();
    agg->SetAgFunction(agCount);
    if (r.Alternative() == 0) {
      r.Token();  // COUNT(*)
    } else {
      quantifier();
      agg->SetSimpleExpression(nxSqlTakeRequired<TnxSqlSimpleExpression>(r));
    }
    r.Token();
  } else {
    // A second alternative picks the function, so the order of this table must follow the
    // grammar's list of functions.
    static constexpr TnxSQLAggFunction kFunctions[] = {
        agMin, agMax, agSum, agAvg, agMed, agWinsorizedMean, agWinsorizedMeanTop, agWinsorizedMeanBottom,
        agSTD, agList};
    agg->SetAgFunction(kFunctions[r.Alternative()]);
    r.Token();
    r.Token();
    quantifier();
    auto* e = nxSqlTakeRequired<TnxSqlSimpleExpression>(r);
    agg->SetSimpleExpression(e);
    // An argument that itself contains an aggregate throws.
    if (e->IsAggregateExpression(true)) throw EnxInternalSQLException(u"Aggregate functions may not be nested");
    r.Token();
  }
  f.Node = nullptr;
  return agg;
}

// ---------------------------------------------------------------- literals

// The literal node made when its rule ends, under the factor.
template <class T, class Fill>
TnxSqlNode* exLiteral(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, Fill aFill) {
  TSqlStepReader r(b, f);
  // The literal is created under the builder's parent when its rule ends. It is held in an owner
  // until aFill has read all its steps, then released to the caller.
  TnxOwned<T> lit(platform::create<T>(b.ParentNode(f)));
  aFill(r, lit.get());
  return lit.release();
}

// StringLiteral = { [ N ] <character_string_literal> }+
TnxSqlNode* exStringLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSQLStringLiteral>(b, f, [](TSqlStepReader& r, TnxSQLStringLiteral* lit) {
    // Each code 1 starts one more string piece, and the pieces are added in order. An N prefix on
    // any single piece marks the whole literal as Unicode.
    while (r.Code() == 1) {
      if (r.Option()) {
        r.Token();
        lit->SetIsUnicode(true);
      }
      lit->AddValue(r.Token());
    }
  });
}

// UnicodeLiteral = U '&' { <string> }+ [ UESCAPE <string> ]
TnxSqlNode* exUnicodeLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSqlUnicodeLiteral>(b, f, [](TSqlStepReader& r, TnxSqlUnicodeLiteral* lit) {
    // The U and '&' tokens.
    r.Token();
    r.Token();
    while (r.Code() == 1) lit->AddValue(r.Token());
    // The optional UESCAPE: its keyword, then the escape string token.
    if (r.Option()) {
      r.Token();
      lit->SetEscape(r.Token());
    }
  });
}

// The magnitude of the BIGINT minimum: the one unsigned integer beyond BIGINT
// that a leading minus still brings into it.
constexpr std::uint64_t kBigintMinMagnitude = std::uint64_t(1) << 63;

// The value of an unsigned integer token up to kBigintMinMagnitude; False
// beyond it.
bool exTokenMagnitude(PTokenRecord aToken, std::uint64_t& aValue) {
  // Digits are accumulated left to right. Any non-digit character returns false.
  aValue = 0;
  for (char16_t c : TokenRecToStr(aToken)) {
    if (c < u'0' || c > u'9') return false;
    const std::uint64_t d = c - u'0';
    // Keeps aValue * 10 + d at or below 2^63. Trace: for 9223372036854775808, the last step has
    // aValue 922337203685477580 and bound (2^63 - 8) / 10 = 922337203685477580, so it passes. A
    // final 9 gives bound 922337203685477579 and returns false.
    if (aValue > (kBigintMinMagnitude - d) / 10) return false;
    aValue = aValue * 10 + d;
  }
  return true;
}

// An integer written beyond BIGINT is read as the decimal (or, past the
// decimal's precision, the floating) literal of the same text: never wrapped.
TnxSqlNode* exIntegerOrWider(TSqlStepReader& r, TnxSqlNode* aParent, bool aMinus) {
  PTokenRecord t = r.Token();
  std::uint64_t m = 0;
  // 2^63 stays an integer only with a leading minus. Without the minus, or past 2^63, or with text
  // that is not plain digits, the token falls through to a float literal.
  if (exTokenMagnitude(t, m) && (m < kBigintMinMagnitude || aMinus)) {
    TnxOwned<TnxSqlIntegerLiteral> lit(platform::create<TnxSqlIntegerLiteral>(aParent));
    // 2^63 cannot be negated as int64_t, so INT64_MIN is set directly. Smaller magnitudes stay in
    // range when negated.
    lit->SetValue(m == kBigintMinMagnitude ? INT64_MIN : aMinus ? -std::int64_t(m) : std::int64_t(m));
    return lit.release();
  }
  TnxOwned<TnxSqlFloatLiteral> lit(platform::create<TnxSqlFloatLiteral>(aParent));
  // The sign is kept apart from the token text in the float literal.
  lit->Negated = aMinus;
  lit->SetValue(t);
  return lit.release();
}

TnxSqlNode* exIntegerLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  // This rule has no sign, so 9223372036854775808 becomes a float literal here. A '-' written
  // before it in a Factor is handled by exBigintMinimum.
  return exIntegerOrWider(r, b.ParentNode(f), false);
}

// SignedIntegerLiteral = [ '-' ] <unsigned_integer_literal> (default values)
TnxSqlNode* exSignedIntegerLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TSqlStepReader r(b, f);
  const bool minus = exOptionalToken(r);
  // The sign belongs to this rule, so -9223372036854775808 becomes INT64_MIN directly.
  return exIntegerOrWider(r, b.ParentNode(f), minus);
}

// '-' 9223372036854775808 is the BIGINT minimum, not the negated decimal.
TnxSqlLiteral* exBigintMinimum(TnxSqlFacLit* aFac, TnxSqlLiteral* aLit, bool& aMinus) {
  auto* fl = platform::objectAs<TnxSqlFloatLiteral>(aLit);
  // Only an unsigned float literal with a token, under a factor minus, can qualify. Anything else
  // is returned unchanged.
  if (!aMinus || !fl || fl->Negated || !fl->Value()) return aLit;
  std::uint64_t m = 0;
  // Only text that is exactly 2^63 in plain digits is replaced. Other floats, such as
  // 9223372036854775809, stay as they are.
  if (!exTokenMagnitude(fl->Value(), m) || m != kBigintMinMagnitude) return aLit;
  // old takes over the replaced float literal, which the factor no longer keeps.
  TnxOwned<TnxSqlLiteral> old(aLit);
  auto* lit = platform::create<TnxSqlIntegerLiteral>(aFac);
  lit->SetValue(INT64_MIN);
  // The minus is used up here, so exFactorLeave does not negate INT64_MIN a second time.
  aMinus = false;
  return lit;
}

TnxSqlNode* exFloatLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSqlFloatLiteral>(b, f, [](TSqlStepReader& r, TnxSqlFloatLiteral* lit) {
    lit->SetValue(r.Token());
  });
}

// SignedFloatLiteral = [ '-' ] <float_literal> (default values)
TnxSqlNode* exSignedFloatLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSqlFloatLiteral>(b, f, [](TSqlStepReader& r, TnxSqlFloatLiteral* lit) {
    // The sign goes into Negated, and the token text is kept unchanged.
    lit->Negated = exOptionalToken(r);
    lit->SetValue(r.Token());
  });
}

TnxSqlNode* exBooleanLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSqlBooleanLiteral>(b, f, [](TSqlStepReader& r, TnxSqlBooleanLiteral* lit) {
    // Alternative 0 gives true, 1 gives false and any other gives a null Variant.
    const std::int32_t a = r.Alternative();
    r.Token();
    lit->SetValue(a == 0 ? platform::Variant(true) : a == 1 ? platform::Variant(false) : platform::Variant::null());
  });
}

// KEYWORD <string>, and ( DATETIME | TIMESTAMP ) <string>.
template <class T, bool Choice = false>
TnxSqlNode* exKeywordLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<T>(b, f, [](TSqlStepReader& r, T* lit) {
    // With Choice, the DATETIME or TIMESTAMP alternative is read only to move past it. Both
    // keywords build the same literal.
    if (Choice) r.Alternative();
    r.Token();
    lit->SetValue(r.Token());
  });
}

// BlobLiteral = X { <string> }+ | <bracketed_binary_string_literal>
TnxSqlNode* exBlobLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSqlBlobLiteral>(b, f, [](TSqlStepReader& r, TnxSqlBlobLiteral* lit) {
    // Alternative 1 is the bracketed form, stored through SetValueOldFormat. Otherwise the X token
    // comes first, then one or more string pieces.
    if (r.Alternative() == 1) {
      lit->SetValueOldFormat(r.Token());
      return;
    }
    r.Token();
    while (r.Code() == 1) lit->AddValueNewFormat(r.Token());
  });
}

TnxSqlIntervalDef exIntervalUnit(TSqlStepReader& r) {
  const std::int32_t a = r.Alternative();
  r.Token();
  // Units map by position from iYear, so the grammar's unit order must match TnxSqlIntervalDef
  // from iYear onward. Trace: alternative 2 gives iYear + 2.
  return TnxSqlIntervalDef(iYear + a);
}

// IntervalLiteral = INTERVAL [ '+' | '-' ] ( ( '?' | ':' Name ) | <string> ) unit [ TO unit ]
TnxSqlNode* exIntervalLitLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exLiteral<TnxSqlIntervalLiteral>(b, f, [](TSqlStepReader& r, TnxSqlIntervalLiteral* lit) {
    // The INTERVAL keyword.
    r.Token();
    if (r.Option()) {
      // Sign alternative 1 is '-'. '+' leaves the literal unnegated.
      lit->SetNegated(r.Alternative() == 1);
      r.Token();
    }
    // Alternative 0 is the parameter form. Both '?' and ':' Name become a TnxSqlFacParm factor.
    if (r.Alternative() == 0) {
      if (r.Alternative() == 0) {
        r.Token();
      } else {
        r.Token();
        nxSqlReadName(r);  // the name is not kept
      }
      lit->SetFactor(platform::create<TnxSqlFacParm>(lit));
    } else {
      // Otherwise the quoted value token is stored.
      lit->SetValue(r.Token());
    }
    lit->SetStartDef(exIntervalUnit(r));
    // The optional TO and its end unit.
    if (r.Option()) {
      r.Token();
      lit->SetEndDef(exIntervalUnit(r));
    }
  });
}

// Pairs a grammar rule name with its hooks, which the table lists as enter, alternative, leave.
struct ExprRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

// A rule without an enter hook creates its node in its alternative hook or in its leave hook.
const ExprRule kExprRules[] = {
    {"CondExp", {exCondExpEnter, nullptr, exCondExpLeave}},
    {"CondTerm", {exCondTermEnter, nullptr, exCondTermLeave}},
    {"CondFactor", {exCondFactorEnter, nullptr, exCondFactorLeave}},
    {"CondPrimary", {nullptr, exCondPrimaryAlternative, exCondPrimaryLeave}},
    {"InClause", {nullptr, exInClauseAlternative, exInClauseLeave}},
    {"SimpleExpressionList", {exExpListEnter, nullptr, exExpListLeave}},
    {"AllOrAnyClause", {exAllOrAnyEnter, nullptr, exAllOrAnyLeave}},
    {"ExistsPredicate", {exCreateEnter<TnxSqlCPExists>, nullptr, exExistsLeave}},
    {"UniquePredicate", {exCreateEnter<TnxSqlCPUnique>, nullptr, exUniqueLeave}},
    {"ContainsPredicate", {exCreateEnter<TnxSqlCPContains>, nullptr, exContainsLeave}},
    {"FullTextSearchTerm", {exCreateEnter<TnxSqlFullTextSearchTerm>, nullptr, exFtsTermLeave}},
    {"FullTextSearchFactor", {exCreateEnter<TnxSqlFullTextSearchFactor>, nullptr, exFtsFactorLeave}},
    {"SimpleExpression", {exSimpleExpEnter, nullptr, exSimpleExpLeave}},
    {"Term", {exTermEnter, nullptr, exTermLeave}},
    {"Factor", {nullptr, exFactorAlternative, exFactorLeave}},
    {"ParenthesizedExpression", {nullptr, exParenAlternative, exParenLeave}},
    {"FieldReference", {exCreateEnter<TnxSqlFieldRef>, nullptr, exFieldRefLeave}},
    {"Aggregate", {exCreateEnter<TnxSqlAggregate>, nullptr, exAggregateLeave}},
    {"StringLiteral", {nullptr, nullptr, exStringLitLeave}},
    {"UnicodeLiteral", {nullptr, nullptr, exUnicodeLitLeave}},
    {"IntegerLiteral", {nullptr, nullptr, exIntegerLitLeave}},
    {"SignedIntegerLiteral", {nullptr, nullptr, exSignedIntegerLitLeave}},
    {"FloatLiteral", {nullptr, nullptr, exFloatLitLeave}},
    {"SignedFloatLiteral", {nullptr, nullptr, exSignedFloatLitLeave}},
    {"BooleanLiteral", {nullptr, nullptr, exBooleanLitLeave}},
    {"DateLiteral", {nullptr, nullptr, exKeywordLitLeave<TnxSqlDateLiteral>}},
    {"IsoDateLiteral", {nullptr, nullptr, exKeywordLitLeave<TnxSqlISODateLiteral>}},
    {"TimeLiteral", {nullptr, nullptr, exKeywordLitLeave<TnxSqlTimeLiteral>}},
    {"TimestampLiteral", {nullptr, nullptr, exKeywordLitLeave<TnxSqlTimestampLiteral, true>}},
    {"GuidLiteral", {nullptr, nullptr, exKeywordLitLeave<TnxSqlGuidLiteral>}},
    {"BlobLiteral", {nullptr, nullptr, exBlobLitLeave}},
    {"IntervalLiteral", {nullptr, nullptr, exIntervalLitLeave}},
};

TnxUseCount gBuildExprUseCount{0};

// Passed to the use-count helpers by both Initialize and Finalize.
constexpr TnxModuleDependency kBuildExprDependencies[] = {
    {nxSQLBuildInitialize, nxSQLBuildFinalize},
    {nxsqlCondExpInitialize, nxsqlCondExpFinalize},
};

}  // namespace

void nxSqlCheckSizeLimit(std::int32_t aCount, std::int32_t aLimit, const char16_t* aWhat, PTokenRecord aPlace) {
  // A count equal to the limit still passes. Only counts above it throw.
  if (aCount <= aLimit) return;
  // The location text is appended only when a place token is given.
  throw EnxInternalSQLException(u"Too many %s: more than %d%s",
                                {nxString(aWhat), aLimit, aPlace ? TokenRecLocation(aPlace) : nxString()});
}

PTokenRecord nxSqlReadName(TSqlStepReader& aSteps) {
  // The name's alternative is read only to move past it and is then dropped.
  aSteps.Alternative();
  return aSteps.Token();
}

void nxSqlRegisterExprBuilders(bool aRegister) {
  // Registers or unregisters every rule of kExprRules by name.
  for (const ExprRule& e : kExprRules) {
    if (aRegister)
      nxSqlRegisterRuleBuilder(e.Name, e.Hooks);
    else
      nxSqlUnregisterRuleBuilder(e.Name);
  }
}

void nxSQLBuildExprInitialize() {
  // Registers the expression rules first, then the expression-function builders.
  nxUseCountStart(gBuildExprUseCount, kBuildExprDependencies, [] {
    nxSqlRegisterExprBuilders(true);
    nxSqlRegisterExprFuncBuilders(true);
  });
}

void nxSQLBuildExprFinalize() {
  nxUseCountFinish(gBuildExprUseCount, kBuildExprDependencies, [] {
    // Unregisters in the reverse order of nxSQLBuildExprInitialize.
    nxSqlRegisterExprFuncBuilders(false);
    nxSqlRegisterExprBuilders(false);
  });
}
