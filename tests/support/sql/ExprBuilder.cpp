#include "ExprBuilder.h"

#include "nxSQLParse.h"
#include "nxllBaseLibrary.h"
#include "nxsdDataDictionary.h"
#include "nxSQLTok.h"
#include "nxllStreams.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"

namespace sqltest {

PL_CLASS_INFO_IMPL(TnxTestExprRoot, TnxSqlRootNode, "TnxTestExprRoot", nullptr)
NX_SQL_NODE_CLASS_IMPL(TnxTestFac, TnxSqlFac)

nxString tokenText(PTokenRecord aToken) { return aToken ? TokenRecToStr(aToken) : nxString(); }

std::string u8(const nxString& aText) { return platform::toUtf8(aText); }

std::vector<std::uint8_t> savedNode(const TnxSqlNode* aNode) {
  TnxMemoryStream ms;
  TnxSqlPSMWriter w(ms);
  w.WriteNode(aNode);
  const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
  return std::vector<std::uint8_t>(p, p + ms.Size());
}

TnxSqlNode* loadedNode(std::vector<std::uint8_t> aBytes, TnxSqlNode* aOwner) {
  TnxStaticMemoryStream ms(aBytes.data(), std::int32_t(aBytes.size()));
  TnxSqlPSMReader r(ms);
  return r.ReadNode(aOwner);
}

// ---------------------------------------------------------------- root

TnxTestExprRoot::~TnxTestExprRoot() {
  for (TnxSqlNode* k : Kids) platform::TObject::free(k);
}
void TnxTestExprRoot::Assign(const TnxSqlNode& Source) {
  if (!Source.is<TnxTestExprRoot>()) ErrorNotCompatible(Source);
}
TnxSqlNode* TnxTestExprRoot::Clone(TnxSqlNode* AParent) const { return platform::create<TnxTestExprRoot>(AParent); }
bool TnxTestExprRoot::Equals(const TnxSqlNode* ANode) const { return ANode && ANode->is<TnxTestExprRoot>(); }
void TnxTestExprRoot::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (TnxSqlNode* k : Kids) k->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- fake factor

double TnxTestFac::AddIntervalTo(TnxSqlContext* Context, double Target) {
  if (TnxSqlLiteral* l = Literal()) return l->AddIntervalTo(Context, Target);
  if (!Operand && Fixed.Type == nxtInterval) return Target + Fixed.IntervalDays;
  return TnxSqlFac::AddIntervalTo(Context, Target);
}
double TnxTestFac::SubtractIntervalFrom(TnxSqlContext* Context, double Target) {
  if (TnxSqlLiteral* l = Literal()) return l->SubtractIntervalFrom(Context, Target);
  if (!Operand && Fixed.Type == nxtInterval) return Target - Fixed.IntervalDays;
  return TnxSqlFac::SubtractIntervalFrom(Context, Target);
}

void TnxTestFac::CheckType(TnxSqlContext* Context) {
  CheckOperandType(Operand ? Operand->GetType(Context) : Fixed.Type);
}

void TnxTestFac::Clear() {
  platform::TObject::free(Operand);
  Operand = nullptr;
}

void TnxTestFac::MatchType(TnxSqlContext* Context, TnxFieldType ExpectedType) {
  if (TnxSqlLiteral* l = Literal()) l->MatchType(Context, ExpectedType);
  if (TnxSqlSimpleExpression* e = Expression()) e->MatchType(Context, ExpectedType);
}

TnxLocaleDescriptor* TnxTestFac::GetLocaleDesc(TnxSqlContext* Context) {
  if (TnxSqlLiteral* l = Literal()) return l->GetLocaleDesc(Context);
  if (TnxSqlSimpleExpression* e = Expression()) return e->GetLocaleDesc(Context);
  return Fixed.Locale;
}

void TnxTestFac::GetValue(TnxSqlContext* Context, platform::Variant& Value) {
  if (IsValueCached(Context, Value)) return;
  ++Evaluations;
  if (TnxSqlLiteral* l = Literal()) {
    l->GetValue(Context, Value);
  } else if (TnxSqlSimpleExpression* e = Expression()) {
    e->GetValue(Context, Value);
  } else {
    Value = Fixed.Value;
  }
  if (FUnaryMinus && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, ToString());
  SetCachedValue(Context, Value);
}

bool TnxTestFac::IsNullLiteral() { return Operand && Operand->is<TnxSqlNullLiteral>(); }

TnxSqlFac* TnxTestFac::SingleInnerFactor() {
  TnxSqlSimpleExpression* e = Expression();
  if (!e || e->TermCount() != 1 || e->Term(0)->FactorCount() != 1) return nullptr;
  return e->Term(0)->Factor(0);
}

void TnxTestFac::CheckIfStatic(TnxSqlContext* Context) {
  if (Literal()) {
    senHasStaticValue = hsvYes;
  } else if (TnxSqlSimpleExpression* e = Expression()) {
    const TnxSqlHasStaticValue s = e->HasStaticValue(Context);
    senHasStaticValue = s > hsvNo ? s : hsvNo;
  } else {
    senHasStaticValue = Fixed.Static;
  }
}

std::int32_t TnxTestFac::GetDecimals(TnxSqlContext* Context) {
  return Operand ? Operand->GetDecimals(Context) : Fixed.Decimals;
}
std::int32_t TnxTestFac::GetSize(TnxSqlContext* Context) { return Operand ? Operand->GetSize(Context) : Fixed.Size; }

void TnxTestFac::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxTestFac>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  AssignFacBase(*s);
  Name = s->Name;
  Fixed = s->Fixed;
  if (s->Operand) Operand = s->Operand->Clone(this);
}
TnxSqlNode* TnxTestFac::Clone(TnxSqlNode* AParent) const {
  auto* f = platform::create<TnxTestFac>(AParent);
  f->Assign(*this);
  return f;
}
bool TnxTestFac::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxTestFac>(ANode);
  return o && EqualsFacBase(*o) && o->Name == Name && NodesIdentical(Operand, o->Operand);
}
void TnxTestFac::SaveToStream(TnxSqlPSMWriter& Stream) const {
  TnxSqlFac::SaveToStream(Stream);
  Stream.WriteWString(Name);
  Stream.WriteInt(std::int32_t(Fixed.Type));
  Stream.WriteNodeOpt(Operand);
}
void TnxTestFac::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlFac::LoadFromStream(Stream);
  Name = Stream.ReadWString();
  Fixed.Type = TnxFieldType(Stream.ReadInt());
  Operand = Stream.ReadNodeOpt(this);
}
nxString TnxTestFac::ToString() const {
  nxString s = TnxSqlFac::ToString();
  if (platform::objectAs<TnxSqlSimpleExpression>(Operand)) return s + u" (" + Operand->ToString() + u")";
  return s + (Operand ? Operand->ToString() : Name);
}
void TnxTestFac::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (Operand) Operand->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- start-up

void startExprModules() {
  static bool started = false;
  if (started) return;
  started = true;
  nxsdDataDictionaryInitialize();
  // The tokenizer and grammar only: the whole SQL library would register
  // the built-in functions, and tests register functions of their own.
  nxllBaseLibraryInitialize();
  nxSQLTokInitialize();
  nxSQLParseInitialize();
  nxsqlCondExpInitialize();
  if (!FindSqlNodeClass("TnxTestFac")) RegisterSqlNodeClass(TnxTestFac::staticClassInfo());
}

// ---------------------------------------------------------------- builder

namespace {

bool tokIs(PTokenRecord aTok, std::u16string_view aText) { return aTok && tokenText(aTok) == aText; }

// The literal rules whose node the builder makes when the rule is left.
template <class T>
TExprRuleHooks oneTokenLiteral(std::size_t aValueToken) {
  TExprRuleHooks h;
  h.Leave = [aValueToken](ExprBuilder& b, TExprFrame& f) {
    auto* lit = platform::create<T>(b.ParentNode());
    lit->SetValue(f.Tokens.at(aValueToken));
    b.Give(lit);
  };
  return h;
}

}  // namespace

void installDateRules(ExprBuilder& aBuilder);  // ExprBuilderDates.cpp

ExprBuilder::ExprBuilder() {
  startExprModules();
  InstallDefaults();
  installDateRules(*this);
  installSyntaxFunctionRules(*this);
}

TExprFrame* ExprBuilder::Enclosing(std::size_t aUp) {
  return FStack.size() > aUp ? &FStack[FStack.size() - 1 - aUp] : nullptr;
}

TnxSqlNode* ExprBuilder::ParentNode() {
  for (auto it = FStack.rbegin(); it != FStack.rend(); ++it)
    if (it->Node) return it->Node;
  return FRoot;
}

std::vector<PTokenRecord> ExprBuilder::AllTokens(const TExprFrame& aFrame) const {
  std::vector<PTokenRecord> r;
  for (std::int32_t i = aFrame.FirstToken; i < FParser->TokenPtr; ++i) r.push_back(FParser->TokenList()->TokenPtr(i));
  return r;
}

void ExprBuilder::Give(TnxSqlNode* aNode) {
  // The frame being left is still on the stack: start below it.
  for (std::size_t i = FStack.size(); i-- > 1;)
    if (FStack[i - 1].Take) {
      FStack[i - 1].Take(aNode);
      return;
    }
  FResult = aNode;
}

void ExprBuilder::EnterRule(TBaseParser& aParser, std::int32_t aRule) {
  TExprFrame f;
  f.Rule = aRule;
  f.RuleName = aParser.Grammar()->Rule(aRule).Name;
  f.Location = aParser.TokenPtr > 0 ? aParser.CurTokenPtr() : nullptr;
  f.FirstToken = aParser.TokenPtr;
  FStack.push_back(std::move(f));
  auto it = Rules.find(FStack.back().RuleName);
  if (it != Rules.end() && it->second.Enter) it->second.Enter(*this, FStack.back());
}

void ExprBuilder::LeaveRule(TBaseParser&, std::int32_t) {
  auto it = Rules.find(FStack.back().RuleName);
  if (it != Rules.end() && it->second.Leave) it->second.Leave(*this, FStack.back());
  FStack.pop_back();
}

void ExprBuilder::Alternative(TBaseParser&, std::int32_t aAlternative) {
  TExprFrame& f = FStack.back();
  f.Alternatives.push_back(aAlternative);
  auto it = Rules.find(f.RuleName);
  if (it != Rules.end() && it->second.Alternative) it->second.Alternative(*this, f, aAlternative);
}

void ExprBuilder::Token(TBaseParser& aParser) { FStack.back().Tokens.push_back(aParser.CurTokenPtr()); }

TnxSqlNode* ExprBuilder::ResolveColumn(TnxSqlFacColumn* aFac) {
  TnxSqlFieldRef* ref = aFac->Operand();
  if (!ref || ref->HasArgs() || ref->WasWildcard() || !ref->TableNameStr().empty()) return aFac;
  auto it = Names.find(ref->FieldNameStr());
  if (it == Names.end()) return aFac;
  auto* fac = platform::create<TnxTestFac>(aFac->Parent());
  fac->Name = it->first;
  fac->Fixed = it->second;
  fac->SetUnaryMinus(aFac->UnaryMinus());
  platform::TObject::free(aFac);
  return fac;
}

TExprTree ExprBuilder::Build(std::u16string_view aText, std::string_view aRule) {
  TExprTree t;
  t.Text = std::make_unique<std::u16string>(aText);
  t.Root.reset(platform::create<TnxTestExprRoot>(RootParent));
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  if (!tokenizer->Tokenize(t.Text->data(), std::int32_t(t.Text->size()), false, false, t.Tokens)) {
    ADD_FAILURE() << "invalid token in " << platform::toUtf8(*t.Text);
    return t;
  }
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(t.Tokens.get()));
  if (!parser->ParseRule(aRule)) {
    ADD_FAILURE() << platform::toUtf8(nxSqlSyntaxErrorMessage(*parser, true));
    return t;
  }
  if (!Replay) {
    t.Node = compileNode(*this, *parser, t.Root.get());
    if (t.Node) t.Root->Kids.push_back(t.Node);
    return t;
  }
  FStack.clear();
  FParser = parser.get();
  FRoot = t.Root.get();
  FResult = nullptr;
  try {
    parser->Replay(*this);
  } catch (...) {
    // Nodes made so far are kids of their parents or of the root.
    if (FResult) t.Root->Kids.push_back(FResult);
    FParser = nullptr;
    throw;
  }
  FParser = nullptr;
  if (FResult) t.Root->Kids.push_back(FResult);
  t.Node = FResult;
  return t;
}

void ExprBuilder::UseRealFactors() {
  FactorMakers[0] = [](ExprBuilder&, TExprFrame&, TnxSqlNode* aTerm) -> TnxSqlFac* {
    return platform::create<TnxSqlFacLit>(aTerm);
  };
  FactorMakers[4] = [](ExprBuilder&, TExprFrame&, TnxSqlNode* aTerm) -> TnxSqlFac* {
    return platform::create<TnxSqlFacCond>(aTerm);
  };
  auto parm = [](ExprBuilder&, TExprFrame&, TnxSqlNode* aTerm) -> TnxSqlFac* {
    return platform::create<TnxSqlFacParm>(aTerm);
  };
  FactorMakers[5] = parm;
  FactorMakers[6] = parm;
  // Name [ . Name [ . Name ] | . * ] [ ( args ) ]: the reference is made on
  // entry so that the arguments are made under it.
  Rules["FieldReference"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* fac = platform::create<TnxSqlFacColumn>(b.ParentNode());
    auto* ref = platform::create<TnxSqlFieldRef>(fac);
    fac->SetFieldRef(ref);
    f.Node = ref;
    f.Take = [ref](TnxSqlNode* aNode) { ref->AddArg(platform::objectAs<TnxSqlSimpleExpression>(aNode)); };
  };
  Rules["ArgumentList"].Enter = [](ExprBuilder& b, TExprFrame&) {
    static_cast<TnxSqlFieldRef*>(b.Enclosing()->Node)->AddArg(nullptr);  // marks the list, maybe empty
  };
  Rules["FieldReference"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* ref = static_cast<TnxSqlFieldRef*>(f.Node);
    std::vector<PTokenRecord> names;
    bool star = false;
    for (PTokenRecord t : b.AllTokens(f)) {
      if (tokIs(t, u"(")) break;  // the argument list
      if (tokIs(t, u".")) continue;
      if (tokIs(t, u"*")) star = true;
      else names.push_back(t);
    }
    if (names.size() == 1 && !star && !ref->HasArgs()) {
      auto it = b.Names.find(tokenText(names.front()));
      if (it != b.Names.end()) {
        platform::TObject::free(ref->Parent());
        f.Node = nullptr;
        auto* fac = platform::create<TnxTestFac>(b.ParentNode());
        fac->Name = it->first;
        fac->Fixed = it->second;
        b.Give(fac);
        return;
      }
    }
    if (star) {
      ref->SetTableName(names.front());
      ref->SetWasWildcard(true);
    } else if (names.size() == 1) {
      ref->SetFieldName(names[0]);
    } else if (names.size() == 2) {
      ref->SetTableName(names[0]);
      ref->SetFieldName(names[1]);
    } else {
      ref->SetDatabaseName(names[0]);
      ref->SetTableName(names[1]);
      ref->SetFieldName(names[2]);
    }
    b.Give(ref->Parent());
  };
}

void ExprBuilder::InstallDefaults() {
  // SimpleExpression: terms joined by + - ||, the operator stored in the next term.
  Rules["SimpleExpression"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* e = platform::create<TnxSqlSimpleExpression>(b.ParentNode());
    e->SetLocation(f.Location);
    f.Node = e;
    f.Take = [e, &f](TnxSqlNode* aNode) {
      auto* term = platform::objectAs<TnxSqlTerm>(aNode);
      ASSERT_NE(term, nullptr);
      if (e->TermCount() > 0) {
        PTokenRecord op = f.Tokens.back();
        term->SetAddOpTok(op);
        term->SetAddOp(tokIs(op, u"+") ? aoPlus : tokIs(op, u"-") ? aoMinus : aoConcat);
      }
      e->AddTerm(term);
    };
  };
  Rules["SimpleExpression"].Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };

  Rules["Term"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* term = platform::create<TnxSqlTerm>(b.ParentNode());
    f.Node = term;
    f.Take = [term, &f](TnxSqlNode* aNode) {
      auto* fac = platform::objectAs<TnxSqlFac>(aNode);
      ASSERT_NE(fac, nullptr);
      if (term->FactorCount() > 0) {
        PTokenRecord op = f.Tokens.back();
        fac->SetMulOpTok(op);
        fac->SetMulOp(tokIs(op, u"*") ? moMul : moDiv);
      }
      term->AddFactor(fac);
    };
  };
  Rules["Term"].Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };

  // Factor: [ '-' ] then one alternative; the factor node is made by a
  // FactorMaker at the alternative, or handed up by a nested rule.
  Rules["Factor"].Alternative = [](ExprBuilder& b, TExprFrame& f, std::int32_t aAlt) {
    if (f.Alternatives.size() == 1) {
      auto m = b.FactorMakers.find(aAlt);
      TExprFrame* term = b.Enclosing();
      if (m != b.FactorMakers.end()) f.Node = m->second(b, f, term ? term->Node : nullptr);
    } else if (f.Alternatives.size() == 2 && f.Alternatives[0] == 0 && aAlt == 12) {
      if (auto* lit = platform::objectAs<TnxSqlFacLit>(f.Node)) {
        lit->SetLiteral(platform::create<TnxSqlNullLiteral>(lit));
      } else {
        auto* fac = static_cast<TnxTestFac*>(f.Node);
        fac->Operand = platform::create<TnxSqlNullLiteral>(fac);
      }
    }
    if (f.Node) {
      f.Take = [&f](TnxSqlNode* aNode) {
        if (auto* lit = platform::objectAs<TnxSqlFacLit>(f.Node)) {
          lit->SetLiteral(platform::objectAs<TnxSqlLiteral>(aNode));
          return;
        }
        if (auto* cond = platform::objectAs<TnxSqlFacCond>(f.Node)) {
          // A bare value in parentheses: one condition of one bare comparison.
          auto* e = platform::objectAs<TnxSqlSimpleExpression>(aNode);
          ASSERT_NE(e, nullptr);
          auto* c = platform::create<TnxSqlCondExp>(cond);
          auto* ct = platform::create<TnxSqlCondTerm>(c);
          auto* cf = platform::create<TnxSqlCondFactor>(ct);
          auto* cp = platform::create<TnxSqlCPSimple>(cf);
          // e stays a child of the factor: its parent chain still reaches the term.
          cp->SetSimpleExp1(e);
          cf->SetCondPrimary(cp);
          ct->AddCondFactor(cf);
          c->AddCondTerm(ct);
          cond->SetCondExp(c);
          return;
        }
        auto* fac = static_cast<TnxTestFac*>(f.Node);
        ASSERT_EQ(fac->Operand, nullptr);
        fac->Operand = aNode;
      };
    } else {
      f.Take = [&f](TnxSqlNode* aNode) { f.Node = aNode; };
    }
  };
  Rules["Factor"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* fac = platform::objectAs<TnxSqlFac>(f.Node);
    ASSERT_NE(fac, nullptr) << "no factor made";
    fac->SetUnaryMinus(!f.Tokens.empty() && tokIs(f.Tokens.front(), u"-"));
    b.Give(fac);
  };

  auto holder = [](ExprBuilder&, TExprFrame&, TnxSqlNode* aTerm) -> TnxSqlFac* {
    return platform::create<TnxTestFac>(aTerm);
  };
  FactorMakers[0] = holder;  // literal
  FactorMakers[4] = holder;  // parenthesised (CondExp rules transparent until they exist)
  installAggregateRules(*this);

  // A column: a fixed operand from Names.
  Rules["FieldReference"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    const std::vector<PTokenRecord> tokens = b.AllTokens(f);
    ASSERT_EQ(tokens.size(), 1u) << "ExprBuilder knows plain column names only";
    const nxString name = tokenText(tokens.front());
    auto it = b.Names.find(name);
    ASSERT_NE(it, b.Names.end()) << "unknown fake column " << platform::toUtf8(name);
    auto* fac = platform::create<TnxTestFac>(b.ParentNode());
    fac->Name = name;
    fac->Fixed = it->second;
    b.Give(fac);
  };

  Rules["IntegerLiteral"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* lit = platform::create<TnxSqlIntegerLiteral>(b.ParentNode());
    lit->SetValue(static_cast<std::int64_t>(std::stoll(platform::toUtf8(tokenText(f.Tokens.front())))));
    b.Give(lit);
  };
  Rules["FloatLiteral"] = oneTokenLiteral<TnxSqlFloatLiteral>(0);
  Rules["DateLiteral"] = oneTokenLiteral<TnxSqlDateLiteral>(1);
  Rules["IsoDateLiteral"] = oneTokenLiteral<TnxSqlISODateLiteral>(1);
  Rules["TimeLiteral"] = oneTokenLiteral<TnxSqlTimeLiteral>(1);
  Rules["TimestampLiteral"] = oneTokenLiteral<TnxSqlTimestampLiteral>(1);
  Rules["GuidLiteral"] = oneTokenLiteral<TnxSqlGuidLiteral>(1);
  Rules["BooleanLiteral"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* lit = platform::create<TnxSqlBooleanLiteral>(b.ParentNode());
    const std::int32_t alt = f.Alternatives.front();
    lit->SetValue(alt == 0 ? platform::Variant(true) : alt == 1 ? platform::Variant(false) : platform::Variant::null());
    b.Give(lit);
  };
  Rules["StringLiteral"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* lit = platform::create<TnxSQLStringLiteral>(b.ParentNode());
    for (PTokenRecord t : f.Tokens) {
      if (tokenText(t).starts_with(u"'")) lit->AddValue(t);
      else lit->SetIsUnicode(true);  // N
    }
    b.Give(lit);
  };
  Rules["UnicodeLiteral"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* lit = platform::create<TnxSqlUnicodeLiteral>(b.ParentNode());
    bool escape = false;
    for (std::size_t i = 2; i < f.Tokens.size(); ++i) {
      PTokenRecord t = f.Tokens[i];
      if (!tokenText(t).starts_with(u"'")) escape = true;  // UESCAPE
      else if (escape) lit->SetEscape(t);
      else lit->AddValue(t);
    }
    b.Give(lit);
  };
  Rules["BlobLiteral"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* lit = platform::create<TnxSqlBlobLiteral>(b.ParentNode());
    if (f.Alternatives.front() == 1) {
      lit->SetValueOldFormat(f.Tokens.front());
    } else {
      for (std::size_t i = 1; i < f.Tokens.size(); ++i) lit->AddValueNewFormat(f.Tokens[i]);
    }
    b.Give(lit);
  };
}

}  // namespace sqltest
