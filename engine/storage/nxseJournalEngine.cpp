#include "nxseJournalEngine.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nxllOwners.h"
#include "nxllSync.h"
#include "nxsrFileImplWin32.h"
#include "plFormat.h"
#include "plOs.h"
#include "plString.h"

NX_IMPLEMENT_EXCEPTION(Enx1xJournalEngineException, EnxBaseJournalEngineException)
// A journal failure the file system caused, not the journal's bytes: the
// journal is tried again, and its tables wait for it.
NX_DECLARE_EXCEPTION(Enx1xJournalIOException, Enx1xJournalEngineException)
NX_IMPLEMENT_EXCEPTION(Enx1xJournalIOException, Enx1xJournalEngineException)
PL_CLASS_INFO_IMPL_TABLE(Tnx1xJournalEngine, TnxBaseJournalEngine, "Tnx1xJournalEngine", nullptr,
                         platform::bindClassTable(nxJournalEngineFuncs<Tnx1xJournalEngine>))
PL_CLASS_INFO_IMPL_TABLE(Tnx1xCommitJournalEngine, Tnx1xJournalEngine, "Tnx1xCommitJournalEngine", nullptr,
                         platform::bindClassTable(nxJournalEngineFuncs<Tnx1xCommitJournalEngine>))
PL_CLASS_INFO_IMPL_TABLE(Tnx1xRollbackJournalEngine, Tnx1xJournalEngine, "Tnx1xRollbackJournalEngine", nullptr,
                         platform::bindClassTable(nxJournalEngineFuncs<Tnx1xRollbackJournalEngine>))

namespace {

constexpr std::uint8_t kNoImage = 0x80;
constexpr std::uint8_t kBeforeImage = 255, kAfterImage = 0;
// What a journal's name ends in while it is written: recovery drops such
// files, whose commits never reached a table file.
constexpr char16_t kWritingSuffix[] = u".tmp";
constexpr char kWritingExtension[] = ".n$2.tmp";

platform::FileSystem& fs() { return platform::currentFileSystem(); }

std::string folderWithSlash(const std::string& aPath) {
  const std::string folder = platform::folderOf(aPath);
  const std::string absolute = fs().absolutePath(folder.empty() ? std::string(".") : folder);
  return !absolute.empty() && absolute.back() == '/' ? absolute : absolute + "/";
}

[[noreturn]] void raiseIO(TnxResult aCode, const char16_t* aAction, const std::string& aPath, int aError) {
  throw Enx1xJournalIOException(aCode, u"INTERNAL: %s [%s, error %d]",
                                {nxString(aAction), platform::fromUtf8(aPath), static_cast<std::int64_t>(aError)});
}

void writeExact(platform::FileId aFile, const void* aData, std::size_t aCount, std::int64_t aOffset,
                const std::string& aPath) {
  std::size_t done = 0;
  const int err = fs().writeAt(aFile, aData, aCount, aOffset, done);
  if (err != 0 || done != aCount) raiseIO(9218, u"Could not write the journal", aPath, err ? err : 5);
}

// Reads up to aCount bytes; answers the count read.
std::size_t readSome(platform::FileId aFile, void* aData, std::size_t aCount, std::int64_t aOffset,
                     const std::string& aPath) {
  std::size_t total = 0;
  while (total < aCount) {
    std::size_t done = 0;
    const int err = fs().readAt(aFile, static_cast<std::uint8_t*>(aData) + total, aCount - total,
                                aOffset + static_cast<std::int64_t>(total), done);
    if (err != 0) raiseIO(9217, u"Could not read from file", aPath, err);
    if (done == 0) break;
    total += done;
  }
  return total;
}

[[noreturn]] void raiseShort(const std::string& aPath, std::size_t aCount) {
  throw Enx1xJournalEngineException(nxErrReadFailure, u"INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]",
                                    {platform::fromUtf8(aPath), static_cast<std::int64_t>(aCount)});
}

[[noreturn]] void raiseBadJournal(const std::string& aPath, const char16_t* aWhy) {
  throw Enx1xJournalEngineException(nxErrCannotOpenFile, u"\"%s\" is not a DazavAV formatted file, or its file header is corrupt (%s)",
                                    {platform::fromUtf8(aPath), nxString(aWhy)});
}

bool endsWithLower(const std::string& aName, std::string_view aEnd) {
  if (aName.size() < aEnd.size()) return false;
  for (std::size_t i = 0; i < aEnd.size(); ++i) {
    char c = aName[aName.size() - aEnd.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != aEnd[i]) return false;
  }
  return true;
}

bool endsWithJournalExtension(const std::string& aName) { return endsWithLower(aName, ".n$2"); }
bool endsWithWritingExtension(const std::string& aName) { return endsWithLower(aName, kWritingExtension); }

// The number in a journal's name ("<number>.n$2"); -1 when there is none.
std::int64_t journalNumber(const std::string& aName) {
  const std::size_t len = aName.size() - 4;
  if (len == 0 || len > 18) return -1;
  std::int64_t n = 0;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = aName[i];
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// One record of a journal being replayed.
struct Record {
  std::int64_t imageAt;  // offset of the image in the journal
  TnxBlockNumber block;
  std::uint32_t bytes;
  std::string target;
  std::int64_t fileBlocks;  // the target's size in blocks before the replay
};

// Open table files a replay writes; synced and closed together.
struct Targets {
  std::map<std::string, platform::FileId> files;
  ~Targets() {
    for (auto& [path, id] : files) fs().close(id);
  }
};

// Retired journal files kept for the next commits of their folder. A
// retired file (flag cleared and synced) is renamed to a spare name, which
// recovery drops like a journal being written; a new journal takes it over
// instead of creating a file, so that its blocks stay allocated and, at an
// unchanged size, the sync of the journal writes data only. A spare is
// taken only once a later sync of its folder made the spare name durable:
// until then a crash can bring back the journal name, and the next
// commit's bytes must never lie under it.
struct Spare {
  std::string path;
  std::uint64_t serial;  // order of the renames into spare names
  bool ready;            // a folder sync after the rename succeeded
};
struct SpareFolder {
  std::string folder;
  std::vector<Spare> spares;
};
constexpr std::size_t kSparesPerFolder = 2;
TnxPadlock gSpareLock;
std::uint64_t gSpareSerial = 0;  // under gSpareLock

std::uint64_t gSpareFileSystem = 0;  // under gSpareLock: the file system the spares are in

// The spares, under gSpareLock; those of a file system no longer current
// are forgotten (its files are no business of this one).
std::vector<SpareFolder>& spareFolders() {
  static std::vector<SpareFolder> folders;
  if (const std::uint64_t now = platform::currentFileSystemSerial(); now != gSpareFileSystem) {
    folders.clear();
    gSpareFileSystem = now;
  }
  return folders;
}

SpareFolder& spareFolder(const std::string& aFolder) {
  for (SpareFolder& f : spareFolders())
    if (f.folder == aFolder) return f;
  spareFolders().push_back({aFolder, {}});
  return spareFolders().back();
}

// Renames the retired journal aPath to a spare name of its folder; false
// when the folder has its spares or the rename fails (the file keeps its name).
bool keepAsSpare(const std::string& aPath) {
  const std::string folder = platform::folderOf(aPath);
  TnxPadlockGuard guard(gSpareLock);
  SpareFolder& f = spareFolder(folder);
  if (f.spares.size() >= kSparesPerFolder) return false;
  const std::uint64_t serial = ++gSpareSerial;
  // Unique in this process and among the processes on the folder.
  std::string spare = folder;
  if (!spare.empty() && spare != "/") spare.push_back('/');
  spare.push_back('~');
  spare.append(std::to_string(platform::currentProcessId()));
  spare.push_back('-');
  spare.append(std::to_string(serial));
  spare.append(kWritingExtension);
  if (fs().rename(aPath, spare) != 0) return false;
  f.spares.push_back({spare, serial, false});
  return true;
}

// The serial of the newest spare of aFolder renamed so far.
std::uint64_t spareSerialNow() {
  TnxPadlockGuard guard(gSpareLock);
  return gSpareSerial;
}

// A sync of aFolder that began after serial aSerial succeeded: the spares
// renamed before it are durable under their spare names.
void sparesSynced(const std::string& aFolder, std::uint64_t aSerial) {
  TnxPadlockGuard guard(gSpareLock);
  for (SpareFolder& f : spareFolders())
    if (f.folder == aFolder)
      for (Spare& s : f.spares)
        if (s.serial <= aSerial) s.ready = true;
}

// Takes a ready spare of aFolder: its path, or empty.
std::string takeSpare(const std::string& aFolder) {
  TnxPadlockGuard guard(gSpareLock);
  for (SpareFolder& f : spareFolders()) {
    if (f.folder != aFolder) continue;
    for (auto it = f.spares.begin(); it != f.spares.end(); ++it)
      if (it->ready) {
        std::string path = std::move(it->path);
        f.spares.erase(it);
        return path;
      }
  }
  return {};
}

// Deletes every spare (module finalisation).
void dropSpares() {
  TnxPadlockGuard guard(gSpareLock);
  for (SpareFolder& f : spareFolders())
    for (const Spare& s : f.spares) (void)fs().remove(s.path);
  spareFolders().clear();
}

}  // namespace

// ---- Writing ---------------------------------------------------------------------------

Tnx1xJournalEngine::~Tnx1xJournalEngine() {
  if (jeJournalFile < 0) return;
  // Not retired (a commit that never wrote table files): best effort.
  if (jeComplete) {
    const std::uint8_t zero[4] = {};
    std::size_t done = 0;
    if (fs().writeAt(jeJournalFile, zero, 4, 4, done) == 0) (void)fs().sync(jeJournalFile);
  }
  fs().close(jeJournalFile);
  jeJournalFile = -1;
  if (fs().remove(jePath) == 0 && jeNamed) (void)fs().syncDirectory(platform::folderOf(jePath));
}

void Tnx1xJournalEngine::RetireJournal() {
  if (jeJournalFile < 0) return;
  const std::string path = jePath;
  if (!jeComplete) {
    // Never under a name recovery replays.
    fs().close(jeJournalFile);
    jeJournalFile = -1;
    (void)fs().remove(path);
    return;
  }
  // A complete journal stops being replayable once its cleared flag is
  // durable; a name that comes back after a lost unlink is then dropped at
  // recovery, so the unlink need not be durable. On a journal written
  // through, a completed write is durable even when the sync after it fails.
  const std::uint8_t zero[4] = {};
  std::size_t done = 0;
  int flagError = fs().writeAt(jeJournalFile, zero, 4, 4, done);
  if (flagError == 0 && done != 4) flagError = 5;  // EIO
  if (flagError == 0)
    if (const int syncError = fs().sync(jeJournalFile); syncError != 0 && !jeWriteThrough) flagError = syncError;
  fs().close(jeJournalFile);
  jeJournalFile = -1;
  if (flagError == 0) {
    if (!keepAsSpare(path)) (void)fs().remove(path);
    return;
  }
  int unlinkError = fs().remove(path);
  if (unlinkError == 0) unlinkError = fs().syncDirectory(platform::folderOf(path));
  if (unlinkError != 0) raiseIO(9218, u"Could not retire the journal", path, flagError);
}

void Tnx1xJournalEngine::KeepJournalFile() {
  if (jeJournalFile < 0) return;
  fs().close(jeJournalFile);
  jeJournalFile = -1;
}

void Tnx1xJournalEngine::PrepareJournal() {
  nxAssert(jeJournalFile < 0, "Journal already open");
  // Written under a name recovery drops until it is complete and durable.
  jePath = platform::toUtf8(bjeFileName + kWritingSuffix);
  const std::string& path = jePath;
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::readWrite;
  options.share = platform::FileShare::none;
  platform::FileId id = -1;
  jeFileSize = 0;
  const std::string spare = takeSpare(platform::folderOf(path));
  if (!spare.empty() && fs().rename(spare, path) == 0) {
    if (fs().open(path, options, id) != 0 || fs().size(id, jeFileSize) != 0) {
      if (id >= 0) fs().close(id);
      id = -1;
      jeFileSize = 0;
      (void)fs().remove(path);
    }
  }
  options.create = id < 0;
  if (id < 0)
    if (const int err = fs().open(path, options, id)) raiseIO(9218, u"Could not create the journal", path, err);
  jeJournalFile = id;
  jeWriteThrough = options.writeThrough;
  jeSize = 0;
  jeGatheredAt = 0;
  jeGatheredCount = 0;
  jeComplete = false;
  jeNamed = false;
  jeNames.clear();
  WriteJournalHeader(false);
}

void Tnx1xJournalEngine::WriteJournalHeader(bool aComplete) {
  std::uint8_t header[HeaderSize];
  std::memcpy(header, "NXJH", 4);
  const std::int32_t flag = aComplete ? -1 : 0, kind = Kind();
  std::memcpy(header + 4, &flag, 4);
  std::memcpy(header + 8, &kind, 4);
  if (jeSize == 0) {
    std::memcpy(Reserve(HeaderSize), header, HeaderSize);
    jeSize = HeaderSize;
    return;
  }
  if (jeGatheredAt == 0 && jeGatheredCount >= HeaderSize) {
    std::memcpy(jeGathered.get(), header, HeaderSize);  // the header is still gathered
    return;
  }
  WriteGathered();
  writeExact(jeJournalFile, header, HeaderSize, 0, jePath);
}

std::uint8_t* Tnx1xJournalEngine::Reserve(std::size_t aCount) {
  // Bytes that would grow the buffer past the bound go out first: the
  // buffer of a large transaction stays at the bound, not twice it.
  if (jeGatheredCount > 0 && jeGatheredCount + aCount > jeGatheredCapacity &&
      jeGatheredCount + aCount > WriteBound)
    WriteGathered();
  if (jeGatheredCount + aCount > jeGatheredCapacity) {
    // Past the first 64 KB straight to the bound: doubling would hold the
    // old and the new buffer at once on every step.
    const std::size_t capacity =
        std::max({jeGatheredCapacity == 0 ? std::size_t{64} << 10 : WriteBound, jeGatheredCount + aCount});
    // Not zero-filled: every byte is written before it is used.
    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[capacity]);
    if (jeGatheredCount) std::memcpy(grown.get(), jeGathered.get(), jeGatheredCount);
    jeGathered = std::move(grown);
    jeGatheredCapacity = capacity;
  }
  std::uint8_t* at = jeGathered.get() + jeGatheredCount;
  jeGatheredCount += aCount;
  return at;
}

void Tnx1xJournalEngine::WriteGathered() {
  if (jeGatheredCount == 0) return;
  writeExact(jeJournalFile, jeGathered.get(), jeGatheredCount, jeGatheredAt, jePath);
  jeGatheredAt += static_cast<std::int64_t>(jeGatheredCount);
  jeGatheredCount = 0;
}

const std::uint8_t* Tnx1xJournalEngine::NameField(TnxBaseFile* aFile) {
  for (const auto& [file, field] : jeNames)
    if (file == aFile) return field.data();
  std::string name = platform::toUtf8(aFile->FileName());
  const std::string folder = folderWithSlash(platform::toUtf8(bjeFileName));
  if (name.compare(0, folder.size(), folder) == 0 && name.find('/', folder.size()) == std::string::npos)
    name.erase(0, folder.size());
  if (name.size() > 255)
    throw Enx1xJournalEngineException(nxErrNotSupported, u"The table file name is too long for the journal: %s",
                                      {aFile->FileName()});
  std::array<std::uint8_t, 256> field{};
  field[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(field.data() + 1, name.data(), name.size());
  jeNames.emplace_back(aFile, field);
  return jeNames.back().second.data();
}

void Tnx1xJournalEngine::AddBlock(TnxBaseTransaction* aTrans, TnxReadOnlyBlock* aBlock) {
  nxAssert(jeJournalFile >= 0, "Journal not open");
  const std::int32_t kind = Kind();
  if (kind == 0 || kind == 2) WriteJournalRecord(aBlock, aTrans, true);
  if (kind == 0 || kind == 1) WriteJournalRecord(aBlock, aTrans, false);
  if (jeGatheredCount >= WriteBound) WriteGathered();
}

void Tnx1xJournalEngine::WriteJournalRecord(TnxReadOnlyBlock* aBlock, TnxBaseTransaction* aTrans,
                                            bool aBeforeImage) {
  TnxBaseFile* file = aBlock->robFile;
  const std::uint8_t* nameField = NameField(file);
  const std::uint32_t bytes = file->BlockBytes();

  const std::uint8_t* image = nullptr;
  // What the file writes for a freed block.
  auto freedImage = [&](TnxLSN aLSN) {
    jeFreedImage.assign(bytes, 0);
    std::memcpy(jeFreedImage.data(), "DEAD", 4);
    std::memcpy(jeFreedImage.data() + 4, &aBlock->robBlockNum, 4);
    std::memcpy(jeFreedImage.data() + 8, &aLSN, 8);
    return jeFreedImage.data();
  };
  if (aBeforeImage) {
    if (aBlock->robNew && aBlock->robBlockNum != 0 && aBlock->robBlockNum < file->UsedBlocks()) {
      // A free block taken again: the disk holds it freed, and a rollback
      // must put it back so, or the undone commit's data stays in a block
      // of the free set.
      image = freedImage(file->BlockZero() ? file->BlockZero()->robLastLSN : 0);
    } else if (!aBlock->robNew) {
      // Also when the image is there: another thread may still be reading
      // it from disk, and only a finished load may be copied.
      aBlock->CacheBlockNeeded();
      nxAssert(aBlock->boCacheBlock != nullptr, "Before image not available");
      image = aBlock->boCacheBlock->Block();
    }
  } else {
    TnxModifiedBlock* newest = aBlock->robBlockListTail;
    nxAssert(newest != nullptr, "After image of a block that is not changed");
    if (newest->mbDiscarded || !newest->boCacheBlock)
      image = freedImage(aTrans->btLSN);
    else
      image = newest->boCacheBlock->Block();
  }
  const bool hasImage = image != nullptr;
  const std::size_t size = RecordHeaderSize + (hasImage ? bytes : 0);
  std::uint8_t* record = Reserve(size);
  std::memcpy(record, "NXJR", 4);
  std::memcpy(record + 4, &aBlock->robBlockNum, 4);
  record[8] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(file->BlockSize()) | (hasImage ? 0 : kNoImage));
  record[9] = aBeforeImage ? kBeforeImage : kAfterImage;
  record[10] = record[11] = 0;
  std::memcpy(record + 12, nameField, 256);
  std::uint8_t* out = record + RecordHeaderSize;
  if (image) {
    if (file->EncryptionEngine() && aBlock->robBlockNum != 0) {
      std::vector<std::uint8_t> cookie, checksum = file->Checksum();
      file->EncryptionEngine()->CodeBlockEx(image, out, bytes, aBlock->robBlockNum, cookie, checksum);
    } else {
      std::memcpy(out, image, bytes);
      // Block 0 as the file would get it: the images in memory carry no
      // checksums (they are added on the way to the disk).
      if (aBlock->robBlockNum == 0) file->ApplyHeaderChecksums(out);
    }
  }
  jeSize += static_cast<std::int64_t>(size);
}

void Tnx1xJournalEngine::FinalizeJournal() {
  nxAssert(jeJournalFile >= 0, "Journal not open");
  const std::string path = platform::toUtf8(bjeFileName);
  const std::string writing = jePath;
  // Records and flag go out together and are made durable by one sync; the
  // journal gets its name only after that, so no crash can show the flag
  // without the records it covers.
  WriteJournalHeader(true);
  WriteGathered();
  jeGathered.reset();
  jeGatheredCapacity = 0;
  // A file taken over ends where this journal ends: recovery reads records
  // up to the end of the file.
  if (jeFileSize > jeSize)
    if (const int err = fs().truncate(jeJournalFile, jeSize)) raiseIO(9218, u"Could not write the journal", writing, err);
  if (const int err = fs().sync(jeJournalFile)) raiseIO(9218, u"Could not flush the journal", writing, err);
  // From here a name may come to exist that recovery would replay: freeing
  // the journal clears its flag first.
  jeComplete = true;
  // The name is never taken over: a journal of that name not yet recovered
  // holds the only images of an earlier commit.
  if (const int err = fs().rename(writing, path))
    raiseIO(9218,
            err == EEXIST ? u"Could not name the journal: a journal of that name is already there"
                          : u"Could not name the journal",
            path, err);
  jeNamed = true;
  jePath = path;
  const std::uint64_t spares = spareSerialNow();
  if (const int err = fs().syncDirectory(platform::folderOf(path)))
    raiseIO(9218, u"Could not sync the journal's folder", path, err);
  sparesSynced(platform::folderOf(path), spares);
}

// ---- Recovery ----------------------------------------------------------------------------

void Tnx1xJournalEngine::ProcessJournal(const nxString& aJournalName, platform::FileId aFile,
                                        bool aApplyAfterImages, std::vector<std::string>* aTables) {
  const std::string journalPath = platform::toUtf8(aJournalName);
  const std::string folder = folderWithSlash(journalPath);
  // Pass 1: read and check every record and every target; nothing written.
  std::vector<Record> records;
  struct TargetCheck {
    bool ok = false;
    std::int64_t blocks = 0;  // the file's size in blocks, rounded up
  };
  std::map<std::string, TargetCheck> checkedTargets;
  std::map<std::string, std::int64_t> implied;
  // Undoing: the used-block count each table had before the commit.
  std::map<std::string, std::uint32_t> usedBefore;
  std::vector<std::string> tables;  // every table file named
  std::int64_t at = HeaderSize;
  std::uint8_t header[RecordHeaderSize];
  for (;;) {
    const std::size_t got = readSome(aFile, header, RecordHeaderSize, at, journalPath);
    if (got == 0) break;
    if (got != RecordHeaderSize) raiseShort(journalPath, RecordHeaderSize);
    if (std::memcmp(header, "NXJR", 4) != 0) raiseBadJournal(journalPath, u"record signature");
    const bool hasImage = (header[8] & kNoImage) == 0;
    const std::uint8_t code = header[8] & 0x7F;
    if (code > nxbs64k) raiseBadJournal(journalPath, u"block size code");
    if (header[9] != kBeforeImage && header[9] != kAfterImage) raiseBadJournal(journalPath, u"image kind");
    if (!hasImage && header[9] != kBeforeImage) raiseBadJournal(journalPath, u"after image without image");
    const std::uint32_t bytes = nxBlockBytes(static_cast<TnxBlockSize>(code));
    at += RecordHeaderSize;
    const std::int64_t imageAt = at;
    if (hasImage) {
      // The whole image must be there.
      std::int64_t size = 0;
      if (const int err = fs().size(aFile, size)) raiseIO(9217, u"Could not read from file", journalPath, err);
      if (size - at < static_cast<std::int64_t>(bytes)) raiseShort(journalPath, bytes);
      at += bytes;
    }
    const bool applies = hasImage && ((header[9] == kAfterImage) == aApplyAfterImages);
    std::string name(reinterpret_cast<const char*>(header + 13), header[12]);
    const bool named = !name.empty() && name.find('\0') == std::string::npos;
    if (!applies && !named) continue;
    if (!named) raiseBadJournal(journalPath, u"table name");
    std::string target = name.front() == '/' ? name : folder + name;
    target = fs().absolutePath(target);
    if (std::find(tables.begin(), tables.end(), target) == tables.end()) tables.push_back(target);
    const TnxBlockNumber block = *reinterpret_cast<const TnxBlockNumber*>(header + 4);
    // The size of the table the journaled commit left: a new block counts,
    // and so does the used-block count of a block 0 image.
    std::int64_t& size = implied[target];
    if (!hasImage) size = std::max<std::int64_t>(size, std::int64_t{block} + 1);
    if (hasImage && block == 0) {
      std::uint32_t used = 0;
      if (readSome(aFile, &used, 4, imageAt + 32, journalPath) != 4) raiseShort(journalPath, bytes);
      size = std::max<std::int64_t>(size, used);
      if (applies && !aApplyAfterImages) usedBefore[target] = used;
    }
    if (!applies) continue;
    auto checked = checkedTargets.find(target + '#' + std::to_string(code));
    if (checked == checkedTargets.end()) {
      // A target that is not there or not a table damages the journal; one
      // that cannot be read is an I/O error, tried again later.
      TargetCheck result;
      platform::PathInfo info;
      const int infoError = fs().pathInfo(target, info);
      if (infoError != 0 && infoError != ENOENT && infoError != ENOTDIR)
        raiseIO(9217, u"Could not read from file", target, infoError);
      bool ok = infoError == 0 && !info.isDirectory && !info.isSymlink;
      if (ok) {
        platform::FileOpenOptions options;
        options.access = platform::FileAccess::read;
        options.share = platform::FileShare::readWrite;
        platform::FileId id = -1;
        if (const int err = fs().open(target, options, id)) raiseIO(9221, u"File could not be opened", target, err);
        std::uint8_t zero[20] = {};
        std::size_t done = 0;
        std::int64_t fileSize = 0;
        const int readError = fs().readAt(id, zero, sizeof zero, 0, done);
        const int sizeError = readError ? 0 : fs().size(id, fileSize);
        fs().close(id);
        if (readError || sizeError)
          raiseIO(9217, u"Could not read from file", target, readError ? readError : sizeError);
        result.blocks = (fileSize + bytes - 1) / bytes;
        TnxBlockSignature signature;
        std::memcpy(signature.data(), zero, 4);
        ok = done == sizeof zero && TnxBaseFileHeaderAccessFactory::HasSignature(signature) && zero[16] == code;
      }
      result.ok = ok;
      checked = checkedTargets.emplace(target + '#' + std::to_string(code), result).first;
    }
    if (!checked->second.ok)
      throw Enx1xJournalEngineException(nxErrCannotOpenFile, u"Journal \"%s\" names \"%s\", which is not a table of that block size",
                                        {aJournalName, platform::fromUtf8(target)});
    records.push_back({imageAt, block, bytes, target, checked->second.blocks});
  }
  if (aTables) *aTables = std::move(tables);
  // A block beyond both the table and what the commit made of it is a
  // damaged record: nothing of the journal is written.
  for (const Record& r : records)
    if (std::int64_t{r.block} >= std::max(r.fileBlocks, implied[r.target]))
      throw Enx1xJournalEngineException(nxErrCannotOpenFile, u"Journal \"%s\" names block %d of \"%s\", beyond the table",
                                        {aJournalName, static_cast<std::int64_t>(r.block), platform::fromUtf8(r.target)});
  // Pass 2: write the images, then make every written file durable.
  Targets targets;
  std::vector<std::uint8_t> image;
  for (const Record& r : records) {
    auto it = targets.files.find(r.target);
    if (it == targets.files.end()) {
      platform::FileOpenOptions options;
      options.access = platform::FileAccess::readWrite;
      options.share = platform::FileShare::none;
      platform::FileId id = -1;
      if (const int err = fs().open(r.target, options, id)) raiseIO(9221, u"File could not be opened", r.target, err);
      it = targets.files.emplace(r.target, id).first;
    }
    image.resize(r.bytes);
    if (readSome(aFile, image.data(), r.bytes, r.imageAt, journalPath) != r.bytes) raiseShort(journalPath, r.bytes);
    std::size_t done = 0;
    const int err =
        fs().writeAt(it->second, image.data(), r.bytes, static_cast<std::int64_t>(r.block) * r.bytes, done);
    if (err != 0 || done != r.bytes) raiseIO(9218, u"Could not write the table file", r.target, err ? err : 5);
  }
  // Blocks the undone commit appended past the used blocks have no before
  // image; cut them off, or a scan of the whole file finds its records.
  for (const auto& [target, used] : usedBefore) {
    auto it = targets.files.find(target);
    if (it == targets.files.end() || used == 0) continue;
    std::int64_t keep = used, fileSize = 0;
    for (const Record& r : records)
      if (r.target == target) keep = std::max<std::int64_t>(keep, std::int64_t{r.block} + 1);
    std::uint32_t bytes = 0;
    for (const Record& r : records)
      if (r.target == target) bytes = r.bytes;
    keep *= bytes;
    if (const int err = fs().size(it->second, fileSize)) raiseIO(9217, u"Could not read from file", target, err);
    if (fileSize > keep)
      if (const int err = fs().truncate(it->second, keep)) raiseIO(9218, u"Could not write the table file", target, err);
  }
  for (auto& [path, id] : targets.files)
    if (const int err = fs().sync(id)) raiseIO(9218, u"Error when flushing file", path, err);
}

namespace {

// After its replay: a journal must never be replayed again once later
// commits reached its tables. Its flag is cleared and synced before the
// file goes; when that fails, its removal and the folder's sync must both
// succeed, else 9218.
void retireReplayed(const std::string& aPath, const std::string& aDir) {
  bool cleared = false;
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::readWrite;
  options.share = platform::FileShare::readWrite;
  platform::FileId id = -1;
  if (fs().open(aPath, options, id) == 0) {
    const std::int32_t zero = 0;
    std::size_t done = 0;
    cleared = fs().writeAt(id, &zero, 4, 4, done) == 0 && done == 4 && fs().sync(id) == 0;
    fs().close(id);
  }
  const int removeError = fs().remove(aPath);
  const int syncError = removeError == 0 ? fs().syncDirectory(aDir) : 0;
  if (cleared) return;  // a file that stays, or comes back, is dropped unread
  if (removeError) raiseIO(9218, u"Could not delete the journal", aPath, removeError);
  if (syncError) raiseIO(9218, u"Could not sync the journal's folder", aDir, syncError);
}

// Handles the journals aPaths of the folder aDir: incomplete ones are
// dropped, complete ones replayed in commit order and retired. Answers
// those left by an I/O error; a damaged journal stays without holding its
// tables (its replay can never succeed).
std::vector<TnxPendingJournal> handleJournals(const std::string& aDir, const std::vector<std::string>& aPaths,
                                              std::int32_t aClassKind) {
  struct Journal {
    std::string path;
    std::int64_t number;
    bool after;
  };
  std::vector<Journal> live;
  std::vector<TnxPendingJournal> pending;
  auto dropFile = [&](const std::string& aJournalPath) {
    if (fs().remove(aJournalPath) == 0) (void)fs().syncDirectory(aDir);
  };
  for (const std::string& path : aPaths) {
    platform::PathInfo fileInfo;
    const int infoError = fs().pathInfo(path, fileInfo);
    if (infoError == 0 && fileInfo.isDirectory) continue;
    try {
      if (infoError == ENOENT) {
        // Gone (removed by an earlier try): its removal must be durable.
        if (const int err = fs().syncDirectory(aDir)) raiseIO(9218, u"Could not sync the journal's folder", aDir, err);
        continue;
      }
      if (infoError != 0) raiseIO(9217, u"Could not read from file", path, infoError);
      platform::FileOpenOptions options;
      options.access = platform::FileAccess::read;
      options.share = platform::FileShare::readWrite;
      platform::FileId id = -1;
      if (const int err = fs().open(path, options, id)) raiseIO(9221, u"File could not be opened", path, err);
      std::uint8_t header[Tnx1xJournalEngine::HeaderSize];
      std::size_t got = 0;
      try {
        got = readSome(id, header, Tnx1xJournalEngine::HeaderSize, 0, path);
      } catch (...) {
        fs().close(id);
        throw;
      }
      fs().close(id);
      if (got < Tnx1xJournalEngine::HeaderSize) {
        // The writer died before its header was written, so before any
        // table block: nothing to replay.
        dropFile(path);
        continue;
      }
      if (std::memcmp(header, "NXJH", 4) != 0) raiseBadJournal(path, u"header");
      std::int32_t flag, kind;
      std::memcpy(&flag, header + 4, 4);
      std::memcpy(&kind, header + 8, 4);
      if (flag == 0) {
        dropFile(path);  // no table block was written
        continue;
      }
      if (flag != -1 || kind < 0 || kind > 2) raiseBadJournal(path, u"header");
      const bool after = kind == 1 || (kind == 0 && aClassKind != 2);
      live.push_back({path, journalNumber(platform::fileNameOf(path)), after});
    } catch (const Enx1xJournalIOException& e) {
      // Which tables it names is not known: all of the folder wait.
      pending.push_back({path, e.Message(), {}, true});
    } catch (const std::exception&) {
      // Not a journal that can be replayed: it stays for the next check.
    }
  }
  // Undo newest first, then redo oldest first.
  std::stable_sort(live.begin(), live.end(), [](const Journal& a, const Journal& b) {
    if (a.after != b.after) return !a.after;
    return a.after ? a.number < b.number : a.number > b.number;
  });
  // Journals replay in order: none goes before one that has to wait (a
  // header that could not be read, or an earlier replay that failed), or an
  // older image could end up over a newer one. They all wait with it.
  std::string waitFor = pending.empty() ? std::string() : pending.front().pjPath;
  for (const Journal& j : live) {
    if (!waitFor.empty()) {
      pending.push_back({j.path, platform::format(u"it waits for \"%s\"", {platform::fromUtf8(waitFor)}), {}, true});
      continue;
    }
    std::vector<std::string> tables;
    bool named = false;
    try {
      platform::FileOpenOptions options;
      options.access = platform::FileAccess::read;
      options.share = platform::FileShare::readWrite;
      platform::FileId id = -1;
      if (const int err = fs().open(j.path, options, id)) raiseIO(9221, u"File could not be opened", j.path, err);
      try {
        Tnx1xJournalEngine::ProcessJournal(platform::fromUtf8(j.path), id, j.after, &tables);
      } catch (...) {
        named = !tables.empty();
        fs().close(id);
        throw;
      }
      named = true;
      fs().close(id);
      retireReplayed(j.path, aDir);
    } catch (const Enx1xJournalIOException& e) {
      pending.push_back({j.path, e.Message(), tables, !named});
      waitFor = j.path;
    } catch (const std::exception&) {
      // Damaged: left in place, tried again at the next check.
    }
  }
  return pending;
}

void retryPendingJournals(const std::string& aFolder, std::int32_t aClassKind) {
  const std::vector<TnxPendingJournal> was = nxPendingJournals(aFolder);
  std::vector<std::string> paths;
  for (const TnxPendingJournal& j : was) {
    if (j.pjPath == aFolder) {
      // The folder could not be listed: the whole check again.
      Tnx1xJournalEngine::CheckKind(nxString(), platform::fromUtf8(aFolder), aClassKind);
      return;
    }
    paths.push_back(j.pjPath);
  }
  nxSetPendingJournals(aFolder, aClassKind, handleJournals(aFolder, paths, aClassKind), &retryPendingJournals);
}

}  // namespace

void Tnx1xJournalEngine::CheckKind(const nxString&, const nxString& aPath, std::int32_t aClassKind) {
  std::string dir = fs().absolutePath(platform::toUtf8(aPath));
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string folder = dir == "/" ? dir : dir + "/";
  platform::PathInfo info;
  if (dir.empty() || fs().pathInfo(dir, info) != 0 || !info.isDirectory)
    throw Enx1xJournalEngineException(nxErrAliasDirNotFound, u"The alias references a directory that does not exist.");
  std::vector<std::string> names;
  std::vector<TnxPendingJournal> pending;
  if (const int err = fs().listDirectory(dir, names)) {
    // Journals unseen: every table of the folder waits for a retry.
    try {
      raiseIO(9217, u"Could not list the folder", dir, err);
    } catch (const Enx1xJournalIOException& e) {
      pending.push_back({dir, e.Message(), {}, true});
    }
  } else {
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      if (endsWithWritingExtension(name)) {
        // Its commit never reached a table file.
        (void)fs().remove(folder + name);
        continue;
      }
      if (endsWithJournalExtension(name)) paths.push_back(folder + name);
    }
    pending = handleJournals(dir, paths, aClassKind);
  }
  nxSetPendingJournals(dir, aClassKind, std::move(pending), &retryPendingJournals);
}

// Start-ups of this module, counted: only the first registers, the last
// finalisation unregisters.
namespace {
TnxUseCount gJournalEngineModuleStarts{0};
std::atomic<const platform::ClassInfo*> gDefaultJournalEngineClass{nullptr};
}  // namespace

const platform::ClassInfo* nxGetDefaultJournalEngineClass() {
  return gDefaultJournalEngineClass.load(std::memory_order_acquire);
}

void nxSetDefaultJournalEngineClass(const platform::ClassInfo* aClass) {
  nxAssert(!aClass || aClass->inheritsFrom(TnxBaseJournalEngine::staticClassInfo()), "Not a journal engine class");
  gDefaultJournalEngineClass.store(aClass, std::memory_order_release);
}

void nxseJournalEngineInitialize() {
  TnxCountedStart started(gJournalEngineModuleStarts);
  if (!started) return;
  platform::registerClass(Tnx1xJournalEngine::staticClassInfo());
  platform::registerClass(Tnx1xCommitJournalEngine::staticClassInfo());
  platform::registerClass(Tnx1xRollbackJournalEngine::staticClassInfo());
  nxSetDefaultJournalEngineClass(&Tnx1xRollbackJournalEngine::staticClassInfo());
}

void nxseJournalEngineFinalize() {
  if (!nxUseCountLeave(gJournalEngineModuleStarts)) return;
  dropSpares();
  nxSetDefaultJournalEngineClass(nullptr);
  platform::unregisterClass(Tnx1xRollbackJournalEngine::staticClassInfo());
  platform::unregisterClass(Tnx1xCommitJournalEngine::staticClassInfo());
  platform::unregisterClass(Tnx1xJournalEngine::staticClassInfo());
}
