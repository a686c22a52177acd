// Condition rewriting: the SQL text after full rewriting, one change per call,
// and a property check that rewriting keeps the rows a condition accepts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "nxsqlCondExpFactor.h"
#include "nxSqlHarness.h"
#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;
using platform::Variant;

class SimplifyTest : public CondTest {
 protected:
  void SetUp() override {
    CondTest::SetUp();
    b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {Variant(1), Variant(2)}};
  }
  // Rewrites until nothing changes; the number of changes in steps.
  std::string Rewritten(std::u16string_view aText, int* aSteps = nullptr) {
    TnxSqlCondExp* c = Cond(aText);
    if (!c) return "<no tree>";
    int steps = 0;
    while (c->Simplify(ctx.get())) {
      if (++steps > 500) return "<endless>";
    }
    if (aSteps) *aSteps = steps;
    return sqltest::u8(c->ToString());
  }
  std::string Plain(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    return c ? sqltest::u8(c->ToString()) : "<no tree>";
  }
};

class SimplifyTextTest : public SimplifyTest {};

TEST_F(SimplifyTextTest, RewritesTowardsDisjunctiveNormalForm) {
  struct Case {
    std::u16string_view Before;
    std::u16string_view After;  // the text of the same condition written rewritten
  };
  const Case cases[] = {
      {u"(a = 1 OR a = 2) AND b = 3", u"a = 1 AND b = 3 OR a = 2 AND b = 3"},
      {u"a = 1 OR a = 1", u"a = 1"},
      {u"a = 1 OR (a = 1 AND b = 2)", u"a = 1"},
      {u"(a = 1 AND b = 2) OR a = 1", u"a = 1"},
      {u"NOT a > 5", u"a <= 5"},
      {u"NOT a = 1", u"a <> 1"},
      {u"NOT (NOT a = 1)", u"a = 1"},
      {u"a BETWEEN 1 AND 5", u"a >= 1 AND a <= 5"},
      {u"a NOT BETWEEN 1 AND 5", u"a NOT BETWEEN 1 AND 5"},
      {u"NOT (a NOT BETWEEN 1 AND 5)", u"a >= 1 AND a <= 5"},
      {u"((a = 1))", u"a = 1"},
      {u"(a = 1 AND b = 2) AND c = 3", u"a = 1 AND b = 2 AND c = 3"},
      {u"a = 1 AND a = 1 AND b = 2", u"a = 1 AND b = 2"},
      {u"t1.x = t2.y AND t2.y = 5", u"t1.x = t2.y AND t2.y = 5 AND t1.x = 5"},
      {u"x = y AND y = 5", u"x = y AND y = 5"},
      // A negated column is no column; under NOT an implied comparison
      // would turn UNKNOWN into FALSE.
      {u"-t1.x = t2.y AND t2.y = 5", u"-t1.x = t2.y AND t2.y = 5"},
      {u"t1.x = -t2.y AND t2.y = 5", u"t1.x = -t2.y AND t2.y = 5"},
      {u"NOT (t1.x = t2.y AND t2.y = 5)", u"(t1.x = t2.y AND t2.y = 5) = FALSE"},
      {u"(t1.x = t2.y AND t2.y = 5) IS UNKNOWN", u"(t1.x = t2.y AND t2.y = 5) IS UNKNOWN"},
      {u"(t1.x = t2.y AND t2.y = 5) OR t3.z = 1",
       u"t1.x = t2.y AND t2.y = 5 AND t1.x = 5 OR t3.z = 1"},
  };
  for (const Case& c : cases) {
    const std::string expected = Plain(c.After);
    EXPECT_EQ(Rewritten(c.Before), expected) << sqltest::u8(nxString(c.Before));
  }
}

TEST_F(SimplifyTextTest, KeepsWhatMustNotBeRewritten) {
  // A NOT before a quantified comparison stays.
  EXPECT_EQ(Rewritten(u"NOT a > ALL (SELECT v FROM q)"), Plain(u"NOT a > ALL (SELECT v FROM q)"));
  // The inner condition needs a table scan: no distribution.
  const std::u16string sub = u"(a IN (SELECT v FROM q) OR b = 1) AND c = 2";
  EXPECT_EQ(Rewritten(sub), Plain(sub));
  // More than 30 OR-terms: untouched, duplicates and all.
  std::u16string many = u"a = 1 OR a = 1";
  for (int i = 2; i < 31; ++i) many += u" OR a = " + platform::fromUtf8(std::to_string(i));
  int steps = -1;
  EXPECT_EQ(Rewritten(many, &steps), Plain(many));
  EXPECT_EQ(steps, 0);
  // Thirty terms are still rewritten.
  std::u16string thirty = u"a = 1 OR a = 1";
  for (int i = 2; i < 30; ++i) thirty += u" OR a = " + platform::fromUtf8(std::to_string(i));
  Rewritten(thirty, &steps);
  EXPECT_GT(steps, 0);
}

TEST_F(SimplifyTextTest, EachCallMakesOneChange) {
  TnxSqlCondExp* c = Cond(u"(a = 1 OR a = 2) AND NOT b > 3");
  ASSERT_NE(c, nullptr);
  std::vector<std::string> texts{sqltest::u8(c->ToString())};
  while (c->Simplify(ctx.get())) {
    texts.push_back(sqltest::u8(c->ToString()));
    ASSERT_LT(texts.size(), 50u);
  }
  // The distribution, then the NOT folded in each of the two terms.
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1], Plain(u"a = 1 AND NOT b > 3 OR a = 2 AND NOT b > 3"));
  EXPECT_EQ(texts[2], Plain(u"a = 1 AND b <= 3 OR a = 2 AND NOT b > 3"));
  EXPECT_EQ(texts[3], Plain(u"a = 1 AND b <= 3 OR a = 2 AND b <= 3"));
}

TEST_F(SimplifyTextTest, ImpliedFactorsAreAddedOnce) {
  TnxSqlCondExp* c = Cond(u"t1.x = t2.y AND t2.y = 5 AND t2.y < t3.z");
  ASSERT_NE(c, nullptr);
  TnxSqlCondTerm* t = c->GetCondTerm(0);
  EXPECT_TRUE(t->AddImpliedFactors());
  const std::string once = sqltest::u8(c->ToString());
  EXPECT_EQ(once, Plain(u"t1.x = t2.y AND t2.y = 5 AND t2.y < t3.z AND t1.x = 5 AND t1.x < t3.z"));
  EXPECT_FALSE(t->AddImpliedFactors());
  EXPECT_EQ(sqltest::u8(c->ToString()), once);
  // Names compare without regard to case.
  TnxSqlCondExp* d = Cond(u"T1.X = t2.y AND T2.Y = 5");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->GetCondTerm(0)->AddImpliedFactors());
  EXPECT_EQ(d->GetCondTerm(0)->CondFactorCount(), 3);
}

// A comparison the rewriting adds beside a column equality puts the other
// column beside an operand the statement wrote; where that operand refuses
// the other column's type (CASE, NULLIF and CHAR_LENGTH check it strictly),
// the statement still answers with the rows of what it wrote.
class SimplifyStatementTest : public sqlharness::SqlHarness {};

TEST_F(SimplifyStatementTest, ImpliedComparisonsNeverRefuseTheStatement) {
  Script(u"CREATE TABLE t0 (i INTEGER, f DOUBLE PRECISION, n NUMERIC(10,2)); "
         u"INSERT INTO t0 VALUES (1, 1.0, 1), (2, 2.0, 2.5)");
  struct Case {
    std::u16string_view Text;
    std::vector<std::string> Rows;
  };
  const Case cases[] = {
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE a.i = b.n AND CASE WHEN a.f <> b.f THEN b.i ELSE -1 END < a.i",
       {"1|1"}},
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE b.n = a.f AND CASE WHEN b.f = b.f THEN b.n ELSE b.n END <= b.n",
       {"1|1"}},
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE a.i = b.f AND NULLIF(b.f, 5) <= b.f", {"1|1", "2|2"}},
      {u"SELECT a.i, b.i FROM t0 a JOIN t0 b ON a.i = b.f AND a.i <= CHAR_LENGTH('ab')", {"1|1", "2|2"}},
      {u"SELECT a.i, b.i FROM t0 a, t0 b WHERE a.i = b.f AND a.i < CHAR_LENGTH('ab')", {"1|1"}},
  };
  for (const Case& c : cases) ExpectRowsUnderEverySwitch(c.Text, c.Rows);
}

TEST_F(SimplifyTextTest, CloneKeepsTheNotOfAFactor) {
  TnxSqlCondExp* c = Cond(u"NOT a IN (1, 2) OR b = 1");
  ASSERT_NE(c, nullptr);
  TnxOwned<TnxSqlNode> copy(c->Clone(c->Parent()));
  EXPECT_EQ(sqltest::u8(copy->ToString()), sqltest::u8(c->ToString()));
  EXPECT_TRUE(copy->Equals(c));
}

// ---- property: random conditions keep their rows

class SimplifyPropertyTest : public SimplifyTest {
 protected:
  void SetUp() override {
    SimplifyTest::SetUp();
    // More rows of integers and strings with NULLs.
    std::mt19937 rng(4711);
    for (int r = 0; r < 12; ++r) {
      table->Insert();
      if (rng() % 4) table->FieldNC(0)->SetValue(Variant(std::int32_t(rng() % 5)), false, true);
      if (rng() % 4) table->FieldNC(1)->SetValue(Variant(std::int32_t(rng() % 5)), false, true);
      if (rng() % 4) table->FieldNC(2)->SetValue(Variant(nxString(1, char16_t(u'a' + rng() % 3))), false, true);
      ASSERT_EQ(table->Post(), 0);
    }
  }

  std::string Leaf(std::mt19937& rng) {
    static const char* const cols[] = {"a", "b"};
    static const char* const ops[] = {"=", "<>", "<", "<=", ">", ">="};
    const std::string c = cols[rng() % 2];
    const std::string v = std::to_string(rng() % 5);
    switch (rng() % 7) {
      case 0: return c + " " + ops[rng() % 6] + " " + v;
      case 1: return c + " " + ops[rng() % 6] + " " + cols[rng() % 2];
      case 2: return c + (rng() % 2 ? " NOT" : "") + " BETWEEN " + v + " AND " + std::to_string(rng() % 5);
      case 3: return c + (rng() % 2 ? " NOT" : "") + " IN (" + v + ", " + std::to_string(rng() % 5) + ", NULL)";
      case 4: return c + " IS " + (rng() % 2 ? "NOT " : "") + "NULL";
      case 5: return std::string("s ") + ops[rng() % 6] + " '" + char('a' + rng() % 3) + "'";
      default: return std::string("s IS ") + (rng() % 2 ? "NOT " : "") + "NULL";
    }
  }
  std::string Random(std::mt19937& rng, int depth) {
    if (depth == 0 || rng() % 3 == 0) return (rng() % 4 == 0 ? "NOT " : "") + Leaf(rng);
    const std::string l = Random(rng, depth - 1);
    const std::string r = Random(rng, depth - 1);
    const std::string op = rng() % 2 ? " AND " : " OR ";
    const std::string e = "(" + l + op + r + ")";
    return rng() % 4 == 0 ? "NOT " + e : e;
  }
};

TEST_F(SimplifyPropertyTest, RandomConditionsKeepTheirRows) {
  std::mt19937 rng(20261211);
  int changed = 0;
  for (int n = 0; n < 60; ++n) {
    const std::u16string text = platform::fromUtf8(Random(rng, 4));
    const std::string before = Rows(text);
    TnxSqlCondExp* c = Cond(text);
    ASSERT_NE(c, nullptr);
    int steps = 0;
    while (c->Simplify(ctx.get())) ASSERT_LT(++steps, 2000) << sqltest::u8(text);
    if (steps) ++changed;
    std::string after;
    for (bool ok = table->First(); ok; ok = table->Next()) after += condtest::tsbName(c->AsBoolean(ctx.get()));
    // Only "true" selects a row: compare acceptance.
    std::string acceptBefore, acceptAfter;
    for (char ch : before) acceptBefore += ch == 'T' ? 'T' : '-';
    for (char ch : after) acceptAfter += ch == 'T' ? 'T' : '-';
    EXPECT_EQ(acceptAfter, acceptBefore) << sqltest::u8(text) << "\n  became " << sqltest::u8(c->ToString());
  }
  EXPECT_GT(changed, 30);
}

}  // namespace
