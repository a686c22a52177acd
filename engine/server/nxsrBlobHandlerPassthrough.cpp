/*
 * Provides two BLOB services for a server table. TnxPassthroughBlobHandler sends each BLOB call
 * straight to the table's BLOB engine and ignores the record ID and field number. The engine's own
 * status becomes the result only for length and read calls; every other call returns 0 once the
 * engine call comes back. TnxBlobLinkHandler reads BLOBs that live in other tables through
 * read-only cursors that it opens on first use and keeps in a list. That list is guarded by a
 * read-write portal that is created lazily. A cursor leaves the list when its table asks it to
 * close, or when the handler is prepared for destruction or destroyed.
 */
#include "nxsrBlobHandlerPassthrough.h"

#include "nxllException.h"
#include "nxllSyncPortal.h"
#include "nxsrServerEngine.h"

PL_CLASS_INFO_IMPL(TnxPassthroughBlobHandler, TnxBaseBlobHandler, "TnxPassthroughBlobHandler", nullptr)
PL_CLASS_INFO_IMPL(TnxBlobLinkHandler, TnxBaseBlobLinkHandler, "TnxBlobLinkHandler", nullptr)

// ---- Passthrough handler -----------------------------------------------------------------

TnxPassthroughBlobHandler::TnxPassthroughBlobHandler(TnxServerBaseCursor* aParent, TnxBaseBlobEngine* aBlobEngine,
                                                     TnxBaseBlobLinkHandler* aBlobLinkHandler,
                                                     TnxFieldsDescriptor* aFieldsDescriptor)
    : TnxBaseBlobHandler(aParent),
      ptbhBlobEngine(aBlobEngine),
      ptbhBlobLinkHandler(aBlobLinkHandler),
      ptbhFieldsDescriptor(aFieldsDescriptor) {
  // Fills ptbhBlobFields with the record's BLOB field numbers; AfterDelete walks this list, so it
  // must be filled before any record is deleted.
  ptbhFieldsDescriptor->HasBlobFields(ptbhBlobFields);
}

TnxResult TnxPassthroughBlobHandler::BlobCreate(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                                TnxBlobNr& aBlobNr) {
  ptbhBlobEngine->AddBlob(aTrans, aBlobNr);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobCreateFile(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                                    const nxString& aFileName, TnxBlobNr& aBlobNr) {
  ptbhBlobEngine->AddFileBlob(aTrans, aFileName, aBlobNr);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobCreateLink(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                                    const nxString& aTableName, TnxBlobNr aTableBlobNr,
                                                    TnxBlobNr& aBlobNr) {
  ptbhBlobEngine->AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobDelete(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                                TnxBlobNr aBlobNr) {
  ptbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobFree(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                              TnxBlobNr aBlobNr, bool& aBlobDeleted) {
  // Whatever the engine's FreeBlob returns becomes aBlobDeleted.
  aBlobDeleted = ptbhBlobEngine->FreeBlob(aTrans, aBlobNr);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobTruncate(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                                  TnxBlobNr aBlobNr, std::uint32_t aBlobLength) {
  ptbhBlobEngine->Truncate(aTrans, aBlobNr, aBlobLength);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobWrite(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                               TnxBlobNr aBlobNr, std::uint32_t aOffset, std::uint32_t aLen,
                                               const void* aBlob) {
  ptbhBlobEngine->Write(aTrans, aBlobNr, aOffset, aLen, aBlob);
  return 0;
}

TnxResult TnxPassthroughBlobHandler::BlobReplace(TnxBaseTransaction* aTrans, const TnxRecID& aRecID,
                                                 std::int32_t aFieldNo, TnxBlobNr& aBlobNr, std::uint32_t aLen,
                                                 const void* aBlob) {
  // An empty value never creates a BLOB: number 0 stays 0, and number 7 is only truncated to 0 and
  // keeps its number.
  if (aLen == 0) return aBlobNr == 0 ? 0 : BlobTruncate(aTrans, aRecID, aFieldNo, aBlobNr, 0);
  const bool existed = aBlobNr != 0;
  TnxResult result = existed ? 0 : BlobCreate(aTrans, aRecID, aFieldNo, aBlobNr);
  if (result == 0) result = BlobWrite(aTrans, aRecID, aFieldNo, aBlobNr, 0, aLen, aBlob);
  // The write covers offset 0 to aLen only, so an older, longer value would keep its tail without
  // this step. For example, writing 10 bytes over a 25-byte BLOB and then truncating to 10 leaves
  // exactly the new bytes. A newly created BLOB holds only what was just written and needs no
  // truncate.
  if (result == 0 && existed) result = BlobTruncate(aTrans, aRecID, aFieldNo, aBlobNr, aLen);
  return result;
}

TnxResult TnxPassthroughBlobHandler::BlobGetLength(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                                   bool aReadOld, TnxBlobNr aBlobNr, std::uint32_t& aLength) {
  // The pre-change value is refused before the engine is touched.
  if (aReadOld) return ReadOldNotSupported(u"BlobGetLength");
  // The link handler goes with the call, so the engine can take a linked BLOB's length from the
  // table the link points to.
  return static_cast<TnxResult>(
      ptbhBlobEngine->GetBlobLength(aTrans, aBlobNr, nxBlobLinkLengthOf(ptbhBlobLinkHandler), aLength));
}

bool TnxPassthroughBlobHandler::BlobIsLink(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                           TnxBlobNr aBlobNr, nxString& aSrcTableName, TnxBlobNr& aSrcTableBlobNr) {
  // Cleared first, so that for a plain BLOB the caller never sees a name left from an earlier
  // call.
  aSrcTableName.clear();
  return ptbhBlobEngine->IsBlobLink(aTrans, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

TnxResult TnxPassthroughBlobHandler::BlobRead(TnxBaseTransaction* aTrans, const TnxRecID&, std::int32_t,
                                              bool aReadOld, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                              std::uint32_t aLen, TStream& aStream, std::uint32_t* aBlobLen) {
  if (aReadOld) return ReadOldNotSupported(u"BlobRead");
  // When the caller wants the total length, it is fetched first. A failure there returns before
  // any bytes reach aStream.
  if (aBlobLen) {
    const auto result = static_cast<TnxResult>(
        ptbhBlobEngine->GetBlobLength(aTrans, aBlobNr, nxBlobLinkLengthOf(ptbhBlobLinkHandler), *aBlobLen));
    if (result != 0) return result;
  }
  return static_cast<TnxResult>(
      ptbhBlobEngine->Read(aTrans, aBlobNr, aOffset, aLen, nxBlobLinkReadOf(ptbhBlobLinkHandler), aStream));
}

TnxResult TnxPassthroughBlobHandler::BlobModified(TnxBaseTransaction*, const TnxRecID&, std::int32_t, TnxBlobNr,
                                                  bool&) {
  return NotSupported(u"BlobModified");
}

TnxResult TnxPassthroughBlobHandler::AfterDelete(TnxBaseTransaction* aTrans, const TnxRecID&, const void* aRecord) {
  try {
    // Field number 0 in the record means the field holds no BLOB, so nothing is deleted for it.
    for (const std::int32_t field : ptbhBlobFields) {
      const TnxBlobNr number = FieldBlobNr(ptbhFieldsDescriptor, field, aRecord);
      if (number != 0) ptbhBlobEngine->DeleteBlob(aTrans, number);
    }
    return 0;
  } catch (const std::exception&) {
    const TnxResult result = asoConvertException(std::current_exception());
    if (aTrans) aTrans->MarkCorrupted();
    return result;
  }
}

// ---- Link handler ------------------------------------------------------------------------

namespace {

// Folds ASCII letters only, so "Orders" and "ORDERS" both give "ORDERS". Characters outside a–z,
// non-ASCII letters included, stay as they are.
nxString listKey(const nxString& aTableName) {
  nxString key = aTableName;
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return key;
}

// A read of a portal entered with CreateAndRead, left on scope exit.
class TnxCreatedReadGuard {
 public:
  explicit TnxCreatedReadGuard(std::atomic<TnxInternalReadWritePortal*>& aPortal) {
    // Installs the portal when none exists yet and enters it for reading. The pointer is loaded
    // afterwards, so the guard ends the read on the portal that was actually entered.
    TnxInternalReadWritePortal::CreateAndRead(aPortal);
    portal_ = aPortal.load();
  }
  ~TnxCreatedReadGuard() { portal_->EndRead(); }
  TnxCreatedReadGuard(const TnxCreatedReadGuard&) = delete;
  TnxCreatedReadGuard& operator=(const TnxCreatedReadGuard&) = delete;

 private:
  TnxInternalReadWritePortal* portal_ = nullptr;
};

}  // namespace

TnxBlobLinkHandler::TnxBlobLinkHandler(TnxServerDatabase* aDatabase)
    : TnxBaseBlobLinkHandler(aDatabase), blhDatabase(aDatabase) {
  // The event object calls blhRequestCloseEvent with the closing cursor as sender. blhRequestClose
  // holds it as the interface that every link cursor is given.
  blhRequestCloseEventObject = platform::create<TnxRequestCloseHandlerEvent>(
      [this](platform::TObject* aSender) { blhRequestCloseEvent(aSender); });
  blhRequestClose =
      TnxIntfPtr<InxRequestCloseHandler>(static_cast<InxRequestCloseHandlerEvent*>(blhRequestCloseEventObject));
}

TnxBlobLinkHandler::~TnxBlobLinkHandler() {
  // Cursors are freed first, while the portal still exists. The portal is then taken out
  // atomically, so no other thread can pick up the pointer once it is being freed.
  blhFreeCursors();
  blhRequestClose = TnxIntfPtr<InxRequestCloseHandler>();
  TnxInternalReadWritePortal* portal = blhPortal.exchange(nullptr);
  nxFreeAndNil(portal);
}

void TnxBlobLinkHandler::PrepareDestroy() {
  blhFreeCursors();
  // The link cursors go before the base class tears down, while the database they were opened on
  // is still whole.
  TnxBaseBlobLinkHandler::PrepareDestroy();
}

void TnxBlobLinkHandler::blhFreeCursors() noexcept {
  // Set before anything else, so a close request that is already on its way returns at once
  // instead of waiting for the write guard held below.
  blhDestroying.store(true);
  // Later close requests are ignored.
  if (blhRequestCloseEventObject) blhRequestCloseEventObject->Disconnect();
  TnxInternalReadWritePortal* portal = blhPortal.load();
  // A cursor is only opened while the portal is held, so with no portal the list is empty.
  if (!portal) return;
  TnxPortalWriteGuard guard(*portal);
  // Each entry is removed from the list before its cursor is freed, so the list never holds a
  // freed cursor. A failing Free is turned into a result and dropped, so the remaining cursors are
  // still freed and the noexcept promise holds.
  while (!blhBlobCursors.empty()) {
    TnxServerTableCursor* cursor = blhBlobCursors.back().cursor;
    blhBlobCursors.pop_back();
    try {
      TnxAbstractServerObject::Free(cursor);
    } catch (...) {
      asoConvertException(std::current_exception());
    }
  }
}

std::size_t TnxBlobLinkHandler::CursorCount() {
  // Creates the portal if this is the first use.
  TnxCreatedReadGuard guard(blhPortal);
  return blhBlobCursors.size();
}

TnxServerTableCursor* TnxBlobLinkHandler::blhFind(const nxString& aTableName, const nxString& aKey) const {
  // Two passes: an exact match on the opening name wins over a match on the folded key.
  for (const TnxLinkCursor& entry : blhBlobCursors)
    if (entry.opening == aTableName) return entry.cursor;
  if (aKey.empty()) return nullptr;
  for (const TnxLinkCursor& entry : blhBlobCursors)
    if (entry.key == aKey) return entry.cursor;
  return nullptr;
}

TnxResult TnxBlobLinkHandler::blhCursorFor(const nxString& aTableName, TnxServerTableCursor*& aCursor) {
  // Each read comes here: first the name exactly as a cursor was opened by.
  aCursor = blhFind(aTableName, nxString());
  if (aCursor) return 0;
  // The second lookup uses the folded name, so a link written as "orders" reuses a cursor opened
  // as "Orders".
  const nxString key = listKey(aTableName);
  aCursor = blhFind(aTableName, key);
  if (aCursor) return 0;
  // Another thread may open the same table between the read lookup and entering the write guard.
  // The lookup is therefore repeated under the guard, so one name never gets two cursors. The
  // caller already holds the portal for reading, which relies on the portal being re-entrant.
  TnxPortalWriteGuard guard(*blhPortal.load());
  aCursor = blhFind(aTableName, key);
  if (aCursor) return 0;
  TnxAbstractCursor* opened = nullptr;
  // Opened read-only, shared, with the database's time-out.
  const TnxResult result = blhDatabase->sdCursorOpen(opened, aTableName, nxString(), false, omReadOnly, smShared,
                                                     false, blhDatabase->Timeout(), nxString(), -1, false, false);
  // When the open fails, nothing is added and aCursor stays null.
  if (result != 0) return result;
  aCursor = static_cast<TnxServerTableCursor*>(opened);
  // Lets the linked table's request to close this cursor reach blhRequestCloseEvent.
  aCursor->sbcSetOnRequestClose(blhRequestClose);
  blhBlobCursors.push_back(TnxLinkCursor{key, aTableName, aCursor});
  return 0;
}

TnxResult TnxBlobLinkHandler::BlobLinkRead(const nxString& aTableName, TnxBlobNr aBlobNr, std::uint32_t aOffset,
                                           std::uint32_t aLen, TStream& aStream) {
  // The read guard covers both the lookup and the read. Freeing a cursor needs the write side, so
  // the cursor cannot be freed while it is being read.
  TnxCreatedReadGuard guard(blhPortal);
  TnxServerTableCursor* cursor = nullptr;
  const TnxResult result = blhCursorFor(aTableName, cursor);
  if (result != 0) return result;
  // Reads by BLOB number alone: no record ID, field -1, current value, and no new number returned.
  return cursor->sbcBlobRead(nxNullRecID, -1, aBlobNr, aOffset, aLen, aStream, false, nullptr);
}

TnxResult TnxBlobLinkHandler::BlobLinkGetLength(const nxString& aTableName, TnxBlobNr aBlobNr,
                                                std::uint32_t& aLength) {
  TnxCreatedReadGuard guard(blhPortal);
  TnxServerTableCursor* cursor = nullptr;
  const TnxResult result = blhCursorFor(aTableName, cursor);
  if (result != 0) return result;
  return cursor->sbcBlobGetLength(nxNullRecID, -1, aBlobNr, aLength, false, nullptr);
}

void TnxBlobLinkHandler::blhRequestCloseEvent(platform::TObject* aSender) {
  if (blhDestroying.load()) return;
  // End closes the write on every return, including when no entry matches.
  TnxInternalReadWritePortal::CreateAndWrite(blhPortal);
  TnxInternalReadWritePortal* portal = blhPortal.load();
  struct End {
    TnxInternalReadWritePortal* portal;
    ~End() { portal->EndWrite(); }
  } end{portal};
  // Only the entry whose cursor sent the request is removed, and it is removed before being freed.
  // A sender that is not in the list is ignored.
  for (auto it = blhBlobCursors.begin(); it != blhBlobCursors.end(); ++it) {
    if (static_cast<platform::TObject*>(it->cursor) != aSender) continue;
    TnxServerTableCursor* cursor = it->cursor;
    blhBlobCursors.erase(it);
    TnxAbstractServerObject::Free(cursor);
    return;
  }
}
