// ExprBuilder's makers for the date nodes: INTERVAL literals, EXTRACT,
// SYSTEM_ROW#, and DATE/ISODATE with their parts. Parts are filled in the
// order they are written (index 0 the DEFAULT part); each part's field type
// follows from its position and the path the constructor takes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInterval.h"

namespace sqltest {

namespace {

// Only ASCII a to z are raised, so keyword tests are case-blind for plain letters and leave any
// other character unchanged.
nxString datesUpper(PTokenRecord aToken) {
  nxString s = tokenText(aToken);
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return s;
}

// aWord must be given in upper case; each token is raised with datesUpper before the comparison.
bool datesHas(const std::vector<PTokenRecord>& aTokens, std::u16string_view aWord) {
  for (PTokenRecord t : aTokens)
    if (datesUpper(t) == aWord) return true;
  return false;
}

// Tries each unit from iYear up to iSecond in turn against the raised token text; a word matching
// none gives iUnspec.
TnxSqlIntervalDef datesUnit(PTokenRecord aToken) {
  const nxString u = datesUpper(aToken);
  for (int d = iYear; d <= iSecond; ++d)
    if (u == nxSqlIntervalDefText(TnxSqlIntervalDef(d))) return TnxSqlIntervalDef(d);
  return iUnspec;
}

// The function factor for a syntax function made in the current rule: the
// enclosing Factor's own when it made one, else a new one handed up later.
TnxSqlFacFunc* datesFactor(ExprBuilder& b, bool& aOwnFactor) {
  // Starts one frame above the current one and looks only at the nearest Factor frame: its
  // function factor is reused when it holds one, otherwise the loop stops and a new factor is
  // made.
  for (std::size_t up = 1; TExprFrame* f = b.Enclosing(up); ++up) {
    if (f->RuleName != "Factor") continue;
    if (auto* fac = platform::objectAs<TnxSqlFacFunc>(f->Node)) {
      aOwnFactor = false;
      return fac;
    }
    break;
  }
  // aOwnFactor tells the caller that it must Give the new factor itself when its rule leaves.
  aOwnFactor = true;
  return platform::create<TnxSqlFacFunc>(b.ParentNode());
}

// One DATE or ISODATE being built.
struct TDateBuild {
  TnxSqlsfDate* Func = nullptr;
  TnxSqlFacFunc* Factor = nullptr;
  bool OwnFactor = true;
  bool Iso = false;
  // While true, value rules write into part 0 instead of advancing Index.
  bool InDefaults = false;
  std::int32_t Index = 0;  // parts written so far (after the DEFAULT part)
  // The part that value, selector, name and overflow rules currently fill.
  TnxSqlDateFieldValue* Current = nullptr;
  // Read at Leave to choose each part's field type; IsoMonth can also be set earlier by a month
  // name written as part 2.
  bool Quarter = false, DayOfYear = false, IsoDayOfYear = false, IsoMonth = false, WeekOfMonth = false;
};

using TDateStack = std::vector<TDateBuild>;

bool datesIsValueRule(const std::string& aName) {
  return aName == "DatePartValue" || aName == "DatePartSelector" || aName == "WeekdaySelector" ||
         aName == "MonthName" || aName == "WeekdayName";
}

// A value rule entered outside another value rule starts the next part.
void datesStartPart(ExprBuilder& b, TDateStack& s) {
  // A value rule nested in another value rule (a MonthName inside a DatePartValue, say) keeps
  // filling the same part; nothing happens when no DATE is open.
  TExprFrame* up = b.Enclosing();
  if (s.empty() || (up && datesIsValueRule(up->RuleName))) return;
  TDateBuild& d = s.back();
  // Pre-increment, so the first part written outside the defaults lands in argument 1, because
  // argument 0 is the DEFAULT part.
  d.Current = d.InDefaults ? d.Func->GetArg(0) : d.Func->GetArg(++d.Index);
}

// Enter pushes and Leave pops on the shared stack, so a DATE written inside a part of another DATE
// keeps its own state.
void installDateConstructor(ExprBuilder& aBuilder, const std::shared_ptr<TDateStack>& s, const char* aRule, bool aIso) {
  aBuilder.Rules[aRule].Enter = [s, aIso](ExprBuilder& b, TExprFrame&) {
    TDateBuild d;
    d.Iso = aIso;
    d.Factor = datesFactor(b, d.OwnFactor);
    d.Func = aIso ? platform::create<TnxSqlsfISODate>(d.Factor) : platform::create<TnxSqlsfDate>(d.Factor);
    d.Factor->SetScalarFunc(d.Func);
    TnxSqlDateFieldValue* def = d.Func->GetArg(0);
    // The DEFAULT part starts as FIRST with SIGNAL overflow until a DateDefaults clause fills it.
    def->ValueType = vtFirst;
    def->Overflow = ofSignal;
    s->push_back(d);
  };
  aBuilder.Rules[aRule].Leave = [s](ExprBuilder& b, TExprFrame& f) {
    // Copied before the pop so that the flags can be completed locally.
    TDateBuild d = s->back();
    s->pop_back();
    if (!d.Iso) {
      d.Quarter = datesHas(f.Tokens, u"QUARTER");
      d.DayOfYear = datesHas(f.Tokens, u"DAYOFYEAR");
    } else {
      d.IsoDayOfYear = datesHas(f.Tokens, u"ISODAYOFYEAR");
      d.IsoMonth = d.IsoMonth || datesHas(f.Tokens, u"ISOMONTH");
    }
    // Field types by position. Plain DATE: 1 year, 2 month (quarter or day-of-year when that
    // keyword appears), 3 day, 4 and later ISO weekday. ISODATE: 1 ISO year; 2 day-of-year, month
    // or week; 3 weekday, unless a month was chosen, in which case it is the week or the day of
    // the month.
    for (std::int32_t i = 1; i < d.Func->ArgCount(); ++i) {
      TnxSqlExtractDef t = edUnspec;
      if (!d.Iso) {
        static const TnxSqlExtractDef kPlain[] = {edUnspec, edYear, edMonth, edDay, edISODOW};
        t = i == 2 && d.Quarter ? edQuarter : i == 2 && d.DayOfYear ? edDOY : kPlain[std::min(i, 4)];
      } else if (i == 1) {
        t = edISOYear;
      } else if (i == 2) {
        t = d.IsoDayOfYear ? edISODOY : d.IsoMonth ? edISOMonth : edISOWeek;
      } else if (i == 3) {
        t = !d.IsoMonth ? edISODOW : d.WeekOfMonth ? edISOWOM : edISODOM;
      } else {
        t = edISODOW;
      }
      d.Func->GetArg(i)->FieldType = t;
    }
    // A reused factor already belongs to the enclosing Factor and must not be handed up a second
    // time.
    if (d.OwnFactor) b.Give(d.Factor);
  };
}

}  // namespace

void installDateRules(ExprBuilder& aBuilder) {

  // INTERVAL [+|-] ( ? | :name | 'text' ) unit [ TO unit ]
  aBuilder.Rules["IntervalLiteral"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    // Token 0 is INTERVAL. Example: INTERVAL -'3' DAY TO HOUR gives negated, value '3', start DAY
    // and end HOUR. at() throws std::out_of_range when tokens run short.
    const std::vector<PTokenRecord> t = b.AllTokens(f);
    auto* lit = platform::create<TnxSqlIntervalLiteral>(b.ParentNode());
    std::size_t i = 1;
    if (tokenText(t.at(i)) == u"-" || tokenText(t.at(i)) == u"+") lit->SetNegated(tokenText(t.at(i++)) == u"-");
    if (tokenText(t.at(i)) == u"?" || tokenText(t.at(i)) == u":") {
      // A '?' marker takes one token and ':name' takes two; either way the value becomes a
      // parameter factor.
      i += tokenText(t.at(i)) == u":" ? 2 : 1;
      lit->SetFactor(platform::create<TnxSqlFacParm>(lit));
    } else {
      lit->SetValue(t.at(i++));
    }
    lit->SetStartDef(datesUnit(t.at(i++)));
    // TO counts only when a unit token follows it.
    if (i + 1 < t.size() && datesUpper(t[i]) == u"TO") lit->SetEndDef(datesUnit(t[i + 1]));
    b.Give(lit);
  };

  // EXTRACT and SYSTEM_ROW# are alternatives of BuiltinFunction itself; the
  // other alternatives keep the hooks installed before.
  const TExprRuleHooks previous = aBuilder.Rules["BuiltinFunction"];
  // previous was copied before this reference was taken, so the new hooks can hand every other
  // alternative to the earlier ones.
  TExprRuleHooks& h = aBuilder.Rules["BuiltinFunction"];
  h.Alternative = [previous](ExprBuilder& b, TExprFrame& f, std::int32_t aAlt) {
    const std::int32_t first = f.Alternatives.front();
    // A single recorded alternative is the function choice itself: 5 makes EXTRACT and 10 makes
    // SYSTEM_ROW#.
    if (f.Alternatives.size() == 1 && (aAlt == 5 || aAlt == 10)) {
      bool own = true;
      TnxSqlFacFunc* fac = datesFactor(b, own);
      TnxSqlSimpleFunc* func = nullptr;
      if (aAlt == 5) {
        auto* x = platform::create<TnxSqlsfExtract>(fac);
        // The expression that arrives becomes EXTRACT's argument.
        f.Take = [x](TnxSqlNode* aNode) { x->SetArg1(platform::objectAs<TnxSqlSimpleExpression>(aNode)); };
        func = x;
      } else {
        func = platform::create<TnxSqlsfSystemRow>(fac);
      }
      fac->SetScalarFunc(func);
      f.Node = func;
      return;
    }
    // The second alternative seen inside EXTRACT picks its field, as the extract definition one
    // above the alternative index.
    if (f.Alternatives.size() == 2 && first == 5) {
      static_cast<TnxSqlsfExtract*>(f.Node)->SetXDef(TnxSqlExtractDef(aAlt + 1));
      return;
    }
    if (previous.Alternative) previous.Alternative(b, f, aAlt);
  };
  h.Leave = [previous](ExprBuilder& b, TExprFrame& f) {
    if (!f.Alternatives.empty() && (f.Alternatives.front() == 5 || f.Alternatives.front() == 10)) {
      auto* fac = static_cast<TnxSqlFacFunc*>(f.Node->Parent());
      TExprFrame* up = b.Enclosing();
      // The factor is handed up unless the enclosing Factor frame is the one datesFactor reused.
      if (!(up && up->RuleName == "Factor" && up->Node == fac)) b.Give(fac);
      return;
    }
    if (previous.Leave) previous.Leave(b, f);
  };

  // One stack is shared by both constructors and all part rules, so DATE and ISODATE can nest
  // inside each other.
  auto stack = std::make_shared<TDateStack>();
  installDateConstructor(aBuilder, stack, "DateConstructor", false);
  installDateConstructor(aBuilder, stack, "IsoDateConstructor", true);
  aBuilder.Rules["DateDefaults"].Enter = [stack](ExprBuilder&, TExprFrame&) {
    if (stack->empty()) return;
    stack->back().InDefaults = true;
    stack->back().Current = stack->back().Func->GetArg(0);
  };
  aBuilder.Rules["DateDefaults"].Leave = [stack](ExprBuilder&, TExprFrame&) {
    if (!stack->empty()) stack->back().InDefaults = false;
  };
  for (const char* rule : {"DatePartSelector", "WeekdaySelector", "MonthName", "WeekdayName"})
    aBuilder.Rules[rule].Enter = [stack](ExprBuilder& b, TExprFrame&) { datesStartPart(b, *stack); };
  aBuilder.Rules["DatePartValue"].Enter = [stack](ExprBuilder& b, TExprFrame& f) {
    datesStartPart(b, *stack);
    if (stack->empty()) return;
    // The frame's node becomes the part, and an expression that arrives becomes its simple
    // expression.
    TnxSqlDateFieldValue* part = stack->back().Current;
    f.Node = part;
    f.Take = [part](TnxSqlNode* aNode) { part->SetSimpleExp(platform::objectAs<TnxSqlSimpleExpression>(aNode)); };
  };
  aBuilder.Rules["DatePartValue"].Leave = [stack](ExprBuilder&, TExprFrame& f) {
    if (stack->empty()) return;
    TnxSqlDateFieldValue* part = stack->back().Current;
    if (part->SimpleExp()) {
      // When the part has an expression, an EXTRACT token among the frame's tokens marks it as
      // extract-from; otherwise it is a plain value.
      part->ValueType = datesHas(f.Tokens, u"EXTRACT") ? vtExtractFrom : vtSimple;
      return;
    }
    static const std::pair<const char16_t*, TnxSqlDateFieldValueType> kWords[] = {
        {u"NULL", vtNull}, {u"PREV", vtPrev}, {u"CURRENT", vtCurrent}, {u"NEXT", vtNext}};
    // Keyword-only values; if several of these words appear, the last one in kWords order wins.
    for (auto [word, type] : kWords)
      if (datesHas(f.Tokens, word)) part->ValueType = type;
  };
  aBuilder.Rules["DatePartSelector"].Leave = [stack](ExprBuilder&, TExprFrame& f) {
    if (stack->empty()) return;
    if (datesHas(f.Tokens, u"FIRST")) stack->back().Current->ValueType = vtFirst;
    // LAST is checked after FIRST, so it wins when both appear.
    if (datesHas(f.Tokens, u"LAST")) stack->back().Current->ValueType = vtLast;
  };
  aBuilder.Rules["MonthName"].Leave = [stack](ExprBuilder&, TExprFrame& f) {
    if (stack->empty()) return;
    TDateBuild& d = stack->back();
    d.Current->ValueType = vtMonthDirect;
    // The alternative index plus one is stored, so the first alternative gives 1.
    d.Current->DirectValue = f.Alternatives.front() + 1;
    // A month name written as part 2 makes ISODATE's Leave type part 2 as ISO month and part 3 as
    // a day or week of the month.
    if (d.Index == 2) d.IsoMonth = true;
  };
  aBuilder.Rules["WeekdayName"].Leave = [stack](ExprBuilder&, TExprFrame& f) {
    if (stack->empty()) return;
    stack->back().Current->ValueType = vtDayDirect;
    stack->back().Current->DirectValue = f.Alternatives.front() + 1;
  };
  aBuilder.Rules["IsoWeekTail"].Leave = [stack](ExprBuilder&, TExprFrame& f) {
    if (!stack->empty() && datesHas(f.Tokens, u"ISOWEEKOFMONTH")) stack->back().WeekOfMonth = true;
  };
  aBuilder.Rules["OverflowMode"].Leave = [stack](ExprBuilder&, TExprFrame& f) {
    // Applies to the current part; it is skipped before any part has been started.
    if (stack->empty() || !stack->back().Current) return;
    TnxSqlDateFieldValue* part = stack->back().Current;
    if (datesHas(f.Tokens, u"RESTRICT")) part->Overflow = ofRestrict;
    else if (datesHas(f.Tokens, u"SIGNAL")) part->Overflow = ofSignal;
    else if (datesHas(f.Tokens, u"CASCADE")) part->Overflow = ofCascade;
  };
}

}  // namespace sqltest
