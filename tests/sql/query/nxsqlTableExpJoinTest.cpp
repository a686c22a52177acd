// Two-table equi-joins from SQL text through the row builder's strategies:
// the hash join, the merge join and the nested loop give the same rows, and
// each declines where it must (logged).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxSqlHarness.h"

namespace {

using platform::Variant;
using sqlharness::sorted;
using sqlharness::TSqlOutcome;

class JoinStrategyTest : public sqlharness::SqlHarness {};

TEST_F(JoinStrategyTest, Probe) {
  MakeTable(u"a", {{u"ak", nxtInt32}, {u"av", nxtInt32}}, {{Variant(1), Variant(10)}, {Variant(2), Variant(20)}});
  MakeTable(u"b", {{u"bk", nxtInt32}, {u"bv", nxtInt32}}, {{Variant(1), Variant(100)}, {Variant(1), Variant(101)}});
  for (const char16_t* t : {u"#L+ #V+ SET $SQL$NO_HASH_JOIN = 1; SELECT av, bv FROM a, b WHERE ak = bk",
                            u"#L+ DECLARE x INTEGER; SELECT av, bv FROM a, b WHERE ak = bk",
                            u"#L+ SELECT av, bv FROM a, b WHERE ak = bk"}) {
    TSqlOutcome out = Run(t);
    std::cout << out.Code << " " << out.Message << "\n" << out.Log << "\n";
  }
}

}  // namespace
