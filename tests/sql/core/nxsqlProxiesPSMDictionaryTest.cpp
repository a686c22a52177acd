// The routine dictionary against the real server engine over the fault file
// system, reached through the database proxy as statements reach it.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "nxTestWatchdog.h"
#include "nxsdDataDictionaryKeys.h"
#include "nxsqlFunctionOrganizer.h"
#include "nxsqlProxies.h"
#define NX_ROUTINE_TEST_NODES_IMPL
#include "nxsqlRoutineTestNodes.h"
#include "nxsqlTestNodes.h"
#include "nxsqlTestServer.h"

namespace psmtest {

using namespace routinetest;

// Tests the PSM dictionary of stored procedures, functions, triggers and views through database
// proxies on the test SQL server, much as statements reach it. A table of Family records binds
// each routine kind to its own dictionary calls and expected messages, so most tests loop over all
// four kinds. The fixture registers the routine node classes, makes a fresh server per test, and
// keeps every proxy and read-only database it hands out so TearDown can release them. Store
// streams a node between add-begin and add-end, and LoadTables reads it back between load-begin
// and load-end. Tests take a TnxSqlPSMLock on the dictionary before they store, load or query
// routines.
const nxString kPassword = kNxSqlSystemTablePassword;

// Converts each entry to UTF-8 in list order, so a whole list compares with one vector; an empty
// list gives an empty vector.
std::vector<std::string> names(const TnxSqlStringList& aList) {
  std::vector<std::string> result;
  for (int i = 0; i < aList->count(); ++i) result.push_back(platform::toUtf8(aList->strings(i)));
  return result;
}

// One kind of routine with the dictionary operations of its family.
struct Family {
  // Shown by SCOPED_TRACE, and part of the expected load error, e.g. "Error loading view nope".
  const char* label;
  // The system table that holds this kind; the failed-store test compares it to choose which
  // query-info call to make.
  const char16_t* table;
  // Passed to CreateSqlNodeByClassName when storing, and compared with the loaded node's className
  // to check the kind survives the round trip.
  const char* nodeClass;
  // Takes the name and the overwrite flag and returns the stream the node must be written into;
  // the view entry ignores the flag because ViewAddBegin takes none.
  std::function<TnxMemoryStream*(TnxSqlPSMDictionary&, const nxString&, bool)> addBegin;
  // Finishes the store with description "about <name>" and a source of keyword plus name, e.g.
  // "CREATE PROCEDURE r2", which the query-info checks read back.
  std::function<void(TnxSqlPSMDictionary&, const nxString&, TnxMemoryStream*, bool)> addEnd;
  std::function<void(TnxSqlPSMDictionary&, const nxString&)> drop;
  std::function<bool(TnxSqlPSMDictionary&, const nxString&)> exists;
  std::function<TnxMemoryStream*(TnxSqlPSMDictionary&, const nxString&)> loadBegin;
  std::function<void(TnxSqlPSMDictionary&, TnxMemoryStream*)> loadEnd;
  std::function<TnxSqlStringList(TnxSqlPSMDictionary&)> list;
  // The table-only question; on a hit it fills the last argument with the name of the referring
  // routine.
  std::function<bool(TnxSqlPSMDictionary&, const nxString&, nxString&)> refersTo;
  // The table-and-column question, with the column as the second name.
  std::function<bool(TnxSqlPSMDictionary&, const nxString&, const nxString&, nxString&)> refersTo2;
  const char16_t* notFound;   // drop of a missing name
  const char16_t* blank;      // add-begin of an empty name
  // The expected texts embed the names the tests pass: nope for the missing one, and R1 as typed
  // in the second add-begin, not r1 as first stored.
  const char16_t* duplicate;  // add-begin of an existing name
  // False only for views: their add-begin has no overwrite flag, so a duplicate view stays refused
  // even when true is passed.
  bool overwritable;
};

// Built once, on first call, as a function-local static; tests index into it, so the order
// procedure, function, trigger, view must stay ([0] is procedures, [3] is views).
const std::vector<Family>& families() {
  static const std::vector<Family> all{
      {"procedure", u"$SQL$PROCEDURES", "TnxSqlCREATEPROC",
       [](auto& d, auto& n, bool o) { return d.ProcedureAddBegin(n, o); },
       [](auto& d, auto& n, auto* s, bool o) { d.ProcedureAddEnd(n, u"about " + n, u"CREATE PROCEDURE " + n, s, o); },
       [](auto& d, auto& n) { d.ProcedureDrop(n); }, [](auto& d, auto& n) { return d.ProcedureExists(n); },
       [](auto& d, auto& n) { return d.ProcedureLoadBegin(n); }, [](auto& d, auto* s) { d.ProcedureLoadEnd(s); },
       [](auto& d) { return d.ProcedureList(); },
       [](auto& d, auto& t, auto& n) { return d.AnyProcedureRefersTo(t, n); },
       [](auto& d, auto& t, auto& c, auto& n) { return d.AnyProcedureRefersTo(t, c, n); },
       u"Procedure nope was not found", u"Procedure name cannot be blank",
       u"Error in ProcedureAddBegin: Procedure already exists: R1", true},
      {"function", u"$SQL$FUNCTIONS", "TnxSqlCREATEFUNC",
       [](auto& d, auto& n, bool o) { return d.FunctionAddBegin(n, o); },
       [](auto& d, auto& n, auto* s, bool o) { d.FunctionAddEnd(n, u"about " + n, u"CREATE FUNCTION " + n, s, o); },
       [](auto& d, auto& n) { d.FunctionDrop(n); }, [](auto& d, auto& n) { return d.FunctionExists(n); },
       [](auto& d, auto& n) { return d.FunctionLoadBegin(n); }, [](auto& d, auto* s) { d.FunctionLoadEnd(s); },
       [](auto& d) { return d.FunctionList(); }, [](auto& d, auto& t, auto& n) { return d.AnyFunctionRefersTo(t, n); },
       [](auto& d, auto& t, auto& c, auto& n) { return d.AnyFunctionRefersTo(t, c, n); },
       u"Function nope was not found", u"Function name cannot be blank",
       u"Error in FunctionAddBegin: Function already exists: R1", true},
      {"trigger", u"$SQL$TRIGGERS", "TnxSqlCREATETRIGGER",
       [](auto& d, auto& n, bool o) { return d.TriggerAddBegin(n, o); },
       [](auto& d, auto& n, auto* s, bool o) {
         // Every trigger stored through this entry gets the target Target1, which TriggerQueryInfo
         // reports back.
         d.TriggerAddEnd(n, u"Target1", u"about " + n, u"CREATE TRIGGER " + n, s, o);
       },
       [](auto& d, auto& n) { d.TriggerDrop(n); }, [](auto& d, auto& n) { return d.TriggerExists(n); },
       [](auto& d, auto& n) { return d.TriggerLoadBegin(n); }, [](auto& d, auto* s) { d.TriggerLoadEnd(s); },
       [](auto& d) { return d.GetTriggerList(); }, [](auto& d, auto& t, auto& n) { return d.AnyTriggerRefersTo(t, n); },
       [](auto& d, auto& t, auto& c, auto& n) { return d.AnyTriggerRefersTo(t, c, n); }, u"Trigger nope was not found",
       u"Trigger name cannot be blank", u"Error in TriggerAddBegin: Trigger already exists: R1", true},
      {"view", u"$SQL$VIEWS", "TnxSqlCREATEVIEW", [](auto& d, auto& n, bool) { return d.ViewAddBegin(n); },
       [](auto& d, auto& n, auto* s, bool) { d.ViewAddEnd(n, u"about " + n, u"VIEW " + n, s); },
       [](auto& d, auto& n) { d.ViewDrop(n); }, [](auto& d, auto& n) { return d.ViewExists(n); },
       [](auto& d, auto& n) { return d.ViewLoadBegin(n); }, [](auto& d, auto* s) { d.ViewLoadEnd(s); },
       [](auto& d) { return d.ViewList(); }, [](auto& d, auto& t, auto& n) { return d.AnyViewRefersTo(t, n); },
       [](auto& d, auto& t, auto& c, auto& n) { return d.AnyViewRefersTo(t, c, n); }, u"View nope was not found",
       u"View name cannot be blank", u"Error in ViewAddBegin: View already exists: R1", false},
  };
  return all;
}

class PsmDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The routine node classes must be known before any node is created or read by class name;
    // TearDown unregisters them only after the server is gone.
    registerRoutineNodes();
    server = std::make_unique<sqlserver::SqlServer>();
  }
  void TearDown() override {
    // Proxies are released before the databases and both before the server, the reverse of the
    // order in which they were made from one another.
    for (TnxSqlDatabaseProxy*& p : proxies) nxReleaseDatabaseProxy(p);
    for (TnxAbstractDatabase* db : databases) TnxAbstractServerObject::Free(db);
    server.reset();
    unregisterRoutineNodes();
  }

  // Without aDatabase the proxy sits on the server's own writable database; the proxy is recorded
  // so TearDown releases it.
  TnxSqlDatabaseProxy* NewProxy(TnxSqlPSMDictionaryMode aMode = dmPersistant,
                                TnxSqlAbstractDatabase* aDatabase = nullptr) {
    proxies.push_back(nxAcquireDatabaseProxy(aDatabase ? aDatabase : server->Db(), 0, aMode));
    return proxies.back();
  }
  // Each call acquires a new proxy and returns that proxy's dictionary, so two calls give
  // dictionaries of two proxies on the same database.
  TnxSqlPSMDictionary& Dict(TnxSqlPSMDictionaryMode aMode = dmPersistant) {
    TnxSqlPSMDictionary* d = NewProxy(aMode)->PsmDictionary();
    EXPECT_NE(d, nullptr);
    return *d;
  }
  TnxSqlAbstractDatabase* OpenReadOnly() {
    TnxAbstractDatabase* db = nullptr;
    // Opens the same folder a second time in the server's session, read-only and shared; the
    // handle is kept for TearDown to free.
    EXPECT_EQ(server->Session()->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadOnly, smShared, 0), 0);
    databases.push_back(db);
    return static_cast<TnxSqlAbstractDatabase*>(db);
  }
  // A fake routine of aFamily's class, streamed into the stream add-begin gave.
  template <class Setup>
  void Store(TnxSqlPSMDictionary& d, const Family& f, const nxString& aName, bool aOverwrite, Setup aSetup) {
    TnxOwned<TnxSqlNode> node(CreateSqlNodeByClassName(f.nodeClass, nullptr));
    if (auto* func = platform::objectAs<TnxSqlCREATEFUNC>(node.get())) {
      func->Name = aName;
      aSetup(*func);
    } else {
      auto* routine = static_cast<TFakeRoutine<TnxSqlCREATE>*>(static_cast<TnxSqlNode*>(node.get()));
      routine->Name = aName;
      aSetup(*routine);
    }
    // The steps must run in this order: the stream exists only after add-begin, and add-end takes
    // it back with the same name and overwrite flag.
    TnxMemoryStream* stream = f.addBegin(d, aName, aOverwrite);
    {
      // The writer lives in its own scope so it is gone before add-end takes the stream.
      TnxSqlPSMWriter writer(*stream);
      writer.WriteNode(node.get());
    }
    f.addEnd(d, aName, stream, aOverwrite);
  }
  // Stores without overwriting and sets only the table list, which is empty unless given.
  void Store(TnxSqlPSMDictionary& d, const Family& f, const nxString& aName, std::vector<nxString> aTables = {}) {
    Store(d, f, aName, false, [&](auto& r) { r.Tables = aTables; });
  }
  // The stored node's table list, read back through load-begin.
  std::vector<nxString> LoadTables(TnxSqlPSMDictionary& d, const Family& f, const nxString& aName) {
    // The node is read from the load-begin stream before load-end takes the stream back; the node
    // is owned by TnxOwned, so its Tables can be returned afterwards.
    TnxMemoryStream* stream = f.loadBegin(d, aName);
    TnxSqlPSMReader reader(*stream);
    TnxOwned<TnxSqlNode> node(reader.ReadNode(nullptr));
    f.loadEnd(d, stream);
    EXPECT_EQ(node->className(), std::string_view(f.nodeClass));
    if (auto* func = platform::objectAs<TnxSqlCREATEFUNC>(node.get())) return func->Tables;
    return static_cast<TFakeRoutine<TnxSqlCREATE>*>(static_cast<TnxSqlNode*>(node.get()))->Tables;
  }
  // Opens the system table aName with aPassword; the result code.
  TnxResult OpenSystem(const nxString& aName, const nxString& aPassword = {}) {
    TnxAbstractCursor* cursor = nullptr;
    const TnxResult result =
        server->Db()->CursorOpen(cursor, aName, aPassword, omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr);
    if (cursor) TnxAbstractServerObject::Free(cursor);
    return result;
  }
  // Opens with kPassword and copies the cursor's data dictionary with Assign before the cursor is
  // freed, so the result outlives it.
  TnxOwned<TnxDataDictionary> TableDictionary(const nxString& aName) {
    TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
    TnxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(
        server->Db()->CursorOpen(cursor, aName, kPassword, omReadOnly, smShared, 0, u"", -1, true, {}, 500, nullptr),
        0);
    if (cursor) {
      dict->Assign(static_cast<TnxSqlAbstractCursor*>(cursor)->Get_Dictionary());
      TnxAbstractServerObject::Free(cursor);
    }
    return dict;
  }

  std::unique_ptr<sqlserver::SqlServer> server;
  std::vector<TnxSqlDatabaseProxy*> proxies;
  std::vector<TnxAbstractDatabase*> databases;
};

// Checks the schema the dictionary creates on a new writable database: the four tables, their
// description, encryption engine, block size, field order and types, and indices.
TEST_F(PsmDictionaryTest, NewWritableDatabaseGetsFourEncryptedTablesWithTheirIndices) {
  struct Expected {
    const char16_t* table;
    const char16_t* description;
    // Field name and type in table order; compared index by index, so order matters.
    std::vector<std::pair<const char16_t*, TnxFieldType>> fields;
  };
  const std::vector<Expected> expected{
      {u"$SQL$PROCEDURES",
       u"Stored procedures",
       {{u"Name", nxtNullString},
        {u"Description", nxtWideString},
        {u"Code", nxtBlob},
        {u"Source", nxtBlobWideMemo},
        {u"Filler", nxtByteArray}}},
      {u"$SQL$FUNCTIONS",
       u"Functions",
       {{u"Name", nxtNullString},
        {u"Description", nxtWideString},
        {u"Code", nxtBlob},
        {u"Source", nxtBlobWideMemo},
        {u"Filler", nxtByteArray}}},
      {u"$SQL$VIEWS",
       u"Views",
       {{u"Name", nxtNullString},
        {u"Description", nxtWideString},
        {u"Code", nxtBlob},
        {u"Source", nxtBlobWideMemo},
        {u"Filler", nxtByteArray}}},
      {u"$SQL$TRIGGERS",
       u"Triggers",
       {{u"Name", nxtNullString},
        {u"Target", nxtNullString},
        {u"Description", nxtWideString},
        {u"Code", nxtBlob},
        {u"Source", nxtBlobWideMemo},
        {u"Order", nxtWord32},
        {u"Disabled", nxtBoolean},
        {u"Filler", nxtByteArray}}},
  };
  // Before any proxy asks for the dictionary none of the four tables exists, and each open gives
  // this same code.
  for (const Expected& e : expected) EXPECT_EQ(OpenSystem(e.table), 10024) << platform::toUtf8(e.table);
  TnxSqlDatabaseProxy* proxy = NewProxy();
  ASSERT_NE(proxy->PsmDictionary(), nullptr);
  // PsmDictionary builds the dictionary on its first call and returns the same pointer on later
  // calls.
  EXPECT_EQ(proxy->PsmDictionary(), proxy->PsmDictionary());  // made once
  // Without the built-in password in the session the tables do not open.
  proxy->RemovePasswords({kPassword});
  for (const Expected& e : expected) {
    SCOPED_TRACE(platform::toUtf8(e.table));
    EXPECT_NE(OpenSystem(e.table), 0);
    // With the password removed from the session, only an explicit kPassword opens the table.
    EXPECT_EQ(OpenSystem(e.table, kPassword), 0);
    TnxOwned<TnxDataDictionary> dict = TableDictionary(e.table);
    EXPECT_EQ(dict->EncryptionEngine(), u"nx1xdefault");
    EXPECT_EQ(dict->FilesDescriptor()->Files(0)->Desc(), e.description);
    EXPECT_EQ(dict->FilesDescriptor()->Files(0)->BlockSize(), nxbs4k);
    TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
    ASSERT_EQ(fields->FieldCount(), std::int32_t(e.fields.size()));
    for (std::size_t i = 0; i < e.fields.size(); ++i) {
      EXPECT_EQ(fields->Fields(std::int32_t(i))->Name(), e.fields[i].first);
      EXPECT_EQ(fields->Fields(std::int32_t(i))->GetFieldType(), e.fields[i].second);
    }
    // The Name field must be required.
    EXPECT_TRUE(fields->Fields(0)->fdRequired);
    // ixName unique and case-insensitive; ixTarget on triggers with duplicates.
    TnxMainIndicesDescriptor* indices = dict->IndicesDescriptor();
    const std::int32_t ixName = indices->GetIndexFromName(u"ixName");
    ASSERT_GE(ixName, 0);
    // idNone: the name index refuses duplicates.
    EXPECT_EQ(indices->Indices(ixName)->Dups(), idNone);
    auto* key = platform::objectAs<TnxCompKeyDescriptor>(indices->Indices(ixName)->KeyDescriptor());
    ASSERT_NE(key, nullptr);
    auto* keyField = platform::objectAs<TnxTextKeyFieldDescriptor>(key->KeyFields(0));
    ASSERT_NE(keyField, nullptr);
    EXPECT_TRUE(keyField->IgnoreCase());
    const std::int32_t ixTarget = indices->GetIndexFromName(u"ixTarget");
    // Only the trigger table has ixTarget, and it allows duplicates because many triggers share
    // one target.
    if (nxString(e.table) == u"$SQL$TRIGGERS") {
      ASSERT_GE(ixTarget, 0);
      EXPECT_EQ(indices->Indices(ixTarget)->Dups(), idAll);
    } else {
      EXPECT_LT(ixTarget, 0);
    }
  }
}

TEST_F(PsmDictionaryTest, ReadOnlyDatabaseNeedsTheTablesToExist) {
  std::int64_t code = 0;
  // A read-only database cannot create missing tables, so its first dictionary request throws
  // 10503 and leaves no table behind.
  TnxSqlDatabaseProxy* readOnly = NewProxy(dmPersistant, OpenReadOnly());
  EXPECT_EQ(failure([&] { readOnly->PsmDictionary(); }, &code),
            u"One or more system tables can not be opened. Encrypted but no or wrong password, or check that file "
            u"access is not read only?");
  EXPECT_EQ(code, 10503);
  EXPECT_EQ(OpenSystem(u"$SQL$PROCEDURES"), 10024);  // nothing was made
  // Once a writable database made them, a read-only one reads them.
  TnxSqlPSMDictionary& writable = Dict();
  {
    TnxSqlPSMLock lock(writable);
    Store(writable, families()[0], u"p1");
  }
  // A fresh read-only open on the same folder now finds the tables.
  TnxSqlPSMDictionary* d = NewProxy(dmPersistant, OpenReadOnly())->PsmDictionary();
  ASSERT_NE(d, nullptr);
  TnxSqlPSMLock lock(*d);
  // The lookup ignores case (P1 finds p1), while the list gives the name as stored.
  EXPECT_TRUE(d->ProcedureExists(u"P1"));
  EXPECT_EQ(names(d->ProcedureList()), std::vector<std::string>{"p1"});
}

TEST_F(PsmDictionaryTest, DisabledModeAnswersEmptyAndRefusesChanges) {
  // In dmDisabled every question answers empty or false and every change throws 12289, without any
  // table being made.
  TnxSqlPSMDictionary& d = Dict(dmDisabled);
  TnxSqlPSMLock lock(d);
  EXPECT_FALSE(d.FunctionExists(u"f"));
  EXPECT_EQ(d.FunctionList()->count(), 0);
  nxString name;
  EXPECT_FALSE(d.AnyFunctionRefersTo(u"t", name));
  nxString description, source;
  EXPECT_FALSE(d.FunctionQueryInfo(u"f", description, source));
  std::int64_t code = 0;
  EXPECT_EQ(failure([&] { d.FunctionAddBegin(u"f", false); }, &code),
            u"PSM Dictionary mode has been set to dmDisabled");
  EXPECT_EQ(code, 12289);
  code = 0;
  // Dropping a procedure is refused with the same code, so the refusal covers every family, not
  // just functions.
  failure([&] { d.ProcedureDrop(u"p"); }, &code);
  EXPECT_EQ(code, 12289);
  EXPECT_EQ(OpenSystem(u"$SQL$FUNCTIONS"), 10024);  // no tables in this mode
}

// A proxy made inside a snapshot transaction reads the routines stored
// before it, makes no table where none is, and changes nothing.
TEST_F(PsmDictionaryTest, ASnapshotsDictionaryReadsWhatIsStoredAndChangesNothing) {
  // Starts a transaction that the new proxy reports as a snapshot read, runs aBody under the
  // dictionary lock and rolls back; the lock is released before the rollback, and a failed ASSERT
  // ends only the lambda.
  const auto inSnapshot = [&](auto aBody) {
    ASSERT_EQ(server->Db()->TransactionStart(false, true), 0);
    TnxSqlDatabaseProxy* proxy = NewProxy();
    EXPECT_TRUE(proxy->SnapshotRead());
    TnxSqlPSMDictionary* d = proxy->PsmDictionary();
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->ReadOnly());
    {
      TnxSqlPSMLock lock(*d);
      aBody(*d);
    }
    ASSERT_EQ(server->Db()->TransactionRollback(), 0);
  };
  // Nothing stored yet: empty answers, and no table made.
  inSnapshot([&](TnxSqlPSMDictionary& d) {
    for (const Family& f : families()) {
      SCOPED_TRACE(f.label);
      EXPECT_FALSE(f.exists(d, u"r1"));
      EXPECT_EQ(f.list(d)->count(), 0);
    }
  });
  // The empty snapshot read made no table.
  EXPECT_EQ(OpenSystem(u"$SQL$FUNCTIONS"), 10024);
  {
    TnxSqlPSMDictionary& writable = Dict();
    TnxSqlPSMLock lock(writable);
    // Each family stores r1 referring to table A through an ordinary writable proxy, outside any
    // snapshot.
    for (const Family& f : families()) Store(writable, f, u"r1", {u"A"});
  }
  inSnapshot([&](TnxSqlPSMDictionary& d) {
    for (const Family& f : families()) {
      SCOPED_TRACE(f.label);
      EXPECT_TRUE(f.exists(d, u"R1"));
      EXPECT_EQ(LoadTables(d, f, u"r1"), std::vector<nxString>{u"A"});
      std::int64_t code = 0;
      // Adding and dropping are both refused with nxErrTableReadOnly, and r1 is still there
      // afterwards.
      failure([&] { f.addBegin(d, u"r2", true); }, &code);
      EXPECT_EQ(code, nxErrTableReadOnly);
      code = 0;
      failure([&] { f.drop(d, u"r1"); }, &code);
      EXPECT_EQ(code, nxErrTableReadOnly);
      EXPECT_TRUE(f.exists(d, u"r1"));
    }
  });
}

// Builds the procedures table in an older form: Name a required WideString, and no ixName index;
// the first dictionary request must convert it and keep its row.
TEST_F(PsmDictionaryTest, WideStringNameFieldIsConvertedAndRowsKept) {
  // An older $SQL$PROCEDURES whose Name is a WideString, without ixName.
  {
    TnxOwned<TnxDataDictionary> dict(platform::create<TnxDataDictionary>());
    dict->SetEncryptionEngine(u"nx1xdefault");
    TnxFieldsDescriptor* fields = dict->FieldsDescriptor();
    fields->AddField(u"Name", u"", nxtWideString, 128, 0, true);
    fields->AddField(u"Description", u"", nxtWideString, 128, 0, false);
    fields->AddField(u"Code", u"", nxtBlob, 0, 0, false);
    fields->AddField(u"Source", u"", nxtBlobWideMemo, 0, 0, false);
    fields->AddField(u"Filler", u"", nxtByteArray, 16, 0, false);
    auto* heap = platform::objectAs<TnxHeapBlobDescriptor>(dict->AddBlobDescriptor());
    heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
    // Built under kPassword with the nx1xdefault engine, as the dictionary expects to find it.
    ASSERT_EQ(server->Db()->TableBuild(false, u"$SQL$PROCEDURES", kPassword, dict.get(), tsPersistent, true), 0);
    TnxSqlTableProxy* table =
        server->Proxy()->TableByName(u"", u"$SQL$PROCEDURES", u"", somWriteShared, true, kPassword);
    table->Insert();
    table->FieldByName(u"Name")->SetValue(platform::Variant(nxString(u"old")), false, false);
    // The single row is named old.
    EXPECT_EQ(table->Post(true), 0);
    platform::TObject::free(table);
  }
  // The dictionary request performs the conversion; the checks that follow read the converted
  // table.
  TnxSqlPSMDictionary& d = Dict();
  TnxOwned<TnxDataDictionary> dict = TableDictionary(u"$SQL$PROCEDURES");
  // Name keeps its place and name, but is now a NullString and has ixName.
  EXPECT_EQ(dict->FieldsDescriptor()->Fields(0)->GetFieldType(), nxtNullString);
  EXPECT_EQ(dict->FieldsDescriptor()->Fields(0)->Name(), u"Name");
  EXPECT_GE(dict->IndicesDescriptor()->GetIndexFromName(u"ixName"), 0);
  TnxSqlPSMLock lock(d);
  EXPECT_EQ(names(d.ProcedureList()), std::vector<std::string>{"old"});
  // The kept row is found with any letter case.
  EXPECT_TRUE(d.ProcedureExists(u"OLD"));
}

// Runs the whole life of a routine for every family: two stores, case-insensitive lookup, list,
// load, drop, and the messages for a missing or blank name.
TEST_F(PsmDictionaryTest, EachFamilyStoresLoadsListsAndDrops) {
  TnxSqlPSMDictionary& d = Dict();
  TnxSqlPSMLock lock(d);
  for (const Family& f : families()) {
    SCOPED_TRACE(f.label);
    Store(d, f, u"r1", {u"A"});
    Store(d, f, u"r2", {u"B"});
    EXPECT_TRUE(f.exists(d, u"R1"));  // names ignore case
    EXPECT_FALSE(f.exists(d, u"r3"));
    EXPECT_EQ(names(f.list(d)), (std::vector<std::string>{"r1", "r2"}));
    // Loads r2 as R2 and gets back the table list it was stored with.
    EXPECT_EQ(LoadTables(d, f, u"R2"), std::vector<nxString>{u"B"});
    f.drop(d, u"r1");
    EXPECT_FALSE(f.exists(d, u"r1"));
    EXPECT_EQ(names(f.list(d)), std::vector<std::string>{"r2"});
    // Dropping and loading a missing name both throw, with messages that name the family.
    EXPECT_EQ(failure([&] { f.drop(d, u"nope"); }), f.notFound);
    EXPECT_EQ(failure([&] { f.loadBegin(d, u"nope"); }),
              nxString(u"Error loading ") + platform::fromUtf8(f.label) + u" nope");
    EXPECT_EQ(failure([&] { f.addBegin(d, u"", true); }), f.blank);
  }
  nxString description, source, target;
  EXPECT_TRUE(d.ProcedureQueryInfo(u"r2", description, source));
  EXPECT_EQ(description, u"about r2");
  EXPECT_EQ(source, u"CREATE PROCEDURE r2");
  EXPECT_TRUE(d.TriggerQueryInfo(u"r2", target, description, source));
  EXPECT_EQ(target, u"Target1");
  EXPECT_EQ(source, u"CREATE TRIGGER r2");
  // r1 of every family was dropped in the loop, so the view's query-info answers false.
  EXPECT_FALSE(d.ViewQueryInfo(u"r1", description, source));
}

// For each family a second add of R1 without overwrite gives the duplicate message, whatever the
// case; overwriting replaces the content but keeps one entry, and views refuse even with
// overwrite.
TEST_F(PsmDictionaryTest, ExistingNameRefusedUnlessOverwritingAndViewsNever) {
  TnxSqlPSMDictionary& d = Dict();
  TnxSqlPSMLock lock(d);
  for (const Family& f : families()) {
    SCOPED_TRACE(f.label);
    Store(d, f, u"r1", {u"A"});
    EXPECT_EQ(failure([&] { f.addBegin(d, u"R1", false); }), f.duplicate);
    if (f.overwritable) {
      Store(d, f, u"r1", true, [](auto& r) { r.Tables = {u"C"}; });
      EXPECT_EQ(LoadTables(d, f, u"r1"), std::vector<nxString>{u"C"});
      EXPECT_EQ(f.list(d)->count(), 1);
    } else {
      EXPECT_EQ(failure([&] { f.addBegin(d, u"R1", true); }), f.duplicate);
    }
  }
}

TEST_F(PsmDictionaryTest, TriggerKeepsItsTargetTable) {
  TnxSqlPSMDictionary& d = Dict();
  TnxSqlPSMLock lock(d);
  auto store = [&](const nxString& aName, const nxString& aTarget, bool aOverwrite) {
    // A plain trigger node with no tables; here only the target given to TriggerAddEnd matters.
    TnxOwned<TnxSqlCREATETRIGGER> node(platform::create<TnxSqlCREATETRIGGER>(nullptr));
    TnxMemoryStream* stream = d.TriggerAddBegin(aName, aOverwrite);
    {
      TnxSqlPSMWriter writer(*stream);
      writer.WriteNode(node.get());
    }
    d.TriggerAddEnd(aName, aTarget, u"", u"", stream, aOverwrite);
  };
  store(u"t1", u"Orders", false);
  store(u"t2", u"Items", false);
  store(u"t3", u"orders", false);
  // Overwriting T1 with another table throws, naming the stored target Orders and the name as
  // passed, T1.
  EXPECT_EQ(failure([&] { store(u"T1", u"Items", true); }),
            u"Can't change target table of existing trigger T1 from Orders to Items");
  // Overwriting with ORDERS is allowed because it differs from Orders only in case.
  store(u"t1", u"ORDERS", true);  // the same table in other letter case
  // The target lookup ignores case: ORDERS finds t1 and t3, which was stored as orders.
  EXPECT_EQ(names(d.TriggerListByTarget(u"ORDERS")), (std::vector<std::string>{"t1", "t3"}));
  EXPECT_EQ(names(d.TriggerListByTarget(u"Items")), std::vector<std::string>{"t2"});
  EXPECT_EQ(d.TriggerListByTarget(u"none")->count(), 0);
  // ixName is current again: lookups by name still work.
  EXPECT_TRUE(d.TriggerExists(u"t2"));
  // After the overwrite the by-target lookups leave name lookups and the full list unchanged.
  EXPECT_EQ(names(d.GetTriggerList()), (std::vector<std::string>{"t1", "t2", "t3"}));
  EXPECT_EQ(failure([&] { d.TriggerDrop(u"t9"); }), u"Trigger t9 was not found");
}

// For the table question every family but triggers passes over a routine named like the table; the
// column question passes over nothing.
TEST_F(PsmDictionaryTest, RefersToFollowsTheOverloadRules) {
  TnxSqlPSMDictionary& d = Dict();
  TnxSqlPSMLock lock(d);
  for (const Family& f : families()) {
    SCOPED_TRACE(f.label);
    // A routine named like the table, referring to it and to its column.
    Store(d, f, u"Orders", false, [](auto& r) {
      r.Tables = {u"Orders"};
      r.Columns = {{u"Orders", u"Qty"}};
    });
    nxString name;
    const bool skipsOwnName = std::string_view(f.label) != "trigger";
    // With only Orders stored, procedures, functions and views answer false for table ORDERS;
    // triggers answer true.
    EXPECT_EQ(f.refersTo(d, u"ORDERS", name), !skipsOwnName);
    name.clear();
    EXPECT_TRUE(f.refersTo2(d, u"orders", u"QTY", name));  // the column overload skips nothing
    EXPECT_EQ(name, u"Orders");
    // Zed refers to orders in lower case, so the table question now has a routine that no family
    // passes over.
    Store(d, f, u"Zed", {u"orders"});
    name.clear();
    EXPECT_TRUE(f.refersTo(d, u"Orders", name));
    // Triggers report Orders, which still counts for them; the other families report Zed.
    EXPECT_EQ(name, skipsOwnName ? u"Zed" : u"Orders");
    EXPECT_FALSE(f.refersTo(d, u"Other", name));
    EXPECT_FALSE(f.refersTo2(d, u"Orders", u"Other", name));
  }
  // An unreadable view is passed over by the table question only.
  Store(d, families()[3], u"Broken", false, [](auto& r) {
    r.FailLoad = true;
    r.Tables = {u"Lines"};
  });
  nxString name;
  EXPECT_FALSE(d.AnyViewRefersTo(u"Lines", name));
  EXPECT_EQ(failure([&] { d.AnyViewRefersTo(u"Lines", u"x", name); }), u"Node cannot be read");
}

// A stored view whose top node is not a root but holds nodes of its own is
// damaged: the table question passes over it, every other reader gets the
// engine's error.
TEST_F(PsmDictionaryTest, AViewWhoseTopNodeIsNotARootIsUnreadable) {
  // The Unregister guard's destructor runs however the test ends, including an early return from a
  // failed ASSERT.
  sqltest::TestNodeClasses::Register();
  struct Unregister {
    ~Unregister() { sqltest::TestNodeClasses::Unregister(); }
  } unregister;
  TnxSqlPSMDictionary& d = Dict();
  TnxSqlPSMLock lock(d);
  const Family& view = families()[3];
  Store(d, view, u"Good", {u"Lines"});
  TnxOwned<sqltest::TTestRoot> root(platform::create<sqltest::TTestRoot>(nullptr));
  sqltest::TTestItem* top = root->Add(u"top");
  top->AddKid(u"kid");
  TnxMemoryStream* stream = view.addBegin(d, u"Damaged", false);
  {
    TnxSqlPSMWriter writer(*stream);
    // The item top is written instead of the root, so the stored view's top node holds a kid but
    // is not a root.
    writer.WriteNode(top);
  }
  view.addEnd(d, u"Damaged", stream, false);

  nxString name;
  // The good view is still found, and the damaged one is passed over without an error.
  EXPECT_TRUE(d.AnyViewRefersTo(u"Lines", name));
  EXPECT_EQ(name, u"Good");
  EXPECT_FALSE(d.AnyViewRefersTo(u"Other", name));
  std::int64_t code = 0;
  const nxString error = failure([&] { d.AnyViewRefersTo(u"Other", u"x", name); }, &code);
  // The column question reads every view, so the damaged one surfaces as an error naming the
  // non-root top node.
  EXPECT_NE(error.find(u"top node is not a root node"), nxString::npos) << platform::toUtf8(error);
}

// For procedures, functions and triggers, stored through the resolvers: a second store that fails
// while streaming must leave the first version's node and source in place.
TEST_F(PsmDictionaryTest, FailedStoreOverAnExistingRoutineLeavesItLoadable) {
  TnxSqlPSMDictionary& d = Dict();
  TnxStoredProcsResolver* resolver = d.StoredProcsResolver();
  TnxSqlPSMLock lock(d);
  struct Case {
    const Family& family;
    std::function<void(const TnxSqlNode*, const nxString&)> store;
  };
  // The resolvers take the proxy that owns this dictionary.
  TnxSqlDatabaseProxy* proxy = d.Database();
  const std::vector<Case> cases{
      {families()[0], [&](auto* n, auto& s) { resolver->StoreProcedure(proxy, u"r", true, n, s, u""); }},
      {families()[1], [&](auto* n, auto& s) { resolver->StoreGlobalFunction(proxy, u"r", true, n, s, u""); }},
      {families()[2], [&](auto* n, auto& s) { d.TriggerResolver()->StoreTrigger(proxy, u"r", true, n, s, u"", u"T"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family.label);
    TnxOwned<TnxSqlNode> node(CreateSqlNodeByClassName(c.family.nodeClass, nullptr));
    // Sets Tables and FailSave on whichever node class the family creates.
    auto setTables = [&](std::vector<nxString> aTables, bool aFail) {
      if (auto* func = platform::objectAs<TnxSqlCREATEFUNC>(node.get())) {
        func->Tables = aTables;
        func->FailSave = aFail;
      } else {
        auto* r = static_cast<TFakeRoutine<TnxSqlCREATE>*>(static_cast<TnxSqlNode*>(node.get()));
        r->Tables = aTables;
        r->FailSave = aFail;
      }
    };
    setTables({u"Good"}, false);
    c.store(node.get(), u"first");
    setTables({u"Bad"}, true);
    // FailSave makes the second store throw while writing the node.
    EXPECT_EQ(failure([&] { c.store(node.get(), u"second"); }), u"Node cannot be streamed");
    EXPECT_EQ(LoadTables(d, c.family, u"r"), std::vector<nxString>{u"Good"});
    nxString description, source, target;
    if (c.family.table == nxString(u"$SQL$TRIGGERS"))
      EXPECT_TRUE(d.TriggerQueryInfo(u"r", target, description, source));
    else if (c.family.table == nxString(u"$SQL$FUNCTIONS"))
      EXPECT_TRUE(d.FunctionQueryInfo(u"r", description, source));
    else
      EXPECT_TRUE(d.ProcedureQueryInfo(u"r", description, source));
    // The source is still that of the first store, not second.
    EXPECT_EQ(source, u"first");
  }
}

// After ChangeSystemPassword all four tables, including the three with no rows, open only with the
// new password.
TEST_F(PsmDictionaryTest, ChangeSystemPasswordRekeysTheFourTables) {
  TnxSqlPSMDictionary& d = Dict();
  {
    TnxSqlPSMLock lock(d);
    Store(d, families()[0], u"p1");
    d.ChangeSystemPassword(u"nx1xdefault", u"other secret");
  }
  // Removing both passwords from the session means only the password passed to OpenSystem decides
  // each open.
  d.Database()->RemovePasswords({kPassword, u"other secret"});
  for (const char16_t* table : {u"$SQL$PROCEDURES", u"$SQL$FUNCTIONS", u"$SQL$TRIGGERS", u"$SQL$VIEWS"}) {
    SCOPED_TRACE(platform::toUtf8(table));
    EXPECT_EQ(OpenSystem(table, u"other secret"), 0);
    EXPECT_NE(OpenSystem(table, kPassword), 0);
  }
  TnxSqlPSMLock lock(d);
  // Tables the dictionary already has open keep working after the rekey.
  EXPECT_TRUE(d.ProcedureExists(u"p1"));  // the open tables go on working
}

// Lock nests on one thread, counting 2 after two calls, while another thread blocks until the
// count is back to zero.
TEST_F(PsmDictionaryTest, LockNestsPerThreadAndSerialisesOthers) {
  TnxSqlPSMDictionary& d = Dict();
  d.Lock();
  d.Lock();
  EXPECT_EQ(d.LockCount(), 2);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    TnxSqlPSMLock lock(d);
    entered = true;
  });
  // Gives the other thread time to try the lock; entered must still be false while this thread
  // holds it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  d.Unlock();
  d.Unlock();
  {
    // The watchdog bounds the join in case the other thread never gets the lock.
    nxtest::Watchdog watchdog;
    other.join();
  }
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(d.LockCount(), 0);
}

}  // namespace psmtest
