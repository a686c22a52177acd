#include "sqlFuzzCompare.h"

#include <algorithm>
#include <cmath>

namespace sqlfuzz {

bool sameValue(const TValue& aLeft, const TValue& aRight) {
  if (aLeft.kind == TValue::Null || aRight.kind == TValue::Null) return aLeft.kind == aRight.kind;
  if (aLeft.kind == TValue::Text || aRight.kind == TValue::Text)
    return aLeft.kind == aRight.kind && aLeft.s == aRight.s;
  if (aLeft.kind == TValue::Int && aRight.kind == TValue::Int) return aLeft.i == aRight.i;
  const double a = aLeft.number(), b = aRight.number();
  const double diff = std::fabs(a - b);
  return diff <= 1e-9 * std::max(std::fabs(a), std::fabs(b)) || diff < 1e-12 ||
         diff <= std::max(aLeft.slack, aRight.slack);
}

bool sameRow(const TRow& aLeft, const TRow& aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i)
    if (!sameValue(aLeft[i], aRight[i])) return false;
  return true;
}

bool sameRowExactly(const TRow& aLeft, const TRow& aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    const TValue& a = aLeft[i];
    const TValue& b = aRight[i];
    if (a.kind == TValue::Null || b.kind == TValue::Null || a.kind == TValue::Text || b.kind == TValue::Text) {
      if (!sameValue(a, b)) return false;
    } else if (a.kind == TValue::Int && b.kind == TValue::Int) {
      if (a.i != b.i) return false;
    } else if (!a.exact.empty() && !b.exact.empty()) {
      // Two exact decimals one double apart are two values.
      if (a.exact != b.exact) return false;
    } else if (a.kind == TValue::Int || b.kind == TValue::Int) {
      // An integer beside a double or a decimal: past 2^53 a double has no
      // digit for each integer.
      const TValue& n = a.kind == TValue::Int ? a : b;
      const TValue& other = a.kind == TValue::Int ? b : a;
      if (!other.exact.empty() ? other.exact != std::to_string(n.i)
                               : static_cast<long double>(n.i) != static_cast<long double>(other.r))
        return false;
    } else if (a.number() != b.number()) {
      return false;
    }
  }
  return true;
}

namespace {

// Values as close as a double's rounding makes them: a relative 1e-12, for
// integers too (SQLite's exact integer beside ours' exact decimal one apart
// is as near as two decimals). The comparison's own 1e-9 would make
// 2147483645 and 2147483647 one.
bool withinRounding(const TRow& aLeft, const TRow& aRight) {
  if (aLeft.size() != aRight.size()) return false;
  for (std::size_t i = 0; i < aLeft.size(); ++i) {
    const TValue& a = aLeft[i];
    const TValue& b = aRight[i];
    if (a.kind == TValue::Null || b.kind == TValue::Null || a.kind == TValue::Text || b.kind == TValue::Text) {
      if (!sameValue(a, b)) return false;
      continue;
    }
    const double x = a.number(), y = b.number();
    if (std::fabs(x - y) > 1e-12 * std::max(std::fabs(x), std::fabs(y))) return false;
  }
  return true;
}

}  // namespace

std::vector<TRow> nearRowsAsOne(const std::vector<TRow>& aRows) {
  std::vector<TRow> kept;
  for (const TRow& row : aRows) {
    bool near = false;
    for (const TRow& k : kept) near = near || (withinRounding(row, k) && !sameRowExactly(row, k));
    if (!near) kept.push_back(row);
  }
  return kept;
}

namespace {

int rank(const TValue& aValue) { return aValue.kind == TValue::Null ? 0 : aValue.kind == TValue::Text ? 2 : 1; }

bool valueLess(const TValue& aLeft, const TValue& aRight) {
  const int ra = rank(aLeft), rb = rank(aRight);
  if (ra != rb) return ra < rb;
  if (ra == 2) return aLeft.s < aRight.s;
  if (ra == 1) {
    const double a = aLeft.number(), b = aRight.number();
    if (a != b) return a < b;
    if (aLeft.kind == TValue::Int && aRight.kind == TValue::Int) return aLeft.i < aRight.i;
  }
  return false;
}

bool rowLess(const TRow& aLeft, const TRow& aRight) {
  for (std::size_t i = 0; i < aLeft.size() && i < aRight.size(); ++i) {
    if (valueLess(aLeft[i], aRight[i])) return true;
    if (valueLess(aRight[i], aLeft[i])) return false;
  }
  return aLeft.size() < aRight.size();
}

bool sameKey(const TRow& aLeft, const TRow& aRight, const std::vector<int>& aKeys) {
  for (int k : aKeys) {
    const std::size_t i = std::size_t(k);
    if (i >= aLeft.size() || i >= aRight.size() || !sameValue(aLeft[i], aRight[i])) return false;
  }
  return true;
}

// Key values a relative 1e-9 apart that are not the same number decide an
// order by their last digits (a sum's order of addition).
bool nearValues(const TValue& a, const TValue& b) {
  const bool numbers = a.kind != TValue::Null && a.kind != TValue::Text && b.kind != TValue::Null &&
                       b.kind != TValue::Text && !(a.kind == TValue::Int && b.kind == TValue::Int);
  return numbers && a.number() != b.number();
}

struct TRun {
  std::size_t lo, hi;
  bool loose;  // a near tie decided the order inside: the rows may come in any order
};

// Splits [aLo, aHi) of the ordered answer by key aKey and the keys after it.
// A block of rows chained by near-equal values of one key is one loose run:
// the other engine may hold them as one value and let a later key order them,
// so neither that key nor the later ones fix their order.
void splitRuns(const std::vector<TRow>& aFull, std::size_t aLo, std::size_t aHi, const std::vector<int>& aKeys,
               std::size_t aKey, std::vector<TRun>& aRuns) {
  if (aKey == aKeys.size()) {
    aRuns.push_back({aLo, aHi, false});
    return;
  }
  const std::size_t k = std::size_t(aKeys[aKey]);
  for (std::size_t bs = aLo; bs < aHi;) {
    std::size_t be = bs + 1;
    bool loose = false;
    while (be < aHi && k < aFull[be - 1].size() && k < aFull[be].size() &&
           sameValue(aFull[be - 1][k], aFull[be][k])) {
      loose = loose || nearValues(aFull[be - 1][k], aFull[be][k]);
      ++be;
    }
    if (loose)
      aRuns.push_back({bs, be, true});
    else if (k < aFull[bs].size())
      splitRuns(aFull, bs, be, aKeys, aKey + 1, aRuns);
    else
      aRuns.push_back({bs, be, false});
    bs = be;
  }
}

}  // namespace

bool sameMultiset(std::vector<TRow> aLeft, std::vector<TRow> aRight) {
  if (aLeft.size() != aRight.size()) return false;
  std::sort(aLeft.begin(), aLeft.end(), rowLess);
  std::sort(aRight.begin(), aRight.end(), rowLess);
  for (std::size_t i = 0; i < aLeft.size(); ++i)
    if (!sameRow(aLeft[i], aRight[i])) return subMultiset(aLeft, aRight);  // a tolerance at a sort edge
  return true;
}

bool subMultiset(const std::vector<TRow>& aSmall, const std::vector<TRow>& aBig) {
  if (aSmall.size() > aBig.size()) return false;
  std::vector<bool> used(aBig.size(), false);
  for (const TRow& row : aSmall) {
    bool found = false;
    for (std::size_t j = 0; j < aBig.size() && !found; ++j)
      if (!used[j] && sameRow(row, aBig[j])) used[j] = found = true;
    if (!found) return false;
  }
  return true;
}

std::string compareRows(const std::vector<TRow>& aOurs, const std::vector<TRow>& aFull, const TOrderSpec& aSpec) {
  const std::size_t n = aFull.size();
  const std::size_t begin = aSpec.start > 1 ? std::min(n, std::size_t(aSpec.start - 1)) : 0;
  const std::size_t end = aSpec.top < 0 ? n : std::min(n, begin + std::size_t(aSpec.top));
  const std::size_t width = end - begin;
  if (aOurs.size() != width)
    return "row count " + std::to_string(aOurs.size()) + ", expected " + std::to_string(width);
  if (aSpec.keys.empty()) {
    const bool ok = aSpec.top < 0 && begin == 0 ? sameMultiset(aOurs, aFull) : subMultiset(aOurs, aFull);
    return ok ? std::string() : "rows differ";
  }
  // Runs of equal keys in the full answer, loose where a near tie decided their order.
  std::vector<TRun> runs;
  splitRuns(aFull, 0, n, aSpec.keys, 0, runs);
  for (const TRun& r : runs) {
    const std::size_t lo = std::max(r.lo, begin), hi = std::min(r.hi, end);
    for (std::size_t p = lo; p < hi && !r.loose; ++p)
      if (!sameKey(aOurs[p - begin], aFull[p], aSpec.keys))
        return "order differs at row " + std::to_string(p - begin + 1);
    if (lo < hi) {
      std::vector<TRow> ours(aOurs.begin() + std::ptrdiff_t(lo - begin), aOurs.begin() + std::ptrdiff_t(hi - begin));
      std::vector<TRow> run(aFull.begin() + std::ptrdiff_t(r.lo), aFull.begin() + std::ptrdiff_t(r.hi));
      const bool whole = r.lo >= begin && r.hi <= end;
      if (whole ? !sameMultiset(ours, run) : !subMultiset(ours, run))
        return "rows differ among ties at rows " + std::to_string(lo - begin + 1) + ".." + std::to_string(hi - begin);
    }
  }
  return {};
}

std::string showRows(const std::vector<TRow>& aRows, std::size_t aMax) {
  std::string text;
  for (std::size_t r = 0; r < aRows.size() && r < aMax; ++r) {
    text += "(";
    for (std::size_t i = 0; i < aRows[r].size(); ++i) text += (i ? ", " : "") + aRows[r][i].show();
    text += ") ";
  }
  if (aRows.size() > aMax) text += "... " + std::to_string(aRows.size()) + " rows";
  if (aRows.empty()) text = "no rows";
  return text;
}

}  // namespace sqlfuzz
