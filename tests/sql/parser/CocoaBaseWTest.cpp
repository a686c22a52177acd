/*
 * Checks the paged token list and the tokenizer's cursor. Records live in pages of
 * kTokenPageCapacity slots chained through Next, and each page keeps the line and position of its
 * first token. The tests walk that chain and compare it with index look-ups, next-record steps and
 * per-token line and position queries. Expected lines and positions are recounted from the raw
 * text by linePositions and endPos, not taken from the tokenizer. The large inputs come from
 * multiPageText with fixed seeds, so every run sees the same text. CursorProbe republishes
 * protected members of TBaseTokenizer so one test can drive the cursor and its marks directly.
 */
#include "CocoaBaseW.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "nxllException.h"
#include "nxSqlParserTestSupport.h"
#include "plErrors.h"

namespace {

// Line and position of every offset 0 .. size, in one pass.
std::vector<LinePos> linePositions(std::u16string_view aText) {
  // One entry more than the text has characters, so the offset just past the last character also
  // has a position; a token that ends at the end of the text looks that entry up.
  std::vector<LinePos> lp(aText.size() + 1);
  LinePos cur{1, 1};
  // The bound is inclusive so the final entry, for offset size, is written before the loop ends.
  for (std::size_t i = 0; i <= aText.size(); ++i) {
    lp[i] = cur;
    if (i < aText.size()) {
      // Only LF starts a new line; a CR is counted as an ordinary column. For "a\nb", offsets 0,
      // 1, 2 and 3 get 1:1, 1:2, 2:1 and 2:2.
      if (aText[i] == u'\n')
        cur = {cur.line + 1, 1};
      else
        ++cur.pos;
    }
  }
  return lp;
}

// naiveEndPos over precomputed positions.
std::int32_t endPos(const std::vector<LinePos>& aLp, std::u16string_view aText, std::size_t aStart, std::size_t aEnd) {
  // Searches only the token's own characters, so a line feed in the gap before the token is not
  // seen.
  const std::size_t lf = aText.substr(aStart, aEnd - aStart).rfind(u'\n');
  // No line feed inside the token: the start position plus the length plus one. A two-character
  // token at position 1 gives 1 + 2 + 1 = 4.
  if (lf == std::u16string_view::npos) return aLp[aStart].pos + std::int32_t(aEnd - aStart) + 1;
  // After a line feed the column restarts, so the start position no longer matters. For the five
  // characters 's LF q' the LF is at index 2, leaving 5 - 2 - 1 = 2 characters, and the result is
  // 2 + 2 = 4.
  return std::int32_t(aEnd - aStart - lf - 1) + 2;
}

// A text of more than two pages of tokens: words, numbers, operators and
// string literals holding line feeds, with blanks, CRs and LFs between them.
std::u16string multiPageText(std::uint32_t aSeed) {
  // A fixed seed makes every run build the same text, so a failing index reproduces.
  std::mt19937 rng(aSeed);
  // The string literals hold line feeds and a doubled quote, so some tokens end on a later line
  // than they start.
  const std::u16string_view pieces[] = {u"ab", u"x", u"12", u"'s\nq'", u"(", u"SELECT", u"'l\n\nm''n'", u"3.5"};
  // The gaps mix blanks, CR LF pairs and both comment forms, so positions must be counted across
  // text that lies between tokens.
  const std::u16string_view gaps[] = {u" ", u"  ", u"\n", u"\r\n", u"\n   ", u" /* c\n */ ", u" --d\n"};
  std::u16string text = u"  ";
  // Enough pieces for the list to run past two full pages; IndexLookupForwardsBackwardsAndAtRandom
  // asserts that it does.
  for (std::int32_t i = 0; i < 2 * kTokenPageCapacity + 700; ++i) {
    text += pieces[rng() % std::size(pieces)];
    text += gaps[rng() % std::size(gaps)];
  }
  return text;
}

// Every record in order, found by walking the pages.
std::vector<PTokenRecord> walkPages(TTokenList& aList) {
  std::vector<PTokenRecord> recs;
  // An empty list has no record 0 to find the first page from.
  if (aList.TokenCount() == 0) return recs;
  // The first page is found from record 0, then Next is followed until it is null, so the result
  // holds the records in page order.
  for (const TTokenPage* page = TokenRecPage(aList.TokenPtr(0)); page; page = page->Next)
    for (std::int32_t i = 0; i < page->TokenCount; ++i) recs.push_back(&page->Tokens[i]);
  return recs;
}

class TokenListTest : public SqlTokTest {};

}  // namespace

TEST_F(TokenListTest, PageBoundary) {
  // Seven two-letter words per line: token k starts at line k / 7 + 1,
  // position (k % 7) * 3 + 1.
  std::u16string text;
  // Ten words more than a page holds, so the second page gets some tokens and the boundary can be
  // crossed both ways.
  const std::int32_t words = kTokenPageCapacity + 10;
  // Every seventh word ends its line, so each line holds seven words at positions 1, 4, ..., 19.
  for (std::int32_t k = 0; k < words; ++k) text += (k % 7 == 6) ? u"ab\n" : u"ab ";
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  TTokenList& list = *r.list;
  // One more than the words for the end token.
  ASSERT_EQ(list.TokenCount(), words + 1);
  // The index of the final slot of the first page.
  const std::int32_t last = kTokenPageCapacity - 1;
  const TTokenPage* page1 = TokenRecPage(list.TokenPtr(0));
  EXPECT_EQ(TokenRecPage(list.TokenPtr(last)), page1);
  EXPECT_EQ(list.TokenPtr(last), &page1->Tokens[last]);
  EXPECT_EQ(page1->TokenCount, kTokenPageCapacity);
  const TTokenPage* page2 = TokenRecPage(list.TokenPtr(last + 1));
  ASSERT_NE(page2, page1);
  EXPECT_EQ(page1->Next, page2);
  EXPECT_EQ(list.TokenPtr(last + 1), &page2->Tokens[0]);
  EXPECT_EQ(page1->StartLineFirst, 1);
  EXPECT_EQ(page1->StartPosFirst, 1);
  for (std::int32_t k : {last, last + 1, last + 2}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(list.GetTokenStartLine(k), k / 7 + 1);
    EXPECT_EQ(list.GetTokenStartPos(k), (k % 7) * 3 + 1);
  }
  // The second page records the line and position of its own first token, index last + 1, not
  // those of the text's first token.
  EXPECT_EQ(page2->StartLineFirst, (last + 1) / 7 + 1);
  EXPECT_EQ(page2->StartPosFirst, ((last + 1) % 7) * 3 + 1);
}

TEST_F(TokenListTest, IndexLookupForwardsBackwardsAndAtRandom) {
  const std::u16string text = multiPageText(1);
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  TTokenList& list = *r.list;
  const std::vector<PTokenRecord> recs = walkPages(list);
  // Walking the pages must reach exactly as many records as the list counts.
  ASSERT_EQ(std::int32_t(recs.size()), list.TokenCount());
  ASSERT_GT(list.TokenCount(), 2 * kTokenPageCapacity);
  std::vector<std::int32_t> order(recs.size());
  std::iota(order.begin(), order.end(), 0);
  // The same records must come back whatever order the indexes are asked in: ascending, then
  // descending, then shuffled.
  for (std::int32_t i : order) ASSERT_EQ(list.TokenPtr(i), recs[std::size_t(i)]) << i;
  std::reverse(order.begin(), order.end());
  for (std::int32_t i : order) ASSERT_EQ(list.TokenPtr(i), recs[std::size_t(i)]) << i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  for (std::int32_t i : order) ASSERT_EQ(list.TokenPtr(i), recs[std::size_t(i)]) << i;
  // The next record, also across a page boundary; none after the last.
  for (std::size_t i = 0; i + 1 < recs.size(); ++i) ASSERT_EQ(TokenRecNext(recs[i]), recs[i + 1]) << i;
  EXPECT_EQ(TokenRecNext(recs.back()), nullptr);
  EXPECT_EQ(TokenRecNext(nullptr), nullptr);
  // The bad indexes are negative, one past the end, a page beyond the end, and the largest int32.
  // Each must raise EnxBaseException with this message.
  for (std::int32_t bad : {-1, list.TokenCount(), list.TokenCount() + kTokenPageCapacity, INT32_MAX}) {
    try {
      list.TokenPtr(bad);
      // Reached only when TokenPtr returned instead of throwing.
      ADD_FAILURE() << bad;
    } catch (const EnxBaseException& e) {
      EXPECT_NE(e.Message().find(u"Invalid token index"), nxString::npos);
    }
  }
  // The span from the first token to the end token covers everything after the two leading blanks,
  // including the comments and gaps between tokens.
  EXPECT_EQ(list.TokenStr(0, list.TokenCount() - 1), text.substr(2));
}

TEST_F(TokenListTest, LinesAndPositionsAgreeWithARecount) {
  const std::u16string text = multiPageText(2);
  // The same text is tokenized with both flags off and with both on, and the recount must hold
  // either way.
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    const Tokenized r = tokenize(text, keep, keep);
    ASSERT_TRUE(r.ok);
    TTokenList& list = *r.list;
    const std::vector<LinePos> lp = linePositions(text);
    // Each look-up scans its page: every token near a page boundary, a
    // sample elsewhere.
    for (std::int32_t i = 0; i < list.TokenCount(); ++i) {
      const std::int32_t inPage = i % kTokenPageCapacity;
      // Each look-up scans its page, so checking every token would cost time quadratic in the page
      // size. Tokens more than 40 from a page edge are skipped unless their index is a multiple of
      // 17 or they are the last token.
      if (inPage > 40 && inPage < kTokenPageCapacity - 40 && i % 17 != 0 && i != list.TokenCount() - 1) continue;
      // The buffer pointers are turned into offsets into the text so the recount table can be
      // indexed with them.
      const auto start = std::size_t(list.GetTokenBufferStart(i) - text.data());
      const auto end = std::size_t(list.GetTokenBufferEnd(i) - text.data());
      ASSERT_EQ((LinePos{list.GetTokenStartLine(i), list.GetTokenStartPos(i)}), lp[start]) << i;
      ASSERT_EQ(list.GetTokenEndLine(i), lp[end].line) << i;
      // The end position is checked against the same formula endPos gives, with the token's start
      // and end offsets.
      ASSERT_EQ(list.GetTokenEndPos(i), endPos(lp, text, start, end)) << i;
    }
  }
}

TEST_F(TokenListTest, TokenIndexFromLineAndPos) {
  const std::u16string text = multiPageText(3);
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  TTokenList& list = *r.list;
  const std::vector<LinePos> lp = linePositions(text);
  struct Span {
    LinePos start;
    // The end is taken from endPos, and covers treats it as the first position outside the token.
    LinePos end;  // exclusive
  };
  std::vector<Span> spans;
  for (std::int32_t i = 0; i < list.TokenCount(); ++i) {
    const auto start = std::size_t(list.GetTokenBufferStart(i) - text.data());
    const auto end = std::size_t(list.GetTokenBufferEnd(i) - text.data());
    spans.push_back({lp[start], {lp[end].line, endPos(lp, text, start, end)}});
  }
  // Orders positions by line, then by position within the line.
  auto before = [](LinePos a, LinePos b) { return a.line < b.line || (a.line == b.line && a.pos < b.pos); };
  // A position is covered when it lies at or after the token's start and before its end.
  auto covers = [&](std::size_t i, LinePos p) { return !before(p, spans[i].start) && before(p, spans[i].end); };
  std::mt19937 rng(11);
  const std::int32_t lines = lp.back().line;
  int found = 0;
  int missed = 0;
  for (int n = 0; n < 400; ++n) {
    const LinePos p{std::int32_t(rng() % std::uint32_t(lines + 2)), std::int32_t(rng() % 14)};
    const std::int32_t index = list.TokenIndexFromLineAndPos(p.line, p.pos);
    bool any = false;
    // A linear scan over every span decides whether any token covers the point, independent of the
    // list's own search.
    for (std::size_t i = 0; i < spans.size() && !any; ++i) any = covers(i, p);
    SCOPED_TRACE(testing::Message() << p.line << ":" << p.pos);
    // A negative index must mean that no token covers the point; any other index must name a token
    // that does.
    if (index < 0) {
      EXPECT_FALSE(any);
      ++missed;
    } else {
      EXPECT_TRUE(covers(std::size_t(index), p));
      ++found;
    }
  }
  // Both counts must be large enough that hits and misses are both really exercised by the sample.
  EXPECT_GT(found, 40);
  EXPECT_GT(missed, 40);
  // The first token and the end token.
  EXPECT_EQ(list.TokenIndexFromLineAndPos(1, 3), 0);
  EXPECT_EQ(list.TokenIndexFromLineAndPos(1, 1), -1);
  // lines is the line of the text's end, where the end token starts.
  EXPECT_EQ(list.TokenIndexFromLineAndPos(lines, spans.back().start.pos), list.TokenCount() - 1);
}

TEST_F(TokenListTest, SpansAndText) {
  const std::u16string text = u"SELECT /* keep */ x -- too\n, 'it''s' FROM t";
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  TTokenList& list = *r.list;
  // SELECT, x, the comma, the string literal, FROM, t and the end token; the two comments are not
  // tokens.
  ASSERT_EQ(list.TokenCount(), 7);
  // The span from SELECT to x keeps the block comment between them.
  EXPECT_EQ(list.TokenStr(0, 1), u"SELECT /* keep */ x");
  // A span may cross a line comment and its line feed.
  EXPECT_EQ(list.TokenStr(1, 3), u"x -- too\n, 'it''s'");
  EXPECT_EQ(list.TokenStr(2, 2), u",");
  // A start after the end gives an empty string.
  EXPECT_EQ(list.TokenStr(3, 1), u"");
  EXPECT_EQ(list.TokenStr(6), u"");
  EXPECT_EQ(TokenRecLocation(list.TokenPtr(1)), u" at line 1, pos 19");
  EXPECT_EQ(TokenRecToLocation(list.TokenPtr(2)), u" at line 2, pos 1");
  EXPECT_EQ(TokenRecLocation(nullptr), u"");
  EXPECT_EQ(TokenRecStr(list.TokenPtr(4)), u"FROM");
  EXPECT_EQ(TokenRecToStr(nullptr), u"");
  EXPECT_EQ(TokenRecLen(nullptr), 0);
  EXPECT_EQ(TokenRecLen(list.TokenPtr(4)), 4);
  EXPECT_EQ(TokenRecBufferStart(list.TokenPtr(1)), text.data() + 18);
  EXPECT_EQ(TokenRecStartLine(list.TokenPtr(5)), 2);
}

TEST_F(TokenListTest, Unquoted) {
  const std::u16string text = u"'it''s' \"A\" abc '' \"\"";
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  // Only the outer quotes go; a doubled quote inside stays doubled, a bare word is unchanged and
  // an empty literal gives an empty string.
  const std::u16string_view expected[] = {u"it''s", u"A", u"abc", u"", u""};
  for (std::int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(TokenRecUnquoted(r.list->TokenPtr(i)), expected[i]) << i;
    EXPECT_EQ(TokenRecToUnquoted(r.list->TokenPtr(i)), expected[i]) << i;
  }
  EXPECT_EQ(TokenRecUnquoted(nullptr), u"");
}

TEST_F(TokenListTest, Integers) {
  const std::u16string text = u"0 7 123456789 1234567890 9876543210 4294967297";
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  TTokenList& list = *r.list;
  // The last three values need more than 31 bits; 4294967297 is 2^32 + 1.
  const std::int64_t as64[] = {0, 7, 123456789, 1234567890, 9876543210LL, 4294967297LL};
  for (std::int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(list.TokenAsInt64(i), as64[i]) << i;
    // 32 bits wrap.
    EXPECT_EQ(list.TokenAsInt(i), std::int32_t(std::uint32_t(std::uint64_t(as64[i])))) << i;
    EXPECT_EQ(TokenRecAsInt(list.TokenPtr(i)), list.TokenAsInt(i)) << i;
  }
}

TEST_F(TokenListTest, SameText) {
  const std::u16string text = u"abc x abc ABC ab";
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  TTokenList& list = *r.list;
  EXPECT_TRUE(TokenRecSameText(list.TokenPtr(0), list.TokenPtr(0)));
  EXPECT_TRUE(TokenRecSameText(list.TokenPtr(0), list.TokenPtr(2)));
  // The comparison is case sensitive, and a shorter text such as ab is never equal.
  EXPECT_FALSE(TokenRecSameText(list.TokenPtr(0), list.TokenPtr(3)));
  EXPECT_FALSE(TokenRecSameText(list.TokenPtr(0), list.TokenPtr(4)));
  EXPECT_FALSE(TokenRecSameText(list.TokenPtr(0), nullptr));
  EXPECT_FALSE(TokenRecSameText(nullptr, list.TokenPtr(1)));
  // Two nulls count as the same text, one null against a record does not.
  EXPECT_TRUE(TokenRecSameText(nullptr, nullptr));
  // Across two lists over different texts.
  const std::u16string other = u"abc";
  const Tokenized r2 = tokenize(other);
  // Only the characters are compared, so records from lists over different buffers can match.
  EXPECT_TRUE(TokenRecSameText(list.TokenPtr(0), r2.list->TokenPtr(0)));
}

TEST_F(TokenListTest, RecordOutsideItsPageIsAnInternalError) {
  const std::u16string text = u"a b";
  const Tokenized r = tokenize(text);
  ASSERT_TRUE(r.ok);
  PTokenRecord rec = r.list->TokenPtr(1);
  const TTokenPage* page = TokenRecPage(rec);
  // One byte past the start of a record, so it is not the address of any slot.
  const auto* misaligned = reinterpret_cast<PTokenRecord>(reinterpret_cast<const char*>(rec) + 1);
  EXPECT_THROW(TokenRecPage(misaligned), platform::RuntimeError);
  // The slot just past the page's last used record is refused as well.
  EXPECT_THROW(TokenRecPage(&page->Tokens[page->TokenCount]), platform::RuntimeError);
  // The page's own address, cast to a record, is refused by TokenRecStartLine too.
  EXPECT_THROW(TokenRecStartLine(reinterpret_cast<PTokenRecord>(page)), platform::RuntimeError);
  // Unlike the other TokenRec functions, which accept null, TokenRecPage throws on it.
  EXPECT_THROW(TokenRecPage(nullptr), platform::RuntimeError);
}

TEST_F(TokenListTest, AddTokenChecksItsSpan) {
  const std::u16string text = u"abcdef";
  TnxOwned<TTokenList> list(platform::create<TTokenList>(text));
  const char16_t* s = text.data();
  list->AddToken(s + 1, s + 3, 1, 1, 2, 4, sqltIdentifier);
  // The end lies past the six characters of the text.
  EXPECT_THROW(list->AddToken(s + 4, s + 7, 1, 1, 5, 8, sqltIdentifier), platform::RuntimeError);
  // The end lies before the start.
  EXPECT_THROW(list->AddToken(s + 3, s + 2, 1, 1, 4, 3, sqltIdentifier), platform::RuntimeError);
  // The span starts before the end of the token already added, and is refused.
  EXPECT_THROW(list->AddToken(s, s + 1, 1, 1, 1, 2, sqltIdentifier), platform::RuntimeError);
  // An empty span at the very end of the text is allowed, and only the low 16 bits of the kind are
  // kept, so the type reads back as sqltEof.
  list->AddToken(s + 6, s + 6, 1, 1, 7, 7, 0x10000 + sqltEof);  // the low 16 bits are the kind
  // The three refused calls added nothing.
  ASSERT_EQ(list->TokenCount(), 2);
  EXPECT_EQ(list->TokenStr(0), u"bc");
  EXPECT_EQ(list->GetTokenType(1), sqltEof);
}

namespace {

class CursorProbe : public TBaseTokenizer {
 public:
  // Never called; the probe only needs a concrete class to reach the cursor members.
  bool Tokenize(const char16_t*, std::int32_t, bool, bool, TTokenListPtr&) override { return false; }
  using TBaseTokenizer::Accept;
  using TBaseTokenizer::AcceptNot;
  using TBaseTokenizer::Advance;
  using TBaseTokenizer::Cur;
  using TBaseTokenizer::CurLine;
  using TBaseTokenizer::CurPos;
  using TBaseTokenizer::Peek;
  using TBaseTokenizer::PopMark;
  using TBaseTokenizer::PushMark;
  using TBaseTokenizer::Reset;
};

}  // namespace

TEST(BaseTokenizerTest, CursorAndMarks) {
  TnxOwned<CursorProbe> t(platform::create<CursorProbe>());
  const char16_t text[] = u"ab\ncdX";
  // The length 5 leaves the X out, so reads at offset 5 must give '\0'.
  t->Reset(text, 5);  // the X lies beyond the text
  // A match consumes the character.
  EXPECT_TRUE(t->Accept(u'a'));
  EXPECT_FALSE(t->Accept(u'x'));
  // AcceptNot consumes b because it is not x.
  EXPECT_TRUE(t->AcceptNot(u'x'));
  // The cursor now stands on the line feed, so AcceptNot of that character fails.
  EXPECT_FALSE(t->AcceptNot(u'\n'));
  t->Advance();
  EXPECT_EQ(t->CurLine, 2);
  EXPECT_EQ(t->CurPos, 1);
  EXPECT_EQ(t->Peek(1), u'd');
  // Two ahead of c is offset 5, beyond the length, so '\0' rather than X.
  EXPECT_EQ(t->Peek(2), u'\0');
  // The mark is taken with the cursor on c.
  t->PushMark();
  t->Advance();
  t->Advance();
  EXPECT_EQ(t->Cur(), u'\0');
  // At the end of the text even AcceptNot fails.
  EXPECT_FALSE(t->AcceptNot(u'x'));
  // With false the cursor goes back to the mark, restoring the position as well as the character.
  t->PopMark(false);
  EXPECT_EQ(t->Cur(), u'c');
  EXPECT_EQ(t->CurPos, 1);
  // Exactly kMaxMarks marks fit; one more throws.
  for (int i = 0; i < TBaseTokenizer::kMaxMarks; ++i) t->PushMark();
  EXPECT_THROW(t->PushMark(), platform::RuntimeError);
  // As many pops as pushes succeed; one more throws.
  for (int i = 0; i < TBaseTokenizer::kMaxMarks; ++i) t->PopMark(true);
  EXPECT_THROW(t->PopMark(true), platform::RuntimeError);
}
