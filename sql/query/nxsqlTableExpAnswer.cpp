// A query block used inside another statement: the result cache with its
// volatility and the answers of scalar, EXISTS, IN, ALL, ANY and MATCH
// sub-queries.
#include <algorithm>

#include "nxsqlCondExp.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpTableRef.h"

using namespace nxsqlte;

namespace {

// The three-way order of the IN value set: NULLs first, then by value.
bool ansLess(const platform::Variant& a, const platform::Variant& b, std::uint32_t aLocale, std::uint32_t aFlags) {
  if (a.isNullOrEmpty() || b.isNullOrEmpty()) return a.isNullOrEmpty() && !b.isNullOrEmpty();
  return nxSqlCompareVariants(a, b, aLocale, aFlags) == 0;
}

// A text without the characters up to a blank at either end.
platform::Variant ansTrimmed(const platform::Variant& v) {
  if (!v.isString()) return v;
  const nxString s = v.toString();
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return platform::Variant(nxString(s.substr(b, e - b)));
}

nxString ansValueText(const platform::Variant& v) { return v.isNullOrEmpty() ? nxString(u"<null>") : v.toString(); }

// Whether aNode is a loop, or a SET or DECLARE statement, whose runs change
// the context generation.
bool ansIsGenerationStatement(TnxSqlNode* aNode) {
  const std::string_view name = aNode->className();
  return name == "TnxSqlWHILE" || name == "TnxSqlREPEAT" || name == "TnxSqlSETStatement" ||
         name == "TnxSqlDECLAREStatement";
}

// The SELECT sits inside a loop, a SET or DECLARE statement, or below a node
// whose owner root is one.
bool ansInGenerationScope(TnxSqlNode* aSelect) {
  for (TnxSqlNode* n = aSelect->Parent(); n; n = n->Parent()) {
    if (ansIsGenerationStatement(n)) return true;
    if (TnxSqlRootNode* root = n->Owner(); root && root != n && ansIsGenerationStatement(root)) return true;
  }
  return false;
}

}  // namespace

bool TnxSqlSELECT::Volatile(TnxSqlContext* Context) {
  if (FVolatile == svUnchecked) {
    FVolatile = svNo;
    if (Context && Context->IsSqlFilter()) FVolatile = svContext;
    if (FVolatile < svGeneration && (ansInGenerationScope(this) || RefersToContextVars(Context)))
      FVolatile = svGeneration;
    // Every column reference is resolved for the answer, not only those the
    // bind met: a reference that binds first when it is evaluated (an
    // argument that gives no type, a pattern) may be the outer row's.
    if (FVolatile < svRecord && IsCorrelatedSubquery(Context)) FVolatile = svRecord;
  }
  if (FVolatile == svAlways) return true;
  // Every execution of the statement runs in a context of its own: the
  // rows of one execution are never answers of the next.
  if (!Context || Context->ContextID != FLastContextID) return true;
  if (FVolatile == svNo || FVolatile == svContext) return false;
  if (Context->Generation != FLastGeneration) return true;
  if (FVolatile == svGeneration) return false;
  return Context->RecordsRead != FLastRecordsRead;
}

void TnxSqlSELECT::EnsureResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly) {
  TnxSqlNodeUse use(*this);
  CheckRebind(Context);
  TnxOwned<TnxSqlTableProxy> reuse;
  if (aNeedData && FResultTable &&
      (Volatile(Context) || !FHaveData || (FPartialData && !aFirstRowsOnly))) {
    // The old table is handed to the build, which empties and refills it
    // when its shape still fits.
    reuse = std::move(FResultTable);
    FHaveData = false;
  }
  if (FBound <= 0) Bind(false, Context);
  if (!FResultTable) {
    // A derived table of the outer row may have been filled before this
    // first build (while the outer query planned): it is made anew unless
    // it already stands for the current row.
    if (aNeedData) RefreshSources(Context);
    std::int32_t read = 0;
    FInValuesReady = false;
    FColumnHasNull = -1;
    BuildResult(Context, aNeedData, aFirstRowsOnly, std::move(reuse), read);
    ++FBuildCount;
    FHaveData = aNeedData;
    FPartialData = aFirstRowsOnly;
    FLastContextID = Context ? Context->ContextID : -1;
    FLastGeneration = Context ? Context->Generation : -1;
    FLastRecordsRead = Context ? Context->RecordsRead : -1;
    // An IN predicate may walk this result while it asks for values: learn
    // them before anyone walks it.
    if (aNeedData && Parent() && Parent()->is<TnxSqlInSub>() && ResultColumnCount() == 1) LearnInValues(Context);
  }
}

void TnxSqlSELECT::RefreshSources(TnxSqlContext* Context) {
  if (!FTablesReferencedByOrder) return;
  TnxInternalTableRefList& list = *FTablesReferencedByOrder;
  for (std::int32_t i = 0; i < list.Count(); ++i)
    if (const TnxSqlTableRefresher& refresh = list.GetItem(i)->RefreshFunc()) refresh(Context);
}

void TnxSqlSELECT::SetSpecialInSubquery(bool aValue) {
  if (FSpecialInSubquery == aValue) return;
  FSpecialInSubquery = aValue;
  FHaveData = false;
}

void TnxSqlSELECT::ParametersChanged() {
  TnxSqlRootNode::ParametersChanged();
  // Rows built with the old values answer nothing now. The table stays: an
  // enclosing query's bound fields and row sources point into it, and the
  // next build refills it.
  FHaveData = false;
}

TnxSqlTableProxy* TnxSqlSELECT::GetResultTable(TnxSqlContext* Context, bool aNeedData) {
  if (!TargetTablestr().empty()) StatementError(u"\"INTO\" cannot be used in this context");
  EnsureResult(Context, aNeedData, false);
  return FResultTable.get();
}

platform::Variant TnxSqlSELECT::GetValue(TnxSqlContext* Context) {
  EnsureResult(Context, true, true);
  TnxSqlTableProxy* t = FResultTable.get();
  if (!t || !t->First() || t->Eof()) return platform::Variant::null();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  const platform::Variant first = f->GetValue(Context);
  if (t->Next() && !t->Eof()) {
    const platform::Variant second = f->GetValue(Context);
    const nxString text = ToString(), one = ansValueText(first), two = ansValueText(second);
    throw EnxInternalSQLException(
        u"Scalar sub-query expected:\"%s\". First two row values in sub-query result were: (%s),(%s)",
        {text, one, two});
  }
  if (t->VisibleFieldCount() > 1) throw EnxSqlException(u"Single-value query expected:\"%s\"", {ToString()});
  return first;
}

TnxLocaleDescriptor* TnxSqlSELECT::GetLocaleDesc(TnxSqlContext* Context) {
  EnsureResult(Context, false, true);
  return FResultTable && FResultTable->FieldCount() > 0 ? FResultTable->FieldNC(0)->GetLocaleDesc() : nullptr;
}

// A value of the sub-query keeps the decimals and the width its column was
// built with (a SUM over a decimal column is wider than the column).
std::int32_t TnxSqlSELECT::GetSize(TnxSqlContext* Context) {
  EnsureResult(Context, false, true);
  return FResultTable && FResultTable->FieldCount() > 0 ? FResultTable->FieldNC(0)->GetSize() : 0;
}

std::int32_t TnxSqlSELECT::GetDecimals(TnxSqlContext* Context) {
  EnsureResult(Context, false, true);
  return FResultTable && FResultTable->FieldCount() > 0 ? FResultTable->FieldNC(0)->GetDecimals() : 0;
}

bool TnxSqlSELECT::CheckNonEmpty(TnxSqlContext* Context) {
  EnsureResult(Context, true, true);
  return FResultTable->First() && !FResultTable->Eof();
}

// The sorted values of the one visible column, learned once per built
// result; NULL rows are counted apart.
void TnxSqlSELECT::LearnInValues(TnxSqlContext* Context) {
  EnsureResult(Context, true, false);
  if (FInValuesReady) return;
  TnxSqlTableProxy* t = FResultTable.get();
  if (t->VisibleFieldCount() != 1) StatementError(u"Error in IN clause: Single-column query expected");
  FInValuesReady = true;
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  TnxLocaleDescriptor* locale = f->GetLocaleDesc();
  FInLocale = locale ? locale->Locale() : 0;
  FInFlags = locale ? locale->Flags() : 0;
  FInValues.clear();
  FInTrimmed.clear();
  FInTrimmedReady = false;
  bool hasNull = false;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    platform::Variant v = f->GetValue(Context);
    if (v.isNullOrEmpty())
      hasNull = true;
    else
      FInValues.push_back(std::move(v));
  }
  const std::uint32_t l = FInLocale, fl = FInFlags;
  std::sort(FInValues.begin(), FInValues.end(),
            [l, fl](const platform::Variant& a, const platform::Variant& b) { return ansLess(a, b, l, fl); });
  FColumnHasNull = hasNull ? 1 : 0;
}

// A tested text of fixed length meets the column's texts trimmed, and the
// column's texts are trimmed alike: a value with blanks at its ends is found
// in a column that holds it.
bool TnxSqlSELECT::CheckForValue(TnxSqlContext* Context, const platform::Variant& Value, bool aPadSpace) {
  if (Value.isNullOrEmpty()) return false;
  LearnInValues(Context);
  const bool trim = aPadSpace && Value.isString();
  if (trim && !FInTrimmedReady) {
    FInTrimmed.reserve(FInValues.size());
    for (const platform::Variant& v : FInValues) FInTrimmed.push_back(ansTrimmed(v));
    const std::uint32_t l = FInLocale, fl = FInFlags;
    std::sort(FInTrimmed.begin(), FInTrimmed.end(),
              [l, fl](const platform::Variant& a, const platform::Variant& b) { return ansLess(a, b, l, fl); });
    FInTrimmedReady = true;
  }
  const platform::Variant search = trim ? ansTrimmed(Value) : Value;
  const std::vector<platform::Variant>& values = trim ? FInTrimmed : FInValues;
  const std::uint32_t l = FInLocale, fl = FInFlags;
  auto it = std::lower_bound(values.begin(), values.end(), search,
                             [l, fl](const platform::Variant& a, const platform::Variant& b) { return ansLess(a, b, l, fl); });
  return it != values.end() && nxSqlCompareVariants(*it, search, l, fl) == 1;
}

bool TnxSqlSELECT::ColumnHasNull(TnxSqlContext* Context) {
  LearnInValues(Context);
  return FColumnHasNull == 1;
}

platform::Variant TnxSqlSELECT::CheckAllValues(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                               const TnxSqlQuantifiedSides& Sides) {
  EnsureResult(Context, true, false);
  if (Val.isNullOrEmpty()) return platform::Variant();
  TnxSqlTableProxy* t = FResultTable.get();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  bool anyNull = false;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    const platform::Variant v = f->GetValue(Context);
    if (v.isNullOrEmpty()) {
      anyNull = true;
      continue;
    }
    if (!nxSqlCompareByRelOp(RelOp, Val, v, Sides.ValLocale, f->GetLocaleDesc(), Sides.ValPadded, Sides.RowsPadded,
                             true))
      return platform::Variant(false);
  }
  return anyNull ? platform::Variant::null() : platform::Variant(true);
}

platform::Variant TnxSqlSELECT::CheckAnyValue(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                              const TnxSqlQuantifiedSides& Sides) {
  EnsureResult(Context, true, false);
  TnxSqlTableProxy* t = FResultTable.get();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  bool anyNull = false;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    const platform::Variant v = f->GetValue(Context);
    if (v.isNullOrEmpty() || Val.isNullOrEmpty()) {
      anyNull = true;
      continue;
    }
    if (nxSqlCompareByRelOp(RelOp, Val, v, Sides.ValLocale, f->GetLocaleDesc(), Sides.ValPadded, Sides.RowsPadded,
                            true))
      return platform::Variant(true);
  }
  return anyNull ? platform::Variant::null() : platform::Variant(false);
}

bool TnxSqlSELECT::Match(TnxSqlContext* Context, const platform::Variant& Value, bool Unique, TnxSqlMatchOption) {
  EnsureResult(Context, true, false);
  if (Value.isNullOrEmpty()) return true;
  TnxSqlTableProxy* t = FResultTable.get();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  std::int32_t found = 0;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    const platform::Variant v = f->GetValue(Context);
    if (!v.isNullOrEmpty() && nxSqlCompareVariants(Value, v, 0, 0) == 1 && ++found > 1) break;
  }
  return Unique ? found == 1 : found > 0;
}

void TnxSqlSELECT::MatchType(TnxSqlContext* Context, TnxFieldType, bool AllowMultiple) {
  if (FBound <= 0) Bind(false, Context);
  if (!AllowMultiple && (!FSelectionList || FSelectionList->Count() != 1))
    StatementError(u"Single-column sub-query expected");
  EnsureResult(Context, false, false);
}

// A reference that cannot be resolved here answers false; the binds of the
// query and of its nested queries propagate their failures: a bind may build
// a joined or derived table, and a failure there has left the transaction
// unable to commit, so only its own text can tell the caller why.
bool TnxSqlSELECT::ResolveColumnRefs(TnxSqlContext* Context,
                                     const std::function<void(TnxSqlFieldProxy*)>& aVisit) {
  if (FBound <= 0) Bind(false, Context);
  bool resolved = true;
  // A nested query binds before its references resolve, so that its own
  // columns are found in its own tables and only the others travel out.
  const auto visit = [&](TnxSqlNode* aNode, platform::TObject*) {
    if (auto* nested = platform::objectAs<TnxSqlSELECT>(aNode)) {
      if (nested != this && nested->FBound <= 0) nested->Bind(false, Context);
      return;
    }
    auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode);
    if (!ref || ref->IsFunction()) return;
    TnxSqlFieldProxy* f = nullptr;
    try {
      f = ref->GetField(Context, false);
    } catch (const EnxBaseException&) {
      resolved = false;
      return;
    }
    aVisit(f);
  };
  if (FSelectionList) FSelectionList->Traverse(visit, nullptr, true);
  if (FTableRefList) FTableRefList->Traverse(visit, nullptr, true);
  if (FCondExpWhere) FCondExpWhere->Traverse(visit, nullptr, true);
  if (FCondExpHaving) FCondExpHaving->Traverse(visit, nullptr, true);
  return resolved;
}

bool TnxSqlSELECT::IsCorrelatedSubquery(TnxSqlContext* Context) {
  if (FBound <= 0) Bind(false, Context);
  if (FIsDependent) return true;
  if (!ResolveColumnRefs(Context, [](TnxSqlFieldProxy*) {})) return true;
  return FIsDependent;
}

// The ON conditions of the query's joins count too: a reference there to an
// outer table makes the answer change with that table's row.
bool TnxSqlSELECT::DependsOn(TnxSqlTableProxy* Table, TnxSqlContext* Context) {
  bool depends = false;
  if (!ResolveColumnRefs(Context, [&](TnxSqlFieldProxy* f) { depends = depends || (f && f->OwnerTable() == Table); }))
    return true;
  return depends;
}
