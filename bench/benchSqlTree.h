// Expression trees for the SQL benchmarks: a scope node answering column
// bindings from a table proxy, a root node, and small builders of terms,
// column and integer factors and one-comparison conditions.
#pragma once

#include <vector>

#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlProxies.h"

// The table in scope of the expressions: answers BindColumn from its proxy.
class TScope : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  // Not owned: the destructor leaves it alone. It must be set before any column is bound, since
  // BindColumn dereferences it.
  TnxSqlTableProxy* Table = nullptr;
  std::vector<TnxSqlNode*> Kids;  // owned
  // Frees each node in Kids, which includes every condition that comparison() built under this
  // scope.
  ~TScope() override {
    for (TnxSqlNode* k : Kids) platform::TObject::free(k);
  }
  // Ignores every argument except ColumnName and answers with the field of that name in Table.
  TnxSqlFieldProxy* BindColumn(TnxSqlContext*, bool, const nxString&, const nxString&, const nxString& ColumnName,
                               const nxString&, TnxSqlNode*, TnxSqlBindingStyle, bool&, bool) override {
    return Table->FieldByName(ColumnName);
  }
  // These overrides make the scope an inert node: it cannot be copied, compared, streamed, printed
  // or traversed.
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return nxString(); }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
};
NX_SQL_NODE_CLASS_IMPL(TScope, TnxSqlNode)

class TRoot : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  // Deleting the root frees the scope, and the scope frees its Kids, so one free of the root
  // releases the whole tree.
  TScope* Scope = nullptr;  // owned
  ~TRoot() override { platform::TObject::free(Scope); }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return nxString(); }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  // Binding, execution and simplification do nothing here; Execute reports 0 without producing a
  // cursor.
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};
NX_SQL_NODE_CLASS_IMPL(TRoot, TnxSqlRootNode)

inline TnxSqlTerm* term(TnxSqlSimpleExpression* e, TnxSqlAddOp aOp = aoPlus) {
  // Returns the new term so that column() and integer() can append factors to it. For example,
  // column(t, "K") followed by integer(t, 2, moMul) gives t the two factors K and 2.
  auto* t = platform::create<TnxSqlTerm>(e);
  t->SetAddOp(aOp);
  e->AddTerm(t);
  return t;
}
inline void column(TnxSqlTerm* t, const nxString& aName, TnxSqlMulOp aOp = moMul) {
  auto* f = platform::create<TnxSqlFacColumn>(t);
  auto* r = platform::create<TnxSqlFieldRef>(f);
  r->SetFieldNameStr(aName);
  f->SetFieldRef(r);
  f->SetMulOp(aOp);
  t->AddFactor(f);
}
// Unlike column(), this takes no default multiplication operator.
inline void integer(TnxSqlTerm* t, std::int64_t v, TnxSqlMulOp aOp) {
  auto* f = platform::create<TnxSqlFacLit>(t);
  auto* l = platform::create<TnxSqlIntegerLiteral>(f);
  l->SetValue(v);
  f->SetLiteral(l);
  f->SetMulOp(aOp);
  t->AddFactor(f);
}

// A one-comparison condition under aScope; aLeft and aRight fill its sides.
template <class L, class R>
inline TnxSqlCondExp* comparison(TScope* aScope, TnxSqlRelOp aOp, L&& aLeft, R&& aRight) {
  // Each node is created with its parent as the argument: expression, term, factor, simple
  // comparison, then both sides.
  auto* c = platform::create<TnxSqlCondExp>(aScope);
  auto* ct = platform::create<TnxSqlCondTerm>(c);
  auto* cf = platform::create<TnxSqlCondFactor>(ct);
  auto* cp = platform::create<TnxSqlCPSimple>(cf);
  auto* e1 = platform::create<TnxSqlSimpleExpression>(cp);
  auto* e2 = platform::create<TnxSqlSimpleExpression>(cp);
  // aLeft and aRight are callables that fill the empty sides, for example by calling term() and
  // column(), before the sides are attached.
  aLeft(e1);
  aRight(e2);
  cp->SetSimpleExp1(e1);
  cp->SetSimpleExp2(e2);
  cp->SetRelOp(aOp);
  cf->SetCondPrimary(cp);
  ct->AddCondFactor(cf);
  c->AddCondTerm(ct);
  // Registering the condition in Kids gives its ownership to the scope, so callers must not free
  // it themselves.
  aScope->Kids.push_back(c);
  return c;
}
