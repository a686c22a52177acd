/*
 * Implements the folder side of the server engine: a transaction manager that keeps a folder's
 * next LSN in a small configuration file, and folders that join the engine's folder and inactive
 * lists and run whole-table operations on the files under their path. A folder's constructor
 * decides from the engine options and the path whether it is in-memory or read-only. It then
 * builds the transaction manager, whose load may switch the folder to read-only, and registers
 * itself last. Each table operation holds sfTablesPadlock while it works, notifies extenders
 * before and after, closes an open root table only through sfCloseTableIfIdle, and syncs the
 * folder after creating, renaming or deleting files.
 */
#include <algorithm>
#include <cstring>
#include <string>

#include "nxllException.h"
#include "nxseJournalEngine.h"
#include "nxsrFileHandling.h"
#include "nxsrServerEngineInt.h"
#include "plDateTime.h"
#include "plFileSystem.h"
#include "plString.h"

PL_CLASS_INFO_IMPL(TnxServerTransactionMgr, TnxBaseTransactionMgr, "TnxServerTransactionMgr", nullptr)
PL_CLASS_INFO_IMPL(TnxServerFolder, TnxLockedOptionsExtendableServerObject, "TnxServerFolder", nullptr)

namespace {

constexpr char16_t kConfigName[] = u"nxTrans.cfg";

// Little-endian: aBytes[0] is the lowest byte, so the bytes 2, 1, 0, 0, 0, 0, 0, 0 decode to 258.
TnxLSN decodeLSN(const std::uint8_t* aBytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | aBytes[i];
  return static_cast<TnxLSN>(value);
}

// The inverse of decodeLSN: the lowest byte is written first, so 258 becomes 2, 1, 0, 0, 0, 0, 0,
// 0.
void encodeLSN(TnxLSN aLSN, std::uint8_t* aBytes) {
  auto value = static_cast<std::uint64_t>(aLSN);
  for (int i = 0; i < 8; ++i, value >>= 8) aBytes[i] = static_cast<std::uint8_t>(value);
}

// A file object opened as asked, or nil when the open fails.
TnxBaseFile* openPlainFile(const nxString& aName, TnxBufferManager* aBufMgr, TnxOpenMode aOpenMode,
                           TnxShareMode aShareMode, bool aWriteThru, bool aCreate) {
  // The file object exists before the open is tried, so a failed open must free it here. On
  // success the caller owns the file and must close and free it.
  TnxBaseFile* file = TnxBaseFile::Alloc(false, aName, aBufMgr);
  try {
    file->OpenFile(aOpenMode, aShareMode, aWriteThru, aCreate);
    return file;
  } catch (...) {
    platform::TObject::free(file);
    return nullptr;
  }
}

// The 8 bytes at aOffset as an LSN; 0 when they cannot be read or lie
// outside what a counter may hold.
TnxLSN readLSNAt(TnxBaseFile* aFile, std::int64_t aOffset) {
  // A short read, a value of 0 and a value of nxLSNLimit - 1 or more all give 0. Callers only take
  // the maximum with other values, so 0 acts as "no value".
  try {
    std::uint8_t bytes[8];
    if (aFile->ReadFileAt(8, bytes, aOffset) != 8) return 0;
    const TnxLSN value = decodeLSN(bytes);
    return value > 0 && value < nxLSNLimit - 1 ? value : 0;
  } catch (...) {
    return 0;
  }
}

// The folder's table files: names ending in "." + aExtension (case ignored).
std::vector<nxString> tableFilesOf(const nxString& aFolder, const nxString& aExtension) {
  // A folder that cannot be listed gives an empty result. The name must be longer than the suffix:
  // with extension "ext", "Orders.EXT" is kept, while ".ext" and directories are skipped. Entries
  // whose path info cannot be read are skipped too. The results are full paths.
  std::vector<nxString> result;
  std::vector<std::string> names;
  if (platform::currentFileSystem().listDirectory(platform::toUtf8(aFolder), names) != 0) return result;
  const nxString suffix = u"." + aExtension;
  for (const std::string& utf8 : names) {
    const nxString name = platform::fromUtf8(utf8);
    if (name.size() <= suffix.size()) continue;
    if (!platform::sameTextAscii(platform::UnicodeStringView(name).substr(name.size() - suffix.size()), suffix)) continue;
    const nxString full = nxCombinePath(aFolder, name);
    platform::PathInfo info;
    if (platform::currentFileSystem().pathInfo(platform::toUtf8(full), info) != 0 || info.isDirectory) continue;
    result.push_back(full);
  }
  return result;
}

}  // namespace

// ---- Transaction manager ---------------------------------------------------------

TnxServerTransactionMgr::TnxServerTransactionMgr(TnxServerFolder* aFolder)
    : TnxBaseTransactionMgr(aFolder->ServerEngine()->BufferManager()), stmFolder(aFolder) {
  // The buffer manager's counter is set as soon as the folder builds its manager. stmLoadLSN
  // returns at once when the engine has no buffer manager.
  stmLoadLSN();
}

// Writes the current counter and closes the configuration file.
TnxServerTransactionMgr::~TnxServerTransactionMgr() { stmSaveLSN(true); }

nxString TnxServerTransactionMgr::ConfigFileName() const { return nxCombinePath(stmFolder->sfPath, kConfigName); }

// In-memory and read-only folders get no journal, and neither does a missing default journal class
// or a class without a function table. The file is named after the number in decimal: 42 gives
// "42.n$2" in the folder path.
TnxBaseJournalEngine* TnxServerTransactionMgr::stmCreateJournal(TnxLSN aNumber) {
  if (stmFolder->sfInMemOnly || stmFolder->sfReadOnly) return nullptr;
  const platform::ClassInfo* cls = nxGetDefaultJournalEngineClass();
  const auto* funcs = cls ? cls->table<TnxJournalEngineClassFuncs>() : nullptr;
  if (!funcs) return nullptr;
  const nxString name = platform::fromUtf8(std::to_string(aNumber)) + u".n$2";
  return funcs->create(nxCombinePath(stmFolder->sfPath, name));
}

// The stored value is trusted only when the file exists, is not a directory, is exactly 8 bytes
// long, and no table file was modified more than kCurrencySlackNs after it. A table written later
// may hold LSNs beyond the stored value. Table files whose info cannot be read do not count
// against it.
bool TnxServerTransactionMgr::stmConfigIsCurrent() {
  platform::PathInfo config;
  if (platform::currentFileSystem().pathInfo(platform::toUtf8(ConfigFileName()), config) != 0) return false;
  if (config.isDirectory || config.size != 8) return false;
  for (const nxString& name : tableFilesOf(stmFolder->sfPath, stmFolder->sfServerEngine->TableExtension())) {
    platform::PathInfo table;
    if (platform::currentFileSystem().pathInfo(platform::toUtf8(name), table) != 0) continue;
    if (table.modifiedNs > config.modifiedNs + kCurrencySlackNs) return false;
  }
  return true;
}

// Each table file is opened read-only and shared. Files that fail to open add nothing. The result
// is one past the largest header LSN: headers holding 5 and 9 give 10, and a folder with no
// readable tables gives 1.
TnxLSN TnxServerTransactionMgr::stmScanTableLSNs() {
  TnxLSN largest = 0;
  for (const nxString& name : tableFilesOf(stmFolder->sfPath, stmFolder->sfServerEngine->TableExtension())) {
    TnxBaseFile* file = openPlainFile(name, btmBufferManager, omReadOnly, smShared, false, false);
    if (!file) continue;
    // The LSN of the header block follows its 8-byte signature.
    largest = std::max(largest, readLSNAt(file, 8));
    try {
      file->CloseFile();
    } catch (...) {
      // Opened read-only for the scan: a failed close loses no data.
    }
    platform::TObject::free(file);
  }
  return largest + 1;
}

// Without a buffer manager there is no counter to set. An in-memory folder has no files, so its
// count starts at 1.
void TnxServerTransactionMgr::stmLoadLSN() {
  if (!btmBufferManager) return;
  if (stmFolder->sfInMemOnly) {
    btmBufferManager->SetNextLSN(1);
    return;
  }
  const nxString name = ConfigFileName();
  // Checked before any open: opening the file with create could otherwise change what the check
  // sees.
  const bool current = stmConfigIsCurrent();
  TnxLSN stored = 0;
  // In a writable folder, a current file is opened exclusively with write-through and its value is
  // read. A file that is not current, or that failed to open, is opened again with create. Then
  // the stored value stays 0 and the header scan alone decides the count.
  if (!stmFolder->sfReadOnly) {
    if (current) {
      stmConfigFile.reset(openPlainFile(name, btmBufferManager, omReadWrite, smExclusive, true, false));
      if (stmConfigFile) stored = readLSNAt(stmConfigFile.get(), 0);
    }
    if (!stmConfigFile) stmConfigFile.reset(openPlainFile(name, btmBufferManager, omReadWrite, smExclusive, true, true));
    // Another holder of the file: nothing here may change.
    if (!stmConfigFile) stmFolder->sfReadOnly = true;
  } else {
    // A read-only folder opens the file only when it exists, shared for reading, and uses its
    // value only when it is current.
    platform::PathInfo info;
    if (platform::currentFileSystem().pathInfo(platform::toUtf8(name), info) == 0) {
      stmConfigFile.reset(openPlainFile(name, btmBufferManager, omReadOnly, smShareRead, false, false));
      if (stmConfigFile && current) stored = readLSNAt(stmConfigFile.get(), 0);
    }
  }
  // The headers are always read: a stored value that outlived a crash may
  // lie below LSNs already written to the tables.
  const TnxLSN lsn = std::max(stored, stmScanTableLSNs());
  // The counter first: the saved value is then one no one was given yet.
  btmBufferManager->SetNextLSN(lsn);
  // Writing back right away makes the file newer than every table, so the next load can trust it
  // again if nothing is written in between.
  stmSaveLSN(false);
}

// Writes only through an open file in a writable, on-disk folder with a buffer manager. Failures
// of the write and of the close are swallowed, so the destructor cannot throw from here.
void TnxServerTransactionMgr::stmSaveLSN(bool aClose) {
  if (stmConfigFile && !stmFolder->sfReadOnly && !stmFolder->sfInMemOnly && btmBufferManager) {
    try {
      std::uint8_t bytes[8];
      encodeLSN(btmBufferManager->NextLSN(), bytes);
      stmConfigFile->WriteFileExactAt(8, bytes, 0);
    } catch (...) {
      // The value is found again by the header scan of the next run.
    }
  }
  if (aClose && stmConfigFile) {
    try {
      stmConfigFile->CloseFile();
    } catch (...) {
      // As above: the next run's header scan finds the value again.
    }
    // Dropped even when the close failed, so a second call does nothing.
    stmConfigFile.reset();
  }
}

// ---- Folder ------------------------------------------------------------------------

TnxServerFolder::TnxServerFolder(TnxServerEngine* aServerEngine, const nxString& aPath, bool aIsCache)
    : TnxLockedOptionsExtendableServerObject(nullptr), sfServerEngine(aServerEngine), sfPath(aPath),
      sfIsCache(aIsCache) {
  // In-memory means the seoInMemOnly option, an empty path, or a path starting with '#'. Read-only
  // applies only to on-disk folders.
  sfDatabasesPadlock.reset(platform::create<TnxPadlock>());
  const TnxServerEngineOptions options = aServerEngine->Options();
  sfInMemOnly = options.contains(seoInMemOnly) || aPath.empty() || aPath.front() == u'#';
  sfReadOnly = !sfInMemOnly && options.contains(seoReadOnly);
  // Built after sfInMemOnly and sfReadOnly are set, because stmLoadLSN reads both and may set
  // sfReadOnly when the configuration file is held elsewhere.
  stTransManager.reset(platform::create<TnxServerTransactionMgr>(this));
  sfForceFailSafe = options.contains(seoForceFailSafe);
  sfTablesPadlock.reset(platform::create<TnxPadlock>());
  // Sorted, and a duplicate name raises, so each name appears at most once among the folder's open
  // tables.
  sfTables.reset(platform::create<platform::TStringList>(platform::Duplicates::error, false));
  sfTables->setSorted(true);
  // Done last, under seFoldersPadlock, so FindFolder only finds a folder once it is fully built.
  sfAddToServerEngine();
}

// Holding sfDatabasesPadlock, the folder first leaves the engine's inactive list and folder list,
// so neither the cleanup tick nor FindFolder can reach it. Only then are its tables freed.
TnxServerFolder::~TnxServerFolder() {
  {
    TnxPadlockGuard guard(*sfDatabasesPadlock);
    sfRemoveFromInactiveFolders();
    sfRemoveFromServerEngine();
    TnxPadlockGuard tables(*sfTablesPadlock);
    // Tables are freed from the end of the list. A failing free is converted and the loop goes on
    // with the next table. If the entry is still there afterwards it is deleted here, so each pass
    // shortens the list and the loop ends.
    while (sfTables->count() > 0) {
      const int last = sfTables->count() - 1;
      try {
        platform::TObject::free(sfTables->objects(last));
      } catch (...) {
        asoConvertException(std::current_exception());
      }
      // A root table leaves the list itself; anything else is dropped here.
      if (sfTables->count() > last) sfTables->deleteAt(last);
    }
  }
  // The transaction manager first, the padlocks last.
  stTransManager.reset();
  sfTables.reset();
  sfTablesPadlock.reset();
  sfDatabasesPadlock.reset();
}

// sfLockedIncDone records the increment, so beforeDestruction lowers seFolderCount exactly once,
// and not at all when this never ran.
void TnxServerFolder::afterConstruction() {
  TnxLockedOptionsExtendableServerObject::afterConstruction();
  sfServerEngine->seFolderCount.fetch_add(1, std::memory_order_acq_rel);
  sfLockedIncDone = true;
}

void TnxServerFolder::beforeDestruction() {
  if (std::exchange(sfLockedIncDone, false)) sfServerEngine->seFolderCount.fetch_sub(1, std::memory_order_acq_rel);
  TnxLockedOptionsExtendableServerObject::beforeDestruction();
}

TnxBaseServerEngine* TnxServerFolder::GetServerEngine() { return sfServerEngine; }

// The engine's list maps each path to its folder object.
void TnxServerFolder::sfAddToServerEngine() {
  TnxPadlockGuard guard(*sfServerEngine->seFoldersPadlock);
  sfServerEngine->seFolders->addObject(sfPath, this);
}

// Removes the entry only when the one found under this path is this folder, so another folder
// registered on the same path is left alone.
void TnxServerFolder::sfRemoveFromServerEngine() {
  TnxPadlockGuard guard(*sfServerEngine->seFoldersPadlock);
  int index = 0;
  if (sfServerEngine->seFolders->find(sfPath, index) && sfServerEngine->seFolders->objects(index) == this)
    sfServerEngine->seFolders->deleteAt(index);
}

// Any open database makes the folder active. Otherwise each table is asked, last first, and the
// first active one ends the walk; an empty list means inactive. A table may leave the list while
// it is asked, so the next index is clamped. At i = 4 with the count dropping to 4, the walk goes
// on at 3. If two tables left and the count is 3, it goes on at 2.
bool TnxServerFolder::sfIsInactive(bool aIgnoreKeepInMemory, bool aRequestClose) {
  if (sfDatabaseCount.load(std::memory_order_acquire) > 0) return false;
  TnxPadlockGuard guard(*sfTablesPadlock);
  for (int i = sfTables->count() - 1; i >= 0;) {
    auto* table = static_cast<TnxServerRootTable*>(sfTables->objects(i));
    if (!table->srtIsInactive(aIgnoreKeepInMemory, aRequestClose, 0)) return false;
    // A table may have left the list meanwhile.
    i = std::min(i - 1, sfTables->count() - 1);
  }
  return true;
}

// Callers hold sfTablesPadlock. The list's own find and comparison decide which name matches.
TnxServerRootTable* TnxServerFolder::sfFindTable(const nxString& aTableName) {
  int index = 0;
  return sfTables->find(aTableName, index) ? static_cast<TnxServerRootTable*>(sfTables->objects(index)) : nullptr;
}

std::int32_t TnxServerFolder::OpenTableCount() {
  TnxPadlockGuard guard(*sfTablesPadlock);
  return sfTables->count();
}

// Returns true only when the table was freed. Raising sbtLockIsInactive before the check holds the
// table while the check and aBeforeFree run. When aBeforeFree raises, the counter is lowered
// again, the table is kept and the exception goes on. The free happens only when the counter drops
// from 1 back to 0. A free that fails is converted and reported as false.
bool TnxServerFolder::sfCloseTableIfIdle(TnxServerRootTable* aTable, bool aIgnoreKeepInMemory, bool aRequestClose,
                                         const std::function<void(TnxServerRootTable&)>& aBeforeFree) {
  aTable->sbtLockIsInactive.fetch_add(1, std::memory_order_acq_rel);
  if (!aTable->srtIsInactive(aIgnoreKeepInMemory, aRequestClose, 1)) {
    aTable->sbtLockIsInactive.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  if (aBeforeFree) {
    try {
      aBeforeFree(*aTable);
    } catch (...) {
      aTable->sbtLockIsInactive.fetch_sub(1, std::memory_order_acq_rel);
      throw;
    }
  }
  // Somebody who raised the counter meanwhile keeps the table.
  if (aTable->sbtLockIsInactive.fetch_sub(1, std::memory_order_acq_rel) != 1) return false;
  try {
    platform::TObject::free(aTable);
  } catch (...) {
    asoConvertException(std::current_exception());
    return false;
  }
  return true;
}

// ---- Table operations on whole tables ---------------------------------------------

namespace {

// The name without a trailing "." + aExtension (case ignored).
nxString withoutTableExtension(const nxString& aName, const nxString& aExtension) {
  // With extension "ext", "Orders.EXT" gives "Orders". The name ".ext", no longer than the suffix,
  // and "Orders" are returned as given.
  const nxString suffix = u"." + aExtension;
  if (aName.size() > suffix.size() &&
      platform::sameTextAscii(platform::UnicodeStringView(aName).substr(aName.size() - suffix.size()), suffix))
    return aName.substr(0, aName.size() - suffix.size());
  return aName;
}

// Names of tables that live in memory only: "<x>" (longer than two
// characters) or beginning with exactly three "#"; "##x" is database-temporary.
bool isMemoryOrDatabaseTempName(const nxString& aName) {
  // "<tmp>" matches, while "<>" does not because it is only two characters long. By the leading
  // '#' count, "##a" and "###a" match, but "#a" and "####a" do not.
  if (aName.size() > 2 && aName.front() == u'<' && aName.back() == u'>') return true;
  std::size_t hashes = 0;
  while (hashes < aName.size() && aName[hashes] == u'#') ++hashes;
  return hashes == 3 || hashes == 2;
}

// Makes the folder's entries (creations, renames, removals) durable; a
// failure is raised with aCode, as the file operation it completes would be.
void syncFolder(const nxString& aFolder, TnxResult aCode) {
  // syncDirectory returns 0 on success. A non-zero value is raised with aCode, the folder name and
  // the system message for that error number.
  if (const int err = platform::currentFileSystem().syncDirectory(platform::toUtf8(aFolder)))
    throw EnxFileManagementException(aCode, u"%s: %s [error %d]",
                                     {u"SyncFolder (\"" + aFolder + u"\")",
                                      nxSystemErrorMessage(static_cast<TnxWord32>(err)), static_cast<std::int64_t>(err)});
}

// Whether reading the dictionary of the main file aPath failed with aResult
// because the file is no table file at all: no known header (9992), or too
// short for the smallest header block (9217). A read failure of the disk on
// a file of table size is not that, nor is a wrong password.
bool notATableFile(const nxString& aPath, TnxResult aResult) {
  // A cannot-open result counts in every case. A read failure counts only when the path is a file
  // smaller than 4096 bytes: a 1000-byte file gives true, an 8192-byte file or a missing path
  // gives false. Every other code gives false.
  if (aResult == nxErrCannotOpenFile) return true;
  if (aResult != nxErrReadFailure) return false;
  constexpr std::int64_t kSmallestBlock = 4096;
  platform::PathInfo info;
  return platform::currentFileSystem().pathInfo(platform::toUtf8(aPath), info) == 0 && !info.isDirectory &&
         info.size < kSmallestBlock;
}

// A file that the file layer would open under aPath: the exact name or one
// differing only in ASCII letter case.
bool fileExistsAnyCase(const nxString& aPath) {
  // An exact match decides at once, so a directory under that exact name gives false without any
  // case search. Otherwise the parent folder is listed ("." when the path has no folder part) and
  // each ASCII case-insensitive match is checked to be a file. "Orders.ext" is found as
  // "ORDERS.EXT".
  platform::FileSystem& fs = platform::currentFileSystem();
  const std::string path = platform::toUtf8(aPath);
  platform::PathInfo info;
  if (fs.pathInfo(path, info) == 0) return !info.isDirectory;
  const std::string folder = platform::folderOf(path);
  std::vector<std::string> names;
  if (fs.listDirectory(folder.empty() ? std::string(".") : folder, names) != 0) return false;
  const nxString wanted = platform::fromUtf8(platform::fileNameOf(path));
  for (const std::string& candidate : names) {
    if (!platform::sameTextAscii(platform::fromUtf8(candidate), wanted)) continue;
    const std::string spelled = folder.empty() ? candidate : (folder.back() == '/' ? folder : folder + "/") + candidate;
    if (fs.pathInfo(spelled, info) == 0 && !info.isDirectory) return true;
  }
  return false;
}

}  // namespace

// An empty name is never valid. Non-persistent scopes accept any other name. A persistent name may
// contain none of the listed characters, so "a.b" is rejected because of its '.'.
bool TnxServerFolder::sfIsValidTableName(const nxString& aTableName, TnxTableScope aScope) {
  if (aTableName.empty()) return false;
  if (aScope != tsPersistent) return true;
  return aTableName.find_first_of(u"\"*.:/<>?\\|") == nxString::npos;
}

// nxAddExtension adds the engine's table extension, and the result is placed under the folder
// path.
nxString TnxServerFolder::sfMainFileName(const nxString& aTableName) const {
  return nxCombinePath(sfPath, nxAddExtension(aTableName, sfServerEngine->TableExtension()));
}

// Both names lose a trailing table extension first, so "T.ext" and "T" name the same files. Each
// rename that succeeds is recorded. If a rename or the folder sync fails, the recorded renames are
// undone in reverse order, with undo failures ignored. The folder is synced on a best-effort basis
// when anything moved, and the first exception is raised again. Example: with e1, e2 and e3, a
// failure on e3 moves e2 back, then e1.
void TnxServerFolder::sfMoveTableFiles(const nxString& aOldName, const nxString& aNewName,
                                       const std::vector<nxString>& aExtensions) {
  const nxString extension = sfServerEngine->TableExtension();
  const nxString oldName = withoutTableExtension(aOldName, extension);
  const nxString newName = withoutTableExtension(aNewName, extension);
  std::vector<std::pair<nxString, nxString>> moved;
  try {
    for (const nxString& ext : aExtensions) {
      const nxString from = nxCombinePath(sfPath, nxAddExtension(oldName, ext));
      const nxString to = nxCombinePath(sfPath, nxAddExtension(newName, ext));
      nxRenameFile(from, to);
      moved.emplace_back(from, to);
    }
    // Without it a crash after success could bring back the old names.
    syncFolder(sfPath, nxErrRenameFile);
  } catch (...) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      try {
        nxRenameFile(it->second, it->first);
      } catch (...) {
        // The first failure is the one reported.
      }
    }
    if (!moved.empty()) (void)platform::currentFileSystem().syncDirectory(platform::toUtf8(sfPath));
    throw;
  }
}

// Returns 0 when the table exists and nxErrObjectNotFound otherwise. An open table counts only
// when it is persistent or global-temporary; for any other scope the check falls through to the
// files. In-memory folders, memory or temporary names and names invalid for persistent tables have
// no file to find. A raised exception becomes a non-zero code, which callers comparing with 0 read
// as "does not exist".
TnxResult TnxServerFolder::sfTableExists(const nxString& aTableName) {
  try {
    const nxString name = withoutTableExtension(aTableName, sfServerEngine->TableExtension());
    TnxPadlockGuard guard(*sfTablesPadlock);
    if (TnxServerRootTable* open = sfFindTable(name)) {
      const TnxTableScope scope = open->TableScope();
      if (scope == tsPersistent || scope == tsTempGlobal) return 0;
    }
    if (sfInMemOnly || isMemoryOrDatabaseTempName(name) || !sfIsValidTableName(name, tsPersistent)) return nxErrObjectNotFound;
    return fileExistsAnyCase(sfMainFileName(name)) ? 0 : nxErrObjectNotFound;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// The caller's list is emptied first, so it is left empty on failure. The work list ignores
// duplicates and is sorted once the open names are in. A file of an open table therefore adds no
// second entry.
TnxResult TnxServerFolder::sfTableGetList(platform::TStringList& aList) {
  try {
    aList.beginUpdate();
    aList.clear();
    aList.endUpdate();
    platform::TStringList* work = platform::create<platform::TStringList>(platform::Duplicates::ignore, false);
    try {
      {
        TnxPadlockGuard guard(*sfTablesPadlock);
        for (int i = 0; i < sfTables->count(); ++i) work->add(sfTables->strings(i));
        work->setSorted(true);
        if (!sfInMemOnly) {
          const nxString extension = sfServerEngine->TableExtension();
          for (const nxString& file : tableFilesOf(sfPath, extension)) {
            const nxString name = platform::fromUtf8(platform::fileNameOf(platform::toUtf8(file)));
            // tableFilesOf only returns names longer than "." + extension. "Orders.ext" with "ext"
            // cuts 10 - 3 - 1 = 6 characters, which gives "Orders".
            work->add(name.substr(0, name.size() - extension.size() - 1));
          }
        }
        // Tables of one database and result sets are not the folder's.
        for (int i = 0; i < sfTables->count(); ++i) {
          // The removal goes by name, so a file in the folder that shares such a table's name is
          // dropped from the result too.
          const TnxTableScope scope = static_cast<TnxServerRootTable*>(sfTables->objects(i))->TableScope();
          int index = 0;
          if ((scope == tsTempDatabase || scope == tsTempUnnamed) && work->find(sfTables->strings(i), index))
            work->deleteAt(index);
        }
      }
      aList.addStrings(*work);
    } catch (...) {
      platform::TObject::free(work);
      throw;
    }
    platform::TObject::free(work);
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Tries aBaseName, then aBaseName followed by 1, 2 and so on, until sfTableExists reports
// non-zero. With "T" and "T1" taken, the answer is "T2". The padlock is held for the whole loop,
// so the open tables do not change between checks.
TnxResult TnxServerFolder::sfTableMakeUniqueName(const nxString& aBaseName, nxString& aTableName) {
  try {
    TnxPadlockGuard guard(*sfTablesPadlock);
    aTableName = aBaseName;
    for (std::int64_t n = 1; sfTableExists(aTableName) == 0; ++n)
      aTableName = aBaseName + platform::fromUtf8(std::to_string(n));
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Does not wait: a busy padlock gives nxErrRecordLockedByOther at once, matching the cleanup
// tick's try-lock rule. The adopting guard releases the lock taken by TryLock.
TnxResult TnxServerFolder::sfCloseInactiveTables() {
  if (!sfTablesPadlock->TryLock()) return nxErrRecordLockedByOther;
  TnxPadlockGuard guard(*sfTablesPadlock, std::adopt_lock);
  try {
    // Passes repeat until one closes nothing. Each pass walks from the end and clamps the index,
    // since freed tables leave the list.
    for (bool closed = true; closed;) {
      closed = false;
      for (int i = sfTables->count() - 1; i >= 0;) {
        auto* table = static_cast<TnxServerRootTable*>(sfTables->objects(i));
        if (sfCloseTableIfIdle(table, false, true)) closed = true;
        i = std::min(i - 1, sfTables->count() - 1);
      }
    }
    return 0;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// A folder is listed as inactive only with no open database, no in-memory count and every table
// inactive without a close request. Otherwise it is unlisted. Both calls do nothing when the
// folder is already in the wanted state.
void TnxServerFolder::sfUpdateInactive() {
  if (sfDatabaseCount.load(std::memory_order_acquire) == 0 && sfInMemoryCount.load(std::memory_order_acquire) == 0 &&
      sfIsInactive(false, false))
    sfAddToInactiveFolders();
  else
    sfRemoveFromInactiveFolders();
}

// Appends at the tail under the engine's padlock. A folder being destroyed or already listed is
// skipped, so sfInactiveSince keeps the time the folder first joined.
void TnxServerFolder::sfAddToInactiveFolders() {
  TnxServerEngine& engine = *sfServerEngine;
  TnxPadlockGuard guard(*engine.seInactiveFoldersPadlock);
  if (Destroying() || sfInServerEngineInactiveFolders) return;
  sfInactiveSince = platform::now();
  sfServerEngineInactiveFoldersPrev = engine.seInactiveFoldersTail;
  sfServerEngineInactiveFoldersNext = nullptr;
  if (engine.seInactiveFoldersTail)
    engine.seInactiveFoldersTail->sfServerEngineInactiveFoldersNext = this;
  else
    engine.seInactiveFoldersHead = this;
  engine.seInactiveFoldersTail = this;
  engine.seInactiveFoldersCount.fetch_add(1, std::memory_order_acq_rel);
  sfInServerEngineInactiveFolders = true;
}

// Unlinks under the engine's padlock and checks that both neighbours point back at this folder.
// When it was the only member, head and tail both become nil.
void TnxServerFolder::sfRemoveFromInactiveFolders() {
  TnxServerEngine& engine = *sfServerEngine;
  TnxPadlockGuard guard(*engine.seInactiveFoldersPadlock);
  if (!sfInServerEngineInactiveFolders) return;
  TnxServerFolder* prev = sfServerEngineInactiveFoldersPrev;
  TnxServerFolder* next = sfServerEngineInactiveFoldersNext;
  nxAssert(prev ? prev->sfServerEngineInactiveFoldersNext == this : engine.seInactiveFoldersHead == this,
           "nxsrServerEngine: broken inactive-folder link");
  nxAssert(next ? next->sfServerEngineInactiveFoldersPrev == this : engine.seInactiveFoldersTail == this,
           "nxsrServerEngine: broken inactive-folder link");
  (prev ? prev->sfServerEngineInactiveFoldersNext : engine.seInactiveFoldersHead) = next;
  (next ? next->sfServerEngineInactiveFoldersPrev : engine.seInactiveFoldersTail) = prev;
  sfServerEngineInactiveFoldersPrev = sfServerEngineInactiveFoldersNext = nullptr;
  engine.seInactiveFoldersCount.fetch_sub(1, std::memory_order_acq_rel);
  sfInServerEngineInactiveFolders = false;
}

// ---- Table operations on open tables ------------------------------------------------

namespace {

// The files of a table in order: the table extension, then the extension
// of every further file descriptor.
std::vector<nxString> tableExtensionsOf(TnxServerDataDict& aDict, const nxString& aTableExtension) {
  // Descriptor entry 0 is skipped because the main file always uses the table extension. Without a
  // files descriptor, only the main file is listed.
  std::vector<nxString> extensions{aTableExtension};
  if (TnxFilesDescriptor* files = aDict.FilesDescriptor())
    for (std::int32_t i = 1; i < files->FileCount(); ++i) extensions.push_back(files->Files(i)->Extension());
  return extensions;
}

nxString rootTableNotFound(const nxString& aTableName) {
  return nxGetOrgPlaceholder() + u" Root table \"" + aTableName + u"\" not found";
}

// An empty password gives an empty list, not a list holding one empty string.
TnxUnicodeStrings passwordList(const nxString& aPassword) {
  return aPassword.empty() ? TnxUnicodeStrings{} : TnxUnicodeStrings{aPassword};
}

}  // namespace

// A non-zero answer from the before-notification ends the build with that code. Under the padlock,
// an open table of that name must be closable, ignoring keep-in-memory, or the result is
// nxErrTableOpen. An existing table is replaced only with aOverWrite, and any failure to delete it
// is reported as nxErrTableReadOnly. The after-notification runs only on success.
TnxResult TnxServerFolder::sfTableBuild(bool aOverWrite, const nxString& aTableName, const nxString& aPassword,
                                        bool aForServer, TnxServerDataDict* aDictionary, TnxTableScope aTableScope) {
  try {
    TnxTableScope scope = aTableScope;
    const platform::FormatArg args[] = {static_cast<int>(aOverWrite), aTableName,
                                        static_cast<const void*>(aDictionary), static_cast<const void*>(&scope)};
    TnxResult result = NotifyExtenders(eaTableBuild, true, args);
    if (result != 0) return result;
    if (sfReadOnly) return nxErrDatabaseReadOnly;
    {
      TnxPadlockGuard guard(*sfTablesPadlock);
      if (TnxServerRootTable* open = sfFindTable(aTableName))
        if (!sfCloseTableIfIdle(open, true, true)) return nxErrTableOpen;
      if (!sfIsValidTableName(aTableName, scope)) return nxErrInvalidTableName;
      if (sfTableExists(aTableName) == 0) {
        if (!aOverWrite) return nxErrTableExists;
        if (sfTableDelete(aTableName, passwordList(aPassword), aForServer) != 0) return nxErrTableReadOnly;
      }
      TnxServerRootTable* table = nullptr;
      result = sfTableCreate(aTableName, aPassword, aForServer, aDictionary, scope, table);
      if (result == 0) {
        // A persistent table is closed until somebody uses it.
        if (table->srtIsInactive(false, false, 0)) platform::TObject::free(table);
        sfStructureGeneration.fetch_add(1, std::memory_order_acq_rel);
      }
    }
    if (result == 0) result = NotifyExtenders(eaTableBuild, false, args);
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Borrows aDictionary. The caller keeps ownership.
TnxResult TnxServerFolder::sfTableCreate(const nxString& aTableName, const nxString& aPassword, bool aForServer,
                                         TnxServerDataDict* aDictionary, TnxTableScope aTableScope,
                                         TnxServerRootTable*& aTable) {
  return sfNewTable(aTableName, aPassword, aForServer, aDictionary, nullptr, aTableScope, aTable);
}

// The table takes ownership of aDictionary from its construction on.
TnxResult TnxServerFolder::sfTableCreate(const nxString& aTableName, const nxString& aPassword, bool aForServer,
                                         TnxOwned<TnxServerDataDict> aDictionary, TnxTableScope aTableScope,
                                         TnxServerRootTable*& aTable) {
  TnxServerDataDict* dictionary = aDictionary.get();
  return sfNewTable(aTableName, aPassword, aForServer, dictionary, std::move(aDictionary), aTableScope, aTable);
}

// A read-only folder refuses persistent and global-temporary tables. An in-memory folder refuses
// persistent ones with a message. aTable stays nil unless the result is 0.
TnxResult TnxServerFolder::sfNewTable(const nxString& aTableName, const nxString& aPassword, bool aForServer,
                                      TnxServerDataDict* aDictionary, TnxOwned<TnxServerDataDict> aTaken,
                                      TnxTableScope aTableScope, TnxServerRootTable*& aTable) {
  aTable = nullptr;
  if (sfReadOnly && (aTableScope == tsPersistent || aTableScope == tsTempGlobal)) return nxErrDatabaseReadOnly;
  if (sfInMemOnly && aTableScope == tsPersistent)
    return EnxBaseException::nxSetMessage(nxErrNotSupported, u"TableScope tsPersistent is not supported for in-memory database");
  TnxServerRootTable* table = nullptr;
  TnxResult result = 0;
  try {
    TnxPadlockGuard guard(*sfTablesPadlock);
    // A taken dictionary is the table's from its construction on (its
    // constructor owns it): no empty one is made to be dropped.
    table = platform::create<TnxServerRootTable>(this, aTableName, omReadWrite, smExclusive, aTableScope,
                                                 aTaken.release());
    TnxBufferManager* manager = sfServerEngine->BufferManager();
    TnxOwned<nxsr_server_engine_int::TnxServerFileTransaction> trans(
        platform::create<nxsr_server_engine_int::TnxServerFileTransaction>(manager));
    TnxFileAttributes attributes;
    // Every non-persistent scope is temporary. Global and database-temporary tables are also
    // memory tables, so an unnamed temporary table gets only the temporary attribute.
    if (aTableScope != tsPersistent) attributes.include(nxfaTemporary);
    if (aTableScope == tsTempGlobal || aTableScope == tsTempDatabase) attributes.include(nxfaMemTable);
    try {
      result = table->srtCreateFiles(trans.get(), passwordList(aPassword), aTableName, manager->TempStore(),
                                     attributes, aDictionary, aForServer);
      // The file transaction commits only when the files were created. It rolls back on a failure
      // code or an exception.
      if (result == 0)
        result = trans->Commit();
      else
        trans->Rollback();
    } catch (...) {
      trans->Rollback();
      throw;
    }
    // The new files' names must survive a crash as their contents do; when
    // they may not, the build fails and its files go.
    if (result == 0 && aTableScope == tsPersistent) syncFolder(sfPath, nxErrWriteFailure);
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // Any failure, including a failed folder sync after the commit, closes the table's files,
  // deletes them for a persistent table and frees the table.
  if (result != 0) {
    if (table) {
      table->srtCloseFiles();
      if (table->TableScope() == tsPersistent) table->srtDeleteFiles();
      platform::TObject::free(table);
    }
    return result;
  }
  aTable = table;
  return 0;
}

// An open table must be closable, ignoring keep-in-memory. Its dictionary is copied inside the
// callback, while the table is still held and before it is freed. For a non-persistent table,
// freeing it is the whole delete: 0 is returned without a folder sync, a generation bump or the
// after-notification. A closed table's dictionary is read from disk.
TnxResult TnxServerFolder::sfTableDelete(const nxString& aTableName, const TnxUnicodeStrings& aPasswords,
                                         bool aForServer) {
  try {
    const platform::FormatArg args[] = {aTableName};
    TnxResult result = NotifyExtenders(eaTableDelete, true, args);
    if (result != 0) return result;
    if (sfReadOnly) return nxErrDatabaseReadOnly;
    if (aTableName.empty()) return nxErrInvalidTableName;
    {
      TnxPadlockGuard guard(*sfTablesPadlock);
      TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
      bool isLink = false;
      TnxResult dictResult = 0;
      if (TnxServerRootTable* open = sfFindTable(aTableName)) {
        isLink = open->FileIsLink();
        const TnxTableScope scope = open->TableScope();
        if (!sfCloseTableIfIdle(open, true, true, [&](TnxServerRootTable& aTable) {
              if (scope == tsPersistent) dict->Assign(aTable.Dictionary());
            }))
          return nxErrTableOpen;
        if (scope != tsPersistent) return 0;
      } else {
        dictResult = sfTableGetDictionary(aTableName, aPasswords, aForServer, *dict, &isLink);
      }
      if (isLink) return nxErrTableReadOnly;
      // A readable dictionary names every file of the table, and each one is deleted.
      if (dictResult == 0) {
        const std::vector<nxString> extensions = tableExtensionsOf(*dict, sfServerEngine->TableExtension());
        for (const nxString& extension : extensions)
          nxDeleteFile(nxCombinePath(sfPath, nxAddExtension(aTableName, extension)));
      } else if ((dictResult >= 8960 && dictResult <= 9215) || notATableFile(sfMainFileName(aTableName), dictResult)) {
        // The dictionary is damaged: the main file goes, which is all we know of.
        nxDeleteFile(sfMainFileName(aTableName));
      } else {
        // A wrong password or an I/O failure deletes nothing.
        return dictResult;
      }
      // Without it a crash after success could bring the table back.
      syncFolder(sfPath, nxErrDeleteFile);
    }
    // Counts a change to the folder's set of tables.
    sfStructureGeneration.fetch_add(1, std::memory_order_acq_rel);
    return NotifyExtenders(eaTableDelete, false, args);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// Emptying rebuilds the table with overwrite, using its own dictionary and password. For an open
// table, these and the link flag are captured before it is freed. A closed table gives them from
// disk through aPasswords. The before-notification receives the scope, which is tsPersistent for a
// closed table. sfTableBuild also runs its own eaTableBuild notifications and the delete.
TnxResult TnxServerFolder::sfTableEmpty(const nxString& aTableName, const TnxUnicodeStrings& aPasswords,
                                        bool aForServer) {
  try {
    if (sfReadOnly) return nxErrDatabaseReadOnly;
    if (aTableName.empty()) return nxErrInvalidTableName;
    TnxResult result = 0;
    {
      TnxPadlockGuard guard(*sfTablesPadlock);
      TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
      nxString password;
      TnxTableScope scope = tsPersistent;
      bool isLink = false;
      if (TnxServerRootTable* open = sfFindTable(aTableName)) {
        scope = open->TableScope();
        const platform::FormatArg before[] = {aTableName, static_cast<const void*>(&scope)};
        result = NotifyExtenders(eaTableEmpty, true, before);
        if (result != 0) return result;
        if (!sfCloseTableIfIdle(open, true, true, [&](TnxServerRootTable& aTable) {
              dict->Assign(aTable.Dictionary());
              password = aTable.ExtractPassword();
              isLink = aTable.FileIsLink();
            }))
          return nxErrTableOpen;
      } else {
        const platform::FormatArg before[] = {aTableName, static_cast<const void*>(&scope)};
        result = NotifyExtenders(eaTableEmpty, true, before);
        if (result != 0) return result;
        result = sfTableGetDictionary(aTableName, aPasswords, aForServer, *dict, &isLink, &password);
        if (result != 0) return result;
      }
      if (isLink) return nxErrTableReadOnly;
      result = sfTableBuild(true, aTableName, password, aForServer, dict.get(), scope);
    }
    if (result == 0) {
      const platform::FormatArg after[] = {aTableName};
      result = NotifyExtenders(eaTableEmpty, false, after);
    }
    return result;
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// The output flags and password are reset first, so they hold nothing on failure. An open table is
// checked against aPasswords and copied. A closed table is opened read-only and shared as a
// throw-away persistent table, copied, then freed. An in-memory folder, an invalid name or a
// missing main file each give an error without opening anything.
TnxResult TnxServerFolder::sfTableGetDictionary(const nxString& aTableName, const TnxUnicodeStrings& aPasswords,
                                                bool aForServer, TnxServerDataDict& aDict, bool* aFileIsLink,
                                                nxString* aPassword) {
  if (aFileIsLink) *aFileIsLink = false;
  if (aPassword) aPassword->clear();
  TnxResult result = 0;
  try {
    // Lets Assign write into a dictionary that may have been marked read-only.
    aDict.ForceOffReadOnly();
    TnxPadlockGuard guard(*sfTablesPadlock);
    const auto copyFrom = [&](TnxServerRootTable& aTable) {
      aDict.Assign(aTable.Dictionary());
      if (aPassword) *aPassword = aTable.ExtractPassword();
      if (aFileIsLink) *aFileIsLink = aTable.FileIsLink();
    };
    if (TnxServerRootTable* open = sfFindTable(aTableName)) {
      result = open->srtCheckPasswords(aPasswords);
      if (result == 0) copyFrom(*open);
    } else if (sfInMemOnly) {
      result = EnxBaseException::nxSetMessage(nxErrNoSuchTable, rootTableNotFound(aTableName));
    } else if (!sfIsValidTableName(aTableName, tsPersistent)) {
      result = nxErrInvalidTableName;
    } else if (!fileExistsAnyCase(sfMainFileName(aTableName))) {
      result = EnxBaseException::nxSetMessage(nxErrNoSuchTable, rootTableNotFound(aTableName));
    } else {
      TnxServerRootTable* table =
          platform::create<TnxServerRootTable>(this, aTableName, omReadOnly, smShareRead, tsPersistent);
      try {
        bool readOnly = false;
        result = table->srtOpenFiles(nullptr, aPasswords, aForServer, TnxFileAttributes{}, readOnly);
        if (result == 0) copyFrom(*table);
      } catch (...) {
        platform::TObject::free(table);
        throw;
      }
      platform::TObject::free(table);
    }
  } catch (...) {
    result = asoConvertException(std::current_exception());
  }
  // Any failure leaves the caller's dictionary empty rather than partly filled.
  if (result != 0) {
    try {
      aDict.ForceOffReadOnly();
      aDict.Clear(false);
    } catch (...) {
      // Emptying the caller's dictionary is a courtesy; the failure's code
      // is the answer and tells the caller not to use it.
    }
  }
  return result;
}

// A different open table under the new name must be closable, without ignoring keep-in-memory, and
// any remaining table of that name gives nxErrTableExists. An open non-persistent table is only
// renamed in memory: 0 is returned with no file moves, generation bump or after-notification. A
// persistent table is closed and its dictionary kept, or it is read from disk. The dictionary
// lists the files to move.
TnxResult TnxServerFolder::sfTableRename(const nxString& aOldName, const nxString& aNewName,
                                         const TnxUnicodeStrings& aPasswords, bool aForServer) {
  try {
    if (sfReadOnly) return nxErrDatabaseReadOnly;
    TnxResult result = 0;
    {
      TnxPadlockGuard guard(*sfTablesPadlock);
      TnxOwned<TnxServerDataDict> dict(platform::create<TnxServerDataDict>());
      TnxServerRootTable* old = sfFindTable(aOldName);
      bool isLink = old && old->FileIsLink();
      if (TnxServerRootTable* target = sfFindTable(aNewName); target && target != old)
        if (!sfCloseTableIfIdle(target, false, true)) return nxErrTableExists;
      if (sfTableExists(aNewName) == 0) return nxErrTableExists;
      if (old) {
        TnxTableScope scope = old->TableScope();
        const platform::FormatArg before[] = {aOldName, aNewName, static_cast<const void*>(&scope)};
        result = NotifyExtenders(eaTableRename, true, before);
        if (result != 0) return result;
        if (scope != tsPersistent) {
          // A temporary table has no files of its own name.
          old->srtRename(aNewName);
          return 0;
        }
        if (!sfCloseTableIfIdle(old, false, true, [&](TnxServerRootTable& aTable) { dict->Assign(aTable.Dictionary()); }))
          return nxErrTableOpen;
      } else {
        const platform::FormatArg before[] = {aOldName, aNewName};
        result = NotifyExtenders(eaTableRename, true, before);
        if (result != 0) return result;
        result = sfTableGetDictionary(aOldName, aPasswords, aForServer, *dict, &isLink);
        if (result != 0) return result;
      }
      if (isLink) return nxErrTableReadOnly;
      // Checked only here, so the in-memory rename of a temporary table above is not bound by the
      // persistent name rules.
      if (!sfIsValidTableName(aNewName, tsPersistent)) return nxErrInvalidTableName;
      sfMoveTableFiles(aOldName, aNewName, tableExtensionsOf(*dict, sfServerEngine->TableExtension()));
    }
    sfStructureGeneration.fetch_add(1, std::memory_order_acq_rel);
    const platform::FormatArg after[] = {aOldName, aNewName};
    return NotifyExtenders(eaTableRename, false, after);
  } catch (...) {
    return asoConvertException(std::current_exception());
  }
}

// The open-database count is shown only as None, One or Multiple. The tables are counted, and
// listed by index when children are wanted, under the tables padlock so the list cannot change
// meanwhile.
void TnxServerFolder::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer, bool aIncludeChildren) {
  TnxLockedOptionsExtendableServerObject::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddString(u"Path", sfPath);
  aContainer->AddBoolean(u"InMemOnly", sfInMemOnly);
  aContainer->AddBoolean(u"ReadOnly", sfReadOnly);
  const std::int32_t databases = sfDatabaseCount.load(std::memory_order_acquire);
  aContainer->AddString(u"OpenDatabases", databases == 0 ? u"None" : databases == 1 ? u"One" : u"Multiple");
  TnxPadlockGuard guard(*sfTablesPadlock);
  aContainer->AddInteger(u"OpenTables", static_cast<std::uint32_t>(sfTables->count()));
  if (aIncludeChildren) {
    TnxIntfPtr<InxExceptionDataContainer> tables = aContainer->AddContainer(u"Tables");
    for (int i = 0; i < sfTables->count(); ++i)
      tables->AddObject(nxsr_server_engine_int::indexLabel(static_cast<std::size_t>(i)), sfTables->objects(i), true);
  }
}
