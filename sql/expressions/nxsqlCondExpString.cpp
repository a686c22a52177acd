/*
 * Evaluates the string functions POSITION, SUBSTRING, OVERLAY and TRIM as nodes of the SQL
 * expression tree, each holding its operands as owned child expressions. Each node follows one
 * cycle: GetType or CheckType matches the operands to the types they need and caches the result
 * type, GetValue evaluates the operands per row and caches the answer in the context, and Assign,
 * Clone, Equals and the stream methods copy, compare and persist the operands with their options.
 * OVERLAY derives from SUBSTRING and takes its IsOverlay path, which replaces the selected span
 * instead of returning it. SUBSTRING's SIMILAR TO form keeps a compiled pattern across rows only
 * while the pattern operand is static, and the register pair at the end makes the classes known to
 * the node registry.
 */
#include "nxsqlCondExpString.h"

#include <algorithm>
#include <cmath>

#include "nxsdDataDictionaryItems.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpInt.h"
#include "plDateTime.h"

using platform::Variant;

// Declares the class info of the four nodes; OVERLAY names SUBSTRING as its base, so the SUBSTRING
// methods serve both, told apart by IsOverlay and by class identity.
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfPosition, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfSubString, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfOverlay, TnxSqlsfSubString)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfTrim, TnxSqlSimpleFunc)

namespace {

// The wide character types, on which a length in bytes is twice the count of characters; byte
// positions and lengths are halved before they index such text.
bool strIsWide(TnxFieldType t) { return t == nxtWideChar || t == nxtWideString || t == nxtBlobWideMemo; }

// Failures of the pattern layer surface as SQL errors with its text.
[[noreturn]] void strRegExFailed(const platform::RegExError& e) {
  // Also reached by rethrowing from the catch in SUBSTRING's GetValue, so the error raised there
  // for a missing group reaches the caller as an SQL exception as well.
  throw EnxInternalSQLException(platform::fromUtf8(e.what()));
}

// Accepts only 0 through aMax, so aMax must be the enumeration's last value; a negative value or
// one above aMax is reported through Stream.Corrupt with aWhat instead of being cast into an enum
// value with no name.
std::int32_t strReadEnum(TnxSqlPSMReader& Stream, std::int32_t aMax, const char16_t* aWhat) {
  const std::int32_t v = Stream.ReadInt();
  if (v < 0 || v > aMax) Stream.Corrupt(aWhat);
  return v;
}

}  // namespace

// =================================================================== POSITION

TnxSqlsfPosition::~TnxSqlsfPosition() { TnxSqlsfPosition::Clear(); }
void TnxSqlsfPosition::SetArg1(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg1, aExp); }
void TnxSqlsfPosition::SetArg2(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg2, aExp); }
// The destructor, Assign and LoadFromStream all begin here, so a node is rebuilt from nothing each
// time and never keeps a stale operand or type.
void TnxSqlsfPosition::Clear() {
  SetArg1(nullptr);
  SetArg2(nullptr);
  TypeKnown = false;
}

// The result is always a 32-bit integer, but the operands are matched to a string type only on the
// first call, which is where a non-string operand is refused.
TnxFieldType TnxSqlsfPosition::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) {
    FArg1->MatchType(Context, nxtShortString);
    FArg2->MatchType(Context, nxtShortString);
    FType = nxtInt32;
    TypeKnown = true;
  }
  return FType;
}
// POSITION can only take the place of a 32-bit integer; any other expected type is a mismatch.
void TnxSqlsfPosition::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  if (ExpectedType != nxtInt32) ErrorTypeMismatch(nxString());
}

void TnxSqlsfPosition::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  GetType(Context);
  Variant needle, text;
  FArg1->GetValue(Context, needle);
  FArg2->GetValue(Context, text);
  // The dialect answers "not found" (0) for a NULL needle or string, not NULL.
  if (needle.isNullOrEmpty() || text.isNullOrEmpty()) {
    Value = Variant(int(0));
  } else {
    nxString b1, b2;
    const nxString& n = nxSqlValueTextRef(needle, b1);
    // An empty needle answers 1 without searching, as the empty string occurs at the start of any
    // text.
    std::int32_t p = n.empty() ? 1 : nxSqlFindSubstring(n, nxSqlValueTextRef(text, b2));
    // With the result counted in bytes over a wide string each character counts two: a match at
    // character 3 reports 6, and not found stays 0.
    if (FResultUnit == clruBytes && FArg2->GetType(Context) == nxtWideString) p *= 2;
    Value = Variant(int(p));
  }
  SetCachedValue(Context, Value);
}

bool TnxSqlsfPosition::IsDeterministic(TnxSqlContext* C, bool W) {
  return FArg1->IsDeterministic(C, W) && FArg2->IsDeterministic(C, W);
}
bool TnxSqlsfPosition::DependsOn(TnxSqlContext* C, TnxSqlTableProxy* T) {
  return FArg1->DependsOn(C, T) || FArg2->DependsOn(C, T);
}
bool TnxSqlsfPosition::RefersTo(const nxString& T) { return FArg1->RefersTo(T) || FArg2->RefersTo(T); }
bool TnxSqlsfPosition::RefersTo2(const nxString& T, const nxString& C) {
  return FArg1->RefersTo(T, C) || FArg2->RefersTo(T, C);
}
bool TnxSqlsfPosition::RefersToContextVars(TnxSqlContext* C) {
  return FArg1->RefersToContextVars(C) || FArg2->RefersToContextVars(C);
}
// Each call makes at most one change: the text operand is only tried once the needle reports none.
bool TnxSqlsfPosition::Simplify(TnxSqlContext* C) { return FArg1->Simplify(C) || FArg2->Simplify(C); }
// Resets TypeKnown so the operands are matched again after rebinding.
void TnxSqlsfPosition::Unbind() {
  FArg1->Unbind();
  FArg2->Unbind();
  TypeKnown = false;
}
// Combines the static levels of both operands into the node's own.
void TnxSqlsfPosition::CheckIfStatic(TnxSqlContext* Context) {
  TnxSqlStaticFold f;
  f.Add(FArg1, Context);
  f.Add(FArg2, Context);
  senHasStaticValue = f.Level;
}
// A source of another class goes to ErrorNotCompatible; otherwise both operands are deep-copied
// under this node, and FResultUnit is copied so a clone reports positions in the same unit.
void TnxSqlsfPosition::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfPosition>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FArg1 = nxSqlCloneChild(s->FArg1, this);
  FArg2 = nxSqlCloneChild(s->FArg2, this);
  FResultUnit = s->FResultUnit;
}
TnxSqlNode* TnxSqlsfPosition::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfPosition>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlsfPosition::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfPosition>(ANode);
  return o && NodesIdentical(FArg1, o->FArg1) && NodesIdentical(FArg2, o->FArg2);
}
// Reads the needle, then the text (stored as optional but required here), then the unit, in the
// order SaveToStream writes them.
void TnxSqlsfPosition::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FArg1 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false);
  FArg2 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true);
  if (!FArg2) Stream.Corrupt(u"POSITION without a text to search");
  FResultUnit = TnxSqlCharLenResultUnit(strReadEnum(Stream, clruBytes, u"length unit out of range"));
}
void TnxSqlsfPosition::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FArg1);
  Stream.WriteNodeOpt(FArg2);
  Stream.WriteInt(FResultUnit);
}
nxString TnxSqlsfPosition::ToString() const {
  return u" POSITION(" + FArg1->ToString() + u" IN " + FArg2->ToString() + u")";
}
// Visits this node before its operands, needle first.
void TnxSqlsfPosition::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  FArg1->Traverse(Callback, UserData, IncludeNested);
  FArg2->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== SUBSTRING and OVERLAY

TnxSqlsfSubString::~TnxSqlsfSubString() { TnxSqlsfSubString::Clear(); }
void TnxSqlsfSubString::SetArg1(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg1, aExp); }
void TnxSqlsfSubString::SetArg2(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg2, aExp); }
void TnxSqlsfSubString::SetArg3(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg3, aExp); }
void TnxSqlsfSubString::SetArgPlacing(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArgPlacing, aExp); }

// Forgets the compiled pattern and the cached group; both are valid only while the operands and
// their static level stay as they were, so every place that changes those calls this.
void TnxSqlsfSubString::DropPattern() {
  RegEx.reset();
  CachedGroup = Variant();
}

// Restores each option to its default as well: character units, counting from the left, a FOR
// length, no pattern and no date part.
void TnxSqlsfSubString::Clear() {
  DropPattern();
  SetArg1(nullptr);
  SetArg2(nullptr);
  SetArg3(nullptr);
  SetArgPlacing(nullptr);
  FPositionUnits = clruCharCount;
  FFromDirection = dirLeft;
  FArg2IsSimilar = false;
  FArg3IsTo = false;
  FArg3Direction = dirLeft;
  FSimilarIgnoreCase = false;
  FDateTimeComponent = iUnspec;
  TypeKnown = false;
}

// With a date part the text operand must be a date (year, month, day) or a time (hour, minute,
// second) and the placing a number, fractional only for seconds; otherwise the text and placing
// are strings, and the start and length integers unless SIMILAR TO makes the second a pattern. The
// result takes the text operand's type.
void TnxSqlsfSubString::CheckType(TnxSqlContext* Context) {
  if (FDateTimeComponent != iUnspec) {
    const bool datePart = FDateTimeComponent == iYear || FDateTimeComponent == iMonth || FDateTimeComponent == iDay;
    FArg1->MatchType(Context, datePart ? nxtDate : nxtTime);
    if (FArgPlacing) FArgPlacing->MatchType(Context, FDateTimeComponent == iSecond ? nxtDouble : nxtInt32);
  } else {
    FArg1->MatchType(Context, nxtShortString);
    if (FArg2) FArg2->MatchType(Context, FArg2IsSimilar ? nxtShortString : nxtInt32);
    // Under SIMILAR TO a string third operand names a group, any other numbers it.
    if (FArg3)
      FArg3->MatchType(Context,
                       FArg2IsSimilar && nxSqlIsStringType(FArg3->GetType(Context)) ? nxtShortString : nxtInt32);
    if (FArgPlacing) FArgPlacing->MatchType(Context, nxtShortString);
  }
  FType = FArg1->GetType(Context);
  TypeKnown = true;
}

TnxFieldType TnxSqlsfSubString::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FType;
}
std::int32_t TnxSqlsfSubString::GetSize(TnxSqlContext* Context) { return FArg1->GetSize(Context); }
TnxLocaleDescriptor* TnxSqlsfSubString::GetLocaleDesc(TnxSqlContext* Context) { return FArg1->GetLocaleDesc(Context); }

// With a date part the node yields a date or time and may stand where that kind or a date-time is
// expected; otherwise only where a string or blob is.
void TnxSqlsfSubString::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  bool ok;
  switch (FDateTimeComponent) {
    case iYear: case iMonth: case iDay: ok = ExpectedType == nxtDate || ExpectedType == nxtDateTime; break;
    case iHour: case iMinute: case iSecond: ok = ExpectedType == nxtTime || ExpectedType == nxtDateTime; break;
    default: ok = nxSqlIsStringOrBlobType(ExpectedType);
  }
  if (!ok) ErrorTypeMismatch(nxString());
}

// Decodes the date, replaces one component with the placing value and encodes again, so a date the
// encoding refuses surfaces as its error.
Variant TnxSqlsfSubString::OverlayDatePart(const Variant& aDate, const Variant& aPart) const {
  const platform::DateTime d = aDate.toDateTime();
  int y, m, day, h, mi, s, ms;
  platform::decodeDateTime(d, y, m, day, h, mi, s, ms);
  if (FDateTimeComponent == iSecond) {
    const double r = aPart.toDouble();
    // A second outside 0..59 is left for the encoding to refuse.
    if (!(r >= 0 && r < 60)) {
      s = 60;
      ms = 0;
    } else {
      s = int(std::trunc(r));
      // The fraction becomes milliseconds; the small nudge keeps a binary fraction just under a
      // whole millisecond from losing it: 12.345 leaves 0.34499999999999886, times 1000 is
      // 344.999..., which truncates to 345 only with the nudge.
      ms = std::min(999, int(std::trunc((r - std::trunc(r)) * 1000 + 1e-9)));
    }
  } else {
    const int n = aPart.toInt32();
    switch (FDateTimeComponent) {
      case iYear:
        // A 29 February moved into a year that is not a leap year becomes 28 February: 2024-02-29
        // with year 2023 gives 2023-02-28.
        if (m == 2 && day == 29 && !platform::isLeapYear(n)) day = 28;
        y = n;
        break;
      case iMonth: {
        // Month 13 has no days; the encoding below then refuses it.
        const int last = platform::daysInMonth(y, n);
        // Clamps the day to the new month's length: 31 January with month 4 gives 30 April.
        day = std::min(day, last > 0 ? last : day);
        m = n;
        break;
      }
      case iDay: day = n; break;
      case iHour: h = n; break;
      case iMinute: mi = n; break;
      default: break;
    }
  }
  return Variant::fromDate(platform::encodeDateTime(y, m, day, h, mi, s, ms));
}

// Takes or replaces the 1-based inclusive span aStart..aEnd, clipped to the text. For "abcdef",
// 2..4 gives "bcd", and as OVERLAY with "XY" gives "aXYef". A span empty after clipping yields the
// empty string, while OVERLAY then inserts the replacement at the start, or appends it when the
// start lies past the end.
Variant TnxSqlsfSubString::Span(const nxString& aText, std::int64_t aStart, std::int64_t aEnd,
                                const nxString& aReplacement) const {
  const std::int64_t L = std::int64_t(aText.size());
  const std::int64_t start = std::max<std::int64_t>(aStart, 1);
  const std::int64_t end = std::min(aEnd, L);
  const std::int64_t count = end - start + 1;
  if (!IsOverlay()) {
    if (count <= 0) return Variant(nxString());
    return Variant(aText.substr(std::size_t(start - 1), std::size_t(count)));
  }
  const std::size_t head = std::size_t(std::min(start - 1, L));
  const std::size_t tail = std::size_t(std::min(start - 1 + std::max<std::int64_t>(count, 0), L));
  return Variant(aText.substr(0, head) + aReplacement + aText.substr(tail));
}

void TnxSqlsfSubString::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeKnown) CheckType(Context);
  Variant first;
  FArg1->GetValue(Context, first);
  Variant replacement;
  // The replacement is evaluated only for a non-NULL text; a NULL text, or for OVERLAY a NULL
  // replacement, makes the whole result NULL.
  if (!first.isNullOrEmpty() && IsOverlay() && FArgPlacing) FArgPlacing->GetValue(Context, replacement);
  if (first.isNullOrEmpty() || (IsOverlay() && replacement.isNullOrEmpty())) {
    Value = Variant::null();
    SetCachedValue(Context, Value);
    return;
  }
  // The date part form uses no start or length: the placing value replaces that component.
  if (FDateTimeComponent != iUnspec) {
    Value = OverlayDatePart(first, replacement);
    SetCachedValue(Context, Value);
    return;
  }
  // For plain SUBSTRING the replacement stays empty and Span ignores it.
  const nxString repl = IsOverlay() ? nxSqlValueText(replacement) : nxString();
  if (FArg2IsSimilar) {
    try {
      platform::RegEx* re = RegEx.get();
      std::unique_ptr<platform::RegEx> once;
      if (!re) {
        Variant pattern;
        FArg2->GetValue(Context, pattern);
        if (pattern.isNullOrEmpty()) {
          Value = Variant::null();
          SetCachedValue(Context, Value);
          return;
        }
        // The compiled pattern is kept in RegEx only for a static pattern operand; a varying
        // pattern is compiled per row into once and freed when the call ends.
        const bool isStatic = FArg2->HasStaticValue(Context) == hsvYes;
        const platform::RegExOptions options =
            (FSimilarIgnoreCase ? platform::roIgnoreCase : 0u) | (isStatic ? platform::roCompiled : 0u);
        once = std::make_unique<platform::RegEx>(nxSqlValueText(pattern), options);
        re = once.get();
        if (isStatic) RegEx = std::move(once);
      }
      std::int32_t group = 0;
      if (FArg3) {
        // CachedGroup stays empty until a static group operand has been evaluated once; a
        // non-static group is evaluated on every row.
        Variant g = CachedGroup;
        if (g.isEmpty()) {
          FArg3->GetValue(Context, g);
          if (g.isNullOrEmpty()) {
            Value = Variant::null();
            SetCachedValue(Context, Value);
            return;
          }
          if (FArg3->HasStaticValue(Context) == hsvYes) CachedGroup = g;
        }
        // A string group is looked up by name, anything else taken as a number; group 0 is the
        // whole match, and a number past GroupCount raises a pattern error that the catch below
        // turns into an SQL error.
        group = g.isString() ? re->GroupNumber(platform::varToStr(g)) : g.toInt32();
        if (group < 0 || group > re->GroupCount())
          throw platform::RegExError("Regular expression \"" + platform::toUtf8(re->Pattern()) + "\" has no group " +
                                     std::to_string(group));
      }
      nxString buffer;
      const nxString& text = nxSqlValueTextRef(first, buffer);
      std::vector<platform::RegExSpan> groups;
      if (!re->Search(text, groups) || groups[std::size_t(group)].Start < 0) {
        // No match, or a group that took no part: the text unchanged.
        Value = Variant(text);
      } else {
        const platform::RegExSpan& g = groups[std::size_t(group)];
        // Converts the group's 0-based start and length to Span's 1-based inclusive bounds: a
        // match at 2 of length 3 covers positions 3..5.
        Value = Span(text, std::int64_t(g.Start) + 1, std::int64_t(g.Start) + g.Length, repl);
      }
    } catch (const platform::RegExError& e) {
      strRegExFailed(e);
    }
    SetCachedValue(Context, Value);
    return;
  }

  Variant v;
  FArg2->GetValue(Context, v);
  if (v.isNullOrEmpty()) {
    Value = Variant::null();
    SetCachedValue(Context, Value);
    return;
  }
  std::int64_t start = v.toInt64();
  // Without a length, SUBSTRING runs to the end, as the 32-bit maximum exceeds any text, and
  // OVERLAY replaces as many characters as the replacement has.
  std::int64_t n = IsOverlay() ? std::int64_t(repl.size()) : 2147483647;
  if (FArg3) {
    FArg3->GetValue(Context, v);
    if (v.isNullOrEmpty()) {
      Value = Variant::null();
      SetCachedValue(Context, Value);
      return;
    }
    n = v.toInt64();
  }
  // Positions beyond any text's length change no span; bounding them keeps
  // the arithmetic below inside 64 bits.
  start = std::clamp<std::int64_t>(start, -(std::int64_t(1) << 40), std::int64_t(1) << 40);
  n = std::clamp<std::int64_t>(n, -(std::int64_t(1) << 40), std::int64_t(1) << 40);
  // Byte positions over wide text are halved to characters, truncating toward zero: byte start 5
  // becomes character 2.
  if (FPositionUnits == clruBytes && strIsWide(FArg1->GetType(Context))) {
    start /= 2;
    n /= 2;
  }
  nxString buffer;
  const nxString& s = nxSqlValueTextRef(first, buffer);
  const std::int64_t L = std::int64_t(s.size());
  // FROM RIGHT counts from the end: with 6 characters, FROM RIGHT 2 starts at 5.
  if (FFromDirection == dirRight) start = L - start + 1;
  std::int64_t end;
  if (!FArg3IsTo) {
    // A FOR RIGHT length ends at the start and reaches back: start 5 FOR RIGHT 3 spans 3..5.
    if (FArg3Direction == dirRight) {
      end = start;
      start = start - n + 1;
    } else {
      end = start + n - 1;
    }
  } else {
    // A TO bound is an end position, counted from the right when RIGHT: with 6 characters, TO
    // RIGHT 2 ends at 5.
    end = FArg3Direction == dirRight ? L - n + 1 : n;
  }
  Value = Span(s, start, end, repl);
  SetCachedValue(Context, Value);
}

// Every present operand must be deterministic; absent optional operands don't count.
bool TnxSqlsfSubString::IsDeterministic(TnxSqlContext* C, bool W) {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e && !e->IsDeterministic(C, W)) return false;
  return true;
}
bool TnxSqlsfSubString::DependsOn(TnxSqlContext* C, TnxSqlTableProxy* T) {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e && e->DependsOn(C, T)) return true;
  return false;
}
bool TnxSqlsfSubString::RefersTo(const nxString& T) {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e && e->RefersTo(T)) return true;
  return false;
}
bool TnxSqlsfSubString::RefersTo2(const nxString& T, const nxString& Col) {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e && e->RefersTo(T, Col)) return true;
  return false;
}
bool TnxSqlsfSubString::RefersToContextVars(TnxSqlContext* C) {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e && e->RefersToContextVars(C)) return true;
  return false;
}
// Stops at the first operand that rewrites, so each call makes at most one change.
bool TnxSqlsfSubString::Simplify(TnxSqlContext* C) {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e && e->Simplify(C)) return true;
  return false;
}
void TnxSqlsfSubString::Unbind() {
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing})
    if (e) e->Unbind();
  DropPattern();
  TypeKnown = false;
}
// The operands' static level decides whether GetValue may keep a compiled pattern or group, so
// both caches are dropped whenever the level is recomputed.
void TnxSqlsfSubString::CheckIfStatic(TnxSqlContext* Context) {
  TnxSqlStaticFold f;
  for (TnxSqlSimpleExpression* e : {FArg1, FArg2, FArg3, FArgPlacing}) f.Add(e, Context);
  senHasStaticValue = f.Level;
  DropPattern();
}

// The lowest stream layout that can hold the options in use: 3 with SIMILAR TO, 2 when a direction
// is RIGHT or a TO bound is used, else 1; SaveToStream writes the extra fields by it.
std::int32_t TnxSqlsfSubString::GetVersion() const {
  if (FArg2IsSimilar) return 3;
  if (FFromDirection == dirRight || FArg3IsTo || FArg3Direction == dirRight) return 2;
  return 1;
}

void TnxSqlsfSubString::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfSubString>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FArg1 = nxSqlCloneChild(s->FArg1, this);
  FArg2 = nxSqlCloneChild(s->FArg2, this);
  FArg3 = nxSqlCloneChild(s->FArg3, this);
  FArgPlacing = nxSqlCloneChild(s->FArgPlacing, this);
  FPositionUnits = s->FPositionUnits;
  FFromDirection = s->FFromDirection;
  FArg2IsSimilar = s->FArg2IsSimilar;
  FArg3IsTo = s->FArg3IsTo;
  FArg3Direction = s->FArg3Direction;
  FSimilarIgnoreCase = s->FSimilarIgnoreCase;
  FDateTimeComponent = s->FDateTimeComponent;
}
// Creates by the runtime class, so a clone of an OVERLAY node stays an OVERLAY.
TnxSqlNode* TnxSqlsfSubString::Clone(TnxSqlNode* AParent) const {
  auto* n = static_cast<TnxSqlsfSubString*>(CreateOfClass(classInfo(), AParent));
  n->Assign(*this);
  return n;
}
// The class identity check keeps a SUBSTRING from equalling an OVERLAY with the same operands and
// options.
bool TnxSqlsfSubString::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfSubString>(ANode);
  return o && &o->classInfo() == &classInfo() && NodesIdentical(FArg1, o->FArg1) && NodesIdentical(FArg2, o->FArg2) &&
         NodesIdentical(FArg3, o->FArg3) && NodesIdentical(FArgPlacing, o->FArgPlacing) &&
         FPositionUnits == o->FPositionUnits && FFromDirection == o->FFromDirection &&
         FArg2IsSimilar == o->FArg2IsSimilar && FArg3IsTo == o->FArg3IsTo && FArg3Direction == o->FArg3Direction &&
         FSimilarIgnoreCase == o->FSimilarIgnoreCase && FDateTimeComponent == o->FDateTimeComponent;
}

// Writes in the order LoadFromStream reads: text, then for OVERLAY the placing and date part (and
// nothing more when a date part is set), then start, optional third operand, unit, and the fields
// of layouts 2 and 3.
void TnxSqlsfSubString::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FArg1);
  if (IsOverlay()) {
    Stream.WriteNode(FArgPlacing);
    Stream.WriteInt(FDateTimeComponent);
    if (FDateTimeComponent != iUnspec) return;
  }
  Stream.WriteNode(FArg2);
  Stream.WriteNodeOpt(FArg3);
  Stream.WriteInt(FPositionUnits);
  const std::int32_t version = GetVersion();
  if (version >= 2) {
    Stream.WriteInt(FFromDirection);
    Stream.WriteBool(FArg3IsTo);
    Stream.WriteInt(FArg3Direction);
  }
  if (version >= 3) {
    Stream.WriteBool(FArg2IsSimilar);
    Stream.WriteBool(FSimilarIgnoreCase);
  }
}

// Takes the layout version from the stream and refuses one outside 1 to 3; fields an older layout
// lacks keep the defaults set by Clear.
void TnxSqlsfSubString::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t version = Stream.Version();
  if (version < 1 || version > 3) Stream.Corrupt(u"unknown SUBSTRING version");
  FArg1 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false);
  if (IsOverlay()) {
    FArgPlacing = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false);
    FDateTimeComponent = TnxSqlIntervalDef(strReadEnum(Stream, iSecond, u"date part out of range"));
    if (FDateTimeComponent != iUnspec) return;
  }
  FArg2 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false);
  FArg3 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true);
  FPositionUnits = TnxSqlCharLenResultUnit(strReadEnum(Stream, clruBytes, u"length unit out of range"));
  if (version >= 2) {
    FFromDirection = TnxSqlDirection(strReadEnum(Stream, dirRight, u"direction out of range"));
    FArg3IsTo = Stream.ReadBool();
    FArg3Direction = TnxSqlDirection(strReadEnum(Stream, dirRight, u"direction out of range"));
  }
  if (version >= 3) {
    FArg2IsSimilar = Stream.ReadBool();
    FSimilarIgnoreCase = Stream.ReadBool();
  }
}

// Writes the form back as SQL: the date part, the SIMILAR TO pattern with its options, or FROM
// with FOR or TO and RIGHT where set; the third operand's direction is named only when it differs
// from the FROM direction.
nxString TnxSqlsfSubString::ToString() const {
  nxString s = IsOverlay() ? u" OVERLAY(" + FArg1->ToString() + u" PLACING " + FArgPlacing->ToString()
                           : u" SUBSTRING(" + FArg1->ToString();
  if (FDateTimeComponent != iUnspec) {
    s += nxString(u" IN ") + nxSqlIntervalDefText(FDateTimeComponent);
  } else if (FArg2IsSimilar) {
    s += u" SIMILAR TO " + FArg2->ToString();
    if (FSimilarIgnoreCase) s += u" IGNORE CASE ";
    if (FArg3) s += u" GROUP " + FArg3->ToString();
  } else {
    s += u" FROM ";
    if (FFromDirection == dirRight) s += u"RIGHT ";
    s += FArg2->ToString();
    if (FArg3) {
      s += FArg3IsTo ? u" TO " : u" FOR ";
      if (FArg3Direction != FFromDirection) s += FArg3Direction == dirRight ? u"RIGHT " : u"LEFT ";
      s += FArg3->ToString();
    }
  }
  return s + u")";
}

// Visits the operands in the order they appear in the SQL text, skipping absent ones.
void TnxSqlsfSubString::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlSimpleExpression* e : {FArg1, FArgPlacing, FArg2, FArg3})
    if (e) e->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== TRIM

TnxSqlsfTrim::~TnxSqlsfTrim() { TnxSqlsfTrim::Clear(); }
void TnxSqlsfTrim::SetArg1(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg1, aExp); }
void TnxSqlsfTrim::SetArg2(TnxSqlSimpleExpression* aExp) { nxSqlReplaceChild(FArg2, aExp); }
void TnxSqlsfTrim::Clear() {
  SetArg1(nullptr);
  SetArg2(nullptr);
  TypeKnown = false;
}

// With two operands the first is the trim character and must be a CHAR, or a string whose value,
// evaluated here at type-check time, has exactly one character; with one operand that operand is
// the text. The result takes the text's type.
void TnxSqlsfTrim::CheckType(TnxSqlContext* Context) {
  if (!FArg1 && !FArg2) ErrorTypeMismatch(u" in Trim. There is no string to trim!");
  if (FArg1) FArg1->MatchType(Context, nxtShortString);
  if (FArg2) {
    FArg2->MatchType(Context, nxtShortString);
    if (FArg1) {
      const TnxFieldType t = FArg1->GetType(Context);
      bool ok = t == nxtChar || t == nxtWideChar;
      if (!ok && (t == nxtNullString || t == nxtWideString)) {
        Variant c;
        FArg1->GetValue(Context, c);
        ok = !c.isNullOrEmpty() && nxSqlValueText(c).size() == 1;
      }
      if (!ok) ErrorTypeMismatch(u" in Trim. First parameter character must be of type CHAR or a string of length 1!");
    }
  }
  FType = (FArg2 ? FArg2 : FArg1)->GetType(Context);
  TypeKnown = true;
}

TnxFieldType TnxSqlsfTrim::GetType(TnxSqlContext* Context) {
  if (!TypeKnown) CheckType(Context);
  return FType;
}
// Size, like type, comes from the trimmed text: the second operand when present, else the first.
std::int32_t TnxSqlsfTrim::GetSize(TnxSqlContext* Context) { return (FArg2 ? FArg2 : FArg1)->GetSize(Context); }

TnxLocaleDescriptor* TnxSqlsfTrim::GetLocaleDesc(TnxSqlContext* Context) {
  // A literal trim character has no collation of its own: the trimmed text's
  // locale then rules (so a stored TRIM(LEADING FROM s) keeps s's locale).
  if (FArg1 && !(FArg2 && FArg1->IsLiteral())) return FArg1->GetLocaleDesc(Context);
  return FArg2->GetLocaleDesc(Context);
}

void TnxSqlsfTrim::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  if (!nxSqlIsStringOrBlobType(ExpectedType)) ErrorTypeMismatch(nxString());
}

void TnxSqlsfTrim::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  if (!TypeKnown) CheckType(Context);
  Variant v;
  nxString text;
  // A space is trimmed when only the text operand is given.
  nxString trimChar(1, u' ');
  bool isNull = false;
  if (FArg1) {
    FArg1->GetValue(Context, v);
    isNull = v.isNullOrEmpty();
    if (!isNull && FArg2) {
      // An empty trim character trims nothing.
      trimChar = nxSqlValueText(v).substr(0, 1);
      FArg2->GetValue(Context, v);
      // TRIM(c FROM NULL) is the empty string in this dialect.
      if (v.isNullOrEmpty()) v = Variant(nxString());
    }
  } else {
    FArg2->GetValue(Context, v);
    isNull = v.isNullOrEmpty();
  }
  if (isNull) {
    Value = Variant::null();
  } else {
    const nxString& t = nxSqlValueTextRef(v, text);
    std::size_t b = 0, e = t.size();
    // Strips the character from the front unless TRAILING and from the back unless LEADING:
    // "xxabx" trimmed of 'x' on both sides gives "ab".
    if (!trimChar.empty()) {
      const char16_t c = trimChar[0];
      if (FLTB != ltbTrailing)
        while (b < e && t[b] == c) ++b;
      if (FLTB != ltbLeading)
        while (e > b && t[e - 1] == c) --e;
    }
    Value = Variant(t.substr(b, e - b));
  }
  SetCachedValue(Context, Value);
}

bool TnxSqlsfTrim::IsDeterministic(TnxSqlContext* C, bool W) {
  return (!FArg1 || FArg1->IsDeterministic(C, W)) && (!FArg2 || FArg2->IsDeterministic(C, W));
}
// Aggregate when any present operand is; with no operand at all it is false.
bool TnxSqlsfTrim::IsAggregate(bool Strict) {
  if (FArg1 && FArg2) return FArg1->IsAggregate(Strict) || FArg2->IsAggregate(Strict);
  return (FArg1 ? FArg1 : FArg2) && (FArg1 ? FArg1 : FArg2)->IsAggregate(Strict);
}
bool TnxSqlsfTrim::DependsOn(TnxSqlContext* C, TnxSqlTableProxy* T) {
  return (FArg1 && FArg1->DependsOn(C, T)) || (FArg2 && FArg2->DependsOn(C, T));
}
bool TnxSqlsfTrim::RefersTo(const nxString& T) { return (FArg1 && FArg1->RefersTo(T)) || (FArg2 && FArg2->RefersTo(T)); }
bool TnxSqlsfTrim::RefersTo2(const nxString& T, const nxString& C) {
  return (FArg1 && FArg1->RefersTo(T, C)) || (FArg2 && FArg2->RefersTo(T, C));
}
bool TnxSqlsfTrim::RefersToContextVars(TnxSqlContext* C) {
  return (FArg1 && FArg1->RefersToContextVars(C)) || (FArg2 && FArg2->RefersToContextVars(C));
}
bool TnxSqlsfTrim::Simplify(TnxSqlContext* C) { return (FArg1 && FArg1->Simplify(C)) || (FArg2 && FArg2->Simplify(C)); }
void TnxSqlsfTrim::Unbind() {
  if (FArg1) FArg1->Unbind();
  if (FArg2) FArg2->Unbind();
  TypeKnown = false;
}
void TnxSqlsfTrim::CheckIfStatic(TnxSqlContext* Context) {
  TnxSqlStaticFold f;
  f.Add(FArg1, Context);
  f.Add(FArg2, Context);
  senHasStaticValue = f.Level;
}
void TnxSqlsfTrim::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxSqlsfTrim>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  FArg1 = nxSqlCloneChild(s->FArg1, this);
  FArg2 = nxSqlCloneChild(s->FArg2, this);
  FLTB = s->FLTB;
}
TnxSqlNode* TnxSqlsfTrim::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfTrim>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxSqlsfTrim::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfTrim>(ANode);
  return o && NodesIdentical(FArg1, o->FArg1) && NodesIdentical(FArg2, o->FArg2);
}

void TnxSqlsfTrim::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  FArg1 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, false);
  FArg2 = nxSqlReadNodeAs<TnxSqlSimpleExpression>(Stream, this, true);
  FLTB = TnxSqlLTB(strReadEnum(Stream, ltbTrailing, u"TRIM side out of range"));
}

// A first operand is always written, as LoadFromStream reads it as required; the temporary space
// literal is owned by blank and freed after writing.
void TnxSqlsfTrim::SaveToStream(TnxSqlPSMWriter& Stream) const {
  if (FArg1) {
    Stream.WriteNode(FArg1);
  } else {
    // The stream needs a first operand: TRIM(side FROM s) is TRIM(side ' ' FROM s).
    auto* self = const_cast<TnxSqlsfTrim*>(this);
    TnxOwned<TnxSqlSimpleExpression> blank(platform::create<TnxSqlSimpleExpression>(self));
    auto* term = platform::create<TnxSqlTerm>(blank.get());
    blank->AddTerm(term);
    auto* fac = platform::create<TnxSqlFacLit>(term);
    term->AddFactor(fac);
    auto* lit = platform::create<TnxSQLStringLiteral>(fac);
    lit->SetValueStr(u" ");
    fac->SetLiteral(lit);
    Stream.WriteNode(blank.get());
  }
  Stream.WriteNodeOpt(FArg2);
  Stream.WriteInt(FLTB);
}

// Always names the side, BOTH included, before the operands.
nxString TnxSqlsfTrim::ToString() const {
  nxString s = u" TRIM(";
  s += FLTB == ltbLeading ? u"LEADING" : FLTB == ltbTrailing ? u"TRAILING" : u"BOTH";
  s += u" ";
  if (FArg1) s += FArg1->ToString();
  if (FArg2) s += u" FROM " + FArg2->ToString();
  return s + u")";
}

void TnxSqlsfTrim::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FArg1) FArg1->Traverse(Callback, UserData, IncludeNested);
  if (FArg2) FArg2->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== registration

namespace {
// A null-terminated list of the four class infos, built once on first use; both register functions
// walk it up to the null.
const platform::ClassInfo* const* stringClasses() {
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlsfPosition::staticClassInfo(), &TnxSqlsfSubString::staticClassInfo(),
      &TnxSqlsfOverlay::staticClassInfo(), &TnxSqlsfTrim::staticClassInfo(), nullptr};
  return classes;
}
}  // namespace

// Registers each listed class; the unregister function below walks the same list to undo it.
void nxsqlCondExpStringRegister() {
  for (const platform::ClassInfo* const* c = stringClasses(); *c; ++c) RegisterSqlNodeClass(**c);
}
void nxsqlCondExpStringUnregister() {
  for (const platform::ClassInfo* const* c = stringClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
