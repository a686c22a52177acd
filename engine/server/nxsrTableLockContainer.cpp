// The table lock container.
#include "nxsrTableLockContainer.h"

#include <algorithm>

#include "nxllException.h"
#include "nxsdServerEngineSession.h"
#include "nxsrTimeoutHandling.h"

PL_CLASS_INFO_IMPL(TnxWaitingLockRequest, TnxObject, "TnxWaitingLockRequest", nullptr)
PL_CLASS_INFO_IMPL(TnxTableLockContainer, TnxObject, "TnxTableLockContainer", nullptr)

namespace {

// Lists grow linearly by this many entries rather than by the vector's own growth factor.
constexpr std::size_t kLockListGrowth = 64;
// A thread with this much time left or less does not wait.
constexpr std::int32_t kLockMinWaitMs = 5;

// Called just before an insert: only when the list is full does it reserve 64 more slots (capacity
// 0 becomes 64, 64 becomes 128), so the insert that follows does not reallocate.
template <class T>
void growBy64(std::vector<T>& aList) {
  if (aList.size() == aList.capacity()) aList.reserve(aList.capacity() + kLockListGrowth);
}

// Relies on the result order shown in nxLockResultName: lrGrantedNew and lrGrantedExisting come
// before lrConflictUnknown, and every value from there on is a refusal.
bool isGrant(TnxLockResult aResult) { return aResult < lrConflictUnknown; }

// The request's wording inside the failure text built by tlcFillFailureReason.
const char16_t* requestKind(TnxLockRequestType aType) {
  switch (aType) {
    case lrtRecordLock:
      return u"record lock";
    case lrtReadLock:
      return u"read lock";
    case lrtWriteLock:
      return u"write lock";
  }
  return u"unknown";
}

// Single and multiple results give the same noun; tlcFillFailureReason adds "a" or "multiple"
// itself.
const char16_t* conflictKind(TnxLockResult aResult) {
  switch (aResult) {
    case lrConflictCursorWriteLock:
      return u"write lock";
    case lrConflictCursorReadLockSingle:
    case lrConflictCursorReadLockMultiple:
      return u"read lock";
    case lrConflictCursorRecordLockSingle:
    case lrConflictCursorRecordLockMultiple:
      return u"record lock";
    case lrConflictTransaction:
      return u"transaction";
    default:
      return u"unknown";
  }
}

// Null when the object is no TnxAbstractSession; tlcFillFailureReason then reports an unknown
// session.
TnxAbstractSession* lockSessionOf(platform::TObject* aObject) { return dynamic_cast<TnxAbstractSession*>(aObject); }

// Collects the cursors of a refusal in scan order and names the one to
// blame: the first, unless a cursor of the requester's own session is among
// them. A request must never wait for a lock its own session holds, and
// which entry comes first depends only on ids and RefNrs.
class TnxConflictScan {
 public:
  TnxConflictScan(const TnxLockCursor& aRequester, TnxLockCursor& aConflict)
      : requester_(aRequester), conflict_(aConflict) {}
  // The first cursor always becomes the named conflict. A later cursor replaces it only while the
  // named one is foreign and the new one belongs to the requester's session, so at most one
  // replacement happens.
  void Add(const TnxLockCursor& aCursor) {
    if (count_++ == 0 || (!ownSession(conflict_) && ownSession(aCursor))) conflict_ = aCursor;
  }
  // Capped by the early stop: callers use it only to tell one conflicting cursor from more than
  // one.
  std::int32_t Count() const { return count_; }
  // Neither the named cursor nor single/multiple can change any more.
  bool Settled() const { return count_ >= 2 && (!requester_.lcSession || ownSession(conflict_)); }

 private:
  // A requester without a session owns no cursor, so nothing counts as its own.
  bool ownSession(const TnxLockCursor& aCursor) const {
    return requester_.lcSession && aCursor.lcSession == requester_.lcSession;
  }
  const TnxLockCursor& requester_;
  TnxLockCursor& conflict_;
  std::int32_t count_ = 0;
};

}  // namespace

// The enum spelling, used as the LockError.Request value; an unknown type gives an empty string.
const char16_t* nxLockRequestTypeName(TnxLockRequestType aType) {
  switch (aType) {
    case lrtRecordLock:
      return u"lrtRecordLock";
    case lrtReadLock:
      return u"lrtReadLock";
    case lrtWriteLock:
      return u"lrtWriteLock";
  }
  return u"";
}

// The table is indexed by the enum value, so its order must stay that of TnxLockResult; values
// past lrConflictTransaction give an empty string.
const char16_t* nxLockResultName(TnxLockResult aResult) {
  static const char16_t* const names[] = {u"lrGrantedNew",
                                          u"lrGrantedExisting",
                                          u"lrConflictUnknown",
                                          u"lrConflictCursorWriteLock",
                                          u"lrConflictCursorReadLockSingle",
                                          u"lrConflictCursorReadLockMultiple",
                                          u"lrConflictCursorRecordLockSingle",
                                          u"lrConflictCursorRecordLockMultiple",
                                          u"lrConflictTransaction"};
  return aResult <= lrConflictTransaction ? names[aResult] : u"";
}

// ---- Waiting requests ---------------------------------------------------------------

TnxWaitingLockRequest::TnxWaitingLockRequest(TnxTableLockContainer* aContainer, TnxLockRequestType aType,
                                             const TnxLockCursor& aCursor, TnxRefNr aRefNr)
    : wlrContainer(aContainer), wlrType(aType), wlrCursor(aCursor), wlrRefNr(aRefNr) {
  // The request joins the tail of the container's queue at creation, so the caller must hold the
  // container's gate; tlcGetLock creates it under tlcGate.
  wlrEvent.reset(platform::create<TnxEvent>());
  wlrEnqueue();
}

// Unlinking happens before the event goes, so no walk of the queue reaches a request without an
// event.
TnxWaitingLockRequest::~TnxWaitingLockRequest() {
  wlrDequeue();
  wlrEvent.reset();
}

// Appends at the tail of the container's doubly linked queue; the head is the request that
// tlcSignalFirst wakes.
void TnxWaitingLockRequest::wlrEnqueue() {
  TnxTableLockContainer& c = *wlrContainer;
  nxAssert(!wlrPrev && !wlrNext && c.tlcWaitingHead != this, "Waiting lock request queued twice");
  wlrPrev = c.tlcWaitingTail;
  if (wlrPrev) {
    nxAssert(wlrPrev->wlrNext == nullptr, "Waiting lock queue: tail has a successor");
    wlrPrev->wlrNext = this;
  } else {
    nxAssert(c.tlcWaitingHead == nullptr, "Waiting lock queue: head without tail");
    c.tlcWaitingHead = this;
  }
  c.tlcWaitingTail = this;
}

// Repairs the neighbours' links, or the container's head or tail when this request is at an end.
void TnxWaitingLockRequest::wlrDequeue() {
  TnxTableLockContainer& c = *wlrContainer;
  if (wlrPrev) {
    nxAssert(wlrPrev->wlrNext == this, "Waiting lock queue: broken forward link");
    wlrPrev->wlrNext = wlrNext;
  } else {
    nxAssert(c.tlcWaitingHead == this, "Waiting lock queue: request is not the head");
    c.tlcWaitingHead = wlrNext;
  }
  if (wlrNext) {
    nxAssert(wlrNext->wlrPrev == this, "Waiting lock queue: broken backward link");
    wlrNext->wlrPrev = wlrPrev;
  } else {
    nxAssert(c.tlcWaitingTail == this, "Waiting lock queue: request is not the tail");
    c.tlcWaitingTail = wlrPrev;
  }
  // Cleared links let the assertion in wlrEnqueue tell a queued request from an unqueued one.
  wlrPrev = wlrNext = nullptr;
}

// Runs with the gate released. It returns true only when the event was signalled. A time-out, an
// exception from the wait, or 5 ms or less left of the thread's time-out all give false, and
// tlcGetLock then makes one last try without waiting.
bool TnxWaitingLockRequest::WaitFor() {
  const std::int32_t remaining = nxRemainingTimeout();
  if (remaining <= kLockMinWaitMs) return false;
  try {
    return wlrEvent->WaitForQuietly(static_cast<TnxWord32>(remaining)) == nxWaitSignaled;
  } catch (...) {
    return false;
  }
}

// ---- Container ---------------------------------------------------------------------

TnxTableLockContainer::TnxTableLockContainer() = default;

// Every waiting request must have left the queue; each belongs to a tlcGetLock call that frees it
// on return.
TnxTableLockContainer::~TnxTableLockContainer() {
  nxAssert(tlcWaitingHead == nullptr, "Lock container freed with waiting requests");
}

// The three public requests share tlcGetLock; table locks pass RefNr 0, which tlcTryWrite and
// tlcTryRead ignore.
TnxLockResult TnxTableLockContainer::GetWriteLock(TnxBaseTransaction* aTrans, const TnxLockCursor& aCursor,
                                                  bool aConditional, TnxLockFailureReason* aReason) {
  return tlcGetLock(lrtWriteLock, aTrans, aCursor, 0, aConditional, aReason);
}

TnxLockResult TnxTableLockContainer::GetReadLock(TnxBaseTransaction* aTrans, const TnxLockCursor& aCursor,
                                                 bool aConditional, TnxLockFailureReason* aReason) {
  return tlcGetLock(lrtReadLock, aTrans, aCursor, 0, aConditional, aReason);
}

TnxLockResult TnxTableLockContainer::GetRecordLock(TnxBaseTransaction* aTrans, const TnxLockCursor& aCursor,
                                                   TnxRefNr aRefNr, bool aConditional,
                                                   TnxLockFailureReason* aReason) {
  return tlcGetLock(lrtRecordLock, aTrans, aCursor, aRefNr, aConditional, aReason);
}

TnxLockResult TnxTableLockContainer::tlcGetLock(TnxLockRequestType aType, TnxBaseTransaction* aTrans,
                                                const TnxLockCursor& aCursor, TnxRefNr aRefNr, bool aConditional,
                                                TnxLockFailureReason* aReason) {
  // Every test and change of the lists, the queue and tlcTrans happens under this gate; it is
  // released only around the wait.
  TnxPadlockGuard guard(tlcGate);
  TnxWaitingLockRequest* request = nullptr;
  // Frees the queued request under the gate on every way out; whoever
  // leaves the queue hands a wake-up it may have consumed to the new head.
  struct RequestOwner {
    TnxTableLockContainer* container;
    TnxWaitingLockRequest*& request;
    // Declared after the guard, so on every return it runs first, while the gate is still held.
    // Freeing the request unlinks it from the queue, and the new head is signalled so a wake-up
    // this request consumed is not lost.
    ~RequestOwner() {
      if (!request) return;
      platform::TObject::free(std::exchange(request, nullptr));
      container->tlcSignalFirst();
    }
  } owner{this, request};

  // True after a wait ended by a signal, not by a time-out.
  bool woken = false;
  for (;;) {
    TnxLockCursor conflict;
    TnxLockResult result = lrConflictUnknown;
    switch (aType) {
      case lrtWriteLock:
        result = tlcTryWrite(aTrans, aCursor, conflict);
        break;
      case lrtReadLock:
        result = tlcTryRead(aTrans, aCursor, conflict);
        break;
      case lrtRecordLock:
        result = tlcTryRecord(aTrans, aCursor, aRefNr, conflict);
        break;
    }
    // A conditional request, or one without a session, skips this test and reports the refusal as
    // it is.
    if (!isGrant(result) && !aConditional && aCursor.lcSession) {
      // Never wait for oneself: nobody else can end that conflict.
      if (result == lrConflictTransaction) {
        // A bound transaction owned by the requester's own session could only be ended by that
        // session, so waiting would last until the time-out.
        if (tlcTrans && tlcTrans->btOwningSession == static_cast<platform::TObject*>(aCursor.lcSession))
          aConditional = true;
      } else if (conflict && conflict.lcSession == aCursor.lcSession) {
        aConditional = true;
      }
    }
    // Refusals reach here only once the request is conditional: by the caller's choice, as a
    // self-conflict, or after a wait that timed out.
    if (isGrant(result) || aConditional) {
      if (!isGrant(result) && aReason) tlcFillFailureReason(aType, result, aCursor, conflict, aReason);
      return result;
    }
    // Only the first refusal queues the request. On a later refusal after a signal, the signal is
    // passed to the next request, which may now be grantable even though this one is not.
    if (!request) {
      request = platform::create<TnxWaitingLockRequest>(this, aType, aCursor, aRefNr);
    } else if (woken && request->wlrNext) {
      // Still blocked: the wake-up may have been meant for a request behind.
      request->wlrNext->Signal();
    }
    {
      // The holder must be able to take the gate to release its lock and signal the queue; the
      // gate is taken again before the next try.
      TnxPadlockUnlockGuard unlocked(tlcGate);
      woken = request->WaitFor();
    }
    // The loop makes one more try under the gate; since the request is now conditional, that try
    // returns whether it grants or not.
    if (!woken) aConditional = true;  // one last check, no more waiting
  }
}

// Grants an exclusive table lock. It is refused by a transaction bound other than aTrans, by
// another cursor's write lock, by another cursor's read lock, or by any record lock of another
// cursor.
TnxLockResult TnxTableLockContainer::tlcTryWrite(TnxBaseTransaction* aTrans, const TnxLockCursor& aCursor,
                                                 TnxLockCursor& aConflict) {
  // The same write lock taken again is re-entrant: the count rises, and ReleaseWriteLock must be
  // called as many times.
  if (tlcTrans && tlcTrans != aTrans) return lrConflictTransaction;
  if (tlcWriteLockPresent > 0) {
    if (tlcWriteLockCursor == aCursor) {
      ++tlcWriteLockPresent;
      return lrGrantedExisting;
    }
    aConflict = tlcWriteLockCursor;
    return lrConflictCursorWriteLock;
  }
  // The requester's own read lock and own record locks do not block its write lock; its read lock
  // stays in the list beside the write lock.
  if (tlcReadLockList.empty() || (tlcReadLockList.size() == 1 && tlcReadLockList[0].clCursor == aCursor)) {
    TnxConflictScan scan(aCursor, aConflict);
    // Walks from the highest RefNr down and stops once TnxConflictScan is settled. Other cursors
    // holding RefNrs 5, 9 and 12 give lrConflictCursorRecordLockMultiple, naming the cursor of 12
    // unless one of them belongs to the requester's session.
    for (auto it = tlcRecordLockList.rbegin(); it != tlcRecordLockList.rend() && !scan.Settled(); ++it)
      if (!(it->rlCursor == aCursor)) scan.Add(it->rlCursor);
    if (scan.Count() > 1) return lrConflictCursorRecordLockMultiple;
    if (scan.Count() == 1) return lrConflictCursorRecordLockSingle;
    tlcWriteLockPresent = 1;
    tlcWriteLockCursor = aCursor;
    return lrGrantedNew;
  }
  // A lone read lock here belongs to another cursor, because the requester's own lone read lock
  // was handled above.
  if (tlcReadLockList.size() == 1) {
    aConflict = tlcReadLockList[0].clCursor;
    return lrConflictCursorReadLockSingle;
  }
  // Several read locks, one of them perhaps the requester's: with read locks of cursors 3 and 7
  // and a requester of cursor 7, only cursor 3 counts, so the result is single.
  TnxConflictScan scan(aCursor, aConflict);
  for (auto it = tlcReadLockList.rbegin(); it != tlcReadLockList.rend() && !scan.Settled(); ++it)
    if (!(it->clCursor == aCursor)) scan.Add(it->clCursor);
  return scan.Count() > 1 ? lrConflictCursorReadLockMultiple : lrConflictCursorReadLockSingle;
}

// Grants a shared table lock, counted per cursor id.
TnxLockResult TnxTableLockContainer::tlcTryRead(TnxBaseTransaction* aTrans, const TnxLockCursor& aCursor,
                                                TnxLockCursor& aConflict) {
  if (tlcTrans && tlcTrans != aTrans) return lrConflictTransaction;
  // Every record lock refuses, the requester's own ones too; single and multiple follow the list
  // size here, not the scan count.
  if (!tlcRecordLockList.empty()) {
    TnxConflictScan scan(aCursor, aConflict);
    for (auto it = tlcRecordLockList.begin(); it != tlcRecordLockList.end() && !scan.Settled(); ++it)
      scan.Add(it->rlCursor);
    return tlcRecordLockList.size() == 1 ? lrConflictCursorRecordLockSingle : lrConflictCursorRecordLockMultiple;
  }
  // The requester's own write lock does not block its read lock.
  if (tlcWriteLockPresent > 0 && !(tlcWriteLockCursor == aCursor)) {
    aConflict = tlcWriteLockCursor;
    return lrConflictCursorWriteLock;
  }
  bool found = false;
  // The insertion point keeps the read lock list sorted by cursor id, which the binary search in
  // tlcFindReadLock needs.
  const std::size_t at = tlcFindReadLock(aCursor.lcID, found);
  if (found) {
    ++tlcReadLockList[at].clCount;
    return lrGrantedExisting;
  }
  growBy64(tlcReadLockList);
  tlcReadLockList.insert(tlcReadLockList.begin() + static_cast<std::ptrdiff_t>(at), TnxCursorLock{aCursor, 1});
  return lrGrantedNew;
}

// Grants a lock on one record, kept in a list sorted by RefNr.
TnxLockResult TnxTableLockContainer::tlcTryRecord(TnxBaseTransaction* aTrans, const TnxLockCursor& aCursor,
                                                  TnxRefNr aRefNr, TnxLockCursor& aConflict) {
  // Unlike the table requests, the transaction test here comes only after the RefNr lookup.
  if (tlcWriteLockPresent > 0 && !(tlcWriteLockCursor == aCursor)) {
    aConflict = tlcWriteLockCursor;
    return lrConflictCursorWriteLock;
  }
  // Every read lock refuses a record lock, the requester's own too.
  if (!tlcReadLockList.empty()) {
    TnxConflictScan scan(aCursor, aConflict);
    for (auto it = tlcReadLockList.begin(); it != tlcReadLockList.end() && !scan.Settled(); ++it)
      scan.Add(it->clCursor);
    return tlcReadLockList.size() == 1 ? lrConflictCursorReadLockSingle : lrConflictCursorReadLockMultiple;
  }
  bool found = false;
  const std::size_t at = tlcFindRecordLock(aRefNr, found);
  // A RefNr this cursor already holds is granted again without a second entry, even under another
  // bound transaction; a single ReleaseRecordLock frees it.
  if (found) {
    if (tlcRecordLockList[at].rlCursor == aCursor) return lrGrantedExisting;
    aConflict = tlcRecordLockList[at].rlCursor;
    return lrConflictCursorRecordLockSingle;
  }
  if (tlcTrans && tlcTrans != aTrans) return lrConflictTransaction;
  // Checks that the insertion point lies strictly between its neighbours in the signed 64-bit
  // order that tlcFindRecordLock uses.
  nxAssert((at == 0 || static_cast<std::int64_t>(tlcRecordLockList[at - 1].rlRefNr) < static_cast<std::int64_t>(aRefNr)) &&
               (at == tlcRecordLockList.size() ||
                static_cast<std::int64_t>(aRefNr) < static_cast<std::int64_t>(tlcRecordLockList[at].rlRefNr)),
           "Record lock list out of order");
  growBy64(tlcRecordLockList);
  tlcRecordLockList.insert(tlcRecordLockList.begin() + static_cast<std::ptrdiff_t>(at), TnxRecordLock{aCursor, aRefNr});
  return lrGrantedNew;
}

// A binary search on the cursor id in the sorted read lock list. It returns the entry's index when
// found, else the index where that id would be inserted.
std::size_t TnxTableLockContainer::tlcFindReadLock(TnxBaseID aID, bool& aFound) const {
  auto it = std::lower_bound(tlcReadLockList.begin(), tlcReadLockList.end(), aID,
                             [](const TnxCursorLock& aLock, TnxBaseID aKey) { return aLock.clCursor.lcID < aKey; });
  aFound = it != tlcReadLockList.end() && it->clCursor.lcID == aID;
  return static_cast<std::size_t>(it - tlcReadLockList.begin());
}

// RefNrs are ordered as signed 64-bit values, both here and when inserting.
std::size_t TnxTableLockContainer::tlcFindRecordLock(TnxRefNr aRefNr, bool& aFound) const {
  const auto key = static_cast<std::int64_t>(aRefNr);
  auto it = std::lower_bound(
      tlcRecordLockList.begin(), tlcRecordLockList.end(), key,
      [](const TnxRecordLock& aLock, std::int64_t aKey) { return static_cast<std::int64_t>(aLock.rlRefNr) < aKey; });
  aFound = it != tlcRecordLockList.end() && it->rlRefNr == aRefNr;
  return static_cast<std::size_t>(it - tlcRecordLockList.begin());
}

// Only the head is woken; tlcGetLock passes the signal along when the woken head is still blocked.
void TnxTableLockContainer::tlcSignalFirst() {
  if (tlcWaitingHead) tlcWaitingHead->Signal();
}

// The reason text starts with one line, holding the message and encoded custom info, and a blank
// line; session details follow. A read request refused by record locks of several cursors reads
// "The requested content read lock could not be granted due to multiple record lock conflicts."
void TnxTableLockContainer::tlcFillFailureReason(TnxLockRequestType aType, TnxLockResult aResult,
                                                 const TnxLockCursor& aRequester, const TnxLockCursor& aConflict,
                                                 TnxLockFailureReason* aReason) {
  // Grants and values outside the conflict range leave aReason untouched.
  if (aResult < lrConflictUnknown || aResult > lrConflictTransaction) return;
  aReason->Clear();
  const bool multiple = aResult == lrConflictCursorReadLockMultiple || aResult == lrConflictCursorRecordLockMultiple;
  nxString line = nxString(u"The requested content ") + requestKind(aType) + u" could not be granted due to ";
  line += multiple ? nxString(u"multiple ") + conflictKind(aResult) + u" conflicts."
                   : nxString(u"a ") + conflictKind(aResult) + u" conflict.";
  line += nxEncodeCustomInfo(u"LockError.Type", u"content");
  line += nxEncodeCustomInfo(u"LockError.Request", nxLockRequestTypeName(aType));
  line += nxEncodeCustomInfo(u"LockError.Result", nxLockResultName(aResult));
  aReason->add(line);
  aReason->add(u"");
  // A transaction conflict is blamed on the session that owns the bound transaction; any other
  // conflict on the session of the named cursor.
  TnxAbstractSession* session = aResult == lrConflictTransaction
                                    ? (tlcTrans ? lockSessionOf(tlcTrans->btOwningSession) : nullptr)
                                    : aConflict.lcSession;
  if (!session) {
    aReason->add(nxString(u"The conflict occurred with an unknown session.") +
                 nxEncodeCustomInfo(u"LockError.UnknownSession", u"1"));
  } else if (session == aRequester.lcSession) {
    aReason->add(nxEncodeCustomInfo(u"LockError.SameSession", u"1"));
    aReason->SameSession = true;
  } else {
    aReason->add(u"The conflict occurred with the following session:");
    session->GetUserInfo(*aReason);
  }
}

// Returns false when aCursor does not hold the write lock. Waiters are woken only once the last
// nested hold is released.
bool TnxTableLockContainer::ReleaseWriteLock(const TnxLockCursor& aCursor) {
  TnxPadlockGuard guard(tlcGate);
  if (tlcWriteLockPresent <= 0 || !(tlcWriteLockCursor == aCursor)) return false;
  // The cursor is reset so that IsWriteLocked and tlcTryWrite compare against an empty holder.
  if (--tlcWriteLockPresent == 0) {
    tlcWriteLockCursor = {};
    tlcSignalFirst();
  }
  return true;
}

// Looks up the read lock by cursor id only. The entry goes, and waiters are woken, only when its
// count reaches zero.
bool TnxTableLockContainer::ReleaseReadLock(const TnxLockCursor& aCursor) {
  TnxPadlockGuard guard(tlcGate);
  bool found = false;
  const std::size_t at = tlcFindReadLock(aCursor.lcID, found);
  if (!found) return false;
  if (--tlcReadLockList[at].clCount == 0) {
    tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<std::ptrdiff_t>(at));
    tlcSignalFirst();
  }
  return true;
}

// Binds the container to aTrans; while bound, other transactions are refused new locks with
// lrConflictTransaction until EndTransaction.
void TnxTableLockContainer::tlcBindTransaction(TnxBaseTransaction* aTrans) {
  const TnxBaseTransactionLevel* level = aTrans->TransLevel();
  // A transaction whose level is corrupted or deadlocked never binds the container.
  if (level && (level->State().contains(tlsCorrupted) || level->State().contains(tlsDeadlocked))) return;
  if (!tlcTrans) {
    tlcTrans = aTrans;
    return;
  }
  // A second transaction may not take over a binding; binding the same one again changes nothing.
  nxAssert(tlcTrans == aTrans, "Lock container bound to a second transaction");
}

// Records are looked up by RefNr and released only by the cursor that holds them.
bool TnxTableLockContainer::ReleaseRecordLock(const TnxLockCursor& aCursor, TnxRefNr aRefNr,
                                              TnxBaseTransaction* aTrans) {
  TnxPadlockGuard guard(tlcGate);
  // Binding happens before the lookup, so it takes place even when no matching lock exists.
  if (aTrans) tlcBindTransaction(aTrans);
  bool found = false;
  const std::size_t at = tlcFindRecordLock(aRefNr, found);
  if (!found || !(tlcRecordLockList[at].rlCursor == aCursor)) return false;
  tlcRecordLockList.erase(tlcRecordLockList.begin() + static_cast<std::ptrdiff_t>(at));
  tlcSignalFirst();
  return true;
}

// Reports only whether a write lock exists and whether aCursor holds it; the nesting count is not
// shown.
TnxLockPresent TnxTableLockContainer::IsWriteLocked(const TnxLockCursor& aCursor) {
  TnxPadlockGuard guard(tlcGate);
  if (tlcWriteLockPresent <= 0) return lpNotAtAll;
  return tlcWriteLockCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

// lpYesByUs means aCursor holds a read lock, even when other cursors hold read locks too.
TnxLockPresent TnxTableLockContainer::IsReadLocked(const TnxLockCursor& aCursor) {
  TnxPadlockGuard guard(tlcGate);
  if (tlcReadLockList.empty()) return lpNotAtAll;
  bool found = false;
  tlcFindReadLock(aCursor.lcID, found);
  return found ? lpYesByUs : lpYesByAnother;
}

TnxLockPresent TnxTableLockContainer::IsRecordLocked(const TnxLockCursor& aCursor, TnxRefNr aRefNr) {
  TnxPadlockGuard guard(tlcGate);
  bool found = false;
  const std::size_t at = tlcFindRecordLock(aRefNr, found);
  if (!found) return lpNotAtAll;
  return tlcRecordLockList[at].rlCursor == aCursor ? lpYesByUs : lpYesByAnother;
}

// Drops the cursor's read and write locks whatever their counts, and wakes the queue once if
// anything went.
void TnxTableLockContainer::ClearCursorLocks(const TnxLockCursor& aCursor) {
  TnxPadlockGuard guard(tlcGate);
  bool removed = false;
  bool found = false;
  const std::size_t at = tlcFindReadLock(aCursor.lcID, found);
  if (found) {
    tlcReadLockList.erase(tlcReadLockList.begin() + static_cast<std::ptrdiff_t>(at));
    removed = true;
  }
  if (tlcWriteLockPresent > 0 && tlcWriteLockCursor == aCursor) {
    tlcWriteLockPresent = 0;
    tlcWriteLockCursor = {};
    removed = true;
  }
  if (removed) tlcSignalFirst();
}

// Removal keeps the RefNr order of the remaining entries.
void TnxTableLockContainer::ClearRecordLocks(const TnxLockCursor& aCursor) {
  TnxPadlockGuard guard(tlcGate);
  const auto before = tlcRecordLockList.size();
  std::erase_if(tlcRecordLockList, [&](const TnxRecordLock& aLock) { return aLock.rlCursor == aCursor; });
  if (tlcRecordLockList.size() != before) tlcSignalFirst();
}

// The two steps take the gate one after the other, not together.
void TnxTableLockContainer::ClearAllLocks(const TnxLockCursor& aCursor) {
  ClearCursorLocks(aCursor);
  ClearRecordLocks(aCursor);
}

// Only the bound transaction can unbind the container; a null or different transaction changes
// nothing.
void TnxTableLockContainer::EndTransaction(TnxBaseTransaction* aTrans) {
  TnxPadlockGuard guard(tlcGate);
  if (!aTrans || tlcTrans != aTrans) return;
  tlcTrans = nullptr;
  // Waiters refused with lrConflictTransaction may now succeed.
  tlcSignalFirst();
}

// The value may change as soon as the gate is released.
TnxBaseTransaction* TnxTableLockContainer::BoundTransaction() {
  TnxPadlockGuard guard(tlcGate);
  return tlcTrans;
}

// Counts the queue from the head, following the next links.
std::int32_t TnxTableLockContainer::WaitingCount() {
  TnxPadlockGuard guard(tlcGate);
  std::int32_t count = 0;
  for (TnxWaitingLockRequest* r = tlcWaitingHead; r; r = r->wlrNext) ++count;
  return count;
}

// Writes a snapshot, taken under the gate, of every lock held and every queued request into the
// exception data.
void TnxTableLockContainer::GetExceptionData(const TnxIntfPtr<InxExceptionDataContainer>& aContainer) {
  TnxPadlockGuard guard(tlcGate);
  // Builds entry names such as "[0]", "[1]" from the list index.
  auto num = [](std::size_t i) {
    nxString name(u"[");
    name += platform::fromUtf8(std::to_string(i));
    name += u']';
    return name;
  };
  TnxIntfPtr<InxExceptionDataContainer> active = aContainer->AddContainer(u"ActiveLocks");
  TnxIntfPtr<InxExceptionDataContainer> tableLocks = active->AddContainer(u"TableLocks");
  TnxIntfPtr<InxExceptionDataContainer> writeLock = tableLocks->AddContainer(u"WriteLock");
  writeLock->AddInteger(u"Count", static_cast<std::uint32_t>(tlcWriteLockPresent));
  // With no write lock held this records the id of the empty cursor left behind by a release.
  writeLock->AddInteger(u"Cursor", tlcWriteLockCursor.lcID);
  TnxIntfPtr<InxExceptionDataContainer> readLocks = tableLocks->AddContainer(u"ReadLocks");
  for (std::size_t i = 0; i < tlcReadLockList.size(); ++i) {
    TnxIntfPtr<InxExceptionDataContainer> entry = readLocks->AddContainer(num(i));
    entry->AddInteger(u"Count", static_cast<std::uint32_t>(tlcReadLockList[i].clCount));
    entry->AddInteger(u"Cursor", tlcReadLockList[i].clCursor.lcID);
  }
  TnxIntfPtr<InxExceptionDataContainer> recordLocks = active->AddContainer(u"RecordLocks");
  for (std::size_t i = 0; i < tlcRecordLockList.size(); ++i) {
    TnxIntfPtr<InxExceptionDataContainer> entry = recordLocks->AddContainer(num(i));
    entry->AddInt64(u"RefNr", static_cast<std::int64_t>(tlcRecordLockList[i].rlRefNr));
    entry->AddInteger(u"Cursor", tlcRecordLockList[i].rlCursor.lcID);
  }
  // Queued requests appear in queue order, head first, which is the order in which they are woken.
  TnxIntfPtr<InxExceptionDataContainer> waiting = aContainer->AddContainer(u"WaitingLockRequest");
  std::size_t i = 0;
  for (TnxWaitingLockRequest* r = tlcWaitingHead; r; r = r->wlrNext, ++i) {
    TnxIntfPtr<InxExceptionDataContainer> entry = waiting->AddContainer(num(i));
    entry->AddString(u"Type", nxLockRequestTypeName(r->wlrType));
    entry->AddInteger(u"Cursor", r->wlrCursor.lcID);
    if (r->wlrType == lrtRecordLock) entry->AddInt64(u"RefNr", static_cast<std::int64_t>(r->wlrRefNr));
  }
}
