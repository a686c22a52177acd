// Field references and factors over a real table: a fake table-reference
// node answers BindColumn from a table proxy over the server engine; a fake
// SELECT hands its factor a real result table.
#include <gtest/gtest.h>

#include <functional>

#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFieldRef.h"
#include "nxsqlCondExp.h"
#include "nxsqlCondExpFactor.h"
#include "nxsqlCondExpPred.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxiesTestSupport.h"

namespace factortabletest {

using platform::Variant;

// Converts an nxString to a UTF-8 std::string so results can be compared with the narrow literals
// used in the expectations.
std::string u8(const nxString& s) { return platform::toUtf8(s); }

template <class Fn>
std::string messageOf(Fn&& aFn) {
  try {
    aFn();
  } catch (const std::exception& e) {
    std::string m = e.what();
    // Strips the leading "DazavAV: " prefix, which is 9 characters long, so expectations hold only
    // the message proper.
    if (m.starts_with("DazavAV: ")) m.erase(0, 9);
    // Strips the trailing " [no error code]" suffix, which is 16 characters long; a message
    // without it is left as is.
    if (m.ends_with(" [no error code]")) m.erase(m.size() - 16);
    return m;
  }
  return "(no exception)";
}

// A table in scope under an alias, as the FROM list of a SELECT offers it.
class TTableRef : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlNode::TnxSqlNode;
  // The table whose columns this scope offers. It is not freed by this node; the fixture opens it
  // and frees it.
  TnxSqlTableProxy* Table = nullptr;
  nxString Alias;
  // Nodes built under this scope, such as expressions and comparisons. The destructor frees them,
  // so freeing the root that holds this scope frees them all.
  std::vector<TnxSqlNode*> Kids;  // owned
  ~TTableRef() override {
    for (TnxSqlNode* k : Kids) platform::TObject::free(k);
  }
  TnxSqlFieldProxy* BindColumn(TnxSqlContext* Context, bool aInAggregate, const nxString& DatabaseName,
                               const nxString& TableName, const nxString& ColumnName, const nxString& SourceLoc,
                               TnxSqlNode* BindingNode, TnxSqlBindingStyle BindingStyle, bool& aIsOuterReference,
                               bool MustSucceed) override {
    // The scope answers only when the name is unqualified or its qualifier matches Alias, compared
    // as ASCII without regard to case. For "t"."x" the alias matches, but FieldByName finds no X,
    // so the call falls through to the base class, which raises the unresolved-identifier error.
    if (Table && (TableName.empty() || platform::sameTextAscii(TableName, Alias)))
      if (TnxSqlFieldProxy* f = Table->FieldByName(ColumnName)) return f;
    return TnxSqlNode::BindColumn(Context, aInAggregate, DatabaseName, TableName, ColumnName, SourceLoc, BindingNode,
                                  BindingStyle, aIsOuterReference, MustSucceed);
  }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return Alias; }
  // Visits only this node, not Kids, so a traversal started here stops at the scope.
  void Traverse(const TnxSqlCallback& C, platform::TObject* U, bool) override { C(this, U); }
};
NX_SQL_NODE_CLASS_IMPL(TTableRef, TnxSqlNode)

// A root that holds its children, inside a script block.
class TRoot : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;
  // Owned children. Only scope is added in SetUp, so freeing the root frees the scope and
  // everything recorded under it.
  std::vector<TnxSqlNode*> Kids;  // owned
  ~TRoot() override {
    for (TnxSqlNode* k : Kids) platform::TObject::free(k);
  }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u"ROOT"; }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  // Bind, Execute, Simplify and Unbind are no-ops; the root only anchors the tree under the block.
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};
NX_SQL_NODE_CLASS_IMPL(TRoot, TnxSqlRootNode)

// A sub-query whose result table is a given table proxy.
class TFakeSelect : public TnxSqlSelectBase {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlSelectBase::TnxSqlSelectBase;
  // The table returned as the sub-query result. It is not owned, and the scalar sub-query test
  // sets it per case.
  TnxSqlTableProxy* Result = nullptr;
  // Returned by ToString and quoted inside the sub-query error messages that ScalarSubQueries
  // expects.
  nxString Text = u"SELECT x FROM t";
  bool CheckNonEmpty(TnxSqlContext*) override { return false; }
  bool CheckForValue(TnxSqlContext*, const Variant&, bool) override { return false; }
  bool ColumnHasNull(TnxSqlContext*) override { return false; }
  Variant CheckAllValues(TnxSqlContext*, TnxSqlRelOp, const Variant&, const TnxSqlQuantifiedSides&) override {
    return Variant::null();
  }
  Variant CheckAnyValue(TnxSqlContext*, TnxSqlRelOp, const Variant&, const TnxSqlQuantifiedSides&) override {
    return Variant::null();
  }
  bool Match(TnxSqlContext*, const Variant&, bool, TnxSqlMatchOption) override { return false; }
  void MatchType(TnxSqlContext*, TnxFieldType, bool) override {}
  // Returns Result whatever the flag, so the factor sees exactly the rows and columns of the given
  // table.
  TnxSqlTableProxy* GetResultTable(TnxSqlContext*, bool) override { return Result; }
  // Dereferences Result and its first visible field, so this needs Result to be set and to have at
  // least one visible column.
  TnxFieldType GetType(TnxSqlContext*) override { return Result->FirstVisibleField()->GetType(); }
  bool DependsOn(TnxSqlTableProxy*, TnxSqlContext*) override { return false; }
  bool AllColumnReferencesQualified(const nxString&, TnxObject*) override { return true; }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return Text; }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
};
NX_SQL_NODE_CLASS_IMPL(TFakeSelect, TnxSqlSelectBase)

// Built-ins: STAMP() answers 42, TWICE(x) answers 2 * x.
class TFieldRefBuiltin : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  // FArgCount picks the behaviour in GetValue: 0 gives STAMP, 1 gives TWICE. The declared return
  // type is a 64-bit integer of size 8.
  explicit TFieldRefBuiltin(std::int32_t aArgs) : TnxSqlBuiltinFunc(nullptr) {
    FArgCount = aArgs;
    SetReturnType(nxtInt64, 0, 8, u"", 0, u"", 0);
  }
  Variant GetValue(InxTypedVariantList* Args, platform::TObject*, TnxSqlContext*) override {
    // STAMP ignores the row and always gives 42. TWICE doubles its first argument and keeps NULL
    // as NULL: TWICE(10) gives 20, TWICE(-5) gives -10, and TWICE(NULL) gives NULL.
    if (FArgCount == 0) return Variant(std::int64_t(42));
    const Variant v = Args->GetValueFast(0);
    return v.isNullOrEmpty() ? Variant::null() : Variant(2 * v.toInt64());
  }
};
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TFieldRefBuiltin, TnxSqlBuiltinFunc)

class FieldRefTableTest : public nxtest::ProxyTest {
 protected:
  void SetUp() override {
    ProxyTest::SetUp();
    // Both subsystems are initialized before the built-ins are registered; TearDown finalizes them
    // in reverse order.
    nxsqlCondExpInitialize();
    nxsqlFunctionOrganizerInitialize();
    TnxInternalSqlFunctionAdder add = nxGetServerWideResolverHub()->InternalFunctions()->GetInternalFunctionAdder();
    // Registers STAMP with no arguments and TWICE with one. The column STAMP below shares the
    // first name, so tests can check which of the two wins.
    add(nullptr, u"STAMP", platform::create<TFieldRefBuiltin>(0));
    add(nullptr, u"TWICE", platform::create<TFieldRefBuiltin>(1));

    // Table t has ID, a nullable NAME of length 10, PRICE and STAMP, all integers except NAME.
    Build(u"t", nxtest::proxyDictionary({{u"ID", nxtInt32}, {u"NAME", nxtNullString, 10}, {u"PRICE", nxtInt32},
                                         {u"STAMP", nxtInt32}}));
    table = Open(u"t");
    // Rows: (1,'a',10,7), (2,NULL,NULL,7), (3,'ccc',-5,7). Row 2 exercises NULL in every
    // expression and comparison below.
    const std::vector<std::vector<Variant>> rows{{Variant(1), Variant(u"a"), Variant(10), Variant(7)},
                                                 {Variant(2), Variant::null(), Variant::null(), Variant(7)},
                                                 {Variant(3), Variant(u"ccc"), Variant(-5), Variant(7)}};
    for (const auto& row : rows) {
      table->Insert();
      for (std::size_t i = 0; i < row.size(); ++i)
        if (!row[i].isNull()) table->FieldNC(std::int32_t(i))->SetValue(row[i], false, true);
      ASSERT_EQ(table->Post(), 0);
    }
    // Builds block, then root, then scope, so that any node created under scope resolves columns
    // through TTableRef::BindColumn. The context is created with empty arguments.
    block = platform::create<TnxSqlBlock>();
    root = platform::create<TRoot>(block);
    scope = platform::create<TTableRef>(root);
    root->Kids.push_back(scope);
    scope->Table = table;
    scope->Alias = u"t";
    ctx = platform::create<TnxSqlContext>(nullptr, 0.0, nullptr);
  }
  void TearDown() override {
    // Frees the context first, then the root, which takes the scope and its Kids with it, and then
    // the block the root was created under.
    platform::TObject::free(ctx);
    platform::TObject::free(root);
    platform::TObject::free(block);
    nxsqlFunctionOrganizerFinalize();
    nxsqlCondExpFinalize();
    ProxyTest::TearDown();
  }

  // ---- tree building: expressions of terms of factors, under aParent
  TnxSqlSimpleExpression* Expr(TnxSqlNode* aParent = nullptr) {
    // With no parent given, the expression goes under scope and is recorded in scope->Kids for
    // freeing. Expressions built under another node, such as function arguments, are not recorded
    // there.
    auto* e = platform::create<TnxSqlSimpleExpression>(aParent ? aParent : scope);
    if (!aParent) scope->Kids.push_back(e);
    return e;
  }
  TnxSqlTerm* Term(TnxSqlSimpleExpression* e, TnxSqlAddOp aOp = aoPlus) {
    // The add op is set before the term joins the expression. The first term keeps the default
    // aoPlus.
    auto* t = platform::create<TnxSqlTerm>(e);
    t->SetAddOp(aOp);
    e->AddTerm(t);
    return t;
  }
  TnxSqlFieldRef* Col(TnxSqlTerm* t, const nxString& aName, const nxString& aTable = {}, bool aMinus = false,
                      TnxSqlMulOp aOp = moMul) {
    // A column factor that holds a field reference. The reference, not the factor, is returned, so
    // callers can add arguments to it or query it directly.
    auto* f = platform::create<TnxSqlFacColumn>(t);
    auto* r = platform::create<TnxSqlFieldRef>(f);
    r->SetFieldNameStr(aName);
    r->SetTableNameStr(aTable);
    f->SetFieldRef(r);
    f->SetUnaryMinus(aMinus);
    f->SetMulOp(aOp);
    t->AddFactor(f);
    return r;
  }
  void Int(TnxSqlTerm* t, std::int64_t v, TnxSqlMulOp aOp = moMul) {
    auto* f = platform::create<TnxSqlFacLit>(t);
    auto* l = platform::create<TnxSqlIntegerLiteral>(f);
    l->SetValue(v);
    f->SetLiteral(l);
    f->SetMulOp(aOp);
    t->AddFactor(f);
  }
  void Str(TnxSqlTerm* t, const nxString& v) {
    auto* f = platform::create<TnxSqlFacLit>(t);
    auto* l = platform::create<TnxSQLStringLiteral>(f);
    l->SetValueStr(v);
    f->SetLiteral(l);
    t->AddFactor(f);
  }
  // Shorthand for an expression of one term holding a single column factor.
  TnxSqlFieldRef* Ref(const nxString& aName, const nxString& aTable = {}) {
    return Col(Term(Expr()), aName, aTable);
  }
  std::vector<Variant> Column(TnxSqlSimpleExpression* e) {
    std::vector<Variant> r;
    // Walks every row of t from the first, stopping when Next fails or Eof is reached, and
    // evaluates e once per row.
    for (bool ok = table->First(); ok && !table->Eof(); ok = table->Next()) {
      // RecordsRead changes before each evaluation, so every row counts as a new record read, as
      // in the truth helper below.
      ctx->RecordsRead++;
      Variant v;
      e->GetValue(ctx, v);
      r.push_back(v);
    }
    return r;
  }

  TnxSqlTableProxy* table = nullptr;
  TnxSqlBlock* block = nullptr;
  TRoot* root = nullptr;
  TTableRef* scope = nullptr;
  TnxSqlContext* ctx = nullptr;
};

std::string show(const std::vector<Variant>& aValues) {
  std::string s;
  // Joins values with commas and shows NULL or empty as "NULL", e.g. {20, null, -10} gives
  // "20,NULL,-10".
  for (const Variant& v : aValues) s += (s.empty() ? "" : ",") + (v.isNullOrEmpty() ? std::string("NULL") : u8(v.toString()));
  return s;
}

TEST_F(FieldRefTableTest, FunctionsColumnsLocalsAndExternals) {
  // Positions on row 1: id 1, price 10, stamp 7.
  table->First();
  // A column named like a built-in: unqualified calls the function, qualified reads the column.
  EXPECT_EQ(Ref(u"stamp")->GetValue(ctx).toInt64(), 42);
  EXPECT_EQ(Ref(u"stamp", u"t")->GetValue(ctx).toInt32(), 7);
  // A local and a column of one name: the column.
  TnxSqlParmDefInternal local(u"price");
  const TnxSqlLocalItem items[] = {{u"price", &local}};
  ctx->DefineLocals(items);
  ctx->SetValue(u"price", Variant(999), nullptr);
  TnxSqlFieldRef* price = Ref(u"price");
  EXPECT_EQ(price->GetValue(ctx).toInt32(), 10);
  EXPECT_TRUE(price->IsColumnRef());
  // A local alone.
  TnxSqlParmDefInternal other(u"only");
  const TnxSqlLocalItem items2[] = {{u"only", &other}};
  ctx->DefineLocals(items2);
  ctx->SetValue(u"only", Variant(5), nullptr);
  nxString name;
  TnxSqlFieldRef* only = Ref(u"only");
  EXPECT_EQ(only->GetValue(ctx).toInt32(), 5);
  EXPECT_TRUE(only->IsLocalVariable(ctx, name));
  // Unknown names, with the location text empty without a token.
  EXPECT_EQ(messageOf([&] { Ref(u"x")->GetType(ctx); }), "Error in statement: Unable to resolve the identifier \"x\"");
  EXPECT_EQ(messageOf([&] { Ref(u"x", u"t")->GetType(ctx); }),
            "Error in statement: Unable to resolve the identifier \"t\".\"x\"");
}

TEST_F(FieldRefTableTest, ArgumentsOnAColumnAndUnbind) {
  table->First();
  TnxSqlFieldRef* r = Ref(u"price", u"t");
  TnxSqlSimpleExpression* arg = Expr(r);
  Int(Term(arg), 1);
  r->AddArg(arg);
  // A column reference given an argument list is rejected; the message shows the call text,
  // price(1).
  EXPECT_EQ(messageOf([&] { r->GetType(ctx); }), "Arguments not allowed for field reference:  price(1)");

  TnxSqlFieldRef* p = Ref(u"price");
  EXPECT_EQ(p->GetType(ctx), nxtInt32);
  // After the alias change, qualified lookups for "t" fall to the base class and throw, while
  // unqualified ones still reach the table.
  scope->Alias = u"other";  // qualified names no longer reach t; unqualified still do
  TnxSqlFieldRef* q = Ref(u"price", u"t");
  EXPECT_THROW(q->GetType(ctx), EnxInternalSQLException);
  scope->Alias = u"t";
  // Restoring the alias and then calling Unbind lets the next GetType bind q again, and this time
  // it finds t.
  q->Unbind();
  EXPECT_EQ(q->GetType(ctx), nxtInt32);
}

TEST_F(FieldRefTableTest, FreeingTheTableDropsTheBinding) {
  TnxSqlFieldRef* r = Ref(u"price");
  table->First();
  // GetField binds the reference to the field of the table proxy now in scope.
  TnxSqlFieldProxy* first = r->GetField(ctx);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->OwnerTable(), table);
  // The proxy goes; a new one takes its place in scope.
  tables_.erase(std::find(tables_.begin(), tables_.end(), table));
  platform::TObject::free(table);
  table = Open(u"t");
  scope->Table = table;
  // After the old proxy is freed, GetField returns a field owned by the new proxy, and row 1 reads
  // 10 through it.
  TnxSqlFieldProxy* again = r->GetField(ctx);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->OwnerTable(), table);
  table->First();
  EXPECT_EQ(r->GetValue(ctx).toInt32(), 10);
}

// The stored-function checks of a call (argument types, select list) run on
// real stored functions in tests/sql/statements (nxsqlPSMRoutineTest).

TEST_F(FieldRefTableTest, ExpressionsOverRowsWithNulls) {
  // price * 2
  TnxSqlSimpleExpression* twice = Expr();
  {
    // A single term of two factors: price * 2. The expectations give 20, NULL and -10 for the
    // three rows, with type nxtInt64.
    TnxSqlTerm* t = Term(twice);
    Col(t, u"price");
    Int(t, 2);
  }
  // -price
  TnxSqlSimpleExpression* neg = Expr();
  // Unary minus on the column keeps type nxtInt32; row 3 gives -(-5) = 5.
  Col(Term(neg), u"price", u"", true);
  // price + :p, :p NULL
  TnxSqlSimpleExpression* plusParm = Expr();
  Col(Term(plusParm), u"price");
  {
    TnxSqlTerm* t = Term(plusParm, aoPlus);
    auto* p = platform::create<TnxSqlFacParm>(t);
    t->AddFactor(p);
  }
  // Parameter 0 is NULL, so price + :p is NULL on every row, including rows where price is set.
  block->SetParameter(0, Variant::null(), nxptInput, nullptr, nxtInt32);
  // name || 'x'
  TnxSqlSimpleExpression* concat = Expr();
  Col(Term(concat), u"name");
  // Concatenation with NULL NAME gives NULL on row 2, and 'a' || 'x' gives "ax" on row 1.
  Str(Term(concat, aoConcat), u"x");
  // twice(price)
  TnxSqlSimpleExpression* call = Expr();
  // No column is named twice, so this reference with one argument resolves to the built-in TWICE.
  // Its argument expression is built under the reference itself.
  TnxSqlFieldRef* f = Col(Term(call), u"twice");
  TnxSqlSimpleExpression* arg = Expr(f);
  Col(Term(arg), u"price");
  f->AddArg(arg);

  struct Case {
    const char* text;
    TnxSqlSimpleExpression* expr;
    TnxFieldType type;
    std::string values;
  };
  const std::vector<Case> cases{
      {"price * 2", twice, nxtInt64, "20,NULL,-10"},
      {"-price", neg, nxtInt32, "-10,NULL,5"},
      {"price + :p", plusParm, nxtInt64, "NULL,NULL,NULL"},
      {"name || 'x'", concat, nxtNullString, "ax,NULL,cccx"},
      {"twice(price)", call, nxtInt64, "20,NULL,-10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Values are computed before the type is asked for. Both checks run for each case, and
    // SCOPED_TRACE names the failing expression.
    EXPECT_EQ(show(Column(c.expr)), c.values);
    EXPECT_EQ(c.expr->GetType(ctx), c.type);
  }
}

// A comparison of an integer column with an integer value reads the column
// from the record buffer; every other shape takes the value chain. Both give
// the same truth, NULLs included, on whichever side the column stands.
TEST_F(FieldRefTableTest, IntegerColumnComparisonsReadTheRecord) {
  using Side = std::function<void(TnxSqlSimpleExpression*)>;
  // Each Side fills one operand of a comparison. Names are captured by value, so a builder can run
  // after this lambda returns.
  auto col = [&](const char16_t* aName, const char16_t* aTable = u"", bool aMinus = false) -> Side {
    return [=, this](TnxSqlSimpleExpression* e) { Col(Term(e), aName, aTable, aMinus); };
  };
  auto lit = [&](std::int64_t v) -> Side { return [=, this](TnxSqlSimpleExpression* e) { Int(Term(e), v); }; };
  // Builds a term holding the parameter factor directly, without the Term helper, so its add op
  // stays the default.
  const Side parm = [](TnxSqlSimpleExpression* e) {
    TnxSqlTerm* t = platform::create<TnxSqlTerm>(e);
    e->AddTerm(t);
    t->AddFactor(platform::create<TnxSqlFacParm>(t));
  };
  // Two terms make price + 0, which is no longer a bare column, so the comparison must take the
  // value chain.
  const Side pricePlusZero = [&](TnxSqlSimpleExpression* e) {
    Col(Term(e), u"price");
    Int(Term(e, aoPlus), 0);
  };
  const Side nameCol = col(u"name");
  const Side textA = [&](TnxSqlSimpleExpression* e) { Str(Term(e), u"a"); };
  auto cmp = [&](TnxSqlRelOp aOp, const Side& aLeft, const Side& aRight) {
    // The comparison sits under scope, so its operands bind columns through TTableRef, and it is
    // recorded in Kids for freeing.
    auto* c = platform::create<TnxSqlCPSimple>(scope);
    scope->Kids.push_back(c);
    TnxSqlSimpleExpression* l = Expr(c);
    TnxSqlSimpleExpression* r = Expr(c);
    aLeft(l);
    aRight(r);
    c->SetSimpleExp1(l);
    c->SetSimpleExp2(r);
    c->SetRelOp(aOp);
    return c;
  };
  auto truth = [&](TnxSqlCPSimple* c) {
    std::string s;
    for (bool ok = table->First(); ok; ok = table->Next()) {
      ctx->RecordsRead++;
      Variant v;
      c->GetValue(ctx, v);
      // Gives one character per row: T or F for the truth value, and ? for NULL.
      s += v.isNullOrEmpty() ? "?" : v.toBoolean() ? "T" : "F";
    }
    return s;
  };
  // Rows: id 1, 2, 3; price 10, NULL, -5; stamp 7 (unqualified "stamp" is the built-in 42).
  struct Case {
    const char* text;
    TnxSqlCPSimple* node;
    const char* rows;
    bool direct;
  };
  // The direct field holds the expected ReadsIntColumn after evaluation. For example, id = price
  // gives 1=10 F, NULL ?, 3=-5 F, so "F?F", and is expected not to read directly.
  const std::vector<Case> cases{
      {"price = 10", cmp(roEQ, col(u"price"), lit(10)), "T?F", true},
      {"10 = price", cmp(roEQ, lit(10), col(u"price")), "T?F", true},
      {"price <> 10", cmp(roNE, col(u"price"), lit(10)), "F?T", true},
      {"price < 0", cmp(roL, col(u"price"), lit(0)), "F?T", true},
      {"price <= -5", cmp(roLE, col(u"price"), lit(-5)), "F?T", true},
      {"price > -5", cmp(roG, col(u"price"), lit(-5)), "T?F", true},
      {"0 >= price", cmp(roGE, lit(0), col(u"price")), "F?T", true},
      {"id < price", cmp(roL, col(u"id"), col(u"price")), "T?F", true},
      {"price < :p (5000000000)", cmp(roL, col(u"price"), parm), "T?T", true},
      {"t.stamp = 7", cmp(roEQ, col(u"stamp", u"t"), lit(7)), "TTT", true},
      {"stamp = 42 (a function)", cmp(roEQ, col(u"stamp"), lit(42)), "TTT", false},
      {"-price < 0", cmp(roL, col(u"price", u"", true), lit(0)), "T?F", false},
      {"price + 0 = 10", cmp(roEQ, pricePlusZero, lit(10)), "T?F", false},
      {"id = price (two columns)", cmp(roEQ, col(u"id"), col(u"price")), "F?F", false},
      {"name = 'a'", cmp(roEQ, nameCol, textA), "T?F", false},
  };
  // The parameter is set after the nodes are built but before any evaluation. 5000000000 lies
  // beyond the 32-bit range, so price < :p holds for both 10 and -5, giving "T?T".
  block->SetParameter(0, Variant(std::int64_t(5000000000)), nxptInput, nullptr, nxtInt64);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(truth(c.node), c.rows);
    // ReadsIntColumn is checked after truth has evaluated every row, because the direct read is
    // set up during evaluation.
    EXPECT_EQ(c.node->ReadsIntColumn(), c.direct);
  }

  // The read follows the record buffer; Unbind drops it and the next use makes it again.
  TnxSqlCPSimple* eq = cases[0].node;
  table->First();
  // Writes 11 into PRICE in the record buffer without posting. The direct comparison sees it, so
  // price = 10 is false.
  table->FieldNC(2)->SetValue(Variant(11), false, true);
  Variant v;
  ctx->RecordsRead++;
  eq->GetValue(ctx, v);
  EXPECT_FALSE(v.toBoolean());
  // Unbind clears the direct read. truth then calls First, which brings back row 1 with price 10,
  // giving "T?F", and the direct read is set up again.
  eq->Unbind();
  EXPECT_FALSE(eq->ReadsIntColumn());
  EXPECT_EQ(truth(eq), "T?F");
  EXPECT_TRUE(eq->ReadsIntColumn());

  // The table proxy goes and another takes its place in scope: the
  // comparison reads the new one, never the freed buffer.
  tables_.erase(std::find(tables_.begin(), tables_.end(), table));
  // The comparison's proxy is freed and replaced in scope. The same node still gives "T?F", now
  // from the new proxy.
  platform::TObject::free(table);
  table = Open(u"t");
  scope->Table = table;
  EXPECT_EQ(truth(eq), "T?F");
}

TEST_F(FieldRefTableTest, ScalarSubQueries) {
  // empty has one column and no rows. two has one row (X=1, Y unset) and two columns.
  Build(u"empty", nxtest::proxyDictionary({{u"X", nxtInt32}}));
  Build(u"two", nxtest::proxyDictionary({{u"X", nxtInt32}, {u"Y", nxtInt32}}));
  TnxSqlTableProxy* two = Open(u"two");
  two->Insert();
  two->FieldNC(0)->SetValue(Variant(1), false, true);
  ASSERT_EQ(two->Post(), 0);
  struct Case {
    const char* what;
    TnxSqlTableProxy* result;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"no rows", Open(u"empty"), "NULL"},
      {"two rows", table,
       "Scalar sub-query expected:\"SELECT x FROM t\". First two row values in sub-query result were: (1),(2)"},
      {"two columns", two, "Single-value query expected:\"SELECT x FROM t\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TnxSqlSimpleExpression* e = Expr();
    TnxSqlTerm* t = Term(e);
    auto* fac = platform::create<TnxSqlFacSub>(t);
    // The fake SELECT is built under the factor and hands it c.result as the sub-query result.
    auto* sel = platform::create<TFakeSelect>(fac);
    sel->Result = c.result;
    fac->SetSubQuery(sel);
    t->AddFactor(fac);
    EXPECT_EQ(u8(fac->GetTitle(false)), "SUB");
    // GetValue's own error passes through as the message. Otherwise the lambda throws "NULL" or
    // "not NULL", so every outcome compares as a string.
    EXPECT_EQ(messageOf([&] {
                Variant v;
                fac->GetValue(ctx, v);
                if (!v.isNull()) throw std::runtime_error("not NULL");
                throw std::runtime_error("NULL");
              }),
              c.outcome);
  }
}

}  // namespace factortabletest
