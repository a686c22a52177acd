// A query block used inside another statement: the result cache with its
// volatility and the answers of scalar, EXISTS, IN, ALL, ANY and MATCH
// sub-queries.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlTableExpInt.h"
#include "nxsqlTableExpJoin.h"
#include "nxsqlTableExpSelect.h"
#include "nxsqlTableExpSetOp.h"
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


// Two values are the same outer value only when nothing an answer could
// show tells them apart: of one kind, texts unit by unit (so 'a' is not
// 'a  ' or 'A'), numbers bit by bit (so 0.0 is not -0.0), decimals by their
// text (so 1.0 is not 1.00). Kinds not listed never match.
bool ansSameOuterValue(const platform::Variant& a, const platform::Variant& b) {
  if (a.type() != b.type()) return false;
  if (nxSqlIsSignedIntegerVar(a.type())) return a.toInt64() == b.toInt64();
  switch (a.type()) {
    case platform::varEmpty:
    case platform::varNull:
      return true;
    case platform::varUInt64:
      return a.toUInt64() == b.toUInt64();
    case platform::varBoolean:
      return a.toBoolean() == b.toBoolean();
    case platform::varSingle:
    case platform::varDouble:
    case platform::varDate: {
      const double x = a.toDouble(), y = b.toDouble();
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case platform::varCurrency:
    case platform::varFmtBcd:
    case platform::varOleStr:
    case platform::varUString:
      return a.toString() == b.toString();
    case platform::varString:
      return a.astring() == b.astring();
    default:
      return false;
  }
}

// A data change reads the tables it changes while it changes them, and a
// filter or live cursor reads again after edits: there the answer follows
// every row read.
bool ansInChangingStatement(TnxSqlNode* aSelect) {
  for (TnxSqlNode* n = aSelect; n; n = n->Parent()) {
    for (TnxSqlNode* m : {n, static_cast<TnxSqlNode*>(n->Owner())}) {
      if (!m) continue;
      const std::string_view name = m->className();
      if (name == "TnxSqlUPDATE" || name == "TnxSqlDELETE" || name == "TnxSqlINSERT" ||
          name == "TnxSqlCREATETRIGGER")
        return true;
    }
  }
  return false;
}

// A function whose value may differ between two calls with the same
// arguments, or a stored one (it may read anything).
bool ansFunctionMayChange(TnxSqlAbstractFunc* aFunc) {
  if (!aFunc->Intrinsic() || !aFunc->IsDeterministic()) return true;
  const std::string_view name = aFunc->className();
  return name == "TsfRAND" || name == "TsfNEWGUID";
}

// A query that answers a predicate or stands for a value: no one else holds
// its result table (a derived table's readers do).
bool ansAnswersOnly(TnxSqlNode* aParent) {
  if (!aParent) return false;
  const std::string_view name = aParent->className();
  return name == "TnxSqlAllOrAnyClause" || name == "TnxSqlInSub" || name == "TnxSqlCPExists" ||
         name == "TnxSqlCPMatch" || name == "TnxSqlFacSub";
}

}  // namespace

// The references whose values the answer depends on from outside: those
// bound to no table of this query or of a query, join or FROM item nested in
// it, locals and columns given from outside. Found once per binding; False
// (the answer then follows every row read) when one does not resolve, when
// an outer column stands in an aggregate (the outer query's group gives its
// value), or when a function or table function may answer differently.
bool TnxSqlSELECT::FindOuterRefs(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  if (run.OuterRefsFor == FBindings) return run.OuterRefsUsable;
  run.OuterRefsFor = FBindings;
  run.OuterRefsUsable = false;
  run.OuterRefs.clear();
  if (ansInChangingStatement(this)) return false;
  std::unordered_set<const TnxSqlTableProxy*> inner;
  bool usable = true;
  const auto addTable = [&inner](const TnxSqlTableProxy* t) {
    if (t) inner.insert(t);
  };
  Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        if (auto* select = platform::objectAs<TnxSqlSELECT>(aNode)) {
          addTable(select->ResultTable());
          if (TnxInternalTableRefList* list = select->TablesReferencedByOrder())
            for (std::int32_t i = 0; i < list->Count(); ++i) addTable(list->GetItem(i)->Table());
        } else if (auto* join = platform::objectAs<TnxSqlJoinTableExp>(aNode)) {
          addTable(join->LeftTable());
          addTable(join->RightTable());
          addTable(join->ResultTable());
        } else if (auto* ref = platform::objectAs<TnxSqlTableRef>(aNode)) {
          addTable(ref->Table());
          if (!ref->FuncNameStr().empty()) usable = false;
        } else if (auto* exp = platform::objectAs<TnxSqlTableExp>(aNode)) {
          addTable(exp->ResultTable());
        } else if (auto* setExp = platform::objectAs<TnxSqlNonJoinTableExp>(aNode)) {
          addTable(setExp->ResultTable());
        } else if (auto* term = platform::objectAs<TnxSqlNonJoinTableTerm>(aNode)) {
          addTable(term->ResultTable());
        }
      },
      nullptr, true);
  std::vector<TnxSqlFieldRef*> refs;
  bool unresolved = false;
  Traverse(
      [&](TnxSqlNode* aNode, platform::TObject*) {
        auto* ref = platform::objectAs<TnxSqlFieldRef>(aNode);
        if (!ref || !usable) return;
        if (!ref->Resolved()) {
          // Binding it here could bind a nested query, which rewrites nodes
          // this walk and the list hold; asked again after a later build.
          usable = false;
          unresolved = true;
          return;
        }
        TnxSqlFieldProxy* f = nullptr;
        try {
          f = ref->GetField(Context, false);
        } catch (const EnxBaseException&) {
          usable = false;
          return;
        }
        if (ref->IsFunction()) {
          if (ansFunctionMayChange(ref->FunctionRef())) usable = false;
          return;
        }
        if (ref->IsLocalVar || ref->IsExternal()) {
          refs.push_back(ref);
          return;
        }
        if (!f) {
          usable = false;
          return;
        }
        if (inner.count(f->OwnerTable())) return;
        if (ref->IsOwnedByAggregate()) usable = false;
        refs.push_back(ref);
      },
      nullptr, true);
  if (unresolved) run.OuterRefsFor = -1;
  if (!usable) return false;
  run.OuterRefs = std::move(refs);
  run.OuterRefsUsable = true;
  return true;
}

bool TnxSqlSELECT::ReadOuterValues(TnxSqlContext* Context, std::vector<platform::Variant>& aValues) {
  TnxSqlSelectRun& run = RunState();
  aValues.clear();
  aValues.reserve(run.OuterRefs.size());
  try {
    for (TnxSqlFieldRef* ref : run.OuterRefs) aValues.push_back(ref->GetValue(Context));
  } catch (const EnxBaseException&) {
    return false;
  }
  return true;
}

// Called after a build with data: the outer values it was built with (the
// build moves no outer row).
void TnxSqlSELECT::KeepOuterValues(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  run.OuterValuesKept = false;
  if (FVolatile != svRecord || !Context || Context->IsSqlFilter() || !FindOuterRefs(Context)) return;
  run.OuterValuesKept = ReadOuterValues(Context, run.OuterValues);
}

bool TnxSqlSELECT::OuterValuesUnchanged(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  if (!run.OuterValuesKept || Context->IsSqlFilter() || !FindOuterRefs(Context)) return false;
  std::vector<platform::Variant> now;
  if (!ReadOuterValues(Context, now) || now.size() != run.OuterValues.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i)
    if (!ansSameOuterValue(now[i], run.OuterValues[i])) return false;
  return true;
}

void TnxSqlSELECT::ForgetKeptAnswers() {
  TnxSqlSelectRun* run = FindRunState();
  if (!run) return;
  run->KeptAnswers.clear();
  run->LeftOuterValues.clear();
  run->KeepingAnswers = false;
}

// The outer values moved on within one run: once values have come back, the
// answer built for them is kept, and one kept for the values now comes back
// instead of a build. True when it came back; False leaves no result table
// (a build follows) or, when answers are not kept, the table as it was.

bool TnxSqlSELECT::SwitchKeptAnswer(TnxSqlContext* Context, bool aFirstRowsOnly) {
  TnxSqlSelectRun& run = RunState();
  constexpr std::size_t kKeptAnswers = 64;
  if (!Context || Context->ContextID != run.LastContextID || Context->Generation != run.LastGeneration) {
    ForgetKeptAnswers();
    return false;
  }
  if (FVolatile != svRecord || !ansAnswersOnly(Parent()) || !run.OuterValuesKept || !run.HaveData) return false;
  std::vector<platform::Variant> now;
  if (!ReadOuterValues(Context, now)) return false;
  const auto same = [&now](const std::vector<platform::Variant>& aKey) {
    if (aKey.size() != now.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i)
      if (!ansSameOuterValue(aKey[i], now[i])) return false;
    return true;
  };
  if (!run.KeepingAnswers) {
    bool back = false;
    for (const std::vector<platform::Variant>& left : run.LeftOuterValues) back = back || same(left);
    if (!back) {
      if (run.LeftOuterValues.size() < kKeptAnswers) run.LeftOuterValues.push_back(run.OuterValues);
      return false;
    }
    run.KeepingAnswers = true;
    run.LeftOuterValues.clear();
  }
  if (run.KeptAnswers.size() >= kKeptAnswers) run.KeptAnswers.erase(run.KeptAnswers.begin());
  run.KeptAnswers.push_back(
      {std::move(run.OuterValues), std::move(run.ResultTable), run.PartialData, std::move(run.Quantified)});
  run.Quantified.clear();
  run.OuterValuesKept = false;
  run.HaveData = false;
  for (auto it = run.KeptAnswers.begin(); it != run.KeptAnswers.end(); ++it) {
    if (!same(it->Key) || (it->Partial && !aFirstRowsOnly)) continue;
    run.ResultTable = std::move(it->Table);
    run.OuterValues = std::move(it->Key);
    run.PartialData = it->Partial;
    run.Quantified = std::move(it->Quantified);
    run.KeptAnswers.erase(it);
    run.OuterValuesKept = true;
    run.HaveData = true;
    run.LastRecordsRead = Context->RecordsRead;
    run.InValuesReady = false;
    run.InTrimmedReady = false;
    run.ColumnHasNull = -1;
    return true;
  }
  return false;
}

bool TnxSqlSELECT::Volatile(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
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
  if (!Context || Context->ContextID != run.LastContextID) return true;
  if (FVolatile == svNo || FVolatile == svContext) return false;
  if (Context->Generation != run.LastGeneration) return true;
  if (FVolatile == svGeneration) return false;
  // A correlated answer changes with the outer values it reads, not with
  // every row some source reads.
  return Context->RecordsRead != run.LastRecordsRead && !OuterValuesUnchanged(Context);
}

void TnxSqlSELECT::EnsureResult(TnxSqlContext* Context, bool aNeedData, bool aFirstRowsOnly) {
  TnxSqlSelectRun& run = RunState();
  nxSqlCheckStack(u"a sub-query");
  TnxSqlNodeUse use(*this);
  CheckRebind(Context);
  TnxOwned<TnxSqlTableProxy> reuse;
  bool switched = false;
  if (aNeedData && run.ResultTable && run.HaveData && !(run.PartialData && !aFirstRowsOnly) && Volatile(Context))
    switched = SwitchKeptAnswer(Context, aFirstRowsOnly);
  if (aNeedData && run.ResultTable && !switched &&
      (Volatile(Context) || !run.HaveData || (run.PartialData && !aFirstRowsOnly))) {
    // The old table is handed to the build, which empties and refills it
    // when its shape still fits.
    reuse = std::move(run.ResultTable);
    run.HaveData = false;
  }
  if (FBound <= 0) Bind(false, Context);
  if (!run.ResultTable) {
    // A derived table of the outer row may have been filled before this
    // first build (while the outer query planned): it is made anew unless
    // it already stands for the current row.
    if (aNeedData) RefreshSources(Context);
    std::int32_t read = 0;
    run.InValuesReady = false;
    run.ColumnHasNull = -1;
    run.Quantified.clear();
    BuildResult(Context, aNeedData, aFirstRowsOnly, std::move(reuse), read);
    ++run.BuildCount;
    run.HaveData = aNeedData;
    run.PartialData = aFirstRowsOnly;
    run.LastContextID = Context ? Context->ContextID : -1;
    run.LastGeneration = Context ? Context->Generation : -1;
    run.LastRecordsRead = Context ? Context->RecordsRead : -1;
    if (aNeedData) {
      if (FVolatile == svUnchecked) Volatile(Context);
      KeepOuterValues(Context);
    } else {
      run.OuterValuesKept = false;
    }
    // An IN predicate may walk this result while it asks for values: learn
    // them before anyone walks it.
    if (aNeedData && Parent() && Parent()->is<TnxSqlInSub>() && ResultColumnCount() == 1) LearnInValues(Context);
  } else if (switched && Parent() && Parent()->is<TnxSqlInSub>() && ResultColumnCount() == 1) {
    LearnInValues(Context);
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
  RunState().HaveData = false;
}

void TnxSqlSELECT::ParametersChanged() {
  TnxSqlSelectRun& run = RunState();
  TnxSqlRootNode::ParametersChanged();
  ForgetKeptAnswers();
  run.OuterValuesKept = false;
  // Rows built with the old values answer nothing now. The table stays: an
  // enclosing query's bound fields and row sources point into it, and the
  // next build refills it.
  run.HaveData = false;
}

TnxSqlTableProxy* TnxSqlSELECT::GetResultTable(TnxSqlContext* Context, bool aNeedData) {
  if (!TargetTablestr().empty()) StatementError(u"\"INTO\" cannot be used in this context");
  EnsureResult(Context, aNeedData, false);
  return RunState().ResultTable.get();
}

platform::Variant TnxSqlSELECT::GetValue(TnxSqlContext* Context) {
  EnsureResult(Context, true, true);
  TnxSqlTableProxy* t = RunState().ResultTable.get();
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
  TnxSqlSelectRun& run = RunState();
  EnsureResult(Context, false, true);
  return run.ResultTable && run.ResultTable->FieldCount() > 0 ? run.ResultTable->FieldNC(0)->GetLocaleDesc() : nullptr;
}

// A value of the sub-query keeps the decimals and the width its column was
// built with (a SUM over a decimal column is wider than the column).
std::int32_t TnxSqlSELECT::GetSize(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  EnsureResult(Context, false, true);
  return run.ResultTable && run.ResultTable->FieldCount() > 0 ? run.ResultTable->FieldNC(0)->GetSize() : 0;
}

std::int32_t TnxSqlSELECT::GetDecimals(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  EnsureResult(Context, false, true);
  return run.ResultTable && run.ResultTable->FieldCount() > 0 ? run.ResultTable->FieldNC(0)->GetDecimals() : 0;
}

bool TnxSqlSELECT::CheckNonEmpty(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  EnsureResult(Context, true, true);
  return run.ResultTable->First() && !run.ResultTable->Eof();
}

// The sorted values of the one visible column, learned once per built
// result; NULL rows are counted apart.
void TnxSqlSELECT::LearnInValues(TnxSqlContext* Context) {
  TnxSqlSelectRun& run = RunState();
  EnsureResult(Context, true, false);
  if (run.InValuesReady) return;
  TnxSqlTableProxy* t = run.ResultTable.get();
  if (t->VisibleFieldCount() != 1) StatementError(u"Error in IN clause: Single-column query expected");
  run.InValuesReady = true;
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  TnxLocaleDescriptor* locale = f->GetLocaleDesc();
  run.InLocale = locale ? locale->Locale() : 0;
  run.InFlags = locale ? locale->Flags() : 0;
  run.InValues.clear();
  run.InTrimmed.clear();
  run.InTrimmedReady = false;
  bool hasNull = false;
  for (bool ok = t->First(); ok && !t->Eof(); ok = t->Next()) {
    platform::Variant v = f->GetValue(Context);
    if (v.isNullOrEmpty())
      hasNull = true;
    else
      run.InValues.push_back(std::move(v));
  }
  const std::uint32_t l = run.InLocale, fl = run.InFlags;
  std::sort(run.InValues.begin(), run.InValues.end(),
            [l, fl](const platform::Variant& a, const platform::Variant& b) { return ansLess(a, b, l, fl); });
  run.ColumnHasNull = hasNull ? 1 : 0;
}

// A tested text of fixed length meets the column's texts trimmed, and the
// column's texts are trimmed alike: a value with blanks at its ends is found
// in a column that holds it.
bool TnxSqlSELECT::CheckForValue(TnxSqlContext* Context, const platform::Variant& Value, bool aPadSpace) {
  TnxSqlSelectRun& run = RunState();
  if (Value.isNullOrEmpty()) return false;
  LearnInValues(Context);
  const bool trim = aPadSpace && Value.isString();
  if (trim && !run.InTrimmedReady) {
    run.InTrimmed.reserve(run.InValues.size());
    for (const platform::Variant& v : run.InValues) run.InTrimmed.push_back(ansTrimmed(v));
    const std::uint32_t l = run.InLocale, fl = run.InFlags;
    std::sort(run.InTrimmed.begin(), run.InTrimmed.end(),
              [l, fl](const platform::Variant& a, const platform::Variant& b) { return ansLess(a, b, l, fl); });
    run.InTrimmedReady = true;
  }
  const platform::Variant search = trim ? ansTrimmed(Value) : Value;
  const std::vector<platform::Variant>& values = trim ? run.InTrimmed : run.InValues;
  const std::uint32_t l = run.InLocale, fl = run.InFlags;
  auto it = std::lower_bound(values.begin(), values.end(), search,
                             [l, fl](const platform::Variant& a, const platform::Variant& b) { return ansLess(a, b, l, fl); });
  return it != values.end() && nxSqlCompareVariants(*it, search, l, fl) == 1;
}

bool TnxSqlSELECT::ColumnHasNull(TnxSqlContext* Context) {
  LearnInValues(Context);
  return RunState().ColumnHasNull == 1;
}

const platform::Variant* TnxSqlSELECT::QuantifiedAnswer(TnxSqlRelOp RelOp, const platform::Variant& Val) const {
  const TnxSqlSelectRun* run = FindRunState();
  if (!run) return nullptr;
  for (const TQuantifiedAnswer& a : run->Quantified)
    if (a.RelOp == RelOp && ansSameOuterValue(a.Val, Val)) return &a.Answer;
  return nullptr;
}

void TnxSqlSELECT::KeepQuantifiedAnswer(TnxSqlRelOp RelOp, const platform::Variant& Val,
                                        const platform::Variant& aAnswer) {
  TnxSqlSelectRun& run = RunState();
  constexpr std::size_t kQuantifiedAnswers = 256;
  if (run.Quantified.size() >= kQuantifiedAnswers) run.Quantified.clear();
  run.Quantified.push_back({RelOp, Val, aAnswer});
}

platform::Variant TnxSqlSELECT::CheckAllValues(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                               const TnxSqlQuantifiedSides& Sides) {
  EnsureResult(Context, true, false);
  if (Val.isNullOrEmpty()) return platform::Variant();
  if (const platform::Variant* known = QuantifiedAnswer(RelOp, Val)) return *known;
  TnxSqlTableProxy* t = RunState().ResultTable.get();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  bool anyNull = false;
  platform::Variant answer;
  for (bool ok = t->First(); ok && !t->Eof() && answer.isEmpty(); ok = t->Next()) {
    const platform::Variant v = f->GetValue(Context);
    if (v.isNullOrEmpty()) {
      anyNull = true;
      continue;
    }
    if (!nxSqlCompareByRelOp(RelOp, Val, v, Sides.ValLocale, f->GetLocaleDesc(), Sides.ValPadded, Sides.RowsPadded,
                             true))
      answer = platform::Variant(false);
  }
  if (answer.isEmpty()) answer = anyNull ? platform::Variant::null() : platform::Variant(true);
  KeepQuantifiedAnswer(RelOp, Val, answer);
  return answer;
}

platform::Variant TnxSqlSELECT::CheckAnyValue(TnxSqlContext* Context, TnxSqlRelOp RelOp, const platform::Variant& Val,
                                              const TnxSqlQuantifiedSides& Sides) {
  EnsureResult(Context, true, false);
  if (const platform::Variant* known = QuantifiedAnswer(RelOp, Val)) return *known;
  TnxSqlTableProxy* t = RunState().ResultTable.get();
  TnxSqlFieldProxy* f = t->FirstVisibleField();
  bool anyNull = false;
  platform::Variant answer;
  for (bool ok = t->First(); ok && !t->Eof() && answer.isEmpty(); ok = t->Next()) {
    const platform::Variant v = f->GetValue(Context);
    if (v.isNullOrEmpty() || Val.isNullOrEmpty()) {
      anyNull = true;
      continue;
    }
    if (nxSqlCompareByRelOp(RelOp, Val, v, Sides.ValLocale, f->GetLocaleDesc(), Sides.ValPadded, Sides.RowsPadded,
                            true))
      answer = platform::Variant(true);
  }
  if (answer.isEmpty()) answer = anyNull ? platform::Variant::null() : platform::Variant(false);
  KeepQuantifiedAnswer(RelOp, Val, answer);
  return answer;
}

bool TnxSqlSELECT::Match(TnxSqlContext* Context, const platform::Variant& Value, bool Unique, TnxSqlMatchOption) {
  EnsureResult(Context, true, false);
  if (Value.isNullOrEmpty()) return true;
  TnxSqlTableProxy* t = RunState().ResultTable.get();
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
