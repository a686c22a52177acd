// SQL filter and CHECK statements: a condition compiled once as the WHERE of
// a placeholder SELECT and evaluated per record through column callbacks.
#include "nxsqlEngineFilter.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "nxSQLBuild.h"
#include "nxSQLParse.h"
#include "nxSQLTok.h"
#include "nxllStreams.h"
#include "nxsdServerEngine.h"
#include "nxsqlBase.h"
#include "nxsqlBaseBlock.h"
#include "nxsqlBaseContext.h"
#include "nxsqlEngine.h"
#include "nxsqlProxiesDatabase.h"
#include "nxsrServerEngine.h"
#include "plCodePage.h"
#include "plDateTime.h"

// Each statement class is registered under its base class with a function table built for that
// class, so the base's calls reach these overrides.
PL_CLASS_INFO_IMPL_TABLE(TnxSqlFilterStatement, TnxBaseSqlFilterStatement, "TnxSqlFilterStatement", nullptr,
                         platform::bindClassTable(nxSqlFilterStatementFuncs<TnxSqlFilterStatement>))
PL_CLASS_INFO_IMPL_TABLE(TnxSqlCheckStatement, TnxBaseSqlCheckStatement, "TnxSqlCheckStatement", nullptr,
                         platform::bindClassTable(nxSqlCheckStatementFuncs<TnxSqlCheckStatement>))
NX_IMPLEMENT_EXCEPTION(EnxSqlCheckStatementException, EnxBaseSqlCheckStatementException)

// Tokenizes, parses and compiles aWideQuery; the token list is kept for the
// tree's token records.
TnxOwned<TnxSqlBlock> nxSqlCompileWrapped(const nxString& aWideQuery, TTokenListPtr& aTokens) {
  TnxOwned<TnxSQLTokenizer> tokenizer(platform::create<TnxSQLTokenizer>());
  TTokenListPtr tokens;
  if (!tokenizer->Tokenize(aWideQuery.data(), std::int32_t(aWideQuery.size()), false, false, tokens)) {
    const std::int32_t count = tokens ? tokens->TokenCount() : 0;
    if (count == 0) throw EnxInternalSQLException(u"Invalid token: error at line 1 pos 1");
    throw EnxInternalSQLException(u"Invalid token: error at line %d pos %d",
                                  {tokens->GetTokenEndLine(count - 1), tokens->GetTokenEndPos(count - 1)});
  }
  // The parser holds the raw token list; it is declared after tokens, so it is destroyed first
  // whichever way the function leaves.
  TnxOwned<TnxSQLParser> parser(platform::create<TnxSQLParser>(tokens.get()));
  if (!parser->Parse()) throw EnxInternalSQLException(nxSqlSyntaxErrorMessage(*parser, true));
  parser->SetSource(aWideQuery);
  TnxOwned<TnxSqlBlock> block = nxSqlCompile(*parser);
  if (!block) throw EnxInternalSQLException(u"Assertion failed: no statement block compiled (nxsqlEngine)");
  // aTokens is written only after every step succeeded; on any throw the caller's list is left as
  // it was and the local one is freed here.
  aTokens = std::move(tokens);
  return block;
}

// Returns null when there is no cursor or its database is not an SQL database; a proxy returned
// here belongs to the caller, who attaches it to a root block so sqfFree releases it.
TnxSqlDatabaseProxy* nxSqlAcquireCursorProxy(TnxAbstractCursor* aCursor) {
  auto* database = aCursor ? platform::objectAs<TnxSqlAbstractDatabase>(aCursor->Database()) : nullptr;
  if (!database) return nullptr;
  // Defaults used when the database has no session, the session no server engine, or that engine
  // no SQL engine.
  std::int32_t lcid = 0;
  TnxSqlPSMDictionaryMode mode = dmPersistant;
  TnxSqlSharedHooks hooks;
  TnxAbstractSession* session = database->Session();
  TnxBaseServerEngine* engine = session ? session->ServerEngine() : nullptr;
  if (auto* sql = engine ? platform::objectAs<TnxSqlEngine>(engine->GetSqlEngine()) : nullptr) {
    lcid = sql->LCID();
    mode = sql->DictionaryMode();
    hooks = sql->SharedHooks();
  }
  return nxAcquireDatabaseProxy(database, lcid, mode, hooks);
}

namespace {

// Null when no proxy was obtained, so a non-SQL cursor's context runs without a client locale.
TnxLocaleDescriptor* sqfClientLocale(TnxSqlDatabaseProxy* aProxy, TnxAbstractCursor* aCursor) {
  if (!aProxy || !aCursor || !aCursor->Database()) return nullptr;
  TnxAbstractSession* session = aCursor->Database()->Session();
  return session ? session->GetClientDefaultLocale() : nullptr;
}

// The proxy is read from the root before the root goes; context and root are freed before the
// proxy is released. A root without a database releases nothing.
void sqfFree(TnxOwned<TnxSqlContext>& aContext, TnxOwned<TnxSqlBlock>& aRoot, TTokenListPtr& aTokens) {
  TnxSqlDatabaseProxy* proxy = aRoot ? aRoot->Database() : nullptr;
  aContext.reset();
  aRoot.reset();
  aTokens.reset();
  if (proxy) nxReleaseDatabaseProxy(proxy);
}

// The rewrites every statement gets before it is bound, so the condition
// keeps exactly the rows it keeps in a WHERE (UPPER(x) LIKE p ignores case).
void sqfSimplify(TnxSqlBlock& aRoot, TnxSqlContext* aContext) {
  // Simplify reports whether it rewrote anything; the loop runs until a pass changes nothing.
  while (aRoot.Simplify(aContext)) {
  }
}

// Any nonzero cursor result becomes an exception carrying that code.
void sqfCheck(TnxResult aResult) {
  if (aResult != 0) throw EnxSqlCheckStatementException(aResult);
}

}  // namespace

platform::Variant nxSqlReadBlobValue(TnxAbstractCursor* aCursor, std::int32_t aFieldNo, TnxFieldType aType,
                                     std::uint16_t aCodePage, TnxBlobNr aBlobNr) {
  if (!aCursor) return platform::Variant::null();
  // A server cursor is read through its own sbc calls; any other cursor through the abstract BLOB
  // calls.
  auto* server = platform::objectAs<TnxSqlAbstractCursor>(aCursor);
  std::uint32_t length = 0;
  sqfCheck(server ? server->sbcBlobGetLength(nxNullRecID, aFieldNo, aBlobNr, length, false, nullptr)
                  : aCursor->BlobGetLength(nxNullRecID, aFieldNo, aBlobNr, length, false, nullptr));
  // An empty BLOB yields Null without a read.
  if (length == 0) return platform::Variant::null();
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  sqfCheck(server ? server->sbcBlobRead(nxNullRecID, aFieldNo, aBlobNr, 0, length, *stream, false, nullptr)
                  : aCursor->BlobRead(nxNullRecID, aFieldNo, aBlobNr, 0, length, *stream, false, nullptr));
  // Only what was read counts; a short read must not expose stale bytes.
  const std::size_t got = std::size_t(std::min<std::int64_t>(stream->Size(), length));
  const auto* bytes = static_cast<const std::uint8_t*>(stream->Memory());
  if (aType == nxtBlobWideMemo) {
    // A wide memo takes got / 2 UTF-16 units; with got = 7, three units are built from six bytes
    // and the odd byte is dropped.
    nxString text(got / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes, text.size() * 2);
    return platform::Variant(text);
  }
  if (aType == nxtBlobMemo)
    return platform::Variant(
        platform::decodeText(std::string_view(reinterpret_cast<const char*>(bytes), got), aCodePage));
  // Every other BLOB type is returned as its raw bytes.
  return platform::Variant::byteArray(std::span<const std::uint8_t>(bytes, got));
}

// ---------------------------------------------------------------- filter

TnxSqlFilterStatement::TnxSqlFilterStatement(const TnxIntfPtr<InxFieldsSource>& aFieldsSource,
                                             const nxString& aSqlText)
    : TnxBaseSqlFilterStatement(aFieldsSource, aSqlText) {
  // The cursor stays null when the fields source has none or it is not an abstract cursor;
  // compiling still goes ahead.
  if (bsfsFieldsSource) sfsAbstractCursor = platform::objectAs<TnxAbstractCursor>(bsfsFieldsSource->GetCursor());
  sfsWideQuery = u"SELECT * FROM x WHERE " + aSqlText + u";";
  try {
    sfsRootNode = nxSqlCompileWrapped(sfsWideQuery, sfsTokens);
    // With no proxy the root gets no database and the context is built on a null proxy.
    TnxSqlDatabaseProxy* proxy = nxSqlAcquireCursorProxy(sfsAbstractCursor);
    if (proxy) sfsRootNode->SetDatabase(proxy);
    sfsLocalContext = TnxOwned<TnxSqlContext>(platform::create<TnxSqlContext>(
        proxy, platform::now(), sqfClientLocale(proxy, sfsAbstractCursor)));
    // Both callbacks capture this; the context they live in is freed by the destructor, so they
    // never outlive the statement.
    sfsLocalContext->SetExternalColumnResolver(
        [this](const nxString& aName, TnxFieldType& aType, std::int32_t& aSize, std::int32_t& aDec,
               TnxLocaleDescriptor*& aLocale) { return ResolveFilterColumn(aName, aType, aSize, aDec, aLocale); });
    sfsLocalContext->SetExternalColumnGetter([this](std::int32_t aIndex) { return GetFilterColumnValue(aIndex); });
    sfsLocalContext->SetIsSqlFilter(true);
    // Simplified before the stand-alone test and binding, so both see the rewritten condition.
    sqfSimplify(*sfsRootNode, sfsLocalContext.get());
    if (!sfsRootNode->WhereIsValidFilterStatement())
      throw EnxInternalSQLException(u"The statement \"%s\" cannot be used as a stand-alone SQL filter statement",
                                    {aSqlText});
    // Bound once here; each record afterwards only calls EvaluateWhere.
    sfsRootNode->BindWhere(sfsLocalContext.get());
  } catch (...) {
    // Frees whatever was built so far, including the proxy once it is attached to the root, then
    // rethrows.
    sqfFree(sfsLocalContext, sfsRootNode, sfsTokens);
    throw;
  }
}

TnxSqlFilterStatement::~TnxSqlFilterStatement() { sqfFree(sfsLocalContext, sfsRootNode, sfsTokens); }

bool TnxSqlFilterStatement::EvaluateFilter() {
  // A NULL outcome rejects the record here, while a CHECK lets it pass.
  return sfsRootNode->EvaluateWhere(sfsLocalContext.get()) == tsbTrue;
}

// ---------------------------------------------------------------- CHECK

TnxSqlCheckStatement::TnxSqlCheckStatement(TnxFieldsDescriptor* aFieldsDescriptor,
                                           TnxFieldDescriptor* aFieldDescriptor, TnxAbstractCursor* aCursor,
                                           const nxString& aSqlText)
    : TnxBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText) {
  scsServerCursor = platform::objectAs<TnxSqlAbstractCursor>(aCursor);
  scsWideQuery = u"SELECT * FROM x WHERE " + aSqlText + u";";
  try {
    scsRootNode = nxSqlCompileWrapped(scsWideQuery, scsTokens);
    TnxSqlDatabaseProxy* proxy = nxSqlAcquireCursorProxy(aCursor);
    // Without a proxy nothing is attached to the root yet, so the cleanup below has no proxy to
    // release.
    if (!proxy) throw EnxInternalSQLException(u"Assertion failed: no database for the CHECK statement (nxsqlEngine)");
    scsRootNode->SetDatabase(proxy);
    scsLocalContext = TnxOwned<TnxSqlContext>(
        platform::create<TnxSqlContext>(proxy, platform::now(), sqfClientLocale(proxy, aCursor)));
    // Adapts ResolveCheckColumn, which takes the locale before the decimals and returns the size
    // in units, to the resolver's argument order.
    scsLocalContext->SetExternalColumnResolver([this](const nxString& aName, TnxFieldType& aType,
                                                      std::int32_t& aSize, std::int32_t& aDec,
                                                      TnxLocaleDescriptor*& aLocale) {
      std::int32_t units = 0;
      const std::int32_t handle = ResolveCheckColumn(aName, aType, aLocale, aDec, units);
      aSize = units;
      return handle;
    });
    // Turns GetCheckColumnValue's out parameter into the getter's return value.
    scsLocalContext->SetExternalColumnGetter([this](std::int32_t aIndex) {
      platform::Variant value;
      GetCheckColumnValue(aIndex, value);
      return value;
    });
    // Unlike the filter, the CHECK is neither tested as a stand-alone filter nor bound here.
    sqfSimplify(*scsRootNode, scsLocalContext.get());
  } catch (...) {
    sqfFree(scsLocalContext, scsRootNode, scsTokens);
    throw;
  }
}

TnxSqlCheckStatement::~TnxSqlCheckStatement() { sqfFree(scsLocalContext, scsRootNode, scsTokens); }

bool TnxSqlCheckStatement::EvaluateCheck() {
  // Set before every evaluation: a record with an old image counts as an update, otherwise as an
  // insert.
  scsLocalContext->SetTriggerAction(bscsOldRecord ? taUpdating : taInserting);
  return scsRootNode->EvaluateWhere(scsLocalContext.get()) != tsbFalse;
}

void TnxSqlCheckStatement::GetBlobValue(TnxFieldDescriptor* aFieldDescriptor, bool /*aOld*/,
                                        platform::Variant& aValue, TnxBlobNr aBlobNr) {
  // aOld is ignored: the BLOB is always read through bscsCursor by the field's number, type and
  // storage code page.
  aValue = nxSqlReadBlobValue(bscsCursor, aFieldDescriptor->Number(), aFieldDescriptor->fdType,
                              std::uint16_t(aFieldDescriptor->UsedStorageCodePage()), aBlobNr);
}

// ---------------------------------------------------------------- start-up

void nxsqlEngineFilterInstall() {
  // An already installed filter class is kept.
  if (!SqlFilterStatementClass) SqlFilterStatementClass = &TnxSqlFilterStatement::staticClassInfo();
  nxInstallSqlCheckStatementClass(TnxSqlCheckStatement::staticClassInfo());
}

void nxsqlEngineFilterRemove() {
  // The variable is emptied only while it still holds this class; another class installed in its
  // place remains.
  if (SqlFilterStatementClass == &TnxSqlFilterStatement::staticClassInfo()) SqlFilterStatementClass = nullptr;
  nxResetSqlCheckStatementClass(TnxSqlCheckStatement::staticClassInfo());
}
