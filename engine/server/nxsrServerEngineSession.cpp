/*
 * Serves a client session's requests against a server engine. These include alias upkeep through
 * the engine's alias handler, the session's password list, closing idle folders and tables,
 * opening databases on folders, creating transaction contexts and listing registered classes. Most
 * public calls run inside converted(), so an exception comes back as a result code. Extenders are
 * told before the work with a true flag, and a nonzero answer from them stops the call. After
 * success they are told again with false, and that answer is ignored. Opening a database turns an
 * alias or path into a folder of the engine's folder list, then checks sharing under the folder's
 * databases padlock.
 */
#include "nxsrServerEngineInt.h"

#include <algorithm>
#include <string_view>

#include "nxllException.h"
#include "nxllUtils.h"
#include "nxsdDataDictionary.h"
#include "nxsdDataDictionaryRefInt.h"
#include "nxsrEncryptionEngineBase.h"
#include "nxsrIndexEngineBase.h"
#include "nxsrSubEngineBase.h"
#include "nxsrTimeoutHandling.h"
#include "plFormat.h"
#include "plFileSystem.h"
#include "plString.h"

PL_CLASS_INFO_IMPL(TnxServerSession, TnxAbstractSession, "TnxServerSession", nullptr)

namespace {

// Runs aWork, converting an exception through the session's conversion.
template <class Work>
TnxResult converted(TnxServerSession& aSession, Work&& aWork) {
  // Catching everything keeps exceptions from leaving the session API; asoConvertException decides
  // the code returned.
  try {
    return std::forward<Work>(aWork)();
  } catch (...) {
    return aSession.asoConvertException(std::current_exception());
  }
}

// With aWithoutCache, a class whose name contains "cache" in any ASCII case is skipped, e.g.
// "MyCacheEngine" lowers to "mycacheengine" and is left out.
void copyNames(const TnxClassList& aList, platform::TStringList& aTarget, bool aWithoutCache) {
  for (const auto& entry : nxRegisteredClassesIn(aList, true)) {
    const nxString name = platform::fromUtf8(entry.name);
    if (aWithoutCache) {
      std::string lower = entry.name;
      // Only 'A'..'Z' are lowered, by adding 32; other bytes, including those of multi-byte UTF-8,
      // stay as they are.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
      if (lower.find("cache") != std::string::npos) continue;
    }
    aTarget.add(name);
  }
}

}  // namespace

TnxServerSession::TnxServerSession(TnxServerEngine* aServerEngine, TnxWord32 aTimeout, const nxString& aUserName,
                                   const nxString& aPassword, const nxString& aConnectedFrom,
                                   std::int32_t aClientVersion)
    : TnxAbstractSession(aServerEngine, aTimeout, aUserName, aPassword, aConnectedFrom),
      ssClientVersion(aClientVersion) {}

TnxServerSession::~TnxServerSession() { ssClientDefaultLocale.reset(); }

// The constructor only accepts a TnxServerEngine, so the base's engine pointer can be cast back.
TnxServerEngine* TnxServerSession::ServerEngine() const { return static_cast<TnxServerEngine*>(asServerEngine); }

// ---- Default SQL literal locale ----------------------------------------------------

TnxLocaleDescriptor* TnxServerSession::GetClientDefaultLocale() {
  // The checked flag is set before the lookup, so the option is read at most once per session. A
  // missing, non-numeric, zero or negative value leaves the locale nil for good. For example, "42"
  // gives a descriptor with locale 42 that is marked as the default string-literal locale.
  if (!ssClientDefaultLocale && !ssClientDefaultLocaleChecked) {
    ssClientDefaultLocaleChecked = true;
    nxString value;
    if (esoOptionGetEffective(u"SQL_DEFAULT_LOCALE", value) == 0) {
      std::int32_t locale = 0;
      if (platform::tryStrToInt(value, locale) && locale > 0) {
        TnxOwned<TnxLocaleDescriptor> descriptor(platform::create<TnxLocaleDescriptor>(nullptr));
        descriptor->SetIsDefaultStringLiteralLocale(true);
        descriptor->SetLocale(static_cast<std::uint32_t>(locale));
        ssClientDefaultLocale = std::move(descriptor);
      }
    }
  }
  return ssClientDefaultLocale.get();
}

// ---- Aliases -----------------------------------------------------------------------

TnxResult TnxServerSession::ssCheckAliasHandler(const char16_t* aOperation) {
  // Returns 0 when the engine has an alias handler; otherwise a not-supported error whose message
  // names aOperation.
  if (ServerEngine()->AliasHandler()) return 0;
  return EnxBaseException::nxSetMessage(nxErrNotSupported, u"%s requires an AliasHandler", {nxString(aOperation)});
}

void TnxServerSession::ssBroadcastAliasChange() {
  if (TnxBaseAliasHandler* handler = ServerEngine()->AliasHandler()) {
    static constexpr std::string_view kSkip[] = {"TnxSession", "TnxDatabase", "TnxCursor"};
    // Sends notification 8 with no object and the three class names in kSkip.
    handler->BroadcastNotification(8, nullptr, kSkip);
  }
}

// The name is checked before the timeout is set, and the handler check comes before the Broadcast
// guard. So a missing handler broadcasts nothing, while every later exit broadcasts, including an
// extender veto, a failed Add and an exception.
TnxResult TnxServerSession::AliasAdd(const nxString& aAlias, const nxString& aPath, bool aEnforce) {
  return converted(*this, [&]() -> TnxResult {
    if (const TnxResult r = nxCheckAliasName(aAlias, false)) return r;
    nxSetTimeout(Timeout(), false);
    if (const TnxResult r = ssCheckAliasHandler(u"AliasAdd")) return r;
    struct Broadcast {
      TnxServerSession* s;
      // The destructor runs on every return and while an exception unwinds, before converted()
      // catches it.
      ~Broadcast() { s->ssBroadcastAliasChange(); }
    } broadcast{this};
    const platform::FormatArg args[] = {aAlias, aPath, static_cast<int>(aEnforce)};
    // A nonzero answer from an extender vetoes the add and is returned as it stands.
    TnxResult result = NotifyExtenders(eaAliasAdd, true, args);
    if (result != 0) return result;
    result = ServerEngine()->AliasHandler()->Add(aAlias, aPath, aEnforce);
    if (result == 0) NotifyExtenders(eaAliasAdd, false, args);
    return result;
  });
}

TnxResult TnxServerSession::AliasDelete(const nxString& aAlias) {
  return converted(*this, [&]() -> TnxResult {
    // AliasDelete follows the same order as AliasAdd: name check, timeout, handler check, then the
    // broadcast guard.
    if (const TnxResult r = nxCheckAliasName(aAlias, true)) return r;
    nxSetTimeout(Timeout(), false);
    if (const TnxResult r = ssCheckAliasHandler(u"AliasDelete")) return r;
    struct Broadcast {
      TnxServerSession* s;
      ~Broadcast() { s->ssBroadcastAliasChange(); }
    } broadcast{this};
    const platform::FormatArg args[] = {aAlias};
    TnxResult result = NotifyExtenders(eaAliasDelete, true, args);
    if (result != 0) return result;
    result = ServerEngine()->AliasHandler()->Delete(aAlias);
    if (result == 0) NotifyExtenders(eaAliasDelete, false, args);
    return result;
  });
}

TnxResult TnxServerSession::AliasModify(const nxString& aAlias, const nxString& aNewName, const nxString& aNewPath,
                                        bool aEnforce) {
  return converted(*this, [&]() -> TnxResult {
    if (const TnxResult r = nxCheckAliasName(aAlias, true)) return r;
    nxSetTimeout(Timeout(), false);
    if (const TnxResult r = ssCheckAliasHandler(u"AliasModify")) return r;
    struct Broadcast {
      TnxServerSession* s;
      ~Broadcast() { s->ssBroadcastAliasChange(); }
    } broadcast{this};
    const platform::FormatArg args[] = {aAlias, aNewName, aNewPath, static_cast<int>(aEnforce)};
    TnxResult result = NotifyExtenders(eaAliasModify, true, args);
    if (result != 0) return result;
    result = ServerEngine()->AliasHandler()->Modify(aAlias, aNewName, aNewPath, aEnforce);
    if (result == 0) NotifyExtenders(eaAliasModify, false, args);
    return result;
  });
}

TnxResult TnxServerSession::AliasGetList(std::vector<TnxOwned<TnxAliasDescriptor>>& aList) {
  return converted(*this, [&]() -> TnxResult {
    nxSetTimeout(Timeout(), false);
    if (const TnxResult r = ssCheckAliasHandler(u"AliasGetList")) return r;
    const platform::FormatArg args[] = {static_cast<const void*>(&aList)};
    TnxResult result = NotifyExtenders(eaAliasGetList, true, args);
    if (result != 0) return result;
    // Extenders see the list as the handler filled it, before the entries with invalid names are
    // dropped below; the loop runs backwards so each erase leaves the unvisited indices in place.
    result = ServerEngine()->AliasHandler()->GetList(aList);
    if (result == 0) NotifyExtenders(eaAliasGetList, false, args);
    // A handler may hold names the identifier rules refuse.
    for (std::size_t i = aList.size(); i-- > 0;)
      if (nxValidateIdentifier(aList[i]->adAlias, nxErrInvalidAliasName) != 0) aList.erase(aList.begin() + static_cast<std::ptrdiff_t>(i));
    return result;
  });
}

TnxResult TnxServerSession::AliasGetPath(const nxString& aAlias, nxString& aPath) {
  // Cleared before any check, so the caller gets an empty path when the name or handler check
  // fails.
  aPath.clear();
  return converted(*this, [&]() -> TnxResult {
    if (const TnxResult r = nxCheckAliasName(aAlias, true)) return r;
    nxSetTimeout(Timeout(), false);
    if (const TnxResult r = ssCheckAliasHandler(u"AliasGetPath")) return r;
    const platform::FormatArg args[] = {aAlias, static_cast<const void*>(&aPath)};
    TnxResult result = NotifyExtenders(eaAliasGetPath, true, args);
    if (result != 0) return result;
    result = ServerEngine()->AliasHandler()->GetPath(aAlias, aPath);
    if (result == 0) NotifyExtenders(eaAliasGetPath, false, args);
    return result;
  });
}

// ---- Passwords ---------------------------------------------------------------------

TnxResult TnxServerSession::PasswordAdd(const nxString& aPassword) {
  return nxGuardedCall(*this, [&] { return ssPasswordAdd(aPassword); });
}

TnxResult TnxServerSession::PasswordRemove(const nxString& aPassword) {
  return nxGuardedCall(*this, [&] { return ssPasswordRemove(aPassword); });
}

TnxResult TnxServerSession::PasswordRemoveAll() {
  return nxGuardedCall(*this, [&] { return ssPasswordRemoveAll(); });
}

TnxResult TnxServerSession::ssPasswordAdd(const nxString& aPassword) {
  // Passwords are compared exactly with ==. An empty one is refused and a second copy of one
  // already held gives nxErrNameNotUnique, so the list never holds duplicates through this call.
  if (aPassword.empty()) return nxErrInvalidParam;
  if (std::find(ssPasswords.begin(), ssPasswords.end(), aPassword) != ssPasswords.end()) return nxErrNameNotUnique;
  ssPasswords.push_back(aPassword);
  return 0;
}

TnxResult TnxServerSession::ssPasswordRemove(const nxString& aPassword) {
  if (aPassword.empty()) return nxErrInvalidParam;
  // Because adding keeps entries unique, removing the first match removes the password entirely.
  const auto it = std::find(ssPasswords.begin(), ssPasswords.end(), aPassword);
  if (it == ssPasswords.end()) return nxErrObjectNotFound;
  ssPasswords.erase(it);
  return 0;
}

TnxResult TnxServerSession::ssPasswordRemoveAll() {
  ssPasswords.clear();
  return 0;
}

std::vector<nxString> TnxServerSession::ssBuildPasswords(const nxString& aAlias, const nxString& aTableName,
                                                         const nxString& aPassword) {
  // The session's passwords come first, then aPassword when it is not empty, even if it is already
  // among them. Extenders get a pointer to the vector and may change it; their answer is ignored.
  std::vector<nxString> result = ssPasswords;
  if (!aPassword.empty()) result.push_back(aPassword);
  const platform::FormatArg args[] = {aAlias, aTableName, static_cast<const void*>(&result)};
  NotifyExtenders(eaBuildPasswords, false, args);
  return result;
}

// ---- Folders, databases, contexts --------------------------------------------------

TnxResult TnxServerSession::CloseInactiveFolders() {
  return converted(*this, [&]() -> TnxResult {
    nxSetTimeout(Timeout(), false);
    TnxResult result = NotifyExtenders(eaCloseInactiveFolders, true, {});
    if (result != 0) return result;
    // Same before/after extender pattern as the alias calls, with no arguments.
    result = ServerEngine()->seCloseInactiveFolders();
    if (result == 0) NotifyExtenders(eaCloseInactiveFolders, false, {});
    return result;
  });
}

TnxResult TnxServerSession::CloseInactiveTables() {
  return converted(*this, [&]() -> TnxResult {
    nxSetTimeout(Timeout(), false);
    TnxResult result = NotifyExtenders(eaCloseInactiveTables, true, {});
    if (result != 0) return result;
    result = ServerEngine()->seCloseInactiveTables();
    if (result == 0) NotifyExtenders(eaCloseInactiveTables, false, {});
    return result;
  });
}

TnxResult TnxServerSession::DatabaseOpen(TnxAbstractDatabase*& aDatabase, const nxString& aAliasType,
                                         const nxString& aAlias, TnxAbstractTransContext* aTransContext,
                                         TnxOpenMode aOpenMode, TnxShareMode aShareMode, TnxWord32 aTimeout) {
  return ssDoDatabaseOpen(aDatabase, aAliasType, aAlias, aTransContext, aOpenMode, aShareMode, aTimeout, false);
}

TnxResult TnxServerSession::DatabaseCacheOpen(TnxAbstractDatabase*& aDatabase, const nxString& aAliasType,
                                              const nxString& aAlias, TnxAbstractTransContext* aTransContext,
                                              TnxOpenMode aOpenMode, TnxShareMode aShareMode, TnxWord32 aTimeout) {
  return ssDoDatabaseOpen(aDatabase, aAliasType, aAlias, aTransContext, aOpenMode, aShareMode, aTimeout, true);
}

TnxResult TnxServerSession::ssDoDatabaseOpen(TnxAbstractDatabase*& aDatabase, const nxString& aAliasType,
                                             const nxString& aAlias, TnxAbstractTransContext* aTransContext,
                                             TnxOpenMode aOpenMode, TnxShareMode aShareMode, TnxWord32 aTimeout,
                                             bool aIsCache) {
  // The timeout is set outside converted(), so it holds even when resolving the alias throws.
  nxSetTimeout(Timeout(), false);
  aDatabase = nullptr;
  const TnxResult result = converted(*this, [&]() -> TnxResult {
    nxString alias;
    nxString path;
    // "Name" resolves the alias through the handler and keeps it for the database; "Path" uses
    // aAlias as the folder path and leaves the alias empty; any other type is refused.
    if (platform::sameTextAscii(aAliasType, u"Name")) {
      TnxResult checked = nxCheckAliasName(aAlias, true);
      if (checked != 0) return checked;
      TnxBaseAliasHandler* handler = ServerEngine()->AliasHandler();
      if (!handler)
        return EnxBaseException::nxSetMessage(nxErrNotSupported, u"%s requires an AliasHandler", {u"AliasType = 'Name'"});
      checked = handler->GetPath(aAlias, path);
      if (checked != 0) return checked;
      alias = aAlias;
    } else if (platform::sameTextAscii(aAliasType, u"Path")) {
      path = aAlias;
    } else {
      return EnxBaseException::nxSetMessage(nxErrNotSupported, u"AliasType '%s' not supported", {aAliasType});
    }
    path = nxsr_server_engine_int::trimControls(path);
    // A name no file name can match (a lone surrogate) names no folder.
    for (std::size_t i = 0; i < path.size(); ++i) {
      const char16_t c = path[i];
      const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
      if (high && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
        ++i;
      } else if (high || low) {
        return nxErrAliasDirNotFound;
      }
    }
    // An empty path or one starting with '#' skips the file system; such folders have no files.
    if (!path.empty() && path.front() != u'#') {
      // Lexical only: symbolic links keep their own names.
      path = platform::fromUtf8(platform::currentFileSystem().absolutePath(platform::toUtf8(path)));
      while (path.size() > 1 && path.back() == u'/') path.pop_back();
      platform::PathInfo info;
      if (platform::currentFileSystem().pathInfo(platform::toUtf8(path), info) != 0 || !info.isDirectory) return nxErrAliasDirNotFound;
      // One slash is put back, so "/data/db//" and "/data/db" both become the key "/data/db/" and
      // find the same folder.
      if (path.size() > 1 && path.back() != u'/') path.push_back(u'/');
    }
    TnxServerEngine& engine = *ServerEngine();
    // The folders padlock is held through ssDatabaseOpen, so a folder found or created here stays
    // listed while the database is opened on it.
    TnxPadlockGuard folders(*engine.seFoldersPadlock);
    int index = 0;
    TnxServerFolder* folder = nullptr;
    if (engine.seFolders->find(path, index)) {
      folder = static_cast<TnxServerFolder*>(engine.seFolders->objects(index));
      // One folder cannot serve both cache and non-cache opens; the first open fixes its mode.
      if (folder->IsCache() != aIsCache)
        return EnxBaseException::nxSetMessage(nxErrDirAccess, u"Folder already open with conflicting cache mode");
    } else {
      // A new folder lists itself in the engine's folder list on construction, so a failed open
      // does not lose it.
      folder = platform::create<TnxServerFolder>(&engine, path, aIsCache);
    }
    return ssDatabaseOpen(aDatabase, alias, aTransContext, folder, aOpenMode, aShareMode, false, aTimeout);
  });
  // On failure any database already created is freed and aDatabase is left nil.
  if (result != 0 && aDatabase) platform::TObject::free(std::exchange(aDatabase, nullptr));
  return result;
}

TnxResult TnxServerSession::ssDatabaseOpen(TnxAbstractDatabase*& aDatabase, const nxString& aAlias,
                                           TnxAbstractTransContext* aTransContext, TnxServerFolder* aFolder,
                                           TnxOpenMode aOpenMode, TnxShareMode aShareMode, bool aIgnoreShare,
                                           TnxWord32 aTimeout) {
  aDatabase = nullptr;
  const TnxResult result = converted(*this, [&]() -> TnxResult {
    // Write-only is opened as read-write, and a read-only folder forces read-only whatever was
    // asked.
    TnxOpenMode mode = aOpenMode == omWriteOnly ? omReadWrite : aOpenMode;
    if (aFolder->ReadOnly()) mode = omReadOnly;
    const bool writable = mode != omReadOnly;
    // Holding the databases padlock across the share test and the creation keeps two opens from
    // both passing the test.
    TnxPadlockGuard databases(*aFolder->sfDatabasesPadlock);
    struct Update {
      TnxServerFolder* f;
      // Runs on every exit, success or not, so a folder with no open database joins the inactive
      // list and one with a new database leaves it.
      ~Update() { f->sfUpdateInactive(); }
    } update{aFolder};
    if (!aIgnoreShare && aFolder->sfDatabasesHead) {
      // An exclusive request conflicts with any open database. Otherwise only the head's share
      // mode is tested for exclusivity.
      bool conflict = aFolder->sfDatabasesHead->ShareMode() == smExclusive || aShareMode == smExclusive;
      for (TnxServerDatabase* db = aFolder->sfDatabasesHead; db && !conflict; db = db->FolderNext()) {
        const bool otherShareRead = db->ShareMode() == smShareRead;
        const bool otherWritable = db->OpenMode() != omReadOnly;
        // For example, with one open read-only share-read database, a shared read-only request
        // passes but a shared read-write one conflicts. A share-read request conflicts with any
        // writable open database.
        if (aShareMode == smShared && writable && otherShareRead) conflict = true;
        if (aShareMode == smShareRead && ((otherShareRead && writable) || otherWritable)) conflict = true;
      }
      if (conflict) return nxErrNoExclusiveAccess;
    }
    // Nil is allowed; a context of another class gives nxErrInvalidParam.
    auto* context = aTransContext ? dynamic_cast<TnxServerTransContext*>(aTransContext) : nullptr;
    if (aTransContext && !context) return nxErrInvalidParam;
    aDatabase = platform::create<TnxServerDatabase>(this, context, aAlias, aFolder, aTimeout, mode, aShareMode);
    return 0;
  });
  if (result != 0 && aDatabase) platform::TObject::free(std::exchange(aDatabase, nullptr));
  return result;
}

TnxResult TnxServerSession::TransContextCreate(TnxAbstractTransContext*& aTransContext, TnxWord32 aTimeout) {
  aTransContext = nullptr;
  return converted(*this, [&]() -> TnxResult {
    // On an exception aTransContext stays nil, since it was cleared first.
    aTransContext = platform::create<TnxServerTransContext>(this, aTimeout);
    return 0;
  });
}

TnxResult TnxServerSession::GetRegisteredClassList(TnxClassListType aClassListType, platform::TStringList& aList) {
  return converted(*this, [&]() -> TnxResult {
    // Cleared before the extenders run, so what they add stays ahead of the registered names.
    aList.clear();
    const platform::FormatArg args[] = {static_cast<int>(aClassListType), static_cast<const void*>(&aList)};
    TnxResult result = NotifyExtenders(eaGetRegisteredClassList, true, args);
    if (result != 0) return result;
    switch (aClassListType) {
      case setAutoIncEngines: copyNames(TnxBaseAutoIncEngine::GetList(), aList, false); break;
      case setBlobEngines: copyNames(TnxBaseBlobDescriptor::GetList(), aList, false); break;
      // Index engines are the only list filtered, leaving out classes with "cache" in the name;
      // encryption engines come from their own registry.
      case setIndexEngines: copyNames(TnxBaseIndexEngine::GetList(), aList, true); break;
      case setEncryptionEngines: TnxBaseEncryptionEngine::GetRegisteredEngines(aList, true); break;
      case setDefaultDescriptors: copyNames(TnxBaseDefaultValueDescriptor::GetList(), aList, false); break;
      case setValidationDescriptors: copyNames(TnxBaseFieldValidationDescriptor::GetList(), aList, false); break;
      case setRecordDescriptors: copyNames(TnxBaseRecordEngine::GetList(), aList, false); break;
      case setRIActionDescriptors: copyNames(TnxBaseActionDescriptor::GetList(), aList, false); break;
      // An unknown list type fails after the before-notification, so extenders get no after-call.
      default: return nxErrObjectNotFound;
    }
    NotifyExtenders(eaGetRegisteredClassList, false, args);
    return TnxResult{0};
  });
}
