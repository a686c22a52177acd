// The built-in functions with a syntax of their own: rule BuiltinFunction
// makes the function node when its alternative is read (under the function
// factor) and reads the steps of its transparent sub-rules (CaseBody,
// CastBody, DataType, SubstringTail, the DATE parts) when it ends.
#include "nxSQLBuildDataType.h"
#include "nxSQLBuildExpr.h"
#include "nxSQLBuildInt.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInterval.h"
#include "nxsqlCondExpString.h"

namespace {

using TExp = TnxSqlSimpleExpression;

// Consumes the Option step of an optional keyword and, when it was written, that keyword's token;
// answers whether it was written. It serves TO, OVERFLOW, YEAR, MONTH, ISODAYOFWEEK and the other
// optional words whose presence changes nothing here.
bool fnOptionalToken(TSqlStepReader& r) {
  if (!r.Option()) return false;
  r.Token();
  return true;
}

// [ USING ( CHARACTERS | OCTETS ) ]
TnxSqlCharLenResultUnit fnUsing(TSqlStepReader& r) {
  // With no USING the unit is the character count. Otherwise the step order is USING's token, the
  // Alternative step, then the chosen word's token; alternative 1 (OCTETS) gives clruBytes and
  // anything else gives clruCharCount.
  if (!r.Option()) return clruCharCount;
  r.Token();
  const std::int32_t a = r.Alternative();
  r.Token();
  return a == 1 ? clruBytes : clruCharCount;
}

// [ LEFT | RIGHT ]: answers whether written, the direction in aDir.
bool fnDirection(TSqlStepReader& r, TnxSqlDirection& aDir) {
  // When nothing is written aDir is left as the caller set it, so the caller's default holds.
  // Alternative 1 is RIGHT and 0 is LEFT.
  if (!r.Option()) return false;
  aDir = r.Alternative() == 1 ? dirRight : dirLeft;
  r.Token();
  return true;
}

// a is the BuiltinFunction alternative index, and the case order must match fnLeave's switch.
// Every index past 12 makes the ISODATE node, so 13 reaches the default.
TnxSqlSimpleFunc* fnMake(std::int32_t a, TnxSqlNode* aParent) {
  switch (a) {
    case 0: return platform::create<TnxSqlsfCase>(aParent);
    case 1: return platform::create<TnxSqlsfCast>(aParent);
    case 2: return platform::create<TnxSqlsfCharLen>(aParent);
    case 3: return platform::create<TnxSqlsfOctetLen>(aParent);
    case 4: return platform::create<TnxSqlsfCoalesce>(aParent);
    case 5: return platform::create<TnxSqlsfExtract>(aParent);
    case 6: return platform::create<TnxSqlsfNullIf>(aParent);
    case 7: return platform::create<TnxSqlsfPosition>(aParent);
    case 8: return platform::create<TnxSqlsfSubString>(aParent);
    case 9: return platform::create<TnxSqlsfOverlay>(aParent);
    case 10: return platform::create<TnxSqlsfSystemRow>(aParent);
    case 11: return platform::create<TnxSqlsfTrim>(aParent);
    case 12: return platform::create<TnxSqlsfDate>(aParent);
    default: return platform::create<TnxSqlsfISODate>(aParent);
  }
}

// User 0 means no function node exists yet for this frame. a + 1 is stored so that alternative 0
// (CASE) still differs from "none", and only the first Alternative hook of the frame makes a node.
// Making the node here, before its arguments are read, lets the argument nodes be made under it.
void fnAlternative(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, std::int32_t a) {
  if (f.User != 0) return;
  f.User = a + 1;
  f.Node = fnMake(a, b.ParentNode(f));
}

// ---------------------------------------------------------------- CASE

// CaseBody = ( SimpleExpression SimpleWhenClauseList | WhenClauseList ) [ ELSE ( NULL | SimpleExpression ) ] END
void fnCase(TSqlStepReader& r, TnxSqlsfCase* c) {
  // Alternative 0 is the simple CASE; its operand precedes the clauses, so it is taken first. In
  // both lists a Code step of 1 precedes each further clause and any other code ends the list.
  if (r.Alternative() == 0) {
    c->SetCaseOperand(nxSqlTakeRequired<TExp>(r));
    // The list is created under c before any clause is moved under it, so each clause's new parent
    // already exists.
    auto* list = platform::create<TnxSqlSimpleWhenClauseList>(c);
    c->SetSimpleWhenClauseList(list);
    while (r.Code() == 1) list->Add(nxSqlMoveNode(nxSqlTakeRequired<TnxSqlSimpleWhenClause>(r), list));
  } else {
    auto* list = platform::create<TnxSqlWhenClauseList>(c);
    c->SetWhenClauseList(list);
    while (r.Code() == 1) list->Add(nxSqlMoveNode(nxSqlTakeRequired<TnxSqlWhenClause>(r), list));
  }
  // An ELSE NULL leaves ElseExp unset, so it builds the same node as a CASE without ELSE.
  if (r.Option()) {
    r.Token();
    if (r.Alternative() == 0)
      r.Token();  // ELSE NULL: no expression
    else
      c->SetElseExp(nxSqlTakeRequired<TExp>(r));
  }
  // Steps over END; every token of CaseBody has to be consumed in text order, or the following
  // steps would be read as the wrong kind.
  r.Token();
}

// THEN ( NULL | SimpleExpression ): null for NULL.
TExp* fnThen(TSqlStepReader& r) {
  // Steps over THEN. A null return stands for THEN NULL and is passed straight to SetThenExp.
  r.Token();
  if (r.Alternative() == 0) {
    r.Token();
    return nullptr;
  }
  return nxSqlTakeRequired<TExp>(r);
}

// WhenClause = WHEN CondExp THEN ( NULL | SimpleExpression )
TnxSqlNode* fnWhenLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // The WhenClause node was made on Enter by fnCreateEnter, so the nodes of its condition were
  // made under it. Leave only fills it in and clears f.Node, so the node travels on only as the
  // return value.
  auto* c = static_cast<TnxSqlWhenClause*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  c->SetWhenExp(nxSqlTakeRequired<TnxSqlCondExp>(r));
  c->SetThenExp(fnThen(r));
  f.Node = nullptr;
  return c;
}

// SimpleWhenClause = WHEN SimpleExpression THEN ( NULL | SimpleExpression )
TnxSqlNode* fnSimpleWhenLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // Same as fnWhenLeave, but the WHEN part is a SimpleExpression, the value that a simple CASE
  // compares with its operand.
  auto* c = static_cast<TnxSqlSimpleWhenClause*>(f.Node);
  TSqlStepReader r(b, f);
  r.Token();
  c->SetWhenExp(nxSqlTakeRequired<TExp>(r));
  c->SetThenExp(fnThen(r));
  f.Node = nullptr;
  return c;
}

// Enter hook of the two clause rules: it creates the clause node under the frame's parent node,
// before its inner expressions are built.
template <class T>
void fnCreateEnter(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  f.Node = platform::create<T>(b.ParentNode(f));
}

// ---------------------------------------------------------------- CAST

// CastBody = '(' ( NULL | SimpleExpression ) AS DataType ')'
void fnCast(TSqlStepReader& r, TnxSqlsfCast* c) {
  // The '(' token opening CastBody gives the cast node its location.
  c->SetLocation(r.Token());
  // Alternative 0 is CAST(NULL AS ...), which steps over NULL and leaves Exp unset.
  if (r.Alternative() == 0)
    r.Token();
  else
    c->SetExp(nxSqlTakeRequired<TExp>(r));
  // Steps over AS; nxSqlReadDataType then reads the transparent DataType steps into t.
  r.Token();
  TnxSqlDataTypeClause t;
  nxSqlReadDataType(r, c, t);
  c->SetDataType(t.DataType, t.Size, t.Decimals);
  c->SetCharacterSet(t.CharacterSet);
  c->SetCodepage(t.Codepage);
  c->SetCollationName(t.CollationName);
  c->SetLocale(t.Locale);
  // CompareFlags is only handed over when present; release passes it from t to the cast node.
  if (t.CompareFlags) c->SetCompareFlags(t.CompareFlags.release());
  // Steps over the closing ')'.
  r.Token();
}

// ---------------------------------------------------------------- SUBSTRING, OVERLAY

// SubstringTail =
//   FROM [ LEFT | RIGHT ] e2 [ ( FOR | TO ) [ LEFT | RIGHT ] e3 ] [ USING ( CHARACTERS | OCTETS ) ]
// | SIMILAR [ TO ] e2 [ IGNORE CASE ] [ GROUP e3 ]
void fnSubstringTail(TSqlStepReader& r, TnxSqlsfSubString* s) {
  // Alternative 0 is the FROM form. A single direction serves both arguments unless the third has
  // its own. For example, FROM RIGHT 2 FOR 3 gives dirRight twice, while FROM RIGHT 2 FOR LEFT 3
  // gives dirRight for FROM and dirLeft for Arg3.
  if (r.Alternative() == 0) {
    r.Token();
    TnxSqlDirection dir = dirLeft;
    fnDirection(r, dir);
    s->FFromDirection = dir;
    s->FArg3Direction = dir;
    s->SetArg2(nxSqlTakeRequired<TExp>(r));
    if (r.Option()) {
      // Alternative 1 of the keyword is TO and 0 is FOR.
      s->FArg3IsTo = r.Alternative() == 1;
      r.Token();
      TnxSqlDirection d3 = dir;
      if (fnDirection(r, d3)) s->FArg3Direction = d3;
      s->SetArg3(nxSqlTakeRequired<TExp>(r));
    }
    // USING is read even when FOR/TO is absent; when USING is missing the unit is the character
    // count.
    s->FPositionUnits = fnUsing(r);
  } else {
    // Steps over SIMILAR; the optional TO after it only changes the spelling.
    r.Token();
    s->FArg2IsSimilar = true;
    fnOptionalToken(r);  // TO
    s->SetArg2(nxSqlTakeRequired<TExp>(r));
    // IGNORE CASE is two tokens.
    if (r.Option()) {
      r.Token();
      r.Token();
      s->FSimilarIgnoreCase = true;
    }
    // GROUP is followed by the third argument.
    if (r.Option()) {
      r.Token();
      s->SetArg3(nxSqlTakeRequired<TExp>(r));
    }
  }
}

// ---------------------------------------------------------------- DATE, ISODATE

// The date constructors' parts are read in text order; aPart is the record
// being filled.
void fnOverflow(TSqlStepReader& r, TnxSqlDateFieldValue* aPart) {
  // OverflowClause = OverflowMode = [ ( RESTRICT | SIGNAL | CASCADE ) [ OVERFLOW ] ]
  if (!r.Option()) return;
  // Alternative 0 is RESTRICT, 1 is SIGNAL, and any other is CASCADE. With no clause written, the
  // part keeps whatever Overflow it already had.
  const std::int32_t a = r.Alternative();
  r.Token();
  fnOptionalToken(r);  // OVERFLOW
  aPart->Overflow = a == 0 ? ofRestrict : a == 1 ? ofSignal : ofCascade;
}

// DatePartValue = NULL | PREV | CURRENT | NEXT | [ EXTRACT FROM ] SimpleExpression
void fnPartValue(TSqlStepReader& r, TnxSqlDateFieldValue* aPart) {
  // The four keyword alternatives index kWords directly. An index of 4 or more is the expression
  // form, with an optional EXTRACT FROM (two tokens).
  static constexpr TnxSqlDateFieldValueType kWords[] = {vtNull, vtPrev, vtCurrent, vtNext};
  const std::int32_t a = r.Alternative();
  if (a < 4) {
    r.Token();
    aPart->ValueType = kWords[a];
    return;
  }
  bool extract = false;
  if (r.Option()) {
    r.Token();
    r.Token();
    extract = true;
  }
  // The expression was built under the enclosing node, so it is moved under the part record that
  // now holds it.
  aPart->SetSimpleExp(nxSqlMoveNode(nxSqlTakeRequired<TExp>(r), aPart));
  aPart->ValueType = extract ? vtExtractFrom : vtSimple;
}

// DatePartSelector = FIRST | LAST | DatePartValue
void fnPartSelector(TSqlStepReader& r, TnxSqlDateFieldValue* aPart) {
  // Alternative 2 hands over to DatePartValue, which reads its own Alternative step. 0 is FIRST
  // and 1 is LAST.
  const std::int32_t a = r.Alternative();
  if (a == 2) {
    fnPartValue(r, aPart);
    return;
  }
  r.Token();
  aPart->ValueType = a == 0 ? vtFirst : vtLast;
}

// MonthName: ( JAN | JANUARY ) ... MAY ... ( DEC | DECEMBER )
void fnMonthName(TSqlStepReader& r, TnxSqlDateFieldValue* aPart) {
  // Month alternatives 0..11 give DirectValue 1..12. For every month but MAY a second Alternative
  // step picks the spelling, which is ignored. For example, DECEMBER gives a = 11 and DirectValue
  // 12.
  const std::int32_t a = r.Alternative();
  if (a != 4) r.Alternative();  // MAY has one spelling
  r.Token();
  aPart->ValueType = vtMonthDirect;
  aPart->DirectValue = a + 1;
}

// WeekdaySelector = WeekdayName | DatePartSelector
void fnWeekdaySelector(TSqlStepReader& r, TnxSqlDateFieldValue* aPart) {
  // Alternative 1 is a selector. Otherwise the next Alternative is the day and the one after it is
  // its spelling; the third day name, for example, gives a = 2 and DirectValue 3.
  if (r.Alternative() == 1) {
    fnPartSelector(r, aPart);
    return;
  }
  const std::int32_t a = r.Alternative();
  r.Alternative();
  r.Token();
  aPart->ValueType = vtDayDirect;
  aPart->DirectValue = a + 1;  // Monday 1 .. Sunday 7
}

// WeekdayTail = ',' WeekdaySelector [ ISODAYOFWEEK ] OverflowClause
void fnWeekdayTail(TSqlStepReader& r, TnxSqlsfDate* d, std::int32_t aIndex) {
  // Steps over the ','. aIndex is the slot the weekday goes into: 4 after ISOWEEKOFMONTH, where
  // slot 3 holds the week, and 3 after ISOWEEK.
  r.Token();
  TnxSqlDateFieldValue* p = d->GetArg(aIndex);
  p->FieldType = edISODOW;
  fnWeekdaySelector(r, p);
  // The optional ISODAYOFWEEK keyword; the field type is edISODOW either way.
  fnOptionalToken(r);
  fnOverflow(r, p);
}

// DayTail = ',' DatePartSelector
//   [ DAY OverflowClause | OverflowClause [ WeekdaySelector [ ISODAYOFWEEK ] OverflowClause ] ]
void fnDayTail(TSqlStepReader& r, TnxSqlsfDate* d) {
  // The day always goes into slot 3 and the weekday into slot 4.
  r.Token();
  TnxSqlDateFieldValue* day = d->GetArg(3);
  day->FieldType = edDay;
  fnPartSelector(r, day);
  // With no tail the day keeps edDay and its earlier Overflow.
  if (!r.Option()) return;
  // Alternative 0 is the DAY keyword followed by its overflow. Alternative 1 is an overflow
  // followed by an optional weekday.
  if (r.Alternative() == 0) {
    r.Token();
    fnOverflow(r, day);
    return;
  }
  fnOverflow(r, day);
  if (r.Option()) {
    TnxSqlDateFieldValue* weekday = d->GetArg(4);
    weekday->FieldType = edISODOW;
    fnWeekdaySelector(r, weekday);
    fnOptionalToken(r);
    fnOverflow(r, weekday);
  }
}

// IsoWeekTail = ',' DatePartSelector
//   ( ISOWEEKOFMONTH OverflowClause [ WeekdayTail ] | [ ISODAYOFMONTH ] OverflowClause )
void fnIsoWeekTail(TSqlStepReader& r, TnxSqlsfDate* d) {
  // The field type of slot 3 is only known from the Alternative step after the selector: 0 is
  // ISOWEEKOFMONTH, which may take a weekday; otherwise it is the day of month, with the keyword
  // optional.
  r.Token();
  TnxSqlDateFieldValue* p = d->GetArg(3);
  fnPartSelector(r, p);
  if (r.Alternative() == 0) {
    r.Token();
    p->FieldType = edISOWOM;
    fnOverflow(r, p);
    if (r.Option()) fnWeekdayTail(r, d, 4);
  } else {
    fnOptionalToken(r);
    p->FieldType = edISODOM;
    fnOverflow(r, p);
  }
}

// DATE '(' [ DateDefaults ] DatePartValue [ YEAR ] [ ',' ( ... ) ] ')' and
// the ISODATE form; DateDefaults = DEFAULT [ DatePartSelector ] [ OverflowClause ] ','
void fnDate(TSqlStepReader& r, TnxSqlsfDate* d, bool aIso) {
  // Steps over the DATE or ISODATE keyword and the '('.
  r.Token();
  r.Token();
  // Slot 0 holds the defaults. They are preset to FIRST with SIGNAL overflow, so DATE without
  // DEFAULT, or with a bare DEFAULT, keeps them; DEFAULT LAST replaces only ValueType.
  TnxSqlDateFieldValue* def = d->GetArg(0);
  def->ValueType = vtFirst;
  def->Overflow = ofSignal;
  if (r.Option()) {
    r.Token();
    if (r.Option()) fnPartSelector(r, def);
    if (r.Option()) fnOverflow(r, def);
    // Steps over the ',' that ends DateDefaults.
    r.Token();
  }
  // Slot 1 holds the year, which is ISO for ISODATE.
  TnxSqlDateFieldValue* year = d->GetArg(1);
  year->FieldType = aIso ? edISOYear : edYear;
  fnPartValue(r, year);
  fnOptionalToken(r);  // YEAR or ISOYEAR
  // The optional second part starts after its ','; it always goes into slot 2.
  if (r.Option()) {
    r.Token();
    TnxSqlDateFieldValue* second = d->GetArg(2);
    if (!aIso) {
      second->FieldType = edMonth;
      if (r.Alternative() == 0) {  // MonthName [ MONTH ] OverflowClause [ DayTail ]
        fnMonthName(r, second);
        fnOptionalToken(r);
        fnOverflow(r, second);
        if (r.Option()) fnDayTail(r, d);
      } else {  // DatePartSelector ( QUARTER ... | DAYOFYEAR ... | [ MONTH ] ... [ DayTail ] )
        fnPartSelector(r, second);
        // k = 0 is QUARTER and 1 is DAYOFYEAR; neither takes a DayTail. Any other k means an
        // optional MONTH keyword, which may be followed by a DayTail.
        const std::int32_t k = r.Alternative();
        if (k < 2) {
          r.Token();
          second->FieldType = k == 0 ? edQuarter : edDOY;
          fnOverflow(r, second);
        } else {
          fnOptionalToken(r);
          fnOverflow(r, second);
          if (r.Option()) fnDayTail(r, d);
        }
      }
    } else if (r.Alternative() == 0) {  // MonthName [ ISOMONTH ] OverflowClause [ IsoWeekTail ]
      // ISODATE with a month name: an optional ISOMONTH keyword, its overflow, then an optional
      // IsoWeekTail.
      second->FieldType = edISOMonth;
      fnMonthName(r, second);
      fnOptionalToken(r);
      fnOverflow(r, second);
      if (r.Option()) fnIsoWeekTail(r, d);
    } else {
      // After the ISO selector, alternative 0 is ISODAYOFYEAR, 1 is ISOMONTH, and any other is the
      // week of year with an optional keyword.
      fnPartSelector(r, second);
      switch (r.Alternative()) {
        case 0:  // ISODAYOFYEAR OverflowClause
          r.Token();
          second->FieldType = edISODOY;
          fnOverflow(r, second);
          break;
        case 1:  // ISOMONTH OverflowClause [ IsoWeekTail ]
          r.Token();
          second->FieldType = edISOMonth;
          fnOverflow(r, second);
          if (r.Option()) fnIsoWeekTail(r, d);
          break;
        default:  // [ ISOWEEK ] OverflowClause [ WeekdayTail ]
          fnOptionalToken(r);
          second->FieldType = edISOWeek;
          fnOverflow(r, second);
          // Here the weekday takes slot 3, because the ISOWEEK form has no day-of-month slot.
          if (r.Option()) fnWeekdayTail(r, d, 3);
          break;
      }
    }
  }
  // Steps over the closing ')' of DATE/ISODATE.
  r.Token();
}

// ---------------------------------------------------------------- the rule

TnxSqlNode* fnLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  // node is the one fnAlternative made. The Alternative step is read again here and picks the same
  // branch, so this switch must keep fnMake's order. Each branch consumes the steps in exact text
  // order.
  TSqlStepReader r(b, f);
  TnxSqlNode* node = f.Node;
  const std::int32_t a = r.Alternative();
  switch (a) {
    case 0:
      r.Token();
      fnCase(r, static_cast<TnxSqlsfCase*>(node));
      break;
    case 1:
      // Steps over the CASE keyword; CaseBody follows.
      r.Token();
      fnCast(r, static_cast<TnxSqlsfCast*>(node));
      break;
    case 2: {  // ( CHARACTER_LENGTH | CHAR_LENGTH ) '(' e [ USING ... ] ')'
      auto* c = static_cast<TnxSqlsfCharLen*>(node);
      // The spelling alternative (CHARACTER_LENGTH or CHAR_LENGTH) is ignored; then the keyword
      // and '(' are stepped over.
      r.Alternative();
      r.Token();
      r.Token();
      c->SetArg1(nxSqlTakeRequired<TExp>(r));
      c->FResultUnit = fnUsing(r);
      r.Token();
      break;
    }
    case 3: {
      auto* c = static_cast<TnxSqlsfOctetLen*>(node);
      // Steps over OCTET_LENGTH and '('; the ')' is consumed after the argument.
      r.Token();
      r.Token();
      c->SetArg1(nxSqlTakeRequired<TExp>(r));
      r.Token();
      break;
    }
    case 4: {  // COALESCE '(' { e // ',' }+ ')'
      auto* c = static_cast<TnxSqlsfCoalesce*>(node);
      r.Token();
      r.Token();
      // A Code of 1 means at least one argument. Inside the list, a Code of 0 after an argument
      // ends it; otherwise a ',' token and a further Code step come before the next argument, and
      // a last Code step closes the list.
      if (r.Code() == 1) {
        for (;;) {
          c->AddArg(nxSqlTakeRequired<TExp>(r));
          if (r.Code() == 0) break;
          r.Token();
          r.Code();
        }
        r.Code();
      }
      r.Token();
      break;
    }
    case 5: {  // EXTRACT '(' field FROM e ')'
      auto* x = static_cast<TnxSqlsfExtract*>(node);
      r.Token();
      r.Token();
      // The field keyword's alternative is an offset from edYear, so alternative 2 gives edYear +
      // 2. The grammar's field order has to follow the enumerator order.
      x->SetXDef(TnxSqlExtractDef(edYear + r.Alternative()));
      // Steps over the field token, then FROM; the ')' follows the argument.
      r.Token();
      r.Token();
      x->SetArg1(nxSqlTakeRequired<TExp>(r));
      r.Token();
      break;
    }
    case 6: {
      auto* n = static_cast<TnxSqlsfNullIf*>(node);
      // NULLIF and '(' first, the ',' between the two arguments, then ')'.
      r.Token();
      r.Token();
      n->SetArg1(nxSqlTakeRequired<TExp>(r));
      r.Token();
      n->SetArg2(nxSqlTakeRequired<TExp>(r));
      r.Token();
      break;
    }
    case 7: {  // POSITION '(' e1 IN e2 [ USING ... ] ')'
      auto* p = static_cast<TnxSqlsfPosition*>(node);
      r.Token();
      r.Token();
      p->SetArg1(nxSqlTakeRequired<TExp>(r));
      // Steps over IN between the searched-for value and the string.
      r.Token();
      p->SetArg2(nxSqlTakeRequired<TExp>(r));
      p->FResultUnit = fnUsing(r);
      r.Token();
      break;
    }
    case 8: {
      auto* s = static_cast<TnxSqlsfSubString*>(node);
      // Steps over SUBSTRING and '('; the tail reader is shared with OVERLAY.
      r.Token();
      r.Token();
      s->SetArg1(nxSqlTakeRequired<TExp>(r));
      fnSubstringTail(r, s);
      r.Token();
      break;
    }
    case 9: {  // OVERLAY '(' e1 PLACING e2 ( IN field | SubstringTail ) ')'
      auto* s = static_cast<TnxSqlsfOverlay*>(node);
      r.Token();
      r.Token();
      s->SetArg1(nxSqlTakeRequired<TExp>(r));
      r.Token();
      s->SetArgPlacing(nxSqlTakeRequired<TExp>(r));
      // Alternative 0 is IN with a date-time field, whose keyword alternative is offset from
      // iYear. Otherwise TnxSqlsfOverlay converts to TnxSqlsfSubString*, so the shared tail fills
      // the same fields.
      if (r.Alternative() == 0) {
        r.Token();
        s->FDateTimeComponent = TnxSqlIntervalDef(iYear + r.Alternative());
        r.Token();
      } else {
        fnSubstringTail(r, s);
      }
      r.Token();
      break;
    }
    case 10:
      // The SYSTEMROW function has no arguments: only its keyword token is stepped over.
      r.Token();
      break;
    case 11: {  // TRIM '(' [ LEADING | TRAILING | BOTH ] [ e ] [ FROM e ] ')'
      auto* t = static_cast<TnxSqlsfTrim*>(node);
      r.Token();
      r.Token();
      // k = 0 is LEADING, 1 is TRAILING, and any other is BOTH. Without the option FLTB stays as
      // the node was created; Arg1 and, after FROM, Arg2 are each optional.
      if (r.Option()) {
        const std::int32_t k = r.Alternative();
        r.Token();
        t->FLTB = k == 0 ? ltbLeading : k == 1 ? ltbTrailing : ltbBoth;
      }
      if (r.Option()) t->SetArg1(nxSqlTakeRequired<TExp>(r));
      if (r.Option()) {
        r.Token();
        t->SetArg2(nxSqlTakeRequired<TExp>(r));
      }
      r.Token();
      break;
    }
    default:
      // Alternatives 12 and above land here; only 13, the ISODATE form, reads the ISO parts.
      fnDate(r, static_cast<TnxSqlsfDate*>(node), a == 13);
      break;
  }
  // The frame stops holding the node, which is handed on through the return value.
  f.Node = nullptr;
  return node;
}

// Pairs a grammar rule name with its hooks for registration.
struct FuncRule {
  const char* Name;
  TSqlRuleBuilder Hooks;
};

// Each hook sits in its own position: BuiltinFunction makes its node in the Alternative hook,
// while the two clause rules make theirs on Enter. All three fill in their nodes on Leave.
const FuncRule kFuncRules[] = {
    {"BuiltinFunction", {nullptr, fnAlternative, fnLeave}},
    {"WhenClause", {fnCreateEnter<TnxSqlWhenClause>, nullptr, fnWhenLeave}},
    {"SimpleWhenClause", {fnCreateEnter<TnxSqlSimpleWhenClause>, nullptr, fnSimpleWhenLeave}},
};

}  // namespace

// Registration and unregistration walk the same table, so every name registered here is also the
// one removed.
void nxSqlRegisterExprFuncBuilders(bool aRegister) {
  for (const FuncRule& e : kFuncRules) {
    if (aRegister)
      nxSqlRegisterRuleBuilder(e.Name, e.Hooks);
    else
      nxSqlUnregisterRuleBuilder(e.Name);
  }
}
