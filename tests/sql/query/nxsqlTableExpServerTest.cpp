// FROM items against a real server engine: opening stored, nested, virtual
// and temporary tables by name, and registering FROM items in a SELECT
// (generated names of unnamed items, aliases used twice).
#include <gtest/gtest.h>

#include "nxsdDataDictionary.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTestSupport.h"
#include "nxsqlTableExp.h"

namespace {

// Fixture that gives each test a script block, a SELECT created under it and an empty FROM list
// attached to that SELECT, with both blocks on the test's database proxy.
class TableRefServerTest : public nxtest::ProxyTest {
 protected:
  // Table-expression support and the meta tables are started before any SQL object is made. The
  // FROM list is set on the SELECT, so the helpers' items belong to this query block.
  void SetUp() override {
    ProxyTest::SetUp();
    nxsqlTableExpInitialize();
    nxSqlMetaTablesStartup();
    script = nxCreateOwned<TnxSqlBlock>();
    script->SetDatabase(proxy_);
    select = nxCreateOwned<TnxSqlSELECT>(script.get());
    select->SetDatabase(proxy_);
    from = platform::create<TnxSqlTableRefList>(select.get());
    select->SetTableRefList(from);
  }
  // The SELECT goes before the script it was created under. Only then is table-expression support
  // finalized; the meta tables are shut down after the proxy base.
  void TearDown() override {
    select.reset();
    script.reset();
    nxsqlTableExpFinalize();
    ProxyTest::TearDown();
    nxSqlMetaTablesShutdown();
  }
  // Appends a FROM item naming a table, created with the FROM list as its owner argument; without
  // an alias an empty one is set.
  TnxSqlTableRef* Item(const nxString& aName, const nxString& aAlias = nxString()) {
    auto* r = platform::create<TnxSqlTableRef>(from);
    r->SetTablenameStr(aName);
    r->SetAliasStr(aAlias);
    from->Add(r);
    return r;
  }
  // Appends a FROM item that names function "f" instead of a table, giving an item with no table
  // name.
  TnxSqlTableRef* FunctionItem(const nxString& aAlias) {
    auto* r = platform::create<TnxSqlTableRef>(from);
    r->SetFuncNameStr(u"f");
    r->SetAliasStr(aAlias);
    from->Add(r);
    return r;
  }

  TnxOwned<TnxSqlBlock> script;
  TnxOwned<TnxSqlSELECT> select;
  // Set in SetUp and not cleared in TearDown.
  TnxSqlTableRefList* from = nullptr;
};

TEST_F(TableRefServerTest, GetTableOpensStoredNestedVirtualAndTemporaryTables) {
  // The answer records as the drill program keeps them: a nested table of qbnk.
  TnxServerDataDict* dict = nxtest::proxyDictionary({{u"id", nxtInt32}});
  // Adds a table qzrecord with a heap record descriptor on the "Variable" engine and a block heap,
  // so the first case can open it as "qbnk:qzrecord".
  auto* record = platform::objectAs<TnxHeapRecordDescriptor>(dict->TablesDescriptor()->AddTable(u"qzrecord")->AddRecordDescriptor(
      &TnxHeapRecordDescriptor::staticClassInfo()));
  record->SetRecordEngine(u"Variable");
  record->AddHeapDescriptor()->AddBlockHeapDescriptor();
  // The qbnk:qzrecord case expects this qid column to be found.
  dict->TablesDescriptor()->Tables(0)->FieldsDescriptor()->AddField(u"qid", u"", nxtInt32, 0, 0, false);
  Build(u"qbnk", dict);
  TnxOwned<TnxSqlFieldDefList> defs(platform::create<TnxSqlFieldDefList>());
  defs->AddField(u"a", u"", nxtInt32, 0, 0, 1, 1, false, dtNull, platform::Variant::null(), false, nullptr, false,
                 nullptr);
  // Creates the temporary table "#mytemp" with one INTEGER column a; the cases expect RefersToTemp
  // to be true for it but false for #META, though both names start with '#'.
  proxy_->CreateTable(nullptr, u"#mytemp", *defs, {}, nxbs4k, 4, 1, u"", u"", u"", u"", {}, 0, 0, u"", {}, {},
                      tsPersistent, false, false, false, false, false);
  struct Case {
    const char16_t* name;
    const char16_t* column;
    bool temp;
  };
  // A nested table, the #META virtual table (no column checked) and the temporary table, each
  // opened under alias x.
  const Case cases[] = {{u"qbnk:qzrecord", u"qid", false}, {u"#META", nullptr, false}, {u"#mytemp", u"a", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.name));
    TnxSqlTableRef* item = Item(c.name, u"x");
    TnxSqlTableProxy* t = item->GetTable(nullptr, item, somReadOnly);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(item->Table(), t);
    EXPECT_EQ(platform::toUtf8(t->Alias()), "x");
    if (c.column) {
      EXPECT_NE(t->FieldByName(c.column), nullptr);
    }
    EXPECT_EQ(item->RefersToTemp(), c.temp);
    // A second GetTable gives back the same proxy, as the item keeps its table until Unbind sets
    // Table() to null.
    EXPECT_EQ(item->GetTable(nullptr, item, somReadOnly), t);  // held until unbound
    item->Unbind();
    EXPECT_EQ(item->Table(), nullptr);
  }
  // An unknown name gives null rather than an exception.
  EXPECT_EQ(Item(u"nosuchtable")->GetTable(nullptr, select.get(), somReadOnly), nullptr);
}

TEST_F(TableRefServerTest, RegisteringNamesUnnamedItemsAndRefusesATakenAlias) {
  Build(u"t", nxtest::proxyDictionary({{u"a", nxtInt32}}));
  Item(u"t", u"a1")->AddTableReference(nullptr, select.get());
  // Three function items, none with a table name.
  for (const char16_t* alias : {u"r1", u"r2", u"r3"}) FunctionItem(alias)->AddTableReference(nullptr, select.get());
  TnxInternalTableRefList* list = select->TablesReferencedByOrder();
  ASSERT_EQ(list->Count(), 4);
  EXPECT_EQ(platform::toUtf8(list->GetItem(0)->Name), "t");
  // The first unnamed item gets "$$UNNAMED" with no suffix; later ones get a counter starting at
  // 2.
  EXPECT_EQ(platform::toUtf8(list->GetItem(1)->Name), "$$UNNAMED");
  EXPECT_EQ(platform::toUtf8(list->GetItem(2)->Name), "$$UNNAMED_2");
  EXPECT_EQ(platform::toUtf8(list->GetItem(3)->Name), "$$UNNAMED_3");
  // Alias lookup ignores case: "R2" finds r2 at index 2, after t at 0 and r1 at 1.
  EXPECT_EQ(select->TableAliasIndex(u"R2"), 2);
  try {
    // "A1" differs from "a1" only in case, so it counts as a taken alias; the message echoes the
    // alias as written.
    Item(u"t", u"A1")->AddTableReference(nullptr, select.get());
    ADD_FAILURE() << "an alias used twice is accepted";
  } catch (const EnxInternalSQLException& e) {
    EXPECT_EQ(platform::toUtf8(e.ErrorString()), "Error in statement: Ambiguous table reference:A1");
  }
}

// A column list renames the item's columns, in order, over its own copy of
// the rows; a view is refused by name until views are built.
TEST_F(TableRefServerTest, ColumnListRenamesAndAViewNeedsTheViewLoader) {
  Build(u"t", nxtest::proxyDictionary({{u"a", nxtInt32}, {u"b", nxtInt32}}));
  TnxSqlTableProxy* t = Open(u"t");
  t->Insert();
  t->FieldC(0)->SetValue(platform::Variant(1), false, false);
  t->FieldC(1)->SetValue(platform::Variant(2), false, false);
  ASSERT_EQ(t->Post(true), 0);
  Free(t);
  TnxSqlTableRef* item = Item(u"t", u"x");
  // Names p and q are applied by position: p takes column a's value 1, q takes b's value 2.
  auto* names = platform::create<TnxSqlNodeList>(item);
  for (const char16_t* name : {u"p", u"q"}) {
    auto* column = platform::create<TnxSqlInsertItem>(names);
    column->SetColumnNameStr(name);
    names->Add(column);
  }
  item->SetColumnList(names);
  // With a column list the item's table carries only the new names, so "a" is no longer found.
  TnxSqlTableProxy* renamed = item->GetTable(nullptr, select.get(), somReadOnly);
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(item->Table(), renamed);
  ASSERT_NE(renamed->FieldByName(u"q"), nullptr);
  EXPECT_EQ(renamed->FieldByName(u"a"), nullptr);
  ASSERT_TRUE(renamed->First());
  EXPECT_EQ(renamed->FieldByName(u"p")->GetValue().toInt32(), 1);
  EXPECT_EQ(renamed->FieldByName(u"q")->GetValue().toInt32(), 2);
  item->Unbind();

  // A database with its routine dictionary.
  TnxSqlDatabaseProxy* routines = nxAcquireDatabaseProxy(db_, 0, dmPersistant);
  struct Release {
    TnxSqlDatabaseProxy* proxy;
    ~Release() { nxReleaseDatabaseProxy(proxy); }
  } release{routines};
  // Both blocks now look names up through the proxy that has the routine dictionary.
  script->SetDatabase(routines);
  select->SetDatabase(routines);
  TnxSqlPSMDictionary* psm = routines->PsmDictionary();
  ASSERT_NE(psm, nullptr);
  {
    // The lock is held only while the view is added, with ViewAddBegin's result passed to
    // ViewAddEnd.
    TnxSqlPSMLock lock(*psm);
    psm->ViewAddEnd(u"v", u"", u"CREATE VIEW v AS SELECT a FROM t", psm->ViewAddBegin(u"v"));
  }
  // Views are read by the loader the view statements install; without it a
  // view name gives no table, as an unknown name does.
  EXPECT_EQ(Item(u"v")->GetTable(nullptr, select.get(), somReadOnly), nullptr);
  EXPECT_EQ(Item(u"nosuchtable")->GetTable(nullptr, select.get(), somReadOnly), nullptr);
  // The SELECT is unbound and both blocks go back to the fixture's proxy before the guard releases
  // routines.
  select->Unbind();
  script->SetDatabase(proxy_);
  select->SetDatabase(proxy_);
}

TEST_F(TableRefServerTest, SimplifyGivesAQueryWithoutFromTheOneRowTable) {
  // A SELECT with no FROM list of its own.
  auto bare = nxCreateOwned<TnxSqlSELECT>(script.get());
  TnxOwned<TnxSqlContext> ctx(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
  // Adding the item is no change of its own.
  EXPECT_FALSE(bare->Simplify(ctx.get()));
  ASSERT_EQ(bare->FromItemCount(), 1);
  nxString db, name;
  bare->FromItemNames(0, db, name);
  EXPECT_EQ(platform::toUtf8(name), "#dummy");
  EXPECT_FALSE(bare->Simplify(ctx.get()));
  EXPECT_EQ(bare->FromItemCount(), 1);
}

TEST_F(TableRefServerTest, CloseRequestUnbindsAnIdleQueryBlockOnly) {
  Build(u"t", nxtest::proxyDictionary({{u"id", nxtInt32}}));
  auto* list = platform::create<TnxSqlSelectionList>(select.get());
  list->AddSelectAll();
  select->SetSelectionList(list);
  Item(u"t");
  TnxOwned<TnxSqlContext> ctx(platform::create<TnxSqlContext>(proxy_, 0.0, nullptr));
  // Finds the cursor of the first referenced table and calls its close-request handler; the
  // ASSERTs inside leave only the lambda.
  const auto request = [&] {
    TnxSqlTableProxy* t = select->TablesReferencedByOrder()->GetItem(0)->Table();
    ASSERT_NE(t, nullptr);
    auto* cursor = platform::objectAs<TnxSqlAbstractCursor>(t->Cursor());
    ASSERT_NE(cursor, nullptr);
    TnxIntfPtr<InxRequestCloseHandler> handler = cursor->OnRequestClose();
    ASSERT_TRUE(handler);
    handler->RequestClose(cursor);
  };
  select->Bind(false, ctx.get());
  // Bound() above zero means bound; it reads -1 once the query block has let its tables go.
  ASSERT_GT(select->Bound(), 0);
  EXPECT_EQ(select->ResultColumnCount(), 1);
  // In use: the request is ignored.
  select->snBeginUse();
  request();
  select->snEndUse();
  EXPECT_GT(select->Bound(), 0);
  // Idle: the query block lets its tables go and binds again on use.
  request();
  EXPECT_EQ(select->Bound(), -1);
  EXPECT_EQ(select->TablesReferencedByOrder()->Count(), 0);
  select->Bind(false, ctx.get());
  EXPECT_GT(select->Bound(), 0);
}

}  // namespace
