// CREATE, ALTER and DROP ALIAS, DROP USER and ALTER SYSTEMPASSWORD.
#include "nxsqlDataDefAdmin.h"

#include <iterator>

#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlBaseStream.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsqlProxiesMetaServer.h"
#include "nxsqlProxiesPSMDictionary.h"
#include "plOs.h"

NX_SQL_NODE_CLASS_IMPL(TnxSqlCREATEALIAS, TnxSqlCREATE)
NX_SQL_NODE_CLASS_IMPL(TnxSqlALTERALIAS, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPALIAS, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlDROPUser, TnxSqlRootNode)
NX_SQL_NODE_CLASS_IMPL(TnxSqlAlterSystemPassword, TnxSqlRootNode)

TnxSqlDatabaseProxy& nxsqlAdminStatementDatabase(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  // The node's own proxy wins. The context is consulted only when the node has none, and a null
  // context is accepted; with neither, the statement raises instead of returning a dangling
  // reference.
  TnxSqlDatabaseProxy* proxy = aNode.Database();
  if (!proxy && aContext) proxy = aContext->DatabaseProxy();
  if (!proxy) throw EnxInternalSQLException(u"Statement is not bound to a database");
  return *proxy;
}

namespace {

// Walks from the statement's proxy to its server database and then to that database's session,
// raising at whichever link is missing. Callers can therefore use the returned reference without
// further checks.
TnxAbstractSession& adminSession(const TnxSqlRootNode& aNode, TnxSqlContext* aContext) {
  TnxSqlAbstractDatabase* database = nxsqlAdminStatementDatabase(aNode, aContext).ServerDatabase();
  TnxAbstractSession* session = database ? database->Session() : nullptr;
  if (!session) throw EnxInternalSQLException(u"Statement has no server session");
  return *session;
}

// NoProcessingCount is a shared counter, and any positive value refuses the statement by raising.
// For example, DROP ALIAS gives "DROP ALIAS not supported in no processing mode".
void adminRefuseNoProcessing(const char16_t* aStatement) {
  if (NoProcessingCount > 0)
    throw EnxInternalSQLException(nxString(aStatement) + u" not supported in no processing mode");
}

// The enforce flag handed on: only for a real folder, never for an empty or
// in-memory ("#...") path.
bool adminEnforce(bool aEnforce, const nxString& aPath) { return aEnforce && !aPath.empty() && aPath[0] != u'#'; }

// Checked downcast used by every Assign here: a source of another type is reported through
// ErrorNotCompatible on the receiving node before any field is touched.
template <class T>
const T& adminSource(const TnxSqlNode& aSelf, const TnxSqlNode& aSource) {
  const auto* source = platform::objectAs<T>(&aSource);
  if (!source) aSelf.ErrorNotCompatible(aSource);
  return *source;
}

// Routes each Clone through nxSqlNewCopy with the concrete node type, so the copy is made by that
// type's Assign.
template <class T>
TnxSqlNode* adminClone(const T& aSource, TnxSqlNode* AParent) {
  return nxSqlNewCopy(aSource, AParent);
}

// Names and paths compare ignoring ASCII letter case, so "Main" and "MAIN" count as the same alias
// in Equals.
bool adminSameText(const nxString& a, const nxString& b) { return platform::sameTextAscii(a, b); }

}  // namespace

// ---------------------------------------------------------------- CREATE ALIAS

void TnxSqlCREATEALIAS::Assign(const TnxSqlNode& Source) {
  // The type check comes before the base Assign, so an incompatible source is reported before this
  // node changes.
  const auto& source = adminSource<TnxSqlCREATEALIAS>(*this, Source);
  TnxSqlRootNode::Assign(Source);
  // Resetting the name refs drops any parser token, so the copy holds the source's resolved text
  // as plain strings rather than sharing its tokens.
  FAliasName = {};
  FAliasPath = {};
  FEnforce = false;
  FInMemory = false;
  FAliasName.Str = source.AliasNameStr();
  FAliasPath.Str = source.AliasPathStr();
  FEnforce = source.FEnforce;
}

TnxSqlNode* TnxSqlCREATEALIAS::Clone(TnxSqlNode* AParent) const { return adminClone(*this, AParent); }

// A null node or a node of another class compares unequal. IN MEMORY is not compared, so two nodes
// that differ only in it are equal.
bool TnxSqlCREATEALIAS::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlCREATEALIAS>(ANode);
  return other && adminSameText(AliasNameStr(), other->AliasNameStr()) &&
         adminSameText(AliasPathStr(), other->AliasPathStr()) && FEnforce == other->FEnforce;
}

// The field order here and in LoadFromStream must stay in step; changing one alone breaks reading
// nodes already stored.
void TnxSqlCREATEALIAS::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(AliasNameStr());
  Stream.WriteLString(AliasPathStr());
  Stream.WriteBool(FEnforce);
}

// Tokens are dropped so the getters return exactly the strings read. IN MEMORY is not in the
// stream and keeps its current value.
void TnxSqlCREATEALIAS::LoadFromStream(TnxSqlPSMReader& Stream) {
  FAliasName = {};
  FAliasPath = {};
  FAliasName.Str = Stream.ReadLString();
  FAliasPath.Str = Stream.ReadLString();
  FEnforce = Stream.ReadBool();
}

// Prints the FROM form only: an IN MEMORY node shows its stored path, which may be empty, and no
// MEMORY keyword.
nxString TnxSqlCREATEALIAS::ToString() const {
  nxString s = u"CREATE ALIAS " + AliasNameStr() + u" FROM " + AliasPathStr();
  if (FEnforce) s += u" ENFORCE";
  return s;
}

TnxResult TnxSqlCREATEALIAS::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                     std::int32_t&) {
  // The statement's boundary: an alias the session refuses answers its code.
  return nxsqlAnswerCode([&] {
    adminRefuseNoProcessing(u"CREATE ALIAS");
    TnxAbstractSession& session = adminSession(*this, Context);
    // IN MEMORY builds a fresh path from "#memorydb" and the low 32 bits of the engine tick count.
    // For example, a tick count of 4294967301 gives "#memorydb5", and the leading '#' makes
    // adminEnforce pass false.
    const nxString path =
        FInMemory ? u"#memorydb" + platform::fromUtf8(std::to_string(std::uint32_t(platform::engineTickCount64())))
                  : AliasPathStr();
    // The session's result goes through nxsqlCheckResult inside the boundary, so a refusal such as
    // an invalid alias name becomes the statement's result code.
    nxsqlCheckResult(session.AliasAdd(AliasNameStr(), path, adminEnforce(FEnforce, path)));
  });
}

// ---------------------------------------------------------------- ALTER ALIAS

void TnxSqlALTERALIAS::Assign(const TnxSqlNode& Source) {
  const auto& source = adminSource<TnxSqlALTERALIAS>(*this, Source);
  TnxSqlRootNode::Assign(Source);
  FAliasName = {};
  FAliasNewName = {};
  FAliasPath = {};
  FAliasName.Str = source.AliasNameStr();
  FAliasNewName.Str = source.AliasNewNameStr();
  FAliasPath.Str = source.AliasPathStr();
  FEnforce = source.FEnforce;
}

TnxSqlNode* TnxSqlALTERALIAS::Clone(TnxSqlNode* AParent) const { return adminClone(*this, AParent); }

bool TnxSqlALTERALIAS::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlALTERALIAS>(ANode);
  return other && adminSameText(AliasNameStr(), other->AliasNameStr()) &&
         adminSameText(AliasNewNameStr(), other->AliasNewNameStr()) &&
         adminSameText(AliasPathStr(), other->AliasPathStr()) && FEnforce == other->FEnforce;
}

void TnxSqlALTERALIAS::SaveToStream(TnxSqlPSMWriter& Stream) const {
  Stream.WriteLString(AliasNameStr());
  Stream.WriteLString(AliasNewNameStr());
  Stream.WriteLString(AliasPathStr());
  Stream.WriteBool(FEnforce);
}

void TnxSqlALTERALIAS::LoadFromStream(TnxSqlPSMReader& Stream) {
  FAliasName = {};
  FAliasNewName = {};
  FAliasPath = {};
  FAliasName.Str = Stream.ReadLString();
  FAliasNewName.Str = Stream.ReadLString();
  FAliasPath.Str = Stream.ReadLString();
  FEnforce = Stream.ReadBool();
}

nxString TnxSqlALTERALIAS::ToString() const {
  nxString s = u"ALTER ALIAS " + AliasNameStr() + u" SET ";
  if (!FAliasPath.Empty()) {
    s += u"PATH TO " + AliasPathStr();
    if (FEnforce) s += u" ENFORCE";
  } else {
    s += u"NAME TO " + AliasNewNameStr();
  }
  return s;
}

TnxResult TnxSqlALTERALIAS::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                    std::int32_t&) {
  // The statement's boundary, as CREATE ALIAS's.
  return nxsqlAnswerCode([&] {
    adminRefuseNoProcessing(u"ALTER ALIAS");
    TnxAbstractSession& session = adminSession(*this, Context);
    // SET NAME gives no path, so the alias's current path is fetched from the session; a failed
    // lookup ends the statement with that code.
    const nxString name = AliasNameStr();
    nxString path = AliasPathStr();
    if (path.empty()) nxsqlCheckResult(session.AliasGetPath(name, path));
    nxString newName = AliasNewNameStr();
    // SET PATH gives no new name, so the alias is modified under its own name.
    if (newName.empty()) newName = name;
    // ENFORCE is judged against the effective path, whether given or looked up, so a '#' path
    // never enforces.
    nxsqlCheckResult(session.AliasModify(name, newName, path, adminEnforce(FEnforce, path)));
  });
}

// ---------------------------------------------------------------- DROP ALIAS

void TnxSqlDROPALIAS::Assign(const TnxSqlNode& Source) {
  const auto& source = adminSource<TnxSqlDROPALIAS>(*this, Source);
  TnxSqlRootNode::Assign(Source);
  FAliasName = {};
  FAliasName.Str = source.AliasNameStr();
}

TnxSqlNode* TnxSqlDROPALIAS::Clone(TnxSqlNode* AParent) const { return adminClone(*this, AParent); }

bool TnxSqlDROPALIAS::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlDROPALIAS>(ANode);
  return other && adminSameText(AliasNameStr(), other->AliasNameStr());
}

void TnxSqlDROPALIAS::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteLString(AliasNameStr()); }

void TnxSqlDROPALIAS::LoadFromStream(TnxSqlPSMReader& Stream) {
  FAliasName = {};
  FAliasName.Str = Stream.ReadLString();
}

nxString TnxSqlDROPALIAS::ToString() const {
  return nxString(u"DROP ALIAS ") + (FCheckExists ? u"IF EXISTS " : u"") + AliasNameStr();
}

TnxResult TnxSqlDROPALIAS::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                   std::int32_t&) {
  // The statement's boundary, as CREATE ALIAS's.
  return nxsqlAnswerCode([&] {
    adminRefuseNoProcessing(u"DROP ALIAS");
    // The result is kept rather than checked at once, so the IF EXISTS case can inspect it.
    const TnxResult result = adminSession(*this, Context).AliasDelete(AliasNameStr());
    // IF EXISTS: an alias that is not there is no failure.
    if (!(FCheckExists && result == nxErrUnknownDatabase)) nxsqlCheckResult(result);
  });
}

// ---------------------------------------------------------------- DROP USER

void TnxSqlDROPUser::Assign(const TnxSqlNode& Source) {
  const auto& source = adminSource<TnxSqlDROPUser>(*this, Source);
  TnxSqlRootNode::Assign(Source);
  FUserName = {};
  FUserName.Str = source.UserNameStr();
}

TnxSqlNode* TnxSqlDROPUser::Clone(TnxSqlNode* AParent) const { return adminClone(*this, AParent); }

bool TnxSqlDROPUser::Equals(const TnxSqlNode* ANode) const {
  const auto* other = platform::objectAs<TnxSqlDROPUser>(ANode);
  return other && adminSameText(UserNameStr(), other->UserNameStr());
}

// User names use WString while the alias statements use LString; LoadFromStream must read the same
// kind.
void TnxSqlDROPUser::SaveToStream(TnxSqlPSMWriter& Stream) const { Stream.WriteWString(UserNameStr()); }

void TnxSqlDROPUser::LoadFromStream(TnxSqlPSMReader& Stream) {
  FUserName = {};
  FUserName.Str = Stream.ReadWString();
}

nxString TnxSqlDROPUser::ToString() const {
  return nxString(u"DROP USER ") + (FCheckExists ? u"IF EXISTS " : u"") + UserNameStr();
}

TnxResult TnxSqlDROPUser::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                  std::int32_t&) {
  // No answer-code boundary here: failures of the administrator interface leave as exceptions, and
  // a completed run returns 0.
  adminRefuseNoProcessing(u"DROP USER");
  // Without an administrator interface for the session, StatementError reports the missing rights.
  TnxIntfPtr<InxLoggedInAdministrator31000> admin = nxSqlLoggedInAdministrator(&adminSession(*this, Context));
  if (!admin) StatementError(u"Current user is not an administrator");
  const nxString name = UserNameStr();
  // Without IF EXISTS, the removal is attempted unconditionally and RemoveUser handles an unknown
  // user itself. With it, a user that is missing is skipped and the statement still returns 0.
  if (!FCheckExists || admin->UserExists(name)) admin->RemoveUser(name);
  return 0;
}

// ---------------------------------------------------------------- ALTER SYSTEMPASSWORD

void TnxSqlAlterSystemPassword::Assign(const TnxSqlNode& Source) {
  adminSource<TnxSqlAlterSystemPassword>(*this, Source);
  TnxSqlRootNode::Assign(Source);
}

TnxSqlNode* TnxSqlAlterSystemPassword::Clone(TnxSqlNode* AParent) const { return adminClone(*this, AParent); }

TnxResult TnxSqlAlterSystemPassword::Execute(TnxSqlContext* Context, bool&, TnxAbstractCursor*&, std::int32_t&,
                                             std::int32_t&) {
  // With no password token there is nothing to change, and the statement returns 0.
  if (!FSystemPassword) return 0;
  TnxSqlPSMDictionary* dictionary = nxsqlAdminStatementDatabase(*this, Context).PsmDictionary();
  if (!dictionary) throw EnxInternalSQLException(u"The database has no routine dictionary");
  // The engine is optional, and an empty string is passed when none was given. Both tokens lose
  // one pair of enclosing quotes before use.
  const nxString engine = FEncryptionEngine ? TokenRecUnquoted(FEncryptionEngine) : nxString();
  // The dictionary stays locked until lock leaves scope, which covers the whole password change.
  TnxSqlPSMLock lock(*dictionary);
  dictionary->ChangeSystemPassword(engine, TokenRecUnquoted(FSystemPassword));
  return 0;
}

// ---------------------------------------------------------------- registration

namespace {

// Registration follows this order, and unregistration walks it backwards. ALTER SYSTEMPASSWORD is
// not listed here.
const platform::ClassInfo* adminClasses[] = {
    &TnxSqlCREATEALIAS::staticClassInfo(),
    &TnxSqlALTERALIAS::staticClassInfo(),
    &TnxSqlDROPALIAS::staticClassInfo(),
    &TnxSqlDROPUser::staticClassInfo(),
};

}  // namespace

void nxsqlDataDefRegisterAdminClasses() {
  // Registered once, whichever start-up comes first.
  for (const platform::ClassInfo* c : adminClasses)
    if (!FindSqlNodeClass(c->name)) RegisterSqlNodeClass(*c);
}

void nxsqlDataDefUnregisterAdminClasses() {
  // Unregisters last-registered first, mirroring nxsqlDataDefRegisterAdminClasses.
  for (auto it = std::rbegin(adminClasses); it != std::rend(adminClasses); ++it) UnregisterSqlNodeClass(**it);
}
