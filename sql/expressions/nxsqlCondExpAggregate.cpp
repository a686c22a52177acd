/*
 * Computes SQL aggregate functions through an expression node and a family of counter objects that
 * accumulate values. CreateCounter and NewCounter choose a counter from the function and the
 * argument type. UpdateWith then feeds the counter one value per row, passing it through a value
 * set for DISTINCT, or reading the bytes straight from the record buffer for plain numeric
 * columns. GetAggregateValue reads the result through the one value method that belongs to the
 * function; the base counter throws for all the others. CreateCounter must run before rows are
 * fed, and a node with FSharedWith set takes no rows itself and answers that node's value. The
 * node also reports its type, size and text, and it clones, compares and streams itself.
 */
#include "nxsqlCondExpAggregate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "nxsqlBaseFieldRef.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpInt.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlCondExpTyped.h"
#include "nxsqlProxiesField.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesTable.h"

using platform::Variant;

// Run-time class info for each counter and for the node; the parent given here makes
// TAggCounterAvg a kind of TAggCounterSum, which objectAs<TAggCounterSum> relies on when AVG is
// read.
PL_CLASS_INFO_IMPL(TAggCounter, TnxObject, "TAggCounter", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterCount, TAggCounter, "TAggCounterCount", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterMin, TAggCounter, "TAggCounterMin", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterMax, TAggCounter, "TAggCounterMax", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterSum, TAggCounter, "TAggCounterSum", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterAvg, TAggCounterSum, "TAggCounterAvg", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterMed, TAggCounter, "TAggCounterMed", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterMedVar, TAggCounter, "TAggCounterMedVar", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterWinsorizedMean, TAggCounter, "TAggCounterWinsorizedMean", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterStd, TAggCounter, "TAggCounterStd", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterStdVar, TAggCounter, "TAggCounterStdVar", nullptr)
PL_CLASS_INFO_IMPL(TAggCounterList, TAggCounter, "TAggCounterList", nullptr)
NX_SQL_NODE_CLASS_IMPL(TnxSqlAggregate, TnxSqlExprNode)

namespace {

// Indexed by the TnxSQLAggFunction code, so this order must follow that enumeration; titles,
// ToString and the stream check all read it.
const char16_t* const kAggNames[nxSqlAggFunctionCount] = {
    u"COUNT", u"MIN", u"MAX", u"SUM", u"AVG", u"MED", u"STD", u"LIST",
    u"WINSORIZED_MEAN", u"WINSORIZED_MEAN_TOP", u"WINSORIZED_MEAN_BOTTOM"};

// The kinds the double-based counters take: integers, floats and currency.
bool aggIsOrdinaryNumber(const Variant& V) {
  switch (V.type()) {
    case platform::varSingle:
    case platform::varDouble:
    case platform::varCurrency:
      return true;
    default:
      // Other integer kinds count only where nxSqlIsSignedIntegerVar accepts them; decimals return
      // false here and are handled by aggIsDecimal.
      return nxSqlIsSignedIntegerVar(V.type());
  }
}

bool aggIsDecimal(const Variant& V) { return V.type() == platform::varFmtBcd; }

// An exact decimal operand, so that the value type's division divides exactly.
Variant aggDecimal(std::int64_t aValue) {
  // Goes through decimal text in the invariant format, so 3 becomes the exact decimal 3 with no
  // float rounding in the later division.
  return Variant(platform::strToBcd(platform::fromUtf8(std::to_string(aValue)), nxInvariantFormatSettings()));
}

// An integer sum as a value: a 64-bit integer, or past that range the exact
// decimal.
Variant aggIntegerSum(__int128 aSum) {
  // Example: a sum of 2^63 fails this test and is written out as decimal digits below.
  if (aSum >= std::numeric_limits<std::int64_t>::min() && aSum <= std::numeric_limits<std::int64_t>::max())
    return Variant(std::int64_t(aSum));
  // The magnitude is taken in unsigned arithmetic, so even the most negative 128-bit value negates
  // without overflow.
  unsigned __int128 rest = aSum < 0 ? 0 - static_cast<unsigned __int128>(aSum) : static_cast<unsigned __int128>(aSum);
  std::string digits;
  // Digits come out least significant first and are inserted at the front; 2^63 yields
  // 9223372036854775808, and the minus sign is added afterwards for a negative sum.
  while (rest != 0) {
    digits.insert(digits.begin(), char('0' + int(rest % 10)));
    rest /= 10;
  }
  if (aSum < 0) digits.insert(digits.begin(), '-');
  return Variant(platform::strToBcd(platform::fromUtf8(digits), nxInvariantFormatSettings()));
}

bool aggVarLess(const Variant& a, const Variant& b) {
  // Strictly less by varCompareValue; Min and Max use it, and it is the std::sort order for
  // value-based medians.
  return platform::varCompareValue(a, b) == platform::VarRelationship::LessThan;
}

// These tests rely on the order of TnxFieldType: each type from nxtByte to nxtAutoInc counts as an
// integer, and each type up to nxtCurrency, plus the two BCD types, counts as numeric.
bool aggIsIntegerType(TnxFieldType t) { return t >= nxtByte && t <= nxtAutoInc; }
bool aggIsNumericType(TnxFieldType t) { return (t >= nxtByte && t <= nxtCurrency) || t == nxtBCD || t == nxtFmtBCD; }
bool aggIsDecimalType(TnxFieldType t) { return t == nxtBCD || t == nxtFmtBCD; }

// Types DISTINCT refuses; both CreateCounter overloads check this before making a counter and fail
// with a StatementError naming the column or expression.
bool aggRefusedInDistinct(TnxFieldType t) {
  return t == nxtInterval || (t >= nxtBlob && t <= nxtByteArray) || t == nxtRecRev || t == nxtBlobWideMemo ||
         t >= nxtRefNr;
}

nxString aggTypeName(TnxFieldType t) {
  // A code past the table gives UNKNOWN; otherwise the name is entry 1 of the type's row in
  // nxFieldTypeSqlNames.
  return t < nxFieldTypeCount ? nxString(nxFieldTypeSqlNames[t][1]) : nxString(u"UNKNOWN");
}

}  // namespace

const char16_t* nxSqlAggFunctionName(TnxSQLAggFunction aFunction) {
  const auto i = std::int32_t(aFunction);
  // A code outside the table gives an empty name instead of reading past the array.
  return i >= 0 && i < nxSqlAggFunctionCount ? kAggNames[i] : u"";
}

// ---------------------------------------------------------------- counters

void TAggCounter::beforeDestruction() { Reset(); }

namespace {
// Shared by every base value method; each counter overrides only the methods its function uses, so
// calling any other one throws.
[[noreturn]] void aggNotImplemented() { throw EnxInternalSQLException(u"Not implemented"); }
}  // namespace

Variant TAggCounter::MaxValue() { aggNotImplemented(); }
Variant TAggCounter::MinValue() { aggNotImplemented(); }
Variant TAggCounter::SumValue() { aggNotImplemented(); }
Variant TAggCounter::AvgValue() { aggNotImplemented(); }
Variant TAggCounter::MedianValue() { aggNotImplemented(); }
Variant TAggCounter::WinsorizedMeanValue() { aggNotImplemented(); }
Variant TAggCounter::StdDevValue() { aggNotImplemented(); }
nxString TAggCounter::ListValue() { aggNotImplemented(); }
// In this file only TAggCounterCount defines Increment; every counter shown defines its own Reset.
void TAggCounter::Increment() { aggNotImplemented(); }
void TAggCounter::Reset() { aggNotImplemented(); }

// Counts any value handed to it; UpdateWith has already dropped NULLs.
void TAggCounterCount::Add(const Variant&) { ++FCount; }
// Used for rows that have no value to pass: COUNT(*) and the byte path.
void TAggCounterCount::Increment() { ++FCount; }
void TAggCounterCount::Reset() { FCount = 0; }

// With no values the result is NULL; FMin only holds a value once FCount is at least 1.
Variant TAggCounterMin::MinValue() { return FCount == 0 ? Variant::null() : FMin; }
void TAggCounterMin::Add(const Variant& Value) {
  // The first value is taken as is, so no neutral start value is needed; a later value replaces it
  // only when strictly less, so among equal values the first one stays.
  if (++FCount == 1 || aggVarLess(Value, FMin)) FMin = Value;
}
void TAggCounterMin::Reset() {
  FCount = 0;
  FMin = Variant();
}

Variant TAggCounterMax::MaxValue() { return FCount == 0 ? Variant::null() : FMax; }
void TAggCounterMax::Add(const Variant& Value) {
  // Mirror of Min: the first value is kept, and a later one replaces it only when strictly
  // greater.
  if (++FCount == 1 || aggVarLess(FMax, Value)) FMax = Value;
}
void TAggCounterMax::Reset() {
  FCount = 0;
  FMax = Variant();
}

// Three accumulators: FSumInteger for integers, FSum for floats and currency, and FSumVariant once
// a decimal has been seen; from then on only FSumVariant grows.
void TAggCounterSum::Add(const Variant& Value) {
  ++FCount;
  if (aggIsDecimal(Value)) {
    if (FSumAsVariant) {
      FSumVariant = nxSqlVarAdd(FSumVariant, Value, FText);
      return;
    }
    // Decimal mode: what was summed so far joins the decimal sum.
    FSumAsVariant = true;
    FSumVariant = Value;
    // Example: after 5 and 0.5, adding the decimal 1.25 gives 1.25 + 5 + 0.5 = 6.75 as a decimal,
    // and both plain sums are zeroed so nothing is added twice.
    if (FSumInteger != 0) FSumVariant = nxSqlVarAdd(FSumVariant, aggIntegerSum(FSumInteger), FText);
    if (FSum != 0) FSumVariant = nxSqlVarAdd(FSumVariant, Variant(Variant(FSum).toFmtBcd()), FText);
    FSum = 0;
    FSumInteger = 0;
    return;
  }
  // FCount has already grown, so AVG also divides by values that were not summed.
  if (!aggIsOrdinaryNumber(Value)) return;  // counted, not summed
  if (FSumAsVariant) {
    // A float would turn the decimal sum into a float.
    const bool flt = Value.type() == platform::varSingle || Value.type() == platform::varDouble;
    FSumVariant = nxSqlVarAdd(FSumVariant, flt ? Variant(Value.toFmtBcd()) : Value, FText);
  } else if (nxSqlIsSignedIntegerVar(Value.type())) {
    // Integers are summed exactly, also past the 64-bit range; the sum
    // becomes a double once, at the end.
    FSumInteger += Value.toInt64();
    FHasInteger = true;
  } else {
    FSum = nxSqlFloatSum(FSum, Value.toDouble());
    FHasFloat = true;
  }
}

Variant TAggCounterSum::SumValue() {
  // No values give NULL, and a sum held as a decimal is answered as it stands.
  if (FCount == 0) return Variant::null();
  if (FSumAsVariant) return FSumVariant;
  // A double also over integers: a rate such as SUM(x)/COUNT(x) divides
  // as reals.
  return Variant(FSum + double(FSumInteger));
}

void TAggCounterSum::Reset() {
  FCount = 0;
  // Every mode flag is cleared, so the next run starts summing plain numbers again.
  FSumAsVariant = false;
  FSum = 0;
  FSumInteger = 0;
  FHasInteger = false;
  FHasFloat = false;
  FSumVariant = Variant();
}

Variant TAggCounterAvg::AvgValue() {
  if (FCount == 0) return Variant::null();
  // Decimal mode divides by the count as an exact decimal; 7.5 over 2 values gives 3.75.
  if (FSumAsVariant) return nxSqlVarDiv(FSumVariant, aggDecimal(FCount), FText);
  // Otherwise the mean is a double: the integers 1, 2 and 4 give 7 / 3.
  return Variant((FSum + double(FSumInteger)) / double(FCount));
}

Variant TAggCounterMed::MedianValue() {
  // Values holds only the numeric arguments as doubles; FCount also counts skipped values, but the
  // median uses Values.size().
  const std::size_t n = Values.size();
  if (n == 0) return Variant::null();
  if (n == 1) return Variant(Values[0]);
  // Sorted in place: {9, 1, 5, 3} becomes {1, 3, 5, 9}, and the even count gives (3 + 5) / 2 = 4.
  std::sort(Values.begin(), Values.end());
  if (n % 2 == 1) return Variant(Values[n / 2]);
  return Variant((Values[n / 2 - 1] + Values[n / 2]) / 2);
}
void TAggCounterMed::Add(const Variant& Value) {
  ++FCount;
  if (aggIsOrdinaryNumber(Value)) Values.push_back(Value.toDouble());
}
void TAggCounterMed::Reset() {
  FCount = 0;
  Values.clear();
}

Variant TAggCounterMedVar::MedianValue() {
  const std::size_t n = Values.size();
  if (n == 0) return Variant::null();
  if (n == 1) return Values[0];
  // Keeps every value as it was given and orders them with aggVarLess, so decimal precision
  // survives.
  std::sort(Values.begin(), Values.end(), aggVarLess);
  if (n % 2 == 1) return Values[n / 2];
  // The middle pair is averaged with value arithmetic and an exact decimal 2, so 1.5 and 2.5 give
  // 2.
  return nxSqlVarDiv(nxSqlVarAdd(Values[n / 2 - 1], Values[n / 2], FText), aggDecimal(2), FText);
}
void TAggCounterMedVar::Add(const Variant& Value) {
  ++FCount;
  Values.push_back(Value);
}
void TAggCounterMedVar::Reset() {
  FCount = 0;
  Values.clear();
}

Variant TAggCounterWinsorizedMean::WinsorizedMeanValue() {
  const std::size_t n = Values.size();
  if (n == 0) return Variant::null();
  // Below 20 values nothing is clamped, and the result is the plain mean.
  if (n >= 20) {
    std::sort(Values.begin(), Values.end());
    // k values at each end are replaced: for n = 45, k = 2, so Values[0..1] take Values[2] and
    // Values[43..44] take Values[42]. Values is rewritten in place.
    const std::size_t k = n / 20;
    // NotBottom and NotTop come from the constructor flags that NewCounter passes, and each one
    // leaves its end unclamped.
    if (!NotBottom)
      for (std::size_t i = 0; i < k; ++i) Values[i] = Values[k];
    if (!NotTop)
      for (std::size_t i = n - k; i < n; ++i) Values[i] = Values[n - k - 1];
  }
  double sum = 0;
  for (double v : Values) sum += v;
  return Variant(sum / double(n));
}
void TAggCounterWinsorizedMean::Add(const Variant& Value) {
  ++FCount;
  // Unlike the double-based MED and STD counters, this one also takes decimals, converted to
  // doubles.
  if (aggIsOrdinaryNumber(Value) || aggIsDecimal(Value)) Values.push_back(Value.toDouble());
}
void TAggCounterWinsorizedMean::Reset() {
  FCount = 0;
  Values.clear();
}

Variant TAggCounterStd::StdDevValue() {
  const std::size_t n = Values.size();
  if (n == 0) return Variant::null();
  // A single value has a deviation of 0; the divisor below is n - 1, the sample form.
  if (n == 1) return Variant(0);
  const double m = FSum / double(n);
  double squares = 0;
  // Example {2, 4, 6}: the mean is 4, the squares are 4 + 0 + 4 = 8, and 8 / 2 = 4, so the result
  // is 2.
  for (double x : Values) squares += (x - m) * (x - m);
  return Variant(std::sqrt(squares / double(n - 1)));
}
void TAggCounterStd::Add(const Variant& Value) {
  ++FCount;
  // Non-numeric values raise FCount but take no part in the mean or the spread.
  if (!aggIsOrdinaryNumber(Value)) return;
  const double d = Value.toDouble();
  FSum = nxSqlFloatSum(FSum, d);
  Values.push_back(d);
}
void TAggCounterStd::Reset() {
  FCount = 0;
  FSum = 0;
  Values.clear();
}

TAggCounterStdVar::TAggCounterStdVar() : FSum(0) {}
// The same sample deviation in value arithmetic; the mean and the squares stay exact, and only the
// final root is taken as a double.
Variant TAggCounterStdVar::StdDevValue() {
  const std::size_t n = Values.size();
  if (n == 0) return Variant::null();
  if (n == 1) return Variant(0);
  const Variant m = nxSqlVarDiv(FSum, aggDecimal(std::int64_t(n)), FText);
  Variant squares(0);
  for (const Variant& x : Values) {
    const Variant d = nxSqlVarSub(x, m, FText);
    squares = nxSqlVarAdd(squares, nxSqlVarMul(d, d, FText), FText);
  }
  return Variant(std::sqrt(nxSqlVarDiv(squares, aggDecimal(std::int64_t(n) - 1), FText).toDouble()));
}
void TAggCounterStdVar::Add(const Variant& Value) {
  ++FCount;
  // Every value is summed and kept; NewCounter picks this counter for the two BCD types.
  FSum = nxSqlVarAdd(FSum, Value, FText);
  Values.push_back(Value);
}
void TAggCounterStdVar::Reset() {
  FCount = 0;
  // FSum goes back to the value 0, as in the constructor, so the first nxSqlVarAdd adds to a
  // number.
  FSum = Variant(0);
  Values.clear();
}

namespace {
// Stands for a CR LF pair while an item sits in the list, so the CR and LF rewriting in ListValue
// leaves that pair intact.
constexpr char16_t kListLineMark = u'\x0E';  // stands for a CR LF inside a value

// Blanks and control units are trimmed from both ends of an item, but CR and LF are kept.
bool listTrimmed(char16_t c) { return c <= u' ' && c != u'\r' && c != u'\n'; }
}  // namespace

void TAggCounterList::Add(const Variant& Value) {
  ++FCount;
  // Non-string values are counted but not listed.
  if (!Value.isString()) return;
  const nxString s = Value.toString();
  std::size_t b = 0, e = s.size();
  while (b < e && listTrimmed(s[b])) ++b;
  while (e > b && listTrimmed(s[e - 1])) --e;
  nxString text;
  text.reserve(e - b);
  for (std::size_t i = b; i < e; ++i) {
    // Only a CR directly followed by LF is replaced, so an item written as a CR LF b is stored as
    // a, the mark, b.
    if (s[i] == u'\r' && i + 1 < e && s[i + 1] == u'\n') {
      text.push_back(kListLineMark);
      ++i;
    } else {
      text.push_back(s[i]);
    }
  }
  // The list is made on first use; for DISTINCT it is created to ignore duplicates of the trimmed
  // text.
  if (!StringValues) {
    StringValues.reset(FDistinct ? platform::create<TnxFastStringListIC>(platform::Duplicates::ignore)
                                 : platform::create<TnxFastStringListIC>());
  }
  StringValues->add(std::move(text));
}

nxString TAggCounterList::ListValue() {
  // When no string was ever added, the result is an empty string, not NULL.
  if (!StringValues) return nxString();
  // Each CR becomes a comma and each LF a blank, so a CR LF between items reads ", "; trailing
  // separators are cut next, and then the marks turn back into CR LF.
  nxString s = StringValues->text();
  for (char16_t& c : s) {
    if (c == u'\n') c = u' ';
    else if (c == u'\r') c = u',';
  }
  while (!s.empty() && (s.back() == u' ' || s.back() == u',')) s.pop_back();
  nxString r;
  r.reserve(s.size());
  for (char16_t c : s) {
    if (c == kListLineMark) r += u"\r\n";
    else r.push_back(c);
  }
  return r;
}

void TAggCounterList::Reset() {
  FCount = 0;
  // The list itself is freed and is made again on the next Add.
  StringValues.reset();
}

// ---------------------------------------------------------------- the node

TnxSqlAggregate::~TnxSqlAggregate() {
  // The counter state goes first, then the argument tree the node owns.
  DeleteCounter();
  FSimpleExpression.reset();
}

void TnxSqlAggregate::SetSimpleExpression(TnxSqlSimpleExpression* aExpression) {
  // Setting the expression the node already holds does nothing; resetting first would free the
  // very object being set.
  if (aExpression == FSimpleExpression.get()) return;
  FSimpleExpression.reset();
  // The old argument is freed before ownership of the new one is taken.
  FSimpleExpression.reset(aExpression);
}

void TnxSqlAggregate::NewCounter(TnxFieldType aType, const TnxLocaleDescriptor* aLocale, bool aValueSet) {
  // DeleteCounter clears FCounterTitled, so the flag is saved and restored here; the title is
  // built once and kept across new counters.
  const bool titled = FCounterTitled;
  DeleteCounter();
  FCounterTitled = titled;
  TAggCounter* c = nullptr;
  const bool dec = aggIsDecimalType(aType);
  switch (FAgFunction) {
    case agCount:
      c = platform::create<TAggCounterCount>();
      break;
    case agMin:
      c = platform::create<TAggCounterMin>();
      break;
    case agMax:
      c = platform::create<TAggCounterMax>();
      break;
    case agSum:
      c = platform::create<TAggCounterSum>();
      break;
    case agAvg:
      c = platform::create<TAggCounterAvg>();
      break;
    case agMed:
      // MED and STD over the two BCD types get value-based counters that keep decimals exact; all
      // other types get double-based counters.
      c = dec ? static_cast<TAggCounter*>(platform::create<TAggCounterMedVar>())
              : platform::create<TAggCounterMed>();
      break;
    case agSTD:
      c = dec ? static_cast<TAggCounter*>(platform::create<TAggCounterStdVar>())
              : platform::create<TAggCounterStd>();
      break;
    case agList:
      c = platform::create<TAggCounterList>();
      break;
    case agWinsorizedMean:
    case agWinsorizedMeanTop:
    case agWinsorizedMeanBottom:
      // The first flag is true only for the BOTTOM variant and the second only for TOP; plain
      // WINSORIZED_MEAN passes false for both.
      c = platform::create<TAggCounterWinsorizedMean>(FAgFunction == agWinsorizedMeanBottom,
                                                      FAgFunction == agWinsorizedMeanTop);
      break;
    default:
      throw EnxInternalSQLException(u"Assertion failed: unknown aggregate function %d", {std::int32_t(FAgFunction)});
  }
  FCounter.reset(c);
  // Set right after creation, so a list counter knows about DISTINCT before its first Add.
  c->FDistinct = FDistinct;
  if (!FCounterTitled) {
    FCounterTitle = GetTitle(false);
    FCounterTitled = true;
  }
  // The title is handed to the counter as FText, which its value arithmetic receives with every
  // operation.
  c->FText = FCounterTitle;
  // Bit 7 of the type is masked off before the test; the field overload of CreateCounter then
  // recomputes this from the argument type.
  FIntegerAverage = FAgFunction == agAvg && aggIsIntegerType(TnxFieldType(aType & 0x7F));
  // A value set is made only when asked for, using the argument's locale; UpdateWith skips the
  // DISTINCT filter when no set exists.
  if (aValueSet) FValueList.reset(platform::create<TnxSqlUniqueVariantList>(aLocale));
}

void TnxSqlAggregate::CreateCounter(TnxSqlFieldProxy* aSourceField) {
  CreateCounter(aSourceField, aSourceField->GetType());
}

void TnxSqlAggregate::CreateCounter(TnxSqlFieldProxy* aSourceField, TnxFieldType aArgumentType) {
  const TnxFieldType t = aSourceField->GetType();
  // The DISTINCT check uses the field's own type, not aArgumentType.
  if (FDistinct && aggRefusedInDistinct(t))
    StatementError(u"The column " + aSourceField->Name() + u" has a data type (" + aggTypeName(t) +
                   u"), which is not supported in DISTINCT operations");
  NewCounter(t, aSourceField->GetLocaleDesc(), FDistinct);
  // Overrides what NewCounter derived from the field type: the argument type decides whether AVG
  // is an integer average.
  FIntegerAverage = FAgFunction == agAvg && aggIsIntegerType(TnxFieldType(aArgumentType & 0x7F));
  FSourceField = aSourceField;
  FSourceExpression = nullptr;
  ChooseTypedSource(aSourceField);
}

void TnxSqlAggregate::ChooseTypedSource(TnxSqlFieldProxy* f) {
  FTypedSource = TypedSource::None;
  // The byte path needs typed comparison switched on and no DISTINCT, because DISTINCT needs each
  // value for its set.
  if (!TnxSqlTypedComparison::Enabled() || FDistinct) return;
  if (FAgFunction != agCount && FAgFunction != agSum && FAgFunction != agAvg) return;
  // A plain stored field of a table: its value is its record's bytes.
  if (platform::objectAs<TnxSqlDicField>(f) || f->CalculatedField() || f->IsBlob() || !f->OwnerTable() ||
      f->OwnerTable()->IsMetaTable() || !f->Descriptor() || !f->NativeAccess(FTypedAccess) ||
      !FTypedAccess.RecordBuffer)
    return;
  TypedSource kind = TypedSource::None;
  switch (f->GetType()) {
    case nxtByte: kind = TypedSource::UInt8; break;
    case nxtWord16: kind = TypedSource::UInt16; break;
    // The unsigned 32-bit kinds share UInt32; UpdateTyped splits them at 2^31.
    case nxtWord32:
    case nxtAutoInc:
    case nxtRecRev: kind = TypedSource::UInt32; break;
    case nxtInt8: kind = TypedSource::Int8; break;
    case nxtInt16: kind = TypedSource::Int16; break;
    case nxtInt32: kind = TypedSource::Int32; break;
    case nxtInt64: kind = TypedSource::Int64; break;
    case nxtSingle: kind = TypedSource::Single; break;
    case nxtDouble: kind = TypedSource::Double; break;
    case nxtBoolean:
    case nxtWideChar:
    case nxtWideString:
    case nxtDate:
    case nxtTime:
    case nxtCurrency:
      // Read without fail and never an empty value: COUNT needs only
      // whether it is NULL.
      if (FAgFunction == agCount) kind = TypedSource::Present;
      break;
    default:
      break;
  }
  // None leaves every row to the value path in UpdateWith.
  FTypedSource = kind;
}

namespace {
// Counts the rows the byte path handled, per thread, and is never reset here; TypedUpdates reads
// the calling thread's count.
thread_local std::int64_t gAggTypedUpdates = 0;
}  // namespace

std::int64_t TnxSqlAggregate::TypedUpdates() { return gAggTypedUpdates; }

// Returns false when UpdateWith must read the value instead; true means the row was handled,
// including a NULL that is skipped.
bool TnxSqlAggregate::UpdateTyped(TnxSqlContext* Context, TAggCounter* aCounter) {
  // A walk along an index reads its fields from the key, not the record.
  if (Context && Context->fIteratorData) return false;
  // RecordBuffer points at the pointer to the current record, read fresh for each row because the
  // field moves between records.
  const std::uint8_t* record = *FTypedAccess.RecordBuffer;
  if (!record) return false;
  // The field's null bit sits at NullOffset under NullMask; when it is set the value is NULL,
  // which aggregates ignore.
  if (record[FTypedAccess.NullOffset] & FTypedAccess.NullMask) return true;  // NULL: skipped
  if (FAgFunction == agCount) {
    aCounter->Increment();
    return true;
  }
  const std::uint8_t* p = record + FTypedAccess.FieldOffset;
  // Only COUNT, SUM and AVG reach this method, and COUNT has returned, so the counter is a
  // TAggCounterSum or its AVG subclass.
  auto* sum = static_cast<TAggCounterSum*>(aCounter);
  // memcpy reads the field at any alignment; the zero argument only chooses the type to load.
  const auto load = [p](auto aZero) {
    decltype(aZero) v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  // Each kind as the Variant road sums it: integers exactly, a Word32
  // beyond the Int32 range as the double it reads as, floats as doubles.
  switch (FTypedSource) {
    case TypedSource::UInt8: return sum->AddInteger(load(std::uint8_t()));
    case TypedSource::Int8: return sum->AddInteger(load(std::int8_t()));
    case TypedSource::UInt16: return sum->AddInteger(load(std::uint16_t()));
    case TypedSource::Int16: return sum->AddInteger(load(std::int16_t()));
    case TypedSource::Int32: return sum->AddInteger(load(std::int32_t()));
    case TypedSource::Int64: return sum->AddInteger(load(std::int64_t()));
    case TypedSource::UInt32: {
      const std::uint32_t v = load(std::uint32_t());
      // A value of 3000000000 is at least 2^31, so it is added as the double 3e9 rather than as an
      // integer.
      return v < 2147483648u ? sum->AddInteger(v) : sum->AddDouble(double(v));
    }
    case TypedSource::Single: return sum->AddDouble(double(load(float())));
    case TypedSource::Double: return sum->AddDouble(load(double()));
    // Any other kind falls back to the value path.
    default: return false;
  }
}

void TnxSqlAggregate::CreateCounter(TnxSqlSimpleExpression* aSourceExpression, TnxSqlContext* Context) {
  if (!aSourceExpression) {
    // COUNT(*): nothing to read.
    NewCounter(nxtDouble, nullptr, false);
    FSourceExpression = nullptr;
    FSourceField = nullptr;
    return;
  }
  const TnxFieldType t = aSourceExpression->GetType(Context);
  if (FDistinct && aggRefusedInDistinct(t))
    StatementError(u"The expression \"" + aSourceExpression->ToString() + u"\" has a data type (" + aggTypeName(t) +
                   u"), which is not supported in DISTINCT operations");
  // MIN and MAX get no value set, since repeated values do not change a minimum or a maximum.
  NewCounter(t, aSourceExpression->GetLocaleDesc(Context),
             FDistinct && FAgFunction != agMin && FAgFunction != agMax);
  FSourceExpression = aSourceExpression;
  FSourceField = nullptr;
}

void TnxSqlAggregate::DeleteCounter() {
  // Drops the counter, the value set and the source links; FCounterTitled is cleared too, which is
  // why NewCounter keeps a copy of it.
  FCounter.reset();
  FValueList.reset();
  FSourceField = nullptr;
  FSourceExpression = nullptr;
  FTypedSource = TypedSource::None;
  FCounterTitled = false;
}

// Exchanges ownership of the counter and value set with the caller's holders; nothing is freed, so
// the same states can later be swapped back.
void TnxSqlAggregate::SwapCounter(TnxOwned<TAggCounter>& aCounter, TnxOwned<TnxSqlUniqueVariantList>& aValues) {
  TAggCounter* counter = FCounter.release();
  FCounter.reset(aCounter.release());
  aCounter.reset(counter);
  TnxSqlUniqueVariantList* values = FValueList.release();
  FValueList.reset(aValues.release());
  aValues.reset(values);
}

void TnxSqlAggregate::ResetCounters() {
  // Keeps both objects and clears their contents; a missing counter or set is left alone.
  if (FCounter) FCounter->Reset();
  if (FValueList) FValueList->Clear();
}

void TnxSqlAggregate::UpdateWith(TnxSqlContext* Context, TAggCounter* aCounter, TnxSqlUniqueVariantList* aValues) {
  // With FSharedWith set, another node accumulates and GetAggregateValue reads from it, so no row
  // is taken here.
  if (!aCounter || FSharedWith) return;
  // COUNT(*) counts every row, NULL or not.
  if (FAgFunction == agCount && !FSimpleExpression) {
    aCounter->Increment();
    return;
  }
  // The byte path runs first; when it declines, the row falls through to the value path below.
  if (FTypedSource != TypedSource::None && FSourceField && UpdateTyped(Context, aCounter)) {
    ++gAggTypedUpdates;
    return;
  }
  Variant& v = FRowValue;  // reused: no value made and freed per row
  // Sources are tried in order: the bound expression, then the bound field, then the raw argument;
  // when there is none the value is NULL and is skipped.
  if (FSourceExpression) FSourceExpression->GetValue(Context, v);
  else if (FSourceField) FSourceField->GetValue(Context, false, nxtBoolean, false, v);
  else if (FSimpleExpression) FSimpleExpression->GetValue(Context, v);
  else v = Variant::null();
  // NULL and empty values never reach a counter.
  if (v.isNullOrEmpty()) return;
  if (FAgFunction == agCount) {
    // The value is not needed after the set: it may take it over.
    if (!FDistinct || !aValues || aValues->AddValue(std::move(v))) aCounter->Increment();
    return;
  }
  // MIN and MAX bypass the set even under DISTINCT; for the other functions a value AddValue
  // rejects is not added.
  if (FDistinct && aValues && FAgFunction != agMin && FAgFunction != agMax && !aValues->AddValue(v)) return;
  aCounter->Add(v);
}

void TnxSqlAggregate::GetAggregateValue(Variant& Result) {
  if (FSharedWith) {
    FSharedWith->GetAggregateValue(Result);
    return;
  }
  // Before any counter exists the result is 0, whatever the function.
  if (!FCounter) {
    Result = Variant(0);
    return;
  }
  switch (FAgFunction) {
    case agCount:
      // COUNT answers FCount, which never includes the NULL rows UpdateWith skipped.
      Result = Variant(FCounter->FCount);
      return;
    case agMin:
      Result = FCounter->MinValue();
      return;
    case agMax:
      Result = FCounter->MaxValue();
      return;
    case agSum:
      Result = FCounter->SumValue();
      return;
    case agAvg:
      if (FIntegerAverage) {
        // Truncated towards zero, typed as the argument; no values: 0.
        auto* sum = platform::objectAs<TAggCounterSum>(FCounter.get());
        // Example: the integers 7 and 8 give 15 / 2 = 7, and -15 / 2 gives -7, because integer
        // division truncates towards zero.
        if (FCounter->FCount == 0) Result = Variant(std::int64_t(0));
        else if (sum && sum->IntegerOnly()) Result = Variant(std::int64_t(sum->FSumInteger / sum->FCount));
        else {
          const Variant avg = FCounter->AvgValue();
          // A sum past the 64-bit range may round its mean onto the bound.
          const double mean = avg.isNullOrEmpty() ? 0 : std::trunc(avg.toDouble());
          const double bound = 9223372036854775807.0;
          Result = avg.isNullOrEmpty() ? avg
                   : mean >= bound    ? Variant(std::numeric_limits<std::int64_t>::max())
                   : mean <= -bound   ? Variant(std::numeric_limits<std::int64_t>::min())
                                      : Variant(std::int64_t(mean));
        }
        return;
      }
      Result = FCounter->AvgValue();
      return;
    case agMed:
      Result = FCounter->MedianValue();
      return;
    case agSTD:
      Result = FCounter->StdDevValue();
      return;
    case agList:
      Result = Variant(FCounter->ListValue());
      return;
    default:
      // The remaining codes that NewCounter accepts are the three winsorized means.
      Result = FCounter->WinsorizedMeanValue();
      return;
  }
}

void TnxSqlAggregate::AddAggregate(TnxSqlNodeList* Target) { Target->Add(this); }

void TnxSqlAggregate::FlagAggregate(TnxSqlSelectBase* Select) {
  // The SELECT class is this module's own: found by class, not by registry name.
  for (TnxSqlNode* p = Parent(); p && !Select; p = p->Parent()) Select = platform::objectAs<TnxSqlSelectBase>(p);
  if (Select) Select->FHaveAggregates = true;
}

TnxFieldType TnxSqlAggregate::GetType(TnxSqlContext* Context) {
  // COUNT is always a 64-bit integer; without an argument every other function answers double.
  if (FAgFunction == agCount) return nxtInt64;
  if (!FSimpleExpression) return nxtDouble;
  const TnxFieldType arg = FSimpleExpression->GetType(Context);
  if (FAgFunction == agList) {
    if (nxSqlIsStringType(arg)) return nxtNullString;
    throw EnxSqlException(u"The LIST aggregate function expects an argument of character type");
  }
  // Bit 7 is masked off before the type tests, as in NewCounter.
  const auto a = TnxFieldType(arg & 0x7F);
  // SUM is typed as the double it answers, so expressions over it (a rate
  // SUM(x)/COUNT(x)) divide as reals and keep their fraction.
  if (aggIsIntegerType(a)) return FAgFunction == agSum ? nxtDouble : a;
  if (a == nxtSingle || a == nxtDouble) return FAgFunction == agSum ? nxtDouble : a;
  // Extended, currency and the two BCD types keep their type for every function.
  if (a == nxtExtended || a == nxtCurrency || a == nxtBCD || a == nxtFmtBCD) return a;
  // The remaining types keep their own type for MIN, MAX and SUM and become double for the
  // statistical functions.
  switch (FAgFunction) {
    case agAvg:
    case agMed:
    case agSTD:
    case agWinsorizedMean:
    case agWinsorizedMeanTop:
    case agWinsorizedMeanBottom:
      return nxtDouble;
    default:
      return a;
  }
}

std::int32_t TnxSqlAggregate::GetSize(TnxSqlContext* Context) {
  // LIST reports a fixed size of 4096.
  if (FAgFunction == agList) return 4096;
  if (!FSimpleExpression) return 0;
  // SUM over BCD reports 20 minus the argument's decimals, so 4 decimals give 16.
  if (FAgFunction == agSum && FSimpleExpression->GetType(Context) == nxtBCD)
    return 20 - FSimpleExpression->GetDecimals(Context);
  return FSimpleExpression->GetSize(Context);
}

std::int32_t TnxSqlAggregate::GetDecimals(TnxSqlContext* Context) {
  if (FAgFunction == agCount) return 0;
  // Without an argument the result has 2 decimals; COUNT always has none.
  return FSimpleExpression ? FSimpleExpression->GetDecimals(Context) : 2;
}

TnxLocaleDescriptor* TnxSqlAggregate::GetLocaleDesc(TnxSqlContext* Context) {
  return FSimpleExpression ? FSimpleExpression->GetLocaleDesc(Context) : nullptr;
}

nxString TnxSqlAggregate::GetTitle(bool Qualified) {
  nxString s = nxString(nxSqlAggFunctionName(FAgFunction)) + u"(";
  // Gives titles such as SUM(DISTINCT x), and COUNT() for COUNT(*).
  if (FDistinct) s += u"DISTINCT ";
  if (FSimpleExpression) s += FSimpleExpression->GetTitle(Qualified);
  return s + u")";
}

nxString TnxSqlAggregate::ToString() const {
  // Text form with a leading blank, such as " SUM( ALL x)" or " COUNT(*)".
  nxString s = u" " + nxString(nxSqlAggFunctionName(FAgFunction)) + u"(";
  if (FSimpleExpression) {
    // A number's text begins without a blank: "ALL0.5" would read as a name.
    const nxString argument = FSimpleExpression->ToString();
    s += FDistinct ? u" DISTINCT" : u" ALL";
    // A blank is added only when the argument's text does not begin with one, so 0.5 gives " SUM(
    // ALL 0.5)".
    if (!argument.empty() && argument[0] != u' ') s += u' ';
    s += argument;
  }
  else s += u"*";
  return s + u")";
}

bool TnxSqlAggregate::ValidType(TnxFieldType aType) const {
  // COUNT, MIN, MAX and LIST accept any type; the other functions accept only numeric ones.
  switch (FAgFunction) {
    case agCount:
    case agMin:
    case agMax:
    case agList:
      return true;
    default:
      return aggIsNumericType(aType);
  }
}

void TnxSqlAggregate::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  // A numeric expected type is always accepted; otherwise the result type must equal it, or both
  // must be date/time types.
  if (aggIsNumericType(ExpectedType)) return;
  const TnxFieldType t = GetType(Context);
  if (t == ExpectedType) return;
  if (nxSqlIsDateTimeType(t) && nxSqlIsDateTimeType(ExpectedType)) return;
  ErrorTypeMismatch(nxString());
}

bool TnxSqlAggregate::DependsOn(TnxSqlContext* Context, TnxSqlTableProxy* Table) {
  // These queries all go to the argument; an aggregate with no argument depends on nothing, refers
  // to nothing and counts as fully qualified.
  return FSimpleExpression && FSimpleExpression->DependsOn(Context, Table);
}
bool TnxSqlAggregate::RefersTo(const nxString& aTableName) {
  return FSimpleExpression && FSimpleExpression->RefersTo(aTableName);
}
bool TnxSqlAggregate::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FSimpleExpression && FSimpleExpression->RefersTo(aTableName, aColumnName);
}
bool TnxSqlAggregate::RefersToContextVars(TnxSqlContext* Context) {
  return FSimpleExpression && FSimpleExpression->RefersToContextVars(Context);
}
bool TnxSqlAggregate::AllColumnReferencesQualified(const nxString& AliasName, TnxObject* QualRefList) {
  return !FSimpleExpression || FSimpleExpression->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TnxSqlAggregate::IsColumnRefExpr() { return FSimpleExpression && FSimpleExpression->IsColumnRefExpr(); }
bool TnxSqlAggregate::IsOuterAggregate(TnxSqlContext* Context) {
  return FSimpleExpression && FSimpleExpression->ContainsOuterReference(Context);
}
bool TnxSqlAggregate::Simplify(TnxSqlContext* Context) {
  return FSimpleExpression && FSimpleExpression->Simplify(Context);
}
void TnxSqlAggregate::Unbind() {
  if (FSimpleExpression) FSimpleExpression->Unbind();
}

void TnxSqlAggregate::GetValue(TnxSqlContext*, Variant& Value) { GetAggregateValue(Value); }

void TnxSqlAggregate::Assign(const TnxSqlNode& Source) {
  // The source must be an aggregate; copying from itself would free the argument while copying it,
  // so it returns early.
  const auto* s = platform::objectAs<TnxSqlAggregate>(&Source);
  if (!s) ErrorNotCompatible(Source);
  if (s == this) return;
  FAgFunction = s->FAgFunction;
  FDistinct = s->FDistinct;
  TnxSqlSimpleExpression* arg = nullptr;
  if (s->FSimpleExpression) {
    // The argument is cloned under this node; a clone that is not a simple expression is freed
    // before the error is raised.
    TnxSqlNode* c = s->FSimpleExpression->Clone(this);
    arg = platform::objectAs<TnxSqlSimpleExpression>(c);
    if (!arg) {
      platform::TObject::free(c);
      ErrorNotCompatible(Source);
    }
  }
  SetSimpleExpression(arg);
}

TnxSqlNode* TnxSqlAggregate::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlAggregate>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlAggregate::Equals(const TnxSqlNode* ANode) const {
  // Equal needs the exact same class, function, DISTINCT flag and identical argument trees; a null
  // node is never equal.
  if (!ANode || &ANode->classInfo() != &classInfo()) return false;
  const auto* o = static_cast<const TnxSqlAggregate*>(ANode);
  return o->FAgFunction == FAgFunction && o->FDistinct == FDistinct &&
         NodesIdentical(FSimpleExpression.get(), o->FSimpleExpression.get());
}

void TnxSqlAggregate::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // LoadFromStream reads back in this order: the function code, DISTINCT, the argument flag, then
  // the argument node.
  Stream.WriteInt(std::int32_t(FAgFunction));
  Stream.WriteBool(FDistinct);
  Stream.WriteBool(FSimpleExpression.get() != nullptr);
  if (FSimpleExpression) Stream.WriteNode(FSimpleExpression.get());
}

void TnxSqlAggregate::LoadFromStream(TnxSqlPSMReader& Stream) {
  const std::int32_t code = Stream.ReadInt();
  // Codes outside the name table are rejected before the cast.
  if (code < 0 || code >= nxSqlAggFunctionCount)
    throw EnxInternalSQLException(u"Invalid aggregate function code %d in node stream", {code});
  FAgFunction = TnxSQLAggFunction(code);
  FDistinct = Stream.ReadBool();
  TnxSqlSimpleExpression* arg = nullptr;
  if (Stream.ReadBool()) {
    TnxSqlNode* n = Stream.ReadNode(this);
    arg = platform::objectAs<TnxSqlSimpleExpression>(n);
    // A node that is not a simple expression is freed and rejected; a null node just leaves the
    // aggregate with no argument.
    if (n && !arg) {
      platform::TObject::free(n);
      throw EnxInternalSQLException(u"Invalid class typecast");
    }
  }
  SetSimpleExpression(arg);
}

void TnxSqlAggregate::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  // The node itself is visited first, then its argument.
  Callback(this, UserData);
  if (FSimpleExpression) FSimpleExpression->Traverse(Callback, UserData, IncludeNested);
}

// Makes the node class known to the node registry, for example so that node streams can create it
// by class.
void nxsqlCondExpAggregateRegister() { RegisterSqlNodeClass(TnxSqlAggregate::staticClassInfo()); }
void nxsqlCondExpAggregateUnregister() { UnregisterSqlNodeClass(TnxSqlAggregate::staticClassInfo()); }
