/*
 * Holds the state of one statement execution: a chain of execution scopes linked through esPrev
 * from the innermost (FExecScopesTail) outward, and the locals, kept as a name table sorted
 * without regard to case whose slots index a variant list. Each push, pop, Next, Done, Break,
 * Continue and Return draws a fresh Generation from a process-wide counter, so value caches keyed
 * on it miss after any movement of control. DefineLocals must run before locals are read or
 * written: it fills the table, adds the internal switch locals and sets every local to its
 * default. Switches then lays those internal locals over the database proxy's settings.
 */
#include "nxsqlBaseContext.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "plCaseFold.h"
#include "plGuid.h"

PL_CLASS_INFO_IMPL(TnxSqlParmDefInternal, TnxObject, "TnxSqlParmDefInternal", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlContext, TnxObject, "TnxSqlContext", nullptr)

namespace {

// Both counters hand out fetch_add plus one, so the first ContextID and Generation issued are 1. A
// fresh context's Generation of 0 therefore never equals an issued stamp.
std::atomic<std::int64_t> gContextCounter{0};
std::atomic<std::int64_t> gGenerationCounter{0};

// Sorting, binary search and duplicate removal must all use this case-folded order. With a
// mismatched comparison, FindLocal would miss names that are present.
bool nameLess(const nxString& a, const nxString& b) { return platform::compareFoldCase(a, b) < 0; }

// These three names also appear in kInternalLocals, so Switches finds them once DefineLocals has
// run.
constexpr const char16_t* kNoHashGroupBy = u"$SQL$NO_HASH_GROUP_BY";
constexpr const char16_t* kNoGroupByAccumulators = u"$SQL$NO_GROUP_BY_ACCUMULATORS";
constexpr const char16_t* kHashGroupByMemoryLimit = u"$SQL$HASH_GROUP_BY_MEMORY_LIMIT";

// The switches a statement may SET; NULL keeps the engine's value.
constexpr std::pair<const char16_t*, TnxFieldType> kInternalLocals[] = {
    {u"$SQL$NO_HASH_JOIN", nxtInt32},     {u"$SQL$NO_MERGE_JOIN", nxtInt32},
    {kNoHashGroupBy, nxtInt32},           {kNoGroupByAccumulators, nxtInt32},
    {kHashGroupByMemoryLimit, nxtInt64},
};

}  // namespace

// Unlike Break, this leaves FBreakCalled false. The next Next steps FPC past FEndPC and returns
// false, and Done reports the round over.
void TnxSqlExecScope::Continue() {
  if (FScopeType != estLoop) throw EnxInternalSQLException(u"Continue is not allowed here");
  FPC = FEndPC;
}

// The ID takes the next value of the process-wide counter, so no two contexts share one, on any
// thread.
TnxSqlContext::TnxSqlContext(TnxSqlDatabaseProxy* aDatabase, platform::DateTime aStartDateTime,
                             TnxLocaleDescriptor* aDefaultStringLiteralLocale)
    : ContextID(gContextCounter.fetch_add(1) + 1),
      FDataBase(aDatabase),
      FStartDateTime(aStartDateTime),
      FDefaultStringLiteralLocale(aDefaultStringLiteralLocale) {}

TnxSqlContext::~TnxSqlContext() = default;

// Each call draws a new value process-wide, so a Generation seen by one context is never handed to
// another.
void TnxSqlContext::IncGeneration() { Generation = gGenerationCounter.fetch_add(1) + 1; }

void TnxSqlContext::UpdateTime() { FStartDateTime = platform::now(); }

// ------------------------------------------------------------------ scopes

TnxSqlExecScope& TnxSqlContext::Innermost() {
  // SetEndPC, Next, PC, Done and BreakCalled all go through here, so each needs a scope pushed
  // first.
  nxAssert(FExecScopesTail != nullptr, "no execution scope");
  return *FExecScopesTail;
}

void TnxSqlContext::PushExecScope(TnxSqlExecScope& Scope) {
  IncGeneration();
  // The scope is kept by pointer only, so the caller must pop it before its stack frame ends.
  Scope.esPrev = FExecScopesTail;
  FExecScopesTail = &Scope;
}

TnxSqlExecScope* TnxSqlContext::PopExecScope(bool aFree) {
  // The Generation moves even when the chain is empty and nullptr comes back.
  IncGeneration();
  TnxSqlExecScope* scope = FExecScopesTail;
  if (!scope) return nullptr;
  FExecScopesTail = scope->esPrev;
  scope->esPrev = nullptr;
  // Free has an empty body on TnxSqlExecScope. The popped scope is returned either way, with its
  // link cleared.
  if (aFree) scope->Free();
  return scope;
}

void TnxSqlContext::SetEndPC(std::int32_t EndPC) { Innermost().FEndPC = EndPC; }

bool TnxSqlContext::Next() {
  IncGeneration();
  return Innermost().Next();
}

std::int32_t TnxSqlContext::PC() { return Innermost().FPC; }

bool TnxSqlContext::Done() {
  IncGeneration();
  return Innermost().Done();
}

bool TnxSqlContext::BreakCalled() { return Innermost().FBreakCalled; }

TnxSqlExecScope* TnxSqlContext::EndScopesUpTo(TnxSqlExecScopeType aType) {
  // Walks from the innermost scope outward and breaks each scope it passes, but not the matching
  // one. When none matches, every scope on the chain has been broken by the time nullptr comes
  // back.
  for (TnxSqlExecScope* s = FExecScopesTail; s; s = s->esPrev) {
    if (s->FScopeType == aType) return s;
    s->Break();
  }
  return nullptr;
}

void TnxSqlContext::Break() {
  IncGeneration();
  TnxSqlExecScope* loop = EndScopesUpTo(estLoop);
  if (!loop) throw EnxInternalSQLException(u"BREAK may not appear outside loops");
  // LEAVE: the inner scopes are already ended, and breaking the loop sets its FBreakCalled, so the
  // loop can tell a leave from the end of a round.
  loop->Break();
}

void TnxSqlContext::Continue() {
  IncGeneration();
  TnxSqlExecScope* loop = EndScopesUpTo(estLoop);
  if (!loop) throw EnxInternalSQLException(u"CONTINUE may not appear outside loops");
  loop->FPC = loop->FEndPC;  // the round ends; the loop decides on the next one
}

void TnxSqlContext::Return() {
  IncGeneration();
  // Every block and loop inside the main block is broken on the way, then the main block itself
  // ends.
  TnxSqlExecScope* main = EndScopesUpTo(estMainBlock);
  if (!main) throw EnxInternalSQLException(u"RETURN may not appear outside loops");
  main->Break();
}

// ------------------------------------------------------------------ locals

void TnxSqlContext::DefineLocals(std::span<const TnxSqlLocalItem> aList) {
  // The caller's locals come first, each with a placeholder slot that is set after sorting.
  std::vector<LocalEntry> locals;
  locals.reserve(aList.size() + 2);
  for (const TnxSqlLocalItem& item : aList) locals.push_back({item.Name, item.Def, 0});
  std::vector<TnxOwned<TnxSqlParmDefInternal>> internals;
  for (const auto& [name, type] : kInternalLocals) {
    // The internal definitions are created here and kept in internals, later FInternalDefs, so the
    // name table never points at a freed definition while the context holds it.
    internals.emplace_back(platform::create<TnxSqlParmDefInternal>(name, type));
    locals.push_back({name, internals.back().get(), 0});
  }
  // One name is one local: the first definition of a name wins.
  std::stable_sort(locals.begin(), locals.end(),
                   [](const LocalEntry& a, const LocalEntry& b) { return nameLess(a.Name, b.Name); });
  // The sort is stable and unique keeps the first entry of each equal run. Since the caller's
  // items precede the internal ones, a caller's local named like a switch takes that switch's
  // place.
  locals.erase(std::unique(locals.begin(), locals.end(),
                           [](const LocalEntry& a, const LocalEntry& b) {
                             return platform::compareFoldCase(a.Name, b.Name) == 0;
                           }),
               locals.end());
  // A slot equals the entry's position in the sorted table, which is why LookUpLocalIndex can
  // return the position as the index.
  for (std::size_t i = 0; i < locals.size(); ++i) locals[i].Slot = std::int32_t(i);

  TnxIntfPtr<InxVariantList> values;
  nxNewVariantList(std::int32_t(locals.size()), values);
  // Every slot starts as NULL before the defaults are applied.
  for (std::int32_t i = 0; i < values->GetCount(); ++i) values->SetValue(i, platform::Variant::null(), nullptr);

  // Earlier locals, values and internal definitions are replaced as a whole. SetToDefault below
  // needs the new table already in place.
  FLocals = std::move(locals);
  FLocalValues = std::move(values);
  FInternalDefs = std::move(internals);
  for (const LocalEntry& e : FLocals) SetToDefault(e.Name);
}

const TnxSqlContext::LocalEntry* TnxSqlContext::FindLocal(const nxString& VarName) const {
  // Binary search relies on FLocals being sorted by nameLess. lower_bound gives the first entry
  // not below the name, which must then match exactly, ignoring case.
  const auto it = std::lower_bound(FLocals.begin(), FLocals.end(), VarName,
                                   [](const LocalEntry& e, const nxString& n) { return nameLess(e.Name, n); });
  if (it == FLocals.end() || platform::compareFoldCase(it->Name, VarName) != 0) return nullptr;
  return &*it;
}

platform::Variant* TnxSqlContext::LookUpLocal(const nxString& VarName, InxSqlLocalDef*& LocalDef) {
  const LocalEntry* e = FindLocal(VarName);
  if (!e) return nullptr;
  // LocalDef is written only on a hit; on a miss it keeps whatever the caller passed in.
  LocalDef = e->Def;
  // The pointer refers into the current value list, which the next DefineLocals replaces.
  return FLocalValues->GetValuePtr(e->Slot);
}

std::int32_t TnxSqlContext::LookUpLocalIndex(const nxString& VarName) const {
  const LocalEntry* e = FindLocal(VarName);
  return e ? std::int32_t(e - FLocals.data()) : -1;
}

TnxLocaleDescriptor* TnxSqlContext::LookUpLocalLocaleDesc(const nxString& VarName) {
  const LocalEntry* e = FindLocal(VarName);
  if (!e) return nullptr;
  TnxLocaleDescriptor* locale = nullptr;
  platform::Variant ignored;
  // Only the locale is wanted; the value read along with it is dropped.
  FLocalValues->GetValue(e->Slot, locale, ignored);
  return locale;
}

platform::Variant TnxSqlContext::GetValue(const nxString& VarName) {
  const LocalEntry* e = FindLocal(VarName);
  if (!e)
    throw EnxInternalSQLException(u"Error in TnxSqlContext.GetValue - local variable %s not found", {VarName});
  return FLocalValues->GetValueFast(e->Slot);
}

TnxSqlSwitches TnxSqlContext::Switches() const {
  TnxSqlSwitches switches = nxSqlHooksOf(FDataBase).Switches;
  // No locals (a plain statement's context): none of the names is set.
  if (FLocals.empty()) return switches;
  // Looks up by name rather than by slot, so a switch that a caller's local replaced reads that
  // local.
  const auto value = [this](const char16_t* aName) {
    const LocalEntry* e = FindLocal(aName);
    return e ? FLocalValues->GetValueFast(e->Slot) : platform::Variant::null();
  };
  // A NULL or empty value keeps the engine's setting. For example, "$SQL$NO_HASH_GROUP_BY" set to
  // 1 turns hashing off, and set to 0 turns it on.
  if (const platform::Variant v = value(kNoHashGroupBy); !v.isNullOrEmpty()) switches.GroupByHashing = !v.toBoolean();
  if (const platform::Variant v = value(kNoGroupByAccumulators); !v.isNullOrEmpty())
    switches.GroupByAccumulating = !v.toBoolean();
  if (const platform::Variant v = value(kHashGroupByMemoryLimit); !v.isNullOrEmpty())
    switches.GroupByHashMemoryLimit = std::uint64_t(std::max<std::int64_t>(v.toInt64(), 0));
  return switches;
}

platform::Variant TnxSqlContext::TryGetValue(const nxString& VarName) {
  const LocalEntry* e = FindLocal(VarName);
  return e ? FLocalValues->GetValueFast(e->Slot) : platform::Variant::null();
}

void TnxSqlContext::SetValue(const nxString& VarName, const platform::Variant& Value,
                             TnxLocaleDescriptor* aLocale) {
  const LocalEntry* e = FindLocal(VarName);
  if (!e)
    throw EnxInternalSQLException(u"Error in TnxSqlContext.SetValue - local variable %s not found", {VarName});
  FLocalValues->SetValue(e->Slot, Value, aLocale);
}

void TnxSqlContext::SetToDefault(const nxString& VarName) {
  const LocalEntry* e = FindLocal(VarName);
  if (!e)
    throw EnxInternalSQLException(u"Error in TnxSqlContext.SetValue - local variable %s not found", {VarName});
  // The slot is emptied first, so a default literal that reads this local sees an empty value
  // rather than the old one.
  FLocalValues->SetValue(e->Slot, platform::Variant());
  platform::Variant value;
  switch (e->Def->LocalDefaultType()) {
    case dtLiteral:
      value = e->Def->LocalDefaultValue(*this);
      break;
    case dtDate:
      // The whole part of the start date-time is the date: 45000.75 gives 45000.
      value = platform::Variant::fromDate(std::trunc(FStartDateTime));
      break;
    case dtTime:
      // The fraction is the time of day, and fabs keeps it positive for a date-time below zero:
      // -1.25 gives 0.25.
      value = platform::Variant::fromDate(std::fabs(FStartDateTime - std::trunc(FStartDateTime)));
      break;
    case dtDateTime:
      value = platform::Variant::fromDate(FStartDateTime);
      break;
    case dtNewGuid:
      value = platform::Variant::fromOleStr(platform::guidToString(platform::newGuid()));
      break;
    case dtNull:
    case dtEmpty:
      value = platform::Variant::null();
      break;
    // dtCurrentUser and dtNextLSN land here and keep the empty value set above, not NULL.
    default:
      return;  // left unassigned
  }
  FLocalValues->SetValue(e->Slot, value);
}
