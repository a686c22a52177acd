#include "sqlFuzzRun.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "sqlFuzzCompare.h"

namespace sqlfuzz {

void TStats::Add(const TStats& aOther) {
  cases += aOther.cases;
  queries += aOther.queries;
  refused += aOther.refused;
  for (const auto& [name, count] : aOther.checks) checks[name] += count;
}

std::string errorShape(const std::string& aMessage) {
  std::string out;
  int bracket = 0;
  bool quote = false;
  for (std::size_t i = 0; i < aMessage.size(); ++i) {
    const char c = aMessage[i];
    if (aMessage.compare(i, 9, " at line ") == 0) {
      // " at line %d, pos %d"
      std::size_t j = i + 9;
      while (j < aMessage.size() && (std::isdigit(static_cast<unsigned char>(aMessage[j])) || aMessage[j] == ',' ||
                                     aMessage[j] == ' ' || aMessage.compare(j, 3, "pos") == 0))
        j += aMessage.compare(j, 3, "pos") == 0 ? 3 : 1;
      i = j - 1;
      continue;
    }
    if (c == '[') ++bracket;
    if (c == ']' && bracket > 0) {
      --bracket;
      if (bracket == 0) out += "[]";
      continue;
    }
    if (bracket > 0) continue;
    if (c == '"') {
      quote = !quote;
      if (!quote) out += "\"\"";
      continue;
    }
    if (quote) continue;
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (out.empty() || out.back() != '#') out += '#';
      continue;
    }
    out += c;
  }
  if (out.size() > 90) out.resize(90);
  return out;
}

namespace {

constexpr std::size_t kInsertBatch = 400;

TOrderSpec orderSpec(const TSelect& aSelect, bool aWithTop) {
  TOrderSpec spec;
  for (const TOrder& o : aSelect.orderBy) spec.keys.push_back(o.ordinal - 1);
  if (aWithTop && !topIgnored(aSelect)) {
    spec.top = aSelect.top;
    spec.start = aSelect.topStart > 0 ? aSelect.topStart : 1;
  }
  return spec;
}

TFinding finding(std::size_t aStep, const std::string& aOracle, const std::string& aSignature,
                 const std::string& aDetail) {
  TFinding f;
  f.step = aStep;
  f.oracle = aOracle;
  f.signature = aSignature;
  f.detail = aDetail;
  return f;
}

std::string outcomeText(const TOutcome& aOutcome) {
  return aOutcome.ok ? showRows(aOutcome.rows) : "fails: " + aOutcome.error;
}

}  // namespace

// A failure on one side only, or the rows' difference.
std::optional<TFinding> compareOutcomes(std::size_t aStep, const std::string& aOracle, const TOutcome& aOurs,
                                        const TOutcome& aOther, const TOrderSpec& aSpec, const char* aOtherName) {
  const std::string detail = "ours: " + outcomeText(aOurs) + "\n  " + aOtherName + ": " + outcomeText(aOther);
  if (!aOurs.ok && !aOther.ok) return std::nullopt;
  if (!aOurs.ok) return finding(aStep, aOracle, "ours fails: " + errorShape(aOurs.error), detail);
  if (!aOther.ok) return finding(aStep, aOracle, std::string(aOtherName) + " fails: " + errorShape(aOther.error), detail);
  const std::string diff = compareRows(aOurs.rows, aOther.rows, aSpec);
  if (!diff.empty()) return finding(aStep, aOracle, "rows differ", diff + "\n  " + detail);
  return std::nullopt;
}

namespace {

// Aggregate-wise combination of the TLP partitions of a grouped query.
struct TCombined {
  TRow key;
  TRow values;
  // Per aggregate: how far the combined value may lie from the query's
  // (a double SUM's partitions each rounded on their own).
  std::vector<double> slack;
};

// A SUM of integers or doubles is a double ("sum-double"): each partition's
// sum is rounded once, so partitions that cancel (-2^59 - 1 and 2^59) may
// combine to a value a few units of the partitions' last place away from the
// query's own rounded sum (0, not -1). The slack is that many units: four
// half-units for the partitions, the two additions and the query's rounding.
// A decimal SUM adds exactly and gets none.
double sumSlack(const TExpr& aAggregate, const TValue& aPart) {
  if (aAggregate.a != "SUM" || aAggregate.kids.empty() || aPart.kind == TValue::Null || aPart.kind == TValue::Text)
    return 0;
  const TKind kind = aAggregate.kids[0]->type.kind;
  if (!isIntegral(kind) && kind != TKind::Double) return 0;
  return std::ldexp(std::fabs(aPart.number()), -50);
}

// The query's rows against the combined groups: keys and values as the
// comparison takes them, a SUM's value also within its slack.
bool sameAsCombined(const std::vector<TCombined>& aGroups, const std::vector<int>& aKeys, const std::vector<int>& aAggs,
                    std::vector<TRow> aRows) {
  if (aGroups.size() != aRows.size()) return false;
  for (const TCombined& g : aGroups) {
    bool found = false;
    for (std::size_t r = 0; r < aRows.size() && !found; ++r) {
      const TRow& row = aRows[r];
      bool same = true;
      for (std::size_t k = 0; k < aKeys.size() && same; ++k) same = sameValue(row[std::size_t(aKeys[k])], g.key[k]);
      for (std::size_t a = 0; a < aAggs.size() && same; ++a) {
        const TValue& v = row[std::size_t(aAggs[a])];
        const TValue& c = g.values[a];
        same = sameValue(v, c) || (g.slack[a] > 0 && v.kind != TValue::Null && v.kind != TValue::Text &&
                                   c.kind != TValue::Null && c.kind != TValue::Text &&
                                   std::fabs(v.number() - c.number()) <= g.slack[a]);
      }
      if (same) {
        found = true;
        aRows.erase(aRows.begin() + std::ptrdiff_t(r));
      }
    }
    if (!found) return false;
  }
  return true;
}

TValue combine(const std::string& aFunction, const TValue& aSoFar, const TValue& aNext) {
  if (aNext.kind == TValue::Null) return aSoFar;
  if (aSoFar.kind == TValue::Null) return aNext;
  if (aFunction == "COUNT" || aFunction == "SUM") {
    if (aSoFar.kind == TValue::Int && aNext.kind == TValue::Int) return TValue::integer(aSoFar.i + aNext.i);
    return TValue::real(aSoFar.number() + aNext.number());
  }
  bool less;
  if (aSoFar.kind == TValue::Text || aNext.kind == TValue::Text)
    less = aNext.s < aSoFar.s;
  else
    less = aNext.number() < aSoFar.number();
  if (aFunction == "MIN") return less ? aNext : aSoFar;
  return less ? aSoFar : aNext;
}

// A select item that computes with decimals: exact on ours, in doubles on
// SQLite (difference "decimal-exact"). Decimals of two scales, or a decimal
// with a double, make the tester's Extended.
bool decimalArithmetic(const TExprP& aExpr) {
  if (!aExpr) return false;
  const TKind kind = aExpr->type.kind;
  if (aExpr->op == EOp::Arith && (kind == TKind::Bcd || kind == TKind::FmtBcd || kind == TKind::Extended))
    return true;
  for (const TExprP& kid : aExpr->kids)
    if (decimalArithmetic(kid)) return true;
  return false;
}

// Whether an expression reads a sub-query or an aggregate.
bool hasSubqueryOrAggregate(const TExprP& aExpr) {
  if (!aExpr) return false;
  if (aExpr->op == EOp::Agg || aExpr->op == EOp::Scalar || aExpr->sub) return true;
  for (const TExprP& kid : aExpr->kids)
    if (hasSubqueryOrAggregate(kid)) return true;
  return false;
}

// A scalar sub-query of one SUM, MIN or MAX over an argument without
// sub-queries or aggregates: the magnitude of its work is readable (below).
bool aggregateSubquery(const TExprP& aExpr) {
  if (aExpr->op != EOp::Scalar || !aExpr->sub) return false;
  const TSelect& q = *aExpr->sub;
  if (q.items.size() != 1 || !q.setOps.empty() || !q.groupBy.empty() || q.having) return false;
  const TExprP& item = q.items[0].expr;
  return item->op == EOp::Agg && item->kids.size() == 1 && (item->a == "SUM" || item->a == "MIN" || item->a == "MAX") &&
         !hasSubqueryOrAggregate(item->kids[0]);
}

// Whether an item's magnitude is readable: its only sub-queries are such
// aggregates.
bool magnitudeReadable(const TExprP& aExpr) {
  if (!aExpr) return true;
  if (aggregateSubquery(aExpr)) return true;
  if (aExpr->op == EOp::Agg || aExpr->op == EOp::Scalar || aExpr->sub) return false;
  for (const TExprP& kid : aExpr->kids)
    if (!magnitudeReadable(kid)) return false;
  return true;
}

// The magnitude of an arithmetic expression's work: the same expression
// over the operands' absolute values, a - b as |a| + |b|. A double
// evaluation errs by at most a few roundings of that magnitude. A sub-query's
// SUM (DISTINCT or not, whose doubles cancel as well) weighs as the SUM of
// its argument's magnitudes over all its rows; a MIN or MAX as the MAX.
TExprP magnitude(const TExprP& aExpr) {
  if (aggregateSubquery(aExpr)) {
    const TExprP& item = aExpr->sub->items[0].expr;
    TSelectP q = deepCopy(aExpr->sub);
    q->distinct = false;
    q->items[0].expr = makeExpr(EOp::Agg, item->type, {magnitude(item->kids[0])}, item->a == "SUM" ? "SUM" : "MAX");
    TExprP e = makeExpr(EOp::Scalar, aExpr->type);
    e->sub = q;
    return e;
  }
  if (aExpr->op == EOp::Neg && aExpr->kids.size() == 1) return magnitude(aExpr->kids[0]);
  if (aExpr->op == EOp::Arith && aExpr->kids.size() == 2 &&
      (aExpr->a == "+" || aExpr->a == "-" || aExpr->a == "*" || aExpr->a == "/"))
    return makeExpr(EOp::Arith, aExpr->type, {magnitude(aExpr->kids[0]), magnitude(aExpr->kids[1])},
                    aExpr->a == "-" ? "+" : aExpr->a);
  return makeExpr(EOp::Func, aExpr->type, {aExpr}, "ABS");
}

// SQLite's rows of a plain query whose items compute with decimals, each such
// value with the slack of a double's cancellation ("decimal-exact"): 1e-14 of
// the magnitude of its work (SQLite's roundings, a dozen at 1.1e-16 each),
// read by the same query with the magnitudes as extra items. Ours is exact,
// so (99999.99 + 0.000001) - 99999.99 is 0.000001 there, 9.99993e-07 on SQLite.
// Nothing (and no slack) for other queries or when the probe fails.
std::optional<std::vector<TRow>> withDecimalSlack(const TSelect& aFull, TLiteEngine& aLite) {
  if (aFull.distinct || !aFull.setOps.empty() || !aFull.groupBy.empty() || aFull.having) return std::nullopt;
  auto probe = std::make_shared<TSelect>(aFull);
  probe->star = false;
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < aFull.items.size(); ++i) {
    const TExprP& e = aFull.items[i].expr;
    if (!magnitudeReadable(e)) return std::nullopt;
    if (!decimalArithmetic(e)) continue;
    columns.push_back(i);
    probe->items.push_back({magnitude(e), "fx_magnitude" + std::to_string(columns.size())});
  }
  if (columns.empty()) return std::nullopt;
  const TOutcome out = aLite.Run(render(probe, TDialect::Lite));
  if (!out.ok || out.gaveUp) return std::nullopt;
  std::vector<TRow> rows;
  for (const TRow& row : out.rows) {
    if (row.size() != aFull.items.size() + columns.size()) return std::nullopt;
    TRow kept(row.begin(), row.begin() + std::ptrdiff_t(aFull.items.size()));
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const TValue& m = row[aFull.items.size() + c];
      TValue& v = kept[columns[c]];
      if (m.isNumber() && v.isNumber()) v.slack = 1e-14 * std::fabs(m.number());
    }
    rows.push_back(std::move(kept));
  }
  return rows;
}

// DISTINCT, or a chain of set operations without ALL (UNION, EXCEPT,
// INTERSECT), over a select item that computes with decimals in some
// operand: its rows are made distinct as exact decimals on ours and as
// doubles on SQLite.
bool distinctOverDecimalArithmetic(const TSelect& aSelect) {
  if (!aSelect.distinct && aSelect.setOps.empty()) return false;
  for (const auto& [op, operand] : aSelect.setOps)
    if (op == TSetOp::UnionAll || op == TSetOp::ExceptAll || op == TSetOp::IntersectAll) return false;
  const auto computes = [](const TSelect& aOperand) {
    for (const TSelItem& item : aOperand.items)
      if (decimalArithmetic(item.expr)) return true;
    return false;
  };
  if (computes(aSelect)) return true;
  for (const auto& [op, operand] : aSelect.setOps)
    if (operand && computes(*operand)) return true;
  return false;
}

}  // namespace

void TRunner::Refused(const std::string& aSql, const TOutcome& aOurs, const TOutcome& aLite) {
  ++fStats.refused;
  if (fShowRefused)
    std::fprintf(stderr, "refused by both: %s\n  ours: %s\n  sqlite: %s\n", aSql.c_str(), aOurs.error.c_str(),
                 aLite.error.c_str());
}

TOutcome TRunner::Ours(const std::string& aSql, std::size_t aStep, bool aLive) {
  if (fHook) fHook->Before(aStep);
  TOutcome out = fOurs.Run(aSql, aLive);
  if (fHook) fHook->After();
  return out;
}

namespace {

// A literal text of ours as the value a client binds.
TValue boundValue(const std::string& aText) {
  if (aText.size() >= 2 && aText.front() == '\'') {
    std::string out;
    for (std::size_t i = 1; i + 1 < aText.size(); ++i) {
      out += aText[i];
      if (aText[i] == '\'' && aText[i + 1] == '\'') ++i;
    }
    return TValue::text(out);
  }
  return TValue::integer(std::stoll(aText));
}

}  // namespace

std::optional<TFinding> TRunner::ParamsCheck(const TSelect& aQuery, std::size_t aIndex) {
  std::string ours, lite;
  std::vector<TMark> oursMarks, liteMarks;
  auto full = std::make_shared<TSelect>(aQuery);
  {
    TParamMarks marks;
    TParamMarks::Take();
    ours = render(full, TDialect::Ours);
    oursMarks = TParamMarks::Take();
    // SQLite reads the whole answer; TOP's window is checked on ours.
    auto whole = std::make_shared<TSelect>(aQuery);
    whole->top = -1;
    whole->topStart = -1;
    lite = render(whole, TDialect::Lite);
    liteMarks = TParamMarks::Take();
  }
  if (oursMarks.empty()) return std::nullopt;
  std::size_t alternatives = 2;
  for (const TMark& m : oursMarks)
    if (m.literal) alternatives = std::min(alternatives, m.literal->alts.size());
  // Run 0 takes the literals' own values and TOP's numbers, the others
  // the literals' other values and other windows.
  const auto value = [&](const TMark& aMark, std::size_t aRun) {
    if (aMark.top == 1) return TValue::integer(aRun == 0 ? aQuery.top : (aQuery.top + 2 * int(aRun)) % 5);
    if (aMark.top == 2) return TValue::integer(aRun == 0 ? aQuery.topStart : 1 + (aQuery.topStart + int(aRun)) % 3);
    return boundValue(aRun == 0 ? aMark.literal->a : aMark.literal->alts[aRun - 1]);
  };
  std::vector<TParams> oursRuns(alternatives + 1), liteRuns(alternatives + 1);
  for (std::size_t r = 0; r <= alternatives; ++r) {
    for (const TMark& m : oursMarks) oursRuns[r].push_back(value(m, r));
    for (const TMark& m : liteMarks) liteRuns[r].push_back(value(m, r));
  }
  if (fHook) fHook->Before(aIndex);
  const std::vector<TOutcome> oursOut = fOurs.RunPrepared(ours, oursRuns);
  if (fHook) fHook->After();
  const std::vector<TOutcome> liteOut = fLite.RunPrepared(lite, liteRuns);
  for (std::size_t r = 0; r < oursRuns.size() && r < oursOut.size() && r < liteOut.size(); ++r) {
    if (liteOut[r].gaveUp) return std::nullopt;
    ++fStats.checks["params"];
    if (aQuery.topParams && aQuery.top >= 0) ++fStats.checks["params, TOP ?"];
    if (!oursOut[r].ok && liteOut[r].ok && toleratedRefusal(oursOut[r].error)) continue;
    TOrderSpec spec = orderSpec(aQuery, aQuery.topParams);
    if (aQuery.topParams && spec.top >= 0) {
      for (const TMark& m : oursMarks) {
        if (m.top == 1) spec.top = int(value(m, r).i);
        if (m.top == 2) spec.start = int(value(m, r).i);
      }
    }
    if (auto f = compareOutcomes(aIndex, "params", oursOut[r], liteOut[r], spec, "sqlite")) {
      std::string values;
      for (const TValue& v : oursRuns[r]) values += (values.empty() ? "" : ", ") + v.show();
      f->detail = "prepared " + ours + "\n  run " + std::to_string(r + 1) + " with (" + values + ")\n  " + f->detail;
      return f;
    }
  }
  return std::nullopt;
}

std::optional<TFinding> TRunner::QueryStep(const TStep& aStep, std::size_t aIndex, const std::string* aOnly) {
  const TSelect& q = *aStep.query;
  const auto want = [&](const char* aOracle) { return !aOnly || *aOnly == aOracle; };
  // The reducer may take away the condition or the table of a filter step:
  // such a candidate has no filter to check.
  if (aStep.oracles.filter && (!q.where || q.from.empty() || !q.from[0])) return std::nullopt;
  const std::string text = aStep.call.empty() ? render(aStep.query, TDialect::Ours) : aStep.call;
  TOutcome ours;
  if (aStep.oracles.filter) {
    if (fHook) fHook->Before(aIndex);
    ours = fOurs.ReadFiltered(q.from[0]->table, render(q.where, TDialect::Ours));
    if (fHook) fHook->After();
  } else {
    ours = Ours(text, aIndex);
  }
  if (want("sqlite")) {
    auto full = std::make_shared<TSelect>(q);
    full->top = -1;
    full->topStart = -1;
    const TOutcome lite = fLite.Run(render(full, TDialect::Lite));
    if (lite.gaveUp) {
      ++fStats.checks["sqlite gave up"];
      return std::nullopt;
    }
    ++fStats.checks[aStep.oracles.rerun ? "rerun" : !aStep.call.empty() ? "routine" : aStep.oracles.filter ? "filter" : "sqlite"];
    if (!ours.ok && !lite.ok) Refused(text, ours, lite);
    if (!ours.ok && lite.ok && toleratedRefusal(ours.error)) {
      ++fStats.checks["refused by rule"];
      return std::nullopt;
    }
    TOutcome oursSeen = ours, liteSeen = lite;
    if (ours.ok && lite.ok && !compareRows(ours.rows, lite.rows, orderSpec(q, true)).empty())
      if (auto slackRows = withDecimalSlack(*full, fLite)) liteSeen.rows = std::move(*slackRows);
    if (distinctOverDecimalArithmetic(q)) {
      oursSeen.rows = nearRowsAsOne(ours.rows);
      liteSeen.rows = nearRowsAsOne(lite.rows);
    }
    if (auto f = compareOutcomes(aIndex, aStep.oracles.filter ? "filter" : "sqlite", oursSeen, liteSeen,
                                 orderSpec(q, true), "sqlite")) {
      // SQLite's planner has faults of its own: where its plain run differs
      // from its planned one and agrees with ours, SQLite was wrong.
      if (ours.ok && lite.ok) {
        TOutcome plain = fLite.RunPlain(render(full, TDialect::Lite));
        if (plain.ok && !compareRows(plain.rows, lite.rows, orderSpec(q, true)).empty()) {
          if (distinctOverDecimalArithmetic(q)) plain.rows = nearRowsAsOne(plain.rows);
          if (!compareOutcomes(aIndex, "sqlite", oursSeen, plain, orderSpec(q, true), "sqlite")) {
            ++fStats.checks["sqlite contradicts its plain run"];
            return std::nullopt;
          }
        }
      }
      if (aStep.oracles.rerun) f->signature = "run again: " + f->signature;
      return f;
    }
  }
  if (!ours.ok) return std::nullopt;
  const TOrderSpec noTop = orderSpec(q, false);
  if (aStep.oracles.again && q.top < 0 && want("again")) {
    // The second run takes the tree the first one left.
    const TOutcome other = Ours(text, aIndex);
    ++fStats.checks["again"];
    if (auto f = compareOutcomes(aIndex, "again", other, ours, noTop, "first run")) return f;
  }
  if (aStep.oracles.live && q.top < 0 && want("live")) {
    const TOutcome other = Ours(text, aIndex, true);
    ++fStats.checks["live"];
    if (other.live) ++fStats.checks["live (a live cursor)"];
    // A live cursor stores a calculated text of a fixed-length column
    // without its trailing blanks; the client pads it back.
    if (auto f = compareOutcomes(aIndex, "live", asTheClientReads(other), asTheClientReads(ours), noTop, "read-only"))
      return f;
  }
  if (aStep.oracles.params && want("params"))
    if (auto f = ParamsCheck(q, aIndex)) return f;
  if (aStep.oracles.grouping && q.top < 0) {
    struct TSwitch {
      const char* name;
      bool hash, accumulate;
      std::uint64_t limit;
    };
    // A limit of a few pages makes grouping by hash give way to sorting.
    static const TSwitch kSwitches[] = {{"no-group-hash", false, true, 0},
                                        {"no-group-accumulation", true, false, 0},
                                        {"group-hash-limit", true, true, 4096}};
    for (const TSwitch& sw : kSwitches) {
      if (!want(sw.name)) continue;
      fOurs.SetGrouping(sw.hash, sw.accumulate, sw.limit);
      const TOutcome other = Ours(text, aIndex);
      fOurs.SetGrouping(true, true, 0);
      ++fStats.checks[sw.name];
      if (auto f = compareOutcomes(aIndex, sw.name, other, ours, noTop, "default")) return f;
    }
  }
  if (aStep.oracles.switches && q.top < 0) {
    for (const char* name : {"no-hash-join", "no-merge-join"}) {
      if (!want(name)) continue;
      const std::string prefix = std::string(name) == "no-hash-join" ? "SET $SQL$NO_HASH_JOIN = 1; " : "SET $SQL$NO_MERGE_JOIN = 1; ";
      const TOutcome other = Ours(prefix + text, aIndex);
      ++fStats.checks[name];
      if (auto f = compareOutcomes(aIndex, name, other, ours, noTop, "default")) return f;
    }
  }
  if (aStep.oracles.twin && q.top < 0 && want("index")) {
    std::string twinText;
    {
      TTwinNames twin;
      twinText = render(aStep.query, TDialect::Ours);
    }
    const TOutcome other = Ours(twinText, aIndex);
    ++fStats.checks["index"];
    // Ours with the indices is the one on trial, the copies the reference.
    if (auto f = compareOutcomes(aIndex, "index", ours, other, noTop, "without indices")) return f;
  }
  if (aStep.oracles.tlp && want("tlp")) {
    const TExprP p = aStep.oracles.tlp;
    const TExprP parts[] = {p, makeExpr(EOp::Not, {TKind::Bool, 0}, {p}),
                            makeExpr(EOp::IsBool, {TKind::Bool, 0}, {p}, "UNKNOWN")};
    std::vector<std::vector<TRow>> rows;
    std::string shown;
    for (const TExprP& part : parts) {
      auto partQuery = std::make_shared<TSelect>(q);
      partQuery->orderBy.clear();
      partQuery->where = q.where ? makeExpr(EOp::And, {TKind::Bool, 0}, {q.where, part}) : part;
      const TOutcome out = Ours(render(partQuery, TDialect::Ours), aIndex);
      if (!out.ok) {
        // A partition SQLite refuses too is no query at all; one refused by
        // a rule of our dialect is counted so.
        if (!fLite.Run(render(partQuery, TDialect::Lite)).ok) return std::nullopt;
        if (toleratedRefusal(out.error)) {
          ++fStats.checks["refused by rule"];
          return std::nullopt;
        }
        return finding(aIndex, "tlp", "ours fails: " + errorShape(out.error),
                       "partition " + render(part, TDialect::Ours) + " fails: " + out.error);
      }
      shown += "\n  WHERE " + render(part, TDialect::Ours) + ": " + showRows(out.rows);
      rows.push_back(out.rows);
    }
    ++fStats.checks["tlp"];
    bool grouped = !q.groupBy.empty();
    for (const TSelItem& i : q.items) grouped = grouped || i.expr->op == EOp::Agg;
    std::vector<TRow> merged;
    bool checkable = true;
    std::vector<int> keys, aggs;
    std::vector<TCombined> groups;
    if (grouped) {
      // Every GROUP BY column is an item, so the items' keys are the groups.
      for (std::size_t i = 0; i < q.items.size(); ++i) (q.items[i].expr->op == EOp::Agg ? aggs : keys).push_back(int(i));
      for (const TExprP& g : q.groupBy) {
        bool listed = false;
        for (int k : keys) listed = listed || (q.items[std::size_t(k)].expr->a == g->a && q.items[std::size_t(k)].expr->b == g->b);
        checkable = checkable && listed;
      }
      for (const auto& part : rows)
        for (const TRow& row : part) {
          TCombined c;
          for (int k : keys) c.key.push_back(row[std::size_t(k)]);
          for (int a : aggs) {
            c.values.push_back(row[std::size_t(a)]);
            c.slack.push_back(sumSlack(*q.items[std::size_t(a)].expr, row[std::size_t(a)]));
          }
          TCombined* found = nullptr;
          for (TCombined& g : groups)
            if (sameRow(g.key, c.key)) found = &g;
          if (!found) {
            groups.push_back(c);
            continue;
          }
          for (std::size_t a = 0; a < aggs.size(); ++a) {
            found->values[a] = combine(q.items[std::size_t(aggs[a])].expr->a, found->values[a], c.values[a]);
            found->slack[a] += c.slack[a];
          }
        }
      for (const TCombined& g : groups) {
        TRow row(q.items.size());
        for (std::size_t k = 0; k < keys.size(); ++k) row[std::size_t(keys[k])] = g.key[k];
        for (std::size_t a = 0; a < aggs.size(); ++a) row[std::size_t(aggs[a])] = g.values[a];
        merged.push_back(row);
      }
    } else {
      for (const auto& part : rows) merged.insert(merged.end(), part.begin(), part.end());
      if (q.distinct) {
        std::vector<TRow> unique;
        for (const TRow& r : merged) {
          bool seen = false;
          for (const TRow& u : unique) seen = seen || sameRowExactly(r, u);
          if (!seen) unique.push_back(r);
        }
        merged = unique;
      }
    }
    if (checkable && !sameMultiset(merged, ours.rows) && !(grouped && sameAsCombined(groups, keys, aggs, ours.rows)))
      return finding(aIndex, "tlp", "rows differ",
                     "query: " + showRows(ours.rows) + "\n  partitions combined: " + showRows(merged) + shown);
  }
  if (aStep.oracles.norec && q.where && want("norec")) {
    auto plain = std::make_shared<TSelect>(q);
    plain->distinct = false;
    plain->orderBy.clear();
    const TOutcome counted = Ours(render(plain, TDialect::Ours), aIndex);
    auto summed = std::make_shared<TSelect>();
    summed->from = q.from;
    TExprP one = makeExpr(EOp::Lit, {TKind::Int32, 0}, {}, "1", "1");
    TExprP zero = makeExpr(EOp::Lit, {TKind::Int32, 0}, {}, "0", "0");
    TExprP flag = makeExpr(EOp::Case, {TKind::Int32, 0}, {q.where, one, zero});
    flag->flag = true;
    summed->items.push_back({makeExpr(EOp::Agg, {TKind::Int64, 0}, {flag}, "SUM"), {}});
    const TOutcome sum = Ours(render(summed, TDialect::Ours), aIndex);
    ++fStats.checks["norec"];
    if ((!counted.ok && !fLite.Run(render(plain, TDialect::Lite)).ok) ||
        (!sum.ok && !fLite.Run(render(summed, TDialect::Lite)).ok))
      return std::nullopt;
    // A refusal the rules allow, on either query ("text-width": the merged
    // USING column of a RIGHT JOIN can refuse a wider right value in one
    // plan and never meet it in the other).
    if ((!counted.ok && toleratedRefusal(counted.error)) || (!sum.ok && toleratedRefusal(sum.error))) {
      ++fStats.checks["refused by rule"];
      return std::nullopt;
    }
    if (!counted.ok || !sum.ok)
      return finding(aIndex, "norec", "ours fails: " + errorShape(counted.ok ? sum.error : counted.error),
                     "count: " + outcomeText(counted) + "\n  sum: " + outcomeText(sum));
    double total = 0;
    if (sum.rows.size() == 1 && !sum.rows[0].empty() && sum.rows[0][0].isNumber()) total = sum.rows[0][0].number();
    if (sum.rows.size() != 1 || double(counted.rows.size()) != total)
      return finding(aIndex, "norec", "counts differ",
                     "WHERE gives " + std::to_string(counted.rows.size()) + " rows, the sum of CASE gives " +
                         showRows(sum.rows) + "\n  sum query: " + render(summed, TDialect::Ours));
  }
  return std::nullopt;
}

std::optional<TFinding> TRunner::ReadBoth(const std::string& aTable, std::size_t aIndex, const std::string& aWhen) {
  const std::string read = "SELECT * FROM " + aTable;
  const TOutcome oursRead = Ours(read, aIndex);
  const TOutcome liteRead = fLite.Run(read);
  if (auto f = compareOutcomes(aIndex, "sqlite", oursRead, liteRead, {}, "sqlite")) {
    f->signature = aWhen + ": " + f->signature;
    f->detail = "read " + read + ": " + f->detail;
    return f;
  }
  return std::nullopt;
}

std::optional<TFinding> TRunner::DmlStep(const TStep& aStep, std::size_t aIndex) {
  const TDml& d = aStep.dml;
  if (d.kind == TDml::LiveDelete) {
    const std::string select = render(d.source, TDialect::Ours);
    if (fHook) fHook->Before(aIndex);
    const TOutcome ours = fOurs.DeleteLive(select);
    if (fHook) fHook->After();
    if (!ours.ok) {
      // A query SQLite refuses too is none.
      if (!fLite.Run(render(d.source, TDialect::Lite)).ok) return std::nullopt;
      return finding(aIndex, "live", "ours fails: " + errorShape(ours.error), select + "\n  ours: " + ours.error);
    }
    if (!ours.live) {
      ++fStats.checks["live delete, no live cursor"];
      return std::nullopt;
    }
    const TOutcome lite = fLite.Run(renderDml(d, TDialect::Lite));
    if (lite.gaveUp || !lite.ok) {
      fGaveUp = true;
      return std::nullopt;
    }
    ++fStats.checks["live delete"];
    if (ours.changed != lite.changed)
      return finding(aIndex, "live", "deleted rows differ",
                     "deleted through the live cursor of " + select + ": " + std::to_string(ours.changed) +
                         " rows, sqlite's DELETE " + std::to_string(lite.changed));
    if (auto f = ReadBoth(d.table, aIndex, "after deleting through a live cursor")) {
      f->oracle = "live";
      return f;
    }
    return std::nullopt;
  }
  if (d.txn) return TransactionStep(d, aIndex);
  const TOutcome ours = Ours(renderDml(d, TDialect::Ours), aIndex);
  const TOutcome lite = fLite.Run(renderDml(d, TDialect::Lite));
  if (lite.gaveUp) {
    // The tables may differ from here on: the case ends.
    ++fStats.checks["sqlite gave up"];
    fGaveUp = true;
    return std::nullopt;
  }
  ++fStats.checks["sqlite"];
  if (!ours.ok && !lite.ok) Refused(renderDml(d, TDialect::Ours), ours, lite);
  if (!ours.ok && lite.ok && toleratedRefusal(ours.error)) {
    ++fStats.checks["refused by rule"];
    fGaveUp = true;
    return std::nullopt;
  }
  if (ours.ok != lite.ok) return compareOutcomes(aIndex, "sqlite", ours, lite, {}, "sqlite");
  if (ours.ok && ours.changed >= 0 && lite.changed >= 0 && ours.changed != lite.changed)
    return finding(aIndex, "sqlite", "changed rows differ",
                   "ours changed " + std::to_string(ours.changed) + " rows, sqlite " + std::to_string(lite.changed));
  return ReadBoth(d.table, aIndex, "after the change");
}

// One text of ours, "START TRANSACTION; change; [failing;] COMMIT |
// ROLLBACK" ("transaction-text"); SQLite runs the same statements one by
// one and ROLLBACK after a failure.
std::optional<TFinding> TRunner::TransactionStep(const TDml& aDml, std::size_t aIndex) {
  TDml plain = aDml;
  plain.txn = 0;
  const char* last = aDml.txn == 1 ? "COMMIT" : "ROLLBACK";
  const TOutcome ours = Ours(renderDml(aDml, TDialect::Ours), aIndex);
  fLite.Run("BEGIN");
  const TOutcome lite = fLite.Run(renderDml(plain, TDialect::Lite));
  const TOutcome liteFailing = aDml.failing.empty() || !lite.ok ? TOutcome{} : fLite.Run(aDml.failing);
  const bool liteFailed = !lite.ok || (!aDml.failing.empty() && !liteFailing.ok);
  const TOutcome liteInside = readsInside(aDml) && !liteFailed ? fLite.Run("SELECT * FROM " + aDml.table) : TOutcome{};
  // A text of ours refused by rule has rolled its whole transaction back:
  // SQLite's goes back too, so the tables still meet.
  const bool oursByRule = !ours.ok && toleratedRefusal(ours.error);
  fLite.Run(liteFailed || oursByRule ? "ROLLBACK" : last);
  if (lite.gaveUp) {
    ++fStats.checks["sqlite gave up"];
    fGaveUp = true;
    return std::nullopt;
  }
  ++fStats.checks[aDml.failing.empty() ? "transaction" : "transaction, a failing statement"];
  if (oursByRule && lite.ok) {
    ++fStats.checks["refused by rule"];
    return ReadBoth(aDml.table, aIndex, "after a transaction refused by rule");
  }
  if (ours.ok == liteFailed) {
    const std::string sqlite = !lite.ok ? "fails: " + lite.error
                               : liteFailed ? "the failing statement fails: " + liteFailing.error
                                            : std::string("runs");
    return finding(aIndex, "transaction", ours.ok ? "sqlite fails" : "ours fails: " + errorShape(ours.error),
                   "ours: " + outcomeText(ours) + "\n  sqlite: " + sqlite);
  }
  if (readsInside(aDml) && ours.ok && liteInside.ok) {
    ++fStats.checks["transaction, a read inside"];
    if (auto f = compareOutcomes(aIndex, "transaction", ours, liteInside, {}, "sqlite")) {
      f->signature = "the read inside: " + f->signature;
      return f;
    }
  }
  return ReadBoth(aDml.table, aIndex, liteFailed ? "after a failed transaction" : std::string("after ") + last);
}

namespace {

std::string locList(const std::vector<int>& aLocs) {
  std::string text = "(";
  for (std::size_t i = 0; i < aLocs.size(); ++i) text += (i ? ", " : "") + std::to_string(aLocs[i]);
  return text + ")";
}

}  // namespace

// Ours only: the full-text table, its rows and the index (before or after
// them), each search against the model, then the changes and the searches
// again.
std::optional<TFinding> TRunner::FulltextStep(const TFulltext& aFulltext, std::size_t aIndex) {
  const auto fails = [&](const std::string& aWhat, const std::string& aError) {
    return finding(aIndex, "contains", "ours fails: " + errorShape(aError), aWhat + "\n  ours: " + aError);
  };
  const auto dictionary = [&](bool aMake) {
    if (fHook) fHook->Before(aIndex);
    std::string error = aMake ? fOurs.MakeFulltextTable(aFulltext.table, aFulltext.indexFirst)
                              : fOurs.AddFulltextIndex(aFulltext.table);
    if (fHook) fHook->After();
    return error;
  };
  if (std::string error = dictionary(true); !error.empty()) return fails("making " + aFulltext.table, error);
  if (!aFulltext.rows.empty()) {
    const std::string insert = fulltextRowsText(aFulltext);
    if (const TOutcome ours = Ours(insert, aIndex); !ours.ok) return fails(insert, ours.error);
  }
  if (!aFulltext.indexFirst)
    if (std::string error = dictionary(false); !error.empty())
      return fails("adding the full-text index to " + aFulltext.table, error);
  auto rows = aFulltext.rows;
  for (int round = 0; round < (aFulltext.changes.empty() ? 1 : 2); ++round) {
    if (round == 1)
      for (const TFulltextChange& c : aFulltext.changes) {
        const std::string sql = renderFulltextChange(aFulltext.table, c);
        if (const TOutcome ours = Ours(sql, aIndex); !ours.ok) return fails(sql, ours.error);
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.first == c.loc; });
        if (c.kind == TFulltextChange::Insert) rows.emplace_back(c.loc, c.words);
        if (c.kind == TFulltextChange::Update && at != rows.end()) at->second = c.words;
        if (c.kind == TFulltextChange::Delete && at != rows.end()) rows.erase(at);
      }
    for (const TSearch& search : aFulltext.searches) {
      const std::string sql = renderSearch(aFulltext.table, search);
      const TOutcome ours = Ours(sql, aIndex);
      ++fStats.checks["contains"];
      if (!aFulltext.indexFirst) ++fStats.checks["contains, index made after the rows"];
      if (!ours.ok) return fails(sql, ours.error);
      std::vector<int> got;
      for (const TRow& r : ours.rows) got.push_back(r.empty() ? -1 : int(r[0].number()));
      std::sort(got.begin(), got.end());
      const std::vector<int> want = modelSearch(rows, search);
      if (got != want)
        return finding(aIndex, "contains", round ? "rows differ after changes" : "rows differ",
                       sql + "\n  ours: " + locList(got) + "\n  the model's words: " + locList(want));
    }
  }
  return std::nullopt;
}

std::optional<TFinding> TRunner::Step(const TCase& aCase, std::size_t aStep, const std::string* aOnly, bool& aStop) {
  const TStep& step = aCase.steps[aStep];
  aStop = false;
  switch (step.kind) {
    case TStep::Setup:
    case TStep::Insert: {
      if (step.kind == TStep::Insert && step.rows.size() > kInsertBatch) {
        // Many generated rows: a few hundred to a statement.
        for (std::size_t at = 0; at < step.rows.size(); at += kInsertBatch) {
          const std::vector<TRowValues> part(step.rows.begin() + std::ptrdiff_t(at),
                                             step.rows.begin() + std::ptrdiff_t(std::min(step.rows.size(), at + kInsertBatch)));
          const TOutcome ours = Ours(renderInsert(step.table, part, TDialect::Ours), aStep);
          const TOutcome lite = fLite.Run(renderInsert(step.table, part, TDialect::Lite));
          if (ours.ok == lite.ok) continue;
          aStop = true;
          auto f = compareOutcomes(aStep, "sqlite", ours, lite, {}, "sqlite");
          f->signature = "setup: " + f->signature;
          return f;
        }
        return std::nullopt;
      }
      if (step.kind == TStep::Insert)
        for (const TTable& t : aCase.tables)
          if (t.name == step.table && t.check) ++fStats.checks["check"];
      const TOutcome ours = Ours(stepText(step, TDialect::Ours), aStep);
      if (step.oursOnly) {
        if (ours.ok) return std::nullopt;
        aStop = true;
        return finding(aStep, step.routine ? "routine" : "index",
                       (step.routine ? "routine fails: " : "copy fails: ") + errorShape(ours.error), ours.error);
      }
      const TOutcome lite = fLite.Run(stepText(step, TDialect::Lite));
      if (ours.ok == lite.ok) return std::nullopt;
      aStop = true;
      auto f = compareOutcomes(aStep, "sqlite", ours, lite, {}, "sqlite");
      f->signature = "setup: " + f->signature;
      return f;
    }
    case TStep::Query:
      ++fStats.queries;
      return QueryStep(step, aStep, aOnly);
    case TStep::Fulltext:
      ++fStats.queries;
      return FulltextStep(step.fulltext, aStep);
    case TStep::Kept:
      ++fStats.queries;
      return KeptStep(step.kept, aStep);
    case TStep::Dml: {
      ++fStats.queries;
      fGaveUp = false;
      auto f = DmlStep(step, aStep);
      aStop = fGaveUp;
      return f;
    }
  }
  return std::nullopt;
}

std::vector<TFinding> TRunner::RunCase(const TCase& aCase) {
  fOurs.Fresh(aCase.memory.maxRam, aCase.memory.groupHashLimit, aCase.memory.tempStore);
  fLite.Fresh();
  ++fStats.cases;
  if (!(aCase.memory == TMemory{})) ++fStats.checks["large tables"];
  for (const TTable& t : aCase.tables)
    if (!t.isView && std::any_of(t.columns.begin(), t.columns.end(), [](const TColumn& c) { return c.type().fixed; })) {
      ++fStats.checks["char columns"];
      break;
    }
  if (aCase.memory.tempStore) ++fStats.checks["large tables, a temporary storage"];
  std::vector<TFinding> out;
  for (std::size_t i = 0; i < aCase.steps.size(); ++i) {
    bool stop = false;
    if (auto f = Step(aCase, i, nullptr, stop)) {
      out.push_back(*f);
      // After a change the engines disagree on, their tables differ.
      if (aCase.steps[i].kind == TStep::Dml) break;
    }
    if (stop) break;
  }
  return out;
}

std::optional<TFinding> TRunner::Check(const TCase& aCase, std::size_t aStep, const std::string& aOracle) {
  fOurs.Fresh(aCase.memory.maxRam, aCase.memory.groupHashLimit, aCase.memory.tempStore);
  fLite.Fresh();
  const TStep* last = aStep < aCase.steps.size() ? &aCase.steps[aStep] : nullptr;
  const std::string again = last && last->kind == TStep::Query && last->oracles.rerun
                                ? render(last->query, TDialect::Ours) : std::string();
  for (std::size_t i = 0; i < aStep && i < aCase.steps.size(); ++i) {
    const TStep& step = aCase.steps[i];
    if (step.kind == TStep::Query) {
      // Changes nothing, but a text run again finds the tree it left.
      if (!again.empty() && render(step.query, TDialect::Ours) == again) Ours(again, i);
      continue;
    }
    if (step.kind == TStep::Dml) {
      // A change the engines disagree on is a finding of its own.
      fGaveUp = false;
      if (DmlStep(step, i) || fGaveUp) return std::nullopt;
      continue;
    }
    // A kept or full-text step too, on tables of its own: what it leaves in
    // the engine (a second database, statements kept) may be what the
    // finding needs, and a reduction that skipped it could not tell.
    bool stop = false;
    if (Step(aCase, i, nullptr, stop) || stop) return std::nullopt;
  }
  bool stop = false;
  return Step(aCase, aStep, aOracle.empty() ? nullptr : &aOracle, stop);
}

bool liteAccepts(const TCase& aCase, std::size_t aStep) {
  TLiteEngine lite;
  for (std::size_t i = 0; i <= aStep && i < aCase.steps.size(); ++i) {
    const TStep& step = aCase.steps[i];
    if (step.oursOnly || step.kind == TStep::Fulltext || step.kind == TStep::Kept || (step.kind == TStep::Query && i < aStep)) continue;
    // The step itself only prepares: executing a crash's statement on
    // SQLite could take long and says nothing more.
    if (i == aStep) return lite.Prepares(stepText(step, TDialect::Lite));
    const TOutcome out = lite.Run(stepText(step, TDialect::Lite));
    if (step.kind != TStep::Dml && !out.ok) return false;
  }
  return true;
}

}  // namespace sqlfuzz
