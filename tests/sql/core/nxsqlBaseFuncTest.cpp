// The bases of schema statements and functions: the ATOMIC refusal, the
// context boundary, the shared built-in function objects and their refused
// tree operations, release, per-call result sizes and the name accessors.
#include <gtest/gtest.h>

#include <functional>

#include "CocoaBaseW.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseStream.h"
#include "nxsqlTestNodes.h"

namespace functest {

// A schema statement whose DDL answer the test chooses.
class TTestDDL : public TnxSqlDDLRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlDDLRootNode::TnxSqlDDLRootNode;
  // These overrides do nothing, so only Execute and the DDL flag affect the tests.
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return u"DDL"; }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  void Bind(bool, TnxSqlContext*) override {}
  // Execute does nothing but the ATOMIC check, which depends only on where the node sits in the
  // statement tree, since it is given a null context.
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override {
    CheckNotInAtomicBlock();
    return 0;
  }
  bool IsDDLStatement() const override { return DDL; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
  // Set per case to show that the refusal applies only when the statement reports itself as DDL.
  bool DDL = true;
};

// A built-in whose result size grows with its argument count.
class TTestSizedBuiltin : public TnxSqlBuiltinFunc {
  PL_CLASS_INFO_DECL()
 public:
  // Declares two arguments so ArgCount can be checked against this value.
  TTestSizedBuiltin() : TnxSqlBuiltinFunc(nullptr) { FArgCount = 2; }
  // The result is the declared return size plus ten per argument: with a declared size of 5, three
  // arguments give 35 and one gives 15.
  std::int32_t CalcReturnSize(std::span<TnxSqlNode* const> Args, TnxSqlContext*) override {
    return GetReturnSize() + 10 * std::int32_t(Args.size());
  }
  platform::Variant GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) override {
    return platform::Variant(std::int32_t(1));
  }
};

// A stored-function stand-in that reports its destruction.
class TTestStoredFunc : public TnxSqlAbstractFunc {
  PL_CLASS_INFO_DECL()
 public:
  // The flag must outlive the object, because the destructor writes true through it; that is how a
  // test sees Release free it.
  explicit TTestStoredFunc(bool* aDestroyed) : TnxSqlAbstractFunc(nullptr), Destroyed(aDestroyed) {}
  ~TTestStoredFunc() override { *Destroyed = true; }
  std::int32_t GetArgCount() override { return 0; }
  bool IsDeterministic() override { return false; }
  platform::Variant GetValue(InxTypedVariantList*, platform::TObject*, TnxSqlContext*) override { return {}; }
  void Assign(const TnxSqlNode&) override {}
  TnxSqlNode* Clone(TnxSqlNode*) const override { return nullptr; }
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return {}; }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  void Bind(bool, TnxSqlContext*) override {}
  TnxResult Execute(TnxSqlContext*, bool&, TnxAbstractCursor*&, std::int32_t&, std::int32_t&) override { return 0; }
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}
  bool* Destroyed;
};

NX_SQL_NODE_CLASS_IMPL(TTestDDL, TnxSqlDDLRootNode)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TTestSizedBuiltin, TnxSqlBuiltinFunc)
NX_SQL_ABSTRACT_NODE_CLASS_IMPL(TTestStoredFunc, TnxSqlAbstractFunc)

nxString runDDL(TTestDDL* aStatement) {
  return sqltest::sqlError([&] {
    bool live = false;
    TnxAbstractCursor* cursor = nullptr;
    std::int32_t read = 0, affected = 0;
    aStatement->Execute(nullptr, live, cursor, read, affected);
  });
}

// Each case builds a script block and a chain of nested statement blocks, then puts the statement
// at the bottom. It is refused when the script or any block above it is atomic, at any depth, and
// never when it is not DDL.
TEST(SqlDDLRootNode, RefusedInsideAnyAtomicBlockAbove) {
  struct Case {
    const char* shape;
    bool scriptAtomic;
    std::vector<bool> blocks;  // nested statement blocks, outermost first: atomic or not
    bool ddl;
    bool refused;
  };
  const std::vector<Case> cases{
      {"script", false, {}, true, false},
      {"BEGIN END", false, {false}, true, false},
      {"BEGIN ATOMIC END", false, {true}, true, true},
      {"ATOMIC then plain", false, {true, false}, true, true},
      {"plain then ATOMIC", false, {false, true}, true, true},
      {"atomic script", true, {}, true, true},
      {"not DDL in ATOMIC", false, {true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    TnxOwned<TnxSqlBlock> script(platform::create<TnxSqlBlock>(nullptr));
    script->SetAtomic(c.scriptAtomic);
    // parent moves down as each block is added, so the DDL node lands under the innermost block.
    TnxSqlStatementBlock* parent = script.get();
    for (bool atomic : c.blocks) {
      auto* block = platform::create<TnxSqlStatementBlock>(parent);
      block->SetAtomic(atomic);
      parent->AddStatement(block);
      parent = block;
    }
    auto* ddl = platform::create<TTestDDL>(parent);
    ddl->DDL = c.ddl;
    parent->AddStatement(ddl);
    EXPECT_EQ(runDDL(ddl), c.refused ? u"DDL statements not allowed in ATOMIC blocks" : u"<no exception>");
  }
}

// A function node is a boundary for context lookups and has no context parent, while an ordinary
// DDL statement's context parent is the block that holds it.
TEST(SqlDDLRootNode, CreateEndsNameResolution) {
  TnxOwned<TnxSqlBlock> script(platform::create<TnxSqlBlock>(nullptr));
  bool destroyed = false;
  auto* create = platform::create<TTestStoredFunc>(&destroyed);  // a TnxSqlCREATE
  EXPECT_TRUE(create->IsContextBoundary());
  EXPECT_EQ(create->ContextParent(), nullptr);
  auto* ddl = platform::create<TTestDDL>(script.get());
  script->AddStatement(ddl);
  EXPECT_EQ(ddl->ContextParent(), script.get());  // other statements do not end it
  TnxSqlAbstractFunc::Release(create);
}

// Every tree operation on a built-in raises the same not-implemented SQL error; running them from
// a named list makes a failing case report which operation it was.
TEST(SqlBuiltinFunc, TreeOperationsRaiseNotImplemented) {
  TnxOwned<TTestSizedBuiltin> f(platform::create<TTestSizedBuiltin>());
  // The writer and reader share one empty stream, and its size still being 0 at the end shows
  // SaveToStream raised before writing anything.
  TnxMemoryStream stream;
  TnxSqlPSMWriter writer(stream);
  TnxSqlPSMReader reader(stream);
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  const std::vector<std::pair<const char*, std::function<void()>>> operations{
      {"Assign", [&] { f->Assign(*f); }},
      {"Bind", [&] { f->Bind(false, nullptr); }},
      {"Clone", [&] { f->Clone(nullptr); }},
      {"Equals", [&] { f->Equals(f.get()); }},
      {"Execute", [&] { f->Execute(nullptr, live, cursor, read, affected); }},
      {"LoadFromStream", [&] { f->LoadFromStream(reader); }},
      {"SaveToStream", [&] { f->SaveToStream(writer); }},
      {"Simplify", [&] { f->Simplify(nullptr); }},
      {"ToString", [&] { f->ToString(); }},
      {"Traverse", [&] { f->Traverse([](TnxSqlNode*, platform::TObject*) {}, nullptr, true); }},
  };
  for (const auto& [name, call] : operations)
    EXPECT_EQ(sqltest::sqlError(call), u"Error in statement: Method not implemented:") << name;
  // The questions a tree asks of any node still answer.
  EXPECT_FALSE(f->RefersTo(u"t"));
  EXPECT_FALSE(f->RefersTo2(u"t", u"c"));
  f->Unbind();
  // TTestSizedBuiltin does not override IsDeterministic, so true here is the base class's answer.
  EXPECT_TRUE(f->IsDeterministic());
  EXPECT_EQ(f->ArgCount(), 2);
  EXPECT_EQ(stream.Size(), 0);
}

// Releasing a built-in twice leaves it usable, because built-ins are shared and Release does not
// free them; one Release destroys a stored function, and a null argument is ignored.
TEST(SqlAbstractFunc, ReleaseFreesStoredFunctionsOnlyAndNilIsLeftAlone) {
  TnxOwned<TTestSizedBuiltin> builtin(platform::create<TTestSizedBuiltin>());
  TnxSqlAbstractFunc::Release(builtin.get());
  TnxSqlAbstractFunc::Release(builtin.get());
  EXPECT_EQ(builtin->ArgCount(), 2);  // still alive: shared
  bool destroyed = false;
  TnxSqlAbstractFunc::Release(platform::create<TTestStoredFunc>(&destroyed));
  EXPECT_TRUE(destroyed);
  TnxSqlAbstractFunc::Release(nullptr);
}

TEST(SqlAbstractFunc, ReturnSizeOfACallGoesToTheCaller) {
  TnxOwned<TTestSizedBuiltin> f(platform::create<TTestSizedBuiltin>());
  // Size 5 is what CalcReturnSize starts from; the other arguments are the code page, collation,
  // locale and character set read back below.
  f->SetReturnType(nxtWideString, 0, 5, u"UTF16", 1200, u"BINARY", 1033);
  std::vector<TnxSqlNode*> one(1), three(3);
  // Two statements asking in turn do not see each other's size.
  EXPECT_EQ(f->CalcReturnSize(three, nullptr), 35);
  // The per-call sizes are returned, not stored, so ReturnSize still reads the declared 5
  // afterwards.
  EXPECT_EQ(f->CalcReturnSize(one, nullptr), 15);
  EXPECT_EQ(f->ReturnSize(), 5);
  EXPECT_EQ(f->ReturnType2(), nxtWideString);
  EXPECT_EQ(f->ReturnCodePage(), 1200);
  EXPECT_EQ(f->ReturnCollationName(), u"BINARY");
  EXPECT_EQ(f->ReturnLocale(), 1033);
  EXPECT_EQ(f->ReturnCharacterSet(), u"UTF16");
  // The base answers the declared size.
  bool destroyed = false;
  // TTestStoredFunc does not override CalcReturnSize, so the base returns the declared size 4
  // whatever the argument count.
  TnxSqlAbstractFunc* stored = platform::create<TTestStoredFunc>(&destroyed);
  stored->SetReturnType(nxtInt32, 0, 4, u"", 0, u"", 0);
  EXPECT_EQ(stored->CalcReturnSize(three, nullptr), 4);
  TnxSqlAbstractFunc::Release(stored);
}

TEST(SqlAbstractFunc, NamesComeFromTheTokenUntilChanged) {
  const std::u16string source = u"MYFUNC 'A description'";
  TnxOwned<TTokenList> tokens(nxCreateOwned<TTokenList>(platform::UnicodeStringView(source)));
  // The first token covers MYFUNC; the second covers the quoted text, and DescriptionStr returns
  // it without the quotes.
  tokens->AddToken(source.data(), source.data() + 6, 1, 1, 1, 7, 0);
  tokens->AddToken(source.data() + 7, source.data() + source.size(), 1, 8, 8, std::int32_t(source.size()) + 1, 0);
  TnxOwned<TTestSizedBuiltin> f(platform::create<TTestSizedBuiltin>());
  f->SetFuncName(tokens->TokenPtr(0));
  f->SetDescription(tokens->TokenPtr(1));
  EXPECT_EQ(f->FuncNameStr(), u"MYFUNC");
  EXPECT_EQ(f->DescriptionStr(), u"A description");
  // Setting the same text keeps the token pointer, while new text drops the token, so FuncName
  // answers null and the string is kept by itself.
  f->SetFuncNameStr(u"MYFUNC");  // the same text keeps the token
  EXPECT_EQ(f->FuncName(), tokens->TokenPtr(0));
  f->SetFuncNameStr(u"other");
  EXPECT_EQ(f->FuncName(), nullptr);
  EXPECT_EQ(f->FuncNameStr(), u"other");
  f->SetDescriptionStr(u"new");
  EXPECT_EQ(f->Description(), nullptr);
  EXPECT_EQ(f->DescriptionStr(), u"new");
}

}  // namespace functest
