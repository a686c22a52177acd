/*
 * Implements the date nodes: DATE and ISODATE constructors built from a list of date parts,
 * EXTRACT of one part from a date-time, and the argument-free SYSTEM_ROW# node. In a constructor
 * part 0 is the DEFAULT part, and parts 1 onward give the year, a unit chosen by part 2's kind,
 * and further units down to a day and an optional weekday; a missing part, or a part whose
 * overflow rule is left at default, falls back to part 0. GetValue runs a TDateEvaluation that
 * reads each part, applies its RESTRICT or CASCADE rule or refuses the value, carries overflow
 * into the next higher unit and turns the outcome into a day number limited to years 1 to 9999.
 * nxSqlDatePartOf is the shared decoder used by EXTRACT, by parts that extract from a date-time
 * and by parts relative to the start time.
 */
#include "nxsqlCondExpDate.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpCalendar.h"
#include "plDateTime.h"

using platform::Variant;

NX_SQL_NODE_CLASS_IMPL(TnxSqlDateFieldValue, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfDate, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfISODate, TnxSqlsfDate)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfExtract, TnxSqlSimpleFunc)
NX_SQL_NODE_CLASS_IMPL(TnxSqlsfSystemRow, TnxSqlSimpleFunc)

namespace {

nxString dateNumberText(std::int64_t aValue) { return platform::fromUtf8(std::to_string(aValue)); }

// Strips only U+0020 spaces from both ends; a text of spaces alone gives an empty string.
nxString dateTrimmed(const nxString& aText) {
  std::size_t b = 0, e = aText.size();
  while (b < e && aText[b] == u' ') ++b;
  while (e > b && aText[e - 1] == u' ') --e;
  return aText.substr(b, e - b);
}

// Raises a statement error of the form "Invalid value for " plus the part's text, ": " and the
// number.
[[noreturn]] void dateInvalidValue(TnxSqlExtractDef aKind, std::int64_t aValue) {
  nxString m = u"Invalid value for ";
  m += nxSqlExtractDefText(aKind);
  m += u": ";
  m += dateNumberText(aValue);
  TnxSqlNode::StatementError(m);
}

[[noreturn]] void dateUnexpectedParameter(TnxSqlExtractDef aKind) {
  nxString m = u"Unexpected parameter type: ";
  m += nxSqlExtractDefText(aKind);
  TnxSqlNode::StatementError(m);
}

// Years outside 1 to 9999 are refused, reported as ISOYEAR or YEAR depending on the constructor.
void dateCheckYear(std::int64_t aYear, bool aIso) {
  if (aYear < 1 || aYear > 9999) dateInvalidValue(aIso ? edISOYear : edYear, aYear);
}

// The result of a constructor, refused outside 0001-01-01 .. 9999-12-31.
Variant dateResult(std::int64_t aDayNumber, bool aIso) {
  // The bounds are computed once and kept as function statics.
  static const std::int32_t lowest = nxSqlCivilDayNumber(1, 1, 1);
  static const std::int32_t highest = nxSqlCivilDayNumber(9999, 12, 31);
  if (aDayNumber < lowest) TnxSqlNode::StatementError(aIso ? u"ISODATE underflow" : u"DATE underflow");
  if (aDayNumber > highest) TnxSqlNode::StatementError(aIso ? u"ISODATE overflow" : u"DATE overflow");
  return Variant::fromDate(double(aDayNumber));
}

// Carries a month (or quarter, aUnits 4) under CASCADE: 13 is the first of
// the next year, -1 the last of the previous one.
void dateCarry(std::int64_t& aValue, std::int64_t& aYear, std::int64_t aUnits) {
  // Example with aUnits 12: 14 gives year + 1 and value 2; -1 gives year - 1 and value 12; -13
  // gives year - 2 and value 12. Values 0 to aUnits are left alone, so 0 has to be refused
  // beforehand, which Ranged does.
  if (aValue > aUnits) {
    aYear += (aValue - 1) / aUnits;
    aValue = (aValue - 1) % aUnits + 1;
  } else if (aValue < 0) {
    aYear -= (-aValue - 1) / aUnits + 1;
    aValue = aUnits - ((-aValue - 1) % aUnits);
  }
}

// One evaluation of a DATE or ISODATE node over its parts.
class TDateEvaluation {
 public:
  // Keeps a reference to the node's part list, so it must not outlive the GetValue call that
  // builds it.
  TDateEvaluation(const std::vector<TnxOwned<TnxSqlDateFieldValue>>& aArgs, TnxSqlContext* aContext)
      : FArgs(aArgs), FContext(aContext) {}

  // Indices past the end fall back to part 0, the DEFAULT part; FArgs must not be empty, which
  // both GetValue methods check first.
  TnxSqlDateFieldValue* Part(std::size_t aIndex) const { return aIndex < FArgs.size() ? FArgs[aIndex].get() : FArgs[0].get(); }

  TnxSqlOverflow Rule(std::size_t aIndex) const {
    const TnxSqlOverflow own = Part(aIndex)->Overflow;
    // A part with its own rule uses it; one left at ofDefault takes the rule of part 0.
    return own != ofDefault ? own : FArgs[0]->Overflow;
  }

  // A part whose field type is neither edUnspec nor aAllowed is refused.
  void CheckFieldType(std::size_t aIndex, TnxSqlExtractDef aAllowed) const {
    const TnxSqlExtractDef t = Part(aIndex)->FieldType;
    if (t != edUnspec && t != aAllowed) dateUnexpectedParameter(t);
  }

  // The value of part aIndex read as aKind; False when the evaluation ends
  // with aResult (a NULL or unassigned value).
  bool Value(std::size_t aIndex, TnxSqlExtractDef aKind, std::int64_t aLast, std::int64_t& aOut, Variant& aResult) {
    // On success aOut holds the number and aResult is untouched; on NULL or an empty value aResult
    // takes it and GetValue returns with it.
    TnxSqlDateFieldValue* p = Part(aIndex);
    switch (p->ValueType) {
      case vtNull:
        aResult = Variant::null();
        return false;
      case vtPrev:
      case vtCurrent:
      case vtNext: {
        const std::int64_t cur = Current(aKind);
        if (p->ValueType == vtCurrent) aOut = cur;
        else if (p->ValueType == vtNext) aOut = cur + 1;
        else aOut = cur == 1 && aKind != edYear && aKind != edISOYear ? -1 : cur - 1;
        return true;
      }
      case vtSimple:
      case vtExtractFrom: {
        Variant v;
        // A part without expression leaves v empty, which ends the evaluation as NULL does.
        if (p->SimpleExp()) p->SimpleExp()->GetValue(FContext, v);
        if (v.isNull() || v.isEmpty()) {
          aResult = v;
          return false;
        }
        // A plain expression is taken as an integer; EXTRACT FROM takes part aKind of the
        // expression's date-time.
        aOut = p->ValueType == vtSimple ? v.toInt32() : nxSqlDatePartOf(v.toDateTime(), aKind);
        return true;
      }
      case vtFirst:
        aOut = 1;
        return true;
      case vtLast:
        // LAST means the caller's aLast, such as the days of the month or the count of a weekday
        // in it.
        aOut = aLast;
        return true;
      case vtMonthDirect:
        // Month names are accepted only where a month is read, weekday names only for
        // ISODAYOFWEEK; anywhere else they drop to the error below.
        if (aKind != edMonth && aKind != edISOMonth) break;
        aOut = p->DirectValue;
        return true;
      case vtDayDirect:
        if (aKind != edISODOW) break;
        aOut = p->DirectValue;
        return true;
      default:
        break;
    }
    // Value types not handled above, and direct names in the wrong place, end in a statement
    // error.
    if (aKind == edISODOW) TnxSqlNode::StatementError(u"Invalid value type for ISODAYOFWEEK");
    nxString m = u"Unexpected value type for ";
    m += nxSqlExtractDefText(aKind);
    TnxSqlNode::StatementError(m);
  }

  // aValue within 1 .. aTop, clamped under RESTRICT; CASCADE keeps any value
  // but 0 for the caller to carry; anything else is refused.
  std::int64_t Ranged(std::int64_t aValue, std::int64_t aTop, TnxSqlOverflow aRule, TnxSqlExtractDef aKind) const {
    // Example with aTop 12: 14 under RESTRICT gives 12 and -3 gives 1; under CASCADE both are
    // returned for the caller to carry, but 0 is refused; SIGNAL or default refuses any value
    // outside 1 to 12.
    if (aValue >= 1 && aValue <= aTop) return aValue;
    if (aRule == ofRestrict) return aValue < 1 ? 1 : aTop;
    if (aRule == ofCascade && aValue != 0) return aValue;
    dateInvalidValue(aKind, aValue);
  }

 private:
  std::int64_t Current(TnxSqlExtractDef aKind) {
    // The start instant is read once per evaluation, from the context's start date-time or the
    // clock without a context, so every CURRENT, PREV and NEXT part sees the same moment.
    if (!FHaveStart) {
      FStart = FContext ? FContext->StartDateTime() : platform::now();
      FHaveStart = true;
    }
    return nxSqlDatePartOf(FStart, aKind);
  }

  const std::vector<TnxOwned<TnxSqlDateFieldValue>>& FArgs;
  TnxSqlContext* FContext;
  double FStart = 0;
  bool FHaveStart = false;
};

// Indexed by DirectValue - 1 in ToString; values outside the table print nothing.
const char16_t* const kDateMonthNames[] = {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN",
                                           u"JUL", u"AUG", u"SEP", u"OCT", u"NOV", u"DEC"};
const char16_t* const kDateDayNames[] = {u"MONDAY", u"TUESDAY",  u"WEDNESDAY", u"THURSDAY",
                                         u"FRIDAY", u"SATURDAY", u"SUNDAY"};

}  // namespace

const char16_t* nxSqlExtractDefText(TnxSqlExtractDef aDef) {
  static const char16_t* const kTexts[] = {
      u"Unspec",       u"YEAR",    u"QUARTER", u"MONTH",   u"DAY",            u"HOUR",
      u"MINUTE",       u"SECOND",  u"DAYOFYEAR", u"ISODAYOFWEEK", u"ISOWEEK", u"ISOMONTH",
      u"ISOYEAR",      u"ISOWEEKOFMONTH", u"ISODAYOFMONTH", u"ISODAYOFYEAR"};
  // Kinds past edISODOY give an empty text.
  return aDef <= edISODOY ? kTexts[aDef] : u"";
}

std::int32_t nxSqlDatePartOf(double aDateTime, TnxSqlExtractDef aDef) {
  int a = 0, b = 0, c = 0, d = 0;
  switch (aDef) {
    case edHour:
    case edMinute:
    case edSecond:
      // Time kinds come straight from the decoded time of day; seconds here are whole, without
      // milliseconds.
      platform::decodeTime(aDateTime, a, b, c, d);
      return aDef == edHour ? a : aDef == edMinute ? b : c;
    case edUnspec:
      return 0;
    default:
      break;
  }
  const std::int32_t day = nxSqlDayNumberOf(aDateTime);
  switch (aDef) {
    case edYear:
    case edQuarter:
    case edMonth:
    case edDay:
    case edDOY:
      nxSqlDecodeCivil(day, a, b, c);
      if (aDef == edYear) return a;
      // Quarter from month: months 4 to 6 give 2.
      if (aDef == edQuarter) return (b - 1) / 3 + 1;
      if (aDef == edMonth) return b;
      if (aDef == edDay) return c;
      // Day of year counts from January 1 as day 1, so February 1 gives 32.
      return day - nxSqlCivilDayNumber(a, 1, 1) + 1;
    case edISODOW:
      return nxSqlIsoDayOfWeek(day);
    case edISOWeek:
    case edISOYear:
    case edISODOY:
      nxSqlDecodeIsoWeekDate(day, a, b, c);
      if (aDef == edISOYear) return a;
      if (aDef == edISOWeek) return b;
      // ISO day of year counts from the Monday of ISO week 1: week 3, weekday 2 gives 7 * 2 + 2 =
      // 16.
      return 7 * (b - 1) + c;
    default:  // edISOMonth, edISOWOM, edISODOM
      // The ISO month decode gives the month b, the week of month c and the weekday d; ISO day of
      // month is 7 * (c - 1) + d, so week 2, weekday 5 gives 12.
      nxSqlDecodeIsoMonthDate(day, a, b, c, d);
      if (aDef == edISOMonth) return b;
      if (aDef == edISOWOM) return c;
      return 7 * (c - 1) + d;
  }
}

// =================================================================== date part

TnxSqlDateFieldValue::~TnxSqlDateFieldValue() { FSimpleExp.reset(); }

void TnxSqlDateFieldValue::SetSimpleExp(TnxSqlSimpleExpression* aExp) {
  // Setting the expression already held does nothing; otherwise the first reset would free aExp
  // before it is taken over.
  if (aExp == FSimpleExp.get()) return;
  FSimpleExp.reset();
  FSimpleExp.reset(aExp);
}

void TnxSqlDateFieldValue::Clear() {
  // Back to an unassigned part, which DATE's ToString skips and Value refuses.
  FieldType = edUnspec;
  ValueType = vtUnassigned;
  Overflow = ofDefault;
  DirectValue = 0;
  SetSimpleExp(nullptr);
}

bool TnxSqlDateFieldValue::RefersTo(const nxString& T) { return FSimpleExp && FSimpleExp->RefersTo(T); }
bool TnxSqlDateFieldValue::RefersTo2(const nxString& T, const nxString& C) {
  // Forwards to the two-argument RefersTo of the expression.
  return FSimpleExp && FSimpleExp->RefersTo(T, C);
}
bool TnxSqlDateFieldValue::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExp && FSimpleExp->RefersToContextVars(Context);
}
bool TnxSqlDateFieldValue::Simplify(TnxSqlContext* Context) { return FSimpleExp && FSimpleExp->Simplify(Context); }
bool TnxSqlDateFieldValue::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FSimpleExp && FSimpleExp->DependsOn(Context, Table);
}
bool TnxSqlDateFieldValue::IsDeterministic(TnxSqlContext* Context, bool W) {
  // A part without expression counts as deterministic.
  return !FSimpleExp || FSimpleExp->IsDeterministic(Context, W);
}
void TnxSqlDateFieldValue::Unbind() {
  if (FSimpleExp) FSimpleExp->Unbind();
}

void TnxSqlDateFieldValue::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // A part only accepts an Int32 expectation; any other type is a mismatch.
  if (ExpectedType != nxtInt32) ErrorTypeMismatch(u"");
}

// Only expression and direct-name parts have a value of their own; keyword parts such as CURRENT,
// FIRST or LAST give NULL here and are resolved by TDateEvaluation.
void TnxSqlDateFieldValue::GetValue(TnxSqlContext* Context, Variant& Value) {
  switch (ValueType) {
    case vtSimple:
    case vtExtractFrom:
      if (FSimpleExp) FSimpleExp->GetValue(Context, Value);
      else Value = Variant::null();
      return;
    case vtMonthDirect:
    case vtDayDirect:
      Value = Variant(DirectValue);
      return;
    default:
      Value = Variant::null();
  }
}

void TnxSqlDateFieldValue::CheckIfStatic(TnxSqlContext* Context) {
  switch (ValueType) {
    case vtCurrent:
      // CURRENT depends on the context's start time, hence hsvContext.
      senHasStaticValue = hsvContext;
      break;
    case vtSimple:
    case vtExtractFrom:
      senHasStaticValue = FSimpleExp ? FSimpleExp->HasStaticValue(Context) : hsvNo;
      // The expression's state is raised to at least hsvNo.
      if (senHasStaticValue < hsvNo) senHasStaticValue = hsvNo;
      break;
    default:
      // Value types past vtDayDirect count as not static, all other keyword parts as static.
      senHasStaticValue = ValueType > vtDayDirect ? hsvNo : hsvYes;
  }
}

void TnxSqlDateFieldValue::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FSimpleExp) FSimpleExp->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlDateFieldValue::Assign(const TnxSqlNode& Source) {
  const auto* o = platform::objectAs<TnxSqlDateFieldValue>(&Source);
  if (!o) ErrorNotCompatible(Source);
  // Self-assignment returns early, before the expression would be cloned into its own node.
  if (o == this) return;
  FieldType = o->FieldType;
  ValueType = o->ValueType;
  Overflow = o->Overflow;
  DirectValue = o->DirectValue;
  SetSimpleExp(o->FSimpleExp ? static_cast<TnxSqlSimpleExpression*>(o->FSimpleExp->Clone(this)) : nullptr);
}

TnxSqlNode* TnxSqlDateFieldValue::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlDateFieldValue>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlDateFieldValue::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlDateFieldValue>(ANode);
  if (!o || o->FieldType != FieldType || o->ValueType != ValueType || o->Overflow != Overflow ||
      o->DirectValue != DirectValue)
    return false;
  // Two parts without expression match; a part with one never matches a part without.
  if (!FSimpleExp || !o->FSimpleExp) return !FSimpleExp && !o->FSimpleExp;
  return FSimpleExp->Equals(o->FSimpleExp.get());
}

// Layout: field type, value type, overflow rule and direct value as Ints, then the optional
// expression, read back in this order.
void TnxSqlDateFieldValue::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(FieldType);
  Stream.WriteInt(ValueType);
  Stream.WriteInt(Overflow);
  Stream.WriteInt(DirectValue);
  Stream.WriteNodeOpt(FSimpleExp.get());
}

void TnxSqlDateFieldValue::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  const std::int32_t field = Stream.ReadInt();
  const std::int32_t value = Stream.ReadInt();
  const std::int32_t overflow = Stream.ReadInt();
  // Each number is range-checked before it is cast to its enum.
  if (field < edUnspec || field > edISODOY) Stream.Corrupt(u"date part out of range");
  if (value < vtUnassigned || value > vtDayDirect) Stream.Corrupt(u"date part value type out of range");
  if (overflow < ofDefault || overflow > ofCascade) Stream.Corrupt(u"overflow rule out of range");
  FieldType = TnxSqlExtractDef(field);
  ValueType = TnxSqlDateFieldValueType(value);
  Overflow = TnxSqlOverflow(overflow);
  DirectValue = Stream.ReadInt();
  TnxSqlNode* e = Stream.ReadNodeOpt(this);
  // A node of any other class is freed before the stream is reported corrupt.
  if (e && !e->is<TnxSqlSimpleExpression>()) {
    platform::TObject::free(e);
    Stream.Corrupt(u"date part expression expected");
  }
  FSimpleExp.reset(static_cast<TnxSqlSimpleExpression*>(e));
}

nxString TnxSqlDateFieldValue::ToString() const {
  nxString s;
  switch (ValueType) {
    case vtNull: s = u"NULL"; break;
    case vtPrev: s = u"PREV"; break;
    case vtCurrent: s = u"CURRENT"; break;
    case vtNext: s = u"NEXT"; break;
    case vtSimple:
      if (FSimpleExp) s = dateTrimmed(FSimpleExp->ToString());
      break;
    case vtExtractFrom:
      s = u"EXTRACT FROM ";
      if (FSimpleExp) s += dateTrimmed(FSimpleExp->ToString());
      break;
    case vtFirst: s = u"FIRST"; break;
    case vtLast: s = u"LAST"; break;
    case vtMonthDirect:
      if (DirectValue >= 1 && DirectValue <= 12) s = kDateMonthNames[DirectValue - 1];
      break;
    case vtDayDirect:
      if (DirectValue >= 1 && DirectValue <= 7) s = kDateDayNames[DirectValue - 1];
      break;
    default:
      break;
  }
  // The rule and then the part's kind follow the value text, giving value, optional rule with
  // OVERFLOW, optional kind.
  switch (Overflow) {
    case ofRestrict: s += u" RESTRICT OVERFLOW"; break;
    case ofSignal: s += u" SIGNAL OVERFLOW"; break;
    case ofCascade: s += u" CASCADE OVERFLOW"; break;
    default: break;
  }
  if (FieldType != edUnspec) {
    s += u" ";
    s += nxSqlExtractDefText(FieldType);
  }
  return s;
}

// =================================================================== DATE

TnxSqlsfDate::~TnxSqlsfDate() { TnxSqlsfDate::Clear(); }

TnxSqlDateFieldValue* TnxSqlsfDate::GetArg(std::int32_t aIndex) {
  while (std::int32_t(FArgs.size()) <= aIndex) FArgs.emplace_back(platform::create<TnxSqlDateFieldValue>(this));
  return FArgs[std::size_t(aIndex)].get();
}

void TnxSqlsfDate::Clear() {
  FArgs.clear();
}

bool TnxSqlsfDate::RefersTo(const nxString& T) {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs))
    if (p->RefersTo(T)) return true;
  return false;
}
bool TnxSqlsfDate::RefersTo2(const nxString& T, const nxString& C) {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs))
    if (p->RefersTo2(T, C)) return true;
  return false;
}
bool TnxSqlsfDate::RefersToContextVars(TnxSqlContext* Context) {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs))
    if (p->RefersToContextVars(Context)) return true;
  return false;
}
bool TnxSqlsfDate::Simplify(TnxSqlContext* Context) {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs))
    if (p->Simplify(Context)) return true;
  return false;
}
bool TnxSqlsfDate::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs))
    if (p->DependsOn(Context, Table)) return true;
  return false;
}
bool TnxSqlsfDate::IsDeterministic(TnxSqlContext* Context, bool W) {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs))
    if (!p->IsDeterministic(Context, W)) return false;
  return true;
}
void TnxSqlsfDate::Unbind() {
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs)) p->Unbind();
}

void TnxSqlsfDate::CheckIfStatic(TnxSqlContext* Context) {
  // The node takes the lowest state among its parts, and any part below hsvRow makes the whole
  // node hsvNo at once.
  TnxSqlHasStaticValue s = hsvYes;
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs)) {
    const TnxSqlHasStaticValue ps = p->HasStaticValue(Context);
    if (ps < hsvRow) {
      s = hsvNo;
      break;
    }
    if (ps < s) s = ps;
  }
  senHasStaticValue = s;
}

void TnxSqlsfDate::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlDateFieldValue* p : nxOwnedItems(FArgs)) p->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlsfDate::Assign(const TnxSqlNode& Source) {
  // The classes must match exactly, so a DATE and an ISODATE never assign into each other.
  if (&Source.classInfo() != &classInfo()) ErrorNotCompatible(Source);
  if (&Source == this) return;
  Clear();
  const auto& o = static_cast<const TnxSqlsfDate&>(Source);
  // Each source part is copied into a freshly created part of this node.
  for (std::size_t i = 0; i < o.FArgs.size(); ++i) GetArg(std::int32_t(i))->Assign(*o.FArgs[i].get());
}

TnxSqlNode* TnxSqlsfDate::Clone(TnxSqlNode* AParent) const {
  // CreateOfClass builds the node's own class, so an ISODATE clones as an ISODATE.
  auto* n = static_cast<TnxSqlsfDate*>(CreateOfClass(classInfo(), AParent));
  n->Assign(*this);
  return n;
}

bool TnxSqlsfDate::Equals(const TnxSqlNode* ANode) const {
  // Only nodes of exactly the same class with equal parts in the same order match.
  if (!ANode || &ANode->classInfo() != &classInfo()) return false;
  const auto* o = static_cast<const TnxSqlsfDate*>(ANode);
  if (o->FArgs.size() != FArgs.size()) return false;
  for (std::size_t i = 0; i < FArgs.size(); ++i)
    if (!FArgs[i]->Equals(o->FArgs[i].get())) return false;
  return true;
}

// Layout: part count as Int, then each part as a node.
void TnxSqlsfDate::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(std::int32_t(FArgs.size()));
  for (const TnxSqlDateFieldValue* p : nxOwnedItems(FArgs)) Stream.WriteNode(p);
}

void TnxSqlsfDate::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  // Every node read must be a date part; anything else is freed and the stream reported corrupt.
  const std::int32_t n = Stream.ReadCount(TnxSqlPSMReader::kMinNodeBytes);
  for (std::int32_t i = 0; i < n; ++i) {
    TnxSqlNode* node = Stream.ReadNode(this);
    auto* p = platform::objectAs<TnxSqlDateFieldValue>(node);
    if (!p) {
      platform::TObject::free(node);
      Stream.Corrupt(u"date part expected");
    }
    FArgs.emplace_back(p);
  }
}

nxString TnxSqlsfDate::ToString() const {
  // GetTitle is not const, hence the cast.
  nxString s = const_cast<TnxSqlsfDate*>(this)->GetTitle(false);
  s += u"(";
  bool first = true;
  TnxSqlExtractDef previous = edUnspec;
  for (std::size_t i = 0; i < FArgs.size(); ++i) {
    const TnxSqlDateFieldValue* p = FArgs[i].get();
    if (p->ValueType == vtUnassigned) continue;
    if (p->FieldType == edISODOW && previous == edDay) {
      // "2 DAY" and "MONDAY ISODAYOFWEEK" read as one clause: "2 MONDAY ...".
      s.erase(s.size() - 3);
    } else if (!first) {
      s += u", ";
    }
    // Part 0 is printed with DEFAULT in front; when it is unassigned, no part carries DEFAULT.
    if (i == 0) s += u"DEFAULT ";
    s += p->ToString();
    first = false;
    previous = p->FieldType;
  }
  s += u")";
  return s;
}

void TnxSqlsfDate::GetValue(TnxSqlContext* Context, Variant& Value) {
  // A node without parts evaluates to NULL.
  if (FArgs.empty()) {
    Value = Variant::null();
    return;
  }
  TDateEvaluation e(FArgs, Context);
  std::int64_t y = 0;
  e.CheckFieldType(1, edYear);
  // Part 1 is the year; FIRST and LAST give 1 and 9999.
  if (!e.Value(1, edYear, 9999, y, Value)) return;
  dateCheckYear(y, false);
  // Part 2's kind picks the path: unspecified or MONTH builds year, month and day, QUARTER the
  // start or end of a quarter, DAYOFYEAR a day count; any other kind is refused at the end.
  const TnxSqlExtractDef path = e.Part(2)->FieldType;
  if (path == edUnspec || path == edMonth) {
    std::int64_t m = 0;
    if (!e.Value(2, edMonth, 12, m, Value)) return;
    // The month is ranged, carried into the year and the year checked again, so month 14 under
    // CASCADE gives February of the next year.
    m = e.Ranged(m, 12, e.Rule(2), edMonth);
    dateCarry(m, y, 12);
    dateCheckYear(y, false);
    e.CheckFieldType(3, edDay);
    std::int64_t last = platform::daysInMonth(int(y), int(m));
    std::int64_t base = 1;
    // A part at index 4 turns the day into the n-th such weekday of the month.
    const bool weekday = ArgCount() > 4;
    if (weekday) {
      e.CheckFieldType(4, edISODOW);
      std::int64_t w = 0;
      if (!e.Value(4, edISODOW, 7, w, Value)) return;
      w = e.Ranged(w, 7, e.Rule(4), edISODOW);
      // Under CASCADE a weekday outside 1 to 7 wraps within the week: 9 gives 2, -1 gives 7.
      if (w > 7) w = (w - 1) % 7 + 1;
      else if (w < 0) w = 7 - ((-w - 1) % 7);
      const std::int64_t w1 = nxSqlIsoDayOfWeek(nxSqlCivilDayNumber(int(y), int(m), 1));
      // base is the first day of the month on weekday w, and last becomes the count of such
      // weekdays. With the 1st a Wednesday (w1 3) and Monday wanted (w 1), base is 8 + 1 - 3 = 6,
      // and in a 31-day month last is (31 - 6) / 7 + 1 = 4.
      base = w >= w1 ? 1 + w - w1 : 8 + w - w1;
      last = (last - base) / 7 + 1;
    }
    std::int64_t d = 0;
    if (!e.Value(3, edDay, last, d, Value)) return;
    d = e.Ranged(d, last, e.Rule(3), edDay);
    // A positive day counts forward from base, a negative one backward from the day before it, so
    // -1 as a plain day gives the last day of the previous month; with a weekday each step is one
    // week.
    std::int64_t offset = d > 0 ? d - 1 : d;
    if (weekday) offset *= 7;
    Value = dateResult(nxSqlCivilDayNumber(int(y), int(m), int(base)) + offset, false);
    return;
  }
  if (path == edQuarter) {
    std::int64_t q = 0;
    if (!e.Value(2, edQuarter, 4, q, Value)) return;
    q = e.Ranged(q, 4, e.Rule(2), edQuarter);
    dateCarry(q, y, 4);
    dateCheckYear(y, false);
    // Quarter q covers months 3q - 2 to 3q: LAST in part 0 gives the last day of month 3q, June 30
    // for q 2, otherwise the first day of month 3q - 2, April 1.
    const int month = int(3 * q);
    if (FArgs[0]->ValueType == vtLast)
      Value = Variant::fromDate(double(nxSqlCivilDayNumber(int(y), month, platform::daysInMonth(int(y), month))));
    else
      Value = Variant::fromDate(double(nxSqlCivilDayNumber(int(y), month - 2, 1)));
    return;
  }
  if (path == edDOY) {
    // The day count of the year bounds LAST and RESTRICT: 366 in a leap year, else 365.
    const std::int64_t days = platform::isLeapYear(int(y)) ? 366 : 365;
    std::int64_t n = 0;
    if (!e.Value(2, edDOY, days, n, Value)) return;
    n = e.Ranged(n, days, e.Rule(2), edDOY);
    // Day 1 is January 1; -1 gives December 31 of the previous year, and larger CASCADE counts run
    // into the next year, all checked by dateResult.
    Value = dateResult(nxSqlCivilDayNumber(int(y), 1, 1) + (n > 0 ? n - 1 : n), false);
    return;
  }
  dateUnexpectedParameter(path);
}

// =================================================================== ISODATE

void TnxSqlsfISODate::GetValue(TnxSqlContext* Context, Variant& Value) {
  if (FArgs.empty()) {
    Value = Variant::null();
    return;
  }
  TDateEvaluation e(FArgs, Context);
  std::int64_t y = 0;
  e.CheckFieldType(1, edISOYear);
  if (!e.Value(1, edISOYear, 9999, y, Value)) return;
  dateCheckYear(y, true);
  // Recomputed on each call, since carrying changes y and ISO years differ in week count.
  auto weeks = [&y] { return std::int64_t(nxSqlIsoWeeksInYear(int(y))); };
  const TnxSqlExtractDef path = e.Part(2)->FieldType;
  if (path == edUnspec || path == edISOWeek) {
    std::int64_t k = 0;
    if (!e.Value(2, edISOWeek, weeks(), k, Value)) return;
    const TnxSqlOverflow rule = e.Rule(2);
    // Under CASCADE a week past the end steps through whole ISO years forward, and a negative week
    // counts back from the end of the previous year, -1 being its last week. Whatever the rule, a
    // week still out of range is refused, which is how SIGNAL and default raise.
    if (k < 1 || k > weeks()) {
      if (rule == ofRestrict) {
        k = k < 1 ? 1 : weeks();
      } else if (rule == ofCascade && k > 0) {
        while (k > weeks()) {
          k -= weeks();
          dateCheckYear(++y, true);
        }
      } else if (rule == ofCascade && k < 0) {
        dateCheckYear(--y, true);
        while (-k > weeks()) {
          k += weeks();
          dateCheckYear(--y, true);
        }
        k = weeks() + k + 1;
      }
      if (k < 1 || k > weeks()) dateInvalidValue(edISOWeek, k);
    }
    e.CheckFieldType(3, edISODOW);
    std::int64_t d = 0;
    if (!e.Value(3, edISODOW, 7, d, Value)) return;
    d = e.Ranged(d, 7, e.Rule(3), edISODOW);
    // Weekdays past 7 roll whole weeks forward, so 10 adds a week and becomes 3; negative ones
    // roll back, -1 being Sunday of the week before, with weeks carried into neighbouring years.
    if (d > 7) {
      k += (d - 1) / 7;
      d = (d - 1) % 7 + 1;
      while (k > weeks()) {
        k -= weeks();
        dateCheckYear(++y, true);
      }
    } else if (d < 0) {
      k -= (-d - 1) / 7 + 1;
      d = 7 - ((-d - 1) % 7);
      while (k < 1) {
        dateCheckYear(--y, true);
        k += weeks();
      }
    }
    Value = dateResult(nxSqlEncodeIsoWeekDate(int(y), int(k), int(d)), true);
    return;
  }
  if (path == edISOMonth) {
    std::int64_t m = 0;
    if (!e.Value(2, edISOMonth, 12, m, Value)) return;
    m = e.Ranged(m, 12, e.Rule(2), edISOMonth);
    dateCarry(m, y, 12);
    dateCheckYear(y, true);
    const TnxSqlExtractDef part3 = e.Part(3)->FieldType;
    // An unspecified or ISODAYOFMONTH part 3 counts days from the Monday of the ISO month's first
    // week; ISOWEEKOFMONTH takes a week and a weekday instead.
    if (part3 == edUnspec || part3 == edISODOM) {
      const std::int64_t last = nxSqlDaysInIsoMonth(int(y), int(m));
      std::int64_t n = 0;
      if (!e.Value(3, edISODOM, last, n, Value)) return;
      n = e.Ranged(n, last, e.Rule(3), edISODOM);
      Value = dateResult(nxSqlIsoMonthWeekOneMonday(int(y), int(m)) + (n > 0 ? n - 1 : n), true);
      return;
    }
    if (part3 != edISOWOM) dateUnexpectedParameter(part3);
    auto monthWeeks = [&] { return std::int64_t(nxSqlWeeksInIsoMonth(int(y), int(m))); };
    std::int64_t w = 0;
    if (!e.Value(3, edISOWOM, monthWeeks(), w, Value)) return;
    const TnxSqlOverflow rule = e.Rule(3);
    if (w < 1 || w > monthWeeks()) {
      if (rule == ofRestrict) {
        w = w < 1 ? 1 : monthWeeks();
      } else if (rule == ofCascade && w > 0) {
        // Under CASCADE weeks carry across ISO months and, past month 12 or before month 1, into
        // the ISO year; a negative week counts back from the end of the previous month, -1 being
        // its last week.
        while (w > monthWeeks()) {
          w -= monthWeeks();
          if (++m > 12) m = 1, dateCheckYear(++y, true);
        }
      } else if (rule == ofCascade && w < 0) {
        if (--m < 1) m = 12, dateCheckYear(--y, true);
        while (-w > monthWeeks()) {
          w += monthWeeks();
          if (--m < 1) m = 12, dateCheckYear(--y, true);
        }
        w = monthWeeks() + w + 1;
      }
      if (w < 1 || w > monthWeeks()) dateInvalidValue(edISOWOM, w);
    }
    e.CheckFieldType(4, edISODOW);
    std::int64_t d = 0;
    if (!e.Value(4, edISODOW, 7, d, Value)) return;
    d = e.Ranged(d, 7, e.Rule(4), edISODOW);
    // Week 2, weekday 3 lands 7 + 2 days after the Monday of the month's first week; a negative
    // weekday counts back from that Monday.
    Value = dateResult(nxSqlIsoMonthWeekOneMonday(int(y), int(m)) + 7 * (w - 1) + (d > 0 ? d - 1 : d), true);
    return;
  }
  if (path == edISODOY) {
    // An ISO year has seven days for each of its weeks.
    const std::int64_t days = 7 * weeks();
    std::int64_t n = 0;
    if (!e.Value(2, edISODOY, days, n, Value)) return;
    n = e.Ranged(n, days, e.Rule(2), edISODOY);
    // Day 1 is the Monday of ISO week 1; negative counts reach back before it.
    Value = dateResult(nxSqlIsoWeekOneMonday(int(y)) + (n > 0 ? n - 1 : n), true);
    return;
  }
  dateUnexpectedParameter(path);
}

// =================================================================== EXTRACT

TnxSqlsfExtract::~TnxSqlsfExtract() { TnxSqlsfExtract::Clear(); }

// A new argument resets TypeKnown so GetType derives the type again.
void TnxSqlsfExtract::SetArg1(TnxSqlSimpleExpression* aArg) {
  if (aArg == FArg1.get()) return;
  FArg1.reset();
  FArg1.reset(aArg);
  TypeKnown = false;
}

void TnxSqlsfExtract::Clear() { SetArg1(nullptr); }

bool TnxSqlsfExtract::RefersTo(const nxString& T) { return FArg1 && FArg1->RefersTo(T); }
bool TnxSqlsfExtract::RefersTo2(const nxString& T, const nxString& C) { return FArg1 && FArg1->RefersTo(T, C); }
bool TnxSqlsfExtract::RefersToContextVars(TnxSqlContext* Context) {
  return FArg1 && FArg1->RefersToContextVars(Context);
}
bool TnxSqlsfExtract::Simplify(TnxSqlContext* Context) { return FArg1 && FArg1->Simplify(Context); }
bool TnxSqlsfExtract::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  return FArg1 && FArg1->DependsOn(Context, Table);
}
bool TnxSqlsfExtract::IsDeterministic(TnxSqlContext* Context, bool W) {
  return !FArg1 || FArg1->IsDeterministic(Context, W);
}
void TnxSqlsfExtract::Unbind() {
  if (FArg1) FArg1->Unbind();
  // Unbinding also forgets the derived type.
  TypeKnown = false;
}

void TnxSqlsfExtract::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // Any numeric expectation is accepted, since the result is either Int32 or Double.
  if (!nxSqlIsNumericType(ExpectedType)) ErrorTypeMismatch(u"");
}

TnxFieldType TnxSqlsfExtract::GetType(TnxSqlContext* Context) {
  // The argument is matched against DateTime once, and the type kept: Double for SECOND, Int32 for
  // every other part.
  if (!TypeKnown) {
    if (FArg1) FArg1->MatchType(Context, nxtDateTime);
    FType = FXDef == edSecond ? nxtDouble : nxtInt32;
    TypeKnown = true;
  }
  return FType;
}

void TnxSqlsfExtract::CheckIfStatic(TnxSqlContext* Context) {
  const TnxSqlHasStaticValue s = FArg1 ? FArg1->HasStaticValue(Context) : hsvYes;
  // No argument counts as static; the argument's state is raised to at least hsvNo.
  senHasStaticValue = s > hsvNo ? s : hsvNo;
}

void TnxSqlsfExtract::GetValue(TnxSqlContext* Context, Variant& Value) {
  // A value cached for this context is returned without evaluating the argument.
  if (IsValueCached(Context, Value)) return;
  Variant v;
  if (FArg1) FArg1->GetValue(Context, v);
  // A NULL or empty argument, or an unspecified part, gives NULL.
  if (v.isNull() || v.isEmpty() || FXDef == edUnspec) {
    Value = Variant::null();
  } else if (FXDef == edSecond) {
    int h = 0, m = 0, s = 0, ms = 0;
    platform::decodeTime(v.toDateTime(), h, m, s, ms);
    // SECOND keeps milliseconds as a fraction: 5 s 250 ms gives 5.25.
    Value = Variant(double(s) + double(ms) / 1000.0);
  } else {
    Value = Variant(nxSqlDatePartOf(v.toDateTime(), FXDef));
  }
  SetCachedValue(Context, Value);
}

void TnxSqlsfExtract::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (FArg1) FArg1->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlsfExtract::Assign(const TnxSqlNode& Source) {
  const auto* o = platform::objectAs<TnxSqlsfExtract>(&Source);
  if (!o) ErrorNotCompatible(Source);
  if (o == this) return;
  Clear();
  if (o->FArg1) SetArg1(static_cast<TnxSqlSimpleExpression*>(o->FArg1->Clone(this)));
  FXDef = o->FXDef;
}

TnxSqlNode* TnxSqlsfExtract::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlsfExtract>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlsfExtract::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxSqlsfExtract>(ANode);
  if (!o || o->FXDef != FXDef) return false;
  if (!FArg1 || !o->FArg1) return !FArg1 && !o->FArg1;
  return FArg1->Equals(o->FArg1.get());
}

// Layout: the argument as a node, then the part kind as Int.
void TnxSqlsfExtract::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteNode(FArg1.get());
  Stream.WriteInt(FXDef);
}

void TnxSqlsfExtract::LoadFromStream(TnxSqlPSMReader& Stream) {
  Clear();
  TnxSqlNode* n = Stream.ReadNode(this);
  // The argument is required here, unlike the optional expression of a date part.
  if (!n || !n->is<TnxSqlSimpleExpression>()) {
    platform::TObject::free(n);
    Stream.Corrupt(u"EXTRACT argument expected");
  }
  FArg1.reset(static_cast<TnxSqlSimpleExpression*>(n));
  const std::int32_t def = Stream.ReadInt();
  if (def < edUnspec || def > edISODOY) Stream.Corrupt(u"EXTRACT part out of range");
  FXDef = TnxSqlExtractDef(def);
}

nxString TnxSqlsfExtract::ToString() const {
  nxString s = u" EXTRACT(";
  s += nxSqlExtractDefText(FXDef);
  s += u" FROM ";
  if (FArg1) s += FArg1->ToString();
  s += u")";
  return s;
}

// =================================================================== SYSTEM_ROW#

void TnxSqlsfSystemRow::MatchType(TnxSqlContext*, TnxFieldType ExpectedType) {
  // Only a Word32 expectation is accepted.
  if (ExpectedType != nxtWord32) ErrorTypeMismatch(u"");
}

void TnxSqlsfSystemRow::Assign(const TnxSqlNode& Source) {
  // The node has no state, so a compatible source leaves nothing to copy.
  if (!Source.is<TnxSqlsfSystemRow>()) ErrorNotCompatible(Source);
}

TnxSqlNode* TnxSqlsfSystemRow::Clone(TnxSqlNode* AParent) const {
  return platform::create<TnxSqlsfSystemRow>(AParent);
}

bool TnxSqlsfSystemRow::Equals(const TnxSqlNode* ANode) const { return ANode && ANode->is<TnxSqlsfSystemRow>(); }

// =================================================================== registration

namespace {
// One null-terminated list shared by registration and unregistration, so both walk the same
// classes.
const platform::ClassInfo* const* dateClasses() {
  static const platform::ClassInfo* const classes[] = {
      &TnxSqlsfExtract::staticClassInfo(), &TnxSqlsfDate::staticClassInfo(), &TnxSqlsfISODate::staticClassInfo(),
      &TnxSqlsfSystemRow::staticClassInfo(), &TnxSqlDateFieldValue::staticClassInfo(), nullptr};
  return classes;
}
}  // namespace

void nxsqlCondExpDateRegister() {
  for (const platform::ClassInfo* const* c = dateClasses(); *c; ++c) RegisterSqlNodeClass(**c);
}

void nxsqlCondExpDateUnregister() {
  for (const platform::ClassInfo* const* c = dateClasses(); *c; ++c) UnregisterSqlNodeClass(**c);
}
