// A file system that passes every call to another one: tests derive from it
// and override only the calls they watch, delay or fail (a read of one
// block held at a gate, a hook after each read, slow reads).
#pragma once

#include <string>
#include <vector>

#include "plFileSystem.h"

namespace nxtest {

// Each override passes its arguments unchanged to inner_ and returns the inner result as is,
// including any out-parameters the inner call fills in. A derived test class overrides only the
// calls it wants to watch, delay or fail, and calls this base version to reach the real file
// system.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  // Only a reference is kept and nothing is owned, so the inner file system must outlive this
  // object.
  explicit ForwardingFileSystem(platform::FileSystem& aInner) : inner_(aInner) {}

  int open(const std::string& aPath, const platform::FileOpenOptions& aOptions, platform::FileId& aFile) override {
    return inner_.open(aPath, aOptions, aFile);
  }
  int openUnnamed(const std::string& aFolder, platform::FileId& aFile) override {
    return inner_.openUnnamed(aFolder, aFile);
  }
  int close(platform::FileId aFile) override { return inner_.close(aFile); }
  // aDone is set by the inner call alone; this layer neither checks nor changes the count or the
  // offset.
  int readAt(platform::FileId aFile, void* aBuffer, std::size_t aCount, std::int64_t aOffset,
             std::size_t& aDone) override {
    return inner_.readAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  // Writes are forwarded with the same offset and count, so a derived class can wrap this call and
  // inspect or alter the buffer before the inner system sees it.
  int writeAt(platform::FileId aFile, const void* aBuffer, std::size_t aCount, std::int64_t aOffset,
              std::size_t& aDone) override {
    return inner_.writeAt(aFile, aBuffer, aCount, aOffset, aDone);
  }
  int sync(platform::FileId aFile) override { return inner_.sync(aFile); }
  int truncate(platform::FileId aFile, std::int64_t aSize) override { return inner_.truncate(aFile, aSize); }
  int punchHole(platform::FileId aFile, std::int64_t aOffset, std::int64_t aLength) override {
    return inner_.punchHole(aFile, aOffset, aLength);
  }
  int size(platform::FileId aFile, std::int64_t& aSize) override { return inner_.size(aFile, aSize); }
  int identity(platform::FileId aFile, platform::FileIdentityInfo& aInfo) override {
    return inner_.identity(aFile, aInfo);
  }
  int pathInfo(const std::string& aPath, platform::PathInfo& aInfo) override { return inner_.pathInfo(aPath, aInfo); }
  int remove(const std::string& aPath) override { return inner_.remove(aPath); }
  int rename(const std::string& aFrom, const std::string& aTo) override { return inner_.rename(aFrom, aTo); }
  int listDirectory(const std::string& aPath, std::vector<std::string>& aNames) override {
    return inner_.listDirectory(aPath, aNames);
  }
  int syncDirectory(const std::string& aPath) override { return inner_.syncDirectory(aPath); }
  int fileSystemType(const std::string& aPath, std::string& aType) override {
    return inner_.fileSystemType(aPath, aType);
  }
  std::string absolutePath(const std::string& aPath) override { return inner_.absolutePath(aPath); }

 protected:
  // Protected so derived test file systems can call the inner system directly and bypass their own
  // overrides.
  platform::FileSystem& inner_;
};

}  // namespace nxtest
