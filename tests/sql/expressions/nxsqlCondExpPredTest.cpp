// Predicates over a real table with NULLs and fake sub-queries: comparison
// (NULLs, tolerances, padding, type and locale checks, session options, the
// native comparer, the NOT flag rewrite), BETWEEN, IS, IN, EXISTS, UNIQUE,
// MATCH and ALL/ANY under three-valued logic.
#include "nxsqlCondExpPred.h"

#include <gtest/gtest.h>

#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;
using condtest::tsbName;
using platform::Variant;
using sqltest::TFakeOperand;
using sqltest::u8;

// SetUp registers fake sub-queries by name for FROM clauses, each given as a column type and rows
// in order. It also registers a Boolean operand nb with no value, which is NULL on every row, as
// the IS tests show.
class PredTest : public CondTest {
 protected:
  void SetUp() override {
    CondTest::SetUp();
    // Row order matters for ALL and ANY: one is 1 then NULL, nullseven is NULL then 7, and
    // nullthree is NULL then 3.
    b.Subqueries[u"norows"] = {nxtInt32, {}};
    b.Subqueries[u"one"] = {nxtInt32, {Variant(1), Variant::null()}};
    b.Subqueries[u"nullseven"] = {nxtInt32, {Variant::null(), Variant(7)}};
    b.Subqueries[u"nullthree"] = {nxtInt32, {Variant::null(), Variant(3)}};
    b.Subqueries[u"dups"] = {nxtInt32, {Variant(1), Variant(1)}};
    b.Subqueries[u"nulls"] = {nxtInt32, {Variant::null(), Variant::null()}};
    TFakeOperand nb;
    nb.Type = nxtBoolean;
    b.Names[u"nb"] = nb;
  }
  // This returns null when the first term's first factor is not a simple comparison, for example
  // an IN or IS predicate.
  TnxSqlCPSimple* Comparison(TnxSqlCondExp* c) {
    return platform::objectAs<TnxSqlCPSimple>(c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  }
};

// rows holds one letter per table row in table order: T, F or ? for unknown, as Rows writes it.
struct TruthCase {
  const char16_t* text;
  const char* rows;  // truth on rows 1, 2, 3
};

TEST_F(PredTest, ComparisonsWithNullAreUnknown) {
  TFakeOperand dt1, dt2, fx;
  dt1.Type = dt2.Type = nxtDateTime;
  dt1.Value = Variant::fromDate(platform::DateTime(45000.25));
  // A day has 86,400,000 ms, so adding 0.5/86400000 days moves dt2 half a millisecond. Equality
  // and < both hold on every row, so equality of date-times ignores the difference while ordering
  // sees it.
  dt2.Value = Variant::fromDate(platform::DateTime(45000.25 + 0.5 / 86400000.0));  // half a millisecond later
  b.Names[u"dt1"] = dt1;
  b.Names[u"dt2"] = dt2;
  fx.Type = nxtShortString;
  fx.Decimals = 5;  // CHARACTER(5)
  fx.Value = Variant(nxString(u"ab   "));
  b.Names[u"fx"] = fx;
  const TruthCase cases[] = {
      {u"a = b", "T??"},
      {u"b = a", "T??"},
      {u"a <> b", "F??"},
      {u"a = n", "???"},
      {u"a <> n", "???"},
      {u"n = n", "???"},
      {u"a < 2", "TF?"},
      {u"a >= 2", "FT?"},
      {u"d = 1.5", "T?F"},
      {u"d = 1.50000000000001", "T?F"},  // tolerant equality of doubles
      {u"d < 1.50000000000001", "T?F"},  // exact ordering
      {u"dt1 = dt2", "TTT"},
      {u"dt1 < dt2", "TTT"},
      {u"fx = 'ab'", "TTT"},  // a fixed-length value and a literal ignore trailing blanks
      {u"s = 'ab '", "F?F"},
      {u"s % 'a'", "T?F"},
      {u"s %% 'a'", "F?T"},
      {u"flag", "TF?"},
      {u"NOT flag", "FT?"},
  };
  // Rows evaluates the condition once on each of the three table rows.
  for (const TruthCase& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << u8(c.text);
}

TEST_F(PredTest, EqualityOfTwoSameTypedColumnsUsesTheNativeComparer) {
  TnxSqlCondExp* eq = Cond(u"a = b");
  TnxSqlCondExp* ne = Cond(u"a <> b");
  TnxSqlCondExp* eqByValue = Cond(u"a <= b AND a >= b");
  TnxSqlCondExp* neByValue = Cond(u"a < b OR a > b");
  TnxSqlCondExp* lt = Cond(u"a < b");
  std::string native, generic;
  for (bool ok = table->First(); ok; ok = table->Next()) {
    native += tsbName(eq->AsBoolean(ctx.get()));
    native += tsbName(ne->AsBoolean(ctx.get()));
    generic += tsbName(eqByValue->AsBoolean(ctx.get()));
    generic += tsbName(neByValue->AsBoolean(ctx.get()));
    // lt is evaluated only so that it is bound, and its comparer still stays null afterwards.
    lt->AsBoolean(ctx.get());
  }
  EXPECT_EQ(native, "TF????");
  EXPECT_EQ(native, generic);
  EXPECT_NE(Comparison(eq)->NativeComparer(), nullptr);
  EXPECT_NE(Comparison(ne)->NativeComparer(), nullptr);
  EXPECT_EQ(Comparison(lt)->NativeComparer(), nullptr);
  // Different types, or a non-field operand, compare by value.
  TnxSqlCondExp* mixed = Cond(u"a = d");
  mixed->AsBoolean(ctx.get());
  EXPECT_EQ(Comparison(mixed)->NativeComparer(), nullptr);
  TnxSqlCondExp* lit = Cond(u"a = 1");
  lit->AsBoolean(ctx.get());
  EXPECT_EQ(Comparison(lit)->NativeComparer(), nullptr);
  // Unbind frees the comparer; the next use makes it again.
  Comparison(eq)->Unbind();
  EXPECT_EQ(Comparison(eq)->NativeComparer(), nullptr);
  // Row 1 is where a = b holds, so the rebuilt comparer must give True there.
  table->First();
  EXPECT_EQ(eq->AsBoolean(ctx.get()), tsbTrue);
  EXPECT_NE(Comparison(eq)->NativeComparer(), nullptr);
}

// A comparison names its operator's place; IN names the tested value's
// first token (none when the value opens the text).
TEST_F(PredTest, TypeMismatchNamesBothTypesTheLocationAndTheText) {
  const struct {
    const char16_t* text;
    const char* message;
  } cases[] = {
      {u"a = s", "Type mismatch (nxtInt32 <> nxtNullString) when comparing  at line 1, pos 3 [a = s]"},
      {u"s > 2", "Type mismatch (nxtNullString <> nxtInt32) when comparing  at line 1, pos 3 [s > 2]"},
      {u"a IN ('x', 'y')", "Type mismatch (nxtNullString <> nxtInt32) when comparing "},
      {u"a = 1 AND 'x' IN (1, 2)", "Type mismatch (nxtInt32 <> nxtNullString) when comparing  at line 1, pos 11"},
      {u"a = 1 AND\n  (s) NOT IN (1, 2)",
       "Type mismatch (nxtInt32 <> nxtNullString) when comparing  at line 2, pos 3"},
      {u"a = 1 AND s || 'b' IN (1)", "Type mismatch (nxtInt32 <> nxtNullString) when comparing  at line 1, pos 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(u8(c.text));
    EXPECT_EQ(Failure([&] { Truth(c.text); }), c.message);
  }
}

// Options set here stay on for the rest of the test. NONSTRICTASSIGNMENT alone does not make dd =
// ts pass; it needs EXTENDED_DATETIME_COMPATIBLE as well.
TEST_F(PredTest, TheTwoSessionOptionsWidenComparability) {
  TFakeOperand date, stamp;
  date.Type = nxtDate;
  date.Value = Variant::fromDate(platform::DateTime(45000.0));
  stamp.Type = nxtDateTime;
  stamp.Value = Variant::fromDate(platform::DateTime(45000.0));
  b.Names[u"dd"] = date;
  b.Names[u"ts"] = stamp;
  // An integer may always meet a Boolean; the other way needs NONSTRICTASSIGNMENT.
  EXPECT_EQ(Failure([&] { Truth(u"a = flag"); }), "");
  EXPECT_NE(Failure([&] { Truth(u"flag = a"); }).find("Type mismatch (nxtBoolean <> nxtInt32)"), std::string::npos);
  EXPECT_NE(Failure([&] { Truth(u"dd = ts"); }).find("Type mismatch (nxtDate <> nxtDateTime)"), std::string::npos);
  SetOption(u"NONSTRICTASSIGNMENT", u"1");
  EXPECT_EQ(Failure([&] { Truth(u"flag = a"); }), "");
  EXPECT_NE(Failure([&] { Truth(u"dd = ts"); }), "");
  SetOption(u"EXTENDED_DATETIME_COMPATIBLE", u"1");
  EXPECT_EQ(Truth(u"dd = ts"), tsbTrue);

  // The rule itself, over a node with and without a statement's proxy.
  TnxOwned<sqltest::TnxTestExprRoot> bare(platform::create<sqltest::TnxTestExprRoot>(nullptr));
  TnxOwned<sqltest::TnxTestExprRoot> bound(platform::create<sqltest::TnxTestExprRoot>(nullptr));
  bound->SetDatabase(proxy_);
  struct Case {
    TnxFieldType t1, t2;
    bool bare, bound;  // passes without a proxy / with both options set
  };
  // The rule depends on order: Int32 against Boolean passes without any option, but Boolean
  // against Int32 needs one. Intervals compare only with intervals. GUID against string, and
  // string or Int64 against BLOB or GUID, are refused even with both options.
  const Case cases[] = {
      {nxtInt32, nxtBoolean, true, true},    {nxtBoolean, nxtInt32, false, true},
      {nxtDate, nxtDateTime, false, true},   {nxtTime, nxtDate, false, true},
      {nxtInterval, nxtInterval, true, true}, {nxtInterval, nxtDate, false, false},
      {nxtGuid, nxtNullString, false, false}, {nxtBlobMemo, nxtWideString, true, true},
      {nxtBlob, nxtByteArray, true, true},   {nxtBCD, nxtCurrency, true, true},
      {nxtNullString, nxtBlob, false, false}, {nxtInt64, nxtGuid, false, false},
  };
  for (const Case& c : cases) {
    // An empty failure message means nxSqlCheckComparable returned normally.
    EXPECT_EQ(Failure([&] { nxSqlCheckComparable(bare.get(), c.t1, c.t2, u""); }).empty(), c.bare)
        << int(c.t1) << " " << int(c.t2);
    EXPECT_EQ(Failure([&] { nxSqlCheckComparable(bound.get(), c.t1, c.t2, u""); }).empty(), c.bound)
        << int(c.t1) << " " << int(c.t2);
  }
}

// The two operands have the same text but different Locale values. Comparing them throws both when
// evaluated and in Validate, with the expression text appended after the colon. An operand
// compared with itself passes.
TEST_F(PredTest, IncompatibleLocalesAreRefused) {
  TFakeOperand de, ja;
  de.Type = ja.Type = nxtNullString;
  de.Value = Variant(nxString(u"a"));
  ja.Value = Variant(nxString(u"a"));
  de.Locale = Locale(1031);
  ja.Locale = Locale(1041);
  b.Names[u"de"] = de;
  b.Names[u"ja"] = ja;
  EXPECT_EQ(Failure([&] { Truth(u"de = ja"); }), "Incompatible locales in expression:de = ja");
  EXPECT_EQ(Failure([&] { Cond(u"de < ja")->Validate(ctx.get()); }), "Incompatible locales in expression:de < ja");
  EXPECT_EQ(Truth(u"de = de"), tsbTrue);
}

// Simplify clears the factor's NOT flag and turns the bare flag into a comparison flag = FALSE. It
// returns true for that change and false on the second call, when nothing is left to rewrite. Row
// 3 stays unknown, since a NULL flag is unknown both ways.
TEST_F(PredTest, NotOfABareFlagIsRewrittenToFlagEqualsFalse) {
  const std::string before = Rows(u"NOT flag");
  TnxSqlCondExp* c = trees.back().As<TnxSqlCondExp>();
  TnxSqlCondFactor* factor = c->GetCondTerm(0)->GetCondFactor(0);
  EXPECT_TRUE(c->Simplify(ctx.get()));
  EXPECT_FALSE(factor->UnaryNot());
  EXPECT_EQ(Comparison(c)->RelOp(), roEQ);
  EXPECT_EQ(u8(c->ToString()), "flag = FALSE");
  EXPECT_FALSE(c->Simplify(ctx.get()));
  std::string after;
  for (bool ok = table->First(); ok; ok = table->Next()) after += tsbName(c->AsBoolean(ctx.get()));
  EXPECT_EQ(before, "FT?");
  EXPECT_EQ(after, before);
  // A bare flag without NOT stays.
  EXPECT_FALSE(Cond(u"flag")->Simplify(ctx.get()));
}

// The low comparison decides first: 0 BETWEEN 1 AND n is False even though the high bound is NULL.
// a BETWEEN 2 AND 2 holds only where a is 2.
TEST_F(PredTest, Between) {
  const TruthCase cases[] = {
      {u"5 BETWEEN 1 AND n", "???"},
      {u"n BETWEEN 1 AND 5", "???"},
      {u"n NOT BETWEEN 1 AND 5", "???"},
      {u"0 BETWEEN 1 AND n", "FFF"},      // 0 >= 1 is False whatever the high bound
      {u"0 NOT BETWEEN 1 AND n", "TTT"},  // its negation
      {u"9 BETWEEN n AND 5", "FFF"},
      {u"5 NOT BETWEEN 1 AND 3", "TTT"},
      {u"a BETWEEN 1 AND b", "T??"},
      {u"a BETWEEN 2 AND 2", "FT?"},
      {u"d BETWEEN 1.5 AND 1.50000000000001", "T?F"},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << u8(c.text);
}

// With non-null values, NOT BETWEEN is the exact negation of BETWEEN, and BETWEEN matches the
// split >= AND <= form both with and without a locale.
TEST_F(PredTest, BetweenIsTheSplitComparisonWithAndWithoutALocale) {
  TFakeOperand plain, localized;
  plain.Type = localized.Type = nxtNullString;
  plain.Value = localized.Value = Variant(nxString(u"b"));
  localized.Locale = Locale(1033);
  b.Names[u"p"] = plain;
  b.Names[u"l"] = localized;
  for (const char16_t* x : {u"p", u"l"}) {
    const nxString v(x);
    const TnxSqlTriStateBool between = Truth(v + u" BETWEEN 'A' AND 'Z'");
    const TnxSqlTriStateBool notBetween = Truth(v + u" NOT BETWEEN 'A' AND 'Z'");
    const TnxSqlTriStateBool split = Truth(v + u" >= 'A' AND " + v + u" <= 'Z'");
    EXPECT_EQ(between, split) << u8(v);
    EXPECT_EQ(notBetween, between == tsbTrue ? tsbFalse : tsbTrue) << u8(v);
  }
  // Code units put 'b' after 'Z'; the locale puts it between A and Z.
  EXPECT_EQ(Truth(u"p BETWEEN 'A' AND 'Z'"), tsbFalse);
  EXPECT_EQ(Truth(u"l BETWEEN 'A' AND 'Z'"), tsbTrue);
}

// IS never yields unknown; every row is T or F. For example, NOT (a = b) IS NOT FALSE gives T on
// all rows for the inner part, since only row 1 is False-free and rows 2 and 3 are unknown, and
// NOT turns that into FFF. trees.back() is the tree built for the failed "1 IS UNKNOWN".
TEST_F(PredTest, Is) {
  const TruthCase cases[] = {
      {u"nb IS NOT TRUE", "TTT"},   {u"nb IS UNKNOWN", "TTT"},    {u"nb IS NOT UNKNOWN", "FFF"},
      {u"nb IS NULL", "TTT"},       {u"nb IS TRUE", "FFF"},       {u"nb IS FALSE", "FFF"},
      {u"nb IS NOT FALSE", "TTT"},  {u"flag IS TRUE", "TFF"},     {u"flag IS NOT TRUE", "FTT"},
      {u"flag IS FALSE", "FTF"},    {u"flag IS NOT FALSE", "TFT"}, {u"flag IS UNKNOWN", "FFT"},
      {u"a IS NULL", "FFT"},        {u"a IS NOT NULL", "TTF"},    {u"a + 1 IS NULL", "FFT"},
      {u"(a = b) IS UNKNOWN", "FTT"}, {u"NOT (a = b) IS NOT FALSE", "FFF"},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << u8(c.text);
  EXPECT_EQ(Failure([&] { Truth(u"1 IS UNKNOWN"); }),
            "Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression");
  EXPECT_FALSE(trees.back().As<TnxSqlCondExp>()->IsValidFilterStatement());
  EXPECT_TRUE(Cond(u"a IS NULL")->IsValidFilterStatement());
}

// fx holds " ab  " with a leading blank. A list item that is NULL leaves a missed match unknown,
// and NOT IN of that is unknown as well. 2 NOT IN over a sub-query with no rows is True.
TEST_F(PredTest, In) {
  TFakeOperand fx;
  fx.Type = nxtShortString;
  fx.Decimals = 5;
  fx.Value = Variant(nxString(u" ab  "));
  b.Names[u"fx"] = fx;
  const TruthCase cases[] = {
      {u"n IN (1, 2)", "???"},
      {u"1 IN (n, 1)", "TTT"},
      {u"2 IN (1, n)", "???"},      // no match, a NULL item: unknown
      {u"2 NOT IN (1, n)", "???"},
      {u"3 NOT IN (1, 2)", "TTT"},
      {u"1 NOT IN (n, 1)", "FFF"},
      {u"a IN (1, 5)", "TF?"},
      {u"a IN (b, 5)", "T??"},
      {u"fx IN ('ab')", "TTT"},  // compared as trimmed texts
      {u"fx IN ('x', n)", "???"},
      {u"1 IN (SELECT v FROM one)", "TTT"},
      {u"2 IN (SELECT v FROM one)", "???"},
      {u"2 NOT IN (SELECT v FROM one)", "???"},
      {u"2 NOT IN (SELECT v FROM norows)", "TTT"},
      {u"7 IN (SELECT v FROM nullseven)", "TTT"},
      {u"n IN (SELECT v FROM one)", "???"},
      {u"a IN (SELECT v FROM one)", "T??"},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << u8(c.text);
}

// EXISTS is True even when every row is NULL, and UNIQUE is False with duplicates. MATCH is True
// for a NULL left value, even over no rows, and never yields unknown. For example, a MATCH (one)
// is F on row 2, where a is 2, and T on row 3, where a is NULL.
TEST_F(PredTest, SubqueryPredicates) {
  const TruthCase cases[] = {
      {u"EXISTS (SELECT v FROM norows)", "FFF"},
      {u"EXISTS (SELECT v FROM nulls)", "TTT"},
      {u"NOT EXISTS (SELECT v FROM norows)", "TTT"},
      {u"UNIQUE (SELECT v FROM one)", "TTT"},
      {u"UNIQUE (SELECT v FROM dups)", "FFF"},
      {u"n MATCH (SELECT v FROM norows)", "TTT"},
      {u"1 MATCH (SELECT v FROM one)", "TTT"},
      {u"3 MATCH (SELECT v FROM one)", "FFF"},
      {u"1 MATCH UNIQUE (SELECT v FROM dups)", "FFF"},
      {u"a MATCH (SELECT v FROM one)", "TFT"},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << u8(c.text);
}

// ALL over no rows is True and ANY over none is False, even with a NULL left value. A False row
// decides ALL even after a NULL: 5 > 7 makes nullseven False. With nullthree, 5 > 3 leaves the
// NULL row deciding ALL as unknown while ANY is True. For a <> ANY (one), row 1 gives 1<>1 False
// and 1<>NULL unknown, so ?, while row 2 gives 2<>1, so T.
TEST_F(PredTest, QuantifiedComparisons) {
  const TruthCase cases[] = {
      {u"5 > ALL (SELECT v FROM norows)", "TTT"},
      {u"5 = ANY (SELECT v FROM norows)", "FFF"},
      {u"n > ALL (SELECT v FROM norows)", "TTT"},  // a NULL left value over no rows
      {u"n = ANY (SELECT v FROM norows)", "FFF"},
      {u"n > ALL (SELECT v FROM one)", "???"},
      {u"n = SOME (SELECT v FROM one)", "???"},
      {u"5 > ALL (SELECT v FROM nullseven)", "FFF"},  // a later row is False
      {u"5 > ALL (SELECT v FROM nullthree)", "???"},
      {u"5 > ANY (SELECT v FROM nullthree)", "TTT"},
      {u"5 > ANY (SELECT v FROM nullseven)", "???"},
      {u"5 < ANY (SELECT v FROM nullseven)", "TTT"},
      {u"1 = ALL (SELECT v FROM dups)", "TTT"},
      {u"a = ALL (SELECT v FROM dups)", "TF?"},
      {u"a <> ANY (SELECT v FROM one)", "?T?"},
  };
  for (const TruthCase& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << u8(c.text);
}

TEST_F(PredTest, RelOpMaps) {
  const TnxSqlRelOp all[] = {roNone, roEQ, roLE, roL, roG, roGE, roNE, roBeginsWith, roDoesNotBeginWith,
                             roInList, roNotInList};
  // Negating twice returns every operator, including roNone and the begins-with and list
  // operators.
  for (TnxSqlRelOp op : all) EXPECT_EQ(nxSqlNegatedRelOp(nxSqlNegatedRelOp(op)), op);
  struct Case {
    TnxSqlRelOp op, negated, swapped;
  };
  // Ordering operators mirror when swapped, = and <> stay the same, and begins-with and the list
  // operators have no swap, so they give roNone.
  const Case cases[] = {
      {roEQ, roNE, roEQ}, {roLE, roG, roGE},  {roL, roGE, roG},
      {roGE, roL, roLE},  {roNE, roEQ, roNE}, {roBeginsWith, roDoesNotBeginWith, roNone},
      {roInList, roNotInList, roNone},        {roNone, roNone, roNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nxSqlNegatedRelOp(c.op), c.negated) << int(c.op);
    EXPECT_EQ(nxSqlSwappedRelOp(c.op), c.swapped) << int(c.op);
  }
  // Swapping the operands keeps the answer on every row.
  for (const char16_t* op : {u"=", u"<=", u"<", u">", u">=", u"<>"}) {
    const nxString o(op);
    TnxSqlRelOp swapped = Comparison(Cond(u"a " + o + u" 1"))->RelOp();
    swapped = nxSqlSwappedRelOp(swapped);
    EXPECT_EQ(Rows(u"a " + o + u" 1"), Rows(u"1 " + nxString(nxSqlRelOpText(swapped)) + u" a")) << u8(o);
  }
}

}  // namespace
