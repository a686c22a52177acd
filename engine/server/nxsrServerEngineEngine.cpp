/*
 * Implements the server engine: it owns its configuration, sizes and creates the buffer manager on
 * activation, and keeps the folder list that table access goes through. Configuration arrives
 * through setters that all demand an inactive engine, by way of LoadConfig, LoadSettingsFromStream
 * or direct calls. The state callbacks order the lifetime: scInitializing builds the buffer
 * manager, scStarting launches a cleanup timer thread, and scStopping stops that thread before
 * sessions, task threads and folders are torn down. The timer tick and the explicit close calls
 * free idle folders and tables from shared inactive lists, always taking the inactive-list padlock
 * before the folder padlock and only try-locking below it.
 */
#include "nxsrServerEngineInt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "nxllConvertException.h"
#include "nxllException.h"
#include "nxllUtils.h"
#include "nxsdDataDictionaryItems.h"
#include "nxseJournalEngine.h"
#include "nxsrFileHandling.h"
#include "nxsrFileImplWin32.h"
#include "nxsrTimeoutHandling.h"
#include "plFileSystem.h"
#include "plGuid.h"
#include "plMemoryStatus.h"
#include "plOs.h"
#include "plDateTime.h"
#include "plString.h"

NX_IMPLEMENT_EXCEPTION(EnxServerEngineException, EnxBaseException)
PL_CLASS_INFO_IMPL(TnxServerEngine, TnxBaseServerEngine, "TnxServerEngine", nullptr)

using namespace nxsr_server_engine_int;

namespace {

// Indexed by TnxServerEngineOption value, so the entries must stay in enumeration order;
// optionOfName returns the index as the option and nxServerEngineOptionName reads it back.
constexpr std::array<const char16_t*, nxServerEngineOptionCount> kOptionNames = {
    u"seoReadOnly",      u"seoForceFailSafe",        u"seoCloseInactiveFolders",
    u"seoCloseInactiveTables", u"seoInMemOnly",      u"seoIsSecure",
    u"seoVerifyTableNames", u"seoCloseAllWhenInactive", u"seoKeepSessionStats"};

// The option of that enumeration name (any letter case), -1 when none.
int optionOfName(const nxString& aName) {
  // A linear scan of the nine names; the first case-insensitive ASCII match wins.
  for (int i = 0; i < nxServerEngineOptionCount; ++i)
    if (platform::sameTextAscii(aName, kOptionNames[static_cast<std::size_t>(i)])) return i;
  return -1;
}

nxString journalClassName() {
  // Empty text when no default journal class is registered, which SaveConfig and
  // SaveSettingsToStream then store as is.
  const platform::ClassInfo* cls = nxGetDefaultJournalEngineClass();
  return cls ? platform::fromUtf8(std::string(cls->name)) : nxString();
}

// The journal class registered as aName becomes the default when it is one;
// anything else changes nothing.
void applyJournalClass(const platform::ClassInfo* aClass) {
  // A null class or one outside the journal engine hierarchy is ignored, so an unknown configured
  // name keeps the current default.
  if (aClass && aClass->inheritsFrom(TnxBaseJournalEngine::staticClassInfo())) nxSetDefaultJournalEngineClass(aClass);
}

TnxBaseSetting* addSetting(TnxBaseSettings& aSettings, const nxString& aName, TnxSettingType aType,
                           const platform::Variant& aDefault) {
  // The name serves as both the setting name and the property name, and the setting is returned so
  // callers can add limits or value lists.
  TnxBaseSetting* setting = aSettings.AddSetting(platform::create<TnxBaseSetting>());
  setting->SetName(aName);
  setting->SetPropertyName(aName);
  setting->SetSettingType(aType);
  setting->SetDefaultValue(aDefault);
  return setting;
}

}  // namespace

nxString nxServerEngineOptionName(TnxServerEngineOption aOption) {
  const auto i = static_cast<std::size_t>(aOption);
  // Any value past the table, including a cast from out-of-range input, yields empty text rather
  // than an out-of-bounds read.
  return i < kOptionNames.size() ? nxString(kOptionNames[i]) : nxString();
}

// ---- Life --------------------------------------------------------------------------

TnxServerEngine::TnxServerEngine(TnxComponent* aOwner) : TnxBaseServerEngine(aOwner) {
  try {
    // An OS failure to create a GUID leaves the GUID value-initialized instead of failing
    // construction.
    seServerGuid = platform::newGuid();
  } catch (const platform::OsError&) {
    seServerGuid = {};
  }
  seTableExtension = u"nx1";
  seFoldersPadlock.reset(platform::create<TnxPadlock>());
  // Folder keys are exact: directories that differ in case are different.
  seFolders.reset(platform::create<platform::TStringList>(platform::Duplicates::error, true));
  // Kept sorted for the find lookup in FindFolder; a duplicate path is an error rather than a
  // second entry.
  seFolders->setSorted(true);
  seInactiveTablesPadlock.reset(platform::create<TnxPadlock>());
  seInactiveFoldersPadlock.reset(platform::create<TnxPadlock>());
  seTaskThreadsPadlock.reset(platform::create<TnxPadlock>());
}

void TnxServerEngine::afterConstruction() {
  TnxBaseServerEngine::afterConstruction();
  // After construction, so that a subclass's handler is the one made.
  SetAliasHandler(seCreateAliasHandler());
}

void TnxServerEngine::beforeDestruction() {
  // Inactive and unlinked from every dependent first.
  TnxBaseServerEngine::beforeDestruction();
  // std::exchange clears the field before unlinking, so a destroy notification arriving meanwhile
  // no longer sees the handler as linked.
  if (TnxBaseAliasHandler* handler = std::exchange(seAliasHandler, nullptr)) {
    UnlinkDependent(handler);
    // Only a handler without an owner is freed here; seCreateAliasHandler makes such an ownerless
    // handler, while an owned one is left to its owner.
    if (!handler->Owner()) platform::TObject::free(handler);
  }
  // The SQL engine is only unlinked, never freed by this engine.
  if (TnxBaseSqlEngine* sql = std::exchange(seSqlEngine, nullptr)) UnlinkDependent(sql);
}

TnxServerEngine::~TnxServerEngine() {
  // The threads first (freeing one joins it), the padlocks after the lists.
  seCleanupThread.reset();
  seFreeTaskThreads(true);
  seTaskThreadsPadlock.reset();
  seFolders.reset();
  seFoldersPadlock.reset();
  seBufferManager.reset();
  seInactiveTablesPadlock.reset();
  seInactiveFoldersPadlock.reset();
}

TnxBaseAliasHandler* TnxServerEngine::seCreateAliasHandler() {
  // Created without an owner, which makes beforeDestruction responsible for freeing it.
  return platform::create<TnxSimpleAliasHandler>(nullptr);
}

// ---- Settings ----------------------------------------------------------------------

void TnxServerEngine::SetName(const platform::UnicodeString& aName) {
  TnxBaseServerEngine::SetName(aName);
  // The handler's name follows the engine's: "Engine1" gives "Engine1_AliasHandler", and an empty
  // engine name clears it.
  if (seAliasHandler) seAliasHandler->SetName(Name().empty() ? nxString() : Name() + u"_AliasHandler");
}

void TnxServerEngine::SetMaxRAM(std::int32_t aValue) {
  // Like the other setters here, it refuses changes while the engine is active, since the value
  // only takes effect at the next activation.
  CheckInactive();
  if (aValue != seMaxRAM) seMaxRAM = aValue;
}

void TnxServerEngine::SetTempStorePath(const nxString& aValue) {
  CheckInactive();
  if (aValue != seTempStorePath) seTempStorePath = aValue;
}

void TnxServerEngine::SetTempStoreSize(std::int32_t aValue) {
  CheckInactive();
  if (aValue != seTempStoreSize) seTempStoreSize = aValue;
}

void TnxServerEngine::SetServerName(const nxString& aValue) {
  CheckInactive();
  seServerName = aValue;
}

void TnxServerEngine::SetOptions(TnxServerEngineOptions aValue) {
  CheckInactive();
  seOptions = aValue;
}

TnxStateComponent* TnxServerEngine::GetSqlEngine() { return seSqlEngine; }

std::int64_t TnxServerEngine::GetAvailableRAM() { return seBufferManager ? seBufferManager->AvailableRAM() : 0; }

std::int64_t TnxServerEngine::GetMemoryBudget() {
  // MaxRAM is in MiB; shifting by 20 converts to bytes in 64 bits, so 4096 becomes 4294967296,
  // which would overflow 32 bits.
  return seBufferManager ? std::int64_t{seBufferManager->MaxRAM()} << 20 : 0;
}

void TnxServerEngine::SetTableExtension(const nxString& aValue) {
  CheckInactive();
  // An unchanged value returns before validation, so re-setting the current extension never fails.
  if (aValue == seTableExtension) return;
  // CheckError raises when the extension is not a valid identifier, leaving the old value in
  // place.
  CheckError(nxValidateIdentifier(aValue, nxErrInvalidFileExt, false, true));
  seTableExtension = aValue;
}

void TnxServerEngine::SetAliasHandler(TnxBaseAliasHandler* aValue) {
  CheckInactive();
  if (aValue == seAliasHandler) return;
  // The old handler is unlinked but not freed; ownership stays with whoever created it.
  if (seAliasHandler) UnlinkDependent(seAliasHandler);
  seAliasHandler = aValue;
  if (seAliasHandler) {
    LinkDependent(seAliasHandler);
    // Each handler attached here is shown under the display name "Aliases".
    seAliasHandler->SetDisplayName(u"Aliases");
  }
}

void TnxServerEngine::SetSqlEngine(TnxBaseSqlEngine* aValue) {
  CheckInactive();
  if (aValue == seSqlEngine) return;
  if (seSqlEngine) UnlinkDependent(seSqlEngine);
  seSqlEngine = aValue;
  if (seSqlEngine) LinkDependent(seSqlEngine);
}

void TnxServerEngine::ProcessNotification(TnxComponent* aSender, TnxNotifyOp aOp, void* aParam) {
  TnxBaseServerEngine::ProcessNotification(aSender, aOp, aParam);
  // Only destroy notifications from a non-null sender matter here; everything else is left to the
  // base class.
  if (aOp != nxnDestroying || !aSender) return;
  if (aSender == seAliasHandler || aSender == seSqlEngine) {
    // The engine cannot run without the component being destroyed, so it deactivates first and
    // then forgets the pointer, without unlinking from a dying object.
    SetActive(false);
    if (aSender == seAliasHandler)
      seAliasHandler = nullptr;
    else
      seSqlEngine = nullptr;
  }
}

bool TnxServerEngine::DependsOn(TnxStateComponent* aComponent) const {
  // The SQL engine counts as a dependency here; the alias handler is left to the base class's
  // answer.
  if (aComponent && aComponent == seSqlEngine) return true;
  return TnxBaseServerEngine::DependsOn(aComponent);
}

// ---- States ------------------------------------------------------------------------

TnxServerEngineSizing TnxServerEngine::seComputeSizing() const {
  TnxServerEngineSizing sizing;
  sizing.TempFolder = trimControls(seTempStorePath);
  // A blank or control-only path falls back to the system temporary folder.
  if (sizing.TempFolder.empty()) sizing.TempFolder = nxTempFolder();

  // Any value below 1 means automatic sizing from physical memory.
  if (seMaxRAM >= 1) {
    sizing.MaxRAM = seMaxRAM;
  } else {
    platform::MemoryFigures figures;
    // When the figures cannot be read, default-constructed figures are used instead.
    if (!platform::systemMemoryFigures(figures)) figures = {};
    const auto total = static_cast<std::int64_t>(static_cast<std::int32_t>(figures.totalPhysical / 1048576));
    // Keeps back at least 2048 MiB or a fifth of memory, yet never uses less than half: 16384 MiB
    // total gives max(8192, 16384 - 3276) = 13108; 4096 MiB gives max(2048, 4096 - 2048) = 2048.
    const std::int64_t budget = std::max(total / 2, total - std::max<std::int64_t>(2048, (2 * total) / 10));
    sizing.MaxRAM = static_cast<std::int32_t>(budget);
  }

  // A negative size means automatic; 0 and above are taken as given.
  if (seTempStoreSize >= 0) {
    sizing.TempStoreSize = seTempStoreSize;
  } else {
    std::uint64_t available = 0;
    // The size is derived only when the free-space query returns 0; otherwise TempStoreSize keeps
    // the sizing default.
    if (platform::currentFileSystem().freeSpace(platform::toUtf8(sizing.TempFolder), available) == 0) {
      // In MiB: ten times the RAM budget, but at most a third of free space; MaxRAM 13108 with 300
      // GiB free gives min(131080, 102400) = 102400.
      std::int64_t size = std::min<std::int64_t>(std::int64_t{10} * sizing.MaxRAM,
                                                 static_cast<std::int64_t>(available / 3145728));
      // 0 is a volume without a file size limit.
      const std::int64_t maxFile = nxCalcMaxFileSize(sizing.TempFolder);
      // A file size limit further caps the store at a third of the largest file, again in MiB.
      if (maxFile > 0) size = std::min(size, maxFile / 3145728);
      sizing.TempStoreSize = static_cast<std::int32_t>(size);
    }
  }
  return sizing;
}

TnxBufferManager* TnxServerEngine::seCreateUnusedManager() const {
  // Made as activation makes it: its statistics rows differ with the
  // temporary storage (none for a size of 0).
  const TnxServerEngineSizing sizing = seComputeSizing();
  // The result is handed to the caller as a raw pointer, which GetStatsCaptions and GetStatsValues
  // wrap in TnxOwned to free it.
  TnxOwned<TnxBufferManager> unused(platform::create<TnxBufferManager>(sizing.TempFolder, false));
  try {
    unused->SetTempStoreSize(sizing.TempStoreSize);
  } catch (const EnxBaseException&) {
    // Activation would fail the same way; these are the rows of a cache
    // without storage.
  }
  return unused.release();
}

void TnxServerEngine::scInitializing() {
  const TnxServerEngineSizing sizing = seComputeSizing();
  // The manager is rebuilt at every activation, so changed settings and free space are measured
  // again.
  seBufferManager.reset(platform::create<TnxBufferManager>(sizing.TempFolder, false));
  seBufferManager->SetMaxRAM(sizing.MaxRAM);
  seBufferManager->SetTempStoreSize(sizing.TempStoreSize);
  // The base initialization runs after the buffer manager exists.
  TnxBaseServerEngine::scInitializing();
}

void TnxServerEngine::scDeactivating() {
  TnxBaseServerEngine::scDeactivating();
  // The manager lives only while active; statistics then fall back to seCreateUnusedManager.
  seBufferManager.reset();
  seExecutedStatements.store(0, std::memory_order_release);
}

void TnxServerEngine::scStarting() {
  TnxBaseServerEngine::scStarting();
  // Ticks at an interval of 1000 at highest priority and calls seCleanupTimerTick on the engine.
  seCleanupThread.reset(platform::create<TnxSimpleTimerThread>(
      1000, platform::ThreadPriority::highest,
      TnxThreadNotifyEvent::Of<&TnxServerEngine::seCleanupTimerTick>(this)));
}

void TnxServerEngine::scStopping() {
  // Freeing the thread wakes it and waits for its end.
  seCleanupThread.reset();
  // Warns the SQL engine before the sessions it may be serving are freed by the base stop.
  if (seSqlEngine) seSqlEngine->PrepareShutdown();
  // Freeing the sessions freed their tasks, each waiting for its thread.
  TnxBaseServerEngine::scStopping();
  // Waits for every remaining task thread, unlike the timer tick, which passes false.
  seFreeTaskThreads(true);
  {
    TnxPadlockGuard guard(*seFoldersPadlock);
    // Frees from the end so that a folder removing itself does not shift the entries still to be
    // visited.
    while (seFolders->count() > 0) {
      const int last = seFolders->count() - 1;
      // A folder leaves the list itself when it is freed.
      platform::TObject::free(seFolders->objects(last));
      // Removes the entry only if the folder did not already take it out, so no entry is left
      // dangling or deleted twice.
      if (seFolders->count() > last) seFolders->deleteAt(last);
    }
  }
  // Reset on stop as well as on deactivation, so the counter restarts with each run.
  seExecutedStatements.store(0, std::memory_order_release);
}

// Folders idle longer than 2/3 day, or beyond the count limit, are freed
// from the oldest on. The tick only try-locks seFoldersPadlock: when a
// request holds it the tick ends and the next one tries again.
void TnxServerEngine::seCleanupTimerTick(platform::TObject*) {
  // Joins finished task threads without waiting for running ones.
  seFreeTaskThreads(false);
  constexpr std::int32_t kMaxInactiveFolders = 16;
  constexpr std::int64_t kFolderIdleMs = std::int64_t{16} * 3600 * 1000;
  // Whole milliseconds: an idle time of exactly 16 hours is not "longer".
  const auto idleLonger = [&](const TnxServerFolder* aFolder) {
    // now() is in days; times 86400000 gives milliseconds, rounded before comparing.
    return std::llround((platform::now() - aFolder->sfInactiveSince) * 86400000.0) > kFolderIdleMs;
  };
  // more starts true whenever any folder is inactive, so the head is examined at least once even
  // under the limit.
  bool more = seInactiveFoldersCount.load(std::memory_order_acquire) > 0;
  while (more || seInactiveFoldersCount.load(std::memory_order_acquire) > kMaxInactiveFolders) {
    // The inactive-list padlock is taken blocking and the folder padlock only tried, in the same
    // order every cleanup uses, and both are released at the end of each pass so requests can get
    // in between folders.
    TnxPadlockGuard inactive(*seInactiveFoldersPadlock);
    if (!seFoldersPadlock->TryLock()) return;
    TnxPadlockGuard folders(*seFoldersPadlock, std::adopt_lock);
    // Counts are re-read under the locks, since other threads may have changed them since the loop
    // condition.
    if (more) more = seInactiveFoldersCount.load(std::memory_order_acquire) > 0;
    const bool over = seInactiveFoldersCount.load(std::memory_order_acquire) > kMaxInactiveFolders;
    if (!more && !over) break;
    TnxServerFolder* oldest = seInactiveFoldersHead;
    if (!oldest) break;
    // A head that is too old, or any head while the count exceeds 16, is dealt with; a young head
    // under the limit is left.
    if (over || idleLonger(oldest)) {
      // A folder still truly inactive is freed; one that is in use again is only taken off the
      // inactive list.
      if (oldest->sfIsInactive(false, false)) {
        platform::TObject::free(oldest);
      } else {
        oldest->sfRemoveFromInactiveFolders();
      }
    }
    // The head is left alone while it is young enough.
    more = seInactiveFoldersHead && idleLonger(seInactiveFoldersHead);
  }
  // Tables are handled after folders, on the same tick.
  seCloseIdleTables();
}

// Tables idle longer than 5/6 day, or beyond the count limit, are freed
// from the oldest on; only try-locks below the inactive-table padlock.
void TnxServerEngine::seCloseIdleTables() {
  constexpr std::int32_t kMaxInactiveTables = 256;
  constexpr std::int64_t kTableIdleMs = std::int64_t{20} * 3600 * 1000;
  const auto idleLonger = [&](const TnxServerRootTable* aTable) {
    return std::llround((platform::now() - aTable->srtInactiveSince) * 86400000.0) > kTableIdleMs;
  };
  bool more = seInactiveTablesCount.load(std::memory_order_acquire) > 0;
  while (more || seInactiveTablesCount.load(std::memory_order_acquire) > kMaxInactiveTables) {
    TnxPadlockGuard inactive(*seInactiveTablesPadlock);
    // Lock order is inactive tables, then the folder list, then the table's own folder padlock; a
    // busy lock ends the tick and the next tick retries.
    if (!seFoldersPadlock->TryLock()) return;
    TnxPadlockGuard folders(*seFoldersPadlock, std::adopt_lock);
    if (more) more = seInactiveTablesCount.load(std::memory_order_acquire) > 0;
    const bool over = seInactiveTablesCount.load(std::memory_order_acquire) > kMaxInactiveTables;
    if (!more && !over) break;
    TnxServerRootTable* oldest = seInactiveTablesHead;
    if (!oldest) break;
    TnxServerFolder* folder = oldest->Folder();
    // The table's folder must also be free; its tables padlock guards the close in
    // sfCloseTableIfIdle.
    if (!folder->sfTablesPadlock->TryLock()) return;
    TnxPadlockGuard tables(*folder->sfTablesPadlock, std::adopt_lock);
    // A table that stays is in use: it joins the list again at its last cursor.
    if ((over || idleLonger(oldest)) && !folder->sfCloseTableIfIdle(oldest, false, false))
      oldest->srtRemoveFromInactiveTables();
    // Loops while the new head is older than 20 hours or the count still exceeds 256.
    more = seInactiveTablesHead && idleLonger(seInactiveTablesHead);
  }
}

TnxServerFolder* TnxServerEngine::FindFolder(const nxString& aPath) {
  TnxPadlockGuard guard(*seFoldersPadlock);
  // The lookup is exact and case-sensitive, matching the list's settings; a path never added gives
  // nullptr.
  int index = 0;
  return seFolders->find(aPath, index) ? static_cast<TnxServerFolder*>(seFolders->objects(index)) : nullptr;
}

// Passes over the folders, newest entry first, until one frees nothing.
TnxResult TnxServerEngine::seCloseInactiveFolders() {
  TnxResult result = 0;
  try {
    TnxPadlockGuard guard(*seFoldersPadlock);
    bool freed = true;
    while (freed) {
      freed = false;
      // Walks backward because freeing a folder removes its own entry.
      for (int i = seFolders->count() - 1; i >= 0;) {
        auto* folder = static_cast<TnxServerFolder*>(seFolders->objects(i));
        // Folders that are not inactive are skipped and stay in the list.
        if (folder->sfIsInactive(false, true)) {
          try {
            // A failure freeing one folder is recorded and the pass goes on to the others; result
            // keeps the last such error.
            platform::TObject::free(folder);
            freed = true;
          } catch (...) {
            result = ConvertException(std::current_exception(), nullptr);
          }
        }
        // Freeing takes the folder out of the list.
        i = std::min(i - 1, seFolders->count() - 1);
      }
    }
  } catch (...) {
    result = ConvertException(std::current_exception(), nullptr);
  }
  return result;
}

// A busy folder list or a busy table is tried again a few times; a table
// that stays busy is not a failure of the call.
TnxResult TnxServerEngine::seCloseInactiveTables() {
  // Twenty waits of 50 ms, so a busy engine is retried for about a second before giving up.
  constexpr int kAttempts = 21;
  constexpr std::uint32_t kRetryMs = 50;
  TnxResult result = 0;
  try {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      bool failed = true;
      if (seFoldersPadlock->TryLock()) {
        TnxPadlockGuard guard(*seFoldersPadlock, std::adopt_lock);
        // Each attempt starts clean and stops at the first folder reporting anything but success.
        result = 0;
        for (int i = seFolders->count() - 1; i >= 0 && result == 0; --i)
          result = static_cast<TnxServerFolder*>(seFolders->objects(i))->sfCloseInactiveTables();
        // Only a record lock held by another, or a failed try-lock, leads to a retry; any other
        // error ends the loop and is returned.
        failed = result == nxErrRecordLockedByOther;
      }
      if (!failed) break;
      if (attempt + 1 < kAttempts) platform::sleepMs(kRetryMs);
    }
  } catch (...) {
    return ConvertException(std::current_exception(), nullptr);
  }
  // A lock conflict remaining after all attempts is reported as success, as the heading comment
  // states.
  return result == nxErrRecordLockedByOther ? 0 : result;
}

void TnxServerEngine::CleanupInactive() {
  TnxBaseServerEngine::CleanupInactive();
  // Only with seoCloseAllWhenInactive; tables are closed first, then folders.
  if (seOptions.contains(seoCloseAllWhenInactive)) {
    seCloseInactiveTables();
    seCloseInactiveFolders();
  }
}

// ---- Sessions ----------------------------------------------------------------------

const platform::ClassInfo& TnxServerEngine::EngineExceptionClass() {
  return EnxServerEngineException::staticClassInfo();
}

void TnxServerEngine::RaiseEngineException(TnxResult aCode) { throw EnxServerEngineException(aCode); }

TnxServerEngine::TnxSessionFactory TnxServerEngine::seSessionClass() {
  return [](TnxServerEngine* aEngine, TnxWord32 aTimeout, const nxString& aUserName, const nxString& aPassword,
            const nxString& aConnectedFrom, std::int32_t aClientVersion) -> TnxServerSession* {
    return platform::create<TnxServerSession>(aEngine, aTimeout, aUserName, aPassword, aConnectedFrom,
                                              aClientVersion);
  };
}

TnxResult TnxServerEngine::seCreateSession(TnxServerSession*& aSession, const nxString& aUserName,
                                           const nxString& aPassword, const nxString& aConnectedFrom,
                                           TnxWord32 aTimeout, std::int32_t aClientVersion) {
  aSession = nullptr;
  // Once a fatal error is flagged, every new session is refused with nxErrTransactionCorrupt until
  // restart.
  if (nxFatalError.load(std::memory_order_acquire))
    return EnxBaseException::nxSetMessage(
        nxErrTransactionCorrupt,
        u"A fatal error has occurred. Server operations are suspended until the server is restarted. Check "
        u"exception log at server for further information");
  // The session is built through the factory from seSessionClass, with the caller's timeout and
  // client version.
  aSession = seSessionClass()(this, aTimeout, aUserName, aPassword, aConnectedFrom, aClientVersion);
  return 0;
}

TnxResult TnxServerEngine::SessionOpenEx(TnxAbstractSession*& aSession, const nxString& aUserName,
                                         const nxString& aPassword, const nxString& aConnectedFrom,
                                         TnxWord32 aTimeout, std::int32_t aClientVersion) {
  aSession = nullptr;
  // Runs outside the try, so a not-started engine raises instead of returning a converted error
  // code.
  CheckStarted();
  TnxServerSession* session = nullptr;
  try {
    nxSetTimeout(aTimeout, false);
    const TnxResult result = seCreateSession(session, aUserName, aPassword, aConnectedFrom, aTimeout,
                                             aClientVersion);
    if (result != 0) return result;
    // A session is accepted without authentication only when the server is not secure and the
    // session does not demand it; otherwise it must already be authenticated.
    if ((!IsSecureServer() && !session->MustBeAuthenticated()) || session->Authenticated()) {
      aSession = session;
      return 0;
    }
    // A rejected session is freed and the pointer cleared first, so the catch below cannot free it
    // a second time.
    TnxAbstractServerObject::Free(std::exchange(session, nullptr));
    return nxErrUnknownUser;
  } catch (...) {
    if (session) TnxAbstractServerObject::Free(session);
    return ConvertException(std::current_exception(), nullptr);
  }
}

std::int32_t TnxServerEngine::CreateInstanceFor(TnxAbstractSession* aSession, const nxString& aName,
                                                const platform::Guid& aClassID, InxInterface* aOuter,
                                                const platform::Guid& aInterfaceID, void** aInterface) {
  // Reserved names are compared case-insensitively, and each clears the out-parameter before
  // returning.
  if (platform::sameTextAscii(aName, u"<AliasHandler>")) {
    if (aInterface) *aInterface = nullptr;
    if (!seAliasHandler) return nxE_NOINTERFACE;
    // A null session is passed on as a null interface.
    InxInterface* session = aSession ? static_cast<InxAbstractServerObject41100*>(aSession) : nullptr;
    return seAliasHandler->nxcCreateInstance(session, aClassID, aOuter, aInterfaceID, aInterface);
  }
  if (platform::sameTextAscii(aName, u"<Registry>")) {
    if (aInterface) *aInterface = nullptr;
    // Registry access is always refused with nxE_NOTIMPL.
    return nxE_NOTIMPL;
  }
  return TnxBaseServerEngine::CreateInstanceFor(aSession, aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// ---- Statistics and display values -------------------------------------------------

void TnxServerEngine::GetStatsCaptions(platform::TStringList& aList) const {
  TnxBaseServerEngine::GetStatsCaptions(aList);
  // These six captions must stay in the same order as the six values GetStatsValues adds.
  for (const char16_t* caption : {u"Executing Statements", u"Executed Statements", u"Active Folders",
                                  u"Inactive Folders", u"Active Tables", u"Inactive Tables"})
    aList.add(caption);
  if (seBufferManager) {
    seBufferManager->GetStatsCaptions(aList);
  } else {
    // While inactive, a temporary manager supplies captions of the same shape activation would
    // produce.
    TnxOwned<TnxBufferManager> unused(seCreateUnusedManager());
    unused->GetStatsCaptions(aList);
  }
}

void TnxServerEngine::GetStatsValues(platform::TStringList& aList) const {
  TnxBaseServerEngine::GetStatsValues(aList);
  const std::int32_t folders = seFolderCount.load(), inactiveFolders = seInactiveFoldersCount.load();
  const std::int32_t tables = seTableCount.load(), inactiveTables = seInactiveTablesCount.load();
  // Active counts are totals minus inactive, widened to 64 bits before subtracting; 10 folders
  // with 3 inactive give 7 active and 3 inactive.
  for (std::int64_t value : {std::int64_t{seExecutingStatements.load()}, std::int64_t{seExecutedStatements.load()},
                             std::int64_t{folders} - inactiveFolders, std::int64_t{inactiveFolders},
                             std::int64_t{tables} - inactiveTables, std::int64_t{inactiveTables}})
    aList.add(nxFormatInt64(value));
  if (seBufferManager) {
    seBufferManager->GetStatsValues(aList);
  } else {
    // The rows of an unused cache, so that they match the captions: the
    // class-level values follow the registered temporary storage class,
    // whose extra captions only an instance would tell.
    TnxOwned<TnxBufferManager> unused(seCreateUnusedManager());
    unused->GetStatsValues(aList);
  }
}

nxString TnxServerEngine::GetDisplayOnlyValue(const nxString& aValueName) const {
  if (aValueName == u"ActiveOptions") {
    // A fixed text, with one extra entry when nxDisable30900LocaleFixes is set.
    nxString text = u"SecureServer, NX_PROTECT_SERVER_ON_CRITICAL_ERROR";
    if (nxDisable30900LocaleFixes.load()) text += u", Disable30900LocaleFixes";
    return text;
  }
  if (aValueName == u"ServerEngine Version") return Version();
  return TnxBaseServerEngine::GetDisplayOnlyValue(aValueName);
}

// ---- Configuration -----------------------------------------------------------------

void TnxServerEngine::GetConfigSettings(TnxBaseSettings& aSettings) {
  TnxBaseServerEngine::GetConfigSettings(aSettings);
  addSetting(aSettings, u"ServerName", nxstString, platform::Variant(u"DazavAV"));
  TnxBaseSetting* maxRam = addSetting(aSettings, u"MaxRam", nxstInteger, platform::Variant(-1));
  // -1 selects automatic sizing in seComputeSizing; the upper bound is 131072 MiB.
  maxRam->SetMin(platform::Variant(-1));
  maxRam->SetMax(platform::Variant(131072));
  // -1 selects automatic temporary-store sizing; there is no upper bound.
  addSetting(aSettings, u"TempStoreSize", nxstInteger, platform::Variant(-1))->SetMin(platform::Variant(-1));
  addSetting(aSettings, u"TempStorePath", nxstString, platform::Variant(u""));
  TnxBaseSetting* journal = addSetting(aSettings, u"JournalEngineClass", nxstString, platform::Variant(u""));
  journal->SetValueList(u"Tnx1xRollbackJournalEngine,Tnx1xJournalEngine,Tnx1xCommitJournalEngine");
  // Only the three listed journal classes, or the empty default, are accepted.
  journal->SetEnforceValues(true);
  addSetting(aSettings, u"Options", nxstMultiOption, platform::Variant(u""))
      ->SetValueList(
          u"ReadOnly,ForceFailSafe,CloseInactiveFolders,CloseInactiveTables,InMemOnly,IsSecure,VerifyTableNames,"
          u"CloseAllWhenInactive,KeepSessionStats");
  addSetting(aSettings, u"ActiveOptions", nxstCaption, platform::Variant(u""))->Set_Label(u"Active Options");
  addSetting(aSettings, u"ServerEngine Version", nxstCaption, platform::Variant(Version()));
}

void TnxServerEngine::LoadConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxBaseServerEngine::LoadConfig(aConfig);
  // Each value falls back to the current field, so a missing key leaves the setting unchanged; the
  // setters raise if the engine is active.
  SetServerName(aConfig.GetValue(u"ServerName", platform::Variant(seServerName)).toString());
  SetMaxRAM(aConfig.GetValue(u"MaxRAM", platform::Variant(seMaxRAM)).toInt32());
  SetTempStorePath(aConfig.GetValue(u"TempStorePath", platform::Variant(seTempStorePath)).toString());
  SetTempStoreSize(aConfig.GetValue(u"TempStoreSize", platform::Variant(seTempStoreSize)).toInt32());
  const nxString journal = aConfig.GetValue(u"JournalEngineClass", platform::Variant(journalClassName())).toString();
  // An unknown name comes back from getClass as a class applyJournalClass ignores, keeping the
  // current default.
  applyJournalClass(platform::getClass(platform::toUtf8(journal)));

  TnxServerEngineOptions options{};
  const std::int32_t count = aConfig.GetValue(u"OptionsCount", platform::Variant(0)).toInt32();
  if (aConfig.GetValue(u"NewOptionsLogic", platform::Variant(0)).toInt32() == 1) {
    // Bit i stands for the option with value i: a mask of 5 sets seoReadOnly and
    // seoCloseInactiveFolders.
    const std::int32_t mask = aConfig.GetValue(u"Options", platform::Variant(0)).toInt32();
    for (int i = 0; i < nxServerEngineOptionCount; ++i)
      if (mask & (1 << i)) options.include(static_cast<TnxServerEngineOption>(i));
  } else {
    // Numbered entries Options1 to OptionsN hold option names; unknown or blank names are skipped.
    for (std::int32_t n = 1; n <= count; ++n) {
      const nxString name = aConfig.GetValue(u"Options" + nxIntToStr(n), platform::Variant(u"")).toString();
      const int option = optionOfName(name);
      if (option >= 0) options.include(static_cast<TnxServerEngineOption>(option));
    }
  }
  // The options read replace the old set entirely rather than adding to it.
  SetOptions(options);
}

void TnxServerEngine::SaveConfig(TnxBaseComponentConfiguration& aConfig) {
  TnxBaseServerEngine::SaveConfig(aConfig);
  aConfig.SetValue(u"ServerName", platform::Variant(seServerName));
  aConfig.SetValue(u"MaxRAM", platform::Variant(seMaxRAM));
  aConfig.SetValue(u"TempStorePath", platform::Variant(seTempStorePath));
  aConfig.SetValue(u"TempStoreSize", platform::Variant(seTempStoreSize));
  aConfig.SetValue(u"JournalEngineClass", platform::Variant(journalClassName()));
  const std::int32_t oldCount = aConfig.GetValue(u"OptionsCount", platform::Variant(0)).toInt32();
  // Blanks every numbered entry from the last save, so names beyond the new count do not linger.
  for (std::int32_t n = 1; n <= oldCount; ++n) aConfig.SetValue(u"Options" + nxIntToStr(n), platform::Variant(u""));
  std::int32_t n = 0, mask = 0;
  for (int i = 0; i < nxServerEngineOptionCount; ++i) {
    const auto option = static_cast<TnxServerEngineOption>(i);
    if (!seOptions.contains(option)) continue;
    mask |= 1 << i;
    // Both forms are written, numbered names and the mask; seoReadOnly with seoInMemOnly gives
    // Options1 "seoReadOnly", Options2 "seoInMemOnly" and a mask of 1 | 16 = 17.
    aConfig.SetValue(u"Options" + nxIntToStr(++n), platform::Variant(nxServerEngineOptionName(option)));
  }
  aConfig.SetValue(u"OptionsCount", platform::Variant(n));
  aConfig.SetValue(u"Options", platform::Variant(mask));
  // Marks the mask as authoritative, so LoadConfig reads Options as bits instead of the numbered
  // names.
  aConfig.SetValue(u"NewOptionsLogic", platform::Variant(1));
  aConfig.SetValue(u"ServerEngine Version", platform::Variant(Version()));
}

void TnxServerEngine::SaveSettingsToStream(TnxWriter& aWriter) {
  TnxBaseServerEngine::SaveSettingsToStream(aWriter);
  // A format marker that LoadSettingsFromStream checks; the fields after it must be read back in
  // exactly this order.
  aWriter.WriteInteger(std::int32_t{1});
  aWriter.WriteString(seServerName);
  aWriter.WriteInteger(seMaxRAM);
  aWriter.WriteInteger(seTempStoreSize);
  aWriter.WriteString(seTempStorePath);
  aWriter.WriteString(journalClassName());
  aWriter.WriteListBegin();
  for (int i = 0; i < nxServerEngineOptionCount; ++i)
    if (seOptions.contains(static_cast<TnxServerEngineOption>(i)))
      aWriter.WriteString(nxServerEngineOptionName(static_cast<TnxServerEngineOption>(i)));
  aWriter.WriteListEnd();
}

void TnxServerEngine::LoadSettingsFromStream(TnxReader& aReader) {
  TnxBaseServerEngine::LoadSettingsFromStream(aReader);
  // Any other marker raises an incompatible-stream error before any setting is changed.
  if (aReader.ReadInteger() != 1)
    nxRaiseComponentError(TnxComponentExceptionClass::component, false, this, nxErrIncompatibleStream, nxString());
  SetServerName(aReader.ReadString());
  SetMaxRAM(aReader.ReadInteger());
  // TempStoreSize comes before TempStorePath here, matching the order SaveSettingsToStream writes.
  SetTempStoreSize(aReader.ReadInteger());
  SetTempStorePath(aReader.ReadString());
  const nxString journal = aReader.ReadString();
  // An engine saved without a default journal class names none.
  if (!journal.empty()) applyJournalClass(&platform::findClass(platform::toUtf8(journal)));
  TnxServerEngineOptions options{};
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    // Names are matched as in LoadConfig; an unrecognized name is dropped instead of failing the
    // load.
    const int option = optionOfName(aReader.ReadString());
    if (option >= 0) options.include(static_cast<TnxServerEngineOption>(option));
  }
  aReader.ReadListEnd();
  SetOptions(options);
}
