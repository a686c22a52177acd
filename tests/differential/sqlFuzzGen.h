// The seeded generator of the random SQL tester: one seed gives one case
// (schema, data, queries and data changes), always the same on every
// machine: the random numbers come from our own generator, not from the
// standard library's distributions.
//
// The generator follows our value types closely (sqlFuzzAst.h) so that it
// writes only statements both engines define, and it keeps to the avoid
// rules of the table of differences.
#pragma once

#include <cstdint>

#include "sqlFuzzCase.h"

namespace sqlfuzz {

struct TGenOptions {
  int queries = 24;  // query steps per case
  int changes = 4;   // data change steps per case
  int bigRows = 20000;  // the most rows of a large table (at least 1,000)
};

TCase generateCase(std::uint64_t aSeed, const TGenOptions& aOptions);

// A small, fast generator of random numbers (splitmix64).
class TRng {
 public:
  explicit TRng(std::uint64_t aSeed) : fState(aSeed) {}
  std::uint64_t next() {
    std::uint64_t z = (fState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. aCount - 1.
  int below(int aCount) { return aCount <= 1 ? 0 : int(next() % std::uint64_t(aCount)); }
  bool chance(int aPercent) { return below(100) < aPercent; }

 private:
  std::uint64_t fState;
};

// A kept-statement step from its own numbers (sqlFuzzKept.cpp).
TKept makeKept(TRng& aRng);

}  // namespace sqlfuzz
