/*
 * Evaluates the SQL LIKE and SIMILAR TO predicates over a subject expression and a pattern
 * expression. TnxSqlLikePattern compiles a LIKE pattern once into a fixed lead part, a fixed trail
 * part and the floating parts between "%" signs, each with a mask marking "_" positions, and then
 * matches text with a left-most search. TnxSqlCPPattern holds the subject and pattern operands
 * shared by both predicates, along with type checking, static folding and the filter and index
 * questions the optimizer asks. TnxSqlCPLike adds the ESCAPE operand and turns prefix patterns
 * into relations, while TnxSqlCPSimilar compiles a platform regular expression instead. Both nodes
 * check types lazily on the first GetValue and keep a compiled pattern across rows only while the
 * pattern is constant.
 */
#include "nxsqlCondExpLike.h"

#include <atomic>

#include "nxsdTypes.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInt.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlProxies.h"

using platform::Variant;
using platform::UnicodeStringView;

NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TnxSqlCPPattern, TnxSqlCP)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPLike, TnxSqlCPPattern)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCPSimilar, TnxSqlCPPattern)

namespace {

// Counts every TnxSqlLikePattern constructed and is read only through CompileCount, so relaxed
// ordering is enough.
std::atomic<std::int64_t> gLikeCompiles{0};

constexpr char16_t kAnyRun = u'%';
constexpr char16_t kAnyOne = u'_';
// Only "%" and "_" in a mask have meaning, so a space marks an escaped character as plain; a
// literal space in the pattern gets the same mark harmlessly.
constexpr char16_t kLiteralMark = u' ';  // mask of an escaped character

// aText at aPos equals aPart where aMask (if any) has no "_".
inline bool likePartAt(UnicodeStringView aText, std::size_t aPos, const nxString& aPart, const nxString& aMask) {
  // Precondition: aPos + aPart.size() must not exceed aText.size(), because the masked loop
  // indexes aText unchecked; callers check lengths first.
  const std::size_t n = aPart.size();
  // An empty mask means the part has no "_", so a straight comparison is enough.
  if (aMask.empty()) return aText.compare(aPos, n, aPart) == 0;
  for (std::size_t k = 0; k < n; ++k)
    if (aMask[k] != kAnyOne && aText[aPos + k] != aPart[k]) return false;
  return true;
}

// Left-most start of aPart in aText[aFrom, aEnd), or npos.
std::size_t likeFind(UnicodeStringView aText, std::size_t aFrom, std::size_t aEnd, const TnxSqlFloatPattern& aPart) {
  const std::size_t n = aPart.Pattern.size();
  // Guards the unsigned subtraction and rejects ranges too short to hold the part.
  if (aEnd < aFrom || aEnd - aFrom < n) return UnicodeStringView::npos;
  if (aPart.Mask.empty()) {
    const std::int32_t at = nxSqlFindSubstring(aPart.Pattern, aText.substr(aFrom, aEnd - aFrom));
    // The result is read as 1-based with 0 for not found, so the offset is rebased onto aText.
    return at == 0 ? UnicodeStringView::npos : aFrom + std::size_t(at - 1);
  }
  // Each start position is tried in turn up to the last one where the part still fits before aEnd.
  for (std::size_t p = aFrom; p + n <= aEnd; ++p)
    if (likePartAt(aText, p, aPart.Pattern, aPart.Mask)) return p;
  return UnicodeStringView::npos;
}

// The mask of a part, kept only when it has a "_".
nxString likeKeptMask(nxString aMask) { return aMask.find(kAnyOne) == nxString::npos ? nxString() : aMask; }

// A padded value loses its trailing blanks unless nothing would remain.
UnicodeStringView likeTrimPadding(UnicodeStringView s) {
  // Everything at or below a space counts as padding, control characters included. For example,
  // "ab  " becomes "ab", while "   " stays as it is.
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] <= u' ') --n;
  return n == 0 ? s : s.substr(0, n);
}

// Turns a regular expression failure into a statement error carrying the library's message.
[[noreturn]] void likeRegExFailed(const platform::RegExError& e) {
  TnxSqlNode::StatementError(platform::fromUtf8(e.what()));
}

// Builds the tree simple expression, term, literal factor, string literal, each node parented to
// the one before, so that a LIKE prefix can be used as the argument of an index relation.
TnxSqlSimpleExpression* likeStringExpression(TnxSqlNode* aParent, const nxString& aText) {
  auto* e = platform::create<TnxSqlSimpleExpression>(aParent);
  auto* t = platform::create<TnxSqlTerm>(e);
  e->AddTerm(t);
  auto* f = platform::create<TnxSqlFacLit>(t);
  t->AddFactor(f);
  auto* lit = platform::create<TnxSQLStringLiteral>(f);
  // Single quotes are doubled for the string literal. For example, O'B becomes O''B.
  nxString quoted;
  for (char16_t c : aText) {
    quoted += c;
    if (c == u'\'') quoted += c;
  }
  lit->SetValueStr(quoted);
  f->SetOperand(lit);
  return e;
}

}  // namespace

// =================================================================== pattern

std::int64_t TnxSqlLikePattern::CompileCount() { return gLikeCompiles.load(std::memory_order_relaxed); }

// Splits the pattern into lead, trail and floating parts. For example, "ab%c_d%ef" gives lead
// "ab", trail "ef" and one floating part "c_d" with a kept mask.
TnxSqlLikePattern::TnxSqlLikePattern(UnicodeStringView aPattern, bool aIgnoreCase, UnicodeStringView aEscape,
                                     TnxLocaleDescriptor* aLocale)
    : FIgnoreCase(aIgnoreCase) {
  gLikeCompiles.fetch_add(1, std::memory_order_relaxed);
  // This test uses the raw pattern, so an escaped "%" never takes the match-all shortcut.
  FMatchAll = aPattern == u"%";
  // With IGNORE CASE the pattern is upper-cased here, and Find upper-cases each value the same
  // way.
  nxString source = aIgnoreCase ? nxSqlUpperCaseByLocale(Variant(nxString(aPattern)), aLocale) : nxString(aPattern);

  // From the left: an escape makes the next character literal and goes; an
  // escape at the very end stays as a literal character.
  nxString pattern, mask;
  pattern.reserve(source.size());
  mask.reserve(source.size());
  const bool hasEscape = !aEscape.empty();
  const char16_t esc = hasEscape ? aEscape[0] : u'\0';
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (hasEscape && source[i] == esc && i + 1 < source.size()) {
      pattern += source[++i];
      mask += kLiteralMark;
    } else {
      pattern += source[i];
      // An escape character with nothing after it stays in the pattern as plain text.
      mask += source[i] == esc && hasEscape ? kLiteralMark : source[i];
    }
  }
  // FSearchPattern keeps the unescaped text with "%" and "_" still in place.
  FSearchPattern = pattern;

  // A pattern with no leading "%" has a lead part. When it has no "%" at all, the whole pattern
  // must match the whole value, which FFullMask records.
  if (mask.empty() || mask.front() != kAnyRun) {
    const std::size_t k = mask.find(kAnyRun);
    if (k == nxString::npos) {
      FLeadPattern = pattern;
      FLeadMask = likeKeptMask(mask);
      FFullMask = true;
      return;
    }
    FLeadPattern = pattern.substr(0, k);
    FLeadMask = likeKeptMask(mask.substr(0, k));
    pattern.erase(0, k);
    mask.erase(0, k);
  }
  // Once the lead is removed, the mask starts with "%", so rfind always succeeds here.
  if (mask.back() != kAnyRun) {
    const std::size_t k = mask.rfind(kAnyRun);
    FTrailPattern = pattern.substr(k + 1);
    FTrailMask = likeKeptMask(mask.substr(k + 1));
    pattern.erase(k + 1);
    mask.erase(k + 1);
  }
  // What remains is "%" part "%" part ... "%".
  std::size_t from = 1;
  // Splitting starts after the first "%" and each part runs up to the next "%".
  while (from < mask.size()) {
    const std::size_t k = mask.find(kAnyRun, from);
    const std::size_t end = k == nxString::npos ? mask.size() : k;
    FFloatPatterns.push_back({pattern.substr(from, end - from), likeKeptMask(mask.substr(from, end - from))});
    from = end + 1;
  }
}

// Gives the lead characters before the first "_", which every match must begin with. For example,
// lead "ab_c" gives "ab".
nxString TnxSqlLikePattern::KeyPrefix() const {
  if (FLeadMask.empty()) return FLeadPattern;
  return FLeadPattern.substr(0, FLeadMask.find(kAnyOne));
}

// Matches the lead at the start and the trail at the end, then finds each floating part left-most
// between them in order. Taking the earliest place for each part leaves the most room for the
// parts after it.
bool TnxSqlLikePattern::Matches(UnicodeStringView s) const {
  if (FMatchAll) return true;
  const std::size_t n = s.size();
  std::size_t pos = 0;
  if (!FLeadPattern.empty() || FFullMask) {
    if (n < FLeadPattern.size() || !likePartAt(s, 0, FLeadPattern, FLeadMask)) return false;
    pos = FLeadPattern.size();
    // With no "%" in the pattern, the value must be exactly as long as the lead.
    if (FFullMask) return n == pos;
  }
  std::size_t end = n;
  if (!FTrailPattern.empty()) {
    // Keeps the trail from overlapping the text already taken by the lead.
    if (n - pos < FTrailPattern.size()) return false;
    end = n - FTrailPattern.size();
    if (!likePartAt(s, end, FTrailPattern, FTrailMask)) return false;
  }
  for (const TnxSqlFloatPattern& part : FFloatPatterns) {
    const std::size_t at = likeFind(s, pos, end, part);
    if (at == UnicodeStringView::npos) return false;
    pos = at + part.Pattern.size();
  }
  return true;
}

// Byte values are refused, with the flag bits above 0x0FFF masked off before the type test.
bool TnxSqlLikePattern::Find(const Variant& aValue, TnxLocaleDescriptor* aLocale) const {
  if (FMatchAll) return true;
  if ((aValue.type() & 0x0FFF) == platform::varByte) throw EnxInternalSQLException(u"Type mismatch");
  // The value is upper-cased by aLocale so that it compares against the upper-cased pattern.
  if (FIgnoreCase) return Matches(nxSqlUpperCaseByLocale(aValue, aLocale));
  nxString buffer;
  return Matches(nxSqlValueTextRef(aValue, buffer));
}

// =================================================================== shared base

TnxSqlCPPattern::~TnxSqlCPPattern() {
  nxSqlReplaceChild(FSimpleExp, static_cast<TnxSqlSimpleExpression*>(nullptr));
  nxSqlReplaceChild(FPatternExp, static_cast<TnxSqlSimpleExpression*>(nullptr));
}

// Clearing TypeChecked makes the next GetValue run CheckType again for the new operand.
void TnxSqlCPPattern::SetSimpleExp(TnxSqlSimpleExpression* aExp) {
  nxSqlReplaceChild(FSimpleExp, aExp);
  TypeChecked = false;
}
void TnxSqlCPPattern::SetPatternExp(TnxSqlSimpleExpression* aExp) {
  nxSqlReplaceChild(FPatternExp, aExp);
  TypeChecked = false;
}

// A text subject makes the pattern take the subject's type, and a blob subject makes it take
// nxtNullString. Any other type is an error naming that type, or "?" when the type number is out
// of range.
void TnxSqlCPPattern::CheckSubjectType(TnxSqlContext* Context, const char16_t* aMessage) {
  const TnxFieldType t = FSimpleExp->GetType(Context);
  if (nxSqlIsTextType(t)) {
    FPatternExp->MatchType(Context, t);
  } else if (nxFieldTypeIn(t, nxBlobFieldTypes)) {
    FPatternExp->MatchType(Context, nxtNullString);
  } else {
    const nxString name = t < nxFieldTypeCount ? nxString(nxFieldTypeDisplayNames[t]) : nxString(u"?");
    StatementError(platform::format(aMessage, {name}));
  }
  if (TnxSqlSimpleExpression* e = EscapeOperand()) e->MatchType(Context, nxtNullString);
  // Nonzero decimals on a text subject are taken to mean padded values, and GetValue trims their
  // trailing blanks before matching.
  FPadded = FSimpleExp->GetDecimals(Context) != 0 && nxSqlIsTextType(t);
  TypeChecked = true;
}

// Folds the static level of all operands into senHasStaticValue.
void TnxSqlCPPattern::CheckIfStatic(TnxSqlContext* Context) {
  TnxSqlStaticFold fold;
  fold.Add(FSimpleExp.get(), Context);
  fold.Add(FPatternExp.get(), Context);
  fold.Add(EscapeOperand(), Context);
  senHasStaticValue = fold.Level;
}

bool TnxSqlCPPattern::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TnxSqlCPPattern::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  TnxSqlSimpleExpression* e = EscapeOperand();
  return FSimpleExp->DependsOn(Context, Table) || FPatternExp->DependsOn(Context, Table) ||
         (e && e->DependsOn(Context, Table));
}
bool TnxSqlCPPattern::IsDeterministic(TnxSqlContext* Context, bool aWithinRow) {
  TnxSqlSimpleExpression* e = EscapeOperand();
  return FSimpleExp->IsDeterministic(Context, aWithinRow) && FPatternExp->IsDeterministic(Context, aWithinRow) &&
         (!e || e->IsDeterministic(Context, aWithinRow));
}
bool TnxSqlCPPattern::RefersTo(const nxString& aTableName) {
  return FSimpleExp->RefersTo(aTableName) && FPatternExp->RefersTo(aTableName);
}
bool TnxSqlCPPattern::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp->RefersTo(aTableName, aColumnName) && FPatternExp->RefersTo(aTableName, aColumnName);
}
bool TnxSqlCPPattern::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExp->RefersToContextVars(Context) && FPatternExp->RefersToContextVars(Context);
}

// Returns true as soon as any operand changes, so the later operands wait for the next pass. For
// example, UPPER(Name) LIKE 'AB%' becomes Name LIKE 'AB%' with IGNORE CASE.
bool TnxSqlCPPattern::Simplify(TnxSqlContext* Context) {
  TnxSqlSimpleExpression* e = EscapeOperand();
  if (FSimpleExp->Simplify(Context) || FPatternExp->Simplify(Context) || (e && e->Simplify(Context))) return true;
  TnxSqlSimpleExpression* inner = nullptr;
  if (!FSimpleExp->IsUpperExpr(inner) || !inner) return false;
  // The argument belongs to the UPPER call: a clone replaces the subject.
  SetSimpleExp(static_cast<TnxSqlSimpleExpression*>(inner->Clone(this)));
  FIgnoreCase = true;
  return true;
}

void TnxSqlCPPattern::Unbind() {
  FSimpleExp->Unbind();
  FPatternExp->Unbind();
  if (TnxSqlSimpleExpression* e = EscapeOperand()) e->Unbind();
  // After unbinding, the operand types must be checked again.
  TypeChecked = false;
}
// Operands are validated before the predicate's own type check, which reads their types.
void TnxSqlCPPattern::Validate(TnxSqlContext* aContext) {
  FSimpleExp->Validate(aContext);
  FPatternExp->Validate(aContext);
  if (TnxSqlSimpleExpression* e = EscapeOperand()) e->Validate(aContext);
  CheckType(aContext);
}

// Visits this node first, then the subject, the pattern and the escape operand, skipping null
// ones.
void TnxSqlCPPattern::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlSimpleExpression* e : {FSimpleExp.get(), FPatternExp.get(), EscapeOperand()})
    if (e) e->Traverse(Callback, UserData, IncludeNested);
}

// Walks the whole subtree, nested nodes included, and reports whether any node has the class name
// TnxSqlFacParm.
bool TnxSqlCPPattern::HasParameter(TnxSqlSimpleExpression* aExp) {
  bool found = false;
  aExp->Traverse(
      [&found](TnxSqlNode* n, platform::TObject*) {
        if (n->className() == "TnxSqlFacParm") found = true;
      },
      nullptr, true);
  return found;
}

// True only when the subject is a column of aTableName (compared as ASCII text) and neither the
// pattern nor the escape operand is a column.
bool TnxSqlCPPattern::IsRelationOnlyTo(const nxString& aTableName) {
  nxString table, column;
  if (!FSimpleExp->IsColumn(table, column) || !platform::sameTextAscii(table, aTableName)) return false;
  nxString t2, c2;
  if (FPatternExp->IsColumn(t2, c2)) return false;
  TnxSqlSimpleExpression* e = EscapeOperand();
  return !(e && e->IsColumn(t2, c2));
}

// The subject must be a field of Table, and the pattern must be usable without a table scan.
bool TnxSqlCPPattern::IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  if (RequiresTableScan(Context)) return false;
  TnxSqlFieldProxy* f = nullptr;
  bool outer = false;
  return FSimpleExp->IsFieldFrom(Context, Table, f, outer);
}

bool TnxSqlCPPattern::IsConstantFilterOn(TnxSqlContext* Context, TnxSqlTableProxy* Table, nxString& aColumnName) {
  if (RequiresTableScan(Context)) return false;
  nxString qualifier, column;
  if (!FSimpleExp->IsColumn(qualifier, column)) return false;
  // An unqualified column is accepted; a qualified one must match the table's alias, or its name
  // when it has no alias.
  if (!qualifier.empty() && !platform::sameTextAscii(qualifier, Table->Alias().empty() ? Table->Name() : Table->Alias()))
    return false;
  if (!Table->FieldByName(column)) return false;
  aColumnName = column;
  return true;
}

// The escape operand is not copied here; TnxSqlCPLike::Assign clones it separately.
void TnxSqlCPPattern::CopyOperands(const TnxSqlCPPattern& aSource) {
  SetSimpleExp(nxSqlCloneChild(aSource.FSimpleExp.get(), this));
  SetPatternExp(nxSqlCloneChild(aSource.FPatternExp.get(), this));
  FIgnoreCase = aSource.FIgnoreCase;
  FNegated = aSource.FNegated;
}

bool TnxSqlCPPattern::SameOperands(const TnxSqlCPPattern& aOther) const {
  return FNegated == aOther.FNegated && FIgnoreCase == aOther.FIgnoreCase &&
         NodesIdentical(FSimpleExp.get(), aOther.FSimpleExp.get()) && NodesIdentical(FPatternExp.get(), aOther.FPatternExp.get());
}

// =================================================================== LIKE

TnxSqlCPLike::~TnxSqlCPLike() { TnxSqlCPLike::Clear(); }

// The compiled pattern depends on the escape value, so it is dropped.
void TnxSqlCPLike::SetEscapeExp(TnxSqlSimpleExpression* aExp) {
  nxSqlReplaceChild(FEscapeExp, aExp);
  FLikePattern.reset();
}

// Releases every operand, the cached argument expression, the compiled pattern and the cached
// locale.
void TnxSqlCPLike::Clear() {
  SetSimpleExp(nullptr);
  SetPatternExp(nullptr);
  SetEscapeExp(nullptr);
  nxSqlReplaceChild(FArgExpression, static_cast<TnxSqlSimpleExpression*>(nullptr));
  FLikePattern.reset();
  SimpleExpLocaleDesc = nullptr;
  SimpleExpLocaleDescLifetimeMonitor = nullptr;
}

void TnxSqlCPLike::CheckType(TnxSqlContext* Context) {
  CheckSubjectType(Context, u"The LIKE operator cannot be applied to columns of type %s");
  // Caches the subject's locale together with the monitor that tells whether that locale still
  // exists.
  SimpleExpLocaleDesc = FSimpleExp->GetLocaleDesc(Context);
  SimpleExpLocaleDescLifetimeMonitor = SimpleExpLocaleDesc ? SimpleExpLocaleDesc->GetLifetimeMonitor() : nullptr;
}

TnxLocaleDescriptor* TnxSqlCPLike::SubjectLocale(TnxSqlContext* Context) {
  // Fetches the locale again once the cached one is gone. The result can be null.
  if (SimpleExpLocaleDesc && !SimpleExpLocaleDescLifetimeMonitor->IsAlive()) {
    SimpleExpLocaleDesc = FSimpleExp->GetLocaleDesc(Context);
    SimpleExpLocaleDescLifetimeMonitor = SimpleExpLocaleDesc ? SimpleExpLocaleDesc->GetLifetimeMonitor() : nullptr;
  }
  return SimpleExpLocaleDesc;
}

// Constant means the pattern, and the escape operand if there is one, have a static value.
bool TnxSqlCPLike::PatternIsConstant(TnxSqlContext* Context) {
  return FPatternExp->HasStaticValue(Context) == hsvYes &&
         (!FEscapeExp || FEscapeExp->HasStaticValue(Context) == hsvYes);
}

// Returns false, leaving no compiled pattern, when the pattern or escape value is null or empty;
// GetValue then yields NULL.
bool TnxSqlCPLike::Compile(TnxSqlContext* Context) {
  Variant pattern = Variant::null();
  if (FPatternExp) FPatternExp->GetValue(Context, pattern);
  // Without ESCAPE the escape value stays an empty string, which the pattern constructor reads as
  // no escape character.
  Variant escape{nxString()};
  if (FEscapeExp) FEscapeExp->GetValue(Context, escape);
  if (pattern.isNullOrEmpty() || escape.isNullOrEmpty()) return false;
  nxString pb, eb;
  FLikePattern = std::make_unique<TnxSqlLikePattern>(nxSqlValueTextRef(pattern, pb), FIgnoreCase,
                                                     nxSqlValueTextRef(escape, eb), FPatternExp->GetLocaleDesc(Context));
  return true;
}

// Yields NULL for a null subject or a pattern that cannot be compiled; otherwise it yields the
// match result with NOT applied.
void TnxSqlCPLike::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeChecked) CheckType(Context);
  Variant v;
  FSimpleExp->GetValue(Context, v);
  if (v.isNullOrEmpty() || (!FLikePattern && !Compile(Context))) {
    Value = Variant::null();
    SetCachedValue(Context, Value);
    return;
  }
  bool found;
  try {
    // Without IGNORE CASE, trimmed text goes straight to Matches. With IGNORE CASE, the trimmed
    // value goes through Find so that it is upper-cased.
    if (FPadded && v.isString() && !FLikePattern->IgnoreCase()) {
      nxString buffer;
      found = FLikePattern->Matches(likeTrimPadding(nxSqlValueTextRef(v, buffer)));
    } else {
      if (FPadded && v.isString()) v = Variant(nxString(likeTrimPadding(v.toString())));
      found = FLikePattern->Find(v, SubjectLocale(Context));
    }
  } catch (...) {
    // A pattern that varies per row must not outlive a failed evaluation either.
    if (!PatternIsConstant(Context)) FLikePattern.reset();
    throw;
  }
  // A pattern that varies per row is compiled again on the next call from that row's value.
  if (!PatternIsConstant(Context)) FLikePattern.reset();
  // Compared with FNegated, found gives the result: a match under NOT LIKE yields false.
  Value = Variant(found != FNegated);
  SetCachedValue(Context, Value);
}

bool TnxSqlCPLike::RefersTo(const nxString& aTableName) {
  return FSimpleExp->RefersTo(aTableName) ||
         (FEscapeExp && FEscapeExp->RefersTo(aTableName) && FPatternExp->RefersTo(aTableName));
}
bool TnxSqlCPLike::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExp->RefersTo(aTableName, aColumnName) ||
         (FEscapeExp && FEscapeExp->RefersTo(aTableName, aColumnName) &&
          FPatternExp->RefersTo(aTableName, aColumnName));
}
bool TnxSqlCPLike::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExp->RefersToContextVars(Context) || FPatternExp->RefersToContextVars(Context) ||
         (FEscapeExp && FEscapeExp->RefersToContextVars(Context));
}

// Also stores in HasParam whether the pattern contains a parameter. An index is usable only for a
// deterministic, escape-free, parameter-free pattern with a fixed prefix and no "_", such as
// "ab%". For example, "%ab" (pct 0), "ab" (no "%") and "a_%" all need a scan.
bool TnxSqlCPLike::RequiresTableScan(TnxSqlContext* Context) {
  HasParam = HasParameter(FPatternExp.get());
  if (FEscapeExp || HasParam || !FPatternExp->IsDeterministic(Context, false)) return true;
  try {
    Variant v;
    FPatternExp->GetValue(Context, v);
    if (v.isNullOrEmpty()) return true;
    const nxString s = nxSqlValueText(v);
    const std::size_t pct = s.find(kAnyRun);
    return s.find(kAnyOne) != nxString::npos || s.size() < 2 || pct == nxString::npos || pct < 1;
  } catch (const std::exception&) {
    // A pattern that fails to evaluate here falls back to a table scan.
    return true;
  }
}

bool TnxSqlCPLike::Simplify(TnxSqlContext* Context) {
  const bool changed = TnxSqlCPPattern::Simplify(Context);
  // Simplify may have switched on IGNORE CASE, which changes the compiled, upper-cased pattern.
  if (changed) FLikePattern.reset();
  return changed;
}

void TnxSqlCPLike::Unbind() {
  TnxSqlCPPattern::Unbind();
  FLikePattern.reset();
}

// Offers the LIKE as an index relation on its key prefix. For example, 'abc' gives roEQ "abc",
// while 'ab%' and 'ab_c' give roBeginsWith "ab". NOT LIKE gives roNE or roDoesNotBeginWith
// instead.
bool TnxSqlCPLike::IsRelationTo(TnxSqlContext* Context, TnxSqlTableProxy* Table, TnxSqlFieldProxy*& FieldReferenced,
                                TnxSqlRelOp& Op, TnxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                                bool /*RaiseExceptions*/) {
  ArgExpression = nullptr;
  IsNullTest = false;
  bool outer = false;
  TnxSqlFieldProxy* field = nullptr;
  if (!FSimpleExp->IsFieldFrom(Context, Table, field, outer) || !PatternIsConstant(Context)) return false;
  if (!FLikePattern && !Compile(Context)) return false;
  const nxString prefix = FLikePattern->KeyPrefix();
  if (prefix.empty()) return false;
  // The argument expression is built once and owned by this node until Clear.
  if (!FArgExpression) FArgExpression.reset(likeStringExpression(this, prefix));
  const bool exact = FLikePattern->FullMask() && FLikePattern->LeadMask().empty();
  Op = exact ? (FNegated ? roNE : roEQ) : (FNegated ? roDoesNotBeginWith : roBeginsWith);
  FieldReferenced = field;
  ArgExpression = FArgExpression.get();
  // Case-sensitive matching only when IGNORE CASE is off.
  SameCase = !FIgnoreCase;
  return true;
}

// Fails through ErrorNotCompatible unless Source is a TnxSqlCPLike, then replaces all operands
// with clones.
void TnxSqlCPLike::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPLike>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  CopyOperands(*s);
  SetEscapeExp(nxSqlCloneChild(s->FEscapeExp.get(), this));
}
TnxSqlNode* TnxSqlCPLike::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPLike>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPLike::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPLike>(ANode);
  return o && SameOperands(*o) && NodesIdentical(FEscapeExp.get(), o->FEscapeExp.get());
}
// Reads in the order SaveToStream writes: the optional escape, IGNORE CASE, NOT, the pattern, then
// the subject.
void TnxSqlCPLike::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  SetEscapeExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true));
  FIgnoreCase = Stream.ReadBool();
  FNegated = Stream.ReadBool();
  SetPatternExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
  SetSimpleExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlCPLike::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNodeOpt(FEscapeExp.get());
  Stream.WriteBool(FIgnoreCase);
  Stream.WriteBool(FNegated);
  Stream.WriteNode(FPatternExp.get());
  Stream.WriteNode(FSimpleExp.get());
}
nxString TnxSqlCPLike::ToString() const {
  nxString s = FSimpleExp->ToString();
  if (FNegated) s += u" NOT";
  s += u" LIKE " + FPatternExp->ToString();
  if (FEscapeExp) s += u" ESCAPE " + FEscapeExp->ToString();
  if (FIgnoreCase) s += u" IGNORE CASE";
  return s;
}

// =================================================================== SIMILAR TO

TnxSqlCPSimilar::~TnxSqlCPSimilar() { TnxSqlCPSimilar::Clear(); }

// Clearing both operands also drops the cached regular expression.
void TnxSqlCPSimilar::Clear() {
  SetSimpleExp(nullptr);
  SetPatternExp(nullptr);
  FRegEx.reset();
}

void TnxSqlCPSimilar::CheckType(TnxSqlContext* Context) {
  CheckSubjectType(Context, u"The SIMILAR operator cannot be applied to columns of type %s");
}

void TnxSqlCPSimilar::CheckIfStatic(TnxSqlContext* Context) {
  // The regular expression is cached only for a static pattern, so it is dropped whenever the
  // static state is worked out again.
  FRegEx.reset();
  TnxSqlCPPattern::CheckIfStatic(Context);
}

void TnxSqlCPSimilar::Unbind() {
  TnxSqlCPPattern::Unbind();
  FRegEx.reset();
}

// Yields NULL for a null subject or pattern. A static pattern is compiled once and kept in FRegEx;
// any other pattern is compiled for this call alone.
void TnxSqlCPSimilar::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeChecked) CheckType(Context);
  Variant v;
  FSimpleExp->GetValue(Context, v);
  if (v.isNullOrEmpty()) {
    Value = Variant::null();
    SetCachedValue(Context, Value);
    return;
  }
  // Owns a pattern compiled for this call only and frees it when GetValue returns.
  std::unique_ptr<platform::RegEx> rowOnly;
  platform::RegEx* re = FRegEx.get();
  try {
    if (!re) {
      Variant pattern;
      FPatternExp->GetValue(Context, pattern);
      if (pattern.isNullOrEmpty()) {
        Value = Variant::null();
        SetCachedValue(Context, Value);
        return;
      }
      const bool constant = FPatternExp->HasStaticValue(Context) == hsvYes;
      nxString pb;
      // roCompiled is requested only for a pattern that will be kept in FRegEx.
      auto compiled = std::make_unique<platform::RegEx>(
          nxSqlValueTextRef(pattern, pb),
          (FIgnoreCase ? platform::roIgnoreCase : 0u) | (constant ? platform::roCompiled : 0u));
      re = compiled.get();
      (constant ? FRegEx : rowOnly) = std::move(compiled);
    }
    nxString sb;
    std::vector<platform::RegExSpan> groups;
    const bool found = re->Search(nxSqlValueTextRef(v, sb), groups);
    Value = Variant(found != FNegated);
  } catch (const platform::RegExError& e) {
    // Reports the failure as a statement error; likeRegExFailed does not return.
    likeRegExFailed(e);
  }
  SetCachedValue(Context, Value);
}

void TnxSqlCPSimilar::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlCPSimilar>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  CopyOperands(*s);
}
TnxSqlNode* TnxSqlCPSimilar::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlCPSimilar>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlCPSimilar::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlCPSimilar>(ANode);
  return o && SameOperands(*o);
}
void TnxSqlCPSimilar::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FIgnoreCase = Stream.ReadBool();
  FNegated = Stream.ReadBool();
  SetPatternExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
  SetSimpleExp(nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false));
}
void TnxSqlCPSimilar::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(FIgnoreCase);
  Stream.WriteBool(FNegated);
  Stream.WriteNode(FPatternExp.get());
  Stream.WriteNode(FSimpleExp.get());
}
nxString TnxSqlCPSimilar::ToString() const {
  nxString s = FSimpleExp->ToString();
  if (FNegated) s += u" NOT";
  s += u" SIMILAR TO " + FPatternExp->ToString();
  if (FIgnoreCase) s += u" IGNORE CASE";
  return s;
}

// =================================================================== registration

void nxsqlCondExpLikeRegister() {
  RegisterSqlNodeClass(TnxSqlCPLike::staticClassInfo());
  RegisterSqlNodeClass(TnxSqlCPSimilar::staticClassInfo());
}
// Classes are unregistered in the reverse of their registration order.
void nxsqlCondExpLikeUnregister() {
  UnregisterSqlNodeClass(TnxSqlCPSimilar::staticClassInfo());
  UnregisterSqlNodeClass(TnxSqlCPLike::staticClassInfo());
}
