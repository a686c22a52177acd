/*
 * Implements the bookkeeping shared by every database and transaction context, plus a process-wide
 * schema generation with its listeners. A database links itself into its session's list at
 * construction. When given no context, it creates an owned one through the session, then attaches
 * to the context's database list. Its transaction calls are forwarded to that context, or return
 * nxErrInvalidParam while it has none. Destruction runs the other way: detach, unlink from the
 * session, free the remaining statements and cursors, then the owned context. A destroyed context
 * unlinks every attached database and gives each one not being destroyed a fresh owned context.
 */
#include "nxsdServerEngineInt.h"

#include <atomic>
#include <utility>
#include <vector>

#include "nxllBde.h"
#include "nxllException.h"
#include "nxllSync.h"

// Registers runtime class info for the three classes, each naming the parent it derives from in
// the header.
PL_CLASS_INFO_IMPL(TnxBaseTransContext, TnxAbstractTimeoutObject, "TnxBaseTransContext", nullptr)
PL_CLASS_INFO_IMPL(TnxAbstractDatabase, TnxBaseTransContext, "TnxAbstractDatabase", nullptr)
PL_CLASS_INFO_IMPL(TnxAbstractTransContext, TnxBaseTransContext, "TnxAbstractTransContext", nullptr)

using nxsd_server_engine_int::splitPath;

namespace {

// Links a member at the tail of an owner's list (the owner's padlock held).
template <class T, class Prev, class Next>
void linkTail(T* aItem, T*& aHead, T*& aTail, Prev aPrev, Next aNext) {
  // Prev and next are member pointers, so one template serves the session and context lists.
  // Example: on an empty list the item becomes both head and tail; with one member A, the item's
  // prev is A, A's next becomes the item, and the tail moves to it.
  aItem->*aPrev = aTail;
  aItem->*aNext = nullptr;
  if (aTail)
    aTail->*aNext = aItem;
  else
    aHead = aItem;
  aTail = aItem;
}

// The item must be in this list and the caller must hold the owner's padlock. Head is patched when
// the item was first and tail when it was last, and the item's own links are cleared afterwards.
template <class T, class Prev, class Next>
void unlink(T* aItem, T*& aHead, T*& aTail, Prev aPrev, Next aNext) {
  if (aItem->*aPrev)
    (aItem->*aPrev)->*aNext = aItem->*aNext;
  else
    aHead = aItem->*aNext;
  if (aItem->*aNext)
    (aItem->*aNext)->*aPrev = aItem->*aPrev;
  else
    aTail = aItem->*aPrev;
  aItem->*aPrev = aItem->*aNext = nullptr;
}

}  // namespace

// ---- Schema generation -------------------------------------------------------------

namespace {
// Starts at 1 and is only ever increased, so a cached generation that differs from the current one
// means at least one change since it was taken.
std::atomic<std::uint64_t> gSchemaGeneration{1};
TnxLazyPadlock gSchemaListenersPadlock;
// Pairs of callback and its data, kept in registration order; adding does not check for
// duplicates.
std::vector<std::pair<TnxSchemaChangeListener, void*>> gSchemaListeners;
}  // namespace

std::uint64_t nxSchemaGeneration() { return gSchemaGeneration.load(std::memory_order_acquire); }

void nxSchemaChanged() {
  // The generation moves before the listeners run, so a listener reading nxSchemaGeneration
  // already sees the new value.
  gSchemaGeneration.fetch_add(1, std::memory_order_acq_rel);
  TnxPadlockGuard guard(gSchemaListenersPadlock);
  // Listeners run in registration order while the padlock is held, which is why removal cannot
  // return during a call in progress.
  for (const auto& [listener, data] : gSchemaListeners) listener(data);
}

void nxAddSchemaChangeListener(TnxSchemaChangeListener aListener, void* aData) {
  TnxPadlockGuard guard(gSchemaListenersPadlock);
  gSchemaListeners.emplace_back(aListener, aData);
}

void nxRemoveSchemaChangeListener(TnxSchemaChangeListener aListener, void* aData) {
  TnxPadlockGuard guard(gSchemaListenersPadlock);
  // std::erase drops every entry equal to the pair, so a listener added twice with the same data
  // is removed in one call.
  std::erase(gSchemaListeners, std::pair{aListener, aData});
}

// ---- Database ----------------------------------------------------------------------

TnxAbstractDatabase::TnxAbstractDatabase(TnxAbstractSession* aSession, TnxAbstractTransContext* aTransContext,
                                         std::uint32_t aTimeout)
    : TnxBaseTransContext(aSession, aSession ? aSession->SessionLock() : nullptr, aTimeout) {
  if (aSession) {
    TnxPadlockGuard guard(aSession->asDatabasesPadlock);
    linkTail(this, aSession->asDatabasesHead, aSession->asDatabasesTail, &TnxAbstractDatabase::adSessionPrev,
             &TnxAbstractDatabase::adSessionNext);
    adInSession = true;
  }
  // With no session and no context, the database stays detached and its transaction calls return
  // nxErrInvalidParam.
  if (!aTransContext && aSession) {
    const TnxResult result = aSession->TransContextCreate(adOwnedTransContext, aTimeout);
    // A zero result that still leaves no context counts as a failure and is raised as
    // nxErrInvalidParam.
    if (result != 0 || !adOwnedTransContext) {
      // This destructor does not run for a constructor that throws.
      TnxPadlockGuard guard(aSession->asDatabasesPadlock);
      unlink(this, aSession->asDatabasesHead, aSession->asDatabasesTail, &TnxAbstractDatabase::adSessionPrev,
             &TnxAbstractDatabase::adSessionNext);
      adInSession = false;
      throw EnxBaseException(result != 0 ? result : nxErrInvalidParam);
    }
    // The owned context is attached like a given one; only adOwnedTransContext records that the
    // database must free it.
    aTransContext = adOwnedTransContext;
  }
  if (aTransContext) adAttachTo(aTransContext);
}

TnxAbstractDatabase::~TnxAbstractDatabase() {
  // Detaching first means the context's list no longer reaches this database while the rest of it
  // is torn down.
  adDetach();
  if (adInSession) {
    TnxAbstractSession* session = Session();
    TnxPadlockGuard guard(session->asDatabasesPadlock);
    unlink(this, session->asDatabasesHead, session->asDatabasesTail, &TnxAbstractDatabase::adSessionPrev,
           &TnxAbstractDatabase::adSessionNext);
    adInSession = false;
  }
  // The first statement not already being destroyed is picked under the padlock. The padlock is
  // released before Free, and the head is re-read each pass because each statement unlinks itself
  // as it is destroyed.
  for (;;) {
    TnxAbstractStatement* statement;
    {
      TnxPadlockGuard guard(adStatementsPadlock);
      statement = adStatementsHead;
      while (statement && statement->Destroying()) statement = statement->asDatabaseNext;
    }
    if (!statement) break;
    TnxAbstractServerObject::Free(statement);
  }
  for (;;) {
    TnxAbstractCursor* cursor;
    {
      TnxPadlockGuard guard(adCursorsPadlock);
      cursor = adCursorsHead;
      while (cursor && cursor->Destroying()) cursor = cursor->acDatabaseNext;
    }
    if (!cursor) break;
    TnxAbstractServerObject::Free(cursor);
  }
  // Freed last, after the cursors and statements that may still use its transactions; the field is
  // cleared before Free.
  if (TnxAbstractTransContext* owned = std::exchange(adOwnedTransContext, nullptr)) TnxAbstractServerObject::Free(owned);
}

// Overwrites adTransContext without unlinking, so the database must be detached when this is
// called.
void TnxAbstractDatabase::adAttachTo(TnxAbstractTransContext* aContext) {
  adTransContext = aContext;
  TnxPadlockGuard guard(aContext->atcDatabasesPadlock);
  linkTail(this, aContext->atcDatabasesHead, aContext->atcDatabasesTail, &TnxAbstractDatabase::adTransContextPrev,
           &TnxAbstractDatabase::adTransContextNext);
}

void TnxAbstractDatabase::adDetach() {
  // Clearing the pointer first makes a second call a no-op.
  TnxAbstractTransContext* context = std::exchange(adTransContext, nullptr);
  if (!context) return;
  TnxPadlockGuard guard(context->atcDatabasesPadlock);
  unlink(this, context->atcDatabasesHead, context->atcDatabasesTail, &TnxAbstractDatabase::adTransContextPrev,
         &TnxAbstractDatabase::adTransContextNext);
}

// adLockedIncDone records that bseDatabaseCount was increased, so beforeDestruction decreases it
// only then.
void TnxAbstractDatabase::afterConstruction() {
  TnxBaseTransContext::afterConstruction();
  if (TnxBaseServerEngine* engine = GetServerEngine()) {
    engine->bseDatabaseCount.fetch_add(1, std::memory_order_acq_rel);
    adLockedIncDone = true;
  }
}

void TnxAbstractDatabase::beforeDestruction() {
  TnxBaseTransContext::beforeDestruction();
  // The exchange resets the flag, so a repeated call cannot decrease the count twice.
  if (std::exchange(adLockedIncDone, false))
    if (TnxBaseServerEngine* engine = GetServerEngine()) engine->bseDatabaseCount.fetch_sub(1, std::memory_order_acq_rel);
}

namespace {

TnxResult noContext() { return nxErrInvalidParam; }

}  // namespace

// Builds a list key such as "[3]" for index 3.
static nxString indexName(int aIndex) {
  nxString name(u"[");
  name += platform::fromUtf8(std::to_string(aIndex));
  name.push_back(u']');
  return name;
}

namespace {

}  // namespace

TnxResult TnxAbstractDatabase::TransactionStart(bool aFailSafe, bool aSnapShot) {
  return adTransContext ? adTransContext->TransactionStart(aFailSafe, aSnapShot) : noContext();
}

TnxResult TnxAbstractDatabase::TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                                    std::span<TnxAbstractCursor* const> aCursors) {
  return adTransContext ? adTransContext->TransactionStartWith(aFailSafe, aSnapShot, aCursors) : noContext();
}

TnxResult TnxAbstractDatabase::TransactionCommit() {
  return adTransContext ? adTransContext->TransactionCommit() : noContext();
}

TnxResult TnxAbstractDatabase::TransactionRollback() {
  return adTransContext ? adTransContext->TransactionRollback() : noContext();
}

TnxResult TnxAbstractDatabase::TransactionCorrupted() {
  return adTransContext ? adTransContext->TransactionCorrupted() : noContext();
}

TnxResult TnxAbstractDatabase::TransactionGetLevel(std::int32_t& aTransLevel) {
  return adTransContext ? adTransContext->TransactionGetLevel(aTransLevel) : noContext();
}

TnxResult TnxAbstractDatabase::TransactionGetInfo(TnxTransactionInfo& aTransInfo, bool aAllowCached) {
  // Cleared even when there is no context, so the caller gets an empty record along with the
  // error.
  aTransInfo = TnxTransactionInfo{};
  return adTransContext ? adTransContext->TransactionGetInfo(aTransInfo, aAllowCached) : noContext();
}

bool TnxAbstractDatabase::GetExplicitAllowSystem() {
  nxString value;
  // Only the exact value "1" enables access; a failed lookup or any other value leaves it off.
  return esoOptionGet(u"ALLOWSYSTEMTABLEACCESS", value) == 0 && value == u"1";
}

TnxResult TnxAbstractDatabase::SetCacheDatabase(TnxAbstractDatabase*) { return NotSupported(u"SetCacheDatabase"); }

TnxResult TnxAbstractDatabase::RegisterCursorSource(InxDatabaseCursorSource*,
                                                    TnxIntfPtr<InxDatabaseCursorSourceControl>& aControl) {
  // The control is reset so the caller never keeps one from an earlier call.
  aControl.reset();
  return NotSupported(u"RegisterCursorSource");
}

TnxResult TnxAbstractDatabase::CursorCacheOpen(TnxAbstractCursor*& aCursor, const nxString&, const nxString&,
                                               TnxOpenMode, TnxShareMode, std::uint32_t, const nxString&,
                                               std::int32_t, bool, TnxCursorOpenOptions, std::uint32_t) {
  aCursor = nullptr;
  return NotSupported(u"CursorCacheOpen");
}

TnxResult TnxAbstractDatabase::TableStreamRead(const nxString& aTableName, const nxString& aPassword,
                                               const nxString& aStreamName, TStream& aStream) {
  // Opens a shared read-only cursor with the database's timeout and no index (empty name, ID -1).
  // The cursor is freed both on the normal path and before rethrowing an exception from the read.
  return nxGuardedCall(*this, [&]() -> TnxResult {
    TnxAbstractCursor* cursor = nullptr;
    TnxResult result = CursorOpen(cursor, aTableName, aPassword, omReadOnly, smShared, Timeout(), nxString(), -1,
                                  ExplicitAllowSystem(), {}, 500, nullptr);
    if (result == 0 && cursor) {
      try {
        result = cursor->TableStreamRead(aStreamName, aStream);
      } catch (...) {
        TnxAbstractServerObject::Free(cursor);
        throw;
      }
    }
    TnxAbstractServerObject::Free(cursor);
    return result;
  });
}

TnxResult TnxAbstractDatabase::TableStreamWrite(const nxString& aTableName, const nxString& aPassword,
                                                const nxString& aStreamName, TStream& aStream) {
  return nxGuardedCall(*this, [&]() -> TnxResult {
    TnxAbstractCursor* cursor = nullptr;
    // Same as TableStreamRead, except that the cursor is opened read-write.
    TnxResult result = CursorOpen(cursor, aTableName, aPassword, omReadWrite, smShared, Timeout(), nxString(), -1,
                                  ExplicitAllowSystem(), {}, 500, nullptr);
    if (result == 0 && cursor) {
      try {
        result = cursor->TableStreamWrite(aStreamName, aStream);
      } catch (...) {
        TnxAbstractServerObject::Free(cursor);
        throw;
      }
    }
    TnxAbstractServerObject::Free(cursor);
    return result;
  });
}

// Prefixes are compared as ASCII without case. "<Database>" recurses on this object with the rest,
// so repeated prefixes are peeled one by one. "<TransContext>" hands the rest to the attached
// context; without a context, the full name falls through to the inherited lookup.
std::int32_t TnxAbstractDatabase::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                    InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                    void** aInterface) {
  nxString head, rest;
  splitPath(aName, head, rest);
  if (platform::sameTextAscii(head, u"<Database>"))
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  if (platform::sameTextAscii(head, u"<TransContext>") && adTransContext)
    return adTransContext->CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TnxBaseTransContext::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

// A detached database has no parent, so option lookups stop at it.
TnxExtendableServerObject* TnxAbstractDatabase::esoGetParent() { return adTransContext; }

void TnxAbstractDatabase::SetTimeout(std::uint32_t aValue) {
  TnxBaseTransContext::SetTimeout(aValue);
  // Only an owned context follows the database's timeout; a shared context keeps its own.
  if (adOwnedTransContext) adOwnedTransContext->SetTimeout(aValue);
}

void TnxAbstractDatabase::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                       bool aIncludeChildren) {
  TnxBaseTransContext::AddDebugInfo(aContainer, aIncludeChildren);
  // Added even when the database has no context.
  aContainer->AddObject(u"TransContext", adTransContext, aIncludeChildren);
  if (!aIncludeChildren) return;
  {
    auto list = aContainer->AddContainer(u"Cursors");
    TnxPadlockGuard guard(adCursorsPadlock);
    int i = 0;
    // Keys run from "[0]" in list order; each list is walked under its own padlock.
    for (TnxAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext, ++i)
      list->AddObject(indexName(i), c, true);
  }
  {
    auto list = aContainer->AddContainer(u"Statements");
    TnxPadlockGuard guard(adStatementsPadlock);
    int i = 0;
    for (TnxAbstractStatement* s = adStatementsHead; s; s = s->asDatabaseNext, ++i)
      list->AddObject(indexName(i), s, true);
  }
}

// The cursor and statement padlocks are taken one after the other, never nested, so at most one
// list padlock is held at a time.
void TnxAbstractDatabase::PrepareDestroy() {
  TnxBaseTransContext::PrepareDestroy();
  if (adOwnedTransContext) adOwnedTransContext->PrepareDestroy();
  {
    TnxPadlockGuard guard(adCursorsPadlock);
    for (TnxAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext) c->PrepareDestroy();
  }
  TnxPadlockGuard guard(adStatementsPadlock);
  for (TnxAbstractStatement* s = adStatementsHead; s; s = s->asDatabaseNext) s->PrepareDestroy();
}

// Counts by walking the list under its padlock, so the cost grows with the number of cursors.
std::int32_t TnxAbstractDatabase::CursorCount() {
  TnxPadlockGuard guard(adCursorsPadlock);
  std::int32_t count = 0;
  for (TnxAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext) ++count;
  return count;
}

bool TnxAbstractDatabase::HasResultSetCursor() {
  TnxPadlockGuard guard(adCursorsPadlock);
  for (TnxAbstractCursor* c = adCursorsHead; c; c = c->acDatabaseNext)
    if (c->IsResultSet) return true;
  return false;
}

std::int32_t TnxAbstractDatabase::StatementCount() {
  TnxPadlockGuard guard(adStatementsPadlock);
  std::int32_t count = 0;
  for (TnxAbstractStatement* s = adStatementsHead; s; s = s->asDatabaseNext) ++count;
  return count;
}

// ---- Transaction context -------------------------------------------------------------

TnxAbstractTransContext::TnxAbstractTransContext(TnxAbstractSession* aSession, std::uint32_t aTimeout)
    : TnxBaseTransContext(aSession, aSession ? aSession->SessionLock() : nullptr, aTimeout) {
  // A context without a session is not linked, so atcInSession stays false and the destructor
  // skips the unlink.
  if (!aSession) return;
  TnxPadlockGuard guard(aSession->asTransContextsPadlock);
  linkTail(this, aSession->asTransContextsHead, aSession->asTransContextsTail,
           &TnxAbstractTransContext::atcSessionPrev, &TnxAbstractTransContext::atcSessionNext);
  atcInSession = true;
}

TnxAbstractTransContext::~TnxAbstractTransContext() {
  // Whatever was open went in PrepareDestroy; the attached databases stay,
  // each with a fresh context of its own.
  TnxAbstractSession* session = Session();
  if (atcInSession) {
    TnxPadlockGuard guard(session->asTransContextsPadlock);
    unlink(this, session->asTransContextsHead, session->asTransContextsTail, &TnxAbstractTransContext::atcSessionPrev,
           &TnxAbstractTransContext::atcSessionNext);
    atcInSession = false;
  }
  // Each database is unlinked and its pointers cleared under atcDatabasesPadlock, which is
  // released before the database is reattached. adAttachTo takes the fresh context's padlock, and
  // only one list padlock may be held at a time.
  for (;;) {
    TnxAbstractDatabase* database;
    {
      TnxPadlockGuard guard(atcDatabasesPadlock);
      database = atcDatabasesHead;
      if (!database) break;
      unlink(database, atcDatabasesHead, atcDatabasesTail, &TnxAbstractDatabase::adTransContextPrev,
             &TnxAbstractDatabase::adTransContextNext);
      database->adTransContext = nullptr;
      // Clearing this stops the database's own destructor from freeing the context being destroyed
      // here.
      if (database->adOwnedTransContext == this) database->adOwnedTransContext = nullptr;
    }
    TnxAbstractTransContext* fresh = nullptr;
    // The fresh context takes the database's timeout. A database being destroyed, or one whose
    // context creation fails, stays detached and gets nxErrInvalidParam from its transaction
    // calls.
    if (session && !database->Destroying() && session->TransContextCreate(fresh, database->Timeout()) == 0 && fresh) {
      database->adOwnedTransContext = fresh;
      database->adAttachTo(fresh);
    }
  }
}

// Level starts at -1, so a failed call or a level below zero means no transaction; level 0 or more
// means one is open.
bool TnxAbstractTransContext::atcTransactionRunning() {
  std::int32_t level = -1;
  return TransactionGetLevel(level) == 0 && level >= 0;
}

// The three trailing flags are ignored here and fail-safe is always off.
TnxResult TnxAbstractTransContext::atcStartLevel(bool aSnapShot, bool, bool, bool) {
  return TransactionStart(false, aSnapShot);
}

TnxResult TnxAbstractTransContext::atcStartLevelWith(std::span<TnxAbstractCursor* const> aCursors, bool, bool,
                                                     bool) {
  // Neither fail-safe nor snapshot is used; the flags are ignored as in atcStartLevel.
  return TransactionStartWith(false, false, aCursors);
}

// As for databases, atcLockedIncDone keeps bseTransContextCount balanced when no engine was found
// at construction.
void TnxAbstractTransContext::afterConstruction() {
  TnxBaseTransContext::afterConstruction();
  if (TnxBaseServerEngine* engine = GetServerEngine()) {
    engine->bseTransContextCount.fetch_add(1, std::memory_order_acq_rel);
    atcLockedIncDone = true;
  }
}

void TnxAbstractTransContext::beforeDestruction() {
  TnxBaseTransContext::beforeDestruction();
  if (std::exchange(atcLockedIncDone, false))
    if (TnxBaseServerEngine* engine = GetServerEngine()) engine->bseTransContextCount.fetch_sub(1, std::memory_order_acq_rel);
}

// The flag is set before the rollback, so IsFailed already reports true while atcForceRollback
// runs.
void TnxAbstractTransContext::Failed() {
  atcFailed = true;
  atcForceRollback();
}

TnxResult TnxAbstractTransContext::SetCacheTransContext(TnxBaseTransContext*) {
  return NotSupported(u"SetCacheTransContext");
}

std::int32_t TnxAbstractTransContext::CreateInstanceFor(const nxString& aName, const platform::Guid& aClassID,
                                                        InxInterface* aOuter, const platform::Guid& aInterfaceID,
                                                        void** aInterface) {
  nxString head, rest;
  splitPath(aName, head, rest);
  if (platform::sameTextAscii(head, u"<TransContext>"))
    return CreateInstanceFor(rest, aClassID, aOuter, aInterfaceID, aInterface);
  return TnxBaseTransContext::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID, aInterface);
}

nxString TnxAbstractTransContext::AttachedDatabases() {
  const std::int32_t count = DatabaseCount();
  return count == 0 ? nxString(u"None") : count == 1 ? nxString(u"One") : nxString(u"Multiple");
}

std::int32_t TnxAbstractTransContext::DatabaseCount() {
  TnxPadlockGuard guard(atcDatabasesPadlock);
  std::int32_t count = 0;
  for (TnxAbstractDatabase* d = atcDatabasesHead; d; d = d->adTransContextNext) ++count;
  return count;
}

void TnxAbstractTransContext::AddDebugInfo(const TnxIntfPtr<InxExceptionDataContainer>& aContainer,
                                           bool aIncludeChildren) {
  TnxBaseTransContext::AddDebugInfo(aContainer, aIncludeChildren);
  // The session is added without its children, so a context's dump does not expand the whole
  // session.
  aContainer->AddObject(u"Session", Session(), false);
  aContainer->AddString(u"AttachedDatabases", AttachedDatabases());
  if (!aIncludeChildren) return;
  auto list = aContainer->AddContainer(u"Databases");
  TnxPadlockGuard guard(atcDatabasesPadlock);
  int i = 0;
  // Keys run from "[0]" in attachment order, walked under atcDatabasesPadlock.
  for (TnxAbstractDatabase* d = atcDatabasesHead; d; d = d->adTransContextNext, ++i)
    list->AddObject(indexName(i), d, true);
}

void TnxAbstractTransContext::PrepareDestroy() {
  TnxBaseTransContext::PrepareDestroy();
  Failed();
}
