#include "TessCsv.h"

#include <cerrno>

#include "plErrors.h"
#include "plFileSystem.h"

using platform::UnicodeString;

UnicodeString tessCsvField(const UnicodeString& aField) {
  bool quote = false;
  for (char16_t c : aField) quote = quote || c == u',' || c == u'"' || (c >= 0x0001 && c <= 0x0020);
  if (!quote) return aField;
  UnicodeString out = u"\"";
  for (char16_t c : aField) {
    out += c;
    if (c == u'"') out += u'"';
  }
  out += u'"';
  return out;
}

UnicodeString tessCsvLine(const std::vector<UnicodeString>& aFields) {
  UnicodeString line;
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (i > 0) line += u',';
    line += tessCsvField(aFields[i]);
  }
  line += u"\r\n";
  return line;
}

std::string tessCsvBytes(const UnicodeString& aText) { return "\xEF\xBB\xBF" + platform::toUtf8(aText); }

namespace {

[[noreturn]] void csvIoError(int aErrno) {
  throw platform::OsError(aErrno, "I/O error " + std::to_string(aErrno));
}

bool csvExists(platform::FileSystem& aFs, const std::string& aPath) {
  platform::PathInfo info;
  return aFs.pathInfo(aPath, info) == 0;
}

// Writes and syncs aBytes as the new file aPath; 0 or an errno value.
int csvWriteNew(platform::FileSystem& aFs, const std::string& aPath, const std::string& aBytes) {
  platform::FileOpenOptions options;
  options.access = platform::FileAccess::readWrite;
  options.create = true;
  platform::FileId file = -1;
  if (const int opened = aFs.open(aPath, options, file)) return opened;
  int result = 0;
  std::size_t written = 0;
  while (result == 0 && written < aBytes.size()) {
    std::size_t done = 0;
    result = aFs.writeAt(file, aBytes.data() + written, aBytes.size() - written,
                         static_cast<std::int64_t>(written), done);
    if (result == 0 && done == 0) result = EIO;
    written += done;
  }
  if (result == 0) result = aFs.sync(file);
  const int closed = aFs.close(file);
  return result ? result : closed;
}

}  // namespace

void tessWriteWholeFile(const std::string& aPath, const std::string& aBytes) {
  platform::FileSystem& fs = platform::currentFileSystem();
  const std::string temp = aPath + ".~new";
  const std::string old = aPath + ".~old";
  // Leftovers of an earlier failed run are ours to replace.
  fs.remove(temp);
  if (const int failed = csvWriteNew(fs, temp, aBytes)) {
    fs.remove(temp);
    csvIoError(failed);
  }
  // Rename never replaces: the old file steps aside under a second name
  // until the new one holds the target's name.
  const bool replacing = csvExists(fs, aPath);
  if (replacing) {
    fs.remove(old);
    if (const int failed = fs.rename(aPath, old)) {
      fs.remove(temp);
      csvIoError(failed);
    }
  }
  if (const int failed = fs.rename(temp, aPath)) {
    if (replacing) fs.rename(old, aPath);
    fs.remove(temp);
    csvIoError(failed);
  }
  if (replacing) fs.remove(old);
  const std::string folder = platform::folderOf(aPath);
  fs.syncDirectory(folder.empty() ? "." : folder);
}
