/*
 * Implements the paged token list and the record routines declared in the header, along with the
 * mark stack of the tokenizer base. AddToken, inline in the header, fills pages through NewPage,
 * which links each new page behind the current one. Index lookups go through Locate, which answers
 * the first page directly and otherwise uses a one-page cache or a walk along the Next chain. The
 * TokenRec routines need only a record pointer: TokenRecPage masks it to its page header, which
 * holds the source text and the line and position of the page's first token. Every line and
 * position answer is counted forwards or backwards from that first token.
 */
#include "CocoaBaseW.h"

#include <algorithm>
#include <new>
#include <string>

#include "nxllException.h"
#include "nxllMemoryManager.h"
#include "plErrors.h"
#include "plFormat.h"

PL_CLASS_INFO_IMPL(TTokenList, TnxObject, "TTokenList", nullptr)
PL_CLASS_INFO_IMPL(TBaseTokenizer, TnxObject, "TBaseTokenizer", nullptr)

namespace {

// Clears the low 16 bits of an address, so a record at 0x20030 maps to the page header at 0x20000.
constexpr std::uintptr_t kPageMask = ~std::uintptr_t(kTokenPageSize - 1);

// Raised for broken internal rules, not for bad SQL text; the message carries the line that
// failed.
[[noreturn]] void assertionFailed(const char* aWhat, int aLine) {
  throw platform::RuntimeError(std::string("Assertion failure: ") + aWhat + " (CocoaBaseW, line " +
                               std::to_string(aLine) + ")");
}
// The do/while wrapper makes the macro a single statement, so it behaves correctly after an
// unbraced if.
#define NX_COCOA_ASSERT(cond, text)               \
  do {                                            \
    if (!(cond)) assertionFailed(text, __LINE__); \
  } while (0)

[[noreturn]] void invalidTokenIndex() { throw EnxBaseException(u"Invalid token index"); }

// Every page is one block of this pool, taken in NewPage and returned in the destructor.
TnxBlockPoolHandle pagePool() { return nxCommittedBlockPools(nxbs64k); }

std::int32_t countLineFeeds(const char16_t* aFrom, const char16_t* aTo) {
  return std::int32_t(std::count(aFrom, aTo, u'\n'));
}

// '0' is code 48, so "305" accumulates 3, then 30, then 305. Non-digit code units are folded in
// the same way and the sum wraps modulo 2^32.
std::uint32_t accumulateDigits32(const char16_t* aText, std::uint32_t aLen) {
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < aLen; ++i) v = v * 10u + (std::uint32_t(aText[i]) - 48u);
  return v;
}

}  // namespace

// ---------------------------------------------------------------- TTokenList

TTokenList::TTokenList(platform::UnicodeStringView aSource)
    : FSource(aSource.data()), FSourceLength(std::int32_t(aSource.size())) {
  // Record offsets and FSourceLength are 32-bit, so a text longer than INT32_MAX code units is
  // refused.
  NX_COCOA_ASSERT(aSource.size() <= std::size_t(INT32_MAX), "source text too long");
}

TTokenList::~TTokenList() {
  // Next is read before the block goes back to the pool, because the header holding it lives in
  // that block.
  TTokenPage* page = Root;
  while (page) {
    TTokenPage* next = page->Next;
    void* block = page;
    nxBlockPoolCommittedDisposeAligned(pagePool(), block);
    page = next;
  }
}

TTokenPage* TTokenList::NewPage(std::int32_t aStartLine, std::int32_t aStartPos) {
  // Aligned to its size: a token record finds its page by masking its address.
  void* block = nxBlockPoolCommittedAllocAligned(pagePool());
  // Checks the alignment that TokenRecPage relies on. A misaligned block is returned to the pool
  // before the error is raised.
  if ((reinterpret_cast<std::uintptr_t>(block) & ~kPageMask) != 0) {
    nxBlockPoolCommittedDisposeAligned(pagePool(), block);
    assertionFailed("token page not 64 KB aligned", __LINE__);
  }
  // Trivial type: the records stay as the pool left them until written.
  auto* page = new (block) TTokenPage;
  // Every page carries the whole text and its length, so a record alone can reach both through its
  // page.
  page->Source = FSource;
  page->Next = nullptr;
  page->SourceLength = FSourceLength;
  page->TokenCount = 0;
  page->StartLineFirst = aStartLine;
  page->StartPosFirst = aStartPos;
  // The chain is only ever extended at its end, so pages stay in token order and Root stays the
  // first page.
  PrevPage = CurPage;
  if (PrevPage) PrevPage->Next = page;
  if (!Root) Root = page;
  CurPage = page;
  return page;
}

void TTokenList::BadToken() { assertionFailed("token outside its source text or out of order", __LINE__); }

// Finds the record for a global index. The first page is answered directly, then the cached page
// is tried, then the page right after it, and only then a walk from Root.
const TTokenRecord& TTokenList::Locate(std::int32_t aIndex) {
  if (aIndex < 0 || aIndex >= FCount) invalidTokenIndex();
  // Indexes 0 to kTokenPageCapacity - 1 (0..6549 on a 64-bit build) live in Root and leave the
  // cache untouched.
  if (aIndex < kTokenPageCapacity) return Root->Tokens[aIndex];
  if (LastPage && aIndex >= FirstInLastPage && aIndex <= LastInLastPage)
    return LastPage->Tokens[aIndex - FirstInLastPage];
  // Page number of the index: with 6550 records per page, index 13100 is page 2, record 0.
  const std::int32_t n = aIndex / kTokenPageCapacity;
  TTokenPage* page;
  // The index falls in the page right after the cached one, so a forward scan across a page
  // boundary takes one step instead of a walk from Root.
  if (LastPage && aIndex > LastInLastPage && aIndex - kTokenPageCapacity <= LastInLastPage) {
    page = LastPage->Next;
  } else {
    page = Root;
    for (std::int32_t i = 0; i < n && page; ++i) page = page->Next;
  }
  // A chain shorter than FCount implies raises the index error rather than reading through
  // nullptr.
  if (!page) invalidTokenIndex();
  // Caches the page's whole index range, aligned to multiples of the capacity, so the next-page
  // test above stays correct.
  FirstInLastPage = n * kTokenPageCapacity;
  LastInLastPage = FirstInLastPage + kTokenPageCapacity - 1;
  LastPage = page;
  return page->Tokens[aIndex - FirstInLastPage];
}

std::uint16_t TTokenList::GetTokenType(std::int32_t aIndex) { return Locate(aIndex).TokenType2; }

PTokenRecord TTokenList::TokenPtr(std::int32_t aIndex) { return &Locate(aIndex); }

const char16_t* TTokenList::GetTokenBufferStart(std::int32_t aIndex) { return FSource + Locate(aIndex).BufferStart; }

const char16_t* TTokenList::GetTokenBufferEnd(std::int32_t aIndex) {
  const TTokenRecord& rec = Locate(aIndex);
  return FSource + rec.BufferStart + rec.Len2;
}

std::int32_t TTokenList::GetTokenStartLine(std::int32_t aIndex) { return TokenRecStartLine(&Locate(aIndex)); }
std::int32_t TTokenList::GetTokenStartPos(std::int32_t aIndex) { return TokenRecStartPos(&Locate(aIndex)); }
std::int32_t TTokenList::GetTokenEndLine(std::int32_t aIndex) { return TokenRecEndLine(&Locate(aIndex)); }
std::int32_t TTokenList::GetTokenEndPos(std::int32_t aIndex) { return TokenRecEndPos(&Locate(aIndex)); }

nxString TTokenList::TokenStr(std::int32_t aIndex) { return TokenRecToStr(&Locate(aIndex)); }

nxString TTokenList::TokenStr(std::int32_t aFirst, std::int32_t aLast) {
  const std::uint32_t start = Locate(aFirst).BufferStart;
  const TTokenRecord& last = Locate(aLast);
  const std::uint32_t end = last.BufferStart + last.Len2;
  // aLast ending before aFirst starts gives an empty string instead of a negative length.
  if (end <= start) return {};
  return nxString(FSource + start, end - start);
}

std::int32_t TTokenList::TokenAsInt(std::int32_t aIndex) { return TokenRecAsInt(&Locate(aIndex)); }

std::int64_t TTokenList::TokenAsInt64(std::int32_t aIndex) {
  const TTokenRecord& rec = Locate(aIndex);
  // Up to 9 digits fit in 32 bits, since 999999999 < 2^31. Ten or more digits are accumulated in
  // 64 bits, wrapping modulo 2^64 before the signed cast.
  if (rec.Len2 <= 9) return TokenRecAsInt(&rec);
  std::uint64_t v = 0;
  const char16_t* text = FSource + rec.BufferStart;
  for (std::uint32_t i = 0; i < rec.Len2; ++i) v = v * 10u + (std::uint64_t(text[i]) - 48u);
  return std::int64_t(v);
}

// Binary search over token spans. It relies on AddToken's rule that starts never decrease, so
// start positions rise with the index. Each probe recounts line feeds from the start of its page.
std::int32_t TTokenList::TokenIndexFromLineAndPos(std::int32_t aLine, std::int32_t aPos) {
  std::int32_t lo = 0;
  std::int32_t hi = FCount - 1;
  while (lo <= hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    PTokenRecord rec = &Locate(mid);
    const std::int32_t startLine = TokenRecStartLine(rec);
    // The point lies before this token's start, so the search continues in the lower half.
    if (aLine < startLine || (aLine == startLine && aPos < TokenRecStartPos(rec))) {
      hi = mid - 1;
      continue;
    }
    const std::int32_t endLine = TokenRecEndLine(rec);
    if (aLine < endLine || (aLine == endLine && aPos < TokenRecEndPos(rec))) return mid;
    lo = mid + 1;
  }
  return -1;
}

// ------------------------------------------------------- token-record routines

const TTokenPage* TokenRecPage(PTokenRecord aRec) {
  // Finds a record's page from its address alone; the list object is not needed.
  NX_COCOA_ASSERT(aRec != nullptr, "no token record");
  const auto address = reinterpret_cast<std::uintptr_t>(aRec);
  const auto* page = reinterpret_cast<const TTokenPage*>(address & kPageMask);
  const std::uintptr_t offset = address - (address & kPageMask);
  // The offset must fall on a record boundary behind the header and below TokenCount. On a 64-bit
  // build, offset 32 is record 0, offset 42 is record 1, and offset 37 fails.
  NX_COCOA_ASSERT(offset >= kTokenPageHeaderSize &&
                      (offset - kTokenPageHeaderSize) % sizeof(TTokenRecord) == 0 &&
                      (offset - kTokenPageHeaderSize) / sizeof(TTokenRecord) < std::uintptr_t(page->TokenCount),
                  "token record not in its page");
  return page;
}

std::int32_t TokenRecLen(PTokenRecord aRec) { return aRec ? std::int32_t(aRec->Len2) : 0; }

PTokenRecord TokenRecNext(PTokenRecord aRec) {
  if (!aRec) return nullptr;
  const TTokenPage* page = TokenRecPage(aRec);
  // The record's index within its page, which decides whether the next record is on the same page.
  const std::ptrdiff_t index = aRec - page->Tokens;
  if (index + 1 < page->TokenCount) return &page->Tokens[index + 1];
  // From a page's last used record, moves to the next page's first record; gives nullptr when
  // there is no next page or that page is still empty.
  return page->Next && page->Next->TokenCount > 0 ? &page->Next->Tokens[0] : nullptr;
}

const char16_t* TokenRecBufferStart(PTokenRecord aRec) { return TokenRecPage(aRec)->Source + aRec->BufferStart; }

std::int32_t TokenRecStartLine(PTokenRecord aRec) {
  const TTokenPage* page = TokenRecPage(aRec);
  return page->StartLineFirst +
         countLineFeeds(page->Source + page->Tokens[0].BufferStart, page->Source + aRec->BufferStart);
}

std::int32_t TokenRecStartPos(PTokenRecord aRec) {
  const TTokenPage* page = TokenRecPage(aRec);
  const std::uint32_t first = page->Tokens[0].BufferStart;
  std::uint32_t p = aRec->BufferStart;
  // The page's first token, or a record sharing its start, takes the stored position directly.
  if (aRec == &page->Tokens[0] || p <= first) return page->StartPosFirst;
  // Count back from the token's first character to a line feed, or through
  // the page's first character, whose position is known.
  std::int32_t count = 1;
  while (p > first) {
    --p;
    if (page->Source[p] == u'\n') return count;
    ++count;
  }
  // No line feed was found, so the position follows from the page's first one. A first token at
  // pos 5 with this token 3 units later gives count 4 and pos 5 + 4 - 1 = 8.
  return page->StartPosFirst + count - 1;
}

std::int32_t TokenRecEndLine(PTokenRecord aRec) {
  const TTokenPage* page = TokenRecPage(aRec);
  // Unlike the start line, this also counts the line feeds inside the token itself.
  return page->StartLineFirst + countLineFeeds(page->Source + page->Tokens[0].BufferStart,
                                               page->Source + aRec->BufferStart + aRec->Len2);
}

std::int32_t TokenRecEndPos(PTokenRecord aRec) {
  const TTokenPage* page = TokenRecPage(aRec);
  const char16_t* begin = page->Source + aRec->BufferStart;
  const char16_t* end = begin + aRec->Len2;
  const char16_t* lastLineFeed = end;
  // Scans backwards from the token's end for its last line feed; stops at the token's first
  // character.
  for (const char16_t* p = end; p != begin;)
    if (*--p == u'\n') {
      lastLineFeed = p;
      break;
    }
  // No line feed inside the token: start 5 and length 3 give 5 + 3 + 1 = 9.
  if (lastLineFeed == end) return TokenRecStartPos(aRec) + std::int32_t(aRec->Len2) + 1;
  // Position behind the token on its last line, plus one as on one line.
  return std::int32_t(end - lastLineFeed - 1) + 2;
}

nxString TokenRecToStr(PTokenRecord aRec) {
  if (!aRec) return {};
  return nxString(TokenRecBufferStart(aRec), aRec->Len2);
}

nxString TokenRecStr(PTokenRecord aRec) { return TokenRecToStr(aRec); }

nxString TokenRecToLocation(PTokenRecord aRec) {
  if (!aRec) return {};
  return platform::format(u" at line %d, pos %d", {TokenRecStartLine(aRec), TokenRecStartPos(aRec)});
}

nxString TokenRecLocation(PTokenRecord aRec) { return TokenRecToLocation(aRec); }

std::int32_t TokenRecAsInt(PTokenRecord aRec) {
  return std::int32_t(accumulateDigits32(TokenRecBufferStart(aRec), aRec->Len2));
}

nxString TokenRecToUnquoted(PTokenRecord aRec) {
  if (!aRec) return {};
  const char16_t* text = TokenRecBufferStart(aRec);
  const std::uint32_t len = aRec->Len2;
  // Quotes are removed only when both ends carry the same quote character. 'abc' (5 units) yields
  // abc, while "x' and a lone quote stay as they are.
  if (len >= 2 && text[0] == text[len - 1] && (text[0] == u'\'' || text[0] == u'"'))
    return nxString(text + 1, len - 2);
  return nxString(text, len);
}

nxString TokenRecUnquoted(PTokenRecord aRec) { return TokenRecToUnquoted(aRec); }

bool TokenRecSameText(PTokenRecord aRec1, PTokenRecord aRec2) {
  // Two nullptrs compare equal; a single nullptr never equals a record.
  if (aRec1 == aRec2) return true;
  if (!aRec1 || !aRec2) return false;
  if (aRec1->Len2 != aRec2->Len2) return false;
  const char16_t* text1 = TokenRecBufferStart(aRec1);
  const char16_t* text2 = TokenRecBufferStart(aRec2);
  // With equal lengths, an equal start pointer means the same span, so the comparison of code
  // units is skipped.
  return text1 == text2 || std::equal(text1, text1 + aRec1->Len2, text2);
}

// ------------------------------------------------------------ TBaseTokenizer

void TBaseTokenizer::PushMark() {
  // At most kMaxMarks (4) marks can be nested; one more push raises an assertion failure.
  NX_COCOA_ASSERT(STP < kMaxMarks, "tokenizer mark stack full");
  PtrStack[STP] = CurPtr;
  LineStack[STP] = CurLine;
  PosStack[STP] = CurPos;
  ++STP;
}

// With aKeep the progress since the mark stands. Without it, pointer, line and position are
// restored together, so the line and position counts stay true to CurPtr.
void TBaseTokenizer::PopMark(bool aKeep) {
  NX_COCOA_ASSERT(STP > 0, "tokenizer mark stack empty");
  --STP;
  if (aKeep) return;
  CurPtr = PtrStack[STP];
  CurLine = LineStack[STP];
  CurPos = PosStack[STP];
}

void TBaseTokenizer::Reset(const char16_t* aBuffer, std::int32_t aSize) {
  StartPtr = CurPtr = aBuffer;
  EndPtr = aBuffer + aSize;
  StartLine = CurLine = 1;
  StartPos = CurPos = 1;
  STP = 0;
}
