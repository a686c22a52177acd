// Delta reduction of a failing run of texts: the fewest texts, then in each
// the fewest repetitions (deep nesting halved), tokens, bytes and values,
// while the same finding still shows.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "sqlTextFuzzGen.h"

namespace sqltextfuzz {

// True when the texts, run in order on a fresh database, still show the
// finding.
using TStillFails = std::function<bool(const std::vector<TText>&)>;

// The smallest run found within aBudget calls of aStillFails (aTexts fail).
// The first aSetUp texts (the tables, rows and routines the others use) stay
// whole and first: without them a valid text is refused as well, as the
// finding "a valid text refused" that needed them.
std::vector<TText> reduceTexts(std::vector<TText> aTexts, const TStillFails& aStillFails, int aBudget,
                               std::size_t aSetUp = 0);

}  // namespace sqltextfuzz
