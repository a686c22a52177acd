/*
 * Shrinks a failing case while a reproduce callback still reports the same oracle and signature,
 * then writes the reduced case as text. reduceCase cuts the steps after the finding and drops the
 * earlier queries in one try. It then loops: it removes earlier steps, halves and thins insert
 * rows, and applies mutateStep's numbered simplifications to the failing step. The loop ends when
 * a full pass changes nothing or the attempt or CPU budget runs out. reproText renders the result
 * for a reader, and findingShape renders it as a key for grouping findings.
 */
#include "sqlFuzzReduce.h"

#include <sys/resource.h>

#include <cctype>

namespace sqlfuzz {

namespace {

// Makes the n-th possible simplification of a statement tree (in a fixed
// walk order); False when there are fewer.
class TMutator {
 public:
  explicit TMutator(int aTarget) : fTarget(aTarget) {}
  bool Done() const { return fDone; }

  void Expr(TExprP& aExpr);
  // aTop: the statement's own query, not a nested one.
  void Select(TSelect& aSelect, bool aTop = false);
  void From(TFromP& aFrom);

 private:
  // Every candidate simplification the walk reaches calls this once, and only the call numbered
  // fTarget (from zero) returns true. For example, with target 2 the first two calls return false,
  // the third returns true, and fDone then stops the rest of the walk.
  bool Hit() {
    if (fDone) return false;
    if (fSeen++ != fTarget) return false;
    fDone = true;
    return true;
  }
  int fTarget;
  int fSeen = 0;
  bool fDone = false;
};

// This node's own candidates are numbered before those of its operands and sub-query, so one tree
// always yields the same numbering.
void TMutator::Expr(TExprP& aExpr) {
  if (!aExpr || fDone) return;
  TExpr& e = *aExpr;
  switch (e.op) {
    case EOp::And:
    case EOp::Or:
      // Replaces the AND or OR with one operand. With three or more operands it can also delete
      // just one; with two, the replacement already covers that.
      for (std::size_t i = 0; i < e.kids.size(); ++i)
        if (Hit()) {
          aExpr = e.kids[i];
          return;
        }
      if (e.kids.size() > 2)
        for (std::size_t i = 0; i < e.kids.size(); ++i)
          if (Hit()) {
            e.kids.erase(e.kids.begin() + std::ptrdiff_t(i));
            return;
          }
      break;
    case EOp::Not:
      if (Hit()) {
        aExpr = e.kids[0];
        return;
      }
      break;
    case EOp::Arith:
    case EOp::Case:
    case EOp::Coalesce:
    case EOp::NullIf:
    case EOp::Neg:
    case EOp::Func:
      // A part of the same type only: a text in place of its length would
      // be a statement both engines need not define, and an integer in place
      // of a double changes what the statement asks (AVG of integers is an
      // integer here) while the columns that read it, in a derived table,
      // keep the double's type and its translation.
      // Nor a text literal: a literal text under test counts as fixed-length
      // in our dialect ("padded-literal").
      for (std::size_t i = 0; i < e.kids.size(); ++i)
        if (!isCondition(e.kids[i]->op) && e.kids[i]->type == e.type &&
            !(e.kids[i]->op == EOp::Lit && e.kids[i]->type.kind == TKind::Text) && Hit()) {
          aExpr = e.kids[i];
          return;
        }
      break;
    case EOp::Cast:
      if (!e.kids.empty() && e.kids[0]->type == e.type && Hit()) {
        aExpr = e.kids[0];
        return;
      }
      break;
    case EOp::InList:
      // kids[0] is the value being tested, so only list items from index 1 are erased. size > 2
      // leaves at least one item after the erase.
      if (e.kids.size() > 2)
        for (std::size_t i = 1; i < e.kids.size(); ++i)
          if (Hit()) {
            e.kids.erase(e.kids.begin() + std::ptrdiff_t(i));
            return;
          }
      break;
    case EOp::InSub:
    case EOp::Exists:
    case EOp::Between:
    case EOp::Like:
    case EOp::IsNull:
    case EOp::IsBool:
      if (e.flag && Hit()) {
        e.flag = false;  // NOT IN to IN and the like
        return;
      }
      break;
    default:
      break;
  }
  // Descends only when no candidate at this node was taken.
  for (TExprP& k : e.kids) Expr(k);
  if (e.sub) Select(*e.sub);
}

void TMutator::From(TFromP& aFrom) {
  if (!aFrom || fDone) return;
  TFrom& f = *aFrom;
  if (f.kind == TFrom::Join) {
    // A join can shrink to its left side, to its right side, or, if outer, to an inner join of the
    // same sides.
    if (Hit()) {
      aFrom = f.left;
      return;
    }
    if (Hit()) {
      aFrom = f.right;
      return;
    }
    if (f.join != TJoin::Inner && f.join != TJoin::Cross && Hit()) {
      f.join = TJoin::Inner;
      return;
    }
    Expr(f.on);
    From(f.left);
    From(f.right);
    return;
  }
  if (f.kind == TFrom::Derived) Select(*f.derived);
}

void TMutator::Select(TSelect& s, bool aTop) {
  if (fDone) return;
  if (s.where && Hit()) {
    s.where = nullptr;
    return;
  }
  if (s.having && Hit()) {
    s.having = nullptr;
    return;
  }
  // A nested TOP keeps its ORDER BY: without it the rows it keeps are any.
  if (!s.orderBy.empty() && (aTop || s.top < 0) && Hit()) {
    s.orderBy.clear();
    return;
  }
  if (s.distinct && Hit()) {
    s.distinct = false;
    return;
  }
  if (s.top >= 0 && Hit()) {
    s.top = -1;
    s.topStart = -1;
    return;
  }
  for (std::size_t i = 0; i < s.setOps.size(); ++i)
    if (Hit()) {
      s.setOps.erase(s.setOps.begin() + std::ptrdiff_t(i));
      return;
    }
  if (!s.groupBy.empty() && Hit()) {
    // HAVING goes in the same candidate, so no HAVING is left over a query without GROUP BY.
    s.groupBy.clear();
    s.having = nullptr;
    return;
  }
  if (s.star && Hit()) {
    s.star = false;  // the items the star stood for, written out
    return;
  }
  // After an item is removed, ORDER BY ordinals are renumbered. Removing the second of three items
  // (i = 1) drops ORDER BY 2, turns 3 into 2 and keeps 1.
  if (s.items.size() > 1 && !s.star)
    for (std::size_t i = 0; i < s.items.size(); ++i)
      if (Hit()) {
        s.items.erase(s.items.begin() + std::ptrdiff_t(i));
        std::vector<TOrder> order;
        for (TOrder o : s.orderBy) {
          if (o.ordinal == int(i) + 1) continue;
          if (o.ordinal > int(i) + 1) --o.ordinal;
          order.push_back(o);
        }
        s.orderBy = order;
        return;
      }
  // Starts at 1, so the first FROM source is never removed here.
  for (std::size_t i = 1; i < s.from.size(); ++i)
    if (Hit()) {
      s.from.erase(s.from.begin() + std::ptrdiff_t(i));
      return;
    }
  for (TFromP& f : s.from) From(f);
  Expr(s.where);
  Expr(s.having);
  for (TSelItem& i : s.items) Expr(i.expr);
  for (auto& op : s.setOps) Select(*op.second);
}

// The n-th simplification of the step; False when there is none left.
bool mutateStep(TStep& aStep, int aTarget) {
  TMutator m(aTarget);
  if (aStep.kind == TStep::Query) {
    // Mutations go to the trees deepCopy returns, not to the step's own trees, which other
    // candidates in reduceCase still hold.
    aStep.query = deepCopy(aStep.query);
    aStep.oracles.tlp = deepCopy(aStep.oracles.tlp);
    m.Select(*aStep.query, true);
    m.Expr(aStep.oracles.tlp);
    return m.Done();
  }
  if (aStep.kind == TStep::Dml) {
    TDml& d = aStep.dml;
    for (auto& s : d.sets) s.second = deepCopy(s.second);
    d.where = deepCopy(d.where);
    d.source = deepCopy(d.source);
    // Candidate 0 of a DML step drops its WHERE, and the rest shift by one. With a WHERE, target 3
    // becomes target 2 of the walk over WHERE, SET values and source query.
    if (d.where && aTarget == 0) {
      d.where = nullptr;
      return true;
    }
    TMutator n(d.where ? aTarget - 1 : aTarget);
    n.Expr(d.where);
    for (auto& s : d.sets) n.Expr(s.second);
    if (d.source) n.Select(*d.source);
    return n.Done();
  }
  return false;
}

}  // namespace

namespace {

// User plus system time of this process and of the children it has waited for, in seconds.
double cpuNow() {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(self.ru_utime) + secs(self.ru_stime) + secs(children.ru_utime) + secs(children.ru_stime);
}

}  // namespace

TCase reduceCase(const TCase& aCase, TFinding& aFinding, const TReproduce& aReproduce, int aMaxAttempts,
                 double aMaxSeconds) {
  const double start = cpuNow();
  TCase cur = aCase;
  // Steps after the failing one cannot matter to it and are cut.
  cur.steps.resize(aFinding.step + 1);
  std::size_t last = aFinding.step;
  int attempts = 0;
  // Once the attempt or time budget is spent, every try fails without running. A try counts only
  // with the same oracle and signature, and then aFinding takes the candidate's finding, including
  // its details.
  const auto tryCase = [&](const TCase& aCandidate, std::size_t aLast) {
    if (attempts >= aMaxAttempts || cpuNow() - start > aMaxSeconds) return false;
    ++attempts;
    const std::optional<TFinding> f = aReproduce(aCandidate, aLast);
    if (!f || f->oracle != aFinding.oracle || f->signature != aFinding.signature) return false;
    aFinding = *f;
    return true;
  };

  // The queries before the failing step change nothing: all at once.
  {
    TCase c = cur;
    std::vector<TStep> steps;
    for (std::size_t i = 0; i < last; ++i)
      if (c.steps[i].kind != TStep::Query) steps.push_back(c.steps[i]);
    steps.push_back(c.steps[last]);
    c.steps = steps;
    // Tried only when at least one query was actually dropped.
    if (c.steps.size() < cur.steps.size() && tryCase(c, c.steps.size() - 1)) {
      cur = c;
      last = cur.steps.size() - 1;
    }
  }
  bool changed = true;
  while (changed && attempts < aMaxAttempts && cpuNow() - start <= aMaxSeconds) {
    changed = false;
    // Steps, latest first.
    for (std::size_t i = last; i-- > 0;) {
      TCase c = cur;
      c.steps.erase(c.steps.begin() + std::ptrdiff_t(i));
      if (tryCase(c, last - 1)) {
        cur = c;
        --last;
        changed = true;
      }
    }
    // Rows of the inserts: halves of a large one first, then one by one.
    for (std::size_t i = 0; i < last; ++i) {
      if (cur.steps[i].kind != TStep::Insert) continue;
      // Halves while more than 16 rows remain: 100 rows try the first 50, then the last 50. The
      // loop stops when neither half keeps the finding.
      while (cur.steps[i].rows.size() > 16) {
        const std::size_t half = cur.steps[i].rows.size() / 2;
        TCase front = cur, back = cur;
        front.steps[i].rows.resize(half);
        back.steps[i].rows.erase(back.steps[i].rows.begin(), back.steps[i].rows.begin() + std::ptrdiff_t(half));
        if (tryCase(front, last)) {
          cur = front;
        } else if (tryCase(back, last)) {
          cur = back;
        } else {
          break;
        }
        changed = true;
      }
      // Inserts still above 64 rows are too costly to thin one row at a time.
      if (cur.steps[i].rows.size() > 64) continue;
      // Removes rows from the end and always keeps at least one.
      for (std::size_t r = cur.steps[i].rows.size(); r-- > 0 && cur.steps[i].rows.size() > 1;) {
        TCase c = cur;
        c.steps[i].rows.erase(c.steps[i].rows.begin() + std::ptrdiff_t(r));
        if (tryCase(c, last)) {
          cur = c;
          changed = true;
        }
      }
    }
    // Parts of the failing statement.
    for (int n = 0; attempts < aMaxAttempts && cpuNow() - start <= aMaxSeconds;) {
      TCase c = cur;
      if (!mutateStep(c.steps[last], n)) break;
      if (tryCase(c, last)) {
        cur = c;
        changed = true;
      } else {
        ++n;
      }
    }
  }
  // The failing step's index after the earlier steps were removed.
  aFinding.step = last;
  return cur;
}

std::string reproText(const TCase& aCase, const TFinding& aFinding) {
  std::string text = "-- seed " + std::to_string(aCase.seed) + ", oracle " + aFinding.oracle + ": " +
                     aFinding.signature + "\n";
  // Clamps the finding's step to the case's last step.
  const std::size_t last = std::min(aFinding.step, aCase.steps.size() - 1);
  // Engine limits are written only when they differ from the defaults.
  if (!(aCase.memory == TMemory{}))
    text += "-- needs an engine of MaxRAM " + std::to_string(aCase.memory.maxRam) + " MB" +
            (aCase.memory.groupHashLimit
                 ? " and a grouping hash memory limit of " + std::to_string(aCase.memory.groupHashLimit) + " bytes"
                 : std::string()) +
            (aCase.memory.tempStore ? ", TempStoreSize " + std::to_string(aCase.memory.tempStore) + " MB"
                                    : std::string()) +
            "\n";
  for (std::size_t i = 0; i < last; ++i) {
    const TStep& s = aCase.steps[i];
    if (s.kind == TStep::Query) continue;
    // Inserts of more than 64 rows are named, not listed; the seed regenerates them.
    if (s.kind == TStep::Insert && s.rows.size() > 64) {
      // Generated rows are listed once the reduction has left a few.
      text += "-- INSERT INTO " + s.table + ": " + std::to_string(s.rows.size()) +
              " generated rows, not listed (sql_fuzz --case " + std::to_string(aCase.seed) + " makes them)\n";
      continue;
    }
    text += stepText(s, TDialect::Ours) + ";" +
            (s.routine ? "" : s.oursOnly ? "  -- the copy without indices" : "") + "\n";
  }
  const TStep& s = aCase.steps[last];
  const std::string ours = stepText(s, TDialect::Ours);
  text += ours + ";\n";
  // SQLite's query ran without TOP, as QueryStep runs it. It is shown only when its text differs
  // from ours.
  if (aFinding.oracle == "sqlite") {
    const std::string lite = s.kind == TStep::Query ? render([&] {
      auto full = std::make_shared<TSelect>(*s.query);
      full->top = -1;
      return full;
    }(), TDialect::Lite)
                                                    : stepText(s, TDialect::Lite);
    if (lite != ours) text += "-- SQLite ran: " + lite + "\n";
  } else if (aFinding.oracle == "index" && s.kind == TStep::Query) {
    // While twin is alive, render writes the names of the copies without indices, as in
    // QueryStep's index check.
    TTwinNames twin;
    text += "-- against: " + render(s.query, TDialect::Ours) + "\n";
  } else if (aFinding.oracle == "no-hash-join") {
    text += "-- against: SET $SQL$NO_HASH_JOIN = 1; " + ours + "\n";
  } else if (aFinding.oracle == "no-merge-join") {
    text += "-- against: SET $SQL$NO_MERGE_JOIN = 1; " + ours + "\n";
  } else if (aFinding.oracle == "tlp" && s.oracles.tlp) {
    text += "-- partitioned by: " + render(s.oracles.tlp, TDialect::Ours) + "\n";
  }
  text += "-- " + aFinding.detail + "\n";
  return text;
}

std::string findingShape(const TCase& aCase, const TFinding& aFinding) {
  std::string statement = aFinding.step < aCase.steps.size() ? stepText(aCase.steps[aFinding.step], TDialect::Ours) : "";
  // Literals and numbers out: the shape of the statement.
  std::string shape;
  bool quote = false;
  // Quoted text becomes '' and each run of digits and dots becomes one #. For example, a = 12.5
  // AND s = 'x' gives a = # AND s = ''.
  for (char c : statement) {
    if (c == '\'') {
      quote = !quote;
      if (!quote) shape += "''";
      continue;
    }
    if (quote) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      if (shape.empty() || shape.back() != '#') shape += '#';
      continue;
    }
    shape += c;
  }
  return aFinding.oracle + " | " + aFinding.signature + " | " + shape;
}

}  // namespace sqlfuzz
