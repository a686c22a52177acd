// Assemblies end to end: CREATE and DROP ASSEMBLY from SQL text with a
// resolver class only the tests register ("TnxAssemblyResolver_TEST").
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "nxSqlHarness.h"
#include "nxsqlFunctionOrganizer.h"

namespace {

using sqlharness::SqlHarness;
using sqlharness::TSqlOutcome;

// A resolver whose LoadAllFunctions only counts its calls, so a test can see that CREATE ASSEMBLY
// loaded it.
class TnxAssemblyResolverTest : public TnxBaseSqlFunctionResolver {
  PL_CLASS_INFO_DECL()
 public:
  using TnxBaseSqlFunctionResolver::TnxBaseSqlFunctionResolver;
  void LoadAllFunctions(TnxSqlDatabaseProxy*) override { ++Loads; }
  // One counter shared by every instance and kept across tests, so tests compare it with the value
  // read at their start instead of with zero.
  static inline std::atomic<int> Loads{0};
};

}  // namespace

// Registers the class under the name "TnxAssemblyResolver_TEST", with a factory that makes an
// instance with no owner.
PL_CLASS_INFO_IMPL(TnxAssemblyResolverTest, TnxBaseSqlFunctionResolver, "TnxAssemblyResolver_TEST",
                   [] { return static_cast<platform::TObject*>(platform::create<TnxAssemblyResolverTest>(nullptr)); })

namespace {

// The first resolver under the process-wide hub named aName.
TnxBaseSqlFunctionResolver* hubResolver(const nxString& aName) {
  TnxBaseSqlFunctionResolver* found = nullptr;
  // Walks every resolver in the hub and keeps the first whose SqlName matches ignoring ASCII case;
  // when none matches, null is returned.
  nxGetServerWideResolverHub()->IterateResolvers(
      [&](TnxBaseSqlFunctionResolver* r, void*) {
        if (!found && platform::sameTextAscii(r->SqlName(), aName)) found = r;
      },
      nullptr);
  return found;
}

class AssemblyTest : public SqlHarness {
 protected:
  void SetUp() override {
    SqlHarness::SetUp();
    platform::registerClass(TnxAssemblyResolverTest::staticClassInfo());
    MakeTable(u"One", {{u"K", nxtInt32}}, {{platform::Variant(std::int32_t(-3))}});
  }
  void TearDown() override {
    // The assembly is dropped before the class is unregistered, so no resolver made from the class
    // is left in the hub afterwards.
    Run(u"DROP ASSEMBLY IF EXISTS Tools");
    platform::unregisterClass(TnxAssemblyResolverTest::staticClassInfo());
    SqlHarness::TearDown();
  }
  void Ok(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_EQ(out.Code, 0) << platform::toUtf8(nxString(aText)) << ": " << out.Message;
  }
  std::string Failure(std::u16string_view aText) {
    TSqlOutcome out = Run(aText);
    EXPECT_NE(out.Code, 0) << platform::toUtf8(nxString(aText));
    return out.Message;
  }
};

TEST_F(AssemblyTest, AnUnregisteredTypeIsNotSupported) {
  EXPECT_NE(Failure(u"CREATE NET ASSEMBLY Other FROM 'x.dll'").find("The ASSEMBLY type [NET] not supported."),
            std::string::npos);
  // The refused CREATE leaves no resolver named Other.
  EXPECT_EQ(hubResolver(u"Other"), nullptr);
}

TEST_F(AssemblyTest, CreateNamesLoadsAndDropFreesTheResolver) {
  const int loads = TnxAssemblyResolverTest::Loads;
  // The grammar knows the type words SCRIPT and NET only: SQL reaches the
  // test class through its SCRIPT alias.
  platform::registerClassAlias(TnxAssemblyResolverTest::staticClassInfo(), "TnxAssemblyResolver_SCRIPT");
  Ok(u"CREATE SCRIPT ASSEMBLY Tools FROM 'c:\\x'");
  TnxBaseSqlFunctionResolver* r = hubResolver(u"Tools");
  ASSERT_NE(r, nullptr);
  // The C++ literal holds one backslash, so the FROM text 'c:\x' is stored unchanged.
  EXPECT_EQ(r->StorageInfo(), u"c:\\x");
  // Exactly one load per CREATE.
  EXPECT_EQ(TnxAssemblyResolverTest::Loads, loads + 1);
  // A name in any case is taken, before the type is looked at.
  EXPECT_NE(Failure(u"CREATE NET ASSEMBLY TOOLS FROM 'y'").find("An ASSEMBLY with this name [TOOLS] is already loaded."),
            std::string::npos);
  // The drop finds Tools by a lower-case name.
  Ok(u"DROP ASSEMBLY tools");
  EXPECT_EQ(hubResolver(u"Tools"), nullptr);
  EXPECT_NE(Failure(u"DROP ASSEMBLY Tools").find("An ASSEMBLY with this name [Tools] is not loaded."),
            std::string::npos);
  // With IF EXISTS, a missing assembly is no error.
  Ok(u"DROP ASSEMBLY IF EXISTS Tools");
}

TEST_F(AssemblyTest, TheBuiltInResolversAreNoAssemblies) {
  TnxBaseSqlFunctionResolver* internal = nxGetServerWideResolverHub()->InternalFunctions();
  ASSERT_NE(internal, nullptr);
  const nxString name = internal->SqlName();
  ASSERT_FALSE(name.empty());
  EXPECT_NE(Failure(u"DROP ASSEMBLY \"" + name + u"\"").find("is not loaded."), std::string::npos);
  // The built-in functions still work after the refused drop: ABS(-3) gives "3".
  TSqlOutcome out = Run(u"SELECT ABS(K) FROM One");
  EXPECT_EQ(out.Code, 0) << out.Message;
  EXPECT_EQ(out.Rows, std::vector<std::string>{"3"});
}

}  // namespace
