// The value-expression builder: conditions, predicates, expressions,
// factors, literals, aggregates and the syntax functions compiled from SQL
// text through the real tree builder; the build-time refusals; parameter
// markers numbered once in text order; and a corpus whose trees agree in
// text (which parses back to an equal tree), node stream, Equals and Clone.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLBuild.h"
#include "nxSQLLibrary.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExpAggregate.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpContains.h"
#include "nxsqlCondExpDate.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpInterval.h"
#include "nxsqlCondExpLike.h"
#include "nxsqlCondExpLiteral.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlCondExpString.h"
#include "nxsqlDataManip.h"
#include "nxsqlTableExp.h"

namespace {

using sqltest::u8;

// A tree compiled from one rule; it keeps its text and tokens alive.
struct Built {
  // Held through unique_ptr so the characters handed to the tokenizer keep their address when a
  // Built is moved, for example when the fixture's vector grows.
  std::unique_ptr<std::u16string> text;
  TTokenListPtr tokens;
  // Filled only on the rule path; it stays empty when the whole text is compiled into block.
  TnxOwned<sqltest::TnxTestExprRoot> root;
  TnxSqlNode* node = nullptr;  // a kid of root
  // Filled only when the rule is empty; node and root stay unset then.
  TnxOwned<TnxSqlBlock> block;
};

// Compiles aText in one of two ways. With an empty rule it parses the whole text as statements and
// compiles them into b.block. Otherwise it parses only the named grammar rule and builds that one
// node under a fresh test root. A tokenizing or syntax failure throws EnxInternalSQLException, so
// callers get either a finished Built or an exception.
Built buildText(std::u16string_view aText, std::string_view aRule) {
  Built b;
  b.text = std::make_unique<std::u16string>(aText);
  TnxOwned<TnxSQLTokenizer> tok(platform::create<TnxSQLTokenizer>());
  // The tokenizer is given the text's pointer and length, and its tokens go into b.tokens, which
  // the parser below reads.
  if (!tok->Tokenize(b.text->data(), std::int32_t(b.text->size()), false, false, b.tokens))
    throw EnxInternalSQLException(u"Invalid token");
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(b.tokens.get()));
  if (aRule.empty()) {
    if (!parser->Parse()) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, true));
    b.block = nxSqlCompile(*parser);
    return b;
  }
  if (!parser->ParseRule(aRule)) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, true));
  // The test root has no parent and becomes the parent the tree builder hangs the built node
  // under.
  b.root.reset(platform::create<sqltest::TnxTestExprRoot>(nullptr));
  TnxSqlTreeBuilder builder(*parser, b.root.get());
  b.node = builder.BuildNode();
  // The builder can return null; the node is then not added to Kids and b.node stays null, which
  // the helpers pass on to the ASSERT_NE checks in the tests.
  if (b.node) b.root->Kids.push_back(b.node);
  return b;
}

// Returns the error text of any EnxBaseException thrown while building, or "" when the text
// builds, so a table can list expected messages next to accepted texts.
std::string failure(std::u16string_view aText, std::string_view aRule) {
  try {
    buildText(aText, aRule);
  } catch (const EnxBaseException& e) {
    return u8(e.ErrorString());
  }
  return "";
}

class ExprBuildTest : public ::testing::Test {
 protected:
  // The library is initialized once for the whole suite, before any test builds a tree, and
  // finalized after the last one.
  static void SetUpTestSuite() { nxSQLLibraryInitialize(); }
  static void TearDownTestSuite() { nxSQLLibraryFinalize(); }

  // The Built is kept in built, so the returned pointer into its tree stays usable until the test
  // ends.
  TnxSqlCondExp* Cond(std::u16string_view aText) {
    built.push_back(buildText(aText, "CondExp"));
    return platform::objectAs<TnxSqlCondExp>(built.back().node);
  }
  TnxSqlSimpleExpression* Exp(std::u16string_view aText) {
    built.push_back(buildText(aText, "SimpleExpression"));
    return platform::objectAs<TnxSqlSimpleExpression>(built.back().node);
  }
  // The primary of a one-factor condition.
  TnxSqlCP* Primary(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    // Returns null unless there is exactly one OR-term with exactly one factor. For example "a = 1
    // AND b" has one term with two factors and gives null.
    if (!c || c->CondTermCount() != 1 || c->GetCondTerm(0)->CondFactorCount() != 1) return nullptr;
    return c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary();
  }
  // The factor of a one-factor expression.
  TnxSqlFac* Factor(std::u16string_view aText) {
    TnxSqlSimpleExpression* e = Exp(aText);
    // The same narrowing for expressions: "1 + 2" has two terms and gives null, "f(x)" has one
    // term with one factor.
    if (!e || e->TermCount() != 1 || e->Term(0)->FactorCount() != 1) return nullptr;
    return e->Term(0)->Factor(0);
  }
  template <class T>
  T* Func(std::u16string_view aText) {
    // There are two narrowing steps: the factor must be a TnxSqlFacFunc, and its scalar function
    // must be a T. A miss at either step gives null.
    auto* f = platform::objectAs<TnxSqlFacFunc>(Factor(aText));
    return f ? platform::objectAs<T>(f->ScalarFunc()) : nullptr;
  }

  // Owns every tree the test builds, so the raw pointers returned by the helpers above stay valid.
  std::vector<Built> built;
};

TEST_F(ExprBuildTest, RefusalsWhileBuilding) {
  struct Case {
    const char16_t* text;
    const char* error;  // "" when it compiles
  };
  // Positions are 1-based columns of the comparison operator. In "a = NULL" the "=" is column 3;
  // in "x > 1 AND a  <> NULL" the "<>" starts at column 14, after the two spaces. A NULL on the
  // left side of the comparison is accepted.
  const Case cases[] = {
      {u"a = NULL",
       "Comparing against literal NULL is not allowed ( at line 1, pos 3). Use an IS NULL test instead"},
      {u"x > 1 AND a  <> NULL",
       "Comparing against literal NULL is not allowed ( at line 1, pos 14). Use an IS NULL test instead"},
      {u"NULL = a", ""},
      {u"a IS NULL", ""},
      {u"a = (NULL)", ""},  // a parenthesised NULL is no NULL literal of the comparison
      {u"SUM(MAX(x)) > 1", "Aggregate functions may not be nested"},
      {u"AVG(1 + COUNT(*)) > 1", "Aggregate functions may not be nested"},
      {u"COUNT(MAX(x)) > 1", ""},  // COUNT is not checked
      {u"SUM(x * 2 + 1) > 1", ""},  // literals inside an aggregate nest nothing
      {u"MAX(CAST(1 AS INTEGER)) > 1", ""},
      {u":name + 1 > 2", "Invalid factor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    // The whole message is compared, position text included, so a change in wording or column
    // counting shows up here.
    EXPECT_EQ(failure(c.text, "CondExp"), c.error);
  }
}

TEST_F(ExprBuildTest, PredicateKinds) {
  struct Case {
    const char16_t* text;
    std::function<void(TnxSqlCP*)> check;
  };
  // Each case parses a one-factor condition; Primary narrows it to its primary, and the lambda
  // checks the fields that kind of predicate fills.
  const Case cases[] = {
      {u"a % 'abc'",
       [](TnxSqlCP* p) {
         auto* s = platform::objectAs<TnxSqlCPSimple>(p);
         ASSERT_NE(s, nullptr);
         // "%" is a begins-with comparison and keeps its operator token; "%%" below is the negated
         // form.
         EXPECT_EQ(s->RelOp(), roBeginsWith);
         EXPECT_EQ(u8(TokenRecToStr(s->RelOpTok())), "%");
         EXPECT_NE(s->SimpleExp2(), nullptr);
       }},
      {u"a %% 'abc'",
       [](TnxSqlCP* p) { EXPECT_EQ(platform::objectAs<TnxSqlCPSimple>(p)->RelOp(), roDoesNotBeginWith); }},
      {u"a >= 1", [](TnxSqlCP* p) { EXPECT_EQ(platform::objectAs<TnxSqlCPSimple>(p)->RelOp(), roGE); }},
      {u"a <= 1", [](TnxSqlCP* p) { EXPECT_EQ(platform::objectAs<TnxSqlCPSimple>(p)->RelOp(), roLE); }},
      {u"a",
       [](TnxSqlCP* p) {
         auto* s = platform::objectAs<TnxSqlCPSimple>(p);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->RelOp(), roNone);
         // A bare column still builds a simple predicate with roNone, and its expression is
         // re-parented under that predicate.
         EXPECT_EQ(s->SimpleExp1()->Parent(), s);
       }},
      {u"a NOT BETWEEN 1 AND 2",
       [](TnxSqlCP* p) {
         auto* b = platform::objectAs<TnxSqlCPBetween>(p);
         ASSERT_NE(b, nullptr);
         EXPECT_TRUE(b->Negated());
         // The rendered bound starts with a space, the form ToString gives a literal in an
         // expression.
         EXPECT_EQ(u8(b->SimpleHigh()->ToString()), " 2");
         EXPECT_EQ(b->SimpleExp()->Parent(), b);  // the tested value moved under the predicate
       }},
      {u"a LIKE 'x%' ESCAPE '!' IGNORE CASE",
       [](TnxSqlCP* p) {
         auto* l = platform::objectAs<TnxSqlCPLike>(p);
         ASSERT_NE(l, nullptr);
         EXPECT_FALSE(l->Negated());
         EXPECT_TRUE(l->IgnoreCase());
         EXPECT_NE(l->EscapeExp(), nullptr);
       }},
      {u"a NOT SIMILAR TO 'x' IGNORE CASE",
       [](TnxSqlCP* p) {
         auto* s = platform::objectAs<TnxSqlCPSimilar>(p);
         ASSERT_NE(s, nullptr);
         EXPECT_TRUE(s->Negated());
         EXPECT_TRUE(s->IgnoreCase());
       }},
      {u"a NOT IN (1, 2, 3)",
       [](TnxSqlCP* p) {
         auto* in = platform::objectAs<TnxSqlCPIn>(p);
         ASSERT_NE(in, nullptr);
         auto* list = platform::objectAs<TnxSqlInSimple>(in->InClause());
         ASSERT_NE(list, nullptr);
         EXPECT_TRUE(list->Negated());
         EXPECT_EQ(list->SimpleExpList()->Count(), 3);
         EXPECT_EQ(list->Parent(), in);
       }},
      {u"a IN (SELECT b FROM t)",
       [](TnxSqlCP* p) {
         auto* in = platform::objectAs<TnxSqlCPIn>(p);
         ASSERT_NE(in, nullptr);
         auto* sub = platform::objectAs<TnxSqlInSub>(in->InClause());
         ASSERT_NE(sub, nullptr);
         EXPECT_FALSE(sub->Negated());
         EXPECT_TRUE(platform::objectAs<TnxSqlSELECT>(sub->SubQuery()));
       }},
      {u"a IS NOT UNKNOWN",
       [](TnxSqlCP* p) {
         auto* i = platform::objectAs<TnxSqlCPIs>(p);
         ASSERT_NE(i, nullptr);
         EXPECT_TRUE(i->UnaryNot());
         EXPECT_EQ(i->IsOp(), ioUnknown);
       }},
      {u"a IS TRUE", [](TnxSqlCP* p) { EXPECT_EQ(platform::objectAs<TnxSqlCPIs>(p)->IsOp(), ioTrue); }},
      {u"a MATCH UNIQUE FULL (SELECT b FROM t)",
       [](TnxSqlCP* p) {
         auto* m = platform::objectAs<TnxSqlCPMatch>(p);
         ASSERT_NE(m, nullptr);
         EXPECT_TRUE(m->Unique());
         EXPECT_EQ(m->Option(), moFull);
         EXPECT_NE(m->SubQuery(), nullptr);
       }},
      {u"a MATCH SIMPLE (SELECT b FROM t)",
       [](TnxSqlCP* p) {
         auto* m = platform::objectAs<TnxSqlCPMatch>(p);
         ASSERT_NE(m, nullptr);
         EXPECT_FALSE(m->Unique());
         EXPECT_EQ(m->Option(), moUnspec);
       }},
      {u"a > SOME (SELECT b FROM t)",
       [](TnxSqlCP* p) {
         auto* s = platform::objectAs<TnxSqlCPSimple>(p);
         ASSERT_NE(s, nullptr);
         ASSERT_NE(s->AllOrAnyClause(), nullptr);
         EXPECT_FALSE(s->AllOrAnyClause()->All());
         // With SOME or ALL the right side is held by AllOrAnyClause and SimpleExp2 stays null;
         // SOME gives All() false.
         EXPECT_EQ(s->SimpleExp2(), nullptr);
       }},
      {u"a = ALL (SELECT b FROM t)",
       [](TnxSqlCP* p) { EXPECT_TRUE(platform::objectAs<TnxSqlCPSimple>(p)->AllOrAnyClause()->All()); }},
      {u"EXISTS (SELECT b FROM t)", [](TnxSqlCP* p) { EXPECT_TRUE(platform::objectAs<TnxSqlCPExists>(p)); }},
      {u"UNIQUE (SELECT b FROM t)",
       [](TnxSqlCP* p) {
         auto* u = platform::objectAs<TnxSqlCPUnique>(p);
         ASSERT_NE(u, nullptr);
         EXPECT_TRUE(platform::objectAs<TnxSqlTableExp>(u->SubQuery()));
       }},
      {u"CONTAINS(ix, 'a' AND NOT STARTS WITH 'b' OR 'c')",
       [](TnxSqlCP* p) {
         auto* c = platform::objectAs<TnxSqlCPContains>(p);
         ASSERT_NE(c, nullptr);
         // The first argument of CONTAINS is kept as the index name; the search text after it is
         // not inspected here.
         EXPECT_EQ(u8(c->IndexNameStr()), "ix");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    TnxSqlCP* p = Primary(c.text);
    ASSERT_NE(p, nullptr);
    // An ASSERT inside a check lambda only returns from that lambda, so the loop still runs the
    // remaining cases.
    c.check(p);
  }
}

TEST_F(ExprBuildTest, ConditionStructure) {
  // OR splits the text into two terms, "NOT a = 1 AND b" and "c"; AND splits the first term into
  // two factors, and NOT sets UnaryNot on the first factor only.
  TnxSqlCondExp* c = Cond(u"NOT a = 1 AND b OR c");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->CondTermCount(), 2);
  ASSERT_EQ(c->GetCondTerm(0)->CondFactorCount(), 2);
  TnxSqlCondFactor* first = c->GetCondTerm(0)->GetCondFactor(0);
  EXPECT_TRUE(first->UnaryNot());
  EXPECT_FALSE(c->GetCondTerm(0)->GetCondFactor(1)->UnaryNot());
  // The location is the token before the construct: none at the start, "AND" before b.
  EXPECT_EQ(first->Location(), nullptr);
  EXPECT_EQ(u8(TokenRecToStr(c->GetCondTerm(0)->GetCondFactor(1)->Location())), "AND");
  EXPECT_EQ(u8(TokenRecToStr(c->GetCondTerm(1)->Location())), "OR");
}

TEST_F(ExprBuildTest, ExpressionShapes) {
  // Multiplication groups under the second term: the terms are "1" and "+ 2 * 3". The first term
  // gets aoPlus with no token, because nothing was written before it.
  TnxSqlSimpleExpression* e = Exp(u"1 + 2 * 3");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->TermCount(), 2);
  EXPECT_EQ(e->Term(0)->AddOp(), aoPlus);
  EXPECT_EQ(e->Term(0)->AddOpTok(), nullptr);
  EXPECT_EQ(e->Term(1)->AddOp(), aoPlus);
  EXPECT_EQ(u8(TokenRecToStr(e->Term(1)->AddOpTok())), "+");
  ASSERT_EQ(e->Term(1)->FactorCount(), 2);
  EXPECT_EQ(e->Term(1)->Factor(0)->MulOpTok(), nullptr);
  EXPECT_EQ(e->Term(1)->Factor(1)->MulOp(), moMul);
  EXPECT_EQ(u8(TokenRecToStr(e->Term(1)->Factor(1)->MulOpTok())), "*");

  // "||" splits terms like "-", while "/" splits factors, giving the three terms a, - b and || c /
  // d.
  e = Exp(u"a - b || c / d");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->TermCount(), 3);
  EXPECT_EQ(e->Term(1)->AddOp(), aoMinus);
  EXPECT_EQ(e->Term(2)->AddOp(), aoConcat);
  EXPECT_EQ(e->Term(2)->Factor(1)->MulOp(), moDiv);

  TnxSqlFac* f = Factor(u"-x");
  ASSERT_NE(f, nullptr);
  // A unary minus is a flag on the factor, and the factor stays a column factor.
  EXPECT_TRUE(f->UnaryMinus());
  EXPECT_TRUE(platform::objectAs<TnxSqlFacColumn>(f));
}

TEST_F(ExprBuildTest, ColumnReferences) {
  struct Case {
    const char16_t* text;
    const char* database;
    const char* table;
    const char* field;
    bool wildcard;
    std::int32_t args;  // -1: no argument list
  };
  // A call such as "round(x, 2)" also builds a column factor: the name goes into the field slot
  // and the arguments are counted. "now()" has an empty list (0), while "f" has no list (-1).
  const Case cases[] = {
      {u"f", "", "", "f", false, -1},
      {u"t.f", "", "t", "f", false, -1},
      {u"db.t.f", "db", "t", "f", false, -1},
      {u"t.*", "", "t", "", true, -1},
      {u"\"My Table\".f", "", "My Table", "f", false, -1},
      {u"round(x, 2)", "", "", "round", false, 2},
      {u"now()", "", "", "now", false, 0},
      {u"db.pkg.fn(1)", "db", "pkg", "fn", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    auto* col = platform::objectAs<TnxSqlFacColumn>(Factor(c.text));
    ASSERT_NE(col, nullptr);
    TnxSqlFieldRef* ref = col->FieldRef();
    EXPECT_EQ(u8(ref->DatabaseNameStr()), c.database);
    EXPECT_EQ(u8(ref->TableNameStr()), c.table);
    EXPECT_EQ(u8(ref->FieldNameStr()), c.field);
    // For "t.*" the field text is empty and FieldName() is null; WasWildcard records the star.
    if (!*c.field) {
      EXPECT_EQ(ref->FieldName(), nullptr);
    }
    EXPECT_EQ(ref->WasWildcard(), c.wildcard);
    // HasArgs tells an empty argument list from no list at all.
    EXPECT_EQ(ref->HasArgs(), c.args >= 0);
    if (c.args >= 0) {
      EXPECT_EQ(ref->ArgCount(), c.args);
    }
  }
}

TEST_F(ExprBuildTest, LiteralForms) {
  struct Case {
    const char16_t* text;
    const char* literalClass;
    const char* shown;  // ToString of the literal
  };
  // A null shown skips the text check; two adjacent string parts such as "'a' 'b'" still build one
  // string literal.
  const Case cases[] = {
      {u"'it''s'", "TnxSQLStringLiteral", "'it''s'"},
      {u"'a' 'b'", "TnxSQLStringLiteral", nullptr},
      {u"N'x'", "TnxSQLStringLiteral", nullptr},
      {u"9223372036854775807", "TnxSqlIntegerLiteral", " 9223372036854775807"},
      {u"1.5e3", "TnxSqlFloatLiteral", nullptr},
      {u"TRUE", "TnxSqlBooleanLiteral", nullptr},
      {u"UNKNOWN", "TnxSqlBooleanLiteral", nullptr},
      {u"DATE '2024-01-02'", "TnxSqlDateLiteral", nullptr},
      {u"ISODATE '2024-W01-1'", "TnxSqlISODateLiteral", nullptr},
      {u"TIME '10:00:00'", "TnxSqlTimeLiteral", nullptr},
      {u"TIMESTAMP '2024-01-02 10:00:00'", "TnxSqlTimestampLiteral", nullptr},
      {u"DATETIME '2024-01-02 10:00:00'", "TnxSqlTimestampLiteral", nullptr},
      {u"INTERVAL - '3' DAY", "TnxSqlIntervalLiteral", nullptr},
      {u"INTERVAL '1-2' YEAR TO MONTH", "TnxSqlIntervalLiteral", nullptr},
      {u"X'00FF' 'AA'", "TnxSqlBlobLiteral", nullptr},
      {u"GUID '{00000000-0000-0000-0000-000000000000}'", "TnxSqlGuidLiteral", nullptr},
      {u"U&'\\0041' UESCAPE '\\'", "TnxSqlUnicodeLiteral", nullptr},
      {u"NULL", "TnxSqlNullLiteral", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    auto* lit = platform::objectAs<TnxSqlFacLit>(Factor(c.text));
    ASSERT_NE(lit, nullptr);
    ASSERT_NE(lit->Literal(), nullptr);
    // The exact class name is compared, so a literal built as a subclass or sibling class fails
    // here.
    EXPECT_EQ(lit->Literal()->className(), std::string_view(c.literalClass));
    // The literal is re-parented under its factor.
    EXPECT_EQ(lit->Literal()->Parent(), lit);
    if (c.shown) {
      EXPECT_EQ(u8(lit->Literal()->ToString()), c.shown);
    }
  }
  auto* interval = platform::objectAs<TnxSqlIntervalLiteral>(
      platform::objectAs<TnxSqlFacLit>(Factor(u"INTERVAL - '3' DAY"))->Literal());
  EXPECT_TRUE(interval->Negated());
  EXPECT_EQ(interval->StartDef(), iDay);
  EXPECT_EQ(interval->EndDef(), iUnspec);
  // A marker in place of the interval string is held as the literal's Factor, with HOUR as the
  // start field and SECOND as the end field.
  interval = platform::objectAs<TnxSqlIntervalLiteral>(
      platform::objectAs<TnxSqlFacLit>(Factor(u"INTERVAL ? HOUR TO SECOND"))->Literal());
  EXPECT_NE(interval->Factor(), nullptr);
  EXPECT_EQ(interval->StartDef(), iHour);
  EXPECT_EQ(interval->EndDef(), iSecond);
  auto* text = platform::objectAs<TnxSQLStringLiteral>(platform::objectAs<TnxSqlFacLit>(Factor(u"N'x'"))->Literal());
  EXPECT_TRUE(text->IsUnicode());
  // A "?" builds a parameter factor, not a literal factor.
  EXPECT_TRUE(platform::objectAs<TnxSqlFacParm>(Factor(u"?")));
}

// The literal form of default values: integers and floats may carry a "-".
TEST_F(ExprBuildTest, DefaultValueLiterals) {
  struct Case {
    const char16_t* text;
    const char* literalClass;
    std::int64_t integer;  // of an integer literal
    bool negated;          // of a float literal
  };
  const Case cases[] = {{u"-5", "TnxSqlIntegerLiteral", -5, false},
                        {u"7", "TnxSqlIntegerLiteral", 7, false},
                        {u"-1.5", "TnxSqlFloatLiteral", 0, true},
                        {u"2.5", "TnxSqlFloatLiteral", 0, false},
                        {u"'x'", "TnxSQLStringLiteral", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    // The DefaultValue rule yields a literal node itself, not a factor, so node is checked
    // directly.
    built.push_back(buildText(c.text, "DefaultValue"));
    TnxSqlNode* n = built.back().node;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->className(), std::string_view(c.literalClass));
    // A leading "-" is folded into an integer's value ("-5" reads -5), while a float keeps it as
    // the Negated flag ("-1.5" has Negated true). The string case matches neither branch and
    // checks only its class.
    if (auto* i = platform::objectAs<TnxSqlIntegerLiteral>(n)) {
      EXPECT_EQ(i->Value(), c.integer);
    }
    if (auto* f = platform::objectAs<TnxSqlFloatLiteral>(n)) {
      EXPECT_EQ(f->Negated, c.negated);
    }
  }
}

TEST_F(ExprBuildTest, Aggregates) {
  struct Case {
    const char16_t* text;
    TnxSQLAggFunction function;
    bool distinct;
    bool argument;
  };
  // "COUNT(*)" has no argument expression; "ALL" gives Distinct false, the same as writing
  // nothing.
  const Case cases[] = {
      {u"COUNT(*)", agCount, false, false},      {u"COUNT(DISTINCT a)", agCount, true, true},
      {u"COUNT(ALL a)", agCount, false, true},   {u"MIN(a)", agMin, false, true},
      {u"MAX(a)", agMax, false, true},           {u"SUM(DISTINCT a)", agSum, true, true},
      {u"AVG(a)", agAvg, false, true},           {u"MED(a)", agMed, false, true},
      {u"WINSORIZED_MEAN(a)", agWinsorizedMean, false, true},
      {u"WINSORIZED_MEAN_TOP(a)", agWinsorizedMeanTop, false, true},
      {u"WINSORIZED_MEAN_BOTTOM(a)", agWinsorizedMeanBottom, false, true},
      {u"STD(a)", agSTD, false, true},           {u"LIST(a)", agList, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    auto* fac = platform::objectAs<TnxSqlFacAgg>(Factor(c.text));
    ASSERT_NE(fac, nullptr);
    TnxSqlAggregate* a = fac->Aggregate();
    EXPECT_EQ(a->AgFunction(), c.function);
    EXPECT_EQ(a->Distinct(), c.distinct);
    EXPECT_EQ(a->SimpleExpression() != nullptr, c.argument);
  }
}

TEST_F(ExprBuildTest, SyntaxFunctions) {
  auto* searched = Func<TnxSqlsfCase>(u"CASE WHEN a > 1 THEN 'x' WHEN b THEN NULL ELSE 'z' END");
  ASSERT_NE(searched, nullptr);
  ASSERT_NE(searched->WhenClauseList(), nullptr);
  EXPECT_EQ(searched->WhenClauseList()->Count(), 2);
  // "THEN NULL" leaves ThenExp null, as "ELSE NULL" leaves ElseExp null below.
  EXPECT_EQ(searched->WhenClauseList()->GetItem(1)->ThenExp(), nullptr);
  // A searched CASE fills only WhenClauseList; a simple CASE fills CaseOperand and
  // SimpleWhenClauseList instead.
  EXPECT_EQ(searched->SimpleWhenClauseList(), nullptr);
  EXPECT_NE(searched->ElseExp(), nullptr);
  auto* simple = Func<TnxSqlsfCase>(u"CASE a WHEN 1 THEN 'x' ELSE NULL END");
  ASSERT_NE(simple, nullptr);
  EXPECT_NE(simple->CaseOperand(), nullptr);
  EXPECT_EQ(simple->SimpleWhenClauseList()->Count(), 1);
  EXPECT_EQ(simple->ElseExp(), nullptr);

  auto* cast = Func<TnxSqlsfCast>(u"CAST(a AS VARCHAR(20) COLLATE 'de' IGNORE WIDTH)");
  ASSERT_NE(cast, nullptr);
  // VARCHAR(20) maps to nxtNullString; the collation name is kept without its quotes, and IGNORE
  // WIDTH sets FIgnoreWidth in CompareFlags.
  EXPECT_EQ(cast->DataType(), nxtNullString);
  EXPECT_EQ(u8(cast->CollationName()), "de");
  ASSERT_NE(cast->CompareFlags(), nullptr);
  EXPECT_TRUE(cast->CompareFlags()->FIgnoreWidth);
  // A literal NULL operand leaves Exp null.
  EXPECT_EQ(Func<TnxSqlsfCast>(u"CAST(NULL AS INTEGER)")->Exp(), nullptr);

  // "USING OCTETS" selects byte units; without it the length counts characters.
  EXPECT_EQ(Func<TnxSqlsfCharLen>(u"CHAR_LENGTH(a USING OCTETS)")->FResultUnit, clruBytes);
  EXPECT_EQ(Func<TnxSqlsfCharLen>(u"CHARACTER_LENGTH(a)")->FResultUnit, clruCharCount);
  EXPECT_NE(Func<TnxSqlsfOctetLen>(u"OCTET_LENGTH(a)")->Arg1(), nullptr);
  EXPECT_EQ(Func<TnxSqlsfCoalesce>(u"COALESCE(a, b, 1)")->GetArgCount(), 3);
  auto* x = Func<TnxSqlsfExtract>(u"EXTRACT(ISODAYOFYEAR FROM d)");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->XDef(), edISODOY);
  EXPECT_EQ(Func<TnxSqlsfExtract>(u"EXTRACT(YEAR FROM d)")->XDef(), edYear);
  EXPECT_NE(Func<TnxSqlsfNullIf>(u"NULLIF(a, 0)")->Arg2(), nullptr);
  EXPECT_EQ(Func<TnxSqlsfPosition>(u"POSITION('a' IN b USING OCTETS)")->FResultUnit, clruBytes);

  // FROM RIGHT, TO LEFT and USING OCTETS each set their own field: from-direction, to-form,
  // third-argument direction and position units.
  auto* sub = Func<TnxSqlsfSubString>(u"SUBSTRING(a FROM RIGHT 2 TO LEFT 3 USING OCTETS)");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->FFromDirection, dirRight);
  EXPECT_TRUE(sub->FArg3IsTo);
  EXPECT_EQ(sub->FArg3Direction, dirLeft);
  EXPECT_EQ(sub->FPositionUnits, clruBytes);
  sub = Func<TnxSqlsfSubString>(u"SUBSTRING(a FROM RIGHT 2 FOR 3)");
  EXPECT_EQ(sub->FArg3Direction, dirRight);  // follows FROM unless written
  EXPECT_FALSE(sub->FArg3IsTo);
  // In the SIMILAR TO form Arg2 is the pattern and the GROUP number goes into Arg3.
  sub = Func<TnxSqlsfSubString>(u"SUBSTRING(a SIMILAR TO 'x' IGNORE CASE GROUP 2)");
  EXPECT_TRUE(sub->FArg2IsSimilar);
  EXPECT_TRUE(sub->FSimilarIgnoreCase);
  EXPECT_NE(sub->Arg3(), nullptr);
  // "IN MONTH" records the date part to overlay; the form with FROM and FOR has a third argument
  // instead.
  auto* overlay = Func<TnxSqlsfOverlay>(u"OVERLAY(d PLACING 5 IN MONTH)");
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->FDateTimeComponent, iMonth);
  EXPECT_NE(overlay->ArgPlacing(), nullptr);
  EXPECT_NE(Func<TnxSqlsfOverlay>(u"OVERLAY(a PLACING 'x' FROM 2 FOR 1)")->Arg3(), nullptr);
  EXPECT_NE(Func<TnxSqlsfSystemRow>(u"SYSTEM_ROW#"), nullptr);

  struct TrimCase {
    const char16_t* text;
    TnxSqlLTB ltb;
    bool arg1, arg2;
  };
  // "TRIM(a)" puts a in Arg1. With FROM, the source moves to Arg2 and Arg1 holds the trim
  // characters, or null when none are written. BOTH is the default side.
  const TrimCase trims[] = {{u"TRIM(a)", ltbBoth, true, false},
                            {u"TRIM(LEADING 'x' FROM a)", ltbLeading, true, true},
                            {u"TRIM(TRAILING FROM a)", ltbTrailing, false, true},
                            {u"TRIM(BOTH FROM a)", ltbBoth, false, true}};
  for (const TrimCase& c : trims) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    auto* t = Func<TnxSqlsfTrim>(c.text);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->FLTB, c.ltb);
    EXPECT_EQ(t->Arg1() != nullptr, c.arg1);
    EXPECT_EQ(t->Arg2() != nullptr, c.arg2);
  }
}

TEST_F(ExprBuildTest, DateConstructors) {
  struct Part {
    TnxSqlExtractDef field;
    TnxSqlDateFieldValueType value;
    TnxSqlOverflow overflow;
    std::int32_t direct;
  };
  struct Case {
    const char16_t* text;
    std::vector<Part> parts;  // from the DEFAULT part on
  };
  // Every list starts with the DEFAULT part (edUnspec). When it is not written it is still present
  // with vtFirst and ofSignal. Month and day names store their number in direct: MAY 5, DEC 12,
  // MONDAY 1, TU 2, SUNDAY 7. "2 MONDAY" becomes two parts, a day and a separate weekday.
  const Case cases[] = {
      {u"DATE(2024, MAY, 2 MONDAY)",
       {{edUnspec, vtFirst, ofSignal, 0},
        {edYear, vtSimple, ofDefault, 0},
        {edMonth, vtMonthDirect, ofDefault, 5},
        {edDay, vtSimple, ofDefault, 0},
        {edISODOW, vtDayDirect, ofDefault, 1}}},
      {u"DATE(DEFAULT LAST CASCADE, y YEAR, 2 QUARTER RESTRICT)",
       {{edUnspec, vtLast, ofCascade, 0}, {edYear, vtSimple, ofDefault, 0}, {edQuarter, vtSimple, ofRestrict, 0}}},
      {u"DATE(NEXT, 40 DAYOFYEAR)",
       {{edUnspec, vtFirst, ofSignal, 0}, {edYear, vtNext, ofDefault, 0}, {edDOY, vtSimple, ofDefault, 0}}},
      {u"DATE(EXTRACT FROM d, CURRENT MONTH SIGNAL OVERFLOW, LAST DAY)",
       {{edUnspec, vtFirst, ofSignal, 0},
        {edYear, vtExtractFrom, ofDefault, 0},
        {edMonth, vtCurrent, ofSignal, 0},
        {edDay, vtLast, ofDefault, 0}}},
      {u"ISODATE(2024, 10 ISOWEEK, SUNDAY)",
       {{edUnspec, vtFirst, ofSignal, 0},
        {edISOYear, vtSimple, ofDefault, 0},
        {edISOWeek, vtSimple, ofDefault, 0},
        {edISODOW, vtDayDirect, ofDefault, 7}}},
      {u"ISODATE(2024, DEC, 2 ISOWEEKOFMONTH, TU)",
       {{edUnspec, vtFirst, ofSignal, 0},
        {edISOYear, vtSimple, ofDefault, 0},
        {edISOMonth, vtMonthDirect, ofDefault, 12},
        {edISOWOM, vtSimple, ofDefault, 0},
        {edISODOW, vtDayDirect, ofDefault, 2}}},
      {u"ISODATE(2024, 3 ISOMONTH, PREV ISODAYOFMONTH)",
       {{edUnspec, vtFirst, ofSignal, 0},
        {edISOYear, vtSimple, ofDefault, 0},
        {edISOMonth, vtSimple, ofDefault, 0},
        {edISODOM, vtPrev, ofDefault, 0}}},
      {u"ISODATE(2024, 100 ISODAYOFYEAR)",
       {{edUnspec, vtFirst, ofSignal, 0}, {edISOYear, vtSimple, ofDefault, 0}, {edISODOY, vtSimple, ofDefault, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    auto* d = Func<TnxSqlsfDate>(c.text);
    ASSERT_NE(d, nullptr);
    // The argument count must match first, so the per-part loop never indexes past the built
    // parts.
    ASSERT_EQ(d->ArgCount(), std::int32_t(c.parts.size()));
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      SCOPED_TRACE(i);
      TnxSqlDateFieldValue* p = d->GetArg(std::int32_t(i));
      EXPECT_EQ(p->FieldType, c.parts[i].field);
      EXPECT_EQ(p->ValueType, c.parts[i].value);
      EXPECT_EQ(p->Overflow, c.parts[i].overflow);
      EXPECT_EQ(p->DirectValue, c.parts[i].direct);
      if (p->SimpleExp()) {
        // A part that holds an expression is that expression's parent.
        EXPECT_EQ(p->SimpleExp()->Parent(), p);
      }
    }
  }
}

// Parameter markers take their numbers once, in text order, also where the
// builder moves a node under a parent made after it.
TEST_F(ExprBuildTest, ParameterMarkersNumberedOnce) {
  struct Case {
    const char16_t* text;
    std::int32_t count;
    bool traversed;  // the markers are reached by Traverse
  };
  // The first text has 7 markers: one in the select list, one before "=", two in BETWEEN, one
  // before IN and two in the list. Traversal must meet them as 0 to 6.
  const Case cases[] = {
      {u"SELECT ? FROM t WHERE ? = a AND b BETWEEN ? AND ? AND ? IN (?, ?)", 7, true},
      {u"SELECT a FROM t WHERE ? IS NULL OR ? LIKE ?", 3, true},
      {u"INSERT INTO t VALUES (?, ?), (DEFAULT, ?)", 3, true},
      {u"SELECT a FROM t WHERE a = INTERVAL ? DAY", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.text));
    built.push_back(buildText(c.text, ""));
    TnxSqlBlock* block = built.back().block.get();
    // The whole text compiles into one block, which must hold exactly one statement.
    ASSERT_EQ(block->StatementList().size(), 1u);
    TnxSqlRootNode* root = block->StatementList()[0];
    EXPECT_EQ(root->Parameters(), c.count);
    std::vector<std::int32_t> indexes;
    // The visitor collects ParmIndex in visit order; the second visitor argument is unused.
    root->Traverse(
        [&](TnxSqlNode* n, platform::TObject*) {
          if (auto* p = platform::objectAs<TnxSqlFacParm>(n)) indexes.push_back(p->ParmIndex());
        },
        nullptr, true);
    std::vector<std::int32_t> expected;
    for (std::int32_t i = 0; i < c.count; ++i) expected.push_back(i);
    // For the INTERVAL case only the count is compared, since its marker sits inside the interval
    // literal.
    if (c.traversed) {
      EXPECT_EQ(indexes, expected);
    }
  }
}

// Text, node stream, Equals with the read-back tree and Clone agree, and
// the text compiles again to an equal tree. (A select item prints its
// condition in parentheses, so a text with a query reads back one level
// deeper: those are checked without the second compile.)
TEST_F(ExprBuildTest, CorpusRoundTrips) {
  struct Case {
    const char16_t* text;
    bool reparses;
  };
  // reparses is false for every text containing a subquery, following the note above.
  const Case corpus[] = {
      {u"a = 1 AND (b < 2 OR NOT c >= 'x''y')", true},
      {u"-a * (b + 2) / 3 - c || 'z' > 0", true},
      {u"a BETWEEN 1 AND 10 AND b NOT LIKE 'x%' ESCAPE '!' IGNORE CASE", true},
      {u"a SIMILAR TO '[a-z]+' AND b IN (1, 2, 3) AND c NOT IN (SELECT x FROM t)", false},
      {u"a IS NOT NULL AND b IS FALSE", true},
      {u"EXISTS (SELECT * FROM t WHERE t.a = u.b) OR a > ALL (SELECT b FROM v)", false},
      {u"CASE WHEN a > 1 THEN 'big' ELSE 'small' END = 'big'", true},
      {u"CASE a WHEN 1 THEN 'one' WHEN 2 THEN NULL END IS NULL", true},
      {u"CAST(a AS DECIMAL(9,2)) > 1.5", true},
      {u"CHAR_LENGTH(a) + OCTET_LENGTH(b) + POSITION('x' IN c) > 0", true},
      {u"SUBSTRING(a FROM 2 FOR 3) = TRIM(LEADING '0' FROM b)", true},
      {u"COALESCE(a, NULLIF(b, 0), 1) = EXTRACT(YEAR FROM d)", true},
      {u"d = DATE(2024, MAY, 2) AND e = ISODATE(2024, 10 ISOWEEK, SUNDAY)", true},
      {u"COUNT(*) > 1 AND SUM(DISTINCT a) < MAX(b) + AVG(c)", true},
      {u"d > CURRENT_DATE - INTERVAL '3' DAY", true},
      {u"a % 'pre' AND b %% 'post'", true},
      {u"t.g = round(x, 2)", true},
      {u"x = (SELECT MAX(y) FROM t)", false},
      {u"s = N'\u65e5\u672c' AND g = GUID '{00000000-0000-0000-0000-000000000000}'", true},
      {u"TIMESTAMP '2024-01-02 10:00:00' < TIME '10:00:00' OR b = [00FF]", true},
  };
  for (const Case& k : corpus) {
    SCOPED_TRACE(platform::toUtf8(k.text));
    TnxSqlCondExp* c = Cond(k.text);
    ASSERT_NE(c, nullptr);
    // The first saved stream is the reference that the loaded tree and the clone must reproduce
    // byte for byte.
    const std::vector<std::uint8_t> bytes = sqltest::savedNode(c);
    TnxSqlNode* root = built.back().root.get();
    // The tree is loaded under the same test root as the original.
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(bytes, root));
    ASSERT_TRUE(back);
    EXPECT_EQ(u8(back->ToString()), u8(c->ToString()));
    EXPECT_TRUE(back->Equals(c));
    // Equals is checked in both directions.
    EXPECT_TRUE(c->Equals(back.get()));
    EXPECT_EQ(sqltest::savedNode(back.get()), bytes);
    TnxOwned<TnxSqlNode> copy(c->Clone(root));
    EXPECT_TRUE(copy->Equals(c));
    EXPECT_EQ(sqltest::savedNode(copy.get()), bytes);
    if (!k.reparses) continue;
    const nxString shown = c->ToString();
    // The printed text is compiled again through Cond, so its tree joins built and c stays valid.
    // It must equal the original and print to the same text.
    TnxSqlCondExp* again = Cond(shown);
    ASSERT_NE(again, nullptr) << u8(shown);
    EXPECT_TRUE(again->Equals(c)) << u8(shown);
    EXPECT_EQ(u8(again->ToString()), u8(shown));
  }
}

}  // namespace
