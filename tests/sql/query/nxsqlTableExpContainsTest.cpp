// Record reference sets: membership, union, positive and negative
// intersection, and growth across pool pages with long bucket chains; the
// rows of CONTAINS searches over a full-text index on the real server.
#include "nxsqlTableExpContains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nxSqlHarness.h"
#include "nxsdDataDictionaryFulltext.h"
#include "nxsqlCondExpContains.h"

namespace {

using Refs = std::vector<std::int64_t>;

// Builds an owned set by calling Add once per element in order, so a repeated value in aRefs is
// passed to Add again and the tests rely on Add to keep one copy.
TnxOwned<TnxSqlRefNrSet> setOf(const Refs& aRefs) {
  TnxOwned<TnxSqlRefNrSet> set(platform::create<TnxSqlRefNrSet>());
  for (std::int64_t r : aRefs) set->Add(r);
  return set;
}

// Collects every reference through Iterate and sorts them, so the comparisons below do not depend
// on the order in which Iterate visits buckets or chains.
Refs contents(const TnxSqlRefNrSet& aSet) {
  Refs out;
  aSet.Iterate([&](std::int64_t aRef) { out.push_back(aRef); });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(SqlRefNrSet, IntersectKeepsOrRemovesWhatTheSourceHolds) {
  // 16381 and 32762 share bucket 0 with 0; 16382 shares bucket 1 with 1.
  struct Case {
    Refs set, source;
    bool negative;
    Refs expected;
  };
  // Each case runs Intersect(source, negative): positive keeps only what the source holds,
  // negative removes it. An empty source empties the set or leaves it whole, and an empty set
  // stays empty. In the chained cases, positive keeps 1 and 16381, while negative keeps 0, 16382
  // and 32762, so entries taken from inside a bucket's chain must leave the rest of that chain
  // reachable.
  const Case cases[] = {
      {{1, 2, 3}, {}, false, {}},
      {{1, 2, 3}, {}, true, {1, 2, 3}},
      {{1, 2, 3}, {2, 3, 4}, false, {2, 3}},
      {{1, 2, 3}, {2, 3, 4}, true, {1}},
      {{0, 16381, 32762, 1, 16382}, {16381, 1}, false, {1, 16381}},
      {{0, 16381, 32762, 1, 16382}, {16381, 1}, true, {0, 16382, 32762}},
      {{}, {5}, true, {}},
  };
  for (const Case& c : cases) {
    auto set = setOf(c.set);
    auto source = setOf(c.source);
    set->Intersect(*source, c.negative);
    EXPECT_EQ(contents(*set), c.expected);
    // Exists is checked for each original member as well as the contents, so a removed reference
    // must stop being found by lookup and a kept one must still be found; the count is 1 because
    // no expected list holds a duplicate.
    for (std::int64_t r : c.set) EXPECT_EQ(set->Exists(r), std::count(c.expected.begin(), c.expected.end(), r) == 1);
  }
}

TEST(SqlRefNrSet, DuplicatesUnionAndReAddingAfterRemoval) {
  // Three adds of 7 leave one copy; 16388 is 16381 + 7, so it lands in 7's bucket and forms a
  // chain.
  auto set = setOf({7, 7, 16388, 7});
  EXPECT_EQ(contents(*set), (Refs{7, 16388}));
  auto other = setOf({7, 9});
  // Adding a whole set unites the two: 7 is already held and is not doubled, 9 is new.
  set->Add(*other);
  EXPECT_EQ(contents(*set), (Refs{7, 9, 16388}));

  auto removeSeven = setOf({7});
  // A negative intersection with {7} removes 7 alone from the chain it shares with 16388.
  set->Intersect(*removeSeven, true);
  EXPECT_FALSE(set->Exists(7));
  EXPECT_TRUE(set->Exists(16388));  // same bucket, chain intact
  // Re-adding a removed reference must make it findable again without leaving a second entry in
  // the contents.
  set->Add(7);
  EXPECT_TRUE(set->Exists(7));
  EXPECT_EQ(contents(*set), (Refs{7, 9, 16388}));

  // After Clear the set is empty and still takes new references.
  set->Clear();
  EXPECT_EQ(contents(*set), Refs{});
  set->Add(3);
  EXPECT_EQ(contents(*set), Refs{3});
}

TEST(SqlRefNrSet, TenThousandReferencesAcrossPages) {
  TnxOwned<TnxSqlRefNrSet> set(platform::create<TnxSqlRefNrSet>());
  Refs expected;
  // Multiples of the bucket count make chains; large values check the full
  // 64-bit comparison.
  for (std::int64_t i = 0; i < 5000; ++i) expected.push_back(i * 16381);
  for (std::int64_t i = 0; i < 5000; ++i) expected.push_back((std::int64_t(1) << 40) + i);
  for (std::int64_t r : expected) set->Add(r);
  for (std::int64_t r : expected) set->Add(r);  // no duplicates
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents(*set), expected);
  // Lookups just outside both added ranges must miss: the next multiple of 16381 that was not
  // added, and a value above every 2^40 + i that was.
  EXPECT_FALSE(set->Exists(5000 * std::int64_t(16381)));
  EXPECT_FALSE(set->Exists((std::int64_t(1) << 41) + 1));
}

}  // namespace

namespace {

using platform::Variant;

// Runs CONTAINS through SQL text against a table whose full-text index "Tokens" is built in SetUp.
class ContainsRowsTest : public sqlharness::SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    // docs: Loc (unique key ByLoc), Text; the full-text index "Tokens" over
    // Text's blank-separated words; "ByText" an ordinary index.
    TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
    dict->FieldsDescriptor()->AddField(u"Loc", u"", nxtWord32, 0, 0, false);
    dict->FieldsDescriptor()->AddField(u"Text", u"", nxtWideString, 100, 0, false);
    TnxMainIndicesDescriptor* indices = dict->EnsureIndicesDescriptor();
    // The default index is removed before the test's own indices are added.
    indices->RemoveIndex(u"Sequential Access Index");
    platform::objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByLoc", 0, idNone, u"")->KeyDescriptor())->Add(0);
    indices->AddIndex(u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
    platform::objectAs<TnxCompKeyDescriptor>(indices->AddIndex(u"ByText", 0, idAll, u"")->KeyDescriptor())->Add(1);
    auto* ft = static_cast<TnxFulltextDescriptor*>(dict->CustomDescsDescriptor()->AddCustom(
        nxFulltextDescriptorName, &TnxFulltextDescriptor::staticClassInfo()));
    ft->AddBlobDescriptor(&TnxBaseBlobDescriptor::staticClassInfo())->SetBlobEngine(u"nx1xSimple");
    TnxFulltextIndexDescriptor* body = ft->AddFulltextIndex(u"Body");
    // Tokens come from field 1 (Text) and are split by the "Blank" filter.
    body->AddFieldTokenExtractor(1);
    body->AddTokenFilter(u"Blank");
    // The "Main" token index is tied to the "Tokens" main index by its number, which is what lets
    // CONTAINS(Tokens, ...) search the words of Body.
    static_cast<TnxMainIndexTokenIndexDescriptor*>(
        body->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()))
        ->SetMainIndexNumber(indices->GetIndexFromName(u"Tokens"));
    MakeTable(u"docs", dict.get(),
              {{Variant(1), Variant(nxString(u"red apple"))},
               {Variant(2), Variant(nxString(u"green apple"))},
               {Variant(3), Variant(nxString(u"red cherry"))},
               {Variant(4), Variant(nxString(u"blue sky"))},
               {Variant(5), Variant(nxString(u"apricot jam"))}});
    // "other" serves only to make the two-table query that RefusedSearches expects to be refused.
    MakeTable(u"other", {{u"k", nxtInt32}}, {{Variant(1)}});
  }
};

TEST_F(ContainsRowsTest, TermsUniteFactorsIntersectNegationsRemove) {
  struct Case {
    const char16_t* sql;
    std::vector<std::string> rows;  // a multiset
  };
  const Case cases[] = {
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'apple')", {"1", "2"}},
      // Both terms find record 1: it comes once.
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'red' OR 'apple')", {"1", "2", "3"}},
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'red' AND 'apple')", {"1"}},
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'apple' AND NOT 'red')", {"2"}},
      // A term of one negated word: every indexed record without it.
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, NOT 'apple')", {"3", "4", "5"}},
      // A prefix finds apple and apricot; the exact word only apple.
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, STARTS WITH 'ap')", {"1", "2", "5"}},
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'ap')", {}},
      // The rest of the condition still filters the found records.
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'apple') AND Loc > 1", {"2"}},
      {u"SELECT Loc FROM docs WHERE CONTAINS(Tokens, 'nothing')", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    // A failing statement stops this case with its message; the rows are compared sorted because
    // the cases hold multisets and no ORDER BY is given.
    const sqlharness::TSqlOutcome out = Run(c.sql);
    ASSERT_EQ(out.Code, 0) << out.Message;
    EXPECT_EQ(sqlharness::sorted(out.Rows), c.rows);
  }
  // The search leaves no marker behind on this thread.
  EXPECT_EQ(nxSqlCurrentContainsSearch, nullptr);
}

// Each refused search must fail with a text holding the given part, and it must also clear the
// thread's search marker on the error path.
TEST_F(ContainsRowsTest, RefusedSearches) {
  struct Case {
    const char16_t* sql;
    std::string failure;
  };
  const Case cases[] = {
      {u"SELECT Loc FROM docs WHERE CONTAINS(ByText, 'apple')",
       "The index \"ByText\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause"},
      {u"SELECT Loc, k FROM docs, other WHERE CONTAINS(Tokens, 'apple')",
       "CONTAINS search on multi-table queries is not currently supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.sql));
    const sqlharness::TSqlOutcome out = Run(c.sql);
    EXPECT_NE(out.Code, 0);
    EXPECT_NE(out.Message.find(c.failure), std::string::npos) << out.Message;
    EXPECT_EQ(nxSqlCurrentContainsSearch, nullptr);
  }
}

}  // namespace
