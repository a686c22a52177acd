// LIKE and SIMILAR TO over a real table with NULLs and a CHARACTER(5)
// column: matching, escapes, case, padding, NULLs, type errors, per-row and
// constant patterns, planner answers, simplification, text and stream.
#include "nxsqlCondExpLike.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "nxTestWatchdog.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlCondTestSupport.h"

namespace {

using condtest::CondTest;
using condtest::tsbName;
using platform::Variant;
using sqltest::TFakeOperand;
using sqltest::u8;

//   row  name    c (CHARACTER(5))  i     pat
//   1    'abc'   ' abc'            1     'a%'
//   2    NULL    'abc'             NULL  '%c'
//   3    'a\b'   NULL              3     NULL
class LikeTest : public CondTest {
 protected:
  // Builds table w with the four columns shown above and inserts the three rows. It binds each
  // column name to its field, stays on row 1, and adds named fixed operands that are not table
  // columns.
  void SetUp() override {
    CondTest::SetUp();
    Build(u"w", nxtest::proxyDictionary({{u"name", nxtNullString, 20},
                                         {u"c", nxtNullString, 5, 5},
                                         {u"i", nxtInt32},
                                         {u"pat", nxtNullString, 10}}));
    w = Open(u"w");
    ASSERT_NE(w, nullptr);
    const std::vector<std::vector<Variant>> rows = {
        {Variant(nxString(u"abc")), Variant(nxString(u" abc")), Variant(1), Variant(nxString(u"a%"))},
        {Variant::null(), Variant(nxString(u"abc")), Variant::null(), Variant(nxString(u"%c"))},
        {Variant(nxString(u"a\\b")), Variant::null(), Variant(3), Variant::null()}};
    for (const auto& row : rows) {
      w->Insert();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].isNull()) w->FieldNC(std::int32_t(i))->SetValue(row[i], false, true);
      ASSERT_EQ(w->Post(), 0);
    }
    const char16_t* names[] = {u"name", u"c", u"i", u"pat"};
    // Field i of the table goes under the i-th name, in the order the dictionary declares the
    // columns.
    for (std::int32_t i = 0; i < 4; ++i) b.Fields[names[i]] = w->FieldNC(i);
    ASSERT_TRUE(w->First());
    Fixed(u"pad", Variant(nxString(u"abc  ")), nxtNullString, 5);
    Fixed(u"blanks", Variant(nxString(u"   ")), nxtNullString, 3);
    Fixed(u"lead", Variant(nxString(u" ab  ")), nxtNullString, 5);
    Fixed(u"memo", Variant(nxString(u"long memo text")), nxtBlobMemo, 0);
    // "bin" is a byte array indexed 0 to 2 that holds 'a', 'b' and 'c', typed as a blob. It serves
    // to test the refusal of non-text operands.
    Variant bytes = Variant::createArray(0, 2, platform::varByte);
    for (std::int32_t k = 0; k < 3; ++k) bytes.arrayPut(k, Variant::fromByte(std::uint8_t('a' + k)));
    Fixed(u"bin", bytes, nxtBlob, 0);
    // "wide" holds full-width "abc" and carries its own locale 1041, which the IGNORE CASE cases
    // on it depend on.
    Fixed(u"wide", Variant(nxString(u"\uFF41\uFF42\uFF43")), nxtWideString, 0, Locale(1041));
    Fixed(u"nul", Variant::null(), nxtNullString, 0);
  }
  // Registers a named fake operand with its value, type, decimals and optional locale. Registering
  // a name again replaces the earlier entry.
  void Fixed(const nxString& aName, const Variant& aValue, TnxFieldType aType, std::int32_t aDecimals,
             TnxLocaleDescriptor* aLocale = nullptr) {
    TFakeOperand f;
    f.Value = aValue;
    f.Type = aType;
    f.Decimals = aDecimals;
    f.Locale = aLocale;
    b.Names[aName] = f;
  }
  // Evaluates the condition on each row in table order and joins the truth letters, so "T?T" means
  // row 1 true, row 2 unknown and row 3 true. It returns to row 1 afterwards. If Cond gives null,
  // the loop never runs and the result is empty.
  std::string WRows(std::u16string_view aText) {
    TnxSqlCondExp* c = Cond(aText);
    std::string r;
    for (bool ok = w->First(); ok && c; ok = w->Next()) r += tsbName(c->AsBoolean(ctx.get()));
    w->First();
    return r;
  }
  // Reaches the first primary of the first factor of the first term. objectAs returns null when
  // that primary is not a T.
  template <class T = TnxSqlCPLike>
  T* Pred(TnxSqlCondExp* c) {
    return platform::objectAs<T>(c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  }
  TnxSqlTableProxy* w = nullptr;
};

struct LikeCase {
  const char16_t* text;
  const char* truth;  // "T", "F" or "?"
};

// Truth evaluates a constant condition. "?" is the unknown result that any NULL operand, pattern
// or escape produces, also under NOT.
TEST_F(LikeTest, MatchesConstants) {
  const LikeCase cases[] = {
      {u"'abc' LIKE 'abc'", "T"},
      {u"'abcd' LIKE 'abc'", "F"},
      {u"'abcd' LIKE 'abc%'", "T"},
      {u"'xabc' LIKE '%abc'", "T"},
      {u"'aXc' LIKE 'a_c'", "T"},
      {u"'' LIKE ''", "T"},
      {u"'' LIKE '%'", "T"},
      {u"'' LIKE '%%'", "T"},
      {u"'' LIKE '_'", "F"},
      {u"'a' LIKE ''", "F"},
      {u"'bab' LIKE '%ab%b'", "F"},
      {u"'abab' LIKE '%ab%b'", "T"},
      {u"'abc' LIKE 'a%%c'", "T"},
      {u"'ac' LIKE 'a%_%c'", "F"},
      {u"'abc' LIKE 'a%_%c'", "T"},
      {u"'50%' LIKE '50\\%' ESCAPE '\\'", "T"},
      {u"'50x' LIKE '50\\%' ESCAPE '\\'", "F"},
      {u"'a_c' LIKE 'a\\_c' ESCAPE '\\'", "T"},
      {u"'abc' LIKE 'a\\_c' ESCAPE '\\'", "F"},
      {u"'a\\b' LIKE 'a\\\\b' ESCAPE '\\'", "T"},
      // Runs of escapes read from the left.
      {u"'\\%' LIKE '\\\\\\%' ESCAPE '\\'", "T"},
      {u"'\\\\xyz' LIKE '\\\\\\%' ESCAPE '\\'", "F"},
      {u"'a\\' LIKE 'a\\' ESCAPE '\\'", "T"},
      {u"'abc' LIKE 'ABC'", "F"},
      {u"'abc' LIKE 'ABC' IGNORE CASE", "T"},
      {u"'abc' LIKE 'A_C%' IGNORE CASE", "T"},
      {u"wide LIKE '\uFF21\uFF22\uFF23' IGNORE CASE", "T"},
      {u"wide LIKE '\uFF21\uFF22\uFF23'", "F"},
      {u"'abc' NOT LIKE 'abc'", "F"},
      {u"'abd' NOT LIKE 'abc'", "T"},
      {u"'abc' LIKE NULL", "?"},
      {u"'abc' LIKE 'a%' ESCAPE NULL", "?"},
      {u"nul LIKE 'a%'", "?"},
      {u"nul NOT LIKE 'a%'", "?"},
      {u"'abc' NOT LIKE NULL", "?"},
      // A fixed-length value loses trailing blanks only; blanks alone stay.
      {u"pad LIKE 'abc'", "T"},
      // Leading blanks are the value's own: it matches itself, not less.
      {u"lead LIKE ' ab'", "T"},
      {u"lead LIKE 'ab'", "F"},
      {u"lead LIKE 'ab%'", "F"},
      {u"blanks LIKE '   '", "T"},
      {u"blanks LIKE ''", "F"},
      {u"memo LIKE '%memo%'", "T"},
      {u"memo LIKE 'memo%'", "F"},
  };
  for (const LikeCase& c : cases) EXPECT_STREQ(tsbName(Truth(c.text)), c.truth) << u8(c.text);
}

// Row by row: row 2's name is NULL, so it gives "?". Row 3's c is NULL. For c, the leading blank
// of ' abc' is part of the value, so only patterns starting with a blank or '_' match row 1.
TEST_F(LikeTest, ColumnsOfTheTable) {
  const LikeCase cases[] = {
      {u"name LIKE 'a%'", "T?T"},
      {u"name NOT LIKE 'a%'", "F?F"},
      {u"name LIKE 'a\\\\b' ESCAPE '\\'", "F?T"},
      {u"c LIKE ' abc%'", "TF?"},
      {u"c LIKE 'abc%'", "FT?"},
      {u"c LIKE ' abc'", "TF?"},
      {u"c LIKE '_abc'", "TF?"},
      // The pattern from the row: compiled for each row.
      {u"name LIKE pat", "T??"},
      {u"c LIKE pat", "FT?"},
      {u"'xyz' LIKE pat", "FF?"},
  };
  for (const LikeCase& c : cases) EXPECT_EQ(WRows(c.text), c.truth) << u8(c.text);
}

// Checks that the subject's locale is asked for again rather than kept. The first descriptor is
// swapped for locale 1033 and then freed, and IncGeneration drops state cached for the earlier
// generation. If the freed descriptor were still used, the second evaluation would read released
// memory.
TEST_F(LikeTest, SubjectLocaleReadAgainAfterItIsFreed) {
  TnxOwned<TnxLocaleDescriptor> first(platform::create<TnxLocaleDescriptor>(nullptr));
  first->SetLocale(1041);
  Fixed(u"wide2", Variant(nxString(u"\uFF41\uFF42\uFF43")), nxtWideString, 0, first.get());
  TnxSqlCondExp* c = Cond(u"wide2 LIKE '\uFF21\uFF22%' IGNORE CASE");
  EXPECT_EQ(c->AsBoolean(ctx.get()), tsbTrue);
  sqltest::TnxTestFac* subject = nullptr;
  // Searches the whole tree for the test factor named "wide2", so its locale can be changed in
  // place.
  c->Traverse([&](TnxSqlNode* n, platform::TObject*) {
    if (auto* f = platform::objectAs<sqltest::TnxTestFac>(n); f && f->Name == u"wide2") subject = f;
  }, nullptr, true);
  ASSERT_NE(subject, nullptr);
  // The descriptor goes; the subject now answers another one.
  subject->Fixed.Locale = Locale(1033);
  first.reset();
  ctx->IncGeneration();
  EXPECT_EQ(c->AsBoolean(ctx.get()), tsbTrue);
}

TEST_F(LikeTest, TypeErrors) {
  EXPECT_EQ(Failure([&] { Truth(u"i LIKE '1%'"); }),
            "Error in statement: The LIKE operator cannot be applied to columns of type Int32");
  EXPECT_EQ(Failure([&] { Truth(u"i SIMILAR TO '1'"); }),
            "Error in statement: The SIMILAR operator cannot be applied to columns of type Int32");
  EXPECT_EQ(Failure([&] { Truth(u"flag LIKE 'T%'"); }),
            "Error in statement: The LIKE operator cannot be applied to columns of type Boolean");
  // Failure returns the message of what was thrown, or "" when nothing was thrown.
  EXPECT_EQ(Failure([&] { Truth(u"bin LIKE 'a%'"); }), "Type mismatch");
  // The pattern "%" matches before the value is looked at.
  EXPECT_EQ(Failure([&] { Truth(u"bin LIKE '%'"); }), "");
}

// A constant pattern is compiled once and kept, even though the generation changes on every one of
// the 1000 evaluations. A pattern read from the row is compiled anew on each row and is not
// stored.
TEST_F(LikeTest, ConstantPatternCompiledOnce) {
  TnxSqlCondExp* c = Cond(u"name LIKE 'a%c'");
  TnxSqlCondExp* perRow = Cond(u"c LIKE pat");
  const std::int64_t before = TnxSqlLikePattern::CompileCount();
  std::int32_t trues = 0;
  for (std::int32_t k = 0; k < 1000; ++k) {
    ctx->IncGeneration();
    if (c->AsBoolean(ctx.get()) == tsbTrue) ++trues;
  }
  EXPECT_EQ(trues, 1000);
  EXPECT_EQ(TnxSqlLikePattern::CompileCount() - before, 1);
  EXPECT_NE(Pred(c)->LikePattern(), nullptr);
  // A row-dependent pattern is compiled on every row and not kept.
  const std::int64_t mid = TnxSqlLikePattern::CompileCount();
  std::string truth;
  for (bool ok = w->First(); ok; ok = w->Next()) truth += tsbName(perRow->AsBoolean(ctx.get()));
  EXPECT_EQ(truth, "FT?");
  // Two compilations for three rows: on row 3 the subject c is NULL, so the result is unknown
  // before any pattern is built.
  EXPECT_EQ(TnxSqlLikePattern::CompileCount() - mid, 2);  // the third row's subject is NULL
  EXPECT_EQ(Pred(perRow)->LikePattern(), nullptr);
}

// A small backtracking matcher as the reference.
bool refLike(std::u16string_view s, std::u16string_view p, char16_t esc) {
  if (p.empty()) return s.empty();
  if (esc && p[0] == esc && p.size() > 1)
    return !s.empty() && s[0] == p[1] && refLike(s.substr(1), p.substr(2), esc);
  if (p[0] == u'%') return refLike(s, p.substr(1), esc) || (!s.empty() && refLike(s.substr(1), p, esc));
  if (s.empty()) return false;
  return (p[0] == u'_' || p[0] == s[0]) && refLike(s.substr(1), p.substr(1), esc);
}

// The fixed seed makes the 4000 rounds repeatable. Patterns have up to 6 characters from the six
// in pchars, and texts up to 8 from the seven in tchars. Escape and IGNORE CASE are chosen at
// random in each round.
TEST(LikePatternProperty, AgreesWithBacktracking) {
  std::mt19937 rng(20261211);
  const char16_t pchars[] = u"ab%_\\A";
  const char16_t tchars[] = u"abAB\\%_";
  for (std::int32_t round = 0; round < 4000; ++round) {
    nxString p, t;
    for (std::int32_t k = std::int32_t(rng() % 7); k > 0; --k) p += pchars[rng() % 6];
    for (std::int32_t k = std::int32_t(rng() % 9); k > 0; --k) t += tchars[rng() % 7];
    const bool withEscape = rng() % 2;
    const bool ignoreCase = rng() % 2;
    TnxSqlLikePattern lp(p, ignoreCase, withEscape ? u"\\" : u"", nullptr);
    // Upper-cases ASCII a to z only, by subtracting 32. The reference and the compiled pattern
    // both see the upper-cased text, so letter case is compared the same way on both sides.
    auto up = [](nxString s) {
      for (char16_t& ch : s)
        if (ch >= u'a' && ch <= u'z') ch = char16_t(ch - 32);
      return s;
    };
    const bool want = ignoreCase ? refLike(up(t), up(p), withEscape ? u'\\' : 0) : refLike(t, p, withEscape ? u'\\' : 0);
    ASSERT_EQ(lp.Matches(ignoreCase ? up(t) : t), want)
        << "text '" << u8(t) << "' pattern '" << u8(p) << "' escape " << withEscape << " ignore case " << ignoreCase;
  }
}

// SIMILAR TO searches anywhere in the text unless the pattern is anchored with ^ and $. The pad
// case, true for 'c  $', shows that a fixed-length value keeps its trailing blanks here, unlike
// under LIKE.
TEST_F(LikeTest, SimilarTo) {
  const LikeCase cases[] = {
      {u"'xyz' SIMILAR TO 'y'", "T"},
      {u"'xyz' SIMILAR TO '^y$'", "F"},
      {u"'xyz' NOT SIMILAR TO '^y$'", "T"},
      {u"'XYZ' SIMILAR TO 'y'", "F"},
      {u"'XYZ' SIMILAR TO 'y' IGNORE CASE", "T"},
      {u"nul SIMILAR TO 'y'", "?"},
      {u"'xyz' SIMILAR TO NULL", "?"},
      {u"pad SIMILAR TO 'c  $'", "T"},
      {u"memo SIMILAR TO 'm.mo'", "T"},
  };
  for (const LikeCase& c : cases) EXPECT_STREQ(tsbName(Truth(c.text)), c.truth) << u8(c.text);
  EXPECT_EQ(WRows(u"name SIMILAR TO '^a.'"), "T?T");
  // A regular expression that does not compile is reported with the pattern text and the reason.
  const std::string err = Failure([&] { Truth(u"'x' SIMILAR TO 'a('"); });
  EXPECT_NE(err.find("a("), std::string::npos) << err;
  EXPECT_NE(err.find("missing closing parenthesis"), std::string::npos) << err;
}

// Nested quantifiers over 30 'a's followed by 'b' must stop with a message that names a limit, in
// under a second. The watchdog ends a hung run after 60 seconds.
TEST_F(LikeTest, SimilarToStopsOnRunawayPatterns) {
  nxtest::Watchdog dog(std::chrono::seconds(60));
  const auto start = std::chrono::steady_clock::now();
  const std::string err =
      Failure([&] { Truth(u"'" + nxString(30, u'a') + u"b' SIMILAR TO '(a+)+$'"); });
  EXPECT_NE(err.find("limit"), std::string::npos) << err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A constant SIMILAR pattern keeps its compiled expression after evaluation, and Unbind drops it.
// A pattern read from the row never leaves one behind.
TEST_F(LikeTest, SimilarConstantPatternKept) {
  TnxSqlCondExp* c = Cond(u"name SIMILAR TO 'b'");
  EXPECT_EQ(WRows(u"name SIMILAR TO 'b'"), "T?T");
  c->AsBoolean(ctx.get());
  auto* p = Pred<TnxSqlCPSimilar>(c);
  ASSERT_NE(p->RegEx(), nullptr);
  p->Unbind();
  EXPECT_EQ(p->RegEx(), nullptr);
  TnxSqlCondExp* rowDependent = Cond(u"name SIMILAR TO pat");
  // Row 1 uses 'a%' as a regular expression against 'abc' and finds no match. Row 2 has a NULL
  // name, and row 3 a NULL pattern.
  EXPECT_EQ(WRows(u"name SIMILAR TO pat"), "F??");  // 'a%' is no regular expression of 'abc'
  EXPECT_EQ(WRows(u"c SIMILAR TO pat"), "FF?");
  rowDependent->AsBoolean(ctx.get());
  EXPECT_EQ(Pred<TnxSqlCPSimilar>(rowDependent)->RegEx(), nullptr);
}

// One expected planner answer: whether a key relation exists, its operator, its argument text, and
// whether it compares case-sensitively.
struct PlanCase {
  const char16_t* text;
  bool relation;
  TnxSqlRelOp op;
  const char* arg;
  bool sameCase;
};

// The literal prefix before the first wildcard becomes a BeginsWith argument, so 'ab_c%' gives
// "ab". A pattern without wildcards gives EQ, and NOT gives the opposite operator. With IGNORE
// CASE the argument is upper-cased and sameCase turns false. A leading wildcard, a pattern from a
// column, or a column on the pattern side gives no relation.
TEST_F(LikeTest, PlannerKeyRelations) {
  const PlanCase cases[] = {
      {u"name LIKE 'abc%'", true, roBeginsWith, "abc", true},
      {u"name LIKE 'abc'", true, roEQ, "abc", true},
      {u"name NOT LIKE 'abc%'", true, roDoesNotBeginWith, "abc", true},
      {u"name NOT LIKE 'abc'", true, roNE, "abc", true},
      {u"name LIKE 'ab_c%'", true, roBeginsWith, "ab", true},
      {u"name LIKE 'ab_'", true, roBeginsWith, "ab", true},
      {u"name LIKE 'ab%' IGNORE CASE", true, roBeginsWith, "AB", false},
      {u"name LIKE 'a\\%b%' ESCAPE '\\'", true, roBeginsWith, "a%b", true},
      {u"name LIKE '_bc%'", false, roNone, "", true},
      {u"name LIKE '%bc'", false, roNone, "", true},
      {u"name LIKE pat", false, roNone, "", true},
      {u"'abc' LIKE name", false, roNone, "", true},
  };
  for (const PlanCase& pc : cases) {
    TnxSqlCondExp* c = Cond(pc.text);
    TnxSqlFieldProxy* f = nullptr;
    TnxSqlRelOp op = roNone;
    TnxSqlNode* arg = nullptr;
    bool sameCase = true, isNull = true;
    const bool r = Pred(c)->IsRelationTo(ctx.get(), w, f, op, arg, sameCase, isNull, true);
    EXPECT_EQ(r, pc.relation) << u8(pc.text);
    // When there is no relation, the other outputs are left unchecked.
    if (!r || !pc.relation) continue;
    EXPECT_EQ(op, pc.op) << u8(pc.text);
    EXPECT_EQ(f, w->FieldNC(0)) << u8(pc.text);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(sameCase, pc.sameCase) << u8(pc.text);
    Variant v;
    static_cast<TnxSqlSimpleExpression*>(arg)->GetValue(ctx.get(), v);
    EXPECT_EQ(u8(v.toString()), pc.arg) << u8(pc.text);
  }
  // SIMILAR never offers a range.
  TnxSqlCondExp* s = Cond(u"name SIMILAR TO 'abc'");
  TnxSqlFieldProxy* f = nullptr;
  TnxSqlRelOp op = roNone;
  TnxSqlNode* arg = nullptr;
  bool sameCase = true, isNull = false;
  EXPECT_FALSE(Pred<TnxSqlCPSimilar>(s)->IsRelationTo(ctx.get(), w, f, op, arg, sameCase, isNull, true));
}

// Each case expects RequiresTableScan and IsConstantFilterOn to give opposite answers. A plain
// prefix followed by '%', even with more text after it, is a filter. A leading '%', '_' right
// after the prefix, a pattern without wildcards, a NULL pattern or an ESCAPE clause all require a
// scan.
TEST_F(LikeTest, PlannerScansAndFilters) {
  const struct {
    const char16_t* text;
    bool scan;
  } cases[] = {
      {u"name LIKE 'a%'", false},      {u"name LIKE 'ab%'", false},   {u"name LIKE 'ab%c'", false},
      {u"name LIKE '%a'", true},       {u"name LIKE 'a_%'", true},    {u"name LIKE 'abc'", true},
      {u"name LIKE 'a%' ESCAPE '\\'", true}, {u"name LIKE pat", false}, {u"name LIKE NULL", true},
      {u"name SIMILAR TO 'a'", true},
  };
  for (const auto& pc : cases) {
    TnxSqlCondExp* c = Cond(pc.text);
    auto* p = platform::objectAs<TnxSqlCPPattern>(c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
    // A column pattern is read at the moment of asking, so the table is first positioned on the
    // row that holds 'a%'.
    if (pc.text == std::u16string_view(u"name LIKE pat")) {
      // A column pattern is read now: row 1 holds 'a%'.
      w->First();
    }
    EXPECT_EQ(p->RequiresTableScan(ctx.get()), pc.scan) << u8(pc.text);
    EXPECT_EQ(p->IsConstantFilterOn(ctx.get(), w), !pc.scan) << u8(pc.text);
    nxString column;
    EXPECT_EQ(p->IsConstantFilterOn(ctx.get(), w, column), !pc.scan) << u8(pc.text);
    if (!pc.scan) {
      EXPECT_EQ(u8(column), "name");
    }
  }
  // Only a predicate whose subject is a column and whose pattern is a constant counts as a
  // relation to the table alone.
  EXPECT_TRUE(Pred(Cond(u"name LIKE 'a%'"))->IsRelationOnlyTo(u""));
  EXPECT_FALSE(Pred(Cond(u"name LIKE pat"))->IsRelationOnlyTo(u""));
  EXPECT_FALSE(Pred(Cond(u"'x' LIKE name"))->IsRelationOnlyTo(u""));
}

// For each form, the text must contain the source, and both a save/load round trip and Clone must
// give an equal node with the same text.
TEST_F(LikeTest, TextStreamAndEquality) {
  const struct {
    const char16_t* text;
    const char* shown;
  } cases[] = {
      {u"name NOT LIKE 'a%' ESCAPE '\\' IGNORE CASE", "name NOT LIKE 'a%' ESCAPE '\\' IGNORE CASE"},
      {u"name LIKE 'a%'", "name LIKE 'a%'"},
      {u"name NOT SIMILAR TO 'a' IGNORE CASE", "name NOT SIMILAR TO 'a' IGNORE CASE"},
  };
  for (const auto& tc : cases) {
    TnxSqlCondExp* c = Cond(tc.text);
    TnxSqlCP* p = c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary();
    EXPECT_NE(u8(p->ToString()).find(tc.shown), std::string::npos) << u8(p->ToString());
    TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(p), trees.back().Root.get()));
    EXPECT_TRUE(back->Equals(p)) << u8(tc.text);
    EXPECT_EQ(u8(back->ToString()), u8(p->ToString()));
    TnxOwned<TnxSqlNode> clone(p->Clone(trees.back().Root.get()));
    EXPECT_TRUE(clone->Equals(p)) << u8(tc.text);
  }
  // Differences that matter.
  auto* a = Pred(Cond(u"name LIKE 'a%' ESCAPE '\\'"));
  EXPECT_FALSE(a->Equals(Pred(Cond(u"name LIKE 'a%'"))));
  EXPECT_FALSE(a->Equals(Pred(Cond(u"name LIKE 'a%' ESCAPE '\\' IGNORE CASE"))));
  EXPECT_FALSE(a->Equals(Pred(Cond(u"name NOT LIKE 'a%' ESCAPE '\\'"))));
  EXPECT_FALSE(a->Equals(Pred(Cond(u"name LIKE 'b%' ESCAPE '\\'"))));
}

}  // namespace

namespace {

// Trees of the real factor classes (column references, literals, parameter
// markers) under a script block.
class LikeRealTest : public LikeTest {
 protected:
  // Builds trees through the real factor classes, with a script block as the root parent, so that
  // column references, literals and parameter markers behave as they do in a statement.
  void SetUp() override {
    LikeTest::SetUp();
    block.reset(platform::create<TnxSqlBlock>());
    rb.RootParent = block.get();
  }
  void TearDown() override {
    // The trees built under the block are released before the block itself.
    real.clear();
    block.reset();
    LikeTest::TearDown();
  }
  // Each built tree is kept in real so the returned primary stays alive until TearDown. Null is
  // returned when the text does not parse to a condition.
  TnxSqlCP* RealPred(std::u16string_view aText) {
    real.push_back(rb.Build(aText));
    auto* c = real.back().As<TnxSqlCondExp>();
    return c ? c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary() : nullptr;
  }
  TnxOwned<TnxSqlBlock> block;
  sqltest::CondBuilder rb;
  std::vector<sqltest::TExprTree> real;
};

// Simplify rewrites UPPER(subject) LIKE as LIKE with IGNORE CASE and reports a change, so the text
// matches the hand-written form. A second call finds nothing to change. SIMILAR TO gets the same
// rewrite.
TEST_F(LikeRealTest, UpperSubjectBecomesIgnoreCase) {
  auto* like = platform::objectAs<TnxSqlCPLike>(RealPred(u"UPPER(name) LIKE 'AB%'"));
  ASSERT_NE(like, nullptr);
  EXPECT_TRUE(like->Simplify(ctx.get()));
  EXPECT_TRUE(like->IgnoreCase());
  EXPECT_EQ(u8(like->ToString()), u8(platform::objectAs<TnxSqlCPLike>(RealPred(u"name LIKE 'AB%' IGNORE CASE"))->ToString()));
  EXPECT_FALSE(like->Simplify(ctx.get()));

  auto* similar = platform::objectAs<TnxSqlCPSimilar>(RealPred(u"UPPER(name) SIMILAR TO 'AB'"));
  ASSERT_NE(similar, nullptr);
  EXPECT_TRUE(similar->Simplify(ctx.get()));
  EXPECT_TRUE(similar->IgnoreCase());
}

// A parameter marker as the pattern is unknown while planning, so the predicate requires a scan
// and is no constant filter.
TEST_F(LikeRealTest, ParameterPatternRequiresScan) {
  auto* like = platform::objectAs<TnxSqlCPLike>(RealPred(u"name LIKE ?"));
  ASSERT_NE(like, nullptr);
  EXPECT_TRUE(like->RequiresTableScan(ctx.get()));
  EXPECT_FALSE(like->IsConstantFilterOn(ctx.get(), w));
}

TEST_F(LikeRealTest, GoldenStreamOfLikeWithEscape) {
  TnxSqlCP* like = RealPred(u"'50%' NOT LIKE '50\\%' ESCAPE '\\' IGNORE CASE");
  ASSERT_NE(like, nullptr);
  const std::vector<std::uint8_t> bytes = sqltest::savedNode(like);
  // The bytes are rendered as two lowercase hex digits each, so a mismatch prints a readable
  // string.
  std::string hex;
  for (std::uint8_t v : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", v);
    hex += two;
  }
  // Node "TnxSqlCPLike" version 1; the escape node (an expression of one
  // literal '\'); Bool IGNORE CASE and Bool NOT; the pattern '50\%'; the
  // subject '50%'. Each operand: expression, term, literal factor, literal.
  const std::string literal =
      "ff0100000016546e7853716c53696d706c6545787072657373696f6e01000000"
      "ff010000000a546e7853716c5465726d0000000001000000"
      "ff010000000c546e7853716c4661634c69740000000000"
      "ff0100000013546e7853514c537472696e674c69746572616c";
  // The escape, the two flags, the pattern and the subject follow in the order the comment above
  // lists. Each operand is preceded by the same four-node prefix held in literal.
  EXPECT_EQ(hex, "ff010000000c546e7853716c43504c696b6501" + literal + "010000005c0000" + "0101" + literal +
                     "04000000350030005c00250000" + literal + "0300000035003000250000");
  TnxOwned<TnxSqlNode> back(sqltest::loadedNode(bytes, real.back().Root.get()));
  EXPECT_TRUE(back->Equals(like));
  Variant v;
  static_cast<TnxSqlCPLike*>(back.get())->GetValue(ctx.get(), v);
  // The loaded node evaluates false: '50%' matches '50\%' with the escape, and NOT turns the match
  // into false.
  EXPECT_FALSE(v.toBoolean());
}

}  // namespace
