// Factors and field references over a script block, a context and the
// process-wide function hub: parameter numbering, types, envelopes and
// texts; unary minus; titles; name resolution order and its refusals.
#include <gtest/gtest.h>

#include "ExprBuilder.h"
#include "nxllStreams.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlFunctionOrganizer.h"

namespace factortest {

using platform::Variant;
using sqltest::TnxTestExprRoot;
using sqltest::u8;

// A built-in of one argument answering its argument + 100.
class TFacTestBuiltin : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  // aArgs sets FArgCount, so one class serves as PLUS100 and UPPER with one argument and as ZERO
  // with none; the return type is nxtInt64 whatever the count.
  explicit TFacTestBuiltin(TnxSqlNode* AParent = nullptr, std::int32_t aArgs = 1) : TnxSqlBuiltinFunc(AParent) {
    FArgCount = aArgs;
    SetReturnType(nxtInt64, 0, 8, u"", 0, u"", 0);
  }
  // With no arguments it answers 0 without reading Args; otherwise a null or empty argument gives
  // null, and an argument of 5 gives 105.
  Variant GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) override {
    const Variant v = FArgCount ? Args->GetValueFast(0) : Variant();
    if (FArgCount == 0) return Variant(std::int64_t(0));
    return v.isNullOrEmpty() ? Variant::null() : Variant(v.toInt64() + 100);
  }
};
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TFacTestBuiltin, TnxSqlBuiltinFunc)

// The message without the engine's "DazavAV: " prefix and code suffix.
template <class Fn>
std::string messageOf(Fn&& aFn) {
  // Runs aFn and, if it throws, returns the exception text with the known prefix and suffix cut
  // off; the erase counts 9 and 16 are the lengths of those two literals.
  try {
    aFn();
  } catch (const std::exception& e) {
    std::string m = e.what();
    if (m.starts_with("DazavAV: ")) m.erase(0, 9);
    // The suffix is cut only when it is present, so any other trailing text stays in the message.
    if (m.ends_with(" [no error code]")) m.erase(m.size() - 16);
    return m;
  }
  // A call that returns normally yields this fixed marker, so an expected message can never match
  // an empty string by accident.
  return "(no exception)";
}

class FactorTest : public ::testing::Test {
 protected:
  // The modules and units are initialized before the hub is asked for its adder, and the three
  // built-ins are registered before any node is built, so every test can resolve PLUS100, UPPER
  // and ZERO.
  void SetUp() override {
    sqltest::startExprModules();
    nxsqlCondExpInitialize();
    nxsqlFunctionOrganizerInitialize();
    TnxInternalSqlFunctionAdder add = nxGetServerWideResolverHub()->InternalFunctions()->GetInternalFunctionAdder();
    // PLUS100 and UPPER each get their own one-argument instance.
    for (const char16_t* name : {u"PLUS100", u"UPPER"}) add(nullptr, name, platform::create<TFacTestBuiltin>());
    add(nullptr, u"ZERO", platform::create<TFacTestBuiltin>(nullptr, 0));
    // The root hangs under the script block, and the single term is both a kid of the root and the
    // parent of every factor the helpers create.
    block = platform::create<TnxSqlBlock>();
    root = platform::create<TnxTestExprRoot>(block);
    term = platform::create<TnxSqlTerm>(root);
    root->Kids.push_back(term);
    ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);
  }
  // Frees in the reverse of creation: context, root, block, then the finalizers in the reverse
  // order of SetUp's initializers; the term and its factors are not freed separately here.
  void TearDown() override {
    platform::TObject::free(ctx);
    platform::TObject::free(root);
    platform::TObject::free(block);
    nxsqlFunctionOrganizerFinalize();
    nxsqlCondExpFinalize();
  }
  // Each call appends a new parameter factor to the shared term, so creation order is text order:
  // the first call gets ParmIndex 0, the second 1.
  TnxSqlFacParm* Parm(bool aMinus = false) {
    auto* p = platform::create<TnxSqlFacParm>(term);
    p->SetUnaryMinus(aMinus);
    term->AddFactor(p);
    return p;
  }
  // The minus flag is set on the factor, not on the literal, whose stored value stays positive.
  TnxSqlFacLit* IntLit(std::int64_t aValue, bool aMinus) {
    auto* f = platform::create<TnxSqlFacLit>(term);
    auto* l = platform::create<TnxSqlIntegerLiteral>(f);
    l->SetValue(aValue);
    f->SetLiteral(l);
    f->SetUnaryMinus(aMinus);
    term->AddFactor(f);
    return f;
  }
  // An empty aTable gives an unqualified reference; the pointer returned is the field ref, not the
  // column factor that wraps it.
  TnxSqlFieldRef* Ref(const nxString& aName, const nxString& aTable = {}) {
    auto* f = platform::create<TnxSqlFacColumn>(term);
    auto* r = platform::create<TnxSqlFieldRef>(f);
    r->SetFieldNameStr(aName);
    r->SetTableNameStr(aTable);
    f->SetFieldRef(r);
    term->AddFactor(f);
    return r;
  }
  // GetValue fills an out parameter; returning it lets tests chain conversions.
  Variant ValueOf(TnxSqlFac* f) {
    Variant v;
    f->GetValue(ctx, v);
    return v;
  }

  // Made anew in each SetUp; term is the one term every helper adds its factors to.
  TnxSqlBlock* block = nullptr;
  TnxTestExprRoot* root = nullptr;
  TnxSqlTerm* term = nullptr;
  TnxSqlContext* ctx = nullptr;
};

TEST_F(FactorTest, ParametersAreNumberedInTextOrderAndAwaitTheirValues) {
  TnxSqlFacParm* const p[3] = {Parm(), Parm(), Parm()};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i]->ParmIndex(), i);
  EXPECT_EQ(root->GetParameters(), 3);
  EXPECT_EQ(p[0]->GetType(ctx), nxtInterval);
  EXPECT_EQ(u8(p[0]->ToString()), " ? /* 0 */");
  EXPECT_EQ(u8(p[2]->ToString()), " ? /* 2 */");
  // Evaluated before its value came, it says so: no operator meets an empty value.
  EXPECT_THROW(ValueOf(p[1]), EnxInternalSQLException);
  EXPECT_EQ(u8(p[0]->GetTitle(false)), "PARAM");
  // The clone reads the same parameter.
  TnxOwned<TnxSqlNode> clone(p[1]->Clone(term));
  EXPECT_EQ(static_cast<TnxSqlFacParm*>(clone.get())->ParmIndex(), 1);
}

TEST_F(FactorTest, ParameterValuesTypesAndNegation) {
  TnxSqlFacParm* plain = Parm();
  TnxSqlFacParm* negNull = Parm(true);
  TnxSqlFacParm* negFive = Parm(true);
  TnxSqlFacParm* text = Parm();
  // Values are set by index on the block and match the creation order: 0 plain, 1 negNull, 2
  // negFive, 3 text.
  block->SetParameter(0, Variant(std::int32_t(7)), nxptInput, nullptr, nxtInt32);
  block->SetParameter(1, Variant::null(), nxptInput, nullptr, nxtInt32);
  block->SetParameter(2, Variant(std::int32_t(5)), nxptInput, nullptr, nxtInt32);
  block->SetParameter(3, Variant(u"it's"), nxptInput, nullptr, nxtNullString);
  EXPECT_EQ(plain->GetType(ctx), nxtInt32);
  EXPECT_EQ(ValueOf(plain).toInt32(), 7);
  // Minus on a null value stays null, while minus on 5 gives -5.
  EXPECT_TRUE(ValueOf(negNull).isNull());
  EXPECT_EQ(ValueOf(negFive).toInt32(), -5);
  // The text of a string value doubles its embedded quote, so it's becomes 'it''s', and its size
  // is the 4 characters of the value.
  EXPECT_EQ(u8(text->ToString()), "'it''s'");
  EXPECT_EQ(text->GetSize(ctx), 4);
  EXPECT_EQ(u8(negNull->ToString()), " - NULL");
}

// A nxtBlob parameter, with or without an envelope: its type, value, size and
// text. Bytes that an envelope keeps are never handed to a conversion that
// refuses them.
TEST_F(FactorTest, EnvelopeParameters) {
  // keepsBytes tells whether the evaluated value is still a byte array; text and size are the
  // expected ToString and GetSize.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    TnxFieldType type;
    bool keepsBytes;
    std::string text;  // ToString
    std::int32_t size;
  };
  const std::vector<std::uint8_t> plain{'a', 'b', 'c'};
  auto withText = [](std::vector<std::uint8_t> b) { return std::string(b.begin(), b.end()); };
  const std::vector<std::uint8_t> dateEnv = nxSqlParameterEnvelope(nxtDate, "");
  const std::vector<std::uint8_t> wideEnv = nxSqlParameterEnvelope(nxtWideString, "");
  const std::vector<std::uint8_t> int32Env = nxSqlParameterEnvelope(nxtInt32, "");
  // A short-string envelope unwraps to its string, and an empty one shows as NULL; envelopes of
  // other types keep their raw bytes as the text, and only the wide-string case quotes them and
  // reports their byte count as size.
  const std::vector<Case> cases{
      {"empty short string", nxSqlParameterEnvelope(nxtShortString, ""), nxtShortString, false, "NULL", 0},
      {"short string", nxSqlParameterEnvelope(nxtShortString, "ab"), nxtShortString, false, "'ab'", 0},
      {"plain blob", plain, nxtBlob, true, "abc", 3},
      {"other type keeps the bytes", int32Env, nxtInt32, true, withText(int32Env), 0},
      {"date envelope", dateEnv, nxtDate, true, withText(dateEnv), 0},
      {"wide string envelope", wideEnv, nxtWideString, true, "'" + withText(wideEnv) + "'",
       std::int32_t(wideEnv.size())},
  };
  // All factors exist before any value is set, so their indices 0 to 5 line up with the case rows.
  std::vector<TnxSqlFacParm*> parms;
  for (std::size_t i = 0; i < cases.size(); ++i) parms.push_back(Parm());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    TnxSqlFacParm* p = parms[i];
    // Every value goes in as nxtBlob; the type read back comes from the envelope, such as nxtInt32
    // for int32Env.
    block->SetParameter(p->ParmIndex(), Variant::byteArray(c.bytes), nxptInput, nullptr, nxtBlob);
    EXPECT_EQ(p->GetType(ctx), c.type);
    const Variant v = ValueOf(p);
    EXPECT_EQ(v.isByteArray(), c.keepsBytes);
    EXPECT_EQ(u8(p->ToString()), c.text);
    EXPECT_EQ(p->GetSize(ctx), c.size);
  }
  // Row 1 unwraps to the plain string "ab".
  EXPECT_EQ(ValueOf(parms[1]).astring().bytes, "ab");
}

// Damaged envelopes are refused with the engine's error naming the parameter,
// never a stream or variant error of the platform.
TEST_F(FactorTest, DamagedEnvelopesAreTheEnginesError) {
  // Dropping the last 3 bytes leaves the stored count larger than the bytes that remain.
  std::vector<std::uint8_t> truncated = nxSqlParameterEnvelope(nxtShortString, "abcdef");
  truncated.resize(truncated.size() - 3);
  std::vector<std::uint8_t> badType = nxSqlParameterEnvelope(nxtInt32, "");
  badType.back() = 0x7F;  // the type's one byte
  std::vector<std::uint8_t> noType = nxSqlParameterEnvelope(nxtInt32, "");
  noType.resize(noType.size() - 1);  // the type's tag alone
  std::vector<std::uint8_t> hugeCount = nxSqlParameterEnvelope(nxtShortString, "ab");
  hugeCount[hugeCount.size() - 3] = 0x7F;  // the count's one byte
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damaged{
      {"count beyond the data", truncated},
      {"type out of range", badType},
      {"type cut off", noType},
      {"huge count", hugeCount},
  };
  std::vector<TnxSqlFacParm*> parms;
  for (std::size_t i = 0; i < damaged.size(); ++i) parms.push_back(Parm());
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const auto& [name, bytes] = damaged[i];
    SCOPED_TRACE(name);
    TnxSqlFacParm* p = parms[i];
    block->SetParameter(p->ParmIndex(), Variant::byteArray(bytes), nxptInput, nullptr, nxtBlob);
    // Only an EnxSqlException passes, and it must carry nxErrInvalidParam and name the parameter,
    // such as "parameter 2"; any other exception type escapes the catch and fails the test.
    try {
      p->GetType(ctx);
      ADD_FAILURE() << "accepted";
    } catch (const EnxSqlException& e) {
      EXPECT_EQ(e.ErrorCode(), nxErrInvalidParam);
      const std::string m = e.what();
      EXPECT_NE(m.find("parameter " + std::to_string(p->ParmIndex())), std::string::npos) << m;
    }
    // The text of a statement naming it is still whole.
    EXPECT_NO_THROW(p->ToString());
  }
}

TEST_F(FactorTest, ParameterRefusals) {
  TnxSqlFacParm* p = Parm();
  // Streaming a parameter factor is refused outright instead of writing it.
  EXPECT_EQ(messageOf([&] { sqltest::savedNode(p); }), ":-style parameter references cannot be streamed");
  // Outside a script block nothing counts parameters.
  TnxOwned<TnxTestExprRoot> lone(platform::create<TnxTestExprRoot>(nullptr));
  // The lone root has no block as parent, so its parameter has nowhere to read a value from, and
  // GetType fails.
  auto* t = platform::create<TnxSqlTerm>(lone.get());
  lone->Kids.push_back(t);
  auto* q = platform::create<TnxSqlFacParm>(t);
  t->AddFactor(q);
  // The text is compared verbatim, including the double space before "property.".
  EXPECT_EQ(messageOf([&] { q->GetType(ctx); }),
            "No parameter values specified for query. Verify that the parameters listed in the TnxQuery.Params "
            "property matches the parameters specified in the TnxQuery.SQL  property.");
}

TEST_F(FactorTest, UnaryMinusOfLiterals) {
  TnxSqlFacLit* minusThree = IntLit(3, true);
  EXPECT_EQ(ValueOf(minusThree).toInt64(), -3);
  // The type is nxtInt32 although the value was set from a 64-bit integer.
  EXPECT_EQ(minusThree->GetType(ctx), nxtInt32);
  EXPECT_EQ(u8(minusThree->GetTitle(false)), "LIT");
  EXPECT_TRUE(minusThree->IsAggregate(false));
  EXPECT_FALSE(minusThree->IsAggregate(true));

  // A string literal with unary minus builds without complaint; the mismatch only surfaces when
  // GetType is asked.
  auto* f = platform::create<TnxSqlFacLit>(term);
  auto* s = platform::create<TnxSQLStringLiteral>(f);
  s->SetValueStr(u"a");
  f->SetLiteral(s);
  f->SetUnaryMinus(true);
  term->AddFactor(f);
  EXPECT_EQ(messageOf([&] { f->GetType(ctx); }), "Error in statement: Operator/operand mismatch  [ - 'a']");

  // Stream round trip and equality.
  TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(minusThree), term));
  EXPECT_TRUE(back->Equals(minusThree));
}

// Each row is the declared type, the actual argument type and whether ArgumentTypeAccepted allows
// it; a declared nxtInt64 accepts nxtWord32 but not nxtDouble.
TEST(FieldRefArgumentTypes, DeclaredAgainstActual) {
  struct Case {
    TnxFieldType declared, actual;
    bool ok;
  };
  const std::vector<Case> cases{
      {nxtInt32, nxtNullString, true},   {nxtInt32, nxtBoolean, true},     {nxtInt64, nxtWord32, true},
      {nxtInt64, nxtDouble, false},      {nxtDouble, nxtWord16, false},    {nxtDouble, nxtInt16, true},
      {nxtDouble, nxtAutoInc, false},    {nxtCurrency, nxtRefNr, true},    {nxtNullString, nxtBlobMemo, true},
      {nxtWideString, nxtInt32, false},  {nxtBlob, nxtByteArray, true},    {nxtBlob, nxtBlobMemo, false},
      {nxtBoolean, nxtInt32, false},     {nxtDate, nxtDate, true},         {nxtDate, nxtDateTime, false},
  };
  // The numeric values of both types are printed so a failing row can be identified.
  for (const Case& c : cases)
    EXPECT_EQ(TnxSqlFieldRef::ArgumentTypeAccepted(c.declared, c.actual), c.ok)
        << int(c.declared) << " <- " << int(c.actual);
}

TEST_F(FactorTest, NameResolutionOrder) {
  // An unknown name.
  TnxSqlFieldRef* unknown = Ref(u"x");
  EXPECT_EQ(messageOf([&] { unknown->GetType(ctx); }), "Error in statement: Unable to resolve the identifier \"x\"");
  // A second call gives the same refusal, so the failed resolution leaves nothing behind that
  // would change the answer.
  EXPECT_EQ(messageOf([&] { unknown->GetType(ctx); }), "Error in statement: Unable to resolve the identifier \"x\"");

  // A built-in function by an unqualified name.
  TnxSqlFieldRef* call = Ref(u"plus100");
  // The argument is a simple expression holding one term with one literal factor of 5.
  auto* arg = platform::create<TnxSqlSimpleExpression>(call);
  auto* argTerm = platform::create<TnxSqlTerm>(arg);
  arg->AddTerm(argTerm);
  auto* lit = platform::create<TnxSqlFacLit>(argTerm);
  auto* l = platform::create<TnxSqlIntegerLiteral>(lit);
  l->SetValue(std::int64_t(5));
  lit->SetLiteral(l);
  argTerm->AddFactor(lit);
  call->AddArg(arg);
  EXPECT_EQ(call->GetType(ctx), nxtInt64);
  EXPECT_EQ(call->GetValue(ctx).toInt64(), 105);
  // A second GetValue gives 105 again.
  EXPECT_EQ(call->GetValue(ctx).toInt64(), 105);
  // ToString keeps the name as it was written, in lower case.
  EXPECT_EQ(u8(call->ToString()), " plus100(5)");

  // An external column of the function's name beats the function.
  ctx->SetExternalColumnResolver([](const nxString& aName, TnxFieldType& T, std::int32_t& S, std::int32_t& D,
                                    TnxLocaleDescriptor*& L) -> std::int32_t {
    if (!platform::sameTextAscii(aName, u"zero")) return -1;
    T = nxtWideString;
    S = 3;
    D = 0;
    L = nullptr;
    return 4;
  });
  ctx->SetExternalColumnGetter([](std::int32_t i) { return Variant(i == 4 ? u"ext" : u"?"); });
  TnxSqlFieldRef* ext = Ref(u"zero");
  EXPECT_EQ(ext->GetType(ctx), nxtWideString);
  EXPECT_EQ(u8(ext->GetValue(ctx).toString()), "ext");
  // A value read through the external hook is reported as not deterministic.
  EXPECT_FALSE(ext->IsDeterministic(ctx, true));

  // After Unbind the name resolves again: the function, now the hook is gone.
  ctx->SetExternalColumnResolver(nullptr);
  ext->Unbind();
  EXPECT_EQ(ext->GetType(ctx), nxtInt64);
  EXPECT_EQ(ext->GetValue(ctx).toInt64(), 0);
}

TEST_F(FactorTest, UpperExpression) {
  TnxSqlFieldRef* empty = Ref(u"UPPER");
  // arg is the out parameter that IsUpperExpr may fill.
  TnxSqlSimpleExpression* arg = nullptr;
  EXPECT_FALSE(Ref(u"lower")->IsUpperExpr(arg));
  // UPPER with no argument list at all throws, unlike an empty list, which only answers false.
  EXPECT_EQ(messageOf([&] { empty->IsUpperExpr(arg); }), "UPPER expression is empty:");
  empty->AddArg(nullptr);  // "UPPER()": an empty list is no single argument
  EXPECT_FALSE(empty->IsUpperExpr(arg));
}

TEST_F(FactorTest, FieldRefTextsStreamsAndEquality) {
  TnxSqlFieldRef* r = Ref(u"my col", u"t");
  // A name containing a space is quoted in ToString but the table qualifier is not; GetTitle's
  // first flag adds the table and the second quotes the name.
  EXPECT_EQ(u8(r->ToString()), " t.\"my col\"");
  EXPECT_EQ(u8(r->GetTitle(true, false)), "t.my col");
  EXPECT_EQ(u8(r->GetTitle(false, true)), "\"my col\"");
  TnxOwned<TnxSqlNode> back(sqltest::loadedNode(sqltest::savedNode(r), root));
  EXPECT_TRUE(back->Equals(r));
  TnxOwned<TnxSqlNode> clone(r->Clone(root));
  EXPECT_TRUE(clone->Equals(r));
  // Changing only the table name breaks equality, so Equals compares the qualifier too.
  static_cast<TnxSqlFieldRef*>(clone.get())->SetTableNameStr(u"u");
  EXPECT_FALSE(clone->Equals(r));
}

TEST_F(FactorTest, BuiltFromText) {
  sqltest::ExprBuilder b;
  // With the block as the root's parent, markers parsed from text are numbered across the script.
  b.RootParent = block;
  // Markers are numbered in text order across the script.
  sqltest::TExprTree t = b.Build(u"? + ? * ?");
  std::vector<std::int32_t> indices;
  t.Node->Traverse([&](TnxSqlNode* n, platform::TObject*) {
    if (auto* p = platform::objectAs<TnxSqlFacParm>(n)) indices.push_back(p->ParmIndex());
  }, nullptr, true);
  EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(u8(t.Node->ToString()), " ? /* 0 */ +  ? /* 1 */ *  ? /* 2 */");
  // A named marker is no factor.
  EXPECT_EQ(messageOf([&] { b.Build(u"? + :p"); }), "Invalid factor");

  struct Case {
    const char16_t* text;
    std::string value;  // or the message
  };
  // value holds the result's text or the thrown message; 2 * -(3 + 1) is 2 * -4 = -8, and
  // plus100(1) + 1 is 101 + 1 = 102.
  const std::vector<Case> cases{
      {u"-(3)", "-3"},
      {u"- 'a'", "Error in statement: Operator/operand mismatch  [ - 'a']"},
      {u"2 * -(3 + 1)", "-8"},
      {u"-(-5)", "5"},
      {u"plus100(1) + 1", "102"},
      {u"t.c(1)", "Error in statement: Unable to resolve the identifier \"t\".\"c\" at line 1, pos 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(u8(c.text));
    sqltest::TExprTree e = b.Build(c.text);
    ASSERT_NE(e.Node, nullptr);
    // The lambda always throws and carries the computed value as its text, so one comparison
    // covers both values and refusals; a null or empty result becomes "NULL".
    EXPECT_EQ(messageOf([&] {
                e.As()->GetType(ctx);
                Variant v;
                e.As()->GetValue(ctx, v);
                throw std::runtime_error(v.isNullOrEmpty() ? std::string("NULL") : u8(v.toString()));
              }),
              c.value);
  }
  // The literal factor, the parenthesised one and their titles.
  sqltest::TExprTree lit = b.Build(u"1");
  EXPECT_EQ(u8(lit.As()->Term(0)->Factor(0)->GetTitle(false)), "LIT");
  EXPECT_TRUE(lit.As()->Term(0)->Factor(0)->is<TnxSqlFacLit>());
}

TEST(ColumnList, NamesHiddenColumnsAndLookup) {
  TnxColumnList list;
  list.AddColumn(u"Alpha", nullptr);
  list.AddColumn(u"beta", platform::create<TnxColumnList>(), true);  // hidden: owned
  // Lookup ignores case: ALPHA finds Alpha at 0, and Beta finds beta at 1.
  EXPECT_EQ(list.IndexOf(u"ALPHA"), 0);
  EXPECT_EQ(list.IndexOf(u"Beta"), 1);
  EXPECT_FALSE(list.Exists(u"gamma"));
  EXPECT_TRUE(list.Column(1)->Hidden());
  // A column added with nullptr has no field ref.
  EXPECT_EQ(list.Column(0)->FieldRef(), nullptr);
}

}  // namespace factortest
