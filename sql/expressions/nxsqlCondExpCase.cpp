/*
 * Implements the CASE, COALESCE and NULLIF expression nodes, the WHEN clauses and clause lists a
 * CASE owns, and the registration of these node classes. Type, size and padding are worked out
 * lazily on the first GetType and cached behind TypeKnown; Clear, Unbind and AddArg reset that
 * flag so the next call recomputes. A simple CASE and NULLIF compare values through
 * nxSqlValuesEqualAsEQ, using pad flags from nxSqlEqualityPads and locales captured during type
 * checking, and GetValue runs that type check first when needed. Each node clones through Assign,
 * and its LoadFromStream reads children in the order its SaveToStream writes them.
 */
#include "nxsqlCondExpCase.h"

#include <algorithm>

#include "nxsdDataDictionaryItems.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpInt.h"
#include "nxsqlProxiesFieldDefs.h"

using platform::Variant;

NX_SQL_NODE_CLASS_IMPL(TnxSqlWhenClause, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSimpleWhenClause, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlWhenClauseList, TnxSqlExprNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlSimpleWhenClauseList, TnxSqlExprNodeList)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfCase, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfCoalesce, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfNullIf, TnxSqlSimpleFunc)

// =================================================================== equality

bool nxSqlValuesEqualAsEQ(const Variant& aLeft, const Variant& aRight, TnxLocaleDescriptor* aLeftLocale,
                          TnxLocaleDescriptor* aRightLocale, bool aLeftPad, bool aRightPad) {
  // A NULL or empty value on either side makes the pair unequal before any comparison. So a NULL
  // WHEN value never matches, and NULLIF keeps its first argument when the second is NULL.
  if (aLeft.isNullOrEmpty() || aRight.isNullOrEmpty()) return false;
  return nxSqlCompareByRelOp(roEQ, aLeft, aRight, aLeftLocale, aRightLocale, aLeftPad, aRightPad, true);
}

void nxSqlEqualityPads(TnxSqlContext* Context, TnxSqlSimpleExpression* aLeft, TnxSqlSimpleExpression* aRight,
                       bool& aLeftPad, bool& aRightPad) {
  // A side pads when it reports non-zero decimals.
  aLeftPad = aLeft->GetDecimals(Context) != 0;
  aRightPad = aRight->GetDecimals(Context) != 0;
  // A literal takes the other side's flag, so a literal compared with a padding expression pads
  // too; when both sides are literals the left one follows the right.
  if (aLeft->IsLiteral())
    aLeftPad = aRightPad;
  else if (aRight->IsLiteral())
    aRightPad = aLeftPad;
}

namespace {

// Locales are folded left to right. The first part seeds the choice, and each later one must
// combine with it through nxSqlChooseLocale, or the node is rejected with its text. With no parts
// the result is nullptr.
template <class Parts>
TnxLocaleDescriptor* caseFoldLocales(TnxSqlContext* Context, const Parts& aParts, const TnxSqlNode& aNode) {
  TnxLocaleDescriptor* chosen = nullptr;
  bool first = true;
  for (TnxSqlSimpleExpression* e : aParts) {
    TnxLocaleDescriptor* l = e->GetLocaleDesc(Context);
    if (first) {
      chosen = l;
      first = false;
    } else if (!nxSqlChooseLocale(chosen, l, chosen)) {
      throw EnxInternalSQLException(u"Incompatible locales in expression:%s", {aNode.ToString()});
    }
  }
  return chosen;
}

// Both tests rely on the order of the TnxFieldType enumerators. Everything from nxtSingle to
// nxtCurrency counts as floating; nxtByte to nxtCurrency plus the two BCD types count as numeric.
bool caseIsFloatingType(TnxFieldType t) { return t >= nxtSingle && t <= nxtCurrency; }
bool caseIsNumericType(TnxFieldType t) { return (t >= nxtByte && t <= nxtCurrency) || t == nxtBCD || t == nxtFmtBCD; }

}  // namespace

// =================================================================== WHEN clauses

TnxSqlWhenClause::~TnxSqlWhenClause() {
  // Children are detached through the same setters that attach them.
  SetWhenExp(nullptr);
  SetThenExp(nullptr);
}
void TnxSqlWhenClause::SetWhenExp(TnxSqlCondExp* aExp) { nxSqlReplaceChild(FWhenExp, aExp); }
void TnxSqlWhenClause::SetThenExp(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FThenExp, aExp); }

bool TnxSqlWhenClause::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  // The WHEN condition is read as required and dereferenced directly; the THEN result is optional,
  // a null one standing for THEN NULL, so it is tested first.
  return FWhenExp->DependsOn(Context, Table) || (FThenExp && FThenExp->DependsOn(Context, Table));
}
bool TnxSqlWhenClause::RefersTo(const nxString& T) { return FWhenExp->RefersTo(T) || (FThenExp && FThenExp->RefersTo(T)); }
// The two-argument form goes to each child's RefersTo overload that takes table and column.
bool TnxSqlWhenClause::RefersTo2(const nxString& T, const nxString& C) {
  return FWhenExp->RefersTo(T, C) || (FThenExp && FThenExp->RefersTo(T, C));
}
bool TnxSqlWhenClause::RefersToContextVars(TnxSqlContext* Context) {
  return FWhenExp->RefersToContextVars(Context) || (FThenExp && FThenExp->RefersToContextVars(Context));
}
void TnxSqlWhenClause::Unbind() {
  FWhenExp->Unbind();
  if (FThenExp) FThenExp->Unbind();
}
void TnxSqlWhenClause::CheckIfStatic(TnxSqlContext* Context) {
  if (senHasStaticValue != hsvUnchecked) return;  // a second analysis keeps the first result
  TnxSqlStaticFold f;
  f.Add(FWhenExp.get(), Context);
  f.Add(FThenExp.get(), Context);
  senHasStaticValue = f.Level;
}
// A source of another class goes to ErrorNotCompatible; otherwise both children are cloned with
// this clause as parent and replace the current ones.
void TnxSqlWhenClause::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlWhenClause>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetWhenExp(nxSqlCloneChild(s->FWhenExp.get(), this));
  SetThenExp(nxSqlCloneChild(s->FThenExp.get(), this));
}
TnxSqlNode* TnxSqlWhenClause::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlWhenClause>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlWhenClause::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlWhenClause>(ANode);
  return o && FWhenExp->Equals(o->FWhenExp.get()) && NodesIdentical(FThenExp.get(), o->FThenExp.get());
}
void TnxSqlWhenClause::LoadFromStream(TnxSqlPSMReader& Stream) {
  // Reading mirrors SaveToStream: WHEN was written with WriteNode and is required here, and THEN
  // was written with WriteNodeOpt and is optional (last argument true).
  SetWhenExp(nxSqlReadNodeAs<TnxSqlCondExp>(Stream, this, false));
  SetThenExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true));
}
void TnxSqlWhenClause::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FWhenExp.get());
  Stream.WriteNodeOpt(FThenExp.get());
}
nxString TnxSqlWhenClause::ToString() const {
  return u" WHEN " + FWhenExp->ToString() + u" THEN " + (FThenExp ? FThenExp->ToString() : nxString(u" NULL"));
}
void TnxSqlWhenClause::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // Pre-order: the callback sees the clause before its condition and its result.
  Callback(this, UserData);
  FWhenExp->Traverse(Callback, UserData, IncludeNested);
  if (FThenExp) FThenExp->Traverse(Callback, UserData, IncludeNested);
}

// A simple WHEN holds a value to compare with the operand, not a condition. Its FPad and FLocale
// are filled by the owning CASE's CheckType and read by CASE's GetValue.
TnxSqlSimpleWhenClause::~TnxSqlSimpleWhenClause() {
  SetWhenExp(nullptr);
  SetThenExp(nullptr);
}
void TnxSqlSimpleWhenClause::SetWhenExp(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FWhenExp, aExp); }
void TnxSqlSimpleWhenClause::SetThenExp(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FThenExp, aExp); }

bool TnxSqlSimpleWhenClause::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FWhenExp->DependsOn(Context, Table) || (FThenExp && FThenExp->DependsOn(Context, Table));
}
bool TnxSqlSimpleWhenClause::RefersTo(const nxString& T) {
  return FWhenExp->RefersTo(T) || (FThenExp && FThenExp->RefersTo(T));
}
bool TnxSqlSimpleWhenClause::RefersTo2(const nxString& T, const nxString& C) {
  return FWhenExp->RefersTo(T, C) || (FThenExp && FThenExp->RefersTo(T, C));
}
bool TnxSqlSimpleWhenClause::RefersToContextVars(TnxSqlContext* Context) {
  return FWhenExp->RefersToContextVars(Context) || (FThenExp && FThenExp->RefersToContextVars(Context));
}
void TnxSqlSimpleWhenClause::Unbind() {
  FWhenExp->Unbind();
  if (FThenExp) FThenExp->Unbind();
  // FLocale came from the owning CASE's type check and is cleared so a rebind takes it afresh;
  // CASE's own Unbind also resets TypeKnown so that check reruns.
  FLocale = nullptr;
}
void TnxSqlSimpleWhenClause::CheckIfStatic(TnxSqlContext* Context) {
  // Unlike the searched clause, this recomputes the level on every call.
  TnxSqlStaticFold f;
  f.Add(FWhenExp.get(), Context);
  f.Add(FThenExp.get(), Context);
  senHasStaticValue = f.Level;
}
void TnxSqlSimpleWhenClause::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlSimpleWhenClause>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetWhenExp(nxSqlCloneChild(s->FWhenExp.get(), this));
  SetThenExp(nxSqlCloneChild(s->FThenExp.get(), this));
}
TnxSqlNode* TnxSqlSimpleWhenClause::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlSimpleWhenClause>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlSimpleWhenClause::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlSimpleWhenClause>(ANode);
  return o && FWhenExp->Equals(o->FWhenExp.get()) && NodesIdentical(FThenExp.get(), o->FThenExp.get());
}
void TnxSqlSimpleWhenClause::LoadFromStream(TnxSqlPSMReader& Stream) {
  // The WHEN value is read as a simple expression rather than a condition, with order and
  // optionality following SaveToStream.
  SetWhenExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
  SetThenExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true));
}
void TnxSqlSimpleWhenClause::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FWhenExp.get());
  Stream.WriteNodeOpt(FThenExp.get());
}
nxString TnxSqlSimpleWhenClause::ToString() const {
  return u" WHEN " + FWhenExp->ToString() + u" THEN " + (FThenExp ? FThenExp->ToString() : nxString(u" NULL"));
}
void TnxSqlSimpleWhenClause::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData,
                                      bool IncludeNested) {
  Callback(this, UserData);
  FWhenExp->Traverse(Callback, UserData, IncludeNested);
  if (FThenExp) FThenExp->Traverse(Callback, UserData, IncludeNested);
}

template <class TClause>
void TnxSqlClauseList<TClause>::CheckIfStatic(TnxSqlContext* Context) {
  // The list's level is folded from every clause in order.
  TnxSqlStaticFold f;
  for (std::int32_t i = 0; i < Count(); ++i) f.Add(GetItem(i), Context);
  senlHasStaticValue = f.Level;
}
template <class TClause>
void TnxSqlClauseList<TClause>::LoadFromStream(TnxSqlPSMReader& Stream) {
  // Existing clauses are dropped first, so loading replaces rather than appends; every clause read
  // is required.
  ClearItems();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) FList.emplace_back(nxSqlReadNodeAs<TClause>(Stream, this, false));
}
template <class TClause>
nxString TnxSqlClauseList<TClause>::ToString() const {
  nxString s(std::size_t(Count()), u' ');
  for (std::int32_t i = 0; i < Count(); ++i) s += Item(i)->ToString();
  return s;
}

TnxSqlNode* TnxSqlWhenClauseList::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlWhenClauseList>(AParent);
  n->Assign(*this);
  return n;
}
TnxSqlNode* TnxSqlSimpleWhenClauseList::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlSimpleWhenClauseList>(AParent);
  n->Assign(*this);
  return n;
}

// =================================================================== CASE

TnxSqlsfCase::~TnxSqlsfCase() { TnxSqlsfCase::Clear(); }

// Replacing a child leaves TypeKnown as it is; only Clear and Unbind reset it in CASE.
void TnxSqlsfCase::SetCaseOperand(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FCaseOperand, aExp); }
void TnxSqlsfCase::SetSimpleWhenClauseList(TnxSqlSimpleWhenClauseList* aList) {
  nxSqlReplaceChild(FSimpleWhenClauseList, aList);
}
void TnxSqlsfCase::SetWhenClauseList(TnxSqlWhenClauseList* aList) { nxSqlReplaceChild(FWhenClauseList, aList); }
void TnxSqlsfCase::SetElseExp(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FElseExp, aExp); }

// Detaches all four parts and forces a fresh type check.
void TnxSqlsfCase::Clear() {
  SetCaseOperand(nullptr);
  SetSimpleWhenClauseList(nullptr);
  SetWhenClauseList(nullptr);
  SetElseExp(nullptr);
  TypeKnown = false;
}

// Collects the possible results in evaluation order: non-null THENs of the searched list, then of
// the simple list, then ELSE. THEN NULL clauses are left out. So a CASE whose results are all NULL
// and that has no ELSE gives an empty vector, size and decimals of 0, no locale, and true from
// IsDeterministic and IsAggregate.
std::vector<TnxSqlSimpleExpression*> TnxSqlsfCase::Results() const {
  std::vector<TnxSqlSimpleExpression*> r;
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      if (TnxSqlSimpleExpression* t = FWhenClauseList->GetItem(i)->ThenExp()) r.push_back(t);
  if (FSimpleWhenClauseList)
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      if (TnxSqlSimpleExpression* t = FSimpleWhenClauseList->GetItem(i)->ThenExp()) r.push_back(t);
  if (FElseExp) r.push_back(FElseExp.get());
  return r;
}

// The first clause's THEN seeds the result type, or nxtBoolean when it is THEN NULL. Every later
// non-null THEN, then ELSE, must be compatible with the type so far in nxSqlCompatibleTypes, and
// nxSqlCombinedTypes gives the new type. Only one list is scanned: the searched one if present.
void TnxSqlsfCase::CheckType(TnxSqlContext* Context) {
  TnxSqlSimpleExpression* firstThen = nullptr;
  std::vector<TnxSqlSimpleExpression*> further;
  auto collect = [&](auto* aList) {
    if (!aList) return;
    for (std::int32_t i = 0; i < aList->Count(); ++i) {
      TnxSqlSimpleExpression* t = aList->GetItem(i)->ThenExp();
      // Clause 0 is recorded even when null so the seed can detect THEN NULL; later null THENs are
      // skipped.
      if (i == 0) firstThen = t;
      else if (t) further.push_back(t);
    }
  };
  if (FWhenClauseList) collect(FWhenClauseList.get());
  else collect(FSimpleWhenClauseList.get());
  if (FElseExp) further.push_back(FElseExp.get());
  TnxFieldType soFar = firstThen ? firstThen->GetType(Context) : nxtBoolean;
  for (TnxSqlSimpleExpression* e : further) {
    const TnxFieldType t = e->GetType(Context);
    if (!nxSqlCompatibleTypes[soFar][t])
      throw EnxInternalSQLException(u"Error: Type mismatch between cases in CASE statement");
    soFar = nxSqlCombinedTypes[soFar][t];
  }
  // Conditions, operand and WHEN values are typed here, ahead of GetValue, although only the
  // results decide FType.
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i) FWhenClauseList->GetItem(i)->WhenExp()->GetType(Context);
  if (FSimpleWhenClauseList) {
    FCaseOperand->GetType(Context);
    // The operand's locale and pad flag are stored once for all clauses, while each clause stores
    // its own WHEN locale and pad flag.
    FOperandLocale = FCaseOperand->GetLocaleDesc(Context);
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i) {
      TnxSqlSimpleWhenClause* c = FSimpleWhenClauseList->GetItem(i);
      c->WhenExp()->GetType(Context);
      // Each WHEN value compares with the operand as "=" would.
      bool opPad = false;
      // Only the operand flag computed against clause 0 is kept; the ones computed against later
      // clauses are dropped. Example: an operand with decimals 2 against a literal WHEN gives true
      // for both flags.
      nxSqlEqualityPads(Context, FCaseOperand.get(), c->WhenExp(), opPad, c->FPad);
      if (i == 0) FOperandPad = opPad;
      c->FLocale = c->WhenExp()->GetLocaleDesc(Context);
    }
  }
  FType = soFar;
  TypeKnown = true;
}

TnxFieldType TnxSqlsfCase::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FType;
}

std::int32_t TnxSqlsfCase::GetSize(TnxSqlContext* Context) {
  std::int32_t r = 0;
  // The widest result wins; THEN NULL results add nothing.
  for (TnxSqlSimpleExpression* e : Results()) r = std::max(r, e->GetSize(Context));
  return r;
}

std::int32_t TnxSqlsfCase::GetDecimals(TnxSqlContext* Context) {
  std::int32_t r = 0;
  for (TnxSqlSimpleExpression* e : Results()) {
    const TnxFieldType t = e->GetType(Context);
    // Only BCD results contribute decimals; results of any other type count as 0.
    if (t == nxtBCD || t == nxtFmtBCD) r = std::max(r, e->GetDecimals(Context));
  }
  return r;
}

TnxLocaleDescriptor* TnxSqlsfCase::GetLocaleDesc(TnxSqlContext* Context) {
  return caseFoldLocales(Context, Results(), *this);
}

// Accepts by family: a string or blob for a string or blob target, and a date-time for a date-time
// target. Any integer or floating type is accepted for an integer or floating target, so an
// nxtCurrency result passes for an integer target. Otherwise the exact type is required.
void TnxSqlsfCase::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  const TnxFieldType own = GetType(Context);
  bool ok;
  if (nxSqlIsStringOrBlobType(ExpectedType)) ok = nxSqlIsStringOrBlobType(own);
  else if (nxSqlIsDateTimeType(ExpectedType)) ok = nxSqlIsDateTimeType(own);
  else if (nxSqlIsIntegerType(ExpectedType) || caseIsFloatingType(ExpectedType))
    ok = nxSqlIsIntegerType(own) || caseIsFloatingType(own);
  else ok = own == ExpectedType;
  if (!ok) ErrorTypeMismatch(nxString());
}

void TnxSqlsfCase::GetValue(TnxSqlContext* Context, Variant& Value) {
  // When IsValueCached reports a value for this context, nothing below runs.
  if (IsValueCached(Context, Value)) return;
  if (!TypeKnown) CheckType(Context);
  TnxSqlSimpleExpression* chosen = nullptr;
  bool selected = false;
  if (FWhenClauseList) {
    for (std::int32_t i = 0; i < FWhenClauseList->Count() && !selected; ++i) {
      TnxSqlWhenClause* c = FWhenClauseList->GetItem(i);
      // Only tsbTrue selects; false and unknown both fall through to the next clause.
      if (c->WhenExp()->AsBoolean(Context) == tsbTrue) {
        selected = true;
        chosen = c->ThenExp();
      }
    }
  } else if (FSimpleWhenClauseList) {
    Variant operand;
    // The operand is evaluated once and compared with each WHEN value in order; the first equal
    // value wins, and later WHEN values are not evaluated.
    FCaseOperand->GetValue(Context, operand);
    // A NULL operand equals nothing: every clause is passed over.
    if (!operand.isNullOrEmpty()) {
      for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count() && !selected; ++i) {
        TnxSqlSimpleWhenClause* c = FSimpleWhenClauseList->GetItem(i);
        Variant w;
        c->WhenExp()->GetValue(Context, w);
        if (nxSqlValuesEqualAsEQ(operand, w, FOperandLocale, c->FLocale, FOperandPad, c->FPad)) {
          selected = true;
          chosen = c->ThenExp();
        }
      }
    }
  }
  // With no selection the ELSE is taken; a missing ELSE or a selected THEN NULL leaves chosen null
  // and the result NULL. Example: CASE x WHEN 1 THEN NULL ELSE 5 with x = 1 yields NULL, not 5,
  // because selected stays true.
  if (!selected) chosen = FElseExp.get();
  if (chosen) chosen->GetValue(Context, Value);
  else Value = Variant::null();
  // The result, NULL included, is cached for this context.
  SetCachedValue(Context, Value);
}

// Only the THEN and ELSE results are consulted, not the conditions or the operand.
bool TnxSqlsfCase::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  for (TnxSqlSimpleExpression* e : Results())
    if (!e->IsDeterministic(Context, aWithinRow)) return false;
  return true;
}

// Every result must be aggregate; an empty result set counts as aggregate.
bool TnxSqlsfCase::IsAggregate(bool Strict) {
  for (TnxSqlSimpleExpression* e : Results())
    if (!e->IsAggregate(Strict)) return false;
  return true;
}

// Clauses are searched in order, then ELSE; the first dependency found ends the search.
bool TnxSqlsfCase::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      if (FWhenClauseList->GetItem(i)->DependsOn(Context, Table)) return true;
  if (FSimpleWhenClauseList)
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      if (FSimpleWhenClauseList->GetItem(i)->DependsOn(Context, Table)) return true;
  return FElseExp && FElseExp->DependsOn(Context, Table);
}

// Short-circuits a member call over the operand, both clause lists and ELSE. Only
// RefersToContextVars uses it, and it is undefined right after.
#define NX_CASE_ANY(Call)                                                        \
  if (FCaseOperand && FCaseOperand->Call) return true;                           \
  if (FWhenClauseList)                                                           \
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i)                  \
      if (FWhenClauseList->GetItem(i)->Call) return true;                        \
  if (FSimpleWhenClauseList)                                                     \
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)            \
      if (FSimpleWhenClauseList->GetItem(i)->Call) return true;                  \
  return FElseExp && FElseExp->Call

bool TnxSqlsfCase::RefersTo(const nxString& T) {
  if (FCaseOperand && FCaseOperand->RefersTo(T)) return true;
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      if (FWhenClauseList->GetItem(i)->RefersTo(T)) return true;
  if (FSimpleWhenClauseList)
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      if (FSimpleWhenClauseList->GetItem(i)->RefersTo(T)) return true;
  return FElseExp && FElseExp->RefersTo(T);
}
// Clauses get RefersTo2, and expressions get the two-argument RefersTo.
bool TnxSqlsfCase::RefersTo2(const nxString& T, const nxString& C) {
  if (FCaseOperand && FCaseOperand->RefersTo(T, C)) return true;
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i)
      if (FWhenClauseList->GetItem(i)->RefersTo2(T, C)) return true;
  if (FSimpleWhenClauseList)
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i)
      if (FSimpleWhenClauseList->GetItem(i)->RefersTo2(T, C)) return true;
  return FElseExp && FElseExp->RefersTo(T, C);
}
bool TnxSqlsfCase::RefersToContextVars(TnxSqlContext* Context) { NX_CASE_ANY(RefersToContextVars(Context)); }
#undef NX_CASE_ANY

// Stops at the first part that reports a change and returns true, so at most one part is
// simplified per call; false means no visited part changed.
bool TnxSqlsfCase::Simplify(TnxSqlContext* Context) {
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i) {
      TnxSqlWhenClause* c = FWhenClauseList->GetItem(i);
      if (c->WhenExp()->Simplify(Context)) return true;
      if (c->ThenExp() && c->ThenExp()->Simplify(Context)) return true;
    }
  if (FSimpleWhenClauseList)
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i) {
      TnxSqlSimpleWhenClause* c = FSimpleWhenClauseList->GetItem(i);
      if (c->WhenExp()->Simplify(Context)) return true;
      if (c->ThenExp() && c->ThenExp()->Simplify(Context)) return true;
    }
  return FElseExp && FElseExp->Simplify(Context);
}

void TnxSqlsfCase::Unbind() {
  if (FCaseOperand) FCaseOperand->Unbind();
  if (FWhenClauseList)
    for (std::int32_t i = 0; i < FWhenClauseList->Count(); ++i) FWhenClauseList->GetItem(i)->Unbind();
  if (FSimpleWhenClauseList)
    for (std::int32_t i = 0; i < FSimpleWhenClauseList->Count(); ++i) FSimpleWhenClauseList->GetItem(i)->Unbind();
  if (FElseExp) FElseExp->Unbind();
  // Dropping the operand locale and TypeKnown makes the next GetType or GetValue rerun CheckType,
  // which also refills each simple clause's locale and pad.
  FOperandLocale = nullptr;
  TypeKnown = false;
}

void TnxSqlsfCase::CheckIfStatic(TnxSqlContext* Context) {
  // The operand and ELSE fold in as nodes, and the lists through their own HasStaticValue.
  TnxSqlStaticFold f;
  f.Add(FCaseOperand.get(), Context);
  if (FWhenClauseList) f.Add(FWhenClauseList->HasStaticValue(Context));
  if (FSimpleWhenClauseList) f.Add(FSimpleWhenClauseList->HasStaticValue(Context));
  f.Add(FElseExp.get(), Context);
  senHasStaticValue = f.Level;
}

void TnxSqlsfCase::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfCase>(&Source);
  if (!s) ErrorNotCompatible(Source);
  // Clear runs first so that parts absent in the source end up null here; the clones take this
  // node as parent.
  Clear();
  FCaseOperand.reset(nxSqlCloneChild(s->FCaseOperand.get(), this));
  FWhenClauseList.reset(nxSqlCloneChild(s->FWhenClauseList.get(), this));
  FSimpleWhenClauseList.reset(nxSqlCloneChild(s->FSimpleWhenClauseList.get(), this));
  FElseExp.reset(nxSqlCloneChild(s->FElseExp.get(), this));
}

TnxSqlNode* TnxSqlsfCase::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfCase>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlsfCase::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfCase>(ANode);
  return o && NodesIdentical(FCaseOperand.get(), o->FCaseOperand.get()) && NodesIdentical(FWhenClauseList.get(), o->FWhenClauseList.get()) &&
         NodesIdentical(FSimpleWhenClauseList.get(), o->FSimpleWhenClauseList.get()) && NodesIdentical(FElseExp.get(), o->FElseExp.get());
}

// All four parts are optional on the stream, in SaveToStream's order; the checks below then
// enforce the shape.
void TnxSqlsfCase::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FCaseOperand.reset(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true));
  FWhenClauseList.reset(nxSqlReadNodeAs<TnxSqlWhenClauseList>(Stream, this, true));
  FSimpleWhenClauseList.reset(nxSqlReadNodeAs<TnxSqlSimpleWhenClauseList>(Stream, this, true));
  FElseExp.reset(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true));
  // Exactly one list; the operand exactly with the simple one.
  if ((FWhenClauseList.get() != nullptr) == (FSimpleWhenClauseList.get() != nullptr) ||
      (FCaseOperand.get() != nullptr) != (FSimpleWhenClauseList.get() != nullptr))
    Stream.Corrupt(u"CASE without exactly one clause list");
  // A CASE needs at least one clause; an ELSE alone is rejected.
  const std::int32_t n = FWhenClauseList ? FWhenClauseList->Count() : FSimpleWhenClauseList->Count();
  if (n == 0) Stream.Corrupt(u"CASE without clauses");
}

void TnxSqlsfCase::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNodeOpt(FCaseOperand.get());
  Stream.WriteNodeOpt(FWhenClauseList.get());
  Stream.WriteNodeOpt(FSimpleWhenClauseList.get());
  Stream.WriteNodeOpt(FElseExp.get());
}

nxString TnxSqlsfCase::ToString() const {
  nxString s = u" CASE ";
  if (FSimpleWhenClauseList)
    s += (FCaseOperand ? FCaseOperand->ToString() : nxString()) + FSimpleWhenClauseList->ToString();
  else if (FWhenClauseList)
    s += FWhenClauseList->ToString();
  // A missing ELSE is printed as ELSE NULL, which evaluates the same.
  return s + u" ELSE " + (FElseExp ? FElseExp->ToString() : nxString(u"NULL")) + u" END";
}

void TnxSqlsfCase::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCaseOperand) FCaseOperand->Traverse(Callback, UserData, IncludeNested);
  if (FWhenClauseList) FWhenClauseList->Traverse(Callback, UserData, IncludeNested);
  if (FSimpleWhenClauseList) FSimpleWhenClauseList->Traverse(Callback, UserData, IncludeNested);
  if (FElseExp) FElseExp->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== COALESCE

TnxSqlsfCoalesce::~TnxSqlsfCoalesce() { TnxSqlsfCoalesce::Clear(); }

// ArgList takes ownership of the argument. TypeKnown is reset because a new argument can change
// type, size and decimals.
TnxSqlSimpleExpression* TnxSqlsfCoalesce::AddArg(TnxSqlSimpleExpression* aExp) {
  ArgList.emplace_back(aExp);
  TypeKnown = false;
  return aExp;
}

void TnxSqlsfCoalesce::Clear() {
  ArgList.clear();
  TypeKnown = false;
}

// Needs at least one argument, since the first one seeds type, decimals and size. A later argument
// takes over the type when nxSqlPromoteType of the current type and its own differs from the
// current type. In strict mode its decimals and size come along; otherwise sizes take the maximum
// and decimals follow the string rule below.
void TnxSqlsfCoalesce::CheckType(TnxSqlContext* Context) {
  FType = ArgList[0]->GetType(Context);
  FDecimals = ArgList[0]->GetDecimals(Context);
  FSize = ArgList[0]->GetSize(Context);
  for (std::size_t i = 1; i < ArgList.size(); ++i) {
    TnxSqlSimpleExpression* a = ArgList[i].get();
    const TnxFieldType t = a->GetType(Context);
    const std::int32_t d = a->GetDecimals(Context);
    const std::int32_t s = a->GetSize(Context);
    if (nxSqlPromoteType(FType, t) != FType) {
      FType = t;
      if (FStrictTypes) {
        FDecimals = d;
        FSize = s;
      }
    }
    // Example of the string rule: string arguments with decimals 1 and 1 give 1, but 1 then 0, or
    // 0 then 1, give 0, since a zero on either string side resets FDecimals.
    if (!FStrictTypes) {
      // A string result is padded only when every string argument is.
      if ((nxSqlIsStringType(t) && d == 0) || (nxSqlIsStringType(FType) && FDecimals == 0))
        FDecimals = 0;
      else
        FDecimals = std::max(FDecimals, d);
      FSize = std::max(FSize, s);
    }
    // A numeric type so far yields to a later string or blob argument. So a numeric first argument
    // followed by a string one is typed as that string type.
    if (nxSqlIsNumericType(FType) && nxSqlIsStringOrBlobType(t)) FType = t;
  }
  TypeKnown = true;
}

TnxFieldType TnxSqlsfCoalesce::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FType;
}
std::int32_t TnxSqlsfCoalesce::GetSize(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FSize;
}
std::int32_t TnxSqlsfCoalesce::GetDecimals(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FDecimals;
}
TnxLocaleDescriptor* TnxSqlsfCoalesce::GetLocaleDesc(TnxSqlContext* Context) {
  return caseFoldLocales(Context, nxOwnedItems(ArgList), *this);
}

// Unlike CASE, the numeric test runs on the node's own type and accepts any numeric target, BCD
// included.
void TnxSqlsfCoalesce::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  const TnxFieldType own = GetType(Context);
  bool ok;
  if (nxSqlIsStringOrBlobType(ExpectedType)) ok = nxSqlIsStringOrBlobType(own);
  else if (nxSqlIsDateTimeType(ExpectedType)) ok = nxSqlIsDateTimeType(own);
  else if (caseIsNumericType(own)) ok = caseIsNumericType(ExpectedType);
  else ok = own == ExpectedType;
  if (!ok) ErrorTypeMismatch(nxString());
}

void TnxSqlsfCoalesce::GetValue(TnxSqlContext* Context, Variant& Value) {
  // Nothing is cached. Arguments are evaluated into Value in order, and the first non-null one
  // returns at once, leaving later arguments unevaluated; if all are NULL the result is NULL.
  Value = Variant::null();
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList)) {
    e->GetValue(Context, Value);
    if (!Value.isNullOrEmpty()) return;
  }
  Value = Variant::null();
}

bool TnxSqlsfCoalesce::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (!e->IsDeterministic(Context, aWithinRow)) return false;
  return true;
}
bool TnxSqlsfCoalesce::IsAggregate(bool Strict) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (!e->IsAggregate(Strict)) return false;
  return true;
}
bool TnxSqlsfCoalesce::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (e->DependsOn(Context, Table)) return true;
  return false;
}
bool TnxSqlsfCoalesce::RefersTo(const nxString& T) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (e->RefersTo(T)) return true;
  return false;
}
bool TnxSqlsfCoalesce::RefersTo2(const nxString& T, const nxString& C) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (e->RefersTo(T, C)) return true;
  return false;
}
bool TnxSqlsfCoalesce::RefersToContextVars(TnxSqlContext* Context) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (e->RefersToContextVars(Context)) return true;
  return false;
}
bool TnxSqlsfCoalesce::Simplify(TnxSqlContext* Context) {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList))
    if (e->Simplify(Context)) return true;
  return false;
}
void TnxSqlsfCoalesce::Unbind() {
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList)) e->Unbind();
  TypeKnown = false;
}

void TnxSqlsfCoalesce::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfCoalesce>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  // Each argument is cloned with this node as parent and added through AddArg.
  for (TnxSqlSimpleExpression* e : nxOwnedItems(s->ArgList)) AddArg(static_cast<TnxSqlSimpleExpression*>(e->Clone(this)));
}
TnxSqlNode* TnxSqlsfCoalesce::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfCoalesce>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlsfCoalesce::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfCoalesce>(ANode);
  // Nodes are equal only with the same number of arguments, compared pairwise in order.
  if (!o || o->ArgList.size() != ArgList.size()) return false;
  for (std::size_t i = 0; i < ArgList.size(); ++i)
    if (!ArgList[i]->Equals(o->ArgList[i].get())) return false;
  return true;
}
void TnxSqlsfCoalesce::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  // Zero arguments are rejected because CheckType reads ArgList[0].
  if (n == 0) Stream.Corrupt(u"COALESCE without arguments");
  for (std::int32_t i = 0; i < n; ++i) AddArg(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlsfCoalesce::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The count comes first, then each node, as LoadFromStream reads them.
  Stream.WriteInt(std::int32_t(ArgList.size()));
  for (const TnxSqlSimpleExpression* e : nxOwnedItems(ArgList)) Stream.WriteNode(e);
}
nxString TnxSqlsfCoalesce::ToString() const {
  nxString s = u" COALESCE(";
  for (std::size_t i = 0; i < ArgList.size(); ++i) s += (i ? u", " : u"") + ArgList[i]->ToString();
  return s + u")";
}
void TnxSqlsfCoalesce::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlSimpleExpression* e : nxOwnedItems(ArgList)) e->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== NULLIF

TnxSqlsfNullIf::~TnxSqlsfNullIf() { TnxSqlsfNullIf::Clear(); }
void TnxSqlsfNullIf::SetArg1(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg1, aExp); }
void TnxSqlsfNullIf::SetArg2(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg2, aExp); }
void TnxSqlsfNullIf::Clear() {
  SetArg1(nullptr);
  SetArg2(nullptr);
  TypeKnown = false;
}

// The type is the first argument's. The second is typed too, and the pad flags and both locales
// for the NULLIF comparison are captured in the same pass.
TnxFieldType TnxSqlsfNullIf::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) {
    FType = FArg1->GetType(Context);
    FArg2->GetType(Context);
    nxSqlEqualityPads(Context, FArg1.get(), FArg2.get(), FPad1, FPad2);
    FLocale1 = FArg1->GetLocaleDesc(Context);
    FLocale2 = FArg2->GetLocaleDesc(Context);
    TypeKnown = true;
  }
  return FType;
}
// Size and locale come from the first argument alone, since the result is either that value or
// NULL.
std::int32_t TnxSqlsfNullIf::GetSize(TnxSqlContext* Context) { return FArg1->GetSize(Context); }
TnxLocaleDescriptor* TnxSqlsfNullIf::GetLocaleDesc(TnxSqlContext* Context) { return FArg1->GetLocaleDesc(Context); }

void TnxSqlsfNullIf::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  const TnxFieldType own = GetType(Context);
  bool ok;
  // There is no numeric family here: a target that is neither string nor date-time must match the
  // type exactly.
  if (nxSqlIsStringOrBlobType(ExpectedType)) ok = nxSqlIsStringOrBlobType(own);
  else if (nxSqlIsDateTimeType(ExpectedType)) ok = nxSqlIsDateTimeType(own);
  else ok = own == ExpectedType;
  if (!ok) ErrorTypeMismatch(nxString());
}

void TnxSqlsfNullIf::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeKnown) GetType(Context);
  // A NULL first argument gives NULL without evaluating the second. Otherwise a value equal to the
  // second becomes NULL, and any other value is returned unchanged. Example: NULLIF(5, NULL) is 5
  // because a NULL side is never equal.
  FArg1->GetValue(Context, Value);
  if (!Value.isNullOrEmpty()) {
    Variant other;
    FArg2->GetValue(Context, other);
    if (nxSqlValuesEqualAsEQ(Value, other, FLocale1, FLocale2, FPad1, FPad2)) Value = Variant::null();
  } else {
    Value = Variant::null();
  }
  SetCachedValue(Context, Value);
}

bool TnxSqlsfNullIf::IsDeterministic(TnxSqlContext* Context, bool W) {
  return FArg1->IsDeterministic(Context, W) && FArg2->IsDeterministic(Context, W);
}
bool TnxSqlsfNullIf::IsAggregate(bool Strict) { return FArg1->IsAggregate(Strict) && FArg2->IsAggregate(Strict); }
bool TnxSqlsfNullIf::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FArg1->DependsOn(Context, Table) || FArg2->DependsOn(Context, Table);
}
bool TnxSqlsfNullIf::RefersTo(const nxString& T) { return FArg1->RefersTo(T) || FArg2->RefersTo(T); }
bool TnxSqlsfNullIf::RefersTo2(const nxString& T, const nxString& C) {
  return FArg1->RefersTo(T, C) || FArg2->RefersTo(T, C);
}
bool TnxSqlsfNullIf::RefersToContextVars(TnxSqlContext* Context) {
  return FArg1->RefersToContextVars(Context) || FArg2->RefersToContextVars(Context);
}
bool TnxSqlsfNullIf::Simplify(TnxSqlContext* Context) { return FArg1->Simplify(Context) || FArg2->Simplify(Context); }
void TnxSqlsfNullIf::Unbind() {
  FArg1->Unbind();
  FArg2->Unbind();
  FLocale1 = FLocale2 = nullptr;
  TypeKnown = false;
}
void TnxSqlsfNullIf::CheckIfStatic(TnxSqlContext* Context) {
  TnxSqlStaticFold f;
  f.Add(FArg1.get(), Context);
  f.Add(FArg2.get(), Context);
  senHasStaticValue = f.Level;
}
void TnxSqlsfNullIf::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfNullIf>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FArg1.reset(nxSqlCloneChild(s->FArg1.get(), this));
  FArg2.reset(nxSqlCloneChild(s->FArg2.get(), this));
}
TnxSqlNode* TnxSqlsfNullIf::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfNullIf>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlsfNullIf::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfNullIf>(ANode);
  return o && FArg1->Equals(o->FArg1.get()) && FArg2->Equals(o->FArg2.get());
}
// Both arguments are required on the stream, in the order SaveToStream writes them.
void TnxSqlsfNullIf::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FArg1.reset(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
  FArg2.reset(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlsfNullIf::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FArg1.get());
  Stream.WriteNode(FArg2.get());
}
nxString TnxSqlsfNullIf::ToString() const {
  return u" NULLIF(" + FArg1->ToString() + u" , " + FArg2->ToString() + u")";
}
void TnxSqlsfNullIf::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  FArg1->Traverse(Callback, UserData, IncludeNested);
  FArg2->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== registration

namespace {
// The nullptr entry ends the table, and both loops below stop on it; the array is built once, on
// the first call.
const platform::ClassInfo* const* caseClasses() {
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlWhenClause::staticClassInfo(),     &TnxSqlSimpleWhenClause::staticClassInfo(),
      &TnxSqlWhenClauseList::staticClassInfo(), &TnxSqlSimpleWhenClauseList::staticClassInfo(),
      &TnxSqlsfCase::staticClassInfo(),         &TnxSqlsfCoalesce::staticClassInfo(),
      &TnxSqlsfNullIf::staticClassInfo(),       nullptr};
  return classes;
}
}  // namespace

void nxsqlCondExpCaseRegister() {
  for (const platform::ClassInfo* const* c = caseClasses(); *c; ++c) RegisterSqlNodeClass(**c);
}
void nxsqlCondExpCaseUnregister() {
  for (const platform::ClassInfo* const* c = caseClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
