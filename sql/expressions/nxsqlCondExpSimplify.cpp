// Condition rewriting towards a disjunctive normal form, one change per call:
// parentheses unwrapped, AND distributed over OR, duplicates and absorbed
// terms removed, NOT folded into comparison operators, BETWEEN split, and the
// comparisons implied by column equalities added. Family of nxsqlCondExp.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"

namespace {

// More OR-terms than this and the condition is left as it is.
constexpr std::int32_t cSimplifyMaxTerms = 30;
// A term gains implied factors only up to this many factors: the closure of
// the equalities of 64 joined tables (64 * 63) fits.
constexpr std::size_t cMaxImpliedTermFactors = 4096;

thread_local std::int64_t tSimplifyWork = 0;

std::size_t simpFoldedHash(const nxString& aText) {
  std::size_t h = aText.size();
  for (char16_t c : aText) h = h * 131 + std::size_t(c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c);
  return h;
}

// The condition of a bare expression that is one parenthesised condition.
TnxSqlCondExp* simpParenCond(TnxSqlCP* aPred) {
  if (!aPred || !aPred->IsBareExpression()) return nullptr;
  auto* cmp = platform::objectAs<TnxSqlCPSimple>(aPred);
  TnxSqlSimpleExpression* e = cmp ? cmp->SimpleExp1() : nullptr;
  if (!e || e->TermCount() != 1 || e->Term(0)->FactorCount() != 1) return nullptr;
  auto* fc = platform::objectAs<TnxSqlFacCond>(e->Term(0)->Factor(0));
  return fc ? fc->CondExp() : nullptr;
}

TnxSqlCondFactor* simpCloneFactor(const TnxSqlCondFactor* aFactor, TnxSqlNode* aParent) {
  return static_cast<TnxSqlCondFactor*>(aFactor->Clone(aParent));
}

TnxSqlSimpleExpression* simpCloneExp(const TnxSqlSimpleExpression* aExp, TnxSqlNode* aParent) {
  return static_cast<TnxSqlSimpleExpression*>(aExp->Clone(aParent));
}

// aLeft op aRight with the operands made under the new comparison.
template <class L, class R>
TnxSqlCPSimple* simpComparison(TnxSqlNode* aParent, L aLeft, TnxSqlRelOp aOp, R aRight) {
  auto* c = platform::create<TnxSqlCPSimple>(aParent);
  c->SetSimpleExp1(aLeft(c));
  c->SetRelOp(aOp);
  c->SetSimpleExp2(aRight(c));
  return c;
}

// The column expression table.column: expression > term > column factor > reference.
TnxSqlSimpleExpression* simpColumnExp(TnxSqlNode* aParent, const nxString& aTable, const nxString& aColumn) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aParent);
  auto* t = e->AddTerm(platform::create<TnxSqlTerm>(e));
  auto* f = platform::create<TnxSqlFacColumn>(t);
  auto* r = platform::create<TnxSqlFieldRef>(f);
  r->SetTableNameStr(aTable);
  r->SetFieldNameStr(aColumn);
  f->SetFieldRef(r);
  t->AddFactor(f);
  return e;
}

struct TRelLink {
  TnxSqlRelOp Op = roNone;
  std::int32_t Target = -1;
  TnxSqlSimpleExpression* Expr = nullptr;  // not owned
  bool Added = false;
};

struct TRelEntry {
  nxString Table;
  nxString Column;
  std::vector<TRelLink> Links;
};

// The entries of the columns, found by their names without ASCII case.
class TRelEntries {
 public:
  std::vector<TRelEntry> List;
  std::int32_t Of(const nxString& aTable, const nxString& aColumn) {
    const auto [it, added] = FIndex.try_emplace(std::make_pair(folded(aTable), folded(aColumn)), List.size());
    if (added) List.push_back(TRelEntry{aTable, aColumn, {}});
    return std::int32_t(it->second);
  }

 private:
  static nxString folded(nxString aText) {
    for (char16_t& c : aText) c = platform::upperAscii(c);
    return aText;
  }
  struct THash {
    std::size_t operator()(const std::pair<nxString, nxString>& aKey) const {
      return std::hash<nxString>{}(aKey.first) * 1000003 ^ std::hash<nxString>{}(aKey.second);
    }
  };
  std::unordered_map<std::pair<nxString, nxString>, std::size_t, THash> FIndex;
};

// A column written with a table qualifier.
bool simpQualifiedColumn(TnxSqlSimpleExpression* aExp, nxString& aTable, nxString& aColumn) {
  aTable.clear();
  aColumn.clear();
  return aExp && aExp->IsColumn(aTable, aColumn) && !aTable.empty();
}

bool simpIsAutoFilterAlias(const TnxSqlCondTerm& aTerm, const nxString& aAlias) {
  auto* cond = platform::objectAs<TnxSqlCondExp>(aTerm.Parent());
  auto* select = cond ? platform::objectAs<TnxSqlSelectBase>(cond->Parent()) : nullptr;
  return select && select->IsAutoFilterAlias(aAlias);
}

// Whether the term's condition is a filter that takes only True rows: the
// term is not nested in a value, under NOT or in another test of a truth
// value. Only there are an UNKNOWN and a FALSE answer the same, which the
// implied factors need: t2.k = t1.k AND t1.k > 0 with t1.k NULL is UNKNOWN,
// the implied t2.k > 0 can make it FALSE.
bool simpIsFilterTerm(const TnxSqlCondTerm& aTerm) {
  const TnxSqlNode* term = &aTerm;
  for (;;) {
    auto* cond = platform::objectAs<TnxSqlCondExp>(term->Parent());
    if (!cond) return false;
    auto* fac = platform::objectAs<TnxSqlFacCond>(cond->Parent());
    if (!fac) return !platform::objectAs<TnxSqlExprNode>(cond->Parent());
    // ( condition ) as the bare expression of a factor without NOT
    auto* arith = platform::objectAs<TnxSqlTerm>(fac->Parent());
    auto* exp = arith ? platform::objectAs<TnxSqlSimpleExpression>(arith->Parent()) : nullptr;
    auto* cmp = exp ? platform::objectAs<TnxSqlCPSimple>(exp->Parent()) : nullptr;
    auto* factor = cmp ? platform::objectAs<TnxSqlCondFactor>(cmp->Parent()) : nullptr;
    if (!factor || fac->UnaryMinus() || arith->FactorCount() != 1 || exp->TermCount() != 1 ||
        !cmp->IsBareExpression() || cmp->SimpleExp1() != exp || factor->UnaryNot())
      return false;
    term = factor->Parent();
    if (!platform::objectAs<TnxSqlCondTerm>(term)) return false;
  }
}

std::size_t simpMix(std::size_t aHash, std::size_t aValue) { return (aHash ^ aValue) * 0x100000001B3ull + 0x9E37; }

// Adds the shape of an operand to aHash: its terms and factors, the names of
// its columns and the values of its literals. Only what Equals compares goes
// in, so Equals operands always hash alike; other parts add a constant and
// are told apart by Equals alone. aExact goes false for a column without a
// name or named by a wildcard, which Equals may match to another name.
void simpShape(const TnxSqlNode* aNode, std::size_t& aHash, bool& aExact) {
  if (!aNode) {
    aHash = simpMix(aHash, 1);
  } else if (auto* e = platform::objectAs<TnxSqlSimpleExpression>(aNode)) {
    aHash = simpMix(aHash, 2 + std::size_t(e->TermCount()));
    for (std::int32_t i = 0; i < e->TermCount(); ++i) simpShape(e->Term(i), aHash, aExact);
  } else if (auto* t = platform::objectAs<TnxSqlTerm>(aNode)) {
    aHash = simpMix(aHash, 3 + std::size_t(t->AddOp()) * 64 + std::size_t(t->FactorCount()));
    for (std::int32_t i = 0; i < t->FactorCount(); ++i) simpShape(t->Factor(i), aHash, aExact);
  } else if (auto* c = platform::objectAs<TnxSqlFacColumn>(aNode)) {
    const TnxSqlFieldRef* r = c->FieldRef();
    aHash = simpMix(aHash, 4);
    if (!r) return;
    const nxString name = r->FieldNameStr();
    if (name.empty() || r->WasWildcard()) aExact = false;
    aHash = simpMix(simpMix(aHash, simpFoldedHash(r->TableNameStr())), simpFoldedHash(name));
  } else if (auto* l = platform::objectAs<TnxSqlFacLit>(aNode)) {
    aHash = simpMix(aHash, 5);
    simpShape(l->Literal(), aHash, aExact);
  } else if (auto* i = platform::objectAs<TnxSqlIntegerLiteral>(aNode)) {
    aHash = simpMix(simpMix(aHash, 6), std::size_t(i->Value()));
  } else if (auto* q = platform::objectAs<TnxSQLStringLiteral>(aNode)) {
    aHash = simpMix(simpMix(aHash, 7), std::hash<nxString>{}(q->ValueStr()));
  } else if (auto* x = platform::objectAs<TnxSqlTextLiteral>(aNode)) {
    aHash = simpMix(simpMix(aHash, 8), std::hash<nxString>{}(x->ValueStr()));
  } else {
    aHash = simpMix(aHash, 9);
  }
}

// The shape of a factor: NOT, and of a comparison its operator and operands.
struct TSimpShape {
  std::size_t Hash = 0;
  bool Exact = true;
};

TSimpShape simpFactorShape(const TnxSqlCondFactor* aFactor) {
  TSimpShape s;
  s.Hash = aFactor->UnaryNot() ? 11 : 12;
  auto* cmp = platform::objectAs<TnxSqlCPSimple>(aFactor->CondPrimary());
  if (!cmp) {
    s.Hash = simpMix(s.Hash, 13);
    return s;
  }
  s.Hash = simpMix(s.Hash, 14 + std::size_t(cmp->RelOp()) * 2 + (cmp->AllOrAnyClause() ? 1 : 0));
  simpShape(cmp->SimpleExp1(), s.Hash, s.Exact);
  simpShape(cmp->SimpleExp2(), s.Hash, s.Exact);
  return s;
}

// The factors seen so far, bucketed by shape: a new factor is compared with
// Equals only inside its bucket (and with the few inexact ones), so n
// factors cost about n comparisons, equal or not.
class TSimpFactorSet {
 public:
  // Whether a factor in the set Equals aFactor (the set's factor asked, as
  // the list's earlier factor always is).
  bool Contains(const TnxSqlCondFactor* aFactor, const TSimpShape& aShape) const {
    ++tSimplifyWork;
    if (!aShape.Exact) return AnyEquals(FAll, aFactor);
    auto it = FBuckets.find(aShape.Hash);
    return (it != FBuckets.end() && AnyEquals(it->second, aFactor)) || AnyEquals(FInexact, aFactor);
  }
  void Add(const TnxSqlCondFactor* aFactor, const TSimpShape& aShape) {
    FAll.push_back(aFactor);
    (aShape.Exact ? FBuckets[aShape.Hash] : FInexact).push_back(aFactor);
  }

 private:
  static bool AnyEquals(const std::vector<const TnxSqlCondFactor*>& aList, const TnxSqlCondFactor* aFactor) {
    for (const TnxSqlCondFactor* g : aList) {
      ++tSimplifyWork;
      if (g->Equals(aFactor)) return true;
    }
    return false;
  }
  std::unordered_map<std::size_t, std::vector<const TnxSqlCondFactor*>> FBuckets;
  std::vector<const TnxSqlCondFactor*> FInexact;
  std::vector<const TnxSqlCondFactor*> FAll;
};

}  // namespace

std::int64_t TnxSqlCondTerm::SimplifyWorkCount() { return tSimplifyWork; }

// =================================================================== factor

bool TnxSqlCondFactor::Simplify(TnxSqlContext* Context) {
  if (FCondPrimary->IsBareExpression()) {
    TnxSqlCondExp* c = simpParenCond(FCondPrimary.get());
    if (c && c->CondTermCount() == 1 && c->GetCondTerm(0)->CondFactorCount() == 1) {
      TnxSqlCondFactor* inner = c->GetCondTerm(0)->GetCondFactor(0);
      const bool innerNot = inner->UnaryNot();
      auto* p = static_cast<TnxSqlCP*>(inner->CondPrimary()->Clone(this));
      FCondPrimary->Clear();
      SetCondPrimary(p);
      FUnaryNot = FUnaryNot != innerNot;
      return true;
    }
    return FCondPrimary->Simplify(Context);
  }
  if (FUnaryNot) {
    auto* cmp = platform::objectAs<TnxSqlCPSimple>(FCondPrimary.get());
    if (cmp && cmp->RelOp() != roNone && !cmp->AllOrAnyClause()) {
      cmp->SetRelOp(nxSqlNegatedRelOp(cmp->RelOp()));
      FUnaryNot = false;
      return true;
    }
  }
  return FCondPrimary->Simplify(Context);
}

// =================================================================== term

// Every later copy of a factor goes in one pass (the first stays, the order
// is kept); a factor is compared only with the kept ones of its shape.
bool TnxSqlCondTerm::RemoveDuplicateFactors() {
  const std::size_t before = FCondFactorList.size();
  TSimpFactorSet kept;
  std::size_t count = 0;
  for (std::size_t j = 0; j < FCondFactorList.size(); ++j) {
    const TSimpShape shape = simpFactorShape(FCondFactorList[j].get());
    if (kept.Contains(FCondFactorList[j].get(), shape)) continue;
    kept.Add(FCondFactorList[j].get(), shape);
    if (count != j) std::swap(FCondFactorList[count], FCondFactorList[j]);
    ++count;
  }
  FCondFactorList.erase(FCondFactorList.begin() + std::ptrdiff_t(count), FCondFactorList.end());
  if (FCondFactorList.size() == before) return false;
  UpdateKnownValue();
  return true;
}

bool TnxSqlCondTerm::Simplify(TnxSqlContext* Context) {
  if (RemoveDuplicateFactors()) return true;
  for (std::size_t i = 0; i < FCondFactorList.size(); ++i) {
    TnxSqlCondFactor* f = FCondFactorList[i].get();
    if (auto* bt = platform::objectAs<TnxSqlCPBetween>(f->CondPrimary()); bt && f->UnaryNot() == bt->Negated()) {
      auto* low = platform::create<TnxSqlCondFactor>(this);
      auto exp = [bt](TnxSqlNode* c) { return simpCloneExp(bt->SimpleExp(), c); };
      low->SetCondPrimary(
          simpComparison(low, exp, roGE, [bt](TnxSqlNode* c) { return simpCloneExp(bt->SimpleLow(), c); }));
      auto* high = simpComparison(f, exp, roLE, [bt](TnxSqlNode* c) { return simpCloneExp(bt->SimpleHigh(), c); });
      InsertCondFactor(std::int32_t(i), low);
      f->SetCondPrimary(high);
      f->SetUnaryNot(false);
      return true;
    }
    TnxSqlCondExp* c = f->UnaryNot() ? nullptr : simpParenCond(f->CondPrimary());
    if (c && c->CondTermCount() == 1) {
      TnxSqlCondTerm* inner = c->GetCondTerm(0);
      std::vector<TnxSqlCondFactor*> rest;
      for (std::int32_t k = 1; k < inner->CondFactorCount(); ++k)
        rest.push_back(simpCloneFactor(inner->GetCondFactor(k), this));
      TnxSqlCondFactor* first = inner->GetCondFactor(0);
      const bool firstNot = first->UnaryNot();
      auto* p = static_cast<TnxSqlCP*>(first->CondPrimary()->Clone(f));
      for (TnxSqlCondFactor* r : rest) AddCondFactor(r);
      f->SetCondPrimary(p);
      f->SetUnaryNot(firstNot);
      return true;
    }
    if (f->Simplify(Context)) return true;
  }
  if (AddImpliedFactors()) return true;
  return RemoveDuplicateFactors();
}

bool TnxSqlCondTerm::AddImpliedFactors() {
  if (FCondFactorList.size() >= cMaxImpliedTermFactors || !simpIsFilterTerm(*this)) return false;
  // Implied factors are only redundant help for the planner: past the
  // bound the rest of a long chain of equalities is left as written.
  std::size_t room = cMaxImpliedTermFactors - FCondFactorList.size();
  TRelEntries relEntries;
  std::vector<TRelEntry>& entries = relEntries.List;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) {
    auto* cmp = platform::objectAs<TnxSqlCPSimple>(f->CondPrimary());
    if (!cmp || cmp->AllOrAnyClause() || !cmp->SimpleExp2()) continue;
    const TnxSqlRelOp op = cmp->RelOp();
    if (op != roEQ && op != roLE && op != roL && op != roG && op != roGE) continue;
    nxString lt, lc, rt, rc;
    const bool left = simpQualifiedColumn(cmp->SimpleExp1(), lt, lc);
    const bool right = simpQualifiedColumn(cmp->SimpleExp2(), rt, rc);
    if (left && right) {
      const std::int32_t l = relEntries.Of(lt, lc);
      const std::int32_t r = relEntries.Of(rt, rc);
      entries[std::size_t(l)].Links.push_back(TRelLink{op, r, nullptr, false});
      entries[std::size_t(r)].Links.push_back(TRelLink{nxSqlSwappedRelOp(op), l, nullptr, false});
    } else if (left) {
      entries[std::size_t(relEntries.Of(lt, lc))].Links.push_back(TRelLink{op, -1, cmp->SimpleExp2(), false});
    } else if (right) {
      entries[std::size_t(relEntries.Of(rt, rc))].Links.push_back(
          TRelLink{nxSqlSwappedRelOp(op), -1, cmp->SimpleExp1(), false});
    }
  }

  bool derived = false;
  // A link to a column is known by its operator and target alone (it has no
  // expression); only the links to expressions are compared one by one.
  const auto columnLinkKey = [](const TRelLink& aLink) {
    return std::int64_t(aLink.Target) * 64 + std::int64_t(aLink.Op);
  };
  for (std::size_t e = 0; e < entries.size() && room > 0; ++e) {
    const std::size_t start = entries[e].Links.size();
    std::unordered_set<std::int64_t> columnLinks;
    for (const TRelLink& own : entries[e].Links)
      if (own.Target >= 0) columnLinks.insert(columnLinkKey(own));
    for (std::size_t li = start; li-- > 0 && room > 0;) {
      const TRelLink link = entries[e].Links[li];
      if (link.Op != roEQ || link.Target < 0) continue;
      const std::vector<TRelLink> targetLinks = entries[std::size_t(link.Target)].Links;
      for (const TRelLink& k : targetLinks) {
        if (room == 0) break;
        if (k.Target == std::int32_t(e)) continue;
        bool known = false;
        if (k.Target >= 0) {
          known = columnLinks.count(columnLinkKey(k)) != 0;
        } else {
          for (const TRelLink& own : entries[e].Links) {
            if (own.Target >= 0 || own.Op != k.Op) continue;
            ++tSimplifyWork;
            if (TnxSqlNode::NodesIdentical(own.Expr, k.Expr)) {
              known = true;
              break;
            }
          }
        }
        if (known) continue;
        TRelLink copy = k;
        copy.Added = true;
        entries[e].Links.push_back(copy);
        if (copy.Target >= 0) columnLinks.insert(columnLinkKey(copy));
        derived = true;
        --room;
      }
    }
  }
  if (!derived) return false;

  bool added = false;
  TSimpFactorSet present;
  for (TnxSqlCondFactor* g : nxOwnedItems(FCondFactorList)) present.Add(g, simpFactorShape(g));
  for (const TRelEntry& e : entries) {
    for (const TRelLink& link : e.Links) {
      if (!link.Added) continue;
      if (simpIsAutoFilterAlias(*this, e.Table)) continue;
      if (link.Target >= 0 && simpIsAutoFilterAlias(*this, entries[std::size_t(link.Target)].Table)) continue;
      auto* f = platform::create<TnxSqlCondFactor>(this);
      const TRelEntry* target = link.Target >= 0 ? &entries[std::size_t(link.Target)] : nullptr;
      auto right = [target, &link](TnxSqlNode* c) {
        return target ? simpColumnExp(c, target->Table, target->Column) : simpCloneExp(link.Expr, c);
      };
      auto left = [&e](TnxSqlNode* c) { return simpColumnExp(c, e.Table, e.Column); };
      f->SetCondPrimary(simpComparison(f, left, link.Op, right));
      f->SetImplied(true);
      const TSimpShape shape = simpFactorShape(f);
      if (present.Contains(f, shape)) {
        platform::TObject::free(f);
      } else {
        AddCondFactor(f);
        present.Add(f, shape);
        added = true;
      }
    }
  }
  return added;
}

// =================================================================== condition

void TnxSqlCondExp::DeleteCondTerm(std::int32_t Index) {
  GetCondTerm(Index);  // checks the index
  CondTermList.erase(CondTermList.begin() + Index);
}

bool TnxSqlCondExp::RemoveDuplicateTerms() {
  for (std::size_t i = 0; i < CondTermList.size(); ++i)
    for (std::size_t j = CondTermList.size() - 1; j > i; --j)
      if (CondTermList[i]->Equals(CondTermList[j].get())) {
        DeleteCondTerm(std::int32_t(j));
        return true;
      }
  return false;
}

bool TnxSqlCondExp::Simplify(TnxSqlContext* Context) {
  if (CondTermCount() > cSimplifyMaxTerms || GetContainsPrimary()) return false;
  if (RemoveDuplicateTerms()) return true;
  for (std::size_t i = 0; i < CondTermList.size(); ++i) {
    TnxSqlCondTerm* term = CondTermList[i].get();
    if (term->CondFactorCount() == 1 && !term->GetCondFactor(0)->UnaryNot()) {
      TnxSqlCondExp* c = simpParenCond(term->GetCondFactor(0)->CondPrimary());
      if (c && c->CondTermCount() == 1) {
        auto* inner = static_cast<TnxSqlCondTerm*>(c->GetCondTerm(0)->Clone(this));
        term->Assign(*inner);
        platform::TObject::free(inner);
        return true;
      }
    }
    for (std::int32_t j = 0; j < term->CondFactorCount(); ++j) {
      TnxSqlCondFactor* f = term->GetCondFactor(j);
      if (f->UnaryNot()) continue;
      TnxSqlCondExp* c = simpParenCond(f->CondPrimary());
      if (!c || c->RequiresTableScan(Context)) continue;
      if (term->CondFactorCount() == 1) {
        // Nothing to distribute over: the inner terms move up whole. A copy of
        // each would copy the rest of a deep nesting once per level.
        std::vector<TnxOwned<TnxSqlCondTerm>> inner = std::move(c->CondTermList);
        c->CondTermList.clear();
        for (TnxOwned<TnxSqlCondTerm>& t : inner) {
          TnxSqlCondTerm* nt = t.release();
          nt->Reparent(this);
          nt->ForgetKnown();
          AddCondTerm(nt);
        }
        DeleteCondTerm(std::int32_t(i));
        return true;
      }
      if (c->CondTermCount() == 1) {
        // One inner term: its factors move up whole, ahead of this term's
        // others, and the term goes last, as a copy would have placed them.
        TnxSqlCondTerm* innerTerm = c->GetCondTerm(0);
        std::vector<TnxOwned<TnxSqlCondFactor>> factors = std::move(innerTerm->FCondFactorList);
        innerTerm->FCondFactorList.clear();
        for (TnxOwned<TnxSqlCondFactor>& g : factors) g->Reparent(term);
        for (std::int32_t m = 0; m < term->CondFactorCount(); ++m)
          if (m != j) factors.push_back(std::move(term->FCondFactorList[std::size_t(m)]));
        term->FCondFactorList = std::move(factors);  // frees factor j with the emptied nesting
        term->ForgetKnown();
        TnxOwned<TnxSqlCondTerm> moved = std::move(CondTermList[i]);
        CondTermList.erase(CondTermList.begin() + std::ptrdiff_t(i));
        CondTermList.push_back(std::move(moved));
        return true;
      }
      // The nodes the copies make count as work.
      const TnxSqlRootNode* top = CountingRoot();
      const std::int64_t made = top ? top->TreeNodeCount() : 0;
      for (std::int32_t k = 0; k < c->CondTermCount(); ++k) {
        auto* nt = static_cast<TnxSqlCondTerm*>(c->GetCondTerm(k)->Clone(this));
        for (std::int32_t m = 0; m < term->CondFactorCount(); ++m)
          if (m != j) nt->AddCondFactor(simpCloneFactor(term->GetCondFactor(m), nt));
        AddCondTerm(nt);
      }
      if (top) tSimplifyWork += top->TreeNodeCount() - made;
      DeleteCondTerm(std::int32_t(i));
      return true;
    }
  }
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList))
    if (t->Simplify(Context)) return true;
  if (RemoveDuplicateTerms()) return true;
  for (std::size_t i = 0; i < CondTermList.size(); ++i)
    for (std::size_t j = 0; j < CondTermList.size(); ++j) {
      if (i == j) continue;
      TnxSqlCondTerm* a = CondTermList[i].get();
      TnxSqlCondTerm* b = CondTermList[j].get();
      if (a->CondFactorCount() >= b->CondFactorCount()) continue;
      bool all = true;
      for (std::int32_t x = 0; x < a->CondFactorCount() && all; ++x) {
        bool found = false;
        for (std::int32_t y = 0; y < b->CondFactorCount() && !found; ++y)
          found = a->GetCondFactor(x)->Equals(b->GetCondFactor(y));
        all = found;
      }
      if (all) {
        DeleteCondTerm(std::int32_t(j));
        return true;
      }
    }
  return false;
}
