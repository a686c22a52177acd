/*
 * Recognizes a token list against a grammar table with a backtracking walk, then replays the
 * accepted walk to drive actions. RunStartRule copies the token kinds into FKinds and calls the
 * start rule. Recognize walks grammar nodes, keeps a stack of marks holding the token and code
 * positions to return to, and writes one decision code per choice, option, repeat and list into
 * FCodes. Rules with a memo slot go through CallMemoRule, which keeps each attempt's result, codes
 * and failure bookkeeping per start token; FlattenCodes later expands the memo references left in
 * the accepted codes. Replay needs a successful RunStartRule: it walks the grammar again, reads
 * the codes back and calls TSqlReplayActions.
 */
#include "nxSQLParse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxSQLTok.h"
#include "nxllException.h"
#include "plCollation.h"
#include "plFormat.h"
#include "plLocale.h"
#include "plThread.h"

PL_CLASS_INFO_IMPL(TBaseParser, TnxObject, "TBaseParser", nullptr)
PL_CLASS_INFO_IMPL(TnxSQLParser, TBaseParser, "TnxSQLParser", nullptr)

namespace {

[[noreturn]] void assertionFailed(const char* aWhat) {
  throw platform::RuntimeError(std::string("Assertion failure: ") + aWhat + " (nxSQLParse)");
}

[[noreturn]] void invalidRecord() { throw EnxBaseException(u"Invalid parse record"); }

// A memoized rule's codes, once many, stay in the memo: the record holds one
// reference code in their place, so neither the enclosing rule's memo entry
// nor a reuse copies them again (deep nesting would copy each level's codes
// once per level above it). The accepted record is flattened at the end.
constexpr std::int32_t kMemoRefBase = -(1 << 30);
// Memo entries holding more codes than this are referenced; entries with 8 or fewer are copied
// inline.
constexpr std::int32_t kInlineCodes = 8;
// Entry 0 maps to kMemoRefBase and entry 5 to kMemoRefBase - 5. The codes Recognize writes are 0
// or above, so isMemoRef tells the two kinds apart.
constexpr std::int32_t memoRef(std::int32_t aEntry) { return kMemoRefBase - aEntry; }
constexpr bool isMemoRef(std::int32_t aCode) { return aCode <= kMemoRefBase; }

}  // namespace

// ---------------------------------------------------------------------------
// Primitives

void TBaseParser::PutCode(std::int32_t aCode) {
  // A slot below FCodes.size() holds a stale code from an abandoned attempt and is overwritten.
  // Backtracking moves only CodePtr and never shrinks FCodes.
  if (std::size_t(CodePtr) < FCodes.size()) [[likely]]
    FCodes[std::size_t(CodePtr)] = aCode;
  else
    FCodes.push_back(aCode);
  ++CodePtr;
}

void TBaseParser::NestingOverflow() {
  // Recorded so the error message can point at the token where nesting ran out. RunStartRule
  // catches the exception and turns it into a failed parse.
  FNestingOverflowIndex = TokenPtr;
  throw EnxBaseException(u"Parse stack overflow");
}

void TBaseParser::PushCode(std::int32_t aCode) {
  // FMarkLimit bounds the mark stack. FPeak keeps the deepest STP reached, which the skip test and
  // the memo entries use.
  if (STP >= FMarkLimit) NestingOverflow();
  Stack[std::size_t(STP)] = {TokenPtr, CodePtr};
  if (++STP > FPeak) FPeak = STP;
  PutCode(aCode);
}

// Rewinds to the top mark without popping it and writes aCode into the slot that PushCode filled.
// Choice uses this so alternative i replaces the previous number instead of being appended.
void TBaseParser::RetryCode(std::int32_t aCode) {
  if (STP <= 0) assertionFailed("RetryCode on an empty stack");
  TokenPtr = Stack[std::size_t(STP - 1)].Token;
  CodePtr = Stack[std::size_t(STP - 1)].Code;
  PutCode(aCode);
}

// Pops and rewinds, then writes aCode where the pushed code stood. For example, an Option whose
// kid fails turns its 1 into 0 and discards the kid's codes.
void TBaseParser::PopCode(std::int32_t aCode) {
  if (STP <= 0) assertionFailed("PopCode on an empty stack");
  --STP;
  TokenPtr = Stack[std::size_t(STP)].Token;
  CodePtr = Stack[std::size_t(STP)].Code;
  PutCode(aCode);
}

void TBaseParser::PushMark() {
  if (STP >= FMarkLimit) NestingOverflow();
  Stack[std::size_t(STP)] = {TokenPtr, CodePtr};
  if (++STP > FPeak) FPeak = STP;
}

void TBaseParser::PopMark(bool aKeep) {
  if (STP <= 0) assertionFailed("PopMark on an empty stack");
  --STP;
  if (!aKeep) {
    TokenPtr = Stack[std::size_t(STP)].Token;
    CodePtr = Stack[std::size_t(STP)].Code;
  }
}

void TBaseParser::PopRestore() { PopMark(false); }

void TBaseParser::DropMark() { PopMark(true); }

std::int32_t TBaseParser::TokenKind(std::int32_t aIndex) const {
  // The list ends with <eof>; reading beyond it reads <eof> again.
  if (aIndex >= FTokenCount) return sqltEof;
  return FKinds[std::size_t(aIndex)];
}

bool TBaseParser::Expect(std::int32_t aKind) {
  const std::int32_t found = TokenKind(TokenPtr);
  // Only tokens inside the list are consumed: at or past its end, even a matching <eof> fails and
  // is recorded as expected.
  if (found == aKind && TokenPtr < FTokenCount) {
    ++TokenPtr;
    return true;
  }
  ActualTokenIndex = TokenPtr;
  AddExpected(aKind, found);
  return false;
}

bool TBaseParser::AcceptRange(std::int32_t aLo, std::int32_t aHi) {
  const std::int32_t found = TokenKind(TokenPtr);
  // Adds no expected kinds on failure, so only the caller's other tests show in the message.
  if (found >= aLo && found <= aHi && TokenPtr < FTokenCount) {
    ++TokenPtr;
    return true;
  }
  return false;
}

// Only the furthest failure is kept. A later token index restarts the list with aKind; the same
// index appends while fewer than kMaxExpected kinds are held; an earlier index is ignored. Kinds
// recorded at token 5 are dropped once token 7 fails.
void TBaseParser::AddExpected(std::int32_t aKind, std::int32_t aFound) {
  if (FFailedTokenIndex < TokenPtr) {
    FExpectedTokenCount = 1;
    Expected()[0] = aKind;
    ActualToken = aFound;
    FFailedTokenIndex = TokenPtr;
  } else if (FFailedTokenIndex == TokenPtr && FExpectedTokenCount < kMaxExpected) {
    Expected()[FExpectedTokenCount++] = aKind;
    ActualToken = aFound;
  }
}

// ---------------------------------------------------------------------------
// Recognizer walk

// The walk of a node that cannot match the token fails the same way for
// every such token; its bookkeeping is known from the grammar, so only that
// is done: the expected kinds in the order the walk would add them, the
// position of the last failed expectation and the depth of marks.
void TBaseParser::FailAtFirstToken(const TSqlGrammarNode& aNode) {
  // FailDepth is the deepest mark count the full walk would reach, so FPeak ends up as if that
  // walk had run.
  if (STP + aNode.FailDepth > FPeak) FPeak = STP + aNode.FailDepth;
  if (aNode.FailExpCount == 0) return;
  ActualTokenIndex = TokenPtr;
  std::int32_t room;
  if (FFailedTokenIndex < TokenPtr) {
    FFailedTokenIndex = TokenPtr;
    FExpectedTokenCount = 0;
    room = kMaxExpected;
  } else if (FFailedTokenIndex == TokenPtr) {
    room = kMaxExpected - FExpectedTokenCount;
  } else {
    return;
  }
  const std::int32_t n = std::min(aNode.FailExpCount, room);
  if (n <= 0) return;
  // Copies as many precomputed kinds as there is room for, in walk order, as the repeated
  // AddExpected calls would.
  std::copy_n(FGrammar->FailExpected(aNode), n, Expected() + FExpectedTokenCount);
  FExpectedTokenCount += n;
  ActualToken = TokenKind(TokenPtr);
}

bool TBaseParser::Recognize(std::int32_t aNode) {
  // Counts every node attempt; reused memo codes and flattened codes are added to the same
  // counter.
  ++FWork;
  const TSqlGrammarNode& n = FGrammar->Node(aNode);
  // The skip runs only when the node's full walk could not overflow here (STP + FailDepth <=
  // FMarkLimit). Otherwise the walk runs, so it raises the same overflow.
  if (n.CanSkip && FUseFirst && STP + n.FailDepth <= FMarkLimit &&
      (TokenPtr >= FTokenCount || !FGrammar->InFirst(aNode, FKinds[std::size_t(TokenPtr)]))) {
    FailAtFirstToken(n);
    return false;
  }
  switch (n.Op) {
    case TSqlGrammarOp::Token:
      return Expect(n.Arg);
    case TSqlGrammarOp::Identifier:
      // Kinds from sqltFirstNonReserved to sqltLastKind are also taken as identifiers. Only
      // sqltIdentifier appears among the expected kinds.
      return Expect(sqltIdentifier) || AcceptRange(sqltFirstNonReserved, sqltLastKind);
    case TSqlGrammarOp::Rule:
      return CallRule(n.Arg);
    case TSqlGrammarOp::Seq:
      // A failing kid rewinds both tokens and codes to the sequence's start.
      PushMark();
      for (std::int32_t i = 0; i < n.KidCount; ++i)
        if (!Recognize(FGrammar->Kid(n, i))) {
          PopMark(false);
          return false;
        }
      PopMark(true);
      return true;
    case TSqlGrammarOp::Choice:
      // Writes 0 for the first alternative. Each retry rewinds to the mark and writes i, so the
      // record holds the number of the matching alternative followed by its codes.
      PushCode(0);
      for (std::int32_t i = 0; i < n.KidCount; ++i) {
        if (i > 0) RetryCode(i);
        if (Recognize(FGrammar->Kid(n, i))) {
          DropMark();
          return true;
        }
      }
      PopRestore();
      return false;
    case TSqlGrammarOp::Option:
      // Records 1 followed by the kid's codes when the kid matches, or a single 0 when it fails;
      // the option succeeds either way.
      PushCode(1);
      if (Recognize(FGrammar->Kid(n, 0)))
        DropMark();
      else
        PopCode(0);
      return true;
    case TSqlGrammarOp::Repeat:
    case TSqlGrammarOp::Repeat1: {
      // Each matched item is preceded by 1 and the run ends with 0, so two items give 1 <item> 1
      // <item> 0. The last pushed 1 becomes that 0 through PopCode once the next item fails.
      PushCode(1);
      bool any = false;
      for (;;) {
        const std::int32_t before = TokenPtr;
        if (!Recognize(FGrammar->Kid(n, 0))) break;
        any = true;
        DropMark();
        PushCode(1);
        if (TokenPtr == before) break;  // an item of no tokens would repeat forever
      }
      // A Repeat1 with no item removes its code and fails.
      if (!any && n.Op == TSqlGrammarOp::Repeat1) {
        PopRestore();
        return false;
      }
      PopCode(0);
      return true;
    }
    case TSqlGrammarOp::List:
    case TSqlGrammarOp::List0: {
      const std::int32_t item = FGrammar->Kid(n, 0);
      const std::int32_t sep = FGrammar->Kid(n, 1);
      // Records 1 <item> 2 <sep> 1 <item> ... 0 0. A List0 with no item records just 0.
      PushCode(1);
      if (!Recognize(item)) {
        if (n.Op == TSqlGrammarOp::List0) {
          PopCode(0);
          return true;
        }
        PopRestore();
        return false;
      }
      for (;;) {
        DropMark();
        PushCode(2);
        // A failing separator or item ends the list. PopCode(0) rewinds tokens and codes to the
        // last 2 and writes 0 there, dropping any separator without a following item; the second 0
        // then closes the list.
        if (!Recognize(sep)) break;
        PutCode(1);
        if (!Recognize(item)) break;
      }
      PopCode(0);
      PutCode(0);
      return true;
    }
    case TSqlGrammarOp::Fail:
      return false;
  }
  return false;
}

bool TBaseParser::CallRule(std::int32_t aRule) {
  // Recursion runs through Recognize and CallRule, so deeply nested text is stopped with the
  // nesting error before the thread stack runs out.
  if (platform::stackRemaining() < kStackReserve) NestingOverflow();
  const TSqlGrammarRule& r = FGrammar->Rule(aRule);
  // Rules without a memo slot, or all rules while memoizing is off, are walked inline.
  if (r.MemoSlot < 0 || !FUseMemo) return Recognize(r.Body);
  return CallMemoRule(r);
}

bool TBaseParser::CallMemoRule(const TSqlGrammarRule& aRule) {
  // One slot per memo rule and start token. With 10 tokens there are 11 columns, so slot 3 at
  // token 4 is 3 * 11 + 4 = 37.
  const std::size_t slot = std::size_t(aRule.MemoSlot) * std::size_t(FTokenCount + 1) + std::size_t(TokenPtr);
  // An attempt that stacked marks too deep for here is walked again: it
  // overflows where the walk without the memo does.
  if (const std::int32_t at = FMemoIndex[slot]; at >= 0 && STP + FMemo[std::size_t(at)].Depth <= FMarkLimit) {
    const TMemoEntry e = FMemo[std::size_t(at)];
    if (STP + e.Depth > FPeak) FPeak = STP + e.Depth;
    if (e.LastActual >= 0) ActualTokenIndex = e.LastActual;
    if (e.Failed > FFailedTokenIndex) {
      FFailedTokenIndex = e.Failed;
      FExpectedTokenCount = e.ExpCount;
      std::copy_n(FMemoExpected.begin() + e.ExpStart, e.ExpCount, Expected());
      ActualToken = TokenKind(e.Failed);
    } else if (e.Failed == FFailedTokenIndex && e.Failed >= 0) {
      const std::int32_t n = std::min(e.ExpCount, kMaxExpected - FExpectedTokenCount);
      std::copy_n(FMemoExpected.begin() + e.ExpStart, n, Expected() + FExpectedTokenCount);
      FExpectedTokenCount += n;
      if (e.ExpCount > 0 && n > 0) ActualToken = TokenKind(e.Failed);
    }
    if (!e.Ok) return false;
    // A shared entry adds one reference code. A smaller entry is copied, and the copy counts as
    // work like a fresh walk's output.
    if (e.Shared) {
      PutCode(memoRef(at));
    } else {
      for (std::int32_t i = 0; i < e.CodeCount; ++i) PutCode(FMemoCodes[std::size_t(e.CodeStart + i)]);
      FWork += e.CodeCount;
    }
    TokenPtr = e.EndToken;
    return true;
  }

  // A fresh expectation list and depth count for this attempt.
  const std::int32_t savedBase = FExpectedBase, savedCount = FExpectedTokenCount, savedFailed = FFailedTokenIndex;
  const std::int32_t savedActual = ActualToken, savedActualIndex = ActualTokenIndex, savedPeak = FPeak;
  const std::int32_t startToken = TokenPtr, startCode = CodePtr, startStp = STP;
  // The attempt records its kinds just behind the enclosing list's entries. FExpected grows to
  // twice the size needed, so repeated nesting seldom resizes it.
  FExpectedBase = savedBase + savedCount;
  if (FExpected.size() < std::size_t(FExpectedBase + kMaxExpected))
    FExpected.resize(std::size_t(FExpectedBase + kMaxExpected) * 2);
  FExpectedTokenCount = 0;
  FFailedTokenIndex = -1;
  ActualTokenIndex = -1;
  FPeak = STP;
  // Merges the attempt's bookkeeping into the enclosing one: on return, and
  // before an overflow passes on, so the failure state equals the one the
  // walk without the memo would hold.
  const auto mergeIntoEnclosing = [&] {
    const std::int32_t localCount = FExpectedTokenCount;
    const std::int32_t localFailed = FFailedTokenIndex;
    FExpectedBase = savedBase;
    // The attempt failed further: its kinds replace the enclosing ones and are moved down to the
    // enclosing base.
    if (localFailed > savedFailed) {
      std::memmove(Expected(), Expected() + savedCount, std::size_t(localCount) * sizeof(std::int32_t));
      FExpectedTokenCount = localCount;
      FFailedTokenIndex = localFailed;
      ActualToken = TokenKind(localFailed);
    } else if (localFailed == savedFailed && localFailed >= 0) {
      const std::int32_t n = std::min(localCount, kMaxExpected - savedCount);
      FExpectedTokenCount = savedCount + n;
      ActualToken = n > 0 ? TokenKind(localFailed) : savedActual;
    } else {
      FExpectedTokenCount = savedCount;
      FFailedTokenIndex = savedFailed;
      ActualToken = savedActual;
    }
    if (ActualTokenIndex < 0) ActualTokenIndex = savedActualIndex;
    FPeak = std::max(savedPeak, FPeak);
  };
  bool ok;
  try {
    ok = Recognize(aRule.Body);
  } catch (...) {
    mergeIntoEnclosing();
    throw;
  }

  TMemoEntry e{};
  e.Ok = ok;
  e.EndToken = TokenPtr;
  e.CodeStart = std::int32_t(FMemoCodes.size());
  // A failed attempt stores no codes. A successful one copies its codes from startCode up to
  // CodePtr into FMemoCodes.
  e.CodeCount = ok ? CodePtr - startCode : 0;
  FMemoCodes.insert(FMemoCodes.end(), FCodes.begin() + startCode, FCodes.begin() + startCode + e.CodeCount);
  FWork += e.CodeCount;
  // Above kInlineCodes (8), the attempt's codes in FCodes collapse into one reference code. Twenty
  // codes written from position 100 leave one code at 100 and CodePtr at 101.
  e.Shared = e.CodeCount > kInlineCodes;
  if (e.Shared) {
    FCodes[std::size_t(startCode)] = memoRef(std::int32_t(FMemo.size()));
    CodePtr = startCode + 1;
  }
  e.Failed = FFailedTokenIndex;
  e.ExpStart = std::int32_t(FMemoExpected.size());
  e.ExpCount = FExpectedTokenCount;
  FMemoExpected.insert(FMemoExpected.end(), Expected(), Expected() + FExpectedTokenCount);
  e.LastActual = ActualTokenIndex;
  // Stored relative to the starting STP, so a reuse at another depth tests STP + Depth against
  // FMarkLimit.
  e.Depth = FPeak - startStp;
  // Nested entries were pushed during the walk, so FMemo.size() here is the number that memoRef
  // used above.
  FMemoIndex[std::size_t(aRule.MemoSlot) * std::size_t(FTokenCount + 1) + std::size_t(startToken)] =
      std::int32_t(FMemo.size());
  FMemo.push_back(e);

  mergeIntoEnclosing();
  return ok;
}

bool TBaseParser::RunStartRule(const TSqlGrammar& aGrammar, std::int32_t aRule) {
  // Every counter and failure field is reset, so nothing from an earlier parse carries over.
  // FHasCodes is cleared again only if the walk throws.
  FHasCodes = true;
  FCodes.clear();
  FAcceptedCodes = 0;
  FAcceptedTokens = 0;
  FStartRule = aRule;
  FGrammar = &aGrammar;
  TokenPtr = 0;
  STP = 0;
  CodePtr = 0;
  FPeak = 0;
  FFailedTokenIndex = -1;
  FNestingOverflowIndex = -1;
  FExpectedTokenCount = 0;
  FExpectedBase = 0;
  FWork = 0;
  ActualToken = 0;
  ActualTokenIndex = -1;
  try {
    if (!FTokens) assertionFailed("no token list");
    FTokenCount = FTokens->TokenCount();
    // The kinds in one array: the recognizer reads them at every attempt.
    FKinds.resize(std::size_t(FTokenCount));
    for (std::int32_t i = 0; i < FTokenCount; ++i) FKinds[std::size_t(i)] = FTokens->GetTokenType(i);
    FMemo.clear();
    FMemoCodes.clear();
    FMemoExpected.clear();
    if (FUseMemo)
      FMemoIndex.assign(std::size_t(aGrammar.MemoRuleCount()) * std::size_t(FTokenCount + 1), -1);
    const bool ok = CallRule(aRule);
    // Only an accepted record is flattened. The memo is released afterwards, because no references
    // remain in FCodes.
    if (ok) FlattenCodes();
    FMemoIndex.clear();
    FMemo.clear();
    FMemoCodes.clear();
    FMemoExpected.clear();
    FKinds.clear();
    if (!ok) return false;
    FAcceptedCodes = CodePtr;
    FAcceptedTokens = TokenPtr;
    return true;
  } catch (...) {
    FCodes.clear();
    FCodes.shrink_to_fit();
    FHasCodes = false;
    FExpectedBase = 0;
    FMemoIndex.clear();
    FKinds.clear();
    return false;
  }
}

// Expands the reference codes of the accepted record, nested ones included,
// into the memo entries' codes.
void TBaseParser::FlattenCodes() {
  // Uses an explicit stack of code ranges instead of recursion, expanding each reference in place,
  // depth first. [3, R, 0], where entry R holds [1, 2], flattens to [3, 1, 2, 0].
  std::vector<std::int32_t> flat;
  flat.reserve(std::size_t(CodePtr));
  struct TRange {
    const std::int32_t* At;
    const std::int32_t* End;
  };
  std::vector<TRange> ranges{{FCodes.data(), FCodes.data() + CodePtr}};
  while (!ranges.empty()) {
    TRange& r = ranges.back();
    if (r.At == r.End) {
      ranges.pop_back();
      continue;
    }
    const std::int32_t c = *r.At++;
    if (!isMemoRef(c)) {
      flat.push_back(c);
      continue;
    }
    // Undoes memoRef to find the entry number.
    const std::size_t entry = std::size_t(kMemoRefBase - c);
    if (entry >= FMemo.size()) assertionFailed("memo reference out of range");
    const TMemoEntry& e = FMemo[entry];
    const std::int32_t* start = FMemoCodes.data() + e.CodeStart;
    ranges.push_back({start, start + e.CodeCount});
  }
  FWork += std::int64_t(flat.size());
  CodePtr = std::int32_t(flat.size());
  FCodes.swap(flat);
}

// ---------------------------------------------------------------------------
// Token access and messages

std::int32_t TBaseParser::NextCode() {
  // Reads codes from index 0 up to FCodes.size(); anything outside that range makes the record
  // invalid.
  if (CodePtr < 0 || std::size_t(CodePtr) >= FCodes.size()) invalidRecord();
  return FCodes[std::size_t(CodePtr++)];
}

// TokenPtr - 1 is the last token consumed. Replay advances TokenPtr before calling Token, so
// during replay this is the token being replayed.
PTokenRecord TBaseParser::CurTokenPtr() { return FTokens->TokenPtr(TokenPtr - 1); }

std::int32_t TBaseParser::CurTokenAsInt() { return FTokens->TokenAsInt(TokenPtr - 1); }

std::int64_t TBaseParser::CurTokenAsInt64() { return FTokens->TokenAsInt64(TokenPtr - 1); }

nxString TBaseParser::SourceExtract(std::int32_t aFirstToken, std::int32_t aLastToken) {
  return FTokens->TokenStr(aFirstToken, aLastToken);
}

std::int32_t TBaseParser::GetExpectedToken(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FExpectedTokenCount) throw EnxBaseException(u"Invalid failed token index");
  return Expected()[aIndex];
}

// Drops duplicate kinds and puts quotes around each one-character name, using double quotes when
// the name itself is a single quote. Names are then sorted and joined as "a, b or c".
nxString TBaseParser::ExpectedTokensString() const {
  std::vector<std::int32_t> kinds(Expected(), Expected() + FExpectedTokenCount);
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  std::vector<nxString> names;
  names.reserve(kinds.size());
  for (const std::int32_t k : kinds) {
    nxString name = GetTokenName(k);
    if (name.size() == 1) {
      const char16_t quote = name[0] == u'\'' ? u'"' : u'\'';
      name.insert(name.begin(), quote);
      name.push_back(quote);
    }
    names.push_back(std::move(name));
  }
  // Sorted ignoring case in the user locale; code-unit order breaks ties, so names differing only
  // in case keep a fixed order.
  std::sort(names.begin(), names.end(), [](const nxString& a, const nxString& b) {
    const int c = platform::compareString(platform::LOCALE_USER_DEFAULT, platform::NORM_IGNORECASE, a, b);
    return c != 0 ? c < 0 : a < b;
  });
  names.erase(std::unique(names.begin(), names.end()), names.end());
  nxString text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? u" or " : u", ";
    text += names[i];
  }
  return text;
}

nxString TBaseParser::ExpectedTokensString(nxString& aFoundToken, std::int32_t& aFoundTokenIndex) const {
  aFoundToken = GetTokenName(ActualToken);
  aFoundTokenIndex = ActualTokenIndex;
  return ExpectedTokensString();
}

std::string TBaseParser::DumpCodesText() const {
  std::string text;
  for (const std::int32_t c : FCodes) {
    text += std::to_string(c);
    text += ' ';
    // Negative codes within the kind range are printed with their token name.
    if (c < 0 && -std::int64_t(c) < kSqlTokenKindCount)
      text.append("[").append(platform::toUtf8(GetTokenName(-c))).append("] ");
  }
  text += '\n';
  return text;
}

void TBaseParser::DumpCodes() const {
  const std::string text = DumpCodesText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

nxString nxSqlSyntaxErrorMessage(const TBaseParser& aParser, bool aWithFoundText) {
  TTokenList* tokens = aParser.TokenList();
  // A nesting overflow takes precedence over the list of expected kinds.
  if (std::int32_t at = aParser.NestingOverflowIndex(); at >= 0) {
    if (tokens && at >= tokens->TokenCount()) at = tokens->TokenCount() - 1;
    const std::int32_t line = tokens && at >= 0 ? tokens->GetTokenStartLine(at) : 1;
    const std::int32_t pos = tokens && at >= 0 ? tokens->GetTokenStartPos(at) : 1;
    return platform::format(u"Syntax error at line %d pos %d: the text is nested too deeply", {line, pos});
  }
  std::int32_t at = aParser.FailedTokenIndex();
  // When no failure was recorded (-1), the error is reported at the first token.
  if (at < 0) at = 0;
  if (tokens && at >= tokens->TokenCount()) at = tokens->TokenCount() - 1;
  nxString expected = aParser.ExpectedTokensString();
  if (expected.find(u"SUBSTRING") != nxString::npos) expected.insert(0, u"<builtin_function>, <stored_function>, ");
  const std::int32_t line = tokens && at >= 0 ? tokens->GetTokenStartLine(at) : 1;
  const std::int32_t pos = tokens && at >= 0 ? tokens->GetTokenStartPos(at) : 1;
  if (!aWithFoundText) return platform::format(u"Syntax error at line %d pos %d: %s expected", {line, pos, expected});
  const nxString found = tokens && at >= 0 ? tokens->TokenStr(at) : nxString();
  return platform::format(u"Syntax error at line %d pos %d: %s expected: %s", {line, pos, expected, found});
}

// ---------------------------------------------------------------------------
// Replay walk

std::int32_t TBaseParser::ReplayCode(std::int32_t aLimit) {
  // A code must lie in the accepted part of the record and below aLimit; aLimit 2 allows only 0 or
  // 1.
  if (CodePtr >= FAcceptedCodes) invalidRecord();
  const std::int32_t c = NextCode();
  if (c < 0 || c >= aLimit) invalidRecord();
  return c;
}

void TBaseParser::ReplayNode(TSqlReplayActions& aActions, std::int32_t aNode) {
  const TSqlGrammarNode& n = FGrammar->Node(aNode);
  switch (n.Op) {
    case TSqlGrammarOp::Token:
    case TSqlGrammarOp::Identifier:
      // A token node reads no code; it consumes one token within the accepted count.
      if (TokenPtr >= FAcceptedTokens) invalidRecord();
      ++TokenPtr;
      aActions.Token(*this);
      return;
    case TSqlGrammarOp::Rule:
      aActions.EnterRule(*this, n.Arg);
      // Rule bodies are replayed directly. The codes are already flattened, so replay does not
      // need the memo.
      ReplayNode(aActions, FGrammar->Rule(n.Arg).Body);
      aActions.LeaveRule(*this, n.Arg);
      return;
    case TSqlGrammarOp::Seq:
      for (std::int32_t i = 0; i < n.KidCount; ++i) ReplayNode(aActions, FGrammar->Kid(n, i));
      return;
    case TSqlGrammarOp::Choice: {
      // The recorded number selects the alternative to replay.
      const std::int32_t alt = ReplayCode(n.KidCount);
      aActions.Alternative(*this, alt);
      ReplayNode(aActions, FGrammar->Kid(n, alt));
      return;
    }
    case TSqlGrammarOp::Option: {
      const std::int32_t c = ReplayCode(2);
      aActions.Code(*this, n.Op, c);
      if (c == 1) ReplayNode(aActions, FGrammar->Kid(n, 0));
      return;
    }
    case TSqlGrammarOp::Repeat:
    case TSqlGrammarOp::Repeat1: {
      std::int32_t passes = 0;
      for (;;) {
        const std::int32_t c = ReplayCode(2);
        aActions.Code(*this, n.Op, c);
        if (c != 1) break;
        ReplayNode(aActions, FGrammar->Kid(n, 0));
        ++passes;
      }
      // A Repeat1 whose record holds no pass cannot come from Recognize.
      if (passes == 0 && n.Op == TSqlGrammarOp::Repeat1) invalidRecord();
      return;
    }
    case TSqlGrammarOp::List:
    case TSqlGrammarOp::List0: {
      const std::int32_t first = ReplayCode(2);
      aActions.Code(*this, n.Op, first);
      if (first == 0) {
        if (n.Op == TSqlGrammarOp::List) invalidRecord();
        return;
      }
      for (;;) {
        ReplayNode(aActions, FGrammar->Kid(n, 0));
        // After an item, the recorder wrote 2 (a separator follows) or 0 (the list ends); a 1
        // cannot occur at this point.
        const std::int32_t c = ReplayCode(3);
        if (c == 1) invalidRecord();
        aActions.Code(*this, n.Op, c);
        if (c == 0) break;
        ReplayNode(aActions, FGrammar->Kid(n, 1));
        // A separator is always followed by 1 before the next item.
        if (ReplayCode(2) != 1) invalidRecord();
        aActions.Code(*this, n.Op, 1);
      }
      // The second 0 that closes the list.
      if (ReplayCode(1) != 0) invalidRecord();
      aActions.Code(*this, n.Op, 0);
      return;
    }
    case TSqlGrammarOp::Fail:
      // A Fail node never matches, so reaching it means the record does not fit the grammar.
      invalidRecord();
  }
}

void TBaseParser::Replay(TSqlReplayActions& aActions) {
  // Needs a parse that produced codes. Both pointers are reset here, so a record can be replayed
  // more than once.
  if (!FGrammar || FStartRule < 0 || !FHasCodes) invalidRecord();
  CodePtr = 0;
  TokenPtr = 0;
  aActions.EnterRule(*this, FStartRule);
  ReplayNode(aActions, FGrammar->Rule(FStartRule).Body);
  aActions.LeaveRule(*this, FStartRule);
  // The replay must consume exactly the accepted codes and tokens.
  if (CodePtr != FAcceptedCodes || TokenPtr != FAcceptedTokens) invalidRecord();
}

// ---------------------------------------------------------------------------
// The SQL parser

bool TnxSQLParser::Parse() { return ParseRule("Script"); }

bool TnxSQLParser::ParseRule(std::string_view aRuleName) {
  if (!nxSqlGrammarStarted()) {
    // Before start-up nothing is recognized, as the tokenizer tokenizes nothing.
    FCodes.clear();
    FHasCodes = false;
    return false;
  }
  const TSqlGrammar& g = nxSqlGrammar();
  const std::int32_t rule = g.RuleIndex(aRuleName);
  // An unknown rule name throws instead of answering false.
  if (rule < 0) throw EnxBaseException(u"Unknown grammar rule");
  return RunStartRule(g, rule);
}

nxString TnxSQLParser::GetTokenName(std::int32_t aKind) const { return nxSqlTokenName(aKind); }

// ---------------------------------------------------------------------------
// CodeTrace

void TSqlCodeTrace::Line(std::string_view aText) {
  if (FQuiet) return;
  // Indents two spaces per rule level.
  FText.append(std::size_t(FDepth) * 2, ' ');
  FText += aText;
  FText += '\n';
}

void TSqlCodeTrace::EnterRule(TBaseParser& aParser, std::int32_t aRule) {
  // Rules and tokens are counted even in quiet mode, and the depth stays balanced with LeaveRule.
  ++FRules;
  if (!FQuiet) Line(aParser.Grammar()->Rule(aRule).Name);
  ++FDepth;
}

void TSqlCodeTrace::LeaveRule(TBaseParser&, std::int32_t) { --FDepth; }

void TSqlCodeTrace::Alternative(TBaseParser&, std::int32_t aAlternative) {
  if (FQuiet) return;
  std::string text("#");
  text.append(std::to_string(aAlternative));
  Line(text);
}

void TSqlCodeTrace::Token(TBaseParser& aParser) {
  ++FTokens;
  if (FQuiet) return;
  const std::int32_t i = aParser.CurToken();
  TTokenList* list = aParser.TokenList();
  const std::int32_t kind = list->GetTokenType(i);
  std::string text = platform::toUtf8(aParser.GetTokenName(kind));
  // Kinds between sqltEof and sqltPercentPercent also print the token's text after the name.
  if (kind > sqltEof && kind < sqltPercentPercent) text.append(" ").append(platform::toUtf8(list->TokenStr(i)));
  Line(text);
}

// Replays an accepted parse into a trace; Replay throws when there is no accepted record.
std::string nxSqlCodeTrace(TBaseParser& aParser) {
  TSqlCodeTrace trace;
  aParser.Replay(trace);
  return trace.Text();
}
