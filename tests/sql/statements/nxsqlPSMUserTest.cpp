// The user statements from SQL text on the real server: without a user store,
// and with a test-double store attached to the session as an engine
// extender, which records every call and lists its users in the user
// metatables. The nodes' text, stream and copies.
#include "nxsqlPSM.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nxsqlAdminTestSupport.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxiesMeta.h"
#include "nxsqlProxiesMetaServer.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "nxsqlProxiesTable.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// UTF-8 form of a string, used for every recorded call, map key and comparison.
std::string userText(const nxString& s) { return platform::toUtf8(s); }

// The first statement of a compiled block; every caller here compiles a single statement.
TnxSqlRootNode* userFirstStatement(const ::Compiled& aCompiled) { return *aCompiled.block->StatementList().begin(); }
std::string userFlag(bool b) { return b ? "1" : "0"; }

// One user's state in the double. Access values are three characters, R, W and A, with '-' for
// each unset right, as SetTableAccess writes them.
struct TUserRecord {
  nxString password;
  bool disabled = false, admin = false, read = false, write = false;
  std::map<std::string, std::string> access;  // "alias.table" -> "RWA" flags
  std::map<std::string, std::string> tablePasswords;  // "alias.table" -> password
};

// Interfaces of the double live as long as the store; counts are not kept.
#define USER_DOUBLE_COUNTS                             \
  std::int32_t AddRef() override { return 1; }         \
  std::int32_t Release() override { return 1; }

// Declared ahead because TModifyUser holds a reference to the store and calls it.
class TUserStore;

// One user's modify object: its rights and its identity view.
class TModifyUser : public InxModifyUser46000, public InxLoggedInUser31000 {
 public:
  // Holds only the store and the user's name. Every operation looks the record up again through
  // Rec(), so calls made after the user is removed throw "no such user".
  TModifyUser(TUserStore& aStore, const nxString& aName) : store_(aStore), name_(aName) {}
  virtual ~TModifyUser() = default;
  std::int32_t QueryInterface(const platform::Guid& aIID, void** aObj) override;
  USER_DOUBLE_COUNTS
  // identity view
  nxString GetUserName() override { return name_; }
  bool GetIsUser() override { return true; }
  // Defined below. Unlike the other getters it records "GetIsAdmin", which is how the expected
  // call lists see the statement read the admin flag after setting global access.
  bool GetIsAdmin() override;
  bool GetHasReadAccess() override;
  bool GetHasWriteAccess() override;
  void ChangePassword(const nxString& aPassword) override;
  // rights
  void AddTablePassword(const nxString& aAlias, const nxString& aTable, const nxString& aPassword) override;
  void RemoveTablePassword(const nxString& aAlias, const nxString& aTable, const nxString& aPassword) override;
  void RemoveAllTablePasswords() override;
  void SetHasReadAccess(bool aValue) override;
  void SetHasWriteAccess(bool aValue) override;
  void SetTableAccess(const nxString& aAlias, const nxString& aTable, bool aRead, bool aWrite, bool aAdmin) override;
  void RemoveTableAccess(const nxString& aAlias, const nxString& aTable) override;
  void RemoveAllTableAccess() override;

 private:
  TUserRecord& Rec();
  TUserStore& store_;
  nxString name_;
};

// Walks rows of text columns.
class TRowEnumerator : public InxUserEnumerator, public InxUserTablePasswordsEnumerator, public InxUserAccessEnumerator {
 public:
  // Rows are positional and shared by three enumerators: a user row is id, name, disabled, read,
  // write, admin, and an access row is id, alias, table, read, write, admin. Unlike the store, the
  // enumerator counts references and deletes itself when the count falls to zero.
  explicit TRowEnumerator(std::vector<std::vector<platform::Variant>> aRows) : rows_(std::move(aRows)) {}
  virtual ~TRowEnumerator() = default;
  // The enumerator answers no interface queries; callers reach it only through the pointer it was
  // created as.
  std::int32_t QueryInterface(const platform::Guid&, void** aObj) override {
    *aObj = nullptr;
    return nxE_NOINTERFACE;
  }
  std::int32_t AddRef() override { return ++refs_; }
  std::int32_t Release() override {
    const std::int32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Position -1 is before the first row. MoveNext steps first and then tests, so the first call
  // lands on row 0 and an empty enumerator returns false at once.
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
  // Both lookups use at(), so reading a column before MoveNext, or past the row's width, throws
  // std::out_of_range.
  platform::Variant at(std::size_t aColumn) { return rows_.at(std::size_t(pos_)).at(aColumn); }
  std::vector<std::vector<platform::Variant>> rows_;
  std::int32_t pos_ = -1;
  std::int32_t refs_ = 0;
};

// The store: the session's logged-in user (an administrator when
// LoggedInIsAdmin), the administrator interface and the user administration.
class TUserStore : public InxUserAdministrationHost,
                   public InxUserAdministration,
                   public InxLoggedInUser31000,
                   public InxLoggedInAdministrator31000 {
 public:
  // Users are keyed by UTF-8 name. As a std::map it is walked in name order, which fixes the order
  // of UserList, of the enumerator rows, and of the ids they hand out.
  std::map<std::string, TUserRecord> Users;
  // Every store and modify-object call appends its text here; TakeCalls empties the list.
  std::vector<std::string> Calls;
  // When false, the store refuses the administrator interface, so the session is a plain logged-in
  // user.
  bool LoggedInIsAdmin = true;
  virtual ~TUserStore() = default;
  nxString LoggedInName = u"Admin";

  void Call(std::string aCall) { Calls.push_back(std::move(aCall)); }
  // Throws "no such user: <name>" when the user is absent; DROP USER of a missing user surfaces
  // exactly this text.
  TUserRecord& Rec(const nxString& aName) {
    auto it = Users.find(userText(aName));
    if (it == Users.end()) throw EnxInternalSQLException(u"no such user: %s", {aName});
    return it->second;
  }

  // Each matching IID overwrites aObj, and the administrator view is given out only while
  // LoggedInIsAdmin is true. If nothing matches, aObj stays null and the call returns
  // nxE_NOINTERFACE.
  std::int32_t QueryInterface(const platform::Guid& aIID, void** aObj) override {
    *aObj = nullptr;
    if (aIID == InxUserAdministrationHost::IID) *aObj = static_cast<InxUserAdministrationHost*>(this);
    if (aIID == InxUserAdministration::IID) *aObj = static_cast<InxUserAdministration*>(this);
    if (aIID == InxLoggedInUser31000::IID) *aObj = static_cast<InxLoggedInUser31000*>(this);
    if (aIID == InxLoggedInAdministrator31000::IID && LoggedInIsAdmin)
      *aObj = static_cast<InxLoggedInAdministrator31000*>(this);
    return *aObj ? nxS_OK : nxE_NOINTERFACE;
  }
  USER_DOUBLE_COUNTS

  // host
  TnxIntfPtr<InxInterface> GetUserAdministration() override {
    // The host hands out the store itself as the user administration.
    return TnxIntfPtr<InxInterface>(static_cast<InxUserAdministration*>(this));
  }
  TnxIntfPtr<InxLoggedInUser31000> GetLoggedInUser() override {
    return TnxIntfPtr<InxLoggedInUser31000>(static_cast<InxLoggedInUser31000*>(this));
  }
  // the logged-in user
  nxString GetUserName() override { return LoggedInName; }
  bool GetIsUser() override { return true; }
  bool GetIsAdmin() override { return LoggedInIsAdmin; }
  bool GetHasReadAccess() override { return true; }
  bool GetHasWriteAccess() override { return true; }
  // The session's own password change is recorded with a CurrentUser prefix, so it can be told
  // apart from the modify object's ChangePassword(name,pw).
  void ChangePassword(const nxString& aPassword) override { Call("CurrentUser.ChangePassword(" + userText(aPassword) + ")"); }
  // administrator
  TnxUnicodeStrings UserList() override {
    // Names come in map order; AdminList below is always empty.
    TnxUnicodeStrings names;
    for (const auto& u : Users) names.push_back(platform::fromUtf8(u.first));
    return names;
  }
  TnxUnicodeStrings AdminList() override { return {}; }
  bool UserExists(const nxString& aUserName) override {
    Call("UserExists(" + userText(aUserName) + ")");
    return Users.count(userText(aUserName)) != 0;
  }
  // The call is recorded before the duplicate check, so a refused add still shows in Calls. The
  // flag digits are admin, read, write: "AddUser(Ann,pw,010)" is a non-admin with read access
  // only.
  void AddUser(const nxString& aUserName, const nxString& aPassword, bool aAsAdmin, bool aRead, bool aWrite) override {
    Call("AddUser(" + userText(aUserName) + "," + userText(aPassword) + "," + userFlag(aAsAdmin) + userFlag(aRead) + userFlag(aWrite) + ")");
    if (Users.count(userText(aUserName))) throw EnxInternalSQLException(u"user exists: %s", {aUserName});
    TUserRecord& r = Users[userText(aUserName)];
    r.password = aPassword;
    r.admin = aAsAdmin;
    r.read = aRead;
    r.write = aWrite;
  }
  // Rec() throws for an unknown user before anything is erased.
  void RemoveUser(const nxString& aUserName) override {
    Call("RemoveUser(" + userText(aUserName) + ")");
    Rec(aUserName);
    Users.erase(userText(aUserName));
  }
  // Every modify object is kept in modifiers_ until the store is destroyed, because its AddRef and
  // Release count nothing. The pointer handed out is the InxModifyUser31000 view of it.
  TnxIntfPtr<InxModifyUser31000> ModifyUser(const nxString& aUserName) override {
    Call("ModifyUser(" + userText(aUserName) + ")");
    Rec(aUserName);
    modifiers_.push_back(std::make_unique<TModifyUser>(*this, aUserName));
    return TnxIntfPtr<InxModifyUser31000>(static_cast<InxModifyUser31000*>(modifiers_.back().get()));
  }
  // GrantAdminKey, RevokeAdminKey, SetUserDisabled and SetUserPassword each record their call and
  // then change the named record, throwing through Rec() when the user is absent.
  void GrantAdminKey(const nxString& aUserName) override {
    Call("GrantAdminKey(" + userText(aUserName) + ")");
    Rec(aUserName).admin = true;
  }
  void RevokeAdminKey(const nxString& aUserName) override {
    Call("RevokeAdminKey(" + userText(aUserName) + ")");
    Rec(aUserName).admin = false;
  }
  void SetUserDisabled(const nxString& aUserName, bool aDisabled) override {
    Call("SetUserDisabled(" + userText(aUserName) + "," + userFlag(aDisabled) + ")");
    Rec(aUserName).disabled = aDisabled;
  }
  void SetUserPassword(const nxString& aUserName, const nxString& aPassword) override {
    Call("SetUserPassword(" + userText(aUserName) + "," + userText(aPassword) + ")");
    Rec(aUserName).password = aPassword;
  }
  // user administration: rows for the metatables
  TnxIntfPtr<InxUserEnumerator> CreateUserEnumerator() override {
    std::vector<std::vector<platform::Variant>> rows;
    // Ids are built by appending a running count to a fixed brace-enclosed prefix, one per user in
    // map order. MetaRows leaves this column out, so the tests never compare it.
    std::int32_t id = 0;
    for (const auto& [name, r] : Users)
      rows.push_back({platform::Variant(u"{00000000-0000-0000-0000-00000000000" + nxIntToStr(++id) + u"}"),
                      platform::Variant(platform::fromUtf8(name)), platform::Variant(r.disabled),
                      platform::Variant(r.read), platform::Variant(r.write), platform::Variant(r.admin)});
    return TnxIntfPtr<InxUserEnumerator>(static_cast<InxUserEnumerator*>(new TRowEnumerator(std::move(rows))));
  }
  // No table passwords are ever listed.
  TnxIntfPtr<InxUserTablePasswordsEnumerator> CreateUserTablePasswordsEnumerator() override {
    return TnxIntfPtr<InxUserTablePasswordsEnumerator>(
        static_cast<InxUserTablePasswordsEnumerator*>(new TRowEnumerator({})));
  }
  TnxIntfPtr<InxUserAccessEnumerator> CreateUserAccessEnumerator() override {
    // One row per access entry. The id is the user's place in map order, and the key is split at
    // its first dot. So "Sales.Orders" with "RW-" gives alias Sales, table Orders, true, true,
    // false. ".Items" with "--A" gives an empty alias, which is the "|Items|False|False|True" row
    // the rights test expects.
    std::vector<std::vector<platform::Variant>> rows;
    std::int32_t id = 0;
    for (const auto& [name, r] : Users) {
      ++id;
      for (const auto& [target, rights] : r.access) {
        const auto dot = target.find('.');
        rows.push_back({platform::Variant(nxIntToStr(id)), platform::Variant(platform::fromUtf8(target.substr(0, dot))),
                        platform::Variant(platform::fromUtf8(target.substr(dot + 1))),
                        platform::Variant(rights[0] == 'R'), platform::Variant(rights[1] == 'W'),
                        platform::Variant(rights[2] == 'A')});
      }
    }
    return TnxIntfPtr<InxUserAccessEnumerator>(static_cast<InxUserAccessEnumerator*>(new TRowEnumerator(rows)));
  }

 private:
  // Owns every modify object handed out by ModifyUser.
  std::vector<std::unique_ptr<TModifyUser>> modifiers_;
};

// Both modify IIDs give the InxModifyUser46000 view, and the logged-in IID gives the identity
// view. Anything else yields null and nxE_NOINTERFACE.
std::int32_t TModifyUser::QueryInterface(const platform::Guid& aIID, void** aObj) {
  *aObj = nullptr;
  if (aIID == InxModifyUser31000::IID || aIID == InxModifyUser46000::IID)
    *aObj = static_cast<InxModifyUser46000*>(this);
  if (aIID == InxLoggedInUser31000::IID) *aObj = static_cast<InxLoggedInUser31000*>(this);
  return *aObj ? nxS_OK : nxE_NOINTERFACE;
}
TUserRecord& TModifyUser::Rec() { return store_.Rec(name_); }
bool TModifyUser::GetIsAdmin() {
  store_.Call("GetIsAdmin");
  return Rec().admin;
}
bool TModifyUser::GetHasReadAccess() { return Rec().read; }
bool TModifyUser::GetHasWriteAccess() { return Rec().write; }
// The record's name appears in the call text, unlike the store's own CurrentUser entry.
void TModifyUser::ChangePassword(const nxString& aPassword) {
  store_.Call("ChangePassword(" + userText(name_) + "," + userText(aPassword) + ")");
  Rec().password = aPassword;
}
// Keys are "alias.table". An alias or table the statement left as * reaches here empty, as in
// "AddTablePassword(,Orders,tp)".
void TModifyUser::AddTablePassword(const nxString& aAlias, const nxString& aTable, const nxString& aPassword) {
  store_.Call("AddTablePassword(" + userText(aAlias) + "," + userText(aTable) + "," + userText(aPassword) + ")");
  Rec().tablePasswords[userText(aAlias) + "." + userText(aTable)] = userText(aPassword);
}
// The entry is removed by its key alone; the password argument is only recorded.
void TModifyUser::RemoveTablePassword(const nxString& aAlias, const nxString& aTable, const nxString& aPassword) {
  store_.Call("RemoveTablePassword(" + userText(aAlias) + "," + userText(aTable) + "," + userText(aPassword) + ")");
  Rec().tablePasswords.erase(userText(aAlias) + "." + userText(aTable));
}
void TModifyUser::RemoveAllTablePasswords() {
  store_.Call("RemoveAllTablePasswords");
  Rec().tablePasswords.clear();
}
void TModifyUser::SetHasReadAccess(bool aValue) {
  store_.Call("SetHasReadAccess(" + userFlag(aValue) + ")");
  Rec().read = aValue;
}
void TModifyUser::SetHasWriteAccess(bool aValue) {
  store_.Call("SetHasWriteAccess(" + userFlag(aValue) + ")");
  Rec().write = aValue;
}
// Flags are recorded as read, write, admin digits: "SetTableAccess(Sales,,100)" is read access for
// the whole alias, stored as "R--".
void TModifyUser::SetTableAccess(const nxString& aAlias, const nxString& aTable, bool aRead, bool aWrite,
                                 bool aAdmin) {
  store_.Call("SetTableAccess(" + userText(aAlias) + "," + userText(aTable) + "," + userFlag(aRead) + userFlag(aWrite) + userFlag(aAdmin) +
              ")");
  Rec().access[userText(aAlias) + "." + userText(aTable)] =
      std::string(aRead ? "R" : "-") + (aWrite ? "W" : "-") + (aAdmin ? "A" : "-");
}
void TModifyUser::RemoveTableAccess(const nxString& aAlias, const nxString& aTable) {
  store_.Call("RemoveTableAccess(" + userText(aAlias) + "," + userText(aTable) + ")");
  Rec().access.erase(userText(aAlias) + "." + userText(aTable));
}
void TModifyUser::RemoveAllTableAccess() {
  store_.Call("RemoveAllTableAccess");
  Rec().access.clear();
}

// Answers the session's "<Extenders>" request with the store.
class TUserStoreExtender : public TnxBaseEngineExtender {
 public:
  // The extender is attached to the given session object for eaCreate only.
  TUserStoreExtender(TnxExtendableServerObject* aObject, TUserStore& aStore)
      : TnxBaseEngineExtender(nullptr, aObject, TnxEngineActions{eaCreate}), store_(aStore) {}
  std::int32_t CreateInstanceByClassID(const platform::Guid& aClassID, InxInterface*, const platform::Guid& aIID,
                                       void** aInterface) override {
    // Only the user administration class id is answered. The query goes on to the store, so
    // whether an administrator interface comes back follows LoggedInIsAdmin.
    if (aClassID != nxUserAdministrationClassID) return nxE_NOINTERFACE;
    return store_.QueryInterface(aIID, aInterface);
  }
  // Notifications are accepted and ignored.
  TnxResult Notify(TnxEngineAction, bool, TnxEngineArgs) override { return 0; }

 private:
  TUserStore& store_;
};

class UserStatementsTest : public admintest::AdminServerTest {
 protected:
  // The metatables are started after the base setup and shut down in reverse order in TearDown,
  // after the extender is freed.
  void SetUp() override {
    AdminServerTest::SetUp();
    nxSqlMetaTablesStartup();
  }
  void TearDown() override {
    if (extender_) platform::TObject::free(std::exchange(extender_, nullptr));
    nxSqlMetaTablesShutdown();
    AdminServerTest::TearDown();
  }
  // Until Attach runs, the session has no user store; the first test checks that case.
  void Attach() { extender_ = platform::create<TUserStoreExtender>(static_cast<TnxExtendableServerObject*>(session_), store_); }
  // The calls the store recorded since the last look.
  std::vector<std::string> TakeCalls() { return std::exchange(store_.Calls, {}); }
  // Rows of a user metatable as "col|col|...".
  std::vector<std::string> MetaRows(const nxString& aTable) {
    TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
    TnxOwned<sqltest::TnxTestExprRoot> owner(platform::create<sqltest::TnxTestExprRoot>(nullptr));
    std::vector<std::string> rows;
    {
      // The table proxy lives in its own block, so it is freed before the database proxy is
      // released.
      TnxOwned<TnxSqlTableProxy> table(proxy->TableByName(owner.get(), u"", aTable, u"", somReadOnly, false, u""));
      EXPECT_NE(table.get(), nullptr);
      if (table && table->First()) do {
          std::string row;
          for (std::int32_t i = 1; i < table->FieldCount(); ++i) {  // the id column left out
            if (i > 1) row += "|";
            const platform::Variant v = table->FieldNC(i)->GetValue();
            // NULL reads as "NULL" and other values as their text, so booleans appear as "True"
            // and "False" in the expected rows.
            row += v.isNull() ? std::string("NULL") : userText(v.toString());
          }
          rows.push_back(row);
        } while (table->Next());
    }
    nxReleaseDatabaseProxy(proxy);
    return rows;
  }

  TUserStore store_;
  TnxBaseEngineExtender* extender_ = nullptr;
};

// With no store attached, every user statement is refused before it runs. The administrator
// statements fail as "not an administrator", even with IF EXISTS, and the password change fails as
// "not authenticated".
TEST_F(UserStatementsTest, WithoutAUserStoreEveryUserStatementFails) {
  struct Case {
    const char16_t* sql;
    const char* message;
  };
  const Case cases[] = {
      // The password expression would fail with its own error if it were evaluated.
      {u"CREATE USER Ann (SET PASSWORD TO 1 / 0)", "Current user is not an administrator"},
      {u"ALTER USER IF EXISTS Ann (ENABLE)", "Current user is not an administrator"},
      {u"DROP USER IF EXISTS Ann", "Current user is not an administrator"},
      {u"ALTER CURRENT_USER SET PASSWORD TO 'x'", "Current user is not authenticated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(userText(c.sql));
    const admintest::Outcome o = Run(c.sql);
    EXPECT_NE(o.code, 0);
    EXPECT_THAT(o.message, HasSubstr("Error in statement: "));
    EXPECT_THAT(o.message, HasSubstr(c.message));
  }
}

TEST_F(UserStatementsTest, NonAdministratorSessionMayChangeOnlyItsOwnPassword) {
  // The store refuses the administrator interface, so DROP USER is refused while the session may
  // still change its own password. The expression 'new' || 'er' is evaluated and reaches the store
  // as "newer".
  store_.LoggedInIsAdmin = false;
  Attach();
  admintest::Outcome o = Run(u"DROP USER IF EXISTS Ann");
  EXPECT_THAT(o.message, HasSubstr("Current user is not an administrator"));
  o = Run(u"ALTER CURRENT_USER PASSWORD 'new' || 'er'");
  EXPECT_EQ(o.code, 0) << o.message;
  EXPECT_THAT(TakeCalls(), ElementsAre("CurrentUser.ChangePassword(newer)"));
}

// Each case checks the exact calls, then the user's #USERS row, written as
// name|disabled|read|write|admin.
TEST_F(UserStatementsTest, CreationCallsTheStoreInOrderAndDisablesAnIncompleteUser) {
  Attach();
  struct Case {
    const char16_t* sql;
    std::vector<std::string> calls;
    const char* user;  // its #USERS row: name|disabled|read|write|admin
  };
  // Worked example: Bob's last SET PASSWORD is 'b' and his last SET GLOBAL ACCESS is (WRITE,
  // READ), so AddUser gets b and flags 011. The four operations then replay in order, setting the
  // password to a and then b, and global access to none and then read and write. Cid has no global
  // access and Dee no password, so each is added and then disabled.
  const Case cases[] = {
      {u"CREATE USER Ann (SET PASSWORD TO 'pw', SET GLOBAL ACCESS (READ))",
       {"UserExists(Ann)", "AddUser(Ann,pw,010)", "ModifyUser(Ann)", "ChangePassword(Ann,pw)", "SetHasReadAccess(1)",
        "SetHasWriteAccess(0)", "GetIsAdmin"},
       "Ann|False|True|False|False"},
      // The last SET PASSWORD and SET GLOBAL ACCESS create; every operation then runs in order.
      {u"CREATE USER Bob (SET GLOBAL ACCESS NONE, SET PASSWORD 'a', SET PASSWORD 'b', SET GLOBAL ACCESS (WRITE, READ))",
       {"UserExists(Bob)", "AddUser(Bob,b,011)", "ModifyUser(Bob)", "SetHasReadAccess(0)", "SetHasWriteAccess(0)",
        "GetIsAdmin", "ChangePassword(Bob,a)", "ChangePassword(Bob,b)", "SetHasReadAccess(1)", "SetHasWriteAccess(1)",
        "GetIsAdmin"},
       "Bob|False|True|True|False"},
      {u"CREATE USER Cid (SET PASSWORD 'c')",
       {"UserExists(Cid)", "AddUser(Cid,c,000)", "SetUserDisabled(Cid,1)", "ModifyUser(Cid)", "ChangePassword(Cid,c)"},
       "Cid|True|False|False|False"},
      {u"CREATE USER Dee (SET GLOBAL ACCESS (READ))",
       {"UserExists(Dee)", "AddUser(Dee,,010)", "SetUserDisabled(Dee,1)", "ModifyUser(Dee)", "SetHasReadAccess(1)",
        "SetHasWriteAccess(0)", "GetIsAdmin"},
       "Dee|True|True|False|False"},
      // Applies only when absent or present: nothing else is called.
      {u"CREATE USER IF NOT EXISTS Ann (SET PASSWORD 'other', DISABLE)", {"UserExists(Ann)"},
       "Ann|False|True|False|False"},
      {u"ALTER USER IF EXISTS Zed (ENABLE)", {"UserExists(Zed)"}, nullptr},
      // CREATE OR ALTER of an existing user creates nothing.
      {u"CREATE OR ALTER USER Cid (ENABLE)", {"UserExists(Cid)", "ModifyUser(Cid)", "SetUserDisabled(Cid,0)"},
       "Cid|False|False|False|False"},
      {u"ALTER USER Dee (SET GLOBAL ACCESS (ADMIN))",
       {"UserExists(Dee)", "ModifyUser(Dee)", "SetHasReadAccess(0)", "SetHasWriteAccess(0)", "GetIsAdmin",
        "GrantAdminKey(Dee)"},
       "Dee|True|False|False|True"},
      {u"ALTER USER Dee (SET GLOBAL ACCESS (READ, WRITE, ADMIN), SET GLOBAL ACCESS NONE)",
       {"UserExists(Dee)", "ModifyUser(Dee)", "SetHasReadAccess(1)", "SetHasWriteAccess(1)", "GetIsAdmin",
        "SetHasReadAccess(0)", "SetHasWriteAccess(0)", "GetIsAdmin", "RevokeAdminKey(Dee)"},
       "Dee|True|False|False|False"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(userText(c.sql));
    const admintest::Outcome o = Run(c.sql);
    EXPECT_EQ(o.code, 0) << o.message;
    // After each SET GLOBAL ACCESS the statement reads GetIsAdmin and grants or revokes the admin
    // key only when it differs from the access asked for. Dee, already admin, gets no second
    // GrantAdminKey for (READ, WRITE, ADMIN), and the later NONE revokes it.
    EXPECT_EQ(TakeCalls(), c.calls);
    if (!c.user) continue;
    // The user's name is the expected row's text up to its first "|". A row is matched by that
    // name plus a following "|", so Ann cannot match a longer name that starts with it.
    const std::string name = std::string(c.user).substr(0, std::string(c.user).find('|'));
    bool listed = false;
    for (const std::string& row : MetaRows(u"#USERS"))
      if (row.starts_with(name + "|")) {
        EXPECT_EQ(row, c.user);
        listed = true;
      }
    EXPECT_TRUE(listed) << name;
  }
}

TEST_F(UserStatementsTest, RightsAndTablePasswordOperationsReachTheModifiedUser) {
  Attach();
  ASSERT_EQ(Run(u"CREATE USER Ann (SET PASSWORD 'p', SET GLOBAL ACCESS NONE)").code, 0);
  TakeCalls();
  // Each operation reaches the store in the order written. A * alias, or an access form with no
  // alias, arrives as an empty alias, and a table left as * arrives as an empty table. DROP TABLE
  // PASSWORD with no password passes an empty one.
  const admintest::Outcome o = Run(
      u"ALTER USER Ann (SET ALIAS ACCESS FOR Sales TO (READ), SET TABLE ACCESS FOR Sales.Orders TO (READ, WRITE), "
      u"SET TABLE ACCESS Items (ADMIN), ADD TABLE PASSWORD 'tp' FOR *.Orders, DROP TABLE PASSWORD FOR Sales.*, "
      u"DROP ALIAS ACCESS Sales, DROP TABLE ACCESS FOR Sales.Orders, DROP ALL TABLE PASSWORDS, DISABLE)");
  EXPECT_EQ(o.code, 0) << o.message;
  EXPECT_THAT(TakeCalls(),
              ElementsAre("UserExists(Ann)", "ModifyUser(Ann)", "SetTableAccess(Sales,,100)",
                          "SetTableAccess(Sales,Orders,110)", "SetTableAccess(,Items,001)",
                          "AddTablePassword(,Orders,tp)", "RemoveTablePassword(Sales,,)", "RemoveTableAccess(Sales,)",
                          "RemoveTableAccess(Sales,Orders)", "RemoveAllTablePasswords", "SetUserDisabled(Ann,1)"));
  // The alias access for Sales and the Sales.Orders entry are dropped again, so only the Items
  // entry set with ADMIN is left.
  EXPECT_THAT(MetaRows(u"#USERACCESS"), ElementsAre("|Items|False|False|True"));
  // DROP USER: IF EXISTS asks first; a missing user without it is the store's failure.
  EXPECT_EQ(Run(u"DROP USER IF EXISTS Nobody").code, 0);
  EXPECT_THAT(TakeCalls(), ElementsAre("UserExists(Nobody)"));
  // Without IF EXISTS, RemoveUser is called for the missing user, and Rec()'s exception text
  // reaches the statement's message.
  EXPECT_THAT(Run(u"DROP USER Nobody").message, HasSubstr("no such user: Nobody"));
  EXPECT_EQ(Run(u"DROP USER Ann").code, 0);
  // Ann was the only user, so after the drop #USERS has no rows.
  EXPECT_TRUE(MetaRows(u"#USERS").empty());
}

TEST_F(UserStatementsTest, StoredTableAccessKeepsItsTokensAcrossARestart) {
  // Writes a compiled ALTER USER into the procedure dictionary under "Grant", restarts, then reads
  // it back and runs it. This checks that the security tokens survive the stream.
  nxsqlPSMInitialize();
  const char16_t* sql = u"ALTER USER Ann (SET TABLE ACCESS FOR t TO (READ, WRITE), SET ALIAS ACCESS FOR a TO (ADMIN))";
  {
    ::Compiled c = compile(sql);
    auto* user = platform::objectAs<TnxSqlCREATEUSER>(userFirstStatement(c));
    ASSERT_NE(user, nullptr);
    TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
    {
      TnxSqlPSMDictionary* dict = proxy->PsmDictionary();
      TnxSqlPSMLock lock(*dict);
      TnxMemoryStream* stream = dict->ProcedureAddBegin(u"Grant", false);
      {
        // The writer has its own block, so it is destroyed before ProcedureAddEnd takes the
        // stream.
        TnxSqlPSMWriter writer(*stream);
        writer.WriteNode(user);
      }
      dict->ProcedureAddEnd(u"Grant", u"", u"", stream, false);
    }
    nxReleaseDatabaseProxy(proxy);
  }
  Restart();
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  TnxSqlPSMDictionary* dict = proxy->PsmDictionary();
  TnxOwned<TnxSqlNode> loaded;
  {
    TnxSqlPSMLock lock(*dict);
    TnxMemoryStream* stream = dict->ProcedureLoadBegin(u"Grant");
    TnxSqlPSMReader reader(*stream);
    loaded.reset(reader.ReadNode(nullptr));
    dict->ProcedureLoadEnd(stream);
  }
  nxReleaseDatabaseProxy(proxy);
  auto* user = platform::objectAs<TnxSqlCREATEUSER>(loaded.get());
  ASSERT_NE(user, nullptr);
  ASSERT_EQ(user->OpCount(), 2);
  // After the reload, the first operation's tokens compare equal to the set READ, WRITE.
  EXPECT_EQ(user->GetOp(0)->Tokens(), (TnxSecurityTokens{stRead, stWrite}));
  EXPECT_EQ(userText(user->ToString()),
            "ALTER USER \"Ann\" (SET TABLE ACCESS FOR \"t\" TO (READ, WRITE), SET ALIAS ACCESS FOR \"a\" TO (ADMIN))");
  // The loaded statement still runs with its tokens.
  Attach();
  // operator[] adds a default record for Ann, so UserExists succeeds and ModifyUser finds her.
  store_.Users["Ann"];
  TnxSqlDatabaseProxy* runProxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  user->SetDatabase(runProxy);
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  EXPECT_EQ(user->Execute(nullptr, live, cursor, read, affected), 0);
  nxReleaseDatabaseProxy(runProxy);
  // The table-only form runs with an empty alias and the alias form with an empty table, each with
  // its own flag digits.
  EXPECT_THAT(TakeCalls(), ElementsAre("UserExists(Ann)", "ModifyUser(Ann)", "SetTableAccess(,t,110)",
                                       "SetTableAccess(a,,001)"));
  nxsqlPSMFinalize();
}

TEST_F(UserStatementsTest, TableAccessInsideAStoredProcedureSurvivesARestart) {
  // The same table access, this time stored through SQL as part of a procedure body and run by
  // CALL after the restart.
  const auto created =
      Run(u"CREATE PROCEDURE grantT() BEGIN ALTER USER Ann (SET TABLE ACCESS FOR t TO (READ, WRITE)); END");
  ASSERT_EQ(created.code, 0) << created.message;
  Restart();
  Attach();
  store_.Users["Ann"];
  const auto called = Run(u"CALL grantT()");
  EXPECT_EQ(called.code, 0) << called.message;
  EXPECT_THAT(TakeCalls(), ElementsAre("UserExists(Ann)", "ModifyUser(Ann)", "SetTableAccess(,t,110)"));
}

TEST_F(UserStatementsTest, UnknownOperationStopsTheStatementAfterWhatRanAndABadKindIsACorruptStream) {
  nxsqlPSMInitialize();
  Attach();
  store_.Users["Ann"].disabled = true;
  ::Compiled c = compile(u"ALTER USER Ann (ENABLE, DISABLE)");
  auto* user = platform::objectAs<TnxSqlCREATEUSER>(userFirstStatement(c));
  ASSERT_NE(user, nullptr);
  // The second operation is set by hand to kind uokNone, a kind the statement can neither print
  // nor run.
  user->GetOp(1)->SetKind(uokNone);
  // Returns what() of any std::exception thrown, or "<no exception>", so a missing throw fails the
  // HasSubstr check.
  auto message = [](const std::function<void()>& aCall) -> std::string {
    try {
      aCall();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "<no exception>";
  };
  EXPECT_THAT(message([&] { user->ToString(); }), HasSubstr("Method not implemented: TnxSqlUserOp.ToString"));
  TnxSqlDatabaseProxy* proxy = nxAcquireDatabaseProxy(db_, sql_->LCID(), sql_->DictionaryMode());
  user->SetDatabase(proxy);
  bool live = false;
  TnxAbstractCursor* cursor = nullptr;
  std::int32_t read = 0, affected = 0;
  EXPECT_THAT(message([&] { user->Execute(nullptr, live, cursor, read, affected); }),
              HasSubstr("Error in statement: Unknown user operation"));
  nxReleaseDatabaseProxy(proxy);
  // Not atomic: the ENABLE before the failure stays done.
  EXPECT_THAT(TakeCalls(), ElementsAre("UserExists(Ann)", "ModifyUser(Ann)", "SetUserDisabled(Ann,0)"));
  // ENABLE ran through SetUserDisabled before the bad operation stopped the statement, so Ann
  // stays enabled.
  EXPECT_FALSE(store_.Users["Ann"].disabled);

  // The kind follows the marker, the layout version and the class name.
  user->GetOp(1)->SetKind(uokDisable);
  std::vector<std::uint8_t> bytes = sqltest::savedNode(user->GetOp(1));
  // Worked numbers: 1 + 4 + 1 + 12 (the length of "TnxSqlUserOp") puts the kind at byte 18. The
  // value 13 is written there, and loading the node must refuse it.
  const std::size_t kindAt = 1 + 4 + 1 + std::string_view("TnxSqlUserOp").size();
  ASSERT_EQ(bytes.at(kindAt), std::uint8_t(uokDisable));
  bytes[kindAt] = 13;
  EXPECT_THAT(message([&] { platform::TObject::free(sqltest::loadedNode(bytes, user)); }),
              HasSubstr("User operation kind out of range"));
  nxsqlPSMFinalize();
}

// ---------------------------------------------------------------- nodes

TEST_F(UserStatementsTest, UserNodesTextStreamAndCopy) {
  // Each statement's text form, its Clone and its stream round trip must agree: both copies
  // compare Equal to the original and print the same text.
  nxsqlPSMInitialize();
  struct Case {
    const char16_t* sql;
    const char* text;
  };
  // The expected text shows the normal form. The name is quoted and followed by IF NOT EXISTS or
  // IF EXISTS, global access tokens come out as ADMIN, READ, WRITE whatever the written order, and
  // FOR *.* is dropped from the text.
  const Case cases[] = {
      {u"CREATE USER IF NOT EXISTS Ann (SET PASSWORD TO 'x', SET GLOBAL ACCESS (WRITE, ADMIN, READ))",
       "CREATE USER \"Ann\" IF NOT EXISTS (SET PASSWORD TO 'x', SET GLOBAL ACCESS (ADMIN, READ, WRITE))"},
      {u"CREATE OR ALTER USER Ann (SET GLOBAL ACCESS NONE, ENABLE, DISABLE, DROP ALL ACCESS)",
       "CREATE OR ALTER USER \"Ann\" (SET GLOBAL ACCESS NONE, ENABLE, DISABLE, DROP ALL ACCESS)"},
      {u"ALTER USER IF EXISTS Ann (ADD TABLE PASSWORD 'p' FOR s.t, DROP TABLE PASSWORD, DROP TABLE PASSWORD 'q' FOR *.*)",
       "ALTER USER \"Ann\" IF EXISTS (ADD TABLE PASSWORD 'p' FOR  \"s\".\"t\", DROP TABLE PASSWORD , "
       "DROP TABLE PASSWORD 'q')"},
      {u"ALTER USER Ann (DROP TABLE PASSWORD FOR *.t, DROP ALIAS ACCESS FOR s, DROP TABLE ACCESS FOR s.t)",
       "ALTER USER \"Ann\" (DROP TABLE PASSWORD  FOR  *.\"t\", DROP ALIAS ACCESS FOR \"s\", "
       "DROP TABLE ACCESS FOR \"s\".\"t\")"},
      {u"ALTER CURRENT_USER SET PASSWORD TO 'new'", "ALTER CURRENT_USER SET PASSWORD TO 'new'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(userText(c.sql));
    ::Compiled compiled = compile(c.sql);
    TnxSqlRootNode* node = userFirstStatement(compiled);
    EXPECT_EQ(userText(node->ToString()), c.text);
    TnxOwned<TnxSqlNode> copy(node->Clone(nullptr));
    EXPECT_TRUE(copy->Equals(node));
    EXPECT_EQ(userText(copy->ToString()), c.text);
    TnxOwned<TnxSqlNode> loaded(sqltest::loadedNode(sqltest::savedNode(node), nullptr));
    EXPECT_TRUE(loaded->Equals(node));
    EXPECT_EQ(userText(loaded->ToString()), c.text);
  }
  // A different token set, password or table name makes two statements differ.
  ::Compiled a = compile(u"ALTER USER Ann (SET TABLE ACCESS FOR t TO (READ), SET PASSWORD 'p')");
  // Equals compares tokens, passwords, table names, user names and the CREATE OR ALTER form. The
  // user name comparison keeps case, since "ann" differs from Ann.
  for (const char16_t* other : {u"ALTER USER Ann (SET TABLE ACCESS FOR t TO (WRITE), SET PASSWORD 'p')",
                                u"ALTER USER Ann (SET TABLE ACCESS FOR t TO (READ), SET PASSWORD 'q')",
                                u"ALTER USER Ann (SET TABLE ACCESS FOR u TO (READ), SET PASSWORD 'p')",
                                u"ALTER USER ann (SET TABLE ACCESS FOR t TO (READ), SET PASSWORD 'p')",
                                u"CREATE OR ALTER USER Ann (SET TABLE ACCESS FOR t TO (READ), SET PASSWORD 'p')"}) {
    SCOPED_TRACE(userText(other));
    ::Compiled b = compile(other);
    EXPECT_FALSE(userFirstStatement(a)->Equals(userFirstStatement(b)));
  }
  ::Compiled same = compile(u"alter user Ann (set table access for T to (read), set password 'p')");
  // Keyword case and a table name written T rather than t make no difference: this lower-case
  // statement is Equal to a.
  EXPECT_TRUE(userFirstStatement(a)->Equals(userFirstStatement(same)));
  nxsqlPSMFinalize();
}

}  // namespace
