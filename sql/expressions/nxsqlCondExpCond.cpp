/*
 * Implements a search condition on three levels: a condition is an OR of terms, a term an AND of
 * factors, and a factor one predicate with an optional NOT. Evaluation uses three-valued logic and
 * stops early: a condition stops at its first true term, a term at its first false factor, and
 * unknown is the result only when nothing decides it. A factor or term may carry a known value
 * that answers without evaluating; a factor reports changes to its parent term so the term's value
 * stays in step. Full evaluations are cached per context, while level evaluations set up by
 * SetLevelDep evaluate subsets and bypass the cache.
 */
#include "nxsqlCondExpCond.h"

#include "nxsqlBaseStream.h"
#include "nxsqlCondExpPred.h"

using platform::Variant;

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlCP, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCondFactor, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCondTerm, TnxSqlExprNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCondExp, TnxSqlExprNode)

namespace {

// Shared by the index checks of terms and conditions; the message carries the rejected index as
// decimal text.
[[noreturn]] void condListIndexError(std::int32_t aIndex) {
  throw EnxInternalSQLException(u"List index out of bounds (%s)", {nxString(platform::fromUtf8(std::to_string(aIndex)))});
}

// Only kvTrue maps to tsbTrue and every other value to tsbFalse, so each caller first rules out
// kvUnknown.
TnxSqlTriStateBool condKnownToTsb(TnxSqlKnownValue aValue) { return aValue == kvTrue ? tsbTrue : tsbFalse; }

}  // namespace

// =================================================================== predicate base

void TnxSqlCP::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // A predicate yields a boolean, so any other expected type is a mismatch.
  if (ExpectedType != nxtBoolean) ErrorTypeMismatch(nxString());
}

// =================================================================== factor

TnxSqlCondFactor::~TnxSqlCondFactor() { FCondPrimary.reset(); }

// Setting the pointer already held returns early, because reset() would otherwise destroy the node
// that is about to be stored. Otherwise the old primary is destroyed and the factor takes
// ownership of the new one. Most methods below call through FCondPrimary without a null check;
// only ToString, Traverse, Assign and ClearPrimary allow it to be empty.
void TnxSqlCondFactor::SetCondPrimary(TnxSqlCP* aPrimary) {
  if (aPrimary == FCondPrimary.get()) return;
  FCondPrimary.reset();
  FCondPrimary.reset(aPrimary);
}

// Empties the predicate's contents but keeps the node itself.
void TnxSqlCondFactor::ClearPrimary() {
  if (FCondPrimary) FCondPrimary->Clear();
}

// A term's known value depends on all of its factors, so the parent term recomputes it. Nothing is
// recomputed when the parent is not a term.
void TnxSqlCondFactor::SetKnownValue(TnxSqlKnownValue aValue) {
  cfKnownValue = aValue;
  if (auto* term = platform::objectAs<TnxSqlCondTerm>(FParent)) term->UpdateKnownValue();
}

// A runtime failure of the factor's operands is the engine's error, placed at
// the factor.
TnxSqlTriStateBool TnxSqlCondFactor::AsBoolean(TnxSqlContext* Context) try {
  // A known value is returned as it is, before the cache and without the NOT step, so it stands
  // for the factor's final result.
  if (cfKnownValue != kvUnknown) return condKnownToTsb(cfKnownValue);
  TnxSqlTriStateBool r;
  if (IsValueCached(Context, r)) return r;
  r = FCondPrimary->AsTriState(Context);
  // NOT swaps true and false but leaves unknown as unknown, as three-valued logic requires.
  if (FUnaryNot && r != tsbUnknown) r = r == tsbTrue ? tsbFalse : tsbTrue;
  // The cache is written after negation, so it holds the factor's own result, not the predicate's.
  SetCachedValue(Context, r);
  return r;
} catch (const platform::RuntimeError&) {
  nxSqlRaiseAsEngineError(ToString());
}

// The default predicate result: a null or empty value gives tsbUnknown, and any other value is
// converted to a boolean. For example, a NULL comparison result yields tsbUnknown rather than
// false.
TnxSqlTriStateBool TnxSqlCP::AsTriState(TnxSqlContext* Context) {
  Variant v;
  GetValue(Context, v);
  if (v.isNullOrEmpty()) return tsbUnknown;
  return v.toBoolean() ? tsbTrue : tsbFalse;
}

void TnxSqlCondFactor::GetValue(TnxSqlContext* Context, Variant& Value) {
  // With NOT, or with a boolean primary, the value goes through AsBoolean, so the known value, NOT
  // and the cache all apply. Otherwise the primary's plain value is passed through and cached
  // here.
  if (FUnaryNot || FCondPrimary->IsBoolean(Context)) {
    Value = nxTriStateBoolToVar(AsBoolean(Context));
    return;
  }
  if (IsValueCached(Context, Value)) return;
  FCondPrimary->GetValue(Context, Value);
  SetCachedValue(Context, Value);
}

nxString TnxSqlCondFactor::GetTitle(bool Qualified) { return FCondPrimary->GetTitle(Qualified); }
bool TnxSqlCondFactor::IsBoolean(TnxSqlContext* Context) { return FCondPrimary->IsBoolean(Context); }
void TnxSqlCondFactor::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  // Without NOT, the factor has its primary's type, so the expected type is passed down. With NOT,
  // the result is always boolean, so the only check made is that boolean is expected; the primary
  // is not checked here.
  if (!FUnaryNot) {
    FCondPrimary->MatchType(Context, ExpectedType);
  } else if (ExpectedType != nxtBoolean) {
    ErrorTypeMismatch(nxString());
  }
}
TnxLocaleDescriptor* TnxSqlCondFactor::GetLocaleDesc(TnxSqlContext* Context) {
  return FCondPrimary->GetLocaleDesc(Context);
}
bool TnxSqlCondFactor::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FCondPrimary->DependsOn(Context, Table);
}
bool TnxSqlCondFactor::RefersTo(const nxString& aTableName) { return FCondPrimary->RefersTo(aTableName); }
bool TnxSqlCondFactor::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  return FCondPrimary->RefersTo2(aTableName, aColumnName);
}
bool TnxSqlCondFactor::RefersToContextVars(TnxSqlContext* Context) {
  return FCondPrimary->RefersToContextVars(Context);
}
bool TnxSqlCondFactor::RequiresTableScan(TnxSqlContext* Context) { return FCondPrimary->RequiresTableScan(Context); }
bool TnxSqlCondFactor::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  return FCondPrimary->IsDeterministic(Context, aWithinRow);
}
bool TnxSqlCondFactor::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FCondPrimary->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TnxSqlCondFactor::IsValidFilterStatement() { return FCondPrimary->IsValidFilterStatement(); }
bool TnxSqlCondFactor::IsCorrelatedSubquery(TnxSqlContext* Context) {
  return FCondPrimary->IsCorrelatedSubquery(Context);
}
bool TnxSqlCondFactor::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                                   bool& SameCase) {
  // A negated factor is never a bare field reference.
  return !FUnaryNot && FCondPrimary->IsFieldFrom(Context, Table, Field, SameCase);
}
bool TnxSqlCondFactor::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  // A negated factor is never a bare local variable.
  return !FUnaryNot && FCondPrimary->IsLocalVariable(Context, LocalNameStr);
}
void TnxSqlCondFactor::Validate(TnxSqlContext* aContext) { FCondPrimary->Validate(aContext); }
void TnxSqlCondFactor::Unbind() { FCondPrimary->Unbind(); }

// The factor adopts its primary's static level only when it is at least hsvRow. Otherwise, an IS
// predicate that tests a field for null and is not yet a field filter is switched to one.
void TnxSqlCondFactor::CheckIfStatic(TnxSqlContext* Context) {
  senHasStaticValue = hsvNo;
  const TnxSqlHasStaticValue s = FCondPrimary->HasStaticValue(Context);
  if (s >= hsvRow) {
    senHasStaticValue = s;
  } else if (auto* is = platform::objectAs<TnxSqlCPIs>(FCondPrimary.get())) {
    if (!is->IsFieldFilter() && is->IsNullFilterOnField(Context)) is->SwitchToFieldFilter(Context);
  }
}

// A negated factor is never reported as an aggregate.
bool TnxSqlCondFactor::IsAggregate(bool Strict) { return !FUnaryNot && FCondPrimary->IsAggregate(Strict); }

// A CONTAINS found under NOT is refused instead of being returned.
TnxSqlNode* TnxSqlCondFactor::GetContainsPrimary() {
  TnxSqlNode* r = FCondPrimary->GetContainsPrimary();
  if (r && FUnaryNot)
    throw EnxInternalSQLException(u"Negating the result of a CONTAINS phrases is currently not supported");
  return r;
}

// Clones the source's primary with this factor as its parent and copies the NOT and implied flags.
void TnxSqlCondFactor::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCondFactor>(&Source);
  if (!s) ErrorNotCompatible(Source);
  SetCondPrimary(s->FCondPrimary ? static_cast<TnxSqlCP*>(s->FCondPrimary->Clone(this)) : nullptr);
  FUnaryNot = s->FUnaryNot;
  FImplied = s->FImplied;
}
TnxSqlNode* TnxSqlCondFactor::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCondFactor>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCondFactor::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCondFactor>(ANode);
  // FImplied is not compared, so two factors that differ only in that flag are equal.
  return o && o->FUnaryNot == FUnaryNot && NodesIdentical(FCondPrimary.get(), o->FCondPrimary.get());
}
std::int32_t TnxSqlCondFactor::GetDecimals(TnxSqlContext* Context) { return FCondPrimary->GetDecimals(Context); }
std::int32_t TnxSqlCondFactor::GetSize(TnxSqlContext* Context) {
  // NOT always yields a boolean, which has size 1.
  return FUnaryNot ? 1 : FCondPrimary->GetSize(Context);
}
TnxFieldType TnxSqlCondFactor::GetType(TnxSqlContext* Context) {
  return FUnaryNot ? nxtBoolean : FCondPrimary->GetType(Context);
}
// Reads in the order SaveToStream writes: an Int that is 1 for NOT (any other value means no NOT),
// then the primary node. The implied flag is not part of the stream.
void TnxSqlCondFactor::LoadFromStream(TnxSqlPSMReader& Stream) {
  FUnaryNot = Stream.ReadInt() == 1;
  TnxSqlNode* n = Stream.ReadNode(this);
  auto* cp = platform::objectAs<TnxSqlCP>(n);
  if (!cp) {
    // The factor never takes over a node that is not a predicate, so the node is freed here before
    // the stream is reported corrupt.
    platform::TObject::free(n);
    Stream.Corrupt(u"condition factor without a predicate");
  }
  SetCondPrimary(cp);
}
void TnxSqlCondFactor::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(FUnaryNot ? 1 : 0);
  Stream.WriteNode(FCondPrimary.get());
}
nxString TnxSqlCondFactor::ToString() const {
  const nxString p = FCondPrimary ? FCondPrimary->ToString() : nxString();
  return FUnaryNot ? u"NOT " + p : p;
}
void TnxSqlCondFactor::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FCondPrimary) FCondPrimary->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== term

#define NX_CT_ANY(expr)                          \
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) \
    if (expr) return true;                       \
  return false
// Like NX_CT_ANY above, which is false for an empty term: this one is true only when every factor
// passes, so it is true for an empty term.
#define NX_CT_EVERY(expr)                        \
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) \
    if (!(expr)) return false;                   \
  return true
// Only a term of exactly one factor answers; with zero or several factors the result is false.
#define NX_CT_ONE(expr)                                                \
  if (FCondFactorList.size() != 1) return false;                       \
  {                                                                    \
    TnxSqlCondFactor* f = FCondFactorList[0].get();                          \
    return expr;                                                       \
  }

// Factors are owned by the list, so clearing it destroys them.
TnxSqlCondTerm::~TnxSqlCondTerm() { ClearFactors(); }

TnxSqlCondFactor* TnxSqlCondTerm::AddCondFactor(TnxSqlCondFactor* Factor) {
  // The term takes ownership of Factor.
  FCondFactorList.emplace_back(Factor);
  // "All alike" kept in O(1) per factor, so a term of n factors is built in
  // O(n): the known value stays only when the new factor has it too.
  const TnxSqlKnownValue k = Factor->KnownValue();
  // Worked example: adding factors known true, true, false gives ctKnownValue true, true, unknown.
  // Once the value is unknown it stays unknown, since no factor's value compares equal to
  // kvUnknown unless it is unknown too.
  ctKnownValue = FCondFactorList.size() == 1 || ctKnownValue == k ? k : kvUnknown;
  return Factor;
}
TnxSqlCondFactor* TnxSqlCondTerm::InsertCondFactor(std::int32_t Index, TnxSqlCondFactor* Factor) {
  // Index may equal the count, which appends. The known value is then fully recomputed in O(n).
  if (Index < 0 || Index > CondFactorCount()) condListIndexError(Index);
  FCondFactorList.emplace(FCondFactorList.begin() + Index, Factor);
  UpdateKnownValue();
  return Factor;
}
TnxSqlCondFactor* TnxSqlCondTerm::GetCondFactor(std::int32_t Index) const {
  if (Index < 0 || Index >= CondFactorCount()) condListIndexError(Index);
  return FCondFactorList[std::size_t(Index)].get();
}
void TnxSqlCondTerm::DeleteCondFactor(std::int32_t Index) {
  // GetCondFactor throws on a bad index before anything is erased. The erased factor is destroyed
  // along with its owner.
  GetCondFactor(Index);  // checks the index
  FCondFactorList.erase(FCondFactorList.begin() + Index);
  UpdateKnownValue();
}
void TnxSqlCondTerm::RemoveFactor(TnxSqlCondFactor* Factor) {
  auto it = std::find_if(FCondFactorList.begin(), FCondFactorList.end(),
                         [Factor](const TnxOwned<TnxSqlCondFactor>& aOwned) { return aOwned.get() == Factor; });
  if (it == FCondFactorList.end()) throw EnxInternalSQLException(u"Factor not found");
  // Releasing before erasing keeps the erase from destroying the factor. An unlisted factor throws
  // and leaves the list as it was.
  it->release();  // the caller takes the factor over
  FCondFactorList.erase(it);
  UpdateKnownValue();
}
void TnxSqlCondTerm::ClearFactors() {
  FCondFactorList.clear();
  ctKnownValue = kvUnknown;
}

// The term has a known value only when every factor has the same one. A mix, or an empty list,
// gives kvUnknown. For example, false and false give false, while true and false give unknown.
void TnxSqlCondTerm::UpdateKnownValue() {
  ctKnownValue = kvUnknown;
  if (FCondFactorList.empty()) return;
  const TnxSqlKnownValue first = FCondFactorList[0]->KnownValue();
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList))
    if (f->KnownValue() != first) return;
  ctKnownValue = first;
}

TnxSqlTriStateBool TnxSqlCondTerm::AsBoolean(TnxSqlContext* Context) { return AsBooleanLevel(-1, Context); }

// Level -1 evaluates every factor; a Level of 0 or more skips factors whose EvalLevel is below
// Level. AND starts at true: a false factor ends the loop, and an unknown factor is remembered.
// For example, true, unknown, true gives unknown, and true, unknown, false gives false. An empty
// term is true.
TnxSqlTriStateBool TnxSqlCondTerm::AsBooleanLevel(std::int32_t Level, TnxSqlContext* Context) {
  if (ctKnownValue != kvUnknown) return condKnownToTsb(ctKnownValue);
  TnxSqlTriStateBool r;
  // The level form evaluates a subset: it shares no cache with the full form.
  if (Level < 0 && IsValueCached(Context, r)) return r;
  r = tsbTrue;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) {
    if (Level >= 0 && f->EvalLevel < Level) continue;
    const TnxSqlTriStateBool b = f->AsBoolean(Context);
    if (b == tsbFalse) {
      r = tsbFalse;
      break;
    }
    if (b == tsbUnknown) r = tsbUnknown;
  }
  if (Level < 0) SetCachedValue(Context, r);
  return r;
}

// Evaluates only the factors at exactly Level; when aOutermost is set, factors above Level are
// evaluated too. It never touches the cache. For example, with Level 1 and factors at levels 0, 1
// and 2, the non-outermost call evaluates one factor and the outermost call evaluates two.
TnxSqlTriStateBool TnxSqlCondTerm::AsBooleanAt(std::int32_t Level, bool aOutermost, TnxSqlContext* Context) {
  if (ctKnownValue != kvUnknown) return condKnownToTsb(ctKnownValue);
  TnxSqlTriStateBool r = tsbTrue;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) {
    if (f->EvalLevel < Level || (f->EvalLevel > Level && !aOutermost)) continue;
    const TnxSqlTriStateBool b = f->AsBoolean(Context);
    if (b == tsbFalse) return tsbFalse;
    if (b == tsbUnknown) r = tsbUnknown;
  }
  return r;
}

// Each factor's EvalLevel becomes the lowest range index whose table it depends on, or RangeCount
// when it depends on none. The loop runs from the last range to the first so that the lowest match
// is written last. For example, with three ranges and dependence on ranges 1 and 2, EvalLevel is
// 1; with no dependence it is 3.
void TnxSqlCondTerm::SetLevelDep(TnxSqlContext* Context, const InxSqlRowRangeList& List) {
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) {
    f->EvalLevel = List.RangeCount();
    for (std::int32_t i = List.RangeCount() - 1; i >= 0; --i)
      if (f->DependsOn(Context, List.RangeTable(i))) f->EvalLevel = i;
  }
}

void TnxSqlCondTerm::GetValue(TnxSqlContext* Context, Variant& Value) {
  // IsBoolean is true unless there is exactly one factor, so index 0 below is reached only in a
  // one-factor term. That factor caches its own value, so the term does not cache it again.
  if (IsBoolean(Context)) {
    Value = nxTriStateBoolToVar(AsBoolean(Context));
    return;
  }
  FCondFactorList[0]->GetValue(Context, Value);
}

nxString TnxSqlCondTerm::GetTitle(bool Qualified) {
  return FCondFactorList.size() == 1 ? FCondFactorList[0]->GetTitle(Qualified) : nxString(u"COND");
}
bool TnxSqlCondTerm::IsBoolean(TnxSqlContext* Context) {
  // An empty term also counts as boolean, since only a count of exactly one defers to the factor.
  return FCondFactorList.size() != 1 || FCondFactorList[0]->IsBoolean(Context);
}
// An implied comparison puts a column beside an operand the statement
// compared with another column of the same values: where that operand
// refuses the column's type, the comparison goes. It only repeated what the
// other factors say, and the statement is not refused for a factor it does
// not have.
void TnxSqlCondTerm::DropUnfitImpliedFactors(TnxSqlContext* Context) {
  // The loop runs backwards, so deleting index i leaves the lower indexes, which are still to be
  // visited, in place. A factor that passes loses its implied flag and is not tested again. Only
  // EnxBaseException removes a factor; any other exception passes on to the caller.
  for (std::size_t i = FCondFactorList.size(); i-- > 0;) {
    TnxSqlCondFactor* f = FCondFactorList[i].get();
    if (!f->Implied()) continue;
    try {
      f->MatchType(Context, nxtBoolean);
      f->SetImplied(false);
    } catch (const EnxBaseException&) {
      DeleteCondFactor(std::int32_t(i));
    }
  }
}
void TnxSqlCondTerm::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  // Implied factors are dropped first, so the one-factor check below sees only the factors that
  // stay. With several factors the term is boolean, and each later factor is matched to the type
  // of the first.
  DropUnfitImpliedFactors(Context);
  if (FCondFactorList.size() == 1) {
    FCondFactorList[0]->MatchType(Context, ExpectedType);
    return;
  }
  if (ExpectedType != nxtBoolean) ErrorTypeMismatch(nxString());
  const TnxFieldType first = FCondFactorList[0]->GetType(Context);
  for (std::size_t i = 1; i < FCondFactorList.size(); ++i) FCondFactorList[i]->MatchType(Context, first);
}
TnxLocaleDescriptor* TnxSqlCondTerm::GetLocaleDesc(TnxSqlContext* Context) {
  // Only a one-factor term has a locale; a term of several factors yields a boolean and returns
  // nullptr.
  return FCondFactorList.size() == 1 ? FCondFactorList[0]->GetLocaleDesc(Context) : nullptr;
}
bool TnxSqlCondTerm::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  NX_CT_ANY(f->DependsOn(Context, Table));
}
bool TnxSqlCondTerm::RefersTo(const nxString& aTableName) { NX_CT_ANY(f->RefersTo(aTableName)); }
bool TnxSqlCondTerm::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  NX_CT_ANY(f->RefersTo(aTableName, aColumnName));
}
bool TnxSqlCondTerm::RefersToContextVars(TnxSqlContext* Context) { NX_CT_ANY(f->RefersToContextVars(Context)); }
bool TnxSqlCondTerm::RequiresTableScan(TnxSqlContext* Context) { NX_CT_ANY(f->RequiresTableScan(Context)); }
bool TnxSqlCondTerm::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  NX_CT_EVERY(f->IsDeterministic(Context, aWithinRow));
}
bool TnxSqlCondTerm::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  NX_CT_EVERY(f->AllColumnReferencesQualified(AliasName, QualRefList));
}
bool TnxSqlCondTerm::IsValidFilterStatement() { NX_CT_EVERY(f->IsValidFilterStatement()); }
bool TnxSqlCondTerm::IsCorrelatedSubquery(TnxSqlContext* Context) { NX_CT_ONE(f->IsCorrelatedSubquery(Context)); }
bool TnxSqlCondTerm::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                                 bool& SameCase) {
  NX_CT_ONE(f->IsFieldFrom(Context, Table, Field, SameCase));
}
bool TnxSqlCondTerm::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  NX_CT_ONE(f->IsLocalVariable(Context, LocalNameStr));
}
void TnxSqlCondTerm::Validate(TnxSqlContext* aContext) {
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) f->Validate(aContext);
}
void TnxSqlCondTerm::Unbind() {
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) f->Unbind();
}

// The term is static only when every factor is at least hsvRow. The result is the lowest of their
// levels by enum order, and an empty term gives hsvYes. For example, factors at hsvYes and hsvRow
// give hsvRow, while any factor below hsvRow leaves hsvNo.
void TnxSqlCondTerm::CheckIfStatic(TnxSqlContext* Context) {
  senHasStaticValue = hsvNo;
  TnxSqlHasStaticValue m = hsvYes;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) {
    const TnxSqlHasStaticValue s = f->HasStaticValue(Context);
    if (s < hsvRow) return;
    if (s < m) m = s;
  }
  senHasStaticValue = m;
}
bool TnxSqlCondTerm::IsAggregate(bool Strict) { NX_CT_ONE(f->IsAggregate(Strict)); }

// At most one factor of a term may hold a CONTAINS; a second one throws.
TnxSqlNode* TnxSqlCondTerm::GetContainsPrimary() {
  if (FCondFactorList.size() == 1) return FCondFactorList[0]->GetContainsPrimary();
  TnxSqlNode* r = nullptr;
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList))
    if (TnxSqlNode* c = f->GetContainsPrimary()) {
      if (r)
        throw EnxInternalSQLException(
            u"Multiple CONTAINS phrases in a single table expression are currently not supported");
      r = c;
    }
  return r;
}

// Clears the term, then adds clones of the source's factors with this term as their parent.
// AddCondFactor rebuilds the known value as it goes.
void TnxSqlCondTerm::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCondTerm>(&Source);
  if (!s) ErrorNotCompatible(Source);
  ClearFactors();
  for (TnxSqlCondFactor* f : nxOwnedItems(s->FCondFactorList)) AddCondFactor(static_cast<TnxSqlCondFactor*>(f->Clone(this)));
}
TnxSqlNode* TnxSqlCondTerm::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCondTerm>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCondTerm::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCondTerm>(ANode);
  if (!o || o->FCondFactorList.size() != FCondFactorList.size()) return false;
  for (std::size_t i = 0; i < FCondFactorList.size(); ++i)
    if (!FCondFactorList[i]->Equals(o->FCondFactorList[i].get())) return false;
  return true;
}
std::int32_t TnxSqlCondTerm::GetDecimals(TnxSqlContext* Context) {
  return FCondFactorList.size() == 1 ? FCondFactorList[0]->GetDecimals(Context) : 0;
}
std::int32_t TnxSqlCondTerm::GetSize(TnxSqlContext* Context) {
  return FCondFactorList.size() == 1 ? FCondFactorList[0]->GetSize(Context) : 1;
}
TnxFieldType TnxSqlCondTerm::GetType(TnxSqlContext* Context) {
  // Unfit implied factors are dropped first, as in MatchType. With several factors, each factor's
  // GetType is called only for the checks it runs; the results are discarded, because the term is
  // boolean.
  DropUnfitImpliedFactors(Context);
  if (FCondFactorList.size() == 1) return FCondFactorList[0]->GetType(Context);
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) f->GetType(Context);
  return nxtBoolean;
}
void TnxSqlCondTerm::LoadFromStream(TnxSqlPSMReader& Stream) {
  // The term is cleared so that loading into a used term keeps none of its old factors. After the
  // count come that many factor nodes; a node that is not a factor is freed before the stream is
  // reported corrupt.
  ClearFactors();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) {
    TnxSqlNode* node = Stream.ReadNode(this);
    auto* f = platform::objectAs<TnxSqlCondFactor>(node);
    if (!f) {
      platform::TObject::free(node);
      Stream.Corrupt(u"condition term holding a node that is not a factor");
    }
    AddCondFactor(f);
  }
  // A count of zero is reported after the loop, since a stored term always has at least one
  // factor.
  if (n == 0) Stream.Corrupt(u"condition term without factors");
}
void TnxSqlCondTerm::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(CondFactorCount());
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) Stream.WriteNode(f);
}
// Factors are joined with " AND " and no parentheses are added here. With the condition's " OR ",
// AND therefore binds tighter in the text, matching the tree.
nxString TnxSqlCondTerm::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < FCondFactorList.size(); ++i) {
    if (i > 0) s += u" AND ";
    s += FCondFactorList[i]->ToString();
  }
  return s;
}
void TnxSqlCondTerm::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlCondFactor* f : nxOwnedItems(FCondFactorList)) f->Traverse(Callback, UserData, IncludeNested);
}

#undef NX_CT_ANY
#undef NX_CT_EVERY
#undef NX_CT_ONE

// =================================================================== condition

#define NX_CE_ANY(expr)                     \
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) \
    if (expr) return true;                  \
  return false
// Like NX_CE_ANY above, which is false for an empty condition: this one is true only when every
// term passes, so it is true for an empty condition.
#define NX_CE_EVERY(expr)                   \
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) \
    if (!(expr)) return false;              \
  return true
// Only a condition of exactly one term answers; with zero or several terms the result is false.
#define NX_CE_ONE(expr)                      \
  if (CondTermList.size() != 1) return false; \
  {                                          \
    TnxSqlCondTerm* t = CondTermList[0].get();     \
    return expr;                             \
  }

TnxSqlCondExp::~TnxSqlCondExp() { ClearTerms(); }

// The condition takes ownership of Term. Unlike a term, a condition keeps no known value of its
// own.
TnxSqlCondTerm* TnxSqlCondExp::AddCondTerm(TnxSqlCondTerm* Term) {
  CondTermList.emplace_back(Term);
  return Term;
}
TnxSqlCondTerm* TnxSqlCondExp::GetCondTerm(std::int32_t Index) const {
  if (Index < 0 || Index >= CondTermCount()) condListIndexError(Index);
  return CondTermList[std::size_t(Index)].get();
}
// Replacing a slot destroys the old term. Storing the pointer already held is skipped, because
// reset() would destroy it.
void TnxSqlCondExp::SetCondTerm(std::int32_t Index, TnxSqlCondTerm* Value) {
  GetCondTerm(Index);  // checks the index
  TnxOwned<TnxSqlCondTerm>& slot = CondTermList[std::size_t(Index)];
  if (slot.get() != Value) slot.reset(Value);
}
void TnxSqlCondExp::ClearTerms() {
  CondTermList.clear();
}

TnxSqlTriStateBool TnxSqlCondExp::AsBoolean(TnxSqlContext* Context) { return AsBooleanLevel(-1, Context); }

// OR starts at false: a true term ends the loop, and an unknown term is remembered. An empty
// condition is unknown. For example, false, unknown, false gives unknown, and unknown, true gives
// true. Level -1 evaluates each term fully and caches the result; a level of 0 or more uses the
// terms' level forms and does not cache.
TnxSqlTriStateBool TnxSqlCondExp::AsBooleanLevel(std::int32_t Level, TnxSqlContext* Context) {
  TnxSqlTriStateBool r;
  if (Level < 0 && IsValueCached(Context, r)) return r;
  r = CondTermList.empty() ? tsbUnknown : tsbFalse;
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) {
    const TnxSqlTriStateBool b = Level < 0 ? t->AsBoolean(Context) : t->AsBooleanLevel(Level, Context);
    if (b == tsbTrue) {
      r = tsbTrue;
      break;
    }
    if (b == tsbUnknown) r = tsbUnknown;
  }
  if (Level < 0) SetCachedValue(Context, r);
  return r;
}

// The level of each factor is set in the terms; a condition keeps no levels itself.
void TnxSqlCondExp::SetLevelDep(TnxSqlContext* Context, const InxSqlRowRangeList& List) {
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) t->SetLevelDep(Context, List);
}

void TnxSqlCondExp::GetValue(TnxSqlContext* Context, Variant& Value) {
  // A one-term condition passes the term's value through, whether boolean or not, and caches it at
  // this level. With several terms the result is always the tri-state boolean.
  if (CondTermList.size() == 1) {
    if (IsValueCached(Context, Value)) return;
    CondTermList[0]->GetValue(Context, Value);
    SetCachedValue(Context, Value);
    return;
  }
  Value = nxTriStateBoolToVar(AsBoolean(Context));
}

nxString TnxSqlCondExp::GetTitle(bool Qualified) {
  return CondTermList.size() == 1 ? CondTermList[0]->GetTitle(Qualified) : nxString(u"COND");
}
bool TnxSqlCondExp::IsBoolean(TnxSqlContext* Context) {
  return CondTermList.size() != 1 || CondTermList[0]->IsBoolean(Context);
}
void TnxSqlCondExp::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  if (CondTermList.size() == 1) {
    CondTermList[0]->MatchType(Context, ExpectedType);
  } else if (ExpectedType != GetType(Context)) {
    ErrorTypeMismatch(nxString());
  }
}
TnxLocaleDescriptor* TnxSqlCondExp::GetLocaleDesc(TnxSqlContext* Context) {
  return CondTermList.size() == 1 ? CondTermList[0]->GetLocaleDesc(Context) : nullptr;
}
bool TnxSqlCondExp::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  NX_CE_ANY(t->DependsOn(Context, Table));
}
bool TnxSqlCondExp::RefersTo(const nxString& aTableName) { NX_CE_ANY(t->RefersTo(aTableName)); }
bool TnxSqlCondExp::RefersTo(const nxString& aTableName, const nxString& aColumnName) {
  NX_CE_ANY(t->RefersTo(aTableName, aColumnName));
}
bool TnxSqlCondExp::RefersToContextVars(TnxSqlContext* Context) { NX_CE_ANY(t->RefersToContextVars(Context)); }
bool TnxSqlCondExp::RequiresTableScan(TnxSqlContext* Context) { NX_CE_ANY(t->RequiresTableScan(Context)); }
bool TnxSqlCondExp::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  NX_CE_EVERY(t->IsDeterministic(Context, aWithinRow));
}
bool TnxSqlCondExp::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  NX_CE_EVERY(t->AllColumnReferencesQualified(AliasName, QualRefList));
}
bool TnxSqlCondExp::IsValidFilterStatement() { NX_CE_EVERY(t->IsValidFilterStatement()); }
bool TnxSqlCondExp::IsCorrelatedSubquery(TnxSqlContext* Context) { NX_CE_ONE(t->IsCorrelatedSubquery(Context)); }
bool TnxSqlCondExp::IsFieldFrom(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& Field,
                                bool& SameCase) {
  NX_CE_ONE(t->IsFieldFrom(Context, Table, Field, SameCase));
}
bool TnxSqlCondExp::IsLocalVariable(TnxSqlContext* Context, nxString& LocalNameStr) {
  NX_CE_ONE(t->IsLocalVariable(Context, LocalNameStr));
}
void TnxSqlCondExp::Validate(TnxSqlContext* aContext) {
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) t->Validate(aContext);
}
void TnxSqlCondExp::Unbind() {
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) t->Unbind();
}

// Same rule as the term: every term must be at least hsvRow, and the result is the lowest level
// among them.
void TnxSqlCondExp::CheckIfStatic(TnxSqlContext* Context) {
  senHasStaticValue = hsvNo;
  TnxSqlHasStaticValue m = hsvYes;
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) {
    const TnxSqlHasStaticValue s = t->HasStaticValue(Context);
    if (s < hsvRow) return;
    if (s < m) m = s;
  }
  senHasStaticValue = m;
}
bool TnxSqlCondExp::IsAggregate(bool Strict) { NX_CE_ONE(t->IsAggregate(Strict)); }

// A CONTAINS is allowed only in a one-term condition; a CONTAINS in any term of an OR throws.
TnxSqlNode* TnxSqlCondExp::GetContainsPrimary() {
  if (CondTermList.size() == 1) return CondTermList[0]->GetContainsPrimary();
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList))
    if (t->GetContainsPrimary())
      throw EnxInternalSQLException(u"Combining the result of a CONTAINS phrases using OR is currently not supported");
  return nullptr;
}

// Clears the condition, then adds clones of the source's terms with this condition as their
// parent.
void TnxSqlCondExp::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCondExp>(&Source);
  if (!s) ErrorNotCompatible(Source);
  ClearTerms();
  for (TnxSqlCondTerm* t : nxOwnedItems(s->CondTermList)) AddCondTerm(static_cast<TnxSqlCondTerm*>(t->Clone(this)));
}
TnxSqlNode* TnxSqlCondExp::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCondExp>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCondExp::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCondExp>(ANode);
  if (!o || o->CondTermList.size() != CondTermList.size()) return false;
  for (std::size_t i = 0; i < CondTermList.size(); ++i)
    if (!CondTermList[i]->Equals(o->CondTermList[i].get())) return false;
  return true;
}
std::int32_t TnxSqlCondExp::GetDecimals(TnxSqlContext* Context) {
  return CondTermList.size() == 1 ? CondTermList[0]->GetDecimals(Context) : 0;
}
std::int32_t TnxSqlCondExp::GetSize(TnxSqlContext* Context) {
  return CondTermList.size() == 1 ? CondTermList[0]->GetSize(Context) : 1;
}
// With several terms, each term must itself be boolean, and the first that is not reports a
// mismatch.
TnxFieldType TnxSqlCondExp::GetType(TnxSqlContext* Context) {
  if (CondTermList.size() == 1) return CondTermList[0]->GetType(Context);
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList))
    if (t->GetType(Context) != nxtBoolean) ErrorTypeMismatch(nxString());
  return nxtBoolean;
}
void TnxSqlCondExp::LoadFromStream(TnxSqlPSMReader& Stream) {
  // Read in the same way as a term: a count, then that many term nodes. A node that is not a term
  // is freed before the stream is reported corrupt, and a count of zero is corrupt.
  ClearTerms();
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) {
    TnxSqlNode* node = Stream.ReadNode(this);
    auto* t = platform::objectAs<TnxSqlCondTerm>(node);
    if (!t) {
      platform::TObject::free(node);
      Stream.Corrupt(u"condition holding a node that is not a term");
    }
    AddCondTerm(t);
  }
  if (n == 0) Stream.Corrupt(u"condition without terms");
}
void TnxSqlCondExp::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(CondTermCount());
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) Stream.WriteNode(t);
}
nxString TnxSqlCondExp::ToString() const {
  nxString s;
  for (std::size_t i = 0; i < CondTermList.size(); ++i) {
    if (i > 0) s += u" OR ";
    s += CondTermList[i]->ToString();
  }
  return s;
}
void TnxSqlCondExp::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlCondTerm* t : nxOwnedItems(CondTermList)) t->Traverse(Callback, UserData, IncludeNested);
}

#undef NX_CE_ANY
#undef NX_CE_EVERY
#undef NX_CE_ONE
