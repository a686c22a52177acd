/*
 * Parses the text of an SQL INTERVAL literal, by its start and end units, into year, month, day,
 * hour, minute, second and millisecond counts plus a sign, and applies them to a date-time double.
 * Step drives each use. Convert parses once from the literal's own text; when a parameter factor
 * supplies the text, it evaluates the factor on every call and reparses only when the text differs
 * from FParsedText. Step then combines three negations into one sign and moves the target by
 * months, days and time parts. The remaining methods copy, compare, stream and print the node with
 * its units and negation.
 */
#include "nxsqlCondExpInterval.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "plDateTime.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlIntervalLiteral, TnxSqlTextLiteral)

namespace {

using TIntervalView = std::u16string_view;

bool intervalIsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The decimal value of the digits in aText, other characters skipped; a
// value beyond the 32-bit range stays at its top.
std::int32_t intervalNumber(TIntervalView aText) {
  // Non-digits are skipped, so a space or separator left in the view still reads as the digits
  // around it: " 12" gives 12.
  std::int64_t r = 0;
  for (char16_t c : aText)
    if (intervalIsDigit(c)) {
      r = r * 10 + (c - u'0');
      // Clamping at each step keeps r within int64 for any number of digits; "99999999999" gives
      // 2147483647.
      if (r > std::numeric_limits<std::int32_t>::max()) r = std::numeric_limits<std::int32_t>::max();
    }
  return std::int32_t(r);
}

// The digits after the decimal point as milliseconds: ".5" 500, ".25" 250;
// digits beyond the third are cut.
std::int32_t intervalFraction(TIntervalView aText) {
  // "5" reads 5 and is then scaled by 100 to 500; "1239" reads 123 and drops the 9.
  std::int32_t r = 0, digits = 0;
  for (char16_t c : aText)
    if (intervalIsDigit(c) && digits < 3) {
      r = r * 10 + (c - u'0');
      ++digits;
    }
  for (; digits < 3; ++digits) r *= 10;
  return r;
}

[[noreturn]] void intervalSyntaxError(const char16_t* aSuffix) {
  // The suffix is appended verbatim to the fixed message; an empty suffix gives the plain message.
  nxString m = u"Syntax error in interval literal";
  m += aSuffix;
  TnxSqlNode::StatementError(m);
}

// Splits aRest at the first aSep: aHead gets what is before it.
bool intervalSplit(TIntervalView& aRest, char16_t aSep, TIntervalView& aHead) {
  // Only the first separator splits; later ones stay in aRest for the next unit.
  const std::size_t p = aRest.find(aSep);
  if (p == TIntervalView::npos) return false;
  aHead = aRest.substr(0, p);
  aRest.remove_prefix(p + 1);
  return true;
}

constexpr const char16_t* kIntervalSpaceExpected = u": \" \" expected.";
constexpr const char16_t* kIntervalColonExpected = u": \":\" expected.";

std::int32_t intervalClampInt(std::int64_t aValue) {
  if (aValue > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (aValue < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(aValue);
}

// Whole days added to the date part; the time of day stays (also before
// 1899-12-30, where the fraction counts away from zero).
double intervalAddDays(double aValue, std::int64_t aDays) {
  if (aDays == 0) return aValue;
  const platform::TimeStamp ts = platform::dateTimeToTimeStamp(aValue);
  // Days are added to the date count of the time stamp rather than to the double, then combined
  // again with the unchanged time of day.
  const double day = double(std::int64_t(ts.date) - platform::kDateDelta + aDays);
  return platform::combineDateTime(day, double(ts.time) / platform::kMSecsPerDay);
}

}  // namespace

const char16_t* nxSqlIntervalDefText(TnxSqlIntervalDef aDef) {
  static const char16_t* const kTexts[] = {u"Unspec", u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND"};
  // Indexes the table by the enum value; units past iSecond give empty text.
  return aDef <= iSecond ? kTexts[aDef] : u"";
}

TnxSqlIntervalLiteral::~TnxSqlIntervalLiteral() { FFactor.reset(); }

void TnxSqlIntervalLiteral::SetFactor(TnxSqlFacParm* aFactor) {
  // Setting the held factor again must not free it.
  if (aFactor == FFactor.get()) return;
  FFactor.reset();
  FFactor.reset(aFactor);
  // Forgets the last parsed text so the next Convert compares against the new factor's value.
  FParsedText.clear();
  TextChanged();
}

void TnxSqlIntervalLiteral::Parse(const nxString& aText) {
  // Unquoted text is quoted with inner quotes doubled, while text that already starts with a quote
  // is used as is; stripping the outer pair then leaves 12 for both 12 and '12'.
  nxString quoted = aText;
  if (quoted.empty() || quoted.front() != u'\'') {
    quoted = u"'";
    for (char16_t c : aText) {
      quoted.push_back(c);
      if (c == u'\'') quoted.push_back(c);
    }
    quoted.push_back(u'\'');
  }
  TIntervalView t = quoted.size() >= 2 ? TIntervalView(quoted).substr(1, quoted.size() - 2) : TIntervalView();
  // Only space, minus, point, colon and digits may remain; anything else is reported with its
  // character.
  for (char16_t c : t)
    if (c != u' ' && c != u'-' && c != u'.' && c != u':' && !intervalIsDigit(c))
      throw EnxInternalSQLException(u"Invalid character in interval literal%s:%s", {LocationStr(), nxString(1, c)});

  bool textNegated = false;
  // Only a leading minus negates; noMinus rejects any later one, except the single separator in
  // YEAR TO MONTH.
  if (!t.empty() && t.front() == u'-') {
    textNegated = true;
    t.remove_prefix(1);
  }
  auto noMinus = [](TIntervalView v) {
    if (v.find(u'-') != TIntervalView::npos) intervalSyntaxError(u"");
  };
  auto split = [](TIntervalView& aRest, char16_t aSep, const char16_t* aSuffix) {
    TIntervalView head;
    if (!intervalSplit(aRest, aSep, head)) intervalSyntaxError(aSuffix);
    return intervalNumber(head);
  };
  std::int32_t y = 0, m = 0, d = 0, h = 0, s = 0, ms = 0;
  auto seconds = [&](TIntervalView v) {
    TIntervalView whole;
    if (intervalSplit(v, u'.', whole)) {
      s = intervalNumber(whole);
      ms = intervalFraction(v);
    } else {
      s = intervalNumber(v);
    }
  };
  // E.g. YEAR TO MONTH "1-6" gives y 1 and m 6.
  if (FStartDef == iYear && FEndDef == iMonth) {
    y = split(t, u'-', u": \"-\" expected");
    noMinus(t);
    m = intervalNumber(t);
  } else {
    noMinus(t);
    // m holds months under YEAR and MONTH but minutes under DAY, HOUR and MINUTE; Step reads M1
    // the same way.
    switch (FStartDef) {
      case iYear:
        if (FEndDef != iUnspec) intervalSyntaxError(u"");
        y = intervalNumber(t);
        break;
      case iMonth:
        if (FEndDef != iUnspec) intervalSyntaxError(u"");
        m = intervalNumber(t);
        break;
      case iDay:
        // A unit without TO takes the whole text as one number.
        if (FEndDef == iUnspec) {
          d = intervalNumber(t);
          break;
        }
        // The end unit must come after DAY. E.g. DAY TO SECOND "3 04:05:06.7" gives 3 days, 4
        // hours, 5 minutes, 6 seconds and 700 ms.
        if (FEndDef < iHour) intervalSyntaxError(u"");
        d = split(t, u' ', kIntervalSpaceExpected);
        if (FEndDef == iHour) {
          h = intervalNumber(t);
        } else {
          h = split(t, u':', kIntervalColonExpected);
          if (FEndDef == iMinute) {
            m = intervalNumber(t);
          } else {
            m = split(t, u':', kIntervalColonExpected);
            seconds(t);
          }
        }
        break;
      case iHour:
        if (FEndDef == iUnspec) {
          h = intervalNumber(t);
          break;
        }
        if (FEndDef < iMinute) intervalSyntaxError(u"");
        h = split(t, u':', kIntervalColonExpected);
        if (FEndDef == iMinute) {
          m = intervalNumber(t);
        } else {
          m = split(t, u':', kIntervalColonExpected);
          seconds(t);
        }
        break;
      case iMinute:
        if (FEndDef == iUnspec) {
          m = intervalNumber(t);
          break;
        }
        if (FEndDef != iSecond) intervalSyntaxError(u"");
        m = split(t, u':', kIntervalColonExpected);
        seconds(t);
        break;
      case iSecond:
        if (FEndDef != iUnspec) intervalSyntaxError(u"");
        // Seconds take their fraction after a point, so a colon here gets its own message.
        if (t.find(u':') != TIntervalView::npos) intervalSyntaxError(u"Use \".\" to specify milliseconds.");
        seconds(t);
        break;
      default:
        intervalSyntaxError(u"");
    }
  }
  // Fields are written only after the whole text has parsed, so a syntax error leaves the previous
  // values in place.
  Y1 = y, M1 = m, D1 = d, H1 = h, S1 = s, MS1 = ms;
  FTextNegated = textNegated;
}

void TnxSqlIntervalLiteral::Convert(TnxSqlContext* Context) {
  if (FFactor) {
    platform::Variant v;
    FFactor->GetValue(Context, v);
    // A null parameter reads as empty text.
    const nxString text = v.isNullOrEmpty() ? nxString() : v.toString();
    if (FConverted && text == FParsedText) return;
    // Cleared before parsing so that an exception leaves the node marked unparsed and the next
    // call tries again.
    FConverted = false;
    Parse(text);
    FParsedText = text;
    FConverted = true;
    return;
  }
  if (FConverted) return;
  Parse(ValueStr());
  FConverted = true;
}

double TnxSqlIntervalLiteral::Step(TnxSqlContext* Context, double Target, bool aSubtract) {
  Convert(Context);
  // The sign flips once for each of subtraction, a minus before the literal and a minus inside its
  // text; e.g. subtracting "-2" DAY adds two days.
  const std::int64_t sign = (aSubtract != FNegated) != FTextNegated ? -1 : 1;
  const std::int32_t h = intervalClampInt(sign * H1), m = intervalClampInt(sign * M1);
  const std::int32_t s = intervalClampInt(sign * S1), ms = intervalClampInt(sign * MS1);
  switch (FStartDef) {
    case iYear:
      // YEAR TO MONTH folds into months, so "1-6" moves 18 months; the product is formed in int64
      // and clamped to int32.
      return platform::incMonth(
          Target, intervalClampInt(sign * (std::int64_t(12) * Y1 + (FEndDef == iMonth ? M1 : 0))));
    case iMonth:
      return platform::incMonth(Target, intervalClampInt(sign * M1));
    case iDay:
      // Time parts beyond the end unit are passed as zero; under DAY the time parts are applied
      // before the days.
      if (FEndDef == iUnspec) return intervalAddDays(Target, sign * D1);
      return intervalAddDays(nxSqlAddTimeParts(Target, h, FEndDef >= iMinute ? m : 0, FEndDef == iSecond ? s : 0,
                                               FEndDef == iSecond ? ms : 0),
                             sign * D1);
    case iHour:
      return nxSqlAddTimeParts(Target, h, FEndDef >= iMinute ? m : 0, FEndDef == iSecond ? s : 0,
                               FEndDef == iSecond ? ms : 0);
    case iMinute:
      return nxSqlAddTimeParts(Target, 0, m, FEndDef == iSecond ? s : 0, FEndDef == iSecond ? ms : 0);
    case iSecond:
      return nxSqlAddTimeParts(Target, 0, 0, s, ms);
    default:
      // A start unit outside YEAR..SECOND raises the syntax error, which does not return.
      intervalSyntaxError(u"");
  }
}

double TnxSqlIntervalLiteral::AddIntervalTo(TnxSqlContext* Context, double Target) {
  return Step(Context, Target, false);
}

double TnxSqlIntervalLiteral::SubtractIntervalFrom(TnxSqlContext* Context, double Target) {
  return Step(Context, Target, true);
}

// Yields an empty string; the interval takes effect through AddIntervalTo and
// SubtractIntervalFrom.
void TnxSqlIntervalLiteral::GetValue(TnxSqlContext*, platform::Variant& Value) { Value = platform::Variant(nxString()); }

void TnxSqlIntervalLiteral::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  // Only date and date-time targets take an interval; parsing at this point reports bad literal
  // text while types are matched.
  if (ExpectedType != nxtDate && ExpectedType != nxtDateTime) ErrorTypeMismatch(u"");
  Convert(Context);
}

void TnxSqlIntervalLiteral::Assign(const TnxSqlNode& Source) {
  // The base copies the text; the units and the outer negation are copied here.
  TnxSqlTextLiteral::Assign(Source);
  const auto& o = static_cast<const TnxSqlIntervalLiteral&>(Source);
  FStartDef = o.FStartDef;
  FEndDef = o.FEndDef;
  FNegated = o.FNegated;
  TextChanged();
}

TnxSqlNode* TnxSqlIntervalLiteral::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxSqlIntervalLiteral>(AParent);
  n->Assign(*this);
  return n;
}

bool TnxSqlIntervalLiteral::Equals(const TnxSqlNode* ANode) const {
  if (!TnxSqlTextLiteral::Equals(ANode)) return false;
  const auto* o = static_cast<const TnxSqlIntervalLiteral*>(ANode);
  return o->FStartDef == FStartDef && o->FEndDef == FEndDef && o->FNegated == FNegated;
}

void TnxSqlIntervalLiteral::SaveToStream(TnxSqlPSMWriter& Stream) const {
  // The end unit is written before the start unit; LoadFromStream reads them in the same order.
  Stream.WriteInt(FEndDef);
  Stream.WriteInt(FStartDef);
  Stream.WriteLString(ValueStr());
  Stream.WriteBool(FNegated);
}

void TnxSqlIntervalLiteral::LoadFromStream(TnxSqlPSMReader& Stream) {
  const std::int32_t end = Stream.ReadInt();
  const std::int32_t start = Stream.ReadInt();
  // Units are checked before the casts so a corrupt stream cannot produce an out-of-range unit.
  if (end < iUnspec || end > iSecond || start < iUnspec || start > iSecond)
    Stream.Corrupt(u"interval unit out of range");
  FEndDef = TnxSqlIntervalDef(end);
  FStartDef = TnxSqlIntervalDef(start);
  SetValueStr(Stream.ReadLString());
  FNegated = Stream.ReadBool();
  TextChanged();
}

nxString TnxSqlIntervalLiteral::ToString() const {
  nxString s = u" INTERVAL ";
  if (FNegated) s += u"- ";
  // When only a parameter supplies the text, its printed form is used with leading spaces removed.
  if (FFactor && !FValue && FValueStr.empty()) {
    nxString p = FFactor->ToString();
    while (!p.empty() && p.front() == u' ') p.erase(0, 1);
    s += p;
  } else {
    s += ValueStr();
  }
  s += u" ";
  s += nxSqlIntervalDefText(FStartDef);
  if (FEndDef != iUnspec) {
    s += u" TO ";
    s += nxSqlIntervalDefText(FEndDef);
  }
  return s;
}

void nxsqlCondExpIntervalRegister() { RegisterSqlNodeClass(TnxSqlIntervalLiteral::staticClassInfo()); }
void nxsqlCondExpIntervalUnregister() { UnregisterSqlNodeClass(TnxSqlIntervalLiteral::staticClassInfo()); }
