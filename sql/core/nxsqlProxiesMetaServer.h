// The metatables of the engine itself (#META, #DUMMY, #COLLATIONS,
// #CODEPAGES, #SCHEMAS, #SERVER_SETTINGS, #SESSIONS_STATS,
// #CURRENT_SESSION_STATS, #USERS, #USERTABLEPASSWORDS, #USERACCESS) and
// what the metatables of the server, the sessions and the users read:
// - the user-administration enumerators an optional security extender answers
//   (this system ships none; the user metatables are empty without one), and
//   the logged-in user's interfaces the user statements call;
// - the collection of the engine components' queryable settings.
//
// Ownership: TnxSettingsForSqlDic owns its settings; TnxListConfiguration owns
// its collected entries and the settings of the component being collected.
// Thread safety: a collection belongs to one statement; the components report
// their values under their own locks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nxllComponent.h"
#include "nxllConfigSettings.h"
#include "nxllOwners.h"
#include "nxsqlProxiesMeta.h"
#include "nxsdServerEngine.h"
#include "plVariant.h"

// ---------------------------------------------------------------------------
// User administration

// A forward walk: Reset goes before the first row, MoveNext to the next one.
class InxBaseEnumerator : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x5B8E3C3A, 0x7E0B, 0x4C51, {0x9A, 0x4D, 0x2F, 0x61, 0x0C, 0x8B, 0x31, 0x57}};
  virtual void Reset() = 0;
  virtual bool MoveNext() = 0;

 protected:
  ~InxBaseEnumerator() = default;
};

// One row per user.
class InxUserEnumerator : public InxBaseEnumerator {
 public:
  static constexpr platform::Guid IID{0x0E5D8F61, 0x3C2A, 0x4B9E, {0x8F, 0x14, 0x6A, 0x27, 0xD3, 0x90, 0x5C, 0x12}};
  virtual platform::Variant GetUserID() = 0;
  virtual platform::Variant GetUserName() = 0;
  virtual platform::Variant GetDisabled() = 0;
  virtual platform::Variant GetGlobalRead() = 0;
  virtual platform::Variant GetGlobalWrite() = 0;
  virtual platform::Variant GetGlobalAdmin() = 0;

 protected:
  ~InxUserEnumerator() = default;
};

// One row per table password stored for a user; the password is never given.
class InxUserTablePasswordsEnumerator : public InxBaseEnumerator {
 public:
  static constexpr platform::Guid IID{0x7A41C2D9, 0x95E3, 0x4F08, {0xB6, 0x2E, 0x11, 0x8C, 0x4F, 0xA7, 0x60, 0x3D}};
  virtual platform::Variant GetUserID() = 0;
  virtual platform::Variant GetAliasName() = 0;
  virtual platform::Variant GetTableName() = 0;

 protected:
  ~InxUserTablePasswordsEnumerator() = default;
};

// One row per access right of a user on a table of an alias.
class InxUserAccessEnumerator : public InxBaseEnumerator {
 public:
  static constexpr platform::Guid IID{0xC3F09B74, 0x2D6E, 0x45A1, {0x83, 0x5B, 0xE9, 0x04, 0x7D, 0x26, 0xAF, 0x88}};
  virtual platform::Variant GetUserID() = 0;
  virtual platform::Variant GetAliasName() = 0;
  virtual platform::Variant GetTableName() = 0;
  virtual platform::Variant GetRead() = 0;
  virtual platform::Variant GetWrite() = 0;
  virtual platform::Variant GetAdmin() = 0;

 protected:
  ~InxUserAccessEnumerator() = default;
};

// The user administration itself: creates the three enumerators.
class InxUserAdministration : public InxInterface {
 public:
  static constexpr platform::Guid IID{0xE721F80A, 0x1B64, 0x4AE6, {0x9E, 0xEB, 0xB1, 0x94, 0xC6, 0x6C, 0x29, 0xA9}};
  virtual TnxIntfPtr<InxUserEnumerator> CreateUserEnumerator() = 0;
  virtual TnxIntfPtr<InxUserTablePasswordsEnumerator> CreateUserTablePasswordsEnumerator() = 0;
  virtual TnxIntfPtr<InxUserAccessEnumerator> CreateUserAccessEnumerator() = 0;

 protected:
  ~InxUserAdministration() = default;
};

// The user store's interfaces as the user statements call them. A store
// reports a failure (a missing user, a user that exists already) by raising.
//
// The logged-in user of a session; asked of a modify-user object, the same
// interface is that user's identity view.
class InxLoggedInUser31000 : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x27CDD9D4, 0x3661, 0x403A, {0x96, 0xB3, 0x57, 0x03, 0x33, 0x34, 0x12, 0xE5}};
  virtual nxString GetUserName() = 0;
  virtual bool GetIsUser() = 0;
  virtual bool GetIsAdmin() = 0;
  virtual bool GetHasReadAccess() = 0;
  virtual bool GetHasWriteAccess() = 0;
  virtual void ChangePassword(const nxString& aPassword) = 0;

 protected:
  ~InxLoggedInUser31000() = default;
};

// One user's rights and table passwords.
class InxModifyUser31000 : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x4F2A8C61, 0xB07D, 0x4E93, {0xA1, 0x5C, 0x38, 0xE6, 0x0D, 0x92, 0x7B, 0x14}};
  virtual void AddTablePassword(const nxString& aAlias, const nxString& aTable, const nxString& aPassword) = 0;
  virtual void RemoveTablePassword(const nxString& aAlias, const nxString& aTable, const nxString& aPassword) = 0;
  virtual void RemoveAllTablePasswords() = 0;
  virtual bool GetIsAdmin() = 0;
  virtual bool GetHasReadAccess() = 0;
  virtual void SetHasReadAccess(bool aValue) = 0;
  virtual bool GetHasWriteAccess() = 0;
  virtual void SetHasWriteAccess(bool aValue) = 0;

 protected:
  ~InxModifyUser31000() = default;
};

// Access rights per alias (empty table name) or per table of an alias.
class InxModifyUser46000 : public InxModifyUser31000 {
 public:
  static constexpr platform::Guid IID{0x9D63E0B2, 0x5A1F, 0x47C8, {0xB4, 0x0E, 0x71, 0x2C, 0xF8, 0x35, 0xA6, 0xD9}};
  virtual void SetTableAccess(const nxString& aAlias, const nxString& aTable, bool aReadAccess, bool aWriteAccess,
                              bool aAdminAccess) = 0;
  virtual void RemoveTableAccess(const nxString& aAlias, const nxString& aTable) = 0;
  virtual void RemoveAllTableAccess() = 0;

 protected:
  ~InxModifyUser46000() = default;
};

// The logged-in user when that user is an administrator.
class InxLoggedInAdministrator31000 : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x61B7F3A8, 0x2C94, 0x4D0E, {0x8E, 0x27, 0xC5, 0x19, 0x4A, 0xB3, 0x0F, 0x6D}};
  virtual TnxUnicodeStrings UserList() = 0;
  virtual TnxUnicodeStrings AdminList() = 0;
  virtual bool UserExists(const nxString& aUserName) = 0;
  virtual void AddUser(const nxString& aUserName, const nxString& aPassword, bool aAsAdmin, bool aReadAccess,
                       bool aWriteAccess) = 0;
  virtual void RemoveUser(const nxString& aUserName) = 0;
  virtual TnxIntfPtr<InxModifyUser31000> ModifyUser(const nxString& aUserName) = 0;
  virtual void GrantAdminKey(const nxString& aUserName) = 0;
  virtual void RevokeAdminKey(const nxString& aUserName) = 0;
  virtual void SetUserDisabled(const nxString& aUserName, bool aDisabled) = 0;
  virtual void SetUserPassword(const nxString& aUserName, const nxString& aPassword) = 0;

 protected:
  ~InxLoggedInAdministrator31000() = default;
};

// What an extender of a session answers for the user administration: its
// first own operation yields the object asked for InxUserAdministration, its
// second the session's logged-in user (empty for none).
class InxUserAdministrationHost : public InxInterface {
 public:
  static constexpr platform::Guid IID{0x13666417, 0x78F9, 0x48A0, {0x9B, 0x10, 0x06, 0x94, 0x18, 0x5F, 0x91, 0xAA}};
  virtual TnxIntfPtr<InxInterface> GetUserAdministration() = 0;
  virtual TnxIntfPtr<InxLoggedInUser31000> GetLoggedInUser() = 0;

 protected:
  ~InxUserAdministrationHost() = default;
};

// The class identifier under which a session's extenders are asked.
inline constexpr platform::Guid nxUserAdministrationClassID{
    0xAB65C05B, 0x90BA, 0x44BC, {0x8D, 0x73, 0x09, 0x13, 0x2D, 0xE3, 0xD5, 0x5B}};

// The user administration of aSession's extenders; empty when none answers.
TnxIntfPtr<InxUserAdministration> nxSqlUserAdministration(TnxAbstractSession* aSession);
// The logged-in user of aSession's extenders; empty when none answers.
TnxIntfPtr<InxLoggedInUser31000> nxSqlLoggedInUser(TnxAbstractSession* aSession);
// That user's administrator interface; empty when there is no user or the
// user is no administrator.
TnxIntfPtr<InxLoggedInAdministrator31000> nxSqlLoggedInAdministrator(TnxAbstractSession* aSession);

// Column aIndex of the current row, in the metatables' column order.
platform::Variant nxSqlUserColumn(InxUserEnumerator& aEnum, std::int32_t aIndex);
platform::Variant nxSqlUserTablePasswordColumn(InxUserTablePasswordsEnumerator& aEnum, std::int32_t aIndex);
platform::Variant nxSqlUserAccessColumn(InxUserAccessEnumerator& aEnum, std::int32_t aIndex);

// ---------------------------------------------------------------------------
// Server settings

// The settings one component declares, by name (case ignored). Sorted on the
// first Lookup; adding after that is a caller fault.
class TnxSettingsForSqlDic : public TnxBaseSettings {
  PL_CLASS_INFO_DECL()
 public:
  TnxSettingsForSqlDic() = default;
  ~TnxSettingsForSqlDic() override;
  TnxSettingsForSqlDic(const TnxSettingsForSqlDic&) = delete;
  TnxSettingsForSqlDic& operator=(const TnxSettingsForSqlDic&) = delete;

  TnxBaseSetting* GetSetting(std::int32_t anIndex) override;
  // Not supported: raises an internal assertion.
  void SetSetting(std::int32_t anIndex, TnxBaseSetting* aValue) override;
  std::int32_t Count() const override { return std::int32_t(sfsdList.size()); }
  // Takes aSetting (nil is ignored) and answers it.
  TnxBaseSetting* AddSetting(TnxBaseSetting* aSetting) override;
  void RemoveSetting(std::int32_t anIndex) override;
  void Clear();
  // nil when no setting has aName.
  TnxBaseSetting* Lookup(const nxString& aName);

 private:
  std::vector<TnxOwned<TnxBaseSetting>> sfsdList;
  bool sfsdSorted = false;
};

// One collected value: a copy of the setting's definition, its component and
// the value the component reported.
class TnxSettingForListConfiguration : public TnxSetting {
  PL_CLASS_INFO_DECL()
 public:
  nxString ComponentName;
  platform::Variant CurrentValue;
};

// Collects the queryable settings of the components around a server engine,
// in component order and each component's reporting order.
class TnxListConfiguration : public TnxBaseComponentConfiguration {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxListConfiguration(TnxBaseServerConfiguration* aConfig = nullptr);
  ~TnxListConfiguration() override;
  TnxListConfiguration(const TnxListConfiguration&) = delete;
  TnxListConfiguration& operator=(const TnxListConfiguration&) = delete;

  // Records a declared value that is queryable and shown; a value the
  // component did not declare beeps and logs one line to aLogTo of Collect.
  void SetValue(const nxString& aName, const platform::Variant& aValue) override;

  // Walks the components depending on aEngine, leaving out the sessions,
  // databases and cursors; each declares its settings and reports them.
  void Collect(TnxStateComponent* aEngine);

  std::int32_t Count() const { return std::int32_t(FList.size()); }
  TnxSettingForListConfiguration* Item(std::int32_t anIndex) const { return FList.at(std::size_t(anIndex)).get(); }

  // The classes whose components are never listed.
  static std::span<const std::string_view> IgnoredClasses();

 private:
  // Collects one component's settings.
  void CollectComponent(TnxComponent* aComponent);

  std::vector<TnxOwned<TnxSettingForListConfiguration>> FList;
  nxString FCurrentComponent;
  TnxOwned<TnxSettingsForSqlDic> FCurrentSettings;
  TnxLoggableComponent* FLogTo = nullptr;
};

// ---------------------------------------------------------------------------
// The metatables

// A metatable column class reading the owner's current row.
#define NX_SQL_DIC_FIELD_CLASS(Cls)                   \
  class Cls : public TnxSqlDicField {                  \
    PL_CLASS_INFO_DECL()                               \
   public:                                             \
    using TnxSqlDicField::TnxSqlDicField;              \
    void InnerGetValue(platform::Variant& Value) override; \
  };

NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldMeta)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldNull)
NX_SQL_DIC_FIELD_CLASS(TnxsqlDicFieldCollation)
NX_SQL_DIC_FIELD_CLASS(TnxsqlDicFieldCodePage)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldSchema)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldServerSettings)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldSessionStats)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldUsers)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldUserTablePasswords)
NX_SQL_DIC_FIELD_CLASS(TnxSqlDicFieldUserAccess)

// #META: the 30 registry entries.
class TnxSqlDicTableMeta : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableMeta(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t RecIX = 0;
};

// #DUMMY: one row of one NULL column; walks no tables.
class TnxSqlDicTableNull : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableNull(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  void LoadTableList() override {}
};

// #COLLATIONS: the platform's locales by name.
class TnxSqlDicTableCollations : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableCollations(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t RecIX = 0;
};

// #CODEPAGES: the platform's code pages by name.
class TnxSqlDicTableCodePages : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableCodePages(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t RecIX = 0;
};

// #SCHEMAS: the aliases the database's session knows, read once.
class TnxSqlDicTableSchemas : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicTableSchemas(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  std::int32_t RecIX = 0;
  std::vector<TnxOwned<TnxAliasDescriptor>> Aliases;
};

// #SERVER_SETTINGS: collected once, at construction.
class TnxSqlDicServerSettings : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicServerSettings(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  TnxOwned<TnxListConfiguration> FSettings;
  std::int32_t FIndex = 0;
};

// #SESSIONS_STATS: every statistics object of the process, newest first;
// each row's counters as of the moment it was reached.
class TnxSqlDicSessionStats : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicSessionStats(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  TnxSessionStats* FCurrent = nullptr;  // not owned
  TnxSessionStatsCounters FCounters{};

 protected:
  TnxSqlDicSessionStats(TnxSqlDatabaseProxy* aDataBase, const nxString& aName);
  bool Reached(TnxSessionStats* aStats);
};

// #CURRENT_SESSION_STATS: the calling thread's session only.
class TnxSqlDicCurrentSessionStats : public TnxSqlDicSessionStats {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicCurrentSessionStats(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
};

// #USERS, #USERTABLEPASSWORDS, #USERACCESS: the rows of the enumerator the
// session's user-administration extender gives; none without one.
class TnxSqlDicUsers : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicUsers(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  TnxIntfPtr<InxUserEnumerator> FUsers;

 private:
  bool FAsked = false;
};

class TnxSqlDicUserTablePasswords : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicUserTablePasswords(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  TnxIntfPtr<InxUserTablePasswordsEnumerator> FUserTablePasswords;

 private:
  bool FAsked = false;
};

class TnxSqlDicUserAccess : public TnxSqlDicTable {
  PL_CLASS_INFO_DECL()
 public:
  TnxSqlDicUserAccess(TnxSqlDatabaseProxy* aDataBase);
  bool FirstRow() override;
  bool NextRow() override;
  TnxIntfPtr<InxUserAccessEnumerator> FUserAccess;

 private:
  bool FAsked = false;
};
