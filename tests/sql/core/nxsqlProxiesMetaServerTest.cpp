#include "nxsqlProxiesMetaServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nxllTestLog.h"
#include "nxsqlProxiesTestSupport.h"
#include "plBeep.h"
#include "plString.h"

namespace {

// ---------------------------------------------------------------------------
// Settings list

TnxBaseSetting* metaSetting(const nxString& aName, bool aHidden = false, bool aNotQueryable = false) {
  auto* s = platform::create<TnxSetting>();
  s->SetName(aName);
  s->SetHideFromGUI(aHidden);
  s->SetNotQueryable(aNotQueryable);
  return s;
}

TEST(MetaServerSettings, LookupIgnoresCaseAndIgnoresNil) {
  TnxOwned<TnxSettingsForSqlDic> list(platform::create<TnxSettingsForSqlDic>());
  EXPECT_EQ(list->AddSetting(nullptr), nullptr);
  TnxBaseSetting* beta = list->AddSetting(metaSetting(u"Beta"));
  TnxBaseSetting* alpha = list->AddSetting(metaSetting(u"alpha"));
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->Lookup(u"ALPHA"), alpha);
  EXPECT_EQ(list->Lookup(u"beta"), beta);
  EXPECT_EQ(list->Lookup(u"gamma"), nullptr);
  list->RemoveSetting(0);
  EXPECT_EQ(list->Count(), 1);
  list->Clear();
  EXPECT_EQ(list->Lookup(u"alpha"), nullptr);
  // Cleared, it takes settings again.
  EXPECT_NE(list->AddSetting(metaSetting(u"again")), nullptr);
}

// A component declaring a shown, a hidden and a not-queryable setting and
// reporting all three and one it never declared.
class TSettingsProbe : public TnxComponent {
  PL_CLASS_INFO_DECL()
 public:
  using TnxComponent::TnxComponent;
  void GetConfigSettings(TnxBaseSettings& aSettings) override {
    aSettings.AddSetting(metaSetting(u"Shown"));
    aSettings.AddSetting(metaSetting(u"Hidden", true));
    aSettings.AddSetting(metaSetting(u"Private", false, true));
  }
  void SaveConfig(TnxBaseComponentConfiguration& aConfig) override {
    aConfig.SetValue(u"SHOWN", platform::Variant(std::int32_t(42)));
    aConfig.SetValue(u"Hidden", platform::Variant(std::int32_t(1)));
    aConfig.SetValue(u"Private", platform::Variant(std::int32_t(2)));
    aConfig.SetValue(u"Stray", platform::Variant(std::int32_t(3)));
  }
};
PL_CLASS_INFO_IMPL(TSettingsProbe, TnxComponent, "TSettingsProbe", nullptr)

// A probe under one of the class names the settings list leaves out.
class TIgnoredProbe : public TSettingsProbe {
  PL_CLASS_INFO_DECL()
 public:
  using TSettingsProbe::TSettingsProbe;
};
PL_CLASS_INFO_IMPL(TIgnoredProbe, TSettingsProbe, "TnxDatabase", nullptr)

int gMetaBeeps = 0;
void countMetaBeep(std::uint32_t) { ++gMetaBeeps; }

class MetaServerSettingsTest : public nxtest::ProxyTest {};

TEST_F(MetaServerSettingsTest, ListsShownSettingsOfEveryComponentButSessionsDatabasesCursors) {
  TnxOwned<TSettingsProbe> probe(platform::create<TSettingsProbe>());
  probe->SetName(u"Probe");
  TnxOwned<TSettingsProbe> unnamed(platform::create<TSettingsProbe>());
  TnxOwned<TIgnoredProbe> ignored(platform::create<TIgnoredProbe>());
  ignored->SetName(u"IgnoredProbe");
  engine_->LinkDependent(probe.get());
  engine_->LinkDependent(unnamed.get());
  engine_->LinkDependent(ignored.get());
  TnxOwned<TTestLog> log(platform::create<TTestLog>());
  engine_->SetEventLog(log.get());
  engine_->SetEventLogEnabled(true);
  gMetaBeeps = 0;
  const platform::BeepHook previous = platform::setBeepHook(&countMetaBeep);

  TnxOwned<TnxListConfiguration> list(platform::create<TnxListConfiguration>(nullptr));
  list->Collect(engine_);

  platform::setBeepHook(previous);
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
    if (component == "Probe" || component == "TSettingsProbe")
      probeRows.push_back(component + "." + platform::toUtf8(e->Name()) + "=" +
                          platform::toUtf8(e->CurrentValue.toString()));
    if (e->Name() == u"ServerName") {
      engineServerName = true;
      EXPECT_EQ(e->CurrentValue.toString(), engine_->ServerName());
    }
  }
  // The declared name is kept; the reported spelling only finds it.
  EXPECT_EQ(probeRows, (std::vector<std::string>{"Probe.Shown=42", "TSettingsProbe.Shown=42"}));
  EXPECT_TRUE(engineServerName);

  // One beep and one log line per stray report of a listed probe.
  std::vector<std::string> strays;
  for (const TTestLogEntry& e : log->entries)
    if (e.text.find("Stray") != std::string::npos) strays.push_back(e.text);
  ASSERT_EQ(strays.size(), 2u);
  EXPECT_NE(strays[0].find("\"Probe\""), std::string::npos);
  EXPECT_NE(strays[1].find("\"TSettingsProbe\""), std::string::npos);
  EXPECT_GE(gMetaBeeps, 2);
  EXPECT_EQ(std::size_t(gMetaBeeps), log->entries.size());
}

// ---------------------------------------------------------------------------
// User administration

struct TUserRow {
  std::vector<platform::Variant> values;
};

// Counts its own references; freed at the last Release.
class TTestRefCounted : public TnxObject {
 protected:
  std::int32_t refAdd() { return ++refs_; }
  std::int32_t refRelease() {
    const std::int32_t left = --refs_;
    if (left == 0) platform::TObject::free(this);
    return left;
  }

 private:
  std::atomic<std::int32_t> refs_{0};
};

// Walks fixed rows; every getter answers its column of the current row.
class TTestUserEnumerator : public TTestRefCounted,
                            public InxUserEnumerator,
                            public InxUserTablePasswordsEnumerator,
                            public InxUserAccessEnumerator {
 public:
  explicit TTestUserEnumerator(std::vector<TUserRow> aRows) : rows_(std::move(aRows)) {}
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
  bool MoveNext() override { return ++pos_ < std::int32_t(rows_.size()); }
  platform::Variant GetUserID() override { return at(0); }
  platform::Variant GetUserName() override { return at(1); }
  platform::Variant GetDisabled() override { return at(2); }
  platform::Variant GetGlobalRead() override { return at(3); }
  platform::Variant GetGlobalWrite() override { return at(4); }
  platform::Variant GetGlobalAdmin() override { return at(5); }
  platform::Variant GetAliasName() override { return at(1); }
  platform::Variant GetTableName() override { return at(2); }
  platform::Variant GetRead() override { return at(3); }
  platform::Variant GetWrite() override { return at(4); }
  platform::Variant GetAdmin() override { return at(5); }

 private:
  platform::Variant at(std::size_t aColumn) { return rows_.at(std::size_t(pos_)).values.at(aColumn); }
  std::vector<TUserRow> rows_;
  std::int32_t pos_ = -1;
};

// The user administration of the test extender: each enumerator walks rows.
class TTestUserAdministration : public TTestRefCounted,
                                public InxUserAdministrationHost,
                                public InxUserAdministration {
 public:
  std::vector<TUserRow> users, passwords, access;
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
  TnxIntfPtr<InxInterface> GetUserAdministration() override {
    return TnxIntfPtr<InxInterface>(static_cast<InxUserAdministration*>(this));
  }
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
  TTestUserExtender(TnxExtendableServerObject* aObject, TTestUserAdministration* aAdmin)
      : TnxBaseEngineExtender(nullptr, aObject, TnxEngineActions{eaCreate}),
        admin_(static_cast<InxUserAdministration*>(aAdmin)) {}
  std::int32_t CreateInstanceByClassID(const platform::Guid& aClassID, InxInterface*, const platform::Guid& aIID,
                                       void** aInterface) override {
    if (aClassID != nxUserAdministrationClassID) return nxE_NOINTERFACE;
    return admin_->QueryInterface(aIID, aInterface);
  }
  TnxResult Notify(TnxEngineAction, bool, TnxEngineArgs) override { return 0; }

 private:
  TnxIntfPtr<InxUserAdministration> admin_;
};

using MetaUsersTest = nxtest::ProxyTest;

platform::Variant guidValue(std::uint32_t aFirst) {
  return platform::Variant(platform::Guid{aFirst, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}});
}

TEST_F(MetaUsersTest, NoExtenderGivesNoAdministration) {
  EXPECT_EQ(nxSqlUserAdministration(session_).get(), nullptr);
  EXPECT_EQ(nxSqlUserAdministration(nullptr).get(), nullptr);
}

TEST_F(MetaUsersTest, ExtenderRowsComeInColumnOrder) {
  using platform::Variant;
  TnxIntfPtr<InxUserAdministration> own(
      static_cast<InxUserAdministration*>(platform::create<TTestUserAdministration>()));
  auto* admin = static_cast<TTestUserAdministration*>(own.get());
  admin->users = {{{guidValue(1), Variant(u"ann"), Variant(false), Variant(true), Variant(false), Variant(true)}},
                  {{guidValue(2), Variant(u"bob"), Variant(true), Variant(false), Variant(true), Variant(false)}}};
  admin->passwords = {{{guidValue(1), Variant(u"Sales"), Variant(u"Orders")}}};
  admin->access = {{{guidValue(2), Variant(u"Sales"), Variant(u"Items"), Variant(true), Variant(false), Variant(true)}}};
  auto* extender = platform::create<TTestUserExtender>(static_cast<TnxExtendableServerObject*>(session_), admin);

  TnxIntfPtr<InxUserAdministration> found = nxSqlUserAdministration(session_);
  ASSERT_NE(found.get(), nullptr);
  TnxIntfPtr<InxUserEnumerator> users = found->CreateUserEnumerator();
  std::vector<std::vector<Variant>> rows;
  users->Reset();
  while (users->MoveNext()) {
    rows.emplace_back();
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
  EXPECT_FALSE(passwords->MoveNext());

  TnxIntfPtr<InxUserAccessEnumerator> access = found->CreateUserAccessEnumerator();
  access->Reset();
  ASSERT_TRUE(access->MoveNext());
  for (std::int32_t c = 0; c < 6; ++c)
    EXPECT_EQ(nxSqlUserAccessColumn(*access.get(), c), admin->access[0].values[std::size_t(c)]) << c;
  EXPECT_FALSE(access->MoveNext());
  platform::TObject::free(extender);
}

}  // namespace
