/*
 * Implements byte streams and a tagged binary value format on top of them. TStream derives size,
 * exact-count reads and writes, and chunked copying from the virtual Read, Write and Seek. The
 * memory streams keep a pointer, a size and a position (cmsMemory, cmsSize, cmsPosition);
 * TnxMemoryStream grows its memory by reserving virtual memory and then committing pages, while
 * TnxAnsiStringStream keeps its bytes in a std::string. TnxWriter buffers output and writes each
 * value as a one-byte tag followed by its payload, picking the shortest form. TnxReader buffers
 * input, checks tags and lengths against the bytes that remain, and SkipValue walks past nested
 * values without recursion; each keeps its own buffer, so the stream's position differs from
 * theirs until FlushBuffer or the reader's destructor settles it.
 */
#include "nxllStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "nxllBde.h"
#include "nxllException.h"
#include "plCodePage.h"
#include "plFile.h"
#include "plVirtualMemory.h"

// Messages for the read, write and tag-mismatch exceptions raised below.
const char* const nxStreamReadErrorText = "Stream read error";
const char* const nxStreamWriteErrorText = "Stream write error";
const char* const nxInvalidPropertyValueText = "Invalid property value";

// Registers each stream class with its parent in the platform's class-info table, under its name.
PL_CLASS_INFO_IMPL(TStream, platform::TObject, "TStream", nullptr)
PL_CLASS_INFO_IMPL(TnxCustomMemoryStream, TStream, "TnxCustomMemoryStream", nullptr)
PL_CLASS_INFO_IMPL(TnxMemoryStream, TnxCustomMemoryStream, "TnxMemoryStream", nullptr)
PL_CLASS_INFO_IMPL(TnxStaticMemoryStream, TnxCustomMemoryStream, "TnxStaticMemoryStream", nullptr)
PL_CLASS_INFO_IMPL(TnxAnsiStringStream, TStream, "TnxAnsiStringStream", nullptr)

// ---------------------------------------------------------------- TStream

std::int64_t TStream::Size() {
  // Measures by seeking to the end and then back to the saved position, so a stream whose Seek
  // cannot move cannot report a true size.
  const std::int64_t pos = Seek(0, soCurrent);
  const std::int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

// A plain stream has no settable size; only derived streams that override this accept a resize.
void TStream::SetSize(std::int64_t) { throw EWriteError(nxStreamWriteErrorText); }

// Turns a short read into an exception, so callers can rely on all aCount bytes being filled; a
// zero or negative count does nothing and never calls Read.
void TStream::ReadBuffer(void* aBuffer, std::int32_t aCount) {
  if (aCount > 0 && Read(aBuffer, aCount) != aCount) throw EReadError(nxStreamReadErrorText);
}

// Same contract for writing: either all aCount bytes go out or EWriteError is thrown.
void TStream::WriteBuffer(const void* aBuffer, std::int32_t aCount) {
  if (aCount > 0 && Write(aBuffer, aCount) != aCount) throw EWriteError(nxStreamWriteErrorText);
}

// A zero count means the whole source: it rewinds the source to 0 and copies Size() bytes, e.g. a
// 150000-byte source goes across in chunks of 65536, 65536 and 18928. Each chunk uses ReadBuffer,
// so a source shorter than aCount throws instead of returning a partial count.
std::int64_t TStream::CopyFrom(TStream& aSource, std::int64_t aCount) {
  if (aCount == 0) {
    aSource.SetPosition(0);
    aCount = aSource.Size();
  }
  constexpr std::int32_t kChunk = 65536;
  // One 64 KiB heap buffer is reused for every chunk.
  auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::int64_t done = 0;
  while (done < aCount) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(kChunk, aCount - done));
    aSource.ReadBuffer(buffer.get(), n);
    WriteBuffer(buffer.get(), n);
    done += n;
  }
  return done;
}

// ---------------------------------------------------- TnxCustomMemoryStream

std::int32_t TnxCustomMemoryStream::Read(void* aBuffer, std::int32_t aCount) {
  // A position before the start or at or past the end, or a negative count, yields 0 bytes without
  // moving; otherwise the count is cut to what lies between position and size.
  if (cmsPosition < 0 || aCount < 0 || cmsPosition >= cmsSize) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(aCount, cmsSize - cmsPosition));
  std::memcpy(aBuffer, cmsMemory + cmsPosition, static_cast<std::size_t>(n));
  cmsPosition += n;
  return n;
}

// No clamping: the position may go negative or past the size, and Read and Write test for that
// instead.
std::int64_t TnxCustomMemoryStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  switch (aOrigin) {
    case soBeginning: cmsPosition = aOffset; break;
    case soCurrent: cmsPosition += aOffset; break;
    case soEnd: cmsPosition = cmsSize + aOffset; break;
  }
  return cmsPosition;
}

// Writes the whole content from offset 0, whatever the current position.
void TnxCustomMemoryStream::SaveToStream(TStream& aStream) {
  if (cmsSize != 0) aStream.WriteBuffer(cmsMemory, cmsSize);
}

namespace {

// errno is captured first, before the strings are built, and the OsError message joins the action,
// the file name and the system's text for the code.
[[noreturn]] void fileError(const std::string& aFileName, const char* aWhat) {
  const int e = errno;
  throw platform::OsError(e, std::string(aWhat) + " " + aFileName + ": " + std::strerror(e));
}

}  // namespace

// Creates or truncates the file and writes the whole content; a failed close is reported as a
// write error too.
void TnxCustomMemoryStream::SaveToFile(const std::string& aFileName) {
  platform::File f;
  if (!f.open(aFileName, platform::File::Mode::createWrite)) fileError(aFileName, "Cannot create file");
  if (cmsSize != 0 && !f.writeAll(cmsMemory, static_cast<std::size_t>(cmsSize)))
    fileError(aFileName, "Cannot write file");
  if (!f.close()) fileError(aFileName, "Cannot write file");
}

// Points the stream at the given memory without copying it, with cmsByteArray kept equal to
// cmsMemory; the position is left alone.
void TnxCustomMemoryStream::SetPointer(void* aMemory, std::int32_t aSize) {
  cmsMemory = static_cast<std::uint8_t*>(aMemory);
  cmsByteArray = cmsMemory;
  cmsSize = aSize;
}

// --------------------------------------------------------- TnxMemoryStream

namespace {

// Commits go by 4096-byte pages and reservations by 65536-byte units; capacities or reservations
// from kReserveLimit up raise OutOfMemory, which keeps every count inside int32.
constexpr std::int64_t kPage = 4096;
constexpr std::int64_t kGranularity = 65536;
constexpr std::int64_t kReserveLimit = 0x3FFFFFFF;

// Rounds up to a multiple of aUnit, e.g. roundUp(5000, 4096) is 8192; exact multiples stay as they
// are.
std::int64_t roundUp(std::int64_t aValue, std::int64_t aUnit) { return (aValue + aUnit - 1) / aUnit * aUnit; }

}  // namespace

TnxMemoryStream::TnxMemoryStream(std::int32_t aInitial) {
  // -1 asks for 65536, any other value below 65536 is raised to 524288, and larger values are
  // rounded up to 65536, e.g. 100000 becomes 131072. Nothing is reserved until the first growth.
  std::int64_t initial = aInitial == -1 ? kGranularity : aInitial < kGranularity ? 524288 : aInitial;
  msReserveInitial = static_cast<std::int32_t>(roundUp(initial, kGranularity));
}

// Returns every reserved range; ReleaseAll is noexcept, so the destructor cannot throw.
TnxMemoryStream::~TnxMemoryStream() { ReleaseAll(); }

std::size_t TnxMemoryStream::ReservedRangeCount() const { return msReservedBases.size(); }

// A single range goes back through vmReleasePooled, given the larger of the stream's committed
// count and the pages that came committed with it; several ranges, left by in-place extension, are
// each released separately. Afterwards all counters are zero and the pointer is null, but cmsSize
// is kept, so callers wanting an empty stream set it to 0 themselves.
void TnxMemoryStream::ReleaseAll() noexcept {
  if (msReservedBases.size() == 1)
    platform::vmReleasePooled(msReservedBases[0].base, msReservedBases[0].size,
                              std::max(static_cast<std::size_t>(msCommited), msPooledCommitted));
  else
    for (const Range& r : msReservedBases) platform::vmRelease(r.base, r.size);
  msReservedBases.clear();
  msPooledCommitted = 0;
  msReserved = 0;
  msCommited = 0;
  SetPointer(nullptr, cmsSize);
}

// Commits [aFrom, aTo) relative to cmsMemory, skipping the prefix a pooled reservation already
// delivered committed; e.g. with 65536 pooled bytes, Commit(0, 73728) asks the system only for the
// last 8192.
void TnxMemoryStream::Commit(std::size_t aFrom, std::size_t aTo) {
  aFrom = std::max(aFrom, msPooledCommitted);
  if (aTo > aFrom && !platform::vmCommit(cmsMemory + aFrom, aTo - aFrom))
    throw nxCreateOSErrorException<EnxBaseException>(nxErrOsUnknown, {}, platform::fromUtf8(className()));
}

// Grows the committed span to aNewCapacity rounded up to a page in one of three ways: commit more
// pages inside the reservation, reserve the addresses right after it, or reserve a new range, copy
// the data and release the old ranges. Reservations double from msReserved, or from
// msReserveInitial when none exists, until they cover the request: with 131072 reserved, a request
// for 200000 commits 200704 and reserves 262144.
void TnxMemoryStream::SetCapacity(std::int64_t aNewCapacity) {
  if (aNewCapacity <= 0) {
    // Without memory no byte can stay: a size left behind would read from nil.
    ReleaseAll();
    cmsSize = 0;
    return;
  }
  // Checked before rounding and doubling, so the int32 counters below cannot overflow.
  if (aNewCapacity >= kReserveLimit) throw platform::OutOfMemory();
  const std::int64_t c = roundUp(aNewCapacity, kPage);
  // Same page count as now: nothing to do.
  if (c == msCommited) return;
  if (c <= msReserved) {
    // Pages are never given back short of capacity 0.
    if (c > msCommited) {
      Commit(static_cast<std::size_t>(msCommited), static_cast<std::size_t>(c));
      msCommited = static_cast<std::int32_t>(c);
    }
    return;
  }
  std::int64_t r = msReserved != 0 ? msReserved : msReserveInitial;
  while (r < c) r *= 2;
  // Doubling can pass the limit even when the request did not, e.g. for a request just over half
  // of it.
  if (r >= kReserveLimit) throw platform::OutOfMemory();

  // Builds, without throwing, the OS-error exception named after the stream's class, so every
  // failure path below raises the same kind.
  auto osError = [this] {
    return nxCreateOSErrorException<EnxBaseException>(nxErrOsUnknown, {}, platform::fromUtf8(className()));
  };
  // First growth: a pooled reservation of r bytes, recorded as the stream's only range.
  if (!cmsMemory) {
    std::size_t committed = 0;
    void* base = platform::vmReservePooled(static_cast<std::size_t>(r), &committed);
    if (!base) throw osError();
    msReservedBases.push_back({static_cast<std::uint8_t*>(base), static_cast<std::size_t>(r)});
    msReserved = static_cast<std::int32_t>(r);
    // Only the base changes; cmsSize is passed through unchanged.
    SetPointer(base, cmsSize);
    // A pooled range's first pages come committed: only the pages past them
    // cost a system call, now and as the stream grows.
    msPooledCommitted = committed;
    Commit(0, static_cast<std::size_t>(c));
  } else {
    // Asks for the addresses directly after the current range, so the existing data and any
    // pointers into it stay where they are.
    std::uint8_t* const want = cmsMemory + msReserved;
    const auto extra = static_cast<std::size_t>(r - msReserved);
    if (platform::vmReserveAt(want, extra)) {
      // Extended in place: the data stays where it is.
      msReservedBases.push_back({want, extra});
      msReserved = static_cast<std::int32_t>(r);
      // Starting at msCommited, pages already holding data are not committed twice.
      Commit(static_cast<std::size_t>(msCommited), static_cast<std::size_t>(c));
    } else {
      // Fallback: a fresh range of the full doubled size, committed up to c before anything is
      // copied, so a failure here leaves the old memory and its data untouched.
      void* base = platform::vmReserve(static_cast<std::size_t>(r));
      if (!base) throw osError();
      if (!platform::vmCommit(base, static_cast<std::size_t>(c))) {
        // The exception is built before the new range is released, and the old data is left in
        // place.
        auto e = osError();
        platform::vmRelease(base, static_cast<std::size_t>(r));
        throw e;
      }
      // Copies only bytes that lie both inside the size and inside committed memory.
      std::memcpy(base, cmsMemory, static_cast<std::size_t>(std::min<std::int64_t>(cmsSize, msCommited)));
      // ReleaseAll keeps cmsSize but nulls the pointer, so the size is saved and set again with
      // the new base.
      const std::int32_t size = cmsSize;
      ReleaseAll();
      msReservedBases.push_back({static_cast<std::uint8_t*>(base), static_cast<std::size_t>(r)});
      msReserved = static_cast<std::int32_t>(r);
      SetPointer(base, size);
    }
  }
  // Every failure above throws before this point, so msCommited only moves once the pages exist.
  msCommited = static_cast<std::int32_t>(c);
}

// Writes at the current position, growing committed memory only when the end passes msCommited and
// the size only when the end passes cmsSize. After seeking past the size, the gap joins the stream
// with whatever bytes it holds, e.g. size 10, position 20 and 5 bytes give a size of 25.
std::int32_t TnxMemoryStream::Write(const void* aBuffer, std::int32_t aCount) {
  if (cmsPosition < 0 || aCount < 0) return 0;
  const std::int64_t end = cmsPosition + aCount;
  // With a non-negative position and count, an end of 0 means an empty write at position 0.
  if (end <= 0) return 0;
  if (end > cmsSize) {
    if (end > msCommited) SetCapacity(end);
    cmsSize = static_cast<std::int32_t>(end);
  }
  std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<std::size_t>(aCount));
  cmsPosition = end;
  return aCount;
}

// Shrinking only lowers cmsSize: committed pages stay, so regrowing up to msCommited needs no
// commit. A position past the new size is pulled back to it.
void TnxMemoryStream::SetSize(std::int64_t aNewSize) {
  if (aNewSize < 0) aNewSize = 0;
  if (aNewSize > msCommited) SetCapacity(aNewSize);
  cmsSize = static_cast<std::int32_t>(aNewSize);
  if (cmsPosition > cmsSize) cmsPosition = cmsSize;
}

// Releases all memory, unlike SetSize(0), which keeps the pages committed.
void TnxMemoryStream::Clear() {
  SetCapacity(0);
  cmsSize = 0;
  cmsPosition = 0;
}

// Replaces the content with the whole source from offset 0 and leaves the source at its end; this
// stream's position is only clamped by SetSize.
void TnxMemoryStream::LoadFromStream(TStream& aStream) {
  aStream.SetPosition(0);
  const std::int64_t n = aStream.Size();
  SetSize(n);
  if (n != 0) aStream.ReadBuffer(cmsMemory, static_cast<std::int32_t>(n));
}

void TnxMemoryStream::LoadFromFile(const std::string& aFileName) {
  platform::File f;
  if (!f.open(aFileName, platform::File::Mode::read)) fileError(aFileName, "Cannot open file");
  std::int64_t n = 0;
  if (!f.size(n)) fileError(aFileName, "Cannot read file");
  SetSize(n);  // a file beyond what a memory stream holds raises OutOfMemory here
  // Reading straight into committed memory takes one call; on a short read the stream keeps the
  // new size with partly filled content.
  if (n != 0 && !f.readExact(cmsMemory, static_cast<std::size_t>(n))) throw EReadError(nxStreamReadErrorText);
}

// --------------------------------------------------- TnxStaticMemoryStream

std::int32_t TnxStaticMemoryStream::Write(const void* aBuffer, std::int32_t aCount) {
  // Fixed-size stream: bytes past cmsSize are dropped and the return is the count that fit, while
  // the position moves by the full count capped at the size. e.g. size 100, position 95, 10 bytes:
  // 5 are copied, 5 is returned and the position becomes 100.
  if (cmsPosition < 0 || aCount < 0 || cmsPosition + aCount <= 0) return 0;
  const auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(cmsSize - cmsPosition, 0, aCount));
  if (n > 0) std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<std::size_t>(n));
  cmsPosition = std::min<std::int64_t>(cmsSize, cmsPosition + aCount);
  return n;
}

// ----------------------------------------------------- TnxAnsiStringStream

std::int32_t TnxAnsiStringStream::Read(void* aBuffer, std::int32_t aCount) {
  // Reads the string's bytes under the same range rules as the memory stream.
  const auto len = static_cast<std::int64_t>(assDataString.size());
  if (assPosition < 0 || aCount < 0 || assPosition >= len) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(aCount, len - assPosition));
  std::memcpy(aBuffer, assDataString.data() + assPosition, static_cast<std::size_t>(n));
  assPosition += n;
  return n;
}

// Overwrites in place and grows the string to the end of the write; a zero or negative count
// returns 0 before anything else.
std::int32_t TnxAnsiStringStream::Write(const void* aBuffer, std::int32_t aCount) {
  if (assPosition < 0 || aCount <= 0) return 0;
  const std::int64_t end = assPosition + aCount;
  if (end > static_cast<std::int64_t>(assDataString.size())) assDataString.resize(static_cast<std::size_t>(end));
  std::memcpy(assDataString.data() + assPosition, aBuffer, static_cast<std::size_t>(aCount));
  assPosition = end;
  return aCount;
}

// Unlike the memory stream, the position is clamped into [0, length], and soEnd subtracts the
// offset from the length, so Seek(3, soEnd) on a 10-byte string gives 7.
std::int64_t TnxAnsiStringStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  const auto len = static_cast<std::int64_t>(assDataString.size());
  std::int64_t pos = assPosition;
  switch (aOrigin) {
    case soBeginning: pos = aOffset; break;
    case soCurrent: pos += aOffset; break;
    case soEnd: pos = len - aOffset; break;
  }
  assPosition = std::clamp<std::int64_t>(pos, 0, len);
  return assPosition;
}

void TnxAnsiStringStream::SetSize(std::int64_t aNewSize) {
  // Negative sizes become 0, and growth pads with zero bytes through std::string::resize; the
  // position is then clamped to the new length.
  assDataString.resize(static_cast<std::size_t>(std::max<std::int64_t>(aNewSize, 0)));
  if (assPosition > static_cast<std::int64_t>(assDataString.size()))
    assPosition = static_cast<std::int64_t>(assDataString.size());
}

// Returns up to aCount bytes from the position; a negative count or a position at or past the end
// gives an empty string. e.g. length 10, position 7, ReadString(5) returns 3 bytes and leaves the
// position at 10.
std::string TnxAnsiStringStream::ReadString(std::int32_t aCount) {
  const auto len = static_cast<std::int64_t>(assDataString.size());
  const std::int64_t n = std::clamp<std::int64_t>(len - assPosition, 0, std::max(aCount, 0));
  std::string result = assDataString.substr(static_cast<std::size_t>(std::min(assPosition, len)),
                                            static_cast<std::size_t>(n));
  assPosition += n;
  return result;
}

void TnxAnsiStringStream::WriteString(std::string_view aString) {
  // Goes through Write, so an empty view writes nothing.
  Write(aString.data(), static_cast<std::int32_t>(aString.size()));
}

// --------------------------------------------------------------- TnxWriter

namespace {

// Converts UTF-16 text to UTF-8 through the platform codec.
std::string utf8Of(platform::UnicodeStringView aText) { return platform::encodeText(aText, platform::CP_UTF8); }

// True when every code unit is below 0x80, so each unit is also its own byte.
bool isAsciiText(platform::UnicodeStringView aText) {
  for (const char16_t c : aText)
    if (c >= 0x80) return false;
  return true;
}

// UTF-8 cannot carry an unpaired surrogate (it would become U+FFFD).
bool hasUnpairedSurrogate(platform::UnicodeStringView aText) {
  // A high surrogate followed by a low one is stepped over as a pair; any other surrogate unit,
  // including a high one at the very end, counts as unpaired.
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF)
      ++i;
    else if (c >= 0xD800 && c <= 0xDFFF)
      return true;
  }
  return false;
}

}  // namespace

// The writer only holds a reference to the stream, which must outlive it, since the destructor
// still flushes into it.
TnxWriter::TnxWriter(TStream& aStream) : fStream(aStream) {}

TnxWriter::~TnxWriter() {
  try {
    // Buffered bytes not yet flushed reach the stream when the writer is destroyed.
    FlushBuffer();
  } catch (...) {
    // Nothing to report to from a destructor; callers that care flush first.
  }
}

// The buffer holds fBufLen bytes that belong at the stream's position; fBufPos is the writer's
// place inside them and is below fBufLen after SetPosition moved back.
void TnxWriter::FlushBuffer() {
  if (fBufLen > 0) {
    fStream.WriteBuffer(fBuffer, fBufLen);
    // After a rewrite inside the buffer the stream stands where the writer does.
    if (fBufPos < fBufLen) fStream.Seek(fBufPos - fBufLen, soCurrent);
    fBufPos = 0;
    fBufLen = 0;
  }
}

// The stream has not yet seen the buffer, so the writer stands fBufPos bytes past the stream.
std::int64_t TnxWriter::Position() { return fStream.Position() + fBufPos; }

// A target within [stream position, stream position + fBufLen] only moves fBufPos, so later writes
// overwrite buffered bytes; any other target flushes first and moves the stream. e.g. with the
// stream at 1000 and 300 bytes buffered, SetPosition(1200) sets fBufPos to 200.
void TnxWriter::SetPosition(std::int64_t aValue) {
  const std::int64_t start = fStream.Position();
  if (aValue < start || aValue > start + fBufLen) {
    FlushBuffer();
    fStream.SetPosition(aValue);
  } else {
    fBufPos = static_cast<std::int32_t>(aValue - start);
  }
}

void TnxWriter::Write(const void* aBuffer, std::int32_t aCount) {
  auto src = static_cast<const std::uint8_t*>(aBuffer);
  // A write that fits strictly inside the remaining space is one copy; larger ones fill the buffer
  // piece by piece and flush each time it is full, so it never holds more than nxFilerBufferSize
  // bytes. A write that exactly fills the buffer takes the loop and is flushed at once.
  if (aCount > 0 && aCount < nxFilerBufferSize - fBufPos) {
    std::memcpy(fBuffer + fBufPos, src, static_cast<std::size_t>(aCount));
    fBufPos += aCount;
    fBufLen = std::max(fBufLen, fBufPos);
    return;
  }
  while (aCount > 0) {
    const std::int32_t n = std::min(aCount, nxFilerBufferSize - fBufPos);
    std::memcpy(fBuffer + fBufPos, src, static_cast<std::size_t>(n));
    fBufPos += n;
    fBufLen = std::max(fBufLen, fBufPos);
    src += n;
    aCount -= n;
    if (fBufPos == nxFilerBufferSize) FlushBuffer();
  }
}

void TnxWriter::WriteValue(TValueType aTag) {
  // Every tag is one byte.
  const std::uint8_t b = aTag;
  Write(&b, 1);
}

void TnxWriter::WriteTagged(TValueType aTag, const void* aData, std::int32_t aCount) {
  std::uint8_t bytes[16];
  // Payloads under 16 bytes are joined to their tag in one stack buffer, so tag and data cost one
  // buffered Write; e.g. a double becomes 9 bytes, tag first.
  if (aCount < static_cast<std::int32_t>(sizeof bytes)) {
    bytes[0] = aTag;
    std::memcpy(bytes + 1, aData, static_cast<std::size_t>(aCount));
    Write(bytes, aCount + 1);
    return;
  }
  WriteValue(aTag);
  Write(aData, aCount);
}

// Uses the smallest signed width that holds the value, in the machine's byte order: 100 takes 2
// bytes (vaInt8 tag plus 1), 1000 takes 3 and 100000 takes 5.
void TnxWriter::WriteInteger(std::int32_t aValue) {
  if (aValue >= -128 && aValue <= 127) {
    const auto v = static_cast<std::int8_t>(aValue);
    WriteTagged(vaInt8, &v, 1);
  } else if (aValue >= -32768 && aValue <= 32767) {
    const auto v = static_cast<std::int16_t>(aValue);
    WriteTagged(vaInt16, &v, 2);
  } else {
    WriteTagged(vaInt32, &aValue, 4);
  }
}

void TnxWriter::WriteInteger(std::int64_t aValue) {
  // Values that fit in 32 bits take the narrower forms, which ReadInteger accepts; only larger
  // ones get the 9-byte vaInt64 form.
  if (aValue >= INT32_MIN && aValue <= INT32_MAX)
    WriteInteger(static_cast<std::int32_t>(aValue));
  else
    WriteTagged(vaInt64, &aValue, 8);
}

void TnxWriter::WriteBoolean(bool aValue) { WriteValue(aValue ? vaTrue : vaFalse); }
// An extended value is written as its 10 stored bytes.
void TnxWriter::WriteFloat(const platform::Extended& aValue) { WriteTagged(vaExtended, aValue.bytes.data(), 10); }
void TnxWriter::WriteSingle(float aValue) { WriteTagged(vaSingle, &aValue, 4); }
void TnxWriter::WriteDouble(double aValue) { WriteTagged(vaDouble, &aValue, 8); }
// Currency goes out as its raw 64-bit value, which ReadCurrency turns back with fromRaw.
void TnxWriter::WriteCurrency(platform::Currency aValue) { WriteTagged(vaCurrency, &aValue.value, 8); }
void TnxWriter::WriteDate(platform::DateTime aValue) { WriteTagged(vaDate, &aValue, 8); }

// Chooses among the encodings: up to 255 ASCII units as vaString with a one-byte length; otherwise
// UTF-8 when it is shorter than the UTF-16 bytes and no surrogate is unpaired, tagged vaUTF8String
// if any byte is non-ASCII; otherwise vaWString. e.g. 300 ASCII units become vaLString with a
// 4-byte length and 300 bytes, while Cyrillic text, two UTF-8 bytes per unit, is not shorter and
// goes as UTF-16.
void TnxWriter::WriteString(platform::UnicodeStringView aValue) {
  // The empty text (every unset description and constraint name of a
  // dictionary) takes the UTF-16 form, as the shortest-form choice below
  // would, without the two conversions.
  if (aValue.empty()) return WriteWideString_(aValue);
  // Names and most texts are ASCII: their bytes are their code units.
  if (!aValue.empty() && aValue.size() <= 255 && isAsciiText(aValue)) {
    // Tag, length and up to 255 bytes fit in one stack buffer of 257 and go out in one Write.
    std::uint8_t bytes[257];
    bytes[0] = vaString;
    bytes[1] = static_cast<std::uint8_t>(aValue.size());
    for (std::size_t i = 0; i < aValue.size(); ++i) bytes[i + 2] = static_cast<std::uint8_t>(aValue[i]);
    Write(bytes, static_cast<std::int32_t>(aValue.size() + 2));
    return;
  }
  const std::string u = utf8Of(aValue);
  // Compares the UTF-8 byte count with the UTF-16 byte count, which is twice the unit count.
  if (u.size() < 2 * aValue.size() && !hasUnpairedSurrogate(aValue)) {
    const bool ascii = std::all_of(u.begin(), u.end(), [](char c) { return static_cast<std::uint8_t>(c) < 128; });
    const auto n = static_cast<std::int32_t>(u.size());
    if (!ascii) {
      WriteValue(vaUTF8String);
      WriteLength(n);
    } else if (n <= 255) {
      WriteValue(vaString);
      const auto b = static_cast<std::uint8_t>(n);
      Write(&b, 1);
    } else {
      WriteValue(vaLString);
      WriteLength(n);
    }
    Write(u.data(), n);
  } else {
    WriteWideString_(aValue);
  }
}

// ASCII UTF-8 of 1 to 255 bytes is written directly as vaString, with no conversion; anything else
// is decoded to UTF-16 and goes through WriteString's choice.
void TnxWriter::WriteUtf8String(std::string_view aUtf8) {
  if (!aUtf8.empty() && aUtf8.size() <= 255 &&
      std::all_of(aUtf8.begin(), aUtf8.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x80; })) {
    std::uint8_t bytes[257];
    bytes[0] = vaString;
    bytes[1] = static_cast<std::uint8_t>(aUtf8.size());
    std::memcpy(bytes + 2, aUtf8.data(), aUtf8.size());
    Write(bytes, static_cast<std::int32_t>(aUtf8.size() + 2));
    return;
  }
  WriteString(platform::fromUtf8(aUtf8));
}

void TnxWriter::WriteWideString_(platform::UnicodeStringView aValue) {
  // The length counts code units; the payload is twice that many bytes.
  const auto n = static_cast<std::int32_t>(aValue.size());
  WriteValue(vaWString);
  WriteLength(n);
  Write(aValue.data(), n * 2);  // x86-64: UTF-16 code units are little-endian in memory
}

void TnxWriter::WriteIdent(platform::UnicodeStringView aName) {
  // Names matching False, True, Null or nil through sameTextAscii become those bare tags, which
  // ReadIdent maps back to the spellings shown. Other names carry a one-byte length: ASCII names
  // up to 255 units are copied unit by unit, the rest go as UTF-8.
  if (platform::sameTextAscii(aName, u"False")) return WriteValue(vaFalse);
  if (platform::sameTextAscii(aName, u"True")) return WriteValue(vaTrue);
  if (platform::sameTextAscii(aName, u"Null")) return WriteValue(vaNull);
  if (platform::sameTextAscii(aName, u"nil")) return WriteValue(vaNil);
  if (aName.size() <= 255 && isAsciiText(aName)) {
    std::uint8_t bytes[257];
    bytes[0] = vaIdent;
    bytes[1] = static_cast<std::uint8_t>(aName.size());
    for (std::size_t i = 0; i < aName.size(); ++i) bytes[i + 2] = static_cast<std::uint8_t>(aName[i]);
    Write(bytes, static_cast<std::int32_t>(aName.size() + 2));
    return;
  }
  const std::string u = utf8Of(aName);
  // The length is one byte: a longer name would corrupt every value after it.
  if (u.size() > 255) throw EWriteError(nxStreamWriteErrorText);
  WriteValue(vaIdent);
  const auto b = static_cast<std::uint8_t>(u.size());
  Write(&b, 1);
  Write(u.data(), b);
}

void TnxWriter::WriteVariant(const platform::Variant& aValue) {
  using namespace platform;
  // Arrays are refused; every integer width goes through WriteInteger and takes the smallest form,
  // so ReadVariant types it by its value, not its original type. Doubles are widened to the
  // 10-byte extended form.
  if (aValue.isArray()) throw EWriteError(nxStreamWriteErrorText);
  switch (aValue.type()) {
    case varEmpty: WriteValue(vaNil); break;
    case varNull: WriteValue(vaNull); break;
    case varShortInt:
    case varSmallint:
    case varInteger:
    case varInt64:
    case varByte:
    case varWord:
    case varLongWord: WriteInteger(aValue.toInt64()); break;
    case varSingle: WriteSingle(aValue.toSingle()); break;
    case varDouble: WriteFloat(Extended::fromDouble(aValue.toDouble())); break;
    case varCurrency: WriteCurrency(aValue.toCurrency()); break;
    case varDate: WriteDate(aValue.toDateTime()); break;
    case varBoolean: WriteBoolean(aValue.toBoolean()); break;
    case varOleStr: WriteString(aValue.ustring()); break;
    case varString: WriteString(ansiToUnicode(aValue.astring())); break;
    default: WriteString(aValue.toString()); break;  // Unicode strings, UInt64, BCD
  }
}

// Writes the bytes as given, with no conversion: up to 255 bytes take a one-byte length, more take
// a 4-byte one.
void TnxWriter::WriteAnsiString(std::string_view aBytes) {
  const auto n = static_cast<std::int32_t>(aBytes.size());
  if (n <= 255) {
    WriteValue(vaString);
    const auto b = static_cast<std::uint8_t>(n);
    Write(&b, 1);
  } else {
    WriteValue(vaLString);
    WriteLength(n);
  }
  Write(aBytes.data(), n);
}

// A single character is written as a one-byte vaString.
void TnxWriter::WriteAnsiChar(char aValue) { WriteAnsiString(std::string_view(&aValue, 1)); }

// Each string is encoded with code page 0 and written as 8-bit text, framed by the list begin and
// end markers.
void TnxWriter::WriteAnsiStrings(const platform::TStringList& aStrings) {
  WriteListBegin();
  for (int i = 0; i < aStrings.count(); ++i) WriteAnsiString(platform::encodeText(aStrings.strings(i), 0));
  WriteListEnd();
}

// Each string takes WriteString's shortest form, inside list markers.
void TnxWriter::WriteStrings(const platform::TStringList& aStrings) {
  WriteListBegin();
  for (int i = 0; i < aStrings.count(); ++i) WriteString(aStrings.strings(i));
  WriteListEnd();
}

// Each string is forced into the UTF-16 form, inside list markers.
void TnxWriter::WriteWideStrings(const platform::TStringList& aStrings) {
  WriteListBegin();
  for (int i = 0; i < aStrings.count(); ++i) WriteWideString_(aStrings.strings(i));
  WriteListEnd();
}

void TnxWriter::WriteBinary(const void* aBuffer, std::int32_t aSize) {
  // The length is a 4-byte byte count, so a negative size is refused before any tag is written.
  if (aSize < 0) throw EWriteError(nxStreamWriteErrorText);  // no reader could take it back
  WriteValue(vaBinary);
  WriteLength(aSize);
  Write(aBuffer, aSize);
}

void TnxWriter::WriteBytes(std::span<const std::uint8_t> aBytes) {
  WriteBinary(aBytes.data(), static_cast<std::int32_t>(aBytes.size()));
}

// The 16 GUID bytes go as binary, read back by ReadGuid, which demands exactly 16.
void TnxWriter::WriteGuid(const platform::Guid& aGuid) { WriteBinary(&aGuid, 16); }

// --------------------------------------------------------------- TnxReader

TnxReader::TnxReader(TStream& aStream) : fStream(aStream) {}

TnxReader::~TnxReader() {
  // Bytes read ahead into the buffer but not consumed are handed back by seeking the stream
  // backwards, so it ends where the reader stopped.
  if (fBufEnd > fBufPos) {
    try {
      fStream.Seek(fBufPos - fBufEnd, soCurrent);
    } catch (...) {
      // Streams that cannot seek back keep their position.
    }
  }
}

// The stream has run ahead by the unread part of the buffer.
std::int64_t TnxReader::Position() { return fStream.Position() - (fBufEnd - fBufPos); }

void TnxReader::SetPosition(std::int64_t aValue) {
  // The buffer is dropped even when the target lies inside it, so the next read refills from the
  // new position.
  fStream.SetPosition(aValue);
  fBufPos = 0;
  fBufEnd = 0;
}

// Raised whenever a value's tag is not one the caller accepts.
void TnxReader::PropValueError() { throw EReadError(nxInvalidPropertyValueText); }

void TnxReader::Read(void* aBuffer, std::int32_t aCount) {
  auto dst = static_cast<std::uint8_t*>(aBuffer);
  // Fills exactly aCount bytes or throws: a request already in the buffer is one copy, others
  // refill the buffer from the stream as often as needed. A refill of 0 or fewer bytes throws
  // EReadError, and bytes already copied stay consumed.
  if (aCount > 0 && aCount <= fBufEnd - fBufPos) {
    std::memcpy(dst, fBuffer + fBufPos, static_cast<std::size_t>(aCount));
    fBufPos += aCount;
    return;
  }
  while (aCount > 0) {
    if (fBufPos == fBufEnd) {
      fBufPos = 0;
      fBufEnd = fStream.Read(fBuffer, nxFilerBufferSize);
      if (fBufEnd <= 0) {
        fBufEnd = 0;
        throw EReadError(nxStreamReadErrorText);
      }
    }
    const std::int32_t n = std::min(aCount, fBufEnd - fBufPos);
    std::memcpy(dst, fBuffer + fBufPos, static_cast<std::size_t>(n));
    fBufPos += n;
    dst += n;
    aCount -= n;
  }
}

std::uint8_t TnxReader::ReadByte() {
  // Fast path for a byte already in the buffer.
  if (fBufPos < fBufEnd) return fBuffer[fBufPos++];
  std::uint8_t b;
  Read(&b, 1);
  return b;
}

TValueType TnxReader::ReadValue() { return static_cast<TValueType>(ReadByte()); }

TValueType TnxReader::NextValue() {
  // ReadValue always leaves the byte it read in the buffer, even after a refill, so stepping
  // fBufPos back one makes this a peek.
  const TValueType v = ReadValue();
  --fBufPos;  // the byte just read is still in the buffer
  return v;
}

void TnxReader::CheckValue(TValueType aTag) {
  // On a mismatch the offending value is first skipped whole, so after the exception the reader
  // stands past it.
  if (ReadValue() != aTag) {
    --fBufPos;
    SkipValue();
    PropValueError();
  }
}

// Relies on Size(), which seeks the stream to its end and back.
std::int64_t TnxReader::Remaining() { return fStream.Size() - Position(); }

void TnxReader::CheckLength(std::int64_t aLength, std::int64_t aUnitSize) {
  const std::int64_t remaining = Remaining();
  // Rejects negative lengths and lengths whose units would not fit in the remaining bytes, before
  // anything is allocated, e.g. 1000 UTF-16 units with 1500 bytes left (1500 / 2 = 750) fail.
  if (aLength < 0 || aLength > remaining / aUnitSize)
    throw EnxBaseException(nxErrIncompatibleStream,
                           u"<[!Org!]> Value length %d at position %d does not fit the %d bytes that remain",
                           {static_cast<long long>(aLength), static_cast<long long>(Position()),
                            static_cast<long long>(remaining)});
}

// A length is a 4-byte signed count of units of aUnitSize bytes, checked against the rest of the
// stream.
std::int32_t TnxReader::ReadLength(std::int32_t aUnitSize) {
  std::int32_t n;
  Read(&n, 4);
  CheckLength(n, aUnitSize);
  return n;
}

std::string TnxReader::ReadRaw(std::int32_t aCount) {
  // The string is sized to aCount up front and then filled; callers check the count before this.
  std::string s(static_cast<std::size_t>(aCount), '\0');
  Read(s.data(), aCount);
  return s;
}

void TnxReader::SkipBytes(std::int64_t aCount) {
  // Refuses to skip past the stream's end; within the buffer only fBufPos moves, otherwise the
  // buffer is dropped and the stream seeks past the rest, e.g. with 100 unread buffered bytes a
  // skip of 300 seeks forward 200.
  if (aCount <= 0) return;
  if (aCount > fStream.Size() - Position()) throw EReadError(nxStreamReadErrorText);
  const std::int64_t inBuffer = fBufEnd - fBufPos;
  if (aCount <= inBuffer) {
    fBufPos += static_cast<std::int32_t>(aCount);
  } else {
    fBufPos = fBufEnd = 0;
    fStream.Seek(aCount - inBuffer, soCurrent);
  }
}

std::int64_t TnxReader::ReadIntegerBody(TValueType aTag) {
  // Reads the payload of one of the four integer tags and sign-extends it to 64 bits; any other
  // tag raises PropValueError.
  switch (aTag) {
    case vaInt8: {
      std::int8_t v;
      Read(&v, 1);
      return v;
    }
    case vaInt16: {
      std::int16_t v;
      Read(&v, 2);
      return v;
    }
    case vaInt32: {
      std::int32_t v;
      Read(&v, 4);
      return v;
    }
    case vaInt64: {
      std::int64_t v;
      Read(&v, 8);
      return v;
    }
    default: PropValueError();
  }
}

std::int32_t TnxReader::ReadInteger() {
  const TValueType tag = ReadValue();
  // Only the 8, 16 and 32-bit forms are accepted, so a value stored as vaInt64 raises here and
  // must be read with ReadInt64.
  if (tag != vaInt8 && tag != vaInt16 && tag != vaInt32) PropValueError();
  return static_cast<std::int32_t>(ReadIntegerBody(tag));
}

std::int64_t TnxReader::ReadInt64() { return ReadIntegerBody(ReadValue()); }

bool TnxReader::ReadBoolean() {
  const TValueType tag = ReadValue();
  if (tag != vaTrue && tag != vaFalse) PropValueError();
  return tag == vaTrue;
}

platform::Extended TnxReader::ReadFloat() {
  const TValueType tag = ReadValue();
  // Accepts the extended and double forms or any integer form; a vaSingle tag reaches
  // ReadIntegerBody and raises.
  if (tag == vaExtended) {
    platform::Extended e;
    Read(e.bytes.data(), 10);
    return e;
  }
  if (tag == vaDouble) {
    double d;
    Read(&d, 8);
    return platform::Extended::fromDouble(d);
  }
  return platform::Extended::fromLongDouble(static_cast<long double>(ReadIntegerBody(tag)));
}

double TnxReader::ReadDouble() {
  const TValueType tag = ReadValue();
  // Accepts vaDouble or an integer form; any other float form raises.
  if (tag == vaDouble) {
    double d;
    Read(&d, 8);
    return d;
  }
  return static_cast<double>(ReadIntegerBody(tag));
}

float TnxReader::ReadSingle() {
  const TValueType tag = ReadValue();
  if (tag == vaSingle) {
    float f;
    Read(&f, 4);
    return f;
  }
  return static_cast<float>(ReadIntegerBody(tag));
}

platform::Currency TnxReader::ReadCurrency() {
  const TValueType tag = ReadValue();
  // vaCurrency carries the raw 64-bit value; an integer form is converted with
  // Currency::fromInt64.
  if (tag == vaCurrency) {
    std::int64_t v;
    Read(&v, 8);
    return platform::Currency::fromRaw(v);
  }
  return platform::Currency::fromInt64(ReadIntegerBody(tag));
}

platform::DateTime TnxReader::ReadDate() {
  const TValueType tag = ReadValue();
  // vaDate carries the raw double; an integer form becomes that whole number as a date value.
  if (tag == vaDate) {
    double d;
    Read(&d, 8);
    return d;
  }
  return static_cast<double>(ReadIntegerBody(tag));
}

nxString TnxReader::ReadStringBody(TValueType aTag) {
  // vaString and vaLString decode their bytes with code page 0, vaUTF8String decodes as UTF-8, and
  // vaWString copies UTF-16 units straight in; each length is checked against the remaining bytes
  // before allocation.
  switch (aTag) {
    case vaString: {
      const std::uint8_t n = ReadByte();
      CheckLength(n, 1);
      return platform::decodeText(ReadRaw(n), 0);
    }
    case vaLString: return platform::decodeText(ReadRaw(ReadLength(1)), 0);
    case vaUTF8String: return platform::decodeText(ReadRaw(ReadLength(1)), platform::CP_UTF8);
    case vaWString: {
      const std::int32_t n = ReadLength(2);
      nxString s(static_cast<std::size_t>(n), u'\0');
      Read(s.data(), n * 2);
      return s;
    }
    default: PropValueError();
  }
}

nxString TnxReader::ReadString() { return ReadStringBody(ReadValue()); }

char16_t TnxReader::ReadChar() {
  const nxString s = ReadString();
  // An empty string reads as 0, and more than one code unit raises.
  if (s.size() > 1) PropValueError();
  return s.empty() ? u'\0' : s[0];
}

char TnxReader::ReadAnsiChar() {
  const TValueType tag = ReadValue();
  std::string bytes;
  if (tag == vaString || tag == vaLString) {
    // 8-bit forms carry the byte itself; no round trip through UTF-16.
    std::int32_t n;
    if (tag == vaString) {
      n = ReadByte();
      CheckLength(n, 1);
    } else {
      n = ReadLength(1);
    }
    bytes = ReadRaw(n);
  } else {
    // Other string forms are decoded and then encoded with code page 0; the result must be at most
    // one byte.
    bytes = platform::encodeText(ReadStringBody(tag), 0);
  }
  if (bytes.size() > 1) PropValueError();
  return bytes.empty() ? '\0' : bytes[0];
}

nxString TnxReader::ReadIdent() {
  // Bit 7 of the tag byte is masked off before matching; identifiers are decoded as UTF-8, the
  // form WriteIdent uses for non-ASCII names.
  switch (ReadByte() & 0x7F) {
    case vaIdent: {
      const std::uint8_t n = ReadByte();
      CheckLength(n, 1);
      return platform::decodeText(ReadRaw(n), platform::CP_UTF8);
    }
    case vaFalse: return u"False";
    case vaTrue: return u"True";
    case vaNull: return u"Null";
    case vaNil: return u"nil";
    default: PropValueError();
  }
}

platform::Variant TnxReader::ReadVariant() {
  using platform::Variant;
  // Each tag maps to the narrowest matching variant type, with bit 7 masked off as in ReadIdent;
  // vaSingle and vaExtended both come back as doubles.
  const auto tag = static_cast<TValueType>(ReadByte() & 0x7F);
  switch (tag) {
    case vaNull: return Variant::null();
    case vaNil: return Variant();
    case vaInt8: return Variant::fromShortInt(static_cast<std::int8_t>(ReadIntegerBody(tag)));
    case vaInt16: return Variant::fromSmallint(static_cast<std::int16_t>(ReadIntegerBody(tag)));
    case vaInt32: return Variant(static_cast<int>(ReadIntegerBody(tag)));
    case vaInt64: return Variant(static_cast<long long>(ReadIntegerBody(tag)));
    case vaExtended: {
      platform::Extended e;
      Read(e.bytes.data(), 10);
      return Variant(e.toDouble());
    }
    case vaSingle: {
      float f;
      Read(&f, 4);
      return Variant(static_cast<double>(f));
    }
    case vaDouble: {
      double d;
      Read(&d, 8);
      return Variant(d);
    }
    case vaString:
    case vaLString:
    case vaWString:
    case vaUTF8String: return Variant(ReadStringBody(tag));
    case vaFalse: return Variant(false);
    case vaTrue: return Variant(true);
    case vaCurrency: {
      std::int64_t v;
      Read(&v, 8);
      return Variant(platform::Currency::fromRaw(v));
    }
    case vaDate: {
      double d;
      Read(&d, 8);
      return Variant::fromDate(d);
    }
    case vaBinary: {
      // A custom variant: its type's class name, then the type's own bytes.
      // No variant type of this system streams itself, so none can be read.
      ReadLength(1);
      ReadString();
      throw EReadError(nxStreamReadErrorText);
    }
    default: throw EReadError(nxStreamReadErrorText);
  }
}

void TnxReader::ReadBinary(void* aBuffer, std::int32_t aSize) {
  // The stored length must equal aSize exactly, and it is also checked against the rest of the
  // stream before the copy.
  if (ReadValue() != vaBinary) PropValueError();
  const std::int32_t n = ReadLength(1);
  if (n != aSize) PropValueError();
  Read(aBuffer, n);
}

std::vector<std::uint8_t> TnxReader::ReadBytes() {
  // Takes a binary value of any length that passes the remaining-bytes check.
  if (ReadValue() != vaBinary) PropValueError();
  const std::int32_t n = ReadLength(1);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(n));
  Read(bytes.data(), n);
  return bytes;
}

platform::Guid TnxReader::ReadGuid() {
  platform::Guid g;
  ReadBinary(&g, 16);
  return g;
}

void TnxReader::ReadStrings(platform::TStringList& aStrings) {
  // The local guard pairs beginUpdate with endUpdate, so endUpdate runs even when a read throws;
  // the list is cleared only after the list-begin marker was read.
  struct UpdateBracket {
    platform::TStringList& list;
    explicit UpdateBracket(platform::TStringList& l) : list(l) { list.beginUpdate(); }
    ~UpdateBracket() { list.endUpdate(); }
  };
  ReadListBegin();
  UpdateBracket bracket(aStrings);
  aStrings.clear();
  while (!EndOfList()) aStrings.add(ReadString());
  ReadListEnd();
}

// Iterative, so that deeply nested lists in a corrupt stream cannot exhaust
// the stack; every step consumes at least one byte, so it ends.
void TnxReader::SkipValue() {
  // open is a stack of the containers entered: lists end at a vaNull byte, collections hold items,
  // and each item's properties run until vaNull.
  enum Context : std::uint8_t { InList, InCollection, InItemProperties };
  std::vector<Context> open;

  // Skips a one-byte length and that many bytes and returns the length, so a set can stop at its
  // zero-length terminator.
  auto skipShortString = [this] {
    const std::uint8_t n = ReadByte();
    CheckLength(n, 1);
    SkipBytes(n);
    return n;
  };
  // Skips one value's tag and payload; a list or collection tag only pushes a context, and the
  // loop below reads what is inside.
  auto skipOne = [&] {
    const TValueType tag = ReadValue();
    switch (tag) {
      case vaNull:
      case vaFalse:
      case vaTrue:
      case vaNil: break;
      case vaList: open.push_back(InList); break;
      case vaCollection: open.push_back(InCollection); break;
      case vaInt8: SkipBytes(1); break;
      case vaInt16: SkipBytes(2); break;
      case vaInt32:
      case vaSingle: SkipBytes(4); break;
      case vaExtended: SkipBytes(10); break;
      case vaCurrency:
      case vaDate:
      case vaInt64:
      case vaDouble: SkipBytes(8); break;
      case vaString:
      case vaIdent: skipShortString(); break;
      case vaBinary:
      case vaLString:
      case vaUTF8String: SkipBytes(ReadLength(1)); break;
      case vaWString: SkipBytes(std::int64_t{ReadLength(2)} * 2); break;
      // A set is a run of short strings ended by one of length 0.
      case vaSet:
        while (skipShortString() != 0) {
        }
        break;
      default:
        throw EnxBaseException(nxErrIncompatibleStream, u"<[!Org!]> Unknown value tag %d at position %d",
                               {static_cast<int>(tag), static_cast<long long>(Position() - 1)});
    }
  };

  skipOne();
  // Each pass peeks at the next tag without consuming it and lets the innermost context decide
  // what it means.
  while (!open.empty()) {
    const TValueType next = NextValue();
    switch (open.back()) {
      case InList:
        if (next == vaNull) {
          ReadByte();
          open.pop_back();
        } else {
          skipOne();
        }
        break;
      case InCollection:
        if (next == vaNull) {
          ReadByte();
          open.pop_back();
        } else {
          // Inside a collection an optional integer tag and its payload come before each item; the
          // peeked tag is still unread, so the skip covers it too. The item's own list tag is then
          // read and replaced by an item-properties context.
          if (next == vaInt8 || next == vaInt16 || next == vaInt32) SkipBytes(1 + (next == vaInt8 ? 1 : next == vaInt16 ? 2 : 4));
          ReadByte();  // the item's list tag
          open.push_back(InItemProperties);
        }
        break;
      case InItemProperties:
        if (next == vaNull) {
          ReadByte();
          open.pop_back();
        } else {
          // Each property is a short-string name followed by one value, which may open further
          // contexts.
          skipShortString();  // property name
          skipOne();
        }
        break;
    }
  }
}
