/*
 * Tests the metadata services that the server side of the SQL layer exposes. A settings dictionary
 * is looked up by name in any case. A configuration list gathers the settings and saved values of
 * every component linked to the engine. User administration rows are reached through an extender
 * attached to the session. The metatables are opened by name through the database proxy. The
 * fixtures build on nxtest::ProxyTest, which supplies engine_, session_, db_ and proxy_.
 * MetaEngineTest brings the SQL modules up in a fixed order around each test and takes them down
 * in reverse.
 */
#include "nxsqlProxiesMetaServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ExprBuilder.h"
#include "nxSQLLibrary.h"
#include "nxllTestLog.h"
#include "nxllUtils.h"
#include "nxsqlBaseContext.h"
#include "nxsqlCondExp.h"
#include "nxsqlProxiesTestSupport.h"
#include "plBeep.h"
#include "plString.h"

namespace {

// ---------------------------------------------------------------------------
// Settings list

TnxBaseSetting* metaSetting(const nxString& aName, bool aHidden = false, bool aNotQueryable = false) {
  // Returns a fresh, unowned setting. The caller must hand it to a settings list or wrap it in
  // TnxOwned, as the test below does for the setting the list refuses.
  auto* s = platform::create<TnxSetting>();
  s->SetName(aName);
  s->SetHideFromGUI(aHidden);
  s->SetNotQueryable(aNotQueryable);
  return s;
}

TEST(MetaServerSettings, LookupIgnoresCaseAndIgnoresNil) {
  TnxOwned<TnxSettingsForSqlDic> list(platform::create<TnxSettingsForSqlDic>());
  // A nil setting is turned away with nullptr and is not counted, so Count is 2 after the two real
  // adds.
  EXPECT_EQ(list->AddSetting(nullptr), nullptr);
  TnxBaseSetting* beta = list->AddSetting(metaSetting(u"Beta"));
  TnxBaseSetting* alpha = list->AddSetting(metaSetting(u"alpha"));
  EXPECT_EQ(list->Count(), 2);
  // The lookup ignores case: "ALPHA" finds the setting declared as "alpha", and "beta" finds
  // "Beta".
  EXPECT_EQ(list->Lookup(u"ALPHA"), alpha);
  EXPECT_EQ(list->Lookup(u"beta"), beta);
  EXPECT_EQ(list->Lookup(u"gamma"), nullptr);
  // RemoveSetting takes a position, not a name; the test checks only that one setting is gone, not
  // which one.
  list->RemoveSetting(0);
  EXPECT_EQ(list->Count(), 1);
  // Sorted by the look-up, the list takes no more settings until cleared.
  TnxOwned<TnxBaseSetting> late(metaSetting(u"late"));
  // AddSetting throws here instead of taking the setting, so TnxOwned keeps "late" and frees it at
  // the end of the scope.
  EXPECT_ANY_THROW(list->AddSetting(late.get()));
  // Clear empties the list and lifts the lock, so the next AddSetting succeeds and a lookup in
  // another case finds the new setting.
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_NE(list->AddSetting(metaSetting(u"again")), nullptr);
  EXPECT_NE(list->Lookup(u"AGAIN"), nullptr);
}

// A component declaring a shown, a hidden and a not-queryable setting and
// reporting all three and one it never declared.
class TSettingsProbe : public TnxComponent {
  // The settings it declares and the values it saves do not match one to one. That gap is what the
  // configuration list is tested against.
  PL_CLASS_INFO_DECL()
 public:
  using TnxComponent::TnxComponent;
  // Declares three settings: one shown, one hidden from the GUI, and one not queryable. Only
  // "Shown" is expected in the list.
  void GetConfigSettings(TnxBaseSettings& aSettings) override {
    aSettings.AddSetting(metaSetting(u"Shown"));
    aSettings.AddSetting(metaSetting(u"Hidden", true));
    aSettings.AddSetting(metaSetting(u"Private", false, true));
  }
  void SaveConfig(TnxBaseComponentConfiguration& aConfig) override {
    // Saved under a different spelling from the declared "Shown". The list must still match it and
    // keep the declared spelling, giving "Shown=42".
    aConfig.SetValue(u"SHOWN", platform::Variant(std::int32_t(42)));
    aConfig.SetValue(u"Hidden", platform::Variant(std::int32_t(1)));
    aConfig.SetValue(u"Private", platform::Variant(std::int32_t(2)));
    // "Stray" was never declared. Each listed probe that reports it must cause one log line and
    // one beep.
    aConfig.SetValue(u"Stray", platform::Variant(std::int32_t(3)));
  }
};
// Registers the class under the name "TSettingsProbe". An unnamed probe's rows carry this class
// name as their component.
PL_CLASS_INFO_IMPL(TSettingsProbe, TnxComponent, "TSettingsProbe", nullptr)

// A probe under one of the class names the settings list leaves out.
class TIgnoredProbe : public TSettingsProbe {
  PL_CLASS_INFO_DECL()
 public:
  using TSettingsProbe::TSettingsProbe;
};
// Registers the derived probe under the class name "TnxDatabase", which the configuration list
// skips. None of its settings or stray reports may show.
PL_CLASS_INFO_IMPL(TIgnoredProbe, TSettingsProbe, "TnxDatabase", nullptr)

int gMetaBeeps = 0;
// Beep hook installed only around Collect. It counts the beeps so they can be compared with the
// log lines.
void countMetaBeep(std::uint32_t) { ++gMetaBeeps; }

class MetaServerSettingsTest : public nxtest::ProxyTest {};

TEST_F(MetaServerSettingsTest, ListsShownSettingsOfEveryComponentButSessionsDatabasesCursors) {
  TnxOwned<TSettingsProbe> probe(platform::create<TSettingsProbe>());
  probe->SetName(u"Probe");
  TnxOwned<TSettingsProbe> unnamed(platform::create<TSettingsProbe>());
  TnxOwned<TIgnoredProbe> ignored(platform::create<TIgnoredProbe>());
  ignored->SetName(u"IgnoredProbe");
  // Linking the probes as dependents of the engine is what lets Collect reach them.
  engine_->LinkDependent(probe.get());
  engine_->LinkDependent(unnamed.get());
  engine_->LinkDependent(ignored.get());
  TnxOwned<TTestLog> log(platform::create<TTestLog>());
  engine_->SetEventLog(log.get());
  engine_->SetEventLogEnabled(true);
  gMetaBeeps = 0;
  // The previous hook is kept so it can be restored right after Collect, before any assertion can
  // leave the test.
  const platform::BeepHook previous = platform::setBeepHook(&countMetaBeep);

  TnxOwned<TnxListConfiguration> list(platform::create<TnxListConfiguration>(nullptr));
  // Collect walks the engine and its dependents and fills the list with one entry per shown
  // setting.
  list->Collect(engine_);

  platform::setBeepHook(previous);
  // The log and the links are removed before any ASSERT. An early return then cannot leave the
  // engine pointing at objects that TnxOwned frees at the end of the scope.
  engine_->SetEventLog(nullptr);
  engine_->UnlinkDependent(probe.get());
  engine_->UnlinkDependent(unnamed.get());
  engine_->UnlinkDependent(ignored.get());

  std::vector<std::string> probeRows;
  bool engineServerName = false;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    const TnxSettingForListConfiguration* e = list->Item(i);
    const std::string component = platform::toUtf8(e->ComponentName);
    EXPECT_NE(component, "IgnoredProbe");
    // The named probe reports under its own name and the unnamed one under its class name. Both
    // rows are collected to check their values.
    if (component == "Probe" || component == "TSettingsProbe")
      probeRows.push_back(component + "." + platform::toUtf8(e->Name()) + "=" +
                          platform::toUtf8(e->CurrentValue.toString()));
    // The engine's own ServerName setting must be listed, with the engine's current server name as
    // its value.
    if (e->Name() == u"ServerName") {
      engineServerName = true;
      EXPECT_EQ(e->CurrentValue.toString(), engine_->GetServerName());
    }
  }
  // The declared name is kept; the reported spelling only finds it.
  EXPECT_EQ(probeRows, (std::vector<std::string>{"Probe.Shown=42", "TSettingsProbe.Shown=42"}));
  EXPECT_TRUE(engineServerName);

  // One beep and one log line per stray report of a listed probe.
  std::vector<std::string> strays;
  for (const TTestLogEntry& e : log->entries)
    if (e.text.find("Stray") != std::string::npos) strays.push_back(e.text);
  // Exactly two stray reports are expected, one per listed probe and in link order. The probe
  // registered as "TnxDatabase" adds none.
  ASSERT_EQ(strays.size(), 2u);
  EXPECT_NE(strays[0].find("\"Probe\""), std::string::npos);
  EXPECT_NE(strays[1].find("\"TSettingsProbe\""), std::string::npos);
  // The count must equal the number of log entries, so every logged line caused exactly one beep.
  EXPECT_GE(gMetaBeeps, 2);
  EXPECT_EQ(std::size_t(gMetaBeeps), log->entries.size());
}

// ---------------------------------------------------------------------------
// User administration

struct TUserRow {
  // One row of column values. Each enumerator getter reads a fixed index in this vector.
  std::vector<platform::Variant> values;
};

// Counts its own references; freed at the last Release.
class TTestRefCounted : public TnxObject {
 protected:
  // Both counters act on the same atomic refs_ shared by every interface view of the object.
  std::int32_t refAdd() { return ++refs_; }
  // The object frees itself when the count returns to zero. No member may be touched after the
  // Release call that does this.
  std::int32_t refRelease() {
    const std::int32_t left = --refs_;
    if (left == 0) platform::TObject::free(this);
    return left;
  }

 private:
  // Starts at 0. The object lives until Release calls have balanced every AddRef and every
  // successful QueryInterface.
  std::atomic<std::int32_t> refs_{0};
};

// Walks fixed rows; every getter answers its column of the current row.
class TTestUserEnumerator : public TTestRefCounted,
                            public InxUserEnumerator,
                            public InxUserTablePasswordsEnumerator,
                            public InxUserAccessEnumerator {
 public:
  // Takes its own copy of the rows. Later changes to the administration's vectors do not reach an
  // existing enumerator.
  explicit TTestUserEnumerator(std::vector<TUserRow> aRows) : rows_(std::move(aRows)) {}
  // Hands out whichever of the three interface views matches aIID and takes a reference for it.
  // Any other IID leaves *aObj null and returns nxE_NOINTERFACE.
  std::int32_t QueryInterface(const platform::Guid& aIID, void** aObj) override {
    *aObj = nullptr;
    if (aIID == InxUserEnumerator::IID) *aObj = static_cast<InxUserEnumerator*>(this);
    if (aIID == InxUserTablePasswordsEnumerator::IID) *aObj = static_cast<InxUserTablePasswordsEnumerator*>(this);
    if (aIID == InxUserAccessEnumerator::IID) *aObj = static_cast<InxUserAccessEnumerator*>(this);
    if (!*aObj) return nxE_NOINTERFACE;
    refAdd();
    return nxS_OK;
  }
  std::int32_t AddRef() override { return refAdd(); }
  std::int32_t Release() override { return refRelease(); }
  void Reset() override { pos_ = -1; }
  // Pre-increments from -1. With two rows the calls return true (0), true (1), then false (2).
  bool MoveNext() override { return ++pos_ < std::int32_t(rows_.size()); }
  platform::Variant GetUserID() override { return at(0); }
  platform::Variant GetUserName() override { return at(1); }
  platform::Variant GetDisabled() override { return at(2); }
  platform::Variant GetGlobalRead() override { return at(3); }
  platform::Variant GetGlobalWrite() override { return at(4); }
  platform::Variant GetGlobalAdmin() override { return at(5); }
  // The password and access enumerators share one layout: user id at 0, alias at 1, table at 2,
  // and read, write and admin at 3 to 5.
  platform::Variant GetAliasName() override { return at(1); }
  platform::Variant GetTableName() override { return at(2); }
  platform::Variant GetRead() override { return at(3); }
  platform::Variant GetWrite() override { return at(4); }
  platform::Variant GetAdmin() override { return at(5); }

 private:
  // Reading before the first MoveNext, or past the end, makes vector::at throw std::out_of_range,
  // because pos_ -1 converts to the largest size_t.
  platform::Variant at(std::size_t aColumn) { return rows_.at(std::size_t(pos_)).values.at(aColumn); }
  std::vector<TUserRow> rows_;
  std::int32_t pos_ = -1;
};

// The user administration of the test extender: each enumerator walks rows.
class TTestUserAdministration : public TTestRefCounted,
                                public InxUserAdministrationHost,
                                public InxUserAdministration {
 public:
  // Each Create...Enumerator call copies the matching vector, so rows must be filled before the
  // metatable or test asks for them.
  std::vector<TUserRow> users, passwords, access;
  // Answers both the host and the administration interfaces from one object and takes a reference
  // for either.
  std::int32_t QueryInterface(const platform::Guid& aIID, void** aObj) override {
    *aObj = nullptr;
    if (aIID == InxUserAdministrationHost::IID) *aObj = static_cast<InxUserAdministrationHost*>(this);
    if (aIID == InxUserAdministration::IID) *aObj = static_cast<InxUserAdministration*>(this);
    if (!*aObj) return nxE_NOINTERFACE;
    refAdd();
    return nxS_OK;
  }
  std::int32_t AddRef() override { return refAdd(); }
  std::int32_t Release() override { return refRelease(); }
  // Returns the same object, seen through its administration interface.
  TnxIntfPtr<InxInterface> GetUserAdministration() override {
    return TnxIntfPtr<InxInterface>(static_cast<InxUserAdministration*>(this));
  }
  // No logged-in user is offered, so an empty pointer is returned.
  TnxIntfPtr<InxLoggedInUser31000> GetLoggedInUser() override { return {}; }
  // Each call builds a fresh enumerator over a copy of users, so every walk starts from the first
  // row.
  TnxIntfPtr<InxUserEnumerator> CreateUserEnumerator() override {
    return TnxIntfPtr<InxUserEnumerator>(platform::create<TTestUserEnumerator>(users));
  }
  TnxIntfPtr<InxUserTablePasswordsEnumerator> CreateUserTablePasswordsEnumerator() override {
    return TnxIntfPtr<InxUserTablePasswordsEnumerator>(platform::create<TTestUserEnumerator>(passwords));
  }
  TnxIntfPtr<InxUserAccessEnumerator> CreateUserAccessEnumerator() override {
    return TnxIntfPtr<InxUserAccessEnumerator>(platform::create<TTestUserEnumerator>(access));
  }
};

// An extender of a session answering the user administration's identifiers.
class TTestUserExtender : public TnxBaseEngineExtender {
 public:
  // Attaches to the given server object for create actions only. It holds a counted reference to
  // the administration for its whole life.
  TTestUserExtender(TnxExtendableServerObject* aObject, TTestUserAdministration* aAdmin)
      : TnxBaseEngineExtender(nullptr, aObject, TnxEngineActions{eaCreate}),
        admin_(static_cast<InxUserAdministration*>(aAdmin)) {}
  // Only the user administration class id is served. For it, the requested IID is passed to the
  // administration's QueryInterface, which also takes the reference.
  std::int32_t CreateInstanceByClassID(const platform::Guid& aClassID, InxInterface*, const platform::Guid& aIID,
                                       void** aInterface) override {
    if (aClassID != nxUserAdministrationClassID) return nxE_NOINTERFACE;
    return admin_->QueryInterface(aIID, aInterface);
  }
  // No engine action needs handling, so every notification returns 0.
  TnxResult Notify(TnxEngineAction, bool, TnxEngineArgs) override { return 0; }

 private:
  TnxIntfPtr<InxUserAdministration> admin_;
};

using MetaUsersTest = nxtest::ProxyTest;

// The test extender answers user ids as their text.
platform::Variant guidValue(std::uint32_t aFirst) {
  // Builds a braced text id from aFirst. For example, 1 gives
  // "{00000001-0000-0000-0000-000000000001}". Only one-digit values keep the first group at eight
  // digits.
  return platform::Variant(u"{0000000" + nxIntToStr(std::int32_t(aFirst)) + u"-0000-0000-0000-000000000001}");
}

TEST_F(MetaUsersTest, NoExtenderGivesNoAdministration) {
  // Without an extender the lookup gives no administration, both for a real session and for a null
  // one.
  EXPECT_EQ(nxSqlUserAdministration(session_).get(), nullptr);
  EXPECT_EQ(nxSqlUserAdministration(nullptr).get(), nullptr);
}

TEST_F(MetaUsersTest, ExtenderRowsComeInColumnOrder) {
  using platform::Variant;
  // own keeps a reference for the whole test. admin is the same object seen as its class, so the
  // test can fill the row vectors directly.
  TnxIntfPtr<InxUserAdministration> own(
      static_cast<InxUserAdministration*>(platform::create<TTestUserAdministration>()));
  auto* admin = static_cast<TTestUserAdministration*>(own.get());
  admin->users = {{{guidValue(1), Variant(u"ann"), Variant(false), Variant(true), Variant(false), Variant(true)}},
                  {{guidValue(2), Variant(u"bob"), Variant(true), Variant(false), Variant(true), Variant(false)}}};
  admin->passwords = {{{guidValue(1), Variant(u"Sales"), Variant(u"Orders")}}};
  admin->access = {{{guidValue(2), Variant(u"Sales"), Variant(u"Items"), Variant(true), Variant(false), Variant(true)}}};
  // Creating the extender with the session attaches it. It is freed explicitly at the end of the
  // test.
  auto* extender = platform::create<TTestUserExtender>(static_cast<TnxExtendableServerObject*>(session_), admin);

  // The administration is found only through the session's extender, by its class id.
  TnxIntfPtr<InxUserAdministration> found = nxSqlUserAdministration(session_);
  ASSERT_NE(found.get(), nullptr);
  TnxIntfPtr<InxUserEnumerator> users = found->CreateUserEnumerator();
  std::vector<std::vector<Variant>> rows;
  users->Reset();
  while (users->MoveNext()) {
    rows.emplace_back();
    // nxSqlUserColumn reads column c of the current row. Columns 0 to 5 must come back exactly as
    // stored.
    for (std::int32_t c = 0; c < 6; ++c) rows.back().push_back(nxSqlUserColumn(*users.get(), c));
  }
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(rows[r][c], admin->users[r].values[c]) << r << "," << c;

  TnxIntfPtr<InxUserTablePasswordsEnumerator> passwords = found->CreateUserTablePasswordsEnumerator();
  passwords->Reset();
  ASSERT_TRUE(passwords->MoveNext());
  for (std::int32_t c = 0; c < 3; ++c)
    EXPECT_EQ(nxSqlUserTablePasswordColumn(*passwords.get(), c), admin->passwords[0].values[std::size_t(c)]) << c;
  // With one password row, the second MoveNext ends the walk.
  EXPECT_FALSE(passwords->MoveNext());

  TnxIntfPtr<InxUserAccessEnumerator> access = found->CreateUserAccessEnumerator();
  access->Reset();
  ASSERT_TRUE(access->MoveNext());
  for (std::int32_t c = 0; c < 6; ++c)
    EXPECT_EQ(nxSqlUserAccessColumn(*access.get(), c), admin->access[0].values[std::size_t(c)]) << c;
  EXPECT_FALSE(access->MoveNext());
  platform::TObject::free(extender);
}

// ---------------------------------------------------------------------------
// The metatables through the registry

// Column values of every row as text, NULL for NULL.
using MetaTextRows = std::vector<std::vector<std::string>>;

// Opens metatables through the proxy. It keeps every table it opened so that TearDown can free
// them, newest first.
class MetaEngineTest : public nxtest::ProxyTest {
 protected:
  // The SQL library, base, condition-expression and metatable registries start in this order. The
  // expression root that owns opened tables is created last.
  void SetUp() override {
    ProxyTest::SetUp();
    nxSQLLibraryInitialize();
    nxsqlBaseInitialize();
    nxsqlCondExpInitialize();
    nxSqlMetaTablesStartup();
    owner_ = platform::create<sqltest::TnxTestExprRoot>(nullptr);
  }
  void TearDown() override {
    // Tables are freed before their owner root, and everything is freed before ProxyTest tears
    // down. The shutdowns then run in the reverse of the start-up order.
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) platform::TObject::free(*it);
    tables_.clear();
    platform::TObject::free(owner_);
    ProxyTest::TearDown();
    nxSqlMetaTablesShutdown();
    nxsqlCondExpFinalize();
    nxsqlBaseFinalize();
    nxSQLLibraryFinalize();
  }
  // Opens the named table read-only. A non-null result is recorded even when it is not a
  // metatable, so TearDown still frees it; the null cast is reported with the name.
  TnxSqlDicTable* Meta(const nxString& aName) {
    TnxSqlTableProxy* table = proxy_->TableByName(owner_, u"", aName, u"", somReadOnly, false, u"");
    if (table) tables_.push_back(table);
    auto* meta = platform::objectAs<TnxSqlDicTable>(table);
    EXPECT_NE(meta, nullptr) << platform::toUtf8(aName);
    return meta;
  }
  // Renders NULL as the text "NULL", so NULL and an empty string stay different in the expected
  // rows.
  static std::string Text(const platform::Variant& aValue) {
    return aValue.isNull() ? std::string("NULL") : platform::toUtf8(aValue.toString());
  }
  // Walks from First through Next. It returns an empty vector when First fails, and each call
  // restarts at the first row.
  static MetaTextRows Rows(TnxSqlTableProxy* aTable) {
    MetaTextRows rows;
    if (aTable->First()) do {
        rows.emplace_back();
        for (std::int32_t i = 0; i < aTable->FieldCount(); ++i)
          rows.back().push_back(Text(aTable->FieldNC(i)->GetValue()));
      } while (aTable->Next());
    return rows;
  }
  static std::vector<std::string> Columns(TnxSqlTableProxy* aTable) {
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < aTable->FieldCount(); ++i) names.push_back(platform::toUtf8(aTable->FieldNC(i)->Name()));
    return names;
  }

  sqltest::TnxTestExprRoot* owner_ = nullptr;
  std::vector<TnxSqlTableProxy*> tables_;
};

TEST_F(MetaEngineTest, MetaListsThirtyRegistryEntriesInOrder) {
  const MetaTextRows rows = Rows(Meta(u"#meta"));
  // The registry holds 30 entries. Column 0 must equal the row's position, column 1 is the name
  // and column 2 the description.
  ASSERT_EQ(rows.size(), 30u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], std::to_string(i));
    names.insert(rows[i][1]);
  }
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "#META", "This table"}));
  EXPECT_EQ(rows[1][2], "Base tables");
  // Both spellings of the index table are registered as separate entries.
  EXPECT_TRUE(names.count("#INDICES") && names.count("#INDEXES"));
  EXPECT_EQ(rows[29][1], "#USERACCESS");
}

TEST_F(MetaEngineTest, DummyHasOneRowOfOneNull) {
  TnxSqlDicTable* dummy = Meta(u"#DUMMY");
  // #DUMMY has a single column named after the table and a single row whose value is NULL. Its
  // record count is 1.
  EXPECT_EQ(Columns(dummy), std::vector<std::string>{"#DUMMY"});
  EXPECT_EQ(Rows(dummy), (MetaTextRows{{"NULL"}}));
  EXPECT_EQ(dummy->GetRecordCount(), 1u);
}

TEST_F(MetaEngineTest, CollationsAndCodePagesComeFromThePlatformCatalogues) {
  struct Case {
    const char16_t* table;
    std::string id;
    std::int32_t expectedRows;
  };
  // Each catalogue table must have as many rows as the platform list it reads, and it must contain
  // the given id in column 0.
  const Case cases[] = {{u"#COLLATIONS", "1041", nxGetLocaleList().Count()},
                        {u"#CODEPAGES", "932", nxGetCodePageList().Count()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::toUtf8(c.table));
    const MetaTextRows rows = Rows(Meta(c.table));
    EXPECT_EQ(std::int32_t(rows.size()), c.expectedRows);
    bool found = false;
    for (const auto& r : rows) found = found || r[0] == c.id;
    EXPECT_TRUE(found);
  }
  // The collation's name column must match the platform's name for that locale id.
  for (const auto& r : Rows(Meta(u"#COLLATIONS"))) {
    if (r[0] == "1041") {
      EXPECT_EQ(r[1], platform::toUtf8(nxLocaleToName(1041)));
    }
  }
}

TEST_F(MetaEngineTest, SchemasListTheSessionsAliases) {
  // AliasAdd returns 0 on success. Both aliases must then appear as (name, path) rows.
  ASSERT_EQ(session_->AliasAdd(u"Quiz", u"/data/db", false), 0);
  ASSERT_EQ(session_->AliasAdd(u"Other", u"/data", false), 0);
  const MetaTextRows rows = Rows(Meta(u"#SCHEMAS"));
  // Compared as a set, so the order of the rows is not checked, and rows added by the fixture are
  // allowed.
  std::set<std::vector<std::string>> set(rows.begin(), rows.end());
  EXPECT_TRUE(set.count({"Quiz", "/data/db"}));
  EXPECT_TRUE(set.count({"Other", "/data"}));
}

TEST_F(MetaEngineTest, ServerSettingsShowTheEnginesSavedValues) {
  TnxSqlDicTable* settings = Meta(u"#SERVER_SETTINGS");
  // Lists only the Component, Name and Value columns, filled from what each component saved for
  // its declared settings.
  EXPECT_EQ(Columns(settings), (std::vector<std::string>{"Component", "Name", "Value"}));
  bool found = false;
  for (const auto& r : Rows(settings)) {
    EXPECT_NE(r[1], "OptionsCount") << "undeclared settings are not listed";
    if (r[1] == "ServerName") {
      found = true;
      EXPECT_EQ(r[2], platform::toUtf8(engine_->GetServerName()));
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(MetaEngineTest, UserMetatablesAreEmptyWithoutAnExtender) {
  for (const char16_t* name : {u"#USERS", u"#USERTABLEPASSWORDS", u"#USERACCESS"}) {
    SCOPED_TRACE(platform::toUtf8(name));
    TnxSqlDicTable* table = Meta(name);
    EXPECT_TRUE(Rows(table).empty());
    // Walking again with no extender still gives no rows.
    EXPECT_TRUE(Rows(table).empty()) << "a second walk asks no extender either";
  }
}

TEST_F(MetaEngineTest, UserMetatablesListTheExtendersRowsInColumnOrder) {
  using platform::Variant;
  TnxIntfPtr<InxUserAdministration> own(
      static_cast<InxUserAdministration*>(platform::create<TTestUserAdministration>()));
  auto* admin = static_cast<TTestUserAdministration*>(own.get());
  // One user, two password rows and one access row. The counts differ so that a mix-up between the
  // enumerators shows.
  admin->users = {{{Variant(u"U1"), Variant(u"ann"), Variant(false), Variant(true), Variant(false), Variant(true)}}};
  admin->passwords = {{{Variant(u"U1"), Variant(u"Sales"), Variant(u"Orders")}},
                      {{Variant(u"U2"), Variant(u"Sales"), Variant(u"Items")}}};
  admin->access = {{{Variant(u"U2"), Variant(u"Sales"), Variant(u"Items"), Variant(true), Variant(false), Variant(true)}}};
  auto* extender = platform::create<TTestUserExtender>(static_cast<TnxExtendableServerObject*>(session_), admin);
  TnxSqlDicTable* users = Meta(u"#USERS");
  EXPECT_EQ(Columns(users),
            (std::vector<std::string>{"USERID", "USERNAME", "DISABLED", "GLOBAL_READ", "GLOBAL_WRITE", "GLOBAL_ADMIN"}));
  // Booleans are compared through Text of a Variant, so the test does not depend on how a boolean
  // prints.
  EXPECT_EQ(Rows(users), (MetaTextRows{{"U1", "ann", Text(Variant(false)), Text(Variant(true)), Text(Variant(false)),
                                       Text(Variant(true))}}));
  EXPECT_EQ(Rows(Meta(u"#USERTABLEPASSWORDS")), (MetaTextRows{{"U1", "Sales", "Orders"}, {"U2", "Sales", "Items"}}));
  EXPECT_EQ(Rows(Meta(u"#USERACCESS")), (MetaTextRows{{"U2", "Sales", "Items", Text(Variant(true)),
                                                       Text(Variant(false)), Text(Variant(true))}}));
  // A walk again restarts the same enumerator.
  EXPECT_EQ(Rows(users).size(), 1u);
  // Tables are freed and tables_ cleared here, before the extender is freed. No table outlives the
  // extender its rows came from, and TearDown finds nothing left.
  for (auto it = tables_.rbegin(); it != tables_.rend(); ++it) platform::TObject::free(*it);
  tables_.clear();
  platform::TObject::free(extender);
}

TEST_F(MetaEngineTest, SessionStatsShowOpenAndClosedSessionsAndCurrentOnlyInsideACall) {
  // Statistics are kept only when the engine starts with them on; stopping
  // it frees the fixture's session, so a new one is opened.
  nxReleaseDatabaseProxy(proxy_);
  TnxAbstractServerObject::Free(std::exchange(session_, nullptr));
  // The engine is stopped, given seoKeepSessionStats, and started again, since the option only
  // counts when the engine starts.
  engine_->SetActive(false);
  TnxServerEngineOptions options = engine_->Options();
  options.include(seoKeepSessionStats);
  engine_->SetOptions(options);
  engine_->SetActive(true);
  TnxAbstractSession* session = nullptr;
  // The replacement session, database and proxy are stored back in the fixture members, so the
  // rest of the test and the fixture keep working on them.
  ASSERT_EQ(engine_->SessionOpen(session, u"user", u"pw", u"test", 0), 0);
  session_ = session;
  TnxAbstractDatabase* db = nullptr;
  ASSERT_EQ(session->DatabaseOpen(db, u"Path", u"/data/db", nullptr, omReadWrite, smShared, 0), 0);
  db_ = static_cast<TnxServerDatabase*>(db);
  proxy_ = nxAcquireDatabaseProxy(db_, 0, dmDisabled);
  TnxAbstractSession* first = nullptr;
  TnxAbstractSession* second = nullptr;
  // Two more sessions are opened. Freeing ann's straight away gives one closed and one open row.
  ASSERT_EQ(engine_->SessionOpen(first, u"ann", u"pw", u"desk-1", 0), 0);
  ASSERT_EQ(engine_->SessionOpen(second, u"bob", u"pw", u"desk-2", 0), 0);
  TnxAbstractServerObject::Free(first);

  TnxSqlDicTable* stats = Meta(u"#SESSIONS_STATS");
  ASSERT_EQ(stats->FieldCount(), 17);
  std::map<std::string, std::vector<std::string>> byUser;
  // Keyed by column 3, the user name. Column 2 is NULL only while the session is open, and column
  // 4 holds the fourth SessionOpen argument.
  for (const auto& r : Rows(stats)) byUser[r[3]] = r;
  ASSERT_TRUE(byUser.count("ann") && byUser.count("bob"));
  EXPECT_NE(byUser["ann"][2], "NULL") << "closed";
  EXPECT_EQ(byUser["bob"][2], "NULL") << "open";
  EXPECT_EQ(byUser["bob"][4], "desk-2");

  // Not inside a call of a session: no current statistics.
  EXPECT_TRUE(Rows(Meta(u"#CURRENT_SESSION_STATS")).empty());
  // Inside a call of the second session: its row alone.
  TnxSqlDicTable* currentStats = Meta(u"#CURRENT_SESSION_STATS");
  // Holding bob's session lock puts this thread inside a call of his session. That is the only
  // time #CURRENT_SESSION_STATS has a row.
  second->SessionLock()->Lock();
  const MetaTextRows current = Rows(currentStats);
  // Unlock is asserted only after the rows have been read, while the lock is still held.
  ASSERT_EQ(second->SessionLock()->Unlock(0), 0);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0][3], "bob");

  // Calls made between two reads show in EXECUTED_CALLS.
  const auto callsOfBob = [&]() -> std::int64_t {
    for (const auto& r : Rows(Meta(u"#SESSIONS_STATS")))
      if (r[3] == "bob") return std::int64_t(std::stoll(r[5]));
    return -1;
  };
  const std::int64_t before = callsOfBob();
  // Each Lock and Unlock pair counts as one call, so three pairs raise the count by at least 3.
  for (int i = 0; i < 3; ++i) {
    second->SessionLock()->Lock();
    ASSERT_EQ(second->SessionLock()->Unlock(0), 0);
  }
  EXPECT_GE(callsOfBob(), before + 3);
  // Bob's session stays open until here so that his row counts as open in every read above.
  TnxAbstractServerObject::Free(second);
}

}  // namespace
