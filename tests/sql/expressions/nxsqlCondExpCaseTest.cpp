// CASE, COALESCE and NULLIF: values, laziness, typing and the equality of
// the simple CASE and NULLIF.
#include "nxsqlSyntaxFuncTestSupport.h"

namespace synfunctest {
namespace {

class SyntaxCaseTest : public SyntaxFuncTest {
 protected:
  // Evaluations of the fixed operand "four" in the last tree.
  std::int32_t FourEvaluations() {
    // -1 means no factor named four was found, so a search of the wrong tree fails instead of
    // passing with 0.
    std::int32_t n = -1;
    // Only the most recently built tree is searched, so this must be called right after the
    // evaluation it is meant to inspect.
    trees.back().Root->Traverse(
        [&](TnxSqlNode* aNode, platform::TObject*) {
          if (auto* f = platform::objectAs<sqltest::TnxTestFac>(aNode))
            if (f->Name == u"four") n = f->Evaluations;
        },
        nullptr, true);
    return n;
  }
};

TEST_F(SyntaxCaseTest, Values) {
  // A CHARACTER(10) value read with its blanks, as a padding read gives it.
  sqltest::TFakeOperand padded;
  padded.Type = nxtNullString;
  padded.Size = 10;
  padded.Decimals = 10;
  // Seven trailing blanks fill out the 10 characters.
  padded.Value = Variant(nxString(u"abc       "));
  b.Names[u"cpad"] = padded;
  // Results read as a type tag and a value, e.g. "I8 2". nl = nl is unknown, so the first case
  // falls through to ELSE 2. An ELSE holding 1 / 0 is never evaluated once a branch is chosen.
  const TExprCase cases[] = {
      // Searched: only a true condition selects; unknown does not.
      {u"CASE WHEN nl = nl THEN 1 ELSE 2 END", "I8 2"},
      {u"CASE WHEN 1 = 2 THEN 1 END", "NULL"},
      {u"CASE WHEN 1 = 2 THEN 1 WHEN 2 = 2 THEN 5 ELSE 3 END", "I8 5"},
      {u"CASE WHEN 1 = 1 THEN NULL END", "NULL"},
      {u"CASE WHEN 1 = 2 THEN 1 WHEN 1 = 1 THEN NULL ELSE 3 END", "NULL"},
      {u"CASE WHEN 1 = 1 THEN 1 ELSE 1 / 0 END", "I8 1"},
      {u"CASE WHEN k IS NULL THEN 'null' ELSE 'set' END", "STR 'null'"},
      // Simple: compared as "=" compares.
      {u"CASE 2 WHEN 1 THEN 'one' WHEN 2 THEN 'two' END", "STR 'two'"},
      {u"CASE 3 WHEN 1 THEN 'one' END", "NULL"},
      {u"CASE nl WHEN nl THEN 'n' ELSE 'v' END", "STR 'v'"},
      {u"CASE nl WHEN NULL THEN 'n' ELSE 'v' END", "STR 'v'"},
      {u"CASE 1 WHEN NULL THEN 'n' ELSE 'v' END", "STR 'v'"},
      {u"CASE c WHEN 'abc' THEN 'hit' ELSE 'miss' END", "STR 'hit'"},
      {u"CASE c WHEN 'abc   ' THEN 'hit' ELSE 'miss' END", "STR 'hit'"},
      {u"CASE cpad WHEN 'abc' THEN 'hit' ELSE 'miss' END", "STR 'hit'"},
      {u"NULLIF(cpad, 'abc')", "NULL"},
      {u"CASE s WHEN 'ABC' THEN 'hit' ELSE 'miss' END", "STR 'miss'"},
      {u"CASE 1 WHEN 1.0 THEN 'hit' ELSE 'miss' END", "STR 'hit'"},
      {u"CASE 0.3 WHEN 0.1 + 0.2 THEN 'hit' ELSE 'miss' END", "STR 'hit'"},
      {u"CASE 1 WHEN 1 THEN 1 ELSE 1 / 0 END", "I8 1"},
  };
  // Trailing blanks do not matter in the simple form ('abc   ' hits c, and cpad hits 'abc'), but
  // case does ('ABC' misses s). A NULL operand or NULL WHEN value never matches, and 0.3 matches
  // 0.1 + 0.2 although the two differ as binary doubles.
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

// The simple form answers what the searched form with "=" answers.
TEST_F(SyntaxCaseTest, SimpleFormAgreesWithEquality) {
  // Each pair must give the same result, including the unknown nl = nl and the trailing-blank and
  // decimal-sum comparisons.
  const char16_t* pairs[][2] = {
      {u"CASE c WHEN 'abc  ' THEN 1 ELSE 0 END", u"CASE WHEN c = 'abc  ' THEN 1 ELSE 0 END"},
      {u"CASE nl WHEN nl THEN 1 ELSE 0 END", u"CASE WHEN nl = nl THEN 1 ELSE 0 END"},
      {u"CASE k WHEN 1 THEN 1 ELSE 0 END", u"CASE WHEN k = 1 THEN 1 ELSE 0 END"},
      {u"CASE 0.3 WHEN 0.1 + 0.2 THEN 1 ELSE 0 END", u"CASE WHEN 0.3 = 0.1 + 0.2 THEN 1 ELSE 0 END"},
  };
  for (const auto& p : pairs) EXPECT_EQ(Eval(p[0]), Eval(p[1])) << sqltest::u8(p[0]);
}

TEST_F(SyntaxCaseTest, Types) {
  // i16 and y (Word16) widen to Int32. A NULL branch, or a number against a string, is reported as
  // a mismatch.
  const TExprCase cases[] = {
      {u"CASE WHEN 1 = 1 THEN i16 ELSE y END", "nxtInt32"},
      {u"CASE WHEN 1 = 1 THEN y ELSE y END", "nxtWord16"},
      {u"CASE WHEN 1 = 1 THEN 'a' ELSE s END", "nxtNullString"},
      {u"CASE WHEN 1 = 1 THEN NULL ELSE 1 END", "ERR Error: Type mismatch between cases in CASE statement"},
      {u"CASE WHEN 1 = 1 THEN 1 ELSE 'a' END", "ERR Error: Type mismatch between cases in CASE statement"},
      {u"COALESCE(four, four)", "nxtInt32"},
      {u"COALESCE(four, dbl)", "nxtDouble"},
      {u"COALESCE(k, s)", "nxtNullString"},
      {u"NULLIF(s, 'x')", "nxtNullString"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(TypeOf(c.text), c.expected) << sqltest::u8(c.text);
  TnxSqlSimpleExpression* e = Expr(u"CASE WHEN 1 = 1 THEN 'ab' ELSE s END");
  // The size is that of the wider branch, s at 10, not that of the literal 'ab' at 2.
  EXPECT_EQ(e->GetSize(ctx.get()), 10);
  auto* fn = FuncOf<TnxSqlsfCase>(e);
  // The 37 characters cover "ERR ", "Error in statement: " and "Type mismatch"; the rest of the
  // message is left out.
  EXPECT_EQ(Failing([&] {
              fn->MatchType(ctx.get(), nxtInt32);
              return std::string();
            }).substr(0, 37),
            "ERR Error in statement: Type mismatch");
  EXPECT_NO_THROW(fn->MatchType(ctx.get(), nxtWideString));
}

TEST_F(SyntaxCaseTest, CoalesceStopsAtTheFirstValue) {
  EXPECT_EQ(Eval(u"COALESCE(NULL, NULL)"), "NULL");
  // 3 is found first, so four is never evaluated. In the next call nl and k are NULL, so four is
  // reached exactly once.
  EXPECT_EQ(Eval(u"COALESCE(NULL, 3, four)"), "I8 3");
  EXPECT_EQ(FourEvaluations(), 0);
  EXPECT_EQ(Eval(u"COALESCE(nl, k, four)"), "I4 4");
  EXPECT_EQ(FourEvaluations(), 1);
  EXPECT_EQ(Eval(u"COALESCE(s, 'x')"), "STR 'abc'");
  // Strict typing takes the size of the argument whose type wins.
  auto* co = FuncOf<TnxSqlsfCoalesce>(Expr(u"COALESCE(k, s)"));
  co->SetStrictTypes(true);
  EXPECT_EQ(co->GetType(ctx.get()), nxtNullString);
  EXPECT_EQ(co->GetSize(ctx.get()), 10);
}

TEST_F(SyntaxCaseTest, NullIf) {
  const TExprCase cases[] = {
      {u"NULLIF(1, 1)", "NULL"},
      {u"NULLIF(1, 2)", "I8 1"},
      {u"NULLIF(NULL, 1)", "NULL"},
      {u"NULLIF(1, nl)", "I8 1"},
      {u"NULLIF(nl, nl)", "NULL"},
      {u"NULLIF('abc', 'abc  ')", "NULL"},
      {u"NULLIF(c, 'abc  ')", "NULL"},
      {u"NULLIF('a', 'A')", "STR 'a'"},
      {u"NULLIF(0.3, 0.1 + 0.2)", "NULL"},
  };
  for (const TExprCase& c : cases) EXPECT_EQ(Eval(c.text), c.expected) << sqltest::u8(c.text);
}

TEST_F(SyntaxCaseTest, StaticValueAndText) {
  TnxSqlSimpleExpression* e = Expr(u"CASE 1 WHEN 1 THEN 'a' ELSE 'b' END");
  // A CASE over literals is static and one over column c is not. COALESCE of literals is reported
  // not static, while NULLIF of literals is. The values are compared as ints so that a failure
  // prints numbers.
  EXPECT_EQ(int(e->HasStaticValue(ctx.get())), int(hsvYes));
  EXPECT_EQ(int(Expr(u"CASE c WHEN 'x' THEN 'a' ELSE 'b' END")->HasStaticValue(ctx.get())), int(hsvNo));
  EXPECT_EQ(int(Expr(u"COALESCE(1, 2)")->HasStaticValue(ctx.get())), int(hsvNo));
  EXPECT_EQ(int(Expr(u"NULLIF(1, 2)")->HasStaticValue(ctx.get())), int(hsvYes));
  auto text = [&](std::u16string_view t) { return sqltest::u8(FuncOf<TnxSqlSimpleFunc>(Expr(t))->ToString()); };
  // A simple CASE without an ELSE prints ELSE NULL.
  EXPECT_EQ(text(u"CASE four WHEN 1 THEN 2 WHEN 3 THEN NULL END"),
            " CASE four   WHEN  1 THEN  2 WHEN  3 THEN  NULL ELSE NULL END");
  EXPECT_EQ(text(u"COALESCE(1, 2)"), " COALESCE( 1,  2)");
  EXPECT_EQ(text(u"NULLIF(1, 2)"), " NULLIF( 1 ,  2)");
}

}  // namespace
}  // namespace synfunctest
