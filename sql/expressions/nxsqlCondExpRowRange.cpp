#include "nxsqlCondExpRowRange.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <unordered_set>

#include "nxllList.h"
#include "nxsdNativeVariantConverter.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlCondExpHash.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlProxiesField.h"
#include "nxsrTimeoutHandling.h"
#include "plFmtBcd.h"
#include "plFormat.h"
#include "plFormatSettings.h"

namespace {

bool rrIsEquality(TnxSqlRelOp aOp) { return aOp == roEQ || aOp == roInList; }

bool rrIsLiteral(TnxSqlContext* aContext, TnxSqlSimpleExpression* aExp) {
  return aExp && (aExp->HasStaticValue(aContext) == hsvYes || aExp->IsParameter());
}

nxString rrUpper(nxString s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}

nxString rrText(const TnxSqlNode* aNode) { return aNode ? aNode->ToString() : nxString(); }

// "  possible candidate key:" with the index's segments, as the plan log
// lists them.
nxString rrCandidateKeyText(TnxSqlTableProxy* aTable, const nxString& aName, const TnxSqlIndexSegmentInfoArray& aInfo) {
  static constexpr const char16_t* kNulls[] = {u"nulls at top", u"nulls at bottom", u"nulls as ascend", u"no nulls",
                                               u"nulls only"};
  nxString line = u"  possible candidate key:" + aName + u" ( ";
  for (std::size_t k = 0; k < aInfo.size(); ++k) {
    TnxSqlFieldProxy* column = aTable->FieldNC(aInfo[k].FieldNo);
    const auto n = std::size_t(aInfo[k].NullBehaviour);
    if (k > 0) line += u", ";
    line += (column ? column->Name() : nxString()) + u" [" + (n < std::size(kNulls) ? kNulls[n] : u"?") + u"]";
  }
  return line + u")";
}

using platform::Variant;

[[noreturn]] void rrAssert(const char16_t* aWhat) {
  throw EnxInternalSQLException(nxString(u"Assertion failed in nxsqlCondExp: ") + aWhat);
}

// In the range of an integer key field; True for other types.
bool rrIntegerFits(TnxFieldType aType, std::int64_t aValue) {
  switch (aType) {
    case nxtByte: return nxCheckByteRange(false, aValue);
    case nxtWord16: return nxCheckWord16Range(false, aValue);
    case nxtWord32: return nxCheckWord32Range(false, aValue);
    case nxtInt8: return nxCheckInt8Range(false, aValue);
    case nxtInt16: return nxCheckInt16Range(false, aValue);
    case nxtInt32: return nxCheckInt32Range(false, aValue);
    default: return true;
  }
}

bool rrIsIntegerKey(TnxFieldType aType) { return aType >= nxtByte && aType <= nxtAutoInc; }

// "=" on these key types accepts values within a tolerance, so an exact key
// range would miss rows the condition accepts.
bool rrIsTolerantKey(TnxFieldType aType) {
  return aType == nxtSingle || aType == nxtDouble || aType == nxtDate || aType == nxtTime || aType == nxtDateTime;
}

bool rrIsDecimalKey(TnxFieldType aType) { return aType == nxtCurrency || aType == nxtBCD || aType == nxtFmtBCD; }

std::int32_t rrKeyDecimals(TnxSqlFieldProxy* aField) {
  return aField->GetType() == nxtCurrency ? 4 : std::clamp(aField->GetDecimals(), 0, 64);
}

// A value a decimal key holds as it is: an integer, or a currency or decimal
// value with no more decimals than the key. A float is not taken as one: it
// equals a stored decimal only as that decimal's nearest double.
bool rrDecimalExact(TnxSqlFieldProxy* aField, const Variant& aValue) {
  const std::int32_t decimals = rrKeyDecimals(aField);
  const platform::VarType t = aValue.type();
  if (t == platform::varCurrency) {
    std::int64_t unit = 1;
    for (std::int32_t k = decimals; k < 4; ++k) unit *= 10;
    return aValue.toCurrency().value % unit == 0;
  }
  if (t == platform::varFmtBcd) {
    const nxString text = platform::bcdToStr(aValue.fmtBcd(), platform::invariantFormatSettings());
    const std::size_t dot = text.find(u'.');
    if (dot == nxString::npos) return true;
    std::size_t end = text.size();
    while (end > dot + 1 && text[end - 1] == u'0') --end;
    return std::int64_t(end - dot - 1) <= decimals;
  }
  return nxSqlIsSignedIntegerVar(t) || t == platform::varByte || t == platform::varWord ||
         t == platform::varLongWord || t == platform::varUInt64;
}

// An equality on the key reads a small range around the value instead of
// the value itself: "=" accepts a float or a date within a tolerance.
bool rrWidens(TnxSqlFieldProxy* aField, const Variant& aValue) {
  return aField && aValue.isNumeric() && rrIsTolerantKey(aField->GetType());
}

// The one value of a decimal key that can equal aValue, in aKey; False when
// none can: a decimal of more decimals than the key, or a float that is no
// key value's nearest double (a decimal equals a float as its nearest
// double). Other keys take the value as it is.
bool rrDecimalKeyValue(TnxSqlFieldProxy* aField, const Variant& aValue, Variant& aKey) {
  aKey = aValue;
  if (!aField || !rrIsDecimalKey(aField->GetType()) || !aValue.isNumeric() || rrDecimalExact(aField, aValue))
    return true;
  const platform::VarType t = aValue.type();
  if (t != platform::varSingle && t != platform::varDouble) return false;
  const double d = aValue.toDouble();
  if (!std::isfinite(d)) return false;
  if (std::fabs(d) >= 1e15) return std::floor(d) == d;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", int(std::min(rrKeyDecimals(aField), 30)), d);
  if (std::strtod(text, nullptr) != d) return false;
  aKey = Variant(platform::strToBcd(platform::fromUtf8(text), platform::invariantFormatSettings()));
  return true;
}

// aValue moved by one widening step in the direction of aSign: the
// tolerance, or one unit of a decimal key's last decimal.
Variant rrShift(const Variant& aValue, TnxSqlFieldProxy* aField, double aSign) {
  const TnxFieldType type = aField->GetType();
  if (rrIsDecimalKey(type)) return Variant(aValue.toDouble() + aSign * std::pow(10.0, -rrKeyDecimals(aField)));
  const bool date = type == nxtDate || type == nxtTime || type == nxtDateTime;
  const double tol = date ? nxSqlDateTolerance() : nxSqlFloatTolerance();
  if (aValue.type() == platform::varDate) return Variant::fromDate(aValue.toDateTime() + aSign * tol);
  return Variant(aValue.toDouble() + aSign * tol);
}

// aValue as a whole number of the 64-bit range in aWhole; False for a value
// with a fraction or beyond that range.
bool rrWholeInt64(const Variant& aValue, std::int64_t& aWhole) {
  const platform::VarType t = aValue.type();
  if (nxSqlIsSignedIntegerVar(t) || t == platform::varByte || t == platform::varWord || t == platform::varLongWord) {
    aWhole = aValue.toInt64();
    return true;
  }
  if (t == platform::varUInt64) {
    const std::uint64_t u = aValue.toUInt64();
    aWhole = std::int64_t(u);
    return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max());
  }
  if (t == platform::varCurrency) {
    const std::int64_t units = aValue.toCurrency().value;
    aWhole = units / 10000;
    return units % 10000 == 0;
  }
  if (t == platform::varFmtBcd) {
    // Read from the text: a double would lose digits of a long decimal.
    const nxString text = platform::bcdToStr(aValue.fmtBcd(), platform::invariantFormatSettings());
    const std::size_t dot = text.find(u'.');
    for (std::size_t k = dot == nxString::npos ? text.size() : dot + 1; k < text.size(); ++k)
      if (text[k] != u'0') return false;
    const std::string digits = platform::toUtf8(text.substr(0, dot));
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    aWhole = v;
    return errno == 0 && end && *end == 0 && !digits.empty();
  }
  const double d = aValue.toDouble();
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || std::floor(d) != d) return false;
  aWhole = std::int64_t(d);
  return true;
}

// Within the range of a currency key: +-922337203685477.5807.
bool rrCurrencyFits(const Variant& aValue) {
  const platform::VarType t = aValue.type();
  if (t == platform::varCurrency) return true;
  if (t == platform::varFmtBcd) {
    platform::Currency c;
    return platform::tryBcdToCurr(aValue.fmtBcd(), c);
  }
  std::int64_t whole = 0;
  if (rrWholeInt64(aValue, whole)) return whole >= -922337203685477 && whole <= 922337203685477;
  const double d = aValue.toDouble();
  return d > -922337203685477.5807 && d < 922337203685477.5807;
}

// Within what a decimal key holds: a currency's range for the keys stored
// as currency, and no more integer digits than the key's precision leaves.
bool rrDecimalFits(TnxSqlFieldProxy* aField, const Variant& aValue) {
  const TnxFieldType type = aField->GetType();
  if (type != nxtFmtBCD && !rrCurrencyFits(aValue)) return false;
  if (type == nxtCurrency) return true;
  const std::int32_t digits = aField->GetSize() - aField->GetDecimals();
  if (digits <= 0 || digits > 18) return true;
  std::int64_t limit = 1;
  for (std::int32_t k = 0; k < digits; ++k) limit *= 10;
  const platform::VarType t = aValue.type();
  if (t == platform::varFmtBcd) {
    const nxString text = platform::bcdToStr(aValue.fmtBcd(), platform::invariantFormatSettings());
    std::int32_t count = 0;
    bool leading = true;
    for (char16_t c : text) {
      if (c == u'.') break;
      if (c < u'0' || c > u'9' || (leading && c == u'0')) continue;
      leading = false;
      ++count;
    }
    return count <= digits;
  }
  if (t == platform::varCurrency) {
    const std::int64_t whole = aValue.toCurrency().value / 10000;
    return whole < limit && whole > -limit;
  }
  std::int64_t whole = 0;
  if (rrWholeInt64(aValue, whole)) return whole < limit && whole > -limit;
  const double d = std::trunc(aValue.toDouble());
  return d < double(limit) && d > -double(limit);
}

// A bound the key field can hold: a string within the field's size, a whole
// number within an integer key's range, a value a decimal key holds.
bool rrFits(TnxSqlFieldProxy* aField, const Variant& aValue) {
  if (!aField || aValue.isNullOrEmpty()) return true;
  if (aValue.isString()) {
    const std::int32_t size = aField->GetSize();
    return size <= 0 || std::int64_t(aValue.toString().size()) <= size;
  }
  const TnxFieldType type = aField->GetType();
  if (!aValue.isNumeric()) return true;
  if (rrIsIntegerKey(type)) {
    std::int64_t whole = 0;
    return rrWholeInt64(aValue, whole) && rrIntegerFits(type, whole);
  }
  if (rrIsDecimalKey(type)) return rrDecimalFits(aField, aValue);
  return true;
}

// A fixed-length text key holds its values without trailing blanks, and =
// does not count them: an equal bound drops them too, or a key that placed
// 'abc ' as given would miss 'abc' (the filters still test the rows the range
// reads). False, the value unchanged, when nothing would remain.
bool rrFixedTextBound(TnxSqlFieldProxy* aField, Variant& aValue) {
  if (!aField || !aValue.isString() || !nxSqlIsStringType(aField->GetType()) || aField->GetDecimals() <= 0)
    return true;
  nxString text = aValue.toString();
  if (text.empty() || text.back() != u' ') return true;
  while (!text.empty() && text.back() == u' ') text.pop_back();
  if (text.empty()) return false;
  aValue = Variant(text);
  return true;
}

// A bound of a <, <=, >, >= side that would wrongly restrict: an integer
// outside the key type's range, a value a decimal key cannot hold or a
// string longer than the key field (stored values can still satisfy it, so
// that side stays open). A fixed-length text key holds its values without
// trailing blanks and strips a bound's as it places it, so a bound that ends
// in a blank is another bound there: a comparison that keeps the blank
// (VARCHAR 'abc ' above CHAR 'abc') would lose rows by it.
bool rrDropsSide(TnxSqlFieldProxy* aField, const Variant& aValue) {
  if (!aField || aValue.isNullOrEmpty()) return false;
  if (aValue.isString()) {
    const std::int32_t size = aField->GetSize();
    const nxString text = aValue.toString();
    if (nxSqlIsStringType(aField->GetType()) && aField->GetDecimals() > 0 && !text.empty() && text.back() == u' ')
      return true;
    return size > 0 && std::int64_t(text.size()) > size;
  }
  const TnxFieldType type = aField->GetType();
  if (!aValue.isNumeric()) return false;
  if (rrIsDecimalKey(type)) return !rrDecimalFits(aField, aValue);
  if (!rrIsIntegerKey(type)) return false;
  std::int64_t whole = 0;
  if (rrWholeInt64(aValue, whole)) return !rrIntegerFits(type, whole);
  const double d = aValue.toDouble();
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return true;
  return !rrIntegerFits(type, std::int64_t(std::floor(d))) || !rrIntegerFits(type, std::int64_t(std::ceil(d)));
}

TnxSqlSimpleExpression* rrExpression(TnxSqlNode* aNode) {
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(aNode);
  if (!e) rrAssert(u"key argument is not an expression");
  return e;
}

// The argument's value, typed with NULL allowed and read unpadded.
Variant rrValueOf(TnxSqlContext* aContext, TnxSqlNode* aNode) {
  TnxSqlSimpleExpression* e = rrExpression(aNode);
  const bool allowNull = aContext->AllowNull;
  const bool pad = aContext->PadValues;
  struct Restore {
    TnxSqlContext* c;
    bool a, p;
    ~Restore() {
      c->AllowNull = a;
      c->PadValues = p;
    }
  } restore{aContext, allowNull, pad};
  aContext->AllowNull = true;
  e->GetType(aContext);
  aContext->PadValues = false;
  Variant v;
  e->GetValue(aContext, v);
  return v;
}

bool rrIsUpper(TnxSqlRelOp aOp) { return aOp == roLE || aOp == roL; }
bool rrIsLower(TnxSqlRelOp aOp) { return aOp == roG || aOp == roGE; }

// A fractional bound of an integer key becomes the nearest whole value inside
// the bound, inclusive: i > 1.25 reads from 2, i < 3.75 up to 3. Left as it
// is, the key could not hold it and the range would read nothing.
void rrWholeBound(TnxSqlFieldProxy* aField, TnxSqlRelOp& aOp, Variant& aValue) {
  if (!aField || !nxSqlIsIntegerType(aField->GetType()) || !aValue.isNumeric()) return;
  const double d = aValue.toDouble();
  if (!std::isfinite(d) || std::floor(d) == d) return;
  const double whole = rrIsUpper(aOp) ? std::floor(d) : rrIsLower(aOp) ? std::ceil(d) : d;
  if (whole == d) return;
  aOp = rrIsUpper(aOp) ? roLE : roGE;
  if (whole >= -9.2e18 && whole <= 9.2e18)
    aValue = Variant(static_cast<long long>(whole));
  else
    aValue = Variant(whole);
}

// A bound a decimal key cannot hold moves out by one unit of the key's last
// decimal and becomes inclusive; the condition decides the rows near it.
void rrDecimalBound(TnxSqlFieldProxy* aField, TnxSqlRelOp& aOp, Variant& aValue) {
  if (!aField || !rrIsDecimalKey(aField->GetType()) || !aValue.isNumeric() || rrDecimalExact(aField, aValue)) return;
  if (rrIsUpper(aOp)) {
    aValue = rrShift(aValue, aField, 1);
    aOp = roLE;
  } else if (rrIsLower(aOp)) {
    aValue = rrShift(aValue, aField, -1);
    aOp = roGE;
  }
}

}  // namespace

TnxSqlKeyRelationSegmentData& TnxSqlKeyRelation::AddSegment() {
  SegmentData.emplace_back();
  return SegmentData.back();
}

void TnxSqlKeyRelation::OutOfRange() { throw EnxInternalSQLException(u"Index out of range"); }

std::int32_t TnxSqlKeyRelation::EqualKeyDepth() const {
  std::int32_t n = 0;
  for (const TnxSqlKeyRelationSegmentData& s : SegmentData) {
    if (!rrIsEquality(s.RelationOperator)) break;
    ++n;
  }
  return n;
}

bool TnxSqlKeyRelation::ClosedSegment() const {
  if (SegmentData.empty()) return false;
  const TnxSqlKeyRelationSegmentData& s = SegmentData.back();
  return rrIsEquality(s.RelationOperator) || s.RelationOperatorB != roNone;
}

bool TnxSqlKeyRelation::UniqueValue() const {
  return !SegmentData.empty() && rrIsEquality(SegmentData.back().RelationOperator);
}

bool TnxSqlKeyRelation::StartsWithLiterals(TnxSqlContext* Context) const {
  if (SegmentData.empty()) return false;
  TnxSqlNode* arg = SegmentData.front().ArgExpression;
  if (auto* list = platform::objectAs<TnxSqlSimpleExpressionList>(arg)) {
    for (std::int32_t i = 0; i < list->Count(); ++i)
      if (!rrIsLiteral(Context, list->GetItem(i))) return false;
    return true;
  }
  return rrIsLiteral(Context, platform::objectAs<TnxSqlSimpleExpression>(arg));
}

bool TnxSqlKeyRelation::IsEqual(const TnxSqlKeyRelationSegmentData& Segment1,
                                const TnxSqlKeyRelationSegmentData& Segment2) {
  if (Segment1.RelationOperator != Segment2.RelationOperator) return false;
  if (!Segment1.RelationField || !Segment2.RelationField) {
    if (Segment1.RelationField != Segment2.RelationField) return false;
  } else if (rrUpper(Segment1.RelationField->Name()) != rrUpper(Segment2.RelationField->Name())) {
    return false;
  }
  return rrText(Segment1.ArgExpression) == rrText(Segment2.ArgExpression) &&
         Segment1.RelationKeyIsCaseInsensitive == Segment2.RelationKeyIsCaseInsensitive &&
         Segment1.RelationKeyFieldIsAlpha == Segment2.RelationKeyFieldIsAlpha &&
         Segment1.RelationKeyIndexAsc == Segment2.RelationKeyIndexAsc && Segment1.SameCase == Segment2.SameCase &&
         Segment1.IsNullTest == Segment2.IsNullTest && Segment1.RelationOperatorB == Segment2.RelationOperatorB &&
         Segment1.SameCaseB == Segment2.SameCaseB;
}

// ---- row ranges

PL_CLASS_INFO_IMPL(TnxSqlRowRange, TnxObject, "TnxSqlRowRange", nullptr)

TnxSqlRowRange::TnxSqlRowRange(TnxSqlTableProxy* aTable) : FTable(aTable) {
  if (!aTable) rrAssert(u"row range without a table");
}

TnxSqlRowRange::~TnxSqlRowRange() { FKeyRelation.reset(); }

void TnxSqlRowRange::Assign(const TnxSqlRowRange& Source) {
  FTable = Source.FTable;
  FJoinQuery = Source.FJoinQuery;
  FKeyRelationRef = Source.FKeyRelationRef;
  FOuter = Source.FOuter;
  FOpposite = Source.FOpposite;
}

void TnxSqlRowRange::SetKeyRelation(TnxSqlKeyRelation* aRelation) {
  if (aRelation != FKeyRelation.get()) FKeyRelation.reset(aRelation);
}

void TnxSqlRowRangeRun::SetGlobalFilters(TnxList* aList) {
  if (FGlobalList && FGlobalList.get() != aList) {
    for (std::int32_t i = 0; i < FGlobalList->Count(); ++i)
      platform::TObject::free(static_cast<TnxSqlCondFactor*>(FGlobalList->Items(i)));
    FGlobalList.reset();
  }
  FGlobalList.reset(aList);
}

void TnxSqlRowRangeRun::ClearGlobalFilters() {
  if (!FGlobalList) return;
  for (std::int32_t i = 0; i < FGlobalList->Count(); ++i)
    platform::TObject::free(static_cast<TnxSqlCondFactor*>(FGlobalList->Items(i)));
  FGlobalList->Clear();
}

void TnxSqlRowRange::Iterate(void* Cookie, bool ReadReversed, const TnxSqlTableIterator& Iterator) const {
  FTable->IterateLent(Iterator, Cookie, ReadReversed);
}

void TnxSqlRowRange::IterateCounted(TnxSqlRowRangeRun& aRun, void* aCookie, bool ReadReversed,
                                    const TnxSqlTableIterator& aStep) const {
  ++aRun.IterateCalled;
  FTable->IterateLent(aStep, aCookie, ReadReversed);
}

bool TnxSqlRowRange::WalksKeyRange() const {
  return FKeyRelation && FKeyRelation->FCondF && FTable->IndexExists(FKeyRelation->FIndexName);
}

void TnxSqlRowRange::ApplyRange(TnxSqlContext* Context, TnxSqlRowRangeRun& aRun, const TnxSqlTableIterator& aStep,
                                void* aCookie, bool ReadReversed) const {
  // The filters the context holds are this walk's own, set below or none:
  // an inner level of the join and a sub-query's join run from a row of this
  // one read the same context and must not test this table's filters on
  // their own rows (a filter holding that sub-query would fill it again from
  // its own fill, without end).
  struct RestoreFilters {
    TnxSqlContext* c;
    TnxList* old;
    ~RestoreFilters() { c->GlobalFilters = old; }
  } restore{Context, Context->GlobalFilters};
  Context->GlobalFilters = nullptr;
  if (WalksKeyRange()) {
    // Every value read is written before the range is set, so the arrays
    // are only sized here.
    const std::size_t n = std::size_t(FKeyRelation->RelationFieldCount());
    if (aRun.PrimaryValues.size() != n) aRun.PrimaryValues.assign(n, Variant());
    if (aRun.SecondaryValues.size() != n) aRun.SecondaryValues.assign(n, Variant());
    FTable->SetIndex(FKeyRelation->FIndexName);
    if (FKeyRelation->Segment(0).RelationOperator == roInList)
      IterateInList(Context, aRun, aStep, aCookie, ReadReversed);
    else
      IterateKeyRange(Context, aRun, aStep, aCookie, ReadReversed);
    return;
  }
  TnxList* filters = aRun.GlobalFilters();
  bool evalFilters = true;
  bool rangeSet = false;
  bool exact = false;
  if (filters && filters->Count() > 0 && ApplyFilterRange(Context, FTable, filters, {}, &exact)) {
    rangeSet = true;
    evalFilters = !exact;
  }
  struct ClearRange {
    TnxSqlTableProxy* t;
    bool range;
    ~ClearRange() {
      if (range) t->ClearRange();
    }
  } clear{FTable, rangeSet};
  if (evalFilters) {
    if (!rangeSet) FTable->SetIndex(u"");
    // An operand of a USING or NATURAL join is not filtered per record: the
    // WHERE there names the merged columns, which the join decides.
    if (filters && filters->Count() > 0) {
      if (!FJoinQuery || !FJoinQuery->IsUsingOrNaturalJoinOperand(FTable)) Context->GlobalFilters = filters;
    }
  }
  IterateCounted(aRun, aCookie, ReadReversed, aStep);
}

void TnxSqlRowRange::IterateOneValue(TnxSqlRowRangeRun& aRun, const Variant& aValue, const TnxSqlTableIterator& aStep,
                                     void* aCookie, bool ReadReversed) const {
  TnxSqlVariantArray& PrimaryValues = aRun.PrimaryValues;
  TnxSqlVariantArray& SecondaryValues = aRun.SecondaryValues;
  const TnxSqlKeyRelationSegmentData& seg = FKeyRelation->Segment(0);
  Variant key;
  if (!rrFits(seg.RelationField, aValue) || !rrDecimalKeyValue(seg.RelationField, aValue, key)) return;
  const bool widened = rrWidens(seg.RelationField, aValue);
  if (widened) {
    PrimaryValues[0] = rrShift(aValue, seg.RelationField, seg.RelationKeyIndexAsc ? -1 : 1);
    SecondaryValues[0] = rrShift(aValue, seg.RelationField, seg.RelationKeyIndexAsc ? 1 : -1);
  } else {
    PrimaryValues[0] = key;
  }
  // Equal sides are passed as one array, which the table turns into one key.
  FTable->SetRange(PrimaryValues, widened ? SecondaryValues : PrimaryValues, 1, 1, true, true, 0);
  IterateCounted(aRun, aCookie, ReadReversed, aStep);
}

void TnxSqlRowRange::IterateInList(TnxSqlContext* Context, TnxSqlRowRangeRun& aRun, const TnxSqlTableIterator& aStep,
                                   void* aCookie, bool ReadReversed) const {
  if (FKeyRelation->RelationFieldCount() != 1) rrAssert(u"IN relation over more than one segment");
  TnxSqlNode* arg = FKeyRelation->Segment(0).ArgExpression;
  struct ResetRange {
    TnxSqlTableProxy* t;
    ~ResetRange() { t->ClearRange(); }
  } reset{FTable};
  // Two different values may reach the same record: the ranges of "=" with
  // a tolerance overlap once the key rounds them (a date key holds whole
  // days), a key that ignores case finds 'a' for 'A', and a list's values
  // of different types (a decimal column's value and a float literal) are
  // the same key. Such keys read each record once.
  const TnxSqlFieldProxy* keyField = FKeyRelation->Segment(0).RelationField;
  const TnxFieldType keyType = keyField ? keyField->GetType() : nxtNullString;
  auto* values = platform::objectAs<TnxSqlSimpleExpressionList>(arg);
  const bool mayRepeat = !keyField || rrIsTolerantKey(keyType) || nxSqlIsStringType(keyType) ||
                         FKeyRelation->Segment(0).RelationKeyFieldIsAlpha || (values && values->Count() > 1);
  std::unordered_set<std::int64_t> read;
  const auto once = [&](void* aRowCookie) {
    return !read.insert(FTable->GetCurrentRecordID()).second || aStep(aRowCookie);
  };
  const TnxSqlTableIterator step = mayRepeat ? TnxSqlTableIterator(once) : aStep;
  if (auto* list = values) {
    if (list->Count() == 0) return;
    TnxOwned<TnxSqlUniqueVariantList> seen(
        platform::create<TnxSqlUniqueVariantList>(list->GetItem(0)->GetLocaleDesc(Context)));
    for (std::int32_t i = 0; i < list->Count(); ++i) {
      Variant v = rrValueOf(Context, list->GetItem(i));
      if (v.type() == platform::varOleStr) {
        nxString str = v.toString();
        if (!str.empty() && str.back() == u' ') {
          while (!str.empty() && str.back() <= u' ') str.pop_back();
          v = Variant(str);
        }
      }
      if (v.isNullOrEmpty() || !seen->AddValue(v)) continue;
      IterateOneValue(aRun, v, step, aCookie, ReadReversed);
    }
    return;
  }
  auto* select = platform::objectAs<TnxSqlSelectBase>(arg);
  if (!select) rrAssert(u"IN relation without a list or a sub-query");
  // Equal values come adjacent, so each is looked up once.
  select->SetSpecialInSubquery(true);
  TnxSqlTableProxy* result = select->GetResultTable(Context, true);
  if (!result) return;
  TnxSqlFieldProxy* column = result->FirstVisibleField();
  TnxLocaleDescriptor* locale = column ? column->GetLocaleDesc() : nullptr;
  const std::uint32_t localeId = locale && column ? column->GetLocale() : 0;
  const std::uint32_t localeFlags = locale && column ? column->GetLocaleFlags() : 0;
  // The values are taken first: the rows each one reads may test the same
  // IN again, which moves the sub-query's result to its start.
  std::vector<Variant> keys;
  for (bool ok = result->First(); ok && !result->Eof(); ok = result->Next()) {
    Variant v = column->GetValue(Context, false);
    if (v.isNullOrEmpty()) continue;
    if (!keys.empty() && nxSqlCompareVariantsNullEqual(keys.back(), v, localeId, localeFlags) == 1) continue;
    keys.push_back(std::move(v));
  }
  for (const Variant& v : keys) IterateOneValue(aRun, v, step, aCookie, ReadReversed);
}

void TnxSqlRowRange::IterateKeyRange(TnxSqlContext* Context, TnxSqlRowRangeRun& aRun,
                                     const TnxSqlTableIterator& aStep, void* aCookie, bool ReadReversed) const {
  TnxSqlVariantArray& PrimaryValues = aRun.PrimaryValues;
  TnxSqlVariantArray& SecondaryValues = aRun.SecondaryValues;
  const std::int32_t count = FKeyRelation->RelationFieldCount();
  std::int32_t n = count;
  bool tolerant = false;
  bool exactEqualities = true;
  // 1. values; a NULL where the segment is no IS NULL test reads nothing. A
  // tolerant equality becomes a closed range on its segment; later segments
  // no longer restrict the key.
  for (std::int32_t i = 0; i < count; ++i) {
    const TnxSqlKeyRelationSegmentData& seg = FKeyRelation->Segment(i);
    Variant& low = PrimaryValues[std::size_t(i)];
    Variant& high = SecondaryValues[std::size_t(i)];
    low = rrValueOf(Context, seg.ArgExpression);
    if (seg.RelationOperatorB != roNone)
      high = rrValueOf(Context, seg.ArgExpressionB);
    else
      high = low;
    if (!seg.IsNullTest && (low.isNullOrEmpty() || high.isNullOrEmpty())) return;
    if (seg.RelationOperator == roEQ && !seg.IsNullTest) {
      rrFixedTextBound(seg.RelationField, low);
      if (!rrDecimalKeyValue(seg.RelationField, low, low)) return;
      if (seg.RelationOperatorB == roNone) high = low;
    }
    exactEqualities = exactEqualities && seg.RelationOperator == roEQ && !seg.RelationKeyFieldIsAlpha;
    if (!tolerant && seg.RelationOperator == roEQ && !seg.IsNullTest && rrWidens(seg.RelationField, low)) {
      const Variant v = low;
      low = rrShift(v, seg.RelationField, seg.RelationKeyIndexAsc ? -1 : 1);
      high = rrShift(v, seg.RelationField, seg.RelationKeyIndexAsc ? 1 : -1);
      n = i + 1;
      tolerant = true;
    }
  }
  // 2. an exact equality range decides the factor
  TnxSqlCondFactor* factor = FKeyRelation->FCondF;
  const bool known = !tolerant && exactEqualities && !platform::objectAs<TnxSqlCPIs>(factor->CondPrimary());
  struct ResetFactor {
    TnxSqlCondFactor* f;
    bool on;
    ~ResetFactor() {
      if (on) f->SetUnknown();
    }
  } resetFactor{factor, known};
  if (known) {
    if (PrimaryValues[0].isNullOrEmpty() || SecondaryValues[0].isNullOrEmpty())
      factor->SetAlwaysFalse();
    else
      factor->SetAlwaysTrue();
  }
  // 3. bounds from the last segment
  const TnxSqlKeyRelationSegmentData& last = FKeyRelation->Segment(n - 1);
  const std::size_t l = std::size_t(n - 1);
  std::int32_t lowCount = n, highCount = n, partial = 0;
  bool inclLow = true, inclHigh = true;
  const bool boundsSet = !tolerant && last.RelationOperator != roEQ && last.RelationOperator != roBeginsWith;
  if (boundsSet) {
    if (!rrIsUpper(last.RelationOperator) && !rrIsLower(last.RelationOperator))
      rrAssert(u"key relation with an unexpected operator");
    // The upper and the lower bound of the segment's values.
    bool hasUpper = false, hasLower = false, inclUpper = false, inclLower = false;
    Variant upper, lower;
    const auto take = [&](TnxSqlRelOp aOp, Variant aValue) {
      rrWholeBound(last.RelationField, aOp, aValue);
      rrDecimalBound(last.RelationField, aOp, aValue);
      // A bound the key's text order does not keep leaves its side open.
      const bool keeps = !rrDropsSide(last.RelationField, aValue) &&
                         nxSqlTextBoundKeepsOrder(last.ByteOrderedText, last.AsciiBoundsKeepOrder, aValue);
      if (rrIsUpper(aOp)) {
        hasUpper = keeps;
        inclUpper = aOp == roLE;
        upper = aValue;
      } else if (rrIsLower(aOp)) {
        hasLower = keeps;
        inclLower = aOp == roGE;
        lower = aValue;
      }
    };
    take(last.RelationOperator, PrimaryValues[l]);
    if (last.RelationOperatorB != roNone) take(last.RelationOperatorB, SecondaryValues[l]);
    const bool asc = last.RelationKeyIndexAsc;
    const bool lowSet = asc ? hasLower : hasUpper, highSet = asc ? hasUpper : hasLower;
    PrimaryValues[l] = asc ? lower : upper;
    SecondaryValues[l] = asc ? upper : lower;
    inclLow = asc ? inclLower : inclUpper;
    inclHigh = asc ? inclUpper : inclLower;
    if (!lowSet) {
      lowCount = n - 1;
      inclLow = true;
    }
    if (!highSet) {
      highCount = n - 1;
      inclHigh = true;
    }
  } else if (!tolerant && last.RelationOperator == roBeginsWith) {
    // The prefix is a part of the last segment, not a whole key field.
    partial = std::int32_t(PrimaryValues[l].toString().size());
    lowCount = highCount = n - 1;
  }
  // Sides made of the same values are checked once and passed as one array,
  // which the table turns into one key.
  bool sameSides = !tolerant && !boundsSet && lowCount == highCount;
  for (std::int32_t i = 0; sameSides && i < n; ++i) sameSides = FKeyRelation->Segment(i).RelationOperatorB == roNone;
  // 4. values the key fields cannot hold read nothing (the prefix too)
  for (std::int32_t i = 0; i < lowCount + (partial > 0 ? 1 : 0); ++i)
    if (!rrFits(FKeyRelation->Segment(i).RelationField, PrimaryValues[std::size_t(i)])) return;
  for (std::int32_t i = 0; !sameSides && i < highCount; ++i)
    if (!rrFits(FKeyRelation->Segment(i).RelationField, SecondaryValues[std::size_t(i)])) return;
  // 5. read the range
  try {
    FTable->SetRange(PrimaryValues, sameSides ? PrimaryValues : SecondaryValues, lowCount, highCount, inclLow,
                     inclHigh, partial);
    IterateCounted(aRun, aCookie, ReadReversed, aStep);
  } catch (...) {
    FTable->ClearRange();
    FTable->SetIndex(u"");
    throw;
  }
  FTable->ClearRange();
}

namespace {

struct rrRelation {
  TnxSqlCondFactor* factor = nullptr;
  TnxSqlRelOp op = roNone;
  TnxSqlNode* arg = nullptr;
};

// The first filter relating aField of aSource with one of aOps; with aDrop
// a filter whose test raises leaves the list (it is freed with it).
rrRelation rrFindFilter(TnxSqlContext* aContext, TnxSqlTableProxy* aSource, TnxList* aFilters,
                        TnxSqlFieldProxy* aField, std::initializer_list<TnxSqlRelOp> aOps, bool aDrop,
                        const TnxSqlCondFactor* aSkip) {
  for (std::int32_t i = 0; i < aFilters->Count(); ++i) {
    auto* f = static_cast<TnxSqlCondFactor*>(aFilters->Items(i));
    if (f == aSkip) continue;
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    try {
      if (!f->IsRelationTo(aContext, aSource, field, op, arg, sameCase, nullTest, true)) continue;
    } catch (const EnxBaseException&) {
      if (aDrop) {
        aFilters->Delete(i--);
        platform::TObject::free(f);
      }
      continue;
    }
    if (field == aField && !nullTest && std::find(aOps.begin(), aOps.end(), op) != aOps.end()) return {f, op, arg};
  }
  return {};
}

// An index of the filters' range: its leading segments with an equality
// filter each, and a range filter on the next ascending segment.
struct rrFilterIndex {
  nxString Name;
  std::vector<rrRelation> Relations;
  std::vector<TnxSqlFieldProxy*> Fields;
  TnxSqlIndexSegmentInfoArray Info;
};

// 1. the unfiltered index with the most usable segments (the first on ties)
rrFilterIndex rrBestFilterIndex(TnxSqlContext* aContext, TnxSqlTableProxy* aSource, TnxList* aFilters,
                                const std::function<void(const nxString&)>& aLog) {
  rrFilterIndex best;
  for (std::int32_t x = 0; x < aSource->GetIndexCount(); ++x) {
    const nxString name = aSource->IndexName(x);
    TnxIndexDups dups{};
    bool filtered = false;
    std::int32_t fieldCount = 0;
    TnxSqlIndexSegmentInfoArray info;
    nxString constraint;
    aSource->GetIndexProperties(name, dups, filtered, fieldCount, info, constraint, nullptr);
    if (filtered) continue;
    if (aLog && !info.empty()) aLog(rrCandidateKeyText(aSource, name, info));
    rrFilterIndex candidate{name, {}, {}, info};
    std::size_t j = 0;
    for (; j < info.size(); ++j) {
      TnxSqlFieldProxy* field = aSource->FieldNC(info[j].FieldNo);
      const rrRelation rel = rrFindFilter(aContext, aSource, aFilters, field, {roEQ}, true, nullptr);
      if (!rel.factor) break;
      if (aLog) aLog(u"  Found equal expression for field " + field->Name() + u" : " + rrText(rel.arg));
      candidate.Relations.push_back(rel);
      candidate.Fields.push_back(field);
    }
    if (j < info.size() && info[j].Ascending && (!info[j].ByteOrderedText || info[j].AsciiBoundsKeepOrder)) {
      TnxSqlFieldProxy* field = aSource->FieldNC(info[j].FieldNo);
      const rrRelation rel = rrFindFilter(aContext, aSource, aFilters, field, {roLE, roL, roG, roGE}, false, nullptr);
      if (rel.factor) {
        if (aLog) aLog(u"  Found non-equal expression for field " + field->Name() + u" : " + rrText(rel.arg));
        candidate.Relations.push_back(rel);
        candidate.Fields.push_back(field);
      }
    }
    if (candidate.Relations.size() > best.Relations.size()) best = std::move(candidate);
  }
  return best;
}

// The key range of an index: values, counts and inclusive flags per side,
// and whether it stands for every filter exactly.
struct rrFilterBounds {
  TnxSqlVariantArray Low, High;
  std::int32_t LowCount = 0, HighCount = 0;
  bool InclLow = true, InclHigh = true, Exact = true;
};

// 2., 3. equality segments take their value on both sides; the range filter
// of the last counted segment, with a matching bound on the other side,
// closes it. False when a value does not fit the key (left to the filters).
bool rrFilterRangeBounds(TnxSqlContext* aContext, TnxSqlTableProxy* aSource, TnxList* aFilters,
                         const rrFilterIndex& aIndex, rrFilterBounds& aBounds) {
  const std::int32_t count = std::int32_t(aIndex.Relations.size());
  aBounds.Low.assign(static_cast<std::size_t>(count), Variant());
  aBounds.High.assign(static_cast<std::size_t>(count), Variant());
  std::int32_t filtersUsed = count;
  std::int32_t n = count;
  aBounds.LowCount = aBounds.HighCount = count;
  for (std::int32_t i = 0; i < n; ++i) {
    const rrRelation& rel = aIndex.Relations[std::size_t(i)];
    TnxSqlFieldProxy* field = aIndex.Fields[std::size_t(i)];
    Variant v = rrValueOf(aContext, rel.arg);
    // NULL and values the key cannot hold are left to the filters.
    if (v.isNullOrEmpty()) return false;
    if (rel.op != roEQ) {
      const bool upperFirst = rrIsUpper(rel.op);
      const rrRelation other = rrFindFilter(aContext, aSource, aFilters, field,
                                            upperFirst ? std::initializer_list<TnxSqlRelOp>{roG, roGE}
                                                       : std::initializer_list<TnxSqlRelOp>{roLE, roL},
                                            false, rel.factor);
      Variant otherValue = other.factor ? rrValueOf(aContext, other.arg) : Variant();
      TnxSqlRelOp thisOp = rel.op, otherOp = other.op;
      if (rrIsDecimalKey(field->GetType()) &&
          (!rrDecimalExact(field, v) || (!otherValue.isNullOrEmpty() && !rrDecimalExact(field, otherValue))))
        aBounds.Exact = false;
      rrWholeBound(field, thisOp, v);
      rrDecimalBound(field, thisOp, v);
      if (!otherValue.isNullOrEmpty()) {
        rrWholeBound(field, otherOp, otherValue);
        rrDecimalBound(field, otherOp, otherValue);
      }
      // A bound the key's text order does not keep leaves its side open.
      const TnxSqlIndexSegmentInfo& segment = aIndex.Info[std::size_t(i)];
      const bool hasOther = other.factor && !otherValue.isNullOrEmpty() && !rrDropsSide(field, otherValue) &&
                            nxSqlTextBoundKeepsOrder(segment, otherValue);
      const bool hasThis = !rrDropsSide(field, v) && nxSqlTextBoundKeepsOrder(segment, v);
      if (!other.factor || !hasOther || !hasThis) aBounds.Exact = false;
      if (other.factor) ++filtersUsed;
      Variant& thisSide = upperFirst ? aBounds.High[std::size_t(i)] : aBounds.Low[std::size_t(i)];
      Variant& otherSide = upperFirst ? aBounds.Low[std::size_t(i)] : aBounds.High[std::size_t(i)];
      thisSide = v;
      otherSide = otherValue;
      bool& thisIncl = upperFirst ? aBounds.InclHigh : aBounds.InclLow;
      bool& otherIncl = upperFirst ? aBounds.InclLow : aBounds.InclHigh;
      thisIncl = thisOp == roLE || thisOp == roGE;
      otherIncl = otherOp == roLE || otherOp == roGE;
      std::int32_t& thisCount = upperFirst ? aBounds.HighCount : aBounds.LowCount;
      std::int32_t& otherCount = upperFirst ? aBounds.LowCount : aBounds.HighCount;
      if (!hasThis) {
        thisCount = n - 1;
        thisIncl = true;
      }
      if (!hasOther) {
        otherCount = n - 1;
        otherIncl = true;
      }
      break;
    }
    if (!rrFixedTextBound(field, v)) return false;
    if (!rrFits(field, v) || !rrDecimalKeyValue(field, v, v)) return false;
    if (rrWidens(field, v)) {
      // A tolerant equality becomes the closed last segment.
      aBounds.Low[std::size_t(i)] = rrShift(v, field, -1);
      aBounds.High[std::size_t(i)] = rrShift(v, field, 1);
      n = aBounds.LowCount = aBounds.HighCount = i + 1;
      aBounds.Exact = false;
      break;
    }
    if (field->GetType() == nxtNullString || field->GetType() == nxtShortString ||
        field->GetType() == nxtWideString || field->GetType() == nxtChar || field->GetType() == nxtWideChar)
      aBounds.Exact = false;
    aBounds.Low[std::size_t(i)] = v;
    aBounds.High[std::size_t(i)] = v;
  }
  if (aFilters->Count() != filtersUsed) aBounds.Exact = false;
  for (std::int32_t i = 0; i < aBounds.LowCount; ++i)
    if (!rrFits(aIndex.Fields[std::size_t(i)], aBounds.Low[std::size_t(i)])) return false;
  for (std::int32_t i = 0; i < aBounds.HighCount; ++i)
    if (!rrFits(aIndex.Fields[std::size_t(i)], aBounds.High[std::size_t(i)])) return false;
  return true;
}

}  // namespace

bool TnxSqlRowRange::ApplyFilterRange(TnxSqlContext* Context, TnxSqlTableProxy* Source, TnxList* JoinFilters,
                                      const std::function<void(const nxString&)>& aLog, bool* aExact) const {
  if (aExact) *aExact = false;
  if (!JoinFilters || !Source) return false;
  if (aLog) aLog(u"Applying join filter range for " + Source->Name());
  const rrFilterIndex best = rrBestFilterIndex(Context, Source, JoinFilters, aLog);
  if (best.Relations.empty()) {
    if (aLog) aLog(u"No suitable index found");
    return false;
  }
  if (aLog) aLog(u"Best key:" + best.Name + u" depth:" + nxIntToStr(std::int32_t(best.Relations.size())));
  rrFilterBounds bounds;
  if (!rrFilterRangeBounds(Context, Source, JoinFilters, best, bounds)) return false;
  // 4. the range
  if (aLog)
    aLog(u"Applying filter index range using index " + best.Name + u" range - low depth:" +
         nxIntToStr(bounds.LowCount) + u" high depth:" + nxIntToStr(bounds.HighCount) + u" ilo:" +
         (bounds.InclLow ? u"Yes" : u"No") + u" ihi:" + (bounds.InclHigh ? u"Yes" : u"No"));
  Source->SetIndex(best.Name);
  Source->SetRange(bounds.Low, bounds.High, bounds.LowCount, bounds.HighCount, bounds.InclLow, bounds.InclHigh, 0);
  if (aExact) *aExact = bounds.Exact;
  return true;
}

void TnxSqlRowRange::GetGlobalFilter(TnxSqlContext* Context, TnxList* FilterList) const {
  TnxSqlTableProxy* Table = FTable;
  TnxSqlSelectBase* select = FilterList ? FJoinQuery : nullptr;
  TnxSqlCondExp* where = select ? select->WhereCondition() : nullptr;
  if (!where || where->CondTermCount() != 1) return;
  TnxSqlCondTerm* term = where->GetCondTerm(0);
  for (std::int32_t i = 0; i < term->CondFactorCount(); ++i) {
    TnxSqlCondFactor* f = term->GetCondFactor(i);
    if (f->RefersToContextVars(Context) || !f->IsConstantFilterOn(Context, Table)) continue;
    FilterList->Add(f->Clone(term));
  }
}

// ---- lists of row ranges

PL_CLASS_INFO_IMPL(TnxSqlRowRangeList, TnxObject, "TnxSqlRowRangeList", nullptr)

TnxSqlRowRangeList::~TnxSqlRowRangeList() { Clear(); }

void TnxSqlRowRangeList::Delete(std::int32_t Index) {
  GetItem(Index);  // checks the index
  FList[std::size_t(Index)].release();  // the caller keeps the range
  FList.erase(FList.begin() + Index);
}

void TnxSqlRowRangeList::Clear() {
  FList.clear();
}

TnxSqlRowRange* TnxSqlRowRangeList::GetItem(std::int32_t Index) {
  if (Index < 0 || Index >= Count()) throw EnxInternalSQLException(u"Index out of range");
  return FList[std::size_t(Index)].get();
}

const TnxSqlRowRange* TnxSqlRowRangeList::GetItem(std::int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw EnxInternalSQLException(u"Index out of range");
  return FList[std::size_t(Index)].get();
}

void TnxSqlRowRangeList::Assign(const TnxSqlRowRangeList& Source) {
  if (&Source == this) return;
  Clear();
  for (const TnxSqlRowRange* s : nxOwnedItems(Source.FList)) {
    TnxSqlRowRange* r = platform::create<TnxSqlRowRange>(s->Table());
    r->Assign(*s);
    FList.emplace_back(r);
  }
}

bool TnxSqlRowRangeList::RelationUsed(const TnxSqlCondFactor* Relation) const {
  for (const TnxSqlRowRange* r : nxOwnedItems(FList))
    if (r->KeyRelation() && r->KeyRelation()->FCondF == Relation) return true;
  return false;
}

std::int32_t TnxSqlRowRangeList::DependencyExists(TnxSqlContext* Context, TnxSqlTableProxy* Table) const {
  const auto depends = [&](TnxSqlNode* aArg) {
    if (!aArg) return false;
    if (auto* e = platform::objectAs<TnxSqlSimpleExpression>(aArg)) return e->DependsOn(Context, Table);
    if (auto* l = platform::objectAs<TnxSqlSimpleExpressionList>(aArg)) return l->DependsOn(Context, Table);
    if (auto* s = platform::objectAs<TnxSqlSelectBase>(aArg)) return s->DependsOn(Table, Context);
    return false;
  };
  for (std::int32_t i = 0; i < Count(); ++i) {
    const TnxSqlKeyRelation* rel = FList[std::size_t(i)]->KeyRelation();
    if (!rel) continue;
    for (std::int32_t s = 0; s < rel->RelationFieldCount(); ++s)
      if (depends(rel->Segment(s).ArgExpression) || depends(rel->Segment(s).ArgExpressionB)) return i;
  }
  return -1;
}

// ---- one run of the nested loop

TnxSqlRowRangeJoin::TnxSqlRowRangeJoin(const TnxSqlRowRangeList& aSources)
    : FSources(aSources), FOwnRuns(std::size_t(aSources.Count())), FRuns(FOwnRuns) {}

TnxSqlRowRangeJoin::TnxSqlRowRangeJoin(const TnxSqlRowRangeList& aSources, std::vector<TnxSqlRowRangeRun>& aRuns)
    : FSources(aSources), FRuns(aRuns) {
  FRuns.resize(std::size_t(aSources.Count()));
}

TnxSqlRowRangeRun& TnxSqlRowRangeJoin::Source(std::int32_t aIndex) {
  if (aIndex < 0 || std::size_t(aIndex) >= FRuns.size()) throw EnxInternalSQLException(u"Index out of range");
  return FRuns[std::size_t(aIndex)];
}

void TnxSqlRowRangeJoin::Join(TnxSqlContext* Context, TnxSqlCondTerm* CondTerm, bool ReadReversed,
                              void* RowBuilder, const TnxSqlRowBuilderCallback& Callback) {
  if (!Context) rrAssert(u"join without a context");
  for (TnxSqlRowRangeRun& r : FRuns) r.IterateCalled = 0;
  FReadReversed = ReadReversed;
  FCondTerm = CondTerm;
  FCreateResultRecord = Callback;
  FUserData = RowBuilder;
  FStopped = false;
  CondTerm->SetLevelDep(Context, FSources);
  if (FRuns.empty()) return;
  FLevel = FSources.Count() - 1;
  JoinLevel(Context);
}

void TnxSqlRowRangeJoin::JoinLevel(TnxSqlContext* Context) {
  FWroteRow = false;
  const TnxSqlRowRange* source = FSources.GetItem(FLevel);
  source->ApplyRange(
      Context, FRuns[std::size_t(FLevel)], [this, Context](void*) { return Step(Context); }, nullptr, FReadReversed);
  if (FOuterJoin && !FWroteRow && FLevel == 0 && !FStopped) {
    source->Table()->NullRecord();
    if (FCreateResultRecord && !FCreateResultRecord(FUserData)) FStopped = true;
  }
}

bool TnxSqlRowRangeJoin::Step(TnxSqlContext* Context) {
  if (TnxList* filters = Context->GlobalFilters) {
    for (std::int32_t i = 0; i < filters->Count(); ++i)
      if (static_cast<TnxSqlCondFactor*>(filters->Items(i))->AsBoolean(Context) != tsbTrue) return true;
  }
  ++FRecordsRead;
  // Advanced rather than overwritten: value caches key on the counter, and a
  // counter that went back could meet an older cached value.
  ++Context->RecordsRead;
  if ((FRecordsRead & 0x3FF) == 0) nxCheckTimeout();
  // An outer join descends without testing: the innermost level tests the
  // whole term. Else each level tests the factors that its row completes.
  const std::int32_t count = FSources.Count();
  if (FLevel == 0) {
    const TnxSqlTriStateBool b =
        FOuterJoin ? FCondTerm->AsBoolean(Context) : FCondTerm->AsBooleanAt(0, count == 1, Context);
    if (b != tsbTrue) return true;
    FWroteRow = true;
    if (FSkipInner) return false;
    if (FCreateResultRecord && !FCreateResultRecord(FUserData)) FStopped = true;
    return !FStopped;
  }
  if (FOuterJoin || FCondTerm->AsBooleanAt(FLevel, FLevel == count - 1, Context) == tsbTrue) {
    --FLevel;
    struct Up {
      std::int32_t& l;
      ~Up() { ++l; }
    } up{FLevel};
    JoinLevel(Context);
  }
  return !FStopped;
}
