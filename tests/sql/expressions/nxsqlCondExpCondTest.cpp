// Search conditions over a real table with NULLs: three-valued AND, OR and
// NOT, values passed through a single member, known values, level
// evaluation, the IS NULL switch, list maintenance and the node stream.
#include "nxsqlCondExpCond.h"

#include <gtest/gtest.h>

#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;
using condtest::tsbName;
using platform::Variant;

// Rows gives one letter per row of t: T, F, or ? for Unknown. n is NULL on every row. The cases
// show row 1 with a = 1 and b = 1, row 2 with a = 2 and b NULL, and row 3 with a and b NULL. For
// example, the last case is TFF because NOT b IS NULL holds only on row 1. Row 3 of "a = 2 OR NOT
// a = 2" stays Unknown, since Unknown OR Unknown is Unknown.
TEST_F(CondTest, ThreeValuedLogic) {
  struct Case {
    const char16_t* text;
    const char* rows;  // the truth on rows 1, 2 and 3
  };
  const Case cases[] = {
      {u"n = 1 OR 1 = 1", "TTT"},
      {u"1 = 2 OR n = 1", "???"},
      {u"n = 1 OR 1 = 2", "???"},
      {u"1 = 2 AND n = 1", "FFF"},
      {u"n = 1 AND 1 = 2", "FFF"},
      {u"NOT (1 = 2 AND n = 1)", "TTT"},
      {u"NOT (n = 1 AND 1 = 2)", "TTT"},
      {u"NOT (n = 1)", "???"},
      {u"NOT 1 = 2", "TTT"},
      {u"a = 1 OR b = 1", "T??"},
      {u"a = 2 AND b = 1", "F??"},
      {u"a = 2 OR NOT a = 2", "TT?"},
      {u"(a = 1 OR a = 2) AND NOT b = 1", "F??"},
      {u"(a = 1 OR a = 2) AND NOT b IS NULL", "TFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << sqltest::u8(c.text);
}

TEST_F(CondTest, AndStopsAtFalseAndOrAtTrue) {
  // n is set NULL on the binding, so any read of it would make its comparison Unknown.
  b.Names[u"n"].Value = Variant::null();
  // Parsed as (1 = 2 AND n = 1) OR 1 = 1 OR n = 1. The first term stops at its False before
  // reaching n, and the True second term ends the OR before the third is read.
  TnxSqlCondExp* c = Cond(u"1 = 2 AND n = 1 OR 1 = 1 OR n = 1");
  EXPECT_EQ(c->AsBoolean(ctx.get()), tsbTrue);
  // Neither the NULL after the False nor the one after the True was read.
  std::int32_t evaluations = 0;
  // Sums the Evaluations counters of every test factor named n in the tree; 0 means neither n was
  // read.
  c->Traverse([&](TnxSqlNode* n, platform::TObject*) {
    if (auto* f = platform::objectAs<sqltest::TnxTestFac>(n); f && f->Name == u"n") evaluations += f->Evaluations;
  }, nullptr, true);
  EXPECT_EQ(evaluations, 0);
}

TEST_F(CondTest, ASingleMemberPassesItsValueTypeAndTitleThrough) {
  // A single member in parentheses yields the operand's value and integer type, not a Boolean: (2
  // + 3) gives 5.
  TnxSqlCondExp* sum = Cond(u"(2 + 3)");
  Variant v;
  sum->GetValue(ctx.get(), v);
  EXPECT_EQ(v.toInt64(), 5);
  EXPECT_TRUE(nxSqlIsIntegerType(sum->GetType(ctx.get())));
  EXPECT_FALSE(sum->IsBoolean(ctx.get()));
  // A bare column keeps the column's type, its title and its row 1 value, 1.5.
  TnxSqlCondExp* column = Cond(u"d");
  EXPECT_EQ(column->GetType(ctx.get()), nxtDouble);
  EXPECT_EQ(sqltest::u8(column->GetTitle(false)), "d");
  column->GetValue(ctx.get(), v);
  EXPECT_DOUBLE_EQ(v.toDouble(), 1.5);
  // Several members, or NOT, make a Boolean.
  TnxSqlCondExp* both = Cond(u"a = 1 AND d = 1.5");
  EXPECT_EQ(both->GetType(ctx.get()), nxtBoolean);
  // A condition of several members takes the title "COND".
  EXPECT_EQ(sqltest::u8(both->GetTitle(false)), "COND");
  EXPECT_EQ(Cond(u"NOT flag")->GetType(ctx.get()), nxtBoolean);
  // An OR of non-Boolean terms is refused.
  EXPECT_NE(Failure([&] { Cond(u"a OR d")->GetType(ctx.get()); }).find("Type mismatch"), std::string::npos);
}

TEST_F(CondTest, KnownValuesShortCutTheFactorsAndFixATermOnlyWhenAllAgree) {
  // n = 1 and n = 2 would both be Unknown. Fixing the factors by hand decides the results below
  // without reading n.
  TnxSqlCondExp* c = Cond(u"n = 1 AND n = 2");
  TnxSqlCondTerm* term = c->GetCondTerm(0);
  // Walks from factor 0's comparison to the first factor of its first term, the test factor for n,
  // so its reads can be counted.
  auto* n1 = static_cast<sqltest::TnxTestFac*>(
      static_cast<TnxSqlCPSimple*>(term->GetCondFactor(0)->CondPrimary())->SimpleExp1()->Term(0)->Factor(0));
  term->GetCondFactor(0)->SetAlwaysTrue();
  // A term is fixed only when every factor has the same fixed value; here factor 1 is still
  // unfixed.
  EXPECT_EQ(term->KnownValue(), kvUnknown);
  term->GetCondFactor(1)->SetAlwaysFalse();
  EXPECT_EQ(term->KnownValue(), kvUnknown);  // True and False: not fixed
  EXPECT_EQ(term->GetCondFactor(0)->AsBoolean(ctx.get()), tsbTrue);
  EXPECT_EQ(c->AsBoolean(ctx.get()), tsbFalse);  // evaluated from the factors' fixed values
  EXPECT_EQ(n1->Evaluations, 0);                  // a fixed factor is not evaluated
  // With both factors fixed True the term becomes kvTrue, and a newly made context on the same
  // proxy evaluates the condition as True.
  term->GetCondFactor(1)->SetAlwaysTrue();
  EXPECT_EQ(term->KnownValue(), kvTrue);
  TnxOwned<TnxSqlContext> fresh(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
  EXPECT_EQ(c->AsBoolean(fresh.get()), tsbTrue);
  // SetUnknown takes away factor 0's fixed value, so the term is no longer fixed.
  term->GetCondFactor(0)->SetUnknown();
  EXPECT_EQ(term->KnownValue(), kvUnknown);
  // NOT is part of the fixed value: a NOT factor fixed True is True.
  TnxSqlCondExp* negated = Cond(u"NOT n = 1");
  negated->GetCondTerm(0)->GetCondFactor(0)->SetAlwaysTrue();
  EXPECT_EQ(negated->AsBoolean(ctx.get()), tsbTrue);
}

// Two sources: index 0 the inner loop (t), 1 the outer (u).
class TwoSources final : public InxSqlRowRangeList {
 public:
  // A table's position in Tables is its level number in SetLevelDep.
  std::vector<TnxSqlTableProxy*> Tables;
  std::int32_t RangeCount() const override { return std::int32_t(Tables.size()); }
  // The index is cast to size_t and read without a bounds check, so aIndex must lie in 0 to
  // RangeCount() - 1.
  TnxSqlTableProxy* RangeTable(std::int32_t aIndex) const override { return Tables[std::size_t(aIndex)]; }
  virtual ~TwoSources() = default;
};

TEST_F(CondTest, LevelEvaluationUsesOnlyTheFactorsWhoseTablesArePositioned) {
  // Builds a second table u with one integer column c, holding a single row with the value 5, and
  // stands on that row.
  Build(u"u", nxtest::proxyDictionary({{u"c", nxtInt32}}));
  TnxSqlTableProxy* u = Open(u"u");
  u->Insert();
  u->FieldNC(0)->SetValue(Variant(5), false, true);
  ASSERT_EQ(u->Post(), 0);
  ASSERT_TRUE(u->First());
  // Binds the name c to u's field, so conditions read c from u's current row.
  b.Fields[u"c"] = u->FieldNC(0);
  TwoSources list;
  // The order here decides the levels: a reads t at index 0 and c reads u at index 1.
  list.Tables = {table, u};

  TnxSqlCondExp* c = Cond(u"a = 2 AND c = 5 AND 1 = 1 OR c = 6");
  c->SetLevelDep(ctx.get(), list);
  TnxSqlCondTerm* term = c->GetCondTerm(0);
  EXPECT_EQ(term->GetCondFactor(0)->EvalLevel, 0);
  EXPECT_EQ(term->GetCondFactor(1)->EvalLevel, 1);
  EXPECT_EQ(term->GetCondFactor(2)->EvalLevel, 2);  // reads no table: the count
  EXPECT_EQ(c->GetCondTerm(1)->GetCondFactor(0)->EvalLevel, 1);
  // Row 1 of t has a = 1: the full condition fails, the outer level holds.
  EXPECT_EQ(c->AsBooleanLevel(0, ctx.get()), tsbFalse);
  // At level 1 the factor on t is left out. The first term is then c = 5 AND 1 = 1, which is True
  // on u's row.
  EXPECT_EQ(c->AsBooleanLevel(1, ctx.get()), tsbTrue);
  EXPECT_EQ(term->AsBooleanLevel(2, ctx.get()), tsbTrue);
  EXPECT_EQ(term->AsBooleanLevel(3, ctx.get()), tsbTrue);  // no factor: True
  ASSERT_TRUE(table->Next());  // a = 2
  EXPECT_EQ(c->AsBooleanLevel(0, ctx.get()), tsbTrue);
}

TEST_F(CondTest, TheIsNullSwitchGivesTheSameAnswersAndReportsItsClass) {
  // Covers both forms of IS NULL on an integer and a string column, plus a NOT over IS NOT NULL
  // that the factor's own NOT must undo.
  for (const char16_t* text : {u"a IS NULL", u"a IS NOT NULL", u"s IS NULL", u"NOT s IS NOT NULL"}) {
    TnxSqlCondExp* c = Cond(text);
    TnxSqlCondFactor* factor = c->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlCP* is = factor->CondPrimary();
    // The predicate alone answers unswitched.
    std::string before;
    for (bool ok = table->First(); ok; ok = table->Next()) {
      Variant v;
      is->GetValue(ctx.get(), v);
      // The primary's value leaves out the factor's NOT, so the NOT is applied here by hand.
      before += tsbName(factor->UnaryNot() ? (v.toBoolean() ? tsbFalse : tsbTrue) : (v.toBoolean() ? tsbTrue : tsbFalse));
    }
    // Before any AsBoolean call, the primary is still the class it was built as.
    EXPECT_EQ(is->className(), "TnxSqlCPIs");
    // The factor's static-value analysis switches it on first use.
    std::string after;
    for (bool ok = table->First(); ok; ok = table->Next()) after += tsbName(c->AsBoolean(ctx.get()));
    EXPECT_EQ(is->className(), "TnxSqlCPIsNullFilterOnField") << sqltest::u8(text);
    EXPECT_TRUE(is->is<TnxSqlCPIs>());
    EXPECT_EQ(after, before) << sqltest::u8(text);
    // Streamed and copied as the IS predicate it was built as.
    TnxSqlNode* loaded = sqltest::loadedNode(sqltest::savedNode(c), trees.back().Root.get());
    // The loaded node is attached under the test tree's root.
    trees.back().Root->Kids.push_back(loaded);
    EXPECT_EQ(static_cast<TnxSqlCondExp*>(loaded)->GetCondTerm(0)->GetCondFactor(0)->CondPrimary()->className(),
              "TnxSqlCPIs");
    // Equals holds between the loaded plain TnxSqlCPIs and the switched original.
    EXPECT_TRUE(loaded->Equals(c));
  }
  // Only row 3 has a NULL a.
  EXPECT_EQ(Rows(u"a IS NULL"), "FFT");
  // Only IS [NOT] NULL on a single field switches.
  TnxSqlCondExp* expr = Cond(u"a + 1 IS NULL");
  // a + 1 is not a single field, so even forced static analysis leaves the predicate unswitched.
  expr->GetCondTerm(0)->GetCondFactor(0)->ForceCheckIfStatic(ctx.get());
  EXPECT_EQ(expr->GetCondTerm(0)->GetCondFactor(0)->CondPrimary()->className(), "TnxSqlCPIs");
}

TEST_F(CondTest, TheSwitchedIsNullFindsItsFieldAgainWhenTheOldOneIsGone) {
  // Row 1 has a = 1, so the result is False; this first evaluation switches the predicate.
  TnxSqlCondExp* c = Cond(u"a IS NULL");
  EXPECT_EQ(c->AsBoolean(ctx.get()), tsbFalse);  // row 1; switched
  ASSERT_EQ(c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary()->className(), "TnxSqlCPIsNullFilterOnField");
  // The column moves to another cursor on the table, standing on row 3.
  TnxSqlTableProxy* again = Open(u"t");
  // First, Next, Next stands the new cursor on row 3, where a is NULL.
  ASSERT_TRUE(again->First() && again->Next() && again->Next());
  auto* column = platform::objectAs<sqltest::TnxTestFieldFac>(
      static_cast<TnxSqlCPIs*>(c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary())->SimpleExp()->Term(0)->Factor(0));
  ASSERT_NE(column, nullptr);
  // Points the column at the new cursor's field before the old cursor is freed and replaced in the
  // fixture.
  column->Field = again->FieldNC(0);
  Free(table);
  table = again;
  TnxOwned<TnxSqlContext> next(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
  // A new context, after the old table is gone, gives True from row 3, so the switched predicate
  // reads the column's new field.
  EXPECT_EQ(c->AsBoolean(next.get()), tsbTrue);
}

TEST_F(CondTest, ListMaintenance) {
  // Three factors: a = 1, b = 1 and d = 1.5.
  TnxSqlCondExp* c = Cond(u"a = 1 AND b = 1 AND d = 1.5");
  TnxSqlCondTerm* term = c->GetCondTerm(0);
  TnxSqlCondFactor* middle = term->GetCondFactor(1);
  // middle is inserted again below, so the test relies on RemoveFactor leaving it alive.
  term->RemoveFactor(middle);
  EXPECT_EQ(term->CondFactorCount(), 2);
  // A factor that is no longer in the list cannot be removed a second time.
  EXPECT_EQ(Failure([&] { term->RemoveFactor(middle); }), "Factor not found");
  term->InsertCondFactor(0, middle);
  EXPECT_EQ(term->GetCondFactor(0), middle);
  // After the insert the order is b = 1, a = 1, d = 1.5, so index 2 is d = 1.5.
  term->DeleteCondFactor(2);
  EXPECT_EQ(term->CondFactorCount(), 2);
  // An index past the end throws for factors, and an index below zero throws for terms.
  EXPECT_NE(Failure([&] { term->GetCondFactor(2); }), "");
  EXPECT_NE(Failure([&] { c->GetCondTerm(-1); }), "");
  EXPECT_EQ(sqltest::u8(c->ToString()), "b = 1 AND a = 1");
}

TEST_F(CondTest, ConditionsRoundTripThroughTheNodeStreamAndCopies) {
  // The subquery one yields an integer column v with the rows 1 and NULL.
  b.Subqueries[u"one"] = {nxtInt32, {Variant(1), Variant::null()}};
  const char16_t* texts[] = {
      u"a = 1 OR NOT b <> 2 AND d >= 1.5",
      u"(a + 1) * 2 < b",
      u"a > ALL (SELECT v FROM one)",
      u"a = ANY (SELECT v FROM one)",
      u"a BETWEEN 1 AND 3",
      u"a NOT BETWEEN b AND 3",
      u"flag IS NOT TRUE",
      u"a IS NULL",
      u"s IS UNKNOWN",
      u"a IN (1, 2, b)",
      u"a NOT IN (SELECT v FROM one)",
      u"EXISTS (SELECT v FROM one)",
      u"UNIQUE (SELECT v FROM one)",
      u"a MATCH UNIQUE FULL (SELECT v FROM one)",
      u"a MATCH PARTIAL (SELECT v FROM one)",
      u"s % 'a' AND s %% 'b'",
  };
  for (const char16_t* text : texts) {
    TnxSqlCondExp* c = Cond(text);
    ASSERT_NE(c, nullptr) << sqltest::u8(text);
    // Each text is saved and loaded, and also cloned. All copies must compare equal both ways and
    // print the same text.
    TnxSqlNode* loaded = sqltest::loadedNode(sqltest::savedNode(c), trees.back().Root.get());
    trees.back().Root->Kids.push_back(loaded);
    EXPECT_TRUE(loaded->Equals(c)) << sqltest::u8(text);
    EXPECT_TRUE(c->Equals(loaded)) << sqltest::u8(text);
    EXPECT_EQ(sqltest::u8(loaded->ToString()), sqltest::u8(c->ToString()));
    TnxSqlNode* copy = c->Clone(trees.back().Root.get());
    trees.back().Root->Kids.push_back(copy);
    EXPECT_TRUE(copy->Equals(c)) << sqltest::u8(text);
  }
  // Equals sees every difference that is stored.
  const std::pair<const char16_t*, const char16_t*> different[] = {
      {u"a = 1", u"a <> 1"},
      {u"a = 1", u"NOT a = 1"},
      {u"a BETWEEN 1 AND 3", u"a NOT BETWEEN 1 AND 3"},
      {u"a IS NULL", u"a IS NOT NULL"},
      {u"flag IS TRUE", u"flag IS FALSE"},
      {u"a IN (1, 2)", u"a NOT IN (1, 2)"},
      {u"a > ALL (SELECT v FROM one)", u"a > ANY (SELECT v FROM one)"},
      {u"a MATCH (SELECT v FROM one)", u"a MATCH UNIQUE (SELECT v FROM one)"},
      {u"a = 1 AND b = 1", u"a = 1 OR b = 1"},
  };
  // Each pair differs in one stored flag or operator, so Equals must return false.
  for (const auto& [x, y] : different) EXPECT_FALSE(Cond(x)->Equals(Cond(y))) << sqltest::u8(x);
}

TEST_F(CondTest, ACorruptStreamIsRefused) {
  TnxSqlCondExp* c = Cond(u"a = 1");
  std::vector<std::uint8_t> bytes = sqltest::savedNode(c);
  // A term count far beyond the bytes that follow.
  const std::size_t countAt = bytes.size() - sqltest::savedNode(c->GetCondTerm(0)).size() - 4;
  // 0x7F in the high byte makes the count at least 0x7F000000, while only one term's bytes follow.
  bytes[countAt + 3] = 0x7F;
  // Loading must throw; the lambda frees the node if a load succeeds.
  EXPECT_NE(Failure([&] { platform::TObject::free(sqltest::loadedNode(bytes, trees.back().Root.get())); }), "");
}

}  // namespace

namespace {

// A predicate that is its own full-text predicate, to place CONTAINS.
class FakeContains : public TnxSqlCP {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCP::TnxSqlCP;
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  void Clear() override {}
  bool DependsOn(TnxSqlContext*, TnxSqlTableProxy*) override { return false; }
  nxString GetTitle(bool) override { return u"CONTAINS"; }
  // The value is always True, and every other answer of the stub is fixed.
  void GetValue(TnxSqlContext*, Variant& Value) override { Value = Variant(true); }
  bool IsCorrelatedSubquery(TnxSqlContext*) override { return false; }
  bool IsDeterministic(TnxSqlContext*, bool) override { return true; }
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool RefersToContextVars(TnxSqlContext*) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Validate(TnxSqlContext*) override {}
  // Returns itself, so the condition tree's CONTAINS search finds this stub wherever it is placed.
  TnxSqlNode* GetContainsPrimary() override { return this; }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override { return platform::create<FakeContains>(AParent); }
  // Any FakeContains equals any other, since it stores nothing.
  bool Equals(const TnxSqlNode* ANode) const override { return ANode && ANode->is<FakeContains>(); }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u"CONTAINS(x, 'y')"; }
  // Visits only itself, because it has no children.
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool) override {
    Callback(this, UserData);
  }
};
NX_SQL_NODE_CLASS_IMPL(FakeContains, TnxSqlCP)

// Replaces the predicate of factor (aTerm, aFactor) by a CONTAINS.
void placeContains(TnxSqlCondExp* c, std::int32_t aTerm, std::int32_t aFactor) {
  // The new predicate is created with the factor as parent and put in place of the factor's
  // existing one.
  TnxSqlCondFactor* f = c->GetCondTerm(aTerm)->GetCondFactor(aFactor);
  f->SetCondPrimary(platform::create<FakeContains>(f));
}

TEST_F(CondTest, ContainsMayStandOnceInAnAndWithoutNot) {
  // One CONTAINS in an AND, not negated, is found; with none, the result is null.
  TnxSqlCondExp* alone = Cond(u"a = 1 AND b = 1");
  placeContains(alone, 0, 1);
  EXPECT_NE(alone->GetContainsPrimary(), nullptr);
  EXPECT_EQ(Cond(u"a = 1 OR b = 1")->GetContainsPrimary(), nullptr);

  TnxSqlCondExp* ored = Cond(u"a = 1 OR b = 1");
  // Placed as the only factor of the second OR term.
  placeContains(ored, 1, 0);
  EXPECT_EQ(Failure([&] { ored->GetContainsPrimary(); }),
            "Combining the result of a CONTAINS phrases using OR is currently not supported");
  TnxSqlCondExp* twice = Cond(u"a = 1 AND b = 1");
  placeContains(twice, 0, 0);
  placeContains(twice, 0, 1);
  EXPECT_EQ(Failure([&] { twice->GetContainsPrimary(); }),
            "Multiple CONTAINS phrases in a single table expression are currently not supported");
  TnxSqlCondExp* negated = Cond(u"NOT a = 1");
  placeContains(negated, 0, 0);
  EXPECT_EQ(Failure([&] { negated->GetContainsPrimary(); }),
            "Negating the result of a CONTAINS phrases is currently not supported");
}

}  // namespace
