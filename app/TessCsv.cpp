/*
 * Formats CSV fields and lines, prefixes the UTF-8 byte-order mark, and writes a file by way of a
 * temporary copy. Callers build text with tessCsvLine, turn it into bytes with tessCsvBytes, and
 * hand those to tessWriteWholeFile. The writer uses two side names beside the target, aPath plus
 * ".~new" and ".~old". Each failure that throws first removes the ".~new" file, then reports
 * through csvIoError where the old file now is.
 */
#include "TessCsv.h"

#include <cerrno>

#include "plErrors.h"
#include "plFileSystem.h"

using platform::UnicodeString;

UnicodeString tessCsvField(const UnicodeString& aField) {
  bool quote = false;
  // U+0001 to U+0020 covers tab, CR, LF and space. An empty field has no character to trigger
  // quoting, so it comes back empty. Example: say "hi" becomes "say ""hi""" with the outer quotes
  // added.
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

// A comma goes before every field but the first. An empty vector gives a line that is only CR LF.
UnicodeString tessCsvLine(const std::vector<UnicodeString>& aFields) {
  UnicodeString line;
  for (std::size_t i = 0; i < aFields.size(); ++i) {
    if (i > 0) line += u',';
    line += tessCsvField(aFields[i]);
  }
  line += u"\r\n";
  return line;
}

// The three bytes EF BB BF are the UTF-8 encoding of the byte-order mark, placed before the
// converted text.
std::string tessCsvBytes(const UnicodeString& aText) { return "\xEF\xBB\xBF" + platform::toUtf8(aText); }

namespace {

// Where the old file is after a failed write.
enum class CsvOld { none, kept, setAside };

// The learner's words for a write that failed with aErrno: why, and that
// nothing was written.
[[noreturn]] void csvIoError(int aErrno, const std::string& aPath, CsvOld aOld) {
  // The first switch picks the reason from aErrno, the second adds where the old file is. The
  // function always ends by throwing OsError with aErrno as its code.
  const std::string name = "「" + aPath + "」";
  std::string text;
  switch (aErrno) {
    case ENOSPC:
    case EDQUOT:
      text = "ディスクの空き容量が足りないため、" + name + "を書き込めませんでした。";
      break;
    case EACCES:
    case EPERM:
      text = name + "に書き込む権限がないため、書き込めませんでした。";
      break;
    case EROFS:
      text = name + "は読み取り専用の場所にあるため、書き込めませんでした。";
      break;
    default:
      text = name + "を書き込めませんでした（エラー番号 " + std::to_string(aErrno) + "）。";
  }
  switch (aOld) {
    case CsvOld::none:
      text += "\n何も書き込まれていません（ファイルは作られていません）。";
      break;
    case CsvOld::kept:
      text += "\n何も書き込まれていません。元のファイルはそのまま残っています。";
      break;
    case CsvOld::setAside:
      text += "\n何も書き込まれていません。元のファイルは「" + aPath + ".~old」に残っています。";
      break;
  }
  throw platform::OsError(aErrno, text);
}

bool csvExists(platform::FileSystem& aFs, const std::string& aPath) {
  platform::PathInfo info;
  // True only when pathInfo succeeds; any nonzero result counts as no file.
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
  // Writes at offset "written" until every byte is out, since one writeAt may write only part of
  // the buffer. Empty aBytes skips the loop and leaves an empty, synced file.
  while (result == 0 && written < aBytes.size()) {
    std::size_t done = 0;
    result = aFs.writeAt(file, aBytes.data() + written, aBytes.size() - written,
                         static_cast<std::int64_t>(written), done);
    // A successful write of zero bytes would loop forever, so it is turned into EIO.
    if (result == 0 && done == 0) result = EIO;
    written += done;
  }
  // Sync runs only after a complete write, so the file's content is durable before any rename
  // gives it the target's name.
  if (result == 0) result = aFs.sync(file);
  const int closed = aFs.close(file);
  // Close always runs once open succeeded. Its error is reported only when the write and the sync
  // both succeeded, so the first failure wins.
  return result ? result : closed;
}

}  // namespace

void tessWriteWholeFile(const std::string& aPath, const std::string& aBytes) {
  platform::FileSystem& fs = platform::currentFileSystem();
  const std::string temp = aPath + ".~new";
  const std::string old = aPath + ".~old";
  const bool replacing = csvExists(fs, aPath);
  const CsvOld kept = replacing ? CsvOld::kept : CsvOld::none;
  // Leftovers of an earlier failed run are ours to replace.
  fs.remove(temp);
  // A failure here comes before the target is touched. The partly written temporary file is
  // removed, and the message says nothing was written.
  if (const int failed = csvWriteNew(fs, temp, aBytes)) {
    fs.remove(temp);
    csvIoError(failed, aPath, kept);
  }
  // Rename never replaces: the old file steps aside under a second name
  // until the new one holds the target's name.
  if (replacing) {
    // A leftover ".~old" from an earlier run is cleared so the target can take that name.
    fs.remove(old);
    if (const int failed = fs.rename(aPath, old)) {
      fs.remove(temp);
      csvIoError(failed, aPath, kept);
    }
  }
  // If this rename fails after the target was moved aside, the old file is renamed back. Only when
  // that also fails does the message point to ".~old".
  if (const int failed = fs.rename(temp, aPath)) {
    const bool back = !replacing || fs.rename(old, aPath) == 0;
    fs.remove(temp);
    csvIoError(failed, aPath, back ? kept : CsvOld::setAside);
  }
  // The old copy is removed only after the new file holds the target's name.
  if (replacing) fs.remove(old);
  const std::string folder = platform::folderOf(aPath);
  // Syncing the folder makes the renames durable. A bare file name has an empty folder, so "." is
  // used.
  fs.syncDirectory(folder.empty() ? "." : folder);
}
