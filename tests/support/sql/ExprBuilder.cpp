/*
 * Parses SQL text with the real tokenizer, parser and tree builder, and substitutes test nodes
 * while the tree is built. Build tokenizes the text and parses it by a chosen rule. compileNode
 * then wraps the Leave hooks of the Factor, SelectStatement and TableExp rules and records the
 * running builder in a thread-local. Through those hooks, bare column names listed in Names become
 * TnxTestFac nodes, and predicate sub-queries are handed to ResolveQuery. TnxTestFac takes its
 * value from a literal or expression operand, or else from Fixed, and caches it per context. A
 * TnxTestExprRoot owns and frees the built node.
 */
#include "ExprBuilder.h"

#include "nxSQLBuild.h"
#include "nxSQLBuildQuery.h"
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

// Writes the node through the PSM writer into memory and copies the bytes out, so loadedNode can
// read them back.
std::vector<std::uint8_t> savedNode(const TnxSqlNode* aNode) {
  TnxMemoryStream ms;
  TnxSqlPSMWriter w(ms);
  w.WriteNode(aNode);
  const auto* p = static_cast<const std::uint8_t*>(ms.Memory());
  return std::vector<std::uint8_t>(p, p + ms.Size());
}

// aBytes is taken by value, so the static stream reads a buffer that lives through the whole
// ReadNode call.
TnxSqlNode* loadedNode(std::vector<std::uint8_t> aBytes, TnxSqlNode* aOwner) {
  TnxStaticMemoryStream ms(aBytes.data(), std::int32_t(aBytes.size()));
  TnxSqlPSMReader r(ms);
  return r.ReadNode(aOwner);
}

// ---------------------------------------------------------------- root

TnxTestExprRoot::~TnxTestExprRoot() {
  // The root owns every kid Build pushes and frees each one here.
  for (TnxSqlNode* k : Kids) platform::TObject::free(k);
}
void TnxTestExprRoot::Assign(const TnxSqlNode& Source) {
  // The root has no state to copy, so Assign only checks the source's type.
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
  // A literal operand is asked directly. With no operand and a fixed interval, the fixed days are
  // added: Target 10.0 with IntervalDays 2 gives 12.0. Any other case goes to the base class.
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
  // Assign calls Clear first, so an earlier operand is freed rather than kept alongside the clone.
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
  // A cached value returns before Evaluations is bumped, so Evaluations counts only real
  // computations.
  if (IsValueCached(Context, Value)) return;
  ++Evaluations;
  if (TnxSqlLiteral* l = Literal()) {
    l->GetValue(Context, Value);
  } else if (TnxSqlSimpleExpression* e = Expression()) {
    e->GetValue(Context, Value);
  } else {
    Value = Fixed.Value;
  }
  // Negation comes after the value is fetched and is skipped for null or empty values. The negated
  // value is what gets cached.
  if (FUnaryMinus && !Value.isNullOrEmpty()) Value = nxSqlVarNeg(Value, ToString());
  SetCachedValue(Context, Value);
}

bool TnxTestFac::IsNullLiteral() { return Operand && Operand->is<TnxSqlNullLiteral>(); }

TnxSqlFac* TnxTestFac::SingleInnerFactor() {
  TnxSqlSimpleExpression* e = Expression();
  // Only one term holding one factor yields that factor: "(x)" gives x, while "(x + 1)" has two
  // terms and gives null.
  if (!e || e->TermCount() != 1 || e->Term(0)->FactorCount() != 1) return nullptr;
  return e->Term(0)->Factor(0);
}

void TnxTestFac::CheckIfStatic(TnxSqlContext* Context) {
  if (Literal()) {
    senHasStaticValue = hsvYes;
  } else if (TnxSqlSimpleExpression* e = Expression()) {
    const TnxSqlHasStaticValue s = e->HasStaticValue(Context);
    // A status ordered at or below hsvNo is stored as hsvNo.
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
  // The operand is cloned with this fac as parent, so the copy holds its own operand.
  if (s->Operand) Operand = s->Operand->Clone(this);
}
TnxSqlNode* TnxTestFac::Clone(TnxSqlNode* AParent) const {
  auto* f = platform::create<TnxTestFac>(AParent);
  f->Assign(*this);
  return f;
}
bool TnxTestFac::Equals(const TnxSqlNode* ANode) const {
  const auto* o = platform::objectAs<TnxTestFac>(ANode);
  // Fixed is not compared, so facs that differ only in Fixed are equal.
  return o && EqualsFacBase(*o) && o->Name == Name && NodesIdentical(Operand, o->Operand);
}
void TnxTestFac::SaveToStream(TnxSqlPSMWriter& Stream) const {
  TnxSqlFac::SaveToStream(Stream);
  Stream.WriteWString(Name);
  // Of Fixed, only the type is written, so LoadFromStream restores only Fixed.Type.
  Stream.WriteInt(std::int32_t(Fixed.Type));
  Stream.WriteNodeOpt(Operand);
}
void TnxTestFac::LoadFromStream(TnxSqlPSMReader& Stream) {
  // Reads in the same order SaveToStream writes: base, name, type, operand.
  TnxSqlFac::LoadFromStream(Stream);
  Name = Stream.ReadWString();
  Fixed.Type = TnxFieldType(Stream.ReadInt());
  Operand = Stream.ReadNodeOpt(this);
}
nxString TnxTestFac::ToString() const {
  nxString s = TnxSqlFac::ToString();
  // An expression operand is wrapped in parentheses, for example "(a + 1)".
  if (platform::objectAs<TnxSqlSimpleExpression>(Operand)) return s + u" (" + Operand->ToString() + u")";
  return s + (Operand ? Operand->ToString() : Name);
}
void TnxTestFac::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  if (Operand) Operand->Traverse(Callback, UserData, IncludeNested);
}

// ---------------------------------------------------------------- start-up

void startExprModules() {
  // The static flag makes a repeated call return at once, so the modules are initialized once per
  // process.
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

// The rule builders of factors, SELECTs and table expressions are wrapped so
// that the builder of the running Build puts its fixture in. Outside a Build
// the wrappers pass through.
namespace {

// The builder of the Build running on this thread. It is null outside a Build, and the wrappers
// then pass nodes through.
thread_local ExprBuilder* gCompiling = nullptr;
TSqlRuleBuilder gFactorRule, gSelectRule, gTableExpRule;

// The first name after FROM in the tokens of aFrame.
nxString fromName(TnxSqlTreeBuilder& b, const TSqlBuildFrame& f) {
  TBaseParser& p = b.Parser();
  // The bound i + 1 < TokenPtr guarantees a following token. For "SELECT v FROM t" this returns
  // "t"; with FROM as the last token it returns empty.
  for (std::int32_t i = f.FirstToken; i + 1 < p.TokenPtr; ++i)
    if (tokenText(p.TokenList()->TokenPtr(i)) == u"FROM") return tokenText(p.TokenList()->TokenPtr(i + 1));
  return {};
}

// Whether aFrame stands for the query of a predicate or scalar sub-query
// (not a SELECT inside a table expression).
bool isPredicateQuery(TnxSqlTreeBuilder& b, const TSqlBuildFrame& f) {
  // A frame with no enclosing frame is never treated as a predicate query.
  const TSqlBuildFrame* e = b.Enclosing(f);
  if (!e) return false;
  const std::string_view r = b.RuleName(e->Rule);
  return r == "InClause" || r == "AllOrAnyClause" || r == "ExistsPredicate" || r == "CondPrimary" ||
         r == "ParenthesizedExpression" || r == "UniquePredicate";
}

TnxSqlNode* exprTestFactorLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  TnxSqlNode* n = gFactorRule.Leave(b, f);
  // Column factors are offered to the builder only while a Build is running.
  if (auto* col = platform::objectAs<TnxSqlFacColumn>(n); col && gCompiling) return gCompiling->ResolveColumn(col);
  return n;
}

TnxSqlNode* exprTestQueryLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f, const TSqlRuleBuilder& aReal, bool aTableExp) {
  TnxSqlNode* n = aReal.Leave(b, f);
  // A null node, no running Build, or a query not directly under one of the listed rules comes
  // back unchanged.
  if (!n || !gCompiling || !isPredicateQuery(b, f)) return n;
  return gCompiling->ResolveQuery(n, fromName(b, f), aTableExp);
}
TnxSqlNode* exprTestSelectLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exprTestQueryLeave(b, f, gSelectRule, false);
}
TnxSqlNode* exprTestTableExpLeave(TnxSqlTreeBuilder& b, TSqlBuildFrame& f) {
  return exprTestQueryLeave(b, f, gTableExpRule, true);
}

// Puts the wrapper of aRule in place, keeping the compiler's hooks; a
// restarted compiler has put its own back, so this runs before every Build.
void wrapRule(std::string_view aRule, TSqlRuleBuilder& aReal,
              TnxSqlNode* (*aLeave)(TnxSqlTreeBuilder&, TSqlBuildFrame&)) {
  // Registering an empty builder returns the current one. If its Leave is not the wrapper, the
  // compiler has put its own back, so the saved real builder is refreshed. Otherwise the old one
  // is kept, so the wrapper never wraps itself.
  TSqlRuleBuilder now = nxSqlRegisterRuleBuilder(aRule, TSqlRuleBuilder{});
  if (now.Leave != aLeave) aReal = now;
  nxSqlRegisterRuleBuilder(aRule, TSqlRuleBuilder{aReal.Enter, aReal.Alternative, aLeave});
}

}  // namespace

TnxSqlNode* compileNode(ExprBuilder& aBuilder, TBaseParser& aParser, TnxSqlNode* aRoot) {
  nxSQLBuildQueryInitialize();  // counted: once for the process
  wrapRule("Factor", gFactorRule, exprTestFactorLeave);
  wrapRule("SelectStatement", gSelectRule, exprTestSelectLeave);
  wrapRule("TableExp", gTableExpRule, exprTestTableExpLeave);
  // Restores the previous builder when compileNode returns or throws, so nested Builds see the
  // right one afterwards.
  struct TActive {
    ExprBuilder* Saved;
    explicit TActive(ExprBuilder* a) : Saved(gCompiling) { gCompiling = a; }
    ~TActive() { gCompiling = Saved; }
  } active(&aBuilder);
  TnxSqlTreeBuilder builder(aParser, aRoot);
  return builder.BuildNode();
}


ExprBuilder::ExprBuilder() { startExprModules(); }

TnxSqlNode* ExprBuilder::ResolveColumn(TnxSqlFacColumn* aFac) {
  TnxSqlFieldRef* ref = aFac->Operand();
  // Only a plain, unqualified name with no arguments and no wildcard is replaced; "t.x" and "*"
  // stay as they are.
  if (!ref || ref->HasArgs() || ref->WasWildcard() || !ref->TableNameStr().empty()) return aFac;
  auto it = Names.find(ref->FieldNameStr());
  if (it == Names.end()) return aFac;
  // The replacement is made under the same parent, takes over the unary minus, and the original is
  // freed. The caller must use the returned node.
  auto* fac = platform::create<TnxTestFac>(aFac->Parent());
  fac->Name = it->first;
  fac->Fixed = it->second;
  fac->SetUnaryMinus(aFac->UnaryMinus());
  platform::TObject::free(aFac);
  return fac;
}

TExprTree ExprBuilder::Build(std::u16string_view aText, std::string_view aRule) {
  TExprTree t;
  // Keeping the text behind a unique_ptr keeps its buffer address fixed when the TExprTree is
  // moved.
  t.Text = std::make_unique<std::u16string>(aText);
  t.Root.reset(platform::create<TnxTestExprRoot>(RootParent));
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  // On a bad token or a syntax error, a test failure is recorded and the tree returns with a root
  // but no Node.
  if (!tokenizer->Tokenize(t.Text->data(), std::int32_t(t.Text->size()), false, false, t.Tokens)) {
    ADD_FAILURE() << "invalid token in " << platform::toUtf8(*t.Text);
    return t;
  }
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(t.Tokens.get()));
  if (!parser->ParseRule(aRule)) {
    ADD_FAILURE() << platform::toUtf8(nxSqlSyntaxErrorMessage(*parser, true));
    return t;
  }
  t.Node = compileNode(*this, *parser, t.Root.get());
  // Pushing onto Kids makes the root the owner of the built node.
  if (t.Node) t.Root->Kids.push_back(t.Node);
  return t;
}

}  // namespace sqltest
