/*
 * Keeps each statement in its database's doubly linked statement list and in the engine's
 * statement count, routes instance lookups by name prefix, and manages the SQL cursor's
 * request-close handler. A statement appends itself at the list tail in its constructor and
 * unlinks in its destructor, both under the database's statement padlock. The count is raised in
 * afterConstruction and lowered in beforeDestruction only if it was raised. The cursor swaps its
 * handler under a padlock created on first use. sbcRequestClose calls the handler while a local
 * flag detects whether that call closed the cursor.
 */
#include "nxsdServerEngineInt.h"

#include "nxllBde.h"

PL_CLASS_INFO_IMPL(TnxAbstractStatement, TnxAbstractTimeoutObject, "TnxAbstractStatement", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlAbstractDatabase, TnxAbstractDatabase, "TnxSqlAbstractDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxSqlAbstractCursor, TnxAbstractServerCursor, "TnxSqlAbstractCursor", nullptr)
PL_CLASS_INFO_IMPL(TnxRequestCloseHandlerEvent, TnxInterfacedObject, "TnxRequestCloseHandlerEvent", nullptr)

using nxsd_server_engine_int::splitPath;

// ---- SQL database ------------------------------------------------------------------

TnxSqlAbstractCursor* TnxSqlAbstractDatabase::sadCreateResultSetFrom(TnxOwned<TnxDataDictionary> aDictionary,
                                                                     std::uint32_t aTimeout) {
  // The owned dictionary is released when this call returns, so sadCreateResultSet may use the
  // pointer only during the call.
  return sadCreateResultSet(aDictionary.get(), aTimeout);
}

// ---- Statement ---------------------------------------------------------------------

TnxAbstractStatement::TnxAbstractStatement(TnxAbstractDatabase* aDatabase, std::uint32_t aTimeout)
    : TnxAbstractTimeoutObject(aDatabase, aDatabase ? aDatabase->SessionLock() : nullptr, aTimeout),
      asDatabase(aDatabase) {
  // With no database there is no list to join, and asLinked stays false so the destructor skips
  // unlinking.
  if (!aDatabase) return;
  TnxPadlockGuard guard(aDatabase->adStatementsPadlock);
  // Appends at the tail: with list A<->B, the new C gets prev B, B.next becomes C and the tail
  // becomes C. On an empty list, head and tail both become this.
  asDatabasePrev = aDatabase->adStatementsTail;
  if (asDatabasePrev)
    asDatabasePrev->asDatabaseNext = this;
  else
    aDatabase->adStatementsHead = this;
  aDatabase->adStatementsTail = this;
  asLinked = true;
}

TnxAbstractStatement::~TnxAbstractStatement() {
  if (!asLinked) return;
  // This is the same padlock the constructor takes, so linking and unlinking on one database never
  // see half-updated neighbours.
  TnxPadlockGuard guard(asDatabase->adStatementsPadlock);
  // Removing B from A<->B<->C sets A.next to C and C.prev to A. Removing the only element clears
  // both head and tail.
  if (asDatabasePrev)
    asDatabasePrev->asDatabaseNext = asDatabaseNext;
  else
    asDatabase->adStatementsHead = asDatabaseNext;
  if (asDatabaseNext)
    asDatabaseNext->asDatabasePrev = asDatabasePrev;
  else
    asDatabase->adStatementsTail = asDatabasePrev;
  asDatabasePrev = asDatabaseNext = nullptr;
  asLinked = false;
}

void TnxAbstractStatement::afterConstruction() {
  TnxAbstractTimeoutObject::afterConstruction();
  if (TnxBaseServerEngine* engine = GetServerEngine()) {
    engine->bseStatementCount.fetch_add(1, std::memory_order_acq_rel);
    // This records that the increment happened, so beforeDestruction decrements only in that case.
    asLockedIncDone = true;
  }
}

void TnxAbstractStatement::beforeDestruction() {
  TnxAbstractTimeoutObject::beforeDestruction();
  // std::exchange clears the flag, so a repeated beforeDestruction cannot decrement twice.
  if (std::exchange(asLockedIncDone, false))
    if (TnxBaseServerEngine* engine = GetServerEngine()) engine->bseStatementCount.fetch_sub(1, std::memory_order_acq_rel);
}

std::int32_t TnxAbstractStatement::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                     InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                     void** aInterface) {
  nxString head, rest;
  splitPath(aName, head, rest);
  // Recursing on the rest removes one repeated prefix per call.
  if (platform::sameTextAscii(head, u"<Statement>"))
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  // A "<Database>" head on a statement without a database falls through to the inherited lookup
  // with the full name.
  if (platform::sameTextAscii(head, u"<Database>") && asDatabase)
    return asDatabase->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TnxAbstractTimeoutObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

void TnxAbstractStatement::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                        bool aIncludeChildren) {
  TnxAbstractTimeoutObject::AddDebugInfo(aContainer, aIncludeChildren);
  aContainer->AddObject(u"Database", asDatabase, false);
}

// ---- SQL cursor --------------------------------------------------------------------

TnxSqlAbstractCursor::~TnxSqlAbstractCursor() {
  // The handler goes with the padlock; none can be set any more.
  if (TnxPadlock* lock = sbcOnRequestCloseLock.Peek()) {
    // The handler is moved out under the padlock but released only when this block ends, after the
    // guard has been left.
    TnxIntfPtr<InxRequestCloseHandler> handler;
    {
      TnxPadlockGuard guard(*lock);
      handler = std::move(sbcOnRequestClose);
    }
  }
}

void TnxSqlAbstractCursor::sbcSetOnRequestClose(const TnxIntfPtr<InxRequestCloseHandler>& aHandler) {
  // A cursor being destroyed accepts no handler and keeps the one it holds.
  if (Destroying()) return;
  // Declared before the guard, old is destroyed after it, so the previous handler is always
  // released outside the padlock.
  TnxIntfPtr<InxRequestCloseHandler> old;
  if (!aHandler) {
    // Without the padlock no handler was ever set. Owners clear theirs as
    // they go, after a failure too: making the padlock then could fail again
    // (memory ran out) and end the process from a destructor.
    TnxPadlock* lock = sbcOnRequestCloseLock.Peek();
    if (!lock) return;
    TnxPadlockGuard guard(*lock);
    old = std::exchange(sbcOnRequestClose, aHandler);
    return;
  }
  // Guarding the lazy padlock itself is the only path here that can create it, and it is taken
  // only for a non-nil handler.
  TnxPadlockGuard guard(sbcOnRequestCloseLock);
  old = std::exchange(sbcOnRequestClose, aHandler);
}

TnxResult TnxSqlAbstractCursor::sacIterateLent(const TnxRecordVisitor& aVisitor, bool aBackward, void* aCookie) {
  PnxRecordBuffer lent = nullptr;
  // This adapts the two-word visitor to the std::function that sbcIterate expects. Capturing by
  // reference is enough because visit lives for the whole call.
  const TnxRecordIterator visit = [&](void* aRecCookie, TnxRefNr aRefNr, PnxRecordBuffer aRecord) {
    return aVisitor(aRecCookie, aRefNr, aRecord);
  };
  // No key iterator is passed, and the position is not kept.
  return sbcIterate(&lent, nullptr, visit, aBackward, aCookie, false);
}

// This and the three schema operations below answer nxErrNotSupported until a table cursor
// overrides them.
TnxResult TnxSqlAbstractCursor::sacAddIndex(TnxIndexDescriptor*, bool) { return nxErrNotSupported; }

TnxResult TnxSqlAbstractCursor::sacDropIndex(const nxString&, std::int32_t) { return nxErrNotSupported; }

TnxResult TnxSqlAbstractCursor::sacSortRecords(TnxIndexDescriptor*) { return nxErrNotSupported; }

TnxResult TnxSqlAbstractCursor::sacRebuildIndex(std::int32_t) { return nxErrNotSupported; }

void TnxSqlAbstractCursor::sacGetTableStats(TnxServerTableStats&) {}

TnxIntfPtr<InxRequestCloseHandler> TnxSqlAbstractCursor::OnRequestClose() {
  TnxPadlock* lock = sbcOnRequestCloseLock.Peek();
  // Without a padlock no handler was ever set, so nil is answered without creating one.
  if (!lock || Destroying()) return nullptr;
  TnxPadlockGuard guard(*lock);
  return sbcOnRequestClose;
}

bool TnxSqlAbstractCursor::sbcRequestClose() {
  TnxPadlock* lock = sbcOnRequestCloseLock.Peek();
  if (!lock || Destroying()) return false;
  bool closed = false;
  // Installs the local flag and keeps any outer call's flag to restore it afterwards.
  bool* previous = std::exchange(asoDestroyFlag, &closed);
  {
    // The handler may close the cursor: it stays in memory until the call
    // ends, and the local flag tells.
    TnxServerObjectCall call(this);
    TnxPadlockGuard guard(*lock);
    TnxIntfPtr<InxRequestCloseHandler> handler = sbcOnRequestClose;
    if (handler) handler->RequestClose(this);
    // Still in memory here: unchain the local flag (a later release must not
    // write to this frame) and tell an outer caller of the close.
    asoDestroyFlag = previous;
    // Passes the close on to an enclosing sbcRequestClose so that it also sees the cursor as
    // closed.
    if (closed && previous) *previous = true;
  }
  return closed;
}

// ---- Request-close handler ---------------------------------------------------------

TnxRequestCloseHandlerEvent::TnxRequestCloseHandlerEvent(TnxRequestCloseEvent aEvent)
    : rcheEvent(std::move(aEvent)), rcheDisconnected(!rcheEvent) {}

std::int32_t TnxRequestCloseHandlerEvent::QueryInterface(const platform::Guid& aIID, void** aObj) {
  // Both interface IDs answer the same InxRequestCloseHandlerEvent pointer, with one reference
  // added for the caller.
  if (aIID == InxRequestCloseHandlerEvent::IID || aIID == InxRequestCloseHandler::IID) {
    *aObj = static_cast<InxRequestCloseHandlerEvent*>(this);
    AddRef();
    return nxS_OK;
  }
  return TnxInterfacedObject::QueryInterface(aIID, aObj);
}

void TnxRequestCloseHandlerEvent::RequestClose(platform::TObject* aSender) {
  // The acquire load pairs with the release store in Disconnect.
  if (rcheDisconnected.load(std::memory_order_acquire)) return;
  rcheEvent(aSender);
}

TnxIntfPtr<InxRequestCloseHandler> nxCreateRequestCloseHandler(TnxRequestCloseEvent aEvent) {
  auto* handler = platform::create<TnxRequestCloseHandlerEvent>(std::move(aEvent));
  return TnxIntfPtr<InxRequestCloseHandler>(static_cast<InxRequestCloseHandlerEvent*>(handler));
}
