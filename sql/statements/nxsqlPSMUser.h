// USE and the user statements: CREATE USER, CREATE OR ALTER USER, ALTER USER
// and the current user's password change, with their list of user
// operations. A family of the routine and procedural statement module
// nxsqlPSM.
//
// The user statements keep no user data: they call the user store of the
// session's logged-in user (nxsqlProxiesMetaServer.h), which an engine
// extender attached to the session provides. Without one every user
// statement fails with "Current user is not an administrator" (the current
// user's form: "Current user is not authenticated"). A statement is not
// atomic: operations that ran before a failure stay done.
//
// Node streams:
//   CREATEUSER: Bool IsCreate, Bool IsAlter, Bool current user, WString user
//     name (not for the current user), Bool IF EXISTS, Bool IF NOT EXISTS,
//     int32 operation count, one node per operation.
//   UserOp: int32 kind; WString alias (kinds SET ALIAS ACCESS to DROP TABLE
//     ACCESS); WString table (SET TABLE ACCESS, ADD and DROP TABLE PASSWORD,
//     DROP TABLE ACCESS); Bools READ, WRITE, ADMIN (SET GLOBAL ACCESS, SET
//     ALIAS ACCESS, and from layout version 2 on also SET TABLE ACCESS); Bool
//     present and the password node (SET PASSWORD, ADD and DROP TABLE
//     PASSWORD). Version 1 streams of SET TABLE ACCESS read back without
//     tokens.
//   UseAlias: LString alias name.
//
// Thread safety: a statement runs on the caller's thread; the user store
// locks itself.
#pragma once

#include <cstdint>
#include <vector>

#include "CocoaBaseW.h"
#include "nxllOwners.h"
#include "nxsdTypes.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseRoot.h"

class TnxSqlSimpleExpression;
class InxLoggedInUser31000;
class InxLoggedInAdministrator31000;
class InxModifyUser46000;

// USE alias | DEFAULT_ALIAS: sets the default database of the statement's
// database proxy when bound and when run, so the statements after it in the
// same block bind against that database. The alias is not looked up.
class TnxSqlUseAlias : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  // Empty for DEFAULT_ALIAS (the database's own folder).
  nxString AliasNameStr() const;
  void SetAliasNameStr(const nxString& aValue);
  PTokenRecord Alias() const { return FAlias.Tok; }
  void SetAlias(PTokenRecord aToken) { FAlias.Tok = aToken; }

  // Copies the alias name.
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  // Never equal to anything.
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override { return {}; }
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool RefersTo(const nxString&) override { return false; }
  bool RefersTo2(const nxString&, const nxString&) override { return false; }
  bool Simplify(TnxSqlContext*) override { return false; }
  void Unbind() override {}

 private:
  void Apply(TnxSqlContext* Context);

  TnxSqlNameRef FAlias;
};

enum TnxSqlUserOpKind : std::uint8_t {
  uokNone,
  uokSetPassword,
  uokSetGlobalAccess,
  uokSetAliasAccess,
  uokSetTableAccess,
  uokAddTablePassword,
  uokDropTablePassword,
  uokDropAliasAccess,
  uokDropTableAccess,
  uokDropAllTablePasswords,
  uokDropAllAccess,
  uokEnable,
  uokDisable
};

class TnxSqlUserOp : public TnxSqlNode {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlUserOp(TnxSqlNode* AParent);
  ~TnxSqlUserOp() override;
  TnxSqlUserOp(const TnxSqlUserOp&) = delete;
  TnxSqlUserOp& operator=(const TnxSqlUserOp&) = delete;

  TnxSqlUserOpKind Kind() const { return FKind; }
  void SetKind(TnxSqlUserOpKind aKind) { FKind = aKind; }
  TnxSecurityTokens Tokens() const { return FTokens; }
  void SetTokens(TnxSecurityTokens aTokens) { FTokens = aTokens; }
  TnxSqlSimpleExpression* Password() const { return FPassword.get(); }
  // Takes aPassword over and makes itself its parent.
  void SetPassword(TnxSqlSimpleExpression* aPassword);
  nxString AliasNameStr() const;
  void SetAliasNameStr(const nxString& aValue);
  void SetAliasName(PTokenRecord aToken) { FAliasName.Tok = aToken; }
  nxString TableNameStr() const;
  void SetTableNameStr(const nxString& aValue);
  void SetTableName(PTokenRecord aToken) { FTableName.Tok = aToken; }

  // Runs the operation for the user of aUser (see the calls in the .cpp).
  void ExecuteOp(TnxSqlContext* Context, InxLoggedInAdministrator31000& aAdmin, InxModifyUser46000& aUser);

  // Version 2 carries the tokens of SET TABLE ACCESS.
  std::int32_t GetVersion() const override { return 2; }
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  TnxSqlFieldProxy* BindColumn(TnxSqlContext*, bool, const nxString&, const nxString&, const nxString&,
                               const nxString&, TnxSqlNode*, TnxSqlBindingStyle, bool&, bool) override {
    return nullptr;
  }

  bool Simplify(TnxSqlContext* Context);
  void Unbind();
  bool RefersTo(const nxString& aTableName);
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName);

 private:
  TnxSqlUserOpKind FKind = uokNone;
  TnxSecurityTokens FTokens;
  TnxOwned<TnxSqlSimpleExpression> FPassword;
  TnxSqlNameRef FAliasName;
  TnxSqlNameRef FTableName;
};

class TnxSqlCREATEUSER : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  explicit TnxSqlCREATEUSER(TnxSqlNode* AParent);
  ~TnxSqlCREATEUSER() override;
  TnxSqlCREATEUSER(const TnxSqlCREATEUSER&) = delete;
  TnxSqlCREATEUSER& operator=(const TnxSqlCREATEUSER&) = delete;

  // ---- builders: each appends one operation; a password is re-parented.
  TnxSqlUserOp* AddOpSetPassword(TnxSqlSimpleExpression* Password);
  TnxSqlUserOp* AddOpSetGlobalAccess(TnxSecurityTokens Tokens);
  TnxSqlUserOp* AddOpSetAliasAccess(PTokenRecord Alias, TnxSecurityTokens Tokens);
  TnxSqlUserOp* AddOpSetTableAccess(PTokenRecord Alias, PTokenRecord Table, TnxSecurityTokens Tokens);
  TnxSqlUserOp* AddOpAddTablePassword(PTokenRecord Alias, PTokenRecord Table, TnxSqlSimpleExpression* Password);
  TnxSqlUserOp* AddOpDropTablePassword(PTokenRecord Alias, PTokenRecord Table, TnxSqlSimpleExpression* Password);
  TnxSqlUserOp* AddOpDropAliasAccess(PTokenRecord Alias);
  TnxSqlUserOp* AddOpDropTableAccess(PTokenRecord Alias, PTokenRecord Table);
  TnxSqlUserOp* AddOpDropAllTablePasswords();
  TnxSqlUserOp* AddOpDropAllAccess();
  TnxSqlUserOp* AddOpEnable();
  TnxSqlUserOp* AddOpDisable();

  TnxSqlUserOp* GetOp(std::int32_t Index) const { return FOps.at(std::size_t(Index)).get(); }
  std::int32_t OpCount() const { return std::int32_t(FOps.size()); }

  nxString UserNameStr() const;
  void SetUserNameStr(const nxString& aValue);
  void SetUserName(PTokenRecord aToken) { FUserName.Tok = aToken; }
  bool CurrentUser() const { return FCurrentUser; }
  void SetCurrentUser(bool aValue) { FCurrentUser = aValue; }
  bool CheckExists() const { return FCheckExists; }
  void SetCheckExists(bool aValue) { FCheckExists = aValue; }
  bool CheckNotExists() const { return FCheckNotExists; }
  void SetCheckNotExists(bool aValue) { FCheckNotExists = aValue; }

  // The session's logged-in user and its administrator interface; empty
  // when the session has no user store (or the user is no administrator).
  TnxIntfPtr<InxLoggedInUser31000> LoggedInUser(TnxSqlContext* Context) const;
  TnxIntfPtr<InxLoggedInAdministrator31000> LoggedInAdministrator(TnxSqlContext* Context) const;

  // Copies everything, the operations as copies.
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  void Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) override;
  TnxSqlFieldProxy* BindColumn(TnxSqlContext*, bool, const nxString&, const nxString&, const nxString&,
                               const nxString&, TnxSqlNode*, TnxSqlBindingStyle, bool&, bool) override {
    return nullptr;
  }
  void Bind(bool Prebinding, TnxSqlContext* Context) override;
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;
  bool IsDDLStatement() const override { return true; }
  bool RefersTo(const nxString& aTableName) override;
  bool RefersTo2(const nxString& aTableName, const nxString& aColumnName) override;
  bool Simplify(TnxSqlContext* Context) override;
  void Unbind() override;

 private:
  TnxSqlUserOp* AddOp(TnxSqlUserOpKind aKind);
  void ClearOps();

  std::vector<TnxOwned<TnxSqlUserOp>> FOps;
  TnxSqlNameRef FUserName;
  bool FCurrentUser = false;
  bool FCheckExists = false;
  bool FCheckNotExists = false;
};
