#include "CondBuilder.h"

#include <algorithm>
#include <cstring>

#include "nxsqlBaseStream.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"

namespace sqltest {

NX_SQL_NODE_CLASS_IMPL(FakeSubquery, TnxSqlSelectBase)
NX_SQL_NODE_CLASS_IMPL(FakeTableExp, TnxSqlTableExpBase)
NX_SQL_NODE_CLASS_IMPL(TnxTestFieldFac, TnxSqlFac)
NX_SQL_NODE_CLASS_IMPL(TnxTestCondFac, TnxSqlFac)

using platform::Variant;

namespace {

// ---- a fixed column in the node stream: Int type, Int count, each value as
// Byte tag (0 NULL, 1 integer, 2 text, 3 double) and its data.
void saveColumn(TnxSqlPSMWriter& Stream, const nxString& aName, const TFakeColumn& aColumn) {
  Stream.WriteWString(aName);
  Stream.WriteInt(aColumn.Type);
  Stream.WriteInt(std::int32_t(aColumn.Values.size()));
  for (const Variant& v : aColumn.Values) {
    if (v.isNullOrEmpty()) {
      Stream.WriteByte(0);
    } else if (v.type() == platform::varInteger || v.type() == platform::varInt64) {
      Stream.WriteByte(1);
      Stream.WriteInt64(v.toInt64());
    } else if (v.type() == platform::varDouble) {
      Stream.WriteByte(3);
      const double d = v.toDouble();
      std::int64_t bits = 0;
      std::memcpy(&bits, &d, sizeof bits);
      Stream.WriteInt64(bits);
    } else {
      Stream.WriteByte(2);
      Stream.WriteWString(v.toString());
    }
  }
}
void loadColumn(TnxSqlPSMReader& Stream, nxString& aName, TFakeColumn& aColumn) {
  aName = Stream.ReadWString();
  aColumn.Type = TnxFieldType(Stream.ReadInt());
  const std::int32_t n = Stream.ReadCount(1);
  aColumn.Values.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    switch (Stream.ReadByte()) {
      case 0: aColumn.Values.push_back(Variant::null()); break;
      case 1: aColumn.Values.push_back(Variant(Stream.ReadInt64())); break;
      case 3: {
        const std::int64_t bits = Stream.ReadInt64();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        aColumn.Values.push_back(Variant(d));
        break;
      }
      default: aColumn.Values.push_back(Variant(Stream.ReadWString())); break;
    }
  }
}

bool sameColumn(const TFakeColumn& a, const TFakeColumn& b) {
  if (a.Type != b.Type || a.Values.size() != b.Values.size()) return false;
  for (std::size_t i = 0; i < a.Values.size(); ++i) {
    if (a.Values[i].isNullOrEmpty() != b.Values[i].isNullOrEmpty()) return false;
    if (!a.Values[i].isNullOrEmpty() &&
        platform::varCompareValue(a.Values[i], b.Values[i]) != platform::VarRelationship::Equal)
      return false;
  }
  return true;
}

Variant trimmedText(const Variant& v) {
  const nxString s = v.toString();
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] <= u' ') ++b;
  while (e > b && s[e - 1] <= u' ') --e;
  return Variant(nxString(s.substr(b, e - b)));
}

bool inSelect(ExprBuilder& b) {
  for (std::size_t up = 1; TExprFrame* f = b.Enclosing(up); ++up)
    if (f->RuleName == "SelectStatement") return true;
  return false;
}

bool hasToken(const TExprFrame& f, std::u16string_view aText) {
  return std::any_of(f.Tokens.begin(), f.Tokens.end(), [&](PTokenRecord t) { return tokenText(t) == aText; });
}

TnxSqlSimpleExpression* asExp(TnxSqlNode* n) { return platform::objectAs<TnxSqlSimpleExpression>(n); }

}  // namespace

// =================================================================== fakes

bool FakeSubquery::CheckNonEmpty(TnxSqlContext*) {
  ++Runs;
  return !Column.Values.empty();
}
bool FakeSubquery::CheckForValue(TnxSqlContext*, const Variant& Value, bool aPadSpace) {
  ++Runs;
  if (Value.isNullOrEmpty()) return false;
  for (const Variant& v : Column.Values) {
    if (v.isNullOrEmpty()) continue;
    const Variant c = aPadSpace ? trimmedText(v) : v;
    if (platform::varCompareValue(c, Value) == platform::VarRelationship::Equal) return true;
  }
  return false;
}
bool FakeSubquery::ColumnHasNull(TnxSqlContext*) {
  return std::any_of(Column.Values.begin(), Column.Values.end(), [](const Variant& v) { return v.isNullOrEmpty(); });
}
Variant FakeSubquery::CheckAllValues(TnxSqlContext*, TnxSqlRelOp RelOp, const Variant& Val) {
  ++Runs;
  bool sawNull = false;
  for (const Variant& v : Column.Values) {
    if (v.isNullOrEmpty()) {
      sawNull = true;  // a later row may still make it False
      continue;
    }
    if (!nxSqlCompareByRelOp(RelOp, Val, v, nullptr, nullptr, false, false, true)) return Variant(false);
  }
  return sawNull ? Variant::null() : Variant(true);
}
Variant FakeSubquery::CheckAnyValue(TnxSqlContext*, TnxSqlRelOp RelOp, const Variant& Val) {
  ++Runs;
  bool sawNull = false;
  for (const Variant& v : Column.Values) {
    if (v.isNullOrEmpty()) {
      sawNull = true;
      continue;
    }
    if (nxSqlCompareByRelOp(RelOp, Val, v, nullptr, nullptr, false, false, true)) return Variant(true);
  }
  return sawNull ? Variant::null() : Variant(false);
}
bool FakeSubquery::Match(TnxSqlContext*, const Variant& Value, bool Unique, TnxSqlMatchOption) {
  ++Runs;
  if (Value.isNullOrEmpty()) return true;
  const auto n = std::count_if(Column.Values.begin(), Column.Values.end(), [&](const Variant& v) {
    return !v.isNullOrEmpty() && platform::varCompareValue(v, Value) == platform::VarRelationship::Equal;
  });
  return Unique ? n == 1 : n > 0;
}
void FakeSubquery::MatchType(TnxSqlContext*, TnxFieldType ExpectedType, bool) {
  if (ExpectedType != Column.Type && !(nxSqlIsNumericType(ExpectedType) && nxSqlIsNumericType(Column.Type)) &&
      !(nxSqlIsStringType(ExpectedType) && nxSqlIsStringType(Column.Type)))
    ErrorTypeMismatch(nxString());
}
void FakeSubquery::Bind(bool Prebinding, TnxSqlContext* Context) {
  ++Binds;
  LastPrebinding = Prebinding;
  LastBindContext = Context;
  if (BindRaises) throw EnxInternalSQLException(u"bind failed");
}
void FakeSubquery::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<FakeSubquery>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Name = s->Name;
  Column = s->Column;
  FIsDependent = s->FIsDependent;
  ResultColumns = s->ResultColumns;
  From = s->From;
  Where = s->Where;
  Selection = s->Selection;
  BindRaises = s->BindRaises;
}
TnxSqlNode* FakeSubquery::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<FakeSubquery>(AParent);
  n->Assign(*this);
  return n;
}
bool FakeSubquery::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<FakeSubquery>(ANode);
  return o && o->Name == Name && sameColumn(o->Column, Column);
}
void FakeSubquery::SaveToStream(TnxSqlPSMWriter& Stream) const { saveColumn(Stream, Name, Column); }
void FakeSubquery::LoadFromStream(TnxSqlPSMReader& Stream) { loadColumn(Stream, Name, Column); }

bool FakeTableExp::CheckNoDups(TnxSqlContext*) {
  for (std::size_t i = 0; i < Column.Values.size(); ++i)
    for (std::size_t j = i + 1; j < Column.Values.size(); ++j)
      if (!Column.Values[i].isNullOrEmpty() && !Column.Values[j].isNullOrEmpty() &&
          platform::varCompareValue(Column.Values[i], Column.Values[j]) == platform::VarRelationship::Equal)
        return false;
  return true;
}
void FakeTableExp::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<FakeTableExp>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Name = s->Name;
  Column = s->Column;
}
TnxSqlNode* FakeTableExp::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<FakeTableExp>(AParent);
  n->Assign(*this);
  return n;
}
bool FakeTableExp::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<FakeTableExp>(ANode);
  return o && o->Name == Name && sameColumn(o->Column, Column);
}
void FakeTableExp::SaveToStream(TnxSqlPSMWriter& Stream) const { saveColumn(Stream, Name, Column); }
void FakeTableExp::LoadFromStream(TnxSqlPSMReader& Stream) { loadColumn(Stream, Name, Column); }

// ---- field factor

void TnxTestFieldFac::GetValue(TnxSqlContext* Context, Variant& Value) {
  ++Reads;
  Value = Field->GetValue(Context);
  if (FUnaryMinus && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, ToString());
}
bool TnxTestFieldFac::IsField(TnxSqlContext*, TnxSqlFieldProxy*& FieldReferenced) {
  if (FUnaryMinus) return false;
  FieldReferenced = Field;
  return true;
}
bool TnxTestFieldFac::IsNull(TnxSqlContext*) { return Field->IsNull(); }
void TnxTestFieldFac::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxTestFieldFac>(&Source);
  if (!s) ErrorNotCompatible(Source);
  AssignFacBase(*s);
  Name = s->Name;
  Field = s->Field;
}
TnxSqlNode* TnxTestFieldFac::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxTestFieldFac>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxTestFieldFac::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxTestFieldFac>(ANode);
  return o && EqualsFacBase(*o) && o->Name == Name;
}
void TnxTestFieldFac::SaveToStream(TnxSqlPSMWriter& Stream) const {
  TnxSqlFac::SaveToStream(Stream);
  Stream.WriteWString(Name);
}
void TnxTestFieldFac::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlFac::LoadFromStream(Stream);
  Name = Stream.ReadWString();
}

// ---- condition factor

void TnxTestCondFac::Clear() {
  platform::TObject::free(Cond);
  Cond = nullptr;
}
void TnxTestCondFac::GetValue(TnxSqlContext* Context, Variant& Value) {
  Cond->GetValue(Context, Value);
  if (FUnaryMinus && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, ToString());
}
void TnxTestCondFac::CheckIfStatic(TnxSqlContext* Context) {
  const TnxSqlHasStaticValue s = Cond->HasStaticValue(Context);
  senHasStaticValue = s > hsvNo ? s : hsvNo;
}
void TnxTestCondFac::Assign(const TnxSqlNode& Source) {
  const auto* s = platform::objectAs<TnxTestCondFac>(&Source);
  if (!s) ErrorNotCompatible(Source);
  Clear();
  AssignFacBase(*s);
  if (s->Cond) Cond = static_cast<TnxSqlCondExp*>(s->Cond->Clone(this));
}
TnxSqlNode* TnxTestCondFac::Clone(TnxSqlNode* AParent) const {
  auto* n = platform::create<TnxTestCondFac>(AParent);
  n->Assign(*this);
  return n;
}
bool TnxTestCondFac::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxTestCondFac>(ANode);
  return o && EqualsFacBase(*o) && NodesIdentical(Cond, o->Cond);
}
void TnxTestCondFac::SaveToStream(TnxSqlPSMWriter& Stream) const {
  TnxSqlFac::SaveToStream(Stream);
  Stream.WriteNode(Cond);
}
void TnxTestCondFac::LoadFromStream(TnxSqlPSMReader& Stream) {
  TnxSqlFac::LoadFromStream(Stream);
  Clear();
  TnxSqlNode* n = Stream.ReadNode(this);
  Cond = platform::objectAs<TnxSqlCondExp>(n);
  if (!Cond) {
    platform::TObject::free(n);
    Stream.Corrupt(u"condition factor without a condition");
  }
}
nxString TnxTestCondFac::ToString() const { return TnxSqlFac::ToString() + u"(" + Cond->ToString() + u")"; }
void TnxTestCondFac::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (Cond) Cond->Traverse(Callback, UserData, IncludeNested);
}

// =================================================================== start-up

namespace {
TnxSqlFac* makeBooleanFactor(TnxSqlNode* aTerm, const Variant& aValue) {
  auto* fac = platform::create<TnxTestFac>(aTerm);
  auto* lit = platform::create<TnxSqlBooleanLiteral>(fac);
  lit->SetValue(aValue);
  fac->Operand = lit;
  return fac;
}
}  // namespace

void startCondModules() {
  startExprModules();
  static bool started = false;
  if (started) return;
  started = true;
  nxSqlSetLiteralFactorMaker(makeBooleanFactor);
  for (const platform::ClassInfo* c : {&FakeSubquery::staticClassInfo(), &FakeTableExp::staticClassInfo(),
                                       &TnxTestFieldFac::staticClassInfo(), &TnxTestCondFac::staticClassInfo()})
    if (!FindSqlNodeClass(c->name)) RegisterSqlNodeClass(*c);
}

// =================================================================== builder

CondBuilder::CondBuilder() {
  startCondModules();

  Rules["CondExp"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* c = platform::create<TnxSqlCondExp>(b.ParentNode());
    f.Node = c;
    f.Take = [c](TnxSqlNode* n) {
      auto* t = platform::objectAs<TnxSqlCondTerm>(n);
      ASSERT_NE(t, nullptr);
      c->AddCondTerm(t);
    };
  };
  Rules["CondExp"].Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };

  Rules["CondTerm"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* t = platform::create<TnxSqlCondTerm>(b.ParentNode());
    f.Node = t;
    f.Take = [t](TnxSqlNode* n) {
      auto* fac = platform::objectAs<TnxSqlCondFactor>(n);
      ASSERT_NE(fac, nullptr);
      t->AddCondFactor(fac);
    };
  };
  Rules["CondTerm"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    const auto tokens = b.AllTokens(f);
    if (!tokens.empty()) static_cast<TnxSqlCondTerm*>(f.Node)->SetLocation(tokens.front());
    b.Give(f.Node);
  };

  Rules["CondFactor"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* fac = platform::create<TnxSqlCondFactor>(b.ParentNode());
    f.Node = fac;
    f.Take = [fac](TnxSqlNode* n) {
      auto* cp = platform::objectAs<TnxSqlCP>(n);
      ASSERT_NE(cp, nullptr);
      fac->SetCondPrimary(cp);
    };
  };
  Rules["CondFactor"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* fac = static_cast<TnxSqlCondFactor*>(f.Node);
    fac->SetUnaryNot(hasToken(f, u"NOT"));
    const auto tokens = b.AllTokens(f);
    if (!tokens.empty()) fac->SetLocation(tokens.front());
    b.Give(fac);
  };

  // CondPrimary collects the value expression and hands it to the clause
  // rule, which builds the predicate; a bare expression is a comparison
  // without operator.
  auto parts = std::make_shared<std::vector<std::vector<TnxSqlNode*>>>();
  Rules["CondPrimary"].Enter = [parts](ExprBuilder&, TExprFrame& f) {
    parts->emplace_back();
    f.Take = [parts, depth = parts->size() - 1](TnxSqlNode* n) { (*parts)[depth].push_back(n); };
  };
  Rules["CondPrimary"].Leave = [parts](ExprBuilder& b, TExprFrame& f) {
    std::vector<TnxSqlNode*> nodes = std::move(parts->back());
    parts->pop_back();
    TnxSqlNode* made = nullptr;
    if (nodes.size() == 1 && platform::objectAs<TnxSqlCP>(nodes[0])) {
      made = nodes[0];
    } else if (nodes.size() == 1 && asExp(nodes[0])) {
      auto* cp = platform::create<TnxSqlCPSimple>(b.ParentNode());
      cp->SetSimpleExp1(asExp(nodes[0]));
      made = cp;
    } else {
      ADD_FAILURE() << "CondPrimary collected " << nodes.size() << " nodes";
      for (TnxSqlNode* n : nodes) platform::TObject::free(n);
      return;
    }
    (void)f;
    b.Give(made);
  };
  // Clause rules collect their own nodes into this stack.
  auto clauseNodes = std::make_shared<std::vector<std::vector<TnxSqlNode*>>>();
  auto clauseRule = [parts, clauseNodes](auto aMake) {
    TExprRuleHooks h;
    h.Enter = [clauseNodes](ExprBuilder&, TExprFrame& f) {
      clauseNodes->emplace_back();
      f.Take = [clauseNodes, depth = clauseNodes->size() - 1](TnxSqlNode* n) { (*clauseNodes)[depth].push_back(n); };
    };
    h.Leave = [parts, clauseNodes, aMake](ExprBuilder& b, TExprFrame& f) {
      std::vector<TnxSqlNode*> mine = std::move(clauseNodes->back());
      clauseNodes->pop_back();
      std::vector<TnxSqlNode*>& outer = parts->back();
      ASSERT_EQ(outer.size(), 1u);
      auto* e = asExp(outer.back());
      ASSERT_NE(e, nullptr);
      outer.pop_back();
      outer.push_back(aMake(b, *b.Enclosing(), f, e, mine));
    };
    return h;
  };

  ClauseRule = clauseRule;
  installLikeRules(*this);

  Rules["ComparisonClause"] = clauseRule([](ExprBuilder& b, TExprFrame&, TExprFrame& f, TnxSqlSimpleExpression* e,
                                            std::vector<TnxSqlNode*>& mine) -> TnxSqlCP* {
    auto* cp = platform::create<TnxSqlCPSimple>(b.ParentNode());
    cp->SetSimpleExp1(e);
    static const std::u16string_view ops[] = {u"=", u"<=", u"<", u">", u">=", u"<>", u"%", u"%%"};
    PTokenRecord opTok = f.Tokens.front();
    for (std::size_t i = 0; i < std::size(ops); ++i)
      if (tokenText(opTok) == ops[i]) cp->SetRelOp(TnxSqlRelOp(roEQ + i));
    cp->SetRelOpTok(opTok);
    if (auto* clauseNode = platform::objectAs<TnxSqlAllOrAnyClause>(mine.at(0))) {
      cp->SetAllOrAnyClause(clauseNode);
    } else {
      cp->SetSimpleExp2(asExp(mine.at(0)));
    }
    return cp;
  });
  Rules["BetweenClause"] = clauseRule([](ExprBuilder& b, TExprFrame& primary, TExprFrame&, TnxSqlSimpleExpression* e,
                                         std::vector<TnxSqlNode*>& mine) -> TnxSqlCP* {
    auto* cp = platform::create<TnxSqlCPBetween>(b.ParentNode());
    cp->SetNegated(hasToken(primary, u"NOT"));
    cp->SetOperands(e, asExp(mine.at(0)), asExp(mine.at(1)));
    return cp;
  });
  Rules["InClause"] = clauseRule([](ExprBuilder& b, TExprFrame& primary, TExprFrame&, TnxSqlSimpleExpression* e,
                                    std::vector<TnxSqlNode*>& mine) -> TnxSqlCP* {
    auto* cp = platform::create<TnxSqlCPIn>(b.ParentNode());
    cp->SetSimpleExp(e);
    TnxSqlIn* in = nullptr;
    if (auto* q = platform::objectAs<TnxSqlSelectBase>(mine.at(0))) {
      auto* sub = platform::create<TnxSqlInSub>(cp);
      sub->SetSubQuery(q);
      in = sub;
    } else {
      auto* list = platform::create<TnxSqlInSimple>(cp);
      auto* l = platform::create<TnxSqlSimpleExpressionList>(list);
      for (TnxSqlNode* n : mine) l->Add(n);
      list->SetSimpleExpList(l);
      in = list;
    }
    in->SetNegated(hasToken(primary, u"NOT"));
    cp->SetInClause(in);
    return cp;
  });
  Rules["IsClause"] = clauseRule([](ExprBuilder& b, TExprFrame&, TExprFrame& f, TnxSqlSimpleExpression* e,
                                    std::vector<TnxSqlNode*>&) -> TnxSqlCP* {
    auto* cp = platform::create<TnxSqlCPIs>(b.ParentNode());
    cp->SetSimpleExp(e);
    cp->SetUnaryNot(hasToken(f, u"NOT"));
    const nxString last = tokenText(f.Tokens.back());
    cp->SetIsOp(last == u"NULL" ? ioNull : last == u"TRUE" ? ioTrue : last == u"FALSE" ? ioFalse : ioUnknown);
    return cp;
  });
  Rules["MatchClause"] = clauseRule([](ExprBuilder& b, TExprFrame&, TExprFrame& f, TnxSqlSimpleExpression* e,
                                       std::vector<TnxSqlNode*>& mine) -> TnxSqlCP* {
    auto* cp = platform::create<TnxSqlCPMatch>(b.ParentNode());
    cp->SetSimpleExp(e);
    cp->SetUnique(hasToken(f, u"UNIQUE"));
    cp->SetOption(hasToken(f, u"PARTIAL") ? moPartial : hasToken(f, u"FULL") ? moFull : moUnspec);
    cp->SetSubQuery(platform::objectAs<TnxSqlSelectBase>(mine.at(0)));
    return cp;
  });

  Rules["AllOrAnyClause"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* c = platform::create<TnxSqlAllOrAnyClause>(b.ParentNode());
    f.Node = c;
    f.Take = [c](TnxSqlNode* n) { c->SetSubQuery(platform::objectAs<TnxSqlSelectBase>(n)); };
  };
  Rules["AllOrAnyClause"].Leave = [](ExprBuilder& b, TExprFrame& f) {
    auto* c = static_cast<TnxSqlAllOrAnyClause*>(f.Node);
    c->SetAll(tokenText(f.Tokens.front()) == u"ALL");
    b.Give(c);
  };

  Rules["ExistsPredicate"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* cp = platform::create<TnxSqlCPExists>(b.ParentNode());
    f.Node = cp;
    f.Take = [cp](TnxSqlNode* n) { cp->SetSubQuery(platform::objectAs<TnxSqlSelectBase>(n)); };
  };
  Rules["ExistsPredicate"].Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };

  Rules["UniquePredicate"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* cp = platform::create<TnxSqlCPUnique>(b.ParentNode());
    f.Node = cp;
    f.Take = [cp](TnxSqlNode* n) {
      // The fake sub-query's column becomes the table expression's.
      auto* q = platform::objectAs<FakeSubquery>(n);
      auto* t = platform::create<FakeTableExp>(cp);
      t->Name = q->Name;
      t->Column = q->Column;
      platform::TObject::free(n);
      cp->SetSubQuery(t);
    };
  };
  Rules["UniquePredicate"].Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };

  // Every SELECT is a fake: its inner nodes are dropped.
  Rules["SelectStatement"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* q = platform::create<FakeSubquery>(b.ParentNode());
    f.Node = q;
    f.Take = [](TnxSqlNode* n) { platform::TObject::free(n); };
  };
  Rules["SelectStatement"].Leave = [this](ExprBuilder& b, TExprFrame& f) {
    auto* q = static_cast<FakeSubquery*>(f.Node);
    const auto tokens = b.AllTokens(f);
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i)
      if (tokenText(tokens[i]) == u"FROM") q->Name = tokenText(tokens[i + 1]);
    auto it = Subqueries.find(q->Name);
    EXPECT_NE(it, Subqueries.end()) << "unknown fake sub-query " << u8(q->Name);
    if (it != Subqueries.end()) q->Column = it->second;
    b.Give(q);
  };

  // A parenthesised operand: a condition factor or a scalar sub-query.
  FactorMakers.erase(4);
  Rules["ParenthesizedExpression"].Enter = [](ExprBuilder& b, TExprFrame& f) {
    auto* fac = platform::create<TnxTestCondFac>(b.ParentNode());
    f.Node = fac;
    f.Take = [fac](TnxSqlNode* n) {
      fac->Cond = platform::objectAs<TnxSqlCondExp>(n);
      ASSERT_NE(fac->Cond, nullptr) << "scalar sub-queries are not faked";
    };
  };
  Rules["ParenthesizedExpression"].Leave = [](ExprBuilder& b, TExprFrame& f) { b.Give(f.Node); };

  // Columns: a field proxy from Fields, else the fixed operands of Names;
  // inside a SELECT nothing is looked up.
  auto fixedColumn = Rules["FieldReference"].Leave;
  Rules["FieldReference"].Leave = [this, fixedColumn](ExprBuilder& b, TExprFrame& f) {
    const std::vector<PTokenRecord> tokens = b.AllTokens(f);
    const nxString name = tokens.empty() ? nxString() : tokenText(tokens.front());
    if (inSelect(b)) {
      auto* fac = platform::create<TnxTestFac>(b.ParentNode());
      fac->Name = name;
      b.Give(fac);
      return;
    }
    auto it = Fields.find(name);
    if (it == Fields.end()) {
      fixedColumn(b, f);
      return;
    }
    auto* fac = platform::create<TnxTestFieldFac>(b.ParentNode());
    fac->Name = name;
    fac->Field = it->second;
    b.Give(fac);
  };
}

TnxSqlNode* CondBuilder::ResolveColumn(TnxSqlFacColumn* aFac) {
  TnxSqlFieldRef* ref = aFac->Operand();
  if (!ref || ref->HasArgs() || ref->WasWildcard() || !ref->TableNameStr().empty()) return aFac;
  auto it = Fields.find(ref->FieldNameStr());
  if (it == Fields.end()) return ExprBuilder::ResolveColumn(aFac);
  auto* fac = platform::create<TnxTestFieldFac>(aFac->Parent());
  fac->Name = it->first;
  fac->Field = it->second;
  fac->SetUnaryMinus(aFac->UnaryMinus());
  platform::TObject::free(aFac);
  return fac;
}

TnxSqlNode* CondBuilder::ResolveQuery(TnxSqlNode* aQuery, const nxString& aFromName, bool aTableExp) {
  auto it = Subqueries.find(aFromName);
  if (it == Subqueries.end()) return aQuery;
  TnxSqlNode* parent = aQuery->Parent();
  platform::TObject::free(aQuery);
  if (aTableExp) {
    auto* t = platform::create<FakeTableExp>(parent);
    t->Name = it->first;
    t->Column = it->second;
    return t;
  }
  auto* q = platform::create<FakeSubquery>(parent);
  q->Name = it->first;
  q->Column = it->second;
  return q;
}

}  // namespace sqltest
