/*
 * Provides the server side of a database: a per-database map from table names to open root tables,
 * the database object that links itself into its folder's list, and statements run through the SQL
 * engine. A cursor open takes the folder's tables lock and the mapping lock, then finds the root
 * table in the map, among the folder's open tables, or by opening its files. It then applies the
 * share rule against the cursors already on that table. When lookup fails, cursor sources
 * registered on the database are asked in turn. GetChangedTables compares each open table's LSN
 * against a baseline that moves after each successful call. StatementExecDirect runs the allocate,
 * prepare, set-params, exec and get-params steps in order, reporting the step reached.
 */
#include "nxsrServerEngineInt.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "nxllException.h"
#include "nxllStreams.h"
#include "nxsrBlobHandlerPassthrough.h"
#include "nxseJournalEngine.h"
#include "nxsrFileImplWin32.h"
#include "nxsrTimeoutHandling.h"
#include "plFileSystem.h"
#include "plString.h"

PL_CLASS_INFO_IMPL(TnxTableMapper, TnxInterfacedObject, "TnxTableMapper", nullptr)
PL_CLASS_INFO_IMPL(TnxServerDatabase, TnxSqlAbstractDatabase, "TnxServerDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxServerStatement, TnxAbstractStatement, "TnxServerStatement", nullptr)
PL_CLASS_INFO_IMPL(TnxServerDatabaseCursorSourceContainer, TnxInterfacedObject,
                   "TnxServerDatabaseCursorSourceContainer", nullptr)

namespace {

// Maps an open mode to its enumerator name for debug output by using its ordinal as an index; a
// value past the four known names yields an empty string instead of reading beyond the table.
const char16_t* openModeText(TnxOpenMode aMode) {
  static constexpr const char16_t* kNames[] = {u"omReadOnly", u"omWriteOnly", u"omReadWrite", u"omNone"};
  const auto i = static_cast<std::size_t>(aMode);
  return i < std::size(kNames) ? kNames[i] : u"";
}

// Same lookup as openModeText, for the three share modes; an out-of-range value gives an empty
// string.
const char16_t* shareModeText(TnxShareMode aMode) {
  static constexpr const char16_t* kNames[] = {u"smExclusive", u"smShared", u"smShareRead"};
  const auto i = static_cast<std::size_t>(aMode);
  return i < std::size(kNames) ? kNames[i] : u"";
}

// A journal that recovery had to leave names its I/O error and the tables it
// keeps closed in the exception log: a fatal error a client reads later
// points there, and nothing else tells what recovery met.
void logLeftJournals(TnxServerEngine& aEngine, const nxString& aFolder) {
  // The folder is made absolute and its trailing slashes are dropped, so "/data/db//" becomes
  // "/data/db"; a lone "/" is kept because the loop stops at one character.
  std::string dir = platform::currentFileSystem().absolutePath(platform::toUtf8(aFolder));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  for (const TnxPendingJournal& j : nxPendingJournals(dir)) {
    nxString tables;
    // A journal covering every table gets this one phrase and the loop below is skipped; otherwise
    // each name is quoted and joined with ", ", so tables a and b give "a", "b".
    if (j.pjAllTables) tables = u"every table of its folder";
    for (std::size_t i = 0; !j.pjAllTables && i < j.pjTables.size(); ++i)
      tables += (i ? u", \"" : u"\"") + platform::fromUtf8(j.pjTables[i]) + u"\"";
    // The three arguments fill the three %s placeholders in order: the journal path, its error,
    // then the table text.
    const platform::FormatArg args[] = {platform::FormatArg(platform::fromUtf8(j.pjPath)),
                                        platform::FormatArg(j.pjError), platform::FormatArg(tables)};
    aEngine.lcLog(u"Recovery could not replay the journal \"%s\" of an interrupted commit: %s; until a retry "
                  u"replays it these table files stay closed: %s",
                  std::span<const platform::FormatArg>(args), nxErrReadFailure, lpError);
  }
}

// Lowers a root table's usage counter on every path.
class TnxUsageGuard {
 public:
  // Raises sbtLockIsInactive for the guard's lifetime; a null table is allowed and makes the guard
  // do nothing. Copying is deleted so each raise is lowered exactly once.
  explicit TnxUsageGuard(TnxServerRootTable* aTable) : ugTable(aTable) {
    if (ugTable) ugTable->sbtLockIsInactive.fetch_add(1, std::memory_order_acq_rel);
  }
  ~TnxUsageGuard() {
    if (ugTable) ugTable->sbtLockIsInactive.fetch_sub(1, std::memory_order_acq_rel);
  }
  TnxUsageGuard(const TnxUsageGuard&) = delete;
  TnxUsageGuard& operator=(const TnxUsageGuard&) = delete;

 private:
  TnxServerRootTable* ugTable;
};

// The first string of the table's "$TableName" stream; empty when the
// table has none.
nxString storedTableName(TnxServerRootTable& aTable) {
  // A table without a stream engine, any non-zero result from ReadNamedStream, and an empty stream
  // are all treated alike: no stored name.
  if (!aTable.StreamEngine()) return nxString();
  TnxOwned<TnxMemoryStream> stream(platform::create<TnxMemoryStream>());
  if (aTable.StreamEngine()->ReadNamedStream(nullptr, u"$TableName", *stream) != 0) return nxString();
  if (stream->Size() == 0) return nxString();
  // Rewinds after the read so the reader starts from the first byte.
  stream->SetPosition(0);
  TnxReader reader(*stream);
  return reader.ReadString();
}

}  // namespace

// ---- Table map ---------------------------------------------------------------------

TnxTableMapper::TnxTableMapper() {
  // Sorted so find can locate a name; duplicates are configured as an error rather than stored
  // twice.
  tmMappings.reset(platform::create<platform::TStringList>(platform::Duplicates::error, false));
  tmMappings->setSorted(true);
  tmPadlock.reset(platform::create<TnxPadlock>());
}

// Frees the mapped tables from the end of the list backwards; each entry's object is the table
// itself.
TnxTableMapper::~TnxTableMapper() {
  while (tmMappings->count() > 0) {
    const int last = tmMappings->count() - 1;
    try {
      platform::TObject::free(tmMappings->objects(last));
    } catch (...) {
      // A table that fails to close is dropped with the map.
    }
    // Freeing a table may already have removed entries, so the entry is deleted only when the list
    // still reaches that index; either way the list shrinks and the loop ends.
    if (tmMappings->count() > last) tmMappings->deleteAt(last);
  }
  tmMappings.reset();
  tmPadlock.reset();
}

// Answers InxTableMapper itself, adding a reference for the caller; any other interface goes to
// the base.
std::int32_t TnxTableMapper::QueryInterface(const platform::Guid& aIID, void** aObj) {
  if (aIID == InxTableMapper::IID) {
    *aObj = static_cast<InxTableMapper*>(this);
    AddRef();
    return nxS_OK;
  }
  return TnxInterfacedObject::QueryInterface(aIID, aObj);
}

// Returns the map with the padlock held; every caller must pair it with UnlockMappings and stop
// using the list afterwards. sdCursorOpen and sdGetTable release it through scope guards.
platform::TStringList& TnxTableMapper::LockMappings() {
  tmPadlock->Lock();
  return *tmMappings;
}

void TnxTableMapper::UnlockMappings() { tmPadlock->Unlock(); }

// Holds the padlock only for the lookup itself; the caller acts on the answer without it.
bool TnxTableMapper::IsMapped(const nxString& aTableName) {
  TnxPadlockGuard guard(*tmPadlock);
  int index = 0;
  return tmMappings->find(aTableName, index);
}

// ---- Database: life ----------------------------------------------------------------

TnxServerDatabase::TnxServerDatabase(TnxServerSession* aSession, TnxServerTransContext* aTransContext,
                                     const nxString& aAlias, TnxServerFolder* aFolder, std::uint32_t aTimeout,
                                     TnxOpenMode aOpenMode, TnxShareMode aShareMode)
    : TnxSqlAbstractDatabase(aSession, aTransContext, aTimeout), sdAlias(aAlias), sdFolder(aFolder) {
  // The changed-tables baseline starts at the current LSN, so the first GetChangedTables reports
  // only changes made after the database opened; without a buffer manager it starts at 0.
  TnxBufferManager* buffers = aFolder->ServerEngine()->BufferManager();
  sdLastCheckLSN = buffers ? buffers->CurrentLSN() : 0;
  auto* mapper = platform::create<TnxTableMapper>();
  sdTables = TnxIntfPtr<InxTableMapper>(static_cast<InxTableMapper*>(mapper));
  sdOpenMode = aOpenMode;
  sdShareMode = aShareMode;
  sdIsCache = aFolder->IsCache();
  sdFolderStructureGeneration = aFolder->StructureGeneration();
  sdBlobLinkHandler = platform::create<TnxBlobLinkHandler>(this);
  // Linking into the folder comes last, so anyone walking the folder's list sees a database whose
  // fields are already set.
  sdLinkIntoFolder();
}

TnxServerDatabase::~TnxServerDatabase() {
  // Reached without beforeDestruction when construction failed.
  if (TnxBlobLinkHandler* links = std::exchange(sdBlobLinkHandler, nullptr)) platform::TObject::free(links);
  // Cursor sources are unlinked before the table map is released; sdUnlinkFromFolder returns at
  // once if the database never linked in.
  sdDropCursorSources();
  sdTables = TnxIntfPtr<InxTableMapper>();
  sdUnlinkFromFolder();
  sdFolder = nullptr;
  // The result context is freed here only if ResultTransContext created it and beforeDestruction
  // has not already freed it.
  if (TnxAbstractTransContext* results = std::exchange(sdResultTransContext, nullptr))
    TnxAbstractServerObject::Free(results);
}

void TnxServerDatabase::beforeDestruction() {
  // The trees the SQL engine keeps bound hold cursors of this database: they
  // go first, while their tables and transactions stand.
  if (TnxServerEngine* engine = sdFolder ? ServerEngine() : nullptr)
    if (TnxBaseSqlEngine* sql = engine->SqlEngine()) sql->DatabaseClosing(this);
  // No source is asked for a cursor while the cursors go.
  sdDropCursorSources();
  // The link cursors are the handler's: they go with it, before the others.
  if (TnxBlobLinkHandler* links = std::exchange(sdBlobLinkHandler, nullptr)) TnxAbstractServerObject::Free(links);
  // Cursors and statements go while the folder link still stands.
  TnxSqlAbstractDatabase::beforeDestruction();
  if (TnxServerEngine* engine = sdFolder ? ServerEngine() : nullptr)
    if (TnxBaseSqlEngine* sql = engine->SqlEngine()) sql->DatabaseClosing(this);
  // Without a separate result context there is nothing more to tear down here.
  if (!sdResultTransContext) return;
  // The results' context goes after the last cursor that writes in it.
  for (;;) {
    // Each round finds, under the cursor padlock, the first cursor not already being destroyed and
    // frees it after the padlock is released; skipping destroying cursors keeps the same one from
    // being picked twice, and the loop stops when only such cursors remain.
    TnxAbstractCursor* cursor;
    {
      TnxPadlockGuard guard(adCursorsPadlock);
      cursor = adCursorsHead;
      while (cursor && cursor->Destroying()) cursor = cursor->DatabaseNext();
    }
    if (!cursor) break;
    TnxAbstractServerObject::Free(cursor);
  }
  // The field is cleared as it is freed, so the destructor does not free the context a second
  // time.
  TnxAbstractServerObject::Free(std::exchange(sdResultTransContext, nullptr));
}

// Creates the result context on first use and caches it. With no session, or when creation fails,
// the ordinary TransContext is returned instead and nothing is cached, so the next call tries
// again.
TnxAbstractTransContext* TnxServerDatabase::ResultTransContext() {
  if (sdResultTransContext) return sdResultTransContext;
  TnxAbstractSession* session = Session();
  TnxAbstractTransContext* context = nullptr;
  if (!session || session->TransContextCreate(context, Timeout()) != 0 || !context) return TransContext();
  sdResultTransContext = context;
  return context;
}

// Appends this database to the tail of the folder's doubly linked list under the folder's
// databases padlock and counts it as opened.
void TnxServerDatabase::sdLinkIntoFolder() {
  TnxServerFolder& folder = *sdFolder;
  TnxPadlockGuard guard(*folder.sfDatabasesPadlock);
  sdFolderPrev = folder.sfDatabasesTail;
  sdFolderNext = nullptr;
  if (folder.sfDatabasesTail)
    folder.sfDatabasesTail->sdFolderNext = this;
  else
    folder.sfDatabasesHead = this;
  folder.sfDatabasesTail = this;
  sdInFolder = true;
  folder.sfDatabaseOpened();
  // The journal check runs once per folder and never for in-memory or read-only folders. It needs
  // a default journal engine class with a check function; if check throws, sfJournalChecked stays
  // false and the next database to open tries again.
  if (!folder.sfJournalChecked && !folder.InMemOnly() && !folder.ReadOnly()) {
    const platform::ClassInfo* cls = nxGetDefaultJournalEngineClass();
    const auto* funcs = cls ? cls->table<TnxJournalEngineClassFuncs>() : nullptr;
    if (funcs && funcs->check) {
      funcs->check(sdAlias, folder.Path());
      folder.sfJournalChecked = true;
      // Journals that recovery left are logged only after the check itself has run.
      logLeftJournals(*ServerEngine(), folder.Path());
    }
  }
  folder.sfUpdateInactive();
}

// Reverses sdLinkIntoFolder under the same padlock. sdInFolder makes it run at most once, and a
// null folder or a database that never linked in gives it nothing to do.
void TnxServerDatabase::sdUnlinkFromFolder() {
  if (!sdFolder || !sdInFolder) return;
  TnxServerFolder& folder = *sdFolder;
  TnxPadlockGuard guard(*folder.sfDatabasesPadlock);
  if (sdFolderPrev)
    sdFolderPrev->sdFolderNext = sdFolderNext;
  else
    folder.sfDatabasesHead = sdFolderNext;
  if (sdFolderNext)
    sdFolderNext->sdFolderPrev = sdFolderPrev;
  else
    folder.sfDatabasesTail = sdFolderPrev;
  sdFolderPrev = sdFolderNext = nullptr;
  sdInFolder = false;
  folder.sfDatabaseClosed();
  // sfUpdateInactive follows every link and unlink, after the open count has changed.
  folder.sfUpdateInactive();
}

// Requires sdFolder; once the destructor clears it this must not be called, which is why
// beforeDestruction checks sdFolder first.
TnxServerEngine* TnxServerDatabase::ServerEngine() const { return sdFolder->ServerEngine(); }

// ---- Database: small services ------------------------------------------------------

void TnxServerDatabase::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                     bool aIncludeChildren) {
  // Adds alias, folder path and both modes as text after the base class's entries; a missing
  // folder shows as an empty path.
  TnxSqlAbstractDatabase::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddString(u"Alias", sdAlias);
  aContainer->AddString(u"Folder", sdFolder ? sdFolder->Path() : nxString());
  aContainer->AddString(u"OpenMode", openModeText(sdOpenMode));
  aContainer->AddString(u"ShareMode", shareModeText(sdShareMode));
}

std::int32_t TnxServerDatabase::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                  InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                  void** aInterface) {
  // Names whose first part is "<Folder>" (ASCII case ignored) go to the folder with that part
  // removed: "<Folder>.Log" forwards "Log", and "<Folder>" alone forwards "<Self>". Without a dot,
  // find gives npos and first is the whole name.
  const std::size_t dot = aName.find(u'.');
  const nxString first = aName.substr(0, dot);
  if (sdFolder && platform::sameTextAscii(first, u"<Folder>")) {
    const nxString rest = dot == nxString::npos ? nxString(u"<Self>") : aName.substr(dot + 1);
    return sdFolder->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  }
  return TnxSqlAbstractDatabase::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

std::int32_t TnxServerDatabase::CreateInstanceByClassID(const platform::Guid& aClassID, InxInterface* aOuter,
                                                        const platform::Guid& aInterfaceID, void** aInterface) {
  // The self class ID yields this database through QueryInterface; aOuter is not used on that
  // path, and the out pointer is cleared first so a refused interface leaves it null.
  if (aClassID == nxServerDatabaseSelfClassID) {
    if (aInterface) *aInterface = nullptr;
    return QueryInterface(aInterfaceID, aInterface);
  }
  return TnxSqlAbstractDatabase::CreateInstanceByClassID(aClassID, aOuter, aInterfaceID, aInterface);
}

TnxResult TnxServerDatabase::esoOptionGetParent(const nxString& aName, nxString& aValue) {
  if (sdFolder) {
    // The folder's effective value wins; only nxErrObjectNotFound falls through to the inherited
    // parent, and any other folder error is returned as it is.
    const TnxResult result = sdFolder->OptionGetEffective(aName, aValue);
    if (result != nxErrObjectNotFound) return result;
  }
  return TnxSqlAbstractDatabase::esoOptionGetParent(aName, aValue);
}

TnxResult TnxServerDatabase::esoOptionListParent(platform::TStringList& aList) {
  if (sdFolder) {
    // Folder entries go into the list first; an error from the folder is returned before the
    // inherited list is read.
    const TnxResult result = sdFolder->OptionListEffective(aList);
    if (result != 0) return result;
  }
  TnxOwned<platform::TStringList> inherited(platform::create<platform::TStringList>());
  const TnxResult result = TnxSqlAbstractDatabase::esoOptionListParent(*inherited);
  if (result != 0) return result;
  // Inherited entries are added only for names not already in aList, so folder values override:
  // with folder "A=1" and inherited "A=2", "B=3", the list gains A=1 and B=3.
  for (int i = 0; i < inherited->count(); ++i) {
    const nxString name = inherited->names(i);
    if (aList.indexOfName(name) < 0) aList.add(inherited->strings(i));
  }
  return 0;
}

TnxResult TnxServerDatabase::GetFreespace(std::int64_t& aFreeSpace) {
  // Cleared first, so a failed query, reported as nxErrOsUnknown, leaves 0.
  aFreeSpace = 0;
  return nxGuardedCall(*this, [&]() -> TnxResult {
    std::uint64_t bytes = 0;
    if (platform::currentFileSystem().freeSpace(platform::toUtf8(sdFolder->Path()), bytes) != 0) return nxErrOsUnknown;
    // Reported in kilobytes, rounded down: 1536 free bytes give 1.
    aFreeSpace = static_cast<std::int64_t>(bytes / 1024);
    return 0;
  });
}

TnxResult TnxServerDatabase::GetPath(nxString& aPath) {
  aPath = sdFolder->Path();
  return 0;
}

TnxResult TnxServerDatabase::GetAlias(nxString& aAlias) {
  aAlias = sdAlias;
  return 0;
}

void TnxServerDatabase::sadLockTables() { sdFolder->LockTables(); }
void TnxServerDatabase::sadUnlockTables() { sdFolder->UnlockTables(); }

// Delegates to the session, which must be a TnxServerSession, adding this database's alias to the
// table name and password.
std::vector<nxString> TnxServerDatabase::sdBuildPasswords(const nxString& aTableName, const nxString& aPassword) {
  return static_cast<TnxServerSession*>(Session())->ssBuildPasswords(sdAlias, aTableName, aPassword);
}

// Bumps this database's generation and, when asked, the folder's; the folder generation is then
// re-read so the next StructureGeneration call does not count the same change a second time.
void TnxServerDatabase::sdStructureChanged(bool aFolderToo) {
  ++sdStructureGeneration;
  if (aFolderToo) sdFolder->sfStructureGeneration.fetch_add(1, std::memory_order_acq_rel);
  sdFolderStructureGeneration = sdFolder->StructureGeneration();
}

// Any movement of the folder generation since it was last seen adds exactly one to this database's
// count: last seen 5, folder now at 7, gives one bump, not two.
std::int32_t TnxServerDatabase::StructureGeneration() {
  const std::int32_t folder = sdFolder->StructureGeneration();
  if (folder != sdFolderStructureGeneration) {
    sdFolderStructureGeneration = folder;
    ++sdStructureGeneration;
  }
  return sdStructureGeneration;
}

// ---- Database: cursor sources -----------------------------------------------------

TnxServerDatabaseCursorSourceContainer::TnxServerDatabaseCursorSourceContainer(
    TnxServerDatabase* aDatabase, const TnxIntfPtr<InxServerDatabaseCursorSource>& aSource)
    : cscLock(aDatabase->SessionLock()), cscDatabase(aDatabase), cscSource(aSource) {
  // Appends the container to the tail of the database's source list; cscLock keeps the session
  // lock that Unregister takes around removal.
  cscDatabasePrev = aDatabase->sdCursorSourceTail;
  if (aDatabase->sdCursorSourceTail)
    aDatabase->sdCursorSourceTail->cscDatabaseNext = this;
  else
    aDatabase->sdCursorSourceHead = this;
  aDatabase->sdCursorSourceTail = this;
}

TnxServerDatabaseCursorSourceContainer::~TnxServerDatabaseCursorSourceContainer() {
  try {
    Unregister();
  } catch (...) {
    // The session lock refused (another thread is inside the session): a
    // freed container must not stay linked all the same.
    cscUnlink();
  }
}

// Both the server and the general control interfaces resolve to the server control, so callers of
// either get the same object.
std::int32_t TnxServerDatabaseCursorSourceContainer::QueryInterface(const platform::Guid& aIID, void** aObj) {
  if (aIID == InxServerDatabaseCursorSourceControl::IID || aIID == InxDatabaseCursorSourceControl::IID) {
    *aObj = static_cast<InxServerDatabaseCursorSourceControl*>(this);
    AddRef();
    return nxS_OK;
  }
  return TnxInterfacedObject::QueryInterface(aIID, aObj);
}

// The lock is copied to a local first because cscUnlink clears cscLock, and the local keeps it
// alive for the Unlock. A container already unregistered has no lock and returns 0.
TnxResult TnxServerDatabaseCursorSourceContainer::Unregister() {
  TnxIntfPtr<InxSimpleLock> lock = cscLock;
  if (!lock) return 0;
  lock->Lock();
  cscUnlink();
  return lock->Unlock(0);
}

void TnxServerDatabaseCursorSourceContainer::cscUnlink() {
  // Clearing cscDatabase first makes the unlink happen once; sdCursorSourcesOpen uses the same
  // null to skip containers unlinked after its snapshot. The source and lock references are
  // released on every call.
  if (TnxServerDatabase* db = std::exchange(cscDatabase, nullptr)) {
    if (cscDatabasePrev)
      cscDatabasePrev->cscDatabaseNext = cscDatabaseNext;
    else
      db->sdCursorSourceHead = cscDatabaseNext;
    if (cscDatabaseNext)
      cscDatabaseNext->cscDatabasePrev = cscDatabasePrev;
    else
      db->sdCursorSourceTail = cscDatabasePrev;
    cscDatabasePrev = cscDatabaseNext = nullptr;
  }
  cscSource.reset();
  cscLock.reset();
}

TnxResult TnxServerDatabase::RegisterCursorSource(InxDatabaseCursorSource* aSource,
                                                  TnxIntfPtr<InxDatabaseCursorSourceControl>& aControl) {
  aControl.reset();
  return nxGuardedCall(*this, [&]() -> TnxResult {
    void* found = nullptr;
    // A source must also answer InxServerDatabaseCursorSource; a null source or one that does not
    // gets NotSupported, and aControl stays empty.
    if (!aSource || aSource->QueryInterface(InxServerDatabaseCursorSource::IID, &found) != nxS_OK || !found)
      return NotSupported(u"RegisterCursorSource");
    // The reference QueryInterface added goes to the container.
    TnxIntfPtr<InxServerDatabaseCursorSource> source(static_cast<InxServerDatabaseCursorSource*>(found), false);
    // The container links itself into this database's list in its constructor; the returned
    // control is the caller's handle for Unregister.
    auto* container = platform::create<TnxServerDatabaseCursorSourceContainer>(this, source);
    aControl = TnxIntfPtr<InxDatabaseCursorSourceControl>(static_cast<InxServerDatabaseCursorSourceControl*>(container));
    return 0;
  });
}

bool TnxServerDatabase::sdCursorSourcesOpen(TnxAbstractCursor*& aCursor, const nxString& aTableName,
                                            const nxString& aPassword, TnxOpenMode aOpenMode,
                                            TnxShareMode aShareMode, std::uint32_t aTimeout,
                                            const nxString& aIndexName, std::int32_t aIndexID) {
  aCursor = nullptr;
  // A source may unregister (itself or another) while it is asked.
  std::vector<TnxIntfPtr<InxServerDatabaseCursorSourceControl>> sources;
  for (auto* c = sdCursorSourceHead; c; c = c->cscDatabaseNext)
    sources.emplace_back(static_cast<InxServerDatabaseCursorSourceControl*>(c));
  for (const auto& control : sources) {
    auto* container = static_cast<TnxServerDatabaseCursorSourceContainer*>(control.get());
    // A container unlinked during the loop has no database any more and is skipped.
    if (container->cscDatabase != this) continue;
    TnxIntfPtr<InxServerDatabaseCursorSource> source = container->cscSource;
    TnxAbstractCursor* cursor = nullptr;
    const TnxResult result =
        source->CursorOpen(this, cursor, aTableName, aPassword, aOpenMode, aShareMode, aTimeout, aIndexName, aIndexID);
    // The first source returning 0 with a cursor wins; a source's error is not reported and the
    // next one is asked. If none answers, the result is false with a null cursor.
    if (result == 0 && cursor) {
      aCursor = cursor;
      return true;
    }
  }
  return false;
}

// Counts by walking the list, so the cost grows with the number of sources.
std::int32_t TnxServerDatabase::CursorSourceCount() const {
  std::int32_t n = 0;
  for (auto* c = sdCursorSourceHead; c; c = c->cscDatabaseNext) ++n;
  return n;
}

// Each cscUnlink removes the current head, so the loop advances until the list is empty;
// containers still held by a control stay alive with neither source nor database.
void TnxServerDatabase::sdDropCursorSources() {
  while (sdCursorSourceHead) sdCursorSourceHead->cscUnlink();
}

// ---- Database: cursors -------------------------------------------------------------

TnxResult TnxServerDatabase::sdCursorOpenChecked(TnxAbstractCursor*& aCursor, const nxString& aTableName,
                                                 const nxString& aPassword, TnxOpenMode aOpenMode,
                                                 TnxShareMode aShareMode, std::uint32_t aTimeout,
                                                 const nxString& aIndexName, std::int32_t aIndexID, bool aAllowSystem,
                                                 std::uint32_t aFilterTimeout, bool aIsCache) {
  aCursor = nullptr;
  // Both the name check and the cache rule fail before any lock or guarded call.
  TnxResult result = nxCheckTableNameWithChild(aTableName, true, aAllowSystem);
  if (result != 0) return result;
  // A cache cursor needs a cache database; an ordinary cursor on a cache database is allowed only
  // with aAllowSystem.
  if (aIsCache ? !sdIsCache : sdIsCache && !aAllowSystem)
    return EnxBaseException::nxSetMessage(nxErrFileAccess, u"Database does not support opening of cache cursors");
  TnxGuardedCall call(*this);
  try {
    result = sdCursorOpen(aCursor, aTableName, aPassword, false, aOpenMode, aShareMode, false, aTimeout, aIndexName,
                          aIndexID, false, aIsCache);
    if (result == 0 && !aIsCache) {
      // Non-cache cursors also pass through sdStripOlderFixedText; if that fails the cursor is
      // freed and aCursor is left null.
      result = sdStripOlderFixedText(aCursor, aTableName, aPassword);
      if (result != 0) TnxAbstractServerObject::Free(std::exchange(aCursor, nullptr));
    }
    // A filter timeout of 500 leaves the cursor as opened; any other value is set, and only on
    // server cursors.
    if (result == 0 && aFilterTimeout != 500)
      if (TnxServerBaseCursor* cursor = nxTryServerCursor(aCursor)) cursor->SetFilterTimeout(aFilterTimeout);
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  return call.Finish(result);
}

// The cursor open options and the trailing string list are accepted but not used.
TnxResult TnxServerDatabase::CursorOpen(TnxAbstractCursor*& aCursor, const nxString& aTableName,
                                        const nxString& aPassword, TnxOpenMode aOpenMode, TnxShareMode aShareMode,
                                        std::uint32_t aTimeout, const nxString& aIndexName, std::int32_t aIndexID,
                                        bool aAllowSystem, TnxCursorOpenOptions, std::uint32_t aFilterTimeout,
                                        const platform::TStringList*) {
  return sdCursorOpenChecked(aCursor, aTableName, aPassword, aOpenMode, aShareMode, aTimeout, aIndexName, aIndexID,
                             aAllowSystem, aFilterTimeout, false);
}

// Same path as CursorOpen but asks for a cache cursor, which only a cache database allows.
TnxResult TnxServerDatabase::CursorCacheOpen(TnxAbstractCursor*& aCursor, const nxString& aTableName,
                                             const nxString& aPassword, TnxOpenMode aOpenMode,
                                             TnxShareMode aShareMode, std::uint32_t aTimeout,
                                             const nxString& aIndexName, std::int32_t aIndexID, bool aAllowSystem,
                                             TnxCursorOpenOptions, std::uint32_t aFilterTimeout) {
  return sdCursorOpenChecked(aCursor, aTableName, aPassword, aOpenMode, aShareMode, aTimeout, aIndexName, aIndexID,
                             aAllowSystem, aFilterTimeout, true);
}

TnxSqlAbstractCursor* TnxServerDatabase::sadCreateResultSet(TnxDataDictionary* aDictionary, std::uint32_t aTimeout) {
  return TnxServerTableCursor::CreateResultSet(this, aDictionary, aTimeout);
}

TnxSqlAbstractCursor* TnxServerDatabase::sadCreateResultSetFrom(TnxOwned<TnxDataDictionary> aDictionary,
                                                                std::uint32_t aTimeout) {
  // A server dictionary is handed over with its ownership; any other kind is passed by pointer
  // while aDictionary keeps ownership.
  if (!platform::objectAs<TnxServerDataDict>(aDictionary.get()))
    return TnxServerTableCursor::CreateResultSet(this, aDictionary.get(), aTimeout, true);
  return TnxServerTableCursor::CreateResultSet(
      this, TnxOwned<TnxServerDataDict>(static_cast<TnxServerDataDict*>(aDictionary.release())), aTimeout, true);
}

namespace {

// Everything except omReadOnly counts as writable, including omWriteOnly and omNone.
bool writable(TnxOpenMode aOpenMode) { return aOpenMode != omReadOnly; }

// The share rule of a new cursor against the cursors open on aTable.
// REQUIRES: the table's cursor padlock.
bool shareConflict(TnxServerTableCursor* aHead, TnxOpenMode aOpenMode, TnxShareMode aShareMode) {
  // A table with no open cursors never conflicts, and an exclusive cursor on either side always
  // does.
  if (!aHead) return false;
  if (aHead->ShareMode() == smExclusive || aShareMode == smExclusive) return true;
  // A shared newcomer that only reads never conflicts. A writing one walks the list: the first
  // share-read cursor met conflicts, and the first shared writing cursor met settles it as no
  // conflict. Head shared read-write: allowed; head share-read read-only: refused.
  if (aShareMode == smShared) {
    if (!writable(aOpenMode)) return false;
    for (TnxServerTableCursor* cursor = aHead; cursor; cursor = cursor->TableNext()) {
      if (cursor->ShareMode() == smShareRead) return true;
      if (cursor->ShareMode() == smShared && writable(cursor->OpenMode())) return false;
    }
    return false;
  }
  // A share-read newcomer conflicts with any writing cursor, and a writing share-read newcomer
  // also with any share-read cursor; two read-only share-read cursors coexist.
  for (TnxServerTableCursor* cursor = aHead; cursor; cursor = cursor->TableNext()) {
    if (cursor->ShareMode() == smShareRead && writable(aOpenMode)) return true;
    if (writable(cursor->OpenMode())) return true;
  }
  return false;
}

}  // namespace

TnxResult TnxServerDatabase::sdCursorOpen(TnxAbstractCursor*& aCursor, const nxString& aTableName,
                                          const nxString& aPassword, bool aForServer, TnxOpenMode aOpenMode,
                                          TnxShareMode aShareMode, bool aIgnoreExcl, std::uint32_t aTimeout,
                                          const nxString& aIndexName, std::int32_t aIndexID, bool aInternal,
                                          bool aIsCache, TnxServerBaseTable* aKnownTable) {
  aCursor = nullptr;
  // A write-only request passes every later check exactly as read-write.
  if (aOpenMode == omWriteOnly) aOpenMode = omReadWrite;
  // A read-only database refuses any writing open before any lock is taken.
  if (sdOpenMode == omReadOnly && aOpenMode != omReadOnly) return nxErrDatabaseReadOnly;
  TnxResult result = 0;
  TnxServerTableCursor* cursor = nullptr;
  try {
    // The folder's tables lock and then the mappings lock are taken; Unlock releases them in
    // reverse order on every exit from the block, including the early return of a sourced cursor.
    sdFolder->LockTables();
    struct Unlock {
      TnxServerDatabase* db;
      ~Unlock() {
        db->sdTables->UnlockMappings();
        db->sdFolder->UnlockTables();
      }
    };
    sdTables->LockMappings();
    Unlock unlock{this};
    TnxServerBaseTable* table = aKnownTable;
    bool readOnly = false;
    // A table handed in by the caller skips lookup; its root's open mode alone decides the
    // read-only downgrade.
    if (table)
      readOnly = table->Root()->OpenMode() == omReadOnly;
    else
      result = sdGetTable(table, aTableName, aPassword, aForServer, readOnly, aInternal, aIsCache);
    // A table usable only for reading turns the request into a read-only open instead of failing
    // it.
    if (readOnly) aOpenMode = omReadOnly;
    // When lookup fails, registered cursor sources get a chance at the same name; if one opens a
    // cursor the lookup error is dropped, otherwise it stays the result.
    if (result != 0) {
      TnxAbstractCursor* sourced = nullptr;
      if (sdCursorSourcesOpen(sourced, aTableName, aPassword, aOpenMode, aShareMode, aTimeout, aIndexName, aIndexID)) {
        aCursor = sourced;
        return 0;
      }
    }
    if (result == 0 && table) {
      TnxServerRootTable* root = table->Root();
      // The rule is checked under the table's cursor padlock, which is released before the retry.
      const auto conflict = [&] {
        TnxPadlockGuard guard(*table->CursorsPadlock());
        return !aIgnoreExcl && shareConflict(table->CursorsHead(), aOpenMode, aShareMode);
      };
      if (conflict()) {
        // One attempt to have idle cursors closed, then the rule again.
        root->sbtLockIsInactive.fetch_add(1);
        // The counter is raised around the call and lowered right after, as TnxUsageGuard does.
        root->srtIsInactive(true, true, 1);
        root->sbtLockIsInactive.fetch_sub(1);
        if (conflict()) result = nxErrNoExclusiveAccess;
      }
      // A root opened read-only refuses a writing cursor even when the share rule passed.
      if (result == 0 && root->OpenMode() == omReadOnly && aOpenMode != omReadOnly) result = nxErrTableReadOnly;
      if (result == 0) {
        // Cursors get the blob cache only when a session exists and reports a client version of at
        // least 20000.
        const bool blobCache = Session() && Session()->ClientVersion() >= 20000;
        cursor = platform::create<TnxServerTableCursor>(this, table, aTimeout, aOpenMode, aShareMode, aIndexName,
                                                        aIndexID, blobCache, aInternal);
      }
    }
    // A cursor that ends up both write-only and read-only is freed below with
    // nxErrInsufficientRights.
    if (result == 0 && cursor && cursor->IsWriteOnly() && cursor->IsReadOnly()) result = nxErrInsufficientRights;
  } catch (const std::exception&) {
    result = asoConvertException(std::current_exception());
  }
  // On any failure a cursor created here is freed and aCursor stays null; an error while freeing
  // leaves the original result in place.
  if (result != 0) {
    if (cursor) {
      try {
        TnxAbstractServerObject::Free(cursor);
      } catch (...) {
        // A cursor that fails to go leaves the failure as it was.
      }
    }
    return result;
  }
  // A lookup that succeeded without yielding a table ends as nxErrGeneral.
  if (!cursor) return nxErrGeneral;
  aCursor = cursor;
  return 0;
}

// ---- Database: table lookup --------------------------------------------------------

TnxResult TnxServerDatabase::sdGetTable(TnxServerBaseTable*& aTable, const nxString& aTableName,
                                        const nxString& aPassword, bool aForServer, bool& aIsReadOnly,
                                        bool aInternal, bool aIsCache) {
  aIsReadOnly = false;
  aTable = nullptr;
  // The passwords are built once and used both for the check on an open root and for opening a new
  // one.
  const TnxUnicodeStrings passwords = sdBuildPasswords(aTableName, aPassword);
  // The name splits at its first colon into root and child path: "orders:items" gives root
  // "orders" and child "items"; "orders" gives an empty child path.
  const std::size_t colon = aTableName.find(u':');
  const nxString rootName = aTableName.substr(0, colon);
  const nxString childPath = colon == nxString::npos ? nxString() : aTableName.substr(colon + 1);
  TnxServerFolder& folder = *sdFolder;
  TnxResult result = 0;
  {
    // The folder's tables padlock and the mappings lock are held for the whole lookup and open;
    // Unmap releases the mappings on every return.
    TnxPadlockGuard tables(*folder.sfTablesPadlock);
    platform::TStringList& map = sdTables->LockMappings();
    struct Unmap {
      InxTableMapper* m;
      ~Unmap() { m->UnlockMappings(); }
    } unmap{sdTables.get()};

    TnxServerRootTable* root = nullptr;
    bool heldElsewhere = false;
    int index = 0;
    // The database's own map is consulted first, then the tables the folder already has open.
    if (map.find(rootName, index)) root = static_cast<TnxServerRootTable*>(map.objects(index));
    if (!root) root = folder.sfFindTable(rootName);
    TnxUsageGuard usage(root);
    if (root) {
      // nxErrTableReadOnly means the passwords allow reading only, so the open continues as
      // read-only; any other error ends the lookup.
      result = root->srtCheckPasswords(passwords);
      if (result == nxErrTableReadOnly) {
        result = 0;
        aIsReadOnly = true;
      }
      if (result != 0) return result;
    } else {
      // In an in-memory folder a table not already open counts as missing, as does any non-zero
      // answer from sfTableExists.
      const bool missing = folder.InMemOnly() || folder.sfTableExists(rootName) != 0;
      if (missing) {
        result = nxErrNoSuchTable;
      } else {
        const bool readOnlyFolder = folder.ReadOnly();
        // Each attempt creates a fresh root and, on failure, records whether another process holds
        // the files before freeing it, so heldElsewhere always describes the last attempt.
        auto openAs = [&](TnxOpenMode aMode, TnxShareMode aShare) -> TnxResult {
          heldElsewhere = false;
          root = platform::create<TnxServerRootTable>(&folder, rootName, aMode, aShare, tsPersistent);
          TnxResult opened;
          try {
            bool fileReadOnly = false;
            opened = root->srtOpenFiles(nullptr, passwords, aForServer, TnxFileAttributes{}, fileReadOnly);
          } catch (...) {
            opened = asoConvertException(std::current_exception());
          }
          if (opened != 0) {
            heldElsewhere = root->HeldElsewhere();
            platform::TObject::free(std::exchange(root, nullptr));
          }
          return opened;
        };
        // A read-only folder opens the table read-only and share-read. Otherwise read-write
        // exclusive is tried first, and only nxErrNoSuchTable from it leads to a second, read-only
        // share-read attempt.
        if (readOnlyFolder) {
          result = openAs(omReadOnly, smShareRead);
        } else {
          result = openAs(omReadWrite, smExclusive);
          if (result == nxErrNoSuchTable) result = openAs(omReadOnly, smShareRead);
        }
      }
      // The file is there but another process has it: not a missing table.
      if (!missing && result == nxErrNoSuchTable && heldElsewhere)
        return EnxBaseException::nxSetMessage(nxErrFileAccess, nxGetOrgPlaceholder() + u" Table \"" + rootName +
                                                                   u"\" is in use by another process" +
                                                  nxEncodeCustomInfo(u"OSError", nxIntToStr(platform::shareConflictError())));
      // A table whose files exist but could not be opened keeps the open's
      // own text (which file, and why): "not found" would be untrue.
      if (missing)
        return EnxBaseException::nxSetMessage(nxErrNoSuchTable, nxGetOrgPlaceholder() + u" Root table \"" + rootName +
                                                         u"\" not found");
      // Any other open error is returned unchanged.
      if (result != 0) return result;
      // Verification is skipped for internal opens. A read error frees the new root and rethrows;
      // an empty stored name passes; a name differing beyond ASCII case frees the root and fails.
      if (!aInternal && ServerEngine()->Options().contains(seoVerifyTableNames)) {
        nxString stored;
        try {
          stored = storedTableName(*root);
        } catch (...) {
          platform::TObject::free(root);
          throw;
        }
        if (!stored.empty() && !platform::sameTextAscii(stored, rootName)) {
          platform::TObject::free(root);
          return EnxBaseException::nxSetMessage(
              nxErrInvalidTableName, u"Table file name (\"" + rootName + u"\") does not match actual table name (\"" + stored +
                         u"\")");
        }
      }
    }
    // A root opened read-only makes the result read-only even when the passwords allowed writing.
    if (root->OpenMode() == omReadOnly) aIsReadOnly = true;
    TnxServerBaseTable* table = nullptr;
    result = root->GetChild(childPath, table);
    if (result != 0) return result;
    aTable = table;
  }
  // The cache-mode check runs after both locks are released; a mismatch clears aTable and fails.
  if (aTable && aTable->IsCache() != aIsCache) {
    aTable = nullptr;
    return EnxBaseException::nxSetMessage(nxErrFileAccess, u"Table has conflicting cache mode");
  }
  return 0;
}

// ---- Database: changed tables ------------------------------------------------------

TnxResult TnxServerDatabase::GetChangedTables(platform::TStringList& aTables) {
  return nxGuardedCall(*this, [&] { return sdGetChangedTables(aTables); });
}

TnxResult TnxServerDatabase::sdGetChangedTables(platform::TStringList& aTables) {
  try {
    // The list's address is passed to the extenders before the scan (true) and after it (false).
    const platform::FormatArg args[] = {static_cast<const void*>(&aTables)};
    TnxResult result = NotifyExtenders(eaGetChangedTables, true, args);
    if (result != 0) return result;
    // Inside a transaction the next baseline is one below the transaction's LSN; otherwise it is
    // the buffer manager's current LSN, or 0 without one.
    TnxLSN checkLSN = 0;
    auto* context = dynamic_cast<TnxServerTransContext*>(TransContext());
    TnxServerTransaction* trans = context ? context->Transaction() : nullptr;
    if (trans)
      checkLSN = trans->btLSN - 1;
    else if (ServerEngine()->BufferManager())
      checkLSN = ServerEngine()->BufferManager()->CurrentLSN();
    {
      // Each table is checked once even when several cursors have it open; it is reported when its
      // current LSN, as seen by trans, is above the previous baseline: baseline 100 with table LSN
      // 120 reports it, LSN 100 does not.
      TnxPadlockGuard guard(adCursorsPadlock);
      std::vector<nxString> seen;
      for (TnxAbstractCursor* c = adCursorsHead; c; c = c->DatabaseNext()) {
        auto* cursor = dynamic_cast<TnxServerTableCursor*>(c);
        if (!cursor || !cursor->Table()) continue;
        nxString name = cursor->Table()->FullName();
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        if (cursor->Table()->sbtCurrentLSN(trans) > sdLastCheckLSN) aTables.add(std::move(name));
      }
    }
    result = NotifyExtenders(eaGetChangedTables, false, args);
    if (result != 0) return result;
    // The baseline moves only after every step succeeded, so a failed call reports the same
    // changes again next time.
    sdLastCheckLSN = checkLSN;
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// ---- Database: statements ----------------------------------------------------------

TnxResult TnxServerDatabase::StatementAlloc(TnxAbstractStatement*& aStatement, std::uint32_t aTimeout) {
  aStatement = nullptr;
  return nxGuardedCall(*this, [&] { return sdStatementAlloc(aStatement, aTimeout); });
}

// Without an SQL engine nothing is allocated. A statement the engine created before failing or
// throwing is freed, so aStatement is null on any error.
TnxResult TnxServerDatabase::sdStatementAlloc(TnxAbstractStatement*& aStatement, std::uint32_t aTimeout) {
  aStatement = nullptr;
  TnxBaseSqlEngine* sql = ServerEngine()->SqlEngine();
  if (!sql) return EnxBaseException::nxSetMessage(nxErrNotSupported, u"An SQL Engine is required");
  TnxResult result;
  try {
    result = sql->StatementAlloc(this, aStatement, aTimeout);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  if (result != 0 && aStatement) platform::TObject::free(std::exchange(aStatement, nullptr));
  return result;
}

TnxResult TnxServerDatabase::StatementExecDirect(std::uint32_t aTimeout, TnxStatementType aStatementType,
                                                 const nxString& aQueryText, TStream* aPrepareStream,
                                                 TnxSqlParamList& aParams, TStream* aSetParamsStream,
                                                 TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode,
                                                 TStream* aExecStream, TStream* aGetParamsStream,
                                                 TnxStatementExecDirectPhase& aPhase) {
  // aPhase starts at sedAlloc, so a failure before any step ran is reported as allocation.
  aCursor = nullptr;
  aPhase = sedAlloc;
  // The deadline is the call's own, not the database's.
  nxSetTimeout(aTimeout, false);
  TnxGuardedCall call(*this, TnxGuardedCall::LockOnly{});
  TnxResult result;
  try {
    result = sdStatementExecDirect(aTimeout, aStatementType, aQueryText, aPrepareStream, aParams, aSetParamsStream,
                                   aCursor, aOpenMode, aExecStream, aGetParamsStream, aPhase);
  } catch (...) {
    // Without an exec stream the exception reaches the caller; with one it becomes a result code.
    if (!aExecStream) throw;
    result = asoConvertException(std::current_exception());
  }
  return call.Finish(result);
}

TnxResult TnxServerDatabase::sdStatementExecDirect(std::uint32_t aTimeout, TnxStatementType aStatementType,
                                                   const nxString& aQueryText, TStream* aPrepareStream,
                                                   TnxSqlParamList& aParams, TStream* aSetParamsStream,
                                                   TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode,
                                                   TStream* aExecStream, TStream* aGetParamsStream,
                                                   TnxStatementExecDirectPhase& aPhase) {
  // Runs allocate, prepare, set params, exec and get params in order; aPhase names the step in
  // progress, so after a failure it tells which step failed, e.g. sedPrepare when ssPrepare fails.
  // sedFree marks full success.
  aCursor = nullptr;
  aPhase = sedAlloc;
  nxEnterTimeoutNesting();
  TnxAbstractStatement* statement = nullptr;
  // Cleanup always frees the statement, frees aCursor unless every step succeeded, and leaves the
  // timeout nesting entered above; errors while freeing are swallowed.
  struct Cleanup {
    TnxAbstractStatement*& statement;
    TnxAbstractCursor*& cursor;
    bool ok = false;
    ~Cleanup() {
      if (statement) {
        try {
          platform::TObject::free(std::exchange(statement, nullptr));
        } catch (...) {
          // Freeing must not hide the statement's own result.
        }
      }
      if (!ok && cursor) {
        try {
          platform::TObject::free(std::exchange(cursor, nullptr));
        } catch (...) {
          // As above: the statement's own result is the one to report.
        }
      }
      nxLeaveTimeoutNesting();
    }
  } cleanup{statement, aCursor};

  TnxResult result = sdStatementAlloc(statement, aTimeout);
  if (result != 0) return result;
  statement->SetExecDirect(true);
  auto* server = dynamic_cast<TnxServerStatement*>(statement);
  // A statement that is not a server statement is still freed by cleanup.
  if (!server) return NotSupported(u"StatementExecDirect");
  aPhase = sedPrepare;
  result = server->ssPrepare(aStatementType, aQueryText, aPrepareStream);
  if (result != 0) return result;
  aPhase = sedSetParams;
  result = server->ssSetParams(aParams, aSetParamsStream);
  if (result != 0) return result;
  aPhase = sedExec;
  result = server->ssCountedExec(aCursor, aOpenMode, aExecStream);
  if (result != 0) return result;
  aPhase = sedGetParams;
  // Output parameters are read back only when a stream for them is given; sedGetParams is set
  // either way.
  if (aGetParamsStream) {
    result = server->ssGetParams(aParams, aGetParamsStream);
    if (result != 0) return result;
  }
  aPhase = sedFree;
  cleanup.ok = true;
  return 0;
}

// ---- Statement ---------------------------------------------------------------------

TnxServerStatement::TnxServerStatement(TnxSqlAbstractDatabase* aDatabase, std::uint32_t aTimeout)
    : TnxAbstractStatement(aDatabase, aTimeout) {}

// Prepare, SetParams and GetParams each run their ss step inside nxGuardedCall.
TnxResult TnxServerStatement::Prepare(TnxStatementType aStatementType, const nxString& aQueryText, TStream* aStream) {
  return nxGuardedCall(*this, [&] { return ssPrepare(aStatementType, aQueryText, aStream); });
}

TnxResult TnxServerStatement::Exec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) {
  return nxGuardedCall(*this, [&] {
    // A run through Exec is marked as not exec-direct before it starts.
    asExecDirect = false;
    return ssCountedExec(aCursor, aOpenMode, aStream);
  });
}

// Session statistics count every run. With a server database and engine, seExecutingStatements is
// raised for the run's duration and seExecutedStatements after it, even for a failed result; an
// exception from ssExec skips the executed count.
TnxResult TnxServerStatement::ssCountedExec(TnxAbstractCursor*& aCursor, TnxOpenMode aOpenMode, TStream* aStream) {
  TnxSessionStats::Count(sscStatements, 1);
  auto* database = platform::objectAs<TnxServerDatabase>(asDatabase);
  TnxServerEngine* engine = database ? database->ServerEngine() : nullptr;
  if (!engine) return ssExec(aCursor, aOpenMode, aStream);
  engine->seExecutingStatements.fetch_add(1, std::memory_order_acq_rel);
  struct Executing {
    TnxServerEngine* e;
    ~Executing() { e->seExecutingStatements.fetch_sub(1, std::memory_order_acq_rel); }
  };
  TnxResult result;
  {
    Executing executing{engine};
    result = ssExec(aCursor, aOpenMode, aStream);
  }
  engine->seExecutedStatements.fetch_add(1, std::memory_order_acq_rel);
  return result;
}

TnxResult TnxServerStatement::SetParams(TnxSqlParamList& aParams, TStream* aStream) {
  return nxGuardedCall(*this, [&] { return ssSetParams(aParams, aStream); });
}

TnxResult TnxServerStatement::GetParams(TnxSqlParamList& aParams, TStream* aStream) {
  return nxGuardedCall(*this, [&] { return ssGetParams(aParams, aStream); });
}
