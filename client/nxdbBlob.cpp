// BLOB streams, the dataset's BLOB operations (stream choice, whole-BLOB
// copies, files, marking) and the dataset's field classes.
#include "nxdbBlob.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "nxdbInt.h"
#include "nxllBde.h"
#include "nxllList.h"
#include "plCodePage.h"

using namespace platform;

namespace {

// Messages for the checks that raise by text rather than by result code, through bbsRaiseMessage
// on a stream or dsRaiseMessage on the dataset.
constexpr char16_t kBlobNotEditing[] = u"DataSet not in editing mode";
constexpr char16_t kBlobNoActiveBuffer[] = u"Could not retrieve the active buffer";
constexpr char16_t kBlobStreamsOpen[] = u"All BLOB streams must be freed before executing this operation";
constexpr char16_t kBlobFiltering[] = u"No access to field whilst DataSet is being filtered";
constexpr char16_t kBlobReadOnlyReadWrite[] =
    u"The field is readonly but BLOB stream is being opened for read/write access";
constexpr char16_t kBlobNotEdited[] =
    u"The BLOB stream is being opened for read/write access but the DataSet is not being edited";
constexpr char16_t kBlobNoFieldBuffer[] = u"No access to field buffer";

// Piece size of 512 KiB. Row-value reads ask for one byte more than this, whole-BLOB copies read
// in pieces of this size, and blobStreamBytes never asks a stream for more than this at once.
constexpr std::int32_t kBlobChunk = 524288;

// The record or its BLOB no longer exists. Callers treat this as an empty or closed value instead
// of raising.
bool blobIsGoneCode(TnxResult aResult) { return aResult == nxErrKeyOrRecDeleted || aResult == nxErrNoCurrentRecord; }

// Codes after which a read-mode stream looks for a moved BLOB.
bool blobIsRetryCode(TnxResult aResult) {
  // Besides the listed codes, the default branch matches any code whose second byte (bits 8 to 15)
  // equals nxCatCorruption, so a whole category of corruption results also leads to a fresh look
  // at the record.
  switch (aResult) {
    case nxErrBlobModified:
    case nxErrInvalidBlockNumber:
    case nxErrNotAHeapBlock:
    case nxErrInvalidSegment:
    case nxErrSegmentDeleted:
      return true;
    default:
      return ((aResult >> 8) & 0xFF) == nxCatCorruption;
  }
}

// Deleter for unique_ptr and shared_ptr, so that objects made through create<> are released
// through TObject::free instead of delete.
struct blobFreeObject {
  void operator()(TObject* aObject) const { TObject::free(aObject); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Stream classes

namespace {

// Each stream class carries a table of factory functions bound with bindClassTable. A class
// without such a table yields null here.
const TnxBlobStreamClassFuncs* blobFuncsOf(const ClassInfo& aClass) {
  return aClass.table<TnxBlobStreamClassFuncs>();
}

// Shared exit for a class whose table lacks the requested constructor.
[[noreturn]] void blobNoConstructor() { throw EnxDatabaseError(nxErrInvalidParam); }

}  // namespace

// Builds a stream through the class table, so a dataset that returns a different ClassInfo from
// its ds...StreamClass methods gets its own stream type.
TnxBaseBlobStream* nxCreateBlobStream(const ClassInfo& aClass, TBlobField* aField, TBlobStreamMode aMode) {
  const TnxBlobStreamClassFuncs* funcs = blobFuncsOf(aClass);
  if (!funcs || !funcs->create) blobNoConstructor();
  return funcs->create(aField, aMode);
}

TnxBaseBlobStream* nxCreateBlobStream(const ClassInfo& aClass, TBlobField* aField, bool aCached, bool aReadOrg,
                                      TBlobStreamMode aMode) {
  const TnxBlobStreamClassFuncs* funcs = blobFuncsOf(aClass);
  if (!funcs || !funcs->createCached) blobNoConstructor();
  return funcs->createCached(aField, aCached, aReadOrg, aMode);
}

// The new stream takes ownership of aInnerStream. When no constructor exists, the inner stream is
// freed here so the caller never has to clean it up after the throw.
TnxBaseBlobStream* nxCreateBlobStream(const ClassInfo& aClass, TBlobField* aField, TnxBaseBlobStream* aInnerStream,
                                      TBlobStreamMode aMode) {
  const TnxBlobStreamClassFuncs* funcs = blobFuncsOf(aClass);
  if (!funcs || !funcs->createOver) {
    TObject::free(aInnerStream);
    blobNoConstructor();
  }
  return funcs->createOver(aField, aInnerStream, aMode);
}

// ---------------------------------------------------------------------------
// TnxBaseBlobStream

PL_CLASS_INFO_IMPL(TnxBaseBlobStream, TStream, "TnxBaseBlobStream", nullptr)

TnxBaseBlobStream::TnxBaseBlobStream(TBlobField* aField, TBlobStreamMode aMode)
    : bbsField(aField), bbsMode(aMode) {
  // bbsDataset stays null when the field's dataset is not a TnxDataset. Linking into the dataset's
  // list lets the dataset detach every open stream later, as dsCheckBlobStreamsFreed does.
  bbsDataset = objectAs<TnxDataset>(aField->DataSet());
  // TField numbers from 1 and the record descriptor from 0, so FieldNo 3 becomes bbsFieldNo 2.
  bbsFieldNo = static_cast<std::uint32_t>(aField->FieldNo() - 1);
  if (bbsDataset) bbsDataset->dsLinkBlobStream(this);
}

// Unlinking in the destructor keeps the dataset's list free of streams that have been freed.
TnxBaseBlobStream::~TnxBaseBlobStream() { bbsUnlink(); }

// Clearing bbsDataset makes a second call do nothing, so a detach followed by destruction unlinks
// only once.
void TnxBaseBlobStream::bbsUnlink() {
  if (bbsDataset) bbsDataset->dsUnlinkBlobStream(this);
  bbsDataset = nullptr;
}

void TnxBaseBlobStream::DetachFromDataset() { bbsUnlink(); }

// Both raise helpers attach the field to the error so it names the column.
void TnxBaseBlobStream::bbsRaise(TnxResult aResult) const { throw EnxDatabaseError(bbsField, aResult); }

void TnxBaseBlobStream::bbsRaiseMessage(const nxString& aMessage) const {
  throw EnxDatabaseError(bbsField, aMessage);
}

// ---------------------------------------------------------------------------
// TnxBlobStream

PL_CLASS_INFO_IMPL_TABLE(TnxBlobStream, TnxBaseBlobStream, "TnxBlobStream", nullptr,
                         bindClassTable(nxBlobStreamFuncs<TnxBlobStream>))

TnxBlobStream::TnxBlobStream(TBlobField* aField, bool aCached, bool aReadOrg, TBlobStreamMode aMode)
    : TnxBaseBlobStream(aField, aMode), bsReadOrg(aReadOrg) {
  // Checks run before any buffer is taken. A filter pass never opens a stream, and any writing
  // mode needs an editable field and a dataset in edit or insert state.
  TnxDataset* ds = bbsDataset;
  if (ds->State() == dsFilter) bbsRaiseMessage(kBlobFiltering);
  const bool writing = aMode != bmRead;
  if (writing) {
    // dsIgnoreReadOnly above 0 lifts the field's read-only flag. A stream over original values
    // (aReadOrg) can never write.
    if ((aField->ReadOnly() && ds->dsIgnoreReadOnly <= 0) || aReadOrg) bbsRaiseMessage(kBlobReadOnlyReadWrite);
    if (ds->State() != dsEdit && ds->State() != dsInsert) bbsRaiseMessage(kBlobNotEdited);
  }
  // A read-only stream without an active buffer is still created but stays closed, so its Read,
  // Size and Write return 0. A writing stream raises instead.
  bsOpened = ds->dsGetActiveRecBuf(bsBuffer);
  if (!bsOpened) {
    bsBuffer = nullptr;
    if (writing) bbsRaiseMessage(kBlobNoFieldBuffer);
  }
  // The shortcut that keeps the row's whole value applies only to a plain, uncached read of
  // current values while browsing. Any other case reads by position from the cursor every time.
  bsRowRead = bsOpened && !writing && !aCached && !aReadOrg && ds->State() == dsBrowse;
  // In bmWrite the cache counts as loaded (status 0) and as modified, so the stored value is never
  // fetched and the empty or written content replaces it on flush.
  if (aCached && bsOpened) {
    bsCache.reset(create<TnxMemoryStream>());
    if (aMode == bmWrite) {
      bsCacheStatus = 0;
      bsModified = true;
    }
  } else if (!aCached && aMode == bmWrite) {
    // An uncached bmWrite stream must start empty. The truncation waits for the first operation so
    // a write at position 0 can replace the BLOB in one call, as Write does.
    bsNeedsTruncate0 = true;
  }
}

// bsCache is released through TObject::free, not by the unique_ptr's own deleter.
TnxBlobStream::~TnxBlobStream() { TObject::free(bsCache.release()); }

// The flush runs here, before destruction, because it may raise and reach the dataset, and both
// need the stream still whole.
void TnxBlobStream::beforeDestruction() {
  // Flush may raise; the destructor still unlinks and frees the cache.
  Flush();
}

// After a detach every operation sees a closed stream with no buffer or cache and returns 0. The
// dataset can then close or move while the caller still holds the stream.
void TnxBlobStream::DetachFromDataset() {
  bsOpened = false;
  TObject::free(bsCache.release());
  bsRowBytes.reset();
  bsBuffer = nullptr;
  TnxBaseBlobStream::DetachFromDataset();
}

// Runs the deferred truncation at most once. It counts as a change, so the following Flush fires
// the field-change event.
void TnxBlobStream::bsDoTruncate0() {
  if (!bsNeedsTruncate0) return;
  bsNeedsTruncate0 = false;
  bbsCheck(bbsDataset->dsBlobTruncate(bsBuffer, bbsField, 0));
  bsModified = true;
}

// The server may answer with the number the BLOB now has. Storing it in the record buffer makes
// later calls on this and other streams use it.
void TnxBlobStream::bsTakeNewBlobNr(const TnxNewBlobNr& aNewBlobNr, TnxBlobNr& aBlobNr) {
  if (!aNewBlobNr.nbnSet || aNewBlobNr.nbnBlobNr == aBlobNr) return;
  aBlobNr = aNewBlobNr.nbnBlobNr;
  bbsDataset->dsSetBlobNr(bsBuffer, bbsField, aBlobNr);
}

// Only read-mode streams retry. The pending converted exception is saved first and put back when
// no retry follows, so the caller still sees the first error. Returns true when the BLOB number
// changed, for example from 17 to 42 after the record is read again. When the record is gone, the
// number becomes 0, the caller's result becomes the gone code, and the next pass of the caller's
// loop ends with an empty value.
bool TnxBlobStream::bsShouldRetry(TnxResult& aResult, TnxBlobNr& aBlobNr, const TnxNewBlobNr& aNewBlobNr) {
  if (bbsMode != bmRead || !blobIsRetryCode(aResult)) return false;
  TnxDataset* ds = bbsDataset;
  nxString message;
  TnxResult code = 0;
  EnxBaseException::GetLastConvertedException(code, message);
  const TnxBlobNr before = aBlobNr;
  if (aNewBlobNr.nbnSet) {
    bsTakeNewBlobNr(aNewBlobNr, aBlobNr);
  } else {
    // Moves the cursor back to the dataset's current record so RecordGet re-reads the same row,
    // without a lock.
    ds->UpdateCursorPos();
    std::vector<std::uint8_t> fresh(static_cast<std::size_t>(ds->dsRecordLength));
    const TnxResult got = ds->dsAbstractCursor->RecordGet(nxltNoLock, fresh.data());
    if (blobIsGoneCode(got)) {
      ds->dsSetBlobNr(bsBuffer, bbsField, 0);
      aBlobNr = 0;
      aResult = got;
      return true;
    }
    if (got == 0) {
      bool isNull = false;
      TnxBlobNr freshNr = 0;
      ds->dsFieldsDescriptor->GetRecordField(static_cast<std::int32_t>(bbsFieldNo), fresh.data(), isNull, &freshNr);
      // A null field counts as BLOB number 0, just as dsGetBlobNr treats it.
      if (isNull) freshNr = 0;
      aBlobNr = freshNr;
      ds->dsSetBlobNr(bsBuffer, bbsField, freshNr);
    }
  }
  // An unchanged number means a retry would fail the same way.
  if (aBlobNr != before) return true;
  EnxBaseException::SetLastConvertedException(code, message);
  return false;
}

// Yields the row's whole value, first from the dataset's kept values and otherwise from one read.
// It returns null with bsRowNull set for a null or vanished BLOB, and null with bsRowRead cleared
// when the value is longer than a chunk, so callers fall back to reading by position.
TnxAnsiStringStream* TnxBlobStream::bsRowValue() {
  if (!bsRowRead || bsRowNull) return nullptr;
  if (bsRowBytes) return bsRowBytes.get();
  TnxDataset* ds = bbsDataset;
  const auto fieldNo = static_cast<std::int32_t>(bbsFieldNo);
  bool isNull = true;
  TnxBlobNr blobNr = 0;
  ds->dsFieldsDescriptor->GetRecordField(fieldNo, bsBuffer, isNull, &blobNr);
  if (isNull || blobNr == 0) {
    bsRowNull = true;
    return nullptr;
  }
  // A hit reuses bytes already read for this buffer, field and BLOB number, and costs no server
  // call.
  if ((bsRowBytes = ds->dsRowBlobValue(bsBuffer, fieldNo, blobNr))) return bsRowBytes.get();
  // One read of up to a chunk and a byte: all of a value that fits a chunk.
  const TnxRecID recID = ds->dsRowRecIDOf(bsBuffer);
  // A spare stream from the dataset saves an allocation for each row.
  std::shared_ptr<TnxAnsiStringStream> bytes = ds->dsTakeRowBlobStream();
  // The two counters, read before and after the call, tell whether some other operation ended
  // during the read and could have changed the BLOB.
  const std::uint64_t callsBefore = nxServerCallsEnded();
  const std::uint64_t ownBefore = nxServerCallsEndedOnThisThread();
  TnxResult result = 0;
  for (;;) {
    if (blobNr == 0) break;
    TnxNewBlobNr newNr{0, false};
    bytes->SetSize(0);
    bytes->SetPosition(0);
    // Asking for kBlobChunk + 1 bytes shows whether the value fits a chunk. A 524288-byte value
    // comes back whole, while a larger one returns 524289 bytes and is rejected below.
    result = ds->dsAbstractCursor->BlobRead(recID, fieldNo, blobNr, 0, static_cast<std::uint32_t>(kBlobChunk) + 1,
                                            *bytes, false, &newNr);
    if (result == 0) {
      bsTakeNewBlobNr(newNr, blobNr);
      break;
    }
    if (!bsShouldRetry(result, blobNr, newNr)) break;
    result = 0;
  }
  // A missing record or an offset past the end ends the read quietly. Any other failure raises.
  if (result != 0 && !blobIsGoneCode(result) && result != nxErrInvalidBlobOffset) bbsRaise(result);
  if (result != 0 || blobNr == 0) {
    // Gone meanwhile, or null now: nothing to read, and nothing kept.
    bsRowNull = true;
    return nullptr;
  }
  // Clearing bsRowRead sends this stream to positional reads for good, so a large value is never
  // held whole in memory here.
  if (bytes->Size() > kBlobChunk) {
    bsRowRead = false;
    return nullptr;
  }
  const std::uint64_t callsAfter = nxServerCallsEnded();
  // True only when every call that ended during the read ended on this thread. For example, global
  // counts 100 to 102 and own counts 50 to 52 give true, while a global count of 103 gives false.
  const bool onlyOwn = callsAfter - callsBefore == nxServerCallsEndedOnThisThread() - ownBefore;
  bsRowBytes = bytes;
  // The dataset keeps the value only under its rules, but this stream holds its own reference
  // either way.
  ds->dsKeepRowBlobValue(bsBuffer, fieldNo, blobNr, bsRowBytes, callsBefore, callsAfter, onlyOwn);
  return bsRowBytes.get();
}

// Three paths in order: the cache when there is one, the kept row value in plain browse reads, and
// otherwise a positional read from the cursor.
std::int32_t TnxBlobStream::Read(void* aBuffer, std::int32_t aCount) {
  if (aCount <= 0 || !bsOpened) return 0;
  if (bsCache) {
    bsLoadCache();
    return bsCache->Read(aBuffer, aCount);
  }
  if (bsRowRead) {
    TnxAnsiStringStream* value = bsRowValue();
    // bsRowValue may have just found the field null or the BLOB gone.
    if (bsRowNull) return 0;
    if (value) {
      const std::string& bytes = value->DataString();
      const auto size = static_cast<std::int64_t>(bytes.size());
      // A position before the start or at or past the end reads nothing.
      if (bsPosition < 0 || bsPosition >= size) return 0;
      // With 10 bytes, position 8 and a count of 5, two bytes are copied and the position becomes
      // 10.
      const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(aCount, size - bsPosition));
      std::memcpy(aBuffer, bytes.data() + bsPosition, static_cast<std::size_t>(n));
      bsPosition += n;
      return n;
    }
  }
  // A pending truncation takes effect before reading, so a bmWrite stream reads the emptied BLOB
  // and not its old content.
  bsDoTruncate0();
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  bbsDataset->dsGetBlobNr(bsBuffer, bbsField, recID, blobNr);
  // The cursor writes straight into the caller's buffer. The destination position afterwards is
  // the number of bytes delivered.
  TnxStaticMemoryStream dest(aBuffer, aCount);
  for (;;) {
    // A null BLOB reads as empty. This also ends the loop once a retry finds the record gone.
    if (blobNr == 0) return 0;
    TnxNewBlobNr newNr{0, false};
    TnxResult result =
        bbsDataset->dsAbstractCursor->BlobRead(recID, static_cast<std::int32_t>(bbsFieldNo), blobNr,
                                               static_cast<std::uint32_t>(bsPosition),
                                               static_cast<std::uint32_t>(aCount), dest, bsReadOrg, &newNr);
    if (result == 0) {
      bsTakeNewBlobNr(newNr, blobNr);
      const auto delivered = static_cast<std::int32_t>(dest.Position());
      bsPosition += delivered;
      return delivered;
    }
    if (bsShouldRetry(result, blobNr, newNr)) {
      // Rewinds the destination so bytes from the failed attempt are overwritten and not counted.
      dest.SetPosition(0);
      continue;
    }
    // A gone record or an offset past the end reads as end of stream and not as an error.
    if (blobIsGoneCode(result) || result == nxErrInvalidBlobOffset) return 0;
    bbsRaise(result);
  }
}

// Length comes from the kept row value where there is one, and otherwise from the cursor with the
// same retry rules as Read. A pending truncation means length 0 without a server call.
std::int64_t TnxBlobStream::bsGetBlobLength() {
  if (bsNeedsTruncate0) return 0;
  if (bsRowRead) {
    TnxAnsiStringStream* value = bsRowValue();
    if (bsRowNull) return 0;
    if (value) return static_cast<std::int64_t>(value->DataString().size());
  }
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  bbsDataset->dsGetBlobNr(bsBuffer, bbsField, recID, blobNr);
  for (;;) {
    if (blobNr == 0) return 0;
    TnxNewBlobNr newNr{0, false};
    std::uint32_t length = 0;
    TnxResult result = bbsDataset->dsAbstractCursor->BlobGetLength(
        recID, static_cast<std::int32_t>(bbsFieldNo), blobNr, length, bsReadOrg, &newNr);
    if (result == 0) {
      bsTakeNewBlobNr(newNr, blobNr);
      return length;
    }
    if (bsShouldRetry(result, blobNr, newNr)) continue;
    // In read mode a vanished BLOB closes the stream, so later Size calls return 0 without asking
    // the server.
    if (bbsMode == bmRead && blobIsGoneCode(result)) {
      bsOpened = false;
      return 0;
    }
    bbsRaise(result);
  }
}

// A cached stream reports the size of the loaded copy, which includes writes not yet flushed.
std::int64_t TnxBlobStream::Size() {
  if (!bsOpened) return 0;
  if (bsCache) {
    bsLoadCache();
    return bsCache->Size();
  }
  return bsGetBlobLength();
}

// Uncached, Seek only moves bsPosition and does no bounds check. soEnd costs a length request, and
// a closed stream counts its end as 0.
std::int64_t TnxBlobStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  if (bsCache) {
    bsLoadCache();
    return bsCache->Seek(aOffset, aOrigin);
  }
  switch (aOrigin) {
    case soBeginning: bsPosition = aOffset; break;
    case soCurrent: bsPosition += aOffset; break;
    case soEnd: bsPosition = (bsOpened ? bsGetBlobLength() : 0) + aOffset; break;
  }
  return bsPosition;
}

std::int32_t TnxBlobStream::Write(const void* aBuffer, std::int32_t aCount) {
  // Read-mode and closed streams ignore writes and report 0 bytes written.
  if (aCount <= 0 || !bsOpened || bbsMode == bmRead) return 0;
  if (bsCache) {
    bsLoadCache();
    const std::int32_t written = bsCache->Write(aBuffer, aCount);
    bsModified = true;
    return written;
  }
  TnxDataset* ds = bbsDataset;
  const auto fieldNo = static_cast<std::int32_t>(bbsFieldNo);
  // With a pending truncation and a write at position 0, one replace sets the new content and the
  // truncation is never sent.
  if (bsNeedsTruncate0 && bsPosition == 0) {
    // A new BLOB from the start is one replace instead of truncate and write.
    TnxRecID recID;
    TnxBlobNr blobNr = 0;
    ds->dsGetBlobNr(bsBuffer, bbsField, recID, blobNr);
    // BlobReplace may create the BLOB or give it a new number. Storing the number keeps the record
    // buffer in step.
    bbsCheck(ds->dsAbstractCursor->BlobReplace(recID, fieldNo, blobNr, static_cast<std::uint32_t>(aCount), aBuffer));
    ds->dsSetBlobNr(bsBuffer, bbsField, blobNr);
    bsNeedsTruncate0 = false;
  } else {
    bsDoTruncate0();
    // The BLOB must exist before a write at an offset. A null field gets a new BLOB first.
    bbsCheck(ds->dsBlobCreateIfNull(bsBuffer, bbsField));
    TnxRecID recID;
    TnxBlobNr blobNr = 0;
    ds->dsGetBlobNr(bsBuffer, bbsField, recID, blobNr);
    bbsCheck(ds->dsAbstractCursor->BlobWrite(recID, fieldNo, blobNr, static_cast<std::uint32_t>(bsPosition),
                                             static_cast<std::uint32_t>(aCount), aBuffer));
  }
  // Uncached writes always report the full count once the server call succeeds, because bbsCheck
  // raises on any failure.
  bsPosition += aCount;
  bsModified = true;
  return aCount;
}

// Read-mode streams raise even when closed. For a cache, a new size of 0 marks it loaded so the
// stored value is never fetched just to be thrown away.
void TnxBlobStream::SetSize(std::int64_t aNewSize) {
  if (bbsMode == bmRead) bbsRaise(nxErrReadOnlyField);
  if (!bsOpened) return;
  bsDoTruncate0();
  if (bsCache) {
    if (aNewSize != 0) {
      bsLoadCache();
    } else {
      bsCacheStatus = 0;
    }
    bsCache->SetSize(aNewSize);
  } else {
    bbsCheck(bbsDataset->dsBlobTruncate(bsBuffer, bbsField, static_cast<std::uint32_t>(aNewSize)));
  }
  bsModified = true;
}

// Cuts the BLOB at the current position. A cached stream that has not loaded yet is still at
// position 0, because any Seek, Read or Write loads first, so clearing it and marking it loaded
// gives the same result without reading.
void TnxBlobStream::Truncate() {
  if (bbsMode == bmRead) bbsRaise(nxErrReadOnlyField);
  if (!bsOpened) return;
  bsDoTruncate0();
  if (bsCache) {
    if (bsCacheStatus != 0) {
      bsCache->Clear();
      bsCacheStatus = 0;
    } else {
      bsCache->SetSize(bsCache->Position());
    }
  } else {
    bbsCheck(bbsDataset->dsBlobTruncate(bsBuffer, bbsField, static_cast<std::uint32_t>(bsPosition)));
  }
  bsModified = true;
}

// A nonzero bsCacheStatus means the stored value has not been copied in yet. The body clears the
// status at its end, so it runs at most once per load.
void TnxBlobStream::bsLoadCache() {
  while (bsCacheStatus != 0) {
    bsCache->Clear();
    TnxRecID recID;
    TnxBlobNr blobNr = 0;
    bbsDataset->dsGetBlobNr(bsBuffer, bbsField, recID, blobNr);
    TnxResult result = 0;
    for (;;) {
      if (blobNr == 0) break;
      TnxNewBlobNr newNr{0, false};
      result = bbsDataset->dsAbstractCursor->BlobRead(recID, static_cast<std::int32_t>(bbsFieldNo), blobNr, 0,
                                                      ~std::uint32_t{0}, *bsCache, bsReadOrg, &newNr);
      if (result == 0) {
        bsTakeNewBlobNr(newNr, blobNr);
        break;
      }
      if (!bsShouldRetry(result, blobNr, newNr)) break;
      bsCache->Clear();
      result = 0;
    }
    // Failures other than a gone record leave the cache empty and raise. A gone record loads as an
    // empty value.
    if (result != 0 && !blobIsGoneCode(result)) {
      bsCache->Clear();
      bbsRaise(result);
    }
    if (result != 0) bsCache->Clear();
    bsCacheStatus = 0;
    // A freshly loaded cache starts at position 0 whatever was read into it.
    bsCache->SetPosition(0);
  }
}

// An unloaded cache was never changed, so there is nothing to send. Content replaces the BLOB in
// one call. An empty cache empties an existing BLOB and leaves a null field null.
void TnxBlobStream::bsWriteCache() {
  if (bsCacheStatus != 0) return;
  TnxDataset* ds = bbsDataset;
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  ds->dsGetBlobNr(bsBuffer, bbsField, recID, blobNr);
  const auto fieldNo = static_cast<std::int32_t>(bbsFieldNo);
  if (bsCache->Size() > 0) {
    bbsCheck(ds->dsAbstractCursor->BlobReplace(recID, fieldNo, blobNr, static_cast<std::uint32_t>(bsCache->Size()),
                                               bsCache->Memory()));
    ds->dsSetBlobNr(bsBuffer, bbsField, blobNr);
  } else if (blobNr != 0) {
    bbsCheck(ds->dsAbstractCursor->BlobTruncate(recID, fieldNo, blobNr, 0));
  }
}

// Runs a pending truncation even when nothing was written, so a bmWrite stream that is opened and
// closed still empties the BLOB. The field-change event carries the field pointer as its info
// value.
void TnxBlobStream::Flush() {
  if (!bsOpened) return;
  bsDoTruncate0();
  if (!bsModified) return;
  if (bsCache && bbsMode != bmRead) bsWriteCache();
  bbsField->SetModified(true);
  bbsDataset->DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(bbsField));
  bsModified = false;
}


// ---------------------------------------------------------------------------
// TnxBlockModeBlobStream

PL_CLASS_INFO_IMPL_TABLE(TnxBlockModeBlobStream, TnxBaseBlobStream, "TnxBlockModeBlobStream", nullptr,
                         bindClassTable(nxBlobStreamFuncs<TnxBlockModeBlobStream>))

TnxBlockModeBlobStream::TnxBlockModeBlobStream(TBlobField* aField, TBlobStreamMode aMode)
    : TnxBaseBlobStream(aField, aMode) {
  // The value sits in a block-read buffer, which this stream can only read.
  if (aMode != bmRead) bbsRaise(nxErrReadOnlyField);
  if (bbsDataset) bbsCheck(bbsDataset->dsBlockReadBlob(aField, bmbsBlob));
}

// The first four bytes hold the length, masked with nxBatchSizeMask, and the data follows them. A
// null pointer means length 0.
std::uint32_t TnxBlockModeBlobStream::bmbsLength() const {
  return bmbsBlob ? nxBatchGetU32(bmbsBlob) & nxBatchSizeMask : 0;
}

std::int32_t TnxBlockModeBlobStream::Read(void* aBuffer, std::int32_t aCount) {
  // A position before the start reads nothing rather than memory before the BLOB.
  if (!bmbsBlob || aCount <= 0 || bmbsPosition < 0) return 0;
  const std::int64_t left = static_cast<std::int64_t>(bmbsLength()) - bmbsPosition;
  // With length 100, position 90 and a count of 50, 10 bytes are copied. At position 120 nothing
  // is copied.
  const auto n = static_cast<std::int32_t>(std::clamp<std::int64_t>(left, 0, aCount));
  if (n > 0) std::memcpy(aBuffer, bmbsBlob + 4 + bmbsPosition, static_cast<std::size_t>(n));
  bmbsPosition += n;
  return n;
}

std::int64_t TnxBlockModeBlobStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  std::int64_t to = bmbsPosition;
  switch (aOrigin) {
    case soBeginning: to = aOffset; break;
    case soCurrent: to = bmbsPosition + aOffset; break;
    case soEnd: to = static_cast<std::int64_t>(bmbsLength()) + aOffset; break;
  }
  // The position is kept as 32 bits, so targets beyond that range are clamped rather than wrapped.
  bmbsPosition = static_cast<std::int32_t>(std::clamp<std::int64_t>(to, INT32_MIN, INT32_MAX));
  return bmbsPosition;
}

// Block-mode values cannot change.
void TnxBlockModeBlobStream::Truncate() { bbsRaise(nxErrReadOnlyField); }

// Dropping the pointer makes every later Read return 0 once the batch buffer may be gone.
void TnxBlockModeBlobStream::DetachFromDataset() {
  bmbsBlob = nullptr;
  TnxBaseBlobStream::DetachFromDataset();
}

// ---------------------------------------------------------------------------
// TnxBatchAppendBlobStream

PL_CLASS_INFO_IMPL_TABLE(TnxBatchAppendBlobStream, TnxBaseBlobStream, "TnxBatchAppendBlobStream", nullptr,
                         bindClassTable(nxBlobStreamFuncs<TnxBatchAppendBlobStream>))

TnxBatchAppendBlobStream::TnxBatchAppendBlobStream(TBlobField* aField, TBlobStreamMode aMode)
    : TnxBaseBlobStream(aField, aMode) {
  // In batch append the dataset owns one memory stream per field, indexed by 0-based field number
  // and grown to the field count. Streams on the same field share it. bmWrite starts it empty,
  // while other modes read or extend what earlier streams left.
  TnxDataset* ds = bbsDataset;
  if (!ds || !ds->dsFieldsDescriptor) return;
  const auto fields = static_cast<std::size_t>(ds->dsFieldsDescriptor->FieldCount());
  if (ds->dsBatchAppendBlobs.size() < fields) ds->dsBatchAppendBlobs.resize(fields, nullptr);
  if (bbsFieldNo >= ds->dsBatchAppendBlobs.size()) return;
  TnxMemoryStream*& value = ds->dsBatchAppendBlobs[bbsFieldNo];
  if (!value) value = create<TnxMemoryStream>();
  babsStream = value;
  if (aMode == bmWrite) babsStream->Clear();
  babsStream->SetPosition(0);
}

// Rewinding on close lets the next stream on the same field start at the beginning.
TnxBatchAppendBlobStream::~TnxBatchAppendBlobStream() {
  if (babsStream) babsStream->SetPosition(0);
}

std::int32_t TnxBatchAppendBlobStream::Read(void* aBuffer, std::int32_t aCount) {
  return babsStream ? babsStream->Read(aBuffer, aCount) : 0;
}

std::int32_t TnxBatchAppendBlobStream::Write(const void* aBuffer, std::int32_t aCount) {
  if (!babsStream || bbsMode == bmRead) return 0;
  return babsStream->Write(aBuffer, aCount);
}

std::int64_t TnxBatchAppendBlobStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  return babsStream ? babsStream->Seek(aOffset, aOrigin) : 0;
}

std::int64_t TnxBatchAppendBlobStream::Size() { return babsStream ? babsStream->Size() : 0; }

void TnxBatchAppendBlobStream::SetSize(std::int64_t aNewSize) {
  if (babsStream) babsStream->SetSize(aNewSize);
}

// Cuts at the current position only when there is something past it.
void TnxBatchAppendBlobStream::Truncate() {
  if (!babsStream) return;
  const std::int64_t at = babsStream->Position();
  if (at < babsStream->Size()) babsStream->SetSize(at);
}

void TnxBatchAppendBlobStream::DetachFromDataset() {
  babsStream = nullptr;
  TnxBaseBlobStream::DetachFromDataset();
}

// ---------------------------------------------------------------------------
// TnxMemoBlobStream

PL_CLASS_INFO_IMPL_TABLE(TnxMemoBlobStream, TnxBaseBlobStream, "TnxMemoBlobStream", nullptr,
                         bindClassTable(nxBlobStreamFuncs<TnxMemoBlobStream>))

namespace {

// The whole content of aStream from position 0.
std::string blobStreamBytes(TStream& aStream, std::int64_t aSize) {
  // Reads at most aSize bytes in chunk-sized pieces and stops at the first empty read. The result
  // is shortened to the bytes actually read.
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(aSize, 0)), '\0');
  aStream.SetPosition(0);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto want = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - done, kBlobChunk));
    const std::int32_t n = aStream.Read(bytes.data() + done, want);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

// The inner stream is held by a unique_ptr until the end, so a throw from the descriptor lookup or
// the conversion frees it.
TnxMemoBlobStream::TnxMemoBlobStream(TBlobField* aField, TnxBaseBlobStream* aInnerStream, TBlobStreamMode aMode)
    : TnxBaseBlobStream(aField, aMode) {
  std::unique_ptr<TnxBaseBlobStream, blobFreeObject> inner(aInnerStream);
  if (TnxDataset* ds = bbsDataset; ds && ds->dsFieldsDescriptor && bbsFieldNo < static_cast<std::uint32_t>(
                                                                        ds->dsFieldsDescriptor->FieldCount())) {
    TnxFieldDescriptor* fd = ds->dsFieldsDescriptor->Fields(static_cast<std::int32_t>(bbsFieldNo));
    mbsIsWide = fd->GetFieldType() == nxtBlobWideMemo;
    mbsCodePage = fd->GetFieldStorageCodePage();
  }
  // A plain memo with no storage code page needs no conversion. The inner stream then becomes the
  // working stream itself and mbsInnerStream stays null.
  if (!mbsIsWide && mbsCodePage == 0) {
    mbsStream = inner.release();
    return;
  }
  // A bmWrite stream replaces the value, so the stored content is not read. Writing starts into an
  // empty memory buffer.
  if (aMode == bmWrite) {
    mbsStream = create<TnxMemoryStream>();
  } else {
    // Other modes convert the whole stored value up front into the ANSI code page, and all reads
    // and writes then work on that copy. For a wide memo the stored bytes are UTF-16 units, so 7
    // bytes give 3 characters and the odd byte is dropped.
    std::string stored = inner ? blobStreamBytes(*inner, inner->Size()) : std::string();
    UnicodeString text;
    if (mbsIsWide) {
      text.resize(stored.size() / 2);
      std::memcpy(text.data(), stored.data(), text.size() * 2);
    } else {
      text = decodeText(stored, mbsCodePage);
    }
    mbsStream = create<TnxAnsiStringStream>(encodeText(text, ansiCodePage()));
  }
  mbsInnerStream = inner.release();
}

// Normally beforeDestruction has already freed both streams. If its write-back raised, they are
// discarded here instead.
TnxMemoBlobStream::~TnxMemoBlobStream() {
  // Only a stream whose write-back failed still holds its inner stream here.
  if (mbsInnerStream) TObject::discard(std::exchange(mbsInnerStream, nullptr));
  if (mbsStream) TObject::discard(std::exchange(mbsStream, nullptr));
}

// On close a changed copy is converted back to the stored form, written from position 0, and the
// rest is cut off. For example, 10 stored bytes replaced by 6 are written as 6, with truncation at
// 6. Freeing the inner stream then flushes it to the record.
void TnxMemoBlobStream::beforeDestruction() {
  if (mbsInnerStream) {
    if (mbsModified) {
      const std::string ansi = blobStreamBytes(*mbsStream, mbsStream->Size());
      const UnicodeString text = decodeText(ansi, ansiCodePage());
      std::string stored;
      if (mbsIsWide)
        stored.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
      else
        stored = encodeText(text, mbsCodePage);
      mbsInnerStream->SetPosition(0);
      if (!stored.empty()) mbsInnerStream->WriteBuffer(stored.data(), static_cast<std::int32_t>(stored.size()));
      mbsInnerStream->Truncate();
      mbsModified = false;
    }
    TObject::free(mbsInnerStream);
    mbsInnerStream = nullptr;
    TObject::free(std::exchange(mbsStream, nullptr));
  } else {
    // The inner stream itself: freeing it flushes it.
    TObject::free(mbsStream);
    mbsStream = nullptr;
  }
  TnxBaseBlobStream::beforeDestruction();
}

std::int32_t TnxMemoBlobStream::Read(void* aBuffer, std::int32_t aCount) {
  return mbsStream ? mbsStream->Read(aBuffer, aCount) : 0;
}

std::int32_t TnxMemoBlobStream::Write(const void* aBuffer, std::int32_t aCount) {
  // mbsModified marks that the conversion copy needs writing back on close.
  if (!mbsStream || bbsMode == bmRead) return 0;
  const std::int32_t n = mbsStream->Write(aBuffer, aCount);
  mbsModified = true;
  return n;
}

std::int64_t TnxMemoBlobStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  return mbsStream ? mbsStream->Seek(aOffset, aOrigin) : 0;
}

std::int64_t TnxMemoBlobStream::Size() { return mbsStream ? mbsStream->Size() : 0; }

// A resize in read mode changes only the local copy and never marks it for write-back.
void TnxMemoBlobStream::SetSize(std::int64_t aNewSize) {
  if (!mbsStream) return;
  mbsStream->SetSize(aNewSize);
  if (bbsMode != bmRead) mbsModified = true;
}

// In pass-through mode the truncation goes to the BLOB stream with its own checks. A conversion
// copy is cut at its current position and marked for write-back.
void TnxMemoBlobStream::Truncate() {
  if (bbsMode == bmRead) bbsRaise(nxErrReadOnlyField);
  if (!mbsStream) return;
  if (auto* blob = objectAs<TnxBaseBlobStream>(mbsStream)) {
    blob->Truncate();
  } else {
    mbsStream->SetSize(mbsStream->Position());
    mbsModified = true;
  }
}

// Detaches whichever stream is linked to the dataset: the inner stream when converting, or the
// working stream in pass-through mode.
void TnxMemoBlobStream::DetachFromDataset() {
  if (mbsInnerStream)
    mbsInnerStream->DetachFromDataset();
  else if (auto* blob = objectAs<TnxBaseBlobStream>(mbsStream))
    blob->DetachFromDataset();
  TnxBaseBlobStream::DetachFromDataset();
}

// ---------------------------------------------------------------------------
// Dataset: stream list

void TnxDataset::dsLinkBlobStream(TnxBaseBlobStream* aStream) {
  // Appends at the tail of a doubly linked list. The dataset only points at the streams and does
  // not own them.
  aStream->bbsDataSetPrev = dsBlobStreamsTail;
  aStream->bbsDataSetNext = nullptr;
  if (dsBlobStreamsTail)
    dsBlobStreamsTail->bbsDataSetNext = aStream;
  else
    dsBlobStreamsHead = aStream;
  dsBlobStreamsTail = aStream;
}

// Unlinking fixes the neighbours, or the head and tail when the stream is at an end, and then
// clears the stream's own links.
void TnxDataset::dsUnlinkBlobStream(TnxBaseBlobStream* aStream) {
  if (aStream->bbsDataSetPrev)
    aStream->bbsDataSetPrev->bbsDataSetNext = aStream->bbsDataSetNext;
  else
    dsBlobStreamsHead = aStream->bbsDataSetNext;
  if (aStream->bbsDataSetNext)
    aStream->bbsDataSetNext->bbsDataSetPrev = aStream->bbsDataSetPrev;
  else
    dsBlobStreamsTail = aStream->bbsDataSetPrev;
  aStream->bbsDataSetPrev = aStream->bbsDataSetNext = nullptr;
}

// With aFreeThem false, any open stream makes the operation raise. Otherwise each stream is
// detached, which unlinks it, so the head moves on and the loop ends.
void TnxDataset::dsCheckBlobStreamsFreed(bool aFreeThem) {
  if (!dsBlobStreamsHead) return;
  if (!aFreeThem) dsRaiseMessage(kBlobStreamsOpen);
  while (dsBlobStreamsHead) dsBlobStreamsHead->DetachFromDataset();
}

// ---------------------------------------------------------------------------
// Dataset: record-level operations

bool TnxDataset::dsIsEngineBlobField(TField* aField) const {
  // Only data fields of a TBlobField class whose descriptor type is one of the engine's BLOB types
  // count. Calculated fields and out-of-range numbers do not.
  if (!aField || !aField->IsDataField() || !objectAs<TBlobField>(aField)) return false;
  const int no = aField->FieldNo();
  if (!dsFieldsDescriptor || no < 1 || no > dsFieldsDescriptor->FieldCount()) return false;
  return nxFieldTypeIn(dsFieldsDescriptor->Fields(no - 1)->GetFieldType(), nxBlobFieldTypes);
}

// Always returns 0. A null field or a field that cannot be read yields BLOB number 0.
TnxResult TnxDataset::dsGetBlobNr(TRecordBuffer aBuffer, TField* aField, TnxRecID& aRecID, TnxBlobNr& aBlobNr) {
  aRecID = dsGetRecID(aBuffer);
  bool isNull = true;
  aBlobNr = 0;
  dsFieldsDescriptor->GetRecordField(aField->FieldNo() - 1, aBuffer, isNull, &aBlobNr);
  if (isNull) aBlobNr = 0;
  return 0;
}

// Creates a BLOB only for a null field and records the new number in the buffer.
TnxResult TnxDataset::dsBlobCreateIfNull(TRecordBuffer aBuffer, TField* aField) {
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  dsGetBlobNr(aBuffer, aField, recID, blobNr);
  if (blobNr != 0) return 0;
  const TnxResult result = dsAbstractCursor->BlobCreate(recID, aField->FieldNo() - 1, blobNr);
  if (result == 0) dsSetBlobNr(aBuffer, aField, blobNr);
  return result;
}

TnxResult TnxDataset::dsBlobFree(TRecordBuffer aBuffer, TField* aField) {
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  dsGetBlobNr(aBuffer, aField, recID, blobNr);
  if (blobNr == 0) return 0;
  // nxErrBlobModified from BlobFree is taken as done: the field is set null and the result
  // cleared.
  TnxResult result = dsAbstractCursor->BlobFree(recID, aField->FieldNo() - 1, blobNr);
  if (result == nxErrBlobModified) {
    dsSetBlobNr(aBuffer, aField, 0);
    result = 0;
  }
  return result;
}

// Any change of BLOB number drops the kept row values for this buffer, since they are keyed by the
// old number. Number 0 sets the field null.
void TnxDataset::dsSetBlobNr(TRecordBuffer aBuffer, TField* aField, TnxBlobNr aBlobNr) {
  dsForgetRowBlobs(aBuffer);
  const std::int32_t index = aField->FieldNo() - 1;
  if (aBlobNr == 0) {
    dsFieldsDescriptor->SetRecordFieldNull(index, aBuffer, true);
  } else {
    dsFieldsDescriptor->SetRecordField(index, aBuffer, &aBlobNr);
  }
}

TnxResult TnxDataset::dsBlobTruncate(TRecordBuffer aBuffer, TField* aField, std::uint32_t aNewLength) {
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  dsGetBlobNr(aBuffer, aField, recID, blobNr);
  // A null BLOB can only be truncated to 0, which is already true of it. Any other length is an
  // offset error.
  if (blobNr == 0) return aNewLength == 0 ? 0 : nxErrInvalidBlobOffset;
  return dsAbstractCursor->BlobTruncate(recID, aField->FieldNo() - 1, blobNr, aNewLength);
}

// ---------------------------------------------------------------------------
// Dataset: the current row's BLOB values

void TnxDataset::dsForgetRowBlobs(TRecordBuffer aBuffer) {
  // Null means forget whatever is kept. A buffer other than the one the values belong to leaves
  // them alone.
  if (aBuffer && aBuffer != dsRowBlobBuffer) return;
  dsRowBlobBuffer = nullptr;
  dsRowRecIDKnown = false;
  dsDropRowBlobValues();
}

namespace {

// Spares are few and small: a large value's memory goes back at once.
constexpr std::size_t kSpareRowBlobStreams = 8;
constexpr std::size_t kSpareRowBlobBytes = 65536;

}  // namespace

void TnxDataset::dsDropRowBlobValues() {
  for (TnxRowBlobValue& value : dsRowBlobValues) {
    // A value still held by an open stream stays with that stream, because use_count above 1 means
    // it is shared.
    if (value.bytes.use_count() != 1 || dsSpareRowBlobStreams.size() >= kSpareRowBlobStreams ||
        value.bytes->DataString().capacity() > kSpareRowBlobBytes)
      continue;
    dsSpareRowBlobStreams.push_back(std::move(value.bytes));
  }
  dsRowBlobValues.clear();
}

// New streams get blobFreeObject as their deleter, the same as spares taken back.
std::shared_ptr<TnxAnsiStringStream> TnxDataset::dsTakeRowBlobStream() {
  if (dsSpareRowBlobStreams.empty())
    return std::shared_ptr<TnxAnsiStringStream>(create<TnxAnsiStringStream>(), blobFreeObject{});
  std::shared_ptr<TnxAnsiStringStream> stream = std::move(dsSpareRowBlobStreams.back());
  dsSpareRowBlobStreams.pop_back();
  return stream;
}

// The record ID of the current row buffer is looked up once and reused by every row read until the
// buffer changes.
TnxRecID TnxDataset::dsRowRecIDOf(TRecordBuffer aBuffer) {
  if (aBuffer != dsRowBlobBuffer) {
    dsForgetRowBlobs();
    dsRowBlobBuffer = aBuffer;
  }
  if (!dsRowRecIDKnown) {
    dsRowRecID = dsGetRecID(aBuffer);
    dsRowRecIDKnown = true;
  }
  return dsRowRecID;
}

std::shared_ptr<TnxAnsiStringStream> TnxDataset::dsRowBlobValue(TRecordBuffer aBuffer, std::int32_t aFieldNo,
                                                            TnxBlobNr aBlobNr) {
  // Kept values serve only the buffer they were read for.
  if (aBuffer != dsRowBlobBuffer || dsRowBlobValues.empty()) return nullptr;
  // dsRowBlobCalls is the server call count after the last kept read. Any call ended since then
  // could have changed the BLOBs, so all kept values are dropped.
  if (nxServerCallsEnded() != dsRowBlobCalls) {
    // Something ran since: another change may have reached the values.
    dsDropRowBlobValues();
    return nullptr;
  }
  for (const TnxRowBlobValue& value : dsRowBlobValues)
    if (value.fieldNo == aFieldNo && value.blobNr == aBlobNr) return value.bytes;
  return nullptr;
}

void TnxDataset::dsKeepRowBlobValue(TRecordBuffer aBuffer, std::int32_t aFieldNo, TnxBlobNr aBlobNr,
                                    std::shared_ptr<TnxAnsiStringStream> aBytes, std::uint64_t aCallsBefore,
                                    std::uint64_t aCallsAfter, bool aOnlyOwn) {
  // Values read for another buffer are dropped first.
  if (aBuffer != dsRowBlobBuffer) {
    dsForgetRowBlobs();
    dsRowBlobBuffer = aBuffer;
  }
  // The values kept so far stay current only when nothing ran between them
  // and this read; a read during which another thread's operation ended may
  // itself be out of date already.
  if (aCallsBefore != dsRowBlobCalls || !aOnlyOwn) dsDropRowBlobValues();
  dsRowBlobCalls = aCallsAfter;
  // A read that overlapped another thread's work is neither kept nor used to vouch for the other
  // values.
  if (!aOnlyOwn) return;
  // Only one value per field is kept, the newest.
  std::erase_if(dsRowBlobValues, [aFieldNo](const TnxRowBlobValue& aValue) { return aValue.fieldNo == aFieldNo; });
  dsRowBlobValues.push_back({aFieldNo, aBlobNr, std::move(aBytes)});
}

// ---------------------------------------------------------------------------
// Dataset: streams, copies and files

const ClassInfo& TnxDataset::dsBlockModeBlobStreamClass() const { return TnxBlockModeBlobStream::staticClassInfo(); }
const ClassInfo& TnxDataset::dsBatchAppendBlobStreamClass() const {
  return TnxBatchAppendBlobStream::staticClassInfo();
}
const ClassInfo& TnxDataset::dsBlobStreamClass() const { return TnxBlobStream::staticClassInfo(); }
const ClassInfo& TnxDataset::dsMemoBlobStreamClass() const { return TnxMemoBlobStream::staticClassInfo(); }

// Only a block read with BLOBs in its options carries them. With only-marked BLOBs the marked bit
// decides, for example BLOB index 37 checks word 1, bit 5.
bool TnxDataset::dsBlockReadCarriesBlob(TField* aField) {
  if (State() != dsBlockRead || !dsBlockReadAccess) return false;
  const TnxRecordGetBatchExOptions options = dsBlockReadAccess->Options();
  if (!options.contains(gboBlobs)) return false;
  if (!options.contains(gboBlobsOnlyMarked)) return true;
  const std::int32_t index = dsBlobIndexOf(aField);
  const TnxMarkedBlobsByBlobIdx& marked = dsBlockReadAccess->MarkedBlobs();
  if (index < 0 || static_cast<std::size_t>(index / 32) >= marked.size()) return false;
  return (marked[static_cast<std::size_t>(index / 32)] >> (index % 32) & 1u) != 0;
}

// A field absent from the batch is not an error: aBlob stays null and the result is 0. An access
// failure returns the reader's code.
TnxResult TnxDataset::dsBlockReadBlob(TField* aField, const std::uint8_t*& aBlob) {
  aBlob = nullptr;
  TRecordBuffer buffer = nullptr;
  if (!dsBlockReadAccess || !aField || !dsGetActiveRecBuf(buffer)) return 0;
  TnxBatchStreamEntry entry = dsBlockReadEntry;
  entry.bseRecord = buffer;
  TnxBatchBlobAccess access{};
  // The reader checks that the block lies inside the batch.
  const bool found = dsBlockReadAccess->GetBlobAccess(entry, aField->FieldNo() - 1, access);
  if (access.bbaResult != 0) return access.bbaResult;
  if (found) aBlob = access.bbaBase;
  return 0;
}

// Block reads that carry the BLOB get the block stream. Inserts in batch-append mode get the
// per-field append buffers. All other cases get the server stream, cached when
// dsoCachedBlobStreams is set and reading original values in dsOldValue state.
TStream* TnxDataset::CreateBlobStream(TField* aField, TBlobStreamMode aMode) {
  CheckActive();
  if (!aField) dsRaise(nxErrInvalidParam);
  if (!dsIsEngineBlobField(aField)) throw EnxDatabaseError(aField, nxErrNotABlob);
  auto* blob = static_cast<TBlobField*>(aField);
  TStream* stream = nullptr;
  if (dsBlockReadCarriesBlob(aField))
    stream = nxCreateBlobStream(dsBlockModeBlobStreamClass(), blob, aMode);
  else if (State() == dsInsert && dsBatchAppend > 0)
    stream = nxCreateBlobStream(dsBatchAppendBlobStreamClass(), blob, aMode);
  else
    stream = nxCreateBlobStream(dsBlobStreamClass(), blob, dsOptions.contains(dsoCachedBlobStreams),
                                State() == dsOldValue, aMode);
  // With auto-marking, every read or read-write stream marks its field. If marking throws, the new
  // stream is freed so it does not stay linked to the dataset.
  if (dsOptions.contains(dsoAutoMarkBlobsOnReadAccess) && aMode != bmWrite) {
    try {
      dsSetBlobMarked(aField, true);
    } catch (...) {
      TObject::free(stream);
      throw;
    }
  }
  return stream;
}

// Lends the current row's stored bytes without a stream. A false result sends the caller to a
// stream read, while true with an empty view means a null BLOB.
bool TnxDataset::LendBlobBytes(TField* aField, std::string_view& aBytes) {
  // Only where a plain stream would read the active row's value as stored.
  if (!aField || !Active() || !dsAbstractCursor || State() != dsBrowse) return false;
  if (dsOptions.contains(dsoCachedBlobStreams) || dsOptions.contains(dsoAutoMarkBlobsOnReadAccess)) return false;
  // The shortcut holds only while the dataset's stream class is the built-in one, since a
  // different class might return other bytes.
  if (&dsBlobStreamClass() != &TnxBlobStream::staticClassInfo() || !dsIsEngineBlobField(aField)) return false;
  TRecordBuffer buffer = nullptr;
  if (!dsGetActiveRecBuf(buffer) || !buffer) return false;
  bool isNull = true;
  TnxBlobNr blobNr = 0;
  dsFieldsDescriptor->GetRecordField(aField->FieldNo() - 1, buffer, isNull, &blobNr);
  if (isNull || blobNr == 0) {
    aBytes = {};
    return true;
  }
  // The cursor may hold the value already. Any nonzero result means it does not, and the caller
  // reads normally.
  return dsAbstractCursor->BlobKeptValue(blobNr, aBytes) == 0;
}

// Detaches only the batch-append streams before freeing the buffers they point at. The next
// pointer is taken first because detaching unlinks the stream.
void TnxDataset::dsFreeBatchAppendBlobs() {
  if (dsBatchAppendBlobs.empty()) return;
  // A stream still open on a value forgets it first.
  for (TnxBaseBlobStream* s = dsBlobStreamsHead; s;) {
    TnxBaseBlobStream* next = s->bbsDataSetNext;
    if (objectAs<TnxBatchAppendBlobStream>(s)) s->DetachFromDataset();
    s = next;
  }
  for (TnxMemoryStream*& value : dsBatchAppendBlobs) TObject::free(std::exchange(value, nullptr));
  dsBatchAppendBlobs.clear();
}

// Passes each memo and string field its storage code page, and each memo also whether it is wide.
// Kinds are remembered for up to 8 distinct classes, and fields of further classes are checked
// each time.
void TnxDataset::dsBindEngineFieldClasses(bool aBinding) {
  // Columns share a few classes: each class is placed once, not each field.
  enum class Kind { other, memo, text };
  struct Seen {
    const ClassInfo* cls;
    Kind kind;
  };
  std::array<Seen, 8> seen{};
  std::size_t seenCount = 0;
  const auto kindOf = [&](TField* aField) {
    const ClassInfo* cls = &aField->classInfo();
    for (std::size_t i = 0; i < seenCount; ++i)
      if (seen[i].cls == cls) return seen[i].kind;
    const Kind kind = cls->inheritsFrom(TnxMemoField::staticClassInfo())     ? Kind::memo
                      : cls->inheritsFrom(TnxStringField::staticClassInfo()) ? Kind::text
                                                                             : Kind::other;
    if (seenCount < seen.size()) seen[seenCount++] = {cls, kind};
    return kind;
  };
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields().Fields(i);
    const Kind kind = kindOf(f);
    if (kind == Kind::other) continue;
    const int no = f->FieldNo();
    // Unbinding, or a field number outside the descriptor, passes no descriptor, so fields go back
    // to code page 0 and not wide.
    TnxFieldDescriptor* fd = aBinding && dsFieldsDescriptor && no > 0 && no <= dsFieldsDescriptor->FieldCount()
                                 ? dsFieldsDescriptor->Fields(no - 1)
                                 : nullptr;
    const std::uint16_t codePage = fd ? fd->GetFieldStorageCodePage() : 0;
    if (kind == Kind::memo)
      static_cast<TnxMemoField*>(f)->Bind(fd && fd->GetFieldType() == nxtBlobWideMemo, codePage);
    else
      static_cast<TnxStringField*>(f)->Bind(codePage);
  }
}

// Frees the BLOB of the active row on the cursor side. Non-BLOB fields and a missing buffer do
// nothing.
void TnxDataset::CloseBlob(TField* aField) {
  TRecordBuffer buffer = nullptr;
  if (!dsAbstractCursor || !dsIsEngineBlobField(aField) || !dsGetActiveRecBuf(buffer)) return;
  const TnxResult result = dsBlobFree(buffer, aField);
  if (result != 0) throw EnxDatabaseError(aField, result);
}

void TnxDataset::FreeFieldBuffers() {
  if (dsAbstractCursor) {
    const auto caps = dsAbstractCursor->Capabilities();
    // Cancels unposted BLOB changes of the current record when the cursor supports it and either
    // caches or runs with message reduction on. Fields flagged modified are collected first so
    // their flags can be cleared whether or not a cancel was sent.
    if (caps.contains(accCancelBlobs) && (caps.contains(accCaching) || !dsMessageReductionOff())) {
      std::vector<TBlobField*> modified;
      for (TField* f : dsBlobFields)
        if (auto* blob = objectAs<TBlobField>(f); blob && blob->Modified()) modified.push_back(blob);
      TRecordBuffer buffer = nullptr;
      if (!modified.empty() && dsGetActiveRecBuf(buffer)) {
        TnxRefNr refNr = ~TnxRefNr{0};
        // The reference number is read from bytes 12 onward of the bookmark area, and only for a
        // current bookmark of at least 20 bytes. Otherwise all bits are set.
        if (GetBookmarkFlag(buffer) == bfCurrent && BookmarkSize() >= 20)
          std::memcpy(&refNr, buffer + dsOffsetBookmark + 12, sizeof refNr);
        TnxResult result = dsAbstractCursor->BlobsCancel(refNr);
        if (dsOptions.contains(dsoOptimisticLocks) && blobIsGoneCode(result)) result = 0;
        // During deactivation a failed cancel is ignored so closing can finish.
        if (result != 0 && !dsDeactivating) dsRaise(result);
      }
      for (TBlobField* blob : modified) blob->SetModified(false);
    }
  }
  TDataSet::FreeFieldBuffers();
}

// Appends the whole BLOB of the current row at aStream's position. A block read copies from its
// buffer. Otherwise the cursor reads chunk by chunk, optionally inside a read snapshot so the
// pieces belong to one state of the BLOB.
TnxResult TnxDataset::ReadBlobIntoStreamEx(TField* aField, TStream* aStream, bool aSnapshot, bool aReadOrg) {
  if (!aField || !aStream) return nxErrInvalidParam;
  if (!Active() || !dsAbstractCursor) {
    EnxBaseException::nxSetMessage(nxErrInvalidHandle, u"Invalid handle to the function.");
    return nxErrInvalidHandle;
  }
  TRecordBuffer buffer = nullptr;
  if (!dsGetActiveRecBuf(buffer)) dsRaiseMessage(kBlobNoActiveBuffer);
  if (!dsIsEngineBlobField(aField)) return nxErrNotABlob;
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  dsGetBlobNr(buffer, aField, recID, blobNr);
  if (blobNr == 0) return 0;
  if (dsBlockReadCarriesBlob(aField)) {
    const std::uint8_t* blob = nullptr;
    if (const TnxResult r = dsBlockReadBlob(aField, blob); r != 0) return r;
    const std::uint32_t length = blob ? nxBatchGetU32(blob) & nxBatchSizeMask : 0;
    if (length > 0) aStream->WriteBuffer(blob + 4, static_cast<std::int32_t>(length));
    return 0;
  }
  const std::int32_t fieldNo = aField->FieldNo() - 1;
  // A snapshot is only requested while browsing. In edit or insert the BLOB may hold this
  // dataset's own unposted changes.
  TnxBlobReadSnapshotState snapshot =
      aSnapshot && State() != dsEdit && State() != dsInsert ? brssRequestStart : brssNone;
  // A memory destination asks for the total length with the first piece so it can grow once for
  // the rest.
  const bool memoryDest = objectAs<TnxMemoryStream>(aStream) != nullptr;
  std::uint32_t blobLen = 0;
  const std::int64_t start = aStream->Position();
  TnxResult result = 0;
  for (;;) {
    TnxNewBlobNr newNr{0, false};
    const std::int64_t before = aStream->Position();
    result = dsAbstractCursor->BlobReadSnapshoted(recID, fieldNo, blobNr, 0, kBlobChunk, *aStream, aReadOrg, snapshot,
                                                   memoryDest ? &blobLen : nullptr, &newNr);
    // A BLOB that moved to a new number restarts from the beginning: the stream is rewound to
    // where this call started and the new number is stored.
    if (result == nxErrBlobModified && newNr.nbnSet && newNr.nbnBlobNr != blobNr) {
      blobNr = newNr.nbnBlobNr;
      dsSetBlobNr(buffer, aField, blobNr);
      aStream->SetPosition(start);
      continue;
    }
    if (result != 0) break;
    std::int64_t got = aStream->Position() - before;
    // A full first piece means more may follow. A 1.2 MB BLOB, for example, reads 524288, then
    // 524288, then a short piece, and the short piece ends the loop.
    if (got >= kBlobChunk) {
      if (memoryDest && blobLen > 0) {
        auto* mem = static_cast<TnxMemoryStream*>(aStream);
        if (mem->Capacity() < start + blobLen) mem->SetCapacity(start + blobLen);
      }
      // Offsets are kept as 32 bits, matching the cursor's BLOB calls.
      std::uint32_t offset = static_cast<std::uint32_t>(got);
      // A snapshot the cursor closed has reached the BLOB's end: one more
      // piece would be refused.
      while (got >= kBlobChunk && snapshot != brssClosed) {
        const std::int64_t at = aStream->Position();
        result = dsAbstractCursor->BlobReadSnapshoted(recID, fieldNo, blobNr, offset, kBlobChunk, *aStream, aReadOrg,
                                                       snapshot, nullptr, &newNr);
        if (result != 0) break;
        got = aStream->Position() - at;
        offset += static_cast<std::uint32_t>(got);
      }
    }
    break;
  }
  // A snapshot transaction the cursor left open ends here in every case.
  if (snapshot == brssStarted || snapshot == brssRequestClose) {
    if (dsAbstractCursor->acTransactionRollbackForBlobReadSnapshoted() == 0) snapshot = brssClosed;
  }
  // A snapshot still open after the rollback turns a success into nxErrInvalidParam. An earlier
  // error is returned unchanged.
  if (snapshot == brssStarted || snapshot == brssRequestClose || snapshot == brssFailedToClose)
    return result != 0 ? result : nxErrInvalidParam;
  return result;
}

void TnxDataset::ReadBlobIntoStream(TField* aField, TStream* aStream, bool aSnapshot, bool aReadOrg) {
  dsCheck(ReadBlobIntoStreamEx(aField, aStream, aSnapshot, aReadOrg));
}

// The caller owns the returned stream, which is rewound to 0. If the read raises, the stream is
// freed.
TnxMemoryStream* TnxDataset::ReadBlobAsStream(TField* aField, bool aSnapshot, bool aReadOrg) {
  std::unique_ptr<TnxMemoryStream, blobFreeObject> stream(create<TnxMemoryStream>());
  ReadBlobIntoStream(aField, stream.get(), aSnapshot, aReadOrg);
  stream->SetPosition(0);
  return stream.release();
}

// Needs edit or insert. An existing BLOB is emptied and freed first, then a new BLOB is made from
// the file, and the field is marked changed just as a stream flush would mark it.
TnxResult TnxDataset::AddFileBlobEx(TField* aField, const nxString& aFileName) {
  if (aFileName.empty()) dsRaise(nxErrInvalidParam);
  CheckActive();
  if (State() != dsEdit && State() != dsInsert) dsRaiseMessage(kBlobNotEditing);
  TRecordBuffer buffer = nullptr;
  if (!dsGetActiveRecBuf(buffer)) dsRaiseMessage(kBlobNoActiveBuffer);
  if (!dsIsEngineBlobField(aField)) return nxErrNotABlob;
  TnxRecID recID;
  TnxBlobNr blobNr = 0;
  dsGetBlobNr(buffer, aField, recID, blobNr);
  if (blobNr != 0) {
    if (TnxResult r = dsBlobTruncate(buffer, aField, 0); r != 0) return r;
    if (TnxResult r = dsBlobFree(buffer, aField); r != 0) return r;
    dsSetBlobNr(buffer, aField, 0);
  }
  blobNr = 0;
  const TnxResult result = dsAbstractCursor->BlobCreateFile(recID, aField->FieldNo() - 1, aFileName, blobNr);
  if (result != 0) return result;
  dsSetBlobNr(buffer, aField, blobNr);
  static_cast<TBlobField*>(aField)->SetModified(true);
  DataEvent(deFieldChange, reinterpret_cast<std::intptr_t>(aField));
  return 0;
}

void TnxDataset::AddFileBlob(TField* aField, const nxString& aFileName) { dsCheck(AddFileBlobEx(aField, aFileName)); }

// ---------------------------------------------------------------------------
// Dataset: marking

namespace {

// Marking works by field name, so nameless fields cannot be marked.
bool blobMarkableField(TField* aField) { return objectAs<TBlobField>(aField) && !aField->FieldName().empty(); }

// The name list is kept sorted by nxCompareText. This binary search returns the insert position
// and reports whether the name is already there.
std::vector<nxString>::iterator blobFindName(std::vector<nxString>& aList, const nxString& aName, bool& aFound) {
  auto it = std::lower_bound(aList.begin(), aList.end(), aName,
                             [](const nxString& a, const nxString& b) { return nxCompareText(a, b) < 0; });
  aFound = it != aList.end() && nxCompareText(*it, aName) == 0;
  return it;
}

}  // namespace

// Maps a 1-based field number to its index among the cursor's BLOB fields, or -1 when there is no
// mapping or the field is not a BLOB there.
std::int32_t TnxDataset::dsBlobIndexOf(TField* aField) const {
  if (!dsSFI || !aField) return -1;
  const int no = aField->FieldNo();
  const auto& map = dsSFI->sfiFieldsToBlobFields;
  if (no < 1 || static_cast<std::size_t>(no) > map.size()) return -1;
  return map[static_cast<std::size_t>(no - 1)];
}

void TnxDataset::dsApplyMarkedBlobs() {
  if (dsAbstractCursor) dsAbstractCursor->BlobsSetMarked(dsMarkedBlobsByBlobIdx);
}

// Without a cursor the name list decides. With one, the bit words decide, which only hold fields
// the cursor knows.
bool TnxDataset::dsGetBlobMarked(TField* aField) {
  if (!aField || !blobMarkableField(aField) || !dsMarkedBlobsByFieldName) return false;
  if (!dsAbstractCursor) {
    bool found = false;
    blobFindName(*dsMarkedBlobsByFieldName, aField->FieldName(), found);
    return found;
  }
  const std::int32_t index = dsBlobIndexOf(aField);
  if (index < 0 || dsMarkedBlobsByBlobIdx.empty()) return false;
  const auto word = static_cast<std::size_t>(index / 32);
  return word < dsMarkedBlobsByBlobIdx.size() && (dsMarkedBlobsByBlobIdx[word] >> (index % 32) & 1u) != 0;
}

void TnxDataset::dsSetBlobMarked(TField* aField, bool aValue) {
  if (!aField) return;
  const std::int32_t index = dsBlobIndexOf(aField);
  // With a cursor open, a field that is not among its BLOB fields is ignored.
  if (dsAbstractCursor && index < 0) return;
  if (!blobMarkableField(aField) || dsGetBlobMarked(aField) == aValue) return;
  if (aValue) {
    if (!dsMarkedBlobsByFieldName) dsMarkedBlobsByFieldName = std::make_unique<std::vector<nxString>>();
    bool found = false;
    auto it = blobFindName(*dsMarkedBlobsByFieldName, aField->FieldName(), found);
    if (!found) dsMarkedBlobsByFieldName->insert(it, aField->FieldName());
  } else if (dsMarkedBlobsByFieldName) {
    bool found = false;
    auto it = blobFindName(*dsMarkedBlobsByFieldName, aField->FieldName(), found);
    if (found) dsMarkedBlobsByFieldName->erase(it);
    // When the last name goes, the name list and bit words are dropped, so an empty list never
    // lingers.
    if (dsMarkedBlobsByFieldName->empty()) {
      dsMarkedBlobsByFieldName.reset();
      dsMarkedBlobsByBlobIdx.clear();
    }
  }
  if (index >= 0 && dsSFI) {
    // One 32-bit word per 32 BLOB fields, so 33 BLOB fields need 2 words.
    const std::size_t words = (dsSFI->sfiBlobFields.size() + 31) / 32;
    if (aValue) {
      if (words == 0) return;
      if (dsMarkedBlobsByBlobIdx.empty()) dsMarkedBlobsByBlobIdx.assign(words, 0);
      dsMarkedBlobsByBlobIdx[static_cast<std::size_t>(index / 32)] |= 1u << (index % 32);
    } else if (!dsMarkedBlobsByBlobIdx.empty()) {
      dsMarkedBlobsByBlobIdx[static_cast<std::size_t>(index / 32)] &= ~(1u << (index % 32));
    }
  }
  dsApplyMarkedBlobs();
}

// Marks every nameable BLOB field by name and, where the cursor knows it, by bit. With a cursor
// but no BLOB fields, nothing is marked.
void TnxDataset::MarkAllBlobs() {
  const std::size_t blobCount = dsSFI ? dsSFI->sfiBlobFields.size() : 0;
  if (dsSFI && blobCount == 0) {
    dsMarkedBlobsByFieldName.reset();
    return;
  }
  dsMarkedBlobsByBlobIdx.assign((blobCount + 31) / 32, 0);
  if (dsMarkedBlobsByFieldName)
    dsMarkedBlobsByFieldName->clear();
  else
    dsMarkedBlobsByFieldName = std::make_unique<std::vector<nxString>>();
  bool any = false;
  for (int i = 0; i < Fields().Count(); ++i) {
    TField* f = Fields().Fields(i);
    if (!blobMarkableField(f)) continue;
    bool found = false;
    auto it = blobFindName(*dsMarkedBlobsByFieldName, f->FieldName(), found);
    if (!found) dsMarkedBlobsByFieldName->insert(it, f->FieldName());
    any = true;
    if (const std::int32_t index = dsBlobIndexOf(f); index >= 0 && !dsMarkedBlobsByBlobIdx.empty())
      dsMarkedBlobsByBlobIdx[static_cast<std::size_t>(index / 32)] |= 1u << (index % 32);
  }
  // With no markable fields at all, the mark state returns to empty rather than an empty list.
  if (!any) {
    dsMarkedBlobsByFieldName.reset();
    dsMarkedBlobsByBlobIdx.clear();
  }
  dsApplyMarkedBlobs();
}

void TnxDataset::ClearMarkedBlobs() {
  dsMarkedBlobsByFieldName.reset();
  dsMarkedBlobsByBlobIdx.clear();
  dsApplyMarkedBlobs();
}

// Only fields with a field number are collected, so calculated and lookup BLOB fields are left
// out.
void TnxDataset::dsCollectBlobFields() {
  for (int i = 0; i < Fields().Count(); ++i)
    if (TField* f = Fields().Fields(i); f->IsBlob() && f->FieldNo() > 0) dsBlobFields.push_back(f);
}

// The bit words are rebuilt from the names on each binding, so marks made by name before a cursor
// opens apply once it does. Unbinding clears the bits but keeps the names.
void TnxDataset::dsBuildBlobFieldList(bool aBinding) {
  const bool hadMarks = !dsMarkedBlobsByBlobIdx.empty();
  dsMarkedBlobsByBlobIdx.clear();
  dsBlobFields.clear();
  if (aBinding) {
    dsCollectBlobFields();
    const std::size_t words = dsSFI ? (dsSFI->sfiBlobFields.size() + 31) / 32 : 0;
    bool any = false;
    if (words > 0 && dsMarkedBlobsByFieldName) {
      dsMarkedBlobsByBlobIdx.assign(words, 0);
      for (TField* f : dsBlobFields) {
        bool found = false;
        blobFindName(*dsMarkedBlobsByFieldName, f->FieldName(), found);
        const std::int32_t index = dsBlobIndexOf(f);
        if (!found || index < 0) continue;
        dsMarkedBlobsByBlobIdx[static_cast<std::size_t>(index / 32)] |= 1u << (index % 32);
        any = true;
      }
    }
    if (!any) dsMarkedBlobsByBlobIdx.clear();
  }
  // A cursor starts with nothing marked: tell it only about a change.
  if (hadMarks || !dsMarkedBlobsByBlobIdx.empty()) dsApplyMarkedBlobs();
}

// ---------------------------------------------------------------------------
// Field classes

namespace {

TnxDataset* blobDatasetOf(const TField* aField) { return objectAs<TnxDataset>(aField->DataSet()); }

// While a field loads from a stream, the mark is held in the field itself, because the dataset may
// not be ready yet. Loaded applies it afterwards.
template <class F>
bool blobMarkedOf(const F* aField, bool aLoaded) {
  if (aField->Loading()) return aLoaded;
  TnxDataset* ds = blobDatasetOf(aField);
  return ds && ds->BlobMarked(const_cast<F*>(aField));
}

template <class F>
void blobSetMarkedOf(F* aField, bool& aLoaded, bool aValue) {
  if (aField->Loading()) {
    aLoaded = aValue;
    return;
  }
  if (TnxDataset* ds = blobDatasetOf(aField)) ds->SetBlobMarked(aField, aValue);
}

struct blobFreeStream {
  void operator()(TStream* aStream) const { TObject::free(aStream); }
};
using blobStreamPtr = std::unique_ptr<TStream, blobFreeStream>;

// Reads through a bmRead stream in 64 KiB steps until a read returns nothing. The stream is freed
// on return or throw, which flushes and unlinks it.
std::string blobReadWhole(TField* aField) {
  blobStreamPtr stream(aField->DataSet()->CreateBlobStream(aField, bmRead));
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const std::int32_t n = stream->Read(chunk, static_cast<std::int32_t>(sizeof chunk));
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A bmWrite stream starts the value empty, so an empty write still clears it once the stream is
// freed.
void blobWriteWhole(TField* aField, const void* aData, std::size_t aSize) {
  blobStreamPtr stream(aField->DataSet()->CreateBlobStream(aField, bmWrite));
  if (aSize > 0) stream->WriteBuffer(aData, static_cast<std::int32_t>(aSize));
}

}  // namespace

PL_CLASS_INFO_IMPL(TnxBlobField, TBlobField, "TnxBlobField", &factoryFor<TnxBlobField>)
bool TnxBlobField::Marked() const { return blobMarkedOf(this, bfLoadedMarked); }
void TnxBlobField::SetMarked(bool aValue) { blobSetMarkedOf(this, bfLoadedMarked, aValue); }
// Applies a mark remembered during loading, now that the dataset can take it.
void TnxBlobField::Loaded() {
  TBlobField::Loaded();
  if (bfLoadedMarked) SetMarked(true);
}

PL_CLASS_INFO_IMPL(TnxWideMemoField, TWideMemoField, "TnxWideMemoField", &factoryFor<TnxWideMemoField>)
bool TnxWideMemoField::Marked() const { return blobMarkedOf(this, wmfLoadedMarked); }
void TnxWideMemoField::SetMarked(bool aValue) { blobSetMarkedOf(this, wmfLoadedMarked, aValue); }
void TnxWideMemoField::Loaded() {
  TWideMemoField::Loaded();
  if (wmfLoadedMarked) SetMarked(true);
}

PL_CLASS_INFO_IMPL(TnxGraphicField, TGraphicField, "TnxGraphicField", &factoryFor<TnxGraphicField>)
bool TnxGraphicField::Marked() const { return blobMarkedOf(this, gfLoadedMarked); }
void TnxGraphicField::SetMarked(bool aValue) { blobSetMarkedOf(this, gfLoadedMarked, aValue); }
void TnxGraphicField::Loaded() {
  TGraphicField::Loaded();
  if (gfLoadedMarked) SetMarked(true);
}

PL_CLASS_INFO_IMPL(TnxMemoField, TMemoField, "TnxMemoField", &factoryFor<TnxMemoField>)
bool TnxMemoField::Marked() const { return blobMarkedOf(this, mfLoadedMarked); }
void TnxMemoField::SetMarked(bool aValue) { blobSetMarkedOf(this, mfLoadedMarked, aValue); }
void TnxMemoField::Loaded() {
  TMemoField::Loaded();
  if (mfLoadedMarked) SetMarked(true);
}

// Lent bytes avoid a stream where possible. Wide memos store UTF-16 units, so an odd trailing byte
// is dropped. Other memos are decoded from the bound code page.
UnicodeString TnxMemoField::AsString() const {
  auto* self = const_cast<TnxMemoField*>(this);
  if (!DataSet()) return TMemoField::AsString();
  std::string_view lent;
  const std::string bytes = DataSet()->LendBlobBytes(self, lent) ? std::string(lent) : blobReadWhole(self);
  if (mfIsWide) {
    UnicodeString text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
  }
  return decodeText(bytes, mfCodePage);
}

void TnxMemoField::SetAsString(UnicodeStringView aValue) {
  // An empty string makes the field null rather than an empty BLOB.
  if (aValue.empty()) {
    Clear();
    return;
  }
  if (mfIsWide) {
    blobWriteWhole(this, aValue.data(), aValue.size() * 2);
  } else {
    const std::string bytes = encodeText(aValue, mfCodePage);
    blobWriteWhole(this, bytes.data(), bytes.size());
  }
}

// A null memo becomes a null Variant and not an empty string.
Variant TnxMemoField::AsVariant() const { return IsNull() ? Variant::null() : Variant(AsString()); }

void TnxMemoField::SetAsVariant(const Variant& aValue) {
  if (aValue.isNullOrEmpty()) {
    Clear();
    return;
  }
  if (aValue.isString()) {
    SetAsString(aValue.toString());
    return;
  }
  TMemoField::SetAsVariant(aValue);
}

PL_CLASS_INFO_IMPL(TnxStringField, TStringField, "TnxStringField", &factoryFor<TnxStringField>)

namespace {

// Runs aAction on aField with transliteration off, so that the field's
// bytes pass between record and field unconverted.
template <class F>
auto blobUntransliterated(const TStringField* aField, F&& aAction) {
  // The destructor of Restore puts the flag back even when the action throws.
  auto* field = const_cast<TStringField*>(aField);
  struct Restore {
    TStringField* field;
    bool value;
    ~Restore() { field->SetTransliterate(value); }
  } restore{field, field->Transliterate()};
  field->SetTransliterate(false);
  return aAction();
}

// aText encoded in aCodePage, cut to at most aMaxBytes bytes at a whole
// character, and to the first zero character.
std::string blobEncodeCut(UnicodeStringView aText, std::uint16_t aCodePage, std::size_t aMaxBytes) {
  // Text stops at the first zero character. When the encoded text is too long, characters are
  // added one at a time, with surrogate pairs kept together, until the next would not fit, so no
  // character is cut in half.
  if (const auto nul = aText.find(u'\0'); nul != UnicodeStringView::npos) aText = aText.substr(0, nul);
  std::string bytes = encodeText(aText, aCodePage);
  if (bytes.size() <= aMaxBytes) return bytes;
  bytes.clear();
  for (std::size_t i = 0; i < aText.size();) {
    std::size_t units = 1;
    if (aText[i] >= 0xD800 && aText[i] <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF)
      units = 2;
    const std::string piece = encodeText(aText.substr(i, units), aCodePage);
    if (bytes.size() + piece.size() > aMaxBytes) break;
    bytes += piece;
    i += units;
  }
  return bytes;
}

}  // namespace

// Bytes are read without transliteration and decoded from the bound code page. Fixed-length fields
// lose their trailing spaces.
UnicodeString TnxStringField::AsString() const {
  const AnsiString stored = blobUntransliterated(this, [this] { return AsAnsiString(); });
  UnicodeString text = decodeText(stored.bytes, sfCodePage);
  if (FixedChar()) {
    while (!text.empty() && text.back() == u' ') text.pop_back();
  }
  return text;
}

void TnxStringField::SetAsString(UnicodeStringView aValue) {
  // For example, Size 10 with text that encodes to 14 bytes keeps the leading whole characters
  // that fit in 10 bytes.
  const std::string bytes = blobEncodeCut(aValue, sfCodePage, static_cast<std::size_t>(Size()));
  // The buffer is one byte longer than the field and zero-filled, so the value stored is always
  // zero-terminated.
  std::string buffer(static_cast<std::size_t>(Size()) + 1, '\0');
  std::memcpy(buffer.data(), bytes.data(), bytes.size());
  blobUntransliterated(this, [&] {
    SetData(buffer.data());
    return 0;
  });
}

Variant TnxStringField::AsVariant() const {
  UnicodeString text = AsString();
  // An empty string from a null field becomes a null Variant. An empty non-null value stays an
  // empty string.
  if (text.empty() && IsNull()) return Variant::null();
  return Variant(text);
}

void TnxStringField::SetAsVariant(const Variant& aValue) {
  if (aValue.isNullOrEmpty()) {
    Clear();
    return;
  }
  // Only Unicode string Variants take the encoding path. Other types go through the inherited
  // conversion.
  if (aValue.type() == varOleStr || aValue.type() == varUString) {
    SetAsString(aValue.ustring());
    return;
  }
  TStringField::SetAsVariant(aValue);
}

PL_CLASS_INFO_IMPL(TnxLargeintField, TLargeintField, "TnxLargeintField", &factoryFor<TnxLargeintField>)
FmtBcd TnxLargeintField::AsBCD() const { return strToBcd(AsString()); }
void TnxLargeintField::SetAsBCD(const FmtBcd& aValue) { SetAsLargeInt(Variant(bcdToStr(aValue)).toInt64()); }

PL_CLASS_INFO_IMPL(TnxKeyAsVariantField, TVariantField, "TnxKeyAsVariantField", &factoryFor<TnxKeyAsVariantField>)

TnxKeyAsVariantField::TnxKeyAsVariantField(TComponent* aOwner) : TVariantField(aOwner) {
  // The field holds no data of its own and yields the dataset's current key.
  SetFieldKind(fkCalculated);
}

Variant TnxKeyAsVariantField::AsVariant() const {
  TnxDataset* ds = blobDatasetOf(this);
  return ds ? ds->KeyAsVariant() : Variant::null();
}

// A compound key becomes its parts joined with ", ", and a single key becomes its string form. For
// example, parts 3 and "A" give "3, A".
UnicodeString TnxKeyAsVariantField::AsString() const {
  const Variant value = AsVariant();
  if (!value.isArray()) return value.isNullOrEmpty() ? UnicodeString() : value.toString();
  UnicodeString text;
  for (std::int32_t i = value.arrayLowBound(); i <= value.arrayHighBound(); ++i) {
    if (i > value.arrayLowBound()) text += u", ";
    text += value.arrayGet(i).toString();
  }
  return text;
}
