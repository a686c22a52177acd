// ExprBuilder rules of the syntax functions with grammar of their own: CASE,
// CAST, CHAR_LENGTH, OCTET_LENGTH, COALESCE, NULLIF, POSITION, SUBSTRING,
// OVERLAY and TRIM, each a function factor holding its node. The function's
// expressions arrive in source order; its keywords are read from the tokens
// of the function rule and of its transparent sub-rules.
#include <algorithm>
#include <memory>

#include "ExprBuilder.h"
#include "nxsqlCondExpCase.h"
#include "nxsqlCondExpCast.h"
#include "nxsqlCondExpCond.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlCondExpString.h"

namespace sqltest {

namespace {

// Raises only ASCII a to z, by subtracting 32.
nxString synUpperText(PTokenRecord t) {
  nxString s = tokenText(t);
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return s;
}

// State of one syntax-function call while its BuiltinFunction frame is open, keyed in TSynCalls by
// that frame's address.
struct TSynCall {
  std::int32_t Alternative = -1;
  TnxSqlFacFunc* Fac = nullptr;
  std::vector<TnxSqlNode*> Nodes;        // expressions and clauses in source order
  std::vector<PTokenRecord> Keywords;    // tokens of the rule and its transparent sub-rules, in order
};
using TSynCalls = std::map<const TExprFrame*, TSynCall>;

// A bare value standing where a condition is expected.
TnxSqlCondExp* synAsCondition(TnxSqlNode* aNode, TnxSqlNode* aParent) {
  // A condition passes through unchanged. A simple expression is wrapped in the chain CondExp,
  // CondTerm, CondFactor, CPSimple, each node created under the one before; any other node leaves
  // the simple primary empty.
  if (auto* c = platform::objectAs<TnxSqlCondExp>(aNode)) return c;
  auto* e = platform::objectAs<TnxSqlSimpleExpression>(aNode);
  auto* c = platform::create<TnxSqlCondExp>(aParent);
  auto* ct = platform::create<TnxSqlCondTerm>(c);
  auto* cf = platform::create<TnxSqlCondFactor>(ct);
  auto* cp = platform::create<TnxSqlCPSimple>(cf);
  cp->SetSimpleExp1(e);
  cf->SetCondPrimary(cp);
  ct->AddCondFactor(cf);
  c->AddCondTerm(ct);
  return c;
}

TSynCall* synEnclosingCall(ExprBuilder& b, TSynCalls& aCalls, TExprFrame** aFrame = nullptr) {
  for (std::size_t up = 0;; ++up) {
    // Step 0 is the current frame. The search stops at the nearest BuiltinFunction, so sub-rules
    // attach to the innermost call; it answers null when that call is not a syntax function.
    TExprFrame* f = up == 0 ? &b.Top() : b.Enclosing(up);
    if (!f) return nullptr;
    if (f->RuleName == "BuiltinFunction") {
      if (aFrame) *aFrame = f;
      auto it = aCalls.find(f);
      return it == aCalls.end() ? nullptr : &it->second;
    }
  }
}

// Alternatives 5, 10 and any unlisted ones answer null and are left to the hooks installed
// earlier.
TnxSqlSimpleFunc* synMakeFunc(std::int32_t aAlt, TnxSqlNode* aParent) {
  switch (aAlt) {
    case 0: return platform::create<TnxSqlsfCase>(aParent);
    case 1: return platform::create<TnxSqlsfCast>(aParent);
    case 2: return platform::create<TnxSqlsfCharLen>(aParent);
    case 3: return platform::create<TnxSqlsfOctetLen>(aParent);
    case 4: return platform::create<TnxSqlsfCoalesce>(aParent);
    case 6: return platform::create<TnxSqlsfNullIf>(aParent);
    case 7: return platform::create<TnxSqlsfPosition>(aParent);
    case 8: return platform::create<TnxSqlsfSubString>(aParent);
    case 9: return platform::create<TnxSqlsfOverlay>(aParent);
    case 11: return platform::create<TnxSqlsfTrim>(aParent);
    default: return nullptr;
  }
}

bool synHasKeyword(const TSynCall& c, std::u16string_view aWord) {
  for (PTokenRecord t : c.Keywords)
    if (synUpperText(t) == aWord) return true;
  return false;
}

// The type clause of a CAST, from its tokens.
void synReadDataType(TnxSqlsfCast* aCast, const std::vector<PTokenRecord>& aTokens) {
  // Upper-cased words. Example: DECIMAL(10,2) fills numbers with {10,2}; std::stoi throws on a
  // group that is not numeric.
  std::vector<nxString> w;
  for (PTokenRecord t : aTokens) w.push_back(synUpperText(t));
  std::vector<std::int32_t> numbers;  // of the first parenthesised group
  bool varying = false;
  std::size_t typeEnd = w.size();
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == u"(" && numbers.empty()) {
      for (std::size_t j = i + 1; j < w.size() && w[j] != u")"; ++j)
        if (w[j] != u",") numbers.push_back(std::stoi(platform::toUtf8(w[j])));
    }
    if (w[i] == u"VARYING") varying = true;
    // typeEnd marks the first trailing clause after the type name; the name is read from the words
    // before it.
    if (i > 0 && typeEnd == w.size() &&
        ((w[i] == u"CHARACTER" && i + 1 < w.size() && w[i + 1] == u"SET") || w[i] == u"CODEPAGE" ||
         w[i] == u"COLLATE" || w[i] == u"LOCALE"))
      typeEnd = i;
  }
  auto num = [&](std::size_t i, std::int32_t dflt) { return i < numbers.size() ? numbers[i] : dflt; };
  const nxString& k = w[0];
  TnxFieldType type = nxtInt32;
  std::int32_t size = 0, decimals = 0;
  // LARGE among the type words, as in CHARACTER LARGE OBJECT, turns CHAR types into memo types.
  const bool lob = std::find(w.begin(), w.begin() + std::ptrdiff_t(typeEnd), u"LARGE") != w.begin() + std::ptrdiff_t(typeEnd);
  if (k == u"TINYINT" || k == u"BYTE") type = nxtByte;
  else if (k == u"WORD") type = nxtWord16;
  else if (k == u"DWORD") type = nxtWord32;
  else if (k == u"INT" || k == u"INTEGER") type = nxtInt32;
  else if (k == u"SMALLINT") type = nxtInt16;
  else if (k == u"SHORTINT") type = nxtInt8;
  else if (k == u"LARGEINT" || k == u"BIGINT") type = nxtInt64;
  else if (k == u"AUTOINC") type = nxtAutoInc;
  else if (k == u"FLOAT") { type = nxtSingle; decimals = num(0, 0); }
  else if (k == u"REAL" || k == u"DOUBLE") type = nxtDouble;
  else if (k == u"EXTENDED") type = nxtExtended;
  else if (k == u"MONEY") { type = nxtCurrency; size = 16; decimals = 4; }
  else if (k == u"NUMERIC" || k == u"DECIMAL" || k == u"DEC") {
    // With no numbers: size 16 and decimals 0.
    size = num(0, 16);
    decimals = num(1, 0);
    // With decimals, BCD is chosen unless the size is above 15 or the decimals above 4;
    // NUMERIC(12,2) is BCD and NUMERIC(12,6) is FmtBCD.
    type = size > 15 || decimals > 4 ? nxtFmtBCD : nxtBCD;
    // With no decimals, an integer type follows from the size: 4 gives Int16, 10 gives Int64, 19
    // gives FmtBCD, and the default 16 gives Int64.
    if (decimals == 0)
      type = size < 3 ? nxtInt8 : size <= 4 ? nxtInt16 : size <= 9 ? nxtInt32 : size <= 18 ? nxtInt64 : nxtFmtBCD;
  } else if (k == u"BCD") { type = nxtBCD; size = num(0, 16); decimals = num(1, 0); }
  else if (k == u"FMTBCD") { type = nxtFmtBCD; size = num(0, 16); decimals = num(1, 0); }
  else if (k == u"TEXT" || k == u"CLOB" || ((k == u"CHARACTER" || k == u"CHAR") && lob)) type = nxtBlobMemo;
  else if (k == u"SHORTSTRING") { type = nxtShortString; size = num(0, 1); }
  else if (k == u"CHAR" || k == u"CHARACTER" || k == u"VARCHAR") {
    type = nxtNullString;
    size = num(0, 1);
    // CHAR and CHARACTER without VARYING get decimals 1; VARCHAR and the VARYING forms get 0.
    decimals = k != u"VARCHAR" && !varying ? 1 : 0;
  } else if (k == u"SINGLECHAR") { type = nxtChar; size = 1; decimals = 1; }
  else if (k == u"NULLSTRING") { type = nxtNullString; size = num(0, 1); }
  else if (k == u"NTEXT" || k == u"NCLOB" || ((k == u"NATIONAL" || k == u"NCHAR") && lob)) type = nxtBlobWideMemo;
  else if (k == u"NCHAR" || k == u"NVARCHAR" || k == u"NATIONAL") {
    type = nxtWideString;
    size = num(0, 1);
    decimals = k != u"NVARCHAR" && !varying ? 1 : 0;
  } else if (k == u"NSINGLECHAR") { type = nxtWideChar; size = 1; decimals = 1; }
  else if (k == u"DATE") type = nxtDate;
  else if (k == u"TIME") type = nxtTime;
  else if (k == u"DATETIME" || k == u"TIMESTAMP") type = nxtDateTime;
  else if (k == u"BOOL" || k == u"BOOLEAN") type = nxtBoolean;
  else if (k == u"BLOB" || k == u"BINARY") type = nxtBlob;
  else if (k == u"IMAGE") type = nxtBlobGraphic;
  else if (k == u"BYTEARRAY") { type = nxtByteArray; size = num(0, 0); }
  else if (k == u"RECREV") type = nxtRecRev;
  else if (k == u"GUID") type = nxtGuid;
  else ADD_FAILURE() << "unknown data type " << platform::toUtf8(k);
  // Set even after an unknown type is reported, then with nxtInt32.
  aCast->SetDataType(type, size, decimals);

  TnxSqlCompareFlags* flags = nullptr;
  for (std::size_t i = typeEnd; i < w.size(); ++i) {
    // The character set name is two tokens on, after CHARACTER SET.
    if (w[i] == u"CHARACTER" && i + 2 < w.size()) aCast->SetCharacterSet(aTokens[i + 2]);
    if (w[i] == u"CODEPAGE") aCast->SetCodepage(std::stoi(platform::toUtf8(w[i + 1])));
    if (w[i] == u"COLLATE" || w[i] == u"LOCALE") {
      if (w[i] == u"COLLATE") aCast->SetCollationName(aTokens[i + 1]);
      else aCast->SetLocale(std::stoi(platform::toUtf8(w[i + 1])));
      // IGNORE and USE take effect only once compare flags exist, that is after a COLLATE or
      // LOCALE in word order.
      flags = platform::create<TnxSqlCompareFlags>(aCast);
      aCast->SetCompareFlags(flags);
    }
    if (flags && w[i] == u"IGNORE" && i + 1 < w.size()) {
      if (w[i + 1] == u"KANA") flags->FIgnoreKanaType = true;
      if (w[i + 1] == u"NONSPACE") flags->FIgnoreNonSpace = true;
      if (w[i + 1] == u"SYMBOLS") flags->FIgnoreSymbols = true;
      if (w[i + 1] == u"WIDTH") flags->FIgnoreWidth = true;
    }
    if (flags && w[i] == u"USE") flags->FUseStringSort = true;
  }
}

// Null for the clauses, so ex keeps only the expressions.
TnxSqlSimpleExpression* synExpr(TnxSqlNode* n) { return platform::objectAs<TnxSqlSimpleExpression>(n); }

void synFillFunc(TSynCall& c) {
  TnxSqlSimpleFunc* func = c.Fac->ScalarFunc();
  std::vector<TnxSqlSimpleExpression*> ex;
  for (TnxSqlNode* n : c.Nodes)
    if (auto* e = synExpr(n)) ex.push_back(e);
  // at() answers null past the last expression, so a missing argument is set as null.
  auto at = [&](std::size_t i) { return i < ex.size() ? ex[i] : nullptr; };
  if (auto* fCase = platform::objectAs<TnxSqlsfCase>(func)) {
    // Operand before the first clause, ELSE value after the last.
    bool seenClause = false;
    // A searched WHEN goes to one list and any other non-expression to the simple list.
    // Expressions before the first clause are the operand, those after it the ELSE value, with the
    // last one winning.
    auto* searched = platform::create<TnxSqlWhenClauseList>(fCase);
    auto* simple = platform::create<TnxSqlSimpleWhenClauseList>(fCase);
    for (TnxSqlNode* n : c.Nodes) {
      if (auto* e = synExpr(n)) {
        if (seenClause) fCase->SetElseExp(e);
        else fCase->SetCaseOperand(e);
      } else if (platform::objectAs<TnxSqlWhenClause>(n)) {
        seenClause = true;
        searched->Add(n);
      } else {
        seenClause = true;
        simple->Add(n);
      }
    }
    // An empty list is freed, so only a non-empty list is set on the CASE.
    if (searched->Count() > 0) fCase->SetWhenClauseList(searched);
    else platform::TObject::free(searched);
    if (simple->Count() > 0) fCase->SetSimpleWhenClauseList(simple);
    else platform::TObject::free(simple);
  } else if (auto* fCast = platform::objectAs<TnxSqlsfCast>(func)) {
    fCast->SetExp(at(0));
    // Keywords begin with the function rule's own tokens, so the first '(' found is the one that
    // rule wrote.
    for (PTokenRecord t : c.Keywords)
      if (tokenText(t) == u"(") {
        fCast->SetLocation(t);
        break;
      }
  } else if (auto* fCharLen = platform::objectAs<TnxSqlsfCharLen>(func)) {
    fCharLen->SetArg1(at(0));
    fCharLen->FResultUnit = synHasKeyword(c, u"OCTETS") ? clruBytes : clruCharCount;
  } else if (auto* fOctetLen = platform::objectAs<TnxSqlsfOctetLen>(func)) {
    fOctetLen->SetArg1(at(0));
  } else if (auto* fCoalesce = platform::objectAs<TnxSqlsfCoalesce>(func)) {
    for (TnxSqlSimpleExpression* e : ex) fCoalesce->AddArg(e);
  } else if (auto* fNullIf = platform::objectAs<TnxSqlsfNullIf>(func)) {
    fNullIf->SetArg1(at(0));
    fNullIf->SetArg2(at(1));
  } else if (auto* fPosition = platform::objectAs<TnxSqlsfPosition>(func)) {
    fPosition->SetArg1(at(0));
    fPosition->SetArg2(at(1));
    fPosition->FResultUnit = synHasKeyword(c, u"OCTETS") ? clruBytes : clruCharCount;
  } else if (auto* fSub = platform::objectAs<TnxSqlsfSubString>(func)) {
    std::size_t i = 0;
    fSub->SetArg1(at(i++));
    if (fSub->IsOverlay()) fSub->SetArgPlacing(at(i++));
    // A unit after IN selects a date or time component, as its index in parts plus one; then no
    // further arguments are read.
    const char16_t* parts[] = {u"YEAR", u"MONTH", u"DAY", u"HOUR", u"MINUTE", u"SECOND"};
    bool afterIn = false;
    for (PTokenRecord t : c.Keywords) {
      const nxString w = synUpperText(t);
      if (w == u"IN") afterIn = true;
      for (int p = 0; p < 6 && afterIn; ++p)
        if (w == parts[p]) fSub->FDateTimeComponent = TnxSqlIntervalDef(p + 1);
    }
    if (fSub->FDateTimeComponent != iUnspec) return;
    // Otherwise the next two expressions follow; a missing length stays null.
    fSub->SetArg2(at(i++));
    fSub->SetArg3(at(i++));
    // FROM [LEFT|RIGHT] e2 [(FOR|TO) [LEFT|RIGHT] e3] [USING ...] | SIMILAR [TO] e2 [IGNORE CASE] [GROUP e3]
    bool inFor = false;
    for (PTokenRecord t : c.Keywords) {
      const nxString w = synUpperText(t);
      if (w == u"SIMILAR") fSub->FArg2IsSimilar = true;
      else if (w == u"IGNORE") fSub->FSimilarIgnoreCase = true;
      else if (w == u"OCTETS") fSub->FPositionUnits = clruBytes;
      else if ((w == u"FOR" || w == u"TO") && !fSub->FArg2IsSimilar) {
        inFor = true;
        fSub->FArg3IsTo = w == u"TO";
        fSub->FArg3Direction = fSub->FFromDirection;
      } else if (w == u"LEFT" || w == u"RIGHT") {
        const TnxSqlDirection d = w == u"RIGHT" ? dirRight : dirLeft;
        // LEFT or RIGHT before FOR sets both directions; after it, only e3's. FROM RIGHT 2 FOR 3
        // gives both RIGHT.
        if (inFor) fSub->FArg3Direction = d;
        else fSub->FFromDirection = fSub->FArg3Direction = d;
      }
    }
  } else if (auto* fTrim = platform::objectAs<TnxSqlsfTrim>(func)) {
    if (synHasKeyword(c, u"LEADING")) fTrim->FLTB = ltbLeading;
    // TRAILING is checked after LEADING, so it wins if both are present.
    if (synHasKeyword(c, u"TRAILING")) fTrim->FLTB = ltbTrailing;
    if (synHasKeyword(c, u"FROM")) {
      // With FROM, two expressions are the characters and then the source; one expression is the
      // source alone.
      if (ex.size() == 2) {
        fTrim->SetArg1(ex[0]);
        fTrim->SetArg2(ex[1]);
      } else {
        fTrim->SetArg2(at(0));
      }
    } else {
      fTrim->SetArg1(at(0));
    }
  }
}

}  // namespace

void installSyntaxFunctionRules(ExprBuilder& aBuilder) {
  auto calls = std::make_shared<TSynCalls>();
  TExprRuleHooks previous = aBuilder.Rules["BuiltinFunction"];

  TExprRuleHooks& fn = aBuilder.Rules["BuiltinFunction"];
  fn.Enter = [previous](ExprBuilder& b, TExprFrame& f) {
    if (previous.Enter) previous.Enter(b, f);
  };
  // On the first alternative the function factor is made under the current parent and the call is
  // recorded; an unknown alternative frees the factor and falls through to the earlier hooks.
  fn.Alternative = [calls, previous](ExprBuilder& b, TExprFrame& f, std::int32_t aAlt) {
    if (f.Alternatives.size() == 1) {
      // The function factor goes under the term; the function under its factor.
      auto* fac = platform::create<TnxSqlFacFunc>(b.ParentNode());
      if (TnxSqlSimpleFunc* func = synMakeFunc(aAlt, fac)) {
        fac->SetScalarFunc(func);
        TSynCall& c = (*calls)[&f];
        c = TSynCall{};
        c.Alternative = aAlt;
        c.Fac = fac;
        f.Node = func;
        // f is captured by reference, and each arrival is looked up again by its address.
        f.Take = [calls, &f](TnxSqlNode* aNode) { (*calls)[&f].Nodes.push_back(aNode); };
        return;
      }
      platform::TObject::free(fac);
    }
    // Later alternatives of a recorded call are swallowed; those of other calls go to the earlier
    // hooks.
    if (!calls->count(&f) && previous.Alternative) previous.Alternative(b, f, aAlt);
  };
  fn.Leave = [calls, previous](ExprBuilder& b, TExprFrame& f) {
    auto it = calls->find(&f);
    if (it == calls->end()) {
      if (previous.Leave) previous.Leave(b, f);
      return;
    }
    // Moved out and erased before filling, so the frame address can key a later call.
    TSynCall c = std::move(it->second);
    calls->erase(it);
    // The rule's own tokens go in front of the sub-rule tokens gathered while the call was open.
    c.Keywords.insert(c.Keywords.begin(), f.Tokens.begin(), f.Tokens.end());
    synFillFunc(c);
    b.Give(c.Fac);
  };

  // The keyword tokens of the transparent sub-rules belong to the call.
  for (const char* rule : {"CaseBody", "CastBody", "CoalesceArguments", "SubstringTail"}) {
    aBuilder.Rules[rule].Leave = [calls](ExprBuilder& b, TExprFrame& f) {
      if (TSynCall* c = synEnclosingCall(b, *calls))
        c->Keywords.insert(c->Keywords.end(), f.Tokens.begin(), f.Tokens.end());
    };
  }
  aBuilder.Rules["DataType"].Leave = [calls](ExprBuilder& b, TExprFrame& f) {
    TSynCall* c = synEnclosingCall(b, *calls);
    // Only a DataType inside a CAST call is read, and it is read with all the tokens of its frame.
    if (auto* cast = c ? platform::objectAs<TnxSqlsfCast>(c->Fac->ScalarFunc()) : nullptr)
      synReadDataType(cast, b.AllTokens(f));
  };

  auto synClauseRule = [](bool aSearched) {
    TExprRuleHooks h;
    h.Enter = [aSearched](ExprBuilder& b, TExprFrame& f) {
      TnxSqlNode* parent = b.ParentNode();
      f.Node = aSearched ? static_cast<TnxSqlNode*>(platform::create<TnxSqlWhenClause>(parent))
                         : platform::create<TnxSqlSimpleWhenClause>(parent);
      // The first arrival becomes WHEN (a condition for the searched form) and every later one
      // THEN, so a second THEN replaces the first.
      f.Take = [aSearched, &f](TnxSqlNode* aNode) {
        if (aSearched) {
          auto* c = static_cast<TnxSqlWhenClause*>(f.Node);
          if (!c->WhenExp()) c->SetWhenExp(synAsCondition(aNode, c));
          else c->SetThenExp(synExpr(aNode));
        } else {
          auto* c = static_cast<TnxSqlSimpleWhenClause*>(f.Node);
          if (!c->WhenExp()) c->SetWhenExp(synExpr(aNode));
          else c->SetThenExp(synExpr(aNode));
        }
      };
    };
    h.Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };
    return h;
  };
  // Assignment replaces any hooks these rules had before.
  aBuilder.Rules["WhenClause"] = synClauseRule(true);
  aBuilder.Rules["SimpleWhenClause"] = synClauseRule(false);
}

}  // namespace sqltest
