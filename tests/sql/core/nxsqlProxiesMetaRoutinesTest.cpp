// The routine metatables over routines stored in a database's routine
// dictionary on the real server engine (fake CREATE nodes, see
// nxsqlRoutineTestNodes.h).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLLibrary.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlFunctions.h"
#include "nxsqlProxies.h"
#include "nxsqlProxiesMetaPending.h"
#include "nxsqlRoutineTestNodes.h"
#include "nxsqlTestServer.h"

namespace {

using namespace routinetest;
using RoutineRows = std::vector<std::vector<std::string>>;

class MetaRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library, routine nodes, conditional expressions and functions are set up in this order,
    // and TearDown undoes them in reverse.
    nxSQLLibraryInitialize();
    registerRoutineNodes();
    nxsqlCondExpInitialize();
    nxsqlFunctionsInitialize();
    server_ = std::make_unique<sqlserver::SqlServer>();
    proxy_ = nxAcquireDatabaseProxy(server_->Db(), 0, dmPersistant);
    // Every test stores routines through this dictionary, so it has to exist before anything else
    // runs.
    ASSERT_NE(proxy_->PsmDictionary(), nullptr);
    // The metatables start only after the database proxy exists; TearDown shuts them down only
    // after the server is reset.
    nxSqlMetaTablesStartup();
    // owner_ is passed as the owner of every metatable opened through Meta.
    owner_ = platform::create<sqltest::TnxTestExprRoot>(nullptr);
  }
  void TearDown() override {
    // The metatables are freed first, while their owner, proxy and server still exist.
    FreeTables();
    platform::TObject::free(owner_);
    nxReleaseDatabaseProxy(proxy_);
    server_.reset();
    nxSqlMetaTablesShutdown();
    nxsqlFunctionsFinalize();
    nxsqlCondExpFinalize();
    unregisterRoutineNodes();
    nxSQLLibraryFinalize();
  }
  void FreeTables() {
    // Tables are freed in the reverse of the order in which they were opened.
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) platform::TObject::free(*it);
    tables_.clear();
  }
  TnxSqlPSMDictionary& Dict() { return *proxy_->PsmDictionary(); }

  // Streams aNode into the stream aBegin gave and stores it through aEnd.
  template <class Begin, class End>
  void Store(TnxSqlNode& aNode, Begin aBegin, End aEnd) {
    // The dictionary lock is held over the whole Begin, write and End sequence.
    TnxSqlPSMLock lock(Dict());
    TnxMemoryStream* stream = aBegin();
    {
      // The writer lives in its own scope so it is gone before aEnd takes the stream.
      TnxSqlPSMWriter writer(*stream);
      writer.WriteNode(&aNode);
    }
    aEnd(stream);
  }
  void StoreProc(TnxSqlCREATEPROC& aProc, const nxString& aDescription = u"") {
    Store(aProc, [&] { return Dict().ProcedureAddBegin(aProc.Name, false); },
          [&](TnxMemoryStream* s) { Dict().ProcedureAddEnd(aProc.Name, aDescription, u"src " + aProc.Name, s, false); });
  }
  void StoreFunc(TnxSqlCREATEFUNC& aFunc) {
    Store(aFunc, [&] { return Dict().FunctionAddBegin(aFunc.Name, false); },
          [&](TnxMemoryStream* s) { Dict().FunctionAddEnd(aFunc.Name, u"about " + aFunc.Name, u"src", s, false); });
  }
  void StoreTrigger(TnxSqlCREATETRIGGER& aTrigger, const nxString& aTarget) {
    Store(aTrigger, [&] { return Dict().TriggerAddBegin(aTrigger.Name, false); },
          [&](TnxMemoryStream* s) {
            // "fires" is stored as the trigger's description and "trigger src" as its source;
            // aTarget is the table it is attached to.
            Dict().TriggerAddEnd(aTrigger.Name, aTarget, u"fires", u"trigger src", s, false);
          });
  }
  void StoreView(const nxString& aName) {
    // The view node carries only its name; the description and query text are given to ViewAddEnd.
    TnxOwned<TnxSqlCREATEVIEW> view(platform::create<TnxSqlCREATEVIEW>(nullptr));
    view->Name = aName;
    Store(*view, [&] { return Dict().ViewAddBegin(aName); },
          [&](TnxMemoryStream* s) { Dict().ViewAddEnd(aName, u"a view", u"SELECT 1", s); });
  }

  TnxSqlDicTable* Meta(const nxString& aName) {
    // The metatable is opened read-only by name, and only a non-null result is kept for
    // FreeTables.
    TnxSqlTableProxy* table = proxy_->TableByName(owner_, u"", aName, u"", somReadOnly, false, u"");
    if (table) tables_.push_back(table);
    // objectAs gives nullptr when the table is not a TnxSqlDicTable, and the EXPECT then reports
    // which name failed.
    auto* meta = platform::objectAs<TnxSqlDicTable>(table);
    EXPECT_NE(meta, nullptr) << platform::toUtf8(aName);
    return meta;
  }
  static std::string Text(const platform::Variant& aValue) {
    // Null values become "NULL" so they can be told apart from empty strings such as a blank
    // alias.
    return aValue.isNull() ? std::string("NULL") : platform::toUtf8(aValue.toString());
  }
  static std::vector<std::string> Current(TnxSqlTableProxy* aTable) {
    std::vector<std::string> row;
    for (std::int32_t i = 0; i < aTable->FieldCount(); ++i) row.push_back(Text(aTable->FieldNC(i)->GetValue()));
    return row;
  }
  static RoutineRows Rows(TnxSqlTableProxy* aTable) {
    RoutineRows rows;
    // The do-while reads the first record only when First succeeds, then one more per successful
    // Next.
    if (aTable->First()) do
        rows.push_back(Current(aTable));
      while (aTable->Next());
    return rows;
  }

  std::unique_ptr<sqlserver::SqlServer> server_;
  TnxSqlDatabaseProxy* proxy_ = nullptr;
  sqltest::TnxTestExprRoot* owner_ = nullptr;
  std::vector<TnxSqlTableProxy*> tables_;
};

TEST_F(MetaRoutinesTest, ADatabaseWithoutRoutinesGivesEmptyRoutineMetatables) {
  // With nothing stored in the dictionary, each of these six metatables has no rows.
  for (const char16_t* name : {u"#FUNCTIONS", u"#PROCEDURES", u"#VIEWS", u"#TRIGGERS", u"#PROCEDURE_ARGUMENTS",
                               u"#FUNCTION_ARGUMENTS"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    EXPECT_TRUE(Rows(Meta(name)).empty());
  }
}

TEST_F(MetaRoutinesTest, ProcedureArgumentsSkipProceduresWithoutParameters) {
  TnxOwned<TnxSqlCREATEPROC> bare(platform::create<TnxSqlCREATEPROC>(nullptr));
  bare->Name = u"a_bare";
  StoreProc(*bare, u"no parameters");
  TnxOwned<TnxSqlCREATEPROC> full(platform::create<TnxSqlCREATEPROC>(nullptr));
  full->Name = u"b_full";
  full->AddParm({u"pIn", nxtInt32, 4, 0, pmIn});
  full->AddParm({u"pOut", nxtWideString, 30, 0, pmOut});
  full->AddParm({u"pBoth", nxtNullString, 10, 1, pmInOut});
  StoreProc(*full);

  // The first column of a procedure row is its position, followed by name, description and source.
  const RoutineRows procs = Rows(Meta(u"#PROCEDURES"));
  ASSERT_EQ(procs.size(), 2u);
  EXPECT_EQ(procs[0], (std::vector<std::string>{"0", "a_bare", "no parameters", "src a_bare"}));

  // The bare procedure has no argument rows; b_full, at position 1, gives one row per parameter
  // with its position, name, type name, mode, size and decimals.
  const RoutineRows args = Rows(Meta(u"#PROCEDURE_ARGUMENTS"));
  const std::string varChar = platform::toUtf8(nxSqlRoutineTypeName(nxtWideString, 0));
  const std::string fixedChar = platform::toUtf8(nxSqlRoutineTypeName(nxtNullString, 1));
  EXPECT_EQ(args, (RoutineRows{{"1", "b_full", "0", "pIn", platform::toUtf8(nxSqlRoutineTypeName(nxtInt32, 0)), "IN",
                                "4", "0"},
                               {"1", "b_full", "1", "pOut", varChar, "OUT", "30", "0"},
                               {"1", "b_full", "2", "pBoth", fixedChar, "INOUT", "10", "1"}}));
  // The final argument of nxSqlRoutineTypeName changes the text: nxtWideString with 0 and
  // nxtNullString with 1 must not match.
  EXPECT_NE(varChar, fixedChar);
}

TEST_F(MetaRoutinesTest, FunctionArgumentsStartWithTheResultRow) {
  struct Case {
    const char16_t* name;
    TnxSqlReturnTypeType kind;
    TnxFieldType type;
    std::int32_t size;
    bool table;
    std::string typeText;
  };
  // The kind of result decides the type text: an explicit string shows its SQL type, while table
  // results, cursors, argument-based and promoted kinds show a placeholder.
  const Case cases[] = {
      {u"f_text", rttExplicit, nxtNullString, 20, false, "CHARACTER VARYING"},
      {u"g_table", rttExplicit, nxtInt32, 0, true, "<TABLE>"},
      {u"h_first", rttAsArg1x, nxtInt32, 0, false, "<as first argument>"},
      {u"i_second", rttAsArg2x, nxtInt32, 0, false, "<as second argument>"},
      {u"j_cursor", rttCursor, nxtInt32, 0, false, "<TABLE>"},
      {u"k_promoted", rttPromotedFloat, nxtInt32, 0, false, "<Unknown>"},
  };
  for (const Case& c : cases) {
    TnxOwned<TnxSqlCREATEFUNC> func(platform::create<TnxSqlCREATEFUNC>(nullptr));
    func->Name = c.name;
    func->SetResult(c.kind, c.type, c.size, 0);
    func->TableResult = c.table;
    // Only h_first gets a parameter, so it is the only function with an argument row besides its
    // result row.
    if (c.kind == rttAsArg1x) func->AddParm({u"x", nxtDouble, 8, 0, pmIn});
    StoreFunc(*func);
  }
  const RoutineRows rows = Rows(Meta(u"#FUNCTION_ARGUMENTS"));
  // Six RESULT rows plus h_first's single parameter row make seven.
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  std::size_t r = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i, ++r) {
    const Case& c = cases[i];
    SCOPED_TRACE(platform::toUtf8(c.name));
    // A result row has NULL for the argument position and name, then the type text, "RESULT", the
    // declared size and "0".
    EXPECT_EQ(rows[r], (std::vector<std::string>{std::to_string(i), platform::toUtf8(c.name), "NULL", "NULL",
                                                 c.typeText, "RESULT", std::to_string(c.size), "0"}));
    // h_first's parameter row comes straight after its result row, so r moves on one extra step.
    if (c.kind == rttAsArg1x) {
      ++r;
      EXPECT_EQ(rows[r], (std::vector<std::string>{std::to_string(i), platform::toUtf8(c.name), "0", "x",
                                                   platform::toUtf8(nxSqlRoutineTypeName(nxtDouble, 0)), "IN", "8",
                                                   "0"}));
    }
  }
  const RoutineRows functions = Rows(Meta(u"#FUNCTIONS"));
  // #FUNCTIONS has one row per stored function and no argument rows.
  ASSERT_EQ(functions.size(), std::size(cases));
  EXPECT_EQ(functions[0], (std::vector<std::string>{"0", "f_text", "about f_text", "src"}));
}

TEST_F(MetaRoutinesTest, TriggersShowTheirStoredDetails) {
  TnxOwned<TnxSqlCREATETRIGGER> trigger(platform::create<TnxSqlCREATETRIGGER>(nullptr));
  trigger->Name = u"audit";
  trigger->Timing = ttAfter;
  // Events is a bit mask, one bit per event; insert and delete come out as "INSERT DELETE " with a
  // trailing space.
  trigger->Events = (1 << tiInsert) | (1 << tiDelete);
  // The surrounding spaces, tab and line break are stripped, leaving "NEW.score > 10" in the row.
  trigger->SetCond(u" \t NEW.score > 10 \r\n");
  trigger->NewAlias = u"N";
  trigger->OldAlias = u"O";
  StoreTrigger(*trigger, u"answers");
  TnxOwned<TnxSqlCREATETRIGGER> plain(platform::create<TnxSqlCREATETRIGGER>(nullptr));
  plain->Name = u"touch";
  plain->Events = 1 << tiUpdate;
  // The update-of list is stored with its outer spaces trimmed, giving "score, level".
  plain->SetUpdateOf(u" score, level ");
  StoreTrigger(*plain, u"answers");

  const RoutineRows rows = Rows(Meta(u"#TRIGGERS"));
  ASSERT_EQ(rows.size(), 2u);
  // This opens #TRIGGERS a second time only to read the alias; that table is also freed in
  // TearDown.
  const std::string alias = platform::toUtf8(Meta(u"#TRIGGERS")->DatabaseAlias());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "audit", "answers", "fires", alias, "trigger src",
                                               "NEW.score > 10", "NULL", "AFTER", "INSERT DELETE ", "N", "O",
                                               "ROW"}));
  // touch sets no timing, condition or aliases, so it shows BEFORE, a NULL condition and empty
  // aliases.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "touch", "answers", "fires", alias, "trigger src", "NULL",
                                               "score, level", "BEFORE", "UPDATE ", "", "", "ROW"}));
}

TEST_F(MetaRoutinesTest, ARoutineDroppedAfterFirstHasAnEmptyDescriptionAndNullSource) {
  StoreView(u"v_one");
  StoreView(u"v_two");
  TnxSqlDicTable* views = Meta(u"#VIEWS");
  ASSERT_TRUE(views->First());
  EXPECT_EQ(Current(views), (std::vector<std::string>{"0", "v_one", "a view", "SELECT 1",
                                                      platform::toUtf8(views->DatabaseAlias())}));
  {
    // The drop is made under the dictionary lock while the #VIEWS cursor still stands on v_one.
    TnxSqlPSMLock lock(Dict());
    Dict().ViewDrop(u"v_two");
  }
  // The open cursor still reaches v_two after the drop, but the row then has an empty description
  // and a NULL source.
  ASSERT_TRUE(views->Next());
  const std::vector<std::string> dropped = Current(views);
  EXPECT_EQ(dropped[1], "v_two");
  EXPECT_EQ(dropped[2], "");
  EXPECT_EQ(dropped[3], "NULL");
  EXPECT_FALSE(views->Next());
}

TEST_F(MetaRoutinesTest, AssembliesListEachLibraryOnceWithItsFunctions) {
  const RoutineRows assemblies = Rows(Meta(u"#ASSEMBLIES"));
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& r : assemblies) {
    // Each library name may appear only once; a second row with the same name fails here.
    EXPECT_EQ(byName.count(r[1]), 0u) << r[1];
    byName[r[1]] = r;
  }
  ASSERT_TRUE(byName.count("InternalStorage"));
  ASSERT_TRUE(byName.count("StoredProcs"));
  EXPECT_EQ(byName["InternalStorage"][2], "Internal");
  // Column 4 for InternalStorage must read as the text of a false Variant.
  EXPECT_EQ(byName["InternalStorage"][4], Text(platform::Variant(false)));
  EXPECT_EQ(byName["StoredProcs"][2], "STORED PROCEDURES");

  // The built-in names, enabled as the enabled map says.
  TnxInternalSqlFunctionResolver* internal = nullptr;
  // The internal resolver is found by walking every resolver registered on the hub and keeping the
  // one of that type.
  nxGetServerWideResolverHub()->IterateResolvers(
      [&](TnxBaseSqlFunctionResolver* r, void*) {
        if (auto* i = platform::objectAs<TnxInternalSqlFunctionResolver>(r)) internal = i;
      },
      nullptr);
  ASSERT_NE(internal, nullptr);
  const std::span<const char16_t* const> builtins = nxSqlBuiltinFunctionNames();
  ASSERT_FALSE(builtins.empty());
  // The first built-in name is left out of the map, and every other name is listed with "=1".
  const nxString disabled = builtins[0];
  TnxOwned<platform::TStringList> map(platform::create<platform::TStringList>());
  for (const char16_t* name : builtins)
    if (disabled != name) map->add(nxString(name) + u"=1");
  internal->SetEnabledMap(*map);

  std::map<std::string, std::string> enabled;
  for (const auto& r : Rows(Meta(u"#ASSEMBLYFUNCTIONS")))
    if (r[1] == "InternalStorage") enabled[r[2]] = r[3];
  for (const char16_t* name : builtins) {
    const std::string n = platform::toUtf8(name);
    ASSERT_TRUE(enabled.count(n)) << n;
    // Every built-in must be listed, and it is shown enabled exactly when it is not the name left
    // out of the map.
    EXPECT_EQ(enabled[n], Text(platform::Variant(disabled != name))) << n;
  }
  // Every built-in name, the one left out included, is added with "=1" and the map is set again
  // before the test ends.
  for (const char16_t* name : builtins) map->add(nxString(name) + u"=1");
  internal->SetEnabledMap(*map);
}

}  // namespace
