/*
 * Implements the factor nodes of the SQL expression tree, each wrapping one operand: an aggregate,
 * a column reference, a parenthesised condition, a syntax function, a literal, a scalar sub-query,
 * or a parameter marker. Most queries are forwarded to the operand, and the factor's own unary
 * minus is applied to the value read back. Streaming, comparison, assignment and cloning for the
 * one-operand kinds come from the shared template TnxSqlOperandFac. A parameter marker owns no
 * operand; it numbers itself when constructed and later reads its type and value through a pointer
 * into the owning block's parameter list, optionally unpacking a typed envelope from BLOB bytes.
 * Registration adds the classes to the node registry and installs the two literal hooks, and
 * unregistration undoes both.
 */
#include "nxsqlCondExpFactor.h"

#include "nxllStreams.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseHooks.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpInt.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesTable.h"
#include <cstring>

#include "plDateTime.h"
#include "plFormat.h"

// Instantiates the class-info records for the function base and the seven factor classes, so they
// can be found by class and type-checked with objectAs.
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlSimpleFunc, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacAgg, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacColumn, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacCond, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacFunc, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacLit, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacSub, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxSqlFacParm, TnxSqlFac)

// ---------------------------------------------------------------- shared operand code

template <class TOperand>
void TnxSqlOperandFac<TOperand>::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The base writes the factor's own fields first, and the operand follows as a nested node;
  // LoadFromStream reads them back in the same order.
  TnxSqlFac::SaveToStream(Stream);
  Stream.WriteNode(FOperand);
}

// Loading fails if the nested node is not a TOperand. A null node is accepted and leaves the
// factor with no operand.
template <class TOperand>
void TnxSqlOperandFac<TOperand>::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlFac::LoadFromStream(Stream);
  TnxSqlNode* n = Stream.ReadNode(this);
  auto* op = platform::objectAs<TOperand>(n);
  // On a wrong class the node just read belongs to nobody yet, so it is freed here before throwing
  // rather than leaked.
  if (n && !op) {
    platform::TObject::free(n);
    throw EnxInternalSQLException(u"Invalid class typecast");
  }
  // SetOperand frees any operand already held, so loading into a used factor does not leak it.
  SetOperand(op);
}

// Two factors are equal only when they are of exactly the same class. Their base fields must
// match, and their operands must match through NodesIdentical.
template <class TOperand>
bool TnxSqlOperandFac<TOperand>::Equals(const TnxSqlNode* ANode) const {
  // The class-info addresses are compared, not objectAs, so a subclass never equals its base
  // class. This also keeps the static_cast below sound.
  if (!ANode || &ANode->classInfo() != &classInfo()) return false;
  const auto* o = static_cast<const TnxSqlOperandFac<TOperand>*>(ANode);
  return EqualsFacBase(*o) && NodesIdentical(FOperand, o->FOperand);
}

// Assign for the operand factors: the source must be of exactly this class. The old operand is
// dropped before the base fields are copied, and the source operand is deep-cloned under this node
// as parent.
template <class TOperand>
void TnxSqlOperandFac<TOperand>::AssignOperand(const TnxSqlNode& Source) {
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  const auto& s = static_cast<const TnxSqlOperandFac<TOperand>&>(Source);
  // Clear runs first so that the old operand is released even if cloning later fails.
  Clear();
  AssignFacBase(s);
  if (s.FOperand) {
    // The clone gets this factor as its parent, so the copy never shares or points into the
    // source's subtree.
    TnxSqlNode* c = s.FOperand->Clone(this);
    FOperand = platform::objectAs<TOperand>(c);
    // A clone of a different class is freed and reported as incompatible, so FOperand never holds
    // a node of the wrong type.
    if (!FOperand) {
      platform::TObject::free(c);
      ErrorNotCompatible(Source);
    }
  }
}

namespace {

// Reads an operand value through the node's value cache, negating it under
// a unary minus.
template <class Fn>
void cachedValue(TnxSqlFac& aFac, TnxSqlContext* Context, platform::Variant& Value, Fn&& aRead) {
  // On a cache hit, Value already holds the stored result, negation included, so it is returned
  // without reading the operand again.
  if (aFac.IsValueCached(Context, Value)) return;
  aRead(Value);
  // Negation happens before caching, so the cache holds the final signed value: with operand 5
  // under a unary minus, -5 is stored and returned on every later hit. NULL and empty values are
  // never negated.
  if (aFac.UnaryMinus() && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, aFac);
  aFac.SetCachedValue(Context, Value);
}

// The same negation without the cache. It serves the column and parameter factors, whose values
// are read fresh on each call.
void negateIf(TnxSqlFac& aFac, platform::Variant& Value) {
  if (aFac.UnaryMinus() && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, aFac);
}

}  // namespace

// Defines Clone and Assign for a one-operand factor: Clone makes a new node of the same class
// under AParent, and Assign copies through AssignOperand.
#define NX_CLONE(Cls)                                   \
  TnxSqlNode* Cls::Clone(TnxSqlNode* AParent) const {   \
    auto* n = platform::create<Cls>(AParent);           \
    n->Assign(*this);                                   \
    return n;                                           \
  }                                                     \
  void Cls::Assign(const TnxSqlNode& Source) { AssignOperand(Source); }

NX_CLONE(TnxSqlFacAgg)
NX_CLONE(TnxSqlFacColumn)
NX_CLONE(TnxSqlFacCond)
NX_CLONE(TnxSqlFacFunc)
NX_CLONE(TnxSqlFacLit)

void TnxSqlFacSub::Assign(const TnxSqlNode& Source) {
  // A sub-query factor also refuses a source whose operand is not a TnxSqlSelectBase, before the
  // generic copy runs.
  const auto* s = platform::objectAs<TnxSqlFacSub>(&Source);
  if (!s || (s->FOperand && !s->FOperand->is<TnxSqlSelectBase>())) ErrorNotCompatible(Source);
  AssignOperand(Source);
}
// Written out by hand because its Assign adds the check above; the macro covers the other five.
TnxSqlNode* TnxSqlFacSub::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlFacSub>(AParent);
  n->Assign(*this);
  return n;
}
#undef NX_CLONE

// ---------------------------------------------------------------- aggregate

void TnxSqlFacAgg::CheckType(TnxSqlContext* Context) { CheckOperandType(FOperand->GetType(Context)); }
// The aggregate factor forwards every analysis query to its aggregate node, with no handling of
// its own.
bool TnxSqlFacAgg::AllColumnReferencesQualified(const nxString& A, TnxObject* L) {
  return FOperand->AllColumnReferencesQualified(A, L);
}
TnxLocaleDescriptor* TnxSqlFacAgg::GetLocaleDesc(TnxSqlContext* Context) { return FOperand->GetLocaleDesc(Context); }
nxString TnxSqlFacAgg::GetTitle(bool Q) { return FOperand->GetTitle(Q); }
// Aggregate values go through the per-context cache and the unary minus, like the condition,
// function, literal and sub-query factors.
void TnxSqlFacAgg::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  cachedValue(*this, Context, Value, [&](platform::Variant& v) { FOperand->GetValue(Context, v); });
}
bool TnxSqlFacAgg::RefersTo(const nxString& T) { return FOperand->RefersTo(T); }
bool TnxSqlFacAgg::RefersTo2(const nxString& T, const nxString& C) { return FOperand->RefersTo2(T, C); }
bool TnxSqlFacAgg::RefersToContextVars(TnxSqlContext* Context) { return FOperand->RefersToContextVars(Context); }
void TnxSqlFacAgg::MatchType(TnxSqlContext* Context, TnxFieldType E) { FOperand->MatchType(Context, E); }
bool TnxSqlFacAgg::Simplify(TnxSqlContext* Context) { return FOperand->Simplify(Context); }
bool TnxSqlFacAgg::IsColumnRefExpr() { return FOperand->IsColumnRefExpr(); }
bool TnxSqlFacAgg::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* T) { return FOperand->DependsOn(Context, T); }
// Unbind drops the operand's binding and clears TypeKnown, so the type is worked out again at the
// next bind.
void TnxSqlFacAgg::Unbind() {
  if (FOperand) FOperand->Unbind();
  TypeKnown = false;
}
std::int32_t TnxSqlFacAgg::GetDecimals(TnxSqlContext* Context) { return FOperand->GetDecimals(Context); }
std::int32_t TnxSqlFacAgg::GetSize(TnxSqlContext* Context) { return FOperand->GetSize(Context); }
nxString TnxSqlFacAgg::ToString() const { return TnxSqlFac::ToString() + FOperand->ToString(); }

// ---------------------------------------------------------------- column

void TnxSqlFacColumn::CheckType(TnxSqlContext* Context) { CheckOperandType(FOperand->GetType(Context)); }
bool TnxSqlFacColumn::AllColumnReferencesQualified(const nxString& A, TnxObject* L) {
  return FOperand->AllColumnReferencesQualified(A, L);
}
TnxLocaleDescriptor* TnxSqlFacColumn::GetLocaleDesc(TnxSqlContext* Context) {
  return FOperand->GetLocaleDesc(Context);
}
// The second argument is passed as false to the field reference's GetTitle; the other factors call
// GetTitle with one argument.
nxString TnxSqlFacColumn::GetTitle(bool Q) { return FOperand->GetTitle(Q, false); }
// No cache: the column's value changes from row to row, so it is read on every call and negated
// afterwards.
void TnxSqlFacColumn::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  Value = FOperand->GetValue(Context);
  negateIf(*this, Value);
}
bool TnxSqlFacColumn::IsDeterministic(TnxSqlContext* Context, bool W) { return FOperand->IsDeterministic(Context, W); }
bool TnxSqlFacColumn::RefersTo(const nxString& T) { return FOperand->RefersTo(T); }
bool TnxSqlFacColumn::RefersTo2(const nxString& T, const nxString& C) { return FOperand->RefersTo(T, C); }
bool TnxSqlFacColumn::RefersToContextVars(TnxSqlContext* Context) { return FOperand->RefersToContextVar(Context); }
void TnxSqlFacColumn::MatchType(TnxSqlContext* Context, TnxFieldType E) { FOperand->MatchType(Context, E); }
bool TnxSqlFacColumn::IsColumnRefExpr() { return FOperand->IsColumnRef(); }
bool TnxSqlFacColumn::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* T) {
  return FOperand->DependsOn(Context, T);
}
// Returns the table and column names only for a plain column reference. A negated value, a
// reference with arguments, or a function returns false and leaves both outputs untouched.
bool TnxSqlFacColumn::IsColumn(nxString& aTablename, nxString& aColumnName) {
  // -t.k is a value computed from the column, not the column: rewrites and
  // join rules that take it for the column would change the answer.
  if (FUnaryMinus || !FOperand || FOperand->HasArgs() || FOperand->IsFunction()) return false;
  // The names are the reference's text as written, not resolved against any table.
  aTablename = FOperand->TableNameStr();
  aColumnName = FOperand->FieldNameStr();
  return true;
}
// Returns false whenever the two-name form does, and the database name is then left unset.
bool TnxSqlFacColumn::IsColumn(nxString& aDatabasename, nxString& aTablename, nxString& aColumnName) {
  if (!IsColumn(aTablename, aColumnName)) return false;
  aDatabasename = FOperand->DatabaseNameStr();
  return true;
}
// Points the reference at another table and column. Unlike IsColumn, a unary minus does not
// prevent the rename, since the negation stays on the factor.
bool TnxSqlFacColumn::AlterTableRef(const nxString& aNewTableName, const nxString& aNewColumnName) {
  if (!FOperand || FOperand->HasArgs() || FOperand->IsFunction()) return false;
  FOperand->SetTableNameStr(aNewTableName);
  FOperand->SetFieldNameStr(aNewColumnName);
  return true;
}
// Resolves the reference to its field proxy in Context. It returns true only when a field is
// found; a negated value or a reference with arguments counts as no field.
bool TnxSqlFacColumn::IsField(TnxSqlContext* Context, TnxSqlFieldProxy*& FieldReferenced) {
  if (FUnaryMinus || !FOperand || FOperand->HasArgs()) return false;
  FieldReferenced = FOperand->GetField(Context, true);
  return FieldReferenced != nullptr;
}
// Unlike IsField, this form still accepts a reference with arguments and leaves that decision to
// the field reference.
bool TnxSqlFacColumn::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                                  bool& SameCase) {
  // -t.k is no key or join column of t, as for IsField.
  if (FUnaryMinus) return false;
  // Both extra flags are passed as true here, whereas the function factor calls the three-argument
  // form.
  return FOperand->IsFieldFrom(Context, Table, Field, SameCase, true, true);
}
bool TnxSqlFacColumn::IsNull(TnxSqlContext* Context) { return FOperand->IsNull(Context); }
bool TnxSqlFacColumn::IsLocalVariable(TnxSqlContext* Context, nxString& L) {
  return FOperand->IsLocalVariable(Context, L);
}
// Whether the factor holds an outer reference is read from the field reference alone.
bool TnxSqlFacColumn::ContainsOuterReference(TnxSqlContext* Context) { return FOperand->IsOuterReference(Context); }
bool TnxSqlFacColumn::IsUpperExpr(TnxSqlSimpleExpression*& Argument) { return FOperand->IsUpperExpr(Argument); }
void TnxSqlFacColumn::Unbind() {
  if (FOperand) FOperand->Unbind();
  TypeKnown = false;
}
bool TnxSqlFacColumn::IsAggregate(bool Strict) { return FOperand->IsAggregate(Strict); }
std::int32_t TnxSqlFacColumn::GetDecimals(TnxSqlContext* Context) { return FOperand->GetDecimals(Context); }
std::int32_t TnxSqlFacColumn::GetSize(TnxSqlContext* Context) { return FOperand->GetSize(Context); }
// The text is the base factor's text, such as its unary minus, followed by the reference.
nxString TnxSqlFacColumn::ToString() const { return TnxSqlFac::ToString() + FOperand->ToString(); }

// ---------------------------------------------------------------- condition

void TnxSqlFacCond::CheckType(TnxSqlContext* Context) { CheckOperandType(FOperand->GetType(Context)); }
bool TnxSqlFacCond::AllColumnReferencesQualified(const nxString& A, TnxObject* L) {
  return FOperand->AllColumnReferencesQualified(A, L);
}
TnxLocaleDescriptor* TnxSqlFacCond::GetLocaleDesc(TnxSqlContext* Context) { return FOperand->GetLocaleDesc(Context); }
nxString TnxSqlFacCond::GetTitle(bool Q) { return FOperand->GetTitle(Q); }
void TnxSqlFacCond::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  cachedValue(*this, Context, Value, [&](platform::Variant& v) { FOperand->GetValue(Context, v); });
}
bool TnxSqlFacCond::IsCorrelatedSubquery(TnxSqlContext* Context) { return FOperand->IsCorrelatedSubquery(Context); }
bool TnxSqlFacCond::IsDeterministic(TnxSqlContext* Context, bool W) { return FOperand->IsDeterministic(Context, W); }
bool TnxSqlFacCond::RefersTo(const nxString& T) { return FOperand->RefersTo(T); }
bool TnxSqlFacCond::RefersTo2(const nxString& T, const nxString& C) { return FOperand->RefersTo(T, C); }
bool TnxSqlFacCond::RefersToContextVars(TnxSqlContext* Context) { return FOperand->RefersToContextVars(Context); }
void TnxSqlFacCond::MatchType(TnxSqlContext* Context, TnxFieldType E) { FOperand->MatchType(Context, E); }
bool TnxSqlFacCond::Simplify(TnxSqlContext* Context) { return FOperand->Simplify(Context); }
bool TnxSqlFacCond::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* T) { return FOperand->DependsOn(Context, T); }
void TnxSqlFacCond::Unbind() {
  if (FOperand) FOperand->Unbind();
  TypeKnown = false;
}
// Returns the single factor inside a parenthesised bare value. For example, for (x) it returns the
// factor x, while (NOT x), (a OR b), or a value with more than one term or factor returns null.
TnxSqlFac* TnxSqlFacCond::SingleInnerFactor() {
  // ( value ): one condition term of one factor holding a bare simple expression.
  if (!FOperand || FOperand->CondTermCount() != 1) return nullptr;
  TnxSqlCondTerm* t = FOperand->GetCondTerm(0);
  if (t->CondFactorCount() != 1) return nullptr;
  TnxSqlCondFactor* cf = t->GetCondFactor(0);
  auto* cp = platform::objectAs<TnxSqlCPSimple>(cf->CondPrimary());
  // A NOT on the condition factor, or a primary that is not a bare simple expression, yields null.
  TnxSqlSimpleExpression* e = !cf->UnaryNot() && cp && cp->IsBareExpression() ? cp->SimpleExp1() : nullptr;
  if (!e || e->TermCount() != 1 || e->Term(0)->FactorCount() != 1) return nullptr;
  return e->Term(0)->Factor(0);
}
// Takes the operand's static state, but any state that does not compare above hsvNo becomes hsvNo.
void TnxSqlFacCond::CheckIfStatic(TnxSqlContext* Context) {
  const TnxSqlHasStaticValue s = FOperand->HasStaticValue(Context);
  senHasStaticValue = s > hsvNo ? s : hsvNo;
}
bool TnxSqlFacCond::IsAggregate(bool Strict) { return FOperand->IsAggregate(Strict); }
TnxSqlNode* TnxSqlFacCond::GetContainsPrimary() { return FOperand->GetContainsPrimary(); }
std::int32_t TnxSqlFacCond::GetDecimals(TnxSqlContext* Context) { return FOperand->GetDecimals(Context); }
std::int32_t TnxSqlFacCond::GetSize(TnxSqlContext* Context) { return FOperand->GetSize(Context); }
// The condition is written back inside parentheses so that re-parsing the text keeps its grouping.
nxString TnxSqlFacCond::ToString() const { return TnxSqlFac::ToString() + u" (" + FOperand->ToString() + u")"; }

// ---------------------------------------------------------------- syntax function

void TnxSqlFacFunc::CheckType(TnxSqlContext* Context) { CheckOperandType(FOperand->GetType(Context)); }
TnxLocaleDescriptor* TnxSqlFacFunc::GetLocaleDesc(TnxSqlContext* Context) { return FOperand->GetLocaleDesc(Context); }
nxString TnxSqlFacFunc::GetTitle(bool Q) { return FOperand->GetTitle(Q); }
void TnxSqlFacFunc::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  cachedValue(*this, Context, Value, [&](platform::Variant& v) { FOperand->GetValue(Context, v); });
}
// A correlated sub-query among the function's arguments (COALESCE((SELECT
// ... WHERE outer.x ...), y)) makes the column correlated too: a live
// result must not compute it once for every row.
bool TnxSqlFacFunc::IsCorrelatedSubquery(TnxSqlContext* Context) {
  // The callback runs for each node of the function subtree. Once one correlated sub-query or
  // condition factor is found, later nodes are skipped.
  bool correlated = false;
  FOperand->Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        if (correlated) return;
        if (auto* sub = platform::objectAs<TnxSqlFacSub>(aNode)) correlated = sub->IsCorrelatedSubquery(Context);
        else if (auto* cond = platform::objectAs<TnxSqlCondFactor>(aNode)) correlated = cond->IsCorrelatedSubquery(Context);
      },
      nullptr, false);
  return correlated;
}
bool TnxSqlFacFunc::IsDeterministic(TnxSqlContext* Context, bool W) { return FOperand->IsDeterministic(Context, W); }
bool TnxSqlFacFunc::IsIndependent() { return FOperand->IsIndependent(); }
bool TnxSqlFacFunc::RefersTo(const nxString& T) { return FOperand->RefersTo(T); }
bool TnxSqlFacFunc::RefersTo2(const nxString& T, const nxString& C) { return FOperand->RefersTo2(T, C); }
bool TnxSqlFacFunc::RefersToContextVars(TnxSqlContext* Context) { return FOperand->RefersToContextVars(Context); }
void TnxSqlFacFunc::MatchType(TnxSqlContext* Context, TnxFieldType E) { FOperand->MatchType(Context, E); }
bool TnxSqlFacFunc::Simplify(TnxSqlContext* Context) { return FOperand->Simplify(Context); }
bool TnxSqlFacFunc::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* T) { return FOperand->DependsOn(Context, T); }
bool TnxSqlFacFunc::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                                bool& SameCase) {
  // A function result never matches a field's case, so SameCase is always reported as false.
  SameCase = false;
  return FOperand->IsFieldFrom(Context, Table, Field);
}
// There is no shortcut through the operand: the function is evaluated (or read from the cache),
// and an empty result also counts as NULL.
bool TnxSqlFacFunc::IsNull(TnxSqlContext* Context) {
  platform::Variant v;
  GetValue(Context, v);
  return v.isNullOrEmpty();
}
void TnxSqlFacFunc::Unbind() {
  if (FOperand) FOperand->Unbind();
  TypeKnown = false;
}
// Same clamp as the condition factor: only a function state above hsvNo passes through, and
// everything else becomes hsvNo.
void TnxSqlFacFunc::CheckIfStatic(TnxSqlContext* Context) {
  const TnxSqlHasStaticValue s = FOperand->HasStaticValue(Context);
  senHasStaticValue = s > hsvNo ? s : hsvNo;
}
bool TnxSqlFacFunc::IsAggregate(bool Strict) { return FOperand->IsAggregate(Strict); }
std::int32_t TnxSqlFacFunc::GetDecimals(TnxSqlContext* Context) { return FOperand->GetDecimals(Context); }
std::int32_t TnxSqlFacFunc::GetSize(TnxSqlContext* Context) { return FOperand->GetSize(Context); }
nxString TnxSqlFacFunc::ToString() const { return TnxSqlFac::ToString() + FOperand->ToString(); }

// ---------------------------------------------------------------- literal

double TnxSqlFacLit::AddIntervalTo(TnxSqlContext* Context, double Target) {
  return FOperand->AddIntervalTo(Context, Target);
}
double TnxSqlFacLit::SubtractIntervalFrom(TnxSqlContext* Context, double Target) {
  return FOperand->SubtractIntervalFrom(Context, Target);
}
void TnxSqlFacLit::CheckType(TnxSqlContext* Context) { CheckOperandType(FOperand->GetType(Context)); }
TnxLocaleDescriptor* TnxSqlFacLit::GetLocaleDesc(TnxSqlContext* Context) { return FOperand->GetLocaleDesc(Context); }
void TnxSqlFacLit::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  cachedValue(*this, Context, Value, [&](platform::Variant& v) { FOperand->GetValue(Context, v); });
}
// True only for a literal whose node is a TnxSqlNullLiteral; a factor with no operand is not a
// NULL literal.
bool TnxSqlFacLit::IsNullLiteral() { return FOperand && FOperand->is<TnxSqlNullLiteral>(); }
void TnxSqlFacLit::MatchType(TnxSqlContext* Context, TnxFieldType E) { FOperand->MatchType(Context, E); }
void TnxSqlFacLit::CheckIfStatic(TnxSqlContext*) {
  // An interval literal is found by its class name and is marked not static. Every other literal
  // is static, and so is a factor with no operand.
  senHasStaticValue = FOperand && FOperand->className() == "TnxSqlIntervalLiteral" ? hsvNo : hsvYes;
}
std::int32_t TnxSqlFacLit::GetDecimals(TnxSqlContext* Context) { return FOperand->GetDecimals(Context); }
std::int32_t TnxSqlFacLit::GetSize(TnxSqlContext* Context) { return FOperand->GetSize(Context); }
nxString TnxSqlFacLit::ToString() const { return TnxSqlFac::ToString() + FOperand->ToString(); }

// ---------------------------------------------------------------- scalar sub-query

platform::Variant TnxSqlSelectBase::GetValue(TnxSqlContext* Context) {
  // Runs the sub-query for its result table. An empty result, or no table at all, gives NULL.
  TnxSqlTableProxy* t = GetResultTable(Context, true);
  if (!t || !t->First() || t->Eof()) return platform::Variant::null();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  const platform::Variant first = f->GetValue(Context);
  // A second row makes the query non-scalar. The message quotes the first two values, with NULL
  // for empty ones; for example, rows 4 and 7 give (4),(7).
  if (t->Next() && !t->Eof()) {
    const platform::Variant second = f->GetValue(Context);
    auto text = [](const platform::Variant& v) { return v.isNullOrEmpty() ? nxString(u"NULL") : v.toString(); };
    throw EnxInternalSQLException(
        u"Scalar sub-query expected:\"%s\". First two row values in sub-query result were: (%s),(%s)",
        {ToString(), text(first), text(second)});
  }
  // The column count is checked only after the row count, so a two-row, two-column result reports
  // the row error.
  if (t->VisibleFieldCount() > 1) throw EnxSqlException(u"Single-value query expected:\"%s\"", {ToString()});
  return first;
}

// The sub-query factor forwards to its select node and caches the single value that the node
// returns.
void TnxSqlFacSub::CheckType(TnxSqlContext* Context) { CheckOperandType(FOperand->GetType(Context)); }
bool TnxSqlFacSub::AllColumnReferencesQualified(const nxString& A, TnxObject* L) {
  return FOperand->AllColumnReferencesQualified(A, L);
}
TnxLocaleDescriptor* TnxSqlFacSub::GetLocaleDesc(TnxSqlContext* Context) { return FOperand->GetLocaleDesc(Context); }
void TnxSqlFacSub::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  cachedValue(*this, Context, Value, [&](platform::Variant& v) { v = FOperand->GetValue(Context); });
}
bool TnxSqlFacSub::IsCorrelatedSubquery(TnxSqlContext* Context) { return FOperand->IsCorrelatedSubquery(Context); }
bool TnxSqlFacSub::RefersTo(const nxString& T) { return FOperand->RefersTo(T); }
bool TnxSqlFacSub::RefersTo2(const nxString& T, const nxString& C) { return FOperand->RefersTo2(T, C); }
bool TnxSqlFacSub::RefersToContextVars(TnxSqlContext* Context) { return FOperand->RefersToContextVars(Context); }
// The extra true argument is passed only on the sub-query path.
void TnxSqlFacSub::MatchType(TnxSqlContext* Context, TnxFieldType E) { FOperand->MatchType(Context, E, true); }
bool TnxSqlFacSub::Simplify(TnxSqlContext* Context) { return FOperand->Simplify(Context); }
bool TnxSqlFacSub::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* T) { return FOperand->DependsOn(T, Context); }
void TnxSqlFacSub::Unbind() {
  if (FOperand) FOperand->Unbind();
  TypeKnown = false;
}
std::int32_t TnxSqlFacSub::GetDecimals(TnxSqlContext* Context) { return FOperand->GetDecimals(Context); }
std::int32_t TnxSqlFacSub::GetSize(TnxSqlContext* Context) { return FOperand->GetSize(Context); }
// Written in parentheses, like the condition factor, so the text parses again as a sub-query.
nxString TnxSqlFacSub::ToString() const { return TnxSqlFac::ToString() + u" (" + FOperand->ToString() + u")"; }

// ---------------------------------------------------------------- parameter

TnxSqlFacParm::TnxSqlFacParm(TnxSqlNode* AParent) : TnxSqlFac(AParent) {
  // Only a script block counts markers; a tree compiled on its own has none.
  if (FOwner && FOwner->ParentBlock()) {
    // The first marker created under a block gets index 0 and the second gets 1, because the count
    // is read before it is raised.
    FParmIndex = FOwner->GetParameters();
    FOwner->IncParmCount();
  }
}

namespace {
// Marked noreturn so callers may treat the lines after it as unreachable.
[[noreturn]] void facNoParameterValues() {
  throw EnxInternalSQLException(
      u"No parameter values specified for query. Verify that the parameters listed in the TnxQuery.Params "
      u"property matches the parameters specified in the TnxQuery.SQL  property.");
}
}  // namespace

// Resolves the marker's type once per binding and keeps it in FParmType. It throws when there is
// no owner or the owner has no parameter values.
TnxFieldType TnxSqlFacParm::GetType(TnxSqlContext*) {
  if (FTypeKnown) return FParmType;
  if (!FOwner || FOwner->GetParameters() == 0) facNoParameterValues();
  FValuePtr = FOwner->GetParmPtr(FParmIndex);
  // With no value slot, nxtInterval is returned, but FTypeKnown stays false, so the next call
  // tries the lookup again.
  if (!FValuePtr) return nxtInterval;
  // A BLOB parameter may carry an envelope; reading it can replace both the type and the value.
  if (FOwner->GetParameterFieldType(FParmIndex) == nxtBlob) {
    FParmType = nxtBlob;
    ReadEnvelope();
  } else {
    FParmType = FOwner->GetParameterFieldType(FParmIndex);
  }
  FTypeKnown = true;
  return FParmType;
}

// Does nothing unless the value is a byte array that holds the mark "nxenv" at byte offset 2.
void TnxSqlFacParm::ReadEnvelope() {
  if (!FValuePtr->isByteArray()) return;
  // Copied: the value is replaced below while the bytes are still read.
  const std::span<const std::uint8_t> raw = FValuePtr->bytes();
  std::vector<std::uint8_t> bytes(raw.begin(), raw.end());
  static constexpr char kMark[] = "nxenv";
  // Seven bytes are the minimum: the mark starts at offset 2 and is 5 bytes long, so it ends at
  // byte 7.
  if (bytes.size() < 7 || std::memcmp(bytes.data() + 2, kMark, 5) != 0) return;
  // The parameter index is built into text here so that any error below can name which parameter
  // failed.
  const nxString where = u"parameter " + platform::format(u"%d", {FParmIndex});
  try {
    TnxStaticMemoryStream ms(bytes.data(), std::int32_t(bytes.size()));
    TnxReader r(ms);
    r.ReadString();
    const std::int32_t type = r.ReadInteger();
    // A type code outside 0 to nxtBlobWideMemo is rejected rather than cast into the enum.
    if (type < 0 || type > std::int32_t(nxtBlobWideMemo)) throw EReadError("invalid field type");
    FParmType = TnxFieldType(type);
    // Any type other than nxtShortString keeps the original bytes as its value; only the type
    // changes.
    if (FParmType != nxtShortString) return;
    const std::int32_t count = r.ReadInteger();
    // A count of zero or less makes the parameter NULL.
    if (count <= 0) {
      *FValuePtr = platform::Variant::null();
      return;
    }
    // The count is checked against the bytes left so that the read below cannot run past the data;
    // a count of 10 with 6 bytes left fails here.
    if (count > r.Remaining()) throw EReadError("count beyond the end of the data");
    std::string s(std::size_t(count), '\0');
    // The bytes are copied as they are and wrapped as an ANSI string in the platform's code page.
    r.Read(s.data(), count);
    *FValuePtr = platform::Variant(platform::AnsiString{std::move(s), platform::ansiCodePage()});
  } catch (const std::exception& e) {
    // Passed bytes that do not read are the caller's fault, told as the engine's error.
    throw EnxSqlException(nxErrInvalidParam, u"Invalid value envelope of %s: %s",
                          {where, platform::fromUtf8(e.what())});
  }
}

// Builds the envelope that ReadEnvelope reads: the mark, the type, and for nxtShortString the byte
// count followed by the bytes.
std::vector<std::uint8_t> nxSqlParameterEnvelope(TnxFieldType aType, const std::string& aBytes) {
  TnxMemoryStream ms;
  {
    // The writer lives in an inner scope, so it is finished before the stream's Memory and Size
    // are read below.
    TnxWriter w(ms);
    w.WriteString(u"nxenv");
    w.WriteInteger(std::int32_t(aType));
    if (aType == nxtShortString) {
      w.WriteInteger(std::int32_t(aBytes.size()));
      w.Write(aBytes.data(), std::int32_t(aBytes.size()));
    }
  }
  // The result is copied out of the stream's memory, so it stays valid after the stream is
  // destroyed.
  const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
  return std::vector<std::uint8_t>(p, p + ms.Size());
}

// Type checking runs through GetType, so it also binds the value pointer and may throw when no
// values are set.
void TnxSqlFacParm::CheckType(TnxSqlContext* Context) { CheckOperandType(GetType(Context)); }

TnxLocaleDescriptor* TnxSqlFacParm::GetLocaleDesc(TnxSqlContext* Context) {
  // A locale set for the parameter wins. Otherwise the context's default string-literal locale is
  // used, and the result is null when neither exists.
  TnxLocaleDescriptor* l = FOwner ? FOwner->GetParameterLocale(FParmIndex) : nullptr;
  if (!l && Context) l = Context->DefaultStringLiteralLocale();
  return l;
}

void TnxSqlFacParm::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  // The first use binds the value pointer through GetType, so GetValue works even if the type was
  // never asked for.
  if (!FValuePtr) GetType(Context);
  // Evaluated without a value: no operator is left to meet an empty value.
  if (!FValuePtr) facNoParameterValues();
  // The value is copied out of the block's list on each call, so new parameter values set in place
  // are seen without rebinding.
  Value = *FValuePtr;
  negateIf(*this, Value);
}

// Size is the byte count for a BLOB or string held as bytes, and the character count for a
// null-terminated or wide string. For example, 'abc' as nxtWideString gives 3; every other case
// gives 0.
std::int32_t TnxSqlFacParm::GetSize(TnxSqlContext* Context) {
  const TnxFieldType t = GetType(Context);
  if (!FValuePtr || FValuePtr->isNullOrEmpty()) return 0;
  // An envelope of another type keeps the bytes: their count is the size.
  if (FValuePtr->isByteArray())
    return t == nxtBlob || t == nxtNullString || t == nxtWideString ? std::int32_t(FValuePtr->bytes().size()) : 0;
  if (t == nxtNullString || t == nxtWideString) return std::int32_t(FValuePtr->toString().size());
  return 0;
}

// Only the index is copied. The clone resolves its own value pointer and type on first use, and
// this overwrites the index its constructor gave it.
void TnxSqlFacParm::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlFacParm>(&Source);
  if (!s) ErrorNotCompatible(Source);
  AssignFacBase(*s);
  FParmIndex = s->FParmIndex;
}

// Creating the clone under AParent runs the numbering constructor before Assign sets the copied
// index.
TnxSqlNode* TnxSqlFacParm::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlFacParm>(AParent);
  n->Assign(*this);
  return n;
}

// Markers are equal when their base fields and indexes match. The bound value is not compared.
bool TnxSqlFacParm::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlFacParm>(ANode);
  return o && EqualsFacBase(*o) && o->FParmIndex == FParmIndex;
}

// Both stream directions throw, so a tree that holds a marker cannot be saved or loaded.
void TnxSqlFacParm::LoadFromStream(TnxSqlPSMReader&) {
  throw EnxInternalSQLException(u":-style parameter references cannot be streamed");
}
void TnxSqlFacParm::SaveToStream(TnxSqlPSMWriter&) const {
  throw EnxInternalSQLException(u":-style parameter references cannot be streamed");
}

nxString TnxSqlFacParm::ToString() const {
  const nxString prefix = TnxSqlFac::ToString();
  // The const_cast lets a const text request bind the type through GetType, which stores state on
  // the marker.
  auto* self = const_cast<TnxSqlFacParm*>(this);
  TnxFieldType t = nxtInterval;
  // Errors from binding are swallowed, so rendering never fails and falls back to the placeholder
  // form.
  try {
    if (FOwner && FOwner->GetParameters() > 0) t = self->GetType(nullptr);
  } catch (const EnxBaseException&) {
  }
  if (!FValuePtr) return prefix + u" ? /* " + platform::format(u"%d", {FParmIndex}) + u" */";
  const platform::Variant& v = *FValuePtr;
  if (v.isNullOrEmpty()) return prefix + u"NULL";
  // Quotes text SQL-style by doubling each single quote: O'Brien becomes 'O''Brien'.
  auto quoted = [](const nxString& s) {
    nxString r = u"'";
    for (char16_t c : s) {
      if (c == u'\'') r += u'\'';
      r += c;
    }
    return r + u"'";
  };
  // Bytes (a BLOB, or an envelope that kept them) have a text of their own
  // whatever the type says; the conversions below would refuse them.
  if (v.isByteArray()) {
    // Byte values use nxSqlValueText, and are quoted only when the type is a string or character
    // type.
    const nxString text = nxSqlValueText(v);
    return nxFieldTypeIn(t, nxStringFieldTypes) || t == nxtChar || t == nxtWideChar ? prefix + quoted(text)
                                                                                     : prefix + text;
  }
  // Dates and times are written as typed SQL literals with fixed formats, for example DATE
  // '2020-01-31'. Other non-string types use the value's plain text.
  switch (t) {
    case nxtChar: case nxtWideChar: case nxtShortString: case nxtNullString: case nxtWideString:
      return prefix + quoted(v.toString());
    case nxtDate:
      return prefix + u" DATE " + quoted(platform::formatDateTime(u"yyyy-mm-dd", v.toDateTime()));
    case nxtTime:
      return prefix + u" TIME " + quoted(platform::formatDateTime(u"hh:nn:ss.zzz", v.toDateTime()));
    case nxtDateTime:
      return prefix + u" TIMESTAMP " + quoted(platform::formatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", v.toDateTime()));
    case nxtGuid:
      return prefix + u" GUID " + quoted(v.toString());
    default:
      return prefix + v.toString();
  }
}

// ---------------------------------------------------------------- registration

namespace {
// The list is terminated by nullptr; the register and unregister loops stop at that terminator.
const platform::ClassInfo* const* factorClasses() {
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlFacAgg::staticClassInfo(),  &TnxSqlFacColumn::staticClassInfo(), &TnxSqlFacCond::staticClassInfo(),
      &TnxSqlFacFunc::staticClassInfo(), &TnxSqlFacLit::staticClassInfo(),    &TnxSqlFacSub::staticClassInfo(),
      &TnxSqlFacParm::staticClassInfo(), nullptr};
  return classes;
}

// Hook target: builds a literal factor under aTerm that holds a TnxSqlBooleanLiteral set to
// aValue. The factor owns the literal.
TnxSqlFac* literalFactor(TnxSqlNode* aTerm, const platform::Variant& aValue) {
  auto* f = platform::create<TnxSqlFacLit>(aTerm);
  auto* l = platform::create<TnxSqlBooleanLiteral>(f);
  l->SetValue(aValue);
  f->SetLiteral(l);
  return f;
}
}  // namespace

namespace {

// A parameter's or local's default literal, for the context.
platform::Variant literalValue(TnxSqlNode* aLiteral, TnxSqlContext& aContext) {
  // Any node that is not a TnxSqlLiteral, including null, yields a NULL value.
  platform::Variant v = platform::Variant::null();
  if (auto* literal = platform::objectAs<TnxSqlLiteral>(aLiteral)) literal->GetValue(&aContext, v);
  return v;
}

}  // namespace

// Registers every class first and then installs the hooks, so a hook never creates a node of an
// unregistered class.
void nxsqlCondExpFactorRegister() {
  for (const platform::ClassInfo* const* c = factorClasses(); *c; ++c) RegisterSqlNodeClass(**c);
  nxSqlLibraryHooks().LiteralFactor = literalFactor;
  nxSqlLibraryHooks().LiteralValue = literalValue;
}

// The reverse order: the hooks are cleared before the classes leave the registry, so no hook can
// create a node once its class is gone.
void nxsqlCondExpFactorUnregister() {
  nxSqlLibraryHooks().LiteralValue = nullptr;
  nxSqlLibraryHooks().LiteralFactor = nullptr;
  for (const platform::ClassInfo* const* c = factorClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
