// The planner's questions on conditions: key relations of one table and
// join relations, asked of the factor as the planner does.
#include <gtest/gtest.h>

#include <string>

#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;

class RelationTest : public CondTest {
 protected:
  // "field op arg [null]" or "none".
  std::string Relation(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    if (!c) return "<no tree>";
    TnxSqlCondFactor* f = c->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* field = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = false, nullTest = false;
    if (!f->IsRelationTo(ctx.get(), table, field, op, arg, sameCase, nullTest, true)) {
      EXPECT_EQ(arg, nullptr) << sqltest::u8(nxString(aText));
      return "none";
    }
    std::string a = arg ? sqltest::u8(arg->ToString()) : "<nil>";
    while (!a.empty() && a.front() == ' ') a.erase(0, 1);
    std::string r = sqltest::u8(field->Name()) + " " + sqltest::u8(nxSqlRelOpText(op)) + " " + a;
    if (nullTest) r += " [null]";
    return r;
  }
};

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
      {u"a IS NULL", "a = NULL [null]"},
      {u"a IS NOT NULL", "a <> NULL [null]"},
      {u"NOT a IS NULL", "a <> NULL [null]"},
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
  };
  b.Subqueries[u"q"] = sqltest::TFakeColumn{nxtInt32, {platform::Variant(1)}};
  for (const Case& c : cases) {
    std::string got = Relation(c.Text);
    // Texts of operators and arguments as the nodes write them.
    EXPECT_EQ(got, c.Expected) << sqltest::u8(nxString(c.Text));
  }
}

TEST_F(RelationTest, JoinRelationsInEitherOrder) {
  Build(u"u", nxtest::proxyDictionary({{u"x", nxtInt32}}));
  TnxSqlTableProxy* u = Open(u"u");
  ASSERT_NE(u, nullptr);
  b.Fields[u"x"] = u->FieldNC(0);
  struct Case {
    std::u16string_view Text;
    bool Expected;
  };
  const Case cases[] = {{u"a = x", true}, {u"x = a", true}, {u"a < x", false}, {u"a = b", false}, {u"NOT a = x", false}};
  for (const Case& c : cases) {
    TnxSqlCondFactor* f = Cond(c.Text)->GetCondTerm(0)->GetCondFactor(0);
    TnxSqlFieldProxy* c1 = nullptr;
    TnxSqlFieldProxy* c2 = nullptr;
    EXPECT_EQ(f->IsSimpleRelationBetween(ctx.get(), table, u, c1, c2), c.Expected) << sqltest::u8(nxString(c.Text));
    if (c.Expected) {
      EXPECT_EQ(c1, table->FieldNC(0));
      EXPECT_EQ(c2, u->FieldNC(0));
      EXPECT_TRUE(f->IsSimpleRelationBetween(ctx.get(), u, table, c1, c2));
      EXPECT_EQ(c1, u->FieldNC(0));
    }
  }
}

}  // namespace
