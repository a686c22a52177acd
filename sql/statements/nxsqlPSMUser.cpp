// USE and the user statements with their operations.
#include "nxsqlPSMUser.h"


#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlCondExpExpr.h"
#include "nxsqlPSMInt.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesMetaServer.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlUseAlias, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlUserOp, TnxSqlNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEUSER, TnxSqlCREATE)

namespace {

// Resolves the database proxy for a user statement, preferring the node's own proxy over the
// context's. It throws when neither gives one, so callers always get a usable reference.
TnxSqlDatabaseProxy& userDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  TnxSqlDatabaseProxy* proxy = aNode.Database();
  if (!proxy && aContext) proxy = aContext->DatabaseProxy();
  if (!proxy) throw EnxInternalSQLException(u"Statement is not bound to a database");
  return *proxy;
}

// Yields null when the proxy has no server database; otherwise it yields that database's session,
// which LoggedInUser hands to nxSqlLoggedInUser.
TnxAbstractSession* userSession(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  TnxSqlAbstractDatabase* database = userDatabase(aNode, aContext).ServerDatabase();
  return database ? database->Session() : nullptr;
}

// Wraps the name in double quotes as it stands, e.g. Orders becomes "Orders"; used only when
// building statement text.
nxString userQuoted(const nxString& aName) { return u"\"" + aName + u"\""; }

// NONE, or the members in the order ADMIN, READ, WRITE.
nxString userTokensText(TnxSecurityTokens aTokens) {
  // An empty set prints as NONE. Otherwise members follow the fixed order of the list below, not
  // the order they were granted: {stWrite, stAdmin} prints as (ADMIN, WRITE).
  if (aTokens.empty()) return u"NONE";
  nxString s = u"(";
  bool first = true;
  for (auto [token, name] : {std::pair{stAdmin, u"ADMIN"}, std::pair{stRead, u"READ"}, std::pair{stWrite, u"WRITE"}}) {
    if (!aTokens.contains(token)) continue;
    if (!first) s += u", ";
    s += name;
    first = false;
  }
  return s + u")";
}

// Relies on the enum order: every kind whose value lies from uokSetAliasAccess to
// uokDropTableAccess inclusive carries an alias name, so adding a kind inside that range changes
// the stream layout.
bool userHasAlias(TnxSqlUserOpKind aKind) { return aKind >= uokSetAliasAccess && aKind <= uokDropTableAccess; }

// Kinds that carry a table name besides the alias; Equals, SaveToStream and LoadFromStream all
// consult this, so the three stay in step.
bool userHasTable(TnxSqlUserOpKind aKind) {
  return aKind == uokSetTableAccess || aKind == uokAddTablePassword || aKind == uokDropTablePassword ||
         aKind == uokDropTableAccess;
}

// Kinds that carry a password expression; for these the stream holds a presence Bool followed by
// the node when it is set.
bool userHasPassword(TnxSqlUserOpKind aKind) {
  return aKind == uokSetPassword || aKind == uokAddTablePassword || aKind == uokDropTablePassword;
}

// The kinds whose tokens are streamed and compared; SET TABLE ACCESS from
// layout version 2 on.
bool userHasTokens(TnxSqlUserOpKind aKind, std::int32_t aVersion) {
  // Older streams hold no token Bools for SET TABLE ACCESS, so LoadFromStream passes the stream's
  // version here and skips them. SaveToStream and Equals pass the node's own version.
  return aKind == uokSetGlobalAccess || aKind == uokSetAliasAccess || (aKind == uokSetTableAccess && aVersion >= 2);
}

// The text of a password expression; empty when absent or NULL.
nxString userPasswordText(TnxSqlSimpleExpression* aPassword, TnxSqlContext* aContext) {
  // A missing expression, a NULL value and an empty value all give the same empty text. So SET
  // PASSWORD TO NULL and SET PASSWORD TO '' act alike in ExecuteOp and Execute.
  if (!aPassword) return {};
  platform::Variant v;
  aPassword->GetValue(aContext, v);
  return v.isNullOrEmpty() ? nxString() : v.toString();
}

// Checks the global NoProcessingCount; any positive count makes CREATE USER throw before any user
// store is touched.
void userRefuseNoProcessing() {
  if (NoProcessingCount > 0) throw EnxInternalSQLException(u"CREATE USER not supported in no processing mode");
}

}  // namespace

// ---------------------------------------------------------------- USE

nxString TnxSqlUseAlias::AliasNameStr() const { return FAlias.Get(); }

void TnxSqlUseAlias::SetAliasNameStr(const nxString& aValue) { FAlias.Set(aValue); }

// Copies the root node state first, then rebuilds the alias from its text with a null first part,
// so nothing of the source's name reference is shared with the copy.
void TnxSqlUseAlias::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlUseAlias>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  FAlias = TnxSqlNameRef{nullptr, source->AliasNameStr()};
}

TnxSqlNode* TnxSqlUseAlias::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// The USE node streams only the alias text as one LString; LoadFromStream reads it back the same
// way.
void TnxSqlUseAlias::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(AliasNameStr()); }

void TnxSqlUseAlias::LoadFromStream(TnxSqlPSMReader& Stream) {
  FAlias = TnxSqlNameRef{nullptr, Stream.ReadLString()};
}

// Sets the default database on the resolved proxy. Bind and Execute both call this, so USE already
// takes effect at binding, and running it again sets the same value.
void TnxSqlUseAlias::Apply(TnxSqlContext* Context) {
  userDatabase(*this, Context).SetDefaultDatabaseStr(AliasNameStr());
}

void TnxSqlUseAlias::Bind(bool, TnxSqlContext* Context) { Apply(Context); }

TnxResult TnxSqlUseAlias::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                  std::int32_t&) {
  Apply(Context);
  // USE produces no cursor and touches no rows; the out parameters are left as the caller gave
  // them.
  return 0;
}

// ---------------------------------------------------------------- user operations

TnxSqlUserOp::TnxSqlUserOp(TnxSqlNode* AParent) : TnxSqlNode(AParent) {}

TnxSqlUserOp::~TnxSqlUserOp() = default;

// Takes ownership of aPassword, which may be null to clear it. If the expression was made under
// another parent, it is cloned under this op, and resetting the owner frees the original.
void TnxSqlUserOp::SetPassword(TnxSqlSimpleExpression* aPassword) {
  TnxOwned<TnxSqlSimpleExpression> password(aPassword);
  // A node's parent is fixed at creation: an expression made under another
  // node moves here as a copy.
  if (password && password->Parent() != this)
    password.reset(static_cast<TnxSqlSimpleExpression*>(password->Clone(this)));
  FPassword = std::move(password);
}

nxString TnxSqlUserOp::AliasNameStr() const { return FAliasName.Get(); }
void TnxSqlUserOp::SetAliasNameStr(const nxString& aValue) { FAliasName.Set(aValue); }
nxString TnxSqlUserOp::TableNameStr() const { return FTableName.Get(); }
void TnxSqlUserOp::SetTableNameStr(const nxString& aValue) { FTableName.Set(aValue); }

// Copies kind, tokens and both names by text. It does not call the base Assign. The password is
// cloned with this op as parent, so the copy never shares the source's expression.
void TnxSqlUserOp::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlUserOp>(&Source);
  if (!source) ErrorNotCompatible(Source);
  FKind = source->FKind;
  FTokens = source->FTokens;
  FAliasName = TnxSqlNameRef{nullptr, source->AliasNameStr()};
  FTableName = TnxSqlNameRef{nullptr, source->TableNameStr()};
  FPassword.reset();
  if (source->FPassword)
    FPassword.reset(static_cast<TnxSqlSimpleExpression*>(source->FPassword->Clone(this)));
}

TnxSqlNode* TnxSqlUserOp::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// Compares only the fields that the kind streams. Alias and table names are compared
// case-insensitively in ASCII, while tokens must match exactly.
bool TnxSqlUserOp::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlUserOp>(ANode);
  if (!other || other->FKind != FKind) return false;
  if (userHasAlias(FKind) && !platform::sameTextAscii(AliasNameStr(), other->AliasNameStr())) return false;
  if (userHasTable(FKind) && !platform::sameTextAscii(TableNameStr(), other->TableNameStr())) return false;
  if (userHasTokens(FKind, GetVersion()) && !(FTokens == other->FTokens)) return false;
  if (userHasPassword(FKind)) {
    // Two absent passwords count as equal, one absent and one present as unequal; only when both
    // exist do the expressions decide.
    if (!FPassword || !other->FPassword) return !FPassword && !other->FPassword;
    return FPassword->Equals(other->FPassword.get());
  }
  return true;
}

// Layout: Int kind; WString alias and WString table when the kind has them; Bools for READ, WRITE,
// ADMIN in that order; then a Bool for password presence followed by the node.
void TnxSqlUserOp::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteInt(std::int32_t(FKind));
  if (userHasAlias(FKind)) Stream.WriteWString(AliasNameStr());
  if (userHasTable(FKind)) Stream.WriteWString(TableNameStr());
  // Tokens are written by the node's current layout version, so SET TABLE ACCESS always writes
  // them; readers gate on the stream's version instead.
  if (userHasTokens(FKind, GetVersion())) {
    Stream.WriteBool(FTokens.contains(stRead));
    Stream.WriteBool(FTokens.contains(stWrite));
    Stream.WriteBool(FTokens.contains(stAdmin));
  }
  if (userHasPassword(FKind)) {
    Stream.WriteBool(FPassword.get() != nullptr);
    if (FPassword) Stream.WriteNode(FPassword.get());
  }
}

// Rejects kinds outside uokNone..uokDisable before the cast. Fields the kind does not stream are
// reset to empty, so a reused node keeps no stale alias, table or tokens.
void TnxSqlUserOp::LoadFromStream(TnxSqlPSMReader& Stream) {
  const std::int32_t kind = Stream.ReadInt();
  if (kind < uokNone || kind > uokDisable) Stream.Corrupt(u"User operation kind out of range");
  FKind = TnxSqlUserOpKind(kind);
  FAliasName = TnxSqlNameRef{nullptr, userHasAlias(FKind) ? Stream.ReadWString() : nxString()};
  FTableName = TnxSqlNameRef{nullptr, userHasTable(FKind) ? Stream.ReadWString() : nxString()};
  FTokens = {};
  if (userHasTokens(FKind, Stream.Version())) {
    // The read order READ, WRITE, ADMIN must match SaveToStream; swapping either side silently
    // permutes the rights.
    if (Stream.ReadBool()) FTokens.include(stRead);
    if (Stream.ReadBool()) FTokens.include(stWrite);
    if (Stream.ReadBool()) FTokens.include(stAdmin);
  }
  FPassword.reset();
  if (userHasPassword(FKind) && Stream.ReadBool()) {
    // The node stays in an owner while its type is checked, and ownership moves to FPassword only
    // after the check.
    TnxOwned<TnxSqlNode> node(Stream.ReadNode(this));
    auto* password = platform::objectAs<TnxSqlSimpleExpression>(node.get());
    if (!password) Stream.Corrupt(u"User operation password is not an expression");
    node.release();
    FPassword.reset(password);
  }
}

// Renders one operation as SQL text; the password prints through its own expression text, empty
// when absent.
nxString TnxSqlUserOp::ToString() const {
  const nxString password = FPassword ? FPassword->ToString() : nxString();
  switch (FKind) {
    case uokSetPassword:
      return u"SET PASSWORD TO " + password;
    case uokSetGlobalAccess:
      return u"SET GLOBAL ACCESS " + userTokensText(FTokens);
    case uokSetAliasAccess:
      return u"SET ALIAS ACCESS FOR " + userQuoted(AliasNameStr()) + u" TO " + userTokensText(FTokens);
    case uokSetTableAccess: {
      nxString s = u"SET TABLE ACCESS FOR ";
      // The alias prefix is optional here: an empty alias prints just the quoted table, e.g. SET
      // TABLE ACCESS FOR "T" TO (READ).
      if (!AliasNameStr().empty()) s += userQuoted(AliasNameStr()) + u".";
      return s + userQuoted(TableNameStr()) + u" TO " + userTokensText(FTokens);
    }
    case uokAddTablePassword:
    case uokDropTablePassword: {
      nxString s = FKind == uokAddTablePassword ? u"ADD" : u"DROP";
      s += u" TABLE PASSWORD " + password;
      const nxString alias = AliasNameStr();
      const nxString table = TableNameStr();
      // Only when an alias or a table is set is a FOR clause added. The missing side prints as *,
      // e.g. alias Sales with no table gives FOR followed by "Sales".*.
      if (!alias.empty() || !table.empty()) {
        s += u" FOR ";
        s += alias.empty() ? nxString(u" *.") : u" " + userQuoted(alias) + u".";
        s += table.empty() ? nxString(u"*") : userQuoted(table);
      }
      return s;
    }
    case uokDropAliasAccess:
      return u"DROP ALIAS ACCESS FOR " + userQuoted(AliasNameStr());
    case uokDropTableAccess:
      return u"DROP TABLE ACCESS FOR " + userQuoted(AliasNameStr()) + u"." + userQuoted(TableNameStr());
    case uokDropAllTablePasswords:
      return u"DROP ALL TABLE PASSWORDS";
    case uokDropAllAccess:
      return u"DROP ALL ACCESS";
    case uokEnable:
      return u"ENABLE";
    case uokDisable:
      return u"DISABLE";
    default:
      StatementError(u"Method not implemented: TnxSqlUserOp.ToString");
  }
}

// Visits only the password expression, not the op node itself; the owning CREATE USER makes the
// callback for the statement.
void TnxSqlUserOp::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  if (FPassword) FPassword->Traverse(Callback, UserData, IncludeNested);
}

// Reports true only when a password exists and its own Simplify reported true.
bool TnxSqlUserOp::Simplify(TnxSqlContext* Context) { return FPassword && FPassword->Simplify(Context); }

void TnxSqlUserOp::Unbind() {
  if (FPassword) FPassword->Unbind();
}

bool TnxSqlUserOp::RefersTo(const nxString& aTableName) { return FPassword && FPassword->RefersTo(aTableName); }

// Forwards to the password's two-argument RefersTo; ops without a password never refer to
// anything.
bool TnxSqlUserOp::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  return FPassword && FPassword->RefersTo(aTableName, aColumnName);
}

// Applies one operation to the user being modified. The identity interface is taken from the same
// modify object and is needed for the password change and for the user name that the administrator
// calls use.
void TnxSqlUserOp::ExecuteOp(TnxSqlContext* Context, InxLoggedInAdministrator31000& aAdmin,
                             InxModifyUser46000& aUser) {
  TnxIntfPtr<InxLoggedInUser31000> identity = nxSupports<InxLoggedInUser31000>(&aUser);
  if (!identity) throw EnxInternalSQLException(u"The user store gives no identity of the modified user");
  // Evaluated for every kind; kinds without a password just see empty text.
  const nxString text = userPasswordText(FPassword.get(), Context);
  const bool read = FTokens.contains(stRead);
  const bool write = FTokens.contains(stWrite);
  const bool admin = FTokens.contains(stAdmin);
  switch (FKind) {
    case uokSetPassword:
      identity->ChangePassword(text);
      break;
    case uokSetGlobalAccess:
      aUser.SetHasReadAccess(read);
      aUser.SetHasWriteAccess(write);
      // Admin rights live with the administrator, keyed by user name, not on the modify object;
      // the call is made only when the wanted flag differs from the current one.
      if (aUser.GetIsAdmin() != admin) {
        if (admin)
          aAdmin.GrantAdminKey(identity->GetUserName());
        else
          aAdmin.RevokeAdminKey(identity->GetUserName());
      }
      break;
    case uokSetAliasAccess:
      // Alias-wide access is stored as table access with an empty table name; DROP ALIAS ACCESS
      // removes it the same way.
      aUser.SetTableAccess(AliasNameStr(), nxString(), read, write, admin);
      break;
    case uokSetTableAccess:
      aUser.SetTableAccess(AliasNameStr(), TableNameStr(), read, write, admin);
      break;
    case uokAddTablePassword:
      aUser.AddTablePassword(AliasNameStr(), TableNameStr(), text);
      break;
    case uokDropTablePassword:
      aUser.RemoveTablePassword(AliasNameStr(), TableNameStr(), text);
      break;
    case uokDropAliasAccess:
      aUser.RemoveTableAccess(AliasNameStr(), nxString());
      break;
    case uokDropTableAccess:
      aUser.RemoveTableAccess(AliasNameStr(), TableNameStr());
      break;
    case uokDropAllTablePasswords:
      aUser.RemoveAllTablePasswords();
      break;
    case uokDropAllAccess:
      aUser.RemoveAllTableAccess();
      break;
    case uokEnable:
    case uokDisable:
      // One call serves both kinds: uokDisable passes true, uokEnable passes false.
      aAdmin.SetUserDisabled(identity->GetUserName(), FKind == uokDisable);
      break;
    default:
      StatementError(u"Unknown user operation");
  }
}

// ---------------------------------------------------------------- CREATE USER

TnxSqlCREATEUSER::TnxSqlCREATEUSER(TnxSqlNode* AParent) : TnxSqlCREATE(AParent) {}

// Ops are released through ClearOps so destruction follows the same back-to-front order as
// reassignment and reloading.
TnxSqlCREATEUSER::~TnxSqlCREATEUSER() { ClearOps(); }

void TnxSqlCREATEUSER::ClearOps() {
  // The last first, as a list frees its items.
  while (!FOps.empty()) FOps.pop_back();
}

// Creates the op with this statement as parent, so SetPassword on it needs no clone. The returned
// pointer stays valid while FOps owns the op, since growing the vector moves only the owners.
TnxSqlUserOp* TnxSqlCREATEUSER::AddOp(TnxSqlUserOpKind aKind) {
  TnxOwned<TnxSqlUserOp> op(platform::create<TnxSqlUserOp>(this));
  op->SetKind(aKind);
  FOps.push_back(std::move(op));
  return FOps.back().get();
}

// The expression is held in an owner before AddOp runs, so it is freed if AddOp throws, and
// ownership then passes to the op.
TnxSqlUserOp* TnxSqlCREATEUSER::AddOpSetPassword(TnxSqlSimpleExpression* Password) {
  TnxOwned<TnxSqlSimpleExpression> password(Password);
  TnxSqlUserOp* op = AddOp(uokSetPassword);
  op->SetPassword(password.release());
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpSetGlobalAccess(TnxSecurityTokens Tokens) {
  TnxSqlUserOp* op = AddOp(uokSetGlobalAccess);
  op->SetTokens(Tokens);
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpSetAliasAccess(PTokenRecord Alias, TnxSecurityTokens Tokens) {
  TnxSqlUserOp* op = AddOp(uokSetAliasAccess);
  op->SetAliasName(Alias);
  op->SetTokens(Tokens);
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpSetTableAccess(PTokenRecord Alias, PTokenRecord Table,
                                                     TnxSecurityTokens Tokens) {
  TnxSqlUserOp* op = AddOp(uokSetTableAccess);
  op->SetAliasName(Alias);
  op->SetTableName(Table);
  op->SetTokens(Tokens);
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpAddTablePassword(PTokenRecord Alias, PTokenRecord Table,
                                                       TnxSqlSimpleExpression* Password) {
  TnxOwned<TnxSqlSimpleExpression> password(Password);
  TnxSqlUserOp* op = AddOp(uokAddTablePassword);
  op->SetAliasName(Alias);
  op->SetTableName(Table);
  op->SetPassword(password.release());
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpDropTablePassword(PTokenRecord Alias, PTokenRecord Table,
                                                        TnxSqlSimpleExpression* Password) {
  TnxOwned<TnxSqlSimpleExpression> password(Password);
  TnxSqlUserOp* op = AddOp(uokDropTablePassword);
  op->SetAliasName(Alias);
  op->SetTableName(Table);
  op->SetPassword(password.release());
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpDropAliasAccess(PTokenRecord Alias) {
  TnxSqlUserOp* op = AddOp(uokDropAliasAccess);
  op->SetAliasName(Alias);
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpDropTableAccess(PTokenRecord Alias, PTokenRecord Table) {
  TnxSqlUserOp* op = AddOp(uokDropTableAccess);
  op->SetAliasName(Alias);
  op->SetTableName(Table);
  return op;
}

TnxSqlUserOp* TnxSqlCREATEUSER::AddOpDropAllTablePasswords() { return AddOp(uokDropAllTablePasswords); }
TnxSqlUserOp* TnxSqlCREATEUSER::AddOpDropAllAccess() { return AddOp(uokDropAllAccess); }
TnxSqlUserOp* TnxSqlCREATEUSER::AddOpEnable() { return AddOp(uokEnable); }
TnxSqlUserOp* TnxSqlCREATEUSER::AddOpDisable() { return AddOp(uokDisable); }

nxString TnxSqlCREATEUSER::UserNameStr() const { return FUserName.Get(); }
void TnxSqlCREATEUSER::SetUserNameStr(const nxString& aValue) { FUserName.Set(aValue); }

// Looks up the logged-in user through the session of the statement's database; the session may be
// null when that database has none.
TnxIntfPtr<InxLoggedInUser31000> TnxSqlCREATEUSER::LoggedInUser(TnxSqlContext* Context) const {
  return nxSqlLoggedInUser(userSession(*this, Context));
}

// Queries the administrator interface on the same logged-in user object; null when there is no
// user or the user is not an administrator.
TnxIntfPtr<InxLoggedInAdministrator31000> TnxSqlCREATEUSER::LoggedInAdministrator(TnxSqlContext* Context) const {
  TnxIntfPtr<InxLoggedInUser31000> user = LoggedInUser(Context);
  return nxSupports<InxLoggedInAdministrator31000>(user.get());
}

// Copies the flags and the user name text, then replaces all ops with clones parented to this
// statement, so the copy owns independent ops.
void TnxSqlCREATEUSER::Assign(const TnxSqlNode& Source) {
  const auto* source = platform::objectAs<TnxSqlCREATEUSER>(&Source);
  if (!source) ErrorNotCompatible(Source);
  TnxSqlRootNode::Assign(Source);
  IsCreate = source->IsCreate;
  IsAlter = source->IsAlter;
  FUserName = TnxSqlNameRef{nullptr, source->UserNameStr()};
  FCurrentUser = source->FCurrentUser;
  FCheckExists = source->FCheckExists;
  FCheckNotExists = source->FCheckNotExists;
  ClearOps();
  for (const TnxOwned<TnxSqlUserOp>& op : source->FOps)
    FOps.emplace_back(static_cast<TnxSqlUserOp*>(op->Clone(this)));
}

TnxSqlNode* TnxSqlCREATEUSER::Clone(TnxSqlNode* AParent) const { return nxsqlPSMClone(*this, AParent); }

// The user name is compared exactly, case included, unlike the op names. Ops must match one by one
// in the same order.
bool TnxSqlCREATEUSER::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlCREATEUSER>(ANode);
  if (!other || other->IsCreate != IsCreate || other->IsAlter != IsAlter || other->FCheckExists != FCheckExists ||
      other->FCheckNotExists != FCheckNotExists || other->UserNameStr() != UserNameStr() ||
      other->FOps.size() != FOps.size())
    return false;
  for (std::size_t i = 0; i < FOps.size(); ++i)
    if (!FOps[i]->Equals(other->FOps[i].get())) return false;
  return true;
}

// Layout: Bools IsCreate, IsAlter, CURRENT_USER; WString user name only when not CURRENT_USER;
// Bools IF EXISTS, IF NOT EXISTS; Int op count; then each op node.
void TnxSqlCREATEUSER::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteBool(IsCreate);
  Stream.WriteBool(IsAlter);
  Stream.WriteBool(FCurrentUser);
  if (!FCurrentUser) Stream.WriteWString(UserNameStr());
  Stream.WriteBool(FCheckExists);
  Stream.WriteBool(FCheckNotExists);
  Stream.WriteInt(std::int32_t(FOps.size()));
  for (const TnxOwned<TnxSqlUserOp>& op : FOps) Stream.WriteNode(op.get());
}

void TnxSqlCREATEUSER::LoadFromStream(TnxSqlPSMReader& Stream) {
  IsCreate = Stream.ReadBool();
  IsAlter = Stream.ReadBool();
  FCurrentUser = Stream.ReadBool();
  FUserName = TnxSqlNameRef{nullptr, FCurrentUser ? nxString() : Stream.ReadWString()};
  FCheckExists = Stream.ReadBool();
  FCheckNotExists = Stream.ReadBool();
  ClearOps();
  // The count is checked against the remaining stream at 4 bytes per item, so a corrupt count
  // cannot drive the loop far past the data.
  const std::int32_t count = Stream.ReadCount(4);  // a node takes at least its class name's count
  for (std::int32_t i = 0; i < count; ++i) {
    TnxOwned<TnxSqlNode> node(Stream.ReadNode(this));
    auto* op = platform::objectAs<TnxSqlUserOp>(node.get());
    if (!op) Stream.Corrupt(u"CREATE USER holds a node that is no user operation");
    node.release();
    FOps.emplace_back(op);
  }
}

// E.g. CREATE OR ALTER USER "bob" IF NOT EXISTS (SET PASSWORD TO 'x', ENABLE). Without ops the
// trailing space is trimmed, and CURRENT_USER lists its ops without parentheses.
nxString TnxSqlCREATEUSER::ToString() const {
  nxString s = IsCreate ? nxString(IsAlter ? u"CREATE OR ALTER " : u"CREATE ") : nxString(u"ALTER ");
  s += FCurrentUser ? nxString(u"CURRENT_USER ") : u"USER " + userQuoted(UserNameStr()) + u" ";
  if (FCheckExists) s += u"IF EXISTS ";
  if (FCheckNotExists) s += u"IF NOT EXISTS ";
  if (FOps.empty()) {
    while (!s.empty() && s.back() == u' ') s.pop_back();
    return s;
  }
  nxString ops;
  for (std::size_t i = 0; i < FOps.size(); ++i) {
    if (i) ops += u", ";
    ops += FOps[i]->ToString();
  }
  return FCurrentUser ? s + ops : s + u"(" + ops + u")";
}

// Calls back for the statement itself, then lets each op visit its password expression.
void TnxSqlCREATEUSER::Traverse(const TnxSqlCallback& Callback, platform::TObject* UserData, bool IncludeNested) {
  Callback(this, UserData);
  for (const TnxOwned<TnxSqlUserOp>& op : FOps) op->Traverse(Callback, UserData, IncludeNested);
}

void TnxSqlCREATEUSER::Bind(bool, TnxSqlContext*) {}

// Stops at the first op that reports a simplification; later ops wait for another call.
bool TnxSqlCREATEUSER::Simplify(TnxSqlContext* Context) {
  for (const TnxOwned<TnxSqlUserOp>& op : FOps)
    if (op->Simplify(Context)) return true;
  return false;
}

void TnxSqlCREATEUSER::Unbind() {
  for (const TnxOwned<TnxSqlUserOp>& op : FOps) op->Unbind();
}

bool TnxSqlCREATEUSER::RefersTo(const nxString& aTableName) {
  for (const TnxOwned<TnxSqlUserOp>& op : FOps)
    if (op->RefersTo(aTableName)) return true;
  return false;
}

bool TnxSqlCREATEUSER::RefersTo2(const nxString& aTableName, const nxString& aColumnName) {
  for (const TnxOwned<TnxSqlUserOp>& op : FOps)
    if (op->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

// CURRENT_USER only changes the caller's own password. Otherwise an administrator is required, the
// IF EXISTS and IF NOT EXISTS tests may end the run with 0, the user is created when needed, and
// then every op is applied in list order.
TnxResult TnxSqlCREATEUSER::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                    std::int32_t&) {
  userRefuseNoProcessing();
  if (FCurrentUser) {
    TnxIntfPtr<InxLoggedInUser31000> user = LoggedInUser(Context);
    if (!user) StatementError(u"Current user is not authenticated");
    TnxSqlSimpleExpression* password = nullptr;
    // The last SET PASSWORD op wins and every other op is ignored. Without one, the password text
    // passed on is empty.
    for (const TnxOwned<TnxSqlUserOp>& op : FOps)
      if (op->Kind() == uokSetPassword) password = op->Password();
    user->ChangePassword(userPasswordText(password, Context));
    return 0;
  }
  TnxIntfPtr<InxLoggedInAdministrator31000> admin = LoggedInAdministrator(Context);
  if (!admin) StatementError(u"Current user is not an administrator");
  const nxString name = UserNameStr();
  const bool exists = admin->UserExists(name);
  if ((FCheckExists && !exists) || (FCheckNotExists && exists)) return 0;
  // Creation runs for CREATE, and for CREATE OR ALTER only when the user is missing. E.g. CREATE
  // OR ALTER on an existing user skips straight to modifying.
  if (IsCreate && !(exists && IsAlter)) {
    const TnxSqlUserOp* setPassword = nullptr;
    const TnxSqlUserOp* setAccess = nullptr;
    // The scan runs backwards, so the last SET PASSWORD and the last SET GLOBAL ACCESS are used,
    // matching the values the ops leave behind when they run afterwards.
    for (auto it = FOps.rbegin(); it != FOps.rend(); ++it) {
      if (!setPassword && (*it)->Kind() == uokSetPassword) setPassword = it->get();
      if (!setAccess && (*it)->Kind() == uokSetGlobalAccess) setAccess = it->get();
    }
    const nxString password = setPassword ? userPasswordText(setPassword->Password(), Context) : nxString();
    const TnxSecurityTokens tokens = setAccess ? setAccess->Tokens() : TnxSecurityTokens{};
    admin->AddUser(name, password, tokens.contains(stAdmin), tokens.contains(stRead), tokens.contains(stWrite));
    // A user created without both a password and global access starts disabled; an ENABLE op in
    // the list still runs afterwards and turns it back on.
    if (!setPassword || !setAccess) admin->SetUserDisabled(name, true);
  }
  // Per-table rights need the newer modify interface on the same object; without it the statement
  // fails before any op runs, though a user created above stays created.
  TnxIntfPtr<InxModifyUser31000> modify = admin->ModifyUser(name);
  TnxIntfPtr<InxModifyUser46000> user = nxSupports<InxModifyUser46000>(modify.get());
  if (!user) throw EnxInternalSQLException(u"The user store does not support access rights per table");
  for (const TnxOwned<TnxSqlUserOp>& op : FOps) op->ExecuteOp(Context, *admin.get(), *user.get());
  return 0;
}

