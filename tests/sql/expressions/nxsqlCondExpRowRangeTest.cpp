// Key relations: segments matched to an index, and what the planner reads
// from them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "nxsqlCondExpRowRange.h"
#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;

// The fixture uses CondTest's Cond, ctx and table to make argument nodes, so segments can be
// filled by hand without a planner.
class KeyRelationTest : public CondTest {
 protected:
  // The value side of the first comparison or IN of aText.
  TnxSqlNode* Arg(std::u16string_view aText) {
    // Only the first factor of the first term is read, so aText should hold a single comparison or
    // IN.
    TnxSqlCondFactor* f = Cond(aText)->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    // Only arg is handed back; if the relation test fails, the failure is recorded and arg stays
    // nullptr unless the call set it.
    EXPECT_TRUE(f->IsRelationTo(ctx.get(), table, field, op, arg, sameCase, nullTest, true));
    return arg;
  }
};

TEST_F(KeyRelationTest, SegmentsAndTheirAnswers) {
  TnxSqlKeyRelation r;
  // An empty relation has no bottom segment, answers false to both queries, and rejects every
  // index.
  EXPECT_EQ(r.BottomSegment(), nullptr);
  EXPECT_FALSE(r.UniqueValue());
  EXPECT_FALSE(r.ClosedSegment());
  EXPECT_EQ(Failure([&] { r.Segment(0); }), "Index out of range");

  TnxSqlKeyRelationSegmentData& s0 = r.AddSegment();
  EXPECT_EQ(s0.RelationOperator, roNone);
  EXPECT_EQ(s0.ArgExpression, nullptr);
  s0.RelationOperator = roEQ;
  s0.ArgExpression = Arg(u"a = 1");
  EXPECT_EQ(r.BottomSegment(), &s0);
  TnxSqlKeyRelationSegmentData& s1 = r.AddSegment();
  s1.RelationOperator = roInList;
  TnxSqlKeyRelationSegmentData& s2 = r.AddSegment();
  s2.RelationOperator = roG;
  // References returned by AddSegment must stay valid after later additions, so segments are
  // compared by address.
  EXPECT_EQ(&r.Segment(0), &s0);  // earlier segments stay where they were
  EXPECT_EQ(r.BottomSegment(), &s2);
  EXPECT_EQ(r.RelationFieldCount(), 3);
  EXPECT_EQ(Failure([&] { r.Segment(3); }), "Index out of range");
  EXPECT_EQ(Failure([&] { r.Segment(-1); }), "Index out of range");

  // With operators EQ, InList and G, the depth is 2: the two equality-like segments count, and the
  // range segment ends the run.
  EXPECT_EQ(r.EqualKeyDepth(), 2);
  EXPECT_FALSE(r.UniqueValue());
  EXPECT_FALSE(r.ClosedSegment());
  // Pairing the lower bound roG with the upper bound roLE closes the last segment, but it is still
  // not a single value.
  s2.RelationOperatorB = roLE;
  EXPECT_TRUE(r.ClosedSegment());
  EXPECT_FALSE(r.UniqueValue());
  // With EQ, InList and InList, every segment is equality-like, so the relation is unique and
  // closed, and its depth is 3.
  s2.RelationOperator = roInList;
  s2.RelationOperatorB = roNone;
  EXPECT_TRUE(r.UniqueValue());
  EXPECT_TRUE(r.ClosedSegment());
  EXPECT_EQ(r.EqualKeyDepth(), 3);
}

TEST_F(KeyRelationTest, StartsWithLiterals) {
  struct Case {
    std::u16string_view Text;
    bool Expected;
  };
  const Case cases[] = {
      {u"a = 1", true}, {u"a = 1 + 2", true}, {u"a = n", false}, {u"a IN (1, 2)", true}, {u"a IN (1, n)", false}};
  for (const Case& c : cases) {
    TnxSqlKeyRelation r;
    // Literal arithmetic such as 1 + 2 counts as literal, but a column n, even as one IN element,
    // makes the answer false.
    r.AddSegment().ArgExpression = Arg(c.Text);
    EXPECT_EQ(r.StartsWithLiterals(ctx.get()), c.Expected) << sqltest::u8(nxString(c.Text));
  }
}

TEST_F(KeyRelationTest, IsEqualComparesEveryPart) {
  TnxSqlKeyRelationSegmentData base;
  base.RelationOperator = roEQ;
  base.RelationField = table->FieldNC(0);
  base.ArgExpression = Arg(u"a = 1");
  base.RelationKeyIndexAsc = true;
  TnxSqlKeyRelationSegmentData same = base;
  // The argument is a separate node with the same text, so IsEqual must compare arguments by
  // content, not by address.
  same.ArgExpression = Arg(u"a = 1");  // another node of the same text
  EXPECT_TRUE(TnxSqlKeyRelation::IsEqual(base, same));

  TnxSqlFieldProxy* otherField = table->FieldNC(1);
  TnxSqlNode* otherArg = Arg(u"a = 2");
  using S = TnxSqlKeyRelationSegmentData;
  const std::vector<std::function<void(S&)>> changes = {
      [](S& s) { s.RelationOperator = roLE; },
      [otherField](S& s) { s.RelationField = otherField; },
      [otherArg](S& s) { s.ArgExpression = otherArg; },
      [](S& s) { s.RelationKeyIsCaseInsensitive = true; },
      [](S& s) { s.RelationKeyFieldIsAlpha = true; },
      [](S& s) { s.RelationKeyIndexAsc = false; },
      [](S& s) { s.SameCase = true; },
      [](S& s) { s.IsNullTest = true; },
      [](S& s) { s.RelationOperatorB = roL; },
      [](S& s) { s.SameCaseB = true; },
  };
  // Each change alters one field of a fresh copy of base, so each listed field is shown to affect
  // IsEqual.
  for (std::size_t i = 0; i < changes.size(); ++i) {
    TnxSqlKeyRelationSegmentData other = base;
    changes[i](other);
    EXPECT_FALSE(TnxSqlKeyRelation::IsEqual(base, other)) << "change " << i;
  }
}

}  // namespace
