// Value hashing and the set of distinct values: equal values meet whatever
// their kind, strings hash through their locale sort key, and the set stays
// right (and fast) for many values.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryItems.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpHash.h"
#include "plFmtBcd.h"

namespace hashtest {

using platform::Variant;

Variant dec(const char16_t* aText) { return Variant(platform::strToBcd(aText, nxInvariantFormatSettings())); }
Variant cur(std::int64_t aRaw) { return Variant(platform::Currency::fromRaw(aRaw)); }

class HashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nxsdDataDictionaryInitialize();
    nxsqlCondExpInitialize();
  }
  void TearDown() override {
    nxsqlCondExpFinalize();
    nxsdDataDictionaryFinalize();
  }
};

TEST_F(HashTest, SortKeyHashRotatesAndXors) {
  EXPECT_EQ(nxSqlSortKeyHash(""), 0u);
  EXPECT_EQ(nxSqlSortKeyHash("\x01"), 1u);
  // ((0x01 rotl 1) ^ 0x02) = 0; then (0 rotl 1) ^ 0x80.
  EXPECT_EQ(nxSqlSortKeyHash("\x01\x02\x80"), 0x80u);
  // The top bit comes round to bit 0.
  EXPECT_EQ(nxSqlSortKeyHash(std::string_view("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                                              "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01")),
            nxSqlSortKeyHash("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                             "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01"));
  // The counted form stops at a zero byte as the terminated one does.
  EXPECT_EQ(nxSqlSortKeyHash(std::string_view("ab\0cd", 5)), nxSqlSortKeyHash("ab"));
}

TEST_F(HashTest, EqualNumbersHashAlikeWhateverTheirKind) {
  struct Case {
    const char* what;
    std::vector<Variant> values;  // all equal by the variant equality
    std::optional<std::uint32_t> hash;  // none: only that they agree
  };
  const std::vector<Case> cases{
      {"5", {Variant::fromSmallint(5), Variant(5), Variant(std::int64_t(5)), Variant::fromByte(5),
             Variant::fromWord(5), Variant::fromLongWord(5), Variant::fromShortInt(5), Variant(5.0), Variant(5.0f),
             cur(50000), dec(u"5"), dec(u"5.000"), Variant(std::uint64_t(5))}, 5},
      {"-1 and True", {Variant::fromSmallint(-1), Variant(-1), Variant(std::int64_t(-1)), Variant(-1.0), cur(-10000),
                       dec(u"-1"), Variant(true)}, 0xFFFFFFFFu},

      {"zero", {Variant(0), Variant(0.0), Variant(-0.0), cur(0), dec(u"0.00"), Variant(false)}, 0},
      {"0.5", {Variant(0.5), Variant(0.5f), cur(5000), dec(u"0.5"), dec(u"0.50")}, std::nullopt},
      {"0.1 as currency and decimal", {cur(1000), dec(u"0.1")}, std::nullopt},
      {"beyond 32 bits", {Variant(std::int64_t(1) << 40), Variant(double(std::int64_t(1) << 40)),
                          dec(u"1099511627776")}, 256},
      {"4294967295", {Variant::fromLongWord(0xFFFFFFFFu), Variant(std::int64_t(0xFFFFFFFF)), Variant(4294967295.0)},
       0xFFFFFFFFu},
      {"2^53 + 1 meets the double it equals", {Variant((std::int64_t(1) << 53) + 1), Variant(9007199254740992.0)},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t first = nxSqlHashVariant(c.values.front(), nullptr);
    if (c.hash) {
      EXPECT_EQ(first, *c.hash);
    }
    for (const Variant& v : c.values) {
      SCOPED_TRACE(platform::varTypeAsText(v.type()));
      EXPECT_TRUE(v == c.values.front());
      EXPECT_EQ(nxSqlHashVariant(v, nullptr), first);
    }
  }
  // Text of other kinds than numbers hash as UTF-16 text.
  const Variant ansi(platform::AnsiString("abc"));
  EXPECT_EQ(nxSqlHashVariant(ansi, nullptr), nxSqlHashVariant(Variant(u"abc"), nullptr));
  EXPECT_EQ(nxSqlHashVariant(Variant::null(), nullptr), 0u);
}

TEST_F(HashTest, EqualValuesOfMixedKindsAreOneValueOfTheSet) {
  TnxOwned<TnxSqlUniqueVariantList> set(platform::create<TnxSqlUniqueVariantList>(nullptr));
  struct Step {
    Variant value;
    bool added;
  };
  const std::vector<Step> steps{
      {Variant(5), true},          {Variant(5.0), false},      {cur(50000), false},  {dec(u"5"), false},
      {Variant::fromSmallint(5), false}, {Variant(1), true},   {Variant(1.0), false}, {Variant(0.5), true},
      {dec(u"0.5"), false},        {cur(5000), false},         {Variant(u"a"), true}, {Variant(u"A"), true},
      {Variant(u"a"), false},      {Variant(platform::AnsiString("a")), false},
      {Variant::fromOleStr(u"A"), false}, {Variant(5.5), true},       {Variant::null(), true}, {Variant::null(), false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(set->AddValue(steps[i].value), steps[i].added);
  }
  EXPECT_EQ(set->Count(), 7u);
  // Clear forgets every value.
  set->Clear();
  EXPECT_EQ(set->Count(), 0u);
  EXPECT_TRUE(set->AddValue(Variant(5.0)));
  EXPECT_FALSE(set->AddValue(Variant(5)));
  EXPECT_TRUE(set->AddValue(Variant(u"a")));
}

TEST_F(HashTest, StringsHashThroughTheLocaleSortKey) {
  TnxOwned<TnxLocaleDescriptor> width(platform::create<TnxLocaleDescriptor>(nullptr));
  width->SetLocale(0x0411);  // Japanese
  width->SetIgnoreWidth(true);
  TnxOwned<TnxLocaleDescriptor> exact(platform::create<TnxLocaleDescriptor>(nullptr));
  exact->SetLocale(0x0411);
  const Variant half(u"\uFF76\uFF85");  // half-width katakana KA NA
  const Variant full(u"\u30AB\u30CA");  // full-width KA NA
  EXPECT_EQ(nxSqlHashVariant(half, width.get()), nxSqlHashVariant(full, width.get()));
  EXPECT_NE(nxSqlHashVariant(half, exact.get()), nxSqlHashVariant(full, exact.get()));
  // They meet in one bucket, and the equality (exact text) tells them apart.
  TnxOwned<TnxSqlUniqueVariantList> set(platform::create<TnxSqlUniqueVariantList>(width.get()));
  EXPECT_TRUE(set->AddValue(half));
  EXPECT_TRUE(set->AddValue(full));
  EXPECT_FALSE(set->AddValue(Variant(u"\u30AB\u30CA")));

  // A key longer than 1024 bytes: same hash with a small, a large or no buffer.
  nxString longText;
  for (int i = 0; i < 1500; ++i) longText.push_back(char16_t(u'a' + i % 26));
  const Variant text(longText);
  const std::uint32_t own = nxSqlHashVariant(text, exact.get());
  std::vector<char> small(16), large(16384);
  EXPECT_EQ(nxSqlHashVariant(text, exact.get(), small.data(), small.size()), own);
  EXPECT_EQ(nxSqlHashVariant(text, exact.get(), large.data(), large.size()), own);
  EXPECT_NE(own, 0u);
  // An empty string, with and without a locale and a buffer.
  EXPECT_EQ(nxSqlHashVariant(Variant(u""), nullptr, large.data(), large.size()), nxSqlHashVariant(Variant(u""), nullptr));
}

TEST_F(HashTest, AMillionDistinctIntegersAreAllKept) {
  TnxOwned<TnxSqlUniqueVariantList> set(platform::create<TnxSqlUniqueVariantList>(nullptr));
  constexpr std::int32_t kValues = 1000000;
  std::int32_t added = 0;
  // Spread over the 32-bit range so that many values share the first buckets.
  for (std::int32_t i = 0; i < kValues; ++i) added += set->AddValue(Variant(i * 967)) ? 1 : 0;
  EXPECT_EQ(added, kValues);
  EXPECT_EQ(set->Count(), std::size_t(kValues));
  EXPECT_GT(set->BucketCount(), std::size_t(kValues) / 4);
  for (std::int32_t i = 0; i < kValues; i += 9973) {
    EXPECT_FALSE(set->AddValue(Variant(double(i) * 967))) << i;
    EXPECT_FALSE(set->AddValue(Variant(std::int64_t(i) * 967))) << i;
  }
  EXPECT_TRUE(set->AddValue(Variant(-1)));
  set->Clear();
  EXPECT_EQ(set->BucketCount(), std::size_t(TnxSqlUniqueVariantList::kInitialBuckets));
  EXPECT_TRUE(set->AddValue(Variant(967)));
}

}  // namespace hashtest
