// Full-text cursor engines: the token pipeline (extractors and filters), the
// unique token container, the word changes of a record, and the bit-array
// and main-index token indices driven through UpdateIndex.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "nxFakeTables.h"
#include "nxsdFilterEngineCallback.h"
#include "nxseFulltextTestSupport.h"

namespace {

using namespace nxtest;

// Hands out a fixed list of tokens.
class StubSource : public TnxBaseTokenSourceCursorEngine {
 public:
  StubSource() : TnxBaseTokenSourceCursorEngine(nullptr) {}
  void Reset() override { pos = 0; }
  TnxTokenPtr NextToken() override { return pos < tokens.size() ? tokens[pos++] : TnxTokenPtr{}; }
  void Add(const std::string& aText, std::int32_t aDistance = 0, std::int16_t aField = 0) {
    const std::u16string u = platform::fromUtf8(aText);
    tokens.push_back(TnxToken::Make(TnxWideString(u.begin(), u.end()), aDistance, aField));
  }
  std::vector<TnxTokenPtr> tokens;
  std::size_t pos = 0;
};

struct Tok {
  std::string text;
  std::int32_t distance;
  std::int16_t field;
  bool operator==(const Tok&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << "{" << t.text << ", " << t.distance << ", " << t.field << "}";
}

std::vector<Tok> drain(TnxBaseTokenSourceCursorEngine* aSource) {
  std::vector<Tok> result;
  aSource->Reset();
  while (TnxTokenPtr t = aSource->NextToken()) {
    const TnxWideString& w = t->GetToken();
    result.push_back({platform::toUtf8(std::u16string(w.begin(), w.end())), t->GetDistance(), t->GetField()});
  }
  return result;
}

std::vector<std::string> strings(const TnxTokenTexts* aList) {
  std::vector<std::string> result;
  if (!aList) return result;
  for (const TnxWideString& w : *aList) {
    result.push_back(platform::toUtf8(std::u16string(w.begin(), w.end())));
  }
  return result;
}

// Records every word a processing token index is asked to add or remove.
class Recorder : public TnxBaseProcessingTokenIndexCursorEngine {
 public:
  Recorder(TnxBaseTokenIndexTableEngine* aTableEngine)
      : TnxBaseProcessingTokenIndexCursorEngine(nullptr, nullptr, aTableEngine, nullptr, nullptr) {
    SetupProcessing();
  }
  std::int32_t GetMaxTokenSize() override { return 20; }
  void ProcessToken(TnxBaseTransaction*, const TnxWideString& aToken, bool aAdd, const TnxTokenLocation&,
                    std::int16_t aField) override {
    std::string call(1, aAdd ? '+' : '-');
    call.append(platform::toUtf8(std::u16string(aToken.begin(), aToken.end())));
    call.push_back('@');
    call.append(std::to_string(aField));
    calls.push_back(std::move(call));
  }
  std::vector<std::string> calls;
};

// A record of the model tests: its location, its text and the words the
// text is indexed under.
struct BitArrayModelRec {
  std::uint32_t loc;
  std::string text;
  std::set<std::u16string> words;
};
using BitArrayModel = std::map<TnxRefNr, BitArrayModelRec>;

// Every word's bit array in aEntries holds exactly the locations of the
// records of aLive that hold the word, its count agrees, and the segment
// index (segment 0xFFFF) holds exactly the word's segments.
void expectBitArraysFollow(const std::vector<TokenEntry>& aEntries, const BitArrayModel& aLive,
                           const std::string& aWhen) {
  std::map<std::pair<std::uint16_t, std::u16string>, std::set<std::uint32_t>> expected, actual;
  for (const auto& [ref, r] : aLive)
    for (const std::u16string& w : r.words) {
      expected[{static_cast<std::uint16_t>(r.loc >> 19), w}].insert(r.loc & 0x7FFFF);
      expected[{0xFFFF, w}].insert(r.loc >> 19);
    }
  for (const TokenEntry& e : aEntries) {
    ASSERT_GE(e.bits.size(), 4u) << aWhen;
    std::set<std::uint32_t>& set = actual[{e.segment, e.token}];
    for (std::size_t i = 4; i < e.bits.size(); ++i)
      for (std::uint32_t b = 0; b < 8; ++b)
        if (e.bits[i] & (1u << b)) set.insert(static_cast<std::uint32_t>((i - 4) * 8 + b));
    EXPECT_EQ(nxseGetU32(e.bits.data()), set.size()) << aWhen << " " << e;
  }
  EXPECT_EQ(actual, expected) << aWhen;
}

class FulltextCursorTest : public FulltextTest {
 protected:
  // Body: extractors Text and Title; filters (not in the chain, for the
  // tests to pick) Blank (distance 3), Hyphen, Lower, Replace, Category;
  // one bit-array token index.
  void buildFilters() {
    build([](TnxServerDataDict& d) {
      TnxFulltextIndexDescriptor* body = fulltextOf(&d)->AddFulltextIndex(u"Body");
      body->AddFieldTokenExtractor(fText);
      body->AddFieldTokenExtractor(fTitle);
      auto* blank = static_cast<TnxWideCharSeparatorTokenFilterDescriptor*>(body->AddTokenFilter(u"Blank"));
      blank->SetSeparatorDistance(3);
      static_cast<TnxWideCharSeparatorTokenFilterDescriptor*>(body->AddTokenFilter(u"Hyphen"))->SetSeparatorChar(u'-');
      body->AddTokenFilter(u"Lower", &TnxLowercaseLocaleMappingTokenFilterDescriptor::staticClassInfo());
      static_cast<TnxStringReplaceTokenFilterDescriptor*>(
          body->AddTokenFilter(u"Replace", &TnxStringReplaceTokenFilterDescriptor::staticClassInfo()))
          ->AddItem(u"colour", u"color", srkWhole, false);
      body->AddTokenFilter(u"Category", &TnxCategorySeparatorTokenFilterDescriptor::staticClassInfo());
      addBitArrayIndex(body);
    });
  }
  // A chain of the Body filters aFilters (indices) over aSource.
  TnxBaseTokenSourceCursorEngine* chain(TnxBaseTokenSourceCursorEngine* aSource, std::initializer_list<int> aFilters) {
    TnxBaseTokenSourceCursorEngine* source = aSource;
    for (int i : aFilters) {
      filters_.emplace_back(TnxBaseTokenFilterCursorEngine::CreateFor(
          nullptr, nullptr, source, tableEngine_->FulltextIndex(0)->fiteGetTokenFilter(i)));
      source = filters_.back().get();
    }
    return source;
  }
  TnxFulltextIndexCursorEngine* body() { return cursorEngine_->FulltextIndex(0); }

  // Body over Text with a blank separator and one bit-array token index set
  // up by aIndex.
  void buildWords(const std::function<void(TnxBitArrayTokenIndexDescriptor*)>& aIndex) {
    build([&](TnxServerDataDict& d) {
      TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
      ft->AddFieldTokenExtractor(fText);
      ft->AddTokenFilter(u"Blank");
      auto* tokens = static_cast<TnxBitArrayTokenIndexDescriptor*>(
          ft->AddTokenIndex(u"Words", &TnxBitArrayTokenIndexDescriptor::staticClassInfo()));
      tokens->AddBitArrayStorageHandler();
      aIndex(tokens);
      tokens->AddIndex(0);
    });
  }

  // The model tests' index: Body over Text split at separators and lower
  // cased, one bit-array token index with a segment index.
  void buildModelWords() {
    build([](TnxServerDataDict& d) {
      TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
      ft->AddFieldTokenExtractor(fText);
      ft->AddTokenFilter(u"Split", &TnxCategorySeparatorTokenFilterDescriptor::staticClassInfo());
      ft->AddTokenFilter(u"Lower", &TnxLowercaseLocaleMappingTokenFilterDescriptor::staticClassInfo());
      addBitArrayIndex(ft)->SetSegmentIndex(true);
    });
  }
  // A change of the model tests, through aCursor and in aLive alike.
  void insertModelRec(TnxFulltextCursorEngine* aCursor, TestTransaction* aTrans, BitArrayModel& aLive, TnxRefNr aRef,
                      BitArrayModelRec aRec) {
    std::vector<std::uint8_t> buffer = record({aRec.loc, aRec.text});
    ASSERT_EQ(aCursor->UpdateIndex(aTrans, nullptr, 0, buffer.data(), aRef), 0);
    aLive.emplace(aRef, std::move(aRec));
  }
  void deleteModelRec(TnxFulltextCursorEngine* aCursor, TestTransaction* aTrans, BitArrayModel& aLive,
                      BitArrayModel::iterator aAt) {
    std::vector<std::uint8_t> before = record({aAt->second.loc, aAt->second.text});
    ASSERT_EQ(aCursor->UpdateIndex(aTrans, before.data(), aAt->first, nullptr, 0), 0);
    aLive.erase(aAt);
  }
  void replaceModelRec(TnxFulltextCursorEngine* aCursor, TestTransaction* aTrans, BitArrayModel::iterator aAt,
                       BitArrayModelRec aRec) {
    std::vector<std::uint8_t> before = record({aAt->second.loc, aAt->second.text});
    std::vector<std::uint8_t> after = record({aRec.loc, aRec.text});
    ASSERT_EQ(aCursor->UpdateIndex(aTrans, before.data(), aAt->first, after.data(), aAt->first), 0);
    aAt->second = std::move(aRec);
  }

  std::vector<TnxOwned<TnxBaseTokenFilterCursorEngine>> filters_;

  void TearDown() override {
    filters_.clear();
    FulltextTest::TearDown();
  }
};

enum { kBlank, kHyphen, kLower, kReplace, kCategory };

TEST_F(FulltextCursorTest, FiltersCutAndNormaliseTokens) {
  buildFilters();
  struct Case {
    const char* input;
    std::int32_t distance;
    std::initializer_list<int> filters;
    std::vector<Tok> expected;
  };
  const Case cases[] = {
      {"Full-text  search", 0, {kBlank}, {{"Full-text", 0, 0}, {"search", 3, 0}}},
      {"Full-text  search", 0, {kBlank, kHyphen}, {{"Full", 0, 0}, {"text", 1, 0}, {"search", 3, 0}}},
      {"  lead", 0, {kBlank}, {{"lead", 3, 0}}},
      {"   ", 0, {kBlank}, {}},
      {"", 2, {kBlank}, {{"", 2, 0}}},
      {"Colour", 0, {kLower, kReplace}, {{"color", 0, 0}}},
      {"Colours", 0, {kLower, kReplace}, {{"colours", 0, 0}}},
      {"質問、回答。", 0, {kCategory}, {{"質問", 0, 0}, {"回答", 1, 0}}},
  };
  for (const Case& c : cases) {
    TnxOwned<StubSource> stub(platform::create<StubSource>());
    stub->Add(c.input, c.distance);
    EXPECT_EQ(drain(chain(stub.get(), c.filters)), c.expected) << c.input;
  }
}

TEST_F(FulltextCursorTest, UnchangedTokensPassAsTheSameObject) {
  buildFilters();
  TnxOwned<StubSource> stub(platform::create<StubSource>());
  stub->Add("plain");
  for (int f : {kBlank, kReplace, kLower}) {
    TnxBaseTokenSourceCursorEngine* filter = chain(stub.get(), {f});
    filter->Reset();
    TnxTokenPtr out = filter->NextToken();
    EXPECT_EQ(out.get(), stub->tokens[0].get()) << f;
  }
}

// A separator hands out one token object per word again and again, but a
// token a consumer still holds never changes under it: words kept across
// the filter's calls (and across two separators, where the second holds the
// first's token while it splits it) keep their texts; so do the words a
// lower-case filter behind them changed.
TEST_F(FulltextCursorTest, TokensHeldByAConsumerKeepTheirText) {
  buildFilters();
  TnxOwned<StubSource> stub(platform::create<StubSource>());
  stub->Add("alpha BETA-Gamma delta", 0, 0);
  stub->Add("X-y Z", 0, 1);
  TnxBaseTokenSourceCursorEngine* words = chain(stub.get(), {kBlank, kHyphen, kLower});
  const std::vector<std::string> expected{"alpha", "beta", "gamma", "delta", "x", "y", "z"};
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<TnxTokenPtr> kept;
    words->Reset();
    while (TnxTokenPtr t = words->NextToken()) kept.push_back(std::move(t));
    std::vector<std::string> texts;
    for (const TnxTokenPtr& t : kept) {
      const TnxWideString& w = t->GetToken();
      texts.push_back(platform::toUtf8(std::u16string(w.begin(), w.end())));
    }
    EXPECT_EQ(texts, expected) << pass;
    // Every word but the first let go: the next pass may take them back.
    kept.resize(1);
  }
  EXPECT_EQ(drain(words), (std::vector<Tok>{{"alpha", 0, 0}, {"beta", 3, 0}, {"gamma", 1, 0}, {"delta", 3, 0},
                                            {"x", 0, 1}, {"y", 1, 1}, {"z", 3, 1}}));
}

// The category separator learns its answers a page of characters at a
// time: every character, asked in random order and again, gets the
// character table's answer.
TEST_F(FulltextCursorTest, CategorySeparatorAgreesWithTheCharacterTable) {
  buildFilters();
  TnxOwned<StubSource> stub(platform::create<StubSource>());
  auto* filter = platform::objectAs<TnxCategorySeparatorTokenFilterCursorEngine>(chain(stub.get(), {kCategory}));
  ASSERT_NE(filter, nullptr);
  std::vector<char16_t> all(0x10000);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char16_t>(i);
  std::shuffle(all.begin(), all.end(), std::mt19937(45));
  for (int pass = 0; pass < 2; ++pass)
    for (char16_t c : all)
      ASSERT_EQ(filter->IsSeparator(c), nxWideCharInCategories(c, filter->cstfceSeparatorCategories))
          << "U+" << std::hex << static_cast<int>(c) << " pass " << pass;
  // Runs over a text of every character end where the answer changes.
  const TnxWideString text(all.begin(), all.end());
  for (const bool separators : {true, false})
    for (std::size_t from = 0; from < text.size(); from += 97) {
      std::size_t end = from;
      while (end < text.size() && nxWideCharInCategories(text[end], filter->cstfceSeparatorCategories) == separators)
        ++end;
      ASSERT_EQ(filter->RunEnd(text, from, separators), end) << from << " " << separators;
    }
}

// A lower-case filter keeps the mappings of the words it met: more distinct
// words than it keeps, read twice, all come out as the first time.
TEST_F(FulltextCursorTest, LowerCaseFilterMapsMoreWordsThanItKeeps) {
  buildFilters();
  TnxOwned<StubSource> stub(platform::create<StubSource>());
  std::vector<Tok> expected;
  for (int i = 0; i < 12000; ++i) {
    const std::string n = std::to_string(i);
    stub->Add(i % 3 == 0 ? "\u00C4bc" + n : i % 3 == 1 ? "WoRd" + n : "plain" + n);
    expected.push_back({i % 3 == 0 ? "\u00E4bc" + n : i % 3 == 1 ? "word" + n : "plain" + n, 0, 0});
  }
  TnxBaseTokenSourceCursorEngine* lower = chain(stub.get(), {kLower});
  EXPECT_EQ(drain(lower), expected);
  EXPECT_EQ(drain(lower), expected);
}

TEST_F(FulltextCursorTest, ExtractorsGiveFieldTextsNumberedByPosition) {
  buildFilters();
  TnxTokenExtractorHubCursorEngine* hub = body()->ficeTokenExtractorHubNew.get();
  struct Case {
    const char* what;
    Values values;
    std::vector<Tok> expected;
  };
  const Case cases[] = {
      {"two fields", {1u, "one two", "three"}, {{"one two", 0, 0}, {"three", 0, 1}}},
      {"second only", {1u, std::nullopt, "three"}, {{"three", 0, 1}}},
      {"NULL and empty", {1u, std::nullopt, ""}, {}},
      {"empty text", {1u, "", std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> r = record(c.values);
    hub->Initialize(r.data(), TnxRecID{1, 0}, false);
    EXPECT_EQ(drain(hub), c.expected) << c.what;
  }
  // Without a record nothing comes.
  hub->Initialize(nullptr, TnxRecID{0, 0}, false);
  EXPECT_TRUE(drain(hub).empty());
}

TEST_F(FulltextCursorTest, UniqueContainerPerFieldAndCombined) {
  TnxOwned<StubSource> stub(platform::create<StubSource>());
  stub->Add("b", 0, 0);
  stub->Add("a", 0, 0);
  stub->Add("b", 0, 0);
  stub->Add("a", 0, 1);
  const auto comparer = nxNewWideStringComparer<TnxWideStringByteComparer>();
  const auto transformer = nxNewWideStringTransformer<TnxWideStringNullTransformer>();
  TnxOwned<TnxUniqueTokenContainer> both(
      platform::create<TnxUniqueTokenContainer>(stub.get(), comparer, transformer, true, true));
  EXPECT_EQ(strings(both->PerField(0)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(strings(both->PerField(1)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(strings(both->Combined()), (std::vector<std::string>{"a", "b"}));
  TnxOwned<TnxUniqueTokenContainer> combined(
      platform::create<TnxUniqueTokenContainer>(stub.get(), comparer, transformer, true, false));
  EXPECT_EQ(combined->PerFieldCount(), 0);
  EXPECT_EQ(strings(combined->Combined()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(FulltextCursorTest, UniqueContainerFilledAgainHoldsOnlyTheNewRecord) {
  // One container filled record after record, as a cursor does: long words
  // (past the inline room) and fields that come and go must not carry over.
  const auto comparer = nxNewWideStringComparer<TnxWideStringByteComparer>();
  const auto transformer = nxNewWideStringTransformer<TnxWideStringNullTransformer>();
  TnxOwned<TnxUniqueTokenContainer> tokens(platform::create<TnxUniqueTokenContainer>(comparer, transformer));
  struct Fill {
    std::vector<std::pair<const char*, std::int16_t>> words;
    std::vector<std::string> combined, field0, field2;
    std::int32_t fieldCount;
  };
  const Fill fills[] = {
      {{{"transactions", 0}, {"alpha", 0}, {"encryption", 2}, {"alpha", 2}},
       {"alpha", "encryption", "transactions"}, {"alpha", "transactions"}, {"alpha", "encryption"}, 3},
      {{{"beta", 0}, {"certificate", 0}}, {"beta", "certificate"}, {"beta", "certificate"}, {}, 1},
      {{{"zeta", 2}}, {"zeta"}, {}, {"zeta"}, 3},
      {{}, {}, {}, {}, 0},
      {{{"certificate", 0}, {"a", 0}, {"certificate", 0}}, {"a", "certificate"}, {"a", "certificate"}, {}, 1},
  };
  for (std::size_t i = 0; i < std::size(fills); ++i) {
    const Fill& f = fills[i];
    TnxOwned<StubSource> stub(platform::create<StubSource>());
    for (const auto& [w, field] : f.words) stub->Add(w, 0, field);
    tokens->Fill(stub.get(), true, true);
    EXPECT_EQ(strings(tokens->Combined()), f.combined) << i;
    EXPECT_EQ(strings(tokens->PerField(0)), f.field0) << i;
    EXPECT_EQ(tokens->PerField(1), nullptr) << i;
    EXPECT_EQ(strings(tokens->PerField(2)), f.field2) << i;
    EXPECT_EQ(tokens->PerFieldCount(), f.fieldCount) << i;
    // A field no token came from has no list, even where one was before.
    EXPECT_EQ(tokens->PerField(0) == nullptr, f.field0.empty()) << i;
  }
  // Filled without per-field lists, none stays from before.
  TnxOwned<StubSource> stub(platform::create<StubSource>());
  stub->Add("omega", 0, 2);
  tokens->Fill(stub.get(), true, false);
  EXPECT_EQ(strings(tokens->Combined()), (std::vector<std::string>{"omega"}));
  EXPECT_EQ(tokens->PerFieldCount(), 0);
  tokens->Fill(stub.get(), false, true);
  EXPECT_EQ(tokens->Combined(), nullptr);
  EXPECT_EQ(strings(tokens->PerField(2)), (std::vector<std::string>{"omega"}));
}

TEST_F(FulltextCursorTest, ChangesTouchOnlyTheWordsThatDiffer) {
  buildFilters();
  Recorder* recorder = platform::create<Recorder>(bitArrayIndex());
  TnxOwned<Recorder> owner(recorder);
  const auto container = [&](std::initializer_list<std::pair<const char*, std::int16_t>> aWords) {
    TnxOwned<StubSource> stub(platform::create<StubSource>());
    for (const auto& [w, f] : aWords) stub->Add(w, 0, f);
    return TnxOwned<TnxUniqueTokenContainer>(platform::create<TnxUniqueTokenContainer>(
        stub.get(), recorder->bpticeComparer, recorder->bpticeTransformer, true, true));
  };
  auto before = container({{"x", 0}, {"y", 0}, {"q", 2}});
  auto after = container({{"y", 0}, {"z", 0}, {"r", 1}});
  recorder->ProcessTokenChanges(nullptr, *before, TnxTokenLocation{}, *after);
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"-q@-1", "+r@-1", "-x@-1", "+z@-1", "-x@0", "+z@0", "+r@1",
                                                        "-q@2"}));
}

TEST_F(FulltextCursorTest, BitArrayIndexWithSegmentIndex) {
  buildWords([](TnxBitArrayTokenIndexDescriptor* t) { t->SetSegmentIndex(true); });
  std::vector<std::uint8_t> first = record({0u, "a b"});
  ASSERT_EQ(insert(first, 1), 0);
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{0, u"a", -1, bits({1, 0, 0, 0, 0x01})},
                                                     {0, u"b", -1, bits({1, 0, 0, 0, 0x01})},
                                                     {0xFFFF, u"a", -1, bits({1, 0, 0, 0, 0x01})},
                                                     {0xFFFF, u"b", -1, bits({1, 0, 0, 0, 0x01})}}));
  std::vector<std::uint8_t> second = record({5u, "a"});
  ASSERT_EQ(insert(second, 2), 0);
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{0, u"a", -1, bits({2, 0, 0, 0, 0x21})},
                                                     {0, u"b", -1, bits({1, 0, 0, 0, 0x01})},
                                                     {0xFFFF, u"a", -1, bits({1, 0, 0, 0, 0x01})},
                                                     {0xFFFF, u"b", -1, bits({1, 0, 0, 0, 0x01})}}));
  ASSERT_EQ(remove(first, 1), 0);
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{0, u"a", -1, bits({1, 0, 0, 0, 0x20})},
                                                     {0xFFFF, u"a", -1, bits({1, 0, 0, 0, 0x01})}}));
  // A new location in segment 1: every word leaves segment 0 and enters 1.
  std::vector<std::uint8_t> moved = record({(1u << 19) + 3, "a"});
  ASSERT_EQ(update(&second, 2, &moved, 2), 0);
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{1, u"a", -1, bits({1, 0, 0, 0, 0x08})},
                                                     {0xFFFF, u"a", -1, bits({1, 0, 0, 0, 0x02})}}));
  // Deleting the last record empties the index and frees every array.
  ASSERT_EQ(remove(moved, 2), 0);
  EXPECT_TRUE(tokenEntries().empty());
  EXPECT_EQ(checkFile(), "");
}

TEST_F(FulltextCursorTest, ChangedTextAtTheSameLocation) {
  buildWords([](TnxBitArrayTokenIndexDescriptor*) {});
  std::vector<std::uint8_t> other = record({1u, "y"});
  ASSERT_EQ(insert(other, 1), 0);
  std::vector<std::uint8_t> before = record({0u, "x y"});
  ASSERT_EQ(insert(before, 2), 0);
  std::vector<std::uint8_t> after = record({0u, "y z y"});
  ASSERT_EQ(update(&before, 2, &after, 2), 0);
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{0, u"y", -1, bits({2, 0, 0, 0, 0x03})},
                                                     {0, u"z", -1, bits({1, 0, 0, 0, 0x01})}}));
  // A record without location is not indexed; taking it away again changes nothing.
  std::vector<std::uint8_t> unplaced = record({std::nullopt, "w"});
  ASSERT_EQ(insert(unplaced, 3), 0);
  EXPECT_EQ(tokenEntries().size(), 2u);
}

// Texts of mixed English and Japanese words (blanks, tabs, Japanese commas
// and full stops between them, upper and lower case) indexed, changed
// in place, moved to another segment and deleted, some of it in nested
// levels that are rolled back or kept: after every transaction each word's
// bit array holds exactly the locations of the records a model says hold
// it, its count agrees, and the segment index holds exactly its segments.
TEST_F(FulltextCursorTest, BitArraysFollowAModelThroughChangesAndNestedLevels) {
  buildModelWords();
  // Each word as written and as indexed.
  const std::pair<const char*, const char*> kWords[] = {
      {"Database", "database"}, {"index", "index"}, {"INDEX", "index"},   {"Rollback", "rollback"},
      {"journal7", "journal7"}, {"Model", "model"}, {"model", "model"},   {"データベース", "データベース"},
      {"正規化", "正規化"},     {"排他制御", "排他制御"}, {"索引", "索引"}, {"a", "a"}};
  const char* const kSeparators[] = {" ", "、", "。", "  ", "\t"};
  using Rec = BitArrayModelRec;
  std::mt19937 rng(45);
  const auto makeRec = [&](std::uint32_t aLoc) {
    Rec r{aLoc, {}, {}};
    const int count = 1 + static_cast<int>(rng() % 7);
    for (int i = 0; i < count; ++i) {
      if (i > 0) r.text += kSeparators[rng() % std::size(kSeparators)];
      const auto& [written, indexed] = kWords[rng() % std::size(kWords)];
      r.text += written;
      r.words.insert(platform::fromUtf8(indexed));
    }
    return r;
  };
  // Two segments: the low bits are the place in a segment.
  const auto newLoc = [&] { return ((rng() % 2) << 19) | static_cast<std::uint32_t>(rng() % 40); };
  BitArrayModel model;
  TnxRefNr nextRef = 1;
  std::set<std::uint32_t> used;

  // One step on aLive; the index follows through aTrans.
  const auto step = [&](TestTransaction* aTrans, BitArrayModel& aLive, std::set<std::uint32_t>& aUsed) {
    const unsigned kind = aLive.size() < 4 ? 0 : rng() % 4;
    if (kind == 0) {
      std::uint32_t loc;
      do loc = newLoc();
      while (aUsed.count(loc));
      aUsed.insert(loc);
      insertModelRec(cursorEngine_.get(), aTrans, aLive, nextRef++, makeRec(loc));
      return;
    }
    auto at = aLive.begin();
    std::advance(at, static_cast<std::ptrdiff_t>(rng() % aLive.size()));
    if (kind == 1) {
      aUsed.erase(at->second.loc);
      deleteModelRec(cursorEngine_.get(), aTrans, aLive, at);
      return;
    }
    // Another text in the same place, or anywhere else.
    std::uint32_t loc = at->second.loc;
    if (kind == 3) {
      do loc = newLoc();
      while (aUsed.count(loc) && loc != at->second.loc);
    }
    aUsed.erase(at->second.loc);
    aUsed.insert(loc);
    replaceModelRec(cursorEngine_.get(), aTrans, at, makeRec(loc));
  };

  for (int round = 0; round < 24; ++round) {
    TnxOwned<TestTransaction> trans(newTransaction());
    for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(step(trans.get(), model, used)) << round;
    if (round % 3 != 0) {
      // A nested level: rolled back, its words go with it; kept, they stay.
      const bool keep = round % 3 == 2;
      BitArrayModel live = model;
      std::set<std::uint32_t> liveUsed = used;
      trans->StartNested(false);
      for (int i = 0; i < 6; ++i) ASSERT_NO_FATAL_FAILURE(step(trans.get(), live, liveUsed)) << round;
      if (keep) {
        trans->Commit();
        model = std::move(live);
        used = std::move(liveUsed);
      } else {
        trans->Rollback();
      }
    }
    trans->Commit();
    ASSERT_NO_FATAL_FAILURE(expectBitArraysFollow(tokenEntries(), model, "round " + std::to_string(round)));
  }
  EXPECT_EQ(checkFile(), "");
}

// One long transaction in which two cursors of the table take turns on a
// few words (so words vanish when their last record goes and come back
// later), with nested levels rolled back and kept: read through the
// transaction itself after every step group, inside the levels too, and
// after the commit, every word's bit array holds exactly the locations a
// model says, and the segment index exactly its segments. A cursor that
// trusted an array number after a rollback or after the other cursor
// dropped the word would write into a gone or another word's array.
TEST_F(FulltextCursorTest, BitArraysFollowAModelWithinOneTransactionAndTwoCursors) {
  buildModelWords();
  TnxOwned<TnxFulltextCursorEngine> other(
      platform::objectAs<TnxFulltextCursorEngine>(TnxBaseFulltextCursorEngine::CreateFor(tableEngine_.get(), nullptr)));
  ASSERT_NE(other.get(), nullptr);
  TnxFulltextCursorEngine* const cursors[] = {cursorEngine_.get(), other.get()};
  const char* const kWords[] = {"alpha", "Beta", "gamma", "データ", "索引"};
  using Rec = BitArrayModelRec;
  std::mt19937 rng(4511);
  using Live = BitArrayModel;
  Live model;
  TnxRefNr nextRef = 1;
  const auto makeRec = [&](std::uint32_t aLoc) {
    Rec r{aLoc, {}, {}};
    const int count = 1 + static_cast<int>(rng() % 2);
    for (int i = 0; i < count; ++i) {
      const char* word = kWords[rng() % std::size(kWords)];
      r.text += i > 0 ? "、" : "";
      r.text += word;
      r.words.insert(platform::fromUtf8(word == std::string("Beta") ? "beta" : word));
    }
    return r;
  };
  // A free location in one of two segments.
  const auto freeLoc = [&](const Live& aLive) {
    for (;;) {
      const std::uint32_t loc = ((rng() % 2) << 19) | static_cast<std::uint32_t>(rng() % 24);
      if (std::none_of(aLive.begin(), aLive.end(), [&](const auto& aRec) { return aRec.second.loc == loc; }))
        return loc;
    }
  };
  // Few records and more deletions than insertions near the top: words
  // come and go.
  const auto step = [&](TestTransaction* aTrans, Live& aLive) {
    TnxFulltextCursorEngine* cursor = cursors[rng() % 2];
    const unsigned kind = aLive.size() < 3 ? 0 : aLive.size() > 8 ? 1 + rng() % 2 : rng() % 3;
    if (kind == 0) {
      insertModelRec(cursor, aTrans, aLive, nextRef++, makeRec(freeLoc(aLive)));
      return;
    }
    auto at = aLive.begin();
    std::advance(at, static_cast<std::ptrdiff_t>(rng() % aLive.size()));
    if (kind == 1) {
      deleteModelRec(cursor, aTrans, aLive, at);
      return;
    }
    replaceModelRec(cursor, aTrans, at, makeRec(rng() % 2 ? at->second.loc : freeLoc(aLive)));
  };
  const auto expectModel = [&](TnxBaseTransaction* aTrans, const Live& aLive, const std::string& aWhen) {
    expectBitArraysFollow(aTrans ? tokenEntries(bitArrayIndex()->batiteIndexEngine, aTrans) : tokenEntries(), aLive,
                          aWhen);
  };

  TnxOwned<TestTransaction> trans(newTransaction());
  for (int round = 0; round < 30; ++round) {
    const std::string when = "round " + std::to_string(round);
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(step(trans.get(), model)) << when;
    ASSERT_NO_FATAL_FAILURE(expectModel(trans.get(), model, when));
    if (round % 2 == 0) continue;
    // A nested level: rolled back, its words go with it; kept, they stay.
    const bool keep = round % 4 == 3;
    Live live = model;
    trans->StartNested(false);
    for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(step(trans.get(), live)) << when;
    ASSERT_NO_FATAL_FAILURE(expectModel(trans.get(), live, when + " nested"));
    if (keep) {
      trans->Commit();
      model = std::move(live);
    } else {
      trans->Rollback();
    }
    ASSERT_NO_FATAL_FAILURE(expectModel(trans.get(), model, when + (keep ? " kept" : " rolled back")));
  }
  trans->Commit();
  ASSERT_NO_FATAL_FAILURE(expectModel(nullptr, model, "after the commit"));
  other.reset();
  EXPECT_EQ(checkFile(), "");
}

// Scripts of one transaction in which an array a cursor met goes away (its
// level rolled back, or the other cursor removed the word's last record),
// then a new word may take the freed array, then the first cursor adds the
// gone word again: it must get an array of its own. After every step the
// transaction reads exactly the model's words and locations.
TEST_F(FulltextCursorTest, AWordWhoseArrayWentGetsANewOne) {
  struct Op {
    char what;  // '+' insert, '-' delete, 'n' nested level, 'r' roll it back, 'c' commit it
    int cursor = 0;
    std::uint32_t loc = 0;
    const char* text = "";
  };
  const struct {
    const char* name;
    std::vector<Op> ops;
  } kScripts[] = {
      {"made in a rolled-back level",
       {{'+', 0, 1, "alpha"}, {'n'}, {'+', 0, 2, "omega"}, {'r'}, {'+', 0, 4, "zeta"}, {'+', 0, 3, "omega"}}},
      {"made and dropped in a rolled-back level",
       {{'+', 0, 1, "alpha omega"}, {'n'}, {'-', 0, 1, "alpha omega"}, {'+', 0, 5, "zeta"}, {'r'},
        {'+', 0, 2, "zeta"}, {'+', 0, 3, "omega"}}},
      {"dropped by the other cursor",
       {{'+', 0, 1, "alpha"}, {'+', 0, 2, "omega"}, {'-', 1, 2, "omega"}, {'+', 1, 4, "zeta"},
        {'+', 0, 3, "omega"}}},
      {"dropped by the other cursor in a kept level",
       {{'+', 0, 1, "alpha omega"}, {'n'}, {'-', 1, 1, "alpha omega"}, {'+', 1, 4, "zeta"}, {'c'},
        {'+', 0, 3, "omega alpha"}}},
  };
  buildWords([](TnxBitArrayTokenIndexDescriptor* aIndex) { aIndex->SetSegmentIndex(true); });
  TnxOwned<TnxFulltextCursorEngine> other(
      platform::objectAs<TnxFulltextCursorEngine>(TnxBaseFulltextCursorEngine::CreateFor(tableEngine_.get(), nullptr)));
  TnxFulltextCursorEngine* const cursors[] = {cursorEngine_.get(), other.get()};
  // The scripts run one after the other on one table, each with words and
  // locations of its own.
  std::map<std::uint32_t, std::string> committed;  // location -> text
  std::uint32_t base = 0;
  for (const auto& script : kScripts) {
    SCOPED_TRACE(script.name);
    const std::string suffix = std::to_string(base);
    std::vector<std::map<std::uint32_t, std::string>> levels{committed};
    TnxOwned<TestTransaction> trans(newTransaction());
    for (std::size_t i = 0; i < script.ops.size(); ++i) {
      Op op = script.ops[i];
      std::string text;
      std::istringstream given(op.text);
      for (std::string w; given >> w;) text += (text.empty() ? "" : " ") + w + suffix;
      op.text = text.c_str();
      op.loc += base;
      switch (op.what) {
        case 'n':
          trans->StartNested(false);
          levels.push_back(levels.back());
          break;
        case 'r':
          trans->Rollback();
          levels.pop_back();
          break;
        case 'c':
          trans->Commit();
          levels.erase(levels.end() - 2);
          break;
        default: {
          std::vector<std::uint8_t> buffer = record({op.loc, op.text});
          const bool add = op.what == '+';
          ASSERT_EQ(cursors[op.cursor]->UpdateIndex(trans.get(), add ? nullptr : buffer.data(), add ? 0 : op.loc,
                                                    add ? buffer.data() : nullptr, add ? op.loc : 0),
                    0)
              << i;
          if (add)
            levels.back()[op.loc] = op.text;
          else
            levels.back().erase(op.loc);
        }
      }
      // word -> locations, the segment index's entries included
      std::map<std::pair<std::uint16_t, std::string>, std::set<std::uint32_t>> expected, actual;
      for (const auto& [loc, stored] : levels.back()) {
        std::istringstream words(stored);
        for (std::string w; words >> w;) {
          expected[{0, w}].insert(loc);
          expected[{0xFFFF, w}].insert(0);
        }
      }
      for (const TokenEntry& e : tokenEntries(bitArrayIndex()->batiteIndexEngine, trans.get())) {
        std::set<std::uint32_t>& set = actual[{e.segment, platform::toUtf8(e.token)}];
        for (std::size_t b = 32; b < e.bits.size() * 8; ++b)
          if (e.bits[b / 8] & (1u << (b % 8))) set.insert(static_cast<std::uint32_t>(b - 32));
        EXPECT_EQ(nxseGetU32(e.bits.data()), set.size()) << i << " " << e;
      }
      ASSERT_EQ(actual, expected) << "after step " << i;
    }
    trans->Commit();
    committed = levels.back();
    base += 10;
  }
  other.reset();
  EXPECT_EQ(checkFile(), "");
}

// Many distinct words in one transaction, each met again later in it: the
// numbers a cursor keeps for them outgrow their first room and are moved;
// every word still lands in its own array.
TEST_F(FulltextCursorTest, ManyWordsOfOneTransactionKeepTheirArrays) {
  buildWords([](TnxBitArrayTokenIndexDescriptor* aIndex) { aIndex->SetSegmentIndex(true); });
  constexpr std::uint32_t kWords = 1500;
  const auto word = [](std::uint32_t aWord) { return "w" + std::to_string(aWord); };
  TnxOwned<TestTransaction> trans(newTransaction());
  // Record r holds word r and word r / 2: each word in two or three records.
  for (std::uint32_t r = 0; r < kWords; ++r) {
    std::vector<std::uint8_t> buffer = record({r, word(r) + " " + word(r / 2)});
    ASSERT_EQ(cursorEngine_->UpdateIndex(trans.get(), nullptr, 0, buffer.data(), r + 1), 0) << r;
  }
  std::map<std::string, std::set<std::uint32_t>> expected, actual;
  for (std::uint32_t r = 0; r < kWords; ++r) {
    expected[word(r)].insert(r);
    expected[word(r / 2)].insert(r);
  }
  for (const TokenEntry& e : tokenEntries(bitArrayIndex()->batiteIndexEngine, trans.get())) {
    if (e.segment != 0) continue;
    std::set<std::uint32_t>& set = actual[platform::toUtf8(e.token)];
    for (std::size_t b = 32; b < e.bits.size() * 8; ++b)
      if (e.bits[b / 8] & (1u << (b % 8))) set.insert(static_cast<std::uint32_t>(b - 32));
    EXPECT_EQ(nxseGetU32(e.bits.data()), set.size()) << e;
  }
  EXPECT_EQ(actual, expected);
  trans->Commit();
  EXPECT_EQ(checkFile(), "");
}

TEST_F(FulltextCursorTest, WordsAreCutToTheMaximumTokenSize) {
  buildWords([](TnxBitArrayTokenIndexDescriptor* t) { t->SetMaxTokenSize(4); });
  std::vector<std::uint8_t> r = record({2u, "abcdef abcdxy ab"});
  ASSERT_EQ(insert(r, 1), 0);
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{0, u"ab", -1, bits({1, 0, 0, 0, 0x04})},
                                                     {0, u"abcd", -1, bits({1, 0, 0, 0, 0x04})}}));
  ASSERT_EQ(remove(r, 1), 0);
  EXPECT_TRUE(tokenEntries().empty());
}

TEST_F(FulltextCursorTest, PerFieldAndReverseEntries) {
  build([](TnxServerDataDict& d) {
    TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
    ft->AddFieldTokenExtractor(fText);
    ft->AddFieldTokenExtractor(fTitle);
    ft->AddTokenFilter(u"Blank");
    auto* tokens = static_cast<TnxBitArrayTokenIndexDescriptor*>(
        ft->AddTokenIndex(u"Words", &TnxBitArrayTokenIndexDescriptor::staticClassInfo()));
    tokens->AddBitArrayStorageHandler();
    tokens->SetPerFieldIndex(true);
    tokens->AddIndex(0);
    tokens->AddReverseIndex(0);
  });
  std::vector<std::uint8_t> r = record({1u, "ab cd", "ab"});
  ASSERT_EQ(insert(r, 1), 0);
  const auto bit1 = bits({1, 0, 0, 0, 0x02});
  EXPECT_EQ(tokenEntries(), (std::vector<TokenEntry>{{0, u"ab", -1, bit1},
                                                     {0, u"ab", 0, bit1},
                                                     {0, u"ab", 1, bit1},
                                                     {0, u"cd", -1, bit1},
                                                     {0, u"cd", 0, bit1}}));
  EXPECT_EQ(tokenEntries(bitArrayIndex()->batiteReverseIndexEngine),
            (std::vector<TokenEntry>{{0, u"ba", -1, bit1},
                                     {0, u"ba", 0, bit1},
                                     {0, u"ba", 1, bit1},
                                     {0, u"dc", -1, bit1},
                                     {0, u"dc", 0, bit1}}));
  ASSERT_EQ(remove(r, 1), 0);
  EXPECT_TRUE(tokenEntries().empty());
  EXPECT_TRUE(tokenEntries(bitArrayIndex()->batiteReverseIndexEngine).empty());
}

TEST_F(FulltextCursorTest, RemovingAWordThatIsNotIndexedIsAKeyViolation) {
  buildWords([](TnxBitArrayTokenIndexDescriptor*) {});
  std::vector<std::uint8_t> r = record({0u, "a"});
  ASSERT_EQ(insert(r, 1), 0);
  std::vector<std::uint8_t> ghost = record({0u, "b"});
  expectFails(nxErrKeyViolation, [&] { remove(ghost, 1); }, "remove b");
  // Adding the same record twice sets a set bit.
  expectFails(nxErrKeyViolation, [&] { insert(r, 1); }, "insert twice");
}

// Japanese question text stored in code page 932, split at the category
// separators and found again through the token index.
TEST_F(FulltextCursorTest, JapaneseTextIsConvertedSplitAndFound) {
  build([](TnxServerDataDict& d) {
    TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
    ft->AddFieldTokenExtractor(fTitle);
    ft->AddTokenFilter(u"Category", &TnxCategorySeparatorTokenFilterDescriptor::staticClassInfo());
    addBitArrayIndex(ft);
  });
  const std::u16string question = u"次のうち、データベースの正規化に関する記述として適切なものはどれか。";
  const std::string cp932 = nxWideStringToString(TnxWideString(question.begin(), question.end()), 932);
  ASSERT_EQ(static_cast<std::uint8_t>(cp932[0]), 0x8E);  // 次 in code page 932
  std::vector<std::uint8_t> r = record({7u, std::nullopt, cp932});
  ASSERT_EQ(insert(r, 1), 0);
  const std::vector<TokenEntry> entries = tokenEntries();
  ASSERT_EQ(entries.size(), 2u);

  TnxBaseIndexEngine* words = bitArrayIndex()->batiteIndexEngine;
  auto* keys = platform::objectAs<TnxBitArrayTokenKeyEngine>(words->bieKeyEngine.get());
  const std::u16string word = u"次のうち";
  std::vector<std::uint8_t> key(keys->KeyLength(), 0);
  keys->InternalBuildKey(0, TnxWideString(word.begin(), word.end()), -1, key.data());
  TnxOwned<TestTransaction> trans(newTransaction());
  TnxOwned<TnxBaseIndexPath> path(words->CreateIndexPath());
  ASSERT_TRUE(words->FindKey(trans.get(), key.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
  const std::vector<std::uint8_t> found = blob(trans.get(), static_cast<TnxBlobNr>(path->RefNr));
  trans->Rollback();
  // Location 7: bit 7 of the first bitmap byte.
  EXPECT_EQ(found, bits({1, 0, 0, 0, 0x80}));
}

// BLOB fields are read through the table cursor: the fake server cursor
// holds the BLOBs.
TEST_F(FulltextCursorTest, MemoBlobsAreReadThroughTheCursor) {
  nxfake::FakeDatabase fake;
  TnxFakeTable& table = fake.AddTable(u"t", {{u"Loc", nxtWord32, 0}});
  const std::string memo = "memo words";
  table.blobs[5] = std::vector<std::uint8_t>(memo.begin(), memo.end());
  const std::u16string wide = u"wide 語";
  table.blobs[6] = std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(wide.data()),
                                             reinterpret_cast<const std::uint8_t*>(wide.data() + wide.size()));
  TnxFakeCursor* cursor = fake.Open(u"t");
  ASSERT_NE(cursor, nullptr);
  build(
      [](TnxServerDataDict& d) {
        TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
        ft->AddFieldTokenExtractor(fMemo);
        ft->AddFieldTokenExtractor(fWide);
        ft->AddTokenFilter(u"Blank");
        addBitArrayIndex(ft);
      },
      cursor);
  std::vector<std::uint8_t> r = record({1u, std::nullopt, std::nullopt, TnxBlobNr{5}, TnxBlobNr{6}});
  ASSERT_EQ(insert(r, 1), 0);
  std::vector<std::u16string> tokens;
  for (const TokenEntry& e : tokenEntries()) tokens.push_back(e.token);
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"memo", u"wide", u"words", u"語"}));
  // A BLOB the cursor cannot read gives no token, no error.
  std::vector<std::uint8_t> missing = record({2u, std::nullopt, std::nullopt, TnxBlobNr{99}});
  ASSERT_EQ(insert(missing, 2), 0);
  EXPECT_EQ(tokenEntries().size(), 4u);
  cursorEngine_.reset();
  TnxAbstractServerObject::Free(cursor);
}

// The key engine keeps its filter to itself; the test reaches it as a
// subclass may.
struct KeyEngineFilter : TnxBaseKeyEngine {
  static TnxOwned<TnxBaseFilterEngine> TnxBaseKeyEngine::*slot() { return &KeyEngineFilter::bkeFilter; }
};

TEST_F(FulltextCursorTest, UpdateHelpersLiveForOneUpdate) {
  buildWords([](TnxBitArrayTokenIndexDescriptor*) {});
  TnxObject* first = platform::create<TnxObject>();
  cursorEngine_->ftceSetTempUpdateHelper(u"Cache", first);
  EXPECT_EQ(cursorEngine_->ftceGetTempUpdateHelper(u"Cache"), first);
  // Replacing frees the old object; nil removes.
  TnxObject* second = platform::create<TnxObject>();
  cursorEngine_->ftceSetTempUpdateHelper(u"Cache", second);
  EXPECT_EQ(cursorEngine_->ftceGetTempUpdateHelper(u"Cache"), second);
  cursorEngine_->ftceSetTempUpdateHelper(u"Other", platform::create<TnxObject>());
  cursorEngine_->ftceSetTempUpdateHelper(u"Other", nullptr);
  EXPECT_EQ(cursorEngine_->ftceGetTempUpdateHelper(u"Other"), nullptr);
  // UpdateIndex frees what is left, also when it fails.
  std::vector<std::uint8_t> ghost = record({0u, "b"});
  expectFails(nxErrKeyViolation, [&] { remove(ghost, 1); }, "remove b");
  EXPECT_EQ(cursorEngine_->ftceGetTempUpdateHelper(u"Cache"), nullptr);
}

TEST_F(FulltextCursorTest, TokenIndexWithoutUpdateAnswersNotSupported) {
  buildWords([](TnxBitArrayTokenIndexDescriptor*) {});
  TnxOwned<TnxBaseTokenIndexCursorEngine> plain(
      platform::create<TnxBaseTokenIndexCursorEngine>(nullptr, nullptr, bitArrayIndex(), nullptr, nullptr));
  EXPECT_EQ(plain->bticeUpdateIndex(nullptr, nullptr, TnxRecID{0, 0}, nullptr, TnxRecID{0, 0}), nxErrNotSupported);
  EXPECT_NE(platform::toUtf8(EnxBaseException(nxErrNotSupported).Message())
                .find("bticeUpdateIndex is not supported by TnxBaseTokenIndexCursorEngine"),
            std::string::npos);
}

class MainIndexTest : public FulltextCursorTest {
 protected:
  // The main index "Tokens" (number 1) with a token key (locale 1033) that
  // may carry a callback filter; a main-index token index over it.
  void buildMain(bool aIgnoreCase, bool aFiltered) {
    build([&](TnxServerDataDict& d) {
      TnxIndexDescriptor* index = d.IndicesDescriptor()->AddIndex(
          u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
      auto* key = static_cast<TnxMainIndexTokenKeyDescriptor*>(index->KeyDescriptor());
      key->SetLocale(1033);
      TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
      ft->AddFieldTokenExtractor(fText);
      ft->AddTokenFilter(u"Blank");
      auto* tokens = static_cast<TnxMainIndexTokenIndexDescriptor*>(
          ft->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()));
      tokens->SetMainIndexNumber(1);
      tokens->SetIgnoreCase(aIgnoreCase);
      tokens->AddLocaleDescriptor()->SetLocale(1033);
    });
    // A callback filter has no stream form, so the table file cannot hold
    // it: the key engine gets it directly.
    if (aFiltered) {
      TnxOwned<TnxCallbackFilterDescriptor> filter(
          platform::create<TnxCallbackFilterDescriptor>(nullptr, &lowLocations));
      TnxBaseKeyEngine* keys = indices_->biseGetIndex(1)->bieKeyEngine.get();
      auto* engine = platform::create<TnxCallbackFilterEngine>(filter.get(), TnxIntfPtr<InxFieldsSource>());
      (keys->*KeyEngineFilter::slot()).reset(engine);
      engine->SetActive(true);
    }
  }
  // Only records whose location is below 100 pass.
  static bool lowLocations(void*, const void* aRecord) {
    std::uint32_t loc;
    std::memcpy(&loc, aRecord, sizeof loc);
    return loc < 100;
  }
  // (token, record reference) of every key of the main index, in order.
  std::vector<std::pair<std::u16string, TnxRefNr>> mainKeys() {
    std::vector<std::pair<std::u16string, TnxRefNr>> result;
    TnxBaseIndexEngine* e = indices_->biseGetIndex(1);
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxOwned<TnxBaseIndexPath> path(e->CreateIndexPath());
    path->SetToBof();
    nxtest::StepBound step;
    while (step() && e->NextKey(trans.get(), path.get(), nullptr)) {
      const auto* k = static_cast<const std::uint8_t*>(path->Key);
      std::u16string token(nxseGetU16(k), u'\0');
      std::memcpy(token.data(), k + 2, token.size() * 2);
      result.emplace_back(token, path->RefNr);
    }
    trans->Rollback();
    return result;
  }
};

TEST_F(MainIndexTest, IgnoreCaseMakesOneKeyPerWord) {
  buildMain(true, false);
  std::vector<std::uint8_t> r = record({1u, "Word word other"});
  ASSERT_EQ(insert(r, 10), 0);
  EXPECT_EQ(mainKeys(), (std::vector<std::pair<std::u16string, TnxRefNr>>{{u"other", 10}, {u"Word", 10}}));
  std::vector<std::uint8_t> changed = record({1u, "WORD more"});
  ASSERT_EQ(update(&r, 10, &changed, 10), 0);
  EXPECT_EQ(mainKeys(), (std::vector<std::pair<std::u16string, TnxRefNr>>{{u"more", 10}, {u"Word", 10}}));
  ASSERT_EQ(remove(changed, 10), 0);
  EXPECT_TRUE(mainKeys().empty());
}

TEST_F(MainIndexTest, CaseSensitiveKeepsBothAndRecordsShareWords) {
  buildMain(false, false);
  std::vector<std::uint8_t> a = record({1u, "Word word"});
  std::vector<std::uint8_t> b = record({2u, "word"});
  ASSERT_EQ(insert(a, 10), 0);
  ASSERT_EQ(insert(b, 11), 0);
  EXPECT_EQ(mainKeys().size(), 3u);
  ASSERT_EQ(remove(a, 10), 0);
  EXPECT_EQ(mainKeys(), (std::vector<std::pair<std::u16string, TnxRefNr>>{{u"word", 11}}));
}

TEST_F(MainIndexTest, RecordsOutsideTheKeyFilterAreSkipped) {
  buildMain(true, true);
  std::vector<std::uint8_t> low = record({5u, "kept"});
  std::vector<std::uint8_t> high = record({500u, "skipped"});
  ASSERT_EQ(insert(low, 1), 0);
  ASSERT_EQ(insert(high, 2), 0);
  EXPECT_EQ(mainKeys(), (std::vector<std::pair<std::u16string, TnxRefNr>>{{u"kept", 1}}));
  // Moving out of the filter removes the words; deleting the skipped one
  // touches nothing.
  std::vector<std::uint8_t> out = record({200u, "kept"});
  ASSERT_EQ(update(&low, 1, &out, 1), 0);
  EXPECT_TRUE(mainKeys().empty());
  ASSERT_EQ(remove(high, 2), 0);
}

// Token indices with a locale of their own (1033) on a table whose default is
// Swedish, where "ä" and "ö" sort after "z": reopened, the table finds every
// word of every record, and full-text maintenance changes and deletes every
// record; for each kind of token index.
class OwnLocaleTest : public MainIndexTest {
 protected:
  enum Kind { kMainIndex, kBitArray };
  void buildOwnLocale(Kind aKind) {
    build([&](TnxServerDataDict& d) {
      d.AddLocaleDescriptor()->SetLocale(1053);
      TnxFulltextIndexDescriptor* ft = fulltextOf(&d)->AddFulltextIndex(u"Body");
      ft->AddFieldTokenExtractor(fText);
      ft->AddTokenFilter(u"Blank");
      if (aKind == kMainIndex) {
        d.IndicesDescriptor()->AddIndex(u"Tokens", 0, idAll, u"", &TnxMainIndexTokenKeyDescriptor::staticClassInfo());
        auto* main = static_cast<TnxMainIndexTokenIndexDescriptor*>(
            ft->AddTokenIndex(u"Main", &TnxMainIndexTokenIndexDescriptor::staticClassInfo()));
        main->SetMainIndexNumber(1);
        main->AddLocaleDescriptor()->SetLocale(1033);
      } else {
        auto* words = static_cast<TnxBitArrayTokenIndexDescriptor*>(
            ft->AddTokenIndex(u"Words", &TnxBitArrayTokenIndexDescriptor::staticClassInfo()));
        words->AddLocaleDescriptor()->SetLocale(1033);
        words->AddBitArrayStorageHandler();
        words->AddIndex(0);
      }
    });
  }
  // Closes every engine and the file, then opens the table as written.
  void reopen() {
    cursorEngine_.reset();
    tableEngine_.reset();
    indices_.reset();
    indexAccess_.reset();
    closeAll();
    table_ = &openExisting();
    indexAccess_.reset(platform::create<TnxBlockAccess>(table_->file, table_->main.get(), u"t",
                                                        table_->dict->IndicesDescriptor()->ID()));
    indices_.reset(TnxBaseIndicesEngine::CreateEngine(table_->dict->IndicesDescriptor(), {indexAccess_.get()},
                                                      table_->records.get(), nullptr, false));
    tableEngine_.reset(platform::objectAs<TnxFulltextTableEngine>(TnxBaseFulltextTableEngine::CreateFor(
        nxFindFulltextDescriptor(table_->dict.get()), {table_->main.get()}, indices_.get(), nullptr)));
    ASSERT_NE(tableEngine_.get(), nullptr);
    cursorEngine_.reset(platform::objectAs<TnxFulltextCursorEngine>(
        TnxBaseFulltextCursorEngine::CreateFor(tableEngine_.get(), nullptr)));
    ASSERT_NE(cursorEngine_.get(), nullptr);
  }
  // Whether the token index's tree finds aWord through its key engine.
  bool finds(Kind aKind, const std::string& aWord) {
    const std::u16string u = platform::fromUtf8(aWord);
    const TnxWideString token(u.begin(), u.end());
    TnxBaseIndexEngine* e = aKind == kMainIndex ? indices_->biseGetIndex(1) : bitArrayIndex()->batiteIndexEngine;
    std::vector<std::uint8_t> key(e->bieKeyEngine->KeyLength() + 8u, 0);
    if (aKind == kMainIndex) {
      auto* keys = platform::objectAs<TnxMainIndexTokenKeyEngine>(e->bieKeyEngine.get());
      keys->ClearKey(key.data());
      keys->InternalBuildKey(token, 0, key.data());
    } else {
      auto* keys = platform::objectAs<TnxBitArrayTokenKeyEngine>(e->bieKeyEngine.get());
      keys->ClearKey(key.data());
      keys->InternalBuildKey(0, token, -1, key.data());
    }
    TnxOwned<TestTransaction> trans(newTransaction());
    TnxOwned<TnxBaseIndexPath> path(e->CreateIndexPath());
    const bool found = e->FindKey(trans.get(), key.data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr) &&
                       path->IsOnKey();
    trans->Rollback();
    return found;
  }
  // Three words of the list for record aRecord; aShift gives other words.
  static std::vector<std::string> wordsOf(std::uint32_t aRecord, std::uint32_t aShift) {
    static const char* const kWords[] = {"apa",   "zebra", "\xC3\xA4pple", "orm",   "\xC3\xB6ga", "yxa",
                                         "bok",   "zon",   "\xC3\xA4ng",   "ost",   "\xC3\xB6l",  "val",
                                         "kaka",  "ugn",   "\xC3\xA5r",    "\xC3\xB6ra", "nos", "lok"};
    constexpr std::uint32_t n = std::size(kWords);
    return {kWords[(aRecord + aShift) % n], kWords[(aRecord * 7 + 3 + aShift) % n],
            kWords[(aRecord * 5 + 11 + aShift) % n]};
  }
  std::vector<std::uint8_t> textRecord(std::uint32_t aRecord, std::uint32_t aShift) {
    const std::vector<std::string> w = wordsOf(aRecord, aShift);
    return record({aRecord + 1, w[0] + " " + w[1] + " " + w[2]});
  }
  void expectMaintainedAfterReopen(Kind aKind) {
    constexpr std::uint32_t kRecords = 120;
    buildOwnLocale(aKind);
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      std::vector<std::uint8_t> r = textRecord(i, 0);
      ASSERT_EQ(insert(r, i + 1), 0) << i;
    }
    reopen();
    if (HasFatalFailure()) return;
    for (std::uint32_t i = 0; i < kRecords; ++i)
      for (const std::string& w : wordsOf(i, 0)) EXPECT_TRUE(finds(aKind, w)) << w;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      std::vector<std::uint8_t> before = textRecord(i, 0), after = textRecord(i, 1);
      ASSERT_EQ(update(&before, i + 1, &after, i + 1), 0) << "change of record " << i;
    }
    for (std::uint32_t i = 0; i < kRecords; ++i) {
      std::vector<std::uint8_t> r = textRecord(i, 1);
      ASSERT_EQ(remove(r, i + 1), 0) << "delete of record " << i;
    }
    if (aKind == kMainIndex)
      EXPECT_TRUE(mainKeys().empty());
    else
      EXPECT_TRUE(tokenEntries().empty());
  }
};

TEST_F(OwnLocaleTest, MainIndexTokenIndexIsMaintainedAfterReopening) { expectMaintainedAfterReopen(kMainIndex); }

TEST_F(OwnLocaleTest, BitArrayTokenIndexIsMaintainedAfterReopening) { expectMaintainedAfterReopen(kBitArray); }

}  // namespace
