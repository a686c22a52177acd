// The drill program's CSV files: the point list and the answer history as a
// spreadsheet opens them.
//
// Form: UTF-8 with a byte-order mark (by which spreadsheet programs tell the
// charset, so Japanese opens without mojibake and no character is lost),
// every line ended with CR LF. A field with a comma, a double quote or a
// character from U+0001 to U+0020 is enclosed in double quotes with each
// inner double quote doubled; every other field, the empty one included,
// stands as it is.
//
// Writing: the whole file is built in memory and written to a temporary
// name in the target's folder; only a complete file takes the target's
// name, so a failed write leaves an existing file as it was. Files go
// through platform::currentFileSystem().
// Thread safety: none needed; plain functions over their arguments.
#pragma once

#include <string>
#include <vector>

#include "plString.h"

// aField as one field of a line.
platform::UnicodeString tessCsvField(const platform::UnicodeString& aField);
// The fields joined with "," and ended with CR LF.
platform::UnicodeString tessCsvLine(const std::vector<platform::UnicodeString>& aFields);
// The file's bytes for aText: the byte-order mark, then aText in UTF-8.
std::string tessCsvBytes(const platform::UnicodeString& aText);
// Makes aBytes the whole content of the file aPath (an existing one is
// replaced only once the new content is complete and durable). A failure
// leaves aPath unchanged and raises platform::OsError (code: the errno)
// whose text tells the learner, in the program's language, why (a full
// disk, no permission, a read-only place, or the error number) and that
// nothing was written.
void tessWriteWholeFile(const std::string& aPath, const std::string& aBytes);
