// The planner's questions on conditions: key relations of one table and
// join relations, asked of the factor as the planner does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;

// RelationTest asks the first factor of a condition the planner's key-relation question on the
// fixture's table and turns the answer into one comparable string, so a case table can list
// expected relations as text.
class RelationTest : public CondTest {
 protected:
  // "field op arg [null]" or "none".
  std::string Relation(std::u16string_view aText) {
    // A condition that builds no tree gives "<no tree>", so it shows up as a mismatch against the
    // expected text instead of a null dereference below.
    TnxSqlCondExp* c = Cond(aText);
    if (!c) return "<no tree>";
    // Only factor 0 of term 0 is asked, so every case text is one factor; a leading NOT belongs to
    // that factor and is folded into the operator, as "NOT a > 5" gives "a <= 5".
    TnxSqlCondFactor* f = c->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    // A refusal must leave the argument null, which the check below enforces; field and operator
    // are not examined on refusal.
    if (!f->IsRelationTo(ctx.get(), table, field, op, arg, sameCase, nullTest, true)) {
      EXPECT_EQ(arg, nullptr) << sqltest::u8(nxString(aText));
      return "none";
    }
    // A successful answer may still carry no argument, printed as "<nil>"; leading spaces of the
    // node's text are dropped so expected texts start at the value.
    std::string a = arg ? sqltest::u8(arg->ToString()) : "<nil>";
    while (!a.empty() && a.front() == ' ') a.erase(0, 1);
    // The field is always written on the left, so a reversed comparison comes out mirrored: "5 >
    // a" gives field a, operator "<", argument "5", that is "a < 5".
    std::string r = sqltest::u8(field->Name()) + " " + sqltest::u8(nxSqlRelOpText(op)) + " " + a;
    // The null-test flag marks the IS NULL forms, whose argument prints as UNKNOWN, as in "a =
    // UNKNOWN [null]".
    if (nullTest) r += " [null]";
    return r;
  }
};

// Each case pairs a one-factor condition with the normalised relation or "none"; relations need a
// column of the table on one side and an argument that does not read the same table.
TEST_F(RelationTest, KeyRelationsOfOneTable) {
  struct Case {
    std::u16string_view Text;
    const char* Expected;
  };
  const Case cases[] = {
      {u"a > 5", "a > 5"},
      {u"5 > a", "a < 5"},
      {u"NOT a > 5", "a <= 5"},
      {u"a = n", "a = n"},
      {u"a = b + 1", "none"},  // the argument depends on the table
      {u"a = a", "none"},
      {u"a IS NULL", "a = UNKNOWN [null]"},
      {u"a IS NOT NULL", "a <> UNKNOWN [null]"},
      {u"NOT a IS NULL", "a <> UNKNOWN [null]"},
      {u"flag IS TRUE", "flag = TRUE"},
      {u"flag IS FALSE", "flag = FALSE"},
      {u"flag IS UNKNOWN", "none"},
      // These accept NULL rows, which no range of flag = ... reads.
      {u"flag IS NOT TRUE", "none"},
      {u"flag IS NOT FALSE", "none"},
      {u"NOT flag IS TRUE", "none"},
      {u"NOT flag IS FALSE", "none"},
      {u"a IN (1, 2)", "a IN 1,  2"},
      {u"a NOT IN (1, 2)", "none"},
      {u"a > ALL (SELECT v FROM q)", "none"},
      {u"a IN (SELECT v FROM q)", "a IN SELECT v FROM q"},
      {u"n = 1", "none"},
      // A constant prefix offers a begins-with range; a leading wildcard none.
      {u"s LIKE 'ab%'", "s % 'ab'"},
      {u"s LIKE '%ab'", "none"},
  };
  // q resolves to a fake one-column Int32 sub-query holding 1, so the IN and ALL sub-query cases
  // can be built.
  b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {platform::Variant(1)}};
  for (const Case& c : cases) {
    std::string got = Relation(c.Text);
    // Texts of operators and arguments as the nodes write them.
    EXPECT_EQ(got, c.Expected) << sqltest::u8(nxString(c.Text));
  }
}

// A row range planned from one question keeps reading the argument while
// the planner asks again: the IS argument is one expression for good.
TEST_F(RelationTest, IsArgumentOutlivesTheNextQuestion) {
  // Each text is asked twice on the same factor; a range built from the first answer must still
  // find the same, unchanged argument after the second.
  for (std::u16string_view text : {u"a IS NULL", u"a IS NOT NULL", u"flag IS TRUE"}) {
    TnxSqlCondExp* c = Cond(text);
    ASSERT_NE(c, nullptr);
    TnxSqlCondFactor* f = c->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* first = nullptr;
    TnxSqlNode* second = nullptr;
    bool sameCase = false, nullTest = false;
    ASSERT_TRUE(f->IsRelationTo(ctx.get(), table, field, op, first, sameCase, nullTest, true));
    const std::string firstText = sqltest::u8(first->ToString());
    // The second call overwrites field and operator with the same values; what matters is that the
    // argument pointer is the first one again.
    ASSERT_TRUE(f->IsRelationTo(ctx.get(), table, field, op, second, sameCase, nullTest, true));
    // Pointer equality shows the IS argument is not made anew for each question.
    EXPECT_EQ(second, first) << sqltest::u8(nxString(text));
    // The first argument's text is compared after the second question, so a node altered or
    // replaced in place would fail here.
    EXPECT_EQ(sqltest::u8(first->ToString()), firstText);
  }
}

TEST_F(RelationTest, JoinRelationsInEitherOrder) {
  // A second table u with one Int32 column x is built and its field registered under the name x,
  // so conditions can relate a column of table to one of u.
  Build(u"u", nxtest::proxyDictionary({{u"x", nxtInt32}}));
  TnxSqlTableProxy* u = Open(u"u");
  ASSERT_NE(u, nullptr);
  b.Fields[u"x"] = u->FieldNC(0);
  struct Case {
    std::u16string_view Text;
    bool Expected;
  };
  // Only an equality between a column of each table answers yes; "a = b" has both sides in table,
  // and a negated equality is refused.
  const Case cases[] = {{u"a = x", true}, {u"x = a", true}, {u"a < x", false}, {u"a = b", false}, {u"NOT a = x", false}};
  for (const Case& c : cases) {
    TnxSqlCondFactor* f = Cond(c.Text)->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* c1 = nullptr;
    TnxSqlFieldProxy* c2 = nullptr;
    // c1 receives the column of the first table passed and c2 that of the second, whatever the
    // written order: "x = a" still gives c1 = a's field.
    EXPECT_EQ(f->IsSimpleRelationBetween(ctx.get(), table, u, c1, c2), c.Expected) << sqltest::u8(nxString(c.Text));
    if (c.Expected) {
      EXPECT_EQ(c1, table->FieldNC(0));
      EXPECT_EQ(c2, u->FieldNC(0));
      // Passing the tables swapped swaps the outputs, so c1 becomes u's column x.
      EXPECT_TRUE(f->IsSimpleRelationBetween(ctx.get(), u, table, c1, c2));
      EXPECT_EQ(c1, u->FieldNC(0));
    }
  }
}

}  // namespace

namespace {

// The table overload of IsConstantFilterOn answers yes for a column of table against constants,
// including negated, IS NULL and value-list forms, and no for sub-queries and for n, which is not
// a column of table.
TEST_F(RelationTest, ConstantFiltersOnATable) {
  b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {platform::Variant(1)}};
  struct Case {
    std::u16string_view Text;
    bool Expected;
  };
  const Case cases[] = {{u"a = 1", true},          {u"1 < a", true},        {u"NOT a = 1", true},
                        {u"a IS NULL", true},      {u"a IN (1, 2)", true},  {u"a IN (SELECT v FROM q)", false},
                        {u"a > ALL (SELECT v FROM q)", false}, {u"n = 1", false}};
  for (const Case& c : cases) {
    TnxSqlCondFactor* f = Cond(c.Text)->GetCondTerm(0)->GetCondFactor(0);
    EXPECT_EQ(f->IsConstantFilterOn(ctx.get(), table), c.Expected) << sqltest::u8(nxString(c.Text));
  }
}

// Questions on written names: qualified columns of the real column factor.
class RelationNameTest : public RelationTest {
 protected:
  // Every RelationNameTest case can refer to the fake sub-query q without registering it itself.
  void SetUp() override {
    RelationTest::SetUp();
    b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {platform::Variant(1)}};
  }
  TnxSqlCondFactor* Factor(std::u16string_view aText) { return Cond(aText)->GetCondTerm(0)->GetCondFactor(0); }
};

// These questions go by written qualifiers, not bound fields: an unqualified "a = 5" answers no to
// all three, and the qualifier matches without regard to case, as "T1.a" shows.
TEST_F(RelationNameTest, FiltersByTableName) {
  struct Case {
    std::u16string_view Text;
    bool Constant, NonNull, OnlyTo;  // for the table t1
  };
  const Case cases[] = {
      {u"t1.a = 5", true, true, true},
      {u"5 = T1.a", true, true, true},
      {u"t1.a = t2.b", false, true, false},
      {u"t2.b = t1.a", false, true, false},
      {u"t1.a = t1.b + 1", false, true, true},
      {u"a = 5", false, false, false},
      {u"t2.a = 5", false, false, false},
      {u"t1.a IN (1, 2)", false, false, true},
      {u"t1.a NOT IN (1, 2)", false, false, false},
      {u"t1.a > ALL (SELECT v FROM q)", false, false, true},
  };
  for (const Case& c : cases) {
    TnxSqlCondFactor* f = Factor(c.Text);
    EXPECT_EQ(f->IsConstantFilterOn(nxString(u"t1")), c.Constant) << sqltest::u8(nxString(c.Text));
    // A non-null filter holds for comparisons with a t1 column even against another table's
    // column, but not for IN lists.
    EXPECT_EQ(f->IsNonNullFilterOn(u"t1"), c.NonNull) << sqltest::u8(nxString(c.Text));
    // Relation-only-to accepts factors whose columns are all qualified t1, such as "t1.a = t1.b +
    // 1", and rejects any other qualifier or a NOT IN list.
    EXPECT_EQ(f->IsRelationOnlyTo(u"t1"), c.OnlyTo) << sqltest::u8(nxString(c.Text));
  }
}

TEST_F(RelationNameTest, TermsCollectTheirOneSidedFactorsAndFilters) {
  // One term of four factors: two touch only t1, one only t2, and one joins t1 with t2.
  TnxSqlCondExp* c = Cond(u"t1.a = 5 AND t2.b = 1 AND t1.c = t2.d AND t1.e > t1.f + 2");
  TnxSqlCondTerm* t = c->GetCondTerm(0);
  std::vector<TnxSqlCondFactor*> list;
  // The one-sided factors of t1 are factors 0 and 3; the latter counts although its right side
  // reads the row, because it reads only t1.
  EXPECT_TRUE(c->GetOneSidedFactors(u"t1", list));
  EXPECT_EQ(list, (std::vector<TnxSqlCondFactor*>{t->GetCondFactor(0), t->GetCondFactor(3)}));
  std::vector<TnxSqlCondFactor*> filters;
  // Filters on t2 are only the constant factor 1; the join factor 2 is left out.
  EXPECT_TRUE(t->HasFiltersOn(u"t2", filters));
  EXPECT_EQ(filters, (std::vector<TnxSqlCondFactor*>{t->GetCondFactor(1)}));
  std::vector<TnxSqlCondFactor*> none;
  EXPECT_FALSE(t->HasFiltersOn(u"t3", none));
  // With no match both questions answer false and add nothing to the list.
  EXPECT_FALSE(c->GetOneSidedFactors(u"t3", none));
  EXPECT_TRUE(none.empty());
}

TEST_F(RelationNameTest, Correlations) {
  TnxSqlCondExp* c = Cond(u"t1.a = t2.b");
  nxString column = u"A", correlated;
  // The column argument is matched without regard to case and rewritten to the written spelling:
  // "A" comes back as "a", and the other side's column b goes to correlated.
  EXPECT_TRUE(c->IsCorrelationTo(u"T1", column, correlated));
  EXPECT_EQ(column, u"a");
  EXPECT_EQ(correlated, u"b");
  column = u"b";
  // Asked from the t2 side with b, the answer is the t1 column a.
  EXPECT_TRUE(c->IsCorrelationTo(u"t2", column, correlated));
  EXPECT_EQ(correlated, u"a");
  column = u"x";
  EXPECT_FALSE(c->IsCorrelationTo(u"t1", column, correlated));
  TnxSqlCondFactor* f = c->GetCondTerm(0)->GetCondFactor(0);
  // The factor overload wants an equality between the named table and a different one; a
  // same-table equality or a "<" is no correlation.
  EXPECT_TRUE(f->IsCorrelationTo(nxString(u"t2")));
  EXPECT_FALSE(Factor(u"t1.a = t1.b")->IsCorrelationTo(nxString(u"t1")));
  EXPECT_FALSE(Factor(u"t1.a < t2.b")->IsCorrelationTo(nxString(u"t2")));
  // Two OR-terms or two factors: no correlation.
  column = u"a";
  // Correlation needs the whole condition to be one term of one factor.
  EXPECT_FALSE(Cond(u"t1.a = t2.b OR t1.a = t2.c")->IsCorrelationTo(u"t1", column, correlated));
  EXPECT_FALSE(Cond(u"t1.a = t2.b AND t1.a = t2.c")->IsCorrelationTo(u"t1", column, correlated));
}

TEST_F(RelationNameTest, AlterTableRefRenamesTheColumnSide) {
  TnxSqlCondFactor* f = Factor(u"5 < t1.a");
  // AlterTableRef rewrites the qualifier of the column side, after which the factor counts as
  // relating only to t9 and no longer to t1.
  EXPECT_TRUE(f->AlterTableRef(u"t9", u"z"));
  EXPECT_TRUE(f->IsRelationOnlyTo(u"t9"));
  EXPECT_FALSE(f->IsRelationOnlyTo(u"t1"));
  // With no column side, or a quantified sub-query on the right, nothing is rewritten and the
  // answer is false.
  EXPECT_FALSE(Factor(u"5 < 6")->AlterTableRef(u"t9", u"z"));
  EXPECT_FALSE(Factor(u"t1.a > ALL (SELECT v FROM q)")->AlterTableRef(u"t9", u"z"));
}

}  // namespace

namespace {

using sqltest::FakeSubquery;

// The fake sub-query of the IN predicate of aCond's first factor.
FakeSubquery* inSubquery(TnxSqlCondExp* aCond) {
  // Each step yields null when the node is of another kind, so a factor that is no IN with a
  // sub-query gives nullptr instead of a bad cast.
  auto* in = platform::objectAs<TnxSqlCPIn>(aCond->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  auto* sub = in ? platform::objectAs<TnxSqlInSub>(in->InClause()) : nullptr;
  return sub ? platform::objectAs<FakeSubquery>(sub->SubQuery()) : nullptr;
}

// A constant filter on a column of the table, found by the column's written
// name; IS tests are no such filter, though they filter the table.
TEST_F(RelationTest, ConstantFiltersOnAColumnOfATable) {
  // The column overload names the filtered column; unlike the key relation it accepts NOT IN, but
  // refuses IS tests, SIMILAR TO and a list with a non-constant item.
  b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {platform::Variant(1)}};
  struct Case {
    std::u16string_view Text;
    const char* Column;  // nullptr: no filter
  };
  const Case cases[] = {
      {u"a = 1", "a"},
      {u"1 < b", "b"},
      {u"NOT a = 1", "a"},
      {u"a IN (1, 2)", "a"},
      {u"a IN (1, n)", nullptr},  // an item without a constant value
      {u"a NOT IN (1, 2)", "a"},
      {u"a IN (SELECT v FROM q)", nullptr},
      {u"a > ALL (SELECT v FROM q)", nullptr},
      {u"a IS NULL", nullptr},
      {u"s LIKE 'ab%'", "s"},
      {u"s LIKE '%b'", nullptr},
      {u"s SIMILAR TO 'ab'", nullptr},
      {u"n = 1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(nxString(c.Text)));
    TnxSqlCondFactor* f = Cond(c.Text)->GetCondTerm(0)->GetCondFactor(0);
    // The column starts as "unset" and is compared only when a filter is expected.
    nxString column = u"unset";
    const bool filter = f->IsConstantFilterOn(ctx.get(), table, column);
    EXPECT_EQ(filter, c.Column != nullptr);
    if (c.Column) {
      EXPECT_EQ(sqltest::u8(column), c.Column);
    }
  }
}

// An IN sub-query offers a key relation only after it was bound for the
// question and found to give one column; it is unbound again in any case.
TEST_F(RelationTest, InSubqueryIsBoundForTheQuestion) {
  // Each case sets the fake sub-query's column count, dependence and bind failure, then checks the
  // answer and that exactly one prebinding bind in ctx and one unbind took place, even when the
  // question raised.
  b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {platform::Variant(1)}};
  struct Case {
    std::u16string_view Text;
    std::int32_t Columns;
    bool Dependent, BindRaises;
    const char* Expected;  // the relation, "none", or the error
  };
  // A column count other than one raises this error before dependence or NOT is considered, as the
  // cases with 0 and 2 columns show.
  const char* single = "Error in IN clause: Single-column query expected";
  const Case cases[] = {
      {u"a IN (SELECT v FROM q)", 1, false, false, "a IN SELECT v FROM q"},
      {u"a IN (SELECT v FROM q)", 2, false, false, single},
      {u"a IN (SELECT v FROM q)", 0, false, false, single},
      {u"a NOT IN (SELECT v FROM q)", 1, false, false, "none"},
      {u"a NOT IN (SELECT v FROM q)", 2, false, false, single},
      {u"a IN (SELECT v FROM q)", 1, true, false, "none"},
      {u"a IN (SELECT v FROM q)", 2, true, false, single},
      {u"a IN (SELECT v FROM q)", 1, false, true, "bind failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(nxString(c.Text)) + " columns " + std::to_string(c.Columns));
    TnxSqlCondExp* cond = Cond(c.Text);
    FakeSubquery* q = inSubquery(cond);
    ASSERT_NE(q, nullptr);
    q->ResultColumns = c.Columns;
    q->FIsDependent = c.Dependent;
    q->BindRaises = c.BindRaises;
    TnxSqlCondFactor* f = cond->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false, answer = false;
    // Counters are read before the question, so the checks below count only its own bind and
    // unbind.
    const std::int32_t binds = q->Binds, unbinds = q->Unbinds;
    // Failure returns the message of a raised exception, empty when nothing was raised, so outcome
    // is either that message or the relation text.
    const std::string raised =
        Failure([&] { answer = f->IsRelationTo(ctx.get(), table, field, op, arg, sameCase, nullTest, true); });
    std::string outcome = raised;
    if (raised.empty()) {
      outcome = answer ? sqltest::u8(field->Name()) + " " + sqltest::u8(nxSqlRelOpText(op)) + " " +
                             sqltest::u8(arg->ToString())
                       : "none";
    }
    EXPECT_EQ(outcome, c.Expected);
    // A yes hands back the sub-query node itself as the argument; a no or a raise leaves it null.
    EXPECT_EQ(arg, answer ? static_cast<TnxSqlNode*>(q) : nullptr);
    EXPECT_EQ(q->Binds, binds + 1);
    EXPECT_TRUE(q->LastPrebinding);
    EXPECT_EQ(q->LastBindContext, ctx.get());
    EXPECT_EQ(q->Unbinds, unbinds + 1);
  }
}

}  // namespace

// A comparison whose column-filter question raises.
class TnxTestRaisingCompare : public TnxSqlCPSimple {
  // TnxTestRaisingCompare throws from the column-filter question, to check that a factor holding
  // it answers false instead of passing the exception on.
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCPSimple::TnxSqlCPSimple;
  bool IsConstantFilterOn(TnxSqlContext*, TnxSqlTableProxy*, nxString&) override {
    throw EnxInternalSQLException(u"cannot tell");
  }
};
// Registers the class so the tree code can create it and cast to it.
NX_SQL_NODE_CLASS_IMPL(TnxTestRaisingCompare, TnxSqlCPSimple)

namespace {

// The written qualifier decides whether a column belongs to the table: none,
// the alias, or the name of a table without alias.
TEST_F(RelationNameTest, ConstantFiltersOnAColumnByItsWrittenName) {
  struct Case {
    std::u16string_view Text;
    const char16_t* Alias;
    const char* Column;  // nullptr: no filter
  };
  const Case cases[] = {
      {u"t.a = 5", u"", "a"},
      {u"T.a = 5", u"", "a"},
      {u"a = 5", u"", "a"},
      {u"5 >= t.b", u"", "b"},
      {u"t.a = ?", u"", "a"},
      {u"t.a = 5 + 1", u"", "a"},
      {u"t2.a = 5", u"", nullptr},
      {u"t.nosuch = 5", u"", nullptr},
      {u"t.a = t.b", u"", nullptr},  // the other side varies per row
      {u"x.a = 5", u"x", "a"},
      {u"t.a = 5", u"x", nullptr},
      {u"a = 5", u"x", "a"},
      {u"5 = X.s", u"x", "s"},
      {u"t.s LIKE 'ab%'", u"", "s"},
      {u"t2.s LIKE 'ab%'", u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(nxString(c.Text)) + " alias " + sqltest::u8(nxString(c.Alias)));
    // The alias is set per case and cleared after the loop, so later factors see the table without
    // alias again.
    table->SetAlias(c.Alias);
    nxString column;
    const bool filter = Factor(c.Text)->IsConstantFilterOn(ctx.get(), table, column);
    EXPECT_EQ(filter, c.Column != nullptr);
    if (c.Column) {
      EXPECT_EQ(sqltest::u8(column), c.Column);
    }
  }
  table->SetAlias(u"");

  TnxSqlCondFactor* f = Factor(u"t.a = 5");
  // Replacing the primary makes the column question throw; the factor's answer must then be false,
  // not an exception.
  f->SetCondPrimary(platform::create<TnxTestRaisingCompare>(f));
  nxString column;
  EXPECT_FALSE(f->IsConstantFilterOn(ctx.get(), table, column));
}

// Correlated IN of the master table t1: what the rewrite into a join needs,
// from the sub-query's FROM item and its WHERE or its one selected column.
TEST_F(RelationNameTest, CorrelatedInClauses) {
  // Each case fills the IN sub-query's FROM, WHERE and select list; Expected writes master column,
  // database, table and correlated column joined by "|", or "" for no correlated IN, and InFactor
  // picks the factor holding the IN.
  struct Case {
    std::u16string_view Text;
    const char16_t* MasterDatabase;
    std::vector<FakeSubquery::TFromItem> From;
    const char16_t* Where;                       // nullptr: none
    std::vector<std::u16string_view> Selection;  // the select list
    const char* Expected;  // "master column|database|table|correlated column", "" for none
    std::int32_t InFactor = 0;
  };
  // A single FROM item with no database, naming table q.
  const std::vector<FakeSubquery::TFromItem> q = {{u"", u"q"}};
  const Case cases[] = {
      {u"t1.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {u"v"}, "a||q|v"},
      {u"t1.A IN (SELECT v FROM q)", u"", q, u"q.v = T1.a", {u"v"}, "a||q|v"},
      {u"a IN (SELECT v FROM q)", u"", {{u"d2", u"q"}}, u"t1.a = q.v", {u"v"}, "a|d2|q|v"},
      {u"t1.a IN (SELECT v FROM q)", u"", q, u"q.v = 5", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", q, u"t1.b = q.v", {}, ""},
      // With WHERE the sub-query must select the correlated column itself:
      // b.y IN (... WHERE b.id = x) tests y, not id.
      {u"t1.a IN (SELECT w FROM q)", u"", q, u"t1.a = q.v", {u"q.w"}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v AND q.w = 1", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", q, nullptr, {u"q.v"}, "a||q|v"},
      {u"t1.a IN (SELECT v FROM q)", u"", q, nullptr, {u"v"}, "a||q|v"},
      {u"t1.a IN (SELECT v FROM q)", u"", q, nullptr, {u"q.v + 1"}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", q, nullptr, {u"q.v", u"q.w"}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", q, nullptr, {}, ""},
      {u"t2.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {}, ""},
      {u"NOT t1.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {}, ""},
      // NOT IN is answered; the rewrite looks at the list's NOT itself.
      {u"t1.a NOT IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {u"v"}, "a||q|v"},
      {u"t1.a IN (1, 2)", u"", q, u"t1.a = q.v", {}, ""},
      {u"t1.a + 1 IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", {{u"", u"q"}, {u"", u"r"}}, u"t1.a = q.v", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", {{u"", u""}}, u"t1.a = q.v", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"", {{u"", u""}}, nullptr, {u"q.v"}, ""},
      {u"d1.t1.a IN (SELECT v FROM q)", u"D1", q, u"t1.a = q.v", {u"v"}, "a||q|v"},
      {u"d1.t1.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {}, ""},
      {u"t1.a IN (SELECT v FROM q)", u"d1", q, u"t1.a = q.v", {}, ""},
      {u"t1.b = 1 AND t1.a IN (SELECT v FROM q)", u"", q, u"t1.a = q.v", {u"v"}, "a||q|v", 1},
      {u"t1.a IN (SELECT v FROM q) OR t1.b = 1", u"", q, u"t1.a = q.v", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sqltest::u8(nxString(c.Text)) + " WHERE " + (c.Where ? sqltest::u8(nxString(c.Where)) : "-"));
    TnxSqlCondExp* cond = Cond(c.Text);
    TnxSqlCondFactor* in = cond->GetCondTerm(0)->GetCondFactor(c.InFactor);
    auto* cp = platform::objectAs<TnxSqlCPIn>(in->CondPrimary());
    auto* sub = cp ? platform::objectAs<TnxSqlInSub>(cp->InClause()) : nullptr;
    // The fake is filled only when the factor is an IN with a sub-query; other cases are asked as
    // written.
    if (auto* fake = sub ? platform::objectAs<FakeSubquery>(sub->SubQuery()) : nullptr) {
      fake->From = c.From;
      fake->Where = c.Where ? Cond(c.Where) : nullptr;
      for (std::u16string_view s : c.Selection) {
        // Selection trees are kept in trees so they outlive the case, since the fake holds only
        // pointers to them.
        trees.push_back(b.Build(s, "SimpleExpression"));
        fake->Selection.push_back(trees.back().As<TnxSqlSimpleExpression>());
      }
    }
    TnxSqlCondFactor* factor = nullptr;
    // Outputs start as "?" and are compared only when a correlation is found.
    nxString master = u"?", database = u"?", fromTable = u"?", correlated = u"?";
    // The master table is passed as "T1"; the cases write t1, so the match ignores case, and
    // MasterDatabase must match a written database qualifier such as "d1." in the same way.
    const bool found =
        cond->ContainsCorrelatedInClause(c.MasterDatabase, u"T1", factor, master, database, fromTable, correlated);
    EXPECT_EQ(found, *c.Expected != 0);
    if (found) {
      EXPECT_EQ(sqltest::u8(master) + "|" + sqltest::u8(database) + "|" + sqltest::u8(fromTable) + "|" +
                    sqltest::u8(correlated),
                c.Expected);
      // The factor returned is the IN factor itself, e.g. factor 1 in "t1.b = 1 AND t1.a IN
      // (...)".
      EXPECT_EQ(factor, in);
    }
  }
}

}  // namespace
