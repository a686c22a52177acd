#include "sqlTextFuzzReduce.h"

#include <algorithm>
#include <string>

namespace sqltextfuzz {

namespace {

// Tries candidates while the budget lasts.
class TTrier {
 public:
  TTrier(const TStillFails& aStillFails, int aBudget) : fStillFails(aStillFails), fLeft(aBudget) {}
  bool Left() const { return fLeft > 0; }
  bool Fails(const std::vector<TText>& aTexts) {
    if (fLeft <= 0) return false;
    --fLeft;
    return fStillFails(aTexts);
  }

 private:
  const TStillFails& fStillFails;
  int fLeft;
};

// Classic delta debugging over a list: drops chunks, halving their size
// when none can go. aTry(candidate) tells whether a candidate still fails.
template <class T, class Try>
bool ddmin(std::vector<T>& aItems, TTrier& aTrier, Try aTry) {
  bool changed = false;
  std::size_t parts = 2;
  while (aItems.size() >= 1 && aTrier.Left()) {
    const std::size_t chunk = std::max<std::size_t>(1, (aItems.size() + parts - 1) / parts);
    bool dropped = false;
    for (std::size_t start = 0; start < aItems.size() && aTrier.Left(); start += chunk) {
      std::vector<T> candidate(aItems.begin(), aItems.begin() + std::ptrdiff_t(start));
      candidate.insert(candidate.end(), aItems.begin() + std::ptrdiff_t(std::min(start + chunk, aItems.size())),
                       aItems.end());
      if (aTry(candidate)) {
        aItems = std::move(candidate);
        changed = dropped = true;
        parts = std::max<std::size_t>(parts - 1, 2);
        break;
      }
    }
    if (!dropped) {
      if (chunk == 1) break;
      parts = std::min(aItems.size(), parts * 2);
    }
  }
  return changed;
}

struct TRun {
  std::size_t at, unit, count;
};

// Runs of one unit (1 .. 40 bytes) repeated at least 4 times, left to right.
std::vector<TRun> repetitions(const std::string& aText) {
  std::vector<TRun> runs;
  std::size_t i = 0;
  while (i < aText.size()) {
    TRun best{i, 0, 0};
    for (std::size_t unit = 1; unit <= 40 && i + unit * 4 <= aText.size(); ++unit) {
      std::size_t count = 1;
      while (i + (count + 1) * unit <= aText.size() && aText.compare(i + count * unit, unit, aText, i, unit) == 0)
        ++count;
      if (count >= 4 && count * unit > best.count * best.unit) best = {i, unit, count};
    }
    if (best.count == 0) {
      ++i;
      continue;
    }
    runs.push_back(best);
    i += best.unit * best.count;
  }
  return runs;
}

// Every run of at least aMin repetitions cut to half of them (deep nesting
// keeps its balance: the opening and closing runs are as long).
std::string halveRuns(const std::string& aText, std::size_t aMin) {
  std::string out;
  std::size_t from = 0;
  for (const TRun& r : repetitions(aText)) {
    if (r.count < aMin) continue;
    out.append(aText, from, r.at - from);
    out.append(aText, r.at, r.unit * ((r.count + 1) / 2));
    from = r.at + r.unit * r.count;
  }
  out.append(aText, from, std::string::npos);
  return out;
}

std::string joined(const std::vector<std::string>& aPieces) {
  std::string out;
  for (const std::string& p : aPieces) out += p;
  return out;
}

void reduceOne(std::vector<TText>& aTexts, std::size_t aIndex, TTrier& aTrier) {
  const auto tryText = [&](const std::string& aSql) {
    std::vector<TText> candidate = aTexts;
    candidate[aIndex].sql = aSql;
    if (!aTrier.Fails(candidate)) return false;
    aTexts = std::move(candidate);
    return true;
  };
  // Repetitions: halve all the long runs, then the shorter ones.
  for (std::size_t minimum : {std::size_t(8), std::size_t(4)}) {
    for (;;) {
      const std::string halved = halveRuns(aTexts[aIndex].sql, minimum);
      if (halved == aTexts[aIndex].sql || !tryText(halved)) break;
    }
  }
  // A text with a check keeps what the check is about: only its nesting
  // shrinks.
  if (aTexts[aIndex].check != TText::kAny) return;
  // Tokens.
  std::vector<std::string> tokens = splitTokens(aTexts[aIndex].sql);
  ddmin(tokens, aTrier, [&](const std::vector<std::string>& aCandidate) { return tryText(joined(aCandidate)); });
  // Long tokens (literals): their first half, the closing quote kept.
  tokens = splitTokens(aTexts[aIndex].sql);
  for (std::size_t k = 0; k < tokens.size() && aTrier.Left(); ++k) {
    while (tokens[k].size() > 8 && aTrier.Left()) {
      const std::string old = tokens[k];
      const bool quote = old[0] == '\'' || old[0] == '"';
      tokens[k] = old.substr(0, old.size() / 2) + (quote ? std::string(1, old[0]) : std::string());
      if (!tryText(joined(tokens))) {
        tokens[k] = old;
        break;
      }
    }
  }
  // Bytes, for a short text.
  if (aTexts[aIndex].sql.size() <= 160) {
    std::vector<char> bytes(aTexts[aIndex].sql.begin(), aTexts[aIndex].sql.end());
    ddmin(bytes, aTrier, [&](const std::vector<char>& aCandidate) {
      return tryText(std::string(aCandidate.begin(), aCandidate.end()));
    });
  }
  // Values.
  if (aTexts[aIndex].setValues && !aTexts[aIndex].values.empty()) {
    std::vector<sqlfuzz::TValue> values = aTexts[aIndex].values;
    ddmin(values, aTrier, [&](const std::vector<sqlfuzz::TValue>& aCandidate) {
      std::vector<TText> candidate = aTexts;
      candidate[aIndex].values = aCandidate;
      if (!aTrier.Fails(candidate)) return false;
      aTexts = std::move(candidate);
      return true;
    });
  }
}

}  // namespace

std::vector<TText> reduceTexts(std::vector<TText> aTexts, const TStillFails& aStillFails, int aBudget,
                               std::size_t aSetUp) {
  TTrier trier(aStillFails, aBudget);
  const std::size_t fixed = std::min(aSetUp, aTexts.size());
  const std::vector<TText> setUp(aTexts.begin(), aTexts.begin() + std::ptrdiff_t(fixed));
  std::vector<TText> body(aTexts.begin() + std::ptrdiff_t(fixed), aTexts.end());
  const auto withSetUp = [&](const std::vector<TText>& aBody) {
    std::vector<TText> all = setUp;
    all.insert(all.end(), aBody.begin(), aBody.end());
    return all;
  };
  const auto bodyFails = [&](const std::vector<TText>& aBody) {
    return !aBody.empty() && trier.Fails(withSetUp(aBody));
  };
  // The failing text alone first, then with the texts just before it: most
  // findings need nothing before them, or a CREATE just before.
  for (std::size_t keep = 1; keep < body.size(); keep *= 2) {
    const std::vector<TText> last(body.end() - std::ptrdiff_t(keep), body.end());
    if (bodyFails(last)) {
      body = last;
      break;
    }
  }
  ddmin(body, trier, bodyFails);
  // Each text of the body shrinks with the set-up before it.
  std::vector<TText> all = withSetUp(body);
  for (std::size_t k = all.size(); k-- > fixed && trier.Left();) reduceOne(all, k, trier);
  body.assign(all.begin() + std::ptrdiff_t(fixed), all.end());
  // Texts that shrank may make others needless.
  ddmin(body, trier, bodyFails);
  return withSetUp(body);
}

}  // namespace sqltextfuzz
