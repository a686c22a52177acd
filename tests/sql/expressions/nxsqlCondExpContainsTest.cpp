// The full-text CONTAINS predicate: copies, comparison, text and node stream
// (prefix searches included), the per-thread current search, the position
// rules of the condition tree, and a stored tree read back.
#include "nxsqlCondExpContains.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxTestWatchdog.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondTestSupport.h"

namespace {

using platform::Variant;
using sqltest::u8;

// Adds per-test cleanup of the current search, plus helpers to reach the CONTAINS predicate,
// describe its flags and keep copies alive.
class ContainsTest : public condtest::CondTest {
 protected:
  void TearDown() override {
    // The current search is per thread, as the two-thread test shows; resetting it keeps one
    // test's setting from reaching the next.
    nxSqlCurrentContainsSearch = nullptr;
    CondTest::TearDown();
  }
  // The CONTAINS predicate of a condition made of it alone.
  TnxSqlCPContains* Contains(std::u16string_view aText) {
    // Returns null when the text gives no condition or its first factor is not a CONTAINS.
    TnxSqlCondExp* c = Cond(aText);
    if (!c) return nullptr;
    return platform::objectAs<TnxSqlCPContains>(c->GetCondTerm(0)->GetCondFactor(0)->CondPrimary());
  }
  // Flags of every factor, term by term: "n" NOT, "s" STARTS WITH, "-" neither.
  static std::string Shape(const TnxSqlCPContains* cp) {
    // For kTwoByTwo the result is "-,n,|s,-,": 'a' plain, NOT 'b', then STARTS WITH 'c' and a
    // plain 'd'. Each factor's mark ends with a comma.
    std::string s;
    for (std::int32_t t = 0; t < cp->TermCount(); ++t) {
      if (t) s += "|";
      for (std::int32_t f = 0; f < cp->Term(t)->FactorCount(); ++f) {
        const TnxSqlFullTextSearchFactor* fac = cp->Term(t)->Factor(f);
        s += fac->Negated() ? (fac->StartsWith() ? "ns" : "n") : (fac->StartsWith() ? "s" : "-");
        s += ",";
      }
    }
    return s;
  }
  TnxSqlNode* Keep(TnxSqlNode* aNode) {
    // kept owns each copy, so the copy is freed at the end of the test.
    kept.emplace_back(aNode);
    return aNode;
  }

  // Owner of the copies made here (freed after them).
  TnxOwned<sqltest::TnxTestExprRoot> root{platform::create<sqltest::TnxTestExprRoot>(nullptr)};
  // Declared after root, so these copies are destroyed before the root that is their parent.
  std::vector<TnxOwned<TnxSqlNode>> kept;
  // Two terms joined by OR, each made of two factors joined by AND.
  static constexpr const char16_t* kTwoByTwo = u"CONTAINS(Idx, 'a' AND NOT 'b' OR STARTS WITH 'c' AND 'd')";
};

TEST_F(ContainsTest, BuiltFromTextWithTermsFactorsAndFlags) {
  TnxSqlCPContains* cp = Contains(kTwoByTwo);
  ASSERT_NE(cp, nullptr);
  // The index name is read back unquoted.
  EXPECT_EQ(cp->IndexNameStr(), u"Idx");
  EXPECT_EQ(Shape(cp), "-,n,|s,-,");
  EXPECT_EQ(cp->GetContainsPrimary(), cp);

  // A quoted name comes unquoted; the same name keeps the token, another drops it.
  TnxSqlCPContains* quoted = Contains(u"CONTAINS(\"Full Idx\", 'a')");
  ASSERT_NE(quoted, nullptr);
  EXPECT_EQ(quoted->IndexNameStr(), u"Full Idx");
  quoted->SetIndexNameStr(u"Full Idx");
  // Setting the name it already has keeps the parsed name token. Setting another name drops the
  // token and keeps only the string.
  EXPECT_NE(quoted->IndexName(), nullptr);
  quoted->SetIndexNameStr(u"Other");
  EXPECT_EQ(quoted->IndexName(), nullptr);
  EXPECT_EQ(quoted->IndexNameStr(), u"Other");
}

TEST_F(ContainsTest, CloneAndStreamKeepNameTermsNotAndPrefix) {
  TnxSqlCPContains* cp = Contains(kTwoByTwo);
  ASSERT_NE(cp, nullptr);
  // A clone and a save-and-load copy are checked the same way.
  auto* clone = static_cast<TnxSqlCPContains*>(Keep(cp->Clone(root.get())));
  auto* loaded = platform::objectAs<TnxSqlCPContains>(Keep(sqltest::loadedNode(sqltest::savedNode(cp), root.get())));
  ASSERT_NE(loaded, nullptr);
  for (TnxSqlCPContains* copy : {clone, loaded}) {
    EXPECT_EQ(copy->IndexNameStr(), u"Idx");
    EXPECT_EQ(Shape(copy), "-,n,|s,-,");
    EXPECT_TRUE(copy->Equals(cp));
    EXPECT_TRUE(cp->Equals(copy));
    EXPECT_EQ(u8(copy->ToString()), u8(cp->ToString()));
  }
}

TEST_F(ContainsTest, EqualsComparesNameTermsNotAndPrefix) {
  TnxSqlCPContains* cp = Contains(kTwoByTwo);
  ASSERT_NE(cp, nullptr);
  // Each case changes one fresh clone and states whether it should still equal the original.
  struct Case {
    const char* what;
    void (*change)(TnxSqlCPContains*);
    bool equal;
  } cases[] = {
      {"name in other case", [](TnxSqlCPContains* c) { c->SetIndexNameStr(u"IDX"); }, true},
      {"other name", [](TnxSqlCPContains* c) { c->SetIndexNameStr(u"Idx2"); }, false},
      {"prefix turned into whole word", [](TnxSqlCPContains* c) { c->Term(1)->Factor(0)->SetStartsWith(false); },
       false},
      {"whole word turned into prefix", [](TnxSqlCPContains* c) { c->Term(0)->Factor(0)->SetStartsWith(true); },
       false},
      {"NOT dropped", [](TnxSqlCPContains* c) { c->Term(0)->Factor(1)->SetNegated(false); }, false},
      {"a term fewer", [](TnxSqlCPContains* c) { c->Term(1)->Clear(); }, false},
  };
  // Equals is checked both ways; only a change of letter case in the index name keeps the two
  // equal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* copy = static_cast<TnxSqlCPContains*>(Keep(cp->Clone(root.get())));
    c.change(copy);
    EXPECT_EQ(copy->Equals(cp), c.equal);
    EXPECT_EQ(cp->Equals(copy), c.equal);
  }
}

TEST_F(ContainsTest, TextJoinsTermsWithOrAndFactorsWithAnd) {
  // Four factors: two of them negated and two of them prefix searches.
  TnxSqlCPContains* cp = Contains(u"CONTAINS(Idx, 'a' AND NOT 'b' OR STARTS WITH 'c' AND NOT STARTS WITH 'd')");
  ASSERT_NE(cp, nullptr);
  const std::string text = u8(cp->ToString());
  // The search restarts one position after each match, so overlapping matches are each counted.
  auto count = [&](const std::string& aPart) {
    std::size_t n = 0;
    for (std::size_t i = text.find(aPart); i != std::string::npos; i = text.find(aPart, i + 1)) ++n;
    return n;
  };
  // rfind starting at 0 checks that the text begins with this prefix.
  EXPECT_EQ(text.rfind("CONTAINS(Idx,", 0), 0u) << text;
  EXPECT_EQ(count("OR "), 1u) << text;
  EXPECT_EQ(count("AND "), 2u) << text;
  EXPECT_EQ(count(" NOT "), 2u) << text;
  EXPECT_EQ(count("STARTS WITH "), 2u) << text;
  // NOT comes before STARTS WITH when a factor has both.
  EXPECT_NE(text.find(" NOT STARTS WITH "), std::string::npos) << text;
  EXPECT_EQ(text.back(), ')');
}

// Node stream bytes, built item by item.
struct NodeBytes {
  // Integers are four bytes, low byte first, so Int(2) appends 02 00 00 00.
  std::vector<std::uint8_t> b;
  NodeBytes& Byte(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  NodeBytes& Int(std::int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(std::uint32_t(v) >> (8 * i)));
    return *this;
  }
  // A node header is 0xFF, the version as Int, one length byte and the class name, so a name
  // longer than 255 bytes would not fit its length byte.
  NodeBytes& Node(std::string_view aClass, std::int32_t aVersion = 1) {
    Byte(0xFF).Int(aVersion).Byte(std::uint8_t(aClass.size()));
    b.insert(b.end(), aClass.begin(), aClass.end());
    return *this;
  }
  NodeBytes& Bytes(const std::vector<std::uint8_t>& aBytes) {
    b.insert(b.end(), aBytes.begin(), aBytes.end());
    return *this;
  }
  // A string is its length as Int followed by its bytes, with no terminator.
  NodeBytes& LString(std::string_view aText) {
    Int(std::int32_t(aText.size()));
    b.insert(b.end(), aText.begin(), aText.end());
    return *this;
  }
};

TEST_F(ContainsTest, StreamBytesWithoutPrefixAreUnchangedAndPrefixUsesLayoutTwo) {
  // CONTAINS(ix, 'w' AND NOT 'w'), then the same with a prefix on the second factor.
  sqltest::TExprTree word = b.Build(u"'w'", "SimpleExpression");
  ASSERT_NE(word.As(), nullptr);
  const std::vector<std::uint8_t> wordBytes = sqltest::savedNode(word.As());
  // TnxOwned frees the predicate at the end of the test.
  TnxOwned<TnxSqlCPContains> cp(platform::create<TnxSqlCPContains>(root.get()));
  cp->SetIndexNameStr(u"ix");
  TnxSqlFullTextSearchTerm* term = cp->AddTerm(platform::create<TnxSqlFullTextSearchTerm>(cp.get()));
  for (bool negated : {false, true}) {
    TnxSqlFullTextSearchFactor* f = term->AddFactor(platform::create<TnxSqlFullTextSearchFactor>(term));
    f->SetExpr(static_cast<TnxSqlSimpleExpression*>(word.As()->Clone(f)));
    f->SetNegated(negated);
  }
  // The layout is the predicate header, the index name, term count 1, the term header and factor
  // count 2. Each factor follows as header, expression and its NOT byte. Only the prefix factor
  // uses version 2 and adds a byte after NOT.
  auto golden = [&](bool aPrefix) {
    NodeBytes g;
    g.Node("TnxSqlCPContains").LString("ix").Int(1).Node("TnxSqlFullTextSearchTerm").Int(2);
    g.Node("TnxSqlFullTextSearchFactor").Bytes(wordBytes).Byte(0);
    g.Node("TnxSqlFullTextSearchFactor", aPrefix ? 2 : 1).Bytes(wordBytes).Byte(1);
    // The extra byte is the prefix flag, 1 for STARTS WITH.
    if (aPrefix) g.Byte(1);
    return g.b;
  };
  const std::vector<std::uint8_t> plain = golden(false), prefix = golden(true);
  EXPECT_EQ(sqltest::savedNode(cp.get()), plain);
  term->Factor(1)->SetStartsWith(true);
  EXPECT_EQ(sqltest::savedNode(cp.get()), prefix);

  // Both layouts read back as written.
  for (const auto* g : {&plain, &prefix}) {
    // Each layout loads into the same flags and saves back byte for byte, so a version-1 factor
    // reads as a whole word.
    auto* back = platform::objectAs<TnxSqlCPContains>(Keep(sqltest::loadedNode(*g, root.get())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Shape(back), g == &plain ? "-,n," : "-,ns,");
    EXPECT_EQ(sqltest::savedNode(back), *g);
  }
}

TEST_F(ContainsTest, OnlyTheThreadsOwnSearchAnswers) {
  TnxSqlCPContains* mine = Contains(u"CONTAINS(Idx, 'a')");
  TnxSqlCPContains* other = Contains(u"CONTAINS(Idx, 'b')");
  ASSERT_TRUE(mine && other);
  // Returns Failure's text for a GetValue call on the given predicate.
  auto message = [&](TnxSqlCPContains* cp) {
    return Failure([&] {
      Variant v;
      cp->GetValue(ctx.get(), v);
    });
  };
  nxSqlCurrentContainsSearch = nullptr;
  // With no current search, or with another predicate's, GetValue refuses.
  EXPECT_EQ(message(mine), "CONTAINS cannot be called in this context");
  nxSqlCurrentContainsSearch = other;
  EXPECT_EQ(message(mine), "CONTAINS cannot be called in this context");
  nxSqlCurrentContainsSearch = mine;
  Variant v;
  mine->GetValue(ctx.get(), v);
  // When the current search is this predicate, GetValue answers True.
  EXPECT_EQ(v.toInt32(), Variant(true).toInt32());
  // Through its condition too.
  TnxSqlCondExp* cond = platform::objectAs<TnxSqlCondExp>(mine->Parent()->Parent()->Parent());
  ASSERT_NE(cond, nullptr);
  EXPECT_EQ(cond->AsBoolean(ctx.get()), tsbTrue);
}

TEST_F(ContainsTest, TwoThreadsEachSeeOnlyTheirOwnSearch) {
  TnxSqlCPContains* searches[2] = {Contains(u"CONTAINS(Idx, 'a')"), Contains(u"CONTAINS(Idx, 'b')")};
  ASSERT_TRUE(searches[0] && searches[1]);
  // Each of the two threads sets its own search while the other thread holds a different one, and
  // each must still refuse the foreign predicate.
  nxtest::runThreads(2, [&](int aIndex) {
    TnxSqlCPContains* own = searches[aIndex];
    TnxSqlCPContains* foreign = searches[1 - aIndex];
    // A new thread starts with no current search.
    EXPECT_EQ(nxSqlCurrentContainsSearch, nullptr);
    nxSqlCurrentContainsSearch = own;
    int answered = 0, refused = 0;
    for (int i = 0; i < 2000; ++i) {
      Variant v;
      // GetValue works here with a null context.
      own->GetValue(nullptr, v);
      answered += v.toInt32() != 0;
      try {
        foreign->GetValue(nullptr, v);
      } catch (const EnxInternalSQLException&) {
        ++refused;
      }
      // Yielding now and then lets the two threads' calls interleave.
      if (i % 256 == 0) std::this_thread::yield();
    }
    EXPECT_EQ(nxSqlCurrentContainsSearch, own);
    nxSqlCurrentContainsSearch = nullptr;
    EXPECT_EQ(answered, 2000);
    EXPECT_EQ(refused, 2000);
  });
  // The workers never changed the main thread's own value.
  EXPECT_EQ(nxSqlCurrentContainsSearch, nullptr);
}

TEST_F(ContainsTest, PositionRulesOfTheConditionTree) {
  struct Case {
    const char16_t* text;
    const char* failure;  // "" when the predicate is found
  } cases[] = {
      {u"CONTAINS(Idx, 'a') AND a = 1", ""},
      {u"a = 1 AND CONTAINS(Idx, 'a')", ""},
      {u"CONTAINS(Idx, 'a') OR a = 1",
       "Combining the result of a CONTAINS phrases using OR is currently not supported"},
      {u"NOT CONTAINS(Idx, 'a')", "Negating the result of a CONTAINS phrases is currently not supported"},
      {u"CONTAINS(Idx, 'a') AND CONTAINS(Idx, 'b')",
       "Multiple CONTAINS phrases in a single table expression are currently not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    TnxSqlCondExp* cond = Cond(c.text);
    ASSERT_NE(cond, nullptr);
    TnxSqlNode* found = nullptr;
    const std::string failure = Failure([&] { found = cond->GetContainsPrimary(); });
    // find("") always matches, so for the accepted cases the check that counts is that found is a
    // CONTAINS.
    EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    if (!*c.failure) {
      EXPECT_NE(platform::objectAs<TnxSqlCPContains>(found), nullptr);
    }
  }
}

TEST_F(ContainsTest, StoredConditionWithContainsLoadsAgain) {
  // Shape traces to "-,ns,|-,": the first term has 'a' plain and NOT STARTS WITH 'b', the second
  // term has 'c'.
  TnxSqlCondExp* cond = Cond(u"a = 1 AND CONTAINS(Idx, 'a' AND NOT STARTS WITH 'b' OR 'c')");
  ASSERT_NE(cond, nullptr);
  const std::vector<std::uint8_t> bytes = sqltest::savedNode(cond);
  TnxSqlNode* back = nullptr;
  // Failure returns an empty text when the load throws nothing.
  EXPECT_EQ(Failure([&] { back = Keep(sqltest::loadedNode(bytes, root.get())); }), "");
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Equals(cond));
  EXPECT_EQ(u8(back->ToString()), u8(cond->ToString()));
  auto* cp = platform::objectAs<TnxSqlCPContains>(static_cast<TnxSqlCondExp*>(back)->GetContainsPrimary());
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(Shape(cp), "-,ns,|-,");
}

TEST_F(ContainsTest, FixedAnswersAndTypelessParts) {
  TnxSqlCPContains* cp = Contains(kTwoByTwo);
  ASSERT_NE(cp, nullptr);
  // The predicate reads no table, so these answers are fixed; it also refuses to serve as a filter
  // statement.
  EXPECT_EQ(cp->GetTitle(true), u"CONTAINS");
  EXPECT_FALSE(cp->DependsOn(ctx.get(), table));
  EXPECT_FALSE(cp->RefersTo(u"t"));
  EXPECT_FALSE(cp->RefersTo2(u"t", u"a"));
  EXPECT_FALSE(cp->RefersToContextVars(ctx.get()));
  EXPECT_FALSE(cp->IsCorrelatedSubquery(ctx.get()));
  EXPECT_FALSE(cp->IsValidFilterStatement());
  EXPECT_TRUE(cp->IsDeterministic(ctx.get(), false));
  EXPECT_TRUE(cp->AllColumnReferencesQualified(u"t", nullptr));

  // Terms and factors have no SQL type. Their size and decimals are 0, and GetType trips an
  // assertion whose text names the nxsqlCondExp source.
  TnxSqlNode* parts[] = {cp->Term(0), cp->Term(0)->Factor(0)};
  for (TnxSqlNode* part : parts) {
    SCOPED_TRACE(part->className());
    EXPECT_EQ(part->GetSize(ctx.get()), 0);
    EXPECT_EQ(part->GetDecimals(ctx.get()), 0);
    try {
      part->GetType(ctx.get());
      // Reached only if GetType returned instead of asserting.
      ADD_FAILURE() << "no assertion";
    } catch (const platform::AssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("(nxsqlCondExp, line"), std::string::npos) << e.what();
    }
  }
}

TEST_F(ContainsTest, SimplifyTraverseUnbindAndClear) {
  // Parsed as 'a' OR 'b' AND 'c': one term of one factor, then one term of two.
  TnxSqlCPContains* cp = Contains(u"CONTAINS(Idx, 'a' OR 'b' AND 'c')");
  ASSERT_NE(cp, nullptr);
  // A factor whose expression takes one rewriting step: -(-y).
  sqltest::ExprBuilder plain;
  // y is an integer operand with the value 4, named in its own builder so the expression can read
  // it.
  sqltest::TFakeOperand y;
  y.Type = nxtInt32;
  y.Value = Variant(4);
  plain.Names[u"y"] = y;
  sqltest::TExprTree minus = plain.Build(u"-(-y)");
  TnxSqlFullTextSearchFactor* last = cp->Term(1)->Factor(1);
  // The last factor gets a clone of -(-y) in place of 'c'.
  last->SetExpr(static_cast<TnxSqlSimpleExpression*>(minus.As()->Clone(last)));
  // The first Simplify rewrites -(-y) to y and reports a change; the second finds nothing left and
  // returns false.
  EXPECT_TRUE(cp->Simplify(ctx.get()));
  EXPECT_FALSE(cp->Simplify(ctx.get()));
  EXPECT_EQ(u8(last->Expr()->ToString()), "y");

  std::vector<std::string> order;
  // Only CONTAINS parts are recorded; the order shows each term visited before its factors.
  cp->Traverse([&](TnxSqlNode* n, platform::TObject*) {
    if (n->is<TnxSqlCPContains>() || n->is<TnxSqlFullTextSearchTerm>() || n->is<TnxSqlFullTextSearchFactor>())
      order.push_back(std::string(n->className()));
  }, nullptr, true);
  const std::vector<std::string> expected = {"TnxSqlCPContains",           "TnxSqlFullTextSearchTerm",
                                             "TnxSqlFullTextSearchFactor", "TnxSqlFullTextSearchTerm",
                                             "TnxSqlFullTextSearchFactor", "TnxSqlFullTextSearchFactor"};
  EXPECT_EQ(order, expected);

  // After Clear the predicate has no terms but keeps its index name, so the text is
  // "CONTAINS(Idx,)".
  cp->Unbind();
  cp->Clear();
  EXPECT_EQ(cp->TermCount(), 0);
  EXPECT_EQ(u8(cp->ToString()), "CONTAINS(Idx,)");
}

}  // namespace
