// The statements that act on the server session rather than on tables:
// CREATE, ALTER and DROP ALIAS, DROP USER and ALTER SYSTEMPASSWORD. A family
// of the schema statement module nxsqlDataDef.
//
// Results: the session's result codes (10014 unknown alias, 10067 invalid
// alias name, 12289 no alias handler ...) are the statement's result, not
// raised. Raised: the refusal in no-processing mode (all but ALTER
// SYSTEMPASSWORD) and "Current user is not an administrator" of DROP USER.
//
// Names are pairs of the builder's token and a plain string: reading gives
// the token's text without one pair of enclosing quotes while a token is
// held, else the string; setting a different text stores the string and
// drops the token.
//
// Node streams (registered classes only): CREATE ALIAS LString name, LString
// path, Bool enforce; ALTER ALIAS LString name, new name, path, Bool enforce;
// DROP ALIAS LString name; DROP USER WString name. IN MEMORY and IF EXISTS
// are not streamed. ALTER SYSTEMPASSWORD writes nothing.
//
// Thread safety: a statement runs on the caller's thread and takes no lock of
// its own; the session and the routine dictionary lock themselves.
#pragma once

#include "CocoaBaseW.h"
#include "nxsqlBaseFunc.h"
#include "nxsqlBaseRoot.h"

// The common body of the five: they visit, refer to and rewrite nothing.
#define NX_SQL_ADMIN_NODE_PROTOCOL()                                                        \
  void Traverse(const TnxSqlCallback&, platform::TObject*, bool) override {}                \
  bool RefersTo(const nxString&) override { return false; }                                \
  bool RefersTo2(const nxString&, const nxString&) override { return false; }               \
  bool Simplify(TnxSqlContext*) override { return false; }                                  \
  void Unbind() override {}                                                                  \
  void Bind(bool, TnxSqlContext*) override {}

// CREATE ALIAS name FROM 'path' [ENFORCE] | MEMORY
class TnxSqlCREATEALIAS : public TnxSqlCREATE {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlCREATE::TnxSqlCREATE;

  nxString AliasNameStr() const { return FAliasName.Get(); }
  void SetAliasNameStr(const nxString& aValue) { FAliasName.Set(aValue); }
  void SetAliasName(PTokenRecord aToken) { FAliasName.Tok = aToken; }
  nxString AliasPathStr() const { return FAliasPath.Get(); }
  void SetAliasPathStr(const nxString& aValue) { FAliasPath.Set(aValue); }
  void SetAliasPath(PTokenRecord aToken) { FAliasPath.Tok = aToken; }
  bool Enforce() const { return FEnforce; }
  void SetEnforce(bool aValue) { FEnforce = aValue; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool aValue) { FInMemory = aValue; }

  // Clears itself, then copies name, path and enforce (not IN MEMORY).
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  NX_SQL_ADMIN_NODE_PROTOCOL()
  bool IsDDLStatement() const override { return true; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;

 private:
  TnxSqlNameRef FAliasName;
  TnxSqlNameRef FAliasPath;
  bool FEnforce = false;
  bool FInMemory = false;
};

// ALTER ALIAS name SET PATH TO 'path' [ENFORCE] | MEMORY, or SET NAME TO name
class TnxSqlALTERALIAS : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  nxString AliasNameStr() const { return FAliasName.Get(); }
  void SetAliasNameStr(const nxString& aValue) { FAliasName.Set(aValue); }
  void SetAliasName(PTokenRecord aToken) { FAliasName.Tok = aToken; }
  nxString AliasNewNameStr() const { return FAliasNewName.Get(); }
  void SetAliasNewNameStr(const nxString& aValue) { FAliasNewName.Set(aValue); }
  void SetAliasNewName(PTokenRecord aToken) { FAliasNewName.Tok = aToken; }
  nxString AliasPathStr() const { return FAliasPath.Get(); }
  void SetAliasPathStr(const nxString& aValue) { FAliasPath.Set(aValue); }
  void SetAliasPath(PTokenRecord aToken) { FAliasPath.Tok = aToken; }
  bool Enforce() const { return FEnforce; }
  void SetEnforce(bool aValue) { FEnforce = aValue; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  NX_SQL_ADMIN_NODE_PROTOCOL()
  bool IsDDLStatement() const override { return true; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;

 private:
  TnxSqlNameRef FAliasName;
  TnxSqlNameRef FAliasNewName;
  TnxSqlNameRef FAliasPath;
  bool FEnforce = false;
};

// DROP ALIAS [IF EXISTS] name
class TnxSqlDROPALIAS : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  nxString AliasNameStr() const { return FAliasName.Get(); }
  void SetAliasNameStr(const nxString& aValue) { FAliasName.Set(aValue); }
  void SetAliasName(PTokenRecord aToken) { FAliasName.Tok = aToken; }
  bool CheckExists() const { return FCheckExists; }
  void SetCheckExists(bool aValue) { FCheckExists = aValue; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  NX_SQL_ADMIN_NODE_PROTOCOL()
  bool IsDDLStatement() const override { return true; }
  // IF EXISTS turns 10014 (no such alias) into 0.
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;

 private:
  bool FCheckExists = false;
  TnxSqlNameRef FAliasName;
};

// DROP USER [IF EXISTS] name: through the session's administrator interface.
class TnxSqlDROPUser : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  nxString UserNameStr() const { return FUserName.Get(); }
  void SetUserNameStr(const nxString& aValue) { FUserName.Set(aValue); }
  void SetUserName(PTokenRecord aToken) { FUserName.Tok = aToken; }
  bool CheckExists() const { return FCheckExists; }
  void SetCheckExists(bool aValue) { FCheckExists = aValue; }

  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  bool Equals(const TnxSqlNode* ANode) const override;
  void LoadFromStream(TnxSqlPSMReader& Stream) override;
  void SaveToStream(TnxSqlPSMWriter& Stream) const override;
  nxString ToString() const override;
  NX_SQL_ADMIN_NODE_PROTOCOL()
  bool IsDDLStatement() const override { return true; }
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;

 private:
  bool FCheckExists = false;
  TnxSqlNameRef FUserName;
};

// ALTER SYSTEMPASSWORD TO 'password' [ENCRYPTION [ENGINE] 'engine']: re-keys
// the routine dictionary's system tables. Runs in no-processing mode too.
class TnxSqlAlterSystemPassword : public TnxSqlRootNode {
  PL_CLASS_INFO_DECL()
 public:
  using TnxSqlRootNode::TnxSqlRootNode;

  PTokenRecord SystemPassword() const { return FSystemPassword; }
  void SetSystemPassword(PTokenRecord aToken) { FSystemPassword = aToken; }
  PTokenRecord EncryptionEngine() const { return FEncryptionEngine; }
  void SetEncryptionEngine(PTokenRecord aToken) { FEncryptionEngine = aToken; }

  // Copies nothing.
  void Assign(const TnxSqlNode& Source) override;
  TnxSqlNode* Clone(TnxSqlNode* AParent) const override;
  // Never equal to anything.
  bool Equals(const TnxSqlNode*) const override { return false; }
  void LoadFromStream(TnxSqlPSMReader&) override {}
  void SaveToStream(TnxSqlPSMWriter&) const override {}
  nxString ToString() const override { return {}; }
  NX_SQL_ADMIN_NODE_PROTOCOL()
  TnxResult Execute(TnxSqlContext* Context, bool& aLiveResult, TnxAbstractCursor*& aCursor,
                    std::int32_t& RecordsRead, std::int32_t& RowsAffected) override;

 private:
  PTokenRecord FSystemPassword = nullptr;
  PTokenRecord FEncryptionEngine = nullptr;
};

// The database proxy a statement runs against: its own, else the context's;
// raises when it has neither.
TnxSqlDatabaseProxy& nxsqlAdminStatementDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext);

// Registers the four streamed classes (CREATE, ALTER, DROP ALIAS, DROP USER),
// in this order, after the schema module's own; a class already registered
// is left as it is. The unregistration undoes it (absent classes ignored).
void nxsqlDataDefRegisterAdminClasses();
void nxsqlDataDefUnregisterAdminClasses();
