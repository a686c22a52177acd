/*
 * Implements the POSIX side of the FileSystem seam: lexical path helpers, the share rule, and
 * PosixFileSystem, whose operations map onto Linux system calls and answer errno values. Share
 * modes are enforced with open-file-description locks on four bytes far past any data: each open
 * first takes shared locks for what it holds and what it denies, then probes for other
 * descriptions' locks on the opposite bytes. The current file system is an atomic pointer that
 * falls back to a function-local PosixFileSystem, and a serial rises on every swap.
 */
#include "plFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "plOs.h"

namespace platform {

// "/a" gives "/" because the slash is at index 0, "a/b" gives "a", and "a" gives "".
std::string folderOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : aPath.substr(0, slash);
}

std::string fileNameOf(const std::string& aPath) {
  const std::size_t slash = aPath.find_last_of('/');
  return slash == std::string::npos ? aPath : aPath.substr(slash + 1);
}

// The loop runs while i equals the size too, so the text after the last slash is seen. Empty and
// "." parts are dropped and ".." removes the previous part, or nothing at the root: "/a/./b/../c/"
// gives "/a/c/" and "/../x" gives "/x".
std::string normalizePath(const std::string& aAbsolutePath) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= aAbsolutePath.size()) {
    std::size_t j = aAbsolutePath.find('/', i);
    if (j == std::string::npos) j = aAbsolutePath.size();
    const std::string part = aAbsolutePath.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string& p : parts) {
    result.push_back('/');
    result.append(p);
  }
  if (result.empty()) result.push_back('/');
  // A trailing slash is put back only when the input ended with one and the result is more than
  // the root.
  if (aAbsolutePath.size() > 1 && aAbsolutePath.back() == '/' && result.size() > 1) result.push_back('/');
  return result;
}

// link fails with EEXIST when aTo exists, so an existing target is never replaced. If the unlink
// fails, the new name is removed again so the file keeps only its old name.
int renameByLink(const std::string& aFrom, const std::string& aTo) {
  if (::link(aFrom.c_str(), aTo.c_str()) != 0) return errno;
  if (::unlink(aFrom.c_str()) != 0) {
    const int err = errno;
    (void)::unlink(aTo.c_str());
    return err;
  }
  return 0;
}

namespace {

bool grantsRead(FileAccess a) { return a != FileAccess::write; }
bool grantsWrite(FileAccess a) { return a != FileAccess::read; }
bool sharesRead(FileShare s) { return s != FileShare::none; }
bool sharesWrite(FileShare s) { return s == FileShare::readWrite; }

}  // namespace

// Both directions are checked. For example, a write open sharing readWrite against an open that
// shares only read fails at the second test, because the other open does not share write.
bool shareCompatible(FileAccess aAccess, FileShare aShare, FileAccess aOtherAccess, FileShare aOtherShare) {
  if (grantsRead(aAccess) && !sharesRead(aOtherShare)) return false;
  if (grantsWrite(aAccess) && !sharesWrite(aOtherShare)) return false;
  if (grantsRead(aOtherAccess) && !sharesRead(aShare)) return false;
  if (grantsWrite(aOtherAccess) && !sharesWrite(aShare)) return false;
  return true;
}

bool isShareConflict(int aError) { return aError == EWOULDBLOCK; }
int shareConflictError() { return EWOULDBLOCK; }

namespace {

// Lock bytes, far beyond any block offset: one per access kind an open
// holds, one per access kind it denies.
constexpr off_t kLockBase = off_t{1} << 62;
enum LockByte : off_t { lbReadAccess = 0, lbWriteAccess = 1, lbDenyRead = 2, lbDenyWrite = 3 };

// Every lock this file places is shared, so taking one never conflicts with another open's locks.
// F_OFD_SETLK does not wait.
int setSharedLock(int aFd, off_t aByte) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + aByte;
  fl.l_len = 1;
  return fcntl(aFd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// True when another open file description holds a lock on the byte.
bool othersHold(int aFd, off_t aByte) {
  // The probe asks about a write lock because one would conflict with any lock, so F_OFD_GETLK
  // reports every lock that other descriptions hold. This description's own locks are not
  // reported. A failed probe counts as held, which refuses the open.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + aByte;
  fl.l_len = 1;
  if (fcntl(aFd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

// Both racing opens see each other's locks, so two conflicting opens never
// both succeed (at worst both fail).
int takeShareLocks(int aFd, FileAccess aAccess, FileShare aShare) {
  // Locking stops at the first failure. Locks already taken are dropped when the caller closes the
  // descriptor.
  const bool read = grantsRead(aAccess), write = grantsWrite(aAccess);
  const bool denyRead = !sharesRead(aShare), denyWrite = !sharesWrite(aShare);
  int err = 0;
  if (read && !err) err = setSharedLock(aFd, lbReadAccess);
  if (write && !err) err = setSharedLock(aFd, lbWriteAccess);
  if (denyRead && !err) err = setSharedLock(aFd, lbDenyRead);
  if (denyWrite && !err) err = setSharedLock(aFd, lbDenyWrite);
  if (err) return err;
  // Each access held is tested against other opens' deny byte, and each denial against their
  // access byte. This is the rule of shareCompatible, applied through the lock table.
  if ((read && othersHold(aFd, lbDenyRead)) || (write && othersHold(aFd, lbDenyWrite)) ||
      (denyRead && othersHold(aFd, lbReadAccess)) || (denyWrite && othersHold(aFd, lbWriteAccess)))
    return EWOULDBLOCK;
  return 0;
}

class PosixFileSystem final : public FileSystem {
 public:
  // O_CREAT is set without O_TRUNC; truncation waits until the share locks are held. The mode 0666
  // is narrowed by the process umask.
  int open(const std::string& aPath, const FileOpenOptions& aOptions, FileId& aFile) override {
    aFile = -1;
    int flags = O_CLOEXEC;
    switch (aOptions.access) {
      case FileAccess::read: flags |= O_RDONLY; break;
      case FileAccess::write: flags |= O_WRONLY; break;
      case FileAccess::readWrite: flags |= O_RDWR; break;
    }
    if (aOptions.create) flags |= O_CREAT;
    // O_DSYNC is set only when the open can write.
    if (aOptions.writeThrough && aOptions.access != FileAccess::read) flags |= O_DSYNC;
    const int fd = ::open(aPath.c_str(), flags, 0666);
    if (fd < 0) return errno;
    // Closing the descriptor also releases the locks takeShareLocks placed.
    if (const int err = takeShareLocks(fd, aOptions.access, aOptions.share)) {
      ::close(fd);
      return err;
    }
    // Truncate only once the share check passed: a refused create must not
    // destroy another opener's file.
    if (aOptions.create && ftruncate(fd, 0) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    aFile = fd;
    return 0;
  }

  // aFile stays -1 unless a descriptor is obtained. An empty folder falls back to TMPDIR, or to
  // /tmp when it is unset or empty, so folder.back() below has a character to read.
  int openUnnamed(const std::string& aFolder, FileId& aFile) override {
    aFile = -1;
    std::string folder = aFolder;
    if (folder.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      folder = tmp && *tmp ? tmp : "/tmp";
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      // Only these errno values count as "no O_TMPFILE support"; any other failure is answered
      // directly.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
      // No O_TMPFILE here: a named file unlinked at once.
      if (folder.back() != '/') folder.push_back('/');
      // The process id and a per-instance serial keep names apart, and O_EXCL refuses a name that
      // already exists. Unlinking right after the open leaves the file reachable only through the
      // descriptor.
      const std::string name = folder + "DazavAV_TemporaryStorage_" + std::to_string(currentProcessId()) + "_" +
                               std::to_string(unnamedSerial_.fetch_add(1)) + ".tmp";
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) return errno;
      ::unlink(name.c_str());
    }
    aFile = fd;
    return 0;
  }

  int close(FileId aFile) override { return ::close(static_cast<int>(aFile)) == 0 ? 0 : errno; }

  // pread may transfer less than asked, so the loop continues at the advanced offset. EINTR is
  // retried, and a 0 return means end of file, answered as success with a short aDone: reading 50
  // bytes at 80 from a 100-byte file gives aDone 20.
  int readAt(FileId aFile, void* aBuffer, std::size_t aCount, std::int64_t aOffset, std::size_t& aDone) override {
    aDone = 0;
    auto* p = static_cast<char*>(aBuffer);
    while (aDone < aCount) {
      const ssize_t n = ::pread(static_cast<int>(aFile), p + aDone, aCount - aDone,
                                static_cast<off_t>(aOffset + static_cast<std::int64_t>(aDone)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      aDone += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int writeAt(FileId aFile, const void* aBuffer, std::size_t aCount, std::int64_t aOffset,
              std::size_t& aDone) override {
    aDone = 0;
    const auto* p = static_cast<const char*>(aBuffer);
    while (aDone < aCount) {
      const ssize_t n = ::pwrite(static_cast<int>(aFile), p + aDone, aCount - aDone,
                                 static_cast<off_t>(aOffset + static_cast<std::int64_t>(aDone)));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // A write that moves no bytes would loop forever, so it answers EIO.
      if (n == 0) return EIO;
      aDone += static_cast<std::size_t>(n);
    }
    return 0;
  }

  int sync(FileId aFile) override { return fdatasync(static_cast<int>(aFile)) == 0 ? 0 : errno; }

  int truncate(FileId aFile, std::int64_t aSize) override {
    return ftruncate(static_cast<int>(aFile), static_cast<off_t>(aSize)) == 0 ? 0 : errno;
  }

  // FALLOC_FL_KEEP_SIZE leaves the file length unchanged. EOPNOTSUPP is answered as success, and
  // the bytes then stay as they were.
  int punchHole(FileId aFile, std::int64_t aOffset, std::int64_t aLength) override {
    if (::fallocate(static_cast<int>(aFile), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(aOffset),
                    static_cast<off_t>(aLength)) == 0)
      return 0;
    return errno == EOPNOTSUPP ? 0 : errno;
  }

  int size(FileId aFile, std::int64_t& aSize) override {
    struct stat st {};
    if (fstat(static_cast<int>(aFile), &st) != 0) return errno;
    aSize = st.st_size;
    return 0;
  }

  int identity(FileId aFile, FileIdentityInfo& aInfo) override {
    // When the failed call left errno at 0, EIO is answered so a failure never reads as 0.
    return fileIdentityOf(static_cast<int>(aFile), aInfo) ? 0 : (errno ? errno : EIO);
  }

  // lstat tells whether the path is a link. stat then follows the link, so the other fields
  // describe the target. A dangling link answers 0 with only isSymlink set.
  int pathInfo(const std::string& aPath, PathInfo& aInfo) override {
    aInfo = {};
    struct stat st {};
    if (lstat(aPath.c_str(), &st) != 0) return errno;
    aInfo.isSymlink = S_ISLNK(st.st_mode);
    if (aInfo.isSymlink && stat(aPath.c_str(), &st) != 0) return 0;  // a dangling link is still a link
    aInfo.isDirectory = S_ISDIR(st.st_mode);
    // writable reflects the mode bits only, not whether this process may write.
    aInfo.writable = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    aInfo.size = st.st_size;
    aInfo.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return 0;
  }

  int remove(const std::string& aPath) override { return ::unlink(aPath.c_str()) == 0 ? 0 : errno; }

  int rename(const std::string& aFrom, const std::string& aTo) override {
    // With RENAME_NOREPLACE, an existing aTo answers EEXIST.
    if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    // A kernel or file system without the flag: a plain rename would
    // replace the target silently, a hard link never does.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    return renameByLink(aFrom, aTo);
  }

  int listDirectory(const std::string& aPath, std::vector<std::string>& aNames) override {
    aNames.clear();
    DIR* dir = opendir(aPath.c_str());
    if (!dir) return errno;
    // An error from readdir ends the loop like the end of the folder and is not reported.
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") aNames.push_back(name);
    }
    closedir(dir);
    return 0;
  }

  int syncDirectory(const std::string& aPath) override {
    const int fd = ::open(aPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int err = fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
  }

  int fileSystemType(const std::string& aPath, std::string& aType) override {
    struct statfs st {};
    if (statfs(aPath.c_str(), &st) != 0) return errno;
    // Magic numbers not listed here answer "other", still with result 0.
    switch (st.f_type) {
      case MSDOS_SUPER_MAGIC: aType = "vfat"; break;
      case EXT4_SUPER_MAGIC: aType = "ext4"; break;
      case TMPFS_MAGIC: aType = "tmpfs"; break;
      case BTRFS_SUPER_MAGIC: aType = "btrfs"; break;
      case XFS_SUPER_MAGIC: aType = "xfs"; break;
      case OVERLAYFS_SUPER_MAGIC: aType = "overlay"; break;
      default: aType = "other"; break;
    }
    return 0;
  }

  // A relative path is appended to the current folder, or to "/" when that cannot be read. With
  // cwd /home, "a/../b" gives "/home/b".
  std::string absolutePath(const std::string& aPath) override {
    if (!aPath.empty() && aPath.front() == '/') return normalizePath(aPath);
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    std::string joined = ec ? std::string("/") : cwd.string();
    joined.push_back('/');
    joined.append(aPath);
    return normalizePath(joined);
  }

  int freeSpace(const std::string& aPath, std::uint64_t& aBytes) override {
    struct statvfs st {};
    if (statvfs(aPath.c_str(), &st) != 0) return errno;
    // f_bavail counts the blocks available to unprivileged callers; multiplying by f_frsize gives
    // bytes.
    aBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return 0;
  }

  int createDirectories(const std::string& aPath) override {
    std::error_code ec;
    std::filesystem::create_directories(aPath, ec);
    if (ec) return ec.value();
    struct stat st {};
    // The stat confirms that the path ended up a folder; a file in its place answers ENOTDIR.
    if (::stat(aPath.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  }

 private:
  // Used only to make the fallback names of openUnnamed distinct within this instance.
  std::atomic<std::uint32_t> unnamedSerial_{0};
};

// nullptr means the POSIX file system is current.
std::atomic<FileSystem*> gCurrent{nullptr};
std::atomic<std::uint64_t> gCurrentSerial{0};

}  // namespace

// Base-class defaults for file systems that do not override these operations: ENOSYS, with aBytes
// set to 0.
int FileSystem::freeSpace(const std::string&, std::uint64_t& aBytes) {
  aBytes = 0;
  return ENOSYS;
}

int FileSystem::createDirectories(const std::string&) { return ENOSYS; }

FileSystem& posixFileSystem() {
  // Constructed on first use, so it exists before any caller needs it.
  static PosixFileSystem fs;
  return fs;
}

FileSystem& currentFileSystem() {
  FileSystem* fs = gCurrent.load(std::memory_order_acquire);
  return fs ? *fs : posixFileSystem();
}

// The serial is raised after the exchange. A null previous pointer is answered as the POSIX
// instance, so the result can be passed back to restore the old state.
FileSystem* setCurrentFileSystem(FileSystem* aFileSystem) {
  FileSystem* old = gCurrent.exchange(aFileSystem, std::memory_order_acq_rel);
  gCurrentSerial.fetch_add(1, std::memory_order_acq_rel);
  return old ? old : &posixFileSystem();
}

std::uint64_t currentFileSystemSerial() { return gCurrentSerial.load(std::memory_order_acquire); }

}  // namespace platform
